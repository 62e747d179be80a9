/*
 * vmdbDb.cpp --
 *
 *    Database handles, the database lock, the schema (add, verify, look
 *    up, copy a subtree, set flags, check a value against a node),
 *    iteration over tuples and schema nodes, and the small records that
 *    contexts, commits and callbacks exchange. Every operation except the
 *    record operations takes the database lock; it is recursive, so the
 *    commit may call back in.
 */
#include <string.h>

#include "log.h"
#include "vm_assert.h"
#include "vmdbDbInt.h"

/* ---- creation and handles -------------------------------------------- */

VmdbError
Vmdb_AllocDb(VmdbDb **out)
{
   MemPool pool;
   MemPool_InitStdHeap(&pool);
   return VmdbDb_New(&pool, NULL, out);
}

VmdbError
VmdbDb_New(const MemPool *pool, const char *name, VmdbDb **out)
{
   // The pool descriptor is copied by value, so the caller's may be a local, as in Vmdb_AllocDb.
   // The local copy also stays usable for the final Free on the failure path.
   MemPool copy = *pool;
   *out = NULL;
   VmdbDb *db = (VmdbDb *)copy.Calloc(&copy, 1, sizeof *db);
   if (db == NULL) {
      return VMDB_E_NOMEM;
   }
   VmdbDb_Attach(db, &copy, NULL, 0, true);
   VmdbError r = VmdbDb_Init(db, name);
   // A failed VmdbDb_Init leaves db->root NULL, so VmdbDb_Close skips VmdbDb_Release, which could
   // otherwise free the handle itself. That is why the handle is freed here, exactly once.
   if (r < 0) {
      VmdbDb_Close(db);
      copy.Free(&copy, db);
      return r;
   }
   VmdbDbAddRef(db);
   *out = db;
   return 0;
}

VmdbError
VmdbDb_Init(VmdbDb *db, const char *name)
{
   VmdbDbRoot *root = VmdbDbRootNew(db, name);
   if (root == NULL) {
      return VMDB_E_NOMEM;
   }
   // The root and its lock must be in place before the first schema call, because schema
   // operations take the database lock through db->root.
   db->root = root;
   root->lock = MXUser_CreateRecLock("vmdbDbLock", 0xF0005550);

   VmdbSchemaNode top = {};
   top.flags = VMDB_SCHEMA_READ;
   VmdbError r = VmdbDb_AddSchemaNode(db, "/", &top);
   if (r >= 0) {
      r = VmdbDbDeclareBaseSchema(db);
   }
   // Only negative results are failures. Clearing db->root after freeing it keeps a later
   // VmdbDb_Close from releasing a root that is already gone.
   if (r < 0) {
      VmdbDbRootFree(db, root);
      db->root = NULL;
      return r;
   }
   VmdbDbAssignSerial(db);
   return 0;
}

uint32_t
VmdbDb_Release(VmdbDb *db)
{
   // The atomic decrement lets one caller alone see zero and do the teardown; the others just get
   // the count that remains.
   uint32_t left = __atomic_sub_fetch(&db->root->refCount, 1, __ATOMIC_SEQ_CST);
   if (left != 0) {
      return left;
   }
   // With the count back at 1, a nested add and release during teardown goes 1, 2, 1 and cannot
   // reach zero and start a second teardown.
   db->root->refCount = 1;  /* held by the teardown */
   // VmdbDb_Lock takes the policy's lock as well as the root lock. Once db->policy is NULL,
   // VmdbDb_Unlock drops only the root lock, so the policy's lock has to be released by hand
   // below, before the reference from VmdbDb_SetPolicy is given up.
   VmdbDb_Lock(db);
   VmdbDbPolicy *policy = db->policy;
   db->policy = NULL;
   VmdbDb_Unlock(db);
   if (policy != NULL) {
      policy->Lock(policy, 0);
      policy->Release(policy);
   }
   VmdbDbRootFree(db, db->root);
   db->root = NULL;
   if (db->ownedByDb) {
      // The memset wipes db->pool, so the pool is copied out first to free the handle with. A
      // handle without ownedByDb keeps its memory, which remains the caller's.
      MemPool pool = db->pool;
      memset(db, 0, sizeof *db);
      pool.Free(&pool, db);
   }
   return 0;
}

void
VmdbDb_Close(VmdbDb *db)
{
   // Detaching the policy first means VmdbDb_Release finds none and does not drop the same
   // reference twice. The handle may be freed by that call, so it is not touched afterwards.
   if (db->policy != NULL) {
      VmdbDbPolicy *policy = db->policy;
      db->policy = NULL;
      policy->Release(policy);
   }
   if (db->root != NULL) {
      VmdbDb_Release(db);
   }
}

void
VmdbDb_SetPolicy(VmdbDb *db, VmdbDbPolicy *policy)
{
   VERIFY(policy != NULL);
   policy->Lock(policy, 1);
   // A handle takes one policy at a time; setting a second while one is attached trips this check.
   // The reference added next belongs to the handle until teardown or close.
   VERIFY(db->policy == NULL);
   policy->AddRef(policy);
   db->policy = policy;
   policy->Lock(policy, 0);
}

/* ---- the lock -------------------------------------------------------- */

void
VmdbDb_Lock(VmdbDb *db)
{
   // Lock order is policy first, then root. Taking them the other way round in any path could
   // deadlock two threads, so a policy that appears while the root lock is being acquired forces a
   // release and another pass.
   for (;;) {
      VmdbDbPolicy *policy = db->policy;
      if (policy != NULL) {
         policy->Lock(policy, 1);
         MXUser_AcquireRecLock(db->root->lock);
         VERIFY(db->policy == policy);
         return;
      }
      MXUser_AcquireRecLock(db->root->lock);
      if (db->policy == NULL) {
         return;
      }
      /* A policy came in meanwhile: its lock goes first. */
      MXUser_ReleaseRecLock(db->root->lock);
   }
}

void
VmdbDb_Unlock(VmdbDb *db)
{
   MXUser_ReleaseRecLock(db->root->lock);
   if (db->policy != NULL) {
      db->policy->Lock(db->policy, 0);
   }
}

/* ---- records --------------------------------------------------------- */

char *
VmdbDb_StrDup(VmdbDb *db, const char *text)
{
   // NULL in gives NULL out, so callers must also look at their input to tell an absent string
   // from a failed allocation.
   if (text == NULL) {
      return NULL;
   }
   size_t len = strlen(text) + 1;
   char *copy = (char *)db->pool.Alloc(&db->pool, len);
   if (copy != NULL) {
      memcpy(copy, text, len);
   }
   return copy;
}

void
VmdbDb_Free(VmdbDb *db, void *ptr)
{
   if (ptr != NULL) {
      db->pool.Free(&db->pool, ptr);
   }
}

void
VmdbDb_FreeAt(VmdbDb *db, uint64_t offset)
{
   VmdbDb_Free(db, VmdbDbPtr(db, offset));
}

VmdbUpdate *
VmdbDb_NewUpdate(VmdbDb *db, uint32_t op, const char *path, const char *value,
                 uint64_t version, int32_t valueWord, uint64_t dataWord)
{
   VmdbUpdate *u = (VmdbUpdate *)db->pool.Calloc(&db->pool, 1, sizeof *u);
   if (u == NULL) {
      return NULL;
   }
   u->path = VmdbDb_StrDup(db, path);
   u->value = VmdbDb_StrDup(db, value);
   // The offsets are stored before the failure test because VmdbDb_FreeUpdate frees the strings
   // through them, not through the pointers. A half-built record, say with the path copied but not
   // the value, is thus released in full.
   u->pathOffset = VmdbDbOff(db, u->path);
   u->valueOffset = VmdbDbOff(db, u->value);
   if ((path != NULL && u->path == NULL) || (value != NULL && u->value == NULL)) {
      VmdbDb_FreeUpdate(db, u);
      return NULL;
   }
   u->op = op;
   u->version = version & VMDB_TUPLE_VERSION_MASK;
   u->valueWord = valueWord;
   u->dataWord = dataWord;
   return u;
}

void
VmdbDb_FreeUpdate(VmdbDb *db, VmdbUpdate *update)
{
   if (update == NULL) {
      return;
   }
   VmdbDb_FreeAt(db, update->pathOffset);
   VmdbDb_FreeAt(db, update->valueOffset);
   VmdbDb_Free(db, update);
}

// A change record holds no path: the path is the key under which VmdbDb_RecordChange files it.
VmdbChange *
VmdbDb_NewChange(VmdbDb *db, uint32_t op, const char *value, uint64_t version,
                 int32_t valueWord, uint64_t dataWord)
{
   VmdbChange *c = (VmdbChange *)db->pool.Calloc(&db->pool, 1, sizeof *c);
   if (c == NULL) {
      return NULL;
   }
   char *copy = VmdbDb_StrDup(db, value);
   if (value != NULL && copy == NULL) {
      VmdbDb_Free(db, c);
      return NULL;
   }
   c->value = VmdbDbOff(db, copy);
   c->version = version & VMDB_TUPLE_VERSION_MASK;
   c->dataWord = dataWord;
   c->valueWord = valueWord;
   c->op = op;
   return c;
}

// Takes a pool instead of a handle so that it can serve as the free callback of the changed-paths
// tree.
void
VmdbDb_FreeChangeAt(MemPool *pool, uint64_t offset)
{
   VmdbChange *c = (VmdbChange *)MemPool_ToPtr(pool, offset);
   if (c == NULL) {
      return;
   }
   VmdbDbFreeStringAt(pool, c->value);
   pool->Free(pool, c);
}

void
VmdbDb_FreeChange(VmdbDb *db, VmdbChange *change)
{
   VmdbDb_FreeChangeAt(&db->pool, VmdbDbOff(db, change));
}

static void
VmdbDbChangedPaths(VmdbDb *db, const VmdbCallbackInfo *info, RbStrTree *t)
{
   VmdbDbTreeHandle(db, info->changedPaths, VmdbDb_FreeChangeAt, t);
}

VmdbCallbackInfo *
VmdbDb_NewCallbackInfo(VmdbDb *db, uint64_t callbackData, uint32_t flags, bool grouped)
{
   VmdbCallbackInfo *info =
      (VmdbCallbackInfo *)db->pool.Calloc(&db->pool, 1, sizeof *info);
   if (info == NULL) {
      return NULL;
   }
   info->callbackData = callbackData;
   info->grouped = grouped ? 1 : 0;
   // Grouping forces bit 2 on: flags 1 becomes 3 when grouped and stays 1 otherwise. A caller may
   // also pass bit 2 itself and get a tree without being grouped.
   info->flags = grouped ? (flags | 2) : flags;
   if (info->flags & 2) {
      RbStrTree t = {};
      t.pool = db->pool;
      if (!RbTree_InitHeader(&t, nullptr)) {
         VmdbDb_Free(db, info);
         return NULL;
      }
      // Only the header's offset is kept; the tree handle is a local that VmdbDbChangedPaths
      // rebuilds on each use.
      info->changedPaths = VmdbDbOff(db, t.header);
   }
   return info;
}

void
VmdbDb_FreeCallbackInfo(VmdbDb *db, VmdbCallbackInfo *info)
{
   if (info == NULL) {
      return;
   }
   if (info->changedPaths != 0) {
      RbStrTree t;
      VmdbDbChangedPaths(db, info, &t);
      RbTree_Destroy(&t);
   }
   VmdbDb_Free(db, info);
}

VmdbError
VmdbDb_RecordChange(VmdbDb *db, VmdbCallbackInfo *info, const VmdbUpdate *update)
{
   // Set before anything can fail, so the callback counts as pending even when recording the
   // details returns VMDB_E_NOMEM.
   info->pending = 1;
   if (!(info->flags & 2)) {
      return 0;
   }
   const char *path = update->path != NULL ? update->path
                                           : (const char *)VmdbDbPtr(db, update->pathOffset);
   const char *value = update->value != NULL
                          ? update->value
                          : (const char *)VmdbDbPtr(db, update->valueOffset);
   RbStrTree t;
   VmdbDbChangedPaths(db, info, &t);
   RbStrTreeNode *n = RbTree_Find(&t, path);
   // Repeated updates to one path collapse into one entry and the last wins: versions 5 then 6
   // leave a single change with version 6.
   if (n != NULL) {
      VmdbChange *c = (VmdbChange *)VmdbDbPtr(db, n->value);
      // The new value is copied before the old one is freed, so running out of memory leaves the
      // earlier entry intact.
      char *copy = VmdbDb_StrDup(db, value);
      if (value != NULL && copy == NULL) {
         return VMDB_E_NOMEM;
      }
      VmdbDb_FreeAt(db, c->value);
      c->value = VmdbDbOff(db, copy);
      c->op = update->op;
      c->version = update->version & VMDB_TUPLE_VERSION_MASK;
      c->valueWord = update->valueWord;
      c->dataWord = update->dataWord;
      return 0;
   }
   VmdbChange *c = VmdbDb_NewChange(db, update->op, value, update->version,
                                    update->valueWord, update->dataWord);
   if (c == NULL) {
      return VMDB_E_NOMEM;
   }
   // Until the insert succeeds the tree does not own the change, so it must be freed here on
   // failure.
   if (RbTree_Insert(&t, path, VmdbDbOff(db, c)) == NULL) {
      VmdbDb_FreeChange(db, c);
      return VMDB_E_NOMEM;
   }
   return 0;
}

/* ---- diagnostics ----------------------------------------------------- */

void
VmdbDb_SetDebugLevel(VmdbDb *db, int32_t level)
{
   Log_Info("Debug level changing: Old: %d : New: %d\n", db->root->debugLevel, level);
   db->root->debugLevel = level;
}

void
VmdbDb_SetDebugHook(VmdbDb *db, VmdbDebugHookFn hook)
{
   db->root->debugHook = hook;
}

bool
VmdbDb_IsOwnWorkItem(VmdbDb *db, const void *workItem)
{
   return WQPool_EntryMatches(db->root->workQueuePool, db->serial,
                              (const WQPoolEntry *)workItem);
}

/* ---- iteration ------------------------------------------------------- */

VmdbError
VmdbDb_ForEachTuple(VmdbDb *db, const char *path, bool useSchema, VmdbDbTupleFn fn,
                    void *arg)
{
   char endKey[VMDB_MAX_PATH + 2];
   // The walk covers keys from path up to, but not including, endKey. A path with no such end
   // visits nothing and still returns 0.
   if (VmdbUtil_SubtreeEnd(path, endKey) == NULL) {
      return 0;
   }
   VmdbDb_Lock(db);
   RbPackedTree t;
   if (useSchema) {
      VmdbDbSchemaTree(db, &t);
   } else {
      VmdbDbTupleTree(db, &t);
   }
   RbPackedKey startK = RbPackedTree_PathKey(&t, path);
   RbPackedKey endK = RbPackedTree_PathKey(&t, endKey);
   // The end node is looked up once; NULL means no key sorts at or after endKey, and the loop runs
   // to the end of the tree.
   RbPackedTreeNode *end = RbTree_LowerBound(&t, &endK);
   char key[256];
   for (RbPackedTreeNode *n = RbTree_LowerBound(&t, &startK); n != NULL && n != end;
        n = RbTree_Next(&t, n)) {
      RbPackedTree_KeyString(&t, n, key, sizeof key);
      // The callback runs under the database lock. It must not remove the current node, which
      // RbTree_Next still needs, or the end node. The key buffer is overwritten at each step, so a
      // key to be kept must be copied. A negative result stops the walk but is not passed on to
      // the caller.
      if (fn(arg, path, key, VmdbDbPtr(db, n->value)) < 0) {
         break;
      }
   }
   VmdbDb_Unlock(db);
   return 0;
}

/* ---- mounts ---------------------------------------------------------- */

RbPathTreeNode *
VmdbDb_FindMount(RbPathTree *mounts, const char *path)
{
   size_t len = strlen(path);
   for (RbPathTreeNode *n = RbTree_First(mounts); n != NULL; n = RbTree_Next(mounts, n)) {
      const char *key = RbPathTree_KeyOf(mounts, n);
      // Mount "/a/b" (length 4) matches "/a/b" and "/a/b/c", but not "/a/bc", where path[4] is
      // 'c'. A key ending in '/' already closes its component, so what follows it does not matter.
      size_t kl = strlen(key);
      /* A component prefix: equal, or followed by the next component. */
      if (kl <= len && strncmp(key, path, kl) == 0 &&
          (kl == len || key[kl - 1] == '/' || path[kl] == '/')) {
         return n;
      }
   }
   return NULL;
}
