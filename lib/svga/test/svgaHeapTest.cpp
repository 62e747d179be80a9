/*
 * Range heap and slab allocator: allocation order, splitting, coalescing
 * and the fatal paths.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <vector>

#include "svgaHeap.h"
#include "svgaSlab.h"

namespace {

struct Heap {
   SVGAHeap heap;
   explicit Heap(uint32_t size) { SVGAHeap_Init(&heap, size); }
   ~Heap() { SVGAHeap_Destroy(&heap); }
   SVGAHeapAlloc Alloc(uint32_t size)
   {
      SVGAHeapAlloc h;
      EXPECT_TRUE(SVGAHeap_Alloc(&heap, size, &h)) << "size " << size;
      return h;
   }
   uint32_t Allocated()
   {
      uint32_t a, f;
      SVGAHeap_GetStats(&heap, &a, &f);
      EXPECT_EQ(a + f, heap.heapSize);
      return a;
   }
};

TEST(SVGAHeap, WholeHeapThenExhaustedThenSplitInOrder)
{
   Heap h(100);
   SVGAHeapAlloc all = h.Alloc(100);
   EXPECT_EQ(all.offset, 0u);
   EXPECT_EQ(all.size, 100u);

   SVGAHeapAlloc none;
   EXPECT_FALSE(SVGAHeap_Alloc(&h.heap, 1, &none));
   EXPECT_EQ(none.index, 0);
   EXPECT_EQ(none.offset, 0u);
   EXPECT_EQ(none.size, 0u);

   SVGAHeap_Free(&h.heap, &all);
   EXPECT_EQ(all.index, 0);   /* the handle is zeroed */
   SVGAHeapAlloc a = h.Alloc(60);
   SVGAHeapAlloc b = h.Alloc(40);
   EXPECT_EQ(a.offset, 0u);
   EXPECT_EQ(b.offset, 60u);
   EXPECT_EQ(h.Allocated(), 100u);
}

TEST(SVGAHeap, SizeZeroFailsAndZeroHandleFreesNothing)
{
   Heap h(16);
   SVGAHeapAlloc x;
   EXPECT_FALSE(SVGAHeap_Alloc(&h.heap, 0, &x));
   SVGAHeapAlloc zero = {};
   SVGAHeap_Free(&h.heap, &zero);
   EXPECT_EQ(h.Allocated(), 0u);
   EXPECT_EQ(h.Alloc(16).offset, 0u);
}

TEST(SVGAHeap, TooSmallBucketHeadMovesToNextBucket)
{
   /* Free blocks of 4 (bucket 2, offset 0) and 8 (bucket 3, offset 5). */
   Heap h(14);
   SVGAHeapAlloc four = h.Alloc(4);
   SVGAHeapAlloc sep1 = h.Alloc(1);
   SVGAHeapAlloc eight = h.Alloc(8);
   SVGAHeapAlloc sep2 = h.Alloc(1);
   SVGAHeap_Free(&h.heap, &four);
   SVGAHeap_Free(&h.heap, &eight);

   SVGAHeapAlloc five = h.Alloc(5);
   EXPECT_EQ(five.offset, 5u);
   EXPECT_EQ(five.size, 5u);
   EXPECT_EQ(h.Allocated(), 7u);

   /* What is left of the 8 is a free 3 right after the 5. */
   SVGAHeapAlloc three = h.Alloc(3);
   EXPECT_EQ(three.offset, 10u);
   EXPECT_EQ(three.size, 3u);
   SVGAHeapAlloc rest = h.Alloc(4);
   EXPECT_EQ(rest.offset, 0u);
   SVGAHeapAlloc more;
   EXPECT_FALSE(SVGAHeap_Alloc(&h.heap, 1, &more));
   (void)sep1;
   (void)sep2;
}

TEST(SVGAHeap, NeighboursCoalesceInEitherOrder)
{
   for (bool leftFirst : {true, false}) {
      SCOPED_TRACE(leftFirst ? "left first" : "right first");
      Heap h(64);
      SVGAHeapAlloc a = h.Alloc(10);
      SVGAHeapAlloc b = h.Alloc(20);
      SVGAHeapAlloc c = h.Alloc(34);
      SVGAHeap_Free(&h.heap, leftFirst ? &a : &b);
      SVGAHeap_Free(&h.heap, leftFirst ? &b : &a);
      /* 30 units fit only when the two ranges merged back into one. */
      SVGAHeapAlloc ab = h.Alloc(30);
      EXPECT_EQ(ab.offset, 0u);
      SVGAHeap_Free(&h.heap, &ab);
      SVGAHeap_Free(&h.heap, &c);
      EXPECT_EQ(h.Allocated(), 0u);
      EXPECT_EQ(h.Alloc(64).offset, 0u);
   }
}

TEST(SVGAHeap, ManyRangesFreedInScrambledOrderMergeIntoOne)
{
   Heap h(1000);
   std::vector<SVGAHeapAlloc> v;
   for (uint32_t i = 0; i < 100; i++) {
      v.push_back(h.Alloc(10));
      EXPECT_EQ(v.back().offset, i * 10);
   }
   for (uint32_t i = 0; i < 100; i++) {
      SVGAHeap_Free(&h.heap, &v[(i * 37) % 100]);
   }
   EXPECT_EQ(h.Allocated(), 0u);
   EXPECT_EQ(h.Alloc(1000).offset, 0u);
}

TEST(SVGAHeap, WithoutASpareRecordTheWholeBlockIsHandedOut)
{
   /* Record 1 and 65532 split-off records are all in use after this. */
   Heap h(70000);
   for (uint32_t i = 0; i < SVGA_HEAP_MAX_RECORD - 1; i++) {
      SVGAHeapAlloc a;
      ASSERT_TRUE(SVGAHeap_Alloc(&h.heap, 1, &a)) << i;
      ASSERT_EQ(a.offset, i);
   }
   SVGAHeapAlloc last = h.Alloc(1);
   EXPECT_EQ(last.offset, SVGA_HEAP_MAX_RECORD - 1u);
   EXPECT_EQ(last.size, 70000u - (SVGA_HEAP_MAX_RECORD - 1u));
   EXPECT_EQ(h.Allocated(), 70000u);

   /* Freeing it frees no record (its neighbours stay), so it comes whole again. */
   SVGAHeap_Free(&h.heap, &last);
   SVGAHeapAlloc again = h.Alloc(1);
   EXPECT_EQ(again.size, 70000u - (SVGA_HEAP_MAX_RECORD - 1u));
}

void
DoubleFree()
{
   Heap h(10);
   SVGAHeapAlloc a = h.Alloc(5);
   SVGAHeapAlloc copy = a;
   SVGAHeap_Free(&h.heap, &a);
   SVGAHeap_Free(&h.heap, &copy);
}

void
FreeWithWrongSize()
{
   Heap h(10);
   SVGAHeapAlloc a = h.Alloc(5);
   a.size = 4;
   SVGAHeap_Free(&h.heap, &a);
}

void
FreeZeroIndexWithOffset()
{
   Heap h(10);
   SVGAHeapAlloc bad = {0, 3, 0};
   SVGAHeap_Free(&h.heap, &bad);
}

TEST(SVGAHeapDeath, DoubleFreeAndForgedHandlesStop)
{
   const char *pattern = "VERIFY lib/svga/svgaHeap(\\.cpp)?:[0-9]+";
   EXPECT_DEATH(DoubleFree(), pattern);
   EXPECT_DEATH(FreeWithWrongSize(), pattern);
   EXPECT_DEATH(FreeZeroIndexWithOffset(), pattern);
}

struct Slab {
   SVGASlab slab;
   alignas(64) uint8_t mem[640];
   Slab()
   {
      SVGASlab_Init(&slab, 64);
      EXPECT_EQ(SVGASlab_AddSegment(&slab, mem, sizeof mem), 0);
   }
   ~Slab()
   {
      while (slab.numSegments > 0) {
         SVGASlab_RemoveSegment(&slab);
      }
   }
};

TEST(SVGASlab, TenElementsInOrderThenFull)
{
   Slab s;
   EXPECT_FALSE(SVGASlab_IsFull(&s.slab));
   for (int i = 0; i < 10; i++) {
      EXPECT_EQ(SVGASlab_Alloc(&s.slab), s.mem + 64 * i);
   }
   EXPECT_TRUE(SVGASlab_IsFull(&s.slab));
}

TEST(SVGASlab, FreedElementIsFoundAfterTheSearchWraps)
{
   Slab s;
   for (int i = 0; i < 10; i++) {
      SVGASlab_Alloc(&s.slab);
   }
   SVGASlab_Free(&s.slab, s.mem + 3 * 64);
   EXPECT_FALSE(SVGASlab_IsFull(&s.slab));
   EXPECT_EQ(SVGASlab_Alloc(&s.slab), s.mem + 3 * 64);
}

TEST(SVGASlab, SecondSegmentServesWhenFirstIsFullAndRemoveGivesItsBase)
{
   Slab s;
   alignas(64) uint8_t more[130];   /* two elements; the tail is unused */
   EXPECT_EQ(SVGASlab_AddSegment(&s.slab, more, sizeof more), 0);
   for (int i = 0; i < 10; i++) {
      SVGASlab_Alloc(&s.slab);
   }
   EXPECT_EQ(SVGASlab_Alloc(&s.slab), more);
   EXPECT_EQ(SVGASlab_Alloc(&s.slab), more + 64);
   EXPECT_TRUE(SVGASlab_IsFull(&s.slab));
   EXPECT_EQ(SVGASlab_RemoveSegment(&s.slab), more);
   EXPECT_EQ(s.slab.numSegments, 1u);
}

TEST(SVGASlab, NoSegmentCountsAsFull)
{
   SVGASlab slab;
   SVGASlab_Init(&slab, 8);
   EXPECT_TRUE(SVGASlab_IsFull(&slab));
}

void
AllocEleven()
{
   Slab s;
   for (int i = 0; i < 11; i++) {
      SVGASlab_Alloc(&s.slab);
   }
}

void
FreeForeignPointer()
{
   Slab s;
   uint8_t other[8];
   SVGASlab_Free(&s.slab, other);
}

void
FreeMisalignedPointer()
{
   Slab s;
   SVGASlab_Alloc(&s.slab);
   SVGASlab_Free(&s.slab, s.mem + 1);
}

void
FreeTwice()
{
   Slab s;
   SVGASlab_Alloc(&s.slab);
   SVGASlab_Alloc(&s.slab);
   SVGASlab_Free(&s.slab, s.mem + 64);
   SVGASlab_Free(&s.slab, s.mem + 64);
}

void
AddOverlappingSegment()
{
   Slab s;
   SVGASlab_AddSegment(&s.slab, s.mem + 320, 64);
}

void
AddThirtyThreeSegments()
{
   static uint8_t mem[33 * 64];
   SVGASlab slab;
   SVGASlab_Init(&slab, 64);
   for (int i = 0; i < 33; i++) {
      SVGASlab_AddSegment(&slab, mem + i * 64, 64);
   }
}

void
RemoveFromEmptySlab()
{
   SVGASlab slab;
   SVGASlab_Init(&slab, 64);
   SVGASlab_RemoveSegment(&slab);
}

TEST(SVGASlabDeath, ExhaustionAndBadFreesStop)
{
   EXPECT_DEATH(AllocEleven(), "SVGASlab: No space on slab!");
   EXPECT_DEATH(FreeForeignPointer(),
                "SVGASlab: Attempt to free pointer from unknown segment");
   const char *pattern = "VERIFY lib/svga/svgaSlab(\\.cpp)?:[0-9]+";
   EXPECT_DEATH(FreeMisalignedPointer(), pattern);
   EXPECT_DEATH(FreeTwice(), pattern);
   EXPECT_DEATH(AddOverlappingSegment(), pattern);
   EXPECT_DEATH(AddThirtyThreeSegments(), pattern);
   EXPECT_DEATH(RemoveFromEmptySlab(), pattern);
}

} // namespace
