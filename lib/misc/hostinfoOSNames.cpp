/*
 * hostinfoOSNames.cpp --
 *
 *    The operating-system names that host information detects once and
 *    keeps for the life of the process, and the table walk that picks a
 *    distribution's rule. Writers serialise on a spin flag; the first
 *    stored pair stays.
 */
#include <atomic>
#include <string.h>

#include "hostinfoInt.h"
#include "str.h"

static struct {
   char shortName[HOSTINFO_OS_SHORT_NAME_SIZE];
   char fullName[HOSTINFO_OS_FULL_NAME_SIZE];
   std::atomic<bool> stored;
   std::atomic<unsigned> spin;
} hostinfoOSNames;

bool
HostinfoDistroMatch(const DistroInfo *table, int version, const char *text,
                    char *out, size_t outSize)
{
   for (const DistroInfo *row = table; row->pattern != NULL; row++) {
      if (strstr(text, row->pattern) != NULL) {
         return row->handler(row, version, text, out, outSize);
      }
   }
   return false;
}

void
HostinfoSetOSNames(const char *shortName, const char *fullName)
{
   size_t len = strlen(fullName);

   // A trailing line feed is not part of the name.
   if (len > 0 && fullName[len - 1] == '\n') {
      len--;
   }

   while (hostinfoOSNames.spin.exchange(1, std::memory_order_acquire) != 0) {
   }
   if (!hostinfoOSNames.stored.load(std::memory_order_relaxed)) {
      Str_Strcpy(hostinfoOSNames.shortName, shortName,
                 sizeof hostinfoOSNames.shortName);
      Str_Strncpy(hostinfoOSNames.fullName, sizeof hostinfoOSNames.fullName,
                  fullName, len);
      hostinfoOSNames.stored.store(true, std::memory_order_release);
   }
   hostinfoOSNames.spin.store(0, std::memory_order_release);
}

bool
HostinfoGetOSNames(const char **shortName, const char **fullName)
{
   if (!hostinfoOSNames.stored.load(std::memory_order_acquire)) {
      return false;
   }
   *shortName = hostinfoOSNames.shortName;
   *fullName = hostinfoOSNames.fullName;
   return true;
}
