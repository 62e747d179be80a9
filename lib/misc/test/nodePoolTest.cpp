/*
 * Node pools and lists: bulk blocks handed out in address order, nodes
 * recycled through the free list, constant-time clear, copies and splits
 * at link positions.
 */

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "nodePool.h"

namespace {

// The payload is copied out with memcpy rather than read through a cast pointer, so the read does
// not depend on the payload's type or alignment. It must mirror the write in AppendValue.
uint32_t
Payload(const NodeListNode *n)
{
   uint32_t v;

   memcpy(&v, NODELIST_PAYLOAD(n), sizeof v);
   return v;
}

// Returns the node so that a test can later name the link after it as a split position.
NodeListNode *
AppendValue(NodeList *list, uint32_t v)
{
   NodeListNode *n = NodeList_NewNode(list);

   memcpy(NODELIST_PAYLOAD(n), &v, sizeof v);
   NodeList_Append(list, n);
   return n;
}

std::vector<uint32_t>
Values(const NodeList *list)
{
   std::vector<uint32_t> v;

   for (NodeListNode *n = list->head; n != NULL; n = n->next) {
      v.push_back(Payload(n));
   }
   return v;
}

// Walks the whole free list, so nodes that are handed out are not counted.
size_t
FreeCount(const NodePool *pool)
{
   size_t count = 0;

   for (NodeListNode *n = pool->freeList; n != NULL; n = n->next) {
      count++;
   }
   return count;
}

TEST(NodePool, LazyPoolAllocatesBlockOfThirtyTwoOnFirstGet)
{
   // A block count of 0 defers the first block until a node is asked for. The node size is the
   // 8-byte link plus the 16-byte payload, 24 in all.
   NodePool *pool = NodePool_Create(16, 0);

   ASSERT_NE(nullptr, pool);
   EXPECT_EQ(nullptr, pool->blocks);
   EXPECT_EQ(24u, pool->nodeSize);
   EXPECT_EQ(32u, pool->nodesPerBlock);

   NodeListNode *first = NodePool_Get(pool);
   ASSERT_NE(nullptr, first);
   EXPECT_NE(nullptr, pool->blocks);
   // The node comes back detached from the free list. Of the 32 nodes, 31 remain there.
   EXPECT_EQ(nullptr, first->next);
   EXPECT_EQ(31u, FreeCount(pool));
   /* The block starts with its link, then the nodes. */
   EXPECT_EQ((uint8_t *)pool->blocks + 8, (uint8_t *)first);
   NodePool_Destroy(pool);
}

TEST(NodePool, FreshBlockHandsOutNodesInAddressOrder)
{
   // A nonzero count allocates the block at creation, so three nodes are free before the first
   // get. Link and payload take 8 + 4 = 12 bytes, rounded up to 16.
   NodePool *pool = NodePool_Create(4, 3);

   ASSERT_EQ(3u, FreeCount(pool));
   /* A 4-byte payload is padded so that the next node stays aligned. */
   EXPECT_EQ(16u, pool->nodeSize);
   NodeListNode *a = NodePool_Get(pool);
   NodeListNode *b = NodePool_Get(pool);
   NodeListNode *c = NodePool_Get(pool);
   EXPECT_EQ((uint8_t *)a + 16, (uint8_t *)b);
   EXPECT_EQ((uint8_t *)b + 16, (uint8_t *)c);
   EXPECT_EQ(nullptr, pool->freeList);

   // The three nodes are used up, so the next get must add a block. The newest block becomes
   // pool->blocks, and its first word links to the older one.
   void *firstBlock = pool->blocks;
   NodeListNode *d = NodePool_Get(pool); /* a second block */
   ASSERT_NE(nullptr, d);
   EXPECT_NE(firstBlock, pool->blocks);
   EXPECT_EQ(firstBlock, *(void **)pool->blocks);

   // Put pushes to the front of the free list, so b is reused ahead of the nodes still unused in
   // the second block.
   NodePool_Put(b, pool);
   EXPECT_EQ(b, NodePool_Get(pool)); /* recycled first */
   NodePool_Destroy(pool);
}

TEST(NodeList, ClearReturnsEveryNodeAtOnce)
{
   NodeList *list = NodeList_CreateWithPool(4, 4);
   NodePool *pool = list->pool;

   NodeList_Clear(list); /* empty: pool untouched */
   EXPECT_EQ(4u, FreeCount(pool));

   NodeListNode *a = AppendValue(list, 1);
   AppendValue(list, 2);
   AppendValue(list, 3);
   // Three of the four nodes are in the list. Clear splices that chain in front of the one still
   // free, giving 3 + 1 = 4 again.
   EXPECT_EQ(1u, FreeCount(pool));
   NodeList_Clear(list);
   EXPECT_EQ(nullptr, list->head);
   EXPECT_EQ(nullptr, list->tail);
   EXPECT_EQ(4u, FreeCount(pool));
   EXPECT_EQ(a, pool->freeList); /* the chain went to the front */
   NodeList_Destroy(list);
}

TEST(NodeList, CopyUsesTheGivenPool)
{
   // The source pool starts with two nodes, so the third append makes it grow, and the copied
   // chain spans two blocks.
   NodePool *pool = NodePool_Create(4, 2);
   NodePool *other = NodePool_Create(4, 0);
   NodeList src;
   NodeList dst;

   NodeList_Init(&src, pool);
   for (uint32_t v : { 7u, 8u, 9u }) {
      AppendValue(&src, v);
   }
   NodeList_Copy(&dst, &src, other);
   EXPECT_EQ(other, dst.pool);
   EXPECT_EQ((std::vector<uint32_t>{ 7, 8, 9 }), Values(&dst));
   EXPECT_NE(src.head, dst.head);

   NodeList same;
   // With a NULL pool the copy draws its nodes from the source's own pool.
   NodeList_Copy(&same, &src, NULL);
   EXPECT_EQ(pool, same.pool);
   EXPECT_EQ((std::vector<uint32_t>{ 7, 8, 9 }), Values(&same));

   // Lists give their nodes back before the pools that own the memory are destroyed; src and same
   // share one pool.
   NodeList_Clear(&src);
   NodeList_Clear(&dst);
   NodeList_Clear(&same);
   NodePool_Destroy(pool);
   NodePool_Destroy(other);
}

TEST(NodeList, SplitAtHeadMovesEverything)
{
   NodeList *list = NodeList_CreateWithPool(4, 0);
   NodeList tail;

   AppendValue(list, 1);
   AppendValue(list, 2);
   // The second argument is the address of a link, not a node. Passing the head link puts the cut
   // before the first node, so both values move.
   NodeList_SplitAt(list, &list->head, &tail);
   EXPECT_EQ((std::vector<uint32_t>{ 1, 2 }), Values(&tail));
   EXPECT_EQ(nullptr, list->head);
   // An empty list can have two kinds of tail: NULL after a clear, and the list record itself
   // after a split at the head. Append has to cope with both.
   EXPECT_EQ((NodeListNode *)list, list->tail);

   /* The list record stands before the first node: an append sets head. */
   AppendValue(list, 5);
   EXPECT_EQ((std::vector<uint32_t>{ 5 }), Values(list));
   EXPECT_EQ(list->head, list->tail);

   NodeList_Clear(&tail);
   NodeList_Destroy(list);
}

TEST(NodeList, SplitInTheMiddleAndAtTheEnd)
{
   NodeList *list = NodeList_CreateWithPool(4, 0);
   NodeList rest;
   NodeList empty;

   AppendValue(list, 1);
   NodeListNode *two = AppendValue(list, 2);
   AppendValue(list, 3);
   AppendValue(list, 4);

   // The cut falls just after the node holding 2, which becomes the new tail of the source.
   NodeList_SplitAt(list, &two->next, &rest);
   EXPECT_EQ((std::vector<uint32_t>{ 1, 2 }), Values(list));
   EXPECT_EQ(two, list->tail);
   EXPECT_EQ((std::vector<uint32_t>{ 3, 4 }), Values(&rest));
   EXPECT_EQ(4u, Payload(rest.tail));

   // This link is now NULL, so the cut is at the end: the new list is empty and the source keeps
   // its nodes and its tail.
   NodeList_SplitAt(list, &two->next, &empty);
   EXPECT_EQ(nullptr, empty.head);
   EXPECT_EQ(nullptr, empty.tail);
   EXPECT_EQ((std::vector<uint32_t>{ 1, 2 }), Values(list));
   EXPECT_EQ(two, list->tail);

   // An append after both splits shows that the tail still leads to the real end of the chain.
   AppendValue(list, 9);
   EXPECT_EQ((std::vector<uint32_t>{ 1, 2, 9 }), Values(list));
   NodeList_Clear(&rest);
   NodeList_Destroy(list);
}

} // namespace
