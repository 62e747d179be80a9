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

#include "mxuser.h"
#include "panic.h"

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

#define MXUSER_OWNER_NONE ((pthread_t)~(uintptr_t)0)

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

/* The native recursive lock: owner and count are written only under the mutex. */
typedef struct MXRecLock {
   pthread_mutex_t nativeLock;
   int32_t referenceCount;     /* nesting of the owner; 0 = free */
   pthread_t nativeThreadID;   /* owner; MXUSER_OWNER_NONE when free */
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
 * The calling thread's pthread identifier. With glibc on x86-64 it is the
 * thread pointer itself, which is read without a call.
 */
static inline pthread_t
MXUserSelf(void)
{
#if defined(__x86_64__) && defined(__GLIBC__)
   return (pthread_t)__builtin_thread_pointer();
#else
   return pthread_self();
#endif
}

static inline bool
MXRecLockIsOwner(const MXRecLock *lock)
{
   pthread_t owner = __atomic_load_n(&lock->nativeThreadID, __ATOMIC_RELAXED);
   return owner == MXUserSelf();
}

static inline int32_t
MXRecLockCount(const MXRecLock *lock)
{
   return __atomic_load_n(&lock->referenceCount, __ATOMIC_RELAXED);
}

static inline void
MXRecLockIncCount(MXRecLock *lock)
{
   int32_t count = lock->referenceCount + 1;
   __atomic_store_n(&lock->referenceCount, count, __ATOMIC_RELAXED);
   if (count == 1) {
      __atomic_store_n(&lock->nativeThreadID, MXUserSelf(), __ATOMIC_RELAXED);
   }
}

/* The plain path: no statistics, so contention is not measured. */
static inline void
MXRecLockAcquireFast(MXRecLock *lock)
{
   if (MXRecLockCount(lock) > 0 && MXRecLockIsOwner(lock)) {
      lock->referenceCount++;
      return;
   }
   pthread_mutex_lock(&lock->nativeLock);
   MXRecLockIncCount(lock);
}

/* Returns true when the mutex had to be waited for (contended). */
static inline bool
MXRecLockAcquire(MXRecLock *lock)
{
   bool contended = false;
   if (MXRecLockCount(lock) > 0 && MXRecLockIsOwner(lock)) {
      lock->referenceCount++;
      return false;
   }
   if (pthread_mutex_trylock(&lock->nativeLock) != 0) {
      contended = true;
      pthread_mutex_lock(&lock->nativeLock);
   }
   MXRecLockIncCount(lock);
   return contended;
}

static inline bool
MXRecLockTryAcquire(MXRecLock *lock)
{
   if (MXRecLockCount(lock) > 0 && MXRecLockIsOwner(lock)) {
      lock->referenceCount++;
      return true;
   }
   if (pthread_mutex_trylock(&lock->nativeLock) != 0) {
      return false;
   }
   MXRecLockIncCount(lock);
   return true;
}

static inline void
MXRecLockRelease(MXRecLock *lock)
{
   int32_t count = lock->referenceCount - 1;
   __atomic_store_n(&lock->referenceCount, count, __ATOMIC_RELAXED);
   if (count == 0) {
      __atomic_store_n(&lock->nativeThreadID, MXUSER_OWNER_NONE, __ATOMIC_RELAXED);
      pthread_mutex_unlock(&lock->nativeLock);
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
void MXUserRecLockReleaseSample(MXUserHeldStats *heldStats);
/* The statistics a new exclusive or recursive lock keeps in the current mode. */
void MXUserRecLockSetUpStats(MXUserHeader *header, MXUserAcquisitionStats **acquireSlot,
                             MXUserHeldStats **heldSlot,
                             void (*statsAction)(MXUserHeader *header),
                             const char *creator);
bool MXUserRecLockTryAcquireWithStats(MXRecLock *lock,
                                      MXUserAcquisitionStats *acquireStats,
                                      MXUserHeldStats *heldStats);
uint64_t MXUserSqrtRound(double variance);

/* For tests: the serial number the next lock will get. */
uint64_t MXUserPeekSerialNumber(void);
