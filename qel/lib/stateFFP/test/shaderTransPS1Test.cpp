/*
 * ps_1_x pixel shaders as URGO, printed: the default colour, def clamping,
 * constant clamping against sign-scale, registers outside the files,
 * result shifts, zero write masks, co-issued pairs, ps_1_4 texture
 * writes, sub, cnd and the rejected opcodes. Accepted programs pass the
 * URGO checker.
 */
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qelMemEnvironment.h"
#include "rowName.h"
#include "shaderTransPS1.h"
#include "sm1TestProgram.h"

namespace {

using nvltest::Sm1Program;

// One program and its expected result. The text is not looked at when ok is false, so refused rows
// leave it empty.
struct PS1Row {
   const char *name;
   // In a destination token bits 16 to 19 are the write mask, bit 20 saturates and bits 24 to 27
   // hold the result shift: 0x811F0000 is r0, all components, saturated, times two. In a source
   // those upper bits are the modifier, so 0xA4E40000 is c0 with sign scale. Bit 30 of an
   // instruction, as in 0x40000002, marks it as co-issued with the one before.
   std::vector<uint32_t> tokens;   /* the version and end tokens are added */
   uint32_t version;
   bool ok;
   // Temporaries are numbered in the order they are taken, not by shader register: in the sub row
   // the two clamped constants come first and r0 is TEMP[2]. A change in allocation order changes
   // this text even when the result is the same.
   const char *text;
};

// The high half 0xFFFF marks a pixel shader; the low half is the major and minor version.
const uint32_t V11 = 0xFFFF0101, V14 = 0xFFFF0104;

/* ps_1_x def values as tokens. */
uint32_t
F(float f)
{
   // Copying the bytes keeps the exact bit pattern, which a cast to uint32_t would not: F(0.5f) is
   // 0x3F000000, whereas a cast gives 0.
   uint32_t u;
   memcpy(&u, &f, sizeof u);
   return u;
}

// Accepted programs end with r0 clamped to 0..1 and moved to OUT[0]. In the def row 2, -3 and NaN
// become 1, -1 and 1, so four values need three immediates and swizzle xyzx. Co-issued
// instructions must both read the old registers: mul writes r0.xyz to TEMP[0], add still reads the
// old r0.z from TEMP[1], and a MOV then brings xyz over. With no such read the MOV is left out.
const PS1Row kRows[] = {
   {"never writing r0 gives white", {0x00000000}, V11, true,
    R"(DCL OUT[0], COLOR
DCL TEMP[0]
IMM FLT32 {1, 0, 0, 0}
MOV TEMP[0], IMM[0].xxxx
MAX TEMP[0], TEMP[0], IMM[0].yyyy
MIN TEMP[0], TEMP[0], IMM[0].xxxx
MOV OUT[0], TEMP[0]
)"},          // nop
   {"def clamps and turns NaN into one",
    {0x00000051, 0xA00F0000, F(2.0f), F(-3.0f), F(0.5f), 0x7FC00000,     // def c0, 2, -3, 0.5, nan
     0x00000001, 0x800F0000, 0xA0E40000},                                // mov r0, c0
    V11, true,
    R"(DCL OUT[0], COLOR
DCL TEMP[0]
IMM FLT32 {1, -1, 0.5, 0}
MOV TEMP[0], IMM[0].xyzx
MAX TEMP[0], TEMP[0], IMM[0].wwww
MIN TEMP[0], TEMP[0], IMM[0].xxxx
MOV OUT[0], TEMP[0]
)"},
   {"def of c8 rejects", {0x00000051, 0xA00F0008, 0, 0, 0, 0}, V11, false, ""},
   {"a constant is clamped once while sign scale repeats",
    {0x00000002, 0x800F0000, 0xA4E40000, 0xA4E40000,                     // add r0, c0_bx2, c0_bx2
     0x00000001, 0x800F0001, 0xA0E40000},                                // mov r1, c0
    V11, true,
    R"(DCL OUT[0], COLOR
DCL TEMP[0..4]
DCL CONST[0]
IMM FLT32 {-1, 1, 2, 0}
MAX TEMP[1], CONST[0], IMM[0].xxxx
MIN TEMP[1], TEMP[1], IMM[0].yyyy
MAD TEMP[2], TEMP[1], IMM[0].zzzz, IMM[0].xxxx
MAD TEMP[3], TEMP[1], IMM[0].zzzz, IMM[0].xxxx
ADD TEMP[0], TEMP[2], TEMP[3]
MOV TEMP[4], TEMP[1]
MAX TEMP[0], TEMP[0], IMM[0].wwww
MIN TEMP[0], TEMP[0], IMM[0].yyyy
MOV OUT[0], TEMP[0]
)"},
   {"registers outside the files share one temporary",
    {0x00000002, 0x800F0000, 0x90E40002, 0xA0E40008,                     // add r0, v2, c8
     0x00000002, 0x800F0006, 0x80E40006, 0xB0E40006},                    // add r6, r6, t6
    V11, true,
    R"(DCL OUT[0], COLOR
DCL TEMP[0..1]
IMM FLT32 {0, 1, 0, 0}
ADD TEMP[0], TEMP[1], TEMP[1]
ADD TEMP[1], TEMP[1], TEMP[1]
MAX TEMP[0], TEMP[0], IMM[0].xxxx
MIN TEMP[0], TEMP[0], IMM[0].yyyy
MOV OUT[0], TEMP[0]
)"},
   {"shift x2 with saturate scales into r0 after the multiply",
    {0x00000005, 0x811F0000, 0x90E40000, 0x90E40001}, V11, true,
    R"(DCL IN[0], COLOR, PERSPECTIVE_CENTROID
DCL IN[1], COLOR[1], PERSPECTIVE_CENTROID
DCL OUT[0], COLOR
DCL TEMP[0..1]
IMM FLT32 {0, 1, 0, 0}
MUL TEMP[1], IN[0], IN[1]
ADD_SAT TEMP[0], TEMP[1], TEMP[1]
MAX TEMP[0], TEMP[0], IMM[0].xxxx
MIN TEMP[0], TEMP[0], IMM[0].yyyy
MOV OUT[0], TEMP[0]
)"},    // mul_x2_sat r0, v0, v1
   {"shift code 4 changes nothing",
    {0x00000005, 0x840F0000, 0x90E40000, 0x90E40001}, V11, true,
    R"(DCL IN[0], COLOR, PERSPECTIVE_CENTROID
DCL IN[1], COLOR[1], PERSPECTIVE_CENTROID
DCL OUT[0], COLOR
DCL TEMP[0]
IMM FLT32 {0, 1, 0, 0}
MUL TEMP[0], IN[0], IN[1]
MAX TEMP[0], TEMP[0], IMM[0].xxxx
MIN TEMP[0], TEMP[0], IMM[0].yyyy
MOV OUT[0], TEMP[0]
)"},    // mul r0, v0, v1 (shift 4)
   {"a zero write mask writes x",
    {0x00000001, 0x80000000, 0x90E40000}, V11, true,
    R"(DCL IN[0], COLOR, PERSPECTIVE_CENTROID
DCL OUT[0], COLOR
DCL TEMP[0]
IMM FLT32 {0, 1, 0, 0}
MOV TEMP[0].x, IN[0]
MAX TEMP[0], TEMP[0], IMM[0].xxxx
MIN TEMP[0], TEMP[0], IMM[0].yyyy
MOV OUT[0], TEMP[0]
)"},                // mov r0.(none), v0
   {"co-issue redirects a pair that reads the first result",
    {0x00000005, 0x80070000, 0x90E40000, 0x90E40001,                     // mul r0.xyz, v0, v1
     0x40000002, 0x80080000, 0x80AA0000, 0x90E40000},                    // +add r0.w, r0.z, v0
    V11, true,
    R"(DCL IN[0], COLOR, PERSPECTIVE_CENTROID
DCL IN[1], COLOR[1], PERSPECTIVE_CENTROID
DCL OUT[0], COLOR
DCL TEMP[0..1]
IMM FLT32 {0, 1, 0, 0}
MUL TEMP[0].xyz, IN[0], IN[1]
ADD TEMP[1].w, TEMP[1].zzzz, IN[0]
MOV TEMP[1].xyz, TEMP[0]
MAX TEMP[1], TEMP[1], IMM[0].xxxx
MIN TEMP[1], TEMP[1], IMM[0].yyyy
MOV OUT[0], TEMP[1]
)"},
   {"co-issue without a shared component gets no redirect",
    {0x00000005, 0x80070000, 0x90E40000, 0x90E40001,                     // mul r0.xyz, v0, v1
     0x40000001, 0x80080001, 0x80FF0000},                                // +mov r1.w, r0.w
    V11, true,
    R"(DCL IN[0], COLOR, PERSPECTIVE_CENTROID
DCL IN[1], COLOR[1], PERSPECTIVE_CENTROID
DCL OUT[0], COLOR
DCL TEMP[0..1]
IMM FLT32 {0, 1, 0, 0}
MUL TEMP[0].xyz, IN[0], IN[1]
MOV TEMP[1].w, TEMP[0].wwww
MAX TEMP[0], TEMP[0], IMM[0].xxxx
MIN TEMP[0], TEMP[0], IMM[0].yyyy
MOV OUT[0], TEMP[0]
)"},
   {"co-issue with a shift scales into the redirect",
    {0x00000005, 0x81070000, 0x90E40000, 0x90E40001,                     // mul_x2 r0.xyz, v0, v1
     0x40000002, 0x80080000, 0x80AA0000, 0x90E40000},                    // +add r0.w, r0.z, v0
    V11, true,
    R"(DCL IN[0], COLOR, PERSPECTIVE_CENTROID
DCL IN[1], COLOR[1], PERSPECTIVE_CENTROID
DCL OUT[0], COLOR
DCL TEMP[0..2]
IMM FLT32 {0, 1, 0, 0}
MUL TEMP[2], IN[0], IN[1]
ADD TEMP[0].xyz, TEMP[2], TEMP[2]
ADD TEMP[1].w, TEMP[1].zzzz, IN[0]
MOV TEMP[1].xyz, TEMP[0]
MAX TEMP[1], TEMP[1], IMM[0].xxxx
MIN TEMP[1], TEMP[1], IMM[0].yyyy
MOV OUT[0], TEMP[1]
)"},
   {"ps_1_4 loses a write to t0",
    {0x00000001, 0xB00F0000, 0x90E40000,                                 // mov t0, v0
     0x00000001, 0x800F0000, 0xB0E40000},                                // mov r0, t0
    V14, true,
    R"(DCL IN[0], COLOR, PERSPECTIVE_CENTROID
DCL IN[1], GENERIC[0], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..2]
IMM FLT32 {0, 1, 0, 0}
MOV TEMP[1], IN[0]
MOV TEMP[2], IN[1]
MAX TEMP[2], TEMP[2], IMM[0].xxxx
MIN TEMP[2], TEMP[2], IMM[0].yyyy
MOV OUT[0], TEMP[2]
)"},
   {"sub negates the second source",
    {0x00000003, 0x800F0000, 0xA0E40000, 0xA0E40001}, V11, true,
    R"(DCL OUT[0], COLOR
DCL TEMP[0..2]
DCL CONST[0..1]
IMM FLT32 {-1, 1, 0, 0}
MAX TEMP[0], CONST[1], IMM[0].xxxx
MIN TEMP[0], TEMP[0], IMM[0].yyyy
MAX TEMP[1], CONST[0], IMM[0].xxxx
MIN TEMP[1], TEMP[1], IMM[0].yyyy
ADD TEMP[2], TEMP[1], -TEMP[0]
MAX TEMP[2], TEMP[2], IMM[0].zzzz
MIN TEMP[2], TEMP[2], IMM[0].yyyy
MOV OUT[0], TEMP[2]
)"},    // sub r0, c0, c1
   {"cnd picks the second choice at exactly one half",
    {0x00000050, 0x800F0000, 0x80FF0000, 0x80E40001, 0x80E40002},        // cnd r0, r0.w, r1, r2
    V11, true,
    R"(DCL OUT[0], COLOR
DCL TEMP[0..3]
IMM FLT32 {0.5, 0, 1, 0}
GE TEMP[3], IMM[0].xxxx, TEMP[2].wwww
MOVC TEMP[2], TEMP[3], TEMP[0], TEMP[1]
MAX TEMP[2], TEMP[2], IMM[0].yyyy
MIN TEMP[2], TEMP[2], IMM[0].zzzz
MOV OUT[0], TEMP[2]
)"},
   {"rcp rejects", {0x00000006, 0x800F0000, 0x90E40000}, V11, false, ""},
   {"rsq rejects", {0x00000007, 0x800F0000, 0x90E40000}, V11, false, ""},
   {"expp rejects", {0x0000004E, 0x800F0000, 0x90E40000}, V11, false, ""},
   {"logp rejects", {0x0000004F, 0x800F0000, 0x90E40000}, V11, false, ""},
   {"dp2add rejects",
    {0x0000005A, 0x800F0000, 0x90E40000, 0x90E40001, 0x90E40000}, V11, false, ""},
   {"ps_1_4 emits nothing for texm3x3pad",
    {0x00000049, 0xB00F0001, 0x80E40000}, V14, true,
    R"(DCL OUT[0], COLOR
DCL TEMP[0]
IMM FLT32 {1, 0, 0, 0}
MOV TEMP[0], IMM[0].xxxx
MAX TEMP[0], TEMP[0], IMM[0].yyyy
MIN TEMP[0], TEMP[0], IMM[0].xxxx
MOV OUT[0], TEMP[0]
)"},                // texm3x3pad
   {"ps_1_1 emits nothing for texdepth", {0x00000057, 0x800F0000}, V11, true,
    R"(DCL OUT[0], COLOR
DCL TEMP[0]
IMM FLT32 {1, 0, 0, 0}
MOV TEMP[0], IMM[0].xxxx
MAX TEMP[0], TEMP[0], IMM[0].yyyy
MIN TEMP[0], TEMP[0], IMM[0].xxxx
MOV OUT[0], TEMP[0]
)"},
};

class ShaderTransPS1Rows : public ::testing::TestWithParam<PS1Row> {};

TEST_P(ShaderTransPS1Rows, Translates)
{
   const PS1Row &row = GetParam();
   // The row's words are wrapped in the version token and the end token 0x0000FFFF, so a row holds
   // instructions alone.
   std::vector<uint32_t> tokens = {row.version};
   tokens.insert(tokens.end(), row.tokens.begin(), row.tokens.end());
   tokens.push_back(0x0000FFFF);
   FFPKey key;
   // Key fields steer the translation, so one left with stack garbage could change the printed
   // text from run to run.
   memset(&key, 0, sizeof key);
   Sm1Program p;
   // The length counts 32-bit words, version and end tokens included, not bytes. The last argument
   // is the device caps; these tests pass NULL for it.
   const bool ok = ShaderTransPS_TranslatePS1(p.b, &key, (uint32_t)tokens.size(), tokens.data(),
                                              NULL);
   // A wrong verdict ends the row here, so Finish is not called on a program that was refused
   // against expectation.
   ASSERT_EQ(ok, row.ok);
   if (ok) {
      const std::string text = p.Finish();
      EXPECT_EQ(text, row.text);
   }
}

INSTANTIATE_TEST_SUITE_P(Rows, ShaderTransPS1Rows, ::testing::ValuesIn(kRows),
                         RowTestName<PS1Row>);

// r6 and r7 lie outside the ps_1_1 register file, so reads and writes of both go to one shared
// temporary. With another for r0 the total is two, however long the program is; a temporary per
// access would reach thousands. The stream is 1 + 3 * 10000 + 1 = 30002 words.
TEST(ShaderTransPS1, TenThousandOutOfFileReadsUseOneTemporary)
{
   std::vector<uint32_t> tokens = {V11};
   for (int i = 0; i < 10000; i++) {
      tokens.insert(tokens.end(), {0x00000001, 0x800F0006, 0x80E40007});   // mov r6, r7
   }
   tokens.push_back(0x0000FFFF);
   FFPKey key;
   memset(&key, 0, sizeof key);
   Sm1Program p;
   ASSERT_TRUE(ShaderTransPS_TranslatePS1(p.b, &key, (uint32_t)tokens.size(), tokens.data(), NULL));
   EXPECT_LE(p.b->tempCount, 2u);
   EXPECT_FALSE(p.Finish().empty());
}

// Every def writes c0 again, but with a new set of values, so the builder needs a new immediate
// each time until its table is full. The translator then has to return false instead of running
// over the table.
TEST(ShaderTransPS1, ThousandsOfDistinctDefsEndWithFalseAtTheImmediateLimit)
{
   std::vector<uint32_t> tokens = {V11};
   for (int i = 0; i < 5000; i++) {
      // Dividing by a power of two is exact in float, so no two steps round to the same value. The
      // largest is 4999 / 8192, about 0.61, inside the -1..1 clamp of def, which would otherwise
      // fold large values into one immediate.
      const float base = (float)i / 8192.0f;
      tokens.insert(tokens.end(), {0x00000051, 0xA00F0000, F(base), F(-base), F(base / 2),
                                   F(-base / 2)});
   }
   tokens.push_back(0x0000FFFF);
   FFPKey key;
   memset(&key, 0, sizeof key);
   Sm1Program p;
   EXPECT_FALSE(ShaderTransPS_TranslatePS1(p.b, &key, (uint32_t)tokens.size(), tokens.data(),
                                           NULL));
}

} // namespace
