/*
 * computeRows.h --
 *
 *    One table of compute programs, each a group of translated
 *    instructions (integer, bit-field and conversion ops, comparisons and
 *    MOVC, doubles, flow, shared memory, raw, structured and typed UAVs,
 *    atomics and counters, sampling and LOAD) written as URGO text. Every
 *    program leaves its results in buffer UAVs of 32-bit words; the row
 *    holds their first contents and the words a correct translation gives,
 *    worked out here on the CPU from the same inputs the text names. A
 *    renderer's test runs each row as one dispatch of one group and reads
 *    the UAVs back.
 *
 *    Rows that read shader resources (sampling, LOAD) name them as
 *    `kComputeTexels` (RES[0], 2 x 2 R32G32B32A32_FLOAT, clamped; SAMP[0]
 *    point, SAMP[1] linear, no mips) and `kComputeBufferWords` (RES[1], a
 *    R32_UINT buffer).
 */
#pragma once

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace nvltest {

// Builds a list of rows that pair the text of a compute program with the starting and expected
// words of its UAVs. Small CPU helpers redo the guest's bit-field, bit-count, half-float and
// comparison results, so most expected words are computed next to the text that should produce
// them. Two builders wrap short bodies in a fixed frame of declarations and a final store, while
// longer programs are written out whole. Text and expected words are tied by hand, so an
// immediate, a byte address or a UAV position changed on one side has to change on the other.
enum ComputeUAVKind : uint8_t {
   kComputeRaw,          /* "RAW", an R32_TYPELESS view */
   kComputeStructured,   /* "STRUCTURED, stride", an R32_TYPELESS view */
   kComputeTypedUint,    /* "TYPED, BUFFER, UINT", an R32_UINT view */
};

// Separate bits, so a row could carry several at once and a runner can test each with a bitwise
// AND. A row with no bit set relies on none of these.
enum : uint32_t {
   kComputeNeedsDoubles = 0x1,     /* double-precision float ops */
   kComputeNeedsResources = 0x2,   /* RES[0], SAMP[0..1] and RES[1] below */
   /*
    * A value the guest defines that GL's support texts leave to the host
    * (division by zero, F2I out of range or of NaN, F32TOF16 rounding);
    * the SPIR-V translator defines it (F2I with its explicit clamp).
    */
   kComputeGuestDefinedValue = 0x4,
};

// The entry's position in ComputeRow::uavs is its UAV number. Rows fill this struct by position in
// braces, so the order of the fields matters, and entries that stop after `want` keep both
// counters at -1. In each row of the table `words` and `want` have the same length, including the
// words the program must leave alone.
struct ComputeRowUAV {
   // Holds a ComputeUAVKind value and has to agree with the DCL line for the same UAV in the row's
   // text, since nothing here derives one from the other.
   uint8_t kind;
   std::vector<uint32_t> words;      /* first contents */
   std::vector<uint32_t> want;       /* after the dispatch */
   int64_t counter = -1;             /* first hidden count; -1: no counter */
   // The hidden count expected after the dispatch, given together with `counter`: the alloc row
   // starts at 5 and ends at 13, the consume row starts at 5 and ends at 2.
   int64_t wantCounter = -1;
};

// Filled by position in braces, like its UAV entries, so a field added in the middle would shift
// the initialisers of the rows below.
struct ComputeRow {
   // Only the pointer is kept, so the name must outlive the row. The table passes string literals,
   // which do.
   const char *name;
   std::string text;
   std::vector<ComputeRowUAV> uavs;  /* UAV[0], UAV[1], ... */
   // A mask of the kComputeNeeds... and kComputeGuestDefinedValue bits; rows that leave it out get
   // 0.
   uint32_t needs = 0;
};

/* RES[0]: texel (x, y) at index y * 2 + x, four floats each. */
inline const float kComputeTexels[4][4] = {
   {0.25f, 0.5f, 0.75f, 1.0f},
   {2.0f, 4.0f, 8.0f, 16.0f},
   {-1.0f, -2.0f, -3.0f, -4.0f},
   {10.0f, 20.0f, 30.0f, 40.0f},
};
/* RES[1]. */
inline const uint32_t kComputeBufferWords[8] = {11, 22, 33, 44, 55, 66, 77, 88};

namespace computeRows {

// Gives the bits of a float as a word, because results are kept as 32-bit words and an expected
// float has to match bit for bit. F(1.0f) is 0x3F800000, and 0.0f and -0.0f give different words.
inline uint32_t
F(float f)
{
   uint32_t b;
   // Copying the bytes is the defined way to read a float's bits; reading it through a uint32_t
   // pointer would break the aliasing rules.
   memcpy(&b, &f, 4);
   return b;
}

// The inverse of F: takes the word as float bits and does not convert its value, so 0x3F800000
// becomes 1.0f. FromHalf uses it to turn the bits it has assembled into a float.
inline float
ToF(uint32_t b)
{
   float f;
   memcpy(&f, &b, 4);
   return f;
}

// The low half of a double's 64 bits. A double takes two components in these programs, low word
// first, so expected words come as Lo then Hi for xy and again for zw. For 2.0, whose bits are
// 0x4000000000000000, this gives 0.
inline uint32_t
Lo(double d)
{
   uint64_t b;
   memcpy(&b, &d, 8);
   return (uint32_t)b;
}

// The high half, with the sign, the exponent and the top of the mantissa; for 2.0 it gives
// 0x40000000. It belongs in the component after the one that holds Lo of the same double.
inline uint32_t
Hi(double d)
{
   uint64_t b;
   memcpy(&b, &d, 8);
   return (uint32_t)(b >> 32);
}

// Formats a number for the program text. The 64-bit parameter holds int32_t and uint32_t arguments
// alike without changing their value, so -5 prints as "-5". Callers cast a word with its top bit
// set to int32_t first when it goes into an INT32 immediate.
inline std::string
S(int64_t v)
{
   return std::to_string(v);
}

// Starts the program text with a group of `threads` by 1 by 1. `decls` follows directly and what
// the caller appends follows that, so `decls` has to end with a newline. A group with more than
// one row of threads needs its own heading, as the 2 x 2 row near the end of the table has.
inline std::string
Header(uint32_t threads, const char *decls)
{
   return "COMP\nPROPERTY THREAD_GROUP_COUNT " + S(threads) + ", 1, 1\n" + decls;
}

/*
 * Guest bit-field rules: width and offset take their low five bits, and a
 * field running past bit 31 ends there. `sign` extends the field's top bit.
 */
inline uint32_t
Bfe(bool sign, uint32_t width, uint32_t offset, uint32_t v)
{
   // Only five bits count, so a width of 32 becomes 0 and yields 0 instead of the whole word. The
   // early return is also needed for the shifts below: width 0 with a small offset would make
   // `down` 32, and shifting a 32-bit value by 32 is undefined.
   width &= 31;
   offset &= 31;
   if (width == 0) {
      return 0;
   }
   /* The field's top bit shifted up to bit 31, then the field down to bit 0. */
   bool inside = width + offset < 32;
   // For width 7 and offset 9 in 0xF00DCAFE, `up` is 16 and `down` is 25: the shift up gives
   // 0xCAFE0000 and the shift down 0x65. When the field reaches bit 31 or runs past it there is
   // nothing above to discard, so `up` is 0 and `down` is simply the offset.
   uint32_t up = inside ? 32 - width - offset : 0;
   uint32_t down = inside ? 32 - width : offset;
   uint32_t top = v << up;
   // The signed shift copies bit 31 downwards, which is why the field's top bit was put there
   // first. With width 4 and offset 4, 240 becomes 0xF0000000 and then 0xFFFFFFFF signed, or 15
   // unsigned.
   return sign ? (uint32_t)((int32_t)top >> down) : top >> down;
}

// Fills the bits above the field with zeros. Arguments follow the operand order of UBFE in the
// texts: width, offset, value. Ubfe(4, 4, 43981) takes bits 4 to 7 of 0xABCD, which is 12.
inline uint32_t
Ubfe(uint32_t width, uint32_t offset, uint32_t v)
{
   return Bfe(false, width, offset, v);
}

// Same operand order, with the field's top bit copied upwards. A field cut off at bit 31 takes its
// sign from that bit: Ibfe(7, 28, 0xF00DCAFE) sees only the four bits 1111 and gives 0xFFFFFFFF.
inline uint32_t
Ibfe(uint32_t width, uint32_t offset, uint32_t v)
{
   return Bfe(true, width, offset, v);
}

// Puts the low `width` bits of `src` at `offset` and keeps the bits of `base` elsewhere. Bfi(8, 8,
// 255, 1) gives 0xFF01. Width 0 makes an empty mask and returns `base` unchanged.
inline uint32_t
Bfi(uint32_t width, uint32_t offset, uint32_t src, uint32_t base)
{
   width &= 31;
   offset &= 31;
   // The mask is made in 64 bits, so a field that runs past bit 31 loses its upper part in the
   // cast and nothing wraps to the low bits. Width 8 at offset 12 gives 0x000FF000, and a field of
   // 8 at offset 28 would give 0xF0000000.
   uint32_t mask = (uint32_t)((((uint64_t)1 << width) - 1) << offset);
   return ((src << offset) & mask) | (base & ~mask);
}

// Reverses the order of the 32 bits, so 1 becomes 0x80000000 and applying it twice gives the first
// value back.
inline uint32_t
Bfrev(uint32_t v)
{
   uint32_t r = 0;
   for (int i = 0; i < 32; i++) {
      // Bit i lands at 31 - i. Since each target bit is written once, OR into a zeroed result is
      // enough.
      r |= ((v >> i) & 1) << (31 - i);
   }
   return r;
}

// Counts the set bits, 18 for 0xF00DCAFE and 0 for 0.
inline uint32_t
Popcount(uint32_t v)
{
   uint32_t n = 0;
   // `v & (v - 1)` clears the lowest set bit, so the loop runs once per set bit and not at all for
   // zero.
   for (; v != 0; v &= v - 1) {
      n++;
   }
   return n;
}

// The position of the lowest set bit, counted from bit 0. For 0xFFFF0F00 it is 8.
inline uint32_t
FirstLow(uint32_t v)
{
   for (uint32_t i = 0; i < 32; i++) {
      if ((v >> i) & 1) {
         return i;
      }
   }
   // With no bit set the answer is all ones, which cannot be confused with a position from 0 to
   // 31. The bit-field row checks this with a zero operand.
   return 0xFFFFFFFFu;
}

/* Counted from the top bit down, as the guest counts. */
inline uint32_t
FirstHigh(uint32_t v)
{
   // The index counts from bit 31 down, not as a bit number: 1 gives 31, and 12, whose highest set
   // bit is bit 3, gives 28.
   for (uint32_t i = 0; i < 32; i++) {
      if ((v >> (31 - i)) & 1) {
         return i;
      }
   }
   // Zero has no set bit and gives all ones. FirstSignedHigh relies on this for 0 and for -1,
   // which have no bit that differs from the sign.
   return 0xFFFFFFFFu;
}

/* The first bit that differs from the sign, from the top. */
inline uint32_t
FirstSignedHigh(uint32_t v)
{
   // Inverting a negative value turns its leading sign bits into zeros, so the plain search stops
   // at the first bit that differs. 0xFFFF0F00 becomes 0x0000F0FF, whose top set bit is bit 15,
   // and the result is 16.
   return FirstHigh((int32_t)v < 0 ? ~v : v);
}

// The word a guest comparison leaves behind: all ones for true, not 1, and 0 for false.
inline uint32_t
Mask(bool b)
{
   return b ? 0xFFFFFFFFu : 0;
}

/* Half-float bits of a float that a half holds exactly, and back. */
inline uint32_t
Half(float f)
{
   // Works on the bits and does no rounding, so the caller must pass a float whose low 13 mantissa
   // bits are zero and whose exponent fits a normal half. 2.5f gives 0x4100 and -1.25f gives
   // 0xBD00.
   uint32_t b = F(f);
   // The sign moves from bit 31 to bit 15, where a half keeps it; the exponent is still in the
   // float's bias of 127 here.
   uint32_t sign = (b >> 16) & 0x8000, exp = (b >> 23) & 0xFF, mant = b & 0x7FFFFF;
   if (exp == 0) {
      // A zero exponent field is returned as zero with its sign kept. Without this exit,
      // subtracting 112 below would wrap and spoil the whole word.
      return sign;
   }
   // 112 is the difference between the float bias of 127 and the half bias of 15. For 2.5f the
   // exponent field 128 becomes 16, which is 0x4000 once shifted, and the mantissa adds 0x100.
   return sign | ((exp - 112) << 10) | (mant >> 13);
}

// Undoes Half for normal halves and zero by widening the fields and moving the bias back by 112.
// 0x3C01 has exponent 15 and mantissa 1, which gives 1.0009765625.
inline float
FromHalf(uint32_t h)
{
   uint32_t sign = (h & 0x8000) << 16, exp = (h >> 10) & 0x1F, mant = h & 0x3FF;
   if (exp == 0) {
      // A zero exponent gives zero with the sign kept, and mantissa bits beside it are dropped, so
      // half subnormals do not come through.
      return ToF(sign);
   }
   return ToF(sign | ((exp + 112) << 23) | (mant << 13));
}

/*
 * A program that leaves one result in TEMP[0].x, stored to word 0 of a
 * raw UAV; IMM[0] is all zero, IMM[1] the row's own immediates.
 */
inline ComputeRow
ScalarRow(const char *name, const char *imm, const char *body, uint32_t want,
          uint32_t needs = 0)
{
   // The frame ends in "IMM ", so `imm` has to begin with its type, such as "INT32 {...}". `body`
   // must end with a newline and number its instructions below 9, where the store begins. Word 0
   // starts as 0xdeadbeef so that a program that stores nothing cannot pass, even where the wanted
   // result is 0; words 1 to 3 must stay 0 because the store writes x only.
   return {name,
           Header(1, "DCL UAV[0], RAW\nDCL TEMP[0..2]\nIMM INT32 {0, 0, 0, 0}\nIMM ") + imm + "\n" + body + "9: STORE_RAW UAV[0].x, IMM[0].x, TEMP[0]\n10: RET\n",
           {{kComputeRaw, {0xdeadbeef, 0, 0, 0}, {want, 0, 0, 0}}},
           needs};
}

/*
 * A program on doubles: IMM[1] and IMM[2] hold two doubles each (1/3 and
 * -0.25, 2 and 1e-20), IMM[3] floats, IMM[4] integers; it leaves its result
 * words in TEMP[0], stored to words 0-3.
 */
inline ComputeRow
DoubleRow(const char *name, const char *body, std::vector<uint32_t> want)
{
   // The double immediates are spelled with enough digits to give the same bits as the C++
   // constants the expected words come from. The store writes all four components, so `want` needs
   // four words, and a body that fills only some of TEMP[0] must set the rest itself, as the float
   // conversion row does with its leading MOV.
   return {name,
           Header(1, "DCL UAV[0], RAW\nDCL TEMP[0..2]\nIMM INT32 {0, 0, 0, 0}\n"
                     "IMM DOUBLE {0.333333333333333314829616256247, -0.25}\n"
                     "IMM DOUBLE {2.0, 1e-20}\nIMM FLT32 {1.5, -2.5, 0, 0}\n"
                     "IMM INT32 {1, 0, -7, 12}\n") +
              body + "9: STORE_RAW UAV[0].xyzw, IMM[0].x, TEMP[0]\n10: RET\n",
           {{kComputeRaw, {0xdeadbeef, 0, 0, 0}, want}},
           kComputeNeedsDoubles};
}

}  // namespace computeRows

// Builds the whole list afresh on each call and returns it by value, so a caller may filter or
// change its copy. Later parts sit in their own blocks because they reuse names such as `t`, `in`
// and `want`. A program usually stores at a byte address while the expected vector is indexed by
// word, so address 16 in a text means word 4 in `want`.
inline std::vector<ComputeRow>
ComputeRows()
{
   using namespace computeRows;
   // Mostly edge cases. 2143289344 is 0x7FC00000, a quiet NaN, passed as an integer so that no
   // text parser has to spell it. 3.0e9 lies beyond the int32_t range and clamps to the nearest
   // end. 1.001708984375 is 1 + 1.75/1024, so the half must be cut down to 0x3C01, where rounding
   // to nearest would give 0x3C02; that is why the word is written out and not taken from Half.
   // The switch takes case 1 and falls into case 2, giving 2 + 4.
   std::vector<ComputeRow> rows = {
      ScalarRow("FirstBitHighOfOneIs31", "INT32 {1, 0, 0, 0}",
                "0: FIRSTBIT_HI TEMP[0], IMM[1].xxxx\n", FirstHigh(1)),
      ScalarRow("UnsignedDivisionByZeroIsAllOnes", "INT32 {7, 0, 0, 0}",
                "0: UDIV TEMP[0], TEMP[1], IMM[1].xxxx, IMM[1].yyyy\n", 0xffffffffu,
                kComputeGuestDefinedValue),
      ScalarRow("UnsignedBitFieldExtract", "INT32 {4, 4, 43981, 0}",
                "0: UBFE TEMP[0], IMM[1].xxxx, IMM[1].yyyy, IMM[1].zzzz\n", Ubfe(4, 4, 43981)),
      ScalarRow("SignedBitFieldExtractExtendsTheSign", "INT32 {4, 4, 240, 0}",
                "0: IBFE TEMP[0], IMM[1].xxxx, IMM[1].yyyy, IMM[1].zzzz\n", Ibfe(4, 4, 240)),
      ScalarRow("BitFieldInsert", "INT32 {8, 8, 255, 1}",
                "0: BFI TEMP[0], IMM[1].xxxx, IMM[1].yyyy, IMM[1].zzzz, IMM[1].wwww\n",
                Bfi(8, 8, 255, 1)),
      ScalarRow("HalfOfJustAboveOne", "FLT32 {1.001708984375, 0, 0, 0}",
                "0: F32TOF16 TEMP[0], IMM[1].xxxx\n", 0x3c01, kComputeGuestDefinedValue),
      ScalarRow("FloatToIntClampsAbove", "FLT32 {3.0e9, -3.0e9, 0, 0}",
                "0: F2I TEMP[0], IMM[1].xxxx\n", 0x7fffffff, kComputeGuestDefinedValue),
      ScalarRow("FloatToIntClampsBelow", "FLT32 {3.0e9, -3.0e9, 0, 0}",
                "0: F2I TEMP[0], IMM[1].yyyy\n", 0x80000000u, kComputeGuestDefinedValue),
      ScalarRow("FloatToIntOfNaNIsZero", "INT32 {2143289344, 0, 0, 0}",
                "0: F2I TEMP[0], IMM[1].xxxx\n", 0, kComputeGuestDefinedValue),
      ScalarRow("LoopWithBreakAndContinue", "INT32 {1, 10, 0, 0}",
                "0: MOV TEMP[0], IMM[0]\n1: MOV TEMP[1], IMM[0]\n2: BGNLOOP\n"
                "3: ISGE TEMP[2].x, TEMP[1].x, IMM[1].y\n4: BREAKC_NZ TEMP[2].x\n"
                "5: UADD TEMP[0].x, TEMP[0].x, TEMP[1].x\n6: UADD TEMP[1].x, TEMP[1].x, IMM[1].x\n"
                "7: CONT\n8: ENDLOOP\n",
                0 + 1 + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 9),
      ScalarRow("SwitchFallsThrough", "INT32 {1, 2, 4, 0}",
                "0: MOV TEMP[0], IMM[0]\n1: SWITCH IMM[1].x\n2: CASE IMM[1].x\n"
                "3: UADD TEMP[0].x, TEMP[0].x, IMM[1].y\n4: CASE IMM[1].y\n"
                "5: UADD TEMP[0].x, TEMP[0].x, IMM[1].z\n6: BRK\n7: DEFAULT\n8: ENDSWITCH\n",
                2 + 4),
      ScalarRow("NestedIfElse", "INT32 {1, 0, 5, 9}",
                "0: MOV TEMP[0], IMM[1].zzzz\n1: UIF_NZ IMM[1].x\n2: UIF_NZ IMM[1].y\n"
                "3: MOV TEMP[0], IMM[0]\n4: ELSE\n5: MOV TEMP[0], IMM[1].wwww\n6: ENDIF\n"
                "7: ENDIF\n",
                9),
   };
   {
      /* The emission table's plain rows: exact results, sources named by swizzle. */
      const char *const xy = "FLT32 {1.5, -2.5, 0, 0}";
      // Reversed by .wzyx, this gives a different sum for each length of dot product: 4 + 6 + 6 +
      // 4 = 20 for four components, 16 for three and 10 for two.
      const char *const v1234 = "FLT32 {1, 2, 3, 4}";
      // A minus on a source depends on the instruction: MOV flips only the sign bit, so 3 becomes
      // 0x80000003, while IMAX, I2F and UMAD negate the integer. Shift counts of 33 act as 1. LRP
      // gives 0.25 * 8 + 0.75 * 4 = 5. The two-component DP2 result is summed as integer bits, so
      // either component missing changes the word. MSAD compares bytes 00 03 02 01 of the
      // reference, lowest first, with 05 03 00 03: the zero byte is skipped and 0 + 2 + 2 is added
      // to 10.
      const std::vector<ComputeRow> arithmetic = {
         ScalarRow("Multiply", xy, "0: MUL TEMP[0], IMM[1].xxxx, IMM[1].yyyy\n", F(-3.75f)),
         ScalarRow("Add", xy, "0: ADD TEMP[0], IMM[1].xxxx, IMM[1].yyyy\n", F(-1.0f)),
         ScalarRow("AddSaturates", xy, "0: ADD_SAT TEMP[0], IMM[1].xxxx, IMM[1].xxxx\n", F(1.0f)),
         ScalarRow("NegatedFloatSource", xy, "0: ADD TEMP[0], -IMM[1].xxxx, IMM[1].yyyy\n",
                   F(-4.0f)),
         ScalarRow("MultiplyAdd", xy, "0: MAD TEMP[0], IMM[1].xxxx, IMM[1].yyyy, IMM[1].xxxx\n",
                   F(-2.25f)),
         ScalarRow("Minimum", xy, "0: MIN TEMP[0], IMM[1].xxxx, IMM[1].yyyy\n", F(-2.5f)),
         ScalarRow("Maximum", xy, "0: MAX TEMP[0], IMM[1].xxxx, IMM[1].yyyy\n", F(1.5f)),
         ScalarRow("Sign", xy, "0: SSG TEMP[0], IMM[1].yyyy\n", F(-1.0f)),
         ScalarRow("Reciprocal", "FLT32 {4, 0, 0, 0}", "0: RCP TEMP[0], IMM[1].xxxx\n", F(0.25f)),
         ScalarRow("Divide", "FLT32 {3, 4, 0, 0}", "0: DIV TEMP[0], IMM[1].xxxx, IMM[1].yyyy\n",
                   F(0.75f)),
         ScalarRow("SquareRoot", "FLT32 {16, 0, 0, 0}", "0: SQRT TEMP[0], IMM[1].xxxx\n", F(4.0f)),
         ScalarRow("ExponentBaseTwo", "FLT32 {3, 0, 0, 0}", "0: EX2 TEMP[0], IMM[1].xxxx\n",
                   F(8.0f)),
         ScalarRow("LogarithmBaseTwo", "FLT32 {8, 0, 0, 0}", "0: LG2 TEMP[0], IMM[1].xxxx\n",
                   F(3.0f)),
         ScalarRow("Power", "FLT32 {2, 3, 0, 0}", "0: POW TEMP[0], IMM[1].xxxx, IMM[1].yyyy\n",
                   F(8.0f)),
         ScalarRow("LinearInterpolationWeighsTheSecondByTheFirst", "FLT32 {0.25, 8, 4, 0}",
                   "0: LRP TEMP[0], IMM[1].xxxx, IMM[1].yyyy, IMM[1].zzzz\n", F(5.0f)),
         ScalarRow("DotOfFour", v1234, "0: DP4 TEMP[0], IMM[1], IMM[1].wzyx\n", F(20.0f)),
         ScalarRow("DotOfThree", v1234, "0: DP3 TEMP[0], IMM[1], IMM[1].wzyx\n", F(16.0f)),
         ScalarRow("DotOfTwo", v1234, "0: DP2 TEMP[0], IMM[1], IMM[1].wzyx\n", F(10.0f)),
         ScalarRow("DotWritesEveryMaskedComponent", v1234,
                   "0: MOV TEMP[0], IMM[0]\n1: DP2 TEMP[1].yz, IMM[1], IMM[1]\n"
                   "2: UADD TEMP[0].x, TEMP[1].y, TEMP[1].z\n",
                   F(5.0f) + F(5.0f)),
         ScalarRow("CosineIsTheSecondResult", "FLT32 {0, 0, 0, 0}",
                   "0: SINCOS TEMP[1], TEMP[0], IMM[1].xxxx\n", F(1.0f)),
         ScalarRow("SineIsTheFirstResult", "FLT32 {0, 0, 0, 0}",
                   "0: SINCOS TEMP[0], TEMP[1], IMM[1].xxxx\n", F(0.0f)),
         ScalarRow("SignedDivision", "INT32 {-8, 2, 0, 0}",
                   "0: IDIV TEMP[0], IMM[1].xxxx, IMM[1].yyyy\n", (uint32_t)-4),
         ScalarRow("SignedMaximumOfANegatedSource", "INT32 {5, -9, 0, 0}",
                   "0: IMAX TEMP[0], -IMM[1].xxxx, IMM[1].yyyy\n", (uint32_t)-5),
         ScalarRow("IntegerToFloatOfANegatedSource", "INT32 {3, 0, 0, 0}",
                   "0: I2F TEMP[0], -IMM[1].xxxx\n", F(-3.0f)),
         ScalarRow("MoveOfANegatedIntegerImmediateFlipsTheSignBit", "INT32 {3, 0, 0, 0}",
                   "0: MOV TEMP[0], -IMM[1].xxxx\n", 0x80000003u),
         ScalarRow("MoveOfAnAbsoluteIntegerImmediateClearsTheSignBit", "INT32 {-3, 0, 0, 0}",
                   "0: MOV TEMP[0], |IMM[1].xxxx|\n", 0x7ffffffdu),
         ScalarRow("ShiftLeftTakesTheLowFiveBitsOfTheCount", "INT32 {3, 33, 0, 0}",
                   "0: SHL TEMP[0], IMM[1].xxxx, IMM[1].yyyy\n", 6),
         ScalarRow("UnsignedShiftRightTakesTheLowFiveBitsOfTheCount", "INT32 {-8, 33, 0, 0}",
                   "0: USHR TEMP[0], IMM[1].xxxx, IMM[1].yyyy\n", 0xfffffff8u >> 1),
         ScalarRow("SignedShiftRightTakesTheLowFiveBitsOfTheCount", "INT32 {-8, 33, 0, 0}",
                   "0: ISHR TEMP[0], IMM[1].xxxx, IMM[1].yyyy\n", (uint32_t)-4),
         ScalarRow("MostNegativeIntegerImmediate", "INT32 {-2147483648, 0, 0, 0}",
                   "0: UADD TEMP[0], IMM[1].xxxx, IMM[0].xxxx\n", 0x80000000u),
         ScalarRow("FloatImmediateKeepsItsBits", "FLT32 {0.1, 3.40282347e38, 0, 0}",
                   "0: MUL TEMP[0], IMM[1].xxxx, IMM[1].yyyy\n", F(0.1f * 3.40282347e38f)),
         ScalarRow("IntegerToFloatOfANegatedRegister", "INT32 {3, 0, 0, 0}",
                   "0: MOV TEMP[1], IMM[1]\n1: I2F TEMP[0], -TEMP[1].xxxx\n", F(-3.0f)),
         ScalarRow("UnsignedMultiplyAdd", "INT32 {3, 5, 7, 0}",
                   "0: UMAD TEMP[0], IMM[1].xxxx, IMM[1].yyyy, IMM[1].zzzz\n", 22),
         ScalarRow("UnsignedMultiplyAddOfANegatedSource", "INT32 {1, 5, 7, 0}",
                   "0: UMAD TEMP[0], -IMM[1].xxxx, IMM[1].yyyy, IMM[1].zzzz\n", 2),
         ScalarRow("UnsignedMaximumReadsAllOnesAsLargest", "INT32 {3, -1, 0, 0}",
                   "0: UMAX TEMP[0], IMM[1].xxxx, IMM[1].yyyy\n", 0xffffffffu),
         ScalarRow("UnsignedGreaterOrEqualReadsAllOnesAsLargest", "INT32 {-1, 1, 0, 0}",
                   "0: USGE TEMP[0], IMM[1].xxxx, IMM[1].yyyy\n", 0xffffffffu),
         ScalarRow("SubtractWithBorrowWraps", "INT32 {1, 2, 0, 0}",
                   "0: USUBB TEMP[0], TEMP[1], IMM[1].xxxx, IMM[1].yyyy\n", 0xffffffffu),
         ScalarRow("SubtractWithBorrowSetsTheBorrow", "INT32 {1, 2, 0, 0}",
                   "0: USUBB TEMP[1], TEMP[0], IMM[1].xxxx, IMM[1].yyyy\n", 1),
         ScalarRow("MaskedSumOfAbsoluteDifferencesSkipsZeroReferenceBytes",
                   "INT32 {16909056, 50332421, 10, 0}",
                   "0: MSAD TEMP[0], IMM[1].xxxx, IMM[1].yyyy, IMM[1].zzzz\n", 10 + 0 + 2 + 2),
         ScalarRow("IfTakesTheThenBranchOnANonZeroFloat", "FLT32 {0.5, 7, 9, 0}",
                   "0: MOV TEMP[0], IMM[1].zzzz\n1: IF IMM[1].x\n2: MOV TEMP[0], IMM[1].yyyy\n"
                   "3: ENDIF\n",
                   F(7.0f)),
      };
      rows.insert(rows.end(), arithmetic.begin(), arithmetic.end());
   }
   {
      // The same double as the 0.3333... immediate in the texts, so the expected words below start
      // from the same bits as the program.
      const double third = 1.0 / 3.0;
      // A destination mask picks which double is kept: xy the first, zw the second, which is why
      // DFRC into zw gives 0.75, the fraction of -0.25. Conversions to a 32-bit type fill single
      // components instead, in order from the lowest one in the mask. DMOVC reads one condition
      // word per double, here 1 and then 0. The DFMA row can be worked out with plain arithmetic
      // because multiplying by 2 or by -0.25 is exact here, so fused and separate rounding agree.
      const std::vector<ComputeRow> doubles = {
         DoubleRow("AddKeepsDoublePrecision", "0: DADD TEMP[0], IMM[1], IMM[2]\n",
                   {Lo(third + 2.0), Hi(third + 2.0), Lo(-0.25 + 1e-20), Hi(-0.25 + 1e-20)}),
         DoubleRow("MultiplyAndDivide",
                   "0: DMUL TEMP[0].xy, IMM[1], IMM[2]\n"
                   "1: DDIV TEMP[0].zw, IMM[1].xyxy, IMM[2].xyxy\n",
                   {Lo(third * 2.0), Hi(third * 2.0), Lo(third / 2.0), Hi(third / 2.0)}),
         DoubleRow("NegatedAndAbsoluteSources", "0: DADD TEMP[0], -IMM[1], |IMM[1]|\n",
                   {0, 0, Lo(0.5), Hi(0.5)}),
         DoubleRow("MaxAndMinPerDouble",
                   "0: DMAX TEMP[0].xy, IMM[1].xyxy, IMM[2].xyxy\n"
                   "1: DMIN TEMP[0].zw, IMM[1].zwzw, IMM[2].zwzw\n",
                   {Lo(2.0), Hi(2.0), Lo(-0.25), Hi(-0.25)}),
         DoubleRow("ComparisonsSpreadIntoTheMask",
                   "0: DLT TEMP[0].zw, IMM[1], IMM[2]\n1: DEQ TEMP[0].xy, IMM[1], IMM[1]\n",
                   {0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu}),
         DoubleRow("NotEqualAndGreaterOrEqual",
                   "0: DNE TEMP[0].xy, IMM[1], IMM[2]\n1: DGE TEMP[0].zw, IMM[1], IMM[2]\n",
                   {0xffffffffu, 0xffffffffu, 0, 0}),
         DoubleRow("ToFloatPutsTheFirstInTheLowestComponent",
                   "0: MOV TEMP[0], IMM[0]\n1: DTOF TEMP[0].zw, IMM[2]\n",
                   {0, 0, F(2.0f), F((float)1e-20)}),
         DoubleRow("FromFloatAndBackIsExact",
                   "0: FTOD TEMP[1], IMM[3].xyxy\n1: DTOF TEMP[0].xy, TEMP[1]\n"
                   "2: MOV TEMP[0].zw, TEMP[1].zwzw\n",
                   {F(1.5f), F(-2.5f), Lo(-2.5), Hi(-2.5)}),
         DoubleRow("MoveAndConditionalMove", "0: DMOVC TEMP[0], IMM[4].xyxy, IMM[1], IMM[2]\n",
                   {Lo(third), Hi(third), Lo(1e-20), Hi(1e-20)}),
         DoubleRow("FusedMultiplyAdd", "0: DFMA TEMP[0], IMM[1], IMM[2], IMM[1]\n",
                   {Lo(third * 2.0 + third), Hi(third * 2.0 + third), Lo(-0.25 * 1e-20 - 0.25),
                    Hi(-0.25 * 1e-20 - 0.25)}),
         DoubleRow("SaturateClampsInDoublePrecision", "0: DMOV_SAT TEMP[0], IMM[2]\n",
                   {Lo(1.0), Hi(1.0), Lo(1e-20), Hi(1e-20)}),
         DoubleRow("IntegersToDoublesAndBack",
                   "0: ITOD TEMP[1], IMM[4].zwzw\n1: DTOI TEMP[0].xy, TEMP[1]\n"
                   "2: UTOD TEMP[1], IMM[4].zzzz\n3: DTOU TEMP[0].zw, TEMP[1]\n",
                   {(uint32_t)-7, 12, 0xfffffff9u, 0xfffffff9u}),
         DoubleRow("ReciprocalAndFraction",
                   "0: DRCP TEMP[0].xy, IMM[2]\n1: DFRC TEMP[0].zw, IMM[1]\n",
                   {Lo(0.5), Hi(0.5), Lo(0.75), Hi(0.75)}),
      };
      rows.insert(rows.end(), doubles.begin(), doubles.end());
   }
   // Starting contents for the programs that report up to sixteen words. It is declared outside
   // the blocks so that they can share it, and each row takes its own copy.
   const std::vector<uint32_t> zero16(16, 0);

   {
      // The constants are formatted into the program's immediates with S, so changing one here
      // changes both the text and the expected words. The negative `b` makes signed and unsigned
      // operations give different answers.
      const int32_t a = 0x12345678, b = -5, s = 7, c = 1000;
      // Unsigned copies let the expected sums, shifts and products wrap in a defined way, and show
      // what UMIN, USHR and UDIV see: -5 reads as 0xFFFFFFFB.
      const uint32_t ua = (uint32_t)a, ub = (uint32_t)b;
      // Widened before multiplying, since a 32-bit product would lose the high word that UMUL
      // returns. The high word is 0x12345677 and the low word 0xA4FA4FA8.
      const uint64_t uprod = (uint64_t)ua * ub;
      // The signed product has the same low word as the unsigned one but a high word of
      // 0xFFFFFFFF, so only the high word tells IMUL from UMUL.
      const int64_t sprod = (int64_t)a * b;
      // Bit 32 of the wide sum is the carry UADDC returns as its second result: 0x12345678 +
      // 0xFFFFFFFB gives 0x12345673 with carry 1.
      const uint64_t usum = (uint64_t)ua + ub;
      // Four stores of four words, at byte addresses 0, 16, 32 and 48. The factors of UMUL and
      // IMUL come from UAV[1], so the multiplications work on loaded values and not on immediates,
      // and UAV[1] must come back unchanged. Both multiplications write the high word first and
      // the low word second. UDIV writes the quotient and then the remainder: 4294967 and 291.
      rows.push_back({"IntegerArithmeticShiftsAndWideProducts",
                      Header(1, "DCL UAV[0], RAW\nDCL UAV[1], RAW\nDCL TEMP[0..1]\n") +
                         "IMM INT32 {0, 16, 32, 48}\nIMM INT32 {" + S(a) + ", " + S(b) + ", " +
                         S(s) + ", " + S(c) + "}\n"
                         "0: LD_RAW TEMP[1].xy, IMM[0].xxxx, UAV[1].xyyy\n"
                         "0: UADD TEMP[0].x, IMM[1].xxxx, IMM[1].yyyy\n"
                         "1: INEG TEMP[0].y, IMM[1].xxxx\n"
                         "2: IMAX TEMP[0].z, IMM[1].xxxx, IMM[1].yyyy\n"
                         "3: UMIN TEMP[0].w, IMM[1].xxxx, IMM[1].yyyy\n"
                         "4: STORE_RAW UAV[0].xyzw, IMM[0].xxxx, TEMP[0]\n"
                         "5: SHL TEMP[0].x, IMM[1].xxxx, IMM[1].zzzz\n"
                         "6: ISHR TEMP[0].y, IMM[1].yyyy, IMM[1].zzzz\n"
                         "7: USHR TEMP[0].z, IMM[1].yyyy, IMM[1].zzzz\n"
                         "8: IMIN TEMP[0].w, IMM[1].xxxx, IMM[1].yyyy\n"
                         "9: STORE_RAW UAV[0].xyzw, IMM[0].yyyy, TEMP[0]\n"
                         "10: UMUL TEMP[0].x, TEMP[0].y, TEMP[1].xxxx, TEMP[1].yyyy\n"
                         "11: UDIV TEMP[0].z, TEMP[0].w, IMM[1].yyyy, IMM[1].wwww\n"
                         "12: STORE_RAW UAV[0].xyzw, IMM[0].zzzz, TEMP[0]\n"
                         "13: IMUL TEMP[0].x, TEMP[0].y, TEMP[1].xxxx, TEMP[1].yyyy\n"
                         "14: UADDC TEMP[0].z, TEMP[0].w, IMM[1].xxxx, IMM[1].yyyy\n"
                         "15: STORE_RAW UAV[0].xyzw, IMM[0].wwww, TEMP[0]\n16: RET\n",
                      {{kComputeRaw, zero16,
                        {ua + ub, (uint32_t)-a, (uint32_t)(a > b ? a : b), ua < ub ? ua : ub,
                         ua << (s & 31), (uint32_t)(b >> (s & 31)), ub >> (s & 31),
                         (uint32_t)(a < b ? a : b), (uint32_t)(uprod >> 32), (uint32_t)uprod,
                         ub / (uint32_t)c, ub % (uint32_t)c, (uint32_t)((uint64_t)sprod >> 32),
                         (uint32_t)sprod, (uint32_t)usum, (uint32_t)(usum >> 32)}},
                       {kComputeRaw, {ua, ub}, {ua, ub}}}});
   }

   {
      // `v` mixes set and clear bits at both ends. `neg` has its top bit set, so FIRSTBIT_SHI has
      // to look for the first zero, and its low eight bits are clear, so FIRSTBIT_LO gives 8.
      const uint32_t v = 0xF00DCAFEu, neg = 0xFFFF0F00u;
      // IMM[2] holds widths and offsets. Width 7 at offset 28 and width 28 at offset 28 both run
      // past bit 31 and sign-extend the same four top bits to 0xFFFFFFFF. IMM[1].z is 0 and serves
      // twice: as the empty operand of the two bit searches, which must give all ones, and as the
      // width of the last UBFE, which must give 0.
      rows.push_back({"BitFieldOpsAndBitCounts",
                      Header(1, "DCL UAV[0], RAW\nDCL TEMP[0]\n") +
                         "IMM INT32 {0, 16, 32, 48}\nIMM INT32 {" + S((int32_t)v) + ", " +
                         S((int32_t)neg) + ", 0, 12}\nIMM INT32 {7, 9, 28, 8}\n"
                         "0: UBFE TEMP[0].x, IMM[2].xxxx, IMM[2].yyyy, IMM[1].xxxx\n"
                         "1: IBFE TEMP[0].y, IMM[2].xxxx, IMM[2].zzzz, IMM[1].xxxx\n"
                         "2: BFI TEMP[0].z, IMM[2].wwww, IMM[1].wwww, IMM[1].xxxx, IMM[1].yyyy\n"
                         "3: BFREV TEMP[0].w, IMM[1].xxxx\n"
                         "4: STORE_RAW UAV[0].xyzw, IMM[0].xxxx, TEMP[0]\n"
                         "5: COUNTBITS TEMP[0].x, IMM[1].xxxx\n"
                         "6: FIRSTBIT_LO TEMP[0].y, IMM[1].yyyy\n"
                         "7: FIRSTBIT_HI TEMP[0].z, IMM[1].wwww\n"
                         "8: FIRSTBIT_SHI TEMP[0].w, IMM[1].yyyy\n"
                         "9: STORE_RAW UAV[0].xyzw, IMM[0].yyyy, TEMP[0]\n"
                         "10: FIRSTBIT_LO TEMP[0].x, IMM[1].zzzz\n"
                         "11: FIRSTBIT_HI TEMP[0].y, IMM[1].zzzz\n"
                         "12: NOT TEMP[0].z, IMM[1].xxxx\n"
                         "13: XOR TEMP[0].w, IMM[1].xxxx, IMM[1].yyyy\n"
                         "14: STORE_RAW UAV[0].xyzw, IMM[0].zzzz, TEMP[0]\n"
                         "15: AND TEMP[0].x, IMM[1].xxxx, IMM[1].yyyy\n"
                         "16: OR TEMP[0].y, IMM[1].xxxx, IMM[1].yyyy\n"
                         "17: IBFE TEMP[0].z, IMM[2].zzzz, IMM[2].zzzz, IMM[1].xxxx\n"
                         "18: UBFE TEMP[0].w, IMM[1].zzzz, IMM[2].yyyy, IMM[1].xxxx\n"
                         "19: STORE_RAW UAV[0].xyzw, IMM[0].wwww, TEMP[0]\n20: RET\n",
                      {{kComputeRaw, zero16,
                        {Ubfe(7, 9, v), Ibfe(7, 28, v), Bfi(8, 12, v, neg), Bfrev(v),
                         Popcount(v), FirstLow(neg), FirstHigh(12), FirstSignedHigh(neg),
                         FirstLow(0), FirstHigh(0), ~v, v ^ neg, v & neg, v | neg,
                         Ibfe(28, 28, v), Ubfe(0, 9, v)}}}});
   }

   {
      // These repeat the FLT32 immediates written in the text below and have to be kept equal to
      // them by hand. 2.5 is a tie for rounding, and 2.5 and -1.25 are exact as halves, so Half
      // can predict F32TOF16 here without a rounding rule.
      const float f0 = -2.75f, f1 = 3.9f, f2 = 2.5f, f3 = -1.25f;
      // One step above 1.0 in half precision, so a conversion that drops the lowest mantissa bit
      // shows up. This one is formatted into the text with S.
      const uint32_t h = 0x3C01;
      // U2F of 0xFFFFFFFF has no exact float and rounds up to 4294967296. ROUND of 2.5 goes to the
      // even neighbour 2, which nearbyintf gives in the default rounding mode. FRC is measured
      // from the floor, so -1.25 gives 0.75 and not -0.25. Nothing is stored at byte 48, so the
      // last four words stay 0.
      rows.push_back({"ConversionsAndRounding",
                      Header(1, "DCL UAV[0], RAW\nDCL TEMP[0]\n") +
                         "IMM INT32 {0, 16, 32, 48}\nIMM FLT32 {-2.75, 3.9, 2.5, -1.25}\n"
                         "IMM INT32 {-7, -1, " + S(h) + ", 0}\n"
                         "0: I2F TEMP[0].x, IMM[2].xxxx\n"
                         "1: U2F TEMP[0].y, IMM[2].yyyy\n"
                         "2: F2I TEMP[0].z, IMM[1].xxxx\n"
                         "3: F2U TEMP[0].w, IMM[1].yyyy\n"
                         "4: STORE_RAW UAV[0].xyzw, IMM[0].xxxx, TEMP[0]\n"
                         "5: F32TOF16 TEMP[0].x, IMM[1].zzzz\n"
                         "6: F16TOF32 TEMP[0].y, IMM[2].zzzz\n"
                         "7: ROUND TEMP[0].z, IMM[1].zzzz\n"
                         "8: FLR TEMP[0].w, IMM[1].wwww\n"
                         "9: STORE_RAW UAV[0].xyzw, IMM[0].yyyy, TEMP[0]\n"
                         "10: CEIL TEMP[0].x, IMM[1].wwww\n"
                         "11: TRUNC TEMP[0].y, IMM[1].xxxx\n"
                         "12: FRC TEMP[0].z, IMM[1].wwww\n"
                         "13: F32TOF16 TEMP[0].w, IMM[1].wwww\n"
                         "14: STORE_RAW UAV[0].xyzw, IMM[0].zzzz, TEMP[0]\n15: RET\n",
                      {{kComputeRaw, zero16,
                        {F(-7.0f), F(4294967296.0f), (uint32_t)(int32_t)truncf(f0),
                         (uint32_t)truncf(f1), Half(f2), F(FromHalf(h)), F(nearbyintf(f2)),
                         F(floorf(f3)), F(ceilf(f3)), F(truncf(f0)), F(f3 - floorf(f3)),
                         Half(f3), 0, 0, 0, 0}}}});
   }

   {
      const float x = 1.5f, y = -0.5f;
      // The same pair is compared both ways: -3 is below 2 as a signed value but 0xFFFFFFFD is
      // above it as an unsigned one, so ISLT is true and USLT false.
      const int32_t i = -3, j = 2;
      // IMM[2].z holds NaN bits, which are not equal to themselves: EQ gives 0 and NE gives all
      // ones, whatever the bit patterns say. MOVC and SWAPC decide for each component on its own,
      // and a condition counts as set when the word is not zero, so the -3 in TEMP[1].y works as
      // well as an all-ones mask.
      rows.push_back({"ComparisonsMoveConditionAndSwap",
                      Header(1, "DCL UAV[0], RAW\nDCL TEMP[0..2]\n") +
                         "IMM INT32 {0, 16, 32, 48}\nIMM FLT32 {1.5, -0.5, 0, 0}\n"
                         "IMM INT32 {-3, 2, 2143289344, 0}\nIMM INT32 {100, 200, 300, 400}\n"
                         "IMM INT32 {-100, -200, -300, -400}\n"
                         "0: LT TEMP[0].x, IMM[1].yyyy, IMM[1].xxxx\n"
                         "1: GE TEMP[0].y, IMM[1].yyyy, IMM[1].xxxx\n"
                         "2: EQ TEMP[0].z, IMM[2].zzzz, IMM[2].zzzz\n"
                         "3: NE TEMP[0].w, IMM[2].zzzz, IMM[2].zzzz\n"
                         "4: STORE_RAW UAV[0].xyzw, IMM[0].xxxx, TEMP[0]\n"
                         "5: ISLT TEMP[0].x, IMM[2].xxxx, IMM[2].yyyy\n"
                         "6: USLT TEMP[0].y, IMM[2].xxxx, IMM[2].yyyy\n"
                         "7: ISGE TEMP[0].z, IMM[2].yyyy, IMM[2].yyyy\n"
                         "8: USNE TEMP[0].w, IMM[2].xxxx, IMM[2].yyyy\n"
                         "9: STORE_RAW UAV[0].xyzw, IMM[0].yyyy, TEMP[0]\n"
                         "10: MOV TEMP[1], IMM[0]\n"
                         "11: MOV TEMP[1].y, IMM[2].xxxx\n"
                         "12: MOVC TEMP[0], TEMP[1], IMM[3], IMM[4]\n"
                         "13: STORE_RAW UAV[0].xyzw, IMM[0].zzzz, TEMP[0]\n"
                         "14: SWAPC TEMP[0].xy, TEMP[2].xy, TEMP[1].xyyy, IMM[3].xyyy, "
                         "IMM[3].zwww\n"
                         "15: MOV TEMP[0].zw, TEMP[2].xxxy\n"
                         "16: STORE_RAW UAV[0].xyzw, IMM[0].wwww, TEMP[0]\n17: RET\n",
                      {{kComputeRaw, zero16,
                        {Mask(y < x), Mask(y >= x), 0, 0xFFFFFFFFu, Mask(i < j),
                         Mask((uint32_t)i < (uint32_t)j), 0xFFFFFFFFu /* 2 >= 2 */, Mask(i != j),
                         /* TEMP[1] = (0, -3, 32, 48): x takes the second choice */
                         (uint32_t)-100, 200, 300, 400,
                         /* x: cond 0 keeps (100 | 300); y: cond set swaps (400 | 200) */
                         100, 400, 300, 200}}}});
   }

   {
      // Equal to the DOUBLE immediates of the text. 1e-20 is too small to move -0.25, so the
      // second sum is -0.25 again, while the first needs full double precision to match.
      const double a0 = 1.0 / 3.0, a1 = -0.25, b0 = 2.0, b1 = 1e-20;
      // Combines in one program what the DoubleRow entries check one at a time. Comparisons and
      // conversions here write single words: DLT into x, DEQ into y, the float of 1e-20 into z and
      // the integer 12 into w. DMOVC then picks 1.5 from TEMP[1] for the first double, whose
      // condition is 1, and -0.25 from IMM[1] for the second, whose condition is 0.
      rows.push_back({"DoublePrecisionArithmeticComparesAndConversions",
                      Header(1, "DCL UAV[0], RAW\nDCL TEMP[0..1]\n") +
                         "IMM INT32 {0, 16, 32, 48}\n"
                         "IMM DOUBLE {0.333333333333333314829616256247, -0.25}\n"
                         "IMM DOUBLE {2.0, 1e-20}\nIMM FLT32 {1.5, -2.5, 0, 0}\n"
                         "IMM INT32 {1, 0, -7, 12}\n"
                         "0: DADD TEMP[0], IMM[1], IMM[2]\n"
                         "1: STORE_RAW UAV[0].xyzw, IMM[0].xxxx, TEMP[0]\n"
                         "2: DMUL TEMP[0].xy, IMM[1], IMM[2]\n"
                         "3: DDIV TEMP[0].zw, IMM[1].xyxy, IMM[2].xyxy\n"
                         "4: STORE_RAW UAV[0].xyzw, IMM[0].yyyy, TEMP[0]\n"
                         "5: DLT TEMP[0].x, IMM[1], IMM[2]\n"
                         "6: DEQ TEMP[0].y, IMM[1].zwzw, IMM[2].zwzw\n"
                         "7: DTOF TEMP[0].z, IMM[2].zwzw\n"
                         "8: ITOD TEMP[1], IMM[4].zwzw\n"
                         "9: DTOI TEMP[0].w, TEMP[1].zwzw\n"
                         "10: STORE_RAW UAV[0].xyzw, IMM[0].zzzz, TEMP[0]\n"
                         "11: FTOD TEMP[1], IMM[3].xyxy\n"
                         "12: DMOVC TEMP[0], IMM[4].xyxy, TEMP[1], IMM[1]\n"
                         "13: STORE_RAW UAV[0].xyzw, IMM[0].wwww, TEMP[0]\n14: RET\n",
                      {{kComputeRaw, zero16,
                        {Lo(a0 + b0), Hi(a0 + b0), Lo(a1 + b1), Hi(a1 + b1), Lo(a0 * b0),
                         Hi(a0 * b0), Lo(a0 / b0), Hi(a0 / b0), Mask(a0 < b0), Mask(a1 == b1),
                         F((float)b1), 12, Lo(1.5), Hi(1.5), Lo(a1), Hi(a1)}}},
                      kComputeNeedsDoubles});
   }

   {
      // The sum the program's loop should reach: 0 to 9 without 3, which is 42.
      uint32_t loop = 0;
      for (uint32_t k = 0; k < 10; k++) {
         // The `for` still counts on after this skip. The program has to arrange the same by
         // raising its counter before CONTC_NZ, keeping the old value in TEMP[2].z for the sum;
         // with the addition after it, the count would stay at 3 and the loop never end.
         if (k == 3) {
            continue;
         }
         loop += k;
      }
      // Each construct leaves one word: the loop sum, 2 + 4 from case 1 falling into case 2 and
      // stopping at BRK, 9 from the inner ELSE, and 3 as a plain move. RETC_NZ then ends the
      // program, so the second store must not happen and words 4 to 7 have to stay 0.
      rows.push_back({"LoopsSwitchesBranchesAndEarlyReturn",
                      Header(1, "DCL UAV[0], RAW\nDCL TEMP[0..2]\n") +
                         "IMM INT32 {0, 16, 32, 48}\nIMM INT32 {1, 10, 3, 0}\n"
                         "IMM INT32 {2, 4, 5, 9}\n"
                         "0: MOV TEMP[0], IMM[1].wwww\n"
                         "1: MOV TEMP[1], IMM[1].wwww\n"
                         "2: BGNLOOP\n"
                         "3: ISGE TEMP[2].x, TEMP[1].xxxx, IMM[1].yyyy\n"
                         "4: BREAKC_NZ TEMP[2].xxxx\n"
                         "5: USEQ TEMP[2].y, TEMP[1].xxxx, IMM[1].zzzz\n"
                         "6: MOV TEMP[2].z, TEMP[1].xxxx\n"
                         "7: UADD TEMP[1].x, TEMP[1].xxxx, IMM[1].xxxx\n"
                         "8: CONTC_NZ TEMP[2].yyyy\n"
                         "9: UADD TEMP[0].x, TEMP[0].xxxx, TEMP[2].zzzz\n"
                         "10: ENDLOOP\n"
                         "11: SWITCH IMM[1].xxxx\n"
                         "12: CASE IMM[1].xxxx\n"
                         "13: UADD TEMP[0].y, TEMP[0].yyyy, IMM[2].xxxx\n"
                         "14: CASE IMM[2].xxxx\n"
                         "15: UADD TEMP[0].y, TEMP[0].yyyy, IMM[2].yyyy\n"
                         "16: BRK\n"
                         "17: DEFAULT\n"
                         "18: UADD TEMP[0].y, TEMP[0].yyyy, IMM[2].zzzz\n"
                         "19: ENDSWITCH\n"
                         "20: MOV TEMP[0].z, IMM[2].zzzz\n"
                         "21: UIF_NZ IMM[1].xxxx\n"
                         "22: UIF_NZ IMM[1].wwww\n"
                         "23: MOV TEMP[0].z, IMM[1].wwww\n"
                         "24: ELSE\n"
                         "25: MOV TEMP[0].z, IMM[2].wwww\n"
                         "26: ENDIF\n"
                         "27: ENDIF\n"
                         "28: MOV TEMP[0].w, IMM[1].zzzz\n"
                         "29: STORE_RAW UAV[0].xyzw, IMM[0].xxxx, TEMP[0]\n"
                         "30: RETC_NZ IMM[1].xxxx\n"
                         "31: STORE_RAW UAV[0].xyzw, IMM[0].yyyy, TEMP[0]\n32: RET\n",
                      {{kComputeRaw, zero16,
                        {loop, 2 + 4, 9, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}}});
   }

   {
      std::vector<uint32_t> want(16, 0);
      // Thread t first writes t * 3 to the raw block and t + 100 to the structured one, then reads
      // what two other threads wrote: thread t + 1 for the first half of the results and thread 7
      // - t for the second.
      for (uint32_t t = 0; t < 8; t++) {
         // The mask wraps the last thread round to the first, so word 0 is 3 and word 7 is 0.
         want[t] = ((t + 1) & 7) * 3;
         // The program finds the partner with XOR 7, which equals 7 - t for ids 0 to 7. Thread 0
         // therefore reads 107 and thread 7 reads 100.
         want[8 + t] = (7 - t) + 100;
      }
      // SYNC_G_T has to stand between the stores and the loads, because each thread reads words
      // that other threads write. The raw block is addressed in bytes, so ids are multiplied by 4,
      // while the structured block takes the id itself as element index and a separate byte offset
      // of 0. UMUL's high word goes to a component whose value is not needed later.
      rows.push_back({"SharedMemoryAcrossTheGroupAfterABarrier",
                      Header(8, "DCL INPUT_THREAD_ID[0].x\nDCL UAV[0], RAW\nDCL TEMP[0..2]\n"
                                "DCL THREAD_GROUP_SHARED_MEMORY[0], 32\n"
                                "DCL THREAD_GROUP_SHARED_MEMORY[1], 8, 8\n") +
                         "IMM INT32 {4, 3, 7, 1}\nIMM INT32 {100, 32, 0, 0}\n"
                         "0: MOV TEMP[0].x, INPUT_THREAD_ID[0].xxxx\n"
                         "1: UMUL TEMP[1].x, TEMP[1].y, TEMP[0].xxxx, IMM[0].xxxx\n"
                         "2: UMUL TEMP[1].x, TEMP[1].z, TEMP[0].xxxx, IMM[0].yyyy\n"
                         "3: STORE_RAW THREAD_GROUP_SHARED_MEMORY[0].x, TEMP[1].yyyy, "
                         "TEMP[1].zzzz\n"
                         "4: UADD TEMP[1].w, TEMP[0].xxxx, IMM[1].xxxx\n"
                         "5: STORE_STRUCTURED THREAD_GROUP_SHARED_MEMORY[1].x, TEMP[0].xxxx, "
                         "IMM[0].xxxx, TEMP[1].wwww\n"
                         "6: SYNC_G_T\n"
                         "7: UADD TEMP[2].x, TEMP[0].xxxx, IMM[0].wwww\n"
                         "8: AND TEMP[2].x, TEMP[2].xxxx, IMM[0].zzzz\n"
                         "9: UMUL TEMP[1].x, TEMP[2].y, TEMP[2].xxxx, IMM[0].xxxx\n"
                         "10: LD_RAW TEMP[2].z, TEMP[2].yyyy, THREAD_GROUP_SHARED_MEMORY[0].xxxx\n"
                         "11: STORE_RAW UAV[0].x, TEMP[1].yyyy, TEMP[2].zzzz\n"
                         "12: XOR TEMP[2].x, TEMP[0].xxxx, IMM[0].zzzz\n"
                         "13: LD_STRUCTURED TEMP[2].w, TEMP[2].xxxx, IMM[0].xxxx, "
                         "THREAD_GROUP_SHARED_MEMORY[1].xxxx\n"
                         "14: UADD TEMP[1].y, TEMP[1].yyyy, IMM[1].yyyy\n"
                         "15: STORE_RAW UAV[0].x, TEMP[1].yyyy, TEMP[2].wwww\n16: RET\n",
                      {{kComputeRaw, zero16, want}}});
   }

   {
      // Each word differs from the others, so a wrong address or swizzle shows in the result which
      // word was read instead.
      const std::vector<uint32_t> in = {0x11111111, 0x22222222, 0x33333333, 0x44444444,
                                        0x55555555, 0x66666666, 0x77777777, 0x88888888};
      // The filler marks the words the program must not touch: 0, 1, 6, 7 and 10 to 15.
      std::vector<uint32_t> out(16, 0xABABABABu);
      /* words 2-5 reversed from input words 4-7, then words 8-9 from 1 and 3 */
      out[2] = in[7];
      out[3] = in[6];
      out[4] = in[5];
      out[5] = in[4];
      out[8] = in[1];
      out[9] = in[3];
      // The swizzle on the UAV operand reorders the loaded words. Byte 16 with .wzyx puts input
      // word 7 in x, and the store at byte 8 writes it to word 2. The second load starts at byte 4
      // with .xzzz, so x is word 1 and y is word 3. The last store has the mask xy and must leave
      // words 10 and 11 alone.
      rows.push_back({"RawLoadsWithSwizzlesAndPartialStores",
                      Header(1, "DCL UAV[0], RAW\nDCL UAV[1], RAW\nDCL TEMP[0]\n") +
                         "IMM INT32 {16, 8, 4, 32}\n"
                         "0: LD_RAW TEMP[0], IMM[0].xxxx, UAV[1].wzyx\n"
                         "1: STORE_RAW UAV[0].xyzw, IMM[0].yyyy, TEMP[0]\n"
                         "2: LD_RAW TEMP[0].xy, IMM[0].zzzz, UAV[1].xzzz\n"
                         "3: STORE_RAW UAV[0].xy, IMM[0].wwww, TEMP[0]\n4: RET\n",
                      {{kComputeRaw, std::vector<uint32_t>(16, 0xABABABABu), out},
                       {kComputeRaw, in, in}}});
   }

   {
      /* 4 threads over 12-byte elements: word 2 of element t takes word 1 of element 3 - t. */
      std::vector<uint32_t> in(12), out;
      // Each word names its own index, so the value found shows where a load really read.
      for (uint32_t k = 0; k < 12; k++) {
         in[k] = 1000 + k;
      }
      out = in;
      // Thread 0 puts word 1 of element 3 into word 2 of element 0, which is 1010. Thread 3 reads
      // 1001 from element 0, adds its id and stores 1004 in word 11.
      for (uint32_t t = 0; t < 4; t++) {
         out[t * 3 + 2] = in[(3 - t) * 3 + 1] + t;
      }
      // The program gets 3 - t by negating the id and adding 3. Byte offset 4 is word 1 and offset
      // 8 is word 2 of a 12-byte element. Threads load only word 1 and store only word 2, so the
      // order in which they run cannot change the result and no barrier is needed.
      rows.push_back({"StructuredElementsByIndexAndOffset",
                      Header(4, "DCL INPUT_THREAD_ID[0].x\nDCL UAV[0], STRUCTURED, 12\n"
                                "DCL TEMP[0..1]\n") +
                         "IMM INT32 {3, 4, 8, 0}\n"
                         "0: MOV TEMP[0].x, INPUT_THREAD_ID[0].xxxx\n"
                         "1: INEG TEMP[1].x, TEMP[0].xxxx\n"
                         "2: UADD TEMP[1].x, TEMP[1].xxxx, IMM[0].xxxx\n"
                         "3: LD_STRUCTURED TEMP[1].y, TEMP[1].xxxx, IMM[0].yyyy, UAV[0].xxxx\n"
                         "4: UADD TEMP[1].y, TEMP[1].yyyy, TEMP[0].xxxx\n"
                         "5: STORE_STRUCTURED UAV[0].x, TEMP[0].xxxx, IMM[0].zzzz, "
                         "TEMP[1].yyyy\n6: RET\n",
                      {{kComputeStructured, in, out}}});
   }

   {
      // The first four elements are the input and the last four receive the results, so no thread
      // reads an element that another one writes.
      std::vector<uint32_t> in = {5, 6, 7, 8, 0, 0, 0, 0};
      std::vector<uint32_t> out = in;
      // Thread t doubles the element at 3 - t, so elements 4 to 7 become 16, 14, 12 and 10.
      for (uint32_t t = 0; t < 4; t++) {
         out[4 + t] = in[3 - t] * 2;
      }
      // Typed loads and stores take an element index and not a byte address, so the id is used
      // without multiplying by 4 and the store goes to t + 4. The store names all four components,
      // though the R32_UINT view keeps only x.
      rows.push_back({"TypedBufferLoadsAndStores",
                      Header(4, "DCL INPUT_THREAD_ID[0].x\nDCL UAV[0], TYPED, BUFFER, UINT\n"
                                "DCL TEMP[0..1]\n") +
                         "IMM INT32 {3, 4, 2, 0}\n"
                         "0: MOV TEMP[0].x, INPUT_THREAD_ID[0].xxxx\n"
                         "1: INEG TEMP[1].x, TEMP[0].xxxx\n"
                         "2: UADD TEMP[1].x, TEMP[1].xxxx, IMM[0].xxxx\n"
                         "3: LD_UAV_TYPED TEMP[1].y, TEMP[1].xxxx, UAV[0].xxxx\n"
                         "4: UMUL TEMP[1].z, TEMP[1].y, TEMP[1].yyyy, IMM[0].zzzz\n"
                         "5: UADD TEMP[1].x, TEMP[0].xxxx, IMM[0].yyyy\n"
                         "6: STORE_UAV_TYPED UAV[0].xyzw, TEMP[1].xxxx, TEMP[1].yyyy\n7: RET\n",
                      {{kComputeTypedUint, in, out}}});
   }

   {
      /* 64 threads; the returned old values of word 3 are all different. */
      uint32_t sum = 0;
      // The sum of the ids 0 to 63, which is 2016.
      for (uint32_t t = 0; t < 64; t++) {
         sum += t;
      }
      std::vector<uint32_t> want(16, 0);
      // Word 0 starts at 7, so the additions must build on the old contents and end at 2023.
      want[0] = 7 + sum;
      want[1] = 63;
      // Each thread sets bit id & 31, so the 64 threads cover all 32 bits twice.
      want[2] = 0xFFFFFFFFu;
      // One increment per thread. The old values returned by this addition are used for words 4
      // and 5.
      want[3] = 64;
      // A thread that got old value n sets bit n & 31 of word 4 + (n >> 5). Both words fill up
      // only if the 64 returned values are exactly 0 to 63; a value returned twice would leave a
      // bit clear.
      want[4] = want[5] = 0xFFFFFFFFu;
      want[6] = (uint32_t)-20;   /* signed minimum of the threads' id - 20 */
      // The ids are split by their low two bits, and each of the four elements counts 16 threads.
      std::vector<uint32_t> counts = {16, 16, 16, 16};
      // The threads may run in any order, because additions, maxima, minima and ORs end at the
      // same words whichever comes first. The raw UAV is addressed in bytes, the typed one by
      // element.
      rows.push_back({"AtomicsOnRawAndTypedUAVs",
                      Header(64, "DCL INPUT_THREAD_ID[0].x\nDCL UAV[0], RAW\n"
                                 "DCL UAV[1], TYPED, BUFFER, UINT\nDCL TEMP[0..2]\n") +
                         "IMM INT32 {0, 4, 8, 12}\nIMM INT32 {16, 20, 24, 1}\n"
                         "IMM INT32 {31, 5, 2, 3}\n"
                         "0: MOV TEMP[0].x, INPUT_THREAD_ID[0].xxxx\n"
                         "1: ATOMIC_IADD UAV[0], IMM[0].xxxx, TEMP[0].xxxx\n"
                         "2: ATOMIC_UMAX UAV[0], IMM[0].yyyy, TEMP[0].xxxx\n"
                         "3: AND TEMP[1].x, TEMP[0].xxxx, IMM[2].xxxx\n"
                         "4: SHL TEMP[1].x, IMM[1].wwww, TEMP[1].xxxx\n"
                         "5: ATOMIC_OR UAV[0], IMM[0].zzzz, TEMP[1].xxxx\n"
                         "6: IMM_ATOMIC_IADD TEMP[1].y, UAV[0], IMM[0].wwww, IMM[1].wwww\n"
                         "7: USHR TEMP[2].x, TEMP[1].yyyy, IMM[2].yyyy\n"
                         "8: SHL TEMP[2].x, TEMP[2].xxxx, IMM[2].zzzz\n"
                         "9: UADD TEMP[2].x, TEMP[2].xxxx, IMM[1].xxxx\n"
                         "10: AND TEMP[1].w, TEMP[1].yyyy, IMM[2].xxxx\n"
                         "11: SHL TEMP[1].w, IMM[1].wwww, TEMP[1].wwww\n"
                         "12: ATOMIC_OR UAV[0], TEMP[2].xxxx, TEMP[1].wwww\n"
                         "13: INEG TEMP[2].y, IMM[1].yyyy\n"
                         "14: UADD TEMP[2].y, TEMP[2].yyyy, TEMP[0].xxxx\n"
                         "15: ATOMIC_IMIN UAV[0], IMM[1].zzzz, TEMP[2].yyyy\n"
                         "16: AND TEMP[2].z, TEMP[0].xxxx, IMM[2].wwww\n"
                         "17: ATOMIC_IADD UAV[1], TEMP[2].zzzz, IMM[1].wwww\n18: RET\n",
                      {{kComputeRaw, [] {
                           std::vector<uint32_t> w(16, 0);
                           w[0] = 7;
                           // The largest signed value, so the first signed minimum already
                           // replaces it and the word ends at -20.
                           w[6] = 0x7FFFFFFF;
                           return w;
                        }(),
                        want},
                       {kComputeTypedUint, {0, 0, 0, 0}, counts}}});
   }

   {
      /* 8 threads take slots 5-12 of the counter's list; each marks its slot. */
      std::vector<uint32_t> marks(16, 0);
      // The count starts at 5 and each of the 8 threads gets the value before its own step, so the
      // slots are 5 to 12 with none repeated or left out.
      for (uint32_t k = 5; k < 13; k++) {
         marks[k] = 1;
      }
      std::vector<uint32_t> consumed(16, 0);
      // Consuming returns the count after the step down, so three threads starting from 5 get 4, 3
      // and 2.
      for (uint32_t k = 2; k < 5; k++) {
         consumed[k] = 1;
      }
      // Used as a printf format with one %s for the instruction name, so a literal percent sign in
      // this text would have to be doubled. The slot is multiplied by 4 to make the byte address
      // of its word.
      const char *body = "IMM INT32 {4, 1, 0, 0}\n"
                         "0: %s TEMP[0].x, UAV[1]\n"
                         "1: UMUL TEMP[0].y, TEMP[0].z, TEMP[0].xxxx, IMM[0].xxxx\n"
                         "2: STORE_RAW UAV[0].x, TEMP[0].zzzz, IMM[0].yyyy\n3: RET\n";
      // Makes two rows from one body: first the alloc one with 8 threads, then the consume one
      // with 3, which keeps the count above zero.
      for (int consume = 0; consume < 2; consume++) {
         char text[512];
         snprintf(text, sizeof text, body, consume ? "IMM_ATOMIC_CONSUME" : "IMM_ATOMIC_ALLOC");
         // The contents of UAV[1] must stay zero, since only its hidden count moves: from 5 to 13
         // with alloc and to 2 with consume. The text is copied into the row's string, so the
         // local buffer can go out of scope.
         rows.push_back({consume ? "ConsumeCountsDownAndReturnsTheNewCount"
                                 : "AllocCountsUpAndReturnsTheOldCount",
                         Header(consume ? 3 : 8,
                                "DCL UAV[0], RAW\nDCL UAV[1], STRUCTURED, 4\nDCL TEMP[0]\n") +
                            text,
                         {{kComputeRaw, zero16, consume ? consumed : marks},
                          {kComputeStructured, {0, 0, 0, 0}, {0, 0, 0, 0}, 5, consume ? 2 : 13}}});
      }
   }

   {
      // Views the table as one run of floats, so component c of texel (x, y) is at (y * 2 + x) * 4
      // + c.
      const float *t = &kComputeTexels[0][0];
      // Sixteen words from four full stores, and one more for the BUFINFO result at byte 64.
      std::vector<uint32_t> want(17, 0);
      // On a 2 x 2 texture the point sample at (0.8, 0.7) falls at 1.6 by 1.4, inside texel (1,
      // 1). The linear sample at (0.5, 0.5) lies midway between all four texel centres; its red is
      // the average of 0.25, 2, -1 and 10, which is 2.8125 and exact in a float. The buffer load
      // spreads its one value with .xxxx, so four words hold 66.
      for (int c = 0; c < 4; c++) {
         want[c] = F(t[1 * 4 + c]);                                   /* LOAD (1, 0) */
         want[4 + c] = F(t[3 * 4 + c]);                          /* point SAMPLE_L near (1, 1) */
         want[8 + c] = kComputeBufferWords[5];                       /* LOAD element 5 */
         /* linear SAMPLE_L at the centre: the four texels weighed a quarter each */
         want[12 + c] = F(((t[c] + t[4 + c]) * 0.5f + (t[8 + c] + t[12 + c]) * 0.5f) * 0.5f);
      }
      // BUFINFO of a typed buffer counts elements, and kComputeBufferWords has eight.
      want[16] = 8;   /* BUFINFO of RES[1] */
      // The text names RES[0], RES[1] and both samplers, so the row needs them bound. The sampled
      // results pass through unchanged bits to a raw UAV, which is why the expected floats are
      // compared as words. Each SAMPLE_L takes its level from IMM[2].z, which is 0.
      rows.push_back({"TextureLoadsPointAndLinearSamplesAndBufferLoads",
                      Header(1, "DCL UAV[0], RAW\nDCL RES[0], TYPED, 2D, FLOAT\nDCL SAMP[0]\n"
                                "DCL SAMP[1]\nDCL RES[1], TYPED, BUFFER, UINT\nDCL TEMP[0]\n") +
                         "IMM INT32 {0, 16, 32, 48}\nIMM INT32 {1, 0, 0, 5}\n"
                         "IMM FLT32 {0.8, 0.7, 0, 0.5}\nIMM INT32 {64, 0, 0, 0}\n"
                         "0: LOAD TEMP[0], IMM[1].xyzz, RES[0]\n"
                         "1: STORE_RAW UAV[0].xyzw, IMM[0].xxxx, TEMP[0]\n"
                         "2: SAMPLE_L TEMP[0], IMM[2].xyyy, RES[0], SAMP[0], IMM[2].zzzz\n"
                         "3: STORE_RAW UAV[0].xyzw, IMM[0].yyyy, TEMP[0]\n"
                         "4: LOAD TEMP[0], IMM[1].wwww, RES[1].xxxx\n"
                         "5: STORE_RAW UAV[0].xyzw, IMM[0].zzzz, TEMP[0]\n"
                         "6: SAMPLE_L TEMP[0], IMM[2].wwww, RES[0], SAMP[1], IMM[2].zzzz\n"
                         "7: STORE_RAW UAV[0].xyzw, IMM[0].wwww, TEMP[0]\n"
                         "8: BUFINFO TEMP[0].x, RES[1].xxxx\n"
                         "9: STORE_RAW UAV[0].x, IMM[3].xxxx, TEMP[0]\n10: RET\n",
                      {{kComputeRaw, std::vector<uint32_t>(17, 0), want}},
                      kComputeNeedsResources});
   }

   {
      /*
       * Subroutines: CAL and CALLC_Z call, CALLC_NZ of zero does not, RETC
       * returns from the subroutine only; CONTC skips the even counts.
       */
      const char *const decls = "DCL UAV[0], RAW\nDCL TEMP[0..2]\nIMM INT32 {0, 0, 0, 0}\n";
      // The first subroutine adds 1 and leaves at RETC_NZ, so its addition of 5 is not reached;
      // the second, called once through CALLC_Z, adds 5. The total is 6. If RETC ended the whole
      // program, the store would not run and 0xdeadbeef would remain; if CALLC_NZ called on zero,
      // the total would be 11.
      rows.push_back({"SubroutinesCalledAndReturnedFromOnConditions",
                      Header(1, decls) +
                         "IMM INT32 {0, 1, 5, 0}\n0: MOV TEMP[0], IMM[0]\n1: CAL :6\n"
                         "2: CALLC_Z IMM[1].x :11\n3: CALLC_NZ IMM[1].x :11\n"
                         "4: STORE_RAW UAV[0].x, IMM[0].x, TEMP[0]\n5: RET\n"
                         "6: BGNSUB IMM[0].x\n7: UADD TEMP[0].x, TEMP[0].x, IMM[1].y\n"
                         "8: RETC_NZ IMM[1].y\n9: UADD TEMP[0].x, TEMP[0].x, IMM[1].z\n"
                         "10: ENDSUB\n11: BGNSUB IMM[0].x\n"
                         "12: UADD TEMP[0].x, TEMP[0].x, IMM[1].z\n13: ENDSUB\n14: END\n",
                      {{kComputeRaw, {0xdeadbeef}, {1 + 5}}}});
      // The counter is raised before the test, so the body sees 1 to 6 and skipping cannot stall
      // the loop. AND with 1 gives 0 for even counts, CONTC_Z skips them, and 1 + 3 + 5 = 9 is
      // left. At 6 the next pass breaks.
      rows.push_back({"ConditionalContinueSkipsTheRestOfTheLoop",
                      Header(1, decls) +
                         "IMM INT32 {1, 6, 0, 0}\n0: MOV TEMP[0], IMM[0]\n1: MOV TEMP[1], IMM[0]\n"
                         "2: BGNLOOP\n3: ISGE TEMP[2].x, TEMP[1].x, IMM[1].y\n"
                         "4: BREAKC_NZ TEMP[2].x\n5: UADD TEMP[1].x, TEMP[1].x, IMM[1].x\n"
                         "6: AND TEMP[2].x, TEMP[1].x, IMM[1].x\n7: CONTC_Z TEMP[2].x\n"
                         "8: UADD TEMP[0].x, TEMP[0].x, TEMP[1].x\n9: ENDLOOP\n"
                         "10: STORE_RAW UAV[0].x, IMM[0].x, TEMP[0]\n11: RET\n",
                      {{kComputeRaw, {0xdeadbeef}, {1 + 3 + 5}}}});
   }

   {
      /* SAMPLE_INFO of a view that is not multisampled counts one sample. */
      rows.push_back({"SampleCountOfASingleSampledView",
                      Header(1, "DCL UAV[0], RAW\nDCL RES[0], TYPED, 2D, FLOAT\nDCL SAMP[0]\n"
                                "DCL SAMP[1]\nDCL RES[1], TYPED, BUFFER, UINT\nDCL TEMP[0]\n") +
                         "IMM INT32 {0, 0, 0, 0}\n0: MOV TEMP[0], IMM[0]\n"
                         "1: SAMPLE_INFO TEMP[0].x, RES[0]\n"
                         "2: STORE_RAW UAV[0].x, IMM[0].x, TEMP[0]\n3: RET\n",
                      {{kComputeRaw, {0xdeadbeef}, {1}}},
                      kComputeNeedsResources});
   }

   {
      /*
       * Relative indices: an indexable temporary written and read at a
       * computed element, an immediate array read at one, and a temporary
       * named by another's value.
       */
      rows.push_back({"RelativeIndicesIntoTemporariesAndImmediateArrays",
                      Header(1, "DCL UAV[0], RAW\nDCL TEMP[0..3]\nDCL TEMPX[0][4]\n") +
                         "IMM INT32 {0, 0, 0, 0}\nIMM INT32 {1, 2, 3, 0}\n"
                         "IMM ARRAY32 { {10, 20, 30, 40} {50, 60, 70, 80} }\n"
                         "0: MOV TEMP[1], IMM[1]\n"
                         "1: MOV TEMPX[0][TEMP[1].x+1], IMMX[TEMP[1].x]\n"
                         "2: MOV TEMP[TEMP[1].y], TEMPX[0][2]\n"
                         "3: MOV TEMP[0], TEMPX[0][TEMP[1].z-1]\n"
                         "4: UADD TEMP[0].x, TEMP[0].x, TEMP[2].y\n"
                         "5: STORE_RAW UAV[0].xyzw, IMM[0].x, TEMP[0]\n6: RET\n",
                      {{kComputeRaw, {0, 0, 0, 0}, {50 + 60, 60, 70, 80}}}});
   }

   {
      /*
       * Texel offsets, clamped at the edge: GATHER4_PO's from a register and
       * GATHER4's written on the instruction move the footprint at the centre
       * one texel left (onto column 0 twice); LOAD and point SAMPLE_L move
       * from texel (0, 0) to (1, 0) and (1, 1).
       */
      const float *t = &kComputeTexels[0][0];
      // Texel indices in the order a gather returns them: (0, 1), (1, 1), (1, 0), (0, 0). Moved
      // one texel left and clamped, both columns read column 0, so the lower row's index 2 comes
      // twice and then the upper row's index 0 twice.
      const int column0[4] = {2, 2, 0, 0};
      std::vector<uint32_t> want(16, 0);
      for (int k = 0; k < 4; k++) {
         // Red, chosen by the .xxxx on the sampler operand: -1, -1, 0.25, 0.25.
         want[k] = F(t[column0[k] * 4 + 0]);
         // LOAD starts at texel (0, 0) and its offset (1, 0, 0) leads to texel index 1.
         want[4 + k] = F(t[1 * 4 + k]);
         // The sample at (0.25, 0.25) hits texel (0, 0), and the offset (1, 1, 0) moves it to
         // index 3.
         want[8 + k] = F(t[3 * 4 + k]);
         // The same footprint read through .wwww, so alpha: -4, -4, 1, 1.
         want[12 + k] = F(t[column0[k] * 4 + 3]);
      }
      rows.push_back({"TexelOffsetsMoveGathersLoadsAndSamples",
                      Header(1, "DCL UAV[0], RAW\nDCL RES[0], TYPED, 2D, FLOAT\nDCL SAMP[0]\n"
                                "DCL SAMP[1]\nDCL RES[1], TYPED, BUFFER, UINT\nDCL TEMP[0]\n") +
                         "IMM INT32 {0, 16, 32, 48}\nIMM FLT32 {0.5, 0.5, 0, 0}\n"
                         "IMM INT32 {-1, 0, 0, 0}\nIMM INT32 {0, 0, 0, 0}\n"
                         "IMM FLT32 {0.25, 0.25, 0, 0}\n"
                         "0: GATHER4_PO TEMP[0], IMM[1].xyyy, IMM[2], RES[0], SAMP[0].xxxx\n"
                         "1: STORE_RAW UAV[0].xyzw, IMM[0].xxxx, TEMP[0]\n"
                         "2: LOAD TEMP[0], IMM[3], RES[0], (1,0,0)\n"
                         "3: STORE_RAW UAV[0].xyzw, IMM[0].yyyy, TEMP[0]\n"
                         "4: SAMPLE_L TEMP[0], IMM[4].xyyy, RES[0], SAMP[0], IMM[4].zzzz, (1,1,0)\n"
                         "5: STORE_RAW UAV[0].xyzw, IMM[0].zzzz, TEMP[0]\n"
                         "6: GATHER4 TEMP[0], IMM[1].xyyy, RES[0], SAMP[0].wwww, (-1,0,0)\n"
                         "7: STORE_RAW UAV[0].xyzw, IMM[0].wwww, TEMP[0]\n8: RET\n",
                      {{kComputeRaw, std::vector<uint32_t>(16, 0), want}},
                      kComputeNeedsResources});
   }

   {
      /*
       * Every other atomic on raw words, one thread: the plain forms change
       * their word (CMP_STORE where it holds the compare value, IMAX signed,
       * UMIN unsigned); the IMM_ forms also return the old word.
       */
      const uint32_t m1 = 0xffffffffu;
      // UAV[0] is changed word by word and UAV[1] collects the nine old values. CMP_STORE finds
      // its 5 and writes 9, but CMP_EXCH finds 4 where it compares with 5, so word 9 stays and 4
      // is still returned. -1 is used as both a signed and an unsigned operand: IMAX raises -3 to
      // it, while UMIN sees the largest value and leaves 7. The last UMIN turns 0xfffffffe into 3.
      rows.push_back(
         {"RemainingAtomicsChangeTheirWordAndReturnTheOldOne",
          Header(1, "DCL UAV[0], RAW\nDCL UAV[1], RAW\nDCL TEMP[0]\n") +
             "IMM UINT32 {0, 4, 8, 12}\nIMM UINT32 {16, 20, 24, 28}\n"
             "IMM UINT32 {32, 36, 40, 44}\nIMM UINT32 {65280, 255, 5, 9}\n"
             "IMM INT32 {-1, 2, -7, 3}\nIMM UINT32 {48, 52, 0, 0}\n"
             "0: ATOMIC_AND UAV[0], IMM[0].xxxx, IMM[3].xxxx\n"
             "1: ATOMIC_XOR UAV[0], IMM[0].yyyy, IMM[3].yyyy\n"
             "2: ATOMIC_CMP_STORE UAV[0], IMM[0].zzzz, IMM[3].zzzz, IMM[3].wwww\n"
             "3: ATOMIC_IMAX UAV[0], IMM[0].wwww, IMM[4].xxxx\n"
             "4: ATOMIC_UMIN UAV[0], IMM[1].xxxx, IMM[4].xxxx\n"
             "5: IMM_ATOMIC_AND TEMP[0].x, UAV[0], IMM[1].yyyy, IMM[3].xxxx\n"
             "6: IMM_ATOMIC_OR TEMP[0].y, UAV[0], IMM[1].zzzz, IMM[3].yyyy\n"
             "7: IMM_ATOMIC_XOR TEMP[0].z, UAV[0], IMM[1].wwww, IMM[3].yyyy\n"
             "8: IMM_ATOMIC_EXCH TEMP[0].w, UAV[0], IMM[2].xxxx, IMM[3].wwww\n"
             "9: STORE_RAW UAV[1].xyzw, IMM[0].xxxx, TEMP[0]\n"
             "10: IMM_ATOMIC_CMP_EXCH TEMP[0].x, UAV[0], IMM[2].yyyy, IMM[3].zzzz, IMM[3].wwww\n"
             "11: IMM_ATOMIC_IMAX TEMP[0].y, UAV[0], IMM[2].zzzz, IMM[4].yyyy\n"
             "12: IMM_ATOMIC_IMIN TEMP[0].z, UAV[0], IMM[2].wwww, IMM[4].zzzz\n"
             "13: IMM_ATOMIC_UMAX TEMP[0].w, UAV[0], IMM[5].xxxx, IMM[4].xxxx\n"
             "14: STORE_RAW UAV[1].xyzw, IMM[1].xxxx, TEMP[0]\n"
             "15: IMM_ATOMIC_UMIN TEMP[0].x, UAV[0], IMM[5].yyyy, IMM[4].wwww\n"
             "16: STORE_RAW UAV[1].x, IMM[2].xxxx, TEMP[0]\n17: RET\n",
          {{kComputeRaw,
            {0xF0F0, 0x0FF0, 5, (uint32_t)-3, 7, 0xFFFF, 0x1000, 0xF, 3, 4, (uint32_t)-5, 1, 2,
             0xfffffffeu},
            {0xF000, 0x0F0F, 9, m1, 7, 0xFF00, 0x10FF, 0xF0, 9, 4, 2, (uint32_t)-7, m1, 3}},
           {kComputeRaw, std::vector<uint32_t>(12, 0),
            {0xFFFF, 0x1000, 0xF, 3, 4, (uint32_t)-5, 1, 2, 0xfffffffeu, 0, 0, 0}}}});
   }

   {
      /*
       * GATHER4 returns the channel its sampler operand selects of the four
       * texels around the centre, in the order (0, 1), (1, 1), (1, 0),
       * (0, 0); RESINFO gives width, height and level count as integers;
       * SAMPLE_D with zero gradients samples level 0 (point, near (1, 1)).
       */
      const float *t = &kComputeTexels[0][0];
      // The gather order written as texel indices, y * 2 + x: 2, 3, 1, 0.
      const int order[4] = {2, 3, 1, 0};
      // Fifteen words and not sixteen: the RESINFO store writes only xyz at byte 32, so the last
      // store starts at byte 44, which is word 11.
      std::vector<uint32_t> want(15, 0);
      for (int k = 0; k < 4; k++) {
         // Red of the four texels, in gather order -1, 10, 2, 0.25; the next line takes green from
         // the same texels.
         want[k] = F(t[order[k] * 4 + 0]);
         want[4 + k] = F(t[order[k] * 4 + 1]);
         want[11 + k] = F(t[3 * 4 + k]);
      }
      // Width and height of the 2 x 2 texture, followed by its single level.
      want[8] = 2;
      want[9] = 2;
      want[10] = 1;
      // RESINFO leaves the level count in w, so the program moves it into z before storing three
      // words. SAMPLE_D takes both gradients from IMM[1].zzzz, which are zero.
      rows.push_back({"GatherResourceInfoAndSampleWithGradients",
                      Header(1, "DCL UAV[0], RAW\nDCL RES[0], TYPED, 2D, FLOAT\nDCL SAMP[0]\n"
                                "DCL SAMP[1]\nDCL RES[1], TYPED, BUFFER, UINT\nDCL TEMP[0]\n") +
                         "IMM INT32 {0, 16, 32, 44}\nIMM FLT32 {0.5, 0.5, 0, 0}\n"
                         "IMM FLT32 {0.8, 0.7, 0, 0}\n"
                         "0: GATHER4 TEMP[0], IMM[1].xyyy, RES[0], SAMP[0].xxxx\n"
                         "1: STORE_RAW UAV[0].xyzw, IMM[0].xxxx, TEMP[0]\n"
                         "2: GATHER4 TEMP[0], IMM[1].xyyy, RES[0], SAMP[0].yyyy\n"
                         "3: STORE_RAW UAV[0].xyzw, IMM[0].yyyy, TEMP[0]\n"
                         "4: RESINFO TEMP[0], IMM[0].xxxx, RES[0]\n"
                         "5: MOV TEMP[0].z, TEMP[0].wwww\n"
                         "6: STORE_RAW UAV[0].xyz, IMM[0].zzzz, TEMP[0]\n"
                         "7: SAMPLE_D TEMP[0], IMM[2].xyyy, RES[0], SAMP[0], IMM[1].zzzz, "
                         "IMM[1].zzzz\n"
                         "8: STORE_RAW UAV[0].xyzw, IMM[0].wwww, TEMP[0]\n9: RET\n",
                      {{kComputeRaw, std::vector<uint32_t>(15, 0), want}},
                      kComputeNeedsResources});
   }

   {
      /*
       * A structured access is out of bounds when its byte offset is not
       * below the stride, inside the buffer or not: with stride 8 the
       * stores at offsets 8 and 12 of element 0 are dropped (not written
       * into element 1), the load there reads 0 and the atomic changes
       * nothing and returns 0; offset 4 reads word 1.
       */
      const std::vector<uint32_t> words = {10, 11, 12, 13, 14, 15};
      // If the offset were only checked against the whole buffer, the first store would put 171
      // into word 2 and the atomic would return something other than 0. The atomic's address holds
      // the element in x and the byte offset in y, here 0 and 8. The fourth reported word is a
      // plain 1, and since UAV[1] starts as 0xDEAD, the zeros in it must really have been stored.
      rows.push_back({"StructuredOffsetPastTheStrideIsOutOfBounds",
                      Header(1, "DCL UAV[0], STRUCTURED, 8\nDCL UAV[1], RAW\nDCL TEMP[0]\n") +
                         "IMM UINT32 {0, 8, 4, 12}\nIMM UINT32 {171, 256, 1, 0}\n"
                         "0: STORE_STRUCTURED UAV[0].x, IMM[0].xxxx, IMM[0].yyyy, IMM[1].xxxx\n"
                         "1: STORE_STRUCTURED UAV[0].x, IMM[0].xxxx, IMM[0].wwww, IMM[1].xxxx\n"
                         "2: LD_STRUCTURED TEMP[0].x, IMM[0].xxxx, IMM[0].yyyy, UAV[0].xxxx\n"
                         "3: IMM_ATOMIC_IADD TEMP[0].y, UAV[0], IMM[0].xyyy, IMM[1].yyyy\n"
                         "4: LD_STRUCTURED TEMP[0].z, IMM[0].xxxx, IMM[0].zzzz, UAV[0].xxxx\n"
                         "5: MOV TEMP[0].w, IMM[1].zzzz\n"
                         "6: STORE_RAW UAV[1].xyzw, IMM[0].xxxx, TEMP[0]\n7: RET\n",
                      {{kComputeStructured, words, words},
                       {kComputeRaw, std::vector<uint32_t>(4, 0xDEAD), {0, 0, 11, 1}}}});
   }

   {
      /*
       * SAMPLE_B outside a pixel shader, where no derivatives exist: the
       * level is the bias (the texture has one), point near texel (1, 1)
       * with bias 0, linear at the centre with bias 3.
       */
      const float *t = &kComputeTexels[0][0];
      // Two stores of four words: the point sample and then the linear one.
      std::vector<uint32_t> want(8, 0);
      for (int c = 0; c < 4; c++) {
         want[c] = F(t[3 * 4 + c]);
         // The bias of 3 lies past the only level, so the sample still comes from level 0 and is
         // the plain average of the four texels, 2.8125 for red.
         want[4 + c] = F(((t[c] + t[4 + c]) * 0.5f + (t[8 + c] + t[12 + c]) * 0.5f) * 0.5f);
      }
      // The biases come from IMM[1].z, which is 0, and IMM[2].x, which is 3. Both samples use the
      // same texture with different samplers.
      rows.push_back({"SampleWithBiasOutsideAPixelShaderSamplesAtTheBias",
                      Header(1, "DCL UAV[0], RAW\nDCL RES[0], TYPED, 2D, FLOAT\nDCL SAMP[0]\n"
                                "DCL SAMP[1]\nDCL RES[1], TYPED, BUFFER, UINT\nDCL TEMP[0]\n") +
                         "IMM INT32 {0, 16, 0, 0}\nIMM FLT32 {0.8, 0.7, 0, 0.5}\n"
                         "IMM FLT32 {3, 0, 0, 0}\n"
                         "0: SAMPLE_B TEMP[0], IMM[1].xyyy, RES[0], SAMP[0], IMM[1].zzzz\n"
                         "1: STORE_RAW UAV[0].xyzw, IMM[0].xxxx, TEMP[0]\n"
                         "2: SAMPLE_B TEMP[0], IMM[1].wwww, RES[0], SAMP[1], IMM[2].xxxx\n"
                         "3: STORE_RAW UAV[0].xyzw, IMM[0].yyyy, TEMP[0]\n4: RET\n",
                      {{kComputeRaw, std::vector<uint32_t>(8, 0), want}},
                      kComputeNeedsResources});
   }

   {
      /*
       * A 2 x 2 group reading the whole thread id in one move: thread (x, y)
       * stores x, y and z at element y * 2 + x; the fourth word stays.
       */
      std::vector<uint32_t> want(16, 0xABABABABu);
      // Threads are numbered row by row, and each owns four words: thread (1, 1) is number 3 and
      // writes from word 12.
      for (uint32_t y = 0; y < 2; y++) {
         for (uint32_t x = 0; x < 2; x++) {
            want[(y * 2 + x) * 4 + 0] = x;
            want[(y * 2 + x) * 4 + 1] = y;
            // z is 0 in a group one deep, but it has to be written: the word starts as the filler
            // and must not keep it.
            want[(y * 2 + x) * 4 + 2] = 0;
         }
      }
      // The heading is written out because Header fixes the second and third group sizes at 1. The
      // address is ((y << 1) + x) << 4, so each thread has 16 bytes; the store mask xyz leaves the
      // last word of each group of four as it was.
      rows.push_back({"WholeThreadIdReadWithoutSwizzle",
                      std::string("COMP\nPROPERTY THREAD_GROUP_COUNT 2, 2, 1\n") +
                         "DCL INPUT_THREAD_ID[0]\nDCL UAV[0], RAW\nDCL TEMP[0..1]\n"
                         "IMM INT32 {1, 4, 0, 0}\n"
                         "0: MOV TEMP[0], INPUT_THREAD_ID[0]\n"
                         "1: SHL TEMP[1].x, TEMP[0].yyyy, IMM[0].xxxx\n"
                         "2: UADD TEMP[1].x, TEMP[1].xxxx, TEMP[0].xxxx\n"
                         "3: SHL TEMP[1].x, TEMP[1].xxxx, IMM[0].yyyy\n"
                         "4: STORE_RAW UAV[0].xyz, TEMP[1].xxxx, TEMP[0]\n5: RET\n",
                      {{kComputeRaw, std::vector<uint32_t>(16, 0xABABABABu), want}}});
   }
   {
      /*
       * Atomics on shared memory, raw and structured, by 64 threads, then
       * one thread's returning forms: GLSL has no signed minimum or maximum
       * of the uint words shared memory holds, nor of a UINT image, so
       * those run as compare-and-swap loops. Structured atomics take the
       * structure index and byte offset from the address's x and y.
       */
      const uint32_t m20 = (uint32_t)-20;
      // Thread 0 seeds the shared words, and the first barrier keeps the others from starting
      // earlier. After all 64 threads have run their atomics, a second barrier lets thread 0 read
      // settled values. Raw word 0 adds up to 2016, and id - 20 spans -20 to 43 for the signed
      // extremes. Structure 0 counts 64 threads, so the compare with 64 succeeds and leaves 77;
      // structure 1 holds the largest id, 63, until UMIN makes it 1. Word 3, seeded with -5, stays
      // at IMAX with -9 and drops to -9 at IMIN, so both return -5.
      rows.push_back(
         {"SharedMemoryAtomicsAndSignedExtremesOfUintWords",
          Header(64, "DCL INPUT_THREAD_ID[0].x\nDCL UAV[0], RAW\nDCL UAV[1], RAW\n"
                     "DCL UAV[2], TYPED, BUFFER, UINT\nDCL TEMP[0..2]\n"
                     "DCL THREAD_GROUP_SHARED_MEMORY[0], 16\n"
                     "DCL THREAD_GROUP_SHARED_MEMORY[1], 8, 2\n") +
             "IMM INT32 {0, 4, 8, 12}\nIMM INT32 {2147483647, -100, -5, 20}\n"
             "IMM INT32 {1, 4, 0, 4}\nIMM INT32 {-9, 1, 64, 77}\nIMM INT32 {16, 0, 0, 0}\n"
             "0: MOV TEMP[0].x, INPUT_THREAD_ID[0].xxxx\n"
             "1: USEQ TEMP[0].y, TEMP[0].xxxx, IMM[0].xxxx\n"
             "2: UIF_NZ TEMP[0].y\n"
             "3: MOV TEMP[1].x, IMM[0].xxxx\n"
             "4: MOV TEMP[1].yzw, IMM[1].xxyz\n"
             "5: STORE_RAW THREAD_GROUP_SHARED_MEMORY[0].xyzw, IMM[0].xxxx, TEMP[1]\n"
             "6: STORE_STRUCTURED THREAD_GROUP_SHARED_MEMORY[1].xy, IMM[0].xxxx, IMM[0].xxxx, "
             "IMM[0].xxxx\n"
             "7: STORE_STRUCTURED THREAD_GROUP_SHARED_MEMORY[1].xy, IMM[3].yyyy, IMM[0].xxxx, "
             "IMM[0].xxxx\n"
             "8: ENDIF\n"
             "9: SYNC_G_T\n"
             "10: ATOMIC_IADD THREAD_GROUP_SHARED_MEMORY[0], IMM[0].xxxx, TEMP[0].xxxx\n"
             "11: INEG TEMP[0].z, IMM[1].wwww\n"
             "12: UADD TEMP[0].z, TEMP[0].zzzz, TEMP[0].xxxx\n"
             "13: ATOMIC_IMIN THREAD_GROUP_SHARED_MEMORY[0], IMM[0].yyyy, TEMP[0].zzzz\n"
             "14: ATOMIC_IMAX THREAD_GROUP_SHARED_MEMORY[0], IMM[0].zzzz, TEMP[0].zzzz\n"
             "15: ATOMIC_UMAX THREAD_GROUP_SHARED_MEMORY[1], IMM[2].xyyy, TEMP[0].xxxx\n"
             "16: ATOMIC_IADD THREAD_GROUP_SHARED_MEMORY[1], IMM[2].zwww, IMM[3].yyyy\n"
             "17: ATOMIC_IMAX UAV[2], IMM[0].xxxx, TEMP[0].zzzz\n"
             "18: ATOMIC_IMIN UAV[2], IMM[3].yyyy, TEMP[0].zzzz\n"
             "19: SYNC_G_T\n"
             "20: UIF_NZ TEMP[0].y\n"
             "21: IMM_ATOMIC_IMAX TEMP[1].x, THREAD_GROUP_SHARED_MEMORY[0], IMM[0].wwww, "
             "IMM[3].xxxx\n"
             "22: IMM_ATOMIC_IMIN TEMP[1].y, THREAD_GROUP_SHARED_MEMORY[0], IMM[0].wwww, "
             "IMM[3].xxxx\n"
             "23: IMM_ATOMIC_CMP_EXCH TEMP[1].z, THREAD_GROUP_SHARED_MEMORY[1], IMM[2].zwww, "
             "IMM[3].zzzz, IMM[3].wwww\n"
             "24: IMM_ATOMIC_UMIN TEMP[1].w, THREAD_GROUP_SHARED_MEMORY[1], IMM[2].xyyy, "
             "IMM[3].yyyy\n"
             "25: STORE_RAW UAV[1].xyzw, IMM[0].xxxx, TEMP[1]\n"
             "26: LD_RAW TEMP[2], IMM[0].xxxx, THREAD_GROUP_SHARED_MEMORY[0].xyzw\n"
             "27: STORE_RAW UAV[0].xyzw, IMM[0].xxxx, TEMP[2]\n"
             "28: LD_STRUCTURED TEMP[2].xy, IMM[0].xxxx, IMM[0].xxxx, "
             "THREAD_GROUP_SHARED_MEMORY[1].xyxx\n"
             "29: LD_STRUCTURED TEMP[2].zw, IMM[3].yyyy, IMM[0].xxxx, "
             "THREAD_GROUP_SHARED_MEMORY[1].xxxy\n"
             "30: STORE_RAW UAV[0].xyzw, IMM[4].xxxx, TEMP[2]\n"
             "31: ENDIF\n32: RET\n",
          {{kComputeRaw,
            std::vector<uint32_t>(8, 0xABABABABu),
            {2016, m20, 43, (uint32_t)-9, 0, 77, 0, 1}},
           {kComputeRaw, std::vector<uint32_t>(4, 0), {(uint32_t)-5, (uint32_t)-5, 64, 63}},
           {kComputeTypedUint, {5, 5}, {43, m20}}}});
   }
   {
      /*
       * BUFINFO of buffer UAVs: a raw view gives its size in bytes, a
       * structured view its element count (words x 4 / stride), a typed
       * view its element count.
       */
      rows.push_back(
         {"BufferInfoOfRawStructuredAndTypedUAVs",
          Header(1, "DCL UAV[0], RAW\nDCL UAV[1], STRUCTURED, 8\n"
                    "DCL UAV[2], TYPED, BUFFER, UINT\nDCL TEMP[0]\n") +
             "IMM INT32 {0, 4, 8, 12}\n"
             "0: BUFINFO TEMP[0].x, UAV[0].xxxx\n"
             "1: BUFINFO TEMP[0].y, UAV[1].xxxx\n"
             "2: BUFINFO TEMP[0].z, UAV[2].xxxx\n"
             "3: STORE_RAW UAV[0].xyz, IMM[0].xxxx, TEMP[0]\n4: RET\n",
          {{kComputeRaw,
            std::vector<uint32_t>(8, 0xABABABABu),
            {32, 3, 5, 0xABABABABu, 0xABABABABu, 0xABABABABu, 0xABABABABu, 0xABABABABu}},
           {kComputeStructured, std::vector<uint32_t>(6, 0), std::vector<uint32_t>(6, 0)},
           {kComputeTypedUint, std::vector<uint32_t>(5, 0), std::vector<uint32_t>(5, 0)}}});
   }
   return rows;
}

}  // namespace nvltest
