/*
 * x11Backend.h --
 *
 *    The X11 window backend: presents composed SWB windows on the console
 *    display without GPU help, each in a child X window "QELWindow#N"
 *    inside the window's host window, through a CPU backing store (an
 *    MIT-SHM image when the server is local, process memory otherwise).
 */
#pragma once

#include <stdint.h>

#include "hwinMux.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const HWinBackend x11BackendRecord;

void X11Backend_PowerOn(void);
void X11Backend_PowerOff(void);

bool X11Backend_Start(uint8_t *outFlag, void *ctx);
void X11Backend_Stop(int32_t type, void *ctx);
void X11Backend_WindowChanged(const SWBWindow *window, uint32_t flags, void *ctx);
int32_t X11Backend_FindWindowByHandle(uint64_t handle, void *ctx);
bool X11Backend_GetWindowHandles(uint32_t windowId, uint64_t *outNative,
                                 uint64_t *outBackend, void *ctx);
/*
 * The console's event filter: takes the MIT-SHM completions of puts made
 * straight from a shared store, which end those reads of the store.
 */
bool X11Backend_FilterEvent(union _XEvent *event);
bool X11Backend_PresentWindow(const SWBWindow *window, int32_t surfaceId,
                              const Region *damage, void *ctx);

/* What a test may look at: the store of one window. */
typedef struct X11BackendStoreInfo {
   bool defined;
   bool storeReady;
   bool shared;
   uint32_t allocWidth, allocHeight;
   uint32_t storeWidth, storeHeight;
   unsigned long xWindow;
   int shmId;
} X11BackendStoreInfo;
bool X11Backend_GetStoreInfo(uint32_t windowId, X11BackendStoreInfo *out);
/* The pixmap format and SHM choice made at start. */
void X11Backend_GetFormat(int *depth, int *bitsPerPixel, int *scanlinePad, bool *useShm);

#ifdef __cplusplus
}
#endif
