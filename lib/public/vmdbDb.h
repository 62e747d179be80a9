/*
 * vmdbDb.h --
 *
 *    The VMDB database: a root record with its trees (tuples, schema,
 *    cross references, mounts, connections, the callback trie) and the
 *    work-queue pool, all allocated from one MemPool and linked by offsets
 *    from its base; and per-client handles (VmdbDb) that carry a copy of
 *    the pool and a pointer to the root. One recursive lock per database
 *    ("vmdbDbLock") guards every tree and record.
 *
 *    The schema declaration engine (VmdbDecl...) declares schemas as one
 *    straight sequence of steps on a VmdbDeclCtx; the first failing step
 *    is logged with the declaring file and line and later steps do
 *    nothing.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "memPool.h"
#include "mxuser.h"
#include "vmdbUtil.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum VmdbSchemaType {
   VMDB_TYPE_NODE = 0,
   VMDB_TYPE_STR = 1,
   VMDB_TYPE_INT = 2,
   VMDB_TYPE_BOOL = 3,
   VMDB_TYPE_ENUM = 4,
   VMDB_TYPE_XREF = 5,
   VMDB_TYPE_ONEOF = 6,
   VMDB_TYPE_BINARY = 7,
} VmdbSchemaType;

/* Access bits of a schema node for a peer. */
enum {
   VMDB_SCHEMA_READ = 0x1,
   VMDB_SCHEMA_SET = 0x2,
   VMDB_SCHEMA_UNSET = 0x4,
};

/* The stored form: the value record of the schema tree. */
typedef struct VmdbDbSchemaNode {
   uint32_t flags;
   uint32_t type;
   uint64_t defaultValue;     /* offsets, 0 = none */
   uint64_t xrefTarget;       /* relative to the node, no trailing "/" */
   uint64_t enumValues;       /* array of enumCount string offsets */
   int32_t enumCount;
   uint64_t sourceRootLink;
   uint64_t copyRootLink;
} VmdbDbSchemaNode;

/* The caller-side form, passed in and handed out. */
typedef struct VmdbSchemaNode {
   uint32_t flags;
   uint32_t type;
   const char *defaultValue;
   const char *xrefTarget;
   const char **enumValues;
   int32_t enumCount;
   const char *sourceRootLink;
   const char *copyRootLink;
} VmdbSchemaNode;

#define VMDB_TUPLE_VERSION_MASK 0x00FFFFFFFFFFFFFFull
#define VMDB_TUPLE_HAS_VALUE (1ull << 56)

typedef struct VmdbTuple {
   uint64_t version;          /* low 56 bits; top byte the has-value flag */
   uint64_t value;            /* offset, 0 = none */
} VmdbTuple;

typedef struct VmdbUpdate VmdbUpdate;
struct VmdbUpdate {
   VmdbUpdate *next;
   uint32_t op;               /* 0 read, 1 set, 2 unset */
   uint8_t local;
   uint8_t readFirst;
   char *path;
   char *value;
   uint64_t nextOffset;
   uint64_t pathOffset;
   uint64_t valueOffset;
   uint64_t version;          /* low 56 bits; top byte the commit's skip mark */
   int32_t valueWord;
   uint64_t dataWord;
};

typedef struct VmdbCallbackInfo {
   uint64_t callbackData;
   uint32_t flags;            /* 1 subtree, 2 collect paths, 4 hold, 8 one-of unsets */
   uint8_t grouped;
   uint8_t pending;
   uint8_t removed;
   uint64_t changedPaths;     /* RbTreeHeader offset of an RbStrTree */
} VmdbCallbackInfo;

typedef struct VmdbChange {
   uint64_t value;            /* offset */
   uint64_t version;
   uint64_t dataWord;
   int32_t valueWord;
   uint32_t op;
} VmdbChange;

typedef struct VmdbDbPolicy VmdbDbPolicy;
struct VmdbDbPolicy {
   void (*AddRef)(VmdbDbPolicy *policy);
   void (*Release)(VmdbDbPolicy *policy);
   void (*Lock)(VmdbDbPolicy *policy, int lock);
   VmdbError (*CheckPath)(VmdbDbPolicy *policy, const char *ctxName, const char *path,
                          int mode, const char *value, uint64_t accessWord);
   VmdbError (*CheckUpdates)(VmdbDbPolicy *policy, const char *ctxName,
                             uint64_t accessWord, VmdbUpdate *first, VmdbUpdate *last);
};

typedef void (*VmdbDebugHookFn)(void *arg);

typedef struct VmdbDbRoot {
   uint64_t tuples;           /* RbPackedTree header */
   uint64_t schema;           /* RbPackedTree header */
   uint64_t xrefs;            /* RbPathTree header */
   uint64_t mounts;           /* RbPathTree header */
   uint64_t connections;      /* RbStrTree header */
   uint64_t callbackTrie;     /* VmdbCbTree header */
   uint64_t contexts;
   uint64_t workQueuePool;    /* WQPoolShared */
   uint64_t arrayIndexCounter;
   MXUserRecLock *lock;       /* "vmdbDbLock" */
   uint64_t name;
   uint32_t refCount;
   uint32_t handleCounter;
   int32_t debugLevel;
   VmdbDebugHookFn debugHook;
   int32_t commitMode;
} VmdbDbRoot;

typedef struct VmdbDb {
   MemPool pool;
   VmdbDbPolicy *policy;
   uint8_t ownedByDb;
   void *ctxEventHook;
   uint64_t ctxEventData;
   uint32_t serial;
   VmdbDbRoot *root;
   /*
    * The schema node this handle declared last, where the next
    * declaration usually goes (0: none); declarations come nearly in
    * path order, and most then need no descent.
    */
   uint64_t schemaHint;
} VmdbDb;

/* Creation, handles and the root record. */
VmdbError Vmdb_AllocDb(VmdbDb **out);
VmdbError VmdbDb_New(const MemPool *pool, const char *name, VmdbDb **out);
VmdbError VmdbDb_Init(VmdbDb *db, const char *name);
uint32_t VmdbDb_Release(VmdbDb *db);
void VmdbDb_Close(VmdbDb *db);
void VmdbDb_SetPolicy(VmdbDb *db, VmdbDbPolicy *policy);
VmdbDbPolicy *VmdbDb_GetPolicy(VmdbDb *db);
void VmdbDb_Attach(VmdbDb *db, const MemPool *pool, VmdbDbPolicy *policy,
                   uint64_t rootOffset, bool owned);
uint32_t VmdbDbAddRef(VmdbDb *db);
uint32_t VmdbDbAssignSerial(VmdbDb *db);
uint64_t VmdbDb_GetRootOffset(VmdbDb *db);
void VmdbDb_SetCommitMode(VmdbDb *db, int32_t mode);
int32_t VmdbDb_GetCommitMode(VmdbDb *db);
void Vmdb_DropConnections(VmdbDb *db);
void Vmdb_FreeSchemaNode(VmdbDb *db, VmdbSchemaNode *node);
VmdbDbRoot *VmdbDbRootNew(VmdbDb *db, const char *name);
void VmdbDbRootFree(VmdbDb *db, VmdbDbRoot *root);
bool VmdbDbCbTree_Create(VmdbDb *db, VmdbDbRoot *root);
void VmdbDbCbTree_Destroy(VmdbDb *db, VmdbDbRoot *root);

/* Value releases of the tuple and schema trees (record and offset forms). */
void VmdbTupleFree(VmdbDb *db, VmdbTuple *tuple);
void VmdbTupleFreeAt(MemPool *pool, uint64_t offset);
void VmdbSchemaNodeFree(VmdbDb *db, VmdbDbSchemaNode *node);
void VmdbSchemaNodeFreeAt(MemPool *pool, uint64_t offset);
VmdbError VmdbStoreInt(int64_t value, const void *unused1, const void *unused2,
                       void *outWord);

/* The lock. */
void VmdbDb_Lock(VmdbDb *db);
void VmdbDb_Unlock(VmdbDb *db);

/* Schema. */
VmdbError VmdbAddSchema(VmdbDb *db, const char *path, const VmdbSchemaNode *node,
                        bool verifyOnly);
VmdbError VmdbDb_AddSchemaNode(VmdbDb *db, const char *path, const VmdbSchemaNode *node);
VmdbError VmdbDb_VerifySchemaNode(VmdbDb *db, const char *path,
                                  const VmdbSchemaNode *node);
VmdbError VmdbDb_GetSchemaNode(VmdbDb *db, const char *path, VmdbSchemaNode *out);
VmdbError VmdbDb_CopySchemaNode(VmdbDb *db, const VmdbDbSchemaNode *stored,
                                VmdbSchemaNode *out);
void VmdbDb_FreeSchemaNode(VmdbDb *db, VmdbSchemaNode *node);
bool VmdbDb_SchemaExists(VmdbDb *db, const char *path);
VmdbError VmdbDb_CopySchemaSubtree(VmdbDb *db, const char *destination,
                                   const char *source);
VmdbError VmdbDb_SetSchemaFlags(VmdbDb *db, const char *path, uint32_t flags);
VmdbError VmdbDb_CheckFlags(VmdbDb *db, const char *path, uint32_t mask);
VmdbError VmdbDbCheckDataType(VmdbDb *db, const VmdbDbSchemaNode *node, const char *path,
                              const char *value);
VmdbError VmdbDbFindSchemaNode(VmdbDb *db, const char *path, VmdbDbSchemaNode **out);
/*
 * How a log line shows a value of a node: BINARY values (secrets such as
 * an X authority cookie) as "<N bytes>", others as at most 80 characters
 * and "..." when cut. Writes into buf (at least 96 bytes) and returns it.
 */
const char *VmdbDb_LogValue(const VmdbDbSchemaNode *node, const char *value, char *buf,
                            size_t size);

/* Iteration: fn(arg, path, full key, record); a negative result stops. */
typedef VmdbError (*VmdbDbTupleFn)(void *arg, const char *path, const char *key,
                                   void *record);
VmdbError VmdbDb_ForEachTuple(VmdbDb *db, const char *path, bool useSchema,
                              VmdbDbTupleFn fn, void *arg);

/* Mounts. */
struct RbPathTree;
struct RbPathTreeNode *VmdbDb_FindMount(struct RbPathTree *mounts, const char *path);

/* Records (the caller holds the lock). */
char *VmdbDb_StrDup(VmdbDb *db, const char *text);
void VmdbDb_Free(VmdbDb *db, void *ptr);
void VmdbDb_FreeAt(VmdbDb *db, uint64_t offset);
VmdbUpdate *VmdbDb_NewUpdate(VmdbDb *db, uint32_t op, const char *path, const char *value,
                             uint64_t version, int32_t valueWord, uint64_t dataWord);
void VmdbDb_FreeUpdate(VmdbDb *db, VmdbUpdate *update);
VmdbCallbackInfo *VmdbDb_NewCallbackInfo(VmdbDb *db, uint64_t callbackData,
                                         uint32_t flags, bool grouped);
void VmdbDb_FreeCallbackInfo(VmdbDb *db, VmdbCallbackInfo *info);
VmdbError VmdbDb_RecordChange(VmdbDb *db, VmdbCallbackInfo *info, const VmdbUpdate *update);
VmdbChange *VmdbDb_NewChange(VmdbDb *db, uint32_t op, const char *value, uint64_t version,
                             int32_t valueWord, uint64_t dataWord);
void VmdbDb_FreeChange(VmdbDb *db, VmdbChange *change);
void VmdbDb_FreeChangeAt(MemPool *pool, uint64_t offset);

/* Diagnostics. */
void VmdbDb_SetDebugLevel(VmdbDb *db, int32_t level);
void VmdbDb_SetDebugHook(VmdbDb *db, VmdbDebugHookFn hook);
bool VmdbDb_IsOwnWorkItem(VmdbDb *db, const void *workItem);

/* ---- declaration engine ---------------------------------------------- */

#define VMDB_DECL_MAX_ENUM 256
#define VMDB_DECL_MAX_LEVEL 256

typedef struct VmdbDeclCtx {
   const char *lastName;
   const char *enumList[VMDB_DECL_MAX_ENUM];
   uint32_t levelFlags[VMDB_DECL_MAX_LEVEL];
   char curPath[256];
   VmdbDb *db;
   int32_t error;
   int32_t level;
} VmdbDeclCtx;

/* typeOrEnum: a VmdbSchemaType, or (65536 and above) a null-ended list. */
typedef uintptr_t VmdbDeclType;
#define VMDB_DECL_ENUM(list) ((VmdbDeclType)(list))

VmdbError VmdbDeclReportError(const char *file, int line, VmdbError result);
VmdbError VmdbDeclNodeAt(VmdbDb *db, const char *basePath, const char *name,
                         uint32_t flags, VmdbDeclType typeOrEnum, const char *defaultValue);
VmdbError VmdbDeclXref(VmdbDb *db, const char *basePath, const char *name, uint32_t flags,
                       const char *target);
VmdbError VmdbDeclCopy(VmdbDb *db, const char *basePath, const char *name,
                       const char *sourcePath);
VmdbError VmdbDeclSetFlags(VmdbDb *db, const char *basePath, const char *name,
                           uint32_t flags);

void VmdbDeclBegin(VmdbDeclCtx *ctx, VmdbDb *db);
VmdbError VmdbDeclNode(VmdbDeclCtx *ctx, const char *name, VmdbDeclType typeOrEnum,
                       const char *defaultValue, const char *file, int line);
void VmdbDeclPush(VmdbDeclCtx *ctx, const char *file, int line);
VmdbError VmdbDeclPop(VmdbDeclCtx *ctx, const char *file, int line);
void VmdbDeclXrefNode(VmdbDeclCtx *ctx, const char *name, const char *target,
                      const char *file, int line);
void VmdbDeclCopyNode(VmdbDeclCtx *ctx, const char *name, const char *sourcePath,
                      const char *file, int line);
void VmdbDeclSetSubtreeFlags(VmdbDeclCtx *ctx, const char *name, uint32_t flags);
void VmdbDeclChangePath(VmdbDeclCtx *ctx, const char *relPath, const char *file, int line);
uint32_t VmdbDeclSetLevelFlags(VmdbDeclCtx *ctx, uint32_t flags);
VmdbError VmdbDeclEnd(VmdbDeclCtx *ctx, const char *file, int line);

/* The database's own schema under /db/ and /rmtDb/. */
VmdbError VmdbDbDeclareBaseSchema(VmdbDb *db);

#ifdef __cplusplus
}
#endif
