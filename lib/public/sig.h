/*
 * sig.h --
 *
 *    Signal handling of the base runtime. Sig_Init installs one handler
 *    for the synchronous and asynchronous signals; per signal a mode says
 *    whether the default handling runs (a crash report ending in a panic,
 *    or a re-raise for hang-up, interrupt, terminate and terminal stop),
 *    whether a registered callback runs inside the handler or later from
 *    the Poll loop through a self-pipe, or whether the signal is ignored.
 *    Also the asynchronous signal set blocked in created threads, and core
 *    files written through a child process.
 */
#pragma once

#include <setjmp.h>
#include <signal.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum SigCallbackMode {
   SigModeDefault = 1,     /* the library's own handling */
   SigModeQueued = 2,      /* callback later, on the Poll loop */
   SigModeInHandler = 4,   /* callback inside the handler */
   SigModeIgnore = 5,
} SigCallbackMode;

/* Or'ed into the mode: call the handler found at Sig_Init too. */
#define SigModeChain 0x10

/* context is NULL for queued callbacks. */
typedef void (*SigCallbackFunc)(int sig, siginfo_t *info, void *context,
                                void *clientData);

bool Sig_Init(void);
void Sig_Exit(void);
void Sig_Callback(int sig, int mode, SigCallbackFunc callback, void *clientData);
void Sig_Rearm(int sig);
void Sig_LogIgnoredSignal(int sig, siginfo_t *info, void *context, void *clientData);

/*
 * For a callback that runs inside the handler (SigModeInHandler), which
 * may turn a signal into a request served later: the caught-signal line
 * of the default handling; the record queued to the Poll loop, where the
 * entry's callback runs with a NULL context (async-signal-safe); and the
 * default action of sig, which ends the process (or stops it, for TSTP).
 * Sig_RaiseDefault also serves outside a handler, at the end of an
 * orderly exit that a signal asked for.
 */
void Sig_LogCaughtSignal(int sig, siginfo_t *info, void *context);
void Sig_QueueFromHandler(int sig, siginfo_t *info);
void Sig_RaiseDefault(int sig);

/* Blocks the asynchronous signal set in the calling thread (after Sig_Init). */
void SigBlockAsyncSignals(void);

/* Writes a core file of the running process through a child. */
void Sig_CoreDump(void);
void Sig_CoreDumpRegion(bool add, bool exclude, void *address, size_t size);
void Sig_SetForceDumpable(void);

typedef struct SigContextRegisters {
   uintptr_t ip;
   uintptr_t fp;
   uintptr_t sp;
} SigContextRegisters;

void Sig_GetContextRegisters(const void *context, SigContextRegisters *regs);

/* Per-thread fault recovery: ILL, ABRT, BUS and SEGV long-jump here once. */
void SigSetFaultJump(sigjmp_buf *jumpBuffer);

#ifdef __cplusplus
}
#endif
