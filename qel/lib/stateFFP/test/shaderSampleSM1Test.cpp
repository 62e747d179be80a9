/*
 * Direct3D 9 texture reads as URGO, printed: every form of texld, texldd
 * and texldl with and without a depth comparison, the sampler swizzle,
 * and the sRGB decode with its conversion mask. Every program passes the
 * URGO checker.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "qelMemEnvironment.h"
#include "rowName.h"
#include "shaderTransSM1.h"
#include "sm1TestProgram.h"

namespace {

using nvltest::Sm1Program;

struct SampleRow {
   const char *name;
   uint32_t opcode;
   uint32_t control;
   uint32_t dimension;
   bool shadow;
   bool srgb;
   uint32_t samplerSwizzle;
   uint32_t dstMask;
   const char *text;
};

const uint32_t kXYZW = URGO_SWIZZLE(0, 1, 2, 3), kWZYX = URGO_SWIZZLE(3, 2, 1, 0);

const SampleRow kRows[] = {
   {"texld plain", SVGA3DOP_TEX, 0, 2, false, false, kXYZW, 0xF,
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL SAMP[3]\n"
    "DCL RES[3], TYPED, 2D, FLOAT\n"
    "SAMPLE_SAT OUT[0], IN[1], RES[3], SAMP[3]\n"},
   {"texld control 3 is plain", SVGA3DOP_TEX, 3, 2, false, false, kXYZW, 0xF,
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL SAMP[3]\n"
    "DCL RES[3], TYPED, 2D, FLOAT\n"
    "SAMPLE_SAT OUT[0], IN[1], RES[3], SAMP[3]\n"},
   {"texld projective divides by w", SVGA3DOP_TEX, 1, 2, false, false, kXYZW, 0xF,
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL TEMP[0]\n"
    "DCL SAMP[3]\n"
    "DCL RES[3], TYPED, 2D, FLOAT\n"
    "RCP TEMP[0].w, IN[1].wwww\n"
    "MUL TEMP[0].xyz, IN[1], TEMP[0].wwww\n"
    "SAMPLE_SAT OUT[0], TEMP[0], RES[3], SAMP[3]\n"},
   {"texld bias passes w", SVGA3DOP_TEX, 2, 2, false, false, kXYZW, 0xF,
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL SAMP[3]\n"
    "DCL RES[3], TYPED, 2D, FLOAT\n"
    "SAMPLE_B_SAT OUT[0], IN[1], RES[3], SAMP[3], IN[1].wwww\n"},
   {"texld shadow compares with z", SVGA3DOP_TEX, 0, 2, true, false, kXYZW, 0xF,
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL SAMP[3]\n"
    "DCL RES[3], TYPED, 2D, FLOAT\n"
    "SAMPLE_C_SAT OUT[0], IN[1], RES[3].xxxx, SAMP[3], IN[1].zzzz\n"},
   {"texld projective shadow compares with z over w", SVGA3DOP_TEX, 1, 2, true, false, kXYZW,
    0xF,
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL TEMP[0]\n"
    "DCL SAMP[3]\n"
    "DCL RES[3], TYPED, 2D, FLOAT\n"
    "RCP TEMP[0].w, IN[1].wwww\n"
    "MUL TEMP[0].xyz, IN[1], TEMP[0].wwww\n"
    "SAMPLE_C_SAT OUT[0], TEMP[0], RES[3].xxxx, SAMP[3], TEMP[0].zzzz\n"},
   {"texld bias shadow drops the bias", SVGA3DOP_TEX, 2, 2, true, false, kXYZW, 0xF,
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL SAMP[3]\n"
    "DCL RES[3], TYPED, 2D, FLOAT\n"
    "SAMPLE_C_SAT OUT[0], IN[1], RES[3].xxxx, SAMP[3], IN[1].zzzz\n"},
   {"texldd passes the gradients", SVGA3DOP_TEXLDD, 1, 3, false, false, kXYZW, 0xF,
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL IN[2], GENERIC[2], PERSPECTIVE\n"
    "DCL IN[3], GENERIC[3], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL SAMP[3]\n"
    "DCL RES[3], TYPED, 3D, FLOAT\n"
    "SAMPLE_D_SAT OUT[0], IN[1], RES[3], SAMP[3], IN[2], IN[3]\n"},
   {"texldd shadow drops the gradients", SVGA3DOP_TEXLDD, 0, 2, true, false, kXYZW, 0xF,
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL IN[2], GENERIC[2], PERSPECTIVE\n"
    "DCL IN[3], GENERIC[3], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL SAMP[3]\n"
    "DCL RES[3], TYPED, 2D, FLOAT\n"
    "SAMPLE_C_LZ_SAT OUT[0], IN[1], RES[3].xxxx, SAMP[3], IN[1].zzzz\n"},
   {"texldl passes the level and ignores the control", SVGA3DOP_TEXLDL, 2, 4, false, false,
    kXYZW, 0xF,
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL SAMP[3]\n"
    "DCL RES[3], TYPED, CUBE, FLOAT\n"
    "SAMPLE_L_SAT OUT[0], IN[1], RES[3], SAMP[3], IN[1].wwww\n"},
   {"texldl shadow drops the level", SVGA3DOP_TEXLDL, 0, 2, true, false, kXYZW, 0xF,
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL SAMP[3]\n"
    "DCL RES[3], TYPED, 2D, FLOAT\n"
    "SAMPLE_C_LZ_SAT OUT[0], IN[1], RES[3].xxxx, SAMP[3], IN[1].zzzz\n"},
   {"sampler swizzle wzyx reorders the texel", SVGA3DOP_TEX, 0, 2, false, false, kWZYX, 0xF,
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL SAMP[3]\n"
    "DCL RES[3], TYPED, 2D, FLOAT\n"
    "SAMPLE_SAT OUT[0], IN[1], RES[3].wzyx, SAMP[3]\n"},
   {"shadow with wzyx reads the comparison through w", SVGA3DOP_TEX, 0, 2, true, false, kWZYX,
    0xF,
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL SAMP[3]\n"
    "DCL RES[3], TYPED, 2D, FLOAT\n"
    "SAMPLE_C_SAT OUT[0], IN[1], RES[3].wwww, SAMP[3], IN[1].zzzz\n"},
   {"srgb decode with wzyx leaves x to the final move", SVGA3DOP_TEX, 0, 2, false, true, kWZYX,
    0xF,
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL TEMP[0..3]\n"
    "IMM FLT32 {0.0404499993, 0.947866976, 0.0521330014, 2.4000001}\n"
    "IMM FLT32 {0.0773990005, 0, 0, 0}\n"
    "DCL SAMP[3]\n"
    "DCL RES[3], TYPED, 2D, FLOAT\n"
    "SAMPLE TEMP[0], IN[1], RES[3].wzyx, SAMP[3]\n"
    "GE TEMP[1].yzw, IMM[0].xxxx, TEMP[0]\n"
    "MAD TEMP[2].yzw, TEMP[0], IMM[0].yyyy, IMM[0].zzzz\n"
    "POW TEMP[2].y, TEMP[2].yyyy, IMM[0].wwww\n"
    "POW TEMP[2].z, TEMP[2].zzzz, IMM[0].wwww\n"
    "POW TEMP[2].w, TEMP[2].wwww, IMM[0].wwww\n"
    "MUL TEMP[3].yzw, TEMP[0], IMM[1].xxxx\n"
    "MOVC_SAT OUT[0].yzw, TEMP[1], TEMP[3], TEMP[2]\n"
    "MOV_SAT OUT[0].x, TEMP[0]\n"},
   {"srgb decode of colour only", SVGA3DOP_TEX, 0, 2, false, true, kXYZW, 0x7,
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL TEMP[0..3]\n"
    "IMM FLT32 {0.0404499993, 0.947866976, 0.0521330014, 2.4000001}\n"
    "IMM FLT32 {0.0773990005, 0, 0, 0}\n"
    "DCL SAMP[3]\n"
    "DCL RES[3], TYPED, 2D, FLOAT\n"
    "SAMPLE TEMP[0].xyz, IN[1], RES[3], SAMP[3]\n"
    "GE TEMP[1].xyz, IMM[0].xxxx, TEMP[0]\n"
    "MAD TEMP[2].xyz, TEMP[0], IMM[0].yyyy, IMM[0].zzzz\n"
    "POW TEMP[2].x, TEMP[2].xxxx, IMM[0].wwww\n"
    "POW TEMP[2].y, TEMP[2].yyyy, IMM[0].wwww\n"
    "POW TEMP[2].z, TEMP[2].zzzz, IMM[0].wwww\n"
    "MUL TEMP[3].xyz, TEMP[0], IMM[1].xxxx\n"
    "MOVC_SAT OUT[0].xyz, TEMP[1], TEMP[3], TEMP[2]\n"},
   {"srgb decode with a w-only mask samples plainly", SVGA3DOP_TEX, 0, 2, false, true, kXYZW,
    0x8,
    "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
    "DCL OUT[0], COLOR\n"
    "DCL SAMP[3]\n"
    "DCL RES[3], TYPED, 2D, FLOAT\n"
    "SAMPLE_SAT OUT[0].w, IN[1], RES[3], SAMP[3]\n"},
};

class ShaderSampleSM1Rows : public ::testing::TestWithParam<SampleRow> {};

TEST_P(ShaderSampleSM1Rows, Samples)
{
   const SampleRow &row = GetParam();
   Sm1Program p;
   FFPSamplerKey key;
   memset(&key, 0, sizeof key);
   key.srgbDecode = row.srgb;
   UrgoOperand srcs[4] = {p.In(1), UrgoEmit_SamplerDefault(p.b, 3),
                          ShaderTransInst_NullOperand(), ShaderTransInst_NullOperand()};
   if (row.opcode == SVGA3DOP_TEXLDD) {
      srcs[2] = p.In(2);   /* the gradients */
      srcs[3] = p.In(3);
   }
   srcs[1].swizzle = (uint8_t)row.samplerSwizzle;
   UrgoOperand dst = p.Out(row.dstMask);
   dst.saturate = 1;
   ShaderTransInst_TexSample(p.b, row.opcode, row.control, row.dimension, row.shadow, &key, dst,
                             srcs);
   EXPECT_EQ(p.Finish(), row.text);
   EXPECT_EQ(p.b->tempMap[0], 0u) << "every temporary is given back";
}

INSTANTIATE_TEST_SUITE_P(Rows, ShaderSampleSM1Rows, ::testing::ValuesIn(kRows),
                         RowTestName<SampleRow>);

TEST(ShaderSampleSM1DeathTest, AnOpcodeThatSamplesNothingIsABrokenInvariant)
{
   Sm1Program p;
   FFPSamplerKey key;
   memset(&key, 0, sizeof key);
   UrgoOperand srcs[2] = {p.In(1), UrgoEmit_SamplerDefault(p.b, 0)};
   EXPECT_DEATH(ShaderTransInst_TexSample(p.b, SVGA3DOP_MOV, 0, 2, false, &key, p.Out(), srcs),
                "^NOT_REACHED qel/lib/stateFFP/shaderSampleSM1:[0-9]+\n$");
}

} // namespace
