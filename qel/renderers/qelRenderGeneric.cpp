/*
 * qelRenderGeneric.cpp --
 *
 *    Generic render operations over mapped images, shadow surfaces and
 *    the layer's default 3D context. Every operation reaches the surface
 *    only through the table it is given.
 */
#include <string.h>

#include "blit.h"
#include "qel.h"
#include "raster.h"
#include "renderOps.h"
#include "sDraw.h"
#include "svga3dBlt.h"
#include "svga3dLogicOps.h"
#include "vm_assert.h"

#define S renderOpsState

#define CHUNK_PIXELS 16384u

static bool
GenericIsColorFormat(uint32_t f)
{
   return (f >= 1 && f <= 5) || f == 68 || f == 97 || f == 141 || f == 142;
}

static bool
GenericOnePass(void)
{
   return qelGlobals.config.qel_allowApplyColorKeyFallbackMultimap &&
          QELRenderOps_HasFeatureBit(RENDEROPS_FEATURE_ONE_PASS_BLITS);
}

static uint32_t
GenericRectW(const Rect *r)
{
   return r->right > r->left ? (uint32_t)(r->right - r->left) : 0;
}

static uint32_t
GenericRectH(const Rect *r)
{
   return r->bottom > r->top ? (uint32_t)(r->bottom - r->top) : 0;
}

static SVGA3dBox
GenericBox(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
   SVGA3dBox b = { x, y, 0, w, h, 1 };
   return b;
}

void
QELRenderOps_GenericZeroSurface(const RenderOps *ops, uint32_t sid)
{
   const RenderOpsSurface *s = QELRenderOps_GetSurface(sid);
   if (s->multisampleCount > 1) {
      NOT_IMPLEMENTED();
   }
   uint32_t mips = s->numMipLevels;
   uint32_t faces = s->arraySize;
   for (uint32_t mip = 0; mip < mips; mip++) {
      for (uint32_t face = 0; face < faces; face++) {
         RenderOpsImageId image = { sid, face, mip };
         RenderOpsMappedImage m;
         QELRenderOps_MapImage(ops, &image, RENDEROPS_MAP_WRITE | RENDEROPS_MAP_DISCARD, &m);
         SDraw_ClearImage(&m.info);
         QELRenderOps_EndImageAccess(ops, &m);
      }
   }
}

void
QELRenderOps_GenericFillSurfaceOnes(const RenderOps *ops, const RenderOpsImageId *image)
{
   const RenderOpsSurface *s = QELRenderOps_GetSurface(image->sid);
   if (s->multisampleCount > 1) {
      return;
   }
   bool plain = s->numMipLevels == 1 && s->arraySize == 1 && s->dimension == 2 &&
                s->format != SVGA3D_BUFFER;
   if (GenericIsColorFormat(s->format) && plain) {
      RenderOpsArea area = { 0, 0, s->width, s->height };
      ops->ImageColorFill(image, 0xFFFFFFFF, &area);
      return;
   }
   RenderOpsMappedImage m;
   QELRenderOps_MapImage(ops, image, RENDEROPS_MAP_WRITE | RENDEROPS_MAP_DISCARD, &m);
   const SVGA3dSurfaceDesc *desc = &g_SVGA3dSurfaceDescs[m.info.format];
   if (m.info.rowPitch == SVGA3dSurface_CalcPitch(desc, &m.info.size)) {
      memset(m.info.data, 0xFF, SVGA3dSurface_CalcImageSize(desc, &m.info.size, m.info.rowPitch));
   } else if (desc->blockWidth == 1 && desc->blockHeight == 1 && desc->blockDepth == 1 &&
              m.info.size.depth == 1) {
      for (uint32_t y = 0; y < m.info.size.height; y++) {
         memset((uint8_t *)m.info.data + (size_t)y * m.info.rowPitch, 0xFF,
                (size_t)m.info.size.width * desc->bytesPerBlock);
      }
   }
   QELRenderOps_EndImageAccess(ops, &m);
}

void
QELRenderOps_GenericIntraSurfaceCopy(const RenderOps *ops, const RenderOpsImageId *image,
                                     const SVGA3dCopyBox *box)
{
   RenderOpsMappedImage m;
   QELRenderOps_MapImage(ops, image, RENDEROPS_MAP_READ | RENDEROPS_MAP_WRITE, &m);
   SVGA3dSurface_CopyBoxWithin(&m.info, box);
   QELRenderOps_EndImageAccess(ops, &m);
}

void
QELRenderOps_GenericStretchBlt(const RenderOps *ops, const RenderOpsImageId *src,
                               const RenderOpsImageId *dst, const Rect *srcRect,
                               const Rect *dstRect, uint32_t filter)
{
   SVGA3dBox sb = GenericBox((uint32_t)srcRect->left, (uint32_t)srcRect->top,
                             GenericRectW(srcRect), GenericRectH(srcRect));
   SVGA3dBox db = GenericBox((uint32_t)dstRect->left, (uint32_t)dstRect->top,
                             GenericRectW(dstRect), GenericRectH(dstRect));
   ops->ImageStretchBltBoxes(src, dst, &sb, &db, filter);
}

void
QELRenderOps_GenericWindowScaleBlt(const RenderOps *ops, const RenderOpsImageId *src,
                                   const RenderOpsImageId *dst, const SVGA3dBox *srcBox,
                                   const SVGA3dBox *dstBox, const Rect *)
{
   Rect sr = { (int32_t)srcBox->x, (int32_t)srcBox->y, (int32_t)(srcBox->x + srcBox->w),
               (int32_t)(srcBox->y + srcBox->h) };
   Rect dr = { (int32_t)dstBox->x, (int32_t)dstBox->y, (int32_t)(dstBox->x + dstBox->w),
               (int32_t)(dstBox->y + dstBox->h) };
   ops->ImageStretchBlt(src, dst, &sr, &dr, 1);
}

void
QELRenderOps_GenericPaletteBlt(const RenderOps *ops, const RenderOpsImageId *src,
                               const RenderOpsImageId *palette, const RenderOpsImageId *dst,
                               const RenderOpsPaletteBlt *blt)
{
   uint32_t pal[256];
   RenderOpsMappedImage m;
   QELRenderOps_MapImage(ops, palette, RENDEROPS_MAP_READ, &m);
   memcpy(pal, m.info.data, sizeof pal);
   QELRenderOps_EndImageAccess(ops, &m);

   if (blt->width <= 0 || blt->height <= 0) {
      return;
   }
   uint32_t w = (uint32_t)blt->width;
   uint32_t h = (uint32_t)blt->height;
   if (GenericOnePass()) {
      RenderOpsMappedImage ms, md;
      QELRenderOps_MapImage(ops, src, RENDEROPS_MAP_READ, &ms);
      QELRenderOps_MapImage(ops, dst, RENDEROPS_MAP_WRITE, &md);
      Raster_ConvertIndexedTo32(md.info.data, md.info.rowPitch, ms.info.data, ms.info.rowPitch,
                                pal, (uint32_t)blt->srcX, (uint32_t)blt->srcY,
                                (uint32_t)blt->dstX, (uint32_t)blt->dstY, w, h);
      QELRenderOps_EndImageAccess(ops, &ms);
      QELRenderOps_EndImageAccess(ops, &md);
      return;
   }
   uint8_t indices[CHUNK_PIXELS];
   for (uint32_t row = 0; row < h; row++) {
      for (uint32_t x = 0; x < w; x += CHUNK_PIXELS) {
         uint32_t n = w - x < CHUNK_PIXELS ? w - x : CHUNK_PIXELS;
         QELRenderOps_MapImage(ops, src, RENDEROPS_MAP_READ, &m);
         Raster_CopyRect(indices, CHUNK_PIXELS, m.info.data, m.info.rowPitch, 1,
                         (uint32_t)blt->srcX + x, (uint32_t)blt->srcY + row, 0, 0, n, 1);
         QELRenderOps_EndImageAccess(ops, &m);
         QELRenderOps_MapImage(ops, dst, RENDEROPS_MAP_WRITE, &m);
         Raster_ConvertIndexedTo32(m.info.data, m.info.rowPitch, indices, CHUNK_PIXELS, pal, 0,
                                   0, (uint32_t)blt->dstX + x, (uint32_t)blt->dstY + row, n, 1);
         QELRenderOps_EndImageAccess(ops, &m);
      }
   }
}

void
QELRenderOps_GenericColorFill(const RenderOps *ops, const RenderOpsImageId *image,
                              uint32_t color, const RenderOpsArea *area)
{
   SVGA3dBox box = GenericBox(area->x, area->y, area->width, area->height);
   RenderOpsMappedImage m;
   QELRenderOps_MapBox(ops, image, &box, RENDEROPS_MAP_WRITE | RENDEROPS_MAP_DISCARD, &m);
   Raster_FillRect(m.info.data, m.info.rowPitch, SVGA3dSurface_BytesPerPixel(m.info.format),
                   color, 0, 0, area->width, area->height);
   QELRenderOps_EndImageAccess(ops, &m);
}

void
QELRenderOps_GenericApplyColorKey(const RenderOps *ops, const RenderOpsImageId *dst,
                                  const RenderOpsImageId *key, const RenderOpsImageId *src,
                                  uint32_t keyValue, const RenderOpsPoint *srcPoint,
                                  const Rect *dstRect)
{
   uint32_t w = GenericRectW(dstRect);
   uint32_t h = GenericRectH(dstRect);
   if (w == 0 || h == 0) {
      return;
   }
   uint32_t keyBpp = SVGA3dSurface_BytesPerPixel(QELRenderOps_GetSurface(key->sid)->format);
   uint32_t dx = (uint32_t)dstRect->left, dy = (uint32_t)dstRect->top;
   if (GenericOnePass()) {
      RenderOpsMappedImage mk, ms, md;
      QELRenderOps_MapImage(ops, key, RENDEROPS_MAP_READ, &mk);
      QELRenderOps_MapImage(ops, src, RENDEROPS_MAP_READ, &ms);
      QELRenderOps_MapImage(ops, dst, RENDEROPS_MAP_WRITE, &md);
      /* The keyed copy reads the source from its first pixel on. */
      const uint8_t *srcBase = (const uint8_t *)ms.info.data +
                               (size_t)srcPoint->y * ms.info.rowPitch + (size_t)srcPoint->x * 4;
      Raster_CopyRectKeyed(md.info.data, srcBase, mk.info.data, md.info.rowPitch,
                           ms.info.rowPitch, mk.info.rowPitch, keyValue, dx, dy, w, h,
                           keyBpp * 8);
      QELRenderOps_EndImageAccess(ops, &mk);
      QELRenderOps_EndImageAccess(ops, &ms);
      QELRenderOps_EndImageAccess(ops, &md);
      return;
   }
   static_assert(CHUNK_PIXELS * 4 == 65536, "staging buffers are 64 KiB each");
   uint8_t keyBuf[CHUNK_PIXELS * 4];
   uint8_t srcBuf[CHUNK_PIXELS * 4];
   RenderOpsMappedImage m;
   for (uint32_t row = 0; row < h; row++) {
      for (uint32_t x = 0; x < w; x += CHUNK_PIXELS) {
         uint32_t n = w - x < CHUNK_PIXELS ? w - x : CHUNK_PIXELS;
         QELRenderOps_MapImage(ops, key, RENDEROPS_MAP_READ, &m);
         Raster_CopyRect(keyBuf, sizeof keyBuf, m.info.data, m.info.rowPitch, keyBpp, dx + x,
                         dy + row, 0, 0, n, 1);
         QELRenderOps_EndImageAccess(ops, &m);
         QELRenderOps_MapImage(ops, src, RENDEROPS_MAP_READ, &m);
         Raster_CopyRect(srcBuf, sizeof srcBuf, m.info.data, m.info.rowPitch, 4,
                         (uint32_t)srcPoint->x + x, (uint32_t)srcPoint->y + row, 0, 0, n, 1);
         QELRenderOps_EndImageAccess(ops, &m);
         QELRenderOps_MapImage(ops, dst, RENDEROPS_MAP_WRITE, &m);
         uint8_t *d = (uint8_t *)m.info.data + (size_t)(dy + row) * m.info.rowPitch +
                      (size_t)(dx + x) * 4;
         Raster_CopyRectKeyed(d, srcBuf, keyBuf, m.info.rowPitch, sizeof srcBuf, sizeof keyBuf,
                              keyValue, 0, 0, n, 1, keyBpp * 8);
         QELRenderOps_EndImageAccess(ops, &m);
      }
   }
}

void
QELRenderOps_GenericGetChangeMap(const RenderOps *ops, const RenderOpsImageId *dst,
                                 const RenderOpsImageId *src, const Region *region,
                                 int32_t *format, void *out, uint32_t outSize,
                                 uint32_t *written, void *hostPixels, uint64_t,
                                 uint32_t hostPitch)
{
   Region *rgn = const_cast<Region *>(region);
   if (region->count > 0) {
      RenderOpsMappedImage m;
      QELRenderOps_MapImage(ops, src, RENDEROPS_MAP_READ, &m);
      for (uint32_t i = 0; i < region->count; i++) {
         const Rect *r = &region->rects[i];
         Raster_CopyRect(hostPixels, hostPitch, m.info.data, m.info.rowPitch, 4,
                         (uint32_t)r->left, (uint32_t)r->top, (uint32_t)r->left,
                         (uint32_t)r->top, GenericRectW(r), GenericRectH(r));
      }
      QELRenderOps_EndImageAccess(ops, &m);
   }
   uint32_t size = 0;
   if (*format == RENDEROPS_CHANGEMAP_RECTS) {
      if (region->count > 0) {
         uint32_t all = region->count * 16;
         if (region->count == 1 || outSize < all) {
            VERIFY(outSize >= 16);
            Rect bbox;
            Region_GetBoundingBox(rgn, &bbox);
            int32_t v[4] = { bbox.left, bbox.top, bbox.right, bbox.bottom };
            memcpy(out, v, 16);
            size = 16;
         } else {
            for (uint32_t i = 0; i < region->count; i++) {
               const Rect *r = &region->rects[i];
               int32_t v[4] = { r->left, r->top, r->right, r->bottom };
               memcpy((uint8_t *)out + 16 * i, v, 16);
            }
            size = all;
         }
      }
   } else if (*format == RENDEROPS_CHANGEMAP_TILES) {
      if (region->count == 0) {
         memset(out, 0, outSize);
         size = outSize;
      } else {
         const RenderOpsSurface *s = QELRenderOps_GetSurface(src->sid);
         TileMask *mask = TileMask_Create(s->width, s->height, 8);
         VERIFY(mask != NULL);
         for (uint32_t i = 0; i < region->count; i++) {
            const Rect *r = &region->rects[i];
            if (r->right < r->left || r->bottom < r->top) {
               continue;
            }
            for (int32_t ty = r->top / 8; ty <= (r->bottom - 1) / 8; ty++) {
               for (int32_t tx = r->left / 8; tx <= (r->right - 1) / 8; tx++) {
                  if (ty < 0 || tx < 0 || (uint32_t)ty >= mask->heightInTiles ||
                      (uint32_t)tx >= mask->widthInTiles) {
                     continue;
                  }
                  mask->bits[(uint32_t)ty * mask->bytesPerRow + (uint32_t)tx / 8] |=
                     (uint8_t)(1u << (tx % 8));
               }
            }
         }
         VERIFY(outSize >= mask->length);
         memcpy(out, mask->bits, mask->length);
         size = mask->length;
         TileMask_Destroy(mask);
      }
   } else {
      NOT_IMPLEMENTED();
   }
   *written = size;
   if (dst->sid != (uint32_t)-1 && region->count > 0 &&
       QELRenderOps_HasFeatureBit(RENDEROPS_FEATURE_CHANGEMAP_COPY)) {
      Rect bbox;
      Region_GetBoundingBox(rgn, &bbox);
      SVGA3dCopyBox cb = { (uint32_t)bbox.left, (uint32_t)bbox.top, 0, GenericRectW(&bbox),
                           GenericRectH(&bbox), 1, (uint32_t)bbox.left, (uint32_t)bbox.top, 0 };
      ops->ImageCopyExact(src, dst, &cb);
   }
}

static bool
GenericBoxMappable(const RenderOpsSurface *s)
{
   return s->depth == 1 && s->format != SVGA3D_NV12 && s->format != 121;
}

void
QELRenderOps_GenericWriteImage(const RenderOps *ops, const SVGA3dSurfaceImage *host,
                               const RenderOpsImageId *dst, uint32_t flags,
                               const SVGA3dCopyBox *box)
{
   const RenderOpsSurface *s = QELRenderOps_GetSurface(dst->sid);
   RenderOpsMappedImage m;
   if (GenericBoxMappable(s)) {
      SVGA3dBox b = { box->x, box->y, box->z, box->w, box->h, box->d };
      QELRenderOps_MapBox(ops, dst, &b, flags | RENDEROPS_MAP_WRITE | RENDEROPS_MAP_DISCARD, &m);
      SVGA3dCopyBox cb = *box;
      cb.x = cb.y = cb.z = 0;
      SVGA3dSurface_CopyBox(host, &m.info, &cb);
   } else {
      QELRenderOps_MapImage(ops, dst, (flags & ~(uint32_t)RENDEROPS_MAP_DISCARD) |
                                         RENDEROPS_MAP_WRITE, &m);
      SVGA3dSurface_CopyBox(host, &m.info, box);
   }
   QELRenderOps_EndImageAccess(ops, &m);
}

void
QELRenderOps_GenericReadImage(const RenderOps *ops, const RenderOpsImageId *src,
                              const SVGA3dSurfaceImage *host, const SVGA3dCopyBox *box)
{
   const RenderOpsSurface *s = QELRenderOps_GetSurface(src->sid);
   RenderOpsMappedImage m;
   if (GenericBoxMappable(s)) {
      SVGA3dBox b = { box->srcx, box->srcy, box->srcz, box->w, box->h, box->d };
      QELRenderOps_MapBox(ops, src, &b, RENDEROPS_MAP_READ, &m);
      SVGA3dCopyBox cb = *box;
      cb.srcx = cb.srcy = cb.srcz = 0;
      SVGA3dSurface_CopyBox(&m.info, host, &cb);
   } else {
      QELRenderOps_MapImage(ops, src, RENDEROPS_MAP_READ, &m);
      SVGA3dSurface_CopyBox(&m.info, host, box);
   }
   QELRenderOps_EndImageAccess(ops, &m);
}


/*
 *----------------------------------------------------------------------
 * Further operations.
 *----------------------------------------------------------------------
 */

void
QELRenderOps_CopyOrStretch(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                           const Rect *srcRect, const Rect *dstRect, uint32_t filter)
{
   if (Rect_SameSize(srcRect, dstRect)) {
      SVGA3dCopyBox cb = { (uint32_t)dstRect->left, (uint32_t)dstRect->top, 0,
                           GenericRectW(srcRect), GenericRectH(srcRect), 1,
                           (uint32_t)srcRect->left, (uint32_t)srcRect->top, 0 };
      S.installed.ImageCopy(src, dst, &cb);
   } else {
      S.installed.ImageStretchBlt(src, dst, srcRect, dstRect, filter);
   }
}

void
QELRenderOps_CallReadImage(const RenderOps *ops, const RenderOpsImageId *image,
                           const SVGA3dSurfaceImage *host, const SVGA3dCopyBox *box)
{
   ops->ReadImage(image, host, box);
}

void
QELRenderOps_ReadImage(const RenderOpsImageId *image, const SVGA3dSurfaceImage *host,
                       const SVGA3dCopyBox *box)
{
   S.installed.ReadImage(image, host, box);
}

void
QELRenderOps_WriteImageDiscard(const RenderOps *ops, const SVGA3dSurfaceImage *host,
                               const RenderOpsImageId *image, uint32_t flags,
                               const SVGA3dCopyBox *box)
{
   ops->WriteImage(host, image, flags | RENDEROPS_MAP_WRITE | RENDEROPS_MAP_DISCARD, box);
}

void
QELRenderOps_WriteImageDiscardInstalled(const SVGA3dSurfaceImage *host,
                                        const RenderOpsImageId *image, uint32_t flags,
                                        const SVGA3dCopyBox *box)
{
   QELRenderOps_WriteImageDiscard(&S.installed, host, image, flags, box);
}

void
QELRenderOps_ReadWholeImage(uint32_t sid, void *hostData, uint32_t hostPitch)
{
   const RenderOpsSurface *s = QELRenderOps_GetSurface(sid);
   SVGA3dSurfaceImage host;
   memset(&host, 0, sizeof host);
   host.format = (SVGA3dSurfaceFormat)s->format;
   host.size.width = s->width;
   host.size.height = s->height;
   host.size.depth = 1;
   host.rowPitch = hostPitch;
   host.slicePitch = hostPitch * s->height;
   host.data = hostData;
   RenderOpsImageId image = { sid, 0, 0 };
   SVGA3dCopyBox cb = { 0, 0, 0, s->width, s->height, 1, 0, 0, 0 };
   QELRenderOps_ReadImage(&image, &host, &cb);
}

void
QELRenderOps_ReadbackByDraw(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e,
                            uint64_t f)
{
   S.installed.ReadbackByDraw(a, b, c, d, e, f);
}

void
QELRenderOps_UploadByDraw(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e,
                          uint64_t f)
{
   S.installed.UploadByDraw(a, b, c, d, e, f);
}

void
QELRenderOps_TileMaskToRegion(const Rect *clip, const TileMask *mask, Region *region)
{
   int32_t ts = (int32_t)mask->tileSize;
   if (ts <= 0 || Rect_IsEmpty(clip)) {
      return;
   }
   int32_t firstRow = clip->top > 0 ? clip->top / ts : 0;
   int32_t lastRow = (clip->bottom - 1) / ts;
   for (int32_t ty = firstRow; ty <= lastRow && (uint32_t)ty < mask->heightInTiles; ty++) {
      const uint8_t *row = mask->bits + (uint32_t)ty * mask->bytesPerRow;
      uint32_t tx = 0;
      while (tx < mask->widthInTiles) {
         if (!(row[tx / 8] & (1u << (tx % 8)))) {
            tx++;
            continue;
         }
         uint32_t start = tx;
         while (tx < mask->widthInTiles && (row[tx / 8] & (1u << (tx % 8)))) {
            tx++;
         }
         Rect r = { (int32_t)start * ts, ty * ts, (int32_t)tx * ts, (ty + 1) * ts };
         Rect clipped;
         if (Rect_Intersect(&clipped, &r, clip)) {
            Region_UnionRect(region, &clipped);
         }
      }
   }
}

static bool
GenericInCopySet(uint32_t f)
{
   return GenericIsColorFormat(f);
}

bool
QELRenderOps_FormatsCopyCompatible(uint32_t a, uint32_t b)
{
   return SVGA3dSurface_FormatsBitCompatible((SVGA3dSurfaceFormat)a, (SVGA3dSurfaceFormat)b) ||
          (GenericInCopySet(a) && GenericInCopySet(b));
}

bool
QELRenderOps_CanMapBox(uint32_t sid)
{
   uint32_t f = QELRenderOps_GetSurface(sid)->format;
   return f != 9 && f != 10 && f != SVGA3D_NV12 && f != 121;
}

bool
QELRenderOps_CanMapBox2D(uint32_t sid)
{
   return QELRenderOps_CanMapBox(sid) && QELRenderOps_GetSurface(sid)->depth == 1;
}


/*
 *----------------------------------------------------------------------
 * Shadow surfaces.
 *----------------------------------------------------------------------
 */

static RenderOpsShadow *
GenericShadow(int32_t index)
{
   VERIFY(index >= 0 && (uint32_t)index < RENDEROPS_NUM_SHADOWS);
   return &S.shadows[index];
}

uint32_t
QELRenderOps_DefineShadowSurface(const RenderOps *ops, int32_t index, uint32_t srcSid,
                                 uint32_t qelType)
{
   RenderOpsShadow *sh = GenericShadow(index);
   sh->fenceStamp = 0;
   RenderOpsSurface rec = *QELRenderOps_GetSurface(srcSid);
   rec.qelType = qelType;
   rec.usage = 7;
   rec.bindFlags = 0;
   rec.miscFlags = 0;
   uint32_t sid = QELRenderOps_DefineSurfaceFromRecord(ops, &rec);
   sh->sid = (int32_t)sid;
   return sid;
}

void
QELRenderOps_DestroyShadowSurface(const RenderOps *ops, int32_t index)
{
   RenderOpsShadow *sh = GenericShadow(index);
   QELRenderOps_DestroySurface(ops, (uint32_t)sh->sid);
   sh->sid = -1;
}

void
QELRenderOps_UpdateShadowSurface(const RenderOps *ops, int32_t index, uint32_t srcSid)
{
   RenderOpsShadow *sh = GenericShadow(index);
   if (S.defaultContext == -1) {
      S.defaultContext = QELRenderOps_DefineContext(true, 0);
      VERIFY(S.defaultContext != -1);
      QELRenderOps_InitContextState(S.ctxState, &S.pendingState);
   }
   ops->CopySurface(S.defaultContext, S.ctxState, &S.pendingState, srcSid,
                    (uint32_t)sh->sid);
   QELRenderOps_ResetPendingState(&S.pendingState);
}

void *
QELRenderOps_MapShadowSurface(const RenderOps *ops, RenderOpsMappedImage *mapped)
{
   RenderOpsShadow *sh = GenericShadow(mapped->shadowIndex);
   int32_t index = mapped->shadowIndex;
   S.outstandingMaps++;
   RenderOpsImageId image = { (uint32_t)sh->sid, mapped->image.face, mapped->image.mip };
   void *p = QELRenderOps_MapImage(ops, &image, RENDEROPS_MAP_READ, mapped);
   mapped->shadowIndex = index;
   return p;
}

void
QELRenderOps_UnmapShadowSurface(const RenderOps *ops, RenderOpsMappedImage *mapped)
{
   S.outstandingMaps--;
   QELRenderOps_EndImageAccess(ops, mapped);
}

const RenderOpsShadow *
QELRenderOps_GetShadow(int32_t index)
{
   return GenericShadow(index);
}

int32_t
QELRenderOps_CreateShadow(uint32_t srcSid, uint32_t qelType)
{
   int32_t index = (int32_t)QELRenderOps_AllocSurfaceId(&S.shadowIds);
   RenderOpsShadow *sh = GenericShadow(index);
   const RenderOpsSurface *s = QELRenderOps_GetSurface(srcSid);
   sh->format = s->format;
   sh->width = s->width;
   sh->height = s->height;
   sh->depth = s->depth;
   sh->numMipLevels = s->numMipLevels;
   sh->arraySize = s->arraySize;
   sh->dimension = s->dimension;
   SVGA3dSize size = { s->width, s->height, s->depth };
   sh->totalSize = SVGA3dSurface_CalcTotalSize((SVGA3dSurfaceFormat)s->format, &size,
                                               s->numMipLevels, s->arraySize,
                                               s->multisampleCount, 0);
   sh->sid = -1;
   S.installed.DefineShadowSurface(index, srcSid, qelType);
   return index;
}

void
QELRenderOps_DeleteShadow(int32_t index)
{
   S.installed.DestroyShadowSurface(index);
   QELRenderOps_FreeSurfaceId(&S.shadowIds, (uint32_t)index);
   RenderOpsShadow *sh = GenericShadow(index);
   memset(sh, 0, sizeof *sh);
   sh->sid = -1;
}

void
QELRenderOps_RefreshShadow(int32_t index, uint32_t srcSid)
{
   S.installed.UpdateShadowSurface(index, srcSid);
   GenericShadow(index)->fenceStamp = S.fencesRetired + S.fencesOutstanding + 1;
}

bool
QELRenderOps_ShadowReady(int32_t index)
{
   return QELRenderOps_FencePassed(GenericShadow(index)->fenceStamp);
}

void
QELRenderOps_WaitShadow(int32_t index)
{
   QELRenderOps_WaitForFence(GenericShadow(index)->fenceStamp);
}

bool
QELRenderOps_ShadowMatches(int32_t index, uint32_t sid)
{
   const RenderOpsShadow *sh = GenericShadow(index);
   const RenderOpsSurface *s = QELRenderOps_GetSurface(sid);
   return sh->format == s->format && sh->width == s->width && sh->height == s->height &&
          sh->depth == s->depth && sh->numMipLevels == s->numMipLevels &&
          sh->dimension == s->dimension;
}

void *
QELRenderOps_MapShadowMip(int32_t index, uint32_t mip, uint32_t face,
                          RenderOpsMappedImage *mapped)
{
   const RenderOpsShadow *sh = GenericShadow(index);
   memset(mapped, 0, sizeof *mapped);
   mapped->image.sid = (uint32_t)-1;
   mapped->image.face = face;
   mapped->image.mip = mip;
   mapped->box.w = (sh->width >> mip) > 1 ? sh->width >> mip : 1;
   mapped->box.h = (sh->height >> mip) > 1 ? sh->height >> mip : 1;
   mapped->box.d = (sh->depth >> mip) > 1 ? sh->depth >> mip : 1;
   mapped->flags = RENDEROPS_MAP_READ;
   mapped->shadowIndex = index;
   return S.installed.MapShadowSurface(mapped);
}

void
QELRenderOps_UnmapShadow(RenderOpsMappedImage *mapped)
{
   S.installed.UnmapShadowSurface(mapped);
}

void
QELRenderOps_ReadShadow(int32_t index, void *host)
{
   const RenderOpsShadow *sh = GenericShadow(index);
   SVGA3dSize size = { sh->width, sh->height, sh->depth };
   const SVGA3dSurfaceDesc *desc = &g_SVGA3dSurfaceDescs[sh->format];
   for (uint32_t mip = 0; mip < sh->numMipLevels; mip++) {
      for (uint32_t face = 0; face < sh->arraySize; face++) {
         RenderOpsMappedImage m;
         QELRenderOps_MapShadowMip(index, mip, face, &m);
         uint32_t offset = SVGA3dSurface_CalcSubresourceOffset(
            (SVGA3dSurfaceFormat)sh->format, &size, sh->numMipLevels, sh->arraySize, false, mip,
            face, 0, 0);
         SVGA3dSize ms = { m.box.w, m.box.h, m.box.d };
         uint32_t pitch = SVGA3dSurface_CalcPitch(desc, &ms);
         SVGA3dSurfaceImage dst;
         dst.format = (SVGA3dSurfaceFormat)sh->format;
         dst.size = ms;
         dst.rowPitch = pitch;
         dst.slicePitch = 0;
         dst.data = (uint8_t *)host + offset;
         SVGA3dSurface_FillImageInfo(&dst);
         SVGA3dSurfaceImage src = m.info;
         SVGA3dCopyBox cb = { 0, 0, 0, ms.width, ms.height, ms.depth, 0, 0, 0 };
         SVGA3dSurface_CopyBox(&src, &dst, &cb);
         QELRenderOps_UnmapShadow(&m);
      }
   }
}


/*
 *----------------------------------------------------------------------
 * Contexts.
 *----------------------------------------------------------------------
 */

int32_t
QELRenderOps_DefineContext(bool internal, uint64_t arg)
{
   int32_t cid = S.installed.DefineContext(internal, arg);
   if (cid >= 0 && (uint32_t)cid < 512) {
      BitVector_Clear(S.contextKinds, 2 * (uint32_t)cid + (internal ? 0 : 1));
      BitVector_Set(S.contextKinds, 2 * (uint32_t)cid + (internal ? 1 : 0));
   }
   return cid;
}

void
QELRenderOps_DestroyContext(int32_t cid)
{
   S.installed.DestroyContext(cid);
   if (cid >= 0 && (uint32_t)cid < 512) {
      BitVector_Clear(S.contextKinds, 2 * (uint32_t)cid);
      BitVector_Clear(S.contextKinds, 2 * (uint32_t)cid + 1);
   }
}

void
QELRenderOps_DestroyDefaultContext(void)
{
   if (S.defaultContext != -1) {
      QELRenderOps_DestroyContext(S.defaultContext);
      S.defaultContext = -1;
   }
}

uint32_t
QELRenderOps_GetContextKind(int32_t cid)
{
   if (cid < 0 || (uint32_t)cid >= 512 || S.contextKinds == NULL) {
      return 0;
   }
   if (BitVector_Test(S.contextKinds, 2 * (uint32_t)cid)) {
      return 1;
   }
   return BitVector_Test(S.contextKinds, 2 * (uint32_t)cid + 1) ? 2 : 0;
}

static void
GenericSetWords(uint32_t *w, uint32_t first, uint32_t last)
{
   for (uint32_t i = first; i <= last; i++) {
      w[i] = 0xFFFFFFFF;
   }
}

void
QELRenderOps_InitContextState(uint32_t *w, RenderOpsPendingState *pending)
{
   memset(w, 0, RENDEROPS_CTX_STATE_WORDS * sizeof *w);
   for (uint32_t block = 0; block < 6; block++) {
      uint32_t *b = w + 704 * block;
      b[0] = 0xFFFFFFFF;
      for (uint32_t i = 1; i <= 46; i += 3) {
         b[i] = 0xFFFFFFFF;
      }
      GenericSetWords(b, 49, 192);
   }
   w[4224] = 0xFFFFFFFF;
   for (uint32_t i = 4225; i <= 4356; i += 4) {
      w[i] = 0xFFFFFFFF;
   }
   w[4359] = w[4365] = w[4367] = w[4368] = 0xFFFFFFFF;
   GenericSetWords(w, 4369, 4440);
   w[4441] = 0xFFFFFFFF;
   GenericSetWords(w, 4442, 4505);
   GenericSetWords(w, 4506, 4510);
   w[4672] = 0xFFFFFFFF;

   static const uint8_t bytes[7] = { 255, 32, 8, 16, 16, 64, 64 };
   pending->dirty = 0x3ffff;
   memcpy(pending->rangeBytes, bytes, sizeof bytes);
   memset(pending->ranges, 0xFF, sizeof pending->ranges);
}

void
QELRenderOps_ResetPendingState(RenderOpsPendingState *pending)
{
   if (pending->dirty & 0xE) {
      memset(pending->ranges, 0, sizeof pending->ranges);
   }
   pending->dirty = 0;
   memset(pending->rangeBytes, 0, sizeof pending->rangeBytes);
}
