/*
 * shaderTransPS1Tex.cpp --
 *
 *    The texture-addressing instructions of ps_1_0 to ps_1_4: sampling and
 *    coordinates, texkill, the bump-environment forms, the
 *    register-to-coordinate lookups, the texture matrices, the dot-product
 *    and depth instructions, and the colour-key test after a sample.
 *
 *    In 1.0-1.3 the stage is the destination's number and the coordinates
 *    are the interpolated texture coordinate of that number; in ps_1_4 the
 *    destination is an r register naming the stage and the coordinates
 *    come from the source.
 */
#include <string.h>

#include <initializer_list>

#include "shaderTransPS1.h"
#include "stateRef.h"
#include "vm_assert.h"

namespace {

// Each ps_1_x texture instruction enters through ShaderTransPS1_TexInstruction, which picks a
// handler by opcode and emits URGO instructions on the builder; false means the instruction or its
// place in the sequence is refused. Coordinates and samplers are declared on first use and cached
// per stage in the state. A matrix spans several instructions: a pad takes an accumulator temp,
// each row writes one component of it, and the closing instruction consumes and releases it.
// Handlers that sample by stage mostly meet in ShaderTransPS1_SampleStage, while texld of ps_1_4
// samples directly because its projection comes from the token.
enum {
   PS1OP_TEXBEM = 67, PS1OP_TEXBEML = 68, PS1OP_TEXREG2AR = 69, PS1OP_TEXREG2GB = 70,
   PS1OP_TEXM3X2PAD = 71, PS1OP_TEXM3X2TEX = 72, PS1OP_TEXM3X3PAD = 73, PS1OP_TEXM3X3TEX = 74,
   PS1OP_TEXM3X3SPEC = 76, PS1OP_TEXM3X3VSPEC = 77, PS1OP_TEXREG2RGB = 82,
   PS1OP_TEXDP3TEX = 83, PS1OP_TEXM3X2DEPTH = 84, PS1OP_TEXDP3 = 85, PS1OP_TEXM3X3 = 86,
   PS1OP_TEXDEPTH = 87, PS1OP_BEM = 89,
};
enum { URGO_DIM_2D = 2, URGO_DIM_3D = 3, URGO_DIM_CUBE = 4 };
// The whole version token is compared: 0xFFFF in the high half marks a pixel shader, and 0x0104 is
// major 1, minor 4.
constexpr uint32_t kVersion14 = 0xFFFF0104;
// Inclusive: stages 0 to 5 pass. Stage numbers index the coordinate and sampler caches, so they
// are held to this bound first.
constexpr uint32_t kMaxStage = 5;

bool
TexIs14(const ShaderTransPS1State *s)
{
   return s->reader.version == kVersion14;
}

// The neutral tail of a coordinate: z is 0, and w is 1 so that a projective divide changes
// nothing. Callers overwrite the components they compute.
UrgoOperand
TexImm0001(UrgoEmitContext *b)
{
   const float v[4] = {0.0f, 0.0f, 0.0f, 1.0f};
   return UrgoEmit_ImmFloat(b, v, 4);
}

/* The operand with its write mask narrowed to mask. */
UrgoOperand
TexLimit(UrgoOperand op, uint32_t mask)
{
   // Intersects instead of replacing, so a component the shader left out stays out: mask 0x5
   // limited to 0x7 remains 0x5, and limited to 0x8 becomes 0.
   op.writeMask &= mask;
   return op;
}

// Maps the key's sampler kind to a declaration dimension. Kind 4, which TexSampler treats as the
// comparison kind, falls in the default and is 2D.
uint32_t
TexDimension(const ShaderTransPS1State *s, uint32_t n)
{
   switch (StateFFPKey_SamplerKind(s->key, n)) {
   case 2: return URGO_DIM_3D;
   case 3: return URGO_DIM_CUBE;
   default: return URGO_DIM_2D;
   }
}

/* The sampler of stage n, declared on first use with its comparison flag kept. */
UrgoOperand
TexSampler(ShaderTransPS1State *s, uint32_t n)
{
   // comparison[n] is filled here and nowhere else in these functions, so TexSampler has to run
   // before a caller reads the flag for the sample instruction.
   if (s->samplers[n].file == URGO_FILE_NULL) {
      s->comparison[n] = StateFFPKey_SamplerKind(s->key, n) == 4;
      s->samplers[n] = UrgoEmit_Sampler(s->builder, n, s->comparison[n]);
   }
   return s->samplers[n];
}

// Source tokens sit two words apart from word 3: source 0 is words[3], source 1 is words[5].
UrgoOperand
TexSource(ShaderTransPS1State *s, const SVGA3dShaderInstruction *inst, uint32_t i)
{
   return ShaderTransPS1_Src(s, inst->words[3 + 2 * i]);
}

/* One row of the open matrix: DP3 A.c, TC(n), source 0, converted in that order. */
void
TexMatrixRow(ShaderTransPS1State *s, const SVGA3dShaderInstruction *inst, uint32_t n,
             uint32_t c)
{
   // The coordinate goes into a local first because fetching it may declare an input. Written as
   // two call arguments, the order of the two conversions would be unspecified in C++.
   const UrgoOperand tc = ShaderTransPS1_TexCoordInput(s, n);
   ShaderTransPS1_EmitDp3(s->builder, SM1Masked(s->accumulator, 1u << c), tc,
                          TexSource(s, inst, 0));
}

// Takes the temp that collects the rows and remembers the index of the opening pad, which
// TexM3x3Pad uses to check that its second pad follows directly.
void
TexOpenMatrix(ShaderTransPS1State *s)
{
   s->accumulator = ShaderTransPS1_NewTemp(s->builder);
   s->padStart = (int32_t)s->instIndex;
}

// The accumulator operand doubles as the open flag: it is non-null from the first pad until
// ShaderTransPS1_ReleaseAccumulator.
bool
TexMatrixOpen(const ShaderTransPS1State *s)
{
   return s->accumulator.file != URGO_FILE_NULL;
}

/* texld of ps_1_4: the modifier alone chooses projection. */
void
TexLoad14(ShaderTransPS1State *s, const SVGA3dShaderInstruction *inst, uint32_t n)
{
   const uint32_t dimension = TexDimension(s, n);
   UrgoOperand dst = ShaderTransPS1_Dst(s, inst->words[1]);
   UrgoOperand src = TexSource(s, inst, 0);
   // TexSampler also sets comparison[n], which the sample call below reads.
   UrgoOperand srcs[2] = {src, TexSampler(s, n)};
   // Bits 24 to 27 of a source token are its modifier; 9 divides by z and 10 divides by w.
   const uint32_t m = (inst->words[3] >> 24) & 0xF;
   if (m == 9) {
      // Sampling divides by w, so z is copied into the w position. A source of (4, 6, 2, 8)
      // becomes (4, 6, 2, 2) and is looked up at (2, 3).
      srcs[0] = SM1Compose(src, 0, 1, 2, 2);   /* divide by z */
   }
   ShaderTransInst_TexSample(s->builder, SVGA3DOP_TEX, m == 9 || m == 10 ? 1 : 0, dimension,
                             s->comparison[n] != 0, &s->key->samplers[n], dst, srcs);
   ShaderTransPS1_ColorKeyTest(s->key, s->builder, inst, dst);
}

/* texcrd of ps_1_4: a copy, or the coordinate divided by w (or by z). */
void
TexCoord14(ShaderTransPS1State *s, const SVGA3dShaderInstruction *inst)
{
   UrgoEmitContext *b = s->builder;
   UrgoOperand dst = ShaderTransPS1_Dst(s, inst->words[1]);
   UrgoOperand src = TexSource(s, inst, 0);
   const uint32_t m = (inst->words[3] >> 24) & 0xF;
   if (m == 9) {
      // With z moved into w, the code below needs only the divide by w for both modifiers.
      src = SM1Compose(src, 0, 1, 2, 2);
   }
   if (m == 9 || m == 10) {
      // The reciprocal gets its own temp, so the source is still intact for the multiply even when
      // it is the destination register. For (4, 6, 2, 2) the temp holds 0.5 and the product is (2,
      // 3, 1, 1).
      UrgoOperand t = ShaderTransPS1_NewTemp(b);
      ShaderTransPS1_EmitRcp(b, SM1Masked(t, 0x1), ShaderTransPS1_ReplicateComponent(src, 3));
      ShaderTransPS1_EmitMul(b, dst, src, ShaderTransPS1_ReplicateComponent(t, 0));
      UrgoEmit_FreeTemp(b, t);
   } else {
      ShaderTransPS1_EmitMov(b, dst, src);
   }
}

// The operand tested is named by the destination token. Before ps_1_4 it is the interpolated
// coordinate of stage n; in ps_1_4 it is the register itself.
void
TexKill(ShaderTransPS1State *s, const SVGA3dShaderInstruction *inst, uint32_t n)
{
   const uint32_t d = inst->words[1];
   UrgoOperand op;
   if (TexIs14(s)) {
      /* The destination read back as a plain source: identity swizzle, no modifier. */
      const uint32_t src = 0x80000000u | (d & 0x70001FFFu) | (URGO_SWIZZLE_IDENTITY << 16);
      // A destination token keeps its write mask where a source token keeps its swizzle. Only the
      // register type and number bits survive the AND, so the mask cannot be read as a swizzle.
      op = ShaderTransPS1_Src(s, src);
   } else {
      op = ShaderTransPS1_TexCoordInput(s, n);
   }
   // The mask is cut to x, y and z: a full mask 0xF tests as 0x7, and w never kills.
   ShaderTransInst_TexKill(s->builder, (d >> 16) & 0x7, op);
}

/* texbem and texbeml: the perturbed coordinate sampled at stage n. */
void
TexBump(ShaderTransPS1State *s, const SVGA3dShaderInstruction *inst, uint32_t n, bool luminance)
{
   UrgoEmitContext *b = s->builder;
   UrgoOperand dst, t, src;
   // texbeml converts its source first and texbem converts it last; the operands are otherwise the
   // same. Merging the branches would change the conversion order of one of them.
   if (luminance) {
      src = TexSource(s, inst, 0);
      dst = ShaderTransPS1_Dst(s, inst->words[1]);
      t = ShaderTransPS1_NewTemp(b);
   } else {
      dst = ShaderTransPS1_Dst(s, inst->words[1]);
      t = ShaderTransPS1_NewTemp(b);
      src = TexSource(s, inst, 0);
   }
   // t is both the intermediate and the output. That works because the second MAD reads the
   // partial sum as a source before it overwrites it.
   ShaderTransPS1_BumpTransform(b, n, t, ShaderTransPS1_TexCoordInput(s, n), src, t);
   // BumpTransform writes only x and y. Filling z and w (0xC) gives the lookup defined values, and
   // w = 1 makes a projected stage divide by one.
   ShaderTransPS1_EmitMov(b, SM1Masked(t, 0xC), TexImm0001(b));
   ShaderTransPS1_SampleStage(s, n, dst, t);
   // The coordinate in t is used up by the sample, so t.x can now hold the luminance factor: scale
   // l.x times source z, plus offset l.y, clamped to 0..1. With scale 2, offset 0.25 and z 0.5 the
   // sum 1.25 becomes 1.
   if (luminance) {
      const UrgoOperand l = UrgoEmit_CombinerRef(b, COMBINER_BUMPENVL, n);
      UrgoOperand tx = SM1Masked(t, 0x1);
      tx.saturate = 1;
      ShaderTransPS1_EmitMad(b, tx, ShaderTransPS1_ReplicateComponent(l, 0),
                             ShaderTransPS1_ReplicateComponent(src, 2),
                             ShaderTransPS1_ReplicateComponent(l, 1));
      // The same register read back as a source: saturation and a partial mask belong to the
      // write, so they are cleared on this copy only.
      UrgoOperand dsrc = dst;
      dsrc.saturate = 0;
      dsrc.writeMask = 0xF;
      ShaderTransPS1_EmitMul(b, dst, dsrc, ShaderTransPS1_ReplicateComponent(t, 0));
   }
   UrgoEmit_FreeTemp(b, t);
   ShaderTransPS1_ColorKeyTest(s->key, b, inst, dst);
}

/* bem of ps_1_4: the bump transform of stage n into x and y of the destination. */
void
TexBem(ShaderTransPS1State *s, const SVGA3dShaderInstruction *inst)
{
   UrgoEmitContext *b = s->builder;
   UrgoOperand t = ShaderTransPS1_NewTemp(b);
   UrgoOperand s1 = TexSource(s, inst, 1);
   UrgoOperand s0 = TexSource(s, inst, 0);
   UrgoOperand dst = ShaderTransPS1_Dst(s, inst->words[1]);
   // t is a separate intermediate because the destination may also be source 1. The first MAD then
   // leaves that source's y intact for the second.
   ShaderTransPS1_BumpTransform(b, SVGA3dShader_RegNum(inst->words[1]), dst, s0, s1, t);
   UrgoEmit_FreeTemp(b, t);
}

// Writes row x on the first pad and row y on the second. padStart stays at the first pad's index:
// opened at 7, the second pad is accepted at 8, and a third at 9 is refused because 9 - 1 is not
// 7. The index is widened to 64 bits before subtracting, so index 0 gives -1 and does not wrap.
bool
TexM3x3Pad(ShaderTransPS1State *s, const SVGA3dShaderInstruction *inst, uint32_t n)
{
   uint32_t c;
   if (s->padStart == -1) {
      if (TexMatrixOpen(s)) {
         return false;
      }
      TexOpenMatrix(s);
      c = 0;
   } else {
      /* The second pad must be the very next record. */
      if ((int64_t)s->padStart != (int64_t)s->instIndex - 1 || !TexMatrixOpen(s)) {
         return false;
      }
      c = 1;
   }
   // The dispatcher calls this handler ahead of its own stage check, so the bound is applied here
   // before n indexes the coordinates.
   if (n > kMaxStage) {
      return false;
   }
   TexMatrixRow(s, inst, n, c);
   return true;
}

/* texm3x3spec: the reflection of the eye vector (source 1) about the matrix result. */
void
TexM3x3Spec(ShaderTransPS1State *s, const SVGA3dShaderInstruction *inst, uint32_t n)
{
   UrgoEmitContext *b = s->builder;
   UrgoOperand e = TexSource(s, inst, 1);
   // The third row completes the normal in the accumulator's x, y and z, so it must be emitted
   // before the reflection reads it.
   TexMatrixRow(s, inst, n, 2);
   UrgoOperand r = ShaderTransPS1_NewTemp(b);
   ShaderTransPS1_Reflect(b, r, s->accumulator, e);
   UrgoOperand dst = ShaderTransPS1_Dst(s, inst->words[1]);
   ShaderTransPS1_SampleStage(s, n, dst, r);
   UrgoEmit_FreeTemp(b, r);
   ShaderTransPS1_ReleaseAccumulator(s);
}

} // namespace

// The input for coordinate n, made once and then returned from its slot. Without fixed registers
// it takes the next free one. With them, ps2Layout[2 + n] gives the register, and 255 means none,
// in which case the constant (0, 0, 0, 1) is cached in its place. There is no range check, so n
// must already be bounded.
UrgoOperand
ShaderTransPS1_TexCoordInput(ShaderTransPS1State *s, uint32_t n)
{
   UrgoOperand *slot = &s->texCoords[n];
   if (slot->file != URGO_FILE_NULL) {
      return *slot;
   }
   if (!s->fixedVaryingRegisters) {
      *slot = UrgoEmit_InputNext(s->builder, URGO_SEM_GENERIC, n, URGO_INTERP_PERSPECTIVE, 0xF);
   } else if (s->key->ps2Layout[2 + n] == 255) {
      *slot = TexImm0001(s->builder);   /* no vertex output feeds it */
   } else {
      *slot = UrgoEmit_Input(s->builder, URGO_SEM_GENERIC, n, s->key->ps2Layout[2 + n],
                             URGO_INTERP_PERSPECTIVE, 0xF);
   }
   return *slot;
}

// Samples stage n at coord into dst. Instruction handlers refuse a bad stage beforehand; the check
// here only asserts that they did.
void
ShaderTransPS1_SampleStage(ShaderTransPS1State *s, uint32_t n, UrgoOperand dst, UrgoOperand coord)
{
   VERIFY(n <= kMaxStage);
   const uint32_t dimension = TexDimension(s, n);
   const UrgoOperand srcs[2] = {coord, TexSampler(s, n)};
   // One bit per stage: a value of 0x5 projects stages 0 and 2.
   const uint32_t control = (StateFFPKey_ProjectedStages(s->key) >> n) & 1;
   ShaderTransInst_TexSample(s->builder, SVGA3DOP_TEX, control, dimension, s->comparison[n] != 0,
                             &s->key->samplers[n], dst, srcs);
}

void
ShaderTransPS1_ColorKeyTest(const FFPKey *key, UrgoEmitContext *b,
                            const SVGA3dShaderInstruction *inst, UrgoOperand sampled)
{
   // The destination's number is taken as the stage. Both the enable flag and a non-zero surface
   // format are needed before anything is emitted.
   const uint32_t stage = SVGA3dShader_RegNum(inst->words[1]);
   if (stage > 15 || !key->samplers[stage].colorKeyEnable ||
       key->samplers[stage].surfaceFormat == 0) {
      return;
   }
   const UrgoOperand k = UrgoEmit_CombinerRef(b, COMBINER_COLORKEY, stage);
   // sampled arrives as the caller's destination operand and is a copy, so it can be turned into a
   // full, unsaturated source without touching the caller's.
   sampled.writeMask = 0xF;
   sampled.saturate = 0;
   StateFFPKey_EmitColorKeyTest(b, key->samplers[stage].surfaceFormat, sampled, k);
}

// Computes i.xy = m.xy * p.x + base.xy, then o.xy = m.zw * p.y + i.xy. With m = (0.5, 0, 0, 0.25),
// p = (0.2, 0.4) and base = (0.1, 0.1), i is (0.2, 0.1) and o is (0.2, 0.2). i may be the same
// register as o but not as p, whose y is read after i is written.
void
ShaderTransPS1_BumpTransform(UrgoEmitContext *b, uint32_t n, UrgoOperand o, UrgoOperand base,
                             UrgoOperand p, UrgoOperand i)
{
   const UrgoOperand m = UrgoEmit_CombinerRef(b, COMBINER_BUMPENVMAT, n);
   UrgoOperand iSrc = SM1Masked(i, 0xF);
   iSrc.saturate = 0;
   ShaderTransPS1_EmitMad(b, TexLimit(i, 0x3), m, ShaderTransPS1_ReplicateComponent(p, 0), base);
   // The swizzle brings the matrix's second pair, z and w, into the x and y lanes that are
   // written.
   ShaderTransPS1_EmitMad(b, TexLimit(o, 0x3), SM1Compose(m, 2, 3, 2, 3),
                          ShaderTransPS1_ReplicateComponent(p, 1), iSrc);
}

// Computes r = 2 * (N.E) / (N.N) * N - E, so the normal need not have unit length. For N = (0, 0,
// 2) and E = (1, 0, 1), r.w goes 4 to 0.25, r.x goes 2 to 0.5 to 1, and the result is (-1, 0, 1).
// r holds the scratch values in x and w, so it must be a different register from n and e.
void
ShaderTransPS1_Reflect(UrgoEmitContext *b, UrgoOperand r, UrgoOperand n, UrgoOperand e)
{
   const UrgoOperand rw = ShaderTransPS1_ReplicateComponent(r, 3);
   const UrgoOperand rx = ShaderTransPS1_ReplicateComponent(r, 0);
   n.writeMask = 0xF;
   ShaderTransPS1_EmitDp3(b, SM1Masked(r, 0x8), n, n);
   ShaderTransPS1_EmitRcp(b, SM1Masked(r, 0x8), rw);
   ShaderTransPS1_EmitDp3(b, SM1Masked(r, 0x1), n, e);
   ShaderTransPS1_EmitMul(b, SM1Masked(r, 0x1), rw, rx);
   ShaderTransPS1_EmitAdd(b, SM1Masked(r, 0x1), rx, rx);
   UrgoOperand ne = e;
   // Toggled, not set, so an eye vector that already carries a negation comes out positive.
   ne.negate ^= 1;
   ShaderTransPS1_EmitMad(b, SM1Masked(r, 0x7), rx, n, ne);
}

// Closes the matrix. padStart and the accumulator are reset together: the first lets a new
// texm3x3pad open, the second makes TexMatrixOpen false. The temp is freed before its operand is
// overwritten.
void
ShaderTransPS1_ReleaseAccumulator(ShaderTransPS1State *s)
{
   s->padStart = -1;
   UrgoEmit_FreeTemp(s->builder, s->accumulator);
   s->accumulator = ShaderTransPS1_NullOperand();
}

// Depth from two rows: the pad left the numerator in x, and this row puts the denominator in y.
// The output is x / y clamped to 0..1, or 1 where y is zero: (1, 4) gives 0.25 and (1, 0) gives 1.
bool
ShaderTransPS1_TexM3x2Depth(ShaderTransPS1State *s, const SVGA3dShaderInstruction *inst)
{
   const uint32_t n = SVGA3dShader_RegNum(inst->words[1]);
   if (n > kMaxStage || !TexMatrixOpen(s)) {
      return false;
   }
   UrgoEmitContext *b = s->builder;
   const UrgoOperand o = UrgoEmit_SpecialOutput(b, URGO_FILE_OUTDEPTH);
   const UrgoOperand a = s->accumulator;
   TexMatrixRow(s, inst, n, 1);
   const UrgoOperand ax = ShaderTransPS1_ReplicateComponent(a, 0);
   const UrgoOperand ay = ShaderTransPS1_ReplicateComponent(a, 1);
   // The zero test goes into z before the next instruction replaces y with its reciprocal.
   SM1Emit(b, URGO_OP_EQ, SM1Masked(a, 0x4), {ay, SM1Float(b, 0.0f)});
   ShaderTransPS1_EmitRcp(b, SM1Masked(a, 0x2), ay);
   UrgoOperand axSat = SM1Masked(a, 0x1);
   axSat.saturate = 1;
   ShaderTransPS1_EmitMul(b, axSat, ax, ay);
   ShaderTransInst_EmitMovc(b, o, ShaderTransPS1_ReplicateComponent(a, 2), SM1Float(b, 1.0f),
                            ax);
   ShaderTransPS1_ReleaseAccumulator(s);
   return true;
}

bool
ShaderTransPS1_TexM3x3VSpec(ShaderTransPS1State *s, const SVGA3dShaderInstruction *inst)
{
   const uint32_t n = SVGA3dShader_RegNum(inst->words[1]);
   // Coordinates n - 2 to n are read below, so n starts at 2; a smaller unsigned n would wrap to a
   // huge index.
   if (n < 2 || n > kMaxStage || !TexMatrixOpen(s)) {
      return false;
   }
   UrgoEmitContext *b = s->builder;
   TexMatrixRow(s, inst, n, 2);
   /* The eye vector is the w of the three rows' texture coordinates. */
   UrgoOperand e = ShaderTransPS1_NewTemp(b);
   // For n = 3 the eye vector is the w of coordinates 1, 2 and 3, in that order.
   for (uint32_t k = 0; k < 3; k++) {
      ShaderTransPS1_EmitMov(b, SM1Masked(e, 1u << k),
                             ShaderTransPS1_ReplicateComponent(
                                ShaderTransPS1_TexCoordInput(s, n - 2 + k), 3));
   }
   UrgoOperand r = ShaderTransPS1_NewTemp(b);
   ShaderTransPS1_Reflect(b, r, s->accumulator, e);
   // e is a source of the reflection's last instruction, so its temp is given back only after
   // that.
   UrgoEmit_FreeTemp(b, e);
   UrgoOperand dst = ShaderTransPS1_Dst(s, inst->words[1]);
   ShaderTransPS1_SampleStage(s, n, dst, r);
   UrgoEmit_FreeTemp(b, r);
   ShaderTransPS1_ReleaseAccumulator(s);
   return true;
}

void
ShaderTransPS1_TexDepth(ShaderTransPS1State *s, uint32_t dstToken)
{
   // Only r5 supplies depth; for another register nothing is emitted, and the dispatcher still
   // reports success.
   if (SVGA3dShader_RegType(dstToken) != SVGA3DREG_TEMP || SVGA3dShader_RegNum(dstToken) != 5) {
      return;
   }
   UrgoEmitContext *b = s->builder;
   UrgoOperand r = ShaderTransPS1_DstRegister(s, dstToken);
   uint32_t mask = (dstToken >> 16) & 0xF;
   if (mask == 0) {
      mask = 0x1;   /* as any destination with an empty mask */
   }
   const UrgoOperand o = UrgoEmit_SpecialOutput(b, URGO_FILE_OUTDEPTH);
   const UrgoOperand rx = ShaderTransPS1_ReplicateComponent(r, 0);
   const UrgoOperand ry = ShaderTransPS1_ReplicateComponent(r, 1);
   /* A component the mask leaves out is not written: its old value is read instead. */
   if (mask & 0x4) {
      SM1Emit(b, URGO_OP_EQ, SM1Masked(r, 0x4), {ry, SM1Float(b, 0.0f)});
   }
   // Where z flagged a zero y, x replaces it before the reciprocal, so x * (1 / x) yields 1. With
   // (0.5, 0) y becomes 0.5, then 2, and depth is 1; with (1, 4) depth is 0.25. The register's y
   // and z are overwritten on the way.
   if (mask & 0x2) {
      ShaderTransInst_EmitMovc(b, SM1Masked(r, 0x2), ShaderTransPS1_ReplicateComponent(r, 2), rx,
                               ry);
      ShaderTransPS1_EmitRcp(b, SM1Masked(r, 0x2), ry);
   }
   UrgoOperand oSat = o;
   oSat.saturate = 1;
   ShaderTransPS1_EmitMul(b, oSat, rx, ry);
}

// Opcodes handled before the general stage check either do not use n as a stage or check it
// themselves. The caller must pass only opcodes listed here, since the switch treats others as
// unreachable.
bool
ShaderTransPS1_TexInstruction(ShaderTransPS1State *s, const SVGA3dShaderInstruction *inst)
{
   UrgoEmitContext *b = s->builder;
   const uint32_t op = SVGA3dShader_Opcode(inst->words[0]);
   const uint32_t n = SVGA3dShader_RegNum(inst->words[1]);
   const bool v14 = TexIs14(s);
   if (op == PS1OP_TEXDEPTH) {
      ShaderTransPS1_TexDepth(s, inst->words[1]);
      return true;
   }
   if (op == PS1OP_BEM) {
      /* The stage is the destination's number, bounded as every stage is. */
      if (n > kMaxStage) {
         return false;
      }
      TexBem(s, inst);
      return true;
   }
   // In ps_1_4 the coordinate comes from the source token, so the destination number is not a
   // stage.
   if (op == SVGA3DOP_TEXCOORD && v14) {
      TexCoord14(s, inst);
      return true;
   }
   if (op == SVGA3DOP_TEXKILL && v14) {
      TexKill(s, inst, n);
      return true;
   }
   if (op == PS1OP_TEXM3X3PAD) {
      return TexM3x3Pad(s, inst, n);
   }
   if (op == PS1OP_TEXM3X2DEPTH) {
      return ShaderTransPS1_TexM3x2Depth(s, inst);
   }
   if (op == PS1OP_TEXM3X3VSPEC) {
      return ShaderTransPS1_TexM3x3VSpec(s, inst);
   }
   // From here on n indexes the per-stage coordinates and samplers.
   if (n > kMaxStage) {
      return false;
   }
   // These four finish a matrix and read the accumulator, so a pad must have opened it. The depth
   // and vspec forms make the same test in their own functions.
   const bool closes = op == PS1OP_TEXM3X2TEX || op == PS1OP_TEXM3X3TEX ||
                       op == PS1OP_TEXM3X3 || op == PS1OP_TEXM3X3SPEC;
   if (closes && !TexMatrixOpen(s)) {
      return false;
   }
   switch (op) {
   case SVGA3DOP_TEX:
      if (v14) {
         TexLoad14(s, inst, n);
      } else {
         UrgoOperand dst = ShaderTransPS1_Dst(s, inst->words[1]);
         ShaderTransPS1_SampleStage(s, n, dst, ShaderTransPS1_TexCoordInput(s, n));
         ShaderTransPS1_ColorKeyTest(s->key, b, inst, dst);
      }
      break;
   case SVGA3DOP_TEXCOORD: {
      UrgoOperand dst = ShaderTransPS1_Dst(s, inst->words[1]);
      // x, y and z are clamped to 0..1 and w is set to 1: (1.5, -0.2, 0.3) is stored as (1, 0,
      // 0.3, 1), within the destination's mask.
      UrgoOperand xyz = TexLimit(dst, 0x7);
      xyz.saturate = 1;
      ShaderTransPS1_EmitMov(b, xyz, ShaderTransPS1_TexCoordInput(s, n));
      ShaderTransPS1_EmitMov(b, TexLimit(dst, 0x8), SM1Float(b, 1.0f));
      break;
   }
   case SVGA3DOP_TEXKILL:
      TexKill(s, inst, n);
      break;
   case PS1OP_TEXBEM:
   case PS1OP_TEXBEML:
      TexBump(s, inst, n, op == PS1OP_TEXBEML);
      break;
   case PS1OP_TEXREG2AR:
   case PS1OP_TEXREG2GB:
   case PS1OP_TEXREG2RGB: {
      UrgoOperand coord = TexSource(s, inst, 0);
      // The looked-up register's colour becomes the coordinate. For (0.1, 0.2, 0.3, 0.4) the AR
      // form reads u, v as (0.4, 0.1), the GB form as (0.2, 0.3), and the RGB form uses the
      // register unchanged.
      if (op == PS1OP_TEXREG2AR) {
         coord = SM1Compose(coord, 3, 0, 2, 3);
      } else if (op == PS1OP_TEXREG2GB) {
         coord = SM1Compose(coord, 1, 2, 2, 3);
      }
      UrgoOperand dst = ShaderTransPS1_Dst(s, inst->words[1]);
      ShaderTransPS1_SampleStage(s, n, dst, coord);
      break;
   }
   case PS1OP_TEXM3X2PAD:
      if (TexMatrixOpen(s)) {
         return false;
      }
      TexOpenMatrix(s);
      // A two-row matrix fills only x and y, so z = 0 and w = 1 are set for the later sample. The
      // fill covers the whole register and has to precede the row, which it would otherwise erase.
      ShaderTransPS1_EmitMov(b, s->accumulator, TexImm0001(b));
      TexMatrixRow(s, inst, n, 0);
      break;
   case PS1OP_TEXM3X2TEX: {
      TexMatrixRow(s, inst, n, 1);
      UrgoOperand dst = ShaderTransPS1_Dst(s, inst->words[1]);
      ShaderTransPS1_SampleStage(s, n, dst, s->accumulator);
      ShaderTransPS1_ReleaseAccumulator(s);
      break;
   }
   case PS1OP_TEXM3X3TEX: {
      TexMatrixRow(s, inst, n, 2);
      UrgoOperand dst = ShaderTransPS1_Dst(s, inst->words[1]);
      ShaderTransPS1_SampleStage(s, n, dst, s->accumulator);
      ShaderTransPS1_ReleaseAccumulator(s);
      break;
   }
   case PS1OP_TEXM3X3: {
      TexMatrixRow(s, inst, n, 2);
      // The rows leave w unwritten, and here the accumulator is copied to a register instead of
      // sampled, so w gets 1 first.
      ShaderTransPS1_EmitMov(b, SM1Masked(s->accumulator, 0x8), SM1Float(b, 1.0f));
      UrgoOperand dst = ShaderTransPS1_Dst(s, inst->words[1]);
      ShaderTransPS1_EmitMov(b, dst, s->accumulator);
      ShaderTransPS1_ReleaseAccumulator(s);
      break;
   }
   case PS1OP_TEXM3X3SPEC:
      TexM3x3Spec(s, inst, n);
      break;
   case PS1OP_TEXDP3: {
      UrgoOperand src = TexSource(s, inst, 0);
      UrgoOperand dst = ShaderTransPS1_Dst(s, inst->words[1]);
      ShaderTransPS1_EmitDp3(b, dst, ShaderTransPS1_TexCoordInput(s, n), src);
      break;
   }
   case PS1OP_TEXDP3TEX: {
      UrgoOperand dst = ShaderTransPS1_Dst(s, inst->words[1]);
      UrgoOperand t = ShaderTransPS1_NewTemp(b);
      // Only x is computed below; y, z and w keep 0, 0, 1, which makes this a lookup along the
      // line v = 0.
      ShaderTransPS1_EmitMov(b, t, TexImm0001(b));
      /* Texture coordinate first, then source 0: the order the operands are converted in. */
      const UrgoOperand tc = ShaderTransPS1_TexCoordInput(s, n);
      const UrgoOperand src0 = TexSource(s, inst, 0);
      ShaderTransPS1_EmitDp3(b, SM1Masked(t, 0x1), tc, src0);
      ShaderTransPS1_SampleStage(s, n, dst, t);
      UrgoEmit_FreeTemp(b, t);
      break;
   }
   default:
      NOT_REACHED();
   }
   return true;
}
