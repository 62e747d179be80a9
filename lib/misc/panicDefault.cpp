/*
 * panicDefault.cpp --
 *
 *    The library's panic path for a program that supplies no Panic entry
 *    of its own: the first panic flushes the log, logs the message and a
 *    backtrace, dumps core when asked, posts the text to the user and ends
 *    with status 255; a nested panic only logs "Panic loop" and ends with
 *    status 1.
 */
#include <stdio.h>
#include <unistd.h>

#include "log.h"
#include "mxuser.h"
#include "panic.h"
#include "str.h"
#include "userUtil.h"

/* A plain counter: two panics at once may both see themselves first. */
static int panicCount;

void
Panic_Default(const char *fmt, va_list args)
{
   char buf[1024];
   va_list ap;

   va_copy(ap, args);
   MXUser_SetInPanic(fmt, ap);
   va_end(ap);

   va_copy(ap, args);
   Str_Vsnprintf(buf, sizeof buf, fmt, ap);
   va_end(ap);
   fputs(buf, stderr);
   fflush(stderr);

   switch (++panicCount) {
   case 1:
      Log_Flush();
      Log_Info("PANIC: %s", buf);
      Util_LogBacktrace(0);
      Panic_PreDumpHook();
      if (Panic_GetCoreDumpOnPanic()) {
         CoreDump_ReleaseAndDump();
      }
      Panic_LoopOnPanic();
      Panic_PostMessage("%s", buf);
      Log_Info("Exiting\n");
      _exit(-1);
   case 2:
      Log_Info("PANIC: %s", buf);
      Log_Info("Panic loop\n");
      fputs("Panic loop\n", stderr);
      fflush(stderr);
      _exit(1);
   default:
      fputs("Panic loop\n", stderr);
      fflush(stderr);
      _exit(1);
   }
}
