/*
 * qelMain.cpp --
 *
 *    Entry of the remote console display program. The display core and
 *    its remote role are not part of this build yet, so the program only
 *    refuses to run, the way it does when started without the arguments
 *    its parent UI passes. Every panic of the program goes through the
 *    role main's panic path.
 */
#include <stdarg.h>
#include <stdio.h>

#include "panic.h"
#include "qelRole.h"

extern "C" void
Panic(const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   QELRoleMain_PanicV(fmt, args);
}

int
main(int argc, char **argv)
{
   (void)argc;
   (void)argv;
   fputs("this executable should not be invoked directly\n", stderr);
   return 1;
}
