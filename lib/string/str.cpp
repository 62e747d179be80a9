/*
 * str.cpp --
 *
 *    Bounded string operations on top of the formatting engine: the buffer
 *    discipline (cut at a UTF-8 boundary, must-fit copies that panic) and
 *    ASCII case mapping. Called from every module on any thread; keeps no
 *    state.
 */
#include <stdlib.h>
#include <string.h>

#include "bsd_output.h"
#include "panic.h"
#include "str.h"
#include "vm_assert.h"

/* Named like the assertion texts: source path without extension, and line. */
#define STR_PANIC_TOO_SMALL() Panic("%s:%d Buffer too small\n", VM_ASSERT_SOURCE, __LINE__)

/*
 * Ends a cut output so that it never stops inside a UTF-8 character.
 * The engine stored at most size - 1 bytes; the NUL goes at size - 1
 * unless the last character there is incomplete, then before it.
 */
static void
StrCutAtUtf8Boundary(char *str, size_t size, int engineResult)
{
   if (size == 0) {
      return;
   }
   if (size == 1) {
      str[0] = '\0';
      return;
   }
   /*
    * A failed engine can stop short of the end: nothing was cut then. Only
    * a failure is judged by the text's length, since output that did not
    * fit may hold a NUL of its own (from "%c").
    */
   if (engineResult < 0 && strnlen(str, size) < size - 1) {
      return;
   }

   const unsigned char *s = (const unsigned char *)str;
   size_t k = size - 1;
   size_t i = k - 1;
   while (i > 0 && (s[i] & 0xC0) == 0x80) {
      i--;
   }
   unsigned char lead = s[i];
   size_t have = k - i;  // bytes of the last character present

   bool complete;
   if (lead < 0x80) {
      complete = true;
   } else if (have >= 8) {
      complete = false;
   } else {
      // The lead announces 'have' bytes: top 'have' bits set, next clear.
      unsigned mask = (0xFFu << (8 - have)) & 0xFF;
      unsigned next = 0x80u >> have;
      complete = (lead & mask) == mask && (lead & next) == 0;
   }
   str[complete ? k : i] = '\0';
}

int
Str_Vsnprintf(char *str, size_t size, const char *format, va_list ap)
{
   char *buf = str;
   int ret;

   if (size == 0) {
      // Nothing is stored, but "%n" arguments still get their counts.
      char dummy;
      buf = &dummy;
      BsdVsnprintf(&buf, 0, format, ap);
      return -1;
   }

   ret = BsdVsnprintf(&buf, size, format, ap);
   if (ret < 0 || (size_t)ret >= size) {
      StrCutAtUtf8Boundary(str, size, ret);
      return -1;
   }
   return ret;
}

int
Str_Snprintf(char *str, size_t size, const char *format, ...)
{
   va_list ap;
   va_start(ap, format);
   int ret = Str_Vsnprintf(str, size, format, ap);
   va_end(ap);
   return ret;
}

int
Str_Sprintf(char *buf, size_t maxSize, const char *format, ...)
{
   va_list ap;
   va_start(ap, format);
   int ret = Str_Vsnprintf(buf, maxSize, format, ap);
   va_end(ap);
   if (ret < 0) {
      STR_PANIC_TOO_SMALL();
   }
   return ret;
}

int
Str_Sprintf_C_Locale(char *buf, size_t maxSize, const char *format, ...)
{
   va_list ap;
   char *out = buf;

   va_start(ap, format);
   int ret = BsdVsnprintfCLocale(&out, maxSize, format, ap);
   va_end(ap);
   if (ret < 0 || (size_t)ret >= maxSize) {
      StrCutAtUtf8Boundary(buf, maxSize, ret);
      STR_PANIC_TOO_SMALL();
   }
   return ret;
}

static char *
StrVasprintfInternal(size_t *length, const char *format, va_list ap,
                     bool assertOnFailure)
{
   char *buf = NULL;
   int ret = BsdVsnprintf(&buf, 0, format, ap);

   if (ret < 0) {
      VERIFY(!assertOnFailure);
      return NULL;
   }
   if (length != NULL) {
      *length = (size_t)ret;
   }
   return buf;
}

char *
Str_Vasprintf(size_t *length, const char *format, va_list ap)
{
   return StrVasprintfInternal(length, format, ap, false);
}

char *
Str_Asprintf(size_t *length, const char *format, ...)
{
   va_list ap;
   va_start(ap, format);
   char *ret = StrVasprintfInternal(length, format, ap, false);
   va_end(ap);
   return ret;
}

char *
Str_SafeVasprintf(size_t *length, const char *format, va_list ap)
{
   return StrVasprintfInternal(length, format, ap, true);
}

char *
Str_SafeAsprintf(size_t *length, const char *format, ...)
{
   va_list ap;
   va_start(ap, format);
   char *ret = StrVasprintfInternal(length, format, ap, true);
   va_end(ap);
   return ret;
}

char *
Str_Strcpy(char *dst, const char *src, size_t maxSize)
{
   size_t len = strlen(src);
   if (len >= maxSize) {
      STR_PANIC_TOO_SMALL();
   }
   return (char *)memcpy(dst, src, len + 1);
}

char *
Str_Strncpy(char *dest, size_t destSize, const char *src, size_t n)
{
   n = Str_Strlen(src, n);
   if (n >= destSize) {
      STR_PANIC_TOO_SMALL();
   }
   memcpy(dest, src, n);
   dest[n] = '\0';
   return dest;
}

char *
Str_Strcat(char *dst, const char *src, size_t maxSize)
{
   size_t dstLen = strlen(dst);
   size_t srcLen = strlen(src);
   size_t total = dstLen + srcLen;

   if (total < dstLen || total >= maxSize) {
      STR_PANIC_TOO_SMALL();
   }
   memcpy(dst + dstLen, src, srcLen + 1);
   return dst;
}

char *
Str_Strncat(char *buf, size_t bufSize, const char *src, size_t n)
{
   size_t bufLen = Str_Strlen(buf, bufSize);

   // Either the n-byte bound or the source's own length must fit.
   bool fitsN = n < bufSize && bufLen + n < bufSize;
   bool fitsSrc = false;
   if (!fitsN) {
      size_t srcLen = strlen(src);
      fitsSrc = bufLen + srcLen >= bufLen && bufLen + srcLen < bufSize;
   }
   if (!fitsN && !fitsSrc) {
      STR_PANIC_TOO_SMALL();
   }
   return strncat(buf, src, n);
}

size_t
Str_Strlen(const char *src, size_t maxLen)
{
   const char *end = (const char *)memchr(src, '\0', maxLen);
   return end != NULL ? (size_t)(end - src) : maxLen;
}

char *
Str_Strnstr(const char *src, const char *sub, size_t n)
{
   size_t subLen = strlen(sub);
   if (subLen == 0) {
      return (char *)src;
   }
   size_t srcLen = Str_Strlen(src, n);
   if (srcLen < subLen) {
      return NULL;
   }
   const char *last = src + srcLen - subLen;
   for (const char *p = src; p <= last; p++) {
      if (*p == *sub && memcmp(p, sub, subLen) == 0) {
         return (char *)p;
      }
   }
   return NULL;
}

char *
Str_ToLower(char *string)
{
   for (char *p = string; *p != '\0'; p++) {
      if (*p >= 'A' && *p <= 'Z') {
         *p = (char)(*p - 'A' + 'a');
      }
   }
   return string;
}

char *
Str_ToUpper(char *string)
{
   for (char *p = string; *p != '\0'; p++) {
      if (*p >= 'a' && *p <= 'z') {
         *p = (char)(*p - 'a' + 'A');
      }
   }
   return string;
}
