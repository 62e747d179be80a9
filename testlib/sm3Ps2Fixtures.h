/*
 * Direct3D 9 pixel shader token streams, ps_2_0 to ps_3_0, written by
 * hand from the bytecode's bit layout with their assembly text, in the
 * style of sm3Fixtures.h. Between them they reach the pixel translator's
 * declarations (colours, texture coordinates, ps_3_0 usages, vPos, vFace,
 * samplers), its predication, flow control, subroutines and sampling forms.
 */
#pragma once

#include <stdint.h>

#include <vector>

#include "sm3Fixtures.h"

namespace nvltest {

inline const std::vector<Sm3Fixture> &
Sm3Ps2Fixtures()
{
   static const std::vector<Sm3Fixture> fixtures = {
      {"ps_2_0_modulate", true,
       {
          0xFFFF0200,
          0x0200001F, 0x80000000, 0x900F0000,                          // dcl v0
          0x0200001F, 0x80000000, 0xB0030000,                          // dcl t0.xy
          0x0200001F, 0x80000000, 0xB00F0001,                          // dcl t1
          0x0200001F, 0x90000000, 0xA00F0800,                          // dcl_2d s0
          0x05000051, 0xA00F0002, 0x3F000000, 0x3F800000, 0, 0,        // def c2
          0x03000042, 0x800F0000, 0xB0E40000, 0xA0E40800,              // texld r0, t0, s0
          0x03000005, 0x800F0000, 0x80E40000, 0x90E40000,              // mul r0, r0, v0
          0x0400005A,  0x80010001, 0xB0E40001, 0xA0E40000, 0xA0000002, // dp2add r1.x
          0x03000002, 0x80070000, 0x80E40000, 0x80000001,              // add r0.xyz, r0, r1.x
          0x02000001, 0x800F0800, 0x80E40000,                          // mov oC0, r0
          0x0000FFFF,
       },
       "ps_2_0\n"
       "dcl v0\n"
       "dcl t0.xy\n"
       "dcl t1\n"
       "dcl_2d s0\n"
       "def c2, 0.5, 1, 0, 0\n"
       "texld r0, t0, s0\n"
       "mul r0, r0, v0\n"
       "dp2add r1.x, t1, c0, c2.x\n"
       "add r0.xyz, r0, r1.x\n"
       "mov oC0, r0\n"
       "end\n"},
      {"ps_2_x_flow", true,
       {
          0xFFFF0201,
          0x0200001F, 0x80000000, 0xB00F0000,                          // dcl t0
          0x0200002F, 0xE00F0800, 0x00000001,                          // defb b0, TRUE
          0x05000030, 0xF00F0000, 4, 0, 0, 0,                          // defi i0
          0x03000002, 0x800F0000, 0xB0E40000, 0xA0E40000,              // add r0, t0, c0
          0x01000026, 0xF0E40000,                                      // rep i0
          0x03000002, 0x800F0000, 0x80E40000, 0xA0E40001,              //   add r0, r0, c1
          0x00000027,                                                  // endrep
          0x01000028, 0xE0E40800,                                      // if b0
          0x02000023, 0x800F0000, 0x80E40000,                          //   abs r0, r0
          0x0000002A,                                                  // else
          0x0300005E | 2u << 16, 0xB00F1000, 0x80E40000, 0xA0E40002,   //   setp_eq p0, r0, c2
          0x0000002B,                                                  // endif
          0x14000005, 0x80030000, 0xB0E41000, 0x80E40000, 0xA0E40003,  // (p0) mul r0.xy
          0x01000019, 0xA0E41001,                                      // call l1
          0x02000001, 0x800F0800, 0x80E40000,                          // mov oC0, r0
          0x0000001C,                                                  // ret
          0x0100001E, 0xA0E41001,                                      // label l1
          0x01000041, 0xB00F0000,                                      //   texkill t0
          0x0000001C,                                                  // ret
          0x0000FFFF,
       },
       "ps_2_1\n"
       "dcl t0\n"
       "defb b0, TRUE\n"
       "defi i0, 4, 0, 0, 0\n"
       "add r0, t0, c0\n"
       "rep i0\n"
       "  add r0, r0, c1\n"
       "endrep\n"
       "if b0\n"
       "  abs r0, r0\n"
       "else\n"
       "  setp_eq p0, r0, c2\n"
       "endif\n"
       "(p0) mul r0.xy, r0, c3\n"
       "call l1\n"
       "mov oC0, r0\n"
       "ret\n"
       "label l1\n"
       "texkill t0\n"
       "ret\n"
       "end\n"},
      {"ps_3_0_inputs", true,
       {
          0xFFFF0300,
          0x0200001F, 0x8000000A, 0x900F0000,                          // dcl_color v0
          0x0200001F, 0x80010005, 0x904F0001,                          // dcl_texcoord1_centroid v1
          0x0200001F, 0x80000000, 0x900F1000,                          // dcl vPos
          0x0200001F, 0x80000000, 0x900F1001,                          // dcl vFace
          0x0200001F, 0xA0000000, 0xA00F0801,                          // dcl_volume s1
          0x05000051, 0xA00F0000, 0, 0x3F800000, 0, 0,                 // def c0
          0x0300005F, 0x800F0000, 0x90E40001, 0xA0E40801,              // texldl r0, v1, s1
          0x03000002, 0x800F0000, 0x80E40000, 0x90E41000,              // add r0, r0, vPos
          0x0200005C, 0x800F0001, 0x90E40001,                          // dsy r1, v1
          0x04000058, 0x800F0000, 0x90E41001, 0x80E40000, 0x81E40001,  // cmp r0, vFace, r0, -r1
          0x02000024, 0x80070000, 0x80E40000,                          // nrm r0.xyz, r0
          0x02000025, 0x80030002, 0x80000000,                          // sincos r2.xy, r0.x
          0x03000005, 0x800F0800, 0x80E40000, 0x90E40000,              // mul oC0, r0, v0
          0x02000001, 0x801F0801, 0x80E40002,                          // mov_sat oC1, r2
          0x02000001, 0x90010800, 0xA0550000,                          // mov oDepth, c0.y
          0x0000FFFF,
       },
       "ps_3_0\n"
       "dcl_color v0\n"
       "dcl_texcoord1_centroid v1\n"
       "dcl vPos\n"
       "dcl vFace\n"
       "dcl_volume s1\n"
       "def c0, 0, 1, 0, 0\n"
       "texldl r0, v1, s1\n"
       "add r0, r0, vPos\n"
       "dsy r1, v1\n"
       "cmp r0, vFace, r0, -r1\n"
       "nrm r0.xyz, r0\n"
       "sincos r2.xy, r0.x\n"
       "mul oC0, r0, v0\n"
       "mov_sat oC1, r2\n"
       "mov oDepth.x, c0.y\n"
       "end\n"},
   };
   return fixtures;
}

} // namespace nvltest
