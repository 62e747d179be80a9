/*
 * The vertex shader translator: whole vs_1_0 to vs_3_0 streams translated
 * and printed, each program checked by the URGO checker and scanned as a
 * vertex program; and the streams it must refuse.
 */
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qel.h"
#include "qelMemEnvironment.h"
#include "sm3Fixtures.h"
#include "sm3VsFixtures.h"
#include "vsStreams.h"

namespace {

using namespace nvltest;

// Pairs a token stream with the exact program text it must produce. The row owns a copy of its
// words, so a stream built in a temporary builder outlives that builder.
struct PrintRow {
   const char *name;
   std::vector<uint32_t> words;
   // Carries what the translation depends on besides the stream. The same words can print
   // differently: PosAndT0 puts its texture coordinate in OUT[3] with the fixed layout and in
   // OUT[1] without it.
   VsSetup setup;
   // The whole expected print, declarations and immediates included, with two spaces of indent for
   // each open block. The order of instructions and the numbering of temporaries are therefore
   // part of the expectation, and a harmless looking change of either one alters the text.
   const char *text;
};

// With the fixed layout a vs_1_1 output has a set register, so texture coordinate 0 stays at 3
// even if nothing uses 1 and 2. Without it, outputs are packed. Rows that pass a plain VsSetup{}
// get the packed form too, as the GENERIC[0] at OUT[1] in the relative constants row shows.
VsSetup
Fixed(bool fixed = true)
{
   VsSetup s;
   s.fixed = fixed;
   return s;
}

// One bit stands for each clip plane, so 0x4 turns on plane 2 alone. The expected text writes that
// single plane to component x of the first clip distance and reads its equation from
// CONSTSCRATCH[0]: enabled planes are packed, and the plane number doesn't choose the component.
VsSetup
WithClip(uint32_t mask)
{
   VsSetup s;
   s.clipPlanes = mask;
   return s;
}

// Asks for a point size even if the shader writes none; the value then comes from
// CONSTSCRATCH[1].x and is clamped to the range in CONSTSCRATCH[0].xy. For a vs_1_1 stream in the
// fixed layout it lands in OUT[12]. Without that layout it takes the next register after those in
// use, OUT[1] when only position is there.
VsSetup
WithPointSize(bool fixed)
{
   VsSetup s;
   s.fixed = fixed;
   s.pointSize = true;
   return s;
}

// A set bit n means the draw feeds vn. 0xFFFB has every bit but bit 2 set, so a read of v2 turns
// into IMM[0].xxxy, which is (0, 0, 0, 1), and no input is declared for it.
VsSetup
WithInputMask(uint16_t mask)
{
   VsSetup s;
   s.inputMask = mask;
   return s;
}

/* vs_1_1: dcl_position v0; mov oPos, v0; mov oT0, v0 */
std::vector<uint32_t>
PosAndT0()
{
   // Two rows share this stream and differ only in layout. Both expect oT0 to be preset to (0, 0,
   // 0, 1) before the shader's own instructions, so components a shader leaves out still have a
   // value. The vs_3_0 rows have no such preset.
   return VsStream(1, 1)
      .Dcl(0, 0, Dst(kV, 0))
      .Op(1, {Dst(kRast, 0), Src(kV, 0)})
      .Op(1, {Dst(kO, 0), Src(kV, 0)})
      .End();
}

// In each row IMM[0] starts with 0 and 1, and other values fill its free components. For example,
// a def of (0.5, 0, 0, 1) adds only 0.5, in z, and is then read as IMM[0].zxxy. The rcp, rsq and
// log rows also show the guard for a zero source: EQ compares it with 0, and MOVC picks the
// largest float for rcp and rsq and the most negative one for log instead of the computed result.
std::vector<PrintRow>
PrintRows()
{
   // A relative constant read can reach any register, so the row with one declares CONST[0..255]
   // and keeps its def as CONST[7]. The def precedes the read in that stream, so the choice
   // depends on later instructions. Loops cap their count at 255 and count it down; with defi (2,
   // 0, 1, 0), aL runs 0, 1, and a write to o1 plus aL reaches x0[1] and x0[2]. A predicate
   // swizzle of x, x, y on xyz groups the writes: xy under p0.x, z under p0.y.
   return {
      {"fixed layout puts position at 0 and texcoord 0 at 3", PosAndT0(), Fixed(),
       "DCL IN[0], GENERIC[0]\n"
       "DCL OUT[0], POSITION\n"
       "DCL OUT[3], GENERIC[0]\n"
       "IMM FLT32 {0, 1, 0, 0}\n"
       "MOV OUT[3], IMM[0].xxxy\n"
       "MOV OUT[0], IN[0]\n"
       "MOV OUT[3], IN[0]\n"
       "END\n"},
      {"without the fixed layout outputs follow declaration order", PosAndT0(), Fixed(false),
       "DCL IN[0], GENERIC[0]\n"
       "DCL OUT[0], POSITION\n"
       "DCL OUT[1], GENERIC[0]\n"
       "IMM FLT32 {0, 1, 0, 0}\n"
       "MOV OUT[1], IMM[0].xxxy\n"
       "MOV OUT[0], IN[0]\n"
       "MOV OUT[1], IN[0]\n"
       "END\n"},
      {"vs_3_0 position declared at o4 takes register 4",
       VsStream(3, 0)
          .Dcl(0, 0, Dst(kV, 0))
          .Dcl(5, 0, Dst(kO, 2))
          .Dcl(0, 0, Dst(kO, 4))
          .Op(1, {Dst(kO, 4), Src(kV, 0)})
          .Op(1, {Dst(kO, 2), Src(kV, 0)})
          .End(),
       Fixed(),
       "DCL IN[0], GENERIC[0]\n"
       "DCL OUT[4], POSITION\n"
       "DCL OUT[2], GENERIC[0]\n"
       "IMM FLT32 {0, 1, 0, 0}\n"
       "MOV OUT[4], IN[0]\n"
       "MOV OUT[2], IN[0]\n"
       "END\n"},
      {"vs_3_0 without a position declaration puts it at 0",
       VsStream(3, 0).Dcl(5, 1, Dst(kO, 3)).Op(1, {Dst(kO, 3), Src(kC, 0)}).End(), Fixed(),
       "DCL OUT[0], POSITION\n"
       "DCL OUT[3], GENERIC[1]\n"
       "DCL CONST[0]\n"
       "IMM FLT32 {0, 1, 0, 0}\n"
       "MOV OUT[3], CONST[0]\n"
       "END\n"},
      {"point size asked for but never written is clamped from the render state",
       VsStream(1, 1).Op(1, {Dst(kRast, 0), Src(kC, 0)}).End(), WithPointSize(true),
       "DCL OUT[0], POSITION\n"
       "DCL OUT[12].x, PSIZE\n"
       "DCL TEMP[0]\n"
       "DCL CONST[0]\n"
       "DCL CONSTSCRATCH[0..1]\n"
       "IMM FLT32 {0, 1, 0, 0}\n"
       "MOV OUT[0], CONST[0]\n"
       "MOV TEMP[0].x, CONSTSCRATCH[1].xxxx\n"
       "MAX TEMP[0].x, TEMP[0].xxxx, CONSTSCRATCH[0].xxxx\n"
       "MIN OUT[12].x, TEMP[0].xxxx, CONSTSCRATCH[0].yyyy\n"
       "END\n"},
      {"clip plane 2 moves position through a temporary",
       VsStream(1, 1).Op(1, {Dst(kRast, 0), Src(kC, 0)}).End(), WithClip(0x4),
       "DCL OUT[0], POSITION\n"
       "DCL OUT[1].x, CLIP_DISTANCE\n"
       "DCL TEMP[0]\n"
       "DCL CONST[0]\n"
       "DCL CONSTSCRATCH[0]\n"
       "IMM FLT32 {0, 1, 0, 0}\n"
       "MOV TEMP[0], CONST[0]\n"
       "MOV OUT[0], TEMP[0]\n"
       "DP4 OUT[1].x, TEMP[0], CONSTSCRATCH[0]\n"
       "END\n"},
      {"relative constants declare the whole file and defs become constant state",
       VsStream(1, 1)
          .Def(7, 1.0f, 2.0f, 3.0f, 4.0f)
          .Op(1, {Dst(kA, 0, 0x1), Src(kC, 0, Swz(0, 0, 0, 0))})
          .Op(1, {Dst(kRast, 0), Src(kC, 5, kXYZW, 0, true)})
          .Op(2, {Dst(kR, 0), Src(kC, 7), Src(kC, 9)})
          .Op(1, {Dst(kO, 0), Src(kR, 0)})
          .End(),
       VsSetup{},
       "DCL OUT[0], POSITION\n"
       "DCL OUT[1], GENERIC[0]\n"
       "DCL TEMP[0..1]\n"
       "DCL CONST[0..255]\n"
       "IMM FLT32 {0, 1, 0, 0}\n"
       "MOV OUT[1], IMM[0].xxxy\n"
       "FLR TEMP[0].x, CONST[0].xxxx\n"
       "F2I TEMP[0].x, TEMP[0]\n"
       "MOV OUT[0], CONST[TEMP[0].x+5]\n"
       "ADD TEMP[1], CONST[7], CONST[9]\n"
       "MOV OUT[1], TEMP[1]\n"
       "END\n"},
      {"defs without relative reads become immediates and reads record constants",
       VsStream(2, 0)
          .Def(10, 0.5f, 0.0f, 0.0f, 1.0f)
          .Op(2, {Dst(kRast, 0), Src(kC, 10), Src(kC, 3, Swz(3, 2, 1, 0), 1)})
          .Op(5, {Dst(kR, 1), Src(kC, 3), Src(kC, 3)})
          .End(),
       VsSetup{},
       "DCL OUT[0], POSITION\n"
       "DCL TEMP[0]\n"
       "DCL CONST[3]\n"
       "IMM FLT32 {0, 1, 0.5, 0}\n"
       "ADD OUT[0], IMM[0].zxxy, -CONST[3].wzyx\n"
       "MUL TEMP[0], CONST[3], CONST[3]\n"
       "END\n"},
      {"mova in vs_2_0 rounds and c[a0.y+2] reads component y",
       VsStream(2, 0)
          .Op(46, {Dst(kA, 0, 0x3), Src(kC, 0)})
          .Op(1, {Dst(kRast, 0), Src(kC, 2, kXYZW, 0, true), Src(kA, 0, Swz(1, 1, 1, 1))})
          .End(),
       VsSetup{},
       "DCL OUT[0], POSITION\n"
       "DCL TEMP[0]\n"
       "DCL CONST[0..255]\n"
       "IMM FLT32 {0, 1, 0, 0}\n"
       "ROUND TEMP[0].xy, CONST[0]\n"
       "F2I TEMP[0].xy, TEMP[0]\n"
       "MOV OUT[0], CONST[TEMP[0].y+2]\n"
       "END\n"},
      {"slt into yz reads the clamped swizzle",
       VsStream(2, 0).Op(12, {Dst(kR, 0, 0x6), Src(kR, 1), Src(kR, 2)}).End(), VsSetup{},
       "DCL OUT[0], POSITION\n"
       "DCL TEMP[0..3]\n"
       "IMM FLT32 {0, 1, 0, 0}\n"
       "LT TEMP[3], TEMP[1], TEMP[2]\n"
       "AND TEMP[0].yz, TEMP[3].yyzy, IMM[0].yyyy\n"
       "END\n"},
      {"exp in vs_1_0 reads the fourth selector and pow reads the magnitude",
       VsStream(1, 0)
          .Op(14, {Dst(kR, 0), Src(kC, 1, Swz(3, 3, 3, 3))})
          .Op(32, {Dst(kR, 1), Src(kC, 0, Swz(0, 0, 0, 0), 1), Src(kC, 1, Swz(0, 0, 0, 0))})
          .End(),
       VsSetup{},
       "DCL OUT[0], POSITION\n"
       "DCL TEMP[0..1]\n"
       "DCL CONST[0..1]\n"
       "IMM FLT32 {0, 1, 0, 0}\n"
       "EX2 TEMP[0], CONST[1].wwww\n"
       "POW TEMP[1], |CONST[0].xxxx|, CONST[1].xxxx\n"
       "END\n"},
      {"m3x2 multiplies by rows c4 and c5",
       VsStream(1, 1).Dcl(0, 0, Dst(kV, 0)).Op(24, {Dst(kR, 0, 0x3), Src(kV, 0), Src(kC, 4)}).End(),
       VsSetup{},
       "DCL IN[0], GENERIC[0]\n"
       "DCL OUT[0], POSITION\n"
       "DCL TEMP[0]\n"
       "DCL CONST[4..5]\n"
       "IMM FLT32 {0, 1, 0, 0}\n"
       "DP3 TEMP[0].x, IN[0], CONST[4]\n"
       "DP3 TEMP[0].y, IN[0], CONST[5]\n"
       "END\n"},
      {"expp in vs_1_1 builds floor, fraction and power",
       VsStream(1, 1).Dcl(0, 0, Dst(kV, 0)).Op(78, {Dst(kR, 0), Src(kV, 0, Swz(0, 0, 0, 0))}).End(),
       VsSetup{},
       "DCL IN[0], GENERIC[0]\n"
       "DCL OUT[0], POSITION\n"
       "DCL TEMP[0..1]\n"
       "IMM FLT32 {0, 1, 0, 0}\n"
       "FLR TEMP[1].x, IN[0].xxxx\n"
       "EX2 TEMP[1].x, TEMP[1]\n"
       "FRC TEMP[1].y, IN[0].xxxx\n"
       "EX2 TEMP[1].z, IN[0].xxxx\n"
       "MOV TEMP[0].xyz, TEMP[1]\n"
       "MOV TEMP[0].w, IMM[0].yyyy\n"
       "END\n"},
      {"expp in vs_2_0 is one EX2",
       VsStream(2, 0).Dcl(0, 0, Dst(kV, 0)).Op(78, {Dst(kR, 0), Src(kV, 0)}).End(), VsSetup{},
       "DCL IN[0], GENERIC[0]\n"
       "DCL OUT[0], POSITION\n"
       "DCL TEMP[0]\n"
       "IMM FLT32 {0, 1, 0, 0}\n"
       "EX2 TEMP[0], IN[0]\n"
       "END\n"},
      {"logp in vs_1_1 splits exponent and mantissa and guards zero",
       VsStream(1, 1).Op(79, {Dst(kR, 0), Src(kC, 0, Swz(3, 3, 3, 3))}).End(), VsSetup{},
       "DCL OUT[0], POSITION\n"
       "DCL TEMP[0..1]\n"
       "DCL CONST[0]\n"
       "IMM FLT32 {0, 1, -3.40282347e+38, 0}\n"
       "LG2 TEMP[1], |CONST[0].wwww|\n"
       "EQ TEMP[1].w, |CONST[0].wwww|, IMM[0].xxxx\n"
       "FLR TEMP[1].x, TEMP[1].zzzz\n"
       "EX2 TEMP[1].y, -TEMP[1].xxxx\n"
       "MUL TEMP[1].y, |CONST[0].wwww|, TEMP[1].yyyy\n"
       "MOVC TEMP[0].xyz, TEMP[1].wwww, IMM[0].zxzy, TEMP[1]\n"
       "MOV TEMP[0].w, IMM[0].yyyy\n"
       "END\n"},
      {"logp in vs_2_0 is the shared log",
       VsStream(2, 0).Op(79, {Dst(kR, 0), Src(kC, 0)}).End(), VsSetup{},
       "DCL OUT[0], POSITION\n"
       "DCL TEMP[0..2]\n"
       "DCL CONST[0]\n"
       "IMM FLT32 {0, 1, -3.40282347e+38, 0}\n"
       "LG2 TEMP[1], |CONST[0]|\n"
       "EQ TEMP[2], |CONST[0]|, IMM[0].xxxx\n"
       "MOVC TEMP[0], TEMP[2], IMM[0].zzzz, TEMP[1]\n"
       "END\n"},
      {"lit", VsStream(2, 0).Op(16, {Dst(kR, 0), Src(kC, 0)}).End(), VsSetup{},
       "DCL OUT[0], POSITION\n"
       "DCL TEMP[0..1]\n"
       "DCL CONST[0]\n"
       "IMM FLT32 {0, 1, 0, 0}\n"
       "LG2 TEMP[1].x, CONST[0].yyyy\n"
       "MUL TEMP[1].x, TEMP[1].xxxx, CONST[0].wwww\n"
       "EX2 TEMP[1].x, TEMP[1].xxxx\n"
       "LT TEMP[1].yz, IMM[0].xxxx, CONST[0].xxyx\n"
       "AND TEMP[1].y, TEMP[1].zzzz, TEMP[1].yyyy\n"
       "AND TEMP[1].z, TEMP[1].xxxx, TEMP[1].yyyy\n"
       "MAX TEMP[1].y, CONST[0].xxxx, IMM[0].xxxx\n"
       "MOV TEMP[0].yz, TEMP[1]\n"
       "MOV TEMP[0].xw, IMM[0].yyyy\n"
       "END\n"},
      {"an input not fed by the draw reads (0, 0, 0, 1)",
       VsStream(2, 0).Dcl(0, 0, Dst(kV, 2)).Op(1, {Dst(kRast, 0), Src(kV, 2)}).End(),
       WithInputMask(0xFFFB),
       "DCL OUT[0], POSITION\n"
       "IMM FLT32 {0, 1, 0, 0}\n"
       "MOV OUT[0], IMM[0].xxxy\n"
       "END\n"},
      {"vs_3_0 psize output goes through a clamped temporary",
       VsStream(3, 0)
          .Dcl(0, 0, Dst(kO, 0))
          .Dcl(4, 0, Dst(kO, 7, 0x1))
          .Op(1, {Dst(kO, 0), Src(kC, 0)})
          .Op(1, {Dst(kO, 7, 0x1), Src(kC, 1)})
          .End(),
       Fixed(),
       "DCL OUT[0], POSITION\n"
       "DCL OUT[7].x, PSIZE\n"
       "DCL TEMP[0]\n"
       "DCL CONST[0..1]\n"
       "DCL CONSTSCRATCH[0]\n"
       "IMM FLT32 {0, 1, 0, 0}\n"
       "MOV OUT[0], CONST[0]\n"
       "MOV TEMP[0].x, CONST[1]\n"
       "MAX TEMP[0].x, TEMP[0].xxxx, CONSTSCRATCH[0].xxxx\n"
       "MIN OUT[7].x, TEMP[0].xxxx, CONSTSCRATCH[0].yyyy\n"
       "END\n"},
      {"the remaining instruction families reach their shared translators",
       VsStream(2, 1)
          .Dcl(0, 0, Dst(kV, 0))
          .Op(48, {Dst(kI, 0), 2, 0, 1, 0})
          .Op(47, {Dst(kB, 0), 1})
          .Op(3, {Dst(kR, 0), Src(kV, 0), Src(kC, 0)})
          .Op(6, {Dst(kR, 1, 0x1), Src(kC, 0, Swz(1, 1, 1, 1))})
          .Op(7, {Dst(kR, 1, 0x2), Src(kC, 0, Swz(2, 2, 2, 2))})
          .Op(15, {Dst(kR, 1, 0x4), Src(kC, 0, Swz(3, 3, 3, 3))})
          .Op(17, {Dst(kR, 2), Src(kR, 0), Src(kR, 1)})
          .Op(26, {Src(kLabel, 1), Src(kB, 0)})
          .Op(38, {Src(kI, 0)})
          .Op(45, {Src(kR, 0, Swz(0, 0, 0, 0)), Src(kC, 0, Swz(0, 0, 0, 0))}, 1u << 16)
          .Op(94, {Dst(kP, 0), Src(kR, 0), Src(kC, 1)}, 4u << 16)
          .Op(96, {Src(kP, 0, Swz(1, 1, 1, 1))})
          .Op(44, {})
          .Op(39, {})
          .Op(41, {Src(kR, 0, Swz(0, 0, 0, 0)), Src(kC, 0, Swz(1, 1, 1, 1))}, 4u << 16)
          .Op(33, {Dst(kR, 3, 0x7), Src(kR, 0), Src(kR, 1)})
          .Op(42, {})
          .Op(34, {Dst(kR, 4), Src(kR, 0), Src(kR, 5), Src(kR, 6)})
          .Op(43, {})
          .Op(35, {Dst(kR, 5), Src(kR, 0, kXYZW, 1)})
          .Op(36, {Dst(kR, 6, 0x7), Src(kR, 0)})
          .Op(37, {Dst(kR, 7, 0x3), Src(kR, 0, Swz(0, 0, 0, 0)), Src(kC, 1), Src(kC, 2)})
          .Op(1, {Dst(kRast, 0), Src(kR, 0)})
          .Op(28, {})
          .Op(30, {Src(kLabel, 1)})
          .Op(2, {Dst(kR, 0), Src(kR, 0), Src(kR, 0, kXYZW, 2)})
          .Op(28, {})
          .End(),
       VsSetup{},
       "DCL IN[0], GENERIC[0]\n"
       "DCL OUT[0], POSITION\n"
       "DCL TEMP[0..11]\n"
       "DCL CONST[0..2]\n"
       "IMM FLT32 {0, 1, 3.40282347e+38, -3.40282347e+38}\n"
       "IMM INT32 {2, 0, 1, 255}\n"
       "IMM BOOL {true, false, false, false}\n"
       "IMM INT32 {-1, 0, 0, 0}\n"
       "IMM FLT32 {-0.5, 0, 0, 0}\n"
       "ADD TEMP[0], IN[0], -CONST[0]\n"
       "RCP TEMP[2].x, CONST[0].yyyy\n"
       "EQ TEMP[3].x, CONST[0].yyyy, IMM[0].xxxx\n"
       "MOVC TEMP[1].x, TEMP[3], IMM[0].zzzz, TEMP[2]\n"
       "RSQ TEMP[2], |CONST[0].zzzz|\n"
       "EQ TEMP[3], |CONST[0].zzzz|, IMM[0].xxxx\n"
       "MOVC TEMP[1].y, TEMP[3], IMM[0].zzzz, TEMP[2]\n"
       "LG2 TEMP[2], |CONST[0].wwww|\n"
       "EQ TEMP[3], |CONST[0].wwww|, IMM[0].xxxx\n"
       "MOVC TEMP[1].z, TEMP[3], IMM[0].wwww, TEMP[2]\n"
       "MUL TEMP[3].y, TEMP[0].yyyy, TEMP[1].yyyy\n"
       "MOV TEMP[3].z, TEMP[0].zzzz\n"
       "MOV TEMP[3].w, TEMP[1].wwww\n"
       "MOV TEMP[2].yzw, TEMP[3]\n"
       "MOV TEMP[2].x, IMM[0].yyyy\n"
       "IF IMM[2].xxxx\n"
       "  CAL :49\n"
       "ENDIF\n"
       "MOV TEMP[4].x, IMM[1].xyzy\n"
       "UMIN TEMP[4].x, TEMP[4], IMM[1].wwww\n"
       "BGNLOOP\n"
       "  UIF_Z TEMP[4].xxxx\n"
       "    BRK\n"
       "  ENDIF\n"
       "  UADD TEMP[4].x, TEMP[4], IMM[3].xxxx\n"
       "  LT TEMP[5], CONST[0].xxxx, TEMP[0].xxxx\n"
       "  UIF_NZ TEMP[5].xxxx\n"
       "    BRK\n"
       "  ENDIF\n"
       "  LT TEMP[5], TEMP[0], CONST[1]\n"
       "  UIF_NZ TEMP[5].yyyy\n"
       "    BRK\n"
       "  ENDIF\n"
       "  BRK\n"
       "ENDLOOP\n"
       "LT TEMP[6], TEMP[0].xxxx, CONST[0].yyyy\n"
       "UIF_NZ TEMP[6].xxxx\n"
       "  MUL TEMP[7].xyz, TEMP[0].zxyy, TEMP[1].yzxx\n"
       "  MAD TEMP[6].xyz, TEMP[0].yzxx, TEMP[1].zxyy, -TEMP[7]\n"
       "ELSE\n"
       "  SSG TEMP[7], TEMP[0]\n"
       "ENDIF\n"
       "MOV TEMP[8], |TEMP[0]|\n"
       "DP3 TEMP[10].w, TEMP[0], TEMP[0]\n"
       "RSQ TEMP[10].w, TEMP[10].wwww\n"
       "MUL TEMP[9].xyz, TEMP[10].wwww, TEMP[0]\n"
       "SINCOS TEMP[10].y, TEMP[10].x, TEMP[0].xxxx\n"
       "MOV OUT[0], TEMP[0]\n"
       "RET\n"
       "BGNSUB IMM[1].yyyy\n"
       "  ADD TEMP[11], TEMP[0], IMM[4].xxxx\n"
       "  ADD TEMP[0], TEMP[0], TEMP[11]\n"
       "  RET\n"
       "ENDSUB\n"
       "END\n"},
      {"vs_1_0 rcp, rsq and log read the fourth selector",
       VsStream(1, 0)
          .Op(6, {Dst(kR, 0, 0x1), Src(kC, 0)})
          .Op(7, {Dst(kR, 0, 0x2), Src(kC, 0)})
          .Op(15, {Dst(kR, 0, 0x4), Src(kC, 0)})
          .End(),
       VsSetup{},
       "DCL OUT[0], POSITION\n"
       "DCL TEMP[0..2]\n"
       "DCL CONST[0]\n"
       "IMM FLT32 {0, 1, 3.40282347e+38, -3.40282347e+38}\n"
       "RCP TEMP[1].x, CONST[0].wwww\n"
       "EQ TEMP[2].x, CONST[0].wwww, IMM[0].xxxx\n"
       "MOVC TEMP[0].x, TEMP[2], IMM[0].zzzz, TEMP[1]\n"
       "RSQ TEMP[1], |CONST[0].wwww|\n"
       "EQ TEMP[2], |CONST[0].wwww|, IMM[0].xxxx\n"
       "MOVC TEMP[0].y, TEMP[2], IMM[0].zzzz, TEMP[1]\n"
       "LG2 TEMP[1], |CONST[0].wwww|\n"
       "EQ TEMP[2], |CONST[0].wwww|, IMM[0].xxxx\n"
       "MOVC TEMP[0].z, TEMP[2], IMM[0].wwww, TEMP[1]\n"
       "END\n"},
      {"a psize output with index 1 keeps its register when the key asks for none",
       VsStream(3, 0)
          .Dcl(0, 0, Dst(kO, 0))
          .Dcl(4, 1, Dst(kO, 5, 0x1))
          .Op(1, {Dst(kO, 5, 0x1), Src(kC, 1)})
          .End(),
       Fixed(),
       "DCL OUT[0], POSITION\n"
       "DCL OUT[5].x, PSIZE\n"
       "DCL TEMP[0]\n"
       "DCL CONST[1]\n"
       "DCL CONSTSCRATCH[0]\n"
       "IMM FLT32 {0, 1, 0, 0}\n"
       "MOV TEMP[0].x, CONST[1]\n"
       "MAX TEMP[0].x, TEMP[0].xxxx, CONSTSCRATCH[0].xxxx\n"
       "MIN OUT[5].x, TEMP[0].xxxx, CONSTSCRATCH[0].yyyy\n"
       "END\n"},
      {"the point size added to a layout without position avoids register 0",
       VsStream(3, 0).Dcl(5, 0, Dst(kO, 2)).Op(1, {Dst(kO, 2), Src(kC, 0)}).End(),
       WithPointSize(true),
       "DCL OUT[0], POSITION\n"
       "DCL OUT[2], GENERIC[0]\n"
       "DCL OUT[1].x, PSIZE\n"
       "DCL TEMP[0]\n"
       "DCL CONST[0]\n"
       "DCL CONSTSCRATCH[0..1]\n"
       "IMM FLT32 {0, 1, 0, 0}\n"
       "MOV OUT[2], CONST[0]\n"
       "MOV TEMP[0].x, CONSTSCRATCH[1].xxxx\n"
       "MAX TEMP[0].x, TEMP[0].xxxx, CONSTSCRATCH[0].xxxx\n"
       "MIN OUT[1].x, TEMP[0].xxxx, CONSTSCRATCH[0].yyyy\n"
       "END\n"},
      {"ret in a label closes the subroutine and ret in main writes the epilogue first",
       VsStream(2, 0)
          .Op(25, {Src(kLabel, 1)})
          .Op(1, {Dst(kRast, 0), Src(kR, 0)})
          .Op(28, {})
          .Op(30, {Src(kLabel, 1)})
          .Op(1, {Dst(kR, 0), Src(kC, 0)})
          .Op(28, {})
          .End(),
       WithPointSize(false),
       "DCL OUT[0], POSITION\n"
       "DCL OUT[1].x, PSIZE\n"
       "DCL TEMP[0..2]\n"
       "DCL CONST[0]\n"
       "DCL CONSTSCRATCH[0..1]\n"
       "IMM FLT32 {0, 1, 0, 0}\n"
       "IMM INT32 {0, 0, 0, 0}\n"
       "CAL :6\n"
       "MOV OUT[0], TEMP[1]\n"
       "MOV TEMP[2].x, CONSTSCRATCH[1].xxxx\n"
       "MAX TEMP[2].x, TEMP[2].xxxx, CONSTSCRATCH[0].xxxx\n"
       "MIN OUT[1].x, TEMP[2].xxxx, CONSTSCRATCH[0].yyyy\n"
       "RET\n"
       "BGNSUB IMM[1].xxxx\n"
       "  MOV TEMP[1], CONST[0]\n"
       "  RET\n"
       "ENDSUB\n"
       "END\n"},
      {"predicated add writes each predicate component under its own test",
       VsStream(2, 1)
          .Pred(2, Src(kP, 0, Swz(0, 0, 1, 2)), {Dst(kR, 0, 0x7), Src(kR, 1), Src(kR, 2)})
          .Pred(2, Src(kP, 0, kXYZW, 13), {Dst(kR, 3, 0x1), Src(kR, 1), Src(kR, 2)})
          .End(),
       VsSetup{},
       "DCL OUT[0], POSITION\n"
       "DCL TEMP[0..5]\n"
       "IMM FLT32 {0, 1, 0, 0}\n"
       "ADD TEMP[1].xyz, TEMP[2], TEMP[3]\n"
       "UIF_NZ TEMP[4].xxxx\n"
       "  MOV TEMP[0].xy, TEMP[1]\n"
       "ENDIF\n"
       "UIF_NZ TEMP[4].yyyy\n"
       "  MOV TEMP[0].z, TEMP[1]\n"
       "ENDIF\n"
       "ADD TEMP[5].x, TEMP[2], TEMP[3]\n"
       "UIF_Z TEMP[4].xxxx\n"
       "  MOV TEMP[1].x, TEMP[5]\n"
       "ENDIF\n"
       "END\n"},
      {"vs_3_0 relative output goes to x0 and the epilogue copies it",
       VsStream(3, 0)
          .Dcl(0, 0, Dst(kO, 0))
          .Dcl(5, 0, Dst(kO, 1))
          .Dcl(5, 1, Dst(kO, 2))
          .Dcl(5, 2, Dst(kO, 3))
          .Op(48, {Dst(kI, 0), 2, 0, 1, 0})
          .Op(27, {Src(kAL, 0), Src(kI, 0)})
          .Op(1, {Dst(kO, 1, 0xF, false, true), Src(kAL, 0), Src(kR, 0)})
          .Op(29, {})
          .Op(1, {Dst(kO, 0), Src(kR, 0)})
          .End(),
       Fixed(),
       "DCL OUT[0], POSITION\n"
       "DCL OUT[1], GENERIC[0]\n"
       "DCL OUT[2], GENERIC[1]\n"
       "DCL OUT[3], GENERIC[2]\n"
       "DCL TEMP[0..2]\n"
       "DCL TEMPX[0][0..11]\n"
       "IMM FLT32 {0, 1, 0, 0}\n"
       "IMM INT32 {2, 0, 1, 255}\n"
       "IMM INT32 {-1, 0, 0, 0}\n"
       "MOV TEMP[1].xy, IMM[1].xyzy\n"
       "UMIN TEMP[1].x, TEMP[1], IMM[1].wwww\n"
       "BGNLOOP\n"
       "  UIF_Z TEMP[1].xxxx\n"
       "    BRK\n"
       "  ENDIF\n"
       "  UADD TEMP[1].x, TEMP[1], IMM[2].xxxx\n"
       "  MOV TEMP[0].x, TEMP[1].yyyy\n"
       "  MOV TEMPX[0][TEMP[0].x+1], TEMP[2]\n"
       "  UADD TEMP[1].y, TEMP[1], IMM[1].zzzz\n"
       "ENDLOOP\n"
       "MOV TEMPX[0][0], TEMP[2]\n"
       "MOV OUT[0], TEMPX[0][0]\n"
       "MOV OUT[1], TEMPX[0][1]\n"
       "MOV OUT[2], TEMPX[0][2]\n"
       "MOV OUT[3], TEMPX[0][3]\n"
       "END\n"},
   };
}

// Compares complete output, so it catches changes in declarations, immediates and epilogue as well
// as in single instructions. The checker and the scan run as well, because text that matches a row
// could still be a program they turn down.
TEST(ShaderTransVS, PrintsWholePrograms)
{
   // The range loop keeps the returned vector alive until it ends, so the reference to each row
   // stays valid.
   for (const PrintRow &row : PrintRows()) {
      SCOPED_TRACE(row.name);
      const VsResult r = VsTranslate(row.words, row.setup);
      // A refused stream has no text worth comparing, so this ends the test at once, and later
      // rows don't run. The checks below it only record a failure and let the other rows go on.
      ASSERT_TRUE(r.ok);
      EXPECT_TRUE(r.checked) << r.why;
      EXPECT_TRUE(r.scans);
      // Compares characters, not pointers, since r.text is a string object. A mismatch prints both
      // programs, and the trace set above names the row.
      EXPECT_EQ(r.text, row.text);
   }
}

// In strict mode lit limits the exponent in w to the range -127.996101 to 127.996101, with a MIN
// followed by a MAX before the power is taken. The plain lit row in PrintRows uses w as it comes.
// The write mask is z alone, so the text also shows that the moves for x, y and w, and the MAX for
// y, are left out.
TEST(ShaderTransVS, StrictLitClampsThePower)
{
   const std::vector<uint32_t> words = VsStream(2, 0).Op(16, {Dst(kR, 0, 0x4), Src(kC, 0)}).End();
   // The flag is global, not part of VsSetup, so it has to be set before the call and affects
   // whatever is translated while it is on.
   qelGlobals.config.qel_shim_strictSM3 = true;
   const VsResult r = VsTranslate(words);
   // Reset before the first assertion: ASSERT_TRUE returns from the test when it fails, and a flag
   // still set would change the lit output expected by tests that run later in the same process.
   qelGlobals.config.qel_shim_strictSM3 = false;
   ASSERT_TRUE(r.ok);
   EXPECT_TRUE(r.checked) << r.why;
   EXPECT_EQ(r.text,
             "DCL OUT[0], POSITION\n"
             "DCL TEMP[0..1]\n"
             "DCL CONST[0]\n"
             "IMM FLT32 {0, 1, 127.996101, -127.996101}\n"
             "MIN TEMP[1].w, CONST[0].wwww, IMM[0].zzzz\n"
             "MAX TEMP[1].w, TEMP[1].wwww, IMM[0].wwww\n"
             "LG2 TEMP[1].x, CONST[0].yyyy\n"
             "MUL TEMP[1].x, TEMP[1].xxxx, TEMP[1].wwww\n"
             "EX2 TEMP[1].x, TEMP[1].xxxx\n"
             "LT TEMP[1].yz, IMM[0].xxxx, CONST[0].xxyx\n"
             "AND TEMP[1].y, TEMP[1].zzzz, TEMP[1].yyyy\n"
             "AND TEMP[1].z, TEMP[1].xxxx, TEMP[1].yyyy\n"
             "MOV TEMP[0].z, TEMP[1]\n"
             "END\n");
}

// These shared streams have no expected text. What counts is that each vertex stream is accepted
// and that its result passes the checker and the scan, whichever way the outputs are laid out.
TEST(ShaderTransVS, FixturesTranslateInBothLayouts)
{
   for (const Sm3Fixture &f : Sm3Fixtures()) {
      // The list mixes pixel and vertex streams, and the vertex translator refuses a pixel version
      // token, so those entries must be skipped and not counted as failures.
      if (f.pixel) {
         continue;
      }
      for (uint8_t fixed = 0; fixed < 2; fixed++) {
         // Names both the fixture and the layout, because the same fixture runs twice and a
         // failure in one pass alone points to output register assignment.
         SCOPED_TRACE(std::string(f.name) + (fixed ? " fixed" : " in order"));
         const VsResult r = VsTranslate(f.words, Fixed(fixed));
         ASSERT_TRUE(r.ok);
         EXPECT_TRUE(r.checked) << r.why;
         EXPECT_TRUE(r.scans);
      }
   }
}

/* Between them these streams reach every instruction the translator handles. */
TEST(ShaderTransVS, VertexFixturesTranslateInBothLayoutsAndLitForms)
{
   for (const Sm3Fixture &f : Sm3VsFixtures()) {
      for (uint8_t mode = 0; mode < 4; mode++) {
         // The two low bits of mode give the four combinations: bit 0 picks the layout and bit 1
         // the strict lit form. Mode 2, for example, is packed outputs with strict lit.
         const bool fixed = (mode & 1) != 0, strict = (mode & 2) != 0;
         SCOPED_TRACE(std::string(f.name) + (fixed ? " fixed" : " in order") +
                      (strict ? " strict" : ""));
         // Written in every pass, also when strict is false, so the result doesn't depend on what
         // the pass before used.
         qelGlobals.config.qel_shim_strictSM3 = strict;
         const VsResult r = VsTranslate(f.words, Fixed(fixed));
         // Cleared before the assertions, as a failing ASSERT_TRUE would otherwise leave the test
         // with strict mode still on.
         qelGlobals.config.qel_shim_strictSM3 = false;
         ASSERT_TRUE(r.ok);
         EXPECT_TRUE(r.checked) << r.why;
         EXPECT_TRUE(r.scans);
      }
   }
}

// A rule break must be found whatever the output layout is, so each stream is tried with both. The
// checks don't stop the loop, which means one run lists every fixture that is wrongly accepted.
TEST(ShaderTransVS, RefusedVertexFixturesFail)
{
   for (const Sm3Fixture &f : Sm3VsRefusedFixtures()) {
      for (uint8_t fixed = 0; fixed < 2; fixed++) {
         EXPECT_FALSE(VsTranslate(f.words, Fixed(fixed)).ok) << f.name;
      }
   }
}

/* Every accepted stream cut short at any word is refused, never a crash. */
TEST(ShaderTransVS, StreamsCutShortAreRefused)
{
   // Holds copies, because the vector PrintRows returns is gone once its loop ends. The setups are
   // not kept: a cut stream has to fail under any of them, so all are translated with the fixed
   // layout.
   std::vector<std::vector<uint32_t>> streams;
   for (const PrintRow &row : PrintRows()) {
      streams.push_back(row.words);
   }
   for (const Sm3Fixture &f : Sm3Fixtures()) {
      if (!f.pixel) {
         streams.push_back(f.words);
      }
   }
   for (const std::vector<uint32_t> &words : streams) {
      // Starts at 0, the empty stream, and stops one short of the full length, since the full
      // stream is one that is accepted. A stream of 5 words gives cuts of 0 to 4 words, which
      // covers a missing end token, a missing operand and a missing version token.
      for (size_t n = 0; n < words.size(); n++) {
         // Copies the cut words into a vector of their own instead of passing a shorter count over
         // the full stream. A read past the end then leaves the buffer, where a memory checker can
         // notice it, and can't quietly find the words that were cut off.
         const std::vector<uint32_t> cut(words.begin(), words.begin() + n);
         EXPECT_FALSE(VsTranslate(cut, Fixed()).ok) << "cut at word " << n;
      }
   }
}

// Holds accepted streams as well as refused ones. Most limits come as a pair, such as r31 and r32,
// so a check that is off by one in either direction fails a row.
struct RefusalRow {
   const char *name;
   std::vector<uint32_t> words;
   VsSetup setup;
   // Expected verdict. Where it is true, the program must also pass the checker and the scan.
   bool ok;
};

/* One instruction of vs_3_0 after the declarations most rows need. */
std::vector<uint32_t>
Vs3(std::initializer_list<uint32_t> inst, uint32_t opcode = 1)
{
   // Only o0, v15 and the 2D sampler s3 are declared, and rows rely on that: v3 and o5 fail as
   // undeclared, s4 as undeclared too, while v15 and s3 are accepted. Adding a declaration here
   // can turn a refusal row into an accepted one. The default opcode 1 is mov; rows pass 95 for
   // texldl, 46 for mova and 20 for a four row matrix multiply.
   return VsStream(3, 0).Dcl(0, 0, Dst(kO, 0)).Dcl(0, 0, Dst(kV, 15)).DclSampler(2, 3)
      .Op(opcode, inst).End();
}

// Declares texture coordinate i on register i modulo 16. With a count of 17 the last declaration,
// i = 16, falls on v0 again. That row still expects success, although a second declaration of v2
// in a short stream is refused: past the sixteenth, declarations are ignored before the duplicate
// rule applies.
std::vector<uint32_t>
ManyInputs(uint32_t count, uint32_t repeat = 99)
{
   VsStream s(2, 0);
   for (uint32_t i = 0; i < count; i++) {
      // The declaration whose number equals repeat goes to v0 and so doubles the first one. The
      // default of 99 is out of reach for counts below 100.
      s.Dcl(5, i, Dst(kV, i == repeat ? 0 : i % 16));
   }
   return s.End();
}

// Each row breaks at most one rule, so a wrong verdict points to that rule. A row that should be
// refused must stay valid in all other respects, or it would pass for the wrong reason.
std::vector<RefusalRow>
RefusalRows()
{
   // Some limits come from arithmetic on the operand. A four row matrix at c252 reads c252 to c255
   // and fits, while one at c253 would need c256. A sampler declaration can also be skipped
   // without an error: dcl_2d s5 is accepted, but s5 stays undeclared, so the texldl that uses it
   // fails. Relative constant reads take their index from a0 or aL, and a temporary or a1 in that
   // place is refused.
   return {
      {"oPts written with mask y", VsStream(1, 1).Op(1, {Dst(kRast, 2, 0x2), Src(kC, 0)}).End(),
       VsSetup{}, false},
      {"oPts written with mask x", VsStream(1, 1).Op(1, {Dst(kRast, 2, 0x1), Src(kC, 0)}).End(),
       VsSetup{}, true},
      {"a second dcl of v2",
       VsStream(2, 0).Dcl(0, 0, Dst(kV, 2)).Dcl(5, 0, Dst(kV, 2)).End(), VsSetup{}, false},
      {"sixteen input declarations", ManyInputs(16), VsSetup{}, true},
      {"a 17th input declaration is ignored", ManyInputs(17), VsSetup{}, true},
      {"dcl_2d s5 is ignored and texldl on it fails",
       VsStream(3, 0).DclSampler(2, 5).Op(95, {Dst(kR, 0), Src(kC, 0), Src(kS, 5)}).End(),
       VsSetup{}, false},
      {"texldl on a declared s3", Vs3({Dst(kR, 0), Src(kC, 0), Src(kS, 3)}, 95), VsSetup{}, true},
      {"texldl with a constant as sampler", Vs3({Dst(kR, 0), Src(kC, 0), Src(kC, 3)}, 95),
       VsSetup{}, false},
      {"texkill", VsStream(2, 0).Op(65, {Dst(kR, 0)}).End(), VsSetup{}, false},
      {"cmp", VsStream(2, 0).Op(88, {Dst(kR, 0), Src(kR, 1), Src(kR, 1), Src(kR, 1)}).End(),
       VsSetup{}, false},
      {"dp2add", VsStream(2, 0).Op(90, {Dst(kR, 0), Src(kR, 1), Src(kR, 1), Src(kR, 1)}).End(),
       VsSetup{}, false},
      {"a relative destination on a0",
       VsStream(3, 0).Dcl(5, 0, Dst(kO, 1))
          .Op(1, {Dst(kO, 1, 0xF, false, true), Src(kA, 0), Src(kR, 0)}).End(),
       VsSetup{}, false},
      {"a relative destination below vs_3_0",
       VsStream(2, 0).Op(1, {Dst(kO, 1, 0xF, false, true), Src(kAL, 0), Src(kR, 0)}).End(),
       VsSetup{}, false},
      {"else without if", VsStream(2, 0).Op(42, {}).End(), VsSetup{}, false},
      {"label inside a block",
       VsStream(2, 0).Op(40, {Src(kB, 0)}).Op(30, {Src(kLabel, 1)}).Op(28, {}).Op(43, {}).End(),
       VsSetup{}, false},
      {"a subroutine without its ret",
       VsStream(2, 0).Op(28, {}).Op(30, {Src(kLabel, 1)}).Op(1, {Dst(kR, 0), Src(kC, 0)}).End(),
       VsSetup{}, false},
      {"if without endif", VsStream(2, 0).Op(40, {Src(kB, 0)}).End(), VsSetup{}, false},
      {"a call to a label never defined", VsStream(2, 0).Op(25, {Src(kLabel, 4)}).End(),
       VsSetup{}, false},
      {"a vs_3_0 output declared twice",
       VsStream(3, 0).Dcl(5, 0, Dst(kO, 1)).Dcl(5, 1, Dst(kO, 1)).End(), VsSetup{}, false},
      {"an output declaration below vs_3_0", VsStream(2, 0).Dcl(5, 0, Dst(kO, 1)).End(),
       VsSetup{}, false},
      {"an output declaration with usage 14", VsStream(3, 0).Dcl(14, 0, Dst(kO, 1)).End(),
       VsSetup{}, false},
      {"oD2", VsStream(1, 1).Op(1, {Dst(kAttr, 2), Src(kC, 0)}).End(), VsSetup{}, false},
      {"oT8", VsStream(1, 1).Op(1, {Dst(kO, 8), Src(kC, 0)}).End(), VsSetup{}, false},
      {"r31", Vs3({Dst(kR, 31), Src(kR, 31)}), VsSetup{}, true},
      {"r32", Vs3({Dst(kR, 0), Src(kR, 32)}), VsSetup{}, false},
      {"v15", Vs3({Dst(kR, 0), Src(kV, 15)}), VsSetup{}, true},
      {"v16", Vs3({Dst(kR, 0), Src(kV, 16)}), VsSetup{}, false},
      {"an undeclared input", Vs3({Dst(kR, 0), Src(kV, 3)}), VsSetup{}, false},
      {"c255", Vs3({Dst(kR, 0), Src(kC, 255)}), VsSetup{}, true},
      {"c256", Vs3({Dst(kR, 0), Src(kC, 256)}), VsSetup{}, false},
      {"i15", Vs3({Dst(kR, 0), Src(kI, 15)}), VsSetup{}, true},
      {"i16", Vs3({Dst(kR, 0), Src(kI, 16)}), VsSetup{}, false},
      {"b15", Vs3({Dst(kR, 0), Src(kB, 15)}), VsSetup{}, true},
      {"b16", Vs3({Dst(kR, 0), Src(kB, 16)}), VsSetup{}, false},
      {"s3 as a source", Vs3({Dst(kR, 0), Src(kC, 0), Src(kS, 3)}, 95), VsSetup{}, true},
      {"s4 as a source", Vs3({Dst(kR, 0), Src(kC, 0), Src(kS, 4)}, 95), VsSetup{}, false},
      {"o11", VsStream(3, 0).Dcl(5, 0, Dst(kO, 11)).Op(1, {Dst(kO, 11), Src(kC, 0)}).End(),
       VsSetup{}, true},
      {"o12", VsStream(3, 0).Dcl(5, 0, Dst(kO, 12)).End(), VsSetup{}, false},
      {"an undeclared vs_3_0 output", Vs3({Dst(kO, 5), Src(kC, 0)}), VsSetup{}, false},
      {"a0", Vs3({Dst(kA, 0, 0x1), Src(kC, 0)}, 46), VsSetup{}, true},
      {"a1", Vs3({Dst(kA, 1, 0x1), Src(kC, 0)}, 46), VsSetup{}, false},
      {"mova into an output", Vs3({Dst(kO, 0), Src(kC, 0)}, 46), VsSetup{}, false},
      {"aL", VsStream(3, 0).Op(48, {Dst(kI, 0), 1, 0, 1, 0}).Op(27, {Src(kAL, 0), Src(kI, 0)})
                .Op(1, {Dst(kR, 0), Src(kAL, 0)}).Op(29, {}).End(), VsSetup{}, true},
      {"aL1", VsStream(3, 0).Op(48, {Dst(kI, 0), 1, 0, 1, 0}).Op(27, {Src(kAL, 0), Src(kI, 0)})
                 .Op(1, {Dst(kR, 0), Src(kAL, 1)}).Op(29, {}).End(), VsSetup{}, false},
      {"matrix rows up to c255", Vs3({Dst(kR, 0), Src(kV, 15), Src(kC, 252)}, 20), VsSetup{},
       true},
      {"a matrix row beyond c255", Vs3({Dst(kR, 0), Src(kV, 15), Src(kC, 253)}, 20), VsSetup{},
       false},
      {"a relative token naming a temporary",
       Vs3({Dst(kR, 0), Src(kC, 0, kXYZW, 0, true), Src(kR, 0)}), VsSetup{}, false},
      {"a relative token naming a1",
       Vs3({Dst(kR, 0), Src(kC, 0, kXYZW, 0, true), Src(kA, 1)}), VsSetup{}, false},
      {"relative addressing of a temporary",
       Vs3({Dst(kR, 0), Src(kR, 1, kXYZW, 0, true), Src(kA, 0)}), VsSetup{}, false},
      {"reading an output", Vs3({Dst(kR, 0), Src(kO, 0)}), VsSetup{}, false},
      {"def c255", VsStream(2, 0).Def(255, 1, 1, 1, 1).End(), VsSetup{}, true},
      {"def c256", VsStream(2, 0).Def(256, 1, 1, 1, 1).End(), VsSetup{}, false},
      {"defi i16", VsStream(2, 0).Op(48, {Dst(kI, 16), 1, 1, 1, 1}).End(), VsSetup{}, false},
      {"defb b16", VsStream(2, 0).Op(47, {Dst(kB, 16), 1}).End(), VsSetup{}, false},
      {"a pixel shader", {0xFFFF0200, 0x0000FFFF}, VsSetup{}, false},
   };
}

TEST(ShaderTransVS, RefusesWhatBreaksTheRules)
{
   for (const RefusalRow &row : RefusalRows()) {
      SCOPED_TRACE(row.name);
      const VsResult r = VsTranslate(row.words, row.setup);
      // Doesn't end the test on a mismatch, so all rows are reported. The checks below depend on
      // r.ok and not on row.ok, so a stream that was wrongly accepted has its output checked as
      // well.
      EXPECT_EQ(r.ok, row.ok);
      if (r.ok) {
         EXPECT_TRUE(r.checked) << r.why;
         EXPECT_TRUE(r.scans);
      }
   }
}

// A converted input is fetched as integers and turned to float by code the translator adds, for
// the register named in the instruction. The two streams differ only in how they read v1, so the
// refusal of the second can be put down to relative addressing.
TEST(ShaderTransVS, ConvertedInputsCannotBeReadRelatively)
{
   VsSetup setup;
   setup.convert = 1;
   // The key is built from the setup after convert is set, and the vertex element is then filled
   // in by hand. Setting convert later would leave it out of the key.
   FFPKey key = VsKey(setup);
   key.vertexBits = 1;
   // Packs usage 5 into bits 8 to 15, index 0 into bits 16 to 23 and the conversion mark into bit
   // 24, giving 0x01000500. The element sits in slot 0 while the shader declares the same usage on
   // v1.
   key.elementCodes[0] = 5u << 8 | 0u << 16 | 1u << 24;   /* TEXCOORD 0, converted */
   const std::vector<uint32_t> plain = VsStream(3, 0).Dcl(5, 0, Dst(kV, 1))
      .Op(1, {Dst(kR, 0), Src(kV, 1)}).End();
   const std::vector<uint32_t> relative = VsStream(3, 0).Dcl(5, 0, Dst(kV, 1))
      .Op(1, {Dst(kR, 0), Src(kV, 1, kXYZW, 0, true), Src(kA, 0)}).End();
   const VsResult converted = VsTranslate(plain, setup, &key);
   ASSERT_TRUE(converted.ok);
   // Proves that the key really marks v1 as converted. Without this the refusal below could come
   // from some other cause and the test would still pass.
   EXPECT_NE(converted.text.find("U2F"), std::string::npos) << converted.text;
   EXPECT_FALSE(VsTranslate(relative, setup, &key).ok);
}

// A caller must not be left with a partly filled map after a refusal, so the entries may be stored
// only once the whole stream has been accepted.
TEST(ShaderTransVS, InputMapIsWrittenOnlyOnSuccess)
{
   const std::vector<uint32_t> good = VsStream(2, 0).Dcl(3, 0, Dst(kV, 4)).Dcl(5, 2, Dst(kV, 1))
      .Op(1, {Dst(kRast, 0), Src(kV, 4)}).End();
   VsResult r = VsTranslate(good);
   ASSERT_TRUE(r.ok);
   // Entries are indexed by input register and hold usage, then usage index: v4 is usage 3, index
   // 0. v1 is declared but not read, and its entry is filled all the same. An undeclared register
   // such as v0 keeps 0xFF.
   EXPECT_EQ(r.map.entries[4][0], 3);
   EXPECT_EQ(r.map.entries[4][1], 0);
   EXPECT_EQ(r.map.entries[1][0], 5);
   EXPECT_EQ(r.map.entries[1][1], 2);
   EXPECT_EQ(r.map.entries[0][0], 0xFF);

   std::vector<uint32_t> bad = good;
   // Inserted before the last word, so the end token stays last. The declarations come earlier and
   // are still valid, which means the translator has already seen both inputs by the time it meets
   // the error.
   bad.insert(bad.end() - 1, {0x0100002A});   /* else without if */
   r = VsTranslate(bad);
   ASSERT_FALSE(r.ok);
   for (uint32_t i = 0; i < VS_INPUTS; i++) {
      EXPECT_EQ(r.map.entries[i][0], 0xFF);
   }
}

// Turns a layout into one string, so a single comparison covers every entry, and an entry that
// should be free but isn't shows up too. Each used entry prints as register:usage/index with a
// space after it, the last one included. Usage 10, index 1 at register 0 gives "0:10/1 ", and a
// layout with no entry in use gives an empty string.
std::string
Layout(const VSUsageEntry *entries, uint32_t count)
{
   std::string out;
   for (uint32_t i = 0; i < count; i++) {
      if (entries[i].usage != VS_USAGE_FREE) {
         out += std::to_string(i) + ":" + std::to_string(entries[i].usage) + "/" +
                std::to_string(entries[i].usageIndex) + " ";
      }
   }
   return out;
}

// The two layout strings are in the form Layout prints and are compared only when the scan
// succeeds, so refused rows leave them empty.
struct ScanRow {
   const char *name;
   std::vector<uint32_t> words;
   bool pointSize;
   bool ok;
   const char *outputs;
   const char *inputs;
};

// Calls the declaration scan directly, without a translation. For streams below vs_3_0 the outputs
// come from the registers written, since output declarations are refused there; for vs_3_0 they
// come from the declarations.
TEST(ShaderTransVS, ScanDeclarations)
{
   // In the vs_1_1 row oD1 lands at 2 and oT7 at 3 + 7 = 10, while rasterizer register 1 lands at
   // 11. Entry 1 is the first one still free, so the requested point size goes there as usage 4.
   // If a shader declares its own psize, no second one is added. The truncated stream ends after
   // the opcode word of a dcl, so its operands would lie past the end.
   const ScanRow rows[] = {
      {"vs_3_0 declarations", VsStream(3, 0).Dcl(0, 0, Dst(kO, 4)).Dcl(10, 1, Dst(kO, 0))
          .Dcl(3, 0, Dst(kV, 2)).Dcl(2, 0, Dst(kS, 0)).End(),
       false, true, "0:10/1 4:0/0 ", "2:3/0 "},
      {"point size takes the first free entry", VsStream(3, 0).Dcl(0, 0, Dst(kO, 0))
          .Dcl(5, 0, Dst(kO, 1)).End(),
       true, true, "0:0/0 1:5/0 2:4/0 ", ""},
      {"a declared psize is kept", VsStream(3, 0).Dcl(4, 0, Dst(kO, 6)).End(), true, true,
       "6:4/0 ", ""},
      {"registers written below vs_3_0", VsStream(1, 1).Op(1, {Dst(kRast, 0), Src(kC, 0)})
          .Op(1, {Dst(kRast, 1, 0x1), Src(kC, 0)}).Op(1, {Dst(kAttr, 1), Src(kC, 0)})
          .Op(1, {Dst(kO, 7), Src(kC, 0)}).End(),
       true, true, "0:0/0 1:4/0 2:10/1 10:5/7 11:11/0 ", ""},
      {"v3 declared twice", VsStream(2, 0).Dcl(0, 0, Dst(kV, 3)).Dcl(3, 0, Dst(kV, 3)).End(),
       false, false, "", ""},
      {"an output declaration below vs_3_0", VsStream(2, 0).Dcl(0, 0, Dst(kO, 0)).End(), false,
       false, "", ""},
      {"usage 14", VsStream(3, 0).Dcl(14, 0, Dst(kO, 0)).End(), false, false, "", ""},
      {"oD2", VsStream(1, 1).Op(1, {Dst(kAttr, 2), Src(kC, 0)}).End(), false, false, "", ""},
      {"oT8", VsStream(1, 1).Op(1, {Dst(kO, 8), Src(kC, 0)}).End(), false, false, "", ""},
      {"rasterizer register 3", VsStream(1, 1).Op(1, {Dst(kRast, 3), Src(kC, 0)}).End(), false,
       false, "", ""},
      {"a truncated stream", {0xFFFE0200, 0x0200001F}, false, false, "", ""},
   };
   for (const ScanRow &row : rows) {
      SCOPED_TRACE(row.name);
      // A copy sized to the words it holds, so that a scan reading beyond the count it is given
      // runs out of the buffer.
      std::vector<uint32_t> exact(row.words);
      // Left without initial values on purpose of the check: on success Layout looks at every
      // entry, so the scan has to write the free ones as well. After a refusal neither array is
      // read.
      VSUsageEntry outputs[VS_OUTPUT_LAYOUT], inputs[VS_INPUTS];
      const bool ok = ShaderTransVS_ScanDeclarations((uint32_t)exact.size(), exact.data(),
                                                     row.pointSize, outputs, inputs);
      // Stops on a wrong verdict, because ok also decides whether the arrays may be read.
      ASSERT_EQ(ok, row.ok);
      if (ok) {
         EXPECT_EQ(Layout(outputs, VS_OUTPUT_LAYOUT), row.outputs);
         EXPECT_EQ(Layout(inputs, VS_INPUTS), row.inputs);
      }
   }
}

/* Streams that would pass a builder limit end with false, never a Panic. */
TEST(ShaderTransVS, BuilderLimitsEndTheTranslation)
{
   // A full lit expands to nine instructions, as its row in PrintRows shows, so 20000 of them ask
   // for 180000.
   VsStream lits(2, 0);
   for (int i = 0; i < 20000; i++) {
      lits.Op(16, {Dst(kR, 0), Src(kC, 0)});
   }
   // A ret in main writes the epilogue before it. With a point size requested that is MOV, MAX and
   // MIN ahead of the RET, so this short input would grow to about 80000 instructions.
   VsStream rets(2, 0);
   for (int i = 0; i < 20000; i++) {
      rets.Op(28, {});
   }
   VsStream defs(2, 0);
   for (int i = 0; i < 5000; i++) {
      // The register wraps at 256 but the values don't repeat: i, i + 0.25, i + 0.5 and i + 0.75
      // are distinct for all 5000 rounds, about 20000 values in all. They can't share immediate
      // components, so the immediates run out.
      defs.Def((uint32_t)i % 256, (float)i, (float)i + 0.25f, (float)i + 0.5f, (float)i + 0.75f);
   }
   VsStream relativeDefs(1, 1);
   // In vs_1_1 a relative read takes no extra address token, unlike the vs_2_0 rows, where a
   // source naming a0 follows. This read makes the defs constant state instead of immediates.
   relativeDefs.Op(1, {Dst(kRast, 0), Src(kC, 0, kXYZW, 0, true)});
   for (int i = 0; i < 300; i++) {
      // Defines the same register 300 times, more often than there are constant registers. This
      // must still succeed, since each def concerns c7 again and needs no new register or
      // immediate.
      relativeDefs.Def(7, (float)i, 0, 0, 0);
   }
   EXPECT_FALSE(VsTranslate(lits.End()).ok);
   // The point size matters here, as it is what gives each ret an epilogue to write.
   EXPECT_FALSE(VsTranslate(rets.End(), WithPointSize(false)).ok);
   EXPECT_FALSE(VsTranslate(defs.End()).ok);
   const VsResult r = VsTranslate(relativeDefs.End());
   EXPECT_TRUE(r.ok);
   EXPECT_TRUE(r.checked) << r.why;
}

} // namespace
