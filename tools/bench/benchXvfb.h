/*
 * benchXvfb.h --
 *
 *    An Xvfb of a benchmark's own, started before the timing and waited
 *    for until its socket is there, and the display program's console
 *    connection to it.
 */
#pragma once

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "preference.h"
#include "qelX.h"
#include "testSupport.h"
#include "xconnection.h"

namespace benchx {

/* Starts Xvfb on display `number` with one screen of `screen` ("WxHxD"); returns ":number". */
inline std::string
StartXvfb(nvltest::Process &xvfb, nvltest::TempDir &dir, int number, const char *screen)
{
   std::string name = ":" + std::to_string(number);
   std::string socketPath = "/tmp/.X11-unix/X" + std::to_string(number);
   xvfb.Start({"Xvfb", name, "-screen", "0", screen, "-nolisten", "tcp"}, dir.Join("xvfb.log"));
   struct stat st;
   for (int i = 0; i < 100 && stat(socketPath.c_str(), &st) != 0; i++) {
      usleep(50 * 1000);
   }
   return name;
}

/* Powers the X layer on and opens its console connection to `name`; nullptr if that fails. */
inline Display *
OpenConsole(const std::string &name)
{
   QELX_Init();
   QELX_PowerOn();
   std::string line = "qel.x.displayStringOverride=" + name;
   Preference_SetFromString(line.c_str(), true);
   if (!XConnection_OpenConsoleDisplay()) {
      fprintf(stderr, "no X display\n");
      return nullptr;
   }
   return XConnection_GetConsoleDisplay();
}

}  // namespace benchx
