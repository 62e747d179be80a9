/*
 * Feeds directory entry names to the display program's matcher of old
 * log files: whatever lies in the log directory must be either rejected
 * or give a pid read from a name that has exactly the expected shape.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "qelRoleMainInt.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   std::string name(reinterpret_cast<const char *>(data), size);
   name = name.substr(0, name.find('\0'));
   int32_t pid = -1;
   if (QELRoleMainLogNameMatches("nelvor-%u-qel-%u.log", name.c_str(), &pid)) {
      /* Only digits between the fixed parts, and the pid is the last number. */
      size_t mid = name.find("-qel-");
      std::string parent = name.substr(7, mid - 7);
      std::string own = name.substr(mid + 5, name.size() - mid - 9);
      if (name.compare(0, 7, "nelvor-") != 0 || name.compare(name.size() - 4, 4, ".log") != 0 ||
          parent.empty() || own.empty() ||
          parent.find_first_not_of("0123456789") != std::string::npos ||
          own.find_first_not_of("0123456789") != std::string::npos || pid < 0 ||
          strtoll(own.c_str(), NULL, 10) != pid) {
         abort();
      }
   }
   return 0;
}
