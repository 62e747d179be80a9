/*
 * Region allocator and MemPool kinds: the region rules checked after every
 * step of a random workload, the pinned placement, split and coalescing
 * cases, realloc semantics, and the Panic texts of the kinds that never
 * return null.
 */
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "memPool.h"
#include "mxuser.h"
#include "poolTestUtil.h"

/* Let the heap report failure instead of the sanitizer stopping the test. */
extern "C" const char *
__asan_default_options()
{
   // AddressSanitizer looks this function up by name at startup; other builds never call it.
   // Without the option, the 2^50-byte requests in the death tests would end in the sanitizer's
   // own report, and the expected Panic texts would not match.
   return "allocator_may_return_null=1";
}

namespace {

using pooltest::BlockInfo;
using pooltest::Blocks;
using pooltest::CheckRegion;
using pooltest::RegionBuf;

// Turns a pointer handed out by the allocator into the offset of its block. The block's 32-byte
// header lies just before the user bytes, so a pointer 64 bytes into the region belongs to the
// block at offset 32.
uint64_t
OffsetOf(void *region, void *p)
{
   return (uint64_t)((char *)p - (char *)region) - 32;
}

TEST(MemRegionTest, InitRefusesSmallBlocks)
{
   // The buffer is larger than either size passed to Init, so the limit under test comes from the
   // size argument alone.
   RegionBuf buf(128);
   EXPECT_EQ(MemRegion_Init(buf.Data(), 64), -1);
   // 65 is the smallest size accepted: 32 bytes of region header, 32 of block header and 1 usable
   // byte.
   ASSERT_EQ(MemRegion_Init(buf.Data(), 65), 0);
   std::vector<BlockInfo> b = Blocks(buf.Data());
   ASSERT_EQ(b.size(), 1u);
   EXPECT_EQ(b[0].off, 32u);
   EXPECT_EQ(b[0].size, 33u) << "usable 1 byte";
   EXPECT_EQ(b[0].next, -1);
   EXPECT_EQ(b[0].prev, -1);
   // The word at offset 8 holds the offset of the first free block, or -1 when no block is free.
   EXPECT_EQ(pooltest::Word(buf.Data(), 8), 32);
   EXPECT_EQ(MemRegion_Alloc(buf.Data(), 1), nullptr) << "1 byte rounds to 4";
   // A request for 0 bytes needs only a header, so the 33-byte block serves it. The 1 byte left
   // over cannot form a block, so the whole block goes and the free list is empty for the next
   // call.
   EXPECT_NE(MemRegion_Alloc(buf.Data(), 0), nullptr);
   EXPECT_EQ(MemRegion_Alloc(buf.Data(), 0), nullptr) << "free list empty";

   MemPool pool;
   EXPECT_FALSE(MemPool_InitRegion(&pool, buf.Data(), 64));
}

TEST(MemRegionTest, RequestsRoundToFourBytes)
{
   RegionBuf buf(1024);
   ASSERT_EQ(MemRegion_Init(buf.Data(), 1024), 0);
   void *one = MemRegion_Alloc(buf.Data(), 1);
   void *zero = MemRegion_Alloc(buf.Data(), 0);
   std::vector<BlockInfo> b = Blocks(buf.Data());
   ASSERT_GE(b.size(), 3u);
   // 1 byte rounds up to 4, plus the 32-byte header gives 36. A request for 0 stays 0 and gives a
   // bare header of 32, which starts at 32 + 36 = 68.
   EXPECT_EQ(b[0].size, 36u);
   EXPECT_EQ(b[1].size, 32u);
   EXPECT_EQ(OffsetOf(buf.Data(), one), 32u);
   EXPECT_EQ(OffsetOf(buf.Data(), zero), 68u);
   EXPECT_TRUE(CheckRegion(buf.Data()));
}

struct SplitCase {
   const char *name;
   size_t request;
   uint64_t blockSize;    /* size of the block handed out */
   size_t freeBlocksAfter;
};

// The single free block is 132 bytes with its header. Request 36 uses 68 and leaves 64, enough for
// another block. Request 64 uses 96 and leaves 36, a block with 4 usable bytes. Request 68 uses
// 100 and leaves 32, a header with nothing behind it, so the whole block is handed out.
TEST(MemRegionTest, SplitsOnlyWhenRemainderExceedsAHeader)
{
   /* One free block of usable size 100. */
   const SplitCase cases[] = {
      {"Request36Splits", 36, 68, 1},
      {"Request68TakesWholeBlock", 68, 132, 0},
      {"Request64Splits", 64, 96, 1},
   };
   for (const SplitCase &c : cases) {
      SCOPED_TRACE(c.name);
      RegionBuf buf(32 + 132);
      ASSERT_EQ(MemRegion_Init(buf.Data(), 32 + 132), 0);
      void *p = MemRegion_Alloc(buf.Data(), c.request);
      ASSERT_NE(p, nullptr);
      std::vector<BlockInfo> b = Blocks(buf.Data());
      EXPECT_EQ(b[0].size, c.blockSize);
      EXPECT_EQ(b.size() - 1, c.freeBlocksAfter);
      EXPECT_TRUE(CheckRegion(buf.Data()));
   }
}

/*
 * Lays out blocks of the given usable sizes, each followed by a guard that
 * stays allocated, and returns their pointers.
 */
std::vector<void *>
LayOut(void *region, const std::vector<size_t> &sizes)
{
   std::vector<void *> out;
   for (size_t s : sizes) {
      out.push_back(MemRegion_Alloc(region, s));
      // The guard keeps two laid-out blocks from being neighbours. Without it, freeing both would
      // merge them and the free list would hold fewer, larger blocks than the caller planned.
      EXPECT_NE(MemRegion_Alloc(region, 4), nullptr);
   }
   return out;
}

TEST(MemRegionTest, TakesLowerOfFirstTwoFittingBlocks)
{
   RegionBuf buf(4096);
   ASSERT_EQ(MemRegion_Init(buf.Data(), 1200), 0);
   /* w (lowest), x, y and a small block, then the rest stays allocated. */
   std::vector<void *> p = LayOut(buf.Data(), {200, 200, 200, 8});
   /* 3 x 232 + 4 x 36 + 40 bytes from offset 32 leave 288: take them all. */
   void *rest = MemRegion_Alloc(buf.Data(), 256);
   ASSERT_NE(rest, nullptr);
   // With no free space left at the end, the free list after the next four calls holds just the
   // blocks freed there.
   ASSERT_EQ(pooltest::Word(buf.Data(), 8), -1) << "region full";

   /* List order after these frees: small, y, x, w. */
   MemRegion_Free(buf.Data(), p[0]);
   // A freed block goes to the head of the list, so the order of these calls decides which blocks
   // the search meets first.
   MemRegion_Free(buf.Data(), p[1]);
   MemRegion_Free(buf.Data(), p[2]);
   MemRegion_Free(buf.Data(), p[3]);
   ASSERT_TRUE(CheckRegion(buf.Data()));

   // The small block offers 8 bytes and is passed over. y and x both have 200 and are the first
   // two that fit, so the one at the lower address wins.
   void *got = MemRegion_Alloc(buf.Data(), 100);
   EXPECT_EQ(got, p[1]) << "x lies below y; w, third in the list, is never looked at";
   EXPECT_TRUE(CheckRegion(buf.Data()));
}

TEST(MemRegionTest, ThreeNeighboursCoalesceInAnyOrder)
{
   // next_permutation stops after the last order in sorted sequence, so the array must start
   // sorted for all six orders to run.
   int order[3] = {0, 1, 2};
   do {
      SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2]);
      RegionBuf buf(1024);
      ASSERT_EQ(MemRegion_Init(buf.Data(), 1024), 0);
      void *b[3] = {MemRegion_Alloc(buf.Data(), 40), MemRegion_Alloc(buf.Data(), 80),
                    MemRegion_Alloc(buf.Data(), 120)};
      // Keeps the third block apart from the free tail of the region; otherwise the merged size
      // would include the tail and not be 72 + 112 + 152 = 336.
      void *guard = MemRegion_Alloc(buf.Data(), 8);
      ASSERT_NE(guard, nullptr);
      for (int i : order) {
         MemRegion_Free(buf.Data(), b[i]);
         ASSERT_TRUE(CheckRegion(buf.Data()));
      }
      std::vector<BlockInfo> blocks = Blocks(buf.Data());
      ASSERT_GE(blocks.size(), 2u);
      EXPECT_TRUE(blocks[0].Free());
      EXPECT_EQ(blocks[0].size, 72u + 112u + 152u);
      EXPECT_EQ(blocks[1].prevSize, blocks[0].size) << "guard's previous size updated";
   } while (std::next_permutation(order, order + 3));
}

TEST(MemRegionTest, ReallocKeepsOrMovesData)
{
   RegionBuf buf(2048);
   ASSERT_EQ(MemRegion_Init(buf.Data(), 2048), 0);
   char *p = (char *)MemRegion_Alloc(buf.Data(), 40);
   memcpy(p, "0123456789012345678901234567890123456789", 40);

   EXPECT_EQ(MemRegion_Realloc(buf.Data(), p, 40), p) << "exact usable size";

   char *smaller = (char *)MemRegion_Realloc(buf.Data(), p, 12);
   ASSERT_NE(smaller, nullptr);
   EXPECT_NE(smaller, p) << "never shrunk in place";
   EXPECT_EQ(memcmp(smaller, "012345678901", 12), 0);

   char *bigger = (char *)MemRegion_Realloc(buf.Data(), smaller, 300);
   ASSERT_NE(bigger, nullptr);
   EXPECT_EQ(memcmp(bigger, "012345678901", 12), 0);

   char *fail = (char *)MemRegion_Realloc(buf.Data(), bigger, 4000);
   EXPECT_EQ(fail, nullptr);
   EXPECT_EQ(memcmp(bigger, "012345678901", 12), 0) << "old block still valid";
   // Neither the two moves nor the failed call may leave an extra block behind: each successful
   // move has to free its source.
   EXPECT_EQ(pooltest::LiveBlocks(buf.Data()), 1u);

   EXPECT_EQ(MemRegion_Realloc(buf.Data(), bigger, 0), nullptr) << "size 0 frees";
   EXPECT_EQ(pooltest::LiveBlocks(buf.Data()), 0u);
   EXPECT_NE(MemRegion_Realloc(buf.Data(), nullptr, 8), nullptr) << "null allocates";
   EXPECT_TRUE(CheckRegion(buf.Data()));
}

// Runs the same mix of alloc, free and realloc directly on the region and through a pool. `live`
// is the model: it maps each pointer to its size and fill byte, so overlapping blocks or lost data
// show up as a wrong byte. The seeds are fixed, so a failing step can be repeated.
TEST(MemRegionTest, RandomWorkloadKeepsInvariantsAndData)
{
   for (bool throughPool : {false, true}) {
      SCOPED_TRACE(throughPool ? "pool" : "region");
      RegionBuf buf(1 << 16);
      MemPool pool;
      ASSERT_TRUE(MemPool_InitRegion(&pool, buf.Data(), buf.Size()));
      std::mt19937 rng(throughPool ? 7 : 11);
      std::map<char *, std::pair<size_t, unsigned char>> live;

      auto fill = [](char *p, size_t n, unsigned char tag) { memset(p, tag, n); };
      auto intact = [](const char *p, size_t n, unsigned char tag) {
         for (size_t i = 0; i < n; i++) {
            if ((unsigned char)p[i] != tag) {
               return false;
            }
         }
         return true;
      };
      for (int step = 0; step < 3000; step++) {
         int op = (int)(rng() % 3);
         size_t n = rng() % 700;
         unsigned char tag = (unsigned char)(step & 0xff);
         if (op == 0 || live.empty()) {
            char *p = throughPool ? (char *)pool.Alloc(&pool, n)
                                  : (char *)MemRegion_Alloc(buf.Data(), n);
            if (p != nullptr) {
               if (throughPool) {
                  // The region alone rounds to 4, so a 36-byte block would put the next pointer
                  // off an 8-byte boundary; the pool has to prevent that.
                  ASSERT_EQ((uintptr_t)p % 8, 0u) << "pool blocks stay 8-aligned";
               }
               fill(p, n, tag);
               live[p] = {n, tag};
            }
         } else {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            char *p = it->first;
            // These are copies, so they stay valid after the map entry is erased below.
            auto [size, oldTag] = it->second;
            ASSERT_TRUE(intact(p, size, oldTag)) << "step " << step;
            if (op == 1) {
               live.erase(it);
               throughPool ? pool.Free(&pool, p) : MemRegion_Free(buf.Data(), p);
            } else {
               // n + 1 is never 0. A size of 0 would free the block and return null, which the
               // branch below would take for a failed realloc.
               char *q = throughPool ? (char *)pool.Realloc(&pool, p, n + 1)
                                     : (char *)MemRegion_Realloc(buf.Data(), p, n + 1);
               if (q != nullptr) {
                  ASSERT_TRUE(intact(q, std::min(size, n + 1), oldTag));
                  // The old entry goes before the new one is stored, because q may equal p.
                  live.erase(it);
                  fill(q, n + 1, tag);
                  live[q] = {n + 1, tag};
               } else {
                  ASSERT_TRUE(intact(p, size, oldTag)) << "failed realloc keeps the block";
               }
            }
         }
         ASSERT_TRUE(CheckRegion(buf.Data())) << "step " << step;
         ASSERT_EQ(pooltest::LiveBlocks(buf.Data()), live.size());
      }
      for (auto &[p, info] : live) {
         throughPool ? pool.Free(&pool, p) : MemRegion_Free(buf.Data(), p);
      }
      ASSERT_TRUE(CheckRegion(buf.Data()));
      EXPECT_EQ(Blocks(buf.Data()).size(), 1u) << "everything coalesced back";
   }
}

TEST(MemPoolTest, RegionCallocZeroesAndRefusesOverflow)
{
   RegionBuf buf(4096);
   MemPool pool;
   ASSERT_TRUE(MemPool_InitRegion(&pool, buf.Data(), buf.Size()));
   // Offset 64 is where the first block's user bytes begin, after both headers. Dirtying them
   // proves that the zeroes come from Calloc and not from a fresh buffer, while the headers stay
   // intact.
   memset((char *)buf.Data() + 64, 0xab, 1024);
   unsigned char *p = (unsigned char *)pool.Calloc(&pool, 10, 10);
   ASSERT_NE(p, nullptr);
   for (int i = 0; i < 100; i++) {
      ASSERT_EQ(p[i], 0);
   }
   // SIZE_MAX / 2 times 4 wraps to SIZE_MAX - 3, and adding a 32-byte header wraps that again, to
   // 28.
   EXPECT_EQ(pool.Calloc(&pool, SIZE_MAX / 2, 4), nullptr)
      << "a wrapped product must not give a small block";
   // A region pool without a lock reports exhaustion as null; the locked kind panics instead.
   EXPECT_EQ(pool.Alloc(&pool, 8192), nullptr);
   EXPECT_EQ(pool.region, buf.Data());
   EXPECT_EQ(pool.lock, nullptr);
   pool.Free(&pool, nullptr);
}

TEST(MemPoolTest, AttachToFormattedRegion)
{
   RegionBuf buf(4096);
   MemPool a;
   ASSERT_TRUE(MemPool_InitRegion(&a, buf.Data(), buf.Size()));
   void *p = a.Alloc(&a, 100);
   MemPool b;
   ASSERT_TRUE(MemPool_InitRegion(&b, buf.Data(), 0)) << "size 0 attaches";
   EXPECT_EQ(pooltest::LiveBlocks(buf.Data()), 1u) << "attaching does not reformat";
   // The second pool can free the first one's block because the block list lives in the region,
   // not in the MemPool.
   b.Free(&b, p);
   EXPECT_EQ(pooltest::LiveBlocks(buf.Data()), 0u);
}

TEST(MemPoolTest, LockedRegionServesCalls)
{
   MXUserExclLock *lock = MXUser_CreateExclLock("memPoolTest", 0xF0000001);
   RegionBuf buf(4096);
   MemPool pool;
   ASSERT_TRUE(MemPool_InitRegionLocked(&pool, buf.Data(), buf.Size(), lock));
   EXPECT_EQ(pool.lock, lock);
   char *p = (char *)pool.Calloc(&pool, 4, 8);
   ASSERT_NE(p, nullptr);
   p = (char *)pool.Realloc(&pool, p, 200);
   ASSERT_NE(p, nullptr);
   pool.Free(&pool, p);
   // Each pool call must have released the lock by the time it returns.
   EXPECT_FALSE(MXUser_IsCurThreadHoldingExclLock(lock));
   EXPECT_EQ(pooltest::LiveBlocks(buf.Data()), 0u);
   MXUser_DestroyExclLock(lock);
}

TEST(MemPoolTest, StdHeapHasNoBase)
{
   MemPool pool;
   ASSERT_TRUE(MemPool_InitStdHeap(&pool));
   EXPECT_EQ(pool.region, nullptr);
   EXPECT_EQ(pool.lock, nullptr);
   char *p = (char *)pool.Calloc(&pool, 3, 5);
   ASSERT_NE(p, nullptr);
   EXPECT_EQ(MemPool_ToOffset(&pool, p), (uint64_t)(uintptr_t)p) << "offset is the address";
   EXPECT_EQ(MemPool_ToPtr(&pool, MemPool_ToOffset(&pool, p)), p);
   EXPECT_EQ(MemPool_ToOffset(&pool, nullptr), 0u);
   pool.Free(&pool, p);
}

// 2^50 bytes, 1125899906842624 in the Panic texts: more than the heap is expected to grant, yet no
// overflow in itself.
const size_t kHuge = (size_t)1 << 50;

TEST(MemPoolDeathTest, StdHeapFailuresPanic)
{
   MemPool pool;
   MemPool_InitStdHeap(&pool);
   // EXPECT_DEATH runs its statement in a child process, so the pool here is unchanged and serves
   // the following cases.
   EXPECT_DEATH(pool.Alloc(&pool, kHuge), "Out of memory trying to allocate 1125899906842624 bytes\\.");
   EXPECT_DEATH(pool.Calloc(&pool, kHuge, 1), "Out of memory trying to allocate 1125899906842624 bytes\\.");
   EXPECT_DEATH(pool.Realloc(&pool, nullptr, kHuge), "Out of memory trying to allocate");
   EXPECT_DEATH(pool.Calloc(&pool, SIZE_MAX / 2, 3),
                "MemPoolStdHeapCalloc: integer overflow \\(9223372036854775807, 3");
}

TEST(MemPoolDeathTest, LockedRegionFailuresPanic)
{
   MXUserExclLock *lock = MXUser_CreateExclLock("memPoolTest", 0xF0000001);
   RegionBuf buf(1024);
   MemPool pool;
   ASSERT_TRUE(MemPool_InitRegionLocked(&pool, buf.Data(), buf.Size(), lock));
   EXPECT_DEATH(pool.Alloc(&pool, 2000), "Out of memory trying to allocate 2000 bytes\\.");
   // The text reports the product of count and size, 100 x 100.
   EXPECT_DEATH(pool.Calloc(&pool, 100, 100), "Out of memory trying to allocate 10000 bytes\\.");
   void *p = pool.Alloc(&pool, 8);
   EXPECT_DEATH(pool.Realloc(&pool, p, 2000), "Out of memory trying to allocate 2000 bytes\\.");
   EXPECT_DEATH(pool.Calloc(&pool, SIZE_MAX / 2, 3), "integer overflow");
   MXUser_DestroyExclLock(lock);
}

TEST(MemRegionDeathTest, DoubleFreePanics)
{
   RegionBuf buf(1024);
   ASSERT_EQ(MemRegion_Init(buf.Data(), 1024), 0);
   void *p = MemRegion_Alloc(buf.Data(), 16);
   // Keeps the first block from merging with the free tail when it is freed, so the second free
   // meets a block of its own that is already marked free.
   MemRegion_Alloc(buf.Data(), 16);
   MemRegion_Free(buf.Data(), p);
   // The pattern leaves the file extension and the line number open, so edits to the allocator do
   // not break the match.
   EXPECT_DEATH(MemRegion_Free(buf.Data(), p), "VERIFY lib/vmdb/memPool(\\.cpp)?:[0-9]+");
}

} // namespace
