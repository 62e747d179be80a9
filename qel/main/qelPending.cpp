/*
 * qelPending.cpp --
 *
 *    The display core's shared state (qelGlobals), its log routing, and the
 *    pending-event word: bits posted from any thread, handled on the svga
 *    thread while its loop runs and on the main poll loop otherwise. The
 *    thread layer above registers how to tell that loop runs and how to
 *    wake it.
 */
#include <atomic>
#include <stdarg.h>

#include "log.h"
#include "poll.h"
#include "qel.h"
#include "qelLock.h"
#include "vm_assert.h"

QELGlobals qelGlobals;

namespace {

QELPendingEventHandler qelPendingHandlers[32];
std::atomic<bool (*)(void)> qelSVGALoopRunning;
bool (*qelSVGAWake)(void);

template <typename T>
std::atomic_ref<T>
QELAtomic(T &v)
{
   return std::atomic_ref<T>(v);
}

bool
QELSVGALoopRunning(void)
{
   bool (*running)(void) = qelSVGALoopRunning.load(std::memory_order_acquire);
   return running != NULL && running();
}

} // namespace


void
QEL_SetSVGAThreadHooks(bool (*loopRunning)(void), bool (*wake)(void))
{
   qelSVGAWake = wake;
   qelSVGALoopRunning.store(loopRunning, std::memory_order_release);
}


int32_t
QEL_LogRouting(int n)
{
   static int32_t module = -2;
   if (module == -2) {
      module = Log_LookupModule("qel");
   }
   int32_t level = n == 0 ? LOGLEVEL_INFO : (n + 8 < LOGLEVEL_MAX ? n + 8 : LOGLEVEL_MAX);
   return LOG_ROUTING(module > 0 ? module : 0, level);
}


void
QEL_Log(int n, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   Log_LevelV(QEL_LogRouting(n), fmt, args);
   va_end(args);
}


/* ---- pending events ---- */

void
QEL_SetPendingEventHandler(uint32_t bit, QELPendingEventHandler handler)
{
   if (bit >= 32) {
      Panic("VERIFY %s:%d\n", "qel/main/qel", 423);
   }
   qelPendingHandlers[bit] = handler;
}


void
QEL_PostPendingEvents(uint32_t mask)
{
   QELAtomic(qelGlobals.pendingEvents).fetch_or(mask);
   if (QELSVGALoopRunning()) {
      qelSVGAWake();
      return;
   }
   uint8_t expected = 0;
   if (QELAtomic(qelGlobals.pendingScheduled).compare_exchange_strong(expected, 1)) {
      Poll_AddCallback(POLL_CS_MAIN, 0x22, QEL_PendingEventsCallback, NULL,
                       PollEventRealTime, 0, NULL);
   }
}


void
QEL_PendingEventsCallback(void *clientData)
{
   (void)clientData;
   QELGLLock_Acquire();
   QELAtomic(qelGlobals.pendingScheduled).exchange(0);
   if (QELSVGALoopRunning()) {
      QEL_PostPendingEvents(0x1);
   } else {
      QEL_ProcessAllPendingEvents(false);
   }
   QELGLLock_Release();
}


void
QEL_ProcessPendingEvents(bool svgaThread)
{
   /* Source lines of the reserved bits' assertions, by bit. */
   static const struct { uint32_t bit; int line; } kReserved[] = {
      { 1, 2117 }, { 2, 2106 }, { 6, 2122 }, { 7, 2130 }, { 22, 2065 }, { 24, 2136 },
   };
   uint32_t word = QELAtomic(qelGlobals.pendingEvents).exchange(0);

   while (word != 0) {
      uint32_t bit = (uint32_t)__builtin_ctz(word);
      word &= word - 1;
      if (bit > 24) {
         Panic("NOT_REACHED %s:%d\n", "qel/main/qel", 2142);
      }
      for (const auto &r : kReserved) {
         if (r.bit == bit) {
            Panic("VERIFY %s:%d\n", "qel/main/qel", r.line);
         }
      }
      if (bit == 3) {
         if (svgaThread) {
            /* Let a thread that waits for the GL lock have it. */
            QELGLLock_Release();
            QELGLLock_AcquireSVGA();
         }
         continue;
      }
      if (qelPendingHandlers[bit] != NULL) {
         qelPendingHandlers[bit](svgaThread);
      }
   }
}


void
QEL_ProcessAllPendingEvents(bool svgaThread)
{
   while (QELAtomic(qelGlobals.pendingEvents).load() != 0) {
      QEL_ProcessPendingEvents(svgaThread);
   }
}


bool
QEL_IsEventPending(uint32_t bit)
{
   return bit < 32 && (QELAtomic(qelGlobals.pendingEvents).load() & (1u << bit)) != 0;
}
