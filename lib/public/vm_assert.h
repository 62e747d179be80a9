/*
 * vm_assert.h --
 *
 *    Fatal assertions. They stay on in every build and end in the Panic
 *    entry with the source file and line.
 */
#pragma once

#include "panic.h"

#define VERIFY(cond)                                                     \
   do {                                                                  \
      if (__builtin_expect(!(cond), 0)) {                                \
         Panic("VERIFY %s:%d\n", __FILE__, __LINE__);                    \
      }                                                                  \
   } while (0)

#define VERIFY_BUG(bug, cond)                                            \
   do {                                                                  \
      if (__builtin_expect(!(cond), 0)) {                                \
         Panic("VERIFY %s:%d bugNr=%d\n", __FILE__, __LINE__, (bug));    \
      }                                                                  \
   } while (0)

#define NOT_REACHED() Panic("NOT_REACHED %s:%d\n", __FILE__, __LINE__)
#define NOT_IMPLEMENTED() Panic("NOT_IMPLEMENTED %s:%d\n", __FILE__, __LINE__)

/* Checks that cost too much for release builds stay in debug builds only. */
#ifdef NDEBUG
#define ASSERT(cond) ((void)0)
#else
#define ASSERT(cond) VERIFY(cond)
#endif

#define ARRAYSIZE(a) (sizeof (a) / sizeof *(a))
