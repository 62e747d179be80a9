/*
 * memPool.h --
 *
 *    MemPool: the allocator record through which every VMDB container
 *    allocates, and the region allocator behind its region kinds.
 *
 *    Users copy the whole record by value and always call its functions
 *    with a pointer to their copy. Containers store links as offsets from
 *    `region` (null for the standard heap, so an offset equals the
 *    address); offset 0 always means "none".
 *
 *    Kinds:
 *      standard heap   never returns null for a non-zero request (Panic)
 *      region          returns null when the block is full
 *      locked region   takes `lock` around every call; never returns null
 *
 *    Region layout (all words 64-bit, machine order; links are offsets
 *    from the start of the block, -1 = none):
 *
 *      region header, offset 0, 32 bytes
 *        0   8  total size of the block
 *        8   8  first free block, -1 when none
 *       16  16  not used by the allocator
 *      block header, in front of every block, 32 bytes
 *        0   8  size including this header
 *        8   8  size of the block physically before, 0 for the first
 *       16   8  next free block; 0 while allocated
 *       24   8  previous free block; 0 while allocated
 *
 *    Blocks tile offset 32 to the total size; a block is free exactly when
 *    one of its links is non-zero; the free list is unordered, freed
 *    blocks go to its front.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "mxuser.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MemPool MemPool;

struct MemPool {
   void *(*Alloc)(MemPool *pool, size_t size);
   void *(*Calloc)(MemPool *pool, size_t count, size_t size);
   void *(*Realloc)(MemPool *pool, void *ptr, size_t size);
   void (*Free)(MemPool *pool, void *ptr);
   void *region;
   MXUserExclLock *lock;
};

#define MEMREGION_HEADER_SIZE 32
#define MEMREGION_BLOCK_HEADER_SIZE 32

bool MemPool_InitStdHeap(MemPool *pool);
/*
 * A size of 0 attaches to a block formatted earlier (possibly at another
 * address). The block must be 8-byte aligned.
 */
bool MemPool_InitRegion(MemPool *pool, void *region, size_t size);
bool MemPool_InitRegionLocked(MemPool *pool, void *region, size_t size,
                              MXUserExclLock *lock);

int MemRegion_Init(void *region, size_t size);
void *MemRegion_Alloc(void *region, size_t size);
void MemRegion_Free(void *region, void *ptr);
void *MemRegion_Realloc(void *region, void *ptr, size_t size);

/* The slot functions, for users that compare or wrap them. */
void *MemPoolStdHeapAlloc(MemPool *pool, size_t size);
void *MemPoolStdHeapCalloc(MemPool *pool, size_t count, size_t size);
void *MemPoolStdHeapRealloc(MemPool *pool, void *ptr, size_t size);
void MemPoolStdHeapFree(MemPool *pool, void *ptr);
void *MemPoolRegionAlloc(MemPool *pool, size_t size);
void *MemPoolRegionCalloc(MemPool *pool, size_t count, size_t size);
void *MemPoolRegionRealloc(MemPool *pool, void *ptr, size_t size);
void MemPoolRegionFree(MemPool *pool, void *ptr);
void *MemPoolRegionLockedAlloc(MemPool *pool, size_t size);
void *MemPoolRegionLockedCalloc(MemPool *pool, size_t count, size_t size);
void *MemPoolRegionLockedRealloc(MemPool *pool, void *ptr, size_t size);
void MemPoolRegionLockedFree(MemPool *pool, void *ptr);

/* Offset <-> pointer under a pool's base; 0 and null stand for none. */
static inline uint64_t
MemPool_ToOffset(const MemPool *pool, const void *ptr)
{
   return ptr != NULL ? (uint64_t)((uintptr_t)ptr - (uintptr_t)pool->region) : 0;
}

static inline void *
MemPool_ToPtr(const MemPool *pool, uint64_t offset)
{
   return offset != 0 ? (void *)((uintptr_t)pool->region + (uintptr_t)offset) : NULL;
}

#ifdef __cplusplus
}
#endif
