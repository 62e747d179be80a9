/*
 * qelFrame.cpp --
 *
 *    Frame pacing. Requests come from any thread; the frame lock
 *    serialises them, and the update itself runs on the qel thread through
 *    pending-event bit 10, taking the QEL lock only after the frame lock is
 *    released.
 */
#include "qelFrame.h"
#include "qelVmdb.h"

#include <string.h>

#include <algorithm>

#include "log.h"
#include "mxuser.h"
#include "poll.h"
#include "qel.h"
#include "qelLock.h"
#include "qelRole.h"
#include "qelScreenShot.h"
#include "swb.h"
#include "swbWinComp.h"
#include "winBSOD.h"

// An ordinary request is delayed to the next frame period and coalesced with those behind it,
// while a forced one skips the wait. QELFrameSchedule makes that choice and either arms a one-shot
// timer or posts the pending event, which leads to QELFrame_Update. The update clears the
// requested flag, so the next ordinary request can schedule again. Watch reasons set the rate and,
// when watching checks are enabled, park the whole path while none is on. Power-on must come
// first, because without frameLock the scheduling, watching and update calls return at once.
#define QEL_FRAME_PENDING_BIT 10u

namespace {

struct QELFrameState {
   int64_t lastFrame;
   int64_t nextFrame;
   int64_t framePeriod;
   // Set by QELFrameSchedule and cleared by QELFrame_Update. It is accessed atomically because
   // ordinary requests test it before taking frameLock.
   bool requested;
   bool timerPosted;
   bool late;
   uint32_t rateClass;
   // On/off flags, not counts: two users of one reason share a flag, and the first to switch it
   // off ends it for both.
   uint8_t watch[QEL_FRAME_WATCH_MAX];
   bool poweredOn;
};

QELFrameState frame;
MXUserExclLock *frameLock;
// Kept outside the frame record; power-off removes the periodic callback according to this flag,
// not the configuration.
bool periodicPosted;

/* Rate class of each watch reason; unused reasons do not raise the rate. */
const uint32_t kReasonClass[QEL_FRAME_WATCH_MAX] = {
   QEL_FRAME_RATE_LOW,     /* stop-screen detector */
   0,                      /* screenshots */
   QEL_FRAME_RATE_LOCAL,   /* window composition */
   0, 0, 0,
   QEL_FRAME_RATE_LOW,     /* database fences */
   0, 0,
};


int64_t
QELFrameNow(void)
{
   return (int64_t)QEL_NowUS();
}


bool
QELFrameAnyWatching(void)
{
   for (uint8_t w : frame.watch) {
      if (w != 0) {
         return true;
      }
   }
   return false;
}


/* Picks the rate class and frame period; called with the lock held or before it exists. */
void
QELFrameSelectRate(void)
{
   // Starting at 1 while a freshly powered-on rateClass is 0 makes the first selection count as a
   // switch, so the initial rate is logged.
   uint32_t cls = 1;
   for (int i = 0; i < QEL_FRAME_WATCH_MAX; i++) {
      if (frame.watch[i] != 0) {
         cls = std::max(cls, kReasonClass[i]);
      }
   }
   const QELConfigBlock &c = qelGlobals.config;
   int64_t fps = cls == QEL_FRAME_RATE_LOCAL ? c.qel_maxCompositingFPS : c.qel_lowCompositingFPS;
   if (cls != frame.rateClass) {
      Log_Info("QELFrame: Switching to %s compositing rate: fps=%d\n",
               cls == QEL_FRAME_RATE_LOCAL ? "LOCAL" : "LOW", (int)fps);
      frame.rateClass = cls;
   }
   // The maximum also caps the low rate: with low 30 and maximum 20, fps becomes 20 and the period
   // 50000 microseconds. A maximum of 0 means no cap here.
   if (c.qel_maxCompositingFPS != 0 && c.qel_maxCompositingFPS < fps) {
      fps = c.qel_maxCompositingFPS;
      Log_Info("QELFrame: Clamped fps to %d\n", (int)fps);
   }
   // Integer division in microseconds, so 60 fps gives 16666. A rate of 0 gives period 0, which
   // imposes no pacing delay.
   frame.framePeriod = fps > 0 ? 1000000 / fps : 0;
}


void QELFrameSchedule(bool forced, int64_t callerDelay);


void
QELFrameTimer(void *clientData)
{
   (void)clientData;
   MXUser_AcquireExclLock(frameLock);
   // The timer has fired, so the flag is dropped first; otherwise QELFrameSchedule would try to
   // remove a callback that is no longer pending. The lock is released before that call because it
   // takes the same lock.
   frame.timerPosted = false;
   MXUser_ReleaseExclLock(frameLock);
   QELFrameSchedule(true, 0);
}


void
QELFramePeriodic(void *clientData)
{
   (void)clientData;
   QELFrame_RequestUpdate();
}


void
QELFrameSchedule(bool forced, int64_t callerDelay)
{
   /* A plain read: a stale value only costs one trip through the lock. */
   if (!forced && __atomic_load_n(&frame.requested, __ATOMIC_ACQUIRE)) {
      return;
   }
   if (frameLock == NULL) {
      return;
   }
   MXUser_AcquireExclLock(frameLock);
   // Set even when the code below parks. Later ordinary requests then return at the check above
   // without locking, until a forced request leads to an update that clears the flag.
   __atomic_store_n(&frame.requested, true, __ATOMIC_RELEASE);

   int64_t now;
   int64_t delay = 0;
   if (forced) {
      now = QELFrameNow();
   } else {
      if (qelGlobals.config.qel_allowFrameWatchingChecks && !QELFrameAnyWatching()) {
         /* Parked: watching starts with a forced request. */
         MXUser_ReleaseExclLock(frameLock);
         return;
      }
      now = QELFrameNow();
      // Clamped at zero in case the clock reads earlier than lastFrame.
      int64_t elapsed = std::max<int64_t>(0, now - frame.lastFrame);
      if (frame.late) {
         delay = std::max<int64_t>(0, frame.nextFrame - now);
      } else if (elapsed <= frame.framePeriod) {
         // Waits out the rest of the period: with lastFrame 1000000, period 16666 and now 1010000,
         // elapsed is 10000 and the delay 6666.
         delay = std::max<int64_t>(0, frame.lastFrame + frame.framePeriod - now);
      } else {
         delay = callerDelay;
         if (delay > 0) {
            frame.late = true;
         }
      }
   }

   // At most one timer is outstanding, so a forced request replaces a waiting one instead of
   // leaving it to cause a second frame.
   if (frame.timerPosted) {
      Poll_RemoveCallback(POLL_CS_MAIN, 0x22, QELFrameTimer, NULL, PollEventRealTime);
      frame.timerPosted = false;
   }
   frame.nextFrame = now + delay;
   if (delay > 0) {
      frame.timerPosted = true;
      Poll_AddCallback(POLL_CS_MAIN, 0x22, QELFrameTimer, NULL, PollEventRealTime, delay, NULL);
   } else {
      QEL_PostPendingEvents(1u << QEL_FRAME_PENDING_BIT);
   }
   MXUser_ReleaseExclLock(frameLock);
}


void
QELFramePendingHandler(bool svgaThread)
{
   (void)svgaThread;
   QELFrame_Update();
}

} // namespace


void
QELFrame_PowerOn(void)
{
   Log_Info("QELFrame: Powering on QELFrame\n");
   memset(&frame, 0, sizeof frame);
   frameLock = MXUser_CreateExclLock("qelFrame", 2000);
   QELFrameSelectRate();
   // Backdated by one period so that the first ordinary request has nothing left to wait for. This
   // needs framePeriod, hence the rate selection before it.
   frame.lastFrame = QELFrameNow() - frame.framePeriod;
   frame.requested = false;
   frame.poweredOn = true;
   QEL_SetPendingEventHandler(QEL_FRAME_PENDING_BIT, QELFramePendingHandler);
   if (qelGlobals.config.qel_alwaysMaxFramerate) {
      // At least 1, so a configured maximum of 0 cannot divide by zero below.
      int64_t fps = std::max<int64_t>(1, qelGlobals.config.qel_maxCompositingFPS);
      Poll_AddCallback(POLL_CS_MAIN, 0x23, QELFramePeriodic, NULL, PollEventRealTime,
                       1000000 / fps, NULL);
      periodicPosted = true;
   }
}


void
QELFrame_PowerOff(void)
{
   if (periodicPosted) {
      Poll_RemoveCallback(POLL_CS_MAIN, 0x23, QELFramePeriodic, NULL, PollEventRealTime);
      periodicPosted = false;
   }
   if (frame.timerPosted) {
      /* A timer left behind would run against a destroyed lock. */
      Poll_RemoveCallback(POLL_CS_MAIN, 0x22, QELFrameTimer, NULL, PollEventRealTime);
      frame.timerPosted = false;
   }
   // The handler is unregistered before the lock it relies on is destroyed.
   QEL_SetPendingEventHandler(QEL_FRAME_PENDING_BIT, NULL);
   if (frameLock != NULL) {
      MXUser_DestroyExclLock(frameLock);
      frameLock = NULL;
   }
   frame.poweredOn = false;
}


void
QELFrame_RequestUpdate(void)
{
   QELFrameSchedule(false, 0);
}


void
QELFrame_RequestUpdateNow(void)
{
   QELFrameSchedule(true, 0);
}


void
QELFrame_SetWatching(QELFrameWatch reason, bool on)
{
   if ((int)reason < 0 || (int)reason >= QEL_FRAME_WATCH_MAX || frameLock == NULL) {
      return;
   }
   MXUser_AcquireExclLock(frameLock);
   if (!qelGlobals.config.qel_allowFrameWatchingChecks) {
      frame.watch[reason] = on;
      QELFrameSelectRate();
      MXUser_ReleaseExclLock(frameLock);
      return;
   }
   bool before = QELFrameAnyWatching();
   frame.watch[reason] = on;
   bool after = QELFrameAnyWatching();
   QELFrameSelectRate();
   MXUser_ReleaseExclLock(frameLock);

   // Only the first reason on or the last one off forces an update, and only after the lock is
   // released, since scheduling takes it again. The forced start is what gets past a requested
   // flag left set by parking.
   if (!before && after) {
      Log_Info("QELFrame: Started watching frames\n");
      QELFrame_RequestUpdateNow();
   } else if (before && !after) {
      Log_Info("QELFrame: Stopped watching frames\n");
      QELFrame_RequestUpdateNow();
   }
}


void
QELFrame_Update(void)
{
   if (frameLock == NULL) {
      return;
   }
   MXUser_AcquireExclLock(frameLock);
   frame.late = false;
   // Returning here leaves requested set, so ordinary requests stay cheap while parked.
   if (qelGlobals.config.qel_allowFrameWatchingChecks && !QELFrameAnyWatching()) {
      MXUser_ReleaseExclLock(frameLock);
      return;
   }
   frame.lastFrame = QELFrameNow();
   // Cleared before any drawing, so a request arriving during composition schedules another frame
   // instead of being absorbed by this one.
   __atomic_store_n(&frame.requested, false, __ATOMIC_RELEASE);
   // The flags are copied under the lock; a change made after the release takes effect in the next
   // update.
   bool watchStop = frame.watch[QEL_FRAME_WATCH_STOP_SCREEN] != 0;
   bool watchWindows = frame.watch[QEL_FRAME_WATCH_WINDOW_COMP] != 0;
   bool watchShots = frame.watch[QEL_FRAME_WATCH_SCREENSHOT] != 0;
   bool watchFences = frame.watch[QEL_FRAME_WATCH_DB_FENCE] != 0;
   MXUser_ReleaseExclLock(frameLock);

   /*
    * A screen showing a picture the VNC decoder is still drawing is not
    * read: the update's end asks for the frame again. Exposed windows keep
    * the last whole picture meanwhile (the X11 backend's window background).
    */
   if (!QELRole_FlushFrame()) {
      // The skipped frame is still ended, and database fences are still signalled if watched, so
      // their waiters do not depend on the picture being finished.
      QELRole_EndFrame();
      if (watchFences) {
         QELLock_Acquire();
         SWBVmdb_SignalFences();
         QELLock_Release();
      }
      return;
   }
   QELLock_Acquire();
   uint32_t mask = SWBScreenComp_Update();
   SWBScreenComp_Compose();
   // Visits the set bits from the lowest up, m &= m - 1 clearing one per pass: mask 5 checks
   // screens 0 and 2.
   for (uint32_t m = mask; m != 0 && watchStop; m &= m - 1) {
      WinBSOD_CheckScreen((uint32_t)__builtin_ctz(m));
   }
   if (watchWindows) {
      SWBWinComp_Compose(mask);
   }
   if (watchShots) {
      QELScreenShotMgr_TakeAll();
   }
   if (watchFences) {
      SWBVmdb_SignalFences();
   }
   SWBScreenComp_EndFrame();
   QELLock_Release();
   QELRole_EndFrame();
}


void
QELFrame_GetInfo(QELFrameInfo *info)
{
   info->lastFrame = frame.lastFrame;
   info->nextFrame = frame.nextFrame;
   info->framePeriod = frame.framePeriod;
   info->requested = frame.requested;
   info->timerPosted = frame.timerPosted;
   info->late = frame.late;
   info->rateClass = frame.rateClass;
   info->poweredOn = frame.poweredOn;
}
