/*
 * stateFFPTransTSS.cpp --
 *
 *    Texture-stage analysis of the fixed-function pixel stage: which
 *    stages are in use, which read their texture, and what each colour
 *    and alpha operation computes. The key build uses it for the
 *    texture-coordinate mask and stage count.
 */
#include "stateFFPKey.h"

#include <string.h>

#include "vm_assert.h"

namespace {

// Source codes found in the low four bits of a stage argument.
enum {
   TA_TFACTOR = 1,
   TA_PREVIOUS = 2,
   TA_DIFFUSE = 3,
   TA_TEXTURE = 4,
};

enum {
   TC_DISABLE = 1,
   TC_SELECTARG1 = 2,
   TC_SELECTARG2 = 3,
};

// Records are eight bytes each and start at byte 20, so stage 2 occupies bytes 36 to 43. The copy
// through memcpy avoids relying on the alignment of pixelPart.
uint64_t
StateFFPTSSRecord(const uint8_t *pixelPart, uint32_t stage)
{
   uint64_t r;
   memcpy(&r, pixelPart + 20 + 8 * stage, sizeof r);
   return r;
}

// Three bits per stage, starting at bit 5 of the first eight bytes; stage 7 uses bits 26 to 28.
// StateFFPTransTSS_StageActive treats zero as no texture.
uint32_t
StateFFPTSSTextureKind(const uint8_t *pixelPart, uint32_t stage)
{
   uint64_t bits;
   memcpy(&bits, pixelPart, sizeof bits);
   return (uint32_t)(bits >> (5 + 3 * stage)) & 7;
}

// Entries of ops beyond count are zero-filled and carry no meaning, so readers must stop at count.
struct OpRow {
   uint8_t inst;
   uint8_t scale;
   uint8_t count;
   /* selector, subtract half, one minus, replicate alpha */
   uint8_t ops[3][4];
   // Set when the colour operation also supplies alpha; the stage's own alpha operation is then
   // ignored.
   uint8_t fillsAlpha;
   uint8_t premodulates;
   uint8_t colorOnly;
   uint8_t endsChain;
};

#define A1 {FFP_ARG1, 0, 0, 0}
#define A2 {FFP_ARG2, 0, 0, 0}
#define A0 {FFP_ARG0, 0, 0, 0}

// Indexed by operation code, so rows must keep their order. Operands stand in instruction order:
// the blend factor comes first for LRP, and MAD is first * second + third. Row 16 with arg1 0.3,
// arg2 0.8 and texture alpha 0.25 describes 0.8 * 0.75 + 0.3 = 0.9.
const OpRow kOps[27] = {
   /* 0 */ {FFP_INST_MOV, 1, 1, {A1}, 0, 0, 0, 0},
   /* 1 DISABLE */ {FFP_INST_NONE, 1, 0, {}, 0, 0, 0, 1},
   /* 2 SELECTARG1 */ {FFP_INST_MOV, 1, 1, {A1}, 0, 0, 0, 0},
   /* 3 SELECTARG2 */ {FFP_INST_MOV, 1, 1, {A2}, 0, 0, 0, 0},
   /* 4 MODULATE */ {FFP_INST_MUL, 1, 2, {A1, A2}, 0, 0, 0, 0},
   /* 5 ADD */ {FFP_INST_ADD, 1, 2, {A1, A2}, 0, 0, 0, 0},
   /* 6 ADDSIGNED */ {FFP_INST_ADD, 1, 2, {A1, {FFP_ARG2, 1, 0, 0}}, 0, 0, 0, 0},
   /* 7 SUBTRACT: the negation is the instruction's, not an argument modifier */
   {FFP_INST_ADD, 1, 2, {A1, A2}, 0, 0, 0, 0},
   /* 8 BLENDTEXTUREALPHA */
   {FFP_INST_LRP, 1, 3, {{FFP_ARG_TEXTURE, 0, 0, 1}, A1, A2}, 0, 0, 0, 0},
   /* 9 BLENDDIFFUSEALPHA */
   {FFP_INST_LRP, 1, 3, {{FFP_ARG_DIFFUSE, 0, 0, 1}, A1, A2}, 0, 0, 0, 0},
   /* 10 BLENDCURRENTALPHA */
   {FFP_INST_LRP, 1, 3, {{FFP_ARG_CURRENT, 0, 0, 1}, A1, A2}, 0, 0, 0, 0},
   /* 11 BLENDFACTORALPHA */
   {FFP_INST_LRP, 1, 3, {{FFP_ARG_TFACTOR, 0, 0, 1}, A1, A2}, 0, 0, 0, 0},
   /* 12 MODULATE2X */ {FFP_INST_MUL, 2, 2, {A1, A2}, 0, 0, 0, 0},
   /* 13 MODULATE4X */ {FFP_INST_MUL, 4, 2, {A1, A2}, 0, 0, 0, 0},
   /* 14 DSDT */ {FFP_INST_BUMP, 1, 1, {{FFP_ARG_TEXTURE, 0, 0, 0}}, 0, 0, 1, 0},
   /* 15 DOTPRODUCT3 */
   {FFP_INST_DP3, 4, 2, {{FFP_ARG1, 1, 0, 0}, {FFP_ARG2, 1, 0, 0}}, 1, 0, 0, 0},
   /* 16 BLENDTEXTUREALPHAPM */
   {FFP_INST_MAD, 1, 3, {A2, {FFP_ARG_TEXTURE, 0, 1, 1}, A1}, 0, 0, 0, 0},
   /* 17 ADDSIGNED2X */ {FFP_INST_ADD, 2, 2, {A1, {FFP_ARG2, 1, 0, 0}}, 0, 0, 0, 0},
   /* 18 ADDSMOOTH */ {FFP_INST_MAD, 1, 3, {A2, {FFP_ARG1, 0, 1, 0}, A1}, 0, 0, 0, 0},
   /* 19 PREMODULATE */ {FFP_INST_MOV, 1, 1, {A1}, 0, 1, 0, 0},
   /* 20 MODULATEALPHA_ADDCOLOR */
   {FFP_INST_MAD, 1, 3, {{FFP_ARG1, 0, 0, 1}, A2, A1}, 0, 0, 0, 0},
   /* 21 MODULATECOLOR_ADDALPHA */
   {FFP_INST_MAD, 1, 3, {A1, A2, {FFP_ARG1, 0, 0, 1}}, 0, 0, 0, 0},
   /* 22 MODULATEINVALPHA_ADDCOLOR */
   {FFP_INST_MAD, 1, 3, {{FFP_ARG1, 0, 1, 1}, A2, A1}, 0, 0, 0, 0},
   /* 23 MODULATEINVCOLOR_ADDALPHA */
   {FFP_INST_MAD, 1, 3, {{FFP_ARG1, 0, 1, 0}, A2, {FFP_ARG1, 0, 0, 1}}, 0, 0, 0, 0},
   /* 24 BUMPENVMAPLUMINANCE */
   {FFP_INST_BUMP_LUMINANCE, 1, 1, {{FFP_ARG_TEXTURE, 0, 0, 0}}, 0, 0, 1, 0},
   /* 25 MULTIPLYADD */ {FFP_INST_MAD, 1, 3, {A1, A2, A0}, 0, 0, 0, 0},
   /* 26 LERP */ {FFP_INST_LRP, 1, 3, {A0, A1, A2}, 0, 0, 0, 0},
};

#undef A0
#undef A1
#undef A2

} // namespace

void
StateFFPTransTSS_DescribeOp(uint32_t op, FFPOpDescription *out)
{
   // The operation field has five bits, so codes 27 to 31 can occur. They fall back to row 0, a
   // plain move of arg1, instead of reading past the table.
   const OpRow &row = kOps[op < 27 ? op : 0];
   memset(out, 0, sizeof *out);
   out->inst = row.inst;
   out->scale = row.scale;
   out->operandCount = row.count;
   for (uint32_t i = 0; i < 3; i++) {
      out->operands[i].selector = row.ops[i][0];
      out->operands[i].subtractHalf = row.ops[i][1];
      out->operands[i].oneMinus = row.ops[i][2];
      out->operands[i].replicateAlpha = row.ops[i][3];
   }
   out->fillsAlpha = row.fillsAlpha;
   out->premodulates = row.premodulates;
   out->colorOnly = row.colorOnly;
   out->endsChain = row.endsChain;
}

// Turns a selector from the operation table into the source it stands for in this stage. Selectors
// for the three arguments look up the record, while the others name a fixed source whatever the
// record holds.
uint32_t
StateFFPTransTSS_ArgValue(uint32_t selector, const uint8_t *stageRecord, bool alpha)
{
   uint64_t r;
   memcpy(&r, stageRecord, sizeof r);
   static const uint32_t colorShift[3] = {5, 11, 17};
   static const uint32_t alphaShift[3] = {32, 38, 44};
   switch (selector) {
   case FFP_ARG0:
   case FFP_ARG1:
   case FFP_ARG2:
      // The selector doubles as the index into the shift tables. Arg1 sits in bits 11 to 16 for
      // colour and 38 to 43 for alpha. Two bits above the source code are returned as well, so
      // callers mask with 0xF before comparing.
      return (uint32_t)(r >> (alpha ? alphaShift[selector] : colorShift[selector])) & 0x3F;
   case FFP_ARG_TEXTURE:
      return TA_TEXTURE;
   case FFP_ARG_DIFFUSE:
      return TA_DIFFUSE;
   case FFP_ARG_TFACTOR:
      return TA_TFACTOR;
   case FFP_ARG_CURRENT:
      return TA_PREVIOUS;
   default:
      NOT_REACHED();
   }
}

// Decides from the colour operation alone; the alpha operation and arg0 are not consulted.
bool
StateFFPTransTSS_StageActive(const uint8_t *pixelPart, uint32_t stage)
{
   uint64_t r = StateFFPTSSRecord(pixelPart, stage);
   uint32_t op = (uint32_t)r & 0x1F;
   uint32_t arg1 = (uint32_t)(r >> 11) & 0xF;
   uint32_t arg2 = (uint32_t)(r >> 17) & 0xF;
   if (op == TC_DISABLE) {
      return false;
   }
   // With a texture kind set, any operation but DISABLE makes the stage active. The checks below
   // matter only for a stage without one.
   if (StateFFPTSSTextureKind(pixelPart, stage) != 0) {
      return true;
   }
   // An argument naming the missing texture rules the stage out only if the operation uses it, and
   // SELECTARG2 ignores arg1. MODULATE of diffuse with texture passes this check but fails on arg2
   // at the end.
   if (op != TC_SELECTARG2 && arg1 == TA_TEXTURE) {
      return false;
   }
   if (op == TC_SELECTARG1) {
      return true;
   }
   return arg2 != TA_TEXTURE;
}

// Describes both operations of a stage and whether it samples its texture. The result is true for
// every input, so it says nothing about whether the stage is active.
bool
StateFFPTransTSS_StageInfo(FFPStageInfo *out, const uint8_t *pixelPart, uint32_t stage)
{
   const uint8_t *record = pixelPart + 20 + 8 * stage;
   uint64_t r = StateFFPTSSRecord(pixelPart, stage);
   memset(out, 0, sizeof *out);
   StateFFPTransTSS_DescribeOp((uint32_t)r & 0x1F, &out->color);
   // When the colour operation fills alpha, the alpha description keeps the zeros from the memset,
   // with an operand count of 0.
   if (!out->color.fillsAlpha) {
      StateFFPTransTSS_DescribeOp((uint32_t)(r >> 23) & 0x1F, &out->alpha);
   }
   // Looks only at operands the operation really uses, so a texture named in an ignored argument
   // does not count. An operation such as BLENDTEXTUREALPHA counts even if neither argument names
   // the texture, because its selector does.
   for (uint32_t i = 0; i < out->color.operandCount; i++) {
      if ((StateFFPTransTSS_ArgValue(out->color.operands[i].selector, record, false) & 0xF) ==
          TA_TEXTURE) {
         out->readsTexture = true;
      }
   }
   if (!out->readsTexture && !out->color.fillsAlpha) {
      for (uint32_t i = 0; i < out->alpha.operandCount; i++) {
         if ((StateFFPTransTSS_ArgValue(out->alpha.operands[i].selector, record, true) &
              0xF) == TA_TEXTURE) {
            out->readsTexture = true;
         }
      }
   }
   // The result is a channel mask: 7 for the three colour channels, 8 for alpha.
   if (out->color.premodulates) {
      out->premodulate |= 7;
   }
   if (!out->color.fillsAlpha && out->alpha.premodulates) {
      out->premodulate |= 8;
   }
   return true;
}

// Walks the stages from 0 and stops at the first inactive one, so later stages are left out even
// if they are set up. The mask has a bit for each stage that needs texture coordinates.
uint8_t
StateFFPTransTSS_KeyPart(const uint8_t *pixelPart, uint32_t *stageCount)
{
   uint8_t mask = 0;
   uint32_t previousPremodulate = 0;
   uint32_t s = 0;
   for (; s < 8 && StateFFPTransTSS_StageActive(pixelPart, s); s++) {
      FFPStageInfo info;
      StateFFPTransTSS_StageInfo(&info, pixelPart, s);
      // A stage right after a premodulating one is marked even if it reads no texture itself. If
      // stage 0 premodulates without sampling and stage 1 is the last active stage, the mask is
      // 0x02 and the count is 2.
      if (info.readsTexture || previousPremodulate != 0) {
         mask |= (uint8_t)(1u << s);
      }
      // Replaced on every pass, so premodulation reaches only the next stage.
      previousPremodulate = info.premodulate;
   }
   *stageCount = s;
   return mask;
}
