/*
 * qelInput.h --
 *
 *    The input path of the display program: input sources and their
 *    commit into the incoming queue, the drain that runs each state
 *    through the twelve stages and hands the results to the role layer,
 *    the delivery helpers the role layer uses, and the setters of the
 *    stage modules (hard-ungrab, quote and modifier-delay filters, the
 *    remapper and the gaming-mouse policy).
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "qelInputState.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fixed source ids. */
#define QEL_INPUT_SOURCE_HOST_KEYBOARD 0
#define QEL_INPUT_SOURCE_HOST_MOUSE 1
#define QEL_INPUT_SOURCE_SPARE_KEYBOARD 2
#define QEL_INPUT_SOURCE_SPARE_POINTER 3
#define QEL_INPUT_SOURCE_INJECT 4
#define QEL_INPUT_SOURCE_GRAB_POSITION 5
#define QEL_INPUT_SOURCE_SEAMRA_MOUSE 6
#define QEL_INPUT_SOURCE_DYNAMIC_A 7    /* first free id in 7-46 */
#define QEL_INPUT_SOURCE_DYNAMIC_B 47   /* first free id in 47-86 */
#define QEL_INPUT_SOURCE_SANDBOX_KEYBOARD 88
#define QEL_INPUT_SOURCE_SANDBOX_POINTER 89
#define QEL_INPUT_SOURCE_SLOTS 91

#define QEL_INPUT_INCOMING_MAX 2048
#define QEL_INPUT_OUTGOING_MAX 256

typedef struct QELInputSource {
   int32_t id;
   uint32_t kind;
   QELInputState *pending;   /* owned; the producer's next report */
} QELInputSource;

typedef struct QELMouseEvent {
   uint8_t absolute;
   int32_t x;
   int32_t y;
   uint16_t buttons;   /* bit n = button n + 1 */
   int8_t wheel;
   int8_t hWheel;
   uint32_t pressure;
   uint8_t inRange;
   uint8_t invert;
} QELMouseEvent;

typedef struct QELInputPoint {
   int32_t x;
   int32_t y;
} QELInputPoint;

void QELMouseEvent_Init(QELMouseEvent *event);

void QELInput_PowerOn(void);
void QELInput_PowerOff(void);

QELInputSource *QELInputSource_Create(int32_t id, uint32_t kind);
void QELInputSource_Destroy(QELInputSource *source);
void QELInputSource_Commit(QELInputSource *source);
void QELInputSource_ReportKey(QELInputSource *source, uint32_t usage, bool down,
                              uint32_t keyFlags);
void QELInputSource_ReportPointer(QELInputSource *source, const QELMouseEvent *event,
                                  uint32_t stateFlags);
/* The source with that id, or null when it does not exist. */
QELInputSource *QELInputSource_Lookup(int32_t id);

void QELInput_SendSeamraMouseEvent(const QELMouseEvent *event);
void QELInput_CreateSeamraMouseSource(void);
void QELInput_DestroySeamraMouseSource(void);

/* Delivery for the role layer. */
typedef void (*QELInputKeyCallback)(uint32_t usage, bool down);
typedef void (*QELInputPointerCallback)(const QELMouseEvent *event,
                                        const QELInputPoint *desktopPoint);
void QELInput_DiffKeyboard(QELInputState *previous, const QELInputState *next,
                           QELInputKeyCallback keyCallback);
void QELInput_PointerToEvent(void *ignored, QELInputState *state,
                             QELInputPointerCallback pointerCallback, bool allowRelative);

/* What the role layer keeps of the last keyboard state it sent. */
typedef struct QELInputPrevious {
   QELInputState state;
   uint8_t valid;
} QELInputPrevious;
void QELInputPrevious_Init(QELInputPrevious *previous);
void QELInputPrevious_Destroy(QELInputPrevious *previous);

/* Modifier-condition words: one byte per pair (Control, Shift, Alt, GUI). */
#define QEL_COND_LEFT_DOWN 0x01
#define QEL_COND_LEFT_DONTCARE 0x02
#define QEL_COND_RIGHT_DOWN 0x04
#define QEL_COND_RIGHT_DONTCARE 0x08
#define QEL_COND_EITHER_SIDE 0x10

#define QEL_COND_BOTH_UP 0x00
#define QEL_COND_LEFT_DOWN_RIGHT_UP 0x01
#define QEL_COND_LEFT_DONTCARE_RIGHT_UP 0x02
#define QEL_COND_RIGHT_DOWN_LEFT_UP 0x04
#define QEL_COND_BOTH_DOWN 0x05
#define QEL_COND_RIGHT_DOWN_LEFT_DONTCARE 0x06
#define QEL_COND_RIGHT_DONTCARE_LEFT_UP 0x08
#define QEL_COND_LEFT_DOWN_RIGHT_DONTCARE 0x09
#define QEL_COND_BOTH_DONTCARE 0x0A
#define QEL_COND_ONE_DOWN_OTHER_UP 0x14
#define QEL_COND_ONE_DONTCARE_OTHER_UP 0x18
#define QEL_COND_ONE_DOWN_OTHER_DONTCARE 0x16

typedef struct QELModifierConditions {
   uint8_t pair[4];   /* Control, Shift, Alt, GUI */
} QELModifierConditions;

bool QELInput_ModifiersMatch(QELModifierConditions conditions, uint8_t heldMask);
/* The modifier keys that can belong to conditions. */
uint8_t QELInput_ConditionMask(QELModifierConditions conditions);

/* Filters. */
void QELHardUngrabFilter_SetHotkey(QELModifierConditions conditions);
void QELQuoteFilter_Set(bool armed, QELModifierConditions conditions, uint32_t usage);
void QELModDelayFilter_SetDelayable(uint8_t mask);
void QELEatKeysFilter_SetKeys(uint8_t mask);
void QELModDelayFilter_DropDelayed(void);

/* Remapper. */
#define QEL_LOCK_ANY 0
#define QEL_LOCK_ON 1
#define QEL_LOCK_OFF 2
/* Guest LED bits the lock conditions test. */
#define QEL_LED_SCROLL_LOCK 0x1
#define QEL_LED_NUM_LOCK 0x2
#define QEL_LED_CAPS_LOCK 0x4

typedef struct QELLockConditions {
   uint8_t numLock;
   uint8_t capsLock;
   uint8_t scrollLock;
} QELLockConditions;

typedef void (*QELRemapperCallback)(void *data);
typedef uint32_t QELRemapperHandle;

QELRemapperHandle QELRemapper_AddSendKeysBinding(QELModifierConditions conditions,
                                                 QELLockConditions locks, uint32_t usage,
                                                 uint32_t device, uint8_t sendModifierMask,
                                                 uint32_t sendUsage);
QELRemapperHandle QELRemapper_AddCallbackBinding(QELModifierConditions conditions,
                                                 QELLockConditions locks, uint32_t usage,
                                                 uint32_t device, bool deferred,
                                                 QELRemapperCallback callback, void *data);
void QELRemapper_RemoveBinding(QELRemapperHandle handle);
void QELRemapper_SetOneToOne(uint32_t kind, uint32_t from, uint32_t to);
void QELRemapper_RunDeferred(void);

/* Gaming mouse. */
typedef enum QELGamingMousePolicy {
   QEL_GAMING_MOUSE_DYNAMIC = 0,
   QEL_GAMING_MOUSE_GAMING = 1,
   QEL_GAMING_MOUSE_ABSOLUTE = 2,
   QEL_GAMING_MOUSE_ABSGAMING = 3,
   QEL_GAMING_MOUSE_RELATIVE = 4,
   QEL_GAMING_MOUSE_NONE = 6,   /* configured value: none configured */
} QELGamingMousePolicy;

/* Bits of the server's 16-bit mouse-mode hint as role common passes it on. */
#define QEL_MOUSE_HINT_ABSOLUTE 0x1
#define QEL_MOUSE_HINT_CONSTRAINED 0x2

/* Cursor position. */
typedef enum QELCursorPositionType {
   CURSOR_POSITION_LOCAL = 0,
   CURSOR_POSITION_REMOTE = 1,
   CURSOR_POSITION_GRAPHIC = 2,
   CURSOR_POSITION_BACKDOOR = 3,
   CURSOR_POSITION_NONE = 4,   /* also: compute again */
} QELCursorPositionType;

struct Point;
void QELCursorPosition_PowerOn(void);
void QELCursorPosition_PowerOff(void);
void QELCursorPosition_SetGuestPosition(const struct Point *point, int32_t screen);
void QELCursorPosition_SetGuestPositionValid(bool valid);
void QELCursorPosition_SetGuestCursorHidden(bool spotShown);
void QELCursorPosition_EnableMappedTracking(void);
bool QELCursorPosition_NotifyGrab(uint32_t window, const struct Point *windowPoint,
                                  bool motionGrab);
void QELCursorPosition_ResetGrabWindow(void);
void QELCursorPosition_AllowDnDUngrab(bool flag);
int32_t QELCursorPosition_GetGrabWindow(void);
bool QELCursorPosition_GetGuestPosition(struct Point *out);
bool QELCursorPosition_GetWindowPoint(int32_t *outWindow, struct Point *outPoint);
bool QELCursorPosition_IsLocal(void);
QELCursorPositionType QELCursorPosition_GetType(void);
bool QELCursorPosition_ShouldConfinePointer(bool buttonsHeld);
void QELCursorPosition_Recompute(void);

bool QELGamingMouse_IsAbsolute(void);
bool QELGamingMouse_IsConstrained(void);
void QELGamingMouse_SetPolicy(uint32_t policy);
void QELGamingMouse_SetHint(bool absolute, bool constrained);
void QELGamingMouse_UpdateCursorState(void);
/* The same, for a caller that holds the input lock. */
void QELGamingMouse_UpdateCursorStateLocked(void);

/*
 * What the input path asks of and tells the layers above it: the role
 * (the guest's pointer modes and the queue to the server), the control
 * manager and the database glue (grab state, host LEDs at a grab, the
 * drag-and-drop ungrab), the program (its qel thread, pointer warps) and
 * frame scheduling. The program registers them before anything starts.
 * Unset, the guest takes neither pointer mode, the queue has room and
 * takes nothing, nobody is told, no thread is the qel thread and no
 * pointer is warped.
 */
typedef struct QELInputUpcalls {
   bool (*guestSupportsAbsolute)(void);
   bool (*guestSupportsRelative)(bool forcedCounts);
   bool (*remoteInputHasRoom)(void);
   void (*queueRemoteInputKey)(const QELInputState *state);
   void (*queueRemoteInputPointer)(const QELInputState *state);
   void (*notifyGrabState)(void);
   void (*notifyHostLEDsAtGrab)(uint8_t num, uint8_t caps, uint8_t scroll);
   /* The role takes the host's lights at a grab as its Lock states (before the sync). */
   void (*adoptHostLocks)(uint32_t hostLEDs);
   void (*vmdbSetAttemptDnDUngrab)(int32_t x, int32_t y);
   void (*postGHDnDUngrabAttempt)(uint32_t x, uint32_t y);
   void (*vmdbOnGHDnDUngrab)(void);
   void (*postGHDnDUngrab)(void);
   /* The hot key + Escape binding that ungrabs hard: set (with the hot key) or cleared. */
   void (*setHardUngrabEscape)(bool bind, QELModifierConditions hotkey);
   bool (*isQELThread)(void);
   bool (*warpPointerIntoWindow)(uint32_t *windowId, struct Point *windowPoint, bool clamp);
   void (*requestFrame)(void);
   /* The gaming mouse's capabilities (absolute allowed, relative, forced relative) and hint. */
   void (*setGamingMouseCaps)(bool absoluteAllowed, bool relativeAvailable,
                              bool forcedRelativeAvailable, bool hintAbsolute,
                              bool hintConstrained);
   /* The role hears of each console or Seamra grab (at a desktop point) and each ungrab. */
   void (*sendGrab)(int32_t x, int32_t y);
   void (*sendUngrab)(void);
} QELInputUpcalls;

/*
 * Copies upcalls (null clears them); the input path reads qelInputUpcalls.
 * qelHooks.def names what the program sets in each.
 */
void QELInput_SetUpcalls(const QELInputUpcalls *upcalls);
extern QELInputUpcalls qelInputUpcalls;

#ifdef __cplusplus
}
#endif
