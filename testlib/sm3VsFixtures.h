/*
 * Direct3D 9 vertex shader token streams, vs_1_0 to vs_3_0, written by
 * hand from the bytecode's bit layout with their assembly text, in the
 * style of sm3Fixtures.h. Between them they reach every instruction the
 * vertex translator handles; the second list holds streams it must refuse
 * (pixel-only instructions, a sampler beyond s3, unbalanced blocks, a0 as
 * a relative destination).
 */
#pragma once

#include <stdint.h>

#include <vector>

#include "sm3Fixtures.h"

namespace nvltest {

/* Streams the vertex translator accepts. */
inline const std::vector<Sm3Fixture> &
Sm3VsFixtures()
{
   static const std::vector<Sm3Fixture> fixtures = {
      {"vs_1_0_arithmetic", false,
       {
          0xFFFE0100,
          0x0000001F, 0x80000000, 0x900F0000,                           // dcl_position v0
          0x0000001F, 0x80000003, 0x900F0001,                           // dcl_normal v1
          0x00000051, 0xA00F0003, 0x3F800000, 0x3F000000, 0x3E800000, 0x00000000,  // def c3, 1, 0.5, 0.25, 0
          0x00000001, 0x800F0000, 0x90E40000,                           // mov r0, v0
          0x00000002, 0x800F0001, 0x80E40000, 0xA0E40000,               // add r1, r0, c0
          0x00000003, 0x800F0001, 0x80E40001, 0x91E40001,               // sub r1, r1, -v1
          0x00000004, 0x800F0002, 0x80E40000, 0xA0E40001, 0x80E40001,   // mad r2, r0, c1, r1
          0x00000005, 0x800F0002, 0x80E40002, 0xA0000002,               // mul r2, r2, c2.x
          0x00000006, 0x80010003, 0x80FF0000,                           // rcp r3.x, r0.w
          0x00000007, 0x80020003, 0x80000000,                           // rsq r3.y, r0.x
          0x00000008, 0x80010004, 0x80E40000, 0xA0E40000,               // dp3 r4.x, r0, c0
          0x00000009, 0x80020004, 0x80E40000, 0xA0E40000,               // dp4 r4.y, r0, c0
          0x0000000A, 0x800F0005, 0x80E40000, 0xA0E40000,               // min r5, r0, c0
          0x0000000B, 0x800F0005, 0x80E40005, 0xA0E40001,               // max r5, r5, c1
          0x0000000C, 0x80060006, 0x80E40000, 0xA0E40000,               // slt r6.yz, r0, c0
          0x0000000D, 0x80010006, 0x80E40000, 0xA0E40000,               // sge r6.x, r0, c0
          0x0000000E, 0x800F0007, 0xA0E40000,                           // exp r7, c0
          0x0000000F, 0x80010007, 0xA0FF0000,                           // log r7.x, c0.w
          0x00000010, 0x800F0008, 0x80E40000,                           // lit r8, r0
          0x00000011, 0x800F0009, 0x80E40000, 0x80E40001,               // dst r9, r0, r1
          0x00000013, 0x800F000A, 0x80E40000,                           // frc r10, r0
          0x0000004E, 0x800F000B, 0x80000000,                           // expp r11, r0.x
          0x0000004F, 0x8002000B, 0x80FF0000,                           // logp r11.y, r0.w
          0x00000014, 0xC00F0000, 0x90E40000, 0xA0E40004,               // m4x4 oPos, v0, c4
          0x00000001, 0xD00F0000, 0x80E40001,                           // mov oD0, r1
          0x00000001, 0xE00F0000, 0x80E40002,                           // mov oT0, r2
          0x0000FFFF,
       },
       "vs_1_0\n"
       "dcl v0\n"
       "dcl v1\n"
       "def c3, 1, 0.5, 0.25, 0\n"
       "mov r0, v0\n"
       "add r1, r0, c0\n"
       "sub r1, r1, -v1\n"
       "mad r2, r0, c1, r1\n"
       "mul r2, r2, c2.x\n"
       "rcp r3.x, r0.w\n"
       "rsq r3.y, r0.x\n"
       "dp3 r4.x, r0, c0\n"
       "dp4 r4.y, r0, c0\n"
       "min r5, r0, c0\n"
       "max r5, r5, c1\n"
       "slt r6.yz, r0, c0\n"
       "sge r6.x, r0, c0\n"
       "exp r7, c0\n"
       "log r7.x, c0.w\n"
       "lit r8, r0\n"
       "dst r9, r0, r1\n"
       "frc r10, r0\n"
       "expp r11, r0.x\n"
       "logp r11.y, r0.w\n"
       "m4x4 oPos, v0, c4\n"
       "mov oD0, r1\n"
       "mov oT0, r2\n"
       "end\n"},
      {"vs_1_1_matrices", false,
       {
          0xFFFE0101,
          0x0000001F, 0x80000000, 0x900F0000,                           // dcl_position v0
          0x0000001F, 0x80000003, 0x900F0001,                           // dcl_normal v1
          0x00000001, 0xB0010000, 0x90000001,                           // mov a0.x, v1.x
          0x00000015, 0x80070000, 0x90E40000, 0xA0E40008,               // m4x3 r0.xyz, v0, c8
          0x00000016, 0x800F0001, 0x90E40001, 0xA0E4000C,               // m3x4 r1, v1, c12
          0x00000017, 0x80070002, 0x90E40001, 0xA0E40010,               // m3x3 r2.xyz, v1, c16
          0x00000018, 0x80030003, 0x90E40001, 0xA0E40004,               // m3x2 r3.xy, v1, c4
          0x00000001, 0x800F0004, 0xA0E42014,                           // mov r4, c[a0.x+20]
          0x0000004E, 0x800F0005, 0x90000000,                           // expp r5, v0.x
          0x0000004F, 0x800F0006, 0x90000000,                           // logp r6, v0.x
          0x00000001, 0xC00F0000, 0x80E40001,                           // mov oPos, r1
          0x00000001, 0xC0010002, 0x80000003,                           // mov oPts.x, r3.x
          0x00000001, 0xD00F0001, 0x80E40004,                           // mov oD1, r4
          0x00000001, 0xE0070001, 0x80E40002,                           // mov oT1.xyz, r2
          0x0000FFFF,
       },
       "vs_1_1\n"
       "dcl v0\n"
       "dcl v1\n"
       "mov a0.x, v1.x\n"
       "m4x3 r0.xyz, v0, c8\n"
       "m3x4 r1, v1, c12\n"
       "m3x3 r2.xyz, v1, c16\n"
       "m3x2 r3.xy, v1, c4\n"
       "mov r4, c[a0.x+20]\n"
       "expp r5, v0.x\n"
       "logp r6, v0.x\n"
       "mov oPos, r1\n"
       "mov oPts.x, r3.x\n"
       "mov oD1, r4\n"
       "mov oT1.xyz, r2\n"
       "end\n"},
      {"vs_2_0_operations", false,
       {
          0xFFFE0200,
          0x0200001F, 0x80000000, 0x900F0000,                           // dcl_position v0
          0x0200001F, 0x80000005, 0x900F0001,                           // dcl_texcoord v1
          0x05000051, 0xA00F0000, 0x3F000000, 0x40000000, 0xBF800000, 0x00000000,// def c0, 0.5, 2, -1, 0
          0x0200002F, 0xE00F0800, 0x00000001,                           // defb b0, TRUE
          0x05000030, 0xF00F0000, 0x00000003, 0x00000000, 0x00000001, 0x00000000,// defi i0, 3, 0, 1, 0
          0x03000020, 0x800F0000, 0xA0000000, 0xA0550000,               // pow r0, c0.x, c0.y
          0x03000021, 0x80070001, 0x90E40000, 0x90E40001,               // crs r1.xyz, v0, v1
          0x04000022, 0x800F0002, 0x90E40000, 0x80E40003, 0x80E40004,   // sgn r2, v0, r3, r4
          0x02000023, 0x800F0003, 0x90E40000,                           // abs r3, v0
          0x02000024, 0x800F0004, 0x90E40000,                           // nrm r4, v0
          0x04000025, 0x80030005, 0x90000000, 0xA0E40001, 0xA0E40002,   // sincos r5.xy, v0.x, c1, c2
          0x04000012, 0x800F0006, 0xA0000000, 0x90E40000, 0x80E40000,   // lrp r6, c0.x, v0, r0
          0x0200002E, 0xB0010000, 0x90000001,                           // mova a0.x, v1.x
          0x03000001, 0x800F0007, 0xA0E42003, 0xB0000000,               // mov r7, c[a0.x+3]
          0x01000026, 0xF0E40000,                                       // rep i0
          0x03000002, 0x800F0000, 0x80E40000, 0xA0E40000,               // add r0, r0, c0
          0x00000027,                                                   // endrep
          0x0200001B, 0xF0E40800, 0xF0E40000,                           // loop aL, i0
          0x04000002, 0x800F0001, 0x80E40001, 0xA0E42005, 0xF0E40800,   // add r1, r1, c[aL+5]
          0x0000001D,                                                   // endloop
          0x01000028, 0xE0E40800,                                       // if b0
          0x02000001, 0x800F0002, 0xA0E40000,                           // mov r2, c0
          0x0000002A,                                                   // else
          0x02000001, 0x800F0002, 0xA0E40001,                           // mov r2, c1
          0x0000002B,                                                   // endif
          0x01000019, 0xA0E41000,                                       // call l0
          0x0200001A, 0xA0E41001, 0xE0E40800,                           // callnz l1, b0
          0x0200004E, 0x800F0008, 0x90000000,                           // expp r8, v0.x
          0x0200004F, 0x80020008, 0x90000000,                           // logp r8.y, v0.x
          0x02000001, 0xC00F0000, 0x80E40000,                           // mov oPos, r0
          0x02000001, 0xE00F0000, 0x80E40008,                           // mov oT0, r8
          0x0000001C,                                                   // ret
          0x0100001E, 0xA0E41000,                                       // label l0
          0x02000001, 0x800F0000, 0xA0E40000,                           // mov r0, c0
          0x0000001C,                                                   // ret
          0x0100001E, 0xA0E41001,                                       // label l1
          0x0000001C,                                                   // ret
          0x0000FFFF,
       },
       "vs_2_0\n"
       "dcl v0\n"
       "dcl v1\n"
       "def c0, 0.5, 2, -1, 0\n"
       "defb b0, TRUE\n"
       "defi i0, 3, 0, 1, 0\n"
       "pow r0, c0.x, c0.y\n"
       "crs r1.xyz, v0, v1\n"
       "sgn r2, v0, r3, r4\n"
       "abs r3, v0\n"
       "nrm r4, v0\n"
       "sincos r5.xy, v0.x, c1, c2\n"
       "lrp r6, c0.x, v0, r0\n"
       "mova a0.x, v1.x\n"
       "mov r7, c[a0.x+3]\n"
       "rep i0\n"
       "  add r0, r0, c0\n"
       "endrep\n"
       "loop aL, i0\n"
       "  add r1, r1, c[aL+5]\n"
       "endloop\n"
       "if b0\n"
       "  mov r2, c0\n"
       "else\n"
       "  mov r2, c1\n"
       "endif\n"
       "call l0\n"
       "callnz l1, b0\n"
       "expp r8, v0.x\n"
       "logp r8.y, v0.x\n"
       "mov oPos, r0\n"
       "mov oT0, r8\n"
       "ret\n"
       "label l0\n"
       "mov r0, c0\n"
       "ret\n"
       "label l1\n"
       "ret\n"
       "end\n"},
      {"vs_2_x_breaks", false,
       {
          0xFFFE0201,
          0x0200001F, 0x80000000, 0x900F0000,                           // dcl_position v0
          0x05000030, 0xF00F0000, 0x00000004, 0x00000000, 0x00000001, 0x00000000,// defi i0, 4, 0, 1, 0
          0x02000001, 0x800F0000, 0x90E40000,                           // mov r0, v0
          0x01000026, 0xF0E40000,                                       // rep i0
          0x03000002, 0x800F0000, 0x80E40000, 0xA0E40000,               // add r0, r0, c0
          0x0201002D, 0x80000000, 0xA0000001,                           // breakc_gt r0.x, c1.x
          0x02040029, 0x80550000, 0xA0550001,                           // ifc_lt r0.y, c1.y
          0x0000002C,                                                   // break
          0x0000002B,                                                   // endif
          0x00000027,                                                   // endrep
          0x02000001, 0xC00F0000, 0x80E40000,                           // mov oPos, r0
          0x0000FFFF,
       },
       "vs_2_1\n"
       "dcl v0\n"
       "defi i0, 4, 0, 1, 0\n"
       "mov r0, v0\n"
       "rep i0\n"
       "  add r0, r0, c0\n"
       "  breakc_gt r0.x, c1.x\n"
       "  ifc_lt r0.y, c1.y\n"
       "    break\n"
       "  endif\n"
       "endrep\n"
       "mov oPos, r0\n"
       "end\n"},
      {"vs_3_0_predicates", false,
       {
          0xFFFE0300,
          0x0200001F, 0x80000000, 0x900F0000,                           // dcl_position v0
          0x0200001F, 0x80000005, 0x900F0001,                           // dcl_texcoord v1
          0x0200001F, 0x80000000, 0xE00F0000,                           // dcl_position o0
          0x0200001F, 0x80000004, 0xE00F0001,                           // dcl_psize o1
          0x0200001F, 0x80000005, 0xE00F0002,                           // dcl_texcoord o2
          0x0200001F, 0x80010005, 0xE00F0003,                           // dcl_texcoord1 o3
          0x05000030, 0xF00F0000, 0x00000002, 0x00000000, 0x00000001, 0x00000000,// defi i0, 2, 0, 1, 0
          0x0200001F, 0x90000000, 0xA00F0800,                           // dcl_2d s0
          0x0300005F, 0x800F0000, 0x90E40001, 0xA0E40800,               // texldl r0, v1, s0
          0x00000000,                                                   // nop
          0x0301005E, 0xB00F1000, 0x90E40000, 0xA0E40000,               // setp_gt p0, v0, c0
          0x14000002, 0x800F0001, 0xB0901000, 0x90E40000, 0x80E40000,   // (p0.xxyz) add r1, v0, r0
          0x13000001, 0x800F0001, 0xBDE41000, 0xA0E40001,               // (!p0) mov r1, c1
          0x0200001B, 0xF0E40800, 0xF0E40000,                           // loop aL, i0
          0x01000060, 0xB0001000,                                       // breakp p0.x
          0x03000001, 0xE00F2002, 0xF0E40800, 0x80E40001,               // mov o[aL+2], r1
          0x0000001D,                                                   // endloop
          0x02000001, 0xE00F0000, 0x80E40001,                           // mov o0, r1
          0x02000001, 0xE0010001, 0x80000000,                           // mov o1.x, r0.x
          0x0000FFFF,
       },
       "vs_3_0\n"
       "dcl_position v0\n"
       "dcl_texcoord v1\n"
       "dcl_position o0\n"
       "dcl_psize o1\n"
       "dcl_texcoord o2\n"
       "dcl_texcoord1 o3\n"
       "defi i0, 2, 0, 1, 0\n"
       "dcl_2d s0\n"
       "texldl r0, v1, s0\n"
       "nop\n"
       "setp_gt p0, v0, c0\n"
       "(p0.xxyz) add r1, v0, r0\n"
       "(!p0) mov r1, c1\n"
       "loop aL, i0\n"
       "  breakp p0.x\n"
       "  mov o[aL+2], r1\n"
       "endloop\n"
       "mov o0, r1\n"
       "mov o1.x, r0.x\n"
       "end\n"},
   };
   return fixtures;
}

/* Well-formed streams the vertex translator refuses. */
inline const std::vector<Sm3Fixture> &
Sm3VsRefusedFixtures()
{
   static const std::vector<Sm3Fixture> fixtures = {
      {"vs_2_0_cmp", false,
       {
          0xFFFE0200,
          0x0200001F, 0x80000000, 0x900F0000,                           // dcl_position v0
          0x04000058, 0x800F0000, 0x90E40000, 0xA0E40000, 0xA0E40001,   // cmp r0, v0, c0, c1
          0x02000001, 0xC00F0000, 0x80E40000,                           // mov oPos, r0
          0x0000FFFF,
       },
       "vs_2_0\n"
       "dcl v0\n"
       "cmp r0, v0, c0, c1\n"
       "mov oPos, r0\n"
       "end\n"},
      {"vs_2_0_dp2add", false,
       {
          0xFFFE0200,
          0x0200001F, 0x80000000, 0x900F0000,                           // dcl_position v0
          0x0400005A, 0x800F0000, 0x90E40000, 0xA0E40000, 0xA0000001,   // dp2add r0, v0, c0, c1.x
          0x02000001, 0xC00F0000, 0x80E40000,                           // mov oPos, r0
          0x0000FFFF,
       },
       "vs_2_0\n"
       "dcl v0\n"
       "dp2add r0, v0, c0, c1.x\n"
       "mov oPos, r0\n"
       "end\n"},
      {"vs_1_1_texkill", false,
       {
          0xFFFE0101,
          0x0000001F, 0x80000000, 0x900F0000,                           // dcl_position v0
          0x00000041, 0x800F0000,                                       // texkill r0
          0x00000001, 0xC00F0000, 0x90E40000,                           // mov oPos, v0
          0x0000FFFF,
       },
       "vs_1_1\n"
       "dcl v0\n"
       "texkill r0\n"
       "mov oPos, v0\n"
       "end\n"},
      {"vs_3_0_texldl_s5", false,
       {
          0xFFFE0300,
          0x0200001F, 0x80000005, 0x900F0000,                           // dcl_texcoord v0
          0x0200001F, 0x80000000, 0xE00F0000,                           // dcl_position o0
          0x0200001F, 0x90000000, 0xA00F0805,                           // dcl_2d s5
          0x0300005F, 0x800F0000, 0x90E40000, 0xA0E40805,               // texldl r0, v0, s5
          0x02000001, 0xE00F0000, 0x80E40000,                           // mov o0, r0
          0x0000FFFF,
       },
       "vs_3_0\n"
       "dcl_texcoord v0\n"
       "dcl_position o0\n"
       "dcl_2d s5\n"
       "texldl r0, v0, s5\n"
       "mov o0, r0\n"
       "end\n"},
      {"vs_2_0_else_without_if", false,
       {
          0xFFFE0200,
          0x0200001F, 0x80000000, 0x900F0000,                           // dcl_position v0
          0x02000001, 0xC00F0000, 0x90E40000,                           // mov oPos, v0
          0x0000002A,                                                   // else
          0x0000002B,                                                   // endif
          0x0000FFFF,
       },
       "vs_2_0\n"
       "dcl v0\n"
       "mov oPos, v0\n"
       "else\n"
       "endif\n"
       "end\n"},
      {"vs_3_0_a0_relative_output", false,
       {
          0xFFFE0300,
          0x0200001F, 0x80000000, 0x900F0000,                           // dcl_position v0
          0x0200001F, 0x80000000, 0xE00F0000,                           // dcl_position o0
          0x0200001F, 0x80000005, 0xE00F0001,                           // dcl_texcoord o1
          0x0200002E, 0xB0010000, 0x90000000,                           // mova a0.x, v0.x
          0x03000001, 0xE00F2001, 0xB0000000, 0x90E40000,               // mov o[a0.x+1], v0
          0x02000001, 0xE00F0000, 0x90E40000,                           // mov o0, v0
          0x0000FFFF,
       },
       "vs_3_0\n"
       "dcl_position v0\n"
       "dcl_position o0\n"
       "dcl_texcoord o1\n"
       "mova a0.x, v0.x\n"
       "mov o[a0.x+1], v0\n"
       "mov o0, v0\n"
       "end\n"},
   };
   return fixtures;
}

} // namespace nvltest
