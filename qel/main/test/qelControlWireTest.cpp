/*
 * The control manager's wire conversions: modifier codes, lock triples,
 * eat-keys flags, input mapping records and the DisplayRPC payload.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "qelControlMgr.h"

namespace {

TEST(QELControlWireTest, ModifierCodesRoundTrip)
{
   // The internal code is a sum of bits: 1 left down, 2 left don't care, 4 right down, 8 right
   // don't care, and 16 when the sides may be swapped. So leftDownRightDontCare is 1 + 8 = 9, and
   // oneDownOtherDontCare is 16 + 4 + 2 = 22.
   struct Row {
      const char *state;
      uint8_t wire, internal;
   } rows[] = {
      { "bothUp", 1, 0 },
      { "bothDown", 2, 5 },
      { "bothDontCare", 3, 10 },
      { "oneDownOtherDontCare", 4, 22 },
      { "oneDownOtherUp", 5, 20 },
      { "oneDontCareOtherUp", 6, 24 },
      { "leftDownRightUp", 7, 1 },
      { "leftDownRightDontCare", 8, 9 },
      { "leftDontCareRightUp", 9, 2 },
      { "rightDownLeftUp", 10, 4 },
      { "rightDownLeftDontCare", 11, 6 },
      { "rightDontCareLeftUp", 12, 8 },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.state);
      EXPECT_EQ(QELControlMgr_ModifierFromWire(r.wire), r.internal);
      EXPECT_EQ(QELControlMgr_ModifierToWire(r.internal), r.wire);
   }
   /* The database form's other spellings of the either-side states. */
   EXPECT_EQ(QELControlMgr_ModifierToWire(25), 4);
   // With 16 set, left and right are interchangeable: 17 (16 + 1) means the same as the table's 20
   // (16 + 4). Such spellings are checked towards the wire only, because wire 5 decodes to 20, not
   // back to 17.
   EXPECT_EQ(QELControlMgr_ModifierToWire(17), 5);
   EXPECT_EQ(QELControlMgr_ModifierToWire(18), 6);
}

// The two forms order the four modifiers differently, so a converter has to move the middle two as
// well as translate each code.
TEST(QELControlWireTest, ConditionsSwapAltAndShift)
{
   // Four different codes, so a missing swap shows: alt's 7 becomes 1 and must land in slot 2,
   // shift's 10 becomes 4 and must land in slot 1.
   const uint8_t wire[4] = { 2, 7, 10, 3 };   /* control, alt, shift, gui */
   uint8_t internal[4];
   QELControlMgr_ConditionsFromWire(wire, internal);
   const uint8_t expected[4] = { 5, 4, 1, 10 };   /* control, shift, alt, gui */
   EXPECT_EQ(memcmp(internal, expected, 4), 0);
   uint8_t back[4];
   QELControlMgr_ConditionsToWire(internal, back);
   EXPECT_EQ(memcmp(back, wire, 4), 0);
}

TEST(QELControlWireTest, TriplesAndEatKeys)
{
   // Wire value, then internal value: only 3 changes, to 0.
   const uint8_t triples[][2] = { { 1, 1 }, { 2, 2 }, { 3, 0 } };
   for (const auto &t : triples) {
      EXPECT_EQ(QELControlMgr_TripleFromWire(t[0]), t[1]);
      EXPECT_EQ(QELControlMgr_TripleToWire(t[1]), t[0]);
   }
   // The bit for a flag is its index with the three binary digits reversed: flag 1 (001) sets bit
   // 4 (100), so the mask is 0x10. Setting one flag at a time pins each position, which the
   // all-set case below cannot do.
   const uint8_t bitOf[8] = { 0, 4, 2, 6, 1, 5, 3, 7 };
   for (uint32_t i = 0; i < 8; i++) {
      uint8_t flags[8] = {};
      flags[i] = 1;
      EXPECT_EQ(QELControlMgr_EatKeysMask(flags), 1u << bitOf[i]) << "flag " << i;
   }
   const uint8_t all[8] = { 1, 1, 1, 1, 1, 1, 1, 1 };
   EXPECT_EQ(QELControlMgr_EatKeysMask(all), 0xFF);
}

// Builds a 27-byte wire record from (offset, value) pairs, leaving the other bytes zero. Offsets
// are not checked and must stay below 27.
std::vector<uint8_t>
Record(std::initializer_list<std::pair<int, uint8_t>> bytes)
{
   std::vector<uint8_t> r(27, 0);
   for (const auto &b : bytes) {
      r[(size_t)b.first] = b.second;
   }
   return r;
}

TEST(QELControlWireTest, InputMappingsRoundTripByType)
{
   // The kind is the wire type in byte 0 minus one. Numbers are four bytes, low byte first: 04 00
   // 07 00 gives 0x00070004. A flag byte of 2 is true and 1 is false. In SendGuestKeys the
   // eat-keys flags start at byte 13, so bytes 13 and 15 are flags 0 and 2, giving mask 0x05.
   struct Row {
      const char *name;
      std::vector<uint8_t> wire;
      uint32_t kind;
      uint32_t value1, value2;
      bool flag;
      uint8_t mask, extra1, extra2;
   } rows[] = {
      { "OneToOne", Record({ { 0, 1 }, { 1, 0x04 }, { 3, 0x07 }, { 5, 0x05 }, { 7, 0x07 }, { 9, 2 } }),
        0, 0x00070004, 0x00070005, true, 0, 0, 0 },
      { "SendGuestKeys",
        Record({ { 0, 2 }, { 1, 2 }, { 2, 1 }, { 3, 1 }, { 4, 1 }, { 5, 3 }, { 6, 1 }, { 7, 2 },
                 { 8, 0x49 }, { 10, 0x07 }, { 12, 1 }, { 13, 1 }, { 15, 1 }, { 21, 0x4c },
                 { 23, 0x07 }, { 25, 1 } }),
        1, 0x00070049, 0x0007004c, false, 0x05, 1, 0 },
      { "SendHostKeys",
        Record({ { 0, 3 }, { 1, 1 }, { 2, 2 }, { 3, 1 }, { 4, 1 }, { 5, 1 }, { 6, 1 }, { 7, 1 },
                 { 8, 0x29 }, { 12, 2 }, { 20, 1 }, { 25, 0 }, { 26, 1 } }),
        2, 0x29, 0, true, 0x80, 0, 1 },
      { "NotifyUI",
        Record({ { 0, 4 }, { 1, 2 }, { 2, 2 }, { 3, 1 }, { 4, 1 }, { 5, 3 }, { 6, 3 }, { 7, 3 },
                 { 8, 0x2c }, { 12, 1 }, { 13, 42 }, { 17, 1 } }),
        3, 0x2c, 42, false, 0, 1, 0 },
      { "SetQuote", Record({ { 0, 5 }, { 1, 2 }, { 2, 2 }, { 3, 1 }, { 4, 1 }, { 5, 0x2c }, { 7, 0x07 } }),
        4, 0x00070000 | 0x2c, 0, false, 0, 0, 0 },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      QELInputMappingRecord rec;
      QELControlMgr_MappingFromWire(r.wire.data(), &rec);
      EXPECT_EQ(rec.kind, r.kind);
      EXPECT_EQ(rec.value1, r.value1);
      EXPECT_EQ(rec.value2, r.value2);
      EXPECT_EQ(rec.flag, r.flag);
      EXPECT_EQ(rec.mask, r.mask);
      EXPECT_EQ(rec.extra1, r.extra1);
      EXPECT_EQ(rec.extra2, r.extra2);
      // The modifier and lock bytes have no column in the table; comparing the whole record after
      // the way back covers them.
      uint8_t back[27];
      QELControlMgr_MappingToWire(&rec, back);
      EXPECT_EQ(std::vector<uint8_t>(back, back + 27), r.wire);
   }
}

TEST(QELControlWireTest, UnknownMappingTypesAreEmpty)
{
   for (uint8_t type : { 0, 6, 0xff }) {
      std::vector<uint8_t> wire = Record({ { 0, type }, { 1, 2 }, { 9, 2 } });
      QELInputMappingRecord rec;
      // The fill makes any byte the converter leaves untouched fail the memcmp, which spans the
      // whole struct.
      memset(&rec, 0x5a, sizeof rec);
      QELControlMgr_MappingFromWire(wire.data(), &rec);
      QELInputMappingRecord empty;
      memset(&empty, 0, sizeof empty);
      EXPECT_EQ(memcmp(&rec, &empty, sizeof rec), 0) << "type " << (int)type;
   }
   QELInputMappingRecord rec = {};
   // Kinds 0 to 4 are the ones with a wire type, so 5 must give an all-zero record, without its
   // value1.
   rec.kind = 5;
   rec.value1 = 7;
   uint8_t wire[27];
   memset(wire, 0x5a, sizeof wire);
   QELControlMgr_MappingToWire(&rec, wire);
   EXPECT_EQ(std::vector<uint8_t>(wire, wire + 27), std::vector<uint8_t>(27, 0));
}

// Layout: the count in four bytes, the single-screen byte, then 16 bytes per rectangle holding x,
// y, width and height. The rectangles are identical and y stays 0. The numbers sit at unaligned
// offsets, hence memcpy.
std::vector<uint8_t>
RPCPayload(uint32_t count, uint8_t single, int32_t x, uint32_t width, uint32_t height = 100,
           uint32_t extraBytes = 0)
{
   std::vector<uint8_t> p(5 + (size_t)count * 16 + extraBytes, 0);
   memcpy(p.data(), &count, 4);
   p[4] = single;
   for (uint32_t i = 0; i < count; i++) {
      memcpy(&p[5 + i * 16], &x, 4);
      memcpy(&p[13 + i * 16], &width, 4);
      memcpy(&p[17 + i * 16], &height, 4);
   }
   return p;
}

TEST(QELControlWireTest, DisplayRPCPayloads)
{
   // Accepted are 1 to 32 rectangles, exactly one if the single byte is set, with sides up to
   // 16384, a right edge that fits an int32, and a size matching the count: 21 bytes for one
   // rectangle, so 22 is refused.
   struct Row {
      const char *name;
      std::vector<uint8_t> payload;
      bool ok;
   } rows[] = {
      { "OneRectangle", RPCPayload(1, 0, 10, 800), true },
      { "SingleScreen", RPCPayload(1, 1, 0, 1024), true },
      { "ThirtyTwoOfTheWidest", RPCPayload(32, 0, 0, 16384, 16384), true },
      { "NoRectangles", RPCPayload(0, 0, 0, 0), false },
      { "ThirtyThree", RPCPayload(33, 0, 0, 100), false },
      { "SingleWithTwo", RPCPayload(2, 1, 0, 100), false },
      { "TooWide", RPCPayload(1, 0, 0, 16385), false },
      { "TooHigh", RPCPayload(1, 0, 0, 100, 16385), false },
      { "RightEdgePastTheIntRange", RPCPayload(1, 0, INT32_MAX - 5, 100), false },
      { "TrailingBytes", RPCPayload(1, 0, 0, 100, 100, 1), false },
      { "Truncated", std::vector<uint8_t>{ 1, 0, 0, 0 }, false },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      QELControlMgrRPCRequest req;
      EXPECT_EQ(QELControlMgr_ParseDisplayRPC(r.payload.data(), (uint32_t)r.payload.size(), &req),
                r.ok);
   }
   QELControlMgrRPCRequest req;
   std::vector<uint8_t> p = RPCPayload(1, 0, -20, 300, 200);
   ASSERT_TRUE(QELControlMgr_ParseDisplayRPC(p.data(), (uint32_t)p.size(), &req));
   // Width and height become edges: -20 + 300 = 280 and 0 + 200 = 200. A negative left is valid.
   EXPECT_EQ(req.rects[0].left, -20);
   EXPECT_EQ(req.rects[0].right, 280);
   EXPECT_EQ(req.rects[0].bottom, 200);
}

} // namespace
