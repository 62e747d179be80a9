/*
 * qelThread.cpp --
 *
 *    The qel and svga worker threads and their stage hand-over. The main
 *    thread allows stages (SignalStage) and waits for them to finish
 *    (WaitStage); a worker announces the stages it finished and waits for
 *    permission (EnterStage). Semaphores carry all hand-over; each counter
 *    is touched by one side only.
 *
 *       stage 1 alive -> 2 powered on -> 3 start (run loop) -> 4 stop
 *             -> 5 power off -> 6 exit
 *
 *    The svga thread passes over stage 4: it follows the qel thread's
 *    permissions for 3, 4 and 6 and needs none for 5 beyond Join's step.
 */
#include <atomic>
#include <string.h>

#include "log.h"
#include "poll.h"
#include "preference.h"
#include "qel.h"
#include "qelConsoleMgr.h"
#include "qelGrab.h"
#include "qelLock.h"
#include "qelRole.h"
#include "qelThread.h"
#include "renderOps.h"
#include "swb.h"
#include "util.h"
#include "vm_assert.h"
#include "vthread.h"

// One handshake per worker. A tid of 0 means that no such thread runs; the guarded wrappers below
// then neither signal nor wait, since nobody would answer. Join puts both tids back to 0.
QELThreadHandshake qelThreadQEL;
QELThreadHandshake qelThreadSVGA;
void (*qelThreadTestHook)(QELThreadHookPoint point);

namespace {

constexpr size_t kQELStack = 2u << 20;
constexpr size_t kSVGAStack3D = 8u << 20;
constexpr size_t kSVGAStack = 4u << 20;

// A counter still at 0 counts as stage 1, so the alive stage costs no semaphore traffic:
// SignalStage to stage 1 raises nothing and EnterStage for stage 1 returns at once.
inline uint32_t
QELStageOf(uint32_t v)
{
   return v == 0 ? 1 : v;
}

inline bool
QELExitRequested(void)
{
   return std::atomic_ref<uint8_t>(qelGlobals.exitRequested).load() != 0;
}

void
QELThreadHook(QELThreadHookPoint point)
{
   if (qelThreadTestHook != NULL) {
      qelThreadTestHook(point);
   }
}

// Empty on purpose: RequestExit queues it with no delay so that a waiting poll loop has something
// to run and then looks at the exit flag again.
void
QELThreadWake(void *clientData)
{
   (void)clientData;
}

// Runs on the qel thread. The rank lock is held from the first stage until power-off is done, and
// is released before the wait for exit. Everything after the run loop depends on permissions that
// Stop and Join give.
void
QELThreadQELBody(void *clientData)
{
   (void)clientData;
   Log_Info("QEL thread is alive\n");
   QELThread_EnterQELStage(QEL_STAGE_ALIVE);
   MXUser_AcquireRankLock(qelThreadQEL.rankLock);
   int32_t priority = Preference_GetLong(0, "qel.threadPriority");
   if (priority != 0 && !VThread_SetSchedPriority(priority)) {
      Log_Info("QEL: Unable to set thread priority\n");
   }
   QELThread_EnterQELStage(QEL_STAGE_POWERED_ON);
   QELThreadHook(QEL_HOOK_BEFORE_POWER_ON);
   QEL_ThreadPowerOn();
   QELThreadHook(QEL_HOOK_DURING_POWER_ON);

   QELThread_EnterQELStage(QEL_STAGE_START);
   Log_Info("QELThread: QEL thread has entered Start\n");
   // Stays 1 past the end of the loop, through the wait for Stop and the teardown, and is cleared
   // just before the thread asks for power-off.
   std::atomic_ref<uint8_t>(qelGlobals.qelThreadInLoop).store(1);
   while (!QELExitRequested()) {
      QELThreadHook(QEL_HOOK_RUN_LOOP);
      QELRole_CheckHostEvents(true);
      Poll_RunLoopOneSecond(false, &qelGlobals.exitRequested, 0);
   }

   /*
    * Input goes back while the console's X connection is still open: the
    * ungrab gives the host its modifier map and key repeat back on it.
    */
   QELGrab_Release(true);
   Log_Info("QELThread: QEL thread waiting for Stop signal...\n");
   QELThread_EnterQELStage(QEL_STAGE_STOP);

   // Lock order is GL, host events, then the QEL lock. The inner two are released before the
   // drain, while the GL lock is kept until the renderer switch request has had its chance to run.
   QELGLLock_Acquire();
   QELHostEventsLock_Acquire();
   QELLock_Acquire();
   if (qelGlobals.config.qel_clearClipboardOnExit) {
      QEL_BeginHostSelection(0);
   }
   /* No grab comes back now; the ungrab tells the UI and lets the guest's keys go. */
   QELGrab_Release(true);
   QELGrab_RequestUngrab(true);
   /* The UI sees its consoles and screens go while the loop can still tell it. */
   QELConsoleMgr_DestroyAll();
   SWBScreen_DestroyAll();
   QELLock_Release();
   QELHostEventsLock_Release();
   /* Back to plain rendering; the drain below runs the request. */
   QELRenderRecord_RequestRendererSwitch(0);
   if (qelGlobals.started) {
      QEL_ProcessAllPendingEvents(false);
   }
   QELGLLock_Release();

   Log_Info("QELThread: QEL thread waiting for PowerOff signal...\n");
   std::atomic_ref<uint8_t>(qelGlobals.qelThreadInLoop).store(0);
   QELThread_EnterQELStage(QEL_STAGE_POWER_OFF);
   QEL_PowerOff();
   MXUser_ReleaseRankLock(qelThreadQEL.rankLock);

   Log_Info("QELThread: QEL thread waiting for Exit signal...\n");
   QELThread_EnterQELStage(QEL_STAGE_EXIT);
   Log_Info("QEL thread is exiting\n");
}

void
QELThreadSVGABody(void *clientData)
{
   (void)clientData;
   Log_Info("SVGA thread is alive\n");
   QELThread_EnterSVGAStage(QEL_STAGE_ALIVE);
   MXUser_AcquireRankLock(qelThreadSVGA.rankLock);
   QELThread_EnterSVGAStage(QEL_STAGE_POWERED_ON);

   // Read once so that the choice and the later log line agree. When exit was already requested
   // the thread goes from stage 2 straight to 5: EnterStage then announces three stages and takes
   // three permissions, so the main side's counts still come out even.
   bool skipped = QELExitRequested();
   if (skipped) {
      Log_Info("QELThread: SVGA thread is skipping PowerOn\n");
      Log_Info("QELThread: SVGA thread is skipping the main loop\n");
      Log_Info("QELThread: SVGA thread waiting for PowerOff signal...\n");
   } else {
      QELThread_EnterSVGAStage(QEL_STAGE_START);
      Log_Info("QELThread: SVGA thread has entered Start\n");
      QELRoleCommon_SVGAThreadLoop();
      Log_Info("QELThread: SVGA thread waiting for PowerOff signal...\n");
   }
   QELThread_EnterSVGAStage(QEL_STAGE_POWER_OFF);
   if (skipped) {
      Log_Info("QELThread: SVGA thread is skipping PowerOff\n");
   }
   MXUser_ReleaseRankLock(qelThreadSVGA.rankLock);

   Log_Info("QELThread: SVGA thread waiting for exit signal...\n");
   QELThread_EnterSVGAStage(QEL_STAGE_EXIT);
   Log_Info("SVGA thread is exiting\n");
}

// Call it only after both threads have ended, as Join does, because the workers use these
// semaphores and the rank lock up to their last stage.
void
QELThreadDestroyHandshake(QELThreadHandshake *hs)
{
   MXUser_DestroySemaphore(hs->threadSignal);
   MXUser_DestroySemaphore(hs->mainSignal);
   MXUser_DestroyRankLock(hs->rankLock);
   hs->threadSignal = hs->mainSignal = NULL;
   hs->rankLock = NULL;
}

} // namespace


// The address of the handshake picks the names and the lock rank; any handshake other than
// qelThreadQEL gets the svga set. Must run before the thread starts, since the body uses these
// objects at once.
void
QELThread_InitHandshake(QELThreadHandshake *hs)
{
   bool qel = hs == &qelThreadQEL;
   hs->threadSignal = MXUser_CreateSemaphore(qel ? "qelTheadSignal" : "svgaTheadSignal", 2000);
   hs->mainSignal = MXUser_CreateSemaphore(qel ? "qelMainSignal" : "svgaMainSignal", 2000);
   hs->rankLock = MXUser_CreateRankLock(qel ? "qelThreadRankLock" : "svgaThreadRankLock",
                                        qel ? 999 : 1258);
   hs->allowedStage = hs->enteredStage = hs->waitedStage = 0;
}


// Raises the semaphore once per newly allowed stage. With stage 1 allowed, a call for 3 gives two
// permissions, for 2 and 3; a repeated call or one for a lower stage gives none.
void
QELThread_SignalStage(QELThreadHandshake *hs, uint32_t stage)
{
   uint32_t a = QELStageOf(hs->allowedStage);
   while (a < stage) {
      a++;
      hs->allowedStage = a;
      MXUser_UpSemaphore(hs->threadSignal);
   }
   hs->allowedStage = a;
}


void
QELThread_EnterStage(QELThreadHandshake *hs, uint32_t stage)
{
   uint32_t e = QELStageOf(hs->enteredStage);
   if (e >= stage) {
      return;
   }
   // Announce first, then wait. Stop waits for the svga thread to ask for stage 5, whose
   // permission comes only later from Join; a worker that waited before announcing would leave
   // both sides blocked.
   for (uint32_t i = e; i < stage; i++) {
      MXUser_UpSemaphore(hs->mainSignal);
   }
   for (uint32_t i = e; i < stage; i++) {
      MXUser_DownSemaphore(hs->threadSignal);
   }
   // Stored only when the permissions have arrived. The store is atomic because
   // QELThread_SVGALoopRunning may read the value from another thread.
   std::atomic_ref<uint32_t>(hs->enteredStage).store(stage);
}


// A stage counts as finished when the worker asks for the one after it, hence stage + 1. From a
// fresh handshake, waiting for stage 2 takes two announcements and leaves the counter at 3;
// waiting for it again returns at once.
void
QELThread_WaitStage(QELThreadHandshake *hs, uint32_t stage)
{
   uint32_t w = QELStageOf(hs->waitedStage);
   while (w < stage + 1) {
      MXUser_DownSemaphore(hs->mainSignal);
      w++;
   }
   hs->waitedStage = w;
}


void QELThread_SignalQELStage(uint32_t stage) { QELThread_SignalStage(&qelThreadQEL, stage); }
void QELThread_EnterQELStage(uint32_t stage) { QELThread_EnterStage(&qelThreadQEL, stage); }

void
QELThread_WaitQELStage(uint32_t stage)
{
   if (qelThreadQEL.tid != 0) {
      QELThread_WaitStage(&qelThreadQEL, stage);
   }
}

void
QELThread_SignalSVGAStage(uint32_t stage)
{
   if (qelThreadSVGA.tid != 0) {
      QELThread_SignalStage(&qelThreadSVGA, stage);
   }
}

void QELThread_EnterSVGAStage(uint32_t stage) { QELThread_EnterStage(&qelThreadSVGA, stage); }

void
QELThread_WaitSVGAStage(uint32_t stage)
{
   if (qelThreadSVGA.tid != 0) {
      QELThread_WaitStage(&qelThreadSVGA, stage);
   }
}


// Leaves both workers blocked before stage 2 until Release lets them go on. If the qel thread
// cannot be created, threadsCreated stays false and no svga thread is tried; a failure of the svga
// thread is fatal.
void
QELThread_Create(void)
{
   QEL_SetSVGAThreadHooks(QELThread_SVGALoopRunning, QELRoleCommon_WakeSVGAThread);
   qelGlobals.threadsCreated = false;
   qelGlobals.threadsStopped = false;
   std::atomic_ref<uint8_t>(qelGlobals.exitRequested).store(0);
   QELThread_InitHandshake(&qelThreadQEL);
   QELThread_InitHandshake(&qelThreadSVGA);

   if (!VThread_CreateThreadEx(QELThreadQELBody, NULL, "qel", kQELStack, &qelThreadQEL.tid)) {
      Log_Info("QELThread: Failed to create thread\n");
      qelThreadQEL.tid = 0;
      return;
   }
   qelGlobals.threadsCreated = true;
   QELThread_SignalQELStage(QEL_STAGE_ALIVE);
   if (!VThread_CreateThreadEx(QELThreadSVGABody, NULL, "svga",
                               QELRole_Wants3D() ? kSVGAStack3D : kSVGAStack,
                               &qelThreadSVGA.tid)) {
      Panic("VERIFY %s:%d\n", "qel/main/qelThread", 210);
   }
}


void
QELThread_RequestExit(void)
{
   if (std::atomic_ref<uint8_t>(qelGlobals.exitRequested).load() != 0) {
      return;
   }
   Log_Info("QELThread: Requesting QEL exit\n");
   // The flag is set before the wake-ups below, so a loop that wakes because of them finds it set.
   // Later calls return early and wake nobody again.
   std::atomic_ref<uint8_t>(qelGlobals.exitRequested).store(1);
   Poll_AddCallback(POLL_CS_MAIN, 0x22, QELThreadWake, NULL, PollEventRealTime, 0, NULL);
   QEL_PostPendingEvents(0x1);
   if (QELRoleMain_Signal() != NULL) {
      MXUser_UpSemaphore(QELRoleMain_Signal());
   }
}


// Both threads are allowed on before either is waited for, so they can power on side by side. On
// return the qel thread has finished QEL_ThreadPowerOn.
void
QELThread_Release(void)
{
   QELThread_SignalQELStage(QEL_STAGE_START);
   QELThread_SignalSVGAStage(QEL_STAGE_START);
   QELThread_WaitQELStage(QEL_STAGE_POWERED_ON);
   QELThread_WaitSVGAStage(QEL_STAGE_POWERED_ON);
}


void
QELThread_Stop(void)
{
   if (!qelGlobals.threadsStopped) {
      QELThread_RequestExit();
      Log_Info("Stopping QEL/SVGA threads\n");
      // The svga thread must have left its loop before the qel thread gets stage 4 and destroys
      // consoles and screens. A second call skips the hand-over and only delivers the message
      // queue.
      QELThread_SignalSVGAStage(QEL_STAGE_STOP);
      QELThread_WaitSVGAStage(QEL_STAGE_STOP);
      QELThread_SignalQELStage(QEL_STAGE_STOP);
      QELThread_WaitQELStage(QEL_STAGE_STOP);
      qelGlobals.threadsStopped = true;
      Log_Info("QEL/SVGA threads are stopped\n");
   }
   QELMsgQueue_Deliver();
}


void
QELThread_Join(void)
{
   // Permission for exit includes power-off, so each worker runs from its stage 5 wait to its end.
   // The svga thread passes power-off first, and the handshakes are destroyed only after both
   // threads have ended.
   QELThread_SignalSVGAStage(QEL_STAGE_EXIT);
   QELThread_WaitSVGAStage(QEL_STAGE_POWER_OFF);
   QELThread_SignalQELStage(QEL_STAGE_EXIT);
   QELThread_WaitQELStage(QEL_STAGE_POWER_OFF);
   if (qelThreadSVGA.tid != 0) {
      VThread_WaitThread(qelThreadSVGA.tid);
   }
   if (qelThreadQEL.tid != 0) {
      VThread_WaitThread(qelThreadQEL.tid);
   }
   qelThreadSVGA.tid = 0;
   qelThreadQEL.tid = 0;
   QELThreadDestroyHandshake(&qelThreadSVGA);
   QELThreadDestroyHandshake(&qelThreadQEL);
}


bool
QELThread_IsQELThread(void)
{
   return qelThreadQEL.tid != 0 && Util_GetCurrentThreadId() == qelThreadQEL.tid;
}


bool
QELThread_IsSVGAThread(void)
{
   return qelThreadSVGA.tid != 0 && Util_GetCurrentThreadId() == qelThreadSVGA.tid;
}


// True while the last stage entered is exactly Start. The stage moves on to 5 only once Join has
// granted it.
bool
QELThread_SVGALoopRunning(void)
{
   return qelThreadSVGA.tid != 0 &&
          std::atomic_ref<uint32_t>(qelThreadSVGA.enteredStage).load() == QEL_STAGE_START;
}
