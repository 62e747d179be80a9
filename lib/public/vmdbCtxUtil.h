/*
 * vmdbCtxUtil.h --
 *
 *    Utilities that work on a database through a context: message lists
 *    stored under "msgList/#", the answer to a posted question, subtree
 *    compare and copy between two contexts, two path predicates, and the
 *    schema and value dump to standard output. Each call locks the
 *    database as every context call does.
 */
#pragma once

#include <stdio.h>

#include "msgList.h"
#include "vmdbCtx.h"

#ifdef __cplusplus
extern "C" {
#endif

VmdbError VmdbUtil_SetMsgList(VmdbCtx *ctx, const MsgList *messages);
VmdbError VmdbUtil_AllocGetMsgList(VmdbCtx *ctx, MsgList **out);
VmdbError VmdbUtil_AllocGetChoice(VmdbCtx *ctx, char **out);

VmdbError VmdbUtil_CompareTree(VmdbCtx *ctx1, VmdbCtx *ctx2, const char *path1,
                               const char *path2);
VmdbError VmdbUtil_CopyTree(VmdbCtx *ctx1, VmdbCtx *ctx2, const char *path1,
                            const char *path2, int always);
VmdbError VmdbUtil_CopyTreeIfModified(VmdbCtx *ctx1, VmdbCtx *ctx2, const char *path1,
                                      const char *path2);
VmdbError VmdbUtil_CopyTreeAlways(VmdbCtx *ctx1, VmdbCtx *ctx2, const char *path1,
                                  const char *path2);

bool VmdbUtil_MatchesSchemaPath(VmdbCtx *ctx, const char *path, const char *schemaPath);
bool VmdbUtil_PathExists(VmdbCtx *ctx, const char *path);

/* schemaMode 1: the schema of the subtree; 0: its values. */
void VmdbDumpSchema(VmdbCtx *ctx, const char *path, int schemaMode);

VmdbError VmdbUtil_LogTuples(VmdbCtx *ctx, const char *path);
VmdbError VmdbUtil_GetTreeStats(VmdbCtx *ctx, const char *path, uint64_t *keyBytes,
                                uint64_t *valueBytes, uint64_t *tupleCount,
                                uint64_t *unused);

/* Subscriptions of every context of the database. */
int VmdbUtil_CountCallbacks(VmdbDb *db);
void VmdbUtil_LogCallbacks(VmdbDb *db);

#ifdef __cplusplus
}
#endif
