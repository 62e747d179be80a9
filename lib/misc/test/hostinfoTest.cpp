/*
 * Host queries: the /proc parsers on fixture text (CPU fields, memory,
 * uptime) and on this machine, memory rounding, the machine id rules,
 * process existence, and the monotonic clock across threads.
 */

#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hostinfo.h"
#include "hostinfoProc.h"
#include "testSupport.h"

namespace {

using nvltest::Take;

/* Points the /proc readers at a fixture root for one test. */
class HostinfoFixture : public ::testing::Test {
protected:
   void Use(const char *name)
   {
      HostinfoSetProcRoot((std::string(NVL_TEST_DATA_DIR "/hostinfo/") + name).c_str());
   }
   void TearDown() override { HostinfoSetProcRoot(NULL); }
};

TEST_F(HostinfoFixture, CpuInfoFields)
{
   Use("good");
   EXPECT_EQ(2, Hostinfo_NumCPUs());
   EXPECT_EQ("Intel(R) Xeon(R) Fixture CPU @ 2.60GHz", Take(Hostinfo_GetCpuModelName(0)));
   EXPECT_EQ("Second   Model", Take(Hostinfo_GetCpuModelName(1)));
   /* Fewer CPUs than asked for: the last match. */
   EXPECT_EQ("Second   Model", Take(Hostinfo_GetCpuModelName(5)));
   EXPECT_EQ("<NULL>", Take(HostinfoGetCpuInfo(-1, "model name")));
   EXPECT_EQ("<NULL>", Take(HostinfoGetCpuInfo(0, "no such field")));

   uint32_t mhz = 0;
   ASSERT_TRUE(Hostinfo_GetCpuMHz(0, &mhz));
   EXPECT_EQ(2594u, mhz);
   ASSERT_TRUE(Hostinfo_GetCpuMHz(1, &mhz));
   EXPECT_EQ(2000u, mhz);
}

TEST_F(HostinfoFixture, UnparsableFieldsFail)
{
   Use("bad");
   EXPECT_EQ(1, Hostinfo_NumCPUs());
   EXPECT_EQ("Lone CPU", Take(HostinfoGetCpuInfo(1, "model name")));

   uint32_t mhz = 77;
   EXPECT_FALSE(Hostinfo_GetCpuMHz(0, &mhz));
   EXPECT_EQ(77u, mhz);

   uint32_t cached = 5;
   EXPECT_FALSE(HostinfoGetMemInfo(&cached));
   EXPECT_EQ(0u, Hostinfo_SystemUpTime());
}

TEST_F(HostinfoFixture, MemInfoAndUptime)
{
   Use("good");
   uint32_t cached = 0;
   ASSERT_TRUE(HostinfoGetMemInfo(&cached));
   EXPECT_EQ(654321u, cached); /* the first "Cached:", not SwapCached */
   EXPECT_EQ(12345670000u, Hostinfo_SystemUpTime());
   EXPECT_EQ(12345670000u, Hostinfo_SystemUpTime()); /* the kept descriptor reads again */
}

/* Current pages: the fixture's Cached kB in pages plus this host's free RAM. */
TEST_F(HostinfoFixture, CurrentPagesCountTheCachedMemory)
{
   /*
    * The free part is this host's, which other processes move at any
    * moment: each call's free pages must lie between the free pages read
    * just before and just after it.
    */
   auto freePages = [] {
      struct sysinfo si;
      EXPECT_EQ(sysinfo(&si), 0);
      return (uint64_t)(si.mem_unit == 0 ? 1 : si.mem_unit) * si.freeram / 4096;
   };
   struct Row {
      const char *root;
      uint64_t cachedPages;   // the fixture's Cached kB in pages
   } rows[] = {
      { "good", 654321 / 4 },
      { "bad", 0 },           // no usable "Cached:": counts as 0
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.root);
      unsigned int minPages, maxPages, current = 0;
      Use(r.root);
      uint64_t before = freePages();
      ASSERT_TRUE(Hostinfo_GetMemoryInfoInPages(&minPages, &maxPages, &current));
      uint64_t after = freePages();
      ASSERT_GE((uint64_t)current, r.cachedPages);
      uint64_t free = (uint64_t)current - r.cachedPages;
      EXPECT_GE(free, std::min(before, after));
      EXPECT_LE(free, std::max(before, after));
   }
}

TEST_F(HostinfoFixture, MissingFiles)
{
   Use("no-such-root");
   EXPECT_EQ(-1, Hostinfo_NumCPUs());
   EXPECT_EQ("<NULL>", Take(Hostinfo_GetCpuModelName(0)));
   uint32_t cached;
   EXPECT_FALSE(HostinfoGetMemInfo(&cached));
   EXPECT_EQ(0u, Hostinfo_SystemUpTime());
   Hostinfo_LogMemUsage(); /* nothing to read: no line, no crash */
}

TEST(Hostinfo, MemoryRounding)
{
   const uint64_t mib = 1024 * 1024;
   EXPECT_EQ(524288u, HostinfoMaxMemoryPages(2048 * mib));
   EXPECT_EQ(26624u, HostinfoMaxMemoryPages(100 * mib)); /* 104 MiB */
   EXPECT_EQ(32768u, HostinfoMaxMemoryPages(128 * mib));
   EXPECT_EQ(40960u, HostinfoMaxMemoryPages(128 * mib + 1)); /* 160 MiB */

   unsigned int minPages = 0, maxPages = 0, cur = 0;
   ASSERT_TRUE(Hostinfo_GetMemoryInfoInPages(&minPages, &maxPages, &cur));
   EXPECT_EQ(128u, minPages);
   EXPECT_GT(maxPages, 0u);
   EXPECT_LE(cur, maxPages);
   EXPECT_EQ(0u, maxPages % (8 * 256)); /* whole 8 MiB steps at least */
}

TEST(Hostinfo, MachineIdRules)
{
   EXPECT_EQ(5863208u, HostinfoHostIdFromName("ab"));
   EXPECT_EQ(5381u, HostinfoHostIdFromName(""));
   const uint8_t mac[6] = { 0x00, 0x50, 0x56, 0x01, 0x02, 0x03 };
   EXPECT_EQ(0x0000030201565000ULL, HostinfoHardwareIdFromMac(mac));
}

TEST(Hostinfo, MachineIdOfThisHost)
{
   uint64_t expectHw = 0;
   for (int i = 0; i < 8; i++) {
      std::ifstream f("/sys/class/net/eth" + std::to_string(i) + "/address");
      unsigned int b[6];
      std::string text;
      if (f >> text && sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2],
                              &b[3], &b[4], &b[5]) == 6) {
         for (int k = 5; k >= 0; k--) {
            expectHw = (expectHw << 8) | b[k];
         }
         break;
      }
   }

   char *name = Hostinfo_HostName();
   uint32_t expectHost = name != NULL ? HostinfoHostIdFromName(name) : 0;
   free(name);

   uint32_t hostId = 1;
   uint64_t hwId = 1;
   Hostinfo_MachineID(&hostId, &hwId);
   EXPECT_EQ(expectHost, hostId);
   EXPECT_EQ(expectHw, hwId);
   Hostinfo_MachineID(&hostId, &hwId); /* cached */
   EXPECT_EQ(expectHost, hostId);
   EXPECT_EQ(expectHw, hwId);
}

TEST(Hostinfo, ThisMachine)
{
   EXPECT_GE(Hostinfo_NumCPUs(), 1);
   EXPECT_EQ(sizeof(void *) == 8 ? 64 : 32, Hostinfo_GetSystemBitness());
   EXPECT_GT(Hostinfo_SystemUpTime(), 0u);

   const char *name = Hostinfo_NameGet();
   ASSERT_NE(nullptr, name);
   EXPECT_EQ(name, Hostinfo_NameGet());

   struct passwd *pw = getpwuid(getuid());
   ASSERT_NE(nullptr, pw);
   EXPECT_EQ(pw->pw_name, Take(Hostinfo_GetUser()));

   int64_t now;
   Hostinfo_GetTimeOfDay(&now);
   EXPECT_NEAR((double)time(NULL), (double)(now / 1000000), 5.0);

   uint32_t load;
   EXPECT_TRUE(Hostinfo_GetLoadAverage(&load));
   unsigned int total, freeSwap;
   EXPECT_TRUE(Hostinfo_GetSwapInfoInPages(&total, &freeSwap));
   EXPECT_LE(freeSwap, total);
   Hostinfo_LogLoadAverage();
   Hostinfo_LogMemUsage();
}

TEST(Hostinfo, CpuidAgreesWithCpuinfo)
{
#if defined(__x86_64__) || defined(__i386__)
   HostinfoCpuid id;
   ASSERT_TRUE(Hostinfo_GetCpuid(&id));
   std::string vendor = Take(HostinfoGetCpuInfo(0, "vendor_id"));
   uint32_t expect = vendor == "GenuineIntel" ? 2 : vendor == "AuthenticAMD" ? 3
                     : vendor == "HygonGenuine" ? 6 : 0;
   EXPECT_EQ(expect, id.vendor) << vendor;
   EXPECT_EQ((id.version >> 8) & 0xf, id.family);
   std::string family = Take(HostinfoGetCpuInfo(0, "cpu family"));
   if (family != "<NULL>" && id.family != 0xf) {
      EXPECT_EQ(std::to_string(id.family), family); /* base family only */
   }

   std::string s = Take(Hostinfo_GetCpuidString());
   EXPECT_EQ(0u, s.rfind("00000000:", 0)) << s;
   EXPECT_NE(std::string::npos, s.find("-00000001:")) << s;
   EXPECT_NE('-', s.back());
#else
   GTEST_SKIP() << "no CPUID here";
#endif
}

TEST(Hostinfo, ProcessExistence)
{
   EXPECT_EQ(HOSTINFO_PROCESS_QUERY_ALIVE, Hostinfo_QueryProcessExistence(getpid()));

   pid_t child = fork();
   if (child == 0) {
      _exit(0);
   }
   ASSERT_GT(child, 0);
   int status;
   ASSERT_EQ(child, waitpid(child, &status, 0));
   EXPECT_EQ(HOSTINFO_PROCESS_QUERY_DEAD, Hostinfo_QueryProcessExistence(child));

   HostinfoProcessSnapshot *snap = Hostinfo_AcquireProcessSnapshot();
   EXPECT_EQ(snap, Hostinfo_AcquireProcessSnapshot());
   EXPECT_EQ(HOSTINFO_PROCESS_QUERY_ALIVE, Hostinfo_QueryProcessSnapshot(snap, getpid()));
   Hostinfo_ReleaseProcessSnapshot(snap);
   Hostinfo_ReleaseProcessSnapshot(NULL);
   int other;
   EXPECT_DEATH(Hostinfo_ReleaseProcessSnapshot((HostinfoProcessSnapshot *)&other),
                "^VERIFY lib/misc/hostinfo:[0-9]+\n$");
}

TEST(Hostinfo, HypervisorKernelIsNotLinux)
{
   EXPECT_FALSE(Hostinfo_IsHypervisorKernel());
   EXPECT_FALSE(Hostinfo_IsHypervisorKernel());
}

TEST(Hostinfo, SystemTimerNeverGoesBackwardsAcrossThreads)
{
   std::mutex m;
   uint64_t last = 0;
   bool backwards = false;
   std::vector<std::thread> threads;

   for (int t = 0; t < 4; t++) {
      threads.emplace_back([&] {
         for (int i = 0; i < 20000; i++) {
            std::lock_guard<std::mutex> g(m);
            uint64_t now = Hostinfo_SystemTimerNS();
            backwards |= now < last;
            last = now;
         }
      });
   }
   for (auto &th : threads) {
      th.join();
   }
   EXPECT_FALSE(backwards);
   EXPECT_GT(last, 0u);
}

} // namespace
