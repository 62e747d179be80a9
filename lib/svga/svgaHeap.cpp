/*
 * svgaHeap.cpp --
 *
 *    The range heap. Every range of [0, heap size) is one block record;
 *    blocks are chained in address order (always touching) and free blocks
 *    also in the bucket of floor(log2 size). Records live in one table
 *    indexed by 16 bits so that handles and links stay small. Integrity
 *    checks end in Panic: a broken chain means a caller freed twice or
 *    scribbled over the heap, and continuing would hand out overlapping
 *    ranges.
 */
#include <stdlib.h>
#include <string.h>

#include "svgaHeap.h"
#include "util.h"
#include "vm_assert.h"

static uint32_t
SVGAHeapBucket(uint32_t size)
{
   return 31 - (uint32_t)__builtin_clz(size);
}

static void
SVGAHeapPushFree(SVGAHeap *heap, uint16_t index)
{
   SVGAHeapBlock *b = &heap->blocks[index];
   uint32_t k = SVGAHeapBucket(b->size);
   uint16_t head = heap->freeList[k];

   b->state = SVGA_HEAP_BLOCK_FREE;
   b->prevFree = 0;
   b->nextFree = head;
   if (head != 0) {
      heap->blocks[head].prevFree = index;
   }
   heap->freeList[k] = index;
}

static void
SVGAHeapUnlinkFree(SVGAHeap *heap, uint16_t index)
{
   SVGAHeapBlock *b = &heap->blocks[index];

   if (b->nextFree != 0) {
      SVGAHeapBlock *n = &heap->blocks[b->nextFree];
      VERIFY(n->state == SVGA_HEAP_BLOCK_FREE && n->prevFree == index);
      n->prevFree = b->prevFree;
   }
   if (b->prevFree != 0) {
      SVGAHeapBlock *p = &heap->blocks[b->prevFree];
      VERIFY(p->state == SVGA_HEAP_BLOCK_FREE && p->nextFree == index);
      p->nextFree = b->nextFree;
   } else {
      uint32_t k = SVGAHeapBucket(b->size);
      VERIFY(heap->freeList[k] == index);
      heap->freeList[k] = b->nextFree;
   }
   b->prevFree = 0;
   b->nextFree = 0;
}

/* An unused record at the hint, after it, or before it; 0 when none. */
static uint16_t
SVGAHeapFindRecord(const SVGAHeap *heap)
{
   uint32_t hint = heap->recordHint;

   if (hint < 1 || hint > SVGA_HEAP_MAX_RECORD) {
      hint = 1;
   }
   for (uint32_t i = hint; i <= SVGA_HEAP_MAX_RECORD; i++) {
      if (heap->blocks[i].state == SVGA_HEAP_BLOCK_UNUSED) {
         return (uint16_t)i;
      }
   }
   for (uint32_t i = 1; i < hint; i++) {
      if (heap->blocks[i].state == SVGA_HEAP_BLOCK_UNUSED) {
         return (uint16_t)i;
      }
   }
   return 0;
}

void
SVGAHeap_Init(SVGAHeap *heap, uint32_t size)
{
   VERIFY(size >= 1);
   memset(heap, 0, sizeof *heap);
   heap->blocks = (SVGAHeapBlock *)Util_SafeCalloc(SVGA_HEAP_NUM_RECORDS,
                                                   sizeof(SVGAHeapBlock));
   heap->heapSize = size;
   heap->blocks[1].offset = 0;
   heap->blocks[1].size = size;
   SVGAHeapPushFree(heap, 1);
   heap->recordHint = 1;
}

bool
SVGAHeap_Alloc(SVGAHeap *heap, uint32_t size, SVGAHeapAlloc *handle)
{
   uint16_t index = 0;

   memset(handle, 0, sizeof *handle);
   if (size == 0) {
      return false;
   }

   /*
    * Only each bucket's head is looked at: within size's own bucket the
    * head may be too small, but any block of a higher bucket fits.
    */
   for (uint32_t k = SVGAHeapBucket(size); k < SVGA_HEAP_NUM_BUCKETS; k++) {
      uint16_t head = heap->freeList[k];
      if (head == 0) {
         continue;
      }
      const SVGAHeapBlock *h = &heap->blocks[head];
      VERIFY(h->state == SVGA_HEAP_BLOCK_FREE && h->size != 0 &&
             SVGAHeapBucket(h->size) == k);
      if (h->size >= size) {
         index = head;
         break;
      }
   }
   if (index == 0) {
      return false;
   }

   SVGAHeapUnlinkFree(heap, index);
   SVGAHeapBlock *b = &heap->blocks[index];

   if (b->size > size) {
      uint16_t rest = SVGAHeapFindRecord(heap);
      /* With no record to spare the whole block goes to the caller. */
      if (rest != 0) {
         SVGAHeapBlock *r = &heap->blocks[rest];
         r->offset = b->offset + size;
         r->size = b->size - size;
         r->prev = index;
         r->next = b->next;
         if (b->next != 0) {
            heap->blocks[b->next].prev = rest;
         }
         b->next = rest;
         b->size = size;
         SVGAHeapPushFree(heap, rest);
         heap->recordHint = rest;
      }
   }

   b->state = SVGA_HEAP_BLOCK_ALLOCATED;
   uint32_t total = heap->allocated + b->size;
   VERIFY(b->offset < heap->heapSize);
   VERIFY(b->size <= heap->heapSize);
   VERIFY(b->offset + (uint64_t)b->size <= heap->heapSize);
   VERIFY(total >= heap->allocated && total <= heap->heapSize);
   heap->allocated = total;

   handle->index = index;
   handle->offset = b->offset;
   handle->size = b->size;
   return true;
}

/* Merges the free neighbour other into block index, freeing other's record. */
static void
SVGAHeapMerge(SVGAHeap *heap, uint16_t index, uint16_t other, bool otherIsPrev)
{
   SVGAHeapBlock *b = &heap->blocks[index];
   SVGAHeapBlock *o = &heap->blocks[other];

   VERIFY(o->size != 0);
   SVGAHeapUnlinkFree(heap, other);
   if (otherIsPrev) {
      VERIFY(o->next == index && o->offset + (uint64_t)o->size == b->offset);
      VERIFY(b->size + (uint64_t)o->size <= heap->heapSize);
      b->offset = o->offset;
      b->size += o->size;
      b->prev = o->prev;
      if (b->prev != 0) {
         VERIFY(heap->blocks[b->prev].next == other);
         heap->blocks[b->prev].next = index;
      }
   } else {
      VERIFY(o->prev == index && b->offset + (uint64_t)b->size == o->offset);
      VERIFY(b->size + (uint64_t)o->size <= heap->heapSize);
      b->size += o->size;
      b->next = o->next;
      if (b->next != 0) {
         VERIFY(heap->blocks[b->next].prev == other);
         heap->blocks[b->next].prev = index;
      }
   }
   memset(o, 0, sizeof *o);
}

void
SVGAHeap_Free(SVGAHeap *heap, SVGAHeapAlloc *handle)
{
   if (handle->index == 0) {
      VERIFY(handle->offset == 0 && handle->size == 0);
      return;
   }

   uint16_t index = handle->index;
   VERIFY(index <= SVGA_HEAP_MAX_RECORD);
   SVGAHeapBlock *b = &heap->blocks[index];
   VERIFY(b->offset == handle->offset && b->size == handle->size);
   VERIFY(b->state == SVGA_HEAP_BLOCK_ALLOCATED);
   VERIFY(b->size != 0);
   VERIFY(b->offset + (uint64_t)b->size <= heap->heapSize);
   VERIFY(heap->allocated >= b->size);
   VERIFY(b->prevFree == 0 && b->nextFree == 0 &&
          heap->freeList[SVGAHeapBucket(b->size)] != index);

   heap->allocated -= b->size;
   if (b->prev != 0 && heap->blocks[b->prev].state == SVGA_HEAP_BLOCK_FREE) {
      SVGAHeapMerge(heap, index, b->prev, true);
   }
   if (b->next != 0 && heap->blocks[b->next].state == SVGA_HEAP_BLOCK_FREE) {
      SVGAHeapMerge(heap, index, b->next, false);
   }
   SVGAHeapPushFree(heap, index);
   memset(handle, 0, sizeof *handle);
}

void
SVGAHeap_GetStats(const SVGAHeap *heap, uint32_t *allocated, uint32_t *free)
{
   if (allocated != NULL) {
      *allocated = heap->allocated;
   }
   if (free != NULL) {
      *free = heap->heapSize - heap->allocated;
   }
}

void
SVGAHeap_Destroy(SVGAHeap *heap)
{
   ::free(heap->blocks);
   heap->blocks = NULL;
}
