/*
 * hostInputFixture.h --
 *
 *    The input-path fixture with host devices that record what they are
 *    asked and answer as the test says, one grab-capable window (id 0,
 *    100 x 100) and a capture of the display core's debug lines.
 */
#pragma once

#include <string>
#include <vector>

#include "inputFixture.h"
#include "logLines.h"
#include "qelGrab.h"
#include "qelGrabInt.h"
#include "hwinMux.h"
#include "swb.h"

namespace hostinputtest {

struct FakeDevices {
   std::vector<std::string> calls;
   bool mouseGrabResult = true;
   bool keyboardGrabResult = true;
   bool setAbsoluteResult = true;
   uint32_t leds = 0;
};

inline FakeDevices *devices;

inline bool FakeMousePowerOn() { return true; }
inline void FakeMousePowerOff() {}
inline bool
FakeMouseGrab(bool absolute)
{
   devices->calls.push_back(absolute ? "mouse grab absolute" : "mouse grab relative");
   return devices->mouseGrabResult;
}
inline void FakeMouseUngrab(bool) { devices->calls.push_back("mouse ungrab"); }
inline bool
FakeMouseSetAbsolute(bool absolute)
{
   devices->calls.push_back(absolute ? "mouse absolute" : "mouse relative");
   return devices->setAbsoluteResult;
}
inline bool FakeKeyboardPowerOn() { return true; }
inline void FakeKeyboardPowerOff() {}
inline bool
FakeKeyboardGrab()
{
   devices->calls.push_back("keyboard grab");
   return devices->keyboardGrabResult;
}
inline void FakeKeyboardUngrab(bool) { devices->calls.push_back("keyboard ungrab"); }
inline void FakeKeyboardSetLeds(uint32_t leds) { devices->leds = leds; }

inline const QELMouseBackendOps kFakeMouse = {
   FakeMousePowerOn, FakeMousePowerOff, FakeMouseGrab, FakeMouseUngrab, FakeMouseSetAbsolute,
};
inline const QELKeyboardBackendOps kFakeKeyboard = {
   FakeKeyboardPowerOn, FakeKeyboardPowerOff, FakeKeyboardGrab, FakeKeyboardUngrab,
   FakeKeyboardSetLeds,
};

/* A presentation backend that takes every window and shows nothing. */
inline bool TestStart(uint8_t *, void *) { return true; }
inline bool TestDefine(const SWBWindow *, uint32_t, void *) { return true; }
inline const HWinBackend kTestBackend = {
   HWIN_BACKEND_X11, TestStart, nullptr, nullptr, TestDefine, nullptr,
   nullptr, nullptr, nullptr, nullptr, nullptr,
};

class HostInputTest : public inputtest::InputTest {
public:
   void SetUp() override
   {
      devices = new FakeDevices();
      QELMouse_SetBackend(&kFakeMouse);
      QELKeyboard_SetBackend(&kFakeKeyboard);
      log = nvltest::LogLines::Shared();
      log->head.minLogLevel = LOGLEVEL_MAX;
      Log_SetLogLevel(Log_LookupModule("qel"), LOGLEVEL_MAX);
      InputTest::SetUp();
      HWinMux_SetBackendForTest(HWIN_BACKEND_X11, &kTestBackend);
      SWBWindow w = {};
      w.id = 0;
      /* A host origin, so the cursor position can place the grab point on the host. */
      w.flags = SWB_WINDOW_ENABLE_MOUSE | SWB_WINDOW_ALLOW_QEL_GRAB | SWB_WINDOW_HAS_HOST_ORIGIN;
      w.hostOrigin = Point{ 0, 0 };
      w.srcRect = Rect{ 0, 0, 100, 100 };
      w.srcScreenId = -1;
      w.destRect = Rect{ 0, 0, 100, 100 };
      w.pixelScale = 1;
      SWBWindow_Define(&w);
      log->Clear();
   }
   void TearDown() override
   {
      InputTest::TearDown();
      HWinMux_SetBackendForTest(HWIN_BACKEND_X11, nullptr);
      QELMouse_SetBackend(NULL);
      QELKeyboard_SetBackend(NULL);
      log->head.minLogLevel = LOGLEVEL_INFO;
      delete devices;
      devices = NULL;
   }
   /* A guest that takes absolute (or only relative) pointer input. */
   void GuestMouse(bool absolute)
   {
      QELRoleCommon_SetGuestMouseCaps(absolute, true, true,
                                      absolute ? QEL_MOUSE_HINT_ABSOLUTE : 0);
      QELGamingMouse_SetPolicy(absolute ? QEL_GAMING_MOUSE_ABSOLUTE
                                        : QEL_GAMING_MOUSE_RELATIVE);
      inputtest::Pump();
   }
   void Grab(int type, int x = 10, int y = 10)
   {
      Point p = { x, y };
      QELGrab_Grab(type, 0, &p);
   }

   nvltest::LogLines *log = nullptr;
};

} // namespace hostinputtest
