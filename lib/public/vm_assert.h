/*
 * vm_assert.h --
 *
 *    Fatal assertions. They stay on in every build and end in the Panic
 *    entry with the source file and line: "VERIFY lib/misc/codeset:988".
 *
 *    The file is named by its path relative to the checkout (the build
 *    maps the source directory away with -fmacro-prefix-map) without its
 *    extension; the name is made at compile time, so a failing check costs
 *    nothing more than the Panic call.
 *
 *    The _AT forms take the line to report instead of the current one:
 *    checks whose diagnostic names a fixed line keep it however the file
 *    around them changes.
 */
#pragma once

#include <stddef.h>

#include "panic.h"

#ifdef __cplusplus

/* A source path without its extension, as a constant string. */
template <size_t N>
struct VmAssertSourcePath {
   char text[N];
};

/*
 * Copies path up to the last '.' of its last component. A dot that begins
 * the component or belongs to a directory ("../") is not an extension.
 */
template <size_t N>
consteval VmAssertSourcePath<N>
VmAssert_StripExtension(const char (&path)[N])
{
   size_t len = N - 1;
   size_t end = len;
   size_t componentStart = 0;
   for (size_t i = 0; i < len; i++) {
      if (path[i] == '/') {
         componentStart = i + 1;
         end = len;
      } else if (path[i] == '.' && i > componentStart) {
         end = i;
      }
   }
   VmAssertSourcePath<N> out{};
   for (size_t i = 0; i < end; i++) {
      out.text[i] = path[i];
   }
   return out;
}

/* The current source file as assertion texts name it. */
#define VM_ASSERT_SOURCE                                                   \
   ([]() -> const char * {                                                 \
      static constexpr VmAssertSourcePath<sizeof __FILE__> vmAssertPath =  \
         VmAssert_StripExtension(__FILE__);                                \
      return vmAssertPath.text;                                            \
   }())

#else

/* C cannot build the name at compile time: it keeps the extension. */
#define VM_ASSERT_SOURCE __FILE__

#endif

#define VERIFY_AT(line, cond)                                            \
   do {                                                                  \
      if (__builtin_expect(!(cond), 0)) {                                \
         Panic("VERIFY %s:%d\n", VM_ASSERT_SOURCE, (int)(line));         \
      }                                                                  \
   } while (0)

#define VERIFY_BUG_AT(line, bug, cond)                                   \
   do {                                                                  \
      if (__builtin_expect(!(cond), 0)) {                                \
         Panic("VERIFY %s:%d bugNr=%d\n", VM_ASSERT_SOURCE, (int)(line), \
               (int)(bug));                                              \
      }                                                                  \
   } while (0)

#define NOT_REACHED_AT(line)                                             \
   Panic("NOT_REACHED %s:%d\n", VM_ASSERT_SOURCE, (int)(line))
#define NOT_IMPLEMENTED_AT(line)                                         \
   Panic("NOT_IMPLEMENTED %s:%d\n", VM_ASSERT_SOURCE, (int)(line))

#define VERIFY(cond) VERIFY_AT(__LINE__, cond)
#define VERIFY_BUG(bug, cond) VERIFY_BUG_AT(__LINE__, bug, cond)
#define NOT_REACHED() NOT_REACHED_AT(__LINE__)
#define NOT_IMPLEMENTED() NOT_IMPLEMENTED_AT(__LINE__)

/* Checks that cost too much for release builds stay in debug builds only. */
#ifdef NDEBUG
#define ASSERT(cond) ((void)0)
#else
#define ASSERT(cond) VERIFY(cond)
#endif

#define ARRAYSIZE(a) (sizeof (a) / sizeof *(a))
