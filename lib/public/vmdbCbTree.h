/*
 * vmdbCbTree.h --
 *
 *    VmdbCbTree: the path trie in which a database keeps its registered
 *    path callbacks. A node stands for one path component; its data word
 *    holds the owner's registration list for that path (the trie never
 *    looks inside, it calls the owner's cloneData / addEntry / removeEntry
 *    and release functions). Components "#" and "##" are wildcards for
 *    every array element ("#1a") and command array element ("##2"): a
 *    registration on a wildcard is copied to the element nodes that exist
 *    and to every element node made later, and a lookup matches the exact
 *    element node or, failing that, the wildcard node. regCount counts
 *    the registrations at a node and below, copies included, so nodes
 *    without registrations are pruned.
 *
 *    Everything lives in a MemPool and links are offsets, like the offset
 *    trees; the owner keeps the header's offset and fills a handle for each
 *    operation. Children live in a SortedArray keyed by name. No locking
 *    inside.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "memPool.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VmdbCbTree VmdbCbTree;

typedef void (*VmdbCbTreeDataFreeFn)(uint64_t data);
typedef void (*VmdbCbTreeDataFreeWithPoolFn)(VmdbCbTree *tree, uint64_t data);
typedef bool (*VmdbCbTreeCloneDataFn)(VmdbCbTree *tree, uint64_t data, uint64_t *newData);
typedef bool (*VmdbCbTreeEntryFn)(VmdbCbTree *tree, uint64_t data, uint64_t entry,
                                  uint64_t *newData);

typedef struct VmdbCbTreeHeader {
   uint64_t root;
   uint32_t nodeCount;     /* root included */
   char separator;
   uint64_t defaultData;
   uint32_t childCapacity;
   uint32_t childGrowth;
} VmdbCbTreeHeader;

typedef struct VmdbCbTreeNode {
   uint64_t parent;        /* 0 for the root */
   uint64_t children;      /* SortedArrayHeader, 0 until the first child */
   uint64_t name;          /* NUL-terminated copy; empty for the root */
   uint64_t data;
   int32_t regCount;
} VmdbCbTreeNode;

struct VmdbCbTree {
   MemPool pool;
   VmdbCbTreeDataFreeFn dataFree;
   VmdbCbTreeDataFreeWithPoolFn dataFreeWithPool;
   uint8_t ownsHandle;
   VmdbCbTreeHeader *header;
   VmdbCbTreeCloneDataFn cloneData;
   VmdbCbTreeEntryFn addEntry;
   VmdbCbTreeEntryFn removeEntry;  /* fails when the list lacks the entry */
};

bool VmdbCbTree_InitHeader(VmdbCbTree *tree, char separator, uint64_t defaultData,
                           uint32_t childCapacity, uint32_t childGrowth);
VmdbCbTree *VmdbCbTree_New(const MemPool *pool, char separator, uint64_t defaultData,
                           uint32_t childCapacity, uint32_t childGrowth);
VmdbCbTree *VmdbCbTree_NewStdHeap(char separator, uint64_t defaultData,
                                  uint32_t childCapacity, uint32_t childGrowth);
void VmdbCbTree_Destroy(VmdbCbTree *tree);

VmdbCbTreeNode *VmdbCbTree_Add(VmdbCbTree *tree, const char *path, uint64_t entry);
bool VmdbCbTree_Remove(VmdbCbTree *tree, const char *path, uint64_t entry);
VmdbCbTreeNode *VmdbCbTree_Lookup(VmdbCbTree *tree, const char *path, bool *matchedAll);
VmdbCbTreeNode *VmdbCbTree_FindPath(VmdbCbTree *tree, const char *path);
VmdbCbTreeNode *VmdbCbTree_InsertPath(VmdbCbTree *tree, const char *path, uint64_t data);

VmdbCbTreeNode *VmdbCbTree_Root(const VmdbCbTree *tree);
VmdbCbTreeNode *VmdbCbTree_Parent(const VmdbCbTree *tree, const VmdbCbTreeNode *node);
const char *VmdbCbTree_Name(const VmdbCbTree *tree, const VmdbCbTreeNode *node);
uint64_t VmdbCbTree_Data(const VmdbCbTree *tree, const VmdbCbTreeNode *node);
void VmdbCbTree_SetData(VmdbCbTree *tree, VmdbCbTreeNode *node, uint64_t data);
int32_t VmdbCbTree_RegCount(const VmdbCbTree *tree, const VmdbCbTreeNode *node);
uint32_t VmdbCbTree_NodeCount(const VmdbCbTree *tree);
int32_t VmdbCbTree_ChildCount(const VmdbCbTree *tree, const VmdbCbTreeNode *node);
VmdbCbTreeNode *VmdbCbTree_ChildAt(const VmdbCbTree *tree, const VmdbCbTreeNode *node,
                                   int32_t index);
VmdbCbTreeNode *VmdbCbTree_Child(const VmdbCbTree *tree, const VmdbCbTreeNode *node,
                                 const char *name);
VmdbCbTreeDataFreeFn VmdbCbTree_SetDataFree(VmdbCbTree *tree, VmdbCbTreeDataFreeFn fn);
VmdbCbTreeDataFreeWithPoolFn VmdbCbTree_SetDataFreeWithPool(VmdbCbTree *tree,
                                                            VmdbCbTreeDataFreeWithPoolFn fn);

/* Name rules: "#" and "##" are wildcards; "#1a" -> "#", "##2" -> "##". */
bool VmdbCbTree_IsWildcard(const char *name);
const char *VmdbCbTree_WildcardOf(const char *name);

#ifdef __cplusplus
}
#endif
