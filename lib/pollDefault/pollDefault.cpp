/*
 * pollDefault.cpp --
 *
 *    The default poll implementation: timers, descriptor callbacks and
 *    main-loop callbacks for six poll classes, run from a loop built on
 *    poll(2). Any thread may register or remove while another waits in a
 *    loop; pollDefaultLock serialises the state and is dropped around
 *    every callback and around poll(2).
 *
 *    Registration records live on one of three lists (real time sorted by
 *    due time, device newest first, main loop sorted by ordering key) and
 *    go to a free list when their last reference is dropped; they are
 *    never returned to the allocator before Exit. Each dispatch in
 *    progress holds a reference, so a callback may remove any
 *    registration, its own included.
 *
 *    Record states:
 *       free -> on-queue                [PollDefaultAddLocked]
 *       on-queue -> off-queue, removed  [remove, invalid fd, one-shot fire]
 *       off-queue -> free               [last reference dropped]
 */
#include "pollDefault.h"

#include <errno.h>
#include <initializer_list>
#include <fcntl.h>
#include <sys/poll.h>   /* <poll.h> would find our own poll.h */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "hostinfo.h"
#include "log.h"
#include "mxuser.h"
#include "util.h"
#include "vm_assert.h"

// Caps the descriptors per class and, separately, the main-loop registrations of all classes
// together. It also sizes the stack arrays of the loop functions.
#define POLL_MAX_ENTRIES 4095
#define POLL_TIMER_EARLY_US 2000
#define POLL_STARVED_LATE_US 1000000
#define POLL_STARVED_BUSY_SKIP 10
#define POLL_STARVED_BUSY_BACKOFF 100

// One registration. While queued it has one reference for its list, and dispatch adds more. time
// is the due time of a timer or the ordering key of a main-loop record. handle is the descriptor
// of a device, the period of a periodic timer and -1 for main loop. removed stops a later run,
// while onQueue says whether it is still listed.
typedef struct PollDefaultEntry {
   struct PollDefaultEntry *next;
   int32_t refCount;
   PollClassSet classSet;
   PollFlags flags;
   uint8_t onQueue;
   PollCallbackFn f;
   void *clientData;
   int64_t time;
   MXUserRecLock *lock;
   uint8_t removed;
   uint32_t busyCount;
   int64_t handle;
   int64_t backoffDeadline;
   uint64_t firedPass;      /* timer pass in which a periodic timer last ran */
   PollEventType type;
} PollDefaultEntry;

typedef struct PollDefaultWakeup {
   /*
    * Bumped at every change of a class table served by this record. A
    * count, not a flag: classes 0 to 4 share one record, and a second
    * waiter entering poll(2) would otherwise clear the mark of a change
    * that the first waiter's fd array has not seen.
    */
   uint32_t changed;
   // Threads now inside poll(2) on this pipe. signalled means that a wake-up has been issued and
   // not yet drained, so further ones need no write.
   uint32_t waiters;
   uint8_t signalled;
   int readFd;
   int writeFd;
} PollDefaultWakeup;

// The registrations of one descriptor in one class. events holds POLLIN while reader is set and
// POLLOUT while writer is set; reader and writer may be the same record.
typedef struct PollDefaultClassEntry {
   PollDefaultEntry *reader;
   PollDefaultEntry *writer;
   int32_t fd;
   int32_t events;
} PollDefaultClassEntry;

// Slots 0 to count - 1 are in use without gaps and in no particular order.
typedef struct PollDefaultClassTable {
   uint32_t count;
   PollDefaultClassEntry entries[POLL_MAX_ENTRIES];
} PollDefaultClassTable;

typedef struct PollDefaultState {
   PollDefaultEntry *realTime;
   PollDefaultEntry *device;
   PollDefaultEntry *mainLoop;
   PollDefaultEntry *freeList;
   PollDefaultWakeup wakeup[POLL_NUM_CLASSES];
   MXUserExclLock *lock;
   PollDefaultCallbackWrapper wrapper;
   void *wrapperData;
   // mainLoopClock is the running sum that yields ordering keys, not a time of day. timerPass
   // numbers the timer passes so that a periodic timer can tell whether it already ran in the
   // current one.
   int64_t mainLoopClock;
   uint32_t mainLoopCount;
   uint64_t timerPass;
   PollDefaultClassTable table[POLL_NUM_CLASSES];
} PollDefaultState;

// Kept outside the state because it is filled before the state exists; PollDefaultInitImpl copies
// the wrapper from here.
static PollDefaultOptions pollDefaultOptions;
static PollDefaultState *pollState;


static int64_t
PollDefaultNowUs(void)
{
   return (int64_t)(Hostinfo_SystemTimerNS() / 1000);
}


// Number of the lowest set bit: 0x28 gives 3. The empty set is handled apart because
// __builtin_ctzll(0) is undefined; 64 then fails the range check in PollDefaultAddLocked.
static int
PollDefaultLowestClass(PollClassSet classSet)
{
   return classSet == 0 ? 64 : __builtin_ctzll(classSet);
}


/* Classes 1 to 4 share class 0's pipe; only 0 and 5 own one. */
static PollDefaultWakeup *
PollDefaultWakeupOfClass(int cls)
{
   return &pollState->wakeup[cls == 5 ? 5 : 0];
}


static PollDefaultWakeup *
PollDefaultWakeupOfSet(PollClassSet classSet)
{
   return PollDefaultWakeupOfClass(PollDefaultLowestClass(classSet));
}


// Called with pollDefaultLock held, which guards signalled. One byte is enough for several
// wake-ups, because the last waiter drains the pipe and clears the mark.
static void
PollDefaultWake(PollDefaultWakeup *w)
{
   if (!w->signalled) {
      char c = 0;
      ssize_t n;

      do {
         n = write(w->writeFd, &c, 1);
      } while (n < 0 && errno == EINTR);
      w->signalled = 1;
   }
}


// Drops one reference. At zero the record goes to the free list and may be reused as soon as the
// lock is released, so the caller must not rely on it afterwards.
static void
PollDefaultRelease(PollDefaultEntry *e)
{
   VERIFY(e->refCount > 0);
   if (--e->refCount == 0) {
      e->next = pollState->freeList;
      pollState->freeList = e;
   }
}


// Returns the address of the head pointer, so that insertion and removal at the front can change
// it.
static PollDefaultEntry **
PollDefaultListHead(PollEventType type)
{
   switch (type) {
   case PollEventRealTime:
      return &pollState->realTime;
   case PollEventDevice:
      return &pollState->device;
   case PollEventMainLoop:
      return &pollState->mainLoop;
   default:
      NOT_REACHED();
   }
}


/* Inserts before the first record whose time is >= e->time. */
static void
PollDefaultInsertSorted(PollDefaultEntry **head, PollDefaultEntry *e)
{
   PollDefaultEntry **pp = head;

   // Stopping at an equal time puts the new record ahead of its equals: a 20 added to 10, 20 lands
   // between them, so of two equal records the newer one comes first.
   while (*pp != nullptr && (*pp)->time < e->time) {
      pp = &(*pp)->next;
   }
   e->next = *pp;
   *pp = e;
}


/* Takes e off its list without touching references or the fd tables. */
static void
PollDefaultListRemove(PollDefaultEntry **head, PollDefaultEntry *e)
{
   PollDefaultEntry **pp = head;

   while (*pp != nullptr && *pp != e) {
      pp = &(*pp)->next;
   }
   // Also fails when the walk reached the end, so e must really be on the list it is taken from.
   VERIFY(*pp == e);
   *pp = e->next;
   e->next = nullptr;
}


// The pointer and index hold only until the table changes, since PollDefaultTableDrop moves the
// last slot into a freed one.
static PollDefaultClassEntry *
PollDefaultFindFd(PollDefaultClassTable *t, int fd, uint32_t *index)
{
   for (uint32_t i = 0; i < t->count; i++) {
      if (t->entries[i].fd == fd) {
         if (index != nullptr) {
            *index = i;
         }
         return &t->entries[i];
      }
   }
   return nullptr;
}


/* Drops e from the fd entry of one class; frees the entry when it empties. */
static void
PollDefaultTableDrop(int cls, PollDefaultEntry *e)
{
   PollDefaultClassTable *t = &pollState->table[cls];
   uint32_t i;
   PollDefaultClassEntry *ce = PollDefaultFindFd(t, (int)e->handle, &i);

   if (ce == nullptr) {
      return;
   }
   // Compared with e itself, so another registration for the same descriptor keeps its side and
   // its event bit.
   if (ce->reader == e) {
      ce->reader = nullptr;
      ce->events &= ~POLLIN;
   }
   if (ce->writer == e) {
      ce->writer = nullptr;
      ce->events &= ~POLLOUT;
   }
   if (ce->events == 0) {
      t->count--;
      // Fills the gap with the last slot to keep the array dense. If i is the last slot, it is
      // copied onto itself and then cleared.
      t->entries[i] = t->entries[t->count];
      memset(&t->entries[t->count], 0, sizeof t->entries[t->count]);
   }
   // Tells a thread waiting in poll(2) that its copied record pointers may be stale.
   PollDefaultWakeupOfClass(cls)->changed++;
}


// Takes a queued record off its list and, for a device, out of the table of each class in its set,
// then drops the list's reference. That may be the last one, so a caller that needs e later must
// hold its own.
static void
PollDefaultUnlink(PollDefaultEntry *e)
{
   VERIFY(e->onQueue);
   PollDefaultListRemove(PollDefaultListHead(e->type), e);
   e->onQueue = 0;

   if (e->type == PollEventMainLoop) {
      pollState->mainLoopCount--;
   } else if (e->type == PollEventDevice) {
      for (int cls = 0; cls < POLL_NUM_CLASSES; cls++) {
         if (e->classSet & ((PollClassSet)1 << cls)) {
            PollDefaultTableDrop(cls, e);
         }
      }
   }
   PollDefaultRelease(e);
}


static PollDefaultEntry *
PollDefaultNewEntry(void)
{
   PollDefaultEntry *e = pollState->freeList;

   if (e != nullptr) {
      pollState->freeList = e->next;
   } else {
      e = (PollDefaultEntry *)Util_SafeMalloc(sizeof *e);
   }
   memset(e, 0, sizeof *e);
   return e;
}


// For a record that never got onto a list: it skips the reference count, which is still 1, and
// puts the record back directly.
static void
PollDefaultPutFree(PollDefaultEntry *e)
{
   memset(e, 0, sizeof *e);
   e->next = pollState->freeList;
   pollState->freeList = e;
}


// Creates and queues a registration with pollDefaultLock held. Returns 0 on success, 1 if the
// descriptor already has a reader or writer for the wanted direction, and 3 if a limit is reached.
// After a refusal nothing stays registered.
static int
PollDefaultAddLocked(PollClassSet classSet, PollFlags flags, PollCallbackFn f,
                     void *clientData, PollEventType type, int64_t info,
                     MXUserRecLock *lock, uint32_t busyCount)
{
   VERIFY(type != -1);
   VERIFY(type != 0);
   VERIFY(classSet != 0 && PollDefaultLowestClass(classSet) <= 5);
   if (type != PollEventRealTime && type != PollEventDevice &&
       type != PollEventMainLoop) {
      NOT_REACHED();
   }

   PollDefaultEntry *e = PollDefaultNewEntry();
   e->f = f;
   e->clientData = clientData;
   e->classSet = classSet;
   e->flags = flags;
   e->lock = lock;
   e->type = type;
   e->busyCount = busyCount;
   e->refCount = 1;

   switch (type) {
   case PollEventDevice: {
      int fd = (int)info;
      int done;

      e->time = 0;
      e->handle = fd;
      // done is also the undo mark: on refusal in class 2, classes 0 and 1 are rolled back and
      // class 2 has not been touched.
      for (done = 0; done < POLL_NUM_CLASSES; done++) {
         if (!(classSet & ((PollClassSet)1 << done))) {
            continue;
         }
         PollDefaultClassTable *t = &pollState->table[done];
         PollDefaultClassEntry *ce = PollDefaultFindFd(t, fd, nullptr);
         bool refused = false;

         if (ce == nullptr) {
            if (t->count >= POLL_MAX_ENTRIES) {
               Log_Warning("POLL: reached limit of %d events in class %d\n",
                           (int)t->count, done);
               refused = true;
            } else {
               ce = &t->entries[t->count++];
               ce->reader = nullptr;
               ce->writer = nullptr;
               ce->fd = fd;
               ce->events = 0;
            }
         } else if (((flags & PollFlagWrite) && ce->writer != nullptr) ||
                    ((flags & PollFlagRead) && ce->reader != nullptr)) {
            /* One reader and one writer per fd and class. */
            refused = true;
         }
         if (refused) {
            /* Earlier classes must not keep pointing at this record. */
            for (int c = 0; c < done; c++) {
               if (classSet & ((PollClassSet)1 << c)) {
                  PollDefaultTableDrop(c, e);
               }
            }
            PollDefaultPutFree(e);
            // ce is still null only if the descriptor was new and the table full; otherwise the
            // direction was taken.
            return ce == nullptr ? 3 : 1;
         }
         if (flags & PollFlagWrite) {
            ce->events |= POLLOUT;
            ce->writer = e;
         }
         if (flags & PollFlagRead) {
            ce->events |= POLLIN;
            ce->reader = e;
         }
      }
      PollDefaultWakeup *w = PollDefaultWakeupOfSet(classSet);
      for (int c = 0; c < POLL_NUM_CLASSES; c++) {
         if (classSet & ((PollClassSet)1 << c)) {
            // Counted before the wake-up, under the same lock, so a woken waiter sees the change,
            // drops its old array and builds a new one with this descriptor.
            PollDefaultWakeupOfClass(c)->changed++;
         }
      }
      e->next = pollState->device;
      pollState->device = e;
      e->onQueue = 1;
      // Without a waiter no wake-up is needed, since the next poll(2) copies the table afresh.
      if (w->waiters > 0) {
         PollDefaultWake(w);
      }
      return 0;
   }
   case PollEventMainLoop:
      if (pollState->mainLoopCount + 1 > POLL_MAX_ENTRIES) {
         PollDefaultPutFree(e);
         return 3;
      }
      e->handle = -1;
      // A non-zero info is added to a running sum, so later registrations sort behind earlier
      // ones; 0 sorts to the front. Infos 10, 0 and 5 give keys 10, 0 and 15, and the second
      // record runs first.
      if (info != 0) {
         pollState->mainLoopClock += info;
         e->time = pollState->mainLoopClock;
      } else {
         e->time = 0;
      }
      PollDefaultInsertSorted(&pollState->mainLoop, e);
      pollState->mainLoopCount++;
      e->onQueue = 1;
      return 0;
   case PollEventRealTime: {
      int cls = PollDefaultLowestClass(classSet);

      // A periodic timer needs its period again to compute the next due time; a one-shot does not.
      e->handle = (flags & PollFlagPeriodic) ? info : 0;
      e->time = PollDefaultNowUs() + info;
      PollDefaultInsertSorted(&pollState->realTime, e);
      e->onQueue = 1;
      e->backoffDeadline = 0;

      // Finds the earliest timer of the class. Only if that is the new one can a current wait be
      // too long, so a later timer wakes nobody.
      PollDefaultEntry *first = pollState->realTime;
      while (first != nullptr &&
             !(first->classSet & ((PollClassSet)1 << cls))) {
         first = first->next;
      }
      if (first == e) {
         PollDefaultWakeup *w = PollDefaultWakeupOfClass(cls);
         if (w->waiters > 0) {
            PollDefaultWake(w);
         }
      }
      return 0;
   }
   default:
      NOT_REACHED();
   }
}


// Builds the zeroed state and the two wake-up pipes, one for classes 0 to 4 and one for class 5.
// Unused slots get -1, because 0 would be a valid descriptor.
static void
PollDefaultInitImpl(void)
{
   pollState = (PollDefaultState *)Util_SafeCalloc(1, sizeof *pollState);
   pollState->lock = MXUser_CreateExclLock("pollDefaultLock", 0xf0007050);

   for (int cls = 0; cls < POLL_NUM_CLASSES; cls++) {
      pollState->wakeup[cls].readFd = -1;
      pollState->wakeup[cls].writeFd = -1;
   }
   for (int cls : {0, 5}) {
      int fds[2];

      if (pipe(fds) != 0) {
         NOT_IMPLEMENTED();
      }
      // Both ends must not block: the drain loop in PollDefaultPollClass reads until the pipe is
      // empty, and PollDefaultWake writes while holding the lock.
      for (int fd : fds) {
         int fl = fcntl(fd, F_GETFL);
         if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) {
            NOT_IMPLEMENTED();
         }
      }
      pollState->wakeup[cls].readFd = fds[0];
      pollState->wakeup[cls].writeFd = fds[1];
   }
   pollState->wrapper = pollDefaultOptions.wrapper;
   pollState->wrapperData = pollDefaultOptions.wrapperData;
}


static void
PollDefaultFreeList(PollDefaultEntry *e)
{
   while (e != nullptr) {
      PollDefaultEntry *next = e->next;
      free(e);
      e = next;
   }
}


// Frees the records whatever their reference counts and then the state itself, so no thread may
// still be in a loop, a callback or a registration call.
static void
PollDefaultExitImpl(void)
{
   PollDefaultState *s = pollState;

   for (int cls : {0, 5}) {
      close(s->wakeup[cls].readFd);
      close(s->wakeup[cls].writeFd);
   }
   MXUser_AcquireExclLock(s->lock);
   PollDefaultFreeList(s->realTime);
   PollDefaultFreeList(s->device);
   PollDefaultFreeList(s->mainLoop);
   PollDefaultFreeList(s->freeList);
   s->realTime = s->device = s->mainLoop = s->freeList = nullptr;
   memset(s->table, 0, sizeof s->table);
   MXUser_ReleaseExclLock(s->lock);
   MXUser_DestroyExclLock(s->lock);
   free(s);
   pollState = nullptr;
}


static int
PollDefaultAddCallback(PollClassSet classSet, PollFlags flags, PollCallbackFn f,
                       void *clientData, PollEventType type, int64_t info,
                       MXUserRecLock *lock)
{
   MXUser_AcquireExclLock(pollState->lock);
   int ret = PollDefaultAddLocked(classSet, flags, f, clientData, type, info,
                                  lock, 0);
   MXUser_ReleaseExclLock(pollState->lock);
   return ret;
}


// Removes the first record whose function, class set and flags match exactly. With matchData
// clientData is an input to compare; without it the record's value is returned there. A callback
// that another thread is running is not waited for, so its data may still be in use on return.
static bool
PollDefaultRemoveMatch(PollClassSet classSet, PollFlags flags, PollCallbackFn f,
                       bool matchData, void **clientData, PollEventType type)
{
   bool found = false;

   MXUser_AcquireExclLock(pollState->lock);
   for (PollDefaultEntry *e = *PollDefaultListHead(type); e != nullptr;
        e = e->next) {
      if (e->f == f && e->classSet == classSet && e->flags == flags &&
          (!matchData || e->clientData == *clientData)) {
         if (!matchData) {
            *clientData = e->clientData;
         }
         e->removed = 1;
         PollDefaultUnlink(e);
         found = true;
         // The walk must end here: unlinking has overwritten e->next.
         break;
      }
   }
   MXUser_ReleaseExclLock(pollState->lock);
   return found;
}


static bool
PollDefaultRemoveCallback(PollClassSet classSet, PollFlags flags,
                          PollCallbackFn f, void *clientData,
                          PollEventType type)
{
   return PollDefaultRemoveMatch(classSet, flags, f, true, &clientData, type);
}


static bool
PollDefaultRemoveOneByFunction(PollClassSet classSet, PollFlags flags,
                               PollCallbackFn f, PollEventType type,
                               void **clientData)
{
   return PollDefaultRemoveMatch(classSet, flags, f, false, clientData, type);
}


static bool
PollDefaultIsLockingEnabled(void)
{
   return true;
}


// Writes the wake-up even if nobody waits. The byte stays in the pipe, so the next poll(2) on it
// returns at once.
static void
PollDefaultNotifyChange(PollClassSet classSet)
{
   MXUser_AcquireExclLock(pollState->lock);
   PollDefaultWake(PollDefaultWakeupOfSet(classSet));
   MXUser_ReleaseExclLock(pollState->lock);
}


/*
 * Takes the registration's own lock when it has one. A busy lock counts
 * as a skipped run; the registration is retried in a later iteration.
 */
static bool
PollDefaultTryLock(PollDefaultEntry *e)
{
   if (e->removed) {
      return false;
   }
   // Only tries the lock, because pollDefaultLock is held here. A thread that owns e->lock may be
   // waiting for pollDefaultLock to register something, and blocking would leave both stuck.
   if (e->lock != nullptr && !MXUser_TryAcquireRecLock(e->lock)) {
      e->busyCount++;
      return false;
   }
   return true;
}


/* Runs a callback whose lock PollDefaultTryLock took. */
static void
PollDefaultRunLocked(PollDefaultEntry *e)
{
   // The fields are read while the lock is held. The caller must own a reference, since the
   // callback may remove e and e is written again afterwards.
   PollCallbackFn f = e->f;
   void *clientData = e->clientData;
   MXUserRecLock *lock = e->lock;

   // Dropped so that the callback can add and remove registrations. The lists may look quite
   // different on return, so callers must not continue from an old next pointer.
   MXUser_ReleaseExclLock(pollState->lock);
   if (pollState->wrapper != nullptr) {
      pollState->wrapper(f, clientData, pollState->wrapperData);
   } else {
      f(clientData);
   }
   if (lock != nullptr) {
      MXUser_ReleaseRecLock(lock);
   }
   MXUser_AcquireExclLock(pollState->lock);
   e->busyCount = 0;
}


/* Device and main-loop records taken from a dispatch array. */
static bool
PollDefaultFireListed(PollDefaultEntry *e)
{
   bool ran = false;

   // Keeps the record from reaching the free list when a one-shot is unlinked below or when the
   // callback removes it.
   e->refCount++;
   if (PollDefaultTryLock(e)) {
      if (!(e->flags & PollFlagPeriodic)) {
         /* Off the list before the call, so it cannot fire twice. */
         PollDefaultUnlink(e);
         e->removed = 1;
      }
      PollDefaultRunLocked(e);
      ran = true;
   }
   PollDefaultRelease(e);
   return ran;
}


// Uses up the reference that the caller took for each array element, whether the record runs or
// not. Returns whether something ran.
static bool
PollDefaultDispatch(PollDefaultEntry **array, int count)
{
   bool any = false;

   for (int i = 0; i < count; i++) {
      PollDefaultEntry *e = array[i];

      // An earlier callback of the same batch, or another thread while the lock was dropped, may
      // have removed this record.
      if (e->onQueue) {
         any |= PollDefaultFireListed(e);
      }
      PollDefaultRelease(e);
   }
   return any;
}


static void
PollDefaultRunMainLoop(int cls)
{
   PollDefaultEntry *array[POLL_MAX_ENTRIES + 2];
   int count = 0;

   // Collects first and runs afterwards, because the list can change during callbacks. A record
   // added by one of them waits for the next iteration.
   for (PollDefaultEntry *e = pollState->mainLoop; e != nullptr; e = e->next) {
      if (e->classSet & ((PollClassSet)1 << cls)) {
         VERIFY(count < (int)ARRAYSIZE(array));
         e->refCount++;
         array[count++] = e;
      }
   }
   if (count > 0) {
      PollDefaultDispatch(array, count);
   }
}


/*
 * One pass over the due timers of a class. A periodic timer runs at most
 * once per pass: with a short period it would otherwise be due again at
 * once and keep the loop from ever reaching its descriptors.
 */
static void
PollDefaultTimerPass(int cls)
{
   // Read once, so timers that fall due during the pass wait for a later one.
   int64_t now = PollDefaultNowUs();
   uint64_t pass = ++pollState->timerPass;
   PollClassSet bit = (PollClassSet)1 << cls;

restart:
   for (PollDefaultEntry *e = pollState->realTime;
        e != nullptr && e->time <= now + POLL_TIMER_EARLY_US; e = e->next) {
      bool periodic = (e->flags & PollFlagPeriodic) != 0;

      // The early window is for periodic timers: with now at 50000, a periodic timer due at 51500
      // runs, while a one-shot due then waits.
      if (!(e->classSet & bit) || !(e->time <= now || periodic)) {
         continue;
      }
      if (periodic && e->firedPass == pass) {
         continue;
      }
      if (!PollDefaultTryLock(e)) {
         /* Not run: it stays where it was, with its old due time. */
         if (now - e->time > POLL_STARVED_LATE_US &&
             e->busyCount > POLL_STARVED_BUSY_SKIP) {
            continue;
         }
         // Ends the pass, so later timers do not overtake one that is briefly blocked. A timer
         // over a second late with more than 10 failed attempts is passed over instead, so that it
         // cannot hold up the others.
         return;
      }
      PollDefaultListRemove(&pollState->realTime, e);
      if (periodic) {
         // Counts from now and not from the old due time, so a late timer does not run several
         // times to catch up. It is queued again before the call so that its callback can remove
         // it.
         e->time = now + e->handle;
         PollDefaultInsertSorted(&pollState->realTime, e);
         e->firedPass = pass;
         e->refCount++;
         PollDefaultRunLocked(e);
         e->backoffDeadline = 0;
         PollDefaultRelease(e);
      } else {
         // The record is already off the list but still has the list's reference, which keeps it
         // alive through the call and is dropped below.
         e->onQueue = 0;
         e->removed = 1;
         PollDefaultRunLocked(e);
         PollDefaultRelease(e);
      }
      // The lock was dropped, so the walk starts over. Timers that ran do not repeat: one-shots
      // are gone and periodic ones carry this pass number.
      goto restart;
   }
}


// Microseconds to wait in poll(2): the time to the class's earliest timer, limited by timeout. An
// overdue timer gives 0, except when its lock has been busy for long.
static int64_t
PollDefaultComputeWait(int cls, int timeout)
{
   if (timeout == 0) {
      return 0;
   }

   int64_t now = PollDefaultNowUs();
   PollDefaultEntry *e = pollState->realTime;
   int64_t wait;

   while (e != nullptr && !(e->classSet & ((PollClassSet)1 << cls))) {
      e = e->next;
   }
   if (e == nullptr) {
      return timeout;
   }
   wait = e->time - now;
   if (wait < 0) {
      wait = 0;
   }
   // With busyCount 110 and no recent back-off, the wait is 1000 and a deadline is noted. Calls
   // before that deadline wait for what is left of it, and below 300 microseconds they do not
   // wait.
   if (now - e->time > 1000 && e->busyCount > POLL_STARVED_BUSY_BACKOFF) {
      /* Its lock keeps being taken: back off instead of spinning. */
      if (e->busyCount % 10 == 0 && e->backoffDeadline + 300 < now) {
         e->backoffDeadline = now + 1000;
         wait = 1000;
      } else if (e->backoffDeadline - now >= 300) {
         wait = e->backoffDeadline - now;
      } else {
         wait = 0;
      }
   }
   return wait < timeout ? wait : timeout;
}


// Reached when poll(2) fails with EBADF. Logs the polled descriptors and the device records before
// stopping, with an F_GETFD probe to show which descriptors are closed.
static void
PollDefaultDumpAndDie(int cls, struct pollfd *pfds, int nfds)
{
   for (int i = 0; i < nfds; i++) {
      Log_Info("POLL fds %d: %c%c\n", pfds[i].fd,
               (pfds[i].events & POLLIN) ? 'r' : '-',
               (pfds[i].events & POLLOUT) ? 'w' : '-');
   }
   Log_Info("POLL class %d\n", cls);
   for (PollDefaultEntry *e = pollState->device; e != nullptr; e = e->next) {
      Log_Info("POLL func %p(%p) flags %#x count %d onQueue %d handle %ld %s\n",
               (void *)e->f, e->clientData, e->flags, e->refCount, e->onQueue,
               (long)e->handle,
               fcntl((int)e->handle, F_GETFD) >= 0 ? "good" : "bad");
   }
   VERIFY_BUG(5543, false);
}


// Drops the registrations of a descriptor that poll(2) reported as POLLNVAL, which would otherwise
// end each following wait at once. The quiet flag on either record suppresses the first message,
// not the one about the deletion.
static void
PollDefaultHandleInvalidFd(const struct pollfd *pfd, PollDefaultEntry *reader,
                           PollDefaultEntry *writer)
{
   bool quiet = (reader != nullptr && (reader->flags & PollFlagQuietInvalidFd)) ||
                (writer != nullptr && (writer->flags & PollFlagQuietInvalidFd));

   if (!quiet) {
      Log_Info("POLL invalid fd %d events %#x revents %#x reader cbFn %p "
               "writer cbFn %p\n", pfd->fd, pfd->events, pfd->revents,
               reader != nullptr ? (void *)reader->f : nullptr,
               writer != nullptr ? (void *)writer->f : nullptr);
   }
   for (PollDefaultEntry *e : {reader, writer}) {
      // If one record is both reader and writer, the first round clears onQueue and the second
      // skips it.
      if (e != nullptr && e->onQueue && e->type == PollEventDevice) {
         Log_Info("POLL: deleting entry %p for invalid fd %d\n", (void *)e,
                  pfd->fd);
         e->removed = 1;
         PollDefaultUnlink(e);
      }
   }
}


// Copies the class table, waits without the lock, then dispatches what became ready. Entered and
// left with pollDefaultLock held.
static void
PollDefaultPollClass(int64_t wait, int cls)
{
   PollDefaultClassTable *t = &pollState->table[cls];
   PollDefaultWakeup *w = PollDefaultWakeupOfClass(cls);
   struct pollfd pfds[POLL_MAX_ENTRIES + 1];
   PollDefaultEntry *readers[POLL_MAX_ENTRIES];
   PollDefaultEntry *writers[POLL_MAX_ENTRIES];
   int nfds = (int)t->count;
   int n;
   int savedErrno;

   if (wait == 0 && nfds == 0) {
      return;
   }
   for (int i = 0; i < nfds; i++) {
      pfds[i].fd = t->entries[i].fd;
      pfds[i].events = (short)t->entries[i].events;
      pfds[i].revents = 0;
      readers[i] = t->entries[i].reader;
      writers[i] = t->entries[i].writer;
   }
   // The pipe takes the slot after the descriptors, which is why pfds has one element more than
   // the table.
   pfds[nfds].fd = w->readFd;
   pfds[nfds].events = POLLIN;
   pfds[nfds].revents = 0;

   // readers and writers hold no references during the wait, so their records may be recycled
   // meanwhile. The comparison with this value after the wait is what makes the pointers usable.
   uint32_t changesBefore = w->changed;
   w->waiters++;
   MXUser_ReleaseExclLock(pollState->lock);
   // Rounded up to milliseconds: 1 gives 1 and 1001 gives 2. Rounding down would wake before the
   // timer is due and spin until then.
   n = poll(pfds, nfds + 1, (int)((wait + 999) / 1000));
   // Saved at once, because taking the lock may change errno.
   savedErrno = errno;
   MXUser_AcquireExclLock(pollState->lock);
   w->waiters--;

   if (n > 0 && pfds[nfds].revents != 0) {
      n--;
   }
   // Left to the last waiter: if the first one emptied the pipe, another thread on the same pipe
   // could miss the wake-up.
   if (w->signalled && w->waiters == 0) {
      char c;
      while (read(w->readFd, &c, 1) == 1) {
      }
      w->signalled = 0;
   }
   if (w->changed != changesBefore) {
      /* The table changed while we waited: the array no longer matches. */
      return;
   }
   if (n == 0) {
      return;
   }
   // Other errors, such as an interrupting signal, just end this round; the loop polls again.
   if (n < 0) {
      if (savedErrno == EBADF) {
         PollDefaultDumpAndDie(cls, pfds, nfds);
      }
      return;
   }

   PollDefaultEntry *collected[POLL_MAX_ENTRIES];
   int count = 0;

   for (int i = 0; i < nfds && n > 0; i++) {
      short rev = pfds[i].revents;
      PollDefaultEntry *reader = readers[i];
      PollDefaultEntry *writer = writers[i];
      bool yielded = false;

      if (rev == 0) {
         continue;
      }
      if (rev & POLLNVAL) {
         PollDefaultHandleInvalidFd(&pfds[i], reader, writer);
         continue;
      }
      // Errors and hang-ups go to both sides, so that whichever callback exists can notice them.
      if ((rev & (POLLIN | POLLERR | POLLHUP)) && reader != nullptr &&
          reader->onQueue) {
         VERIFY_BUG(12400, count < POLL_MAX_ENTRIES);
         reader->refCount++;
         collected[count++] = reader;
         yielded = true;
      }
      // A record registered for both directions was collected as reader already and must run once,
      // not twice.
      if ((rev & (POLLOUT | POLLERR | POLLHUP)) && writer != nullptr &&
          writer != reader && writer->onQueue) {
         VERIFY_BUG(12400, count < POLL_MAX_ENTRIES);
         writer->refCount++;
         collected[count++] = writer;
         yielded = true;
      }
      // n counts descriptors, so one with both a reader and a writer lowers it by one. At 0 the
      // scan can stop early.
      if (yielded) {
         n--;
      }
   }
   if (count > 0) {
      PollDefaultDispatch(collected, count);
   }
}


/* Other threads set the exit flag while the loop runs. */
static bool
PollDefaultExitFlagSet(const uint8_t *exitFlag)
{
   return exitFlag != nullptr && __atomic_load_n(exitFlag, __ATOMIC_ACQUIRE) == 1;
}

// Runs main-loop callbacks, then due timers, then descriptors, and checks the exit flag after each
// stage. With loop false it makes one round. timeout is in microseconds and limits a single wait,
// not the whole call. A flag set by another thread is seen after the current wait, so pair it with
// Poll_NotifyChange to end the wait early.
void
PollDefault_Loop(bool loop, uint8_t *exitFlag, int cls, int timeout)
{
   if (PollDefaultExitFlagSet(exitFlag)) {
      Log_Info("Poll: Asked to return before even starting!\n");
      return;
   }
   VERIFY(cls >= 0 && cls < POLL_NUM_CLASSES);

   MXUser_AcquireExclLock(pollState->lock);
   for (;;) {
      PollDefaultRunMainLoop(cls);
      if (PollDefaultExitFlagSet(exitFlag)) {
         break;
      }
      // Gives threads blocked on the lock a chance to get in between the stages.
      MXUser_ReleaseExclLock(pollState->lock);
      MXUser_AcquireExclLock(pollState->lock);

      PollDefaultTimerPass(cls);
      if (PollDefaultExitFlagSet(exitFlag)) {
         break;
      }
      PollDefaultPollClass(PollDefaultComputeWait(cls, timeout), cls);
      if (PollDefaultExitFlagSet(exitFlag) || !loop) {
         break;
      }
   }
   MXUser_ReleaseExclLock(pollState->lock);
}


// The slots take pollDefaultLock themselves where they need it, so they must be called without it,
// as is the case inside callbacks.
static const PollImpl pollDefaultImpl = {
   .Init = PollDefaultInitImpl,
   .Exit = PollDefaultExitImpl,
   .Loop = PollDefault_Loop,
   .AddCallback = PollDefaultAddCallback,
   .RemoveCallback = PollDefaultRemoveCallback,
   .RemoveOneByFunction = PollDefaultRemoveOneByFunction,
   .IsLockingEnabled = PollDefaultIsLockingEnabled,
   .NotifyChange = PollDefaultNotifyChange,
};


static void
PollDefaultInstall(void)
{
   Poll_InstallImpl(&pollDefaultImpl);
}


// Stores the options before installing, because installation runs PollDefaultInitImpl, which reads
// them. With null options there is no wrapper and callbacks are called directly.
void
PollDefault_Init(const PollDefaultOptions *options)
{
   if (options != nullptr) {
      pollDefaultOptions = *options;
   } else {
      memset(&pollDefaultOptions, 0, sizeof pollDefaultOptions);
   }
   PollDefaultInstall();
}
