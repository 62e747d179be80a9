/*
 * Fuzz target for regions under any sequence of operations. Each group
 * of five bytes is one operation: op, then left, top, width, height of a
 * rectangle inside 64 x 64. The first two bytes set the limits (rectangle
 * count, tile size and clip). After every operation the region must hold
 * disjoint, non-empty rectangles; without limits it must equal a bitmap
 * of the same operations, with them cover its clipped pixels.
 */
#include <stdint.h>
#include <string.h>

#include <vector>

#include "region.h"

namespace {

constexpr int kSide = 64;

void
Paint(std::vector<uint8_t> &px, const Rect &r, uint8_t v)
{
   for (int y = r.top; y < r.bottom; y++) {
      for (int x = r.left; x < r.right; x++) {
         px[y * kSide + x] = v;
      }
   }
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 2) {
      return 0;
   }
   Region reg;
   Region_Init(&reg);
   const uint32_t maxRects = data[0] & 0x1F;
   const uint32_t tile = (data[1] & 3) == 0 ? 0 : 1u << (data[1] & 3);
   const bool clip = data[1] & 4;
   const Rect clipRect = {4, 4, 60, 60};
   const bool limited = maxRects != 0 || tile != 0 || clip;
   if (limited) {
      Region_SetLimits(&reg, maxRects, tile, clip ? &clipRect : nullptr);
   }
   std::vector<uint8_t> oracle(kSide * kSide, 0), got(kSide * kSide);

   for (size_t pos = 2; pos + 5 <= size; pos += 5) {
      const uint8_t op = data[pos] % 5;
      int x = data[pos + 1] % kSide, y = data[pos + 2] % kSide;
      Rect r = {x, y, x + data[pos + 3] % (kSide - x + 1), y + data[pos + 4] % (kSide - y + 1)};
      switch (op) {
      case 0:
      case 1: {
         Region_UnionRect(&reg, &r);
         Rect c = r;
         if (!clip || Rect_Intersect(&c, &r, &clipRect)) {
            Paint(oracle, c, 1);
         }
         break;
      }
      case 2:
         Region_SubtractRect(&reg, &r);
         Paint(oracle, r, 0);
         break;
      case 3:
         if (!limited) {
            Region_IntersectRect(&reg, &r);
            for (int py = 0; py < kSide; py++) {
               for (int px = 0; px < kSide; px++) {
                  Point p = {px, py};
                  if (!Rect_ContainsPoint(&r, &p)) {
                     oracle[py * kSide + px] = 0;
                  }
               }
            }
         }
         break;
      default: {
         bool inside = Region_ContainsRect(&reg, &r);
         if (!limited && inside != [&] {
                for (int py = r.top; py < r.bottom; py++) {
                   for (int px = r.left; px < r.right; px++) {
                      if (!oracle[py * kSide + px]) {
                         return false;
                      }
                   }
                }
                return !Rect_IsEmpty(&r);
             }()) {
            __builtin_trap();
         }
         break;
      }
      }

      std::fill(got.begin(), got.end(), 0);
      for (uint32_t i = 0; i < reg.count; i++) {
         const Rect &q = reg.rects[i];
         if (Rect_IsEmpty(&q) || q.left < 0 || q.top < 0 || q.right > kSide || q.bottom > kSide) {
            __builtin_trap();
         }
         for (int py = q.top; py < q.bottom; py++) {
            for (int px = q.left; px < q.right; px++) {
               if (got[py * kSide + px]++) {
                  __builtin_trap();
               }
            }
         }
      }
      for (int i = 0; i < kSide * kSide; i++) {
         if (limited ? (oracle[i] && !got[i]) : oracle[i] != got[i]) {
            __builtin_trap();
         }
      }
      if (maxRects != 0 && reg.count > maxRects) {
         __builtin_trap();
      }
   }
   Region_Uninit(&reg);
   return 0;
}
