/*
 * unicodeSimpleOperations.cpp --
 *
 *    The few code-point aware string operations the system needs:
 *    substring, search, compare (optionally folding case), replace, join
 *    and format. Indices and lengths count code points; a negative length
 *    means "to the end". Every input must be valid UTF-8.
 */
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "codeset.h"
#include "str.h"
#include "unicode.h"
#include "unicodeInt.h"
#include "util.h"
#include "vm_assert.h"

/* The string as UTF-32 (caller frees) and its length in code points. */
static uint32_t *
UnicodeToUtf32(const char *str, const char *caller, UnicodeIndex *count)
{
   uint32_t *utf32;

   // A failed conversion and a NULL result both end in Panic, so callers use the array without
   // checking it.
   if (!CodeSet_Utf8ToUtf32(str, &utf32) || utf32 == NULL) {
      Panic("%s: invalid UTF8 string @ %p\n", caller, str);
   }
   UnicodeIndex n = 0;
   while (utf32[n] != 0) {
      n++;
   }
   *count = n;
   return utf32;
}

UnicodeIndex
Unicode_LengthInCodePoints(const char *str)
{
   return CodeSet_LengthInCodePoints(str);
}

// Works on a UTF-32 copy, where a code-point index is an array index. For "abcdef", start 2 and
// length 3, end is 5, utf32[5] becomes 0 and "cde" is converted back. The caller frees the result.
char *
Unicode_Substr(const char *str, UnicodeIndex start, UnicodeIndex length)
{
   UnicodeIndex n;
   uint32_t *utf32 = UnicodeToUtf32(str, __FUNCTION__, &n);

   // An out-of-range start becomes n, which yields an empty string.
   if (start < 0 || start > n) {
      start = n;
   }
   // Comparing with n - start instead of adding first keeps a huge length from overflowing. end
   // never exceeds n, so the write below lands at worst on the existing terminator.
   UnicodeIndex end = (length < 0 || length > n - start) ? n : start + length;
   utf32[end] = 0;

   char *result;
   if (!CodeSet_Utf32ToUtf8(utf32 + start, &result)) {
      Panic("%s: invalid UTF8 string @ %p\n", __FUNCTION__, str);
   }
   free(utf32);
   return result;
}

/* Clamp a code-point range to a string of n code points. */
static void
UnicodeClampRange(UnicodeIndex n, UnicodeIndex *start, UnicodeIndex *length)
{
   // start is settled first because the limit on length depends on it.
   if (*start < 0 || *start > n) {
      *start = n;
   }
   if (*length < 0 || *length > n - *start) {
      *length = n - *start;
   }
}

// Returns an index into the whole of str, not relative to strStart, or -1 when nothing matches.
static UnicodeIndex
UnicodeFindSubstrWork(const char *str, UnicodeIndex strStart,
                      UnicodeIndex strLength, const char *strToFind,
                      UnicodeIndex strToFindStart,
                      UnicodeIndex strToFindLength, bool last,
                      const char *caller)
{
   UnicodeIndex n1, n2;
   uint32_t *s = UnicodeToUtf32(str, caller, &n1);
   uint32_t *f = UnicodeToUtf32(strToFind, caller, &n2);
   UnicodeIndex result = -1;

   UnicodeClampRange(n1, &strStart, &strLength);
   UnicodeClampRange(n2, &strToFindStart, &strToFindLength);

   if (strToFindLength > strLength) {
      result = -1;
   } else if (strToFindLength == 0) {
      // An empty needle matches at the clamped strStart in either direction.
      result = strStart;
   } else {
      // With strStart 2, strLength 5 and a needle of 2 there are 4 positions, indices 2 to 5. A
      // search for the last match tries 5 first, so in both directions the first hit is the
      // answer.
      UnicodeIndex positions = strLength - strToFindLength + 1;
      for (UnicodeIndex k = 0; k < positions; k++) {
         UnicodeIndex i = strStart + (last ? positions - 1 - k : k);
         if (memcmp(s + i, f + strToFindStart,
                    strToFindLength * sizeof *s) == 0) {
            result = i;
            break;
         }
      }
   }
   free(s);
   free(f);
   return result;
}

UnicodeIndex
Unicode_FindSubstrInRange(const char *str, UnicodeIndex strStart,
                          UnicodeIndex strLength, const char *strToFind,
                          UnicodeIndex strToFindStart,
                          UnicodeIndex strToFindLength)
{
   return UnicodeFindSubstrWork(str, strStart, strLength, strToFind,
                                strToFindStart, strToFindLength, false,
                                __FUNCTION__);
}

UnicodeIndex
Unicode_FindLastSubstrInRange(const char *str, UnicodeIndex strStart,
                              UnicodeIndex strLength, const char *strToFind,
                              UnicodeIndex strToFindStart,
                              UnicodeIndex strToFindLength)
{
   return UnicodeFindSubstrWork(str, strStart, strLength, strToFind,
                                strToFindStart, strToFindLength, true,
                                __FUNCTION__);
}

/*
 * The code point at unit i of a UTF-16 string, for ordering: a surrogate
 * pair (either half) counts as its combined code point, anything else as
 * the (possibly folded) unit.
 */
static uint32_t
UnicodeOrderValue(const utf16_t *u, size_t i, utf16_t folded)
{
   utf16_t c = u[i];

   // Raw units would sort surrogates below 0xE000-0xFFFF although their code points are higher.
   // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. Reading u[i + 1] stays in bounds because
   // c is not the terminator.
   if (c >= 0xD800 && c <= 0xDBFF && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      return 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
   }
   // Two pairs with the same high half first differ at the low half, so the value is rebuilt using
   // the unit before.
   if (c >= 0xDC00 && c <= 0xDFFF && i > 0 && u[i - 1] >= 0xD800 &&
       u[i - 1] <= 0xDBFF) {
      return 0x10000 + ((u[i - 1] - 0xD800) << 10) + (c - 0xDC00);
   }
   return folded;
}

int
Unicode_CompareRange(const char *str1, UnicodeIndex str1Start,
                     UnicodeIndex str1Length, const char *str2,
                     UnicodeIndex str2Start, UnicodeIndex str2Length,
                     bool ignoreCase)
{
   char *sub1 = NULL;
   char *sub2 = NULL;
   utf16_t *u1 = NULL;
   utf16_t *u2 = NULL;
   // Also the result when either conversion to UTF-16 yields NULL.
   int result = -1;

   // Start 0 with length -1 is the whole string, so no copy is made.
   if (!(str1Start == 0 && str1Length == -1)) {
      sub1 = Unicode_Substr(str1, str1Start, str1Length);
      str1 = sub1;
   }
   if (!(str2Start == 0 && str2Length == -1)) {
      sub2 = Unicode_Substr(str2, str2Start, str2Length);
      str2 = sub2;
   }
   u1 = (utf16_t *)Unicode_GetAllocBytes(str1, STRING_ENCODING_UTF16_LE);
   u2 = (utf16_t *)Unicode_GetAllocBytes(str2, STRING_ENCODING_UTF16_LE);

   if (u1 != NULL && u2 != NULL) {
      result = 0;
      for (size_t i = 0;; i++) {
         utf16_t c1 = u1[i];
         utf16_t c2 = u2[i];
         if (ignoreCase) {
            c1 = UnicodeSimpleCaseFold(c1);
            c2 = UnicodeSimpleCaseFold(c2);
         }
         if (c1 != c2) {
            uint32_t v1 = UnicodeOrderValue(u1, i, c1);
            uint32_t v2 = UnicodeOrderValue(u2, i, c2);
            result = v1 < v2 ? -1 : 1;
            break;
         }
         // Reached only with equal units, so zero means both strings ended together. If one ends
         // earlier, its zero differs above and the shorter string sorts first.
         if (c1 == 0) {
            break;
         }
      }
   }
   free(sub1);
   free(sub2);
   free(u1);
   free(u2);
   return result;
}

char *
Unicode_ReplaceRange(const char *dest, UnicodeIndex destStart,
                     UnicodeIndex destLength, const char *src,
                     UnicodeIndex srcStart, UnicodeIndex srcLength)
{
   UnicodeIndex n = Unicode_LengthInCodePoints(dest);

   // Clamped here because destStart + destLength must be a real position in dest. For "abcdef", 2,
   // 3 and "XY", head is "ab", the tail starts at 5 and the result is "abXYf".
   if (destStart < 0 || destStart > n) {
      destStart = n;
   }
   if (destLength < 0 || destLength > n - destStart) {
      destLength = n - destStart;
   }
   char *head = Unicode_Substr(dest, 0, destStart);
   char *middle = Unicode_Substr(src, srcStart, srcLength);
   char *tail = Unicode_Substr(dest, destStart + destLength, -1);
   char *result = Unicode_Join(head, middle, tail, NULL);
   free(head);
   free(middle);
   free(tail);
   return result;
}

// The argument list must end with a NULL pointer, which is what stops the loop.
char *
Unicode_Join(const char *first, ...)
{
   if (first == NULL) {
      return NULL;
   }
   // Copied even for a single argument, so the caller owns the result in every case.
   char *result = Unicode_Duplicate(first);
   va_list ap;

   va_start(ap, first);
   for (;;) {
      const char *next = va_arg(ap, const char *);
      if (next == NULL) {
         break;
      }
      char *joined = Unicode_Format("%s%s", result, next);
      free(result);
      result = joined;
      // A failed format ends the join with NULL; the previous result is already freed.
      if (result == NULL) {
         break;
      }
   }
   va_end(ap);
   return result;
}

char *
Unicode_Format(const char *fmt, ...)
{
   va_list ap;

   va_start(ap, fmt);
   char *result = Str_Vasprintf(NULL, fmt, ap);
   va_end(ap);
   return result;
}
