/*
 * stateFFPPixel.cpp --
 *
 *    The texture-stage pixel program: with no guest pixel shader bound, the
 *    texture stages of the key become a fragment program. Each stage in use
 *    samples its texture when it reads it, runs its colour and alpha
 *    operations into one running current register, and hands bump offsets
 *    or a premodulated value on to the next stage; the shared pixel tail
 *    (alpha test, specular and fog, sRGB) follows, then colour output 0.
 */
#include "stateFFPProgram.h"

#include <string.h>

#include "shaderTransSM1.h"
#include "shim3D.h"
#include "vm_assert.h"

namespace {

enum {
   TSS_OP_TEXLD = 66,   /* the guest texld, as the sampling helper takes it */
};

enum {
   TSS_SRC_TFACTOR = 1,
   TSS_SRC_PREVIOUS = 2,
   TSS_SRC_DIFFUSE = 3,
   TSS_SRC_TEXTURE = 4,
   TSS_SRC_SPECULAR = 5,
   TSS_SRC_CONSTANT = 6,
};

#define TSS_ARG_REPLICATE_ALPHA 0x10u
#define TSS_ARG_ONE_MINUS 0x20u
#define TSS_OP_SUBTRACT 7u
#define TSS_NO_REGISTER 255u

/* Pixel-part offsets of the varying registers under an explicit layout. */
#define TSS_COLOR_REGISTERS 216
#define TSS_COORD_REGISTERS 218

typedef struct TSSGenerator {
   UrgoEmitContext *ctx;
   const FFPKey *key;
   const uint8_t *pixelPart;
   bool explicitVaryingLayout;
   bool fixupBumpFormats;
   uint32_t colorInterpolation;
   UrgoOperand current;
   bool haveCurrent;
   uint32_t written;          /* components of current written by earlier operations */
   uint32_t writing;          /* components the running operation writes */
   UrgoOperand texel;
   bool haveTexel;
   /* Left by a bump stage for the next one. */
   UrgoOperand bump;
   bool haveBump;
   UrgoOperand luminance;
   bool haveLuminance;
   UrgoOperand premodulated;
   bool havePremodulated;
} TSSGenerator;

UrgoOperand
TSSMasked(UrgoOperand op, uint32_t mask)
{
   op.writeMask = mask;
   return op;
}

UrgoOperand
TSSReplicate(UrgoOperand op, uint32_t slot)
{
   uint32_t c = (op.swizzle >> (2 * slot)) & 3;
   op.swizzle = URGO_SWIZZLE(c, c, c, c);
   return op;
}

UrgoOperand
TSSSwizzled(UrgoOperand op, uint32_t swizzle)
{
   op.swizzle = swizzle;
   return op;
}

UrgoOperand
TSSNegated(UrgoOperand op)
{
   op.negate ^= 1;
   return op;
}

UrgoOperand
TSSFloat(UrgoEmitContext *ctx, float value)
{
   return UrgoEmit_ImmFloat(ctx, &value, 1);
}

UrgoOperand
TSSNewTemp(UrgoEmitContext *ctx)
{
   return UrgoEmit_Temp(UrgoEmit_AllocTemps(ctx, 1));
}

void
TSSEmit(UrgoEmitContext *ctx, uint32_t opcode, UrgoOperand dst, uint32_t nsrc,
        const UrgoOperand *src)
{
   UrgoEmit_Inst(ctx, opcode, 1, &dst, nsrc, src, UrgoInstExtras{});
}

UrgoOperand
TSSVarying(TSSGenerator *g, uint32_t registerByte, uint32_t semantic, uint32_t index,
           uint32_t interpolation)
{
   if (!g->explicitVaryingLayout) {
      return UrgoEmit_InputNext(g->ctx, semantic, index, interpolation, 0xF);
   }
   uint32_t reg = g->pixelPart[registerByte];
   if (reg == TSS_NO_REGISTER) {
      /* The vertex program writes nothing there: read what D3D gives unwritten. */
      static const float kUnwritten[4] = {0.0f, 0.0f, 0.0f, 1.0f};
      return UrgoEmit_ImmFloat(g->ctx, kUnwritten, 4);
   }
   return UrgoEmit_Input(g->ctx, semantic, index, reg, interpolation, 0xF);
}

UrgoOperand
StateFFPTransTSS_ColorInput(TSSGenerator *g, uint32_t index)
{
   return TSSVarying(g, TSS_COLOR_REGISTERS + index, URGO_SEM_COLOR, index,
                     g->colorInterpolation);
}

/* CURRENT for the components m: nothing written yet reads the diffuse colour. */
UrgoOperand
StateFFPTransTSS_CurrentValue(TSSGenerator *g, uint32_t mask, uint32_t premodulatedMask)
{
   if (g->havePremodulated && (mask & premodulatedMask) != 0) {
      return g->premodulated;
   }
   if (g->haveCurrent && (mask & g->written) != 0) {
      return g->current;
   }
   return StateFFPTransTSS_ColorInput(g, 0);
}

UrgoOperand
StateFFPTransTSS_CurrentDest(TSSGenerator *g, uint32_t mask)
{
   if (!g->haveCurrent) {
      g->current = TSSNewTemp(g->ctx);
      g->haveCurrent = true;
   }
   return TSSMasked(g->current, mask);
}

void
StateFFPTransTSS_ReleaseTemp(TSSGenerator *g, UrgoOperand *temp, bool *held)
{
   if (*held) {
      UrgoEmit_FreeTemp(g->ctx, *temp);
      *held = false;
   }
}

/* The matrix-transformed offset (and luminance) that the next stage samples with. */
void
TSSEmitBump(TSSGenerator *g, const FFPOpDescription *desc, uint32_t stage)
{
   UrgoEmitContext *ctx = g->ctx;
   VERIFY(g->haveTexel);
   UrgoOperand t = g->texel;
   UrgoOperand m = UrgoEmit_CombinerRef(ctx, COMBINER_BUMPENVMAT, stage);
   UrgoOperand b = TSSNewTemp(ctx);
   UrgoOperand mul[2] = {m, TSSReplicate(t, 0)};
   TSSEmit(ctx, URGO_OP_MUL, TSSMasked(b, 0x3), 2, mul);
   UrgoOperand mad[3] = {TSSSwizzled(m, URGO_SWIZZLE(2, 3, 2, 3)), TSSReplicate(t, 1), b};
   TSSEmit(ctx, URGO_OP_MAD, TSSMasked(b, 0x3), 3, mad);
   UrgoOperand zero = TSSFloat(ctx, 0.0f);
   TSSEmit(ctx, URGO_OP_MOV, TSSMasked(b, 0xC), 1, &zero);
   g->bump = b;
   g->haveBump = true;
   if (desc->inst == FFP_INST_BUMP_LUMINANCE) {
      UrgoOperand l = UrgoEmit_CombinerRef(ctx, COMBINER_BUMPENVL, stage);
      UrgoOperand lum = TSSNewTemp(ctx);
      UrgoOperand lmad[3] = {TSSReplicate(l, 0), TSSReplicate(t, 2), TSSReplicate(l, 1)};
      UrgoOperand dst = TSSMasked(lum, 0x1);
      dst.saturate = 1;
      TSSEmit(ctx, URGO_OP_MAD, dst, 3, lmad);
      g->luminance = lum;
      g->haveLuminance = true;
   }
}

/*
 * One operand of an operation: its source, then the argument's own
 * modifiers, then the operation's. Temporaries made for modifiers are
 * appended to temps for release after the instruction.
 */
bool
TSSOperand(TSSGenerator *g, const FFPOperand *operand, const uint8_t *record, uint32_t stage,
           bool alpha, uint32_t componentMask, uint32_t premodulatedMask, UrgoOperand *out,
           UrgoOperand *temps, uint32_t *tempCount)
{
   UrgoEmitContext *ctx = g->ctx;
   uint32_t value = StateFFPTransTSS_ArgValue(operand->selector, record, alpha);
   uint32_t mask = componentMask;
   if ((value & TSS_ARG_REPLICATE_ALPHA) || operand->replicateAlpha) {
      mask = 0x8;
   }
   UrgoOperand x;
   switch (value & 0xF) {
   case TSS_SRC_TFACTOR:
      x = UrgoEmit_DerivedRef(ctx, DERIVED_TEXTUREFACTOR);
      break;
   case TSS_SRC_PREVIOUS:
      x = StateFFPTransTSS_CurrentValue(g, mask, premodulatedMask);
      break;
   case TSS_SRC_DIFFUSE:
      x = StateFFPTransTSS_ColorInput(g, 0);
      break;
   case TSS_SRC_TEXTURE:
      VERIFY(g->haveTexel);
      x = g->texel;
      break;
   case TSS_SRC_SPECULAR:
      x = StateFFPTransTSS_ColorInput(g, 1);
      break;
   case TSS_SRC_CONSTANT:
      x = UrgoEmit_CombinerRef(ctx, COMBINER_CONSTANT, stage);
      break;
   default:
      return false;
   }

   if (value & TSS_ARG_REPLICATE_ALPHA) {
      x = TSSReplicate(x, 3);
   }
   if (value & TSS_ARG_ONE_MINUS) {
      UrgoOperand t = TSSNewTemp(ctx);
      UrgoOperand add[2] = {TSSFloat(ctx, 1.0f), TSSNegated(x)};
      TSSEmit(ctx, URGO_OP_ADD, t, 2, add);
      temps[(*tempCount)++] = t;
      x = t;
   }
   if (operand->subtractHalf) {
      UrgoOperand t = TSSNewTemp(ctx);
      UrgoOperand add[2] = {x, TSSFloat(ctx, -0.5f)};
      TSSEmit(ctx, URGO_OP_ADD, t, 2, add);
      temps[(*tempCount)++] = t;
      x = t;
   }
   if (operand->oneMinus) {
      UrgoOperand t = TSSNewTemp(ctx);
      UrgoOperand add[2] = {TSSFloat(ctx, 1.0f), TSSNegated(x)};
      TSSEmit(ctx, URGO_OP_ADD, t, 2, add);
      temps[(*tempCount)++] = t;
      x = t;
   }
   if (operand->replicateAlpha) {
      x = TSSReplicate(x, 3);
   }
   *out = x;
   return true;
}

bool
StateFFPTransTSS_StageOp(TSSGenerator *g, const FFPOpDescription *desc, const uint8_t *pixelPart,
                         uint32_t stage, bool alpha, uint32_t premodulatedMask)
{
   UrgoEmitContext *ctx = g->ctx;
   const uint8_t *record = pixelPart + 20 + 8 * stage;
   switch (desc->inst) {
   case FFP_INST_NONE:
      return true;
   case FFP_INST_BUMP:
   case FFP_INST_BUMP_LUMINANCE:
      if (!alpha) {
         TSSEmitBump(g, desc, stage);
      }
      return true;
   case FFP_INST_MOV:
   case FFP_INST_MUL:
   case FFP_INST_ADD:
   case FFP_INST_LRP:
   case FFP_INST_MAD:
   case FFP_INST_DP3:
      break;
   default:
      NOT_REACHED();
   }

   uint32_t outMask = desc->fillsAlpha ? 0xF : alpha ? 0x8 : 0x7;
   uint32_t componentMask = desc->inst == FFP_INST_DP3 ? 0x7 : outMask;
   g->writing = outMask;

   UrgoOperand srcs[3];
   UrgoOperand temps[9];
   uint32_t tempCount = 0;
   bool ok = true;
   for (uint32_t i = 0; i < desc->operandCount && ok; i++) {
      ok = TSSOperand(g, &desc->operands[i], record, stage, alpha, componentMask,
                      premodulatedMask, &srcs[i], temps, &tempCount);
   }
   if (ok) {
      uint64_t r;
      memcpy(&r, record, sizeof r);
      uint32_t op = alpha ? (uint32_t)(r >> 23) & 0x1F : (uint32_t)r & 0x1F;
      if (op == TSS_OP_SUBTRACT) {
         srcs[1] = TSSNegated(srcs[1]);
      }
      static const uint32_t kOpcodes[] = {
         0, URGO_OP_MOV, URGO_OP_MUL, URGO_OP_ADD, URGO_OP_LRP, URGO_OP_MAD, URGO_OP_DP3,
      };
      UrgoOperand dst = StateFFPTransTSS_CurrentDest(g, outMask);
      if (desc->scale <= 1) {
         dst.saturate = 1;
         TSSEmit(ctx, kOpcodes[desc->inst], dst, desc->operandCount, srcs);
      } else {
         /* Scale after the operation, then clamp: MODULATE4X of 0.5 and 0.75 is 1. */
         TSSEmit(ctx, kOpcodes[desc->inst], dst, desc->operandCount, srcs);
         UrgoOperand mul[2] = {g->current, TSSFloat(ctx, (float)desc->scale)};
         dst.saturate = 1;
         TSSEmit(ctx, URGO_OP_MUL, dst, 2, mul);
      }
      g->written |= outMask;
   }
   for (uint32_t i = 0; i < tempCount; i++) {
      UrgoEmit_FreeTemp(ctx, temps[i]);
   }
   g->writing = 0;
   return ok;
}

uint32_t
TSSDimension(uint32_t kind)
{
   switch (kind) {
   case 2:
      return URGO_DIM_3D;
   case 3:
      return URGO_DIM_CUBE;
   default:
      return URGO_DIM_2D;
   }
}

/* Samples stage s into a fresh texel register, with what the stage before it left. */
void
TSSSampleStage(TSSGenerator *g, uint32_t stage, uint32_t previousPremodulate)
{
   UrgoEmitContext *ctx = g->ctx;
   uint32_t kind = StateFFPKey_SamplerKind(g->key, stage);
   bool comparison = kind == 4;
   g->texel = TSSNewTemp(ctx);
   g->haveTexel = true;

   UrgoOperand coord = TSSVarying(g, TSS_COORD_REGISTERS + stage, URGO_SEM_GENERIC, stage,
                                  URGO_INTERP_PERSPECTIVE);
   bool projective = ((StateFFPKey_ProjectedStages(g->key) >> stage) & 1) != 0;
   UrgoOperand divided;
   bool haveDivided = false;
   if (g->haveBump) {
      /* The offset applies to the projected coordinate, so divide first. */
      if (projective) {
         divided = TSSNewTemp(ctx);
         haveDivided = true;
         UrgoOperand w = TSSReplicate(coord, 3);
         TSSEmit(ctx, URGO_OP_RCP, TSSMasked(divided, 0x8), 1, &w);
         UrgoOperand mul[2] = {coord, TSSReplicate(divided, 3)};
         TSSEmit(ctx, URGO_OP_MUL, divided, 2, mul);
         coord = divided;
         projective = false;
      }
      UrgoOperand add[2] = {g->bump, coord};
      TSSEmit(ctx, URGO_OP_ADD, g->bump, 2, add);
      coord = g->bump;
   }

   UrgoOperand srcs[2] = {coord, UrgoEmit_Sampler(ctx, stage, comparison ? 1 : 0)};
   ShaderTransInst_TexSample(ctx, TSS_OP_TEXLD, projective ? 1 : 0, TSSDimension(kind),
                             comparison, &g->key->samplers[stage], g->texel, srcs);
   if (haveDivided) {
      UrgoEmit_FreeTemp(ctx, divided);
   }

   const FFPSamplerKey *sampler = &g->key->samplers[stage];
   if (sampler->colorKeyEnable && sampler->surfaceFormat != 0) {
      StateFFPKey_EmitColorKeyTest(ctx, sampler->surfaceFormat, g->texel,
                                   UrgoEmit_CombinerRef(ctx, COMBINER_COLORKEY, stage));
   }
   if (g->haveLuminance) {
      UrgoOperand mul[2] = {g->texel, TSSReplicate(g->luminance, 0)};
      TSSEmit(ctx, URGO_OP_MUL, g->texel, 2, mul);
   }
   if (previousPremodulate != 0) {
      UrgoOperand m = TSSNewTemp(ctx);
      UrgoOperand mul[2] = {g->texel,
                            StateFFPTransTSS_CurrentValue(g, previousPremodulate, 0)};
      TSSEmit(ctx, URGO_OP_MUL, m, 2, mul);
      g->premodulated = m;
      g->havePremodulated = true;
   }
}

} // namespace

bool
StateFFPTransTSS_Build(UrgoEmitContext *ctx, const FFPKey *key, const uint8_t *pixelPart,
                       const Shim3DCaps *caps)
{
   TSSGenerator g;
   memset(&g, 0, sizeof g);
   g.ctx = ctx;
   g.key = key;
   g.pixelPart = pixelPart;
   g.explicitVaryingLayout = caps->explicitVaryingLayout != 0;
   g.fixupBumpFormats = caps->fixupBumpFormats != 0;
   g.colorInterpolation = key->flatShade ? URGO_INTERP_CONSTANT : URGO_INTERP_PERSPECTIVE_CENTROID;

   uint32_t stageCount = 0;
   StateFFPTransTSS_KeyPart(pixelPart, &stageCount);
   uint32_t previousPremodulate = 0;
   bool ok = true;
   for (uint32_t s = 0; s < stageCount && ok; s++) {
      FFPStageInfo info;
      StateFFPTransTSS_StageInfo(&info, pixelPart, s);
      if (info.readsTexture || previousPremodulate != 0) {
         TSSSampleStage(&g, s, previousPremodulate);
      }
      /* What this stage's bump operation leaves is for the next stage only. */
      UrgoOperand previousBump = g.bump, previousLuminance = g.luminance;
      bool hadBump = g.haveBump, hadLuminance = g.haveLuminance;
      g.haveBump = g.haveLuminance = false;

      ok = StateFFPTransTSS_StageOp(&g, &info.color, pixelPart, s, false, previousPremodulate);
      if (ok && !info.color.fillsAlpha) {
         ok = StateFFPTransTSS_StageOp(&g, &info.alpha, pixelPart, s, true,
                                       previousPremodulate);
      }
      StateFFPTransTSS_ReleaseTemp(&g, &g.premodulated, &g.havePremodulated);
      StateFFPTransTSS_ReleaseTemp(&g, &g.texel, &g.haveTexel);
      StateFFPTransTSS_ReleaseTemp(&g, &previousBump, &hadBump);
      StateFFPTransTSS_ReleaseTemp(&g, &previousLuminance, &hadLuminance);
      previousPremodulate = info.premodulate;
   }
   StateFFPTransTSS_ReleaseTemp(&g, &g.bump, &g.haveBump);
   StateFFPTransTSS_ReleaseTemp(&g, &g.luminance, &g.haveLuminance);
   if (!ok) {
      return false;
   }

   uint32_t unwritten = ~g.written & 0xF;
   if (unwritten != 0) {
      UrgoOperand diffuse = StateFFPTransTSS_ColorInput(&g, 0);
      TSSEmit(ctx, URGO_OP_MOV, StateFFPTransTSS_CurrentDest(&g, unwritten), 1, &diffuse);
   }
   UrgoOperand colour = g.current;
   colour.saturate = 1;
   StateFFPKey_EmitAlphaTest(ctx, pixelPart, colour);
   uint8_t flags = (uint8_t)(key->fogControl & 0xFF);
   if (StateFFPKey_FogEnabled(flags)) {
      UrgoOperand specular;
      memset(&specular, 0, sizeof specular);
      specular.file = URGO_FILE_NULL;
      if (flags & 0x2) {
         specular = StateFFPTransTSS_ColorInput(&g, 1);
      }
      StateFFPKey_EmitFog(ctx, flags, caps, colour, specular);
   }
   StateFFPKey_EmitSRGBWrite(ctx, pixelPart, colour);
   UrgoOperand out = UrgoEmit_Output(ctx, URGO_SEM_COLOR, 0, 0xF);
   TSSEmit(ctx, URGO_OP_MOV, out, 1, &g.current);
   UrgoEmit_FreeTemp(ctx, g.current);
   UrgoEmit_Inst(ctx, URGO_OP_END, 0, NULL, 0, NULL, UrgoInstExtras{});
   return true;
}
