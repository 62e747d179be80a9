/*
 * nodePool.h --
 *
 *    Fixed-size list nodes handed out from blocks allocated in bulk, and
 *    singly linked lists (head and tail) over them. After warm-up no node
 *    operation allocates. Pools and lists are protected by their owners'
 *    locks.
 *
 *    A node is a next pointer followed by the payload. Because next is a
 *    node's first field and head the list's first field, the address of
 *    any link is also the address of the node before it: a link address
 *    serves as an iterator position, and the list itself stands before
 *    the first node.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NodeListNode {
   struct NodeListNode *next;
   /* payload follows */
} NodeListNode;

#define NODELIST_PAYLOAD(n) ((void *)((NodeListNode *)(n) + 1))

typedef struct NodePool {
   NodeListNode *freeList;
   void *blocks;           /* each block starts with the next block */
   uint32_t nodeSize;      /* payload size rounded up to 8, + 8 */
   uint32_t nodesPerBlock;
} NodePool;

typedef struct NodeList {
   NodeListNode *head;
   NodeListNode *tail;
   NodePool *pool;
   uint8_t ownsPool;
} NodeList;

NodePool *NodePool_Create(uint32_t payloadSize, uint32_t nodesPerBlock);
void NodePool_Destroy(NodePool *pool);
NodeListNode *NodePool_Get(NodePool *pool);
void NodePool_Put(NodeListNode *node, NodePool *pool);

void NodeList_Init(NodeList *list, NodePool *pool);
NodeList *NodeList_Create(NodePool *pool);
NodeList *NodeList_CreateWithPool(uint32_t payloadSize, uint32_t nodesPerBlock);
NodeListNode *NodeList_NewNode(NodeList *list);
/* Appends node to the end of list. */
void NodeList_Append(NodeList *list, NodeListNode *node);
/* Takes the head node off list and unlinks it; null when empty. */
NodeListNode *NodeList_PopHead(NodeList *list);
void NodeList_Clear(NodeList *list);
void NodeList_Destroy(NodeList *list);
void NodeList_Copy(NodeList *dst, const NodeList *src, NodePool *pool);
/* position is a link address: &list->head or &node->next. */
void NodeList_SplitAt(NodeList *list, NodeListNode **position, NodeList *newList);

#ifdef __cplusplus
}
#endif
