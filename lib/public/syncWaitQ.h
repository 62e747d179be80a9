/*
 * syncWaitQ.h --
 *
 *    SyncWaitQ: a wait queue whose waiters hold file descriptors that
 *    become readable when the queue is woken up, so that a poll loop waits
 *    for a wake-up like for any other descriptor. A named queue uses one
 *    FIFO file per wake-up generation ("%s.%lx" of its path and the
 *    generation) and works across processes; an anonymous one an eventfd,
 *    or a non-blocking pipe where eventfd is missing.
 *
 *    SyncWaitQ_WakeUp may run on any thread (or process, when named).
 *    Each waiter closes its own descriptor with SyncWaitQ_Remove and asks
 *    SyncWaitQ_Add again for the next wake-up.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SyncWaitQ {
   uint8_t initialised;
   uint8_t isEventFd;
   uint32_t waiters;
   uint64_t seq;           /* the wake-up generation; raised atomically */
   char *path;             /* named queue: the FIFO base path */
   uint64_t anon;          /* eventfd, or pipe read fd low / write fd high */
} SyncWaitQ;

bool SyncWaitQ_Init(SyncWaitQ *q, const char *path);
void SyncWaitQ_Destroy(SyncWaitQ *q);
int SyncWaitQ_Add(SyncWaitQ *q);
bool SyncWaitQ_Remove(SyncWaitQ *q, int fd);
bool SyncWaitQ_WakeUp(SyncWaitQ *q);

/*
 * An anonymous queue with one lasting waiter: the waiter keeps the
 * descriptor SyncWaitQ_Add gave it, and each wake-up of the generation
 * signals the same descriptor instead of starting a new generation (no
 * descriptor made or closed per wake-up). SyncWaitQ_Poke wakes it, and
 * does nothing while a wake-up is already unconsumed; SyncWaitQ_Rearm,
 * from the waiter, consumes the wake-up before the waiter looks at what
 * it was woken for, so a Poke after it is never lost. Both return false
 * on a named queue, and Poke when the write fails.
 */
bool SyncWaitQ_Poke(SyncWaitQ *q);
bool SyncWaitQ_Rearm(SyncWaitQ *q, int fd);

void SyncWaitQPanicOnFdLimit(int err);
bool SyncWaitQCreateNonBlockingPipe(int fds[2]);

/*
 * Test seams: the eventfd call (NULL restores eventfd(2)), and a hook run
 * in SyncWaitQ_Add between reading the generation and checking it again.
 */
typedef int (*SyncWaitQEventFdFn)(unsigned int initval, int flags);
void SyncWaitQ_SetEventFdForTest(SyncWaitQEventFdFn fn);
void SyncWaitQ_SetAddHookForTest(void (*hook)(SyncWaitQ *q));

#ifdef __cplusplus
}
#endif
