/*
 * vmdbCommit.cpp --
 *
 *    The one way values change: a list of updates checked as a whole
 *    (mounts, versions, schema and protection bits, access) and then
 *    applied to the tuple tree; transactions that build such a list from
 *    a context's pending records; and the notification of subscribers,
 *    recorded at commit time and delivered per context on its Poll loop.
 */
#include <stdio.h>
#include <string.h>

#include <set>
#include <string>

#include "log.h"
#include "vm_assert.h"
#include "vmdbCtxInt.h"

// An update names its path either by pointer or by an offset into the database's memory. The
// pointer wins when both are set, so the offset matters only for a record that carries no usable
// pointer.
static inline const char *
VmdbUpdatePath(VmdbDb *db, const VmdbUpdate *u)
{
   return u->path != NULL ? u->path : VmdbCtxStr(db, u->pathOffset);
}

static inline const char *
VmdbUpdateValue(VmdbDb *db, const VmdbUpdate *u)
{
   return u->value != NULL ? u->value : VmdbCtxStr(db, u->valueOffset);
}

// The reverse of the path and value rule: here the offset wins over the pointer. Whoever relinks a
// list must therefore bring nextOffset into line with next, or a walk follows the old order.
static inline VmdbUpdate *
VmdbUpdateNext(VmdbDb *db, const VmdbUpdate *u)
{
   return u->nextOffset != 0 ? (VmdbUpdate *)VmdbDbPtr(db, u->nextOffset) : u->next;
}

// Mark kept in an update's version word. VmdbDbCheckList sets it when a verify-only connection
// names a path that has no schema node, and VmdbDb_ApplyUpdates then passes over that update
// instead of the whole list being refused.
#define VMDB_UPDATE_SKIP (1ull << 56)

/* A value as the log shows it: secrets of BINARY nodes only as a size. */
static const char *
VmdbShown(VmdbDb *db, const char *path, const char *value, char *buf, size_t size)
{
   VmdbDbSchemaNode *node = NULL;
   // A path without a schema node is still shown. The reset makes sure the formatter gets a null
   // node rather than whatever a failed lookup may have left behind.
   if (VmdbDbFindSchemaNode(db, path, &node) < 0) {
      node = NULL;
   }
   if (value == NULL) {
      snprintf(buf, size, "%s", "");
      return buf;
   }
   return VmdbDb_LogValue(node, value, buf, size);
}

// Reached only for an op other than 0 (read), 1 (set) or 2 (unset). Lists arriving over a
// connection are screened for this in VmdbDbCommitUpdates, so a bad op here means a caller in this
// process built a malformed list.
static void
VmdbInvalidAction(uint32_t op)
{
   Log_Warning("%s: Invalid update action: %d\n", "VmdbDbCommitUpdates", (int)op);
   NOT_REACHED();
}

// Logs a version conflict; a null tuple means the path has no stored record, which counts as
// version 0. The brackets show stored and offered version: with 5 stored only 6 would have been
// accepted, so an update carrying 4 is logged as [5->4].
static void
VmdbLogStale(VmdbDb *db, const VmdbUpdate *u, const VmdbTuple *tuple)
{
   const char *path = VmdbUpdatePath(db, u);
   char cur[128], val[128];
   int uv = (int)(u->version & VMDB_TUPLE_VERSION_MASK);
   VmdbShown(db, path, VmdbUpdateValue(db, u), val, sizeof val);
   if (tuple != NULL) {
      const char *cv = VmdbCtxStr(db, tuple->value);
      if (cv == NULL) {
         snprintf(cur, sizeof cur, "_UNSET_");
      } else {
         VmdbShown(db, path, cv, cur, sizeof cur);
      }
      int tv = (int)(tuple->version & VMDB_TUPLE_VERSION_MASK);
      switch (u->op) {
      case 1:
         Log_Warning("[Vmdb_Set] Stale data for path: %s (current value '%s' -> new value "
                     "'%s') [%d->%d]\n", path, cur, val, tv, uv);
         return;
      case 2:
         Log_Warning("[Vmdb_Unset] Stale data for path: %s (current value '%s') [%d->%d]\n",
                     path, cur, tv, uv);
         return;
      case 0:
         Log_Warning("[Vmdb_Get] Stale data for path: %s (current value '%s' -> new value "
                     "'%s') [%d->%d]\n", path, cur, val, tv, uv);
         return;
      default:
         VmdbInvalidAction(u->op);
      }
   }
   switch (u->op) {
   case 1:
      Log_Warning("[Vmdb_Set] Stale data for path: %s (current value is unset -> new value "
                  "'%s') [0->%d]\n", path, val, uv);
      return;
   case 2:
      Log_Warning("[Vmdb_Unset] Stale data for path: %s (current value unset) [0->%d]\n",
                  path, uv);
      return;
   case 0:
      Log_Warning("[Vmdb_Get] Stale data for path: %s (current value is unset -> new value "
                  "'%s') [0->%d]\n", path, val, uv);
      return;
   default:
      VmdbInvalidAction(u->op);
   }
}

// Serves two refusals: a path the schema doesn't know, and a set whose path is not fully resolved.
static void
VmdbLogUnknown(VmdbDb *db, const VmdbUpdate *u)
{
   const char *path = VmdbUpdatePath(db, u);
   char val[128];
   switch (u->op) {
   case 1:
      Log_Warning("[Vmdb_Set] Setting unknown path: %s to %s\n", path,
                  VmdbShown(db, path, VmdbUpdateValue(db, u), val, sizeof val));
      return;
   case 2:
      Log_Warning("[Vmdb_Unset] Unsetting unknown path: %s\n", path);
      return;
   case 0:
      Log_Warning("[Vmdb_Get] Reading unknown path: %s\n", path);
      return;
   default:
      VmdbInvalidAction(u->op);
   }
}

// Used when an update expects an existing tuple and there is none. The whole list is dumped, since
// the reason may lie in a neighbouring update rather than in the one that failed.
static void
VmdbLogList(VmdbDb *db, VmdbUpdate *first)
{
   for (VmdbUpdate *u = first; u != NULL; u = VmdbUpdateNext(db, u)) {
      const char *path = VmdbUpdatePath(db, u);
      char val[128];
      Log_Warning("%d %s = %s [%d]\n", (int)u->op, path,
                  VmdbShown(db, path, VmdbUpdateValue(db, u), val, sizeof val),
                  (int)(u->version & VMDB_TUPLE_VERSION_MASK));
   }
}

// Checks the list in passes without touching the tuple tree, so a refusal leaves the stored data
// as it was. The caller holds the database lock, and must keep holding it until the list is
// applied, or the versions compared here could move. On success mountOut is the mount shared by
// the list, null if there is none, and remote says whether that mount belongs to a connection
// other than the one the list came from.
static VmdbError
VmdbDbCheckList(VmdbDb *db, VmdbUpdate *first, VmdbCtx *ctx, VmdbCnx *cnx,
                RbPathTreeNode **mountOut, bool *remote)
{
   RbPathTree mounts;
   VmdbDbTreeHandle(db, db->root->mounts, nullptr, &mounts);
   RbPathTreeNode *mount = NULL;
   for (VmdbUpdate *u = first; u != NULL; u = VmdbUpdateNext(db, u)) {
      RbPathTreeNode *m = VmdbDb_FindMount(&mounts, VmdbUpdatePath(db, u));
      // The first update settles the mount for the list. Having no mount counts as a value too, so
      // a list that mixes a mounted path with an unmounted one is refused with -30 just like one
      // spanning two mounts.
      if (u == first) {
         mount = m;
      } else if (m != mount) {
         Log_Warning("Distributed commit between %s and %s\n", VmdbUpdatePath(db, first),
                     VmdbUpdatePath(db, u));
         return -30;
      }
   }
   *mountOut = mount;
   *remote = mount != NULL && mount->value != 0 && (VmdbCnx *)(uintptr_t)mount->value != cnx;

   // Versions are compared only for lists that stay here and come from a local caller or a
   // publisher connection. Reads are compared as well as writes, so a value that was read and has
   // since changed also fails the commit.
   if (!*remote && (cnx == NULL || cnx->role == VMDB_CNX_PUBLISHER)) {
      for (VmdbUpdate *u = first; u != NULL; u = VmdbUpdateNext(db, u)) {
         const char *path = VmdbUpdatePath(db, u);
         VmdbTuple *tuple = VmdbDbFindTuple(db, path);
         uint64_t want = u->version & VMDB_TUPLE_VERSION_MASK;
         if (tuple != NULL) {
            // An update carries the version it will create, not the one it saw: with 7 stored it
            // must bring 8. The mask is applied after the addition, so the count wraps within its
            // field and the flag bits are ignored.
            if (((tuple->version + 1) & VMDB_TUPLE_VERSION_MASK) != want) {
               VmdbLogStale(db, u, tuple);
               return -20;
            }
         } else if (want != 1) {
            VmdbLogList(db, first);
            VmdbLogStale(db, u, NULL);
            return -20;
         } else if (!VmdbDb_SchemaExists(db, path)) {
            VmdbLogUnknown(db, u);
            return -2;
         }
      }
   }

   // Indexed by op, so the order must stay read, set, unset.
   static const uint32_t kProtection[] = {VMDB_SCHEMA_READ, VMDB_SCHEMA_SET,
                                          VMDB_SCHEMA_UNSET};
   for (VmdbUpdate *u = first; u != NULL; u = VmdbUpdateNext(db, u)) {
      const char *path = VmdbUpdatePath(db, u);
      /* Every writer ends here: no set may store the wildcard as an element (copies too). */
      if (u->op == 1 && !VmdbUtil_IsResolvedPath(path)) {
         VmdbLogUnknown(db, u);
         return VMDB_E_INVALID_PATH;
      }
      VmdbDbSchemaNode *node = NULL;
      VmdbError r = VmdbDbFindSchemaNode(db, path, &node);
      if (r == 0) {
         // Only a publisher connection is held to the protection bits at this point. The range
         // test on op comes first because it guards the table index that follows.
         if (cnx != NULL && cnx->role == VMDB_CNX_PUBLISHER &&
             (u->op > 2 || !(node->flags & kProtection[u->op]))) {
            Log_Warning("Attempt to violate field protection bit: %s\n", path);
            return -37;
         }
         // Only a set has a value to check against the node's type.
         if (u->op == 1) {
            r = VmdbDbCheckDataType(db, node, path, VmdbUpdateValue(db, u));
            if (r < 0) {
               return r;
            }
         }
      } else if (cnx != NULL && (cnx->flags & VMDB_CNX_VERIFY_ONLY)) {
         u->version |= VMDB_UPDATE_SKIP;
      } else {
         VmdbLogUnknown(db, u);
         return -2;
      }
   }

   // The list-wide check has three accepted answers: 0 grants everything, -37 refuses, and 1 means
   // it could not decide for the list as a whole, so each path is then asked about separately. Any
   // other answer is treated as a broken invariant.
   VmdbError r = VmdbCtxCheckUpdatesAccess(ctx, first);
   if (r == 1) {
      for (VmdbUpdate *u = first; u != NULL; u = VmdbUpdateNext(db, u)) {
         r = VmdbCtxCheckPathAccess(ctx, NULL, VmdbUpdatePath(db, u), (int)u->op,
                                    VmdbUpdateValue(db, u));
         if (r < 0) {
            return r;
         }
      }
      return 0;
   }
   if (r == -37 || r == 0) {
      return r;
   }
   NOT_REACHED();
}

// Checks the list and then either applies it here or forwards it to the connection that owns the
// mount. On success applied, if given, becomes 1 or 0 accordingly; on error it is left alone, so
// callers must set it beforehand. VmdbCtxCommit uses it to decide who frees the list.
VmdbError
VmdbDbCommitUpdates(VmdbDb *db, VmdbUpdate *first, VmdbCtx *ctx, VmdbCnx *cnx, bool async,
                    uint8_t *applied)
{
   VmdbDb_Lock(db);
   // Tested under the lock and before the list is looked at, so a connection that has gone down
   // changes nothing.
   if (cnx != NULL && !cnx->connected) {
      VmdbDb_Unlock(db);
      return -14;
   }
   if (cnx != NULL) {
      /* A peer's bad op is refused, not a broken invariant of ours. */
      for (VmdbUpdate *u = first; u != NULL; u = VmdbUpdateNext(db, u)) {
         if (u->op > 2) {
            Log_Warning("%s: Invalid update action: %d\n", "VmdbDbCommitUpdates", (int)u->op);
            VmdbDb_Unlock(db);
            return -6;
         }
      }
   }
   RbPathTreeNode *mount = NULL;
   bool remote = false;
   VmdbError r = VmdbDbCheckList(db, first, ctx, cnx, &mount, &remote);
   if (r < 0) {
      VmdbDb_Unlock(db);
      return r;
   }
   uint64_t ctxOffset = VmdbDbOff(db, ctx->state);
   /*
    * A mount entry exists only while its connection is in the database's
    * tree, which holds a reference; ours, taken before the lock goes, keeps
    * the connection alive if it is removed while the list is forwarded.
    */
   VmdbCnx *target = remote ? (VmdbCnx *)(uintptr_t)mount->value : NULL;
   if (target != NULL) {
      VmdbCnxRetain(target);
   }
   // The local flag of the first update decides for the whole list. VmdbCtxCommit places local
   // updates last, so its list starts with a local one only when all of them are local; a mixed
   // list is forwarded whole.
   if (remote && !(first != NULL && first->local)) {
      RbPathTree mounts;
      VmdbDbTreeHandle(db, db->root->mounts, nullptr, &mounts);
      // The key belongs to the mount tree, which may change once the lock is released, so the
      // forward works on a copy.
      char *mountPath = VmdbDb_StrDup(db, RbPathTree_KeyOf(&mounts, mount));
      if (mountPath == NULL) {
         VmdbDb_Unlock(db);
         VmdbCnxRelease(target, db);
         return VMDB_E_NOMEM;
      }
      // The lock is dropped before the forward so that other threads can use the database
      // meanwhile. From here on the mount entry must not be touched; only the retained target and
      // the copied path are used.
      VmdbDb_Unlock(db);
      r = VmdbCnxCommitUpdates(target, db, mountPath, first, ctx, async);
      VmdbCnxRelease(target, db);
      // Only a synchronous forward is finished with the path at this point. An async one leaves it
      // allocated.
      if (!async) {
         VmdbDb_Free(db, mountPath);
      }
      VmdbDb_Lock(db);
      VmdbDb_Unlock(db);
      // A lost subscription is reported with the same code as stale data, so callers handle both
      // alike.
      if (r == -52) {
         Log_Warning("%s: Lost subscription.\n", "VmdbDbCommitUpdates");
         return -20;
      }
      if (r >= 0 && applied != NULL) {
         *applied = 0;
      }
      return r;
   }
   // Still under the lock hold that covered the checks, so no other commit can slip in between
   // comparing the versions and storing the new ones.
   r = VmdbDb_ApplyUpdates(db, first, ctxOffset);
   if (r >= 0 && applied != NULL) {
      *applied = 1;
   }
   VmdbDb_Unlock(db);
   if (target != NULL) {
      VmdbCnxRelease(target, db);
   }
   return r;
}

// Stores the updates in list order, then notifies once for the whole list. It stops at the first
// error and returns before any subscriber is told; updates stored up to then stay stored. It takes
// the lock again even when VmdbDbCommitUpdates already holds it, so the lock has to nest.
VmdbError
VmdbDb_ApplyUpdates(VmdbDb *db, VmdbUpdate *first, uint64_t ctxOffset)
{
   VmdbDb_Lock(db);
   for (VmdbUpdate *u = first; u != NULL; u = VmdbUpdateNext(db, u)) {
      // Reads take part in the version check only; they have nothing to store.
      if (u->op == 0 || (u->version & VMDB_UPDATE_SKIP)) {
         continue;
      }
      VmdbError r = VmdbDbApplyUpdate(db, u->op, VmdbUpdatePath(db, u), u->version,
                                      VmdbUpdateValue(db, u));
      if (r < 0) {
         VmdbDb_Unlock(db);
         return r;
      }
   }
   VmdbError r = VmdbDbNotifyUpdates(db, first, ctxOffset);
   VmdbDb_Unlock(db);
   return r;
}

// Walks the tuples from path up to the end key of its subtree. With keepValues, a tuple that has a
// value stays but loses its version: one at 9 goes back to 0, so the next update must bring 1. The
// rest are erased. Without keepValues everything in the range goes.
static void
VmdbDbEraseSubtree(VmdbDb *db, const char *path, bool keepValues)
{
   RbPackedTree t;
   VmdbDbTupleTree(db, &t);
   char endKey[VMDB_MAX_PATH + 2];
   VmdbUtil_SubtreeEnd(path, endKey);
   RbPackedKey startK = RbPackedTree_PathKey(&t, path);
   RbPackedKey endK = RbPackedTree_PathKey(&t, endKey);
   // Null when nothing sorts after the subtree; the loop then runs to the last tuple.
   RbPackedTreeNode *end = RbTree_LowerBound(&t, &endK);
   for (RbPackedTreeNode *n = RbTree_LowerBound(&t, &startK); n != NULL && n != end;) {
      // Fetched before the erase, which invalidates n.
      RbPackedTreeNode *next = RbTree_Next(&t, n);
      VmdbTuple *tuple = (VmdbTuple *)VmdbDbPtr(db, n->value);
      if (keepValues && tuple->value != 0) {
         tuple->version &= VMDB_TUPLE_HAS_VALUE;
      } else {
         RbTree_Erase(&t, n);
      }
      n = next;
   }
}

// Stores one update without checking it; versions and access must have been settled before. An
// unset takes one of three forms: version 0 resets the subtree, an array element is removed with
// everything below it, and any other path keeps its tuple with no value, so its version goes on
// counting. A read returns 1 and changes nothing.
VmdbError
VmdbDbApplyUpdate(VmdbDb *db, uint32_t op, const char *path, uint64_t version,
                  const char *value)
{
   uint64_t v = version & VMDB_TUPLE_VERSION_MASK;
   if (op == 0) {
      return 1;
   }
   if (op == 2 && v == 0) {
      VmdbDbEraseSubtree(db, path, true);
      return 0;
   }
   if (op == 2 && VmdbUtil_IsArrayElement(path)) {
      VmdbDbEraseSubtree(db, path, false);
      return 0;
   }
   char *copy = NULL;
   // Null and empty values both end up as a zero offset, with no string allocated. The has-value
   // bit set below is what tells a path set to empty from one that was unset.
   if (value != NULL && value[0] != '\0') {
      copy = VmdbDb_StrDup(db, value);
      if (copy == NULL) {
         return VMDB_E_NOMEM;
      }
   }
   uint64_t word = v | (op == 1 ? VMDB_TUPLE_HAS_VALUE : 0);
   VmdbTuple *tuple = VmdbDbFindTuple(db, path);
   // The copy was made before the old string is freed, so running out of memory above leaves the
   // existing tuple intact.
   if (tuple != NULL) {
      VmdbDb_FreeAt(db, tuple->value);
      tuple->value = VmdbDbOff(db, copy);
      tuple->version = word;
      return 0;
   }
   tuple = (VmdbTuple *)db->pool.Calloc(&db->pool, 1, sizeof *tuple);
   if (tuple == NULL) {
      VmdbDb_Free(db, copy);
      return VMDB_E_NOMEM;
   }
   tuple->value = VmdbDbOff(db, copy);
   tuple->version = word;
   RbPackedTree t;
   VmdbDbTupleTree(db, &t);
   RbPackedKey k = RbPackedTree_PathKey(&t, path);
   // The tree doesn't own the tuple until the insert succeeds, so a failure has to release it
   // here.
   if (RbTree_Insert(&t, &k, VmdbDbOff(db, tuple)) == NULL) {
      VmdbTupleFree(db, tuple);
      return VMDB_E_NOMEM;
   }
   return 0;
}

// Works in two steps: the changes are recorded against matching subscriptions, then contexts are
// woken. Waking only after the whole list is recorded lets one dispatch see all of the commit. A
// recording error ends the first step early, but contexts already marked are still woken and the
// result is 0.
VmdbError
VmdbDbNotifyUpdates(VmdbDb *db, VmdbUpdate *first, uint64_t ctxOffset)
{
   VmdbDb_Lock(db);
   for (VmdbUpdate *u = first; u != NULL; u = VmdbUpdateNext(db, u)) {
      if (u->op == 0) {
         continue;
      }
      if (VmdbDbCbTreeNotify(db->root->callbackTrie, db, u, ctxOffset) < 0) {
         break;
      }
   }
   for (uint64_t so = db->root->contexts; so != 0;) {
      VmdbCtxState *s = (VmdbCtxState *)VmdbDbPtr(db, so);
      so = s->next;
      // A context gets one wake-up until its dispatch clears signalled, so three commits in a row
      // cause a single signal. For a context already signalled, notifyNeeded stays set and
      // VmdbCtxDispatch looks at it before it finishes.
      if (!s->signalled && (s->notifyNeeded || s->waiting)) {
         s->notifyNeeded = 0;
         s->signalled = 1;
         VmdbCtxSignal(db, s);
      }
   }
   VmdbDb_Unlock(db);
   return 0;
}

// Queues the context's poll entry; a context without one is left alone. Callers hold the database
// lock and set signalled themselves.
void
VmdbCtxSignal(VmdbDb *db, VmdbCtxState *s)
{
   if (s->pollEntry == 0) {
      return;
   }
   s->dispatchQueued = 1;
   WQPoolView v;
   VmdbDbWQPoolView(db, &v);
   WQPool_Signal(&v, (WQPoolNode *)VmdbDbPtr(db, s->pollEntry));
}

/* ---- transactions ---------------------------------------------------- */

VmdbError
Vmdb_BeginTransaction(VmdbCtx *ctx)
{
   // Transactions don't nest: a second begin fails with -21 and leaves the open one untouched.
   if (ctx->state->transactionOpen) {
      return -21;
   }
   VmdbCtxLockDb(ctx);
   ctx->state->transactionOpen = 1;
   VmdbCtxUnlockDb(ctx);
   return 0;
}

// Empties the pending records and closes the transaction, whether it was committed, failed or was
// abandoned.
void
VmdbCtxDropTransaction(VmdbCtx *ctx)
{
   VmdbCtxLockDb(ctx);
   RbPackedTree t;
   VmdbCtxPendingTree(ctx->db, ctx->state, &t);
   RbTree_Clear(&t);
   ctx->state->transactionOpen = 0;
   ctx->state->updatesPending = 0;
   VmdbCtxUnlockDb(ctx);
}

// Ending without an open transaction is an error (-24) only for a commit; a rollback just returns
// 1. The transaction is dropped even when the commit fails, so after a stale result the caller has
// to begin again and redo its reads and writes.
static VmdbError
VmdbCtxEnd(VmdbCtx *ctx, bool commit, bool copying, uint64_t dataWord)
{
   if (!ctx->state->transactionOpen) {
      return commit ? -24 : 1;
   }
   VmdbError r = 0;
   if (commit) {
      r = VmdbCtxCommit(ctx, copying, dataWord);
   }
   VmdbCtxDropTransaction(ctx);
   return r;
}

// Commit mode 1 commits synchronously on the pending records' own values. Any other mode copies
// the values, so that the list can outlive the transaction.
VmdbError
Vmdb_EndTransaction(VmdbCtx *ctx, bool commit)
{
   if (VmdbDb_GetCommitMode(ctx->db) == 1) {
      return VmdbCtxEnd(ctx, commit, false, 0);
   }
   return Vmdb_EndTransactionEx(ctx, commit, 0);
}

// Always takes the copying path. dataWord is attached to each update and reaches grouped
// subscribers in their callback.
VmdbError
Vmdb_EndTransactionEx(VmdbCtx *ctx, bool commit, uint64_t dataWord)
{
   return VmdbCtxEnd(ctx, commit, true, dataWord);
}

// Follows next only, unlike VmdbUpdateNext. Pass values as false when the value strings are
// borrowed from the pending records, since those are released when the transaction is dropped and
// would otherwise be freed twice.
static void
VmdbCtxFreeList(VmdbDb *db, VmdbUpdate *first, bool values)
{
   while (first != NULL) {
      VmdbUpdate *next = first->next;
      VmdbDb_FreeAt(db, first->pathOffset);
      if (values) {
         VmdbDb_FreeAt(db, first->valueOffset);
      }
      VmdbDb_Free(db, first);
      first = next;
   }
}

// Turns the pending records into an update list and commits it. With copying the list owns its
// value strings and is committed asynchronously; without it the values are borrowed, which works
// because VmdbCtxEnd drops the pending records only after this returns.
VmdbError
VmdbCtxCommit(VmdbCtx *ctx, bool copying, uint64_t dataWord)
{
   VmdbDb *db = ctx->db;
   if (!ctx->state->updatesPending) {
      return 0;
   }
   VmdbCtxLockDb(ctx);
   VmdbUpdate *heads[4] = {}, *tails[4] = {};
   bool failed = false;
   RbPackedTree t;
   VmdbCtxPendingTree(db, ctx->state, &t);
   char key[VMDB_MAX_PATH + 2];
   for (RbPackedTreeNode *n = RbTree_First(&t); n != NULL && !failed; n = RbTree_Next(&t, n)) {
      VmdbPendingUpdate *p = (VmdbPendingUpdate *)VmdbDbPtr(db, n->value);
      RbPackedTree_KeyString(&t, n, key, sizeof key);
      VmdbUpdate *u = (VmdbUpdate *)db->pool.Calloc(&db->pool, 1, sizeof *u);
      char *path = u != NULL ? VmdbDb_StrDup(db, key) : NULL;
      char *value = NULL;
      if (path != NULL && copying && p->value != 0) {
         value = VmdbDb_StrDup(db, VmdbCtxStr(db, p->value));
         if (value == NULL) {
            VmdbDb_Free(db, path);
            path = NULL;
         }
      }
      // A failed allocation of the update, the path or the value all arrive here with path null.
      // This update is not linked yet and is freed on the spot; those already linked are freed
      // with the list further down.
      if (path == NULL) {
         VmdbDb_Free(db, u);
         failed = true;
         break;
      }
      u->op = p->op;
      u->local = p->local;
      u->readFirst = p->readFirst;
      u->path = path;
      u->pathOffset = VmdbDbOff(db, path);
      u->version = p->version & VMDB_TUPLE_VERSION_MASK;
      if (copying) {
         u->value = value;
         u->valueOffset = VmdbDbOff(db, value);
         u->dataWord = dataWord;
      } else {
         u->valueOffset = p->value;
         u->value = (char *)VmdbDbPtr(db, p->value);
      }
      // Four groups, committed in this order: plain unsets, unsets of array elements, sets and
      // reads, then local updates. Removing an element wipes its whole subtree, so it must come
      // before a set below that element. Pending records set A, unset element E, unset B and local
      // L are thus committed as B, E, A, L; within a group key order is kept.
      int kind = p->local ? 3 : p->op == 2 ? (VmdbUtil_IsArrayElement(key) ? 1 : 0) : 2;
      if (tails[kind] != NULL) {
         tails[kind]->next = u;
      } else {
         heads[kind] = u;
      }
      tails[kind] = u;
   }
   VmdbUpdate *first = NULL, *last = NULL;
   for (int k = 0; k < 4; k++) {
      if (heads[k] == NULL) {
         continue;
      }
      if (last != NULL) {
         last->next = heads[k];
      } else {
         first = heads[k];
      }
      last = tails[k];
   }
   // Done only after the groups are joined, because joining changes next at each group's tail and
   // VmdbUpdateNext prefers the offset.
   for (VmdbUpdate *u = first; u != NULL; u = u->next) {
      u->nextOffset = VmdbDbOff(db, u->next);
   }
   if (failed) {
      VmdbCtxFreeList(db, first, copying);
      VmdbCtxUnlockDb(ctx);
      return VMDB_E_NOMEM;
   }
   /*
    * The list is this commit's alone; the database commit takes the lock
    * itself and drops it around a forward to a mounted peer, which it
    * could not do under our level.
    */
   VmdbCtxUnlockDb(ctx);
   uint8_t applied = 0;
   VmdbError r = VmdbDbCommitUpdates(db, first, ctx, NULL, copying, &applied);
   VmdbCtxLockDb(ctx);
   // The list is freed here if the commit failed, was synchronous, or was applied in this
   // database. What remains is a successful async forward, which still needs the list.
   if (r < 0 || !copying || applied) {
      VmdbCtxFreeList(db, first, copying);
   }
   VmdbCtxUnlockDb(ctx);
   return r;
}

/* ---- dispatch -------------------------------------------------------- */

static void
VmdbCtxPurgeRemoved(VmdbCtx *ctx)
{
   VmdbDb *db = ctx->db;
   // Holding the address of the link rather than the previous node lets the head and later entries
   // be unlinked alike. It must run under the lock and only when no dispatch is still walking the
   // list.
   for (uint64_t *link = &ctx->state->subscriptions; *link != 0;) {
      VmdbSubscription *sub = (VmdbSubscription *)VmdbDbPtr(db, *link);
      VmdbCallbackInfo *info = (VmdbCallbackInfo *)VmdbDbPtr(db, sub->callbackInfo);
      if (!info->removed) {
         link = &sub->next;
         continue;
      }
      // Taken out of the trie before it is freed, since the trie is searched for this very
      // subscription.
      if (!VmdbDbCbTree_Remove(db->root->callbackTrie, db, VmdbCtxStr(db, sub->path), sub)) {
         Log_Info("FAILED : cbtree remove failed for %s\n", VmdbCtxStr(db, sub->path));
      }
      *link = sub->next;
      VmdbCtxFreeSubscription(db, sub);
   }
}

// dispatchState is 0 when idle, 1 while a dispatch runs and 2 once the context is to be freed. It
// is read atomically because this is tested without the database lock.
static inline bool
VmdbCtxClosing(VmdbCtxState *s)
{
   return __atomic_load_n(&s->dispatchState, __ATOMIC_SEQ_CST) == 2;
}

/* Delivers a collecting subscription's changes, a group at a time. */
static bool
VmdbCtxDeliverGroups(VmdbCtx *ctx, VmdbSubscription *sub, VmdbCallbackInfo *info)
{
   VmdbDb *db = ctx->db;
   VmdbCtxState *s = ctx->state;
   // The number of slashes in the subscription's path sets how deep a group reaches: changed paths
   // that agree up to that slash are delivered together.
   int slashes = 0;
   for (const char *p = VmdbCtxStr(db, sub->path); *p != '\0'; p++) {
      slashes += *p == '/';
   }
   VmdbCtxLockDb(ctx);
   // Cleared before the changes are collected, so a mark made by a commit during a callback is not
   // wiped out afterwards.
   info->pending = 0;
   RbStrTree t;
   VmdbDbTreeHandle(db, info->changedPaths, VmdbDb_FreeChangeAt, &t);
   // Tested again under the lock on each turn, because the callback may have removed the
   // subscription.
   while (!info->removed) {
      RbStrTreeNode *firstNode = RbTree_First(&t);
      if (firstNode == NULL) {
         break;
      }
      char prefix[VMDB_MAX_PATH + 2];
      const char *fp = RbStrTree_KeyOf(&t, firstNode);
      size_t cut = 0;
      for (int seen = 0; fp[cut] != '\0'; cut++) {
         if (fp[cut] == '/' && ++seen == slashes) {
            break;
         }
      }
      // The character '0' directly follows '/' in ASCII, so the key bounds everything below the
      // prefix. For a subscription with three slashes and the changed path /a/b/c, the third slash
      // is at index 4 and the bound is /a/b0: /a/b/d still falls in the group, /a/c/d does not.
      snprintf(prefix, sizeof prefix, "%.*s0", (int)cut, fp);
      RbStrTreeNode *end = RbTree_LowerBound(&t, prefix);
      VmdbUpdate *head = NULL, *tail = NULL;
      for (RbStrTreeNode *n = firstNode; n != NULL && n != end;) {
         RbStrTreeNode *next = RbTree_Next(&t, n);
         VmdbChange *c = (VmdbChange *)VmdbDbPtr(db, n->value);
         // Each change is copied into an update and then erased, so it is delivered once. The copy
         // comes first because the key belongs to the node being erased.
         VmdbUpdate *u = VmdbDb_NewUpdate(db, c->op, RbStrTree_KeyOf(&t, n),
                                          VmdbCtxStr(db, c->value), c->version,
                                          c->valueWord, c->dataWord);
         VERIFY(u != NULL);
         if (tail != NULL) {
            tail->next = u;
            tail->nextOffset = VmdbDbOff(db, u);
         } else {
            head = u;
         }
         tail = u;
         RbTree_Erase(&t, n);
         n = next;
      }
      // The group is now detached from the shared tree, so the callback runs without the lock and
      // may use the database itself.
      VmdbCtxUnlockDb(ctx);
      // A grouped subscriber gets only the two words of the first update in the group; the others
      // get the whole list, which is valid only until the callback returns.
      if (info->grouped) {
         if (ctx->groupedFn != NULL) {
            ctx->groupedFn(ctx->clientData, info->callbackData, head->dataWord,
                           head->valueWord);
         }
      } else if (ctx->notifyFn != NULL) {
         ctx->notifyFn(ctx->clientData, info->callbackData, head);
      }
      while (head != NULL) {
         VmdbUpdate *next = head->next;
         VmdbDb_FreeUpdate(db, head);
         head = next;
      }
      // Returns without the lock held, as the normal exit does, and leaves the remaining changes
      // undelivered.
      if (VmdbCtxClosing(s)) {
         return false;
      }
      VmdbCtxLockDb(ctx);
      // The callback itself may have put callbacks on hold. The remaining groups then stay in the
      // tree, and the mark makes a later dispatch take them up.
      if (s->holdCount != 0 && (info->flags & VMDB_CB_HOLD)) {
         info->pending = 1;
         break;
      }
   }
   VmdbCtxUnlockDb(ctx);
   return true;
}

// Delivers a context's pending notifications. A return of 0 means the context was freed and must
// not be used again; 1 means it is still there. A callback may cause a nested dispatch, which
// dispatchDepth tracks so that only the outermost one cleans up.
int
VmdbCtxDispatch(VmdbCtx *ctx)
{
   VmdbDb *db = ctx->db;
   VmdbCtxState *s = ctx->state;
   VmdbCtxLockDb(ctx);
   s->notifyNeeded = 0;
   uint32_t old = 0;
   // Moves idle to running. When the exchange fails, old receives the actual state: 1 for a nested
   // dispatch, which carries on, or 2 for a closing context, which is freed below.
   __atomic_compare_exchange_n(&s->dispatchState, &old, 1, false, __ATOMIC_SEQ_CST,
                               __ATOMIC_SEQ_CST);
   s->dispatchQueued = 0;
   VmdbCtxUnlockDb(ctx);
   if (old == 2 || VmdbCtxClosing(s)) {
      Vmdb_FreeCtx(ctx);
      return 0;
   }
   s->dispatchDepth++;
   /*
    * A commit on another thread marks subscriptions pending under the
    * database lock: their marks are read and cleared under it too, and
    * the lock is let go only around the notification functions.
    */
   VmdbCtxLockDb(ctx);
   bool locked = true;
   for (uint64_t so = s->subscriptions; so != 0;) {
      VmdbSubscription *sub = (VmdbSubscription *)VmdbDbPtr(db, so);
      VmdbCallbackInfo *info = (VmdbCallbackInfo *)VmdbDbPtr(db, sub->callbackInfo);
      // A held subscription keeps its pending mark, so it is delivered once the hold ends.
      if (!info->pending || info->removed ||
          (s->holdCount != 0 && (info->flags & VMDB_CB_HOLD))) {
         so = sub->next;
         continue;
      }
      bool collect = (info->flags & VMDB_CB_COLLECT) != 0;
      // Cleared before the callback, so that a change arriving while it runs marks the
      // subscription again. A collecting subscription has its mark handled in
      // VmdbCtxDeliverGroups.
      if (!collect) {
         info->pending = 0;
      }
      VmdbCtxUnlockDb(ctx);
      locked = false;
      if (!collect) {
         if (ctx->notifyFn != NULL) {
            ctx->notifyFn(ctx->clientData, info->callbackData, NULL);
         }
         if (VmdbCtxClosing(s)) {
            break;
         }
      } else if (!VmdbCtxDeliverGroups(ctx, sub, info)) {
         break;
      }
      VmdbCtxLockDb(ctx);
      locked = true;
      /* Removed subscriptions stay linked until the end, so next is valid. */
      so = sub->next;
   }
   // The loop ends with the lock held when the list runs out, but without it after a break for a
   // closing context.
   if (locked) {
      VmdbCtxUnlockDb(ctx);
   }
   // An outer dispatch still holds pointers into the subscription list, so purging is left to it.
   if (--s->dispatchDepth != 0) {
      return 1;
   }
   VmdbCtxLockDb(ctx);
   VmdbCtxPurgeRemoved(ctx);
   // Commits made during the dispatch found signalled set and sent no signal. If one of them left
   // notifyNeeded set, the wake-up is sent now; otherwise its changes would wait for some later
   // commit.
   s->signalled = 0;
   if (s->notifyNeeded) {
      s->notifyNeeded = 0;
      s->signalled = 1;
      VmdbCtxSignal(db, s);
   }
   VmdbCtxUnlockDb(ctx);
   uint32_t busy = 1;
   // Going back to idle fails if the context was closed during the callbacks. The state is then 2,
   // and freeing it, put off while the dispatch was running, happens here.
   if (!__atomic_compare_exchange_n(&s->dispatchState, &busy, 0, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST) &&
       busy == 2) {
      Vmdb_FreeCtx(ctx);
      return 0;
   }
   return 1;
}

// Holds are counted, so each one needs its own release. When the last is released and no wake-up
// is outstanding, one is sent so that the marks kept during the hold get delivered; if one is
// outstanding, that dispatch will find them.
void
VmdbCtxHoldCallbacks(VmdbCtx *ctx, bool hold)
{
   VmdbCtxLockDb(ctx);
   VmdbCtxState *s = ctx->state;
   s->holdCount = (uint8_t)(hold ? s->holdCount + 1 : s->holdCount - 1);
   if (s->holdCount == 0 && !s->signalled) {
      s->signalled = 1;
      VmdbCtxSignal(ctx->db, s);
   }
   VmdbCtxUnlockDb(ctx);
}

// Walk callback for Vmdb_ReadTree. The value is thrown away; the get is made for what it does to
// the context.
static VmdbError
VmdbCtxReadOne(VmdbCtx *ctx, const char *path, void *)
{
   return VmdbCtxGet(ctx, NULL, path, NULL, 0, NULL);
}

VmdbError
Vmdb_ReadTree(VmdbCtx *ctx, const char *path)
{
   // Reading a tree this way makes sense only inside a transaction, so without one it fails with
   // the same -24 as a commit.
   if (!ctx->state->transactionOpen) {
      return -24;
   }
   return Vmdb_WalkTree(ctx, path, VmdbCtxReadOne, NULL, 0);
}

void
Vmdb_DumpStats(VmdbDb *db, bool verbose)
{
   // Held for the whole dump, so the counts and the context and subscription lists belong to one
   // state of the database.
   VmdbDb_Lock(db);
   VmdbDbRoot *root = db->root;
   RbTreeHeader *tuples = (RbTreeHeader *)VmdbDbPtr(db, root->tuples);
   RbTreeHeader *schema = (RbTreeHeader *)VmdbDbPtr(db, root->schema);
   RbTreeHeader *xrefs = (RbTreeHeader *)VmdbDbPtr(db, root->xrefs);
   RbTreeHeader *cnxs = (RbTreeHeader *)VmdbDbPtr(db, root->connections);
   VmdbCbTree trie;
   VmdbDbCbTreeHandle(db, &trie);
   Log_Info("\n*********************************************************\n");
   Log_Info("Vmdb tuples=%d schema=%d xrefs=%d subs=%d cnxs=%d\n", (int)tuples->count,
            (int)schema->count, (int)xrefs->count,
            (int)VmdbCbTree_RegCount(&trie, VmdbCbTree_Root(&trie)), (int)cnxs->count);
   int i = 1;
   for (uint64_t so = root->contexts; so != 0; i++) {
      VmdbCtxState *s = (VmdbCtxState *)VmdbDbPtr(db, so);
      so = s->next;
      RbTreeHeader *pending = (RbTreeHeader *)VmdbDbPtr(db, s->pending);
      const char *desc = VmdbCtxStr(db, s->description);
      Log_Info("%2d %p pending=%-8d name=%s\n", i, (void *)s,
               pending != NULL ? (int)pending->count : 0, desc != NULL ? desc : "(null)");
      for (uint64_t sub = s->subscriptions; sub != 0;) {
         VmdbSubscription *sp = (VmdbSubscription *)VmdbDbPtr(db, sub);
         sub = sp->next;
         VmdbCallbackInfo *info = (VmdbCallbackInfo *)VmdbDbPtr(db, sp->callbackInfo);
         RbTreeHeader *ch = (RbTreeHeader *)VmdbDbPtr(db, info->changedPaths);
         int count = ch != NULL ? (int)ch->count : 0;
         // The count is of changed paths collected but not yet delivered. Subscriptions with none
         // are listed only in verbose mode.
         if (count != 0 || verbose) {
            Log_Info("   updates=%-8d path=%s\n", count, VmdbCtxStr(db, sp->path));
         }
      }
   }
   VmdbDb_Unlock(db);
}
