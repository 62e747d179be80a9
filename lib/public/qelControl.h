/*
 * qelControl.h --
 *
 *    The qelControl codec: the binary control protocol between a
 *    controller (the parent UI, or the console manager towards a sandboxed
 *    display process) and a display side (the display program's control
 *    manager). The codec never touches a socket: its owner reads the bytes
 *    the codec asks for, hands complete messages to the process-input
 *    function of its side and sends what the codec hands to its send slot.
 *    A state is driven from one thread at a time; only the error flag is
 *    atomic.
 *
 *    Wire format, little-endian, packed:
 *
 *      hello (9 bytes)            connect block (40 bytes, controller only)
 *      off size meaning           opaque five 64-bit words, compared byte
 *        0  4   magic 0xf4812bb5  for byte by the display side
 *        4  4   version 56
 *        8  1   sandbox flag
 *
 *      message header (6 bytes), then the payload
 *        0  2   command id (QELControlCmd)
 *        2  4   total length, header included (6 .. 0x20000000)
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rect.h"

/* Defines both ends of a binary control connection: the wire constants and records, the callback
   tables through which a codec talks to its owner, and the calls of the display side (QELResponse)
   and the controller side (QELControl). An owner fills a callback table, creates a state, opens
   the connection with Start or SendHello, then feeds received bytes to ProcessInput, which reports
   results through the table. Calls on one side surface as callbacks or as changed query results on
   the other. Windows, overlays and X11 settings are kept in the display side's state and read back
   with its getters, while the controller side keeps screens, grab state and VNC connections. */
#define QELCONTROL_MAGIC          0xf4812bb5u
#define QELCONTROL_VERSION        56u
/* The sum of 4 + 4 + 1 bytes. The controller opens with this and the connect block, 9 + 40 = 49
   bytes in total, while the display side's hello carries no block. */
#define QELCONTROL_HELLO_SIZE     9u
#define QELCONTROL_BLOCK_SIZE     40u
#define QELCONTROL_HEADER_SIZE    6u
/* Bounds the total length, header included: 536870912 bytes, of which at most 536870906 are
   payload. A length below 6 is just as invalid, because subtracting the header from it would wrap
   around in unsigned arithmetic. */
#define QELCONTROL_MAX_LENGTH     0x20000000u
/* Window ids run from 0 to 4095, so 4096 itself is already out of range. Group ids share the same
   range. */
#define QELCONTROL_MAX_WINDOWS    4096u
#define QELCONTROL_MAX_SCREENS    32u
#define QELCONTROL_MAX_OVERLAYS   4u
#define QELCONTROL_MAX_VNC_IDS    40u
#define QELCONTROL_MAX_RPC        16u
#define QELCONTROL_MAX_X11_AUTH   32u
#define QELCONTROL_MAX_IM_CALLBACKS 100u
#define QELCONTROL_REPLY_QUEUE    128u
/* Lies outside the window range 0..4095 and the screen range 0..31, so it cannot clash with a real
   id. Converted to int32_t it is -1, which matters where unsigned ids meet the signed outer ids
   and results below. */
#define QELCONTROL_INVALID_ID     0xFFFFFFFFu
#define QELCONTROL_SCREENSHOT_HEAD 838u

/* The numbers are the wire ids and are spelled out, gaps included, because both ends must agree on
   them. Give a new command an unused number instead of renumbering its neighbours, and keep it
   within the 16 bits that the header has for it. A change here that the peer does not share also
   concerns the version in the hello. */
typedef enum QELControlCmd {
   QELCONTROL_CMD_DevelCmd = 10,
   QELCONTROL_CMD_Ping = 11,
   QELCONTROL_CMD_PingResponse = 12,
   QELCONTROL_CMD_NotifyConnectSuccess = 20,
   QELCONTROL_CMD_RequestQELExit = 21,
   QELCONTROL_CMD_CloseQELControl = 22,
   /* Neither callback table has a slot for a received ping. The owner that sent one learns of the
      answer through pingResponse, which carries a value to compare with the one sent. */
   QELCONTROL_CMD_QELFence = 30,
   QELCONTROL_CMD_QELFencePassed = 31,
   QELCONTROL_CMD_UIFence = 40,
   QELCONTROL_CMD_UIFencePassed = 41,
   QELCONTROL_CMD_SetQELPreference = 50,
   QELCONTROL_CMD_SetGamingMousePolicy = 51,
   QELCONTROL_CMD_SetGamingMouseMode = 52,
   /* This and the window commands after it have no slots of their own on the display side. Its
      owner hears windowsChanged or windowChanged and then reads the new state with the window
      getters. */
   QELCONTROL_CMD_DefineWindow = 60,
   QELCONTROL_CMD_DestroyWindow = 61,
   QELCONTROL_CMD_MacOSSetIOSurfaceSwapCounter = 62,
   QELCONTROL_CMD_UpdateWindowFlags = 63,
   QELCONTROL_CMD_UpdateWindowHostOrigin = 64,
   QELCONTROL_CMD_UpdateWindowDest = 65,
   QELCONTROL_CMD_UpdateWindowSource = 66,
   QELCONTROL_CMD_UpdateWindowPixelScale = 67,
   QELCONTROL_CMD_UpdateWindowGroupId = 68,
   QELCONTROL_CMD_UpdateWindowClipRegion = 69,
   QELCONTROL_CMD_UpdateWindowUngrabRegion = 70,
   QELCONTROL_CMD_UpdateWindowOverlay = 71,
   QELCONTROL_CMD_MoveWindowOverlay = 72,
   QELCONTROL_CMD_ClearWindowOverlay = 73,
   QELCONTROL_CMD_NotifyHostWindow = 74,
   /* One command serves three controller calls: console grab, motion grab and grab of the current
      window. The two flag bytes passed to requestGrab are what lets the receiver tell them apart. */
   QELCONTROL_CMD_RequestGrab = 80,
   QELCONTROL_CMD_Ungrab = 81,
   QELCONTROL_CMD_ReleaseGrab = 82,
   QELCONTROL_CMD_NotifyGrabStateChange = 83,
   QELCONTROL_CMD_GHDnDUngrabAttempt = 84,
   QELCONTROL_CMD_GHDnDUngrab = 85,
   QELCONTROL_CMD_AllowButtonDownMotionUngrab = 86,
   QELCONTROL_CMD_SetCursorGrabAllowed = 90,
   QELCONTROL_CMD_UpdateMouseInWindow = 91,
   QELCONTROL_CMD_MacOSUpdateCursorLock = 92,
   QELCONTROL_CMD_MacOSUpdateCursorConstrained = 93,
   QELCONTROL_CMD_MacOSUpdateCursorVisible = 94,
   QELCONTROL_CMD_MacOSSetCursorImage = 95,
   QELCONTROL_CMD_SendSeamraMouseEvent = 96,
   QELCONTROL_CMD_SetSeamraHostCursorScale = 97,
   QELCONTROL_CMD_ForwardMouseEvent = 98,
   QELCONTROL_CMD_KBLRSendKey = 100,
   QELCONTROL_CMD_SendKeyEventWithModifiers = 101,
   QELCONTROL_CMD_SendTextAsKeySequence = 102,
   QELCONTROL_CMD_NotifyLEDChange = 103,
   QELCONTROL_CMD_SetGUIKeyUpDelay = 104,
   QELCONTROL_CMD_MacOSNotifyUISendRawEvents = 105,
   QELCONTROL_CMD_SetMacOsEventTapUIPID = 106,
   /* Has no callback on the controller side. The three values are fetched with
      QELControl_GetHostLEDsAtGrab. */
   QELCONTROL_CMD_NotifyHostLEDsAtGrab = 107,
   QELCONTROL_CMD_SetHotkey = 108,
   QELCONTROL_CMD_ReleaseAllKeys = 109,
   QELCONTROL_CMD_DropDelayedModKeys = 110,
   QELCONTROL_CMD_SetEatKeys = 111,
   QELCONTROL_CMD_ClearInputMappings = 112,
   QELCONTROL_CMD_AddInputMapping = 113,
   QELCONTROL_CMD_NotifyIMCallback = 114,
   QELCONTROL_CMD_ForwardKeyEvent = 115,
   QELCONTROL_CMD_ForwardTypematicInfo = 116,
   QELCONTROL_CMD_ForwardLEDs = 117,
   QELCONTROL_CMD_NotifyScreenChange = 120,
   QELCONTROL_CMD_NotifyGuestTopologyLimits = 121,
   QELCONTROL_CMD_NotifyWin32Integrity = 122,
   QELCONTROL_CMD_GHIRequest = 130,
   QELCONTROL_CMD_GHIResponse = 131,
   QELCONTROL_CMD_GHIUpdate = 132,
   QELCONTROL_CMD_DisplayRPC = 140,
   QELCONTROL_CMD_DisplayRPCResponse = 141,
   QELCONTROL_CMD_EnableVNCServer = 150,
   QELCONTROL_CMD_NotifyVNCServerConnection = 151,
   QELCONTROL_CMD_NotifyVNCServerDisconnection = 152,
   QELCONTROL_CMD_TerminateVNCClient = 153,
   QELCONTROL_CMD_NotifyVNCServerSocketError = 154,
   QELCONTROL_CMD_RQELConnectToVNC = 160,
   QELCONTROL_CMD_RQELConnected = 161,
   QELCONTROL_CMD_RQELDisconnected = 162,
   QELCONTROL_CMD_RQELSetWaitForReconnect = 163,
   QELCONTROL_CMD_RQELReconnect = 164,
   QELCONTROL_CMD_AsyncScreenshotRequest = 170,
   QELCONTROL_CMD_AsyncScreenshotResponse = 171,
   QELCONTROL_CMD_X11SetDisplay = 180,
   /* Clearing and adding are separate commands, so a list of authentication entries is not one
      message. The display side offers the result through its count and entry getters instead of a
      callback. */
   QELCONTROL_CMD_X11ClearAuth = 181,
   QELCONTROL_CMD_X11AddAuth = 182,
   QELCONTROL_CMD_MacOSSendCGEvent = 183,
} QELControlCmd;

/*
 * Wire records that callbacks receive as pointers into the message buffer.
 * The platform is little-endian x86-64, so packed structs are the wire.
 */
#pragma pack(push, 1)

typedef struct QELControlScreen {
   /* The record is 5 x 4 + 2 = 22 bytes. Without packing the compiler would round it up to 24, and
      the records would no longer match the wire. */
   uint32_t id;          /* 0..31; 0xFFFFFFFF in a screenshot: whole desktop */
   int32_t x;
   int32_t y;
   uint32_t width;
   uint32_t height;
   uint8_t defined;      /* in a screenshot record: the entry is valid */
   uint8_t fullscreenHint;
} QELControlScreen;

/* Packing puts x at offset 1, y at 5 and buttons at 9, for 13 bytes in total; natural alignment
   would give 16. Read the members by value, since a plain int32_t pointer to x would be
   misaligned. */
typedef struct QELWireMouseEvent {
   uint8_t absolute;
   int32_t x;
   int32_t y;
   uint16_t buttons;
   int8_t wheel;
   int8_t wheel2;
} QELWireMouseEvent;

/* With 4 + 3 bytes in front, usagePage sits at the odd offset 7. Zero is outside the listed ranges
   of the modifiers, the locks and the trigger device, so a combo that was merely zeroed is not a
   valid one. */
typedef struct QELKeyCombo {
   uint8_t modifiers[4];  /* control, alt, shift, gui: 1..12 */
   uint8_t locks[3];      /* num, caps, scroll: 1..3 */
   uint16_t usagePage;
   uint16_t usageCode;
   uint8_t triggerDevice; /* 1 keyboard, 2 mouse */
} QELKeyCombo;

/* The type byte selects the member of the union that may be read, so check it first. The record
   keeps one size, 1 + 26 = 27 bytes, whichever member is in use. */
typedef struct QELInputMapping {
   uint8_t type;          /* 1 remap, 2 sendGuestKeys, 3 sendHostKeys, 4 notifyUI, 5 setQuote */
   union {
      struct {
         uint16_t fromUsagePage;
         uint16_t fromUsageCode;
         uint16_t toUsagePage;
         uint16_t toUsageCode;
         uint8_t triggerDevice;
      } remap;
      /* The largest member: 12 + 8 + 2 + 2 + 1 + 1 = 26 bytes, which sets the size of the union.
         Types 2 and 3 share it, and the last byte has a meaning for type 3 alone. */
      struct {
         QELKeyCombo combo;
         uint8_t sendModifiers[8]; /* lControl rControl lAlt rAlt lShift rShift lGui rGui */
         uint16_t usagePage;
         uint16_t usageCode;
         uint8_t allowDelayedModifiers;
         uint8_t ungrabFirst;      /* type 3 only */
      } sendKeys;
      struct {
         QELKeyCombo combo;
         uint32_t callbackId;
         uint8_t allowDelayedModifiers;
      } notifyUI;
      struct {
         uint8_t modifiers[4];
         uint8_t unchecked[4];
      } setQuote;
      /* Gives access to the whole union as bytes. A remap uses 9 of the 26 and a setQuote 8, so
         the rest carries no meaning for those types. */
      uint8_t raw[26];
   } u;
} QELInputMapping;

#pragma pack(pop)

static_assert(sizeof(QELControlScreen) == 22, "screen record is 22 bytes on the wire");
static_assert(sizeof(QELWireMouseEvent) == 13, "mouse event is 13 bytes on the wire");
static_assert(sizeof(QELKeyCombo) == 12, "key combo is 12 bytes on the wire");
static_assert(sizeof(QELInputMapping) == 27, "input mapping is 27 bytes on the wire");

/* The destination block: 129 bytes on the wire after the destination rectangle. */
typedef struct QELControlWindowDest {
   /* On the wire the fields add up to 8 + 8 + 4 + 4 + 4 + 1 + 100 = 129 bytes. This struct is
      outside the packed region, so in memory it is padded to 136 bytes; copy the fields or exactly
      129 bytes, never sizeof. */
   uint64_t hostWindowHandle;
   uint64_t hostSurfaceHandle;
   uint32_t hostWindowValue;
   uint32_t hostWindowWidth;
   uint32_t hostWindowHeight;
   uint8_t hostFlag;
   /* A fixed field that travels in full, whatever the length of the text. A name with its
      terminating zero has room for 99 bytes. */
   char name[100];
} QELControlWindowDest;

typedef struct QELControlWindowDef {
   /* An in-memory description, not a wire image: the struct is unpacked, and alignment gaps such
      as the one after the flags byte are not part of the protocol. */
   uint32_t windowId;     /* 0..4095, or QELCONTROL_INVALID_ID: no window */
   uint8_t flags;         /* four flag bits */
   uint32_t groupId;      /* 0..4095 or QELCONTROL_INVALID_ID */
   Rect srcRect;
   uint32_t srcValue;
   Point hostOrigin;
   uint32_t pixelScale;   /* 1 or 2 */
   Rect destRect;
   QELControlWindowDest dest;
} QELControlWindowDef;

/* Also an in-memory form, since it holds a pointer. The data belongs to whoever built the entry
   and is dataSize bytes long; look at the defined byte of the screen record before using the rest. */
typedef struct QELScreenshotEntry {
   QELControlScreen screen;
   const uint8_t *data;
   uint32_t dataSize;
} QELScreenshotEntry;

/* Shared functions. */
const char *QELControl_CommandName(uint32_t id);
bool QELControl_IsKnownCommand(uint32_t id);
bool QELControl_CheckLength(uint32_t id, uint32_t length);

/* Fill in a definition starting from this call instead of from raw memory, then change the fields
   that matter. The validity check below can then test the whole block. */
void QELControl_InitWindowDef(QELControlWindowDef *def);
bool QELControl_IsValidWindowDef(const QELControlWindowDef *def);
bool QELControl_IsValidKeyCombo(const QELKeyCombo *combo);
bool QELControl_IsValidHotkey(const uint8_t modifiers[4]);
bool QELControl_IsValidEatKeys(const uint8_t keys[8]);
bool QELControl_IsValidInputMapping(const QELInputMapping *mapping);
/* Takes separate output and input records, so the caller's mapping stays as it was and the packed
   copy can be sent. */
void QELControl_PackInputMapping(QELInputMapping *out, const QELInputMapping *in);


/*
 * Display side.
 */

typedef struct QELResponseState QELResponseState;

/* The flags take 8 bytes, as wide as a function pointer on this platform, so slot n starts at byte
   8 x n: error, slot 4, is at 32. The never-called slots hold the later ones in place, so do not
   remove them. The clientData given at creation comes back as cd. */
typedef struct QELResponseCallbacks {
   uint8_t flags[8];  /* slot 0: flags[1] is this connection's sandbox flag */
   void (*readHeader)(void *cd, uint32_t n);                              /* 1 */
   /* Asks for bytes and returns nothing; the data arrives later through ProcessInput. The owner
      must therefore remember which read is under way and for how many bytes. */
   void (*readPayload)(void *cd, uint32_t n);                             /* 2 */
   void (*send)(void *cd, const void *bytes, uint32_t n);                 /* 3 */
   void (*error)(void *cd);                                               /* 4: must be set */
   void (*unused5)(void *cd);                                             /* 5: never called */
   void (*uiFencePassed)(void *cd, uint64_t number);                      /* 6 */
   void (*connected)(void *cd);                                           /* 7 */
   void (*pingResponse)(void *cd, uint32_t value);                        /* 8 */
   void (*terminateVNCClient)(void *cd, int64_t connectionId);            /* 9 */
   /* Carries no id, so the owner has to go through the window table again. The next slot names a
      single window and allows a narrower update. */
   void (*windowsChanged)(void *cd);                                      /* 10 */
   void (*windowChanged)(void *cd, uint32_t windowId);                    /* 11 */
   void (*setQELPreference)(void *cd, uint8_t prefId, uint32_t value);    /* 12 */
   void (*setGamingMousePolicy)(void *cd, uint8_t policy);                /* 13 */
   void (*setGamingMouseMode)(void *cd, const uint8_t *first3,
                              const uint8_t *last2);                      /* 14 */
   void (*setGUIKeyUpDelay)(void *cd, uint32_t delay);                    /* 15 */
   void (*releaseAllKeys)(void *cd);                                      /* 16 */
   void (*dropDelayedModKeys)(void *cd);                                  /* 17 */
   void (*setEatKeys)(void *cd, const uint8_t *keys8);                    /* 18 */
   void (*clearInputMappings)(void *cd);                                  /* 19 */
   /* Delivers one mapping per call, although the controller can pass several at once. The pointer
      leads into the message buffer, so copy the 27 bytes if the mapping is to be kept. */
   void (*addInputMapping)(void *cd, const QELInputMapping *mapping);     /* 20 */
   void (*requestQELExit)(void *cd);                                      /* 21 */
   void (*closeQELControl)(void *cd);                                     /* 22 */
   /* Signed bytes serve as flags here and in other slots. Test them against zero instead of
      comparing with 1. */
   void (*requestGrab)(void *cd, uint32_t windowId, int8_t motion,
                       int8_t current);                                   /* 23 */
   void (*ungrab)(void *cd, int8_t hard);                                 /* 24 */
   void (*releaseGrab)(void *cd, int8_t value);                           /* 25 */
   void (*setCursorGrabAllowed)(void *cd, int8_t value);                  /* 26 */
   void (*updateMouseInWindow)(void *cd, int8_t value);                   /* 27 */
   void (*allowButtonDownMotionUngrab)(void *cd, int8_t value);           /* 28 */
   void (*ghiRequest)(void *cd, uint32_t a, uint32_t b, const char *name,
                      const uint8_t *data, uint32_t dataLen);             /* 29 */
   void (*displayRPC)(void *cd, uint32_t requestId, const uint8_t *data,
                      uint32_t dataLen);                                  /* 30 */
   void (*kblrSendKey)(void *cd, uint32_t key, int8_t down);              /* 31 */
   void (*sendSeamraMouseEvent)(void *cd, const QELWireMouseEvent *ev);   /* 32 */
   void (*setSeamraHostCursorScale)(void *cd, double scale);              /* 33 */
   void (*sendKeyEventWithModifiers)(void *cd, uint32_t key,
                                     uint32_t modifierMask);              /* 34 */
   void (*sendTextAsKeySequence)(void *cd, const char *text);             /* 35 */
   /* The key arrives with an explicit word count. It counts 32-bit words, so the size in bytes is
      four times as large. */
   void (*enableVNCServer)(void *cd, int8_t enable, uint16_t port,
                           const uint32_t *keyWords, uint32_t wordCount); /* 36 */
   void (*unused37)(void *cd);                                            /* 37: never called */
   void (*setHotkey)(void *cd, const uint8_t *modifiers4);                /* 38 */
   void (*rqelConnectToVNC)(void *cd, const char *host, uint32_t port,
                            const char *password);                        /* 39 */
   void (*rqelSetWaitForReconnect)(void *cd, int8_t value);               /* 40 */
   void (*rqelReconnect)(void *cd, int8_t value);                         /* 41 */
   void (*asyncScreenshotRequest)(void *cd, int8_t value);                /* 42: must be set */
   void (*unused43)(void *cd);                                            /* 43: never called */
   void (*forwardTypematicInfo)(void *cd, uint32_t a, uint32_t b);        /* 44 */
   void (*forwardLEDs)(void *cd, uint32_t leds);                          /* 45 */
} QELResponseCallbacks;

typedef struct QELControlOverlay {
   /* Rows follow one another without padding: an overlay of 64 x 32 takes 64 x 32 x 4 = 8192 bytes
      and row 2 starts at byte 512. Check for null before reading, since an overlay may have no
      pixels. */
   uint8_t *pixels;       /* width x height x 4 bytes, or null */
   int32_t x;
   int32_t y;
   uint32_t width;
   uint32_t height;
   uint32_t bitmapId;
} QELControlOverlay;

QELResponseState *QELResponse_CreateState(const QELResponseCallbacks *cb, void *clientData);
void QELResponse_DestroyState(QELResponseState *s);
/* Supplies the 40 bytes that the controller's connect block is compared with. An array parameter
   is just a pointer in C++, so the compiler does not check that the caller really has 40 bytes. */
void QELResponse_Start(QELResponseState *s, const uint8_t block[QELCONTROL_BLOCK_SIZE]);
/* The buffer belongs to the caller but is not const, so do not expect its contents to be unchanged
   afterwards. Records given to callbacks point into it; keep it alive and untouched until the call
   returns. */
void QELResponse_ProcessInput(QELResponseState *s, uint8_t *buf, uint32_t n);
void QELResponse_ReportError(QELResponseState *s);
void QELResponse_FlushWindowChanges(QELResponseState *s);

bool QELResponse_IsConnected(const QELResponseState *s);
bool QELResponse_IsClosing(const QELResponseState *s);
/* Takes the number returned by QELResponse_SendUIFence. It lets a caller poll for the fence
   instead of waiting for uiFencePassed with the same number. */
bool QELResponse_IsUIFenceOutstanding(const QELResponseState *s, uint64_t number);
const QELControlWindowDef *QELResponse_GetWindow(const QELResponseState *s, uint32_t id);
int32_t QELResponse_GetOuterWindowId(const QELResponseState *s, uint32_t id);
/* The count and generation come back through the pointers. Keep the generation from the last read:
   while it is the same, the rectangles need not be compared or rebuilt. The result is a read-only
   view with no release call, so copy it if it must outlast later input. */
const Rect *QELResponse_GetWindowClipRegion(const QELResponseState *s, uint32_t id,
                                            uint32_t *count, uint32_t *generation);
const Rect *QELResponse_GetWindowUngrabRegion(const QELResponseState *s, uint32_t id,
                                              uint32_t *count, uint32_t *generation);
/* The index selects one of the four overlays of a window and runs from 0 to 3. */
const QELControlOverlay *QELResponse_GetWindowOverlay(const QELResponseState *s,
                                                      uint32_t id, uint32_t index);
const char *QELResponse_GetX11Display(const QELResponseState *s);
uint32_t QELResponse_GetX11AuthCount(const QELResponseState *s);
const char *QELResponse_GetX11AuthEntry(const QELResponseState *s, uint32_t i);

uint64_t QELResponse_SendUIFence(QELResponseState *s);
void QELResponse_SendPing(QELResponseState *s, uint32_t value);
void QELResponse_NotifyHostWindow(QELResponseState *s, uint32_t windowId,
                                  uint64_t uiHandle, uint64_t displayHandle);
void QELResponse_NotifyScreenChange(QELResponseState *s, const QELControlScreen *screen);
void QELResponse_NotifyVNCServerConnection(QELResponseState *s, int64_t connectionId);
void QELResponse_NotifyVNCServerDisconnection(QELResponseState *s, int64_t connectionId);
/* Three flags give eight combinations, but the controller side has only four known grab states, so
   some combinations must end in the same state. */
void QELResponse_NotifyGrabStateChange(QELResponseState *s, bool grabbed, bool second,
                                       bool motion);
void QELResponse_MacOSUpdateCursorLock(QELResponseState *s, uint8_t value);
void QELResponse_MacOSUpdateCursorConstrained(QELResponseState *s, uint8_t value);
void QELResponse_MacOSUpdateCursorVisible(QELResponseState *s, uint8_t value);
void QELResponse_MacOSSetCursorImage(QELResponseState *s, uint32_t width, uint32_t height,
                                     uint32_t a, uint32_t b, const uint8_t *pixels);
void QELResponse_NotifyWin32Integrity(QELResponseState *s, uint32_t value);
void QELResponse_MacOSNotifyUISendRawEvents(QELResponseState *s, uint8_t value);
/* Passes 17 opaque bytes to the controller's guestTopologyLimits slot; the codec interface gives
   them no structure. */
void QELResponse_NotifyGuestTopologyLimits(QELResponseState *s, const uint8_t payload[17]);
void QELResponse_GHIResponse(QELResponseState *s, uint32_t a, uint32_t b, uint32_t c,
                             const uint8_t *data, uint32_t len);
void QELResponse_GHIUpdate(QELResponseState *s, uint32_t a, const uint8_t *data,
                           uint32_t len);
void QELResponse_DisplayRPCResponse(QELResponseState *s, uint32_t requestId,
                                    const uint8_t *data, uint32_t len);
void QELResponse_NotifyVNCServerSocketError(QELResponseState *s, uint32_t error);
void QELResponse_NotifyIMCallback(QELResponseState *s, uint32_t callbackId);
void QELResponse_RQELConnected(QELResponseState *s);
void QELResponse_RQELDisconnected(QELResponseState *s, uint32_t reason);
void QELResponse_NotifyLEDChange(QELResponseState *s, uint8_t num, uint8_t caps,
                                 uint8_t scroll);
void QELResponse_NotifyHostLEDsAtGrab(QELResponseState *s, uint8_t num, uint8_t caps,
                                      uint8_t scroll);
/* Entries are passed by pointer and count, each with its own pixel data and size, so one response
   can cover several screens. */
void QELResponse_AsyncScreenshotResponse(QELResponseState *s,
                                         const QELScreenshotEntry *entries,
                                         uint32_t count);
void QELResponse_GHDnDUngrabAttempt(QELResponseState *s, uint32_t a, uint32_t b);
void QELResponse_GHDnDUngrab(QELResponseState *s);
void QELResponse_MacOSSetIOSurfaceSwapCounter(QELResponseState *s, uint32_t a, uint64_t b);
void QELResponse_ForwardMouseEvent(QELResponseState *s, const QELWireMouseEvent *ev);
void QELResponse_ForwardKeyEvent(QELResponseState *s, uint32_t key, uint8_t down);


/*
 * Controller side.
 */

typedef struct QELControlState QELControlState;

/* Laid out like the display side's table, with slot n at byte 8 x n, but the numbers differ after
   slot 4: pingResponse is slot 5 here and slot 8 there. The two tables are not interchangeable. */
typedef struct QELControlCallbacks {
   uint8_t flags[8];  /* slot 0: flags[1] is the sandbox flag sent in the hello */
   void (*readHeader)(void *cd, uint32_t n);                              /* 1 */
   void (*readPayload)(void *cd, uint32_t n);                             /* 2 */
   void (*send)(void *cd, const void *bytes, uint32_t n);                 /* 3 */
   void (*error)(void *cd);                                               /* 4: must be set */
   void (*pingResponse)(void *cd, uint32_t value);                        /* 5 */
   void (*qelFencePassed)(void *cd, uint64_t number);                     /* 6 */
   void (*screenChanged)(void *cd, const QELControlScreen *screen);       /* 7 */
   void (*connectSuccess)(void *cd);                                      /* 8 */
   void (*grabState)(void *cd, uint32_t state);                           /* 9 */
   void (*unused10)(void *cd);                                            /* 10-13: never called */
   void (*unused11)(void *cd);
   void (*unused12)(void *cd);
   void (*unused13)(void *cd);
   void (*ghDnDUngrabAttempt)(void *cd, uint32_t a, uint32_t b);          /* 14 */
   void (*ghDnDUngrab)(void *cd);                                         /* 15 */
   void (*unused16)(void *cd);                                            /* 16-18: never called */
   void (*unused17)(void *cd);
   void (*unused18)(void *cd);
   void (*guestTopologyLimits)(void *cd, const uint8_t *payload17);       /* 19 */
   void (*ghiResponse)(void *cd, uint32_t a, uint32_t b, uint32_t c,
                       const uint8_t *data, uint32_t len);                /* 20 */
   void (*ghiUpdate)(void *cd, uint32_t a, const uint8_t *data, uint32_t len); /* 21 */
   void (*displayRPCResponse)(void *cd, uint32_t requestId, const uint8_t *data,
                              uint32_t len);                              /* 22 */
   void (*unused23)(void *cd);                                            /* 23: never called */
   void (*ledChange)(void *cd, int8_t num, int8_t caps, int8_t scroll);   /* 24 */
   void (*imCallback)(void *cd, uint32_t callbackId);                     /* 25 */
   void (*vncServerSocketError)(void *cd, uint32_t error);                /* 26 */
   void (*vncConnection)(void *cd, int64_t connectionId);                 /* 27 */
   void (*vncDisconnection)(void *cd, int64_t connectionId);              /* 28 */
   void (*rqelConnected)(void *cd);                                       /* 29 */
   void (*rqelDisconnected)(void *cd, uint32_t reason);                   /* 30 */
   /* The entries form an array of count records, and the data pointers inside them are separate
      from it. An owner that keeps a picture must copy its pixels, not just the entry. */
   void (*asyncScreenshotResponse)(void *cd, const QELScreenshotEntry *entries,
                                   uint32_t count);                       /* 31 */
   void (*hostWindow)(void *cd, uint32_t windowId, uint64_t uiHandle,
                      uint64_t displayHandle);                            /* 32 */
   void (*forwardMouseEvent)(void *cd, const QELWireMouseEvent *ev);      /* 33 */
   void (*forwardKeyEvent)(void *cd, uint32_t key, int8_t down);          /* 34 */
} QELControlCallbacks;

/* Grab states of the controller side. */
enum {
   /* Zero means that no grab state is known yet. For that reason a test for ungrabbed should use
      its own query and not the negation of the grabbed one. */
   QELCONTROL_GRAB_UNKNOWN = 0,
   QELCONTROL_GRAB_GRABBED = 1,
   QELCONTROL_GRAB_MOTION = 2,
   /* There are two ungrabbed values, so code that compares with just one of them misses the other. */
   QELCONTROL_GRAB_UNGRABBED_SECOND = 3,
   QELCONTROL_GRAB_UNGRABBED = 4,
};

QELControlState *QELControl_CreateState(const QELControlCallbacks *cb, void *clientData);
void QELControl_DestroyState(QELControlState *s);
/* Sends the hello and the 40-byte block. It belongs before other traffic, because the display side
   has to match both before it accepts commands; wait for connectSuccess or QELControl_IsConnected. */
void QELControl_SendHello(QELControlState *s, const uint8_t block[QELCONTROL_BLOCK_SIZE]);
void QELControl_ProcessInput(QELControlState *s, uint8_t *buf, uint32_t n);
void QELControl_ReportError(QELControlState *s);
bool QELControl_IsConnected(const QELControlState *s);

/* The definition is not const, so the call may write to it. The result is signed while window ids
   run from 0 to 4095, which leaves negative values distinct from real ids; check for them before
   using the result as an id. */
int32_t QELControl_DefineWindowEx(QELControlState *s, QELControlWindowDef *def,
                                  int32_t outerId);
int32_t QELControl_DefineWindow(QELControlState *s, QELControlWindowDef *def);
void QELControl_DestroyWindow(QELControlState *s, uint32_t id);
bool QELControl_IsWindowDefined(const QELControlState *s, uint32_t id);
void QELControl_UpdateWindowFlags(QELControlState *s, uint32_t id, uint8_t flags);
void QELControl_UpdateWindowHostOrigin(QELControlState *s, uint32_t id, const Point *origin);
void QELControl_UpdateWindowDest(QELControlState *s, uint32_t id, const Rect *rect,
                                 const QELControlWindowDest *dest);
void QELControl_UpdateWindowSource(QELControlState *s, uint32_t id, const Rect *rect,
                                   uint32_t srcValue);
void QELControl_UpdateWindowPixelScale(QELControlState *s, uint32_t id, uint32_t scale);
void QELControl_UpdateWindowGroupId(QELControlState *s, uint32_t id, uint32_t groupId);
/* Takes a rectangle list with its length, so a region can consist of several separate parts. The
   clip and ungrab regions are set by separate commands, and changing one does not send the other. */
void QELControl_UpdateWindowClipRegion(QELControlState *s, uint32_t id, const Rect *rects,
                                       uint32_t n);
void QELControl_UpdateWindowUngrabRegion(QELControlState *s, uint32_t id, const Rect *rects,
                                         uint32_t n);
/* Pitch is the distance in bytes between source rows and may exceed width x 4. With a width of 64
   and a pitch of 300, 256 bytes of a row are pixels and the next row starts at byte 300, whereas
   the overlay kept by the display side has no such gaps. */
void QELControl_UpdateWindowOverlay(QELControlState *s, uint32_t id, uint32_t index,
                                    const uint8_t *pixels, uint32_t pitch, int32_t x,
                                    int32_t y, uint32_t width, uint32_t height);
/* Needs no pixels, so it is the cheaper call when an overlay changes its position but not its
   picture. */
void QELControl_MoveWindowOverlay(QELControlState *s, uint32_t id, uint32_t index,
                                  int32_t x, int32_t y);
void QELControl_ClearWindowOverlay(QELControlState *s, uint32_t id, uint32_t index);
void QELControl_ClearAllWindowOverlays(QELControlState *s, uint32_t id);

void QELControl_SendClose(QELControlState *s);
void QELControl_SendPing(QELControlState *s, uint32_t value);
/* Returns a 64-bit number that identifies this fence. The same number comes back through
   qelFencePassed, so keep it if several fences may be open together. */
uint64_t QELControl_SendQELFence(QELControlState *s);
void QELControl_RequestQELExit(QELControlState *s);
void QELControl_SetQELPreference(QELControlState *s, uint8_t prefId, bool value);
void QELControl_SetGamingMousePolicy(QELControlState *s, uint8_t policy);
void QELControl_SetGamingMouseMode(QELControlState *s, const uint8_t first3[3],
                                   const uint8_t last2[2]);
void QELControl_RequestConsoleGrab(QELControlState *s, uint32_t windowId);
void QELControl_RequestMotionGrab(QELControlState *s, uint32_t windowId);
void QELControl_RequestGrabCurrent(QELControlState *s);
void QELControl_UngrabHard(QELControlState *s);
void QELControl_UngrabMotion(QELControlState *s);
/* Begin and end belong together: both concern the single ReleaseGrab command, whose one value byte
   tells the two phases apart. */
void QELControl_BeginGrabRelease(QELControlState *s);
void QELControl_EndGrabRelease(QELControlState *s);
void QELControl_SetCursorGrabAllowed(QELControlState *s, uint8_t value);
void QELControl_UpdateMouseInWindow(QELControlState *s, uint8_t value);
void QELControl_AllowButtonDownMotionUngrab(QELControlState *s, uint8_t value);
void QELControl_SendSeamraMouseEvent(QELControlState *s, const QELWireMouseEvent *ev);
void QELControl_SetSeamraHostCursorScale(QELControlState *s, double scale);
void QELControl_KBLRSendKey(QELControlState *s, uint32_t key, uint8_t down);
void QELControl_SendKeyEventWithModifiers(QELControlState *s, uint32_t key, uint32_t mask);
void QELControl_SendTextAsKeySequence(QELControlState *s, const char *text);
void QELControl_SetGUIKeyUpDelay(QELControlState *s, uint32_t delay);
void QELControl_SetMacOsEventTapUIPID(QELControlState *s, uint32_t pid);
void QELControl_SetHotkey(QELControlState *s, const uint8_t modifiers[4]);
void QELControl_ReleaseAllKeys(QELControlState *s);
void QELControl_DropDelayedModKeys(QELControlState *s);
void QELControl_SetEatKeys(QELControlState *s, const uint8_t keys[8]);
void QELControl_ClearInputMappings(QELControlState *s);
/* New mappings are added to those already present. To replace a set, call
   QELControl_ClearInputMappings first and then add the new ones. */
void QELControl_AddInputMapping(QELControlState *s, const QELInputMapping *mappings,
                                uint32_t count);
void QELControl_ForwardTypematicInfo(QELControlState *s, uint32_t a, uint32_t b);
void QELControl_ForwardLEDs(QELControlState *s, uint32_t leds);
void QELControl_GHIRequest(QELControlState *s, uint32_t a, uint32_t b, const char *name,
                           const uint8_t *data, uint32_t len);
/* The answer comes later, through displayRPCResponse, and the request id is what links the two.
   Use ids that differ among open requests, and check the result, which most send calls do not
   have. */
bool QELControl_DisplayRPC(QELControlState *s, uint32_t requestId, const uint8_t *data,
                           uint32_t len);
/* Unlike the callback on the display side, this call has no length parameter for the key, so the
   caller must supply a key of the size the codec expects. */
void QELControl_EnableVNCServer(QELControlState *s, uint8_t enable, uint16_t port,
                                const uint32_t *key32);
void QELControl_TerminateVNCClient(QELControlState *s, int64_t connectionId);
bool QELControl_RQELConnectToVNC(QELControlState *s, const char *host, uint32_t port,
                                 const char *password);
void QELControl_RQELSetWaitForReconnect(QELControlState *s, uint8_t value);
void QELControl_RQELReconnect(QELControlState *s, uint8_t value);
void QELControl_AsyncScreenshotRequest(QELControlState *s, uint8_t value);
void QELControl_X11SetDisplay(QELControlState *s, const char *display);
/* Each entry is a pair of 256-byte strings, 512 bytes in total, and the table holds up to 32
   entries. Leave room for the terminating zero: 255 bytes of text per string. */
void QELControl_X11SetAuth(QELControlState *s, const char (*entries)[2][256],
                           uint32_t count);
void QELControl_MacOSSendCGEvent(QELControlState *s, uint32_t a, const uint8_t *data,
                                 uint32_t len);

bool QELControl_IsQELFenceOutstanding(const QELControlState *s, uint64_t number);
uint32_t QELControl_GetGrabState(const QELControlState *s);
bool QELControl_IsGrabbed(const QELControlState *s);
bool QELControl_IsMotionGrabbed(const QELControlState *s);
bool QELControl_IsUngrabbed(const QELControlState *s);
bool QELControl_IsGrabReleased(const QELControlState *s);
uint32_t QELControl_GetScreenCount(const QELControlState *s);
uint32_t QELControl_GetScreenLimit(const QELControlState *s);
/* Copies the record into the caller's storage, so it stays usable after later screen changes. Use
   the output only when the answer is true. */
bool QELControl_GetScreen(const QELControlState *s, uint32_t index, QELControlScreen *out);
void QELControl_GetScreenBounds(const QELControlState *s, Rect *out);
/* The array must have room for 40 ids, 320 bytes, however few connections exist; the returned
   count tells how many of them are set. */
uint32_t QELControl_GetVNCConnections(const QELControlState *s,
                                      int64_t out[QELCONTROL_MAX_VNC_IDS]);
/* The three bytes are num, caps and scroll, in the order of the notification. Ignore them when the
   answer is false. */
bool QELControl_GetHostLEDsAtGrab(const QELControlState *s, uint8_t out[3]);
