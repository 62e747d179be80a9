/*
 * shaderSampleEmulate.cpp --
 *
 *    Sampling of the signed bump formats inside the shader: the host
 *    texture holds raw integer (or two signed normalized) channels that no
 *    host sampler can convert or filter, so the program decodes and
 *    filters them itself. Also the texel addressing of that filter: the
 *    Direct3D wrap, mirror, clamp and border modes computed on integer
 *    texel indices. Every temporary taken here is given back before the
 *    caller returns.
 */
#include <initializer_list>

#include "shaderTransSM1.h"
#include "vm_assert.h"

namespace {

// Any address mode outside these three values gets clamp addressing, through the default case of
// EmuAddress.
enum {
   EMU_ADDRESS_WRAP = 1, EMU_ADDRESS_MIRROR = 2, EMU_ADDRESS_BORDER = 4,
};

constexpr uint32_t kFilterNearest = 1;
constexpr uint32_t kDimCube = 4;
constexpr uint32_t kDimVolume = 3;

UrgoOperand
EmuSwz(UrgoOperand op, uint32_t x, uint32_t y, uint32_t z, uint32_t w)
{
   op.swizzle = (uint8_t)URGO_SWIZZLE(x, y, z, w);
   return op;
}

/* Reads op lane for lane, narrowed to the written lanes. */
UrgoOperand
EmuLanes(UrgoOperand op, uint32_t mask)
{
   return ShaderTransInst_ClampSwizzleToMask(mask, op);
}

// Sets the negate flag rather than toggling it, so an operand that is already negated comes back
// unchanged.
UrgoOperand
EmuNeg(UrgoOperand op)
{
   op.negate = 1;
   return op;
}

UrgoOperand
EmuFloat4(UrgoEmitContext *b, float x, float y, float z, float w)
{
   const float v[4] = {x, y, z, w};
   return UrgoEmit_ImmFloat(b, v, 4);
}

UrgoOperand
EmuInt(UrgoEmitContext *b, int32_t v)
{
   return UrgoEmit_ImmInt(b, &v, 1);
}

/* The i0 lanes (x for U, y for V) of a lane mask. */
uint32_t
EmuI0Lanes(uint32_t mask)
{
   // For a packed pair register, lanes x/z belong to U and y/w to V. A mask of 0x5 gives 0x1, 0xA
   // gives 0x2 and 0xF gives 0x3.
   return (mask | (mask >> 2)) & 0x3;
}

} // namespace

// Finds the two neighbouring texels on each masked axis and the weight between them. Texel centres
// sit at half positions, hence the -0.5: with c = 0.3 and s = 4 the position is 0.7, so i0 = 0, i1
// = 1 and w = 0.7. At c = 0 the position is -0.5, so i0 = -1, i1 = 0 and w = 0.5. The indices may
// lie outside the texture and are still floats; the address modes bring them into range and
// convert them.
void
ShaderTransInst_TexelFootprint(UrgoEmitContext *b, uint32_t mask, UrgoOperand c, UrgoOperand s,
                               UrgoOperand i0, UrgoOperand i1, UrgoOperand w)
{
   SM1Emit(b, URGO_OP_MAD, SM1Masked(i0, mask),
           {EmuLanes(c, mask), EmuLanes(s, mask), SM1Float(b, -0.5f)});
   // The fraction has to be taken before the next instruction floors i0 in place.
   SM1Emit(b, URGO_OP_FRC, SM1Masked(w, mask), {EmuLanes(i0, mask)});
   SM1Emit(b, URGO_OP_FLR, SM1Masked(i0, mask), {EmuLanes(i0, mask)});
   SM1Emit(b, URGO_OP_ADD, SM1Masked(i1, mask), {EmuLanes(i0, mask), SM1Float(b, 1.0f)});
}

// Leaves both indices as integers in 0..size-1, using index - floor(index / size) * size. With
// size 4, index -1 gives floor(-0.25) = -1 and so -1 + 4 = 3, while index 4 gives 4 - 4 = 0.
// Flooring, unlike truncation, is what makes negative indices land in range. i0 and i1 must be
// different registers, and s must hold float sizes.
void
ShaderTransInst_AddressWrap(UrgoEmitContext *b, uint32_t mask, UrgoOperand c, UrgoOperand s,
                            UrgoOperand i0, UrgoOperand i1, UrgoOperand w)
{
   ShaderTransInst_TexelFootprint(b, mask, c, s, i0, i1, w);
   UrgoOperand q = ShaderTransInst_NewTemp(b);
   const UrgoOperand qd = SM1Masked(q, mask), qs = EmuLanes(q, mask);
   // The loop variable is a copy of the operand, but it names the same register, so i0 and i1
   // themselves are updated.
   for (UrgoOperand i : {i0, i1}) {
      SM1Emit(b, URGO_OP_DIV, qd, {EmuLanes(i, mask), EmuLanes(s, mask)});
      SM1Emit(b, URGO_OP_FLR, qd, {qs});
      SM1Emit(b, URGO_OP_MUL, qd, {qs, EmuLanes(s, mask)});
      SM1Emit(b, URGO_OP_ADD, SM1Masked(i, mask), {EmuLanes(i, mask), EmuNeg(qs)});
      SM1Emit(b, URGO_OP_F2I, SM1Masked(i, mask), {EmuLanes(i, mask)});
   }
   UrgoEmit_FreeTemp(b, q);
}

// Completes the layout that the corner loads rely on: t = (u0, v0, u1, v1). The first indices are
// already in t.xy; this copies i1.x to t.z and i1.y to t.w, for the axes whose x or y bit is in
// the mask. It is a plain move, so it serves float and integer indices alike.
void
ShaderTransInst_PackTexelPair(UrgoEmitContext *b, uint32_t mask, UrgoOperand t, UrgoOperand i1)
{
   if (mask & 0x1) {
      ShaderTransInst_EmitMov(b, SM1Masked(t, 0x4), ShaderTransInst_ReplicateComponent(0, i1));
   }
   if (mask & 0x2) {
      ShaderTransInst_EmitMov(b, SM1Masked(t, 0x8), ShaderTransInst_ReplicateComponent(1, i1));
   }
}

// Writes the pair lanes of t selected by mask, 0x5 for U, 0xA for V or 0xF for both, so that two
// calls with different modes can share one t and one w. Once the second indices are packed into t,
// i1 is free and serves as a scratch register.
void
ShaderTransInst_AddressMirror(UrgoEmitContext *b, uint32_t mask, UrgoOperand c, UrgoOperand s,
                              UrgoOperand t, UrgoOperand w)
{
   const uint32_t i0m = mask & 0x3;
   // Repeats the width and height in z/w, so that the second index of each axis is compared with
   // the size of its own axis.
   const UrgoOperand sxy = EmuSwz(s, 0, 1, 0, 1);
   UrgoOperand i1 = ShaderTransInst_NewTemp(b);
   ShaderTransInst_TexelFootprint(b, i0m, c, s, t, i1, w);
   ShaderTransInst_PackTexelPair(b, mask, t, i1);

   UrgoOperand d = ShaderTransInst_NewTemp(b);
   const UrgoOperand dd = SM1Masked(d, mask), ds = EmuLanes(d, mask);
   const UrgoOperand i1d = SM1Masked(i1, mask), i1s = EmuLanes(i1, mask);
   const UrgoOperand td = SM1Masked(t, mask), ts = EmuLanes(t, mask);
   SM1Emit(b, URGO_OP_MUL, dd, {SM1Float(b, 2.0f), sxy});
   /* m = index mod (2 * size), for negative indices too */
   SM1Emit(b, URGO_OP_DIV, i1d, {ts, ds});
   SM1Emit(b, URGO_OP_FLR, i1d, {i1s});
   SM1Emit(b, URGO_OP_MUL, i1d, {i1s, ds});
   SM1Emit(b, URGO_OP_ADD, td, {ts, EmuNeg(i1s)});
   /* size - |trunc(m - (size - 0.5))| - 1 folds the upper half back */
   SM1Emit(b, URGO_OP_ADD, dd, {SM1Float(b, -0.5f), sxy});
   SM1Emit(b, URGO_OP_ADD, dd, {ts, EmuNeg(ds)});
   SM1Emit(b, URGO_OP_TRUNC, dd, {ds});
   // With both flags set the operand reads as -|d|, so the next add computes size - |d|.
   UrgoOperand absD = ds;
   absD.absolute = 1;
   absD.negate = 1;
   SM1Emit(b, URGO_OP_ADD, dd, {sxy, absD});
   SM1Emit(b, URGO_OP_ADD, td, {ds, EmuNeg(SM1Float(b, 1.0f))});
   SM1Emit(b, URGO_OP_F2I, td, {ts});
   UrgoEmit_FreeTemp(b, i1);
   UrgoEmit_FreeTemp(b, d);
}

// Leaves the indices unclamped and records in f which corners fall outside the texture; EmuSlice
// then replaces those texels with the border colour. A lane is flagged when its index is below 0
// or above size - 1.
void
ShaderTransInst_AddressBorder(UrgoEmitContext *b, uint32_t mask, UrgoOperand c, UrgoOperand s,
                              UrgoOperand t, UrgoOperand w, UrgoOperand f)
{
   const uint32_t i0m = mask & 0x3;
   const UrgoOperand sxy = EmuSwz(s, 0, 1, 0, 1);
   UrgoOperand i1 = ShaderTransInst_NewTemp(b);
   ShaderTransInst_TexelFootprint(b, i0m, c, s, t, i1, w);
   ShaderTransInst_PackTexelPair(b, mask, t, i1);

   const UrgoOperand i1d = SM1Masked(i1, mask), i1s = EmuLanes(i1, mask);
   const UrgoOperand td = SM1Masked(t, mask), ts = EmuLanes(t, mask);
   const UrgoOperand fd = SM1Masked(f, mask), fs = EmuLanes(f, mask);
   // All four lanes are cleared even when mask covers one axis, because the gathering step below
   // reads every lane. The axis that is not in border mode must contribute no flags.
   ShaderTransInst_EmitMov(b, SM1Masked(f, 0xF), SM1Float(b, 0.0f));
   SM1Emit(b, URGO_OP_ADD, i1d, {SM1Float(b, -1.0f), sxy});
   SM1Emit(b, URGO_OP_LT, fd, {i1s, ts});
   SM1Emit(b, URGO_OP_LT, i1d, {ts, SM1Float(b, 0.0f)});
   SM1Emit(b, URGO_OP_OR, fd, {i1s, fs});
   /* each lane gathers the flags of its corner's two indices */
   SM1Emit(b, URGO_OP_OR, SM1Masked(f, 0xF), {SM1Masked(f, 0xF), EmuSwz(f, 1, 2, 3, 0)});
   SM1Emit(b, URGO_OP_F2I, td, {ts});
   UrgoEmit_FreeTemp(b, i1);
}

void
ShaderTransInst_AddressClamp(UrgoEmitContext *b, uint32_t mask, UrgoOperand c, UrgoOperand s,
                             UrgoOperand t, UrgoOperand w)
{
   /* Both axes side by side: lanes x/y of one scratch pair the z/w of the other. */
   const uint32_t lo = EmuI0Lanes(mask), hi = lo << 2;
   UrgoOperand a = ShaderTransInst_NewTemp(b);
   UrgoOperand bb = ShaderTransInst_NewTemp(b);
   const UrgoOperand cxy = EmuSwz(c, 0, 1, 0, 1), sxy = EmuSwz(s, 0, 1, 0, 1);
   const UrgoOperand aLo = EmuSwz(a, 0, 1, 0, 1), aHi = EmuSwz(a, 2, 3, 2, 3);
   const UrgoOperand bLo = EmuSwz(bb, 0, 1, 0, 1), bHi = EmuSwz(bb, 2, 3, 2, 3);

   SM1Emit(b, URGO_OP_GE, SM1Masked(a, lo), {cxy, EmuFloat4(b, 1.0f, 1.0f, 0.0f, 0.0f)});
   SM1Emit(b, URGO_OP_ADD, SM1Masked(a, hi), {sxy, EmuFloat4(b, 0.0f, 0.0f, -0.5f, -0.5f)});
   SM1Emit(b, URGO_OP_MAD, SM1Masked(bb, hi),
           {cxy, sxy, EmuFloat4(b, 0.0f, 0.0f, -0.5f, -0.5f)});
   // Position is c >= 1 ? s - 0.5 : c * s - 0.5. This is the last use of s - 0.5 in the high lanes
   // of a, which the next instruction overwrites with the test for c <= 0.
   ShaderTransInst_EmitMovc(b, SM1Masked(a, lo), aLo, aHi, bHi);
   SM1Emit(b, URGO_OP_GE, SM1Masked(a, hi), {SM1Float(b, 0.0f), cxy});
   ShaderTransInst_EmitMovc(b, SM1Masked(a, lo), aHi, EmuFloat4(b, -0.5f, -0.5f, 0.0f, 0.0f),
                            aLo);
   SM1Emit(b, URGO_OP_FLR, SM1Masked(a, hi), {aLo});
   SM1Emit(b, URGO_OP_FRC, SM1Masked(w, lo), {aLo});
   // The floor is -1 at the low edge, and the max lifts the first index to 0. The second index
   // below is built from the unlifted floor, so there it becomes 0 and not 1.
   SM1Emit(b, URGO_OP_MAX, SM1Masked(t, lo), {aHi, SM1Float(b, 0.0f)});
   SM1Emit(b, URGO_OP_ADD, SM1Masked(bb, hi), {a, EmuFloat4(b, 0.0f, 0.0f, 1.0f, 1.0f)});
   SM1Emit(b, URGO_OP_GE, SM1Masked(a, hi), {bb, sxy});
   SM1Emit(b, URGO_OP_ADD, SM1Masked(bb, lo), {s, EmuFloat4(b, -1.0f, -1.0f, 0.0f, 0.0f)});
   // The second index is floor + 1, replaced by size - 1 once it reaches the size.
   ShaderTransInst_EmitMovc(b, SM1Masked(t, hi), a, bLo, bb);
   SM1Emit(b, URGO_OP_F2I, SM1Masked(t, mask), {EmuLanes(t, mask)});
   UrgoEmit_FreeTemp(b, a);
   UrgoEmit_FreeTemp(b, bb);
}

// Decodes in place, touching only lanes that are both in mask and in the write mask of r, so a
// lane that was not loaded is left alone. The colour lanes are 10-bit two's complement and the
// alpha lane is a 2-bit unsigned value.
void
ShaderTransInst_DecodeA2W10V10U10(UrgoEmitContext *b, uint32_t mask, UrgoOperand r)
{
   const uint32_t m = mask & r.writeMask;
   if (m & 0x7) {
      const UrgoOperand d = SM1Masked(r, m & 0x7);
      // Flipping the sign bit adds an offset of 512, which makes the value unsigned: raw 512,
      // meaning -512, becomes 0 and decodes to -1.0; raw 0 becomes 512 and decodes to 0.0; raw 511
      // becomes 1023 and decodes to about 0.998.
      SM1Emit(b, URGO_OP_XOR, d, {SM1Masked(r, 0xF), EmuInt(b, 512)});
      SM1Emit(b, URGO_OP_U2F, d, {SM1Masked(r, 0xF)});
      SM1Emit(b, URGO_OP_MAD, d, {SM1Masked(r, 0xF), SM1Float(b, 0.001953125f), SM1Float(b, -1.0f)});
   }
   if (m & 0x8) {
      const UrgoOperand d = SM1Masked(r, 0x8);
      SM1Emit(b, URGO_OP_U2F, d, {SM1Masked(r, 0xF)});
      SM1Emit(b, URGO_OP_MUL, d, {SM1Masked(r, 0xF), SM1Float(b, 0.33333334f)});
   }
}

void
ShaderTransInst_DecodeX8L8V8U8(UrgoEmitContext *b, uint32_t mask, UrgoOperand r)
{
   const uint32_t m = mask & r.writeMask;
   if (m & 0x3) {
      const UrgoOperand d = SM1Masked(r, m & 0x3);
      // The same offset trick for 8-bit values: raw 255, meaning -1, becomes 127, and 127 / 128 -
      // 1 is -0.0078125. The z lane is unsigned and is divided by 255 instead.
      SM1Emit(b, URGO_OP_XOR, d, {SM1Masked(r, 0xF), EmuInt(b, 128)});
      SM1Emit(b, URGO_OP_U2F, d, {SM1Masked(r, 0xF)});
      SM1Emit(b, URGO_OP_MAD, d, {SM1Masked(r, 0xF), SM1Float(b, 0.0078125f), SM1Float(b, -1.0f)});
   }
   if (m & 0x4) {
      const UrgoOperand d = SM1Masked(r, 0x4);
      SM1Emit(b, URGO_OP_U2F, d, {SM1Masked(r, 0xF)});
      SM1Emit(b, URGO_OP_MUL, d, {SM1Masked(r, 0xF), SM1Float(b, 0.0039215688f)});
   }
   if (m & 0x8) {
      ShaderTransInst_EmitMov(b, SM1Masked(r, 0x8), SM1Float(b, 1.0f));
   }
}

// x and y arrive already normalized and stay untouched; only z and w are produced. Computing z
// reads both x and y, so they must have been loaded even if the caller does not want them.
void
ShaderTransInst_DecodeCxV8U8(UrgoEmitContext *b, uint32_t mask, UrgoOperand r)
{
   const uint32_t m = mask & r.writeMask;
   if (m & 0x4) {
      /* z = sqrt(max(1 - x*x - y*y, 0)) */
      const UrgoOperand d = SM1Masked(r, 0x4), s = SM1Masked(r, 0xF);
      SM1Emit(b, URGO_OP_DP2, d, {s, s});
      SM1Emit(b, URGO_OP_MAD, d, {s, SM1Float(b, -1.0f), SM1Float(b, 1.0f)});
      // Without this floor the square root could get a negative input: x = y = 0.8 gives 1 - 1.28
      // = -0.28, which becomes 0. For x = 0.6 and y = 0 the result is sqrt(0.64) = 0.8.
      SM1Emit(b, URGO_OP_MAX, d, {s, SM1Float(b, 0.0f)});
      SM1Emit(b, URGO_OP_SQRT, d, {s});
   }
   if (m & 0x8) {
      ShaderTransInst_EmitMov(b, SM1Masked(r, 0x8), SM1Float(b, 1.0f));
   }
}

// Picks the nearer texel of each axis from the pair layout: the second index when the weight is at
// least 0.5, otherwise the first. With size 4, c = 0.3 lies at 1.2, inside texel 1; its pair is 0
// and 1 with w = 0.7, so 1 is chosen. The result overwrites t.xy, so the pairs cannot be used for
// corner loads afterwards.
void
ShaderTransInst_NearestTexel(UrgoEmitContext *b, UrgoOperand t, UrgoOperand w)
{
   UrgoOperand g = ShaderTransInst_NewTemp(b);
   SM1Emit(b, URGO_OP_GE, SM1Masked(g, 0x3), {w, SM1Float(b, 0.5f)});
   // The swizzle of t is composed with the lane choice, so an operand that arrives already
   // swizzled still yields its own first and second pairs.
   const uint32_t tx = t.swizzle & 3, ty = (t.swizzle >> 2) & 3;
   const uint32_t tz = (t.swizzle >> 4) & 3, tw = (t.swizzle >> 6) & 3;
   ShaderTransInst_EmitMovc(b, SM1Masked(t, 0x3), EmuSwz(g, 0, 1, 0, 1), EmuSwz(t, tz, tw, tz, tw),
                            EmuSwz(t, tx, ty, tx, ty));
   UrgoEmit_FreeTemp(b, g);
}

namespace {

// Decoders work in place and on the storage-order lanes of r.
typedef void (*EmuDecodeFn)(UrgoEmitContext *b, uint32_t mask, UrgoOperand r);

/* The addressing of one axis, or of both when mask is xyzw. */
void
EmuAddress(UrgoEmitContext *b, uint32_t mode, uint32_t mask, UrgoOperand c, UrgoOperand s,
           UrgoOperand t, UrgoOperand w, UrgoOperand f)
{
   switch (mode) {
   case EMU_ADDRESS_WRAP: {
      UrgoOperand i1 = ShaderTransInst_NewTemp(b);
      // Wrap works on separate index registers, so its second indices are packed into t
      // afterwards, when they are already integers.
      ShaderTransInst_AddressWrap(b, EmuI0Lanes(mask), c, s, t, i1, w);
      ShaderTransInst_PackTexelPair(b, mask, t, i1);
      UrgoEmit_FreeTemp(b, i1);
      break;
   }
   case EMU_ADDRESS_MIRROR:
      ShaderTransInst_AddressMirror(b, mask, c, s, t, w);
      break;
   case EMU_ADDRESS_BORDER:
      ShaderTransInst_AddressBorder(b, mask, c, s, t, w, f);
      break;
   default:
      ShaderTransInst_AddressClamp(b, mask, c, s, t, w);
      break;
   }
}

UrgoOperand
EmuTexel(UrgoEmitContext *b, uint32_t emask)
{
   // The lane mask travels with the operand, so loads, decoders and filters that write it stay
   // within emask. The caller must free the register.
   return SM1Masked(ShaderTransInst_NewTemp(b), emask);
}

/* Loads and decodes the four corners of one slice and filters them into a. */
UrgoOperand
EmuSlice(UrgoEmitContext *b, const FFPSamplerKey *key, EmuDecodeFn decode, uint32_t emask,
         UrgoOperand res, UrgoOperand p, UrgoOperand t, UrgoOperand w, UrgoOperand f)
{
   // Lane numbers into t for the corners, in the order (u0,v0), (u0,v1), (u1,v0), (u1,v1).
   static const uint32_t corners[4][2] = {{0, 1}, {0, 3}, {2, 1}, {2, 3}};
   UrgoOperand texel[4];
   for (uint32_t i = 0; i < 4; i++) {
      const uint32_t u = corners[i][0], v = corners[i][1];
      // Only p.xy changes per corner; the slice in p.z and the zero in p.w are set up by the
      // caller.
      ShaderTransInst_EmitMov(b, SM1Masked(p, 0x3), EmuSwz(t, u, v, u, v));
      texel[i] = EmuTexel(b, emask);
      ShaderTransInst_EmitLoad(b, texel[i], p, res);
      decode(b, emask, texel[i]);
   }
   UrgoOperand &a = texel[0], &bq = texel[1], &cq = texel[2], &dq = texel[3];
   // f is written by border addressing alone, so it may be read only under this condition. The
   // border colour goes in after decoding, because it is an ordinary unsigned colour and must not
   // pass through the signed conversion.
   if (key->addressU == EMU_ADDRESS_BORDER || key->addressV == EMU_ADDRESS_BORDER) {
      const uint32_t bc = key->borderColor;
      // The packed colour holds alpha in the top byte, then red, green and blue: 0x80FF0000
      // becomes (1, 0, 0, 0.502).
      const UrgoOperand k = EmuFloat4(b, (float)((bc >> 16) & 0xFF) / 255.0f,
                                      (float)((bc >> 8) & 0xFF) / 255.0f,
                                      (float)(bc & 0xFF) / 255.0f,
                                      (float)((bc >> 24) & 0xFF) / 255.0f);
      /* flags: x (x0,y0), y (x1,y0), z (x1,y1), w (x0,y1) */
      ShaderTransInst_EmitMovc(b, a, ShaderTransInst_ReplicateComponent(0, f), k, a);
      ShaderTransInst_EmitMovc(b, cq, ShaderTransInst_ReplicateComponent(1, f), k, cq);
      ShaderTransInst_EmitMovc(b, dq, ShaderTransInst_ReplicateComponent(2, f), k, dq);
      ShaderTransInst_EmitMovc(b, bq, ShaderTransInst_ReplicateComponent(3, f), k, bq);
   }
   const UrgoOperand wx = ShaderTransInst_ReplicateComponent(0, w);
   // Blends along U for v0, then along U for v1, then those two along V. Each corner is released
   // as soon as it has been blended in; a is returned and belongs to the caller.
   ShaderTransInst_EmitLrp(b, a, wx, cq, a);
   UrgoEmit_FreeTemp(b, cq);
   ShaderTransInst_EmitLrp(b, bq, wx, dq, bq);
   UrgoEmit_FreeTemp(b, dq);
   ShaderTransInst_EmitLrp(b, a, ShaderTransInst_ReplicateComponent(1, w), bq, a);
   UrgoEmit_FreeTemp(b, bq);
   return a;
}

UrgoOperand
EmuWithSwizzle(UrgoOperand op, uint32_t swizzle)
{
   op.swizzle = (uint8_t)swizzle;
   return op;
}

} // namespace

void
ShaderTransInst_TexSampleEmulated(UrgoEmitContext *b, const ShaderTransSampleChoice *choice,
                                  uint32_t dimension, const FFPSamplerKey *key, UrgoOperand dst)
{
   EmuDecodeFn decode = NULL;
   switch (key->surfaceFormat) {
   case 22:
   case 30:
      decode = ShaderTransInst_DecodeX8L8V8U8;
      break;
   case 29:
      decode = ShaderTransInst_DecodeCxV8U8;
      break;
   case 31:
      decode = ShaderTransInst_DecodeA2W10V10U10;
      break;
   default:
      NOT_REACHED();   /* the key builder emulates only the four bump formats */
   }

   /*
    * The texels are fetched through the resource in storage order, so the
    * size vector and the decoders see the format's own channels; the guest
    * sampler swizzle is applied where the destination is written.
    */
   const UrgoOperand c = choice->srcs[0];
   const uint32_t guestSwizzle = choice->srcs[1].swizzle;
   UrgoOperand res = EmuWithSwizzle(choice->srcs[1], URGO_SWIZZLE_IDENTITY);
   const UrgoOperand samp = choice->srcs[2];
   // Collects the storage channels that the written lanes need. If only x is written and the guest
   // swizzle reads z there, emask is 0x4, and for format 29 it grows to 0x7.
   uint32_t emask = 0;
   for (uint32_t k = 0; k < 4; k++) {
      if ((dst.writeMask >> k) & 1) {
         emask |= 1u << ((guestSwizzle >> (2 * k)) & 3);
      }
   }
   if (key->surfaceFormat == 29 && (emask & 0x4)) {
      emask |= 0x3;   /* z is rebuilt from x and y */
   }

   // With nearest filtering both ways there is nothing to blend, so the host's own sample
   // instruction can fetch the texel and only the decoding remains.
   if (key->magFilter == kFilterNearest && key->minFilter == kFilterNearest) {
      ShaderTransSampleChoice host = *choice;
      host.srcs[1] = res;
      UrgoOperand r = EmuTexel(b, emask);
      UrgoEmit_Inst(b, host.opcode, 1, &r, host.srcCount, host.srcs, UrgoInstExtras{});
      decode(b, emask, r);
      ShaderTransInst_EmitMov(b, dst, EmuWithSwizzle(SM1Masked(r, 0xF), guestSwizzle));
      UrgoEmit_FreeTemp(b, r);
      return;
   }

   if (dimension == kDimCube) {
      UrgoOperand k[4];
      for (uint32_t i = 0; i < 4; i++) {
         k[i] = EmuTexel(b, emask);
      }
      UrgoOperand g = ShaderTransInst_NewTemp(b);
      // A gather returns one channel of four texels, so each needed channel takes its own gather,
      // and lane i of the result belongs to texel i.
      for (uint32_t ch = 0; ch < 4; ch++) {
         if (((emask >> ch) & 1) == 0) {
            continue;
         }
         UrgoOperand s = samp;
         s.scalar = 1;
         // Multiplying by 0x55 repeats the channel number in all four swizzle fields: channel 2
         // gives 0xAA.
         s.swizzle = (uint8_t)(ch * 0x55u);
         SM1Emit(b, URGO_OP_GATHER4, g, {c, res, s});
         for (uint32_t i = 0; i < 4; i++) {
            ShaderTransInst_EmitMov(b, SM1Masked(k[i], 1u << ch),
                                    ShaderTransInst_ReplicateComponent(i, g));
         }
      }
      UrgoEmit_FreeTemp(b, g);
      for (uint32_t i = 0; i < 4; i++) {
         decode(b, emask, k[i]);
      }
      UrgoOperand h = ShaderTransInst_NewTemp(b);
      // Cube maps use fixed weights of 0.5, so the result is the plain average of the four
      // gathered texels, and their order does not matter.
      ShaderTransInst_EmitMov(b, SM1Masked(h, 0x3), SM1Float(b, 0.5f));
      const UrgoOperand hx = ShaderTransInst_ReplicateComponent(0, h);
      ShaderTransInst_EmitLrp(b, k[0], hx, k[2], k[0]);
      UrgoEmit_FreeTemp(b, k[2]);
      ShaderTransInst_EmitLrp(b, k[1], hx, k[3], k[1]);
      UrgoEmit_FreeTemp(b, k[3]);
      ShaderTransInst_EmitLrp(b, dst, ShaderTransInst_ReplicateComponent(1, h),
                              EmuWithSwizzle(SM1Masked(k[1], 0xF), guestSwizzle),
                              EmuWithSwizzle(SM1Masked(k[0], 0xF), guestSwizzle));
      UrgoEmit_FreeTemp(b, k[1]);
      UrgoEmit_FreeTemp(b, k[0]);
      UrgoEmit_FreeTemp(b, h);
      return;
   }

   UrgoOperand s = ShaderTransInst_NewTemp(b);
   UrgoOperand w = ShaderTransInst_NewTemp(b);
   UrgoOperand f = ShaderTransInst_NewTemp(b);
   UrgoOperand t = ShaderTransInst_NewTemp(b);
   SM1Emit(b, URGO_OP_RESINFO, SM1Masked(s, 0x7), {SM1Float(b, 0.0f), res});
   // The address arithmetic is done in floats, so the integer sizes of level 0 are converted once
   // here.
   SM1Emit(b, URGO_OP_U2F, SM1Masked(s, 0x7), {s});
   UrgoOperand z0 = ShaderTransInst_NewTemp(b);
   UrgoOperand z1 = ShaderTransInst_NewTemp(b);
   if (dimension == kDimVolume) {
      /* the slice axis always wraps */
      ShaderTransInst_AddressWrap(b, 0x4, c, s, z0, z1, w);
   } else {
      ShaderTransInst_EmitMov(b, SM1Masked(z0, 0x4), EmuInt(b, 0));
      ShaderTransInst_EmitMov(b, SM1Masked(z1, 0x4), EmuInt(b, 0));
   }
   // Equal modes handle both axes in one pass. Otherwise U fills lanes x/z and V fills y/w; w and
   // f are shared between the two calls. Border can be the mode of only one of them here, so its
   // clearing of f cannot erase the other axis's flags.
   if (key->addressU == key->addressV) {
      EmuAddress(b, key->addressU, 0xF, c, s, t, w, f);
   } else {
      EmuAddress(b, key->addressU, 0x5, c, s, t, w, f);
      EmuAddress(b, key->addressV, 0xA, c, s, t, w, f);
   }
   UrgoOperand p = ShaderTransInst_NewTemp(b);
   ShaderTransInst_EmitMov(b, SM1Masked(p, 0x8), EmuInt(b, 0));
   ShaderTransInst_EmitMov(b, SM1Masked(p, 0x4), ShaderTransInst_ReplicateComponent(2, z0));
   UrgoOperand a = EmuSlice(b, key, decode, emask, res, p, t, w, f);
   if (dimension == kDimVolume) {
      ShaderTransInst_EmitMov(b, SM1Masked(p, 0x4), ShaderTransInst_ReplicateComponent(2, z1));
      UrgoOperand upper = EmuSlice(b, key, decode, emask, res, p, t, w, f);
      ShaderTransInst_EmitLrp(b, a, ShaderTransInst_ReplicateComponent(2, w), upper, a);
      UrgoEmit_FreeTemp(b, upper);
   }
   const bool magNearest = key->magFilter == kFilterNearest;
   const bool minNearest = key->minFilter == kFilterNearest;
   // The filters differ, so both the filtered and the nearest result are computed and the level of
   // detail selects between them.
   if (magNearest != minNearest) {
      UrgoOperand n = EmuTexel(b, emask);
      // This has to follow the slices, because it overwrites the first index pair in t.
      ShaderTransInst_NearestTexel(b, t, w);
      ShaderTransInst_EmitMov(b, SM1Masked(p, 0x3), t);
      ShaderTransInst_EmitLoad(b, n, p, res);
      decode(b, emask, n);
      UrgoOperand l = ShaderTransInst_NewTemp(b);
      SM1Emit(b, URGO_OP_LOD, SM1Masked(l, 0x1), {c, EmuSwz(res, 1, 1, 1, 1), samp});
      /* nonzero when magnifying: the unclamped level is at most 0 */
      ShaderTransInst_EmitGe(b, l, SM1Float(b, 0.0f), ShaderTransInst_ReplicateComponent(0, l));
      // A texture drawn at twice its size has level -1, so the test is true and the magnification
      // filter's result is taken: n if that filter is nearest, otherwise a.
      if (magNearest) {
         ShaderTransInst_EmitMovc(b, a, l, n, a);
      } else {
         ShaderTransInst_EmitMovc(b, a, l, a, n);
      }
      UrgoEmit_FreeTemp(b, n);
      UrgoEmit_FreeTemp(b, l);
   }
   UrgoEmit_FreeTemp(b, f);
   UrgoEmit_FreeTemp(b, z0);
   UrgoEmit_FreeTemp(b, z1);
   UrgoEmit_FreeTemp(b, s);
   UrgoEmit_FreeTemp(b, w);
   UrgoEmit_FreeTemp(b, t);
   UrgoEmit_FreeTemp(b, p);
   // The destination is written only after the last read of the coordinate, so the two may share a
   // register.
   ShaderTransInst_EmitMov(b, dst, EmuWithSwizzle(SM1Masked(a, 0xF), guestSwizzle));
   UrgoEmit_FreeTemp(b, a);
}
