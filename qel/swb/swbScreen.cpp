/*
 * swbScreen.cpp --
 *
 *    The 16-slot guest screen table: definition, destruction, the
 *    desktop bounds, overlap detection and the fixed list of screen
 *    listeners. Runs on the qel thread; the table changes only under
 *    "swbDataLock" and listeners run after it is released.
 */
#include <string.h>

#include "log.h"
#include "renderMain.h"
#include "swbInt.h"
#include "vm_assert.h"

namespace {

struct {
   uint8_t overlapping;
   SWBScreenListener listeners[SWB_SCREEN_LISTENER_COUNT];
} swbScreen = { 0, { SWBScreenComp_OnScreenEvent } };

uint32_t
SWBScreenMaxSize(void)
{
   uint32_t max = RenderMain_GetMaxTextureSize();
   return max < SWB_MAX_SCREEN_SIZE ? max : SWB_MAX_SCREEN_SIZE;
}

/* Union of every defined screen rectangle; lock held. */
void
SWBScreenComputeBounds(Rect *out)
{
   Rect bounds = { 0, 0, 0, 0 };
   for (uint32_t i = 0; i < swb.screenHighWater; i++) {
      if (swb.screens[i].defined) {
         Rect r;
         SWBScreen_GetRect(&swb.screens[i].screen, &r);
         Rect_Union(&bounds, &r);
      }
   }
   *out = bounds;
}

bool
SWBScreenLayoutOverlaps(void)
{
   for (uint32_t i = 0; i < swb.screenHighWater; i++) {
      if (!swb.screens[i].defined) {
         continue;
      }
      Rect a;
      SWBScreen_GetRect(&swb.screens[i].screen, &a);
      for (uint32_t j = i + 1; j < swb.screenHighWater; j++) {
         Rect b;
         if (!swb.screens[j].defined) {
            continue;
         }
         SWBScreen_GetRect(&swb.screens[j].screen, &b);
         if (Rect_Intersect(nullptr, &a, &b)) {
            return true;
         }
      }
   }
   return false;
}

const char *
SWBScreenEventWord(uint32_t flags)
{
   if (flags & SWB_SCREEN_EVENT_DEFINED) {
      return "Defined";
   }
   if (flags & SWB_SCREEN_EVENT_DESTROYED) {
      return "Destroyed";
   }
   if (flags & SWB_SCREEN_EVENT_RESIZED) {
      return "Resized";
   }
   if (flags & SWB_SCREEN_EVENT_MOVED) {
      return "Moved";
   }
   if (flags & (SWB_SCREEN_EVENT_PRIMARY | SWB_SCREEN_EVENT_HINT)) {
      return "ChangedFlags";
   }
   return "Event";
}

void
SWBScreenNotify(const SWBScreen *screen, uint32_t flags)
{
   Log_Info("SWBScreen: Screen %d %s: xywh(%d, %d, %d, %d) flags=0x%X\n", (int)screen->id,
            SWBScreenEventWord(flags), screen->x, screen->y, screen->width, screen->height,
            screen->flags);
   SWB_LockData();
   bool overlaps = SWBScreenLayoutOverlaps();
   SWB_UnlockData();
   if (overlaps != (swbScreen.overlapping != 0)) {
      Log_Info(overlaps ? "SWBScreen: Screen topology contains overlapping screens.\n"
                        : "SWBScreen: Screen topology no longer contains overlapping screens.\n");
      swbScreen.overlapping = overlaps;
   }
   /*
    * Fixed order: screen compositing, the stop-screen detector, the
    * cursor position, the render-state recorder, the database glue, the
    * legacy database view, window compositing, the control manager.
    */
   for (SWBScreenListener listener : swbScreen.listeners) {
      if (listener != nullptr) {
         listener(screen, flags);
      }
   }
}

} // namespace

void
SWBScreenResetState(void)
{
   swbScreen.overlapping = 0;
}

void
SWBScreen_SetListener(uint32_t slot, SWBScreenListener listener)
{
   VERIFY(slot < SWB_SCREEN_LISTENER_COUNT);
   swbScreen.listeners[slot] = listener;
}

const SWBScreen *
SWBScreen_Define(const SWBScreen *screen)
{
   VERIFY(screen->id < SWB_MAX_SCREENS);
   uint32_t max = SWBScreenMaxSize();
   if (screen->width < 0 || screen->height < 0 || (uint32_t)screen->width > max ||
       (uint32_t)screen->height > max) {
      Log_Info("SWBScreen: Invalid screen size: wh(%d, %d) maxScreenSize=%d\n", screen->width,
               screen->height, (int)max);
      VERIFY(false);
   }
   uint32_t flags = 0;
   SWBScreenSlot *slot = &swb.screens[screen->id];
   SWBScreen copy;
   SWB_LockData();
   Rect oldBounds = swb.desktopBounds;
   if (!slot->defined) {
      memset(slot, 0, sizeof *slot);
      slot->defined = 1;
      if (swb.screenHighWater < screen->id + 1) {
         swb.screenHighWater = screen->id + 1;
      }
      flags = SWB_SCREEN_EVENT_DEFINED;
   } else {
      const SWBScreen *old = &slot->screen;
      if (old->width != screen->width || old->height != screen->height) {
         flags |= SWB_SCREEN_EVENT_RESIZED;
      }
      if (old->x != screen->x || old->y != screen->y) {
         flags |= SWB_SCREEN_EVENT_MOVED;
      }
      if ((old->flags ^ screen->flags) & SWB_SCREEN_PRIMARY) {
         flags |= SWB_SCREEN_EVENT_PRIMARY;
      }
      if ((old->flags ^ screen->flags) & SWB_SCREEN_FULLSCREEN_HINT) {
         flags |= SWB_SCREEN_EVENT_HINT;
      }
   }
   slot->screen = *screen;
   SWBScreenComputeBounds(&swb.desktopBounds);
   if (memcmp(&oldBounds, &swb.desktopBounds, sizeof oldBounds) != 0) {
      flags |= SWB_SCREEN_EVENT_BOUNDS;
   }
   copy = slot->screen;
   SWB_UnlockData();
   if (flags != 0) {
      SWBScreenNotify(&copy, flags);
   }
   return &slot->screen;
}

void
SWBScreen_Destroy(const SWBScreen *screen)
{
   if (screen->id >= SWB_MAX_SCREENS) {
      return;
   }
   SWBScreenSlot *slot = &swb.screens[screen->id];
   SWB_LockData();
   if (!slot->defined) {
      SWB_UnlockData();
      return;
   }
   Rect oldBounds = swb.desktopBounds;
   slot->defined = 0;
   SWBScreenComputeBounds(&swb.desktopBounds);
   if (screen->id + 1 == swb.screenHighWater) {
      uint32_t mark = 0;
      for (uint32_t i = 0; i < screen->id; i++) {
         if (swb.screens[i].defined) {
            mark = i + 1;
         }
      }
      swb.screenHighWater = mark;
   }
   uint32_t flags = SWB_SCREEN_EVENT_DESTROYED;
   if (memcmp(&oldBounds, &swb.desktopBounds, sizeof oldBounds) != 0) {
      flags |= SWB_SCREEN_EVENT_BOUNDS;
   }
   SWBScreen copy = slot->screen;
   SWB_UnlockData();
   SWBScreenNotify(&copy, flags);
}

void
SWBScreen_DestroyAll(void)
{
   for (uint32_t i = 0; i < SWB_MAX_SCREENS; i++) {
      if (swb.screens[i].defined) {
         SWBScreen_Destroy(&swb.screens[i].screen);
      }
   }
}

const SWBScreen *
SWBScreen_Lookup(int32_t id)
{
   if (id < 0 || id >= SWB_MAX_SCREENS || !swb.screens[id].defined) {
      return nullptr;
   }
   return &swb.screens[id].screen;
}

void
SWBScreen_IterInit(uint32_t *iter)
{
   *iter = 0;
}

const SWBScreen *
SWBScreen_IterNext(uint32_t *iter)
{
   while (*iter < swb.screenHighWater) {
      uint32_t i = (*iter)++;
      if (swb.screens[i].defined) {
         return &swb.screens[i].screen;
      }
   }
   return nullptr;
}

uint32_t
SWBScreen_Count(void)
{
   uint32_t n = 0;
   for (uint32_t i = 0; i < swb.screenHighWater; i++) {
      n += swb.screens[i].defined;
   }
   return n;
}

uint32_t
SWBScreen_HighWaterMark(void)
{
   return swb.screenHighWater;
}

void
SWBScreen_GetRect(const SWBScreen *screen, Rect *out)
{
   Rect_SetXYWH(out, screen->x, screen->y, screen->width, screen->height);
}

void
SWBScreen_GetLocalRect(const SWBScreen *screen, Rect *out)
{
   Rect_SetXYWH(out, 0, 0, screen->width, screen->height);
}

bool
SWBScreen_TilesDesktop(void)
{
   Region rest;
   Region_Init(&rest);
   Region_UnionRect(&rest, &swb.desktopBounds);
   for (uint32_t i = 0; i < swb.screenHighWater; i++) {
      if (swb.screens[i].defined) {
         Rect r;
         SWBScreen_GetRect(&swb.screens[i].screen, &r);
         Region_SubtractRect(&rest, &r);
      }
   }
   bool tiles = rest.count == 0;
   Region_Uninit(&rest);
   return tiles;
}
