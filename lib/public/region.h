/*
 * region.h --
 *
 *    A set of pixels as a list of pairwise disjoint, non-empty rectangles
 *    with a lazily recomputed bounding box, used for damage. Optional limits
 *    bound the rectangle count (the region then falls back to a coarse grid
 *    that covers at least the same pixels), snap added rectangles outward
 *    to a tile grid and clip them to a fixed rectangle.
 *
 *    The record is plain and owned by its user; callers walk `count` and
 *    `rects` directly (their order carries no meaning). No locking: the
 *    owner serialises access.
 */
#pragma once

#include <stdint.h>

#include "rect.h"

struct Region {
   uint32_t count;        /* rectangles in use */
   uint32_t capacity;     /* rectangles the array holds */
   Rect *rects;
   bool bboxValid;
   Rect bbox;             /* all zeros for an empty region */
   bool limitsActive;     /* one of the limits below is in force */
   uint32_t maxRects;     /* 0: none */
   uint32_t tileSize;     /* 0: none; meant to be a power of two */
   uint32_t tileShift;    /* the tile used is 1 << tileShift */
   bool hasClip;
   Rect clip;
};

void Region_Init(Region *region);
void Region_Uninit(Region *region);
void Region_SetLimits(Region *region, uint32_t maxRects, uint32_t tileSize, const Rect *clip);
void Region_GetBoundingBox(Region *region, Rect *out);
void Region_UnionRect(Region *region, const Rect *rect);
void Region_SubtractRect(Region *region, const Rect *rect);
void Region_IntersectRect(Region *region, const Rect *rect);
void Region_Union(Region *dst, const Region *src);
void Region_Copy(Region *dst, const Region *src);
bool Region_ContainsRect(const Region *region, const Rect *rect);
void Region_Simplify(Region *region, uint32_t maxRects);
void Region_Dump(Region *region, const char *label);
