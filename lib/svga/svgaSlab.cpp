/*
 * svgaSlab.cpp --
 *
 *    The slab allocator: each segment is an array of equal elements with a
 *    bitmap of those in use. Searches start at the segment that served last
 *    and, inside it, just past the element handed out last, so that a run
 *    of allocations is linear.
 */
#include <stdlib.h>
#include <string.h>

#include "panic.h"
#include "svgaSlab.h"
#include "vm_assert.h"

void
SVGASlab_Init(SVGASlab *slab, uint64_t elementSize)
{
   VERIFY(elementSize != 0);
   memset(slab, 0, sizeof *slab);
   slab->elementSize = elementSize;
}

int
SVGASlab_AddSegment(SVGASlab *slab, void *memory, uint64_t byteSize)
{
   /* A 33rd segment would be written past the record's array. */
   VERIFY(slab->numSegments < SVGA_SLAB_MAX_SEGMENTS);
   uintptr_t start = (uintptr_t)memory;
   uintptr_t end = start + byteSize;

   VERIFY(end >= start);
   for (uint32_t i = 0; i < slab->numSegments; i++) {
      const SVGASlabSegment *s = &slab->segments[i];
      uintptr_t sStart = (uintptr_t)s->base;
      uintptr_t sEnd = sStart + s->capacity * slab->elementSize;
      VERIFY(end <= sStart || start >= sEnd);
   }

   SVGASlabSegment *seg = &slab->segments[slab->numSegments];
   memset(seg, 0, sizeof *seg);
   seg->capacity = byteSize / slab->elementSize;
   seg->base = (uint8_t *)memory;
   seg->bitmap = BitVector_Alloc(seg->capacity);
   slab->numSegments++;
   return 0;
}

void *
SVGASlab_RemoveSegment(SVGASlab *slab)
{
   /* With no segment the last one would be read before the array. */
   VERIFY(slab->numSegments > 0);
   SVGASlabSegment *seg = &slab->segments[slab->numSegments - 1];
   void *base = seg->base;

   BitVector_Free(seg->bitmap);
   memset(seg, 0, sizeof *seg);
   slab->numSegments--;
   return base;
}

void *
SVGASlab_Alloc(SVGASlab *slab)
{
   for (uint32_t i = 0; i < SVGA_SLAB_MAX_SEGMENTS; i++) {
      uint32_t s = (slab->startSegment + i) % SVGA_SLAB_MAX_SEGMENTS;
      SVGASlabSegment *seg = &slab->segments[s];
      if (seg->capacity == 0 || seg->used >= seg->capacity) {
         continue;
      }

      uint64_t bit;
      bool found = BitVector_NextBit(seg->bitmap, seg->hint, false, &bit) ||
                   BitVector_NextBit(seg->bitmap, 0, false, &bit);
      VERIFY(found);   /* used < capacity promises a clear bit */
      BitVector_Set(seg->bitmap, bit);
      seg->hint = (uint32_t)(bit + 1);
      seg->used++;
      slab->startSegment = s;
      return seg->base + bit * slab->elementSize;
   }
   Panic("SVGASlab: No space on slab!");
}

void
SVGASlab_Free(SVGASlab *slab, void *ptr)
{
   uintptr_t p = (uintptr_t)ptr;

   for (uint32_t i = 0; i < slab->numSegments; i++) {
      SVGASlabSegment *seg = &slab->segments[i];
      uintptr_t base = (uintptr_t)seg->base;
      if (p < base || p >= base + seg->capacity * slab->elementSize) {
         continue;
      }
      uint64_t offset = p - base;
      VERIFY(offset % slab->elementSize == 0);
      uint64_t index = offset / slab->elementSize;
      VERIFY(index < seg->capacity);
      VERIFY(seg->used > 0);
      VERIFY(BitVector_Test(seg->bitmap, index));
      BitVector_Clear(seg->bitmap, index);
      seg->used--;
      return;
   }
   Panic("SVGASlab: Attempt to free pointer from unknown segment\n");
}

bool
SVGASlab_IsFull(const SVGASlab *slab)
{
   for (uint32_t i = 0; i < slab->numSegments; i++) {
      if (slab->segments[i].used < slab->segments[i].capacity) {
         return false;
      }
   }
   return true;
}
