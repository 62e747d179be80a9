/*
 * codesetOld.cpp --
 *
 *    The built-in conversion engine: iconv for named encodings and
 *    hand-written converters between UTF-8 and UTF-16, used when the ICU
 *    data file is missing (or ICU is switched off). Descriptors are opened
 *    per call, so every function may run on any thread.
 *
 *    Lenient modes never lose text: an invalid input unit is replaced by a
 *    substitution character (substitute) or dropped (skip) and the
 *    conversion goes on, exactly as the ICU engine behaves.
 */
#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "codeset.h"
#include "codesetOld.h"
#include "dynbuf.h"
#include "unicode.h"
#include "util.h"
#include "vm_assert.h"

static char *
DbData(DynBuf *db)
{
   return (char *)db->data;
}

/* Room for at least minSize bytes; DynBuf_Enlarge itself always grows. */
bool
CodeSetDbReserve(DynBuf *db, size_t minSize)
{
   return minSize <= db->allocated || DynBuf_Enlarge(db, minSize);
}

bool
CodeSetDynBufFinalize(bool ok, DynBuf *db, char **bufOut, size_t *sizeOut)
{
   if (!ok || !DynBuf_Append(db, "\0\0\0\0", 4) || !DynBuf_Trim(db)) {
      DynBuf_Destroy(db);
      return false;
   }
   *bufOut = (char *)DynBuf_Detach(db);
   if (sizeOut != NULL) {
      *sizeOut = db->size - 4;
   }
   return true;
}

char *
CodeSetGetNativeCodeSet(void)
{
   locale_t loc = newlocale(LC_CTYPE_MASK, "", (locale_t)0);

   if (loc == (locale_t)0) {
      loc = newlocale(LC_CTYPE_MASK, "C", (locale_t)0);
   }
   VERIFY(loc != (locale_t)0);
   char *codeset = Util_SafeStrdup(nl_langinfo_l(CODESET, loc));
   freelocale(loc);
   return codeset;
}

/*
 * Size in bytes of one unit of an encoding, from its name: what a lenient
 * conversion steps over when it meets an invalid unit.
 */
/* The letters and digits of an encoding name, upper-cased and cut to size. */
static void
CodeSetOldNormalizeName(const char *name, char *norm, size_t size)
{
   size_t n = 0;

   for (const char *p = name; *p != '\0' && n < size - 1; p++) {
      if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') ||
          (*p >= '0' && *p <= '9')) {
         norm[n++] = (*p >= 'a' && *p <= 'z') ? *p - 'a' + 'A' : *p;
      }
   }
   norm[n] = '\0';
}

static size_t
CodeSetOldUnitSize(const char *name)
{
   char norm[16];

   CodeSetOldNormalizeName(name, norm, sizeof norm);
   if (strncmp(norm, "UTF16", 5) == 0 || strncmp(norm, "UCS2", 4) == 0) {
      return 2;
   }
   if (strncmp(norm, "UTF32", 5) == 0 || strncmp(norm, "UCS4", 4) == 0) {
      return 4;
   }
   return 1;
}

static bool
CodeSetOldIsUtf8Name(const char *name)
{
   char norm[16];

   CodeSetOldNormalizeName(name, norm, sizeof norm);
   return strcmp(norm, "UTF8") == 0;
}


/*
 * Length of the well-formed UTF-8 at the start of buf (the Unicode
 * standard's table: no overlong forms, surrogates or values above
 * U+10FFFF). *truncated tells whether what follows is a sequence that is
 * well formed so far but cut off by the end of the buffer.
 */
static size_t
CodeSetOldUtf8ValidPrefix(const char *buf, size_t size, bool *truncated)
{
   const unsigned char *p = (const unsigned char *)buf;
   size_t i = 0;

   *truncated = false;
   while (i < size) {
      unsigned c = p[i];
      size_t len;
      unsigned lo = 0x80, hi = 0xBF;   /* range of the second byte */
      if (c < 0x80) {
         i++;
         continue;
      } else if (c >= 0xC2 && c <= 0xDF) {
         len = 2;
      } else if (c >= 0xE0 && c <= 0xEF) {
         len = 3;
         lo = c == 0xE0 ? 0xA0 : 0x80;
         hi = c == 0xED ? 0x9F : 0xBF;
      } else if (c >= 0xF0 && c <= 0xF4) {
         len = 4;
         lo = c == 0xF0 ? 0x90 : 0x80;
         hi = c == 0xF4 ? 0x8F : 0xBF;
      } else {
         return i;
      }
      for (size_t k = 1; k < len; k++) {
         if (i + k >= size) {
            *truncated = true;
            return i;
         }
         unsigned b = p[i + k];
         if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) {
            return i;
         }
      }
      i += len;
   }
   return i;
}


/*
 * The substitution character of the output encoding, as ICU picks it:
 * U+FFFD when the encoding has it, else the control SUB (0x1A) that ICU's
 * single-byte converters write, else '?'. Empty when none converts.
 */
static bool
CodeSetOldSubstitution(const char *codeOut, DynBuf *subst)
{
   static const char *const candidates[] = { "\xEF\xBF\xBD", "\x1A", "?" };

   for (size_t i = 0; i < ARRAYSIZE(candidates); i++) {
      iconv_t cd = iconv_open(codeOut, "UTF-8");
      if (cd == (iconv_t)-1) {
         return false;
      }
      char out[16];
      char *in = (char *)candidates[i];
      size_t inLeft = strlen(in);
      char *outp = out;
      size_t outLeft = sizeof out;
      size_t r = iconv(cd, &in, &inLeft, &outp, &outLeft);
      iconv_close(cd);
      if (r != (size_t)-1 && inLeft == 0) {
         return DynBuf_Append(subst, out, outp - out);
      }
   }
   return true;
}

bool
CodeSetOld_GenericToGenericDb(const char *codeIn, const char *bufIn,
                              size_t sizeIn, const char *codeOut,
                              unsigned int errMode, DynBuf *db)
{
   if (errMode > CODESET_ERRMODE_SKIP) {
      NOT_IMPLEMENTED();
   }

   iconv_t cd = (iconv_t)-1;
   if (errMode != CODESET_ERRMODE_STOP) {
      char *translit = NULL;
      if (asprintf(&translit, "%s//TRANSLIT", codeOut) >= 0) {
         cd = iconv_open(translit, codeIn);
         free(translit);
      }
   }
   if (cd == (iconv_t)-1) {
      cd = iconv_open(codeOut, codeIn);
      if (cd == (iconv_t)-1) {
         return false;
      }
   }

   DynBuf subst;
   DynBuf_Init(&subst);
   bool haveSubst = false;
   const size_t unit = CodeSetOldUnitSize(codeIn);
   /*
    * iconv copies UTF-8 to UTF-8 without looking at it (values above
    * U+10FFFF, five-byte forms): UTF-8 input is fed only up to its first
    * ill-formed sequence, which is then handled as iconv's own errors are.
    */
   const bool checkUtf8 = CodeSetOldIsUtf8Name(codeIn);

   char *in = (char *)bufIn;
   size_t inLeft = sizeIn;
   bool ok = true;
   const char *validEnd = NULL;   /* end of the checked UTF-8 run */
   int pendingErr = 0;            /* what stops it: 0, EILSEQ or EINVAL */

   while (inLeft > 0) {
      size_t size = db->size;
      if (size + 4 < size || !CodeSetDbReserve(db, size + 4)) {
         ok = false;
         break;
      }
      char *out = DbData(db) + size;
      size_t outLeft = db->allocated - size;
      size_t feed = inLeft;
      int stopErr = 0;
      if (checkUtf8) {
         /* Scanned once per run of valid input, not again after each E2BIG. */
         if (validEnd == NULL || in > validEnd) {
            bool truncated;
            size_t n = CodeSetOldUtf8ValidPrefix(in, inLeft, &truncated);
            validEnd = in + n;
            pendingErr = n < inLeft ? (truncated ? EINVAL : EILSEQ) : 0;
         }
         feed = (size_t)(validEnd - in);
         stopErr = pendingErr;
      }
      size_t feedLeft = feed;
      size_t r = feed > 0 ? iconv(cd, &in, &feedLeft, &out, &outLeft) : 0;
      inLeft -= feed - feedLeft;
      size_t produced = out - (DbData(db) + size);
      db->size = size + produced;
      if (r != (size_t)-1) {
         if (stopErr == 0) {
            continue;   /* all input consumed, or loop to finish */
         }
         errno = stopErr;   /* at the ill-formed UTF-8 */
      } else if (errno == E2BIG) {
         /* Make room: the next enlarge asks for more than is allocated. */
         if (!DynBuf_Enlarge(db, db->allocated + 1)) {
            ok = false;
            break;
         }
         continue;
      }
      if ((errno == EILSEQ || errno == EINVAL) &&
          errMode != CODESET_ERRMODE_STOP) {
         /*
          * An invalid unit (EILSEQ) or a sequence cut off by the end of the
          * input (EINVAL): substitute or drop it and go on.
          */
         size_t skip = (errno == EINVAL) ? inLeft : (unit < inLeft ? unit : inLeft);
         if (errMode == CODESET_ERRMODE_SUBSTITUTE) {
            if (!haveSubst) {
               if (!CodeSetOldSubstitution(codeOut, &subst)) {
                  ok = false;
                  break;
               }
               haveSubst = true;
            }
            if (subst.size > 0 && !DynBuf_Append(db, subst.data, subst.size)) {
               ok = false;
               break;
            }
         }
         in += skip;
         inLeft -= skip;
         continue;
      }
      ok = false;
      break;
   }

   if (ok) {
      /* Flush any shift state of stateful encodings. */
      for (;;) {
         size_t size = db->size;
         if (size + 16 < size || !CodeSetDbReserve(db, size + 16)) {
            ok = false;
            break;
         }
         char *out = DbData(db) + size;
         size_t outLeft = db->allocated - size;
         size_t r = iconv(cd, NULL, NULL, &out, &outLeft);
         db->size = size + (out - (DbData(db) + size));
         if (r != (size_t)-1) {
            break;
         }
         if (errno != E2BIG) {
            ok = false;
            break;
         }
      }
   }
   DynBuf_Destroy(&subst);
   if (iconv_close(cd) < 0) {
      ok = false;
   }
   return ok;
}

bool
CodeSetOld_GenericToGeneric(const char *codeIn, const char *bufIn,
                            size_t sizeIn, const char *codeOut,
                            unsigned int errMode, char **bufOut,
                            size_t *sizeOut)
{
   DynBuf db;
   DynBuf_Init(&db);
   bool ok = CodeSetOld_GenericToGenericDb(codeIn, bufIn, sizeIn, codeOut,
                                           errMode, &db);
   return CodeSetDynBufFinalize(ok, &db, bufOut, sizeOut);
}

bool
CodeSetOld_Utf8ToCurrent(const char *bufIn, size_t sizeIn, char **bufOut,
                         size_t *sizeOut)
{
   return CodeSetOld_GenericToGeneric("UTF-8", bufIn, sizeIn,
                                      CodeSet_GetCurrentCodeSet(),
                                      CODESET_ERRMODE_STOP, bufOut, sizeOut);
}

bool
CodeSetOld_CurrentToUtf8(const char *bufIn, size_t sizeIn, char **bufOut,
                         size_t *sizeOut)
{
   return CodeSetOld_GenericToGeneric(CodeSet_GetCurrentCodeSet(), bufIn,
                                      sizeIn, "UTF-8", CODESET_ERRMODE_STOP,
                                      bufOut, sizeOut);
}

bool
CodeSetOld_Utf16leToUtf8Db(const char *bufIn, size_t sizeIn, DynBuf *db)
{
   if (sizeIn % 2 != 0) {
      return false;
   }
   const unsigned char *p = (const unsigned char *)bufIn;
   size_t units = sizeIn / 2;

   /* A unit makes at most 3 bytes (a pair 4 from 4): reserve once. */
   if (units > (SIZE_MAX - 4 - db->size) / 3 ||
       !CodeSetDbReserve(db, db->size + units * 3 + 4)) {
      return false;
   }
   unsigned char *const start = (unsigned char *)DbData(db) + db->size;
   unsigned char *out = start;

   for (size_t i = 0; i < units; i++) {
      uint32_t c = p[2 * i] | (p[2 * i + 1] << 8);

      if (c < 0x80) {
         *out++ = c;
         continue;
      }
      if (c >= 0xD800 && c <= 0xDFFF) {
         if (c > 0xDBFF || i + 1 >= units) {
            return false;   /* lone or reversed surrogate */
         }
         uint32_t low = p[2 * i + 2] | (p[2 * i + 3] << 8);
         if (low < 0xDC00 || low > 0xDFFF) {
            return false;
         }
         c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
         i++;
      }
      if (c < 0x800) {
         *out++ = 0xC0 | (c >> 6);
         *out++ = 0x80 | (c & 0x3F);
      } else if (c < 0x10000) {
         *out++ = 0xE0 | (c >> 12);
         *out++ = 0x80 | ((c >> 6) & 0x3F);
         *out++ = 0x80 | (c & 0x3F);
      } else {
         *out++ = 0xF0 | (c >> 18);
         *out++ = 0x80 | ((c >> 12) & 0x3F);
         *out++ = 0x80 | ((c >> 6) & 0x3F);
         *out++ = 0x80 | (c & 0x3F);
      }
   }
   db->size += out - start;
   return true;
}

bool
CodeSetOld_Utf16leToUtf8(const char *bufIn, size_t sizeIn, char **bufOut,
                         size_t *sizeOut)
{
   DynBuf db;
   DynBuf_Init(&db);
   bool ok = CodeSetOld_Utf16leToUtf8Db(bufIn, sizeIn, &db);
   return CodeSetDynBufFinalize(ok, &db, bufOut, sizeOut);
}

bool
CodeSetOld_Utf8ToUtf16leDb(const char *bufIn, size_t sizeIn, DynBuf *db)
{
   const unsigned char *p = (const unsigned char *)bufIn;
   const unsigned char *end = p + sizeIn;

   /* A byte makes at most one unit (4 bytes make a pair): reserve once. */
   if (sizeIn > (SIZE_MAX - 4 - db->size) / 2 ||
       !CodeSetDbReserve(db, db->size + sizeIn * 2 + 4)) {
      return false;
   }
   unsigned char *const start = (unsigned char *)DbData(db) + db->size;
   unsigned char *out = start;

   while (p < end) {
      if (*p < 0x80) {
         *out++ = *p++;
         *out++ = 0;
         continue;
      }
      uint32_t cp;
      int len = CodeSet_DecodeUtf8Char(p, end, &cp);
      if (len <= 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
         return false;
      }
      p += len;
      if (cp < 0x10000) {
         *out++ = cp & 0xFF;
         *out++ = cp >> 8;
      } else {
         uint16_t high = (cp >> 10) + 0xD7C0;
         uint16_t low = (cp & 0x3FF) | 0xDC00;
         *out++ = high & 0xFF;
         *out++ = high >> 8;
         *out++ = low & 0xFF;
         *out++ = low >> 8;
      }
   }
   db->size += out - start;
   return true;
}

bool
CodeSetOld_Utf8ToUtf16le(const char *bufIn, size_t sizeIn, char **bufOut,
                         size_t *sizeOut)
{
   DynBuf db;
   DynBuf_Init(&db);
   bool ok = CodeSetOld_Utf8ToUtf16leDb(bufIn, sizeIn, &db);
   return CodeSetDynBufFinalize(ok, &db, bufOut, sizeOut);
}

bool
CodeSetOld_CurrentToUtf16le(const char *bufIn, size_t sizeIn, char **bufOut,
                            size_t *sizeOut)
{
   return CodeSetOld_GenericToGeneric(CodeSet_GetCurrentCodeSet(), bufIn,
                                      sizeIn, "UTF-16LE", CODESET_ERRMODE_STOP,
                                      bufOut, sizeOut);
}

bool
CodeSetOld_Utf16leToCurrent(const char *bufIn, size_t sizeIn, char **bufOut,
                            size_t *sizeOut)
{
   return CodeSetOld_GenericToGeneric("UTF-16LE", bufIn, sizeIn,
                                      CodeSet_GetCurrentCodeSet(),
                                      CODESET_ERRMODE_STOP, bufOut, sizeOut);
}

bool
CodeSetOld_Utf16beToCurrent(const char *bufIn, size_t sizeIn, char **bufOut,
                            size_t *sizeOut)
{
   return CodeSetOld_GenericToGeneric("UTF-16BE", bufIn, sizeIn,
                                      CodeSet_GetCurrentCodeSet(),
                                      CODESET_ERRMODE_STOP, bufOut, sizeOut);
}

bool
CodeSetOld_Utf16beToUtf8Db(const char *bufIn, size_t sizeIn, DynBuf *db)
{
   if (sizeIn % 2 != 0) {
      return false;
   }
   char *swapped = (char *)Util_SafeMalloc(sizeIn + 1);
   for (size_t i = 0; i < sizeIn; i += 2) {
      swapped[i] = bufIn[i + 1];
      swapped[i + 1] = bufIn[i];
   }
   bool ok = CodeSetOld_Utf16leToUtf8Db(swapped, sizeIn, db);
   free(swapped);
   return ok;
}

bool
CodeSetOld_Utf16beToUtf8(const char *bufIn, size_t sizeIn, char **bufOut,
                         size_t *sizeOut)
{
   DynBuf db;
   DynBuf_Init(&db);
   bool ok = CodeSetOld_Utf16beToUtf8Db(bufIn, sizeIn, &db);
   return CodeSetDynBufFinalize(ok, &db, bufOut, sizeOut);
}

/*
 * ASCII <-> UTF-8. flags 0: fail at the first non-ASCII item (restoring the
 * buffer's size); bit 0 set: replace each non-ASCII item; else drop it.
 */
/* Bytes of the non-ASCII unit at p: one byte of a single-byte text. */
static size_t
CodeSetOldByteLen(const unsigned char *, const unsigned char *)
{
   return 1;
}

/* Bytes of the non-ASCII unit at p: a whole UTF-8 character if it is one. */
static size_t
CodeSetOldUtf8CharLen(const unsigned char *p, const unsigned char *end)
{
   int len = CodeSet_DecodeUtf8Char(p, end, NULL);
   return len > 0 ? len : 1;
}

/*
 * Appends the ASCII of bufIn to db. A non-ASCII unit (unitLen bytes long)
 * fails the conversion when flags is 0; otherwise it is dropped, and with
 * bit 0 of flags replaced by subst. On failure db is as it was.
 */
static bool
CodeSetOldAsciiRunsDb(const char *bufIn, size_t sizeIn, unsigned int flags,
                      size_t (*unitLen)(const unsigned char *,
                                        const unsigned char *),
                      const char *subst, size_t substLen, DynBuf *db)
{
   size_t oldSize = db->size;
   const unsigned char *p = (const unsigned char *)bufIn;
   const unsigned char *end = p + sizeIn;
   const unsigned char *run = p;

   while (p < end) {
      if (*p < 0x80) {
         p++;
         continue;
      }
      if (flags == 0 || !DynBuf_Append(db, run, p - run)) {
         db->size = oldSize;
         return false;
      }
      p += unitLen(p, end);
      run = p;
      if ((flags & 1) != 0 && !DynBuf_Append(db, subst, substLen)) {
         db->size = oldSize;
         return false;
      }
   }
   if (!DynBuf_Append(db, run, p - run)) {
      db->size = oldSize;
      return false;
   }
   return true;
}

bool
CodeSetOld_AsciiToUtf8Db(const char *bufIn, size_t sizeIn,
                         unsigned int flags, DynBuf *db)
{
   return CodeSetOldAsciiRunsDb(bufIn, sizeIn, flags, CodeSetOldByteLen,
                                "\xEF\xBF\xBD", 3, db);
}

bool
CodeSetOld_AsciiToUtf8(const char *bufIn, size_t sizeIn, unsigned int flags,
                       char **bufOut, size_t *sizeOut)
{
   DynBuf db;
   DynBuf_Init(&db);
   bool ok = CodeSetOld_AsciiToUtf8Db(bufIn, sizeIn, flags, &db);
   return CodeSetDynBufFinalize(ok, &db, bufOut, sizeOut);
}

bool
CodeSetOld_Utf8ToAsciiDb(const char *bufIn, size_t sizeIn,
                         unsigned int flags, DynBuf *db)
{
   return CodeSetOldAsciiRunsDb(bufIn, sizeIn, flags, CodeSetOldUtf8CharLen,
                                "\x1A", 1, db);
}

bool
CodeSetOld_Utf8ToAscii(const char *bufIn, size_t sizeIn, unsigned int flags,
                       char **bufOut, size_t *sizeOut)
{
   DynBuf db;
   DynBuf_Init(&db);
   bool ok = CodeSetOld_Utf8ToAsciiDb(bufIn, sizeIn, flags, &db);
   return CodeSetDynBufFinalize(ok, &db, bufOut, sizeOut);
}

bool
CodeSetOld_IsEncodingSupported(const char *name)
{
   return UnicodeIANALookup(name) != STRING_ENCODING_UNKNOWN;
}

bool
CodeSetOld_Validate(const char *buf, size_t size, const char *code)
{
   if (size == 0) {
      /* Nothing to convert, but the encoding must still be one iconv has. */
      iconv_t cd = iconv_open("UTF-8", code);
      if (cd == (iconv_t)-1) {
         return false;
      }
      iconv_close(cd);
      return true;
   }
   DynBuf db;
   DynBuf_Init(&db);
   bool ok = CodeSetOld_GenericToGenericDb(code, buf, size, "UTF-8",
                                           CODESET_ERRMODE_STOP, &db);
   DynBuf_Destroy(&db);
   return ok;
}
