/*
 * vmdbCtxInt.h --
 *
 *    What the context files share: the conditional lock, the pending-record
 *    tree handle, and path resolution against a context's current path.
 */
#pragma once

#include "vmdbCtx.h"
#include "vmdbDbInt.h"

static inline bool
VmdbCtxTakesLock(const VmdbCtx *ctx)
{
   return !(ctx->state->ctxFlags & VMDB_CTX_NO_LOCKING) && !ctx->state->locked;
}

static inline void
VmdbCtxLockDb(VmdbCtx *ctx)
{
   if (VmdbCtxTakesLock(ctx)) {
      VmdbDb_Lock(ctx->db);
   }
}

static inline void
VmdbCtxUnlockDb(VmdbCtx *ctx)
{
   if (VmdbCtxTakesLock(ctx)) {
      VmdbDb_Unlock(ctx->db);
   }
}

static inline const char *
VmdbCtxStr(const VmdbDb *db, uint64_t off)
{
   return (const char *)VmdbDbPtr(db, off);
}

void VmdbPendingFreeAt(MemPool *pool, uint64_t offset);

static inline void
VmdbCtxPendingTree(const VmdbDb *db, const VmdbCtxState *s, RbPackedTree *t)
{
   VmdbDbTreeHandle(db, s->pending, VmdbPendingFreeAt, t);
}

/* The pending record of a path in the open transaction, or NULL. */
VmdbPendingUpdate *VmdbCtxFindPending(VmdbCtx *ctx, const char *path);
/* The tuple of a path, or NULL. */
VmdbTuple *VmdbDbFindTuple(VmdbDb *db, const char *path);

/* The absolute form of path against the current path, into out (-16). */
VmdbError VmdbCtxMakeAbs(VmdbCtx *ctx, const char *path, char *out);
/* Absolute and cross-reference resolved, into out. */
VmdbError VmdbCtxResolve(VmdbCtx *ctx, const char *path, char *out);

void VmdbCtxDebugHook(VmdbDb *db, int32_t above);
void VmdbCtxFreeSubscription(VmdbDb *db, VmdbSubscription *sub);
void VmdbCtxDropTransaction(VmdbCtx *ctx);
VmdbError VmdbCtxUnsetTree(VmdbCtx *ctx, const char *path);
VmdbError VmdbCtxSetInternal(VmdbCtx *ctx, const char *path, const char *value);
VmdbError VmdbCtxTestEqualInternal(VmdbCtx *ctx, const char *path, const char *value,
                                   bool defaultDiffers);
VmdbCnx *VmdbDbFindCnx(VmdbDb *db, const char *cmdPath);
/* Vmdb_SetPoll with another dispatch function and its data. */
VmdbError VmdbCtxSetPollFn(VmdbCtx *ctx, IVmdbPoll *poll, WQPoolFn fn, void *clientData);
#include "vmdbCnx.h"
