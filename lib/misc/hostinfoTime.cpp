/*
 * hostinfoTime.cpp --
 *
 *    The wall clock and the monotonic clock. Hostinfo_SystemTimerNS is the
 *    interval time base of Poll, sockets, file locks and sleeping; it reads
 *    CLOCK_MONOTONIC, so it never goes backwards, also across threads.
 */

#include "hostinfo.h"

#include <sys/time.h>
#include <time.h>

void
Hostinfo_GetTimeOfDay(int64_t *time)
{
   struct timeval tv;

   gettimeofday(&tv, NULL);
   *time = (int64_t)tv.tv_sec * 1000000 + tv.tv_usec;
}


uint64_t
Hostinfo_SystemTimerNS(void)
{
   struct timespec ts;

   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (uint64_t)ts.tv_sec * 1000000000ULL + (uint64_t)ts.tv_nsec;
}
