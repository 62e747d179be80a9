/*
 * swbScreenComp.cpp --
 *
 *    Screen compositing: per guest screen, the damage the VNC client
 *    reports and the surface window compositing reads the screen from.
 *    A screen whose format cannot be shown directly (or every screen,
 *    when forced) gets a composed X8R8G8B8 surface that the damaged parts
 *    are copied into each frame. The whole state is the exported record
 *    `screenComp`, whose layout is fixed.
 *
 *    Pending damage is written from the VNC decoding path under the
 *    pending-region lock; everything else runs on the qel thread under
 *    the QEL lock.
 */
#include <atomic>
#include <string.h>

#include "log.h"
#include "qel.h"
#include "qelLock.h"
#include "renderOps.h"
#include "swbInt.h"
#include "vm_assert.h"

extern "C" {
// With static storage the record starts as all zeroes, so before power-on poweredOn reads 0 and
// the functions that test it return early.
__attribute__((visibility("default"))) SWBScreenComp screenComp;
}

namespace {

// Tile size for trackers marked precise, and for pending damage while svga_enableScreenDMA is set;
// the configured tile size is used otherwise.
const uint32_t kPreciseTile = 8;

// A zero or negative setting becomes 0, so the cast cannot turn -1 into a huge limit. AddDamage
// divides the result by 2 and adds 1, which still gives a usable threshold of 1 for a limit of 0.
uint32_t
SWBScreenCompLimit(void)
{
   int32_t limit = qelGlobals.config.qel_screenRegionComplexityLimit;
   return limit > 0 ? (uint32_t)limit : 0;
}

uint32_t
SWBScreenCompTile(void)
{
   int32_t tile = qelGlobals.config.qel_screenRegionTileSize;
   return tile > 0 ? (uint32_t)tile : 0;
}

// The surface ids need -1 after the clear, because the code tests for "no surface" with -1 and
// would take 0 for a real id. The screen is left inactive and owning no composed surface.
void
SWBScreenCompInitRecord(SWBScreenCompScreen *s)
{
   memset(s, 0, sizeof *s);
   s->screenSurfaceId = -1;
   s->presentedSurfaceId = -1;
   s->paletteSurfaceId = -1;
   for (SWBScreenCompLayer &l : s->layers) {
      l.surfaceId = l.convertedId = l.scaledId = -1;
      l.colorKey = 0xffffffffu;
   }
}

// An id out of range fails the VERIFY rather than yielding null, so callers use the result
// untested. SWBScreenComp_IsActive does its own range check and can be asked about any id.
SWBScreenCompScreen *
SWBScreenCompRecord(uint32_t screenId)
{
   VERIFY(screenId < SWB_MAX_SCREENS);
   return &screenComp.screens[screenId];
}

/* Pending damage into frame damage; the pending-region lock is held. */
void
SWBScreenCompFlushLocked(void)
{
   for (SWBScreenCompScreen &s : screenComp.screens) {
      // The regions of an inactive screen are not initialised, or were released when the screen
      // was destroyed, so they must not be touched.
      if (!s.active || s.pendingDamage.count == 0) {
         continue;
      }
      // AddDamage stores rectangles as they come; cutting them to the bounds here keeps parts
      // outside the screen out of both the frame damage and the trackers.
      Region_IntersectRect(&s.pendingDamage, &s.bounds);
      Region_Union(&s.frameDamage, &s.pendingDamage);
      for (SWBScreenCompTracker &t : s.trackers) {
         if (t.active) {
            Region_Union(&t.region, &s.pendingDamage);
         }
      }
      // Emptied last, after the frame damage and each active tracker have taken their copy.
      SWBEmptyRegion(&s.pendingDamage);
   }
}

void
SWBScreenCompFlush(void)
{
   MXUser_AcquireExclLock(screenComp.pendingLock);
   SWBScreenCompFlushLocked();
   MXUser_ReleaseExclLock(screenComp.pendingLock);
}

void
SWBScreenCompFlushCallback(uint32_t slot)
{
   (void)slot;
   // The QEL lock is taken before the pending-region lock, and any path that needs both must keep
   // this order. poweredOn is tested under it because SWBScreenComp_PowerOff may have destroyed
   // the pending-region lock after this callback was posted.
   QELLock_Acquire();
   if (screenComp.poweredOn) {
      SWBScreenCompFlush();
   }
   QELLock_Release();
}

/* At most one flush is queued: the owner's flag is taken by compare-and-swap. */
void
SWBScreenCompScheduleFlush(void)
{
   uint8_t expected = 0;
   if (!std::atomic_ref<uint8_t>(screenComp.flushOwner.posted)
           .compare_exchange_strong(expected, 1)) {
      return;
   }
   // If posting fails the flag goes back to 0; left at 1 it would make later calls return above
   // with no flush queued.
   if (!QELPoll_PostCallback(&screenComp.flushOwner, SWBScreenCompFlushCallback, 0)) {
      std::atomic_ref<uint8_t>(screenComp.flushOwner.posted).store(0);
   }
}

bool
SWBScreenCompShowsDirectly(SVGA3dSurfaceFormat format)
{
   return SVGA3dSurface_FormatsBitCompatible(format, SVGA3D_X8R8G8B8) ||
          (qelGlobals.config.qel_swb_allowScreenCompARGB &&
           SVGA3dSurface_FormatsBitCompatible(format, SVGA3D_A8R8G8B8));
}

// An inactive screen gives false, which makes Compose drop a surface it still owns. Format 0 means
// no screen surface is set, and that alone does not call for composing, though forceComposition
// does.
bool
SWBScreenCompNeedsComposed(const SWBScreenCompScreen *s)
{
   return s->active && (screenComp.forceComposition || s->layerCount != 0 ||
                        (s->screenFormat != 0 && !SWBScreenCompShowsDirectly(s->screenFormat)));
}

// Does nothing for a surface the screen does not own, so a guest screen's own surface is not
// destroyed here. The old id stays in presentedSurfaceId, and callers must overwrite it
// afterwards.
void
SWBScreenCompDestroyComposed(SWBScreenCompScreen *s)
{
   if (s->ownsComposed) {
      QELRenderOps_DestroySurface(QELRenderOps_Installed(), (uint32_t)s->presentedSurfaceId);
      s->ownsComposed = 0;
   }
}

/* One rectangle of the screen into its composed surface. */
void
SWBScreenCompCopyRect(const SWBScreenCompScreen *s, const Rect *r)
{
   const RenderOps *ops = QELRenderOps_Installed();
   RenderOpsImageId dst = { (uint32_t)s->presentedSurfaceId, 0, 0 };
   uint32_t w = (uint32_t)SWBRectWidth(r), h = (uint32_t)SWBRectHeight(r);
   // The coordinates are cast to unsigned below, where a left edge of -1 would become 4294967295,
   // so such rectangles are dropped along with empty ones.
   if (w == 0 || h == 0 || r->left < 0 || r->top < 0) {
      return;
   }
   /* A palette screen without its palette image is shown black as well. */
   if (s->screenSurfaceId == -1 ||
       (s->screenFormat == SVGA3D_P8 && s->paletteSurfaceId == -1)) {
      RenderOpsArea area = { (uint32_t)r->left, (uint32_t)r->top, w, h };
      ops->ImageColorFill(&dst, 0xff000000u, &area);
      return;
   }
   RenderOpsImageId src = { (uint32_t)s->screenSurfaceId, 0, 0 };
   // The pixels of a palette screen are indices, so a plain copy would not give colours; the blit
   // looks them up in the palette image.
   if (s->screenFormat == SVGA3D_P8) {
      RenderOpsImageId palette = { (uint32_t)s->paletteSurfaceId, 0, 0 };
      RenderOpsPaletteBlt blt = { r->left, r->top, (int32_t)w, (int32_t)h, r->left, r->top };
      ops->PaletteBlt(&src, &palette, &dst, &blt);
      return;
   }
   // Source and destination origins are the same, because the composed surface has the size of the
   // screen and nothing is moved or scaled.
   SVGA3dCopyBox box = { (uint32_t)r->left, (uint32_t)r->top, 0, w, h, 1,
                         (uint32_t)r->left, (uint32_t)r->top, 0 };
   ops->ImageCopy(&src, &dst, &box);
}

} // namespace

void
SWBScreenComp_PowerOn(void)
{
   Log_Info("SWBScreenComp: Powering on SWBScreenComp\n");
   screenComp.poweredOn = 1;
   screenComp.pendingLock = MXUser_CreateExclLock("QELSWBScreenCompPendingRegionLock", 2000);
   screenComp.frameDamageTaken = 0;
   // Read once here, so a later change of the setting has no effect until the next power-on.
   screenComp.forceComposition = qelGlobals.config.qel_swb_forceScreenComposition;
   // All screens start inactive; the DEFINED event is what initialises a screen's regions and
   // activates it.
   for (SWBScreenCompScreen &s : screenComp.screens) {
      SWBScreenCompInitRecord(&s);
   }
}

void
SWBScreenComp_PowerOff(void)
{
   if (!screenComp.poweredOn) {
      return;
   }
   MXUser_DestroyExclLock(screenComp.pendingLock);
   screenComp.pendingLock = nullptr;
   screenComp.poweredOn = 0;
}

void
SWBScreenComp_OnScreenEvent(const SWBScreen *screen, uint32_t flags)
{
   const uint32_t handled =
      SWB_SCREEN_EVENT_DEFINED | SWB_SCREEN_EVENT_DESTROYED | SWB_SCREEN_EVENT_RESIZED;
   if ((flags & handled) == 0 || !screenComp.poweredOn) {
      return;
   }
   SWBScreenCompScreen *s = SWBScreenCompRecord(screen->id);
   // Must come before presentedSurfaceId is reset below, since that field holds the id of the
   // surface to destroy.
   if (s->active) {
      SWBScreenCompDestroyComposed(s);
   }
   // After any of these events the screen has no surface until SWBScreenComp_SetScreenSurface
   // names one. With ownsComposed cleared, the next Compose makes a composed surface of the new
   // size if one is needed.
   s->presentedSurfaceId = -1;
   s->screenSurfaceId = -1;
   s->screenFormat = 0;

   // Held while the regions are set up or released, because SWBScreenComp_AddDamage may be writing
   // pendingDamage from the decoding path.
   MXUser_AcquireExclLock(screenComp.pendingLock);
   if (flags & SWB_SCREEN_EVENT_DEFINED) {
      Region_Init(&s->frameDamage);
      Region_Init(&s->pendingDamage);
      s->active = 1;
      s->paletteSurfaceId = -1;
   }
   if (flags & (SWB_SCREEN_EVENT_DEFINED | SWB_SCREEN_EVENT_RESIZED)) {
      uint32_t limit = SWBScreenCompLimit(), tile = SWBScreenCompTile();
      // The bounds are set first because the region limits below are given in terms of them.
      Rect_SetXYWH(&s->bounds, 0, 0, screen->width, screen->height);
      SWBEmptyRegion(&s->frameDamage);
      Region_SetLimits(&s->frameDamage, limit, tile, &s->bounds);
      SWBEmptyRegion(&s->pendingDamage);
      Region_SetLimits(&s->pendingDamage, limit,
                       qelGlobals.config.svga_enableScreenDMA ? kPreciseTile : tile, &s->bounds);
      // Trackers in use survive a resize, but start over empty with the new bounds; one marked
      // singleRect is limited to a single rectangle.
      for (SWBScreenCompTracker &t : s->trackers) {
         if (t.active) {
            SWBEmptyRegion(&t.region);
            Region_SetLimits(&t.region, t.singleRect ? 1 : limit, t.precise ? kPreciseTile : tile,
                             &s->bounds);
         }
      }
      // The whole screen counts as damaged, so the next flush passes on its full area rather than
      // waiting for the guest to draw.
      Region_UnionRect(&s->pendingDamage, &s->bounds);
   }
   // Handled last, so an event with both DEFINED and DESTROYED ends with the screen inactive.
   // Clearing active under the lock makes a later AddDamage leave the released regions alone.
   if (flags & SWB_SCREEN_EVENT_DESTROYED) {
      s->active = 0;
      s->paletteSurfaceId = -1;
      s->bounds = Rect{ 0, 0, 0, 0 };
      Region_Uninit(&s->frameDamage);
      Region_Uninit(&s->pendingDamage);
   }
   MXUser_ReleaseExclLock(screenComp.pendingLock);
   if (flags & SWB_SCREEN_EVENT_DESTROYED) {
      /* Layers are never set in this program; the count stays 0. */
      s->layerCount = 0;
   }
}

void
SWBScreenComp_SetScreenSurface(uint32_t screenId, int32_t surfaceId)
{
   SWBScreenCompScreen *s = SWBScreenCompRecord(screenId);
   // The format is read only when the id changes, so setting the same id again does not pick up a
   // new format.
   if (s->screenSurfaceId == surfaceId) {
      return;
   }
   s->screenSurfaceId = surfaceId;
   if (surfaceId == -1) {
      s->screenFormat = 0;
   } else {
      const RenderOpsSurface *surface = QELRenderOps_GetSurface((uint32_t)surfaceId);
      VERIFY(surface != nullptr && surface->format != 0);
      s->screenFormat = surface->format;
   }
   // Without a composed surface the old id must not be presented any more; Compose fills in the
   // new one. An owned surface is kept, since Compose decides whether it is still needed.
   if (!s->ownsComposed) {
      s->presentedSurfaceId = -1;
   }
}

void
SWBScreenComp_AddDamage(uint32_t screenId, const Rect *rect)
{
   SWBScreenCompScreen *s = SWBScreenCompRecord(screenId);
   bool schedule = false;
   MXUser_AcquireExclLock(screenComp.pendingLock);
   if (s->active) {
      Region_UnionRect(&s->pendingDamage, rect);
      // A flush is asked for once the region passes about half its limit, before it fills up
      // between frames. With a limit of 64 the threshold is 64 / 2 + 1 = 33, so the 34th rectangle
      // triggers it. It is posted after the lock is released.
      schedule = s->pendingDamage.count > SWBScreenCompLimit() / 2 + 1;
   }
   MXUser_ReleaseExclLock(screenComp.pendingLock);
   if (schedule) {
      SWBScreenCompScheduleFlush();
   }
}

void
SWBScreenComp_DamageScreen(uint32_t screenId)
{
   SWBScreenCompScreen *s = SWBScreenCompRecord(screenId);
   Rect bounds = s->bounds;
   SWBScreenComp_AddDamage(screenId, &bounds);
}

void
SWBScreenComp_DamageAll(void)
{
   for (uint32_t i = 0; i < SWB_MAX_SCREENS; i++) {
      if (screenComp.screens[i].active) {
         SWBScreenComp_DamageScreen(i);
      }
   }
}

// Moves pending damage into frame damage and returns one bit per damaged screen: damage on screens
// 0 and 2 gives 1 | 4 = 5. The frame damage stays readable until SWBScreenComp_EndFrame empties
// it.
uint16_t
SWBScreenComp_Update(void)
{
   screenComp.frameDamageTaken = 1;
   if (!screenComp.poweredOn || qelGlobals.config.qel_noConsole) {
      return 0;
   }
   // Added before the flush so that it already counts for this frame.
   if (qelGlobals.config.qel_swb_alwaysFullscreenUpdates) {
      SWBScreenComp_DamageAll();
   }
   SWBScreenCompFlush();
   uint16_t mask = 0;
   for (uint32_t i = 0; i < SWB_MAX_SCREENS; i++) {
      const SWBScreenCompScreen *s = &screenComp.screens[i];
      if (s->active && s->frameDamage.count != 0) {
         mask |= (uint16_t)(1u << i);
      }
   }
   return mask;
}

// Runs after SWBScreenComp_Update, which fills the frame damage read here, and before
// SWBScreenComp_EndFrame. The first loop settles which surface each screen presents; the second
// copies pixels into the composed ones.
void
SWBScreenComp_Compose(void)
{
   if (qelGlobals.config.qel_noConsole || !screenComp.poweredOn) {
      return;
   }
   const RenderOps *ops = QELRenderOps_Installed();
   for (SWBScreenCompScreen &s : screenComp.screens) {
      bool needs = SWBScreenCompNeedsComposed(&s);
      if (needs && !s.ownsComposed) {
         // Width goes in the low 32 bits and height in the high 32 bits: for 1920x1080 the low
         // half is 1920 and the high half 1080.
         uint64_t size = (uint64_t)(uint32_t)SWBRectWidth(&s.bounds) |
                         ((uint64_t)(uint32_t)SWBRectHeight(&s.bounds) << 32);
         s.presentedSurfaceId = (int32_t)QELRenderOps_DefineSurface(
            ops, 40, 0, 2, 6, QELTYPE_SCREEN_COMP, SVGA3D_X8R8G8B8, 1, 1, 0, 0, size, 1, 1, 0);
         s.ownsComposed = 1;
         // A new surface holds none of the screen yet, so copying just the damaged parts would
         // leave the rest undefined.
         s.fullCopy = 1;
      } else if (!needs && s.ownsComposed) {
         SWBScreenCompDestroyComposed(&s);
         s.presentedSurfaceId = s.screenSurfaceId;
      } else if (!s.ownsComposed) {
         s.presentedSurfaceId = s.screenSurfaceId;
      }
   }
   for (SWBScreenCompScreen &s : screenComp.screens) {
      if (!s.active) {
         continue;
      }
      if (s.screenFormat != 0 && s.layerCount != 0) {
         /* Layers are part of the layout only; nothing here sets one. */
         continue;
      }
      if (!s.ownsComposed) {
         continue;
      }
      if (s.fullCopy || qelGlobals.config.qel_swb_compositeFullscreen) {
         s.fullCopy = 0;
         SWBScreenCompCopyRect(&s, &s.bounds);
      } else {
         // The rectangles were cut to the screen bounds by the flush, so they lie within the
         // composed surface.
         for (uint32_t i = 0; i < s.frameDamage.count; i++) {
            SWBScreenCompCopyRect(&s, &s.frameDamage.rects[i]);
         }
      }
   }
}

// Call this once all readers of the frame damage are done. Pending damage that arrived meanwhile
// is untouched and goes into the next frame; tracker regions are kept as well.
void
SWBScreenComp_EndFrame(void)
{
   for (SWBScreenCompScreen &s : screenComp.screens) {
      if (s.active) {
         SWBEmptyRegion(&s.frameDamage);
      }
   }
   screenComp.frameDamageTaken = 0;
}

int32_t
SWBScreenComp_GetScreenSurface(uint32_t screenId)
{
   return SWBScreenCompRecord(screenId)->presentedSurfaceId;
}

// Points into the live record, so the contents change with the next flush and are emptied by
// SWBScreenComp_EndFrame.
Region *
SWBScreenComp_GetFrameDamage(uint32_t screenId)
{
   return &SWBScreenCompRecord(screenId)->frameDamage;
}

bool
SWBScreenComp_IsActive(uint32_t screenId)
{
   return screenId < SWB_MAX_SCREENS && screenComp.screens[screenId].active != 0;
}

// Screens stay active and keep their bounds and damage, but show nothing until a surface is set
// again. Because the stored id is now -1, SWBScreenComp_SetScreenSurface does not skip even an id
// it had before.
void
SWBScreenComp_ReleaseSurfaces(void)
{
   if (!screenComp.poweredOn) {
      return;
   }
   for (SWBScreenCompScreen &s : screenComp.screens) {
      s.screenSurfaceId = -1;
      s.screenFormat = 0;
      SWBScreenCompDestroyComposed(&s);
      s.presentedSurfaceId = -1;
   }
}
