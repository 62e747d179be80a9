/*
 * DynBuf growth and failure rules, DynArray counts and SlotArray free-slot
 * search.
 */
#include <malloc.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dynarray.h"
#include "dynbuf.h"

/*
 * Impossible allocations must come back as NULL, as glibc's do. Defined
 * in every build: only AddressSanitizer reads it, and clang does not
 * announce it with __SANITIZE_ADDRESS__.
 */
extern "C" const char *
__asan_default_options()
{
   // The failure and death tests ask for SIZE_MAX / 2 bytes. Without this option a sanitizer build
   // would stop with its own report there and never reach the code that handles NULL.
   return "allocator_may_return_null=1";
}

namespace {

// Copies exactly size bytes and looks for no terminator, because a DynBuf's bytes need not end in
// NUL: after InitWithString plus a one-byte append, for instance, the old NUL has been
// overwritten.
std::string
Contents(const DynBuf &b)
{
   return std::string(b.data, b.size);
}

// Enlarging with a minimum of 0 leaves the growth rule alone to pick each size, so the recorded
// sequence is the rule itself.
TEST(DynBuf, GrowthDoublesTo256KiBThenStepsBy256KiB)
{
   DynBuf b;
   DynBuf_Init(&b);
   ASSERT_TRUE(DynBuf_Append(&b, "x", 1));
   std::vector<size_t> seen = {b.allocated};
   // A failed enlarge has to leave the test through ASSERT_TRUE, since the loop ends only when the
   // allocation reaches 1 MiB.
   while (b.allocated < 1048576) {
      ASSERT_TRUE(DynBuf_Enlarge(&b, 0));
      seen.push_back(b.allocated);
   }
   std::vector<size_t> expected;
   // Yields 128, 256 and so on up to 262144. At 262144 doubling and adding 262144 both give
   // 524288, so 786432 is the first size that tells the two rules apart.
   for (size_t s = 128; s <= 262144; s *= 2) {
      expected.push_back(s);
   }
   expected.insert(expected.end(), {524288, 786432, 1048576});
   EXPECT_EQ(seen, expected);
   // The single byte must have survived every reallocation above.
   EXPECT_EQ(Contents(b), "x");
   DynBuf_Destroy(&b);
}

// One starting allocation and requested minimum, with the allocation expected after a single
// DynBuf_Enlarge.
struct EnlargeCase {
   size_t allocated;   /* 0: never allocated */
   size_t minSize;
   size_t expected;
};

TEST(DynBuf, EnlargeChoosesTheLargerOfRuleAndMinimum)
{
   // The result is the larger of minSize and the rule's size: 128 from nothing, double below
   // 262144, plus 262144 from there on. So 200 gives 400 unless 5000 is asked for, and 300000
   // gives 300000 + 262144 = 562144.
   static const EnlargeCase cases[] = {
      {0, 1, 128},
      {0, 1000, 1000},
      {200, 10, 400},            /* reallocates although 10 already fits */
      {200, 5000, 5000},
      {262144, 10, 524288},
      {300000, 10, 562144},
   };
   for (const EnlargeCase &c : cases) {
      DynBuf b;
      DynBuf_Init(&b);
      // Zero keeps the state left by DynBuf_Init, since a block from malloc(0) would not stand for
      // a buffer that was never allocated.
      if (c.allocated != 0) {
         // The buffer takes over this block, which is why nothing but DynBuf_Destroy releases it
         // below.
         DynBuf_InitWithMemory(&b, c.allocated, malloc(c.allocated));
      }
      ASSERT_TRUE(DynBuf_Enlarge(&b, c.minSize));
      EXPECT_EQ(b.allocated, c.expected) << c.allocated << " " << c.minSize;
      // Enlarging changes capacity only; the count of used bytes stays.
      EXPECT_EQ(b.size, 0u);
      DynBuf_Destroy(&b);
   }
}

TEST(DynBuf, FailuresLeaveTheBufferUnchanged)
{
   DynBuf b;
   DynBuf_Init(&b);
   ASSERT_TRUE(DynBuf_Append(&b, "abc", 3));
   // Kept to show that a failed call neither moves nor replaces the block.
   char *data = b.data;

   /* The allocator refuses. */
   EXPECT_FALSE(DynBuf_Enlarge(&b, SIZE_MAX / 2));
   // The source holds far fewer bytes than the length claims, so the call must fail before it
   // copies anything.
   EXPECT_FALSE(DynBuf_Append(&b, "abc", SIZE_MAX / 2));
   // Offset 1 would push "bc" along; the content check below shows the tail was not moved before
   // the failure.
   EXPECT_FALSE(DynBuf_Insert(&b, 1, "abc", SIZE_MAX / 2));
   EXPECT_EQ(b.data, data);
   EXPECT_EQ(b.size, 3u);
   EXPECT_EQ(b.allocated, 128u);
   EXPECT_EQ(Contents(b), "abc");

   /* Size arithmetic that would wrap fails before any allocation. */
   size_t realAllocated = b.allocated;
   // Only the field is forged; the block still has 128 bytes. The rule would add 262144 to
   // SIZE_MAX - 10, which wraps to a small number.
   b.allocated = SIZE_MAX - 10;
   EXPECT_FALSE(DynBuf_Enlarge(&b, 0));
   EXPECT_EQ(b.data, data);
   EXPECT_EQ(b.allocated, SIZE_MAX - 10);
   // Four more bytes need SIZE_MAX - 8, two beyond the forged allocation, so the append has to
   // grow and meets the same wrap.
   b.size = SIZE_MAX - 12;
   EXPECT_FALSE(DynBuf_Append(&b, "abcd", 4));
   EXPECT_EQ(b.size, SIZE_MAX - 12);
   // Both real values must be back before Contents reads size bytes from the block.
   b.size = 3;
   b.allocated = realAllocated;
   EXPECT_EQ(Contents(b), "abc");
   DynBuf_Destroy(&b);
}

TEST(DynBufDeathTest, SafeFormsPanicWithCallersFileAndLine)
{
   // EXPECT_DEATH runs its statement in a child process, so this buffer stays empty in the parent
   // and needs no destroy.
   DynBuf b;
   DynBuf_Init(&b);
   EXPECT_DEATH(DynBuf_SafeAppend(&b, "x", SIZE_MAX / 2, "caller.cpp", 42),
                "Unrecoverable memory allocation failure at caller.cpp:42\n");
   EXPECT_DEATH(DynBuf_SafeEnlarge(&b, SIZE_MAX / 2, "other.cpp", 7),
                "Unrecoverable memory allocation failure at other.cpp:7\n");
   EXPECT_DEATH(DynBuf_SafeInsert(&b, 0, "x", SIZE_MAX / 2, "third.cpp", 9),
                "Unrecoverable memory allocation failure at third.cpp:9\n");
}

TEST(DynBuf, InsertMovesTheTail)
{
   DynBuf b;
   DynBuf_Init(&b);
   ASSERT_TRUE(DynBuf_Append(&b, "abc", 3));
   // Offset 0 moves all the present bytes up by two.
   ASSERT_TRUE(DynBuf_Insert(&b, 0, "xy", 2));
   EXPECT_EQ(Contents(b), "xyabc");
   // Offset 5 equals the size, so there is no tail to move and the insert acts as an append.
   ASSERT_TRUE(DynBuf_Insert(&b, 5, "!", 1));
   ASSERT_TRUE(DynBuf_Insert(&b, 3, "--", 2));
   EXPECT_EQ(Contents(b), "xya--bc!");

   /* An insert that must grow keeps the bytes on both sides. */
   std::string big(300, 'q');
   // 8 bytes plus 300 exceed the 128-byte block. Offset 1 leaves "x" before the gap and "ya--bc!"
   // after it, so both copies are checked.
   ASSERT_TRUE(DynBuf_Insert(&b, 1, big.data(), big.size()));
   EXPECT_EQ(Contents(b), "x" + big + "ya--bc!");
   DynBuf_Destroy(&b);
}

TEST(DynBuf, AppendingNothingAllocatesNothing)
{
   DynBuf b;
   DynBuf_Init(&b);
   // A zero length succeeds without creating the first 128-byte block, so there is nothing to
   // destroy afterwards.
   EXPECT_TRUE(DynBuf_Append(&b, "", 0));
   EXPECT_EQ(b.data, nullptr);
   EXPECT_EQ(b.allocated, 0u);
}

TEST(DynBuf, DetachStringOfNeverAllocatedBufferIsEmpty128ByteBlock)
{
   DynBuf b;
   DynBuf_Init(&b);
   // The terminator needs a byte even when the string is empty, which forces the first allocation.
   // The caller owns the result.
   char *s = DynBuf_DetachString(&b);
   ASSERT_NE(s, nullptr);
   EXPECT_STREQ(s, "");
   // malloc_usable_size may report more than was requested, so only a lower bound can be checked.
   EXPECT_GE(malloc_usable_size(s), 128u);
   EXPECT_EQ(b.data, nullptr);
   EXPECT_EQ(b.allocated, 0u);
   free(s);
}

TEST(DynBuf, DetachStringGrowsAFullBufferByOne)
{
   DynBuf b;
   DynBuf_Init(&b);
   // strdup returns four bytes, but three are declared, so by its own bookkeeping the buffer has
   // no room for the terminator.
   DynBuf_Attach(&b, 3, strdup("abc"));   /* size == allocated == 3 */
   char *s = DynBuf_DetachString(&b);
   EXPECT_STREQ(s, "abc");
   // The added NUL is not counted in size.
   EXPECT_EQ(b.size, 3u);
   free(s);
}

TEST(DynBuf, DetachKeepsSizeAndNextAppendStartsAfresh)
{
   DynBuf b;
   DynBuf_Init(&b);
   ASSERT_TRUE(DynBuf_Append(&b, "hello", 5));
   // The block passes to the caller; data and allocated are reset while size keeps its 5.
   char *data = (char *)DynBuf_Detach(&b);
   EXPECT_EQ(b.size, 5u);
   EXPECT_EQ(b.allocated, 0u);
   EXPECT_EQ(b.data, nullptr);
   EXPECT_EQ(std::string(data, 5), "hello");
   free(data);

   /* The old size stays the insertion point; the block is new. */
   ASSERT_TRUE(DynBuf_Append(&b, "!", 1));
   EXPECT_NE(b.data, nullptr);
   EXPECT_EQ(b.size, 6u);
   EXPECT_GE(b.allocated, 6u);
   // Only offset 5 is checked, as the append writes nothing before it.
   EXPECT_EQ(b.data[5], '!');
   DynBuf_Destroy(&b);
}

TEST(DynBuf, TrimFitsTheAllocationAndFreesAnEmptyBlock)
{
   DynBuf b;
   DynBuf_Init(&b);
   ASSERT_TRUE(DynBuf_Append(&b, "abc", 3));
   // Capacity drops from 128 to the 3 used bytes.
   ASSERT_TRUE(DynBuf_Trim(&b));
   EXPECT_EQ(b.allocated, 3u);
   EXPECT_EQ(Contents(b), "abc");

   DynBuf e;
   // 64 bytes allocated and none used: trimming releases the block itself, so e needs no destroy.
   DynBuf_InitWithMemory(&e, 64, malloc(64));
   EXPECT_TRUE(DynBuf_Trim(&e));
   EXPECT_EQ(e.data, nullptr);
   EXPECT_EQ(e.allocated, 0u);
   DynBuf_Destroy(&b);
}

TEST(DynBuf, CopyTakesTheSourceAllocationSize)
{
   DynBuf src, dst;
   DynBuf_Init(&src);
   ASSERT_TRUE(DynBuf_Append(&src, "abcdef", 6));
   // dst goes in without DynBuf_Init, so the copy has to set its fields without relying on what
   // they held.
   ASSERT_TRUE(DynBuf_Copy(&src, &dst));
   EXPECT_NE(dst.data, src.data);
   EXPECT_EQ(dst.size, 6u);
   // The copy gets the source's 128 bytes of capacity, not just the 6 in use, and its own block,
   // hence two destroys.
   EXPECT_EQ(dst.allocated, 128u);
   EXPECT_EQ(Contents(dst), "abcdef");
   EXPECT_GE(malloc_usable_size(dst.data), 128u);
   DynBuf_Destroy(&src);
   DynBuf_Destroy(&dst);
}

TEST(DynBuf, InitWithStringTakesOwnership)
{
   DynBuf b;
   // The size is the string length, 4, and the allocation counts the NUL as well, 5.
   DynBuf_InitWithString(&b, strdup("text"));
   EXPECT_EQ(b.size, 4u);
   EXPECT_EQ(b.allocated, 5u);
   // The new byte fits where the NUL was, so the content is no longer terminated.
   ASSERT_TRUE(DynBuf_Append(&b, "!", 1));
   EXPECT_EQ(Contents(b), "text!");
   DynBuf_Destroy(&b);

   DynBuf_InitWithString(&b, NULL);
   EXPECT_EQ(b.data, nullptr);
   EXPECT_EQ(b.size, 0u);
}

TEST(DynArray, SetCountGrowsButNeverShrinksTheAllocation)
{
   DynArray a;
   ASSERT_TRUE(DynArray_Init(&a, 10, sizeof(uint32_t)));
   EXPECT_EQ(DynArray_Count(&a), 10u);
   // Ten elements need 40 bytes, but the smallest block is 128 bytes, room for 32 elements of 4.
   EXPECT_EQ(DynArray_AllocCount(&a), 128u / 4);
   for (uint32_t i = 0; i < 10; i++) {
      *(uint32_t *)DynArray_AddressOf(&a, i) = 100 - i;
   }
   ASSERT_TRUE(DynArray_SetCount(&a, 3));
   EXPECT_EQ(DynArray_Count(&a), 3u);
   EXPECT_EQ(DynArray_AllocCount(&a), 32u);
   ASSERT_TRUE(DynArray_SetCount(&a, 40));
   EXPECT_EQ(DynArray_AllocCount(&a), 64u);   /* 160 bytes needed: doubled to 256 */
   // Element 2 was set to 100 - 2 and lies below the smaller count of 3, so it must survive both
   // the shrink and the growth.
   EXPECT_EQ(*(uint32_t *)DynArray_AddressOf(&a, 2), 98u);

   // Compares instead of subtracting, because a difference of two uint32_t values may not fit the
   // int result.
   DynArray_QSort(&a, [](const void *x, const void *y) {
      uint32_t l = *(const uint32_t *)x, r = *(const uint32_t *)y;
      return l < r ? -1 : l > r;
   });
   for (uint32_t i = 1; i < 40; i++) {
      EXPECT_LE(*(uint32_t *)DynArray_AddressOf(&a, i - 1), *(uint32_t *)DynArray_AddressOf(&a, i));
   }
   DynArray_Destroy(&a);
}

TEST(SlotArray, FindFreeOnAFullArrayGrowsItByOne)
{
   SlotArray sa;
   ASSERT_TRUE(SlotArray_Init(&sa, 4, 16));
   for (uint32_t i = 0; i < 4; i++) {
      SlotArray_SetUsed(&sa, i, true);
   }
   // A value the search cannot return here, so the check below proves that index was written.
   uint32_t index = 99;
   ASSERT_TRUE(SlotArray_FindFree(&sa, 0, &index));
   EXPECT_EQ(index, 4u);
   EXPECT_EQ(SlotArray_Count(&sa), 5u);
   /* The used map follows the capacity, so the new slot can be marked. */
   EXPECT_EQ(sa.used->numBits, DynArray_AllocCount(&sa.array));
   // FindFree only finds the slot; the caller has to mark it with SetUsed, or a later search may
   // return it again.
   EXPECT_FALSE(SlotArray_IsUsed(&sa, 4));
   SlotArray_Destroy(&sa);
   EXPECT_EQ(sa.used, nullptr);
   EXPECT_EQ(sa.array.buf.data, nullptr);
}

TEST(SlotArray, FindFreeReturnsTheFirstClearSlotFromTheStart)
{
   SlotArray sa;
   ASSERT_TRUE(SlotArray_Init(&sa, 6, 8));
   // Leaves 2 and 4 clear among six slots, so a search from 0 gives 2 and one from 3 gives 4.
   for (uint32_t i : {0u, 1u, 3u, 5u}) {
      SlotArray_SetUsed(&sa, i, true);
   }
   uint32_t index;
   ASSERT_TRUE(SlotArray_FindFree(&sa, 0, &index));
   EXPECT_EQ(index, 2u);
   ASSERT_TRUE(SlotArray_FindFree(&sa, 3, &index));
   EXPECT_EQ(index, 4u);
   ASSERT_TRUE(SlotArray_FindFree(&sa, 6, &index));   /* start == count grows */
   EXPECT_EQ(index, 6u);
   EXPECT_EQ(SlotArray_Count(&sa), 7u);
   ASSERT_TRUE(SlotArray_FindFree(&sa, 9, &index));   /* beyond: returned as is */
   EXPECT_EQ(index, 9u);
   EXPECT_EQ(SlotArray_Count(&sa), 7u);

   // A slot that was marked and then cleared must be found again.
   SlotArray_SetUsed(&sa, 2, true);
   SlotArray_SetUsed(&sa, 2, false);
   ASSERT_TRUE(SlotArray_FindFree(&sa, 0, &index));
   EXPECT_EQ(index, 2u);

   ASSERT_TRUE(SlotArray_Trim(&sa));
   // Trimming cuts the used map to the 7 slots that count, and the marks within them stay.
   EXPECT_EQ(sa.used->numBits, 7u);
   EXPECT_TRUE(SlotArray_IsUsed(&sa, 5));
   SlotArray_Destroy(&sa);
}

}  // namespace
