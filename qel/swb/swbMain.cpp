/*
 * swbMain.cpp --
 *
 *    The SWB state, its data lock "swbDataLock", the lifecycle, and the
 *    accessors and coordinate mappings that input, X11, the renderers and
 *    the control manager call. Locked accessors copy out plain values so
 *    no caller keeps a pointer into the tables.
 */
#include <string.h>

#include "qel.h"
#include "qelLock.h"
#include "swbInt.h"
#include "vm_assert.h"

SWBState swb;

namespace {

const uint32_t kPendingWindowBit = 11;

/* Takes the data lock for one scope. */
struct SWBLocked {
   SWBLocked() { MXUser_AcquireExclLock(swb.dataLock); }
   ~SWBLocked() { MXUser_ReleaseExclLock(swb.dataLock); }
};

const SWBScreenSlot *
SWBDefinedScreen(int32_t id)
{
   if (id < 0 || id >= SWB_MAX_SCREENS || !swb.screens[id].defined) {
      return nullptr;
   }
   return &swb.screens[id];
}

/* Destination point of a window to desktop coordinates; lock held. */
bool
SWBWindowPointToDesktop(const SWBWindowRecord *w, const Point *point, Point *out)
{
   if (Rect_IsEmpty(&w->def.destRect) || Rect_IsEmpty(&w->def.srcRect)) {
      return false;
   }
   Point p;
   Rect_ScalePoint(&w->def.destRect, &w->def.srcRect, point, &p, true);
   if (w->def.srcScreenId != -1) {
      const SWBScreenSlot *s = SWBDefinedScreen(w->def.srcScreenId);
      if (s == nullptr) {
         return false;
      }
      SWBScreen_ToDesktopPoint(&s->screen, &p, &p);
   }
   *out = p;
   return true;
}

/* The defined screen at or nearest a desktop point; lock held. */
const SWBScreenSlot *
SWBFindScreen(const Point *point, bool allowNearest, Point *outOffset)
{
   const SWBScreenSlot *best = nullptr;
   int32_t bestDistance = INT32_MAX;
   bool inside = false;
   for (uint32_t i = 0; i < swb.screenHighWater; i++) {
      const SWBScreenSlot *s = &swb.screens[i];
      if (!s->defined) {
         continue;
      }
      Rect r;
      SWBScreen_GetRect(&s->screen, &r);
      int32_t d = Rect_PointDistance(&r, point);
      if (d <= 0) {
         best = s;
         inside = true;
         break;
      }
      if (best == nullptr || d < bestDistance) {
         best = s;
         bestDistance = d;
      }
   }
   if (best == nullptr || (!inside && !allowNearest)) {
      return nullptr;
   }
   if (outOffset != nullptr) {
      Rect r;
      SWBScreen_GetRect(&best->screen, &r);
      int64_t x = point->x, y = point->y;
      x = x < r.left ? r.left : (x > (int64_t)r.right - 1 ? (int64_t)r.right - 1 : x);
      y = y < r.top ? r.top : (y > (int64_t)r.bottom - 1 ? (int64_t)r.bottom - 1 : y);
      outOffset->x = SWBSaturate(x - r.left);
      outOffset->y = SWBSaturate(y - r.top);
      if (outOffset->x < 0) {
         outOffset->x = 0;
      }
      if (outOffset->y < 0) {
         outOffset->y = 0;
      }
   }
   return best;
}

void
SWBCopyDefinition(const SWBWindowRecord *w, SWBWindow *out)
{
   *out = w->def;
   out->clipRegion = nullptr;
}

void
SWBPendingHandler(bool svgaThread)
{
   (void)svgaThread;
   SWB_ProcessPending(false);
}

} // namespace

int32_t
SWBSaturate(int64_t v)
{
   return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : (int32_t)v);
}

int32_t
SWBRectWidth(const Rect *r)
{
   return r->right <= r->left ? 0 : SWBSaturate((int64_t)r->right - r->left);
}

int32_t
SWBRectHeight(const Rect *r)
{
   return r->bottom <= r->top ? 0 : SWBSaturate((int64_t)r->bottom - r->top);
}

void
SWBEmptyRegion(Region *r)
{
   r->count = 0;
   r->bboxValid = true;
   r->bbox = Rect{ 0, 0, 0, 0 };
}

/* ---- lifecycle ---- */

SWBUpcalls swbUpcalls;

void
SWB_SetUpcalls(const SWBUpcalls *upcalls)
{
   swbUpcalls = upcalls != nullptr ? *upcalls : SWBUpcalls{};
}

void
SWB_Init(void)
{
   memset(&swb, 0, sizeof swb);
   swb.dataLock = MXUser_CreateExclLock("swbDataLock", 2000);
   SWBLocked locked;
   memset(swb.screens, 0, sizeof swb.screens);
   swb.screenHighWater = 0;
   VERIFY(SlotArray_Init(&swb.windows, 0, sizeof(SWBWindowRecord)));
   VERIFY(SlotArray_Init(&swb.groups, 0, sizeof(uint32_t)));
   swb.overlayPool = NodePool_Create(sizeof(SWBWinOverlayBitmap), 16);
   VERIFY(swb.overlayPool != nullptr);
   NodeList_Init(&swb.overlayList, swb.overlayPool);
   swb.initialised = 1;
   SWBScreenResetState();
   SWBWindowResetState();
   QEL_SetPendingEventHandler(kPendingWindowBit, SWBPendingHandler);
}

void
SWB_Exit(void)
{
   if (!swb.initialised) {
      return;
   }
   QEL_SetPendingEventHandler(kPendingWindowBit, nullptr);
   {
      SWBLocked locked;
      SWBWinOverlay_FreeAll();
      NodeList_Clear(&swb.overlayList);
      SlotArray_Destroy(&swb.windows);
      SlotArray_Destroy(&swb.groups);
      NodePool_Destroy(swb.overlayPool);
      swb.overlayPool = nullptr;
      swb.initialised = 0;
   }
   MXUser_DestroyExclLock(swb.dataLock);
   swb.dataLock = nullptr;
}

void
SWB_PowerOn(void)
{
}

void
SWB_PowerOff(void)
{
}

void
SWB_LockData(void)
{
   MXUser_AcquireExclLock(swb.dataLock);
}

void
SWB_UnlockData(void)
{
   MXUser_ReleaseExclLock(swb.dataLock);
}

void
SWB_ProcessPending(bool svgaThread)
{
   (void)svgaThread;
   QELHostEventsLock_Acquire();
   QELLock_Acquire();
   uint32_t count = SlotArray_Count(&swb.windows);
   for (uint32_t id = 0; id < count; id++) {
      SWBWindowRecord *w = SWBWindow_Lookup((int32_t)id);
      if (w != nullptr && (w->def.flags & SWB_WINDOW_PENDING_DESTROY) != 0) {
         SWBWindow_Destroy(w);
      }
   }
   QELLock_Release();
   QELHostEventsLock_Release();
}

void
SWBWindow_RequestDestroy(uint32_t windowId)
{
   {
      SWBLocked locked;
      SWBWindowRecord *w = SWBWindow_Lookup((int32_t)windowId);
      if (w == nullptr) {
         return;
      }
      w->def.flags |= SWB_WINDOW_PENDING_DESTROY;
   }
   QEL_PostPendingEvents(1u << kPendingWindowBit);
}

/* ---- locked accessors ---- */

uint32_t
SWB_GetWindowCount(void)
{
   SWBLocked locked;
   return swb.windowCount;
}

void
SWB_GetDesktopBounds(Rect *out)
{
   SWBLocked locked;
   *out = swb.desktopBounds;
}

bool
SWB_GetScreenInfo(uint32_t screenId, SWBScreen *out)
{
   SWBLocked locked;
   const SWBScreenSlot *s = SWBDefinedScreen((int32_t)screenId);
   if (s == nullptr || screenId >= SWB_MAX_SCREENS) {
      return false;
   }
   *out = s->screen;
   return true;
}

bool
SWB_GetWindowCopy(uint32_t windowId, SWBWindow *out)
{
   SWBLocked locked;
   const SWBWindowRecord *w = SWBWindow_Lookup((int32_t)windowId);
   if (w == nullptr) {
      return false;
   }
   SWBCopyDefinition(w, out);
   return true;
}

BitVector *
SWBWindow_CopyIdSet(void)
{
   SWBLocked locked;
   uint32_t count = SlotArray_Count(&swb.windows);
   BitVector *set = BitVector_Alloc(count);
   for (uint32_t id = 0; id < count; id++) {
      BitVector_SetValue(set, id, SlotArray_IsUsed(&swb.windows, id));
   }
   return set;
}

bool
SWB_IsWindowAlone(uint32_t windowId)
{
   SWBLocked locked;
   const SWBWindowRecord *w = SWBWindow_Lookup((int32_t)windowId);
   return w != nullptr && w->nextInGroup == (int32_t)windowId;
}

bool
SWB_IsPointInUngrabRegion(uint32_t windowId, const Point *point)
{
   SWBLocked locked;
   const SWBWindowRecord *w = SWBWindow_Lookup((int32_t)windowId);
   if (w == nullptr || w->def.ungrabRegion == nullptr) {
      return false;
   }
   const SWBClip *clip = w->def.ungrabRegion;
   for (uint32_t i = 0; i < clip->count; i++) {
      if (Rect_ContainsPoint(&clip->rects[i], point)) {
         return true;
      }
   }
   return false;
}

bool
SWB_WindowToHostPoint(uint32_t windowId, const Point *point, Point *out)
{
   SWBLocked locked;
   const SWBWindowRecord *w = SWBWindow_Lookup((int32_t)windowId);
   if (w == nullptr || (w->def.flags & SWB_WINDOW_HAS_HOST_ORIGIN) == 0) {
      return false;
   }
   out->x = SWBSaturate((int64_t)w->def.hostOrigin.x + point->x);
   out->y = SWBSaturate((int64_t)w->def.hostOrigin.y + point->y);
   return true;
}

bool
SWB_WindowToDesktopPoint(uint32_t windowId, const Point *point, Point *out)
{
   SWBLocked locked;
   const SWBWindowRecord *w = SWBWindow_Lookup((int32_t)windowId);
   return w != nullptr && SWBWindowPointToDesktop(w, point, out);
}

bool
SWB_FindScreenAtPoint(const Point *point, bool allowNearest, Point *outOffset,
                      SWBScreen *outScreen)
{
   SWBLocked locked;
   const SWBScreenSlot *s = SWBFindScreen(point, allowNearest, outOffset);
   if (s == nullptr) {
      return false;
   }
   if (outScreen != nullptr) {
      *outScreen = s->screen;
   }
   return true;
}

bool
SWB_FindScreenAtWindowPoint(uint32_t windowId, const Point *point, bool allowNearest,
                            SWBScreen *outScreen, Point *outOffset)
{
   SWBLocked locked;
   const SWBWindowRecord *w = SWBWindow_Lookup((int32_t)windowId);
   Point desktop;
   if (w == nullptr || !SWBWindowPointToDesktop(w, point, &desktop)) {
      return false;
   }
   const SWBScreenSlot *s = SWBFindScreen(&desktop, allowNearest, outOffset);
   if (s == nullptr) {
      return false;
   }
   if (outScreen != nullptr) {
      *outScreen = s->screen;
   }
   return true;
}

bool
SWB_FindWindowAtHostPoint(const Point *hostPoint, uint32_t *windowId, Point *outPoint,
                          uint32_t *outFlags)
{
   SWBLocked locked;
   const SWBWindowRecord *start = SWBWindow_Lookup((int32_t)*windowId);
   if (start == nullptr) {
      return false;
   }
   int32_t best = INT32_MAX;
   const SWBWindowRecord *found = nullptr;
   Point foundPoint = { 0, 0 };
   bool sawZero = false, sawOne = false;
   uint32_t flags = outFlags != nullptr ? *outFlags : 0;
   const SWBWindowRecord *w = start;
   do {
      flags |= SWB_HOSTPOINT_VISITED;
      if ((w->def.flags & SWB_WINDOW_HAS_HOST_ORIGIN) != 0) {
         Rect hostRect;
         Rect_Translate(&hostRect, &w->def.destRect, &w->def.hostOrigin);
         int32_t d = Rect_PointDistance(&hostRect, hostPoint);
         sawZero |= d == 0;
         sawOne |= d == 1;
         if (w == start) {
            if (d < 0) {
               flags |= SWB_HOSTPOINT_IN_START | SWB_HOSTPOINT_IN_ANY;
            } else if (d == 0) {
               flags |= SWB_HOSTPOINT_IN_START | SWB_HOSTPOINT_IN_ANY | SWB_HOSTPOINT_ON_START;
            }
         } else if (d <= 0) {
            flags |= SWB_HOSTPOINT_IN_ANY;
         }
         if (d < best) {
            Rect_MapPoint(&foundPoint, &w->def.destRect, &hostRect, hostPoint);
            found = w;
            best = d;
            if (d < 0) {
               break;
            }
         }
      }
      w = SWBWindow_NextInGroup(w);
   } while (w != nullptr && w != start);
   if (found == nullptr) {
      if (outFlags != nullptr) {
         *outFlags = flags;
      }
      return false;
   }
   *windowId = found->def.id;
   if (outPoint != nullptr) {
      *outPoint = foundPoint;
   }
   if (sawZero && !sawOne) {
      flags |= SWB_HOSTPOINT_EXACT;
   }
   if (outFlags != nullptr) {
      *outFlags = flags;
   }
   return true;
}

bool
SWB_GuestToWindowPoint(int32_t screenId, const Point *point, uint32_t windowId,
                       SWBWindow *outWindow, Point *outPoint)
{
   SWBLocked locked;
   Point desktop = *point;
   if (screenId != -1) {
      const SWBScreenSlot *s = SWBDefinedScreen(screenId);
      if (s == nullptr) {
         return false;
      }
      SWBScreen_ToDesktopPoint(&s->screen, point, &desktop);
   }
   const SWBWindowRecord *start = SWBWindow_Lookup((int32_t)windowId);
   const SWBWindowRecord *w = start;
   while (w != nullptr) {
      Rect src;
      if (SWBWindow_GetDesktopSourceRect(&w->def, &src) && Rect_ContainsPoint(&src, &desktop)) {
         Point p;
         Rect_ScalePoint(&src, &w->def.destRect, &desktop, &p, true);
         if (outWindow != nullptr) {
            SWBCopyDefinition(w, outWindow);
         }
         if (outPoint != nullptr) {
            *outPoint = p;
         }
         return true;
      }
      w = SWBWindow_NextInGroup(w);
      if (w == start) {
         break;
      }
   }
   return false;
}

bool
SWB_DesktopToWindowPoint(const Point *point, uint32_t windowId, SWBWindow *outWindow,
                         Point *outPoint)
{
   return SWB_GuestToWindowPoint(-1, point, windowId, outWindow, outPoint);
}

/* ---- unlocked mappings ---- */

bool
SWB_AbsoluteToRectPoint(const Point *point, const Rect *rect, bool clamp, Point *out)
{
   int64_t x = point->x, y = point->y;
   if (clamp) {
      x = x < 0 ? 0 : (x > 65535 ? 65535 : x);
      y = y < 0 ? 0 : (y > 65535 ? 65535 : y);
   } else if (x < 0 || x > 65535 || y < 0 || y > 65535) {
      return false;
   }
   out->x = SWBSaturate(rect->left + x * SWBRectWidth(rect) / 65535);
   out->y = SWBSaturate(rect->top + y * SWBRectHeight(rect) / 65535);
   return true;
}

void
SWBScreen_ToDesktopPoint(const SWBScreen *screen, const Point *point, Point *out)
{
   out->x = SWBSaturate((int64_t)point->x + screen->x);
   out->y = SWBSaturate((int64_t)point->y + screen->y);
}

void
SWBScreen_ToDesktopRect(const SWBScreen *screen, const Rect *rect, Rect *out)
{
   int32_t w = SWBRectWidth(rect), h = SWBRectHeight(rect);
   Rect_SetXYWH(out, SWBSaturate((int64_t)rect->left + screen->x),
                SWBSaturate((int64_t)rect->top + screen->y), w, h);
}

bool
SWBWindow_GetDesktopSourceRect(const SWBWindow *window, Rect *out)
{
   if (window->srcScreenId == -1) {
      *out = window->srcRect;
      return true;
   }
   const SWBScreenSlot *s = SWBDefinedScreen(window->srcScreenId);
   if (s == nullptr) {
      *out = Rect{ 0, 0, 0, 0 };
      return false;
   }
   SWBScreen_ToDesktopRect(&s->screen, &window->srcRect, out);
   return true;
}

void
SWBWindow_DestToPixelRect(const SWBWindow *window, const Rect *rect, Rect *out)
{
   int64_t s = window->pixelScale;
   Rect r = *rect;
   out->left = SWBSaturate(r.left * s);
   out->top = SWBSaturate(r.top * s);
   out->right = SWBSaturate(r.right * s);
   out->bottom = SWBSaturate(r.bottom * s);
}

void
SWBWindow_GetPixelRect(const SWBWindow *window, Rect *out)
{
   SWBWindow_DestToPixelRect(window, &window->destRect, out);
}

void
SWBWindow_GetSurfaceRect(const SWBWindow *window, Rect *out)
{
   int64_t s = window->pixelScale;
   out->left = 0;
   out->top = 0;
   out->right = SWBSaturate(s * window->hostWindowWidth);
   out->bottom = SWBSaturate(s * window->hostWindowHeight);
}

bool
SWBWindow_MapScreenRect(int32_t screenId, const Rect *rect, const SWBWindow *window,
                        Rect *outDest, Rect *outSource)
{
   if (Rect_IsEmpty(rect)) {
      return false;
   }
   if (window->srcScreenId != -1 && screenId != -1 && window->srcScreenId != screenId) {
      return false;
   }
   Rect desktopRect = *rect;
   if (screenId != -1) {
      const SWBScreenSlot *s = SWBDefinedScreen(screenId);
      if (s == nullptr) {
         return false;
      }
      SWBScreen_ToDesktopRect(&s->screen, rect, &desktopRect);
   }
   Rect src;
   if (!SWBWindow_GetDesktopSourceRect(window, &src) || Rect_IsEmpty(&src)) {
      return false;
   }
   Rect clipped;
   if (!Rect_Intersect(&clipped, &desktopRect, &src)) {
      return false;
   }
   Rect dest;
   Rect_ScaleRect(&src, &window->destRect, &clipped, &dest, false);
   if (!Rect_Intersect(&dest, &dest, &window->destRect)) {
      return false;
   }
   if (outDest != nullptr) {
      *outDest = dest;
   }
   if (outSource != nullptr) {
      *outSource = clipped;
   }
   return true;
}

bool
SWBWindow_MapDestRectToScreen(const SWBWindow *window, const Rect *rect, uint32_t screenId,
                              bool roundOut, Rect *outScreenRect, Rect *outDestRect)
{
   const SWBScreenSlot *s = SWBDefinedScreen((int32_t)screenId);
   Rect pixel, src, clipped, onDesktop, screenRect, onScreen, back;
   if (s == nullptr) {
      return false;
   }
   SWBWindow_GetPixelRect(window, &pixel);
   if (!SWBWindow_GetDesktopSourceRect(window, &src) || Rect_IsEmpty(&src) ||
       !Rect_Intersect(&clipped, rect, &pixel)) {
      return false;
   }
   if (roundOut) {
      Rect_ScaleRect(&pixel, &src, &clipped, &onDesktop, false);
   } else {
      Rect_MapScaled(&onDesktop, &src, &pixel, &clipped);
   }
   SWBScreen_GetRect(&s->screen, &screenRect);
   if (!Rect_Intersect(&onScreen, &onDesktop, &screenRect)) {
      return false;
   }
   Rect_ScaleRect(&src, &pixel, &onScreen, &back, false);
   if (!Rect_Intersect(&back, &back, &pixel)) {
      return false;
   }
   if (outScreenRect != nullptr) {
      Point origin = { s->screen.x, s->screen.y };
      Rect_TranslateNegative(outScreenRect, &onScreen, &origin);
   }
   if (outDestRect != nullptr) {
      *outDestRect = back;
   }
   return true;
}

int32_t
SWBWindow_FindFullScreen(const SWBWindow *window)
{
   Rect src;
   if (!SWBWindow_GetDesktopSourceRect(window, &src)) {
      return -1;
   }
   for (uint32_t i = 0; i < swb.screenHighWater; i++) {
      if (!swb.screens[i].defined ||
          (window->srcScreenId != -1 && window->srcScreenId != (int32_t)i)) {
         continue;
      }
      Rect r;
      SWBScreen_GetRect(&swb.screens[i].screen, &r);
      if (Rect_Equal(&r, &src)) {
         return (int32_t)i;
      }
   }
   return -1;
}
