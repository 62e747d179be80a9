/*
 * The ps_2_0 to ps_3_0 translator: streams translated and printed, each
 * accepted program checked by the URGO checker and scanned as a fragment
 * program; the register limits as last accepted and first refused; the
 * streams it must refuse; and the hand-written fixtures.
 */
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "psStreams.h"
#include "shaderLinkSM3.h"
#include "qelMemEnvironment.h"
#include "sm3CompilerStreams.h"
#include "sm3Fixtures.h"
#include "sm3Ps2Fixtures.h"

namespace {

using namespace nvltest;

struct PrintRow {
   const char *name;
   std::vector<uint32_t> words;
   PsSetup setup;
   const char *text;
};

PsSetup
Layout3(std::initializer_list<std::pair<uint32_t, uint8_t>> entries)
{
   PsSetup s;
   s.ps3Layout = true;
   for (const auto &e : entries) {
      s.layout3[e.first] = e.second;
   }
   return s;
}

PsSetup
Flat()
{
   PsSetup s;
   s.flat = 1;
   return s;
}

PsSetup
NativeFace()
{
   PsSetup s;
   s.nativeFace = 1;
   return s;
}

PsSetup
FixedPs2(uint32_t entry, uint8_t reg)
{
   PsSetup s;
   s.fixed = 1;
   s.layout2[entry] = reg;
   return s;
}

PsSetup
CubeSampler0()
{
   PsSetup s;
   s.samplerKinds[0] = 3;
   return s;
}

/* Alpha test GREATER, linear vertex fog, sRGB encoding. */
PsSetup
AllTail()
{
   PsSetup s;
   s.alphaFunc = 5;
   s.fogControl = 0x1;
   s.srgb = 1;
   return s;
}

std::vector<PrintRow>
PrintRows()
{
   return {
      {"an input whose layout register is 255 reads (0, 0, 0, 1)",
       PsStream(3, 0)
          .Dcl(5, 0, DclReg(kV, 0))
          .Dcl(10, 0, DclReg(kV, 1))
          .Op(2, {Dst(kOC, 0), Src(kV, 0), Src(kV, 1)})
          .End(),
       Layout3({{0, 255}, {1, 4}}),
       R"(DCL IN[4], COLOR, PERSPECTIVE_CENTROID
DCL OUT[0], COLOR
IMM FLT32 {0, 1, 0, 0}
ADD OUT[0], IMM[0].xxxy, IN[4]
END
)"},
      {"without layouts inputs take consecutive registers in dcl order",
       PsStream(3, 0)
          .Dcl(5, 2, DclReg(kV, 3))
          .Dcl(5, 0, DclReg(kV, 0, true))
          .Op(2, {Dst(kOC, 0), Src(kV, 3), Src(kV, 0)})
          .End(),
       PsSetup{},
       R"(DCL IN[0], GENERIC[2], PERSPECTIVE
DCL IN[1], GENERIC[0], PERSPECTIVE_CENTROID
DCL OUT[0], COLOR
ADD OUT[0], IN[0], IN[1]
END
)"},
      {"a ps_2 texture coordinate sits at its layout register, 255 reads (0, 0, 0, 1)",
       PsStream(2, 0)
          .Dcl(0, 0, DclReg(kT, 1))
          .Dcl(0, 0, DclReg(kT, 7))
          .Op(2, {Dst(kOC, 0), Src(kT, 1), Src(kT, 7)})
          .End(),
       FixedPs2(9, 255),
       R"(DCL IN[4], GENERIC[1], PERSPECTIVE
DCL OUT[0], COLOR
IMM FLT32 {0, 1, 0, 0}
ADD OUT[0], IN[4], IMM[0].xxxy
END
)"},
      {"a ps_2 colour input is centroid without the flag",
       PsStream(2, 0).Dcl(0, 0, DclReg(kV, 0)).Op(1, {Dst(kOC, 0), Src(kV, 0)}).End(),
       PsSetup{},
       R"(DCL IN[0], COLOR, PERSPECTIVE_CENTROID
DCL OUT[0], COLOR
MOV OUT[0], IN[0]
END
)"},
      {"a ps_2 colour input is constant under flat shading",
       PsStream(2, 0).Dcl(0, 0, DclReg(kV, 1)).Op(1, {Dst(kOC, 0), Src(kV, 1)}).End(), Flat(),
       R"(DCL IN[0], COLOR[1], CONSTANT
DCL OUT[0], COLOR
MOV OUT[0], IN[0]
END
)"},
      {"vPos reads the position minus one half in x and y",
       PsStream(3, 0).Dcl(0, 0, DclReg(kMisc, 0)).Op(1, {Dst(kOC, 0), Src(kMisc, 0)}).End(),
       PsSetup{},
       R"(DCL IN[0], POSITION, LINEAR
DCL OUT[0], COLOR
DCL TEMP[0]
IMM FLT32 {0.5, 0, 0, 0}
ADD TEMP[0], IN[0], -IMM[0].xxyy
MOV OUT[0], TEMP[0]
END
)"},
      {"vFace with a native front face becomes plus or minus one",
       PsStream(3, 0)
          .Dcl(0, 0, DclReg(kMisc, 1))
          .Op(1, {Dst(kOC, 0), Src(kMisc, 1, Swz(1, 2, 3, 0))})
          .End(),
       NativeFace(),
       R"(DCL IN[0].x, IS_FRONTFACE, CONSTANT
DCL OUT[0], COLOR
DCL TEMP[0]
IMM FLT32 {1, -1, 0, 0}
MOVC TEMP[0].x, IN[0].xxxx, IMM[0].xxxx, IMM[0].yyyy
MOV OUT[0], TEMP[0].xxxx
END
)"},
      {"vFace without a native front face is the raw input replicated",
       PsStream(3, 0).Dcl(0, 0, DclReg(kMisc, 1)).Op(1, {Dst(kOC, 0), Src(kMisc, 1)}).End(),
       PsSetup{},
       R"(DCL IN[0].x, IS_FRONTFACE, CONSTANT
DCL OUT[0], COLOR
MOV OUT[0], IN[0].xxxx
END
)"},
      {"a temporary read before it is written is allocated",
       PsStream(2, 0).Op(2, {Dst(kOC, 0), Src(kR, 5), Src(kC, 0)}).End(), PsSetup{},
       R"(DCL OUT[0], COLOR
DCL TEMP[0]
DCL CONST[0]
ADD OUT[0], TEMP[0], CONST[0]
END
)"},
      {"c5 read, then defined, then read again",
       PsStream(2, 0)
          .Op(1, {Dst(kR, 0), Src(kC, 5)})
          .Def(5, 1.0f, 2.0f, 3.0f, 4.0f)
          .Op(2, {Dst(kOC, 0), Src(kR, 0), Src(kC, 5)})
          .End(),
       PsSetup{},
       R"(DCL OUT[0], COLOR
DCL TEMP[0]
DCL CONST[5]
IMM FLT32 {1, 2, 3, 4}
MOV TEMP[0], CONST[5]
ADD OUT[0], TEMP[0], IMM[0]
END
)"},
      {"a sampler declared twice keeps the first and samples a cube",
       PsStream(2, 0)
          .Dcl(0, 0, DclReg(kT, 0))
          .DclSampler(2, 0)
          .DclSampler(4, 0)
          .Op(66, {Dst(kR, 0), Src(kT, 0), Src(kS, 0)})
          .Op(1, {Dst(kOC, 0), Src(kR, 0)})
          .End(),
       CubeSampler0(),
       R"(DCL IN[0], GENERIC[0], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0]
DCL SAMP[0]
DCL RES[0], TYPED, CUBE, FLOAT
SAMPLE TEMP[0], IN[0], RES[0], SAMP[0]
MOV OUT[0], TEMP[0]
END
)"},
      {"a sampler swizzle reorders the texel and its modifier is ignored",
       PsStream(2, 0)
          .Dcl(0, 0, DclReg(kT, 0))
          .DclSampler(2, 0)
          .Op(66, {Dst(kR, 0), Src(kT, 0), Src(kS, 0, Swz(3, 2, 1, 0), 1)})
          .Op(1, {Dst(kOC, 0), Src(kR, 0)})
          .End(),
       PsSetup{},
       R"(DCL IN[0], GENERIC[0], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0]
DCL SAMP[0]
DCL RES[0], TYPED, 2D, FLOAT
SAMPLE TEMP[0], IN[0], RES[0].wzyx, SAMP[0]
MOV OUT[0], TEMP[0]
END
)"},
      {"write mask 0 writes x and every oDepth write saturates",
       PsStream(2, 0)
          .Op(1, {Dst(kR, 0, 0), Src(kC, 0)})
          .Op(1, {Dst(kODepth, 0, 0x1), Src(kR, 0)})
          .End(),
       PsSetup{},
       R"(DCL OUT[0], COLOR
DCL TEMP[0]
DCL CONST[0]
DCL OUTDEPTH[0]
MOV TEMP[0].x, CONST[0]
MOV_SAT OUTDEPTH[0].x, TEMP[0]
END
)"},
      {"predicated mul with p0.yxzw and with !p0",
       PsStream(2, 1)
          .Pred(5, Src(kP, 0, Swz(1, 0, 2, 3)), {Dst(kR, 0, 0x3), Src(kC, 0), Src(kC, 1)})
          .Pred(5, Src(kP, 0, kXYZW, 13), {Dst(kR, 1, 0x1, true), Src(kC, 0), Src(kC, 1)})
          .Op(2, {Dst(kOC, 0), Src(kR, 0), Src(kR, 1)})
          .End(),
       PsSetup{},
       R"(DCL OUT[0], COLOR
DCL TEMP[0..3]
DCL CONST[0..1]
MUL TEMP[1].xy, CONST[0], CONST[1]
UIF_NZ TEMP[2].xxxx
  MOV TEMP[0].y, TEMP[1]
ENDIF
UIF_NZ TEMP[2].yyyy
  MOV TEMP[0].x, TEMP[1]
ENDIF
MUL TEMP[3].x, CONST[0], CONST[1]
UIF_Z TEMP[2].xxxx
  MOV_SAT TEMP[1].x, TEMP[3]
ENDIF
ADD OUT[0], TEMP[0], TEMP[1]
END
)"},
      {"texkill of an undeclared input emits nothing",
       PsStream(3, 0).Op(65, {Dst(kV, 3)}).Op(1, {Dst(kOC, 0), Src(kC, 0)}).End(), PsSetup{},
       R"(DCL OUT[0], COLOR
DCL CONST[0]
MOV OUT[0], CONST[0]
END
)"},
      {"ret in a label gives RET, ENDSUB",
       PsStream(2, 1)
          .Op(25, {Src(kLabel, 2)})
          .Op(1, {Dst(kOC, 0), Src(kR, 0)})
          .Op(28, {})
          .Op(30, {Src(kLabel, 2)})
          .Op(1, {Dst(kR, 0), Src(kC, 1)})
          .Op(28, {})
          .End(),
       PsSetup{},
       R"(DCL OUT[0], COLOR
DCL TEMP[0..1]
DCL CONST[1]
IMM FLT32 {0, 0, 0, 0}
IMM INT32 {0, 0, 0, 0}
CAL :3
MOV OUT[0], TEMP[1]
RET
BGNSUB IMM[1].xxxx
  MOV TEMP[1], CONST[1]
  RET
ENDSUB
END
)"},
      {"the not modifier on b#, p0 and r#",
       PsStream(3, 0)
          .Op(40, {Src(kB, 0, kXYZW, 13)})
          .Op(43, {})
          .Op(40, {Src(kP, 0, Swz(2, 2, 2, 2), 13)})
          .Op(43, {})
          .Op(1, {Dst(kOC, 0), Src(kR, 0, kXYZW, 13)})
          .End(),
       PsSetup{},
       R"(DCL OUT[0], COLOR
DCL TEMP[0..2]
DCL CONSTBOOL[0]
IMM FLT32 {1, 0, 0, 0}
IF -CONSTBOOL[0].xxxx
ENDIF
UIF_Z TEMP[0].zzzz
ENDIF
ADD TEMP[2], IMM[0].xxxx, -TEMP[1]
MOV OUT[0], TEMP[2]
END
)"},
      {"the ps_1_x source modifiers have no effect",
       PsStream(2, 0)
          .Op(2, {Dst(kR, 0), Src(kC, 0, kXYZW, 2), Src(kC, 1, kXYZW, 14)})
          .Op(2, {Dst(kOC, 0), Src(kR, 0, kXYZW, 7), Src(kC, 2, kXYZW, 10)})
          .End(),
       PsSetup{},
       R"(DCL OUT[0], COLOR
DCL TEMP[0]
DCL CONST[0..2]
ADD TEMP[0], CONST[0], CONST[1]
ADD OUT[0], TEMP[0], CONST[2]
END
)"},
      {"defb 256 is false",
       PsStream(3, 0)
          .Op(47, {Dst(kB, 3), 256})
          .Op(40, {Src(kB, 3)})
          .Op(1, {Dst(kOC, 0), Src(kC, 0)})
          .Op(43, {})
          .End(),
       PsSetup{},
       R"(DCL OUT[0], COLOR
DCL CONST[0]
IMM BOOL {false, false, false, false}
IF IMM[0].xxxx
  MOV OUT[0], CONST[0]
ENDIF
END
)"},
      {"alpha test, fog and sRGB: oC0 goes through a temporary and one MOV at the end",
       PsStream(2, 0).Op(1, {Dst(kOC, 0), Src(kC, 0)}).End(), AllTail(),
       R"(DCL IN[0], FOG, PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..3]
DCL CONST[0]
DCL CONSTSCRATCH[0..1]
IMM FLT32 {255, 0.00313080009, 0.416660011, 1.05499995}
IMM FLT32 {-0.0549999997, 12.9200001, 0, 0}
MOV TEMP[0], CONST[0]
MUL TEMP[1].x, TEMP[0].wwww, IMM[0].xxxx
ROUND TEMP[1].y, TEMP[1].xxxx
LT TEMP[1].z, CONSTSCRATCH[0].xxxx, TEMP[1].yyyy
DISCARDC_Z TEMP[1].zzzz
MOV_SAT TEMP[1].x, IN[0].xxxx
LRP_SAT TEMP[0].xyz, TEMP[1].xxxx, TEMP[0], CONSTSCRATCH[1]
GE TEMP[1].xyz, IMM[0].yyyy, TEMP[0]
POW TEMP[2].x, TEMP[0].xxxx, IMM[0].zzzz
POW TEMP[2].y, TEMP[0].yyyy, IMM[0].zzzz
POW TEMP[2].z, TEMP[0].zzzz, IMM[0].zzzz
MAD TEMP[2].xyz, TEMP[2], IMM[0].wwww, IMM[1].xxxx
MUL TEMP[3].xyz, TEMP[0], IMM[1].yyyy
MOVC TEMP[0].xyz, TEMP[1], TEMP[3], TEMP[2]
MOV OUT[0], TEMP[0]
END
)"},
      {"with a main-program ret and a subroutine the tail stands before that RET",
       PsStream(2, 1)
          .Op(25, {Src(kLabel, 1)})
          .Op(1, {Dst(kOC, 0), Src(kR, 0)})
          .Op(28, {})
          .Op(30, {Src(kLabel, 1)})
          .Op(1, {Dst(kR, 0), Src(kC, 1)})
          .Op(28, {})
          .End(),
       AllTail(),
       R"(DCL IN[0], FOG, PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..5]
DCL CONST[1]
DCL CONSTSCRATCH[0..1]
IMM FLT32 {0, 255, 0.00313080009, 0.416660011}
IMM FLT32 {1.05499995, -0.0549999997, 12.9200001, 0}
IMM INT32 {0, 0, 0, 0}
CAL :17
MOV TEMP[0], TEMP[2]
MUL TEMP[3].x, TEMP[0].wwww, IMM[0].yyyy
ROUND TEMP[3].y, TEMP[3].xxxx
LT TEMP[3].z, CONSTSCRATCH[0].xxxx, TEMP[3].yyyy
DISCARDC_Z TEMP[3].zzzz
MOV_SAT TEMP[3].x, IN[0].xxxx
LRP_SAT TEMP[0].xyz, TEMP[3].xxxx, TEMP[0], CONSTSCRATCH[1]
GE TEMP[3].xyz, IMM[0].zzzz, TEMP[0]
POW TEMP[4].x, TEMP[0].xxxx, IMM[0].wwww
POW TEMP[4].y, TEMP[0].yyyy, IMM[0].wwww
POW TEMP[4].z, TEMP[0].zzzz, IMM[0].wwww
MAD TEMP[4].xyz, TEMP[4], IMM[1].xxxx, IMM[1].yyyy
MUL TEMP[5].xyz, TEMP[0], IMM[1].zzzz
MOVC TEMP[0].xyz, TEMP[3], TEMP[5], TEMP[4]
MOV OUT[0], TEMP[0]
RET
BGNSUB IMM[2].xxxx
  MOV TEMP[2], CONST[1]
  RET
ENDSUB
END
)"},
      {"a main program that runs into its subroutine ends with the tail and RET there",
       PsStream(2, 1)
          .Op(1, {Dst(kOC, 0), Src(kC, 0)})
          .Op(30, {Src(kLabel, 1)})
          .Op(28, {})
          .End(),
       AllTail(),
       R"(DCL IN[0], FOG, PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..3]
DCL CONST[0]
DCL CONSTSCRATCH[0..1]
IMM FLT32 {0, 255, 0.00313080009, 0.416660011}
IMM FLT32 {1.05499995, -0.0549999997, 12.9200001, 0}
IMM INT32 {0, 0, 0, 0}
MOV TEMP[0], CONST[0]
MUL TEMP[1].x, TEMP[0].wwww, IMM[0].yyyy
ROUND TEMP[1].y, TEMP[1].xxxx
LT TEMP[1].z, CONSTSCRATCH[0].xxxx, TEMP[1].yyyy
DISCARDC_Z TEMP[1].zzzz
MOV_SAT TEMP[1].x, IN[0].xxxx
LRP_SAT TEMP[0].xyz, TEMP[1].xxxx, TEMP[0], CONSTSCRATCH[1]
GE TEMP[1].xyz, IMM[0].zzzz, TEMP[0]
POW TEMP[2].x, TEMP[0].xxxx, IMM[0].wwww
POW TEMP[2].y, TEMP[0].yyyy, IMM[0].wwww
POW TEMP[2].z, TEMP[0].zzzz, IMM[0].wwww
MAD TEMP[2].xyz, TEMP[2], IMM[1].xxxx, IMM[1].yyyy
MUL TEMP[3].xyz, TEMP[0], IMM[1].zzzz
MOVC TEMP[0].xyz, TEMP[1], TEMP[3], TEMP[2]
MOV OUT[0], TEMP[0]
RET
BGNSUB IMM[2].xxxx
  RET
ENDSUB
END
)"},
      {"a relative input read goes through the layout's copy in x0",
       PsStream(3, 0)
          .Dcl(5, 0, DclReg(kV, 0))
          .Dcl(5, 1, DclReg(kV, 1))
          .Op(48, {Dst(kI, 0), 2, 0, 1, 0})
          .Op(27, {Src(kAL, 0), Src(kI, 0)})
          .Op(2, {Dst(kR, 0), Src(kR, 0), Src(kV, 0, kXYZW, 0, true), Src(kAL, 0)})
          .Op(29, {})
          .Op(1, {Dst(kOC, 0), Src(kR, 0)})
          .End(),
       Layout3({{0, 3}, {1, 4}, {12, 1}}),
       R"(DCL IN[3], GENERIC[0], PERSPECTIVE
DCL IN[4], GENERIC[1], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..2]
DCL TEMPX[0][0..9]
IMM FLT32 {0, 1, 0, 0}
IMM INT32 {2, 0, 1, 255}
IMM INT32 {-1, 0, 0, 0}
MOV TEMPX[0][0], IN[3]
MOV TEMPX[0][1], IN[4]
MOV TEMPX[0][2], IMM[0].xxxy
MOV TEMPX[0][3], IMM[0].xxxy
MOV TEMPX[0][4], IMM[0].xxxy
MOV TEMPX[0][5], IMM[0].xxxy
MOV TEMPX[0][6], IMM[0].xxxy
MOV TEMPX[0][7], IMM[0].xxxy
MOV TEMPX[0][8], IMM[0].xxxy
MOV TEMPX[0][9], IMM[0].xxxy
MOV TEMP[1].xy, IMM[1].xyzy
UMIN TEMP[1].x, TEMP[1], IMM[1].wwww
BGNLOOP
  UIF_Z TEMP[1].xxxx
    BRK
  ENDIF
  UADD TEMP[1].x, TEMP[1], IMM[2].xxxx
  MOV TEMP[0].x, TEMP[1].yyyy
  ADD TEMP[2], TEMP[2], TEMPX[0][TEMP[0].x]
  UADD TEMP[1].y, TEMP[1], IMM[1].zzzz
ENDLOOP
MOV OUT[0], TEMP[2]
END
)"},
      {"dp2add, sub, abs, pow, m3x2 and cmp",
       PsStream(2, 0)
          .Op(90, {Dst(kR, 0, 0x1), Src(kC, 0), Src(kC, 1), Src(kC, 2, Swz(1, 2, 3, 0))})
          .Op(3, {Dst(kR, 1), Src(kC, 0), Src(kC, 1, kXYZW, 1)})
          .Op(35, {Dst(kR, 2), Src(kC, 0, kXYZW, 1)})
          .Op(32, {Dst(kR, 3), Src(kC, 0, kXYZW, 1), Src(kC, 1)})
          .Op(24, {Dst(kR, 4, 0x3), Src(kC, 0), Src(kC, 8)})
          .Op(88, {Dst(kOC, 0), Src(kR, 0), Src(kR, 1), Src(kR, 2)})
          .End(),
       PsSetup{},
       R"(DCL OUT[0], COLOR
DCL TEMP[0..5]
DCL CONST[0..2]
DCL CONST[8..9]
IMM FLT32 {0, 0, 0, 0}
DP2 TEMP[1].x, CONST[0], CONST[1]
ADD TEMP[0].x, TEMP[1].xxxx, CONST[2].yyyy
ADD TEMP[1], CONST[0], CONST[1]
MOV TEMP[2], |CONST[0]|
POW TEMP[3], |CONST[0]|, CONST[1]
DP3 TEMP[4].x, CONST[0], CONST[8]
DP3 TEMP[4].y, CONST[0], CONST[9]
LT TEMP[5], TEMP[0], IMM[0].xxxx
MOVC OUT[0], TEMP[5], TEMP[2], TEMP[1]
END
)"},
   };
}

TEST(ShaderTransPS, PrintsWholePrograms)
{
   for (const PrintRow &row : PrintRows()) {
      SCOPED_TRACE(row.name);
      const PsResult r = PsTranslate(row.words, row.setup);
      ASSERT_TRUE(r.ok);
      EXPECT_TRUE(r.checked) << r.why;
      EXPECT_TRUE(r.scans);
      EXPECT_EQ(r.text, row.text);
   }
}

} // namespace

namespace {

struct CheckRow {
   const char *name;
   std::vector<uint32_t> words;
   PsSetup setup;
   bool ok;
};

/* One instruction of ps_3_0 after the declarations the named checks read. */
std::vector<uint32_t>
Ps3(std::initializer_list<uint32_t> inst, uint32_t opcode = 1)
{
   return PsStream(3, 0)
      .Dcl(5, 0, DclReg(kV, 9))
      .Dcl(0, 0, DclReg(kMisc, 0))
      .Dcl(0, 0, DclReg(kMisc, 1))
      .DclSampler(2, 15)
      .Op(opcode, inst)
      .End();
}

std::vector<uint32_t>
Ps2(std::initializer_list<uint32_t> inst, uint32_t opcode = 1)
{
   return PsStream(2, 0).Dcl(0, 0, DclReg(kV, 1)).Dcl(0, 0, DclReg(kT, 7)).Op(opcode, inst).End();
}

/* A read of aL in a loop, or of v0 indexed by the relative token given. */
std::vector<uint32_t>
InLoop(uint32_t src, uint32_t rel = 0)
{
   VsStream s = PsStream(3, 0);
   s.Dcl(5, 0, DclReg(kV, 0)).Op(48, {Dst(kI, 0), 2, 0, 1, 0}).Op(27, {Src(kAL, 0), Src(kI, 0)});
   if (SVGA3dShader_IsRelative(src)) {
      s.Op(1, {Dst(kR, 0), src, rel});
   } else {
      s.Op(1, {Dst(kR, 0), src});
   }
   return s.Op(29, {}).End();
}

std::vector<uint32_t>
Matrix(uint32_t first)
{
   return PsStream(2, 0).Op(20, {Dst(kR, 0), Src(kC, 0), Src(kC, first)}).End();
}

std::vector<uint32_t>
Repeated(const VsStream &head, uint32_t count,
         void (*add)(VsStream &s, uint32_t i))
{
   VsStream s = head;
   for (uint32_t i = 0; i < count; i++) {
      add(s, i);
   }
   return s.End();
}

std::vector<CheckRow>
CheckRows()
{
   const bool ok = true, no = false;
   const PsSetup none;
   return {
      {"r31", Ps3({Dst(kR, 31), Src(kR, 31)}), none, ok},
      {"r32", Ps3({Dst(kR, 0), Src(kR, 32)}), none, no},
      {"r32 as destination", Ps3({Dst(kR, 32), Src(kR, 0)}), none, no},
      {"v9 in ps_3_0", Ps3({Dst(kR, 0), Src(kV, 9)}), none, ok},
      {"v10 in ps_3_0", Ps3({Dst(kR, 0), Src(kV, 10)}), none, no},
      {"dcl v10", PsStream(3, 0).Dcl(5, 0, DclReg(kV, 10)).End(), none, no},
      {"v1 below ps_3_0", Ps2({Dst(kR, 0), Src(kV, 1)}), none, ok},
      {"v2 below ps_3_0", Ps2({Dst(kR, 0), Src(kV, 2)}), none, no},
      {"c255", Ps3({Dst(kR, 0), Src(kC, 255)}), none, ok},
      {"c256", Ps3({Dst(kR, 0), Src(kC, 256)}), none, no},
      {"t7", Ps2({Dst(kR, 0), Src(kT, 7)}), none, ok},
      {"t8", Ps2({Dst(kR, 0), Src(kT, 8)}), none, no},
      {"t0 in ps_3_0", PsStream(3, 0).Dcl(0, 0, DclReg(kT, 0)).End(), none, no},
      {"i15", Ps3({Dst(kR, 0), Src(kI, 15)}), none, ok},
      {"i16", Ps3({Dst(kR, 0), Src(kI, 16)}), none, no},
      {"b15", Ps3({Src(kB, 15)}, 40), none, no},   /* an if left open */
      {"b15 in a closed if",
       PsStream(3, 0).Op(40, {Src(kB, 15)}).Op(43, {}).End(), none, ok},
      {"b16", PsStream(3, 0).Op(40, {Src(kB, 16)}).Op(43, {}).End(), none, no},
      {"s15", Ps3({Dst(kR, 0), Src(kV, 9), Src(kS, 15)}, 66), none, ok},
      {"s16 declared is ignored and a texld from it refuses",
       PsStream(3, 0).Dcl(5, 0, DclReg(kV, 0)).DclSampler(2, 16)
          .Op(66, {Dst(kR, 0), Src(kV, 0), Src(kS, 16)}).End(),
       none, no},
      {"s16 declared alone", PsStream(3, 0).DclSampler(2, 16).End(), none, ok},
      {"texld with a constant for its sampler", Ps3({Dst(kR, 0), Src(kV, 9), Src(kC, 0)}, 66),
       none, no},
      {"oC3", Ps3({Dst(kOC, 3), Src(kC, 0)}), none, ok},
      {"oC4", Ps3({Dst(kOC, 4), Src(kC, 0)}), none, no},
      {"oDepth 0", Ps3({Dst(kODepth, 0, 0x1), Src(kC, 0)}), none, ok},
      {"oDepth 1", Ps3({Dst(kODepth, 1, 0x1), Src(kC, 0)}), none, no},
      {"aL 0", InLoop(Src(kAL, 0)), none, ok},
      {"aL 1", InLoop(Src(kAL, 1)), none, no},
      {"vPos", Ps3({Dst(kR, 0), Src(kMisc, 0)}), none, ok},
      {"vFace", Ps3({Dst(kR, 0), Src(kMisc, 1)}), none, ok},
      {"misc register 2", Ps3({Dst(kR, 0), Src(kMisc, 2)}), none, no},
      {"dcl of misc register 2", PsStream(3, 0).Dcl(0, 0, DclReg(kMisc, 2)).End(), none, no},
      {"vPos undeclared", PsStream(3, 0).Op(1, {Dst(kR, 0), Src(kMisc, 0)}).End(), none, no},
      {"vPos in ps_2_0", PsStream(2, 0).Dcl(0, 0, DclReg(kMisc, 0)).End(), none, no},
      {"vPos declared twice",
       PsStream(3, 0).Dcl(0, 0, DclReg(kMisc, 0)).Dcl(0, 0, DclReg(kMisc, 0)).End(), none, no},
      {"vFace declared twice",
       PsStream(3, 0).Dcl(0, 0, DclReg(kMisc, 1)).Dcl(0, 0, DclReg(kMisc, 1)).End(), none, no},
      {"vPos with a layout that has no register for it",
       PsStream(3, 0).Dcl(0, 0, DclReg(kMisc, 0)).End(), Layout3({}), no},
      {"vFace with a layout that has no register for it",
       PsStream(3, 0).Dcl(0, 0, DclReg(kMisc, 1)).End(), Layout3({}), no},
      {"vPos and vFace at their layout registers",
       PsStream(3, 0).Dcl(0, 0, DclReg(kMisc, 0)).Dcl(0, 0, DclReg(kMisc, 1)).End(),
       Layout3({{10, 1}, {11, 0}}), ok},
      {"v0 indexed by aL", InLoop(Src(kV, 0, kXYZW, 0, true), Src(kAL, 0)), none, ok},
      {"v0 indexed by aL through a layout", InLoop(Src(kV, 0, kXYZW, 0, true), Src(kAL, 0)),
       Layout3({{0, 2}, {12, 1}}), ok},
      {"c0 indexed by aL", InLoop(Src(kC, 0, kXYZW, 0, true), Src(kAL, 0)), none, no},
      {"v0 indexed by a0", InLoop(Src(kV, 0, kXYZW, 0, true), Src(kA, 0)), none, no},
      {"m4x4 rows up to c255", Matrix(252), none, ok},
      {"m4x4 rows past c255", Matrix(253), none, no},
      {"m4x4 rows from register 2047", Matrix(2047), none, no},
      {"a ps_3_0 input declared twice",
       PsStream(3, 0).Dcl(5, 0, DclReg(kV, 0)).Dcl(5, 1, DclReg(kV, 0)).End(), none, no},
      {"a ps_3_0 input with usage 14", PsStream(3, 0).Dcl(14, 0, DclReg(kV, 0)).End(), none,
       no},
      {"a ps_2 colour declared twice",
       PsStream(2, 0).Dcl(0, 0, DclReg(kV, 0)).Dcl(0, 0, DclReg(kV, 0)).End(), none, no},
      {"an undeclared input", Ps3({Dst(kR, 0), Src(kV, 3)}), none, no},
      {"def c255", PsStream(2, 0).Def(255, 1, 2, 3, 4).End(), none, ok},
      {"def c256", PsStream(2, 0).Def(256, 1, 2, 3, 4).End(), none, no},
      {"defi i16", PsStream(3, 0).Op(48, {Dst(kI, 16), 1, 2, 3, 4}).End(), none, no},
      {"defb b16", PsStream(3, 0).Op(47, {Dst(kB, 16), 1}).End(), none, no},
      {"endif without if", PsStream(2, 1).Op(43, {}).End(), none, no},
      {"else without if", PsStream(2, 1).Op(42, {}).End(), none, no},
      {"if without endif", PsStream(2, 1).Op(40, {Src(kB, 0)}).End(), none, no},
      {"endrep closing a loop",
       PsStream(3, 0).Op(48, {Dst(kI, 0), 1, 0, 1, 0}).Op(27, {Src(kAL, 0), Src(kI, 0)})
          .Op(39, {}).End(),
       none, no},
      {"a call to a label never defined", PsStream(2, 1).Op(25, {Src(kLabel, 4)}).End(), none,
       no},
      {"a subroutine without its ret",
       PsStream(2, 1).Op(28, {}).Op(30, {Src(kLabel, 1)}).End(), none, no},
      {"slt", Ps3({Dst(kR, 0), Src(kC, 0), Src(kC, 1)}, 12), none, no},
      {"lit", Ps3({Dst(kR, 0), Src(kC, 0)}, 16), none, no},
      {"mova", Ps3({Dst(kR, 0), Src(kC, 0)}, 46), none, no},
      {"texcoord", PsStream(2, 0).Op(64, {Dst(kT, 0)}).End(), none, no},
      {"expp", Ps3({Dst(kR, 0), Src(kC, 0)}, 78), none, no},
      {"bem", Ps3({Dst(kR, 0), Src(kC, 0), Src(kC, 1)}, 89), none, no},
      {"phase", PsStream(2, 0).Op(0xFFFD, {}).End(), none, no},
      {"an opcode without a table row", PsStream(2, 0).Op(50, {}).End(), none, no},
      {"a ps_1_4 stream", PsStream(1, 4).Op(1, {Dst(kR, 0), Src(kC, 0)}).End(), none, no},
      {"a truncated stream", {0xFFFF0200, 0x0200001F}, none, no},
      {"a thousand defs of distinct values",
       Repeated(PsStream(2, 0), 1000,
                [](VsStream &s, uint32_t i) {
                   const float f = (float)i;
                   s.Def(i % 256, f, f + 0.25f, f + 0.5f, f + 0.75f);
                }),
       none, ok},
      {"thousands of defs of distinct values",
       Repeated(PsStream(2, 0), 5000,
                [](VsStream &s, uint32_t i) {
                   const float f = (float)i;
                   s.Def(i % 256, f, f + 0.25f, f + 0.5f, f + 0.75f);
                }),
       none, no},
      {"a short run of loops",
       Repeated(PsStream(3, 0).Op(48, {Dst(kI, 0), 1, 0, 1, 0}), 10,
                [](VsStream &s, uint32_t) {
                   s.Op(27, {Src(kAL, 0), Src(kI, 0)}).Op(1, {Dst(kR, 0), Src(kAL, 0)})
                      .Op(29, {});
                }),
       none, ok},
      {"a long run of loops",
       Repeated(PsStream(3, 0).Op(48, {Dst(kI, 0), 1, 0, 1, 0}), 20000,
                [](VsStream &s, uint32_t) {
                   s.Op(27, {Src(kAL, 0), Src(kI, 0)}).Op(1, {Dst(kR, 0), Src(kAL, 0)})
                      .Op(29, {});
                }),
       none, no},
   };
}

TEST(ShaderTransPS, NamedChecksAcceptTheLastAndRefuseTheFirstBeyond)
{
   for (const CheckRow &row : CheckRows()) {
      SCOPED_TRACE(row.name);
      const PsResult r = PsTranslate(row.words, row.setup);
      ASSERT_EQ(r.ok, row.ok);
      if (r.ok) {
         EXPECT_TRUE(r.checked) << r.why;
         EXPECT_TRUE(r.scans);
      }
   }
}

} // namespace

namespace {

/* The key and caps settings every accepted stream is translated under. */
std::vector<std::pair<const char *, PsSetup>>
Settings()
{
   std::vector<std::pair<const char *, PsSetup>> out;
   out.push_back({"plain", PsSetup{}});
   PsSetup tail = AllTail();
   tail.nativeFace = 1;
   tail.flat = 1;
   tail.fogControl = 0x1 | 0x4 | 0x2 << 3;   /* pixel exp fog from w, specular dropped */
   out.push_back({"tail", tail});
   PsSetup fixed;
   fixed.fixed = 1;
   fixed.ps3Layout = true;
   for (uint8_t i = 0; i < 12; i++) {
      fixed.layout3[i] = i;
   }
   fixed.layout3[12] = 1;
   fixed.samplerKinds[0] = 4;
   fixed.samplerKinds[1] = 2;
   out.push_back({"fixed layouts", fixed});
   return out;
}

TEST(ShaderTransPS, FixturesTranslateUnderEachSetting)
{
   std::vector<std::pair<std::string, std::vector<uint32_t>>> streams;
   for (const Sm3Fixture &f : Sm3Ps2Fixtures()) {
      streams.push_back({f.name, f.words});
   }
   for (const Sm3Fixture &f : Sm3Fixtures()) {
      const uint32_t version = f.words[0];
      if (f.pixel && (version & 0xFFFF) >= 0x0200) {
         streams.push_back({f.name, f.words});
      }
   }
   for (const Sm3CompilerStream &c :
        Sm3CompilerStreams(NVL_TEST_DATA_DIR, "/qel/lib/stateFFP/test/data")) {
      if ((c.words[0] >> 16) == 0xFFFF) {
         streams.push_back({c.name, c.words});
      }
   }
   const KnownShaderList &known = knownShaderTable[1];
   for (uint32_t i = 0; i < known.count; i++) {
      const KnownShaderEntry &e = known.entries[i];
      streams.push_back({"known D3D9 shader " + std::to_string(i),
                         std::vector<uint32_t>(e.tokens, e.tokens + e.wordCount)});
   }
   ASSERT_GE(streams.size(), 15u);
   for (const auto &stream : streams) {
      for (const auto &setting : Settings()) {
         SCOPED_TRACE(stream.first + " " + setting.first);
         const PsResult r = PsTranslate(stream.second, setting.second);
         ASSERT_TRUE(r.ok);
         EXPECT_TRUE(r.checked) << r.why;
         EXPECT_TRUE(r.scans);
      }
   }
}

/* Every accepted stream cut short at any word is refused, never a crash. */
TEST(ShaderTransPS, StreamsCutShortAreRefused)
{
   for (const Sm3Fixture &f : Sm3Ps2Fixtures()) {
      for (size_t n = 0; n < f.words.size(); n++) {
         const std::vector<uint32_t> cut(f.words.begin(), f.words.begin() + n);
         EXPECT_FALSE(PsTranslate(cut).ok) << f.name << " cut at word " << n;
      }
   }
}

} // namespace

namespace {

/*
 * The key builder's path with a vertex shader: the ps_3_0 input scan,
 * the link against the vertex outputs, then the translation with that
 * layout declares each input at the output register that feeds it.
 */
TEST(ShaderTransPS, LinkedInputsSitAtTheVertexOutputRegisters)
{
   const Sm3Fixture *f = nullptr;
   for (const Sm3Fixture &x : Sm3Ps2Fixtures()) {
      if (std::string(x.name) == "ps_3_0_inputs") {
         f = &x;
      }
   }
   ASSERT_NE(f, nullptr);
   std::vector<uint32_t> words(f->words);
   PS3InputSignature signature;
   ASSERT_TRUE(ShaderTransPS_ScanPS3Inputs((uint32_t)words.size(), words.data(), &signature));
   VSUsageEntry outputs[VS_OUTPUT_LAYOUT];
   for (uint32_t i = 0; i < VS_OUTPUT_LAYOUT; i++) {
      outputs[i] = {VS_USAGE_FREE, 0};
   }
   outputs[0] = {VS_USAGE_POSITION, 0};
   outputs[2] = {VS_USAGE_TEXCOORD, 1};
   outputs[4] = {VS_USAGE_COLOR, 0};
   PSInputLayout layout;
   ShaderLinkSM3_Link(&signature, outputs, &layout);
   PsSetup setup;
   setup.fixed = 1;
   setup.ps3Layout = true;
   memcpy(setup.layout3, layout.regs, sizeof setup.layout3);
   const PsResult r = PsTranslate(words, setup);
   ASSERT_TRUE(r.ok);
   EXPECT_TRUE(r.checked) << r.why;
   EXPECT_NE(r.text.find("DCL IN[4], COLOR, PERSPECTIVE_CENTROID\n"), std::string::npos) << r.text;
   EXPECT_NE(r.text.find("DCL IN[2], GENERIC[1], PERSPECTIVE_CENTROID\n"), std::string::npos)
      << r.text;
   EXPECT_NE(r.text.find("DCL IN[0], POSITION, LINEAR\n"), std::string::npos) << r.text;
   /* vFace takes the lowest register no input and no position holds. */
   EXPECT_NE(r.text.find("DCL IN[1].x, IS_FRONTFACE, CONSTANT\n"), std::string::npos) << r.text;
}

} // namespace

namespace {

struct KindRow {
   const char *name;
   uint8_t detect;
   uint8_t alphaFunc;
   uint32_t fogControl;
   uint8_t srgb;
   bool labelled;
};

/* FS_KIND only with the alpha test fully off, no fog, no sRGB and detection on. */
TEST(ShaderTransPS, KnownShadersAreLabelledOnlyWithoutTheTail)
{
   const KindRow rows[] = {
      {"detection on, tail off", 1, 0, 0, 0, true},
      {"detection off", 0, 0, 0, 0, false},
      {"alpha test never passing", 1, 1, 0, 0, false},
      {"alpha test greater", 1, 5, 0, 0, false},
      {"fog", 1, 0, 0x1, 0, false},
      {"specular add alone is no fog here", 1, 0, 0x2, 0, true},
      {"sRGB write", 1, 0, 0, 1, false},
   };
   const KnownShaderList &known = knownShaderTable[1];
   ASSERT_GT(known.count, 0u);
   for (uint32_t i = 0; i < known.count; i++) {
      const KnownShaderEntry &e = known.entries[i];
      const std::vector<uint32_t> words(e.tokens, e.tokens + e.wordCount);
      for (const KindRow &row : rows) {
         SCOPED_TRACE(std::string(row.name) + ", entry " + std::to_string(i));
         PsSetup setup;
         setup.detectKnown = row.detect;
         setup.alphaFunc = row.alphaFunc;
         setup.fogControl = row.fogControl;
         setup.srgb = row.srgb;
         const PsResult r = PsTranslate(words, setup);
         ASSERT_TRUE(r.ok);
         EXPECT_EQ(r.fsKind, row.labelled ? (uint32_t)e.id : 0u);
         EXPECT_EQ(r.text.find("FS_KIND") != std::string::npos, row.labelled) << r.text;
      }
   }
   /* One changed word is no longer the known shader. */
   const KnownShaderEntry &e = known.entries[0];
   std::vector<uint32_t> changed(e.tokens, e.tokens + e.wordCount);
   changed[changed.size() - 2] ^= 0x00010000;
   PsSetup setup;
   setup.detectKnown = 1;
   const PsResult r = PsTranslate(changed, setup);
   EXPECT_EQ(r.fsKind, 0u);
}

} // namespace
