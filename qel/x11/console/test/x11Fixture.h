/*
 * x11Fixture.h --
 *
 *    What the presentation tests run on: an Xvfb of their own, the lock
 *    set, poll slots, memory manager, the CPU renderer, SWB, the X layer
 *    and the presentation multiplexer powered on as the display core
 *    does, and a second, independent X client (`peer`) that makes the
 *    host windows and reads pictures back.
 */
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#define Region X11Region
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include "qelXlib.h"
#include "xconnection.h"
#undef Region

#include "qelCoreSetup.h"
#include "hwinMux.h"
#include "logLines.h"
#include "poll.h"
#include "pollDefault.h"
#include "preference.h"
#include "qel.h"
#include "qelLock.h"
#include "qelMemMgr.h"
#include "qelPoll.h"
#include "qelRole.h"
#include "qelX.h"
#include "renderMain.h"
#include "renderOps.h"
#include "swb.h"
#include "x11Backend.h"
#include "xvfb.h"

namespace x11test {

inline void
Pref(const std::string &key, const std::string &value)
{
   std::string line = key + "=" + value;
   Preference_SetFromString(line.c_str(), true);
}

struct ServerSetup {
   int depth = 24;
   bool tcp = false;         /* reach the server as 127.0.0.1:N */
   bool noShm = false;
   bool x11Presentation = true;
   const char *screenSize = "320x240";
};

/*
 * The program's requests are flushed but maybe not yet carried out: a
 * round trip on its connection makes the server finish them before a
 * peer looks (a put is two requests, into the window's picture and on).
 */
inline void
SyncProgram()
{
   if (XConnection_GetConsoleDisplay() != nullptr) {
      QELXlib_XSync(XConnection_GetConsoleDisplay(), False);
   }
}

class X11Fixture : public ::testing::Test {
protected:
   /* Starts everything; tests that need other settings call it themselves. */
   void Start(const ServerSetup &setup)
   {
      ASSERT_TRUE(nvltest::HaveProgram("Xvfb")) << "tools/bootstrap installs xvfb";
      ASSERT_TRUE(xvfb.Start(setup.depth, setup.tcp, setup.screenSize));
      nvltest::StartQELBase();
      ASSERT_TRUE(Preference_InitWithoutUserFiles());
      displayString = setup.tcp ? "127.0.0.1" + xvfb.name : xvfb.name;
      Pref("qel.x.displayStringOverride", displayString);

      QELConfigBlock &c = nvltest::ResetQELConfig();
      c.qel_screenRegionComplexityLimit = 128;
      c.qel_screenRegionTileSize = 64;
      c.qel_enableX11Presentation = setup.x11Presentation;
      c.qel_enableGLPresentation = true;
      c.xinfo_noSHM = setup.noShm;
      c.noSHM = setup.noShm;
      c.xinfo_noSHMPixmapFormatCheck = true;
      c.qel_x_mouseGrabEventCountMax = 1000;
      c.qel_maxHostCursorSize = 1024;
      qelGlobals.configLoaded = 1;

      /* The tables and hooks the program's start-up gives the layers below them. */
      QEL_RegisterLayers();
      programWindowUpcalls = qelxWindowUpcalls;
      programInputUpcalls = qelxInputUpcalls;
      /* The display core's order: init, then power-on with the renderer last. */
      log = nvltest::LogLines::Install();
      HWinMux_Init();
      SWB_Init();
      static bool xlibReady = false;
      if (!xlibReady) {
         QELXlib_Init();
         xlibReady = true;
      }
      XConnection_Init();
      QELRenderOps_PowerOn();
      QELX_PowerOn();
      HWinMux_PowerOn();
      ASSERT_TRUE(RenderMain_PowerOn());
      started = true;

      peer = XOpenDisplay(xvfb.name.c_str());
      ASSERT_NE(peer, nullptr);
   }

   void TearDown() override
   {
      if (!started) {
         return;
      }
      SWBWindow_DestroyAll();
      HWinMux_PowerOff();
      for (uint32_t sid : surfaces) {
         QELRenderOps_DestroySurface(QELRenderOps_Installed(), sid);
      }
      /* Tests replace some of the X layer's upcalls with recorders. */
      QELX_SetWindowUpcalls(&programWindowUpcalls);
      QELX_SetInputUpcalls(&programInputUpcalls);
      QELRoleCommon_SetSelectionSink(nullptr);
      if (xinfo.connected) {
         QELX_HostDisconnect();
      }
      RenderMain_PowerOff();
      QELX_PowerOff();
      QELRenderOps_PowerOff();
      XConnection_Exit();
      SWB_Exit();
      HWinMux_Exit();
      QELMemMgr_Exit();
      Poll_RunLoop(false, NULL, 0, 1000);
      QELMsgQueue_Exit();
      QELPoll_Exit();
      QELLock_Exit();
      Poll_Shutdown();
      Preference_Exit();
      qelGlobals.configLoaded = 0;
      qelGlobals.clipboardBuffer = nullptr;
      qelGlobals.clipboardLength = 0;
      qelGlobals.clipboardState = QEL_CLIPBOARD_IDLE;
      if (peer != nullptr) {
         XCloseDisplay(peer);
      }
   }

   /* A host window of the peer, mapped on the root window. */
   ::Window HostWindow(int width, int height)
   {
      ::Window w = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 0, 0, (unsigned)width,
                                     (unsigned)height, 0, 0, 0);
      XMapWindow(peer, w);
      XSync(peer, False);
      return w;
   }

   /* A rendering window filling a host window of its size. */
   SWBWindow WindowDef(uint32_t id, ::Window host, int width, int height, uint32_t flags = 0x0b)
   {
      SWBWindow w;
      memset(&w, 0, sizeof w);
      w.id = id;
      w.flags = flags;
      w.groupId = SWB_NO_GROUP;
      w.srcRect = {0, 0, width, height};
      w.srcScreenId = -1;
      w.destRect = {0, 0, width, height};
      w.pixelScale = 1;
      w.hostWindow = host;
      w.hostWindowWidth = (uint32_t)width;
      w.hostWindowHeight = (uint32_t)height;
      for (SWBWindowOverlay &o : w.overlays) {
         o.bitmapId = SWB_NO_BITMAP;
      }
      return w;
   }

   /* An X8R8G8B8 surface of the CPU renderer filled with a pattern. */
   uint32_t PatternSurface(uint32_t width, uint32_t height, uint32_t seed = 1)
   {
      uint32_t sid = QELRenderOps_DefineSurface(QELRenderOps_Installed(), 0x28, 0, 2, 0,
                                                QELTYPE_WINDOW_COMP, 1, 1, 1, 0, 0,
                                                (uint64_t)width | ((uint64_t)height << 32),
                                                1, 1, 0);
      RenderOpsImageId image = {sid, 0, 0};
      RenderOpsMappedImage mapped;
      memset(&mapped, 0, sizeof mapped);
      uint8_t *p = (uint8_t *)QELRenderOps_MapSurfaceImage(&image, RENDEROPS_MAP_WRITE, &mapped);
      EXPECT_NE(p, nullptr);
      for (uint32_t y = 0; p != nullptr && y < height; y++) {
         uint32_t *row = (uint32_t *)(p + (size_t)y * mapped.info.rowPitch);
         for (uint32_t x = 0; x < width; x++) {
            row[x] = Pattern(x, y, seed);
         }
      }
      QELRenderOps_UnmapSurfaceImage(&mapped);
      surfaces.push_back(sid);
      return sid;
   }

   static uint32_t Pattern(uint32_t x, uint32_t y, uint32_t seed)
   {
      return ((x * 37 + seed * 11) & 0xff) << 16 | ((y * 53 + x) & 0xff) << 8 |
             (((x ^ y) * 7 + seed) & 0xff);
   }

   /* The pixel as a server of the given depth stores it. */
   static uint32_t Expected(uint32_t pixel, int depth)
   {
      if (depth == 16) {
         return ((pixel >> 19) & 0x1f) << 11 | ((pixel >> 10) & 0x3f) << 5 | ((pixel >> 3) & 0x1f);
      }
      return pixel & 0xffffff;
   }

   /* The child window the backend made for a window. */
   ::Window Child(uint32_t id)
   {
      X11BackendStoreInfo info;
      return X11Backend_GetStoreInfo(id, &info) ? (::Window)info.xWindow : 0;
   }

   /* Pixels of a window that differ from the pattern (read by the peer). */
   int Mismatches(::Window window, uint32_t width, uint32_t height, uint32_t seed, int depth)
   {
      SyncProgram();
      XSync(peer, False);
      XImage *image = XGetImage(peer, window, 0, 0, width, height, AllPlanes, ZPixmap);
      if (image == nullptr) {
         return -1;
      }
      int bad = 0;
      for (uint32_t y = 0; y < height; y++) {
         for (uint32_t x = 0; x < width; x++) {
            uint32_t got = (uint32_t)XGetPixel(image, (int)x, (int)y);
            bad += got != Expected(Pattern(x, y, seed), depth);
         }
      }
      XDestroyImage(image);
      return bad;
   }

   /* Pixels of a part of a window (fully on the screen) that differ from the pattern. */
   int Mismatches(::Window window, const Rect &part, uint32_t seed, int depth = 24)
   {
      SyncProgram();
      XSync(peer, False);
      XImage *image = XGetImage(peer, window, part.left, part.top,
                                (unsigned)(part.right - part.left),
                                (unsigned)(part.bottom - part.top), AllPlanes, ZPixmap);
      if (image == nullptr) {
         return -1;
      }
      int bad = 0;
      for (int y = part.top; y < part.bottom; y++) {
         for (int x = part.left; x < part.right; x++) {
            uint32_t got = (uint32_t)XGetPixel(image, x - part.left, y - part.top);
            bad += got != Expected(Pattern((uint32_t)x, (uint32_t)y, seed), depth);
         }
      }
      XDestroyImage(image);
      return bad;
   }

   static Region *Damage(Region *region, const Rect &rect)
   {
      Region_Init(region);
      Region_UnionRect(region, &rect);
      return region;
   }

   /* Runs dispatch passes until pred holds or a bounded number of passes ran. */
   template <typename Pred>
   bool DispatchUntil(Pred pred, int passes = 2000)
   {
      for (int i = 0; i < passes; i++) {
         if (pred()) {
            return true;
         }
         QELXlib_XSync(XConnection_GetConsoleDisplay(), False);
         QELHostEventsLock_Acquire();
         QELLock_Acquire();
         QELX_DispatchEvent();
         QELLock_Release();
         QELHostEventsLock_Release();
         PeerEvents();
      }
      return pred();
   }

   /* What the peer does with its own events while dispatch runs; tests override. */
   virtual void PeerEvents() {}

   nvltest::Xvfb xvfb;
   std::string displayString;
   nvltest::LogLines *log = nullptr;
   Display *peer = nullptr;
   bool started = false;
   std::vector<uint32_t> surfaces;
   QELXWindowUpcalls programWindowUpcalls = {};
   QELXInputUpcalls programInputUpcalls = {};
};

} // namespace x11test
