/*
 * parentUIRun.h --
 *
 *    The parent UI program as the tests run it: its output in one file,
 *    waits for a line of it, and the console window it shows.
 */
#pragma once

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "parentUIImage.h"
#include "testSupport.h"

namespace parentuitest {

/* The program run by the test; its stdout and stderr in one file. */
struct ParentUIRun {
   nvltest::TempDir dir;
   nvltest::Process process;
   bool logDir = true;   /* give --log-dir (else the parent UI picks the directory) */
   std::string OutPath() const { return dir.Join("out.txt"); }
   std::string Out() const { return nvltest::ReadFile(OutPath()); }
   bool Start(const std::string &display, const std::vector<std::string> &args)
   {
      std::vector<std::string> argv = { NVL_PARENT_UI, "--display", display, "--shot-dir",
                                        dir.Path() };
      if (logDir) {
         argv.insert(argv.end(), { "--log-dir", dir.Path() });
      }
      argv.insert(argv.end(), args.begin(), args.end());
      return process.Start(argv, OutPath());
   }
   /* Polls the output until it matches re; the first group in *group. */
   bool WaitFor(const std::string &re, std::string *group = nullptr, int ms = 60000)
   {
      auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      std::regex r(re);
      std::smatch m;
      while (std::chrono::steady_clock::now() < end) {
         std::string out = Out();
         if (std::regex_search(out, m, r)) {
            if (group != nullptr && m.size() > 1) {
               *group = m[1];
            }
            return true;
         }
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      return false;
   }
   /* The exit code, or -1 when it did not end normally. */
   int Wait()
   {
      int status = process.Wait();
      return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
   }
   std::string Log() const { return nvltest::ReadFile(dir.Join("lumivex.log")); }
};

/* The top-level window of the parent UI on display, or "". */
inline std::string
ConsoleWindow(const std::string &display)
{
   std::string found;
   nvltest::RunShell("DISPLAY=" + display + " xdotool search --name '^nelvor-lumivex: ' 2>/dev/null",
                     &found);
   return found.substr(0, found.find('\n'));
}

/* The parent UI's window once it shows a console of that size ("320x240"), or "". */
inline std::string
ConsoleShown(const std::string &display, const std::string &size)
{
   for (int i = 0; i < 3000; i++) {
      std::string window = ConsoleWindow(display), geometry;
      if (!window.empty() &&
          nvltest::RunShell("DISPLAY=" + display + " xdotool getwindowgeometry " + window,
                            &geometry) == 0 &&
          geometry.find("Geometry: " + size + "\n") != std::string::npos) {
         return window;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
   }
   return "";
}

/*
 * The console window once a click into it reaches the program, or "". The
 * program selects the window's input just before it maps its own window
 * inside it; a click before that goes nowhere.
 */
inline std::string
ConsoleTakesClicks(const std::string &display, const std::string &size)
{
   std::string window = ConsoleShown(display, size);
   unsigned long top = strtoul(window.c_str(), nullptr, 10);
   for (int i = 0; i < 3000 && !window.empty(); i++) {
      if (ParentUI_WindowViewable(display.c_str(), top, "QELWindow#0")) {
         return window;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
   }
   return "";
}

} // namespace parentuitest
