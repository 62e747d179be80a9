/*
 * utilSleep.cpp --
 *
 *    Sleeps that last the full interval on the monotonic clock: a signal
 *    that wakes usleep early only makes it sleep again for the rest.
 */

#include "utilPath.h"

#include <unistd.h>

#include "hostinfo.h"

void
Util_Usleep(long usec)
{
   uint64_t deadline;
   uint64_t now;
   long left = usec;

   if (usec <= 0) {
      return;
   }
   deadline = Hostinfo_SystemTimerNS() / 1000 + (uint64_t)usec;
   for (;;) {
      usleep((useconds_t)left);
      now = Hostinfo_SystemTimerNS() / 1000;
      if (now >= deadline) {
         break;
      }
      left = (long)(deadline - now);
   }
}


void
Util_Sleep(unsigned int sec)
{
   Util_Usleep((long)sec * 1000000);
}
