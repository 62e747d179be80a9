/*
 * vmdbSchema.h --
 *
 *    Schema fragments shared by several schemas: groups of nodes that each
 *    declare below a declaration context's current path and return with
 *    the same path and level. Errors stay in the context (its sticky
 *    error); the results only repeat the last step's.
 */
#pragma once

#include "vmdbDb.h"

#ifdef __cplusplus
extern "C" {
#endif

VmdbError VmdbSchema_DeclareMsgList(VmdbDeclCtx *ctx);
/* Leaves the level's flags word at 1. */
VmdbError VmdbSchema_DeclareStatus(VmdbDeclCtx *ctx);
/* Leaves the level's flags word at 7. */
VmdbError VmdbSchema_DeclareEvent(VmdbDeclCtx *ctx);
VmdbError VmdbSchema_DeclareEventList(VmdbDeclCtx *ctx);
VmdbError VmdbSchema_DeclareProgress(VmdbDeclCtx *ctx);
/* Right after the caller's val/; leaves the level's flags word at 7. */
VmdbError VmdbSchema_DeclareReqVal(VmdbDeclCtx *ctx);
VmdbError VmdbSchema_DeclareDiskCreate(VmdbDeclCtx *ctx);
VmdbError VmdbSchema_DeclareVmCreate(VmdbDeclCtx *ctx);
VmdbError VmdbSchema_DeclareHostStats(VmdbDeclCtx *ctx);
VmdbError VmdbSchema_DeclareVmStats(VmdbDeclCtx *ctx);

#ifdef __cplusplus
}
#endif
