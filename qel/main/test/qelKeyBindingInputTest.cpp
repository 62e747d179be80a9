/*
 * qelKeyBindingInputTest.cpp --
 *
 *    The key bindings in a powered core's input path, with the database
 *    glue handed its contexts before power-on as the remote role does:
 *    the default hot key + Insert reaches the guest as Control, Alt and
 *    Delete, and a hooked key writes its item to "uiHookedKeys/pressed".
 */
#include "../../input/test/inputFixture.h"

#include "qelControlPipe.h"
#include "qelKeyBindingMgr.h"
#include "qelVmdbContexts.h"
#include "qelVmdb.h"
#include "runUntil.h"

namespace {

using namespace inputtest;

constexpr uint32_t F1 = 0x3A0007;

class KeyBindingInputTest : public ::testing::Test, protected nvltest::QELVmdbContexts {
protected:
   void SetUp() override
   {
      fakeNowUS = 1000000000;
      QEL_SetClock(nvltest::FakeClockUs::Now);
      PollDefaultOptions options = {true, NULL, NULL};
      PollDefault_Init(&options);
      ASSERT_TRUE(Preference_InitWithoutUserFiles());
      ASSERT_TRUE(QEL_Init());
      nvltest::SetQELControlPipe();
      qelGlobals.pendingScheduled = 0;
      ASSERT_TRUE(OpenContexts());
      ASSERT_EQ(Vmdb_Set(ui, "/vm/#1/qel/uiHookedKeys/keylist", "0x3b,2"), 0);
      ASSERT_TRUE(QELVmdb_Init(vmCtx, "/vm/#1/", second));
      QELConfig_Load();
      ASSERT_TRUE(QEL_ThreadPowerOn());
      recorder = new Recorder();
      QELInputPrevious_Init(&recorder->previous);
      static const QELRemoteInputSink sink = {RecordKeyboardState, RecordPointerState};
      QELRoleCommon_SetRemoteInputSink(&sink);
      keyboard = QELInputSource_Lookup(QEL_INPUT_SOURCE_HOST_KEYBOARD);
      ASSERT_NE(keyboard, nullptr);
      SWBScreen s = {0, 0, 1024, 768, 0, 0};
      SWBScreen_Define(&s);
      SWBWindow w = HostWindow(0, Rect{0, 0, 1024, 768}, Rect{0, 0, 1024, 768}, Point{0, 0});
      SWBWindow_Define(&w);
      Point origin = {0, 0};
      ASSERT_TRUE(QELCursorPosition_NotifyGrab(0, &origin, false));
      QELKeyBindingInfo info;
      QELKeyBindingMgr_GetInfo(&info);
      ASSERT_TRUE(info.powered && info.defaultsInUse);
   }
   void TearDown() override
   {
      SWBWindow_DestroyAll();
      SWBScreen_DestroyAll();
      QELRoleCommon_SetRemoteInputSink(NULL);
      QEL_PowerOff();
      QELVmdb_Exit();
      QEL_Exit();
      CloseContexts();
      Poll_Shutdown();
      Preference_Exit();
      QEL_SetClock(NULL);
      QELInputPrevious_Destroy(&recorder->previous);
      delete recorder;
      recorder = NULL;
   }
   void Press(uint32_t usage)
   {
      QELInputSource_ReportKey(keyboard, usage, true, QEL_KEY_LOCAL);
      Pump();
   }
   void Release(uint32_t usage)
   {
      QELInputSource_ReportKey(keyboard, usage, false, QEL_KEY_LOCAL);
      Pump();
   }
   std::string Pressed()
   {
      char buf[64];
      return Vmdb_Get(ui, "/vm/#1/qel/uiHookedKeys/pressed", buf, sizeof buf) == 0
                ? std::string(buf) : std::string();
   }

   QELInputSource *keyboard = nullptr;
};

TEST_F(KeyBindingInputTest, HotKeyInsertSendsControlAltDelete)
{
   Press(LCtrl);
   Press(LAlt);
   Press(Ins);
   Release(Ins);
   Release(LAlt);
   Release(LCtrl);
   std::string keys;
   for (const std::string &k : recorder->keys) {
      keys += k + " ";
   }
   EXPECT_NE(keys.find("+Del"), std::string::npos) << keys;
   EXPECT_EQ(keys.find("+Ins"), std::string::npos) << keys;
}

TEST_F(KeyBindingInputTest, HookedKeyWritesItsItemToPressed)
{
   Press(LCtrl);
   Press(F1);
   Release(F1);
   Release(LCtrl);
   EXPECT_TRUE(nvltest::RunPollUntil([&] { return Pressed() == "0x3b,0x2"; }, 5000))
      << "'" << Pressed() << "'";
}

} // namespace
