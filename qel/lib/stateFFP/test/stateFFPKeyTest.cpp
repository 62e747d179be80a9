/*
 * Fixed-function pixel-program helpers: the epsilon compare, in both
 * discard senses, as printed URGO text; and where the key's named fields
 * sit in its bytes.
 */
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "qelMemEnvironment.h"
#include "stateFFPKey.h"
#include "urgoEmit.h"
#include "urgoPrint.h"

namespace {

// Prints the instructions that the epsilon-compare helper emits, and checks where the
// fixed-function key stores its fields. EpsilonCompare builds a small fragment program around one
// helper call and returns its text from instruction 0 on, for a table of discard senses and
// reference signs. The layout tests work on a zeroed key instead: one sets a single field and
// inspects the raw bytes, the other writes the packed sampler kinds and reads them back.
std::string
EpsilonCompare(uint32_t discardWhenClose, bool negatedReference)
{
   UrgoEmitContext *ctx = UrgoEmit_Create(URGO_STAGE_FRAG);
   // The value takes TEMP[0], so the helper's own scratch register is TEMP[1]. That is why the
   // allocation after the call must return 1 again.
   UrgoOperand value = UrgoEmit_Temp(UrgoEmit_AllocTemps(ctx, 1));
   UrgoOperand reference = UrgoEmit_Const(ctx, 0);
   reference.negate = negatedReference;
   StateFFPKey_EmitEpsilonCompare(ctx, discardWhenClose, value, reference,
                                  UrgoEmit_Const(ctx, 1));
   /* The temporary came back: the next one reuses its register. */
   EXPECT_EQ(UrgoEmit_AllocTemps(ctx, 1), 1u);
   UrgoProgramInfo info;
   UrgoEmit_Finish(ctx, &info, NULL);
   UrgoEmit_Destroy(ctx);
   StateRef_Free(&info.stateRefs);
   char *text = UrgoPrint_ProgramPlain(info.words);
   std::string s = text;
   free(text);
   UrgoProgram_Free(info.words);
   // Cuts off the stage line and the declarations, so the rows hold instructions only. At least
   // one instruction must be printed, since substr throws when the marker is not found.
   return s.substr(s.find("  0: "));
}

// The GE gives one mask per component, and the two ANDs fold z into x and w into y, then y into x.
// With a difference of 0.1 in x alone and an epsilon of 0.05, x's mask is zero and so is the
// result: DISCARDC_Z discards the pixel and DISCARDC_NZ keeps it. A reference that is already
// negated has its sign flipped, so it is added.
TEST(StateFFPKeyEpsilonCompare, DiscardSenseAndReferenceSign)
{
   const struct {
      const char *name;
      uint32_t discardWhenClose;
      bool negated;
      const char *text;
   } rows[] = {
      {"DiscardUnlessAllClose", 0, false,
       "  0: ADD TEMP[1], TEMP[0], -CONST[0]\n  1: GE TEMP[1], CONST[1], |TEMP[1]|\n"
       "  2: AND TEMP[1].xy, TEMP[1], TEMP[1].zwww\n  3: AND TEMP[1].x, TEMP[1], TEMP[1].yyyy\n"
       "  4: DISCARDC_Z TEMP[1].xxxx\n"},
      {"DiscardWhenAllClose", 1, false,
       "  0: ADD TEMP[1], TEMP[0], -CONST[0]\n  1: GE TEMP[1], CONST[1], |TEMP[1]|\n"
       "  2: AND TEMP[1].xy, TEMP[1], TEMP[1].zwww\n  3: AND TEMP[1].x, TEMP[1], TEMP[1].yyyy\n"
       "  4: DISCARDC_NZ TEMP[1].xxxx\n"},
      {"NegatedReferenceIsAdded", 1, true,
       "  0: ADD TEMP[1], TEMP[0], CONST[0]\n  1: GE TEMP[1], CONST[1], |TEMP[1]|\n"
       "  2: AND TEMP[1].xy, TEMP[1], TEMP[1].zwww\n  3: AND TEMP[1].x, TEMP[1], TEMP[1].yyyy\n"
       "  4: DISCARDC_NZ TEMP[1].xxxx\n"},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      EXPECT_EQ(EpsilonCompare(r.discardWhenClose, r.negated), r.text);
   }
}

} // namespace

/*
 * The caches hash and compare the key as bytes and the translators read
 * parts of it through raw pointers, so each named field must land on the
 * bits it stands for.
 */
TEST(StateFFPKeyLayout, NamedFieldsLandOnTheirBits)
{
   // The setter is a plain function pointer, which the lambdas convert to because they capture
   // nothing. Each row names the 64-bit word to read and the exact value that word must then hold.
   struct Row {
      const char *name;
      void (*set)(FFPKey *);
      uint32_t byteOffset;   /* of the little-endian 64-bit word checked */
      uint64_t bits;
   };
   // Fields are set to all ones or to a telling pattern so that their width and position show.
   // Sampler kinds take three bits each from bit 5 of the word at 200, so sampler 15 starts at 5 +
   // 3 * 15 = 50 and ends just below stageCount at 53. In the last row, bit 56 of the word at 432
   // is byte 439 of the key.
   static const Row rows[] = {
      {"FogBlendIsBit0", [](FFPKey *k) { k->fogControl = 1; }, 0, 0x1},
      {"ProjectedStagesIsByte1",
       [](FFPKey *k) { StateFFPKey_SetProjectedStages(k, 0x81); }, 0, 0x8100},
      {"AlphaFuncIsPixelBits0To2", [](FFPKey *k) { k->alphaFunc = 7; }, 200, 0x7},
      {"SrgbWriteIsPixelBit3", [](FFPKey *k) { k->srgbWrite = 1; }, 200, 0x8},
      {"FlatShadeIsPixelBit4", [](FFPKey *k) { k->flatShade = 1; }, 200, 0x10},
      {"SamplerKind0IsPixelBits5To7",
       [](FFPKey *k) { StateFFPKey_SetSamplerKind(k, 0, 4); }, 200, 4ull << 5},
      {"SamplerKind15IsPixelBits50To52",
       [](FFPKey *k) { StateFFPKey_SetSamplerKind(k, 15, 7); }, 200, 7ull << 50},
      {"StageCountIsPixelBits53To56", [](FFPKey *k) { k->stageCount = 0xF; }, 200, 0xFull << 53},
      {"FogControlCopyIsPixelByte16", [](FFPKey *k) { k->fogControlCopy = 0x1F; }, 216, 0x1F},
      {"SamplerMagFilterIsRecordBits0To2", [](FFPKey *k) { k->samplers[1].magFilter = 7; },
       296, 0x7},
      {"SamplerFormatIsRecordBits18To25", [](FFPKey *k) { k->samplers[1].surfaceFormat = 0xFF; },
       296, 0xFFull << 18},
      {"SamplerBorderIsRecordHighWord",
       [](FFPKey *k) { k->samplers[1].borderColor = 0x80FF0000; }, 296, 0x80FF0000ull << 32},
      {"Ps3LayoutValidIsLastByte", [](FFPKey *k) { k->ps3LayoutValid = 1; }, 432, 1ull << 56},
   };
   for (const Row &row : rows) {
      FFPKey key;
      memset(&key, 0, sizeof key);
      row.set(&key);
      uint64_t word;
      // Copying the bytes out avoids reading the struct through a pointer of another type.
      // Comparing the whole word also catches a setter that spills into a neighbouring field of
      // the same word.
      memcpy(&word, (const uint8_t *)&key + row.byteOffset, sizeof word);
      EXPECT_EQ(word, row.bits) << row.name;
      /* Nothing else in the key moved. */
      FFPKey rest = key;
      // With the checked word cleared in the copy, the comparison with a zero key covers all the
      // bytes outside it.
      memset((uint8_t *)&rest + row.byteOffset, 0, sizeof word);
      FFPKey zero;
      memset(&zero, 0, sizeof zero);
      EXPECT_EQ(memcmp(&rest, &zero, sizeof rest), 0) << row.name;
   }
}

// Fills all sixteen kinds with differing values, so that a write which disturbs its neighbours
// shows up when they are read back.
TEST(StateFFPKeyLayout, SamplerKindReadsBackEachSampler)
{
   FFPKey key;
   memset(&key, 0, sizeof key);
   for (uint32_t s = 0; s < 16; s++) {
      StateFFPKey_SetSamplerKind(&key, s, s % 5);
   }
   // A second write must replace the old kind, not merge with it: sampler 3 held 3, and OR-ing in
   // 2 would leave 3.
   StateFFPKey_SetSamplerKind(&key, 3, 2);
   for (uint32_t s = 0; s < 16; s++) {
      EXPECT_EQ(StateFFPKey_SamplerKind(&key, s), s == 3 ? 2u : s % 5) << "sampler " << s;
   }
   // These two fields share the word with the kinds, one below and one directly above them, so a
   // stray shift at either end could reach them.
   EXPECT_EQ(key.alphaFunc, 0u);
   EXPECT_EQ(key.stageCount, 0u);
}
