/*
 * svgaHeap.h --
 *
 *    SVGAHeap: ranges of an abstract address space [0, heap size) in
 *    caller-defined units, with free lists segregated by power of two,
 *    splitting on allocation and coalescing on free. The heap never touches
 *    the memory its offsets may describe. Single-threaded: the caller
 *    serialises access.
 */
#pragma once

#include <stdint.h>

#define SVGA_HEAP_NUM_RECORDS 0xFFFE   /* index 0 is "no record" */
#define SVGA_HEAP_MAX_RECORD  0xFFFD
#define SVGA_HEAP_NUM_BUCKETS 32

enum {
   SVGA_HEAP_BLOCK_UNUSED = 0,
   SVGA_HEAP_BLOCK_ALLOCATED = 1,
   SVGA_HEAP_BLOCK_FREE = 2,
};

struct SVGAHeapBlock {
   uint32_t offset;
   uint32_t size;
   uint8_t state;
   uint16_t prev;       /* address order, 0 = none */
   uint16_t next;
   uint16_t prevFree;   /* same bucket, 0 = none */
   uint16_t nextFree;
};

struct SVGAHeap {
   SVGAHeapBlock *blocks;   /* SVGA_HEAP_NUM_RECORDS records */
   uint32_t recordHint;
   uint32_t allocated;
   uint32_t heapSize;
   uint16_t freeList[SVGA_HEAP_NUM_BUCKETS];
};

/* The all-zero handle means nothing is allocated. */
struct SVGAHeapAlloc {
   uint16_t index;
   uint32_t offset;
   uint32_t size;
};

void SVGAHeap_Init(SVGAHeap *heap, uint32_t size);
bool SVGAHeap_Alloc(SVGAHeap *heap, uint32_t size, SVGAHeapAlloc *handle);
void SVGAHeap_Free(SVGAHeap *heap, SVGAHeapAlloc *handle);
void SVGAHeap_GetStats(const SVGAHeap *heap, uint32_t *allocated, uint32_t *free);
void SVGAHeap_Destroy(SVGAHeap *heap);
