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

namespace {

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
