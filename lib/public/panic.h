/*
 * panic.h --
 *
 *    The Panic entry. Every module ends broken invariants, allocation
 *    failures and must-fit copies that do not fit here. The base runtime
 *    only declares it: each program (and the test support library)
 *    supplies its own definition. It never returns.
 */
#pragma once

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

[[noreturn]] void Panic(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif
