/*
 * Callback trie: registrations on wildcard paths copied into element
 * nodes, regCounts along the path, pruning, lookups that fall back to the
 * wildcard, and nothing left behind.
 *
 * The registration lists here are bit sets held in the data word itself
 * (entry n is bit n), so a copy is the same word.
 */
#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "poolTestUtil.h"
#include "vmdbCbTree.h"

namespace {

bool
CloneBits(VmdbCbTree *, uint64_t data, uint64_t *out)
{
   *out = data;
   return true;
}

// entry is a bit position in a 64-bit word, so it must lie between 0 and 63. Adding entry 2 to a
// word that holds entry 1 gives binary 110.
bool
AddBit(VmdbCbTree *, uint64_t data, uint64_t entry, uint64_t *out)
{
   *out = data | (1ull << entry);
   return true;
}

// False means the entry was not in the list, and *out is then left unwritten.
bool
RemoveBit(VmdbCbTree *, uint64_t data, uint64_t entry, uint64_t *out)
{
   if ((data & (1ull << entry)) == 0) {
      return false;
   }
   *out = data & ~(1ull << entry);
   return true;
}

int g_freed;

void
FreeBits(VmdbCbTree *, uint64_t)
{
   g_freed++;
}

struct CbTreeFixture : ::testing::Test {
   MemPool pool = pooltest::CountingPool();
   VmdbCbTree *t = nullptr;

   void SetUp() override {
      pooltest::g_live = 0;
      g_freed = 0;
      t = VmdbCbTree_New(&pool, '/', 0, 10, 10);
      ASSERT_NE(t, nullptr);
      t->cloneData = CloneBits;
      t->addEntry = AddBit;
      t->removeEntry = RemoveBit;
      VmdbCbTree_SetDataFreeWithPool(t, FreeBits);
   }
   void TearDown() override {
      // t is null here after the test that destroys the tree itself, so this call relies on null
      // being accepted.
      VmdbCbTree_Destroy(t);
      EXPECT_EQ(pooltest::g_live, 0) << "every node, name and child array freed";
   }

   /* The node of exactly this path (no wildcard matching). */
   VmdbCbTreeNode *N(const char *path) { return VmdbCbTree_FindPath(t, path); }
   // Gives -1 for a missing node, which keeps it apart from a node without registrations, such as
   // an emptied root.
   int32_t Reg(const char *path) {
      VmdbCbTreeNode *n = N(path);
      return n != nullptr ? VmdbCbTree_RegCount(t, n) : -1;
   }
   uint64_t Data(const char *path) { return VmdbCbTree_Data(t, N(path)); }
};

TEST_F(CbTreeFixture, WildcardRegistrationClonedIntoNewElement)
{
   ASSERT_NE(VmdbCbTree_Add(t, "/vm/#/power/", 1), nullptr);
   EXPECT_EQ(VmdbCbTree_NodeCount(t), 4u) << "root, vm, #, power";
   for (const char *p : {"/", "/vm/", "/vm/#/", "/vm/#/power/"}) {
      EXPECT_EQ(Reg(p), 1) << p;
   }
   EXPECT_EQ(Data("/vm/#/power/"), 1u << 1);

   // The new element receives a copy of entry 1 from the # node besides its own entry 2. That
   // makes two registrations under #5, and with the one on # three for /vm/ and the root.
   VmdbCbTreeNode *own = VmdbCbTree_Add(t, "/vm/#5/power/", 2);
   ASSERT_NE(own, nullptr);
   EXPECT_EQ(own, N("/vm/#5/power/"));
   EXPECT_EQ(Data("/vm/#5/power/"), (1u << 1) | (1u << 2)) << "copy of the # entry, then its own";
   EXPECT_EQ(Reg("/vm/#5/"), 2);
   EXPECT_EQ(Reg("/vm/#5/power/"), 2);
   EXPECT_EQ(Reg("/vm/"), 3);
   EXPECT_EQ(Reg("/"), 3);
   EXPECT_EQ(Reg("/vm/#/"), 1);

   bool all = false;
   // No #7 exists, so the search goes through # instead. all tells whether the whole path was
   // matched; for /vm/other/ the search ends at /vm/ with all false.
   EXPECT_EQ(VmdbCbTree_Lookup(t, "/vm/#7/power/", &all), N("/vm/#/power/"));
   EXPECT_TRUE(all);
   EXPECT_EQ(VmdbCbTree_Lookup(t, "/vm/#5/power/", &all), own) << "exact element first";
   EXPECT_TRUE(all);
   EXPECT_EQ(VmdbCbTree_Lookup(t, "/vm/other/", &all), N("/vm/"));
   EXPECT_FALSE(all);
   EXPECT_EQ(VmdbCbTree_Lookup(t, "/", &all), VmdbCbTree_Root(t));
   EXPECT_TRUE(all);

   /* #5 now holds only the wildcard's copy: it goes. */
   ASSERT_TRUE(VmdbCbTree_Remove(t, "/vm/#5/power/", 2));
   EXPECT_EQ(N("/vm/#5/"), nullptr);
   EXPECT_EQ(Reg("/vm/"), 1);
   EXPECT_EQ(Reg("/"), 1);
   EXPECT_EQ(VmdbCbTree_NodeCount(t), 4u);
}

// Here the elements exist before the wildcard's registration, so adding to # has to create a power
// node under both #3 and #4.
TEST_F(CbTreeFixture, WildcardRegistrationReachesExistingElements)
{
   VmdbCbTree_Add(t, "/vm/#3/x/", 1);
   VmdbCbTree_Add(t, "/vm/#4/y/", 2);
   VmdbCbTree_Add(t, "/vm/other/", 3);
   ASSERT_NE(VmdbCbTree_Add(t, "/vm/#/power/", 4), nullptr);
   EXPECT_EQ(Data("/vm/#3/power/"), 1u << 4);
   EXPECT_EQ(Data("/vm/#4/power/"), 1u << 4);
   EXPECT_EQ(N("/vm/other/power/"), nullptr) << "only elements of #";
   EXPECT_EQ(Reg("/vm/#3/"), 2);
   EXPECT_EQ(Reg("/vm/"), 6) << "3 own, 1 on #, 2 copies";

   /* Removing the wildcard's entry takes its copies along. */
   ASSERT_TRUE(VmdbCbTree_Remove(t, "/vm/#/power/", 4));
   EXPECT_EQ(N("/vm/#/"), nullptr);
   EXPECT_EQ(N("/vm/#3/power/"), nullptr);
   // x was registered on #3 itself, so the element survives; /vm/ drops from 6 to 3 by the
   // wildcard's entry and its two copies.
   EXPECT_EQ(Reg("/vm/#3/"), 1);
   EXPECT_EQ(Reg("/vm/"), 3);
}

TEST_F(CbTreeFixture, CommandArrayWildcard)
{
   VmdbCbTree_Add(t, "/c/##/x/", 1);
   VmdbCbTree_Add(t, "/c/##2/y/", 2);
   EXPECT_EQ(Data("/c/##2/x/"), 1u << 1);
   bool all = false;
   EXPECT_EQ(VmdbCbTree_Lookup(t, "/c/##9/x/", &all), N("/c/##/x/"));
   EXPECT_TRUE(all);
}

TEST_F(CbTreeFixture, HashAndCommandArraySiblingsKeepCopiesInStep)
{
   VmdbCbTree_Add(t, "/p/#/x/", 1);
   // ## is a wildcard of its own and not an element of #, yet it stands between # and #1, so a
   // walk over the elements of # may not stop at it.
   VmdbCbTree_Add(t, "/p/##/", 2);
   VmdbCbTree_Add(t, "/p/#1/y/", 3);
   EXPECT_EQ(Data("/p/#1/x/"), 1u << 1);
   /* "##" sorts between "#" and "#1": the removal must still reach #1. */
   ASSERT_TRUE(VmdbCbTree_Remove(t, "/p/#/x/", 1));
   EXPECT_EQ(N("/p/#1/x/"), nullptr);
   ASSERT_TRUE(VmdbCbTree_Remove(t, "/p/#1/y/", 3));
   EXPECT_EQ(N("/p/#1/"), nullptr);
   ASSERT_TRUE(VmdbCbTree_Remove(t, "/p/##/", 2));
   EXPECT_EQ(VmdbCbTree_NodeCount(t), 1u);
}

TEST_F(CbTreeFixture, RemovalPrunesAndIgnoresUnknown)
{
   ASSERT_NE(VmdbCbTree_Add(t, "/a/b/c", 1), nullptr);
   VmdbCbTree_Add(t, "/a/d/", 2);
   uint32_t nodes = VmdbCbTree_NodeCount(t);

   // True does not mean that something was removed: a path without a node and an entry that is not
   // on the node both give it.
   EXPECT_TRUE(VmdbCbTree_Remove(t, "/a/x/y/", 1)) << "no node: nothing changes";
   EXPECT_TRUE(VmdbCbTree_Remove(t, "/a/b/c/", 2)) << "not registered there";
   EXPECT_EQ(VmdbCbTree_NodeCount(t), nodes);
   EXPECT_EQ(Reg("/"), 2);

   EXPECT_TRUE(VmdbCbTree_Remove(t, "/a/b/c/", 1)) << "with or without trailing /";
   EXPECT_EQ(N("/a/b/"), nullptr);
   EXPECT_EQ(Reg("/a/"), 1);
   // Takes both d and a, which has no other registration left. The root stays even with count 0.
   VmdbCbTree_Remove(t, "/a/d", 2);
   EXPECT_EQ(VmdbCbTree_NodeCount(t), 1u) << "only the root is left";
   EXPECT_EQ(Reg("/"), 0);
}

TEST_F(CbTreeFixture, ChildrenInNameOrder)
{
   // The names are added out of order and come back in byte order: # precedes digits, digits
   // precede letters, and a bare # precedes the longer names that start with it.
   for (const char *p : {"/z/", "/#/", "/#a/", "/#1/", "/b/"}) {
      VmdbCbTree_Add(t, p, 1);
   }
   VmdbCbTreeNode *root = VmdbCbTree_Root(t);
   std::vector<std::string> names;
   for (int32_t i = 0; i < VmdbCbTree_ChildCount(t, root); i++) {
      names.push_back(VmdbCbTree_Name(t, VmdbCbTree_ChildAt(t, root, i)));
   }
   EXPECT_EQ(names, (std::vector<std::string>{"#", "#1", "#a", "b", "z"}));
   EXPECT_EQ(VmdbCbTree_Parent(t, VmdbCbTree_Child(t, root, "b")), root);
   EXPECT_EQ(VmdbCbTree_Parent(t, root), nullptr);
}

TEST_F(CbTreeFixture, DestroyReleasesRegisteredData)
{
   VmdbCbTree_Add(t, "/vm/#/power/", 1);
   VmdbCbTree_Add(t, "/vm/#2/power/", 2);
   VmdbCbTree_InsertPath(t, "/q/r/", 0);
   // The eight are root, vm, #, its power, #2, its power, q and r.
   EXPECT_EQ(VmdbCbTree_NodeCount(t), 8u);
   VmdbCbTree_Destroy(t);
   t = nullptr;
   EXPECT_EQ(g_freed, 2) << "the two power nodes; default data is not released";
}

TEST(CbTreeNameTest, Wildcards)
{
   const struct {
      const char *name;
      bool wildcard;
      const char *of;
   } cases[] = {
      {"#", true, nullptr},   {"##", true, nullptr}, {"#1a", false, "#"},
      {"##2", false, "##"},   {"x", false, nullptr},  {"", false, nullptr},
      {"###", false, "##"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(VmdbCbTree_IsWildcard(c.name), c.wildcard);
      const char *of = VmdbCbTree_WildcardOf(c.name);
      EXPECT_EQ(of != nullptr ? std::string(of) : "-", c.of != nullptr ? c.of : "-");
   }
}

TEST(CbTreeRegionTest, FullRegionFailsAddAndPrunesLater)
{
   pooltest::RegionBuf buf(4096);
   MemPool pool;
   ASSERT_TRUE(MemPool_InitRegion(&pool, buf.Data(), buf.Size()));
   VmdbCbTree *t = VmdbCbTree_New(&pool, '/', 0, 10, 10);
   ASSERT_NE(t, nullptr);
   t->cloneData = CloneBits;
   t->addEntry = AddBit;
   t->removeEntry = RemoveBit;
   // The path gets 40 levels, and each needs its own node, name and place in a child array, more
   // than the 4096 bytes can hold.
   std::string deep = "/";
   for (int i = 0; i < 40; i++) {
      deep += "c" + std::to_string(i) + "/";
   }
   EXPECT_EQ(VmdbCbTree_Add(t, deep.c_str(), 1), nullptr);
   EXPECT_GT(VmdbCbTree_NodeCount(t), 1u) << "nodes made before the failure stay";
   // A failed add must not leave a count behind, even though some of its nodes stay.
   EXPECT_EQ(VmdbCbTree_RegCount(t, VmdbCbTree_Root(t)), 0);
   EXPECT_TRUE(pooltest::CheckRegion(buf.Data()));
   VmdbCbTree_Destroy(t);
   // buf owns the memory, so it can still be inspected after the tree is gone; the half-built
   // chain must have been freed too.
   EXPECT_EQ(pooltest::LiveBlocks(buf.Data()), 0u);
}

} // namespace
