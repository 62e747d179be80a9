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
#include "qelMemEnvironment.h"
#include "sm3Fixtures.h"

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
       Layout3({{0, 255}, {1, 4}}), R"(DCL IN[4], COLOR, PERSPECTIVE_CENTROID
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
       PsSetup{}, R"(DCL IN[0], GENERIC[2], PERSPECTIVE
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
       FixedPs2(9, 255), R"(DCL IN[4], GENERIC[1], PERSPECTIVE
DCL OUT[0], COLOR
IMM FLT32 {0, 1, 0, 0}
ADD OUT[0], IN[4], IMM[0].xxxy
END
)"},
      {"a ps_2 colour input is centroid without the flag",
       PsStream(2, 0).Dcl(0, 0, DclReg(kV, 0)).Op(1, {Dst(kOC, 0), Src(kV, 0)}).End(),
       PsSetup{}, R"(DCL IN[0], COLOR, PERSPECTIVE_CENTROID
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
       PsSetup{}, R"(DCL IN[0], POSITION, LINEAR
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
       NativeFace(), R"(DCL IN[0].x, IS_FRONTFACE, CONSTANT
DCL OUT[0], COLOR
DCL TEMP[0]
IMM FLT32 {-1, 1, 0, 0}
MOVC TEMP[0].x, IN[0].xxxx, IMM[0].yyyy, IMM[0].xxxx
MOV OUT[0], TEMP[0].xxxx
END
)"},
      {"vFace without a native front face is the raw input replicated",
       PsStream(3, 0).Dcl(0, 0, DclReg(kMisc, 1)).Op(1, {Dst(kOC, 0), Src(kMisc, 1)}).End(),
       PsSetup{}, R"(DCL IN[0].x, IS_FRONTFACE, CONSTANT
DCL OUT[0], COLOR
MOV OUT[0], IN[0].xxxx
END
)"},
      {"a temporary read before it is written is allocated",
       PsStream(2, 0).Op(2, {Dst(kOC, 0), Src(kR, 5), Src(kC, 0)}).End(), PsSetup{}, R"(DCL OUT[0], COLOR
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
       PsSetup{}, R"(DCL OUT[0], COLOR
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
       CubeSampler0(), R"(DCL IN[0], GENERIC[0], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0]
DCL SAMP[0]
DCL RES[0], TYPED, CUBE, FLOAT
SAMPLE TEMP[0], IN[0], RES[0], SAMP[0]
MOV OUT[0], TEMP[0]
END
)"},
      {"write mask 0 writes x and every oDepth write saturates",
       PsStream(2, 0)
          .Op(1, {Dst(kR, 0, 0), Src(kC, 0)})
          .Op(1, {Dst(kODepth, 0, 0x1), Src(kR, 0)})
          .End(),
       PsSetup{}, R"(DCL OUT[0], COLOR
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
       PsSetup{}, R"(DCL OUT[0], COLOR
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
       PsSetup{}, R"(DCL OUT[0], COLOR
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
       PsSetup{}, R"(DCL OUT[0], COLOR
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
      {"defb 256 is false",
       PsStream(3, 0)
          .Op(47, {Dst(kB, 3), 256})
          .Op(40, {Src(kB, 3)})
          .Op(1, {Dst(kOC, 0), Src(kC, 0)})
          .Op(43, {})
          .End(),
       PsSetup{}, R"(DCL OUT[0], COLOR
DCL CONST[0]
IMM BOOL {false, false, false, false}
IF IMM[0].xxxx
  MOV OUT[0], CONST[0]
ENDIF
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
