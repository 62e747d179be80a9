/*
 * urgo2spirvArith.cpp --
 *
 *    Arithmetic of the URGO-to-SPIR-V translator: the per-instruction
 *    dispatch, integer and bit operations, doubles (on Float64 or
 *    emulated through helper functions) and the EVAL interpolations.
 */

#include "urgo2spirvInt.h"

namespace urgo2spirv {

/*
 * Instructions.
 */

uint32_t
Urgo2Spirv_AsInt(Ctx *c, uint32_t v)
{
   // The helpers here pass guest register values as float vec4, so integer work needs the same
   // bits seen under another type. This is a bitcast, not a conversion: 1.0 becomes 0x3f800000,
   // not 1.
   return Urgo2Spirv_Bitcast(c, SPIRV_TYPE_IVEC4, v);
}

// Used where an operation depends on unsigned meaning, such as logical shifts, masks and unsigned
// conversions. The bits stay as they are, so -1 reads as 0xffffffff.
uint32_t
Urgo2Spirv_AsUint(Ctx *c, uint32_t v)
{
   return Urgo2Spirv_Bitcast(c, SPIRV_TYPE_UVEC4, v);
}

// The way back after integer work: results return to the float vec4 form that Urgo2Spirv_StoreDest
// is given. The integer bits must survive unchanged, so these values must not then be clamped or
// put through float arithmetic.
uint32_t
Urgo2Spirv_AsFloat(Ctx *c, uint32_t v)
{
   return Urgo2Spirv_Bitcast(c, SPIRV_TYPE_VEC4, v);
}

/* Words of all ones where the bool vector is true, zero elsewhere. */
uint32_t
Urgo2Spirv_BoolToMask(Ctx *c, uint32_t b4)
{
   // The select runs on integers because all ones is a NaN pattern when seen as a float. Only the
   // finished words are recast.
   return Urgo2Spirv_AsFloat(c, SPIRVEmit_Op3(&c->b, SpvOpSelect, SPIRV_TYPE_IVEC4, b4,
                                   SPIRVEmit_ConstantIvec4(&c->b, -1, -1, -1, -1),
                                   SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_IVEC4)));
}

// Dot product over the first n components, copied into all four so that any write mask picks up
// the same value. n must be 2 to 4, since OpDot takes vectors and not scalars.
uint32_t
Urgo2Spirv_Dot(Ctx *c, uint32_t a, uint32_t b2, uint32_t n)
{
   if (n < 4) {
      // Relies on the float type codes being consecutive from the scalar up: n = 3 gives
      // SPIRV_TYPE_FLOAT + 2, the three-component vector. Reordering that enum would break this.
      uint32_t code = SPIRV_TYPE_FLOAT + n - 1;
      a = SPIRVEmit_SubVector(&c->b, code, a, 0);
      b2 = SPIRVEmit_SubVector(&c->b, code, b2, 0);
   }
   return Urgo2Spirv_Splat(c, SPIRV_TYPE_VEC4,
                           SPIRVEmit_Op2(&c->b, SpvOpDot, SPIRV_TYPE_FLOAT, a, b2));
}

// True when source n carries an absolute-value or negate modifier. MIN and MAX use it to choose
// their NaN handling, and EVAL uses it to reject the operand.
bool
Urgo2Spirv_HasModifier(const UrgoToken *t, uint32_t n)
{
   return t->inst.src[n].absolute || t->inst.src[n].negate;
}

/* Clears denormal components to their signed zero. */
uint32_t
Urgo2Spirv_FlushDenormals(Ctx *c, uint32_t v)
{
   uint32_t u = Urgo2Spirv_AsUint(c, v);
   // Exponent bits of zero mean the component is a denormal or already a zero. Keeping only the
   // sign then gives the wanted result in both cases: 0x80000001 becomes 0x80000000, and 0 stays
   // 0.
   uint32_t exp = SPIRVEmit_Op2(&c->b, SpvOpBitwiseAnd, SPIRV_TYPE_UVEC4, u,
                                Urgo2Spirv_Splat(c, SPIRV_TYPE_UVEC4,
                                      SPIRVEmit_ConstantUint(&c->b, 0x7f800000)));
   uint32_t normal = SPIRVEmit_Op2(&c->b, SpvOpINotEqual, SPIRV_TYPE_BVEC4, exp,
                                   SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_UVEC4));
   uint32_t sign = SPIRVEmit_Op2(&c->b, SpvOpBitwiseAnd, SPIRV_TYPE_UVEC4, u,
                                 Urgo2Spirv_Splat(c, SPIRV_TYPE_UVEC4,
                                       SPIRVEmit_ConstantUint(&c->b, 0x80000000u)));
   return Urgo2Spirv_AsFloat(c,
                             SPIRVEmit_Op3(&c->b, SpvOpSelect, SPIRV_TYPE_UVEC4, normal, u, sign));
}

/* The x component of source n as an int. */
uint32_t
Urgo2Spirv_ScalarInt(Ctx *c, const UrgoToken *t, uint32_t n)
{
   // On failure the returned 0 is not a usable id, so callers have to test c->failed before they
   // use the result, as Urgo2Spirv_Condition does.
   uint32_t v = Urgo2Spirv_LoadSource(c, t, n);
   if (c->failed) {
      return 0;
   }
   return Urgo2Spirv_Bitcast(c, SPIRV_TYPE_INT, SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract,
                                                   SPIRV_TYPE_FLOAT, v, 0));
}

/* The UIF test of source 0. */
uint32_t
Urgo2Spirv_Condition(Ctx *c, const UrgoToken *t)
{
   uint32_t x = Urgo2Spirv_ScalarInt(c, t, 0);
   if (c->failed) {
      return 0;
   }
   // Bit 28 of the instruction word picks the sense of the test: set, the condition holds when x
   // is non-zero; clear, when x is zero. The comparison is on integer bits, so 0x80000000 (float
   // -0.0) counts as non-zero.
   bool nonZero = (t->word0 >> 28) & 1;
   return SPIRVEmit_Op2(&c->b, nonZero ? SpvOpINotEqual : (uint32_t)SpvOpIEqual, SPIRV_TYPE_BOOL, x,
                        SPIRVEmit_ConstantInt(&c->b, 0));
}

// Float to integer with every input defined: NaN gives 0 and values outside the range give the
// nearest limit. SPIR-V leaves the plain conversion undefined for such inputs, so the low end is
// fixed before converting and the high end is replaced afterwards.
uint32_t
Urgo2Spirv_FloatToIntClamped(Ctx *c, uint32_t s0, bool isUnsigned)
{
   uint32_t zero = SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_VEC4);
   if (!isUnsigned) {
      // NaN has to go first. The ordered comparison below is false for NaN and would otherwise
      // turn it into the lower limit instead of 0.
      uint32_t nan = SPIRVEmit_Op1(&c->b, SpvOpIsNan, SPIRV_TYPE_BVEC4, s0);
      uint32_t x = SPIRVEmit_Op3(&c->b, SpvOpSelect, SPIRV_TYPE_VEC4, nan, zero, s0);
      uint32_t lo =
         Urgo2Spirv_Splat(c, SPIRV_TYPE_VEC4, SPIRVEmit_ConstantFloat(&c->b, -2147483648.0f));
      // 2^31 is the first float too large for an int; the float just below it is 2147483520. The
      // maximum 0x7fffffff has no exact float, so it cannot serve as an upper clamp before the
      // conversion and is selected as an integer afterwards.
      uint32_t hi =
         Urgo2Spirv_Splat(c, SPIRV_TYPE_VEC4, SPIRVEmit_ConstantFloat(&c->b, 2147483648.0f));
      uint32_t ge = SPIRVEmit_Op2(&c->b, SpvOpFOrdGreaterThanEqual, SPIRV_TYPE_BVEC4, x, lo);
      x = SPIRVEmit_Op3(&c->b, SpvOpSelect, SPIRV_TYPE_VEC4, ge, x, lo);
      uint32_t r = SPIRVEmit_Op1(&c->b, SpvOpConvertFToS, SPIRV_TYPE_IVEC4, x);
      uint32_t big = SPIRVEmit_Op2(&c->b, SpvOpFOrdGreaterThanEqual, SPIRV_TYPE_BVEC4, x, hi);
      return Urgo2Spirv_AsFloat(c, SPIRVEmit_Op3(&c->b, SpvOpSelect, SPIRV_TYPE_IVEC4, big,
                                      Urgo2Spirv_Splat(c, SPIRV_TYPE_IVEC4,
                                            SPIRVEmit_ConstantInt(&c->b, 0x7fffffff)),
                                      r));
   }
   // One ordered test covers two cases: it is false for negative numbers and for NaN, so both
   // become 0. For example, -1.5 converts to 0.
   uint32_t ge0 = SPIRVEmit_Op2(&c->b, SpvOpFOrdGreaterThanEqual, SPIRV_TYPE_BVEC4, s0, zero);
   uint32_t x = SPIRVEmit_Op3(&c->b, SpvOpSelect, SPIRV_TYPE_VEC4, ge0, s0, zero);
   uint32_t r = SPIRVEmit_Op1(&c->b, SpvOpConvertFToU, SPIRV_TYPE_UVEC4, x);
   // 2^32 is the first float out of unsigned range, the one below being 4294967040. Whatever the
   // conversion yields at or above it is dropped in favour of 0xffffffff.
   uint32_t hi =
      Urgo2Spirv_Splat(c, SPIRV_TYPE_VEC4, SPIRVEmit_ConstantFloat(&c->b, 4294967296.0f));
   uint32_t big = SPIRVEmit_Op2(&c->b, SpvOpFOrdGreaterThanEqual, SPIRV_TYPE_BVEC4, x, hi);
   return Urgo2Spirv_AsFloat(c, SPIRVEmit_Op3(&c->b, SpvOpSelect, SPIRV_TYPE_UVEC4, big,
                                   Urgo2Spirv_Splat(c, SPIRV_TYPE_UVEC4,
                                         SPIRVEmit_ConstantUint(&c->b, 0xffffffffu)),
                                   r));
}

/* Per-component bit-field extraction and insertion. */
uint32_t
Urgo2Spirv_BitField(Ctx *c, uint32_t opcode, const uint32_t *s, uint32_t mask)
{
   // Widths and offsets use their low 5 bits only, so a width of 32 acts as 0. The sources are
   // width, offset and value, and for BFI the bits to insert come third with the base value
   // fourth.
   uint32_t k31 = Urgo2Spirv_Splat(c, SPIRV_TYPE_UVEC4, SPIRVEmit_ConstantUint(&c->b, 31));
   uint32_t width =
      SPIRVEmit_Op2(&c->b, SpvOpBitwiseAnd, SPIRV_TYPE_UVEC4, Urgo2Spirv_AsUint(c, s[0]), k31);
   uint32_t offset =
      SPIRVEmit_Op2(&c->b, SpvOpBitwiseAnd, SPIRV_TYPE_UVEC4, Urgo2Spirv_AsUint(c, s[1]), k31);
   bool insert = opcode == URGO_OP_BFI;
   uint32_t base = insert ? s[3] : s[2];
   bool isSigned = opcode == URGO_OP_IBFE;
   uint32_t vecCode = isSigned ? SPIRV_TYPE_IVEC4 : SPIRV_TYPE_UVEC4;
   uint32_t scalarCode = isSigned ? SPIRV_TYPE_INT : SPIRV_TYPE_UINT;
   // The result starts as the base operand, so components outside the write mask keep its bits.
   // They are not written to the destination, and skipping them saves emitting code for them.
   uint32_t result = Urgo2Spirv_Bitcast(c, vecCode, base);
   uint32_t value = Urgo2Spirv_Bitcast(c, vecCode, base);
   uint32_t ins = insert ? Urgo2Spirv_Bitcast(c, vecCode, s[2]) : 0;
   // The SPIR-V bit-field instructions take one scalar offset and count for a whole vector, while
   // here each component has its own. The vector is therefore split and rebuilt one component at a
   // time.
   for (uint32_t i = 0; i < 4; i++) {
      if (!((mask >> i) & 1)) {
         continue;
      }
      uint32_t w = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_UINT, width, i);
      uint32_t o = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_UINT, offset, i);
      uint32_t x = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, scalarCode, value, i);
      uint32_t r;
      if (insert) {
         uint32_t y = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, scalarCode, ins, i);
         // The base supplies the bits around the field: the low w bits of y replace bits o to
         // o+w-1 of x.
         r = SPIRVEmit_Op4(&c->b, SpvOpBitFieldInsert, scalarCode, x, y, o, w);
      } else {
         /* A field reaching past bit 31 is the value shifted down, as the guest defines it;
          * the SPIR-V extract leaves that case undefined. */
         uint32_t e = SPIRVEmit_Op3(&c->b, isSigned ? SpvOpBitFieldSExtract : SpvOpBitFieldUExtract,
                                    scalarCode, x, o, w);
         // With width 8 and offset 28 the end is 36, so the result is x >> 28 with the upper bits
         // filled by the shift. An end of exactly 32 may take either path, as both give the same
         // bits. A width of 0 never gets here, since the offset is at most 31, and the extract
         // then yields 0.
         uint32_t end = SPIRVEmit_Op2(&c->b, SpvOpIAdd, SPIRV_TYPE_UINT, w, o);
         uint32_t past = SPIRVEmit_Op2(&c->b, SpvOpUGreaterThanEqual, SPIRV_TYPE_BOOL, end,
                                       SPIRVEmit_ConstantUint(&c->b, 32));
         uint32_t shifted = SPIRVEmit_Op2(
            &c->b, isSigned ? SpvOpShiftRightArithmetic : SpvOpShiftRightLogical, scalarCode, x, o);
         r = SPIRVEmit_Op3(&c->b, SpvOpSelect, scalarCode, past, shifted, e);
      }
      result = SPIRVEmit_Op3(&c->b, SpvOpCompositeInsert, vecCode, r, result, i);
   }
   return Urgo2Spirv_AsFloat(c, result);
}

// Masked sum of absolute differences: for each written component, the four byte pairs of reference
// and source are compared and their distances added to the accumulator. Components outside the
// mask stay 0.
uint32_t
Urgo2Spirv_Msad(Ctx *c, const uint32_t *s, uint32_t mask)
{
   uint32_t ref = Urgo2Spirv_AsUint(c, s[0]);
   uint32_t src = Urgo2Spirv_AsUint(c, s[1]);
   uint32_t acc = Urgo2Spirv_AsUint(c, s[2]);
   uint32_t result = SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_UVEC4);
   uint32_t k255 = SPIRVEmit_ConstantUint(&c->b, 255);
   uint32_t zeroI = SPIRVEmit_ConstantInt(&c->b, 0);
   for (uint32_t i = 0; i < 4; i++) {
      if (!((mask >> i) & 1)) {
         continue;
      }
      uint32_t r = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_UINT, ref, i);
      uint32_t x = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_UINT, src, i);
      uint32_t sum = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_UINT, acc, i);
      // Reference 0x00000510 against source 0x07000203 adds |0x10-0x03| = 13 and |5-2| = 3. The
      // two top bytes add nothing because the reference bytes are 0, even though the source has a
      // 7 there.
      for (uint32_t k = 0; k < 4; k++) {
         uint32_t sh = SPIRVEmit_ConstantUint(&c->b, 8 * k);
         uint32_t rb = SPIRVEmit_Op2(&c->b, SpvOpBitwiseAnd, SPIRV_TYPE_UINT,
                                     SPIRVEmit_Op2(&c->b, SpvOpShiftRightLogical, SPIRV_TYPE_UINT,
                                                   r, sh),
                                     k255);
         uint32_t xb = SPIRVEmit_Op2(&c->b, SpvOpBitwiseAnd, SPIRV_TYPE_UINT,
                                     SPIRVEmit_Op2(&c->b, SpvOpShiftRightLogical, SPIRV_TYPE_UINT,
                                                   x, sh),
                                     k255);
         // The subtraction is done on ints so that a negative difference is seen as one; bytes
         // keep it within -255 to 255. Unsigned, 2 - 5 would wrap to a huge number and the
         // absolute value would be lost.
         uint32_t diff = SPIRVEmit_Op2(&c->b, SpvOpISub, SPIRV_TYPE_INT,
                                       Urgo2Spirv_Bitcast(c, SPIRV_TYPE_INT, rb),
                                       Urgo2Spirv_Bitcast(c, SPIRV_TYPE_INT, xb));
         uint32_t ad = SPIRVEmit_Op1(&c->b, GlslSAbs, SPIRV_TYPE_INT, diff);
         uint32_t isZero = SPIRVEmit_Op2(&c->b, SpvOpIEqual, SPIRV_TYPE_BOOL, rb,
                                         SPIRVEmit_ConstantUint(&c->b, 0));
         // A zero reference byte is the mask value: its difference is discarded whatever the
         // source byte holds.
         ad = SPIRVEmit_Op3(&c->b, SpvOpSelect, SPIRV_TYPE_INT, isZero, zeroI, ad);
         sum = SPIRVEmit_Op2(&c->b, SpvOpIAdd, SPIRV_TYPE_UINT, sum,
                             Urgo2Spirv_Bitcast(c, SPIRV_TYPE_UINT, ad));
      }
      result = SPIRVEmit_Op3(&c->b, SpvOpCompositeInsert, SPIRV_TYPE_UVEC4, sum, result, i);
   }
   return Urgo2Spirv_AsFloat(c, result);
}

// Converts to half floats by truncation and without overflow to infinity, packing each result into
// the low 16 bits of its component. The input is shaped beforehand so that the packing instruction
// has nothing left to round for values in the normal half range.
uint32_t
Urgo2Spirv_F32ToF16(Ctx *c, uint32_t s0)
{
   uint32_t nan = SPIRVEmit_Op1(&c->b, SpvOpIsNan, SPIRV_TYPE_BVEC4, s0);
   uint32_t inf = SPIRVEmit_Op1(&c->b, SpvOpIsInf, SPIRV_TYPE_BVEC4, s0);
   // NaN and infinity bypass the clamp and the masking. Otherwise infinity would come out as
   // 65504, and the result for NaN would be undefined.
   uint32_t n = SPIRVEmit_Op2(&c->b, SpvOpLogicalOr, SPIRV_TYPE_BVEC4, nan, inf);
   // 65504 is the largest finite half, 0x7bff. A larger finite input such as 70000 therefore
   // becomes 65504 and not infinity.
   uint32_t t =
      SPIRVEmit_Op3(&c->b, GlslFClamp, SPIRV_TYPE_VEC4, s0,
                    Urgo2Spirv_Splat(c, SPIRV_TYPE_VEC4, SPIRVEmit_ConstantFloat(&c->b, -65504.0f)),
                    Urgo2Spirv_Splat(c, SPIRV_TYPE_VEC4, SPIRVEmit_ConstantFloat(&c->b, 65504.0f)));
   // A float has 23 mantissa bits and a half has 10, so the low 13 are cleared to round toward
   // zero. 0x3f801fff becomes 0x3f800000 and packs to 0x3c00, where rounding to nearest could give
   // 0x3c01.
   t = SPIRVEmit_Op2(
      &c->b, SpvOpBitwiseAnd, SPIRV_TYPE_UVEC4, Urgo2Spirv_AsUint(c, t),
      Urgo2Spirv_Splat(c, SPIRV_TYPE_UVEC4, SPIRVEmit_ConstantUint(&c->b, 0xffffe000u)));
   uint32_t v = SPIRVEmit_Op3(&c->b, SpvOpSelect, SPIRV_TYPE_VEC4, n, s0, Urgo2Spirv_AsFloat(c, t));
   uint32_t zero = SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_VEC4);
   uint32_t parts[4];
   for (uint32_t i = 0; i < 4; i++) {
      // The packing instruction joins two floats in one word. Index 4 selects a zero from the
      // second vector, so the upper 16 bits of each result are 0.
      uint32_t pair = SPIRVEmit_VectorShuffle(&c->b, SPIRV_TYPE_VEC2, v, zero, i, 4, 0, 0);
      parts[i] = SPIRVEmit_Op1(&c->b, GlslPackHalf2x16, SPIRV_TYPE_UINT, pair);
   }
   return Urgo2Spirv_AsFloat(c, SPIRVEmit_Op4(&c->b, SpvOpCompositeConstruct, SPIRV_TYPE_UVEC4,
                                              parts[0], parts[1], parts[2], parts[3]));
}

// Each component's low 16 bits are read as a half. The unpack instruction also decodes the upper
// 16 bits, but only its first result is used, so they have no effect. Every half is exactly
// representable as a float, so nothing is rounded.
uint32_t
Urgo2Spirv_F16ToF32(Ctx *c, uint32_t s0)
{
   uint32_t u = Urgo2Spirv_AsUint(c, s0);
   uint32_t parts[4];
   for (uint32_t i = 0; i < 4; i++) {
      uint32_t x = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_UINT, u, i);
      uint32_t pair = SPIRVEmit_Op1(&c->b, GlslUnpackHalf2x16, SPIRV_TYPE_VEC2, x);
      parts[i] = SPIRVEmit_Op2(&c->b, SpvOpCompositeExtract, SPIRV_TYPE_FLOAT, pair, 0);
   }
   return SPIRVEmit_Op4(&c->b, SpvOpCompositeConstruct, SPIRV_TYPE_VEC4, parts[0], parts[1],
                        parts[2], parts[3]);
}

/*
 * Doubles: a register holds two, words x,y and z,w, read as a double vec2.
 */

bool
Urgo2Spirv_IsDoubleOpcode(uint32_t opcode)
{
   return UrgoOpcode_IsDouble(opcode);
}

/* The comparison DEQ, DGE, DLT and DNE make; DNE is true when either side is NaN. */
static uint32_t
DoubleCompareOp(uint32_t opcode)
{
   // Any opcode other than the first three is taken as not-equal, so callers must pass one of the
   // four. The other three comparisons are ordered and so false when either side is NaN.
   return opcode == URGO_OP_DEQ   ? SpvOpFOrdEqual
          : opcode == URGO_OP_DGE ? SpvOpFOrdGreaterThanEqual
          : opcode == URGO_OP_DLT ? SpvOpFOrdLessThan
                                  : SpvOpFUnordNotEqual;
}

/* DMIN and DMAX over values of valueType: a NaN in the second source gives the first. */
static uint32_t
DoubleMinMax(Ctx *c, uint32_t opcode, uint32_t boolType, uint32_t valueType, uint32_t a,
             uint32_t e)
{
   SPIRVEmit *b = &c->b;
   // When only the first source is NaN the ordered comparison is false and the second is chosen,
   // so a single NaN never wins. Two NaNs give the first. The boolean and value types must have
   // the same number of components, because the Float64 path passes pairs and the emulated path
   // passes four.
   uint32_t nan = SPIRVEmit_Op1(b, SpvOpIsNan, boolType, e);
   uint32_t cmp = SPIRVEmit_Op2(
      b, opcode == URGO_OP_DMIN ? SpvOpFOrdLessThan : SpvOpFOrdGreaterThanEqual, boolType, a, e);
   uint32_t pick = SPIRVEmit_Op2(b, SpvOpLogicalOr, boolType, nan, cmp);
   return SPIRVEmit_Op3(b, SpvOpSelect, valueType, pick, a, e);
}

// Views a four-word register as two 64-bit floats. This needs Float64; the path without it uses
// the U64 helpers further down.
uint32_t
Urgo2Spirv_AsDouble(Ctx *c, uint32_t v)
{
   return Urgo2Spirv_Bitcast(c, SPIRV_TYPE_DVEC2, v);
}

/* Two results into the write-masked components, the first into the lowest. */
uint32_t
Urgo2Spirv_SpreadPair(Ctx *c, uint32_t mask, uint32_t code4, uint32_t pair)
{
   // For mask zw the selectors are 0, 0, 0, 1: the first result lands in z and the second in w.
   // Components outside the mask keep selector 0, which is harmless as they are not written.
   uint32_t sel[4] = {0, 0, 0, 0};
   uint32_t next = 0;
   for (uint32_t k = 0; k < 4; k++) {
      if ((mask >> k) & 1) {
         // If more than two components are written, those after the first two repeat the second
         // result. Only elements 0 and 1 are ever selected, so pair may be a two-component or a
         // four-component vector.
         sel[k] = next < 2 ? next : 1;
         next++;
      }
   }
   return SPIRVEmit_VectorShuffle(&c->b, code4, pair, pair, sel[0], sel[1], sel[2], sel[3]);
}

/* Stores a double vec2 result, clamped to [0, 1] in double precision when asked. */
void
Urgo2Spirv_StoreDouble(Ctx *c, const UrgoDstRecord *d, uint32_t dvec, bool sat)
{
   if (sat) {
      // NClamp has a defined result for NaN, here 0, while FClamp does not. FClamp is used only
      // when both the device option and the configuration switch ask for the workaround.
      bool fclamp = c->options->nvidiaClamp && qelGlobals.config.qel_vk_nvidiaClampWorkaround;
      dvec = SPIRVEmit_Op3(&c->b, fclamp ? GlslFClamp : GlslNClamp, SPIRV_TYPE_DVEC2, dvec,
                           SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_DVEC2),
                           SPIRVEmit_OneConstant(&c->b, SPIRV_TYPE_DVEC2));
   }
   // Saturation is passed as false because the clamp was already made on doubles. Clamping the
   // recast vec4 would treat each 32-bit half of a double as a float and destroy the value.
   Urgo2Spirv_StoreDest(c, d, Urgo2Spirv_Bitcast(c, SPIRV_TYPE_VEC4, dvec), false);
}

/*
 * Doubles without Float64: two helper functions convert a register holding
 * two doubles to floats in x, y and back, on 64-bit integers. Doubles of
 * magnitude 2^128 or more give infinity, those below 2^-126 zero.
 */

uint32_t
Urgo2Spirv_U64(Ctx *c, uint64_t v)
{
   // The same constant goes in both lanes, since the conversion helpers handle two doubles at
   // once. Shift counts are built this way too.
   return SPIRVEmit_ConstantU64vec2(&c->b, v, v);
}

uint32_t
Urgo2Spirv_U64Op(Ctx *c, uint32_t op, uint32_t a, uint32_t b2)
{
   return SPIRVEmit_Op2(&c->b, op, SPIRV_TYPE_U64VEC2, a, b2);
}

uint32_t
Urgo2Spirv_U64Select(Ctx *c, uint32_t cond, uint32_t a, uint32_t b2)
{
   return SPIRVEmit_Op3(&c->b, SpvOpSelect, SPIRV_TYPE_U64VEC2, cond, a, b2);
}

uint32_t
Urgo2Spirv_U64Compare(Ctx *c, uint32_t op, uint32_t a, uint32_t b2)
{
   // Gives one boolean per double, so the result can feed Urgo2Spirv_U64Select or the
   // two-component logical operations.
   return SPIRVEmit_Op2(&c->b, op, SPIRV_TYPE_BVEC2, a, b2);
}

// Body of the helper that narrows two doubles to floats, done on the bits with rounding to
// nearest, ties to even. Each float is assembled in the upper 32 bits of its 64-bit lane, with the
// discarded mantissa bits below it until the end.
uint32_t
Urgo2Spirv_DoubleToFloatBody(Ctx *c, uint32_t param)
{
   uint32_t b = Urgo2Spirv_Bitcast(c, SPIRV_TYPE_U64VEC2, param);
   uint32_t sign =
      Urgo2Spirv_U64Op(c, SpvOpBitwiseAnd, b, Urgo2Spirv_U64(c, 0x8000000000000000ull));
   // The shift left by 1 drops the sign, and the shift right by 53 then leaves the 11 exponent
   // bits. The mantissa is the low 52 bits.
   uint32_t e = Urgo2Spirv_U64Op(
      c, SpvOpShiftRightLogical,
      Urgo2Spirv_U64Op(c, SpvOpShiftLeftLogical, b, Urgo2Spirv_U64(c, 1)), Urgo2Spirv_U64(c, 53));
   uint32_t m = Urgo2Spirv_U64Op(c, SpvOpBitwiseAnd, b, Urgo2Spirv_U64(c, 0x000FFFFFFFFFFFFFull));
   uint32_t zero = Urgo2Spirv_U64(c, 0);
   uint32_t special = Urgo2Spirv_U64Compare(c, SpvOpIEqual, e, Urgo2Spirv_U64(c, 2047));
   // 896 is the difference between the exponent biases, 1023 - 127. A double exponent of 1151
   // would become 255, which a float reserves for infinity and NaN, so it counts as too big. 897
   // becomes 1, the smallest normal exponent, and anything lower becomes a signed zero.
   uint32_t tooBig =
      Urgo2Spirv_U64Compare(c, SpvOpUGreaterThanEqual, e, Urgo2Spirv_U64(c, 896 + 255));
   uint32_t tooSmall = Urgo2Spirv_U64Compare(c, SpvOpULessThan, e, Urgo2Spirv_U64(c, 897));
   /* Normal in float: neither special nor out of the float exponent range. */
   uint32_t normal = SPIRVEmit_Op2(&c->b, SpvOpLogicalAnd, SPIRV_TYPE_BVEC2,
                                   SPIRVEmit_Op1(&c->b, SpvOpLogicalNot, SPIRV_TYPE_BVEC2,
                                                 SPIRVEmit_Op2(&c->b, SpvOpLogicalOr,
                                                               SPIRV_TYPE_BVEC2, tooBig,
                                                               tooSmall)),
                                   SPIRVEmit_Op1(&c->b, SpvOpLogicalNot, SPIRV_TYPE_BVEC2, special));
   // NaN has to be told apart from infinity, since both have exponent 2047. It gets an all-ones
   // mantissa, so it stays a NaN after narrowing even if its original payload was in the low bits
   // alone.
   uint32_t nan = SPIRVEmit_Op2(&c->b, SpvOpLogicalAnd, SPIRV_TYPE_BVEC2, special,
                                Urgo2Spirv_U64Compare(c, SpvOpINotEqual, m, zero));
   uint32_t infinite = SPIRVEmit_Op2(&c->b, SpvOpLogicalOr, SPIRV_TYPE_BVEC2, special, tooBig);
   uint32_t exponent = Urgo2Spirv_U64Select(
      c, infinite, Urgo2Spirv_U64(c, 255),
      Urgo2Spirv_U64Select(c, normal, Urgo2Spirv_U64Op(c, SpvOpISub, e, Urgo2Spirv_U64(c, 896)),
                           zero));
   uint32_t mantissa = Urgo2Spirv_U64Select(c, nan, Urgo2Spirv_U64(c, 0x000FFFFFFFFFFFFFull),
                                 Urgo2Spirv_U64Select(c, normal, m, zero));
   // Moving the 52-bit mantissa up by 3 puts its top 23 bits at bits 32 to 54, where the float
   // mantissa belongs in the upper word. The 29 bits to be rounded off fill bits 3 to 31.
   uint32_t shifted = Urgo2Spirv_U64Op(c, SpvOpShiftLeftLogical, mantissa, Urgo2Spirv_U64(c, 3));
   // The low word is the remainder and 0x80000000 is exactly half a unit. Above half rounds up;
   // exactly half rounds up only when the kept mantissa is odd, which bit 32 tells.
   uint32_t r = Urgo2Spirv_U64Op(c, SpvOpBitwiseAnd, shifted, Urgo2Spirv_U64(c, 0xFFFFFFFFull));
   uint32_t odd = Urgo2Spirv_U64Compare(
      c, SpvOpINotEqual,
      Urgo2Spirv_U64Op(c, SpvOpBitwiseAnd, shifted, Urgo2Spirv_U64(c, 0x100000000ull)), zero);
   uint32_t above =
      Urgo2Spirv_U64Compare(c, SpvOpUGreaterThan, r, Urgo2Spirv_U64(c, 0x80000000ull));
   uint32_t tie = SPIRVEmit_Op2(
      &c->b, SpvOpLogicalAnd, SPIRV_TYPE_BVEC2,
      Urgo2Spirv_U64Compare(c, SpvOpIEqual, r, Urgo2Spirv_U64(c, 0x80000000ull)), odd);
   // Restricted to normal results. An infinity or NaN rounded up would carry into the exponent and
   // the sign.
   uint32_t up = SPIRVEmit_Op2(&c->b, SpvOpLogicalAnd, SPIRV_TYPE_BVEC2, normal,
                               SPIRVEmit_Op2(&c->b, SpvOpLogicalOr, SPIRV_TYPE_BVEC2, above, tie));
   shifted = Urgo2Spirv_U64Op(c, SpvOpIAdd, shifted,
                              Urgo2Spirv_U64Select(c, up, Urgo2Spirv_U64(c, 0x100000000ull), zero));
   // These must be additions, not ORs, because rounding can carry out of the mantissa.
   // 0x3fefffffffffffff, just below 1, has exponent 1022 - 896 = 126 and a mantissa of all ones;
   // the carry raises the exponent to 127 and the result is 0x3f800000, which is 1.0.
   uint32_t bits = Urgo2Spirv_U64Op(c, SpvOpIAdd, Urgo2Spirv_U64Op(c, SpvOpIAdd, sign,
                                              Urgo2Spirv_U64Op(c, SpvOpShiftLeftLogical, exponent,
                                                    Urgo2Spirv_U64(c, 55))),
                         shifted);
   uint32_t high =
      SPIRVEmit_Op1(&c->b, SpvOpUConvert, SPIRV_TYPE_UVEC2,
                    Urgo2Spirv_U64Op(c, SpvOpShiftRightLogical, bits, Urgo2Spirv_U64(c, 32)));
   uint32_t floats = Urgo2Spirv_Bitcast(c, SPIRV_TYPE_VEC2, high);
   // Index 2 selects a zero from the second vector, so z and w are 0.0. Only x and y carry
   // results.
   return SPIRVEmit_VectorShuffle(&c->b, SPIRV_TYPE_VEC4, floats,
                                  SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_VEC2), 0, 1, 2, 2);
}

// Body of the helper that widens the floats in x and y to two doubles. Each float is placed in the
// upper half of a 64-bit lane and its fields are moved to their double positions; z and w are
// ignored.
uint32_t
Urgo2Spirv_FloatToDoubleBody(Ctx *c, uint32_t param)
{
   uint32_t u = Urgo2Spirv_Bitcast(c, SPIRV_TYPE_UVEC4, param);
   uint32_t xy = SPIRVEmit_VectorShuffle(&c->b, SPIRV_TYPE_UVEC2, u, u, 0, 1, 0, 0);
   uint32_t v = Urgo2Spirv_U64Op(c, SpvOpShiftLeftLogical,
                                 SPIRVEmit_Op1(&c->b, SpvOpUConvert, SPIRV_TYPE_U64VEC2, xy),
                                 Urgo2Spirv_U64(c, 32));
   uint32_t zero = Urgo2Spirv_U64(c, 0);
   uint32_t sign =
      Urgo2Spirv_U64Op(c, SpvOpBitwiseAnd, v, Urgo2Spirv_U64(c, 0x8000000000000000ull));
   // Shifting left by 1 drops the sign, and shifting right by 56 leaves the 8 exponent bits.
   uint32_t e = Urgo2Spirv_U64Op(
      c, SpvOpShiftRightLogical,
      Urgo2Spirv_U64Op(c, SpvOpShiftLeftLogical, v, Urgo2Spirv_U64(c, 1)), Urgo2Spirv_U64(c, 56));
   // A zero exponent covers both zero and denormal floats. Both become a double zero with the sign
   // kept, so nothing has to be normalized.
   uint32_t isZero = Urgo2Spirv_U64Compare(c, SpvOpIEqual, e, zero);
   // The left shift by 9 discards the sign and exponent, and the right shift by 12 leaves the 23
   // mantissa bits at the top of the 52-bit field.
   uint32_t mantissa = Urgo2Spirv_U64Select(
      c, isZero, zero,
      Urgo2Spirv_U64Op(c, SpvOpShiftRightLogical,
                       Urgo2Spirv_U64Op(c, SpvOpShiftLeftLogical, v, Urgo2Spirv_U64(c, 9)),
                       Urgo2Spirv_U64(c, 12)));
   // 255 maps to 2047, so infinities stay infinite and NaNs keep their non-zero mantissa. Other
   // exponents are rebiased: for 1.0f, 127 + 896 = 1023, which gives 0x3ff0000000000000.
   uint32_t exponent = Urgo2Spirv_U64Select(
      c, Urgo2Spirv_U64Compare(c, SpvOpIEqual, e, Urgo2Spirv_U64(c, 255)), Urgo2Spirv_U64(c, 2047),
      Urgo2Spirv_U64Select(c, isZero, zero,
                           Urgo2Spirv_U64Op(c, SpvOpIAdd, e, Urgo2Spirv_U64(c, 896))));
   // The three fields occupy separate bits and nothing is rounded when widening, so OR is enough
   // here.
   uint32_t d = Urgo2Spirv_U64Op(c, SpvOpBitwiseOr, Urgo2Spirv_U64Op(c, SpvOpBitwiseOr, sign,
                                               Urgo2Spirv_U64Op(c, SpvOpShiftLeftLogical, exponent,
                                                     Urgo2Spirv_U64(c, 52))),
                      mantissa);
   return Urgo2Spirv_Bitcast(c, SPIRV_TYPE_VEC4, d);
}

/* A function vec4(vec4) in the helper section whose body the writer produces. */
uint32_t
Urgo2Spirv_BuildHelperFunction(Ctx *c, uint32_t (*body)(Ctx *, uint32_t))
{
   // The function type is declared once and shared by both helpers, as SPIR-V does not allow two
   // identical declarations of such a type. The operands are the result id, the return type and
   // the one parameter type.
   if (c->vec4Fn == 0) {
      c->vec4Fn = SPIRVEmit_NewId(&c->b);
      const uint32_t fn[3] = {c->vec4Fn, Ty(c, SPIRV_TYPE_VEC4), Ty(c, SPIRV_TYPE_VEC4)};
      SPIRVEmit_Inst(&c->b, SPIRV_SECTION_TYPE, SpvOpTypeFunction, 3, fn);
   }
   uint32_t id = SPIRVEmit_NewId(&c->b);
   // Everything up to the matching pop belongs to the helper function and not to the code being
   // translated. The push and pop must stay paired around the whole body.
   SPIRVEmit_PushFunction(&c->b, SPIRV_SECTION_HELPER);
   const uint32_t head[4] = {Ty(c, SPIRV_TYPE_VEC4), id, 0, c->vec4Fn};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpFunction, 4, head);
   uint32_t param = SPIRVEmit_NewId(&c->b);
   const uint32_t p[2] = {Ty(c, SPIRV_TYPE_VEC4), param};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpFunctionParameter, 2, p);
   SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpLabel, 1)[0] = SPIRVEmit_NewId(&c->b);
   // The label above is written directly, so the emitter has to be told that a block is open.
   c->b.blockOpen = true;
   // The body writer must leave its block open and without a terminator, because the return is
   // added right after it.
   uint32_t result = body(c, param);
   SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpReturnValue, 1)[0] = result;
   SPIRVEmit_BeginInst(&c->b, SPIRV_SECTION_BODY, SpvOpFunctionEnd, 0);
   SPIRVEmit_PopFunction(&c->b);
   return id;
}

uint32_t
Urgo2Spirv_CallHelper(Ctx *c, uint32_t *fn, uint32_t (*body)(Ctx *, uint32_t), uint32_t value)
{
   // The helper is built at its first use and its id kept in *fn, with 0 meaning not yet built.
   // Shaders without such conversions get no helper, and those with many share one.
   if (*fn == 0) {
      *fn = Urgo2Spirv_BuildHelperFunction(c, body);
   }
   uint32_t id = SPIRVEmit_NewId(&c->b);
   const uint32_t ops[4] = {Ty(c, SPIRV_TYPE_VEC4), id, *fn, value};
   SPIRVEmit_Inst(&c->b, SPIRV_SECTION_BODY, SpvOpFunctionCall, 4, ops);
   return id;
}

// Takes a register of two doubles and returns their float values in x and y, with 0 in z and w.
uint32_t
Urgo2Spirv_DoubleToFloat(Ctx *c, uint32_t value)
{
   return Urgo2Spirv_CallHelper(c, &c->doubleToFloatFn, Urgo2Spirv_DoubleToFloatBody, value);
}

// Takes floats in x and y and returns a whole register holding the two doubles. The values are no
// more exact than the floats that went in.
uint32_t
Urgo2Spirv_FloatToDouble(Ctx *c, uint32_t value)
{
   return Urgo2Spirv_CallHelper(c, &c->floatToDoubleFn, Urgo2Spirv_FloatToDoubleBody, value);
}

/* Stores floats in x, y as two doubles, clamped to [0, 1] first when asked. */
void
Urgo2Spirv_StoreEmulatedDouble(Ctx *c, const UrgoDstRecord *d, uint32_t floats, bool sat)
{
   // The clamp happens on the floats, before widening. Afterwards the words are halves of doubles
   // and can no longer be clamped, which is why the store is told not to saturate.
   if (sat) {
      bool fclamp = c->options->nvidiaClamp && qelGlobals.config.qel_vk_nvidiaClampWorkaround;
      floats = SPIRVEmit_Op3(&c->b, fclamp ? GlslFClamp : GlslNClamp, SPIRV_TYPE_VEC4, floats,
                             SPIRVEmit_ZeroConstant(&c->b, SPIRV_TYPE_VEC4),
                             SPIRVEmit_OneConstant(&c->b, SPIRV_TYPE_VEC4));
   }
   Urgo2Spirv_StoreDest(c, d, Urgo2Spirv_FloatToDouble(c, floats), false);
}

/* The double opcodes in float precision, through the conversion helpers. */
void
Urgo2Spirv_TranslateDoubleEmulated(Ctx *c, const UrgoToken *t, uint32_t opcode, const uint32_t *s,
                                   bool sat)
{
   SPIRVEmit *b = &c->b;
   const UrgoDstRecord *d = &t->inst.dst[0];
   uint32_t mask = d->mask;
   // Moves copy the 64-bit patterns directly, so they keep full precision and the whole double
   // range. Only a saturating move has to go through float and back.
   if (opcode == URGO_OP_DMOV || opcode == URGO_OP_DMOVC) {
      uint32_t v = s[0];
      if (opcode == URGO_OP_DMOVC) {
         uint32_t cond =
            SPIRVEmit_Op2(b, SpvOpINotEqual, SPIRV_TYPE_BVEC4, Urgo2Spirv_AsInt(c, s[0]),
                          SPIRVEmit_ZeroConstant(b, SPIRV_TYPE_IVEC4));
         // One condition word governs one double, that is two register words. Spreading x, x, y, y
         // makes both halves come from the same source.
         uint32_t pairs = SPIRVEmit_VectorShuffle(b, SPIRV_TYPE_BVEC4, cond, cond, 0, 0, 1, 1);
         v = SPIRVEmit_Op3(b, SpvOpSelect, SPIRV_TYPE_VEC4, pairs, s[1], s[2]);
      }
      if (sat) {
         Urgo2Spirv_StoreEmulatedDouble(c, d, Urgo2Spirv_DoubleToFloat(c, v), true);
      } else {
         Urgo2Spirv_StoreDest(c, d, v, false);
      }
      return;
   }
   // The inputs are 32-bit values, already in x and y. Integers pass through float precision on
   // the way, so 16777217 arrives as 16777216.
   if (opcode == URGO_OP_FTOD || opcode == URGO_OP_ITOD || opcode == URGO_OP_UTOD) {
      uint32_t f =
         opcode == URGO_OP_FTOD
            ? s[0]
            : SPIRVEmit_Op1(
                 b, opcode == URGO_OP_ITOD ? SpvOpConvertSToF : SpvOpConvertUToF, SPIRV_TYPE_VEC4,
                 Urgo2Spirv_Bitcast(c, opcode == URGO_OP_ITOD ? SPIRV_TYPE_IVEC4 : SPIRV_TYPE_UVEC4,
                                    s[0]));
      Urgo2Spirv_StoreEmulatedDouble(c, d, f, false);
      return;
   }
   uint32_t a = Urgo2Spirv_DoubleToFloat(c, s[0]);
   uint32_t e = 0;
   // This depends on the order of the opcode enum. A two-source opcode placed after DNE has to be
   // named here, or e stays 0 and an invalid id is emitted. The third source of DFMA is converted
   // in its own case.
   if (opcode <= URGO_OP_DNE || opcode == URGO_OP_DDIV || opcode == URGO_OP_DFMA) {
      e = Urgo2Spirv_DoubleToFloat(c, s[1]);
   }
   uint32_t r = 0;
   switch (opcode) {
   case URGO_OP_DADD:
      r = SPIRVEmit_Op2(b, SpvOpFAdd, SPIRV_TYPE_VEC4, a, e);
      break;
   case URGO_OP_DMUL:
      r = SPIRVEmit_Op2(b, SpvOpFMul, SPIRV_TYPE_VEC4, a, e);
      break;
   case URGO_OP_DDIV:
      r = SPIRVEmit_Op2(b, SpvOpFDiv, SPIRV_TYPE_VEC4, a, e);
      break;
   case URGO_OP_DMAX:
   case URGO_OP_DMIN:
      // The arithmetic cases work on four components although only x and y matter. Whatever comes
      // out in z and w, such as NaN from 0/0 in a division, is ignored by the widening helper.
      r = DoubleMinMax(c, opcode, SPIRV_TYPE_BVEC4, SPIRV_TYPE_VEC4, a, e);
      break;
   case URGO_OP_DEQ:
   case URGO_OP_DGE:
   case URGO_OP_DLT:
   case URGO_OP_DNE: {
      uint32_t op = DoubleCompareOp(opcode);
      // Comparisons produce one 32-bit mask per double, not a double, so the result goes through
      // Urgo2Spirv_SpreadPair and skips the widening.
      uint32_t words = SPIRVEmit_Op3(b, SpvOpSelect, SPIRV_TYPE_IVEC4,
                                     SPIRVEmit_Op2(b, op, SPIRV_TYPE_BVEC4, a, e),
                                     SPIRVEmit_ConstantIvec4(b, -1, -1, -1, -1),
                                     SPIRVEmit_ZeroConstant(b, SPIRV_TYPE_IVEC4));
      Urgo2Spirv_StoreDest(
         c, d, Urgo2Spirv_AsFloat(c, Urgo2Spirv_SpreadPair(c, mask, SPIRV_TYPE_IVEC4, words)),
         false);
      return;
   }
   case URGO_OP_DTOF:
      Urgo2Spirv_StoreDest(c, d, Urgo2Spirv_SpreadPair(c, mask, SPIRV_TYPE_VEC4, a), false);
      return;
   case URGO_OP_DTOI:
   case URGO_OP_DTOU: {
      uint32_t code = opcode == URGO_OP_DTOI ? SPIRV_TYPE_IVEC4 : SPIRV_TYPE_UVEC4;
      uint32_t i =
         SPIRVEmit_Op1(b, opcode == URGO_OP_DTOI ? SpvOpConvertFToS : SpvOpConvertFToU, code, a);
      // SPIR-V does not define the conversion of NaN to an integer. With this option the result
      // for NaN is replaced by 0.
      if (c->options->nvidiaClamp) {
         i = SPIRVEmit_Op3(b, SpvOpSelect, code, SPIRVEmit_Op1(b, SpvOpIsNan, SPIRV_TYPE_BVEC4, a),
                           SPIRVEmit_ZeroConstant(b, code), i);
      }
      Urgo2Spirv_StoreDest(c, d, Urgo2Spirv_AsFloat(c, Urgo2Spirv_SpreadPair(c, mask, code, i)),
                           false);
      return;
   }
   case URGO_OP_DFMA:
      r = SPIRVEmit_Op3(b, GlslFma, SPIRV_TYPE_VEC4, a, e, Urgo2Spirv_DoubleToFloat(c, s[2]));
      break;
   case URGO_OP_DRCP:
      r = SPIRVEmit_Op2(b, SpvOpFDiv, SPIRV_TYPE_VEC4, SPIRVEmit_OneConstant(b, SPIRV_TYPE_VEC4),
                        a);
      break;
   case URGO_OP_DRSQ:
      r = SPIRVEmit_Op1(b, GlslInverseSqrt, SPIRV_TYPE_VEC4, a);
      break;
   case URGO_OP_DFRC:
      r = SPIRVEmit_Op1(b, GlslFract, SPIRV_TYPE_VEC4, a);
      break;
   default:
      // Returning at once matters, as r is still 0 here and must not reach the store.
      Urgo2Spirv_Fail(c, "opcode %s is not translated", UrgoOpcode_Info(opcode)->name);
      return;
   }
   Urgo2Spirv_StoreEmulatedDouble(c, d, r, sat);
}

/* The double opcodes with Float64; false when the opcode is not one of them. */
bool
Urgo2Spirv_TranslateDouble(Ctx *c, const UrgoToken *t, uint32_t opcode, const uint32_t *s, bool sat)
{
   if (!Urgo2Spirv_IsDoubleOpcode(opcode)) {
      return false;
   }
   // Without native doubles the emulation needs 64-bit integers for its conversion helpers. If
   // neither exists, translation fails. The function still returns true, because the opcode has
   // been dealt with and the caller must not try it further.
   if (!c->float64) {
      if (!c->options->int64) {
         Urgo2Spirv_Fail(c, "doubles need Float64 or Int64");
      } else {
         Urgo2Spirv_TranslateDoubleEmulated(c, t, opcode, s, sat);
      }
      return true;
   }
   SPIRVEmit *b = &c->b;
   const UrgoDstRecord *d = &t->inst.dst[0];
   uint32_t mask = d->mask;
   uint32_t a = 0, e = 0;
   // Only sources that really hold doubles are recast. The conversions to double read 32-bit
   // values, and the first source of DMOVC holds 32-bit conditions.
   if (opcode != URGO_OP_FTOD && opcode != URGO_OP_ITOD && opcode != URGO_OP_UTOD &&
       opcode != URGO_OP_DMOVC) {
      a = Urgo2Spirv_AsDouble(c, s[0]);
      // Opcodes with one source have no s[1] to read, so they are kept out here. A new one-source
      // double opcode must be added to this list.
      if (opcode != URGO_OP_DMOV && opcode != URGO_OP_DTOF && opcode != URGO_OP_DRCP &&
          opcode != URGO_OP_DTOI && opcode != URGO_OP_DTOU && opcode != URGO_OP_DRSQ &&
          opcode != URGO_OP_DFRC) {
         e = Urgo2Spirv_AsDouble(c, s[1]);
      }
   }
   switch (opcode) {
   case URGO_OP_DADD:
   case URGO_OP_DMUL:
   case URGO_OP_DDIV:
      Urgo2Spirv_StoreDouble(c, d,
                  SPIRVEmit_Op2(b,
                                opcode == URGO_OP_DADD   ? (uint32_t)SpvOpFAdd
                                : opcode == URGO_OP_DMUL ? (uint32_t)SpvOpFMul
                                                         : SpvOpFDiv,
                                SPIRV_TYPE_DVEC2, a, e),
                  sat);
      break;
   case URGO_OP_DMAX:
   case URGO_OP_DMIN:
      Urgo2Spirv_StoreDouble(
         c, d, DoubleMinMax(c, opcode, SPIRV_TYPE_BVEC2, SPIRV_TYPE_DVEC2, a, e), sat);
      break;
   case URGO_OP_DEQ:
   case URGO_OP_DGE:
   case URGO_OP_DLT:
   case URGO_OP_DNE: {
      uint32_t op = DoubleCompareOp(opcode);
      uint32_t cmp = SPIRVEmit_Op2(b, op, SPIRV_TYPE_BVEC2, a, e);
      // Each comparison yields one 32-bit mask of all ones or zero, and the two masks go to the
      // written components in order. With mask yw, the first pair's result lands in y and the
      // second's in w.
      uint32_t words = SPIRVEmit_Op3(b, SpvOpSelect, SPIRV_TYPE_IVEC2, cmp,
                                     SPIRVEmit_ConstantIvec2(b, -1, -1),
                                     SPIRVEmit_ZeroConstant(b, SPIRV_TYPE_IVEC2));
      Urgo2Spirv_StoreDest(
         c, d, Urgo2Spirv_AsFloat(c, Urgo2Spirv_SpreadPair(c, mask, SPIRV_TYPE_IVEC4, words)),
         false);
      break;
   }
   case URGO_OP_DMOV:
      Urgo2Spirv_StoreDouble(c, d, a, sat);
      break;
   case URGO_OP_DMOVC: {
      // The condition is tested on integer bits, so any set bit selects s[1]. Each of the words x
      // and y decides for one whole double.
      uint32_t cond = SPIRVEmit_Op2(b, SpvOpINotEqual, SPIRV_TYPE_BVEC4, Urgo2Spirv_AsInt(c, s[0]),
                                    SPIRVEmit_ZeroConstant(b, SPIRV_TYPE_IVEC4));
      uint32_t pairs = SPIRVEmit_VectorShuffle(b, SPIRV_TYPE_BVEC4, cond, cond, 0, 0, 1, 1);
      // The choice is made on plain 32-bit words, and the outcome is viewed as doubles only so
      // that it can be clamped and stored.
      uint32_t pick = SPIRVEmit_Op3(b, SpvOpSelect, SPIRV_TYPE_VEC4, pairs, s[1], s[2]);
      Urgo2Spirv_StoreDouble(c, d, Urgo2Spirv_AsDouble(c, pick), sat);
      break;
   }
   case URGO_OP_DTOF: {
      uint32_t f = SPIRVEmit_Op1(b, SpvOpFConvert, SPIRV_TYPE_VEC2, a);
      Urgo2Spirv_StoreDest(c, d, Urgo2Spirv_SpreadPair(c, mask, SPIRV_TYPE_VEC4, f), false);
      break;
   }
   case URGO_OP_DTOI:
   case URGO_OP_DTOU: {
      uint32_t code = opcode == URGO_OP_DTOI ? SPIRV_TYPE_IVEC2 : SPIRV_TYPE_UVEC2;
      uint32_t i =
         SPIRVEmit_Op1(b, opcode == URGO_OP_DTOI ? SpvOpConvertFToS : SpvOpConvertFToU, code, a);
      // NaN has no defined integer conversion in SPIR-V, so under this option it is forced to 0.
      if (c->options->nvidiaClamp) {
         uint32_t nan = SPIRVEmit_Op1(b, SpvOpIsNan, SPIRV_TYPE_BVEC2, a);
         i = SPIRVEmit_Op3(b, SpvOpSelect, code, nan, SPIRVEmit_ZeroConstant(b, code), i);
      }
      // Adding 2 turns a two-component integer type code into its four-component one. The type
      // enum must keep that spacing.
      uint32_t spread = Urgo2Spirv_SpreadPair(c, mask, code + 2, i);
      Urgo2Spirv_StoreDest(c, d, Urgo2Spirv_AsFloat(c, spread), false);
      break;
   }
   case URGO_OP_FTOD:
   case URGO_OP_ITOD:
   case URGO_OP_UTOD: {
      uint32_t code = opcode == URGO_OP_FTOD   ? SPIRV_TYPE_VEC2
                      : opcode == URGO_OP_ITOD ? SPIRV_TYPE_IVEC2
                                               : SPIRV_TYPE_UVEC2;
      uint32_t x = opcode == URGO_OP_FTOD ? s[0] : Urgo2Spirv_Bitcast(c, code + 2, s[0]);
      // Two doubles fill a register, so just x and y of the source are converted. The last two
      // selectors have no meaning for a two-component result.
      uint32_t xy = SPIRVEmit_VectorShuffle(b, code, x, x, 0, 1, 0, 0);
      uint32_t op = opcode == URGO_OP_FTOD   ? SpvOpFConvert
                    : opcode == URGO_OP_ITOD ? SpvOpConvertSToF
                                             : SpvOpConvertUToF;
      Urgo2Spirv_StoreDouble(c, d, SPIRVEmit_Op1(b, op, SPIRV_TYPE_DVEC2, xy), false);
      break;
   }
   case URGO_OP_DFMA:
      Urgo2Spirv_StoreDouble(
         c, d, SPIRVEmit_Op3(b, GlslFma, SPIRV_TYPE_DVEC2, a, e, Urgo2Spirv_AsDouble(c, s[2])),
         sat);
      break;
   case URGO_OP_DRCP:
      Urgo2Spirv_StoreDouble(c, d, SPIRVEmit_Op2(b, SpvOpFDiv, SPIRV_TYPE_DVEC2,
                                      SPIRVEmit_OneConstant(b, SPIRV_TYPE_DVEC2), a), sat);
      break;
   case URGO_OP_DRSQ:
      Urgo2Spirv_StoreDouble(c, d, SPIRVEmit_Op1(b, GlslInverseSqrt, SPIRV_TYPE_DVEC2, a), sat);
      break;
   case URGO_OP_DFRC: {
      uint32_t r;
      // Both forms give x - floor(x), so -0.25 gives 0.75. The option spells it out with floor for
      // devices that need it.
      if (c->options->fractByFloor) {
         r = SPIRVEmit_Op2(b, SpvOpFSub, SPIRV_TYPE_DVEC2, a,
                           SPIRVEmit_Op1(b, GlslFloor, SPIRV_TYPE_DVEC2, a));
      } else {
         r = SPIRVEmit_Op1(b, GlslFract, SPIRV_TYPE_DVEC2, a);
      }
      Urgo2Spirv_StoreDouble(c, d, r, sat);
      break;
   }
   default:
      Urgo2Spirv_Fail(c, "opcode %s is not translated", UrgoOpcode_Info(opcode)->name);
      break;
   }
   return true;
}

/*
 * EVAL_SNAPPED, EVAL_SAMPLE_INDEX and EVAL_CENTROID: each interpolated
 * variable of the input register is evaluated at the offset, sample or
 * centroid; components of integer or built-in variables are read as they
 * are, and components without a variable are 0.
 */
bool
Urgo2Spirv_TranslateEval(Ctx *c, const UrgoToken *t, uint32_t opcode, bool sat)
{
   // Returns false only for other opcodes. A rejected operand or a failed load still returns true,
   // since the instruction is then finished and c->failed stops the rest.
   if (opcode != URGO_OP_EVAL_SNAPPED && opcode != URGO_OP_EVAL_SAMPLE_INDEX &&
       opcode != URGO_OP_EVAL_CENTROID) {
      return false;
   }
   const UrgoSrcRecord *s0 = &t->inst.src[0];
   int32_t r = Urgo2Spirv_Signed(s0->index, 15);
   // The interpolation instructions need the input variable itself, not a value computed from it.
   // So the operand must be a directly indexed input register with no modifiers, within the
   // interface limits, in a pixel shader. The range check also guards the inVar lookup below.
   if (c->stage != URGO_STAGE_FRAG || s0->file != URGO_FILE_IN || s0->relative || s0->hasIndex2 ||
       r < 0 || r >= (int32_t)kInterfaceRegisters || Urgo2Spirv_HasModifier(t, 0)) {
      Urgo2Spirv_Fail(c, "evaluation of an operand other than a pixel input");
      return true;
   }
   SPIRVEmit *b = &c->b;
   // Holds an int sample index or a vec2 pixel offset, depending on the opcode. It stays 0 for the
   // centroid form, which has no second source.
   uint32_t where = 0;
   if (opcode != URGO_OP_EVAL_CENTROID) {
      uint32_t s1 = Urgo2Spirv_LoadSource(c, t, 1);
      if (c->failed) {
         return true;
      }
      uint32_t i4 = Urgo2Spirv_Bitcast(c, SPIRV_TYPE_IVEC4, s1);
      if (opcode == URGO_OP_EVAL_SAMPLE_INDEX) {
         where = SPIRVEmit_Op2(b, SpvOpCompositeExtract, SPIRV_TYPE_INT, i4, 0);
      } else {
         /* the low 4 bits of x and y: signed sixteenths of a pixel */
         uint32_t xy = SPIRVEmit_VectorShuffle(b, SPIRV_TYPE_IVEC2, i4, i4, 0, 1, ~0u, ~0u);
         // The field is sign-extended from 4 bits, so the range is -8 to 7. 7 becomes 0.4375, 8
         // reads as -8 and becomes -0.5, and 15 reads as -1 and becomes -0.0625.
         uint32_t bits = SPIRVEmit_Op3(b, SpvOpBitFieldSExtract, SPIRV_TYPE_IVEC2, xy,
                                       SPIRVEmit_ConstantInt(b, 0), SPIRVEmit_ConstantInt(b, 4));
         uint32_t f = SPIRVEmit_Op1(b, SpvOpConvertSToF, SPIRV_TYPE_VEC2, bits);
         where = SPIRVEmit_Op2(b, SpvOpVectorTimesScalar, SPIRV_TYPE_VEC2, f,
                               SPIRVEmit_ConstantFloat(b, 0.0625f));
      }
   }
   uint32_t parts[4];
   // One variable can cover several components of the register. Results are kept under the
   // variable's first component, so each variable is evaluated once; 0 means not done yet.
   uint32_t cached[4] = {0, 0, 0, 0};
   for (uint32_t k = 0; k < 4; k++) {
      const IfaceVar &v = c->inVar[r][k];
      if (v.id == 0) {
         parts[k] = SPIRVEmit_ZeroConstant(b, SPIRV_TYPE_FLOAT);
         continue;
      }
      /* FragCoord, the one float built-in a pixel shader reads through IN, cannot be evaluated */
      bool fragCoord = c->scan->inputSemantics[r][k] == URGO_SEM_POSITION && v.count == 4;
      // The interpolation instructions accept float inputs only, and a constant-interpolated input
      // has the same value everywhere. These cases therefore use an ordinary read.
      if (v.typeCode != SPIRV_TYPE_FLOAT || v.distance != 0 || fragCoord ||
          c->inInterp[r] == URGO_INTERP_CONSTANT) {
         parts[k] = Urgo2Spirv_LoadComponent(c, v, k, Urgo2Spirv_CachedVector(cached, v), -1);
         continue;
      }
      if (cached[v.first] == 0) {
         // The scalar float code plus count - 1 gives the vector type with that many components.
         uint32_t code = SPIRV_TYPE_FLOAT + v.count - 1;
         cached[v.first] = opcode == URGO_OP_EVAL_CENTROID
                              ? SPIRVEmit_Op1(b, GlslInterpolateAtCentroid, code, v.id)
                           : opcode == URGO_OP_EVAL_SAMPLE_INDEX
                              ? SPIRVEmit_Op2(b, GlslInterpolateAtSample, code, v.id, where)
                              : SPIRVEmit_Op2(b, GlslInterpolateAtOffset, code, v.id, where);
      }
      // A scalar variable needs no extraction, and SPIR-V would not allow one. Otherwise the index
      // is relative to the variable: one that starts at y and covers two components supplies z
      // from its element 1.
      parts[k] = v.count == 1 ? cached[v.first]
                              : SPIRVEmit_Op2(b, SpvOpCompositeExtract, SPIRV_TYPE_FLOAT,
                                              cached[v.first], k - v.first);
   }
   uint32_t value = SPIRVEmit_Op4(b, SpvOpCompositeConstruct, SPIRV_TYPE_VEC4, parts[0],
                                  parts[1], parts[2], parts[3]);
   // Source 0 did not go through Urgo2Spirv_LoadSource, so its swizzle has to be applied here,
   // after all four components are assembled.
   uint32_t swizzle = s0->swizzle;
   if (swizzle != URGO_SWIZZLE_IDENTITY) {
      value = SPIRVEmit_Swizzle(b, value, (uint8_t)swizzle);
   }
   Urgo2Spirv_StoreDest(c, &t->inst.dst[0], value, sat);
   return true;
}

/* An opcode of one instruction: its sources cast as the row says, first to last. */
static uint32_t
Urgo2Spirv_PlainOp(Ctx *c, const OpRow &row, const uint32_t *s)
{
   // Indexed by the numeric value of OpResult, so the two orders must agree.
   static constexpr uint32_t kResultType[] = {SPIRV_TYPE_VEC4, SPIRV_TYPE_IVEC4, SPIRV_TYPE_UVEC4,
                                              SPIRV_TYPE_BVEC4};
   uint32_t a[3] = {};
   for (uint32_t i = 0; i < row.srcs; i++) {
      // Reversed rows take their sources last to first. This lets a guest comparison be written
      // with the opposite SPIR-V one: for two sources, a[0] is s[1] and a[1] is s[0].
      uint32_t v = s[(row.flags & kOpReversed) ? row.srcs - 1 - i : i];
      // Flushing comes before the cast because it works on float bits. It applies to every source
      // of the row, and only on devices with the option set.
      if ((row.flags & kOpFlushFirst) && c->options->flushBeforeRounding) {
         v = Urgo2Spirv_FlushDenormals(c, v);
      }
      a[i] = row.cast == OpCast::Int    ? Urgo2Spirv_AsInt(c, v)
             : row.cast == OpCast::Uint ? Urgo2Spirv_AsUint(c, v)
                                        : v;
   }
   uint32_t type = kResultType[(uint32_t)row.result];
   SPIRVEmit *b = &c->b;
   uint32_t r = row.srcs == 1   ? SPIRVEmit_Op1(b, row.op, type, a[0])
                : row.srcs == 2 ? SPIRVEmit_Op2(b, row.op, type, a[0], a[1])
                                : SPIRVEmit_Op3(b, row.op, type, a[0], a[1], a[2]);
   // Booleans have no register form, so they become all-ones or zero words. Integer vectors are
   // only recast, and float results pass through.
   switch (row.result) {
   case OpResult::Vec4:
      return r;
   case OpResult::Mask:
      return Urgo2Spirv_BoolToMask(c, r);
   default:
      return Urgo2Spirv_AsFloat(c, r);
   }
}

// Translates one instruction by offering it to each group of handlers in turn; the first to accept
// it ends the work. The order is deliberate: flow control, then opcodes that treat their operands
// specially, then doubles, then table-driven opcodes, and last the cases that need several
// instructions.
void
Urgo2Spirv_TranslateInstruction(Ctx *c, const UrgoToken *t)
{
   // The field stores the range kind plus 1, so that 0 can mean nothing is pending. The start
   // waits until the preamble is done and a block is open, and the field is cleared before the
   // call so the range begins only once.
   if (c->hullRangePending != 0 && c->preambleDone && c->phaseOpen && c->b.blockOpen) {
      uint32_t kind = c->hullRangePending - 1;
      c->hullRangePending = 0;
      Urgo2Spirv_BeginHullRange(c, kind);
   }
   uint32_t w = t->word0;
   uint32_t opcode = t->inst.opcode;
   bool sat = (w >> 19) & 1;
   uint32_t ndst = t->inst.dstCount;
   uint32_t nsrc = t->inst.srcCount;
   // The opcode bound has to be tested first, as the conditions after it index kOpRows. Too few
   // operands for the row also fail here, so the code below may read the sources the row promises.
   if (opcode >= URGO_OP_COUNT || nsrc < kOpRows[opcode].srcs ||
       (ndst == 0 && kOpRows[opcode].dsts != 0)) {
      Urgo2Spirv_Fail(c, "operands of opcode %u", opcode);
      return;
   }
   const OpRow &row = kOpRows[opcode];
   // Flow control goes ahead of the checks for unreachable code, because its opcodes must be seen
   // even while ordinary instructions are being skipped.
   if (Urgo2Spirv_Flow(c, t, opcode)) {
      return;
   }
   if (Urgo2Spirv_Unreachable(c)) {
      Urgo2Spirv_Fail(c, "code between the end of main and a subroutine");
      return;
   }
   Urgo2Spirv_EnsureBlock(c);
   if (c->dead) {
      return;   /* unreachable */
   }
   // These run before the general source loading because their operands are not all plain values;
   // EVAL, for instance, needs the input variable behind source 0. Returning true means the opcode
   // was taken, whether or not it succeeded.
   if (Urgo2Spirv_TranslateImage(c, t, opcode) || Urgo2Spirv_TranslateGather(c, t, opcode) ||
       Urgo2Spirv_TranslateQuery(c, t, opcode, sat) ||
       Urgo2Spirv_TranslateMemory(c, t, opcode, sat) ||
       Urgo2Spirv_TranslateEval(c, t, opcode, sat)) {
      return;
   }
   // Bounds the loop to the size of s, whatever count the token gives.
   if (nsrc > URGO_MAX_SRC) {
      nsrc = URGO_MAX_SRC;
   }
   uint32_t s[URGO_MAX_SRC] = {};
   for (uint32_t i = 0; i < nsrc && !c->failed; i++) {
      s[i] = Urgo2Spirv_LoadSource(c, t, i);
   }
   if (c->failed) {
      return;
   }
   if (Urgo2Spirv_TranslateDouble(c, t, opcode, s, sat)) {
      return;
   }
   // Opcodes that map to one SPIR-V instruction are finished here from their table row. Saturation
   // needs both the instruction bit and the row's permission, so integer results are not clamped
   // as if they were floats.
   if (row.flags & kOpPlain) {
      if ((row.flags & kOpPixelStage) && c->stage != URGO_STAGE_FRAG) {
         Urgo2Spirv_Fail(c, "derivative outside a pixel shader");
         return;
      }
      Urgo2Spirv_StoreDest(c, &t->inst.dst[0], Urgo2Spirv_PlainOp(c, row, s),
                           sat && (row.flags & kOpSaturate));
      return;
   }
   const UrgoDstRecord *d0 = &t->inst.dst[0];
   const UrgoDstRecord *d1 = &t->inst.dst[1];
   uint32_t mask0 = d0->mask;
   SPIRVEmit *b = &c->b;
   uint32_t r = 0;
   // Cases that write their destinations themselves clear store. Cases whose result is not to be
   // clamped clear saturateOk, since clamping integer bits as floats would corrupt them.
   bool store = true;
   bool saturateOk = true;
   switch (opcode) {
   case URGO_OP_MOV:
      r = s[0];
      break;
   case URGO_OP_RCP:
      r = SPIRVEmit_Op2(b, SpvOpFDiv, SPIRV_TYPE_VEC4, SPIRVEmit_OneConstant(b, SPIRV_TYPE_VEC4),
                        s[0]);
      break;
   case URGO_OP_DP2:
      r = Urgo2Spirv_Dot(c, s[0], s[1], 2);
      break;
   case URGO_OP_DP3:
      r = Urgo2Spirv_Dot(c, s[0], s[1], 3);
      break;
   case URGO_OP_DP4:
      r = Urgo2Spirv_Dot(c, s[0], s[1], 4);
      break;
   case URGO_OP_MIN:
   case URGO_OP_MAX:
      // GLSL FMin and FMax leave the result undefined when an operand is NaN. With modifiers
      // present, the choice is spelled out: a NaN in s[1] gives s[0], and a NaN in s[0] makes the
      // comparison false and gives s[1].
      if (Urgo2Spirv_HasModifier(t, 0) || Urgo2Spirv_HasModifier(t, 1)) {
         uint32_t nan = SPIRVEmit_Op1(b, SpvOpIsNan, SPIRV_TYPE_BVEC4, s[1]);
         uint32_t cmp =
            SPIRVEmit_Op2(b, opcode == URGO_OP_MIN ? SpvOpFOrdLessThan : SpvOpFOrdGreaterThanEqual,
                          SPIRV_TYPE_BVEC4, s[0], s[1]);
         r = SPIRVEmit_Op3(b, SpvOpSelect, SPIRV_TYPE_VEC4,
                           SPIRVEmit_Op2(b, SpvOpLogicalOr, SPIRV_TYPE_BVEC4, nan, cmp), s[0],
                           s[1]);
      } else {
         r = SPIRVEmit_Op2(b, opcode == URGO_OP_MIN ? GlslFMin : GlslFMax, SPIRV_TYPE_VEC4, s[0],
                           s[1]);
      }
      break;
   case URGO_OP_POW: {
      // 0x00800000 is the smallest normal float, 2^-126. Pow is undefined for a negative base, and
      // for a zero base when the exponent is not positive, so the magnitude is taken and kept at
      // or above this value.
      uint32_t lo = Urgo2Spirv_Splat(c, SPIRV_TYPE_VEC4, SPIRVEmit_ConstantScalar(b, 0x00800000u,
                                                                         SPIRV_TYPE_FLOAT));
      uint32_t base = SPIRVEmit_Op2(b, GlslFMax, SPIRV_TYPE_VEC4,
                                    SPIRVEmit_Op1(b, GlslFAbs, SPIRV_TYPE_VEC4, s[0]), lo);
      r = SPIRVEmit_Op2(b, GlslPow, SPIRV_TYPE_VEC4, base, s[1]);
      break;
   }
   // The sine goes to the first destination and the cosine to the second. The source was loaded
   // before either store, so a destination may name the source register.
   case URGO_OP_SINCOS:
      if (ndst > 0) {
         Urgo2Spirv_StoreDest(c, d0, SPIRVEmit_Op1(b, GlslSin, SPIRV_TYPE_VEC4, s[0]), sat);
      }
      if (ndst > 1) {
         Urgo2Spirv_StoreDest(c, d1, SPIRVEmit_Op1(b, GlslCos, SPIRV_TYPE_VEC4, s[0]), sat);
      }
      store = false;
      break;
   case URGO_OP_MOVC: {
      // The test is on integer bits, so -0.0 (0x80000000) counts as true although it equals zero
      // as a float.
      uint32_t cond = SPIRVEmit_Op2(b, SpvOpINotEqual, SPIRV_TYPE_BVEC4, Urgo2Spirv_AsInt(c, s[0]),
                                    SPIRVEmit_ZeroConstant(b, SPIRV_TYPE_IVEC4));
      // Builds the same choice from masks: (s[1] & m) | (s[2] & ~m), where m is all ones or zero
      // per component. Everything stays in integers, so the chosen bits pass through unaltered.
      if (c->options->movcByMasks) {
         uint32_t ones = SPIRVEmit_ConstantIvec4(b, -1, -1, -1, -1);
         uint32_t m = SPIRVEmit_Op3(b, SpvOpSelect, SPIRV_TYPE_IVEC4, cond, ones,
                                    SPIRVEmit_ZeroConstant(b, SPIRV_TYPE_IVEC4));
         uint32_t a =
            SPIRVEmit_Op2(b, SpvOpBitwiseAnd, SPIRV_TYPE_IVEC4, Urgo2Spirv_AsInt(c, s[1]), m);
         uint32_t nm = SPIRVEmit_Op2(b, SpvOpBitwiseXor, SPIRV_TYPE_IVEC4, m, ones);
         uint32_t e =
            SPIRVEmit_Op2(b, SpvOpBitwiseAnd, SPIRV_TYPE_IVEC4, Urgo2Spirv_AsInt(c, s[2]), nm);
         r = Urgo2Spirv_AsFloat(c, SPIRVEmit_Op2(b, SpvOpBitwiseOr, SPIRV_TYPE_IVEC4, a, e));
      } else {
         r = SPIRVEmit_Op3(b, SpvOpSelect, SPIRV_TYPE_VEC4, cond, s[1], s[2]);
      }
      break;
   }
   // A true condition swaps the two values and a false one copies them in order. Both were loaded
   // before the first store, so swapping two registers in place works.
   case URGO_OP_SWAPC: {
      uint32_t cond = SPIRVEmit_Op2(b, SpvOpINotEqual, SPIRV_TYPE_BVEC4, Urgo2Spirv_AsInt(c, s[0]),
                                    SPIRVEmit_ZeroConstant(b, SPIRV_TYPE_IVEC4));
      Urgo2Spirv_StoreDest(c, d0, SPIRVEmit_Op3(b, SpvOpSelect, SPIRV_TYPE_VEC4, cond, s[2], s[1]),
                           false);
      Urgo2Spirv_StoreDest(c, d1, SPIRVEmit_Op3(b, SpvOpSelect, SPIRV_TYPE_VEC4, cond, s[1], s[2]),
                           false);
      store = false;
      break;
   }
   case URGO_OP_F2I:
   case URGO_OP_F2U:
      saturateOk = false;
      if (c->options->explicitFloatToIntClamp) {
         r = Urgo2Spirv_FloatToIntClamped(c, s[0], opcode == URGO_OP_F2U);
      } else if (opcode == URGO_OP_F2I) {
         r = Urgo2Spirv_AsFloat(c, SPIRVEmit_Op1(b, SpvOpConvertFToS, SPIRV_TYPE_IVEC4, s[0]));
      } else {
         r = Urgo2Spirv_AsFloat(c, SPIRVEmit_Op1(b, SpvOpConvertFToU, SPIRV_TYPE_UVEC4, s[0]));
      }
      break;
   case URGO_OP_F32TOF16:
      r = Urgo2Spirv_F32ToF16(c, s[0]);
      saturateOk = false;
      break;
   case URGO_OP_F16TOF32:
      r = Urgo2Spirv_F16ToF32(c, s[0]);
      saturateOk = false;
      break;
   case URGO_OP_UMAD: {
      uint32_t ext = SPIRVEmit_NewId(b);
      (void)ext;
      // The product keeps only its low 32 bits, and the addition wraps as well. The low word is
      // the same for signed and unsigned factors.
      uint32_t prod = SPIRVEmit_Op2(b, SpvOpIMul, SPIRV_TYPE_UVEC4, Urgo2Spirv_AsUint(c, s[0]),
                                    Urgo2Spirv_AsUint(c, s[1]));
      r = Urgo2Spirv_AsFloat(
         c, SPIRVEmit_Op2(b, SpvOpIAdd, SPIRV_TYPE_UVEC4, prod, Urgo2Spirv_AsUint(c, s[2])));
      saturateOk = false;
      break;
   }
   case URGO_OP_UMUL:
   case URGO_OP_IMUL:
   case URGO_OP_UADDC:
   case URGO_OP_USUBB: {
      /* Two results in a struct of two vectors; the low word or sum is member 0. */
      bool isSigned = opcode == URGO_OP_IMUL;
      uint32_t vec = isSigned ? SPIRV_TYPE_IVEC4 : SPIRV_TYPE_UVEC4;
      // SPIR-V requires the result type of these instructions to be a struct of two identical
      // members that match the operand type.
      uint32_t members[2] = {Ty(c, vec), Ty(c, vec)};
      uint32_t structType = SPIRVEmit_TypeStruct(b, SPIRV_SECTION_TYPE, 2, members);
      uint32_t op = opcode == URGO_OP_UMUL    ? SpvOpUMulExtended
                    : opcode == URGO_OP_IMUL  ? SpvOpSMulExtended
                    : opcode == URGO_OP_UADDC ? SpvOpIAddCarry
                                              : SpvOpISubBorrow;
      uint32_t a = Urgo2Spirv_Bitcast(c, vec, s[0]);
      uint32_t e = Urgo2Spirv_Bitcast(c, vec, s[1]);
      uint32_t id = SPIRVEmit_NewId(b);
      const uint32_t ops[4] = {structType, id, a, e};
      SPIRVEmit_Inst(b, SPIRV_SECTION_BODY, op, 4, ops);
      bool mul = opcode == URGO_OP_UMUL || opcode == URGO_OP_IMUL;
      // For multiplications the first destination takes the high word: 0x80000000 * 4 is
      // 0x200000000, giving 2 and then 0. For add and subtract the first destination takes the sum
      // or difference, and the second takes the carry or borrow as 0 or 1.
      uint32_t first = SPIRVEmit_Op2(b, SpvOpCompositeExtract, vec, id, mul ? 1 : 0);
      uint32_t second = SPIRVEmit_Op2(b, SpvOpCompositeExtract, vec, id, mul ? 0 : 1);
      if (ndst > 0) {
         Urgo2Spirv_StoreDest(c, d0, Urgo2Spirv_AsFloat(c, first), false);
      }
      if (ndst > 1) {
         Urgo2Spirv_StoreDest(c, d1, Urgo2Spirv_AsFloat(c, second), false);
      }
      store = false;
      break;
   }
   case URGO_OP_IDIV:
   case URGO_OP_UDIV: {
      bool isSigned = opcode == URGO_OP_IDIV;
      uint32_t vec = isSigned ? SPIRV_TYPE_IVEC4 : SPIRV_TYPE_UVEC4;
      uint32_t dividend = Urgo2Spirv_Bitcast(c, vec, s[0]);
      uint32_t divisor = Urgo2Spirv_Bitcast(c, vec, s[1]);
      uint32_t zero = SPIRVEmit_ZeroConstant(b, vec);
      uint32_t ones = isSigned ? SPIRVEmit_ConstantIvec4(b, -1, -1, -1, -1)
                               : Urgo2Spirv_Splat(c, vec, SPIRVEmit_ConstantUint(b, 0xffffffffu));
      // Division by zero is undefined in SPIR-V, so the divisor is replaced by 1 beforehand and
      // the result by all ones afterwards. Unsigned 7 / 0 gives 0xffffffff for quotient and
      // remainder alike, while 7 / 2 gives 3 and 1.
      uint32_t z = SPIRVEmit_Op2(b, SpvOpIEqual, SPIRV_TYPE_BVEC4, divisor, zero);
      uint32_t safe = SPIRVEmit_Op3(b, SpvOpSelect, vec, z, SPIRVEmit_OneConstant(b, vec), divisor);
      if (ndst > 0) {
         uint32_t q = SPIRVEmit_Op2(b, isSigned ? SpvOpSDiv : SpvOpUDiv, vec, dividend, safe);
         Urgo2Spirv_StoreDest(
            c, d0, Urgo2Spirv_AsFloat(c, SPIRVEmit_Op3(b, SpvOpSelect, vec, z, ones, q)), false);
      }
      if (ndst > 1 && !isSigned) {
         uint32_t m = SPIRVEmit_Op2(b, SpvOpUMod, vec, dividend, safe);
         Urgo2Spirv_StoreDest(
            c, d1, Urgo2Spirv_AsFloat(c, SPIRVEmit_Op3(b, SpvOpSelect, vec, z, ones, m)), false);
      }
      store = false;
      break;
   }
   case URGO_OP_UBFE:
   case URGO_OP_IBFE:
   case URGO_OP_BFI:
      r = Urgo2Spirv_BitField(c, opcode, s, mask0);
      saturateOk = false;
      break;
   case URGO_OP_FIRSTBIT_HI:
   case URGO_OP_FIRSTBIT_SHI: {
      // GLSL numbers the found bit from bit 0, but the guest counts from the top, hence 31 - msb.
      // 0x00010000 is found at bit 16 and gives 15. If nothing is found, GLSL returns -1, which
      // must be passed on as it is; the subtraction would make it 32.
      uint32_t msb = SPIRVEmit_Op1(b, opcode == URGO_OP_FIRSTBIT_HI ? GlslFindUMsb : GlslFindSMsb,
                                   SPIRV_TYPE_IVEC4, Urgo2Spirv_AsInt(c, s[0]));
      uint32_t minus = SPIRVEmit_ConstantIvec4(b, -1, -1, -1, -1);
      uint32_t found = SPIRVEmit_Op2(b, SpvOpINotEqual, SPIRV_TYPE_BVEC4, msb, minus);
      uint32_t fromTop = SPIRVEmit_Op2(b, SpvOpISub, SPIRV_TYPE_IVEC4,
                                       SPIRVEmit_ConstantIvec4(b, 31, 31, 31, 31), msb);
      r = Urgo2Spirv_AsFloat(
         c, SPIRVEmit_Op3(b, SpvOpSelect, SPIRV_TYPE_IVEC4, found, fromTop, minus));
      saturateOk = false;
      break;
   }
   case URGO_OP_MSAD:
      r = Urgo2Spirv_Msad(c, s, mask0);
      saturateOk = false;
      break;
   default:
      Urgo2Spirv_Fail(c, "opcode %s is not translated", UrgoOpcode_Info(opcode)->name);
      return;
   }
   // The common store for the cases that left a single result in r.
   if (store && ndst > 0) {
      Urgo2Spirv_StoreDest(c, d0, r, sat && saturateOk);
   }
}

}  // namespace urgo2spirv
