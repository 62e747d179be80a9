/*
 * qelInputInt.h --
 *
 *    What the files of the input path share: the stage functions and the
 *    power-on and power-off of the stage modules (all under the input
 *    lock), the calls into neighbouring modules, and a few read-outs for
 *    the module's own tests.
 */
#pragma once

#include <stdint.h>

#include "qelInput.h"

typedef bool (*QELInputStageFn)(QELInputState *state);

/* Stages in pipeline order (10 comes with the host cursor). */
bool QELGamingMouseSuppressPosition(QELInputState *state);   /* 1 */
bool QELCursorPositionStage(QELInputState *state);           /* 2 */
bool QELGamingMouseTrackMode(QELInputState *state);          /* 3 */
bool QELQuoteFilterStage(QELInputState *state);              /* 4 */
bool QELHardUngrabFilterStage(QELInputState *state);         /* 5 */
bool QELRemapperStage(QELInputState *state);                 /* 6 */
bool QELModDelayFilterBindingStage(QELInputState *state);    /* 7 */
bool QELRemapperOneToOneStage(QELInputState *state);         /* 8 */
bool QELEatKeysFilterStage(QELInputState *state);            /* 9 */
bool QELHostCursorNeedsUpdate(QELInputState *state);         /* 10 */
bool QELCoordinateConverterStage(QELInputState *state);      /* 11 */
bool QELCapsLockSpacingStage(QELInputState *state);          /* 12 */

void QELGamingMouse_PowerOn(void);
void QELGamingMouse_PowerOff(void);
void QELQuoteFilterPowerOn(void);
void QELQuoteFilterPowerOff(void);
void QELHardUngrabFilterPowerOn(void);
void QELHardUngrabFilterPowerOff(void);
void QELRemapperPowerOn(void);
void QELRemapperPowerOff(void);
void QELModDelayFilterPowerOn(void);
void QELModDelayFilterPowerOff(void);
void QELOneToOnePowerOn(void);
void QELOneToOnePowerOff(void);
void QELEatKeysFilterPowerOn(void);
void QELEatKeysFilterPowerOff(void);
void QELCapsLockSpacingPowerOn(void);
void QELCapsLockSpacingPowerOff(void);

/* Normalises a working list in place (chains flattened, duplicates merged). */
struct NodeList;
void QELInputNormalizeList(struct NodeList *list);
/* One state through the twelve stages into out (input lock held), and back. */
struct NodePool;
void QELInputRunPipeline(const QELInputState *in, struct NodeList *out);
void QELInputClearResults(struct NodeList *out);
struct NodePool *QELInputWorkPool(void);
/* Merges duplicate keys and keeps one primary touch point. */
void QELInputNormalizeState(QELInputState *state);
/* Zeroes the pointer's position, wheels and pressure and drops its touches. */
void QELInputStateClearPointer(QELInputState *state);

#include "qelGrab.h"

/* The host pointer services of the X layer (qelX.h brings Xlib's macros along). */
extern "C" {
void QELX_WarpPointer(uint32_t windowId, const struct Point *point);
bool QELX_PointerOverWindow(uint32_t windowId);
}

/* The layers above the input path, through the program's upcalls (qelInput.h). */
static inline bool
QELInputGuestSupportsAbsolute(void)
{
   return qelInputUpcalls.guestSupportsAbsolute != nullptr &&
          qelInputUpcalls.guestSupportsAbsolute();
}

static inline bool
QELInputGuestSupportsRelative(bool forcedCounts)
{
   return qelInputUpcalls.guestSupportsRelative != nullptr &&
          qelInputUpcalls.guestSupportsRelative(forcedCounts);
}

static inline bool
QELInputWarpPointerIntoWindow(uint32_t *windowId, struct Point *windowPoint, bool clamp)
{
   return qelInputUpcalls.warpPointerIntoWindow != nullptr &&
          qelInputUpcalls.warpPointerIntoWindow(windowId, windowPoint, clamp);
}

static inline void
QELInputRequestFrame(void)
{
   if (qelInputUpcalls.requestFrame != nullptr) {
      qelInputUpcalls.requestFrame();
   }
}

/* Read-outs for tests. */
void QELCapsLockSpacing_SetMinInterval(uint64_t us);   /* no setting changes it */
int64_t QELInput_LastDrainDelayUS(void);   /* delay of the last re-post, -1 none */
uint32_t QELInput_IncomingCount(void);
uint32_t QELInput_OutgoingCount(void);
int32_t QELGamingMouse_TrackingState(void);
uint32_t QELGamingMouse_Policy(void);
uint32_t QELGamingMouse_ConfiguredPolicy(void);

/* The flat form of a state that the remapper works on. */
typedef struct QELInputEvent {
   int32_t type;    /* 0 deleted, 1 header, 2 pressed, 3 held, 4 repeat,
                       5 relative axis, 6 absolute axis, 7 wheel, 8 digitizer */
   uint32_t kind;
   uint32_t flags;
   int32_t target;
   uint32_t usage;
   int32_t value;
   int32_t touchCount;
   QELInputTouch touches[QEL_INPUT_MAX_TOUCHES];
} QELInputEvent;
