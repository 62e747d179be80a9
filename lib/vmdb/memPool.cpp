/*
 * memPool.cpp --
 *
 *    The three MemPool kinds and the region allocator (layout in
 *    memPool.h). The region functions are not re-entrant: the locked kind
 *    serialises them, the unlocked kind relies on its caller's lock.
 *
 *    Region words are read and written through memcpy: a block allocated
 *    directly with MemRegion_Alloc is only 4-byte aligned.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "memPool.h"
#include "panic.h"
#include "vm_assert.h"

namespace {

// Ends the free list. 0 could not serve for that: two links of 0 mark an allocated block.
constexpr int64_t kNone = -1;
constexpr uint64_t kHdr = MEMREGION_BLOCK_HEADER_SIZE;

/* Field offsets inside the region header and a block header. */
enum : size_t {
   kRegionTotal = 0,
   kRegionFreeHead = 8,
   kBlockSize = 0,
   kBlockPrevSize = 8,
   kBlockNext = 16,
   kBlockPrev = 24,
};

// The region stores offsets from its own start and byte counts, not pointers, so its contents hold
// at whatever address it is mapped.
int64_t
MemRegionGet(const void *region, uint64_t off, size_t field)
{
   int64_t v;
   memcpy(&v, (const char *)region + off + field, sizeof v);
   return v;
}

void
MemRegionPut(void *region, uint64_t off, size_t field, int64_t v)
{
   memcpy((char *)region + off + field, &v, sizeof v);
}

uint64_t
MemRegionTotal(const void *region)
{
   return (uint64_t)MemRegionGet(region, 0, kRegionTotal);
}

int64_t
MemRegionHead(const void *region)
{
   return MemRegionGet(region, 0, kRegionFreeHead);
}

uint64_t
MemRegionSize(const void *region, uint64_t b)
{
   return (uint64_t)MemRegionGet(region, b, kBlockSize);
}

bool
MemRegionIsFree(const void *region, uint64_t b)
{
   // A free block has at least one link that is not 0: a list end holds kNone, and offset 0 is the
   // region header, which is not a block.
   return MemRegionGet(region, b, kBlockNext) != 0 ||
          MemRegionGet(region, b, kBlockPrev) != 0;
}

/* Takes a free block out of the free list and marks it allocated. */
void
MemRegionUnlink(void *region, uint64_t b)
{
   int64_t prev = MemRegionGet(region, b, kBlockPrev);
   int64_t next = MemRegionGet(region, b, kBlockNext);
   if (prev == kNone) {
      MemRegionPut(region, 0, kRegionFreeHead, next);
   } else {
      MemRegionPut(region, (uint64_t)prev, kBlockNext, next);
   }
   if (next != kNone) {
      MemRegionPut(region, (uint64_t)next, kBlockPrev, prev);
   }
   MemRegionPut(region, b, kBlockNext, 0);
   MemRegionPut(region, b, kBlockPrev, 0);
}

/* Merges free block b into its physical predecessor a, which keeps its place. */
void
MemRegionMerge(void *region, uint64_t a, uint64_t b)
{
   // The block behind the pair has to learn the new size, because Free uses its kBlockPrevSize to
   // step back to a. At the end of the region there is no such block.
   MemRegionUnlink(region, b);
   uint64_t size = MemRegionSize(region, a) + MemRegionSize(region, b);
   MemRegionPut(region, a, kBlockSize, (int64_t)size);
   if (a + size < MemRegionTotal(region)) {
      MemRegionPut(region, a + size, kBlockPrevSize, (int64_t)size);
   }
}

/*
 * Requests through a pool are rounded to 8 so that every block the
 * containers get stays 8-byte aligned for their 64-bit fields.
 */
bool
MemPoolRoundUp(size_t *size)
{
   // Adding 7 would wrap round and turn a huge request into a tiny one.
   if (*size > SIZE_MAX - 7) {
      return false;
   }
   *size = (*size + 7) & ~(size_t)7;
   return true;
}

[[noreturn]] void
MemPoolOutOfMemory(size_t size)
{
   Panic("Out of memory trying to allocate %zu bytes.", size);
}

} // namespace

extern "C" {

int
MemRegion_Init(void *region, size_t size)
{
   if (size <= 64) {
      return -1;
   }
   MemRegionPut(region, 0, kRegionTotal, (int64_t)size);
   MemRegionPut(region, 0, kRegionFreeHead, MEMREGION_HEADER_SIZE);
   uint64_t b = MEMREGION_HEADER_SIZE;
   // All the space behind the region header starts out as one free block; a kBlockPrevSize of 0
   // says that it has no predecessor.
   MemRegionPut(region, b, kBlockSize, (int64_t)(size - MEMREGION_HEADER_SIZE));
   MemRegionPut(region, b, kBlockPrevSize, 0);
   MemRegionPut(region, b, kBlockNext, kNone);
   MemRegionPut(region, b, kBlockPrev, kNone);
   return 0;
}

// A size of 0 gives a valid block without payload. NULL means that the size would overflow or that
// no free block fits.
void *
MemRegion_Alloc(void *region, size_t n)
{
   if (n > SIZE_MAX - kHdr - 3) {
      return NULL;
   }
   // Rounds up to a multiple of 4: 5 becomes 8.
   uint64_t want = ((uint64_t)n + 3) & ~(uint64_t)3;

   /* The first fitting block, or the next fitting one if it lies lower. */
   int64_t first = kNone;
   int64_t second = kNone;
   for (int64_t b = MemRegionHead(region); b != kNone;
        b = MemRegionGet(region, (uint64_t)b, kBlockNext)) {
      // Block sizes count the header, so it comes off before the comparison.
      if (MemRegionSize(region, (uint64_t)b) - kHdr >= want) {
         if (first == kNone) {
            first = b;
         } else {
            second = b;
            break;
         }
      }
   }
   if (first == kNone) {
      return NULL;
   }
   uint64_t chosen = (uint64_t)(second != kNone && second < first ? second : first);

   uint64_t needed = want + kHdr;
   uint64_t size = MemRegionSize(region, chosen);
   // Splits only if the rest can hold more than a header; otherwise the caller gets the whole
   // block, slack included. The rest, nb, is linked right behind chosen, so unlinking chosen below
   // leaves nb in its place: A, chosen, D becomes A, nb, D.
   if (size - needed > kHdr) {
      uint64_t nb = chosen + needed;
      uint64_t nbSize = size - needed;
      int64_t next = MemRegionGet(region, chosen, kBlockNext);
      MemRegionPut(region, nb, kBlockSize, (int64_t)nbSize);
      MemRegionPut(region, nb, kBlockPrevSize, (int64_t)needed);
      MemRegionPut(region, nb, kBlockNext, next);
      MemRegionPut(region, nb, kBlockPrev, (int64_t)chosen);
      if (next != kNone) {
         MemRegionPut(region, (uint64_t)next, kBlockPrev, (int64_t)nb);
      }
      MemRegionPut(region, chosen, kBlockNext, (int64_t)nb);
      // The block behind the rest must be told its new predecessor's size, or a later merge would
      // step back to the wrong offset.
      if (nb + nbSize < MemRegionTotal(region)) {
         MemRegionPut(region, nb + nbSize, kBlockPrevSize, (int64_t)nbSize);
      }
      MemRegionPut(region, chosen, kBlockSize, (int64_t)needed);
   }
   MemRegionUnlink(region, chosen);
   return (char *)region + chosen + kHdr;
}

// Puts the block at the head of the list and merges it with free neighbours, so no two free blocks
// stay side by side. ptr must come from this region, as its header is found by going back kHdr
// bytes.
void
MemRegion_Free(void *region, void *ptr)
{
   if (ptr == NULL) {
      return;
   }
   uint64_t b = (uint64_t)((char *)ptr - (char *)region) - kHdr;
   /* A second free would put the block on the list twice. */
   VERIFY(!MemRegionIsFree(region, b));

   int64_t head = MemRegionHead(region);
   MemRegionPut(region, b, kBlockPrev, kNone);
   MemRegionPut(region, b, kBlockNext, head);
   if (head != kNone) {
      MemRegionPut(region, (uint64_t)head, kBlockPrev, (int64_t)b);
   }
   MemRegionPut(region, 0, kRegionFreeHead, (int64_t)b);

   // b has to be on the list before either merge. Absorbing succ first means that the second merge
   // hands the whole stretch to the predecessor.
   uint64_t succ = b + MemRegionSize(region, b);
   if (succ < MemRegionTotal(region) && MemRegionIsFree(region, succ)) {
      MemRegionMerge(region, b, succ);
   }
   uint64_t prevSize = (uint64_t)MemRegionGet(region, b, kBlockPrevSize);
   if (prevSize != 0 && MemRegionIsFree(region, b - prevSize)) {
      MemRegionMerge(region, b - prevSize, b);
   }
}

void *
MemRegion_Realloc(void *region, void *ptr, size_t n)
{
   if (ptr == NULL) {
      return MemRegion_Alloc(region, n);
   }
   if (n == 0) {
      MemRegion_Free(region, ptr);
      return NULL;
   }
   uint64_t b = (uint64_t)((char *)ptr - (char *)region) - kHdr;
   uint64_t usable = MemRegionSize(region, b) - kHdr;
   // Any other size moves the block, smaller ones included, so the region needs room for both for
   // a moment. If that fails, the old block is left as it was.
   if (n == usable) {
      return ptr;
   }
   void *q = MemRegion_Alloc(region, n);
   if (q == NULL) {
      return NULL;
   }
   memcpy(q, ptr, n < usable ? n : (size_t)usable);
   MemRegion_Free(region, ptr);
   return q;
}

void *
MemPoolStdHeapAlloc(MemPool *pool, size_t size)
{
   (void)pool;
   void *p = malloc(size);
   // The standard heap panics when memory runs out, so NULL can come back only for size 0. The
   // unlocked region kind returns NULL instead, and its callers must check.
   if (p == NULL && size != 0) {
      MemPoolOutOfMemory(size);
   }
   return p;
}

void *
MemPoolStdHeapCalloc(MemPool *pool, size_t count, size_t size)
{
   (void)pool;
   if (size != 0 && count > SIZE_MAX / size) {
      Panic("%s: integer overflow (%zu, %zu", "MemPoolStdHeapCalloc", count, size);
   }
   void *p = calloc(count, size);
   if (p == NULL && count * size != 0) {
      MemPoolOutOfMemory(count * size);
   }
   return p;
}

void *
MemPoolStdHeapRealloc(MemPool *pool, void *ptr, size_t size)
{
   (void)pool;
   void *p = realloc(ptr, size);
   if (p == NULL && size != 0) {
      MemPoolOutOfMemory(size);
   }
   return p;
}

void
MemPoolStdHeapFree(MemPool *pool, void *ptr)
{
   (void)pool;
   free(ptr);
}

void *
MemPoolRegionAlloc(MemPool *pool, size_t size)
{
   if (!MemPoolRoundUp(&size)) {
      return NULL;
   }
   return MemRegion_Alloc(pool->region, size);
}

void *
MemPoolRegionCalloc(MemPool *pool, size_t count, size_t size)
{
   /* An overflowing product must not hand out a smaller block. */
   if (size != 0 && count > SIZE_MAX / size) {
      return NULL;
   }
   void *p = MemPoolRegionAlloc(pool, count * size);
   if (p != NULL) {
      memset(p, 0, count * size);
   }
   return p;
}

void *
MemPoolRegionRealloc(MemPool *pool, void *ptr, size_t size)
{
   if (!MemPoolRoundUp(&size)) {
      return NULL;
   }
   return MemRegion_Realloc(pool->region, ptr, size);
}

void
MemPoolRegionFree(MemPool *pool, void *ptr)
{
   MemRegion_Free(pool->region, ptr);
}

void *
MemPoolRegionLockedAlloc(MemPool *pool, size_t size)
{
   // The lock covers only the region work and is released before the check, so Panic does not run
   // with it held.
   MXUser_AcquireExclLock(pool->lock);
   void *p = MemPoolRegionAlloc(pool, size);
   MXUser_ReleaseExclLock(pool->lock);
   if (p == NULL) {
      MemPoolOutOfMemory(size);
   }
   return p;
}

void *
MemPoolRegionLockedCalloc(MemPool *pool, size_t count, size_t size)
{
   if (size != 0 && count > SIZE_MAX / size) {
      Panic("%s: integer overflow (%zu, %zu", "MemPoolRegionLockedCalloc", count, size);
   }
   // Cannot be NULL, as the locked Alloc panics instead. The block already belongs to this caller,
   // so clearing it needs no lock.
   void *p = MemPoolRegionLockedAlloc(pool, count * size);
   memset(p, 0, count * size);
   return p;
}

void *
MemPoolRegionLockedRealloc(MemPool *pool, void *ptr, size_t size)
{
   MXUser_AcquireExclLock(pool->lock);
   void *p = MemPoolRegionRealloc(pool, ptr, size);
   MXUser_ReleaseExclLock(pool->lock);
   // For size 0 NULL is the normal result of freeing, not a shortage.
   if (p == NULL && size != 0) {
      MemPoolOutOfMemory(size);
   }
   return p;
}

void
MemPoolRegionLockedFree(MemPool *pool, void *ptr)
{
   MXUser_AcquireExclLock(pool->lock);
   MemRegion_Free(pool->region, ptr);
   MXUser_ReleaseExclLock(pool->lock);
}

bool
MemPool_InitStdHeap(MemPool *pool)
{
   pool->Alloc = MemPoolStdHeapAlloc;
   pool->Calloc = MemPoolStdHeapCalloc;
   pool->Realloc = MemPoolStdHeapRealloc;
   pool->Free = MemPoolStdHeapFree;
   pool->region = NULL;
   pool->lock = NULL;
   return true;
}

// A size of 0 attaches to a region that was set up earlier and leaves its contents alone; any
// other size formats it and drops whatever it held. On failure the pool is left unfilled.
bool
MemPool_InitRegion(MemPool *pool, void *region, size_t size)
{
   if (size != 0 && MemRegion_Init(region, size) != 0) {
      return false;
   }
   pool->Alloc = MemPoolRegionAlloc;
   pool->Calloc = MemPoolRegionCalloc;
   pool->Realloc = MemPoolRegionRealloc;
   pool->Free = MemPoolRegionFree;
   pool->region = region;
   pool->lock = NULL;
   return true;
}

bool
MemPool_InitRegionLocked(MemPool *pool, void *region, size_t size,
                         MXUserExclLock *lock)
{
   // Formatting does not take the lock, so it has to be done before others use the region.
   if (size != 0 && MemRegion_Init(region, size) != 0) {
      return false;
   }
   pool->Alloc = MemPoolRegionLockedAlloc;
   pool->Calloc = MemPoolRegionLockedCalloc;
   pool->Realloc = MemPoolRegionLockedRealloc;
   pool->Free = MemPoolRegionLockedFree;
   pool->region = region;
   pool->lock = lock;
   return true;
}

} // extern "C"

// Four function pointers, region and lock; a new member has to be counted here.
static_assert(sizeof(MemPool) == 6 * sizeof(void *), "MemPool is six words");
