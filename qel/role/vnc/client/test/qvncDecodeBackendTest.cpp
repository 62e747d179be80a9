/*
 * qvncDecodeBackendTest.cpp --
 *
 *    Golden bytes of the client messages: SetEncodings with its drop
 *    rules, pointer scaling and buttons, keysyms with shift, grab,
 *    selection and multi-monitor requests.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "decodeDriver.h"
#include "keyboard.h"
#include "rfbScriptServer.h"

using namespace nvltest;

namespace {

// The order counts as much as the values: SetEncodings() below joins the ids in this order and the
// result is compared byte for byte with what the decoder wrote. An id added to the decoder's list
// has to be added here at the same place. The standard negative ids are cast so that they keep
// their two's complement form on the wire.
const uint32_t kAllEncodings[] = {
   0x4C564E00, 0x4C564E7D, 0x4C564E64, (uint32_t)-239, (uint32_t)-314, (uint32_t)-240,
   0x4C564E65, 0x4C564E66, 0x4C564E67, 0x4C564E68, 0x4C564E69, 0x4C564E7B,
   0x4C564E80, (uint32_t)-260, (uint32_t)-26, (uint32_t)-223, 0x4C564E13, 1,
   0x4C564E7F, 6, 0, 0x4C564E7A, 0x4C564E82, 0x4C564E7C, 0x4C564E16, 0x4C564E17,
};

// Builds the expected message by leaving out ids rather than listing them, so a row names just
// what its settings exclude. An id in `drop` that is not in the table has no effect, and an empty
// `drop` yields all 26 ids.
std::string
SetEncodings(const std::vector<uint32_t> &drop)
{
   std::string ids;
   uint32_t n = 0;
   for (uint32_t id : kAllEncodings) {
      bool dropped = false;
      for (uint32_t d : drop) {
         dropped |= d == id;
      }
      if (!dropped) {
         ids += RfbU32(id);
         n++;
      }
   }
   // The count is that of the ids kept, so it has to be written after the loop. With the default
   // row's single drop it is 25, giving 4 + 4 * 25 = 104 bytes.
   return std::string("\x02\x00", 2) + RfbU16(n) + ids;
}

// The length field covers the whole message, header included: 1 type byte, 1 subtype byte, 2
// length bytes and 4 capability bytes make 8.
std::string
Caps(uint32_t caps)
{
   return std::string("\x7f\x00", 2) + RfbU16(8) + RfbU32(caps);
}

/* A decoder past ServerInit at 1920 x 1080, having read `extra` from the server. */
struct Session {
   RfbScriptServer server;
   DecodeDriver drv;
   // Returns true once the decoder has read the ServerInit name and still reports success. `extra`
   // goes out right behind ServerInit, so capabilities or cut text given there take part in the
   // same Run() and are in effect when a test begins to send.
   bool Open(const QVNCDecoderSettings &s, const std::string &extra = "")
   {
      std::vector<RfbStep> script = {RfbSend(RfbServerInit(1920, 1080, RfbPixelFormat32(), "x"))};
      if (!extra.empty()) {
         script.push_back(RfbSend(extra));
      }
      // The order of the two operands matters: the server has to be started before its port is
      // asked for, and a failed start skips the connect.
      if (!server.Start(script) || !drv.Connect(server.Port(), s, nullptr, false)) {
         return false;
      }
      drv.Run(5000);
      return drv.Status() == QVNC_SUCCESS && drv.nameSeen;
   }
   /* The bytes `send` makes the decoder write. */
   std::string Sent(const std::function<void(QVNCDecoder *)> &send)
   {
      // Takes the difference in length around the call, so the greeting and earlier messages don't
      // count. Nothing runs the decoder in between, hence the bytes seen are those written during
      // the call itself.
      size_t before = drv.sent.size();
      send(drv.decoder);
      return drv.sent.substr(before);
   }
};

// `dropped` is the full list against kAllEncodings, not the change from the defaults. That is why
// -314 is repeated in the rows that leave cursor-with-alpha off and is missing from the one that
// allows it.
struct EncodingsRow {
   const char *name;
   std::function<void(QVNCDecoderSettings &)> set;
   std::vector<uint32_t> dropped;
};

TEST(QVNCDecodeBackend, SetEncodingsDropsWhatSettingsExclude)
{
   const EncodingsRow rows[] = {
      {"Defaults", [](QVNCDecoderSettings &) {}, {(uint32_t)-314}},
      {"OptimizeForLocalHostKeepsRaw",
       [](QVNCDecoderSettings &s) { s.config.optimizeForLocalHost = true; },
       {(uint32_t)-314, 6, 0x4C564E13, 0x4C564E7B}},
      {"NoRawRect", [](QVNCDecoderSettings &s) { s.encodingDisabled[0] = 1; },
       {(uint32_t)-314, 0}},
      {"NoCursorRow", [](QVNCDecoderSettings &s) { s.encodingDisabled[5] = 1; },
       {(uint32_t)-314, (uint32_t)-239}},
      {"ClientZlibNotAllowed",
       [](QVNCDecoderSettings &s) { s.config.allowClientZlibRect = false; },
       {(uint32_t)-314, 6}},
      {"SoftwareCursor", [](QVNCDecoderSettings &s) { s.config.softwareCursor = true; },
       {(uint32_t)-314, 0x4C564E64}},
      {"NoServerPush", [](QVNCDecoderSettings &s) { s.config.noServerPush = true; },
       {(uint32_t)-314, 0x4C564E7B}},
      {"CursorWithAlphaAllowedXCursorNot",
       [](QVNCDecoderSettings &s) {
          s.config.allowCursorWithAlpha = true;
          s.config.allowXCursor = false;
       },
       {(uint32_t)-240}},
   };
   for (const EncodingsRow &row : rows) {
      // Each row starts from fresh default settings and a new session, so one row's change can't
      // leak into the next.
      QVNCDecoderSettings s = DecodeDriver::DefaultSettings();
      row.set(s);
      Session ss;
      ASSERT_TRUE(ss.Open(s)) << row.name;
      // After the encodings the decoder asks for the first picture: type 3, incremental 0, origin
      // 0,0 and the full 1920 x 1080. Comparing all of `sent` also proves that nothing else was
      // written in the meantime.
      std::string expect = SetEncodings(row.dropped) + std::string("\x03\x00\x00\x00\x00\x00", 6) +
                           RfbU16(1920) + RfbU16(1080);
      EXPECT_EQ(Hex(ss.drv.sent), Hex(expect)) << row.name;
   }
}

// The length of 24 counts the 4 header bytes, four 32-bit coordinates and two 16-bit fields. In
// the rows below an absolute event carries 1 and 0xffffffff in the relative pair, while a relative
// one carries 0 in the absolute pair.
std::string
NVLPointer(uint32_t ax, uint32_t ay, uint32_t rx, uint32_t ry, uint16_t wheel, uint16_t flags)
{
   return std::string("\x7f\x01", 2) + RfbU16(24) + RfbU32(ax) + RfbU32(ay) + RfbU32(rx) +
          RfbU32(ry) + RfbU16(wheel) + RfbU16(flags);
}

// `bytes` is the complete output for the event; an empty string means the event has to be
// swallowed, though the call still reports success.
struct PointerRow {
   const char *name;
   bool extensions;      /* adopted connection: extension pointer events */
   uint32_t caps;        /* ServerCaps sent by the server, 0 for none */
   QVNCPointerEvent event;
   std::string bytes;
};

TEST(QVNCDecodeBackend, PointerEventsScaleAndMapButtons)
{
   // Absolute positions land on the centre of a pixel in a range of 0 to 65535. For x = 0 that is
   // 1 * 65535 / 3840 = 17, for x = 1919 it is 3839 * 65535 / 3840 = 65517, and for y = 0 it is
   // 65535 / 2160 = 30. Positions outside the screen give the same values as its edge pixels.
   // Button bits 0x2 and 0x4 trade places, so 0x5 becomes 0x3. On the plain protocol the wheel
   // turns into button bits: 0x8 for up, 0x10 for down. PointerEvent2 does none of this and keeps
   // sign, buttons and wheel.
   const PointerRow rows[] = {
      {"AbsoluteNearRightEdge", true, 0, {true, 1919, 0, 0, 0, 0},
       NVLPointer(65517, 30, 1, 0xffffffff, 0, 0)},
      {"AbsoluteNegative", true, 0, {true, -5, 1079, 0, 0, 0},
       NVLPointer(17, 65504, 1, 0xffffffff, 0, 0)},
      {"AbsolutePastTheEdgeClamps", true, 0, {true, 5000, 5000, 0, 0, 0},
       NVLPointer(65517, 65504, 1, 0xffffffff, 0, 0)},
      {"ButtonsSwapMiddleAndRight", true, 0, {true, 0, 0, 0x2, 0, 0},
       NVLPointer(17, 30, 1, 0xffffffff, 0, 0x4)},
      {"WheelIsNegated", true, 0, {true, 0, 0, 0x5, 1, 0},
       NVLPointer(17, 30, 1, 0xffffffff, 0xffff, 0x3)},
      {"RelativeFlipsY", true, 0, {false, 3, 4, 0, 0, 0},
       NVLPointer(0, 0, 3, 0xfffffffc, 0, 0)},
      {"PlainAbsoluteWithMiddle", false, 0, {true, 10, 20, 0x2, 0, 0},
       std::string("\x05\x04", 2) + RfbU16(10) + RfbU16(20)},
      {"PlainWheelUp", false, 0, {true, 1, 2, 0x1, 1, 0},
       std::string("\x05\x09", 2) + RfbU16(1) + RfbU16(2)},
      {"PlainWheelDown", false, 0, {true, 1, 2, 0x4, -1, 0},
       std::string("\x05\x12", 2) + RfbU16(1) + RfbU16(2)},
      {"PlainRelativeIsDropped", false, 0, {false, 1, 2, 0, 0, 0}, ""},
      {"PointerEvent2PassesFieldsThrough", false, 0x4, {false, -2, 3, 0x10, -1, 2},
       std::string("\x7f\x02\x00\x13\x00", 5) + RfbU32((uint32_t)-2) + RfbU32(3) + RfbU32(0x10) +
          "\xff\x02"},
   };
   for (const PointerRow &row : rows) {
      QVNCDecoderSettings s = DecodeDriver::DefaultSettings();
      s.assumeExtensions = row.extensions;
      Session ss;
      // Capabilities of 0 mean that no ServerCaps message is sent at all, which is not the same as
      // sending one with an empty mask.
      ASSERT_TRUE(ss.Open(s, row.caps ? Caps(row.caps) : "")) << row.name;
      std::string got = ss.Sent([&](QVNCDecoder *d) {
         EXPECT_EQ(QVNCDecode_SendPointerEvent(d, &row.event), QVNC_SUCCESS);
      });
      EXPECT_EQ(Hex(got), Hex(row.bytes)) << row.name;
   }
}

/*
 * A few keys of a German keyboard whose second group is a US one, its
 * locks applied as the keymaps apply them: eacute without a shifted row
 * on 0x27, AltGr (ISO_Level3_Shift) on 0x138, Num_Lock, KP_End (KP_1
 * with Num Lock) on 0x4f, z (y in the US group) on 0x15, ISO_Next_Group
 * on 0x15d.
 */
uint32_t
FakeKeymap(void *, uint16_t scanCode, uint32_t state)
{
   // The state word holds flag bits at the bottom and the keyboard group from QVNC_KEY_GROUP_SHIFT
   // upwards, so the group is compared after shifting the flags away.
   bool shifted = (state & QVNC_KEY_SHIFT) != 0;
   bool us = (state >> QVNC_KEY_GROUP_SHIFT) == 1;
   struct Key {
      uint16_t scan;
      uint32_t plain, shifted, level3;
   } keys[] = {
      {0x1e, 'a', 'A', 'a'},          {0x2a, 0xffe1, 0xffe1, 0xffe1},
      {0x36, 0xffe2, 0xffe2, 0xffe2}, {0x3a, 0xffe5, 0xffe5, 0xffe5},
      {0x27, 0xe9, 0xe9, 0xe9},       {0x02, '1', '!', '1'},
      {0x10, 'q', 'Q', '@'},          {0x138, 0xfe03, 0xfe03, 0xfe03},
      {0x45, 0xff7f, 0xff7f, 0xff7f}, {0x4f, 0xff9c, 0xff9c, 0xff9c},
      {0x15, 'z', 'Z', 'z'},          {0x15d, 0xfe08, 0xfe08, 0xfe08},
   };
   for (const Key &k : keys) {
      if (k.scan == scanCode) {
         // The steps build on each other: shift picks the column, level 3 then overrides it
         // whatever shift says, and the group swap looks at the result. Only a lower-case z is
         // swapped, so Shift+z stays Z in the second group too.
         uint32_t keysym = shifted ? k.shifted : k.plain;
         if ((state & QVNC_KEY_LEVEL3) != 0) {
            keysym = k.level3;
         }
         if (us && keysym == 'z') {
            keysym = 'y';
         }
         // The locks come last because they work on the chosen keysym. That is how 0xe9, which has
         // the same value in all columns, can still become 0xc9 under Caps Lock, and 0xff9c become
         // 0xffb1 under Num Lock.
         return VNCKeymap_ApplyLocks(keysym, state);
      }
   }
   // Zero stands for a key without a keysym. The sequence with scan code 0x99 relies on it:
   // neither its press nor its release may produce bytes.
   return 0;
}

// A standard KeyEvent of 8 bytes: type 4, the down flag, two padding bytes and the 32-bit keysym.
std::string
KeyEvent(bool down, uint32_t keysym)
{
   return std::string("\x04", 1) + RfbU8(down) + std::string(2, '\0') + RfbU32(keysym);
}

/* One key event of a sequence and the bytes it must send ("" for none). */
struct KeyStep {
   uint16_t scan;
   bool down;
   std::string bytes;
};

// A keysym of 0 turns into an empty expectation, so a step can say that the press must stay
// silent.
KeyStep
Down(uint16_t scan, uint32_t keysym)
{
   return {scan, true, keysym != 0 ? KeyEvent(true, keysym) : ""};
}

// The keysym to give here is the one the matching press sent, not what the keymap would say at the
// time of the release. As with Down(), 0 expects silence.
KeyStep
Up(uint16_t scan, uint32_t keysym)
{
   return {scan, false, keysym != 0 ? KeyEvent(false, keysym) : ""};
}

// Scan codes as FakeKeymap lists them; a code missing there would look up as 0 and send nothing.
const uint16_t kA = 0x1e, kLShift = 0x2a, kRShift = 0x36, kCaps = 0x3a, kE = 0x27, k1 = 0x02;
const uint16_t kQ = 0x10, kAltGr = 0x138, kNumLock = 0x45, kKP1 = 0x4f;

struct KeySequenceRow {
   const char *name;
   std::vector<KeyStep> steps;
};

// Steps within a row share one session, so held keys and locks carry over from step to step and
// the order of the steps is part of the test. In the second row Shift is already up when A is
// released, yet the release has to say 'A' again; naming 'a' would leave 'A' held down on the
// server.
TEST(QVNCDecodeBackend, KeysymsFollowShiftAndCapsLockAndReleasesRepeatTheirPress)
{
   const KeySequenceRow rows[] = {
      {"ShiftedPressSendsTheShiftedKeysym",
       {Down(kLShift, 0xffe1), Down(kA, 'A'), Up(kA, 'A'), Up(kLShift, 0xffe1), Down(kA, 'a'),
        Up(kA, 'a')}},
      {"ReleaseAfterShiftWentUpNamesTheKeyItsPressSent",
       {Down(kLShift, 0xffe1), Down(kA, 'A'), Up(kLShift, 0xffe1), Up(kA, 'A')}},
      {"RightShiftAsWell",
       {Down(kRShift, 0xffe2), Down(kA, 'A'), Up(kRShift, 0xffe2), Up(kA, 'A')}},
      {"RepeatedPressKeepsItsKeysymWhenShiftComesBetween",
       {Down(kA, 'a'), Down(kLShift, 0xffe1), Down(kA, 'a'), Up(kA, 'a'), Up(kLShift, 0xffe1)}},
      {"CapsLockGivesUpperCaseAndShiftWithLockLowerCase",
       {Down(kCaps, 0xffe5),   Up(kCaps, 0xffe5), Down(kA, 'A'), Up(kA, 'A'),
        Down(kE, 0xc9),        Up(kE, 0xc9),      Down(k1, '1'), Up(k1, '1'),
        Down(kLShift, 0xffe1), Down(kA, 'a'),     Up(kA, 'a'),   Down(kE, 0xe9),
        Up(kE, 0xe9),          Down(k1, '!'),     Up(k1, '!'),   Up(kLShift, 0xffe1),
        Down(kCaps, 0xffe5),   Up(kCaps, 0xffe5), Down(kA, 'a'), Up(kA, 'a')}},
      {"RepeatedCapsLockPressTogglesOnce",
       {Down(kCaps, 0xffe5), Down(kCaps, 0xffe5), Up(kCaps, 0xffe5), Down(kA, 'A'), Up(kA, 'A')}},
      {"ReleaseOfAKeyNeverSentDownSendsNothing", {Up(kA, 0), Down(0x99, 0), Up(0x99, 0)}},
      {"AltGrHeldGivesTheThirdLevelUntilItsRelease",
       {Down(kAltGr, 0xfe03), Down(kQ, '@'), Up(kQ, '@'), Down(kAltGr, 0xfe03), Down(kQ, '@'),
        Up(kQ, '@'), Up(kAltGr, 0xfe03), Down(kQ, 'q'), Up(kQ, 'q')}},
      {"NumLockGivesTheKeypadDigitsAndShiftTheCursorKeys",
       {Down(kKP1, 0xff9c), Up(kKP1, 0xff9c), Down(kNumLock, 0xff7f), Up(kNumLock, 0xff7f),
        Down(kKP1, 0xffb1), Up(kKP1, 0xffb1), Down(kLShift, 0xffe1), Down(kKP1, 0xff9c),
        Up(kKP1, 0xff9c), Up(kLShift, 0xffe1), Down(kNumLock, 0xff7f), Up(kNumLock, 0xff7f),
        Down(kKP1, 0xff9c), Up(kKP1, 0xff9c)}},
   };
   for (const KeySequenceRow &row : rows) {
      SCOPED_TRACE(row.name);
      QVNCDecoderSettings s = DecodeDriver::DefaultSettings();
      s.keysymLookup = FakeKeymap;
      Session ss;
      ASSERT_TRUE(ss.Open(s));
      for (size_t i = 0; i < row.steps.size(); i++) {
         const KeyStep &st = row.steps[i];
         // Every step is measured on its own, so bytes that come one event too early or too late
         // fail at their step rather than cancel out over the sequence.
         std::string got = ss.Sent([&](QVNCDecoder *d) {
            EXPECT_EQ(QVNCDecode_SendKeyEvent(d, st.scan, st.down), QVNC_SUCCESS);
         });
         EXPECT_EQ(Hex(got), Hex(st.bytes)) << "step " << i;
      }
   }
}

/*
 * The Lock states start as the host's lights at a grab, and each lock key
 * the session sends tells the lights it leaves; the scan-code road leaves
 * lights to the server.
 */
TEST(QVNCDecodeBackend, LocksStartAsTheHostsAndTellTheLightsTheyLeave)
{
   QVNCDecoderSettings s = DecodeDriver::DefaultSettings();
   s.keysymLookup = FakeKeymap;
   Session ss;
   ASSERT_TRUE(ss.Open(s));
   // Drops whatever lights were reported while the session opened, so the list compared below
   // begins with the SetLocks call.
   ss.drv.leds.clear();
   EXPECT_EQ(ss.Sent([](QVNCDecoder *d) { QVNCDecode_SetLocks(d, QVNC_LED_CAPS | QVNC_LED_NUM); }),
             "");
   // With both locks on, A gives 'A' and the keypad key gives 0xffb1. The Caps Lock tap then
   // clears that lock, so the second A gives 'a'.
   EXPECT_EQ(Hex(ss.Sent([](QVNCDecoder *d) {
                QVNCDecode_SendKeyEvent(d, kA, true);
                QVNCDecode_SendKeyEvent(d, kA, false);
                QVNCDecode_SendKeyEvent(d, kKP1, true);
                QVNCDecode_SendKeyEvent(d, kKP1, false);
                QVNCDecode_SendKeyEvent(d, kCaps, true);
                QVNCDecode_SendKeyEvent(d, kCaps, false);
                QVNCDecode_SendKeyEvent(d, kA, true);
                QVNCDecode_SendKeyEvent(d, kA, false);
             })),
             Hex(KeyEvent(true, 'A') + KeyEvent(false, 'A') + KeyEvent(true, 0xffb1) +
                 KeyEvent(false, 0xffb1) + KeyEvent(true, 0xffe5) + KeyEvent(false, 0xffe5) +
                 KeyEvent(true, 'a') + KeyEvent(false, 'a')));
   // Two reports are expected: the state SetLocks installed and the state after Caps Lock was
   // tapped, with Num Lock alone left. The letters, the keypad key and the release of Caps Lock
   // add none.
   EXPECT_EQ(ss.drv.leds, (std::vector<uint32_t>{QVNC_LED_CAPS | QVNC_LED_NUM, QVNC_LED_NUM}));

   // The same call with extensions assumed must leave the lights alone, even though a keysym
   // lookup is set.
   QVNCDecoderSettings own = DecodeDriver::DefaultSettings();
   own.assumeExtensions = true;
   own.keysymLookup = FakeKeymap;
   Session os;
   ASSERT_TRUE(os.Open(own));
   os.drv.leds.clear();
   os.Sent([](QVNCDecoder *d) { QVNCDecode_SetLocks(d, QVNC_LED_CAPS); });
   EXPECT_TRUE(os.drv.leds.empty());
}

/* The group starts as the host's at a grab and follows the group keys sent, around its count. */
TEST(QVNCDecodeBackend, GroupStartsAsTheHostsAndFollowsTheGroupKeys)
{
   QVNCDecoderSettings s = DecodeDriver::DefaultSettings();
   s.keysymLookup = FakeKeymap;
   Session ss;
   ASSERT_TRUE(ss.Open(s));
   // The inner lambda captures the scan code by value, because it is run by Sent() after tap() has
   // returned.
   auto tap = [](uint16_t scan) {
      return [scan](QVNCDecoder *d) {
         QVNCDecode_SendKeyEvent(d, scan, true);
         QVNCDecode_SendKeyEvent(d, scan, false);
      };
   };
   const uint16_t kY = 0x15, kNextGroup = 0x15d;
   /* Without the host's groups the group keys go out and move nothing. */
   ss.Sent(tap(kNextGroup));
   EXPECT_EQ(Hex(ss.Sent(tap(kY))), Hex(KeyEvent(true, 'z') + KeyEvent(false, 'z')));
   // Group 1 of 2 is the US one, so the same key now gives y. Each tap of the group key moves on
   // by one and wraps: 1 becomes 0 and gives z, then 0 becomes 1 and gives y again.
   ss.Sent([](QVNCDecoder *d) { QVNCDecode_SetGroup(d, 1, 2); });
   EXPECT_EQ(Hex(ss.Sent(tap(kY))), Hex(KeyEvent(true, 'y') + KeyEvent(false, 'y')));
   EXPECT_EQ(Hex(ss.Sent(tap(kNextGroup))), Hex(KeyEvent(true, 0xfe08) + KeyEvent(false, 0xfe08)));
   EXPECT_EQ(Hex(ss.Sent(tap(kY))), Hex(KeyEvent(true, 'z') + KeyEvent(false, 'z')));
   ss.Sent(tap(kNextGroup));
   EXPECT_EQ(Hex(ss.Sent(tap(kY))), Hex(KeyEvent(true, 'y') + KeyEvent(false, 'y')));
}

/* The end of a session lets go of every key the server holds, once. */
TEST(QVNCDecodeBackend, ReleaseKeysLetsGoOfWhatTheServerHolds)
{
   QVNCDecoderSettings s = DecodeDriver::DefaultSettings();
   s.keysymLookup = FakeKeymap;
   Session ss;
   ASSERT_TRUE(ss.Open(s));
   // The E key is released before the end, so it must not show up again among the releases; Shift
   // and A are the ones still held.
   ss.Sent([](QVNCDecoder *d) {
      QVNCDecode_SendKeyEvent(d, kLShift, true);
      QVNCDecode_SendKeyEvent(d, kA, true);
      QVNCDecode_SendKeyEvent(d, kE, true);
      QVNCDecode_SendKeyEvent(d, kE, false);
   });
   // A goes up with 'A', the keysym of its press, and ahead of Shift. The comparison is exact, so
   // the order of the releases is fixed as well.
   EXPECT_EQ(Hex(ss.Sent(QVNCDecode_ReleaseKeys)),
             Hex(KeyEvent(false, 'A') + KeyEvent(false, 0xffe1)));
   // The first call emptied the record of held keys. A second call and a late release of A both
   // find nothing to let go of.
   EXPECT_EQ(ss.Sent(QVNCDecode_ReleaseKeys), "");
   EXPECT_EQ(ss.Sent([](QVNCDecoder *d) { QVNCDecode_SendKeyEvent(d, kA, false); }), "");
   /* Shift went up with the rest: the next press is unshifted. */
   EXPECT_EQ(Hex(ss.Sent([](QVNCDecoder *d) { QVNCDecode_SendKeyEvent(d, kA, true); })),
             Hex(KeyEvent(true, 'a')));

   /* On the scan-code road the server's own protocol covers it: nothing is sent. */
   QVNCDecoderSettings own = DecodeDriver::DefaultSettings();
   own.assumeExtensions = true;
   own.keysymLookup = FakeKeymap;
   Session os;
   ASSERT_TRUE(os.Open(own));
   os.Sent([](QVNCDecoder *d) { QVNCDecode_SendKeyEvent(d, kA, true); });
   EXPECT_EQ(os.Sent(QVNCDecode_ReleaseKeys), "");
}

TEST(QVNCDecodeBackend, ExtensionKeysGoAsScanCodes)
{
   QVNCDecoderSettings s = DecodeDriver::DefaultSettings();
   s.assumeExtensions = true;
   s.keysymLookup = FakeKeymap;
   Session ss;
   ASSERT_TRUE(ss.Open(s));
   std::string got = ss.Sent([](QVNCDecoder *d) { QVNCDecode_SendKeyEvent(d, 0x11c, true); });
   // Scan code 0x11c goes out as a 16-bit value followed by the down flag and a padding byte, 8
   // bytes in all. FakeKeymap has no such key, so the keysym path would have sent nothing; these
   // bytes prove that the scan code was used.
   EXPECT_EQ(Hex(got), Hex(std::string("\x7f\x00\x00\x08\x01\x1c\x01\x00", 8)));
}

TEST(QVNCDecodeBackend, GrabSelectionAndUngrab)
{
   QVNCDecoderSettings s = DecodeDriver::DefaultSettings();
   s.assumeExtensions = true;
   Session ss;
   ASSERT_TRUE(ss.Open(s));
   // The grab position is passed on in pixels, without the scaling of ordinary pointer events: 5
   // stays 5. Flag 0x10 marks the grab and 0x20 the ungrab, the latter with -100 (0xffffff9c) for
   // both coordinates.
   EXPECT_EQ(Hex(ss.Sent([](QVNCDecoder *d) { QVNCDecode_SendGrab(d, 5, 6); })),
             Hex(NVLPointer(5, 6, 0, 0, 0, 0x10)));
   EXPECT_EQ(Hex(ss.Sent([](QVNCDecoder *d) { QVNCDecode_SendUngrab(d); })),
             Hex(NVLPointer(0xffffff9c, 0xffffff9c, 0, 0, 0, 0x20)));
   const uint8_t hi[] = {'h', 'i'};
   // The array has no terminating zero; the length argument alone decides how much is sent. A
   // length of 0 sends no message, not even an empty one.
   EXPECT_EQ(Hex(ss.Sent([&](QVNCDecoder *d) { QVNCDecode_SendSelection(d, hi, 2); })),
             Hex(std::string("\x06\x00\x00\x00", 4) + RfbU32(2) + "hi"));
   EXPECT_EQ(ss.Sent([&](QVNCDecoder *d) { QVNCDecode_SendSelection(d, hi, 0); }), "");

   // Without extensions there is no message for a grab, and the switched-off selection setting
   // silences cut text. Both calls simply write nothing.
   QVNCDecoderSettings plain = DecodeDriver::DefaultSettings();
   plain.config.allowSendSelection = false;
   Session ps;
   ASSERT_TRUE(ps.Open(plain));
   EXPECT_EQ(ps.Sent([](QVNCDecoder *d) { QVNCDecode_SendGrab(d, 5, 6); }), "");
   EXPECT_EQ(ps.Sent([&](QVNCDecoder *d) { QVNCDecode_SendSelection(d, hi, 2); }), "");
}

// The length field counts bytes, not characters, so UTF-8 text gives a larger number than the
// letters it shows.
std::string
ServerCutText(const std::string &text)
{
   return std::string("\x03\x00\x00\x00", 4) + RfbU32((uint32_t)text.size()) + text;
}

/*
 * Standard cut text is ISO 8859-1: the host's UTF-8 goes out as Latin-1
 * ("?" for what it cannot hold) and the server's Latin-1 reaches the host
 * as UTF-8. The product's own server takes the bytes as they are.
 */
TEST(QVNCDecodeBackend, CutTextIsLatin1OnTheStandardRoadAndBytesOnTheProductsOwn)
{
   /* How the connection came: plain, adopted with the scan-code road, or the server said its caps. */
   enum Road { kPlain, kAdoptedForeign, kAdoptedOwn, kCaps };
   // Settings are what tell the two adopted cases apart: both assume extensions, but only the
   // foreign one has allowNVLKeyEvent off, and that alone moves it to Latin-1. For kCaps the
   // capabilities precede `extra`, so they are known before any cut text arrives.
   auto open = [](Session &ss, Road road, const std::string &extra) {
      QVNCDecoderSettings s = DecodeDriver::DefaultSettings();
      s.assumeExtensions = road == kAdoptedForeign || road == kAdoptedOwn;
      /* A foreign server handed over has the product's input messages switched off. */
      s.config.allowNVLKeyEvent = road != kAdoptedForeign;
      return ss.Open(s, (road == kCaps ? Caps(0x1) : "") + extra);
   };
   // Outgoing direction: `host` is what is handed in, `wire` what the server must receive. A whole
   // character becomes a single "?", be it three or four bytes long, while the broken tail
   // \xe9\xc0\x80 gives two. The literals are split before an "e" because a hex escape would
   // otherwise swallow it as another digit.
   struct Row {
      const char *name;
      Road road;
      std::string host, wire;
   } rows[] = {
      {"UmlautsAndAccents", kPlain, "Gr\xc3\xbc\xc3\x9f" "e \xc3\xa9", "Gr\xfc\xdf" "e \xe9"},
      {"OutsideLatin1BecomesQuestionMark", kPlain, "\xe2\x82\xac 1 \xf0\x9f\x98\x80", "? 1 ?"},
      {"BrokenSequencesBecomeQuestionMarks", kPlain, "a\xc3 \xe9\xc0\x80", "a? ??"},
      {"HandedOverForeignServerGetsLatin1", kAdoptedForeign, "\xc3\xa9", "\xe9"},
      {"ProductsOwnServerKeepsTheBytes", kAdoptedOwn, "Gr\xc3\xbc", "Gr\xc3\xbc"},
      {"ServerWithCapsKeepsTheBytes", kCaps, "Gr\xc3\xbc", "Gr\xc3\xbc"},
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      Session ss;
      ASSERT_TRUE(open(ss, row.road, ""));
      std::string sent = ss.Sent([&](QVNCDecoder *d) {
         QVNCDecode_SendSelection(d, reinterpret_cast<const uint8_t *>(row.host.data()),
                                  (uint32_t)row.host.size());
      });
      // The length has to be that of the converted text: a lone e with acute is two bytes from the
      // host but one on the wire.
      EXPECT_EQ(Hex(sent), Hex(std::string("\x06\x00\x00\x00", 4) +
                               RfbU32((uint32_t)row.wire.size()) + row.wire));
   }
   struct InRow {
      const char *name;
      Road road;
      std::string wire, host;
   } inRows[] = {
      {"Latin1BecomesUtf8", kPlain, "G\xe4st \xfc", "G\xc3\xa4st \xc3\xbc"},
      {"AsciiStaysAsItIs", kPlain, "plain", "plain"},
      {"HandedOverForeignServerSendsLatin1", kAdoptedForeign, "\xe4", "\xc3\xa4"},
      {"ProductsOwnServerKeepsTheBytes", kAdoptedOwn, "G\xc3\xa4st", "G\xc3\xa4st"},
      {"ServerWithCapsKeepsTheBytes", kCaps, "G\xc3\xa4st", "G\xc3\xa4st"},
   };
   for (const InRow &row : inRows) {
      SCOPED_TRACE(row.name);
      Session ss;
      // The cut text is part of the opening script, so the callback has already run when Open()
      // returns.
      ASSERT_TRUE(open(ss, row.road, ServerCutText(row.wire)));
      EXPECT_EQ(ss.drv.cutTextCalls, 1);
      EXPECT_EQ(Hex(ss.drv.cutText), Hex(row.host));
   }
}

TEST(QVNCDecodeBackend, MultimonRequestWaitsForServerCaps)
{
   // Rectangles are left, top, right, bottom. The second screen of the first row ends at 1910,
   // left of its start at 1920, and must go out with width 0 instead of -10. Each screen takes
   // five 32-bit values, so the length is 6 + 2 * 20 = 46. Capability 0x1000 permits this message;
   // with 0x80 one screen is sent as a plain resolution and two are dropped.
   struct Row {
      const char *name;
      uint32_t caps;
      std::vector<Rect> rects;
      std::string bytes;
   } rows[] = {
      {"MultimonSentAfterCaps", 0x1000, {{0, 0, 1920, 1080}, {1920, 0, 1910, 1080}},
       std::string("\x7f\x0a", 2) + RfbU16(46) + RfbU16(2) + RfbU32(0) + RfbU32(0) +
          RfbU32(1920) + RfbU32(1080) + RfbU32(0) + RfbU32(1920) + RfbU32(0) + RfbU32(0) +
          RfbU32(1080) + RfbU32(0)},
      {"OneScreenBecomesResolution", 0x80, {{0, 0, 800, 600}},
       std::string("\x7f\x05", 2) + RfbU16(8) + RfbU16(800) + RfbU16(600)},
      {"TwoScreensWithoutMultimonDropped", 0x80, {{0, 0, 800, 600}, {800, 0, 1600, 600}}, ""},
   };
   for (const Row &row : rows) {
      /* The selection is the cue for the server to send its capabilities. */
      std::string init = RfbServerInit(1920, 1080, RfbPixelFormat32(), "x");
      RfbScriptServer server;
      // The count must match what the decoder writes exactly, or the server's wait ends at the
      // wrong moment: 4 + 4 * 25 for the encodings, 10 for the update request and 9 for a one-byte
      // selection.
      ASSERT_TRUE(server.Start({RfbSend(init), RfbExpect(4 + 4 * 25 + 10 + 9),
                                RfbSend(Caps(row.caps))}));
      DecodeDriver drv;
      ASSERT_TRUE(drv.Connect(server.Port(), DecodeDriver::DefaultSettings(), nullptr, false));
      // A short run is enough here, since the server sends nothing after ServerInit until the
      // selection has reached it.
      drv.Run(300);
      ASSERT_TRUE(drv.nameSeen) << row.name;
      size_t before = drv.sent.size();
      EXPECT_EQ(QVNCDecode_RequestMultimon(drv.decoder, (uint32_t)row.rects.size(),
                                           row.rects.data()),
                QVNC_SUCCESS);
      EXPECT_EQ(drv.sent.size(), before) << "kept until the capabilities are known";
      const uint8_t x[] = {'x'};
      // Supplies the last 9 bytes the server waits for. The mark taken right after it keeps the
      // selection itself out of the comparison, leaving what the arriving capabilities release.
      QVNCDecode_SendSelection(drv.decoder, x, 1);
      size_t afterCue = drv.sent.size();
      drv.Run(5000);
      EXPECT_EQ(Hex(drv.sent.substr(afterCue)), Hex(row.bytes)) << row.name;
   }
}

} // namespace
