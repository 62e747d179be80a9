/*
 * qelHost.cpp --
 *
 *    Page protection for tables that must stay read-only between changes.
 *    Callers lay those tables out as 4 KiB pages, so any other page size
 *    leaves them writable (and says so once in the log). And the display
 *    core's clock, which every layer above reads, with the time of the
 *    last user input.
 */
#include <sys/mman.h>
#include <unistd.h>

#include "hostinfo.h"
#include "log.h"
#include "qel.h"
#include "qelHost.h"

static uint64_t (*qelClock)(void);

uint64_t
QEL_NowUS(void)
{
   return qelClock != NULL ? qelClock() : Hostinfo_SystemTimerNS() / 1000;
}


void
QEL_SetClock(uint64_t (*clock)(void))
{
   qelClock = clock;
}


void
QEL_RecordTime(uint64_t *now)
{
   *now = QEL_NowUS();
}


/* The input path notes each committed state here; the periodic tick reads it. */
void
QEL_NoteUserInput(void)
{
   QEL_RecordTime(&qelGlobals.lastUserInputUS);
}


uint64_t
QEL_LastUserInputTime(void)
{
   return qelGlobals.lastUserInputUS;
}


void
QELHost_MemProtect(void *addr, size_t len, bool readOnly)
{
   static bool pageSizeLogged;
   long pageSize = sysconf(_SC_PAGESIZE);

   if (pageSize == 4096) {
      /* Nothing to report: a failure leaves the table as writable as before. */
      (void)mprotect(addr, len, readOnly ? PROT_READ : PROT_READ | PROT_WRITE);
      return;
   }
   if (!__atomic_exchange_n(&pageSizeLogged, true, __ATOMIC_RELAXED)) {
      Log_Info("QELHost: MemProtect: PageSize=%d\n", (int)pageSize);
   }
}
