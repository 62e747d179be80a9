/*
 * An Xvfb on a display number of its own for one test, stopped when the
 * record goes away. The number is picked from the test's process id and
 * skipped while another server holds its socket or lock. Two tests that
 * pick one number at once both see the socket appear; only the one whose
 * server wrote the lock file keeps it, the other tries another number.
 */
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testSupport.h"

namespace nvltest {

struct Xvfb {
   TempDir dir;
   Process process;
   int number = -1;
   std::string name;
   std::vector<std::string> extraArgs;   /* appended to the server's command line */

   /* Starts a screen of the depth and size given; tcp also listens on TCP. */
   bool Start(int depth = 24, bool tcp = false, const std::string &size = "320x240")
   {
      for (int attempt = 0; attempt < 20; attempt++) {
         number = 100 + (int)((getpid() * 7 + attempt * 13) % 800);
         std::string socketPath = "/tmp/.X11-unix/X" + std::to_string(number);
         std::string lockPath = "/tmp/.X" + std::to_string(number) + "-lock";
         struct stat st;
         if (stat(socketPath.c_str(), &st) == 0 || stat(lockPath.c_str(), &st) == 0) {
            continue;
         }
         name = ":" + std::to_string(number);
         /*
          * -noreset: by default the server regenerates when its last client
          * leaves, and a client that connects during that reset is refused;
          * tests start one client right after another has ended.
          */
         std::vector<std::string> argv = {"Xvfb", name, "-noreset", "-screen", "0",
                                          size + "x" + std::to_string(depth)};
         if (tcp) {
            argv.insert(argv.end(), {"-listen", "tcp"});
         } else {
            argv.insert(argv.end(), {"-nolisten", "tcp"});
         }
         argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
         if (!process.Start(argv, dir.Join("xvfb.log"))) {
            return false;
         }
         if (WaitForOwnXDisplay(process, number, 10000)) {
            return true;
         }
         process.Stop();
      }
      name.clear();
      return false;
   }
};

/*
 * An X display's modifier map and key repeat as a user reads them
 * (xmodmap -pm and xset q's "auto repeat" line), for tests that check a
 * grab gives both back.
 */
inline std::string
KeyboardSettings(const std::string &display)
{
   std::string out;
   RunShell("xmodmap -display " + display + " -pm; xset -display " + display +
               " q | grep -i 'auto repeat:'",
            &out);
   return out;
}

} // namespace nvltest
