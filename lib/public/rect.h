/*
 * rect.h --
 *
 *    The rectangle and point types of the display program and the pure
 *    functions on them. Every computed edge is formed in 64-bit arithmetic
 *    and clamped into the 32-bit range; the functions that can clamp return
 *    false when they did. Outputs may alias inputs.
 */
#pragma once

#include <stdint.h>

struct Rect {
   int32_t left;
   int32_t top;
   int32_t right;   /* exclusive */
   int32_t bottom;  /* exclusive */
};

struct Point {
   int32_t x;
   int32_t y;
};

static_assert(sizeof(Rect) == 16, "Rect is four int32 on the wire");

static inline bool
Rect_IsEmpty(const Rect *r)
{
   return r->right <= r->left || r->bottom <= r->top;
}

bool Rect_Equal(const Rect *a, const Rect *b);
bool Rect_SameSize(const Rect *a, const Rect *b);
bool Rect_Contains(const Rect *outer, const Rect *inner);
bool Rect_ContainsPoint(const Rect *rect, const Point *point);
bool Rect_Touches(const Rect *a, const Rect *b);
int32_t Rect_PointDistance(const Rect *rect, const Point *point);
uint32_t Rect_Area(const Rect *rect);

bool Rect_SetXYWH(Rect *rect, int32_t x, int32_t y, int32_t width, int32_t height);
bool Rect_Translate(Rect *out, const Rect *rect, const Point *offset);
bool Rect_TranslateNegative(Rect *out, const Rect *rect, const Point *offset);
bool Rect_Intersect(Rect *out, const Rect *a, const Rect *b);
bool Rect_IntersectRelative(const Rect *base, const Rect *other, Rect *outRelative,
                            Rect *outAbsolute);
void Rect_Union(Rect *dst, const Rect *src);
void Rect_Bounds(Rect *out, const Rect *a, const Rect *b);

bool Rect_MapPoint(Point *outPoint, const Rect *to, const Rect *from, const Point *point);
bool Rect_MapEdges(Rect *out, const Rect *to, const Rect *from, const Rect *rect);
bool Rect_MapScaled(Rect *out, const Rect *to, const Rect *from, const Rect *rect);
bool Rect_ClipAndScale(Rect *outClipped, const Rect *fromSpace, const Rect *rect,
                       Rect *outScaled, const Rect *toSpace);
void Rect_ScalePoint(const Rect *from, const Rect *to, const Point *point,
                     Point *outPoint, bool inclusiveEdge);
void Rect_ScaleRect(const Rect *from, const Rect *to, const Rect *rect, Rect *out,
                    bool expand);
