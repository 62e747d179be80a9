/*
 * The URGO builder: the exact words that builder calls produce, the
 * table limits on both sides, and a generated agreement test in which the
 * token reader must hand back every instruction exactly as it was built.
 */
#include <stdint.h>
#include <string.h>

#include <functional>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "qelMemEnvironment.h"
#include "qelMemMgr.h"
#include "urgoEmit.h"
#include "urgoScan.h"

namespace {

using Words = std::vector<uint32_t>;

/* Finishes a builder into a copy of its words and frees everything. */
Words
FinishWords(UrgoEmitContext *ctx, UrgoEmitOutputList *outputs = NULL)
{
   // The low byte of the first word is the header length and the remaining bits are the length of
   // the body, so 0x102 means 2 + 1 = 3 words. The words are copied before they are freed, and the
   // context is gone afterwards, so callers must read its tables beforehand.
   UrgoProgramInfo info;
   UrgoEmit_Finish(ctx, &info, outputs);
   uint32_t length = (info.words[0] & 0xFF) + (info.words[0] >> 8);
   Words words(info.words, info.words + length);
   UrgoProgram_Free(info.words);
   StateRef_Free(&info.stateRefs);
   UrgoEmit_Destroy(ctx);
   return words;
}

// The body adds declarations and instructions to a fresh context and must not finish or destroy
// it, because FinishWords does that.
Words
Build(uint32_t stage, const std::function<void(UrgoEmitContext *)> &body)
{
   UrgoEmitContext *ctx = UrgoEmit_Create(stage);
   body(ctx);
   return FinishWords(ctx);
}

void
End(UrgoEmitContext *ctx)
{
   UrgoEmit_Inst(ctx, URGO_OP_END, 0, NULL, 0, NULL, UrgoInstExtras{});
}

/* The tokens of a program, each as its words. */
std::vector<Words>
Tokens(const Words &w)
{
   // The parser's position before and after each step bounds one token. The header words belong to
   // no token and are left out, as the parser is already past them when the loop starts.
   std::vector<Words> out;
   UrgoParser p;
   // A non-fatal check, because the ASSERT macros return without a value and cannot be used in a
   // function that returns one.
   EXPECT_TRUE(UrgoParse_Begin(&p, w.data()));
   while (!UrgoParse_AtEnd(&p)) {
      uint32_t start = p.position;
      UrgoParse_Next(&p);
      out.emplace_back(w.begin() + start, w.begin() + p.position);
   }
   return out;
}

// The kind of a token is in the low three bits of its first word, so the rest of the token does
// not matter here.
uint32_t
CountKind(const Words &w, uint32_t kind)
{
   uint32_t n = 0;
   for (const Words &t : Tokens(w)) {
      n += (t[0] & 7) == kind;
   }
   return n;
}

uint32_t
FloatBits(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

/* ---------------------------------------------------------------------------------------- */

struct WordsCase {
   const char *name;
   uint32_t stage;
   // Receives an open context; Build finishes the program after it returns.
   std::function<void(UrgoEmitContext *)> body;
   // The whole program, starting with the two header words: the lengths and the stage.
   Words expected;
};

// An instruction or declaration word has its kind in the low three bits and its own length in
// words above them. In 0x0001580A the low byte 0x0A reads as kind 2, length 1, and the opcode
// starts at bit 11.
TEST(UrgoEmitWords, CallsGiveExactWords)
{
   const WordsCase cases[] = {
      {"VertOneEnd", URGO_STAGE_VERT, End, {0x102, 0, 0x0001580A}},
      {"ZeroTexelOffsetsWriteNoWord", URGO_STAGE_VERT,
       [](UrgoEmitContext *c) {
          // BeginInst returns the position of the instruction word, which EndInst needs in order
          // to close it. Offsets of zero leave the flag clear and add no word, so the body is one
          // word long.
          uint32_t at = UrgoEmit_BeginInst(c, URGO_OP_LOAD, 0, 0, 0, 0, UrgoInstExtras{});
          UrgoEmit_EndInst(c, at);
       },
       {0x102, 0, 0x0002280A}},
      {"NegativeTexelOffsetIsOneNibble", URGO_STAGE_VERT,
       [](UrgoEmitContext *c) {
          // -1 is kept as the four bits 0xF in the lowest digit of an extra word. Bit 27 of the
          // instruction word announces it, and the instruction length grows to 2.
          UrgoInstExtras x = {};
          x.offsetU = -1;
          uint32_t at = UrgoEmit_BeginInst(c, URGO_OP_LOAD, 0, 0, 0, 0, x);
          UrgoEmit_EndInst(c, at);
       },
       {0x202, 0, 0x08022812, 0x00F}},
      {"ScalarSelectionRepeatsTheSelector", URGO_STAGE_VERT,
       [](UrgoEmitContext *c) {
          // For a scalar source the first selector counts and the other three are dropped: 2 is
          // repeated as 2 * 0x55 = 0xAA, found at bits 23 to 30 of 0x55000004. The scalar flag
          // itself is bit 0 of the word after it.
          UrgoOperand t = UrgoEmit_Temp(UrgoEmit_AllocTemps(c, 1));
          UrgoOperand s = t;
          s.swizzle = URGO_SWIZZLE(2, 0, 1, 3);
          s.scalar = 1;
          UrgoEmit_Inst(c, URGO_OP_MOV, 1, &t, 1, &s, UrgoInstExtras{});
       },
       {0x602, 0, 0x000F1010, 0x00000000, 0x00500022, 0x000003C4, 0x55000004, 0x00000001}},
      {"NegateAndAbsoluteModifiers", URGO_STAGE_VERT,
       [](UrgoEmitContext *c) {
          // The two modifiers live in different words: absolute is the top bit of the first source
          // word (0xF2000004), negate is bit 1 of the second, hence the final 2.
          UrgoOperand t = UrgoEmit_Temp(UrgoEmit_AllocTemps(c, 1));
          UrgoOperand s = t;
          s.absolute = 1;
          s.negate = 1;
          UrgoEmit_Inst(c, URGO_OP_MOV, 1, &t, 1, &s, UrgoInstExtras{});
       },
       {0x602, 0, 0x000F1010, 0x00000000, 0x00500022, 0x000003C4, 0xF2000004, 0x00000002}},
      {"ConstantsFiveSevenSixMergeIntoOneRange", URGO_STAGE_VERT,
       [](UrgoEmitContext *c) {
          // 5 and 7 start as separate ranges, and 6 touches both, so they must join. The range
          // word holds the last register in its upper half and the first in its lower half:
          // 0x00070005.
          UrgoEmit_Const(c, 5);
          UrgoEmit_Const(c, 7);
          UrgoEmit_Const(c, 6);
       },
       {0x202, 0, 0x000F0410, 0x00070005}},
      {"ThirtyThreeSeparateConstantsCollapse", URGO_STAGE_VERT,
       [](UrgoEmitContext *c) {
          // The even registers from 0 to 64 are 33 ranges that do not touch, one more than the
          // list can keep. They collapse into 0 to 64, which also declares the registers between
          // them.
          for (uint32_t r = 0; r <= 64; r += 2) {
             UrgoEmit_Const(c, r);
          }
       },
       {0x202, 0, 0x000F0410, 0x00400000}},
      {"UnsetTessellationPropertiesWriteNothing", URGO_STAGE_HULL,
       [](UrgoEmitContext *c) {
          // These values count as not set, so the body stays empty and the header gives a body
          // length of 0.
          UrgoEmit_SetTessDomain(c, 3);
          UrgoEmit_SetTessPartitioning(c, 4);
          UrgoEmit_SetMaxTessFactor(c, 0.0f);
       },
       {0x002, 3}},
      {"SetTessellationPropertiesAreWritten", URGO_STAGE_HULL,
       [](UrgoEmitContext *c) {
          // Zero is a proper value for domain and partitioning and must be written. Each property
          // takes two words, its type and its value, with the factor stored as float bits.
          UrgoEmit_SetTessDomain(c, 0);
          UrgoEmit_SetTessPartitioning(c, 0);
          UrgoEmit_SetMaxTessFactor(c, 64.0f);
       },
       {0x602, 3, 0x3813, 0, 0x4013, 0, 0x5013, FloatBits(64.0f)}},
      {"ThreadGroupSizeLandsAheadOfDeclarations", URGO_STAGE_COMP,
       [](UrgoEmitContext *c) {
          // The size is set after the declaration but still comes first in the program: the order
          // of the words follows the layout of the program, not the order of the calls.
          UrgoEmit_ThreadId(c, 0x7);
          UrgoEmit_SetThreadGroupSize(c, 8, 4, 1);
       },
       {0x602, 5, 0x9023, 8, 4, 1, 0x00077C10, 0}},
      {"FragInputCarriesInterpolation", URGO_STAGE_FRAG,
       [](UrgoEmitContext *c) {
          // 0x00020002 names register 2 as a range of one register, and 0x304 has the semantic
          // index 3 above the semantic. The component mask 0x3 starts at bit 16 of the first word.
          UrgoEmit_Input(c, URGO_SEM_GENERIC, 3, 2, URGO_INTERP_LINEAR_CENTROID, 0x3);
       },
       {0x302, 1, 0x04330818, 0x00020002, 0x00000304}},
      {"SamplerResourceAndUAVDeclarations", URGO_STAGE_FRAG,
       [](UrgoEmitContext *c) {
          // All three kinds write their slot as a range with equal ends, such as 0x00050005 for
          // slot 5. The structured view ends with its stride of 16 bytes.
          UrgoEmit_Sampler(c, 2, 1);
          UrgoEmit_Resource(c, 5, URGO_DIM_2D, URGO_RET_FLOAT, URGO_RET_FLOAT, URGO_RET_FLOAT,
                            URGO_RET_FLOAT, 0);
          UrgoEmit_StructuredUAV(c, 1, 16, 1, 0);
       },
       {0xA02, 1, 0x010F1410, 0x00020002, 0x000F2420, 0x00050005, 0x00444402, 0,
        0x000F6420, 0x00010001, 0x00010002, 16}},
      {"DepthOutputIsOneComponentStageRegister", URGO_STAGE_FRAG,
       [](UrgoEmitContext *c) {
          UrgoOperand d = UrgoEmit_SpecialOutput(c, URGO_FILE_OUTDEPTH);
          EXPECT_EQ(d.writeMask, 1u);
          EXPECT_EQ(d.indexDim, 0u);
          // The copy changes the register file and keeps the missing index, so the source names no
          // register number. No temporary is allocated, and none is declared in the expected
          // words.
          UrgoOperand one = d;
          one.file = URGO_FILE_TEMP;
          UrgoEmit_Inst(c, URGO_OP_MOV, 1, &d, 1, &one, UrgoInstExtras{});
       },
       {0x602, 1, 0x000F3C10, 0, 0x00500022, 0x0000004F, 0x72000004, 0}},
   };
   for (const WordsCase &c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(Build(c.stage, c.body), c.expected);
   }
}

TEST(UrgoEmitImmediates, SharingFollowsTheTable)
{
   UrgoEmitContext *c = UrgoEmit_Create(URGO_STAGE_VERT);
   const float zeroOne[2] = {0.0f, 1.0f};
   // The values take slots x and y of entry 0. Selectors past the last value repeat the first one,
   // which gives xyxx.
   UrgoOperand a = UrgoEmit_ImmFloat(c, zeroOne, 2);
   EXPECT_EQ(a.index0, 0u);
   EXPECT_EQ(a.swizzle, URGO_SWIZZLE(0, 1, 0, 0));
   const float one = 1.0f;
   // 1.0 is already in slot y, so nothing is added and the selector y is repeated: 1 * 0x55.
   UrgoOperand b = UrgoEmit_ImmFloat(c, &one, 1);
   EXPECT_EQ(b.index0, 0u);
   EXPECT_EQ(b.swizzle, 0x55u);   /* yyyy */
   const float oneZero[2] = {1.0f, 0.0f};
   // The same two values in the other order still match entry 0, because the swizzle can reorder
   // them.
   UrgoOperand d = UrgoEmit_ImmFloat(c, oneZero, 2);
   EXPECT_EQ(d.index0, 0u);
   EXPECT_EQ(d.swizzle, URGO_SWIZZLE(1, 0, 1, 1));   /* yxyy */
   const float three[3] = {2.0f, 3.0f, 4.0f};
   // Entry 0 has two free slots and three new values need a place. Values of one operand cannot be
   // spread over two entries, so entry 1 is opened.
   UrgoOperand e = UrgoEmit_ImmFloat(c, three, 3);   /* all three must fit one entry */
   EXPECT_EQ(e.index0, 1u);
   EXPECT_EQ(e.swizzle, URGO_SWIZZLE(0, 1, 2, 0));
   const float five = 5.0f;
   // A later, partly filled entry does not close an earlier one: 5.0 goes into slot z of entry 0,
   // and the selector is 2 * 0x55 = 0xAA.
   UrgoOperand f = UrgoEmit_ImmFloat(c, &five, 1);   /* a free slot of entry 0 */
   EXPECT_EQ(f.index0, 0u);
   EXPECT_EQ(f.swizzle, 0xAAu);

   // Any non-zero input is stored as 1, so 7 and 1 share one entry.
   UrgoOperand t = UrgoEmit_ImmBool(c, 7);
   UrgoOperand t2 = UrgoEmit_ImmBool(c, 1);
   EXPECT_EQ(t.index0, t2.index0);
   // Doubles are not shared: the same pair given twice takes two entries.
   UrgoOperand x = UrgoEmit_ImmDouble(c, 1.5, 2.5);
   UrgoOperand y = UrgoEmit_ImmDouble(c, 1.5, 2.5);
   EXPECT_NE(x.index0, y.index0);

   Words w = FinishWords(c);
   std::vector<Words> imms;
   for (const Words &tok : Tokens(w)) {
      if ((tok[0] & 7) == URGO_TOKEN_IMM) {
         imms.push_back(tok);
      }
   }
   // Two entries of floats, one boolean and two of doubles, in the order in which they were
   // opened. Slots that were not filled are written as zeros.
   ASSERT_EQ(imms.size(), 5u);
   EXPECT_EQ(imms[0], (Words{0x00000029, 0, FloatBits(1.0f), FloatBits(5.0f), 0}));
   EXPECT_EQ(imms[1], (Words{0x00000029, FloatBits(2.0f), FloatBits(3.0f), FloatBits(4.0f), 0}));
   EXPECT_EQ(imms[2], (Words{0x000C0029, 1, 0, 0, 0}));   /* BOOL 7 stored as 1 */
   EXPECT_EQ(imms[3][0], 0x00140029u);
}

TEST(UrgoEmitImmediates, EarlierFloatSlotsServeExactMatchesOnly)
{
   /* Five different values: four fill entry 0, the fifth starts entry 1 at x. */
   UrgoEmitContext *c = UrgoEmit_Create(URGO_STAGE_VERT);
   UrgoOperand last{};
   // 10 to 13 fill the four slots of entry 0. 14 finds no match and no room, so it becomes slot x
   // of a new entry, and its selectors are all 0.
   for (int i = 0; i < 5; i++) {
      float v = (float)i + 10.0f;
      last = UrgoEmit_ImmFloat(c, &v, 1);
   }
   EXPECT_EQ(last.index0, 1u);
   EXPECT_EQ(last.swizzle, 0x00u);
   UrgoEmit_Destroy(c);
}

/*
 * Long programs look immediates up through indexes. Whatever the count, the
 * entry must be the one the table's rule gives: the first entry of the type
 * holding every value (when sharing), else the first entry not yet written
 * with room, else a new one. The model below is that rule as a plain scan.
 */
struct ImmModel {
   struct Entry {
      // used counts the slots taken from the front; values at or past it mean nothing.
      uint32_t type, used, values[4];
   };
   std::vector<Entry> entries;
   // Entries below this index have already been written into the program. They can still serve a
   // full match, but no value may be added to them.
   uint32_t written = 0;

   // Tries to find or add each value in a copy of the entry, and stores the copy back once all of
   // them fit, so a failure leaves the entry as it was. A failure may still leave some slots
   // filled in, which does no harm because the next success sets all n of them.
   static bool Place(Entry *entry, const uint32_t *v, uint32_t n, bool share, uint32_t cap,
                     uint32_t *slots)
   {
      Entry t = *entry;
      for (uint32_t j = 0; j < n; j++) {
         uint32_t slot = t.used;
         // Without sharing this loop does not run, so each value takes a slot of its own, even
         // when the same value occurs twice in one call.
         for (uint32_t k = 0; share && k < t.used; k++) {
            if (t.values[k] == v[j]) {
               slot = k;
               break;
            }
         }
         if (slot == t.used) {
            if (t.used >= cap) {
               return false;
            }
            t.values[t.used++] = v[j];
         }
         slots[j] = slot;
      }
      *entry = t;
      return true;
   }

   // Returns the entry index and the swizzle. The order of the searches matters: a full match in
   // any entry, written or not, comes before free space in an earlier one, so a repeated value
   // does not get stored again.
   std::pair<uint32_t, uint32_t> Intern(const uint32_t *v, uint32_t n, uint32_t type, bool share)
   {
      // A boolean entry holds one value and entries of the other types hold four.
      uint32_t cap = type == URGO_IMM_BOOL ? 1 : 4;
      uint32_t slots[4] = {};
      int found = -1;
      for (size_t e = 0; share && found < 0 && e < entries.size(); e++) {
         Entry probe = entries[e];
         uint32_t before = probe.used;
         // The capacity is set to the slots already in use, so Place cannot add a value and
         // succeeds just when all of them are present.
         if (probe.type == type && Place(&probe, v, n, true, probe.used, slots) &&
             probe.used == before) {
            found = (int)e;
         }
      }
      // Starts at the first unwritten entry, since words already in the program cannot take more
      // values. The first entry with room wins, not the one that fits best.
      for (size_t e = written; found < 0 && e < entries.size(); e++) {
         if (entries[e].type == type && Place(&entries[e], v, n, share, cap, slots)) {
            found = (int)e;
         }
      }
      if (found < 0) {
         entries.push_back(Entry{type, 0, {}});
         EXPECT_TRUE(Place(&entries.back(), v, n, share, cap, slots));
         found = (int)entries.size() - 1;
      }
      // Each selector takes two bits. For the slots 1 and 0 with n = 2 this gives 1, 0, 1, 1, or
      // 0x51 (yxyy); unused components repeat the first slot.
      uint32_t swizzle = 0;
      for (uint32_t j = 0; j < 4; j++) {
         swizzle |= (j < n ? slots[j] : slots[0]) << (2 * j);
      }
      return {(uint32_t)found, swizzle};
   }
};

TEST(UrgoEmitImmediates, LongProgramsPlaceAsTheRuleSays)
{
   struct Run {
      const char *name;
      uint32_t stage;
      uint32_t valuePool;   /* few values: much sharing; many: long chains */
      uint32_t calls;
   };
   const Run runs[] = {
      {"much sharing", URGO_STAGE_VERT, 12, 3000},
      {"mostly new values", URGO_STAGE_VERT, 100000, 3000},
      {"hull sections write entries", URGO_STAGE_HULL, 40, 3000},
   };
   for (const Run &run : runs) {
      SCOPED_TRACE(run.name);
      // The seed is fixed and the values come straight from the generator, whose sequence the C++
      // standard defines, so a failing call number can be reproduced.
      std::mt19937 rng(7);
      ImmModel model;
      UrgoEmitContext *c = UrgoEmit_Create(run.stage);
      const uint32_t sections[] = {URGO_SECTION_HS_FORK_PHASE, URGO_SECTION_HS_JOIN_PHASE};
      for (uint32_t i = 0; i < run.calls; i++) {
         if (run.stage == URGO_STAGE_HULL && i % 500 == 0) {
            UrgoEmit_BeginSection(c, sections[(i / 500) % 2]);
            // The number of written entries is taken from the builder itself. The test therefore
            // checks where values are placed after a section change, not when the builder writes
            // them.
            model.written = c->immediatesWritten;
         }
         uint32_t v[4];
         uint32_t n = 1 + rng() % 4;
         for (uint32_t j = 0; j < n; j++) {
            v[j] = rng() % run.valuePool;
         }
         UrgoOperand op;
         std::pair<uint32_t, uint32_t> want;
         switch (rng() % 4) {
         case 0:
            // The integers are passed as raw float bits. The model compares them as words, so the
            // builder must match bit patterns as well and not rounded or converted values.
            op = UrgoEmit_ImmFloat(c, (const float *)v, n);
            want = model.Intern(v, n, URGO_IMM_FLT32, true);
            break;
         case 1:
            op = UrgoEmit_ImmInt(c, (const int32_t *)v, n);
            want = model.Intern(v, n, URGO_IMM_INT32, true);
            break;
         case 2:
            // Plain UrgoEmit_Imm does not search for equal values, hence the model's false. Its
            // entries may still be filled up by later calls of the same type.
            op = UrgoEmit_Imm(c, v, n, URGO_IMM_UINT32);
            want = model.Intern(v, n, URGO_IMM_UINT32, false);
            break;
         default: {
            op = UrgoEmit_ImmBool(c, v[0] & 1);
            uint32_t b = v[0] & 1;
            want = model.Intern(&b, 1, URGO_IMM_BOOL, true);
            break;
         }
         }
         // Stops at the first difference, because one wrong placement shifts most of those that
         // follow and would bury the cause.
         ASSERT_EQ(std::make_pair((uint32_t)op.index0, (uint32_t)op.swizzle), want)
            << "call " << i;
         // Leaves a margin below the table limit, since going past it ends the process instead of
         // failing the test.
         if (model.entries.size() + 8 >= URGO_EMIT_MAX_IMMEDIATES) {
            break;
         }
      }
      // Guards the test itself: a run that placed few entries would not try the lookups meant for
      // long tables.
      EXPECT_GT(model.entries.size(), 64u);
      UrgoEmit_Destroy(c);
   }
}

TEST(UrgoEmitTemps, FreedRegistersAreReusedWithoutLoweringTheCount)
{
   UrgoEmitContext *c = UrgoEmit_Create(URGO_STAGE_VERT);
   EXPECT_EQ(UrgoEmit_AllocTemps(c, 3), 0u);
   // Leaves a hole of one register at 1. The next request is for two registers in a row, which do
   // not fit there, so it gets 3 and 4.
   UrgoEmit_FreeTemp(c, UrgoEmit_Temp(1));
   EXPECT_EQ(UrgoEmit_AllocTemps(c, 2), 3u);
   EXPECT_EQ(c->tempCount, 5u);
   // Registers 0 and 1 are now both free and the lowest is handed out. The count stays at 5
   // because it records the highest use, which the declaration has to cover.
   UrgoEmit_FreeTemp(c, UrgoEmit_Temp(0));
   EXPECT_EQ(UrgoEmit_AllocTemps(c, 1), 0u);
   EXPECT_EQ(c->tempCount, 5u);
   /* A count of 0 takes registers past the map's runs, never released. */
   EXPECT_EQ(UrgoEmit_AllocTemps(c, 0), 5u);
   UrgoEmit_Destroy(c);
}

TEST(UrgoEmitTables, FoundEntriesKeepTheirRegister)
{
   UrgoEmitContext *c = UrgoEmit_Create(URGO_STAGE_VERT);
   // Outputs are found by semantic and index, and their masks add up: 1, 2 and 4 give 7. The last
   // call asks for register 5, but the existing entry keeps the register that it already has.
   UrgoOperand a = UrgoEmit_Output(c, URGO_SEM_COLOR, 0, 0x1);
   UrgoOperand b = UrgoEmit_Output(c, URGO_SEM_COLOR, 0, 0x2);
   UrgoOperand d = UrgoEmit_OutputAt(c, URGO_SEM_COLOR, 0, 5, 0x4);
   EXPECT_EQ(a.index0, b.index0);
   EXPECT_EQ(d.index0, a.index0);
   UrgoEmit_InputAt(c, 3, URGO_SEM_GENERIC, 0, 0x1);
   UrgoEmit_InputAt(c, 3, URGO_SEM_GENERIC, 0, 0xC);
   EXPECT_EQ(c->inputCount, 1u);
   EXPECT_EQ(c->inputs[0].mask, 0xDu);
   EXPECT_EQ(c->outputs[0].mask, 0x7u);
   UrgoEmit_Destroy(c);
   // Input register 3 already belongs to index 0 of this semantic. Claiming it for index 1 is
   // refused, whereas the same semantic merely widened the mask above (0x1 | 0xC = 0xD).
   EXPECT_DEATH(
      {
         UrgoEmitContext *k = UrgoEmit_Create(URGO_STAGE_VERT);
         UrgoEmit_InputAt(k, 3, URGO_SEM_GENERIC, 0, 0x1);
         UrgoEmit_InputAt(k, 3, URGO_SEM_GENERIC, 1, 0xC);
      },
      "^VERIFY qel/lib/stateFFP/urgoEmit:[0-9]+\n$");
}

TEST(UrgoEmitSections, HullSectionsShareOneImmediateNumbering)
{
   UrgoEmitContext *c = UrgoEmit_Create(URGO_STAGE_HULL);
   const float one = 1.0f;
   UrgoOperand t = UrgoEmit_Temp(0);
   UrgoEmit_BeginSection(c, URGO_SECTION_HS_CONTROL_POINT_PHASE);
   UrgoOperand i1 = UrgoEmit_ImmFloat(c, &one, 1);
   UrgoEmit_AllocTemps(c, 1);
   UrgoEmit_Inst(c, URGO_OP_MOV, 1, &t, 1, &i1, UrgoInstExtras{});
   // Opening a section closes the one before and starts the temporaries afresh, which is why one
   // is allocated again and the same operand t can be used in both.
   UrgoEmit_BeginSection(c, URGO_SECTION_HS_FORK_PHASE);
   // The entry was written with the first section and is found again here. Immediates keep their
   // numbers across sections, so the second section refers to entry 0 and writes no token of its
   // own.
   UrgoOperand i2 = UrgoEmit_ImmFloat(c, &one, 1);
   UrgoEmit_AllocTemps(c, 1);
   UrgoEmit_Inst(c, URGO_OP_MOV, 1, &t, 1, &i2, UrgoInstExtras{});
   EXPECT_EQ(i1.index0, i2.index0);
   Words w = FinishWords(c);
   EXPECT_EQ(CountKind(w, URGO_TOKEN_SECTION), 2u);
   EXPECT_EQ(CountKind(w, URGO_TOKEN_IMM), 1u);
   EXPECT_EQ(CountKind(w, URGO_TOKEN_INST), 2u);
   /* Each section declares its own temporary after its SECTION token. */
   std::vector<uint32_t> kinds;
   for (const Words &tok : Tokens(w)) {
      kinds.push_back(tok[0] & 7);
   }
   // As kinds: section, declaration, immediate, instruction, then section, declaration,
   // instruction.
   EXPECT_EQ(kinds, (std::vector<uint32_t>{4, 0, 1, 2, 4, 0, 2}));
}

TEST(UrgoEmitSections, PatchInputsByStage)
{
   // The declaration without a semantic gives the same words in both stages. The one with a
   // semantic gains a flag and a third word in the domain stage, while in the hull stage the
   // semantic is dropped.
   for (uint32_t stage : {URGO_STAGE_HULL, URGO_STAGE_DOMA}) {
      SCOPED_TRACE(stage);
      Words w = Build(stage, [](UrgoEmitContext *c) {
         UrgoEmit_DeclarePatchInputPlain(c, 1, 0xF);
         UrgoEmit_DeclarePatchInput(c, 2, URGO_SEM_FIRST_TESSFACTOR, 0, 0x1);
      });
      std::vector<Words> t = Tokens(w);
      ASSERT_EQ(t.size(), 2u);
      EXPECT_EQ(t[0], (Words{0x000F6010, 0x00010001}));
      if (stage == URGO_STAGE_HULL) {
         EXPECT_EQ(t[1], (Words{0x00016010, 0x00020002}));
      } else {
         EXPECT_EQ(t[1], (Words{0x04016018, 0x00020002, 21}));
      }
   }
}

TEST(UrgoEmitOutputs, OutputListInTableOrder)
{
   UrgoEmitContext *c = UrgoEmit_Create(URGO_STAGE_VERT);
   UrgoEmit_Output(c, URGO_SEM_POSITION, 0, 0xF);
   UrgoEmit_Output(c, URGO_SEM_COLOR, 0, 0x7);
   uint8_t list[2][4];
   // This call lists the newest output first, color before position, whereas the list from Finish
   // below runs from the oldest on. Readers of the two must not assume the same order. The last
   // byte of each entry is the component mask.
   EXPECT_TRUE(UrgoEmit_GetOutputs(c, list, 2));
   EXPECT_EQ(std::vector<uint8_t>(&list[0][0], &list[0][0] + 8),
             (std::vector<uint8_t>{1, 1, 0, 7, 0, 0, 0, 15}));
   UrgoEmitOutputList out;
   FinishWords(c, &out);
   ASSERT_EQ(out.count, 2u);
   EXPECT_EQ(std::vector<uint8_t>(&out.entries[0][0], &out.entries[0][0] + 8),
             (std::vector<uint8_t>{0, 0, 0, 15, 1, 1, 0, 7}));
}

TEST(UrgoEmitLabels, CallBeforeSubroutineIsPatched)
{
   UrgoEmitContext *c = UrgoEmit_Create(URGO_STAGE_VERT);
   uint32_t at = UrgoEmit_BeginInst(c, URGO_OP_CAL, 0, 0, 0, 0, UrgoInstExtras{});
   // Records that the instruction at this position waits for label 7. The call must come between
   // BeginInst and EndInst, because the label word is part of the instruction.
   UrgoEmit_AddLabelRef(c, at, 7);
   UrgoEmit_EndInst(c, at);
   End(c);
   // The call refers to a label with no position yet, so the program is not complete.
   EXPECT_FALSE(UrgoEmit_LabelsComplete(c));
   // Binds the label to the next instruction. The call is instruction 0 and END is 1, so the label
   // becomes 2, and the waiting word is filled in with it.
   EXPECT_TRUE(UrgoEmit_ResolveLabel(c, 7));
   UrgoEmit_BeginSub(c, 0, 7);
   End(c);
   EXPECT_TRUE(UrgoEmit_LabelsComplete(c));
   /* A new call to the same label, then binding it again, is refused. */
   at = UrgoEmit_BeginInst(c, URGO_OP_CAL, 0, 0, 0, 0, UrgoInstExtras{});
   UrgoEmit_AddLabelRef(c, at, 7);
   UrgoEmit_EndInst(c, at);
   EXPECT_FALSE(UrgoEmit_ResolveLabel(c, 7));
   Words w = FinishWords(c);
   std::vector<Words> t = Tokens(w);
   /* IMM of the label, CAL, END, BGNSUB, END, CAL. */
   ASSERT_EQ(t.size(), 6u);
   EXPECT_EQ(t[1], (Words{0x04009812, 2}));   /* the label is the instruction index 2 */
   // The mask hides the length in bits 3 to 10, which this check leaves open. What remains shows
   // one source, the label immediate, and the extra-flags word that a subroutine start carries
   // even when it is 0.
   EXPECT_EQ(t[3][0] & 0xFFFFF807u, 0x80413002u);   /* BGNSUB: one source, extra-flags word */
   EXPECT_EQ(t[3][1], 0u);
}

TEST(UrgoEmitLabels, ReferencesMoveWithTheirSection)
{
   UrgoEmitContext *c = UrgoEmit_Create(URGO_STAGE_HULL);
   UrgoEmit_BeginSection(c, URGO_SECTION_HS_FORK_PHASE);
   uint32_t at = UrgoEmit_BeginInst(c, URGO_OP_CAL, 0, 0, 0, 0, UrgoInstExtras{});
   UrgoEmit_AddLabelRef(c, at, 1);
   UrgoEmit_EndInst(c, at);
   // The position of the call was noted in the previous section, whose words are moved when a new
   // section opens. The reference must move along, or the label would be written over some other
   // word.
   UrgoEmit_BeginSection(c, URGO_SECTION_HS_JOIN_PHASE);
   End(c);
   EXPECT_TRUE(UrgoEmit_ResolveLabel(c, 1));
   UrgoEmit_BeginSub(c, 1, 1);
   // Reports the section in which the label was called, the fork phase, although the body is being
   // added during the join phase.
   EXPECT_EQ(UrgoEmit_CurrentSub(c), (uint32_t)URGO_SECTION_HS_FORK_PHASE);
   Words w = FinishWords(c);
   bool sawCall = false;
   for (const Words &tok : Tokens(w)) {
      if ((tok[0] & 7) == URGO_TOKEN_INST && ((tok[0] >> 11) & 0xFF) == URGO_OP_CAL) {
         // Instruction numbers run on across sections: the call is 0, END in the next section is
         // 1, and the subroutine starts at 2.
         EXPECT_EQ(tok[1], 2u);
         sawCall = true;
      }
   }
   EXPECT_TRUE(sawCall);
}

TEST(UrgoEmitLabels, ManyReferencesResolveAndFindTheirSection)
{
   /* Past a few dozen references labels are looked up by bucket: every call still gets its word. */
   UrgoEmitContext *c = UrgoEmit_Create(URGO_STAGE_HULL);
   const uint32_t labels = 300;
   const uint32_t sections[] = {URGO_SECTION_HS_FORK_PHASE, URGO_SECTION_HS_JOIN_PHASE};
   // Expected section for each label: labels 0 to 99 and 200 to 299 belong to the fork phase, 100
   // to 199 to the join phase.
   std::map<uint32_t, uint32_t> sectionOf;
   for (uint32_t l = 0; l < labels; l++) {
      if (l % 100 == 0) {
         UrgoEmit_BeginSection(c, sections[(l / 100) % 2]);
      }
      for (int twice = 0; twice < 2; twice++) {
         uint32_t at = UrgoEmit_BeginInst(c, URGO_OP_CAL, 0, 0, 0, 0, UrgoInstExtras{});
         // Multiplying by 7919 spreads the label numbers far apart, so they cannot be used as
         // direct positions in a table. Each label is referenced twice, so binding it must reach
         // more than one word.
         UrgoEmit_AddLabelRef(c, at, l * 7919u);
         UrgoEmit_EndInst(c, at);
      }
      sectionOf[l * 7919u] = sections[(l / 100) % 2];
   }
   End(c);
   std::map<uint32_t, uint32_t> boundAt;
   // Labels are bound from last to first, so a search that relied on the order of the references
   // would fail.
   for (uint32_t l = labels; l-- > 0;) {
      // The position must be read before BeginSub, since the label stands for the subroutine's
      // first instruction, which gets the current count as its number.
      boundAt[l * 7919u] = c->instCount;
      ASSERT_TRUE(UrgoEmit_ResolveLabel(c, l * 7919u));
      UrgoEmit_BeginSub(c, 0, l * 7919u);
      EXPECT_EQ(UrgoEmit_CurrentSub(c), sectionOf[l * 7919u]);
      End(c);
   }
   EXPECT_TRUE(UrgoEmit_LabelsComplete(c));
   // Label 0 is bound already and cannot be bound again. Label 1 is no multiple of 7919, so
   // nothing refers to it, and binding it succeeds without a word to fill in.
   EXPECT_FALSE(UrgoEmit_ResolveLabel(c, 0));
   EXPECT_TRUE(UrgoEmit_ResolveLabel(c, 1));   /* never referenced */
   Words w = FinishWords(c);
   std::vector<uint32_t> words;
   for (const Words &tok : Tokens(w)) {
      if ((tok[0] & 7) == URGO_TOKEN_INST && ((tok[0] >> 11) & 0xFF) == URGO_OP_CAL) {
         words.push_back(tok[1]);
      }
   }
   // Calls come out in the order in which they were built, two for each label, so label l owns the
   // words 2 * l and 2 * l + 1.
   ASSERT_EQ(words.size(), 2 * labels);
   for (uint32_t l = 0; l < labels; l++) {
      EXPECT_EQ(words[2 * l], boundAt[l * 7919u]) << "label " << l;
      EXPECT_EQ(words[2 * l + 1], boundAt[l * 7919u]) << "label " << l;
   }
}

/* ---------------------------------------------------------------------------------------- */

struct LimitCase {
   const char *name;
   uint32_t limit;                          /* the last count or value accepted */
   std::function<void(UrgoEmitContext *, uint32_t)> run;   /* does n calls, or uses value n */
   const char *death;
};

// The pattern accepts any line number, so the checks survive edits to the builder, but it does tie
// them to the source path and to the kind of message.
const char kVerify[] = "^VERIFY qel/lib/stateFFP/urgoEmit:[0-9]+\n$";
const char kNotReached[] = "^NOT_REACHED qel/lib/stateFFP/urgoEmit:[0-9]+\n$";

void
Times(uint32_t n, const std::function<void(uint32_t)> &f)
{
   for (uint32_t i = 0; i < n; i++) {
      f(i);
   }
}

// Each row runs twice: with the limit in this process, where it must return, and with one more in
// a child process, where it must stop. The limit is a number of calls for some rows and the
// largest register, slot or size for others.
TEST(UrgoEmitLimitsDeathTest, LastAcceptedFirstRefused)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   const LimitCase cases[] = {
      {"InputNextEntries", 32,
       [](UrgoEmitContext *c, uint32_t n) {
          // Each call uses a new semantic index, so no entry is found again and each one takes a
          // row of the table.
          Times(n, [&](uint32_t i) { UrgoEmit_InputNext(c, URGO_SEM_GENERIC, i, 0, 0xF); });
       },
       kVerify},
      {"InputAtRegister", 31,
       [](UrgoEmitContext *c, uint32_t n) { UrgoEmit_InputAt(c, n, URGO_SEM_GENERIC, 0, 1); },
       kVerify},
      {"PatchInputEntries", 128,
       [](UrgoEmitContext *c, uint32_t n) {
          Times(n, [&](uint32_t i) { UrgoEmit_DeclarePatchInputPlain(c, i, 0xF); });
       },
       kVerify},
      {"InputControlPointRegister", 127,
       [](UrgoEmitContext *c, uint32_t n) { UrgoEmit_DeclareInputControlPoint(c, 3, n, 1); },
       kVerify},
      {"OutputEntries", 128,
       [](UrgoEmitContext *c, uint32_t n) {
          Times(n, [&](uint32_t i) { UrgoEmit_Output(c, URGO_SEM_GENERIC, i, 0xF); });
       },
       kVerify},
      {"OutputAtRegister", 31,
       [](UrgoEmitContext *c, uint32_t n) { UrgoEmit_OutputAt(c, URGO_SEM_GENERIC, 0, n, 1); },
       kVerify},
      {"OutputStream", 3,
       [](UrgoEmitContext *c, uint32_t n) { UrgoEmit_SetGSOutputTopology(c, 0, n); }, kVerify},
      {"SamplerSlots", 16,
       [](UrgoEmitContext *c, uint32_t n) {
          Times(n, [&](uint32_t i) { UrgoEmit_SamplerDefault(c, i); });
       },
       kVerify},
      {"ResourceSlots", 128,
       [](UrgoEmitContext *c, uint32_t n) {
          Times(n, [&](uint32_t i) { UrgoEmit_RawBuffer(c, i); });
       },
       kVerify},
      {"UAVSlots", 64,
       [](UrgoEmitContext *c, uint32_t n) {
          Times(n, [&](uint32_t i) { UrgoEmit_RawUAV(c, i, 0); });
       },
       kVerify},
      {"ConstantBufferSlot", 14,
       [](UrgoEmitContext *c, uint32_t n) { UrgoEmit_DeclareConstantBuffer(c, n, 4); }, kVerify},
      {"IndexableTempId", 4095,
       [](UrgoEmitContext *c, uint32_t n) { UrgoEmit_DeclareIndexableTemp(c, n, 4, 0xF); },
       kVerify},
      {"ImmediateConstantBufferWords", 4096,
       [](UrgoEmitContext *c, uint32_t n) {
          std::vector<uint32_t> w(n + 1);
          UrgoEmit_SetImmediateConstantBuffer(c, w.data(), n);
       },
       kVerify},
      {"IndexRanges", 16,
       [](UrgoEmitContext *c, uint32_t n) {
          Times(n, [&](uint32_t i) { UrgoEmit_AddIndexRange(c, URGO_FILE_IN, 0xF, i, 2); });
       },
       kVerify},
      {"FunctionBodies", 256,
       [](UrgoEmitContext *c, uint32_t n) {
          Times(n, [&](uint32_t i) { UrgoEmit_AddFunctionBody(c, i); });
       },
       kVerify},
      {"FunctionTables", 256,
       [](UrgoEmitContext *c, uint32_t n) {
          Times(n, [&](uint32_t i) { UrgoEmit_AddFunctionTable(c, i, 0, NULL); });
       },
       kVerify},
      {"Interfaces", 253,
       [](UrgoEmitContext *c, uint32_t n) {
          Times(n, [&](uint32_t i) { UrgoEmit_AddInterface(c, 0, i, 1, 0, 1, NULL); });
       },
       kVerify},
      {"SharedMemoryRegister", 8191,
       [](UrgoEmitContext *c, uint32_t n) { UrgoEmit_DeclareSharedMemoryRaw(c, n, 256); },
       kVerify},
      {"DestinationIndexField", 0xFFFF,
       [](UrgoEmitContext *c, uint32_t n) {
          // The destination index field has 16 bits. An index of 0x10000 would spill into the top
          // four bits of the word, which must stay clear.
          uint32_t at = UrgoEmit_BeginInst(c, URGO_OP_MOV, 0, 0, 1, 0, UrgoInstExtras{});
          UrgoEmit_AddDst(c, UrgoEmit_Temp(n));
          UrgoEmit_EndInst(c, at);
       },
       kVerify},
      {"SourceIndexField", 0x7FFF,
       [](UrgoEmitContext *c, uint32_t n) {
          // The source index has one bit less than the destination's, because it occupies bits 8
          // to 22 and the swizzle begins at bit 23.
          uint32_t at = UrgoEmit_BeginInst(c, URGO_OP_MOV, 0, 0, 0, 1, UrgoInstExtras{});
          UrgoEmit_AddSrc(c, UrgoEmit_Temp(n));
          UrgoEmit_EndInst(c, at);
       },
       kVerify},
      {"ImmediateEntries", 4096,
       [](UrgoEmitContext *c, uint32_t n) {
          Times(n, [&](uint32_t i) {
             // Four values fill an entry completely, so each call opens a new one and n calls make
             // n entries.
             uint32_t v[4] = {i, i, i, i};
             UrgoEmit_Imm(c, v, 4, URGO_IMM_UINT32);
          });
       },
       kNotReached},
   };
   for (const LimitCase &lc : cases) {
      SCOPED_TRACE(lc.name);
      UrgoEmitContext *c = UrgoEmit_Create(URGO_STAGE_GEOM);
      lc.run(c, lc.limit);
      UrgoEmit_Destroy(c);
      EXPECT_DEATH(
         {
            UrgoEmitContext *k = UrgoEmit_Create(URGO_STAGE_GEOM);
            lc.run(k, lc.limit + 1);
         },
         lc.death);
   }
}

TEST(UrgoEmitLimitsDeathTest, WrongSpecialOutputAndConstantType)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // An ordinary output is no special output, so the file matches no case.
   EXPECT_DEATH(UrgoEmit_SpecialOutput(UrgoEmit_Create(URGO_STAGE_FRAG), URGO_FILE_OUT),
                kNotReached);
   // 0, 1 and 2 are the constant types in use, for float, boolean and integer; 3 is the first
   // without a case.
   EXPECT_DEATH(UrgoEmit_VSConst(UrgoEmit_Create(URGO_STAGE_VERT), 3, 0), kNotReached);
   EXPECT_DEATH(UrgoEmit_FreeTemp(UrgoEmit_Create(URGO_STAGE_VERT), UrgoEmit_Temp(0x80000000u)),
                kVerify);
}

/* ---------------------------------------------------------------------------------------- */

/* One instruction as built, for the reader to hand back. */
struct BuiltInst {
   uint32_t opcode;
   uint32_t saturate;
   uint32_t test;
   UrgoInstExtras extras;
   // Set when the label word was written directly with PutLabelWord. The reader must then return
   // the same number, and otherwise 0.
   bool hasLabel;
   uint32_t label;
   std::vector<UrgoOperand> dsts;
   std::vector<UrgoOperand> srcs;
};

struct Generator {
   std::mt19937 rng;
   explicit Generator(uint32_t seed) : rng(seed) {}
   // Gives 0 to n - 1, so n must be at least 1. How the distribution draws its numbers is left to
   // the standard library, so one seed may build different programs on different platforms.
   uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }
   bool Coin() { return Pick(2) == 1; }

   // Fills in the register that supplies a relative index. The indices are drawn to fit their
   // fields, 15 bits for the first and 16 for the second, and stay 0 where indexDim says that they
   // are not used.
   void Relative(UrgoOperandRel *rel, uint32_t *i0, uint32_t *i1)
   {
      rel->relative = 1;
      rel->file = Pick(URGO_FILE_COUNT);
      rel->component = Pick(4);
      rel->indexDim = Pick(3);
      *i0 = rel->indexDim >= 1 ? Pick(0x8000) : 0;
      *i1 = rel->indexDim == 2 ? Pick(0x10000) : 0;
   }

   UrgoOperand Operand(bool dst)
   {
      // Fields that do not apply to this kind of operand must be 0, because CheckInst compares
      // some of them regardless.
      UrgoOperand op;
      memset(&op, 0, sizeof op);
      op.file = Pick(URGO_FILE_COUNT);
      op.indexDim = Pick(3);
      op.swizzle = Pick(256);
      op.writeMask = Pick(16);
      if (!dst) {
         op.absolute = Coin();
         op.negate = Coin();
         op.scalar = Pick(4) == 0;
         // Random but without a bit of its own in the source words: CheckInst expects the second
         // word to be exactly scalar | negate << 1, so a stray bit from here would show.
         op.testNonZero = Coin();
      } else {
         op.saturate = Coin();
      }
      uint32_t width = dst ? 16 : 15;
      if (op.indexDim >= 1) {
         if (Pick(3) == 0) {
            Relative(&op.rel0, &op.rel0Index0, &op.rel0Index1);
            // With a relative index the number is an offset from -32 to 31, stored in the low bits
            // of the field. -1 becomes 0xFFFF in a destination and 0x7FFF in a source, so the
            // range check for plain indices must not apply.
            op.index0 = (uint32_t)((int32_t)Pick(64) - 32);   /* a signed offset */
         } else {
            op.index0 = Pick(1u << width);
         }
      }
      if (op.indexDim == 2) {
         if (Pick(3) == 0) {
            Relative(&op.rel1, &op.rel1Index0, &op.rel1Index1);
            op.index1 = (uint32_t)((int32_t)Pick(64) - 32);
         } else {
            op.index1 = Pick(0x10000);
         }
      }
      return op;
   }

   UrgoInstExtras Extras()
   {
      UrgoInstExtras x = {};
      if (Coin()) {
         // -8 to 7 is what four signed bits can hold. All three may come out as 0, in which case
         // no offset word is expected.
         x.offsetU = (int32_t)Pick(16) - 8;
         x.offsetV = (int32_t)Pick(16) - 8;
         x.offsetW = (int32_t)Pick(16) - 8;
      }
      if (Coin()) {
         x.hasDim = 1;
         x.dim = Pick(13);
      }
      if (Coin()) {
         x.hasReturnTypes = 1;
         x.returnX = Pick(9);
         x.returnY = Pick(9);
         x.returnZ = Pick(9);
         x.returnW = Pick(9);
      }
      if (Coin()) {
         x.hasExtraFlags = 1;
         x.extraFlags = Pick(16);
      }
      // Drawn for each instruction, but expected in the words of BGNSUB alone, as bit 4 of its
      // extra flags.
      x.functionBody = Coin();
      return x;
   }
};

void
ExpectRelative(uint32_t word, uint32_t second, const UrgoOperandRel &rel, uint32_t i0,
               uint32_t i1)
{
   // The word mirrors a source: file in bits 0 to 5, a second-index flag in bit 7, the index in
   // bits 8 to 22 and the component repeated four times from bit 23. Component 2 thus reads as
   // 0xAA.
   EXPECT_EQ(word & 0x3F, rel.file);
   EXPECT_EQ((word >> 7) & 1, (uint32_t)(rel.indexDim == 2));
   EXPECT_EQ((word >> 8) & 0x7FFF, rel.indexDim >= 1 ? i0 : 0);
   EXPECT_EQ((word >> 23) & 0xFF, rel.component * 0x55u);
   EXPECT_EQ(second, rel.indexDim == 2 ? i1 << 16 : 0);
}

// Serves both destinations and sources, which keep the two flags at different bits; the caller
// takes them out first. Parts that the operand does not have must read as 0, so nothing from an
// earlier operand may remain in the record.
void
ExpectIndices(const UrgoOperand &op, bool relativeFlag, bool secondFlag, uint32_t rel,
              uint32_t relIndex2, uint32_t dim2, uint32_t rel2, uint32_t rel2Index2)
{
   EXPECT_EQ(relativeFlag, op.indexDim >= 1 && op.rel0.relative);
   EXPECT_EQ(secondFlag, op.indexDim == 2);
   if (op.indexDim >= 1 && op.rel0.relative) {
      ExpectRelative(rel, relIndex2, op.rel0, op.rel0Index0, op.rel0Index1);
   } else {
      EXPECT_EQ(rel, 0u);
   }
   if (op.indexDim == 2) {
      // The word of the second index has the relative flag in bit 0 and the index in its upper
      // half. A relative offset of -1 gives 0xFFFF0001.
      EXPECT_EQ(dim2 & 1, (uint32_t)op.rel1.relative);
      EXPECT_EQ(dim2 >> 16, op.index1 & 0xFFFF);
      if (op.rel1.relative) {
         ExpectRelative(rel2, rel2Index2, op.rel1, op.rel1Index0, op.rel1Index1);
      }
   } else {
      EXPECT_EQ(dim2, 0u);
   }
}

struct CheckVisitor {
   // Must stay the first member: the callbacks receive a pointer to it and cast that back to the
   // whole structure.
   UrgoVisitor base;
   const std::vector<BuiltInst> *built;
   // Index of the built instruction that the next callback compares. After the walk it must equal
   // the number built, which reveals missing instructions.
   size_t next;
   uint32_t dcls;
   uint32_t imms;
   uint32_t properties;
};

bool
CheckInst(UrgoVisitor *v, const UrgoToken *t)
{
   CheckVisitor *cv = (CheckVisitor *)v;
   // Without this check a reader that returns too many instructions would index past the end of
   // the vector.
   if (cv->next >= cv->built->size()) {
      ADD_FAILURE() << "more instructions than were built";
      return false;
   }
   const BuiltInst &b = (*cv->built)[cv->next++];
   uint32_t w = t->word0;
   EXPECT_EQ((w >> 11) & 0xFF, b.opcode);
   EXPECT_EQ((w >> 19) & 1, b.saturate);
   EXPECT_EQ((w >> 28) & 1, b.test);
   EXPECT_EQ((w >> 20) & 3, b.dsts.size());
   EXPECT_EQ((w >> 22) & 0xF, b.srcs.size());
   const UrgoInstExtras &x = b.extras;
   // Three signed offsets are cut to four bits each and packed: (-1, 0, 2) gives 0x20F. The flag
   // follows the packed value and not the caller's intent, so offsets of zero clear it.
   uint32_t offsets = ((uint32_t)x.offsetU & 0xF) | ((uint32_t)x.offsetV & 0xF) << 4 |
                      ((uint32_t)x.offsetW & 0xF) << 8;
   EXPECT_EQ((w >> 27) & 1, (uint32_t)(offsets != 0));
   EXPECT_EQ(t->inst.texelOffsets, offsets);
   EXPECT_EQ((w >> 30) & 1, x.hasDim);
   EXPECT_EQ(t->inst.resourceDim, x.hasDim ? x.dim : 0u);
   EXPECT_EQ((w >> 29) & 1, x.hasReturnTypes);
   EXPECT_EQ(t->inst.returnTypes, x.hasReturnTypes ? x.returnX | x.returnY << 4 |
                                                        x.returnZ << 8 | x.returnW << 12
                                                  : 0u);
   // BGNSUB carries the extra-flags word even when no flags were asked for. Its function-body mark
   // sits above the four flag bits.
   bool bgnsub = b.opcode == URGO_OP_BGNSUB;
   EXPECT_EQ((w >> 31) & 1, (uint32_t)(x.hasExtraFlags || bgnsub));
   uint32_t extra = (x.hasExtraFlags || bgnsub ? x.extraFlags : 0) |
                    (bgnsub ? x.functionBody << 4 : 0);
   EXPECT_EQ(t->inst.extraFlags, extra);
   EXPECT_EQ((w >> 26) & 1, (uint32_t)b.hasLabel);
   EXPECT_EQ(t->inst.label, b.hasLabel ? b.label : 0u);
   for (size_t i = 0; i < b.dsts.size(); i++) {
      const UrgoOperand &op = b.dsts[i];
      const UrgoDstRecord &d = t->inst.dst[i];
      EXPECT_EQ(d.token & 0x3F, op.file);
      EXPECT_EQ((d.token >> 6) & 0xF, op.writeMask);
      // Cut to 16 bits because relative offsets may be negative. The bits above them must be
      // clear, as checked next.
      EXPECT_EQ(d.token >> 12, op.indexDim >= 1 ? op.index0 & 0xFFFF : 0);
      EXPECT_EQ(d.token >> 28, 0u);
      ExpectIndices(op, (d.token >> 10) & 1, (d.token >> 11) & 1, d.rel, d.relIndex2, d.dim2,
                    d.rel2, d.rel2Index2);
   }
   for (size_t i = 0; i < b.srcs.size(); i++) {
      const UrgoOperand &op = b.srcs[i];
      const UrgoSrcRecord &s = t->inst.src[i];
      EXPECT_EQ(s.token0 & 0x3F, op.file);
      EXPECT_EQ((s.token0 >> 8) & 0x7FFF, op.indexDim >= 1 ? op.index0 & 0x7FFF : 0);
      // A scalar source keeps its first selector and repeats it, so 0xE7, whose lowest two bits
      // are 3, must come back as 0xFF.
      uint32_t swizzle = op.scalar ? (op.swizzle & 3) * 0x55u : op.swizzle;
      EXPECT_EQ((s.token0 >> 23) & 0xFF, swizzle);
      EXPECT_EQ(s.token0 >> 31, op.absolute);
      EXPECT_EQ(s.token1, op.scalar | op.negate << 1);
      ExpectIndices(op, (s.token0 >> 6) & 1, (s.token0 >> 7) & 1, s.rel, s.relIndex2, s.dim2,
                    s.rel2, s.rel2Index2);
   }
   return true;
}

bool
CountDcl(UrgoVisitor *v, const UrgoToken *)
{
   ((CheckVisitor *)v)->dcls++;
   return true;
}

bool
CountImm(UrgoVisitor *v, const UrgoToken *)
{
   ((CheckVisitor *)v)->imms++;
   return true;
}

bool
CountProperty(UrgoVisitor *v, const UrgoToken *)
{
   ((CheckVisitor *)v)->properties++;
   return true;
}

/* Every declaration kind once; returns the number of DCL tokens it makes. */
uint32_t
DeclareEverything(UrgoEmitContext *c, uint32_t stage, Generator *g)
{
   // Counts DCL tokens, not calls. SetFSKind, SetGSOutputTopology and SetTessDomain are left out
   // of the sums because they set properties. A new declaration added here must raise the count as
   // well.
   uint32_t dcls = 0;
   switch (stage) {
   case URGO_STAGE_VERT:
      UrgoEmit_InputNext(c, URGO_SEM_POSITION, 0, 0, 0xF);
      UrgoEmit_Input(c, URGO_SEM_GENERIC, 1, 4, 0, 0x3);
      dcls += 2;
      break;
   case URGO_STAGE_FRAG:
      UrgoEmit_Input(c, URGO_SEM_GENERIC, 0, 1, URGO_INTERP_PERSPECTIVE_SAMPLE, 0xF);
      UrgoEmit_SpecialOutput(c, URGO_FILE_OUTPUT_DEPTH_LESS_EQUAL);
      UrgoEmit_InputCoverageMask(c);
      UrgoEmit_SetFSKind(c, 3);
      dcls += 3;
      break;
   case URGO_STAGE_GEOM:
      UrgoEmit_DeclareGSInput(c, 3, 0, URGO_SEM_POSITION, 0, 0xF);
      UrgoEmit_PrimitiveId(c);
      UrgoEmit_GSInstanceId(c);
      UrgoEmit_OutputAtStream(c, URGO_SEM_GENERIC, 0, 2, 0xF, 1);
      UrgoEmit_SetGSOutputTopology(c, 2, 1);
      dcls += 4;
      break;
   case URGO_STAGE_HULL:
      UrgoEmit_DeclareInputControlPoint(c, 3, 0, 0xF);
      UrgoEmit_DeclareOutputControlPoint(c, 3, 1, 0xF);
      UrgoEmit_DeclarePatchInputPlain(c, 2, 0x1);
      UrgoEmit_OutputControlPointId(c);
      UrgoEmit_ForkInstanceId(c);
      UrgoEmit_JoinInstanceId(c);
      UrgoEmit_SetTessDomain(c, 1);
      dcls += 6;
      break;
   case URGO_STAGE_DOMA:
      UrgoEmit_DeclareInputControlPoint(c, 4, 0, 0xF);
      UrgoEmit_DeclarePatchInput(c, 0, URGO_SEM_FIRST_TESSFACTOR, 0, 0x1);
      UrgoEmit_DomainPoint(c, 0x3);
      dcls += 3;
      break;
   case URGO_STAGE_COMP:
      UrgoEmit_ThreadId(c, 0x7);
      UrgoEmit_ThreadGroupId(c, 0x1);
      UrgoEmit_ThreadIdInGroup(c, 0x3);
      UrgoEmit_ThreadIdInGroupFlattened(c);
      UrgoEmit_DeclareSharedMemoryRaw(c, 0, 1024);
      UrgoEmit_DeclareSharedMemoryStructured(c, 3, 16, 64);
      dcls += 6;
      break;
   }
   UrgoEmit_Output(c, URGO_SEM_COLOR, 0, 0xF);
   // One to eight temporaries, yet the fixed sum below counts them once, since they form a single
   // range.
   UrgoEmit_AllocTemps(c, 1 + g->Pick(8));
   UrgoEmit_Const(c, 3);
   UrgoEmit_ConstInt(c, 1);
   UrgoEmit_ConstBool(c, 2);
   UrgoEmit_DerivedRef(c, DERIVED_FOG_LINEAR);
   // Slots 1 to 14, up to the last that the limit test accepts. The indexable temporary below
   // likewise ranges over 0 to 4095.
   UrgoEmit_DeclareConstantBuffer(c, 1 + g->Pick(14), 16);
   UrgoEmit_DeclareIndexableTemp(c, g->Pick(4096), 8, 0x3);
   uint32_t icb[3] = {1, 2, 3};
   UrgoEmit_SetImmediateConstantBuffer(c, icb, 3);
   UrgoEmit_SamplerDefault(c, 0);
   UrgoEmit_Resource(c, 1, URGO_DIM_2DMS, 4, 4, 4, 4, 4);
   UrgoEmit_StructuredBuffer(c, 2, 12);
   UrgoEmit_TypedUAV(c, 0, URGO_DIM_3D, URGO_RET_UINT, 1);
   UrgoEmit_AddFunctionBody(c, 0);
   uint32_t bodies[2] = {0, 1};
   UrgoEmit_AddFunctionTable(c, 0, 2, bodies);
   UrgoEmit_AddInterface(c, 1, 0, 2, 1, 1, bodies);
   UrgoEmit_AddIndexRange(c, URGO_FILE_OUT, 0xF, 0, 1);
   dcls += 15;
   return dcls;
}

TEST(UrgoEmitAgreement, ReaderHandsBackEveryTokenAsBuilt)
{
   for (uint32_t seed = 1; seed <= 60; seed++) {
      SCOPED_TRACE(seed);
      Generator g(seed);
      // Runs through the six stage numbers, so 60 seeds try each stage ten times.
      uint32_t stage = seed % 6;
      UrgoEmitContext *c = UrgoEmit_Create(stage);
      uint32_t dcls = DeclareEverything(c, stage, &g);
      std::vector<BuiltInst> built;
      uint32_t count = 1 + g.Pick(40);
      for (uint32_t i = 0; i < count; i++) {
         BuiltInst b = {};
         b.opcode = g.Pick(URGO_OP_COUNT);
         b.saturate = g.Coin();
         b.test = g.Coin();
         b.extras = g.Extras();
         uint32_t nd = g.Pick(3), ns = g.Pick(6);
         // A label is added when no other optional word was requested, so the label word follows
         // the instruction word directly. functionBody needs no check, as it adds nothing to these
         // two opcodes.
         bool label = (b.opcode == URGO_OP_CAL || b.opcode == URGO_OP_CALLC) &&
                      b.extras.offsetU == 0 && b.extras.offsetV == 0 && b.extras.offsetW == 0 &&
                      !b.extras.hasDim && !b.extras.hasReturnTypes && !b.extras.hasExtraFlags;
         // The counts given here go into the instruction word, so exactly nd destinations and then
         // ns sources must follow before EndInst, with the label word ahead of them.
         uint32_t at = UrgoEmit_BeginInst(c, b.opcode, b.saturate, b.test, nd, ns, b.extras);
         if (label) {
            b.hasLabel = true;
            b.label = g.Pick(1u << 24);
            UrgoEmit_PutLabelWord(c, at, b.label);
         }
         for (uint32_t k = 0; k < nd; k++) {
            b.dsts.push_back(g.Operand(true));
            UrgoEmit_AddDst(c, b.dsts.back());
         }
         for (uint32_t k = 0; k < ns; k++) {
            b.srcs.push_back(g.Operand(false));
            UrgoEmit_AddSrc(c, b.srcs.back());
         }
         UrgoEmit_EndInst(c, at);
         built.push_back(b);
      }
      Words w = FinishWords(c);

      CheckVisitor cv = {};
      cv.base.inst = CheckInst;
      cv.base.dcl = CountDcl;
      cv.base.imm = CountImm;
      cv.base.property = CountProperty;
      cv.built = &built;
      EXPECT_TRUE(UrgoParse_Walk(w.data(), &cv.base));
      EXPECT_EQ(cv.base.stage, stage);
      // Together with the check for too many instructions in CheckInst, this proves that the
      // number read equals the number built.
      EXPECT_EQ(cv.next, built.size());
      EXPECT_EQ(cv.dcls, dcls);
      EXPECT_EQ(cv.imms, 1u);   /* the immediate constant buffer */
      // The vertex case sets no property in its own branch, so the declarations common to all
      // stages must yield at least one.
      EXPECT_GE(cv.properties, 1u);
      /* The reader finds each instruction's length field equal to what it consumed. */
      for (const Words &tok : Tokens(w)) {
         // The length field has eight bits in an instruction and seven in a declaration, which is
         // why the masks differ.
         if ((tok[0] & 7) == URGO_TOKEN_INST) {
            EXPECT_EQ((tok[0] >> 3) & 0xFF, tok.size());
         } else if ((tok[0] & 7) == URGO_TOKEN_DCL) {
            EXPECT_EQ((tok[0] >> 3) & 0x7F, tok.size());
         }
      }
   }
}

/*
 * A declared constant range gives the words and the noted register range
 * that declaring each register in turn gives, over lists that already hold
 * scattered ranges (touching, inside, beyond, and the full 32 that fold
 * into one).
 */
TEST(UrgoEmitConstRange, DeclaringARangeEqualsEachRegisterInTurn)
{
   struct Result {
      Words words;
      uint32_t lowest, highest, dirty;
   };
   // Builds one program from the scattered registers and then the range, either with the single
   // call or register by register. The two must agree in the words and also in the noted range and
   // dirty mask, which the words do not show.
   auto run = [](const std::vector<uint32_t> &before, uint32_t first, uint32_t count,
                 bool bulk) {
      UrgoEmitContext *ctx = UrgoEmit_Create(URGO_STAGE_VERT);
      for (uint32_t r : before) {
         UrgoEmit_VSConst(ctx, 0, r);
      }
      if (bulk) {
         UrgoEmit_DeclareVSConstRange(ctx, first, count);
      } else {
         for (uint32_t r = first; r < first + count; r++) {
            UrgoEmit_VSConst(ctx, 0, r);
         }
      }
      End(ctx);
      // Finishes by hand instead of through FinishWords, because the register range and dirty mask
      // have to be copied before the state references are freed.
      UrgoProgramInfo info;
      UrgoEmit_Finish(ctx, &info, NULL);
      const uint32_t length = (info.words[0] & 0xFF) + (info.words[0] >> 8);
      Result res = {Words(info.words, info.words + length), info.stateRefs.floatRange.lowest,
                    info.stateRefs.floatRange.highest, info.stateRefs.dirtyMask};
      UrgoProgram_Free(info.words);
      StateRef_Free(&info.stateRefs);
      UrgoEmit_Destroy(ctx);
      return res;
   };
   std::mt19937 rng(88);
   for (int round = 0; round < 400; round++) {
      std::vector<uint32_t> before;
      // Up to 47 registers, so some rounds go past the 32 ranges that the list keeps and reach the
      // folding, while others start from an empty list.
      const uint32_t n = rng() % 48;
      for (uint32_t i = 0; i < n; i++) {
         before.push_back(rng() % 300);
      }
      // The range may start at 279 and end at 338, while the scattered registers stop at 299. It
      // can therefore lie inside, overlap or reach beyond what is already declared.
      const uint32_t first = rng() % 280;
      const uint32_t count = 1 + rng() % 60;
      const Result a = run(before, first, count, true);
      const Result b = run(before, first, count, false);
      SCOPED_TRACE(round);
      EXPECT_EQ(a.words, b.words);
      EXPECT_EQ(a.lowest, b.lowest);
      EXPECT_EQ(a.highest, b.highest);
      EXPECT_EQ(a.dirty, b.dirty);
   }
   /* The translator's own case: all 256 on an empty list and after a few. */
   EXPECT_EQ(run({}, 0, 256, true).words, run({}, 0, 256, false).words);
   // 3 and 9 lie inside the declared range and are absorbed by it, while 300 lies apart from it.
   EXPECT_EQ(run({3, 9, 300}, 0, 256, true).words, run({3, 9, 300}, 0, 256, false).words);
}

} // namespace
