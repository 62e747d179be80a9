/*
 * Sorted string arrays: order and ties, growth and shrink in steps,
 * range checks that change nothing, value release, and allocation
 * failure in a full region.
 */
#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "poolTestUtil.h"
#include "vmdbSortedArray.h"

namespace {

// Copies the keys out by index, so the result stays valid after later removals. The loop stays
// below the count because KeyAt returns null beyond it, which a std::string must not be built
// from.
std::vector<std::string>
Keys(const SortedArray *a)
{
   std::vector<std::string> out;
   for (int32_t i = 0; i < SortedArray_Count(a); i++) {
      out.push_back(SortedArray_KeyAt(a, i));
   }
   return out;
}

// Position i belongs to the same entry as position i of Keys, so the two lists together show which
// value went with which key.
std::vector<uint64_t>
Values(const SortedArray *a)
{
   std::vector<uint64_t> out;
   for (int32_t i = 0; i < SortedArray_Count(a); i++) {
      out.push_back(SortedArray_ValueAt(a, i));
   }
   return out;
}

// Values in the order they were released. It is global because the release callback is passed the
// value and no context, so a test has to clear it before relying on it.
std::vector<uint64_t> g_released;

void
Release(uint64_t v)
{
   g_released.push_back(v);
}

TEST(SortedArrayTest, OrderAndTies)
{
   SortedArray *a = SortedArray_NewStdHeap(10, 10);
   ASSERT_NE(a, nullptr);
   SortedArray_Insert(a, "b", 1);
   SortedArray_Insert(a, "a", 2);
   SortedArray_Insert(a, "c", 3);
   SortedArray_Insert(a, "b", 4);
   EXPECT_EQ(Keys(a), (std::vector<std::string>{"a", "b", "b", "c"}));
   EXPECT_EQ(Values(a), (std::vector<uint64_t>{2, 1, 4, 3})) << "a later b goes after";
   int32_t idx = -1;
   EXPECT_TRUE(SortedArray_Find(a, "c", &idx));
   EXPECT_EQ(idx, 3);
   // Two entries have the key "b", at 1 and 2, and either index is accepted; so the key found is
   // checked and not the position.
   EXPECT_TRUE(SortedArray_Find(a, "b", &idx));
   EXPECT_EQ(SortedArray_KeyAt(a, idx), std::string("b"));
   // "bb" would lie between "b" and "c" and the empty key before "a": one miss inside the array
   // and one at its start.
   EXPECT_FALSE(SortedArray_Find(a, "bb", &idx));
   EXPECT_FALSE(SortedArray_Find(a, "", &idx));
   EXPECT_TRUE(SortedArray_SetValueAt(a, 0, 9));
   EXPECT_EQ(SortedArray_ValueAt(a, 0), 9u);
   SortedArray_Destroy(a);
}

TEST(SortedArrayTest, OutOfRangeIndexesChangeNothing)
{
   SortedArray *a = SortedArray_NewStdHeap(2, 2);
   SortedArray_Insert(a, "x", 1);
   SortedArray_Insert(a, "y", 2);
   // With two entries these are one below the range, the first index past the end, and one far
   // beyond. ValueAt answers 0 for them, so 0 alone does not tell a bad index from a stored 0.
   for (int32_t i : {-1, 2, 100}) {
      EXPECT_EQ(SortedArray_EntryAt(a, i), nullptr);
      EXPECT_EQ(SortedArray_KeyAt(a, i), nullptr);
      EXPECT_EQ(SortedArray_ValueAt(a, i), 0u);
      EXPECT_FALSE(SortedArray_SetValueAt(a, i, 7));
      EXPECT_FALSE(SortedArray_RemoveAt(a, i));
   }
   // Ranges are half-open. In turn these are empty, start before the array, end past its count of
   // 2, and run backwards.
   const struct {
      int32_t start, end;
   } ranges[] = {{1, 1}, {-1, 1}, {0, 3}, {2, 1}};
   for (auto r : ranges) {
      EXPECT_FALSE(SortedArray_RemoveRange(a, r.start, r.end)) << r.start << ".." << r.end;
   }
   EXPECT_EQ(Keys(a), (std::vector<std::string>{"x", "y"}));
   // Removes index 0 alone, since the end is not included, which leaves "y".
   EXPECT_TRUE(SortedArray_RemoveRange(a, 0, 1));
   EXPECT_EQ(Keys(a), (std::vector<std::string>{"y"}));
   EXPECT_TRUE(SortedArray_Clear(a));
   EXPECT_FALSE(SortedArray_Clear(a)) << "clearing an empty array";
   SortedArray_Destroy(a);
}

TEST(SortedArrayTest, GrowsAndShrinksInSteps)
{
   SortedArray *a = SortedArray_NewStdHeap(10, 10);
   for (int i = 0; i < 10; i++) {
      SortedArray_Insert(a, std::to_string(i).c_str(), i);
   }
   EXPECT_EQ(a->header->capacity, 10);
   SortedArray_Insert(a, "10", 10);
   EXPECT_EQ(a->header->capacity, 20) << "the eleventh insert grows by the step";
   SortedArray_Insert(a, "11", 11);
   // Keys sort as text: "0", "1", "10", "11", "2" and on to "9". The first removal takes "0" and
   // leaves 11 of 20, the second takes "1" and leaves 10 of 20, where the slack reaches the step
   // and the storage shrinks.
   SortedArray_RemoveAt(a, 0);
   EXPECT_EQ(a->header->capacity, 20) << "slack 9 stays";
   SortedArray_RemoveAt(a, 0);
   EXPECT_EQ(a->header->capacity, 10) << "slack 10: shrunk to exactly the count";
   EXPECT_EQ(SortedArray_Count(a), 10);
   EXPECT_EQ(Keys(a).front(), "10") << "\"0\" and \"1\" went first";
   SortedArray_Destroy(a);

   MemPool pool = pooltest::CountingPool();
   // The counter is shared, so it starts from 0 before this array allocates; the 0 expected after
   // Destroy then speaks for this array alone.
   pooltest::g_live = 0;
   SortedArray *one = SortedArray_New(&pool, 1, 1);
   SortedArray_Insert(one, "k", 1);
   // With a step of 1 the last removal leaves a slack of 1, which is enough to give up the
   // storage. The next insert has to grow from a capacity of 0.
   SortedArray_RemoveAt(one, 0);
   EXPECT_EQ(one->header->capacity, 0);
   EXPECT_EQ(one->header->entries, 0u) << "no storage at all";
   EXPECT_TRUE(SortedArray_Insert(one, "k", 2));
   EXPECT_EQ(one->header->capacity, 1);
   SortedArray_Destroy(one);
   EXPECT_EQ(pooltest::g_live, 0);
}

TEST(SortedArrayTest, RemovalReleasesValues)
{
   SortedArray *a = SortedArray_NewStdHeap(4, 4);
   EXPECT_EQ(SortedArray_SetValueFree(a, Release), nullptr);
   g_released.clear();
   for (int i = 0; i < 6; i++) {
      // The key text is a temporary that dies with this statement, so the array has to hold its
      // own copy.
      SortedArray_Insert(a, std::string(1, (char)('a' + i)).c_str(), 100 + i);
   }
   SortedArray_RemoveAt(a, 1);
   // After "b" is gone the array is a, c, d, e, f, so indexes 2 and 3 are "d" and "e", and 103 and
   // 104 are released in that order.
   SortedArray_RemoveRange(a, 2, 4);
   EXPECT_EQ(g_released, (std::vector<uint64_t>{101, 103, 104}));
   EXPECT_EQ(Keys(a), (std::vector<std::string>{"a", "c", "f"}));
   SortedArray_Destroy(a);
   EXPECT_EQ(g_released.size(), 6u) << "destroy releases the rest";
}

TEST(SortedArrayTest, FullRegionFailsAndKeepsArray)
{
   pooltest::RegionBuf buf(2048);
   MemPool pool;
   ASSERT_TRUE(MemPool_InitRegion(&pool, buf.Data(), buf.Size()));
   SortedArray *a = SortedArray_New(&pool, 2, 2);
   ASSERT_NE(a, nullptr);
   int n = 0;
   // Ends at the first insert that finds no room, so n is both the number stored and the key that
   // failed.
   while (SortedArray_Insert(a, std::to_string(n).c_str(), (uint64_t)n)) {
      n++;
   }
   // More than four entries means the storage grew at least twice, from 2 to 4 to 6, inside the
   // region.
   EXPECT_GT(n, 4);
   EXPECT_EQ(SortedArray_Count(a), n);
   // Looked up by key and not by index, because "10" sorts before "2". A failed insert must leave
   // every earlier pair intact.
   for (int i = 0; i < n; i++) {
      int32_t idx;
      ASSERT_TRUE(SortedArray_Find(a, std::to_string(i).c_str(), &idx));
      EXPECT_EQ(SortedArray_ValueAt(a, idx), (uint64_t)i);
   }
   EXPECT_TRUE(pooltest::CheckRegion(buf.Data()));
   SortedArray_Destroy(a);
   EXPECT_EQ(pooltest::LiveBlocks(buf.Data()), 0u);
}

} // namespace
