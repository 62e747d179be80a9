/*
 * qelMain.cpp --
 *
 *    Entry of the remote console display program: back to the real user,
 *    Unicode arguments, then the role main's whole run. Every panic of the
 *    program goes through the role main's panic path.
 */
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include "id.h"
#include "panic.h"
#include "qelRole.h"
#include "unicode.h"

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
   Id_EndSuperUser(getuid());
   Unicode_Init(argc, &argv, nullptr);
   QELRoleMain_Run(argc, argv);
}
