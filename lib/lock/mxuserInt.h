/*
 * mxuserInt.h --
 *
 *    Records shared by the lock library's source files: the header every
 *    lock starts with, the native recursive lock inside exclusive and
 *    recursive locks, the statistics objects and the process-wide lock
 *    list.
 */
#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stdint.h>
#include <sys/types.h>

#include "mxuser.h"
#include "panic.h"

#ifndef __GLIBC__
#error "the lock owner is read from the glibc mutex"
#endif

/* Kinds, stored in the top four bits of a signature. */
enum {
   MXUSER_TYPE_REC = 2,
   MXUSER_TYPE_RANK = 3,
   MXUSER_TYPE_EXCL = 4,
   MXUSER_TYPE_SEMA = 5,
   MXUSER_TYPE_CONDVAR = 6,
};

/* 0 none, 1 acquisition statistics, 2 acquisition and held-time statistics. */
#ifndef MXUSER_STATS_MODE
#define MXUSER_STATS_MODE 0
#endif
extern int MXUserStatsMode;


typedef struct MXUserHeader MXUserHeader;

typedef struct MXUserListItem {
   MXUserHeader *prev;
   MXUserHeader *next;
} MXUserListItem;

struct MXUserHeader {
   char *name;
   uint32_t signature;
   uint32_t rank;
   void (*dumpFunc)(MXUserHeader *header);
   void (*statsAction)(MXUserHeader *header);
   MXUserListItem item;
   uint64_t serialNumber;
};

/*
 * The native recursive lock. The owner is the one the mutex records for
 * itself (glibc keeps the holder's thread id in it, 0 when free), so the
 * first level costs nothing beyond the mutex call; the count holds only
 * the levels above the first and is touched on re-entry alone. Both are
 * written only by the holder.
 */
typedef struct MXRecLock {
   pthread_mutex_t nativeLock;
   int32_t referenceCount;     /* the owner's levels above the first */
} MXRecLock;

typedef struct MXUserBasicStats {
   char *typeName;
   uint64_t numSamples;
   uint64_t minTime;
   uint64_t maxTime;
   uint64_t timeSum;
   double timeSquaredSum;
} MXUserBasicStats;

typedef struct MXUserHisto {
   char *typeName;
   uint64_t *binData;
   uint64_t totalSamples;
   uint64_t minValue;
   uint64_t maxValue;
   uint32_t numBins;
} MXUserHisto;

typedef struct MXUserAcquisitionStats {
   double contentionRatioFloor;
   uint64_t contentionCountFloor;
   uint64_t contentionDurationFloor;
   uint64_t numAttempts;
   uint64_t numSuccesses;
   uint64_t numSuccessesContended;
   uint64_t successContentionTime;
   uint64_t totalContentionTime;
   MXUserBasicStats basicStats;
   MXUserHisto *histo;
} MXUserAcquisitionStats;

typedef struct MXUserHeldStats {
   uint64_t holdStart;
   MXUserBasicStats basicStats;
   MXUserHisto *histo;
} MXUserHeldStats;

struct MXUserExclLock {
   MXUserHeader header;
   MXRecLock recursiveLock;
   MXUserHeldStats *heldStats;
   MXUserAcquisitionStats *acquireStats;
};

struct MXUserRecLock {
   MXUserHeader header;
   MXRecLock recursiveLock;
   MXUserHeldStats *heldStats;
   MXUserAcquisitionStats *acquireStats;
   uint32_t refCount;
   void *vmmLock;
};

struct MXUserCondVar {
   uint32_t signature;
   MXUserHeader *header;
   MXRecLock *ownerRecLock;
   uint32_t referenceCount;
   pthread_cond_t condObject;
};

struct MXUserSemaphore {
   MXUserHeader header;
   uint32_t activeUserCount;
   sem_t nativeSemaphore;
   MXUserAcquisitionStats *acquireStats;
};

struct HashTable;

typedef struct MXUserPerThread {
   int32_t locksHeld;
   void *unused1;
   void *unused2;
} MXUserPerThread;

struct MXUserRankLock {
   MXUserHeader header;
   int32_t holderCount;
   struct HashTable *perThread;
   MXUserHeldStats *heldStats;
   MXRecLock statsLock;
};

/* Hooks installed for external locks. */
typedef struct MXUserHooks {
   void *word1;
   void *word2;
   MXUserLockFunc acquire;
   MXUserLockFunc release;
   MXUserTryLockFunc tryAcquire;
   MXUserIsHeldFunc isHeld;
   MXUserNameFunc nameOf;
   MXUserPanicFunc panicFunc;
   MXUserInPanicFunc inPanic;
} MXUserHooks;

extern MXUserHooks MXUserHookSet;

/* Native recursive lock. */
bool MXRecLockInit(MXRecLock *lock);
void MXRecLockDestroy(MXRecLock *lock);

/*
 * The calling thread's kernel thread id, the value the mutex records as
 * its owner. Cached per thread; a forked child runs under a new id, takes
 * it and hands it the locks it holds (the fork handlers in ul.cpp).
 */
/*
 * Initial-exec: one load through the GOT, where the general model of this
 * position-independent build would be a call that costs the acquire path
 * a stack frame.
 */
extern __thread pid_t mxUserCurTid   /* -1 until the thread's first lock */
   __attribute__((tls_model("initial-exec")));
pid_t MXUserCacheTid(void);
void MXRecLockAcquireFirst(MXRecLock *lock);

static inline pid_t
MXUserCurTid(void)
{
   pid_t tid = mxUserCurTid;

   return __builtin_expect(tid > 0, 1) ? tid : MXUserCacheTid();
}

/* The holder's thread id; 0 when free. */
static inline pid_t
MXRecLockOwner(const MXRecLock *lock)
{
   return __atomic_load_n(&lock->nativeLock.__data.__owner, __ATOMIC_RELAXED);
}

/* Where the owner is kept, for the dumps. */
static inline const void *
MXRecLockOwnerData(const MXRecLock *lock)
{
   return &lock->nativeLock.__data.__owner;
}

/*
 * Only this thread ever stores its own id there, and only while it holds
 * the mutex, so a stale read sends the caller to the mutex, never past it.
 */
static inline bool
MXRecLockIsOwner(const MXRecLock *lock)
{
   return MXRecLockOwner(lock) == MXUserCurTid();
}

/* Nesting depth: 0 when free, else the holder's number of levels. */
static inline int32_t
MXRecLockCount(const MXRecLock *lock)
{
   if (MXRecLockOwner(lock) == 0) {
      return 0;
   }
   return __atomic_load_n(&lock->referenceCount, __ATOMIC_RELAXED) + 1;
}

/*
 * The plain path: no statistics, so contention is not measured. A thread
 * whose id is not cached yet holds no lock, so -1 finds no owner; its
 * first acquire caches the id out of line.
 */
static inline void
MXRecLockAcquireFast(MXRecLock *lock)
{
   pid_t tid = mxUserCurTid;

   if (MXRecLockOwner(lock) == tid) {
      lock->referenceCount++;
      return;
   }
   if (__builtin_expect(tid < 0, 0)) {
      MXRecLockAcquireFirst(lock);
      return;
   }
   pthread_mutex_lock(&lock->nativeLock);
}

/* Returns true when the mutex had to be waited for (contended). */
static inline bool
MXRecLockAcquire(MXRecLock *lock)
{
   bool contended = false;
   if (MXRecLockIsOwner(lock)) {
      lock->referenceCount++;
      return false;
   }
   if (pthread_mutex_trylock(&lock->nativeLock) != 0) {
      contended = true;
      pthread_mutex_lock(&lock->nativeLock);
   }
   return contended;
}

static inline bool
MXRecLockTryAcquire(MXRecLock *lock)
{
   if (MXRecLockIsOwner(lock)) {
      lock->referenceCount++;
      return true;
   }
   return pthread_mutex_trylock(&lock->nativeLock) == 0;
}

/* The owner's last level: the mutex forgets its owner as it unlocks. */
static inline void
MXRecLockReleaseLast(MXRecLock *lock)
{
   pthread_mutex_unlock(&lock->nativeLock);
}

/* False when this was the last level (the caller releases the mutex). */
static inline bool
MXRecLockReleaseNested(MXRecLock *lock)
{
   int32_t above = lock->referenceCount;

   if (above != 0) {
      __atomic_store_n(&lock->referenceCount, above - 1, __ATOMIC_RELAXED);
      return true;
   }
   return false;
}

static inline void
MXRecLockRelease(MXRecLock *lock)
{
   if (!MXRecLockReleaseNested(lock)) {
      MXRecLockReleaseLast(lock);
   }
}

/* Common header work. */
uint32_t MXUserGetSignature(int kind);
uint64_t MXUserAllocSerialNumber(void);
char *MXUserDefaultName(const char *prefix, const void *returnAddress);
/* The caller's name copied, else a default from the prefix and the creator's address. */
char *MXUserLockName(const char *userName, const char *prefix, const void *returnAddress);
/* Signature, rank, serial number and dump function of a new lock's header. */
void MXUserInitHeader(MXUserHeader *header, int kind, uint32_t rank,
                      void (*dumpFunc)(MXUserHeader *header));
void MXUserAddToList(MXUserHeader *header);
void MXUserRemoveFromList(MXUserHeader *header);
MXRecLock *MXUserInternalSingleton(void);
[[noreturn]] void MXUserDumpAndPanic(MXUserHeader *header, const char *fmt, ...)
   __attribute__((format(printf, 2, 3)));
void *MXUserSingletonCAS(void **slot, void *newLock);

/* Statistics. */
uint64_t MXUserReadTimerNS(void);
void MXUserEnableStats(MXUserAcquisitionStats **acquireSlot, MXUserHeldStats **heldSlot);
void MXUserDisableStats(MXUserAcquisitionStats **acquireSlot, MXUserHeldStats **heldSlot);
void MXUserAcquisitionStatsSetUp(MXUserAcquisitionStats *stats);
void MXUserAcquisitionStatsTearDown(MXUserAcquisitionStats *stats);
void MXUserAcquisitionSample(MXUserAcquisitionStats *stats, bool wasAcquired,
                             bool wasContended, uint64_t elapsedTime);
void MXUserBasicStatsSetUp(MXUserBasicStats *stats, const char *typeName);
void MXUserBasicStatsTearDown(MXUserBasicStats *stats);
void MXUserBasicStatsSample(MXUserBasicStats *stats, uint64_t value);
MXUserHisto *MXUserHistoSetUp(const char *typeName, uint64_t minValue, uint32_t decades);
void MXUserHistoTearDown(MXUserHisto *histo);
void MXUserHistoSample(MXUserHisto *histo, uint64_t value);
void MXUserForceAcquisitionHisto(MXUserAcquisitionStats **slot, uint64_t minValue,
                                 uint32_t decades);
void MXUserForceHeldHisto(MXUserHeldStats **slot, uint64_t minValue, uint32_t decades);
bool MXUserContentionCheck(const MXUserAcquisitionStats *stats, bool *logIt);
double MXUserContentionRatio(const MXUserAcquisitionStats *stats);
void MXUserDumpBasicStats(const MXUserBasicStats *stats, const MXUserHeader *header);
void MXUserDumpAcquisitionStats(const MXUserAcquisitionStats *stats,
                                const MXUserHeader *header);
void MXUserDumpHisto(const MXUserHisto *histo, const MXUserHeader *header);
void MXUserStatsLog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/*
 * Shared by the lock kinds built on an MXRecLock (exclusive, recursive)
 * and, for the statistics report, by the rank lock and the semaphore:
 * either slot may be NULL where a kind keeps no such statistics.
 */
void MXUserDumpHeaderFields(const MXUserHeader *header);
void MXUserStatsActionCommon(MXUserHeader *header, MXUserAcquisitionStats **acquireSlot,
                             MXUserHeldStats **heldSlot, const char *hotKind);
void MXUserRecLockAcquireWithStats(MXRecLock *lock, MXUserAcquisitionStats *acquireStats,
                                   MXUserHeldStats *heldStats);
/* The last level of a lock whose held times are kept: sample, then release. */
void MXUserRecLockReleaseLastWithStats(MXRecLock *lock, MXUserHeldStats *heldStats);
/* The statistics a new exclusive or recursive lock keeps in the current mode. */
void MXUserRecLockSetUpStats(MXUserHeader *header, MXUserAcquisitionStats **acquireSlot,
                             MXUserHeldStats **heldSlot,
                             void (*statsAction)(MXUserHeader *header),
                             const char *creator);
bool MXUserRecLockTryAcquireWithStats(MXRecLock *lock,
                                      MXUserAcquisitionStats *acquireStats,
                                      MXUserHeldStats *heldStats);

/*
 * Acquire and release of a lock kind built on an MXRecLock (a record with
 * recursiveLock, acquireStats and heldStats): the plain path inline, the
 * statistics path out of line. Every mode that keeps statistics keeps
 * acquisition statistics, so acquireStats alone tells. The slots are read
 * only on the path that needs them.
 */
template <typename LockKind>
static inline void
MXUserRecLockAcquireCounted(LockKind *lock)
{
   if (__builtin_expect(lock->acquireStats != NULL, 0)) {
      MXUserRecLockAcquireWithStats(&lock->recursiveLock, lock->acquireStats, lock->heldStats);
      return;
   }
   MXRecLockAcquireFast(&lock->recursiveLock);
}

template <typename LockKind>
static inline void
MXUserRecLockReleaseCounted(LockKind *lock)
{
   if (MXRecLockReleaseNested(&lock->recursiveLock)) {
      return;
   }
   if (__builtin_expect(lock->heldStats != NULL, 0)) {
      MXUserRecLockReleaseLastWithStats(&lock->recursiveLock, lock->heldStats);
      return;
   }
   MXRecLockReleaseLast(&lock->recursiveLock);
}
uint64_t MXUserSqrtRound(double variance);

/* For tests: the serial number the next lock will get. */
uint64_t MXUserPeekSerialNumber(void);
