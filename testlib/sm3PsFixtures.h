/*
 * Direct3D 9 pixel shader token streams, ps_1_0 to ps_1_4, written by
 * hand from the bytecode's bit layout with their assembly text, in the
 * style of sm3Fixtures.h. Between them they reach every texture
 * instruction of the ps_1_x translator, co-issued pairs, result shifts and
 * source modifiers; the second list holds streams it must refuse (matrix
 * order, stage numbers).
 */
#pragma once

#include <stdint.h>

#include <vector>

#include "sm3Fixtures.h"

namespace nvltest {

/* Streams the ps_1_x translator accepts. */
inline const std::vector<Sm3Fixture> &
Sm3PsFixtures()
{
   static const std::vector<Sm3Fixture> fixtures = {
      {"ps_1_0_sample_and_coissue", true,
       {
          0xFFFF0100,
          0x00000042, 0xB00F0000,                           // tex t0
          0x00000040, 0xB00F0001,                           // texcoord t1
          0x00000005, 0x800F0000, 0xB0E40000, 0x90E40000,   // mul r0, t0, v0
          0x00000004, 0x80070000, 0x80E40000, 0xB0E40001, 0x91E40001,   // mad r0.xyz
          0x40000001, 0x80080000, 0xA0FF0000,               // +mov r0.w, c0.w
          0x0000FFFF,
       },
       "ps_1_0\n"
       "tex t0\n"
       "texcoord t1\n"
       "mul r0, t0, v0\n"
       "mad r0.xyz, r0, t1, -v1\n"
       "+mov r0.w, c0.w\n"
       "end\n"},
      {"ps_1_1_bump", true,
       {
          0xFFFF0101,
          0x00000051, 0xA00F0000, 0x3F000000, 0x3F000000, 0x3F000000, 0x3F800000,   // def c0
          0x00000042, 0xB00F0000,                           // tex t0
          0x00000043, 0xB00F0001, 0xB0E40000,               // texbem t1, t0
          0x00000044, 0xB00F0002, 0xB0E40000,               // texbeml t2, t0
          0x00000041, 0xB00F0003,                           // texkill t3
          0x00000005, 0x810F0000, 0xB0E40001, 0xB0E40002,   // mul_x2 r0, t1, t2
          0x00000050, 0x800F0001, 0x80FF0000, 0xB0E40001, 0xA0E40000,   // cnd r1
          0x00000012, 0x800F0000, 0xA0E40000, 0x80E40000, 0x80E40001,   // lrp r0
          0x0000FFFF,
       },
       "ps_1_1\n"
       "def c0, 0.5, 0.5, 0.5, 1\n"
       "tex t0\n"
       "texbem t1, t0\n"
       "texbeml t2, t0\n"
       "texkill t3\n"
       "mul_x2 r0, t1, t2\n"
       "cnd r1, r0.w, t1, c0\n"
       "lrp r0, c0, r0, r1\n"
       "end\n"},
      {"ps_1_1_matrices", true,
       {
          0xFFFF0101,
          0x00000042, 0xB00F0000,                           // tex t0
          0x00000049, 0xB00F0001, 0xB4E40000,               // texm3x3pad t1, t0_bx2
          0x00000049, 0xB00F0002, 0xB4E40000,               // texm3x3pad t2, t0_bx2
          0x0000004C, 0xB00F0003, 0xB4E40000, 0xA0E40000,   // texm3x3spec t3, t0_bx2, c0
          0x00000047, 0xB00F0004, 0xB0E40000,               // texm3x2pad t4, t0
          0x00000048, 0xB00F0005, 0xB0E40000,               // texm3x2tex t5, t0
          0x00000002, 0x800F0000, 0xB0E40003, 0xB0E40005,   // add r0, t3, t5
          0x0000FFFF,
       },
       "ps_1_1\n"
       "tex t0\n"
       "texm3x3pad t1, t0_bx2\n"
       "texm3x3pad t2, t0_bx2\n"
       "texm3x3spec t3, t0_bx2, c0\n"
       "texm3x2pad t4, t0\n"
       "texm3x2tex t5, t0\n"
       "add r0, t3, t5\n"
       "end\n"},
      {"ps_1_1_vspec_and_register_lookups", true,
       {
          0xFFFF0101,
          0x00000042, 0xB00F0000,                           // tex t0
          0x00000045, 0xB00F0001, 0xB0E40000,               // texreg2ar t1, t0
          0x00000046, 0xB00F0002, 0xB0E40000,               // texreg2gb t2, t0
          0x00000049, 0xB00F0003, 0xB0E40000,               // texm3x3pad t3, t0
          0x00000049, 0xB00F0004, 0xB0E40000,               // texm3x3pad t4, t0
          0x0000004D, 0xB00F0005, 0xB0E40000,               // texm3x3vspec t5, t0
          0x00000008, 0x800F0000, 0xB4E40001, 0xB4E40002,   // dp3 r0, t1_bx2, t2_bx2
          0x00000004, 0x800F0000, 0x80E40000, 0xB0E40005, 0x96E40000,   // mad r0
          0x0000FFFF,
       },
       "ps_1_1\n"
       "tex t0\n"
       "texreg2ar t1, t0\n"
       "texreg2gb t2, t0\n"
       "texm3x3pad t3, t0\n"
       "texm3x3pad t4, t0\n"
       "texm3x3vspec t5, t0\n"
       "dp3 r0, t1_bx2, t2_bx2\n"
       "mad r0, r0, t5, 1-v0\n"
       "end\n"},
      {"ps_1_2_dot_products", true,
       {
          0xFFFF0102,
          0x00000042, 0xB00F0000,                           // tex t0
          0x00000053, 0xB00F0001, 0xB0E40000,               // texdp3tex t1, t0
          0x00000055, 0xB00F0002, 0xB0E40000,               // texdp3 t2, t0
          0x00000052, 0xB00F0003, 0xB0E40000,               // texreg2rgb t3, t0
          0x00000003, 0x800F0000, 0xB0E40001, 0xB0E40002,   // sub r0, t1, t2
          0x00000002, 0x801F0000, 0x80E40000, 0xB2E40003,   // add_sat r0, r0, t3_bias
          0x0000FFFF,
       },
       "ps_1_2\n"
       "tex t0\n"
       "texdp3tex t1, t0\n"
       "texdp3 t2, t0\n"
       "texreg2rgb t3, t0\n"
       "sub r0, t1, t2\n"
       "add_sat r0, r0, t3_bias\n"
       "end\n"},
      {"ps_1_3_depth_and_texm3x3", true,
       {
          0xFFFF0103,
          0x00000040, 0xB00F0000,                           // texcoord t0
          0x00000047, 0xB00F0001, 0xB0E40000,               // texm3x2pad t1, t0
          0x00000054, 0xB00F0002, 0xB0E40000,               // texm3x2depth t2, t0
          0x00000049, 0xB00F0003, 0xB0E40000,               // texm3x3pad t3, t0
          0x00000049, 0xB00F0004, 0xB0E40000,               // texm3x3pad t4, t0
          0x00000056, 0xB00F0005, 0xB0E40000,               // texm3x3 t5, t0
          0x00000058, 0x800F0000, 0xB0E40005, 0x90E40000, 0x90E40001,   // cmp r0
          0x00000009, 0x800F0001, 0x80E40000, 0xA0E40001,   // dp4 r1, r0, c1
          0x00000001, 0x8F080000, 0x80E40001,               // mov_d2 r0.w, r1
          0x0000FFFF,
       },
       "ps_1_3\n"
       "texcoord t0\n"
       "texm3x2pad t1, t0\n"
       "texm3x2depth t2, t0\n"
       "texm3x3pad t3, t0\n"
       "texm3x3pad t4, t0\n"
       "texm3x3 t5, t0\n"
       "cmp r0, t5, v0, v1\n"
       "dp4 r1, r0, c1\n"
       "mov_d2 r0.w, r1\n"
       "end\n"},
      {"ps_1_4_two_phases", true,
       {
          0xFFFF0104,
          0x00000040, 0x80070000, 0xB0E40000,               // texcrd r0.xyz, t0
          0x00000042, 0x800F0001, 0xB0E40001,               // texld r1, t1
          0x00000059, 0x80030002, 0x80E40000, 0x80E40001,   // bem r2.xy, r0, r1
          0x0000FFFD,                                       // phase
          0x00000042, 0x800F0002, 0x80E40002,               // texld r2, r2
          0x00000042, 0x800F0003, 0xB9E40002,               // texld r3, t2_dz
          0x00000040, 0x800F0004, 0xBAE40003,               // texcrd r4, t3_dw
          0x00000041, 0x800F0004,                           // texkill r4
          0x00000005, 0x80070000, 0x80E40002, 0x80E40003,   // mul r0.xyz, r2, r3
          0x40000001, 0x80080000, 0x80FF0004,               // +mov r0.w, r4.w
          0x00000001, 0x80030005, 0x80E40004,               // mov r5.xy, r4
          0x00000057, 0x800F0005,                           // texdepth r5
          0x0000FFFF,
       },
       "ps_1_4\n"
       "texcoord r0.xyz, t0\n"
       "tex r1, t1\n"
       "bem r2.xy, r0, r1\n"
       "phase\n"
       "tex r2, r2\n"
       "tex r3, t2_dz\n"
       "texcoord r4, t3_dw\n"
       "texkill r4\n"
       "mul r0.xyz, r2, r3\n"
       "+mov r0.w, r4.w\n"
       "mov r5.xy, r4\n"
       "texdepth r5\n"
       "end\n"},
   };
   return fixtures;
}

/* Streams the ps_1_x translator must refuse. */
inline const std::vector<Sm3Fixture> &
Sm3PsRefusedFixtures()
{
   static const std::vector<Sm3Fixture> fixtures = {
      {"ps_1_1_pads_split_by_a_nop", true,
       {
          0xFFFF0101,
          0x00000049, 0xB00F0001, 0xB0E40000,   // texm3x3pad t1, t0
          0x00000000,                           // nop
          0x00000049, 0xB00F0002, 0xB0E40000,   // texm3x3pad t2, t0
          0x0000004A, 0xB00F0003, 0xB0E40000,   // texm3x3tex t3, t0
          0x0000FFFF,
       },
       "ps_1_1\n"
       "texm3x3pad t1, t0\n"
       "nop\n"
       "texm3x3pad t2, t0\n"
       "texm3x3tex t3, t0\n"
       "end\n"},
      {"ps_1_2_texm3x2tex_without_a_pad", true,
       {
          0xFFFF0102,
          0x00000042, 0xB00F0000,               // tex t0
          0x00000048, 0xB00F0001, 0xB0E40000,   // texm3x2tex t1, t0
          0x0000FFFF,
       },
       "ps_1_2\n"
       "tex t0\n"
       "texm3x2tex t1, t0\n"
       "end\n"},
      {"ps_1_3_texm3x3vspec_into_t1", true,
       {
          0xFFFF0103,
          0x00000049, 0xB00F0000, 0xB0E40003,   // texm3x3pad t0, t3
          0x0000004D, 0xB00F0001, 0xB0E40003,   // texm3x3vspec t1, t3
          0x0000FFFF,
       },
       "ps_1_3\n"
       "texm3x3pad t0, t3\n"
       "texm3x3vspec t1, t3\n"
       "end\n"},
      {"ps_1_1_tex_on_stage_six", true,
       {
          0xFFFF0101,
          0x00000042, 0xB00F0006,               // tex t6
          0x0000FFFF,
       },
       "ps_1_1\n"
       "tex t6\n"
       "end\n"},
      {"ps_1_4_bem_on_stage_six", true,
       {
          0xFFFF0104,
          0x00000059, 0x80030006, 0x80E40000, 0x80E40001,   // bem r6.xy, r0, r1
          0x0000FFFF,
       },
       "ps_1_4\n"
       "bem r6.xy, r0, r1\n"
       "end\n"},
   };
   return fixtures;
}

} // namespace nvltest
