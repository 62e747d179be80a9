/*
 * vmdbCallback.cpp --
 *
 *    Path callbacks: a subscription per registration, linked from its
 *    context, and an entry chain per callback-trie node naming the
 *    subscription and its context. At commit time each changed path is
 *    matched against the trie and recorded for the subscriptions due.
 */
#include <string.h>

#include "log.h"
#include "vm_assert.h"
#include "vmdbCtxInt.h"

/* ---- the trie's entry functions -------------------------------------- */

void
VmdbCbEntryFreeList(VmdbCbTree *tree, uint64_t data)
{
   // Entries are linked by pool offsets and 0 ends a chain, so a data value of 0 frees nothing.
   // The next offset must be read before the entry is freed.
   while (data != 0) {
      VmdbCbEntry *e = (VmdbCbEntry *)MemPool_ToPtr(&tree->pool, data);
      data = e->next;
      tree->pool.Free(&tree->pool, e);
   }
}

static bool
VmdbCbEntryCopyList(VmdbCbTree *tree, uint64_t data, uint64_t *newData)
{
   uint64_t head = 0;
   // tail points at the slot that takes the next offset: first head, then the next field of the
   // latest copy. A chain A, B is thus copied in the same order, and an empty one gives 0.
   uint64_t *tail = &head;
   for (; data != 0; data = ((VmdbCbEntry *)MemPool_ToPtr(&tree->pool, data))->next) {
      const VmdbCbEntry *src = (const VmdbCbEntry *)MemPool_ToPtr(&tree->pool, data);
      VmdbCbEntry *e = (VmdbCbEntry *)tree->pool.Alloc(&tree->pool, sizeof *e);
      if (e == NULL) {
         // Each copy's next starts as 0, so the partial chain is properly ended and can be freed
         // here.
         VmdbCbEntryFreeList(tree, head);
         return false;
      }
      e->subscription = src->subscription;
      e->context = src->context;
      e->next = 0;
      *tail = MemPool_ToOffset(&tree->pool, e);
      tail = &e->next;
   }
   *newData = head;
   return true;
}

static bool
VmdbCbEntryCopy(VmdbCbTree *tree, uint64_t data, uint64_t entry, uint64_t *newData)
{
   // Puts a copy of entry in front of the chain, so the newest registration on a node is visited
   // first. The passed entry is not linked in and stays its owner's to free.
   const VmdbCbEntry *src = (const VmdbCbEntry *)MemPool_ToPtr(&tree->pool, entry);
   VmdbCbEntry *e = (VmdbCbEntry *)tree->pool.Alloc(&tree->pool, sizeof *e);
   if (e == NULL) {
      return false;
   }
   e->subscription = src->subscription;
   e->context = src->context;
   e->next = data;
   *newData = MemPool_ToOffset(&tree->pool, e);
   return true;
}

/* entry is the subscription's offset. */
static bool
VmdbCbEntryRemove(VmdbCbTree *tree, uint64_t data, uint64_t entry, uint64_t *newData)
{
   // link points at the offset that leads to the current entry. In A, B, C, removing B writes C
   // into A's next; removing A changes only head, which is why the head is handed back through
   // newData.
   uint64_t head = data;
   uint64_t *link = &head;
   while (*link != 0) {
      VmdbCbEntry *e = (VmdbCbEntry *)MemPool_ToPtr(&tree->pool, *link);
      if (e->subscription == entry) {
         *link = e->next;
         tree->pool.Free(&tree->pool, e);
         *newData = head;
         return true;
      }
      link = &e->next;
   }
   return false;
}

// Fills a working handle over the trie whose header the root names by offset. The four functions
// let the trie treat node data as entry chains, so a handle without them could not add, copy or
// free registrations.
void
VmdbDbCbTreeHandle(VmdbDb *db, VmdbCbTree *t)
{
   *t = VmdbCbTree{};
   t->pool = db->pool;
   t->header = (VmdbCbTreeHeader *)VmdbDbPtr(db, db->root->callbackTrie);
   t->dataFreeWithPool = VmdbCbEntryFreeList;
   t->cloneData = VmdbCbEntryCopyList;
   t->addEntry = VmdbCbEntryCopy;
   t->removeEntry = VmdbCbEntryRemove;
}

bool
VmdbDbCbTree_Add(uint64_t, VmdbDb *db, const char *path, VmdbSubscription *sub,
                 VmdbCtxState *state)
{
   // This entry only carries the two offsets into the trie, which links a copy of it; it is
   // therefore freed below whether or not the insertion worked.
   VmdbCbEntry *e = (VmdbCbEntry *)db->pool.Calloc(&db->pool, 1, sizeof *e);
   if (e == NULL) {
      return false;
   }
   e->subscription = VmdbDbOff(db, sub);
   e->context = VmdbDbOff(db, state);
   VmdbCbTree t;
   VmdbDbCbTreeHandle(db, &t);
   bool ok = VmdbCbTree_Add(&t, path, VmdbDbOff(db, e)) != NULL;
   VmdbDb_Free(db, e);
   return ok;
}

bool
VmdbDbCbTree_Remove(uint64_t, VmdbDb *db, const char *path, VmdbSubscription *sub)
{
   VmdbCbTree t;
   VmdbDbCbTreeHandle(db, &t);
   return VmdbCbTree_Remove(&t, path, VmdbDbOff(db, sub));
}

void
VmdbDbCbTree_RemoveCtx(uint64_t trie, VmdbDb *db, VmdbSubscription *first)
{
   // Only the trie entries go; the subscriptions stay linked and allocated, which is why s->next
   // can still be read after the removal.
   for (VmdbSubscription *s = first; s != NULL;
        s = (VmdbSubscription *)VmdbDbPtr(db, s->next)) {
      VmdbDbCbTree_Remove(trie, db, VmdbCtxStr(db, s->path), s);
   }
}

VmdbError
VmdbDbCbTreeNotify(uint64_t, VmdbDb *db, const VmdbUpdate *update, uint64_t committer)
{
   const char *path = update->path != NULL ? update->path : VmdbCtxStr(db, update->pathOffset);
   VmdbCbTree t;
   VmdbDbCbTreeHandle(db, &t);
   bool all = false;
   VmdbCbTreeNode *found = VmdbCbTree_Lookup(&t, path, &all);
   bool oneofUnset = update->op == 2 && strstr(path, "/##") != NULL;
   // Climbs from the deepest node found to the root. If the lookup for /a/b/c ends at /a/b with
   // all false, exact is false on that node and each parent, so only VMDB_CB_SUBTREE registrations
   // are recorded.
   for (VmdbCbTreeNode *n = found; n != NULL; n = VmdbCbTree_Parent(&t, n)) {
      bool exact = n == found && all;
      for (uint64_t eo = VmdbCbTree_Data(&t, n); eo != 0;) {
         VmdbCbEntry *e = (VmdbCbEntry *)VmdbDbPtr(db, eo);
         eo = e->next;
         VmdbSubscription *sub = (VmdbSubscription *)VmdbDbPtr(db, e->subscription);
         VmdbCtxState *cs = (VmdbCtxState *)VmdbDbPtr(db, e->context);
         VmdbCallbackInfo *info = (VmdbCallbackInfo *)VmdbDbPtr(db, sub->callbackInfo);
         if (oneofUnset && !(info->flags & VMDB_CB_ONEOF_UNSETS)) {
            continue;
         }
         if (!exact && !(info->flags & VMDB_CB_SUBTREE)) {
            continue;
         }
         // Both sides are offsets of a context's state, so a context that asked for it is not told
         // of its own commit.
         if (e->context == committer && cs->ignoreOwnCommits) {
            continue;
         }
         // The context is marked only once the change is recorded. An error ends the walk, leaving
         // earlier subscriptions recorded and marked.
         VmdbError r = VmdbDb_RecordChange(db, info, update);
         if (r < 0) {
            return r;
         }
         cs->notifyNeeded = 1;
      }
   }
   return 0;
}

static void
VmdbDbCbTreeDumpNode(VmdbCbTree *trie, VmdbCbTreeNode *n, int depth)
{
   MemPool *pool = &trie->pool;
   // The empty string padded to depth * 2 makes the indent: depth 3 gives six spaces.
   Log_Info("%*s%s(%d) ", depth * 2, "", VmdbCbTree_Name(trie, n), VmdbCbTree_RegCount(trie, n));
   for (uint64_t eo = VmdbCbTree_Data(trie, n); eo != 0;) {
      VmdbCbEntry *e = (VmdbCbEntry *)MemPool_ToPtr(pool, eo);
      eo = e->next;
      VmdbSubscription *sub = (VmdbSubscription *)MemPool_ToPtr(pool, e->subscription);
      const char *path = (const char *)MemPool_ToPtr(pool, sub->path);
      Log_Info(" [ %s,%p ]", path != NULL ? path : "(null)",
               MemPool_ToPtr(pool, sub->callbackInfo));
   }
   Log_Info("\n");
   int32_t count = VmdbCbTree_ChildCount(trie, n);
   for (int32_t i = 0; i < count; i++) {
      VmdbDbCbTreeDumpNode(trie, VmdbCbTree_ChildAt(trie, n, i), depth + 1);
   }
}

void
VmdbDbCbTree_Dump(VmdbCbTree *trie)
{
   VmdbDbCbTreeDumpNode(trie, VmdbCbTree_Root(trie), 0);
   Log_Info("Size = %d\n", (int)VmdbCbTree_NodeCount(trie));
}

/* ---- registration ---------------------------------------------------- */

void
VmdbCtxFreeSubscription(VmdbDb *db, VmdbSubscription *sub)
{
   // Unlinks nothing: the caller must first have taken the subscription out of its context's list
   // and the trie, as both refer to it by offset.
   VmdbDb_FreeAt(db, sub->path);
   VmdbDb_FreeCallbackInfo(db, (VmdbCallbackInfo *)VmdbDbPtr(db, sub->callbackInfo));
   VmdbDb_Free(db, sub);
}

static VmdbError
VmdbCtxRegister(VmdbCtx *ctx, const char *path, uint32_t flags, uint64_t callbackData,
                bool grouped)
{
   VmdbDb *db = ctx->db;
   char abs[VMDB_MAX_PATH];
   VmdbError r = VmdbCtxMakeAbs(ctx, path, abs);
   if (r < 0) {
      Log_Info("Vmdb_RegisterCallback failed: %s (%s)\n", path != NULL ? path : "(null)",
               Vmdb_GetErrorText(r));
      return r;
   }
   VmdbCtxLockDb(ctx);
   VmdbSubscription *sub = NULL;
   VmdbCallbackInfo *info = NULL;
   char *copy = NULL;
   if (!VmdbDb_SchemaExists(db, abs)) {
      r = -2;
      goto done;
   }
   info = VmdbDb_NewCallbackInfo(db, callbackData, flags, grouped);
   sub = info != NULL ? (VmdbSubscription *)db->pool.Calloc(&db->pool, 1, sizeof *sub)
                      : NULL;
   copy = sub != NULL ? VmdbDb_StrDup(db, abs) : NULL;
   if (copy == NULL) {
      VmdbDb_Free(db, sub);
      VmdbDb_FreeCallbackInfo(db, info);
      r = -7;
      goto done;
   }
   sub->callbackInfo = VmdbDbOff(db, info);
   sub->path = VmdbDbOff(db, copy);
   sub->pathLength = (int32_t)strlen(abs);
   // The new subscription becomes the list head. Duplicates are not refused: each registration
   // gets its own record, and unregistering takes the newest match first.
   sub->next = ctx->state->subscriptions;
   ctx->state->subscriptions = VmdbDbOff(db, sub);
   if (!VmdbDbCbTree_Add(db->root->callbackTrie, db, abs, sub, ctx->state)) {
      Log_Info("FAILED : CbtreeInsert for %s\n", abs);
      // The database lock has been held since the insertion, so sub is still the head and
      // restoring its next undoes the link.
      ctx->state->subscriptions = sub->next;
      VmdbCtxFreeSubscription(db, sub);
      r = -7;
   }
done:
   VmdbCtxUnlockDb(ctx);
   if (r < 0) {
      Log_Info("Vmdb_RegisterCallback failed: %s (%s)\n", abs, Vmdb_GetErrorText(r));
   }
   return r;
}

VmdbError
Vmdb_RegisterCallback(VmdbCtx *ctx, const char *path, uint32_t flags, uint64_t callbackData)
{
   return VmdbCtxRegister(ctx, path, flags, callbackData, false);
}

VmdbError
Vmdb_RegisterGroupedCallback(VmdbCtx *ctx, const char *path, uint32_t flags,
                             uint64_t callbackData)
{
   // The grouped mark is kept apart from the flags, so this registration can only be undone
   // through Vmdb_UnregisterGroupedCallback.
   return VmdbCtxRegister(ctx, path, flags | VMDB_CB_COLLECT, callbackData, true);
}

static VmdbError
VmdbCtxUnregister(VmdbCtx *ctx, const char *path, uint64_t callbackData, bool grouped)
{
   VmdbDb *db = ctx->db;
   char abs[VMDB_MAX_PATH];
   if (VmdbCtxMakeAbs(ctx, path, abs) < 0) {
      return VMDB_E_INVALID_PATH;
   }
   VmdbCtxLockDb(ctx);
   // 1 means that no registration matched; it becomes 0 at the first match, where the search
   // stops.
   VmdbError r = 1;
   for (uint64_t *link = &ctx->state->subscriptions; *link != 0;) {
      VmdbSubscription *sub = (VmdbSubscription *)VmdbDbPtr(db, *link);
      VmdbCallbackInfo *info = (VmdbCallbackInfo *)VmdbDbPtr(db, sub->callbackInfo);
      // Path, callback data and grouping must all agree. Records already marked removed are passed
      // over, so a second call during one dispatch reaches the next duplicate or returns 1.
      if (info->removed || info->callbackData != callbackData ||
          (info->grouped != 0) != grouped || strcmp(VmdbCtxStr(db, sub->path), abs) != 0) {
         link = &sub->next;
         continue;
      }
      r = 0;
      // During a dispatch the record is only marked, not unlinked or freed, because the dispatch
      // may still be using it.
      if (ctx->state->dispatchDepth != 0) {
         info->removed = 1;
      } else if (!VmdbDbCbTree_Remove(db->root->callbackTrie, db, abs, sub)) {
         Log_Info("FAILED : cbtree remove failed for %s\n", abs);
      } else {
         *link = sub->next;
         // Freed only after the trie entry is gone, since that entry holds this record's offset
         // and a later commit would follow it.
         VmdbCtxFreeSubscription(db, sub);
      }
      break;
   }
   VmdbCtxUnlockDb(ctx);
   return r;
}

VmdbError
Vmdb_UnregisterCallback(VmdbCtx *ctx, const char *path, uint64_t callbackData)
{
   return VmdbCtxUnregister(ctx, path, callbackData, false);
}

VmdbError
Vmdb_UnregisterGroupedCallback(VmdbCtx *ctx, const char *path, uint64_t callbackData)
{
   return VmdbCtxUnregister(ctx, path, callbackData, true);
}
