/*
 * swbInt.h --
 *
 *    The SWB state shared by the files of the module: the screen table,
 *    the window and group tables, the counts, the desktop bounds, the
 *    overlay bitmap list and the data lock. Guarded by "swbDataLock".
 */
#pragma once

#include "swb.h"

typedef struct SWBScreenSlot {
   SWBScreen screen;
   uint8_t defined;
} SWBScreenSlot;

typedef struct SWBState {
   SWBScreenSlot screens[SWB_MAX_SCREENS];
   SlotArray windows;     /* SWBWindowRecord by window id */
   SlotArray groups;      /* uint32_t first window id by group id */
   uint32_t windowCount;
   uint32_t renderingCount;
   uint32_t screenHighWater;
   NodePool *overlayPool;
   NodeList overlayList;  /* SWBWinOverlayBitmap payloads */
   Rect desktopBounds;
   MXUserExclLock *dataLock;
   uint8_t initialised;
} SWBState;

extern SWBState swb;

/* Frame scheduling lies above this layer: through the program's upcalls. */
static inline void
SWBRequestFrame(void)
{
   if (swbUpcalls.requestFrame != nullptr) {
      swbUpcalls.requestFrame();
   }
}

static inline void
SWBSetFrameWatching(QELFrameWatch reason, bool on)
{
   if (swbUpcalls.setFrameWatching != nullptr) {
      swbUpcalls.setFrameWatching(reason, on);
   }
}

/* Saturated width and height of a rectangle, 0 when empty. */
int32_t SWBRectWidth(const Rect *r);
int32_t SWBRectHeight(const Rect *r);
int32_t SWBSaturate(int64_t v);

/* Make a region empty in place, keeping its storage for reuse. */
void SWBEmptyRegion(Region *r);

/* Group ring maintenance, under the data lock. */
void SWBWindowJoinGroup(SWBWindowRecord *record);
void SWBWindowLeaveGroup(SWBWindowRecord *record);

/* The loaded bitmap of an id, or null; lock held. */
SWBWinOverlayBitmap *SWBWinOverlayFind(uint32_t bitmapId);

/* Forget the per-module counters and the overlap state; SWB_Init. */
void SWBScreenResetState(void);
void SWBWindowResetState(void);
