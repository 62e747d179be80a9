/*
 * The URGO token reader and walker on hand-made programs: header forms,
 * skipped kinds, what each token kind decodes into, walks cut short by a
 * visitor, programs that lie about their lengths, and the opcode table.
 */
#include <stdint.h>

#include <vector>

#include <gtest/gtest.h>

#include "urgoScan.h"

namespace {

using Words = std::vector<uint32_t>;

// The low three bits of a token are its kind (2 is an instruction), the bits from 3 up its length
// in words, and an instruction's opcode starts at bit 11: 0x0001580A is kind 2, length 1, opcode
// 43.
constexpr uint32_t kEnd = 0x0001580A;   /* END, one word */

// Word 0 packs the header length in its low byte and the body length above it, so a reader knows
// how far it may go; word 1 is the stage. headerLength must be at least 2, as those two words are
// written in any case; shorter headers have to be spelled out by hand.
Words
Program(uint32_t stage, const Words &body, uint32_t headerLength = 2)
{
   Words w = {headerLength | (uint32_t)body.size() << 8, stage};
   // Filler that must be skipped: a walk that took one of these words for a token would record it
   // or fail.
   for (uint32_t i = 2; i < headerLength; i++) {
      w.push_back(0xDEADBEEF);
   }
   w.insert(w.end(), body.begin(), body.end());
   return w;
}

// The callbacks get a UrgoVisitor pointer and cast it to Recorder, so base has to stay the first
// member.
struct Recorder {
   UrgoVisitor base;
   std::vector<uint32_t> kinds;   /* first word of each token handed over */
   bool began;
   bool ended;
   int stopAfter;                 /* -1: never */
};

bool
RecordBegin(UrgoVisitor *v)
{
   ((Recorder *)v)->began = true;
   return true;
}

// Sets began before refusing, so that a test can tell a begin that said no from a header turned
// down before any callback ran.
bool
RefuseBegin(UrgoVisitor *v)
{
   ((Recorder *)v)->began = true;
   return false;
}

bool
RecordEnd(UrgoVisitor *v)
{
   ((Recorder *)v)->ended = true;
   return true;
}

// The token is recorded before the limit is tested, so the refused one is in the list too: with
// stopAfter 2 the second call stores its word, finds 2 < 2 false and stops the walk.
bool
RecordToken(UrgoVisitor *v, const UrgoToken *t)
{
   Recorder *r = (Recorder *)v;
   r->kinds.push_back(t->word0);
   return r->stopAfter < 0 || (int)r->kinds.size() < r->stopAfter;
}

Recorder
NewRecorder()
{
   // Value-initialising clears both flags and leaves the callbacks that are not assigned below
   // null.
   Recorder r = {};
   r.base.begin = RecordBegin;
   r.base.end = RecordEnd;
   // One function serves all five kinds, since the low three bits of each recorded word still tell
   // them apart.
   r.base.inst = r.base.dcl = r.base.imm = r.base.property = r.base.section = RecordToken;
   r.stopAfter = -1;
   return r;
}

TEST(UrgoParseWalk, HeaderAndVisitorCases)
{
   // 0x19 is binary 11 001: kind 1 with length 3, the token itself and two values.
   const uint32_t imm2 = 0x00000019;   /* IMM FLT32, 3 words */
   struct Case {
      const char *name;
      Words program;
      bool refuseBegin;
      int stopAfter;
      bool result;
      bool began;
      std::vector<uint32_t> tokens;
   };
   // The expected results separate three ways to fail: a header shorter than two words never
   // reaches begin, a refused begin leaves no tokens, and a refused token leaves itself as the
   // last one recorded. In the one-word case 0xFFFFFFFF is kind 7, and its upper bits must not be
   // read as a length, or the END behind it would be lost.
   const Case cases[] = {
      {"HeaderLengthZeroIsRefused", {0x000, 0}, false, -1, false, false, {}},
      {"HeaderLengthOneIsRefused", {0x101, 0, kEnd}, false, -1, false, false, {}},
      {"SmallestProgramIsEmpty", Program(0, {}), false, -1, true, true, {}},
      {"LongerHeaderIsSkipped", Program(1, {kEnd}, 3), false, -1, true, true, {kEnd}},
      {"KindsFiveToSevenAreOneWordEach", Program(0, {5, 6, 0xFFFFFFFF, kEnd}), false, -1, true,
       true, {kEnd}},
      {"RefusedBeginStopsTheWalk", Program(0, {kEnd}), true, -1, false, true, {}},
      {"RefusedTokenStopsTheWalk", Program(0, {imm2, 1, 2, kEnd, kEnd}), false, 2, false, true,
       {imm2, kEnd}},
      {"SectionTokensAreHandedOver", Program(3, {0x14, kEnd}), false, -1, true, true, {0x14, kEnd}},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Recorder r = NewRecorder();
      if (c.refuseBegin) {
         r.base.begin = RefuseBegin;
      }
      r.stopAfter = c.stopAfter;
      EXPECT_EQ(UrgoParse_Walk(c.program.data(), &r.base), c.result);
      EXPECT_EQ(r.began, c.began);
      // In each of these cases the end callback runs exactly when the walk succeeds; a visitor
      // that stops the walk gets no end call.
      EXPECT_EQ(r.ended, c.result);
      EXPECT_EQ(r.kinds, c.tokens);
   }
}

// Null callbacks are allowed, begin and end included. The immediate must be stepped over with its
// values 1 and 2, or those would be taken for tokens of their own.
TEST(UrgoParseWalk, OnlyAnInstructionCallback)
{
   Words p = Program(0, {0x00000019, 1, 2, kEnd, 0x14, kEnd});
   Recorder r = {};
   r.base.inst = RecordToken;
   r.stopAfter = -1;
   EXPECT_TRUE(UrgoParse_Walk(p.data(), &r.base));
   EXPECT_EQ(r.kinds, (std::vector<uint32_t>{kEnd, kEnd}));
   EXPECT_EQ(r.base.stage, 0u);
}

/*
 * A program with every token form: instructions with optional words, with
 * relative and two-dimensional operands (index registers of one and two
 * indices) and with more operands than the record keeps; declarations of
 * every file with words of its own; immediates, properties, sections and
 * one-word kinds.
 */
Words
EveryForm()
{
   // Source layout: file in the low six bits, bit 6 for a relative index, bit 7 for a second
   // index, the index from bit 8, the swizzle from bit 23. A second word follows each source, then
   // the index register if bit 6 is set, then the second index word, whose bit 0 asks for an index
   // register of its own.
   const uint32_t srcRel2 = URGO_FILE_CB | 1u << 7 | 5u << 8 | URGO_SWIZZLE_IDENTITY << 23;
   const uint32_t srcRel = URGO_FILE_IN | 1u << 6 | 1u << 7 | 2u << 8;
   // Destination layout differs from a source: the write mask is at bit 6, the relative flag at
   // bit 10, the second index flag at bit 11 and the index from bit 12, with no second word.
   const uint32_t dstRel = URGO_FILE_TEMPX | 0xFu << 6 | 1u << 10 | 1u << 11 | 4u << 12;
   const uint32_t dstPlain = URGO_FILE_TEMP | 0xFu << 6 | 1u << 12;
   const uint32_t srcPlain = URGO_FILE_TEMP | 3u << 8 | URGO_SWIZZLE_IDENTITY << 23;
   // In the first instruction 0xEC << 24 sets five flag bits, and the words 1 to 5 after it are
   // theirs; the operands start only behind them. Neither long instruction fills in its length
   // bits, so its end can be found only by decoding its operands. The second one asks for 3
   // destinations and 7 sources, mixing plain and relative ones, so that stepping over a spare
   // operand must still count its extra words.
   return Program(3, {
      (uint32_t)(URGO_FILE_IN << 10) | 0xFu << 16 | 1u << 25 | 1u << 26, 0x00010000, 3, 4,
      (uint32_t)(URGO_FILE_RES << 10), 0x00030003, 0x00000302, 16,
      (uint32_t)(URGO_FILE_UAV << 10), 0x00020002, 0x00000021, 8,
      (uint32_t)(URGO_FILE_THREAD_GROUP_SHARED_MEMORY << 10), 0, 0, 64,
      (uint32_t)(URGO_FILE_THREAD_GROUP_SHARED_MEMORY << 10), 1, 1, 4, 32,
      (uint32_t)(URGO_FILE_FUNCTION_TABLE << 10), 0x00010001, 2, 7, 8,
      (uint32_t)(URGO_FILE_INTERFACE << 10), 0x00000000, 1, 1, 3, 1, 20, 21, 22,
      0x00000029, 10, 11, 12, 13,
      0x3 | 3u << 3 | 18u << 11, 8, 4,
      0x14, 5, 0xFFFFFFFF,
      /* every optional word; a destination through index registers; CB[5][r] */
      URGO_TOKEN_INST | 0u << 11 | 1u << 20 | 2u << 22 | 0xECu << 24, 1, 2, 3, 4, 5, dstRel,
      URGO_FILE_TEMPX | 1u << 7, 6u << 16, 0x00070001, URGO_FILE_TEMP | 1u << 7, 9u << 16,
      srcRel2, 0, 1 | 2u << 16, URGO_FILE_TEMP | 3u << 8, srcRel, 0, URGO_FILE_TEMP, 0x00010000,
      /* three destinations and seven sources: the spare ones are stepped over */
      URGO_TOKEN_INST | URGO_OP_MAD << 11 | 3u << 20 | 7u << 22, dstPlain, dstPlain, dstRel,
      URGO_FILE_TEMP, 0, srcPlain, 0, srcPlain, 1, srcPlain, 2, srcPlain, 0, srcPlain, 0, srcRel, 0,
      URGO_FILE_TEMP | 1u << 7, 4u << 16, 0x00020000, srcRel2, 0, 1, URGO_FILE_TEMP,
      kEnd, 0x24,
   });
}

/* A visitor that sees every kind, or only the kinds of mask (bit k: kind k). */
Recorder
KindsRecorder(uint32_t mask)
{
   // Starts from a full recorder and takes callbacks away: bit 0 declarations, bit 1 immediates,
   // bit 2 instructions, bit 3 properties, bit 4 sections. Begin and end stay set whatever the
   // mask is.
   Recorder r = NewRecorder();
   r.base.dcl = (mask & 1) ? RecordToken : NULL;
   r.base.imm = (mask & 2) ? RecordToken : NULL;
   r.base.inst = (mask & 4) ? RecordToken : NULL;
   r.base.property = (mask & 8) ? RecordToken : NULL;
   r.base.section = (mask & 16) ? RecordToken : NULL;
   return r;
}

/*
 * Tokens no callback sees are only stepped over; whatever a visitor leaves
 * out, it sees its own kinds as a visitor of every kind does, and every
 * cut of the program ends the walk as early for one as for the other.
 */
TEST(UrgoParseWalk, CallbacksSeeTheSameTokensWhateverIsLeftOut)
{
   const Words whole = EveryForm();
   const uint32_t masks[] = {0, 1, 2, 4, 8, 16, 1 | 4, 2 | 8, 0x1F};
   // Starts at 2, the bare header, and grows by one word, so that the program is cut once at every
   // place inside every token as well as between tokens.
   for (size_t cut = 2; cut <= whole.size(); cut++) {
      // A copy of exactly the cut's size, so the words beyond the cut are not part of the buffer.
      Words p(whole.begin(), whole.begin() + (long)cut);
      // The header has to be rewritten to the cut length; with the old one the program would claim
      // words that the copy does not have.
      p[0] = 2 | (uint32_t)(cut - 2) << 8;
      Recorder all = KindsRecorder(0x1F);
      bool walked = UrgoParse_Walk(p.data(), &all.base);
      // Keeps the comparison below from passing on a program that never walks. The 14 are seven
      // declarations, an immediate, a property, two sections and three instructions; the words 5
      // and 0xFFFFFFFF reach no callback.
      if (cut == whole.size()) {
         ASSERT_TRUE(walked);
         ASSERT_EQ(all.kinds.size(), 14u);
      }
      for (uint32_t mask : masks) {
         SCOPED_TRACE(testing::Message() << "cut " << cut << " mask " << mask);
         Recorder some = KindsRecorder(mask);
         EXPECT_EQ(UrgoParse_Walk(p.data(), &some.base), walked);
         // For a failed walk only the result is compared, not the tokens seen before the cut.
         if (!walked) {
            continue;
         }
         std::vector<uint32_t> expected = all.kinds;
         // Uses the kind in the low three bits as the bit number in mask: with mask 4 just the
         // three instructions remain.
         std::erase_if(expected, [mask](uint32_t w) { return !(mask & (1u << (w & 7))); });
         EXPECT_EQ(some.kinds, expected);
      }
   }
}

TEST(UrgoParseNext, TokenRecords)
{
   /*
    * A source of CB[slot][vector] whose second index is relative through a
    * one-dimensional TEMP register, and a destination of TEMPX whose first
    * index is relative through a two-dimensional index register.
    */
   const uint32_t src0 = URGO_FILE_CB | 1u << 7 | 5u << 8 | URGO_SWIZZLE_IDENTITY << 23;
   // Bit 0 makes the second index relative and the upper half holds its constant part, here 2.
   const uint32_t dim2 = 1 | 2u << 16;
   const uint32_t rel2 = URGO_FILE_TEMP | 3u << 8 | 0x55u << 23;
   const uint32_t dst0 = URGO_FILE_TEMPX | 0xFu << 6 | 1u << 10 | 1u << 11 | 4u << 12;
   // An index register uses the source layout but no second word: bit 7 announces another index, 1
   // << 8 is the first one, and the swizzle picks the component.
   const uint32_t rel = URGO_FILE_TEMPX | 1u << 7 | 1u << 8 | 0xAAu << 23;
   const uint32_t relIndex2 = 6u << 16;
   // One destination, one source, and the two flags, bits 26 and 27, that bring the label and
   // texel offset words.
   const uint32_t inst = URGO_TOKEN_INST | 12u << 3 | 0u << 11 | 1u << 20 | 1u << 22 | 1u << 26 |
                         1u << 27;
   Words p = Program(0, {
      inst, 9, 0x00F, dst0, rel, relIndex2, 0x00070000, src0, 0, dim2, rel2,
      0x00000029, 10, 11, 12, 13,                     /* IMM FLT32, 5 words */
      (uint32_t)(URGO_FILE_RES << 10) | 0xFu << 16 | 4u << 3, 0x00030003, 0x00000302, 16,   /* RES 3: descriptor, stride */
      (uint32_t)(URGO_FILE_FUNCTION_TABLE << 10) | 5u << 3, 0x00010001, 2, 7, 8,
      (uint32_t)(URGO_FILE_THREAD_GROUP_SHARED_MEMORY << 10) | 5u << 3, 0, 1, 4, 32,
      0x3 | 3u << 3 | 18u << 11, 8, 4,               /* PROPERTY, two values */
   });
   UrgoParser r;
   ASSERT_TRUE(UrgoParse_Begin(&r, p.data()));
   // The length includes the header: 2 + 11 + 5 + 4 + 5 + 5 + 3 = 35 words.
   EXPECT_EQ(UrgoParse_Length(&r), (uint32_t)p.size());

   UrgoParse_Next(&r);
   // Refers into the reader's own record, as d and s do below, so everything about the instruction
   // is checked before the next UrgoParse_Next reads on into r.token.
   const UrgoTokenInst &i = r.token.inst;
   EXPECT_EQ(i.label, 9u);   /* read first, before the texel offsets */
   EXPECT_EQ(i.texelOffsets, 0x00Fu);
   EXPECT_EQ(i.dst[0].token, dst0);
   EXPECT_EQ(i.dst[0].rel, rel);
   EXPECT_EQ(i.dst[0].relIndex2, relIndex2);
   EXPECT_EQ(i.dst[0].dim2, 0x00070000u);
   EXPECT_EQ(i.src[0].token0, src0);
   EXPECT_EQ(i.src[0].dim2, dim2);
   EXPECT_EQ(i.src[0].rel2, rel2);
   EXPECT_EQ(i.src[0].rel2Index2, 0u);   /* its index register has one index */
   // Bit 6 of src0 is clear, so no register word was read for the first index and the field stays
   // zero.
   EXPECT_EQ(i.src[0].rel, 0u);
   // Two header words and the eleven the instruction takes up: the position follows the words its
   // flags and operands ask for, not the 12 in its length bits.
   EXPECT_EQ(r.position, 13u);

   /* The same operands as fields. */
   EXPECT_EQ(i.opcode, (uint32_t)URGO_OP_MOV);
   EXPECT_EQ(i.dstCount, 1u);
   EXPECT_EQ(i.srcCount, 1u);
   const UrgoDstRecord &d = i.dst[0];
   EXPECT_EQ(d.file, URGO_FILE_TEMPX);
   EXPECT_EQ(d.mask, 0xFu);
   EXPECT_TRUE(d.relative);
   EXPECT_TRUE(d.hasIndex2);
   EXPECT_FALSE(d.relative2);
   EXPECT_EQ(d.index, 4u);
   EXPECT_EQ(d.index2, 7u);
   EXPECT_EQ(d.relIndex.file, URGO_FILE_TEMPX);
   EXPECT_EQ(d.relIndex.component, 2u);   /* 0xAA: z four times */
   EXPECT_TRUE(d.relIndex.hasIndex2);
   EXPECT_EQ(d.relIndex.index, 1u);
   EXPECT_EQ(d.relIndex.index2, 6u);
   const UrgoSrcRecord &s = i.src[0];
   EXPECT_EQ(s.file, URGO_FILE_CB);
   EXPECT_FALSE(s.relative);
   EXPECT_TRUE(s.hasIndex2);
   EXPECT_TRUE(s.relative2);
   EXPECT_EQ(s.index, 5u);
   EXPECT_EQ(s.index2, 2u);
   EXPECT_EQ(s.swizzle, URGO_SWIZZLE_IDENTITY);
   EXPECT_FALSE(s.absolute || s.negate || s.scalar);
   EXPECT_EQ(s.rel2Index.file, URGO_FILE_TEMP);
   // 0x55 is 01 four times, the y component.
   EXPECT_EQ(s.rel2Index.component, 1u);
   EXPECT_FALSE(s.rel2Index.hasIndex2);
   EXPECT_EQ(s.rel2Index.index, 3u);

   UrgoParse_Next(&r);
   EXPECT_EQ(r.token.imm.count, 4u);
   // Points into the program instead of at a copy, so the program must outlive the record. The
   // immediate's token is word 13, its values start at 14.
   EXPECT_EQ(r.token.imm.values, p.data() + 14);

   UrgoParse_Next(&r);
   EXPECT_EQ(r.token.dcl.range, 0x00030003u);
   EXPECT_EQ(r.token.dcl.resource, 0x00000302u);
   EXPECT_EQ(r.token.dcl.valueA, 16u);

   UrgoParse_Next(&r);
   EXPECT_EQ(r.token.dcl.valueA, 2u);
   // The table's token is word 22, followed by its range and the count 2, so the ids start at word
   // 25, again inside the program itself.
   ASSERT_EQ(r.token.dcl.ids, p.data() + 25);
   EXPECT_EQ(r.token.dcl.ids[1], 8u);

   UrgoParse_Next(&r);
   // Kind 1 is followed by two values, 4 and 32; the kind 0 declaration in EveryForm has just one.
   EXPECT_EQ(r.token.dcl.sharedKind, 1u);
   EXPECT_EQ(r.token.dcl.valueA, 4u);
   EXPECT_EQ(r.token.dcl.valueB, 32u);

   UrgoParse_Next(&r);
   EXPECT_EQ(r.token.property.values[0], 8u);
   EXPECT_EQ(r.token.property.values[1], 4u);
   // The token has length 3 and so two values; the entry behind them must read as zero.
   EXPECT_EQ(r.token.property.values[2], 0u);
   EXPECT_TRUE(UrgoParse_AtEnd(&r));
   EXPECT_FALSE(r.malformed);
   UrgoParse_End(&r);
}

// Fills neighbouring fields to their limits to show that none spills over: index 0x7FFF takes all
// of bits 8 to 22, the swizzle bits 23 to 30, negate bit 31. Absolute and scalar come from the
// second word, as bit 1 and bit 0.
TEST(UrgoParseNext, SourceModifierAndIndexFields)
{
   const struct {
      const char *name;
      uint32_t token0, token1;
      uint32_t index, swizzle;
      bool absolute, negate, scalar;
   } cases[] = {
      {"Plain", URGO_FILE_TEMP | 3u << 8 | URGO_SWIZZLE_IDENTITY << 23, 0, 3, 0xE4, false, false, false},
      {"AbsoluteAndNegated", URGO_FILE_TEMP | 0x7FFFu << 8 | 0x1Bu << 23 | 1u << 31, 2, 0x7FFF, 0x1B,
       true, true, false},
      {"ScalarW", URGO_FILE_IN | 1u << 8 | 0xFFu << 23, 1, 1, 0xFF, false, false, true},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      // One source and no destination, although a MOV normally has one: the counts come from the
      // token, not from the opcode table.
      const uint32_t inst = URGO_TOKEN_INST | 3u << 3 | URGO_OP_MOV << 11 | 1u << 22;
      Words p = Program(1, {inst, c.token0, c.token1});
      UrgoParser r;
      ASSERT_TRUE(UrgoParse_Begin(&r, p.data()));
      UrgoParse_Next(&r);
      ASSERT_FALSE(r.malformed);
      const UrgoSrcRecord &s = r.token.inst.src[0];
      EXPECT_EQ(s.file, c.token0 & 0x3F);
      EXPECT_EQ(s.index, c.index);
      EXPECT_EQ(s.swizzle, c.swizzle);
      EXPECT_EQ(s.absolute, c.absolute);
      EXPECT_EQ(s.negate, c.negate);
      EXPECT_EQ(s.scalar, c.scalar);
      EXPECT_FALSE(s.relative || s.hasIndex2);
      EXPECT_EQ(r.token.inst.dstCount, 0u);
      EXPECT_EQ(r.token.inst.dst[0].file, URGO_FILE_NULL);   /* absent operands read as zero */
   }
}

// Each body breaks a single rule in its first token. Most claim words that are not there: 0x51 is
// an immediate of length 10 with three words present. The 60-word body holds its 54-word property
// in full, so only the limit of the record can refuse its 53 values. A length of zero must be
// refused as well, since such a token would never move the reader forward.
TEST(UrgoParseNext, ProgramsThatLieAboutLengthsEndTheReader)
{
   const struct {
      const char *name;
      Words body;
   } cases[] = {
      {"ImmediateLongerThanTheProgram", {0x00000051, 1, 2}},
      {"ImmediateOfLengthZero", {0x00000001, kEnd}},
      {"PropertyLongerThanTheProgram", {0x3 | 9u << 3, 1}},
      {"InstructionOperandsPastTheEnd", {0x00500002}},
      {"SharedMemoryOfAnotherKind",
       {(uint32_t)(URGO_FILE_THREAD_GROUP_SHARED_MEMORY << 10) | 4u << 3, 0, 2, 4, kEnd}},
      {"FunctionTableIdsPastTheEnd", {(uint32_t)(URGO_FILE_FUNCTION_TABLE << 10), 0, 100, 1}},
      {"InterfaceIdsPastTheEnd", {(uint32_t)(URGO_FILE_INTERFACE << 10), 0, 0, 1, 3, 1, 20}},
      {"PropertyOfLengthZero", {0x3, kEnd}},
      {"PropertyOfMoreValuesThanTheRecordHolds", Words(60, 0x3 | 54u << 3)},
      {"SourceSecondWordPastTheEnd", {URGO_TOKEN_INST | 1u << 22, URGO_FILE_TEMP}},
      {"RelativeIndexWordPastTheEnd", {URGO_TOKEN_INST | 1u << 22, URGO_FILE_TEMP | 1u << 6, 0}},
      {"IndexRegisterSecondIndexPastTheEnd",
       {URGO_TOKEN_INST | 1u << 20, URGO_FILE_TEMP | 1u << 10, URGO_FILE_TEMPX | 1u << 7}},
      {"SecondDimensionPastTheEnd", {URGO_TOKEN_INST | 1u << 22, URGO_FILE_CB | 1u << 7, 0}},
      {"RelativeSecondIndexPastTheEnd", {URGO_TOKEN_INST | 1u << 20, URGO_FILE_CB | 1u << 11, 1}},
      {"OptionalWordsPastTheEnd", {URGO_TOKEN_INST | 0xECu << 24, 1, 2}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      Words p = Program(0, c.body);
      Recorder r = NewRecorder();
      EXPECT_FALSE(UrgoParse_Walk(p.data(), &r.base));
      EXPECT_TRUE(r.kinds.empty());
      // With no callback at all, a token that is only stepped over must still be found bad.
      UrgoVisitor none = {};   /* steps over every token */
      EXPECT_FALSE(UrgoParse_Walk(p.data(), &none));
      UrgoParser rd;
      ASSERT_TRUE(UrgoParse_Begin(&rd, p.data()));
      UrgoParse_Next(&rd);
      EXPECT_TRUE(rd.malformed);
      // A malformed reader also counts as being at its end, which lets a loop that tests only
      // UrgoParse_AtEnd stop.
      EXPECT_TRUE(UrgoParse_AtEnd(&rd));
   }
}

TEST(UrgoOpcodeTable, RowsAndClasses)
{
   // The indent values match the printed levels: IF with 0x4 opens one behind itself, ENDIF with
   // 0x1 closes one before itself, and ELSE with 0x5 does both. DTOF is the row that tells the
   // last two columns apart.
   const struct {
      uint32_t opcode;
      const char *name;
      uint32_t dsts, srcs, flow, indent, sourceClass;
      bool readsDouble, writesDouble;
   } rows[] = {
      {0, "MOV", 1, 1, 0, 0x0, 2, false, false},
      {25, "IF", 0, 1, 1, 0x4, 3, false, false},
      {26, "ELSE", 0, 0, 1, 0x5, 1, false, false},
      {27, "ENDIF", 0, 0, 0, 0x1, 1, false, false},
      {39, "ENDLOOP", 0, 0, 1, 0x1, 1, false, false},
      {66, "CASE", 0, 1, 0, 0x5, 5, false, false},
      {75, "SAMPLE_D", 1, 5, 0, 0, 6, false, false},
      {88, "SINCOS", 2, 1, 0, 0, 6, false, false},
      {96, "INTERFACE_CALL", 0, 2, 0, 0, 0, false, false},
      {106, "F16TOF32", 1, 1, 0, 0, 7, false, false},
      {140, "IMM_ATOMIC_CMP_EXCH", 2, 3, 0, 0, 5, false, false},
      {146, "DADD", 1, 2, 0, 0, 8, true, true},
      {156, "DTOF", 1, 1, 0, 0, 8, true, false},
      {157, "FTOD", 1, 1, 0, 0, 6, true, true},
      {158, "EVAL_SNAPPED", 1, 2, 0, 0, 6, false, false},
      {168, "MSAD", 1, 3, 0, 0, 5, false, false},
      {170, "DFRC", 1, 1, 0, 0, 8, true, true},
   };
   for (const auto &row : rows) {
      SCOPED_TRACE(row.name);
      const UrgoOpcodeInfo *info = UrgoOpcode_Info(row.opcode);
      ASSERT_NE(info, nullptr);
      EXPECT_STREQ(info->name, row.name);
      EXPECT_EQ(info->opcode, row.opcode);
      // The operands field packs the destination count in bits 0 to 2, the source count in bits 3
      // to 5 and the flow flag from bit 7.
      EXPECT_EQ(info->operands & 7u, row.dsts);
      EXPECT_EQ((info->operands >> 3) & 7u, row.srcs);
      EXPECT_EQ(info->operands >> 7, row.flow);
      EXPECT_EQ(info->indent, row.indent);
      EXPECT_EQ(UrgoOpcode_SourceType(row.opcode), row.sourceClass);
      EXPECT_EQ(UrgoOpcode_IsDouble(row.opcode), row.readsDouble);
      EXPECT_EQ(UrgoOpcode_WritesDouble(row.opcode), row.writesDouble);
   }
   EXPECT_EQ(UrgoOpcode_Info(171), nullptr);
   // One counter for each source class, 0 to 8; a class added beyond 8 needs a larger array.
   uint32_t perClass[9] = {};
   for (uint32_t op = 0; op < URGO_OP_COUNT; op++) {
      // Lookup is by opcode, so a row out of its place in the table shows up here.
      EXPECT_EQ(UrgoOpcode_Info(op)->opcode, op);
      perClass[UrgoOpcode_SourceType(op)]++;
   }
   // The totals catch a changed class in opcodes that have no row above.
   EXPECT_EQ(perClass[5], 56u);
   EXPECT_EQ(perClass[1], 14u);
   EXPECT_EQ(perClass[8], 18u);
}

} // namespace
