/*
 * sigTest.cpp --
 *
 *    Signal handling: queued callbacks delivered on the Poll loop, the
 *    running flag holding back a second delivery, mode changes, fault
 *    recovery, crash reports and re-raises in real child processes, the
 *    core-dump limit line and the core-file name rules.
 */
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../log/test/logCapture.h"
#include "log.h"
#include "logFile.h"
#include "poll.h"
#include "pollDefault.h"
#include "sig.h"
#include "sigInt.h"
#include "testSupport.h"
#include "vthreadBase.h"

/*
 * A faulting address in the first page, which is never mapped. It is read
 * from a volatile so that the compiler cannot see the constant: a store
 * it can prove invalid draws a warning and may be dropped.
 */
static volatile uintptr_t unmappedPage = 16;

static volatile int *
UnmappedInt(uintptr_t offset)
{
   return (volatile int *)(unmappedPage + offset);
}

namespace {

std::string
Joined(const CaptureOutput *cap)
{
   std::string all;

   for (const std::string &l : cap->lines) {
      all += l;
   }
   return all;
}

/* Runs Poll rounds until done() holds or the rounds run out. */
template <typename F>
bool
PollUntil(F done, int rounds = 200)
{
   for (int i = 0; i < rounds && !done(); i++) {
      Poll_RunLoop(false, nullptr, 0, 10000);
   }
   return done();
}

struct Seen {
   int calls = 0;
   int lastSig = 0;
   bool rearm = true;
};

void
Record(int sig, siginfo_t *info, void *context, void *clientData)
{
   Seen *seen = static_cast<Seen *>(clientData);

   seen->calls++;
   seen->lastSig = sig;
   EXPECT_EQ(info->si_signo, sig);
   EXPECT_EQ(context, nullptr);      // queued callbacks run outside the handler
   if (seen->rearm) {
      Sig_Rearm(sig);
   }
}

class SigTest : public ::testing::Test {
protected:
   static void SetUpTestSuite()
   {
      PollDefaultOptions opts = { true, nullptr, nullptr };

      PollDefault_Init(&opts);
      ASSERT_TRUE(Sig_Init());
   }
   void SetUp() override
   {
      cap = CaptureOutput_Install(LOGLEVEL_INFO);
      cap->prefix = { false, false, false, false, false };
   }
   void TearDown() override { Log_Exit(); }

   CaptureOutput *cap = nullptr;
};

} // namespace

TEST_F(SigTest, QueuedInterruptLogsIgnoredOnThePollLoopAndLives)
{
   static char qel[] = "QEL";

   Sig_Callback(SIGINT, SigModeQueued, Sig_LogIgnoredSignal, qel);
   std::string line = "Ignored signal 2 -- tid " +
                      std::to_string(VThread_GetCurrentTid()) + " (QEL).\n";
   auto count = [&] {
      std::string all = Joined(cap);
      int n = 0;

      for (size_t pos = all.find(line); pos != std::string::npos;
           pos = all.find(line, pos + 1)) {
         n++;
      }
      return n;
   };

   ASSERT_EQ(kill(getpid(), SIGINT), 0);
   EXPECT_EQ(count(), 0);              // nothing runs inside the handler
   EXPECT_TRUE(PollUntil([&] { return count() == 1; }));
   ASSERT_EQ(kill(getpid(), SIGINT), 0);
   EXPECT_TRUE(PollUntil([&] { return count() == 2; })) << Joined(cap);
   Sig_Callback(SIGINT, SigModeDefault, nullptr, nullptr);
}

TEST_F(SigTest, SecondDeliveryWaitsUntilTheFirstRearms)
{
   Seen seen;

   seen.rearm = false;
   Sig_Callback(SIGUSR1, SigModeQueued, Record, &seen);
   ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
   ASSERT_TRUE(PollUntil([&] { return seen.calls == 1; }));
   ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
   PollUntil([] { return false; }, 20);   // the record goes back into the pipe
   EXPECT_EQ(seen.calls, 1);
   seen.rearm = true;
   Sig_Rearm(SIGUSR1);
   EXPECT_TRUE(PollUntil([&] { return seen.calls == 2; }));
   EXPECT_EQ(seen.lastSig, SIGUSR1);
   Sig_Callback(SIGUSR1, SigModeDefault, nullptr, nullptr);
}

TEST_F(SigTest, BackToDefaultDropsTheCallback)
{
   Seen seen;

   Sig_Callback(SIGUSR2, SigModeQueued, Record, &seen);
   ASSERT_EQ(kill(getpid(), SIGUSR2), 0);      // queued before the switch
   Sig_Callback(SIGUSR2, SigModeDefault, Record, &seen);
   EXPECT_TRUE(PollUntil([&] {
      return Joined(cap).find("Dropping unhandled signal 12.\n") != std::string::npos;
   }));
   EXPECT_EQ(seen.calls, 0);
}

TEST_F(SigTest, InHandlerCallbackRunsAtDelivery)
{
   static volatile sig_atomic_t got;

   got = 0;
   Sig_Callback(SIGALRM, SigModeInHandler,
                [](int sig, siginfo_t *, void *context, void *) {
                   got = context != nullptr ? sig : -1;
                },
                nullptr);
   ASSERT_EQ(raise(SIGALRM), 0);
   EXPECT_EQ(got, SIGALRM);
   Sig_Callback(SIGALRM, SigModeDefault, nullptr, nullptr);
}

TEST_F(SigTest, InvalidModeChangesPanic)
{
   // SIGPIPE is ignored outright and has no table mode; default-to-default is no change.
   EXPECT_DEATH(Sig_Callback(SIGPIPE, SigModeQueued, Record, nullptr),
                "^VERIFY lib/sig/sig:[0-9]+\n$");
   EXPECT_DEATH(Sig_Callback(SIGTERM, SigModeDefault, nullptr, nullptr),
                "^NOT_REACHED lib/sig/sig:[0-9]+\n$");
   EXPECT_DEATH(Sig_Callback(SIGTERM, 3, Record, nullptr),
                "^VERIFY lib/sig/sig:[0-9]+\n$");
}

TEST_F(SigTest, SecondInitAndAsyncBlocking)
{
   EXPECT_TRUE(Sig_Init());
   EXPECT_NE(Joined(cap).find("Sig_Init already initialized \n"), std::string::npos);

   sigset_t before;
   sigset_t after;

   pthread_sigmask(SIG_BLOCK, nullptr, &before);
   SigBlockAsyncSignals();
   pthread_sigmask(SIG_BLOCK, nullptr, &after);
   pthread_sigmask(SIG_SETMASK, &before, nullptr);
   for (int sig : { SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTSTP, SIGURG,
                    SIGIO, SIGTERM }) {
      EXPECT_EQ(sigismember(&after, sig), 1) << sig;
   }
   EXPECT_EQ(sigismember(&after, SIGSEGV), 0);
}

TEST_F(SigTest, DispositionsAfterInit)
{
   enum Kind { HANDLED, FAULT, IGNORED, UNTOUCHED };
   struct Case {
      int sig;
      Kind kind;
   } cases[] = {
      { SIGHUP, HANDLED },   { SIGINT, HANDLED },    { SIGTERM, HANDLED },
      { SIGUSR1, HANDLED },  { SIGCHLD, HANDLED },   { SIGWINCH, HANDLED },
      { SIGXFSZ, HANDLED },  { SIGSEGV, FAULT },     { SIGBUS, FAULT },
      { SIGILL, FAULT },     { SIGPIPE, IGNORED },   { SIGTTIN, IGNORED },
      { SIGTTOU, IGNORED },  { SIGTRAP, UNTOUCHED }, { SIGPROF, UNTOUCHED },
   };

   for (const Case &c : cases) {
      SCOPED_TRACE(c.sig);
      struct sigaction sa;

      ASSERT_EQ(sigaction(c.sig, nullptr, &sa), 0);
      switch (c.kind) {
      case HANDLED:
      case FAULT:
         EXPECT_NE(sa.sa_flags & SA_SIGINFO, 0);
         EXPECT_NE(sa.sa_flags & SA_RESTART, 0);
         EXPECT_EQ((sa.sa_flags & SA_NODEFER) != 0, c.kind == FAULT);
         EXPECT_EQ(sigismember(&sa.sa_mask, SIGTERM), 1);
         EXPECT_EQ(sigismember(&sa.sa_mask, SIGSEGV), 0);
         EXPECT_EQ(sigismember(&sa.sa_mask, SIGBUS), 0);
         EXPECT_EQ(sigismember(&sa.sa_mask, SIGILL), 0);
         break;
      case IGNORED:
         EXPECT_EQ(sa.sa_handler, SIG_IGN);
         break;
      case UNTOUCHED:
         EXPECT_EQ(sa.sa_flags & SA_SIGINFO, 0);
         EXPECT_EQ(sa.sa_handler, SIG_DFL);
         break;
      }
   }
}

TEST_F(SigTest, FaultJumpRecoversFromABadRead)
{
   sigjmp_buf jb;
   volatile int caught = 0;

   int sig = sigsetjmp(jb, 0);

   if (sig == 0) {
      SigSetFaultJump(&jb);
      caught = *UnmappedInt(0);
      ADD_FAILURE() << "the read did not fault";
   } else {
      caught = sig;
   }
   EXPECT_EQ(caught, SIGSEGV);
   EXPECT_FALSE(VThread_IsInSignal());
}

TEST_F(SigTest, ZeroCoreLimitMeansNoCoreFile)
{
   struct rlimit saved;
   struct rlimit zero;

   ASSERT_EQ(getrlimit(RLIMIT_CORE, &saved), 0);
   zero = saved;
   zero.rlim_cur = 0;
   ASSERT_EQ(setrlimit(RLIMIT_CORE, &zero), 0);
   Sig_CoreDump();
   setrlimit(RLIMIT_CORE, &saved);

   std::string all = Joined(cap);

   EXPECT_NE(all.find("\nThe core dump limit is set to ZERO; no core dump should be expected\n"),
             std::string::npos) << all;
   EXPECT_EQ(all.find("A core file is available"), std::string::npos);
}

TEST_F(SigTest, CoreDumpThroughAChild)
{
   struct rlimit saved;
   struct rlimit small;

   ASSERT_EQ(getrlimit(RLIMIT_CORE, &saved), 0);
   if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 1024 * 1024) {
      GTEST_SKIP() << "core files are forbidden here";
   }
   nvltest::TempDir dir;
   char cwd[4096];

   ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
   ASSERT_EQ(chdir(dir.Path().c_str()), 0);
   small = saved;
   small.rlim_cur = 1024 * 1024;
   ASSERT_EQ(setrlimit(RLIMIT_CORE, &small), 0);
   Sig_CoreDump();
   setrlimit(RLIMIT_CORE, &saved);
   ASSERT_EQ(chdir(cwd), 0);

   std::string all = Joined(cap);

   EXPECT_NE(all.find("\nAttempting a core dump using a 1024 KB size limit\n"),
             std::string::npos) << all;
   // Where the kernel sends the core is the machine's business; the child
   // always ends by SIGABRT, with or without its core.
   bool dumped = all.find("Core dumped.\n") != std::string::npos;
   std::smatch m;
   bool failed = std::regex_search(
      all, m, std::regex("Child process [0-9]+ failed to dump core \\(status 0x6\\)\\.\n"));

   EXPECT_TRUE(dumped || failed) << all;
   if (dumped) {
      EXPECT_TRUE(all.find("A core file is available in \"") != std::string::npos ||
                  all.find("Sig_CoreDump: SigGetCoreFileName failure") != std::string::npos)
         << all;
   }
}

namespace {

struct ChildResult {
   int status = 0;
   std::string log;
   std::string err;
};

/* Runs body in a child whose log goes to a file, with signals set up. */
ChildResult
RunChild(void (*body)())
{
   nvltest::TempDir dir;
   std::string logPath = dir.Join("child.log");
   std::string errPath = dir.Join("child.err");
   ChildResult res;
   pid_t pid = fork();

   if (pid == 0) {
      int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

      dup2(fd, STDERR_FILENO);
      Log_Exit();
      if (Log_InitWithFileName(nullptr, nullptr, logPath.c_str()) == nullptr) {
         _exit(3);
      }
      Sig_Init();
      body();
      _exit(0);
   }
   waitpid(pid, &res.status, 0);
   res.log = nvltest::ReadFile(logPath);
   res.err = nvltest::ReadFile(errPath);
   return res;
}

int
CountOf(const std::string &text, const std::regex &re)
{
   return (int)std::distance(std::sregex_iterator(text.begin(), text.end(), re),
                             std::sregex_iterator());
}

} // namespace

TEST(SigCrashTest, SegvLogsRegistersAndStackThenPanics)
{
   ChildResult r = RunChild([] {
      *UnmappedInt(0) = 1;
   });

   ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
   EXPECT_EQ(WEXITSTATUS(r.status), 255);
   EXPECT_NE(r.err.find("Unexpected signal: 11.\n"), std::string::npos) << r.err;
   EXPECT_EQ(CountOf(r.log, std::regex("Caught signal 11 -- tid [0-9]+ \\(addr 10\\)\n")),
             1) << r.log;
   EXPECT_EQ(CountOf(r.log, std::regex("SIGNAL: rip 0x[0-9a-f]+ rsp 0x[0-9a-f]+ "
                                       "rbp 0x[0-9a-f]+\n")), 1);
   EXPECT_EQ(CountOf(r.log, std::regex("SIGNAL: rax 0x[0-9a-f]+ rbx 0x[0-9a-f]+ rcx "
                                       "0x[0-9a-f]+ rdx 0x[0-9a-f]+ rsi 0x[0-9a-f]+ "
                                       "rdi 0x[0-9a-f]+\n")), 1);
   EXPECT_EQ(CountOf(r.log, std::regex("        r8 0x[0-9a-f]+ r9 0x[0-9a-f]+ r10 "
                                       "0x[0-9a-f]+ r11 0x[0-9a-f]+ r12 0x[0-9a-f]+ "
                                       "r13 0x[0-9a-f]+ r14 0x[0-9a-f]+ r15 0x[0-9a-f]+\n")),
             1);
   EXPECT_EQ(CountOf(r.log, std::regex("SIGNAL: stack [0-9A-F]+ : 0x[0-9a-f]{16} "
                                       "0x[0-9a-f]{16}\n")), 8);
   EXPECT_LT(r.log.find("Caught signal 11"), r.log.find("SIGNAL: stack"));
}

TEST(SigCrashTest, TermIsLoggedAndEndsTheProcessByDefault)
{
   ChildResult r = RunChild([] {
      raise(SIGTERM);
      _exit(4);   // not reached: the default action ends the process
   });

   ASSERT_TRUE(WIFSIGNALED(r.status)) << r.status;
   EXPECT_EQ(WTERMSIG(r.status), SIGTERM);
   EXPECT_EQ(CountOf(r.log, std::regex("Caught signal 15 -- tid [0-9]+ "
                                       "\\(eip 0x[0-9a-f]{8,}\\)\n")), 1) << r.log;
   EXPECT_EQ(r.log.find("SIGNAL: rip"), std::string::npos);
}

namespace {

/* An output that faults when the crash report reaches it. */
void
TrapWrite(LogOutput *, const LogLineRecord *, size_t length, const char *text)
{
   if (std::string(text, length).find("Caught signal") != std::string::npos) {
      *UnmappedInt(16) = 1;
   }
}

} // namespace

TEST(SigCrashTest, FaultInsideACrashReportIsALoop)
{
   ChildResult r = RunChild([] {
      static LogOutput trap = {};

      trap.version = LOG_OUTPUT_VERSION;
      trap.kind = LOG_OUTPUT_TYPE_3;
      trap.name = const_cast<char *>("trap");
      trap.minLogLevel = LOGLEVEL_INFO;
      trap.minStderrLevel = -1;
      trap.write = TrapWrite;
      if (!Log_RegisterOutput(&trap)) {
         _exit(5);
      }
      *UnmappedInt(0) = 1;
   });

   ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
   EXPECT_EQ(WEXITSTATUS(r.status), 255);
   EXPECT_NE(r.err.find("Loop on signal 11.\n"), std::string::npos) << r.err;
   EXPECT_EQ(r.err.find("Unexpected signal"), std::string::npos);
}

TEST(SigCoreNameTest, Rules)
{
   nvltest::TempDir dir;
   std::string one = dir.Join("one");
   std::string two = dir.Join("two");
   std::string none = dir.Join("none");
   struct utsname u;

   ASSERT_EQ(uname(&u), 0);
   ASSERT_EQ(mkdir(one.c_str(), 0700), 0);
   ASSERT_EQ(mkdir(two.c_str(), 0700), 0);
   ASSERT_EQ(mkdir(none.c_str(), 0700), 0);
   ASSERT_TRUE(nvltest::WriteFile(one + "/core.prog.4321", ""));
   ASSERT_TRUE(nvltest::WriteFile(two + "/core.a.4321", ""));
   ASSERT_TRUE(nvltest::WriteFile(two + "/core.b.4321", ""));
   std::string ids = std::to_string(getuid()) + "." + std::to_string(getgid());

   struct Case {
      const char *name;
      const char *usesPid;
      const char *pattern;
      std::string cwd;
      const char *expected;   // NULL: no result
      std::string expectedStr;
   } cases[] = {
      { "PlainCore", "0\n", "core\n", "/w", nullptr, "/w/core" },
      { "UsesPidAppends", "1\n", "core\n", "/w/", nullptr, "/w/core.4321" },
      { "UsesPidNotANumber", "1x\n", "core\n", "/w", nullptr, "/w/core" },
      { "PidInPatternIsNotRepeated", "1\n", "core-%p\n", "/w", nullptr, "/w/core-4321" },
      { "AbsoluteWithSpecifiers", "0\n", "/var/crash/c.%p.%u.%g.%s.%%\n", "/w", nullptr,
        "/var/crash/c.4321." + ids + ".6.%" },
      { "UnknownPairDropped", "0\n", "core.%Z.x\n", "/w", nullptr, "/w/core..x" },
      { "HostName", "0\n", "core.%h\n", "/w", nullptr, std::string("/w/core.") + u.nodename },
      { "PipeGivesCore", "1\n", "|/usr/lib/collector %P\n", "/w", nullptr, "/w/core.4321" },
      { "TooLongPatternGivesCore", "0\n",
        "/a/very/long/pattern/that/goes/on/and/on/past/the/limit/of/sixty-five/bytes\n",
        "/w", nullptr, "/w/core" },
      { "NoWorkingDirectory", "0\n", "core\n", "", nullptr, "core" },
      { "StarResolvedByOneMatch", "0\n", "core.%e.%p\n", one, nullptr,
        one + "/core.prog.4321" },
      { "StarWithSeveralMatches", "0\n", "core.%e.%p\n", two, "", "" },
      { "StarWithoutMatchGivesPattern", "0\n", "core.%e.%p\n", none, nullptr,
        none + "/core.*.4321" },
   };

   CaptureOutput *cap = CaptureOutput_Install(LOGLEVEL_INFO);

   cap->prefix = { false, false, false, false, false };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      char *name = SigCoreFileNameFrom(c.usesPid, c.pattern,
                                       c.cwd.empty() ? nullptr : c.cwd.c_str(), 4321);

      if (c.expected != nullptr) {
         EXPECT_EQ(name, nullptr) << name;
      } else {
         ASSERT_NE(name, nullptr);
         EXPECT_EQ(std::string(name), c.expectedStr);
      }
      free(name);
   }
   EXPECT_NE(Joined(cap).find("Core dump pipes to process /usr/lib/collector %P, core "
                              "file unreliable\n"),
             std::string::npos);
   Log_Exit();
}
