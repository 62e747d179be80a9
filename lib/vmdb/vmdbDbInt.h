/*
 * vmdbDbInt.h --
 *
 *    What the database's own files share: handles on the root's trees,
 *    filled on the stack for each operation.
 */
#pragma once

#include "vmdbCbTree.h"
#include "vmdbDb.h"
#include "vmdbRbTree.h"
#include "wqpool.h"

static inline void *
VmdbDbPtr(const VmdbDb *db, uint64_t off)
{
   return MemPool_ToPtr(&db->pool, off);
}

static inline uint64_t
VmdbDbOff(const VmdbDb *db, const void *ptr)
{
   return MemPool_ToOffset(&db->pool, ptr);
}

template <typename T>
static inline void
VmdbDbTreeHandle(const VmdbDb *db, uint64_t header, RbTreeValueFreeWithPoolFn release,
                 T *out)
{
   *out = T{};
   out->pool = db->pool;
   out->valueFreeWithPool = release;
   out->header = (RbTreeHeader *)VmdbDbPtr(db, header);
}

static inline void
VmdbDbSchemaTree(const VmdbDb *db, RbPackedTree *t)
{
   VmdbDbTreeHandle(db, db->root->schema, VmdbSchemaNodeFreeAt, t);
}

static inline void
VmdbDbTupleTree(const VmdbDb *db, RbPackedTree *t)
{
   VmdbDbTreeHandle(db, db->root->tuples, VmdbTupleFreeAt, t);
}

void VmdbDbFreeStringAt(MemPool *pool, uint64_t offset);
/* Frees a callback-trie node's chain of registration entries. */
void VmdbCbEntryFreeList(VmdbCbTree *tree, uint64_t data);

static inline void
VmdbDbXrefTree(const VmdbDb *db, RbPathTree *t)
{
   VmdbDbTreeHandle(db, db->root->xrefs, VmdbDbFreeStringAt, t);
}

/* The pool view of the database's work-queue pool for this handle. */
static inline void
VmdbDbWQPoolView(const VmdbDb *db, WQPoolView *v)
{
   *v = WQPoolView{};
   v->pool = db->pool;
   v->index = db->serial;
   v->state = (WQPoolShared *)VmdbDbPtr(db, db->root->workQueuePool);
}
