/*
 * UTF-8/16/32 converters: results, cursors and output on well-formed,
 * exhausted and ill-formed input in both modes.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "utfconv.h"

namespace {

// Runs six converters between UTF-8, UTF-16 and UTF-32 from one table that stores units of all
// widths as 32-bit numbers. The test picks the converter from the row, and a template narrows the
// input, makes the call and widens the output again for comparison. Each call moves a source and a
// target cursor, and these show where it stopped. Separate tests cover going on after input that
// ended too early and the legality check for single characters.
enum Conv { C8TO16, C8TO32, C16TO8, C16TO32, C32TO8, C32TO16 };

// A character that cannot be finished is neither consumed nor partly written, so consumed and out
// end at a character boundary. result can report ill-formed input even though conversion went on
// to the end.
struct ConvCase {
   const char *name;
   Conv conv;
   UtfConvMode mode;
   std::vector<uint32_t> in;
   size_t room;                  // target units available
   UtfConvResult result;
   size_t consumed;              // source units consumed
   std::vector<uint32_t> out;
};

const UtfConvMode S = UTFCONV_STRICT;
const UtfConvMode L = UTFCONV_LENIENT;

// U+1F600 minus 0x10000 is 0xF600; its upper ten bits 0x3D give 0xD83D and its lower ten 0x200
// give 0xDE00. UTF-8 input that encodes a surrogate is illegal in both modes, while lenient mode
// lets lone surrogates through from UTF-16. A high surrogate at the very end counts as exhausted,
// since its partner may still follow. For 0x110000 strict UTF-32 input is reported but passed
// over: the UTF-8 converter writes U+FFFD, the UTF-16 one writes nothing.
const ConvCase convCases[] = {
   {"8To16Mixed", C8TO16, S, {'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80},
    8, UTFCONV_OK, 10, {'a', 0xE9, 0x20AC, 0xD83D, 0xDE00}},
   {"8To16EncodedSurrogateStrict", C8TO16, S, {0xED, 0xA0, 0x80}, 4,
    UTFCONV_SOURCE_ILLEGAL, 0, {}},
   {"8To16EncodedSurrogateLenient", C8TO16, L, {0xED, 0xA0, 0x80}, 4,
    UTFCONV_SOURCE_ILLEGAL, 0, {}},
   {"8To16Overlong", C8TO16, L, {'x', 0xC0, 0x80}, 4, UTFCONV_SOURCE_ILLEGAL, 1, {'x'}},
   {"8To16FiveByteForm", C8TO16, L, {0xF8, 0x88, 0x80, 0x80, 0x80}, 4,
    UTFCONV_SOURCE_ILLEGAL, 0, {}},
   {"8To16StrayContinuation", C8TO16, S, {0x80}, 4, UTFCONV_SOURCE_ILLEGAL, 0, {}},
   {"8To16EndsInsideChar", C8TO16, S, {'a', 0xE2, 0x82}, 4,
    UTFCONV_SOURCE_EXHAUSTED, 1, {'a'}},
   {"8To16TargetFull", C8TO16, S, {'a', 'b'}, 1, UTFCONV_TARGET_EXHAUSTED, 1, {'a'}},
   {"8To16PairNeedsTwoUnits", C8TO16, S, {'a', 0xF0, 0x9F, 0x98, 0x80}, 2,
    UTFCONV_TARGET_EXHAUSTED, 1, {'a'}},
   {"8To32Mixed", C8TO32, S, {0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80}, 4, UTFCONV_OK, 6,
    {0xE9, 0x1F600}},
   {"8To32AboveMax", C8TO32, L, {0xF4, 0x90, 0x80, 0x80}, 4, UTFCONV_SOURCE_ILLEGAL, 0, {}},
   {"16To8Pair", C16TO8, S, {0xD83D, 0xDE00, 'z'}, 8, UTFCONV_OK, 3,
    {0xF0, 0x9F, 0x98, 0x80, 'z'}},
   {"16To8HighSurrogateAtEnd", C16TO8, S, {'a', 0xD800}, 8, UTFCONV_SOURCE_EXHAUSTED, 1,
    {'a'}},
   {"16To8UnpairedHighStrict", C16TO8, S, {0xD800, 'A'}, 8, UTFCONV_SOURCE_ILLEGAL, 0, {}},
   {"16To8UnpairedHighLenient", C16TO8, L, {0xD800, 'A'}, 8, UTFCONV_OK, 2,
    {0xED, 0xA0, 0x80, 'A'}},
   {"16To8NoRoomForThreeBytes", C16TO8, S, {'a', 0x20AC}, 3, UTFCONV_TARGET_EXHAUSTED, 1,
    {'a'}},
   {"16To32LoneLowStrict", C16TO32, S, {0xDC00}, 4, UTFCONV_SOURCE_ILLEGAL, 0, {}},
   {"16To32LoneLowLenient", C16TO32, L, {0xDC00}, 4, UTFCONV_OK, 1, {0xDC00}},
   {"16To32PairNoRoom", C16TO32, S, {0xD83D, 0xDE00}, 0, UTFCONV_TARGET_EXHAUSTED, 0, {}},
   {"32To8AboveMaxBecomesReplacement", C32TO8, S, {0x110000, 'b'}, 8,
    UTFCONV_SOURCE_ILLEGAL, 2, {0xEF, 0xBF, 0xBD, 'b'}},
   {"32To8SurrogateStrict", C32TO8, S, {'a', 0xD800}, 8, UTFCONV_SOURCE_ILLEGAL, 1, {'a'}},
   {"32To8SurrogateLenient", C32TO8, L, {0xD800}, 8, UTFCONV_OK, 1, {0xED, 0xA0, 0x80}},
   {"32To8AllLengths", C32TO8, S, {0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF}, 32,
    UTFCONV_OK, 7,
    {0x7F, 0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF, 0xF0, 0x90, 0x80,
     0x80, 0xF4, 0x8F, 0xBF, 0xBF}},
   {"32To8NoRoom", C32TO8, S, {0x20AC}, 2, UTFCONV_TARGET_EXHAUSTED, 0, {}},
   {"32To16AboveMaxStrictSkips", C32TO16, S, {0x110000, 'b'}, 4, UTFCONV_SOURCE_ILLEGAL, 2,
    {'b'}},
   {"32To16AboveMaxLenient", C32TO16, L, {0x110000, 'b'}, 4, UTFCONV_OK, 2, {0xFFFD, 'b'}},
   {"32To16SurrogateStrict", C32TO16, S, {0xDFFF}, 4, UTFCONV_SOURCE_ILLEGAL, 0, {}},
   {"32To16SurrogateLenient", C32TO16, L, {0xDFFF}, 4, UTFCONV_OK, 1, {0xFFFD}},
   {"32To16PairNeedsTwoUnits", C32TO16, S, {'a', 0x1F600}, 2, UTFCONV_TARGET_EXHAUSTED, 1,
    {'a'}},
   {"32To16Pair", C32TO16, S, {0x1F600}, 2, UTFCONV_OK, 1, {0xD83D, 0xDE00}},
};

// The converters share this signature apart from their unit types, so one body serves them all.
// The values in a row must fit Src, because they are narrowed without a check.
template <typename Src, typename Dst>
void
RunCase(const ConvCase &c,
        UtfConvResult (*fn)(const Src **, const Src *, Dst **, Dst *, UtfConvMode))
{
   std::vector<Src> in(c.in.begin(), c.in.end());
   // The extra unit lies just past the end given to the converter and must keep its fill value. It
   // also gives rows with room 0 a real buffer.
   std::vector<Dst> out(c.room + 1, (Dst)0x5A);
   const Src *src = in.data();
   Dst *dst = out.data();
   // fn advances src and dst, so the counts below are taken as distances from the start of each
   // buffer.
   UtfConvResult r = fn(&src, in.data() + in.size(), &dst, out.data() + c.room, c.mode);
   EXPECT_EQ(c.result, r) << c.name;
   EXPECT_EQ(c.consumed, (size_t)(src - in.data())) << c.name;
   std::vector<uint32_t> got(out.data(), dst);
   EXPECT_EQ(c.out, got) << c.name;
   EXPECT_EQ((Dst)0x5A, out[c.room]) << c.name << ": wrote past the target end";
}

TEST(UtfConv, ConvertersTable)
{
   for (const ConvCase &c : convCases) {
      // A new Conv value needs its own case here, or its rows would run nothing. The template
      // arguments have to match the converter's unit types to compile.
      switch (c.conv) {
      case C8TO16: RunCase<uint8_t, utf16_t>(c, UtfConv_8To16); break;
      case C8TO32: RunCase<uint8_t, utf32_t>(c, UtfConv_8To32); break;
      case C16TO8: RunCase<utf16_t, uint8_t>(c, UtfConv_16To8); break;
      case C16TO32: RunCase<utf16_t, utf32_t>(c, UtfConv_16To32); break;
      case C32TO8: RunCase<utf32_t, uint8_t>(c, UtfConv_32To8); break;
      case C32TO16: RunCase<utf32_t, utf16_t>(c, UtfConv_32To16); break;
      }
   }
}

/* A caller whose input ended inside a character appends and goes on. */
TEST(UtfConv, ResumesAfterSourceExhausted)
{
   const uint8_t all[] = {'a', 0xE2, 0x82, 0xAC, 'b'};
   utf16_t out[8];
   const uint8_t *src = all;
   utf16_t *dst = out;
   // The input ends after two of the three bytes of the euro sign. 'a' is converted and src stays
   // on E2, so the unfinished bytes are still there for the next call.
   EXPECT_EQ(UTFCONV_SOURCE_EXHAUSTED, UtfConv_8To16(&src, all + 3, &dst, out + 8, UTFCONV_STRICT));
   EXPECT_EQ(all + 1, src);
   // The same cursors go in again with a later end: reading starts at E2 and writing continues
   // behind 'a'.
   EXPECT_EQ(UTFCONV_OK, UtfConv_8To16(&src, all + 5, &dst, out + 8, UTFCONV_STRICT));
   // Stops here on a wrong count, since out[1] and out[2] might otherwise be uninitialized.
   ASSERT_EQ(3, dst - out);
   EXPECT_EQ(0x20AC, out[1]);
   EXPECT_EQ('b', out[2]);
}

// The bytes are judged as exactly one character, so their number has to match the lead byte.
struct LegalCase {
   std::vector<uint8_t> bytes;
   bool legal;
};

TEST(UtfConv, IsLegalFollowsWellFormednessTable)
{
   // Many rows sit on both sides of a limit. E0 A0 80 is U+0800, the first that needs three bytes,
   // while E0 9F BF would be U+07FF, which fits in two. ED 9F BF is U+D7FF, the last before the
   // surrogates, and F4 8F BF BF is U+10FFFF.
   const LegalCase cases[] = {
      {{0x41}, true},
      {{0xC2, 0x80}, true},
      {{0xC1, 0xBF}, false},                // overlong
      {{0xE0, 0xA0, 0x80}, true},
      {{0xE0, 0x9F, 0xBF}, false},          // overlong
      {{0xED, 0x9F, 0xBF}, true},
      {{0xED, 0xA0, 0x80}, false},          // surrogate
      {{0xF0, 0x90, 0x80, 0x80}, true},
      {{0xF0, 0x8F, 0xBF, 0xBF}, false},    // overlong
      {{0xF4, 0x8F, 0xBF, 0xBF}, true},
      {{0xF4, 0x90, 0x80, 0x80}, false},    // above U+10FFFF
      {{0xF5, 0x80, 0x80, 0x80}, false},
      {{0xE2, 0x82, 0x41}, false},          // third byte not continuation
      {{0x80}, false},
      {{0xF8, 0x88, 0x80, 0x80, 0x80}, false},
      {{}, false},
   };
   for (const LegalCase &c : cases) {
      // For the empty row data() may be null, so a length of zero must be answered without reading
      // a byte.
      EXPECT_EQ(c.legal, UtfConv_IsLegal(c.bytes.data(), c.bytes.size()))
         << ::testing::PrintToString(c.bytes);
   }

   const uint8_t euro[] = {0xE2, 0x82, 0xAC};
   EXPECT_TRUE(UtfConv_IsLegalSequence(euro, euro + 3));
   // This form takes an end pointer. The lead byte E2 calls for three bytes but two are available,
   // so the answer is false.
   EXPECT_FALSE(UtfConv_IsLegalSequence(euro, euro + 2));
}

} // namespace
