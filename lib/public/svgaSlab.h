/*
 * svgaSlab.h --
 *
 *    SVGASlab: fixed-size elements handed out from up to 32 caller-supplied
 *    memory segments, one bitmap per segment. Segments are added and
 *    removed at the end of the array. Single-threaded: the caller
 *    serialises access. Running out of elements is fatal.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "bitvector.h"

#define SVGA_SLAB_MAX_SEGMENTS 32

struct SVGASlabSegment {
   uint64_t capacity;    /* elements */
   uint64_t used;        /* elements */
   uint8_t *base;
   uint32_t hint;        /* next element index to try */
   BitVector *bitmap;    /* set = in use */
};

struct SVGASlab {
   uint64_t elementSize;
   uint32_t numSegments;
   uint32_t startSegment;
   SVGASlabSegment segments[SVGA_SLAB_MAX_SEGMENTS];
};

void SVGASlab_Init(SVGASlab *slab, uint64_t elementSize);
int SVGASlab_AddSegment(SVGASlab *slab, void *memory, uint64_t byteSize);
void *SVGASlab_RemoveSegment(SVGASlab *slab);
void *SVGASlab_Alloc(SVGASlab *slab);
void SVGASlab_Free(SVGASlab *slab, void *ptr);
bool SVGASlab_IsFull(const SVGASlab *slab);
