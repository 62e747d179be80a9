/*
 * qelKeyBindingTest.cpp --
 *
 *    The key-binding manager and the key hook on a real database: the
 *    defaults around the hot key, the hooked key list, bindings from the
 *    database, the UI taking over, the eat keys and the table limits.
 */
#include "qelVmdbFixture.h"

#include <string.h>

#include "../qelControlMgrInt.h"
#include "keyboard.h"

namespace qelvmdbtest {
namespace {

const uint32_t kSpace = 0x2C0007, kInsert = 0x490007, kDelete = 0x4C0007;
const uint32_t kKeypad0 = 0x620007, kKeypadDot = 0x630007, kEscape = 0x290007;
const uint32_t kF1 = 0x3A0007, kF2 = 0x3B0007;

const uint8_t *
Bytes(const QELInputMapping &m)
{
   return reinterpret_cast<const uint8_t *>(&m);
}

uint32_t
U32(const QELInputMapping &m, int off)
{
   const uint8_t *b = Bytes(m);
   return (uint32_t)b[off] | (uint32_t)b[off + 1] << 8 | (uint32_t)b[off + 2] << 16 |
          (uint32_t)b[off + 3] << 24;
}

class KeyBindingTest : public QELVmdbFixture {
protected:
   void BeforePowerOn() override
   {
      qelGlobals.grabPrefs.allowKeyboardUngrab = true;
      Keyboard_InitHIDUsageMap();   /* the keyboard fills it at power-on */
   }
   std::vector<QELInputMapping> Records()
   {
      std::vector<QELInputMapping> out;
      QELInputMapping m;
      for (uint32_t i = 0; QELKeyBindingMgr_GetRecord(0, i, &m); i++) {
         out.push_back(m);
      }
      return out;
   }
   /* "type:trigger>send" of every record, the trigger of setQuote at 5. */
   std::vector<std::string> Summary()
   {
      std::vector<std::string> out;
      for (const QELInputMapping &m : Records()) {
         char buf[64];
         uint8_t type = Bytes(m)[0];
         if (type == QEL_MAPPING_SET_QUOTE) {
            snprintf(buf, sizeof buf, "quote:%x", U32(m, 5));
         } else if (type == QEL_MAPPING_ONE_TO_ONE) {
            snprintf(buf, sizeof buf, "map:%x>%x", U32(m, 1), U32(m, 5));
         } else if (type == QEL_MAPPING_NOTIFY_UI) {
            snprintf(buf, sizeof buf, "notify:%x", U32(m, 8));
         } else {
            snprintf(buf, sizeof buf, "send%d:%x>%x", type, U32(m, 8), U32(m, 21));
         }
         out.push_back(buf);
      }
      return out;
   }
};

TEST_F(KeyBindingTest, EmptyBindingsGiveTheHotKeyDefaults)
{
   ASSERT_TRUE(QELKeyBindingMgr_PowerOn());
   QELKeyBindingInfo info;
   QELKeyBindingMgr_GetInfo(&info);
   EXPECT_TRUE(info.defaultsInUse);
   char want[6][40];
   snprintf(want[0], 40, "quote:%x", kSpace);
   snprintf(want[1], 40, "send2:%x>%x", kInsert, kDelete);
   snprintf(want[2], 40, "send2:%x>%x", kKeypad0, kKeypadDot);
   snprintf(want[3], 40, "send2:%x>%x", kDelete, kDelete);
   snprintf(want[4], 40, "send2:%x>%x", kKeypadDot, kKeypadDot);
   snprintf(want[5], 40, "notify:%x", kEscape);
   std::vector<std::string> got = Summary();
   ASSERT_EQ(got.size(), 6u);
   for (int i = 0; i < 6; i++) {
      EXPECT_EQ(got[i], want[i]);
   }
   /* Insert sends Left Control and Left Alt with Delete. */
   std::vector<QELInputMapping> records = Records();
   const uint8_t *ins = Bytes(records[1]);
   EXPECT_EQ(ins[13], 1);   /* lControl */
   EXPECT_EQ(ins[15], 1);   /* lAlt */
   EXPECT_EQ(ins[14] + ins[16] + ins[17] + ins[18] + ins[19] + ins[20], 0);
   EXPECT_EQ(info.appliedCount, 6u);
}

TEST_F(KeyBindingTest, DisabledHotKeyInsertDropsItsBindings)
{
   ASSERT_TRUE(QELKeyBindingMgr_PowerOn());
   ASSERT_EQ(Set("hotkey/disableHotkeyInsert", "1"), 0);
   ASSERT_TRUE(WaitFor([&] { return Summary().size() == 4; })) << Summary().size();
   for (const std::string &s : Summary()) {
      EXPECT_EQ(s.find("490007>"), std::string::npos) << s;
   }
}

TEST_F(KeyBindingTest, KeyListHooksKeysAndLogsTheBadItem)
{
   QELInputMapping out[4];
   uint32_t scans[4], flags[4];
   uint32_t n = QELKeyHook_ParseList("0x3b,2;junk;0x3c,0xffff", out, 4, scans, flags);
   ASSERT_EQ(n, 2u);
   EXPECT_EQ(Count("KHBKL: Unable to parse keystring at: 'junk'"), 1);
   EXPECT_EQ(U32(out[0], 8), kF1);
   const uint8_t *f1 = Bytes(out[0]);
   EXPECT_EQ(f1[1], 4) << "Control is oneDownOtherDontCare";
   EXPECT_EQ(f1[2], 1);
   EXPECT_EQ(f1[3], 1);
   EXPECT_EQ(f1[4], 1);
   EXPECT_EQ(U32(out[1], 8), kF2);
   const uint8_t *f2 = Bytes(out[1]);
   EXPECT_EQ(f2[1], 0x80 | qelGlobals.hotKeyGroups[0]) << "F2 takes the hot key's conditions";
   EXPECT_EQ(scans[1], 0x3cu);
   EXPECT_EQ(flags[1], 0xffffu);
}

TEST_F(KeyBindingTest, KeyListInTheDatabaseJoinsTheDefaults)
{
   ASSERT_EQ(Set("uiHookedKeys/keylist", "0x3b,2;junk;0x3c,0xffff"), 0);
   ASSERT_TRUE(QELKeyBindingMgr_PowerOn());
   char f1[40], f2[40];
   snprintf(f1, sizeof f1, "notify:%x", kF1);
   snprintf(f2, sizeof f2, "notify:%x", kF2);
   std::vector<std::string> got = Summary();
   ASSERT_GE(got.size(), 2u);
   EXPECT_EQ(got[0], f1);
   EXPECT_EQ(got[1], f2);
   ASSERT_EQ(Set("uiHookedKeys/keylist", "0x3b,2"), 0);
   ASSERT_TRUE(WaitFor([&] { return Summary().size() == 7; })) << Summary().size();
}

TEST_F(KeyBindingTest, DatabaseBindingsReplaceTheDefaults)
{
   ASSERT_TRUE(QELKeyBindingMgr_PowerOn());
   std::string b = "keyboard/keyBindings/#1/";
   ASSERT_EQ(SetAll({{b + "action", "sendGuestKeys"},
                     {b + "keyBinding/control", "oneDownOtherDontCare"},
                     {b + "keyBinding/usagePage", "7"},
                     {b + "keyBinding/usageCode", "58"},
                     {b + "action/sendGuestKeys/lAlt", "1"},
                     {b + "action/sendGuestKeys/usagePage", "7"},
                     {b + "action/sendGuestKeys/usageCode", "76"}}), 0);
   ASSERT_TRUE(WaitFor([&] { return Summary().size() == 1; })) << Summary().size();
   char want[40];
   snprintf(want, sizeof want, "send2:%x>%x", kF1, kDelete);
   EXPECT_EQ(Summary()[0], want);
   std::vector<QELInputMapping> records = Records();
   EXPECT_EQ(Bytes(records[0])[1], 4);
   QELKeyBindingInfo info;
   QELKeyBindingMgr_GetInfo(&info);
   EXPECT_FALSE(info.defaultsInUse);
}

TEST_F(KeyBindingTest, ClearInputMappingsStopsDatabaseReads)
{
   ASSERT_TRUE(QELKeyBindingMgr_PowerOn());
   QELKeyBindingMgr_ClearMappings();
   QELInputMapping m;
   memset(&m, 0, sizeof m);
   uint8_t *b = reinterpret_cast<uint8_t *>(&m);
   b[0] = QEL_MAPPING_NOTIFY_UI;
   b[1] = b[2] = b[3] = b[4] = 1;
   b[5] = b[6] = b[7] = 3;
   b[8] = 7;
   b[10] = 0x3a;
   b[12] = 1;
   b[13] = 77;
   ASSERT_TRUE(QELKeyBindingMgr_AddMapping(&m));
   std::string k = "keyboard/keyBindings/#1/";
   ASSERT_EQ(SetAll({{k + "action", "setQuote"}, {k + "keyBinding/usageCode", "44"}}), 0);
   Drain();
   std::vector<std::string> got = Summary();
   ASSERT_EQ(got.size(), 1u);
   char want[40];
   snprintf(want, sizeof want, "notify:%x", kF1);
   EXPECT_EQ(got[0], want);
   QELKeyBindingInfo info;
   QELKeyBindingMgr_GetInfo(&info);
   EXPECT_FALSE(info.databaseMode);
}

TEST_F(KeyBindingTest, EatKeysBooleansSetTheMask)
{
   ASSERT_EQ(SetAll({{"keyboard/eatKeys/lControl", "1"}, {"keyboard/eatKeys/rGui", "1"}}), 0);
   ASSERT_TRUE(QELKeyBindingMgr_PowerOn());
   QELKeyBindingInfo info;
   QELKeyBindingMgr_GetInfo(&info);
   EXPECT_EQ(info.eatKeys, 0x01 | 0x80);
   ASSERT_EQ(Set("keyboard/eatKeys/lAlt", "1"), 0);
   ASSERT_TRUE(WaitFor([&] {
      QELKeyBindingMgr_GetInfo(&info);
      return info.eatKeys == (0x01 | 0x80 | 0x04);
   }));
}

TEST_F(KeyBindingTest, RecordsBeyondTheCategoryLimitAreRefused)
{
   ASSERT_TRUE(QELKeyBindingMgr_PowerOn());
   QELKeyBindingMgr_ClearMappings();
   QELInputMapping m;
   memset(&m, 0, sizeof m);
   uint8_t *b = reinterpret_cast<uint8_t *>(&m);
   b[0] = QEL_MAPPING_ONE_TO_ONE;
   uint32_t accepted = 0;
   for (int i = 0; i < QEL_KEYBINDING_MAX_RECORDS + 5; i++) {
      b[3] = (uint8_t)i;
      accepted += QELKeyBindingMgr_AddMapping(&m) ? 1 : 0;
   }
   EXPECT_EQ(accepted, (uint32_t)QEL_KEYBINDING_MAX_RECORDS);
   EXPECT_EQ(Count("QELKeyBindingMgr: Category 0 is full"), 5);
}

TEST_F(KeyBindingTest, MoreThanAHundredHookedKeysAreRefused)
{
   std::string list;
   for (int i = 0; i < 105; i++) {
      list += "0x3b,2;";
   }
   static QELInputMapping out[QEL_KEYHOOK_MAX_KEYS];
   uint32_t scans[QEL_KEYHOOK_MAX_KEYS], flags[QEL_KEYHOOK_MAX_KEYS];
   EXPECT_EQ(QELKeyHook_ParseList(list.c_str(), out, QEL_KEYHOOK_MAX_KEYS, scans, flags),
             (uint32_t)QEL_KEYHOOK_MAX_KEYS);
   EXPECT_EQ(Count("KHBKL: Too many hooked keys"), 5);
}

/*
 * The control commands that change what the defaults hang on make them
 * follow: SetHotkey with its new hot key, SetGUIKeyUpDelay with the hot
 * key as it stands when the command arrives.
 */
struct ControlSlotRow {
   const char *name;
   void (*send)(const QELResponseCallbacks &cb);
};

const uint8_t kShiftOnly[4] = { 0, 0x16, 0, 0 };   /* control, shift, alt, gui */

const ControlSlotRow kControlSlotRows[] = {
   { "SetHotkey",
     [](const QELResponseCallbacks &cb) {
        const uint8_t wire[4] = { 1, 1, 4, 1 };   /* control, alt, shift, gui */
        cb.setHotkey(nullptr, wire);
     } },
   { "SetGUIKeyUpDelay",
     [](const QELResponseCallbacks &cb) {
        memcpy(qelGlobals.hotKeyGroups, kShiftOnly, 4);
        cb.setGUIKeyUpDelay(nullptr, 250);
     } },
};

class ControlSlotTest : public KeyBindingTest,
                        public ::testing::WithParamInterface<ControlSlotRow> {};

TEST_P(ControlSlotTest, DefaultsFollowTheHotKey)
{
   ASSERT_TRUE(QELKeyBindingMgr_PowerOn());
   /* Raw conditions in record order control, alt, shift, gui: only shift is held. */
   const uint8_t want[4] = { 0x80, 0x80, 0x80 | 0x16, 0x80 };
   ASSERT_FALSE(Records().empty());
   ASSERT_NE(memcmp(Bytes(Records()[0]) + 1, want, 4), 0) << "starts with another hot key";
   QELResponseCallbacks cb;
   QELControlMgrFillCallbacks(&cb);
   GetParam().send(cb);
   std::vector<QELInputMapping> records = Records();
   ASSERT_EQ(records.size(), 6u);
   for (const QELInputMapping &m : records) {
      EXPECT_EQ(memcmp(Bytes(m) + 1, want, 4), 0) << Summary()[&m - &records[0]];
   }
}

INSTANTIATE_TEST_SUITE_P(Rows, ControlSlotTest, ::testing::ValuesIn(kControlSlotRows),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace qelvmdbtest
