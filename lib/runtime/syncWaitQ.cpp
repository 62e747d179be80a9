/*
 * syncWaitQ.cpp --
 *
 *    Wait queues for poll loops. A waiter gets a descriptor from
 *    SyncWaitQ_Add and polls it; SyncWaitQ_WakeUp, from any thread, makes
 *    every descriptor of the current generation readable and starts the
 *    next generation:
 *
 *      anonymous  the stored eventfd (or pipe) is swapped for a fresh one
 *                 and the old one is signalled; waiters hold dups of it
 *      named      the FIFO "%s.%lx" of the generation is opened for
 *                 writing, written one byte and removed
 *
 *    seq is raised atomically and anon swapped atomically, so a waiter
 *    that dup'ed the old descriptor is always signalled; Add checks seq
 *    again at its end to close the window between reading the generation
 *    and holding its descriptor.
 *
 *    Named FIFOs are opened with O_NOFOLLOW and checked to be FIFOs on both
 *    sides, so that a link or file planted at the name is never read or
 *    written.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "err.h"
#include "log.h"
#include "panic.h"
#include "posix.h"
#include "syncWaitQ.h"
#include "util.h"

static SyncWaitQEventFdFn syncWaitQEventFd;
static void (*syncWaitQAddHook)(SyncWaitQ *q);

void
SyncWaitQ_SetEventFdForTest(SyncWaitQEventFdFn fn)
{
   syncWaitQEventFd = fn;
}

void
SyncWaitQ_SetAddHookForTest(void (*hook)(SyncWaitQ *q))
{
   syncWaitQAddHook = hook;
}

static int
SyncWaitQEventFd(unsigned int initval, int flags)
{
   SyncWaitQEventFdFn fn = syncWaitQEventFd;
   return fn != NULL ? fn(initval, flags) : eventfd(initval, flags);
}

void
SyncWaitQPanicOnFdLimit(int err)
{
   if (err == ENFILE) {
      Panic("%s: The system limit on the total number of open files has been reached.\n",
            "SyncWaitQPanicOnFdLimit");
   } else if (err == EMFILE) {
      Panic("%s: Too many file descriptors are in use by the process.\n",
            "SyncWaitQPanicOnFdLimit");
   }
}

bool
SyncWaitQCreateNonBlockingPipe(int fds[2])
{
   if (pipe(fds) != 0) {
      SyncWaitQPanicOnFdLimit(errno);
      return true;
   }
   for (int i = 0; i < 2; i++) {
      int fl = fcntl(fds[i], F_GETFL);
      if (fl < 0 || fcntl(fds[i], F_SETFL, fl | O_NONBLOCK) != 0) {
         int err = errno;
         Log_Warning("%s: fcntl failed, %s (%d)\n", "SyncWaitQCreateNonBlockingPipe",
                     Err_ErrnoToString(err), err);
         close(fds[0]);
         close(fds[1]);
         return true;
      }
   }
   return false;
}

static inline uint64_t
SyncWaitQPackPipe(const int fds[2])
{
   return (uint64_t)(uint32_t)fds[0] | ((uint64_t)(uint32_t)fds[1] << 32);
}

static inline int
SyncWaitQLow(uint64_t anon)
{
   return (int)(uint32_t)anon;
}

static inline int
SyncWaitQHigh(uint64_t anon)
{
   return (int)(uint32_t)(anon >> 32);
}

static void
SyncWaitQFifoName(const SyncWaitQ *q, uint64_t gen, char *buf, size_t size)
{
   snprintf(buf, size, "%s.%lx", q->path, (unsigned long)gen);
}

/* True for an errno that says eventfd does not exist on this system. */
static inline bool
SyncWaitQNoEventFd(int err)
{
   return err == EINVAL || err == ENOSYS;
}

bool
SyncWaitQ_Init(SyncWaitQ *q, const char *path)
{
   memset(q, 0, sizeof *q);
   if (path != NULL) {
      q->path = Util_SafeStrdup(path);
      q->initialised = 1;
      return true;
   }
   int fd = SyncWaitQEventFd(0, EFD_NONBLOCK);
   if (fd >= 0) {
      q->isEventFd = 1;
      q->anon = (uint32_t)fd;
   } else if (SyncWaitQNoEventFd(errno)) {
      int fds[2];
      if (SyncWaitQCreateNonBlockingPipe(fds)) {
         return false;
      }
      q->anon = SyncWaitQPackPipe(fds);
   } else {
      SyncWaitQPanicOnFdLimit(errno);
      return false;
   }
   q->initialised = 1;
   return true;
}

void
SyncWaitQ_Destroy(SyncWaitQ *q)
{
   if (!q->initialised) {
      return;
   }
   if (q->path != NULL) {
      char name[4096];
      SyncWaitQFifoName(q, __atomic_load_n(&q->seq, __ATOMIC_SEQ_CST), name, sizeof name);
      Posix_Unlink(name);
      free(q->path);
      q->path = NULL;
   } else {
      uint64_t anon = __atomic_load_n(&q->anon, __ATOMIC_SEQ_CST);
      close(SyncWaitQLow(anon));
      if (!q->isEventFd) {
         close(SyncWaitQHigh(anon));
      }
   }
   q->initialised = 0;
}

/*
 * Opens a FIFO of a named queue without following a link, and refuses
 * anything that is not a FIFO. -1 with errno set on failure.
 */
static int
SyncWaitQOpenFifo(const char *name, int mode)
{
   int fd = Posix_Open(name, mode | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
   if (fd < 0) {
      return -1;
   }
   struct stat st;
   if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
      close(fd);
      errno = EINVAL;
      return -1;
   }
   return fd;
}

/* A descriptor that is readable at once, for a wake-up Add has missed. */
static int
SyncWaitQReadyFd(void)
{
   int fd = SyncWaitQEventFd(1, EFD_NONBLOCK);
   if (fd >= 0) {
      return fd;
   }
   if (!SyncWaitQNoEventFd(errno)) {
      SyncWaitQPanicOnFdLimit(errno);
      return -1;
   }
   int fds[2];
   if (SyncWaitQCreateNonBlockingPipe(fds)) {
      return -1;
   }
   ssize_t n = write(fds[1], "X", 1);
   close(fds[1]);
   if (n != 1) {
      close(fds[0]);
      return -1;
   }
   return fds[0];
}

int
SyncWaitQ_Add(SyncWaitQ *q)
{
   __atomic_store_n(&q->waiters, 1, __ATOMIC_SEQ_CST);
   uint64_t gen = __atomic_load_n(&q->seq, __ATOMIC_SEQ_CST);
   const char *path = q->path;
   char name[4096];
   int fd = -1;

   if (path != NULL) {
      SyncWaitQFifoName(q, gen, name, sizeof name);
      if (Posix_Mkfifo(name, 0600) == 0 || errno == EEXIST) {
         fd = SyncWaitQOpenFifo(name, O_RDONLY);
         if (fd < 0) {
            SyncWaitQPanicOnFdLimit(errno);
         }
      }
   } else {
      fd = dup(SyncWaitQLow(__atomic_load_n(&q->anon, __ATOMIC_SEQ_CST)));
      if (fd < 0) {
         SyncWaitQPanicOnFdLimit(errno);
      }
   }

   if (syncWaitQAddHook != NULL) {
      syncWaitQAddHook(q);
   }

   if (__atomic_load_n(&q->seq, __ATOMIC_SEQ_CST) == gen) {
      if (fd < 0) {
         return -1;
      }
      __atomic_store_n(&q->waiters, 1, __ATOMIC_SEQ_CST);
      return fd;
   }

   /* A wake-up came in between; the descriptor may have missed it. */
   if (fd >= 0) {
      close(fd);
   }
   if (path != NULL) {
      Posix_Unlink(name);
   }
   return SyncWaitQReadyFd();
}

bool
SyncWaitQ_Remove(SyncWaitQ *q, int fd)
{
   if (!q->initialised) {
      return false;
   }
   close(fd);
   return true;
}

static bool
SyncWaitQWakeUpNamed(SyncWaitQ *q)
{
   static const char fn[] = "SyncWaitQWakeUpNamed";
   uint64_t gen = __atomic_fetch_add(&q->seq, 1, __ATOMIC_SEQ_CST);
   char name[4096];
   SyncWaitQFifoName(q, gen, name, sizeof name);

   int fd = SyncWaitQOpenFifo(name, O_WRONLY);
   int err = errno;
   Posix_Unlink(name);
   if (fd < 0) {
      SyncWaitQPanicOnFdLimit(err);
      if (err == ENOENT || err == ENXIO) {
         return true;  /* nobody waits any more */
      }
      Log_Warning("%s: open failed, %s (%d)\n", fn, Err_ErrnoToString(err), err);
      return false;
   }
   ssize_t n = write(fd, "X", 1);
   err = errno;
   close(fd);
   if (n == 1 || (n < 0 && err == EPIPE)) {
      return true;
   }
   if (n >= 0) {
      Log_Warning("%s: write failed, %zd bytes written\n", fn, n);
   } else {
      Log_Warning("%s: write failed, %s (%d)\n", fn, Err_ErrnoToString(err), err);
   }
   return false;
}

/* The wake-up byte's write: true when it went out, else the reason logged. */
static bool
SyncWaitQPipeWriteDone(const char *fn, ssize_t n, int err)
{
   if (n == 1) {
      return true;
   }
   if (n >= 0) {
      Log_Warning("%s: write to pipe failed, %zd bytes written\n", fn, n);
   } else {
      Log_Warning("%s: write to pipe failed, %s (%d)\n", fn, Err_ErrnoToString(err), err);
   }
   return false;
}

static bool
SyncWaitQWakeUpAnon(SyncWaitQ *q)
{
   static const char fn[] = "SyncWaitQWakeUpAnon";
   if (q->isEventFd) {
      int fresh = SyncWaitQEventFd(0, EFD_NONBLOCK);
      if (fresh < 0) {
         SyncWaitQPanicOnFdLimit(errno);
         return false;
      }
      uint64_t old = __atomic_exchange_n(&q->anon, (uint64_t)(uint32_t)fresh,
                                         __ATOMIC_SEQ_CST);
      __atomic_fetch_add(&q->seq, 1, __ATOMIC_SEQ_CST);
      int r = eventfd_write(SyncWaitQLow(old), 1);
      int err = errno;
      close(SyncWaitQLow(old));
      if (r != 0) {
         Log_Warning("%s: eventfd_write failed, %s (%d)\n", fn, Err_ErrnoToString(err), err);
         return false;
      }
      return true;
   }

   int fds[2];
   if (SyncWaitQCreateNonBlockingPipe(fds)) {
      return false;
   }
   uint64_t old = __atomic_exchange_n(&q->anon, SyncWaitQPackPipe(fds), __ATOMIC_SEQ_CST);
   __atomic_fetch_add(&q->seq, 1, __ATOMIC_SEQ_CST);
   ssize_t n = write(SyncWaitQHigh(old), "X", 1);
   int err = errno;
   close(SyncWaitQHigh(old));
   close(SyncWaitQLow(old));
   return SyncWaitQPipeWriteDone(fn, n, err);
}

bool
SyncWaitQ_WakeUp(SyncWaitQ *q)
{
   if (__atomic_load_n(&q->waiters, __ATOMIC_SEQ_CST) == 0) {
      return true;
   }
   __atomic_store_n(&q->waiters, 0, __ATOMIC_SEQ_CST);
   return q->path != NULL ? SyncWaitQWakeUpNamed(q) : SyncWaitQWakeUpAnon(q);
}

bool
SyncWaitQ_Poke(SyncWaitQ *q)
{
   if (q->path != NULL) {
      return false;
   }
   if (__atomic_exchange_n(&q->waiters, 0, __ATOMIC_SEQ_CST) == 0) {
      return true;  /* the last wake-up is still unconsumed */
   }
   static const char fn[] = "SyncWaitQWakeUpAnon";
   uint64_t anon = __atomic_load_n(&q->anon, __ATOMIC_SEQ_CST);
   if (q->isEventFd) {
      if (eventfd_write(SyncWaitQLow(anon), 1) != 0) {
         int err = errno;
         Log_Warning("%s: eventfd_write failed, %s (%d)\n", fn, Err_ErrnoToString(err), err);
         return false;
      }
      return true;
   }
   ssize_t n = write(SyncWaitQHigh(anon), "X", 1);
   return SyncWaitQPipeWriteDone(fn, n, errno);
}

bool
SyncWaitQ_Rearm(SyncWaitQ *q, int fd)
{
   if (!q->initialised || q->path != NULL) {
      return false;
   }
   /* Consume first, then arm: a Poke in between finds the queue unarmed,
    * but what it was for is already visible to the waiter's caller. */
   if (q->isEventFd) {
      eventfd_t v;
      (void)eventfd_read(fd, &v);
   } else {
      char buf[64];
      while (read(fd, buf, sizeof buf) > 0) {
      }
   }
   __atomic_store_n(&q->waiters, 1, __ATOMIC_SEQ_CST);
   return true;
}
