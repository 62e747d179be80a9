/*
 * vthreadBase.h --
 *
 *    Identity of the calling thread: its VThreadID, kernel thread id,
 *    name (at most 31 characters) and signal nesting. Everything lives in
 *    thread-local storage, so no call takes a lock; the log line prefix,
 *    threads and signal handling use it.
 */
#pragma once

#include <stdint.h>

/* A thread's identifier: its POSIX thread handle value. */
typedef uint64_t VThreadID;

#define VTHREAD_NAME_SIZE 32   // bytes, including the NUL

/* Kernel thread id, cached per thread and re-read after a fork. */
int32_t VThread_GetCurrentTid(void);

/* The thread's name; "host-<tid>" when it never set one. */
const char *VThread_GetCurrentName(void);
void VThread_SetCurrentName(const char *name);
void VThread_SetCurrentNameWithId(const char *prefix);
void VThread_ClearCurrentName(void);

bool VThread_IsInSignal(void);
void VThread_SetIsInSignal(bool entering);
