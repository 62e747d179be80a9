/*
 * strutil.cpp --
 *
 *    String utilities: tokens, whole-string number parsing, sizes with
 *    units, prefix and suffix tests, delimited lists, printf appends and
 *    small edits. Called from everywhere on any thread; no shared state.
 *    Parsers always store their result, also when they fail.
 */

#include "strutil.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "dynbuf.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

// Runs of delimiters are skipped, so an empty token is never returned. *index is left just past
// the token, ready for the next call: ",,ab,c" from index 0 gives "ab" and leaves 4. The caller
// frees the token.
char *
StrUtil_GetNextToken(unsigned int *index, const char *str,
                     const char *delimiters)
{
   unsigned int start;

   /* strchr would also match the terminating NUL, so test it first. */
   while (str[*index] != '\0' && strchr(delimiters, str[*index]) != NULL) {
      (*index)++;
   }
   if (str[*index] == '\0') {
      return NULL;
   }
   start = *index;
   while (str[*index] != '\0' && strchr(delimiters, str[*index]) == NULL) {
      (*index)++;
   }
   return Util_SafeStrndup(str + start, *index - start);
}


// A malformed token is still consumed: *index has moved past it when false is returned. When no
// token is left, *out is not written.
bool
StrUtil_GetNextIntToken(int32_t *out, unsigned int *index, const char *str,
                        const char *delimiters)
{
   char *tok = StrUtil_GetNextToken(index, str, delimiters);
   bool ok = tok != NULL && StrUtil_StrToInt(out, tok);

   free(tok);
   return ok;
}


bool
StrUtil_GetNextUintToken(uint32_t *out, unsigned int *index, const char *str,
                         const char *delimiters)
{
   char *tok = StrUtil_GetNextToken(index, str, delimiters);
   bool ok = tok != NULL && StrUtil_StrToUint(out, tok);

   free(tok);
   return ok;
}


bool
StrUtil_GetNextInt64Token(int64_t *out, unsigned int *index, const char *str,
                          const char *delimiters)
{
   char *tok = StrUtil_GetNextToken(index, str, delimiters);
   bool ok = tok != NULL && StrUtil_StrToInt64(out, tok);

   free(tok);
   return ok;
}


// Reads a number at the front of *str and moves *str past it, so text may follow: "42,7" gives 42
// and leaves ",7". On failure *str stays where it was.
bool
StrUtil_DecimalStrToUint(unsigned int *out, const char **str)
{
   char *end;
   unsigned long val;

   // strtoul sets errno on error but does not clear it on success, so a stale ERANGE would reject
   // a good number. The parsers below reset it for the same reason.
   errno = 0;
   val = strtoul(*str, &end, 10);
   *out = (unsigned int)val;
   if (end == *str || errno == ERANGE || val > UINT32_MAX) {
      return false;
   }
   *str = end;
   return true;
}


/* Both 32-bit forms share one rule: signed or unsigned, it must fit. */
static bool
StrUtilFits32(long long val)
{
   // The range runs from -2^31 to 2^32 - 1, the union of both 32-bit types.
   return val >= (long long)INT32_MIN && val <= (long long)UINT32_MAX;
}


// Base 0 accepts prefixes, so "0x10" is 16 and "010" is 8. "4294967295" passes the shared range
// test and is stored as -1. An empty string or trailing text fails.
bool
StrUtil_StrToInt(int32_t *out, const char *str)
{
   char *end;
   long long val;

   errno = 0;
   val = strtoll(str, &end, 0);
   *out = (int32_t)val;
   return end != str && *end == '\0' && errno != ERANGE && StrUtilFits32(val);
}


// strtoull negates modulo 2^64, so "-1" comes back as 2^64 - 1. The cast to long long turns that
// into -1, which fits, and 0xffffffff is stored.
bool
StrUtil_StrToUint(uint32_t *out, const char *str)
{
   char *end;
   unsigned long long val;

   errno = 0;
   val = strtoull(str, &end, 0);
   *out = (uint32_t)val;
   return end != str && *end == '\0' && errno != ERANGE &&
          StrUtilFits32((long long)val);
}


// No further range test is needed: strtoll clamps to the nearest 64-bit limit and reports ERANGE,
// and the clamped value is what *out holds on that failure.
bool
StrUtil_StrToInt64(int64_t *out, const char *str)
{
   char *end;

   errno = 0;
   *out = strtoll(str, &end, 0);
   return end != str && *end == '\0' && errno != ERANGE;
}


bool
StrUtil_StrToUint64(uint64_t *out, const char *str)
{
   char *end;

   errno = 0;
   *out = strtoull(str, &end, 0);
   return end != str && *end == '\0' && errno != ERANGE && errno != EINVAL;
}


bool
StrUtil_StrToSizet(uint64_t *out, const char *str)
{
   char *end;

   errno = 0;
   *out = strtoull(str, &end, 0);
   return end != str && *end == '\0' && errno != ERANGE;
}


// strtod also takes exponents, hex floats, "inf" and "nan", so callers that need a finite number
// must check for it.
bool
StrUtil_StrToDouble(double *out, const char *str)
{
   char *end;

   errno = 0;
   *out = strtod(str, &end);
   return end != str && *end == '\0' && errno != ERANGE;
}


/* A double to uint64 that also covers the upper half of the range. */
static uint64_t
StrUtilDoubleToUint64(double v)
{
   const double half = 9223372036854775808.0; /* 2^63 */

   // Only NaN differs from itself. It is caught here because every later comparison would be false
   // and the final cast would be undefined.
   if (!(v == v)) {
      return 0;
   }
   // Negative values wrap as integers do, -1.0 becoming 2^64 - 1, and stop at -2^63.
   if (v < 0) {
      return v <= -half ? (uint64_t)INT64_MIN : (uint64_t)(int64_t)v;
   }
   // Values from 2^63 up do not fit the signed cast, so 2^63 is taken off first and added back as
   // an integer. From 2^64 on, infinity included, the result saturates.
   if (v >= half) {
      if (v >= 2 * half) {
         return UINT64_MAX;
      }
      return (uint64_t)(int64_t)(v - half) + (1ULL << 63);
   }
   return (uint64_t)(int64_t)v;
}


// A bare number is scaled by bytes, while a unit overrides it: "10" with bytes 512 gives 5120,
// "1.5k" gives 1536. Each failure returns before *out is written.
bool
StrUtil_CapacityToBytes(uint64_t *out, const char *str, unsigned int bytes)
{
   char *rest;
   double quantity;
   double multiplier;

   errno = 0;
   quantity = strtod(str, &rest);
   if (errno == ERANGE) {
      return false;
   }
   // Blanks are allowed between number and unit, as in "10 GB", but not after the unit.
   while (*rest == ' ' || *rest == '\t') {
      rest++;
   }

   switch (tolower((unsigned char)*rest)) {
   case '\0':
      multiplier = bytes;
      break;
   case 'b':
      multiplier = 1;
      rest++;
      break;
   case 's':
      multiplier = 512;
      rest++;
      break;
   case 'k':
   case 'm':
   case 'g':
   case 't': {
      static const char units[] = "kmgt";
      // The position in units gives the power of 1024: 'g' is at index 2, so the shift is 30.
      int shift = 10 * (int)(strchr(units, tolower((unsigned char)*rest)) - units + 1);

      multiplier = (double)(1ULL << shift);
      rest++;
      if (*rest == 'b' || *rest == 'B') {
         rest++;
      }
      break;
   }
   default:
      return false;
   }
   if (*rest != '\0') {
      return false;
   }

   *out = StrUtilDoubleToUint64(quantity * multiplier);
   return true;
}


// Rounds to the nearest 512-byte sector, with halves going up: 255 bytes give 0, 256 give 1 and
// 768 give 2.
bool
StrUtil_CapacityToSectorType(uint64_t *out, const char *str,
                             unsigned int bytes)
{
   uint64_t b;

   if (!StrUtil_CapacityToBytes(&b, str, bytes)) {
      return false;
   }
   *out = (b + 256) >> 9;
   return true;
}


// Units are powers of 1024, and the number is turned into text before it is placed in fmt, so 1536
// becomes "1.5 KB". The caller frees the result.
char *
StrUtil_FormatSizeInBytes(uint64_t size)
{
   const char *fmt;
   double value;
   unsigned int precision;
   char precFmt[16];
   char *number;
   char *result;

   if (size >= (1ULL << 40)) {
      fmt = "%s TB";
      value = (double)size / (double)(1ULL << 40);
   } else if (size >= (1ULL << 30)) {
      fmt = "%s GB";
      value = (double)size / (double)(1ULL << 30);
   } else if (size >= (1ULL << 20)) {
      fmt = "%s MB";
      value = (double)size / (double)(1ULL << 20);
   } else if (size >= (1ULL << 10)) {
      fmt = "%s KB";
      value = (double)size / (double)(1ULL << 10);
   } else {
      fmt = size == 1 ? "%s byte" : "%s bytes";
      value = (double)size;
   }

   if (size < 1024) {
      precision = 0;
   } else {
      double n = round(value);

      // A value within 0.01 of a whole number is printed without a decimal: 2058 bytes are 2.0098
      // KB and show as "2 KB", while 2100 bytes show as "2.1 KB".
      precision = fabs(n - value) <= 0.01 ? 0 : 1;
      if (precision == 0) {
         value = n;
      }
   }

   // Builds the format for the number itself, "%.0f" or "%.1f".
   Str_Sprintf(precFmt, sizeof precFmt, "%%.%uf", precision);
   number = Str_SafeAsprintf(NULL, precFmt, value);
   result = Str_SafeAsprintf(NULL, fmt, number);
   free(number);
   return result;
}


// An empty prefix matches any string. If s is shorter than the prefix, the comparison ends at its
// NUL and fails.
bool
StrUtil_StartsWith(const char *s, const char *prefix)
{
   return strncmp(s, prefix, strlen(prefix)) == 0;
}


bool
StrUtil_CaselessStartsWith(const char *s, const char *prefix)
{
   return strncasecmp(s, prefix, strlen(prefix)) == 0;
}


bool
StrUtil_EndsWith(const char *s, const char *suffix)
{
   size_t slen = strlen(s);
   size_t suflen = strlen(suffix);

   // The length test must come first, or the pointer would land before the start of s.
   return suflen <= slen && strcmp(s + slen - suflen, suffix) == 0;
}


bool
StrUtil_CaselessEndsWith(const char *s, const char *suffix)
{
   size_t slen = strlen(s);
   size_t suflen = strlen(suffix);

   return suflen <= slen && strcasecmp(s + slen - suflen, suffix) == 0;
}


// An empty or NULL strSearch yields str itself, which may be NULL.
const char *
StrUtil_CaselessStrstr(const char *str, const char *strSearch)
{
   size_t len;

   if (strSearch == NULL || *strSearch == '\0' || str == NULL) {
      return str;
   }
   if (*str == '\0') {
      return NULL;
   }
   len = strlen(strSearch);
   for (const char *p = str; *p != '\0'; p++) {
      if (strncasecmp(p, strSearch, len) == 0) {
         return p;
      }
   }
   return NULL;
}


bool
StrUtil_IsASCII(const char *s)
{
   for (; *s != '\0'; s++) {
      if ((unsigned char)*s & 0x80) {
         return false;
      }
   }
   return true;
}


// The newline counts toward its line, so "ab\ncdef" has lines of 3 and 4 and gives 4. buf needs no
// terminating NUL.
size_t
StrUtil_GetLongestLineLength(const char *buf, size_t bufLength)
{
   size_t longest = 0;

   while (bufLength > 0) {
      const char *nl = (const char *)memchr(buf, '\n', bufLength);
      size_t len = nl != NULL ? (size_t)(nl - buf) + 1 : bufLength;

      if (len > longest) {
         longest = len;
      }
      buf += len;
      bufLength -= len;
   }
   return longest;
}


// The text is formatted into its own allocation first, and size moves only after the copy, so a
// failed format or enlarge appends nothing.
bool
StrUtil_VDynBufPrintf(DynBuf *b, const char *fmt, va_list args)
{
   size_t len;
   char *text = Str_Vasprintf(&len, fmt, args);
   bool ok = false;

   /*
    * The text lands at the used size with a NUL after it, not counted.
    * DynBuf_Enlarge always grows, so it is called only when the text does
    * not fit: growing on every append made many small appends quadratic.
    */
   if (text != NULL &&
       (b->size + len + 1 <= b->allocated || DynBuf_Enlarge(b, b->size + len + 1))) {
      memcpy((char *)b->data + b->size, text, len + 1);
      b->size += len;
      ok = true;
   }
   free(text);
   return ok;
}


bool
StrUtil_DynBufPrintf(DynBuf *b, const char *fmt, ...)
{
   va_list args;
   bool ok;

   va_start(args, fmt);
   ok = StrUtil_VDynBufPrintf(b, fmt, args);
   va_end(args);
   return ok;
}


void
StrUtil_SafeDynBufPrintf(DynBuf *b, const char *fmt, ...)
{
   va_list args;
   bool ok;

   va_start(args, fmt);
   ok = StrUtil_VDynBufPrintf(b, fmt, args);
   va_end(args);
   VERIFY(ok);
}


// *prefix must be NULL, which starts a new string, or a heap block, which may move. str must not
// point into *prefix, since it is read after the realloc.
void
StrUtil_SafeStrcat(char **prefix, const char *str)
{
   size_t plen = *prefix != NULL ? strlen(*prefix) : 0;
   size_t slen = strlen(str);
   char *tmp;

   // Keeps plen + slen + 1 from wrapping around.
   VERIFY(plen < (size_t)INT64_MAX - slen);
   tmp = (char *)Util_SafeRealloc(*prefix, plen + slen + 1);
   memcpy(tmp + plen, str, slen + 1);
   *prefix = tmp;
}


// Formatting finishes before *prefix is reallocated, so the arguments may refer to the old *prefix
// text.
void
StrUtil_SafeStrcatFV(char **prefix, const char *fmt, va_list args)
{
   char *str = Str_SafeVasprintf(NULL, fmt, args);

   StrUtil_SafeStrcat(prefix, str);
   free(str);
}


void
StrUtil_SafeStrcatF(char **prefix, const char *fmt, ...)
{
   va_list args;

   va_start(args, fmt);
   StrUtil_SafeStrcatFV(prefix, fmt, args);
   va_end(args);
}


// Returns a new string that the caller frees; str is not changed. Input made only of whitespace
// gives an empty string.
char *
StrUtil_TrimWhitespace(const char *str)
{
   const char *end;

   while (*str != '\0' && isspace((unsigned char)*str)) {
      str++;
   }
   end = str + strlen(str);
   while (end > str && isspace((unsigned char)end[-1])) {
      end--;
   }
   return Util_SafeStrndup(str, (size_t)(end - str));
}


// The first pass counts matches to size the result exactly, the second copies. Matches are taken
// left to right without overlap, and inserted text is not searched again: replacing "aa" with "b"
// in "aaa" gives "ba".
char *
StrUtil_ReplaceAll(const char *orig, const char *what, const char *with)
{
   size_t whatLen = strlen(what);
   size_t withLen = strlen(with);
   size_t count = 0;
   size_t len;
   const char *p;
   char *result;
   char *out;

   // An empty what would match at the same place forever.
   VERIFY(whatLen > 0);
   for (p = strstr(orig, what); p != NULL; p = strstr(p + whatLen, what)) {
      count++;
   }
   len = strlen(orig) - count * whatLen + count * withLen;
   result = (char *)Util_SafeMalloc(len + 1);

   out = result;
   for (p = orig;;) {
      const char *hit = strstr(p, what);

      if (hit == NULL) {
         break;
      }
      memcpy(out, p, (size_t)(hit - p));
      out += hit - p;
      memcpy(out, with, withLen);
      out += withLen;
      p = hit + whatLen;
   }
   // Copies what follows the last match together with the NUL; without a match this is the whole
   // string.
   memcpy(out, p, strlen(p) + 1);
   return result;
}


// Items are compared whole, so "ab" is not found in "abc,d". Empty items count: "a,,b" contains
// "".
static bool
StrUtilHasListItem(const char *list, char delim, const char *item,
                   int (*ncmp)(const char *, const char *, size_t))
{
   size_t itemLen = strlen(item);

   if (list == NULL) {
      return false;
   }
   for (const char *p = list;;) {
      const char *end = strchr(p, delim);
      size_t len = end != NULL ? (size_t)(end - p) : strlen(p);

      if (len == itemLen && ncmp(p, item, len) == 0) {
         return true;
      }
      if (end == NULL) {
         return false;
      }
      p = end + 1;
   }
}


bool
StrUtil_HasListItem(const char *list, char delim, const char *item)
{
   return StrUtilHasListItem(list, delim, item, strncmp);
}


bool
StrUtil_HasListItemCase(const char *list, char delim, const char *item)
{
   return StrUtilHasListItem(list, delim, item, strncasecmp);
}


// Cuts the list in place and returns a pointer into it, so the token must not be freed on its own.
// Empty items are kept: "a,,b" yields "a", "", "b", and then NULL.
char *
StrUtil_GetNextItem(char **list, char delim)
{
   char *token = *list;
   char *end;

   if (token == NULL) {
      return NULL;
   }
   end = strchr(token, delim);
   if (end != NULL) {
      *end = '\0';
      *list = end + 1;
   } else {
      *list = NULL;
   }
   return token;
}


// Takes items from the end: "a,b,c" returns "c" and leaves "a,b". *list becomes NULL once the sole
// remaining item is taken.
char *
StrUtil_GetLastItem(char **list, char delim)
{
   char *token = *list;
   char *last;

   if (token == NULL) {
      return NULL;
   }
   last = strrchr(token, delim);
   if (last == NULL) {
      *list = NULL;
      return token;
   }
   *last = '\0';
   return last + 1;
}


// Returns a new string and leaves list for its owner to free. Only NULL means no items; an empty
// string counts as one empty item, so adding "x" to it gives ",x".
char *
StrUtil_AppendListItem(const char *list, char delim, const char *item)
{
   if (list == NULL) {
      return Util_SafeStrdup(item);
   }
   return Str_SafeAsprintf(NULL, "%s%c%s", list, delim, item);
}


// Edits list in place and removes only the first match. Unlike the lookup, it requires a non-NULL
// list.
static void
StrUtilRemoveListItem(char *list, char delim, const char *item,
                      int (*ncmp)(const char *, const char *, size_t))
{
   size_t itemLen = strlen(item);

   for (char *p = list;;) {
      char *end = strchr(p, delim);
      size_t len = end != NULL ? (size_t)(end - p) : strlen(p);

      if (len == itemLen && ncmp(p, item, len) == 0) {
         if (end != NULL) {
            // The tail slides over the item and its delimiter, NUL included, turning "a,b,c"
            // without "b" into "a,c". The ranges may overlap, hence memmove.
            memmove(p, end + 1, strlen(end + 1) + 1);
         } else if (p == list) {
            *p = '\0';
         } else {
            // The last item goes together with the delimiter before it, so "a,b" becomes "a".
            p[-1] = '\0';
         }
         return;
      }
      if (end == NULL) {
         return;
      }
      p = end + 1;
   }
}


void
StrUtil_RemoveListItem(char *list, char delim, const char *item)
{
   StrUtilRemoveListItem(list, delim, item, strncmp);
}


void
StrUtil_RemoveListItemCase(char *list, char delim, const char *item)
{
   StrUtilRemoveListItem(list, delim, item, strncasecmp);
}
