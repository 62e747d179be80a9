/*
 * vmdbCtx.h --
 *
 *    Contexts of a VMDB database: the handle through which a client reads,
 *    writes, watches and transacts. A context has a current path against
 *    which relative paths resolve, at most one open transaction (pending
 *    records per path), its subscriptions (path callbacks in the database's
 *    callback trie) and an optional poll object on whose loop its change
 *    notifications are dispatched.
 *
 *    The state record lives in the database's pool and links by offsets,
 *    so that it may sit in a shared region; the handle is the client's.
 *    Every call takes the database lock unless the context holds it
 *    (Vmdb_LockCtx) or was created with VMDB_CTX_NO_LOCKING.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "vmdbDb.h"
#include "vmdbCbTree.h"
#include "vmdbpoll.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VmdbCtx VmdbCtx;
/* Two different client words arrive here: clientData is the pointer set once on the context
   handle, callbackData the 64-bit word given when the path was registered. One function therefore
   serves every registration of a context and tells them apart by callbackData. */
typedef void (*VmdbNotifyFn)(void *clientData, uint64_t callbackData, VmdbUpdate *list);
/* The grouped form gets no update list, only the dataWord and valueWord that an update carries, so
   it cannot learn from its arguments which paths changed. */
typedef void (*VmdbGroupedNotifyFn)(void *clientData, uint64_t callbackData,
                                    uint64_t dataWord, int32_t valueWord);
/* The timeout is passed by address, so the function can change it as well as read it. */
typedef void (*VmdbWaitFn)(int32_t *timeoutMs);
/* event: 0 created, 1 about to be freed, 2 parameter set / clone end, 3 before clone. */
typedef void (*VmdbCtxEventHookFn)(int event, VmdbCtx *ctx, uint64_t hookData);

/* A bit of ctxFlags, not of options. The next constant has the same value 0x1 but belongs to the
   other word, so swapping them compiles and sets the wrong thing. */
#define VMDB_CTX_NO_LOCKING 0x1u
#define VMDB_CTX_OPT_TRUSTED 0x1u

/* Clone flags. */
enum {
   /* Clone flags are single bits and combine: 0x1 | 0x4 = 0x5 asks for the name and the current
      path but not the registrations or the poll object. */
   VMDB_CLONE_NAME = 0x1,
   VMDB_CLONE_NOTIFY = 0x2,
   VMDB_CLONE_CURPATH = 0x4,
   VMDB_CLONE_POLL = 0x8,
};

/* Parameter codes. */
enum {
   /* These codes are consecutive numbers, not bits, and must be passed one at a time: 1 | 2 gives
      3, which is VMDB_PARAM_IGNORE_OWN. */
   VMDB_PARAM_NOTIFY_FN = 1,
   VMDB_PARAM_CLIENT_DATA = 2,
   VMDB_PARAM_IGNORE_OWN = 3,
   VMDB_PARAM_WAIT_FN = 4,
   VMDB_PARAM_DESCRIPTION = 5,
   VMDB_PARAM_TRUSTED = 6,
   VMDB_PARAM_GROUPED_FN = 7,
};

/* Registration flags. */
enum {
   /* These bits have the same values as those in VmdbCallbackInfo.flags, so the two sets must stay
      in step. For example 0x1 | 0x2 = 0x3 watches a subtree and collects the paths that changed. */
   VMDB_CB_SUBTREE = 0x1,
   VMDB_CB_COLLECT = 0x2,
   VMDB_CB_HOLD = 0x4,
   VMDB_CB_ONEOF_UNSETS = 0x8,
};

/* Since this record may sit in a shared region, its links are pool offsets held in uint64_t and
   never addresses; a pointer stored here would mean nothing to a client that maps the region
   elsewhere. Convert through the pool before following one. */
typedef struct VmdbCtxState {
   uint64_t description;
   uint64_t curPath;
   uint8_t holdCount;
   int32_t dispatchDepth;
   /* The field is a plain uint32_t, so the compiler does not enforce atomic access; code that
      reads or changes it has to use atomic operations itself. */
   uint32_t dispatchState;    /* 0 idle, 1 dispatching, 2 closing; atomic */
   uint8_t dispatchQueued;
   uint64_t next;
   uint8_t transactionOpen;
   uint8_t locked;
   uint8_t updatesPending;
   uint64_t pending;          /* RbPackedTree header: path -> VmdbPendingUpdate */
   /* Offset of the first VmdbSubscription of this context; the rest follow through their next
      offsets. */
   uint64_t subscriptions;
   uint8_t ignoreOwnCommits;
   uint8_t waiting;
   uint8_t signalled;
   uint64_t pollEntry;        /* WQPoolNode */
   uint32_t ctxFlags;
   uint32_t options;
   uint8_t notifyNeeded;
   uint64_t accessWord;
   uint64_t name;
} VmdbCtxState;

/* Function addresses and client pointers are valid in one process only, so they live in this
   handle and not in the shared state record. */
struct VmdbCtx {
   VmdbDb *db;
   VmdbNotifyFn notifyFn;
   VmdbGroupedNotifyFn groupedFn;
   void *clientData;
   VmdbWaitFn waitFn;
   uint64_t reserved[2];
   uint8_t owned;
   /* A direct pointer into the pool, good for this client only. To name the context to other code,
      use its offset from Vmdb_GetCtxStateOffset. */
   VmdbCtxState *state;
};

/* Carries the op, value, version, local and readFirst of a VmdbUpdate but no path, because the
   path is the key under which the record sits in the pending tree. */
typedef struct VmdbPendingUpdate {
   uint32_t op;
   uint64_t value;
   uint64_t version;
   /* A byte of its own here, whereas VmdbTuple keeps the same fact in bit 56 of its version word;
      copying a version between the two does not carry it over. */
   uint8_t hasValue;
   uint8_t local;
   uint8_t readFirst;
} VmdbPendingUpdate;

typedef struct VmdbSubscription {
   uint64_t callbackInfo;
   uint64_t path;
   int32_t pathLength;
   uint64_t next;
} VmdbSubscription;

/* One element of the registration list held by a trie node. Wildcard registrations are copied, so
   several entries can refer to one subscription: registering on "#" while "#1" and "#2" exist
   leaves three entries. All of them must be gone before the subscription is freed, or a list keeps
   an offset to released memory. */
typedef struct VmdbCbEntry {
   uint64_t subscription;
   uint64_t context;
   uint64_t next;
} VmdbCbEntry;

/* Holds direct pointers to records, not copies, so a filled cache is usable only while the lock is
   held and none of those records has been removed. */
typedef struct VmdbLookupCache {
   VmdbTuple *tuple;
   VmdbPendingUpdate *pending;
   VmdbDbSchemaNode *schema;
} VmdbLookupCache;

/*
 * A connection to a peer database (vmdbCnx.h has the record). The
 * connection table maps "/db/connection/#N/" to the record's address, and
 * a mount entry's value is the address of the connection that serves it
 * (0 = none).
 */
enum {
   /* Zero is the subscriber, so a freshly calloc'ed connection record reads as one until its role
      is set. */
   VMDB_CNX_SUBSCRIBER = 0,
   VMDB_CNX_PUBLISHER = 1,
};
#define VMDB_CNX_VERIFY_ONLY 0x1u

/* Left incomplete here because vmdbCnx.h includes this header and needs VmdbCtx; code that uses
   the fields includes that header. */
typedef struct VmdbCnx VmdbCnx;

/* Contexts. */
VmdbError Vmdb_AllocCtxEx(VmdbDb *db, uint32_t ctxFlags, const char *name, VmdbCtx **out);
/* Takes no ctxFlags, so a context without locking has to be made with Vmdb_AllocCtxEx. */
VmdbError Vmdb_AllocCtx(VmdbDb *db, VmdbCtx **out);
VmdbError Vmdb_AllocCtxNamed(VmdbDb *db, const char *name, VmdbCtx **out);
void Vmdb_FreeCtx(VmdbCtx *ctx);
/* An event hook sees 3 before the clone and 2 at its end. Event 2 also reports a parameter being
   set, so the number alone does not tell the two apart. */
VmdbError Vmdb_CloneCtx(VmdbCtx *ctx, uint32_t cloneFlags, VmdbCtx **out);
VmdbError Vmdb_GetCtxParam(VmdbCtx *ctx, int code, uint64_t *out);
/* Every parameter travels as a uint64_t whatever its real type, so the code decides how value is
   read; a function pointer passed under a flag's code is not caught by the compiler. */
VmdbError Vmdb_SetCtxParam(VmdbCtx *ctx, int code, uint64_t value);
VmdbError Vmdb_SetCtxEventHook(VmdbDb *db, VmdbCtxEventHookFn hook, uint64_t hookData);
VmdbError Vmdb_SetCurrentPath(VmdbCtx *ctx, const char *path);
VmdbError Vmdb_GetCurrentPath(VmdbCtx *ctx, char *out);
/* No buffer size is passed, so out must have room for the longest path, VMDB_MAX_PATH. */
VmdbError Vmdb_GetAbsPath(VmdbCtx *ctx, const char *path, char *out);
VmdbError Vmdb_GetParentPath(VmdbCtx *ctx, const char *path, char *out);
VmdbError Vmdb_GetRelPath(VmdbCtx *ctx, const char *path, char *out);
VmdbDb *Vmdb_GetDb(VmdbCtx *ctx);
VmdbError Vmdb_SetPoll(VmdbCtx *ctx, IVmdbPoll *poll);
IVmdbPoll *Vmdb_GetPoll(VmdbCtx *ctx);
VmdbError Vmdb_LockCtx(VmdbCtx *ctx);
VmdbError Vmdb_UnlockCtx(VmdbCtx *ctx);
int VmdbCtxNoTransaction(VmdbCtx *ctx);
int VmdbCtxNotLocked(VmdbCtx *ctx);
VmdbError Vmdb_GetCtxName(VmdbCtx *ctx, VmdbDb *allocator, char **out);
uint64_t Vmdb_GetCtxStateOffset(VmdbCtx *ctx, VmdbDb **outDb);
/* path is both input and output and can come back pointing into scratch, so scratch must outlive
   every use of the resolved path. */
VmdbError VmdbCtxResolvePath(VmdbCtx *ctx, const char **path, char *scratch);
VmdbError VmdbCtxCheckPathAccess(VmdbCtx *ctx, const VmdbTuple *tuple, const char *path,
                                 int mode, const char *value);
VmdbError VmdbCtxCheckUpdatesAccess(VmdbCtx *ctx, VmdbUpdate *first);
/* Although set through a context, the level is a field of the database root and so is shared by
   all its handles. */
void Vmdb_SetDebugLevel(VmdbCtx *ctx, int32_t level);
void Vmdb_SetDebugHook(VmdbCtx *ctx, VmdbDebugHookFn hook);

/* Path callbacks. */
VmdbError Vmdb_RegisterCallback(VmdbCtx *ctx, const char *path, uint32_t flags,
                                uint64_t callbackData);
VmdbError Vmdb_RegisterGroupedCallback(VmdbCtx *ctx, const char *path, uint32_t flags,
                                       uint64_t callbackData);
/* Registration returns no handle, so the caller has to keep the path and callbackData to name it
   again here. */
VmdbError Vmdb_UnregisterCallback(VmdbCtx *ctx, const char *path, uint64_t callbackData);
VmdbError Vmdb_UnregisterGroupedCallback(VmdbCtx *ctx, const char *path,
                                         uint64_t callbackData);
/* trie is the offset of the trie header, not a handle; state supplies the context that the new
   entry refers to. */
bool VmdbDbCbTree_Add(uint64_t trie, VmdbDb *db, const char *path, VmdbSubscription *sub,
                      VmdbCtxState *state);
bool VmdbDbCbTree_Remove(uint64_t trie, VmdbDb *db, const char *path,
                         VmdbSubscription *sub);
/* Takes the head of a context's subscription list and follows the next offsets, so it has to run
   while those records still exist. */
void VmdbDbCbTree_RemoveCtx(uint64_t trie, VmdbDb *db, VmdbSubscription *first);
/* committer is the offset of the committing context's state, which is what ignoreOwnCommits can be
   judged against. */
VmdbError VmdbDbCbTreeNotify(uint64_t trie, VmdbDb *db, const VmdbUpdate *update,
                             uint64_t committer);
void VmdbDbCbTree_Dump(VmdbCbTree *trie);
/* The trie handle with the entry functions. */
void VmdbDbCbTreeHandle(VmdbDb *db, VmdbCbTree *out);

/* Commit, transactions and notification. */
VmdbError VmdbDbCommitUpdates(VmdbDb *db, VmdbUpdate *first, VmdbCtx *ctx, VmdbCnx *cnx,
                              bool async, uint8_t *applied);
VmdbError VmdbDb_ApplyUpdates(VmdbDb *db, VmdbUpdate *first, uint64_t ctxOffset);
VmdbError VmdbDbApplyUpdate(VmdbDb *db, uint32_t op, const char *path, uint64_t version,
                            const char *value);
VmdbError VmdbDbNotifyUpdates(VmdbDb *db, VmdbUpdate *first, uint64_t ctxOffset);
/* Takes the state record because the context to wake may belong to another client, whose handle
   cannot be reached from here. */
void VmdbCtxSignal(VmdbDb *db, VmdbCtxState *state);
VmdbError Vmdb_BeginTransaction(VmdbCtx *ctx);
VmdbError Vmdb_EndTransaction(VmdbCtx *ctx, bool commit);
/* dataWord travels with the commit's updates and is what a grouped callback receives as its own
   dataWord. */
VmdbError Vmdb_EndTransactionEx(VmdbCtx *ctx, bool commit, uint64_t dataWord);
VmdbError VmdbCtxCommit(VmdbCtx *ctx, bool copying, uint64_t dataWord);
int VmdbCtxDispatch(VmdbCtx *ctx);
void VmdbCtxHoldCallbacks(VmdbCtx *ctx, bool hold);
VmdbError Vmdb_ReadTree(VmdbCtx *ctx, const char *path);
void Vmdb_DumpStats(VmdbDb *db, bool verbose);

/* Reading. */
typedef VmdbError (*VmdbWalkFn)(VmdbCtx *ctx, const char *path, void *data);
/* The value is returned as a pointer, not copied to a sized buffer, so use it only while the lock
   is held and scratch is alive. */
VmdbError VmdbCtxLookup(VmdbCtx *ctx, int mode, bool local, const char *path,
                        VmdbLookupCache *cache, const char **value, char *scratch);
VmdbError VmdbCtxGet(VmdbCtx *ctx, VmdbDb *allocator, const char *path, void *out,
                     int32_t size, VmdbLookupCache *cache);
VmdbError Vmdb_Get(VmdbCtx *ctx, const char *path, char *buf, int32_t size);
VmdbError Vmdb_AllocGet(VmdbCtx *ctx, VmdbDb *allocator, const char *path, char **out);
VmdbError Vmdb_GetUint64(VmdbCtx *ctx, const char *path, uint64_t *out);
VmdbError Vmdb_GetLong(VmdbCtx *ctx, const char *path, int64_t *out);
VmdbError Vmdb_GetUint32(VmdbCtx *ctx, const char *path, uint32_t *out);
VmdbError Vmdb_GetInt(VmdbCtx *ctx, const char *path, int32_t *out);
VmdbError Vmdb_GetBool(VmdbCtx *ctx, const char *path, uint8_t *out);
/* No other argument gives the size of buf, so *len must hold it before the call. */
VmdbError Vmdb_GetBinary(VmdbCtx *ctx, const char *path, void *buf, size_t *len);
/* The answer is a VmdbError, not a bool, so a failure shares the return value with it; compare the
   result instead of testing it for truth. */
VmdbError Vmdb_IsUnset(VmdbCtx *ctx, const char *path);
VmdbError Vmdb_TestEqual(VmdbCtx *ctx, const char *path, const char *value);
VmdbError Vmdb_GetFirstChild(VmdbCtx *ctx, const char *path, char *out);
VmdbError Vmdb_GetNextSibling(VmdbCtx *ctx, const char *path, char *out);
VmdbError Vmdb_IsLastArrayElement(VmdbCtx *ctx, const char *path, uint8_t *out);
VmdbError Vmdb_GetArrayCount(VmdbCtx *ctx, const char *path, int32_t *out);
VmdbError Vmdb_WalkTree(VmdbCtx *ctx, const char *path, VmdbWalkFn fn, void *data,
                        int order);
/* With untilEqual true the wait is for the path to hold value; with false it is for the path to
   hold something else. */
VmdbError Vmdb_WaitForValue(VmdbCtx *ctx, const char *path, const char *value,
                            bool untilEqual, int32_t timeoutMs);
VmdbError Vmdb_CheckSchemaPath(VmdbCtx *ctx, const char *path);
VmdbError Vmdb_IsArraySubtreeEmpty(VmdbCtx *ctx, const char *path);
VmdbError VmdbCtxSubtreeExists(VmdbDb *db, VmdbCtxState *state, const char *path);
int32_t VmdbDb_CountUnder(VmdbDb *db, const char *path, bool schema);

/* Writing. */
VmdbError Vmdb_Set(VmdbCtx *ctx, const char *path, const char *value);
VmdbError Vmdb_SetAsync(VmdbCtx *ctx, const char *path, const char *value);
VmdbError Vmdb_SetUint64(VmdbCtx *ctx, const char *path, uint64_t value);
VmdbError Vmdb_SetUint32(VmdbCtx *ctx, const char *path, uint32_t value);
VmdbError Vmdb_SetLong(VmdbCtx *ctx, const char *path, int64_t value);
VmdbError Vmdb_SetInt(VmdbCtx *ctx, const char *path, int32_t value);
VmdbError Vmdb_SetBool(VmdbCtx *ctx, const char *path, int flag);
VmdbError Vmdb_SetBinary(VmdbCtx *ctx, const char *path, const void *data, size_t len);
VmdbError Vmdb_SetIfModified(VmdbCtx *ctx, const char *path, const char *value,
                             uint8_t *modified);
VmdbError Vmdb_SetLongIfModified(VmdbCtx *ctx, const char *path, int64_t value,
                                 uint8_t *modified);
VmdbError Vmdb_SetIntIfModified(VmdbCtx *ctx, const char *path, int32_t value,
                                uint8_t *modified);
VmdbError Vmdb_SetBoolIfModified(VmdbCtx *ctx, const char *path, int flag,
                                 uint8_t *modified);
VmdbError Vmdb_Unset(VmdbCtx *ctx, const char *path);
VmdbError Vmdb_NewArrayIndex(VmdbCtx *ctx, const char *path, char *out);
VmdbError Vmdb_LocalArrayUnset(VmdbCtx *ctx, const char *path, bool force);
VmdbError VmdbCtxCheckOneof(VmdbCtx *ctx, const char *path, VmdbLookupCache *cache);
VmdbError Vmdb_CopyTree(VmdbCtx *ctx, const char *src, const char *dst);
VmdbError Vmdb_CopyTreeToCtx(VmdbCtx *from, VmdbCtx *to, const char *src, const char *dst);

/* Command connection data. */
typedef struct VmdbAuthPair {
   char *user;
   char *cmdUser;
} VmdbAuthPair;
VmdbError VmdbCmdGetCnxId(const char *path, char *out);
VmdbError VmdbCmdLacksCnxId(const char *path);
VmdbError VmdbCmdGetTagPath(const char *path, char *out);
VmdbError Vmdb_GetCmdTag(VmdbCtx *ctx, const char *path, char **out);
VmdbError Vmdb_SetCmdTag(VmdbCtx *ctx, const char *path, const char *value);
VmdbError Vmdb_SetCmdAuthInfo(VmdbCtx *ctx, const char *path, const VmdbAuthPair *auth);
VmdbError Vmdb_GetCmdAuthInfo(VmdbCtx *ctx, VmdbDb *allocator, const char *path,
                              VmdbAuthPair *out);
/* Unlike VmdbCtxCheckPathAccess this takes no tuple and no value, so it can only ask about a path
   and a mode, not about a particular new value. */
VmdbError Vmdb_CheckAccess(VmdbCtx *ctx, const char *path, int mode);

#ifdef __cplusplus
}
#endif
