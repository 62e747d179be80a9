/* The texture-stage analysis the key build uses: stages in use and texture-coordinate mask. */
#include <gtest/gtest.h>

#include <string.h>

#include "stateFFPKey.h"

namespace {

// The inputs the analysis is tested with. A textureKind of 0 means that no texture is bound to the
// stage.
struct Stage {
   uint32_t colorOp, colorArg1, colorArg2, alphaOp, alphaArg1;
   uint32_t textureKind;
};

/* Lays out a pixel part with these stages; stages past the list are disabled. */
void
PixelPart(uint8_t *pixel, std::initializer_list<Stage> stages)
{
   // The pixel part is 240 bytes, so the caller's buffer must hold at least that many.
   memset(pixel, 0, 240);
   uint64_t bits = 0;
   for (uint32_t s = 0; s < 8; s++) {
      uint64_t r = 1;   /* DISABLE */
      if (s < stages.size()) {
         const Stage &st = stages.begin()[s];
         r = st.colorOp | (uint64_t)st.colorArg1 << 11 | (uint64_t)st.colorArg2 << 17 |
             (uint64_t)st.alphaOp << 23 | (uint64_t)st.alphaArg1 << 38;
         // Three bits per stage from bit 5 on: kind 3 at stage 7 becomes 3 << 26.
         bits |= (uint64_t)st.textureKind << (5 + 3 * s);
      }
      // The records start at byte 20, so stage 7 occupies bytes 76 to 83. Copying bytes avoids an
      // unaligned 64-bit store.
      memcpy(pixel + 20 + 8 * s, &r, 8);
   }
   // Written after the loop, once the kinds of the listed stages have been collected.
   memcpy(pixel, &bits, 8);
}

enum { DISABLE = 1, SELECTARG1 = 2, MODULATE = 4, DOTPRODUCT3 = 15, PREMODULATE = 19 };
enum { TFACTOR = 1, DIFFUSE = 3, TEXTURE = 4 };

// count is the length of the chain up to the first stage that ends it; mask has bit s set when
// stage s samples its texture.
struct Row {
   const char *name;
   std::initializer_list<Stage> stages;
   uint32_t count;
   uint8_t mask;
};

TEST(StateFFPTransTSS, StagesInUseAndCoordinateMask)
{
   // In the premodulate row neither stage names TEXTURE, yet stage 1 must sample, which gives 1 <<
   // 1 = 0x2. In the last row only stage 7 does, which gives 1 << 7 = 0x80.
   const Row rows[] = {
      {"everything disabled", {}, 0, 0},
      {"texture times diffuse", {{MODULATE, TEXTURE, DIFFUSE, SELECTARG1, DIFFUSE, 1}}, 1, 0x1},
      {"diffuse only", {{SELECTARG1, DIFFUSE, 0, SELECTARG1, DIFFUSE, 0}}, 1, 0},
      {"texture argument without a texture ends the chain",
       {{MODULATE, TEXTURE, DIFFUSE, SELECTARG1, DIFFUSE, 0}}, 0, 0},
      {"premodulate makes the next stage sample",
       {{PREMODULATE, DIFFUSE, 0, SELECTARG1, DIFFUSE, 0},
        {SELECTARG1, DIFFUSE, 0, SELECTARG1, DIFFUSE, 0}},
       2, 0x2},
      {"alpha reads the texture", {{SELECTARG1, DIFFUSE, 0, SELECTARG1, TEXTURE, 2}}, 1, 0x1},
      {"a dot product fills alpha, so alpha arguments do not count",
       {{DOTPRODUCT3, DIFFUSE, TFACTOR, SELECTARG1, TEXTURE, 0}}, 1, 0},
      {"all eight stages",
       {{SELECTARG1, DIFFUSE, 0, 2, 3, 0}, {SELECTARG1, DIFFUSE, 0, 2, 3, 0},
        {SELECTARG1, DIFFUSE, 0, 2, 3, 0}, {SELECTARG1, DIFFUSE, 0, 2, 3, 0},
        {SELECTARG1, DIFFUSE, 0, 2, 3, 0}, {SELECTARG1, DIFFUSE, 0, 2, 3, 0},
        {SELECTARG1, DIFFUSE, 0, 2, 3, 0}, {MODULATE, TEXTURE, DIFFUSE, 2, 3, 3}},
       8, 0x80},
   };
   uint8_t pixel[240];
   for (const Row &r : rows) {
      PixelPart(pixel, r.stages);
      // Starts at a value no row expects, so an expected 0 has to be written by the call.
      uint32_t count = 99;
      EXPECT_EQ(StateFFPTransTSS_KeyPart(pixel, &count), r.mask) << r.name;
      EXPECT_EQ(count, r.count) << r.name;
   }
}

TEST(StateFFPTransTSS, OperationTable)
{
   // Reused for three operations: 13 multiplies and scales by 4, 15 fills alpha from arguments
   // reduced by a half, and 30 falls back to argument 1.
   FFPOpDescription d;
   StateFFPTransTSS_DescribeOp(13, &d);
   EXPECT_EQ(d.inst, FFP_INST_MUL);
   EXPECT_EQ(d.scale, 4);
   StateFFPTransTSS_DescribeOp(15, &d);
   EXPECT_TRUE(d.fillsAlpha);
   EXPECT_TRUE(d.operands[0].subtractHalf);
   StateFFPTransTSS_DescribeOp(30, &d);
   EXPECT_EQ(d.inst, FFP_INST_MOV) << "unknown operations select argument 1";
   EXPECT_EQ(d.operands[0].selector, FFP_ARG1);
}

TEST(StateFFPTransTSSDeathTest, UnknownSelectorIsABrokenInvariant)
{
   uint8_t record[8] = {};
   // The line number in the message is matched by a pattern, so edits to the translator do not
   // break the test.
   EXPECT_DEATH(StateFFPTransTSS_ArgValue(9, record, false),
                "NOT_REACHED qel/lib/stateFFP/stateFFPTransTSS:[0-9]+");
}

}  // namespace
