/*
 * The plain Panic entry: format the message, write it to standard error
 * and exit with status 255. Test executables link it in place of a
 * program's own, so that death tests can match the text; the launcher and
 * the display program link it while they have no panic path of their own.
 */
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include "panic.h"

extern "C" void
Panic(const char *fmt, ...)
{
   char buf[1024];
   va_list ap;

   va_start(ap, fmt);
   vsnprintf(buf, sizeof buf, fmt, ap);
   va_end(ap);
   fputs(buf, stderr);
   fflush(stderr);
   _exit(255);
}
