/*
 * Thread identity: kernel id, name and signal nesting are per thread; a
 * forked child reads its own id.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "vthreadBase.h"

namespace {

// Checks that a thread's id, name and signal nesting belong to it alone. Worker threads each fill
// one Seen, and the main thread compares them after joining. The name and nesting tests run their
// steps on a fresh thread, so they start from an empty record and leave the main thread's record
// alone. The fork test sends the child's ids back through a pipe.
struct Seen {
   int32_t tid;
   int32_t kernelTid;
   std::string defaultName;
   std::string name;
   bool inSignal;
};

TEST(VThreadBase, EachThreadKnowsItsKernelIdAndName)
{
   const int n = 4;
   // Sized up front: each thread writes only its own element and the vector never grows, so the
   // threads need no lock.
   std::vector<Seen> seen(n);
   std::vector<std::thread> threads;

   // Gives the main thread a name and a nesting of 1 first, so that a value leaking into a worker,
   // or back, would show up.
   VThread_SetCurrentName("main-test");
   VThread_SetIsInSignal(true);
   for (int i = 0; i < n; i++) {
      threads.emplace_back([i, &seen] {
         Seen &s = seen[i];
         s.tid = VThread_GetCurrentTid();
         s.kernelTid = (int32_t)syscall(SYS_gettid);
         // Has to be read before a name is set, because the host- default is made only while the
         // name is empty.
         s.defaultName = VThread_GetCurrentName();
         std::string mine = "worker" + std::to_string(i);
         VThread_SetCurrentName(mine.c_str());
         s.name = VThread_GetCurrentName();
         s.inSignal = VThread_IsInSignal();
      });
   }
   for (auto &t : threads) {
      t.join();
   }

   for (int i = 0; i < n; i++) {
      EXPECT_EQ(seen[i].kernelTid, seen[i].tid);
      EXPECT_EQ("host-" + std::to_string(seen[i].kernelTid), seen[i].defaultName);
      EXPECT_EQ("worker" + std::to_string(i), seen[i].name);
      EXPECT_FALSE(seen[i].inSignal);
      for (int j = 0; j < i; j++) {
         EXPECT_NE(seen[j].tid, seen[i].tid);
      }
   }
   // Other threads did not touch this thread's record.
   EXPECT_STREQ("main-test", VThread_GetCurrentName());
   EXPECT_TRUE(VThread_IsInSignal());
   // Brings the nesting back to 0, as later tests may run on this same thread.
   VThread_SetIsInSignal(false);
   EXPECT_FALSE(VThread_IsInSignal());
}

TEST(VThreadBase, NamesAreCutTo31Characters)
{
   std::thread([] {
      std::string longName(40, 'a');
      VThread_SetCurrentName(longName.c_str());
      EXPECT_EQ(std::string(31, 'a'), VThread_GetCurrentName());

      VThread_SetCurrentNameWithId("pool");
      EXPECT_EQ("pool-" + std::to_string(VThread_GetCurrentTid()),
                VThread_GetCurrentName());

      // 30 characters plus the dash already make 31, so the id is cut off completely.
      std::string longPrefix(30, 'p');
      VThread_SetCurrentNameWithId(longPrefix.c_str());
      std::string expect = longPrefix + "-" + std::to_string(VThread_GetCurrentTid());
      EXPECT_EQ(expect.substr(0, 31), VThread_GetCurrentName());

      VThread_ClearCurrentName();
      EXPECT_EQ("host-" + std::to_string(VThread_GetCurrentTid()),
                VThread_GetCurrentName());
   }).join();
}

TEST(VThreadBase, SignalNestingCounts)
{
   std::thread([] {
      // The count goes 1, 2, 1, 0, so the thread is still in a signal after the first leave.
      VThread_SetIsInSignal(true);
      VThread_SetIsInSignal(true);
      VThread_SetIsInSignal(false);
      EXPECT_TRUE(VThread_IsInSignal());
      VThread_SetIsInSignal(false);
      EXPECT_FALSE(VThread_IsInSignal());
   }).join();
}

TEST(VThreadBase, ForkedChildReadsItsOwnId)
{
   // Fills the cache before the fork. The child inherits a copy with the parent's id and has to
   // notice that its pid differs.
   int32_t parentTid = VThread_GetCurrentTid();
   int fds[2];
   ASSERT_EQ(0, pipe(fds));
   pid_t pid = fork();
   if (pid == 0) {
      int32_t ids[2] = {VThread_GetCurrentTid(), (int32_t)syscall(SYS_gettid)};
      ssize_t w = write(fds[1], ids, sizeof ids);
      // Ends the child at once, without running the exit handlers or the remaining tests that it
      // inherited.
      _exit(w == (ssize_t)sizeof ids ? 0 : 1);
   }
   int32_t ids[2] = {0, 0};
   // Blocks until the child has written both ids.
   ASSERT_EQ((ssize_t)sizeof ids, read(fds[0], ids, sizeof ids));
   int status;
   waitpid(pid, &status, 0);
   close(fds[0]);
   close(fds[1]);
   EXPECT_EQ(ids[1], ids[0]);
   EXPECT_NE(parentTid, ids[0]);
}

} // namespace
