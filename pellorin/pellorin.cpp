/*
 * pellorin.cpp --
 *
 *    Entry of the launcher. Library selection is not part of this build
 *    yet; the program says so and exits with a failure status. Until the
 *    launcher has a Panic entry of its own, it panics through the base
 *    runtime's default path.
 */
#include <stdarg.h>
#include <stdio.h>

#include "panic.h"

extern "C" void
Panic(const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   Panic_Default(fmt, args);
}

int
main(int argc, char **argv)
{
   (void)argc;
   (void)argv;
   fputs("pellorin: no program to start\n", stderr);
   return 1;
}
