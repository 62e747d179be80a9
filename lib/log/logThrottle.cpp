/*
 * logThrottle.cpp --
 *
 *    Logging of repeated events: the caller's counter is advanced first
 *    and the message is formatted only when the throttle lets it through.
 */
#include <errno.h>
#include <stdarg.h>

#include "log.h"
#include "userUtil.h"

void
Log_InfoThrottled(uint32_t *count, const char *fmt, ...)
{
   int savedErrno = errno;

   if (Util_Throttle(++*count)) {
      va_list ap;

      va_start(ap, fmt);
      Log_LevelV(LOGLEVEL_INFO, fmt, ap);
      va_end(ap);
   }
   errno = savedErrno;
}

void
Log_WarningThrottled(uint32_t *count, const char *fmt, ...)
{
   int savedErrno = errno;

   if (Util_Throttle(++*count)) {
      va_list ap;

      va_start(ap, fmt);
      Log_LevelV(LOGLEVEL_WARNING, fmt, ap);
      va_end(ap);
   }
   errno = savedErrno;
}
