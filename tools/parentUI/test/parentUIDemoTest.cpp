/*
 * The README's demo in its headless form, as a user runs it (without a
 * build step): its own Xvfb, the tiny QEMU VM and the two programs; the
 * console and its boot menu must equal QEMU's screendumps, and nothing it
 * started may be left running.
 */
#include <gtest/gtest.h>
#include <errno.h>
#include <signal.h>

#include <regex>
#include <string>
#include <vector>

#include "parentUIImage.h"
#include "testSupport.h"
#include "xvfb.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace {

std::string
DemoCommand()
{
   return "bash " + std::string(NVL_SOURCE_DIR) + "/tools/demo --no-build --build-dir " +
          NVL_BINARY_DIR;
}

/* A display that cannot be opened is told before QEMU is started for it. */
TEST(ParentUIDemo, UnusableDisplayIsToldBeforeAnythingStarts)
{
   if (!nvltest::HaveProgram("qemu-system-x86_64") || !nvltest::HaveProgram("xdotool")) {
      GTEST_SKIP() << "QEMU or xdotool missing";
   }
   int n = 900;
   struct stat st;
   while (stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &st) == 0) {
      n++;
   }
   std::string display = ":" + std::to_string(n);
   nvltest::TempDir tmp;
   std::string out;
   int code = nvltest::RunShell("DISPLAY=" + display + " TMPDIR=" + tmp.Path() + " " +
                                   DemoCommand() + " 2>&1",
                                &out);
   EXPECT_NE(code, 0) << out;
   EXPECT_EQ(out, "demo: cannot open the X display '" + display +
                     "' (unset DISPLAY to run headless)\n");
}

/*
 * The interactive demo on a display of the test's own: SIGINT on the
 * script's own pid (not a terminal's Ctrl-C) ends the session in order at
 * once, and stops everything it started.
 */
TEST(ParentUIDemo, InterruptOnItsPidEndsTheSessionInOrder)
{
   if (!nvltest::HaveProgram("qemu-system-x86_64") || !nvltest::HaveProgram("Xvfb") ||
       !nvltest::HaveProgram("xdotool")) {
      GTEST_SKIP() << "QEMU, Xvfb or xdotool missing";
   }
   nvltest::Xvfb xvfb;
   ASSERT_TRUE(xvfb.Start(24, false, "1280x800"));
   nvltest::TempDir tmp;
   std::string outPath = tmp.Join("demo.out");
   nvltest::Process demo;
   ASSERT_TRUE(demo.Start({ "env", "DISPLAY=" + xvfb.name, "TMPDIR=" + tmp.Path(), "bash", "-c",
                            "exec " + DemoCommand() },
                          outPath));
   std::regex shown("display program pid (\\d+)");
   std::smatch m;
   std::string out;
   for (int i = 0; i < 3000 && !std::regex_search(out, m, shown); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      out = nvltest::ReadFile(outPath);
   }
   ASSERT_TRUE(std::regex_search(out, m, shown)) << out;
   ASSERT_EQ(kill(demo.Pid(), SIGINT), 0);
   /* Ended once it is a zombie; reaped (by its record) only then, so its pid stays ours. */
   auto ended = [&] {
      std::string stat = nvltest::ReadFile("/proc/" + std::to_string(demo.Pid()) + "/stat");
      size_t close = stat.rfind(')');
      return close != std::string::npos && stat.compare(close, 4, ") Z ") == 0;
   };
   for (int i = 0; i < 3000 && !ended(); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
   }
   out = nvltest::ReadFile(outPath);
   ASSERT_TRUE(ended()) << "the demo did not end\n" << out;
   int status = demo.Wait();
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << out;
   EXPECT_NE(out.find("nelvor-parent-ui: ending the display program\n"), std::string::npos)
      << out;
   /* QEMU, the parent UI and the display program: all gone. */
   std::regex pidLine("pid (\\d+)");
   for (auto it = std::sregex_iterator(out.begin(), out.end(), pidLine);
        it != std::sregex_iterator(); ++it) {
      int pid = std::stoi((*it)[1]);
      errno = 0;
      EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH) << "pid " << pid << " still runs";
   }
}

TEST(ParentUIDemo, HeadlessRunProvesBothImagesAndStopsWhatItStarted)
{
   if (!nvltest::HaveProgram("qemu-system-x86_64") || !nvltest::HaveProgram("Xvfb") ||
       !nvltest::HaveProgram("xdotool")) {
      GTEST_SKIP() << "QEMU, Xvfb or xdotool missing";
   }
   nvltest::TempDir tmp;
   std::string out;
   int code = nvltest::RunShell("env -u DISPLAY TMPDIR=" + tmp.Path() + " bash " +
                                   std::string(NVL_SOURCE_DIR) + "/tools/demo --no-build" +
                                   " --build-dir " + NVL_BINARY_DIR + " 2>&1",
                                &out);
   ASSERT_EQ(code, 0) << out;

   std::smatch m;
   ASSERT_TRUE(std::regex_search(out, m, std::regex("demo: runtime directory (\\S+)\n"))) << out;
   std::string run = m[1];
   EXPECT_EQ(run.rfind(tmp.Path() + "/", 0), 0u) << run;

   /* One line per image, each equal to QEMU's own picture. */
   for (const char *name : { "console.png", "console-menu.png" }) {
      SCOPED_TRACE(name);
      EXPECT_NE(out.find(run + "/" + name + "\n"), std::string::npos) << out;
      EXPECT_NE(out.find(std::string(name) + ": 720x400, differing pixels 0 (QELWindow#0 720x400: 0)\n"),
                std::string::npos) << out;
   }
   ParentUIImage console, menu, ref;
   ASSERT_TRUE(ParentUI_ReadPNGFile(run + "/console.png", &console));
   ASSERT_TRUE(ParentUI_ReadPNGFile(run + "/console-menu.png", &menu));
   ASSERT_TRUE(ParentUI_ReadPNGFile(run + "/console-menu-reference.png", &ref));
   EXPECT_EQ(console.width, 720u);
   EXPECT_EQ(console.height, 400u);
   EXPECT_TRUE(ParentUI_HasContent(console));
   EXPECT_GT(ParentUI_CountDifferences(console, menu), 0u);
   EXPECT_EQ(ParentUI_CountDifferences(menu, ref), 0u);

   /* Xvfb, QEMU, the parent UI and the display program: all gone. */
   std::regex pidLine("pid (\\d+)");
   std::vector<int> pids;
   for (auto it = std::sregex_iterator(out.begin(), out.end(), pidLine);
        it != std::sregex_iterator(); ++it) {
      pids.push_back(std::stoi((*it)[1]));
   }
   EXPECT_EQ(pids.size(), 4u) << out;
   for (int pid : pids) {
      errno = 0;
      EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH) << "pid " << pid << " still runs";
   }
}

} // namespace
