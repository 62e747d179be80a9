/*
 * vmdbRbTree.h --
 *
 *    Offset red-black trees: one template, four key kinds.
 *
 *      RbPathTree    string keys, byte order with path-prefix equality
 *                    (a key ending in "/" equals every path below it)
 *      RbStrTree     string keys, signed byte order
 *      RbIntTree     signed 32-bit keys
 *      RbPackedTree  path keys stored as a shared, reference-counted
 *                    prefix block plus a private suffix; signed byte order
 *
 *    Every link is an offset from the pool's region base (MemPool), so a
 *    tree allocated in a region works at whatever address the region is
 *    mapped. A tree is a persistent part (RbTreeHeader, nodes, key copies,
 *    all in the pool) and a transient handle. A user that keeps a tree
 *    inside its own records stores header offset and, per operation, fills
 *    a handle: pool words, the tree's release function, ownsHandle 0,
 *    header = base + offset.
 *
 *    Each instance has the whole operation set under its own name
 *    (RbStrTree_Insert ...); C++ callers may also use the template names
 *    (RbTree_Insert ...), overloaded on the handle type. No locking inside.
 *    Equal keys are all kept, a later one after the earlier ones.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "memPool.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*RbTreeValueFreeFn)(uint64_t value);
/* Called with the handle, which begins with its MemPool. */
typedef void (*RbTreeValueFreeWithPoolFn)(MemPool *handle, uint64_t value);

enum {
   RBTREE_BLACK = 0,
   RBTREE_RED = 1,
};

typedef struct RbTreeHeader {
   uint64_t root;          /* sentinel when empty */
   uint64_t sentinel;
   uint32_t ownsSentinel;
   uint32_t count;         /* sentinel not counted */
} RbTreeHeader;

/*
 * Where a failed find ended, so that the insert that follows needs no
 * second descent (RbPackedTree_FindSlot, RbPackedTree_InsertAtSlot).
 */
typedef struct RbTreeSlot {
   uint64_t parent;        /* 0: the tree is empty */
   uint64_t best;          /* node sharing the most leading characters */
   uint32_t bestLength;
   int32_t side;           /* < 0: left of parent */
   uint32_t count;         /* the tree's count when found */
} RbTreeSlot;

/*
 * Packed key. Users pass prefix 0, prefixLength 0 and the path as suffix,
 * an offset from the pool base (also for a path outside the pool).
 * Packed to its 18 bytes so that a node's colour and owned bytes follow it
 * directly: 56-byte nodes instead of 64 in the database's largest trees.
 */
typedef struct __attribute__((packed, aligned(2))) RbPackedKey {
   uint64_t prefix;        /* RbPrefixBlock, 0 when none */
   uint64_t suffix;        /* NUL-terminated rest, 0 when empty */
   uint16_t prefixLength;  /* characters of the block that belong to the key */
} RbPackedKey;

/*
 * RbPrefixBlock: uint16_t reference count, then the shared characters
 * (not NUL-terminated), then a spare byte; L + 3 bytes for L characters.
 */
#define RBPREFIXBLOCK_CHARS(block) ((const char *)(block) + sizeof(uint16_t))

#define RBTREE_NODE_FIELDS(KeyType)                                      \
   uint64_t parent;                                                      \
   uint64_t left;                                                        \
   uint64_t right;                                                       \
   KeyType key;                                                          \
   uint8_t colour;                                                       \
   uint8_t owned;                                                        \
   uint64_t value

/* String keys: offset of the tree's own NUL-terminated copy. */
typedef struct RbPathTreeNode { RBTREE_NODE_FIELDS(uint64_t); } RbPathTreeNode;
typedef struct RbStrTreeNode { RBTREE_NODE_FIELDS(uint64_t); } RbStrTreeNode;
typedef struct RbIntTreeNode { RBTREE_NODE_FIELDS(int32_t); } RbIntTreeNode;
typedef struct RbPackedTreeNode { RBTREE_NODE_FIELDS(RbPackedKey); } RbPackedTreeNode;

#ifdef __cplusplus
static_assert(sizeof(RbPackedKey) == 18, "packed key is 8 + 8 + 2 bytes");
static_assert(sizeof(RbPackedTreeNode) == 56, "packed node keeps colour in the key's tail");
#endif

#define RBTREE_HANDLE_FIELDS                                             \
   MemPool pool;                                                         \
   RbTreeValueFreeFn valueFree;                                          \
   RbTreeValueFreeWithPoolFn valueFreeWithPool;                          \
   uint8_t ownsHandle;                                                   \
   RbTreeHeader *header

typedef struct RbPathTree { RBTREE_HANDLE_FIELDS; } RbPathTree;
typedef struct RbStrTree { RBTREE_HANDLE_FIELDS; } RbStrTree;
typedef struct RbIntTree { RBTREE_HANDLE_FIELDS; } RbIntTree;
typedef struct RbPackedTree { RBTREE_HANDLE_FIELDS; } RbPackedTree;

#define RBTREE_DECLARE(T, KeyArg)                                                  \
   T *T##_New(void);                                                               \
   T *T##_NewInPool(const MemPool *pool);                                          \
   T *T##_NewInPoolWithSentinel(const MemPool *pool, T##Node *sentinel);           \
   bool T##_InitHeader(T *tree, T##Node *sentinel);                                \
   void T##_Destroy(T *tree);                                                      \
   uint32_t T##_Count(const T *tree);                                              \
   RbTreeValueFreeFn T##_SetValueFree(T *tree, RbTreeValueFreeFn fn);              \
   RbTreeValueFreeWithPoolFn T##_SetValueFreeWithPool(T *tree,                     \
                                                      RbTreeValueFreeWithPoolFn fn); \
   T##Node *T##_Insert(T *tree, KeyArg key, uint64_t value);                       \
   T##Node *T##_InsertNode(T *tree, T##Node *node, KeyArg key, uint64_t value);    \
   void T##_Erase(T *tree, T##Node *node);                                         \
   void T##_EraseRange(T *tree, T##Node *first, T##Node *last);                    \
   void T##_Clear(T *tree);                                                        \
   void T##_Swap(T *a, T *b);                                                      \
   T##Node *T##_Find(T *tree, KeyArg key);                                         \
   T##Node *T##_LowerBound(T *tree, KeyArg key);                                   \
   T##Node *T##_UpperBound(T *tree, KeyArg key);                                   \
   T##Node *T##_First(T *tree);                                                    \
   T##Node *T##_Next(T *tree, T##Node *node);                                      \
   T##Node *T##_Prev(T *tree, T##Node *node);

RBTREE_DECLARE(RbPathTree, const char *)
RBTREE_DECLARE(RbStrTree, const char *)
RBTREE_DECLARE(RbIntTree, int32_t)
RBTREE_DECLARE(RbPackedTree, const RbPackedKey *)

/* The path order: byte order, plus a key ending in "/" equals its subtree. */
int RbPathTree_Compare(const char *a, const char *b);
/* The sharing step of an insert; false when no block could be allocated. */
bool RbPackedTree_SharePrefix(RbPackedTree *tree, RbPackedKey *newKey,
                              RbPackedKey *neighbour, uint32_t sharedLength);
/*
 * A find that, when the key is absent, fills slot for an insert at the
 * same place; the insert is valid only while the tree is unchanged.
 */
RbPackedTreeNode *RbPackedTree_FindSlot(RbPackedTree *tree, const RbPackedKey *key,
                                        RbTreeSlot *slot);
/*
 * The same, searched from hint (a node of the tree) instead of the root:
 * for keys inserted in nearly sorted order, with hint the last one
 * inserted, most need no descent at all and the rest a short one.
 */
RbPackedTreeNode *RbPackedTree_FindSlotNear(RbPackedTree *tree, RbPackedTreeNode *hint,
                                            const RbPackedKey *key, RbTreeSlot *slot);
RbPackedTreeNode *RbPackedTree_InsertAtSlot(RbPackedTree *tree, const RbTreeSlot *slot,
                                            const RbPackedKey *key, uint64_t value);
/* Compares two packed keys of which at most one has a prefix block. */
int RbPackedTree_CompareKeys(RbPackedTree *tree, uint32_t *matched,
                             const RbPackedKey *a, const RbPackedKey *b);

/* The key string of a string-tree node. */
static inline const char *
RbStrTree_KeyOf(const RbStrTree *tree, const RbStrTreeNode *node)
{
   return (const char *)MemPool_ToPtr(&tree->pool, node->key);
}

static inline const char *
RbPathTree_KeyOf(const RbPathTree *tree, const RbPathTreeNode *node)
{
   return (const char *)MemPool_ToPtr(&tree->pool, node->key);
}

/* A search or insert key for a path (no prefix, the path as suffix). */
static inline RbPackedKey
RbPackedTree_PathKey(const RbPackedTree *tree, const char *path)
{
   RbPackedKey k = {0, MemPool_ToOffset(&tree->pool, path), 0};
   return k;
}

/*
 * Rebuilds a node's full key into buf (NUL-terminated, cut to size - 1);
 * returns its full length.
 */
uint32_t RbPackedTree_KeyString(const RbPackedTree *tree, const RbPackedTreeNode *node,
                                char *buf, uint32_t size);

#ifdef __cplusplus
}

/* The template names, overloaded on the handle type. */
#define RBTREE_OVERLOADS(T, KeyArg)                                                \
   inline bool RbTree_InitHeader(T *t, T##Node *s) { return T##_InitHeader(t, s); } \
   inline void RbTree_Destroy(T *t) { T##_Destroy(t); }                            \
   inline uint32_t RbTree_Count(const T *t) { return T##_Count(t); }               \
   inline RbTreeValueFreeFn RbTree_SetValueFree(T *t, RbTreeValueFreeFn f)         \
   { return T##_SetValueFree(t, f); }                                              \
   inline RbTreeValueFreeWithPoolFn RbTree_SetValueFreeWithPool(                   \
      T *t, RbTreeValueFreeWithPoolFn f) { return T##_SetValueFreeWithPool(t, f); } \
   inline T##Node *RbTree_Insert(T *t, KeyArg k, uint64_t v)                       \
   { return T##_Insert(t, k, v); }                                                 \
   inline T##Node *RbTree_InsertNode(T *t, T##Node *n, KeyArg k, uint64_t v)       \
   { return T##_InsertNode(t, n, k, v); }                                          \
   inline void RbTree_Erase(T *t, T##Node *n) { T##_Erase(t, n); }                 \
   inline void RbTree_EraseRange(T *t, T##Node *f, T##Node *l)                     \
   { T##_EraseRange(t, f, l); }                                                    \
   inline void RbTree_Clear(T *t) { T##_Clear(t); }                                \
   inline void RbTree_Swap(T *a, T *b) { T##_Swap(a, b); }                         \
   inline T##Node *RbTree_Find(T *t, KeyArg k) { return T##_Find(t, k); }          \
   inline T##Node *RbTree_LowerBound(T *t, KeyArg k) { return T##_LowerBound(t, k); } \
   inline T##Node *RbTree_UpperBound(T *t, KeyArg k) { return T##_UpperBound(t, k); } \
   inline T##Node *RbTree_First(T *t) { return T##_First(t); }                     \
   inline T##Node *RbTree_Next(T *t, T##Node *n) { return T##_Next(t, n); }        \
   inline T##Node *RbTree_Prev(T *t, T##Node *n) { return T##_Prev(t, n); }

RBTREE_OVERLOADS(RbPathTree, const char *)
RBTREE_OVERLOADS(RbStrTree, const char *)
RBTREE_OVERLOADS(RbIntTree, int32_t)
RBTREE_OVERLOADS(RbPackedTree, const RbPackedKey *)

#undef RBTREE_OVERLOADS
#endif
