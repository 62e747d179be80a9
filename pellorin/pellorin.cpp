/*
 * pellorin.cpp --
 *
 *    Entry of the launcher. Library selection is not part of this build
 *    yet; the program says so and exits with a failure status. Its Panic
 *    entry is the plain one the test executables link too (testlib).
 */
#include <stdio.h>

int
main(int argc, char **argv)
{
   (void)argc;
   (void)argv;
   fputs("pellorin: no program to start\n", stderr);
   return 1;
}
