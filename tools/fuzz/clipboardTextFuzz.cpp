/*
 * Fuzz target for the filter over host clipboard text (bytes from any X
 * client) and the STRING conversions: nothing reads past the text or
 * writes past the room it is given, text that starts with a file URL is
 * always a file list, and ISO 8859-1 text comes back whole from UTF-8.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "qelX.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   /* An exact-size copy, so the sanitizers see any read past the end. */
   std::vector<char> text(data, data + size);
   bool fileList = QELX_ClipboardTextIsFileList(text.data(), (uint32_t)text.size());
   if (size >= 6 && memcmp(data, "file:/", 6) == 0 && !fileList) {
      abort();
   }

   /* The same bytes as guest UTF-8 for STRING, and as host STRING text. */
   uint32_t n = (uint32_t)size;
   std::vector<char> latin1(n), utf8(2 * (size_t)n), back(2 * (size_t)n);
   if (QELX_Utf8ToLatin1(text.data(), n, latin1.data()) > n) {
      abort();
   }
   uint32_t u = QELX_Latin1ToUtf8(text.data(), n, utf8.data());
   if (u < n || u > 2 * n || QELX_Utf8ToLatin1(utf8.data(), u, back.data()) != n ||
       (size > 0 && memcmp(back.data(), data, size) != 0)) {
      abort();
   }
   return 0;
}
