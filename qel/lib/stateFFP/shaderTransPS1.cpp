/*
 * shaderTransPS1.cpp --
 *
 *    The ps_1_0 to ps_1_4 translator: operands, arithmetic, def, cnd,
 *    cmp, the co-issue and shift rules, the dispatch of the texture
 *    instructions (shaderTransPS1Tex.cpp) and the epilogue.
 */
#include <math.h>
#include <stddef.h>
#include <string.h>

#include <initializer_list>

#include "shaderTransPS1.h"
#include "shim3D.h"
#include "vm_assert.h"

namespace {

// Turns a ps_1_x token stream into a fragment program, one instruction at a time. For each
// instruction PS1Translate picks operands and emits code, then PS1PostInstruction finishes what
// the destination lookup put off: the result shift, the copy that ends a co-issued pair and the
// new contents of a texture register. These delayed writes live in the shared state, so the two
// must alternate strictly. Registers get their storage on first use, and a rejection travels
// through the reader's error flag. After the last token the fixed-function tail works on r0 in
// place before it is clamped and written out.
enum {
   PS1OP_ADD = 2, PS1OP_SUB = 3, PS1OP_MAD = 4, PS1OP_MUL = 5, PS1OP_DP3 = 8, PS1OP_DP4 = 9,
   PS1OP_LRP = 18, PS1OP_CND = 80, PS1OP_TEXDEPTH = 87, PS1OP_CMP = 88, PS1OP_BEM = 89,
};
enum { REG_TEMP = 0, REG_INPUT = 1, REG_CONST = 2, REG_TEXTURE = 3 };
constexpr uint32_t kVersion14 = 0xFFFF0104;
/* The pixel part of the key starts with its 64 bits of flags, before the shader id. */
constexpr size_t kPixelPart = 200;
// The tail emitters receive the key as raw bytes from this offset, so a field added or moved in
// FFPKey must fail the build: 200 plus 8 bytes of flags puts the shader id at 208.
static_assert(offsetof(FFPKey, pixelShaderId) == kPixelPart + 8, "FFPKey pixel part");
/*
 * Immediate slots a def must leave free: the texture instructions, the
 * modifiers and the pixel tail use a fixed set of constants of their own,
 * which fits in far fewer, so only defs can fill the builder's table.
 */
constexpr uint32_t kImmediateHeadroom = 32;

// Emits nothing and returns normally; PS1PostInstruction sees the flag after the current
// instruction and ends the translation with false.
void
PS1Reject(ShaderTransPS1State *s)
{
   s->reader.flags |= SVGA3D_SHADER_READER_ERROR;
}

// Callers check n < 6 first. A read creates the slot just as a write does, and the epilogue tests
// slot 0 to learn whether r0 was ever used.
UrgoOperand *
PS1TempSlot(ShaderTransPS1State *s, uint32_t n)
{
   UrgoOperand *slot = &s->temps[n];
   if (slot->file != URGO_FILE_TEMP) {
      *slot = ShaderTransInst_NewTemp(s->builder);
   }
   return slot;
}

/* One temporary stands for every out-of-file register: nothing writes it meaningfully. */
UrgoOperand
PS1Spare(ShaderTransPS1State *s)
{
   if (s->spare.file != URGO_FILE_TEMP) {
      s->spare = ShaderTransInst_NewTemp(s->builder);
   }
   return s->spare;
}

bool
PS1Is14(const ShaderTransPS1State *s)
{
   return s->reader.version == kVersion14;
}

// The operand is cached in colours[n], so each colour input is declared once however often it is
// read. n must be 0 or 1.
UrgoOperand
PS1Colour(ShaderTransPS1State *s, uint32_t n)
{
   UrgoOperand *slot = &s->colours[n];
   if (slot->file != URGO_FILE_NULL) {
      return *slot;
   }
   const uint32_t interp =
      s->key->flatShade ? URGO_INTERP_CONSTANT : URGO_INTERP_PERSPECTIVE_CENTROID;
   if (!s->fixedVaryingRegisters) {
      *slot = UrgoEmit_InputNext(s->builder, URGO_SEM_COLOR, n, interp, 0xF);
   } else if (s->key->ps2Layout[n] == 255) {
      /* No vertex output feeds it: the colour reads as opaque black. */
      const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
      *slot = UrgoEmit_ImmFloat(s->builder, black, 4);
   } else {
      *slot = UrgoEmit_Input(s->builder, URGO_SEM_COLOR, n, s->key->ps2Layout[n], interp, 0xF);
   }
   return *slot;
}

} // namespace

UrgoOperand
ShaderTransPS1_NewTemp(UrgoEmitContext *builder)
{
   return ShaderTransInst_NewTemp(builder);
}

UrgoOperand
ShaderTransPS1_NullOperand(void)
{
   return ShaderTransInst_NullOperand();
}

/* One instruction each, as the builder emits any other. */
void
ShaderTransPS1_EmitMov(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand a)
{
   ShaderTransInst_EmitMov(b, dst, a);
}

void
ShaderTransPS1_EmitAdd(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand a, UrgoOperand c)
{
   SM1Emit(b, URGO_OP_ADD, dst, {a, c});
}

void
ShaderTransPS1_EmitMul(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand a, UrgoOperand c)
{
   ShaderTransInst_EmitMul(b, dst, a, c);
}

void
ShaderTransPS1_EmitMad(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand a, UrgoOperand c,
                       UrgoOperand d)
{
   SM1Emit(b, URGO_OP_MAD, dst, {a, c, d});
}

void
ShaderTransPS1_EmitDp3(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand a, UrgoOperand c)
{
   SM1Emit(b, URGO_OP_DP3, dst, {a, c});
}

void
ShaderTransPS1_EmitRcp(UrgoEmitContext *b, UrgoOperand dst, UrgoOperand a)
{
   SM1Emit(b, URGO_OP_RCP, dst, {a});
}

// Returns x with the token's swizzle and modifier applied. Modifiers that need arithmetic emit it
// into a scratch temporary at once, so this must run before the instruction that uses the operand
// is emitted.
UrgoOperand
ShaderTransPS1_ApplySourceModifier(ShaderTransPS1State *s, uint32_t token, UrgoOperand x)
{
   uint32_t swz = 0;
   for (uint32_t i = 0; i < 4; i++) {
      const uint32_t sel = (token >> (16 + 2 * i)) & 3;
      // Selectors are composed with the operand's own swizzle, not stored over it. With x.swizzle
      // 0x1B (w, z, y, x) and a token selecting x four times, each lookup gives 3 and the result
      // is 0xFF, w everywhere.
      swz |= ((x.swizzle >> (2 * sel)) & 3) << (2 * i);
   }
   x.swizzle = (uint8_t)swz;
   const uint32_t m = (token >> 24) & 0xF;
   UrgoEmitContext *b = s->builder;
   UrgoOperand t;
   switch (m) {
   case 1:
      x.negate ^= 1;
      return x;
   case 2:
   case 3:
      t = ShaderTransInst_ScratchTemp(&s->head);
      ShaderTransPS1_EmitAdd(b, t, x, SM1Float(b, -0.5f));
      // The temporary holds the positive result and the negation is applied where it is read. For
      // x = 0.75, modifier 2 yields 0.25 and modifier 3 yields -0.25.
      t.negate = m == 3;
      return t;
   case 4:
   case 5: {
      t = ShaderTransInst_ScratchTemp(&s->head);
      const float two[2] = {2.0f, -1.0f};
      const UrgoOperand i = UrgoEmit_ImmFloat(b, two, 2);
      // Computes 2x - 1 with both constants in one immediate: 0.75 becomes 0.5, or -0.5 for
      // modifier 5.
      ShaderTransPS1_EmitMad(b, t, x, ShaderTransPS1_ReplicateComponent(i, 0),
                             ShaderTransPS1_ReplicateComponent(i, 1));
      t.negate = m == 5;
      return t;
   }
   case 6: {
      t = ShaderTransInst_ScratchTemp(&s->head);
      UrgoOperand nx = x;
      nx.negate ^= 1;
      ShaderTransPS1_EmitAdd(b, t, SM1Float(b, 1.0f), nx);
      return t;
   }
   case 7:
   case 8:
      t = ShaderTransInst_ScratchTemp(&s->head);
      ShaderTransPS1_EmitAdd(b, t, x, x);
      t.negate = m == 8;
      return t;
   default:
      return x;
   }
}

// Emits whatever the operand needs before returning it: a constant clamp, an input declaration or
// modifier arithmetic.
UrgoOperand
ShaderTransPS1_Src(ShaderTransPS1State *s, uint32_t token)
{
   const uint32_t type = SVGA3dShader_RegType(token), n = SVGA3dShader_RegNum(token);
   UrgoOperand op;
   if (type == REG_TEMP && n < 6) {
      op = *PS1TempSlot(s, n);
   } else if (type == REG_INPUT && n < 2) {
      op = PS1Colour(s, n);
   } else if (type == REG_CONST && n < 8) {
      // A constant set by def replaces the one from the constant buffer for the reads that follow;
      // its value was already clamped when the def was translated.
      if (s->definedConsts[n].file != URGO_FILE_NULL) {
         op = s->definedConsts[n];
      } else {
         // The clamp is emitted at the first read and its temporary reused. This translator emits
         // no branches, so the first read's code runs before later ones. A value of 2.5 passes the
         // max with -1 and becomes 1 in the min.
         if (s->clampedConsts[n].file == URGO_FILE_NULL) {
            UrgoOperand t = ShaderTransInst_NewTemp(s->builder);
            SM1Emit(s->builder, URGO_OP_MAX, t,
                    {UrgoEmit_PSConst(s->builder, 0, n), SM1Float(s->builder, -1.0f)});
            SM1Emit(s->builder, URGO_OP_MIN, t, {t, SM1Float(s->builder, 1.0f)});
            s->clampedConsts[n] = t;
         }
         op = s->clampedConsts[n];
      }
   } else if (type == REG_TEXTURE && n < 6) {
      // Until an instruction has written the texture register, a read gives the interpolated
      // coordinate.
      op = s->texRegs[n].file != URGO_FILE_NULL ? s->texRegs[n] : ShaderTransPS1_TexCoordInput(s, n);
   } else {
      op = PS1Spare(s);
   }
   op.writeMask = 0xF;
   return ShaderTransPS1_ApplySourceModifier(s, token, op);
}

// For an unwritten texture register each call makes a new temporary, so it must be called once per
// write and the result kept in pendingTexture.
UrgoOperand
ShaderTransPS1_DstRegister(ShaderTransPS1State *s, uint32_t token)
{
   const uint32_t type = SVGA3dShader_RegType(token), n = SVGA3dShader_RegNum(token);
   if (type == REG_TEMP && n < 6) {
      return *PS1TempSlot(s, n);
   }
   if (type == REG_TEXTURE && n < 6 && !PS1Is14(s)) {
      /* An unwritten one gets its storage now; the pending write keeps it. */
      return s->texRegs[n].file != URGO_FILE_NULL ? s->texRegs[n]
                                                  : ShaderTransInst_NewTemp(s->builder);
   }
   return PS1Spare(s);
}

UrgoOperand
ShaderTransPS1_Dst(ShaderTransPS1State *s, uint32_t d)
{
   UrgoOperand op = ShaderTransPS1_DstRegister(s, d);
   const uint32_t type = SVGA3dShader_RegType(d);
   if (type == REG_TEXTURE) {
      if (PS1Is14(s)) {
         return ShaderTransInst_ScratchTemp(&s->head);   /* ps_1_4 drops t writes */
      }
      // texRegs is not updated yet, because arithmetic instructions fetch their sources after the
      // destination and must still see the register's old contents.
      s->pendingTexture = op;
      s->pendingTextureReg = SVGA3dShader_RegNum(d);
   }
   // The compared bits are the low register number bits and the write mask, so only the write that
   // PS1LookAhead examined is diverted.
   if (s->redirect.file != URGO_FILE_NULL &&
       SVGA3dShader_RegType(s->redirectToken) == type &&
       (s->redirectToken & 0xF07FF) == (d & 0xF07FF)) {
      op = s->redirect;
   }
   const uint32_t mask = (d >> 16) & 0xF;
   // An empty mask in the token writes x only. Otherwise the masks are intersected.
   op.writeMask = mask == 0 ? (op.writeMask & 1) : (op.writeMask & mask);
   if ((d >> 20) & 1) {
      op.saturate = 1;
   }
   const uint32_t shift = (d >> 24) & 0xF;
   if (shift == 1 || shift == 2 || shift == 3 || shift >= 13) {
      // The saturate flag and write mask go with shiftDst, so clamping happens after scaling: 0.4
      // times 4 is 1.6 and saturates to 1. The unscaled value goes to the scratch temporary
      // unclamped.
      s->shiftDst = op;
      s->shift = shift;
      s->shiftTemp = ShaderTransInst_ScratchTemp(&s->head);
      return s->shiftTemp;
   }
   return op;
}

namespace {

// Finds out whether the co-issued instruction that follows reads a component this one is about to
// write. If so, the write is redirected, so that the second of the pair still reads the old value.
void
PS1LookAhead(ShaderTransPS1State *s, const SVGA3dShaderInstruction *inst)
{
   const uint32_t d = inst->words[1];
   if (SVGA3dShader_RegType(d) != REG_TEMP) {
      return;
   }
   /* Only a co-issued next instruction matters: test its token before decoding it. */
   if (s->reader.current == s->reader.end || ((*s->reader.current >> 30) & 1) == 0) {
      return;
   }
   // Decoding through a copy leaves the real reader's position and error flag untouched.
   SVGA3dShaderReader copy = s->reader;
   SVGA3dShaderInstruction next;
   SVGA3dShaderOpcodeInfo info;
   if (!SVGA3dShader_ReadToken(&copy, &next, &info) || ((next.words[0] >> 30) & 1) == 0 ||
       info.srcCount == 0) {
      return;
   }
   const uint32_t mask = (d >> 16) & 0xF;
   for (uint32_t i = 0; i < info.srcCount; i++) {
      const uint32_t src = next.words[3 + 2 * i];
      if (SVGA3dShader_RegType(src) != REG_TEMP ||
          SVGA3dShader_RegNum(src) != SVGA3dShader_RegNum(d)) {
         continue;
      }
      for (uint32_t k = 0; k < 4; k++) {
         // Each selector is tested against the write mask. With mask 0x7, a source swizzle of z
         // four times hits bit 2 and redirects; w four times finds bit 3 clear. The next
         // instruction's own write mask is ignored, which at worst costs a needless temporary.
         if ((mask >> ((src >> (16 + 2 * k)) & 3)) & 1) {
            s->redirect = SM1Masked(ShaderTransInst_NewTemp(s->builder), mask);
            s->redirectToken = d;
            return;
         }
      }
   }
}

void
PS1Translate(ShaderTransPS1State *s, const SVGA3dShaderInstruction *inst,
             const SVGA3dShaderOpcodeInfo *info)
{
   UrgoEmitContext *b = s->builder;
   const uint32_t op = SVGA3dShader_Opcode(inst->words[0]);
   switch (op) {
   case SVGA3DOP_NOP:
   case 0xFFFD:
   case 0xFFFE:
      break;
   case SVGA3DOP_MOV: case PS1OP_ADD: case PS1OP_MAD: case PS1OP_MUL:
   case PS1OP_DP3: case PS1OP_DP4: case PS1OP_LRP: {
      // Must precede the destination lookup, which checks whether a redirect exists.
      PS1LookAhead(s, inst);
      UrgoOperand dst = ShaderTransPS1_Dst(s, inst->words[1]);
      UrgoOperand srcs[3];
      for (uint32_t i = 0; i < info->srcCount && i < 3; i++) {
         srcs[i] = ShaderTransPS1_Src(s, inst->words[3 + 2 * i]);
      }
      UrgoEmit_Inst(b, info->urgoOpcode, 1, &dst, info->srcCount, srcs, UrgoInstExtras{});
      break;
   }
   case PS1OP_SUB: {
      UrgoOperand s1 = ShaderTransPS1_Src(s, inst->words[5]);
      UrgoOperand s0 = ShaderTransPS1_Src(s, inst->words[3]);
      UrgoOperand dst = ShaderTransPS1_Dst(s, inst->words[1]);
      // Flipping instead of setting keeps a negating source modifier right: a - (-b) becomes a +
      // b.
      s1.negate ^= 1;
      ShaderTransPS1_EmitAdd(b, dst, s0, s1);
      break;
   }
   case PS1OP_CND: {
      UrgoOperand s2 = ShaderTransPS1_Src(s, inst->words[7]);
      UrgoOperand s1 = ShaderTransPS1_Src(s, inst->words[5]);
      UrgoOperand s0 = ShaderTransPS1_Src(s, inst->words[3]);
      UrgoOperand dst = ShaderTransPS1_Dst(s, inst->words[1]);
      UrgoOperand t = ShaderTransInst_NewTemp(b);
      // The test is 0.5 >= s0, so s2 is taken when it holds and s1 otherwise: s0 = 0.5 selects s2,
      // s0 = 0.6 selects s1.
      ShaderTransInst_EmitGe(b, t, SM1Float(b, 0.5f), s0);
      ShaderTransInst_EmitMovc(b, dst, t, s2, s1);
      UrgoEmit_FreeTemp(b, t);
      break;
   }
   case PS1OP_CMP: {
      UrgoOperand s2 = ShaderTransPS1_Src(s, inst->words[7]);
      UrgoOperand s1 = ShaderTransPS1_Src(s, inst->words[5]);
      UrgoOperand s0 = ShaderTransPS1_Src(s, inst->words[3]);
      UrgoOperand dst = ShaderTransPS1_Dst(s, inst->words[1]);
      ShaderTransInst_Cmp(b, dst, s0, s1, s2);
      break;
   }
   case SVGA3DOP_DEF: {
      const uint32_t n = SVGA3dShader_RegNum(inst->words[1]);
      if (n > 7) {
         PS1Reject(s);
         break;
      }
      float v[4];
      for (uint32_t i = 0; i < 4; i++) {
         float f;
         memcpy(&f, &inst->words[2 + i], sizeof f);
         // NaN is tested first because fmaxf returns its other argument, which would turn it into
         // -1. Ordinary values are clamped, 3.0 to 1.0.
         v[i] = isnan(f) ? 1.0f : fminf(fmaxf(f, -1.0f), 1.0f);
      }
      if (b->immediateCount + kImmediateHeadroom >= URGO_EMIT_MAX_IMMEDIATES) {
         PS1Reject(s);   /* the immediate table is nearly full */
         break;
      }
      s->definedConsts[n] = UrgoEmit_ImmFloat(b, v, 4);
      break;
   }
   case SVGA3DOP_TEXCOORD:
   case SVGA3DOP_TEXKILL:
   case SVGA3DOP_TEX:
      if (!ShaderTransPS1_TexInstruction(s, inst)) {
         PS1Reject(s);
      }
      break;
   case PS1OP_TEXDEPTH:
   case PS1OP_BEM:
      /* ps_1_4 only: nothing in the earlier versions. */
      if (PS1Is14(s) && !ShaderTransPS1_TexInstruction(s, inst)) {
         PS1Reject(s);
      }
      break;
   default:
      // Opcodes excluded here that have no case above are rejected in every version.
      if (op >= 67 && op <= 86 && op != 75 && op != 78 && op != 79 && op != 80 && op != 81) {
         /* The 1.0-1.3 texture instructions mean nothing in ps_1_4. */
         if (!PS1Is14(s) && !ShaderTransPS1_TexInstruction(s, inst)) {
            PS1Reject(s);
         }
         break;
      }
      PS1Reject(s);
      break;
   }
}

// Runs after each instruction, including those that emit nothing. The shift comes first because
// its destination may be the redirect temporary, which the next step copies to the real register.
bool
PS1PostInstruction(ShaderTransPS1State *s, uint32_t instToken)
{
   UrgoEmitContext *b = s->builder;
   if (SVGA3dShader_ReaderFailed(&s->reader)) {
      return false;
   }
   if (s->shiftDst.file != URGO_FILE_NULL) {
      UrgoOperand tmp = SM1Masked(s->shiftTemp, 0xF);
      if (s->shift == 1) {
         ShaderTransPS1_EmitAdd(b, s->shiftDst, tmp, tmp);
      } else {
         // Indexed by the shift field: 2 and 3 multiply by 4 and 8, while 13, 14 and 15 multiply
         // by 1/8, 1/4 and 1/2. The zero entries are never reached, since ShaderTransPS1_Dst sets
         // no shiftDst for those values.
         static const float scale[16] = {0, 0, 4.0f, 8.0f, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         0.125f, 0.25f, 0.5f};
         ShaderTransPS1_EmitMul(b, s->shiftDst, tmp, SM1Float(b, scale[s->shift]));
      }
      s->shiftDst = ShaderTransInst_NullOperand();
      s->shiftTemp = ShaderTransInst_NullOperand();
   }
   // Bit 30 marks the second instruction of a pair, so the redirected result lands only once both
   // have read their sources.
   if (((instToken >> 30) & 1) && s->redirect.file != URGO_FILE_NULL) {
      UrgoOperand r = ShaderTransPS1_DstRegister(s, s->redirectToken);
      // Limits the copy to the components the first instruction wrote, so that the second one's
      // result in the others survives.
      r.writeMask &= (s->redirectToken >> 16) & 0xF;
      ShaderTransPS1_EmitMov(b, r, SM1Masked(s->redirect, 0xF));
      UrgoEmit_FreeTemp(b, s->redirect);
      s->redirect = ShaderTransInst_NullOperand();
   }
   if (s->pendingTexture.file != URGO_FILE_NULL) {
      // Higher numbers were sent to the spare temporary and have no entry in texRegs.
      if (s->pendingTextureReg < 6) {
         s->texRegs[s->pendingTextureReg] = SM1Masked(s->pendingTexture, 0xF);
      }
      s->pendingTexture = ShaderTransInst_NullOperand();
   }
   ShaderTransInst_EndInstruction(&s->head);
   s->instIndex++;
   return true;
}

} // namespace

// On false, the code emitted so far remains in the builder. caps may be NULL.
bool
ShaderTransPS_TranslatePS1(UrgoEmitContext *builder, const FFPKey *key, uint32_t tokenCount,
                           const uint32_t *tokens, const struct Shim3DCaps *caps)
{
   ShaderTransPS1State s;
   // Zeroing is what marks every operand slot as not yet created; padStart needs -1 because 0 is a
   // valid instruction index.
   memset(&s, 0, sizeof s);
   s.padStart = -1;
   s.head.builder = builder;
   s.builder = builder;
   s.key = key;
   s.fixedVaryingRegisters = caps != NULL ? caps->explicitVaryingLayout : 0;
   if (!SVGA3dShader_BeginRead(tokens, tokenCount * 4, true, &s.reader)) {
      return false;
   }
   SVGA3dShaderInstruction inst;
   SVGA3dShaderOpcodeInfo info;
   while (SVGA3dShader_ReadToken(&s.reader, &inst, &info)) {
      PS1Translate(&s, &inst, &info);
      if (!PS1PostInstruction(&s, inst.words[0])) {
         return false;
      }
   }
   if (SVGA3dShader_ReaderFailed(&s.reader)) {
      return false;
   }
   UrgoOperand c;
   // A shader that never touched r0 outputs 1 in all components. The colour has to be a temporary,
   // as the steps below change it in place.
   if (s.temps[0].file == URGO_FILE_TEMP) {
      c = s.temps[0];
   } else {
      c = ShaderTransInst_NewTemp(builder);
      ShaderTransPS1_EmitMov(builder, c, SM1Float(builder, 1.0f));
   }
   /* The fixed-function steps see the unclamped colour. */
   const uint8_t *pixelPart = (const uint8_t *)key + kPixelPart;
   StateFFPKey_EmitAlphaTest(builder, pixelPart, c);
   const uint8_t fog = (uint8_t)(key->fogControl & ~0x2u);   /* no specular to add */
   if (StateFFPKey_FogEnabled(fog)) {
      Shim3DCaps none;
      memset(&none, 0, sizeof none);
      StateFFPKey_EmitFog(builder, fog, caps != NULL ? caps : &none, c,
                          ShaderTransPS1_NullOperand());
   }
   StateFFPKey_EmitSRGBWrite(builder, pixelPart, c);
   // The clamp follows fog and sRGB encoding, so values outside the range reach those steps: 1.3
   // is cut to 1 and -0.2 raised to 0 only here.
   SM1Emit(builder, URGO_OP_MAX, c, {c, SM1Float(builder, 0.0f)});
   SM1Emit(builder, URGO_OP_MIN, c, {c, SM1Float(builder, 1.0f)});
   UrgoOperand o = UrgoEmit_Output(builder, URGO_SEM_COLOR, 0, 0xF);
   ShaderTransPS1_EmitMov(builder, o, c);
   UrgoEmit_Inst(builder, URGO_OP_END, 0, NULL, 0, NULL, UrgoInstExtras{});
   return true;
}
