/*
 * vmdbCnx.cpp --
 *
 *    The life of a connection: its creation and element under
 *    "/db/connection/#", the process-wide connection table, references and
 *    locks, the receive and send pump on the poll loop, publication of
 *    local changes, disconnection, removal and destruction, the flush used
 *    at shut-down, and the runner through which requests reach it.
 *
 *    Every poll callback carries the connection number, not its address,
 *    so one that fires after the connection is gone finds nothing.
 *    Lock order: the connection's `lock`, then the database lock; the
 *    table lock is taken alone; `rpcLock` before `lock`.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <set>
#include <string>

#include "log.h"
#include "vm_assert.h"
#include "vmdbCnxInt.h"
#include "vmdbCtxInt.h"

namespace {

// Maps connection numbers to live records. The lock covers both the map and lastIndex. The map
// holds no reference of its own; an entry is taken out at destruction, before the record is freed.
struct VmdbCnxTable {
   MXUserExclLock *lock;   /* "vmdbCnxTableLock" */
   std::map<uint32_t, VmdbCnx *> map;
   uint32_t lastIndex;
};

/* Schema paths declared under a subscription since the last send. */
typedef std::set<std::string> VmdbCnxPathSet;

}  // namespace

// Created on first insertion and kept for the life of the process. It is read with acquire and
// published with a compare-and-swap, so a reader that sees the pointer also sees the finished
// table.
static VmdbCnxTable *vmdbCnxTable;

// VmdbCnx_SetTimeoutsForTest repeats these defaults and restores them when given 0, so a change
// here must be made there too.
static uint32_t vmdbCnxWaitMs = VMDBPIPE_SEND_WAIT_MS;
static int64_t vmdbCnxVersionUs = 600000000;
static int64_t vmdbCnxSubscribeUs = 1200000000;
static int64_t vmdbCnxWatchdogUs = 120000000;


uint32_t
VmdbCnxWaitMs(void)
{
   return vmdbCnxWaitMs;
}


int64_t
VmdbCnxTimerUs(bool subscribe)
{
   return subscribe ? vmdbCnxSubscribeUs : vmdbCnxVersionUs;
}


void
VmdbCnx_SetTimeoutsForTest(uint32_t waitMs, int64_t versionUs, int64_t subscribeUs,
                           int64_t watchdogUs)
{
   // A zero argument restores that default rather than setting a zero timeout. A watchdog timer
   // that was already added keeps the period it was given.
   vmdbCnxWaitMs = waitMs != 0 ? waitMs : VMDBPIPE_SEND_WAIT_MS;
   vmdbCnxVersionUs = versionUs != 0 ? versionUs : 600000000;
   vmdbCnxSubscribeUs = subscribeUs != 0 ? subscribeUs : 1200000000;
   vmdbCnxWatchdogUs = watchdogUs != 0 ? watchdogUs : 120000000;
}


static void VmdbCnxOnSendDone(void *clientData);
static void VmdbCnxOnRecvReady(void *clientData);
static void VmdbCnxOnChange(void *clientData);
static void VmdbCnxWatchdog(void *clientData);
static void VmdbCnxDestroy(VmdbCnx *cnx);


void *
VmdbCnxNumberData(const VmdbCnx *cnx)
{
   // The number itself travels as the pointer value: connection 7 is passed as (void *)7 and cast
   // back by VmdbCnxFromIndex. It is valid only after VmdbCnxTableInsert, since index is 0 until
   // then and 0 is never handed out.
   return (void *)(uintptr_t)cnx->index;
}


bool
VmdbCnxHasTimers(const VmdbCnx *cnx)
{
   // Both functions are required, so a watchdog is added only where VmdbCnxDisconnect can also
   // take it away.
   return cnx->poll != NULL && cnx->poll->AddTimerCb != NULL &&
          cnx->poll->RemoveTimerCb != NULL;
}


bool
VmdbCnxHasDispatchHook(const VmdbCnx *cnx)
{
   return cnx->poll != NULL && cnx->poll->DispatchCb != NULL;
}


/*
 * Offers a poll callback to the poll object's hook, which may take the
 * call over and run it again later; true when it did.
 */
bool
VmdbCnxHookTakesCall(const VmdbCnx *cnx, void (*fn)(void *), void *clientData)
{
   return VmdbCnxHasDispatchHook(cnx) &&
          cnx->poll->DispatchCb(cnx->poll, fn, clientData, 1, cnx->db, 0);
}


bool
VmdbCnxSendBusy(VmdbCnx *cnx)
{
   // Without a pipe the answer is false, so this may be asked right after a call that could have
   // disconnected.
   return cnx->pipe != NULL && (cnx->pipe->GetStatus(cnx->pipe) & VMDBPIPE_SEND_ARMED);
}

/* --- connection table ------------------------------------------------- */

static VmdbCnxTable *
VmdbCnxGetTable(void)
{
   VmdbCnxTable *t = __atomic_load_n(&vmdbCnxTable, __ATOMIC_ACQUIRE);
   if (t != NULL) {
      return t;
   }
   // Value initialisation sets lastIndex to 0, which makes 1 the first number handed out.
   VmdbCnxTable *fresh = new (std::nothrow) VmdbCnxTable();
   if (fresh == NULL) {
      return NULL;
   }
   fresh->lock = MXUser_CreateExclLock("vmdbCnxTableLock", 0xFF000000);
   if (fresh->lock == NULL) {
      delete fresh;
      return NULL;
   }
   // Two threads may both get here with a table of their own. One swap succeeds; the other thread
   // finds the winner's pointer in expected, destroys its own lock and table and returns the
   // shared one.
   VmdbCnxTable *expected = NULL;
   if (!__atomic_compare_exchange_n(&vmdbCnxTable, &expected, fresh, false,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      MXUser_DestroyExclLock(fresh->lock);
      delete fresh;
      return expected;
   }
   return fresh;
}


/* Numbers start at 1, skip 0 on wrap-around and skip numbers in use. */
static bool
VmdbCnxTableInsert(VmdbCnx *cnx)
{
   VmdbCnxTable *t = VmdbCnxGetTable();
   if (t == NULL) {
      return false;
   }
   MXUser_AcquireExclLock(t->lock);
   // From 0xFFFFFFFF the increment wraps to 0, which is refused, and the search goes on at 1; if 1
   // is still in use it tries 2. The table lock keeps the chosen number free until it is stored.
   uint32_t n = t->lastIndex;
   do {
      n++;
   } while (n == 0 || t->map.count(n) != 0);
   bool ok = true;
   // Inserting into a map can throw when memory runs out. The exception is caught here so that the
   // lock is still released and the caller gets a plain false.
   try {
      t->map[n] = cnx;
   } catch (...) {
      ok = false;
   }
   // index is set only after the insertion, so a failed connection keeps 0 and VmdbCnxTableRemove
   // leaves the table alone for it.
   if (ok) {
      t->lastIndex = n;
      cnx->index = n;
   }
   MXUser_ReleaseExclLock(t->lock);
   return ok;
}


static void
VmdbCnxTableRemove(VmdbCnx *cnx)
{
   VmdbCnxTable *t = VmdbCnxGetTable();
   if (t == NULL || cnx->index == 0) {
      return;
   }
   MXUser_AcquireExclLock(t->lock);
   auto it = t->map.find(cnx->index);
   // The entry goes only if it still names this very connection, so another one's number cannot be
   // taken away.
   if (it != t->map.end() && it->second == cnx) {
      t->map.erase(it);
   }
   MXUser_ReleaseExclLock(t->lock);
}


// Returns the connection with a reference added, which the caller must drop with VmdbCnxRelease,
// or NULL for an unknown number or a connection whose count has reached zero.
VmdbCnx *
VmdbCnxFromIndex(uint32_t number)
{
   VmdbCnxTable *t = __atomic_load_n(&vmdbCnxTable, __ATOMIC_ACQUIRE);
   if (t == NULL) {
      return NULL;
   }
   VmdbCnx *found = NULL;
   MXUser_AcquireExclLock(t->lock);
   auto it = t->map.find(number);
   if (it != t->map.end()) {
      VmdbCnx *cnx = it->second;
      // The record can be read without a reference because destruction must take the table lock to
      // remove the entry before it frees the memory. A failed swap reloads count, so the loop ends
      // once it sees zero.
      uint32_t count = __atomic_load_n(&cnx->refCount, __ATOMIC_ACQUIRE);
      /* A dying connection is never revived. */
      while (count > 0) {
         if (__atomic_compare_exchange_n(&cnx->refCount, &count, count + 1, false,
                                         __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            found = cnx;
            break;
         }
      }
   }
   MXUser_ReleaseExclLock(t->lock);
   return found;
}


void
VmdbCnxRetain(VmdbCnx *cnx)
{
   // There is no test for zero, so the caller must already hold a reference or, as VmdbCnxFlushOne
   // does, hold the database lock while the connections tree still holds one.
   __atomic_add_fetch(&cnx->refCount, 1, __ATOMIC_ACQ_REL);
}


void
VmdbCnxRelease(VmdbCnx *cnx, VmdbDb *db)
{
   // The last release runs the destroy request on this thread, so cnx must not be touched
   // afterwards. It must be called without cnx->lock held, because the request takes rpcLock first
   // and finally destroys the locks.
   uint32_t left = __atomic_sub_fetch(&cnx->refCount, 1, __ATOMIC_ACQ_REL);
   if (left == 0) {
      VmdbCnxRunRequest(cnx, db, VMDBCNX_REQ_DESTROY, NULL);
   }
}

/* --- sends and the pump ------------------------------------------------ */

VmdbError
VmdbCnxAsyncSend(VmdbCnx *cnx)
{
   if (cnx->pipe == NULL) {
      return VMDB_E_PIPE_BROKEN;
   }
   // The completion gets the connection number, so it finds nothing if the connection is gone by
   // then. On failure the connection is disconnected before this returns, and the caller must
   // expect cnx->pipe to be NULL.
   VmdbError e = cnx->pipe->SendAsync(cnx->pipe, VmdbCnxOnSendDone, VmdbCnxNumberData(cnx));
   if (e < 0) {
      VmdbCnxDisconnect(cnx, e);
      return e;
   }
   return e;
}


static void
VmdbCnxDispatch(VmdbCnx *cnx)
{
   // Callbacks run from here may publish, fail to send and disconnect, and VmdbCnxDisconnect
   // dispatches again. The flag turns that nested call into a no-op.
   if (cnx->dispatching || cnx->ctx == NULL) {
      return;
   }
   cnx->dispatching = 1;
   int alive = VmdbCtxDispatch(cnx->ctx);
   cnx->dispatching = 0;
   VERIFY(alive != 0);
}


// Drives the connection as far as it can go without waiting: takes in ready sections, dispatches
// local changes, sends the next queued commit, starts a send and arms a receive. Called with
// cnx->lock held; an error has already disconnected the connection when it is returned.
VmdbError
VmdbCnxRecvAndPump(VmdbCnx *cnx)
{
   if (cnx->pipe == NULL) {
      VmdbCnxDisconnect(cnx, VMDB_E_PIPE_BROKEN);
      return VMDB_E_PIPE_BROKEN;
   }
   VmdbPipe2 *pipe = cnx->pipe;
   // A section handler or a dispatch may disconnect and drop the connection's own reference; this
   // one keeps the local pipe pointer valid until the loop is done.
   pipe->Retain(pipe);
   uint32_t mask =
      cnx->role == VMDB_CNX_PUBLISHER ? VMDBCNX_MASK_PUBLISHER : VMDBCNX_MASK_SUBSCRIBER;
   VmdbError e = 0;
   for (;;) {
      uint32_t status = pipe->GetStatus(pipe);
      // Ready messages are used up before anything new is sent or armed, one section per turn.
      // While a send is in progress they wait, and the send's completion pumps again.
      if ((status & VMDBPIPE_MSG_READY) && !(status & VMDBPIPE_SEND_ARMED)) {
         e = VmdbCnxRecvSection(cnx, mask, NULL);
         if (e < 0) {
            break;
         }
         // Handling a section can disconnect without returning an error, so the pipe is tested
         // again before the next turn.
         if (cnx->pipe == NULL) {
            e = VMDB_E_PIPE_BROKEN;
            break;
         }
         continue;
      }
      if (!(status & VMDBPIPE_SEND_ARMED)) {
         VmdbCnxDispatch(cnx);
         if (cnx->pipe == NULL) {
            pipe->Release(pipe);
            VmdbCnxDisconnect(cnx, VMDB_E_PIPE_BROKEN);
            return VMDB_E_PIPE_BROKEN;
         }
      }
      // The dispatch may have published changes and even started a send, so the status read at the
      // top of the turn is out of date.
      status = pipe->GetStatus(pipe);
      // Only the oldest commit goes out, and commitSent keeps later turns from sending it twice or
      // starting on the next one. With A and B queued, B is not sent while A is still at the head
      // with the flag set.
      if (cnx->role != VMDB_CNX_PUBLISHER && !(status & VMDBPIPE_SEND_ARMED) &&
          cnx->commitQueue != NULL && !cnx->commitSent) {
         VmdbCnxQueuedCommit *q = cnx->commitQueue;
         e = VmdbCnxSendTuples(cnx, q->mountPath, q->list);
         if (e < 0) {
            break;
         }
         cnx->commitSent = 1;
         status = pipe->GetStatus(pipe);
      }
      if (!(status & VMDBPIPE_SEND_ARMED) && (status & VMDBPIPE_UNSENT)) {
         e = VmdbCnxAsyncSend(cnx);
         if (e < 0) {
            break;
         }
         status = pipe->GetStatus(pipe);
      }
      // A receive is already waiting and will call back, so a second one must not be armed.
      if (status & VMDBPIPE_RECV_ARMED) {
         e = 0;
         break;
      }
      e = pipe->RecvAsync(pipe, VmdbCnxOnRecvReady, VmdbCnxNumberData(cnx));
      // A result of 1 ends the pump and leaves the rest to the callback. Another non-negative
      // result goes round again with a fresh status.
      if (e < 0 || e == 1) {
         break;
      }
   }
   pipe->Release(pipe);
   // This is harmless when the connection was already disconnected inside the loop, since
   // VmdbCnxDisconnect returns at once without a pipe.
   if (e < 0) {
      VmdbCnxDisconnect(cnx, e);
   }
   return e;
}

/* --- publication ------------------------------------------------------- */

static VmdbCnxSub *
VmdbCnxSubFromData(VmdbCnx *cnx, uint64_t data)
{
   // The callback data is a subscription's address. It is compared with the current ones before
   // use, so a late callback for a removed subscription yields NULL instead of a stale pointer.
   for (int32_t i = 0; i < cnx->subCount; i++) {
      if ((uint64_t)(uintptr_t)cnx->subs[i] == data) {
         return cnx->subs[i];
      }
   }
   return NULL;
}


static void
VmdbCnxPublish(VmdbCnx *cnx, VmdbCnxSub *sub, VmdbUpdate *list)
{
   if (cnx->pipe == NULL) {
      return;
   }
   VmdbCnxPathSet *taken = NULL;
   // The pending set is swapped for an empty one under the database lock, and the sends then run
   // without that lock. If the new set cannot be allocated, the old one stays and its paths wait
   // for a later publication.
   VmdbDb_Lock(cnx->db);
   VmdbCnxPathSet *pending = (VmdbCnxPathSet *)cnx->pendingSchema;
   if (pending != NULL && !pending->empty()) {
      VmdbCnxPathSet *fresh = new (std::nothrow) VmdbCnxPathSet();
      if (fresh != NULL) {
         taken = pending;
         cnx->pendingSchema = fresh;
      }
   }
   VmdbDb_Unlock(cnx->db);
   VmdbError e = 0;
   if (taken != NULL) {
      // Newly declared schema paths go out ahead of the tuples, so the peer hears of a path before
      // it gets a value under it. The first failure skips both the remaining paths and the tuples.
      for (const std::string &p : *taken) {
         const char *one = p.c_str();
         e = VmdbCnxSendSchema(cnx, &one, 1);
         if (e < 0) {
            break;
         }
      }
      delete taken;
   }
   if (e >= 0) {
      e = VmdbCnxSendTuples(cnx, sub->localPath, list);
   }
   // The user name is written only while the element still exists, so a removed connection is not
   // brought back by it. The path is used as a prefix as it stands and so has to end in a slash.
   if (e >= 0 && cnx->user != NULL && Vmdb_IsUnset(cnx->ctx, cnx->path) == 0) {
      char userPath[VMDB_MAX_PATH + 8];
      snprintf(userPath, sizeof userPath, "%suser", cnx->path);
      Vmdb_SetCtxParam(cnx->ctx, VMDB_PARAM_TRUSTED, 1);
      uint8_t modified = 0;
      Vmdb_SetIfModified(cnx->ctx, userPath, cnx->user, &modified);
      Vmdb_SetCtxParam(cnx->ctx, VMDB_PARAM_TRUSTED, 0);
   }
   if (e < 0) {
      VmdbCnxDisconnect(cnx, e);
   }
}


void
VmdbCnxNoteSchema(VmdbDb *db, const char *path)
{
   // Takes no lock itself, yet walks the connections tree and edits sets that VmdbCnxPublish swaps
   // under the database lock, so the caller must hold that lock.
   RbStrTree t;
   VmdbDbTreeHandle(db, db->root->connections, nullptr, &t);
   if (t.header == NULL) {
      return;
   }
   for (RbStrTreeNode *n = RbTree_First(&t); n != NULL; n = RbTree_Next(&t, n)) {
      VmdbCnx *cnx = (VmdbCnx *)(uintptr_t)n->value;
      VmdbCnxPathSet *set = (VmdbCnxPathSet *)cnx->pendingSchema;
      if (cnx->role != VMDB_CNX_PUBLISHER || cnx->subCount == 0 || set == NULL) {
         continue;
      }
      bool under = false;
      for (int32_t i = 0; i < cnx->subCount && !under; i++) {
         // The first argument is the prefix: the declared path has to lie at or below the
         // subscription's local path.
         under = VmdbUtil_StartsWith(cnx->subs[i]->localPath, path);
      }
      if (!under) {
         continue;
      }
      /* The greatest entry not after path covers it when it is its prefix. */
      auto it = set->upper_bound(path);
      // One neighbour is enough because no entry in the set is a prefix of another. With /a/b/ in
      // the set, /a/b/c/ finds it just before its own place and is skipped.
      if (it != set->begin() && VmdbUtil_StartsWith(std::prev(it)->c_str(), path)) {
         continue;
      }
      // An insertion that runs out of memory skips this connection only; the others are still
      // updated.
      try {
         it = set->insert(path).first;
      } catch (...) {
         continue;
      }
      // Entries below the new path follow it directly in sort order and are now covered by it.
      // Adding /a/ to a set with /a/b/ and /a/c/ leaves just /a/, which keeps the set free of
      // nested paths.
      for (++it; it != set->end() && VmdbUtil_StartsWith(path, it->c_str());) {
         it = set->erase(it);
      }
   }
}


static void
VmdbCnxControlCb(void *clientData, uint64_t callbackData, VmdbUpdate *list)
{
   VmdbCnx *cnx = (VmdbCnx *)clientData;
   // Non-zero data names a subscription whose changes are to be published. The two registrations
   // made in VmdbAddConnection pass 0 and go on to the control checks below.
   if (callbackData != 0) {
      VmdbCnxSub *sub = VmdbCnxSubFromData(cnx, callbackData);
      if (sub != NULL) {
         VmdbCnxPublish(cnx, sub, list);
      }
      return;
   }
   // Unsetting the connection's element is how it is removed from the database side: this drops
   // its mounts and the tree's reference.
   if (Vmdb_IsUnset(cnx->ctx, cnx->path) != 0) {
      VmdbDbRemoveCnx(cnx->db, cnx->path);
      return;
   }
   char newPath[VMDB_MAX_PATH + 16];
   snprintf(newPath, sizeof newPath, "%smountState/new/", cnx->typePath);
   // A pending mount request is taken up only when no subscribe exchange is running; otherwise it
   // stays in the database.
   if (Vmdb_IsUnset(cnx->ctx, newPath) == 0 && cnx->asyncSubscribe == NULL) {
      VmdbCnxStartMount(cnx);
   }
}

/* --- poll callbacks ---------------------------------------------------- */

/*
 * The shared body of the two I/O callbacks; which: 0 send, 1 receive.
 * A hook that takes the call over gets the I/O completed now and runs
 * the call again later, when it declines and the pump runs.
 */
static void
VmdbCnxOnIO(void *clientData, int which, void (*self)(void *))
{
   VmdbCnx *cnx = VmdbCnxFromIndex((uint32_t)(uintptr_t)clientData);
   if (cnx == NULL) {
      return;
   }
   // db is saved first because the final release may free the connection. Every path from here
   // must reach that release, as the lookup added a reference.
   VmdbDb *db = cnx->db;
   MXUser_AcquireRecLock(cnx->lock);
   if (cnx->pipe != NULL) {
      bool hooked = VmdbCnxHasDispatchHook(cnx);
      bool taken = hooked && VmdbCnxHookTakesCall(cnx, self, clientData);
      VmdbError e = 0;
      if (!hooked || taken) {
         e = cnx->pipe->CheckIOCompletion(cnx->pipe, which);
      }
      if (e < 0) {
         VmdbCnxDisconnect(cnx, e);
      } else if (!taken) {
         VmdbCnxRecvAndPump(cnx);
      }
   }
   // The connection lock goes before the reference: if this is the last one, the release takes
   // rpcLock, which must come before the connection lock.
   MXUser_ReleaseRecLock(cnx->lock);
   VmdbCnxRelease(cnx, db);
}


static void
VmdbCnxOnSendDone(void *clientData)
{
   VmdbCnxOnIO(clientData, 0, VmdbCnxOnSendDone);
}


static void
VmdbCnxOnRecvReady(void *clientData)
{
   VmdbCnxOnIO(clientData, 1, VmdbCnxOnRecvReady);
}


static void
VmdbCnxOnChange(void *clientData)
{
   VmdbCnx *cnx = VmdbCnxFromIndex((uint32_t)(uintptr_t)clientData);
   if (cnx == NULL) {
      return;
   }
   VmdbDb *db = cnx->db;
   MXUser_AcquireRecLock(cnx->lock);
   /* While a send runs, its completion pumps and dispatches later. */
   if (!VmdbCnxSendBusy(cnx)) {
      VmdbCnxDispatch(cnx);
      // Dispatching may have queued output, or may have lost the pipe. Leftover output is sent
      // from here, unless the dispatch already started a send.
      if (cnx->pipe != NULL && (cnx->pipe->GetStatus(cnx->pipe) & VMDBPIPE_UNSENT) &&
          !VmdbCnxSendBusy(cnx)) {
         VmdbCnxAsyncSend(cnx);
      }
   }
   MXUser_ReleaseRecLock(cnx->lock);
   VmdbCnxRelease(cnx, db);
}


static void
VmdbCnxWatchdog(void *clientData)
{
   VmdbCnx *cnx = VmdbCnxFromIndex((uint32_t)(uintptr_t)clientData);
   if (cnx == NULL) {
      return;
   }
   VmdbDb *db = cnx->db;
   MXUser_AcquireRecLock(cnx->lock);
   if (!VmdbCnxHookTakesCall(cnx, VmdbCnxWatchdog, clientData) && VmdbCnxSendBusy(cnx)) {
      // The old value is compared. Counting from 0, the first two ticks that find a send in
      // progress see 0 and 1 and pass; the third sees 2 and disconnects with a timeout.
      if (cnx->watchdogTicks++ > 1) {
         VmdbCnxDisconnect(cnx, VMDB_E_TIMEOUT);
      }
   }
   MXUser_ReleaseRecLock(cnx->lock);
   VmdbCnxRelease(cnx, db);
}

/* --- disconnect, removal, destruction ---------------------------------- */

static void
VmdbCnxCompleteAsync(VmdbCnx *cnx, VmdbError code)
{
   if (cnx->asyncVersion != NULL) {
      cnx->asyncVersion->step(cnx, code);
   }
   // Read only after the version step has run, so a change that step made to asyncSubscribe is
   // taken into account.
   if (cnx->asyncSubscribe != NULL) {
      cnx->asyncSubscribe->step(cnx, code);
   }
}


void
VmdbCnxDisconnect(VmdbCnx *cnx, VmdbError code)
{
   // A missing pipe marks a connection already disconnected, so repeated and nested calls do
   // nothing and the first error code is the one recorded.
   if (cnx->pipe == NULL) {
      return;
   }
   if (cnx->role == VMDB_CNX_PUBLISHER && VmdbCnxHasTimers(cnx)) {
      cnx->poll->RemoveTimerCb(cnx->poll, VmdbCnxWatchdog, VmdbCnxNumberData(cnx));
   }
   VmdbPipe2 *pipe = cnx->pipe;
   // Cleared before the release and before anything is dispatched, so code called from below
   // already sees the connection as closed and cannot send on it.
   cnx->pipe = NULL;
   pipe->Release(pipe);
   Log_Info("%s: Disconnect: closed pipe for %s cnx '%s' (%d)\n", "VmdbCnxDisconnect",
            cnx->role == VMDB_CNX_PUBLISHER ? "pub" : "sub", cnx->path, code);
   if (cnx->ctx != NULL && cnx->path[0] != '\0') {
      // After an error, changes still waiting are dispatched first. Code 0, used by the destroy
      // request, skips this and also leaves lastError unwritten.
      if (code < 0) {
         VmdbCnxDispatch(cnx);
      }
      // The context may already be trusted when this is called, so the earlier setting is saved
      // and put back rather than cleared.
      uint64_t trusted = 0;
      Vmdb_GetCtxParam(cnx->ctx, VMDB_PARAM_TRUSTED, &trusted);
      Vmdb_SetCtxParam(cnx->ctx, VMDB_PARAM_TRUSTED, 1);
      if (Vmdb_SetCurrentPath(cnx->ctx, cnx->path) >= 0 &&
          Vmdb_BeginTransaction(cnx->ctx) >= 0) {
         if (code < 0) {
            Vmdb_SetInt(cnx->ctx, "lastError", code);
         }
         // A publisher's element goes away with its pipe. A subscriber's element stays, so
         // lastError can still be read there.
         if (cnx->role == VMDB_CNX_PUBLISHER) {
            Vmdb_Unset(cnx->ctx, cnx->path);
         }
         Vmdb_EndTransaction(cnx->ctx, true);
      }
      Vmdb_SetCtxParam(cnx->ctx, VMDB_PARAM_TRUSTED, trusted);
   }
   if (cnx->role != VMDB_CNX_PUBLISHER) {
      // Waiting version and subscribe steps hear of the code last, when the pipe is gone and the
      // element has been updated.
      VmdbCnxCompleteAsync(cnx, code);
   }
}


/* Takes every mount-table entry of this connection out (database lock held). */
static void
VmdbCnxDropMounts(VmdbCnx *cnx)
{
   VmdbDb *db = cnx->db;
   RbPathTree mounts;
   VmdbDbTreeHandle(db, db->root->mounts, nullptr, &mounts);
   for (RbPathTreeNode *n = RbTree_First(&mounts); n != NULL;) {
      // The following node is fetched first because erasing n would leave nothing to step from.
      RbPathTreeNode *next = RbTree_Next(&mounts, n);
      if (n->value == (uint64_t)(uintptr_t)cnx) {
         RbTree_Erase(&mounts, n);
      }
      n = next;
   }
}


static VmdbError
VmdbDbRemoveOneCnx(VmdbDb *db, const char *path)
{
   VmdbDb_Lock(db);
   RbStrTree t;
   VmdbDbTreeHandle(db, db->root->connections, nullptr, &t);
   RbStrTreeNode *n = RbTree_Find(&t, path);
   if (n == NULL) {
      VmdbDb_Unlock(db);
      // An unknown path counts as success, so removing a connection twice does no harm.
      return 0;
   }
   VmdbCnx *cnx = (VmdbCnx *)(uintptr_t)n->value;
   Log_Info("%s: Removing Cnx from Db for '%s'\n", "VmdbDbRemoveCnx", path);
   VmdbCnxDropMounts(cnx);
   RbTree_Erase(&t, n);
   // Cleared while the lock is held, which tells VmdbCnxDestroy that the tree entry and mounts are
   // already gone.
   cnx->connected = 0;
   VmdbDb_Unlock(db);
   // The tree's reference is dropped only after unlocking: the last release takes the connection's
   // locks, and those come before the database lock.
   VmdbCnxRelease(cnx, db);
   return 0;
}


/* Runs fn on every element of "/db/connection/#"; 1 when the walk ended. */
static VmdbError
VmdbCnxForEachElement(VmdbDb *db, VmdbError (*fn)(VmdbDb *db, const char *path))
{
   VmdbCtx *ctx = NULL;
   VmdbError r = Vmdb_AllocCtx(db, &ctx);
   if (r < 0) {
      return r;
   }
   ctx->state->options |= VMDB_CTX_OPT_TRUSTED;
   char child[VMDB_MAX_PATH];
   r = Vmdb_GetFirstChild(ctx, "/db/connection/", child);
   while (r == 0) {
      char abs[VMDB_MAX_PATH];
      char next[VMDB_MAX_PATH];
      r = Vmdb_GetAbsPath(ctx, child, abs);
      if (r < 0) {
         break;
      }
      /* The next element first: fn may take this one away. */
      r = Vmdb_GetNextSibling(ctx, abs, next);
      // The result of fn is ignored, so one failing element does not stop the walk; r keeps the
      // result of the sibling lookup, which decides whether to go on.
      fn(db, abs);
      strcpy(child, next);
   }
   Vmdb_FreeCtx(ctx);
   return r < 0 && r != VMDB_E_NOT_FOUND ? r : 1;
}


VmdbError
VmdbDbRemoveCnx(VmdbDb *db, const char *path)
{
   if (path != NULL) {
      return VmdbDbRemoveOneCnx(db, path);
   }
   return VmdbCnxForEachElement(db, VmdbDbRemoveOneCnx);
}


void
Vmdb_DropConnections(VmdbDb *db)
{
   VmdbDbRemoveCnx(db, NULL);
}


void
VmdbCnxFreeList(VmdbDb *db, VmdbUpdate *first)
{
   while (first != NULL) {
      // Path and value are separate database allocations, and next has to be saved before the
      // update itself is freed. VmdbCnxFreeQueued holds the database lock around this.
      VmdbUpdate *next = first->next;
      VmdbDb_FreeAt(db, first->pathOffset);
      VmdbDb_FreeAt(db, first->valueOffset);
      VmdbDb_Free(db, first);
      first = next;
   }
}


/* Takes the oldest queued commit off the queue. */
VmdbCnxQueuedCommit *
VmdbCnxDequeue(VmdbCnx *cnx)
{
   VmdbCnxQueuedCommit *q = cnx->commitQueue;
   if (q == NULL) {
      return NULL;
   }
   // The queue is a ring with the oldest commit at its head, so a commit linked to itself is the
   // last one. Taking A from A, B, C makes B the head and links C and B to each other.
   if (q->next == q) {
      cnx->commitQueue = NULL;
   } else {
      q->prev->next = q->next;
      q->next->prev = q->prev;
      cnx->commitQueue = q->next;
   }
   // The removed commit is made a ring of one, so it no longer points into the queue.
   q->next = q->prev = q;
   return q;
}


void
VmdbCnxFreeQueued(VmdbCnx *cnx, VmdbCnxQueuedCommit *q)
{
   // The commit must already be off the queue. Its update list and mount path belong to the
   // database pool and need the lock; the record itself comes from the heap.
   VmdbDb_Lock(cnx->db);
   VmdbCnxFreeList(cnx->db, q->list);
   VmdbDb_Free(cnx->db, q->mountPath);
   VmdbDb_Unlock(cnx->db);
   free(q);
}


static void
VmdbCnxDestroyLocks(VmdbCnx *cnx)
{
   MXUser_DestroyRecLock(cnx->lock);
   MXUser_DestroyExclLock(cnx->rpcBarrierLock);
   MXUser_DestroyExclLock(cnx->rpcLock);
}


static void
VmdbCnxDestroy(VmdbCnx *cnx)
{
   VmdbDb *db = cnx->db;
   VmdbDb_Lock(db);
   if (cnx->connected) {
      RbStrTree t;
      VmdbDbTreeHandle(db, db->root->connections, nullptr, &t);
      RbStrTreeNode *n = RbTree_Find(&t, cnx->path);
      // The path alone is not enough: the entry is erased only when it still names this
      // connection.
      if (n != NULL && n->value == (uint64_t)(uintptr_t)cnx) {
         VmdbCnxDropMounts(cnx);
         RbTree_Erase(&t, n);
      }
      cnx->connected = 0;
   }
   if (cnx->user != NULL) {
      cnx->pool.Free(&cnx->pool, cnx->user);
      cnx->user = NULL;
   }
   // Deleted under the database lock because VmdbCnxNoteSchema may be adding paths to the set
   // under the same lock.
   delete (VmdbCnxPathSet *)cnx->pendingSchema;
   cnx->pendingSchema = NULL;
   VmdbDb_Unlock(db);
   VmdbCnx_ClearRecord(cnx);
   if (cnx->pipe != NULL) {
      cnx->pipe->Release(cnx->pipe);
      cnx->pipe = NULL;
   }
   if (cnx->wqNode != NULL) {
      WQPoolView v;
      VmdbDbWQPoolView(db, &v);
      bool removed = true;
      WQPool_Remove(&v, cnx->wqNode, &removed);
      cnx->wqNode = NULL;
   }
   if (cnx->ctx != NULL) {
      /*
       * Its poll entry calls back with the connection number, which finds
       * nothing once the record is gone: no queued dispatch is owed, and
       * none could run once the entry's removal is pending.
       */
      VmdbDb_Lock(db);
      cnx->ctx->state->dispatchQueued = 0;
      VmdbDb_Unlock(db);
      Vmdb_FreeCtx(cnx->ctx);
      cnx->ctx = NULL;
   }
   if (cnx->poll != NULL) {
      cnx->poll->Release(cnx->poll);
      cnx->poll = NULL;
   }
   int pending = 0;
   for (VmdbCnxQueuedCommit *q = VmdbCnxDequeue(cnx); q != NULL; q = VmdbCnxDequeue(cnx)) {
      VmdbCnxFreeQueued(cnx, q);
      pending++;
   }
   if (pending > 0) {
      Log_Warning("Destroyed VmdbCnx object with %d pending, async transactions.\n",
                  pending);
   }
   // Inside a request, VmdbCnxRunRequest still holds rpcLock and the connection lock, so freeing
   // is left to it through destroyPending. Without a request, as for a half-made connection, the
   // record goes right away.
   if (cnx->request != 0) {
      cnx->destroyPending = 1;
   } else {
      VmdbCnxDestroyLocks(cnx);
      free(cnx);
   }
}


static VmdbError
VmdbCnxRequestDestroy(VmdbCnx *cnx)
{
   // Leaves the table first, so poll callbacks that fire from now on find nothing.
   VmdbCnxTableRemove(cnx);
   VmdbCtx *clone = NULL;
   if (cnx->ctx != NULL) {
      // The clean-up below needs a trusted context; setting the option on a clone leaves the
      // connection's own context as it is.
      VERIFY(Vmdb_CloneCtx(cnx->ctx, VMDB_CLONE_NOTIFY, &clone) >= 0);
      clone->state->options |= VMDB_CTX_OPT_TRUSTED;
   }
   VmdbCnxDisconnect(cnx, 0);
   while (cnx->subCount > 0) {
      VmdbCnxSub *s = cnx->subs[cnx->subCount - 1];
      char local[VMDB_MAX_PATH];
      // The local path is copied because VmdbCnxRemovePath may free the subscription. The loop
      // relies on that call lowering subCount; taking the last one each time avoids skipping any.
      strcpy(local, s->localPath);
      VmdbCnxRemovePath(cnx, s->peerPath);
      // Data mounted by a subscriber goes with the connection, while a publisher's local paths
      // hold its own data and are left alone.
      if (cnx->role != VMDB_CNX_PUBLISHER && clone != NULL) {
         Vmdb_Unset(clone, local);
      }
   }
   if (clone != NULL) {
      if (cnx->path[0] != '\0') {
         Vmdb_UnregisterCallback(clone, cnx->path, 0);
         Vmdb_Unset(clone, cnx->path);
      }
      Vmdb_FreeCtx(clone);
   }
   VmdbCnxDestroy(cnx);
   return 0;
}


static VmdbError
VmdbCnxRequestFlush(VmdbCnx *cnx)
{
   if (cnx->role != VMDB_CNX_PUBLISHER || cnx->pipe == NULL) {
      return 1;
   }
   // Lets a running send finish, pumps to send what was left over, waits for that send and pumps
   // once more. The pipe is tested between the steps because a pump can disconnect.
   VmdbError e = cnx->pipe->WaitSendDone(cnx->pipe, vmdbCnxWaitMs);
   if (e >= 0 && cnx->pipe != NULL && VmdbCnxSendBusy(cnx)) {
      e = VMDB_E_FAIL;
   }
   if (e >= 0) {
      e = VmdbCnxRecvAndPump(cnx);
   }
   if (e >= 0 && cnx->pipe != NULL) {
      e = cnx->pipe->WaitSendDone(cnx->pipe, vmdbCnxWaitMs);
   }
   if (e >= 0 && cnx->pipe != NULL) {
      e = VmdbCnxRecvAndPump(cnx);
   }
   if (e < 0) {
      VmdbCnxDisconnect(cnx, e);
      return e;
   }
   return 0;
}


static VmdbError
VmdbCnxDoRequest(VmdbCnx *cnx, uint32_t type, const uint64_t *args)
{
   switch (type) {
   case VMDBCNX_REQ_COMMIT:
      return VmdbCnxSyncCommit(cnx, args);
   case VMDBCNX_REQ_DESTROY:
      return VmdbCnxRequestDestroy(cnx);
   case VMDBCNX_REQ_FLUSH:
      return VmdbCnxRequestFlush(cnx);
   case VMDBCNX_REQ_COMMIT_ASYNC:
      return VmdbCnxAsyncCommit(cnx, args);
   default:
      NOT_REACHED();
   }
}


VmdbError
VmdbCnxRunRequest(VmdbCnx *cnx, VmdbDb *db, uint32_t type, const uint64_t *args)
{
   // Lets one request run at a time and is taken before the connection lock. A non-zero request
   // also tells VmdbCnxDestroy that this function will do the freeing.
   MXUser_AcquireExclLock(cnx->rpcLock);
   cnx->request = type;
   if (db == NULL || db->serial != cnx->handleSerial) {
      NOT_IMPLEMENTED();
   }
   MXUser_AcquireRecLock(cnx->lock);
   VmdbError r = VmdbCnxDoRequest(cnx, type, args);
   MXUser_ReleaseRecLock(cnx->lock);
   cnx->request = 0;
   MXUser_ReleaseExclLock(cnx->rpcLock);
   // Both locks have to be released before they can be destroyed. Any request but a destroy
   // reports a broken pipe here, since the connection it worked on no longer exists.
   if (cnx->destroyPending) {
      VmdbCnxDestroyLocks(cnx);
      free(cnx);
      return type == VMDBCNX_REQ_DESTROY ? r : VMDB_E_PIPE_BROKEN;
   }
   return r;
}


/* The work-queue node is never signalled: requests run on the caller's thread. */
static void
VmdbCnxRunQueuedRequest(void *clientData)
{
   VmdbCnx *cnx = (VmdbCnx *)clientData;
   MXUser_AcquireRecLock(cnx->lock);
   cnx->requestResult = VmdbCnxDoRequest(cnx, cnx->request, cnx->requestArgs);
   MXUser_ReleaseRecLock(cnx->lock);
   MXUser_ReleaseExclLock(cnx->rpcBarrierLock);
}


static VmdbError
VmdbCnxFlushOne(VmdbDb *db, const char *path)
{
   VmdbDb_Lock(db);
   RbStrTree t;
   VmdbDbTreeHandle(db, db->root->connections, nullptr, &t);
   RbStrTreeNode *n = RbTree_Find(&t, path);
   VmdbCnx *cnx = n != NULL ? (VmdbCnx *)(uintptr_t)n->value : NULL;
   if (cnx != NULL) {
      // Retained before the database lock is released: until then the tree's own reference keeps
      // the count above zero.
      VmdbCnxRetain(cnx);
   }
   VmdbDb_Unlock(db);
   if (cnx == NULL) {
      return 1;
   }
   // A missing connection and a non-publisher both give 1, meaning there was nothing to flush.
   if (cnx->role != VMDB_CNX_PUBLISHER) {
      VmdbCnxRelease(cnx, db);
      return 1;
   }
   VmdbError r = VmdbCnxRunRequest(cnx, db, VMDBCNX_REQ_FLUSH, NULL);
   VmdbCnxRelease(cnx, db);
   return r;
}


VmdbError
Vmdb_FlushConnection(VmdbDb *db, const char *path)
{
   if (path != NULL) {
      return VmdbCnxFlushOne(db, path);
   }
   return VmdbCnxForEachElement(db, VmdbCnxFlushOne);
}


VmdbError
VmdbCnxGetMountCnxPath(VmdbDb *db, const char *path, char *out)
{
   VmdbDb_Lock(db);
   RbPathTree mounts;
   VmdbDbTreeHandle(db, db->root->mounts, nullptr, &mounts);
   RbPathTreeNode *m = VmdbDb_FindMount(&mounts, path);
   VmdbError r = 1;
   out[0] = '\0';
   if (m != NULL && m->value != 0) {
      // The path is copied out under the lock, as the connection could be removed right after it.
      // out needs room for VMDB_MAX_PATH bytes and is an empty string when 1 is returned.
      snprintf(out, VMDB_MAX_PATH, "%s", ((VmdbCnx *)(uintptr_t)m->value)->path);
      r = 0;
   }
   VmdbDb_Unlock(db);
   return r;
}

/* --- mount state ------------------------------------------------------- */

void
VmdbCnxUpdateMountStateVal(VmdbCnx *cnx)
{
   if (cnx->ctx == NULL || cnx->path[0] == '\0') {
      return;
   }
   VmdbCtx *c = NULL;
   if (Vmdb_CloneCtx(cnx->ctx, VMDB_CLONE_NAME | VMDB_CLONE_NOTIFY, &c) < 0) {
      return;
   }
   c->state->options |= VMDB_CTX_OPT_TRUSTED;
   VmdbError e = 0;
   // Without this test, the writes below could bring a removed element back.
   if (Vmdb_IsUnset(c, cnx->path) != 0) {
      Vmdb_FreeCtx(c);
      return;
   }
   e = Vmdb_BeginTransaction(c);
   if (e >= 0) {
      e = Vmdb_SetCurrentPath(c, cnx->typePath);
   }
   if (e >= 0) {
      // The whole table is dropped and rebuilt inside one transaction, so an error rolls back to
      // the previous entries instead of leaving half a list.
      e = Vmdb_Unset(c, "mountState/val/path/");
   }
   for (int32_t i = 0; e >= 0 && i < cnx->subCount; i++) {
      char elem[64];
      char rel[VMDB_MAX_PATH + 16];
      // Entries are numbered from 1 in hexadecimal: subscription 0 becomes #1, 9 becomes #a and 15
      // becomes #10.
      snprintf(elem, sizeof elem, "mountState/val/path/#%x/", (unsigned)(i + 1));
      snprintf(rel, sizeof rel, "%slocal", elem);
      e = Vmdb_Set(c, rel, cnx->subs[i]->localPath);
      if (e >= 0 && cnx->role != VMDB_CNX_PUBLISHER) {
         snprintf(rel, sizeof rel, "%sremote", elem);
         e = Vmdb_Set(c, rel, cnx->subs[i]->peerPath);
      }
   }
   // An error of -30 is not logged, but it still makes the transaction roll back.
   if (e < 0 && e != -30) {
      Log_Warning("%s failed: %s\n", "VmdbCnxUpdateMountStateVal", Vmdb_GetErrorText(e));
   }
   Vmdb_EndTransaction(c, e >= 0);
   Vmdb_FreeCtx(c);
}


void
VmdbCnxUnsetLocal(VmdbCnx *cnx, const char *localPath)
{
   if (cnx->ctx == NULL) {
      return;
   }
   VmdbCtx *c = NULL;
   if (Vmdb_CloneCtx(cnx->ctx, VMDB_CLONE_NAME, &c) < 0) {
      return;
   }
   // Trust is given to the clone alone, so the connection's own context keeps its setting.
   c->state->options |= VMDB_CTX_OPT_TRUSTED;
   Vmdb_Unset(c, localPath);
   Vmdb_FreeCtx(c);
}

/* --- creation ---------------------------------------------------------- */

VmdbError
VmdbAddConnection(VmdbDb *db, int role, VmdbPipe2 *pipe, IVmdbPoll *poll, const char *name,
                  uint32_t flags, VmdbCtx *cloneFrom, char *pathOut,
                  VmdbCnxVersionFn version, VmdbCnxCompletionFn fn, void *data)
{
   // Each step runs only while r is not negative. registered and committed record how far the work
   // got, and the error path at the end uses them to choose what has to be undone.
   VmdbCtx *ctx = NULL;
   VmdbCnx *cnx = NULL;
   bool registered = false;
   bool committed = false;
   char element[VMDB_MAX_PATH];
   char rel[VMDB_MAX_PATH];
   VmdbError r;

   r = cloneFrom != NULL ? Vmdb_CloneCtx(cloneFrom, 15, &ctx)
                         : Vmdb_AllocCtxNamed(db, name, &ctx);
   if (r < 0) {
      return r;
   }
   Vmdb_SetCtxParam(ctx, VMDB_PARAM_TRUSTED, 1);
   r = Vmdb_BeginTransaction(ctx);
   if (r >= 0) {
      r = Vmdb_NewArrayIndex(ctx, "/db/connection/#", rel);
   }
   if (r >= 0) {
      r = Vmdb_GetAbsPath(ctx, rel, element);
   }
   if (r < 0) {
      Vmdb_FreeCtx(ctx);
      return r;
   }
   // Filled in before the remaining steps, so pathOut may hold an element path even when the call
   // fails later.
   snprintf(pathOut, VMDB_MAX_PATH, "%s", element);
   r = Vmdb_SetCurrentPath(ctx, element);
   if (r >= 0) {
      r = Vmdb_Set(ctx, "type", role == VMDB_CNX_PUBLISHER ? "pub" : "sub");
   }
   if (r >= 0) {
      // The zeroed record matters: index 0 means not in the table, connected 0 not in the tree,
      // and NULL pointers let VmdbCnxDestroy clean up a half-made connection.
      cnx = (VmdbCnx *)calloc(1, sizeof *cnx);
      r = cnx != NULL ? 0 : VMDB_E_NOMEM;
   }
   if (r >= 0) {
      cnx->handleSerial = db->serial;
      MemPool_InitStdHeap(&cnx->pool);
      cnx->db = db;
      cnx->role = (uint32_t)role;
      cnx->ctx = ctx;
      cnx->pipe = pipe;
      cnx->poll = poll;
      cnx->flags = flags;
      pipe->Retain(pipe);
      poll->Retain(poll);
      char *ctxName = NULL;
      if (Vmdb_GetCtxName(ctx, NULL, &ctxName) >= 0 && ctxName != NULL) {
         size_t len = strlen(ctxName) + 1;
         cnx->user = (char *)cnx->pool.Alloc(&cnx->pool, len);
         // The name is optional. Without it user stays NULL, and VmdbCnxPublish simply writes no
         // user.
         if (cnx->user != NULL) {
            memcpy(cnx->user, ctxName, len);
         }
         free(ctxName);
      }
      cnx->pendingSchema = new (std::nothrow) VmdbCnxPathSet();
      if (cnx->pendingSchema == NULL) {
         r = VMDB_E_NOMEM;
      }
   }
   if (r >= 0) {
      snprintf(cnx->path, sizeof cnx->path, "%s", element);
      r = Vmdb_SetCurrentPath(ctx, role == VMDB_CNX_PUBLISHER ? "type/pub" : "type/sub");
   }
   if (r >= 0) {
      r = Vmdb_GetCurrentPath(ctx, cnx->typePath);
   }
   if (r >= 0) {
      const char *hash = strrchr(element, '#');
      VERIFY(hash != NULL);
      size_t n = strlen(hash + 1);
      // The element ends in a slash, which becomes an underscore: for /db/connection/#3/ the text
      // after the hash is 3/, n is 2 and the tag is 3_. An empty text is refused because n - 1
      // would then lie outside the array.
      if (n == 0 || n >= sizeof cnx->tag) {
         r = VMDB_E_INVALID_PATH;
      } else {
         memcpy(cnx->tag, hash + 1, n + 1);
         cnx->tag[n - 1] = '_';
      }
   }
   if (r >= 0) {
      cnx->lock = MXUser_CreateRecLock("vmdbCnxLock", 0xF0005530);
      cnx->rpcBarrierLock = MXUser_CreateExclLock("vmdbCnxRpcBarrierLock", 0xF0005520);
      cnx->rpcLock = MXUser_CreateExclLock("vmdbCnxRpcLock", 0xF0005510);
      if (cnx->lock == NULL || cnx->rpcBarrierLock == NULL || cnx->rpcLock == NULL) {
         r = VMDB_E_NOMEM;
      }
   }
   if (r >= 0) {
      /* The database tree's reference. */
      cnx->refCount = 1;
      VmdbDb_Lock(db);
      RbStrTree t;
      VmdbDbTreeHandle(db, db->root->connections, nullptr, &t);
      if (RbTree_Insert(&t, cnx->path, (uint64_t)(uintptr_t)cnx) == NULL) {
         r = VMDB_E_NOMEM;
      } else {
         cnx->connected = 1;
      }
      VmdbDb_Unlock(db);
   }
   if (r >= 0) {
      registered = true;
      // With this second reference, a removal from the tree while the connection is still being
      // set up cannot free it.
      VmdbCnxRetain(cnx);   /* the creator's */
      // Held until set-up ends. Callbacks can find the connection as soon as it has a number, and
      // they wait on this lock until it is ready.
      MXUser_AcquireRecLock(cnx->lock);
      if (!VmdbCnxTableInsert(cnx)) {
         r = VMDB_E_NOMEM;
      } else {
         Log_Info("%s: cnxPath=%s, cnxIx=%d\n", "VmdbAddConnection", cnx->path,
                  (int)cnx->index);
      }
   }
   if (r >= 0) {
      // The notify function and its client data are in place before the commit and before any
      // registration, so no change can arrive without a handler.
      Vmdb_SetCtxParam(ctx, VMDB_PARAM_NOTIFY_FN, (uint64_t)(uintptr_t)VmdbCnxControlCb);
      Vmdb_SetCtxParam(ctx, VMDB_PARAM_CLIENT_DATA, (uint64_t)(uintptr_t)cnx);
      r = Vmdb_EndTransaction(ctx, true);
      committed = true;
      Vmdb_SetCtxParam(ctx, VMDB_PARAM_TRUSTED, 0);
   }
   if (r >= 0) {
      WQPoolView v;
      VmdbDbWQPoolView(db, &v);
      WQPoolNode *node = NULL;
      r = WQPoolAllocPoll(&v, poll, VmdbCnxRunQueuedRequest, cnx, &node);
      cnx->wqNode = node;
   }
   if (r >= 0) {
      r = VmdbCtxSetPollFn(ctx, poll, VmdbCnxOnChange, VmdbCnxNumberData(cnx));
   }
   if (r >= 0) {
      // Callback data 0 sends these changes to the control part of VmdbCnxControlCb, which notices
      // when the element is unset.
      r = Vmdb_RegisterCallback(ctx, cnx->path, VMDB_CB_SUBTREE | VMDB_CB_COLLECT, 0);
   }
   if (r >= 0) {
      // The next registration uses a relative path, which has to be resolved against the type's
      // path.
      r = Vmdb_SetCurrentPath(ctx, cnx->typePath);
   }
   if (r >= 0) {
      r = Vmdb_RegisterCallback(ctx, "mountState/new", 0, 0);
   }
   if (r >= 0) {
      // A subscriber opens the exchange by sending its version; the other roles start by pumping,
      // which arms a receive for the peer's first message.
      if (role == VMDB_CNX_PUBLISHER) {
         if (VmdbCnxHasTimers(cnx)) {
            r = poll->AddTimerCb(poll, VmdbCnxWatchdog, VmdbCnxNumberData(cnx),
                                 vmdbCnxWatchdogUs);
         }
         if (r >= 0) {
            r = VmdbCnxRecvAndPump(cnx);
         }
      } else if (role == VMDB_CNX_SUBSCRIBER) {
         r = VmdbCnxSendVersion(cnx);
         if (r >= 0 && version != NULL) {
            r = version(cnx, fn, data);
         }
      } else {
         r = VmdbCnxRecvAndPump(cnx);
      }
   }
   if (r >= 0) {
      MXUser_ReleaseRecLock(cnx->lock);
      // Drops the creator's reference, leaving the connections tree's to keep the connection
      // alive.
      VmdbCnxRelease(cnx, db);
      return r;
   }

   /* Take the half-made entry out again. */
   if (!committed) {
      // Rolling back also discards the new element, so no separate unset is needed.
      Vmdb_EndTransaction(ctx, false);
   } else if (!registered) {
      Vmdb_Unset(ctx, element);
   }
   if (registered) {
      MXUser_ReleaseRecLock(cnx->lock);
      // The creator's reference goes first, then the removal drops the tree's. Destruction then
      // frees ctx too, so ctx must not be freed again on this branch.
      VmdbCnxRelease(cnx, db);
      VmdbDbRemoveCnx(db, element);
   } else {
      if (cnx != NULL) {
         // Detached so that VmdbCnxDestroy does not free the context, which is freed just below
         // whether or not a record was made.
         cnx->ctx = NULL;
         VmdbCnxDestroy(cnx);
      }
      Vmdb_FreeCtx(ctx);
   }
   return r;
}


VmdbError
Vmdb_AddConnection(VmdbDb *db, int role, VmdbPipeStream *stream, IVmdbPoll *poll,
                   char *pathOut)
{
   VmdbPipe2 *pipe = VmdbPipe2OnPipe_New(stream, poll);
   if (pipe == NULL) {
      return VMDB_E_NOMEM;
   }
   // This reference spans the call: a failed attempt drops the connection's own, and the pipe must
   // last until the release below.
   pipe->Retain(pipe);
   VmdbError r = VmdbAddConnection(db, role, pipe, poll, NULL, 0, NULL, pathOut,
                                   role == VMDB_CNX_SUBSCRIBER ? VmdbCnxVersionSendRecv
                                                               : NULL,
                                   NULL, NULL);
   pipe->Release(pipe);
   return r;
}


VmdbError
Vmdb_AddConnectionAsync_Secure(VmdbDb *db, VmdbPipeStream *stream, IVmdbPoll *poll,
                               const char *name, VmdbCnxCompletionFn fn, void *data,
                               char *pathOut)
{
   VmdbPipe2 *pipe = VmdbPipe2OnPipe_New(stream, poll);
   if (pipe == NULL) {
      // A failure is reported twice, through fn with a NULL connection and through the return
      // value, so a caller that handles both must not clean up twice.
      if (fn != NULL) {
         fn(NULL, data, 0, VMDB_E_NOMEM);
      }
      return VMDB_E_NOMEM;
   }
   pipe->Retain(pipe);
   VmdbError r = VmdbAddConnection(db, VMDB_CNX_SUBSCRIBER, pipe, poll, name, 0, NULL,
                                   pathOut, VersionAsyncSendRecv, fn, data);
   if (r < 0) {
      if (fn != NULL) {
         fn(NULL, data, 0, r);
      }
   } else {
      Log_Info("%s: registered VERSION completion callback, cnx = %s\n",
               "Vmdb_AddConnectionAsync_Secure", pathOut);
   }
   pipe->Release(pipe);
   return r;
}
