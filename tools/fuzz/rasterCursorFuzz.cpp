/*
 * Fuzz target for cursor shapes as a VNC server sends them: the sizes,
 * hot spot, image format and image bytes all come from the peer. Layout:
 *    byte 0      bit 0: alpha cursor; bit 1: huge size (sizes past 4 GiB)
 *    byte 1, 2   width, height (1..64; with bit 1 65536 + byte)
 *    byte 3, 4   hot spot
 *    byte 5      image format for masked cursors (1: two bit planes)
 *    byte 6      scale step: factor (byte + 1) / 32
 *    rest        image bytes, padded with zeros to what the setter reads
 * Every buffer has its exact size, so a read past one is reported.
 */
#include <stdint.h>
#include <string.h>

#include <vector>

#include "rasterCursor.h"
#include "util.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 7) {
      return 0;
   }
   const bool alpha = data[0] & 1, huge = data[0] & 2;
   RasterCursor *c = (RasterCursor *)Util_SafeCalloc(1, sizeof *c);
   c->type = alpha ? RASTER_CURSOR_ALPHA : RASTER_CURSOR_MASKED;
   c->width = huge ? 65536u + data[1] : 1u + data[1] % 64;
   c->height = huge ? 65536u + data[2] : 1u + data[2] % 64;
   c->hotX = data[3];
   c->hotY = data[4];
   c->depth = 32;
   c->andDepth = 32;
   const uint32_t format = data[5] & 1;
   const double scale = (data[6] + 1) / 32.0;
   const uint32_t srcPitch = format == 1 ? (c->width + 7) / 8 : c->width * 4;
   const size_t need = huge ? 0 : format == 1 && !alpha ? 2 * (size_t)srcPitch * c->height
                                                         : (size_t)c->width * 4 * c->height;
   std::vector<uint8_t> img(need);
   if (need != 0) {
      memcpy(img.data(), data + 7, size - 7 < need ? size - 7 : need);
   }

   if (alpha) {
      RasterCursor_SetAlphaImage(c, c->width * 4, img.data());
   } else {
      RasterCursor_SetImages(c, srcPitch, format, img.data());
   }
   if (huge || (alpha ? c->alphaImage == nullptr : c->andMask == nullptr)) {
      /* A refused image leaves nothing behind to draw. */
      RasterCursor_Free(c);
      return 0;
   }

   RasterCursor *copy = RasterCursor_Clone(c);
   if (RasterCursor_Differs(c, copy)) {
      __builtin_trap();
   }
   bool blank;
   RasterCursor_IsBlank(c, &blank);
   RasterCursor *scaled = RasterCursor_Scale(c, scale, scale);
   if (scaled != nullptr) {
      std::vector<uint8_t> screen((size_t)scaled->width * scaled->height * 4);
      RasterCursorPlacement pl = {0, 0, scaled->width, scaled->height, 0, 0};
      RasterCursor_Draw(screen.data(), scaled->width * 4, scaled, &pl);
   }
   RasterCursor_Free(scaled);
   RasterCursor_Free(copy);
   RasterCursor_Free(c);
   return 0;
}
