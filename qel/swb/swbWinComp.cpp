/*
 * swbWinComp.cpp --
 *
 *    Window compositing: the composed guest screens become the picture of
 *    each rendering SWB window, handed to the presentation multiplexer
 *    once per frame. A window showing one whole screen unscaled and
 *    unobstructed is presented straight from the screen's surface; every
 *    other window has a surface of its own into which the damaged parts of
 *    the screens are copied or scaled, with overlays, a debug text line and
 *    the guest cursor on top.
 */
#include "swbWinComp.h"

#include <string.h>

#include <algorithm>

#include "dynarray.h"
#include "hwinMux.h"
#include "log.h"
#include "qel.h"
#include "qelFrame.h"
#include "qelMemMgr.h"
#include "rasterCursor.h"
#include "region.h"
#include "renderMain.h"
#include "renderOps.h"
#include "sFont.h"
#include "str.h"
#include "swb.h"
#include "swbInt.h"

namespace {

#define WINCOMP_BLACK 0xff000000u
// One row of 256 character cells, each 8 pixels wide: 256 * 8 = 2048.
#define WINCOMP_FONT_WIDTH 2048u
#define WINCOMP_FONT_HEIGHT 8u

struct WinCompOverlay {
   int32_t surfaceId;
   uint8_t defined;
   // Set when the overlay was drawn, so that the next Compose damages the place it was drawn at
   // and clears the flag.
   uint8_t changed;
   // Kept in destination coordinates, before pixelScale is applied; Compose converts it to pixels
   // when it damages the old place.
   Rect lastDrawn;
};

// One window's compositing state. A window is either composed, with a surface of its own, or
// direct, with directScreen naming the screen whose surface is presented; Compose chooses again
// for each frame.
struct WinCompRecord {
   int32_t windowId;
   int32_t surfaceId;
   uint8_t defined;
   int32_t directScreen;
   uint8_t composed;
   // Pixels that must be redrawn from the screens. Compose empties it into presentDamage once they
   // have been drawn.
   Region damage;
   // Pixels that changed since the last successful present. It keeps growing over frames in which
   // the window is held back or the present fails.
   Region presentDamage;
   // Initialised only while hasClip is set, so hasClip must be tested before it is read or
   // released.
   Region clip;
   uint8_t hasClip;
   // The visible part of the cursor as last drawn, in surface pixels; damaged in the next frame to
   // wipe the cursor away.
   Rect cursorRect;
   uint8_t drawCursor;
   uint8_t cursorDrawn;
   uint8_t scaled;
   uint8_t nonIntegerScale;
   WinCompOverlay overlays[SWB_NUM_OVERLAYS];
   int32_t cursorAndSurface;
   int32_t cursorXorSurface;
   int32_t cursorAlphaSurface;
   // Tells that the surfaces for the cursor's type exist: the alpha one, or the and/xor pair.
   // Cleared when the shape changes, which makes the next draw build them again.
   uint8_t hasCursorSurfaces;
   uint8_t maskValid;
   uint8_t xorValid;
   uint8_t alphaValid;
   uint64_t lastPresent;
   Rect debugRect;
   uint8_t debugDrawn;
};

struct WinCompState {
   uint8_t poweredOn;
   // Indexed by window id; slots of windows that do not exist are present but have defined at 0.
   SlotArray records;
   uint64_t refreshPeriod;
   uint8_t switching;
   int32_t fontSurface;
   // A private clone of the current shape, freed here on a change and at power-off; null while
   // there is no shape.
   RasterCursor *cursor;
   // Given to each record as it is created, since creating a record wipes the window's own
   // setting.
   uint8_t defaultDrawCursor;
};

WinCompState wc;


const RenderOps *
Ops(void)
{
   return QELRenderOps_Installed();
}


// Null stands for powered off, an id past the slots, or a slot not in use, so callers need just
// the one test.
WinCompRecord *
RecordOf(uint32_t windowId)
{
   if (!wc.poweredOn || windowId >= SlotArray_Count(&wc.records)) {
      return NULL;
   }
   WinCompRecord *r = (WinCompRecord *)SlotArray_AddressOf(&wc.records, windowId);
   return r->defined ? r : NULL;
}


/* The record and window of a window that is rendering, else null. */
WinCompRecord *
RenderingRecordOf(uint32_t windowId, SWBWindowRecord **window)
{
   // The window is written even when the result is null, so callers must go by the record and not
   // by the window pointer.
   WinCompRecord *rec = RecordOf(windowId);
   *window = SWBWindow_Lookup((int32_t)windowId);
   if (rec == NULL || *window == NULL || !((*window)->def.flags & SWB_WINDOW_IS_RENDERING)) {
      return NULL;
   }
   return rec;
}


// In microseconds, as compared with QEL_NowUS: at most 20 presents a second when accelerated and 5
// otherwise, for windows that limit their refresh rate.
uint64_t
RefreshPeriod(void)
{
   return QELRenderOps_HasFeatureBit(RENDEROPS_FEATURE_ACCELERATED) ? 50000 : 200000;
}


int32_t
DefineSurface(uint16_t bindFlags, uint16_t miscFlags, uint32_t format, uint32_t width,
              uint32_t height)
{
   // An empty size gives -1 without asking the renderer, so callers handle an empty window or
   // bitmap like a failed definition.
   if (width == 0 || height == 0) {
      return -1;
   }
   return (int32_t)QELRenderOps_DefineSurface(Ops(), bindFlags, 0, 2, miscFlags,
                                              QELTYPE_WINDOW_COMP, format, 1, 1, 0, 0,
                                              (uint64_t)width | ((uint64_t)height << 32), 1, 1,
                                              0);
}


// A negative id is ignored and a destroyed one is set to -1, so calling it again on the same field
// does nothing.
void
DestroySurface(int32_t *sid)
{
   if (*sid >= 0) {
      QELRenderOps_DestroySurface(Ops(), (uint32_t)*sid);
      *sid = -1;
   }
}


// Replaces the whole image from memory. The pitch is the length of one source row in bytes, and
// the pixels must cover pitch * height bytes.
void
WriteSurface(int32_t sid, uint32_t format, uint32_t width, uint32_t height, uint32_t pitch,
             const void *pixels)
{
   SVGA3dSurfaceImage host = {};
   host.format = (SVGA3dSurfaceFormat)format;
   host.size = { width, height, 1 };
   host.rowPitch = pitch;
   host.slicePitch = pitch * height;
   host.data = (void *)pixels;
   RenderOpsImageId id = { (uint32_t)sid, 0, 0 };
   SVGA3dCopyBox box = { 0, 0, 0, width, height, 1, 0, 0, 0 };
   QELRenderOps_WriteImageDiscard(Ops(), &host, &id, 0, &box);
}


// The rectangle must be ordered and not negative, because its edges are cast to unsigned; callers
// clip to the surface first.
SVGA3dBox
BoxOf(const Rect &r)
{
   return SVGA3dBox{ (uint32_t)r.left, (uint32_t)r.top, 0, (uint32_t)(r.right - r.left),
                     (uint32_t)(r.bottom - r.top), 1 };
}


void
FillRect(int32_t sid, const Rect &r, uint32_t color)
{
   if (Rect_IsEmpty(&r)) {
      return;
   }
   RenderOpsImageId id = { (uint32_t)sid, 0, 0 };
   RenderOpsArea area = { (uint32_t)r.left, (uint32_t)r.top, (uint32_t)(r.right - r.left),
                          (uint32_t)(r.bottom - r.top) };
   Ops()->ImageColorFill(&id, color, &area);
}


/* A rectangle blit: a copy for equal sizes, else a stretch with filter 0. */
void
RectBlt(int32_t src, int32_t dst, const Rect &srcRect, const Rect &dstRect)
{
   RenderOpsImageId s = { (uint32_t)src, 0, 0 };
   RenderOpsImageId d = { (uint32_t)dst, 0, 0 };
   QELRenderOps_CopyOrStretch(&s, &d, &srcRect, &dstRect, 0);
}


// Takes surface pixels and cuts them to the surface, so later blits need no clipping of their own.
// A rectangle wholly outside adds nothing.
void
DamageRect(WinCompRecord *rec, const SWBWindow *w, const Rect *rect)
{
   Rect surface, clipped;
   SWBWindow_GetSurfaceRect(w, &surface);
   if (Rect_Intersect(&clipped, rect, &surface)) {
      Region_UnionRect(&rec->damage, &clipped);
   }
}


void
DamageWhole(WinCompRecord *rec, const SWBWindow *w)
{
   Rect surface;
   SWBWindow_GetSurfaceRect(w, &surface);
   if (!Rect_IsEmpty(&surface)) {
      Region_UnionRect(&rec->damage, &surface);
   }
}


void
InitRegion(Region *r, const SWBWindow *w)
{
   // Negative settings become 0 before the cast, so they cannot turn into huge limits.
   const QELConfigBlock &c = qelGlobals.config;
   Rect surface;
   SWBWindow_GetSurfaceRect(w, &surface);
   Region_Init(r);
   Region_SetLimits(r, c.qel_windowRegionComplexityLimit > 0 ? (uint32_t)c.qel_windowRegionComplexityLimit : 0,
                    c.qel_windowRegionTileSize > 0 ? (uint32_t)c.qel_windowRegionTileSize : 0,
                    &surface);
}


// Clearing the flags along with the surfaces makes EnsureCursorSurfaces build new ones at the next
// draw.
void
DestroyCursorSurfaces(WinCompRecord *rec)
{
   DestroySurface(&rec->cursorAndSurface);
   DestroySurface(&rec->cursorXorSurface);
   DestroySurface(&rec->cursorAlphaSurface);
   rec->hasCursorSurfaces = rec->maskValid = rec->xorValid = rec->alphaValid = 0;
}


// Also serves a changed bitmap: the old surface is released before the new one is made at the new
// size. An overlay with no pixels, or whose surface cannot be made, stays undefined and does not
// keep the window from being presented directly.
void
RecreateOverlays(WinCompRecord *rec, const SWBWindowRecord *window)
{
   for (uint32_t i = 0; i < SWB_NUM_OVERLAYS; i++) {
      WinCompOverlay &o = rec->overlays[i];
      if (o.defined) {
         DestroySurface(&o.surfaceId);
         o.defined = 0;
      }
      const SWBWinOverlayBitmap *bm = window->bitmaps[i];
      if (bm == NULL || bm->pixels == NULL) {
         continue;
      }
      o.surfaceId = DefineSurface(40, 0, SVGA3D_A8R8G8B8, bm->width, bm->height);
      if (o.surfaceId < 0) {
         continue;
      }
      WriteSurface(o.surfaceId, SVGA3D_A8R8G8B8, bm->width, bm->height, bm->pitch, bm->pixels);
      o.lastDrawn = Rect{ 0, 0, 0, 0 };
      o.defined = 1;
   }
}


void
RebuildClip(WinCompRecord *rec, const SWBWindow *w)
{
   if (rec->hasClip) {
      Region_Uninit(&rec->clip);
      rec->hasClip = 0;
   }
   // A missing or empty clip region means the window is not clipped, rather than that nothing
   // shows.
   if (w->clipRegion == NULL || w->clipRegion->count == 0) {
      return;
   }
   Rect pixel;
   SWBWindow_GetPixelRect(w, &pixel);
   Region_Init(&rec->clip);
   for (uint32_t i = 0; i < w->clipRegion->count; i++) {
      Rect r;
      if (Rect_Intersect(&r, &w->clipRegion->rects[i], &pixel)) {
         Region_UnionRect(&rec->clip, &r);
      }
   }
   // Set even if all the rectangles fell outside the pixel rectangle. The clip is then empty and
   // ComposeDamage draws no screen pixels.
   rec->hasClip = 1;
   if (rec->surfaceId >= 0) {
      // Drawing is confined to the clip from now on, so pixels outside it would keep the old
      // picture; they are cleared to 0, alpha included.
      FillRect(rec->surfaceId, Rect{ 0, 0, pixel.right - pixel.left, pixel.bottom - pixel.top }, 0);
   }
   DamageWhole(rec, w);
}


// From a source 800 wide, 1600 pixels is scaled but a whole multiple, while 1200 leaves a
// remainder of 400 and is non-integer. Shrinking to 400 counts as non-integer too. A zero source
// size is kept out of the division.
void
UpdateScale(WinCompRecord *rec, const SWBWindow *w)
{
   Rect pixel;
   SWBWindow_GetPixelRect(w, &pixel);
   int32_t pw = SWBRectWidth(&pixel), ph = SWBRectHeight(&pixel);
   int32_t sw = SWBRectWidth(&w->srcRect), sh = SWBRectHeight(&w->srcRect);
   rec->scaled = pw != sw || ph != sh;
   rec->nonIntegerScale = (sw != 0 && pw % sw != 0) || (sh != 0 && ph % sh != 0);
}


// Expects a record just reset by FreshRecord, since the overlay and clip helpers release whatever
// the old flags say exists. The caller sets drawCursor afterwards.
void
CreateRecord(WinCompRecord *rec, const SWBWindowRecord *window)
{
   const SWBWindow *w = &window->def;
   rec->windowId = (int32_t)w->id;
   rec->defined = 1;
   InitRegion(&rec->damage, w);
   InitRegion(&rec->presentDamage, w);
   rec->directScreen = -1;
   rec->lastPresent = 0;
   rec->cursorDrawn = 0;
   rec->cursorRect = Rect{ 0, 0, 0, 0 };
   rec->cursorAndSurface = rec->cursorXorSurface = rec->cursorAlphaSurface = -1;
   rec->hasCursorSurfaces = rec->maskValid = rec->xorValid = rec->alphaValid = 0;
   RecreateOverlays(rec, window);
   /* The window's own surface is made when the window is first composed. */
   rec->surfaceId = -1;
   RebuildClip(rec, w);
   rec->composed = 0;
}


/*
 * The surface a composed window is drawn into, of the window's size. A
 * window presented straight from its screen has none: a full-screen
 * surface costs its memory only while something is composed into it.
 */
void
DefineWindowSurface(WinCompRecord *rec, const SWBWindow *w)
{
   if (rec->surfaceId >= 0) {
      return;
   }
   Rect surface;
   SWBWindow_GetSurfaceRect(w, &surface);
   // The size is fixed here; a change of window geometry frees the record and so leads to a new
   // surface. If the definition fails the id stays -1 and Compose skips the drawing.
   rec->surfaceId = DefineSurface(40, 4, HWinMux_GetBackendFlag() ? SVGA3D_A8R8G8B8 : SVGA3D_X8R8G8B8,
                                  (uint32_t)SWBRectWidth(&surface), (uint32_t)SWBRectHeight(&surface));
}


// Releases what the record owns and leaves the slot itself in place for reuse. A slot not in use
// is skipped, so the loops over all slots can call it without testing.
void
FreeRecord(WinCompRecord *rec)
{
   if (!rec->defined) {
      return;
   }
   rec->defined = 0;
   rec->windowId = -1;
   Region_Uninit(&rec->damage);
   Region_Uninit(&rec->presentDamage);
   rec->cursorRect = Rect{ 0, 0, 0, 0 };
   rec->cursorDrawn = 0;
   DestroyCursorSurfaces(rec);
   for (WinCompOverlay &o : rec->overlays) {
      if (o.defined) {
         DestroySurface(&o.surfaceId);
      }
      o = WinCompOverlay{ -1, 0, 0, Rect{ 0, 0, 0, 0 } };
   }
   if (rec->hasClip) {
      Region_Uninit(&rec->clip);
      rec->hasClip = 0;
   }
   DestroySurface(&rec->surfaceId);
}


// Overwrites without releasing, so it may only be used on a new slot or after FreeRecord. The ids
// become -1 because the clear would leave 0, which the ">= 0" tests take for a surface.
void
FreshRecord(WinCompRecord *rec)
{
   memset(rec, 0, sizeof *rec);
   rec->windowId = -1;
   rec->surfaceId = -1;
   rec->directScreen = -1;
   rec->cursorAndSurface = rec->cursorXorSurface = rec->cursorAlphaSurface = -1;
   for (WinCompOverlay &o : rec->overlays) {
      o.surfaceId = -1;
   }
}


// Asks for frame watching just while at least one window is rendering. Window events end here, as
// they may change that count.
void
WatchIfRendering(void)
{
   SWBSetFrameWatching(QEL_FRAME_WATCH_WINDOW_COMP, SWBWindow_GetRenderingCount() != 0);
}


/* Runs fn for every defined SWB window, in id order. */
template <typename Fn>
void
ForEachWindow(Fn fn)
{
   const BitVector *ids = SWBWindow_GetIdSet();
   if (ids == NULL) {
      return;
   }
   uint32_t id = 0;
   // The search starts at id and writes the found id back to it; the increment below then moves
   // past it, without which the same window would be found again.
   while (BitVector_NextBit32(ids, id, 1, &id)) {
      SWBWindowRecord *w = SWBWindow_Lookup((int32_t)id);
      if (w != NULL) {
         fn(w);
      }
      id++;
   }
}


/*
 * Whether the guest cursor goes into this window's picture. A window whose
 * cursor is hidden, not yet shaped or shown by the host is not composed for
 * it: it stays presented from its screen. Every change of visibility or
 * shape asks for a frame, which re-decides.
 */
bool
DrawsCursor(const WinCompRecord *rec, const SWBWindow *w)
{
   // Compose asks this twice per frame: first to decide whether the window can be presented
   // directly, later to decide whether to draw.
   return rec->drawCursor && (w->flags & SWB_WINDOW_ENABLE_MOUSE) && SWBCursor_IsVisible() &&
          wc.cursor != NULL;
}


/* Draws one piece of a screen (screenRect of its surface) at destRect of the window surface. */
void
DrawPiece(const WinCompRecord *rec, int32_t screenSurface, const Rect &screenRect,
          const Rect &destRect)
{
   // An active screen without a surface still covers its part of the window, so that part is
   // painted black rather than left with old pixels.
   if (screenSurface < 0) {
      FillRect(rec->surfaceId, destRect, WINCOMP_BLACK);
      return;
   }
   // Whole-number scales take the plain blit: 800 to 1600 uses RectBlt, while 800 to 1200 goes
   // through WindowScaleBlt. With the backend flag set, unscaled pieces go through WindowScaleBlt
   // as well.
   if (HWinMux_GetBackendFlag() || rec->nonIntegerScale) {
      RenderOpsImageId s = { (uint32_t)screenSurface, 0, 0 };
      RenderOpsImageId d = { (uint32_t)rec->surfaceId, 0, 0 };
      SVGA3dBox sb = BoxOf(screenRect), db = BoxOf(destRect);
      Ops()->WindowScaleBlt(&s, &d, &sb, &db, &destRect);
   } else {
      RectBlt(screenSurface, rec->surfaceId, screenRect, destRect);
   }
}


// Redraws the damaged pixels from the screens. The work region starts as a copy of the damage and
// loses each part a screen covers; what is left shows no screen and is painted black. With damage
// from 0 to 100 and a screen covering 0 to 60, the strip from 60 to 100 turns black.
void
ComposeDamage(WinCompRecord *rec, const SWBWindow *w)
{
   Region work;
   Region_Init(&work);
   Region_Copy(&work, &rec->damage);
   for (uint32_t screen = 0; screen < SWB_MAX_SCREENS; screen++) {
      if (!SWBScreenComp_IsActive(screen)) {
         continue;
      }
      int32_t surface = SWBScreenComp_GetScreenSurface(screen);
      for (uint32_t i = 0; i < rec->damage.count; i++) {
         Rect screenRect, destRect;
         // Yields two matching rectangles, one in screen and one in window pixels, or false if
         // this screen does not show in the damage.
         if (!SWBWindow_MapDestRectToScreen(w, &rec->damage.rects[i], screen, rec->nonIntegerScale,
                                            &screenRect, &destRect)) {
            continue;
         }
         if (rec->hasClip) {
            for (uint32_t c = 0; c < rec->clip.count; c++) {
               Rect piece;
               if (!Rect_Intersect(&piece, &destRect, &rec->clip.rects[c])) {
                  continue;
               }
               /* The screen part that lands on this piece, at the same scale. */
               Rect src;
               // With screen columns 0 to 100 shown at 0 to 200, a piece from 50 to 100 takes its
               // pixels from 25 to 50.
               if (Rect_MapEdges(&src, &screenRect, &destRect, &piece)) {
                  DrawPiece(rec, surface, src, piece);
               }
            }
         } else {
            DrawPiece(rec, surface, screenRect, destRect);
         }
         // The full rectangle is taken off even when the clip left parts of it undrawn, so those
         // parts keep their contents instead of turning black.
         Region_SubtractRect(&work, &destRect);
      }
   }
   for (uint32_t i = 0; i < work.count; i++) {
      FillRect(rec->surfaceId, work.rects[i], WINCOMP_BLACK);
   }
   Region_Uninit(&work);
}


// Called twice per composed window, before and after the cursor, with aboveMouse choosing which
// overlays are drawn; this puts some under the cursor and others over it.
void
DrawOverlays(WinCompRecord *rec, const SWBWindowRecord *window, uint8_t aboveMouse)
{
   const SWBWindow *w = &window->def;
   Rect surface;
   SWBWindow_GetSurfaceRect(w, &surface);
   for (uint32_t i = 0; i < SWB_NUM_OVERLAYS; i++) {
      WinCompOverlay &o = rec->overlays[i];
      const SWBWindowOverlay &def = w->overlays[i];
      const SWBWinOverlayBitmap *bm = window->bitmaps[i];
      if (!o.defined || bm == NULL || def.aboveMouse != aboveMouse || Rect_IsEmpty(&def.rect)) {
         continue;
      }
      // The scale is held in 64 bits so that the products cannot wrap before SWBSaturate brings
      // them back into range.
      int64_t s = w->pixelScale;
      Rect scaled = { SWBSaturate(def.rect.left * s), SWBSaturate(def.rect.top * s),
                      SWBSaturate(def.rect.right * s), SWBSaturate(def.rect.bottom * s) };
      // The bitmap is blended without scaling, so it must already be in pixels: a rectangle 100
      // wide at a pixelScale of 2 needs a bitmap 200 wide. Overlays that do not match or stick out
      // of the surface are not drawn.
      if (!Rect_Contains(&surface, &scaled) || (uint32_t)SWBRectWidth(&scaled) != bm->width ||
          (uint32_t)SWBRectHeight(&scaled) != bm->height) {
         continue;
      }
      RenderOpsImageId src = { (uint32_t)o.surfaceId, 0, 0 };
      RenderOpsImageId dst = { (uint32_t)rec->surfaceId, 0, 0 };
      SVGA3dBox sb = { 0, 0, 0, bm->width, bm->height, 1 }, db = BoxOf(scaled);
      Ops()->ImageAlphaBlend(&src, &dst, &sb, &db);
      o.lastDrawn = def.rect;
      o.changed = 1;
      // Goes into the present damage, because the screen damage for this frame has already been
      // drawn and emptied.
      Region_UnionRect(&rec->presentDamage, &scaled);
   }
}


// The font image is made at first use and shared by all windows. A renderer switch destroys it,
// and the next debug line makes it again.
bool
EnsureFont(void)
{
   if (wc.fontSurface >= 0) {
      return true;
   }
   wc.fontSurface = DefineSurface(8, 0, SVGA3D_A8R8G8B8, WINCOMP_FONT_WIDTH, WINCOMP_FONT_HEIGHT);
   if (wc.fontSurface < 0) {
      return false;
   }
   RenderOpsImageId id = { (uint32_t)wc.fontSurface, 0, 0 };
   RenderOpsMappedImage mapped;
   memset(&mapped, 0, sizeof mapped);
   if (QELRenderOps_MapSurfaceImage(&id, RENDEROPS_MAP_WRITE, &mapped) == NULL) {
      return true;
   }
   const SDrawColor background = { 0.0f, 0.0f, 0.0f, 1.0f };
   const SDrawColor glyph = { 1.0f, 1.0f, 1.0f, 1.0f };
   for (uint32_t code = 0; code < 256; code++) {
      // The cell is filled opaque black before the white glyph goes in, so a character covers what
      // lies under it. Code 65 has its cell at x = 520.
      SFont_FillCells(&mapped.info, code * 8, 0, 0, &background, 1);
      SFont_DrawChar(&mapped.info, code * 8, 0, 0, &glyph, (char)code);
   }
   QELRenderOps_UnmapSurfaceImage(&mapped);
   return true;
}


void
DrawDebugText(WinCompRecord *rec, const SWBWindow *w)
{
   if (!EnsureFont()) {
      return;
   }
   char text[96];
   Str_Sprintf(text, sizeof text, "Renderer: %s\n",
               RenderMain_RendererName(RenderMain_GetCurrentRenderer()));
   Rect surface;
   SWBWindow_GetSurfaceRect(w, &surface);
   // Glyphs are 8 pixels and grow with the window's pixelScale: at a scale of 2 a cell is 16
   // pixels square.
   const int32_t cell = 8 * (int32_t)w->pixelScale;
   int32_t x = 0, y = 0;
   for (const char *p = text; *p != '\0'; p++) {
      if (*p == '\n') {
         x = 0;
         y += cell;
         continue;
      }
      Rect dst = { x, y, x + cell, y + cell };
      x += cell;
      // A cell that does not fit whole is left out, but x has already moved on, so the text is cut
      // at the edge and not wrapped.
      if (!Rect_Contains(&surface, &dst)) {
         continue;
      }
      // The cast keeps character codes above 127 from becoming negative offsets into the font
      // image.
      uint32_t code = (uint8_t)*p;
      Rect src = { (int32_t)code * 8, 0, (int32_t)code * 8 + 8, 8 };
      RectBlt(wc.fontSurface, rec->surfaceId, src, dst);
      // Gathers the area of the text for the next Compose to damage. The first cell replaces an
      // empty rectangle instead of being united with it.
      if (Rect_IsEmpty(&rec->debugRect)) {
         rec->debugRect = dst;
      } else {
         Rect_Union(&rec->debugRect, &dst);
      }
      Region_UnionRect(&rec->presentDamage, &dst);
   }
   rec->debugDrawn = 1;
}


// Uploads the shape once per window and keeps it until the shape or the window's geometry changes.
// The surfaces have the size of the cursor passed in, which is already scaled for this window.
bool
EnsureCursorSurfaces(WinCompRecord *rec, const RasterCursor *c)
{
   if (rec->hasCursorSurfaces) {
      return true;
   }
   if (c->type == RASTER_CURSOR_ALPHA) {
      rec->cursorAlphaSurface = DefineSurface(40, 0, SVGA3D_A8R8G8B8, c->width, c->height);
      if (rec->cursorAlphaSurface < 0) {
         return false;
      }
      WriteSurface(rec->cursorAlphaSurface, SVGA3D_A8R8G8B8, c->width, c->height, c->width * 4,
                   c->alphaImage);
      rec->alphaValid = 1;
   } else {
      rec->cursorAndSurface = DefineSurface(40, 0, SVGA3D_X8R8G8B8, c->width, c->height);
      rec->cursorXorSurface = DefineSurface(40, 0, SVGA3D_X8R8G8B8, c->width, c->height);
      // Both images are needed to draw, so if either is missing the pair is dropped and the next
      // draw tries again.
      if (rec->cursorAndSurface < 0 || rec->cursorXorSurface < 0) {
         DestroyCursorSurfaces(rec);
         return false;
      }
      WriteSurface(rec->cursorAndSurface, SVGA3D_X8R8G8B8, c->width, c->height, c->width * 4,
                   c->andMask);
      WriteSurface(rec->cursorXorSurface, SVGA3D_X8R8G8B8, c->width, c->height, c->width * 4,
                   c->xorImage);
      rec->maskValid = rec->xorValid = 1;
   }
   rec->hasCursorSurfaces = 1;
   return true;
}


// Takes the guest position through desktop coordinates into window pixels, moves it by the hot
// spot, clips the result to the surface and blends or blits that part. Runs after ComposeDamage,
// which has restored the pixels under the previous cursor.
void
DrawCursor(WinCompRecord *rec, const SWBWindow *w)
{
   Rect source;
   if (wc.cursor == NULL || !SWBWindow_GetDesktopSourceRect(w, &source)) {
      return;
   }
   double sx, sy;
   SWBCursor_GetWindowScale(w, &sx, &sy);
   bool scaledCopy = false;
   // When scaledCopy comes back true the result is a separate cursor that must be freed on each
   // way out below; otherwise it is the shared one and must not be freed.
   const RasterCursor *c = SWBCursor_Scale(wc.cursor, sx, sy, &scaledCopy);
   if (c == NULL) {
      return;
   }

   SWBCursorState st = SWBCursor_GetState();
   Point p = { st.x, st.y };
   // With a screen given, the position is relative to that screen and is moved to the desktop;
   // without one it is used as it stands.
   if (st.screenId >= 0) {
      const SWBScreen *screen = SWBScreen_Lookup(st.screenId);
      if (screen != NULL) {
         Point d;
         SWBScreen_ToDesktopPoint(screen, &p, &d);
         p = d;
      }
   }
   Rect pixel;
   SWBWindow_GetPixelRect(w, &pixel);
   Point mapped;
   Rect_ScalePoint(&source, &pixel, &p, &mapped, true);
   Rect cursorRect = { 0, 0, 0, 0 };
   // Worked out in 64 bits so that extreme positions cannot overflow; if an edge does not fit 32
   // bits the rectangle stays empty and nothing is drawn. A point at x = 100 with hotX 4 and width
   // 32 gives 96 to 128.
   int64_t left = (int64_t)mapped.x - c->hotX, top = (int64_t)mapped.y - c->hotY;
   if (left >= INT32_MIN && top >= INT32_MIN && left + c->width <= INT32_MAX &&
       top + c->height <= INT32_MAX) {
      cursorRect = Rect{ (int32_t)left, (int32_t)top, (int32_t)(left + c->width),
                         (int32_t)(top + c->height) };
   }

   Rect surface, clipped;
   SWBWindow_GetSurfaceRect(w, &surface);
   if (Rect_IsEmpty(&cursorRect) || !Rect_Intersect(&clipped, &cursorRect, &surface) ||
       !EnsureCursorSurfaces(rec, c)) {
      // A cursor that is off the surface or has no images is not drawn, but a scaled copy still
      // has to be freed.
      if (scaledCopy) {
         RasterCursor_Free((RasterCursor *)c);
      }
      return;
   }
   Region_UnionRect(&rec->presentDamage, &clipped);
   rec->cursorRect = clipped;

   RenderOpsImageId dst = { (uint32_t)rec->surfaceId, 0, 0 };
   // The part of the cursor image left after clipping, in the image's own coordinates. A cursor 32
   // wide starting at -10 shows in columns 0 to 22, taken from image columns 10 to 32.
   Rect part = { clipped.left - cursorRect.left, clipped.top - cursorRect.top,
                 clipped.right - cursorRect.left, clipped.bottom - cursorRect.top };
   if (c->type == RASTER_CURSOR_ALPHA) {
      RenderOpsImageId src = { (uint32_t)rec->cursorAlphaSurface, 0, 0 };
      SVGA3dBox sb = BoxOf(part), db = BoxOf(clipped);
      Ops()->ImageAlphaBlend(&src, &dst, &sb, &db);
   } else {
      SVGA3dCopyBox box = { (uint32_t)clipped.left, (uint32_t)clipped.top, 0,
                            (uint32_t)(clipped.right - clipped.left),
                            (uint32_t)(clipped.bottom - clipped.top), 1, (uint32_t)part.left,
                            (uint32_t)part.top, 0 };
      RenderOpsImageId andId = { (uint32_t)rec->cursorAndSurface, 0, 0 };
      RenderOpsImageId xorId = { (uint32_t)rec->cursorXorSurface, 0, 0 };
      // The mask goes first and the xor image works on its result; swapping the two would give a
      // different picture.
      Ops()->ImageBitBlt(&andId, &dst, 3, &box);
      Ops()->ImageBitBlt(&xorId, &dst, 5, &box);
   }
   if (scaledCopy) {
      RasterCursor_Free((RasterCursor *)c);
   }
}


// Feeds the defined windows through the normal event handler, so setup after power-on or a
// renderer switch follows the same path as a live event.
void
RecreateAll(void)
{
   ForEachWindow([](SWBWindowRecord *w) { SWBWinComp_OnWindowEvent(w, 5); });
}

} // namespace


void
SWBWinComp_PowerOn(void)
{
   Log_Info("SWBWinComp: Powering on SWBWinComp\n");
   memset(&wc, 0, sizeof wc);
   // Set before RecreateAll below, because the event handler ignores events while powered off.
   wc.poweredOn = 1;
   SlotArray_Init(&wc.records, 4, sizeof(WinCompRecord));
   for (uint32_t i = 0; i < SlotArray_Count(&wc.records); i++) {
      FreshRecord((WinCompRecord *)SlotArray_AddressOf(&wc.records, i));
   }
   wc.refreshPeriod = RefreshPeriod();
   // The clear left 0, which EnsureFont would take for an existing font surface.
   wc.fontSurface = -1;
   SWBWindow_SetListener(SWB_WINDOW_LISTENER_WIN_COMP, SWBWinComp_OnWindowEvent);
   SWBScreen_SetListener(SWB_SCREEN_LISTENER_WIN_COMP, SWBWinComp_OnScreenEvent);
   // Windows defined before power-on sent their events to no one here, so their records are made
   // now.
   RecreateAll();
}


void
SWBWinComp_PowerOff(void)
{
   if (!wc.poweredOn) {
      return;
   }
   DestroySurface(&wc.fontSurface);
   if (wc.cursor != NULL) {
      RasterCursor_Free(wc.cursor);
      wc.cursor = NULL;
   }
   // The handler still accepts events at this point, since poweredOn is cleared last. The loop
   // below then releases any record that is still in use, before the slot array goes.
   ForEachWindow([](SWBWindowRecord *w) { SWBWinComp_OnWindowEvent(w, 6); });
   for (uint32_t i = 0; i < SlotArray_Count(&wc.records); i++) {
      FreeRecord((WinCompRecord *)SlotArray_AddressOf(&wc.records, i));
   }
   SWBWindow_SetListener(SWB_WINDOW_LISTENER_WIN_COMP, NULL);
   SWBScreen_SetListener(SWB_SCREEN_LISTENER_WIN_COMP, NULL);
   SlotArray_Destroy(&wc.records);
   wc.poweredOn = 0;
}


void
SWBWinComp_OnWindowEvent(const SWBWindowRecord *window, uint32_t flags)
{
   if (!wc.poweredOn) {
      return;
   }
   const SWBWindow *w = &window->def;
   uint32_t id = w->id;

   // Handled first and on its own: other flags in the same event are ignored, as the window is
   // going away.
   if (flags & SWB_WINDOW_EVENT_DESTROYED) {
      if (id < SlotArray_Count(&wc.records)) {
         FreeRecord((WinCompRecord *)SlotArray_AddressOf(&wc.records, id));
      }
      WatchIfRendering();
      return;
   }

   WinCompRecord *rec = NULL;
   if (flags & (SWB_WINDOW_EVENT_DEFINED | SWB_WINDOW_EVENT_SOURCE_RECT | SWB_WINDOW_EVENT_DEST |
                SWB_WINDOW_EVENT_HOST_WINDOW)) {
      uint32_t count = SlotArray_Count(&wc.records);
      // Slots up to the new id are added and reset: with 4 slots, window 6 adds slots 4 to 6. If
      // the array cannot grow the window gets no record and Compose passes it by.
      if (id >= count) {
         if (!SlotArray_SetCount(&wc.records, id + 1)) {
            return;
         }
         for (uint32_t i = count; i <= id; i++) {
            FreshRecord((WinCompRecord *)SlotArray_AddressOf(&wc.records, i));
         }
      }
      rec = (WinCompRecord *)SlotArray_AddressOf(&wc.records, id);
      // A change of geometry starts the record over, because the surface, the region limits and
      // the scaled cursor images all depend on the window's size.
      if (rec->defined) {
         FreeRecord(rec);
      }
      FreshRecord(rec);
      CreateRecord(rec, window);
      // Must follow the reset, which turned the cursor off for this record.
      rec->drawCursor = wc.defaultDrawCursor;
      DamageWhole(rec, w);
      SWBRequestFrame();
   } else {
      rec = RecordOf(id);
      if (rec == NULL) {
         WatchIfRendering();
         return;
      }
      if (!(flags & SWB_WINDOW_EVENT_IS_RENDERING)) {
         if (flags & SWB_WINDOW_EVENT_OVERLAY_BITMAP) {
            RecreateOverlays(rec, window);
         } else if (flags & SWB_WINDOW_EVENT_CLIP) {
            RebuildClip(rec, w);
         }
      } else if (w->flags & SWB_WINDOW_IS_RENDERING) {
         // The window may have missed changes while it was not rendering, so all of it is drawn
         // again.
         DamageWhole(rec, w);
         SWBRequestFrame();
      }
   }
   UpdateScale(rec, w);
   WatchIfRendering();
}


// A screen event with one of the masked bits damages all windows in whole, without working out
// which of them show the screen. No frame is requested here.
void
SWBWinComp_OnScreenEvent(const SWBScreen *screen, uint32_t flags)
{
   (void)screen;
   if (!wc.poweredOn || (flags & 0x1b) == 0) {
      return;
   }
   ForEachWindow([](SWBWindowRecord *w) { SWBWinComp_DamageWindow(w->def.id); });
}


void
SWBWinComp_DamageWindow(uint32_t windowId)
{
   WinCompRecord *rec = RecordOf(windowId);
   SWBWindowRecord *w = SWBWindow_Lookup((int32_t)windowId);
   if (rec != NULL && w != NULL) {
      DamageWhole(rec, &w->def);
   }
}


// Takes surface pixels; for destination coordinates use SWBWinComp_DamageWindowDestRect, which
// converts and ends here. Unknown windows are ignored.
void
SWBWinComp_DamageWindowRect(uint32_t windowId, const Rect *rect)
{
   WinCompRecord *rec = RecordOf(windowId);
   SWBWindowRecord *w = SWBWindow_Lookup((int32_t)windowId);
   if (rec != NULL && w != NULL) {
      DamageRect(rec, &w->def, rect);
   }
}


void
SWBWinComp_DamageWindowDestRect(uint32_t windowId, const Rect *rect)
{
   SWBWindowRecord *w = SWBWindow_Lookup((int32_t)windowId);
   if (w == NULL) {
      return;
   }
   Rect pixel;
   SWBWindow_DestToPixelRect(&w->def, rect, &pixel);
   SWBWinComp_DamageWindowRect(windowId, &pixel);
}


void
SWBWinComp_ExposeRect(const SWBWindow *window, const Rect *rect)
{
   WinCompRecord *rec = RecordOf(window->id);
   /* The exposed rectangle and the present damage are pixels. */
   Rect pixel, r;
   SWBWindow_GetPixelRect(window, &pixel);
   if (rec != NULL && Rect_Intersect(&r, rect, &pixel)) {
      // Exposed pixels are still right in the surface, so they need presenting again but no
      // redrawing, and rec->damage is left alone.
      Region_UnionRect(&rec->presentDamage, &r);
   }
   SWBRequestFrame();
}


void
SWBWinComp_SetDrawCursor(bool on, int32_t windowId)
{
   // Becomes the default even when one window is named, so records created later take this value
   // too. A windowId of -1 applies it to all existing records.
   wc.defaultDrawCursor = on;
   if (!wc.poweredOn) {
      return;
   }
   if (windowId == -1) {
      for (uint32_t i = 0; i < SlotArray_Count(&wc.records); i++) {
         WinCompRecord *rec = (WinCompRecord *)SlotArray_AddressOf(&wc.records, i);
         if (rec->defined) {
            rec->drawCursor = on;
         }
      }
   } else if (windowId >= 0) {
      WinCompRecord *rec = RecordOf((uint32_t)windowId);
      if (rec != NULL) {
         rec->drawCursor = on;
      }
   }
}


// The window surfaces hold the old shape, so they go along with the old clone and are built again
// at the next draw. Without a shape the clone stays null, and DrawsCursor then answers false.
void
SWBWinComp_CursorChanged(void)
{
   if (!wc.poweredOn) {
      return;
   }
   if (wc.cursor != NULL) {
      RasterCursor_Free(wc.cursor);
      wc.cursor = NULL;
   }
   const SWBCursorShape *shape = SWBCursor_GetShape();
   if (shape != NULL) {
      wc.cursor = RasterCursor_Clone(shape);
   }
   for (uint32_t i = 0; i < SlotArray_Count(&wc.records); i++) {
      WinCompRecord *rec = (WinCompRecord *)SlotArray_AddressOf(&wc.records, i);
      if (rec->defined) {
         DestroyCursorSurfaces(rec);
      }
   }
}


// Must run while the old renderer is still installed, because the surfaces are destroyed through
// it. The cursor clone is plain memory and is kept for the new renderer.
void
SWBWinComp_BeforeSwitch(void)
{
   if (!wc.poweredOn) {
      return;
   }
   wc.switching = 1;
   for (uint32_t i = 0; i < SlotArray_Count(&wc.records); i++) {
      FreeRecord((WinCompRecord *)SlotArray_AddressOf(&wc.records, i));
   }
   DestroySurface(&wc.fontSurface);
}


void
SWBWinComp_AfterSwitch(void)
{
   if (!wc.poweredOn) {
      return;
   }
   RecreateAll();
   wc.switching = 0;
   // The period depends on whether the renderer is accelerated, so it is read again from the new
   // one.
   wc.refreshPeriod = RefreshPeriod();
}


// Takes one bit per damaged screen, as returned by SWBScreenComp_Update, and has to run before
// SWBScreenComp_EndFrame clears the frame damage. The first loop updates the windows' pictures;
// the second adds overlays, debug text and cursor and presents.
void
SWBWinComp_Compose(uint32_t dirtyScreens)
{
   if (!wc.poweredOn) {
      return;
   }
   const QELConfigBlock &c = qelGlobals.config;
   if (c.qel_allowFrameWatchingChecks && SWBWindow_GetRenderingCount() == 0) {
      SWBSetFrameWatching(QEL_FRAME_WATCH_WINDOW_COMP, false);
   }

   for (uint32_t id = 0; id < SlotArray_Count(&wc.records); id++) {
      SWBWindowRecord *window;
      WinCompRecord *rec = RenderingRecordOf(id, &window);
      if (rec == NULL) {
         continue;
      }
      const SWBWindow *w = &window->def;
      bool anyOverlay = false;
      for (const WinCompOverlay &o : rec->overlays) {
         anyOverlay = anyOverlay || o.defined;
      }
      bool direct = false;
      Rect host = { 0, 0, (int32_t)w->hostWindowWidth, (int32_t)w->hostWindowHeight };
      // Direct presenting needs the screen's pixels to be the exact picture: no scaling, the whole
      // host window filled, and nothing drawn on top or clipped away.
      if (!rec->scaled && Rect_Equal(&w->destRect, &host) &&
          !DrawsCursor(rec, w) && !anyOverlay &&
          !c.qel_enableDebugTextOverlay && !rec->hasClip) {
         int32_t screen = SWBWindow_FindFullScreen(w);
         if (screen >= 0 && SWBScreenComp_GetScreenSurface((uint32_t)screen) >= 0) {
            direct = true;
            rec->directScreen = screen;
            // The window was composed until now, so the host still shows the other surface; all of
            // it must be presented, and the window's own surface is given up.
            if (rec->composed) {
               Rect surface;
               SWBWindow_GetSurfaceRect(w, &surface);
               Region_UnionRect(&rec->presentDamage, &surface);
               rec->composed = 0;
               DestroySurface(&rec->surfaceId);
            }
         }
      }
      if (!direct) {
         rec->directScreen = -1;
         if (!rec->composed) {
            DefineWindowSurface(rec, w);
            rec->composed = 1;
            // The window surface has just been made and holds nothing, so damage from this frame
            // alone would not fill it.
            DamageWhole(rec, w);
         }
      }

      // Clearing the lowest set bit visits just the damaged screens: for 5 the loop handles screen
      // 0, then screen 2, and ends.
      for (uint32_t m = dirtyScreens & 0xffffu; m != 0; m &= m - 1) {
         uint32_t screen = (uint32_t)__builtin_ctz(m);
         if (SWBScreen_Lookup((int32_t)screen) == NULL) {
            continue;
         }
         const Region *fd = SWBScreenComp_GetFrameDamage(screen);
         for (uint32_t i = 0; i < fd->count; i++) {
            Rect dest, source, pixel;
            if (SWBWindow_MapScreenRect((int32_t)screen, &fd->rects[i], w, &dest, &source)) {
               SWBWindow_DestToPixelRect(w, &dest, &pixel);
               DamageRect(rec, w, &pixel);
            }
         }
      }

      // What was drawn on top in the last frame is damaged at its old place before ComposeDamage
      // runs, so the screen is restored there and a moving cursor leaves no trail.
      if (rec->cursorDrawn) {
         DamageRect(rec, w, &rec->cursorRect);
         rec->cursorDrawn = 0;
      }
      for (WinCompOverlay &o : rec->overlays) {
         if (o.changed) {
            Rect pixel;
            SWBWindow_DestToPixelRect(w, &o.lastDrawn, &pixel);
            DamageRect(rec, w, &pixel);
            o.changed = 0;
         }
      }
      if (rec->debugDrawn) {
         DamageRect(rec, w, &rec->debugRect);
         rec->debugDrawn = 0;
      }
      if (rec->nonIntegerScale && !QELRenderOps_HasFeatureBit(RENDEROPS_FEATURE_BASIC_COMPOSE)) {
         Region_Simplify(&rec->damage, 1);
      }
      // The surface can be missing even for a composed window, when its size is empty or the
      // definition failed.
      if (rec->composed && rec->surfaceId >= 0) {
         ComposeDamage(rec, w);
      }
      // Direct windows pass through here too: nothing was drawn for them, but their changed pixels
      // still have to be presented.
      Region_Union(&rec->presentDamage, &rec->damage);
      SWBEmptyRegion(&rec->damage);
   }

   for (uint32_t id = 0; id < SlotArray_Count(&wc.records); id++) {
      SWBWindowRecord *window;
      WinCompRecord *rec = RenderingRecordOf(id, &window);
      if (rec == NULL) {
         continue;
      }
      const SWBWindow *w = &window->def;
      uint64_t now = QEL_NowUS();
      // Too early: with a period of 50000, a present at 1000000 holds back a frame at 1040000. The
      // present damage is kept, and the requested frame tries again.
      if ((w->flags & SWB_WINDOW_LIMIT_REFRESH_RATE) && now - rec->lastPresent <= wc.refreshPeriod) {
         SWBRequestFrame();
         continue;
      }
      int32_t surface;
      if (rec->composed) {
         // From here on the drawing order is the stacking order: lower overlays, debug text,
         // cursor, upper overlays.
         DrawOverlays(rec, window, 0);
         if (c.qel_enableDebugTextOverlay) {
            DrawDebugText(rec, w);
         }
         if (DrawsCursor(rec, w)) {
            DrawCursor(rec, w);
            rec->cursorDrawn = 1;
         }
         DrawOverlays(rec, window, 1);
         surface = rec->surfaceId;
      } else {
         // The first loop leaves a rendering window either composed or with a directScreen, so the
         // index is not -1 here.
         surface = SWBScreenComp_GetScreenSurface((uint32_t)rec->directScreen);
      }
      // A failed present keeps the damage and the old time and asks for another frame, so no
      // change is lost.
      if (HWinMux_PresentWindow(w, surface, &rec->presentDamage)) {
         SWBEmptyRegion(&rec->presentDamage);
         rec->lastPresent = now;
      } else {
         SWBRequestFrame();
      }
   }
}


// Also -1 for a window presented directly, which has no surface of its own;
// SWBWinComp_GetDirectScreen then tells the screen.
int32_t
SWBWinComp_GetWindowSurface(uint32_t windowId)
{
   WinCompRecord *rec = RecordOf(windowId);
   return rec != NULL ? rec->surfaceId : -1;
}


// The choice made by the last Compose for this window; -1 if it is composed, not yet decided or
// unknown.
int32_t
SWBWinComp_GetDirectScreen(uint32_t windowId)
{
   WinCompRecord *rec = RecordOf(windowId);
   return rec != NULL ? rec->directScreen : -1;
}
