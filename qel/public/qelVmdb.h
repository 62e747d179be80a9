/*
 * qelVmdb.h --
 *
 *    The display component's side of the parent UI's database: the glue
 *    that watches grab requests, hot keys, preferences and commands under
 *    the component's node and writes back the state the UI reads
 *    (qelvmdb), the SWB glue that turns window nodes into SWB windows and
 *    publishes the screens (swbvmdb), and the legacy single view
 *    (swbvmdbLegacy). Everything runs on the qel thread's poll loop.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qelVmdbX11.h"
#include "swb.h"
#include "vmdbCtx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Grab states written to "qel/grabState/val". */
#define QELVMDB_GRABBED 0
#define QELVMDB_UNGRABBED_SOFT 1
#define QELVMDB_UNGRABBED_HARD 2

#define QELVMDB_MAX_LOCAL_CONSOLES 4096
#define QELVMDB_MAX_TOPOLOGY_MODES 512

/*
 * Where the glue's results go that belong to modules not in this
 * library: the X authentication records, the topology and mode
 * requests of the role. Unset slots log and fail the command.
 */
typedef void (*QELVmdbCmdDone)(int32_t result, const char *message, void *data);
typedef struct QELVmdbHooks {
   void (*setX11Auth)(const QELX11AuthRecord *records, uint32_t count);
   bool (*requestTopology)(const Rect *rects, uint32_t count, QELVmdbCmdDone done,
                           void *data);
   bool (*requestModes)(uint32_t screen, uint32_t command, const uint32_t *entries,
                        uint32_t count, QELVmdbCmdDone done, void *data);
   void (*setX11Display)(const char *name);
} QELVmdbHooks;
void QELVmdb_SetHooks(const QELVmdbHooks *hooks);

bool QELVmdb_Init(VmdbCtx *vmCtx, const char *vmPath, VmdbCtx *secondCtx);
void QELVmdb_Exit(void);
bool QELVmdb_PowerOn(void);
void QELVmdb_PowerOff(void);
bool QELVmdb_IsPoweredOn(void);
/* A fresh context on the VM path; the caller frees it. Null when none. */
VmdbCtx *QELVmdb_NewCtx(void);
/* The component path ("/vm/#n/qel/"), empty before init. */
const char *QELVmdb_GetComponentPath(void);

void QELVmdb_UpdateGrabState(int state);
void QELVmdb_UpdateLocalConsole(uint64_t uiWindow, uint64_t qelWindow);
/* Null window: every entry. */
void QELVmdb_RemoveLocalConsole(const SWBWindow *window);
void QELVmdb_SetAttemptDnDUngrab(int32_t x, int32_t y);
void QELVmdb_OnGHDnDUngrab(void);
void QELVmdb_SetLEDs(uint32_t ledBits);
QELVmdbX11AuthEntry *QELVmdb_X11GetAuth(uint32_t *count);
void QELVmdb_FreeX11Auth(QELVmdbX11AuthEntry *entries, uint32_t count);
/* The X display name from "qel/x11/display", null when unset; free it. */
char *QELVmdb_X11GetDisplay(void);

/* Window definition helpers shared with the SWB glue. */
void QELVmdb_NormalizeWindowDef(SWBWindow *window);
void QELVmdb_ResetWindowDef(SWBWindow *window, uint32_t id);
/* Parses "%u/%u" into a scale; 1 for anything else or a zero denominator. */
double QELVmdb_ParseCursorScale(const char *text);
/* The last seamra host cursor scale applied. */
double QELVmdb_GetCursorScale(void);

/* The SWB database glue. */
VmdbError SWBVmdb_Init(VmdbCtx *ctx, const char *basePath);
VmdbError SWBVmdb_Exit(const char *basePath);
void SWBVmdb_SWBManageScreen(const SWBScreen *screen, uint32_t flags);
bool SWBVmdb_LoadOverlayBitmap(SWBWinOverlayBitmap *bitmap);
void SWBVmdb_SignalFences(void);
void SWBVmdb_NotifyUINotPresent(void);
void SWBVmdbLegacy_GuestTopology(const SWBScreen *screen, uint32_t flags);
void SWBVmdb_SetWindowRendering(uint32_t windowId);

/*
 * The window-node parser: a path below "window/#n/" (rest after the
 * element) and its value into a definition. Returns the change bit (or,
 * for an overlay key, 0x80000000 | overlay << 8 | overlay bit), 0 when
 * the key is not a window key. Exposed for the fuzz target.
 */
uint32_t SWBVmdb_ParseWindowKey(const char *rest, const char *value, SWBWindow *def);
/*
 * Checks a raw or PNG bitmap's header against its node's size before
 * anything is reserved: the pitch covers a row, the image size covers
 * every row, in 64 bits. False: fall back to the placeholder.
 */
bool SWBVmdb_CheckRawBitmap(uint32_t width, uint32_t height, uint32_t pitch,
                            uint32_t imageSize);
bool SWBVmdb_CheckPngHeader(const uint8_t *data, size_t length, uint32_t width,
                            uint32_t height);

/* The legacy view. */
VmdbError SWBVmdbLegacy_PowerOn(VmdbCtx *ctx, const char *componentPath);
void SWBVmdbLegacy_PowerOff(VmdbCtx *ctx, const char *componentPath);
void SWBVmdbLegacy_OnScreenEvent(const SWBScreen *screen, uint32_t flags);
int32_t SWBVmdbLegacy_CmdSetScale(VmdbCtx *cmdCtx);

#ifdef __cplusplus
}
#endif
