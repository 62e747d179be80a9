/*
 * qelScreenShotMgr.cpp --
 *
 *    Screenshots. Requests wait in a short queue; the next frame update
 *    that watches for them reads the screens' surfaces and encodes PNG in
 *    memory. The combined image of the whole desktop is composed and
 *    written strip by strip, so no buffer grows past 16 MiB whatever the
 *    desktop size.
 */
#include "qelScreenShot.h"

#include <string.h>

#include <algorithm>

#include "imageUtil.h"
#include "log.h"
#include "qel.h"
#include "qelFrame.h"
#include "qelLock.h"
#include "qelMemMgr.h"
#include "rect.h"
#include "region.h"
#include "renderOps.h"
#include "swb.h"

namespace {

#define SHOT_BLACK 0xff000000u
#define SHOT_RED 0xffff0000u
#define SHOT_CLEAR 0x00000000u

QELScreenshotRequest queue[QEL_SCREENSHOT_QUEUE_MAX];
uint32_t queued;


void *
ShotAlloc(void *, size_t size)
{
   return QELMemMgr_TryAlloc(QELMemKind_Screenshot, size);
}


void
ShotFree(void *, void *ptr)
{
   QELMemMgr_Free(QELMemKind_Screenshot, ptr);
}


void *
ShotRealloc(void *, void *ptr, size_t size)
{
   return QELMemMgr_TryRealloc(QELMemKind_Screenshot, ptr, size);
}


const ImageUtilAllocator shotAllocator = { NULL, ShotAlloc, ShotFree, ShotRealloc };


bool
ShotDisabled(void)
{
   return qelGlobals.config.qel_noConsole || qelGlobals.config.qel_disableScreenshots;
}


void
ShotFillPixels(uint8_t *base, uint32_t pitch, const Rect *r, uint32_t color)
{
   for (int32_t y = r->top; y < r->bottom; y++) {
      uint32_t *row = (uint32_t *)(base + (size_t)y * pitch);
      std::fill(row + r->left, row + r->right, color);
   }
}


bool
ShotBegin(PNGStreamWriter *w, uint32_t width, uint32_t height, bool alpha)
{
   PNGWriteOptions options = {};
   options.allocator = &shotAllocator;
   options.stripAlpha = !alpha;
   return ImageUtil_BeginPNGStream(w, width, height, &options);
}


bool
ShotFinish(PNGStreamWriter *w, QELScreenshotImage *image)
{
   uint8_t *data = NULL;
   uint32_t length = 0;
   if (!ImageUtil_EndPNGStream(w, &data, &length)) {
      return false;
   }
   image->pngData = data;
   image->pngLength = length;
   return true;
}


void
ShotCopyScreen(const SWBScreen *s, QELScreenshotImage *image)
{
   image->id = s->id;
   image->flags = s->flags;
   image->width = s->width;
   image->height = s->height;
   image->x = s->x;
   image->y = s->y;
}


/* One image of one screen; false when it could not be captured. */
bool
ShotOneScreen(const SWBScreen *s, QELScreenshotImage *image)
{
   ShotCopyScreen(s, image);
   int32_t sid = SWBScreenComp_GetScreenSurface(s->id);
   uint32_t width = (uint32_t)s->width;
   uint32_t height = (uint32_t)s->height;
   PNGStreamWriter w;

   if (ShotDisabled() || sid < 0) {
      image->rowBufferSize = width * 4;
      image->rowBuffer = (uint8_t *)QELMemMgr_TryAlloc(QELMemKind_Screenshot, image->rowBufferSize);
      if (image->rowBuffer == NULL) {
         return false;
      }
      std::fill((uint32_t *)image->rowBuffer, (uint32_t *)image->rowBuffer + width,
                ShotDisabled() ? SHOT_RED : SHOT_BLACK);
      bool ok = ShotBegin(&w, width, height, false);
      for (uint32_t y = 0; y < height && ok; y++) {
         ok = ImageUtil_WritePNGRow(&w, image->rowBuffer);
      }
      /* Finishing a failed stream releases it and hands nothing over. */
      return ShotFinish(&w, image) && ok;
   }

   RenderOpsImageId id = { (uint32_t)sid, 0, 0 };
   RenderOpsMappedImage mapped;
   memset(&mapped, 0, sizeof mapped);
   uint8_t *base = (uint8_t *)QELRenderOps_MapSurfaceImage(&id, RENDEROPS_MAP_READ, &mapped);
   if (base == NULL) {
      return false;
   }
   bool ok = ShotBegin(&w, width, height, false);
   for (uint32_t y = 0; y < height && ok; y++) {
      ok = ImageUtil_WritePNGRow(&w, base + (size_t)y * mapped.info.rowPitch);
   }
   ok = ShotFinish(&w, image) && ok;
   QELRenderOps_UnmapSurfaceImage(&mapped);
   return ok;
}


struct ShotPlaced {
   SWBScreen screen;
   Rect rect;       /* at its place in the image */
};


/* Composes strip S of the combined image into buf (row pitch = pitch). */
void
ShotComposeStrip(const ShotPlaced *placed, uint32_t n, const Rect *strip, uint8_t *buf,
                 uint32_t pitch)
{
   Region left;
   Region_Init(&left);
   Region_UnionRect(&left, strip);
   const uint32_t stripHeight = (uint32_t)(strip->bottom - strip->top);
   const uint32_t stripWidth = (uint32_t)(strip->right - strip->left);

   for (uint32_t i = 0; i < n; i++) {
      Rect clipped;
      if (!Rect_Intersect(&clipped, &placed[i].rect, strip)) {
         continue;
      }
      Region_SubtractRect(&left, &placed[i].rect);
      Rect dst = { clipped.left - strip->left, clipped.top - strip->top,
                   clipped.right - strip->left, clipped.bottom - strip->top };
      if (Rect_IsEmpty(&dst)) {
         continue;
      }
      int32_t sid = SWBScreenComp_GetScreenSurface(placed[i].screen.id);
      if (ShotDisabled() || sid < 0) {
         ShotFillPixels(buf, pitch, &dst, ShotDisabled() ? SHOT_RED : SHOT_BLACK);
         continue;
      }
      const RenderOpsSurface *surface = QELRenderOps_GetSurface((uint32_t)sid);
      SVGA3dSurfaceImage host = {};
      host.format = (SVGA3dSurfaceFormat)surface->format;
      host.size = { stripWidth, stripHeight, 1 };
      host.rowPitch = pitch;
      host.slicePitch = pitch * stripHeight;
      host.data = buf;
      SVGA3dCopyBox box = { (uint32_t)dst.left, (uint32_t)dst.top, 0,
                            (uint32_t)(dst.right - dst.left), (uint32_t)(dst.bottom - dst.top), 1,
                            (uint32_t)(clipped.left - placed[i].rect.left),
                            (uint32_t)(clipped.top - placed[i].rect.top), 0 };
      RenderOpsImageId id = { (uint32_t)sid, 0, 0 };
      QELRenderOps_Installed()->ReadImage(&id, &host, &box);
      for (int32_t y = dst.top; y < dst.bottom; y++) {
         uint32_t *row = (uint32_t *)(buf + (size_t)y * pitch);
         for (int32_t x = dst.left; x < dst.right; x++) {
            row[x] |= 0xff000000u;
         }
      }
   }

   const uint32_t outside = ShotDisabled() ? SHOT_RED : SHOT_CLEAR;
   for (uint32_t r = 0; r < left.count; r++) {
      Rect dst = { left.rects[r].left - strip->left, left.rects[r].top - strip->top,
                   left.rects[r].right - strip->left, left.rects[r].bottom - strip->top };
      ShotFillPixels(buf, pitch, &dst, outside);
   }
   Region_Uninit(&left);
}


/* Places the screens with empty bands and columns of the desktop removed. */
uint32_t
ShotPlaceScreens(ShotPlaced *placed, Rect *bounds)
{
   uint32_t n = 0;
   uint32_t iter;
   SWBScreen_IterInit(&iter);
   for (const SWBScreen *s = SWBScreen_IterNext(&iter); s != NULL && n < 16;
        s = SWBScreen_IterNext(&iter)) {
      placed[n].screen = *s;
      SWBScreen_GetRect(s, &placed[n].rect);
      n++;
   }

   Rect desktop;
   SWB_GetDesktopBounds(&desktop);
   Region uncovered;
   Region_Init(&uncovered);
   Region_UnionRect(&uncovered, &desktop);
   for (uint32_t i = 0; i < n; i++) {
      Region_SubtractRect(&uncovered, &placed[i].rect);
   }

   /* Moves are decided on the original layout; U stays as it was. */
   Rect original[16];
   for (uint32_t i = 0; i < n; i++) {
      original[i] = placed[i].rect;
   }
   const int32_t desktopWidth = desktop.right - desktop.left;
   for (uint32_t r = 0; r < uncovered.count; r++) {
      const Rect &band = uncovered.rects[r];
      if (band.right - band.left != desktopWidth) {
         continue;
      }
      int32_t h = band.bottom - band.top;
      for (uint32_t i = 0; i < n; i++) {
         if (original[i].top >= band.bottom) {
            placed[i].rect.top -= h;
            placed[i].rect.bottom -= h;
         }
      }
   }
   if (uncovered.count != 0) {
      for (int32_t x = desktop.left; x < desktop.right; x++) {
         Rect column = { x, desktop.top, x + 1, desktop.bottom };
         if (!Region_ContainsRect(&uncovered, &column)) {
            continue;
         }
         for (uint32_t i = 0; i < n; i++) {
            if (original[i].left >= x + 1) {
               placed[i].rect.left -= 1;
               placed[i].rect.right -= 1;
            }
         }
      }
   }
   Region_Uninit(&uncovered);

   Rect b = { 0, 0, 0, 0 };
   for (uint32_t i = 0; i < n; i++) {
      if (Rect_IsEmpty(&b)) {
         b = placed[i].rect;
      } else {
         Rect_Union(&b, &placed[i].rect);
      }
   }
   if (Rect_IsEmpty(&b)) {
      b = { 0, 0, 1, 1 };
   }
   *bounds = b;
   return n;
}


void
ShotCombined(QELScreenshotResult *result)
{
   ShotPlaced placed[16];
   Rect b;
   uint32_t n = ShotPlaceScreens(placed, &b);
   const uint32_t width = (uint32_t)(b.right - b.left);
   const uint32_t height = (uint32_t)(b.bottom - b.top);
   const uint32_t rowBytes = width * 4;
   const uint32_t rowsPerStrip = std::max(1u, std::min(height, QEL_SCREENSHOT_STRIP_BYTES / rowBytes));
   const uint32_t stripBytes = rowsPerStrip * rowBytes;

   QELScreenshotImage *image = &result->images[0];
   image->id = (uint32_t)-1;
   image->flags = 2;
   image->width = (int32_t)width;
   image->height = (int32_t)height;
   image->x = 0;
   image->y = 0;

   uint8_t *strip = (uint8_t *)QELMemMgr_TryAlloc(QELMemKind_Screenshot, stripBytes);
   if (strip == NULL) {
      Log_Info("QELScreenShotMgr: Failed to allocate memory for screenshot (bytes=%d)\n",
               (int)stripBytes);
      Log_Info("QELScreenShotMgr: Failed to capture bounding box screenshot wh=(%d, %d)\n",
               (int)width, (int)height);
      return;
   }

   PNGStreamWriter w;
   bool ok = ShotBegin(&w, width, height, !SWBScreen_TilesDesktop());
   for (uint32_t top = 0; top < height && ok; top += rowsPerStrip) {
      uint32_t rows = std::min(rowsPerStrip, height - top);
      Rect s = { b.left, b.top + (int32_t)top, b.right, b.top + (int32_t)(top + rows) };
      ShotComposeStrip(placed, n, &s, strip, rowBytes);
      for (uint32_t y = 0; y < rows && ok; y++) {
         ok = ImageUtil_WritePNGRow(&w, strip + (size_t)y * rowBytes);
      }
   }
   ok = ShotFinish(&w, image) && ok;
   QELMemMgr_Free(QELMemKind_Screenshot, strip);
   if (!ok) {
      Log_Info("QELScreenShotMgr: Failed to encode PNG\n");
      Log_Info("QELScreenShotMgr: Failed to capture bounding box screenshot wh=(%d, %d)\n",
               (int)width, (int)height);
      memset(image, 0, sizeof *image);
      return;
   }
   result->numImages = 1;
}


void
ShotCapture(const QELScreenshotRequest *request, QELScreenshotResult *result)
{
   uint32_t n = SWBScreen_Count();
   if (n == 0 || (n >= 2 && request->combined)) {
      ShotCombined(result);
      return;
   }
   uint32_t iter;
   SWBScreen_IterInit(&iter);
   for (const SWBScreen *s = SWBScreen_IterNext(&iter);
        s != NULL && result->numImages < QEL_SCREENSHOT_MAX_IMAGES; s = SWBScreen_IterNext(&iter)) {
      QELScreenshotImage *image = &result->images[result->numImages];
      if (ShotOneScreen(s, image)) {
         result->numImages++;
      } else {
         Log_Info("QELScreenShotMgr: Failed to capture screen %d\n", (int)s->id);
         QELMemMgr_Free(QELMemKind_Screenshot, image->rowBuffer);
         ShotFree(NULL, image->pngData);
         memset(image, 0, sizeof *image);
      }
   }
}


void
ShotFreeResult(QELScreenshotResult *result)
{
   for (QELScreenshotImage &image : result->images) {
      QELMemMgr_Free(QELMemKind_Screenshot, image.rowBuffer);
      ShotFree(NULL, image.pngData);
   }
   memset(result, 0, sizeof *result);
}

} // namespace


void
QELScreenShotMgr_Init(void)
{
   queued = 0;
   memset(queue, 0, sizeof queue);
}


void
QELScreenShotMgr_Exit(void)
{
}


bool
QELScreenShotMgr_Request(const QELScreenshotRequest *request)
{
   QELLock_Acquire();
   if (queued >= QEL_SCREENSHOT_QUEUE_MAX) {
      Log_Info("QELScreenShotMgr:  Failed to Take Screenshot, Queue FULL\n");
      QELLock_Release();
      return false;
   }
   queue[queued++] = *request;
   QELFrame_SetWatching(QEL_FRAME_WATCH_SCREENSHOT, true);
   QELFrame_RequestUpdateNow();
   QELLock_Release();
   return true;
}


void
QELScreenShotMgr_TakeAll(void)
{
   static QELScreenshotResult result;   /* 16 image records: kept off the stack */

   for (uint32_t i = 0; i < queued; i++) {
      MXUser_AcquireExclLock(qelLocks.qelScreenBufferLock);
      memset(&result, 0, sizeof result);
      Log_Info("QELScreenShotMgr: Taking a screenshot\n");
      result.inUse = true;
      ShotCapture(&queue[i], &result);
      if (queue[i].completion != NULL) {
         queue[i].completion(&result, queue[i].clientData);
      }
      ShotFreeResult(&result);
      MXUser_ReleaseExclLock(qelLocks.qelScreenBufferLock);
   }
   queued = 0;
   QELFrame_SetWatching(QEL_FRAME_WATCH_SCREENSHOT, false);
}
