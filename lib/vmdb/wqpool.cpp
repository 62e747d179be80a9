/*
 * wqpool.cpp --
 *
 *    The work-queue pool and the process-wide object table (see
 *    wqpool.h). WQPool_Signal runs on any thread; WQPool_OnSignal and
 *    WQPoolRun run on the poll loop of the entry's poll object.
 *
 *    An entry lives while it has nodes or a run holds it: refCount counts
 *    the state list's hold and each running WQPool_OnSignal. Nodes
 *    removed while their entry runs (runCount above 0) are only marked and
 *    are removed when the run ends.
 */
#include <atomic>
#include <new>
#include <stdio.h>
#include <string.h>

#include "log.h"
#include "vm_assert.h"
#include "vmdbUtil.h"
#include "wqpool.h"

// Null until the first WQPool_Get. Once set, the pointer is never replaced or cleared, so a caller
// may keep what it got.
static std::atomic<WQPoolTable *> wqPoolTable;

/* ---- object table ---------------------------------------------------- */

static WQPoolTable *
WQPoolTableNew(void)
{
   WQPoolTable *t = new (std::nothrow) WQPoolTable();
   if (t == NULL) {
      return NULL;
   }
   t->lock = MXUser_CreateExclLock("objectTableLock", 0xFF000000);
   t->map = RbIntTree_New();
   if (t->lock == NULL || t->map == NULL) {
      WQPoolTable_Destroy(t);
      return NULL;
   }
   return t;
}

void
WQPoolTable_Destroy(WQPoolTable *table)
{
   if (table == NULL) {
      return;
   }
   RbIntTree_Destroy(table->map);
   MXUser_DestroyExclLock(table->lock);
   delete table;
}

// Works without a lock: threads that race here may each build a table, but the compare-exchange
// lets one in and the others destroy theirs.
WQPoolTable *
WQPool_Get(void)
{
   WQPoolTable *t = wqPoolTable.load();
   if (t != NULL) {
      return t;
   }
   WQPoolTable *fresh = WQPoolTableNew();
   VERIFY(fresh != NULL);
   // On failure the exchange writes the installed pointer into t, which is why t is the right
   // result below.
   if (wqPoolTable.compare_exchange_strong(t, fresh)) {
      return fresh;
   }
   WQPoolTable_Destroy(fresh);  /* another thread installed its own first */
   return t;
}

// The caller must hold the table lock. The search starts after the last id given out, not at the
// lowest free one, so a freed id stays unused until the counter comes round, and a late wake-up
// with an old id finds nothing instead of a newer entry.
bool
WQPoolTable_Add(WQPoolTable *table, void *object, uint32_t *outId)
{
   uint32_t id = table->lastId;
   // The counter is 64 bits wide because a 32-bit one could never exceed UINT32_MAX and a full
   // table would loop forever. Id 0 is skipped since it means "no id": with lastId 0xFFFFFFFF the
   // first step wraps to 0 and the next tries 1.
   for (uint64_t tries = 0; tries <= UINT32_MAX; tries++) {
      id++;
      if (id == 0 || RbIntTree_Find(table->map, (int32_t)id) != NULL) {
         continue;
      }
      if (RbIntTree_Insert(table->map, (int32_t)id, (uint64_t)(uintptr_t)object) == NULL) {
         return false;
      }
      // Moves only on success; a failed insert leaves both lastId and *outId alone.
      table->lastId = id;
      *outId = id;
      return true;
   }
   return false;
}

bool
WQPoolTable_Remove(WQPoolTable *table, uint32_t id)
{
   RbIntTreeNode *n = RbIntTree_Find(table->map, (int32_t)id);
   if (n == NULL) {
      return false;
   }
   RbIntTree_Erase(table->map, n);
   return true;
}

// The caller must hold the table lock, and must take its own reference before unlocking if it goes
// on using the object, as WQPool_OnSignal does.
void *
WQPoolTable_Find(WQPoolTable *table, uint32_t id)
{
   RbIntTreeNode *n = RbIntTree_Find(table->map, (int32_t)id);
   return n != NULL ? (void *)(uintptr_t)n->value : NULL;
}

void
WQPoolTable_Lock(WQPoolTable *table)
{
   MXUser_AcquireExclLock(table->lock);
}

void
WQPoolTable_Unlock(WQPoolTable *table)
{
   MXUser_ReleaseExclLock(table->lock);
}

// Lets a test start just before the wrap: after 0xFFFFFFFE the next ids tried are 0xFFFFFFFF and
// then 1.
void
WQPoolTable_SetLastIdForTest(WQPoolTable *table, uint32_t lastId)
{
   WQPoolTable_Lock(table);
   table->lastId = lastId;
   WQPoolTable_Unlock(table);
}

/* Removes the entry's id, unless the id was already removed (or reused). */
static void
WQPoolTableDrop(WQPoolTable *table, WQPoolEntry *e)
{
   // Callers hold the table lock. One entry can come through here more than once, from
   // WQPool_Remove and again from WQPoolFreePoll, and pollIx is not cleared, so the pointer
   // comparison is what protects another entry's id.
   if (e->pollIx != 0 && WQPoolTable_Find(table, e->pollIx) == e) {
      WQPoolTable_Remove(table, e->pollIx);
   }
}

/* ---- shared state ---------------------------------------------------- */

VmdbError
WQPool_InitShared(WQPoolView *view, const char *dirName)
{
   // The zeroed block is already a valid empty state: no entries, no destroy pending, and a
   // dirName offset of 0, which makes WQPoolNewEntry create queues without a path.
   MemPool *pool = &view->pool;
   WQPoolShared *s = (WQPoolShared *)pool->Calloc(pool, 1, sizeof *s);
   if (s == NULL) {
      return VMDB_E_NOMEM;
   }
   if (dirName != NULL) {
      size_t len = strlen(dirName) + 1;
      char *copy = (char *)pool->Alloc(pool, len);
      if (copy == NULL) {
         pool->Free(pool, s);
         return VMDB_E_NOMEM;
      }
      memcpy(copy, dirName, len);
      s->dirName = MemPool_ToOffset(pool, copy);
   }
   s->lock = MXUser_CreateRecLock("vmdbWqpoolLock", 0xF0005570);
   // Set only on success, so a failed call leaves the view's state pointer as it was.
   view->state = s;
   return 0;
}

// Frees the state only when no entry is listed; otherwise it leaves a mark that makes WQPoolRun
// try again. A self-allocated view is freed in both cases, which is why entries carry their own
// pool copy and state offset.
void
WQPool_DestroyShared(WQPoolView *view)
{
   // Copied because the view that holds the pool may itself be freed through it at the end.
   MemPool pool = view->pool;
   WQPoolShared *s = view->state;
   if (s != NULL) {
      MXUser_AcquireRecLock(s->lock);
      bool busy = s->firstEntry != 0;
      if (busy) {
         s->destroyPending = 1;  /* the last entry's run frees it */
      }
      MXUser_ReleaseRecLock(s->lock);
      if (!busy) {
         MXUser_DestroyRecLock(s->lock);
         if (s->dirName != 0) {
            pool.Free(&pool, MemPool_ToPtr(&pool, s->dirName));
         }
         pool.Free(&pool, s);
         view->state = NULL;
      }
   }
   if (view->selfAllocated) {
      pool.Free(&pool, view);
   }
}

VmdbError
WQPool_New(const MemPool *pool, const char *name, WQPoolView **out)
{
   MemPool copy = *pool;
   WQPoolView *v = (WQPoolView *)copy.Calloc(&copy, 1, sizeof *v);
   if (v == NULL) {
      return VMDB_E_NOMEM;
   }
   v->pool = copy;
   v->selfAllocated = 1;
   v->index = (uint32_t)-1;
   VmdbError r = WQPool_InitShared(v, name);
   if (r != 0) {
      copy.Free(&copy, v);
      return r;
   }
   *out = v;
   return 0;
}

/* ---- entries --------------------------------------------------------- */

static void *
WQPoolId(const WQPoolEntry *e)
{
   // Callbacks get the id and not the entry's address, so one that arrives late does a failed
   // lookup instead of touching freed memory.
   return (void *)(uintptr_t)e->pollIx;
}

// Tears down in dependency order: the id goes first so that no new signal can find the entry, then
// the poll callback, then the descriptor it watched, then the nodes and the queue. The caller must
// hold the last reference and have unlinked the entry.
static void
WQPoolFreePoll(WQPoolEntry *e)
{
   WQPoolTable *table = WQPool_Get();
   WQPoolTable_Lock(table);
   WQPoolTableDrop(table, e);
   WQPoolTable_Unlock(table);

   if (e->poll != NULL) {
      e->poll->RemoveDeviceCb(e->poll, VMDB_POLL_READ, WQPool_OnSignal, WQPoolId(e));
      e->poll->Release(e->poll);
   }
   if (e->signalFd >= 0) {
      SyncWaitQ_Remove(&e->waitQ, e->signalFd);
   }
   MemPool pool = e->pool;
   for (WQPoolNode *n = e->firstNode; n != NULL;) {
      WQPoolNode *next = n->next;
      pool.Free(&pool, n);
      n = next;
   }
   SyncWaitQ_Destroy(&e->waitQ);
   Log_Info("%s : pollIx = %u, signalHandle = %d\n", "WQPoolFreePoll", e->pollIx,
            e->signalFd);
   pool.Free(&pool, e);
}

/* Takes the entry off the state's list; false when it is not there. */
static bool
WQPoolUnlinkEntry(WQPoolShared *s, const MemPool *pool, WQPoolEntry *e)
{
   // link points at the field that leads to the current entry, so the head needs no special case.
   // In A, B, C, removing B stops with link at A's next, which then receives C's offset.
   uint64_t off = MemPool_ToOffset(pool, e);
   uint64_t *link = &s->firstEntry;
   while (*link != 0) {
      if (*link == off) {
         *link = e->next;
         e->next = 0;
         return true;
      }
      link = &((WQPoolEntry *)MemPool_ToPtr(pool, *link))->next;
   }
   return false;
}

// The caller holds the state lock. The entry is listed only after its queue, id and poll callback
// are set up, so a failure before that has nothing to unlink.
static WQPoolEntry *
WQPoolNewEntry(WQPoolView *view, IVmdbPoll *poll)
{
   MemPool *pool = &view->pool;
   WQPoolShared *s = view->state;
   WQPoolEntry *e = (WQPoolEntry *)pool->Calloc(pool, 1, sizeof *e);
   if (e == NULL) {
      return NULL;
   }
   e->index = view->index;
   // Zero is a valid descriptor, so the zeroed field must be set to -1 to mean "none" for
   // WQPoolFreePoll.
   e->signalFd = -1;
   e->pool = view->pool;
   e->state = MemPool_ToOffset(pool, s);

   bool ok;
   if (s->dirName != 0) {
      char name[4096];
      // The queue's address keeps the names of live entries apart within a process even when their
      // index is the same.
      snprintf(name, sizeof name, "%s/wqppollWQ%d.%p",
               (const char *)MemPool_ToPtr(pool, s->dirName), (int)view->index,
               (void *)&e->waitQ);
      ok = SyncWaitQ_Init(&e->waitQ, name);
   } else {
      ok = SyncWaitQ_Init(&e->waitQ, NULL);
   }
   if (!ok) {
      pool->Free(pool, e);
      return NULL;
   }
   e->poll = poll;
   // This reference is held until WQPoolFreePoll releases it.
   poll->Retain(poll);
   e->signalFd = SyncWaitQ_Add(&e->waitQ);

   WQPoolTable *table = WQPool_Get();
   WQPoolTable_Lock(table);
   // The id must exist before AddDeviceCb below, which passes it as client data. The count is set
   // under the same lock, so WQPool_OnSignal cannot find the entry and raise the count before it
   // starts at 1.
   VERIFY(WQPoolTable_Add(table, e, &e->pollIx));
   __atomic_store_n(&e->refCount, 1, __ATOMIC_SEQ_CST);
   WQPoolTable_Unlock(table);

   VERIFY(e->signalFd >= 0);
   VERIFY(poll->AddDeviceCb(poll, VMDB_POLL_READ, WQPool_OnSignal, WQPoolId(e),
                            e->signalFd) == 0);
   Log_Info("%s : pollIx = %u, signalHandle = %d\n", "WQPoolAllocPoll", e->pollIx,
            e->signalFd);
   e->next = s->firstEntry;
   s->firstEntry = MemPool_ToOffset(pool, e);
   return e;
}

// Nodes with the same view index and poll object share one entry, and so one descriptor and one
// callback. *outNode is written only on success.
VmdbError
WQPoolAllocPoll(WQPoolView *view, IVmdbPoll *poll, WQPoolFn fn, void *clientData,
                WQPoolNode **outNode)
{
   if (view == NULL || view->state == NULL || poll == NULL || fn == NULL) {
      return -9;
   }
   MemPool *pool = &view->pool;
   WQPoolShared *s = view->state;
   MXUser_AcquireRecLock(s->lock);

   WQPoolEntry *e = NULL;
   for (uint64_t off = s->firstEntry; off != 0;) {
      WQPoolEntry *cur = (WQPoolEntry *)MemPool_ToPtr(pool, off);
      if (cur->index == view->index && cur->poll == poll) {
         e = cur;
         break;
      }
      off = cur->next;
   }
   if (e == NULL) {
      e = WQPoolNewEntry(view, poll);
      if (e == NULL) {
         MXUser_ReleaseRecLock(s->lock);
         return VMDB_E_NOMEM;
      }
   }

   WQPoolNode *n = (WQPoolNode *)pool->Calloc(pool, 1, sizeof *n);
   if (n == NULL) {
      // An entry loses its place on the list with its last node, so one without nodes was created
      // just above for this call and must be undone.
      if (e->firstNode == NULL) {
         WQPoolUnlinkEntry(s, pool, e);
         WQPoolFreePoll(e);
      }
      MXUser_ReleaseRecLock(s->lock);
      return VMDB_E_NOMEM;
   }
   n->entry = MemPool_ToOffset(pool, e);
   n->fn = fn;
   n->clientData = clientData;
   // New nodes go to the front, so a run visits the newest first.
   n->next = e->firstNode;
   if (e->firstNode != NULL) {
      e->firstNode->prev = n;
   }
   e->firstNode = n;
   *outNode = n;
   MXUser_ReleaseRecLock(s->lock);
   return 0;
}

// When *outRemoved comes back false the node is still allocated and its removal is left to the end
// of the run. With -49 the node belongs to another index and *outRemoved is not written.
VmdbError
WQPool_Remove(WQPoolView *view, WQPoolNode *node, bool *outRemoved)
{
   MemPool *pool = &view->pool;
   WQPoolShared *s = view->state;
   MXUser_AcquireRecLock(s->lock);
   WQPoolEntry *e = (WQPoolEntry *)MemPool_ToPtr(pool, node->entry);
   if (e->index != view->index) {
      MXUser_ReleaseRecLock(s->lock);
      return -49;
   }
   // A run may be standing on this node or have it as its next one, so unlinking it now would
   // break that walk.
   if (e->runCount != 0) {
      node->removeRequested = 1;
      *outRemoved = false;
      MXUser_ReleaseRecLock(s->lock);
      return 0;
   }
   *outRemoved = true;
   if (node->prev != NULL) {
      node->prev->next = node->next;
   } else {
      e->firstNode = node->next;
   }
   if (node->next != NULL) {
      node->next->prev = node->prev;
   }
   pool->Free(pool, node);
   if (e->firstNode != NULL) {
      MXUser_ReleaseRecLock(s->lock);
      return 0;
   }

   /* An entry missing from its list means the database is corrupted. */
   VERIFY(WQPoolUnlinkEntry(s, pool, e));
   WQPoolTable *table = WQPool_Get();
   WQPoolTable_Lock(table);
   WQPoolTableDrop(table, e);
   // Gives up the list's hold. Called from the end of a run, the count goes from 2 to 1 and
   // WQPoolRun frees the entry; with no run it goes from 1 to 0 and the entry is freed below.
   uint32_t old = __atomic_fetch_sub(&e->refCount, 1, __ATOMIC_SEQ_CST);
   WQPoolTable_Unlock(table);
   MXUser_ReleaseRecLock(s->lock);
   if (old == 1) {
      WQPoolFreePoll(e);
   }
   return 0;
}

VmdbError
WQPool_Signal(WQPoolView *view, WQPoolNode *node)
{
   WQPoolEntry *e = (WQPoolEntry *)MemPool_ToPtr(&view->pool, node->entry);
   // Must come before the wake-up, or a run could pass this node while it is still unmarked and no
   // later wake-up would follow. Several signals before a run merge into one call.
   __atomic_store_n(&node->pending, 1, __ATOMIC_SEQ_CST);
   if (e->waitQ.path == NULL) {
      /* The entry is the queue's only waiter and keeps its descriptor. */
      return SyncWaitQ_Poke(&e->waitQ) ? 0 : -1;
   }
   return SyncWaitQ_WakeUp(&e->waitQ) ? 0 : -1;
}

VmdbError
WQPool_GetPoll(WQPoolView *view, WQPoolNode *node, IVmdbPoll **outPoll)
{
   WQPoolEntry *e = (WQPoolEntry *)MemPool_ToPtr(&view->pool, node->entry);
   if (e->index != view->index) {
      return -49;
   }
   // The caller receives its own reference and has to release it.
   e->poll->Retain(e->poll);
   *outPoll = e->poll;
   return 0;
}

bool
WQPool_EntryMatches(uint64_t stateOffset, uint32_t index, const WQPoolEntry *entry)
{
   return entry != NULL && entry->state == stateOffset && entry->index == index;
}

void
WQPool_OnSignal(void *clientData)
{
   uint32_t id = (uint32_t)(uintptr_t)clientData;
   WQPoolTable *table = WQPool_Get();
   WQPoolTable_Lock(table);
   WQPoolEntry *e = (WQPoolEntry *)WQPoolTable_Find(table, id);
   if (e == NULL) {
      WQPoolTable_Unlock(table);
      return;  /* the entry went away after this wake-up was queued */
   }
   // Taken while the table lock is held; otherwise WQPool_Remove could drop the last reference
   // between the lookup and this line.
   __atomic_fetch_add(&e->refCount, 1, __ATOMIC_SEQ_CST);
   // Released before the state lock is taken, because WQPool_Remove nests them the other way
   // round, state lock outside and table lock inside. Holding both here could deadlock.
   WQPoolTable_Unlock(table);

   WQPoolShared *s = (WQPoolShared *)MemPool_ToPtr(&e->pool, e->state);
   MXUser_AcquireRecLock(s->lock);
   // Counted here and not in WQPoolRun, so that removals are already deferred while a dispatched
   // run is waiting to start.
   e->runCount++;
   MXUser_ReleaseRecLock(s->lock);

   /*
    * Re-arm before running, so that a signal during the run is not lost.
    * An anonymous queue keeps its descriptor and registration; a named
    * one (other processes may wake it) takes the next generation's FIFO.
    */
   IVmdbPoll *poll = e->poll;
   if (e->waitQ.path == NULL) {
      SyncWaitQ_Rearm(&e->waitQ, e->signalFd);
   } else {
      poll->RemoveDeviceCb(poll, VMDB_POLL_READ, WQPool_OnSignal, clientData);
      SyncWaitQ_Remove(&e->waitQ, e->signalFd);
      e->signalFd = SyncWaitQ_Add(&e->waitQ);
      VERIFY(e->signalFd >= 0);
      VERIFY(poll->AddDeviceCb(poll, VMDB_POLL_READ, WQPool_OnSignal, clientData,
                               e->signalFd) == 0);
   }

   // Once DispatchCb accepts, WQPoolRun owns the reference and the run count and may free the
   // entry, so nothing here may touch it afterwards.
   if (poll->DispatchCb != NULL && poll->DispatchCb(poll, WQPoolRun, e, 0, NULL, 0)) {
      return;
   }
   WQPoolRun(e);
}

// Expects one refCount and one runCount taken by WQPool_OnSignal and gives both back, so it must
// be called exactly once for each.
void
WQPoolRun(void *entry)
{
   WQPoolEntry *e = (WQPoolEntry *)entry;
   // A view on the stack stands in for the caller's, which may be gone. It has its own pool copy,
   // so it stays usable after the entry is freed.
   WQPoolView view = {};
   view.pool = e->pool;
   view.selfAllocated = 0;
   view.index = e->index;
   view.state = (WQPoolShared *)MemPool_ToPtr(&e->pool, e->state);

   for (WQPoolNode *n = e->firstNode; n != NULL;) {
      WQPoolNode *next = n->next;
      // The mark is cleared before the callback runs, so a signal raised during the callback sets
      // it again and leads to another run.
      if (__atomic_exchange_n(&n->pending, 0, __ATOMIC_SEQ_CST) != 0) {
         n->fn(n->clientData);
      }
      n = next;
   }

   WQPoolShared *s = view.state;
   bool destroyPending = false;
   MXUser_AcquireRecLock(s->lock);
   // Runs can overlap; only the last one to finish sweeps the marked nodes. With the count at 0
   // WQPool_Remove really removes them, and it may take the state lock again because that lock is
   // recursive.
   if (--e->runCount == 0) {
      for (WQPoolNode *n = e->firstNode; n != NULL;) {
         WQPoolNode *next = n->next;
         if (n->removeRequested) {
            bool removed;
            WQPool_Remove(&view, n, &removed);
         }
         n = next;
      }
      destroyPending = s->destroyPending != 0;
   }
   MXUser_ReleaseRecLock(s->lock);

   WQPoolTable *table = WQPool_Get();
   WQPoolTable_Lock(table);
   uint32_t old = __atomic_fetch_sub(&e->refCount, 1, __ATOMIC_SEQ_CST);
   // Dropped under the same lock as the decrement, so no signal can find an entry whose count has
   // reached 0.
   if (old == 1) {
      WQPoolTableDrop(table, e);
   }
   WQPoolTable_Unlock(table);
   if (old == 1) {
      WQPoolFreePoll(e);
   }
   // Uses only the local view, as the entry may be gone. If other entries are still listed, this
   // just sets the mark again.
   if (destroyPending) {
      WQPool_DestroyShared(&view);
   }
}
