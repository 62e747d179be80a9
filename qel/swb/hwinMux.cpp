/*
 * hwinMux.cpp --
 *
 *    The presentation multiplexer. It owns which presentation backend is
 *    active and drives it: the window listener (first in the SWB window
 *    listener order) starts a backend at the first window and stops it
 *    at the last, renderer switches stop and restart it, and window
 *    compositing presents through it. Everything runs on the qel thread.
 *
 *    None --[first window / renderer switch: StartBackend]--> active
 *    active --[last window gone / before a switch / power-off]--> None
 */
#include <stdarg.h>
#include <string.h>

#include "bitvector.h"
#include "dynbuf.h"
#include "hwinMux.h"
#include "log.h"
#include "qelControlMgr.h"
#include "mxuser.h"
#include "qel.h"
#include "qelLock.h"
#include "qelRole.h"
#include "qelX.h"
#include "renderMain.h"
#include "swb.h"
#include "vm_assert.h"

namespace {

/* Renderer ids that decide which backends are wanted. */
constexpr int32_t kRendererGL = 4;
// Treated just like kRendererGL: either id makes StartBackend want the GL backend.
constexpr int32_t kRendererGLBasic = 5;
constexpr int32_t kRendererVK = 7;

// The state is plain static data with no lock of its own. SwitchBackend writes activeType while it
// holds the input and cursor position locks.
struct HWinMuxState {
   bool initialized;
   // Holds a type, not a pointer. HWinMuxActive resolves it through GetBackend on each call, so a
   // changed registration or test override takes effect at once, even while that type is active.
   int32_t activeType;
   // The backend gets this field's address in StartBackend. The multiplexer itself writes it only
   // in Init, so stopping a backend here does not reset it.
   uint8_t backendFlag;
   bool hostConnected;
   const HWinBackend *testBackends[HWIN_BACKEND_COUNT];
   // Kept apart from testBackends so that a null there reads as "no override" and the registered
   // backend shows through.
   bool testOverride[HWIN_BACKEND_COUNT];
   /* The GL and X11 backends lie above this layer: the program names them. */
   const HWinBackend *registered[HWIN_BACKEND_COUNT];
};

HWinMuxState mux = {false, HWIN_BACKEND_NONE, 0, false, {}, {}, {}};

// Indexed by backend type, so the order must match the HWIN_BACKEND ids, with one name for each id
// below HWIN_BACKEND_COUNT.
const char *const kTypeNames[] = {"MacOS", "VK", "GL", "DX12", "DXGI", "DX11", "GDI", "X11"};

// The format attribute sits on a separate declaration because GCC does not accept it after the
// parameter list of a definition. It lets the compiler check the arguments against fmt.
void
HWinMuxLog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

void
HWinMuxLog(const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   Log_LevelV(QEL_LogRouting(1), fmt, args);
   va_end(args);
}


const HWinBackend *
HWinMuxActive(void)
{
   return mux.activeType == HWIN_BACKEND_NONE ? nullptr : HWinMux_GetBackend(mux.activeType);
}


/* Calls fn for every SWB window in ascending id order. */
template <typename Fn>
void
HWinMuxForEachWindow(Fn fn)
{
   const BitVector *ids = SWBWindow_GetIdSet();
   if (ids == nullptr) {
      return;
   }
   uint32_t id = 0;
   // With ids 2 and 5 set, the search finds 2, goes on from 3 and finds 5. Without the increment
   // at the end of the loop it would find 2 again and never finish.
   while (BitVector_NextBit32(ids, id, true, &id)) {
      const SWBWindowRecord *record = SWBWindow_Lookup((int32_t)id);
      // An id without a record is skipped, so fn may count on a window that exists.
      if (record != nullptr) {
         fn(&record->def);
      }
      id++;
   }
}

} // namespace


const char *
HWinMux_TypeName(int32_t type)
{
   if (type == HWIN_BACKEND_NONE) {
      return "None";
   }
   if (type >= 0 && type < HWIN_BACKEND_COUNT) {
      return kTypeNames[type];
   }
   return "Invalid";
}


// Null means "not available", whether the type is out of range, unregistered or turned off by
// config. Callers need no other test before they try a backend.
const HWinBackend *
HWinMux_GetBackend(int32_t type)
{
   if (type < 0 || type >= HWIN_BACKEND_COUNT) {
      return nullptr;
   }
   // Checked before the config, so a test backend is used even for a type that config disables or
   // that has no registered slot.
   if (mux.testOverride[type]) {
      return mux.testBackends[type];
   }
   // Until the config is loaded its flags are not consulted, and a registered backend counts as
   // enabled.
   bool loaded = qelGlobals.configLoaded != 0;
   switch (type) {
   case HWIN_BACKEND_GL:
      return !loaded || qelGlobals.config.qel_enableGLPresentation ? mux.registered[type]
                                                                   : nullptr;
   case HWIN_BACKEND_X11:
      return !loaded || qelGlobals.config.qel_enableX11Presentation ? mux.registered[type]
                                                                    : nullptr;
   default:
      return nullptr;
   }
}


void
HWinMux_RegisterBackend(int32_t type, const HWinBackend *backend)
{
   // GetBackend reads the registered table for these two types only, so a registration for another
   // type would have no effect.
   VERIFY(type == HWIN_BACKEND_GL || type == HWIN_BACKEND_X11);
   mux.registered[type] = backend;
}


// Passing null ends the override and brings the normal lookup back for that type.
void
HWinMux_SetBackendForTest(int32_t type, const HWinBackend *backend)
{
   VERIFY(type >= 0 && type < HWIN_BACKEND_COUNT);
   mux.testOverride[type] = backend != nullptr;
   mux.testBackends[type] = backend;
}


void
HWinMux_LogBackends(const char *label, const bool *wanted)
{
   // Leaves before the line is built, so the backends are not looked up for a message nobody will
   // see.
   if (!Log_IsLevelEnabled(QEL_LogRouting(1))) {
      return;
   }
   DynBuf *line = Log_NewDynBuf();
   Log_DynBufPrintf(line, "QEL-HWinMux: %s: ", label);
   for (int32_t type = 0; type < HWIN_BACKEND_COUNT; type++) {
      if (HWinMux_GetBackend(type) != nullptr && (wanted == nullptr || wanted[type])) {
         Log_DynBufPrintf(line, "%s ", kTypeNames[type]);
      }
   }
   Log_DynBufPrintf(line, "\n");
   Log_FromDynBuf(line, QEL_LogRouting(1));
}


// Resets activeType without stopping anything, so no backend may be running when this is called.
void
HWinMux_Init(void)
{
   mux.activeType = HWIN_BACKEND_NONE;
   mux.backendFlag = 0;
   mux.initialized = true;
   QEL_SetPendingEventHandler(9, HWinMux_ProcessPending);
   HWinMux_LogBackends("Init", nullptr);
}


// Only clears the flag, which makes RestartIfWindows do nothing and lets a None to None switch
// return early. Stopping the backend is the job of PowerOff.
void
HWinMux_Exit(void)
{
   mux.initialized = false;
}


void
HWinMux_PowerOn(void)
{
   HWinMux_LogBackends("PowerOn", nullptr);
   /* Slot 0 of the window listeners: the multiplexer hears of every window first. */
   SWBWindow_SetListener(SWB_WINDOW_LISTENER_MUX, HWinMux_OnWindowEvent);
}


void
HWinMux_PowerOff(void)
{
   HWinMux_SwitchBackend(HWIN_BACKEND_NONE);
}


// Tries the wanted backends in ascending type order until one starts. X11 is wanted with every
// renderer and is the fallback. With renderer 7, VK and X11 are wanted, but GetBackend gives no VK
// backend unless a test supplies one, so X11 is tried. With renderer 4, GL comes before X11.
void
HWinMux_StartBackend(void)
{
   bool wanted[HWIN_BACKEND_COUNT] = {};
   int32_t renderer = RenderMain_GetCurrentRenderer();
   wanted[HWIN_BACKEND_GL] = renderer == kRendererGL || renderer == kRendererGLBasic;
   wanted[HWIN_BACKEND_VK] = renderer == kRendererVK;
   wanted[HWIN_BACKEND_X11] = true;
   HWinMux_LogBackends("StartBackend", wanted);

   for (int32_t type = 0; type < HWIN_BACKEND_COUNT; type++) {
      if (!wanted[type] || HWinMux_GetBackend(type) == nullptr) {
         continue;
      }
      // A failed switch leaves the active type at None, so the next candidate starts from a clean
      // None state.
      if (HWinMux_SwitchBackend(type)) {
         Log_Info("QEL-HWinMux: Started %s presentation backend.\n", kTypeNames[type]);
         break;
      }
      HWinMuxLog("QEL-HWinMux: Failed to start %s presentation backend.\n", kTypeNames[type]);
   }
   if (mux.activeType == HWIN_BACKEND_NONE) {
      // Reached when no wanted backend is available or when each one tried has failed. Windows
      // could not be shown, so this is fatal.
      Panic("QEL-HWinMux: Failed to start a presentation backend.\n");
   }
}


void
HWinMux_RestartIfWindows(void)
{
   /* Renderer selection also runs in programs (and tests) without windows. */
   if (mux.initialized && SWB_GetWindowCount() > 0) {
      HWinMux_StartBackend();
   }
}


// Moves all existing windows from the old backend to the new one. The old one is told first, then
// the new one starts and learns every window, and only then is the old one undefined and stopped.
// Returns true if the requested type is active at the end, which for None is always the case.
bool
HWinMux_SwitchBackend(int32_t type)
{
   int32_t oldType = mux.activeType;
   bool ok;

   // Nothing to do before Init or after Exit, so this returns without touching the locks.
   if (!mux.initialized && type == HWIN_BACKEND_NONE && oldType == HWIN_BACKEND_NONE) {
      return true;
   }

   // The input lock is taken before the cursor position lock and released after it. Other code
   // that needs both must keep this order to avoid a deadlock.
   MXUser_AcquireExclLock(qelLocks.qelInputLock);
   MXUser_AcquireExclLock(qelLocks.qelCursorPosLock);
   HWinMuxLog("QEL-HWinMux: Start switch from type %s to %s\n", HWinMux_TypeName(oldType),
              HWinMux_TypeName(type));
   if (type == oldType) {
      ok = true;
   } else {
      const HWinBackend *old = HWinMuxActive();
      if (old != nullptr) {
         if (old->WindowChanged != nullptr) {
            HWinMuxForEachWindow([old](const SWBWindow *w) { old->WindowChanged(w, 6, nullptr); });
         }
         /* The old handles die with the old backend: a UI must not find them in the database. */
         if (swbUpcalls.removeLocalConsole != nullptr) {
            swbUpcalls.removeLocalConsole(nullptr);
         }
      }

      const HWinBackend *next = type == HWIN_BACKEND_NONE ? nullptr : HWinMux_GetBackend(type);
      bool started = false;
      if (next != nullptr && next->StartBackend != nullptr) {
         started = next->StartBackend(&mux.backendFlag, nullptr);
      }
      // Each step below finishes for all windows before the next begins, so every window has been
      // through DefineWindow before the first WindowChanged call, and handles are asked for last.
      if (started) {
         if (next->DefineWindow != nullptr) {
            HWinMuxForEachWindow([next](const SWBWindow *w) {
               // A window that fails here is logged and the switch goes on, so one bad window does
               // not cost the others their backend.
               if (!next->DefineWindow(w, 5, nullptr)) {
                  Log_Info("QEL-HWinMux: Failed PreDefineWindow (QELWindowId=%d)\n", (int)w->id);
               }
            });
         }
         if (next->WindowChanged != nullptr) {
            HWinMuxForEachWindow([next](const SWBWindow *w) { next->WindowChanged(w, 5, nullptr); });
         }
         if (next->GetWindowHandles != nullptr) {
            HWinMuxForEachWindow([next](const SWBWindow *w) {
               // Both start at zero, so a backend that fills in nothing is reported as handle 0.
               // notifyHostWindow hears of that too, while updateLocalConsole is called only for a
               // real handle.
               uint64_t native = 0, backend = 0;
               next->GetWindowHandles(w->id, &native, &backend, nullptr);
               if (swbUpcalls.notifyHostWindow != nullptr) {
                  swbUpcalls.notifyHostWindow(w->id, w->hostWindow, backend);
               }
               if (backend != 0 && swbUpcalls.updateLocalConsole != nullptr) {
                  swbUpcalls.updateLocalConsole(w->hostWindow, backend);
               }
            });
         }
      }

      // Runs even if the new backend failed to start. The old one is never kept as a fallback.
      if (old != nullptr) {
         if (old->UndefineWindow != nullptr) {
            HWinMuxForEachWindow([old](const SWBWindow *w) { old->UndefineWindow(w, nullptr); });
         }
         if (old->StopBackend != nullptr) {
            old->StopBackend(oldType, nullptr);
         }
      }

      ok = type == HWIN_BACKEND_NONE || started;
      // After a failed start the old backend is already stopped, so the state must become None and
      // not go back to oldType.
      mux.activeType = ok ? type : HWIN_BACKEND_NONE;
   }
   HWinMuxLog("QEL-HWinMux: End switch from type %s to %s (success=%d)\n",
              HWinMux_TypeName(oldType), HWinMux_TypeName(mux.activeType), ok ? 1 : 0);
   MXUser_ReleaseExclLock(qelLocks.qelCursorPosLock);
   MXUser_ReleaseExclLock(qelLocks.qelInputLock);
   return ok;
}


void
HWinMux_OnWindowEvent(const SWBWindowRecord *record, uint32_t flags)
{
   const SWBWindow *window = &record->def;
   // Taken before StartBackend can change it. A backend started by this very event has already
   // heard of the window in the switch, and the null kept here stops it from getting the event a
   // second time.
   const HWinBackend *atStart = HWinMuxActive();

   if ((flags & (SWB_WINDOW_EVENT_DEFINED | SWB_WINDOW_EVENT_DEST)) != 0) {
      if (atStart == nullptr && (flags & SWB_WINDOW_EVENT_DEFINED) != 0) {
         if (QELX_CheckExtensions()) {
            mux.hostConnected = true;
            /* The new backend gets this window through the switch's define pass. */
            HWinMux_StartBackend();
            if (mux.activeType == HWIN_BACKEND_NONE) {
               Log_Info("QEL-HWinMux: Failed to define window: No HWin backend available\n");
            }
         } else {
            Log_Info("QEL-HWinMux: Failed HostConnect\n");
            mux.hostConnected = false;
            Log_Info("QEL-HWinMux: Failed to define window: No HWin backend available\n");
         }
      } else if (atStart == nullptr) {
         Log_Info("QEL-HWinMux: Failed to define window: No HWin backend available\n");
      } else if (atStart->DefineWindow != nullptr) {
         atStart->DefineWindow(window, flags & 0x21, nullptr);
      }
   }

   if (atStart != nullptr) {
      // Looked up again after DefineWindow, so the event goes to whatever is active now.
      const HWinBackend *active = HWinMuxActive();
      if (active != nullptr && active->WindowChanged != nullptr) {
         active->WindowChanged(window, flags, nullptr);
      }
   }

   if ((flags & SWB_WINDOW_EVENT_DESTROYED) != 0) {
      const HWinBackend *active = HWinMuxActive();
      if (active != nullptr && active->UndefineWindow != nullptr) {
         active->UndefineWindow(window, nullptr);
      }
      // Stopping waits until the count is zero, so destroying one of several windows leaves the
      // backend running for the rest.
      if (SWB_GetWindowCount() == 0) {
         HWinMux_SwitchBackend(HWIN_BACKEND_NONE);
         /*
          * Before the console's connection closes: the ungrab gives the
          * host X server its modifier map and key repeat back on it.
          */
         if (swbUpcalls.requestUngrab != nullptr) {
            swbUpcalls.requestUngrab(true);
         }
         if (mux.hostConnected) {
            QELX_HostDisconnect();
            // Cleared so that the disconnect runs once for each connection. The next first window
            // goes through QELX_CheckExtensions again.
            mux.hostConnected = false;
         }
      }
   }
}


int32_t
HWinMux_FindWindowByHandle(uint64_t handle)
{
   const HWinBackend *active = HWinMuxActive();
   if (active == nullptr || active->FindWindowByHandle == nullptr) {
      return -1;
   }
   return active->FindWindowByHandle(handle, nullptr);
}


void
HWinMux_GetWindowHandles(uint32_t windowId, uint64_t *outNative, uint64_t *outBackend)
{
   *outNative = 0;
   *outBackend = 0;
   const HWinBackend *active = HWinMuxActive();
   if (active != nullptr && active->GetWindowHandles != nullptr) {
      // A backend may have written one of the values before it failed, so both are zeroed again
      // and the caller never sees half a result.
      if (!active->GetWindowHandles(windowId, outNative, outBackend, nullptr)) {
         *outNative = 0;
         *outBackend = 0;
      }
   }
}


// False means that nothing was presented, either because the window is not rendering or because no
// active backend can present.
bool
HWinMux_PresentWindow(const SWBWindow *window, int32_t surfaceId, const Region *damage)
{
   if ((window->flags & SWB_WINDOW_IS_RENDERING) == 0) {
      return false;
   }
   const HWinBackend *active = HWinMuxActive();
   if (active == nullptr || active->PresentWindow == nullptr) {
      return false;
   }
   return active->PresentWindow(window, surfaceId, damage, nullptr);
}


void
HWinMux_ProcessPending(bool svgaThread)
{
   (void)svgaThread;
   // Held across both the lookup and the call. RenderMain_BeginSwitch stops the backend under the
   // same lock, so it cannot go away in between.
   QELLock_Acquire();
   const HWinBackend *active = HWinMuxActive();
   if (active != nullptr && active->ProcessPending != nullptr) {
      active->ProcessPending(mux.activeType, nullptr);
   }
   QELLock_Release();
}


int32_t
HWinMux_GetActiveType(void)
{
   return mux.activeType;
}


uint8_t
HWinMux_GetBackendFlag(void)
{
   return mux.backendFlag;
}
