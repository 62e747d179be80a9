/*
 * vmdbCtx.cpp --
 *
 *    Contexts: creation, cloning and the deferred free, parameters, the
 *    current path and cross-reference resolution, the explicit lock, the
 *    poll entry, access checks, and the command connection data that
 *    trace a command element back to the connection that issued it.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "vm_assert.h"
#include "vmdbCtxInt.h"

/* ---- small helpers --------------------------------------------------- */

void
VmdbPendingFreeAt(MemPool *pool, uint64_t offset)
{
   // The offset is turned into a pointer first, and offset 0, meaning no record, ends the call.
   // The value offset sits inside the record, so the string has to be freed before the record
   // itself. VmdbCtxPendingTree hands this function to the tree handle as its way of freeing
   // records.
   VmdbPendingUpdate *p = (VmdbPendingUpdate *)MemPool_ToPtr(pool, offset);
   if (p == NULL) {
      return;
   }
   VmdbDbFreeStringAt(pool, p->value);
   pool->Free(pool, p);
}

// The pending tree header is created together with the state, so a nonzero s->pending does not
// mean that a transaction is open. The transactionOpen test is what keeps records from being
// reported outside a transaction.
VmdbPendingUpdate *
VmdbCtxFindPending(VmdbCtx *ctx, const char *path)
{
   VmdbCtxState *s = ctx->state;
   if (!s->transactionOpen || s->pending == 0) {
      return NULL;
   }
   RbPackedTree t;
   VmdbCtxPendingTree(ctx->db, s, &t);
   RbPackedKey k = RbPackedTree_PathKey(&t, path);
   RbPackedTreeNode *n = RbTree_Find(&t, &k);
   return n != NULL ? (VmdbPendingUpdate *)VmdbDbPtr(ctx->db, n->value) : NULL;
}

// Looks in the committed tuples, not in the open transaction; VmdbCtxFindPending covers that side.
// The tree stores an offset, and the returned pointer leads straight into the pool, so it is good
// only as long as the tuple stays there.
VmdbTuple *
VmdbDbFindTuple(VmdbDb *db, const char *path)
{
   RbPackedTree t;
   VmdbDbTupleTree(db, &t);
   RbPackedKey k = RbPackedTree_PathKey(&t, path);
   RbPackedTreeNode *n = RbTree_Find(&t, &k);
   return n != NULL ? (VmdbTuple *)VmdbDbPtr(db, n->value) : NULL;
}

// out must hold VMDB_MAX_PATH bytes. A context without a stored current path counts as standing at
// "/". Cross-references are not followed here; VmdbCtxResolve adds that step.
VmdbError
VmdbCtxMakeAbs(VmdbCtx *ctx, const char *path, char *out)
{
   if (path == NULL) {
      return VMDB_E_INVALID_PATH;
   }
   const char *cur = VmdbCtxStr(ctx->db, ctx->state->curPath);
   const char *r = VmdbUtil_MakePath(cur != NULL ? cur : "/", path, out);
   if (r == NULL) {
      return VMDB_E_INVALID_PATH;
   }
   // VmdbUtil_MakePath may answer with a pointer other than out, so the text is moved into place.
   // The source could overlap out, hence memmove, and the extra byte carries the terminator.
   if (r != out) {
      memmove(out, r, strlen(r) + 1);
   }
   return 0;
}

VmdbError
VmdbCtxResolve(VmdbCtx *ctx, const char *path, char *out)
{
   VmdbError r = VmdbCtxMakeAbs(ctx, path, out);
   if (r < 0) {
      return r;
   }
   char scratch[VMDB_MAX_PATH];
   const char *p = out;
   // VmdbCtxResolvePath repoints p to scratch when it followed a reference and leaves p alone
   // otherwise. Since scratch dies with this call, a changed path must be copied to out before
   // returning.
   r = VmdbCtxResolvePath(ctx, &p, scratch);
   if (r >= 0 && p != out) {
      memmove(out, p, strlen(p) + 1);
   }
   return r;
}

void
VmdbCtxDebugHook(VmdbDb *db, int32_t above)
{
   // The comparison is strict: with above 0 the hook runs from debug level 1 on, and at level 0 it
   // stays silent.
   if (db->root->debugLevel > above && db->root->debugHook != NULL) {
      db->root->debugHook(db);
   }
}

// The events sent from this file are 0 after creation, 1 before teardown, 2 after a change and 3
// before a clone copies the notification settings. The hook receives the context itself, so it
// must still be whole when this is called.
static void
VmdbCtxCallHook(VmdbCtx *ctx, int event)
{
   VmdbCtxEventHookFn hook = (VmdbCtxEventHookFn)ctx->db->ctxEventHook;
   if (hook != NULL) {
      hook(event, ctx, ctx->db->ctxEventData);
   }
}

/* ---- creation and destruction ---------------------------------------- */

static void
VmdbCtxFreeState(VmdbDb *db, VmdbCtxState *s)
{
   // Also cleans up a state that VmdbCtxNewState could not finish. That works because the state
   // starts zeroed, and a zero offset marks a part that was not created.
   if (s->pending != 0) {
      RbPackedTree t;
      VmdbCtxPendingTree(db, s, &t);
      RbTree_Destroy(&t);
   }
   uint64_t sub = s->subscriptions;
   while (sub != 0) {
      VmdbSubscription *sp = (VmdbSubscription *)VmdbDbPtr(db, sub);
      // The link is read before the record is freed, since sp is gone after the next call.
      sub = sp->next;
      VmdbCtxFreeSubscription(db, sp);
   }
   VmdbDb_FreeAt(db, s->description);
   VmdbDb_FreeAt(db, s->curPath);
   VmdbDb_FreeAt(db, s->name);
   VmdbDb_Free(db, s);
}

// Everything that can fail happens before the state is linked into the database list and before
// the reference is taken. The error path can therefore just free the state, with nothing to unlink
// or release.
static VmdbError
VmdbCtxNewState(VmdbDb *db, uint32_t ctxFlags, const char *name, VmdbCtxState **out)
{
   VmdbCtxState *s = (VmdbCtxState *)db->pool.Calloc(&db->pool, 1, sizeof *s);
   if (s == NULL) {
      return VMDB_E_NOMEM;
   }
   RbPackedTree t = {};
   t.pool = db->pool;
   bool ok = RbTree_InitHeader(&t, nullptr);
   s->pending = ok ? VmdbDbOff(db, t.header) : 0;
   char *cur = ok ? VmdbDb_StrDup(db, "/") : NULL;
   s->curPath = VmdbDbOff(db, cur);
   char *nm = VmdbDb_StrDup(db, name);
   s->name = VmdbDbOff(db, nm);
   // A NULL name is allowed and leaves the context unnamed, so a missing copy counts as a failure
   // only when a name was given.
   if (!ok || cur == NULL || (name != NULL && nm == NULL)) {
      VmdbCtxFreeState(db, s);
      return VMDB_E_NOMEM;
   }
   s->ctxFlags = ctxFlags;
   // This reference lasts as long as the state and is given back at the end of Vmdb_FreeCtx.
   VmdbDbAddRef(db);
   if (!(ctxFlags & VMDB_CTX_NO_LOCKING)) {
      VmdbDb_Lock(db);
   }
   // The new state becomes the head of the list. Other contexts change the same list, so both
   // writes belong under the database lock.
   s->next = db->root->contexts;
   db->root->contexts = VmdbDbOff(db, s);
   if (!(ctxFlags & VMDB_CTX_NO_LOCKING)) {
      VmdbDb_Unlock(db);
   }
   *out = s;
   return 0;
}

// A context is two allocations from the database pool: the handle with its function pointers, and
// the state that is linked into the database. owned = 1 tells Vmdb_FreeCtx to free the handle as
// well. On failure *out stays NULL.
VmdbError
Vmdb_AllocCtxEx(VmdbDb *db, uint32_t ctxFlags, const char *name, VmdbCtx **out)
{
   *out = NULL;
   if (db == NULL) {
      return -6;
   }
   VmdbCtx *ctx = (VmdbCtx *)db->pool.Calloc(&db->pool, 1, sizeof *ctx);
   if (ctx == NULL) {
      return VMDB_E_NOMEM;
   }
   ctx->db = db;
   ctx->owned = 1;
   VmdbError r = VmdbCtxNewState(db, ctxFlags, name, &ctx->state);
   // VmdbCtxNewState has already freed its own part, so just the handle is left to free.
   if (r < 0) {
      VmdbDb_Free(db, ctx);
      return r;
   }
   *out = ctx;
   VmdbCtxCallHook(ctx, 0);
   return 0;
}

VmdbError
Vmdb_AllocCtx(VmdbDb *db, VmdbCtx **out)
{
   return Vmdb_AllocCtxEx(db, 0, NULL, out);
}

VmdbError
Vmdb_AllocCtxNamed(VmdbDb *db, const char *name, VmdbCtx **out)
{
   return Vmdb_AllocCtxEx(db, 0, name, out);
}

/* Removes the poll entry; true when no queued dispatch stays behind. */
static bool
VmdbCtxDetachPoll(VmdbCtx *ctx)
{
   VmdbDb *db = ctx->db;
   ctx->reserved[0] = ctx->reserved[1] = 0;
   VmdbCtxLockDb(ctx);
   // The entry is read and zeroed under one lock, so of two callers only one gets the offset and
   // removes the entry from the pool.
   uint64_t entry = ctx->state->pollEntry;
   ctx->state->pollEntry = 0;
   VmdbCtxUnlockDb(ctx);
   if (entry == 0) {
      return true;
   }
   WQPoolView v;
   VmdbDbWQPoolView(db, &v);
   // WQPool_Remove reports through removed whether the entry went away without leaving a queued
   // dispatch. Vmdb_FreeCtx needs that answer to decide who does the final free.
   bool removed = true;
   WQPool_Remove(&v, (WQPoolNode *)VmdbDbPtr(db, entry), &removed);
   return removed;
}

// Frees the context now or leaves it to a dispatch. dispatchState 1 means a dispatch is running
// and 2 means closing. If the state was 1, it becomes 2 and this call returns; a later call then
// finds 2, skips the poll step with removed still true, and goes on to the real teardown. After
// this call the caller must not use ctx, whichever way it went.
void
Vmdb_FreeCtx(VmdbCtx *ctx)
{
   if (ctx == NULL) {
      return;
   }
   VmdbDb *db = ctx->db;
   VmdbCtxState *s = ctx->state;
   bool removed = true;
   if (__atomic_load_n(&s->dispatchState, __ATOMIC_SEQ_CST) != 2) {
      removed = VmdbCtxDetachPoll(ctx);
   }
   VmdbCtxLockDb(ctx);
   // The exchange sets "closing" and fetches the earlier state in one step, so a dispatch that
   // starts or ends at this moment cannot slip between a test and a store.
   uint32_t old = __atomic_exchange_n(&s->dispatchState, 2, __ATOMIC_SEQ_CST);
   if (old == 1 || (s->dispatchQueued && !removed)) {
      /* The running or queued dispatch sees "closing" and frees us. */
      VmdbCtxUnlockDb(ctx);
      return;
   }
   // The answer is kept in a variable because the same decision has to hold for the unlock, the
   // relock and the final unlock. The lock this call took is dropped around the hook, so the hook
   // does not run under it.
   bool takes = VmdbCtxTakesLock(ctx);
   if (takes) {
      VmdbDb_Unlock(db);
   }
   VmdbCtxCallHook(ctx, 1);
   if (takes) {
      VmdbDb_Lock(db);
   }
   // The callback trie has to forget these subscriptions while their records still exist;
   // VmdbCtxFreeState frees the records further down.
   VmdbDbCbTree_RemoveCtx(db->root->callbackTrie, db,
                          (VmdbSubscription *)VmdbDbPtr(db, s->subscriptions));
   uint64_t self = VmdbDbOff(db, s);
   // link points at the offset field that leads to the current state, first the list head and then
   // a next field. Removing the first state and removing a middle one are then the same
   // assignment.
   uint64_t *link = &db->root->contexts;
   while (*link != 0 && *link != self) {
      link = &((VmdbCtxState *)VmdbDbPtr(db, *link))->next;
   }
   if (*link == self) {
      *link = s->next;
   }
   s->next = 0;
   if (takes) {
      VmdbDb_Unlock(db);
   } else if (s->locked) {
      /* A context freed while holding the lock gives it back. */
      if (!(s->ctxFlags & VMDB_CTX_NO_LOCKING)) {
         VmdbDb_Unlock(db);
      }
   }
   VmdbCtxFreeState(db, s);
   ctx->state = NULL;
   // A handle with owned 0 is not freed here; it keeps its memory with state set to NULL.
   if (ctx->owned) {
      memset(ctx, 0, sizeof *ctx);
      VmdbDb_Free(db, ctx);
   }
   // The release comes last because the frees above still use the database and its pool.
   VmdbDb_Release(db);
}

// Creates a fresh context with the same ctxFlags and copies the groups that cloneFlags asks for.
// Transaction, subscriptions and explicit lock are not carried over. On any failure *out is NULL
// and the half-made clone is freed.
VmdbError
Vmdb_CloneCtx(VmdbCtx *ctx, uint32_t cloneFlags, VmdbCtx **out)
{
   VmdbCtx *c;
   VmdbCtxState *s = ctx->state;
   const char *name = (cloneFlags & VMDB_CLONE_NAME) ? VmdbCtxStr(ctx->db, s->name) : NULL;
   VmdbCtxLockDb(ctx);
   // VmdbCtxNewState takes the database lock again inside this one, so cloning relies on the lock
   // nesting within a thread.
   VmdbError r = Vmdb_AllocCtxEx(ctx->db, s->ctxFlags, name, &c);
   VmdbCtxUnlockDb(ctx);
   if (r < 0) {
      *out = NULL;
      return r;
   }
   if (cloneFlags & VMDB_CLONE_NOTIFY) {
      VmdbCtxCallHook(ctx, 3);
      c->notifyFn = ctx->notifyFn;
      c->clientData = ctx->clientData;
      c->waitFn = ctx->waitFn;
      c->state->ignoreOwnCommits = s->ignoreOwnCommits;
      // options holds the trusted bit, so VMDB_CLONE_NOTIFY also passes on the exemption from
      // access checks.
      c->state->options = s->options;
      VmdbCtxCallHook(ctx, 2);
   }
   if ((cloneFlags & VMDB_CLONE_CURPATH) && r >= 0) {
      r = Vmdb_SetCurrentPath(c, VmdbCtxStr(ctx->db, s->curPath));
   }
   if ((cloneFlags & VMDB_CLONE_POLL) && r >= 0) {
      c->waitFn = ctx->waitFn;
      // Vmdb_GetPoll hands out a reference that must be released here, whether or not Vmdb_SetPoll
      // succeeds. The clone gets its own pool entry that dispatches the clone, not the source.
      IVmdbPoll *poll = Vmdb_GetPoll(ctx);
      if (poll != NULL) {
         r = Vmdb_SetPoll(c, poll);
         poll->Release(poll);
      }
   }
   if (r < 0) {
      Vmdb_FreeCtx(c);
      *out = NULL;
      return r;
   }
   VmdbCtxCallHook(c, 2);
   *out = c;
   return 0;
}

/* ---- parameters ------------------------------------------------------ */

VmdbError
Vmdb_GetCtxParam(VmdbCtx *ctx, int code, uint64_t *out)
{
   VmdbCtxState *s = ctx->state;
   switch (code) {
   case VMDB_PARAM_NOTIFY_FN:
      *out = (uint64_t)(uintptr_t)ctx->notifyFn;
      return 0;
   case VMDB_PARAM_CLIENT_DATA:
      *out = (uint64_t)(uintptr_t)ctx->clientData;
      return 0;
   // The byte is sign-extended on the way out: a stored 0xFF comes back as -1 in all 64 bits,
   // while 0 and 1 come back unchanged.
   case VMDB_PARAM_IGNORE_OWN:
      *out = (uint64_t)(int64_t)(int8_t)s->ignoreOwnCommits;
      return 0;
   case VMDB_PARAM_WAIT_FN:
      *out = (uint64_t)(uintptr_t)ctx->waitFn;
      return 0;
   // The result is a pointer into the pool, not a copy. It goes stale when the description is set
   // again or the context is freed.
   case VMDB_PARAM_DESCRIPTION:
      VmdbCtxLockDb(ctx);
      *out = (uint64_t)(uintptr_t)VmdbCtxStr(ctx->db, s->description);
      VmdbCtxUnlockDb(ctx);
      return 0;
   case VMDB_PARAM_TRUSTED:
      *out = (s->options & VMDB_CTX_OPT_TRUSTED) ? 1 : 0;
      return 0;
   default:
      return -6;
   }
}

// Pointers travel as plain 64-bit numbers and are cast back here. An unknown code changes nothing
// and gives -6, but event 2 is sent in that case too.
VmdbError
Vmdb_SetCtxParam(VmdbCtx *ctx, int code, uint64_t value)
{
   VmdbCtxState *s = ctx->state;
   VmdbError r = 0;
   switch (code) {
   case VMDB_PARAM_NOTIFY_FN:
      ctx->notifyFn = (VmdbNotifyFn)(uintptr_t)value;
      break;
   case VMDB_PARAM_CLIENT_DATA:
      ctx->clientData = (void *)(uintptr_t)value;
      break;
   case VMDB_PARAM_IGNORE_OWN:
      s->ignoreOwnCommits = (uint8_t)value;
      break;
   case VMDB_PARAM_WAIT_FN:
      ctx->waitFn = (VmdbWaitFn)(uintptr_t)value;
      break;
   case VMDB_PARAM_DESCRIPTION: {
      VmdbCtxLockDb(ctx);
      // The old text is freed before the new one is copied, so value must not point into the
      // current description, such as the pointer Vmdb_GetCtxParam returns.
      VmdbDb_FreeAt(ctx->db, s->description);
      /* A failed copy leaves no description; the call still succeeds. */
      s->description = VmdbDbOff(ctx->db, VmdbDb_StrDup(ctx->db, (const char *)value));
      VmdbCtxUnlockDb(ctx);
      break;
   }
   case VMDB_PARAM_TRUSTED:
      s->options = value != 0 ? (s->options | VMDB_CTX_OPT_TRUSTED)
                              : (s->options & ~VMDB_CTX_OPT_TRUSTED);
      break;
   case VMDB_PARAM_GROUPED_FN:
      ctx->groupedFn = (VmdbGroupedNotifyFn)(uintptr_t)value;
      break;
   default:
      r = -6;
      break;
   }
   VmdbCtxCallHook(ctx, 2);
   return r;
}

// A database handle takes one hook. Once it is set, a second call gets -43, even one that passes
// NULL to clear it.
VmdbError
Vmdb_SetCtxEventHook(VmdbDb *db, VmdbCtxEventHookFn hook, uint64_t hookData)
{
   if (db->ctxEventHook != NULL) {
      return -43;
   }
   db->ctxEventHook = (void *)hook;
   db->ctxEventData = hookData;
   return 0;
}

void
Vmdb_SetDebugLevel(VmdbCtx *ctx, int32_t level)
{
   VmdbDb_SetDebugLevel(ctx->db, level);
}

void
Vmdb_SetDebugHook(VmdbCtx *ctx, VmdbDebugHookFn hook)
{
   VmdbDb_SetDebugHook(ctx->db, hook);
}

/* ---- paths ----------------------------------------------------------- */

VmdbError
VmdbCtxResolvePath(VmdbCtx *ctx, const char **path, char *scratch)
{
   // Follows cross-references until no entry of the reference tree applies. Every round rewrites
   // cur, so the new path may itself lead into another reference. *path is left alone when nothing
   // was followed; otherwise it points to scratch, which the caller provides with VMDB_MAX_PATH
   // bytes.
   VmdbDb *db = ctx->db;
   char cur[VMDB_MAX_PATH];
   if (strlen(*path) > VMDB_MAX_PATH_LEN) {
      return VMDB_E_INVALID_PATH;
   }
   strcpy(cur, *path);
   bool moved = false;
   RbPathTree xrefs;
   VmdbDbXrefTree(db, &xrefs);
   for (int redirections = 0;;) {
      char schemaForm[VMDB_MAX_PATH];
      if (VmdbUtil_GetSchemaPath(cur, schemaForm) != 0) {
         return VMDB_E_INVALID_PATH;
      }
      RbPathTreeNode *n = RbTree_Find(&xrefs, schemaForm);
      const char *key = n != NULL ? RbPathTree_KeyOf(&xrefs, n) : NULL;
      // A key longer than the schema path cannot be a leading part of it, so the search ends
      // there.
      if (key == NULL || strlen(key) > strlen(schemaForm)) {
         break;
      }
      // Key and real path can differ in length but agree in the number of slashes, so the split is
      // found by counting them. With key "/vm/#/ref/" (4 slashes) and path "/vm/#12/ref/name/",
      // head becomes "/vm/#12/ref/" and tail "name/".
      int slashes = 0;
      for (const char *k = key; *k != '\0'; k++) {
         slashes += *k == '/';
      }
      size_t split = 0;
      for (int seen = 0; cur[split] != '\0' && seen < slashes; split++) {
         seen += cur[split] == '/';
      }
      char head[VMDB_MAX_PATH], tail[VMDB_MAX_PATH];
      memcpy(head, cur, split);
      head[split] = '\0';
      strcpy(tail, cur + split);
      const char *target = VmdbCtxStr(db, n->value);
      // Without a fixed target, the value stored at the reference is the target. If the path ends
      // at the reference itself, it is not followed, so the reference can still be read and set by
      // its own path.
      if (target == NULL) {
         if (tail[0] == '\0') {
            break;
         }
         const char *value = NULL;
         char inner[VMDB_MAX_PATH];
         VmdbError r = VmdbCtxLookup(ctx, 0, false, head, NULL, &value, inner);
         if (r < 0) {
            return r;
         }
         // A path that goes through a reference with no value has nowhere to lead, which is
         // reported as -18.
         if (value == NULL || value[0] == '\0') {
            return -18;
         }
         char tcopy[VMDB_MAX_PATH];
         snprintf(tcopy, sizeof tcopy, "%s", value);
         char mid[VMDB_MAX_PATH];
         if (VmdbUtil_JoinPath(head, tcopy, mid) != 0 ||
             VmdbUtil_JoinPath(mid, tail, cur) != 0) {
            return VMDB_E_INVALID_PATH;
         }
      } else {
         char mid[VMDB_MAX_PATH];
         if (VmdbUtil_JoinPath(head, target, mid) != 0 ||
             VmdbUtil_JoinPath(mid, tail, cur) != 0) {
            return VMDB_E_INVALID_PATH;
         }
      }
      moved = true;
      // References that point at each other would loop forever; the 1000th redirection ends the
      // search with -22.
      if (++redirections >= 1000) {
         return -22;
      }
   }
   if (moved) {
      strcpy(scratch, cur);
      *path = scratch;
   }
   return 0;
}

// The resolved path is stored, so later relative paths start from where a reference led at the
// time of this call. The path must exist in the schema, otherwise the result is -2.
VmdbError
Vmdb_SetCurrentPath(VmdbCtx *ctx, const char *path)
{
   char abs[VMDB_MAX_PATH];
   VmdbCtxLockDb(ctx);
   VmdbError r = VmdbCtxResolve(ctx, path, abs);
   if (r >= 0 && !VmdbDb_SchemaExists(ctx->db, abs)) {
      r = -2;
   }
   if (r >= 0) {
      // The copy is made before the old path is freed, so running out of memory leaves the context
      // where it was.
      char *copy = VmdbDb_StrDup(ctx->db, abs);
      if (copy == NULL) {
         r = -7;
      } else {
         VmdbDb_FreeAt(ctx->db, ctx->state->curPath);
         ctx->state->curPath = VmdbDbOff(ctx->db, copy);
      }
   }
   VmdbCtxUnlockDb(ctx);
   if (r < 0) {
      VmdbCtxDebugHook(ctx->db, 0);
      Log_Info("Vmdb_SetCurrentPath Failed: %s (%s)\n", path != NULL ? path : "(null)",
               Vmdb_GetErrorText(r));
      return r;
   }
   return 0;
}

VmdbError
Vmdb_GetCurrentPath(VmdbCtx *ctx, char *out)
{
   VmdbCtxLockDb(ctx);
   snprintf(out, VMDB_MAX_PATH, "%s", VmdbCtxStr(ctx->db, ctx->state->curPath));
   VmdbCtxUnlockDb(ctx);
   return 0;
}

// The result is built in a local buffer and copied at the end. path and out may therefore be the
// same buffer, and out is untouched on failure.
VmdbError
Vmdb_GetAbsPath(VmdbCtx *ctx, const char *path, char *out)
{
   char abs[VMDB_MAX_PATH];
   VmdbCtxLockDb(ctx);
   VmdbError r = VmdbCtxResolve(ctx, path, abs);
   VmdbCtxUnlockDb(ctx);
   if (r < 0) {
      return r;
   }
   strcpy(out, abs);
   return 0;
}

// Works on the path text without following references, and gives the parent relative to the
// current path. Whatever goes wrong is reported as -16.
VmdbError
Vmdb_GetParentPath(VmdbCtx *ctx, const char *path, char *out)
{
   char abs[VMDB_MAX_PATH], parent[VMDB_MAX_PATH];
   VmdbCtxLockDb(ctx);
   VmdbError r = VmdbCtxMakeAbs(ctx, path, abs);
   if (r >= 0 && VmdbUtil_GetParentPath(abs, parent) != 0) {
      r = -16;
   }
   if (r >= 0 &&
       VmdbUtil_RelativePath(parent, VmdbCtxStr(ctx->db, ctx->state->curPath), out) != 0) {
      r = -16;
   }
   VmdbCtxUnlockDb(ctx);
   return r < 0 ? -16 : 0;
}

VmdbError
Vmdb_GetRelPath(VmdbCtx *ctx, const char *path, char *out)
{
   char abs[VMDB_MAX_PATH];
   VmdbCtxLockDb(ctx);
   VmdbError r = VmdbCtxMakeAbs(ctx, path, abs);
   if (r >= 0 &&
       VmdbUtil_RelativePath(abs, VmdbCtxStr(ctx->db, ctx->state->curPath), out) != 0) {
      r = -16;
   }
   VmdbCtxUnlockDb(ctx);
   return r < 0 ? -16 : 0;
}

VmdbDb *
Vmdb_GetDb(VmdbCtx *ctx)
{
   return ctx->db;
}

/* ---- poll entry and lock --------------------------------------------- */

static void
VmdbCtxDispatchTrampoline(void *clientData)
{
   VmdbCtxDispatch((VmdbCtx *)clientData);
}

VmdbError
Vmdb_SetPoll(VmdbCtx *ctx, IVmdbPoll *poll)
{
   return VmdbCtxSetPollFn(ctx, poll, VmdbCtxDispatchTrampoline, ctx);
}

// The old entry is detached first. If the new one cannot be allocated, the context is left without
// a poll entry.
VmdbError
VmdbCtxSetPollFn(VmdbCtx *ctx, IVmdbPoll *poll, WQPoolFn fn, void *clientData)
{
   VmdbCtxDetachPoll(ctx);
   WQPoolView v;
   VmdbDbWQPoolView(ctx->db, &v);
   WQPoolNode *node = NULL;
   VmdbError r = WQPoolAllocPoll(&v, poll, fn, clientData, &node);
   if (r < 0) {
      return r;
   }
   VmdbCtxLockDb(ctx);
   ctx->state->pollEntry = VmdbDbOff(ctx->db, node);
   VmdbCtxUnlockDb(ctx);
   return r;
}

// Returns NULL if no poll is set. Otherwise the caller owns a reference and must call Release on
// it, as Vmdb_CloneCtx does.
IVmdbPoll *
Vmdb_GetPoll(VmdbCtx *ctx)
{
   VmdbCtxLockDb(ctx);
   uint64_t entry = ctx->state->pollEntry;
   VmdbCtxUnlockDb(ctx);
   if (entry == 0) {
      return NULL;
   }
   WQPoolView v;
   VmdbDbWQPoolView(ctx->db, &v);
   IVmdbPoll *poll = NULL;
   if (WQPool_GetPoll(&v, (WQPoolNode *)VmdbDbPtr(ctx->db, entry), &poll) < 0) {
      NOT_IMPLEMENTED();
   }
   return poll;
}

// While locked is set, VmdbCtxLockDb and VmdbCtxUnlockDb do nothing for this context, so a series
// of calls runs under this single lock. The lock does not nest at this level: a second call gets
// -64.
VmdbError
Vmdb_LockCtx(VmdbCtx *ctx)
{
   if (ctx->state->locked) {
      return -64;
   }
   if (!(ctx->state->ctxFlags & VMDB_CTX_NO_LOCKING)) {
      VmdbDb_Lock(ctx->db);
   }
   ctx->state->locked = 1;
   return 0;
}

VmdbError
Vmdb_UnlockCtx(VmdbCtx *ctx)
{
   if (!ctx->state->locked) {
      return -63;
   }
   // The flag is cleared while the lock is still held, mirroring Vmdb_LockCtx, which sets it after
   // taking the lock.
   ctx->state->locked = 0;
   if (!(ctx->state->ctxFlags & VMDB_CTX_NO_LOCKING)) {
      VmdbDb_Unlock(ctx->db);
   }
   return 0;
}

// The answer is inverted: 0 means a transaction is open and 1 means there is none.
int
VmdbCtxNoTransaction(VmdbCtx *ctx)
{
   return ctx->state->transactionOpen ? 0 : 1;
}

int
VmdbCtxNotLocked(VmdbCtx *ctx)
{
   return ctx->state->locked ? 0 : 1;
}

// With an allocator the copy comes from its pool, without one from strdup, and the caller frees it
// accordingly. An unnamed context gives 0 and leaves *out as it was, so the caller should set it
// beforehand.
VmdbError
Vmdb_GetCtxName(VmdbCtx *ctx, VmdbDb *allocator, char **out)
{
   VmdbCtxLockDb(ctx);
   const char *name = VmdbCtxStr(ctx->db, ctx->state->name);
   VmdbError r = 0;
   if (name != NULL) {
      char *copy = allocator != NULL ? VmdbDb_StrDup(allocator, name) : strdup(name);
      if (copy == NULL) {
         r = -7;
      } else {
         *out = copy;
      }
   }
   VmdbCtxUnlockDb(ctx);
   return r;
}

uint64_t
Vmdb_GetCtxStateOffset(VmdbCtx *ctx, VmdbDb **outDb)
{
   if (outDb != NULL) {
      *outDb = ctx->db;
   }
   return ctx->state != NULL ? VmdbDbOff(ctx->db, ctx->state) : 0;
}

/* ---- access checks --------------------------------------------------- */

VmdbError
VmdbCtxCheckPathAccess(VmdbCtx *ctx, const VmdbTuple *, const char *path, int mode,
                       const char *value)
{
   VmdbCtxState *s = ctx->state;
   VmdbDbPolicy *policy = ctx->db->policy;
   if ((s->ctxFlags & VMDB_CTX_NO_LOCKING) || (s->options & VMDB_CTX_OPT_TRUSTED) ||
       policy == NULL) {
      return 0;
   }
   VmdbCtxLockDb(ctx);
   // The policy is given the context's name, which lies in the pool and can be replaced by
   // Vmdb_SetCmdAuthInfo, so the lock is held across the call.
   VmdbError r = policy->CheckPath(policy, VmdbCtxStr(ctx->db, s->name), path, mode, value,
                                   s->accessWord);
   VmdbCtxUnlockDb(ctx);
   return r;
}

VmdbError
VmdbCtxCheckUpdatesAccess(VmdbCtx *ctx, VmdbUpdate *first)
{
   VmdbCtxState *s = ctx->state;
   VmdbDbPolicy *policy = ctx->db->policy;
   if ((s->options & VMDB_CTX_OPT_TRUSTED) || first == NULL || policy == NULL) {
      return 0;
   }
   if (policy->CheckUpdates == NULL) {
      // A policy without a batch check gives 1, which callers can tell from both 0 and a negative
      // refusal.
      return 1;
   }
   VmdbCtxLockDb(ctx);
   VmdbUpdate *last = first;
   // The updates are linked by offsets. This pass fills in the pointer fields the policy works
   // with, and last ends up at the final update so that the policy gets both ends of the list.
   for (VmdbUpdate *u = first; u != NULL;
        u = (VmdbUpdate *)VmdbDbPtr(ctx->db, u->nextOffset)) {
      u->next = (VmdbUpdate *)VmdbDbPtr(ctx->db, u->nextOffset);
      u->path = (char *)VmdbDbPtr(ctx->db, u->pathOffset);
      u->value = (char *)VmdbDbPtr(ctx->db, u->valueOffset);
      last = u;
   }
   VmdbError r = policy->CheckUpdates(policy, VmdbCtxStr(ctx->db, s->name), s->accessWord,
                                      first, last);
   VmdbCtxUnlockDb(ctx);
   return r;
}

/* ---- command connection data ----------------------------------------- */

VmdbError
VmdbCmdGetCnxId(const char *path, char *out)
{
   // Takes the text between "/##" and the next underscore: "/vm/##a1_7/op/" gives "a1". out is
   // cleared first, so it is an empty string when there is no command element (-6) or no
   // underscore (1).
   out[0] = '\0';
   const char *p = path != NULL ? strstr(path, "/##") : NULL;
   if (p == NULL) {
      return -6;
   }
   p += 3;
   const char *u = strchr(p, '_');
   if (u == NULL) {
      return 1;
   }
   size_t len = (size_t)(u - p);
   if (len > VMDB_MAX_PATH_LEN) {
      len = VMDB_MAX_PATH_LEN;
   }
   memcpy(out, p, len);
   out[len] = '\0';
   return 0;
}

// Looks for the underscore within the command element alone: "/vm/##a1_7/" gives 0 and "/vm/##17/"
// gives 1. A path without a command element gives -6.
VmdbError
VmdbCmdLacksCnxId(const char *path)
{
   const char *p = path != NULL ? strstr(path, "/##") : NULL;
   if (p == NULL) {
      return -6;
   }
   for (p += 3; *p != '\0' && *p != '/'; p++) {
      if (*p == '_') {
         return 0;
      }
   }
   return 1;
}

VmdbError
VmdbCmdGetTagPath(const char *path, char *out)
{
   char id[VMDB_MAX_PATH];
   VmdbError r = VmdbCmdGetCnxId(path, id);
   if (r < 0) {
      return r;
   }
   // "/vm/##a1_7/op/" leads to "/db/connection/#a1/tag/". snprintf returns the full length it
   // wanted, so a value of VMDB_MAX_PATH or more means the path was cut off.
   if (snprintf(out, VMDB_MAX_PATH, "/db/connection/#%s/tag/", id) >= VMDB_MAX_PATH) {
      return VMDB_E_INVALID_PATH;
   }
   return 0;
}

VmdbCnx *
VmdbDbFindCnx(VmdbDb *db, const char *cmdPath)
{
   char id[VMDB_MAX_PATH], key[VMDB_MAX_PATH + 32];
   if (VmdbCmdGetCnxId(cmdPath, id) < 0) {
      return NULL;
   }
   snprintf(key, sizeof key, "/db/connection/#%s/", id);
   RbStrTree t;
   VmdbDbTreeHandle(db, db->root->connections, nullptr, &t);
   RbStrTreeNode *n = RbTree_Find(&t, key);
   // This tree stores the address of the connection itself, not an offset as the tuple tree does.
   // The callers in this file hold the database lock while they use it.
   return n != NULL ? (VmdbCnx *)(uintptr_t)n->value : NULL;
}

VmdbError
Vmdb_GetCmdTag(VmdbCtx *ctx, const char *path, char **out)
{
   char abs[VMDB_MAX_PATH], tag[VMDB_MAX_PATH];
   VmdbError r = VmdbCtxMakeAbs(ctx, path, abs);
   if (r >= 0) {
      r = VmdbCmdGetTagPath(abs, tag);
   }
   return r < 0 ? r : Vmdb_AllocGet(ctx, NULL, tag, out);
}

VmdbError
Vmdb_SetCmdTag(VmdbCtx *ctx, const char *path, const char *value)
{
   char abs[VMDB_MAX_PATH], tag[VMDB_MAX_PATH];
   VmdbError r = VmdbCtxMakeAbs(ctx, path, abs);
   if (r >= 0) {
      r = VmdbCmdGetTagPath(abs, tag);
   }
   return r < 0 ? r : Vmdb_Set(ctx, tag, value);
}

// Replaces the user of the connection that issued the command. The name is kept twice: in the
// connection's pool as cnx->user, and as the name of the connection's context, which is what
// VmdbCtxCheckPathAccess gives to the policy. A NULL auth or user just clears both.
VmdbError
Vmdb_SetCmdAuthInfo(VmdbCtx *ctx, const char *path, const VmdbAuthPair *auth)
{
   char abs[VMDB_MAX_PATH];
   VmdbError r = VmdbCtxMakeAbs(ctx, path, abs);
   if (r < 0) {
      return r;
   }
   VmdbCtxLockDb(ctx);
   VmdbCnx *cnx = VmdbDbFindCnx(ctx->db, abs);
   if (cnx == NULL) {
      VmdbCtxUnlockDb(ctx);
      Log_Info("[Vmdb_SetCmdAuthInfo] No connection\n");
      return -2;
   }
   MemPool *pool = &cnx->pool;
   VmdbCtx *cctx = cnx->ctx;
   VmdbDb *cdb = cctx != NULL ? cctx->db : NULL;
   // The old identity is dropped before the new one is allocated, so a failure leaves the
   // connection without a user rather than with the previous one.
   if (cnx->user != NULL) {
      pool->Free(pool, cnx->user);
      cnx->user = NULL;
   }
   if (cctx != NULL) {
      VmdbDb_FreeAt(cdb, cctx->state->name);
      cctx->state->name = 0;
      cctx->state->accessWord = 0;
   }
   const char *user = auth != NULL ? auth->user : NULL;
   if (user != NULL) {
      size_t len = strlen(user) + 1;
      char *a = (char *)pool->Alloc(pool, len);
      char *b = cctx != NULL ? (char *)cdb->pool.Alloc(&cdb->pool, len) : NULL;
      // Both copies are needed or neither is kept, so the connection and its context cannot name
      // different users.
      if (a == NULL || (cctx != NULL && b == NULL)) {
         if (a != NULL) {
            pool->Free(pool, a);
         }
         VmdbDb_Free(cdb, b);
         r = -7;
      } else {
         memcpy(a, user, len);
         cnx->user = a;
         if (b != NULL) {
            memcpy(b, user, len);
            cctx->state->name = VmdbDbOff(cdb, b);
         }
      }
   }
   VmdbCtxUnlockDb(ctx);
   return r;
}

// Fetches two users: cmdUser from the "user" value stored in the command element, and user from
// the connection. Both are copies for the caller to free, and cmdUser can be set even when the
// result is 2 or -7.
VmdbError
Vmdb_GetCmdAuthInfo(VmdbCtx *ctx, VmdbDb *allocator, const char *path, VmdbAuthPair *out)
{
   char abs[VMDB_MAX_PATH], userPath[VMDB_MAX_PATH + 8];
   out->user = NULL;
   out->cmdUser = NULL;
   VmdbError r = VmdbCtxMakeAbs(ctx, path, abs);
   if (r < 0) {
      return r;
   }
   const char *cmd = strstr(abs, "/##");
   if (cmd == NULL) {
      return -6;
   }
   const char *end = strchr(cmd + 3, '/');
   // cut reaches to the end of the command element, slash included: "/vm/##a1_7/op/" gives
   // "/vm/##a1_7/user". If the element ends the path without a slash, the format adds one.
   size_t cut = end != NULL ? (size_t)(end - abs) + 1 : strlen(abs);
   snprintf(userPath, sizeof userPath, "%.*s%suser", (int)cut, abs,
            end != NULL ? "" : "/");
   r = Vmdb_AllocGet(ctx, allocator, userPath, &out->cmdUser);
   if (r < 0) {
      return r;
   }
   VmdbCtxLockDb(ctx);
   VmdbCnx *cnx = VmdbDbFindCnx(ctx->db, abs);
   r = 0;
   if (cnx == NULL) {
      Log_Info("[Vmdb_GetCmdAuthInfo] No connection\n");
      r = 2;
   } else if (cnx->user != NULL) {
      out->user = allocator != NULL ? VmdbDb_StrDup(allocator, cnx->user) : strdup(cnx->user);
      if (out->user == NULL) {
         r = -7;
      }
   }
   VmdbCtxUnlockDb(ctx);
   return r;
}

VmdbError
Vmdb_CheckAccess(VmdbCtx *ctx, const char *path, int mode)
{
   char abs[VMDB_MAX_PATH];
   VmdbError r = VmdbCtxMakeAbs(ctx, path, abs);
   if (r < 0) {
      return r;
   }
   VmdbCtx *tmp = NULL;
   // The value is read through a temporary context so that ctx keeps its own options. The new
   // context starts at "/", which does no harm because abs is already absolute.
   r = Vmdb_AllocCtx(ctx->db, &tmp);
   if (r < 0) {
      return r;
   }
   /* The value is read for the check, so the read itself is not checked. */
   tmp->state->options |= VMDB_CTX_OPT_TRUSTED;
   char *value = NULL;
   r = Vmdb_AllocGet(tmp, NULL, abs, &value);
   if (r >= 0) {
      r = VmdbCtxCheckPathAccess(ctx, NULL, abs, mode, value);
      // -37 passes without a log line as an ordinary answer of the check; other negative results
      // are logged.
      if (r < 0 && r != -37) {
         Log_Info("Unexpected error while checking access: %d\n", r);
      }
   }
   free(value);
   Vmdb_FreeCtx(tmp);
   return r;
}
