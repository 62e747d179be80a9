/*
 * swb.h --
 *
 *    The model of what is shown: up to 16 guest screens on a guest
 *    desktop, up to 4096 presentation windows each showing a rectangle of
 *    that desktop in a host window, the overlay bitmaps of the windows and
 *    the per-screen compositing state exported as `screenComp`.
 *
 *    Everything here runs on the qel thread unless a function says it is
 *    a locked accessor: those take "swbDataLock" themselves and return
 *    plain values, so any thread may call them. Listeners are called with
 *    the lock released.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "bitvector.h"
#include "dynarray.h"
#include "mxuser.h"
#include "nodePool.h"
#include "qelFrame.h"
#include "qelPoll.h"
#include "rasterCursor.h"
#include "rect.h"
#include "region.h"
#include "svga3dSurface.h"

#define SWB_MAX_SCREENS 16
#define SWB_MAX_WINDOW_ID 4095u
#define SWB_NO_GROUP 0xffffffffu
#define SWB_NUM_OVERLAYS 4
#define SWB_NO_BITMAP 0xffffffffu
#define SWB_MAX_SCREEN_SIZE 16384u
#define SWBCLIP_MAX_RECTS 32768u

/* ---- screens ---- */

/* Screen flags. Other bits are stored and passed on unchanged. */
enum {
   SWB_SCREEN_PRIMARY = 0x2,
   SWB_SCREEN_FULLSCREEN_HINT = 0x4,
};

/* Screen event flags. */
enum {
   SWB_SCREEN_EVENT_DEFINED = 0x01,
   SWB_SCREEN_EVENT_DESTROYED = 0x02,
   SWB_SCREEN_EVENT_RESIZED = 0x08,
   SWB_SCREEN_EVENT_MOVED = 0x10,
   SWB_SCREEN_EVENT_PRIMARY = 0x20,
   SWB_SCREEN_EVENT_BOUNDS = 0x40,
   SWB_SCREEN_EVENT_HINT = 0x80,
};

typedef struct SWBScreen {
   uint32_t id;
   uint32_t flags;
   int32_t width;
   int32_t height;
   int32_t x;
   int32_t y;
} SWBScreen;

/*
 * Screen listeners, called in slot order after every change. Slot 0 is
 * screen compositing; the modules of the other slots install themselves
 * as they land.
 */
typedef void (*SWBScreenListener)(const SWBScreen *screen, uint32_t flags);
enum {
   SWB_SCREEN_LISTENER_SCREEN_COMP = 0,
   SWB_SCREEN_LISTENER_STOP_SCREEN = 1,
   SWB_SCREEN_LISTENER_CURSOR_POS = 2,
   SWB_SCREEN_LISTENER_RENDER_RECORD = 3,
   SWB_SCREEN_LISTENER_VMDB = 4,
   SWB_SCREEN_LISTENER_LEGACY_VMDB = 5,
   SWB_SCREEN_LISTENER_WIN_COMP = 6,
   SWB_SCREEN_LISTENER_CONTROL_MGR = 7,
   SWB_SCREEN_LISTENER_COUNT = 8,
};

/* ---- windows ---- */

/* Window flags. */
enum {
   SWB_WINDOW_ENABLE_MOUSE = 0x01,
   SWB_WINDOW_HAS_HOST_ORIGIN = 0x02,
   SWB_WINDOW_ALLOW_QEL_GRAB = 0x04,
   SWB_WINDOW_IS_RENDERING = 0x08,
   SWB_WINDOW_LIMIT_REFRESH_RATE = 0x10,
   SWB_WINDOW_PENDING_DESTROY = 0x20,
};

/* Window event flags. */
enum {
   SWB_WINDOW_EVENT_DEFINED = 0x1,
   SWB_WINDOW_EVENT_DESTROYED = 0x2,
   SWB_WINDOW_EVENT_SOURCE_SCREEN = 0x8,
   SWB_WINDOW_EVENT_SOURCE_RECT = 0x10,
   SWB_WINDOW_EVENT_DEST = 0x20,
   SWB_WINDOW_EVENT_HOST_WINDOW = 0x40,
   SWB_WINDOW_EVENT_ENABLE_MOUSE = 0x80,
   SWB_WINDOW_EVENT_ALLOW_GRAB = 0x100,
   SWB_WINDOW_EVENT_GROUP = 0x200,
   SWB_WINDOW_EVENT_CLIP = 0x400,
   SWB_WINDOW_EVENT_HOST_ORIGIN = 0x800,
   SWB_WINDOW_EVENT_UNGRAB = 0x1000,
   SWB_WINDOW_EVENT_OVERLAY_BITMAP = 0x2000,
   SWB_WINDOW_EVENT_OVERLAY_ALPHA = 0x4000,
   SWB_WINDOW_EVENT_OVERLAY_RECT = 0x8000,
   SWB_WINDOW_EVENT_OVERLAY0 = 0x020000,   /* << n for overlay n */
   SWB_WINDOW_EVENT_IS_RENDERING = 0x200000,
   SWB_WINDOW_EVENT_LIMIT_REFRESH = 0x400000,
};

/* A reference-counted rectangle list in one block. */
typedef struct SWBClip {
   int32_t refCount;
   uint32_t count;
   Rect rects[];
} SWBClip;

typedef struct SWBWindowOverlay {
   uint32_t bitmapId;   /* SWB_NO_BITMAP: none */
   uint32_t alpha;
   uint8_t aboveMouse;
   Rect rect;           /* destination coordinates */
} SWBWindowOverlay;

static_assert(sizeof(SWBWindowOverlay) == 28, "an overlay is a 28-byte block");

typedef struct SWBWindow {
   uint32_t id;
   uint32_t flags;
   uint32_t groupId;
   Rect srcRect;
   int32_t srcScreenId;   /* -1: srcRect is in desktop coordinates */
   Point hostOrigin;
   Rect destRect;
   uint32_t pixelScale;
   uint64_t hostWindow;
   uint64_t hostSurface;
   uint32_t hostWindowGeneration;
   uint32_t hostWindowWidth;
   uint32_t hostWindowHeight;
   uint8_t uiDraws;
   const char *uiMachPort;
   SWBClip *clipRegion;     /* null: all of the destination */
   SWBClip *ungrabRegion;   /* null: none */
   SWBWindowOverlay overlays[SWB_NUM_OVERLAYS];
} SWBWindow;

static_assert(offsetof(SWBWindow, hostWindow) == 64, "host window fields start at 64");
static_assert(offsetof(SWBWindow, clipRegion) - offsetof(SWBWindow, hostWindow) == 40,
              "the host window fields are 40 bytes");


struct SWBWinOverlayBitmap;

/* The window table record: the definition, the group ring, the bitmaps. */
typedef struct SWBWindowRecord {
   SWBWindow def;
   int32_t nextInGroup;
   int32_t prevInGroup;
   struct SWBWinOverlayBitmap *bitmaps[SWB_NUM_OVERLAYS];
} SWBWindowRecord;



/*
 * Window listeners, called in slot order after every change. Slot 0 is
 * the presentation multiplexer; the modules install themselves.
 */
typedef void (*SWBWindowListener)(const SWBWindowRecord *window, uint32_t flags);
enum {
   SWB_WINDOW_LISTENER_MUX = 0,
   SWB_WINDOW_LISTENER_WIN_COMP = 1,
   SWB_WINDOW_LISTENER_CURSOR_POS = 2,
   SWB_WINDOW_LISTENER_HOST_CURSOR = 3,
   SWB_WINDOW_LISTENER_COUNT = 4,
};

/* Flags of SWB_FindWindowAtHostPoint. */
enum {
   SWB_HOSTPOINT_VISITED = 0x1,
   SWB_HOSTPOINT_IN_START = 0x2,
   SWB_HOSTPOINT_IN_ANY = 0x4,
   SWB_HOSTPOINT_ON_START = 0x8,
   SWB_HOSTPOINT_EXACT = 0x10,
};

/* ---- overlay bitmaps ---- */

typedef struct SWBWinOverlayBitmap {
   uint32_t bitmapId;
   uint32_t width;
   uint32_t height;
   uint32_t pitch;
   uint32_t dataLength;
   uint8_t *pixels;   /* A8R8G8B8 */
   uint32_t capacity;
   int32_t refCount;
} SWBWinOverlayBitmap;



/* ---- screen compositing: the exported object ---- */

typedef struct SWBScreenCompTracker {
   uint8_t active;
   uint8_t precise;
   uint8_t singleRect;
   Region region;
} SWBScreenCompTracker;

typedef struct SWBScreenCompLayer {
   int32_t surfaceId;
   int32_t convertedId;
   int32_t scaledId;
   uint32_t colorKey;   /* 0xffffffff: none */
   Rect srcRect;
   Rect dstRect;
} SWBScreenCompLayer;

#define SWB_SCREEN_COMP_LAYERS 32
#define SWB_SCREEN_COMP_TRACKERS 5

typedef struct SWBScreenCompScreen {
   uint8_t active;
   Region frameDamage;
   Region pendingDamage;
   SWBScreenCompTracker trackers[SWB_SCREEN_COMP_TRACKERS];
   int32_t screenSurfaceId;
   SVGA3dSurfaceFormat screenFormat;
   Rect bounds;
   int32_t presentedSurfaceId;
   int32_t paletteSurfaceId;
   uint8_t ownsComposed;
   uint8_t fullCopy;
   SWBScreenCompLayer layers[SWB_SCREEN_COMP_LAYERS];
   uint32_t layerCount;
} SWBScreenCompScreen;

typedef struct SWBScreenComp {
   uint8_t poweredOn;
   uint8_t frameDamageTaken;
   uint8_t forceComposition;
   QELPollOwner flushOwner;
   MXUserExclLock *pendingLock;
   SWBScreenCompScreen screens[SWB_MAX_SCREENS];
} SWBScreenComp;

static_assert(sizeof(Region) == 72, "a region is 72 bytes");
static_assert(offsetof(SWBScreenCompScreen, frameDamage) == 8, "frame damage at 8");
static_assert(offsetof(SWBScreenCompScreen, pendingDamage) == 80, "pending damage at 80");
static_assert(offsetof(SWBScreenCompScreen, trackers) == 152, "trackers at 152");
static_assert(sizeof(SWBScreenCompTracker) == 80, "trackers are 80 bytes");
static_assert(offsetof(SWBScreenCompScreen, screenSurfaceId) == 552, "surface id at 552");
static_assert(offsetof(SWBScreenCompScreen, bounds) == 560, "bounds at 560");
static_assert(offsetof(SWBScreenCompScreen, presentedSurfaceId) == 576, "presented at 576");
static_assert(offsetof(SWBScreenCompScreen, ownsComposed) == 584, "owns-composed at 584");
static_assert(offsetof(SWBScreenCompScreen, layers) == 588, "layers at 588");
static_assert(sizeof(SWBScreenCompLayer) == 48, "layers are 48 bytes");
static_assert(offsetof(SWBScreenCompScreen, layerCount) == 2124, "layer count at 2124");
static_assert(sizeof(SWBScreenCompScreen) == 2128, "screen records are 2,128 bytes");
static_assert(offsetof(SWBScreenComp, flushOwner) == 4, "poll owner at 4");
static_assert(offsetof(SWBScreenComp, pendingLock) == 16, "lock pointer at 16");
static_assert(offsetof(SWBScreenComp, screens) == 24, "screen records at 24");
static_assert(sizeof(SWBScreenComp) == 34072, "screenComp is 34,072 bytes");

/* ---- guest cursor ---- */

/* A cursor shape; after definition always type 1 (32-bit planes) or 2. */
typedef RasterCursor SWBCursorShape;

typedef struct SWBCursorState {
   uint8_t visible;
   int32_t x;
   int32_t y;
   int32_t screenId;   /* -1: desktop coordinates */
} SWBCursorState;

static_assert(sizeof(SWBCursorState) == 16, "the cursor state is 16 bytes");

#define SWBCURSOR_MAX_SIZE 4096u
#define SWBCURSOR_MAX_PLANE 0x400000u
#define SWBCURSOR_MAX_IMAGE 0x800000u

#ifdef __cplusplus
extern "C" {
#endif

extern SWBScreenComp screenComp;

/* ---- lifecycle and locked accessors ---- */
void SWB_Init(void);
void SWB_Exit(void);
void SWB_PowerOn(void);
void SWB_PowerOff(void);
void SWB_ProcessPending(bool svgaThread);
void SWB_LockData(void);
void SWB_UnlockData(void);

uint32_t SWB_GetWindowCount(void);
void SWB_GetDesktopBounds(Rect *out);
bool SWB_GetScreenInfo(uint32_t screenId, SWBScreen *out);
bool SWB_GetWindowCopy(uint32_t windowId, SWBWindow *out);
BitVector *SWBWindow_CopyIdSet(void);
bool SWB_IsWindowAlone(uint32_t windowId);
bool SWB_IsPointInUngrabRegion(uint32_t windowId, const Point *point);
bool SWB_WindowToHostPoint(uint32_t windowId, const Point *point, Point *out);
bool SWB_WindowToDesktopPoint(uint32_t windowId, const Point *point, Point *out);
bool SWB_FindScreenAtPoint(const Point *point, bool allowNearest, Point *outOffset,
                           SWBScreen *outScreen);
bool SWB_FindScreenAtWindowPoint(uint32_t windowId, const Point *point, bool allowNearest,
                                 SWBScreen *outScreen, Point *outOffset);
bool SWB_FindWindowAtHostPoint(const Point *hostPoint, uint32_t *windowId, Point *outPoint,
                               uint32_t *outFlags);
bool SWB_GuestToWindowPoint(int32_t screenId, const Point *point, uint32_t windowId,
                            SWBWindow *outWindow, Point *outPoint);
bool SWB_DesktopToWindowPoint(const Point *point, uint32_t windowId, SWBWindow *outWindow,
                              Point *outPoint);

/* Unlocked: the caller holds the data lock or runs on the qel thread. */
bool SWB_AbsoluteToRectPoint(const Point *point, const Rect *rect, bool clamp, Point *out);
void SWBScreen_ToDesktopPoint(const SWBScreen *screen, const Point *point, Point *out);
void SWBScreen_ToDesktopRect(const SWBScreen *screen, const Rect *rect, Rect *out);
bool SWBWindow_GetDesktopSourceRect(const SWBWindow *window, Rect *out);
void SWBWindow_GetPixelRect(const SWBWindow *window, Rect *out);
void SWBWindow_GetSurfaceRect(const SWBWindow *window, Rect *out);
void SWBWindow_DestToPixelRect(const SWBWindow *window, const Rect *rect, Rect *out);
bool SWBWindow_MapScreenRect(int32_t screenId, const Rect *rect, const SWBWindow *window,
                             Rect *outDest, Rect *outSource);
bool SWBWindow_MapDestRectToScreen(const SWBWindow *window, const Rect *rect,
                                   uint32_t screenId, bool roundOut, Rect *outScreenRect,
                                   Rect *outDestRect);
int32_t SWBWindow_FindFullScreen(const SWBWindow *window);

/* ---- screens ---- */
const SWBScreen *SWBScreen_Define(const SWBScreen *screen);
void SWBScreen_Destroy(const SWBScreen *screen);
void SWBScreen_DestroyAll(void);
const SWBScreen *SWBScreen_Lookup(int32_t id);
void SWBScreen_IterInit(uint32_t *iter);
const SWBScreen *SWBScreen_IterNext(uint32_t *iter);
uint32_t SWBScreen_Count(void);
uint32_t SWBScreen_HighWaterMark(void);
void SWBScreen_GetRect(const SWBScreen *screen, Rect *out);
void SWBScreen_GetLocalRect(const SWBScreen *screen, Rect *out);
bool SWBScreen_TilesDesktop(void);
void SWBScreen_SetListener(uint32_t slot, SWBScreenListener listener);

/* ---- screen compositing ---- */
void SWBScreenComp_PowerOn(void);
void SWBScreenComp_PowerOff(void);
void SWBScreenComp_OnScreenEvent(const SWBScreen *screen, uint32_t flags);
void SWBScreenComp_SetScreenSurface(uint32_t screenId, int32_t surfaceId);
void SWBScreenComp_AddDamage(uint32_t screenId, const Rect *rect);
void SWBScreenComp_DamageScreen(uint32_t screenId);
void SWBScreenComp_DamageAll(void);
uint16_t SWBScreenComp_Update(void);
void SWBScreenComp_Compose(void);
void SWBScreenComp_EndFrame(void);
int32_t SWBScreenComp_GetScreenSurface(uint32_t screenId);
Region *SWBScreenComp_GetFrameDamage(uint32_t screenId);
bool SWBScreenComp_IsActive(uint32_t screenId);
void SWBScreenComp_ReleaseSurfaces(void);

/* ---- windows ---- */
bool SWBWindow_Validate(const SWBWindow *window);
void SWBWindow_Define(const SWBWindow *window);
void SWBWindow_Destroy(SWBWindowRecord *window);
void SWBWindow_DestroyAll(void);
void SWBWindow_RequestDestroy(uint32_t windowId);
SWBWindowRecord *SWBWindow_Lookup(int32_t id);
const BitVector *SWBWindow_GetIdSet(void);
SWBWindowRecord *SWBWindow_NextInGroup(const SWBWindowRecord *window);
bool SWBWindow_GetHostOrigin(const SWBWindow *window, Point *out);
int32_t SWBWindow_FindGrabWindow(void);
uint32_t SWBWindow_GetRenderingCount(void);
void SWBWindow_SetListener(uint32_t slot, SWBWindowListener listener);

SWBClip *SWBClip_Alloc(uint32_t count);
SWBClip *SWBClip_Retain(SWBClip *list);
void SWBClip_Release(SWBClip *list);
SWBClip *SWBClip_Parse(const char *text);

/* ---- overlay bitmaps ---- */
bool SWBWinOverlay_Reserve(SWBWinOverlayBitmap *bitmap, uint32_t size);
void SWBWinOverlay_SetPlaceholder(SWBWinOverlayBitmap *bitmap);
void SWBWinOverlay_Free(SWBWinOverlayBitmap *bitmap);
void SWBWinOverlay_AttachBitmaps(SWBWindowRecord *record);
void SWBWinOverlay_ReleaseWindowBitmaps(SWBWindowRecord *record);
bool SWBWinOverlay_Release(uint32_t bitmapId);
void SWBWinOverlay_FreeAll(void);

/* ---- guest cursor ---- */
void SWBCursor_PowerOn(void);
void SWBCursor_PowerOff(void);
void SWBCursor_Define(const SWBCursorShape *shape);
void SWBCursor_Undefine(void);
void SWBCursor_SetPalette(const uint32_t *palette);
void SWBCursor_SetState(const SWBCursorState *state);
SWBCursorState SWBCursor_GetState(void);
bool SWBCursor_IsDefined(void);
const SWBCursorShape *SWBCursor_GetShape(void);
uint32_t SWBCursor_GetMaxSize(void);
bool SWBCursor_IsVisible(void);
void SWBCursor_ProcessPending(bool svgaThread);
void SWBCursor_GetWindowScale(const SWBWindow *window, double *outX, double *outY);
const SWBCursorShape *SWBCursor_Scale(const SWBCursorShape *shape, double sx, double sy,
                                      bool *scaled);
const SWBCursorShape *SWBCursor_ToAlpha(const SWBCursorShape *shape, bool *converted);

/*
 * What the screens, windows and renderer selection tell the layers above
 * them: the role around a renderer switch, the input path when the cursor
 * changes (under the input lock), the control manager and the database
 * glue about host windows and overlay bitmaps, the grab when the last
 * window goes, frame scheduling, and the console manager when the guest
 * cursor's shape or state changes. The program registers them before
 * anything starts. Unset, nobody is told, and an overlay bitmap is the
 * placeholder.
 */
typedef struct SWBUpcalls {
   void (*beforeRendererSwitch)(void);
   void (*afterRendererSwitch)(void);
   void (*updateCursorStateLocked)(void);
   void (*hostCursorShapeChanged)(void);
   void (*hostCursorUpdateVisibility)(void);
   void (*getWindowOverlay)(SWBWinOverlayBitmap *bitmap);
   void (*notifyHostWindow)(uint32_t id, uint64_t uiWindow, uint64_t qelWindow);
   void (*updateLocalConsole)(uint64_t uiWindow, uint64_t qelWindow);
   void (*removeLocalConsole)(const SWBWindow *window);
   void (*requestUngrab)(bool hard);
   void (*requestFrame)(void);
   void (*requestFrameNow)(void);
   void (*setFrameWatching)(QELFrameWatch reason, bool on);
   /* The console manager: the guest cursor's shape, then its state, changed. */
   void (*cursorDefined)(void);
   void (*cursorUpdated)(void);
} SWBUpcalls;

/*
 * Copies upcalls (null clears them); the layer reads them through
 * swbUpcalls. qelHooks.def names what the program sets in each.
 */
void SWB_SetUpcalls(const SWBUpcalls *upcalls);
extern SWBUpcalls swbUpcalls;

#ifdef __cplusplus
}
#endif
