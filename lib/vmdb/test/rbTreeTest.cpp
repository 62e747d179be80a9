/*
 * Offset red-black trees: random inserts and erases against std::multimap
 * with the red-black rules checked after every step (string, integer and
 * packed instances, on the heap and in a region), the key orders of each
 * instance, equal-key runs and bounds, and node and value lifetimes.
 */
#include <stdint.h>
#include <stdlib.h>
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
   // For "a\x80" against "a", index 1 compares -128 with 0, so the longer string sorts first. A
   // zero on both sides ends the loop, which also makes an embedded NUL end the key.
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

// Adapter that lets RunAgainstMultimap drive this tree through the same static calls as the other
// kinds. Less must agree with the tree's own key order, or the oracle and the tree diverge.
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
      // The bytes straddle the signed boundary: 0x7f is the largest signed char, 0x80 the smallest
      // and 0xff is -1. The array has no terminator, so sizeof gives exactly the six choices and
      // no NUL enters a key.
      static const char alphabet[] = {'a', 'b', '/', '\x7f', '\x80', '\xff'};
      Key k;
      // Lengths of 0 to 4 over six bytes make empty keys, prefixes and duplicates frequent.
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
      // One draw in four takes an extreme or a value around zero. The rest fall in -100 to 99,
      // narrow enough for many equal keys; the cast comes before the subtraction so that it is
      // signed.
      return rng() % 4 == 0 ? special[rng() % 5] : (int32_t)(rng() % 200) - 100;
   }
};

struct PackedKind {
   using Tree = RbPackedTree;
   using Key = std::string;
   using Less = SignedLess;
   static Tree *New(const MemPool *pool) { return RbPackedTree_NewInPool(pool); }
   // Each call packs the string into a key for this tree first, then passes the key by address.
   // Lookups go through the same packing, so the oracle can keep plain strings.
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
      // Random builds at most 26 characters ("/db/connection/#", a digit, "config/x/"), well
      // inside the buffer. Longer heads or tails must still fit, since the result is compared with
      // the whole key.
      char buf[512];
      RbPackedTree_KeyString(t, n, buf, sizeof buf);
      return buf;
   }
   /* VMDB-like paths: long shared heads, some keys prefixes of others. */
   static Key Random(std::mt19937 &rng) {
      static const char *heads[] = {"/vm/#", "/vm/#1/config/", "/db/connection/#", "/"};
      static const char *tails[] = {"", "a", "a/", "b/c/", "power/", "config/x/", "\x80"};
      Key k = heads[rng() % 4];
      // The digit follows the head directly, so "/vm/#" can become "/vm/#1", a prefix of every key
      // built on "/vm/#1/config/". With only three digits, equal keys are common too.
      k += "0123456789"[rng() % 3];
      if (rng() % 3 != 0) {
         k += tails[rng() % 7];
      }
      return k;
   }
};

// Applies each random step to the tree and to a multimap, then compares the whole sequence and one
// random probe. Values are unique ids, so they tell nodes with equal keys apart. The function
// returns void because the ASSERT macros need that.
template <class Kind>
void
RunAgainstMultimap(const MemPool &pool, unsigned seed)
{
   using Key = typename Kind::Key;
   typename Kind::Tree *t = Kind::New(&pool);
   ASSERT_NE(t, nullptr);
   std::mt19937 rng(seed);
   std::multimap<Key, uint64_t, typename Kind::Less> oracle;
   // The decltype operand is not evaluated; it only names the node pointer type of this kind. The
   // map leads from an id to the node to erase, so a node must stay at its address while others
   // come and go.
   std::map<uint64_t, decltype(Kind::Insert(t, Key{}, 0))> nodes;
   // Ids start at 1, which leaves 0 free to mean "no node" in the bound checks below.
   uint64_t nextId = 1;

   for (int step = 0; step < 1500; step++) {
      // An empty oracle forces an insert, which also keeps the modulo below from dividing by zero.
      // Otherwise three steps in five insert, so the tree grows by about 300 nodes over the 1500
      // steps.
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
         // Erasing by node rather than by key removes one chosen member of an equal run. The
         // oracle entry goes last because the iterator still supplies the id.
         RbTree_Erase(t, nodes[it->second]);
         nodes.erase(it->second);
         oracle.erase(it);
      }
      ASSERT_TRUE(treetest::CheckRb(t)) << "step " << step;
      ASSERT_EQ(RbTree_Count(t), oracle.size());

      std::vector<uint64_t> want;
      // A multimap places a new equal key at the end of its run, so this order also fixes how the
      // tree must order ties.
      for (auto &[k, v] : oracle) {
         want.push_back(v);
      }
      ASSERT_EQ(treetest::Values(t), want) << "in-order sequence, ties in insertion order";

      Key probe = Kind::Random(rng);
      auto lo = oracle.lower_bound(probe);
      auto hi = oracle.upper_bound(probe);
      auto *l = Kind::Lower(t, probe);
      auto *u = Kind::Upper(t, probe);
      // Comparing ids pins the exact node: the lower bound has to be the oldest of an equal run,
      // not just one with the right key.
      ASSERT_EQ(l != nullptr ? l->value : 0, lo != oracle.end() ? lo->second : 0);
      ASSERT_EQ(u != nullptr ? u->value : 0, hi != oracle.end() ? hi->second : 0);
      auto *f = Kind::Find(t, probe);
      // lo and hi differ exactly when the key is present. Find may return any node of the run, so
      // only its key is checked.
      ASSERT_EQ(f != nullptr, lo != hi);
      if (f != nullptr) {
         ASSERT_EQ(Kind::KeyOf(t, f), probe);
      }
   }

   std::vector<uint64_t> backwards;
   // Prev on null starts from the last node, so this walk has to give the reverse of the forward
   // sequence.
   for (auto *n = RbTree_Prev(t, nullptr); n != nullptr; n = RbTree_Prev(t, n)) {
      backwards.push_back(n->value);
   }
   std::vector<uint64_t> forwards = treetest::Values(t);
   ASSERT_EQ(std::vector<uint64_t>(forwards.rbegin(), forwards.rend()), backwards);
   RbTree_Destroy(t);
}

// Runs the same check on both pool types. The region run uses seed + 1, which is why the tests
// below take seeds two apart.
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
      // The tree handle was also allocated from the region, so zero live blocks shows that it went
      // along with the nodes, keys and header.
      EXPECT_EQ(pooltest::LiveBlocks(buf.Data()), 0u) << "destroy freed everything";
   }
}

TEST(RbTreeOracleTest, StrTreeMatchesMultimap) { RunOnHeapAndRegion<StrKind>(1); }
TEST(RbTreeOracleTest, IntTreeMatchesMultimap) { RunOnHeapAndRegion<IntKind>(3); }
TEST(RbTreeOracleTest, PackedTreeMatchesMultimap) { RunOnHeapAndRegion<PackedKind>(5); }

// Names the container and key order that a case exercises; ObservedOrder has one branch for each.
enum class Instance { Str, Path, Int, Packed, Array };

/*
 * The order a container shows for keys a and b: 0 when a finds b, else
 * -1 when a iterates before b, +1 after.
 */
int
ObservedOrder(Instance kind, const char *a, const char *b)
{
   int r = 0;
   // Each branch inserts b with value 2 and looks up a. If a is not found it goes in with value 1,
   // so the value at the front tells which key sorts first; if it is found, r stays 0.
   switch (kind) {
   case Instance::Str: {
      RbStrTree *t = RbStrTree_New();
      RbStrTree_Insert(t, b, 2);
      if (RbStrTree_Find(t, a) == nullptr) {
         RbStrTree_Insert(t, a, 1);
         r = RbStrTree_First(t)->value == 1 ? -1 : 1;
      }
      RbStrTree_Destroy(t);
      break;
   }
   case Instance::Path: {
      RbPathTree *t = RbPathTree_New();
      RbPathTree_Insert(t, b, 2);
      if (RbPathTree_Find(t, a) == nullptr) {
         RbPathTree_Insert(t, a, 1);
         r = RbPathTree_First(t)->value == 1 ? -1 : 1;
      }
      RbPathTree_Destroy(t);
      break;
   }
   case Instance::Int: {
      RbIntTree *t = RbIntTree_New();
      // Parsing into 64 bits keeps both int32_t extremes exact before the cast.
      int32_t ka = (int32_t)strtoll(a, nullptr, 0);
      RbIntTree_Insert(t, (int32_t)strtoll(b, nullptr, 0), 2);
      if (RbIntTree_Find(t, ka) == nullptr) {
         RbIntTree_Insert(t, ka, 1);
         r = RbIntTree_First(t)->value == 1 ? -1 : 1;
      }
      RbIntTree_Destroy(t);
      break;
   }
   case Instance::Packed: {
      RbPackedTree *t = RbPackedTree_New();
      // Both keys are packed by the tree that will compare them.
      RbPackedKey kb = RbPackedTree_PathKey(t, b);
      RbPackedKey ka = RbPackedTree_PathKey(t, a);
      RbPackedTree_Insert(t, &kb, 2);
      if (RbPackedTree_Find(t, &ka) == nullptr) {
         RbPackedTree_Insert(t, &ka, 1);
         r = RbPackedTree_First(t)->value == 1 ? -1 : 1;
      }
      RbPackedTree_Destroy(t);
      break;
   }
   case Instance::Array: {
      SortedArray *s = SortedArray_NewStdHeap(4, 4);
      SortedArray_Insert(s, b, 2);
      int32_t idx;
      if (!SortedArray_Find(s, a, &idx)) {
         SortedArray_Insert(s, a, 1);
         // The array has no nodes to look at, so index 0 stands for the first element.
         r = SortedArray_ValueAt(s, 0) == 1 ? -1 : 1;
      }
      SortedArray_Destroy(s);
      break;
   }
   }
   return r;
}

// One row of the table: the order a container must show for a against b, in the terms of
// ObservedOrder.
struct OrderCase {
   const char *name;
   Instance kind;
   const char *a;
   const char *b;
   int order;
};

// The same bytes order differently by container: "a\x80" precedes "a" in the string tree, where
// the byte counts as -128, but follows it in the array. In the path tree a key ending in a slash
// equals any path below it, in both directions; "/a" has no final slash, so it merely sorts before
// "/a/b".
const OrderCase kOrderCases[] = {
   {"StrHighByteBeforeNul", Instance::Str, "a\x80", "a", -1},
   {"StrHighByteBeforeAscii", Instance::Str, "\xff", "\x01", -1},
   {"StrNoPrefixRule", Instance::Str, "/a/", "/a/b/c/", -1},
   {"PackedHighByteBeforeNul", Instance::Packed, "/vm/#1/config/\x80", "/vm/#1/config/", -1},
   {"PackedNoPrefixRule", Instance::Packed, "/vm/#1/config/", "/vm/#1/config/a/", -1},
   {"ArrayHighByteAfterAscii", Instance::Array, "a\x80", "a", 1},
   {"ArrayHighByteAfterZ", Instance::Array, "\xff", "z", 1},
   {"PathDirFindsDescendant", Instance::Path, "/a/", "/a/b/c/", 0},
   {"PathDescendantFindsDir", Instance::Path, "/a/b/c/", "/a/", 0},
   {"PathRootFindsEveryPath", Instance::Path, "/", "/x/y/", 0},
   {"PathNoSlashNoPrefixRule", Instance::Path, "/a", "/a/b", -1},
   {"PathSiblingsByBytes", Instance::Path, "/a/c/", "/a/b/", 1},
   {"PathPartialComponentDiffers", Instance::Path, "/a/b", "/a/bc/", -1},
   {"IntMinBeforeMax", Instance::Int, "-2147483648", "2147483647", -1},
   {"IntMinusOneBeforeZero", Instance::Int, "-1", "0", -1},
   {"IntEqual", Instance::Int, "7", "7", 0},
};

class KeyOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(KeyOrderTest, InstanceOrder)
{
   const OrderCase &c = GetParam();
   EXPECT_EQ(ObservedOrder(c.kind, c.a, c.b), c.order);
   if (c.kind == Instance::Path) {
      // Compare is held to its sign only. The expression maps any positive result to 1 and any
      // negative one to -1, matching the order column.
      int r = RbPathTree_Compare(c.a, c.b);
      EXPECT_EQ((r > 0) - (r < 0), c.order);
   }
}

// googletest finds this overload by argument type and prints the case name in place of the raw
// bytes of the struct.
void
PrintTo(const OrderCase &c, std::ostream *os)
{
   *os << c.name;
}

// The name becomes part of the test name, so each row needs a unique one made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Orders, KeyOrderTest, ::testing::ValuesIn(kOrderCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Equality by prefix is not transitive: "/a/" equals both "/a/b/" and "/a/c/", which differ from
// each other. Each probe here therefore has at most one matching key, so the expected node is
// unambiguous.
TEST(PathTreeTest, FindsCoveringDir)
{
   RbPathTree *t = RbPathTree_New();
   RbPathTreeNode *a = RbPathTree_Insert(t, "/a/", 1);
   RbPathTreeNode *q = RbPathTree_Insert(t, "/q/b/", 2);
   RbPathTree_Insert(t, "/a", 3);
   EXPECT_EQ(RbPathTree_Find(t, "/a/b/c/"), a) << "a mounted dir covers its subtree";
   EXPECT_EQ(RbPathTree_Find(t, "/q/"), q) << "a search dir finds a path below it";
   // Value 1 belongs to "/a/", which covers the path. The key "/a" with value 3 is a byte prefix
   // too, but without its final slash it covers nothing.
   EXPECT_EQ(RbPathTree_Find(t, "/a/b")->value, 1u);
   EXPECT_EQ(RbPathTree_Find(t, "/r/"), nullptr);
   EXPECT_EQ(RbPathTree_Insert(t, nullptr, 4), nullptr) << "null keys are not inserted";
   RbPathTree_Destroy(t);
}

TEST(IntTreeTest, ExtremesInOrder)
{
   RbIntTree *t = RbIntTree_New();
   // An unsigned compare would put -1 last, and one based on subtraction would overflow between
   // the two extremes.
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

// Equal keys form a half-open run from LowerBound to UpperBound, here k1 up to z, which is the
// form EraseRange takes.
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
   // The empty string sorts before every key present, so the bound is the first node, "a" with
   // value 0.
   EXPECT_EQ(RbStrTree_LowerBound(t, "")->value, 0u);

   // The end node is kept: values 1, 2 and 3 go, while 0 and 4 stay. In the next call a null end
   // means up to the last node.
   RbStrTree_EraseRange(t, k1, z);
   EXPECT_EQ(treetest::Values(t), (std::vector<uint64_t>{0, 4}));
   RbStrTree_EraseRange(t, RbStrTree_First(t), nullptr);
   EXPECT_EQ(RbStrTree_Count(t), 0u);
   RbStrTree_Destroy(t);
}

// The release callback gets no context argument, so it reports through globals. Tests that read
// them reset them first.
int g_released;
std::vector<uint64_t> g_releasedValues;

void
CountRelease(uint64_t v)
{
   g_released++;
   g_releasedValues.push_back(v);
}

// Variant for SetValueFreeWithPool, which passes a pool handle along with the value.
void
CountReleaseWithPool(MemPool *handle, uint64_t v)
{
   EXPECT_NE(handle, nullptr);
   CountRelease(v);
}

TEST(RbTreeTest, EmptyTree)
{
   MemPool pool = pooltest::CountingPool();
   // Reset before the tree is made, so that the handle, header and sentinel are counted and
   // Destroy has to bring the count back to zero.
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
   // Clearing or destroying an empty tree must not hand the sentinel's value to the callback.
   RbStrTree_Clear(t);
   EXPECT_EQ(g_released, 0);
   RbStrTree_Destroy(t);
   EXPECT_EQ(pooltest::g_live, 0);
   EXPECT_EQ(g_released, 0);
}

TEST(RbTreeTest, EraseReleasesEachValueOnceAndKeepsOtherNodes)
{
   // Both callback forms go through the same sequence, each with a new tree and fresh counters.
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
         // 37 is odd and so shares no factor with 64, which makes i * 37 % 64 visit every number
         // from 0 to 63 once. All keys are distinct, so Find below can only return the node
         // itself.
         nodes.push_back(RbStrTree_Insert(t, std::to_string(i * 37 % 64).c_str(), i));
      }
      /* The root has two children: its successor is relinked in its place. */
      RbStrTreeNode *root = (RbStrTreeNode *)MemPool_ToPtr(&t->pool, t->header->root);
      // Read before the erase, since the node is gone afterwards.
      uint64_t rootValue = root->value;
      RbStrTree_Erase(t, root);
      EXPECT_EQ(g_releasedValues, std::vector<uint64_t>{rootValue});
      for (RbStrTreeNode *n : nodes) {
         // The erased pointer is still in the vector, so it is compared but not followed. Each
         // other node must keep its address, key and value, which rules out an erase that copies
         // the successor's contents into the root.
         if (n != root) {
            EXPECT_EQ(RbStrTree_KeyOf(t, n), std::to_string(n->value * 37 % 64));
            EXPECT_EQ(RbStrTree_Find(t, RbStrTree_KeyOf(t, n)), n);
         }
      }
      ASSERT_TRUE(treetest::CheckRb(t));
      RbStrTree_Destroy(t);
      // One release came from Erase and 63 from Destroy.
      EXPECT_EQ(g_released, 64);
      EXPECT_EQ(pooltest::g_live, 0);
   }
}

TEST(RbTreeTest, CallerSuppliedNodesAndSentinel)
{
   MemPool pool = pooltest::CountingPool();
   pooltest::g_live = 0;
   // The sentinel and nodes live on the stack and are declared before the tree, so they outlast
   // it.
   RbIntTreeNode sentinel{};
   RbIntTreeNode nodes[3]{};
   RbIntTree *t = RbIntTree_NewInPoolWithSentinel(&pool, &sentinel);
   for (int i = 0; i < 3; i++) {
      // Keys run 2, 1, 0 while values run 0, 1, 2, so the last node inserted has to come first in
      // order.
      EXPECT_EQ(RbIntTree_InsertNode(t, &nodes[i], 2 - i, i), &nodes[i]);
      EXPECT_EQ(nodes[i].owned, 0);
   }
   EXPECT_EQ(RbIntTree_First(t), &nodes[2]);
   EXPECT_EQ(pooltest::g_live, 2) << "only handle and header come from the pool";
   RbIntTree_Destroy(t);
   // Destroy must return just the handle and header. Freeing a caller's node as well would push
   // the count below zero and pass a stack address to free.
   EXPECT_EQ(pooltest::g_live, 0);
}

// The trees differ in size, so a swap that missed part of the state would show up in the values or
// in the rule check.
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
   // The handle sits on the stack with its pool filled in by hand, so InitHeader only has to set
   // up the tree inside the region.
   RbStrTree h{};
   h.pool = pool;
   ASSERT_TRUE(RbStrTree_InitHeader(&h, nullptr));
   uint64_t stored = MemPool_ToOffset(&pool, h.header);
   RbStrTree_Insert(&h, "b", 2);

   // A second handle built from nothing but the pool and the stored offset reaches the same tree,
   // and an insert through it lands beside "b".
   RbStrTree again{};
   again.pool = pool;
   again.header = (RbTreeHeader *)MemPool_ToPtr(&pool, stored);
   RbStrTree_Insert(&again, "a", 1);
   EXPECT_EQ(treetest::Values(&again), (std::vector<uint64_t>{1, 2}));
   // Both handles share one header, so only one of them may destroy the tree.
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
   for (int i = 0; i < 5; i++) {
      ASSERT_NE(RbStrTree_Insert(t, std::to_string(i).c_str(), (uint64_t)i), nullptr);
   }
   /* Leave one free block of 100-103 bytes: the key copy fits, the node not. */
   std::vector<pooltest::BlockInfo> blocks = pooltest::Blocks(buf.Data());
   // The filler is sized from the last block, so that block has to be the free one. It must also
   // hold at least 132 bytes, because the subtraction below is unsigned.
   ASSERT_TRUE(blocks.back().Free());
   // The filler's own block takes 32 bytes of header on top of its payload. From a free block of
   // 2048 the filler is 1916, and 2048 - 32 - 1916 leaves 100. Rounding down to a multiple of 4
   // adds at most 3 to that.
   size_t filler = (blocks.back().size - 132) & ~(size_t)3;
   ASSERT_NE(MemRegion_Alloc(buf.Data(), filler), nullptr);
   // Counted after the filler is in place, so the failed insert alone could change it.
   size_t live = pooltest::LiveBlocks(buf.Data());

   EXPECT_EQ(RbStrTree_Insert(t, "ab", 9), nullptr);
   EXPECT_EQ(pooltest::LiveBlocks(buf.Data()), live) << "the key copy is freed again";
   // The freed key copy must also have merged back with the free space next to it.
   EXPECT_TRUE(pooltest::CheckRegion(buf.Data()));
   EXPECT_EQ(RbStrTree_Count(t), 5u);
   EXPECT_EQ(treetest::Values(t), (std::vector<uint64_t>{0, 1, 2, 3, 4}));
   ASSERT_TRUE(treetest::CheckRb(t));
   RbStrTree_Destroy(t);
}

} // namespace
