/*
 * vthread.h --
 *
 *    Threads: every thread of the program is created here with a name and
 *    a stack size, registers itself in the thread table before its creator
 *    goes on, takes a kernel-visible name, runs with the asynchronous
 *    signals blocked, and ends through one exit path that also decides
 *    when the process ends. The thread's own identity (name, kernel id) is
 *    in vthreadBase.h.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "vthreadBase.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*VThreadStartFunc)(void *clientData);
typedef void (*VThreadStartHook)(void);

/* Once per process, on the main thread; later calls do nothing. */
void VThread_Init(const char *name);

/* True when started; on failure the slot gets 0 and a message is appended. */
bool VThreadCreate(VThreadStartFunc body, void *clientData, const char *name,
                   size_t stackSize, VThreadID *tid);
bool VThread_CreateThread(VThreadStartFunc body, void *clientData, const char *name,
                          VThreadID *tid);
bool VThread_CreateThreadEx(VThreadStartFunc body, void *clientData, const char *name,
                            size_t stackSize, VThreadID *tid);
bool VThread_CreateUnnamedThread(VThreadStartFunc body, void *clientData,
                                 VThreadID *tid);

/* Joins the thread (detaches it when it is the caller) and forgets it. */
void VThread_WaitThread(VThreadID tid);
[[noreturn]] void VThread_ExitThread(bool clean);

void VThread_SetDefaultStackSize(size_t bytes);
void VThread_SetPriorityRange(int minPriority, int maxPriority);
bool VThread_SetSchedPriority(int priority);
void VThread_SetThreadStartHook(VThreadStartHook hook);
const char *VThread_GetProgramName(void);
uint64_t VThread_GetTotalStackBytes(void);
void VThread_LogActiveThreads(void);

#ifdef __cplusplus
}
#endif
