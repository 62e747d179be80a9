/*
 * Direct3D 9 shader token streams written by hand from the bytecode's bit
 * layout, each with its assembly text written separately: the
 * disassembler must print the text of each array, so a slip in either
 * shows. Shared by the reader, disassembler and translator tests and the
 * fuzz seeds.
 */
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace nvltest {

struct Sm3Fixture {
   const char *name;
   bool pixel;
   std::vector<uint32_t> words;
   const char *text;
};

inline const std::vector<Sm3Fixture> &
Sm3Fixtures()
{
   static const std::vector<Sm3Fixture> fixtures = {
      {"ps_2_0_texture", true,
       {
          0xFFFF0200,
          0x0200001F, 0x90000000, 0xA00F0800,                          // dcl_2d s0
          0x0200001F, 0x80000000, 0xB0030000,                          // dcl t0.xy
          0x05000051, 0xA00F0000, 0x3F000000, 0x3F800000, 0, 0,        // def c0
          0x03000042, 0x800F0000, 0xB0E40000, 0xA0E40800,              // texld
          0x04000004, 0x80170001, 0x80E40000, 0xA0000000, 0xA3E40001,  // mad_sat
          0x02000001, 0x800F0800, 0x80E40000,                          // mov oC0
          0x0000FFFF,
       },
       "ps_2_0\n"
       "dcl_2d s0\n"
       "dcl t0.xy\n"
       "def c0, 0.5, 1, 0, 0\n"
       "texld r0, t0, s0\n"
       "mad_sat r1.xyz, r0, c0.x, -c1_bias\n"
       "mov oC0, r0\n"
       "end\n"},
      {"vs_3_0_flow", false,
       {
          0xFFFE0300,
          0x0200001F, 0x80000000, 0x900F0000,                    // dcl_position v0
          0x0200001F, 0x80000000, 0xE00F0000,                    // dcl_position o0
          0x0200001F, 0x80030005, 0xE0030001,                    // dcl_texcoord3 o1.xy
          0x0200002F, 0xE00F0800, 0x00000000,                    // defb b0
          0x05000030, 0xF00F0000, 3, 10, 2, 0,                   // defi i0
          0x0304005E, 0xB0011000, 0x80000000, 0xA0550000,        // setp_lt
          0x14000002, 0x800F0000, 0xB0001000, 0x80E40000, 0xA0E40001,   // (p0.x) add
          0x03000001, 0x800F0000, 0xA0E42003, 0xB0000000,        // mov r0, c[a0.x+3]
          0x0200001B, 0xF0E40800, 0xF0E40000,                    // loop aL, i0
          0x03000001, 0x800F0002, 0xA0E42004, 0xF0E40800,        // mov r2, c[aL+4]
          0x0000001D,                                            // endloop
          0x01000028, 0xE0E40800,                                // if b0
          0x02000001, 0xE00F0000, 0x80E40000,
          0x0000002A,                                            // else
          0x02000001, 0xE00F0000, 0x80E40001,
          0x0000002B,                                            // endif
          0x02000001, 0xE0030001, 0x80E40002,
          0x0000FFFF,
       },
       "vs_3_0\n"
       "dcl_position v0\n"
       "dcl_position o0\n"
       "dcl_texcoord3 o1.xy\n"
       "defb b0, FALSE\n"
       "defi i0, 3, 10, 2, 0\n"
       "setp_lt p0.x, r0.x, c0.y\n"
       "(p0.x) add r0, r0, c1\n"
       "mov r0, c[a0.x+3]\n"
       "loop aL, i0\n"
       "  mov r2, c[aL+4]\n"
       "endloop\n"
       "if b0\n"
       "  mov o0, r0\n"
       "else\n"
       "  mov o0, r1\n"
       "endif\n"
       "mov o1.xy, r2\n"
       "end\n"},
      {"ps_1_1_tex", true,
       {
          0xFFFF0101,
          0x00000042, 0xB00F0000,               // tex t0
          0x00000041, 0xB00F0000,               // texkill t0
          0x00000001, 0x800F0000, 0xB0E40000,   // mov r0, t0
          0x0000FFFF,
       },
       "ps_1_1\n"
       "tex t0\n"
       "texkill t0\n"
       "mov r0, t0\n"
       "end\n"},
      {"ps_1_4_phase", true,
       {
          0xFFFF0104,
          0x00000040, 0x800F0001, 0xB0E40001,   // texcoord r1, t1
          0x0000FFFD,                           // phase
          0x00000042, 0x800F0000, 0xB0E40000,   // tex r0, t0
          0x00000001, 0x80070000, 0x80E40000,   // mov r0.xyz, r0
          0x40000001, 0x80080000, 0x80FF0001,   // +mov r0.w, r1.w
          0x0000FFFF,
       },
       "ps_1_4\n"
       "texcoord r1, t1\n"
       "phase\n"
       "tex r0, t0\n"
       "mov r0.xyz, r0\n"
       "+mov r0.w, r1.w\n"
       "end\n"},
      {"vs_1_1_transform", false,
       {
          0xFFFE0101,
          0x0000001F, 0x80000000, 0x900F0000,                          // dcl v0
          0x00000051, 0xA00F0000, 0x3DCCCCCD, 0x3F800000, 0xC0000000, 0,
          0x00000014, 0xC00F0000, 0x90E40000, 0xA0E40001,              // m4x4
          0x00000001, 0xD00F0000, 0xA0E42005,                          // mov oD0, c[a0.x+5]
          0x0000FFFE | 2u << 16, 0x42415443, 0x00000000,               // comment
          0x00000001, 0xE0030000, 0x901B0000,                          // mov oT0.xy, v0.wzyx
          0x0000FFFF,
       },
       "vs_1_1\n"
       "dcl v0\n"
       "def c0, 0.100000001, 1, -2, 0\n"
       "m4x4 oPos, v0, c1\n"
       "mov oD0, c[a0.x+5]\n"
       "mov oT0.xy, v0.wzyx\n"
       "end\n"},
      {"ps_3_0_sampling", true,
       {
          0xFFFF0300,
          0x0200001F, 0x80000005, 0x900F0000,                          // dcl_texcoord v0
          0x0200001F, 0x98000000, 0xA00F0801,                          // dcl_cube s1
          0x03010042, 0x800F0000, 0x90E40000, 0xA0E40801,              // texldp
          0x03020042, 0x800F0001, 0x90E40000, 0xA0E40801,              // texldb
          0x0300005F, 0x800F0002, 0x90E40000, 0xA0E40801,              // texldl
          0x0500005D, 0x800F0003, 0x90E40000, 0xA0E40801, 0x90E40000, 0x90E40000,
          0x0200005B, 0x800F0004, 0x90E40000,                          // dsx
          0x02000001, 0x800F0800, 0x80E40000,                          // mov oC0, r0
          0x02000001, 0x900F0800, 0x80000001,                          // mov oDepth, r1.x
          0x0000FFFF,
       },
       "ps_3_0\n"
       "dcl_texcoord v0\n"
       "dcl_cube s1\n"
       "texldp r0, v0, s1\n"
       "texldb r1, v0, s1\n"
       "texldl r2, v0, s1\n"
       "texldd r3, v0, s1, v0, v0\n"
       "dsx r4, v0\n"
       "mov oC0, r0\n"
       "mov oDepth, r1.x\n"
       "end\n"},
   };
   return fixtures;
}

} // namespace nvltest
