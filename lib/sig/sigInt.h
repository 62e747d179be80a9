/*
 * sigInt.h --
 *
 *    What the signal module's files share, and the parts its tests reach.
 */
#pragma once

#include <sys/types.h>

/* Reads queued siginfo records on the Poll loop. */
void SigPollCallback(void *clientData);

/*
 * The core file name the kernel uses for pid, or NULL; the caller frees
 * it. SigCoreFileNameFrom works from the texts of core_uses_pid and
 * core_pattern (either may be NULL: unreadable) and a working directory
 * (NULL: unknown); SigGetCoreFileName reads them from the running system.
 */
char *SigGetCoreFileName(pid_t pid);
char *SigCoreFileNameFrom(const char *usesPidText, const char *patternText,
                          const char *cwd, pid_t pid);
