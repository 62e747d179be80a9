/*
 * qel.cpp --
 *
 *    The display core: the order in which its modules are initialised and
 *    exited (main thread) and powered on and off (qel thread), the
 *    periodic tick, the pending-event word, and the small services other
 *    modules call (keyboard LEDs, typematic rates, host clipboard buffer,
 *    moving the pointer into a window, hot-key text, user-input time).
 *
 *    Modules that land later add their calls to these sequences at the
 *    places their names hold in the order.
 */
#include <algorithm>
#include <atomic>
#include <cpuid.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "GLRenderer.h"
#include "glBasic.h"
#include "glHost.h"
#include "glWindow.h"
#include "hostinfo.h"
#include "hwinMux.h"
#include "log.h"
#include "msg.h"
#include "poll.h"
#include "qel.h"
#include "qelConsoleMgr.h"
#include "qelControlMgr.h"
#include "qelFrame.h"
#include "qelKeyBindingMgr.h"
#include "qelVmdb.h"
#include "qelVmdbX11.h"
#include "qelGrab.h"
#include "qelInput.h"
#include "qelLock.h"
#include "qelMemMgr.h"
#include "qelPoll.h"
#include "qelRecordOps.h"
#include "qelRole.h"
#include "qelRoleRemote.h"
#include "qelScreenShot.h"
#include "qelThread.h"
#include "qvncClient.h"
#include "qelX.h"
#include "renderMain.h"
#include "renderOps.h"
#include "soundlib.h"
#include "str.h"
#include "swb.h"
#include "swbWinComp.h"
#include "vkrRenderOps.h"
#include "vm_assert.h"
#include "winBSOD.h"
#include "x11Backend.h"
#include "xconnection.h"

namespace {

template <typename T>
std::atomic_ref<T>
QELAtomic(T &v)
{
   return std::atomic_ref<T>(v);
}

uint32_t
QELComputeCPUFeatures(void)
{
   unsigned eax, ebx, ecx, edx;
   uint32_t w = QEL_CPU_COMPUTED;
   if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
      if (edx & (1u << 26)) w |= QEL_CPU_SSE2;
      if (ecx & (1u << 9)) w |= QEL_CPU_SSSE3;
      if (ecx & (1u << 19)) w |= QEL_CPU_SSE41;
   }
   return w;
}

void
QELPeriodicTick(void *clientData)
{
   (void)clientData;
   QELLock_Acquire();
   qelGlobals.tickCount++;
   int32_t timeout = qelGlobals.config.qel_screenSaverTimeout;
   if (timeout != 0 && QELGrab_IsGrabbed() &&
       (QEL_NowUS() - QEL_LastUserInputTime()) / 1000000 > (uint64_t)timeout) {
      QELGrab_RequestUngrab(true);
   }
   QEL_RecordTime(&qelGlobals.lastTickUS);
   QELGrab_ReleaseOnStall();
   QELRemoteMgr_Tick();
   QELLock_Release();
   /* Keeps the host screen saver away while input is grabbed. */
   QELX_NudgePointer();
   /* The client takes its own lock; its ping need not hold up the core. */
   QELRole_PeriodicTick();
}

} // namespace


/* ---- lifecycle ---- */

void
QEL_RegisterLayers(void)
{
   /* Renderer selection lies below the GL renderers and Vulkan. */
   RenderMain_RegisterTable(RENDERMAIN_GLRENDERER, &glRenderOps);
   RenderMain_RegisterTable(RENDERMAIN_GLBASIC, &glBasicOps);
   RenderMain_RegisterTable(RENDERMAIN_VKRENDERER, &vkrRenderOps);
   /* The presentation multiplexer lies below its GL and X11 backends. */
   HWinMux_RegisterBackend(HWIN_BACKEND_GL, &glWindowBackend);
   HWinMux_RegisterBackend(HWIN_BACKEND_X11, &x11BackendRecord);
   /* The hook records of every layer that calls up, from qelHooks.def. */
   QEL_InstallHooks();
}


bool
QEL_Init(void)
{
   QEL_RegisterLayers();
   QEL_CheckHooks();
   QELLock_Init();
   QELMsgQueue_Init();

   QELGLLock_Acquire();
   QELLock_Acquire();
   qelGlobals.rendererSwitchInProgress = false;
   QELMemMgr_Init();
   if (!QELControlMgr_Init()) {
      QELLock_Release();
      QELGLLock_Release();
      return false;
   }
   QELLock_Release();
   QELGLLock_Release();
   if (!QELRoleRemote_InitVmdb()) {
      return false;
   }

   bool ok = QELRoleCommon_Init();
   HWinMux_Init();
   SWB_Init();
   ok = QELX_Init() && ok;
   return QELRemoteMgr_Init() && ok;
}


void
QEL_Exit(void)
{
   QELGLLock_Acquire();
   QELLock_Acquire();
   QELRemoteMgr_Exit();
   QELX_Exit();
   SWB_Exit();
   HWinMux_Exit();
   QELVmdb_Exit();
   QELRoleRemote_ExitVmdb();
   QELControlMgr_Exit();
   QELMemMgr_Exit();
   QELLock_Release();
   QELGLLock_Release();
   QELMsgQueue_Exit();
   QELLock_Exit();
}


bool
QEL_PowerOn(void)
{
   Log_Info("QEL PowerOn\n");
   QELConfig_Load();
   qelGlobals.poweredOn = false;
   qelGlobals.started = false;
   qelGlobals.qelThreadInLoop = false;
   QELAtomic(qelGlobals.pendingEvents).store(0);

   QELThread_Create();
   if (qelGlobals.threadsCreated) {
      QELThread_SignalQELStage(QEL_STAGE_POWERED_ON);
      QELThread_WaitQELStage(QEL_STAGE_POWERED_ON);
   }
   if (!qelGlobals.poweredOn) {
      QELMsg_Post(MSG_ERROR, "@&!*@*@(msg.qel.powerOnFailed)Failed to initialize "
                  "mouse-keyboard-screen control.\n");
      QEL_PowerOffThreads();
   }
   QELMsgQueue_Deliver();
   return qelGlobals.poweredOn;
}


void
QEL_Start(void)
{
   QELLock_Acquire();
   qelGlobals.started = true;
   QELLock_Release();
   QELThread_Release();
}


void
QEL_PowerOffThreads(void)
{
   if (qelGlobals.threadsCreated) {
      QELThread_Stop();
      QELThread_SignalQELStage(QEL_STAGE_POWER_OFF);
      QELThread_WaitQELStage(QEL_STAGE_POWER_OFF);
      QELThread_Join();
      qelGlobals.threadsCreated = false;
   }
   qelGlobals.started = false;
}



bool
QEL_ThreadPowerOn(void)
{
   bool ok = false;

   QEL_Log(1, "QEL: QEL ThreadPowerOn\n");
   QELPoll_Init();
   if (qelGlobals.cpuFeatures == 0) {
      qelGlobals.cpuFeatures = QELComputeCPUFeatures();
   }
   QEL_Log(0, "QEL: SSE2=%d, SSSE3=%d, SSE4_1=%d\n", 1,
           (qelGlobals.cpuFeatures & QEL_CPU_SSSE3) != 0,
           (qelGlobals.cpuFeatures & QEL_CPU_SSE41) != 0);
   SoundMux_Init(2000);

   QELGLLock_Acquire();
   QELHostEventsLock_Acquire();
   QELLock_Acquire();

   QELMemMgr_PowerOn();
   QELConsoleMgr_Init();
   SWB_PowerOn();

   /* LED delivery budget, grab defaults and hot-key groups. */
   qelGlobals.ledBudget = QEL_LED_BUDGET_MAX;
   qelGlobals.ledRefillTimeMS = QEL_NowUS() / 1000;
   QELAtomic(qelGlobals.ledRetry).store(0);
   const QELConfigBlock *c = &qelGlobals.config;
   qelGlobals.grabPrefs.motionUngrab = c->qel_defaultMotionUngrab;
   qelGlobals.grabPrefs.motionGrab = c->qel_defaultMotionGrab;
   qelGlobals.grabPrefs.grabOnKeyPress = c->qel_defaultGrabOnKeyPress;
   qelGlobals.grabPrefs.grabOnMouseClick = c->qel_defaultGrabOnMouseClick;
   qelGlobals.grabPrefs.hideCursorOnUngrab = c->qel_defaultHideCursorOnUngrab;
   qelGlobals.grabPrefs.ungrabIfObscured = c->qel_defaultUngrabIfObscured;
   qelGlobals.grabPrefs.allowKeyboardUngrab = c->keyboardUngrabAllowed;
   qelGlobals.grabPrefs.delayGUIKeyUp = c->qel_defaultDelayGUIKeyUp;
   qelGlobals.grabPrefs.hostShortcutsAreEnabled = c->qel_defaultHostShortcutsAreEnabled;
   qelGlobals.hotKeyGroups[0] = 0x19;
   qelGlobals.hotKeyGroups[1] = 0;
   qelGlobals.hotKeyGroups[2] = 0x19;
   qelGlobals.hotKeyGroups[3] = 0;

   /* Clipboard buffer state. */
   qelGlobals.clipboardLength = 0;
   qelGlobals.clipboardState = QEL_CLIPBOARD_IDLE;
   qelGlobals.clipboardReadPos = 0;

   QELFrame_PowerOn();
   /* Input before the role, whose queue it feeds. */
   QELInput_PowerOn();
   /* Host input after the input main module: host keys, backdoor pointer, mouse, keyboard. */
   QELHostKey_PowerOn();
   QELBackdoorPtr_PowerOn();
   QELGrab_PowerOn();

   QEL_Log(0, "QEL: Powering on QELRole\n");
   QELRenderOps_PowerOn();
   /* The render-ops layer lies below the screens: it learns their changes from here. */
   SWBScreen_SetListener(SWB_SCREEN_LISTENER_RENDER_RECORD, RenderRecord_OnScreenEvent);
   bool rendererUp = false;
   if (QELRoleRemote_PowerOn()) {
      QELX_PowerOn();
      HWinMux_PowerOn();
      /*
       * The host devices need the console display the X layer connected.
       * Without either of them the core cannot take input: power-on fails.
       */
      bool devicesUp = QELMouse_PowerOn();
      if (!devicesUp) {
         Log_Warning("QEL: Failed to power on the host mouse.\n");
      } else if (!(devicesUp = QELKeyboard_PowerOn())) {
         Log_Warning("QEL: Failed to power on the host keyboard.\n");
      }
      if (devicesUp) {
         /* The renderer starts with the GL lock only, so it may take the others itself. */
         QELLock_Release();
         QELHostEventsLock_Release();
         rendererUp = RenderMain_PowerOn();
         QELHostEventsLock_Acquire();
         QELLock_Acquire();
      }
   }
   if (rendererUp) {
      SWBWinComp_PowerOn();
      WinBSOD_PowerOn();
      SWBCursor_PowerOn();
      SWBScreenComp_PowerOn();
      QELScreenShotMgr_Init();
      QELControlMgr_PowerOn();
      /*
       * The database glue and the key bindings come last, once the role
       * handed its contexts over, and before the X connection, which may
       * read its authority from the database. A core started without a
       * parent's database (no component path) has neither; one whose
       * database cannot serve them cannot be driven, and fails.
       */
      bool glueUp =
         QELVmdb_GetComponentPath()[0] == '\0' || (QELVmdb_PowerOn() && QELKeyBindingMgr_PowerOn());
      /*
       * The console's X connection is made while the guest's screen is
       * awaited, once the core runs on its own threads.
       */
      if (qelGlobals.threadsCreated) {
         XConnection_StartEarlyOpen();
      }
      QEL_RecordTime(&qelGlobals.lastTickUS);
      /* The screen-saver ungrab counts from power-on until the first input. */
      QEL_NoteUserInput();
      qelGlobals.poweredOn = true;
      Poll_AddCallback(POLL_CS_MAIN, 0x23, QELPeriodicTick, NULL, PollEventRealTime,
                       1000000, NULL);
      if (glueUp) {
         QEL_PostPendingEvents(0x1);
         QEL_Log(1, "QEL: Finished QEL ThreadPowerOn\n");
         ok = true;
      }
   }

   QELLock_Release();
   QELHostEventsLock_Release();
   QELGLLock_Release();
   qelGlobals.poweredOn = ok;
   return ok;
}


void
QEL_PowerOff(void)
{
   QELGLLock_Acquire();
   QELHostEventsLock_Acquire();
   QELLock_Acquire();
   qelGlobals.poweredOn = false;
   Poll_RemoveCallback(POLL_CS_MAIN, 0x23, QELPeriodicTick, NULL, PollEventRealTime);
   QELRemoteMgr_PowerOff();
   QELKeyBindingMgr_PowerOff();
   QELVmdb_PowerOff();
   QELConsoleMgr_DestroyAll();
   SWBScreen_DestroyAll();
   QELMemMgr_Free(QELMemKind_Clipboard, qelGlobals.clipboardBuffer);
   qelGlobals.clipboardBuffer = NULL;
   qelGlobals.clipboardLength = 0;
   qelGlobals.clipboardState = QEL_CLIPBOARD_IDLE;
   qelGlobals.clipboardReadPos = 0;
   QELControlMgr_PowerOff();
   QELScreenShotMgr_Exit();
   SWBScreenComp_PowerOff();
   SWBCursor_PowerOff();
   HWinMux_PowerOff();
   QELHostEventsLock_Release();
   WinBSOD_PowerOff();
   SWBWinComp_PowerOff();
   QELLock_Release();
   RenderMain_PowerOff();
   QELLock_Acquire();
   QELGrab_PowerOff();
   QELKeyboard_PowerOff();
   QELMouse_PowerOff();
   QELX_PowerOff();
   QELBackdoorPtr_PowerOff();
   QELHostKey_PowerOff();
   QELInput_PowerOff();
   QELRoleRemote_PowerOff();
   SWBScreen_SetListener(SWB_SCREEN_LISTENER_RENDER_RECORD, NULL);
   QELRenderOps_PowerOff();
   QELFrame_PowerOff();
   SWB_PowerOff();
   QELConsoleMgr_Exit();
   QELMemMgr_PowerOff();
   QELPoll_Exit();
   QELConfig_Unload();
   QELLock_Release();
   QELGLLock_Release();
   SoundMux_Exit();
   Log_Info("QEL PowerOff\n");
}


void
QEL_RequestExit(void)
{
   QELRoleMain_RequestExit();
}


/* ---- services ---- */

static void QELDeliverLEDs(void *clientData);

static void
QELScheduleLEDs(int64_t delayUS)
{
   if (QELAtomic(qelGlobals.ledRetry).fetch_add(1) == 0) {
      Poll_AddCallback(POLL_CS_MAIN, 0x22, QELDeliverLEDs, NULL, PollEventRealTime,
                       delayUS, NULL);
   }
}


static void
QELDeliverLEDs(void *clientData)
{
   (void)clientData;
   QELLock_Acquire();
   QELAtomic(qelGlobals.ledRetry).store(0);
   uint32_t requested = QELAtomic(qelGlobals.ledRequested).load();
   if (qelGlobals.ledDeliveredOnce && qelGlobals.ledDelivered == requested) {
      QELLock_Release();
      return;
   }
   if (qelGlobals.ledBudget == 0) {
      uint64_t now = QEL_NowUS() / 1000;
      uint64_t elapsed = now - qelGlobals.ledRefillTimeMS;
      if (elapsed > 9999) {
         qelGlobals.ledRefillTimeMS = now;
         uint64_t budget = (uint64_t)qelGlobals.ledBudget + elapsed / 10000;
         qelGlobals.ledBudget = budget > QEL_LED_BUDGET_MAX ? QEL_LED_BUDGET_MAX : (int32_t)budget;
      }
   }
   if (qelGlobals.ledBudget > 0) {
      qelGlobals.ledDelivered = requested;
      qelGlobals.ledBudget--;
      qelGlobals.ledDeliveredOnce = true;
      QELConsoleMgr_SetLEDs(requested);
   } else {
      QELScheduleLEDs(10000);
   }
   QELLock_Release();
}


void
QEL_PostKeyboardLEDState(uint32_t state)
{
   QELAtomic(qelGlobals.ledRequested).store(state);
   QELScheduleLEDs(0);
}


static void
QELApplyTypematic(void *clientData)
{
   (void)clientData;
   QELLock_Acquire();
   QELAtomic(qelGlobals.typematicApplyScheduled).store(0);
   QELConsoleMgr_SetTypematic(qelGlobals.typematicEffectiveDelay,
                              qelGlobals.typematicEffectivePeriod);
   QELLock_Release();
}


static uint32_t
QELMax3(uint32_t a, uint32_t b, uint32_t c)
{
   uint32_t m = a > b ? a : b;
   return m > c ? m : c;
}


void
QEL_SetTypematicRates(uint32_t delayUS, uint32_t periodUS)
{
   qelGlobals.typematicDelay = delayUS;
   qelGlobals.typematicPeriod = periodUS;
   qelGlobals.typematicEffectiveDelay =
      QELMax3(delayUS, (uint32_t)qelGlobals.config.qel_minTypematicDelayUS,
              qelGlobals.typematicRemoteMinDelay);
   qelGlobals.typematicEffectivePeriod =
      QELMax3(periodUS, (uint32_t)qelGlobals.config.qel_minTypematicPeriodUS,
              qelGlobals.typematicRemoteMinPeriod);
   QEL_Log(3, "QEL: Setting typematic rates: delay=%u, period=%u\n",
           qelGlobals.typematicEffectiveDelay, qelGlobals.typematicEffectivePeriod);
   uint8_t expected = 0;
   if (QELAtomic(qelGlobals.typematicApplyScheduled).compare_exchange_strong(expected, 1)) {
      Poll_AddCallback(POLL_CS_MAIN, 0x22, QELApplyTypematic, NULL, PollEventRealTime, 0,
                       NULL);
   }
}


void
QEL_SetRemoteTypematicMinimums(uint32_t delayUS, uint32_t periodUS)
{
   qelGlobals.typematicRemoteMinDelay = delayUS;
   qelGlobals.typematicRemoteMinPeriod = periodUS;
}


static void
QELEnsureClipboardBuffer(void)
{
   if (qelGlobals.clipboardBuffer == NULL) {
      qelGlobals.clipboardBuffer =
         (char *)QELMemMgr_Calloc(QELMemKind_Clipboard, 1, QEL_CLIPBOARD_BUFFER_SIZE);
   }
}


void
QEL_SetHostSelection(const char *text, size_t length)
{
   if (!QELConsoleMgr_HasConsoles()) {
      Log_Warning("QEL set host selection: host GUI not available?!\n");
      return;
   }
   QELEnsureClipboardBuffer();
   size_t n = length < QEL_CLIPBOARD_MAX_TEXT ? length : QEL_CLIPBOARD_MAX_TEXT;
   memcpy(qelGlobals.clipboardBuffer, text, n);
   qelGlobals.clipboardBuffer[n] = '\0';
   qelGlobals.clipboardLength = (uint32_t)n;
   qelGlobals.clipboardState = QEL_CLIPBOARD_IDLE;
   QELX_SetClipboardOwner();
}


void
QEL_BeginHostSelection(size_t length)
{
   if (qelGlobals.clipboardState == QEL_CLIPBOARD_RECEIVING && qelGlobals.clipboardLength != 0 &&
       qelGlobals.clipboardReadPos < qelGlobals.clipboardLength) {
      return;   /* a transfer to the guest is running */
   }
   QELEnsureClipboardBuffer();
   size_t n = length < QEL_CLIPBOARD_MAX_TEXT ? length : QEL_CLIPBOARD_MAX_TEXT;
   qelGlobals.clipboardLength = (uint32_t)n;
   qelGlobals.clipboardReadPos = 0;
   qelGlobals.clipboardBuffer[n] = '\0';
   qelGlobals.clipboardState = n == 0 ? QEL_CLIPBOARD_IDLE : QEL_CLIPBOARD_RECEIVING;
   if (n == 0 && QELConsoleMgr_HasConsoles()) {
      QELX_SetClipboardOwner();
   }
}


bool
QEL_WarpPointerIntoWindow(uint32_t *windowId, Point *windowPoint, bool clamp)
{
   Point host = { 0, 0 };
   QELX_GetPointerPosition(&host.x, &host.y);
   uint32_t flags = 0;
   SWBWindow window;
   if (!SWB_FindWindowAtHostPoint(&host, windowId, windowPoint, &flags) ||
       !SWB_GetWindowCopy(*windowId, &window)) {
      return false;
   }
   /*
    * Inside a window, yet not seen over this one (covered, or a relative
    * mouse): the pointer stays where it is.
    */
   if (!SWB_IsPointInUngrabRegion(*windowId, windowPoint) &&
       !QELX_PointerOverWindow(*windowId) && (flags & SWB_HOSTPOINT_IN_ANY) != 0) {
      return true;
   }
   const Rect &r = window.destRect;
   if (Rect_IsEmpty(&r)) {
      *windowPoint = Point{ r.left, r.top };
   } else if (clamp) {
      windowPoint->x = std::clamp(windowPoint->x, r.left, r.right - 1);
      windowPoint->y = std::clamp(windowPoint->y, r.top, r.bottom - 1);
   } else {
      *windowPoint = Point{ r.left + (r.right - r.left) / 2, r.top + (r.bottom - r.top) / 2 };
   }
   QELX_WarpPointer(*windowId, windowPoint);
   return true;
}


void
QEL_FormatHotKeyPrefix(char *buf, size_t bufSize)
{
   static const char *const kNames[4][3] = {
      { "@&!*@*@(msg.key.ctrl)Ctrl", "@&!*@*@(msg.key.rightCtrl)Right Ctrl",
        "@&!*@*@(msg.key.leftCtrl)Left Ctrl" },
      { "@&!*@*@(msg.key.shift)Shift", "@&!*@*@(msg.key.rightShift)Right Shift",
        "@&!*@*@(msg.key.leftShift)Left Shift" },
      { "@&!*@*@(msg.key.alt)Alt", "@&!*@*@(msg.key.rightAlt)Right Alt",
        "@&!*@*@(msg.key.leftAlt)Left Alt" },
      { "@&!*@*@(msg.key.win)Win", "@&!*@*@(msg.key.rightWin)Right Win",
        "@&!*@*@(msg.key.leftWin)Left Win" },
   };
   if (bufSize == 0) {
      return;
   }
   buf[0] = '\0';
   auto append = [&](const char *id) {
      char *name = Msg_GetString(id);
      size_t used = strlen(buf);
      Str_Snprintf(buf + used, bufSize - used, "%s-", name != NULL ? name : "");
      buf[bufSize - 1] = '\0';
      free(name);
   };
   for (int g = 0; g < 4; g++) {
      uint8_t bits = qelGlobals.hotKeyGroups[g];
      if (bits & QEL_HOTKEY_EITHER) {
         if (bits & (QEL_HOTKEY_LEFT | QEL_HOTKEY_RIGHT)) {
            append(kNames[g][0]);
         }
      } else {
         if (bits & QEL_HOTKEY_RIGHT) {
            append(kNames[g][1]);
         }
         if (bits & QEL_HOTKEY_LEFT) {
            append(kNames[g][2]);
         }
      }
   }
}
