/*
 * hostinfoProcessTest.cpp --
 *
 *    Process-level host operations with real child processes: command
 *    output, running programs with and without waiting, daemonising with
 *    a PID file (started, lock held, program missing), the reset of a
 *    child's descriptors, and the module and library paths.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "hostinfo.h"
#include "hostinfoOSInt.h"
#include "testSupport.h"

namespace {

bool
WaitForFile(const std::string &path, const std::string &want)
{
   for (int i = 0; i < 500; i++) {
      if (nvltest::ReadFile(path) == want) {
         return true;
      }
      usleep(10000);
   }
   return false;
}

} // namespace

TEST(HostinfoProcessTest, CommandOutput)
{
   struct Case {
      const char *cmd;
      const char *expected;   // NULL: none
   } cases[] = {
      { "printf 'a\\nb\\n'", "ab" },
      { "printf 'one\\r\\ntwo'", "onetwo" },
      { "true", nullptr },
      { "exit 3", nullptr },
   };

   for (const Case &c : cases) {
      SCOPED_TRACE(c.cmd);
      char *out = HostinfoGetCmdOutput(c.cmd);

      if (c.expected == nullptr) {
         EXPECT_EQ(out, nullptr) << out;
      } else {
         ASSERT_NE(out, nullptr);
         EXPECT_STREQ(out, c.expected);
      }
      free(out);
   }
}

TEST(HostinfoProcessTest, ExecuteWithAndWithoutWait)
{
   char sh[] = "sh";
   char dashC[] = "-c";
   char exit3[] = "exit 3";
   char *args3[] = { sh, dashC, exit3, nullptr };

   EXPECT_EQ(Hostinfo_Execute("/bin/sh", args3, true, nullptr, 0), 0x300);
   EXPECT_EQ(Hostinfo_Execute(nullptr, args3, true, nullptr, 0), 1);

   char missing[] = "/nonexistent/program";
   char *argsMissing[] = { missing, nullptr };

   EXPECT_EQ(Hostinfo_Execute(missing, argsMissing, true, nullptr, 0), 127 << 8);

   // Without waiting the call returns while the child still runs.
   nvltest::TempDir dir;
   int fds[2];

   ASSERT_EQ(pipe(fds), 0);
   std::string script = "read line <&" + std::to_string(fds[0]) + "; echo \"$line\" > " +
                        dir.Join("out");
   char *argsWait[] = { sh, dashC, script.data(), nullptr };

   EXPECT_EQ(Hostinfo_Execute("/bin/sh", argsWait, false, fds, 1), 0);
   EXPECT_EQ(nvltest::ReadFile(dir.Join("out")), "");
   ASSERT_EQ(write(fds[1], "go\n", 3), 3);
   EXPECT_TRUE(WaitForFile(dir.Join("out"), "go\n"));
   close(fds[0]);
   close(fds[1]);
   while (waitpid(-1, nullptr, WNOHANG) > 0) {
   }
}

TEST(HostinfoProcessTest, ResetClosesAllButTheKeptDescriptors)
{
   int keep = open("/dev/null", O_RDONLY);
   int drop = open("/dev/null", O_RDONLY);

   ASSERT_GE(keep, 3);
   ASSERT_GE(drop, 3);
   pid_t pid = fork();

   ASSERT_GE(pid, 0);
   if (pid == 0) {
      Hostinfo_ResetProcessState(&keep, 1);
      bool ok = fcntl(keep, F_GETFD) != -1 && fcntl(drop, F_GETFD) == -1 &&
                fcntl(STDERR_FILENO, F_GETFD) != -1;
      _exit(ok ? 0 : 1);
   }
   int status;

   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   EXPECT_TRUE(WIFEXITED(status));
   EXPECT_EQ(WEXITSTATUS(status), 0);   // also: the I/O privilege step went on
   close(keep);
   close(drop);
}

TEST(HostinfoProcessTest, DaemonStartsAndWritesItsPid)
{
   nvltest::TempDir dir;
   std::string pidPath = dir.Join("d.pid");
   std::string outPath = dir.Join("out");
   std::string script = "echo $$ > " + outPath + ".tmp; mv " + outPath + ".tmp " + outPath;
   char sh[] = "sh";
   char dashC[] = "-c";
   char *args[] = { sh, dashC, script.data(), nullptr };

   ASSERT_TRUE(Hostinfo_Daemonize("/bin/sh", args, 0, pidPath.c_str(), nullptr, 0));

   std::string pidText = nvltest::ReadFile(pidPath);

   ASSERT_FALSE(pidText.empty());
   EXPECT_TRUE(WaitForFile(outPath, pidText)) << pidText;
   EXPECT_NE(atoi(pidText.c_str()), getpid());
}

TEST(HostinfoProcessTest, DaemonFailures)
{
   nvltest::TempDir dir;
   char missing[] = "/nonexistent/daemon";
   char *args[] = { missing, nullptr };

   // A program that does not exist: ENOENT and no PID file left.
   std::string pidPath = dir.Join("missing.pid");

   errno = 0;
   EXPECT_FALSE(Hostinfo_Daemonize(missing, args, 0, pidPath.c_str(), nullptr, 0));
   EXPECT_EQ(errno, ENOENT);
   EXPECT_NE(access(pidPath.c_str(), F_OK), 0);

   // A PID file locked by someone else: no fork, and the file stays.
   std::string locked = dir.Join("locked.pid");

   ASSERT_TRUE(nvltest::WriteFile(locked, "1\n"));
   int holder = open(locked.c_str(), O_RDONLY);

   ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
   EXPECT_FALSE(Hostinfo_Daemonize("/bin/true", args, HOSTINFO_DAEMONIZE_LOCKPID,
                                   locked.c_str(), nullptr, 0));
   EXPECT_EQ(errno, EWOULDBLOCK);
   EXPECT_EQ(nvltest::ReadFile(locked), "1\n");
   EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);   // nothing was forked
   close(holder);
}

TEST(HostinfoProcessTest, ModuleAndLibraryPaths)
{
   char self[4096];
   ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);

   ASSERT_GT(n, 0);
   self[n] = '\0';
   for (uint32_t privilege : { 0u, 1u }) {
      char *path = Hostinfo_GetModulePath(privilege);

      ASSERT_NE(path, nullptr);
      EXPECT_STREQ(path, self);
      free(path);
   }
   EXPECT_EQ(Hostinfo_GetModulePath(2), nullptr);

   char *lib = Hostinfo_GetLibraryPath((void *)&getpid);

   ASSERT_NE(lib, nullptr);
   EXPECT_NE(std::string(lib).find("libc"), std::string::npos) << lib;
   free(lib);
   lib = Hostinfo_GetLibraryPath((void *)&Hostinfo_GetLibraryPath);
   ASSERT_NE(lib, nullptr);
   // Linked into the executable, which the loader names as it was started.
   EXPECT_NE(std::string(lib).find("hostinfoProcessTest"), std::string::npos) << lib;
   free(lib);
   EXPECT_EQ(Hostinfo_GetLibraryPath(nullptr), nullptr);
}
