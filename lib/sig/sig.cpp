/*
 * sig.cpp --
 *
 *    The process's signal dispositions. One handler, SigHandler, serves
 *    every signal Sig_Init takes over; the per-signal table says what it
 *    does. Queued callbacks travel as whole siginfo records through a
 *    non-blocking self-pipe and run on the thread that runs the Poll loop
 *    (classes 0-3), one at a time per signal: the entry stays "running"
 *    until the callback calls Sig_Rearm, and deliveries meanwhile wait in
 *    the pipe. A signal left in the default mode produces a crash report
 *    in the log and then a panic, except hang-up, interrupt, terminate and
 *    terminal stop, which are logged and re-raised with the default action.
 *
 *    The table is changed only with every signal blocked in the changing
 *    thread; the handler reads it without locks.
 */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>

#include "config.h"
#include "err.h"
#include "hashTable.h"
#include "hostinfo.h"
#include "id.h"
#include "log.h"
#include "mxuser.h"
#include "poll.h"
#include "sig.h"
#include "sigInt.h"
#include "userUtil.h"
#include "vm_assert.h"
#include "vthreadBase.h"

// Takes a signal from delivery to its effect by way of a table indexed by signal number. Sig_Init
// fills the table and installs the handler, and Sig_Callback later changes single entries. The
// handler reports a crash, calls back on the spot, or writes the record to a pipe, from which
// SigPollCallback takes it to the same table's callback; Sig_Rearm then lets the next one through.
// Separately, Sig_CoreDump clones a child that adjusts the memory regions recorded earlier and
// aborts, so that the calling process can go on.
#define SIG_NUM_ENTRIES 65
#define SIG_INFO_SIZE 128
#define SIG_CONTEXT_WORDS 117
#define SIG_POLL_CLASSES ((PollClassSet)0x0F)
#define SIG_POLL_FLAGS (PollFlagPeriodic | PollFlagRead)
// Also the alignment that leaves the low bits of a region's size free for a flag in
// coreDumpRegions.
#define SIG_PAGE_SIZE 4096

// The pipe's reader and writer both count on this size; a different one would cut records short or
// run past them.
static_assert(sizeof(siginfo_t) == SIG_INFO_SIZE, "siginfo records are 128 bytes");

// The handler may read an entry while another thread changes it. The fields are therefore stored
// one by one, with mode last.
typedef struct SigEntry {
   int32_t mode;                /* 0 untouched, else a SigCallbackMode */
   uint8_t running;             /* a queued callback has not re-armed yet */
   uint8_t chain;               /* SigModeChain was given */
   uint8_t prevSiginfo;         /* the previous handler took siginfo */
   SigCallbackFunc callback;
   void *clientData;
   void *prevHandler;           /* as found at Sig_Init; SIG_DFL/SIG_IGN too */
} SigEntry;

static SigEntry sigTable[SIG_NUM_ENTRIES];
// Read end, then write end; -1 while there is no pipe.
static int sigPipe[2] = { -1, -1 };
static bool sigInitialised;
// Remembers whether Sig_Init found a Poll loop, so that Sig_Exit removes only what was added.
static bool sigPollRegistered;
// Crash reports under way in the whole process, not per thread. SigCrashReport uses it to stop a
// crash inside a crash report.
static std::atomic<int> sigCrashNesting;
static uint64_t sigSavedContext[SIG_CONTEXT_WORDS];
static bool sigForceDumpable;

// Maps a region's start address to its page-rounded size, with bit 0 set when the region is to be
// kept. NULL turns the region calls into no-ops.
static HashTable *coreDumpRegions;
static MXUserExclLock *coreDumpRegionsLock;

// Per thread, because a fault is delivered to the thread that caused it and must jump within that
// thread's own stack.
static thread_local sigjmp_buf *sigFaultJump;

// Signals sent from outside rather than raised by the running code. Faults are left out, since a
// fault whose signal is blocked kills the process without reaching the handler.
static const int sigAsyncSignals[] = { SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2,
                                       SIGALRM, SIGTSTP, SIGURG, SIGIO, SIGTERM };

static void SigHandler(int sig, siginfo_t *info, void *context);


static void
SigFullSet(sigset_t *set)
{
   sigfillset(set);
}

static void
SigBlockAll(sigset_t *saved)
{
   sigset_t all;
   int err;

   SigFullSet(&all);
   // pthread_sigmask returns the error number instead of setting errno, so err is what gets
   // logged.
   err = pthread_sigmask(SIG_BLOCK, &all, saved);
   if (err != 0) {
      Log_Warning("SIG pthread_sigmask failed: %s\n", Err_ErrnoToString(err));
      NOT_IMPLEMENTED();
   }
}

// Signals that arrived since SigBlockAll are delivered here, so whatever they rely on must be
// complete before this call.
static void
SigRestoreMask(const sigset_t *saved)
{
   int err = pthread_sigmask(SIG_SETMASK, saved, NULL);

   if (err != 0) {
      Log_Warning("SIG pthread_sigmask failed: %s\n", Err_ErrnoToString(err));
      NOT_IMPLEMENTED();
   }
}

static void
SigSetAction(int sig, const struct sigaction *action, struct sigaction *old)
{
   if (sigaction(sig, action, old) != 0) {
      Log_Warning("SIG sigaction failed on signal %d: %s\n", sig,
                  Err_ErrnoToString(errno));
      NOT_IMPLEMENTED();
   }
}

// Signals that SigHandler may turn into a jump, and for which SigLogCrash prints the fault
// address.
static bool
SigIsFault(int sig)
{
   return sig == SIGILL || sig == SIGABRT || sig == SIGBUS || sig == SIGSEGV;
}

static bool
SigIsReRaised(int sig)
{
   return sig == SIGHUP || sig == SIGINT || sig == SIGTERM || sig == SIGTSTP;
}


// Reads the x86-64 registers from the third argument of a signal handler; context must not be
// NULL.
void
Sig_GetContextRegisters(const void *context, SigContextRegisters *regs)
{
   const ucontext_t *uc = (const ucontext_t *)context;

   regs->ip = (uintptr_t)uc->uc_mcontext.gregs[REG_RIP];
   regs->fp = (uintptr_t)uc->uc_mcontext.gregs[REG_RBP];
   regs->sp = (uintptr_t)uc->uc_mcontext.gregs[REG_RSP];
}


bool
Sig_Init(void)
{
   sigset_t saved;

   if (sigInitialised) {
      Log_Info("Sig_Init already initialized \n");
      return true;
   }
   /* Answered now, so the handler only reads the cached answer. */
   (void)Hostinfo_IsHypervisorKernel();
   // The handlers below are installed before the pipe exists. With signals blocked, none can run
   // on this thread until the pipe is ready.
   SigBlockAll(&saved);

   for (int sig = 1; sig <= 29; sig++) {
      SigEntry *e = &sigTable[sig];
      struct sigaction action;
      struct sigaction old;
      bool install = false;

      memset(&action, 0, sizeof action);
      switch (sig) {
      case SIGHUP: case SIGINT: case SIGQUIT: case SIGILL: case SIGABRT:
      case SIGBUS: case SIGFPE: case SIGUSR1: case SIGSEGV: case SIGUSR2:
      case SIGALRM: case SIGTERM: case SIGSTKFLT: case SIGTSTP: case SIGURG:
      case SIGXCPU: case SIGXFSZ: case SIGVTALRM: case SIGIO:
         // Set before the handler is installed, so that a signal taken on another thread finds a
         // valid mode.
         e->mode = SigModeDefault;
         install = true;
         break;
      // These get a handler that does nothing rather than SIG_IGN. Ignoring SIGCHLD outright would
      // have the kernel reap children itself, and the waitpid in SigCoreDumpViaChild would find
      // none.
      case SIGCHLD: case SIGWINCH:
         e->mode = SigModeIgnore;
         install = true;
         break;
      case SIGPIPE: case SIGTTIN: case SIGTTOU:
         // Dropped by the kernel, so writing to a closed pipe fails with EPIPE instead of raising
         // a signal.
         action.sa_handler = SIG_IGN;
         sigemptyset(&action.sa_mask);
         SigSetAction(sig, &action, &old);
         e->prevHandler = old.sa_flags & SA_SIGINFO ? (void *)old.sa_sigaction
                                                    : (void *)old.sa_handler;
         e->prevSiginfo = (old.sa_flags & SA_SIGINFO) != 0;
         continue;
      // SIGKILL and SIGSTOP cannot be changed; SIGTRAP, SIGCONT and SIGPROF keep the disposition
      // they had.
      default:
         continue;
      }
      if (install) {
         action.sa_sigaction = SigHandler;
         action.sa_flags = SA_SIGINFO | SA_RESTART;
         // Other signals wait while the handler runs, except the three removed below: a fault
         // inside the handler must be able to enter it again to be reported.
         SigFullSet(&action.sa_mask);
         sigdelset(&action.sa_mask, SIGBUS);
         sigdelset(&action.sa_mask, SIGSEGV);
         sigdelset(&action.sa_mask, SIGILL);
         if (sig == SIGBUS || sig == SIGSEGV || sig == SIGILL) {
            // Without this flag the kernel would block the signal during its own handler despite
            // the mask, and a second SIGSEGV would kill the process before the nesting check in
            // SigCrashReport.
            action.sa_flags |= SA_NODEFER;
         }
         SigSetAction(sig, &action, &old);
         e->prevSiginfo = (old.sa_flags & SA_SIGINFO) != 0;
         e->prevHandler = e->prevSiginfo ? (void *)old.sa_sigaction
                                         : (void *)old.sa_handler;
      }
   }

   // Both ends are non-blocking: a full pipe must not hang the handler, nor an empty one the Poll
   // loop.
   if (pipe(sigPipe) != 0 ||
       fcntl(sigPipe[0], F_SETFL, fcntl(sigPipe[0], F_GETFL) | O_NONBLOCK) != 0 ||
       fcntl(sigPipe[1], F_SETFL, fcntl(sigPipe[1], F_GETFL) | O_NONBLOCK) != 0) {
      Log_Warning("SIG pipe set-up failed: %s\n", Err_ErrnoToString(errno));
      NOT_IMPLEMENTED();
   }
   // Keeps the pipe out of programs started with exec.
   fcntl(sigPipe[0], F_SETFD, FD_CLOEXEC);
   fcntl(sigPipe[1], F_SETFD, FD_CLOEXEC);

   // Set before the mask is restored, since pending signals are handled during that call.
   __atomic_store_n(&sigInitialised, true, __ATOMIC_RELEASE);
   SigRestoreMask(&saved);

   /* Without an installed loop the records wait in the pipe. */
   if (Poll_IsInstalled()) {
      Poll_AddCallback(SIG_POLL_CLASSES, SIG_POLL_FLAGS, SigPollCallback, NULL,
                       PollEventDevice, sigPipe[0], NULL);
      sigPollRegistered = true;
   }

   // With this setting on, the table stays NULL and the core dump child leaves mappings alone.
   if (!Config_GetBool(false, "signal.dontUnmap")) {
      coreDumpRegions = HashTable_Alloc(4096, HASH_INT_KEY, NULL);
      coreDumpRegionsLock = MXUser_CreateExclLock("coreDumpRegions", RANK_LEAF);
   }
   return true;
}


void
Sig_Exit(void)
{
   if (!sigInitialised) {
      return;
   }
   if (sigPollRegistered) {
      // Removed before the pipe is closed, so that the loop does not go on polling a dead
      // descriptor.
      Poll_RemoveCallback(SIG_POLL_CLASSES, SIG_POLL_FLAGS, SigPollCallback, NULL,
                          PollEventDevice);
      sigPollRegistered = false;
   }
   close(sigPipe[0]);
   close(sigPipe[1]);
   // The handlers can still run; with -1 a later write fails with EBADF instead of going to a
   // descriptor that has reused the number.
   sigPipe[0] = sigPipe[1] = -1;
   if (coreDumpRegions != NULL) {
      MXUser_DestroyExclLock(coreDumpRegionsLock);
      coreDumpRegionsLock = NULL;
      HashTable_Free(coreDumpRegions);
      coreDumpRegions = NULL;
   }
   /* The handlers stay installed; their table entries stay too. */
   __atomic_store_n(&sigInitialised, false, __ATOMIC_RELEASE);
}


// Changes what one signal does. An entry can take a callback only from the default or ignore mode,
// so replacing a callback means going back to SigModeDefault first. Going back is accepted only
// from the queued and in-handler modes, and it drops the callback and its data.
void
Sig_Callback(int sig, int mode, SigCallbackFunc callback, void *clientData)
{
   SigEntry *e;
   // The chain bit is split off first, so that the comparisons below see the bare mode.
   bool chain = (mode & SigModeChain) != 0;
   int m = mode & ~SigModeChain;
   sigset_t saved;

   VERIFY(sig > 0 && sig < SIG_NUM_ENTRIES);
   e = &sigTable[sig];
   if (chain) {
      /* Only a siginfo-style previous handler can be chained to. */
      VERIFY(e->prevHandler == (void *)SIG_DFL || e->prevHandler == (void *)SIG_IGN ||
             e->prevSiginfo);
   }
   if (m == SigModeDefault) {
      if (e->mode != SigModeQueued && e->mode != SigModeInHandler) {
         NOT_REACHED();
      }
      callback = NULL;
      clientData = NULL;
   } else {
      VERIFY(e->mode == SigModeDefault || e->mode == SigModeIgnore);
      VERIFY(m != 3);
   }

   SigBlockAll(&saved);
   // Callback, data and chain are written before mode, whose release store publishes them: a
   // handler that reads the new mode also sees the rest. On the way back to default, another
   // thread may briefly see the old mode with a NULL callback, hence the NULL tests where it is
   // called.
   __atomic_store_n(&e->callback, callback, __ATOMIC_RELEASE);
   __atomic_store_n(&e->clientData, clientData, __ATOMIC_RELEASE);
   e->chain = chain;
   __atomic_store_n(&e->mode, m, __ATOMIC_RELEASE);
   SigRestoreMask(&saved);
}


// Ends a queued callback's turn, from inside the callback or later. Until then SigPollCallback
// keeps putting further records of this signal back into the pipe.
void
Sig_Rearm(int sig)
{
   VERIFY(sig > 0 && sig < SIG_NUM_ENTRIES);
   __atomic_store_n(&sigTable[sig].running, 0, __ATOMIC_RELEASE);
}


// Fits as a queued callback. clientData, if given, must be a C string that is still valid at
// delivery. It re-arms the signal itself.
void
Sig_LogIgnoredSignal(int sig, siginfo_t *, void *, void *clientData)
{
   if (clientData != NULL) {
      Log_Warning("Ignored signal %d -- tid %lu (%s).\n", sig,
                  (unsigned long)VThread_GetCurrentTid(), (const char *)clientData);
   } else {
      Log_Warning("Ignored signal %d -- tid %lu.\n", sig,
                  (unsigned long)VThread_GetCurrentTid());
   }
   Sig_Rearm(sig);
}


// Leaves outside signals to the threads that do not block them. It only adds to the calling
// thread's mask, which threads created later by it inherit. Before Sig_Init it does nothing.
void
SigBlockAsyncSignals(void)
{
   sigset_t set;

   if (!__atomic_load_n(&sigInitialised, __ATOMIC_ACQUIRE)) {
      return;
   }
   sigemptyset(&set);
   for (int sig : sigAsyncSignals) {
      sigaddset(&set, sig);
   }
   int err = pthread_sigmask(SIG_BLOCK, &set, NULL);

   if (err != 0) {
      Log_Warning("SIG pthread_sigmask failed: %s\n", Err_ErrnoToString(err));
      NOT_IMPLEMENTED();
   }
}


// Arms one jump for the calling thread; NULL disarms it. The function that called sigsetjmp must
// still be active when the fault comes, and sigsetjmp then returns the signal number.
void
SigSetFaultJump(sigjmp_buf *jumpBuffer)
{
   sigFaultJump = jumpBuffer;
}


void
Sig_SetForceDumpable(void)
{
   sigForceDumpable = true;
}


void
Sig_CoreDumpRegion(bool add, bool exclude, void *address, size_t size)
{
   if (coreDumpRegions == NULL) {
      return;
   }
   // Rounds up to whole pages and puts the keep flag in bit 0. A size of 5000 becomes 8192: stored
   // as 8193 when kept, 8192 when excluded.
   uintptr_t value = ((size + SIG_PAGE_SIZE - 1) & ~(uintptr_t)(SIG_PAGE_SIZE - 1)) |
                     (exclude ? 0 : 1);

   MXUser_AcquireExclLock(coreDumpRegionsLock);
   if (add) {
      if (!HashTable_Insert(coreDumpRegions, address, (void *)value)) {
         // Adding an address again overrides its earlier size and flag.
         HashTable_ReplaceOrInsert(coreDumpRegions, address, (void *)value);
      }
   } else {
      HashTable_Delete(coreDumpRegions, address);
   }
   MXUser_ReleaseExclLock(coreDumpRegionsLock);
}


/* ---- the handler ---- */

static void
SigChainToPrevious(const SigEntry *e, int sig, siginfo_t *info, void *context)
{
   // These two are constants, not functions, and must not be called.
   if (e->prevHandler == (void *)SIG_DFL || e->prevHandler == (void *)SIG_IGN) {
      return;
   }
   ((void (*)(int, siginfo_t *, void *))e->prevHandler)(sig, info, context);
}


static void
SigQueueSignal(int sig, siginfo_t *info)
{
   // The short form carries only the first int of the record, the signal number. SigPollCallback
   // must pick the same size or the two ends fall out of step.
   size_t size = Hostinfo_IsHypervisorKernel() ? sizeof(int) : SIG_INFO_SIZE;
   // A record is smaller than the size up to which pipe writes are atomic, so records from several
   // threads do not mix.
   ssize_t n = write(sigPipe[1], info, size);

   if (n < 0) {
      // The pipe is full and this signal is lost. Linux's default 64 KiB pipe holds 512 records of
      // 128 bytes.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
         Log_Warning("Too many signals queued, this shouldn't happen\n");
      } else {
         Log_Warning("Could not queue signal %d (error %d)\n", sig, errno);
      }
   }
}


/* The words at the faulting stack pointer are dumped raw, red zones and all. */
__attribute__((no_sanitize("address"), noinline)) static uint64_t
SigReadStackWord(const uint64_t *p)
{
   return *(const volatile uint64_t *)p;
}


// Logs one line for the re-raised signals and a full report for others: registers, 16 stack words
// and a backtrace. Without a context the report ends after its first line.
static void
SigLogCrash(int sig, siginfo_t *info, void *context)
{
   const ucontext_t *uc = (const ucontext_t *)context;
   unsigned long tid = (unsigned long)VThread_GetCurrentTid();
   uint64_t ip = uc != NULL ? (uint64_t)uc->uc_mcontext.gregs[REG_RIP] : 0;

   if (SigIsReRaised(sig)) {
      Log_Warning("Caught signal %d -- tid %lu (eip 0x%08lx)\n", sig, tid,
                  (unsigned long)ip);
      return;
   }
   Log_Flush();
   if (SigIsFault(sig)) {
      Log_Warning("Caught signal %d -- tid %lu (addr %p)\n", sig, tid,
                  info != NULL ? info->si_addr : NULL);
   } else {
      Log_Warning("Caught signal %d -- tid %lu\n", sig, tid);
   }
   if (uc == NULL) {
      return;
   }

   const greg_t *g = uc->uc_mcontext.gregs;

   Log_Info("SIGNAL: rip 0x%lx rsp 0x%lx rbp 0x%lx\n", (unsigned long)g[REG_RIP],
            (unsigned long)g[REG_RSP], (unsigned long)g[REG_RBP]);
   Log_Info("SIGNAL: rax 0x%lx rbx 0x%lx rcx 0x%lx rdx 0x%lx rsi 0x%lx rdi 0x%lx\n",
            (unsigned long)g[REG_RAX], (unsigned long)g[REG_RBX],
            (unsigned long)g[REG_RCX], (unsigned long)g[REG_RDX],
            (unsigned long)g[REG_RSI], (unsigned long)g[REG_RDI]);
   Log_Info("        r8 0x%lx r9 0x%lx r10 0x%lx r11 0x%lx r12 0x%lx r13 0x%lx "
            "r14 0x%lx r15 0x%lx\n",
            (unsigned long)g[REG_R8], (unsigned long)g[REG_R9],
            (unsigned long)g[REG_R10], (unsigned long)g[REG_R11],
            (unsigned long)g[REG_R12], (unsigned long)g[REG_R13],
            (unsigned long)g[REG_R14], (unsigned long)g[REG_R15]);

   const uint64_t *sp = (const uint64_t *)g[REG_RSP];

   // Eight lines of two words cover 128 bytes; line i = 3 starts at rsp + 48. If rsp is bad the
   // read faults again, which SigCrashReport recognises by its nesting count.
   for (int i = 0; i < 8; i++) {
      Log_Info("SIGNAL: stack %p : 0x%016lx 0x%016lx\n", (const void *)(sp + 2 * i),
               (unsigned long)SigReadStackWord(sp + 2 * i),
               (unsigned long)SigReadStackWord(sp + 2 * i + 1));
   }
   // Comes last, so the registers and stack words are already logged should walking a damaged
   // stack fault.
   Util_LogBacktrace(0);
}


// Lets an in-handler callback write the crash report without the panic that follows in
// SigCrashReport.
void
Sig_LogCaughtSignal(int sig, siginfo_t *info, void *context)
{
   SigLogCrash(sig, info, context);
}


// Lets an in-handler callback pass its signal on to the Poll loop. SigPollCallback then calls the
// entry's callback again, this time with a NULL context, and expects Sig_Rearm afterwards.
void
Sig_QueueFromHandler(int sig, siginfo_t *info)
{
   SigQueueSignal(sig, info);
}


void
Sig_RaiseDefault(int sig)
{
   struct sigaction dfl;
   struct sigaction savedAction;
   sigset_t set;
   sigset_t savedMask;

   memset(&dfl, 0, sizeof dfl);
   dfl.sa_handler = SIG_DFL;
   sigemptyset(&dfl.sa_mask);
   SigSetAction(sig, &dfl, &savedAction);
   // Aimed at this very thread. Inside the handler the signal is blocked, so it stays pending
   // until the unblock below.
   syscall(SYS_tgkill, getpid(), (pid_t)syscall(SYS_gettid), sig);
   sigemptyset(&set);
   sigaddset(&set, sig);
   /* Delivered here: the process ends, or stops for TSTP and goes on later. */
   pthread_sigmask(SIG_UNBLOCK, &set, &savedMask);
   // Reached only if the process survives the default action. The mask is restored before the
   // handler is put back.
   pthread_sigmask(SIG_SETMASK, &savedMask, NULL);
   SigSetAction(sig, &savedAction, NULL);
}


static void
SigCrashReport(int sig, siginfo_t *info, void *context)
{
   bool dropped = false;

   // Gives up an effective root identity before the report is written; dropped records that it
   // must be taken back if the process goes on.
   if (geteuid() == 0 && getuid() != 0) {
      Id_EndSuperUser(getuid());
      dropped = true;
   }
   // fetch_add returns the old count: 0 is the first crash and goes on, 1 is a crash during that
   // report and panics, 2 or more means the panic crashed too, so the process exits at once.
   int nesting = sigCrashNesting.fetch_add(1);

   if (nesting == 1) {
      Panic("Loop on signal %d.\n", sig);
   } else if (nesting > 1) {
      _exit(1);
   }
   if (context != NULL) {
      // Copies the smaller of the two sizes, because the size of ucontext_t varies between C
      // libraries and the buffer is fixed at 936 bytes.
      memcpy(sigSavedContext, context,
             sizeof(ucontext_t) < sizeof sigSavedContext ? sizeof(ucontext_t)
                                                         : sizeof sigSavedContext);
   }
   SigLogCrash(sig, info, context);

   if (SigIsReRaised(sig)) {
      Sig_RaiseDefault(sig);
      if (dropped) {
         Id_BeginSuperUser();
      }
      // The process was stopped and continued, so the next crash has to count as the first again.
      sigCrashNesting.store(0);
      return;
   }

   sigset_t only;

   sigemptyset(&only);
   sigaddset(&only, SIGPROF);
   sigaddset(&only, SIGVTALRM);
   // Replaces the handler's mask: other signals can be delivered again during the panic, while the
   // two timer signals stay out.
   pthread_sigmask(SIG_SETMASK, &only, NULL);
   Panic("Unexpected signal: %d.\n", sig);
}


// Runs on whichever thread takes the signal. A thread with an armed fault jump leaves through it;
// otherwise the entry's mode decides.
static void
SigHandler(int sig, siginfo_t *info, void *context)
{
   // The interrupted code may be between a failed call and its look at errno.
   int savedErrno = errno;

   VThread_SetIsInSignal(true);
   if (SigIsFault(sig) && sigFaultJump != NULL) {
      sigjmp_buf *jb = sigFaultJump;

      // Cleared before jumping, so that a second fault during recovery is reported instead of
      // jumping to the same buffer again.
      sigFaultJump = NULL;
      if (context != NULL) {
         // A jump skips the kernel's return path, which would restore the mask, so the mask from
         // before the signal is put back by hand.
         pthread_sigmask(SIG_SETMASK, &((ucontext_t *)context)->uc_sigmask, NULL);
      }
      // The jump also bypasses the end of this function, where the flag is normally cleared.
      VThread_SetIsInSignal(false);
      siglongjmp(*jb, sig);
   }

   SigEntry *e = &sigTable[sig];
   int mode = __atomic_load_n(&e->mode, __ATOMIC_ACQUIRE);

   switch (mode) {
   case SigModeDefault:
      if (e->chain) {
         SigChainToPrevious(e, sig, info, context);
      } else {
         SigCrashReport(sig, info, context);
      }
      break;
   case SigModeQueued:
      SigQueueSignal(sig, info);
      break;
   case SigModeInHandler: {
      SigCallbackFunc cb = __atomic_load_n(&e->callback, __ATOMIC_ACQUIRE);
      void *cd = __atomic_load_n(&e->clientData, __ATOMIC_ACQUIRE);

      if (e->chain) {
         // A chained previous handler runs before the entry's own callback.
         SigChainToPrevious(e, sig, info, context);
      }
      if (cb != NULL) {
         cb(sig, info, context, cd);
      }
      break;
   }
   case SigModeIgnore:
      break;
   default:
      NOT_REACHED();
   }
   VThread_SetIsInSignal(false);
   errno = savedErrno;
}


// Handles at most one record per call; while more are waiting, the pipe stays readable and the
// Poll loop calls again.
void
SigPollCallback(void *)
{
   siginfo_t record;
   ssize_t n;
   bool shortForm = Hostinfo_IsHypervisorKernel();

   memset(&record, 0, sizeof record);
   n = read(sigPipe[0], &record, shortForm ? sizeof(int) : SIG_INFO_SIZE);
   if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return;
   }
   if (n != (ssize_t)(shortForm ? sizeof(int) : SIG_INFO_SIZE)) {
      Log_Warning("Could not read siginfo: %d\n", errno);
      NOT_IMPLEMENTED();
   }
   if (shortForm) {
      // Only the signal number was sent; the remaining fields keep the zeros from the memset.
      record.si_errno = 0;
      record.si_code = -128;
   }

   int sig = record.si_signo;

   // The number becomes a table index, so it is checked first.
   if (sig <= 0 || sig >= SIG_NUM_ENTRIES) {
      return;
   }
   SigEntry *e = &sigTable[sig];

   // The entry went back to default after this record was queued, so there is no callback left for
   // it.
   if (__atomic_load_n(&e->mode, __ATOMIC_ACQUIRE) == SigModeDefault) {
      Log_Warning("Dropping unhandled signal %d.\n", sig);
      return;
   }
   if (__atomic_load_n(&e->running, __ATOMIC_ACQUIRE)) {
      /* Still busy with the last one: put it back for a later round. */
      ssize_t ignored = write(sigPipe[1], &record, shortForm ? sizeof(int) : SIG_INFO_SIZE);

      (void)ignored;
      return;
   }
   // Set before the call, because the callback may re-arm at once; setting it afterwards would
   // undo that and hold back the signal for good.
   __atomic_store_n(&e->running, 1, __ATOMIC_RELEASE);

   SigCallbackFunc cb = __atomic_load_n(&e->callback, __ATOMIC_ACQUIRE);
   void *cd = __atomic_load_n(&e->clientData, __ATOMIC_ACQUIRE);

   if (cb != NULL) {
      // The interrupted context no longer exists, hence NULL. record lives on this stack, so a
      // callback that needs it later must copy it.
      cb(sig, &record, NULL, cd);
   } else {
      // Nobody else would re-arm an entry without a callback.
      Sig_Rearm(sig);
   }
}


/* ---- core files ---- */

static int
SigReplaceRegion(const void *key, void *value, void *)
{
   uintptr_t start = (uintptr_t)key;
   uintptr_t v = (uintptr_t)value;
   // Undoes the packing of Sig_CoreDumpRegion: 8193 gives size 8192 with the keep bit set.
   size_t size = v & ~(uintptr_t)(SIG_PAGE_SIZE - 1);

   if ((v & 1) == 0) {
      munmap((void *)start, size);
      return 0;
   }
   /* Private copies make shared mappings part of the core. */
   for (uintptr_t page = start; page < start + size; page += SIG_PAGE_SIZE) {
      // Holds the page's contents while its mapping is replaced. Being static it needs no stack,
      // and the cloned child has just one thread to use it.
      static uint8_t copy[SIG_PAGE_SIZE];

      memcpy(copy, (const void *)page, SIG_PAGE_SIZE);
      // MAP_FIXED puts the new page at the same address, so pointers into the region remain valid
      // in the core.
      void *p = mmap((void *)page, SIG_PAGE_SIZE, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);

      if (p != MAP_FAILED) {
         memcpy(p, copy, SIG_PAGE_SIZE);
      }
   }
   return 0;
}


// Works on the child's own copy of memory and identity, so nothing here changes the parent. It
// ends by aborting with the default action, which is what writes the core.
[[noreturn]] static void
SigCoreDumpChild(uid_t savedEuid)
{
   if (coreDumpRegions != NULL) {
      HashTable_ForEach(coreDumpRegions, SigReplaceRegion, NULL);
   }
   if (geteuid() != getuid()) {
      // An id of -1 leaves that one unchanged; only the effective user goes back to the real one.
      Id_SetRESUid((uid_t)-1, getuid(), (uid_t)-1);
   }
   if (sigForceDumpable && prctl(PR_GET_DUMPABLE) == 0) {
      // If root can still be regained, it is used once to set all three ids to the saved effective
      // user.
      if (Id_SetRESUid((uid_t)-1, 0, (uid_t)-1) == 0) {
         Id_SetRESUid(savedEuid, savedEuid, savedEuid);
      }
      // The process is made dumpable only when root is out of reach. This comes after the id
      // changes, since the kernel resets the flag when the effective user changes.
      if (Id_SetRESUid((uid_t)-1, 0, (uid_t)-1) != 0) {
         prctl(PR_SET_DUMPABLE, 1);
      }
   }

   struct sigaction dfl;
   sigset_t set;

   memset(&dfl, 0, sizeof dfl);
   dfl.sa_handler = SIG_DFL;
   sigemptyset(&dfl.sa_mask);
   // Otherwise the abort would enter SigHandler instead of dumping.
   SigSetAction(SIGABRT, &dfl, NULL);
   sigemptyset(&set);
   sigaddset(&set, SIGABRT);
   // The mask is inherited from the crashing thread, which may have SIGABRT blocked.
   pthread_sigmask(SIG_UNBLOCK, &set, NULL);
   syscall(SYS_tgkill, getpid(), (pid_t)syscall(SYS_gettid), SIGABRT);
   NOT_REACHED();
}


// Returns the child's pid if it dumped core, else -1. An unreadable size limit does not stop the
// attempt; a limit of zero does, before any child is made.
static pid_t
SigCoreDumpViaChild(void)
{
   struct rlimit limit;
   sigset_t prof;
   sigset_t saved;
   pid_t pid;
   uid_t savedEuid = geteuid();

   if (getrlimit(RLIMIT_CORE, &limit) != 0) {
      Log_Warning("\nAttempting a core dump using an unknown size limit: %s\n",
                  Err_ErrnoToString(errno));
   } else if (limit.rlim_cur == 0) {
      Log_Warning("\nThe core dump limit is set to ZERO; no core dump should be expected\n");
      return -1;
   } else if (limit.rlim_cur == RLIM_INFINITY) {
      Log_Warning("\nAttempting a core dump using %s size limit\n", "an unlimited");
   } else {
      char text[64];

      snprintf(text, sizeof text, "a %lu KB", (unsigned long)(limit.rlim_cur / 1024));
      Log_Warning("\nAttempting a core dump using %s size limit\n", text);
   }

   sigemptyset(&prof);
   sigaddset(&prof, SIGPROF);
   // The child starts with this mask and keeps SIGPROF blocked; the parent gets its old mask back
   // below.
   pthread_sigmask(SIG_BLOCK, &prof, &saved);
   /* A raw clone: no fork handlers run in a process that may be broken. */
   pid = (pid_t)syscall(SYS_clone, (unsigned long)SIGCHLD, NULL, NULL, NULL, NULL);
   if (pid == 0) {
      SigCoreDumpChild(savedEuid);
   }
   pthread_sigmask(SIG_SETMASK, &saved, NULL);
   if (pid < 0) {
      Log_Warning("Fork failed: %s\n", Err_ErrnoToString(errno));
      return -1;
   }

   /*
    * Non-blocking waits; the child is usually done within milliseconds, so
    * look often and count whole seconds for the progress and time-out lines.
    */
   for (int ticks = 0;; ticks++) {
      int status = 0;
      pid_t r = waitpid(pid, &status, WNOHANG);

      if (r == pid) {
         // This bit of the wait status says that a core was written: an abort gives 0x86 with a
         // core and 0x06 without.
         if (status & 0x80) {
            Log_Warning("Core dumped.\n");
            return pid;
         }
         Log_Warning("Child process %d failed to dump core (status %#x).\n", pid,
                     (unsigned)status);
         return -1;
      }
      if (r < 0 && errno == EINTR) {
         continue;
      }
      if (r < 0) {
         Log_Warning("Failed to wait for child process %d: %s.\n", pid,
                     Err_ErrnoToString(errno));
         return -1;
      }
      if (r != 0) {
         Log_Warning("Wait for child process %d returned %d.\n", pid, r);
         return -1;
      }
      // 100 rounds of 10 ms make about a second. Progress lines start at round 1000 (10 s) and
      // waiting ends at round 12000 (120 s).
      if (ticks % 100 == 0) {
         int seconds = ticks / 100;

         if (seconds >= 120) {
            Log_Warning("Timed out waiting for child process %d.\n", pid);
            return -1;
         }
         if (seconds >= 10) {
            Log_Warning("Waiting (waitpid returned %d, status: %#x) for child process "
                        "%d to dump core...\n", r, (unsigned)status, pid);
         }
      }
      usleep(10000);
   }
}


void
Sig_CoreDump(void)
{
   pid_t pid = SigCoreDumpViaChild();

   if (pid == -1) {
      return;
   }
   // The child's pid is used because the child, not this process, wrote the core. The returned
   // name is freed here.
   char *name = SigGetCoreFileName(pid);

   if (name != NULL) {
      Log_Warning("A core file is available in \"%s\"\n", name);
      free(name);
   } else {
      Log_Info("%s: SigGetCoreFileName failure", "Sig_CoreDump");
   }
}
