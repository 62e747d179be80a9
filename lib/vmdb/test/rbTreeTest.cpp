/*
 * Offset red-black trees: random inserts and erases against std::multimap
 * with the red-black rules checked after every step (string, integer and
 * packed instances, on the heap and in a region), the key orders of each
 * instance, equal-key runs and bounds, and node and value lifetimes.
 */
#include <stdint.h>
#include <string.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "poolTestUtil.h"
#include "treeTestUtil.h"
#include "vmdbRbTree.h"
#include "vmdbSortedArray.h"

namespace {

/* Byte order with signed characters, a string's end counting as NUL. */
struct SignedLess {
   bool operator()(const std::string &a, const std::string &b) const {
      for (size_t i = 0;; i++) {
         int ca = i < a.size() ? (signed char)a[i] : 0;
         int cb = i < b.size() ? (signed char)b[i] : 0;
         if (ca != cb) {
            return ca < cb;
         }
         if (ca == 0) {
            return false;
         }
      }
   }
};

struct StrKind {
   using Tree = RbStrTree;
   using Key = std::string;
   using Less = SignedLess;
   static Tree *New(const MemPool *pool) { return RbStrTree_NewInPool(pool); }
   static RbStrTreeNode *Insert(Tree *t, const Key &k, uint64_t v) {
      return RbStrTree_Insert(t, k.c_str(), v);
   }
   static RbStrTreeNode *Find(Tree *t, const Key &k) { return RbStrTree_Find(t, k.c_str()); }
   static RbStrTreeNode *Lower(Tree *t, const Key &k) {
      return RbStrTree_LowerBound(t, k.c_str());
   }
   static RbStrTreeNode *Upper(Tree *t, const Key &k) {
      return RbStrTree_UpperBound(t, k.c_str());
   }
   static Key KeyOf(Tree *t, RbStrTreeNode *n) { return RbStrTree_KeyOf(t, n); }
   static Key Random(std::mt19937 &rng) {
      static const char alphabet[] = {'a', 'b', '/', '\x7f', '\x80', '\xff'};
      Key k;
      size_t len = rng() % 5;
      for (size_t i = 0; i < len; i++) {
         k += alphabet[rng() % sizeof alphabet];
      }
      return k;
   }
};

struct IntKind {
   using Tree = RbIntTree;
   using Key = int32_t;
   using Less = std::less<int32_t>;
   static Tree *New(const MemPool *pool) { return RbIntTree_NewInPool(pool); }
   static RbIntTreeNode *Insert(Tree *t, Key k, uint64_t v) { return RbIntTree_Insert(t, k, v); }
   static RbIntTreeNode *Find(Tree *t, Key k) { return RbIntTree_Find(t, k); }
   static RbIntTreeNode *Lower(Tree *t, Key k) { return RbIntTree_LowerBound(t, k); }
   static RbIntTreeNode *Upper(Tree *t, Key k) { return RbIntTree_UpperBound(t, k); }
   static Key KeyOf(Tree *, RbIntTreeNode *n) { return n->key; }
   static Key Random(std::mt19937 &rng) {
      static const int32_t special[] = {INT32_MIN, -1, 0, 1, INT32_MAX};
      return rng() % 4 == 0 ? special[rng() % 5] : (int32_t)(rng() % 200) - 100;
   }
};

struct PackedKind {
   using Tree = RbPackedTree;
   using Key = std::string;
   using Less = SignedLess;
   static Tree *New(const MemPool *pool) { return RbPackedTree_NewInPool(pool); }
   static RbPackedTreeNode *Insert(Tree *t, const Key &k, uint64_t v) {
      RbPackedKey pk = RbPackedTree_PathKey(t, k.c_str());
      return RbPackedTree_Insert(t, &pk, v);
   }
   static RbPackedTreeNode *Find(Tree *t, const Key &k) {
      RbPackedKey pk = RbPackedTree_PathKey(t, k.c_str());
      return RbPackedTree_Find(t, &pk);
   }
   static RbPackedTreeNode *Lower(Tree *t, const Key &k) {
      RbPackedKey pk = RbPackedTree_PathKey(t, k.c_str());
      return RbPackedTree_LowerBound(t, &pk);
   }
   static RbPackedTreeNode *Upper(Tree *t, const Key &k) {
      RbPackedKey pk = RbPackedTree_PathKey(t, k.c_str());
      return RbPackedTree_UpperBound(t, &pk);
   }
   static Key KeyOf(Tree *t, RbPackedTreeNode *n) {
      char buf[512];
      RbPackedTree_KeyString(t, n, buf, sizeof buf);
      return buf;
   }
   /* VMDB-like paths: long shared heads, some keys prefixes of others. */
   static Key Random(std::mt19937 &rng) {
      static const char *heads[] = {"/vm/#", "/vm/#1/config/", "/db/connection/#", "/"};
      static const char *tails[] = {"", "a", "a/", "b/c/", "power/", "config/x/", "\x80"};
      Key k = heads[rng() % 4];
      k += "0123456789"[rng() % 3];
      if (rng() % 3 != 0) {
         k += tails[rng() % 7];
      }
      return k;
   }
};

template <class Kind>
void
RunAgainstMultimap(const MemPool &pool, unsigned seed)
{
   using Key = typename Kind::Key;
   typename Kind::Tree *t = Kind::New(&pool);
   ASSERT_NE(t, nullptr);
   std::mt19937 rng(seed);
   std::multimap<Key, uint64_t, typename Kind::Less> oracle;
   std::map<uint64_t, decltype(Kind::Insert(t, Key{}, 0))> nodes;
   uint64_t nextId = 1;

   for (int step = 0; step < 1500; step++) {
      if (oracle.empty() || rng() % 5 < 3) {
         Key k = Kind::Random(rng);
         auto *n = Kind::Insert(t, k, nextId);
         ASSERT_NE(n, nullptr);
         oracle.emplace(k, nextId);
         nodes[nextId] = n;
         nextId++;
      } else {
         auto it = oracle.begin();
         std::advance(it, rng() % oracle.size());
         RbTree_Erase(t, nodes[it->second]);
         nodes.erase(it->second);
         oracle.erase(it);
      }
      ASSERT_TRUE(treetest::CheckRb(t)) << "step " << step;
      ASSERT_EQ(RbTree_Count(t), oracle.size());

      std::vector<uint64_t> want;
      for (auto &[k, v] : oracle) {
         want.push_back(v);
      }
      ASSERT_EQ(treetest::Values(t), want) << "in-order sequence, ties in insertion order";

      Key probe = Kind::Random(rng);
      auto lo = oracle.lower_bound(probe);
      auto hi = oracle.upper_bound(probe);
      auto *l = Kind::Lower(t, probe);
      auto *u = Kind::Upper(t, probe);
      ASSERT_EQ(l != nullptr ? l->value : 0, lo != oracle.end() ? lo->second : 0);
      ASSERT_EQ(u != nullptr ? u->value : 0, hi != oracle.end() ? hi->second : 0);
      auto *f = Kind::Find(t, probe);
      ASSERT_EQ(f != nullptr, lo != hi);
      if (f != nullptr) {
         ASSERT_EQ(Kind::KeyOf(t, f), probe);
      }
   }

   std::vector<uint64_t> backwards;
   for (auto *n = RbTree_Prev(t, nullptr); n != nullptr; n = RbTree_Prev(t, n)) {
      backwards.push_back(n->value);
   }
   std::vector<uint64_t> forwards = treetest::Values(t);
   ASSERT_EQ(std::vector<uint64_t>(forwards.rbegin(), forwards.rend()), backwards);
   RbTree_Destroy(t);
}

template <class Kind>
void
RunOnHeapAndRegion(unsigned seed)
{
   {
      SCOPED_TRACE("heap");
      MemPool pool;
      MemPool_InitStdHeap(&pool);
      RunAgainstMultimap<Kind>(pool, seed);
   }
   {
      SCOPED_TRACE("region");
      pooltest::RegionBuf buf(1 << 20);
      MemPool pool;
      ASSERT_TRUE(MemPool_InitRegion(&pool, buf.Data(), buf.Size()));
      RunAgainstMultimap<Kind>(pool, seed + 1);
      EXPECT_TRUE(pooltest::CheckRegion(buf.Data()));
      EXPECT_EQ(pooltest::LiveBlocks(buf.Data()), 0u) << "destroy freed everything";
   }
}

TEST(RbTreeOracleTest, StrTreeMatchesMultimap) { RunOnHeapAndRegion<StrKind>(1); }
TEST(RbTreeOracleTest, IntTreeMatchesMultimap) { RunOnHeapAndRegion<IntKind>(3); }
TEST(RbTreeOracleTest, PackedTreeMatchesMultimap) { RunOnHeapAndRegion<PackedKind>(5); }

/* The order of each instance, as (lesser, greater) or equal pairs. */
struct OrderCase {
   const char *name;
   const char *a;
   const char *b;
   int sign;   /* of compare(a, b) */
};

std::vector<std::string>
StrTreeOrder(const std::vector<const char *> &keys)
{
   RbStrTree *t = RbStrTree_New();
   for (const char *k : keys) {
      RbStrTree_Insert(t, k, 0);
   }
   std::vector<std::string> out;
   for (RbStrTreeNode *n = RbStrTree_First(t); n != nullptr; n = RbStrTree_Next(t, n)) {
      out.push_back(RbStrTree_KeyOf(t, n));
   }
   RbStrTree_Destroy(t);
   return out;
}

std::vector<std::string>
SortedArrayOrder(const std::vector<const char *> &keys)
{
   SortedArray *a = SortedArray_NewStdHeap(4, 4);
   for (const char *k : keys) {
      SortedArray_Insert(a, k, 0);
   }
   std::vector<std::string> out;
   for (int32_t i = 0; i < SortedArray_Count(a); i++) {
      out.push_back(SortedArray_KeyAt(a, i));
   }
   SortedArray_Destroy(a);
   return out;
}

TEST(KeyOrderTest, StringTreesSignedSortedArraysUnsigned)
{
   std::vector<const char *> keys = {"a", "a\x80", "ab", "a\x7f", "\xff", "b"};
   EXPECT_EQ(StrTreeOrder(keys),
             (std::vector<std::string>{"\xff", "a\x80", "a", "ab", "a\x7f", "b"}))
      << "0x80 and above sort before NUL and ASCII";
   EXPECT_EQ(SortedArrayOrder(keys),
             (std::vector<std::string>{"a", "ab", "a\x7f", "a\x80", "b", "\xff"}))
      << "unsigned: high bytes after ASCII";
}

TEST(KeyOrderTest, PathTreePrefixEquality)
{
   const OrderCase cases[] = {
      {"DirEqualsDescendant", "/a/", "/a/b/c/", 0},
      {"DescendantEqualsDir", "/a/b/c/", "/a/", 0},
      {"RootEqualsEveryPath", "/", "/x/y/", 0},
      {"NoSlashNoPrefixRule", "/a", "/a/b", -1},
      {"SiblingsByBytes", "/a/b/", "/a/c/", -1},
      {"PartialComponentDiffers", "/a/b", "/a/bc/", -1},
   };
   for (const OrderCase &c : cases) {
      SCOPED_TRACE(c.name);
      int r = RbPathTree_Compare(c.a, c.b);
      EXPECT_EQ((r > 0) - (r < 0), c.sign);
   }

   RbPathTree *t = RbPathTree_New();
   RbPathTreeNode *a = RbPathTree_Insert(t, "/a/", 1);
   RbPathTreeNode *q = RbPathTree_Insert(t, "/q/b/", 2);
   RbPathTree_Insert(t, "/a", 3);
   EXPECT_EQ(RbPathTree_Find(t, "/a/b/c/"), a) << "a mounted dir covers its subtree";
   EXPECT_EQ(RbPathTree_Find(t, "/q/"), q) << "a search dir finds a path below it";
   EXPECT_EQ(RbPathTree_Find(t, "/a/b")->value, 1u);
   EXPECT_EQ(RbPathTree_Find(t, "/r/"), nullptr);
   EXPECT_EQ(RbPathTree_Insert(t, nullptr, 4), nullptr) << "null keys are not inserted";
   RbPathTree_Destroy(t);
}

TEST(KeyOrderTest, IntTreeExtremes)
{
   RbIntTree *t = RbIntTree_New();
   for (int32_t k : {0, INT32_MAX, -1, INT32_MIN}) {
      RbIntTree_Insert(t, k, (uint64_t)(int64_t)k);
   }
   std::vector<int32_t> got;
   for (RbIntTreeNode *n = RbIntTree_First(t); n != nullptr; n = RbIntTree_Next(t, n)) {
      got.push_back(n->key);
   }
   EXPECT_EQ(got, (std::vector<int32_t>{INT32_MIN, -1, 0, INT32_MAX}));
   RbIntTree_Destroy(t);
}

TEST(RbTreeTest, EqualRunBounds)
{
   RbStrTree *t = RbStrTree_New();
   RbStrTree_Insert(t, "a", 0);
   RbStrTreeNode *k1 = RbStrTree_Insert(t, "k", 1);
   RbStrTree_Insert(t, "k", 2);
   RbStrTreeNode *k3 = RbStrTree_Insert(t, "k", 3);
   RbStrTreeNode *z = RbStrTree_Insert(t, "z", 4);
   EXPECT_EQ(treetest::Values(t), (std::vector<uint64_t>{0, 1, 2, 3, 4}));
   EXPECT_EQ(RbStrTree_LowerBound(t, "k"), k1);
   EXPECT_EQ(RbStrTree_UpperBound(t, "k"), z);
   EXPECT_EQ(RbStrTree_Next(t, k3), z);
   EXPECT_EQ(RbStrTree_UpperBound(t, "z"), nullptr);
   EXPECT_EQ(RbStrTree_LowerBound(t, "zz"), nullptr);
   EXPECT_EQ(RbStrTree_LowerBound(t, "")->value, 0u);

   RbStrTree_EraseRange(t, k1, z);
   EXPECT_EQ(treetest::Values(t), (std::vector<uint64_t>{0, 4}));
   RbStrTree_EraseRange(t, RbStrTree_First(t), nullptr);
   EXPECT_EQ(RbStrTree_Count(t), 0u);
   RbStrTree_Destroy(t);
}

int g_released;
std::vector<uint64_t> g_releasedValues;

void
CountRelease(uint64_t v)
{
   g_released++;
   g_releasedValues.push_back(v);
}

void
CountReleaseWithPool(MemPool *handle, uint64_t v)
{
   EXPECT_NE(handle, nullptr);
   CountRelease(v);
}

TEST(RbTreeTest, EmptyTree)
{
   MemPool pool = pooltest::CountingPool();
   pooltest::g_live = 0;
   RbStrTree *t = RbStrTree_NewInPool(&pool);
   EXPECT_EQ(pooltest::g_live, 3) << "handle, header, sentinel";
   RbStrTree_SetValueFree(t, CountRelease);
   g_released = 0;
   EXPECT_EQ(RbStrTree_First(t), nullptr);
   EXPECT_EQ(RbStrTree_Prev(t, nullptr), nullptr);
   EXPECT_EQ(RbStrTree_Find(t, "a"), nullptr);
   EXPECT_EQ(RbStrTree_LowerBound(t, "a"), nullptr);
   EXPECT_EQ(RbStrTree_UpperBound(t, "a"), nullptr);
   RbStrTree_Clear(t);
   EXPECT_EQ(g_released, 0);
   RbStrTree_Destroy(t);
   EXPECT_EQ(pooltest::g_live, 0);
   EXPECT_EQ(g_released, 0);
}

TEST(RbTreeTest, EraseReleasesEachValueOnceAndKeepsOtherNodes)
{
   for (bool withPool : {false, true}) {
      MemPool pool = pooltest::CountingPool();
      pooltest::g_live = 0;
      RbStrTree *t = RbStrTree_NewInPool(&pool);
      if (withPool) {
         RbStrTree_SetValueFreeWithPool(t, CountReleaseWithPool);
      } else {
         RbStrTree_SetValueFree(t, CountRelease);
      }
      g_released = 0;
      g_releasedValues.clear();
      std::vector<RbStrTreeNode *> nodes;
      for (int i = 0; i < 64; i++) {
         nodes.push_back(RbStrTree_Insert(t, std::to_string(i * 37 % 64).c_str(), i));
      }
      /* The root has two children: its successor is relinked in its place. */
      RbStrTreeNode *root = (RbStrTreeNode *)MemPool_ToPtr(&t->pool, t->header->root);
      uint64_t rootValue = root->value;
      RbStrTree_Erase(t, root);
      EXPECT_EQ(g_releasedValues, std::vector<uint64_t>{rootValue});
      for (RbStrTreeNode *n : nodes) {
         if (n != root) {
            EXPECT_EQ(RbStrTree_KeyOf(t, n), std::to_string(n->value * 37 % 64));
            EXPECT_EQ(RbStrTree_Find(t, RbStrTree_KeyOf(t, n)), n);
         }
      }
      ASSERT_TRUE(treetest::CheckRb(t));
      RbStrTree_Destroy(t);
      EXPECT_EQ(g_released, 64);
      EXPECT_EQ(pooltest::g_live, 0);
   }
}

TEST(RbTreeTest, CallerSuppliedNodesAndSentinel)
{
   MemPool pool = pooltest::CountingPool();
   pooltest::g_live = 0;
   RbIntTreeNode sentinel{};
   RbIntTreeNode nodes[3]{};
   RbIntTree *t = RbIntTree_NewInPoolWithSentinel(&pool, &sentinel);
   for (int i = 0; i < 3; i++) {
      EXPECT_EQ(RbIntTree_InsertNode(t, &nodes[i], 2 - i, i), &nodes[i]);
      EXPECT_EQ(nodes[i].owned, 0);
   }
   EXPECT_EQ(RbIntTree_First(t), &nodes[2]);
   EXPECT_EQ(pooltest::g_live, 2) << "only handle and header come from the pool";
   RbIntTree_Destroy(t);
   EXPECT_EQ(pooltest::g_live, 0);
}

TEST(RbTreeTest, SwapExchangesContents)
{
   RbStrTree *a = RbStrTree_New();
   RbStrTree *b = RbStrTree_New();
   RbStrTree_Insert(a, "x", 1);
   RbStrTree_Insert(b, "y", 2);
   RbStrTree_Insert(b, "z", 3);
   RbStrTree_Swap(a, b);
   EXPECT_EQ(treetest::Values(a), (std::vector<uint64_t>{2, 3}));
   EXPECT_EQ(treetest::Values(b), (std::vector<uint64_t>{1}));
   EXPECT_TRUE(treetest::CheckRb(a));
   EXPECT_TRUE(treetest::CheckRb(b));
   RbStrTree_Destroy(a);
   RbStrTree_Destroy(b);
}

TEST(RbTreeTest, UserFilledHandleOverStoredHeaderOffset)
{
   pooltest::RegionBuf buf(1 << 16);
   MemPool pool;
   ASSERT_TRUE(MemPool_InitRegion(&pool, buf.Data(), buf.Size()));
   RbStrTree h{};
   h.pool = pool;
   ASSERT_TRUE(RbStrTree_InitHeader(&h, nullptr));
   uint64_t stored = MemPool_ToOffset(&pool, h.header);
   RbStrTree_Insert(&h, "b", 2);

   RbStrTree again{};
   again.pool = pool;
   again.header = (RbTreeHeader *)MemPool_ToPtr(&pool, stored);
   RbStrTree_Insert(&again, "a", 1);
   EXPECT_EQ(treetest::Values(&again), (std::vector<uint64_t>{1, 2}));
   RbStrTree_Destroy(&again);
   EXPECT_EQ(pooltest::LiveBlocks(buf.Data()), 0u) << "handle itself is not the tree's";
}

TEST(RbTreeTest, FailedInsertInFullRegionLeavesTreeUnchanged)
{
   pooltest::RegionBuf buf(4096);
   MemPool pool;
   ASSERT_TRUE(MemPool_InitRegion(&pool, buf.Data(), buf.Size()));
   RbStrTree *t = RbStrTree_NewInPool(&pool);
   ASSERT_NE(t, nullptr);
   int inserted = 0;
   while (RbStrTree_Insert(t, std::to_string(inserted).c_str(), (uint64_t)inserted) !=
          nullptr) {
      inserted++;
   }
   EXPECT_GT(inserted, 10);
   EXPECT_EQ(RbStrTree_Count(t), (uint32_t)inserted);
   ASSERT_TRUE(treetest::CheckRb(t));
   size_t live = pooltest::LiveBlocks(buf.Data());
   EXPECT_EQ(RbStrTree_Insert(t, "a-longer-key-than-fits-in-what-is-left", 0), nullptr);
   EXPECT_EQ(pooltest::LiveBlocks(buf.Data()), live) << "key copy freed again";
   RbStrTree_Destroy(t);
   EXPECT_EQ(pooltest::LiveBlocks(buf.Data()), 0u);
}

} // namespace
