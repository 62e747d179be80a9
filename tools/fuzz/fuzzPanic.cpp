/*
 * The Panic entry of the fuzz targets: the message on standard error,
 * then abort(), so that libFuzzer keeps the input that reached it (a plain
 * exit would end the run without saving it).
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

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
   abort();
}
