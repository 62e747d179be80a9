/*
 * sig.h --
 *
 *    Signal handling of the base runtime: the process's signal
 *    dispositions, the asynchronous signal set blocked in created threads,
 *    and core files written through a child process.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Blocks the asynchronous signal set in the calling thread. */
void SigBlockAsyncSignals(void);
/* Writes a core file of the running process through a child. */
void Sig_CoreDump(void);

#ifdef __cplusplus
}
#endif
