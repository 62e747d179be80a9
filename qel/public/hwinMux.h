/*
 * hwinMux.h --
 *
 *    The presentation multiplexer: which backend shows composed SWB
 *    windows in the host's native windows. One backend type is active at
 *    a time (or none); it is started at the first window and after a
 *    renderer switch, stopped at the last window's destruction, before a
 *    renderer switch and at power-off. Runs on the qel thread.
 */
#pragma once

#include <stdint.h>

#include "region.h"
#include "swb.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
   HWIN_BACKEND_NONE = -1,
   HWIN_BACKEND_MACOS = 0,
   HWIN_BACKEND_VK = 1,
   HWIN_BACKEND_GL = 2,
   HWIN_BACKEND_DX12 = 3,
   HWIN_BACKEND_DXGI = 4,
   HWIN_BACKEND_DX11 = 5,
   HWIN_BACKEND_GDI = 6,
   HWIN_BACKEND_X11 = 7,
   HWIN_BACKEND_COUNT = 8,
};

/*
 * A presentation backend. Every slot may be null: callers then skip the
 * call (FindWindowByHandle yields -1). The last argument of every
 * operation is the context the multiplexer passes along unchanged.
 */
typedef struct HWinBackend {
   int32_t type;
   bool (*StartBackend)(uint8_t *outFlag, void *ctx);
   void (*StopBackend)(int32_t type, void *ctx);
   void (*WindowChanged)(const SWBWindow *window, uint32_t flags, void *ctx);
   bool (*DefineWindow)(const SWBWindow *window, uint32_t flags, void *ctx);
   void (*UndefineWindow)(const SWBWindow *window, void *ctx);
   int32_t (*FindWindowByHandle)(uint64_t handle, void *ctx);
   bool (*GetWindowHandles)(uint32_t windowId, uint64_t *outNative, uint64_t *outBackend,
                            void *ctx);
   bool (*PresentWindow)(const SWBWindow *window, int32_t surfaceId, const Region *damage,
                         void *ctx);
   void (*ProcessPending)(int32_t type, void *ctx);
   void (*ReservedHWinOp10)(void *ctx);
} HWinBackend;

const char *HWinMux_TypeName(int32_t type);
const HWinBackend *HWinMux_GetBackend(int32_t type);

void HWinMux_Init(void);
void HWinMux_Exit(void);
void HWinMux_PowerOn(void);
void HWinMux_PowerOff(void);
void HWinMux_StartBackend(void);
void HWinMux_RestartIfWindows(void);
bool HWinMux_SwitchBackend(int32_t type);
void HWinMux_OnWindowEvent(const SWBWindowRecord *window, uint32_t flags);
int32_t HWinMux_FindWindowByHandle(uint64_t handle);
void HWinMux_GetWindowHandles(uint32_t windowId, uint64_t *outNative, uint64_t *outBackend);
bool HWinMux_PresentWindow(const SWBWindow *window, int32_t surfaceId, const Region *damage);
void HWinMux_ProcessPending(bool svgaThread);
int32_t HWinMux_GetActiveType(void);
uint8_t HWinMux_GetBackendFlag(void);
void HWinMux_LogBackends(const char *label, const bool *wanted);

/*
 * The record of a backend this layer cannot name itself (GL, X11),
 * registered by the program's start-up before power-on; null removes it.
 * A type without a record has no backend.
 */
void HWinMux_RegisterBackend(int32_t type, const HWinBackend *backend);

/*
 * For tests: replaces the record of one type (null restores the registered
 * one), so a test backend can count the operations the multiplexer makes.
 */
void HWinMux_SetBackendForTest(int32_t type, const HWinBackend *backend);

#ifdef __cplusplus
}
#endif
