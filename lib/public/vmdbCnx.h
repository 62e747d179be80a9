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

/*
 * A connection as the sections see it. `cnx` comes first so that the
 * commit can take the record as a VmdbCnx.
 */
typedef struct VmdbCnxRecord {
   VmdbCnx cnx;
   VmdbDb *db;
   VmdbPipe2 *pipe;
   char tag[16];                   /* "N_", the publisher's command tag */
   char prevPath[VMDB_MAX_PATH];   /* path compression, per section */
   int32_t peerVersion[2];
   VmdbCnxSub **subs;
   int32_t subCount;
   /* Outstanding asynchronous VERSION or SUBSCRIBE request. */
   uint8_t asyncPending;
   uint8_t asyncDone;
   VmdbError asyncResult;
} VmdbCnxRecord;

/* Setup and teardown of the record (the lifecycle owns the rest). */
void VmdbCnx_InitRecord(VmdbCnxRecord *rec, uint8_t role, uint32_t number,
                        VmdbDb *db, VmdbCtx *ctx, VmdbPipe2 *pipe);
void VmdbCnx_ClearRecord(VmdbCnxRecord *rec);

/* Subscription list. */
VmdbError VmdbCnxAddPath(VmdbCnxRecord *rec, const char *peerPath, const char *localPath);
void VmdbCnxRemovePath(VmdbCnxRecord *rec, const char *peerPath);
/* Peer path -> local path; -16 when it is not under a subscription. */
VmdbError VmdbCnxLookupPath(VmdbCnxRecord *rec, const char *peerPath, char *out);
/* Local path -> peer path; -52 when it is not subscribed. */
VmdbError VmdbCnxLookupPeerPath(VmdbCnxRecord *rec, const char *localPath, char *out);

/* Connection tag: insert after every "/##" (-16 when too long), or remove. */
VmdbError VmdbCnxInsertTag(const char *tag, const char *path, char *out);
/* 0 and the untagged path, or 1 when a command element lacks the tag. */
VmdbError VmdbCnxRemoveTag(const char *tag, const char *path, char *out);

/* Writers. */
VmdbError VmdbCnxSendVersion(VmdbCnxRecord *rec);
VmdbError VmdbCnxSendStatus(VmdbCnxRecord *rec, VmdbError code);
VmdbError VmdbCnxSendPublish(VmdbCnxRecord *rec);
VmdbError VmdbCnxSendPath(VmdbPipe2 *pipe, char *previous, const char *path);
/* SUBSCRIBE or END with the given paths. */
VmdbError VmdbCnxSendPathSection(VmdbCnxRecord *rec, const char *name,
                                 const char *const *paths, int count);
/* One SCHEMA / TUPLES section per path, in the order given (key order). */
VmdbError VmdbCnxSendSchema(VmdbCnxRecord *rec, const char *const *paths, int count);
VmdbError VmdbCnxSendAllTuples(VmdbCnxRecord *rec, const char *const *paths, int count);
VmdbError VmdbCnxSendTuples(VmdbCnxRecord *rec, const char *path, VmdbUpdate *first);
VmdbError VmdbCnxAsyncSend(VmdbCnxRecord *rec);

/* Readers. */
VmdbError VmdbCnxSkipLine(VmdbPipe2 *pipe);
VmdbError VmdbCnxRecvPath(VmdbPipe2 *pipe, char *previous, char *out);
VmdbError VmdbCnxRecvSection(VmdbCnxRecord *rec, uint32_t accepted, uint32_t *kindOut);

#ifdef __cplusplus
}
#endif
