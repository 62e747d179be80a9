/*
 * bsd_vsnprintf.cpp --
 *
 *    The system's printf engine. It follows the POSIX printf family for
 *    flags, width, precision, length modifiers and conversions, with these
 *    decisions of its own that callers rely on:
 *      - an unknown conversion character (also "%" and "a") prints itself,
 *        padded like a "%c";
 *      - "%p" is the bare upper-case hexadecimal value, no "0x";
 *      - "%ls"/"%S" are converted to UTF-8 whatever the locale, the
 *        precision counting output bytes and never splitting a character;
 *      - "D", "O", "U", "C", "S" are "ld", "lo", "lu", "lc", "ls"; the
 *        length modifiers include "q", "Z", "I", "I32" and "I64";
 *      - NULL strings print "(null)".
 *
 *    Output goes to a fixed buffer (the caller's, at most size - 1 bytes
 *    plus a NUL) or to a buffer the engine allocates and grows. Pieces of
 *    output are collected in batches of up to 8 and copied at once.
 *
 *    Positional arguments ("%2$s", "*3$") make the engine pre-scan the
 *    whole format once, record each position's type and fetch every
 *    argument in position order into a table; from then on all
 *    conversions read the table.
 *
 *    Floating-point digits come from the C library's correctly rounded
 *    decimal conversion; layout, padding, grouping and the decimal point
 *    are done here.
 *
 *    Re-entrant; no state between calls. Called through the Str_
 *    formatting functions on any thread.
 */
#include <limits.h>
#include <locale.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <wchar.h>

#include "bsd_output.h"
#include "utfconv.h"
#include "util.h"
#include "vm_assert.h"

namespace {

/* ------------------------------------------------------------------ */
/* Output batches                                                      */
/* ------------------------------------------------------------------ */

enum { BSD_BATCH_PIECES = 8, BSD_PAD_RUN = 16 };

struct BsdPiece {
   const char *p;
   size_t len;
};

struct BsdOut {
   char **target;
   char *buf;        // fixed: the caller's buffer; growing: the allocation
   size_t size;      // its size in bytes
   size_t used;      // bytes stored so far
   int64_t total;    // bytes of the complete output
   bool growing;
   int npieces;
   size_t batchLen;
   BsdPiece pieces[BSD_BATCH_PIECES];
};

const char bsdBlanks[BSD_PAD_RUN + 1] = "                ";
const char bsdZeroes[BSD_PAD_RUN + 1] = "0000000000000000";

bool
BsdFlush(BsdOut *out)
{
   size_t r = out->batchLen;

   out->total += (int64_t)r;
   if (out->total > INT_MAX) {
      out->npieces = 0;
      out->batchLen = 0;
      return false;
   }
   if (out->growing) {
      size_t l = out->used;
      size_t s = out->size;
      if (s < l + r + 1) {
         size_t ns = s * ((l + r + s) / s);
         char *nb = (char *)realloc(out->buf, ns);
         if (nb == NULL) {
            out->npieces = 0;
            out->batchLen = 0;
            return false;
         }
         out->buf = nb;
         out->size = ns;
      }
      char *dst = out->buf + out->used;
      for (int i = 0; i < out->npieces; i++) {
         memcpy(dst, out->pieces[i].p, out->pieces[i].len);
         dst += out->pieces[i].len;
      }
      out->used += r;
   } else if (out->size > 0) {
      size_t room = out->size - 1 - out->used;
      char *dst = out->buf + out->used;
      for (int i = 0; i < out->npieces && room > 0; i++) {
         size_t n = out->pieces[i].len < room ? out->pieces[i].len : room;
         memcpy(dst, out->pieces[i].p, n);
         dst += n;
         room -= n;
      }
      out->used = (size_t)(dst - out->buf);
   }
   out->npieces = 0;
   out->batchLen = 0;
   return true;
}

inline bool
BsdPrint(BsdOut *out, const char *p, size_t len)
{
   if (len == 0) {
      return true;
   }
   out->pieces[out->npieces].p = p;
   out->pieces[out->npieces].len = len;
   out->npieces++;
   out->batchLen += len;
   if (out->npieces == BSD_BATCH_PIECES) {
      return BsdFlush(out);
   }
   return true;
}

inline bool
BsdPad(BsdOut *out, int64_t howMany, const char *with)
{
   while (howMany > BSD_PAD_RUN) {
      if (!BsdPrint(out, with, BSD_PAD_RUN)) {
         return false;
      }
      howMany -= BSD_PAD_RUN;
   }
   return howMany <= 0 || BsdPrint(out, with, (size_t)howMany);
}

/* ------------------------------------------------------------------ */
/* Directive parsing, shared by the main loop and the pre-scan         */
/* ------------------------------------------------------------------ */

enum BsdLength : uint8_t {
   LEN_NONE,
   LEN_HH,
   LEN_H,
   LEN_L,       // long; wide for "c" and "s"
   LEN_64,      // "ll", "L", "q", "I64"; long double for floating
   LEN_J,
   LEN_T,
   LEN_Z,       // "z", "Z", "I"
};

enum : unsigned {
   FL_ALT = 0x01,
   FL_LADJUST = 0x02,
   FL_ZEROPAD = 0x04,
   FL_GROUP = 0x08,
   FL_PLUS = 0x10,
   FL_SPACE = 0x20,
};

enum { ARG_NONE = 0, ARG_NEXT = -1 };

/* Beyond this position a format is refused rather than sized. */
enum { BSD_MAX_POSITION = 4096 };

struct BsdSpec {
   unsigned flags;
   int64_t width;        // literal width, or -1
   int widthArg;         // ARG_NONE, ARG_NEXT or a position
   int64_t prec;         // literal precision, or -1
   int precArg;          // ARG_NONE, ARG_NEXT or a position
   int argPos;           // 0: next argument, else the "n$" position
   BsdLength len;
   char conv;            // '\0' when the format ended
   bool positional;      // some "n$" form was used
   bool bad;             // a number or position out of range
};

inline const char *
BsdParseNumber(const char *p, int64_t *value)
{
   int64_t n = 0;
   while (*p >= '0' && *p <= '9') {
      if (n <= INT_MAX) {
         n = n * 10 + (*p - '0');
      }
      p++;
   }
   *value = n;
   return p;
}

/* "*" or "*n$" at p (just after the '*'). */
inline const char *
BsdParseStar(const char *p, BsdSpec *spec, int *argOut)
{
   int64_t n;
   const char *q = BsdParseNumber(p, &n);
   if (q != p && *q == '$') {
      if (n < 1 || n > BSD_MAX_POSITION) {
         spec->bad = true;
      }
      *argOut = n > BSD_MAX_POSITION ? (int)BSD_MAX_POSITION : (int)n;
      spec->positional = true;
      return q + 1;
   }
   *argOut = ARG_NEXT;
   return p;
}

/* Parses flags through the conversion character; p is just after '%'. */
const char *
BsdParseSpec(const char *p, BsdSpec *spec)
{
   spec->flags = 0;
   spec->width = -1;
   spec->widthArg = ARG_NONE;
   spec->prec = -1;
   spec->precArg = ARG_NONE;
   spec->argPos = 0;
   spec->len = LEN_NONE;
   spec->positional = false;
   spec->bad = false;

   for (;;) {
      char ch = *p++;
      switch (ch) {
      case ' ':
         spec->flags |= FL_SPACE;
         continue;
      case '#':
         spec->flags |= FL_ALT;
         continue;
      case '-':
         spec->flags |= FL_LADJUST;
         continue;
      case '+':
         spec->flags |= FL_PLUS;
         continue;
      case '\'':
         spec->flags |= FL_GROUP;
         continue;
      case '0':
         spec->flags |= FL_ZEROPAD;
         continue;
      case '*':
         p = BsdParseStar(p, spec, &spec->widthArg);
         continue;
      case '.':
         if (*p == '*') {
            p = BsdParseStar(p + 1, spec, &spec->precArg);
         } else {
            p = BsdParseNumber(p, &spec->prec);
            spec->precArg = ARG_NONE;
         }
         continue;
      case '1': case '2': case '3': case '4': case '5':
      case '6': case '7': case '8': case '9': {
         int64_t n;
         p = BsdParseNumber(p - 1, &n);
         if (*p == '$') {
            if (n > BSD_MAX_POSITION) {
               spec->bad = true;
               n = BSD_MAX_POSITION;
            }
            spec->argPos = (int)n;
            spec->positional = true;
            p++;
         } else {
            spec->width = n;
            spec->widthArg = ARG_NONE;
         }
         continue;
      }
      case 'h':
         if (*p == 'h') {
            p++;
            spec->len = LEN_HH;
         } else {
            spec->len = LEN_H;
         }
         continue;
      case 'l':
         if (*p == 'l') {
            p++;
            spec->len = LEN_64;
         } else {
            spec->len = LEN_L;
         }
         continue;
      case 'L':
      case 'q':
         spec->len = LEN_64;
         continue;
      case 'j':
         spec->len = LEN_J;
         continue;
      case 't':
         spec->len = LEN_T;
         continue;
      case 'z':
      case 'Z':
         spec->len = LEN_Z;
         continue;
      case 'I':
         if (p[0] == '6' && p[1] == '4') {
            p += 2;
            spec->len = LEN_64;
         } else if (p[0] == '3' && p[1] == '2') {
            p += 2;
            spec->len = LEN_NONE;
         } else {
            spec->len = LEN_Z;
         }
         continue;
      case '\0':
         spec->conv = '\0';
         return p - 1;
      default:
         spec->conv = ch;
         return p;
      }
   }
}

/* ------------------------------------------------------------------ */
/* Positional arguments                                                */
/* ------------------------------------------------------------------ */

enum BsdArgType : uint8_t {
   T_UNUSED,
   T_INT,
   T_LONG,
   T_LONGLONG,
   T_INTMAX,
   T_PTRDIFF,
   T_SIZE,
   T_PTR,
   T_DOUBLE,
   T_LONG_DOUBLE,
   T_WINT,
};

union BsdArg {
   int intArg;
   long longArg;
   long long longLongArg;
   intmax_t intMaxArg;
   ptrdiff_t ptrdiffArg;
   ssize_t sizeArg;
   void *ptrArg;
   double doubleArg;
   long double longDoubleArg;
   wint_t wintArg;
};
static_assert(sizeof(BsdArg) == 16, "argument slots are 16 bytes");

enum { BSD_STATIC_ARGS = 8 };

struct BsdArgTables {
   BsdArgType staticTypes[BSD_STATIC_ARGS];
   BsdArgType *types;
   int typeSize;
   BsdArg staticArgs[BSD_STATIC_ARGS];
   BsdArg *args;           // NULL until the pre-scan ran
};

BsdArgType
BsdIntegerType(BsdLength len)
{
   switch (len) {
   case LEN_L:
      return T_LONG;
   case LEN_64:
      return T_LONGLONG;
   case LEN_J:
      return T_INTMAX;
   case LEN_T:
      return T_PTRDIFF;
   case LEN_Z:
      return T_SIZE;
   default:
      return T_INT;
   }
}

/* The argument type a conversion consumes, or T_UNUSED for none. */
BsdArgType
BsdConversionType(char conv, BsdLength len)
{
   switch (conv) {
   case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
      return BsdIntegerType(len);
   case 'D': case 'O': case 'U':
      return T_LONG;
   case 'c':
      return len == LEN_L ? T_WINT : T_INT;
   case 'C':
      return T_WINT;
   case 's': case 'S': case 'p': case 'n':
      return T_PTR;
   case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
      return len == LEN_64 ? T_LONG_DOUBLE : T_DOUBLE;
   default:
      return T_UNUSED;
   }
}

void
BsdRecordType(BsdArgTables *t, int pos, BsdArgType type, int *maxPos)
{
   if (pos >= t->typeSize) {
      int newSize = t->typeSize * 2 > pos + 1 ? t->typeSize * 2 : pos + 1;
      BsdArgType *nt;
      if (t->types == t->staticTypes) {
         nt = (BsdArgType *)Util_SafeMalloc(newSize * sizeof *nt);
         memcpy(nt, t->types, t->typeSize * sizeof *nt);
      } else {
         nt = (BsdArgType *)Util_SafeRealloc(t->types, newSize * sizeof *nt);
      }
      memset(nt + t->typeSize, T_UNUSED, (newSize - t->typeSize) * sizeof *nt);
      t->types = nt;
      t->typeSize = newSize;
   }
   t->types[pos] = type;
   if (pos > *maxPos) {
      *maxPos = pos;
   }
}

/*
 * Pre-scans the whole format, records the type of every argument
 * position and fetches all arguments, in position order, into the table.
 * Returns false for a position out of range.
 */
bool
BsdFindArguments(const char *fmt, va_list orgap, BsdArgTables *t)
{
   int nextArg = 1;
   int maxPos = 0;
   BsdSpec spec;

   t->types = t->staticTypes;
   t->typeSize = BSD_STATIC_ARGS;
   memset(t->staticTypes, T_UNUSED, sizeof t->staticTypes);

   for (const char *p = fmt; (p = strchr(p, '%')) != NULL;) {
      p = BsdParseSpec(p + 1, &spec);
      if (spec.bad) {
         goto fail;
      }
      if (spec.widthArg != ARG_NONE) {
         BsdRecordType(t, spec.widthArg == ARG_NEXT ? nextArg++ : spec.widthArg,
                       T_INT, &maxPos);
      }
      if (spec.precArg != ARG_NONE) {
         BsdRecordType(t, spec.precArg == ARG_NEXT ? nextArg++ : spec.precArg,
                       T_INT, &maxPos);
      }
      if (spec.conv == '\0') {
         break;
      }
      BsdArgType type = BsdConversionType(spec.conv, spec.len);
      if (type != T_UNUSED) {
         if (spec.argPos != 0) {
            nextArg = spec.argPos;
         }
         BsdRecordType(t, nextArg++, type, &maxPos);
      }
   }

   if (maxPos >= BSD_STATIC_ARGS) {
      t->args = (BsdArg *)Util_SafeMalloc((maxPos + 1) * sizeof(BsdArg));
   } else {
      t->args = t->staticArgs;
   }

   {
      va_list ap;
      va_copy(ap, orgap);
      for (int n = 1; n <= maxPos; n++) {
         BsdArg *a = &t->args[n];
         switch (t->types[n]) {
         case T_UNUSED:
         case T_INT:
            a->intArg = va_arg(ap, int);
            break;
         case T_WINT:
            a->wintArg = va_arg(ap, wint_t);
            break;
         case T_LONG:
            a->longArg = va_arg(ap, long);
            break;
         case T_LONGLONG:
            a->longLongArg = va_arg(ap, long long);
            break;
         case T_INTMAX:
            a->intMaxArg = va_arg(ap, intmax_t);
            break;
         case T_PTRDIFF:
            a->ptrdiffArg = va_arg(ap, ptrdiff_t);
            break;
         case T_SIZE:
            a->sizeArg = va_arg(ap, ssize_t);
            break;
         case T_PTR:
            a->ptrArg = va_arg(ap, void *);
            break;
         case T_DOUBLE:
            a->doubleArg = va_arg(ap, double);
            break;
         case T_LONG_DOUBLE:
            a->longDoubleArg = va_arg(ap, long double);
            break;
         }
      }
      va_end(ap);
   }
   if (t->types != t->staticTypes) {
      free(t->types);
      t->types = t->staticTypes;
   }
   return true;

fail:
   if (t->types != t->staticTypes) {
      free(t->types);
      t->types = t->staticTypes;
   }
   return false;
}

/* ------------------------------------------------------------------ */
/* Numbers                                                             */
/* ------------------------------------------------------------------ */

const char bsdDigitPairs[] =
   "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
   "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
   "8081828384858687888990919293949596979899";

/* Decimal digits of v ending at end; returns the first digit. */
inline char *
BsdUltoa10(uintmax_t v, char *end)
{
   char *cp = end;
   while (v >= 100) {
      unsigned i = (unsigned)(v % 100) * 2;
      v /= 100;
      *--cp = bsdDigitPairs[i + 1];
      *--cp = bsdDigitPairs[i];
   }
   if (v >= 10) {
      unsigned i = (unsigned)v * 2;
      *--cp = bsdDigitPairs[i + 1];
      *--cp = bsdDigitPairs[i];
   } else {
      *--cp = (char)('0' + v);
   }
   return cp;
}

/*
 * Inserts the thousands separator into the len digits at digits,
 * writing the result so it ends at end; returns its start. Group sizes
 * come from the grouping string in order, the last one repeating; a size
 * of CHAR_MAX (or <= 0) stops grouping.
 */
char *
BsdGroupDigits(const char *digits, size_t len, char *end,
               const char *grouping, char sep)
{
   char *cp = end;
   const char *src = digits + len;
   int group = (unsigned char)*grouping;
   int count = 0;

   while (src > digits) {
      if (group > 0 && group < CHAR_MAX && count == group) {
         *--cp = sep;
         count = 0;
         if (grouping[1] != '\0') {
            grouping++;
            group = (unsigned char)*grouping;
         }
      }
      *--cp = *--src;
      count++;
   }
   return cp;
}

/*
 * Correctly rounded decimal digits of a finite, non-negative value.
 * Exponent form ('e'): ndig significant digits, *decpt the position of
 * the decimal point relative to them. Fixed form ('f'): integer digits
 * and then frac fraction digits, *decpt the number of integer digits.
 * The digits go into buf (NUL-terminated, no point) when they fit in
 * bufSize, else into a new allocation; returns the digits or NULL.
 */
char *
BsdDigits(char form, double value, int64_t count, char *buf, size_t bufSize,
          int *decpt, int *ndigits)
{
   if (count > INT_MAX - 1) {
      return NULL;
   }
   const char *fmt = form == 'e' ? "%.*e" : "%.*f";
   int prec = form == 'e' ? (int)count - 1 : (int)count;
   int n = snprintf(buf, bufSize, fmt, prec, value);
   if (n < 0) {
      return NULL;
   }
   char *text = buf;
   if ((size_t)n >= bufSize) {
      text = (char *)malloc((size_t)n + 1);
      if (text == NULL) {
         return NULL;
      }
      snprintf(text, (size_t)n + 1, fmt, prec, value);
   }

   // Squeeze out the locale's decimal point; read the exponent.
   char *dst = text;
   const char *src = text;
   int intDigits = 0;
   while (*src >= '0' && *src <= '9') {
      *dst++ = *src++;
      intDigits++;
   }
   while (*src != '\0' && !(*src >= '0' && *src <= '9') && *src != 'e') {
      src++;
   }
   while (*src >= '0' && *src <= '9') {
      *dst++ = *src++;
   }
   if (form == 'e') {
      int exp = 0;
      if (*src == 'e') {
         exp = atoi(src + 1);
      }
      *decpt = exp + 1;
   } else {
      *decpt = intDigits;
   }
   *dst = '\0';
   *ndigits = (int)(dst - text);
   return text;
}

/* Exponent text "e+05" into buf; returns its length. */
int
BsdExponent(char *buf, int exp, char expChar)
{
   char tmp[16];
   char *p = buf;

   *p++ = expChar;
   if (exp < 0) {
      exp = -exp;
      *p++ = '-';
   } else {
      *p++ = '+';
   }
   char *t = BsdUltoa10((uintmax_t)exp, tmp + sizeof tmp);
   if (tmp + sizeof tmp - t < 2) {
      *p++ = '0';
   }
   while (t < tmp + sizeof tmp) {
      *p++ = *t++;
   }
   return (int)(p - buf);
}

/* ------------------------------------------------------------------ */
/* The engine                                                          */
/* ------------------------------------------------------------------ */

struct BsdLocale {
   bool fromLocale;        // read localeconv on first need
   bool known;
   const char *grouping;   // NULL or "" for none
   char thousandsSep;
   char decimalPoint;
};

inline void
BsdLocaleFetch(BsdLocale *loc)
{
   if (!loc->known) {
      struct lconv *lc = localeconv();
      loc->decimalPoint = lc->decimal_point[0] != '\0' ? lc->decimal_point[0] : '.';
      loc->thousandsSep = lc->thousands_sep[0];
      loc->grouping = loc->thousandsSep != '\0' ? lc->grouping : NULL;
      loc->known = true;
   }
}

/* Float body buffers: digits of a double in fixed form fit in 349 bytes. */
enum { BSD_FLOAT_DIGITS = 349, BSD_INT_BUF = 128 };

int
BsdEngine(char **outbuf, BsdLocale *loc, size_t bufSize, const char *fmt0,
          va_list ap0)
{
   BsdOut out;
   BsdArgTables tables;
   int nextArg = 1;
   va_list ap;
   bool ok = true;
   char *wideBuf = NULL;   // converted "%ls" of the current conversion
   char *digitHeap = NULL; // digits that did not fit the stack buffer

   out.target = outbuf;
   out.used = 0;
   out.total = 0;
   out.npieces = 0;
   out.batchLen = 0;
   if (*outbuf == NULL) {
      size_t fmtLen = strlen(fmt0);
      out.growing = true;
      out.size = fmtLen == 0 ? 1 : ((fmtLen + 64) & ~(size_t)63);
      out.buf = (char *)malloc(out.size);
      if (out.buf == NULL) {
         return -1;
      }
   } else {
      out.growing = false;
      out.buf = *outbuf;
      out.size = bufSize;
   }
   tables.args = NULL;
   tables.types = tables.staticTypes;
   va_copy(ap, ap0);

#define GETARG(member, vaType)                                            \
   (tables.args != NULL ? (tables.args[nextArg++].member)                 \
                        : (nextArg++, (decltype(tables.args->member))va_arg(ap, vaType)))

   const char *fmt = fmt0;
   for (;;) {
      const char *pct = strchrnul(fmt, '%');
      if (pct != fmt && !(ok = BsdPrint(&out, fmt, (size_t)(pct - fmt)))) {
         break;
      }
      if (*pct == '\0') {
         break;
      }

      BsdSpec spec;
      fmt = BsdParseSpec(pct + 1, &spec);
      if (spec.bad) {
         ok = false;
         break;
      }
      if (spec.positional && tables.args == NULL) {
         if (!BsdFindArguments(fmt0, ap0, &tables)) {
            ok = false;
            break;
         }
      }

      unsigned flags = spec.flags;
      int64_t width = spec.width < 0 ? 0 : spec.width;
      int64_t prec = spec.prec;

      if (spec.widthArg != ARG_NONE) {
         int w;
         if (spec.widthArg == ARG_NEXT) {
            w = GETARG(intArg, int);
         } else {
            w = tables.args[spec.widthArg].intArg;
         }
         if (w < 0) {
            flags |= FL_LADJUST;
            width = -(int64_t)w;
         } else {
            width = w;
         }
      }
      if (spec.precArg != ARG_NONE) {
         int pv;
         if (spec.precArg == ARG_NEXT) {
            pv = GETARG(intArg, int);
         } else {
            pv = tables.args[spec.precArg].intArg;
         }
         prec = pv < 0 ? -1 : pv;
      }
      if (spec.conv == '\0') {
         break;   // "%" at the end of the format prints nothing
      }
      if (spec.argPos != 0 && BsdConversionType(spec.conv, spec.len) != T_UNUSED) {
         nextArg = spec.argPos;
      }

      // What the common layout prints: [sign][prefix][zeros][body pieces].
      char sign = '\0';
      const char *prefix = NULL;     // "0x" / "0X"
      int64_t dprec = -1;            // minimum digits (integers)
      bool zeroPadAllowed = true;
      char ibuf[BSD_INT_BUF];
      char chbuf[MB_LEN_MAX > 8 ? MB_LEN_MAX : 8];
      BsdPiece body[6];
      int nbody = 0;
      int64_t bodyLen = 0;
      char fbuf[BSD_FLOAT_DIGITS];
      char intGrouped[BSD_FLOAT_DIGITS * 2];
      char expBuf[24];
      char pointChar = '.';

      char conv = spec.conv;
      BsdLength len = spec.len;
      switch (conv) {
      case 'D': conv = 'd'; len = LEN_L; break;
      case 'O': conv = 'o'; len = LEN_L; break;
      case 'U': conv = 'u'; len = LEN_L; break;
      case 'C': conv = 'c'; len = LEN_L; break;
      case 'S': conv = 's'; len = LEN_L; break;
      default: break;
      }

      switch (conv) {
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X':
      case 'p': {
         uintmax_t uval;
         unsigned base = 10;
         bool isSigned = conv == 'd' || conv == 'i';

         if (conv == 'p') {
            uval = (uintmax_t)(uintptr_t)GETARG(ptrArg, void *);
            flags &= ~(FL_ALT | FL_GROUP);
            base = 16;
         } else if (isSigned) {
            intmax_t sval;
            switch (len) {
            case LEN_HH: sval = (signed char)GETARG(intArg, int); break;
            case LEN_H: sval = (short)GETARG(intArg, int); break;
            case LEN_L: sval = GETARG(longArg, long); break;
            case LEN_64: sval = GETARG(longLongArg, long long); break;
            case LEN_J: sval = GETARG(intMaxArg, intmax_t); break;
            case LEN_T: sval = GETARG(ptrdiffArg, ptrdiff_t); break;
            case LEN_Z: sval = GETARG(sizeArg, ssize_t); break;
            default: sval = GETARG(intArg, int); break;
            }
            if (sval < 0) {
               uval = -(uintmax_t)sval;
               sign = '-';
            } else {
               uval = (uintmax_t)sval;
               sign = (flags & FL_PLUS) ? '+' : (flags & FL_SPACE) ? ' ' : '\0';
            }
         } else {
            switch (len) {
            case LEN_HH: uval = (unsigned char)GETARG(intArg, int); break;
            case LEN_H: uval = (unsigned short)GETARG(intArg, int); break;
            case LEN_L: uval = (unsigned long)GETARG(longArg, long); break;
            case LEN_64: uval = (unsigned long long)GETARG(longLongArg, long long); break;
            case LEN_J: uval = (uintmax_t)GETARG(intMaxArg, intmax_t); break;
            case LEN_T: uval = (uintmax_t)GETARG(ptrdiffArg, ptrdiff_t); break;
            case LEN_Z: uval = (size_t)GETARG(sizeArg, ssize_t); break;
            default: uval = (unsigned)GETARG(intArg, int); break;
            }
            if (conv != 'u') {
               base = conv == 'o' ? 8 : 16;
            }
         }

         // A precision turns zero padding off; grouping is decimal only.
         dprec = prec;
         if (prec >= 0) {
            flags &= ~FL_ZEROPAD;
         }
         char *end = ibuf + sizeof ibuf;
         char *cp = end;
         if (uval != 0 || prec != 0) {
            if (base == 10) {
               cp = BsdUltoa10(uval, end);
               if (flags & FL_GROUP) {
                  BsdLocaleFetch(loc);
                  if (loc->grouping != NULL && *loc->grouping != '\0') {
                     size_t n = (size_t)(end - cp);
                     char digits[32];
                     memcpy(digits, cp, n);
                     cp = BsdGroupDigits(digits, n, end, loc->grouping,
                                         loc->thousandsSep);
                  }
               }
            } else if (base == 16) {
               const char *xd = conv == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
               do {
                  *--cp = xd[uval & 15];
                  uval >>= 4;
               } while (uval != 0);
            } else {
               do {
                  *--cp = (char)('0' + (uval & 7));
                  uval >>= 3;
               } while (uval != 0);
            }
         }
         if (conv == 'o' && (flags & FL_ALT) && (cp == end || *cp != '0') &&
             prec <= (int64_t)(end - cp)) {
            *--cp = '0';
         }
         if ((conv == 'x' || conv == 'X') && (flags & FL_ALT) && cp != end &&
             !(end - cp == 1 && *cp == '0')) {
            prefix = conv == 'x' ? "0x" : "0X";
         }
         body[nbody++] = {cp, (size_t)(end - cp)};
         bodyLen = end - cp;
         break;
      }

      case 'c':
         if (len == LEN_L) {
            wint_t wc = GETARG(wintArg, wint_t);
            mbstate_t mbs;
            memset(&mbs, 0, sizeof mbs);
            size_t n = wcrtomb(chbuf, (wchar_t)wc, &mbs);
            if (n == (size_t)-1) {
               ok = false;
               break;
            }
            body[nbody++] = {chbuf, n};
            bodyLen = (int64_t)n;
         } else {
            chbuf[0] = (char)GETARG(intArg, int);
            body[nbody++] = {chbuf, 1};
            bodyLen = 1;
         }
         zeroPadAllowed = false;
         break;

      case 's': {
         const char *cp;
         size_t n;
         if (len == LEN_L) {
            const wchar_t *ws = (const wchar_t *)GETARG(ptrArg, void *);
            if (ws == NULL) {
               cp = "(null)";
               n = prec >= 0 ? strnlen(cp, (size_t)prec) : strlen(cp);
            } else {
               free(wideBuf);
               wideBuf = BsdWideToUtf8(ws, prec > INT_MAX ? INT_MAX : (int)prec);
               if (wideBuf == NULL) {
                  ok = false;
                  break;
               }
               cp = wideBuf;
               n = strlen(cp);
            }
         } else {
            cp = (const char *)GETARG(ptrArg, void *);
            if (cp == NULL) {
               cp = "(null)";
            }
            n = prec >= 0 ? strnlen(cp, (size_t)prec) : strlen(cp);
         }
         body[nbody++] = {cp, n};
         bodyLen = (int64_t)n;
         zeroPadAllowed = false;
         break;
      }

      case 'n': {
         void *p = GETARG(ptrArg, void *);
         int64_t count = out.total + (int64_t)out.batchLen;
         switch (len) {
         case LEN_HH: *(signed char *)p = (signed char)count; break;
         case LEN_H: *(short *)p = (short)count; break;
         case LEN_L: *(long *)p = (long)count; break;
         case LEN_64: *(long long *)p = (long long)count; break;
         case LEN_J: *(intmax_t *)p = (intmax_t)count; break;
         case LEN_T: *(ptrdiff_t *)p = (ptrdiff_t)count; break;
         case LEN_Z: *(ssize_t *)p = (ssize_t)count; break;
         default: *(int *)p = (int)count; break;
         }
         goto nextDirective;
      }

      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G': {
         double value;
         if (len == LEN_64) {
            value = (double)GETARG(longDoubleArg, long double);
         } else {
            value = GETARG(doubleArg, double);
         }
         bool upper = conv == 'E' || conv == 'F' || conv == 'G';
         bool neg = signbit(value) != 0;
         if (neg) {
            sign = '-';
         } else {
            sign = (flags & FL_PLUS) ? '+' : (flags & FL_SPACE) ? ' ' : '\0';
         }
         if (!isfinite(value)) {
            const char *t = isinf(value) ? (upper ? "INF" : "inf")
                                         : (upper ? "NAN" : "nan");
            body[nbody++] = {t, 3};
            bodyLen = 3;
            zeroPadAllowed = false;
            break;
         }
         value = fabs(value);
         if (prec < 0) {
            prec = 6;
         }
         BsdLocaleFetch(loc);
         pointChar = loc->decimalPoint;

         char style = conv | 0x20;   // 'e', 'f' or 'g'
         int decpt;
         int ndig;
         char *digits;
         int64_t fracDigits = 0;     // f-style digits after the point
         bool trim = false;
         if (style == 'g') {
            if (prec == 0) {
               prec = 1;
            }
            digits = BsdDigits('e', value, prec, fbuf, sizeof fbuf, &decpt, &ndig);
            if (digits == NULL) {
               ok = false;
               break;
            }
            int exp10 = decpt - 1;
            trim = !(flags & FL_ALT);
            if (exp10 < -4 || exp10 >= prec) {
               style = 'e';
               prec -= 1;
            } else {
               style = 'F';   // fixed layout from significant digits
               fracDigits = prec - decpt;
            }
         } else if (style == 'e') {
            digits = BsdDigits('e', value, prec + 1, fbuf, sizeof fbuf, &decpt, &ndig);
         } else {
            digits = BsdDigits('f', value, prec, fbuf, sizeof fbuf, &decpt, &ndig);
            fracDigits = prec;
         }
         if (digits == NULL) {
            ok = false;
            break;
         }
         if (digits != fbuf) {
            digitHeap = digits;
         }
         upper = upper && style == 'e';
         const char *point = &pointChar;

         if (style == 'e') {
            // d[.ddd]e+XX
            int64_t frac = ndig - 1;
            if (trim) {
               while (frac > 0 && digits[frac] == '0') {
                  frac--;
               }
            }
            int exp10 = (value == 0.0) ? 0 : decpt - 1;
            body[nbody++] = {digits, 1};
            if (frac > 0 || (flags & FL_ALT)) {
               body[nbody++] = {point, 1};
               body[nbody++] = {digits + 1, (size_t)frac};
            }
            int elen = BsdExponent(expBuf, exp10, conv == 'E' || conv == 'G' ? 'E' : 'e');
            body[nbody++] = {expBuf, (size_t)elen};
            bodyLen = 1 + ((frac > 0 || (flags & FL_ALT)) ? 1 + frac : 0) + elen;
         } else {
            // Integer part, then fraction, both from the digit string.
            const char *intPart;
            size_t intLen;
            const char *fracPart;
            int64_t leadZeros = 0;   // zeros after the point before digits
            if (style == 'f') {
               intPart = digits;
               intLen = (size_t)decpt;
               fracPart = digits + decpt;
            } else if (decpt > 0) {
               intPart = digits;
               intLen = (size_t)decpt;
               fracPart = digits + decpt;
            } else {
               intPart = "0";
               intLen = 1;
               leadZeros = -decpt;
               fracPart = digits;
            }
            int64_t fracLen = fracDigits;
            if (trim) {
               // Drop trailing zeros of the significant digits.
               int64_t avail = fracLen - leadZeros;
               while (avail > 0 && fracPart[avail - 1] == '0') {
                  avail--;
               }
               fracLen = avail > 0 ? leadZeros + avail : 0;
            }
            if ((flags & FL_GROUP) && loc->grouping != NULL && *loc->grouping != '\0' &&
                intLen <= BSD_FLOAT_DIGITS - 1) {
               char *gEnd = intGrouped + sizeof intGrouped;
               char *g = BsdGroupDigits(intPart, intLen, gEnd, loc->grouping,
                                        loc->thousandsSep);
               intPart = g;
               intLen = (size_t)(gEnd - g);
            }
            body[nbody++] = {intPart, intLen};
            bodyLen = (int64_t)intLen;
            if (fracLen > 0 || (flags & FL_ALT)) {
               body[nbody++] = {point, 1};
               bodyLen += 1 + fracLen;
               int64_t z = leadZeros < fracLen ? leadZeros : fracLen;
               if (z > 0) {
                  // Leading zeros of a small %g value go out as padding.
                  dprec = z;   // marker handled below
               }
               body[nbody++] = {fracPart, (size_t)(fracLen - z)};
            }
         }
         break;
      }

      default:
         // Unknown conversions print themselves, padded like "%c".
         chbuf[0] = spec.conv;
         body[nbody++] = {chbuf, 1};
         bodyLen = 1;
         zeroPadAllowed = false;
         break;
      }
      if (!ok) {
         break;
      }

      {
         bool isFloat = conv == 'e' || conv == 'E' || conv == 'f' || conv == 'F' ||
                        conv == 'g' || conv == 'G';
         // Floats use dprec only for the zeros between point and digits.
         int64_t floatZeros = isFloat && dprec > 0 ? dprec : 0;
         int64_t intZeros = !isFloat && dprec > bodyLen ? dprec - bodyLen : 0;
         int64_t realSize = bodyLen + intZeros + (sign ? 1 : 0) + (prefix ? 2 : 0);
         if (isFloat) {
            realSize = bodyLen + (sign ? 1 : 0);
         }
         bool zeroPad = (flags & FL_ZEROPAD) && !(flags & FL_LADJUST) && zeroPadAllowed;
         int64_t padLen = width > realSize ? width - realSize : 0;

         if (out.total + (int64_t)out.batchLen + realSize + padLen > INT_MAX) {
            BsdFlush(&out);   // keep the text before the failure
            ok = false;
            break;
         }
         if (!(flags & FL_LADJUST) && !zeroPad) {
            ok = ok && BsdPad(&out, padLen, bsdBlanks);
         }
         if (sign) {
            ok = ok && BsdPrint(&out, &sign, 1);
         }
         if (prefix) {
            ok = ok && BsdPrint(&out, prefix, 2);
         }
         if (zeroPad) {
            ok = ok && BsdPad(&out, padLen, bsdZeroes);
         }
         ok = ok && BsdPad(&out, intZeros, bsdZeroes);
         for (int i = 0; i < nbody && ok; i++) {
            ok = BsdPrint(&out, body[i].p, body[i].len);
            if (ok && floatZeros > 0 && i == nbody - 2) {
               // The zeros that stand between the point and the digits.
               ok = BsdPad(&out, floatZeros, bsdZeroes);
            }
         }
         if (flags & FL_LADJUST) {
            ok = ok && BsdPad(&out, padLen, bsdBlanks);
         }
         // Conversion buffers are reused by the next directive.
         ok = ok && BsdFlush(&out);
      }
      if (digitHeap != NULL) {
         free(digitHeap);
         digitHeap = NULL;
      }
      if (!ok) {
         break;
      }
   nextDirective:;
   }
#undef GETARG

   if (ok) {
      ok = BsdFlush(&out);
   }
   free(wideBuf);
   free(digitHeap);
   va_end(ap);
   if (tables.args != NULL && tables.args != tables.staticArgs) {
      free(tables.args);
   }

   if (out.growing) {
      if (!ok) {
         free(out.buf);
         *outbuf = NULL;
         return -1;
      }
      out.buf[out.used] = '\0';
      *outbuf = out.buf;
   } else if (out.size > 0) {
      out.buf[out.used] = '\0';
   }
   return ok ? (int)out.total : -1;
}

} // namespace

int
BsdVsnprintfCore(char **outbuf, const char *groupingIn, char thousandsSepIn,
                 const char *decimalPointIn, size_t bufSize, const char *fmt0,
                 va_list ap)
{
   BsdLocale loc;
   loc.fromLocale = false;
   loc.known = true;
   loc.grouping = groupingIn;
   loc.thousandsSep = thousandsSepIn;
   loc.decimalPoint = decimalPointIn != NULL && decimalPointIn[0] != '\0'
                         ? decimalPointIn[0] : '.';
   return BsdEngine(outbuf, &loc, bufSize, fmt0, ap);
}

int
BsdVsnprintf(char **outbuf, size_t bufSize, const char *fmt0, va_list ap)
{
   // The locale's punctuation is read at the first conversion needing it.
   BsdLocale loc;
   loc.fromLocale = true;
   loc.known = false;
   loc.grouping = NULL;
   loc.thousandsSep = '\0';
   loc.decimalPoint = '.';
   return BsdEngine(outbuf, &loc, bufSize, fmt0, ap);
}

int
BsdVsnprintfCLocale(char **outbuf, size_t bufSize, const char *fmt0, va_list ap)
{
   return BsdVsnprintfCore(outbuf, NULL, ',', ".", bufSize, fmt0, ap);
}

char *
BsdWideToUtf8(const wchar_t *wcsarg, int prec)
{
   static_assert(sizeof(wchar_t) == sizeof(utf32_t), "wide strings are UTF-32");
   size_t wlen = wcslen(wcsarg);
   size_t budget = prec < 0 ? SIZE_MAX : (size_t)prec;
   size_t n = wlen * 4 < budget ? wlen * 4 : budget;
   char *buf = NULL;

   for (;;) {
      char *nb = (char *)realloc(buf, n + 4);
      if (nb == NULL) {
         free(buf);
         return NULL;
      }
      buf = nb;
      const utf32_t *src = (const utf32_t *)wcsarg;
      uint8_t *dst = (uint8_t *)buf;
      UtfConvResult res = UtfConv_32To8(&src, src + wlen, &dst,
                                        (uint8_t *)buf + n, UTFCONV_LENIENT);
      switch (res) {
      case UTFCONV_OK:
      case UTFCONV_SOURCE_EXHAUSTED:
      case UTFCONV_SOURCE_ILLEGAL:
         break;
      case UTFCONV_TARGET_EXHAUSTED:
         if (n == budget) {
            break;   // cut at the last whole character
         }
         n = budget / 2 < n ? budget : 2 * n;
         continue;
      default:
         NOT_IMPLEMENTED();
      }
      memset(dst, 0, 4);
      return buf;
   }
}

char *
BsdFloatDigits(int mode, int ndigits, double value, int *decpt, int *sign,
               char **rve)
{
   char buf[BSD_FLOAT_DIGITS];
   int ndig;

   *sign = signbit(value) != 0;
   if (!isfinite(value)) {
      *decpt = 9999;
      char *s = strdup(isinf(value) ? "inf" : "nan");
      if (s != NULL) {
         *rve = s + strlen(s);
      }
      return s;
   }
   value = fabs(value);
   if (mode == 2 && ndigits < 1) {
      ndigits = 1;
   }
   char *d = BsdDigits(mode == 2 ? 'e' : 'f', value, ndigits, buf, sizeof buf,
                       decpt, &ndig);
   if (d == NULL) {
      return NULL;
   }
   // Fixed form: leading zeros are not digits; they move the point.
   char *start = d;
   if (mode != 2) {
      while (*start == '0' && start[1] != '\0') {
         start++;
         (*decpt)--;
      }
      if (*start == '0') {
         *decpt = 0;
      }
   } else if (value == 0.0) {
      *decpt = 1;
   }
   char *s = strdup(start);
   if (d != buf) {
      free(d);
   }
   if (s == NULL) {
      return NULL;
   }
   char *end = s + strlen(s);
   while (end > s && end[-1] == '0') {
      end--;
   }
   *rve = end;
   return s;
}

wint_t
BsdBtowc(int c)
{
   if (c == EOF) {
      return (wint_t)-1;
   }
   char ch = (char)c;
   wchar_t wc;
   mbstate_t mbs;
   memset(&mbs, 0, sizeof mbs);
   size_t n = mbrtowc(&wc, &ch, 1, &mbs);
   if (n == (size_t)-1 || n == (size_t)-2) {
      return (wint_t)-1;
   }
   return (wint_t)wc;
}
