/*
 * The VNC client's console for the frame benchmarks: an Xvfb of
 * 1920x1080, the X11 presenter with 64-pixel tiles and 128-rectangle
 * regions, the compositors and the client powered on, and one mapped host
 * window of the given size rendering on the shared-memory store.
 * Include after Xlib (with Region renamed) and the bench headers it uses.
 */
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "asyncsocket.h"
#include "benchX11Present.h"
#include "benchXvfb.h"
#include "qel.h"
#include "qvncClient.h"
#include "swb.h"
#include "swbWinComp.h"
#include "testSupport.h"
#include "x11Backend.h"

namespace benchx {

/* The displays are stored as soon as they open, so the caller closes them on any failure. */
inline bool
StartVncConsole(nvltest::Process &xvfb, nvltest::TempDir &dir, uint32_t width, uint32_t height,
                Display **peerDisplay, Display **console)
{
   std::string name = StartXvfb(xvfb, dir, 100 + (int)(getpid() % 800), "1920x1080x24");
   QELConfigBlock &c = StartX11PresentConfig(name);
   c.qel_screenRegionComplexityLimit = 128;
   c.qel_screenRegionTileSize = 64;
   c.qel_windowRegionComplexityLimit = 128;
   c.qel_windowRegionTileSize = 64;
   c.qel_vncClient_regionComplexityLimit = 128;
   c.qel_vncClient_regionTileSize = 64;
   c.RemoteDisplay_nodelay = true;
   if (!PowerOnX11Present()) {
      return false;
   }
   SWBScreenComp_PowerOn();
   SWBCursor_PowerOn();
   SWBWinComp_PowerOn();
   AsyncSocket_Init();
   QVNCClient_SetHooks(&qelVNCClientHooks);
   if (!QVNCClient_PowerOn()) {
      return false;
   }
   *peerDisplay = XOpenDisplay(name.c_str());
   if (*peerDisplay == nullptr) {
      return false;
   }
   Window host = XCreateSimpleWindow(*peerDisplay, DefaultRootWindow(*peerDisplay), 0, 0, width,
                                     height, 0, 0, 0);
   XMapWindow(*peerDisplay, host);
   XSync(*peerDisplay, False);
   SWBWindow w;
   DefineHostWindow(w, host, width, height, SWB_WINDOW_HAS_HOST_ORIGIN | SWB_WINDOW_IS_RENDERING);
   *console = XConnection_GetConsoleDisplay();
   X11BackendStoreInfo info;
   if (*console == nullptr || !X11Backend_GetStoreInfo(0, &info) || !info.shared) {
      fprintf(stderr, "no shared-memory store\n");
      return false;
   }
   return true;
}

}  // namespace benchx
