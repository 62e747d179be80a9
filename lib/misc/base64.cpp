/*
 * base64.cpp --
 *
 *    Base64 with the standard alphabet and "=" padding, no line breaks.
 *    Decoding skips white space, stops at NUL or "=" and fails on any
 *    other byte outside the alphabet. Callers: the websocket handshake,
 *    the lock files. No shared state.
 */

#include "base64.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

// Converts between bytes and Base64 text, with a reverse table built at compile time so that
// decoding needs one lookup per character. Base64_Encode and Base64_Decode work on buffers
// supplied by the caller and fail when these are too small. The Easy functions size and allocate
// the buffer with the length helpers, then call them; the caller frees the result.
// Base64_DecodeFixed goes through such a temporary block to fill a fixed buffer.
static constexpr char base64Alphabet[] =
   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static constexpr char base64Pad = '=';

enum : signed char {
   B64_ILLEGAL = -1,
   B64_WHITESPACE = -2,
   B64_END = -3,
};

struct Base64Table {
   signed char v[256];
};

static constexpr Base64Table
Base64MakeTable()
{
   Base64Table t{};
   for (int i = 0; i < 256; i++) {
      t.v[i] = B64_ILLEGAL;
   }
   for (int i = 0; i < 64; i++) {
      t.v[(unsigned char)base64Alphabet[i]] = (signed char)i;
   }
   const char blanks[] = "\t\n\v\f\r ";
   for (int i = 0; blanks[i] != '\0'; i++) {
      t.v[(unsigned char)blanks[i]] = B64_WHITESPACE;
   }
   // NUL ends the input like padding does, which is what lets Base64_DecodeString run without a
   // length.
   t.v[0] = B64_END;
   t.v[(unsigned char)base64Pad] = B64_END;
   return t;
}

static constexpr Base64Table base64Reverse = Base64MakeTable();


bool
Base64_Encode(const uint8_t *src, size_t srcLen, char *dst, size_t dstSize,
              size_t *dstLen)
{
   char *out = dst;

   // The first test keeps srcLen + 2 from wrapping round. The last one needs four characters per
   // started group of three bytes plus the NUL: 4 bytes need 2 * 4 + 1 = 9.
   if (srcLen >= (size_t)-2 || dstSize == 0 ||
       (dstSize - 1) / 4 < (srcLen + 2) / 3) {
      *dstLen = 0;
      return false;
   }

   while (srcLen >= 3) {
      *out++ = base64Alphabet[src[0] >> 2];
      *out++ = base64Alphabet[((src[0] & 0x03) << 4) | (src[1] >> 4)];
      *out++ = base64Alphabet[((src[1] & 0x0f) << 2) | (src[2] >> 6)];
      *out++ = base64Alphabet[src[2] & 0x3f];
      src += 3;
      srcLen -= 3;
   }

   // One or two bytes are left over. The bytes 0x41 0x42 give the values 16, 20 and 8, written as
   // "QUI=".
   if (srcLen == 2) {
      *out++ = base64Alphabet[src[0] >> 2];
      *out++ = base64Alphabet[((src[0] & 0x03) << 4) | (src[1] >> 4)];
      *out++ = base64Alphabet[(src[1] & 0x0f) << 2];
      *out++ = base64Pad;
   } else if (srcLen == 1) {
      *out++ = base64Alphabet[src[0] >> 2];
      *out++ = base64Alphabet[(src[0] & 0x03) << 4];
      *out++ = base64Pad;
      *out++ = base64Pad;
   }

   *out = '\0';
   *dstLen = (size_t)(out - dst);
   return true;
}


bool
Base64_Decode(const char *src, size_t srcLen, uint8_t *dst, size_t dstSize,
              size_t *dstLen)
{
   uint32_t bits = 0;
   int nBits = 0;
   size_t written = 0;

   *dstLen = 0;
   for (size_t i = 0; i < srcLen; i++) {
      signed char v = base64Reverse.v[(unsigned char)src[i]];

      if (v == B64_WHITESPACE) {
         continue;
      }
      if (v == B64_END) {
         break;
      }
      if (v == B64_ILLEGAL) {
         return false;
      }
      /* A full destination fails even when no byte would complete. */
      if (written >= dstSize) {
         return false;
      }
      // Bits gather here until a byte is complete. For "QUI=", 16 and 20 make 1044 with 12 bits;
      // 1044 >> 4 is 65 and 4 stays behind. Adding 8 makes 264, and 264 >> 2 is 66.
      bits = (bits << 6) | (uint32_t)v;
      nBits += 6;
      if (nBits >= 8) {
         nBits -= 8;
         dst[written++] = (uint8_t)(bits >> nBits);
         bits &= (1u << nBits) - 1;
      }
   }

   *dstLen = written;
   return true;
}


bool
Base64_DecodeString(const char *src, uint8_t *dst, size_t dstSize,
                    size_t *dstLen)
{
   return Base64_Decode(src, (size_t)-1, dst, dstSize, dstLen);
}


// Checks characters only, not the length or where "=" stands. Empty input passes; white space does
// not.
bool
Base64_IsValid(const char *src, size_t srcLen)
{
   for (size_t i = 0; i < srcLen; i++) {
      unsigned char c = (unsigned char)src[i];

      if (!isalpha(c) && !isdigit(c) && c != '+' && c != '/' && c != '=') {
         return false;
      }
   }
   return true;
}


// Includes the terminating NUL, so 0 bytes need 1 and 3 bytes need 5.
size_t
Base64_EncodedLength(const uint8_t *src, size_t srcLen)
{
   (void)src;
   return (srcLen + 2) / 3 * 4 + 1;
}


// Counts three bytes per full group of four characters, less one for each "=" in the last two
// places: 8 characters ending in a single "=" give 5.
size_t
Base64_DecodedLength(const char *src, size_t srcLen)
{
   size_t len = srcLen / 4 * 3;

   if (srcLen >= 4) {
      if (src[srcLen - 1] == base64Pad) {
         len--;
      }
      if (src[srcLen - 2] == base64Pad) {
         len--;
      }
   }
   return len;
}


bool
Base64_EasyEncode(const uint8_t *src, size_t srcLen, char **dst)
{
   size_t len;
   size_t size = Base64_EncodedLength(src, srcLen);

   *dst = (char *)malloc(size);
   if (*dst == NULL) {
      return false;
   }
   if (!Base64_Encode(src, srcLen, *dst, size, &len)) {
      free(*dst);
      *dst = NULL;
      return false;
   }
   return true;
}


bool
Base64_EasyDecode(const char *src, uint8_t **dst, size_t *dstLen)
{
   size_t srcLen = strlen(src);
   size_t size = Base64_DecodedLength(src, srcLen);
   /* malloc(0) may give NULL; keep a valid block for an empty result. */
   uint8_t *buf = (uint8_t *)malloc(size > 0 ? size : 1);

   *dst = NULL;
   *dstLen = 0;
   if (buf == NULL) {
      return false;
   }
   if (!Base64_Decode(src, srcLen, buf, size, dstLen)) {
      // The block is freed here and *dst stays NULL, so the caller has nothing to release after a
      // failure.
      free(buf);
      *dstLen = 0;
      return false;
   }
   *dst = buf;
   return true;
}


bool
Base64_DecodeFixed(const char *src, char *dst, size_t dstSize)
{
   uint8_t *buf;
   size_t len;
   bool ok = Base64_EasyDecode(src, &buf, &len);

   if (ok) {
      // The size is checked before copying, so dst is untouched on failure. A shorter result fills
      // only the start of dst, with no NUL added.
      ok = len <= dstSize;
      if (ok) {
         memcpy(dst, buf, len);
      }
      free(buf);
   }
   return ok;
}
