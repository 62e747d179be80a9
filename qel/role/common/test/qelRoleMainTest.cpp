/*
 * Role main: the whole run in process (threads, stages, shut-down), log
 * set-up, FIPS refusal, signals and the panic path.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <errno.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <atomic>
#include <string>
#include <unistd.h>
#include <vector>

#include "qelControlPipe.h"
#include "dictionary.h"
#include "fakeClock.h"
#include "file.h"
#include "log.h"
#include "msg.h"
#include "preference.h"
#include "qel.h"
#include "qelGrabInt.h"
#include "qelLock.h"
#include "qelRole.h"
#include "qelRoleMainInt.h"
#include "qelThread.h"
#include "swb.h"
#include "testSupport.h"

/* These runs have no parent: nothing is handed over and no server is connected. */
[[maybe_unused]] static const bool kNoHandover = (qelRoleMainOptions.waitForVNC = 1, true);

namespace {

// Mismatches are collected here inside the forked child and printed to stderr at the end, so one
// run can report several of them.
std::string failures;
std::vector<std::string> threadNames;
// Plain variables are enough for this, threadNames and svgaLoopSeen: Hook writes them during the
// run, and RunLifecycle reads them after the phases have returned and the threads are joined.
size_t qelStack;
std::atomic<size_t> svgaStack;   /* the svga thread writes it, the qel thread waits */
bool svgaLoopSeen;
QELThreadHookPoint exitAt;

// Records a mismatch and carries on. The checks run in a child process whose verdict is its exit
// status, so a gtest assertion there would not reach the parent.
void
Check(bool ok, const std::string &what)
{
   if (!ok) {
      failures += what + "\n";
   }
}

/* The qel thread's flush check clears the flag. */
bool
WaitingForQelControl()
{
   // The option is a plain bool that another thread clears, so it is read through atomic_ref;
   // otherwise a polling loop could keep seeing a stale value.
   return std::atomic_ref<bool>(qelRoleMainOptions.waitForQelControl).load();
}

// Measures the calling thread, so it has to run on the thread in question: Hook calls it for the
// qel thread and SvgaProbe for the svga thread. A failed query gives 0, which matches neither
// expected size.
size_t
OwnStackSize()
{
   pthread_attr_t attr;
   size_t size = 0;
   if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &size);
      pthread_attr_destroy(&attr);
   }
   return size;
}

// Lists the names of the threads alive at this moment, as the kernel reports them. It must
// therefore be called before the exit request lets them end.
std::vector<std::string>
TaskNames()
{
   std::vector<std::string> names;
   DIR *d = opendir("/proc/self/task");
   while (struct dirent *e = readdir(d)) {
      if (e->d_name[0] != '.') {
         std::string comm =
            nvltest::ReadFile(std::string("/proc/self/task/") + e->d_name + "/comm");
         // The kernel ends the name with a newline, which is cut off so that Contains can compare
         // for equality. Without a newline the whole text is kept.
         names.push_back(comm.substr(0, comm.find('\n')));
      }
   }
   closedir(d);
   return names;
}

// Pending-event handler that Hook installs for bit 16. The flag tells whether it was called on the
// svga thread; a call elsewhere must not store a size, since a non-zero svgaStack is what ends
// Hook's wait.
void
SvgaProbe(bool svgaThread)
{
   if (svgaThread) {
      svgaStack = OwnStackSize();
   }
}

// Test hook for the lifecycle runs. In the run loop it first collects its facts while both threads
// exist and then asks for exit; at the earlier points it just asks for exit.
void
Hook(QELThreadHookPoint point)
{
   if (point == QEL_HOOK_RUN_LOOP && exitAt == QEL_HOOK_RUN_LOOP) {
      qelStack = OwnStackSize();
      // Gives the svga thread up to 2000 sleeps of 1 ms, about two seconds, to reach its loop. On
      // a timeout the run goes on, and svgaLoopSeen records the failure.
      for (int i = 0; i < 2000 && !QELThread_SVGALoopRunning(); i++) {
         usleep(1000);
      }
      svgaLoopSeen = QELThread_SVGALoopRunning();
      // The handler goes in before the bit is posted, so that the event cannot be processed while
      // nobody is there to take it.
      QEL_SetPendingEventHandler(16, SvgaProbe);
      QEL_PostPendingEvents(1u << 16);
      for (int i = 0; i < 2000 && svgaStack == 0; i++) {
         usleep(1000);
      }
      threadNames = TaskNames();
   }
   // The exit request comes last: made any earlier, it could end the svga thread before its stack
   // size and name were taken.
   if (point == exitAt) {
      QEL_RequestExit();
   }
}

bool
Contains(const std::vector<std::string> &v, const std::string &s)
{
   for (const auto &x : v) {
      if (x == s) {
         return true;
      }
   }
   return false;
}

/* Runs the role main in process and checks it from inside the child. */
void
RunLifecycle(QELThreadHookPoint point, const char *settings, size_t wantSvgaStack)
{
   nvltest::TempDir dir;
   std::string logPath = dir.Join("qel.log");
   qelRoleMainOptions.logFilePath = strdup(logPath.c_str());
   // The exit point and the hook are set before the role main starts, because two of the tested
   // points lie before or during thread power-on.
   exitAt = point;
   qelThreadTestHook = Hook;
   QELRoleMain_EarlyInit();
   nvltest::SetQELControlPipe();
   // Settings are applied after the early init and before the phases run, so they are in place
   // when the threads are created with their stack sizes.
   if (settings != NULL) {
      Preference_SetFromString(settings, true);
   }
   QELRoleMain_RunPhases();

   std::string log = nvltest::ReadFile(logPath);
   bool inLoop = point == QEL_HOOK_RUN_LOOP;
   for (const char *line : { "QEL/SVGA threads are stopped\n", "QEL PowerOff\n",
                             "QEL thread is exiting\n", "SVGA thread is exiting\n",
                             "QELRoleMain: Exiting QEL\n", "QELRoleMain: Exiting Log\n" }) {
      Check(log.find(line) != std::string::npos, std::string("missing: ") + line);
   }
   // Compares two truth values: the skip line must be present when exit came before the loop, and
   // must be absent when the loop was entered.
   Check((log.find("SVGA thread is skipping the main loop") != std::string::npos) == !inLoop,
         "svga loop skipped iff exit came before start");
   Check(qelThreadQEL.tid == 0 && qelThreadSVGA.tid == 0, "threads joined");
   /* Input is given back as the qel thread stops (twice) and in the shut-down, never taken again. */
   Check(QELGrab_ReleaseNesting() == 3,
         "grab release levels left open: " + std::to_string(QELGrab_ReleaseNesting()));
   Check(QELGrab_UngrabRequestCount(true) >= 1, "the qel thread's stop work ungrabs hard");
   // Stack sizes and names exist just for the run-loop rows; in the others Hook never measures
   // them, so they would still be zero or empty.
   if (inLoop) {
      std::string all;
      for (const auto &n : threadNames) {
         all += n + ",";
      }
      Check(Contains(threadNames, "main-qel") && Contains(threadNames, "main-svga"),
            "thread names in /proc/self/task/*/comm: " + all);
      Check(svgaLoopSeen, "svga loop runs in stage 3");
      // 2u << 20 is 2097152 bytes, that is 2 MiB, and has to match exactly.
      Check(qelStack == 2u << 20, "qel stack " + std::to_string(qelStack));
      Check(svgaStack == wantSvgaStack, "svga stack " + std::to_string(svgaStack.load()));
   }
   fputs(failures.c_str(), stderr);
   // Ends the child at once, without the exit handlers inherited from the test process. Status 0
   // is what the parent's ExitedWithCode(0) waits for.
   _exit(failures.empty() ? 0 : 1);
}

// Each row runs in its own child process, so the globals that one run changes do not reach the
// next. The last two rows differ in the 3D setting alone, which halves the expected svga stack
// from 8 MiB to 4 MiB. The zero sizes of the first two rows are not compared.
TEST(QELRoleMainTest, ExitRequestedAtAnyPointEndsInStopPowerOffAndJoin)
{
   struct {
      const char *what;
      QELThreadHookPoint point;
      const char *settings;
      size_t svgaStack;
   } rows[] = {
      { "before thread power-on", QEL_HOOK_BEFORE_POWER_ON, NULL, 0 },
      { "during thread power-on", QEL_HOOK_DURING_POWER_ON, NULL, 0 },
      { "in the run loop", QEL_HOOK_RUN_LOOP, NULL, 8u << 20 },
      { "in the run loop without 3D", QEL_HOOK_RUN_LOOP, "qel.enableLumivex3d=FALSE", 4u << 20 },
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.what);
      EXPECT_EXIT(RunLifecycle(r.point, r.settings, r.svgaStack), ::testing::ExitedWithCode(0),
                  "");
   }
}

// Drives the stages by hand instead of through QELRoleMain_RunPhases, so that a message can be
// queued between two stops.
void
StopTwice()
{
   nvltest::TempDir dir;
   qelRoleMainOptions.logFilePath = strdup(dir.Join("qel.log").c_str());
   exitAt = (QELThreadHookPoint)0;
   QELRoleMain_EarlyInit();
   nvltest::SetQELControlPipe();
   QELRoleMain_Init();
   QELRoleMain_PowerOn();
   QEL_Start();
   QELThread_Stop();
   // Static, so that the lambda below can count without a capture; a capturing lambda would not
   // convert to the function pointer in the table.
   static int delivered;
   MsgCallbackTable table = {};
   table.postList = [](MsgSeverity, const MsgList *) { delivered++; };
   // Installed after the first stop, so messages delivered during that stop are not counted and
   // the expected total is exactly one.
   Msg_SetCallback(&table);
   QELMsg_Post(MSG_INFO, "@&!*@*@(msg.test.x)queued\n");
   QELThread_Stop();   /* only delivers the queued message */
   // Sampled before power-off, so that the result speaks for the second stop and not for what the
   // later stages do.
   bool ok = delivered == 1 && qelGlobals.threadsStopped;
   QELRoleMain_PowerOff();
   QELRoleMain_Exit();
   _exit(ok && qelThreadQEL.tid == 0 ? 0 : 1);
}

TEST(QELRoleMainTest, SecondStopOnlyDeliversMessages)
{
   EXPECT_EXIT(StopTwice(), ::testing::ExitedWithCode(0), "");
}

std::atomic<bool> screenDefined;

// Runs as the thread hook and defines one screen under the qel lock. The flag is raised after the
// definition is complete, so whoever sees it true can rely on the screen being there; it also
// keeps a repeated call from defining a second one.
void
DefineScreenInLoop(QELThreadHookPoint point)
{
   if (point == QEL_HOOK_RUN_LOOP && !screenDefined) {
      QELLock_Acquire();
      SWBScreen s = {0, SWB_SCREEN_PRIMARY, 64, 48, 0, 0};
      SWBScreen_Define(&s);
      QELLock_Release();
      screenDefined = true;
   }
}

/* The stop stage takes the screens down; power-off finds none left. */
void
StopLeavesNoScreen()
{
   nvltest::TempDir dir;
   qelRoleMainOptions.logFilePath = strdup(dir.Join("qel.log").c_str());
   qelThreadTestHook = DefineScreenInLoop;
   QELRoleMain_EarlyInit();
   nvltest::SetQELControlPipe();
   QELRoleMain_Init();
   QELRoleMain_PowerOn();
   QEL_Start();
   // Stopping before the hook has run would leave no screen to destroy, and the test would pass
   // without proving anything.
   while (!screenDefined) {
      usleep(1000);
   }
   QELThread_Stop();
   // Counted between the stop and power-off; a later count could not tell which of the two stages
   // removed the screen.
   uint32_t left = SWBScreen_Count();
   QELRoleMain_PowerOff();
   QELRoleMain_Exit();
   if (left != 0) {
      fprintf(stderr, "%u screens left after the stop stage\n", left);
   }
   _exit(left == 0 ? 0 : 1);
}

TEST(QELRoleMainTest, StopStageDestroysTheScreens)
{
   EXPECT_EXIT(StopLeavesNoScreen(), ::testing::ExitedWithCode(0), "");
}

TEST(QELRoleMainTest, ExitWaitingForTheControlFlushIsRequestedOnce)
{
   auto run = [] {
      nvltest::TempDir dir;
      std::string logPath = dir.Join("qel.log");
      qelRoleMainOptions.logFilePath = strdup(logPath.c_str());
      QELRoleMain_EarlyInit();
      nvltest::SetQELControlPipe();
      QELRoleMain_Init();
      QELRoleMain_PowerOn();
      QEL_Start();
      // Makes the exit request wait for the control flush. The first request below starts that
      // wait, and the second finds it pending and is logged as redundant.
      qelRoleMainOptions.waitForQelControl = true;
      QELRoleMain_RequestExit();
      QELRoleMain_RequestExit();
      // 100 ms for the qel thread to act on the request, so that an exit not held back by the
      // flush would show up in exitRequested.
      usleep(100000);
      /* The exit is deferred for the flush: the loop still runs. */
      bool deferred = !std::atomic_ref<uint8_t>(qelGlobals.exitRequested).load() &&
                      WaitingForQelControl();
      QELThread_Stop();
      QELRoleMain_PowerOff();
      QELRoleMain_Exit();
      std::string log = nvltest::ReadFile(logPath);
      size_t first = log.find("QELRoleMain: redundant RequestExit\n");
      // The word "redundant" starts 13 characters into the matched line, so searching again from
      // 30 steps past that occurrence and finds a further one only if the line was logged twice.
      _exit(deferred && first != std::string::npos &&
                  log.find("redundant", first + 30) == std::string::npos
               ? 0 : 1);
   };
   EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// The fake clock counts microseconds. It is atomic because the test moves it while the running
// threads read it.
std::atomic<uint64_t> &fakeNowUS = nvltest::FakeClockUs::now;

/* Waits up to two seconds of real time for the flag to drop; whether it did. */
bool
FlushWaitEnded()
{
   // At most 200 sleeps of 10 ms. These use real time, so moving the fake clock does not shorten
   // them.
   for (int i = 0; i < 200 && WaitingForQelControl(); i++) {
      usleep(10000);
   }
   return !WaitingForQelControl();
}

/* Without any UI the flush wait gives up after a minute of the core's clock, not before. */
TEST(QELRoleMainTest, FlushWaitWithoutAnyUIGivesUpAfterAMinute)
{
   auto run = [] {
      nvltest::TempDir dir;
      std::string logPath = dir.Join("qel.log");
      qelRoleMainOptions.logFilePath = strdup(logPath.c_str());
      // Starts at 5000 seconds. The clock is replaced before the early init, so no time is taken
      // from the real clock and later compared with the fake one.
      fakeNowUS = 5000000000ull;
      QEL_SetClock(nvltest::FakeClockUs::Now);
      QELRoleMain_EarlyInit();
      nvltest::SetQELControlPipe();
      QELRoleMain_Init();
      QELRoleMain_PowerOn();
      QEL_Start();
      qelRoleMainOptions.waitForQelControl = true;
      QELRoleMain_RequestExit();
      /* The first check takes the start time; later ones run every 10 ms. */
      usleep(100000);
      // Adds 59,999,000 microseconds, which puts the wait at 59.999 seconds. FlushWaitEnded then
      // watches for two real seconds, enough for many of the 10 ms checks, and the flag must still
      // be set.
      fakeNowUS += 59999 * 1000ull;
      bool waitedAtTheLimit = !FlushWaitEnded();
      // One more millisecond brings the wait to exactly 60 seconds, where it has to give up.
      fakeNowUS += 1000;
      bool gaveUp = FlushWaitEnded();
      QELThread_Stop();
      QELRoleMain_PowerOff();
      QELRoleMain_Exit();
      std::string log = nvltest::ReadFile(logPath);
      const std::string line = "Unable to connect to UI to flush qelControl state.\n";
      size_t at = log.find(line);
      bool once = at != std::string::npos && log.find(line, at + 1) == std::string::npos;
      fprintf(stderr, "limit %d gave up %d line once %d\n", waitedAtTheLimit, gaveUp, once);
      _exit(waitedAtTheLimit && gaveUp && once ? 0 : 1);
   };
   EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// Runs in the test process itself and reads the settings back from a fresh dictionary. Without a
// path, the suffix carries the parent pid if there is one, and keepOld is one less than maxLogs,
// since the current log counts too: 20 gives 19 and 1 gives 0. A maxLogs of 0 gives the same 19 as
// 20 does. With an explicit path the other settings stay unset, shown by the default of -1.
TEST(QELRoleMainTest, LogSettingsFollowTheCommandLine)
{
   struct {
      const char *logPath;
      uint32_t parentPid;
      uint32_t maxLogs;
      const char *fileName, *suffix;
      int32_t keepOld, rotateSize;
   } rows[] = {
      { NULL, 0, 20, NULL, "qel", 19, 10485760 },
      { NULL, 4242, 20, NULL, "4242-qel", 19, 10485760 },
      { NULL, 0, 0, NULL, "qel", 19, 10485760 },
      { NULL, 7, 1, NULL, "7-qel", 0, 10485760 },
      { "/tmp/x.log", 7, 5, "/tmp/x.log", NULL, -1, -1 },
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.suffix ? r.suffix : r.fileName);
      qelRoleMainOptions.logFilePath = (char *)r.logPath;
      qelRoleMainOptions.parentPid = r.parentPid;
      qelRoleMainOptions.maxLogs = r.maxLogs;
      Dictionary *d = Dictionary_Create();
      QELRoleMainLogSettings(d);
      char *fileName = Dict_GetString(d, NULL, "log.fileName");
      char *suffix = Dict_GetString(d, NULL, "log.suffix");
      // An unset string comes back as NULL, which is turned into an empty one because std::string
      // cannot be built from NULL.
      EXPECT_EQ(fileName ? std::string(fileName) : "", r.fileName ? r.fileName : "");
      EXPECT_EQ(suffix ? std::string(suffix) : "", r.suffix ? r.suffix : "");
      EXPECT_EQ(Dict_GetLong(d, -1, "log.keepOld"), r.keepOld);
      EXPECT_EQ(Dict_GetLong(d, -1, "log.rotateSize"), r.rotateSize);
      free(fileName);
      free(suffix);
      Dictionary_Free(d);
   }
   // The options are globals of the test process, and later tests fork their children from it, so
   // the changed values must not stay behind.
   qelRoleMainOptions.logFilePath = NULL;
   qelRoleMainOptions.parentPid = 0;
   qelRoleMainOptions.maxLogs = 20;
}

// The whole name has to fit the pattern: a trailing ".old", a missing parent pid and an empty pid
// are refused. Signed numbers are refused as well, although a scanf-style %u would accept them,
// and so is 99999999999, which does not fit the int32_t result. On a refusal the pid keeps its
// initial 0.
TEST(QELRoleMainTest, OldLogNamesMatchOnlyTheParentPidPattern)
{
   struct {
      const char *name;
      bool match;
      int32_t pid;
   } rows[] = {
      { "nelvor-100-qel-200.log", true, 200 },
      { "nelvor-100-qel-200.log.old", false, 0 },
      { "nelvor-qel-200.log", false, 0 },
      { "nelvor-100-qel-.log", false, 0 },
      { "other-100-qel-200.log", false, 0 },
      { "nelvor--1-qel-200.log", false, 0 },
      { "nelvor-100-qel-+200.log", false, 0 },
      { "nelvor-100-qel-99999999999.log", false, 0 },
   };
   for (const auto &r : rows) {
      int32_t pid = 0;
      EXPECT_EQ(QELRoleMainLogNameMatches("nelvor-%u-qel-%u.log", r.name, &pid), r.match)
         << r.name;
      EXPECT_EQ(pid, r.pid) << r.name;
   }
}

TEST(QELRoleMainTest, OldLogsOfDeadProcessesArePrunedAndLiveOnesKept)
{
   auto run = [] {
      /* The default log directory; the parent pid 77 keeps our files apart. */
      std::string dir = nvltest::Take(File_GetSafeTmpDir(true));
      /* Pids above the kernel's limit of 2^22 are never alive. */
      std::vector<std::string> dead, live;
      // Uses pids 4194400 to 4194404, just above 2^22, which is 4194304.
      for (int i = 0; i < 5; i++) {
         dead.push_back(dir + "/nelvor-77-qel-" + std::to_string(4194400 + i) + ".log");
         nvltest::WriteFile(dead.back(), "x");
      }
      // The parent is the test process waiting for this child, so its pid is certain to be alive
      // throughout the run.
      live.push_back(dir + "/nelvor-77-qel-" + std::to_string(getppid()) + ".log");
      nvltest::WriteFile(live.back(), "x");
      qelRoleMainOptions.parentPid = 77;
      // With two logs allowed in all, one old log may stay beside the new one; hence the check
      // below accepts at most one dead file.
      qelRoleMainOptions.maxLogs = 2;
      QELRoleMain_EarlyInit();
      nvltest::SetQELControlPipe();
      QELRoleMain_Init();
      // Asked while the log is still open, since the name is needed after the exit to remove the
      // file.
      std::string own = Log_GetFileName() ? Log_GetFileName() : "";
      int deadLeft = 0;
      for (const auto &p : dead) {
         deadLeft += access(p.c_str(), F_OK) == 0;
      }
      bool liveKept = access(live[0].c_str(), F_OK) == 0;
      QELRoleMain_Exit();
      // Removes whatever pruning left, as these files lie in the shared log directory. For a file
      // already pruned, unlink just fails.
      for (const auto &p : dead) {
         unlink(p.c_str());
      }
      unlink(live[0].c_str());
      unlink(own.c_str());
      fprintf(stderr, "deadLeft=%d liveKept=%d\n", deadLeft, liveKept);
      _exit(deadLeft <= 1 && liveKept ? 0 : 1);
   };
   EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST(QELRoleMainTest, FIPSModeWithoutAProviderPanics)
{
   auto run = [] {
      nvltest::TempDir dir;
      qelRoleMainOptions.logFilePath = strdup(dir.Join("qel.log").c_str());
      QELRoleMain_EarlyInit();
      nvltest::SetQELControlPipe();
      Preference_SetFromString("qel.enableFIPSMode=TRUE", true);
      QELRoleMain_Init();
      // Reached only if the init accepted the setting; status 0 then fails the test, which expects
      // the panic's 255.
      _exit(0);
   };
   EXPECT_EXIT(run(), ::testing::ExitedWithCode(255),
               "QELRoleMain: Failed to set QEL in FIPS mode.\n");
}

/* The VMDB pipe's peer may close first: a write then fails with EPIPE. */
TEST(QELRoleMainTest, WriteToAClosedPipeIsAnErrorNotASignal)
{
   auto run = [] {
      nvltest::TempDir dir;
      std::string logPath = dir.Join("qel.log");
      qelRoleMainOptions.logFilePath = strdup(logPath.c_str());
      // Undoes an ignored SIGPIPE inherited from whoever started the test. With the default action
      // the write below would kill the process, so surviving it shows that the role main's init
      // changed the handling.
      signal(SIGPIPE, SIG_DFL);
      QELRoleMain_EarlyInit();
      nvltest::SetQELControlPipe();
      QELRoleMain_Init();
      int sv[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
         _exit(2);
      }
      close(sv[1]);
      ssize_t n = write(sv[0], "x", 1);
      // Saved at once, because the calls made during the exit may overwrite errno.
      int err = errno;
      QELRoleMain_Exit();
      _exit(n < 0 && err == EPIPE ? 0 : 1);
   };
   EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// Sends the signal to the whole process while the threads run, then looks for the log line about
// it. With lumivex.noDoubleFork set, the process is expected to die at the kill, so the code after
// it matters for the default setting alone.
void
SignalRun(int sig, const char *settings)
{
   nvltest::TempDir dir;
   std::string logPath = dir.Join("qel.log");
   qelRoleMainOptions.logFilePath = strdup(logPath.c_str());
   QELRoleMain_EarlyInit();
   nvltest::SetQELControlPipe();
   if (settings != NULL) {
      Preference_SetFromString(settings, true);
   }
   QELRoleMain_Init();
   QELRoleMain_PowerOn();
   QEL_Start();
   kill(getpid(), sig);
   usleep(300000);   /* the qel thread's Poll loop runs the queued callback */
   QELThread_Stop();
   QELRoleMain_PowerOff();
   QELRoleMain_Exit();
   std::string log = nvltest::ReadFile(logPath);
   std::string want = "Ignored signal " + std::to_string(sig) + " -- tid ";
   _exit(log.find(want) != std::string::npos &&
                 log.find("(QEL).\n") != std::string::npos
            ? 0 : 1);
}

TEST(QELRoleMainTest, InterruptAndHangupAreOnlyLoggedUnlessNoDoubleFork)
{
   // Each signal runs twice: by default the child must survive and log it, and with the setting it
   // must be ended by that very signal.
   for (int sig : { SIGINT, SIGHUP }) {
      SCOPED_TRACE(sig);
      EXPECT_EXIT(SignalRun(sig, NULL), ::testing::ExitedWithCode(0), "");
      EXPECT_EXIT(SignalRun(sig, "lumivex.noDoubleFork=TRUE"), ::testing::KilledBySignal(sig),
                  "");
   }
}

/* ---- panic ---- */

/* A host keyboard that takes every grab and says when it is given back. */
const QELKeyboardBackendOps kTellingKeyboard = {
   .PowerOn = [] { return true; },
   .PowerOff = [] {},
   .Grab = [] { return true; },
   .Ungrab = [](bool) { fputs("keyboard given back\n", stderr); },
   .SetLeds = [](uint32_t) {},
};

TEST(QELRoleMainPanicTest, FirstPanicWritesStderrLogsAndExitsWith255)
{
   auto run = [] {
      nvltest::TempDir dir;
      std::string logPath = dir.Join("p.log");
      qelRoleMainOptions.logFilePath = strdup(logPath.c_str());
      QELRoleMain_EarlyInit();
      nvltest::SetQELControlPipe();
      QELRoleMain_Init();
      /* Leave the log's contents on stderr for the parent to match. */
      pid_t pid = fork();
      // The panic happens in a second fork, so that this process outlives it and can read the
      // finished log. Both share stderr, which lets the parent match the panic's output and the
      // summary line as one text.
      if (pid == 0) {
         /* The panic gives the host its keyboard back first. */
         QELConfig_Load();
         QELKeyboard_SetBackend(&kTellingKeyboard);
         QELInput_PowerOn();
         QELKeyboard_PowerOn();
         QELKeyboard_Grab();
         QELRoleMain_Panic("VERIFY %s:%d\n", "qel/main/qel", 1234);
      }
      int status;
      waitpid(pid, &status, 0);
      std::string log = nvltest::ReadFile(logPath);
      fprintf(stderr, "status=%d log-has-panic=%d\n", WEXITSTATUS(status),
              log.find("PANIC: VERIFY qel/main/qel:1234\n") != std::string::npos);
      // The status here is always 0; the verdict lies in the expected text, which also fixes the
      // order: message, keyboard release, then the 255 and the log entry.
      _exit(0);
   };
   EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
               "VERIFY qel/main/qel:1234\nkeyboard given back\n(.|\n)*status=255 log-has-panic=1");
}

// Panics from within message delivery, so the second panic starts while the first is still under
// way.
void
PanicAgain(MsgSeverity, const MsgList *)
{
   QELRoleMain_Panic("second\n");
}

TEST(QELRoleMainPanicTest, PanicInsideThePanicPathIsAPanicLoop)
{
   auto run = [] {
      MsgCallbackTable table = {};
      table.postList = PanicAgain;
      // Both callbacks panic, so the loop is reached whichever of the two the panic path uses.
      table.post = [](MsgSeverity, const char *, const char *) { QELRoleMain_Panic("second\n"); };
      Msg_SetCallback(&table);
      QELRoleMain_Panic("first\n");
   };
   // The closing $ demands that nothing follows "Panic loop", and the status is 1 where an
   // ordinary panic gives 255.
   EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "first\nsecond\nPanic loop\n$");
}

TEST(QELRoleMainPanicTest, AssertionTextsCarryPathAndLine)
{
   // The pattern takes the path with or without its extension and any line number, so edits above
   // this line do not break it.
   EXPECT_DEATH(QELRoleMain_Panic("VERIFY %s:%d\n", __FILE__, __LINE__),
                "VERIFY qel/role/common/test/qelRoleMainTest(\\.cpp)?:[0-9]+");
}

} // namespace
