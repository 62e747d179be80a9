/*
 * qelGrab.cpp --
 *
 *    When the display takes the host keyboard and mouse for the guest and
 *    when it gives them back: console and Seamra grabs, motion grabs,
 *    hard and motion ungrabs, nested releases that keep input ungrabbed,
 *    and the safety ungrab when input or the poll loop stalls.
 */
#include <atomic>
#include <limits.h>
#include <string.h>

#include "log.h"
#include "mxuser.h"
#include "poll.h"
#include "qel.h"
#include "qelGrab.h"
#include "qelControlMgr.h"
#include "qelGrabInt.h"
#include "qelInputInt.h"
#include "qelLock.h"
#include "qelThread.h"
#include "qelX.h"
#include "qelX11Input.h"
#include "swb.h"

namespace {

// Moves the display between no grab, a console grab that takes the host devices, and a seamra grab
// that uses its own mouse source. An attempt passes QELGrabRefuse, leaves a grab of the other
// kind, sets grabActive and then runs QELGrabDoSeamra or QELGrabDoConsole; QELGrab_Ungrab undoes
// either. grabActive and seamraGrab hold the logical grab, while inputGrabbed says whether the
// devices are held. The two can differ for a while: QELGrab_Release drops the devices at once and
// posts the logical ungrab to the main poll loop.
struct QELGrabState {
   bool grabActive;
   bool seamraGrab;
   /* Atomic: a message waiting for the user reads it on any thread. */
   std::atomic<bool> inputGrabbed;
   // While this is true, motion grabs are refused. It goes back to false when a soft ungrab ends
   // an active grab.
   bool lastUngrabHard;
   bool useSeamraGrab;
   // Number of open releases. QELGrabRefuse turns grabs away while it is above zero.
   std::atomic<int32_t> releaseNesting;
   // True from the moment the ungrab callback is posted until it runs or power-off removes it, so
   // that repeated releases share one callback.
   std::atomic<bool> releaseUngrabScheduled;
   bool stalled;
   bool stallWarned;
   // QELGrab_PowerOn leaves this as it is, so the panic release happens once for the life of the
   // process.
   std::atomic<bool> panicReleased;
};

QELGrabState grab;
// Index 0 counts motion requests and index 1 hard ones, including those that find nothing to
// ungrab.
uint32_t grabUngrabRequests[2];

#define GRAB_LOG(...) QEL_Log(1, __VA_ARGS__)

bool
QELGrabHostBackendPresent(void)
{
   return QELMouseHasBackend() || QELKeyboardHasBackend();
}


// Gives back the devices but leaves grabActive set, so that a later QELGrab_Ungrab still knows it
// has keys to release and a role to tell.
void
QELGrabUngrabDevices(void)
{
   QELKeyboard_Ungrab(true);
   QELMouse_Ungrab(true);
   grab.inputGrabbed = false;
}


void
QELGrabReleaseUngrabCB(void *clientData)
{
   (void)clientData;
   // The poll loop may call this without the QEL lock, while QELGrabFlushReleaseUngrab may run it
   // from a caller that holds it. The lock is taken and let go here only in the first case.
   bool took = !QELLock_IsHeld();
   if (took) {
      QELLock_Acquire();
   }
   // Cleared before the ungrab, so a release that starts while the ungrab runs can post a callback
   // of its own.
   grab.releaseUngrabScheduled = false;
   QELGrab_Ungrab(true, false);
   if (took) {
      QELLock_Release();
   }
}


// Runs a pending release ungrab now instead of later. Left in the queue, it would fire after a new
// grab had started and end that grab.
void
QELGrabFlushReleaseUngrab(void)
{
   if (Poll_RemoveCallback(POLL_CS_MAIN, 0x22, QELGrabReleaseUngrabCB, NULL,
                           PollEventRealTime)) {
      QELGrabReleaseUngrabCB(NULL);
   }
}


/* The grab pointer event: one absolute state from a temporary source. */
void
QELGrabSendPointerEvent(int32_t x, int32_t y, bool seamra)
{
   QELInputSource *source = QELInputSource_Create(QEL_INPUT_SOURCE_GRAB_POSITION,
                                                  QEL_INPUT_POINTER);
   // Without a source the event is dropped and the grab goes on.
   if (source == NULL) {
      return;
   }
   QELMouseEvent event;
   QELMouseEvent_Init(&event);
   event.absolute = 1;
   event.x = x;
   event.y = y;
   QELInputSource_ReportPointer(source, &event,
                                QEL_STATE_GRAB_EVENT | QEL_STATE_LOCAL |
                                   (seamra ? QEL_STATE_NOTRACK : 0));
   QELInputSource_Destroy(source);
}


QELGrabStateListener grabStateListener;

// The listener gets a number for the word: "grabbed" is 0, "ungrabbedSoft" is 1 and anything else,
// such as "ungrabbedHard", is 2.
void
QELGrabPublish(const char *what)
{
   /* The database glue writes the word; the control socket tells the UI. */
   if (grabStateListener != NULL) {
      grabStateListener(strcmp(what, "grabbed") == 0         ? 0
                        : strcmp(what, "ungrabbedSoft") == 0 ? 1
                                                             : 2);
   }
   if (qelInputUpcalls.notifyGrabState != nullptr) {
      qelInputUpcalls.notifyGrabState();
   }
}


/* The role's grab and ungrab hooks: a remote role tells the server. */
void
QELGrabRoleGrab(int32_t x, int32_t y)
{
   if (qelInputUpcalls.sendGrab != nullptr) {
      qelInputUpcalls.sendGrab(x, y);
   }
}


void
QELGrabRoleUngrab(void)
{
   if (qelInputUpcalls.sendUngrab != nullptr) {
      qelInputUpcalls.sendUngrab();
   }
}


// True means the attempt must be dropped. The checks change no grab state, so a refused attempt
// leaves a running grab as it was.
bool
QELGrabRefuse(int type, int32_t windowId, const Point *point)
{
   if (MXUser_InPanic()) {
      Log_Info("QELGrab: Grab attempt while in Panic.  Ignored.\n");
      return true;
   }
   if (!qelGlobals.poweredOn) {
      GRAB_LOG("QELGrab: Grab attempt while not powered on.  Ignored.\n");
      return true;
   }
   int32_t nesting = grab.releaseNesting.load();
   if (nesting > 0) {
      GRAB_LOG("QELGrab: Grab attempted while qel.release is %d.  Ignored.\n", nesting);
      return true;
   }
   if (SWB_GetWindowCount() == 0) {
      GRAB_LOG("QELGrab: Grab attempt while no windows are active.  Ignored.\n");
      return true;
   }
   // An attempt of the other kind passes this check and the next one, because QELGrab_Grab can
   // switch kinds by ungrabbing first.
   if (grab.grabActive && !grab.seamraGrab && type != QEL_GRAB_SEAMRA) {
      GRAB_LOG("QELGrab: Grab attempt while already grabbing.  Ignored.\n");
      return true;
   }
   if (grab.grabActive && grab.seamraGrab && type == QEL_GRAB_SEAMRA) {
      GRAB_LOG("QELGrab: Seamra grab attempt while already seamra grabbing.  Ignored.\n");
      return true;
   }
   SWBWindow window;
   // The sign is tested before the cast, since a negative id would turn into a huge unsigned one.
   if (windowId < 0 || !SWB_GetWindowCopy((uint32_t)windowId, &window)) {
      GRAB_LOG("QELGrab: Grab without window.  Ignored.\n");
      return true;
   }
   // The checks below concern a point in a window and the window's own flags. A seamra grab comes
   // without a point, so it is accepted here.
   if (type == QEL_GRAB_SEAMRA) {
      return false;
   }
   Point p = point != NULL ? *point : Point{0, 0};
   // The point is relative to the window, so the window's rectangle is moved to the origin. A
   // destRect from (100, 50) to (740, 530) becomes one from (0, 0) to (640, 480).
   Rect local = {0, 0, window.destRect.right - window.destRect.left,
                 window.destRect.bottom - window.destRect.top};
   if (!Rect_ContainsPoint(&local, &p)) {
      GRAB_LOG("QELGrab: Grab attempt at point outside window.  Ignored.\n");
      return true;
   }
   if (SWB_IsPointInUngrabRegion((uint32_t)windowId, &p)) {
      GRAB_LOG("QELGrab: Grab attempt at point in ungrab region.  Ignored.\n");
      return true;
   }
   if ((window.flags & SWB_WINDOW_ENABLE_MOUSE) == 0) {
      GRAB_LOG("QELGrab: Grab attempt into non input window.  Ignored.\n");
      return true;
   }
   if ((window.flags & SWB_WINDOW_ALLOW_QEL_GRAB) == 0) {
      GRAB_LOG("QELGrab: Grab attempt into a window without QELWF_ALLOW_QEL_GRAB flag.  "
               "Ignored.\n");
      return true;
   }
   if (type == QEL_GRAB_CLICK && !qelGlobals.grabPrefs.grabOnMouseClick) {
      GRAB_LOG("QELGrab: Attempted grab on mouse click with pref.grabOnMouseClick not "
               "enabled.  Ignored.\n");
      return true;
   }
   if (type == QEL_GRAB_KEYPRESS && !qelGlobals.grabPrefs.grabOnKeyPress) {
      GRAB_LOG("QELGrab: Attempted grab on key press with pref.grabOnKeyPressnot enabled.  "
               "Ignored.\n");
      return true;
   }
   if (type == QEL_GRAB_MOTION) {
      if (!qelGlobals.grabPrefs.motionGrab) {
         GRAB_LOG("QELGrab: Ignoring motion grab attempt.  pref.motionGrab is FALSE.\n");
         return true;
      }
      // After a hard ungrab, pointer motion alone must not take the input back; the user has to
      // grab in another way first.
      if (grab.lastUngrabHard) {
         GRAB_LOG("QELGrab: Ignoring motion grab attempt.  Last ungrab was hardUngrab.\n");
         return true;
      }
      // A relative mouse is refused whatever the option says. The option chooses just the text of
      // the log line.
      if (!QELGamingMouse_IsAbsolute()) {
         GRAB_LOG(qelGlobals.config.qel_allowRelativeMotionGrab
                     ? "RelativeMotionGrab banned in non-local QEL.\n"
                     : "RelativeMotionGrab banned by config option.\n");
         return true;
      }
      GRAB_LOG("QELGrab: motion grabbing immediately (absolute cursor mode)\n");
   }
   return false;
}


// Takes no host device and leaves inputGrabbed alone. The mouse source made here is destroyed by
// QELGrab_Ungrab when it sees seamraGrab.
void
QELGrabDoSeamra(void)
{
   GRAB_LOG("QELGrab: Notifying qelControlMgr about the grab.\n");
   GRAB_LOG("QELGrab: Notifying VMDB about the grab.\n");
   QELGrabPublish("grabbed");
   GRAB_LOG("QELGrab: Sending the seamra grab mouse event.\n");
   int w = 0, h = 0;
   X11_GetRootSize(&w, &h);
   // The position is the root window's size, one step past its last pixel. A 1920 by 1080 root
   // gives (1920, 1080), while its last pixel is (1919, 1079).
   QELGrabSendPointerEvent(w, h, true);
   QELInput_CreateSeamraMouseSource();
   GRAB_LOG("QELGrab: Running role-specific grab hooks.\n");
   QELGrabRoleGrab(0, 0);
   GRAB_LOG("%s: grab completed.\n", "QELDoGrab");
}


void
QELGrabDoConsole(int32_t windowId, const Point *point)
{
   // Set before the devices are taken, so that a release on another thread can clear it meanwhile
   // and the check at the end notices. Setting it afterwards would overwrite that release.
   grab.inputGrabbed = true;
   if (!QELMouse_Grab()) {
      grab.inputGrabbed = false;
      Log_Warning("QELGrab: Failed to grab QEL Mouse!\n");
   } else if (!QELKeyboard_Grab()) {
      grab.inputGrabbed = false;
      Log_Warning("QELGrab: Failed to grab QEL Keyboard!\n");
      // The mouse is already held at this point and has to go back, or the host would be left with
      // half a grab.
      QELMouse_Ungrab(true);
   } else {
      QELMouse_ReleaseButtons();
      GRAB_LOG("QELGrab: Applying initial host update of guest LEDs.\n");
      QELKeyboard_SetLEDs(qelGlobals.ledRequested);
      GRAB_LOG("QELGrab: Notifying qelControlMgr about the grab.\n");
      GRAB_LOG("QELGrab: Notifying VMDB about the grab.\n");
      QELGrabPublish("grabbed");
      GRAB_LOG("QELGrab: Requesting the host selection.\n");
      qelGlobals.clipboardState = 3;
      RequestSelection();
      Point host;
      // When the point can't be converted, the event is skipped but the grab stands.
      if (SWB_WindowToHostPoint((uint32_t)windowId, point, &host)) {
         GRAB_LOG("QELGrab: Sending the console grab mouse event.\n");
         QELGrabSendPointerEvent(host.x, host.y, false);
      }
      GRAB_LOG("QELGrab: Running role-specific grab hooks.\n");
      Point desktop = {0, 0};
      // The role hook gets desktop coordinates, not the host coordinates used for the event above,
      // and (0, 0) if the conversion fails.
      if (!SWB_WindowToDesktopPoint((uint32_t)windowId, point, &desktop)) {
         desktop = Point{0, 0};
      }
      QELGrabRoleGrab(desktop.x, desktop.y);
      GRAB_LOG("%s: grab completed.\n", "QELDoGrab");
      // A release may have come in while the devices were being taken, and its own device ungrab
      // may have run too early to undo them. They are dropped again here; grabActive stays set for
      // the ungrab callback to finish the job.
      if (!grab.inputGrabbed || grab.releaseNesting.load() != 0) {
         GRAB_LOG("QELGrab: Grab attempt interrupted by release.\n");
         if (QELGrabHostBackendPresent()) {
            QELGrabUngrabDevices();
         }
      }
      return;
   }
   GRAB_LOG("QELGrab: Grab attempt failed to grab input.\n");
   // Reached when a device could not be taken. QELGrab_Grab has already set grabActive, and
   // leaving it set would make later console attempts fail as already grabbing. Nothing was
   // published and the role was not told, so there is no more to undo.
   grab.grabActive = false;
   QELBackdoorPtr_Reset();
}

} // namespace


void
QELGrab_PowerOn(void)
{
   grab.grabActive = false;
   grab.seamraGrab = false;
   grab.inputGrabbed = false;
   grab.releaseNesting = 0;
   grab.releaseUngrabScheduled = false;
   // Counts as a hard ungrab, so the first grab after power-on can't be a motion grab.
   grab.lastUngrabHard = true;
   grab.stalled = false;
   grab.stallWarned = false;
}


void
QELGrab_PowerOff(void)
{
   // A callback left in the queue would otherwise run after power-off. Clearing the flag as well
   // lets a later release post again.
   Poll_RemoveCallback(POLL_CS_MAIN, 0x22, QELGrabReleaseUngrabCB, NULL, PollEventRealTime);
   grab.releaseUngrabScheduled = false;
}


void
QELGrab_Grab(int type, int32_t windowId, const Point *point)
{
   if (QELGrabRefuse(type, windowId, point)) {
      return;
   }
   Point p = point != NULL ? *point : Point{0, 0};
   GRAB_LOG("QELGrab: %s: windowId %d (%d, %d) type=%d\n", "QELGrabWithChecks", windowId, p.x,
            p.y, type);
   // Done after the checks and before any new state is set, so the old ungrab can't hit the new
   // grab.
   QELGrabFlushReleaseUngrab();
   bool seamraNew = type == QEL_GRAB_SEAMRA;
   if (grab.grabActive && grab.seamraGrab != seamraNew) {
      GRAB_LOG("QELGrab: Switching grab types from %s to %s: ungrabbing first\n",
               grab.seamraGrab ? "seamra" : "console", seamraNew ? "seamra" : "console");
      // This marks the last ungrab as hard, but the motion check has already passed, so a motion
      // grab that replaces a seamra grab still goes ahead.
      QELGrab_Ungrab(true, true);
      GRAB_LOG("QELGrab: Continuing with previous grab attempt\n");
   }
   if (!seamraNew) {
      // The cursor-position module can still veto a console grab here. A seamra grab that was
      // running has ended by then and is not restored.
      if (!QELGrabNotifyCursorPosition(windowId, &p, type == QEL_GRAB_MOTION)) {
         GRAB_LOG("QELGrab: Grab attempt failed NotifyGrab in QELCursorPosition.\n");
         return;
      }
      QELBackdoorPtr_SetGrabPoint(windowId, &p);
   }
   // Set before the devices are taken, so that an ungrab arriving in between finds an active grab
   // to end.
   grab.grabActive = true;
   grab.seamraGrab = seamraNew;
   if (seamraNew) {
      QELGrabDoSeamra();
   } else {
      QELGrabDoConsole(windowId, &p);
   }
}


void
QEL_ConsoleGrab(int32_t windowId)
{
   SWBWindow window;
   if (windowId >= 0 && windowId <= 4095 && SWB_GetWindowCopy((uint32_t)windowId, &window)) {
      /* The pointer comes to the window's centre unless it is inside a window already. */
      uint32_t found = (uint32_t)windowId;
      Point p;
      if (QELInputWarpPointerIntoWindow(&found, &p, false)) {
         // The grab uses the window id left in found, which need not be the one asked for.
         QELGrab_Grab(QEL_GRAB_CONSOLE, (int32_t)found, &p);
      }
      return;
   }
   GRAB_LOG("%s: Requested grab into invalid window (windowId=%d, numWindows=%d)\n",
            "QEL_ConsoleGrab", windowId, (int)SWB_GetWindowCount());
}


// Unlike QEL_ConsoleGrab this doesn't move the pointer. It asks where the pointer is and grabs the
// window found there, with windowId as the starting value for the search.
void
QEL_MotionGrab(int32_t windowId)
{
   SWBWindow window;
   if (windowId < 0 || windowId > 4095 || !SWB_GetWindowCopy((uint32_t)windowId, &window)) {
      GRAB_LOG("%s: Requested grab into invalid window (windowId=%d, numWindows=%d)\n",
               "QEL_MotionGrab", windowId, (int)SWB_GetWindowCount());
      return;
   }
   Point root = {0, 0};
   QELX_GetPointerPosition(&root.x, &root.y);
   uint32_t found = (uint32_t)windowId, flags = 0;
   Point p;
   // Either bit 0 or bit 2 of the flags is enough: 0x4 passes and 0x2 does not.
   if (SWB_FindWindowAtHostPoint(&root, &found, &p, &flags) && (flags & 0x5) != 0) {
      QELGrab_Grab(QEL_GRAB_MOTION, (int32_t)found, &p);
   }
}


void
QELGrab_SeamraGrab(void)
{
   QELGrab_Grab(QEL_GRAB_SEAMRA, SWBWindow_FindGrabWindow(), NULL);
}


void
QELGrab_RequestUngrab(bool hard)
{
   grabUngrabRequests[hard ? 1 : 0]++;
   GRAB_LOG("QELGrab: Ungrab %s\n", hard ? "hard" : "motion");
   // A pending release ungrab goes first and is hard, without a warp. The request below then finds
   // no active grab, so it doesn't warp, and a soft one doesn't clear the hard mark.
   QELGrabFlushReleaseUngrab();
   QELGrab_Ungrab(hard, true);
}


void
QELGrab_Ungrab(bool hard, bool warp)
{
   if (!qelGlobals.poweredOn) {
      GRAB_LOG("QELGrab: Ungrab attempt while not powered on.\n");
      return;
   }
   if (!QELGrabHostBackendPresent()) {
      GRAB_LOG("QELGrab: Ungrab attempt without a host backend.\n");
      return;
   }
   // The devices go back before the rest of the work, and even when no grab is active.
   QELGrabUngrabDevices();
   if (grab.grabActive) {
      if (grab.seamraGrab) {
         // The pointer is warped just for a console grab in relative mode, and if the caller wants
         // it.
         QELInput_DestroySeamraMouseSource();
      } else if (warp && !QELGamingMouse_IsAbsolute()) {
         int32_t w = -1;
         Point p;
         if (QELGrabWarpPoint(&w, &p)) {
            GRAB_LOG("QEL_Ungrab cursor warp window: %d (%d, %d).\n", w, p.x, p.y);
            QELX_WarpPointer((uint32_t)w, &p);
         } else {
            GRAB_LOG("QELGrab: Failed to get window coordinates\n");
         }
      }
      QELBackdoorPtr_Reset();
      // Keys still down at the ungrab would be let go on the host, out of the guest's sight, so
      // they are released for the guest here.
      QELKeyboard_ReleaseAllKeys(QEL_STATE_RELEASE_ALL);
      QELGrabRoleUngrab();
      grab.seamraGrab = false;
      grab.grabActive = false;
      grab.lastUngrabHard = hard;
   } else {
      GRAB_LOG("QELGrab: Ungrab attempt while already ungrabbed.\n");
      // A hard request counts without a grab too, and so blocks motion grabs. A soft one leaves
      // the earlier mark.
      if (hard) {
         grab.lastUngrabHard = true;
      }
   }
   GRAB_LOG("QELGrab: Ungrab complete\n");
   // Publishes the stored mark, not the argument. A soft ungrab right after power-on, with no grab
   // yet, still publishes "ungrabbedHard".
   QELGrabPublish(grab.lastUngrabHard ? "ungrabbedHard" : "ungrabbedSoft");
}


// Of the grab state this touches just atomic fields. Ending the logical grab is left to the
// callback on the main loop.
void
QELGrab_Release(bool start)
{
   if (start) {
      // fetch_add returns the old count, so 0 marks the outermost release, the one that drops the
      // devices.
      int32_t before = grab.releaseNesting.fetch_add(1);
      if (before == 0) {
         if (QELGrabHostBackendPresent()) {
            QELGrabUngrabDevices();
         }
         bool expected = false;
         // In a panic no callback is posted. Otherwise the exchange lets one caller post, even if
         // the count has gone back to 0 and up again before the main loop ran.
         if (!MXUser_InPanic() &&
             grab.releaseUngrabScheduled.compare_exchange_strong(expected, true)) {
            Poll_AddCallback(POLL_CS_MAIN, 0x22, QELGrabReleaseUngrabCB, NULL,
                             PollEventRealTime, 0, NULL);
         }
      }
      GRAB_LOG("QELGrab: QEL release: %s, %s, nesting %d\n", "start",
               QELLock_IsHeld() ? "locked" : "unlocked", before);
   } else {
      // The start line logs the count before the change and this one the count after it, so a
      // single pair logs 0 twice.
      int32_t after = grab.releaseNesting.fetch_sub(1) - 1;
      GRAB_LOG("QELGrab: QEL release: %s, %s, nesting %d\n", "end",
               QELLock_IsHeld() ? "locked" : "unlocked", after);
   }
}


// True means a release was opened and the caller owes a matching QELGrab_Release(false). After
// false there is nothing to close.
bool
QELGrab_ReleaseForAnswer(void)
{
   if (!grab.inputGrabbed.load()) {
      return false;
   }
   GRAB_LOG("QELGrab: Releasing input while a message waits for the user.\n");
   QELGrab_Release(true);
   return true;
}


// Leaves the nesting as it was, but the posted ungrab remains, so a running grab ends and new
// grabs are possible. Inside an open release it does nothing further.
void
QELGrab_Reset(void)
{
   GRAB_LOG("QELGrab: Resetting grab...");
   QELGrab_Release(true);
   QELGrab_Release(false);
}


void
QELGrab_ReleaseOnStall(void)
{
   if (MXUser_InPanic()) {
      bool expected = false;
      if (grab.panicReleased.compare_exchange_strong(expected, true)) {
         Log_Warning("Panic in progress... ungrabbing\n");
         Log_Info("QEL: Release starting (Panic)\n");
         // This start has no matching end, so the count stays up and grabs remain refused.
         QELGrab_Release(true);
         Log_Info("QEL: Release finished (Panic)\n");
      }
      return;
   }
   int32_t timeoutMS = qelGlobals.config.qel_pollTimeout;
   const char *reason = NULL;
   // A timeout of -1 turns the stall checks off. Otherwise milliseconds become microseconds: 2000
   // gives a limit of 2000000.
   if (timeoutMS != -1) {
      uint64_t limit = (uint64_t)(int64_t)timeoutMS * 1000;
      uint64_t now = QEL_NowUS();
      uint64_t lastPoll = qelGlobals.lastTickUS;
      uint64_t oldest = qelGlobals.inputOldestQueuedUS;
      bool onQELThread = qelInputUpcalls.isQELThread != nullptr && qelInputUpcalls.isQELThread();
      // A zero time stands for no time stamp. Testing now against the stamp first keeps the
      // unsigned difference from wrapping round. The poll test is skipped on the QEL thread.
      if (!onQELThread && lastPoll != 0 && now >= lastPoll && now - lastPoll >= limit) {
         reason = "Poll timeout";
      } else if (oldest != 0 && now >= oldest && now - oldest >= limit) {
         reason = "Input stall";
      }
   }
   if (reason == NULL) {
      if (grab.stalled) {
         GRAB_LOG("QELGrab: Input processing back to normal.\n");
      }
      grab.stalled = false;
      return;
   }
   // The warning is logged once per power-on, but again while a console grab is active, since the
   // user then loses the input.
   if (!grab.stallWarned || (grab.grabActive && !grab.seamraGrab)) {
      Log_Warning("%s: Something may be hung... ungrabbing\n", reason);
      grab.stallWarned = true;
   }
   GRAB_LOG("QELGrab: Release starting (%s)\n", reason);
   QELGrab_Reset();
   GRAB_LOG("QELGrab: Release finished (%s)\n", reason);
   grab.stalled = true;
}


bool
QELGrab_IsGrabbed(void)
{
   return grab.grabActive && !grab.seamraGrab;
}


bool
QELGrab_IsSeamraGrabbed(void)
{
   return grab.seamraGrab;
}


bool
QELGrab_WasHardUngrabbed(void)
{
   // Also true after power-on, before the first grab.
   return !grab.grabActive && grab.lastUngrabHard;
}


bool
QELGrab_GetUseSeamraGrab(void)
{
   return grab.useSeamraGrab;
}


void
QELGrab_SetUseSeamraGrab(bool use)
{
   grab.useSeamraGrab = use;
}


// Tells whether the host devices are held. A seamra grab does not set it, and a release clears it
// before QELGrab_IsGrabbed changes.
bool
QELGrab_InputGrabbed(void)
{
   return grab.inputGrabbed;
}


uint32_t
QELGrab_UngrabRequestCount(bool hard)
{
   return grabUngrabRequests[hard ? 1 : 0];
}


int32_t
QELGrab_ReleaseNesting(void)
{
   return grab.releaseNesting.load();
}


void
QELGrab_SetStateListener(QELGrabStateListener listener)
{
   grabStateListener = listener;
}
