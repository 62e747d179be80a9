/*
 * Key translation tables: HID usages, ASCII, VNC keysyms, X key codes
 * and the host layout detectors.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keyboard.h"
#include "testSupport.h"

namespace {

// The lookups under test read tables that the two init calls fill. gtest runs the suite setup
// once, before the first test of this fixture, so a test of these lookups belongs here as TEST_F
// and not in a plain TEST.
class HIDKeymap : public ::testing::Test {
protected:
   static void SetUpTestSuite()
   {
      Keyboard_InitHIDUsageMap();
      Keyboard_InitAsciiMap();
   }
};

// Packs a usage the way the keyboard functions take it, page in the low 16 bits and usage in the
// high 16: Usage(7, 0x04) is 0x00040007.
uint32_t Usage(uint16_t page, uint16_t usage)
{
   return page | ((uint32_t)usage << 16);
}

// Covers the three pages that have rows (7, 12 and 1) and the ways to miss: a usage without a row,
// a usage beyond the keyboard page's range, and a page with no table. Each miss must give 0. Scan
// codes with an E0 prefix are written as 0x100 plus the code, so keypad enter is 0x11c where the
// main one is 0x1c.
TEST_F(HIDKeymap, UsageToScancodeOnEachPage)
{
   struct Row {
      const char *what;
      uint32_t usage;
      uint16_t scan;
   } rows[] = {
      {"keyboard a", Usage(7, 0x04), 0x1e},
      {"keyboard enter", Usage(7, 0x28), 0x1c},
      {"later row wins for print screen", Usage(7, 0x46), 0x137},
      {"later row wins for pause", Usage(7, 0x48), 0x100},
      {"keypad enter is E0-prefixed", Usage(7, 0x58), 0x11c},
      {"right GUI", Usage(7, 0xe7), 0x15c},
      {"keyboard usage above 0xff", Usage(7, 0x100), 0},
      {"unused keyboard usage", Usage(7, 0x03), 0},
      {"consumer mute", Usage(12, 0xe2), 0x120},
      {"consumer last row", Usage(12, 0x22a), 0x166},
      {"consumer unknown", Usage(12, 0x1), 0},
      {"system power", Usage(1, 0x81), 0x15e},
      {"system wake", Usage(1, 0x83), 0x163},
      {"system unknown", Usage(1, 0x84), 0},
      {"other page", Usage(9, 0x04), 0},
   };
   for (const Row &row : rows) {
      EXPECT_EQ(Keyboard_HIDUsageToScancode(row.usage), row.scan) << row.what;
   }
}

// The reverse table holds one usage per scan code, so where several usages share a code the order
// of filling decides. System rows give way to keyboard rows, and consumer rows come last. Going
// there and back need not return the same usage: system power gives 0x15e, but 0x15e gives the
// keyboard page's 0x66.
TEST_F(HIDKeymap, ScancodeToUsageAppliesPagesInOrder)
{
   // The last rows pin the limits: 0x1fe is within the table but has no usage, 0x200 is the first
   // code past its end, and both must give 0.
   struct Row {
      const char *what;
      uint16_t scan;
      uint32_t usage;
   } rows[] = {
      {"a", 0x1e, Usage(7, 0x04)},
      {"0x2b is always backslash", 0x2b, Usage(7, 0x31)},
      {"0x76 takes the last keyboard row", 0x76, Usage(7, 0x94)},
      {"consumer rows are applied last", 0x120, Usage(12, 0xe2)},
      {"system page where only it has the code", 0x163, Usage(1, 0x83)},
      {"keyboard power replaces system power", 0x15e, Usage(7, 0x66)},
      {"pause", 0x100, Usage(7, 0x48)},
      {"zero", 0, 0},
      {"unset", 0x1fe, 0},
      {"out of range", 0x200, 0},
   };
   for (const Row &row : rows) {
      EXPECT_EQ(Keyboard_ScancodeToHIDUsage(row.scan), row.usage) << row.what;
   }
}

TEST_F(HIDKeymap, AsciiTable)
{
   // Letters run on from 4, so Z is 4 + 25 = 29. Digits run from 30 for 1 to 38 for 9, with 0
   // after them at 0x27 (39). Characters that share a key, such as 0 and the closing parenthesis,
   // differ only in the shift flag.
   struct Row {
      char ch;
      uint16_t usage;
      bool shift;
   } rows[] = {
      {'a', 4, false}, {'Z', 29, true}, {'1', 30, false}, {'9', 38, false},
      {'0', 0x27, false}, {')', 0x27, true}, {'@', 0x1f, true}, {'\n', 0x28, false},
      {'\r', 0x28, false}, {'\t', 0x2b, false}, {' ', 0x2c, false}, {'\\', 0x31, false},
      {'|', 0x31, true}, {'"', 0x34, true}, {'~', 0x35, true}, {'?', 0x38, true},
   };
   for (const Row &row : rows) {
      uint32_t usage = 0;
      // Starts out as the opposite of the expected value, so a lookup that never writes the flag
      // fails the check.
      bool shift = !row.shift;
      ASSERT_TRUE(Keyboard_AsciiToHIDUsage((uint8_t)row.ch, &usage, &shift)) << row.ch;
      EXPECT_EQ(usage, Usage(7, row.usage)) << row.ch;
      EXPECT_EQ(shift, row.shift) << row.ch;
   }
   // Both output pointers may be null, on a miss as here and on a hit as in the check after the
   // loop.
   for (uint8_t ch : {(uint8_t)0, (uint8_t)0x7f, (uint8_t)0x80, (uint8_t)0xe9}) {
      EXPECT_FALSE(Keyboard_AsciiToHIDUsage(ch, nullptr, nullptr)) << (int)ch;
   }
   EXPECT_TRUE(Keyboard_AsciiToHIDUsage('x', nullptr, nullptr));
}

TEST_F(HIDKeymap, EveryTypedCharacterRoundTripsToAScanCode)
{
   /* Each printable character types a key the guest knows. */
   for (int ch = 0x20; ch < 0x7f; ch++) {
      uint32_t usage = 0;
      // ASSERT rather than EXPECT: without a usage the scan code check below would only look up 0.
      ASSERT_TRUE(Keyboard_AsciiToHIDUsage((uint8_t)ch, &usage, nullptr)) << ch;
      EXPECT_NE(Keyboard_HIDUsageToScancode(usage), 0) << ch;
   }
}

TEST(VNCKeymap, BuiltInTablesHaveTheirRows)
{
   VNCKeymap *map = VNCKeymap_Create();
   ASSERT_NE(map, nullptr);
   // 172 is 106 base rows, 48 shifted rows without their 0, 0 row, and 18 extra rows. Adding a row
   // to a built-in list means changing these numbers too.
   EXPECT_EQ(map->keysymToScanLen, 172u);
   EXPECT_EQ(map->baseScanToKeysymLen, 106u);
   EXPECT_EQ(map->shiftScanToKeysymLen, 49u);
   /* Each ends with its 0, 0 row, which sorts first. */
   EXPECT_EQ(map->keysymToScan[0].keysym, 0u);
   EXPECT_EQ(map->baseScanToKeysym[0].scanCode, 0);
   EXPECT_EQ(map->shiftScanToKeysym[0].scanCode, 0);
   // Strictly rising keysyms show two things the binary search needs: the table is sorted, and no
   // keysym appears twice, since with duplicates bsearch may return either row.
   for (uint32_t i = 1; i < map->keysymToScanLen; i++) {
      EXPECT_LT(map->keysymToScan[i - 1].keysym, map->keysymToScan[i].keysym) << i;
   }
   VNCKeymap_Destroy(map);
}

// Shifted and plain keysyms share one table towards scan codes, so both a and A give 0x1e. The way
// back needs the Shift state to tell them apart, and falls back to the plain keysym for a key
// without a shifted row, as keypad 7 shows.
TEST(VNCKeymap, KeysymAndScancodeLookups)
{
   VNCKeymap *map = VNCKeymap_Create();
   ASSERT_NE(map, nullptr);
   struct Row {
      const char *what;
      uint32_t keysym;
      uint16_t scan;
   } toScan[] = {
      {"a", 0x61, 0x1e}, {"A", 0x41, 0x1e}, {"Escape", 0xff1b, 0x1},
      {"Meta_L from the extra rows", 0xffe7, 0x38}, {"KP_Home", 0xffb7, 0x47},
      {"Pause", 0xff13, 0x100}, {"Break", 0xff6b, 0x100}, {"ISO_Left_Tab", 0xfe20, 0xf},
      {"Delete", 0xffff, 0x153}, {"unknown", 0x1234, 0}, {"zero", 0, 0},
   };
   for (const Row &row : toScan) {
      EXPECT_EQ(VNCKeymap_KeysymToScancode(map, row.keysym), row.scan) << row.what;
   }
   struct Back {
      const char *what;
      uint16_t scan;
      bool shift;
      uint32_t keysym;
   } toKeysym[] = {
      {"a shifted", 0x1e, true, 0x41}, {"a plain", 0x1e, false, 0x61},
      {"keypad 7 without a shifted row", 0x47, true, 0xff95},
      {"keypad 7 plain", 0x47, false, 0xff95}, {"tab shifted", 0xf, true, 0xfe20},
      {"cursor up", 0x148, false, 0xff52}, {"no such code", 0x55, false, 0},
      {"no such code shifted", 0x55, true, 0},
   };
   for (const Back &row : toKeysym) {
      EXPECT_EQ(VNCKeymap_ScancodeToKeysym(map, row.scan, row.shift), row.keysym)
         << row.what;
   }
   VNCKeymap_Destroy(map);
}

TEST(VNCKeymap, LoadsADictionaryFile)
{
   nvltest::TempDir dir;
   std::string path = dir.Join("de104");
   // The rows mix the number forms a file may use: hex, decimal (121 and 44) and octal, where 014
   // is 12 or 0x0c. 0x1000c is scan code 0x0c with the Shift mark. The last two rows claim the
   // same key, 0x03, to test which one wins.
   ASSERT_TRUE(nvltest::WriteFile(path, "0x7a = \"0x15\"\n"
                                        "121 = \"44\"\n"
                                        "0xdf = \"014\"\n"
                                        "0x63 = \"0\"\n"
                                        "0x3f = \"0x1000c\"\n"
                                        "0xe9 = \"0x03\"\n"
                                        "0x32 = \"0x03\"\n"));
   VNCKeymap *map = VNCKeymap_CreateFromFile(path.c_str());
   ASSERT_NE(map, nullptr);
   // All seven rows count, the one with scan code 0 included: it is left out of the scan code
   // tables but not of this one.
   EXPECT_EQ(map->keysymToScanLen, 7u);
   EXPECT_EQ(VNCKeymap_KeysymToScancode(map, 0x7a), 0x15);
   EXPECT_EQ(VNCKeymap_KeysymToScancode(map, 121), 44);
   EXPECT_EQ(VNCKeymap_KeysymToScancode(map, 0xdf), 014);
   EXPECT_EQ(VNCKeymap_KeysymToScancode(map, 0x3f), 0x0c);
   /* A bad row stays, logged. */
   EXPECT_EQ(VNCKeymap_KeysymToScancode(map, 0x63), 0);
   /*
    * Back from scan codes: the Shift mark picks the table, the first row
    * of a key wins, and a letter without a Shift row takes its upper case.
    */
   struct Back {
      uint16_t scan;
      bool shift;
      uint32_t keysym;
   } back[] = {
      {0x15, false, 0x7a}, {0x15, true, 0x5a},  {0x0c, false, 0xdf},
      {0x0c, true, 0x3f},  {0x03, false, 0xe9}, {0x03, true, 0xc9},
      {0x1e, false, 0},    {44, false, 121},    {44, true, 89},
   };
   // 0x03 gives 0xe9, which stands before 0x32 in the file, and with Shift its upper case 0xc9.
   // 0x0c has a marked row, so Shift gives 0x3f. 0x1e is not in the file and gives 0, with no
   // fallback to the US rows.
   for (const Back &b : back) {
      EXPECT_EQ(VNCKeymap_ScancodeToKeysym(map, b.scan, b.shift), b.keysym)
         << std::hex << b.scan << " " << b.shift;
   }
   VNCKeymap_Destroy(map);

   // A null path and a file that cannot be loaded both give null instead of a map with no rows.
   EXPECT_EQ(VNCKeymap_CreateFromFile(nullptr), nullptr);
   EXPECT_EQ(VNCKeymap_CreateFromFile(dir.Join("missing").c_str()), nullptr);
}

/*
 * A key's keysym in a state: Shift, Caps Lock on letters (Shift with Lock
 * the lower case), Num Lock on the keypad (Shift with Num Lock the cursor
 * keys); the Windows and Menu keys as viewers send them.
 */
TEST(VNCKeymap, KeysymsInAState)
{
   VNCKeymap *us = VNCKeymap_Create();
   ASSERT_NE(us, nullptr);
   nvltest::TempDir dir;
   std::string path = dir.Join("azerty");
   /* a on the key of q, with neither a Shift row nor one for Shift's digit. */
   ASSERT_TRUE(nvltest::WriteFile(path, "0x61 = \"0x10\"\n0x26 = \"0x02\"\n"));
   VNCKeymap *file = VNCKeymap_CreateFromFile(path.c_str());
   ASSERT_NE(file, nullptr);
   // Single bits, combined with | in the rows below.
   const uint32_t S = KEYBOARD_STATE_SHIFT, L = KEYBOARD_STATE_LOCK, N = KEYBOARD_STATE_NUMLOCK,
                  G = KEYBOARD_STATE_LEVEL3;
   // Shift acts twice: it first picks the table, then changes what a lock does. With Shift and
   // Caps Lock the lookup gives A and the lock turns it back into a. On the keypad Shift and Num
   // Lock cancel out, so 0x4f gives 0xff9c with neither or both and 0xffb1 with just one. Keypad
   // plus has no cursor meaning and stays 0xffab.
   struct Row {
      const char *what;
      const VNCKeymap *map;
      uint16_t scan;
      uint32_t state;
      uint32_t keysym;
   } rows[] = {
      {"a", us, 0x1e, 0, 'a'},
      {"a with Shift", us, 0x1e, S, 'A'},
      {"a with Caps Lock", us, 0x1e, L, 'A'},
      {"a with Shift and Caps Lock", us, 0x1e, S | L, 'a'},
      {"1 with Caps Lock", us, 0x02, L, '1'},
      {"a with AltGr: no third level", us, 0x1e, G, 'a'},
      {"keypad 1", us, 0x4f, 0, 0xff9c},
      {"keypad 1 with Num Lock", us, 0x4f, N, 0xffb1},
      {"keypad 1 with Shift", us, 0x4f, S, 0xffb1},
      {"keypad 1 with Num Lock and Shift", us, 0x4f, N | S, 0xff9c},
      {"keypad decimal point with Num Lock", us, 0x53, N, 0xffae},
      {"keypad 0 with Num Lock", us, 0x52, N, 0xffb0},
      {"keypad plus with Num Lock", us, 0x4e, N, 0xffab},
      {"left Windows key", us, 0x15b, 0, 0xffeb},
      {"right Windows key", us, 0x15c, 0, 0xffec},
      {"Menu key", us, 0x15d, 0, 0xff67},
      {"file letter", file, 0x10, 0, 'a'},
      {"file letter with Shift: its upper case", file, 0x10, S, 'A'},
      {"file letter with Caps Lock", file, 0x10, L, 'A'},
      {"file letter with Shift and Caps Lock", file, 0x10, S | L, 'a'},
      {"file sign with Shift: no upper case", file, 0x02, S, '&'},
      {"a key the file does not name", file, 0x1e, 0, 0},
   };
   for (const Row &row : rows) {
      EXPECT_EQ(VNCKeymap_KeysymInState(row.map, row.scan, row.state), row.keysym) << row.what;
   }
   /* F21 and F22 still name the Windows keys coming back. */
   EXPECT_EQ(VNCKeymap_KeysymToScancode(us, 0xffd2), 0x15b);
   // Two keysyms lead to this scan code, but the way back gives 0xffeb alone, as the rows above
   // check.
   EXPECT_EQ(VNCKeymap_KeysymToScancode(us, 0xffeb), 0x15b);
   VNCKeymap_Destroy(file);
   VNCKeymap_Destroy(us);
}

// Both tables are indexed by X key code, and the same code can mean different keys: 111 is 0x137
// in the xkb table but 0x148 in the evdev one. Choosing the wrong table therefore gives wrong keys
// rather than none.
TEST(XKeymapTables, KeycodeTables)
{
   const uint16_t *xkb = XKeymap_XkbTable();
   const uint16_t *evdev = XKeymap_EvdevTable();
   struct Row {
      const char *what;
      const uint16_t *table;
      int keycode;
      uint16_t scan;
   } rows[] = {
      {"xkb escape", xkb, 9, 0x1}, {"xkb 96", xkb, 96, 88}, {"xkb home", xkb, 97, 0x147},
      {"xkb 120 is minus 8", xkb, 120, 112}, {"xkb 135", xkb, 135, 127},
      {"xkb pause", xkb, 110, 0x100}, {"xkb print", xkb, 111, 0x137},
      {"xkb 236", xkb, 236, 0x16c}, {"xkb unused", xkb, 8, 0}, {"xkb 255", xkb, 255, 0},
      {"evdev escape", evdev, 9, 0x1}, {"evdev 91", evdev, 91, 83},
      {"evdev 92 unused", evdev, 92, 0}, {"evdev 93", evdev, 93, 0x76},
      {"evdev 94", evdev, 94, 86}, {"evdev up", evdev, 111, 0x148},
      {"evdev pause", evdev, 127, 0x100}, {"evdev left GUI", evdev, 133, 0x15b},
      {"evdev 187", evdev, 187, 0xa}, {"evdev 246", evdev, 246, 0x157},
      {"evdev unused", evdev, 247, 0},
   };
   for (const Row &row : rows) {
      EXPECT_EQ(row.table[row.keycode], row.scan) << row.what;
   }
}

// The value is a run of NUL-terminated strings, and evdev has to match a whole one: evdevx does
// not count, nor does evdev without its NUL. It may be a later string than the first.
TEST(XKeymapTables, RulesNamesSelectEvdev)
{
   // The lengths are given because std::string would otherwise stop at the first NUL. They include
   // the literal's own closing NUL. What follows evdev matters as well: with 12 bytes left from
   // its start it is accepted, with 9 it is not.
   struct Row {
      const char *what;
      std::string value;
      bool evdev;
   } rows[] = {
      {"evdev rules", std::string("evdev\0pc105\0us\0\0\0", 18), true},
      {"xfree86 rules", std::string("base\0pc105\0us\0\0\0", 17), false},
      {"evdev as the model", std::string("base\0evdev\0us\0\0\0", 17), true},
      {"evdev too near the end", std::string("x\0evdev\0\0\0", 11), false},
      {"unterminated", std::string("evdev", 5), false},
      {"evdev prefix only", std::string("evdevx\0pc105\0us\0\0\0", 19), false},
      {"empty", std::string(), false},
   };
   for (const Row &row : rows) {
      EXPECT_EQ(XKeymap_RulesNamesAreEvdev(row.value.data(), row.value.size()), row.evdev)
         << row.what;
   }
}

/* Builds a keymap of one keysym pair per key code, starting at key code 8. */
struct HostKeymap {
   std::vector<uint32_t> syms;
   // Key always adds two keysyms, so this has to stay 2 for Detect to count the key codes
   // correctly.
   int per = 2;
   void Key(uint32_t a, uint32_t b = 0)
   {
      syms.push_back(a);
      syms.push_back(b);
   }
   // Key codes run from 8 up to the last key added: two keys give the range 8 to 9. The result is
   // null when no layout matches.
   const char *Detect() const
   {
      int count = (int)syms.size() / per;
      return XKeymap_DetectLayout(syms.data(), per, 8, 8 + count - 1);
   }
};

// Each row holds just the keys that tell a layout apart. Adding 0xffe9 and 0xffe7 turns a 101 name
// into 104. The order of the detectors shows where two could match: de101 wins over the US pair,
// and the US pair wins over 0xff23, which otherwise means jp106.
TEST(XKeymapTables, LayoutDetectors)
{
   struct Row {
      const char *expect;
      std::vector<std::pair<uint32_t, uint32_t>> keys;
   } rows[] = {
      {"us101", {{0x60, 0x7e}, {0x61, 0x41}}},
      {"us104", {{0x60, 0x7e}, {0xffe9, 0}, {0xffe7, 0}}},
      {"jp106", {{0xff23, 0}, {0x61, 0x41}}},
      {"jp109", {{0xff22, 0}, {0xffe9, 0}, {0xffe7, 0}}},
      {"us101", {{0x60, 0x7e}, {0xff23, 0}}},
      {"de101", {{0xdf, 0x3f}, {0x60, 0x7e}}},
      {"be101", {{0xb2, 0xb3}, {0xb5, 0xa3}}},
      {"be104", {{0xb2, 0xb3}, {0xb2, 0xb3}, {0xffe9, 0}, {0xffe7, 0}}},
      {"chfr101", {{0xa7, 0xb0}, {0xe8, 0xfc}}},
      {"chde101", {{0xa7, 0xb0}, {0xfc, 0xe8}}},
      {"dk101", {{0xbd, 0xa7}}},
      {"es101", {{0xa1, 0xbf}}},
      {"fr104", {{0x2a, 0xb5}, {0xffe9, 0}, {0xffe7, 0}}},
      {"gb101", {{0x60, 0xac}}},
      {"is101", {{0xfe, 0xde}}},
      {"it101", {{0xf9, 0xa7}}},
      {"no101", {{0x7c, 0xa7}}},
      {"pt101", {{0x7e, 0x5e}}},
      {"se101", {{0xa7, 0xbd}}},
   };
   // The two Swiss layouts share one pair and differ in the order of the other: 0xe8, 0xfc is chfr
   // and 0xfc, 0xe8 is chde. The Belgian detector counts matching keys, not different pairs, so
   // be104 passes with the same pair twice.
   for (const Row &row : rows) {
      HostKeymap map;
      for (const auto &key : row.keys) {
         map.Key(key.first, key.second);
      }
      const char *got = map.Detect();
      EXPECT_STREQ(got, row.expect);
   }
   // Plain letters are common to many layouts and must not select one.
   HostKeymap none;
   none.Key(0x61, 0x41);
   EXPECT_EQ(none.Detect(), nullptr);
   /* One (0xa7, 0xb0) key alone is not Swiss. */
   HostKeymap half;
   half.Key(0xa7, 0xb0);
   EXPECT_EQ(half.Detect(), nullptr);
   /* Pair detectors need two keysyms per key code. */
   std::vector<uint32_t> single = {0x60, 0x7e};
   // The array holds the same two values as the US pair, but with one keysym per code they lie on
   // key codes 8 and 9 and so form no pair.
   EXPECT_EQ(XKeymap_DetectLayout(single.data(), 1, 8, 9), nullptr);
}

} // namespace
