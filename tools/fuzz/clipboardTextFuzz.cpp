/*
 * Fuzz target for the filter over host clipboard text (bytes from any X
 * client): it must never read past the text, and text that starts with a
 * file URL is always a file list.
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
   return 0;
}
