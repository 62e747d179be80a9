/*
 * The program scanner on programs made by the builder (and a few words
 * changed by hand where only a broken program shows the case), and the
 * stage-interface normalisation over guest signature lists.
 */
#include <stdint.h>
#include <string.h>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "qelMemEnvironment.h"
#include "qelMemMgr.h"
#include "urgoEmit.h"
#include "urgoScan.h"

namespace {

using Words = std::vector<uint32_t>;

// Runs body on a fresh emitter context and returns the finished program as a vector. The low byte
// of word 0 is the header's length, two words here, and the bits above it count the words that
// follow, so a header word of 0x502 means five words after the header and seven in all.
Words
Build(uint32_t stage, const std::function<void(UrgoEmitContext *)> &body)
{
   UrgoEmitContext *ctx = UrgoEmit_Create(stage);
   body(ctx);
   UrgoProgramInfo info;
   UrgoEmit_Finish(ctx, &info, NULL);
   // The words must be copied before UrgoProgram_Free. The program, the state references and the
   // context are then released separately, so the returned vector owns the only copy a test works
   // with.
   Words words(info.words, info.words + (info.words[0] >> 8) + 2);
   UrgoProgram_Free(info.words);
   StateRef_Free(&info.stateRefs);
   UrgoEmit_Destroy(ctx);
   return words;
}

/* Appends a DCL token by hand (after the builder's words) and fixes the header. */
Words
WithTokens(Words w, const Words &tokens)
{
   w.insert(w.end(), tokens.begin(), tokens.end());
   // The scanner gets a bare pointer and takes the program's size from this header. Without the
   // new count the appended tokens would lie outside the program and go unread. The low byte
   // stays, and the count leaves out the two header words.
   w[0] = (w[0] & 0xFF) | (uint32_t)(w.size() - 2) << 8;
   return w;
}

// Emits one sampling or load instruction into TEMP[0]. The array always holds five sources, and
// nsrc says how many of them the instruction gets. A negative samp puts a temporary in the
// sampler's place, so that no sampler is declared for it.
void
Sample(UrgoEmitContext *c, uint32_t opcode, uint32_t res, int32_t samp, uint32_t nsrc = 3)
{
   UrgoOperand dst = UrgoEmit_Temp(0);
   // Building the operands has side effects: asking the emitter for a buffer or a sampler also
   // declares it. A braced list is evaluated from left to right, so the resource is requested
   // before the sampler.
   UrgoOperand srcs[5] = {UrgoEmit_Temp(1), UrgoEmit_RawBuffer(c, res),
                          samp >= 0 ? UrgoEmit_SamplerDefault(c, (uint32_t)samp) : UrgoEmit_Temp(2),
                          UrgoEmit_Temp(3), UrgoEmit_Temp(3)};
   UrgoEmit_Inst(c, opcode, 1, &dst, nsrc, srcs, UrgoInstExtras{});
}

// Makes the first word of a declaration token. The low three bits hold the token type and stay
// zero, which is a DCL. The length counts this word too: DclWord(2, ...) is followed by one more
// word and DclWord(3, ...) by two.
uint32_t
DclWord(uint32_t length, uint32_t file, uint32_t mask)
{
   return length << 3 | file << 10 | mask << 16;
}

// One program with the stage it is scanned as, which may differ from the stage it was built for.
// check runs for refused programs as well, so a case can state what the summary holds after a
// refusal.
struct ScanCase {
   const char *name;
   uint32_t stage;
   Words program;
   bool ok;
   std::function<void(const UrgoScanInfo &, const UrgoScanResources &)> check;
};

TEST(UrgoScanProgram, Cases)
{
   auto noCheck = [](const UrgoScanInfo &, const UrgoScanResources &) {};
   const ScanCase cases[] = {
      {"ComparisonAndPlainSampleGiveTwoPairs", URGO_STAGE_FRAG,
       Build(URGO_STAGE_FRAG,
             [](UrgoEmitContext *c) {
                // The fourth source is what the comparison form takes beyond coordinates, resource
                // and sampler. Resource 5 with sampler 2 then counts once as a comparison pair and
                // once as a plain pair.
                Sample(c, URGO_OP_SAMPLE_C, 5, 2, 4);
                Sample(c, URGO_OP_SAMPLE, 5, 2);
                Sample(c, URGO_OP_LOAD, 5, -1, 2);   /* no sampler: reuses a pair */
             }),
       true,
       [](const UrgoScanInfo &i, const UrgoScanResources &r) {
          // Three instructions give two pairs, in the order of first use. The assertion stops the
          // check here on another count, because the entries read below would then mean nothing.
          ASSERT_EQ(r.pairCount, 2u);
          EXPECT_EQ(r.pairs[0].resource, 5);
          EXPECT_EQ(r.pairs[0].sampler, 2);
          EXPECT_EQ(r.pairs[0].comparison, 1);
          EXPECT_EQ(r.pairs[1].sampler, 2);
          EXPECT_EQ(r.pairs[1].comparison, 0);
          EXPECT_EQ(r.usedResources[0], 1u << 5);
          EXPECT_EQ(r.resourceReturnTypes[5], URGO_RET_UINT);
          EXPECT_EQ(i.comparisonResources[0], 1u << 5);
          EXPECT_EQ(i.directSamplers, 1u << 2);
          EXPECT_EQ(i.resourceDims[5], URGO_DIM_RAW_BUFFER);
          EXPECT_EQ(i.highestIndex[URGO_FILE_SAMP], 2);
       }},
      {"FragProgramScannedAsVert", URGO_STAGE_VERT,
       Build(URGO_STAGE_FRAG,
             [](UrgoEmitContext *c) { UrgoEmit_InputNext(c, URGO_SEM_COLOR, 0, 0, 0xF); }),
       false,
       [](const UrgoScanInfo &i, const UrgoScanResources &) {
          // A refusal for the wrong stage still leaves a summary in its empty state: length 0, no
          // inputs, highest index -1 and a lowest register of 255. The info passed in has no
          // initialiser, so the scan itself has to write these values.
          EXPECT_EQ(i.length, 0u);
          EXPECT_EQ(i.inputMask, 0u);
          EXPECT_EQ(i.inputSemantics[0][0], URGO_SEM_NONE);
          EXPECT_EQ(i.highestIndex[URGO_FILE_IN], -1);
          EXPECT_EQ(i.rangeExtents[0].lowest, 255);
       }},
      {"OpcodeAboveTheTable", URGO_STAGE_VERT,
       [] {
          Words w = Build(URGO_STAGE_VERT, [](UrgoEmitContext *c) {
             UrgoEmit_Inst(c, URGO_OP_END, 0, NULL, 0, NULL, UrgoInstExtras{});
          });
          // Word 2 is the first one after the header, here the END instruction. Its opcode takes
          // eight bits from bit 11 up; only those are replaced, so the token's type and length
          // stay valid and the opcode alone causes the refusal.
          w[2] = (w[2] & ~(0xFFu << 11)) | 171u << 11;
          return w;
       }(),
       false, noCheck},
      {"InputRangeDeclaresMaskedComponentsOnly", URGO_STAGE_VERT,
       WithTokens(Build(URGO_STAGE_VERT, [](UrgoEmitContext *) {}),
                  {DclWord(3, URGO_FILE_IN, 0x3) | 1u << 26, 0x00030000, URGO_SEM_COLOR}),
       true,
       [](const UrgoScanInfo &i, const UrgoScanResources &) {
          // The second word holds the first register in its low half and the last in its high
          // half: 0x00030000 is registers 0 to 3, hence the mask 0xF. The component mask 0x3 gives
          // the semantic to x and y only, so z keeps URGO_SEM_NONE.
          EXPECT_EQ(i.inputMask, 0xFu);
          EXPECT_EQ(i.inputSemantics[3][0], URGO_SEM_COLOR);
          EXPECT_EQ(i.inputSemantics[3][1], URGO_SEM_COLOR);
          EXPECT_EQ(i.inputSemantics[3][2], URGO_SEM_NONE);
          EXPECT_EQ(i.highestIndex[URGO_FILE_IN], 3);
       }},
      {"InputPrimitivePatch32IsTaken", URGO_STAGE_GEOM,
       Build(URGO_STAGE_GEOM, [](UrgoEmitContext *c) { UrgoEmit_SetGSInputPrimitive(c, 36); }),
       true, noCheck},
      {"InputPrimitivePastPatch32IsRefused", URGO_STAGE_GEOM,
       Build(URGO_STAGE_GEOM, [](UrgoEmitContext *c) { UrgoEmit_SetGSInputPrimitive(c, 37); }),
       false, noCheck},
      {"ThreadGroupBelow2To31IsTaken", URGO_STAGE_COMP,
       Build(URGO_STAGE_COMP,
             [](UrgoEmitContext *c) { UrgoEmit_SetThreadGroupSize(c, 1, 0x7FFFFFFFu, 1); }),
       true, noCheck},
      {"ThreadGroupOf2To31IsRefused", URGO_STAGE_COMP,
       Build(URGO_STAGE_COMP,
             [](UrgoEmitContext *c) { UrgoEmit_SetThreadGroupSize(c, 1, 1, 0x80000000u); }),
       false, noCheck},
      {"ImmediatesAndTheConstantBufferAreCountedApart", URGO_STAGE_VERT,
       Build(URGO_STAGE_VERT,
             [](UrgoEmitContext *c) {
                const float v = 1.0f;
                UrgoEmit_ImmFloat(c, &v, 1);
                const uint32_t icb[2] = {1, 2};
                UrgoEmit_SetImmediateConstantBuffer(c, icb, 2);
             }),
       true,
       [](const UrgoScanInfo &i, const UrgoScanResources &) {
          // One immediate makes 0 the highest index of its file, and a constant buffer with a
          // count of 2 makes 1 the highest in the other. If the two shared a counter, one of these
          // values would come out differently.
          EXPECT_EQ(i.highestIndex[URGO_FILE_IMM], 0);
          EXPECT_EQ(i.highestIndex[URGO_FILE_IMMX], 1);
       }},
      {"HullSectionsPropertiesAndRanges", URGO_STAGE_HULL,
       Build(URGO_STAGE_HULL,
             [](UrgoEmitContext *c) {
                UrgoEmit_SetTessDomain(c, 2);
                UrgoEmit_DeclareInputControlPoint(c, 3, 1, 0xF);
                // Declarations after this belong to the control-point phase, so output register 2
                // lands in controlPointOutputMask. Once the fork phase begins below, registers 0
                // and 4 go to outputMask instead. The order of the calls decides which mask an
                // output enters.
                UrgoEmit_BeginSection(c, URGO_SECTION_HS_CONTROL_POINT_PHASE);
                UrgoEmit_OutputAt(c, URGO_SEM_GENERIC, 0, 2, 0xF);
                UrgoEmit_BeginSection(c, URGO_SECTION_HS_FORK_PHASE);
                UrgoEmit_OutputAt(c, URGO_SEM_FIRST_TESSFACTOR, 0, 0, 0x1);
                UrgoEmit_OutputAt(c, URGO_SEM_GENERIC, 1, 4, 0xF);
                // This range covers registers 0 to 2 and would pull the lowest register down to 0
                // if it were merged. The check expects 4, so a range that starts at a tessellation
                // factor leaves the extents alone.
                UrgoEmit_AddIndexRange(c, URGO_FILE_OUT, 0x1, 0, 3);   /* starts at a factor */
                UrgoEmit_AddIndexRange(c, URGO_FILE_OUT, 0xF, 4, 2);
             }),
       true,
       [](const UrgoScanInfo &i, const UrgoScanResources &) {
          EXPECT_EQ(i.controlPointSection, 1);
          EXPECT_EQ(i.controlPointInputMask, 1u << 1);
          EXPECT_EQ(i.controlPointOutputMask, 1u << 2);
          EXPECT_EQ(i.outputMask, (1u << 0) | (1u << 4));
          EXPECT_EQ(i.tessDomain, 2);
          // An index range is recorded as a property as well as in indexRangeFiles, so two
          // property bits are expected although only the domain was set as a property.
          EXPECT_EQ(i.propertyMask, (1u << URGO_PROP_TESS_DOMAIN) | (1u << URGO_PROP_INDEX_RANGE));
          EXPECT_EQ(i.indexRangeFiles, 1ull << URGO_FILE_OUT);
          EXPECT_EQ(i.rangeExtents[2].lowest, 4);
          // The end is exclusive: a range that starts at 4 and has 2 registers ends at 6.
          EXPECT_EQ(i.rangeExtents[2].end, 6);
          EXPECT_EQ(i.rangeExtents[2].mask, 0xF);
       }},
      /* v[3][1..2] of a control-point phase: registers 1 and 2 of three points. */
      {"TwoDimensionalRangeExtendsOverItsInnerIndices", URGO_STAGE_HULL,
       Build(URGO_STAGE_HULL,
             [](UrgoEmitContext *c) {
                UrgoEmit_BeginSection(c, URGO_SECTION_HS_CONTROL_POINT_PHASE);
                UrgoEmit_AddIndexRange2D(c, URGO_FILE_IN, 0xF, 3, 1, 2);
             }),
       true,
       [](const UrgoScanInfo &i, const UrgoScanResources &) {
          EXPECT_EQ(i.indexRangeFiles, 1ull << URGO_FILE_IN);
          // Only the inner index counts: a start of 1 and a count of 2 give 1 up to, but not
          // including, 3. The outer size of 3 points does not enter the extents.
          EXPECT_EQ(i.rangeExtents[0].lowest, 1);
          EXPECT_EQ(i.rangeExtents[0].end, 3);
          EXPECT_EQ(i.rangeExtents[0].mask, 0xF);
       }},
      {"AtomicsCountersAndDynamicConstantBuffers", URGO_STAGE_COMP,
       Build(URGO_STAGE_COMP,
             [](UrgoEmitContext *c) {
                UrgoOperand u3 = UrgoEmit_RawUAV(c, 3, 0), u4 = UrgoEmit_RawUAV(c, 4, 0),
                            u5 = UrgoEmit_RawUAV(c, 5, 0);
                UrgoOperand t = UrgoEmit_Temp(0);
                // The counter operation names its UAV as a source. It must set bit 3 in
                // uavCounters and in referencedUAVs, but not in atomicUAVs.
                UrgoEmit_Inst(c, URGO_OP_IMM_ATOMIC_ALLOC, 1, &t, 1, &u3, UrgoInstExtras{});
                UrgoOperand two[2] = {t, t};
                UrgoEmit_Inst(c, URGO_OP_ATOMIC_IADD, 1, &u4, 2, two, UrgoInstExtras{});
                // An atomic that returns a value has two destinations, the result first and the
                // UAV second, while the plain atomic above has the UAV as its only destination.
                // The scan has to find the UAV in either place to report both 4 and 5.
                UrgoOperand d2[2] = {t, u5};
                UrgoEmit_Inst(c, URGO_OP_IMM_ATOMIC_IADD, 2, d2, 2, two, UrgoInstExtras{});
                UrgoEmit_DeclareConstantBuffer(c, 2, 8);
                UrgoOperand cb = UrgoEmit_Temp(0);
                // A temporary is turned into a constant buffer operand by hand. index1 is the
                // slot, 2, and rel0 makes the element index come from a register. That relative
                // element is what sets bit 2 of dynamicCBs; the declaration alone gives only the
                // slot and its size.
                cb.file = URGO_FILE_CB;
                cb.indexDim = 2;
                cb.index1 = 2;
                cb.rel0.relative = 1;
                cb.rel0.file = URGO_FILE_TEMP;
                cb.rel0.indexDim = 1;
                UrgoEmit_Inst(c, URGO_OP_MOV, 1, &t, 1, &cb, UrgoInstExtras{});
             }),
       true,
       [](const UrgoScanInfo &i, const UrgoScanResources &r) {
          EXPECT_EQ(i.uavCounters, 1ull << 3);
          EXPECT_EQ(i.atomicUAVs, (1ull << 4) | (1ull << 5));
          EXPECT_EQ(i.referencedUAVs, (1ull << 3) | (1ull << 4) | (1ull << 5));
          EXPECT_EQ(i.uavDims[4], URGO_DIM_RAW_BUFFER);
          EXPECT_EQ(r.uavReturnTypes[4], URGO_RET_UINT);
          EXPECT_EQ(i.cbSlots, 1u << 2);
          EXPECT_EQ(i.cbSizes[2], 8);
          EXPECT_EQ(i.dynamicCBs, 1u << 2);
       }},
      /* Registers and slots past the summary's fixed fields are refused. */
      {"InputRegisterThirtyTwo", URGO_STAGE_VERT,
       WithTokens(Build(URGO_STAGE_VERT, [](UrgoEmitContext *) {}),
                  {DclWord(2, URGO_FILE_IN, 0xF), 0x00200020}),
       false, noCheck},
      {"OutputControlPointThirtyTwo", URGO_STAGE_HULL,
       Build(URGO_STAGE_HULL,
             [](UrgoEmitContext *c) { UrgoEmit_DeclareOutputControlPoint(c, 3, 32, 0xF); }),
       false, noCheck},
      {"SamplerSlotSixteen", URGO_STAGE_FRAG,
       WithTokens(Build(URGO_STAGE_FRAG, [](UrgoEmitContext *) {}),
                  {DclWord(2, URGO_FILE_SAMP, 0xF), 0x00100010}),
       false, noCheck},
      {"UAVSlotSixtyFour", URGO_STAGE_FRAG,
       Build(URGO_STAGE_FRAG, [](UrgoEmitContext *c) { UrgoEmit_RawUAV(c, 64, 0); }), false,
       noCheck},
      {"ResourceSlotOneTwentyEight", URGO_STAGE_FRAG,
       Build(URGO_STAGE_FRAG, [](UrgoEmitContext *c) { UrgoEmit_RawBuffer(c, 128); }), false,
       noCheck},
      {"IndexRangeOverTemporaries", URGO_STAGE_VERT,
       Build(URGO_STAGE_VERT,
             [](UrgoEmitContext *c) { UrgoEmit_AddIndexRange(c, URGO_FILE_TEMP, 0xF, 0, 4); }),
       false, noCheck},
      {"MorePairsThanTheSummaryHolds", URGO_STAGE_FRAG,
       Build(URGO_STAGE_FRAG,
             [](UrgoEmitContext *c) {
                // Resources 0 to 127 with sampler 0 make 128 pairs. The comparison below uses
                // resource 0 and sampler 0 again but counts as a new pair, the 129th. A further
                // resource could not serve here, because slot 128 is refused for its own reason.
                for (uint32_t r = 0; r < 128; r++) {
                   Sample(c, URGO_OP_SAMPLE, r, 0);
                }
                Sample(c, URGO_OP_SAMPLE_C, 0, 0, 4);
             }),
       false, noCheck},
      {"InputSourceAboveThirtyOne", URGO_STAGE_VERT,
       Build(URGO_STAGE_VERT,
             [](UrgoEmitContext *c) {
                UrgoOperand t = UrgoEmit_Temp(0);
                // Changing the file of a temporary gives an input operand without declaring the
                // input. The refusal therefore has to come from reading the instruction's source,
                // not from a declaration as in the case of input register 32.
                UrgoOperand in = UrgoEmit_Temp(32);
                in.file = URGO_FILE_IN;
                UrgoEmit_Inst(c, URGO_OP_MOV, 1, &t, 1, &in, UrgoInstExtras{});
             }),
       false, noCheck},
   };
   for (const ScanCase &c : cases) {
      SCOPED_TRACE(c.name);
      UrgoScanInfo info;
      UrgoScanResources res;
      UrgoScanFunctions fn;
      // ScanCase::ok is compared with EXPECT, so a wrong verdict does not keep the case's own
      // checks, or the cases after it, from running.
      EXPECT_EQ(UrgoScan_Program(c.program.data(), c.stage, &info, &fn, &res), c.ok);
      if (c.ok) {
         // The reported length is that of the whole program, the two header words included.
         EXPECT_EQ(info.length, (uint32_t)c.program.size());
      }
      c.check(info, res);
   }
}

/*
 * Instructions are read only for the fields the summary needs, past index
 * words of every form: what follows them is still found, operands past the
 * record's five sources are not looked at, and every cut of the program is
 * refused as running past it exactly when the token reader finds it so.
 */
TEST(UrgoScanProgram, InstructionsAreReadPastEveryIndexForm)
{
   // In a source word the low six bits are the file and the index starts at bit 8. Bit 7 adds a
   // second index, which takes a word of its own with its value in the upper half: 1 | 2u << 16 is
   // a relative index with base 2, the slot later expected in dynamicCBs.
   const uint32_t cbRel2 = URGO_FILE_CB | 1u << 7 | 5u << 8;     /* CB[5][r] */
   // Bit 6 makes the first index relative, so a register word follows, and bit 7 adds the word of
   // the second index after it. The operand takes four words in all, and a reader that skipped
   // fewer would take an index word for the next operand.
   const uint32_t inRel = URGO_FILE_IN | 1u << 6 | 1u << 7 | 2u << 8;
   // Used as a destination: from bit 6 up such a word holds the write mask, 0xF here, where a
   // source word has its index flags.
   const uint32_t temp = URGO_FILE_TEMP | 0xFu << 6;
   const uint32_t uav3 = URGO_FILE_UAV | 3u << 8;
   // Input 40 would get the program refused if the scan looked at it. It stands as the sixth
   // source, so a program that is taken shows that the scan stops after the fifth.
   const uint32_t in40 = URGO_FILE_IN | 40u << 8;
   const Words whole = WithTokens(
      Build(URGO_STAGE_FRAG, [](UrgoEmitContext *c) { UrgoEmit_DeclareConstantBuffer(c, 2, 8); }),
      {
         /* the second index of CB through TEMPX[1][6].x, then IN[r + 2][0] */
         URGO_TOKEN_INST | URGO_OP_ADD << 11 | 1u << 20 | 2u << 22 | 1u << 26, 7, temp,
         cbRel2, 0, 1 | 2u << 16, URGO_FILE_TEMPX | 1u << 7 | 1u << 8, 6u << 16,
         inRel, 0, URGO_FILE_TEMP | 3u << 8, 0,
         /* seven sources: the fifth names UAV 3, the sixth an input past the summary's 31 */
         URGO_TOKEN_INST | URGO_OP_MOV << 11 | 1u << 20 | 7u << 22, temp,
         URGO_FILE_TEMP, 0, URGO_FILE_TEMP, 0, URGO_FILE_TEMP, 0, URGO_FILE_TEMP, 0, uav3, 0,
         in40, 0, URGO_FILE_TEMP, 0,
      });
   UrgoScanInfo info;
   UrgoScanResources res;
   // NULL for the function table is allowed, as this call does not need it. The assertion ends the
   // test early, since the cuts below are only meaningful if the whole program is taken.
   ASSERT_TRUE(UrgoScan_Program(whole.data(), URGO_STAGE_FRAG, &info, NULL, &res));
   EXPECT_EQ(info.dynamicCBs, 1u << 2);
   EXPECT_EQ(info.relativeInput, 1);
   // Bit 3 can only come from the fifth source of the second instruction. Finding it shows that
   // the first instruction, with its nested index words, was stepped over by exactly its length.
   EXPECT_EQ(info.referencedUAVs, 1ull << 3);

   // The smallest cut, 2, leaves just the header and is a valid empty program. The last one is the
   // whole program, so cuts that end on a token boundary are tested along with those that end
   // inside a token.
   for (size_t cut = 2; cut <= whole.size(); cut++) {
      SCOPED_TRACE(testing::Message() << "cut " << cut);
      Words p(whole.begin(), whole.begin() + (long)cut);
      // The header has to name the shortened length. With the old count both readers would go on
      // past the end of the vector p.
      p[0] = (p[0] & 0xFF) | (uint32_t)(cut - 2) << 8;
      UrgoParser reader;
      ASSERT_TRUE(UrgoParse_Begin(&reader, p.data()));
      // The token reader serves as the reference: it steps to the end or to the first token that
      // does not fit, and the scan must reach the same verdict.
      while (!UrgoParse_AtEnd(&reader) && !reader.malformed) {
         UrgoParse_Next(&reader);
      }
      bool scanned = UrgoScan_Program(p.data(), URGO_STAGE_FRAG, &info, NULL, &res);
      EXPECT_EQ(scanned, !reader.malformed);
      // Refused and accepted cuts alternate here, so this also checks that a successful scan
      // replaces the reason left by the refusal before it.
      EXPECT_STREQ(UrgoScan_Refusal(),
                   reader.malformed ? "a token running past the program" : "no refusal");
   }
}

/* A refused program leaves its reason for the caller's log line; a taken one leaves none. */
TEST(UrgoScanProgram, RefusalNamesItsReason)
{
   const struct {
      const char *name;
      uint32_t stage;
      Words program;
      const char *why;
   } rows[] = {
      {"InputPrimitive", URGO_STAGE_GEOM,
       Build(URGO_STAGE_GEOM, [](UrgoEmitContext *c) { UrgoEmit_SetGSInputPrimitive(c, 37); }),
       "an input primitive past PATCH_32"},
      {"ThreadGroup", URGO_STAGE_COMP,
       Build(URGO_STAGE_COMP,
             [](UrgoEmitContext *c) { UrgoEmit_SetThreadGroupSize(c, 0x80000000u, 1, 1); }),
       "a thread group size of 2^31 or more"},
      {"OtherStage", URGO_STAGE_VERT, Build(URGO_STAGE_FRAG, [](UrgoEmitContext *) {}),
       "a program of another stage"},
      {"Taken", URGO_STAGE_VERT, Build(URGO_STAGE_VERT, [](UrgoEmitContext *) {}),
       "no refusal"},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      UrgoScanInfo info;
      // The expected verdict follows from the text: only the row whose reason is "no refusal" may
      // be taken. Both optional results are NULL, so the reason must be kept even when the caller
      // asks for the summary alone.
      EXPECT_EQ(UrgoScan_Program(r.program.data(), r.stage, &info, NULL, NULL),
                std::string(r.why) == "no refusal");
      EXPECT_STREQ(UrgoScan_Refusal(), r.why);
   }
}

// Maps a usage number and its index to a semantic and its index. Some rows keep the index, as
// usage 5 with 6 does, while others drop it: usage 9 with index 3 gives POSITION 0, and usage 4
// with index 2 gives PSIZE 0.
TEST(UrgoScanProgram, SemanticFromUsage)
{
   const struct {
      uint32_t usage, index, semantic, semanticIndex;
   } rows[] = {
      {0, 2, URGO_SEM_POSITION, 2},  {9, 3, URGO_SEM_POSITION, 0},
      {4, 2, URGO_SEM_PSIZE, 0},     {5, 6, URGO_SEM_GENERIC, 6},
      {10, 1, URGO_SEM_COLOR, 1},    {13, 0, URGO_SEM_SAMPLE, 0},
   };
   for (const auto &r : rows) {
      // 99 differs from the semantic indices expected here, so an index the call failed to write
      // would show up as a mismatch.
      uint32_t s = 99, i = 99;
      UrgoScan_SemanticFromUsage(r.usage, r.index, &s, &i);
      EXPECT_EQ(s, r.semantic) << r.usage;
      EXPECT_EQ(i, r.semanticIndex) << r.usage;
   }
}

// Builds a program and returns its summary for the interface tests. EXPECT is used because the
// ASSERT macros return without a value and so cannot stand in a function that returns one.
UrgoScanInfo
Scan(uint32_t stage, const std::function<void(UrgoEmitContext *)> &body)
{
   Words w = Build(stage, body);
   UrgoScanInfo info;
   EXPECT_TRUE(UrgoScan_Program(w.data(), stage, &info, NULL, NULL));
   return info;
}

TEST(UrgoScanInterface, NormalisesSemantics)
{
   /* Outputs {POSITION xyzw at 0, COLOR at 1}: POSITION stays, COLOR becomes GENERIC. */
   UrgoScanInfo v = Scan(URGO_STAGE_VERT, [](UrgoEmitContext *c) {
      UrgoEmit_InputAt(c, 0, URGO_SEM_POSITION, 0, 0xF);
      UrgoEmit_InputAt(c, 1, URGO_SEM_GENERIC, 0, 0x3);
      UrgoEmit_Output(c, URGO_SEM_POSITION, 0, 0xF);
      UrgoEmit_Output(c, URGO_SEM_COLOR, 0, 0xF);
   });
   UrgoInterface iface;
   // With NULL for the signatures the semantics come from the program alone. The call changes the
   // summary in place, which is why v is passed without const and is examined again afterwards.
   EXPECT_EQ(UrgoScan_Interface(NULL, URGO_STAGE_VERT, &v, &iface), 1u << 1);
   EXPECT_EQ(v.inputSemantics[0][0], URGO_SEM_GENERIC);   /* vertex inputs: position is generic */
   for (int c = 0; c < 4; c++) {
      EXPECT_EQ(v.outputSemantics[0][c], URGO_SEM_POSITION);
      EXPECT_EQ(v.outputSemantics[1][c], URGO_SEM_GENERIC);
   }
   // No signature list was given, so there are no patch constants to record and both words must be
   // zero. iface has no initialiser, so the call has to clear them.
   EXPECT_EQ(iface.words[0] | iface.words[1], 0u);

   /* Fragment inputs: the same pair gives a mask without bit 1 (it held no GENERIC before). */
   UrgoScanInfo f = Scan(URGO_STAGE_FRAG, [](UrgoEmitContext *c) {
      UrgoEmit_Input(c, URGO_SEM_POSITION, 0, 0, URGO_INTERP_LINEAR, 0x3);
      UrgoEmit_Input(c, URGO_SEM_COLOR, 0, 1, URGO_INTERP_LINEAR, 0xF);
   });
   EXPECT_EQ(UrgoScan_Interface(NULL, URGO_STAGE_FRAG, &f, &iface), 0u);
   for (int c = 0; c < 4; c++) {
      // POSITION was declared for x and y only, yet the four components must carry it. The
      // normalisation fills in z and w, which a plain scan leaves without a semantic.
      EXPECT_EQ(f.inputSemantics[0][c], URGO_SEM_POSITION);
      EXPECT_EQ(f.inputSemantics[1][c], URGO_SEM_GENERIC);
   }
}

TEST(UrgoScanInterface, SignaturesWithRegisterlessEntries)
{
   UrgoScanInfo f = Scan(URGO_STAGE_FRAG, [](UrgoEmitContext *c) {
      UrgoEmit_Input(c, URGO_SEM_GENERIC, 0, 0, URGO_INTERP_LINEAR, 0xF);
      UrgoEmit_Input(c, URGO_SEM_GENERIC, 1, 1, URGO_INTERP_LINEAR, 0xF);
   });
   // The first field is the register and the third the component mask. Entries with no register,
   // or one outside the summary, must be skipped; used as an index, 0xFFFFFFFF or 40 would reach
   // beyond the arrays.
   SM4SignatureEntry inputs[] = {
      {0, URGO_SV_POSITION, 0xF, 0, 0},
      {0xFFFFFFFF, URGO_SV_POSITION, 0xF, 0, 0},   /* an element without a register */
      {40, URGO_SV_CLIP_DISTANCE, 0x1, 0, 0},      /* past the summary's registers */
      {1, URGO_SV_CLIP_DISTANCE, 0x3, 0, 0},
      {2, 9 /* IS_FRONT_FACE */, 0x1, 0, 0},       /* other system values change nothing */
   };
   SM4Signatures sig = {5, 0, 0, inputs, NULL, NULL};
   UrgoInterface iface;
   uint32_t mask = UrgoScan_Interface(&sig, URGO_STAGE_FRAG, &f, &iface);
   EXPECT_EQ(f.inputSemantics[0][0], URGO_SEM_POSITION);
   EXPECT_EQ(f.inputSemantics[1][0], URGO_SEM_CLIP_DISTANCE);
   // The entry for register 1 has the mask 0x3, so only x and y turn into clip distances and z
   // keeps the semantic of the program.
   EXPECT_EQ(f.inputSemantics[1][2], URGO_SEM_GENERIC);
   // The entries for registers 2 and 40 must not raise this: signatures relabel inputs that the
   // program has, but add none to its count.
   EXPECT_EQ(f.highestIndex[URGO_FILE_IN], 1);
   // Register 0 has become POSITION and is absent from the mask. Register 1, still GENERIC in z
   // and w, is present.
   EXPECT_EQ(mask, 1u << 1);

   UrgoScanInfo h = Scan(URGO_STAGE_HULL, [](UrgoEmitContext *c) {
      UrgoEmit_DeclareGSInput(c, 3, 0, URGO_SEM_GENERIC, 0, 0x3);
   });
   SM4SignatureEntry hullInputs[] = {{0, URGO_SV_UNDEFINED, 0xC, 0, 0}};
   // Patch constants are recorded one bit per component, at register * 4 + component, over two
   // 64-bit words. Register 1 with mask 0x3 gives bits 4 and 5; register 31 with mask 0x8 gives 31
   // * 4 + 3 = 127, the top bit of the second word. The entry without a register adds nothing.
   SM4SignatureEntry patch[] = {
      {1, URGO_SV_UNDEFINED, 0x3, 0, 0},
      {0xFFFFFFFF, URGO_SV_UNDEFINED, 0xF, 0, 0},
      {31, URGO_SV_UNDEFINED, 0x8, 0, 0},
   };
   // The first and third numbers are the lengths of the input and patch lists. The output list is
   // empty, so its pointer may be NULL.
   SM4Signatures hs = {1, 0, 3, hullInputs, NULL, patch};
   EXPECT_EQ(UrgoScan_Interface(&hs, URGO_STAGE_HULL, &h, &iface), 1u);
   EXPECT_EQ(h.inputSemantics[0][2], URGO_SEM_GENERIC);   /* none becomes GENERIC in a hull */
   EXPECT_EQ(iface.words[0], (1ull << 4) | (1ull << 5));
   EXPECT_EQ(iface.words[1], 1ull << 63);
}

} // namespace
