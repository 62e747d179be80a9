/*
 * pellorin.cpp --
 *
 *    Entry of the launcher. Library selection is not part of this build
 *    yet; the program says so and exits with a failure status.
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

int
main(int argc, char **argv)
{
   (void)argc;
   (void)argv;
   fputs("pellorin: no program to start\n", stderr);
   return 1;
}
