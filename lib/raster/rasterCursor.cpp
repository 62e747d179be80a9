/*
 * rasterCursor.cpp --
 *
 *    Cursor shapes: deep copy, free, comparison, scaling, mask expansion,
 *    drawing into a 32-bit image and the transparency test. Called by the
 *    VNC client when the server sends a cursor and by the screen cursor
 *    code, on the qel thread.
 *
 *    Widths and heights come from the remote server, so every image size
 *    is formed in 64 bits; a cursor whose image would not fit in 32 bits is
 *    refused (null from clone and scale, no change from the setters) rather
 *    than allocated at a saturated size and copied past its source.
 */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "raster.h"
#include "rasterCursor.h"
#include "util.h"
#include "vm_assert.h"

namespace {

// Covers small cursors without a heap trip: a 64x64 cursor at scale 2 is padded to 70x70, or 19600
// bytes, and fits; at scale 3 it becomes 72x72, or 20736 bytes, and goes to the heap.
constexpr size_t kStackPadBytes = 20480;

/* Bytes of a w x h image at depth d with 32-bit padded rows; false past 32 bits. */
bool
RasterCursorImageSize(uint32_t w, uint32_t h, uint32_t d, size_t *out)
{
   // Rounds the bits of a row up to whole 32-bit words: 33 pixels at depth 1 give (33 + 31) / 32 *
   // 4 = 8 bytes.
   uint64_t row = ((uint64_t)w * d + 31) / 32 * 4;
   uint64_t size = row * h;
   // On refusal *out is left unwritten, so callers must test the result before they use the size.
   if (size > UINT32_MAX) {
      return false;
   }
   *out = (size_t)size;
   return true;
}

uint8_t *
RasterCursorDup(const uint8_t *src, size_t size)
{
   // A size of zero still allocates one byte, because malloc(0) may return null; src is not read
   // in that case.
   uint8_t *p = (uint8_t *)Util_SafeMalloc(size == 0 ? 1 : size);
   if (size != 0) {
      memcpy(p, src, size);
   }
   return p;
}

/* The sizes of the two images (or of the alpha image in *first). */
bool
RasterCursorSizes(const RasterCursor *c, size_t *first, size_t *second)
{
   // A masked cursor keeps both images at depth and its andDepth plays no part; only the mixed
   // type sizes the AND image by andDepth. When this returns false, either output may be unset.
   switch (c->type) {
   case RASTER_CURSOR_MASKED:
      return RasterCursorImageSize(c->width, c->height, c->depth, first) &&
             RasterCursorImageSize(c->width, c->height, c->depth, second);
   case RASTER_CURSOR_ALPHA:
      *second = 0;
      return RasterCursorImageSize(c->width, c->height, 32, first);
   case RASTER_CURSOR_MIXED_DEPTH:
      return RasterCursorImageSize(c->width, c->height, c->andDepth, first) &&
             RasterCursorImageSize(c->width, c->height, c->depth, second);
   default:
      return false;
   }
}

/* Geometry of a scaled cursor image; false when it does not fit. */
struct RasterCursorScaled {
   // Border added on each side, in source pixels.
   uint32_t padX, padY;
   // Source size with both borders, before scaling.
   uint32_t paddedW, paddedH;
   // Size of the finished image. It includes the scaled border, so it is larger than the cursor
   // size times the scale.
   uint32_t width, height;
   // Hot spot inside the finished image, already moved by the border.
   uint32_t hotX, hotY;
   size_t paddedBytes, bytes;
};

// Works in doubles and converts last. For a 32-pixel width with hotX 5 at scale 2, padX is max(0,
// 2) + 1 = 3, the padded width 38, the new width 76 and the new hot spot (5 + 3) * 2 = 16. At
// scale 0.5 the pad is again 3, the new width 19 and the hot spot 4.
bool
RasterCursorScaleGeometry(const RasterCursor *c, double sx, double sy, RasterCursorScaled *g)
{
   // Written as a negated test so that NaN, for which each comparison is false, is refused along
   // with zero and negative scales.
   if (!(sx > 0 && sy > 0) || !isfinite(sx) || !isfinite(sy)) {
      return false;
   }
   double padX = fmax(trunc(1 / sx), trunc(sx)) + 1;
   double padY = fmax(trunc(1 / sy), trunc(sy)) + 1;
   double pw = c->width + 2 * padX, ph = c->height + 2 * padY;
   double nw = trunc(ceil(pw * sx)), nh = trunc(ceil(ph * sy));
   double hx = trunc((c->hotX + padX) * sx), hy = trunc((c->hotY + padY) * sy);
   const double lim = (double)INT32_MAX;

   // Must come before the casts below, since converting an out-of-range double to an integer is
   // undefined. It also catches the infinity that 1 / sx gives for a tiny scale. INT32_MAX is the
   // bound because the sizes later become Rect coordinates.
   if (pw > lim || ph > lim || nw > lim || nh > lim || hx > UINT32_MAX || hy > UINT32_MAX) {
      return false;
   }
   g->padX = (uint32_t)padX;
   g->padY = (uint32_t)padY;
   g->paddedW = (uint32_t)pw;
   g->paddedH = (uint32_t)ph;
   g->width = (uint32_t)nw;
   g->height = (uint32_t)nh;
   g->hotX = (uint32_t)hx;
   g->hotY = (uint32_t)hy;
   return RasterCursorImageSize(g->paddedW, g->paddedH, 32, &g->paddedBytes) &&
          RasterCursorImageSize(g->width, g->height, 32, &g->bytes);
}

/* Pads one 32-bit image with fill and scales the padded copy into a new image. */
uint8_t *
RasterCursor_ScaleImage(const RasterCursor *c, const uint8_t *src, const RasterCursorScaled *g,
                        uint8_t fill, int filter)
{
   // Aligned to 4 because the buffer holds 32-bit pixels.
   alignas(4) uint8_t stackPad[kStackPadBytes];
   uint8_t *padded = g->paddedBytes <= sizeof stackPad
                        ? stackPad
                        : (uint8_t *)Util_SafeMalloc(g->paddedBytes);
   uint8_t *out = (uint8_t *)Util_SafeMalloc(g->bytes == 0 ? 1 : g->bytes);

   // The fill has to go in before the copy: the copy covers only the inner rectangle at (padX,
   // padY), and what stays around it is the border that the scaler blends or samples at the edges.
   memset(padded, fill, g->paddedBytes);
   Raster_CopyRect(padded, g->paddedW * 4, src, c->width * 4, 4, 0, 0, g->padX, g->padY,
                   c->width, c->height);
   Rect dstRect = {0, 0, (int32_t)g->width, (int32_t)g->height};
   Rect srcRect = {0, 0, (int32_t)g->paddedW, (int32_t)g->paddedH};
   // The destination rectangle is also the clip, so the whole of out is written; it comes from
   // malloc with undefined contents. The caller owns the returned buffer.
   Raster_ScaleRect(out, g->width * 4, &dstRect, &dstRect, padded, g->paddedW * 4, &srcRect,
                    filter);
   if (padded != stackPad) {
      free(padded);
   }
   return out;
}

void
RasterCursorTooLarge(const RasterCursor *c)
{
   Log_Warning("RasterCursor: refusing a %ux%u cursor image, too large\n", c->width, c->height);
}

} // namespace

RasterCursor *
RasterCursor_Clone(const RasterCursor *cursor)
{
   if (cursor == nullptr) {
      return nullptr;
   }
   // The range test relies on the masked type being the lowest value and the mixed type the
   // highest; a type added outside that span needs this test changed here, in the free and in the
   // comparison.
   if (cursor->type < RASTER_CURSOR_MASKED || cursor->type > RASTER_CURSOR_MIXED_DEPTH) {
      NOT_IMPLEMENTED();
   }
   size_t first, second;
   // Sizes are settled before anything is allocated, so the null return has nothing to release.
   if (!RasterCursorSizes(cursor, &first, &second)) {
      return nullptr;
   }
   RasterCursor *c = (RasterCursor *)Util_SafeMalloc(sizeof *c);
   *c = *cursor;
   // The struct copy brought the source's pointers along. They are cleared so that the clone never
   // shares a buffer with its source, and the ones its type doesn't use stay null for
   // RasterCursor_Free.
   c->andMask = c->xorImage = c->alphaImage = nullptr;
   if (cursor->type == RASTER_CURSOR_ALPHA) {
      c->alphaImage = RasterCursorDup(cursor->alphaImage, first);
   } else {
      c->andMask = RasterCursorDup(cursor->andMask, first);
      c->xorImage = RasterCursorDup(cursor->xorImage, second);
   }
   return c;
}

// Releases the struct as well as the images, so it takes only heap cursors that own their buffers,
// such as those from clone and scale.
void
RasterCursor_Free(RasterCursor *cursor)
{
   if (cursor == nullptr) {
      return;
   }
   if (cursor->type < RASTER_CURSOR_MASKED || cursor->type > RASTER_CURSOR_MIXED_DEPTH) {
      NOT_IMPLEMENTED();
   }
   /* Unused image pointers are null, so freeing all three leaks nothing a setter left. */
   free(cursor->andMask);
   free(cursor->xorImage);
   free(cursor->alphaImage);
   free(cursor);
}

int
RasterCursor_Differs(const RasterCursor *a, const RasterCursor *b)
{
   if (a == nullptr || b == nullptr) {
      // Two null cursors count as equal; null against a cursor counts as different.
      return a != b;
   }
   if (a->type != b->type || a->hotX != b->hotX || a->hotY != b->hotY ||
       a->width != b->width || a->height != b->height) {
      return 1;
   }
   if (a->type < RASTER_CURSOR_MASKED || a->type > RASTER_CURSOR_MIXED_DEPTH) {
      NOT_IMPLEMENTED();
   }
   // Depths are ignored for alpha cursors, whose image is sized at 32 bits whatever those fields
   // hold.
   if (a->type != RASTER_CURSOR_ALPHA && (a->andDepth != b->andDepth || a->depth != b->depth)) {
      return 1;
   }
   size_t first, second;
   // Sizes taken from a serve for b too, since type, dimensions and depths have matched by now. A
   // cursor too large to size is reported as different, even from itself.
   if (!RasterCursorSizes(a, &first, &second)) {
      return 1;
   }
   if (a->type == RASTER_CURSOR_ALPHA) {
      return memcmp(a->alphaImage, b->alphaImage, first) != 0;
   }
   return memcmp(a->andMask, b->andMask, first) != 0 ||
          memcmp(a->xorImage, b->xorImage, second) != 0;
}

// Builds a view that borrows the cursor's two images. It must not outlive them or be passed to
// RasterCursor_Free. Pointers already held in out are overwritten without being freed, and out
// must not be the cursor itself, because it is cleared first.
void
RasterCursor_ToMixedDepth(const RasterCursor *cursor, RasterCursor *out)
{
   memset(out, 0, sizeof *out);
   out->type = RASTER_CURSOR_MIXED_DEPTH;
   out->hotX = cursor->hotX;
   out->hotY = cursor->hotY;
   out->width = cursor->width;
   out->height = cursor->height;
   // A masked cursor has both images at one depth, so that depth is given to the AND side as well.
   out->andDepth = cursor->depth;
   out->depth = cursor->depth;
   out->andMask = cursor->andMask;
   out->xorImage = cursor->xorImage;
}

void
RasterCursor_MaskToPixels(uint32_t width, uint32_t height, uint32_t depth, const uint8_t *mask,
                          uint8_t *dst, size_t dstSize)
{
   // Checks the destination only; the caller answers for the length of the mask. The bytes per
   // pixel below are depth / 8, so depth should be a multiple of 8.
   VERIFY(Raster_CalcImageSize(width, height, depth) <= dstSize);
   Raster_BitsToPixels(mask, Raster_CalcImageSize(width, 1, 1), dst,
                       Raster_CalcImageSize(width, 1, depth), depth / 8, width, height,
                       0xFFFFFFFFu, 0);
}

RasterCursor *
RasterCursor_Scale(const RasterCursor *cursor, double scaleX, double scaleY)
{
   if (cursor == nullptr) {
      return nullptr;
   }
   if (cursor->type != RASTER_CURSOR_MASKED && cursor->type != RASTER_CURSOR_ALPHA) {
      NOT_IMPLEMENTED();
   }
   /* The images are scaled as 32-bit pixels; a masked cursor of another depth has fewer bytes. */
   RasterCursorScaled g;
   // The two sizes are not used further; they are computed to refuse a source that does not fit.
   size_t first, second;
   if ((cursor->type == RASTER_CURSOR_MASKED && cursor->depth != 32) ||
       !RasterCursorSizes(cursor, &first, &second) ||
       !RasterCursorScaleGeometry(cursor, scaleX, scaleY, &g)) {
      return nullptr;
   }

   // Zeroed memory leaves the image pointers that this type doesn't use null, as RasterCursor_Free
   // expects.
   RasterCursor *c = (RasterCursor *)Util_SafeCalloc(1, sizeof *c);
   c->type = cursor->type;
   c->width = g.width;
   c->height = g.height;
   c->hotX = g.hotX;
   c->hotY = g.hotY;
   if (cursor->type == RASTER_CURSOR_ALPHA) {
      // The border is filled with zero, which is fully transparent, so filtering fades the edge
      // out smoothly.
      c->alphaImage = RasterCursor_ScaleImage(cursor, cursor->alphaImage, &g, 0,
                                              RASTER_SCALE_FILTER);
   } else {
      c->andDepth = cursor->andDepth;
      c->depth = cursor->depth;
      // Nearest sampling keeps each mask pixel a copy of a source pixel; filtering would mix all
      // ones with zero into values that keep only some bits of the screen. The 0xFF border here,
      // with the zero border of the XOR image, leaves the screen unchanged.
      c->andMask = RasterCursor_ScaleImage(cursor, cursor->andMask, &g, 0xFF,
                                           RASTER_SCALE_NEAREST);
      c->xorImage = RasterCursor_ScaleImage(cursor, cursor->xorImage, &g, 0,
                                            RASTER_SCALE_NEAREST);
   }
   return c;
}

// The placement is used as given, so the caller must have clipped it to both the destination and
// the cursor.
void
RasterCursor_Draw(uint8_t *dst, uint32_t dstPitch, const RasterCursor *cursor,
                  const RasterCursorPlacement *pl)
{
   const uint32_t pitch = cursor->width * 4;

   if (cursor->type == RASTER_CURSOR_ALPHA) {
      // Colours must already be multiplied by alpha. A screen value of 200 under a source value of
      // 50 with alpha 128 becomes 200 * 127 / 255 + 50 = 149. The fourth byte of the destination
      // is not written.
      Raster_BlendPremultiplied(dst, pl->dstX, pl->dstY, dstPitch, cursor->alphaImage, pl->srcX,
                                pl->srcY, pitch, pl->width, pl->height);
      return;
   }
   /* The masks are read as 32-bit pixels; any other depth has nothing to draw here. */
   if (cursor->depth != 32 ||
       (cursor->type == RASTER_CURSOR_MIXED_DEPTH && cursor->andDepth != 32)) {
      return;
   }
   // AND has to run before XOR. AND 0 with XOR colour gives the colour, all ones with 0 keeps the
   // screen, and all ones with a nonzero XOR inverts those screen bits.
   Raster_ROPCopyRect(dst, dstPitch, cursor->andMask, pitch, 4, pl->srcX, pl->srcY,
                      RASTER_ROP_AND, pl->dstX, pl->dstY, pl->width, pl->height);
   Raster_ROPCopyRect(dst, dstPitch, cursor->xorImage, pitch, 4, pl->srcX, pl->srcY,
                      RASTER_ROP_XOR, pl->dstX, pl->dstY, pl->width, pl->height);
}

// The return value says whether the question could be answered; the answer goes to *outBlank,
// which is untouched on false. Blank means that drawing would change nothing.
bool
RasterCursor_IsBlank(const RasterCursor *cursor, bool *outBlank)
{
   if (cursor == nullptr || cursor->type != RASTER_CURSOR_MASKED) {
      return false;
   }
   size_t size;
   if (!RasterCursorImageSize(cursor->width, cursor->height, cursor->depth, &size)) {
      return false;
   }
   // An empty image skips the loop and counts as blank; otherwise the loop stops at the first byte
   // that would show.
   bool blank = true;
   for (size_t i = 0; i < size && blank; i++) {
      blank = cursor->andMask[i] == 0xFF && cursor->xorImage[i] == 0;
   }
   *outBlank = blank;
   return true;
}

// Writes both images back to back into dst, AND first and XOR at offset size. A 32x32 cursor at
// depth 32 has a size of 4096 and needs 8192 bytes.
void
RasterCursor_MasksToDepth(uint32_t width, uint32_t height, uint32_t andDepth,
                          const uint8_t *andSrc, uint32_t xorDepth, const uint8_t *xorSrc,
                          uint32_t depth, uint8_t *dst, size_t dstSize)
{
   const size_t size = Raster_CalcImageSize(width, height, depth);

   VERIFY((uint64_t)size * 2 <= dstSize);
   if (andDepth == depth) {
      // A straight copy, so the source must already have the row padding of the destination
      // layout.
      memcpy(dst, andSrc, size);
   } else if (andDepth == 1) {
      RasterCursor_MaskToPixels(width, height, depth, andSrc, dst, size);
   } else {
      NOT_IMPLEMENTED();
   }
   if (xorDepth == depth) {
      memcpy(dst + size, xorSrc, size);
   } else if (xorDepth == 1) {
      RasterCursor_MaskToPixels(width, height, depth, xorSrc, dst + size, size);
   } else {
      NOT_IMPLEMENTED();
   }
}

// Builds both images before it touches the cursor, so a refusal keeps the old ones. Type and
// depths are not updated here: the new images are 32-bit, and the depth fields must say so for the
// other functions to size them correctly.
void
RasterCursor_SetImages(RasterCursor *cursor, uint32_t srcPitch, uint32_t format, uint8_t *data)
{
   const uint32_t w = cursor->width, h = cursor->height;
   size_t size;

   // Twice the size is tested because the 1-bit path holds both images in one buffer.
   if (!RasterCursorImageSize(w, h, 32, &size) || (uint64_t)size * 2 > UINT32_MAX) {
      RasterCursorTooLarge(cursor);
      return;
   }
   uint8_t *andImg = (uint8_t *)Util_SafeMalloc(size == 0 ? 1 : size);
   uint8_t *xorImg = (uint8_t *)Util_SafeMalloc(size == 0 ? 1 : size);

   if (format == 1) {
      /* Two 1-bit planes, AND first; re-laid to 32-bit padded rows, then expanded. */
      const size_t maskPitch = Raster_CalcImageSize(w, 1, 1);
      // Takes the shorter pitch: extra source padding is dropped, and a tighter source leaves zero
      // bytes from calloc. With a width of 20, a source pitch of 3 and a padded pitch of 4, three
      // bytes are copied per row.
      const size_t copy = srcPitch < maskPitch ? srcPitch : maskPitch;
      uint8_t *planes = (uint8_t *)Util_SafeCalloc(2 * maskPitch * h + 1, 1);
      uint8_t *both = (uint8_t *)Util_SafeMalloc(2 * size + 1);
      for (uint32_t p = 0; p < 2; p++) {
         for (uint32_t y = 0; y < h; y++) {
            // The XOR plane starts h rows after the AND plane, counted in srcPitch in the source
            // and in maskPitch in the copy.
            memcpy(planes + (p * (size_t)h + y) * maskPitch,
                   data + (p * (size_t)h + y) * srcPitch, copy);
         }
      }
      RasterCursor_MasksToDepth(w, h, 1, planes, 1, planes + maskPitch * h, 32, both, 2 * size);
      memcpy(andImg, both, size);
      memcpy(xorImg, both + size, size);
      free(both);
      free(planes);
   } else {
      /*
       * 32-bit pixels with alpha. Below half coverage a pixel is
       * transparent (AND all ones, XOR 0, whatever colour it carries, so
       * that alpha 0 never inverts the screen); from half on it is opaque
       * in its colour.
       */
      for (size_t i = 0; i < (size_t)w * h; i++) {
         uint32_t p;
         memcpy(&p, data + i * 4, 4);
         // 0x80FF0000 is opaque and gives AND 0, XOR 0x00FF0000; 0x7FFF0000 gives AND all ones,
         // XOR 0.
         const bool opaque = (p >> 24) >= 0x80;
         p &= 0x00FFFFFF;
         // Changes the caller's buffer: the alpha byte of each pixel is cleared in place.
         memcpy(data + i * 4, &p, 4);
         const uint32_t andPx = opaque ? 0 : 0xFFFFFFFFu;
         const uint32_t xorPx = opaque ? p : 0;
         memcpy(andImg + i * 4, &andPx, 4);
         memcpy(xorImg + i * 4, &xorPx, 4);
      }
   }
   // The cursor takes over the new buffers, so the old pointers must be null or come from malloc.
   free(cursor->andMask);
   free(cursor->xorImage);
   cursor->andMask = andImg;
   cursor->xorImage = xorImg;
}

// Repacks the rows to width * 4 bytes, the pitch that drawing and scaling assume. srcPitch must be
// at least that; bytes beyond it are skipped. The cursor's type is not changed.
void
RasterCursor_SetAlphaImage(RasterCursor *cursor, uint32_t srcPitch, const uint8_t *src)
{
   size_t size;

   if (!RasterCursorImageSize(cursor->width, cursor->height, 32, &size)) {
      RasterCursorTooLarge(cursor);
      return;
   }
   uint8_t *img = (uint8_t *)Util_SafeMalloc(size == 0 ? 1 : size);
   for (uint32_t y = 0; y < cursor->height; y++) {
      memcpy(img + (size_t)y * cursor->width * 4, src + (size_t)y * srcPitch,
             (size_t)cursor->width * 4);
   }
   free(cursor->alphaImage);
   cursor->alphaImage = img;
}
