/*
 * Base64 both ways on arbitrary bytes. The input is encoded and must
 * decode back to itself; it is also decoded as text into a destination of
 * exactly the size the first byte chooses (a heap block of that size, so
 * a write past it is reported), and what decodes must encode and decode
 * back to the same bytes.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "base64.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 1) {
      return 0;
   }
   size_t dstSize = data[0];
   const uint8_t *bytes = data + 1;
   size_t len = size - 1;

   /* Encode, then decode back. */
   char *text = nullptr;
   if (!Base64_EasyEncode(bytes, len, &text) ||
       strlen(text) + 1 != Base64_EncodedLength(bytes, len)) {
      abort();
   }
   uint8_t *back = nullptr;
   size_t backLen = 0;
   if (!Base64_EasyDecode(text, &back, &backLen) || backLen != len ||
       (len > 0 && memcmp(back, bytes, len) != 0)) {
      abort();
   }
   free(back);
   free(text);

   /* The input as text, into a destination of exactly dstSize bytes. */
   char *src = static_cast<char *>(malloc(len > 0 ? len : 1));
   memcpy(src, bytes, len);
   uint8_t *dst = static_cast<uint8_t *>(malloc(dstSize > 0 ? dstSize : 1));
   size_t got = 0;
   if (Base64_Decode(src, len, dst, dstSize, &got)) {
      if (got > dstSize) {
         abort();
      }
      char *again = nullptr;
      uint8_t *round = nullptr;
      size_t roundLen = 0;
      if (!Base64_EasyEncode(dst, got, &again) ||
          !Base64_EasyDecode(again, &round, &roundLen) || roundLen != got ||
          (got > 0 && memcmp(round, dst, got) != 0)) {
         abort();
      }
      free(round);
      free(again);
   }
   (void)Base64_IsValid(src, len);
   (void)Base64_DecodedLength(src, len);

   /* The NUL-terminated forms. */
   std::string str(reinterpret_cast<const char *>(bytes), len);
   (void)Base64_DecodeString(str.c_str(), dst, dstSize, &got);
   uint8_t *easy = nullptr;
   size_t easyLen = 0;
   if (Base64_EasyDecode(str.c_str(), &easy, &easyLen)) {
      free(easy);
   }
   char *fixed = static_cast<char *>(malloc(dstSize > 0 ? dstSize : 1));
   (void)Base64_DecodeFixed(str.c_str(), fixed, dstSize);
   free(fixed);
   free(dst);
   free(src);
   return 0;
}
