/*
 * swbWindow.cpp --
 *
 *    The window table: validation of definitions, the change flags of a
 *    redefinition, the group rings, the fixed list of window listeners,
 *    and the reference-counted rectangle lists (SWBClip) of the clip and
 *    mouse-ungrab regions. Runs on the qel thread; the tables change
 *    under "swbDataLock" and listeners run after it is released.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "hwinMux.h"
#include "qelControlMgr.h"
#include "qelVmdb.h"
#include "panic.h"
#include "qelFrame.h"
#include "qelMemMgr.h"
#include "renderMain.h"
#include "swbInt.h"
#include "vm_assert.h"

namespace {

// Limits the define and destroy lines written to the log; one closing line follows the tenth, then
// SWBWindowNotify logs no more of them.
const uint32_t kLoggedEvents = 10;

// State private to the window table code. SWBWindowResetState clears the two log counters but
// leaves the listeners registered.
struct {
   uint32_t loggedEvents;
   uint32_t validationThrottle;
   SWBWindowListener listeners[SWB_WINDOW_LISTENER_COUNT];
} swbWindow;

// The slot holds the id of one member of the group, which is the way into its ring. No check is
// made here, so the caller first makes sure that the group lies inside the table.
uint32_t *
SWBGroupSlot(uint32_t groupId)
{
   return (uint32_t *)SlotArray_AddressOf(&swb.groups, groupId);
}

// Unchecked access, for ids already known to be in the table such as ring links. SWBWindow_Lookup
// is the variant that tests range and use.
SWBWindowRecord *
SWBWindowAt(int32_t id)
{
   return (SWBWindowRecord *)SlotArray_AddressOf(&swb.windows, (uint32_t)id);
}

// The first match wins, so an event with several flags is named after the strongest one, with
// definition and destruction ahead of changes.
const char *
SWBWindowEventWord(uint32_t flags)
{
   if (flags & SWB_WINDOW_EVENT_DEFINED) {
      return "Defined";
   }
   if (flags & SWB_WINDOW_EVENT_DESTROYED) {
      return "Destroyed";
   }
   if (flags & (SWB_WINDOW_EVENT_SOURCE_SCREEN | SWB_WINDOW_EVENT_SOURCE_RECT)) {
      return "SourceChange";
   }
   if (flags & (SWB_WINDOW_EVENT_DEST | SWB_WINDOW_EVENT_HOST_WINDOW)) {
      return "DestChange";
   }
   return "Event";
}

// Logs the first definitions and destructions, then runs the listeners. Define and Destroy call it
// after releasing the data lock.
void
SWBWindowNotify(const SWBWindowRecord *window, uint32_t flags)
{
   if (flags & (SWB_WINDOW_EVENT_DEFINED | SWB_WINDOW_EVENT_DESTROYED)) {
      if (swbWindow.loggedEvents < kLoggedEvents) {
         const SWBWindow *w = &window->def;
         Log_Info("SWBWindow: Window %d %s: src screenId=%d, src xywh(%d, %d, %d, %d) "
                  "dest xywh(%d, %d, %d, %d) pixelScale=%d, flags=0x%X\n",
                  (int)w->id, SWBWindowEventWord(flags), w->srcScreenId, w->srcRect.left,
                  w->srcRect.top, SWBRectWidth(&w->srcRect), SWBRectHeight(&w->srcRect),
                  w->destRect.left, w->destRect.top, SWBRectWidth(&w->destRect),
                  SWBRectHeight(&w->destRect), (int)w->pixelScale, w->flags);
         // The counter goes one past the limit: events 1 to 10 are logged in full and raise it to
         // 10, the next one writes the closing line and raises it to 11, and after that neither
         // branch matches.
         swbWindow.loggedEvents++;
      } else if (swbWindow.loggedEvents == kLoggedEvents) {
         Log_Info("SWBWindow: No more window events will be logged.\n");
         swbWindow.loggedEvents++;
      }
   }
   /* Fixed order: the multiplexer, window compositing, cursor position, host cursor. */
   for (SWBWindowListener listener : swbWindow.listeners) {
      // A slot nobody has registered is null and is skipped; the slot number alone decides a
      // listener's place in the order.
      if (listener != nullptr) {
         listener(window, flags);
      }
   }
}

void
SWBWindowLogCounts(void)
{
   Log_Info("SWBWindow: Number of QELWindows changed: %d rendering QELWindow(s) of total %d.\n",
            (int)swb.renderingCount, (int)swb.windowCount);
}

bool
SWBOverlayEqual(const SWBWindowOverlay *a, const SWBWindowOverlay *b)
{
   return a->bitmapId == b->bitmapId && a->alpha == b->alpha &&
          a->aboveMouse == b->aboveMouse && memcmp(&a->rect, &b->rect, sizeof a->rect) == 0;
}

// The generation counts as well, so a host window with the same handle and size but another
// generation is reported as changed.
bool
SWBHostFieldsEqual(const SWBWindow *a, const SWBWindow *b)
{
   return a->hostWindow == b->hostWindow && a->hostSurface == b->hostSurface &&
          a->hostWindowGeneration == b->hostWindowGeneration &&
          a->hostWindowWidth == b->hostWindowWidth &&
          a->hostWindowHeight == b->hostWindowHeight && a->uiDraws == b->uiDraws &&
          a->uiMachPort == b->uiMachPort;
}

// Compares the stored definition with the new one, so it has to run before Define overwrites the
// record. A result of 0 makes Define return early, which means a field not compared here cannot
// trigger a notification by itself.
uint32_t
SWBWindowChangeFlags(const SWBWindow *old, const SWBWindow *w)
{
   uint32_t flags = 0;
   // The rectangle and the screen are reported independently: a window that moves to another
   // screen with the same rectangle gets only the screen flag, and one that changes both gets
   // both.
   if (memcmp(&old->srcRect, &w->srcRect, sizeof w->srcRect) != 0) {
      flags |= SWB_WINDOW_EVENT_SOURCE_RECT;
      if (old->srcScreenId != w->srcScreenId) {
         flags |= SWB_WINDOW_EVENT_SOURCE_SCREEN;
      }
   } else if (old->srcScreenId != w->srcScreenId) {
      flags |= SWB_WINDOW_EVENT_SOURCE_SCREEN;
   }
   // A new pixel scale counts as a destination change even if the rectangle is the same, since the
   // pixel rectangle is worked out from the definition that holds both.
   if (memcmp(&old->destRect, &w->destRect, sizeof w->destRect) != 0 ||
       old->pixelScale != w->pixelScale) {
      flags |= SWB_WINDOW_EVENT_DEST;
   }
   if (!SWBHostFieldsEqual(old, w)) {
      flags |= SWB_WINDOW_EVENT_HOST_WINDOW;
   }
   // The region values themselves are compared, not the rectangles behind them, so an equal list
   // held in a different object still counts as a change.
   if (old->clipRegion != w->clipRegion) {
      flags |= SWB_WINDOW_EVENT_CLIP;
   }
   if (old->ungrabRegion != w->ungrabRegion) {
      flags |= SWB_WINDOW_EVENT_UNGRAB;
   }
   // Gaining or losing the origin counts as a change even when the coordinates stay equal.
   if (((old->flags ^ w->flags) & SWB_WINDOW_HAS_HOST_ORIGIN) != 0 ||
       old->hostOrigin.x != w->hostOrigin.x || old->hostOrigin.y != w->hostOrigin.y) {
      flags |= SWB_WINDOW_EVENT_HOST_ORIGIN;
   }
   // Exclusive or leaves just the bits that differ, so each flag below reports a switch in either
   // direction; the receiver reads the new state from the definition.
   uint32_t changed = old->flags ^ w->flags;
   if (changed & SWB_WINDOW_ENABLE_MOUSE) {
      flags |= SWB_WINDOW_EVENT_ENABLE_MOUSE;
   }
   if (changed & SWB_WINDOW_ALLOW_QEL_GRAB) {
      flags |= SWB_WINDOW_EVENT_ALLOW_GRAB;
   }
   if (changed & SWB_WINDOW_IS_RENDERING) {
      flags |= SWB_WINDOW_EVENT_IS_RENDERING;
   }
   if (changed & SWB_WINDOW_LIMIT_REFRESH_RATE) {
      flags |= SWB_WINDOW_EVENT_LIMIT_REFRESH;
   }
   if (old->groupId != w->groupId) {
      flags |= SWB_WINDOW_EVENT_GROUP;
   }
   for (uint32_t n = 0; n < SWB_NUM_OVERLAYS; n++) {
      const SWBWindowOverlay *a = &old->overlays[n], *b = &w->overlays[n];
      if (SWBOverlayEqual(a, b)) {
         continue;
      }
      // Each overlay has its own bit, counted up from overlay 0: a change in overlay 2 sets
      // SWB_WINDOW_EVENT_OVERLAY0 << 2. The event bits for the SWB_NUM_OVERLAYS overlays must
      // therefore stay consecutive.
      flags |= SWB_WINDOW_EVENT_OVERLAY0 << n;
      if (a->bitmapId != b->bitmapId) {
         flags |= SWB_WINDOW_EVENT_OVERLAY_BITMAP;
      }
      // Rectangle and alpha changes are reported only if the overlay had a bitmap before. One that
      // goes from SWB_NO_BITMAP to a bitmap reports its own bit and the bitmap flag, whatever its
      // rectangle and alpha.
      if (a->bitmapId != SWB_NO_BITMAP) {
         if (memcmp(&a->rect, &b->rect, sizeof a->rect) != 0) {
            flags |= SWB_WINDOW_EVENT_OVERLAY_RECT;
         }
         if (a->alpha != b->alpha) {
            flags |= SWB_WINDOW_EVENT_OVERLAY_ALPHA;
         }
      }
   }
   return flags;
}

/* Frames are requested for changes that alter what a window shows. */
const uint32_t kFrameFlags = SWB_WINDOW_EVENT_DEFINED | SWB_WINDOW_EVENT_SOURCE_SCREEN |
                             SWB_WINDOW_EVENT_SOURCE_RECT | SWB_WINDOW_EVENT_DEST |
                             SWB_WINDOW_EVENT_HOST_WINDOW | SWB_WINDOW_EVENT_CLIP |
                             SWB_WINDOW_EVENT_IS_RENDERING;

} // namespace

/* ---- group rings, under the data lock ---- */

void
SWBWindowJoinGroup(SWBWindowRecord *record)
{
   int32_t id = (int32_t)record->def.id;
   uint32_t group = record->def.groupId;
   // A window without a group is a ring of one, so code that follows the links needs no special
   // case for it.
   if (group == SWB_NO_GROUP) {
      record->nextInGroup = record->prevInGroup = id;
      return;
   }
   if (group >= SlotArray_Count(&swb.groups) && !SlotArray_SetCount(&swb.groups, group + 1)) {
      Panic("SWBWindow: Unable to resize window array.\n");
   }
   // The new window goes in right after the member named by the slot. With slot 3 and ring 3, 5,
   // adding 7 links 7 to 5 and 3, then points 5 back and 3 forward to 7, giving 3, 7, 5. If 3 is
   // alone, member and after are the same record and both its links become 7.
   if (SlotArray_IsUsed(&swb.groups, group)) {
      SWBWindowRecord *member = SWBWindowAt((int32_t)*SWBGroupSlot(group));
      SWBWindowRecord *after = SWBWindowAt(member->nextInGroup);
      record->nextInGroup = member->nextInGroup;
      record->prevInGroup = (int32_t)member->def.id;
      after->prevInGroup = id;
      member->nextInGroup = id;
      return;
   }
   // First member of the group: the slot is marked used and names this window, which links to
   // itself.
   SlotArray_SetUsed(&swb.groups, group, true);
   *SWBGroupSlot(group) = (uint32_t)id;
   record->nextInGroup = record->prevInGroup = id;
}

// Needs the group id under which the window joined, so Define calls it before storing the new
// definition.
void
SWBWindowLeaveGroup(SWBWindowRecord *record)
{
   int32_t id = (int32_t)record->def.id;
   uint32_t group = record->def.groupId;
   bool inTable = group != SWB_NO_GROUP && SlotArray_IsUsed(&swb.groups, group);
   // Linked to itself means last member. The group slot is given up only if it names this window.
   if (record->nextInGroup == id) {
      if (inTable && *SWBGroupSlot(group) == (uint32_t)id) {
         SlotArray_SetUsed(&swb.groups, group, false);
      }
   } else {
      // Joins the two neighbours and, if the slot named this window, moves it to the next one.
      // When 3 leaves the ring 3, 7, 5, windows 7 and 5 are linked to each other and the slot
      // changes from 3 to 7. With two members, next and prev are the same record, which ends as a
      // ring of one.
      SWBWindowRecord *next = SWBWindowAt(record->nextInGroup);
      SWBWindowRecord *prev = SWBWindowAt(record->prevInGroup);
      next->prevInGroup = record->prevInGroup;
      prev->nextInGroup = record->nextInGroup;
      if (inTable && *SWBGroupSlot(group) == (uint32_t)id) {
         *SWBGroupSlot(group) = (uint32_t)record->nextInGroup;
      }
   }
   // Cuts the record's own links too, so the copy Destroy hands to listeners does not point at
   // former members.
   record->nextInGroup = record->prevInGroup = id;
}

/* ---- validation ---- */

bool
SWBWindow_Validate(const SWBWindow *w)
{
   int32_t max = (int32_t)RenderMain_GetMaxTextureSize();
   // One throttle is shared by all the checks below and by all windows.
   uint32_t *throttle = &swbWindow.validationThrottle;
   if (w->id > SWB_MAX_WINDOW_ID) {
      Log_InfoThrottled(throttle, "SWBWindow: Window validation failed: invalid window id %u.\n",
                        w->id);
      return false;
   }
   // SWB_NO_GROUP is exempt from the limit because it marks a window outside any group.
   if (w->groupId > SWB_MAX_WINDOW_ID && w->groupId != SWB_NO_GROUP) {
      Log_InfoThrottled(throttle, "SWBWindow: Window #%u validation failed: invalid group id %u.\n",
                        w->id, w->groupId);
      return false;
   }
   // Either handle is enough; only a window with neither is refused.
   if (w->hostWindow == 0 && w->hostSurface == 0) {
      Log_InfoThrottled(throttle, "SWBWindow: Window #%u validation failed: no valid host window "
                        "or host surface.\n", w->id);
      return false;
   }
   if (w->pixelScale == 0) {
      Log_InfoThrottled(throttle, "SWBWindow: Window #%u validation failed: invalid pixel scale "
                        "%u.\n", w->id, w->pixelScale);
      return false;
   }
   const Rect *d = &w->destRect;
   Rect pixel;
   SWBWindow_GetPixelRect(w, &pixel);
   int32_t pw = SWBRectWidth(&pixel), ph = SWBRectHeight(&pixel);
   // Limits the size only; the position is checked next, as a small rectangle can still lie far
   // out.
   if (pw > max || ph > max) {
      Log_InfoThrottled(throttle, "SWBWindow: Window #%u validation failed: invalid dest rect "
                        "dest XYWH(%d, %d, %d, %d), pixelScale=%u, pixel XYWH(%d, %d, %d, %d), "
                        "maxWindowSize=%d.\n", w->id, d->left, d->top, SWBRectWidth(d),
                        SWBRectHeight(d), w->pixelScale, pixel.left, pixel.top, pw, ph, max);
      return false;
   }
   // Every edge must lie within -max to max. With max at 16384, a window 800 pixels wide at left
   // 16000 passes the size check but fails here, as its right edge is 16800.
   if (pixel.left < -max || pixel.top < -max || pixel.right > max || pixel.bottom > max) {
      Log_InfoThrottled(throttle, "SWBWindow: Window #%u definition failed: invalid dest location "
                        "dest XYWH(%d, %d, %d, %d), pixelScale=%u, pixel XYWH(%d, %d, %d, %d), "
                        "maxWindowSize=%d.\n", w->id, d->left, d->top, SWBRectWidth(d),
                        SWBRectHeight(d), w->pixelScale, pixel.left, pixel.top, pw, ph, max);
      return false;
   }
   const Rect *s = &w->srcRect;
   // The subtraction is done in 64 bits because the edges may span more than an int32_t holds:
   // from -2000000000 to 2000000000 is 4000000000, above INT32_MAX. The texture size does not
   // limit the source, though the message prints it.
   if (Rect_IsEmpty(s) || (int64_t)s->right - s->left > INT32_MAX ||
       (int64_t)s->bottom - s->top > INT32_MAX) {
      Log_InfoThrottled(throttle, "SWBWindow: Window #%u validation failed: invalid source rect "
                        "XYWH (%d, %d, %d, %d), maxWindowSize=%d.\n", w->id, s->left, s->top,
                        SWBRectWidth(s), SWBRectHeight(s), max);
      return false;
   }
   Rect surface;
   SWBWindow_GetSurfaceRect(w, &surface);
   int32_t sw = SWBRectWidth(&surface), sh = SWBRectHeight(&surface);
   if (sw > max || sh > max) {
      Log_InfoThrottled(throttle, "SWBWindow: Window #%u validation failed: invalid host window "
                        "pixelScale=%u, pixel XYWH(%d, %d, %d, %d), maxWindowSize=%d.\n", w->id,
                        w->pixelScale, surface.left, surface.top, sw, sh, max);
      return false;
   }
   // Both rectangles are in pixels, so the destination must lie wholly inside the host surface.
   if (!Rect_Contains(&surface, &pixel)) {
      Log_InfoThrottled(throttle, "SWBWindow: Window #%u validation failed: dest larger than "
                        "hostWindow pixelScale=%u, dest XYWH(%d, %d, %d, %d), hostWindow "
                        "XYWH(%d, %d, %d, %d)\n", w->id, w->pixelScale, pixel.left, pixel.top,
                        pw, ph, surface.left, surface.top, sw, sh);
      return false;
   }
   return true;
}

/* ---- definition and destruction ---- */

void
SWBWindowResetState(void)
{
   swbWindow.loggedEvents = 0;
   swbWindow.validationThrottle = 0;
}

void
SWBWindow_SetListener(uint32_t slot, SWBWindowListener listener)
{
   VERIFY(slot < SWB_WINDOW_LISTENER_COUNT);
   swbWindow.listeners[slot] = listener;
}

// Creates the window or updates it in place. The table changes under the data lock, which is
// released before listeners and upcalls run. Of the rules for a definition only the id is checked
// here; the rest are in SWBWindow_Validate, which this function does not call.
void
SWBWindow_Define(const SWBWindow *window)
{
   VERIFY(window->id <= SWB_MAX_WINDOW_ID);
   uint32_t flags;
   bool isNew;
   SWBWindowRecord *record;

   SWB_LockData();
   record = SWBWindow_Lookup((int32_t)window->id);
   isNew = record == nullptr;
   if (!isNew) {
      flags = SWBWindowChangeFlags(&record->def, window);
      bool groupChanged = (flags & SWB_WINDOW_EVENT_GROUP) != 0;
      if (groupChanged) {
         SWBWindowLeaveGroup(record);
      }
      /* A destroy already requested for the window survives a redefinition. */
      uint32_t pending = record->def.flags & SWB_WINDOW_PENDING_DESTROY;
      // Replaces only the definition. The bitmap references in the record stay, and AttachBitmaps
      // later compares them with the new overlay ids.
      record->def = *window;
      record->def.flags = (window->flags & ~(uint32_t)SWB_WINDOW_PENDING_DESTROY) | pending;
      if (groupChanged) {
         SWBWindowJoinGroup(record);
      }
      SWB_UnlockData();
      // The flag is set only when the rendering bit flipped, so repeating a definition does not
      // count the window twice.
      if (flags & SWB_WINDOW_EVENT_IS_RENDERING) {
         if (window->flags & SWB_WINDOW_IS_RENDERING) {
            swb.renderingCount++;
         } else {
            swb.renderingCount--;
         }
      }
      // Nothing compared has changed, so the listeners, the overlay update and the frame request
      // are skipped.
      if (flags == 0) {
         return;
      }
   } else {
      uint32_t id = window->id;
      if (id >= SlotArray_Count(&swb.windows) && !SlotArray_SetCount(&swb.windows, id + 1)) {
         Panic("SWBWindow: Unable to resize window array.\n");
      }
      // The slot must exist and be marked used before its address is taken, hence the fetch of
      // record after the resize.
      SlotArray_SetUsed(&swb.windows, id, true);
      record = SWBWindowAt((int32_t)id);
      // A slot can be reused after a destroy. Zeroing it clears the bitmap pointers, so
      // AttachBitmaps does not release references the new window never took.
      memset(record, 0, sizeof *record);
      record->def = *window;
      record->def.flags = window->flags & ~(uint32_t)SWB_WINDOW_PENDING_DESTROY;
      SWBWindowJoinGroup(record);
      swb.windowCount++;
      SWB_UnlockData();
      flags = SWB_WINDOW_EVENT_DEFINED;
      if (window->flags & SWB_WINDOW_IS_RENDERING) {
         swb.renderingCount++;
      }
   }
   if (isNew || (flags & SWB_WINDOW_EVENT_IS_RENDERING)) {
      SWBWindowLogCounts();
   }
   // Runs after the definition is stored, since it reads the overlay ids from the record, and
   // before the notification, so listeners find the bitmaps in place.
   SWB_LockData();
   SWBWinOverlay_AttachBitmaps(record);
   SWB_UnlockData();
   SWBWindowNotify(record, flags);
   if (isNew) {
      // Fetched after the listeners have run, the multiplexer among them. A backend handle of 0
      // skips the console update, while the host window upcall is made either way.
      uint64_t native = 0, backend = 0;
      HWinMux_GetWindowHandles(record->def.id, &native, &backend);
      if (swbUpcalls.notifyHostWindow != nullptr) {
         swbUpcalls.notifyHostWindow(record->def.id, native, backend);
      }
      if (backend != 0 && swbUpcalls.updateLocalConsole != nullptr) {
         swbUpcalls.updateLocalConsole(record->def.hostWindow, backend);
      }
   }
   // A new window always passes, as kFrameFlags includes the defined flag. Changes to mouse, grab,
   // group or overlays alone request no frame here.
   if ((flags & kFrameFlags) && swbUpcalls.requestFrame != nullptr) {
      swbUpcalls.requestFrame();
   }
}

void
SWBWindow_Destroy(SWBWindowRecord *window)
{
   // Called first, while the window is still in the table with its definition, group and bitmaps.
   if (swbUpcalls.removeLocalConsole != nullptr) {
      swbUpcalls.removeLocalConsole(&window->def);
   }
   if (window->def.flags & SWB_WINDOW_IS_RENDERING) {
      swb.renderingCount--;
   }
   SWBWindowRecord copy;
   SWB_LockData();
   SWBWindowLeaveGroup(window);
   SWBWinOverlay_ReleaseWindowBitmaps(window);
   // Taken after the group and bitmaps are let go and before the slot is given up. Listeners get
   // this copy, which has no bitmap references, because the slot no longer belongs to the window
   // by then.
   copy = *window;
   SlotArray_SetUsed(&swb.windows, window->def.id, false);
   swb.windowCount--;
   SWB_UnlockData();
   SWBWindowNotify(&copy, SWB_WINDOW_EVENT_DESTROYED);
   SWBWindowLogCounts();
}

void
SWBWindow_DestroyAll(void)
{
   uint32_t count = SlotArray_Count(&swb.windows);
   // Each window goes through SWBWindow_Destroy, so listeners hear of every one; unused ids are
   // skipped. The table is emptied only after the loop.
   for (uint32_t id = 0; id < count; id++) {
      SWBWindowRecord *w = SWBWindow_Lookup((int32_t)id);
      if (w != nullptr) {
         SWBWindow_Destroy(w);
      }
   }
   SWB_LockData();
   SlotArray_SetCount(&swb.windows, 0);
   SlotArray_Trim(&swb.windows);
   SWB_UnlockData();
}

// Returns null for a negative id, one beyond the table or an unused slot, so callers can pass -1
// for no window.
SWBWindowRecord *
SWBWindow_Lookup(int32_t id)
{
   if (id < 0 || (uint32_t)id >= SlotArray_Count(&swb.windows) ||
       !SlotArray_IsUsed(&swb.windows, (uint32_t)id)) {
      return nullptr;
   }
   return SWBWindowAt(id);
}

// This is the table's own set, not a copy, so it changes as windows are defined and destroyed.
const BitVector *
SWBWindow_GetIdSet(void)
{
   return swb.windows.used;
}

// A window alone in its ring gets itself back, so a walk over a group ends on reaching its
// starting window, not on null.
SWBWindowRecord *
SWBWindow_NextInGroup(const SWBWindowRecord *window)
{
   return SWBWindow_Lookup(window->nextInGroup);
}

// When the window has no origin, out is left untouched.
bool
SWBWindow_GetHostOrigin(const SWBWindow *window, Point *out)
{
   if ((window->flags & SWB_WINDOW_HAS_HOST_ORIGIN) == 0) {
      return false;
   }
   *out = window->hostOrigin;
   return true;
}

// Prefers the lowest id with both mouse and grab allowed, then the lowest with the mouse enabled,
// then the lowest of all. With 2 having neither flag, 4 the mouse and 6 both, the result is 6;
// without 6 it is 4, with 2 alone it is 2, and with no windows -1.
int32_t
SWBWindow_FindGrabWindow(void)
{
   int32_t mouse = -1, any = -1;
   uint32_t count = SlotArray_Count(&swb.windows);
   for (uint32_t id = 0; id < count; id++) {
      const SWBWindowRecord *w = SWBWindow_Lookup((int32_t)id);
      if (w == nullptr) {
         continue;
      }
      uint32_t f = w->def.flags;
      if ((f & (SWB_WINDOW_ENABLE_MOUSE | SWB_WINDOW_ALLOW_QEL_GRAB)) ==
          (SWB_WINDOW_ENABLE_MOUSE | SWB_WINDOW_ALLOW_QEL_GRAB)) {
         return (int32_t)id;
      }
      if (mouse == -1 && (f & SWB_WINDOW_ENABLE_MOUSE) != 0) {
         mouse = (int32_t)id;
      }
      if (any == -1) {
         any = (int32_t)id;
      }
   }
   return mouse != -1 ? mouse : any;
}

uint32_t
SWBWindow_GetRenderingCount(void)
{
   return swb.renderingCount;
}

/* ---- rectangle lists ---- */

SWBClip *
SWBClip_Alloc(uint32_t count)
{
   if (count > SWBCLIP_MAX_RECTS) {
      return nullptr;
   }
   // Header and rectangles share one block, so a single free releases both. The rectangles are not
   // filled in here; the caller holds the first reference and writes them.
   SWBClip *list = (SWBClip *)QELMemMgr_Alloc(QELMemKind_SWBClip,
                                              sizeof(SWBClip) + (size_t)count * sizeof(Rect));
   list->refCount = 1;
   list->count = count;
   return list;
}

// Returns its argument so that taking a reference can be part of an assignment; null passes
// through.
SWBClip *
SWBClip_Retain(SWBClip *list)
{
   if (list != nullptr) {
      list->refCount++;
   }
   return list;
}

void
SWBClip_Release(SWBClip *list)
{
   if (list != nullptr && --list->refCount == 0) {
      QELMemMgr_Free(QELMemKind_SWBClip, list);
   }
}

/*
 * Groups of four blank-separated decimal integers, one rectangle each.
 * Anything else, a value outside 32 bits or an incomplete group gives
 * null; the text comes from the UI.
 */
SWBClip *
SWBClip_Parse(const char *text)
{
   if (text == nullptr) {
      return nullptr;
   }
   // The first pass checks the form and counts the numbers, so the list can be allocated at its
   // final size; the second converts them.
   const char *p = text;
   uint64_t values = 0;
   for (;;) {
      while (*p == ' ' || *p == '\t') {
         p++;
      }
      if (*p == '\0') {
         break;
      }
      const char *digits = p;
      if (*digits == '-' || *digits == '+') {
         digits++;
      }
      if (*digits < '0' || *digits > '9') {
         return nullptr;
      }
      while (*digits >= '0' && *digits <= '9') {
         digits++;
      }
      // A number must end at a blank, a tab or the end of the text, so "12px" and "1.5" are
      // refused, as is a line break.
      if (*digits != '\0' && *digits != ' ' && *digits != '\t') {
         return nullptr;
      }
      values++;
      p = digits;
      // Checked inside the loop so that overlong text is given up early; it also keeps the later
      // cast of the count to 32 bits exact.
      if (values > (uint64_t)SWBCLIP_MAX_RECTS * 4) {
         return nullptr;
      }
   }
   // Blank text gives null rather than an empty list.
   if (values == 0 || values % 4 != 0) {
      return nullptr;
   }
   SWBClip *list = SWBClip_Alloc((uint32_t)(values / 4));
   if (list == nullptr) {
      return nullptr;
   }
   p = text;
   for (uint64_t i = 0; i < values; i++) {
      char *end;
      // strtoll sets errno on overflow but does not clear it on success, so an older error would
      // otherwise be taken for a bad number.
      errno = 0;
      long long v = strtoll(p, &end, 10);
      if (errno != 0 || v < INT32_MIN || v > INT32_MAX) {
         SWBClip_Release(list);
         return nullptr;
      }
      // Four numbers fill one rectangle as edges, not as width and height: "10 20 650 500" gives
      // left 10, top 20, right 650, bottom 500. The fifth number has i = 4 and starts rects[1].
      // The order of the edges is not checked.
      Rect *r = &list->rects[i / 4];
      switch (i % 4) {
      case 0: r->left = (int32_t)v; break;
      case 1: r->top = (int32_t)v; break;
      case 2: r->right = (int32_t)v; break;
      default: r->bottom = (int32_t)v; break;
      }
      // strtoll skips leading blanks and stops after the digits, so it steps through the same
      // numbers the first pass counted.
      p = end;
   }
   return list;
}
