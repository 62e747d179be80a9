/*
 * nodePool.cpp --
 *
 *    Node pools and singly linked node lists. A pool hands out fixed-size
 *    nodes from blocks allocated in bulk and keeps returned nodes on a
 *    free list; blocks live until the pool is destroyed. Used by the input
 *    queues and the display core's bookkeeping under their own locks.
 *
 *    Block layout: [next block pointer][node 0][node 1]...[node N-1],
 *    each node being [next pointer][payload].
 */

#include "nodePool.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

static_assert(sizeof(NodeListNode) == 8, "node header is one pointer");
static_assert(offsetof(NodeList, head) == 0, "a list stands before its first node");

static void
NodePoolAddBlock(NodePool *pool)
{
   uint32_t bytes = pool->nodeSize * pool->nodesPerBlock;
   uint8_t *block = (uint8_t *)malloc((size_t)bytes + sizeof(void *));
   uint8_t *first;

   if (block == NULL) {
      return;
   }
   *(void **)block = pool->blocks;
   pool->blocks = block;

   first = block + sizeof(void *);
   for (uint32_t i = 0; i < pool->nodesPerBlock; i++) {
      NodeListNode *n = (NodeListNode *)(first + (size_t)i * pool->nodeSize);

      n->next = i + 1 < pool->nodesPerBlock
                   ? (NodeListNode *)(first + (size_t)(i + 1) * pool->nodeSize)
                   : NULL;
   }
   pool->freeList = pool->nodesPerBlock > 0 ? (NodeListNode *)first : NULL;
}


NodePool *
NodePool_Create(uint32_t payloadSize, uint32_t nodesPerBlock)
{
   NodePool *pool = (NodePool *)malloc(sizeof *pool);

   if (pool == NULL) {
      return NULL;
   }
   pool->freeList = NULL;
   pool->blocks = NULL;
   /* Payloads are padded to 8 bytes so that every node's next pointer is aligned. */
   pool->nodeSize = ((payloadSize + 7) & ~7u) + (uint32_t)sizeof(NodeListNode);
   if (nodesPerBlock == 0) {
      pool->nodesPerBlock = 32;
   } else {
      pool->nodesPerBlock = nodesPerBlock;
      NodePoolAddBlock(pool);
   }
   return pool;
}


void
NodePool_Destroy(NodePool *pool)
{
   void *block;

   if (pool == NULL) {
      return;
   }
   block = pool->blocks;
   while (block != NULL) {
      void *next = *(void **)block;

      free(block);
      block = next;
   }
   free(pool);
}


NodeListNode *
NodePool_Get(NodePool *pool)
{
   NodeListNode *n;

   if (pool->freeList == NULL) {
      NodePoolAddBlock(pool);
      if (pool->freeList == NULL) {
         return NULL;
      }
   }
   n = pool->freeList;
   pool->freeList = n->next;
   n->next = NULL;
   return n;
}


void
NodePool_Put(NodeListNode *node, NodePool *pool)
{
   node->next = pool->freeList;
   pool->freeList = node;
}


void
NodeList_Init(NodeList *list, NodePool *pool)
{
   list->head = NULL;
   list->tail = NULL;
   list->pool = pool;
   list->ownsPool = false;
}


NodeList *
NodeList_Create(NodePool *pool)
{
   NodeList *list = (NodeList *)malloc(sizeof *list);

   if (list != NULL) {
      NodeList_Init(list, pool);
   }
   return list;
}


NodeList *
NodeList_CreateWithPool(uint32_t payloadSize, uint32_t nodesPerBlock)
{
   NodePool *pool = NodePool_Create(payloadSize, nodesPerBlock);
   NodeList *list;

   if (pool == NULL) {
      return NULL;
   }
   list = NodeList_Create(pool);
   if (list == NULL) {
      /* Nobody else can reach the new pool. */
      NodePool_Destroy(pool);
      return NULL;
   }
   list->ownsPool = true;
   return list;
}


NodeListNode *
NodeList_NewNode(NodeList *list)
{
   return NodePool_Get(list->pool);
}


void
NodeList_Append(NodeList *list, NodeListNode *node)
{
   if (list->tail == NULL) {
      list->head = node;
   } else {
      list->tail->next = node;
   }
   list->tail = node;
}


NodeListNode *
NodeList_PopHead(NodeList *list)
{
   NodeListNode *node = list->head;
   if (node != NULL) {
      list->head = node->next;
      if (list->head == NULL) {
         list->tail = NULL;
      }
      node->next = NULL;
   }
   return node;
}


void
NodeList_Clear(NodeList *list)
{
   if (list->tail != NULL) {
      list->tail->next = list->pool->freeList;
      list->pool->freeList = list->head;
   }
   list->head = NULL;
   list->tail = NULL;
}


void
NodeList_Destroy(NodeList *list)
{
   if (list == NULL) {
      return;
   }
   NodeList_Clear(list);
   if (list->ownsPool) {
      NodePool_Destroy(list->pool);
   }
   free(list);
}


void
NodeList_Copy(NodeList *dst, const NodeList *src, NodePool *pool)
{
   NodeList_Init(dst, pool != NULL ? pool : src->pool);
   for (NodeListNode *s = src->head; s != NULL; s = s->next) {
      NodeListNode *d = NodePool_Get(dst->pool);

      if (d == NULL) {
         continue;
      }
      memcpy(NODELIST_PAYLOAD(d), NODELIST_PAYLOAD(s),
             dst->pool->nodeSize - sizeof(NodeListNode));
      NodeList_Append(dst, d);
   }
}


void
NodeList_SplitAt(NodeList *list, NodeListNode **position, NodeList *newList)
{
   NodeList_Init(newList, list->pool);
   newList->head = *position;
   newList->tail = *position != NULL ? list->tail : NULL;
   /* The link's address is the node before it (or the list itself). */
   list->tail = (NodeListNode *)position;
   *position = NULL;
}
