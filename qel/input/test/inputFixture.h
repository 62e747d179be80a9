/*
 * inputFixture.h --
 *
 *    A powered-on display core with an injected clock for the input-path
 *    tests. Input enters through sources the test creates with the local
 *    flag; what leaves the pipeline is recorded at the role layer's
 *    remote input queue: keyboard states as text and, through the
 *    keyboard diff, as the key-down and key-up events the guest would
 *    get; pointer states as copies.
 */
#pragma once

#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>

#include "fakeClock.h"
#include "qelControlPipe.h"
#include "poll.h"
#include "pollDefault.h"
#include "preference.h"
#include "qel.h"
#include "qelInput.h"
#include "qelInputInt.h"
#include "qelRole.h"
#include "swb.h"

namespace inputtest {

constexpr uint32_t A = 0x040007, B = 0x050007, Q = 0x140007, Tab = 0x2B0007;
constexpr uint32_t Ins = 0x490007, Del = 0x4C0007, Caps = QEL_USAGE_CAPS_LOCK;
constexpr uint32_t LCtrl = QEL_USAGE_LEFT_CONTROL, LShift = QEL_USAGE_LEFT_SHIFT;
constexpr uint32_t LAlt = QEL_USAGE_LEFT_ALT, RCtrl = QEL_USAGE_RIGHT_CONTROL;
constexpr uint32_t RAlt = QEL_USAGE_RIGHT_ALT;

inline std::string
KeyName(uint32_t usage)
{
   static const struct { uint32_t usage; const char *name; } names[] = {
      { A, "A" }, { B, "B" }, { Q, "Q" }, { Tab, "Tab" }, { Ins, "Ins" }, { Del, "Del" },
      { Caps, "Caps" }, { LCtrl, "LCtrl" }, { LShift, "LShift" }, { LAlt, "LAlt" },
      { RCtrl, "RCtrl" }, { RAlt, "RAlt" }, { QEL_USAGE_BUTTON_FIRST, "Btn1" },
   };
   for (const auto &n : names) {
      if (n.usage == usage) {
         return n.name;
      }
   }
   char buf[16];
   snprintf(buf, sizeof buf, "%x", usage);
   return buf;
}

/* Keys in list order; '*' keypress, '~' typematic, '!' noBind, '0' value 0. */
inline std::string
StateText(const QELInputState *state)
{
   std::string out;
   QELInputState copy;
   QELInputState_Copy(&copy, state);
   QELInputStateIter it;
   QELInputState_IterInit(&copy, &it);
   for (QELInputKey *k; (k = QELInputState_IterNext(&it)) != NULL;) {
      if (!out.empty()) {
         out += ' ';
      }
      out += KeyName(k->usage);
      if (k->flags & QEL_KEY_KEYPRESS) {
         out += '*';
      }
      if (k->flags & QEL_KEY_TYPEMATIC) {
         out += '~';
      }
      if (k->flags & QEL_KEY_NOBIND) {
         out += '!';
      }
      if (k->value == 0) {
         out += '0';
      }
   }
   return out;
}

struct Recorder {
   QELInputPrevious previous;
   std::vector<std::string> keys;         /* "+A", "-LCtrl" */
   std::vector<std::string> keyStates;    /* StateText of each keyboard state */
   std::vector<QELInputState> pointers;
};

inline Recorder *recorder;

inline void
RecordKey(uint32_t usage, bool down)
{
   recorder->keys.push_back((down ? "+" : "-") + KeyName(usage));
}

inline void
RecordKeyboardState(QELInputState *state)
{
   recorder->keyStates.push_back(StateText(state));
   QELInput_DiffKeyboard(&recorder->previous.state, state, RecordKey);
}

inline void
RecordPointerState(QELInputState *state)
{
   QELInputState copy;
   QELInputState_Copy(&copy, state);
   recorder->pointers.push_back(copy);
}

inline std::atomic<uint64_t> &fakeNowUS = nvltest::FakeClockUs::now;

/* Starts the display core with the given settings ("key=value" lines). */
inline void
StartCore(const std::vector<std::string> &settings = {})
{
   fakeNowUS = 1000000000;
   QEL_SetClock(nvltest::FakeClockUs::Now);
   PollDefaultOptions options = { true, NULL, NULL };
   PollDefault_Init(&options);
   ASSERT_TRUE(Preference_InitWithoutUserFiles());
   for (const auto &s : settings) {
      Preference_SetFromString(s.c_str(), true);
   }
   ASSERT_TRUE(QEL_Init());
   nvltest::SetQELControlPipe();
   /* A pending-event callback the last core's Poll shut-down dropped. */
   qelGlobals.pendingScheduled = 0;
   QELConfig_Load();
   ASSERT_TRUE(QEL_ThreadPowerOn());
   recorder = new Recorder();
   QELInputPrevious_Init(&recorder->previous);
   static const QELRemoteInputSink sink = { RecordKeyboardState, RecordPointerState };
   QELRoleCommon_SetRemoteInputSink(&sink);
}

inline void
StopCore()
{
   QELRoleCommon_SetRemoteInputSink(NULL);
   QEL_PowerOff();
   QEL_Exit();
   Poll_Shutdown();
   Preference_Exit();
   QEL_SetClock(NULL);
   QELInputPrevious_Destroy(&recorder->previous);
   delete recorder;
   recorder = NULL;
}

/* Runs the loop until both input queues are empty and the role has the states. */
inline void
Pump()
{
   for (int i = 0; i < 200; i++) {
      Poll_RunLoop(false, NULL, 0, 1000);
      if (QELInput_IncomingCount() == 0 && QELInput_OutgoingCount() == 0 &&
          QELRoleCommon_RemoteInputHasRoom()) {
         Poll_RunLoop(false, NULL, 0, 1000);
         Poll_RunLoop(false, NULL, 0, 1000);
         return;
      }
   }
}

/* A window id showing src of the desktop at dest, placed at origin on the host. */
inline SWBWindow
HostWindow(uint32_t id, Rect src, Rect dest, Point origin)
{
   SWBWindow w;
   memset(&w, 0, sizeof w);
   w.id = id;
   w.groupId = SWB_NO_GROUP;
   w.srcRect = src;
   w.srcScreenId = -1;
   w.destRect = dest;
   w.pixelScale = 1;
   w.hostWindow = 0x1000 + id;
   w.hostWindowWidth = (uint32_t)dest.right;
   w.hostWindowHeight = (uint32_t)dest.bottom;
   w.flags = SWB_WINDOW_HAS_HOST_ORIGIN;
   w.hostOrigin = origin;
   for (SWBWindowOverlay &o : w.overlays) {
      o.bitmapId = SWB_NO_BITMAP;
   }
   return w;
}

class InputTest : public ::testing::Test {
public:
   void SetUp() override
   {
      StartCore(Settings());
      keyboard = QELInputSource_Lookup(QEL_INPUT_SOURCE_HOST_KEYBOARD);
      mouse = QELInputSource_Lookup(QEL_INPUT_SOURCE_HOST_MOUSE);
      ASSERT_NE(keyboard, nullptr);
      ASSERT_NE(mouse, nullptr);
      if (GrabbedWindow()) {
         /* Local pointer input reaches the guest only through a grabbed window. */
         SWBScreen s = { 0, 0, 1024, 768, 0, 0 };
         SWBScreen_Define(&s);
         SWBWindow w = HostWindow(0, Rect{ 0, 0, 1024, 768 }, Rect{ 0, 0, 1024, 768 }, Point{ 0, 0 });
         SWBWindow_Define(&w);
         Point origin = { 0, 0 };
         ASSERT_TRUE(QELCursorPosition_NotifyGrab(0, &origin, false));
      }
   }
   void TearDown() override
   {
      SWBWindow_DestroyAll();
      SWBScreen_DestroyAll();
      StopCore();
   }
   virtual std::vector<std::string> Settings() { return {}; }
   virtual bool GrabbedWindow() { return true; }

   void Press(uint32_t usage, uint32_t flags = QEL_KEY_LOCAL)
   {
      QELInputSource_ReportKey(keyboard, usage, true, flags);
      Pump();
   }
   void Release(uint32_t usage, uint32_t flags = QEL_KEY_LOCAL)
   {
      QELInputSource_ReportKey(keyboard, usage, false, flags);
      Pump();
   }
   std::vector<std::string> &Keys() { return recorder->keys; }

   QELInputSource *keyboard = nullptr;
   QELInputSource *mouse = nullptr;
};

} // namespace inputtest
