/*
 * qelKeyBindingInputTest.cpp --
 *
 *    The key bindings in a powered core's input path, with the database
 *    glue handed its contexts before power-on as the remote role does:
 *    the default hot key + Insert reaches the guest as Control, Alt and
 *    Delete, a hooked key writes its item to "uiHookedKeys/pressed", and
 *    a hot key that needs no modifier gets its Escape binding.
 */
#include "../../input/test/inputFixture.h"

#include "qelControlPipe.h"
#include "qelGrabInt.h"
#include "qelKeyBindingMgr.h"
#include "qelLock.h"
#include "qelVmdbContexts.h"
#include "qelVmdb.h"
#include "runUntil.h"

namespace {

using namespace inputtest;

constexpr uint32_t F1 = 0x3A0007, Esc = 0x290007;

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

/*
 * A hot key no modifier belongs to can never be let go of: hot key +
 * Escape ungrabs instead, with the database's defaults and with the UI's
 * own bindings alike, unless disableHotkeyEscape is set. A hot key with
 * modifiers takes the binding away again.
 */
TEST_F(KeyBindingInputTest, HotKeyWithoutModifiersUngrabsOnEscape)
{
   const QELModifierConditions anyMods = {{0x0A, 0x0A, 0x0A, 0x0A}};
   const QELModifierConditions ctrlAlt = {{0x19, 0, 0x19, 0}};
   struct Row {
      const char *name;
      bool uiBindings;
      bool disableEscape;
      QELModifierConditions hotkey;
      bool ungrabs;
   } rows[] = {
      {"DefaultBindings", false, false, anyMods, true},
      {"UIBindings", true, false, anyMods, true},
      {"EscapeDisabled", true, true, anyMods, false},
      {"HotKeyWithModifiers", true, false, ctrlAlt, false},
   };
   qelGlobals.grabPrefs.allowKeyboardUngrab = true;
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      if (r.uiBindings) {
         QELKeyBindingMgr_ClearMappings();
      }
      qelGlobals.disableHotkeyEscape = r.disableEscape;
      /* The hot key goes to the filter first, then the defaults follow it (as SetHotkey does). */
      QELLock_Acquire();
      memcpy(qelGlobals.hotKeyGroups, r.hotkey.pair, 4);
      QELHardUngrabFilter_SetHotkey(anyMods);
      QELHardUngrabFilter_SetHotkey(r.hotkey);
      QELKeyBindingMgr_Rebuild();
      QELLock_Release();
      QELKeyBindingInfo info;
      QELKeyBindingMgr_GetInfo(&info);
      EXPECT_EQ(info.categoryCounts[2], r.ungrabs ? 1u : 0u) << "one binding, however often set";

      uint32_t before = QELGrab_UngrabRequestCount(true);
      recorder->keys.clear();
      Press(Esc);
      Release(Esc);
      EXPECT_EQ(QELGrab_UngrabRequestCount(true) > before, r.ungrabs);
      std::string keys;
      for (const std::string &k : recorder->keys) {
         keys += k + " ";
      }
      EXPECT_EQ(keys.find("+290007") == std::string::npos, r.ungrabs)
         << "Escape reaches the guest unless it ungrabs: " << keys;
   }
   qelGlobals.disableHotkeyEscape = false;
   memcpy(qelGlobals.hotKeyGroups, ctrlAlt.pair, 4);
}

} // namespace
