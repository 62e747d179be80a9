/*
 * mxuser.h --
 *
 *    The lock library: named, ranked exclusive and recursive locks,
 *    condition variables bound to one of them, counting semaphores, rank
 *    locks (which only count holders) and optional lock statistics. Every
 *    module of both programs takes these locks; any thread may call any
 *    function. Ranks are recorded and dumped, never enforced.
 */
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Gives callers opaque handles to locks, semaphores and condition variables, with C linkage so
   that C and C++ code can share them. A handle comes from a create call, is passed to the matching
   acquire, release or wait calls and goes back through the destroy call of its own kind. A
   condition variable is made from one lock, and a wait takes that same lock together with the
   variable. Locks that belong to other code are reached through a set of installed functions, and
   statistics leave through a callback. */
typedef struct MXUserExclLock MXUserExclLock;
typedef struct MXUserRecLock MXUserRecLock;
typedef struct MXUserCondVar MXUserCondVar;
typedef struct MXUserSemaphore MXUserSemaphore;
typedef struct MXUserRankLock MXUserRankLock;

/* Ranks of the library's own locks. */
#define RANK_UNRANKED            0
/* Ranks are plain unsigned numbers. The log lock lies two above this value and the message lock
   one below it (0xfeffffff + 1 = 0xff000000), so a test for equality with the leaf rank matches
   neither. */
#define RANK_LEAF                0xff000000u
#define RANK_logLock             0xff000002u
#define RANK_msgLock             0xfeffffffu
#define RANK_preferenceLock      0xf0007100u
#define RANK_pollDefaultLock     0xf0007050u
#define RANK_sslStateLock        0xf0007085u
#define RANK_getSafeTmpDirLock   0xf0007086u

/* Exclusive locks. */
MXUserExclLock *MXUser_CreateExclLock(const char *name, uint32_t rank);
void MXUser_DestroyExclLock(MXUserExclLock *lock);
void MXUser_AcquireExclLock(MXUserExclLock *lock);
void MXUser_ReleaseExclLock(MXUserExclLock *lock);
/* False means the lock was not taken, so the caller must skip both the guarded work and the
   release. */
bool MXUser_TryAcquireExclLock(MXUserExclLock *lock);
bool MXUser_IsCurThreadHoldingExclLock(MXUserExclLock *lock);
/* Takes the address of the caller's pointer, not its value, so the call can store the lock in the
   slot as well as return it. The slot must live as long as its users do. */
MXUserExclLock *MXUser_CreateSingletonExclLock(MXUserExclLock **lockSlot,
                                               const char *name,
                                               uint32_t rank);

/* Recursive locks. */
MXUserRecLock *MXUser_CreateRecLock(const char *name, uint32_t rank);
void MXUser_DestroyRecLock(MXUserRecLock *lock);
void MXUser_AcquireRecLock(MXUserRecLock *lock);
void MXUser_ReleaseRecLock(MXUserRecLock *lock);
/* Success does not show that the lock was free: a thread that already holds a recursive lock can
   take it again. Each successful acquire needs its own release, so two acquires and one release
   leave the lock held. */
bool MXUser_TryAcquireRecLock(MXUserRecLock *lock);
bool MXUser_IsCurThreadHoldingRecLock(MXUserRecLock *lock);
MXUserRecLock *MXUser_CreateSingletonRecLock(MXUserRecLock **lockSlot,
                                             const char *name,
                                             uint32_t rank);
void MXUser_IncRefRecLock(MXUserRecLock *lock);
void MXUser_DecRefRecLock(MXUserRecLock *lock);
void *MXUser_GetRecLockVmm(const MXUserRecLock *lock);
uint32_t MXUser_GetRecLockRank(const MXUserRecLock *lock);
void MXUser_DumpRecLock(MXUserRecLock *lock);
MXUserRecLock *MXUser_BindExternalRecLock(void *externalLock, uint32_t rank);

/* Panic support and hooks for external locks. */
void MXUser_SetInPanic(const char *fmt, va_list args);
bool MXUser_InPanic(void);

typedef void (*MXUserLockFunc)(void *externalLock);
typedef bool (*MXUserTryLockFunc)(void *externalLock);
typedef bool (*MXUserIsHeldFunc)(void *externalLock);
typedef const char *(*MXUserNameFunc)(void *externalLock);
/* A va_list can be walked once. A hook that formats the message twice needs va_copy before the
   first pass. */
typedef void (*MXUserPanicFunc)(const char *fmt, va_list args);
typedef bool (*MXUserInPanicFunc)(void);

/* Swapped arguments still compile here: acquire and release share one type, and tryAcquire and
   isHeld both take a void pointer and return bool. Check their order by hand when changing a call. */
void MXUser_InstallHooks(void *word1, void *word2,
                         MXUserLockFunc acquire,
                         MXUserLockFunc release,
                         MXUserTryLockFunc tryAcquire,
                         MXUserIsHeldFunc isHeld,
                         MXUserNameFunc nameOf,
                         MXUserPanicFunc panicFunc,
                         MXUserInPanicFunc inPanic);

/* Condition variables. Time-outs are in milliseconds. */
MXUserCondVar *MXUser_CreateCondVarExclLock(MXUserExclLock *lock);
MXUserCondVar *MXUser_CreateCondVarRecLock(MXUserRecLock *lock);
void MXUser_WaitCondVarExclLock(MXUserExclLock *lock, MXUserCondVar *condVar);
void MXUser_WaitCondVarRecLock(MXUserRecLock *lock, MXUserCondVar *condVar);
/* Returns nothing, so a time-out and a signal look alike. Test the awaited condition again, with
   the lock held, after the wait. To keep a total limit, pass the time that is left: with 500 ms
   allowed and a wake-up after 200, the next wait gets 300. */
void MXUser_TimedWaitCondVarExclLock(MXUserExclLock *lock,
                                     MXUserCondVar *condVar,
                                     uint32_t waitTimeMsec);
void MXUser_TimedWaitCondVarRecLock(MXUserRecLock *lock,
                                    MXUserCondVar *condVar,
                                    uint32_t waitTimeMsec);
void MXUser_SignalCondVar(MXUserCondVar *condVar);
void MXUser_BroadcastCondVar(MXUserCondVar *condVar);
void MXUser_DestroyCondVar(MXUserCondVar *condVar);

/* Counting semaphores; created with count 0. */
MXUserSemaphore *MXUser_CreateSemaphore(const char *name, uint32_t rank);
MXUserSemaphore *MXUser_CreateSingletonSemaphore(MXUserSemaphore **semaSlot,
                                                 const char *name,
                                                 uint32_t rank);
void MXUser_DestroySemaphore(MXUserSemaphore *sema);
/* As the count starts at 0, the first down waits until somebody has made an up. Two ups made
   beforehand let two downs through without waiting. */
void MXUser_DownSemaphore(MXUserSemaphore *sema);
/* Counts in nanoseconds, unlike its millisecond sibling: a wait of 5 ms is 5000000 here and 5
   there. */
bool MXUser_TimedDownSemaphoreNS(MXUserSemaphore *sema, uint64_t waitTimeNS);
bool MXUser_TimedDownSemaphore(MXUserSemaphore *sema, uint32_t waitTimeMsec);
bool MXUser_TryDownSemaphore(MXUserSemaphore *sema);
void MXUser_UpSemaphore(MXUserSemaphore *sema);

/* Rank locks: they count holds and never wait. */
MXUserRankLock *MXUser_CreateRankLock(const char *name, uint32_t rank);
/* Gives no exclusion, since several threads can hold it at once. Data shared between them still
   needs an exclusive or recursive lock. */
void MXUser_AcquireRankLock(MXUserRankLock *lock);
void MXUser_ReleaseRankLock(MXUserRankLock *lock);
void MXUser_DestroyRankLock(MXUserRankLock *lock);

/*
 * Statistics. Whether locks carry statistics is fixed when the library is
 * built; these entries only steer reporting.
 */
typedef void (*MXUserStatsFunc)(void *context, const char *fmt, va_list args);

void MXUser_SetStatsFunc(void *context, uint32_t maxLineSize,
                         MXUserStatsFunc statsFunc);
void MXUser_SetContentionDefaults(uint64_t countFloor, uint64_t durationFloor,
                                  double ratioFloor);
void MXUser_PerLockData(void);

/* Per-lock statistics control; with statistics built out they answer false. */
bool MXUser_EnableStatsExclLock(MXUserExclLock *lock, bool trackAcquisitionTime,
                                bool trackHeldTime);
/* A false answer may just mean that statistics are built out, so it says nothing about the state
   of the lock itself. */
bool MXUser_DisableStatsExclLock(MXUserExclLock *lock);
bool MXUser_SetContentionRatioExclLock(MXUserExclLock *lock, double ratio);
bool MXUser_SetContentionCountExclLock(MXUserExclLock *lock, uint64_t count);
bool MXUser_NoteExclLock(MXUserExclLock *lock);
bool MXUser_EnableStatsRecLock(MXUserRecLock *lock, bool trackAcquisitionTime,
                               bool trackHeldTime);
bool MXUser_DisableStatsRecLock(MXUserRecLock *lock);
bool MXUser_SetContentionRatioRecLock(MXUserRecLock *lock, double ratio);
bool MXUser_SetContentionCountRecLock(MXUserRecLock *lock, uint64_t count);
bool MXUser_NoteRecLock(MXUserRecLock *lock);

#ifdef __cplusplus
}
#endif
