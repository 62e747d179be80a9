/*
 * Feeds arbitrary text to the launcher's checks of what reaches it from
 * the environment and from the loader's report: the input is a cached
 * library path, a NUL, and the caller's LD_LIBRARY_PATH. A cache that
 * passes must consist only of absolute elements, each a library directory
 * of the library directory "/d" or an element of the saved path; every
 * fixed expression must evaluate over the whole input as a report.
 */
#include <regex.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzzSupport.h"
#include "pellorinInt.h"

namespace {

struct Compiled {
   regex_t re[PELLORIN_REGEX_COUNT];
   Compiled()
   {
      for (int i = 0; i < PELLORIN_REGEX_COUNT; i++) {
         if (regcomp(&re[i], pellorinRegexSource[i], REG_EXTENDED | REG_NOSUB | REG_NEWLINE)) {
            nvlfuzz::Fail("an expression does not compile");
         }
      }
   }
};

std::vector<std::string>
Split(const std::string &text)
{
   std::vector<std::string> parts;
   size_t start = 0;
   for (;;) {
      size_t end = text.find(':', start);
      parts.push_back(text.substr(start, end - start));
      if (end == std::string::npos) {
         return parts;
      }
      start = end + 1;
   }
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static Compiled compiled;
   std::string input(reinterpret_cast<const char *>(data), size);
   size_t nul = input.find('\0');
   std::string cache = input.substr(0, nul);
   std::string saved = nul == std::string::npos ? "" : input.substr(nul + 1);
   saved = saved.substr(0, saved.find('\0'));

   bool allowed = Pellorin_CacheAllowed(cache.c_str(), "/d",
                                        nul == std::string::npos ? nullptr : saved.c_str(),
                                        &compiled.re[PELLORIN_RE_LIBNAME]);
   if (allowed && !cache.empty()) {
      std::vector<std::string> savedParts = Split(saved);
      for (const std::string &e : Split(cache)) {
         if (e.empty() || e[0] != '/') {
            nvlfuzz::Fail("a relative or empty element passed");
         }
         bool inSaved = nul != std::string::npos &&
                        std::find(savedParts.begin(), savedParts.end(), e) != savedParts.end();
         bool shipped = e.rfind("/d/lib/", 0) == 0 && Pellorin_IsPlainName(e.c_str() + 7);
         if (!inSaved && !shipped) {
            nvlfuzz::Fail("an element from elsewhere passed");
         }
      }
   }

   std::string report(reinterpret_cast<const char *>(data), size);
   report = report.substr(0, report.find('\0'));
   for (int i = 0; i < PELLORIN_REGEX_COUNT; i++) {
      regexec(&compiled.re[i], report.c_str(), 0, nullptr, 0);
   }
   return 0;
}
