/*
 * remoteLauncherTest.cpp --
 *
 *    The real program started the way users get it: the fake parent runs
 *    a link named nelvor-lumivex that points at the launcher, which finds
 *    the display program as <libdir>/bin/nelvor-lumivex, forms the library
 *    path and starts it in its own place. The program must then connect
 *    to Xvnc as it does when started directly, with what the launcher
 *    gave it and nothing of the launcher's own left open.
 */
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "fakeParent.h"
#include "pollDefault.h"
#include "serverPeers.h"
#include "testSupport.h"
#include "tlsPeers.h"
#include "xvfb.h"

namespace {

using nvltest::FakeParent;
using nvltest::FakeParentOptions;
using nvltest::HandoverRecord;

/* One NAME=VALUE of a process's environment; "<unset>" when absent. */
std::string
EnvironOf(pid_t pid, const std::string &name)
{
   std::string env = nvltest::ReadFile("/proc/" + std::to_string(pid) + "/environ");
   size_t start = 0;
   while (start < env.size()) {
      size_t end = env.find('\0', start);
      if (end == std::string::npos) {
         end = env.size();
      }
      std::string entry = env.substr(start, end - start);
      if (entry.rfind(name + "=", 0) == 0) {
         return entry.substr(name.size() + 1);
      }
      start = end + 1;
   }
   return "<unset>";
}

/* Where each open descriptor of a process points. */
std::vector<std::string>
DescriptorTargets(pid_t pid)
{
   std::vector<std::string> targets;
   std::string listing;
   nvltest::RunShell("ls /proc/" + std::to_string(pid) + "/fd", &listing);
   size_t start = 0;
   while (start < listing.size()) {
      size_t end = listing.find('\n', start);
      if (end == std::string::npos) {
         end = listing.size();
      }
      std::string fd = listing.substr(start, end - start);
      char buf[PATH_MAX];
      std::string link = "/proc/" + std::to_string(pid) + "/fd/" + fd;
      ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
      if (!fd.empty() && n > 0) {
         targets.emplace_back(buf, (size_t)n);
      }
      start = end + 1;
   }
   return targets;
}

class RemoteLauncherTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      libdir = dir.Join("libdir");
      for (const std::string &d : {libdir, libdir + "/lib", libdir + "/bin", dir.Join("run"),
                                   dir.Join("tmp")}) {
         ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
      }
      ASSERT_EQ(symlink(NVL_DISPLAY_PATH, (libdir + "/bin/nelvor-lumivex").c_str()), 0);
      link = dir.Join("run/nelvor-lumivex");
      ASSERT_EQ(symlink(PELLORIN_PATH, link.c_str()), 0);
      /* The child inherits these; the launcher's log goes under TMPDIR. */
      SetEnv("VMDEVEL", "1");
      SetEnv("VM_PELLORIN_LIBDIR", libdir);
      SetEnv("TMPDIR", dir.Join("tmp"));
      SetEnv("LD_LIBRARY_PATH", "/opt/nvl-saved");

      PollDefaultOptions opts = {true, nullptr, nullptr};
      PollDefault_Init(&opts);
      ASSERT_TRUE(xvfb.Start());
   }
   void TearDown() override
   {
      parent.Stop();
      Poll_Shutdown();
      for (auto kv = saved.rbegin(); kv != saved.rend(); ++kv) {
         if (kv->second.first) {
            setenv(kv->first.c_str(), kv->second.second.c_str(), 1);
         } else {
            unsetenv(kv->first.c_str());
         }
      }
   }
   /* Sets name for the rest of the test; TearDown puts back what was there. */
   void SetEnv(const std::string &name, const std::string &value)
   {
      const char *was = getenv(name.c_str());
      saved.emplace_back(name, std::make_pair(was != nullptr, was != nullptr ? was : ""));
      setenv(name.c_str(), value.c_str(), 1);
   }
   /* Starts the link with the parent's usual command line and hands it a connection to port. */
   void StartThroughLauncher(int port)
   {
      FakeParentOptions o;
      o.program = link;
      o.display = xvfb.name;
      o.args = {"-I"};
      ASSERT_TRUE(parent.Start(o));
      int fd = nvltest::ConnectTcp(port);
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(parent.SendRecord(HandoverRecord::Socket("localhost"), fd));
      close(fd);
      ASSERT_TRUE(parent.ConnectVmdb()) << parent.Output() << parent.Log();
   }

   std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved;
   nvltest::TempDir dir;
   std::string libdir, link;
   nvltest::Xvfb xvfb;
   FakeParent parent;
};

TEST_F(RemoteLauncherTest, DisplayProgramThroughTheLinkConnectsToXvnc)
{
   vncpeers::Peer peer;
   ASSERT_TRUE(vncpeers::StartXvnc(peer, "320x240"));
   StartThroughLauncher(peer.port);
   ASSERT_TRUE(parent.WaitForValue("remote/connected", "1", 60000))
      << parent.Output() << parent.Log();
   EXPECT_EQ(parent.Get("remote/canReconnect"), "1");

   /* The launcher started the display program in its own process. */
   char exe[PATH_MAX];
   std::string self = "/proc/" + std::to_string(parent.Pid()) + "/exe";
   ssize_t n = readlink(self.c_str(), exe, sizeof exe - 1);
   ASSERT_GT(n, 0);
   char *real = realpath(NVL_DISPLAY_PATH, nullptr);
   ASSERT_NE(real, nullptr);
   EXPECT_EQ(std::string(exe, (size_t)n), real);
   free(real);

   /* The final path keeps the saved one first and is the cache of the next start. */
   std::string path = EnvironOf(parent.Pid(), "LD_LIBRARY_PATH");
   EXPECT_EQ(path.rfind("/opt/nvl-saved", 0), 0u) << path;
   EXPECT_EQ(EnvironOf(parent.Pid(), "VM_ORRINLOADER_LDPATH_CACHE"), path);

   /* Nothing the launcher opened for itself (its log) stays open in the program. */
   for (const std::string &target : DescriptorTargets(parent.Pid())) {
      EXPECT_EQ(target.find("nelvor-pellorin-"), std::string::npos) << target;
   }
   EXPECT_EQ(parent.Log().find("Schema declaration error"), std::string::npos) << parent.Log();
}

} // namespace
