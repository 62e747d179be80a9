/*
 * qelMain.cpp --
 *
 *    Entry of the remote console display program. The display core and
 *    its remote role are not part of this build yet, so the program only
 *    refuses to run, the way it does when started without the arguments
 *    its parent UI passes.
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
   fputs("this executable should not be invoked directly\n", stderr);
   return 1;
}
