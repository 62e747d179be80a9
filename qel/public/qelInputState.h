/*
 * qelInputState.h --
 *
 *    The input state record: a snapshot of one class of device (the keys
 *    or buttons held, which of them went down in this snapshot, the
 *    pointer position, wheels and touch points) that travels by value
 *    through the input queues and stages. No operation locks; callers
 *    hold the input lock or own the record.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* HID usage codes: usage page in the low 16 bits, usage id in the high. */
#define QEL_HID_USAGE(page, id) ((uint32_t)(id) << 16 | (uint32_t)(page))
#define QEL_HID_PAGE(usage) ((usage) & 0xFFFF)
#define QEL_HID_ID(usage) ((usage) >> 16)

#define QEL_USAGE_LEFT_CONTROL 0xE00007u
#define QEL_USAGE_LEFT_SHIFT 0xE10007u
#define QEL_USAGE_LEFT_ALT 0xE20007u
#define QEL_USAGE_LEFT_GUI 0xE30007u
#define QEL_USAGE_RIGHT_CONTROL 0xE40007u
#define QEL_USAGE_RIGHT_SHIFT 0xE50007u
#define QEL_USAGE_RIGHT_ALT 0xE60007u
#define QEL_USAGE_RIGHT_GUI 0xE70007u
#define QEL_USAGE_CAPS_LOCK 0x390007u
#define QEL_USAGE_ESCAPE 0x290007u
#define QEL_USAGE_BUTTON_FIRST 0x10009u
#define QEL_USAGE_BUTTON_LAST 0x100009u
#define QEL_USAGE_X 0x300001u
#define QEL_USAGE_Y 0x310001u
#define QEL_USAGE_WHEEL 0x380001u
#define QEL_USAGE_AC_PAN 0x238000Cu
#define QEL_USAGE_TIP_PRESSURE 0x30000Du
#define QEL_USAGE_IN_RANGE 0x32000Du
#define QEL_USAGE_INVERT 0x3C000Du

/* True for the eight modifier keys (page 7, usages 0xE0-0xE7). */
static inline bool
QELInput_IsModifier(uint32_t usage)
{
   return QEL_HID_PAGE(usage) == 7 && QEL_HID_ID(usage) >= 0xE0 && QEL_HID_ID(usage) <= 0xE7;
}

/* Bit n for modifier usage 0xE0 + n; 0 for any other key. */
static inline uint8_t
QELInput_ModifierBit(uint32_t usage)
{
   return QELInput_IsModifier(usage) ? (uint8_t)(1u << (QEL_HID_ID(usage) - 0xE0)) : 0;
}

static inline bool
QELInput_IsButton(uint32_t usage)
{
   return QEL_HID_PAGE(usage) == 9 && QEL_HID_ID(usage) >= 1 && QEL_HID_ID(usage) <= 16;
}

/* Key flags. */
#define QEL_KEY_DEAD 0x1
#define QEL_KEY_LOCAL 0x2
#define QEL_KEY_HOST 0x4
#define QEL_KEY_LOCAL_OR_HOST 0x6
#define QEL_KEY_SANDBOX 0x80
#define QEL_KEY_INJECTED 0x100
#define QEL_KEY_NOBIND 0x200
#define QEL_KEY_TYPEMATIC 0x8000
#define QEL_KEY_KEYPRESS 0x10000
#define QEL_KEY_TRANSIENT 0x18000
#define QEL_KEY_PRIMARY 0x20000

/* State kinds and flags. */
#define QEL_INPUT_KEYBOARD 0u
#define QEL_INPUT_POINTER 1u

#define QEL_STATE_LOCAL 0x2
#define QEL_STATE_NOTRACK 0x40
#define QEL_STATE_SANDBOX 0x80
#define QEL_STATE_BINDING_ACTIVE 0x100
#define QEL_STATE_SCREEN_COORDS 0x400
#define QEL_STATE_RELEASE_ALL 0x800
#define QEL_STATE_GRAB_EVENT 0x1000
#define QEL_STATE_TOUCH 0x2000

#define QEL_INPUT_MAX_KEYS 20
#define QEL_INPUT_MAX_TOUCHES 8

typedef struct QELInputKey {
   uint32_t usage;
   uint32_t flags;
   int32_t value;   /* 1 held or pressed, 0 released */
} QELInputKey;

typedef struct QELInputKeyEntry {
   int32_t index;   /* own position in its pool */
   int32_t next;    /* -1 at the end of the list */
   uint8_t inUse;
   QELInputKey key;
} QELInputKeyEntry;

typedef struct QELInputTouch {
   uint32_t flags;   /* QEL_KEY_PRIMARY */
   int32_t x;
   int32_t y;
   uint32_t carried;
   int32_t id;
} QELInputTouch;

typedef struct QELInputState {
   int32_t head;
   int32_t tail;
   struct QELInputState *next;   /* owned chained follow-up, or null */
   uint32_t kind;
   uint32_t flags;
   int64_t dueTime;              /* monotonic microseconds; 0 at once */
   uint8_t absolute;
   int32_t x;
   int32_t y;
   int8_t wheel;
   int8_t hWheel;
   uint32_t pressure;
   QELInputKeyEntry pointerEntries[QEL_INPUT_MAX_KEYS];
   int32_t target;
   QELInputKeyEntry keyboardEntries[QEL_INPUT_MAX_KEYS];
   QELInputTouch touches[QEL_INPUT_MAX_TOUCHES];
   int32_t touchCount;
} QELInputState;

typedef struct QELInputStateIter {
   QELInputState *state;
   int32_t current;
   int32_t previous;
   bool first;
} QELInputStateIter;

void QELInputKey_Init(QELInputKey *key);

void QELInputState_Init(QELInputState *state);
void QELInputState_Reset(QELInputState *state);
QELInputState *QELInputState_New(void);
void QELInputState_Destroy(QELInputState *state);
void QELInputState_Free(QELInputState *state);
void QELInputState_Copy(QELInputState *dst, const QELInputState *src);
void QELInputState_AddKey(QELInputState *state, const QELInputKey *key);
void QELInputState_IterInit(QELInputState *state, QELInputStateIter *iter);
QELInputKey *QELInputState_IterNext(QELInputStateIter *iter);
void QELInputState_IterRemove(QELInputStateIter *iter);
void QELInputState_Merge(QELInputState *dst, const QELInputState *src);
void QELInputState_Append(QELInputState *dst, const QELInputState *src);
bool QELInputState_PopChained(QELInputState *dst, QELInputState *holder);

bool QELInputState_IsEmpty(const QELInputState *state);
uint32_t QELInputState_GetKind(const QELInputState *state);
bool QELInputState_HasKey(const QELInputState *state, uint32_t usage);
bool QELInputState_HasLocalKey(const QELInputState *state);
QELInputKey QELInputState_LastKeypress(const QELInputState *state);
QELInputKey QELInputState_LastTypematic(const QELInputState *state);
void QELInputState_ClearPosition(QELInputState *state);
uint32_t QELInputState_CountKeys(const QELInputState *state);

static inline void QELInputState_SetFlags(QELInputState *s, uint32_t f) { s->flags |= f; }
static inline void QELInputState_ClearFlags(QELInputState *s, uint32_t f) { s->flags &= ~f; }
static inline void QELInputKey_SetFlags(QELInputKey *k, uint32_t f) { k->flags |= f; }
static inline void QELInputKey_ClearFlags(QELInputKey *k, uint32_t f) { k->flags &= ~f; }

#ifdef __cplusplus
}
#endif
