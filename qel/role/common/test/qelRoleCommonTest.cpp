/*
 * Role common: the svga loop retires fences that carry pending-event bits
 * without anybody posting, pending-event bit 5 retires signalled fences,
 * a request the role cannot serve completes with failure, and the guest's
 * mouse capabilities set on one thread are read whole on another.
 */
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <thread>

#include "qel.h"
#include "qelLock.h"
#include "qelMemMgr.h"
#include "qelRole.h"
#include "qelThread.h"
#include "renderOps.h"

namespace {

/* A renderer whose one fence signals when the test says so. */
std::atomic<bool> fenceSignalled;
std::atomic<uint32_t> fencePolls;
std::atomic<bool> wakesOnFence;

uint64_t TestCreateFence() { return 1; }
void TestWaitFence(uint64_t) {}
bool
TestPollFence(uint64_t)
{
   fencePolls++;
   return fenceSignalled.load();
}
bool TestHasFeature(uint32_t bit) { return bit == RENDEROPS_FEATURE_WAKES_ON_FENCE && wakesOnFence; }

/* The bit the test's fence carries, and whether its handler ran. */
const uint32_t kFenceBit = 16;
std::atomic<bool> fenceEventSeen;
void FenceEvent(bool) { fenceEventSeen = true; }

bool AlwaysRunning() { return true; }
bool NoWake() { return true; }

/* Waits for a condition another thread makes true; false after a long time. */
template <typename F>
bool
Eventually(F cond)
{
   auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
   while (!cond()) {
      if (std::chrono::steady_clock::now() > until) {
         return false;
      }
      std::this_thread::yield();
   }
   return true;
}

class RoleCommonTest : public ::testing::Test {
protected:
   RenderOps ops = {};

   void SetUp() override
   {
      QELLock_Init();
      QELMemMgr_Init();
      QELRenderOps_PowerOn();
      ASSERT_TRUE(QELRoleCommon_PowerOn());
      fenceSignalled = false;
      fencePolls = 0;
      fenceEventSeen = false;
      wakesOnFence = false;
      ops.CreateFence = TestCreateFence;
      ops.WaitFence = TestWaitFence;
      ops.PollFence = TestPollFence;
      ops.HasFeature = TestHasFeature;
      QELRenderOps_Set(&ops);
      QELRenderOps_UpdateFeatureFlags();
      QEL_SetPendingEventHandler(kFenceBit, FenceEvent);
   }
   void TearDown() override
   {
      QEL_SetPendingEventHandler(kFenceBit, NULL);
      QEL_SetSVGAThreadHooks(NULL, NULL);
      std::atomic_ref<uint32_t>(qelGlobals.pendingEvents).store(0);
      QELRenderOps_Clear();
      QELRoleCommon_PowerOff();
      QELRenderOps_PowerOff();
      QELMemMgr_Exit();
      QELLock_Exit();
   }
   /* A fence whose retirement posts kFenceBit, issued as the qel thread would. */
   void IssueMaskedFence()
   {
      QELGLLock_Acquire();
      renderOpsState.deferredEvents = 1u << kFenceBit;
      QELRenderOps_IssueFence();
      QELGLLock_Release();
      ASSERT_EQ(renderOpsState.maskedFences, 1u);
   }
};

TEST_F(RoleCommonTest, SvgaLoopPollsMaskedFencesWithoutBeingWoken)
{
   /* Posts only OR the word: this test wakes the loop itself. */
   QEL_SetSVGAThreadHooks(AlwaysRunning, NoWake);
   IssueMaskedFence();

   qelThreadSVGA.tid = 1;
   std::atomic_ref<uint32_t>(qelThreadSVGA.enteredStage).store(QEL_STAGE_START);
   std::atomic_ref<uint8_t>(qelGlobals.exitRequested).store(0);
   std::thread svga(QELRoleCommon_SVGAThreadLoop);

   /* Nobody posts or wakes while the fence is outstanding; the loop still polls it. */
   bool polled = Eventually([] { return fencePolls.load() >= 5; });
   fenceSignalled = true;
   bool retired = Eventually([] { return fenceEventSeen.load(); });

   std::atomic_ref<uint8_t>(qelGlobals.exitRequested).store(1);
   QEL_SetSVGAThreadHooks(QELThread_SVGALoopRunning, QELRoleCommon_WakeSVGAThread);
   QEL_PostPendingEvents(0x1);
   svga.join();
   std::atomic_ref<uint32_t>(qelThreadSVGA.enteredStage).store(0);
   qelThreadSVGA.tid = 0;
   std::atomic_ref<uint8_t>(qelGlobals.exitRequested).store(0);

   EXPECT_TRUE(polled) << "polls: " << fencePolls.load();
   EXPECT_TRUE(retired);
   EXPECT_EQ(renderOpsState.maskedFences, 0u);
   EXPECT_EQ(renderOpsState.fencesRetired, 1u);
}

TEST_F(RoleCommonTest, PendingBitFiveRetiresSignalledFences)
{
   QEL_SetSVGAThreadHooks(AlwaysRunning, NoWake);
   IssueMaskedFence();
   QEL_ProcessAllPendingEvents(false);   /* the fence's own wake-up bit */
   ASSERT_EQ(fencePolls.load(), 0u);

   fenceSignalled = true;
   QEL_PostPendingEvents(1u << QEL_RETIRE_FENCES_PENDING_BIT);
   QEL_ProcessAllPendingEvents(false);
   EXPECT_TRUE(fenceEventSeen.load());
   EXPECT_EQ(renderOpsState.fencesRetired, 1u);
   EXPECT_EQ(renderOpsState.maskedFences, 0u);
}

TEST_F(RoleCommonTest, UnsupportedRequestCompletesOnceWithFailure)
{
   struct Seen {
      int calls = 0;
      bool success = true;
   } seen;
   QELRole_UnsupportedRequest(
      [](void *data, bool success, const char *) {
         static_cast<Seen *>(data)->calls++;
         static_cast<Seen *>(data)->success = success;
      },
      &seen);
   EXPECT_EQ(seen.calls, 1);
   EXPECT_FALSE(seen.success);
}

/*
 * The VNC client sets the capabilities on the qel thread while the input
 * path asks for them on others; under ThreadSanitizer a field-by-field
 * store is a reported race. Each set is then read back as it was given.
 */
TEST_F(RoleCommonTest, MouseCapsSetOnOneThreadAreReadWholeOnAnother)
{
   EXPECT_TRUE(QELRoleCommon_GuestSupportsAbsolute()) << "the default";
   EXPECT_FALSE(QELRoleCommon_GuestSupportsRelative(true));

   std::atomic<bool> stop{false};
   std::atomic<uint32_t> reads{0};
   std::thread reader([&] {
      while (!stop.load() || reads.load() == 0) {
         (void)QELRoleCommon_GuestSupportsAbsolute();
         (void)QELRoleCommon_GuestSupportsRelative(true);
         reads++;
      }
   });
   for (int i = 0; i < 2000; i++) {
      QELRoleCommon_SetGuestMouseCaps(i % 2 == 0, i % 2 != 0, i % 2 != 0, 0);
   }
   stop = true;
   reader.join();

   struct Row {
      bool absolute, relative, forced;
      bool relativeWithForced, relativeWithoutForced;
   } rows[] = {
      {true, false, false, false, false},
      {false, true, false, true, true},
      {false, false, true, true, false},
      {true, true, true, true, true},
   };
   for (const Row &r : rows) {
      QELRoleCommon_SetGuestMouseCaps(r.absolute, r.relative, r.forced, 0);
      EXPECT_EQ(QELRoleCommon_GuestSupportsAbsolute(), r.absolute);
      EXPECT_EQ(QELRoleCommon_GuestSupportsRelative(true), r.relativeWithForced);
      EXPECT_EQ(QELRoleCommon_GuestSupportsRelative(false), r.relativeWithoutForced);
   }
}

} // namespace
