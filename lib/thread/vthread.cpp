/*
 * vthread.cpp --
 *
 *    Thread creation through a start handshake (the creator waits on a
 *    semaphore until the new thread has registered itself), the thread
 *    table guarded by the recursive lock "vThreadHash", and the one exit
 *    path: a thread that ends while others remain ends alone, the last
 *    one ends the process.
 */
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <unistd.h>

#include "err.h"
#include "hashTable.h"
#include "log.h"
#include "msg.h"
#include "mxuser.h"
#include "sig.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"
#include "vthread.h"

// Starts, lists, waits for and ends threads, with one heap record per registered thread in a table
// keyed by thread id. VThreadCreate starts VThreadStartRoutine with signals blocked and sleeps on
// a semaphore until the new thread has stored its id and registered. The new thread then sets its
// priority, signal mask and kernel name, runs the body and leaves through VThread_ExitThread. A
// record outlives its thread: VThread_WaitThread takes it out of the table, joins the thread and
// frees the record. The table's contents are read and changed only under the lock, but the join
// happens outside it.
typedef struct VThreadRecord {
   uint64_t pthreadId;
   VThreadID vthreadId;
   // Points into the thread's thread-local name buffer, so a later rename shows in the listing. It
   // has to be moved to endedName before that storage goes away.
   const char *name;          /* the thread's own name while it runs */
   VThreadStartFunc body;     /* NULL for the main thread */
   uintptr_t stackTop;
   char endedName[VTHREAD_NAME_SIZE]; /* kept once the thread has ended */
} VThreadRecord;

// Carries the arguments from creator to new thread. The creator owns it and frees it after the
// semaphore, so the new thread works from its own copy.
typedef struct VThreadCreateRecord {
   VThreadStartFunc body;
   void *clientData;
   // 0 means that the caller gave no size; the default set by VThread_SetDefaultStackSize is then
   // used if there is one.
   uint64_t stackSize;
   char name[VTHREAD_NAME_SIZE];
   MXUserSemaphore *startSema;
   // The caller's variable, or NULL. The new thread fills it on success; the creator sets it to 0
   // on failure.
   VThreadID *tidSlot;
   struct itimerval profTimer;
   struct itimerval virtTimer;
   sigset_t creatorMask;
} VThreadCreateRecord;

static char *vthreadProgramName;
static bool vthreadInitialised;
static size_t vthreadDefaultStackSize;
static int vthreadMinPriority;
static int vthreadMaxPriority;
static bool vthreadPriorityRangeSet;
static VThreadStartHook vthreadStartHook;
// Sum of the stack sizes of running registered threads without their guard areas, changed only by
// atomic operations.
static uint64_t vthreadTotalStackBytes;

static HashTable *vthreadTable;
static MXUserRecLock *vthreadHashLock;

static MXUserRecLock *
VThreadLock(void)
{
   return MXUser_CreateSingletonRecLock(&vthreadHashLock, "vThreadHash", RANK_LEAF);
}

static HashTable *
VThreadTable(void)
{
   return HashTable_AllocOnce(&vthreadTable, 1024, HASH_INT_KEY, NULL);
}

static void
VThreadRegister(VThreadRecord *rec)
{
   MXUserRecLock *lock = VThreadLock();

   MXUser_AcquireRecLock(lock);
   HashTable_Insert(VThreadTable(), (const void *)(uintptr_t)rec->vthreadId, rec);
   MXUser_ReleaseRecLock(lock);
}

// Must run on the thread being registered, since the id, the name and the stack are all read from
// the calling thread.
static void
VThreadRegisterCurrent(VThreadStartFunc body)
{
   VThreadRecord *rec = (VThreadRecord *)Util_SafeCalloc(1, sizeof *rec);
   pthread_attr_t attr;

   rec->pthreadId = (uint64_t)pthread_self();
   VERIFY(rec->pthreadId != 0);
   rec->vthreadId = (VThreadID)pthread_self();
   rec->name = VThread_GetCurrentName();
   rec->body = body;

   // If the attributes cannot be read, the thread is still registered, with stackTop 0 and nothing
   // added to the total.
   if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void *stackAddr = NULL;
      size_t stackSize = 0;
      size_t guardSize = 0;

      pthread_attr_getstack(&attr, &stackAddr, &stackSize);
      pthread_attr_getguardsize(&attr, &guardSize);
      rec->stackTop = (uintptr_t)stackAddr + stackSize;
      // VThreadExitInternal subtracts the same difference, so the total returns to its old value.
      // Relaxed order is enough for a counter that guards no other data.
      __atomic_add_fetch(&vthreadTotalStackBytes, (uint64_t)(stackSize - guardSize),
                         __ATOMIC_RELAXED);
      pthread_attr_destroy(&attr);
   }
   Log_Info("VTHREAD %ld \"%s\" tid %d\n", (long)rec->vthreadId, rec->name,
            VThread_GetCurrentTid());
   VThreadRegister(rec);
}

void
VThread_Init(const char *name)
{
   // Only the first call counts; a later one changes neither the program name nor the table.
   if (vthreadInitialised) {
      return;
   }
   vthreadInitialised = true;
   VThreadTable();
   VThreadLock();
   VThread_SetCurrentName(name);
   // Copied because the name buffer belongs to the thread and changes if the thread is renamed.
   vthreadProgramName = Util_SafeStrdup(VThread_GetCurrentName());
   VThreadRegisterCurrent(NULL);
}

const char *
VThread_GetProgramName(void)
{
   return vthreadProgramName;
}

uint64_t
VThread_GetTotalStackBytes(void)
{
   return __atomic_load_n(&vthreadTotalStackBytes, __ATOMIC_RELAXED);
}

void
VThread_SetDefaultStackSize(size_t bytes)
{
   vthreadDefaultStackSize = bytes;
}

void
VThread_SetPriorityRange(int minPriority, int maxPriority)
{
   vthreadMinPriority = minPriority;
   vthreadMaxPriority = maxPriority;
   vthreadPriorityRangeSet = true;
}

void
VThread_SetThreadStartHook(VThreadStartHook hook)
{
   vthreadStartHook = hook;
}

bool
VThread_SetSchedPriority(int priority)
{
   struct sched_param param;
   int err;

   if (vthreadPriorityRangeSet) {
      // With a range of 0 to 0, a request for 5 becomes 0. Without a range the value is passed on
      // as it is.
      if (priority < vthreadMinPriority) {
         priority = vthreadMinPriority;
      }
      if (priority > vthreadMaxPriority) {
         priority = vthreadMaxPriority;
      }
   }
   memset(&param, 0, sizeof param);
   param.sched_priority = priority;
   err = pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
   if (err != 0) {
      Log_Info("VTHREAD pthread_setschedparam failed: %s\n", Err_ErrnoToString(err));
      // The pthread call returns its error instead of setting errno, so errno is set here for the
      // caller. This comes after the logging, which could change it.
      errno = err;
      return false;
   }
   return true;
}

static void *
VThreadStartRoutine(void *arg)
{
   // Copied at once, because the creator frees the original as soon as the semaphore is raised.
   VThreadCreateRecord rec = *(VThreadCreateRecord *)arg;

   // An empty name stands for an unnamed thread, so passing "" to VThread_CreateThread also gives
   // the vthread- default.
   if (rec.name[0] != '\0') {
      VThread_SetCurrentName(rec.name);
   } else {
      VThread_SetCurrentNameWithId("vthread");
   }
   if (rec.tidSlot != NULL) {
      *rec.tidSlot = (VThreadID)pthread_self();
   }
   // Comes before the semaphore is raised. Otherwise the creator could wait on the id, find no
   // record and return without joining.
   VThreadRegisterCurrent(rec.body);
   /* From here the creator may free its record. */
   MXUser_UpSemaphore(rec.startSema);

   VThread_SetSchedPriority(0);
   // The thread has had every signal blocked so far. The creator's mask has to come back first,
   // since setting it afterwards would undo the blocking of the asynchronous signals.
   pthread_sigmask(SIG_SETMASK, &rec.creatorMask, NULL);
   SigBlockAsyncSignals();

   if (vthreadProgramName != NULL) {
      // Program "vtest" and thread "worker" give "vtest-worker".
      char *kernelName = Str_Asprintf(NULL, "%s-%s", vthreadProgramName,
                                      VThread_GetCurrentName());

      if (kernelName != NULL) {
         prctl(PR_SET_NAME, kernelName, 0, 0, 0);  // the kernel keeps 15 bytes
         free(kernelName);
      }
   }
   if (vthreadStartHook != NULL) {
      vthreadStartHook();
   }
   setitimer(ITIMER_PROF, &rec.profTimer, NULL);
   setitimer(ITIMER_VIRTUAL, &rec.virtTimer, NULL);

   rec.body(rec.clientData);
   // Does not return, so the routine needs no return value.
   VThread_ExitThread(true);
}

bool
VThreadCreate(VThreadStartFunc body, void *clientData, const char *name,
              size_t stackSize, VThreadID *tid)
{
   VThreadCreateRecord *rec = (VThreadCreateRecord *)Util_SafeCalloc(1, sizeof *rec);
   pthread_attr_t attr;
   pthread_t thread;
   sigset_t all;
   int err;

   rec->body = body;
   rec->clientData = clientData;
   rec->stackSize = stackSize;
   rec->startSema = MXUser_CreateSemaphore("VThreadCreate", RANK_LEAF);
   rec->tidSlot = tid;
   if (name != NULL) {
      Str_Snprintf(rec->name, sizeof rec->name, "%s", name);
   }
   getitimer(ITIMER_PROF, &rec->profTimer);
   getitimer(ITIMER_VIRTUAL, &rec->virtTimer);

   pthread_attr_init(&attr);
   // Joinable because VThread_WaitThread later joins the thread, or detaches it when it waits on
   // itself.
   pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
   if (rec->stackSize == 0 && vthreadDefaultStackSize != 0) {
      rec->stackSize = vthreadDefaultStackSize;
   }
   if (rec->stackSize != 0) {
      err = pthread_attr_setstacksize(&attr, (size_t)rec->stackSize);
      // A refused size is only logged, and the thread is then created with the size that attr
      // already had.
      if (err != 0) {
         Log_Warning("Could not set child thread stack size to %zu: %s\n",
                     (size_t)rec->stackSize, Err_ErrnoToString(err));
      }
   }

   /* The new thread starts with every signal blocked. */
   sigfillset(&all);
   // The new thread inherits this full mask, so no handler can run on it before it has a name and
   // a record. The creator's own mask is saved here and put back right after the creation, whether
   // that worked or not.
   pthread_sigmask(SIG_SETMASK, &all, &rec->creatorMask);
   err = pthread_create(&thread, &attr, VThreadStartRoutine, rec);
   pthread_sigmask(SIG_SETMASK, &rec->creatorMask, NULL);
   pthread_attr_destroy(&attr);

   // The start routine never ran, so no one else uses the record or the semaphore and both are
   // released here.
   if (err != 0) {
      Msg_Append("@&!*@*@(msg.vthreadPosix.createThreadFailed)Cannot start thread: %s\n",
                 Err_ErrnoToString(err));
      if (tid != NULL) {
         *tid = 0;
      }
      MXUser_DestroySemaphore(rec->startSema);
      free(rec);
      return false;
   }
   // Returns once the new thread is registered and its id is stored. The thread may still be
   // setting up or may already be in its body.
   MXUser_DownSemaphore(rec->startSema);
   MXUser_DestroySemaphore(rec->startSema);
   free(rec);
   return true;
}

bool
VThread_CreateThread(VThreadStartFunc body, void *clientData, const char *name,
                     VThreadID *tid)
{
   return VThreadCreate(body, clientData, name, 0, tid);
}

bool
VThread_CreateThreadEx(VThreadStartFunc body, void *clientData, const char *name,
                       size_t stackSize, VThreadID *tid)
{
   return VThreadCreate(body, clientData, name, stackSize, tid);
}

bool
VThread_CreateUnnamedThread(VThreadStartFunc body, void *clientData, VThreadID *tid)
{
   return VThreadCreate(body, clientData, NULL, 0, tid);
}

[[noreturn]] static void
VThreadExitInternal(size_t others, bool clean)
{
   pthread_attr_t attr;
   sigset_t all;

   // Inside a signal handler the process ends at once, skipping the exit handlers and ignoring
   // both clean and the other threads.
   if (VThread_IsInSignal()) {
      _exit(1);
   }
   if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      size_t stackSize = 0;
      size_t guardSize = 0;

      pthread_attr_getstacksize(&attr, &stackSize);
      pthread_attr_getguardsize(&attr, &guardSize);
      __atomic_sub_fetch(&vthreadTotalStackBytes, (uint64_t)(stackSize - guardSize),
                         __ATOMIC_RELAXED);
      pthread_attr_destroy(&attr);
   }
   sigfillset(&all);
   // No handler may run on this thread while it is being torn down.
   pthread_sigmask(SIG_BLOCK, &all, NULL);
   if (others > 0) {
      pthread_exit((void *)(uintptr_t)(clean ? 0 : 1));
   }
   if (clean) {
      // Runs the exit handlers and flushes stdio; the unclean path below skips both.
      exit(0);
   }
   _exit(1);
}

void
VThread_ExitThread(bool clean)
{
   MXUserRecLock *lock;
   size_t others;
   void *value = NULL;
   const void *key = (const void *)(uintptr_t)pthread_self();

   // Without VThread_Init an exit never counts as clean, so the last thread then ends the process
   // with status 1.
   clean = clean && vthreadInitialised;
   Msg_DetachThread();

   lock = VThreadLock();
   MXUser_AcquireRecLock(lock);
   others = HashTable_GetNumElements(VThreadTable());
   if (HashTable_Lookup(VThreadTable(), key, &value)) {
      VThreadRecord *rec = (VThreadRecord *)value;

      // Leaves the caller out of its own count. With main and one worker the table holds 2, so the
      // worker gets 1 and ends alone. If main has already taken the worker's record out to wait
      // for it, the count is 1, the lookup fails and the result is still 1.
      others--;
      /* The thread's own storage goes away: keep its name for the listing. */
      Str_Snprintf(rec->endedName, sizeof rec->endedName, "%s", rec->name);
      rec->name = rec->endedName;
   }
   MXUser_ReleaseRecLock(lock);
   VThreadExitInternal(others, clean);
}

void
VThread_WaitThread(VThreadID tid)
{
   MXUserRecLock *lock = VThreadLock();
   const void *key = (const void *)(uintptr_t)tid;
   void *value = NULL;
   bool found;

   MXUser_AcquireRecLock(lock);
   found = HashTable_Lookup(VThreadTable(), key, &value);
   MXUser_ReleaseRecLock(lock);
   if (!found) {
      /* Never registered or already waited for: nothing to join. */
      return;
   }
   MXUser_AcquireRecLock(lock);
   HashTable_Delete(VThreadTable(), key);
   MXUser_ReleaseRecLock(lock);

   // A thread cannot join itself, so it is detached and its resources go back to the system when
   // it ends.
   if (tid == (VThreadID)pthread_self()) {
      pthread_detach((pthread_t)tid);
   } else {
      // Must be called without the lock: the ending thread takes that lock in VThread_ExitThread,
      // and the two would block each other forever.
      pthread_join((pthread_t)tid, NULL);
   }
   free(value);
}

static int
VThreadLogOne(const void *, void *value, void *)
{
   const VThreadRecord *rec = (const VThreadRecord *)value;

   Log_Info("VTHREAD   name=%s VThreadID=%lu\n", rec->name, (unsigned long)rec->vthreadId);
   return 0;
}

void
VThread_LogActiveThreads(void)
{
   MXUserRecLock *lock = VThreadLock();

   Log_Info("VTHREAD begin active threads\n");
   // Held for the whole walk, so that an ending thread cannot switch its name and a waiter cannot
   // remove a record while it is being logged.
   MXUser_AcquireRecLock(lock);
   HashTable_ForEach(VThreadTable(), VThreadLogOne, NULL);
   MXUser_ReleaseRecLock(lock);
   Log_Info("VTHREAD end active threads\n");
}
