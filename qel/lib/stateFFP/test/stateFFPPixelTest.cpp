/*
 * The texture-stage pixel program as printed URGO.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qelMemEnvironment.h"
#include "shim3D.h"
#include "stateFFPKey.h"
#include "stateFFPProgram.h"
#include "urgoChecker.h"
#include "urgoEmit.h"
#include "urgoPrint.h"

namespace {

/* SVGA3D_TA_ sources. */
enum { TFACTOR = 1, PREVIOUS = 2, DIFFUSE = 3, TEXTURE = 4, SPECULAR = 5, CONSTANT = 6 };

// Packs a stage into the 64-bit record the key holds: colour operation in bits 0 to 4, colour
// arguments 0, 1 and 2 from bits 5, 11 and 17, alpha operation from bit 23, alpha arguments 0, 1
// and 2 from bits 32, 38 and 44. Argument 0 stands last in the parameter list so that calls may
// leave it out as zero.
void
SetStage(FFPKey *key, uint32_t stage, uint32_t colorOp, uint32_t c1, uint32_t c2,
         uint32_t alphaOp, uint32_t a1, uint32_t a2, uint32_t c0 = 0, uint32_t a0 = 0)
{
   // Nothing is masked, so an argument of 64 or more would spill into the next field; DIFFUSE |
   // 0x30 is 0x33 and still fits. A modulate of TEXTURE and DIFFUSE puts 4 | 4 << 11 | 3 << 17 =
   // 0x62004 in the colour fields.
   uint64_t r = (uint64_t)colorOp | (uint64_t)c0 << 5 | (uint64_t)c1 << 11 |
                (uint64_t)c2 << 17 | (uint64_t)alphaOp << 23 | (uint64_t)a0 << 32 |
                (uint64_t)a1 << 38 | (uint64_t)a2 << 44;
   // Replaces the whole record, so nothing of the disabled default from PixelKey survives for this
   // stage.
   memcpy(key->stageOps[stage], &r, sizeof r);
}

// Gives a key whose eight stages are disabled, so a test enables just the stages it sets
// afterwards.
FFPKey
PixelKey()
{
   FFPKey key;
   memset(&key, 0, sizeof key);
   key.pixelShaderId = 0xFFFFFFFF;
   for (uint32_t s = 0; s < 8; s++) {
      // Operation 1 is DISABLE. The cleared key would hold operation 0 instead, so the records
      // have to be written explicitly.
      SetStage(&key, s, 1, 0, 0, 1, 0, 0);
   }
   return key;
}

// When ok is false, text stays empty, and a search for an expected fragment fails.
struct Built {
   bool ok;
   std::string text;
};

// Runs a key through create, build, finish, check and print, and returns the printed program with
// its state references appended, so that one string search covers both.
Built
BuildPixel(const FFPKey &key, bool explicitLayout = false)
{
   Shim3DCaps caps = {};
   caps.explicitVaryingLayout = explicitLayout;
   UrgoEmitContext *ctx = UrgoEmit_Create(URGO_STAGE_FRAG);
   Built b;
   // The builder takes the whole key and also a pointer to its pixel part, which begins at byte
   // 200.
   b.ok = StateFFPTransTSS_Build(ctx, &key, (const uint8_t *)&key + 200, &caps);
   if (!b.ok) {
      UrgoEmit_Destroy(ctx);
      return b;
   }
   // Must be read before the context is destroyed. A set bit here means the translator kept a
   // temporary it should have released.
   EXPECT_EQ(ctx->tempMap[0], 0u) << "a temporary was not given back";
   UrgoProgramInfo info;
   UrgoEmit_Finish(ctx, &info, NULL);
   // The words and references in info outlive the context, so it can go before they are checked
   // and printed.
   UrgoEmit_Destroy(ctx);
   std::string why;
   EXPECT_TRUE(nvltest::UrgoCheck_Program(info.words, &why)) << why;
   char *text = UrgoPrint_ProgramPlain(info.words);
   b.text = text;
   /* The state references, kind:item:index, after the text. */
   b.text += "refs";
   // Appended in reference order, so the nth entry belongs to CONSTSCRATCH[n]. A program without
   // references ends in a bare "refs" line.
   for (uint32_t i = 0; i < info.stateRefs.refCount; i++) {
      const StateRefEntry &e = info.stateRefs.refs[i];
      b.text += " " + std::to_string(e.kind) + ":" + std::to_string(e.item) + ":" +
                std::to_string(e.index);
   }
   b.text += "\n";
   free(text);
   // The reference list and the program words are separate allocations, and both belong to this
   // function after the finish.
   StateRef_Free(&info.stateRefs);
   UrgoProgram_Free(info.words);
   return b;
}

TEST(StateFFPPixel, ModulateWithoutTextureGivesTheDiffuseColour)
{
   FFPKey key = PixelKey();
   // The stage names TEXTURE but no sampler kind is set, which ends the chain at stage 0. The
   // untouched diffuse colour then goes to the output, without a sampler or a multiply.
   SetStage(&key, 0, 4, TEXTURE, DIFFUSE, 4, TEXTURE, DIFFUSE);
   Built b = BuildPixel(key);
   ASSERT_TRUE(b.ok);
   EXPECT_EQ(b.text, R"(FRAG
DCL IN[0], COLOR, PERSPECTIVE_CENTROID
DCL OUT[0], COLOR
DCL TEMP[0]
  0: MOV TEMP[0], IN[0]
  1: MOV OUT[0], TEMP[0]
  2: END
refs
)");
}

// One key variation with the fragments its program must and must not contain. A fragment that
// spans lines with instruction numbers also fixes the order and adjacency of those instructions.
struct Row {
   const char *name;
   std::function<void(FFPKey *)> setup;
   bool explicitLayout;
   bool ok;
   std::vector<std::string> present;
   std::vector<std::string> absent;
};

TEST(StateFFPPixel, StageOperations)
{
   // The first two rows are refusals: an argument with source 0, and source 7, one above CONSTANT.
   // In the dot product row both arguments lose 0.5 before the DP3 and the result is scaled by 4:
   // white with white gives 3 x 0.25 x 4 = 3, saturated to 1. Its alpha argument SPECULAR is never
   // read, hence no COLOR[1].
   const Row rows[] = {
      {"ArgumentWithoutSourceFails",
       [](FFPKey *k) { SetStage(k, 0, 2, 0, DIFFUSE, 2, DIFFUSE, 0); }, false, false, {}, {}},
      {"ArgumentAboveConstantFails",
       [](FFPKey *k) { SetStage(k, 0, 5, TFACTOR, 7, 2, DIFFUSE, 0); }, false, false, {}, {}},
      {"DisabledStageEndsTheChain",
       [](FFPKey *k) {
          SetStage(k, 0, 2, TFACTOR, 0, 2, TFACTOR, 0);
          // Stage 1 is still disabled, so this stage is out of reach. Were it translated, its
          // SPECULAR argument would declare COLOR[1] and its operation would emit an ADD.
          SetStage(k, 2, 5, TFACTOR, SPECULAR, 5, TFACTOR, SPECULAR);
       },
       false, true,
       {"  0: MOV_SAT TEMP[0].xyz, CONSTSCRATCH[0]\n  1: MOV_SAT TEMP[0].w, CONSTSCRATCH[0]\n"},
       {"COLOR[1]", "ADD"}},
      {"DotProduct3FillsAlphaAndScalesAfter",
       [](FFPKey *k) { SetStage(k, 0, 15, DIFFUSE, TFACTOR, 2, SPECULAR, 0); }, false, true,
       {"ADD TEMP[0], IN[0], IMM[0].xxxx\n", "ADD TEMP[1], CONSTSCRATCH[0], IMM[0].xxxx\n",
        "DP3 TEMP[2], TEMP[0], TEMP[1]\n", "MUL_SAT TEMP[2], TEMP[2], IMM[0].yyyy\n",
        "IMM FLT32 {-0.5, 4, 0, 0}\n"},
       {"COLOR[1]", "TEMP[2].w"}},
      {"Modulate4xSaturatesOnlyAfterTheScale",
       [](FFPKey *k) {
          // With a texture bound, the coordinates take IN[0] and diffuse moves to IN[1]. The
          // saturation has to sit on the scaled result: 0.5 x 0.6 is in range, but times 4 it is
          // 1.2.
          StateFFPKey_SetSamplerKind(k, 0, 1);
          SetStage(k, 0, 13, TEXTURE, DIFFUSE, 2, DIFFUSE, 0);
       },
       false, true,
       {"SAMPLE TEMP[0], IN[0], RES[0], SAMP[0]\n  1: MUL TEMP[1].xyz, TEMP[0], IN[1]\n"
        "  2: MUL_SAT TEMP[1].xyz, TEMP[1], IMM[0].xxxx\n"},
       {}},
      {"SubtractNegatesTheSecondArgument",
       [](FFPKey *k) { SetStage(k, 0, 7, DIFFUSE, TFACTOR, 7, DIFFUSE, TFACTOR); }, false, true,
       {"ADD_SAT TEMP[0].xyz, IN[0], -CONSTSCRATCH[0]\n",
        "ADD_SAT TEMP[0].w, IN[0], -CONSTSCRATCH[0]\n"},
       {}},
      {"BlendCurrentAlphaAtTheFirstStageReadsDiffuseAlpha",
       [](FFPKey *k) { SetStage(k, 0, 10, TFACTOR, SPECULAR, 2, TFACTOR, 0); }, false, true,
       {"LRP_SAT TEMP[0].xyz, IN[0].wwww, CONSTSCRATCH[0], IN[1]\n"}, {}},
      {"AlphaReadsCurrentAlphaBeforeTheColourOperationWroteIt",
       [](FFPKey *k) {
          SetStage(k, 0, 2, TFACTOR, 0, 2, DIFFUSE, 0);
          // The colour move writes xyz alone, so TEMP[0].w still holds stage 0's diffuse alpha
          // when the alpha multiply reads it.
          SetStage(k, 1, 2, PREVIOUS, 0, 4, PREVIOUS, SPECULAR);
       },
       false, true,
       {"MOV_SAT TEMP[0].xyz, TEMP[0]\n", "MUL_SAT TEMP[0].w, TEMP[0], IN[1]\n"}, {}},
      {"ArgumentModifiersReplicateThenInvert",
       [](FFPKey *k) { SetStage(k, 0, 2, DIFFUSE | 0x30, 0, 2, DIFFUSE, 0); }, false, true,
       {"ADD TEMP[0], IMM[0].xxxx, -IN[0].wwww\n", "MOV_SAT TEMP[1].xyz, TEMP[0]\n",
        "IMM FLT32 {1, 0, 0, 0}\n"},
       {}},
      {"ConstantArgumentReadsTheStageCombinerConstant",
       [](FFPKey *k) { SetStage(k, 0, 2, CONSTANT, 0, 2, CONSTANT, 0); }, false, true,
       {"MOV_SAT TEMP[0].xyz, CONSTSCRATCH[0]\n", "refs 1:3:0"}, {}},
      {"DepthTextureSamplesWithComparison",
       [](FFPKey *k) {
          // Kind 4 selects the comparison sampler; the z of the coordinate is the reference value.
          StateFFPKey_SetSamplerKind(k, 0, 4);
          SetStage(k, 0, 2, TEXTURE, 0, 2, TEXTURE, 0);
       },
       false, true, {"SAMPLE_C TEMP[0], IN[0], RES[0].xxxx, SAMP[0], IN[0].zzzz\n",
                     "DCL SAMP[0], COMPARISON\n"}, {}},
      {"VolumeAndCubeTexturesSampleTheirDimension",
       [](FFPKey *k) {
          StateFFPKey_SetSamplerKind(k, 0, 2);
          StateFFPKey_SetSamplerKind(k, 1, 3);
          SetStage(k, 0, 2, TEXTURE, 0, 2, TEXTURE, 0);
          SetStage(k, 1, 4, TEXTURE, PREVIOUS, 2, PREVIOUS, 0);
       },
       false, true, {"DCL RES[0], TYPED, 3D, FLOAT\n", "DCL RES[1], TYPED, CUBE, FLOAT\n"}, {}},
      {"ColourKeyDiscardsWithinTheFormatsEpsilon",
       [](FFPKey *k) {
          StateFFPKey_SetSamplerKind(k, 0, 1);
          // The texel minus the key colour is held against a tolerance per channel: 1/64 for red
          // and blue, 1/128 for green. A difference of 0.01 is thus inside the tolerance in red
          // but outside it in green.
          k->samplers[0].colorKeyEnable = 1;
          k->samplers[0].surfaceFormat = 3;
          SetStage(k, 0, 2, TEXTURE, 0, 2, TEXTURE, 0);
       },
       false, true,
       {"IMM FLT32 {0.015625, 0.0078125, 0, 0}\n", "MOV TEMP[1], IMM[0].xyxx\n",
        "ADD TEMP[2], TEMP[0], -CONSTSCRATCH[0]\n", "DISCARDC_NZ TEMP[2].xxxx\n", "refs 1:2:0"},
       {}},
      {"ProjectedBumpCoordinateIsDividedThenOffset",
       [](FFPKey *k) {
          StateFFPKey_SetSamplerKind(k, 0, 1);
          StateFFPKey_SetSamplerKind(k, 1, 1);
          // The mask has one bit per stage, so 2 marks stage 1. Its coordinate is divided by w
          // before the offset is added: x = 2, w = 2 and an offset of 0.1 give 1.1, while adding
          // first would give 1.05.
          StateFFPKey_SetProjectedStages(k, 2);
          SetStage(k, 0, 14, TEXTURE, 0, 2, DIFFUSE, 0);
          SetStage(k, 1, 2, TEXTURE, 0, 2, DIFFUSE, 0);
       },
       false, true,
       {"  1: MUL TEMP[1].xy, CONSTSCRATCH[0], TEMP[0].xxxx\n"
        "  2: MAD TEMP[1].xy, CONSTSCRATCH[0].zwzw, TEMP[0].yyyy, TEMP[1]\n"
        "  3: MOV TEMP[1].zw, IMM[0].xxxx\n",
        "RCP TEMP[3].w, IN[2].wwww\n  6: MUL TEMP[3], IN[2], TEMP[3].wwww\n"
        "  7: ADD TEMP[1], TEMP[1], TEMP[3]\n  8: SAMPLE TEMP[0], TEMP[1], RES[1], SAMP[1]\n",
        "refs 1:0:0"},
       {}},
      {"LuminanceBumpScalesTheNextTexel",
       [](FFPKey *k) {
          StateFFPKey_SetSamplerKind(k, 0, 1);
          StateFFPKey_SetSamplerKind(k, 1, 1);
          // The texel's z times a scale plus a bias, saturated, dims the next texel: 0.5 x 1 +
          // 0.25 = 0.75. No stage is projected, so no RCP may appear.
          SetStage(k, 0, 24, TEXTURE, 0, 2, DIFFUSE, 0);
          SetStage(k, 1, 2, TEXTURE, 0, 2, DIFFUSE, 0);
       },
       false, true,
       {"MAD_SAT TEMP[2].x, CONSTSCRATCH[1].xxxx, TEMP[0].zzzz, CONSTSCRATCH[1].yyyy\n",
        "MUL TEMP[0], TEMP[0], TEMP[2].xxxx\n"},
       {"RCP"}},
      {"PremodulateMultipliesTheNextTexelIntoCurrent",
       [](FFPKey *k) {
          // Stage 1's own arguments name only PREVIOUS; its texture is sampled because stage 0
          // premodulates. The product feeds the colour, while alpha still reads the unmultiplied
          // TEMP[0].
          StateFFPKey_SetSamplerKind(k, 1, 1);
          SetStage(k, 0, 19, TFACTOR, 0, 2, TFACTOR, 0);
          SetStage(k, 1, 2, PREVIOUS, 0, 2, PREVIOUS, 0);
       },
       false, true,
       {"MUL TEMP[2], TEMP[1], TEMP[0]\n  4: MOV_SAT TEMP[0].xyz, TEMP[2]\n"
        "  5: MOV_SAT TEMP[0].w, TEMP[0]\n"},
       {}},
      {"ExplicitLayoutReadsTheKeysRegisters",
       [](FFPKey *k) {
          k->ps2Layout[0] = 3;
          // Here 255 means that specular has no register: an immediate takes its place in the ADD
          // and COLOR[1] is not declared. Entries 0 and 2 place diffuse at IN[3] and the first
          // coordinates at IN[9].
          k->ps2Layout[1] = 255;
          k->ps2Layout[2] = 9;
          StateFFPKey_SetSamplerKind(k, 0, 1);
          SetStage(k, 0, 4, TEXTURE, DIFFUSE, 5, DIFFUSE, SPECULAR);
       },
       true, true,
       {"DCL IN[3], COLOR, PERSPECTIVE_CENTROID\n", "DCL IN[9], GENERIC[0], PERSPECTIVE\n",
        "ADD_SAT TEMP[1].w, IN[3], IMM[0].xxxy\n"},
       {"COLOR[1]"}},
      {"FlatShadingInterpolatesColoursConstantly",
       [](FFPKey *k) {
          k->flatShade = 1;
          SetStage(k, 0, 5, DIFFUSE, SPECULAR, 2, DIFFUSE, 0);
       },
       false, true, {"DCL IN[0], COLOR, CONSTANT\n", "DCL IN[1], COLOR[1], CONSTANT\n"}, {}},
      {"TailAddsSpecularAndFogsBeforeTheOutput",
       [](FFPKey *k) {
          k->fogControl = 3;
          k->alphaFunc = 4;
          k->srgbWrite = 1;
          // The stage reads diffuse alone, so the specular and fog inputs come from the tail. The
          // fragments are searched for separately, so this row does not pin their order.
          SetStage(k, 0, 2, DIFFUSE, 0, 2, DIFFUSE, 0);
       },
       false, true,
       {"DISCARDC_Z", "ADD_SAT TEMP[0].xyz, TEMP[0], IN[1]\n", "DCL IN[2], FOG, PERSPECTIVE\n",
        "POW", "MOV OUT[0], TEMP[0]\n"},
       {}},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      FFPKey key = PixelKey();
      r.setup(&key);
      Built b = BuildPixel(key, r.explicitLayout);
      // Not fatal, so the remaining rows still run after a mismatch.
      EXPECT_EQ(b.ok, r.ok);
      for (const std::string &p : r.present) {
         EXPECT_NE(b.text.find(p), std::string::npos) << p << "\n" << b.text;
      }
      for (const std::string &p : r.absent) {
         EXPECT_EQ(b.text.find(p), std::string::npos) << p << "\n" << b.text;
      }
   }
}

} // namespace
