/*
 * ul.cpp --
 *
 *    What every lock of the lock library shares: signatures, serial
 *    numbers, default names, the process-wide lock list and its internal
 *    lock, the dump-and-panic path, the in-panic flag and the hook set.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "log.h"
#include "mxuserInt.h"
#include "str.h"
#include "util.h"

int MXUserStatsMode = MXUSER_STATS_MODE;

MXUserHooks MXUserHookSet;

static uint32_t mxUserSignatureSalt;
static uint64_t mxUserSerialNumber = 1;
static MXRecLock *mxUserInternalLock;
static MXUserHeader *mxUserLockList;
static uint8_t mxUserInPanic;
static uint32_t mxUserDumpAndPanicCount;

__thread pid_t mxUserCurTid __attribute__((tls_model("initial-exec"))) = -1;

/* A lock the forking thread holds records that thread's id: hand it over. */
static void
MXUserAdoptRecLock(MXRecLock *lock, pid_t from, pid_t to)
{
   if (lock->nativeLock.__data.__owner == from) {
      lock->nativeLock.__data.__owner = to;
   }
}

/*
 * Around fork the list is held still, so that the child can walk it: the
 * child's only thread continues the forking one under a new thread id, and
 * every lock that thread held must still know it as its owner.
 */
static void
MXUserForkPrepare(void)
{
   MXRecLock *listLock = __atomic_load_n(&mxUserInternalLock, __ATOMIC_ACQUIRE);

   if (listLock != NULL) {
      MXRecLockAcquire(listLock);
   }
}

static void
MXUserForkParent(void)
{
   MXRecLock *listLock = __atomic_load_n(&mxUserInternalLock, __ATOMIC_ACQUIRE);

   if (listLock != NULL) {
      MXRecLockRelease(listLock);
   }
}

static void
MXUserForkChild(void)
{
   MXRecLock *listLock = __atomic_load_n(&mxUserInternalLock, __ATOMIC_ACQUIRE);
   pid_t from = mxUserCurTid;   /* cached by the prepare step when it matters */
   pid_t to = gettid();

   mxUserCurTid = to;
   if (listLock == NULL) {
      return;
   }
   if (from > 0) {
      MXUserHeader *h = mxUserLockList;

      MXUserAdoptRecLock(listLock, from, to);
      if (h != NULL) {
         do {
            switch (h->signature >> 28) {
            case MXUSER_TYPE_EXCL:
               MXUserAdoptRecLock(&((MXUserExclLock *)h)->recursiveLock, from, to);
               break;
            case MXUSER_TYPE_REC:
               MXUserAdoptRecLock(&((MXUserRecLock *)h)->recursiveLock, from, to);
               break;
            case MXUSER_TYPE_RANK:
               if (((MXUserRankLock *)h)->heldStats != NULL) {
                  MXUserAdoptRecLock(&((MXUserRankLock *)h)->statsLock, from, to);
               }
               break;
            default:
               break;
            }
            h = h->item.next;
         } while (h != mxUserLockList);
      }
   }
   MXRecLockRelease(listLock);
}

static void
MXUserRegisterForkHandlers(void)
{
   pthread_atfork(MXUserForkPrepare, MXUserForkParent, MXUserForkChild);
}

/* First call on a thread. */
pid_t
MXUserCacheTid(void)
{
   static pthread_once_t once = PTHREAD_ONCE_INIT;

   pthread_once(&once, MXUserRegisterForkHandlers);
   mxUserCurTid = gettid();
   return mxUserCurTid;
}

/* A thread's first acquire: kept out of line so the plain one needs no frame. */
__attribute__((noinline)) void
MXRecLockAcquireFirst(MXRecLock *lock)
{
   MXUserCacheTid();
   pthread_mutex_lock(&lock->nativeLock);
}

bool
MXRecLockInit(MXRecLock *lock)
{
   pthread_mutexattr_t attr;
   bool ok;

   /*
    * The default kind, asked for by name: glibc then never elides the
    * lock, which would leave the owner unrecorded.
    */
   if (pthread_mutexattr_init(&attr) != 0) {
      return false;
   }
   ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_NORMAL) == 0 &&
        pthread_mutex_init(&lock->nativeLock, &attr) == 0;
   pthread_mutexattr_destroy(&attr);
   lock->referenceCount = 0;
   return ok;
}

void
MXRecLockDestroy(MXRecLock *lock)
{
   pthread_mutex_destroy(&lock->nativeLock);
}

uint32_t
MXUserGetSignature(int kind)
{
   uint32_t salt = __atomic_load_n(&mxUserSignatureSalt, __ATOMIC_ACQUIRE);

   if (salt == 0) {
      uint32_t expected = 0;
      uint32_t now = (uint32_t)time(NULL);

      if (now == 0) {
         now = 1;
      }
      /* The loser of a race adopts the winner's salt. */
      if (__atomic_compare_exchange_n(&mxUserSignatureSalt, &expected, now, false,
                                      __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
         salt = now;
      } else {
         salt = expected;
      }
   }
   return ((uint32_t)kind << 28) | (salt & 0x0FFFFFFF);
}

uint64_t
MXUserAllocSerialNumber(void)
{
   uint64_t value = __atomic_fetch_add(&mxUserSerialNumber, 1, __ATOMIC_RELAXED);

   if (value == 0) {
      Panic("%s: too many locks!\n", "MXUserAllocSerialNumber");
   }
   return value;
}

uint64_t
MXUserPeekSerialNumber(void)
{
   return __atomic_load_n(&mxUserSerialNumber, __ATOMIC_RELAXED);
}

char *
MXUserDefaultName(const char *prefix, const void *returnAddress)
{
   return Str_SafeAsprintf(NULL, "%s-%p", prefix, returnAddress);
}

char *
MXUserLockName(const char *userName, const char *prefix, const void *returnAddress)
{
   return userName != NULL ? Util_SafeStrdup(userName)
                           : MXUserDefaultName(prefix, returnAddress);
}

void
MXUserInitHeader(MXUserHeader *header, int kind, uint32_t rank,
                 void (*dumpFunc)(MXUserHeader *header))
{
   header->signature = MXUserGetSignature(kind);
   header->rank = rank;
   header->serialNumber = MXUserAllocSerialNumber();
   header->dumpFunc = dumpFunc;
}

void *
MXUserSingletonCAS(void **slot, void *newLock)
{
   void *expected = NULL;

   if (__atomic_compare_exchange_n(slot, &expected, newLock, false,
                                   __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      return newLock;
   }
   return expected;
}

MXRecLock *
MXUserInternalSingleton(void)
{
   MXRecLock *lock = __atomic_load_n(&mxUserInternalLock, __ATOMIC_ACQUIRE);

   if (lock == NULL) {
      MXRecLock *newLock = (MXRecLock *)Util_SafeCalloc(1, sizeof *newLock);

      if (!MXRecLockInit(newLock)) {
         free(newLock);
         return NULL;
      }
      lock = (MXRecLock *)MXUserSingletonCAS((void **)&mxUserInternalLock, newLock);
      if (lock != newLock) {
         MXRecLockDestroy(newLock);
         free(newLock);
      }
   }
   return lock;
}

/* Appends at the tail, so the list runs in creation order. */
void
MXUserAddToList(MXUserHeader *header)
{
   MXRecLock *listLock = MXUserInternalSingleton();

   if (listLock == NULL) {
      return;
   }
   MXRecLockAcquire(listLock);
   if (mxUserLockList == NULL) {
      header->item.prev = header;
      header->item.next = header;
      mxUserLockList = header;
   } else {
      MXUserHeader *tail = mxUserLockList->item.prev;

      header->item.prev = tail;
      header->item.next = mxUserLockList;
      tail->item.next = header;
      mxUserLockList->item.prev = header;
   }
   MXRecLockRelease(listLock);
}

void
MXUserRemoveFromList(MXUserHeader *header)
{
   MXRecLock *listLock = MXUserInternalSingleton();

   if (listLock == NULL) {
      return;
   }
   /* Neighbours change their links to this header under the lock, so look only under it. */
   MXRecLockAcquire(listLock);
   if (header->item.next == NULL) {
      /* never listed */
   } else if (header->item.next == header) {
      mxUserLockList = NULL;
   } else {
      header->item.prev->item.next = header->item.next;
      header->item.next->item.prev = header->item.prev;
      if (mxUserLockList == header) {
         mxUserLockList = header->item.next;
      }
   }
   header->item.prev = header->item.next = NULL;
   MXRecLockRelease(listLock);
}

/* The statistics walk reads the list through these. */
MXUserHeader *MXUserListHead(void);
MXRecLock *MXUserInternalLockIfAny(void);

MXUserHeader *
MXUserListHead(void)
{
   return mxUserLockList;
}

MXRecLock *
MXUserInternalLockIfAny(void)
{
   return __atomic_load_n(&mxUserInternalLock, __ATOMIC_ACQUIRE);
}

/* The fields of the common header, as every kind's dump prints them. */
void
MXUserDumpHeaderFields(const MXUserHeader *header)
{
   Log_Warning("\tsignature 0x%X\n", header->signature);
   Log_Warning("\tname %s\n", header->name);
   Log_Warning("\trank 0x%X\n", header->rank);
   Log_Warning("\tserial number %lu\n", (unsigned long)header->serialNumber);
}

void
MXUserDumpAndPanic(MXUserHeader *header, const char *fmt, ...)
{
   va_list ap;
   char *msg;

   if (__atomic_add_fetch(&mxUserDumpAndPanicCount, 1, __ATOMIC_RELAXED) > 5) {
      /* Repeated entries: the dump itself is failing; stop taking locks. */
      __atomic_store_n(&mxUserInPanic, 1, __ATOMIC_RELAXED);
   }
   if (header->dumpFunc != NULL) {
      header->dumpFunc(header);
   }
   va_start(ap, fmt);
   msg = Str_SafeVasprintf(NULL, fmt, ap);
   va_end(ap);
   Panic("%s", msg);
}

void
MXUser_SetInPanic(const char *fmt, va_list args)
{
   __atomic_store_n(&mxUserInPanic, 1, __ATOMIC_RELAXED);
   if (MXUserHookSet.panicFunc != NULL) {
      va_list copy;

      va_copy(copy, args);
      MXUserHookSet.panicFunc(fmt, copy);
      va_end(copy);
   }
}

bool
MXUser_InPanic(void)
{
   if (__atomic_load_n(&mxUserInPanic, __ATOMIC_RELAXED) != 0) {
      return true;
   }
   if (MXUserHookSet.inPanic != NULL) {
      return MXUserHookSet.inPanic();
   }
   return false;
}

void
MXUser_InstallHooks(void *word1, void *word2,
                    MXUserLockFunc acquire,
                    MXUserLockFunc release,
                    MXUserTryLockFunc tryAcquire,
                    MXUserIsHeldFunc isHeld,
                    MXUserNameFunc nameOf,
                    MXUserPanicFunc panicFunc,
                    MXUserInPanicFunc inPanic)
{
   MXUserHooks *h = &MXUserHookSet;

   if (h->word1 != NULL || h->word2 != NULL || h->acquire != NULL ||
       h->release != NULL || h->tryAcquire != NULL || h->isHeld != NULL ||
       h->nameOf != NULL || h->panicFunc != NULL || h->inPanic != NULL) {
      return;
   }
   h->word1 = word1;
   h->word2 = word2;
   h->acquire = acquire;
   h->release = release;
   h->tryAcquire = tryAcquire;
   h->isHeld = isHeld;
   h->nameOf = nameOf;
   h->panicFunc = panicFunc;
   h->inPanic = inPanic;
}
