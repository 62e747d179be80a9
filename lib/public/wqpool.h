/*
 * wqpool.h --
 *
 *    The work-queue pool: lets any thread ask that a callback runs on the
 *    poll loop of an IVmdbPoll object. One entry per (handle serial
 *    number, poll object) owns a SyncWaitQ whose descriptor is registered
 *    on the poll object; a node per registered callback is marked pending
 *    and the queue woken up. The pool's records live in the database's
 *    pool and are linked by offsets from its base, except the nodes of one
 *    entry, which are linked by pointers.
 *
 *    A process-wide object table ("objectTableLock") maps the small ids
 *    that travel as poll client data to entries, so a wake-up that fires
 *    after its entry was freed finds nothing.
 *
 *    Lock order: the pool's "vmdbWqpoolLock" before "objectTableLock".
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "memPool.h"
#include "mxuser.h"
#include "syncWaitQ.h"
#include "vmdbRbTree.h"
#include "vmdbpoll.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*WQPoolFn)(void *clientData);

/* One per database, in its pool. */
typedef struct WQPoolShared {
   uint64_t dirName;       /* offset of the directory name, 0 = none */
   uint64_t firstEntry;    /* offset */
   MXUserRecLock *lock;    /* "vmdbWqpoolLock" */
   uint8_t destroyPending;
} WQPoolShared;

/* A caller's view, built on the stack from a database handle. */
typedef struct WQPoolView {
   MemPool pool;           /* the allocator and base: the first six words */
   uint8_t selfAllocated;
   uint32_t index;         /* the handle's serial number */
   WQPoolShared *state;
} WQPoolView;

typedef struct WQPoolNode WQPoolNode;

typedef struct WQPoolEntry {
   uint64_t next;          /* offset of the next entry */
   uint32_t index;
   SyncWaitQ waitQ;
   IVmdbPoll *poll;        /* one reference held */
   int32_t signalFd;
   WQPoolNode *firstNode;
   uint32_t runCount;      /* under the state lock */
   uint32_t pollIx;        /* id in the object table, 0 = none */
   uint32_t refCount;      /* atomic: the list's hold plus each run */
   MemPool pool;           /* copy of the view's first six words */
   uint64_t state;         /* offset of the shared state */
} WQPoolEntry;

struct WQPoolNode {
   uint64_t entry;         /* offset of its entry */
   uint32_t pending;       /* exchanged atomically */
   WQPoolNode *next;
   WQPoolNode *prev;
   WQPoolFn fn;
   void *clientData;
   uint8_t removeRequested;
};

/* The process-wide object table. */
typedef struct WQPoolTable {
   MXUserExclLock *lock;   /* "objectTableLock" */
   RbIntTree *map;         /* id -> object */
   uint32_t lastId;
} WQPoolTable;

WQPoolTable *WQPool_Get(void);
bool WQPoolTable_Add(WQPoolTable *table, void *object, uint32_t *outId);
bool WQPoolTable_Remove(WQPoolTable *table, uint32_t id);
void *WQPoolTable_Find(WQPoolTable *table, uint32_t id);
void WQPoolTable_Lock(WQPoolTable *table);
void WQPoolTable_Unlock(WQPoolTable *table);
void WQPoolTable_Destroy(WQPoolTable *table);
/* Test seam: where the id counter stands. */
void WQPoolTable_SetLastIdForTest(WQPoolTable *table, uint32_t lastId);

VmdbError WQPool_InitShared(WQPoolView *view, const char *dirName);
void WQPool_DestroyShared(WQPoolView *view);
VmdbError WQPool_New(const MemPool *pool, const char *name, WQPoolView **out);
VmdbError WQPoolAllocPoll(WQPoolView *view, IVmdbPoll *poll, WQPoolFn fn,
                          void *clientData, WQPoolNode **outNode);
VmdbError WQPool_Remove(WQPoolView *view, WQPoolNode *node, bool *outRemoved);
VmdbError WQPool_Signal(WQPoolView *view, WQPoolNode *node);
VmdbError WQPool_GetPoll(WQPoolView *view, WQPoolNode *node, IVmdbPoll **outPoll);
bool WQPool_EntryMatches(uint64_t stateOffset, uint32_t index, const WQPoolEntry *entry);

/* The device callback of every entry; client data is the entry's id. */
void WQPool_OnSignal(void *clientData);
/* Runs an entry's pending nodes; what DispatchCb may take over. */
void WQPoolRun(void *entry);

#ifdef __cplusplus
}
#endif
