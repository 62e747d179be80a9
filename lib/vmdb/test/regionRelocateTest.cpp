/*
 * One code for the heap and a single block: every container is built in a
 * region pool, the region is copied to another address and the original
 * wiped, and handles rebuilt from the stored header offsets over the new
 * base find every key in the same order and keep working.
 */
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "poolTestUtil.h"
#include "treeTestUtil.h"
#include "vmdbCbTree.h"
#include "vmdbRbTree.h"
#include "vmdbSortedArray.h"

namespace {

/* What an owner keeps inside the region: header offsets only. */
struct RootRecord {
   // Each field is a MemPool_ToOffset result for one container's header, so the record means the
   // same at whatever address the region lies. A raw pointer kept here would still aim into the
   // old block after the copy.
   uint64_t pathTree;
   uint64_t strTree;
   uint64_t intTree;
   uint64_t packedTree;
   uint64_t array;
   uint64_t cbTree;
};

// Builds a handle from a pool and an offset: the pool is copied in and the header address is
// worked out from that pool's base, so one offset serves both the old and the moved region. It
// suits the trees whose header is an RbTreeHeader; VmdbCbTree has its own header type and
// callbacks, hence CbHandle.
template <class Tree>
Tree
Handle(const MemPool &pool, uint64_t headerOffset)
{
   Tree t{};
   t.pool = pool;
   t.header = (RbTreeHeader *)MemPool_ToPtr(&pool, headerOffset);
   return t;
}

// A node's data is a set of bits, entry n being bit n, so entries must stay below 64. Adding entry
// 2 to data 2 gives 2 | 4 = 6.
bool
AddBit(VmdbCbTree *, uint64_t data, uint64_t entry, uint64_t *out)
{
   *out = data | (1ull << entry);
   return true;
}

// Clears the bit and returns whether it was set: data 6 without entry 2 gives 2 and true, and a
// second removal gives 2 and false.
bool
RemoveBit(VmdbCbTree *, uint64_t data, uint64_t entry, uint64_t *out)
{
   *out = data & ~(1ull << entry);
   return (data & (1ull << entry)) != 0;
}

// The data is a plain number, so the clone shares nothing with its source and there is nothing to
// allocate.
bool
CloneBits(VmdbCbTree *, uint64_t data, uint64_t *out)
{
   *out = data;
   return true;
}

// The callbacks are members of the handle and do not come with the header offset, so they have to
// be set again whenever a handle is rebuilt.
VmdbCbTree
CbHandle(const MemPool &pool, uint64_t headerOffset)
{
   VmdbCbTree t{};
   t.pool = pool;
   t.header = (VmdbCbTreeHeader *)MemPool_ToPtr(&pool, headerOffset);
   t.cloneData = CloneBits;
   t.addEntry = AddBit;
   t.removeEntry = RemoveBit;
   return t;
}

// Gives 12 * 5 = 60 distinct paths. The number after # is hexadecimal, so vm 10 yields
// "/vm/#a/config/". The long common beginnings give the packed tree prefixes to share.
std::vector<std::string>
Paths()
{
   std::vector<std::string> out;
   for (int vm = 0; vm < 12; vm++) {
      for (const char *leaf : {"config/", "config/a/", "config/b/", "power/", "qel/grab/"}) {
         char buf[64];
         snprintf(buf, sizeof buf, "/vm/#%x/%s", vm, leaf);
         out.push_back(buf);
      }
   }
   return out;
}

// Keys are kept per container, while values of all five containers run on in one vector in the
// order List visits them. Equality therefore also fails when a value has moved to another key or
// container. The VmdbCbTree is not listed here; the test looks it up on its own.
struct Listing {
   std::vector<std::string> path, str, packed, array;
   std::vector<int32_t> ints;
   std::vector<uint64_t> values;
   bool operator==(const Listing &o) const {
      return path == o.path && str == o.str && packed == o.packed && array == o.array &&
             ints == o.ints && values == o.values;
   }
};

// Works from a pool and offsets alone, so the same code reads the region before and after the
// move. Keys are copied into strings, which keeps the first listing valid once the first region
// has been wiped.
Listing
List(const MemPool &pool, const RootRecord &r)
{
   Listing l;
   RbPathTree pt = Handle<RbPathTree>(pool, r.pathTree);
   for (auto *n = RbPathTree_First(&pt); n; n = RbPathTree_Next(&pt, n)) {
      l.path.push_back(RbPathTree_KeyOf(&pt, n));
      l.values.push_back(n->value);
   }
   RbStrTree st = Handle<RbStrTree>(pool, r.strTree);
   for (auto *n = RbStrTree_First(&st); n; n = RbStrTree_Next(&st, n)) {
      l.str.push_back(RbStrTree_KeyOf(&st, n));
      l.values.push_back(n->value);
   }
   RbIntTree it = Handle<RbIntTree>(pool, r.intTree);
   for (auto *n = RbIntTree_First(&it); n; n = RbIntTree_Next(&it, n)) {
      l.ints.push_back(n->key);
      l.values.push_back(n->value);
   }
   RbPackedTree pk = Handle<RbPackedTree>(pool, r.packedTree);
   for (auto *n = RbPackedTree_First(&pk); n; n = RbPackedTree_Next(&pk, n)) {
      // A packed key has to be written out as text into a caller's buffer; 256 bytes is well above
      // the longest path used here.
      char buf[256];
      RbPackedTree_KeyString(&pk, n, buf, sizeof buf);
      l.packed.push_back(buf);
      l.values.push_back(n->value);
   }
   SortedArray a{};
   a.pool = pool;
   a.header = (SortedArrayHeader *)MemPool_ToPtr(&pool, r.array);
   for (int32_t i = 0; i < SortedArray_Count(&a); i++) {
      l.array.push_back(SortedArray_KeyAt(&a, i));
      l.values.push_back(SortedArray_ValueAt(&a, i));
   }
   return l;
}

TEST(RegionRelocateTest, CopiedRegionFindsEverything)
{
   const size_t kSize = 1 << 20;
   pooltest::RegionBuf first(kSize);
   MemPool pool;
   ASSERT_TRUE(MemPool_InitRegion(&pool, first.Data(), kSize));
   // The record is allocated inside the region, so the copy carries it along. The test takes
   // recOffset across the move and finds all the headers through it.
   RootRecord *rec = (RootRecord *)pool.Calloc(&pool, 1, sizeof(RootRecord));
   ASSERT_NE(rec, nullptr);
   uint64_t recOffset = MemPool_ToOffset(&pool, rec);

   RbPathTree pt{};
   RbStrTree st{};
   RbIntTree it{};
   RbPackedTree pk{};
   // Every handle needs its pool before InitHeader, as the header must lie in the region for its
   // offset to be taken below.
   pt.pool = st.pool = it.pool = pk.pool = pool;
   ASSERT_TRUE(RbPathTree_InitHeader(&pt, nullptr));
   ASSERT_TRUE(RbStrTree_InitHeader(&st, nullptr));
   ASSERT_TRUE(RbIntTree_InitHeader(&it, nullptr));
   ASSERT_TRUE(RbPackedTree_InitHeader(&pk, nullptr));
   SortedArray arr{};
   arr.pool = pool;
   ASSERT_TRUE(SortedArray_Init(&arr, 10, 10));
   VmdbCbTree cb{};
   cb.pool = pool;
   cb.cloneData = CloneBits;
   cb.addEntry = AddBit;
   cb.removeEntry = RemoveBit;
   ASSERT_TRUE(VmdbCbTree_InitHeader(&cb, '/', 0, 10, 10));
   *rec = {MemPool_ToOffset(&pool, pt.header), MemPool_ToOffset(&pool, st.header),
           MemPool_ToOffset(&pool, it.header), MemPool_ToOffset(&pool, pk.header),
           MemPool_ToOffset(&pool, arr.header), MemPool_ToOffset(&pool, cb.header)};

   std::vector<std::string> paths = Paths();
   // One counter feeds all containers, so every stored value is different: the first path stores 1
   // to 5, the second 6 to 10, and so on.
   uint64_t v = 1;
   for (const std::string &p : paths) {
      ASSERT_NE(RbPathTree_Insert(&pt, p.c_str(), v++), nullptr);
      ASSERT_NE(RbStrTree_Insert(&st, p.c_str(), v++), nullptr);
      // v is used twice in this call, so it is advanced in a statement of its own. The multiplier
      // is odd, so different v give different low 32 bits: the keys are scattered over the int32_t
      // range without a duplicate.
      ASSERT_NE(RbIntTree_Insert(&it, (int32_t)(v * 2654435761u), v), nullptr);
      v++;
      RbPackedKey k = RbPackedTree_PathKey(&pk, p.c_str());
      ASSERT_NE(RbPackedTree_Insert(&pk, &k, v++), nullptr);
      ASSERT_TRUE(SortedArray_Insert(&arr, p.c_str(), v++));
   }
   // Entry 1 goes to the path with a bare #, entry 2 to the one that names #3. The lookup after
   // the move expects both bits, 2 | 4 = 6, on the #3 node, so entry 1 has to reach it through the
   // bare #.
   ASSERT_NE(VmdbCbTree_Add(&cb, "/vm/#/power/", 1), nullptr);
   ASSERT_NE(VmdbCbTree_Add(&cb, "/vm/#3/power/", 2), nullptr);

   Listing before = List(pool, *rec);
   ASSERT_EQ(before.packed.size(), paths.size());
   // The second key in order must have a nonzero prefix, or the move would say nothing about keys
   // that refer to a prefix block.
   RbPackedTreeNode *shared = RbPackedTree_First(&pk);
   ASSERT_NE(RbPackedTree_Next(&pk, shared)->key.prefix, 0u) << "prefix blocks in play";

   /* Move the block: copy, wipe the original, attach at the new base. */
   pooltest::RegionBuf second(kSize);
   memcpy(second.Data(), first.Data(), kSize);
   // The first buffer stays allocated, so a pointer left over from the old base reads 0xdd bytes
   // and not old data that looks right. From here on rec and the first set of handles must not be
   // used.
   memset(first.Data(), 0xdd, kSize);
   MemPool moved;
   // Size 0 attaches to the region already laid out in these bytes, whereas the call with kSize
   // set up a new one.
   ASSERT_TRUE(MemPool_InitRegion(&moved, second.Data(), 0));
   // With equal bases stale pointers would still work and the test would prove nothing.
   ASSERT_NE(moved.region, pool.region);
   const RootRecord *r2 = (const RootRecord *)MemPool_ToPtr(&moved, recOffset);

   EXPECT_TRUE(List(moved, *r2) == before) << "same keys, same order, same values";

   RbPackedTree pk2 = Handle<RbPackedTree>(moved, r2->packedTree);
   RbStrTree st2 = Handle<RbStrTree>(moved, r2->strTree);
   RbPathTree pt2 = Handle<RbPathTree>(moved, r2->pathTree);
   EXPECT_TRUE(treetest::CheckRb(&pk2));
   for (const std::string &p : paths) {
      RbPackedKey k = RbPackedTree_PathKey(&pk2, p.c_str());
      ASSERT_NE(RbPackedTree_Find(&pk2, &k), nullptr) << p;
      ASSERT_NE(RbStrTree_Find(&st2, p.c_str()), nullptr) << p;
      ASSERT_NE(RbPathTree_Find(&pt2, p.c_str()), nullptr) << p;
   }
   VmdbCbTree cb2 = CbHandle(moved, r2->cbTree);
   bool all = false;
   VmdbCbTreeNode *n = VmdbCbTree_Lookup(&cb2, "/vm/#3/power/", &all);
   ASSERT_TRUE(all);
   EXPECT_EQ(VmdbCbTree_Data(&cb2, n), (1u << 1) | (1u << 2));
   EXPECT_EQ(VmdbCbTree_RegCount(&cb2, VmdbCbTree_Root(&cb2)), 3);

   /* The moved copy is live: change it, then tear it all down. */
   RbPackedKey extra = RbPackedTree_PathKey(&pk2, "/vm/#3/config/c/");
   ASSERT_NE(RbPackedTree_Insert(&pk2, &extra, 0), nullptr);
   RbPackedTree_Erase(&pk2, RbPackedTree_First(&pk2));
   EXPECT_TRUE(treetest::CheckRb(&pk2));
   // Succeeds because bit 2 is set on that node; RemoveBit reports false for an entry that is not
   // there.
   ASSERT_TRUE(VmdbCbTree_Remove(&cb2, "/vm/#3/power/", 2));
   EXPECT_TRUE(pooltest::CheckRegion(second.Data()));

   RbPathTree_Destroy(&pt2);
   RbStrTree_Destroy(&st2);
   RbIntTree it2 = Handle<RbIntTree>(moved, r2->intTree);
   RbIntTree_Destroy(&it2);
   RbPackedTree_Destroy(&pk2);
   SortedArray a2{};
   a2.pool = moved;
   a2.header = (SortedArrayHeader *)MemPool_ToPtr(&moved, r2->array);
   SortedArray_Destroy(&a2);
   VmdbCbTree_Destroy(&cb2);
   // The record goes last, because r2 is still read above for the offsets of the int tree and the
   // array.
   moved.Free(&moved, (void *)r2);
   EXPECT_EQ(pooltest::LiveBlocks(second.Data()), 0u);
   EXPECT_EQ(pooltest::Blocks(second.Data()).size(), 1u) << "all coalesced";
}

} // namespace
