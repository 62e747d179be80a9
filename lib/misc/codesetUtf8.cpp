/*
 * codesetUtf8.cpp --
 *
 *    UTF-8 one code point at a time, for the code-set conversion and the
 *    Unicode string functions. The decoder rejects overlong forms and bad
 *    continuation bytes but, unlike the validator of utf8.cpp, accepts
 *    surrogate values and four-byte values up to 0x13FFFF.
 */
#include <stdlib.h>
#include <string.h>

#include "codeset.h"
#include "util.h"

// Decodes UTF-8 one code point at a time and builds counting, offset lookup and UTF-32 conversion
// on that step. The decoder returns the bytes consumed, or 0 for an empty range, a truncated
// sequence or bad input, so a caller that advances by the result must stop on 0. Passing a null
// output pointer only measures the sequence. The two converters return a heap array that the
// caller frees, and turn a null input into a null result with success.
int
CodeSet_DecodeUtf8Char(const unsigned char *p, const unsigned char *end, uint32_t *uchar)
{
   if (p >= end) {
      return 0;
   }
   uint32_t c = *p;
   if (c < 0x80) {
      if (uchar != NULL) {
         *uchar = c;
      }
      return 1;
   }

   int len;
   uint32_t value;
   if (c < 0xC2 || c > 0xF4) {
      return 0;
   } else if (c < 0xE0) {
      len = 2;
      value = c - 0xC0;
   } else if (c < 0xF0) {
      len = 3;
      value = c - 0xE0;
   } else {
      len = 4;
      value = c - 0xF0;
   }
   // Checked before the continuation bytes are read, so a sequence cut off by the end is never
   // read past it.
   if (end - p < len) {
      return 0;
   }
   for (int i = 1; i < len; i++) {
      uint32_t b = p[i];
      if (b < 0x80 || b > 0xBF) {
         return 0;
      }
      value = value * 64 + (b - 0x80);
   }
   // The limit is 1 << 11 = 0x800 for three bytes and 1 << 16 = 0x10000 for four, so E0 80 80
   // gives 0 and is rejected. Two-byte forms need no help here, since lead bytes below 0xC2 are
   // already refused.
   if (value < (1u << (5 * len - 4))) {
      return 0;   /* overlong */
   }
   if (uchar != NULL) {
      *uchar = value;
   }
   return len;
}

int
CodeSet_LengthInCodePoints(const char *utf8)
{
   const unsigned char *p = (const unsigned char *)utf8;
   const unsigned char *end = p + strlen(utf8);
   int count = 0;

   while (p < end) {
      int len = CodeSet_DecodeUtf8Char(p, end, NULL);
      if (len == 0) {
         return -1;
      }
      p += len;
      count++;
   }
   return count;
}

// Walks whole sequences from the start: in the bytes C3 A9 61, offset 1 gives 2. An offset equal
// to the length gives the terminator's position, and a negative one gives 0.
int
CodeSet_CodePointOffsetToByteOffset(const char *utf8, int codePointOffset)
{
   const unsigned char *start = (const unsigned char *)utf8;
   const unsigned char *end = start + strlen(utf8);
   const unsigned char *p = start;

   for (int i = 0; i < codePointOffset; i++) {
      int len = CodeSet_DecodeUtf8Char(p, end, NULL);
      if (len == 0) {
         return -1;   /* invalid, or the string ended first */
      }
      p += len;
   }
   return (int)(p - start);
}

bool
CodeSet_Utf8ToUtf32(const char *utf8, uint32_t **utf32)
{
   if (utf8 == NULL) {
      *utf32 = NULL;
      return true;
   }
   int count = CodeSet_LengthInCodePoints(utf8);
   if (count < 0) {
      *utf32 = NULL;
      return false;
   }

   uint32_t *out = (uint32_t *)Util_SafeMalloc(((size_t)count + 1) * sizeof *out);
   const unsigned char *p = (const unsigned char *)utf8;
   const unsigned char *end = p + strlen(utf8);
   for (int i = 0; i < count; i++) {
      // The counting pass has already accepted these same bytes, so the decoder cannot return 0
      // here.
      p += CodeSet_DecodeUtf8Char(p, end, &out[i]);
   }
   out[count] = 0;
   *utf32 = out;
   return true;
}

bool
CodeSet_Utf32ToUtf8(const uint32_t *utf32, char **utf8)
{
   if (utf32 == NULL) {
      *utf8 = NULL;
      return true;
   }
   size_t count = 0;
   while (utf32[count] != 0) {
      count++;
   }

   // Four bytes is the longest encoding of one value, so the loop needs no bounds checks.
   unsigned char *out = (unsigned char *)Util_SafeMalloc(4 * (count + 1) + 1);
   unsigned char *q = out;
   for (size_t i = 0; i < count; i++) {
      uint32_t v = utf32[i];
      if (v < 0x80) {
         *q++ = (unsigned char)v;
      } else if (v < 0x800) {
         *q++ = (unsigned char)(0xC0 | v >> 6);
         *q++ = (unsigned char)(0x80 | (v & 0x3F));
      } else if (v <= 0xFFFF) {
         *q++ = (unsigned char)(0xE0 | v >> 12);
         *q++ = (unsigned char)(0x80 | ((v >> 6) & 0x3F));
         *q++ = (unsigned char)(0x80 | (v & 0x3F));
      } else if (v <= 0x10FFFF) {
         *q++ = (unsigned char)(0xF0 | v >> 18);
         *q++ = (unsigned char)(0x80 | ((v >> 12) & 0x3F));
         *q++ = (unsigned char)(0x80 | ((v >> 6) & 0x3F));
         *q++ = (unsigned char)(0x80 | (v & 0x3F));
      } else {
         // One value above 0x10FFFF fails the whole conversion, and no partial text is handed out.
         free(out);
         *utf8 = NULL;
         return false;
      }
   }
   *q = '\0';
   *utf8 = (char *)out;
   return true;
}
