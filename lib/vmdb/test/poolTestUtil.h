/*
 * Test helpers for the VMDB containers: a region invariant checker, live
 * block counts, a counting heap pool and an 8-aligned region buffer.
 */
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "memPool.h"

namespace pooltest {

// Offsets count bytes from the region start. Copying the word out avoids any alignment or aliasing
// demand on the region memory.
inline int64_t
Word(const void *region, uint64_t off)
{
   int64_t v;
   memcpy(&v, (const char *)region + off, sizeof v);
   return v;
}

struct BlockInfo {
   uint64_t off;
   uint64_t size;
   uint64_t prevSize;
   int64_t next;
   int64_t prev;
   // A used block has zero in both links. A free one cannot, because the list ends in -1 and no
   // block starts at offset 0.
   bool Free() const { return next != 0 || prev != 0; }
};

// Starts at offset 32, past the region header, and steps by each block's own size until the total
// held in word 0.
inline std::vector<BlockInfo>
Blocks(const void *region)
{
   std::vector<BlockInfo> out;
   uint64_t total = (uint64_t)Word(region, 0);
   for (uint64_t off = 32; off < total;) {
      BlockInfo b{off, (uint64_t)Word(region, off), (uint64_t)Word(region, off + 8),
                  Word(region, off + 16), Word(region, off + 24)};
      out.push_back(b);
      // A size below 32 cannot cover the four header words, and a zero size would loop forever.
      // The bad block is still returned so that CheckRegion can report it.
      if (b.size < 32) {
         break;
      }
      off += b.size;
   }
   return out;
}

/* Every rule a formatted region keeps between calls. */
inline ::testing::AssertionResult
CheckRegion(const void *region)
{
   uint64_t total = (uint64_t)Word(region, 0);
   std::vector<BlockInfo> blocks = Blocks(region);
   uint64_t end = 32;
   uint64_t prevSize = 0;
   bool prevFree = false;
   std::set<uint64_t> freeBlocks;
   for (const BlockInfo &b : blocks) {
      if (b.off != end || b.size < 32) {
         return ::testing::AssertionFailure() << "block at " << b.off << " size " << b.size
                                              << " does not tile (expected at " << end << ")";
      }
      if (b.prevSize != prevSize) {
         return ::testing::AssertionFailure() << "block at " << b.off << " prev size "
                                              << b.prevSize << " != " << prevSize;
      }
      // Two free blocks in a row mean that a free did not merge them.
      if (b.Free() && prevFree) {
         return ::testing::AssertionFailure() << "free neighbours at " << b.off;
      }
      if (b.Free()) {
         freeBlocks.insert(b.off);
      }
      prevFree = b.Free();
      prevSize = b.size;
      end += b.size;
   }
   if (end != total) {
      return ::testing::AssertionFailure() << "blocks end at " << end << ", region at " << total;
   }
   std::set<uint64_t> listed;
   int64_t prev = -1;
   // Membership is tested before the links of f are read, so a stray offset is not followed. The
   // failed second insert ends the walk on a cycle.
   for (int64_t f = Word(region, 8); f != -1; f = Word(region, (uint64_t)f + 16)) {
      if (!freeBlocks.count((uint64_t)f) || !listed.insert((uint64_t)f).second) {
         return ::testing::AssertionFailure() << "free list holds " << f;
      }
      if (Word(region, (uint64_t)f + 24) != prev) {
         return ::testing::AssertionFailure() << "free list back link of " << f;
      }
      prev = f;
   }
   // Catches a block marked free that the list does not reach.
   if (listed != freeBlocks) {
      return ::testing::AssertionFailure() << listed.size() << " listed, "
                                           << freeBlocks.size() << " free";
   }
   return ::testing::AssertionSuccess();
}

inline size_t
LiveBlocks(const void *region)
{
   size_t n = 0;
   for (const BlockInfo &b : Blocks(region)) {
      n += !b.Free();
   }
   return n;
}

/* A heap pool that counts its live allocations. */
inline int64_t g_live = 0;

inline void *
CountingAlloc(MemPool *, size_t n)
{
   g_live++;
   // malloc(0) may return null, which a caller could take for failure, so at least one byte is
   // requested.
   return malloc(n ? n : 1);
}

inline void *
CountingCalloc(MemPool *, size_t c, size_t n)
{
   g_live++;
   return calloc(c ? c : 1, n ? n : 1);
}

inline void *
CountingRealloc(MemPool *, void *p, size_t n)
{
   // A null p makes this an allocation. With n == 0 as well, the increment and the decrement below
   // cancel out.
   if (p == nullptr) {
      g_live++;
   }
   if (n == 0) {
      free(p);
      g_live--;
      return nullptr;
   }
   return realloc(p, n);
}

inline void
CountingFree(MemPool *, void *p)
{
   if (p != nullptr) {
      g_live--;
      free(p);
   }
}

// The standard setup runs first, as the four counting hooks then replace its own. The pools share
// g_live, so a test resets it before counting.
inline MemPool
CountingPool()
{
   MemPool pool{};
   MemPool_InitStdHeap(&pool);
   pool.Alloc = CountingAlloc;
   pool.Calloc = CountingCalloc;
   pool.Realloc = CountingRealloc;
   pool.Free = CountingFree;
   return pool;
}

/* An 8-aligned block for a region pool, copyable to another address. */
struct RegionBuf {
   std::vector<uint64_t> words;
   // Rounds up to whole words: 13 bytes become 2 words, and Size() reports 16.
   explicit RegionBuf(size_t bytes) : words((bytes + 7) / 8) {}
   void *Data() { return words.data(); }
   size_t Size() const { return words.size() * 8; }
};

} // namespace pooltest
