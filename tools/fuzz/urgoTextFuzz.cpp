/*
 * Fuzz target for the URGO text parser. The input is a text (made
 * NUL-terminated). Beyond the sanitizers: a text that parses must print
 * to a text that parses back to the same words.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzzMemMgr.h"
#include "fuzzSupport.h"
#include "qelMemMgr.h"
#include "urgoPrint.h"
#include "urgoText.h"

namespace {

std::vector<uint32_t>
Words(const uint32_t *w)
{
   return std::vector<uint32_t>(w, w + (w[0] & 0xFF) + (w[0] >> 8));
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   nvlfuzz::MemMgrReady();
   std::string text(reinterpret_cast<const char *>(data), size);
   uint32_t *words = UrgoText_Parse(text.c_str(), NULL, NULL);
   if (words == NULL) {
      return 0;
   }
   char *printed = UrgoPrint_ProgramPlain(words);
   uint32_t *again = UrgoText_Parse(printed, NULL, NULL);
   if (again == NULL || Words(again) != Words(words)) {
      char *second = again != NULL ? UrgoPrint_ProgramPlain(again) : NULL;
      fprintf(stderr, "printed:\n%s\nreprinted:\n%s\n", printed,
              second != NULL ? second : "(none)");
      nvlfuzz::Fail("printed text does not parse back to the same words");
   }
   free(printed);
   UrgoProgram_Free(again);
   UrgoProgram_Free(words);
   return 0;
}
