/*
 * The qelControl codec, both halves against each other through an
 * in-memory pair, and each against exact bytes.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "qelControl.h"
#include "qelPair.h"

using namespace qeltest;

namespace {

// Connects the two halves through a Pair, drives one of them with commands or hand-built bytes,
// and checks the events, stored records, sent bytes or logged codes that result. For normal
// traffic a test calls a sender, lets Pump carry the bytes across and looks for an event string.
// For refusals it injects raw bytes and reads the codes gathered by an ErrorLog, which has to
// exist before the traffic it judges. The small builders here make those bytes; integers are
// copied in host order, which matches the literal byte lists on a little-endian machine.
std::vector<uint8_t>
U32(uint32_t v)
{
   std::vector<uint8_t> b(4);
   memcpy(b.data(), &v, 4);
   return b;
}

std::vector<uint8_t>
U64(uint64_t v)
{
   std::vector<uint8_t> b(8);
   memcpy(b.data(), &v, 8);
   return b;
}

// Joins the parts in the order given. Tests use it to put fields behind each other in a payload,
// and also to place several complete messages in one stream.
std::vector<uint8_t>
Cat(std::initializer_list<std::vector<uint8_t>> parts)
{
   std::vector<uint8_t> out;
   for (const auto &p : parts) {
      out.insert(out.end(), p.begin(), p.end());
   }
   return out;
}

// Takes int so that literals such as 0xb5 need no cast; each value is cut to its low eight bits.
std::vector<uint8_t>
Bytes(std::initializer_list<int> b)
{
   std::vector<uint8_t> out;
   for (int v : b) {
      out.push_back((uint8_t)v);
   }
   return out;
}

// Looks for an exact match anywhere, so it says nothing about order, repeats or extra events.
// Tests that depend on those compare the whole vector instead.
bool
Contains(const std::vector<std::string> &events, const std::string &e)
{
   for (const auto &x : events) {
      if (x == e) {
         return true;
      }
   }
   return false;
}

TEST(QELControlTable, NamesKnownIdsAndSizeRules)
{
   // Adds one for each known id across the full 16-bit range. An id that becomes known or unknown
   // by mistake changes the total even when it has no row in the table below.
   int known = 0;
   for (uint32_t id = 0; id <= 0xFFFF; id++) {
      known += QELControl_IsKnownCommand(id);
   }
   EXPECT_EQ(known, 86);

   // Name and known state are checked apart because neither follows from the other: 52 and 61 are
   // known yet named UnknownCmd, while 0 has a name of its own and is not known.
   struct { uint32_t id; const char *name; bool known; } names[] = {
      {0, "InvalidCmd", false},        {9, "UnknownCmd", false},
      {13, "UnknownCmd", false},       {184, "UnknownCmd", false},
      {0xFFFF, "UnknownCmd", false},   {52, "UnknownCmd", true},
      {61, "UnknownCmd", true},        {60, "DefineWindow", true},
      {171, "AsyncScreenshotResponse", true}, {183, "MacOSSendCGEvent", true},
   };
   for (const auto &r : names) {
      EXPECT_STREQ(QELControl_CommandName(r.id), r.name) << r.id;
      EXPECT_EQ(QELControl_IsKnownCommand(r.id), r.known) << r.id;
   }

   // Lengths include the 6-byte header. Id 69 takes 10 bytes plus 16 for each rectangle, so three
   // rectangles make 58. Id 171 starts at 838, which is 6 + 32 * 4 + 32 * 22. Passing here does
   // not mean the message is accepted: 102 passes with no payload, but its handler has a minimum
   // of its own.
   struct { uint32_t id, len; bool ok; } lengths[] = {
      {60, 195, false}, {60, 196, true}, {60, 197, false},
      {69, 10, true},   {69, 9, false},  {69, 10 + 16 * 3, true},
      {102, 6, true},   {171, 837, false}, {171, 838, true},
      {10, 0x20000000, true}, {10, 0x20000001, false},
      {21, 6, true},    {21, 7, false},  {184, 6, false},
   };
   for (const auto &r : lengths) {
      EXPECT_EQ(QELControl_CheckLength(r.id, r.len), r.ok) << r.id << " " << r.len;
   }
}

TEST(QELControlRecords, WindowDefinitionRules)
{
   // Each row changes a fresh ValidWindow, so rows cannot affect one another. The unchanged row
   // matters most: if the base were invalid, the refusals below would prove nothing. The flag rows
   // show a dependency between bits: 0x2 and 0x6 fail while 0x3 and 0xB pass, so 0x2 is accepted
   // only together with 0x1.
   struct Row {
      const char *what;
      std::function<void(QELControlWindowDef *)> change;
      bool valid;
   } rows[] = {
      {"valid as built", [](QELControlWindowDef *) {}, true},
      {"scaled destination at the limit", [](QELControlWindowDef *w) {
          // At scale 2 a width of 16384 becomes 32768, or 0x8000, which is still accepted. The
          // next row has 16385, which becomes 32770 and is refused.
          w->pixelScale = 2; w->destRect = Rect{0, 0, 16384, 8192}; }, true},
      {"one pixel wider once scaled", [](QELControlWindowDef *w) {
          w->pixelScale = 2; w->destRect = Rect{0, 0, 16385, 8192}; }, false},
      {"scaled destination leaves the space", [](QELControlWindowDef *w) {
          // The rectangle is 16384 wide, so its scaled width would pass. What fails is the
          // position: the left edge of -16385 becomes -32770.
          w->pixelScale = 2; w->destRect = Rect{-16385, 0, -1, 10}; }, false},
      {"source width exactly 0x8000", [](QELControlWindowDef *w) {
          w->srcRect = Rect{0, 0, 0x8000, 10}; }, true},
      {"zero-width source", [](QELControlWindowDef *w) { w->srcRect = Rect{5, 0, 5, 10}; }, false},
      {"zero-height source", [](QELControlWindowDef *w) { w->srcRect = Rect{0, 5, 10, 5}; }, false},
      {"flags 0x2", [](QELControlWindowDef *w) { w->flags = 0x2; }, false},
      {"flags 0x6", [](QELControlWindowDef *w) { w->flags = 0x6; }, false},
      {"flags 0x3", [](QELControlWindowDef *w) { w->flags = 0x3; }, true},
      {"flags 0xB", [](QELControlWindowDef *w) { w->flags = 0xB; }, true},
      {"flags 0x10", [](QELControlWindowDef *w) { w->flags = 0x10; }, false},
      {"group 4096", [](QELControlWindowDef *w) { w->groupId = 4096; }, false},
      {"group 4095", [](QELControlWindowDef *w) { w->groupId = 4095; }, true},
      {"window 4096", [](QELControlWindowDef *w) { w->windowId = 4096; }, false},
      {"scale 3", [](QELControlWindowDef *w) { w->pixelScale = 3; }, false},
      /* A huge scale must be refused before it multiplies: no overflow. */
      {"scale 0x40000000", [](QELControlWindowDef *w) {
          // Four times 0x40000000 is 2 to the power of 32, which is 0 in 32 bits. A size check
          // made after the multiplication would therefore see a tiny rectangle.
          w->pixelScale = 0x40000000; w->destRect = Rect{0, 0, 4, 4}; }, false},
      {"scale 0", [](QELControlWindowDef *w) { w->pixelScale = 0; }, false},
      {"host flag 2", [](QELControlWindowDef *w) { w->dest.hostFlag = 2; }, false},
      {"name fills all 100 bytes", [](QELControlWindowDef *w) {
          // With all the bytes set to 'x' there is no terminating NUL, so the name could not be
          // read as a string.
          memset(w->dest.name, 'x', sizeof w->dest.name); }, false},
   };
   for (const auto &r : rows) {
      QELControlWindowDef w = ValidWindow();
      r.change(&w);
      EXPECT_EQ(QELControl_IsValidWindowDef(&w), r.valid) << r.what;
   }
}

// Gives the mapping tests a combo that passes, from which they break one field at a time. The
// locks cannot stay at zero: the test below shows 0 and 4 refused there and 2 accepted.
QELKeyCombo
ValidCombo()
{
   QELKeyCombo c;
   memset(&c, 0, sizeof c);
   for (auto &m : c.modifiers) {
      m = 3;
   }
   for (auto &l : c.locks) {
      l = 3;
   }
   c.usagePage = 7;
   c.usageCode = 4;
   c.triggerDevice = 1;
   return c;
}

TEST(QELControlRecords, InputMappingRulesAndPacking)
{
   QELInputMapping m;
   memset(&m, 0, sizeof m);
   m.type = 2;
   m.u.sendKeys.combo = ValidCombo();
   EXPECT_TRUE(QELControl_IsValidInputMapping(&m));
   // The mapping is reused from check to check, so a broken field has to be made valid before the
   // next one is tried. Here locks[1] goes from 3 to 0 to 4 and then to 2; the refusal that
   // follows is then due to sendModifiers alone.
   m.u.sendKeys.combo.locks[1] = 0;
   EXPECT_FALSE(QELControl_IsValidInputMapping(&m));
   m.u.sendKeys.combo.locks[1] = 4;
   EXPECT_FALSE(QELControl_IsValidInputMapping(&m));
   m.u.sendKeys.combo.locks[1] = 2;
   m.u.sendKeys.sendModifiers[5] = 2;
   EXPECT_FALSE(QELControl_IsValidInputMapping(&m));
   m.u.sendKeys.sendModifiers[5] = 1;
   m.u.sendKeys.ungrabFirst = 7;      /* type 2 does not carry byte 26 */
   EXPECT_TRUE(QELControl_IsValidInputMapping(&m));
   // Only the type changes. The 7 left in ungrabFirst, which type 2 ignored, now makes the same
   // bytes invalid.
   m.type = 3;
   EXPECT_FALSE(QELControl_IsValidInputMapping(&m));

   QELInputMapping q;
   // A fill of 0xEE makes copying visible. A byte that type 5 does not carry must come out of the
   // packing as 0, so one copied by mistake would show up as 0xEE.
   memset(&q, 0xEE, sizeof q);
   q.type = 5;
   q.u.setQuote.modifiers[0] = q.u.setQuote.modifiers[1] = 1;
   q.u.setQuote.modifiers[2] = q.u.setQuote.modifiers[3] = 12;
   EXPECT_TRUE(QELControl_IsValidInputMapping(&q));  /* bytes 5..8 unchecked */
   QELInputMapping packed;
   QELControl_PackInputMapping(&packed, &q);
   // This views packed as raw bytes and stays in use after the second packing, which is why p[0]
   // is 5 at first and 9 later.
   const uint8_t *p = (const uint8_t *)&packed;
   EXPECT_EQ(p[0], 5);
   EXPECT_EQ(p[8], 0xEE);   /* carried */
   for (int i = 9; i < 27; i++) {
      EXPECT_EQ(p[i], 0) << i;   /* not carried: zeroed */
   }
   // Packing accepts a type that validation refuses. For 9 the type byte is kept and the byte
   // after it is zeroed, so validity has to be checked separately.
   q.type = 9;
   QELControl_PackInputMapping(&packed, &q);
   EXPECT_EQ(p[0], 9);
   EXPECT_EQ(p[1], 0);
   EXPECT_FALSE(QELControl_IsValidInputMapping(&q));
   q.type = 0;
   EXPECT_FALSE(QELControl_IsValidInputMapping(&q));
}

TEST(QELControlHello, GoldenBytesOfTheExchange)
{
   ErrorLog log;
   Pair pair;
   ASSERT_TRUE(pair.Connect());
   EXPECT_EQ(pair.d.errors + pair.c.errors, 0);

   /* Controller: its hello, then the 40-byte block in a second send. */
   ASSERT_GE(pair.c.sends.size(), 2u);
   // Byte 4 begins the version, 56, and byte 8 is the sandbox flag. The refusal tests below change
   // exactly these two positions.
   EXPECT_EQ(pair.c.sends[0], Bytes({0xb5, 0x2b, 0x81, 0xf4, 56, 0, 0, 0, 0}));
   EXPECT_EQ(pair.c.sends[1], std::vector<uint8_t>(pair.block, pair.block + 40));

   /* Display: hello, NotifyConnectSuccess, UIFence 1, in that order. */
   ASSERT_GE(pair.d.sends.size(), 3u);
   EXPECT_EQ(pair.d.sends[0], Bytes({0xb5, 0x2b, 0x81, 0xf4, 56, 0, 0, 0, 0}));
   // A message starts with a two-byte id and a four-byte length that counts the header itself. Id
   // 20 has no payload and so a length of 6; id 40 carries an 8-byte fence number and has 14.
   EXPECT_EQ(pair.d.sends[1], Bytes({20, 0, 6, 0, 0, 0}));
   EXPECT_EQ(pair.d.sends[2], Bytes({40, 0, 14, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
   EXPECT_EQ(pair.displayEvents.front(), "connected");

   /* The controller answered the UI fence and fenced its own stream. */
   EXPECT_TRUE(Contains(pair.controllerEvents, "connectSuccess"));
   EXPECT_TRUE(Contains(pair.controllerEvents, "qelFencePassed 1"));
   EXPECT_TRUE(Contains(pair.displayEvents, "uiFencePassed 1"));
}

// The flag given to the Pair has to appear in byte 8 of both hellos, since each side compares the
// peer's flag with its own.
TEST(QELControlHello, SandboxFlagTravelsInBothHellos)
{
   uint8_t zero[40] = {};
   Pair pair(true, zero);   /* the console manager sends a zero block */
   ASSERT_TRUE(pair.Connect());
   EXPECT_EQ(pair.c.sends[0][8], 1);
   EXPECT_EQ(pair.d.sends[0][8], 1);
}

TEST(QELControlHello, DisplaySideRefusals)
{
   std::vector<uint8_t> goodHello = Bytes({0xb5, 0x2b, 0x81, 0xf4, 56, 0, 0, 0, 0});
   std::vector<uint8_t> block(40);
   for (int i = 0; i < 40; i++) {
      block[i] = (uint8_t)(0xA0 + i);
   }
   // Only the lowest bit of byte 39, the last one, differs. A comparison that stopped before the
   // end of the block would not notice it.
   std::vector<uint8_t> wrongBlock = block;
   wrongBlock[39] ^= 1;
   std::vector<uint8_t> badVersion = goodHello;
   badVersion[4] = 55;
   std::vector<uint8_t> sandboxHello = goodHello;
   sandboxHello[8] = 1;
   /* A message where the hello belongs: RequestQELExit and then more bytes. */
   std::vector<uint8_t> message = Cat({RawMsg(21, {}), std::vector<uint8_t>(43, 0)});

   struct Row {
      const char *what;
      std::vector<uint8_t> input;
      int code;
      const char *warning;
   } rows[] = {
      {"wrong connect block", Cat({goodHello, wrongBlock}), 977, nullptr},
      {"version mismatch", Cat({badVersion, block}), 952, "QELControl version mismatch"},
      {"sandbox mismatch", Cat({sandboxHello, block}), 965,
       "QELControl sandbox connection mismatch"},
      {"message in place of the hello", message, 938, nullptr},
   };
   for (const auto &r : rows) {
      ErrorLog log;
      Pair pair;
      // Start puts the display side in the state where a hello is due. Connect is not used,
      // because it would complete the exchange before the bad bytes arrive.
      QELResponse_Start(pair.display, pair.block);
      pair.InjectToDisplay(r.input);
      std::vector<int> codes = log.Codes("QELResponse");
      ASSERT_GE(codes.size(), 2u) << r.what;
      EXPECT_EQ(codes[0], r.code) << r.what;
      EXPECT_EQ(codes[1], 570) << r.what;   /* the after-hello report only logs */
      // Two codes are logged but the error slot runs once, so the owner is told about a failed
      // connection a single time.
      EXPECT_EQ(pair.d.errors, 1) << r.what;
      EXPECT_FALSE(QELResponse_IsConnected(pair.display)) << r.what;
      // The display side sends its own hello only after accepting the peer's. A refused controller
      // gets no bytes back at all.
      EXPECT_TRUE(pair.d.sends.empty()) << r.what;
      if (r.warning != nullptr) {
         bool seen = false;
         for (const auto &l : log.Lines()) {
            seen |= l.find(r.warning) != std::string::npos;
         }
         EXPECT_TRUE(seen) << r.what;
      }
   }
}

// Connect has to report failure here, and the first code must be the one that the wrong connect
// block gives in the test above.
TEST(QELControlHello, AllZeroBlockIsNeverAUserInterfaceCredential)
{
   ErrorLog log;
   uint8_t zero[40] = {};
   Pair pair(false, zero);
   EXPECT_FALSE(pair.Connect());
   EXPECT_EQ(log.Codes("QELResponse").at(0), 977);
}

// The controller waits for nine bytes after sending its hello. The first row has another version
// in byte 4 and the second sets the sandbox flag in byte 8. The third is a 6-byte message with 3
// bytes added, so that the read is complete and the content is what gets refused.
TEST(QELControlHello, ControllerRefusals)
{
   struct Row { std::vector<uint8_t> input; int code; } rows[] = {
      {Bytes({0xb5, 0x2b, 0x81, 0xf4, 57, 0, 0, 0, 0}), 675},
      {Bytes({0xb5, 0x2b, 0x81, 0xf4, 56, 0, 0, 0, 1}), 688},
      {Cat({RawMsg(20, {}), Bytes({0, 0, 0})}), 663},
   };
   for (const auto &r : rows) {
      ErrorLog log;
      Pair pair;
      QELControl_SendHello(pair.controller, pair.block);
      pair.c.sends.clear();
      pair.InjectToController(r.input);
      std::vector<int> codes = log.Codes("QELControl");
      ASSERT_GE(codes.size(), 2u);
      EXPECT_EQ(codes[0], r.code);
      EXPECT_EQ(codes[1], 370);
      EXPECT_EQ(pair.c.errors, 1);
   }
}

/*
 * Framing checks of both halves, fed straight to process-input the way an
 * owner with a wrong byte count would: each feed is handed over whole. The
 * codes are those of each check in order; the error slot runs once.
 */
TEST(QELControlFraming, RefusalsOnBothSides)
{
   // Both payloads have the right length, so they get past the framing checks and fail in the
   // handler. The window definition has 4 + 4 + 182 = 190 bytes, 196 with the header. The host
   // window has 4 + 8 + 8 = 20, or 26 with the header, and uses 4096, one above the highest window
   // id.
   std::vector<uint8_t> badDef = Cat({U32(0), U32(0xFFFFFFFF), std::vector<uint8_t>(182, 0)});
   std::vector<uint8_t> badHost = Cat({U32(4096), U64(0), U64(0)});
   struct Row {
      const char *what;
      bool controller;
      bool connect;                          /* else the hello is still due */
      // One entry is one process-input call. For a message with a payload the first feed is the
      // header alone and the second is the whole message with that header repeated, just as an
      // owner that appends to one buffer would deliver it.
      std::vector<std::vector<uint8_t>> feeds;
      bool ownerReport;                      /* the owner reports an error last */
      // The full list is compared, not just its start, so an extra or absent report fails the row
      // as well.
      std::vector<int> codes;
   } rows[] = {
      {"display: hello of 48 bytes", false, false, {std::vector<uint8_t>(48, 0)}, false, {926, 570}},
      {"display: header of 5 bytes", false, true, {Bytes({21, 0, 6, 0, 0})}, false, {586}},
      {"display: payload of the wrong size", false, true,
       {Bytes({60, 0, 196, 0, 0, 0}), std::vector<uint8_t>(100, 0)}, false, {666}},
      {"display: input after an error", false, true,
       {Bytes({21, 0, 6, 0, 0}), RawMsg(21, {})}, false, {586, 563}},
      {"display: a handler's error ends the stream", false, true,
       {RawMsgLen(60, 196, {}), RawMsg(60, badDef)}, false, {5178, 689}},
      {"display: the owner's error", false, true, {}, true, {1084}},
      {"controller: hello of 8 bytes", true, false, {std::vector<uint8_t>(8, 0)}, false, {652, 370}},
      {"controller: header of 5 bytes", true, true, {Bytes({20, 0, 6, 0, 0})}, false, {382}},
      {"controller: unknown id 184", true, true, {RawMsgLen(184, 6, {})}, false, {390}},
      {"controller: NotifyConnectSuccess of 7 bytes", true, true, {RawMsgLen(20, 7, {})}, false, {399}},
      {"controller: payload of the wrong size", true, true,
       {RawMsgLen(74, 26, {}), std::vector<uint8_t>(20, 0)}, false, {466}},
      {"controller: input after an error", true, true,
       {Bytes({20, 0, 6, 0, 0}), RawMsg(12, U32(1))}, false, {382, 363}},
      {"controller: a handler's error ends the stream", true, true,
       {RawMsgLen(74, 26, {}), RawMsg(74, badHost)}, false, {851, 487}},
   };
   for (const auto &r : rows) {
      ErrorLog log;
      Pair pair;
      if (r.connect) {
         ASSERT_TRUE(pair.Connect()) << r.what;
      } else if (r.controller) {
         QELControl_SendHello(pair.controller, pair.block);
      } else {
         QELResponse_Start(pair.display, pair.block);
      }
      // Drops whatever was logged while connecting, so that the exact comparison below sees only
      // the codes of the feeds.
      log.Clear();
      for (const auto &f : r.feeds) {
         // Process-input takes a pointer to writable bytes, while the rows are read through a
         // const reference. Hence the copy.
         std::vector<uint8_t> buf = f;
         if (r.controller) {
            QELControl_ProcessInput(pair.controller, buf.data(), (uint32_t)buf.size());
         } else {
            QELResponse_ProcessInput(pair.display, buf.data(), (uint32_t)buf.size());
         }
      }
      if (r.ownerReport) {
         if (r.controller) {
            QELControl_ReportError(pair.controller);
         } else {
            QELResponse_ReportError(pair.display);
         }
      }
      EXPECT_EQ(log.Codes(r.controller ? "QELControl" : "QELResponse"), r.codes) << r.what;
      EXPECT_EQ(r.controller ? pair.c.errors : pair.d.errors, 1) << r.what;
   }
}

/* Controller commands reach the display side's callbacks with their fields. */
TEST(QELControlCatalogue, ControllerCommandsReachTheDisplaySide)
{
   uint8_t gm3[3] = {1, 0, 1}, gm2[2] = {0, 1};
   uint8_t hot[4] = {1, 2, 3, 12};
   uint8_t eat[8] = {1, 0, 1, 0, 0, 0, 1, 1};
   QELWireMouseEvent ev = {1, -5, 7, 3, -1, 2};
   uint32_t key[32];
   // Word i repeats the byte i + 1, from 0x01010101 for the first to 0x20202020 for the last. No
   // word is zero and no two are alike.
   for (int i = 0; i < 32; i++) {
      key[i] = 0x01010101u * (i + 1);
   }
   QELInputMapping notify;
   memset(&notify, 0, sizeof notify);
   notify.type = 4;
   notify.u.notifyUI.combo = ValidCombo();
   notify.u.notifyUI.callbackId = 77;
   uint8_t rpcData[3] = {1, 2, 3};

   // A row names the sender, the event string expected on the display side and the kind of
   // connection. An empty event marks the ping, which must cause no display event and is checked
   // by its answer on the controller side. Sandbox rows need such a connection because the display
   // side refuses those commands on a normal one.
   struct Row {
      std::function<void(QELControlState *)> send;
      std::string event;
      bool sandbox;
   } rows[] = {
      {[](QELControlState *s) { QELControl_SendPing(s, 9); }, "", false},
      {[](QELControlState *s) { QELControl_RequestQELExit(s); }, "requestQELExit", false},
      {[](QELControlState *s) { QELControl_SetQELPreference(s, 10, true); }, "setQELPreference 10 1", false},
      {[](QELControlState *s) { QELControl_SetGamingMousePolicy(s, 4); }, "setGamingMousePolicy 4", false},
      {[&](QELControlState *s) { QELControl_SetGamingMouseMode(s, gm3, gm2); }, "setGamingMouseMode 101 01", true},
      {[](QELControlState *s) { QELControl_RequestConsoleGrab(s, 3); }, "requestGrab 3 0 0", false},
      {[](QELControlState *s) { QELControl_RequestMotionGrab(s, 3); }, "requestGrab 3 1 0", false},
      {[](QELControlState *s) { QELControl_RequestGrabCurrent(s); }, "requestGrab -1 0 1", false},
      {[](QELControlState *s) { QELControl_UngrabHard(s); }, "ungrab 1", false},
      {[](QELControlState *s) { QELControl_UngrabMotion(s); }, "ungrab 0", false},
      {[](QELControlState *s) { QELControl_BeginGrabRelease(s); }, "releaseGrab 1", false},
      {[](QELControlState *s) { QELControl_SetCursorGrabAllowed(s, 1); }, "setCursorGrabAllowed 1", false},
      {[](QELControlState *s) { QELControl_UpdateMouseInWindow(s, 1); }, "updateMouseInWindow 1", false},
      {[](QELControlState *s) { QELControl_AllowButtonDownMotionUngrab(s, 0); }, "allowButtonDownMotionUngrab 0", false},
      {[&](QELControlState *s) { QELControl_SendSeamraMouseEvent(s, &ev); }, "sendSeamraMouseEvent 1 -5 7 3 -1 2", false},
      {[](QELControlState *s) { QELControl_SetSeamraHostCursorScale(s, 1.5); }, "setSeamraHostCursorScale 1.5", false},
      {[](QELControlState *s) { QELControl_KBLRSendKey(s, 0x1e, 1); }, "kblrSendKey 30 1", false},
      {[](QELControlState *s) { QELControl_SendKeyEventWithModifiers(s, 4, 0xFFFF); }, "sendKeyEventWithModifiers 4 65535", false},
      {[](QELControlState *s) { QELControl_SendTextAsKeySequence(s, "hello"); }, "sendTextAsKeySequence hello", false},
      {[](QELControlState *s) { QELControl_SetGUIKeyUpDelay(s, 250); }, "setGUIKeyUpDelay 250", false},
      {[&](QELControlState *s) { QELControl_SetHotkey(s, hot); }, "setHotkey 1 2 3 12", false},
      {[](QELControlState *s) { QELControl_ReleaseAllKeys(s); }, "releaseAllKeys", false},
      {[](QELControlState *s) { QELControl_DropDelayedModKeys(s); }, "dropDelayedModKeys", false},
      {[&](QELControlState *s) { QELControl_SetEatKeys(s, eat); }, "setEatKeys 10100011", false},
      {[](QELControlState *s) { QELControl_ClearInputMappings(s); }, "clearInputMappings", false},
      {[&](QELControlState *s) { QELControl_AddInputMapping(s, &notify, 1); }, "addInputMapping 4 77", false},
      {[](QELControlState *s) { QELControl_ForwardTypematicInfo(s, 500, 33); }, "forwardTypematicInfo 500 33", true},
      {[](QELControlState *s) { QELControl_ForwardLEDs(s, 5); }, "forwardLEDs 5", true},
      {[](QELControlState *s) { QELControl_GHIRequest(s, 1, 2, "unity.get", nullptr, 0); }, "ghiRequest 1 2 unity.get null 0", false},
      {[](QELControlState *s) {
          static const uint8_t d[2] = {9, 9};
          QELControl_GHIRequest(s, 1, 2, "req", d, 2); }, "ghiRequest 1 2 req data 2", false},
      {[&](QELControlState *s) { QELControl_DisplayRPC(s, 5, rpcData, 3); }, "displayRPC 5 3", false},
      {[&](QELControlState *s) { QELControl_EnableVNCServer(s, 1, 5901, key); }, "enableVNCServer 1 5901 key 32", false},
      {[](QELControlState *s) { QELControl_EnableVNCServer(s, 0, 5901, nullptr); }, "enableVNCServer 0 5901 null 0", false},
      {[](QELControlState *s) { QELControl_RQELConnectToVNC(s, "host.example", 5900, "pw"); }, "rqelConnectToVNC host.example 5900 pw", false},
      {[](QELControlState *s) { QELControl_RQELSetWaitForReconnect(s, 1); }, "rqelSetWaitForReconnect 1", false},
      {[](QELControlState *s) { QELControl_RQELReconnect(s, 0); }, "rqelReconnect 0", false},
      {[](QELControlState *s) { QELControl_AsyncScreenshotRequest(s, 1); }, "asyncScreenshotRequest 1", false},
      {[](QELControlState *s) { QELControl_SendClose(s); }, "closeQELControl", false},
   };
   for (const auto &r : rows) {
      // Each row gets its own Pair, since a command can leave state behind that affects later
      // ones; after the close, for example, further messages are errors.
      ErrorLog log;
      uint8_t zero[40] = {};
      Pair pair(r.sandbox, r.sandbox ? zero : nullptr);
      ASSERT_TRUE(pair.Connect());
      // Removes the events of the hello. The ping row needs this, because it expects the list to
      // be empty.
      pair.displayEvents.clear();
      r.send(pair.controller);
      pair.Pump();
      EXPECT_EQ(pair.d.errors, 0) << r.event;
      EXPECT_EQ(pair.c.errors, 0) << r.event;
      if (r.event.empty()) {
         EXPECT_TRUE(pair.displayEvents.empty());
         EXPECT_TRUE(Contains(pair.controllerEvents, "pingResponse 9"));
      } else {
         EXPECT_TRUE(Contains(pair.displayEvents, r.event)) << r.event;
      }
   }
}

// Follows one window from definition to destruction. The updates go out in a single batch, and the
// display side's stored record is then compared field by field. Later steps build on earlier ones:
// the generation and event counts below depend on exactly which updates were sent before, so an
// added update changes them.
TEST(QELControlCatalogue, WindowCommandsUpdateTheDisplayRecords)
{
   Pair pair;
   ASSERT_TRUE(pair.Connect());
   QELControlWindowDef w = ValidWindow();
   int32_t id = QELControl_DefineWindow(pair.controller, &w);
   ASSERT_EQ(id, 0);
   pair.Pump();
   const QELControlWindowDef *got = QELResponse_GetWindow(pair.display, 0);
   EXPECT_EQ(got->windowId, 0u);
   EXPECT_EQ(got->srcValue, 7u);
   EXPECT_EQ(got->hostOrigin.y, 20);
   EXPECT_EQ(got->dest.hostWindowHandle, 0x1122334455667788ull);
   EXPECT_STREQ(got->dest.name, "console");
   EXPECT_EQ(QELResponse_GetOuterWindowId(pair.display, 0), -1);

   Point origin = {-3, 4};
   QELControl_UpdateWindowHostOrigin(pair.controller, 0, &origin);
   Rect src = {1, 2, 101, 202};
   QELControl_UpdateWindowSource(pair.controller, 0, &src, 99);
   QELControl_UpdateWindowFlags(pair.controller, 0, 3);
   QELControl_UpdateWindowGroupId(pair.controller, 0, 12);
   QELControlWindowDest dest = w.dest;
   strcpy(dest.name, "renamed");
   Rect dr = {0, 0, 320, 240};
   QELControl_UpdateWindowDest(pair.controller, 0, &dr, &dest);
   QELControl_UpdateWindowPixelScale(pair.controller, 0, 2);
   Rect clip[2] = {{0, 0, 5, 5}, {10, 10, 20, 20}};
   QELControl_UpdateWindowClipRegion(pair.controller, 0, clip, 2);
   QELControl_UpdateWindowUngrabRegion(pair.controller, 0, clip, 1);
   // Two by two pixels of four bytes make 16 bytes. The stride of 8 passed below equals a full
   // row, so there is no padding, and pixels[15] is the last byte that must arrive.
   uint8_t px[2 * 2 * 4];
   memset(px, 0x5A, sizeof px);
   QELControl_UpdateWindowOverlay(pair.controller, 0, 1, px, 8, 3, 4, 2, 2);
   QELControl_MoveWindowOverlay(pair.controller, 0, 1, 30, 40);
   pair.Pump();
   EXPECT_EQ(pair.d.errors, 0);
   // The record is fetched again after the updates, so the test does not depend on the earlier
   // pointer still being valid.
   got = QELResponse_GetWindow(pair.display, 0);
   EXPECT_EQ(got->hostOrigin.x, -3);
   EXPECT_EQ(got->srcRect.bottom, 202);
   EXPECT_EQ(got->srcValue, 99u);
   EXPECT_EQ(got->flags, 3);
   EXPECT_EQ(got->groupId, 12u);
   EXPECT_EQ(got->pixelScale, 2u);
   EXPECT_STREQ(got->dest.name, "renamed");
   uint32_t count = 0, gen = 0;
   const Rect *r = QELResponse_GetWindowClipRegion(pair.display, 0, &count, &gen);
   ASSERT_EQ(count, 2u);
   EXPECT_EQ(r[1].right, 20);
   // The counter moves with each clip region update, including an empty one: it is 2 here and 3
   // after the region is cleared. A reader can thus tell a cleared region from one that was not
   // touched.
   EXPECT_EQ(gen, 2u);
   QELResponse_GetWindowUngrabRegion(pair.display, 0, &count, &gen);
   EXPECT_EQ(count, 1u);
   const QELControlOverlay *o = QELResponse_GetWindowOverlay(pair.display, 0, 1);
   ASSERT_NE(o, nullptr);
   EXPECT_EQ(o->x, 30);
   EXPECT_EQ(o->width, 2u);
   EXPECT_EQ(o->pixels[15], 0x5A);

   /* An empty clip region: no rectangles, a new generation. */
   QELControl_UpdateWindowClipRegion(pair.controller, 0, nullptr, 0);
   QELControl_ClearAllWindowOverlays(pair.controller, 0);
   pair.Pump();
   EXPECT_EQ(QELResponse_GetWindowClipRegion(pair.display, 0, &count, &gen), nullptr);
   EXPECT_EQ(count, 0u);
   EXPECT_EQ(gen, 3u);
   EXPECT_EQ(QELResponse_GetWindowOverlay(pair.display, 0, 1), nullptr);

   /* Windows-changed once per update; window-changed once per window at flush. */
   int changed = 0;
   for (const auto &e : pair.displayEvents) {
      changed += e == "windowsChanged";
   }
   // The definition counts once. Eleven single updates follow, among them the second clip region,
   // which makes 12. ClearAllWindowOverlays adds the other four, one for each overlay index from 0
   // to 3.
   EXPECT_EQ(changed, 16);
   pair.displayEvents.clear();
   // The sixteen changes were gathered on one window, so the flush reports that window a single
   // time.
   QELResponse_FlushWindowChanges(pair.display);
   EXPECT_EQ(pair.displayEvents, std::vector<std::string>{"windowChanged 0"});

   /* The display side's answer about the host window reaches the controller. */
   QELResponse_NotifyHostWindow(pair.display, 0, 0x10, 0x20);
   QELResponse_NotifyHostWindow(pair.display, 9, 0x10, 0x20);   /* id not in use: ignored */
   pair.Pump();
   EXPECT_TRUE(Contains(pair.controllerEvents, "hostWindow 0 16 32"));
   EXPECT_FALSE(Contains(pair.controllerEvents, "hostWindow 9 16 32"));

   QELControl_DestroyWindow(pair.controller, 0);
   pair.Pump();
   // The record can still be read after the window is gone. The invalid id inside it is what marks
   // the slot as unused, so callers must test windowId and not the pointer.
   EXPECT_EQ(QELResponse_GetWindow(pair.display, 0)->windowId, QELCONTROL_INVALID_ID);
   EXPECT_EQ(QELResponse_GetWindowUngrabRegion(pair.display, 0, &count, nullptr), nullptr);
}

TEST(QELControlCatalogue, X11SettingsReachTheDisplaySide)
{
   Pair pair;
   ASSERT_TRUE(pair.Connect());
   // 255 characters and the NUL fill the 256-byte field exactly; this is the longest name that can
   // be sent.
   std::string name(255, 'd');
   QELControl_X11SetDisplay(pair.controller, name.c_str());
   char entries[2][2][256] = {};
   strcpy(entries[0][0], "MIT-MAGIC-COOKIE-1");
   strcpy(entries[0][1], "abc");
   strcpy(entries[1][0], "second");
   QELControl_X11SetAuth(pair.controller, entries, 2);
   pair.Pump();
   EXPECT_EQ(pair.d.errors, 0);
   ASSERT_NE(QELResponse_GetX11Display(pair.display), nullptr);
   EXPECT_EQ(std::string(QELResponse_GetX11Display(pair.display)), name);
   ASSERT_EQ(QELResponse_GetX11AuthCount(pair.display), 2u);
   EXPECT_STREQ(QELResponse_GetX11AuthEntry(pair.display, 0), "MIT-MAGIC-COOKIE-1");
   // An entry is two 256-byte strings in a row, so adding 256 moves from the first to the second.
   // Entries are numbered from 0, and with two of them index 2 gives a null pointer.
   EXPECT_STREQ(QELResponse_GetX11AuthEntry(pair.display, 0) + 256, "abc");
   EXPECT_EQ(QELResponse_GetX11AuthEntry(pair.display, 2), nullptr);

   /* Too long: logged and not sent. */
   ErrorLog log;
   size_t before = pair.c.sends.size();
   // The name has 300 characters, but the log reports 257: measuring stops one past the limit.
   // Nothing is sent, so an over-long name does not cost the connection.
   QELControl_X11SetDisplay(pair.controller, std::string(300, 'x').c_str());
   EXPECT_EQ(pair.c.sends.size(), before);
   bool seen = false;
   for (const auto &l : log.Lines()) {
      seen |= l.find("QELControl: Dropping SetX11Display: displayStr too large (len=257, max=256)") !=
              std::string::npos;
   }
   EXPECT_TRUE(seen);
}

/* Display senders reach the controller's callbacks. */
TEST(QELControlCatalogue, DisplayNotificationsReachTheController)
{
   // The event string shows the first and the last of the 17 bytes, here 3 and 1, so a shifted or
   // shortened array would be noticed.
   uint8_t limits[17] = {3};
   limits[16] = 1;
   uint8_t data[4] = {1, 2, 3, 4};
   QELControlScreen screen = {2, -10, 20, 800, 600, 1, 1};
   QELWireMouseEvent ev = {0, 11, 12, 0, 0, 0};

   // Works like the table for controller commands, in the other direction: the empty event again
   // marks the ping, which is answered on the side that sent it. The VNC id 0x100000001 needs more
   // than 32 bits; if it were cut on the way, the event would read 1 and not 4294967297.
   struct Row {
      std::function<void(QELResponseState *)> send;
      std::string event;
      bool sandbox;
   } rows[] = {
      {[](QELResponseState *s) { QELResponse_SendPing(s, 4); }, "", false},
      {[&](QELResponseState *s) { QELResponse_NotifyScreenChange(s, &screen); }, "screenChanged 2 -10 20 800 600 1", false},
      {[](QELResponseState *s) { QELResponse_NotifyGrabStateChange(s, true, true, true); }, "grabState 2", false},
      {[](QELResponseState *s) { QELResponse_NotifyGrabStateChange(s, false, true, false); }, "grabState 3", false},
      {[](QELResponseState *s) { QELResponse_GHDnDUngrabAttempt(s, 5, 6); }, "ghDnDUngrabAttempt 5 6", false},
      {[](QELResponseState *s) { QELResponse_GHDnDUngrab(s); }, "ghDnDUngrab", false},
      {[&](QELResponseState *s) { QELResponse_NotifyGuestTopologyLimits(s, limits); }, "guestTopologyLimits 3 1", false},
      {[&](QELResponseState *s) { QELResponse_GHIResponse(s, 1, 2, 3, data, 4); }, "ghiResponse 1 2 3 4", false},
      {[](QELResponseState *s) { QELResponse_GHIResponse(s, 1, 2, 3, nullptr, 0); }, "ghiResponse 1 2 3 0", false},
      {[&](QELResponseState *s) { QELResponse_GHIUpdate(s, 8, data, 2); }, "ghiUpdate 8 2", false},
      {[](QELResponseState *s) { QELResponse_NotifyLEDChange(s, 1, 0, 1); }, "ledChange 1 0 1", false},
      {[](QELResponseState *s) { QELResponse_NotifyVNCServerSocketError(s, 111); }, "vncServerSocketError 111", false},
      {[](QELResponseState *s) { QELResponse_NotifyVNCServerConnection(s, 0x100000001ll); }, "vncConnection 4294967297", false},
      {[](QELResponseState *s) { QELResponse_RQELConnected(s); }, "rqelConnected", false},
      {[](QELResponseState *s) { QELResponse_RQELDisconnected(s, 3); }, "rqelDisconnected 3", false},
      {[&](QELResponseState *s) { QELResponse_ForwardMouseEvent(s, &ev); }, "forwardMouseEvent 11 12", true},
      {[](QELResponseState *s) { QELResponse_ForwardKeyEvent(s, 30, 1); }, "forwardKeyEvent 30 1", true},
   };
   for (const auto &r : rows) {
      uint8_t zero[40] = {};
      Pair pair(r.sandbox, r.sandbox ? zero : nullptr);
      ASSERT_TRUE(pair.Connect());
      pair.controllerEvents.clear();
      r.send(pair.display);
      pair.Pump();
      EXPECT_EQ(pair.c.errors, 0) << r.event;
      EXPECT_EQ(pair.d.errors, 0) << r.event;
      if (r.event.empty()) {
         EXPECT_TRUE(Contains(pair.displayEvents, "pingResponse 4"));
      } else {
         EXPECT_TRUE(Contains(pair.controllerEvents, r.event)) << r.event;
      }
   }
}

// The senders do put these messages on the wire, and it is the receiving half that refuses them.
// They have valid ids and lengths, so the codes come from the handlers and not from the framing
// checks.
TEST(QELControlCatalogue, OtherPlatformCommandsAreProtocolErrors)
{
   struct Row { std::function<void(QELResponseState *)> send; int code; } rows[] = {
      {[](QELResponseState *s) { QELResponse_MacOSUpdateCursorLock(s, 1); }, 3437},
      {[](QELResponseState *s) { QELResponse_MacOSUpdateCursorConstrained(s, 1); }, 3480},
      {[](QELResponseState *s) { QELResponse_MacOSUpdateCursorVisible(s, 1); }, 3524},
      {[](QELResponseState *s) {
          uint8_t px[4] = {};
          QELResponse_MacOSSetCursorImage(s, 1, 1, 0, 0, px); }, 3570},
      {[](QELResponseState *s) { QELResponse_MacOSNotifyUISendRawEvents(s, 1); }, 3662},
      {[](QELResponseState *s) { QELResponse_NotifyWin32Integrity(s, 1); }, 3624},
      {[](QELResponseState *s) { QELResponse_MacOSSetIOSurfaceSwapCounter(s, 1, 2); }, 5201},
      /* Sandbox-only notifications on a normal connection end it. */
      {[](QELResponseState *s) { QELResponse_ForwardKeyEvent(s, 30, 1); }, 5210},
   };
   for (const auto &r : rows) {
      ErrorLog log;
      Pair pair;
      ASSERT_TRUE(pair.Connect());
      // Without this, at(0) could return a report from the connection phase in place of the one
      // under test.
      log.Clear();
      r.send(pair.display);
      pair.Pump();
      EXPECT_EQ(log.Codes("QELControl").at(0), r.code);
      EXPECT_EQ(pair.c.errors, 1);
   }

   // The same check for the display side. ForwardLEDs is accepted on a sandbox connection, as the
   // command table shows, and is an error here because the Pair is a normal one.
   struct DRow { std::function<void(QELControlState *)> send; int code; } drows[] = {
      {[](QELControlState *s) { QELControl_SetMacOsEventTapUIPID(s, 1); }, 3886},
      {[](QELControlState *s) { QELControl_MacOSSendCGEvent(s, 1, nullptr, 0); }, 5104},
      {[](QELControlState *s) { QELControl_ForwardLEDs(s, 1); }, 5190},
   };
   for (const auto &r : drows) {
      ErrorLog log;
      Pair pair;
      ASSERT_TRUE(pair.Connect());
      log.Clear();
      r.send(pair.controller);
      pair.Pump();
      EXPECT_EQ(log.Codes("QELResponse").at(0), r.code);
      EXPECT_EQ(pair.d.errors, 1);
   }
}

/* Raw messages that the display side must refuse, with the code it reports. */
TEST(QELResponseChecks, RefusedMessages)
{
   // Has the full 190 payload bytes but an empty source rectangle, so length and id pass and the
   // window check refuses it.
   std::vector<uint8_t> def = Cat({U32(0), U32(0xFFFFFFFF), std::vector<uint8_t>(182, 0)});
   // A row breaks one rule and keeps the earlier ones, so the codes also fix the order of the
   // checks. For an overlay update no window is defined here, yet an id of 4096 gives 1913, a
   // width of 0 gives 1925 and absent pixels give 1932; only a message that passes these reaches
   // the lookup and gives 1940. Moving the lookup forward would change several rows.
   struct Row {
      const char *what;
      std::vector<uint8_t> msg;
      int code;
   } rows[] = {
      {"DefineWindow of length 195", RawMsgLen(60, 195, std::vector<uint8_t>(189, 0)), 603},
      {"unknown id 9", RawMsgLen(9, 6, {}), 594},
      {"unknown id 0xFFFF", RawMsgLen(0xFFFF, 6, {}), 594},
      {"length past the limit", RawMsgLen(10, 0x20000001, {}), 603},
      {"a command the display side sends", RawMsg(83, Bytes({1, 0, 0})), 675},
      {"DefineWindow of an invalid window", RawMsg(60, def), 5178},
      {"DestroyWindow of an undefined window", RawMsg(61, U32(5)), 1473},
      {"DestroyWindow out of range", RawMsg(61, U32(4096)), 1465},
      {"update of an undefined window", RawMsg(68, Cat({U32(1), U32(2)})), 5152},
      {"clip region out of range", RawMsg(69, U32(4096)), 1743},
      {"clip region not whole rectangles", RawMsg(69, Cat({U32(0), std::vector<uint8_t>(8, 0)})), 1759},
      {"overlay of width 0", RawMsg(71, Cat({U32(0), U32(0), U32(0), U32(0), U32(0), U32(1)})), 1925},
      {"QELFence 0", RawMsg(30, U64(0)), 1219},
      {"UIFencePassed 0", RawMsg(41, U64(0)), 1262},
      {"preference id 11", RawMsg(50, Cat({Bytes({11}), U32(0)})), 2562},
      {"preference value 2", RawMsg(50, Cat({Bytes({1}), U32(2)})), 2569},
      {"gaming mouse policy 5", RawMsg(51, Bytes({5})), 2607},
      {"gaming mouse mode on a normal connection", RawMsg(52, Bytes({0, 0, 0, 0, 0})), 5190},
      {"grab with motion and current", RawMsg(80, Cat({U32(0), Bytes({1, 1})})), 2843},
      {"ReleaseGrab 0 first", RawMsg(82, Bytes({0})), 2931},
      {"ungrab 2", RawMsg(81, Bytes({2})), 2885},
      {"relative seamra event", RawMsg(96, std::vector<uint8_t>(13, 0)), 3637},
      {"cursor scale 0", RawMsg(97, U64(0)), 3674},
      {"modifier mask 16", RawMsg(101, Cat({U32(1), U32(16)})), 3712},
      {"text without terminating NUL", RawMsg(102, Bytes({'a', 'b'})), 3773},
      {"text with an inner NUL", RawMsg(102, Bytes({'a', 0, 'b', 0})), 3780},
      {"text too short", RawMsg(102, Bytes({0})), 3756},
      {"hotkey state 13", RawMsg(108, Bytes({1, 1, 1, 13})), 3922},
      {"eat keys value 2", RawMsg(111, Bytes({0, 0, 0, 2, 0, 0, 0, 0})), 4020},
      {"mapping type 0", RawMsg(113, std::vector<uint8_t>(27, 0)), 4087},
      {"key bytes without the key flag", RawMsg(150, Cat({Bytes({1, 0, 0, 0, 9}), std::vector<uint8_t>(127, 0)})), 3847},
      {"connect string unterminated", RawMsg(160, Cat({U32(1), Bytes({'h'})})), 3283},
      {"connect without a password", RawMsg(160, Cat({U32(1), Bytes({'h', 0})})), 3293},
      {"screenshot value 2", RawMsg(170, Bytes({2})), 4474},
      {"X11 display reserved word", RawMsg(180, Cat({std::vector<uint8_t>(256, 0), U32(1)})), 4873},
      {"X11 display without NUL", RawMsg(180, Cat({std::vector<uint8_t>(256, 'a'), U32(0)})), 4880},
      {"X11 auth first string unterminated",
       RawMsg(182, Cat({std::vector<uint8_t>(256, 'a'), std::vector<uint8_t>(256, 0), U32(0)})), 4974},
      {"typematic info on a normal connection", RawMsg(116, Cat({U32(1), U32(2)})), 5190},
      {"DefineWindow out of range", RawMsg(60, Cat({U32(4096), U32(0xFFFFFFFF), std::vector<uint8_t>(182, 0)})), 1405},
      {"update out of range", RawMsg(63, Cat({U32(4096), Bytes({0})})), 5144},
      {"clip region of 32768 rectangles", RawMsg(69, Cat({U32(0), std::vector<uint8_t>(32768 * 16, 0)})), 1753},
      {"clip region of an undefined window", RawMsg(69, U32(5)), 1767},
      {"ungrab region out of range", RawMsg(70, U32(4096)), 1828},
      {"ungrab region of 32768 rectangles", RawMsg(70, Cat({U32(0), std::vector<uint8_t>(32768 * 16, 0)})), 1838},
      {"ungrab region not whole rectangles", RawMsg(70, Cat({U32(0), std::vector<uint8_t>(8, 0)})), 1844},
      {"ungrab region of an undefined window", RawMsg(70, U32(5)), 1852},
      {"overlay out of range", RawMsg(71, Cat({U32(4096), U32(0), U32(0), U32(0), U32(1), U32(1), U32(0)})), 1913},
      {"overlay of height 0x4001", RawMsg(71, Cat({U32(0), U32(0), U32(0), U32(0), U32(1), U32(0x4001)})), 1925},
      {"overlay without its pixels", RawMsg(71, Cat({U32(0), U32(0), U32(0), U32(0), U32(1), U32(1)})), 1932},
      {"overlay of an undefined window", RawMsg(71, Cat({U32(0), U32(0), U32(0), U32(0), U32(1), U32(1), U32(0)})), 1940},
      {"overlay move out of range", RawMsg(72, Cat({U32(4096), U32(0), U32(0), U32(0)})), 2011},
      {"overlay move of an undefined window", RawMsg(72, Cat({U32(0), U32(0), U32(0), U32(0)})), 2018},
      {"overlay clear out of range", RawMsg(73, Cat({U32(4096), U32(0)})), 2078},
      {"overlay clear of an undefined window", RawMsg(73, Cat({U32(0), U32(0)})), 2085},
      {"grab motion 2", RawMsg(80, Cat({U32(0), Bytes({2, 0})})), 2833},
      {"grab current 2", RawMsg(80, Cat({U32(0), Bytes({0, 2})})), 2838},
      {"ReleaseGrab 2", RawMsg(82, Bytes({2})), 2922},
      {"button-down motion ungrab 2", RawMsg(86, Bytes({2})), 3046},
      {"cursor grab allowed 2", RawMsg(90, Bytes({2})), 2969},
      {"mouse in window 2", RawMsg(91, Bytes({2})), 3007},
      {"key down 2", RawMsg(100, Cat({U32(30), Bytes({2})})), 3601},
      {"text longer than 0x100000", RawMsg(102, Cat({std::vector<uint8_t>(0x100000, 'a'), Bytes({0})})), 3762},
      {"GHI request with an empty name", RawMsg(130, Cat({U32(1), U32(2), Bytes({0})})), 3458},
      {"wait for reconnect 2", RawMsg(163, Bytes({2})), 4152},
      {"reconnect 2", RawMsg(164, Bytes({2})), 4189},
      {"X11 auth reserved word", RawMsg(182, Cat({std::vector<uint8_t>(512, 0), U32(1)})), 4960},
      {"X11 auth second string unterminated",
       RawMsg(182, Cat({std::vector<uint8_t>(256, 0), std::vector<uint8_t>(256, 'a'), U32(0)})), 4967},
   };
   for (const auto &r : rows) {
      ErrorLog log;
      Pair pair;
      // A new connection is needed for each row, because the error ends the stream for good.
      ASSERT_TRUE(pair.Connect()) << r.what;
      log.Clear();
      pair.InjectToDisplay(r.msg);
      std::vector<int> codes = log.Codes("QELResponse");
      // Stops the test when nothing was logged, since codes[0] must not be read from an empty
      // vector.
      ASSERT_FALSE(codes.empty()) << r.what;
      EXPECT_EQ(codes[0], r.code) << r.what;
      EXPECT_EQ(pair.d.errors, 1) << r.what;

      /* Nothing after an error is looked at; the error slot runs once. */
      pair.InjectToDisplay(RawMsg(21, {}));
      EXPECT_EQ(pair.d.errors, 1) << r.what;
      EXPECT_FALSE(Contains(pair.displayEvents, "requestQELExit")) << r.what;
   }
}

/* Overlay index checks, on a defined window. */
TEST(QELResponseChecks, OverlayIndexAboveThree)
{
   // Index 4 is the first above the valid range of 0 to 3. Window 0 is defined before the message
   // is injected, so an undefined window cannot be what the display side reports.
   struct Row { const char *what; std::vector<uint8_t> msg; int code; } rows[] = {
      {"update", RawMsg(71, Cat({U32(0), U32(4), U32(0), U32(0), U32(1), U32(1), U32(0)})), 1949},
      {"move", RawMsg(72, Cat({U32(0), U32(4), U32(0), U32(0)})), 2027},
      {"clear", RawMsg(73, Cat({U32(0), U32(4)})), 2094},
   };
   for (const auto &r : rows) {
      ErrorLog log;
      Pair pair;
      ASSERT_TRUE(pair.Connect()) << r.what;
      QELControlWindowDef w = ValidWindow();
      ASSERT_EQ(QELControl_DefineWindow(pair.controller, &w), 0);
      pair.Pump();
      log.Clear();
      pair.InjectToDisplay(r.msg);
      EXPECT_EQ(log.Codes("QELResponse").at(0), r.code) << r.what;
      EXPECT_EQ(pair.d.errors, 1) << r.what;
   }
}

/* SetGamingMouseMode values, on the sandbox connection that may send it. */
TEST(QELResponseChecks, GamingMouseModeValuesOnASandboxConnection)
{
   // The payload is a group of three bytes followed by a group of two, and each group has its own
   // code. A code of 0 stands for a row that must be accepted; 1, 0, 1, 0, 1 then arrives as 101
   // and 01.
   struct Row { const char *what; std::vector<uint8_t> payload; int code; } rows[] = {
      {"first group byte 2", Bytes({0, 2, 0, 0, 0}), 2647},
      {"second group byte 2", Bytes({0, 0, 0, 0, 2}), 2653},
      {"all 0/1", Bytes({1, 0, 1, 0, 1}), 0},
   };
   for (const auto &r : rows) {
      ErrorLog log;
      uint8_t zero[40] = {};
      Pair pair(true, zero);
      ASSERT_TRUE(pair.Connect()) << r.what;
      log.Clear();
      pair.InjectToDisplay(RawMsg(52, r.payload));
      std::vector<int> codes = log.Codes("QELResponse");
      if (r.code == 0) {
         EXPECT_TRUE(codes.empty()) << r.what;
         EXPECT_TRUE(Contains(pair.displayEvents, "setGamingMouseMode 101 01")) << r.what;
      } else {
         ASSERT_FALSE(codes.empty()) << r.what;
         EXPECT_EQ(codes[0], r.code) << r.what;
      }
   }
}

/*
 * The reply queue holds 128 entries: a pending window flush and 127 fences
 * behind it fill it, and the next fence or screenshot request is refused.
 */
TEST(QELResponseChecks, FullReplyQueueRefusesFencesAndScreenshots)
{
   // Both kinds of request take a place in the same queue, so a full one refuses either, each with
   // its own code.
   struct Row {
      const char *what;
      std::function<void(QELControlState *)> last;
      int code;
   } rows[] = {
      {"fence", [](QELControlState *c) { QELControl_SendQELFence(c); }, 1226},
      {"screenshot", [](QELControlState *c) { QELControl_AsyncScreenshotRequest(c, 1); }, 4479},
   };
   for (const auto &r : rows) {
      ErrorLog log;
      Pair pair;
      ASSERT_TRUE(pair.Connect()) << r.what;
      QELControlWindowDef w = ValidWindow();
      // Without this definition nothing would be pending and the fences would be answered at once,
      // so the queue would not fill up.
      ASSERT_EQ(QELControl_DefineWindow(pair.controller, &w), 0);   /* queues the flush */
      for (int i = 0; i < 127; i++) {
         QELControl_SendQELFence(pair.controller);
      }
      pair.Pump();
      // Shows that all 128 entries fitted. Otherwise the code below could come from a limit
      // reached too early.
      ASSERT_TRUE(log.Codes("QELResponse").empty()) << r.what;
      r.last(pair.controller);
      pair.Pump();
      std::vector<int> codes = log.Codes("QELResponse");
      ASSERT_FALSE(codes.empty()) << r.what;
      EXPECT_EQ(codes[0], r.code) << r.what;
   }
}

TEST(QELResponseChecks, MessagesAfterCloseAreErrors)
{
   ErrorLog log;
   Pair pair;
   ASSERT_TRUE(pair.Connect());
   QELControl_SendClose(pair.controller);
   pair.Pump();
   // The close itself is legal and only changes the state. The error comes from the message after
   // it, which the controller still sends and the display side refuses.
   EXPECT_TRUE(QELResponse_IsClosing(pair.display));
   log.Clear();
   QELControl_RequestQELExit(pair.controller);
   pair.Pump();
   EXPECT_EQ(log.Codes("QELResponse").at(0), 579);
}

TEST(QELResponseChecks, SixByteMessagesNeedNoPayloadRead)
{
   Pair pair;
   ASSERT_TRUE(pair.Connect());
   // Placing the bytes in the inbox leaves delivery to Pump, which hands them over in the sizes
   // the codec asks for.
   pair.d.inbox = RawMsg(21, {});
   pair.Pump();
   EXPECT_TRUE(Contains(pair.displayEvents, "requestQELExit"));
   EXPECT_EQ(pair.d.want, 6u);   /* straight back to the next header */
}

TEST(QELResponseChecks, ReleaseGrabAlternates)
{
   Pair pair;
   ASSERT_TRUE(pair.Connect());
   // The sequence 1, 0, 1 leaves the grab released, so the further 1 is a repeat and is refused.
   // It gives the same code as the table row in which 0 comes first: the value has to differ from
   // the current state, which starts as not released.
   pair.InjectToDisplay(Cat({RawMsg(82, Bytes({1})), RawMsg(82, Bytes({0})), RawMsg(82, Bytes({1}))}));
   EXPECT_EQ(pair.d.errors, 0);
   ErrorLog log;
   pair.InjectToDisplay(RawMsg(82, Bytes({1})));
   EXPECT_EQ(log.Codes("QELResponse").at(0), 2931);
}

TEST(QELResponseChecks, InvalidWindowUpdateUndefinesTheWindow)
{
   ErrorLog log;
   Pair pair;
   ASSERT_TRUE(pair.Connect());
   QELControlWindowDef w = ValidWindow();
   QELControl_DefineWindow(pair.controller, &w);
   pair.Pump();
   // The controller sends the scale of 3 without complaint, and the display side finds it when it
   // checks the updated window. The record does not go back to its former values; the window is
   // dropped altogether.
   QELControl_UpdateWindowPixelScale(pair.controller, 0, 3);
   pair.Pump();
   EXPECT_EQ(log.Codes("QELResponse").at(0), 5178);
   EXPECT_EQ(QELResponse_GetWindow(pair.display, 0)->windowId, QELCONTROL_INVALID_ID);
}

TEST(QELResponseChecks, DefineWindowTwiceFails)
{
   ErrorLog log;
   Pair pair;
   ASSERT_TRUE(pair.Connect());
   QELControlWindowDef w = ValidWindow();
   QELControl_DefineWindow(pair.controller, &w);
   pair.Pump();
   /* Bypass the controller's id allocator to define id 0 again. */
   std::vector<uint8_t> again = pair.c.sends.back();
   pair.InjectToDisplay(again);
   EXPECT_EQ(log.Codes("QELResponse").at(0), 1413);
}

TEST(QELResponseFences, FenceWaitsForThePendingWindowFlush)
{
   Pair pair;
   ASSERT_TRUE(pair.Connect());
   pair.controllerEvents.clear();

   /* Nothing pending: answered before process-input returns. */
   uint64_t f0 = QELControl_SendQELFence(pair.controller);
   pair.Pump();
   EXPECT_TRUE(Contains(pair.controllerEvents, "qelFencePassed " + std::to_string(f0)));

   QELControlWindowDef w = ValidWindow();
   QELControl_DefineWindow(pair.controller, &w);
   uint64_t f1 = QELControl_SendQELFence(pair.controller);
   uint64_t f2 = QELControl_SendQELFence(pair.controller);
   pair.Pump();
   // The events of the first Pump are thrown away and a second one shows that nothing more
   // arrives. An answer that came too early would be lost here, which is why the outstanding check
   // on f1 is needed as well.
   pair.controllerEvents.clear();
   pair.Pump();
   EXPECT_TRUE(pair.controllerEvents.empty());
   EXPECT_TRUE(QELControl_IsQELFenceOutstanding(pair.controller, f1));

   QELResponse_FlushWindowChanges(pair.display);
   pair.Pump();
   // Comparing the whole vector checks order too: one flush releases both fences, the older first.
   EXPECT_EQ(pair.controllerEvents,
             (std::vector<std::string>{"qelFencePassed " + std::to_string(f1),
                                       "qelFencePassed " + std::to_string(f2)}));
   EXPECT_TRUE(Contains(pair.displayEvents, "windowChanged 0"));
}

TEST(QELResponseFences, FenceWaitsForThePendingScreenshot)
{
   Pair pair;
   ASSERT_TRUE(pair.Connect());
   // The request is sent before the fence, so it stands ahead of it in the reply queue. The fence
   // may pass only after the owner has supplied the images.
   QELControl_AsyncScreenshotRequest(pair.controller, 0);
   uint64_t f = QELControl_SendQELFence(pair.controller);
   pair.Pump();
   pair.controllerEvents.clear();
   EXPECT_TRUE(Contains(pair.displayEvents, "asyncScreenshotRequest 0"));

   std::vector<uint8_t> img(100, 0x33), img2(7, 0x44);
   QELScreenshotEntry e[2] = {};
   e[0].screen = QELControlScreen{0, 0, 0, 10, 10, 1, 0};
   e[0].data = img.data();
   e[0].dataSize = 100;
   // An entry with the invalid id may be far wider than a single screen. Its width of 0x80000 is
   // accepted, while the controller refuses 0x80001 here and 0x4001 for an ordinary screen id.
   e[1].screen = QELControlScreen{QELCONTROL_INVALID_ID, 0, 0, 0x80000, 20, 1, 0};
   e[1].data = img2.data();
   e[1].dataSize = 7;
   QELResponse_AsyncScreenshotResponse(pair.display, e, 2);
   pair.Pump();
   // One Pump delivers both, and the screenshot must come first. The two image sizes, 100 and 7,
   // differ so that a wrong split of the joined data would show.
   EXPECT_EQ(pair.controllerEvents,
             (std::vector<std::string>{"asyncScreenshotResponse 2",
                                       "qelFencePassed " + std::to_string(f)}));
   ASSERT_EQ(pair.shotData.size(), 2u);
   EXPECT_EQ(pair.shotData[0], img);
   EXPECT_EQ(pair.shotData[1], img2);
   EXPECT_EQ(pair.shots[1].screen.width, 0x80000u);
}

TEST(QELResponseFences, EmptyScreenshotIsTheBareHead)
{
   Pair pair;
   ASSERT_TRUE(pair.Connect());
   pair.d.sends.clear();
   // No request was made, yet the response goes out. With no images the head is the entire
   // message.
   QELResponse_AsyncScreenshotResponse(pair.display, nullptr, 0);
   ASSERT_EQ(pair.d.sends.size(), 1u);
   const std::vector<uint8_t> &head = pair.d.sends[0];
   ASSERT_EQ(head.size(), 838u);
   uint32_t len;
   memcpy(&len, &head[2], 4);
   EXPECT_EQ(len, 838u);
   // After the 6-byte header come 32 sizes of 4 bytes and then 32 screen records of 22 bytes. The
   // records therefore start at 6 + 128 = 134, and the total is 134 + 704 = 838. Unused entries
   // must have size 0 and an id of all ones.
   for (int i = 0; i < 32; i++) {
      uint32_t size, id;
      memcpy(&size, &head[6 + 4 * i], 4);
      memcpy(&id, &head[134 + 22 * i], 4);
      EXPECT_EQ(size, 0u);
      EXPECT_EQ(id, 0xFFFFFFFFu);
   }
}

TEST(QELResponseRPC, SeventeenthRequestInFlightIsRefusedAtOnce)
{
   Pair pair;
   ASSERT_TRUE(pair.Connect());
   // The ids run from 100 to 116. The first sixteen stay unanswered, so the request with id 116
   // finds no free place.
   for (uint32_t i = 0; i < 17; i++) {
      pair.InjectToDisplay(RawMsg(140, Cat({U32(100 + i), Bytes({1})})));
   }
   int calls = 0;
   for (const auto &e : pair.displayEvents) {
      // The rfind call with position 0 tests whether the string begins with this text.
      calls += e.rfind("displayRPC ", 0) == 0;
   }
   EXPECT_EQ(calls, 16);
   /* The refusal: request id 116 and the four bytes 0xFF. */
   std::vector<uint8_t> refusal = Cat({RawMsgLen(141, 14, {}), U32(116), Bytes({0xFF, 0xFF, 0xFF, 0xFF})});
   EXPECT_EQ(pair.d.sends.back(), refusal);

   uint8_t ok = 0;
   // Answering request 100 frees one place, and the next request is passed on again.
   QELResponse_DisplayRPCResponse(pair.display, 100, &ok, 1);
   pair.InjectToDisplay(RawMsg(140, Cat({U32(200), Bytes({1})})));
   EXPECT_TRUE(Contains(pair.displayEvents, "displayRPC 200 1"));
}

TEST(QELResponseRPC, ResponseReachesTheControllerOnce)
{
   ErrorLog log;
   Pair pair;
   ASSERT_TRUE(pair.Connect());
   uint8_t req[2] = {1, 2};
   ASSERT_TRUE(QELControl_DisplayRPC(pair.controller, 31, req, 2));
   pair.Pump();
   EXPECT_TRUE(Contains(pair.displayEvents, "displayRPC 31 2"));
   uint8_t resp[3] = {0xAB, 0, 0};
   QELResponse_DisplayRPCResponse(pair.display, 31, resp, 3);
   pair.Pump();
   EXPECT_TRUE(Contains(pair.controllerEvents, "displayRPCResponse 31 3 ab"));
   /* A second answer to the same request is no longer in flight. */
   QELResponse_DisplayRPCResponse(pair.display, 31, resp, 3);
   pair.Pump();
   EXPECT_EQ(log.Codes("QELControl").at(0), 4324);
}

TEST(QELResponseVNC, PasswordIsWipedFromTheOwnersBuffer)
{
   // The second row has a single string, so the message is refused and the callback does not run.
   // The buffer has to be wiped in that case too.
   struct Row { std::vector<uint8_t> payload; bool called; } rows[] = {
      {Cat({U32(5900), Bytes({'h', 0, 's', 'e', 'c', 0})}), true},
      {Cat({U32(5900), Bytes({'s', 'e', 'c', 0})}), false},   /* no second string: 3293 */
   };
   for (const auto &r : rows) {
      Pair pair;
      ASSERT_TRUE(pair.Connect());
      std::vector<uint8_t> m = RawMsg(160, r.payload);
      /* Drive the display side directly so the test owns the buffer. */
      QELResponse_ProcessInput(pair.display, m.data(), 6);
      QELResponse_ProcessInput(pair.display, m.data(), (uint32_t)m.size());
      // Bytes 0 to 5 are the header and 6 to 9 the port. From 10 to the end lie the strings, which
      // must all be zero by now, including the host name.
      for (size_t i = 10; i < m.size(); i++) {
         EXPECT_EQ(m[i], 0) << i;
      }
      EXPECT_EQ(Contains(pair.displayEvents, "rqelConnectToVNC h 5900 sec"), r.called);
      EXPECT_EQ(pair.d.errors, r.called ? 0 : 1);
   }
}

TEST(QELResponseVNC, TerminateOnlyRecordedConnections)
{
   ErrorLog log;
   Pair pair;
   ASSERT_TRUE(pair.Connect());
   // Needs more than 32 bits and reads 4886718345 in decimal, so an id cut on the way would not
   // match the event strings.
   int64_t big = 0x123456789ll;
   QELResponse_NotifyVNCServerConnection(pair.display, big);
   QELControl_TerminateVNCClient(pair.controller, big);
   // The display side has recorded no connection 5. It logs that and carries on, so a stale id
   // from the controller does not end the connection.
   QELControl_TerminateVNCClient(pair.controller, 5);
   pair.Pump();
   EXPECT_TRUE(Contains(pair.displayEvents, "terminateVNCClient 4886718345"));
   EXPECT_FALSE(Contains(pair.displayEvents, "terminateVNCClient 5"));
   bool seen = false;
   for (const auto &l : log.Lines()) {
      seen |= l.find("QELResponse: Invalid VNC connectionId(5) for termination") != std::string::npos;
   }
   EXPECT_TRUE(seen);

   /* After the disconnection notice the id is no longer terminable. */
   QELResponse_NotifyVNCServerDisconnection(pair.display, big);
   pair.Pump();
   EXPECT_TRUE(Contains(pair.controllerEvents, "vncDisconnection 4886718345"));
   pair.displayEvents.clear();
   QELControl_TerminateVNCClient(pair.controller, big);
   pair.Pump();
   EXPECT_TRUE(pair.displayEvents.empty());
   int64_t ids[QELCONTROL_MAX_VNC_IDS];
   // The notice cleared the id on the controller as well, which keeps a list of its own.
   EXPECT_EQ(QELControl_GetVNCConnections(pair.controller, ids), 0u);
}

TEST(QELControlSide, WindowIdsAreHandedOutInRotation)
{
   Pair pair;
   ASSERT_TRUE(pair.Connect());
   QELControlWindowDef w = ValidWindow();
   // There is no Pump in the loop: ids come from the controller's own table, without an answer
   // from the display side. They start at 0 and end at 4095.
   for (int i = 0; i < 4096; i++) {
      ASSERT_EQ(QELControl_DefineWindow(pair.controller, &w), i);
   }
   size_t sends = pair.c.sends.size();
   EXPECT_EQ(QELControl_DefineWindow(pair.controller, &w), -1);
   // When no id is free the call returns -1 before anything is sent, so the display side does not
   // see the failed attempt.
   EXPECT_EQ(pair.c.sends.size(), sends);
   QELControl_DestroyWindow(pair.controller, 17);
   EXPECT_FALSE(QELControl_IsWindowDefined(pair.controller, 17));
   // With 17 as the one free id, the search has to go round the whole table to find it.
   EXPECT_EQ(QELControl_DefineWindow(pair.controller, &w), 17);
   // A query with an id out of range is allowed and gives false.
   EXPECT_FALSE(QELControl_IsWindowDefined(pair.controller, 4096));

   Pair fresh;
   QELControl_DefineWindow(fresh.controller, &w);   /* 0 */
   QELControl_DefineWindow(fresh.controller, &w);   /* 1 */
   QELControl_DestroyWindow(fresh.controller, 0);
   EXPECT_EQ(QELControl_DefineWindow(fresh.controller, &w), 2);  /* 0 waits for the wrap */
}

TEST(QELControlSide, ScreensGrabAndLEDs)
{
   ErrorLog log;
   Pair pair;
   ASSERT_TRUE(pair.Connect());
   // The limit is the highest valid id plus one, so ids 0, 1 and 5 give 6 while the count is 3.
   // Screen 5 starts at 500 and is 100 wide, which puts the right edge of the bounds at 600.
   for (uint32_t id : {0u, 1u, 5u}) {
      QELControlScreen s = {id, (int32_t)id * 100, 0, 100, 50, 1, 0};
      QELResponse_NotifyScreenChange(pair.display, &s);
   }
   pair.Pump();
   EXPECT_EQ(QELControl_GetScreenLimit(pair.controller), 6u);
   EXPECT_EQ(QELControl_GetScreenCount(pair.controller), 3u);
   Rect bounds;
   QELControl_GetScreenBounds(pair.controller, &bounds);
   EXPECT_EQ(bounds.right, 600);
   EXPECT_EQ(bounds.bottom, 50);
   // A screen is removed by announcing its id with a zero valid flag. The highest id left is then
   // 1, so the limit falls from 6 to 2.
   QELControlScreen gone = {5, 0, 0, 0, 0, 0, 0};
   QELResponse_NotifyScreenChange(pair.display, &gone);
   pair.Pump();
   EXPECT_EQ(QELControl_GetScreenLimit(pair.controller), 2u);
   QELControlScreen got;
   EXPECT_TRUE(QELControl_GetScreen(pair.controller, 1, &got));
   EXPECT_EQ(got.x, 100);
   EXPECT_FALSE(QELControl_GetScreen(pair.controller, 5, &got));

   pair.controllerEvents.clear();
   // The same state is announced twice but gives one event, since the callback reports changes.
   // The host LEDs are stored without an event and have to be fetched.
   QELResponse_NotifyGrabStateChange(pair.display, true, false, true);
   QELResponse_NotifyGrabStateChange(pair.display, true, false, true);
   QELResponse_NotifyHostLEDsAtGrab(pair.display, 1, 0, 1);
   pair.Pump();
   EXPECT_EQ(pair.controllerEvents, std::vector<std::string>{"grabState 2"});
   EXPECT_TRUE(QELControl_IsMotionGrabbed(pair.controller));
   uint8_t leds[3];
   ASSERT_TRUE(QELControl_GetHostLEDsAtGrab(pair.controller, leds));
   EXPECT_EQ(leds[2], 1);
   QELResponse_NotifyGrabStateChange(pair.display, false, false, false);
   pair.Pump();
   EXPECT_TRUE(QELControl_IsUngrabbed(pair.controller));
   // The LED values belong to the grab. Once it has ended the getter returns false, although
   // nobody has sent new values.
   EXPECT_FALSE(QELControl_GetHostLEDsAtGrab(pair.controller, leds));

   /* (0, 0, 1): not grabbed but motion. */
   pair.InjectToController(RawMsg(83, Bytes({0, 0, 1})));
   EXPECT_EQ(log.Codes("QELControl").at(0), 2860);
}

// Releases are counted: the first Begin sends 1, the last End sends 0 and the calls in between
// send nothing. Sending all of them would break the connection, because the display side refuses a
// repeated value.
TEST(QELControlSide, NestedGrabReleaseSendsOnePair)
{
   Pair pair;
   ASSERT_TRUE(pair.Connect());
   pair.displayEvents.clear();
   for (int i = 0; i < 3; i++) {
      QELControl_BeginGrabRelease(pair.controller);
   }
   EXPECT_TRUE(QELControl_IsGrabReleased(pair.controller));
   for (int i = 0; i < 3; i++) {
      QELControl_EndGrabRelease(pair.controller);
   }
   pair.Pump();
   EXPECT_EQ(pair.displayEvents, (std::vector<std::string>{"releaseGrab 1", "releaseGrab 0"}));
   EXPECT_FALSE(QELControl_IsGrabReleased(pair.controller));
}

TEST(QELControlSide, SendShapes)
{
   {
      /* An empty text has nothing to type; a 1-byte payload would end the connection. */
      Pair empty;
      ASSERT_TRUE(empty.Connect());
      empty.c.sends.clear();
      QELControl_SendTextAsKeySequence(empty.controller, "");
      empty.Pump();
      EXPECT_TRUE(empty.c.sends.empty());
      EXPECT_EQ(empty.d.errors, 0);
   }
   // This Pair is not connected and is not pumped. The senders still write, so the shape of their
   // output can be studied without the display side judging it.
   Pair pair;
   pair.c.sends.clear();
   QELControl_SendTextAsKeySequence(pair.controller, std::string(2000, 'k').c_str());
   // The text is cut from 2000 to 1024 characters and sent as head, text and terminating NUL. The
   // length in the head is 6 + 1024 + 1 = 1031, so it must count the shortened text and not the
   // one passed in.
   ASSERT_EQ(pair.c.sends.size(), 3u);
   uint32_t len;
   memcpy(&len, &pair.c.sends[0][2], 4);
   EXPECT_EQ(len, 1031u);
   EXPECT_EQ(pair.c.sends[1].size(), 1024u);
   EXPECT_EQ(pair.c.sends[2], Bytes({0}));

   pair.c.sends.clear();
   // A row uses 4 * 2 = 8 bytes but the stride is 24. The 16 bytes of padding must not be sent,
   // which is why the head is followed by three sends of 8 bytes.
   std::vector<uint8_t> px(3 * (4 * 2 + 16), 1);
   QELControl_UpdateWindowOverlay(pair.controller, 0, 0, px.data(), 4 * 2 + 16, 0, 0, 2, 3);
   ASSERT_EQ(pair.c.sends.size(), 4u);   /* head, then one call per row */
   EXPECT_EQ(pair.c.sends[1].size(), 8u);

   pair.c.sends.clear();
   QELControl_UpdateWindowClipRegion(pair.controller, 0, nullptr, 0);
   EXPECT_EQ(pair.c.sends.size(), 2u);   /* the clip region always makes its second call */
   pair.c.sends.clear();
   QELControl_UpdateWindowUngrabRegion(pair.controller, 0, nullptr, 0);
   EXPECT_EQ(pair.c.sends.size(), 1u);

   // The host name alone has as many bytes as the largest whole message may have. With header,
   // port and NULs it is too long, and the call returns false.
   EXPECT_FALSE(QELControl_RQELConnectToVNC(pair.controller, std::string(0x20000000, 'h').c_str(), 1, ""));

   ErrorLog log;
   uint8_t d = 0;
   // Nothing answers these requests, so sixteen stay in flight and the next is refused on the
   // controller itself. The display side applies a limit of sixteen too, but there the refusal is
   // a message and here it is a return value and a log line.
   for (uint32_t i = 0; i < 16; i++) {
      EXPECT_TRUE(QELControl_DisplayRPC(pair.controller, i, &d, 1));
   }
   EXPECT_FALSE(QELControl_DisplayRPC(pair.controller, 16, &d, 1));
   bool seen = false;
   for (const auto &l : log.Lines()) {
      seen |= l.find("QELControl: Too many in-flight TopologyChange requests.") != std::string::npos;
   }
   EXPECT_TRUE(seen);
}

// Input mapping callbacks are tied to the fence that goes with clearing the mappings. They are
// delivered while that is the last fence to have passed; one later fence is enough to stop them.
TEST(QELControlSide, IMCallbacksOnlyBeforeTheNextFencePasses)
{
   ErrorLog log;
   Pair pair;
   ASSERT_TRUE(pair.Connect());
   QELInputMapping m;
   memset(&m, 0, sizeof m);
   m.type = 4;
   m.u.notifyUI.combo = ValidCombo();
   m.u.notifyUI.callbackId = 42;
   QELControl_ClearInputMappings(pair.controller);
   QELControl_AddInputMapping(pair.controller, &m, 1);
   pair.Pump();   /* the clear fence passes here */
   pair.controllerEvents.clear();
   QELResponse_NotifyIMCallback(pair.display, 42);
   pair.Pump();
   EXPECT_EQ(pair.controllerEvents, std::vector<std::string>{"imCallback 42"});

   /* Once a later fence has passed, notifications are ignored silently. */
   QELControl_SendQELFence(pair.controller);
   pair.Pump();
   pair.controllerEvents.clear();
   log.Clear();
   QELResponse_NotifyIMCallback(pair.display, 42);
   // No mapping here uses 43. Like 42 it gives neither an event nor an error, as late notices are
   // dropped whatever their id.
   QELResponse_NotifyIMCallback(pair.display, 43);
   pair.Pump();
   EXPECT_TRUE(pair.controllerEvents.empty());
   EXPECT_TRUE(log.Codes("QELControl").empty());
}

TEST(QELControlSide, RefusedMessages)
{
   // These are the two halves of a screenshot head: 32 sizes, and 32 records of 22 bytes whose id
   // is set to all ones to mark them as unused. The variants below change a copy of one half.
   std::vector<uint8_t> heads(32 * 4, 0), recs(32 * 22, 0);
   for (int i = 0; i < 32; i++) {
      memset(&recs[22 * i], 0xFF, 4);
   }
   std::vector<uint8_t> shotBadSize = heads;
   shotBadSize[0] = 1;   /* size 1 for an entry that is not valid */
   // Offsets within a record: the id is at 0, the width at 12 with its low byte first, and the
   // valid flag at 20. Bytes 0x01 and 0x40 give a width of 0x4001. The flag must be set, or the
   // record would count as unused.
   std::vector<uint8_t> shotBigScreen = recs;
   memset(&shotBigScreen[0], 0, 4);
   shotBigScreen[20] = 1;
   shotBigScreen[12] = 0x01;
   shotBigScreen[13] = 0x40;   /* width 0x4001 */
   // The id stays all ones, which allows a larger width. Bytes 12 and 14 give 0x80001, one above
   // the width accepted in the fence test.
   std::vector<uint8_t> shotDesktopWide = recs;   /* screen id -1, width 0x80001 */
   shotDesktopWide[20] = 1;
   shotDesktopWide[12] = 0x01;
   shotDesktopWide[14] = 0x08;
   // Ids run from 0 to 31, so 32 is the first one refused.
   std::vector<uint8_t> shotId32 = recs;
   memset(&shotId32[0], 0, 4);
   shotId32[0] = 32;
   shotId32[20] = 1;

   // Several rows rely on what connecting has done: UI fence 1 and controller fence 1 have already
   // been used, so a repeat of 1 does not grow. The two wrong-size rows show the order of checks.
   // A stated size of 1 with no data fails the sum; with one data byte added the sum is right, and
   // the size of the invalid entry is refused instead.
   struct Row { const char *what; std::vector<uint8_t> msg; int code; } rows[] = {
      {"DefineWindow from the display side", RawMsg(60, std::vector<uint8_t>(190, 0)), 474},
      {"QELFencePassed that does not grow", RawMsg(31, U64(1)), 1060},
      {"UIFence that does not grow", RawMsg(40, U64(1)), 1099},
      {"second NotifyConnectSuccess", RawMsg(20, {}), 2376},
      {"host window id out of range", RawMsg(74, Cat({U32(4096), U64(0), U64(0)})), 851},
      {"LED value 2", RawMsg(103, Bytes({0, 2, 0})), 4728},
      {"screen index 32", RawMsg(120, Cat({U32(32), std::vector<uint8_t>(18, 0)})), 2130},
      {"RPC response without a request", RawMsg(141, U32(9)), 4324},
      {"VNC connection id -1", RawMsg(151, U64(~0ull)), 2274},
      {"screenshot with a wrong sum", RawMsg(171, Cat({shotBadSize, recs})), 5040},
      {"screenshot size for an invalid entry", RawMsg(171, Cat({shotBadSize, recs, Bytes({7})})), 5048},
      {"screenshot screen too wide", RawMsg(171, Cat({heads, shotBigScreen})), 5078},
      {"forwarded mouse event on a normal connection", RawMsg(98, std::vector<uint8_t>(13, 0)), 5210},
      {"grab state byte 2", RawMsg(83, Bytes({0, 0, 2})), 2854},
      {"not grabbed with motion", RawMsg(83, Bytes({0, 0, 1})), 2860},
      {"grabbed with the second flag", RawMsg(83, Bytes({1, 1, 0})), 2865},
      {"cursor image of another platform", RawMsg(95, std::vector<uint8_t>(16, 0)), 3570},
      {"num lock 2", RawMsg(103, Bytes({2, 0, 0})), 4723},
      {"scroll lock 2", RawMsg(103, Bytes({0, 0, 2})), 4733},
      {"LEDs at grab, first byte 2", RawMsg(107, Bytes({2, 0, 0})), 4771},
      {"LEDs at grab, second byte 2", RawMsg(107, Bytes({0, 2, 0})), 4776},
      {"LEDs at grab, third byte 2", RawMsg(107, Bytes({0, 0, 2})), 4781},
      {"screen height 0x4001", RawMsg(120, Cat({U32(0), U32(0), U32(0), U32(16), U32(0x4001), Bytes({1, 0})})), 2139},
      {"VNC connection id recorded twice", Cat({RawMsg(151, U64(7)), RawMsg(151, U64(7))}), 2282},
      {"a 41st VNC connection", [] {
          std::vector<uint8_t> m;
          // The ids are 100 to 140 and all differ, so the failure is due to the number of
          // connections and not to a repeated id.
          for (uint64_t i = 0; i < 41; i++) {
             std::vector<uint8_t> one = RawMsg(151, U64(100 + i));
             m.insert(m.end(), one.begin(), one.end());
          }
          return m;
       }(), 2291},
      {"whole-desktop screenshot too wide", RawMsg(171, Cat({heads, shotDesktopWide})), 5064},
      {"screenshot screen id 32", RawMsg(171, Cat({heads, shotId32})), 5070},
   };
   for (const auto &r : rows) {
      ErrorLog log;
      Pair pair;
      ASSERT_TRUE(pair.Connect()) << r.what;
      log.Clear();
      pair.InjectToController(r.msg);
      std::vector<int> codes = log.Codes("QELControl");
      ASSERT_FALSE(codes.empty()) << r.what;
      EXPECT_EQ(codes[0], r.code) << r.what;
      // The error slot runs once even for rows made of several messages, in which the earlier ones
      // are accepted.
      EXPECT_EQ(pair.c.errors, 1) << r.what;
   }

   /* A second error logs again but calls the error slot once. */
   ErrorLog log;
   Pair pair;
   ASSERT_TRUE(pair.Connect());
   log.Clear();
   QELControl_ReportError(pair.controller);
   QELControl_ReportError(pair.controller);
   EXPECT_EQ(log.Codes("QELControl"), (std::vector<int>{767, 767}));
   EXPECT_EQ(pair.c.errors, 1);
}

} // namespace
