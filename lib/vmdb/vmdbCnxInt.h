/*
 * vmdbCnxInt.h --
 *
 *    What the connection files share beyond the public record: the
 *    subscriber's handling of an answered queued commit and the unset of a
 *    dropped mount's local copy.
 */
#pragma once

#include "vmdbCnx.h"

/* The STATUS of the oldest queued commit: applies or fails it; its result. */
VmdbError VmdbCnxAnswerQueuedCommit(VmdbCnx *cnx, VmdbError code);
/* Unsets a local path on a trusted clone of the connection's context. */
void VmdbCnxUnsetLocal(VmdbCnx *cnx, const char *localPath);

/* The waits and timers, as the test seam set them. */
uint32_t VmdbCnxWaitMs(void);
int64_t VmdbCnxTimerUs(bool subscribe);

void *VmdbCnxNumberData(const VmdbCnx *cnx);
bool VmdbCnxHasTimers(const VmdbCnx *cnx);
bool VmdbCnxHasDispatchHook(const VmdbCnx *cnx);
bool VmdbCnxHookTakesCall(const VmdbCnx *cnx, void (*fn)(void *), void *clientData);
bool VmdbCnxSendBusy(VmdbCnx *cnx);
void VmdbCnxFreeList(VmdbDb *db, VmdbUpdate *first);
VmdbCnxQueuedCommit *VmdbCnxDequeue(VmdbCnx *cnx);
void VmdbCnxFreeQueued(VmdbCnx *cnx, VmdbCnxQueuedCommit *q);

/* Requests 1 and 4; args: mount path, update list, committing context. */
VmdbError VmdbCnxSyncCommit(VmdbCnx *cnx, const uint64_t *args);
VmdbError VmdbCnxAsyncCommit(VmdbCnx *cnx, const uint64_t *args);

/*
 * A schema node was added at path (the database lock held): every
 * publisher subscribed above it keeps path among the subtrees it still
 * sends, as a minimal set of subtree roots.
 */
void VmdbCnxNoteSchema(VmdbDb *db, const char *path);
