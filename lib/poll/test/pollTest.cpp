/*
 * pollTest.cpp --
 *
 *    The front end forwards to the installed table; the class-0 wrappers
 *    must pass exactly the flags that their matching removal repeats.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "poll.h"

namespace {

// One recorded call of a fake slot. Fields that a slot has no value for are stored as 0, and type
// as PollEventRealTime, so check only what the slot really receives.
struct Call {
   std::string slot;
   PollClassSet cs;
   PollFlags flags;
   PollEventType type;
   int64_t info;
   int timeout;
};

// Shared by the tests in this file, which is why they clear it before looking at positions in it.
std::vector<Call> calls;

void FakeInit() { calls.push_back({"init", 0, 0, PollEventRealTime, 0, 0}); }
void FakeExit() { calls.push_back({"exit", 0, 0, PollEventRealTime, 0, 0}); }
// The class number goes into cs unchanged, as a number and not as a bit: class 3 is recorded as 3.
void
FakeLoop(bool, uint8_t *, int cls, int timeout)
{
   calls.push_back({"loop", (PollClassSet)cls, 0, PollEventRealTime, 0, timeout});
}
int
FakeAdd(PollClassSet cs, PollFlags flags, PollCallbackFn, void *, PollEventType type,
        int64_t info, MXUserRecLock *)
{
   calls.push_back({"add", cs, flags, type, info, 0});
   return 0;
}
bool
FakeRemove(PollClassSet cs, PollFlags flags, PollCallbackFn, void *, PollEventType type)
{
   calls.push_back({"remove", cs, flags, type, 0, 0});
   return true;
}
// This slot and the two after it record nothing, so a test cannot see through calls whether they
// ran.
bool FakeRemoveOne(PollClassSet, PollFlags, PollCallbackFn, PollEventType, void **) { return false; }
bool FakeLocking() { return true; }
void FakeNotify(PollClassSet) {}

// Initialised by position, so the order must follow the members of PollImpl.
const PollImpl fakeImpl = {FakeInit, FakeExit, FakeLoop, FakeAdd, FakeRemove,
                           FakeRemoveOne, FakeLocking, FakeNotify};

void Nop(void *) {}

TEST(Poll, InstallRunsInitAndShutdownRunsExit)
{
   calls.clear();
   // Holds only if no earlier test left a table installed, so the tests end with Poll_Shutdown.
   EXPECT_FALSE(Poll_IsInstalled());
   Poll_InstallImpl(&fakeImpl);
   EXPECT_TRUE(Poll_IsInstalled());
   Poll_Shutdown();
   EXPECT_FALSE(Poll_IsInstalled());
   Poll_Shutdown();   /* nothing installed: nothing runs */
   // ASSERT and not EXPECT, because the next lines index the vector.
   ASSERT_EQ(calls.size(), 2u);
   EXPECT_EQ(calls[0].slot, "init");
   EXPECT_EQ(calls[1].slot, "exit");
}

TEST(Poll, RunLoopOneSecondPassesOneMillionMicroseconds)
{
   Poll_InstallImpl(&fakeImpl);
   // Cleared after installation to drop the "init" record, so the loop call is calls[0]. The later
   // shut-down adds "exit" behind it.
   calls.clear();
   Poll_RunLoopOneSecond(false, nullptr, 3);
   Poll_Shutdown();
   ASSERT_GE(calls.size(), 1u);
   EXPECT_EQ(calls[0].slot, "loop");
   EXPECT_EQ(calls[0].cs, 3u);
   EXPECT_EQ(calls[0].timeout, 1000000);
}

TEST(Poll, WrappersUseTheirFixedFlags)
{
   // Each row names a wrapper call and the slot, flags, type and info it must produce. The lambdas
   // capture nothing, so they convert to plain function pointers. Removal rows expect info 0
   // because FakeRemove gets no such argument.
   struct Row {
      const char *name;
      void (*call)();
      const char *slot;
      PollFlags flags;
      PollEventType type;
      int64_t info;
   } rows[] = {
      {"device periodic", [] { Poll_AddDeviceCallback(Nop, nullptr, 7, true); },
       "add", 0x07, PollEventDevice, 7},
      {"device one-shot", [] { Poll_AddDeviceCallback(Nop, nullptr, 7, false); },
       "add", 0x06, PollEventDevice, 7},
      {"remove device periodic", [] { Poll_RemoveDeviceCallback(Nop, nullptr, true); },
       "remove", 0x07, PollEventDevice, 0},
      {"remove device one-shot", [] { Poll_RemoveDeviceCallback(Nop, nullptr, false); },
       "remove", 0x06, PollEventDevice, 0},
      {"timer periodic", [] { Poll_AddTimer(Nop, nullptr, 500, true, nullptr); },
       "add", 0x03, PollEventRealTime, 500},
      {"timer one-shot", [] { Poll_AddTimer(Nop, nullptr, 500, false, nullptr); },
       "add", 0x02, PollEventRealTime, 500},
      {"remove timer periodic", [] { Poll_RemoveTimer(Nop, nullptr, true); },
       "remove", 0x03, PollEventRealTime, 0},
      {"remove timer one-shot", [] { Poll_RemoveTimer(Nop, nullptr, false); },
       "remove", 0x02, PollEventRealTime, 0},
   };

   Poll_InstallImpl(&fakeImpl);
   for (const Row &r : rows) {
      // Drops "init" or the previous row's record, so exactly one call must remain.
      calls.clear();
      r.call();
      ASSERT_EQ(calls.size(), 1u) << r.name;
      EXPECT_EQ(calls[0].slot, r.slot) << r.name;
      EXPECT_EQ(calls[0].cs, POLL_CS_MAIN) << r.name;
      EXPECT_EQ(calls[0].flags, r.flags) << r.name;
      EXPECT_EQ(calls[0].type, r.type) << r.name;
      EXPECT_EQ(calls[0].info, r.info) << r.name;
   }
   Poll_Shutdown();
}

} // namespace
