/*
 * Threads: the start handshake and thread table, default and cut names,
 * the kernel thread name, blocked asynchronous signals, waiting,
 * detaching, priorities, creation failure and the exit rules.
 */
#include <atomic>
#include <errno.h>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "log.h"
#include "../../log/test/logCapture.h"
#include "msg.h"
#include "mxuser.h"
#include "sig.h"
#include "vthread.h"

namespace {

// Runs small thread bodies and compares what they saw with what the creator sees. Observe fills a
// Seen on the new thread, and the creator reads the results only after VThread_WaitThread has
// joined that thread, so no lock is needed. The fixture sets the program name and the signals up
// once for the suite, and the name and mask checks depend on both. The exit rules end a process,
// so they run in gtest's child processes.
struct Seen {
   VThreadID *slot;
   // The value of *slot when the body begins. It equals the thread's id only if the id is stored
   // before the body runs.
   VThreadID slotAtStart;
   VThreadID self;
   std::string name;
   std::string kernelName;
   int32_t kernelTid;
   bool usr1Blocked;
   bool segvBlocked;
   size_t stackSize;
   // The semaphore that ObserveThenWait blocks on; Observe itself does not use it.
   void *release;
};

void
Observe(void *data)
{
   Seen *seen = static_cast<Seen *>(data);
   char kname[32] = "";
   sigset_t mask;
   pthread_attr_t attr;

   seen->slotAtStart = *seen->slot;
   seen->self = (VThreadID)pthread_self();
   seen->name = VThread_GetCurrentName();
   seen->kernelTid = VThread_GetCurrentTid();
   prctl(PR_GET_NAME, kname, 0, 0, 0);
   seen->kernelName = kname;
   // With a null set nothing is blocked; the call only reads the current mask.
   pthread_sigmask(SIG_BLOCK, nullptr, &mask);
   seen->usr1Blocked = sigismember(&mask, SIGUSR1) == 1;
   seen->segvBlocked = sigismember(&mask, SIGSEGV) == 1;
   // Fills attr with the running thread's real stack data, so it has to be destroyed afterwards.
   pthread_getattr_np(pthread_self(), &attr);
   pthread_attr_getstacksize(&attr, &seen->stackSize);
   pthread_attr_destroy(&attr);
}

class VThreadTest : public ::testing::Test {
protected:
   // Created threads block the asynchronous set once signals are set up.
   static void SetUpTestSuite() { VThread_Init("vtest"); Sig_Init(); }
};

TEST_F(VThreadTest, NamedThreadRegistersBeforeCreatorResumes)
{
   Seen seen = {};
   VThreadID tid = 0;
   seen.slot = &tid;
   CaptureOutput *cap = CaptureOutput_Install();

   ASSERT_TRUE(VThread_CreateThread(Observe, &seen, "worker", &tid));
   EXPECT_NE(tid, 0u);
   cap->prefix = { false, false, false, false, false };
   // Drops the line that the new thread logged when it registered, leaving only the listing to
   // search.
   cap->lines.clear();
   // The worker may have ended by now, but its record stays listed under its kept name until
   // someone waits for it.
   VThread_LogActiveThreads();
   std::string listing;
   for (const std::string &l : cap->lines) {
      listing += l;
   }
   EXPECT_NE(listing.find("VTHREAD   name=worker VThreadID=" + std::to_string(tid) + "\n"),
             std::string::npos)
      << listing;
   EXPECT_NE(listing.find("VTHREAD   name=vtest "), std::string::npos);
   VThread_WaitThread(tid);
   EXPECT_EQ(seen.slotAtStart, tid);
   EXPECT_EQ(seen.self, tid);
   EXPECT_EQ(seen.name, "worker");
   EXPECT_EQ(seen.kernelName, "vtest-worker");
   EXPECT_TRUE(seen.usr1Blocked);     // asynchronous set
   EXPECT_FALSE(seen.segvBlocked);    // the creator's mask came back
   EXPECT_STREQ(VThread_GetProgramName(), "vtest");

   cap->lines.clear();
   VThread_LogActiveThreads();
   for (const std::string &l : cap->lines) {
      EXPECT_EQ(l.find("name=worker"), std::string::npos) << l;   // waited for: gone
   }
   Log_Exit();
}

TEST_F(VThreadTest, DefaultAndCutNames)
{
   static const struct {
      const char *name;
      bool unnamed;
   } rows[] = { { nullptr, true }, { "0123456789012345678901234567890123456789", false } };
   for (const auto &row : rows) {
      Seen seen = {};
      VThreadID tid = 0;
      seen.slot = &tid;

      if (row.unnamed) {
         ASSERT_TRUE(VThread_CreateUnnamedThread(Observe, &seen, &tid));
      } else {
         ASSERT_TRUE(VThread_CreateThread(Observe, &seen, row.name, &tid));
      }
      VThread_WaitThread(tid);
      if (row.unnamed) {
         EXPECT_EQ(seen.name, "vthread-" + std::to_string(seen.kernelTid));
         // "vtest-vthread-" is 14 characters long, so only the first digit of the id fits in the
         // kernel's 15.
         EXPECT_EQ(seen.kernelName, ("vtest-" + seen.name).substr(0, 15));
      } else {
         EXPECT_EQ(seen.name, std::string(row.name, 31));
         // "vtest-" takes 6 of the 15 bytes, which leaves room for 9 digits of the name.
         EXPECT_EQ(seen.kernelName, std::string("vtest-012345678"));
      }
   }
}

void
ObserveThenWait(void *data)
{
   // Observing comes first, so the results are complete while the thread is still held alive on
   // the semaphore.
   Observe(data);
   MXUser_DownSemaphore(static_cast<MXUserSemaphore *>(static_cast<Seen *>(data)->release));
}

TEST_F(VThreadTest, StackSizeAndTotal)
{
   Seen seen = {};
   VThreadID tid = 0;
   seen.slot = &tid;
   seen.release = MXUser_CreateSemaphore("release", 0);
   uint64_t before = VThread_GetTotalStackBytes();

   ASSERT_TRUE(VThread_CreateThreadEx(ObserveThenWait, &seen, "big", 4 << 20, &tid));
   // The thread is held on its semaphore, so its stack is still counted. The 65536 leaves room for
   // the guard area, which the total does not include.
   EXPECT_GE(VThread_GetTotalStackBytes(), before + (4 << 20) - 65536);
   MXUser_UpSemaphore(static_cast<MXUserSemaphore *>(seen.release));
   VThread_WaitThread(tid);
   EXPECT_GE(seen.stackSize, (size_t)4 << 20);
   EXPECT_EQ(VThread_GetTotalStackBytes(), before);   // given back at exit
   VThread_WaitThread(tid);   // already waited for: nothing happens
   MXUser_DestroySemaphore(static_cast<MXUserSemaphore *>(seen.release));
}

TEST_F(VThreadTest, CreationFailureAppendsMessage)
{
   // Starts nonzero so that the reset to 0 on failure can be seen.
   VThreadID tid = 12345;

   Msg_Reset(false);
   // Asks for a stack of 2^46 bytes, 64 TiB, so that the thread cannot be created. Observe never
   // runs, which is why null data does no harm here.
   EXPECT_FALSE(VThreadCreate(Observe, nullptr, "huge", (size_t)1 << 46, &tid));
   EXPECT_EQ(tid, 0u);
   EXPECT_TRUE(Msg_Present());
   Msg_Reset(false);
}

void
WaitOnSelf(void *data)
{
   // Waiting on its own id detaches the thread instead of joining it, so the second detach below
   // must report EINVAL.
   VThread_WaitThread((VThreadID)pthread_self());
   *static_cast<std::atomic<int> *>(data) = pthread_detach(pthread_self());
}

TEST_F(VThreadTest, WaitOnOwnIdDetaches)
{
   std::atomic<int> second{0};
   VThreadID tid;

   ASSERT_TRUE(VThread_CreateThread(WaitOnSelf, &second, "self", &tid));
   // A detached thread cannot be joined; give it a moment to finish.
   for (int i = 0; i < 200 && second == 0; i++) {
      // At most 200 rounds of 1 ms each, after which the check below fails on the value 0.
      usleep(1000);
   }
   EXPECT_EQ(second.load(), EINVAL);   // already detached
}

TEST_F(VThreadTest, SchedPriority)
{
   EXPECT_TRUE(VThread_SetSchedPriority(0));
   errno = 0;
   // This program sets no priority range, so 5 is passed on unclamped, and SCHED_OTHER accepts
   // only 0 on Linux.
   EXPECT_FALSE(VThread_SetSchedPriority(5));
   EXPECT_EQ(errno, EINVAL);
}

// The main thread is the only one in the table, so leaving it ends the process: status 0 for a
// clean exit, 1 for an unclean one, and 1 even for a clean one inside a signal.
TEST(VThreadExit, LastThreadEndsProcess)
{
   EXPECT_EXIT({
      VThread_Init("solo");
      VThread_ExitThread(true);
   }, ::testing::ExitedWithCode(0), "");
   EXPECT_EXIT({
      VThread_Init("solo");
      VThread_ExitThread(false);
   }, ::testing::ExitedWithCode(1), "");
   EXPECT_EXIT({
      VThread_Init("solo");
      VThread_SetIsInSignal(true);
      VThread_ExitThread(true);
   }, ::testing::ExitedWithCode(1), "");
}

} // namespace
