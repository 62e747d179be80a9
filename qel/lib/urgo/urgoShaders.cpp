/*
 * urgoShaders.cpp --
 *
 *    Built-in shader generators. Each call creates its own builder,
 *    declares through the operand constructors (which declare on first
 *    use), emits, ends with END and finishes; nothing is cached, so two
 *    calls give two separate, equal programs.
 */
#include <string.h>

#include "qelMemMgr.h"
#include "stateFFPKey.h"
#include "svga3dSurface.h"
#include "urgoShaders.h"
#include "urgoValidate.h"
#include "vm_assert.h"

namespace {

// Common exit for the instructions written in these generators: opens the instruction, adds
// destinations before sources, then closes it. Either operand count may be 0 with a NULL array, as
// UrgoShaders_End does, because the arrays are read under a count check.
void
UrgoShadersEmit(UrgoEmitContext *ctx, uint32_t opcode, uint32_t ndst, const UrgoOperand *dst,
                uint32_t nsrc, const UrgoOperand *src)
{
   // Saturation and the non-zero test belong to the instruction as a whole. They are taken from
   // the first destination and the first source, so setting either flag on a later operand has no
   // effect here.
   uint32_t at = UrgoEmit_BeginInst(ctx, opcode, ndst > 0 ? dst[0].saturate : 0,
                                    nsrc > 0 ? src[0].testNonZero : 0, ndst, nsrc,
                                    UrgoInstExtras{});
   for (uint32_t i = 0; i < ndst; i++) {
      UrgoEmit_AddDst(ctx, dst[i]);
   }
   for (uint32_t i = 0; i < nsrc; i++) {
      UrgoEmit_AddSrc(ctx, src[i]);
   }
   UrgoEmit_EndInst(ctx, at);
}

// The caller gets a live builder that must end in UrgoShaders_Finish, or in UrgoEmit_Destroy on an
// error path as in UrgoShaders_PassthroughGS. A failed creation stops at the VERIFY, so the
// generators use the result without a NULL check.
UrgoEmitContext *
UrgoShadersCreate(uint32_t stage)
{
   UrgoEmitContext *ctx = UrgoEmit_Create(stage);
   VERIFY(ctx != NULL);
   return ctx;
}

/* A one-component float immediate given by its bit pattern, so the constants are exact. */
UrgoOperand
UrgoShadersImm(UrgoEmitContext *ctx, uint32_t bits)
{
   // The copy moves the bits unchanged, so 0x3f800000 arrives as exactly 1.0 and no decimal
   // rounding takes part.
   float value;
   memcpy(&value, &bits, sizeof value);
   return UrgoEmit_ImmFloat(ctx, &value, 1);
}

// The mask replaces the old one instead of being combined with it. Masking an operand that is
// already narrowed can therefore widen it again: 0x8 applied to an operand masked 0x7 writes w.
// Bits 0 to 3 stand for x, y, z and w.
UrgoOperand
UrgoShadersMasked(UrgoOperand op, uint32_t mask)
{
   op.writeMask = mask;
   return op;
}

/* Key test of modes 3 and 4: discard where every compared channel matches CONST[0]. */
void
UrgoShadersColorKey(UrgoEmitContext *ctx, uint32_t dim, bool alpha, UrgoOperand coord,
                    UrgoOperand sampler, UrgoOperand out)
{
   UrgoOperand key = UrgoEmit_Const(ctx, 0);
   UrgoOperand t1 = UrgoShaders_NewTemp(ctx);
   UrgoOperand t2 = UrgoShaders_NewTemp(ctx);
   UrgoOperand t3 = UrgoShaders_NewTemp(ctx);
   // The texel is kept in t1 rather than sampled straight into the output, since it is needed
   // twice: for the comparison and, for surviving fragments, as the colour.
   UrgoShaders_Sample(ctx, dim, t1, coord, sampler);
   UrgoShaders_Sub(ctx, t3, key, t1);
   // Taking the absolute value at the source operand saves an instruction. The comparison then
   // reads |key - texel|, so one LT covers differences in both directions.
   UrgoOperand diff = t3;
   diff.absolute = 1;
   diff.negate = 0;
   // The threshold is half of one 8-bit step. With key 128/255, a texel of 128/255 differs by 0
   // and matches, while 129/255 differs by about 0.0039, which is above 0.00196, and does not.
   UrgoOperand lt[2] = {diff, UrgoShadersImm(ctx, 0x3b008081 /* 1/510 */)};
   UrgoShadersEmit(ctx, URGO_OP_LT, 1, &t2, 2, lt);
   // These name the four comparison results inside t2. They are references to the register, not
   // copies, so after the write to t2.x below, x means the combined result.
   UrgoOperand x = UrgoShaders_Replicate(t2, 0), y = UrgoShaders_Replicate(t2, 1);
   UrgoOperand z = UrgoShaders_Replicate(t2, 2), w = UrgoShaders_Replicate(t2, 3);
   UrgoShaders_And(ctx, UrgoShadersMasked(t2, 1), x, y);
   if (!alpha) {
      // x already holds x AND y at this point, so this leaves x AND y AND z. The alpha result in w
      // is ignored.
      UrgoShaders_And(ctx, UrgoShadersMasked(t2, 1), x, z);
   } else {
      // The pair z AND w goes to t2.y, which is free because y was folded into x above. The next
      // AND joins both pairs, so the fragment is dropped only if all four channels match.
      UrgoShaders_And(ctx, UrgoShadersMasked(t2, 2), z, w);
      UrgoShaders_And(ctx, UrgoShadersMasked(t2, 1), x, y);
   }
   UrgoOperand cond = x;
   // With the flag set, DISCARDC fires on a non-zero condition, that is on a match. The stencil
   // copies leave the flag at 0 and so discard on zero instead.
   cond.testNonZero = 1;
   UrgoShadersEmit(ctx, URGO_OP_DISCARDC, 0, NULL, 1, &cond);
   UrgoShaders_Mov(ctx, out, t1);
   UrgoEmit_FreeTemp(ctx, t3);
   UrgoEmit_FreeTemp(ctx, t2);
   UrgoEmit_FreeTemp(ctx, t1);
}

} // namespace

// Gives a neutral operand: no register file, identity swizzle, all four components written, and no
// modifier or index. Callers that build an operand by hand start here so that no field is left
// undefined, then set file, indexDim and the indices.
void
UrgoShaders_InitOperand(UrgoOperand *op)
{
   memset(op, 0, sizeof *op);
   op->swizzle = URGO_SWIZZLE_IDENTITY;
   op->file = URGO_FILE_NULL;
   op->writeMask = 0xF;
}

// Selects through the swizzle the operand already has, so it composes with an earlier one.
// Component 0 of an operand swizzled (2, 1, 0, 3) yields the register's z. Only the low two bits
// of component count.
UrgoOperand
UrgoShaders_Replicate(UrgoOperand op, uint32_t component)
{
   uint32_t sel = (op.swizzle >> (2 * (component & 3))) & 3;
   // Multiplying by 0x55 copies the 2-bit selector into all four fields: selector 2 becomes 0xAA.
   op.swizzle = sel * 0x55u;
   return op;
}

UrgoOperand
UrgoShaders_NewTemp(UrgoEmitContext *ctx)
{
   return UrgoEmit_Temp(UrgoEmit_AllocTemps(ctx, 1));
}

// Allocates both registers in one request and relies on the second being first + 1. The wide-line
// generators take their temporaries this way.
void
UrgoShaders_TempPair(UrgoEmitContext *ctx, UrgoOperand pair[2])
{
   uint32_t first = UrgoEmit_AllocTemps(ctx, 2);
   pair[0] = UrgoEmit_Temp(first);
   pair[1] = UrgoEmit_Temp(first + 1);
}

void
UrgoShaders_Mov(UrgoEmitContext *ctx, UrgoOperand dst, UrgoOperand src)
{
   UrgoShadersEmit(ctx, URGO_OP_MOV, 1, &dst, 1, &src);
}

// Must be the last instruction emitted. UrgoShaders_Finish does not add it, so each generator
// calls this first.
void
UrgoShaders_End(UrgoEmitContext *ctx)
{
   UrgoShadersEmit(ctx, URGO_OP_END, 0, NULL, 0, NULL);
}

void
UrgoShaders_Mul(UrgoEmitContext *ctx, UrgoOperand dst, UrgoOperand a, UrgoOperand b)
{
   UrgoOperand src[2] = {a, b};
   UrgoShadersEmit(ctx, URGO_OP_MUL, 1, &dst, 2, src);
}

void
UrgoShaders_Add(UrgoEmitContext *ctx, UrgoOperand dst, UrgoOperand a, UrgoOperand b)
{
   UrgoOperand src[2] = {a, b};
   UrgoShadersEmit(ctx, URGO_OP_ADD, 1, &dst, 2, src);
}

// There is no separate subtract: b goes into ADD with its sign flag flipped. Flipping rather than
// setting keeps an already negated b right, since a - (-b) becomes a + b.
void
UrgoShaders_Sub(UrgoEmitContext *ctx, UrgoOperand dst, UrgoOperand a, UrgoOperand b)
{
   b.negate = !b.negate;
   UrgoShaders_Add(ctx, dst, a, b);
}

void
UrgoShaders_And(UrgoEmitContext *ctx, UrgoOperand dst, UrgoOperand a, UrgoOperand b)
{
   UrgoOperand src[2] = {a, b};
   UrgoShadersEmit(ctx, URGO_OP_AND, 1, &dst, 2, src);
}

// Computes a * b + c for each written component.
void
UrgoShaders_Mad(UrgoEmitContext *ctx, UrgoOperand dst, UrgoOperand a, UrgoOperand b,
                UrgoOperand c)
{
   UrgoOperand src[3] = {a, b, c};
   UrgoShadersEmit(ctx, URGO_OP_MAD, 1, &dst, 3, src);
}

// Picks for each written component: a where cond is non-zero, b where it is zero. The results of
// LT, GE, EQ and USEQ are used as cond in the generators below.
void
UrgoShaders_Movc(UrgoEmitContext *ctx, UrgoOperand dst, UrgoOperand cond, UrgoOperand a,
                 UrgoOperand b)
{
   UrgoOperand src[3] = {cond, a, b};
   UrgoShadersEmit(ctx, URGO_OP_MOVC, 1, &dst, 3, src);
}

// Declares the texture at the same slot number as the sampler, taken from sampler.index0, and with
// float results. A program that needs a different pairing of slots, or reuses a resource it
// already declared, has to emit SAMPLE itself as UrgoShaders_LookupRGB does.
void
UrgoShaders_Sample(UrgoEmitContext *ctx, uint32_t dim, UrgoOperand dst, UrgoOperand coord,
                   UrgoOperand sampler)
{
   UrgoOperand res = UrgoEmit_Resource(ctx, sampler.index0, dim, URGO_RET_FLOAT, URGO_RET_FLOAT,
                                       URGO_RET_FLOAT, URGO_RET_FLOAT, 0);
   UrgoOperand src[3] = {coord, res, sampler};
   UrgoShadersEmit(ctx, URGO_OP_SAMPLE, 1, &dst, 3, src);
}

// Copies a list of per-vertex inputs of one vertex to the outputs. The vertex number is written
// into the caller's srcs array, so the array is changed on return. The operands must already have
// indexDim 2 for index1 to count. A count of 0 or less emits nothing.
void
UrgoShaders_MovList(UrgoEmitContext *ctx, uint32_t vertex, const UrgoOperand *dsts,
                    UrgoOperand *srcs, int32_t count)
{
   for (int32_t i = 0; i < count; i++) {
      srcs[i].index1 = vertex;
      UrgoShaders_Mov(ctx, dsts[i], srcs[i]);
   }
}

// Ends the life of ctx: after this call neither the builder nor its operands may be used, which is
// why temporaries are freed before it. The returned words belong to the caller.
uint32_t *
UrgoShaders_Finish(UrgoEmitContext *ctx)
{
   UrgoProgramInfo info;
   UrgoEmit_Finish(ctx, &info, NULL);
   // The token words have moved into info by now, so the builder can go. The state references are
   // released here too, because the generators hand out nothing but the words.
   UrgoEmit_Destroy(ctx);
   StateRef_Free(&info.stateRefs);
   VERIFY(info.words != NULL);
   URGO_VALIDATE(info.words, "UrgoShaders_Finish");
   return info.words;
}

// Builds a fragment program that samples slot 0 at the interpolated coordinate and writes colour
// 0, with mode choosing what happens in between. CONST[0] is declared just by the key modes and
// the modulate mode, so the other programs need no constant from the caller.
uint32_t *
UrgoShaders_Blit(uint32_t dim, uint32_t mode)
{
   UrgoEmitContext *ctx = UrgoShadersCreate(URGO_STAGE_FRAG);
   UrgoOperand coord = UrgoEmit_Input(ctx, URGO_SEM_GENERIC, 0, 1, URGO_INTERP_PERSPECTIVE, 0xF);
   UrgoOperand out = UrgoEmit_Output(ctx, URGO_SEM_COLOR, 0, 0xF);
   UrgoOperand sampler = UrgoEmit_SamplerDefault(ctx, 0);
   // Checked before the switch, which has no default: an unknown mode would otherwise fall through
   // to END and give a program that writes no colour.
   if (mode > URGO_BLIT_MODULATE) {
      NOT_IMPLEMENTED();
   }
   switch (mode) {
   case URGO_BLIT_COPY:
      UrgoShaders_Sample(ctx, dim, out, coord, sampler);
      break;
   case URGO_BLIT_EXPAND_RANGE: {
      UrgoOperand t1 = UrgoShaders_NewTemp(ctx);
      UrgoShaders_Sample(ctx, dim, t1, coord, sampler);
      /* -0.75294119 first: it takes the slot's x, 2.0058823 its y. */
      UrgoOperand bias = UrgoShadersImm(ctx, 0xbf40c0c1 /* -0.75294119 */);
      // The result is texel * 2.0058823 - 0.75294119. An input of 0.5 gives about 0.25, one near
      // 0.3754 gives 0 and one near 0.8739 gives 1. Alpha is outside this step and is copied
      // unchanged by the MOV.
      UrgoOperand scale = UrgoShadersImm(ctx, 0x40006060 /* 2.0058823 */);
      UrgoShaders_Mad(ctx, UrgoShadersMasked(out, 0x7), t1, scale, bias);
      UrgoShaders_Mov(ctx, UrgoShadersMasked(out, 0x8), t1);
      break;
   }
   case URGO_BLIT_SWAP_RED_BLUE: {
      UrgoOperand t1 = UrgoShaders_NewTemp(ctx);
      UrgoShaders_Sample(ctx, dim, t1, coord, sampler);
      // Editing a copy of the operand leaves the register alone; the reordering of x and z happens
      // when the MOV reads it.
      UrgoOperand swapped = t1;
      swapped.swizzle = URGO_SWIZZLE(2, 1, 0, 3);
      UrgoShaders_Mov(ctx, out, swapped);
      break;
   }
   case URGO_BLIT_KEY_RGB:
   case URGO_BLIT_KEY_RGBA:
      UrgoShadersColorKey(ctx, dim, mode == URGO_BLIT_KEY_RGBA, coord, sampler, out);
      break;
   case URGO_BLIT_OPAQUE_ALPHA:
      // Colour and alpha are written by separate masked instructions, so the texture's own alpha
      // never reaches the output and 1.0 takes its place.
      UrgoShaders_Sample(ctx, dim, UrgoShadersMasked(out, 0x7), coord, sampler);
      UrgoShaders_Mov(ctx, UrgoShadersMasked(out, 0x8), UrgoShadersImm(ctx, 0x3f800000 /* 1.0 */));
      break;
   case URGO_BLIT_MODULATE: {
      UrgoOperand t1 = UrgoShaders_NewTemp(ctx);
      UrgoShaders_Sample(ctx, dim, t1, coord, sampler);
      // CONST[0] scales all four channels, alpha included.
      UrgoShaders_Mul(ctx, out, t1, UrgoEmit_Const(ctx, 0));
      break;
   }
   }
   UrgoShaders_End(ctx);
   return UrgoShaders_Finish(ctx);
}

uint32_t *UrgoShaders_Blit2D(void) { return UrgoShaders_Blit(URGO_DIM_2D, URGO_BLIT_COPY); }
// The number in each of these names is the mode value passed on. Renumbering the URGO_BLIT values
// would change which program these functions give, and with them the slots of urgoShaderTable that
// refer to them.
uint32_t *UrgoShaders_Blit2DVariant1(void) { return UrgoShaders_Blit(URGO_DIM_2D, 1); }
uint32_t *UrgoShaders_Blit2DVariant2(void) { return UrgoShaders_Blit(URGO_DIM_2D, 2); }
uint32_t *UrgoShaders_Blit2DVariant3(void) { return UrgoShaders_Blit(URGO_DIM_2D, 3); }
uint32_t *UrgoShaders_Blit2DVariant4(void) { return UrgoShaders_Blit(URGO_DIM_2D, 4); }
uint32_t *UrgoShaders_Blit2DVariant5(void) { return UrgoShaders_Blit(URGO_DIM_2D, 5); }
uint32_t *UrgoShaders_Blit2DVariant6(void) { return UrgoShaders_Blit(URGO_DIM_2D, 6); }
uint32_t *UrgoShaders_Blit3D(void) { return UrgoShaders_Blit(URGO_DIM_3D, URGO_BLIT_COPY); }
uint32_t *UrgoShaders_Blit2DArray(void) { return UrgoShaders_Blit(URGO_DIM_2DARRAY, 0); }
uint32_t *UrgoShaders_BlitCube(void) { return UrgoShaders_Blit(URGO_DIM_CUBE, URGO_BLIT_COPY); }

// Writes CONST[0] to colour outputs 0 to n - 1, so a clear or fill can cover several render
// targets in one draw. The callers below use 1 and 8.
uint32_t *
UrgoShaders_ConstantColor(uint32_t n)
{
   UrgoEmitContext *ctx = UrgoShadersCreate(URGO_STAGE_FRAG);
   UrgoOperand color = UrgoEmit_Const(ctx, 0);
   for (uint8_t i = 0; i < n; i++) {
      UrgoShaders_Mov(ctx, UrgoEmit_Output(ctx, URGO_SEM_COLOR, i, 0xF), color);
   }
   UrgoShaders_End(ctx);
   return UrgoShaders_Finish(ctx);
}

uint32_t *UrgoShaders_ConstantColorPS(void) { return UrgoShaders_ConstantColor(1); }
uint32_t *UrgoShaders_ConstantColor8PS(void) { return UrgoShaders_ConstantColor(8); }

/* ---- Shared pieces of the generators below ------------------------------------------ */

namespace {

/* Property values, as the printer names them. */
enum {
   URGO_GS_POINT = 0,
   URGO_GS_LINE = 1,
   URGO_GS_TRIANGLE = 2,
   URGO_TOPOLOGY_POINTS = 0,
   URGO_TOPOLOGY_LINE_STRIP = 1,
   URGO_TOPOLOGY_TRIANGLE_STRIP = 2,
   URGO_TESS_DOMAIN_TRI = 1,
   URGO_TESS_PARTITIONING_INTEGER = 0,
   URGO_TESS_OUTPUT_TRIANGLE_CW = 2,
   URGO_SEM_FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR = 27,
   URGO_SEM_FINAL_TRI_V_EQ_0_EDGE_TESSFACTOR = 28,
   URGO_SEM_FINAL_TRI_W_EQ_0_EDGE_TESSFACTOR = 29,
   URGO_SEM_FINAL_TRI_INSIDE_TESSFACTOR = 30,
};

// The OpN helpers wrap UrgoShadersEmit for N sources and one destination; Op0 is the exception,
// having no destination but any number of sources.
void
UrgoShadersOp1(UrgoEmitContext *ctx, uint32_t opcode, UrgoOperand dst, UrgoOperand a)
{
   UrgoShadersEmit(ctx, opcode, 1, &dst, 1, &a);
}

void
UrgoShadersOp2(UrgoEmitContext *ctx, uint32_t opcode, UrgoOperand dst, UrgoOperand a,
               UrgoOperand b)
{
   UrgoOperand src[2] = {a, b};
   UrgoShadersEmit(ctx, opcode, 1, &dst, 2, src);
}

void
UrgoShadersOp3(UrgoEmitContext *ctx, uint32_t opcode, UrgoOperand dst, UrgoOperand a,
               UrgoOperand b, UrgoOperand c)
{
   UrgoOperand src[3] = {a, b, c};
   UrgoShadersEmit(ctx, opcode, 1, &dst, 3, src);
}

/* An instruction without destination: DISCARDC, BREAKC, EMIT_STREAM, CUT_STREAM. */
void
UrgoShadersOp0(UrgoEmitContext *ctx, uint32_t opcode, uint32_t nsrc, const UrgoOperand *src)
{
   UrgoShadersEmit(ctx, opcode, 0, NULL, nsrc, src);
}

/* A swizzle written out: only for operands whose own swizzle is the identity. */
UrgoOperand
UrgoShadersSwizzled(UrgoOperand op, uint32_t swizzle)
{
   // Overwrites the swizzle rather than composing it, in contrast to UrgoShaders_Replicate.
   // Applied to an operand that was already replicated, it would lose that selection.
   op.swizzle = swizzle;
   return op;
}

// Takes four values for convenience, while count says how many of them the immediate really has.
// Values past count are passed as 0 by the callers here.
UrgoOperand
UrgoShadersFloats(UrgoEmitContext *ctx, float a, float b, float c, float d, uint32_t count)
{
   const float v[4] = {a, b, c, d};
   return UrgoEmit_ImmFloat(ctx, v, count);
}

UrgoOperand
UrgoShadersFloat(UrgoEmitContext *ctx, float a)
{
   return UrgoEmit_ImmFloat(ctx, &a, 1);
}

UrgoOperand
UrgoShadersInts(UrgoEmitContext *ctx, int32_t a, int32_t b, int32_t c, int32_t d,
                uint32_t count)
{
   const int32_t v[4] = {a, b, c, d};
   return UrgoEmit_ImmInt(ctx, v, count);
}

/* CB[slot][element], which the builder has no constructor for. */
UrgoOperand
UrgoShadersConstantBuffer(uint32_t slot, uint32_t element)
{
   UrgoOperand op;
   UrgoShaders_InitOperand(&op);
   op.file = URGO_FILE_CB;
   // Two dimensions: index0 is the buffer slot and index1 the element in it.
   op.indexDim = 2;
   op.index0 = slot;
   op.index1 = element;
   return op;
}

/* The register of a per-vertex geometry input for one vertex. */
UrgoOperand
UrgoShadersVertex(UrgoOperand in, uint32_t vertex)
{
   in.indexDim = 2;
   in.index1 = vertex;
   return in;
}

/* The fragment shaders' coordinate, first sampler and colour output. */
UrgoOperand
UrgoShadersTexCoord(UrgoEmitContext *ctx, uint32_t semanticIndex)
{
   return UrgoEmit_Input(ctx, URGO_SEM_GENERIC, semanticIndex, 1 + semanticIndex,
                         URGO_INTERP_PERSPECTIVE, 0xF);
}

UrgoOperand
UrgoShadersColorOut(UrgoEmitContext *ctx)
{
   return UrgoEmit_Output(ctx, URGO_SEM_COLOR, 0, 0xF);
}

/* sample(d, c, s) of a 2D texture at slot s. */
void
UrgoShadersSample2D(UrgoEmitContext *ctx, UrgoOperand dst, UrgoOperand coord, uint32_t slot)
{
   UrgoShaders_Sample(ctx, URGO_DIM_2D, dst, coord, UrgoEmit_SamplerDefault(ctx, slot));
}

// Describes tightly packed four-float vertex elements: element i feeds input register i from byte
// 16 * i, so three elements sit at 0, 16 and 32. The fields not set here stay zero from the
// calloc. The caller owns the block.
Shim3DElementLayout *
UrgoShadersElementLayout(uint32_t count)
{
   Shim3DElementLayout *layout = (Shim3DElementLayout *)QELMemMgr_Calloc(
      QELMemKind_Shim3DContext, 1, sizeof *layout);
   for (uint32_t i = 0; i < count; i++) {
      layout->elements[i].format = SVGA3D_R32G32B32A32_FLOAT;
      layout->elements[i].alignedByteOffset = 16 * i;
      layout->elements[i].inputRegister = i;
   }
   layout->count = (uint8_t)count;
   return layout;
}

} // namespace

/* ---- Texel-fetch copies ------------------------------------------------------------- */

namespace {

/*
 * F2I of the position truncates the pixel centre to its column and row;
 * z and w become 0: mip level 0 for LOAD, slice 0 of an array.
 */
void
UrgoShadersFetchCoord(UrgoEmitContext *ctx, UrgoOperand coord, UrgoOperand position)
{
   // A pixel centre such as (12.5, 7.5) becomes (12, 7). The conversion also fills z and w with
   // position data, so the MOV that clears them has to come second.
   UrgoShadersOp1(ctx, URGO_OP_F2I, coord, position);
   UrgoShaders_Mov(ctx, UrgoShadersMasked(coord, 0xC), UrgoShadersInts(ctx, 0, 0, 0, 0, 1));
}

/* Depth copies: the texel's x, replicated by the resource swizzle, into the depth output. */
uint32_t *
UrgoShadersLoadDepth(uint32_t dim, bool multisampled)
{
   // Shared by the single-sample and multisample depth copies. The two differ in the load opcode
   // and in the constant buffer, which is declared for the multisample form alone.
   UrgoEmitContext *ctx = UrgoShadersCreate(URGO_STAGE_FRAG);
   UrgoOperand position =
      UrgoEmit_InputNext(ctx, URGO_SEM_POSITION, 0, URGO_INTERP_PERSPECTIVE, 0xF);
   UrgoOperand value = UrgoShaders_NewTemp(ctx);
   UrgoOperand coord = UrgoShaders_NewTemp(ctx);
   UrgoOperand res = UrgoEmit_Resource(ctx, 0, dim, URGO_RET_FLOAT, URGO_RET_FLOAT,
                                       URGO_RET_FLOAT, URGO_RET_FLOAT, 0);
   UrgoOperand depth = UrgoEmit_SpecialOutput(ctx, URGO_FILE_OUTDEPTH);
   if (multisampled) {
      UrgoEmit_DeclareConstantBuffer(ctx, 0, 1);
   }
   UrgoShadersFetchCoord(ctx, coord, position);
   // Reading the resource as xxxx puts the depth value in every component of the result, whatever
   // the texture returns in y, z and w.
   UrgoOperand resX = UrgoShadersSwizzled(res, URGO_SWIZZLE(0, 0, 0, 0));
   if (multisampled) {
      // CB[0][0].x names the sample to read, so one program serves all samples when the caller
      // draws once per sample with a new value.
      UrgoOperand sample = UrgoShaders_Replicate(UrgoShadersConstantBuffer(0, 0), 0);
      UrgoShadersOp3(ctx, URGO_OP_LOAD_MS, value, coord, resX, sample);
   } else {
      UrgoShadersOp2(ctx, URGO_OP_LOAD, value, coord, resX);
   }
   // The depth output has a single component, hence the x mask.
   UrgoShaders_Mov(ctx, UrgoShadersMasked(depth, 0x1), UrgoShaders_Replicate(value, 0));
   UrgoShaders_End(ctx);
   return UrgoShaders_Finish(ctx);
}

/*
 * Stencil copies keep a fragment exactly when the stencil value (the
 * texel's y) ANDed with the mask in CB[0][0].y is not 0.
 */
uint32_t *
UrgoShadersLoadStencil(uint32_t dim, bool multisampled)
{
   // There is no colour or depth output: the program's whole effect is which fragments survive. A
   // caller can thus rebuild stencil bit by bit, with the mask selecting the bit for each draw.
   UrgoEmitContext *ctx = UrgoShadersCreate(URGO_STAGE_FRAG);
   UrgoOperand position =
      UrgoEmit_Input(ctx, URGO_SEM_POSITION, 0, 0, URGO_INTERP_PERSPECTIVE, 0xF);
   UrgoOperand coord = UrgoShaders_NewTemp(ctx);
   UrgoOperand res = UrgoEmit_Resource(ctx, 0, dim, URGO_RET_UINT, URGO_RET_UINT, URGO_RET_UINT,
                                       URGO_RET_UINT, 0);
   UrgoOperand value = UrgoShaders_NewTemp(ctx);
   UrgoEmit_DeclareConstantBuffer(ctx, 0, multisampled ? 1 : 2);
   UrgoOperand cb = UrgoShadersConstantBuffer(0, 0);
   UrgoShadersFetchCoord(ctx, coord, position);
   if (multisampled) {
      // Both branches leave the stencil value in value.y, here by replicating the texel's y and
      // below by loading x and y in place. The AND after them depends on this.
      UrgoShadersOp3(ctx, URGO_OP_LOAD_MS, value, coord,
                     UrgoShadersSwizzled(res, URGO_SWIZZLE(1, 1, 1, 1)),
                     UrgoShaders_Replicate(cb, 0));
   } else {
      UrgoShadersOp2(ctx, URGO_OP_LOAD, UrgoShadersMasked(value, 0x3), coord, res);
   }
   // With stencil 0x81, a mask of 0x80 gives 0x80 and the fragment stays; with stencil 0x01 it
   // gives 0 and the fragment goes.
   UrgoShaders_And(ctx, value, UrgoShaders_Replicate(cb, 1), UrgoShaders_Replicate(value, 1));
   // testNonZero stays 0 in this operand, so DISCARDC fires when the masked value is zero. Setting
   // the flag would invert the copy.
   UrgoOperand cond = UrgoShaders_Replicate(value, 0);
   UrgoShadersOp0(ctx, URGO_OP_DISCARDC, 1, &cond);
   UrgoShaders_End(ctx);
   return UrgoShaders_Finish(ctx);
}

} // namespace

// Copies one sample of a multisampled texture, chosen by CB[0][0].x, to colour 0. The return type
// is part of the resource declaration, so signed, unsigned and float formats each need their own
// program; dim separates plain textures from arrays.
uint32_t *
UrgoShaders_LoadMSColorPS(uint32_t dim, uint32_t returnType)
{
   UrgoEmitContext *ctx = UrgoShadersCreate(URGO_STAGE_FRAG);
   UrgoOperand position =
      UrgoEmit_InputNext(ctx, URGO_SEM_POSITION, 0, URGO_INTERP_PERSPECTIVE, 0xF);
   UrgoOperand coord = UrgoShaders_NewTemp(ctx);
   UrgoOperand res =
      UrgoEmit_Resource(ctx, 0, dim, returnType, returnType, returnType, returnType, 0);
   UrgoOperand out = UrgoShadersColorOut(ctx);
   UrgoEmit_DeclareConstantBuffer(ctx, 0, 1);
   // The coordinate must be complete before the load, which reads it as whole texel indices and
   // applies no filtering.
   UrgoShadersFetchCoord(ctx, coord, position);
   UrgoShadersOp3(ctx, URGO_OP_LOAD_MS, out, coord, res,
                  UrgoShaders_Replicate(UrgoShadersConstantBuffer(0, 0), 0));
   UrgoShaders_End(ctx);
   return UrgoShaders_Finish(ctx);
}

uint32_t *
UrgoShaders_LoadMSDepthPS(uint32_t dim)
{
   return UrgoShadersLoadDepth(dim, true);
}

uint32_t *
UrgoShaders_LoadMSStencilPS(uint32_t dim)
{
   return UrgoShadersLoadStencil(dim, true);
}

// Single-sample form of the colour copy. It reads mip level 0 through the zero in coord.w and
// needs no constant buffer, as there is no sample to choose.
uint32_t *
UrgoShaders_LoadColorPS(uint32_t returnType)
{
   UrgoEmitContext *ctx = UrgoShadersCreate(URGO_STAGE_FRAG);
   UrgoOperand position =
      UrgoEmit_InputNext(ctx, URGO_SEM_POSITION, 0, URGO_INTERP_PERSPECTIVE, 0xF);
   UrgoOperand coord = UrgoShaders_NewTemp(ctx);
   UrgoOperand res =
      UrgoEmit_Resource(ctx, 0, URGO_DIM_2D, returnType, returnType, returnType, returnType, 0);
   UrgoOperand out = UrgoShadersColorOut(ctx);
   UrgoShadersFetchCoord(ctx, coord, position);
   UrgoShadersOp2(ctx, URGO_OP_LOAD, out, coord, res);
   UrgoShaders_End(ctx);
   return UrgoShaders_Finish(ctx);
}

uint32_t *
UrgoShaders_LoadDepthPS(void)
{
   return UrgoShadersLoadDepth(URGO_DIM_2D, false);
}

uint32_t *
UrgoShaders_LoadStencilPS(void)
{
   return UrgoShadersLoadStencil(URGO_DIM_2D, false);
}

/* ---- The Shim3D layer's slot table -------------------------------------------------- */

namespace {

// Slots 8 to 13 cover the multisample colour copies: signed, unsigned and float, first for plain
// textures and then in the same order for arrays. Wrappers are needed because the table holds
// functions without arguments.
uint32_t *
UrgoShadersSlot8(void)
{
   return UrgoShaders_LoadMSColorPS(URGO_DIM_2DMS, URGO_RET_SINT);
}

uint32_t *
UrgoShadersSlot9(void)
{
   return UrgoShaders_LoadMSColorPS(URGO_DIM_2DMS, URGO_RET_UINT);
}

uint32_t *
UrgoShadersSlot10(void)
{
   return UrgoShaders_LoadMSColorPS(URGO_DIM_2DMS, URGO_RET_FLOAT);
}

uint32_t *
UrgoShadersSlot11(void)
{
   return UrgoShaders_LoadMSColorPS(URGO_DIM_2DMSARRAY, URGO_RET_SINT);
}

uint32_t *
UrgoShadersSlot12(void)
{
   return UrgoShaders_LoadMSColorPS(URGO_DIM_2DMSARRAY, URGO_RET_UINT);
}

uint32_t *
UrgoShadersSlot13(void)
{
   return UrgoShaders_LoadMSColorPS(URGO_DIM_2DMSARRAY, URGO_RET_FLOAT);
}

uint32_t *UrgoShadersSlot14(void) { return UrgoShaders_LoadMSDepthPS(URGO_DIM_2DMS); }
uint32_t *UrgoShadersSlot15(void) { return UrgoShaders_LoadMSDepthPS(URGO_DIM_2DMSARRAY); }
uint32_t *UrgoShadersSlot16(void) { return UrgoShaders_LoadMSStencilPS(URGO_DIM_2DMS); }
uint32_t *UrgoShadersSlot17(void) { return UrgoShaders_LoadMSStencilPS(URGO_DIM_2DMSARRAY); }
// Slots 21 to 23 are the single-sample colour copies, in the same signed, unsigned, float order as
// the multisample slots.
uint32_t *UrgoShadersSlot21(void) { return UrgoShaders_LoadColorPS(URGO_RET_SINT); }
uint32_t *UrgoShadersSlot22(void) { return UrgoShaders_LoadColorPS(URGO_RET_UINT); }
uint32_t *UrgoShadersSlot23(void) { return UrgoShaders_LoadColorPS(URGO_RET_FLOAT); }
/* Slots 18-20 are the readback's copies of 21-23. */
uint32_t *UrgoShadersSlot18(void) { return UrgoShadersSlot21(); }
uint32_t *UrgoShadersSlot19(void) { return UrgoShadersSlot22(); }
uint32_t *UrgoShadersSlot20(void) { return UrgoShadersSlot23(); }

} // namespace

// A generator is found by its position, so entries cannot be reordered or inserted without
// changing what an index means. Some programs appear under two indices, such as the depth copy at
// 24 and 25 and the stencil copy at 26 and 27. Calling an entry builds a new program that the
// caller then owns.
const UrgoShaderGenerator urgoShaderTable[URGO_SHADER_TABLE_SLOTS] = {
   UrgoShaders_ConstantColor8PS,
   UrgoShaders_Blit2D,
   UrgoShaders_Blit2DVariant5,
   UrgoShaders_Blit2DVariant1,
   UrgoShaders_BlitCube,
   UrgoShaders_TextureLookupPS,
   UrgoShaders_Minify8PS,
   UrgoShaders_ColorKeyPS,
   UrgoShadersSlot8,
   UrgoShadersSlot9,
   UrgoShadersSlot10,
   UrgoShadersSlot11,
   UrgoShadersSlot12,
   UrgoShadersSlot13,
   UrgoShadersSlot14,
   UrgoShadersSlot15,
   UrgoShadersSlot16,
   UrgoShadersSlot17,
   UrgoShadersSlot18,
   UrgoShadersSlot19,
   UrgoShadersSlot20,
   UrgoShadersSlot21,
   UrgoShadersSlot22,
   UrgoShadersSlot23,
   UrgoShaders_LoadDepthPS,
   UrgoShaders_LoadDepthPS,
   UrgoShaders_LoadStencilPS,
   UrgoShaders_LoadStencilPS,
};

/* ---- Renderer utility shaders ------------------------------------------------------- */

uint32_t *
UrgoShaders_BlitVS(void)
{
   static const uint32_t kSemantics[3][2] = {
      {URGO_SEM_POSITION, 0}, {URGO_SEM_GENERIC, 0}, {URGO_SEM_GENERIC, 1}};
   UrgoEmitContext *ctx = UrgoShadersCreate(URGO_STAGE_VERT);
   UrgoOperand in[3], out[3];
   for (uint32_t i = 0; i < 3; i++) {
      in[i] = UrgoEmit_InputAt(ctx, i, kSemantics[i][0], kSemantics[i][1], 0xF);
   }
   for (uint32_t i = 0; i < 3; i++) {
      out[i] = UrgoEmit_OutputAt(ctx, kSemantics[i][0], kSemantics[i][1], i, 0xF);
   }
   for (uint32_t i = 0; i < 3; i++) {
      UrgoShaders_Mov(ctx, out[i], in[i]);
   }
   UrgoShaders_End(ctx);
   return UrgoShaders_Finish(ctx);
}

// Vertex layout for UrgoShaders_BlitVS: its three inputs in registers 0 to 2, 48 bytes per vertex.
Shim3DElementLayout *
UrgoShaders_ThreeElementLayout(void)
{
   return UrgoShadersElementLayout(3);
}

// Averages all samples of a pixel. The sample count is asked of the texture at run time, so the
// same program serves any count and needs no constants.
uint32_t *
UrgoShaders_ResolveMultisample(void)
{
   UrgoEmitContext *ctx = UrgoShadersCreate(URGO_STAGE_FRAG);
   UrgoOperand position =
      UrgoEmit_Input(ctx, URGO_SEM_POSITION, 0, 0, URGO_INTERP_PERSPECTIVE, 0xF);
   UrgoOperand res = UrgoEmit_Resource(ctx, 0, URGO_DIM_2DMS, URGO_RET_FLOAT, URGO_RET_FLOAT,
                                       URGO_RET_FLOAT, URGO_RET_FLOAT, 0);
   UrgoOperand out = UrgoShadersColorOut(ctx);
   UrgoOperand t[5];
   for (UrgoOperand &r : t) {
      r = UrgoShaders_NewTemp(ctx);
   }
   UrgoOperand zero = UrgoShadersFloats(ctx, 0, 0, 0, 0, 4);
   UrgoOperand izero = UrgoShadersInts(ctx, 0, 0, 0, 0, 1);
   UrgoOperand ione = UrgoShadersInts(ctx, 1, 0, 0, 0, 1);
   // The loop's state: count and index are unsigned integers in x, sum is the running colour, and
   // texel serves both for the loaded sample and for the loop test.
   UrgoOperand count = t[0], index = t[1], pixel = t[2], sum = t[3], texel = t[4];

   UrgoShadersOp1(ctx, URGO_OP_F2I, UrgoShadersMasked(pixel, 0x3), position);
   UrgoShadersOp1(ctx, URGO_OP_SAMPLE_INFO, UrgoShadersMasked(count, 0x1), res);
   UrgoShaders_Mov(ctx, sum, UrgoShaders_Replicate(zero, 0));
   UrgoShaders_Mov(ctx, UrgoShadersMasked(index, 0x1), UrgoShaders_Replicate(izero, 0));
   /* The body runs before the first test: sample 0 is always read. */
   UrgoShadersOp0(ctx, URGO_OP_BGNLOOP, 0, NULL);
   UrgoShadersOp3(ctx, URGO_OP_LOAD_MS, texel, pixel, res, index);
   UrgoShaders_Add(ctx, sum, sum, texel);
   UrgoShadersOp2(ctx, URGO_OP_UADD, UrgoShadersMasked(index, 0x1), index,
                  UrgoShaders_Replicate(ione, 0));
   // The test result goes to texel.x, which is free once the sample has been added and is
   // overwritten by the next load.
   UrgoShadersOp2(ctx, URGO_OP_USLT, UrgoShadersMasked(texel, 0x1), index, count);
   UrgoOperand more = UrgoShaders_Replicate(texel, 0);
   // The flag for non-zero is not set, so BREAKC leaves when the comparison is zero, meaning index
   // has reached count. For a count of 4 the loads use 0, 1, 2 and 3; after the fourth, 4 < 4 is
   // false and the loop ends.
   UrgoShadersOp0(ctx, URGO_OP_BREAKC, 1, &more);
   UrgoShadersOp0(ctx, URGO_OP_ENDLOOP, 0, NULL);
   // The count has to stay an integer for the comparison in the loop and is converted in place
   // just before the division.
   UrgoShadersOp1(ctx, URGO_OP_I2F, UrgoShadersMasked(count, 0x1), count);
   UrgoShadersOp2(ctx, URGO_OP_DIV, out, sum, UrgoShaders_Replicate(count, 0));
   UrgoShaders_End(ctx);
   return UrgoShaders_Finish(ctx);
}

// A dependent read: the value fetched from texture 0 becomes the coordinate into texture 1, which
// acts as a colour table.
uint32_t *
UrgoShaders_TextureLookupPS(void)
{
   UrgoEmitContext *ctx = UrgoShadersCreate(URGO_STAGE_FRAG);
   UrgoOperand coord = UrgoShadersTexCoord(ctx, 0);
   UrgoOperand out = UrgoShadersColorOut(ctx);
   UrgoEmit_SamplerDefault(ctx, 0);
   UrgoEmit_SamplerDefault(ctx, 1);
   UrgoOperand t = UrgoShaders_NewTemp(ctx);
   UrgoShadersSample2D(ctx, t, coord, 0);
   /* The first texture's x picks the column of the second; its row is the middle. */
   UrgoOperand half = UrgoShadersFloats(ctx, 0.5f, 0.5f, 0, 0, 4);
   // The mask leaves t.x, the fetched index, in place. The immediate's y of 0.5 lands in t.y as
   // the row, and its zeros clear z and w.
   UrgoShaders_Mov(ctx, UrgoShadersMasked(t, 0xE), half);
   UrgoShadersSample2D(ctx, out, t, 1);
   UrgoShaders_End(ctx);
   return UrgoShaders_Finish(ctx);
}

// Shrinks an image by averaging eight taps around each coordinate. CONST[0] scales the offsets, so
// the caller sets the size of the area covered.
uint32_t *
UrgoShaders_Minify8PS(void)
{
   // In units of CONST[0], each of the eight multiples of 1/8 from -0.5 to 0.375 occurs once in x
   // and once in y. No two taps share a row or a column, which spreads eight samples as an 8 by 8
   // grid would.
   static const float kOffsets[8][2] = {
      {0.25f, -0.5f},  {-0.375f, -0.375f}, {0, -0.25f},    {0.375f, -0.125f},
      {-0.25f, 0},     {0.125f, 0.125f},   {-0.5f, 0.25f}, {-0.125f, 0.375f},
   };
   UrgoEmitContext *ctx = UrgoShadersCreate(URGO_STAGE_FRAG);
   UrgoOperand scale = UrgoEmit_Const(ctx, 0);
   UrgoOperand coord = UrgoShadersTexCoord(ctx, 0);
   UrgoOperand out = UrgoShadersColorOut(ctx);
   UrgoEmit_SamplerDefault(ctx, 0);
   UrgoOperand tap = UrgoShaders_NewTemp(ctx);
   UrgoOperand colour = UrgoShaders_NewTemp(ctx);
   UrgoOperand sum = UrgoShaders_NewTemp(ctx);
   UrgoShaders_Mov(ctx, sum, UrgoShadersFloats(ctx, 0, 0, 0, 0, 4));
   for (const float *o : kOffsets) {
      // The offset's z and w are 0, so those components of the tap stay equal to the interpolated
      // coordinate.
      UrgoShaders_Mad(ctx, tap, scale, UrgoShadersFloats(ctx, o[0], o[1], 0, 0, 4), coord);
      UrgoShadersSample2D(ctx, colour, tap, 0);
      UrgoShaders_Add(ctx, sum, sum, colour);
   }
   // 0.125 is 1/8, one share for each tap. It has to change together with the number of offsets.
   UrgoShaders_Mul(ctx, sum, sum, UrgoShadersFloat(ctx, 0.125f));
   UrgoShaders_Mov(ctx, UrgoShadersMasked(out, 0x7), sum);
   UrgoShaders_Mov(ctx, UrgoShadersMasked(out, 0x8), UrgoShadersFloat(ctx, 1.0f));
   UrgoShaders_End(ctx);
   return UrgoShaders_Finish(ctx);
}

// Colour comes from texture 0 at the first coordinate, while the key test uses texture 1 at the
// second. The two images can therefore differ in size or in filtering. CONST[0] is the key and
// CONST[1] the tolerance.
uint32_t *
UrgoShaders_ColorKeyPS(void)
{
   UrgoEmitContext *ctx = UrgoShadersCreate(URGO_STAGE_FRAG);
   UrgoOperand key = UrgoEmit_Const(ctx, 0);
   UrgoOperand tolerance = UrgoEmit_Const(ctx, 1);
   UrgoOperand coord = UrgoShadersTexCoord(ctx, 0);
   UrgoOperand keyCoord = UrgoShadersTexCoord(ctx, 1);
   UrgoOperand out = UrgoShadersColorOut(ctx);
   UrgoEmit_SamplerDefault(ctx, 0);
   UrgoEmit_SamplerDefault(ctx, 1);
   UrgoOperand t = UrgoShaders_NewTemp(ctx);
   UrgoShadersSample2D(ctx, t, keyCoord, 1);
   // The comparison is emitted before the colour is sampled and works on the key texel in t, so
   // the later sample can write the output directly.
   StateFFPKey_EmitEpsilonCompare(ctx, 0, t, key, tolerance);
   UrgoShadersSample2D(ctx, out, coord, 0);
   UrgoShaders_End(ctx);
   return UrgoShaders_Finish(ctx);
}

// Sends red, green and blue through a table one at a time and returns the results in xyz of a new
// temporary. The table is 512 texels wide: half 0 uses the left 256 and half 1 the right.
// component picks the table channel and row.x the row. Four new temporaries are taken per call and
// w of the result is not written.
UrgoOperand
UrgoShaders_LookupRGB(UrgoEmitContext *ctx, uint32_t half, uint32_t component, UrgoOperand colour,
                      UrgoOperand row, UrgoOperand sampler, UrgoOperand resource)
{
   /* 255/512 scales a value to the texel centres of one 256-texel half. */
   const uint32_t bits[4] = {0x3eff0000 /* 255/512 */, 0x3a800000 /* 1/1024 */,
                             0x3f004000 /* 513/1024 */, 0};
   float v[4];
   memcpy(v, bits, sizeof v);
   /* Only the components this half reads: the scale and its own bias. */
   UrgoOperand lut = UrgoEmit_ImmFloat(ctx, v, half == 0 ? 2 : 3);
   UrgoOperand t = UrgoShaders_NewTemp(ctx);
   UrgoOperand c = UrgoShaders_NewTemp(ctx);
   UrgoOperand s = UrgoShaders_NewTemp(ctx);
   UrgoOperand r = UrgoShaders_NewTemp(ctx);
   // For half 0, a value of 0 maps to 1/1024, the centre of texel 0, and 1 maps to 511/1024, the
   // centre of texel 255. For half 1 the ends are 513/1024 and 1023/1024, the centres of texels
   // 256 and 511. Landing on centres keeps filtering from mixing the two halves.
   UrgoShaders_Mad(ctx, UrgoShadersMasked(t, 0x7), colour, UrgoShaders_Replicate(lut, 0),
                   UrgoShaders_Replicate(lut, half == 0 ? 1 : 2));
   // The row is the same for the three reads, so c.y is set once and the loop changes c.x alone.
   UrgoShaders_Mov(ctx, UrgoShadersMasked(c, 0x2), UrgoShaders_Replicate(row, 0));
   for (uint32_t ch = 0; ch < 3; ch++) {
      UrgoShaders_Mov(ctx, UrgoShadersMasked(c, 0x1), UrgoShaders_Replicate(t, ch));
      // Emitted directly because the table's resource is already declared by the caller;
      // UrgoShaders_Sample would declare it from the sampler on each call.
      UrgoOperand src[3] = {c, resource, sampler};
      UrgoShadersEmit(ctx, URGO_OP_SAMPLE, 1, &s, 3, src);
      UrgoShaders_Mov(ctx, UrgoShadersMasked(r, 1u << ch), UrgoShaders_Replicate(s, component));
   }
   return r;
}

// Blends the image in texture 0 toward the constant colour in k[0], with factors read from texture
// 1. Without the gamma flag the blend is done on the raw values. With it, the image goes through
// one half of a table, is blended, and goes back through the other half. Alpha is the image's own
// in both forms.
uint32_t *
UrgoShaders_SelectPS(uint32_t gammaFlag, uint32_t component)
{
   // Only the low byte of the flag counts, so a value such as 0x100 selects the plain form.
   bool gamma = (gammaFlag & 0xFF) != 0;
   UrgoEmitContext *ctx = UrgoShadersCreate(URGO_STAGE_FRAG);
   UrgoOperand coord = UrgoShadersTexCoord(ctx, 0);
   UrgoOperand out = UrgoShadersColorOut(ctx);
   UrgoEmit_SamplerDefault(ctx, 0);
   UrgoEmit_SamplerDefault(ctx, 1);
   UrgoOperand lutSampler, lutRes, k[4];
   // The table and constants k[2] and k[3] exist in the gamma form alone. In the other form the
   // operands stay unset and must not be read.
   if (gamma) {
      lutSampler = UrgoEmit_SamplerDefault(ctx, 2);
      lutRes = UrgoEmit_Resource(ctx, 2, URGO_DIM_2D, URGO_RET_FLOAT, URGO_RET_FLOAT,
                                 URGO_RET_FLOAT, URGO_RET_FLOAT, 0);
   }
   for (uint32_t i = 0; i < (gamma ? 4u : 2u); i++) {
      k[i] = UrgoEmit_PSConst(ctx, 0, i);
   }
   UrgoOperand t[12];
   for (uint32_t i = 0; i < 7; i++) {
      t[i] = UrgoShaders_NewTemp(ctx);
   }
   UrgoShadersSample2D(ctx, t[0], coord, 0);
   /* The factor texture's coordinate: scaled by CONST[1].xy, offset by CONST[1].zw. */
   UrgoShaders_Mad(ctx, t[1], coord, k[1], UrgoShadersSwizzled(k[1], URGO_SWIZZLE(2, 3, 2, 3)));
   UrgoShadersSample2D(ctx, t[2], t[1], 1);
   if (!gamma) {
      /* Channels below the constant colour take the factor in x, the others the one in y. */
      UrgoShadersOp2(ctx, URGO_OP_LT, t[3], t[0], k[0]);
      UrgoShaders_Movc(ctx, t[5], t[3], UrgoShaders_Replicate(t[2], 0),
                       UrgoShaders_Replicate(t[2], 1));
      UrgoShaders_Sub(ctx, t[6], k[0], t[0]);
      // Gives image + (colour - image) * factor: a factor of 0 keeps the image and 1 yields the
      // constant colour. With image 0.2, colour 0.6 and factor 0.5 the result is 0.4.
      UrgoShaders_Mad(ctx, t[4], t[6], t[5], t[0]);
      UrgoShaders_Mov(ctx, UrgoShadersMasked(out, 0x7), t[4]);
   } else {
      UrgoOperand zero = UrgoShadersFloats(ctx, 0, 0, 0, 0, 4);
      UrgoOperand one = UrgoShadersFloats(ctx, 1, 1, 1, 1, 4);
      for (uint32_t i = 7; i < 12; i++) {
         t[i] = UrgoShaders_NewTemp(ctx);
      }
      // l0 is the image after the first half of the table. k[0] is blended with it directly, so it
      // has to be in that same converted space, while k[2] is the same blend end in output space.
      UrgoOperand l0 = UrgoShaders_LookupRGB(ctx, 0, component, t[0], k[3], lutSampler, lutRes);
      UrgoShaders_Sub(ctx, t[8], k[0], l0);
      UrgoShaders_Mad(ctx, t[7], t[8], t[2], l0);
      UrgoOperand l1 = UrgoShaders_LookupRGB(ctx, 1, component, t[7], k[3], lutSampler, lutRes);
      /* Factors of exactly 1 and 0 give the exact colours, past any lookup rounding. */
      UrgoShadersOp2(ctx, URGO_OP_EQ, t[9], t[2], one);
      UrgoShaders_Movc(ctx, t[11], t[9], k[2], l1);
      UrgoShadersOp2(ctx, URGO_OP_EQ, t[10], t[2], zero);
      // The test for 0 comes last and picks the untouched texel t[0] over both the table result
      // and k[2], so areas without coverage keep the image bit for bit.
      UrgoShaders_Movc(ctx, UrgoShadersMasked(out, 0x7), t[10], t[0], t[11]);
   }
   UrgoShaders_Mov(ctx, UrgoShadersMasked(out, 0x8), t[0]);
   UrgoShaders_End(ctx);
   return UrgoShaders_Finish(ctx);
}

/* ---- Change-map shaders ------------------------------------------------------------- */

uint32_t *
UrgoShaders_TransformVS(void)
{
   UrgoEmitContext *ctx = UrgoShadersCreate(URGO_STAGE_VERT);
   /* Whole: the position passes through, and a two-component read leaves w at 0. */
   UrgoOperand position = UrgoEmit_InputAt(ctx, 0, URGO_SEM_POSITION, 0, 0xF);
   UrgoOperand coord = UrgoEmit_InputAt(ctx, 1, URGO_SEM_GENERIC, 0, 0x3);
   UrgoOperand outPosition = UrgoEmit_Output(ctx, URGO_SEM_POSITION, 0, 0xF);
   /* Declared whole: the pixel programs read the shared four-component coordinate. */
   UrgoOperand outCoord = UrgoEmit_Output(ctx, URGO_SEM_GENERIC, 0, 0xF);
   UrgoOperand scale = UrgoEmit_Const(ctx, 0);
   UrgoOperand offset = UrgoEmit_Const(ctx, 1);
   UrgoOperand t = UrgoShaders_NewTemp(ctx);
   UrgoShaders_Mov(ctx, outPosition, position);
   UrgoShaders_Mad(ctx, UrgoShadersMasked(t, 0x3), coord, scale, offset);
   // The swizzle brings CONST[0].zw to the front. The fragment programs below read the same pair
   // as the size of one texel step.
   UrgoShaders_Mul(ctx, UrgoShadersMasked(outCoord, 0x3), t,
                   UrgoShadersSwizzled(scale, URGO_SWIZZLE(2, 3, 0, 0)));
   UrgoShaders_End(ctx);
   UrgoEmit_FreeTemp(ctx, t);
   return UrgoShaders_Finish(ctx);
}

// Vertex layout for UrgoShaders_TransformVS: position in register 0 and coordinate in register 1,
// 32 bytes per vertex.
Shim3DElementLayout *
UrgoShaders_TwoElementLayout(void)
{
   return UrgoShadersElementLayout(2);
}

// Compares two textures over a block of 2 by 2 texels and writes 1.0 in x if any of red, green or
// blue differs anywhere in the block, otherwise 0.0. Alpha is not compared.
uint32_t *
UrgoShaders_DualSamplePS(void)
{
   static const float kOffsets[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
   UrgoEmitContext *ctx = UrgoShadersCreate(URGO_STAGE_FRAG);
   UrgoOperand coord = UrgoShadersTexCoord(ctx, 0);
   UrgoOperand out = UrgoShadersColorOut(ctx);
   UrgoEmit_SamplerDefault(ctx, 0);
   UrgoEmit_SamplerDefault(ctx, 1);
   UrgoOperand step = UrgoEmit_Const(ctx, 0);
   UrgoOperand t[6];
   for (UrgoOperand &r : t) {
      r = UrgoShaders_NewTemp(ctx);
   }
   UrgoShaders_Mov(ctx, t[5], UrgoShadersFloat(ctx, 0.0f));
   // CONST[0].zw is the distance between neighbouring texels, so the offsets 0 and 1 move by whole
   // texels from the interpolated coordinate.
   UrgoOperand texelStep = UrgoShadersSwizzled(step, URGO_SWIZZLE(2, 3, 0, 0));
   for (uint32_t i = 0; i < 4; i++) {
      UrgoOperand offset = UrgoShadersFloats(ctx, kOffsets[i][0], kOffsets[i][1], 0, 0, 4);
      UrgoShaders_Mad(ctx, UrgoShadersMasked(t[0], 0x3), texelStep, offset, coord);
      UrgoShadersSample2D(ctx, UrgoShadersMasked(t[1], 0x7), t[0], 0);
      UrgoShadersSample2D(ctx, UrgoShadersMasked(t[2], 0x7), t[0], 1);
      // The comparison is exact. NE gives a mask of all ones or zero per channel, which lets the
      // following steps join results with OR.
      UrgoShadersOp2(ctx, URGO_OP_NE, UrgoShadersMasked(t[3], 0x7), t[1], t[2]);
      if (i == 0) {
         // The first block texel starts the accumulator with a plain copy, which spares clearing
         // it; the other three are joined in.
         UrgoShaders_Mov(ctx, t[4], t[3]);
      } else {
         UrgoShadersOp2(ctx, URGO_OP_OR, t[4], t[4], t[3]);
      }
   }
   UrgoShadersOp2(ctx, URGO_OP_OR, t[5], UrgoShaders_Replicate(t[4], 0),
                  UrgoShaders_Replicate(t[4], 1));
   // Blue is added to x alone, so x is the component with the complete answer.
   UrgoShadersOp2(ctx, URGO_OP_OR, UrgoShadersMasked(t[5], 0x1), UrgoShaders_Replicate(t[5], 0),
                  UrgoShaders_Replicate(t[4], 2));
   /* All ones becomes 1.0, zero stays 0.0. */
   UrgoShaders_And(ctx, out, t[5], UrgoShadersFloat(ctx, 1.0f));
   UrgoShaders_End(ctx);
   for (const UrgoOperand &r : t) {
      UrgoEmit_FreeTemp(ctx, r);
   }
   return UrgoShaders_Finish(ctx);
}

// Packs eight flags into one value in the red channel. Flag g covers the four columns starting at
// 4 * g and is set if any of its four taps is non-zero, so one output pixel stands for a strip 32
// columns wide.
uint32_t *
UrgoShaders_ChangeMapPackPS(void)
{
   /* 2^g / 255 in single precision. */
   static const uint32_t kWeights[8] = {0x3b808081, 0x3c008081, 0x3c808081, 0x3d008081,
                                        0x3d808081, 0x3e008081, 0x3e808081, 0x3f008081};
   UrgoEmitContext *ctx = UrgoShadersCreate(URGO_STAGE_FRAG);
   UrgoOperand coord = UrgoShadersTexCoord(ctx, 0);
   UrgoOperand out = UrgoShadersColorOut(ctx);
   UrgoEmit_SamplerDefault(ctx, 0);
   UrgoOperand step = UrgoEmit_Const(ctx, 0);
   UrgoOperand sample = UrgoShaders_NewTemp(ctx);
   UrgoOperand tap = UrgoShaders_NewTemp(ctx);
   UrgoOperand sum = UrgoShaders_NewTemp(ctx);
   UrgoOperand result = UrgoShaders_NewTemp(ctx);
   UrgoOperand texelStep = UrgoShadersSwizzled(step, URGO_SWIZZLE(2, 3, 0, 0));
   UrgoShaders_Mov(ctx, tap, UrgoShadersFloat(ctx, 0.0f));
   UrgoShaders_Mov(ctx, result, UrgoShadersFloat(ctx, 0.0f));
   for (uint32_t g = 0; g < 8; g++) {
      UrgoShaders_Mov(ctx, sum, UrgoShadersFloat(ctx, 0.0f));
      const float x = (float)(4 * g);
      // Taps are two apart in both directions: group 3 reads columns 12 and 14 in rows 0 and 2.
      // Texels in between are not read, so the source must already hold one answer per block of 2
      // by 2.
      const float offsets[4][2] = {{x, 0}, {x, 2}, {x + 2, 0}, {x + 2, 2}};
      for (const float *o : offsets) {
         UrgoShaders_Mad(ctx, UrgoShadersMasked(tap, 0x3),
                         UrgoShadersFloats(ctx, o[0], o[1], 0, 0, 2), texelStep, coord);
         UrgoShadersSample2D(ctx, UrgoShadersMasked(sample, 0x1), tap, 0);
         /* Any sample of at least 1/256 saturates the group to 1 below. */
         UrgoShaders_Mad(ctx, UrgoShadersMasked(sum, 0x1), UrgoShaders_Replicate(sample, 0),
                         UrgoShadersFloat(ctx, 256.0f), sum);
      }
      // Clamping to 1 is what makes the sum act as bits. Without it a group with several hits
      // would add more than its own weight and disturb the higher flags.
      UrgoShadersOp2(ctx, URGO_OP_MIN, UrgoShadersMasked(sum, 0x1), UrgoShaders_Replicate(sum, 0),
                     UrgoShadersFloat(ctx, 1.0f));
      UrgoShaders_Mad(ctx, UrgoShadersMasked(result, 0x1), UrgoShaders_Replicate(sum, 0),
                      UrgoShadersImm(ctx, kWeights[g]), result);
   }
   // Clears the whole output first; the masked MOV after it then replaces x, leaving green, blue
   // and alpha at 0.
   UrgoShaders_Mov(ctx, out, UrgoShadersFloat(ctx, 0.0f));
   UrgoShaders_Mov(ctx, UrgoShadersMasked(out, 0x1), result);
   UrgoShaders_End(ctx);
   UrgoEmit_FreeTemp(ctx, sample);
   UrgoEmit_FreeTemp(ctx, tap);
   UrgoEmit_FreeTemp(ctx, sum);
   UrgoEmit_FreeTemp(ctx, result);
   return UrgoShaders_Finish(ctx);
}

/* ---- The video blitter's conversion shader ------------------------------------------ */

namespace {

/* YUV-to-RGB matrices by [matrix set bit 2][variant bit 1], rows R, G, B; columns Y, U, V. */
const float kYUVMatrices[2][2][3][3] = {
   {
      {{1.16436303f, 0, 1.59602702f},
       {1.16436303f, -0.391761988f, -0.812968016f},
       {1.16436303f, 2.01723194f, 0}},
      {{1, 0, 1.40199995f}, {1, -0.344000012f, -0.713999987f}, {1, 1.77199996f, 0}},
   },
   {
      {{1.16400003f, 0, 1.59599996f},
       {1.16400003f, -0.203999996f, -0.160999998f},
       {1.16400003f, 2.01699996f, 0}},
      {{1, 0, 1.57000005f}, {1, -0.187000006f, -0.467000008f}, {1, 1.85599995f, 0}},
   },
};

enum UrgoConvertDest {
   URGO_CONVERT_DEST_RGB,
   URGO_CONVERT_DEST_SRGB,
   URGO_CONVERT_DEST_CHROMA,
   URGO_CONVERT_DEST_LUMA,
};

// Classifies by how the blitter uses a format, not by its name: R8G8B8A8 carries packed two-pixel
// YUV here and R8 a luma plane with its chroma in a second texture. UrgoShadersConvertFetch must
// have a case for each format that returns true.
bool
UrgoShadersConvertSourceIsYUV(uint32_t format)
{
   switch (format) {
   case SVGA3D_R8G8B8A8_UNORM:
   case SVGA3D_R8_UNORM:
   case SVGA3D_G8R8_G8B8_UNORM:
   case SVGA3D_AYUV:
      return true;
   case SVGA3D_B8G8R8A8_UNORM_SRGB:
   case SVGA3D_B8G8R8X8_UNORM_SRGB:
   case SVGA3D_B8G8R8A8_UNORM:
   case SVGA3D_B8G8R8X8_UNORM:
      return false;
   default:
      NOT_IMPLEMENTED();
   }
}

// Reduces the destination to what the program has to write: RGB, RGB with sRGB encoding, the U and
// V pair, or Y alone. A new destination format needs an entry here before UrgoShaders_BlitConvert
// can accept it.
UrgoConvertDest
UrgoShadersConvertDestClass(uint32_t format)
{
   switch (format) {
   case SVGA3D_A8R8G8B8:
   case SVGA3D_R8G8B8A8_UNORM:
   case SVGA3D_R10G10B10_XR_BIAS_A2_UNORM:
   case SVGA3D_R16G16B16A16_FLOAT:
   case SVGA3D_R10G10B10A2_UNORM:
   case SVGA3D_B8G8R8A8_UNORM:
   case SVGA3D_B8G8R8X8_UNORM:
   case SVGA3D_R8G8B8A8_UNORM_SRGB:
   case SVGA3D_B8G8R8A8_UNORM_SRGB:
   case SVGA3D_B8G8R8X8_UNORM_SRGB:
      /* The sRGB ones are those whose description carries the flag. */
      return (g_SVGA3dSurfaceDescs[format].blockDesc & SVGA3DBLOCKDESC_SRGB) != 0
                ? URGO_CONVERT_DEST_SRGB
                : URGO_CONVERT_DEST_RGB;
   case SVGA3D_R8G8_UNORM:
      return URGO_CONVERT_DEST_CHROMA;
   case SVGA3D_R8_UNORM:
      return URGO_CONVERT_DEST_LUMA;
   default:
      NOT_IMPLEMENTED();
   }
}

/* Moves the first sample's coordinate onto the centre of a row of the chosen field. */
UrgoOperand
UrgoShadersFieldSelect(UrgoEmitContext *ctx, const UrgoBlitConvertKey *key, UrgoOperand coord)
{
   // The row count is baked into the program as immediates, together with 1 / n, so it must not be
   // 0, and keys that differ in it need separate programs.
   const float n = (float)key->rowCount;
   UrgoOperand c = UrgoShaders_NewTemp(ctx);
   UrgoOperand f = UrgoShaders_NewTemp(ctx);
   UrgoShaders_Mov(ctx, c, coord);
   UrgoShaders_Mul(ctx, c, c, UrgoShadersFloats(ctx, n, n, 1, 1, 4));
   UrgoShaders_Add(ctx, c, c, UrgoShadersFloats(ctx, -0.5f, -0.5f, 0, 0, 4));
   UrgoShadersOp1(ctx, URGO_OP_F2I, c, c);
   if (key->fieldParity == 1) {
      // -2 clears the lowest bit and so picks even rows; the OR with 1 below picks odd ones. With
      // y * n = 7.8, subtracting 0.5 and truncating gives 7; parity 1 then yields row 6 and a
      // final y of 6.5 / n, otherwise row 7 and 7.5 / n.
      UrgoShaders_And(ctx, c, c, UrgoShadersInts(ctx, -1, -2, -1, -1, 4));
   } else {
      UrgoShadersOp2(ctx, URGO_OP_OR, c, c, UrgoShadersInts(ctx, 0, 1, 0, 0, 4));
   }
   UrgoShadersOp1(ctx, URGO_OP_I2F, f, c);
   // Undoes the earlier half-texel shift, so the result points at the centre of the row and
   // filtering does not blend in the neighbouring row of the other field.
   UrgoShaders_Add(ctx, f, f, UrgoShadersFloats(ctx, 0.5f, 0.5f, 0, 0, 4));
   UrgoShaders_Mul(ctx, f, f, UrgoShadersFloats(ctx, 1 / n, 1 / n, 1, 1, 4));
   return f;
}

/* Gathers (Y, U, V, A) or (R, G, B, A) of the source into t1, sampling into t0. */
void
UrgoShadersConvertFetch(UrgoEmitContext *ctx, uint32_t source, UrgoOperand coord,
                        UrgoOperand first, UrgoOperand position, UrgoOperand sampler,
                        UrgoOperand t0, UrgoOperand t1)
{
   UrgoShaders_Sample(ctx, URGO_DIM_2D, t0, first, sampler);
   switch (source) {
   case SVGA3D_R8G8B8A8_UNORM: {
      // The chroma shared by both pixels is in the texel's y and w: this puts y into t1.y as U and
      // w into t1.z as V.
      UrgoShaders_Mov(ctx, UrgoShadersMasked(t1, 0x6),
                      UrgoShadersSwizzled(t0, URGO_SWIZZLE(0, 1, 3, 2)));
      /* Two pixels per texel: even columns take Y0 (x), odd ones Y1 (z). */
      UrgoOperand p = UrgoShaders_NewTemp(ctx);
      // Column 6 has its centre at 6.5 and converts to 6; 6 AND 1 is 0, the comparison with 0 is
      // true, and the first luma is taken. Column 7 gives false and takes the second.
      UrgoShadersOp1(ctx, URGO_OP_F2U, p, position);
      UrgoShaders_And(ctx, p, p, UrgoShadersInts(ctx, 1, 0, 0, 0, 1));
      UrgoShadersOp2(ctx, URGO_OP_USEQ, p, p, UrgoShadersInts(ctx, 0, 0, 0, 0, 1));
      UrgoShaders_Movc(ctx, UrgoShadersMasked(t1, 0x1), p, t0,
                       UrgoShadersSwizzled(t0, URGO_SWIZZLE(2, 0, 1, 3)));
      break;
   }
   case SVGA3D_R8_UNORM: {
      UrgoShaders_Mov(ctx, t1, t0);
      /* The chroma plane is always read at the unmoved coordinate. */
      UrgoShaders_Sample(ctx, URGO_DIM_2D, t0, coord, UrgoEmit_SamplerDefault(ctx, 1));
      // Moves the chroma texel's x and y into t1.y and t1.z, leaving the luma in t1.x alone.
      UrgoShaders_Mov(ctx, UrgoShadersMasked(t1, 0x6),
                      UrgoShadersSwizzled(t0, URGO_SWIZZLE(2, 0, 1, 3)));
      break;
   }
   case SVGA3D_G8R8_G8B8_UNORM:
      UrgoShaders_Mov(ctx, t1, UrgoShadersSwizzled(t0, URGO_SWIZZLE(1, 0, 2, 3)));
      break;
   case SVGA3D_AYUV:
      UrgoShaders_Mov(ctx, t1, UrgoShadersSwizzled(t0, URGO_SWIZZLE(2, 1, 0, 3)));
      break;
   default:
      UrgoShaders_Mov(ctx, t1, t0);
      break;
   }
}

/* Each of x, y, z: 12.92 c up to 0.0031308, else 1.055 c^0.41666 - 0.055. */
void
UrgoShadersEncodeSRGB(UrgoEmitContext *ctx, UrgoOperand r)
{
   UrgoOperand s = UrgoShaders_NewTemp(ctx);
   UrgoOperand l = UrgoShaders_NewTemp(ctx);
   UrgoOperand e = UrgoShaders_NewTemp(ctx);
   UrgoOperand threshold = UrgoShadersFloat(ctx, 0.00313080009f);
   UrgoOperand exponent = UrgoShadersFloat(ctx, 0.416660011f);
   UrgoOperand bias = UrgoShadersFloat(ctx, -0.0549999997f);
   UrgoOperand scale = UrgoShadersFloat(ctx, 1.05499995f);
   UrgoOperand slope = UrgoShadersFloat(ctx, 12.9200001f);
   // True where r is at or below the threshold. Negative values from the matrix also land there,
   // so the POW result for them is discarded. For example 0.002 takes the linear part and gives
   // 0.0258, while 0.5 takes the power part and gives about 0.735.
   UrgoShadersOp2(ctx, URGO_OP_GE, UrgoShadersMasked(s, 0x7), threshold, r);
   UrgoShadersOp2(ctx, URGO_OP_POW, UrgoShadersMasked(e, 0x7), r, exponent);
   UrgoShaders_Mad(ctx, UrgoShadersMasked(e, 0x7), e, scale, bias);
   UrgoShaders_Mul(ctx, UrgoShadersMasked(l, 0x7), r, slope);
   UrgoShaders_Movc(ctx, UrgoShadersMasked(r, 0x7), s, l, e);
}

} // namespace

// Builds the conversion program for one combination of formats, field and matrix. The source is
// first gathered into t1 as (Y, U, V, A) or (R, G, B, A), so the code after the fetch does not
// depend on the source layout, apart from the alpha of AYUV.
uint32_t *
UrgoShaders_BlitConvert(const UrgoBlitConvertKey *key)
{
   const uint32_t source = key->sourceFormat;
   // Both formats are checked before the builder is created, so an unsupported one is caught
   // before anything is allocated.
   const bool yuv = UrgoShadersConvertSourceIsYUV(source);
   const UrgoConvertDest dest = UrgoShadersConvertDestClass(key->destFormat);

   UrgoEmitContext *ctx = UrgoShadersCreate(URGO_STAGE_FRAG);
   UrgoOperand coord =
      UrgoEmit_Input(ctx, URGO_SEM_GENERIC, 0, 1, URGO_INTERP_PERSPECTIVE, 0xF);
   UrgoOperand position;
   // The position is declared for the packed two-pixel source alone, which needs the column's
   // parity. For the others it stays a NULL-file operand that the fetch does not read.
   UrgoShaders_InitOperand(&position);
   if (source == SVGA3D_R8G8B8A8_UNORM) {
      position = UrgoEmit_Input(ctx, URGO_SEM_POSITION, 0, 0, URGO_INTERP_PERSPECTIVE, 0xF);
   }
   UrgoOperand out = UrgoShadersColorOut(ctx);
   UrgoOperand sampler = UrgoEmit_SamplerDefault(ctx, 0);
   UrgoOperand t0 = UrgoShaders_NewTemp(ctx);
   UrgoOperand t1 = UrgoShaders_NewTemp(ctx);

   // Only the first texture read follows the chosen field; coord is kept unmoved for the fetch of
   // a separate chroma plane.
   UrgoOperand first = key->fieldSelect != 0 ? UrgoShadersFieldSelect(ctx, key, coord) : coord;
   UrgoShadersConvertFetch(ctx, source, coord, first, position, sampler, t0, t1);

   if (dest == URGO_CONVERT_DEST_CHROMA) {
      // Puts U and V into red and green of the two-channel target. Tested first, so it applies
      // whatever the source is.
      UrgoShaders_Mov(ctx, out, UrgoShadersSwizzled(t1, URGO_SWIZZLE(1, 2, 0, 3)));
   } else if (!yuv || dest == URGO_CONVERT_DEST_LUMA) {
      // Nothing to convert: an RGB source is written as sampled, and for a luma target red
      // receives Y.
      UrgoShaders_Mov(ctx, out, t1);
   } else {
      // Bit 2 of matrixSet and bit 1 of matrixVariant pick the matrix; the other bits are ignored.
      // A matrixSet of 4 with a matrixVariant of 0 gives the first matrix of the second set.
      const float(*m)[3] = kYUVMatrices[(key->matrixSet >> 2) & 1][(key->matrixVariant >> 1) & 1];
      UrgoOperand r = UrgoShaders_NewTemp(ctx);
      UrgoOperand colY = UrgoShadersFloats(ctx, m[0][0], m[1][0], m[2][0], 0, 4);
      UrgoOperand colU = UrgoShadersFloats(ctx, m[0][1], m[1][1], m[2][1], 0, 4);
      UrgoOperand colV = UrgoShadersFloats(ctx, m[0][2], m[1][2], m[2][2], 0, 4);
      // 16/255 for Y and 128/255 for U and V. The w of 0 matters: it lets alpha in t1.w pass
      // through the subtraction, and the AYUV case below writes it out.
      UrgoOperand offset =
         UrgoShadersFloats(ctx, 0.0627451017f, 0.501960814f, 0.501960814f, 0, 4);
      UrgoShaders_Sub(ctx, t1, t1, offset);
      // The matrix is applied by columns: Y, U and V each scale one column and are summed into r.
      // All three columns have w 0, which leaves r.w at 0.
      UrgoShaders_Mul(ctx, r, colY, UrgoShaders_Replicate(t1, 0));
      UrgoShaders_Mad(ctx, r, colU, UrgoShaders_Replicate(t1, 1), r);
      UrgoShaders_Mad(ctx, r, colV, UrgoShaders_Replicate(t1, 2), r);
      if (dest == URGO_CONVERT_DEST_SRGB) {
         UrgoShadersEncodeSRGB(ctx, r);
      }
      if (source == SVGA3D_AYUV) {
         UrgoShaders_Mov(ctx, UrgoShadersMasked(out, 0x7), r);
         UrgoShaders_Mov(ctx, UrgoShadersMasked(out, 0x8), t1);
      } else {
         // Since r.w is 0, adding (0, 0, 0, 1) sets alpha to 1 and writes the colour in one
         // instruction.
         UrgoShaders_Add(ctx, out, r, UrgoShadersFloats(ctx, 0, 0, 0, 1, 4));
      }
   }
   UrgoShaders_End(ctx);
   return UrgoShaders_Finish(ctx);
}

/* ---- Wide lines --------------------------------------------------------------------- */

UrgoOperand
UrgoShaders_RegisterOperand(uint32_t file, uint32_t index)
{
   UrgoOperand op;
   UrgoShaders_InitOperand(&op);
   op.file = file;
   op.indexDim = 1;
   op.index0 = index;
   return op;
}

// Perspective division of a clip-space position: d.xy = p.xy / p.w. z and w of d are kept, so
// other values can stay there.
void
UrgoShaders_ProjectXY(UrgoEmitContext *ctx, UrgoOperand d, UrgoOperand p)
{
   UrgoShadersOp2(ctx, URGO_OP_DIV, UrgoShadersMasked(d, 0x3),
                  UrgoShadersSwizzled(p, URGO_SWIZZLE(0, 1, 0, 1)), UrgoShaders_Replicate(p, 3));
}

// Opens the geometry program shared by both wide-line forms: inputs, outputs, primitive types and
// the constant buffer. Each row of outputs is register, semantic, semantic index and mask, and the
// last row must be the position, because the code treats count - 1 as such.
UrgoEmitContext *
UrgoShaders_WideLinesBegin(uint32_t inputPrimitive, uint32_t maxVertices,
                           const uint8_t (*outputs)[4], uint32_t count,
                           UrgoWideLinesOperands *ops)
{
   // At least one row is needed: with a count of 0, the position index count - 1 would wrap
   // around.
   VERIFY(count >= 1 && count <= URGO_EMIT_MAX_INPUTS);
   const uint32_t vertices = inputPrimitive == URGO_GS_LINE ? 2 : 3;
   UrgoEmitContext *ctx = UrgoShadersCreate(URGO_STAGE_GEOM);
   memset(ops, 0, sizeof *ops);
   for (uint32_t i = 0; i < count; i++) {
      const uint8_t *e = outputs[i];
      // Every output is also declared as an input with the same register and mask, so the program
      // can sit after a vertex stage without changing what the next stage reads.
      ops->inputs[i] = UrgoEmit_InputAtArray(ctx, e[0], e[1], e[2], e[3], vertices);
      ops->outputs[i] = UrgoEmit_OutputAt(ctx, e[1], e[2], e[0], e[3]);
   }
   ops->count = count;
   ops->position = count - 1;
   UrgoEmit_SetGSInputPrimitive(ctx, (int32_t)inputPrimitive);
   UrgoEmit_SetGSOutputTopology(ctx, URGO_TOPOLOGY_TRIANGLE_STRIP, 0);
   UrgoEmit_SetGSMaxOutputVertices(ctx, (int32_t)maxVertices);
   UrgoEmit_DeclareConstantBuffer(ctx, 0, 1);
   ops->cb = UrgoShadersConstantBuffer(0, 0);
   return ctx;
}

// Emits the two corners at one end of a segment, at base - q and base + q. Called for both ends in
// turn, it gives four vertices that form a quad as a triangle strip.
void
UrgoShaders_WideLinesEmitEnd(UrgoEmitContext *ctx, UrgoWideLinesOperands *ops, uint32_t vertex,
                             UrgoOperand base, UrgoOperand q)
{
   UrgoOperand stream = UrgoShaders_RegisterOperand(URGO_FILE_STREAM, 0);
   UrgoOperand outPos = UrgoShadersMasked(ops->outputs[ops->position], 0x3);
   UrgoOperand inPos = UrgoShadersVertex(ops->inputs[ops->position], vertex);
   for (int side = 0; side < 2; side++) {
      UrgoOperand srcs[URGO_EMIT_MAX_INPUTS];
      for (uint32_t i = 0; i < ops->position; i++) {
         srcs[i] = UrgoShadersVertex(ops->inputs[i], vertex);
      }
      // The attributes are copied again for the second corner because output values cannot be
      // relied on after a vertex has been emitted.
      UrgoShaders_MovList(ctx, vertex, ops->outputs, srcs, (int32_t)ops->position);
      if (side == 0) {
         UrgoShaders_Sub(ctx, outPos, base, q);
      } else {
         UrgoShaders_Add(ctx, outPos, base, q);
      }
      // z and w come from the original vertex, so depth and perspective-correct interpolation stay
      // those of the line.
      UrgoShaders_Mov(ctx, UrgoShadersMasked(ops->outputs[ops->position], 0xC), inPos);
      UrgoShadersOp0(ctx, URGO_OP_EMIT_STREAM, 1, &stream);
   }
}

// Widens a segment along one screen axis. On entry d.xy holds the projected first end minus the
// second; ends names the two vertices, the first in the low four bits. Both d and o are
// overwritten, so a caller with more segments must load d again.
void
UrgoShaders_WideLinesMajorAxis(UrgoEmitContext *ctx, UrgoWideLinesOperands *ops, uint32_t ends,
                               const UrgoOperand *sign)
{
   UrgoOperand d = ops->d, o = ops->o;
   UrgoOperand xy_d = UrgoShadersMasked(d, 0x3), xy_o = UrgoShadersMasked(o, 0x3);
   // The scaled direction is saved in o before the next instructions replace d by signs.
   UrgoShaders_Mul(ctx, xy_o, d, UrgoShadersSwizzled(ops->cb, URGO_SWIZZLE(2, 3, 2, 3)));
   UrgoShadersOp2(ctx, URGO_OP_LT, xy_d, UrgoShadersSwizzled(d, URGO_SWIZZLE(1, 0, 0, 0)),
                  UrgoShadersFloat(ctx, 0));
   /* The right-hand pair is interned first, which fixes the immediate's layout. */
   UrgoOperand negPos = UrgoShadersFloats(ctx, -1, 1, 0, 0, 2);
   UrgoOperand posNeg = UrgoShadersFloats(ctx, 1, -1, 0, 0, 2);
   // Per component, using the swapped comparison: x becomes 1 if the direction's y is negative and
   // -1 otherwise, while y becomes -1 if its x is negative and 1 otherwise. The order of the two
   // corners thus follows the line's direction.
   UrgoShaders_Movc(ctx, xy_d, UrgoShadersSwizzled(d, URGO_SWIZZLE(0, 1, 0, 0)), posNeg, negPos);
   if (sign != NULL) {
      UrgoShaders_Mul(ctx, xy_d, d, *sign);
   }
   /* A y-major segment is widened in x, an x-major one (ties included) in y. */
   UrgoOperand absO = o, absOy = UrgoShaders_Replicate(o, 1);
   absO.absolute = absOy.absolute = 1;
   // For a scaled direction of (3, -5), 3 < 5 is true: o.x becomes all ones and o.y, its inverse,
   // zero. The AND then keeps CB[0][0].x and clears y. For (4, 4) the test fails and CB[0][0].y is
   // kept instead.
   UrgoShadersOp2(ctx, URGO_OP_LT, UrgoShadersMasked(o, 0x1), absO, absOy);
   UrgoShadersOp1(ctx, URGO_OP_NOT, UrgoShadersMasked(o, 0x2), UrgoShaders_Replicate(o, 0));
   UrgoShaders_And(ctx, xy_o, o, ops->cb);
   UrgoShaders_Mul(ctx, xy_o, o, d);
   const uint32_t vertices[2] = {ends & 0xF, (ends >> 4) & 0xF};
   for (uint32_t k : vertices) {
      UrgoOperand inPos = UrgoShadersVertex(ops->inputs[ops->position], k);
      // The offset is in projected units. Multiplying by the vertex's w makes up for the later
      // division, so the width does not shrink with distance. d serves as scratch here, while o
      // keeps the offset for the second end.
      UrgoShaders_Mul(ctx, xy_d, o, UrgoShaders_Replicate(inPos, 3));
      UrgoShaders_WideLinesEmitEnd(ctx, ops, k, inPos, d);
   }
}

// Widens a segment at a right angle to its direction and also lengthens it at both ends. It has
// the same entry conditions as UrgoShaders_WideLinesMajorAxis, but uses all four components of d
// and o.
void
UrgoShaders_WideLinesNormal(UrgoEmitContext *ctx, UrgoWideLinesOperands *ops, uint32_t ends,
                            const UrgoOperand *sign)
{
   UrgoOperand d = ops->d, n = ops->o;
   UrgoShaders_Mul(ctx, UrgoShadersMasked(d, 0x3), d,
                   UrgoShadersSwizzled(ops->cb, URGO_SWIZZLE(3, 2, 3, 2)));
   // Normalises d.xy: for (3, 4) the dot product is 25, the reciprocal root 0.2, and the result
   // (0.6, 0.8).
   UrgoShadersOp2(ctx, URGO_OP_DP2, UrgoShadersMasked(n, 0x1), d, d);
   UrgoShadersOp1(ctx, URGO_OP_RSQ, UrgoShadersMasked(n, 0x1), n);
   UrgoShaders_Mul(ctx, UrgoShadersMasked(d, 0x3), d, UrgoShaders_Replicate(n, 0));
   /* xy: the extension along the direction; zw: the perpendicular offset. */
   UrgoShaders_Mul(ctx, d, UrgoShadersSwizzled(d, URGO_SWIZZLE(0, 1, 1, 0)),
                   UrgoShadersSwizzled(ops->cb, URGO_SWIZZLE(2, 3, 0, 1)));
   if (sign != NULL) {
      // The sign applies to the sideways offset in zw alone; the extension in xy is the same for
      // either winding.
      UrgoShaders_Mul(ctx, UrgoShadersMasked(d, 0xC),
                      UrgoShadersSwizzled(d, URGO_SWIZZLE(2, 3, 2, 3)), *sign);
   }
   const uint32_t vertices[2] = {ends & 0xF, (ends >> 4) & 0xF};
   for (uint32_t i = 0; i < 2; i++) {
      UrgoOperand inPos = UrgoShadersVertex(ops->inputs[ops->position], vertices[i]);
      // Scales extension and offset together by this vertex's w, for the same reason as in the
      // major-axis form. n is rebuilt from d for each end, so the writes to n.xy below do not
      // carry over.
      UrgoShaders_Mul(ctx, n, d, UrgoShaders_Replicate(inPos, 3));
      /* Each end moves outward: the first against the direction a - b, the second along it. */
      if (i == 0) {
         UrgoShaders_Add(ctx, UrgoShadersMasked(n, 0x3), inPos, n);
      } else {
         UrgoShaders_Sub(ctx, UrgoShadersMasked(n, 0x3), inPos, n);
      }
      UrgoShaders_WideLinesEmitEnd(ctx, ops, vertices[i], n,
                                   UrgoShadersSwizzled(n, URGO_SWIZZLE(2, 3, 2, 3)));
   }
}

// Line input: one segment becomes one quad of four vertices. Method 0 widens along an axis, and
// any other value uses the perpendicular form.
uint32_t *
UrgoShaders_WideLinesGSPlain(const uint8_t (*outputs)[4], uint32_t count, uint32_t method)
{
   UrgoWideLinesOperands ops;
   UrgoEmitContext *ctx = UrgoShaders_WideLinesBegin(URGO_GS_LINE, 4, outputs, count, &ops);
   UrgoOperand t[2];
   UrgoShaders_TempPair(ctx, t);
   for (uint32_t v = 0; v < 2; v++) {
      UrgoOperand p = UrgoShadersVertex(ops.inputs[ops.position], v);
      UrgoShadersOp2(ctx, URGO_OP_DIV, UrgoShadersMasked(t[v], 0x3), p,
                     UrgoShaders_Replicate(p, 3));
   }
   // The direction goes into t[0], after which the second end's projection is no longer needed and
   // t[1] is free to serve as ops.o.
   UrgoShaders_Sub(ctx, UrgoShadersMasked(t[0], 0x3), t[0], t[1]);
   ops.d = t[0];
   ops.o = t[1];
   if (method == 0) {
      UrgoShaders_WideLinesMajorAxis(ctx, &ops, 0x10, NULL);
   } else {
      UrgoShaders_WideLinesNormal(ctx, &ops, 0x10, NULL);
   }
   UrgoShaders_End(ctx);
   return UrgoShaders_Finish(ctx);
}

// Triangle input drawn as outline: each of the three edges becomes its own quad, hence 3 * 4 = 12
// vertices at most. The method has the same meaning as in the line form.
uint32_t *
UrgoShaders_WideLinesGS(const uint8_t (*outputs)[4], uint32_t count, uint32_t method)
{
   UrgoWideLinesOperands ops;
   UrgoEmitContext *ctx = UrgoShaders_WideLinesBegin(URGO_GS_TRIANGLE, 12, outputs, count, &ops);
   UrgoOperand t[4];
   UrgoShaders_TempPair(ctx, &t[0]);
   UrgoShaders_TempPair(ctx, &t[2]);
   UrgoOperand pos = ops.inputs[ops.position];
   UrgoShaders_ProjectXY(ctx, t[3], UrgoShadersVertex(pos, 0));
   UrgoShaders_ProjectXY(ctx, t[0], UrgoShadersVertex(pos, 1));
   UrgoShaders_ProjectXY(ctx, t[1], UrgoShadersVertex(pos, 2));
   /* The edges e0 = p0 - p1, e1 = p1 - p2, e2 = p2 - p0. */
   UrgoShaders_Sub(ctx, UrgoShadersMasked(t[2], 0x3), t[3], t[0]);
   UrgoShaders_Sub(ctx, UrgoShadersMasked(t[0], 0x3), t[0], t[1]);
   UrgoShaders_Sub(ctx, UrgoShadersMasked(t[1], 0x3), t[1], t[3]);
   /* The winding sign keeps all three quads on the same side of their edges. */
   UrgoShaders_Mul(ctx, UrgoShadersMasked(t[3], 0x3), t[1],
                   UrgoShadersSwizzled(t[2], URGO_SWIZZLE(1, 0, 1, 0)));
   // t[0].z gets e2.x * e0.y - e2.y * e0.x, whose sign tells the winding. For points (0, 0), (1,
   // 0), (0, 1), e0 is (-1, 0) and e2 is (0, 1), which gives 1.
   UrgoShaders_Sub(ctx, UrgoShadersMasked(t[0], 0x4), UrgoShaders_Replicate(t[3], 0),
                   UrgoShaders_Replicate(t[3], 1));
   UrgoOperand z = UrgoShaders_Replicate(t[0], 2);
   UrgoShadersOp2(ctx, URGO_OP_LT, UrgoShadersMasked(t[0], 0x4), z, UrgoShadersFloat(ctx, 0));
   UrgoOperand one = UrgoShadersFloat(ctx, 1);
   UrgoOperand minusOne = UrgoShadersFloat(ctx, -1);
   // Reduces the value to -1 or 1. A triangle with no area gives 0, which is not below 0 and so
   // counts as 1. The sign stays in t[0].z through all three edges, next to e1 in xy.
   UrgoShaders_Movc(ctx, UrgoShadersMasked(t[0], 0x4), z, minusOne, one);
   UrgoOperand stream = UrgoShaders_RegisterOperand(URGO_FILE_STREAM, 0);
   ops.d = t[2];
   ops.o = t[3];
   // Vertex pairs for e0, e1 and e2, with the first vertex in the low four bits: 0 to 1, 1 to 2, 2
   // to 0. The order has to match the subtractions above.
   static const uint32_t kEdges[3] = {0x10, 0x21, 0x02};
   for (uint32_t e = 0; e < 3; e++) {
      if (e > 0) {
         // The previous edge destroyed t[2], so the next direction is loaded from where it was
         // kept: e1 from t[0], e2 from t[1].
         UrgoShaders_Mov(ctx, UrgoShadersMasked(t[2], 0x3), t[e - 1]);
      }
      if (method == 0) {
         UrgoShaders_WideLinesMajorAxis(ctx, &ops, kEdges[e], &z);
      } else {
         UrgoShaders_WideLinesNormal(ctx, &ops, kEdges[e], &z);
      }
      // Ends the strip between quads; otherwise the next quad would be joined to the last by extra
      // triangles. After the third edge the program ends and no cut is needed.
      if (e < 2) {
         UrgoShadersOp0(ctx, URGO_OP_CUT_STREAM, 1, &stream);
      }
   }
   UrgoShaders_End(ctx);
   return UrgoShaders_Finish(ctx);
}

/* ---- Tessellation pass-through stages ----------------------------------------------- */

uint32_t *
UrgoShaders_HullPassthrough(void)
{
   static const uint32_t kFactors[4] = {
      URGO_SEM_FINAL_TRI_INSIDE_TESSFACTOR, URGO_SEM_FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR,
      URGO_SEM_FINAL_TRI_V_EQ_0_EDGE_TESSFACTOR, URGO_SEM_FINAL_TRI_W_EQ_0_EDGE_TESSFACTOR};
   UrgoEmitContext *ctx = UrgoShadersCreate(URGO_STAGE_HULL);
   UrgoEmit_BeginSection(ctx, URGO_SECTION_HS_DECLS);
   UrgoEmit_SetInputControlPointCount(ctx, 3);
   UrgoEmit_SetOutputControlPointCount(ctx, 3);
   UrgoEmit_SetTessDomain(ctx, URGO_TESS_DOMAIN_TRI);
   UrgoEmit_SetTessPartitioning(ctx, URGO_TESS_PARTITIONING_INTEGER);
   UrgoEmit_SetTessOutputPrimitive(ctx, URGO_TESS_OUTPUT_TRIANGLE_CW);
   UrgoEmit_BeginSection(ctx, URGO_SECTION_HS_FORK_PHASE);
   /* Every factor 1.0: each three-point patch becomes one triangle. */
   UrgoOperand one = UrgoShadersFloat(ctx, 1.0f);
   UrgoOperand out[4];
   for (uint32_t i = 0; i < 4; i++) {
      // Each factor has its own output register, with the inside factor in 0 and the three edges
      // in 1 to 3, and uses x alone.
      out[i] = UrgoEmit_Output(ctx, kFactors[i], i, 0x1);
   }
   for (uint32_t i = 0; i < 4; i++) {
      UrgoShaders_Mov(ctx, UrgoShadersMasked(out[i], 0x1), UrgoShaders_Replicate(one, 0));
   }
   // RET closes the fork phase; END, which follows, closes the program.
   UrgoShadersOp0(ctx, URGO_OP_RET, 0, NULL);
   UrgoShaders_End(ctx);
   return UrgoShaders_Finish(ctx);
}

uint32_t *
UrgoShaders_DomainPassthrough(void)
{
   UrgoEmitContext *ctx = UrgoShadersCreate(URGO_STAGE_DOMA);
   UrgoShaders_End(ctx);
   return UrgoShaders_Finish(ctx);
}

/* ---- Pass-through geometry program -------------------------------------------------- */

uint32_t *
UrgoShaders_PassthroughGS(const uint32_t *source, uint32_t unused, uint32_t kind,
                          uint32_t passPrimitiveId)
{
   static const struct {
      uint32_t inputPrimitive, vertices, topology;
   } kKinds[3] = {
      {URGO_GS_POINT, 1, URGO_TOPOLOGY_POINTS},
      {URGO_GS_LINE, 2, URGO_TOPOLOGY_LINE_STRIP},
      {URGO_GS_TRIANGLE, 3, URGO_TOPOLOGY_TRIANGLE_STRIP},
   };
   (void)unused;
   if (kind > 2) {
      NOT_IMPLEMENTED();
   }
   const uint32_t vertices = kKinds[kind].vertices;
   UrgoEmitContext *ctx = UrgoShadersCreate(URGO_STAGE_GEOM);
   UrgoParser parser;
   if (!UrgoParse_Begin(&parser, source)) {
      // The builder exists by now, so the early returns have to destroy it themselves; normally
      // UrgoShaders_Finish does that.
      UrgoEmit_Destroy(ctx);
      return NULL;
   }

   struct {
      uint32_t reg, semantic, semanticIndex, mask;
   } decl[URGO_PASSTHROUGH_MAX_OUTPUTS];
   uint32_t count = 0;
   bool overflow = false;
   /* The builder writes every declaration before the first immediate and instruction. */
   for (bool scanning = true; scanning && !UrgoParse_AtEnd(&parser);) {
      /* The reader leaves the token alone for the one-word kinds: take the kind from the word. */
      uint32_t kind = source[parser.position] & 7;
      UrgoParse_Next(&parser);
      if (parser.malformed) {
         break;
      }
      const UrgoToken *t = &parser.token;
      switch (kind) {
      case URGO_TOKEN_DCL:
         // Leaves the switch, not the loop: inputs, constants and other declarations are passed
         // over and the scan goes on.
         if (t->dcl.file != URGO_FILE_OUT) {
            break;
         }
         if (count == URGO_PASSTHROUGH_MAX_OUTPUTS) {
            // Two steps are needed because the break leaves the switch alone; clearing scanning is
            // what stops the loop.
            overflow = true;
            scanning = false;
            break;
         }
         // The register number is in the low 16 bits of the range. The semantic word holds the
         // semantic in its low 8 bits and the index in the next 16, so 0x305 means semantic 5,
         // index 3. The mask is in bits 16 to 19 of the first word.
         decl[count].reg = t->dcl.range & 0xFFFF;
         decl[count].semantic = t->dcl.semantic & 0xFF;
         decl[count].semanticIndex = (t->dcl.semantic >> 8) & 0xFFFF;
         decl[count].mask = (t->word0 >> 16) & 0xF;
         count++;
         break;
      case URGO_TOKEN_IMM:
      case URGO_TOKEN_INST:
         scanning = false;
         break;
      case URGO_TOKEN_SECTION:
         NOT_REACHED();
      default:
         /* Properties and the one-word kinds carry no outputs. */
         break;
      }
   }
   UrgoParse_End(&parser);
   /* More outputs than one record holds: refused rather than overrun. */
   if (overflow) {
      UrgoEmit_Destroy(ctx);
      return NULL;
   }

   UrgoOperand in[URGO_PASSTHROUGH_MAX_OUTPUTS], out[URGO_PASSTHROUGH_MAX_OUTPUTS];
   for (uint32_t i = 0; i < count; i++) {
      // Input and output share the register and mask of the source's declaration, so the stages
      // before and after link as if this program were not there.
      in[i] = UrgoEmit_InputAtArray(ctx, decl[i].reg, decl[i].semantic, decl[i].semanticIndex,
                                    decl[i].mask, vertices);
      out[i] = UrgoEmit_OutputAt(ctx, decl[i].semantic, decl[i].semanticIndex, decl[i].reg,
                                 decl[i].mask);
   }
   UrgoOperand primId, primOut;
   // The primitive id is an extra output beside the copied ones. Both operands stay unset without
   // the flag, and the loop below tests the same flag before it reads them.
   if (passPrimitiveId) {
      primId = UrgoEmit_PrimitiveId(ctx);
      primOut = UrgoEmit_Output(ctx, URGO_SEM_PRIM_ID, 0, 0x1);
   }
   UrgoEmit_SetGSInputPrimitive(ctx, (int32_t)kKinds[kind].inputPrimitive);
   UrgoEmit_SetGSOutputTopology(ctx, kKinds[kind].topology, 0);
   UrgoEmit_SetGSMaxOutputVertices(ctx, (int32_t)vertices);

   UrgoOperand stream = UrgoShaders_RegisterOperand(URGO_FILE_STREAM, 0);
   // Emits one vertex per input vertex in the original order. The primitive id is written again
   // for each vertex, as every emit needs its full set of outputs. One primitive makes one strip,
   // so no cut is emitted.
   for (uint32_t v = 0; v < vertices; v++) {
      for (uint32_t i = 0; i < count; i++) {
         UrgoShaders_Mov(ctx, out[i], UrgoShadersVertex(in[i], v));
      }
      if (passPrimitiveId) {
         UrgoShaders_Mov(ctx, primOut, primId);
      }
      UrgoShadersOp0(ctx, URGO_OP_EMIT_STREAM, 1, &stream);
   }
   UrgoShaders_End(ctx);
   return UrgoShaders_Finish(ctx);
}
