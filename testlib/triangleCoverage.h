/*
 * The CPU reference of a rasterized triangle: the pixel centres strictly
 * inside it, counted in exact integer arithmetic. Corners are multiples
 * of 1/8 pixel, so the count is exact whatever the rasterizer's sub-pixel
 * precision (8 bits or more); a centre lying on an edge is reported, so
 * that a test can refuse a triangle whose count a fill rule would decide.
 */
#pragma once

#include <stdint.h>

namespace nvltest {

/* Corners in framebuffer pixels. */
struct Triangle {
   float x[3], y[3];
};

/* Whether pixel (x, y)'s centre lies strictly inside t. */
inline bool
PixelCentreInside(const Triangle &t, uint32_t x, uint32_t y)
{
   int64_t X[3], Y[3];
   for (int i = 0; i < 3; i++) {
      X[i] = (int64_t)(t.x[i] * 8.0f);
      Y[i] = (int64_t)(t.y[i] * 8.0f);
   }
   int64_t px = 8 * (int64_t)x + 4, py = 8 * (int64_t)y + 4;
   int pos = 0, neg = 0;
   for (int i = 0; i < 3; i++) {
      int j = (i + 1) % 3;
      int64_t e = (X[j] - X[i]) * (py - Y[i]) - (Y[j] - Y[i]) * (px - X[i]);
      pos += e > 0;
      neg += e < 0;
   }
   return pos == 3 || neg == 3;
}

inline uint32_t
CoveredPixelCentres(const Triangle &t, uint32_t width, uint32_t height, uint32_t *onEdge)
{
   int64_t X[3], Y[3];
   for (int i = 0; i < 3; i++) {
      X[i] = (int64_t)(t.x[i] * 8.0f);
      Y[i] = (int64_t)(t.y[i] * 8.0f);
   }
   uint32_t n = 0;
   *onEdge = 0;
   for (int64_t y = 0; y < (int64_t)height; y++) {
      for (int64_t x = 0; x < (int64_t)width; x++) {
         int64_t px = 8 * x + 4, py = 8 * y + 4;
         int pos = 0, neg = 0, zero = 0;
         for (int i = 0; i < 3; i++) {
            int j = (i + 1) % 3;
            int64_t e = (X[j] - X[i]) * (py - Y[i]) - (Y[j] - Y[i]) * (px - X[i]);
            pos += e > 0;
            neg += e < 0;
            zero += e == 0;
         }
         *onEdge += zero != 0;
         n += pos == 3 || neg == 3;
      }
   }
   return n;
}

}  // namespace nvltest
