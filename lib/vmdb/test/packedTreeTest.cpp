/*
 * Prefix sharing of RbPackedTree: which keys get a block and how long it
 * is, reference counts that never wrap, and blocks freed with their last
 * key whatever the erase order.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "poolTestUtil.h"
#include "treeTestUtil.h"
#include "vmdbRbTree.h"

namespace {

struct PackedFixture : ::testing::Test {
   MemPool pool = pooltest::CountingPool();
   RbPackedTree *t = nullptr;

   void SetUp() override {
      pooltest::g_live = 0;
      t = RbPackedTree_NewInPool(&pool);
      ASSERT_NE(t, nullptr);
   }
   void TearDown() override {
      RbPackedTree_Destroy(t);
      EXPECT_EQ(pooltest::g_live, 0) << "no block, suffix or node left behind";
   }

   RbPackedTreeNode *Insert(const std::string &k, uint64_t v = 0) {
      RbPackedKey key = RbPackedTree_PathKey(t, k.c_str());
      return RbPackedTree_Insert(t, &key, v);
   }
   RbPackedTreeNode *Find(const std::string &k) {
      RbPackedKey key = RbPackedTree_PathKey(t, k.c_str());
      return RbPackedTree_Find(t, &key);
   }
   const char *Suffix(const RbPackedTreeNode *n) {
      return n->key.suffix != 0 ? (const char *)MemPool_ToPtr(&t->pool, n->key.suffix)
                                : nullptr;
   }
   uint16_t BlockCount(const RbPackedTreeNode *n) {
      uint16_t c;
      memcpy(&c, MemPool_ToPtr(&t->pool, n->key.prefix), sizeof c);
      return c;
   }
   std::string BlockChars(const RbPackedTreeNode *n) {
      return std::string(RBPREFIXBLOCK_CHARS(MemPool_ToPtr(&t->pool, n->key.prefix)),
                         n->key.prefixLength);
   }
   std::string Key(const RbPackedTreeNode *n) {
      char buf[512];
      RbPackedTree_KeyString(t, n, buf, sizeof buf);
      return buf;
   }
   /* Every block's stored count equals the number of keys that use it. */
   ::testing::AssertionResult CountsMatchUsers() {
      std::map<uint64_t, uint32_t> users;
      for (RbPackedTreeNode *n = RbPackedTree_First(t); n; n = RbPackedTree_Next(t, n)) {
         if (n->key.prefix != 0) {
            users[n->key.prefix]++;
         }
      }
      for (RbPackedTreeNode *n = RbPackedTree_First(t); n; n = RbPackedTree_Next(t, n)) {
         if (n->key.prefix != 0 && BlockCount(n) != users[n->key.prefix]) {
            return ::testing::AssertionFailure() << "block of " << Key(n) << " counts "
                                                 << BlockCount(n) << ", used by "
                                                 << users[n->key.prefix];
         }
      }
      return ::testing::AssertionSuccess();
   }
};

TEST_F(PackedFixture, NeighboursShareAFourteenCharacterBlock)
{
   RbPackedTreeNode *a = Insert("/vm/#1/config/a");
   EXPECT_EQ(a->key.prefix, 0u) << "a lone key has no block";
   EXPECT_STREQ(Suffix(a), "/vm/#1/config/a");

   RbPackedTreeNode *b = Insert("/vm/#1/config/b");
   ASSERT_NE(a->key.prefix, 0u);
   EXPECT_EQ(a->key.prefix, b->key.prefix);
   EXPECT_EQ(BlockChars(a), "/vm/#1/config/");
   EXPECT_EQ(BlockCount(a), 2);
   EXPECT_EQ(a->key.prefixLength, 14);
   EXPECT_EQ(b->key.prefixLength, 14);
   EXPECT_STREQ(Suffix(a), "a");
   EXPECT_STREQ(Suffix(b), "b");

   /* 13 shared characters round down to 8: within the block, take 13 of it. */
   RbPackedTreeNode *x = Insert("/vm/#1/configX");
   EXPECT_EQ(x->key.prefix, a->key.prefix);
   EXPECT_EQ(BlockCount(a), 3);
   EXPECT_EQ(x->key.prefixLength, 13);
   EXPECT_STREQ(Suffix(x), "X");

   EXPECT_EQ(Find("/vm/#1/configX"), x);
   EXPECT_EQ(Find("/vm/#1/config/b"), b);
   EXPECT_EQ(Find("/vm/#1/config/"), nullptr);
   std::vector<std::string> keys;
   for (RbPackedTreeNode *n = RbPackedTree_First(t); n; n = RbPackedTree_Next(t, n)) {
      keys.push_back(Key(n));
   }
   EXPECT_EQ(keys, (std::vector<std::string>{"/vm/#1/config/a", "/vm/#1/config/b",
                                             "/vm/#1/configX"}));
}

/*
 * A find that misses leaves the place of the insert: inserting there gives
 * the order, the sharing and the counts of a plain insert, and a find that
 * hits returns the node.
 */
TEST_F(PackedFixture, InsertAtTheSlotOfAMissedFind)
{
   const char *keys[] = {"/vm/#/cmd/##/op/", "/vm/#/cmd/", "/vm/#/cmd/##/status/",
                         "/vm/#/", "/vm/#/cmd/##/", "/access/", "/vm/#/cmd/##/op/a/",
                         "/vm/#/cmd/##/op/b/", "/vm/"};
   std::set<std::string> expected;
   uint64_t v = 1;
   for (const char *k : keys) {
      RbPackedKey key = RbPackedTree_PathKey(t, k);
      RbTreeSlot slot;
      ASSERT_EQ(RbPackedTree_FindSlot(t, &key, &slot), nullptr) << k;
      RbPackedTreeNode *n = RbPackedTree_InsertAtSlot(t, &slot, &key, v++);
      ASSERT_NE(n, nullptr) << k;
      EXPECT_EQ(Key(n), k);
      expected.insert(k);
   }
   std::vector<std::string> inOrder;
   for (RbPackedTreeNode *n = RbPackedTree_First(t); n; n = RbPackedTree_Next(t, n)) {
      inOrder.push_back(Key(n));
   }
   EXPECT_EQ(inOrder, std::vector<std::string>(expected.begin(), expected.end()));
   EXPECT_TRUE(CountsMatchUsers());
   EXPECT_NE(Find("/vm/#/cmd/##/op/b/")->key.prefix, 0u) << "long neighbours share a block";

   RbPackedKey again = RbPackedTree_PathKey(t, "/vm/#/cmd/");
   RbTreeSlot slot;
   RbPackedTreeNode *hit = RbPackedTree_FindSlot(t, &again, &slot);
   ASSERT_NE(hit, nullptr);
   EXPECT_EQ(hit->value, 2u);
}

TEST_F(PackedFixture, SevenSharedCharactersMakeNoBlock)
{
   RbPackedTreeNode *a = Insert("/abcdefX");
   RbPackedTreeNode *b = Insert("/abcdefY");
   EXPECT_EQ(a->key.prefix, 0u);
   EXPECT_EQ(b->key.prefix, 0u);
   RbPackedTreeNode *c = Insert("/abcdefgh1");
   RbPackedTreeNode *d = Insert("/abcdefgh2");
   EXPECT_NE(c->key.prefix, 0u) << "9 shared characters do";
   EXPECT_EQ(c->key.prefix, d->key.prefix);
}

TEST_F(PackedFixture, LongerSharingGetsANewBlockAtTheNextMultipleOfEight)
{
   RbPackedTreeNode *a = Insert("/vm/#1/config/aaaaaaaa1");
   RbPackedTreeNode *b = Insert("/vm/#1/config/b");
   EXPECT_EQ(a->key.prefixLength, 14);
   uint64_t first = a->key.prefix;
   /* 22 shared characters: 16 > 14, so the two get a block of their own. */
   RbPackedTreeNode *c = Insert("/vm/#1/config/aaaaaaaa2");
   EXPECT_NE(c->key.prefix, first);
   EXPECT_EQ(c->key.prefix, a->key.prefix);
   EXPECT_EQ(a->key.prefixLength, 22);
   EXPECT_EQ(b->key.prefix, first);
   EXPECT_TRUE(CountsMatchUsers());
   EXPECT_EQ(Key(a), "/vm/#1/config/aaaaaaaa1") << "sharing never changes a full key";
}

TEST_F(PackedFixture, KeyThatIsItsNeighboursPrefixHasEmptySuffix)
{
   Insert("/vm/#1/config/a/");
   RbPackedTreeNode *p = Insert("/vm/#1/config/");
   EXPECT_NE(p->key.prefix, 0u);
   EXPECT_EQ(p->key.suffix, 0u);
   EXPECT_EQ(Find("/vm/#1/config/"), p);
   EXPECT_EQ(Key(p), "/vm/#1/config/");
   RbPackedTreeNode *dup = Insert("/vm/#1/config/");
   EXPECT_EQ(dup->key.suffix, 0u) << "an equal key shares all of it";
   EXPECT_TRUE(CountsMatchUsers());
}

TEST_F(PackedFixture, EraseInAnyOrderFreesBlockWithLastKey)
{
   std::vector<std::string> keys = {"/vm/#1/config/a", "/vm/#1/config/b", "/vm/#1/configX"};
   std::vector<int> order = {0, 1, 2};
   do {
      for (const std::string &k : keys) {
         Insert(k);
      }
      int64_t withBlock = pooltest::g_live;
      for (size_t i = 0; i < order.size(); i++) {
         RbPackedTree_Erase(t, Find(keys[order[i]]));
         ASSERT_TRUE(CountsMatchUsers());
         for (size_t j = i + 1; j < order.size(); j++) {
            ASSERT_NE(Find(keys[order[j]]), nullptr);
         }
      }
      EXPECT_LT(pooltest::g_live, withBlock);
      EXPECT_EQ(pooltest::g_live, 3) << "handle, header and sentinel only";
   } while (std::next_permutation(order.begin(), order.end()));
}

/*
 * 65536 keys that all share between 8 and 15 characters with each other
 * all want the first block: the count must stop at 65535 and the next key
 * stay unshared, or erasing would free a block still in use.
 */
TEST_F(PackedFixture, BlockCountNeverWraps)
{
   std::vector<std::string> keys;
   char buf[32];
   for (uint32_t i = 0; i < 65537; i++) {
      snprintf(buf, sizeof buf, "/abcdefg%07x", i * 40503u % 0x1000000u);
      keys.push_back(buf);
   }
   uint16_t maxCount = 0;
   std::vector<RbPackedTreeNode *> nodes;
   for (const std::string &k : keys) {
      nodes.push_back(Insert(k));
   }
   for (RbPackedTreeNode *n : nodes) {
      if (n->key.prefix != 0) {
         maxCount = std::max(maxCount, BlockCount(n));
      }
   }
   EXPECT_EQ(maxCount, 65535) << "one block is full";
   ASSERT_TRUE(CountsMatchUsers());
   ASSERT_TRUE(treetest::CheckRb(t));
   for (size_t i = 0; i < keys.size(); i += 997) {
      ASSERT_EQ(Key(Find(keys[i])), keys[i]);
   }
   for (size_t i = 0; i < nodes.size(); i++) {
      RbPackedTree_Erase(t, nodes[(i * 7919) % nodes.size()]);
   }
   EXPECT_EQ(RbPackedTree_Count(t), 0u);
}

TEST_F(PackedFixture, SearchKeyOffsetMayPointOutsideThePool)
{
   Insert("/db/connection/#3/");
   std::string onStack = "/db/connection/#3/";
   RbPackedKey k = RbPackedTree_PathKey(t, onStack.c_str());
   EXPECT_NE(RbPackedTree_LowerBound(t, &k), nullptr);
}

/*
 * Full-key order with signed characters and the terminating NUL taken
 * part, as the tree orders its keys: "/\xC3" sorts before "/".
 */
bool
SignedLess(const std::string &a, const std::string &b)
{
   for (size_t i = 0;; i++) {
      signed char x = (signed char)a.c_str()[i];
      signed char y = (signed char)b.c_str()[i];
      if (x != y || x == 0) {
         return x < y;
      }
   }
}

/*
 * Keys around one 43-character head: every prefix of it (keys that end
 * inside a neighbour's block), and a character raised, lowered or set to
 * a byte above 0x7F at each position (differences on either side of
 * every eight-character step, in the block and in the suffix).
 */
std::vector<std::string>
KeysAroundAHead()
{
   const std::string head = "/vm/#_/config/ethernet0/virtualDev/adapter/";
   std::vector<std::string> keys;
   for (size_t i = 1; i <= head.size(); i++) {
      keys.push_back(head.substr(0, i));
   }
   for (size_t i = 1; i < head.size(); i++) {
      for (char c : {(char)(head[i] + 1), (char)(head[i] - 1), (char)0xC3}) {
         std::string k = head;
         k[i] = c;
         keys.push_back(k);
         keys.push_back(k.substr(0, i + 1) + "tail/");
      }
   }
   keys.push_back(head + "x/y/");
   std::sort(keys.begin(), keys.end(), SignedLess);
   keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
   return keys;
}

/*
 * Searches in trees built in ascending, descending and scattered order:
 * find and both bounds agree with the sorted key list, and the place and
 * sharing partner a missed find reports agree with a plain descent that
 * compares every key from its first character.
 */
TEST_F(PackedFixture, SearchesAgreeWithTheSortedKeysAndAPlainDescent)
{
   std::vector<std::string> sorted = KeysAroundAHead();
   /* Every other key goes in; the rest, and longer and shorter forms, probe. */
   std::vector<std::string> present;
   for (size_t i = 0; i < sorted.size(); i += 2) {
      present.push_back(sorted[i]);
   }
   std::vector<std::string> probes = sorted;
   for (const std::string &k : sorted) {
      probes.push_back(k + "z");
      probes.push_back(k.substr(0, k.size() - 1));
   }
   probes.push_back("/");

   std::vector<std::vector<std::string>> orders(3, present);
   std::reverse(orders[1].begin(), orders[1].end());
   for (size_t i = 0; i < orders[2].size(); i++) {
      std::swap(orders[2][i], orders[2][(i * 7919) % orders[2].size()]);
   }
   for (size_t o = 0; o < orders.size(); o++) {
      RbPackedTree_Clear(t);
      for (const std::string &k : orders[o]) {
         ASSERT_NE(Insert(k), nullptr);
      }
      ASSERT_TRUE(CountsMatchUsers());
      std::vector<std::string> inOrder;
      for (RbPackedTreeNode *n = RbPackedTree_First(t); n; n = RbPackedTree_Next(t, n)) {
         inOrder.push_back(Key(n));
      }
      ASSERT_EQ(inOrder, present) << "order " << o;

      for (const std::string &p : probes) {
         SCOPED_TRACE("order " + std::to_string(o) + ", probe " + p);
         RbPackedKey k = RbPackedTree_PathKey(t, p.c_str());
         auto lb = std::lower_bound(present.begin(), present.end(), p, SignedLess);
         bool there = lb != present.end() && *lb == p;
         RbPackedTreeNode *found = RbPackedTree_Find(t, &k);
         EXPECT_EQ(found != nullptr, there);
         if (found != nullptr) {
            EXPECT_EQ(Key(found), p);
         }
         RbPackedTreeNode *lower = RbPackedTree_LowerBound(t, &k);
         EXPECT_EQ(lower != nullptr ? Key(lower) : "(end)",
                   lb != present.end() ? *lb : "(end)");
         auto ub = std::upper_bound(present.begin(), present.end(), p, SignedLess);
         RbPackedTreeNode *upper = RbPackedTree_UpperBound(t, &k);
         EXPECT_EQ(upper != nullptr ? Key(upper) : "(end)",
                   ub != present.end() ? *ub : "(end)");

         /* The plain descent: each comparison from position 0. */
         uint64_t s = t->header->sentinel;
         uint64_t parent = 0, best = 0;
         uint32_t bestLength = 0;
         int32_t side = 0;
         RbPackedTreeNode *hit = nullptr;
         for (uint64_t cur = t->header->root; cur != s;) {
            RbPackedTreeNode *c = treetest::NodeAt(t, cur);
            uint32_t matched = 0;
            int r = RbPackedTree_CompareKeys(t, &matched, &k, &c->key);
            if (r == 0) {
               hit = c;
               break;
            }
            if (matched > bestLength) {
               best = cur;
               bestLength = matched;
            }
            parent = cur;
            side = r < 0 ? -1 : 1;
            cur = r < 0 ? c->left : c->right;
         }
         RbTreeSlot slot;
         RbPackedTreeNode *atSlot = RbPackedTree_FindSlot(t, &k, &slot);
         EXPECT_EQ(atSlot, hit);
         if (hit == nullptr) {
            EXPECT_EQ(slot.parent, parent);
            EXPECT_EQ(slot.side, side);
            EXPECT_EQ(slot.best, best);
            EXPECT_EQ(slot.bestLength, bestLength);
         }
      }
   }
}

/*
 * The find from a hint against the plain find: with every node as the
 * hint, each probe is found, or placed where the plain find puts it with
 * a sharing partner of the same length. Inserting each key from the one
 * inserted before it builds the same tree as plain inserts, for keys in
 * any order.
 */
TEST_F(PackedFixture, FindFromAHintAgreesWithThePlainFind)
{
   std::vector<std::string> sorted = KeysAroundAHead();
   std::vector<std::string> present;
   for (size_t i = 0; i < sorted.size(); i += 2) {
      present.push_back(sorted[i]);
   }
   std::vector<std::string> probes = sorted;
   probes.push_back("/");
   probes.push_back(sorted.back() + "z");
   for (const std::string &k : present) {
      ASSERT_NE(Insert(k), nullptr);
   }
   for (const std::string &p : probes) {
      RbPackedKey k = RbPackedTree_PathKey(t, p.c_str());
      RbTreeSlot plain;
      RbPackedTreeNode *plainHit = RbPackedTree_FindSlot(t, &k, &plain);
      for (RbPackedTreeNode *h = RbPackedTree_First(t); h; h = RbPackedTree_Next(t, h)) {
         SCOPED_TRACE("probe " + p + ", hint " + Key(h));
         RbTreeSlot slot;
         RbPackedTreeNode *found = RbPackedTree_FindSlotNear(t, h, &k, &slot);
         ASSERT_EQ(found, plainHit);
         if (found == nullptr) {
            EXPECT_EQ(slot.parent, plain.parent);
            EXPECT_EQ(slot.side, plain.side);
            EXPECT_EQ(slot.bestLength, plain.bestLength);
            EXPECT_EQ(slot.best != 0, plain.best != 0);
            EXPECT_EQ(slot.count, plain.count);
         }
      }
   }

   std::vector<std::vector<std::string>> orders(3, sorted);
   std::reverse(orders[1].begin(), orders[1].end());
   for (size_t i = 0; i < orders[2].size(); i++) {
      std::swap(orders[2][i], orders[2][(i * 7919) % orders[2].size()]);
   }
   for (size_t o = 0; o < orders.size(); o++) {
      RbPackedTree_Clear(t);
      RbPackedTreeNode *last = nullptr;
      uint64_t v = 1;
      for (const std::string &key : orders[o]) {
         RbPackedKey k = RbPackedTree_PathKey(t, key.c_str());
         RbTreeSlot slot;
         RbPackedTreeNode *found = last != nullptr ? RbPackedTree_FindSlotNear(t, last, &k, &slot)
                                                   : RbPackedTree_FindSlot(t, &k, &slot);
         ASSERT_EQ(found, nullptr) << key;
         last = RbPackedTree_InsertAtSlot(t, &slot, &k, v++);
         ASSERT_NE(last, nullptr) << key;
         ASSERT_TRUE(treetest::CheckRb(t)) << key;
      }
      ASSERT_TRUE(CountsMatchUsers()) << "order " << o;
      std::vector<std::string> inOrder;
      for (RbPackedTreeNode *n = RbPackedTree_First(t); n; n = RbPackedTree_Next(t, n)) {
         inOrder.push_back(Key(n));
      }
      ASSERT_EQ(inOrder, sorted) << "order " << o;
   }
}

TEST(PackedTreeRegionTest, FailedBlockAllocationLeavesKeyUnshared)
{
   pooltest::RegionBuf buf(4096);
   MemPool pool;
   ASSERT_TRUE(MemPool_InitRegion(&pool, buf.Data(), buf.Size()));
   RbPackedTree *t = RbPackedTree_NewInPool(&pool);
   std::string a = "/vm/#1/config/a";
   std::string b = "/vm/#1/config/b";
   RbPackedKey ka = RbPackedTree_PathKey(t, a.c_str());
   RbPackedKey kb = RbPackedTree_PathKey(t, b.c_str());
   ASSERT_NE(RbPackedTree_Insert(t, &ka, 1), nullptr);
   /* 176-179 free bytes: room for b's suffix and node, not for a block. */
   std::vector<pooltest::BlockInfo> blocks = pooltest::Blocks(buf.Data());
   ASSERT_TRUE(blocks.back().Free());
   ASSERT_NE(MemRegion_Alloc(buf.Data(), (blocks.back().size - 208) & ~(size_t)3), nullptr);

   RbPackedTreeNode *nb = RbPackedTree_Insert(t, &kb, 2);
   ASSERT_NE(nb, nullptr);
   EXPECT_EQ(nb->key.prefix, 0u);
   EXPECT_EQ(RbPackedTree_First(t)->key.prefix, 0u);
   EXPECT_EQ(RbPackedTree_Find(t, &ka)->value, 1u);
   EXPECT_EQ(RbPackedTree_Find(t, &kb), nb);
   EXPECT_TRUE(pooltest::CheckRegion(buf.Data()));
   RbPackedTree_Destroy(t);
}

TEST(PackedTreeDeathTest, BothKeysWithBlockIsNotImplemented)
{
   RbPackedTree *t = RbPackedTree_New();
   std::string a = "/vm/#1/config/a";
   std::string b = "/vm/#1/config/b";
   RbPackedKey ka = RbPackedTree_PathKey(t, a.c_str());
   RbPackedKey kb = RbPackedTree_PathKey(t, b.c_str());
   RbPackedTreeNode *na = RbPackedTree_Insert(t, &ka, 0);
   RbPackedTreeNode *nb = RbPackedTree_Insert(t, &kb, 0);
   ASSERT_NE(na->key.prefix, 0u);
   uint32_t matched = 0;
   EXPECT_DEATH(RbPackedTree_CompareKeys(t, &matched, &na->key, &nb->key),
                "NOT_IMPLEMENTED lib/vmdb/rbtreeC(\\.h)?:192");
   RbPackedTree_Destroy(t);
}

} // namespace
