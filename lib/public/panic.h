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
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

[[noreturn]] void Panic(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/*
 * Panic settings and the steps of a panic sequence; read once at start-up
 * from "coreDumpOnPanic", "panic.loopOnPanic", "panic.breakOnPanic" and
 * "coreDumpFlags", changeable by the setters at any time.
 */
void Panic_LoadSettings(void);
void Panic_SetPostMsg(bool postMsg);
bool Panic_GetPostMsg(void);
void Panic_SetCoreDumpOnPanic(bool dump);
bool Panic_GetCoreDumpOnPanic(void);
void Panic_SetCoreDumpFlags(int32_t flags);
int32_t Panic_GetCoreDumpFlags(void);
void Panic_SetBreakOnPanic(int32_t value);
int32_t Panic_GetBreakOnPanic(void);
bool Panic_IsDebuggerBreak(void);
void Panic_LoopOnPanic(void);
void Panic_BreakOnPanic(void);
void Panic_PreDumpHook(void);
/* The library's panic path for a program without a Panic entry of its own. */
[[noreturn]] void Panic_Default(const char *fmt, va_list args);

/* Core dumps. */
void CoreDump_ReserveAddressSpace(void);
void CoreDump_ReleaseAndDump(void);
void CoreDump_LogLoadedObjects(bool withHeader);

#ifdef __cplusplus
}
#endif
