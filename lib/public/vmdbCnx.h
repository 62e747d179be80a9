/*
 * vmdbCnx.h --
 *
 *    The connection wire protocol: the sections a publisher and a
 *    subscriber exchange over a VMDB pipe (VERSION, STATUS, PUBLISH,
 *    SUBSCRIBE, SCHEMA, TUPLES, END), their writers and the reader that
 *    takes one whole section and acts on it.
 *
 *    Everything read here comes from another process: every length, path,
 *    op and count is checked before it is used, and a bad one is a negative
 *    code, never a read or write past a buffer.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "vmdbCtx.h"
#include "mxuser.h"
#include "vmdbPipe.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Section kind bits, in masks of accepted kinds and in the kind read. */
enum {
   VMDBCNX_PUBLISH = 0x01,
   VMDBCNX_SUBSCRIBE = 0x02,
   VMDBCNX_SCHEMA = 0x04,
   VMDBCNX_TUPLES = 0x08,
   VMDBCNX_STATUS = 0x10,
   VMDBCNX_END = 0x20,
   VMDBCNX_VERSION = 0x80,
};

#define VMDBCNX_MASK_PUBLISHER 0xAEu
#define VMDBCNX_MASK_SUBSCRIBER 0xBDu

enum {
   VMDB_E_BAD_VERSION = -28,
   VMDB_E_NOT_SUBSCRIBED = -52,
};

/* One subscribed subtree: the peer's path and where it lives here. */
typedef struct VmdbCnxSub {
   char peerPath[VMDB_MAX_PATH];
   char localPath[VMDB_MAX_PATH];
   uint8_t registered;   /* a notification on the context carries this entry */
} VmdbCnxSub;

/* Completion of an asynchronous request: (0, data, 0, code). */
typedef void (*VmdbCnxCompletionFn)(void *unused, void *data, uint32_t zero,
                                    VmdbError code);

/* An outstanding VERSION or SUBSCRIBE request. */
typedef struct VmdbCnxAsyncReq {
   void (*step)(VmdbCnx *cnx, VmdbError code);
   VmdbCnxCompletionFn completion;
   void *data;
} VmdbCnxAsyncReq;

/* An asynchronous commit waiting for its STATUS, in arrival order. */
typedef struct VmdbCnxQueuedCommit {
   struct VmdbCnxQueuedCommit *next;
   struct VmdbCnxQueuedCommit *prev;
   char *mountPath;      /* from the database's pool */
   uint64_t ctxOffset;   /* the committing context's state */
   VmdbUpdate *list;     /* the commit's list, from the database's pool */
} VmdbCnxQueuedCommit;

struct WQPoolNode;

/*
 * One connection between the local database and a peer over a pipe.
 * The record is calloc'ed; its paths are kept inline.
 */
struct VmdbCnx {
   uint32_t index;                 /* number in the connection table, 1 and up */
   uint32_t handleSerial;          /* serial of the handle that made it */
   MXUserRecLock *lock;            /* "vmdbCnxLock" */
   char path[VMDB_MAX_PATH];       /* "/db/connection/#N/" */
   void *pendingSchema;            /* schema paths to send before the next TUPLES */
   char *user;                     /* from `pool`, or NULL */
   uint32_t flags;                 /* VMDB_CNX_VERIFY_ONLY */
   uint32_t connected;             /* in the database's connection tree */
   uint32_t role;
   MXUserExclLock *rpcBarrierLock; /* "vmdbCnxRpcBarrierLock" */
   MXUserExclLock *rpcLock;        /* "vmdbCnxRpcLock" */
   struct WQPoolNode *wqNode;
   uint32_t request;               /* type of the running request, 0 none */
   uint64_t requestArgs[3];
   VmdbError requestResult;
   uint32_t refCount;              /* atomic */
   uint8_t destroyPending;
   char tag[16];                   /* "N_", the publisher's command tag */
   char typePath[VMDB_MAX_PATH];   /* path + "type/pub/" or "type/sub/" */
   VmdbPipe2 *pipe;                /* NULL once disconnected */
   IVmdbPoll *poll;
   VmdbCnxSub **subs;              /* the subscription list */
   int32_t subCount;
   VmdbCtx *ctx;
   uint32_t watchdogTicks;
   MemPool pool;
   int32_t peerVersion[2];
   VmdbCnxQueuedCommit *commitQueue; /* circular, the oldest first */
   uint8_t commitSent;
   uint8_t dispatching;
   VmdbCnxAsyncReq *asyncVersion;
   VmdbCnxAsyncReq *asyncSubscribe;
   VmdbDb *db;                     /* the handle that made it */
   char prevPath[VMDB_MAX_PATH];   /* path compression, per section */
};

/*
 * A record for the sections alone (no table, no locks, no poll): what
 * tests and the fuzz target drive with exact bytes.
 */
void VmdbCnx_InitRecord(VmdbCnx *rec, uint8_t role, uint32_t number,
                        VmdbDb *db, VmdbCtx *ctx, VmdbPipe2 *pipe);
void VmdbCnx_ClearRecord(VmdbCnx *rec);

/* Subscription list. */
VmdbError VmdbCnxAddPath(VmdbCnx *rec, const char *peerPath, const char *localPath);
void VmdbCnxRemovePath(VmdbCnx *rec, const char *peerPath);
/* Peer path -> local path; -16 when it is not under a subscription. */
VmdbError VmdbCnxLookupPath(VmdbCnx *rec, const char *peerPath, char *out);
/* Local path -> peer path; -52 when it is not subscribed. */
VmdbError VmdbCnxLookupPeerPath(VmdbCnx *rec, const char *localPath, char *out);

/* Connection tag: insert after every "/##" (-16 when too long), or remove. */
VmdbError VmdbCnxInsertTag(const char *tag, const char *path, char *out);
/* 0 and the untagged path, or 1 when a command element lacks the tag. */
VmdbError VmdbCnxRemoveTag(const char *tag, const char *path, char *out);

/* Writers. */
VmdbError VmdbCnxSendVersion(VmdbCnx *rec);
VmdbError VmdbCnxSendStatus(VmdbCnx *rec, VmdbError code);
VmdbError VmdbCnxSendPublish(VmdbCnx *rec);
VmdbError VmdbCnxSendPath(VmdbPipe2 *pipe, char *previous, const char *path);
/* SUBSCRIBE or END with the given paths. */
VmdbError VmdbCnxSendPathSection(VmdbCnx *rec, const char *name,
                                 const char *const *paths, int count);
/* One SCHEMA / TUPLES section per path, in the order given (key order). */
VmdbError VmdbCnxSendSchema(VmdbCnx *rec, const char *const *paths, int count);
VmdbError VmdbCnxSendAllTuples(VmdbCnx *rec, const char *const *paths, int count);
VmdbError VmdbCnxSendTuples(VmdbCnx *rec, const char *path, VmdbUpdate *first);
VmdbError VmdbCnxAsyncSend(VmdbCnx *rec);

/* Readers. */
VmdbError VmdbCnxSkipLine(VmdbPipe2 *pipe);
VmdbError VmdbCnxRecvPath(VmdbPipe2 *pipe, char *previous, char *out);
VmdbError VmdbCnxRecvSection(VmdbCnx *rec, uint32_t accepted, uint32_t *kindOut);

/* --- lifecycle ------------------------------------------------------- */

/* Request types of VmdbCnxRunRequest. */
enum {
   VMDBCNX_REQ_COMMIT = 1,
   VMDBCNX_REQ_DESTROY = 2,
   VMDBCNX_REQ_FLUSH = 3,
   VMDBCNX_REQ_COMMIT_ASYNC = 4,
};

/* The VERSION exchange a subscriber runs once its connection is made. */
typedef VmdbError (*VmdbCnxVersionFn)(VmdbCnx *cnx, VmdbCnxCompletionFn fn, void *data);

/*
 * Makes a connection on a pipe stream: role 1 publisher, 0 subscriber
 * (with the synchronous VERSION exchange). pathOut (254 bytes) receives
 * "/db/connection/#N/".
 */
VmdbError Vmdb_AddConnection(VmdbDb *db, int role, VmdbPipeStream *stream,
                             IVmdbPoll *poll, char *pathOut);
VmdbError VmdbAddConnection(VmdbDb *db, int role, VmdbPipe2 *pipe, IVmdbPoll *poll,
                            const char *name, uint32_t flags, VmdbCtx *cloneFrom,
                            char *pathOut, VmdbCnxVersionFn version,
                            VmdbCnxCompletionFn fn, void *data);
/* A subscriber whose VERSION exchange completes through fn. */
VmdbError Vmdb_AddConnectionAsync_Secure(VmdbDb *db, VmdbPipeStream *stream,
                                         IVmdbPoll *poll, const char *name,
                                         VmdbCnxCompletionFn fn, void *data,
                                         char *pathOut);
VmdbError VmdbCnxVersionSendRecv(VmdbCnx *cnx, VmdbCnxCompletionFn fn, void *data);
VmdbError VersionAsyncSendRecv(VmdbCnx *cnx, VmdbCnxCompletionFn fn, void *data);

/* NULL: every connection; 1 when the walk has ended. */
VmdbError VmdbDbRemoveCnx(VmdbDb *db, const char *path);
/* 0 once a publisher's queue is sent; 1 for no connection or a subscriber. */
VmdbError Vmdb_FlushConnection(VmdbDb *db, const char *path);
/* 0 and the covering mount's connection path in out, or 1 and "". */
VmdbError VmdbCnxGetMountCnxPath(VmdbDb *db, const char *path, char *out);

void VmdbCnxRetain(VmdbCnx *cnx);
void VmdbCnxRelease(VmdbCnx *cnx, VmdbDb *db);
/* A new reference, or NULL when the number names no live connection. */
VmdbCnx *VmdbCnxFromIndex(uint32_t number);
VmdbError VmdbCnxRecvAndPump(VmdbCnx *cnx);
void VmdbCnxDisconnect(VmdbCnx *cnx, VmdbError code);
VmdbError VmdbCnxRunRequest(VmdbCnx *cnx, VmdbDb *db, uint32_t type,
                            const uint64_t *args);
/* Forwards a commit under a mount to the peer (the database's commit calls it). */
VmdbError VmdbCnxCommitUpdates(VmdbCnx *cnx, VmdbDb *db, const char *mountPath,
                               VmdbUpdate *list, VmdbCtx *ctx, bool async);
void VmdbCnxUpdateMountStateVal(VmdbCnx *cnx);
/* Starts the mount that "mountState/new" asks for (the connection lock held). */
void VmdbCnxStartMount(VmdbCnx *cnx);

/*
 * Test seam: the synchronous waits, the VERSION and SUBSCRIBE timers and
 * the publisher's watchdog period; 0 restores the built-in value.
 */
void VmdbCnx_SetTimeoutsForTest(uint32_t waitMs, int64_t versionUs, int64_t subscribeUs,
                                int64_t watchdogUs);

#ifdef __cplusplus
}
#endif
