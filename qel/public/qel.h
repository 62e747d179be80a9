/*
 * qel.h --
 *
 *    The display core: its one global record QELGlobals, the module
 *    lifecycle (init and exit on the main thread, power-on and power-off
 *    on the qel thread), the pending-event word drained on the svga or
 *    qel thread, and the small services (keyboard LEDs, typematic rates,
 *    host clipboard buffer, hot-key text, user-input time).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qelConfigKeys.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QEL_NUM_LOG_MODULES 15
#define QEL_CLIPBOARD_BUFFER_SIZE 65444
#define QEL_CLIPBOARD_MAX_TEXT 65436
#define QEL_LED_BUDGET_MAX 100

typedef enum QELClipboardState {
   QEL_CLIPBOARD_IDLE = 0,
   QEL_CLIPBOARD_RECEIVING = 1,
} QELClipboardState;

/* Hot-key modifier group bits: left key, right key, either key. */
#define QEL_HOTKEY_LEFT 0x01
#define QEL_HOTKEY_RIGHT 0x04
#define QEL_HOTKEY_EITHER 0x10

typedef struct QELGlobals {
   /* Lifecycle flags. */
   uint8_t exitRequested;
   uint8_t qelThreadInLoop;
   uint8_t poweredOn;
   uint8_t threadsCreated;
   uint8_t started;
   uint8_t threadsStopped;
   uint8_t configLoaded;

   QELConfigBlock config;

   uint32_t logLevels[QEL_NUM_LOG_MODULES];

   /* Grab preferences seeded from the configuration at power-on. */
   struct {
      bool motionUngrab;
      bool motionGrab;
      bool grabOnKeyPress;
      bool grabOnMouseClick;
      bool hideCursorOnUngrab;
      bool ungrabIfObscured;
      bool allowKeyboardUngrab;
      int32_t delayGUIKeyUp;
      bool hostShortcutsAreEnabled;
   } grabPrefs;

   /* Pending events. */
   uint8_t pendingScheduled;
   uint32_t pendingEvents;

   /* Keyboard LED delivery. */
   uint32_t ledRequested;
   uint32_t ledDelivered;
   bool ledDeliveredOnce;
   int32_t ledBudget;
   uint64_t ledRefillTimeMS;
   uint32_t ledRetry;

   /* Typematic rates, microseconds. */
   uint32_t typematicDelay;
   uint32_t typematicPeriod;
   uint32_t typematicRemoteMinDelay;
   uint32_t typematicRemoteMinPeriod;
   uint32_t typematicEffectiveDelay;
   uint32_t typematicEffectivePeriod;
   uint8_t typematicApplyScheduled;

   /* Host clipboard buffer. */
   char *clipboardBuffer;
   uint32_t clipboardLength;
   uint32_t clipboardState;   /* a QELClipboardState */
   uint32_t clipboardReadPos;

   /* Hot-key modifier groups: Ctrl, Shift, Alt, Win. */
   uint8_t hotKeyGroups[4];
   /* The UI's switches of the hot-key default bindings. */
   bool disableHotkeyDelete;
   bool disableHotkeyInsert;
   bool disableHotkeyEscape;

   /* Input queues: when the oldest undrained state was queued, when the drain last took one. */
   uint64_t inputOldestQueuedUS;
   uint64_t inputLastDrainUS;

   uint64_t lastUserInputUS;
   uint64_t lastTickUS;
   uint32_t tickCount;
   uint32_t cpuFeatures;
   bool rendererSwitchInProgress;

   /* Class linkage in guest shader-model 5 bytecode; only tests turn it on. */
   uint8_t shaderInterfaces;

   /* The stub backend of mlRenderOps reacts only with this set. */
   uint8_t mlBackend;
} QELGlobals;

extern QELGlobals qelGlobals;

/* CPU feature word: bit 0 once computed. */
#define QEL_CPU_COMPUTED 0x1
#define QEL_CPU_SSE2 0x2
#define QEL_CPU_SSSE3 0x4
#define QEL_CPU_SSE41 0x8

/* Lifecycle. */
bool QEL_Init(void);
void QEL_Exit(void);
bool QEL_PowerOn(void);
void QEL_Start(void);
void QEL_PowerOffThreads(void);
bool QEL_ThreadPowerOn(void);
void QEL_PowerOff(void);
void QEL_RequestExit(void);
void QEL_Log(int n, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* Routing value of a qel-module log call with verbosity n. */
int32_t QEL_LogRouting(int n);

/* Pending events. */
void QEL_PostPendingEvents(uint32_t mask);
void QEL_PendingEventsCallback(void *clientData);
void QEL_ProcessPendingEvents(bool svgaThread);
void QEL_ProcessAllPendingEvents(bool svgaThread);
bool QEL_IsEventPending(uint32_t bit);

/*
 * Handler of one pending-event bit. The modules that own the work of a
 * bit install theirs as they land; a bit without a handler is a wake-up.
 */
typedef void (*QELPendingEventHandler)(bool svgaThread);
void QEL_SetPendingEventHandler(uint32_t bit, QELPendingEventHandler handler);
/*
 * The svga thread's loop, as the thread layer registers it when it creates
 * the threads: whether the loop runs (posted bits then go to it) and how
 * to wake it. Until then posted bits go to the main poll loop.
 */
void QEL_SetSVGAThreadHooks(bool (*loopRunning)(void), bool (*wake)(void));

/* Services. */
void QEL_PostKeyboardLEDState(uint32_t state);
void QEL_SetTypematicRates(uint32_t delayUS, uint32_t periodUS);
void QEL_SetRemoteTypematicMinimums(uint32_t delayUS, uint32_t periodUS);
void QEL_SetHostSelection(const char *text, size_t length);
/*
 * The program's answers to the VNC client (errors for the UI, the end of a
 * connection, frames, typematic, LEDs, clipboard, mouse capabilities and
 * role common's entries into it), from qelHooks.def. Tests that power the
 * client on without the program register it themselves.
 */
extern const struct QVNCClientHooks qelVNCClientHooks;
void QEL_BeginHostSelection(size_t length);
void QEL_FormatHotKeyPrefix(char *buf, size_t bufSize);
/*
 * Moves the host pointer into the window under it (or nearest to it):
 * *windowId names the window to start the search from and receives the
 * window found, *windowPoint the point the pointer is now at. clamp
 * keeps the pointer's place, pulled inside the window; otherwise it goes
 * to the window's centre. False when no window was found.
 */
bool QEL_WarpPointerIntoWindow(uint32_t *windowId, struct Point *windowPoint, bool clamp);
void QEL_NoteUserInput(void);
uint64_t QEL_LastUserInputTime(void);
void QEL_RecordTime(uint64_t *now);

/*
 * The program's start-up: gives the layers below it (renderer selection,
 * the presentation multiplexer, GLHost, the screens, the input path, the
 * X layer, the VNC client) the tables and hooks of the layers above them.
 * QEL_Init runs it first; tests that start lower layers with the program's
 * pieces run it.
 */
void QEL_RegisterLayers(void);
/* Installs the hook records of qelHooks.def (qelHooks.cpp). */
void QEL_InstallHooks(void);
/*
 * Panics naming the first required hook of qelHooks.def that is not
 * installed; QEL_Init runs it after QEL_RegisterLayers.
 */
void QEL_CheckHooks(void);

/*
 * The monotonic clock of the display core in microseconds. Tests swap in
 * their own clock; null restores the system one.
 */
uint64_t QEL_NowUS(void);
void QEL_SetClock(uint64_t (*clock)(void));

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
extern "C" {
#endif
/* The configuration table. */
void QELConfig_Load(void);
void QELConfig_Unload(void);
void QELConfig_LoadLogLevels(void);
#ifdef __cplusplus
}
#endif
