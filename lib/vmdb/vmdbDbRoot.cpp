/*
 * vmdbDbRoot.cpp --
 *
 *    The root record of a database: creation and destruction with its
 *    trees, the callback trie and the work-queue pool; attaching handles;
 *    the reference and serial counters; the value releases of the trees.
 *    refCount and handleCounter change only atomically, so handles attach
 *    and release without the database lock.
 */
#include <string.h>

#include "vmdbDbInt.h"

void
VmdbDbFreeStringAt(MemPool *pool, uint64_t offset)
{
   if (offset != 0) {
      pool->Free(pool, MemPool_ToPtr(pool, offset));
   }
}

void
VmdbTupleFreeAt(MemPool *pool, uint64_t offset)
{
   VmdbTuple *t = (VmdbTuple *)MemPool_ToPtr(pool, offset);
   if (t == NULL) {
      return;
   }
   VmdbDbFreeStringAt(pool, t->value);
   pool->Free(pool, t);
}

void
VmdbTupleFree(VmdbDb *db, VmdbTuple *tuple)
{
   VmdbTupleFreeAt(&db->pool, VmdbDbOff(db, tuple));
}

void
VmdbSchemaNodeFreeAt(MemPool *pool, uint64_t offset)
{
   VmdbDbSchemaNode *n = (VmdbDbSchemaNode *)MemPool_ToPtr(pool, offset);
   if (n == NULL) {
      return;
   }
   VmdbDbFreeStringAt(pool, n->defaultValue);
   VmdbDbFreeStringAt(pool, n->sourceRootLink);
   VmdbDbFreeStringAt(pool, n->copyRootLink);
   VmdbDbFreeStringAt(pool, n->xrefTarget);
   uint64_t *values = (uint64_t *)MemPool_ToPtr(pool, n->enumValues);
   if (values != NULL) {
      for (int32_t i = 0; i < n->enumCount; i++) {
         VmdbDbFreeStringAt(pool, values[i]);
      }
      pool->Free(pool, values);
   }
   pool->Free(pool, n);
}

void
VmdbSchemaNodeFree(VmdbDb *db, VmdbDbSchemaNode *node)
{
   VmdbSchemaNodeFreeAt(&db->pool, VmdbDbOff(db, node));
}

VmdbError
VmdbStoreInt(int64_t value, const void *, const void *, void *outWord)
{
   *(int64_t *)outWord = value;
   return 0;
}

/* Makes an empty tree in the pool; its header's offset, 0 on failure. */
template <typename T>
static uint64_t
VmdbDbNewTree(const VmdbDb *db)
{
   T t = {};
   t.pool = db->pool;
   if (!RbTree_InitHeader(&t, nullptr)) {
      return 0;
   }
   return VmdbDbOff(db, t.header);
}

template <typename T>
static void
VmdbDbDestroyTree(const VmdbDb *db, uint64_t header, RbTreeValueFreeWithPoolFn release)
{
   if (header == 0) {
      return;
   }
   T t;
   VmdbDbTreeHandle(db, header, release, &t);
   RbTree_Destroy(&t);
}

bool
VmdbDbCbTree_Create(VmdbDb *db, VmdbDbRoot *root)
{
   VmdbCbTree t = {};
   t.pool = db->pool;
   if (!VmdbCbTree_InitHeader(&t, '/', 0, 10, 10)) {
      return false;
   }
   root->callbackTrie = VmdbDbOff(db, t.header);
   return true;
}

void
VmdbDbCbTree_Destroy(VmdbDb *db, VmdbDbRoot *root)
{
   if (root->callbackTrie == 0) {
      return;
   }
   VmdbCbTree t = {};
   t.pool = db->pool;
   t.header = (VmdbCbTreeHeader *)VmdbDbPtr(db, root->callbackTrie);
   t.dataFreeWithPool = VmdbCbEntryFreeList;
   VmdbCbTree_Destroy(&t);
   root->callbackTrie = 0;
}

void
VmdbDbRootFree(VmdbDb *db, VmdbDbRoot *root)
{
   if (root == NULL) {
      return;
   }
   VmdbDbCbTree_Destroy(db, root);
   VmdbDbDestroyTree<RbPackedTree>(db, root->tuples, VmdbTupleFreeAt);
   VmdbDbDestroyTree<RbPackedTree>(db, root->schema, VmdbSchemaNodeFreeAt);
   VmdbDbDestroyTree<RbPathTree>(db, root->xrefs, VmdbDbFreeStringAt);
   VmdbDbDestroyTree<RbPathTree>(db, root->mounts, nullptr);
   VmdbDbDestroyTree<RbStrTree>(db, root->connections, nullptr);
   if (root->workQueuePool != 0) {
      WQPoolView v = {};
      v.pool = db->pool;
      v.state = (WQPoolShared *)VmdbDbPtr(db, root->workQueuePool);
      WQPool_DestroyShared(&v);
   }
   VmdbDbFreeStringAt(&db->pool, root->name);
   MXUser_DestroyRecLock(root->lock);
   db->pool.Free(&db->pool, root);
}

VmdbDbRoot *
VmdbDbRootNew(VmdbDb *db, const char *name)
{
   VmdbDbRoot *root = (VmdbDbRoot *)db->pool.Calloc(&db->pool, 1, sizeof *root);
   if (root == NULL) {
      return NULL;
   }
   bool ok = (root->tuples = VmdbDbNewTree<RbPackedTree>(db)) != 0 &&
             (root->schema = VmdbDbNewTree<RbPackedTree>(db)) != 0 &&
             (root->xrefs = VmdbDbNewTree<RbPathTree>(db)) != 0 &&
             (root->mounts = VmdbDbNewTree<RbPathTree>(db)) != 0 &&
             (root->connections = VmdbDbNewTree<RbStrTree>(db)) != 0 &&
             VmdbDbCbTree_Create(db, root);
   if (ok) {
      WQPoolView v = {};
      v.pool = db->pool;
      ok = WQPool_InitShared(&v, name) == 0;
      root->workQueuePool = VmdbDbOff(db, v.state);
   }
   if (ok && name != NULL) {
      char *copy = VmdbDb_StrDup(db, name);
      ok = copy != NULL;
      root->name = VmdbDbOff(db, copy);
   }
   if (!ok) {
      VmdbDbRootFree(db, root);
      return NULL;
   }
   root->commitMode = 1;
   return root;
}

uint32_t
VmdbDbAddRef(VmdbDb *db)
{
   return __atomic_add_fetch(&db->root->refCount, 1, __ATOMIC_SEQ_CST);
}

uint32_t
VmdbDbAssignSerial(VmdbDb *db)
{
   db->serial = __atomic_fetch_add(&db->root->handleCounter, 1, __ATOMIC_SEQ_CST);
   return db->serial;
}

void
VmdbDb_Attach(VmdbDb *db, const MemPool *pool, VmdbDbPolicy *policy, uint64_t rootOffset,
              bool owned)
{
   db->pool = *pool;
   db->ownedByDb = owned ? 1 : 0;
   db->schemaHint = 0;
   db->policy = policy;
   if (rootOffset != 0) {
      db->root = (VmdbDbRoot *)VmdbDbPtr(db, rootOffset);
   }
   if (policy != NULL) {
      policy->AddRef(policy);
   }
   if (db->root != NULL) {
      VmdbDbAddRef(db);
      VmdbDbAssignSerial(db);
   }
}

uint64_t
VmdbDb_GetRootOffset(VmdbDb *db)
{
   return db->root != NULL ? VmdbDbOff(db, db->root) : 0;
}

VmdbDbPolicy *
VmdbDb_GetPolicy(VmdbDb *db)
{
   return db->policy;
}

void
VmdbDb_SetCommitMode(VmdbDb *db, int32_t mode)
{
   db->root->commitMode = mode;
}

int32_t
VmdbDb_GetCommitMode(VmdbDb *db)
{
   return db->root->commitMode;
}

void
Vmdb_FreeSchemaNode(VmdbDb *db, VmdbSchemaNode *node)
{
   VmdbDb_FreeSchemaNode(db, node);
}
