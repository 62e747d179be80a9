/*
 * Credential switching: raising to root and dropping back change only
 * the calling thread, a failed raise is reported, and a failed drop back
 * ends in Panic. The switching cases run in forked children that first
 * give up root, so the test process itself keeps its identity.
 */

#include <gtest/gtest.h>

#include <errno.h>
#include <linux/capability.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "id.h"

namespace {

const uid_t nobody = 65534;

/* The thread's own effective uid (glibc's geteuid reads the same). */
uid_t
ThreadEuid()
{
   return (uid_t)syscall(SYS_geteuid);
}

TEST(Id, AlreadyRootHasNothingToUndo)
{
   if (geteuid() != 0) {
      GTEST_SKIP() << "needs root";
   }
   bool failed = true;
   EXPECT_EQ((uid_t)-1, Id_BeginSuperUser(&failed));
   EXPECT_FALSE(failed);
   Id_EndSuperUser((uid_t)-1);
   EXPECT_EQ(0u, geteuid());
}

TEST(Id, RaiseAndDropChangeOnlyTheCallingThread)
{
   if (getuid() != 0) {
      GTEST_SKIP() << "needs a saved root uid";
   }
   EXPECT_EXIT(
      {
         /* Effective nobody, saved root: the state of a set-uid program. */
         if (syscall(SYS_setresuid, -1, nobody, 0) != 0) {
            _exit(10);
         }
         std::atomic<int> phase{0};
         std::atomic<uid_t> seen{0};
         std::thread other([&] {
            while (phase.load() != 1) {
            }
            seen = ThreadEuid();
            phase = 2;
         });
         bool failed = true;
         uid_t prev = Id_BeginSuperUser(&failed);
         if (prev != nobody || failed || ThreadEuid() != 0) {
            _exit(11);
         }
         phase = 1;
         while (phase.load() != 2) {
         }
         other.join();
         if (seen.load() != nobody) {
            _exit(12); /* the other thread must not have become root */
         }
         Id_EndSuperUser(prev);
         _exit(ThreadEuid() == nobody ? 0 : 13);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Id, FailedRaiseIsReported)
{
   EXPECT_EXIT(
      {
         /* Without root anywhere in the ids the raise must fail. */
         if (getuid() == 0 && syscall(SYS_setresuid, nobody, nobody, nobody) != 0) {
            _exit(10);
         }
         uid_t before = ThreadEuid();
         bool failed = false;
         uid_t prev = Id_BeginSuperUser(&failed);
         int err = errno;
         if (!failed || prev != (uid_t)-1 || err != EPERM) {
            _exit(11);
         }
         Id_EndSuperUser(prev); /* nothing to undo */
         _exit(ThreadEuid() == before ? 0 : 12);
      },
      ::testing::ExitedWithCode(0), "");
}

/* Root without CAP_SETUID cannot switch its effective uid. */
void
DropBackWithoutSetuidCapability()
{
   struct __user_cap_header_struct hdr;
   struct __user_cap_data_struct data[2];

   hdr.version = _LINUX_CAPABILITY_VERSION_3;
   hdr.pid = 0;
   if (syscall(SYS_capget, &hdr, data) != 0) {
      _exit(10);
   }
   data[0].effective &= ~(1u << CAP_SETUID);
   data[0].permitted &= ~(1u << CAP_SETUID);
   if (syscall(SYS_capset, &hdr, data) != 0) {
      _exit(11);
   }
   Id_EndSuperUser(nobody);
   _exit(12);
}

TEST(IdDeath, FailedDropBackPanics)
{
   if (geteuid() != 0) {
      GTEST_SKIP() << "needs root";
   }
   EXPECT_DEATH(DropBackWithoutSetuidCapability(), "^VERIFY lib/misc/id:[0-9]+\n$");
}

TEST(Id, SetUGid)
{
   unsetenv("NVL_SETUGID_TEST");
   uid_t r, e, s;
   gid_t rg, eg, sg;
   ASSERT_EQ(0, getresuid(&r, &e, &s));
   ASSERT_EQ(0, getresgid(&rg, &eg, &sg));
   bool mixed = !(r == e && e == s && rg == eg && eg == sg);
   EXPECT_EQ(mixed, Id_IsSetUGid());
   ASSERT_NE(nullptr, getenv("NVL_SETUGID_TEST"));
   EXPECT_STREQ("1", getenv("NVL_SETUGID_TEST")); /* stays set */

   EXPECT_EXIT(
      {
         if (getuid() == 0 && syscall(SYS_setresuid, -1, nobody, 0) != 0) {
            _exit(10);
         }
         bool want = getuid() == 0;
         _exit(Id_IsSetUGid() == want ? 0 : 11);
      },
      ::testing::ExitedWithCode(0), "");
}

} // namespace
