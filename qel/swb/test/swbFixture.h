/*
 * swbFixture.h --
 *
 *    The display core pieces the screen and window tests run on: the
 *    locks, poll slots, memory manager, the CPU renderer chosen by
 *    renderer selection, SWB and screen compositing, and a recorder in
 *    the last listener slot of screens and windows.
 */
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "qelCoreSetup.h"
#include "logLines.h"
#include "poll.h"
#include "pollDefault.h"
#include "qel.h"
#include "qelLock.h"
#include "qelMemMgr.h"
#include "qelPoll.h"
#include "renderMain.h"
#include "renderOps.h"
#include "swb.h"

namespace swbtest {

struct Event {
   uint32_t id;
   uint32_t flags;
};

inline std::vector<Event> screenEvents;
inline std::vector<Event> windowEvents;

inline void
RecordScreen(const SWBScreen *screen, uint32_t flags)
{
   screenEvents.push_back({ screen->id, flags });
}

inline void
RecordWindow(const SWBWindowRecord *window, uint32_t flags)
{
   windowEvents.push_back({ window->def.id, flags });
}

class SWBFixture : public ::testing::Test {
protected:
   void SetUp() override
   {
      /* The hooks the program's start-up gives the screens and windows. */
      QEL_RegisterLayers();
      nvltest::StartQELBase();
      QELConfigBlock &c = nvltest::ResetQELConfig();
      c.qel_screenRegionComplexityLimit = 128;
      c.qel_screenRegionTileSize = 64;
      c.qel_swb_allowScreenCompARGB = true;
      Configure(&c);
      QELRenderOps_PowerOn();
      ASSERT_TRUE(RenderMain_PowerOn());
      log = nvltest::LogLines::Install();
      SWB_Init();
      SWBScreenComp_PowerOn();
      screenEvents.clear();
      windowEvents.clear();
      SWBScreen_SetListener(SWB_SCREEN_LISTENER_CONTROL_MGR, RecordScreen);
      SWBWindow_SetListener(SWB_WINDOW_LISTENER_HOST_CURSOR, RecordWindow);
   }
   void TearDown() override
   {
      SWBWindow_DestroyAll();
      SWBScreen_DestroyAll();
      SWBScreen_SetListener(SWB_SCREEN_LISTENER_CONTROL_MGR, nullptr);
      SWBWindow_SetListener(SWB_WINDOW_LISTENER_HOST_CURSOR, nullptr);
      SWBScreenComp_PowerOff();
      SWB_Exit();
      RenderMain_PowerOff();
      QELRenderOps_PowerOff();
      QELMemMgr_Exit();
      Poll_RunLoop(false, NULL, 0, 1000);
      QELMsgQueue_Exit();
      QELPoll_Exit();
      QELLock_Exit();
      Poll_Shutdown();
   }
   /* Settings of one test, before anything powers on. */
   virtual void Configure(QELConfigBlock *) {}

   int Count(const std::string &line)
   {
      int n = 0;
      for (const std::string &l : log->lines) {
         n += l.find(line) != std::string::npos;
      }
      return n;
   }

   nvltest::LogLines *log;
};

inline SWBScreen
Screen(uint32_t id, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t flags = 0)
{
   return SWBScreen{ id, flags, w, h, x, y };
}

/* A valid window showing src of screenId in dest of a host window of that size. */
inline SWBWindow
Window(uint32_t id, int32_t screenId, Rect src, Rect dest, uint32_t group = SWB_NO_GROUP)
{
   SWBWindow w;
   memset(&w, 0, sizeof w);
   w.id = id;
   w.groupId = group;
   w.srcRect = src;
   w.srcScreenId = screenId;
   w.destRect = dest;
   w.pixelScale = 1;
   w.hostWindow = 0x1000 + id;
   w.hostWindowWidth = (uint32_t)dest.right;
   w.hostWindowHeight = (uint32_t)dest.bottom;
   for (SWBWindowOverlay &o : w.overlays) {
      o.bitmapId = SWB_NO_BITMAP;
   }
   return w;
}

} // namespace swbtest
