/*
 * Sampling of the signed bump formats inside the program, printed: the
 * address modes per axis and for both, the three decoders with their
 * masks, the nearest, gather and filtered shapes, the border colour,
 * volume slices, mixed filters and the guest sampler swizzle. Every
 * program passes the URGO checker and gives back every temporary.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "qelMemEnvironment.h"
#include "rowName.h"
#include "shaderTransSM1.h"
#include "sm1TestProgram.h"

namespace {

using nvltest::Sm1Program;

// Two value sets share one enum: the first five go into addressU and addressV, the last two into
// magFilter and minFilter, and Translate copies them into the key unconverted. The sets overlap,
// WRAP and NEAREST both being 1 and MIRROR and LINEAR both 2, and the row fields are plain
// uint32_t, so the compiler accepts a filter written where an address mode belongs. Position in
// the row is all that tells them apart.
enum { WRAP = 1, MIRROR = 2, CLAMP = 3, BORDER = 4, MIRRORONCE = 5, NEAREST = 1, LINEAR = 2 };

// One case: a sampler state, an instruction and the exact listing they must give. Rows are filled
// by position, so a new or moved field has to be matched in each initializer of kRows, and since
// many neighbours are uint32_t a slip still compiles. The two pointers refer to string literals,
// which live for the whole run, so gtest can copy rows freely.
struct EmuRow {
   // Label of the case; neither Translate nor the test body reads it. gtest wants parameter names
   // that are unique within an instantiation, so give a new row wording of its own.
   const char *name;
   // Copied to key.surfaceFormat, where it picks the decoder. 22 and 30 give the same one: x and y
   // are read as signed, z is scaled by 1/255 and w is set to 1. 29 rebuilds z from x and y, and
   // 31 is covered for w only, scaled by 1/3 so that raw values 0 to 3 land on 0 to 1.
   uint32_t format;
   // NEAREST for both filters leaves addressing to the host: one SAMPLE through SAMP[3], then the
   // decode. LINEAR for both on a 2D or volume texture LOADs the raw texels, decodes each one and
   // only then blends. Equal address modes are worked out for both axes in the same instructions,
   // unequal ones in a U block, which fills x and z of TEMP[3], followed by a V block, which fills
   // y and w.
   uint32_t mag, min, addressU, addressV;
   // 2 declares RES[3] as 2D, 3 as 3D and 4 as CUBE. A linear volume fetch runs the four-texel
   // blend once per slice and joins the two results with the fraction in TEMP[1].z, while filtered
   // 2D rows set both slice indices to integer 0. A linear cube has no texel arithmetic of its
   // own: it uses one GATHER4 per channel and blends with fixed weights of 0.5, so each of the
   // four texels counts for a quarter.
   uint32_t dimension;
   // SVGA3DOP_TEX apart from one SVGA3DOP_TEXLDL row. That row's listing never reads IN[1].w and
   // loads with an integer 0 in the w of the address, as the filtered TEX rows do, so the level
   // given by the guest has no effect on the result.
   uint32_t opcode;
   // Bit 0 is x and bit 3 is w, so 0x4 asks for z alone. The mask reaches back to the fetch: with
   // 0x1 the LOADs, the decode and the blends write x only. Format 29 has to fetch more than it
   // writes, since its z is sqrt(max(0, 1 - (x*x + y*y))), so mask 0x4 samples xyz. With x = 0.6
   // and y = 0 that gives sqrt(0.64) = 0.8.
   uint32_t dstMask;
   // Channel selection the guest asks of the sampler, applied when the result is moved to the
   // output and not at the fetch. It still decides which channels are needed: with selectors 3, 2,
   // 1, 0 and mask 0x1, OUT[0].x comes from w, so only w is sampled and decoded, and the closing
   // MOV carries .wzyx.
   uint32_t samplerSwizzle;
   // Packed with alpha in the top byte, then red, green and blue. 0x80402010 turns into IMM[3] =
   // {64/255, 32/255, 16/255, 128/255}, about {0.251, 0.125, 0.063, 0.502}. It is put in after the
   // decode, so its bytes are taken as plain 0 to 1 values and not as signed ones. With 0 the
   // border rows need no extra immediate and reuse the 0 in IMM[0].x.
   uint32_t borderColor;
   // Full expected listing, compared byte for byte, the newline after the last instruction
   // included. The raw string opens directly before DCL because a line break there would count as
   // text. Immediates are numbered by first use, four to a vector of their type, and equal values
   // are shared, so one new constant early in the emitted code can rename IMM operands throughout
   // a row. A change in the order in which temporaries are taken does the same to the TEMP
   // numbers.
   const char *text;
};

// Identity selection: each output channel takes the channel of the same name, so the final MOV
// prints its source with no suffix. Selector 0 is x and 3 is w, as the .wzyx of the reversed row
// shows.
const uint32_t kXYZW = URGO_SWIZZLE(0, 1, 2, 3);

// In the filtered 2D and volume listings TEMP[0] holds the size as floats, TEMP[1] the blend
// fractions, TEMP[2] the border masks, TEMP[3] the texel pair as (x0, y0, x1, y1), and the z of
// TEMP[4] and TEMP[5] the two slices. The swizzles .xy, .xw, .zy and .zw of TEMP[3] then address
// the four corners. LRP d, t, a, b gives t*a + (1-t)*b, so the far texel is written before the
// near one. Blending runs along x for both lines of texels first and along y afterwards.
const EmuRow kRows[] = {
   {"wrap on both axes", 22, LINEAR, LINEAR, WRAP, WRAP, 2, SVGA3DOP_TEX, 0xF, kXYZW, 0,
    R"(DCL IN[1], GENERIC[1], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..10]
IMM FLT32 {0, -0.5, 1, 0.0078125}
IMM INT32 {0, 128, 0, 0}
IMM FLT32 {-1, 0.00392156886, 0, 0}
DCL SAMP[3]
DCL RES[3], TYPED, 2D, FLOAT
RESINFO TEMP[0].xyz, IMM[0].xxxx, RES[3]
U2F TEMP[0].xyz, TEMP[0]
MOV TEMP[4].z, IMM[1].xxxx
MOV TEMP[5].z, IMM[1].xxxx
MAD TEMP[3].xy, IN[1].xyxx, TEMP[0].xyxx, IMM[0].yyyy
FRC TEMP[1].xy, TEMP[3].xyxx
FLR TEMP[3].xy, TEMP[3].xyxx
ADD TEMP[6].xy, TEMP[3].xyxx, IMM[0].zzzz
DIV TEMP[7].xy, TEMP[3].xyxx, TEMP[0].xyxx
FLR TEMP[7].xy, TEMP[7].xyxx
MUL TEMP[7].xy, TEMP[7].xyxx, TEMP[0].xyxx
ADD TEMP[3].xy, TEMP[3].xyxx, -TEMP[7].xyxx
F2I TEMP[3].xy, TEMP[3].xyxx
DIV TEMP[7].xy, TEMP[6].xyxx, TEMP[0].xyxx
FLR TEMP[7].xy, TEMP[7].xyxx
MUL TEMP[7].xy, TEMP[7].xyxx, TEMP[0].xyxx
ADD TEMP[6].xy, TEMP[6].xyxx, -TEMP[7].xyxx
F2I TEMP[6].xy, TEMP[6].xyxx
MOV TEMP[3].z, TEMP[6].xxxx
MOV TEMP[3].w, TEMP[6].yyyy
MOV TEMP[6].w, IMM[1].xxxx
MOV TEMP[6].z, TEMP[4].zzzz
MOV TEMP[6].xy, TEMP[3].xyxy
LOAD TEMP[7], TEMP[6], RES[3]
XOR TEMP[7].xy, TEMP[7], IMM[1].yyyy
U2F TEMP[7].xy, TEMP[7]
MAD TEMP[7].xy, TEMP[7], IMM[0].wwww, IMM[2].xxxx
U2F TEMP[7].z, TEMP[7]
MUL TEMP[7].z, TEMP[7], IMM[2].yyyy
MOV TEMP[7].w, IMM[0].zzzz
MOV TEMP[6].xy, TEMP[3].xwxw
LOAD TEMP[8], TEMP[6], RES[3]
XOR TEMP[8].xy, TEMP[8], IMM[1].yyyy
U2F TEMP[8].xy, TEMP[8]
MAD TEMP[8].xy, TEMP[8], IMM[0].wwww, IMM[2].xxxx
U2F TEMP[8].z, TEMP[8]
MUL TEMP[8].z, TEMP[8], IMM[2].yyyy
MOV TEMP[8].w, IMM[0].zzzz
MOV TEMP[6].xy, TEMP[3].zyzy
LOAD TEMP[9], TEMP[6], RES[3]
XOR TEMP[9].xy, TEMP[9], IMM[1].yyyy
U2F TEMP[9].xy, TEMP[9]
MAD TEMP[9].xy, TEMP[9], IMM[0].wwww, IMM[2].xxxx
U2F TEMP[9].z, TEMP[9]
MUL TEMP[9].z, TEMP[9], IMM[2].yyyy
MOV TEMP[9].w, IMM[0].zzzz
MOV TEMP[6].xy, TEMP[3].zwzw
LOAD TEMP[10], TEMP[6], RES[3]
XOR TEMP[10].xy, TEMP[10], IMM[1].yyyy
U2F TEMP[10].xy, TEMP[10]
MAD TEMP[10].xy, TEMP[10], IMM[0].wwww, IMM[2].xxxx
U2F TEMP[10].z, TEMP[10]
MUL TEMP[10].z, TEMP[10], IMM[2].yyyy
MOV TEMP[10].w, IMM[0].zzzz
LRP TEMP[7], TEMP[1].xxxx, TEMP[9], TEMP[7]
LRP TEMP[8], TEMP[1].xxxx, TEMP[10], TEMP[8]
LRP TEMP[7], TEMP[1].yyyy, TEMP[8], TEMP[7]
MOV OUT[0], TEMP[7]
)"},
   {"mirror on both axes", 22, LINEAR, LINEAR, MIRROR, MIRROR, 2, SVGA3DOP_TEX, 0xF, kXYZW, 0,
    R"(DCL IN[1], GENERIC[1], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..10]
IMM FLT32 {0, -0.5, 1, 2}
IMM INT32 {0, 128, 0, 0}
IMM FLT32 {0.0078125, -1, 0.00392156886, 0}
DCL SAMP[3]
DCL RES[3], TYPED, 2D, FLOAT
RESINFO TEMP[0].xyz, IMM[0].xxxx, RES[3]
U2F TEMP[0].xyz, TEMP[0]
MOV TEMP[4].z, IMM[1].xxxx
MOV TEMP[5].z, IMM[1].xxxx
MAD TEMP[3].xy, IN[1].xyxx, TEMP[0].xyxx, IMM[0].yyyy
FRC TEMP[1].xy, TEMP[3].xyxx
FLR TEMP[3].xy, TEMP[3].xyxx
ADD TEMP[6].xy, TEMP[3].xyxx, IMM[0].zzzz
MOV TEMP[3].z, TEMP[6].xxxx
MOV TEMP[3].w, TEMP[6].yyyy
MUL TEMP[7], IMM[0].wwww, TEMP[0].xyxy
DIV TEMP[6], TEMP[3], TEMP[7]
FLR TEMP[6], TEMP[6]
MUL TEMP[6], TEMP[6], TEMP[7]
ADD TEMP[3], TEMP[3], -TEMP[6]
ADD TEMP[7], IMM[0].yyyy, TEMP[0].xyxy
ADD TEMP[7], TEMP[3], -TEMP[7]
TRUNC TEMP[7], TEMP[7]
ADD TEMP[7], TEMP[0].xyxy, -|TEMP[7]|
ADD TEMP[3], TEMP[7], -IMM[0].zzzz
F2I TEMP[3], TEMP[3]
MOV TEMP[6].w, IMM[1].xxxx
MOV TEMP[6].z, TEMP[4].zzzz
MOV TEMP[6].xy, TEMP[3].xyxy
LOAD TEMP[7], TEMP[6], RES[3]
XOR TEMP[7].xy, TEMP[7], IMM[1].yyyy
U2F TEMP[7].xy, TEMP[7]
MAD TEMP[7].xy, TEMP[7], IMM[2].xxxx, IMM[2].yyyy
U2F TEMP[7].z, TEMP[7]
MUL TEMP[7].z, TEMP[7], IMM[2].zzzz
MOV TEMP[7].w, IMM[0].zzzz
MOV TEMP[6].xy, TEMP[3].xwxw
LOAD TEMP[8], TEMP[6], RES[3]
XOR TEMP[8].xy, TEMP[8], IMM[1].yyyy
U2F TEMP[8].xy, TEMP[8]
MAD TEMP[8].xy, TEMP[8], IMM[2].xxxx, IMM[2].yyyy
U2F TEMP[8].z, TEMP[8]
MUL TEMP[8].z, TEMP[8], IMM[2].zzzz
MOV TEMP[8].w, IMM[0].zzzz
MOV TEMP[6].xy, TEMP[3].zyzy
LOAD TEMP[9], TEMP[6], RES[3]
XOR TEMP[9].xy, TEMP[9], IMM[1].yyyy
U2F TEMP[9].xy, TEMP[9]
MAD TEMP[9].xy, TEMP[9], IMM[2].xxxx, IMM[2].yyyy
U2F TEMP[9].z, TEMP[9]
MUL TEMP[9].z, TEMP[9], IMM[2].zzzz
MOV TEMP[9].w, IMM[0].zzzz
MOV TEMP[6].xy, TEMP[3].zwzw
LOAD TEMP[10], TEMP[6], RES[3]
XOR TEMP[10].xy, TEMP[10], IMM[1].yyyy
U2F TEMP[10].xy, TEMP[10]
MAD TEMP[10].xy, TEMP[10], IMM[2].xxxx, IMM[2].yyyy
U2F TEMP[10].z, TEMP[10]
MUL TEMP[10].z, TEMP[10], IMM[2].zzzz
MOV TEMP[10].w, IMM[0].zzzz
LRP TEMP[7], TEMP[1].xxxx, TEMP[9], TEMP[7]
LRP TEMP[8], TEMP[1].xxxx, TEMP[10], TEMP[8]
LRP TEMP[7], TEMP[1].yyyy, TEMP[8], TEMP[7]
MOV OUT[0], TEMP[7]
)"},
   {"clamp on both axes", 22, LINEAR, LINEAR, CLAMP, CLAMP, 2, SVGA3DOP_TEX, 0xF, kXYZW, 0,
    R"(DCL IN[1], GENERIC[1], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..10]
IMM FLT32 {0, 1, -0.5, -1}
IMM INT32 {0, 128, 0, 0}
IMM FLT32 {0.0078125, 0.00392156886, 0, 0}
DCL SAMP[3]
DCL RES[3], TYPED, 2D, FLOAT
RESINFO TEMP[0].xyz, IMM[0].xxxx, RES[3]
U2F TEMP[0].xyz, TEMP[0]
MOV TEMP[4].z, IMM[1].xxxx
MOV TEMP[5].z, IMM[1].xxxx
GE TEMP[6].xy, IN[1].xyxy, IMM[0].yyxx
ADD TEMP[6].zw, TEMP[0].xyxy, IMM[0].xxzz
MAD TEMP[7].zw, IN[1].xyxy, TEMP[0].xyxy, IMM[0].xxzz
MOVC TEMP[6].xy, TEMP[6].xyxy, TEMP[6].zwzw, TEMP[7].zwzw
GE TEMP[6].zw, IMM[0].xxxx, IN[1].xyxy
MOVC TEMP[6].xy, TEMP[6].zwzw, IMM[0].zzxx, TEMP[6].xyxy
FLR TEMP[6].zw, TEMP[6].xyxy
FRC TEMP[1].xy, TEMP[6].xyxy
MAX TEMP[3].xy, TEMP[6].zwzw, IMM[0].xxxx
ADD TEMP[7].zw, TEMP[6], IMM[0].xxyy
GE TEMP[6].zw, TEMP[7], TEMP[0].xyxy
ADD TEMP[7].xy, TEMP[0], IMM[0].wwxx
MOVC TEMP[3].zw, TEMP[6], TEMP[7].xyxy, TEMP[7]
F2I TEMP[3], TEMP[3]
MOV TEMP[6].w, IMM[1].xxxx
MOV TEMP[6].z, TEMP[4].zzzz
MOV TEMP[6].xy, TEMP[3].xyxy
LOAD TEMP[7], TEMP[6], RES[3]
XOR TEMP[7].xy, TEMP[7], IMM[1].yyyy
U2F TEMP[7].xy, TEMP[7]
MAD TEMP[7].xy, TEMP[7], IMM[2].xxxx, IMM[0].wwww
U2F TEMP[7].z, TEMP[7]
MUL TEMP[7].z, TEMP[7], IMM[2].yyyy
MOV TEMP[7].w, IMM[0].yyyy
MOV TEMP[6].xy, TEMP[3].xwxw
LOAD TEMP[8], TEMP[6], RES[3]
XOR TEMP[8].xy, TEMP[8], IMM[1].yyyy
U2F TEMP[8].xy, TEMP[8]
MAD TEMP[8].xy, TEMP[8], IMM[2].xxxx, IMM[0].wwww
U2F TEMP[8].z, TEMP[8]
MUL TEMP[8].z, TEMP[8], IMM[2].yyyy
MOV TEMP[8].w, IMM[0].yyyy
MOV TEMP[6].xy, TEMP[3].zyzy
LOAD TEMP[9], TEMP[6], RES[3]
XOR TEMP[9].xy, TEMP[9], IMM[1].yyyy
U2F TEMP[9].xy, TEMP[9]
MAD TEMP[9].xy, TEMP[9], IMM[2].xxxx, IMM[0].wwww
U2F TEMP[9].z, TEMP[9]
MUL TEMP[9].z, TEMP[9], IMM[2].yyyy
MOV TEMP[9].w, IMM[0].yyyy
MOV TEMP[6].xy, TEMP[3].zwzw
LOAD TEMP[10], TEMP[6], RES[3]
XOR TEMP[10].xy, TEMP[10], IMM[1].yyyy
U2F TEMP[10].xy, TEMP[10]
MAD TEMP[10].xy, TEMP[10], IMM[2].xxxx, IMM[0].wwww
U2F TEMP[10].z, TEMP[10]
MUL TEMP[10].z, TEMP[10], IMM[2].yyyy
MOV TEMP[10].w, IMM[0].yyyy
LRP TEMP[7], TEMP[1].xxxx, TEMP[9], TEMP[7]
LRP TEMP[8], TEMP[1].xxxx, TEMP[10], TEMP[8]
LRP TEMP[7], TEMP[1].yyyy, TEMP[8], TEMP[7]
MOV OUT[0], TEMP[7]
)"},
   {"border on both axes", 22, LINEAR, LINEAR, BORDER, BORDER, 2, SVGA3DOP_TEX, 0xF, kXYZW, 0x80402010,
    R"(DCL IN[1], GENERIC[1], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..10]
IMM FLT32 {0, -0.5, 1, -1}
IMM INT32 {0, 128, 0, 0}
IMM FLT32 {0.0078125, 0.00392156886, 0, 0}
IMM FLT32 {0.250980407, 0.125490203, 0.0627451017, 0.501960814}
DCL SAMP[3]
DCL RES[3], TYPED, 2D, FLOAT
RESINFO TEMP[0].xyz, IMM[0].xxxx, RES[3]
U2F TEMP[0].xyz, TEMP[0]
MOV TEMP[4].z, IMM[1].xxxx
MOV TEMP[5].z, IMM[1].xxxx
MAD TEMP[3].xy, IN[1].xyxx, TEMP[0].xyxx, IMM[0].yyyy
FRC TEMP[1].xy, TEMP[3].xyxx
FLR TEMP[3].xy, TEMP[3].xyxx
ADD TEMP[6].xy, TEMP[3].xyxx, IMM[0].zzzz
MOV TEMP[3].z, TEMP[6].xxxx
MOV TEMP[3].w, TEMP[6].yyyy
MOV TEMP[2], IMM[0].xxxx
ADD TEMP[6], IMM[0].wwww, TEMP[0].xyxy
LT TEMP[2], TEMP[6], TEMP[3]
LT TEMP[6], TEMP[3], IMM[0].xxxx
OR TEMP[2], TEMP[6], TEMP[2]
OR TEMP[2], TEMP[2], TEMP[2].yzwx
F2I TEMP[3], TEMP[3]
MOV TEMP[6].w, IMM[1].xxxx
MOV TEMP[6].z, TEMP[4].zzzz
MOV TEMP[6].xy, TEMP[3].xyxy
LOAD TEMP[7], TEMP[6], RES[3]
XOR TEMP[7].xy, TEMP[7], IMM[1].yyyy
U2F TEMP[7].xy, TEMP[7]
MAD TEMP[7].xy, TEMP[7], IMM[2].xxxx, IMM[0].wwww
U2F TEMP[7].z, TEMP[7]
MUL TEMP[7].z, TEMP[7], IMM[2].yyyy
MOV TEMP[7].w, IMM[0].zzzz
MOV TEMP[6].xy, TEMP[3].xwxw
LOAD TEMP[8], TEMP[6], RES[3]
XOR TEMP[8].xy, TEMP[8], IMM[1].yyyy
U2F TEMP[8].xy, TEMP[8]
MAD TEMP[8].xy, TEMP[8], IMM[2].xxxx, IMM[0].wwww
U2F TEMP[8].z, TEMP[8]
MUL TEMP[8].z, TEMP[8], IMM[2].yyyy
MOV TEMP[8].w, IMM[0].zzzz
MOV TEMP[6].xy, TEMP[3].zyzy
LOAD TEMP[9], TEMP[6], RES[3]
XOR TEMP[9].xy, TEMP[9], IMM[1].yyyy
U2F TEMP[9].xy, TEMP[9]
MAD TEMP[9].xy, TEMP[9], IMM[2].xxxx, IMM[0].wwww
U2F TEMP[9].z, TEMP[9]
MUL TEMP[9].z, TEMP[9], IMM[2].yyyy
MOV TEMP[9].w, IMM[0].zzzz
MOV TEMP[6].xy, TEMP[3].zwzw
LOAD TEMP[10], TEMP[6], RES[3]
XOR TEMP[10].xy, TEMP[10], IMM[1].yyyy
U2F TEMP[10].xy, TEMP[10]
MAD TEMP[10].xy, TEMP[10], IMM[2].xxxx, IMM[0].wwww
U2F TEMP[10].z, TEMP[10]
MUL TEMP[10].z, TEMP[10], IMM[2].yyyy
MOV TEMP[10].w, IMM[0].zzzz
MOVC TEMP[7], TEMP[2].xxxx, IMM[3], TEMP[7]
MOVC TEMP[9], TEMP[2].yyyy, IMM[3], TEMP[9]
MOVC TEMP[10], TEMP[2].zzzz, IMM[3], TEMP[10]
MOVC TEMP[8], TEMP[2].wwww, IMM[3], TEMP[8]
LRP TEMP[7], TEMP[1].xxxx, TEMP[9], TEMP[7]
LRP TEMP[8], TEMP[1].xxxx, TEMP[10], TEMP[8]
LRP TEMP[7], TEMP[1].yyyy, TEMP[8], TEMP[7]
MOV OUT[0], TEMP[7]
)"},
   {"U wrap V clamp", 22, LINEAR, LINEAR, WRAP, CLAMP, 2, SVGA3DOP_TEX, 0xF, kXYZW, 0,
    R"(DCL IN[1], GENERIC[1], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..10]
IMM FLT32 {0, -0.5, 1, -1}
IMM INT32 {0, 128, 0, 0}
IMM FLT32 {0.0078125, 0.00392156886, 0, 0}
DCL SAMP[3]
DCL RES[3], TYPED, 2D, FLOAT
RESINFO TEMP[0].xyz, IMM[0].xxxx, RES[3]
U2F TEMP[0].xyz, TEMP[0]
MOV TEMP[4].z, IMM[1].xxxx
MOV TEMP[5].z, IMM[1].xxxx
MAD TEMP[3].x, IN[1].xxxx, TEMP[0].xxxx, IMM[0].yyyy
FRC TEMP[1].x, TEMP[3].xxxx
FLR TEMP[3].x, TEMP[3].xxxx
ADD TEMP[6].x, TEMP[3].xxxx, IMM[0].zzzz
DIV TEMP[7].x, TEMP[3].xxxx, TEMP[0].xxxx
FLR TEMP[7].x, TEMP[7].xxxx
MUL TEMP[7].x, TEMP[7].xxxx, TEMP[0].xxxx
ADD TEMP[3].x, TEMP[3].xxxx, -TEMP[7].xxxx
F2I TEMP[3].x, TEMP[3].xxxx
DIV TEMP[7].x, TEMP[6].xxxx, TEMP[0].xxxx
FLR TEMP[7].x, TEMP[7].xxxx
MUL TEMP[7].x, TEMP[7].xxxx, TEMP[0].xxxx
ADD TEMP[6].x, TEMP[6].xxxx, -TEMP[7].xxxx
F2I TEMP[6].x, TEMP[6].xxxx
MOV TEMP[3].z, TEMP[6].xxxx
GE TEMP[6].y, IN[1].xyxy, IMM[0].zzxx
ADD TEMP[6].w, TEMP[0].xyxy, IMM[0].xxyy
MAD TEMP[7].w, IN[1].xyxy, TEMP[0].xyxy, IMM[0].xxyy
MOVC TEMP[6].y, TEMP[6].xyxy, TEMP[6].zwzw, TEMP[7].zwzw
GE TEMP[6].w, IMM[0].xxxx, IN[1].xyxy
MOVC TEMP[6].y, TEMP[6].zwzw, IMM[0].yyxx, TEMP[6].xyxy
FLR TEMP[6].w, TEMP[6].xyxy
FRC TEMP[1].y, TEMP[6].xyxy
MAX TEMP[3].y, TEMP[6].zwzw, IMM[0].xxxx
ADD TEMP[7].w, TEMP[6], IMM[0].xxzz
GE TEMP[6].w, TEMP[7], TEMP[0].xyxy
ADD TEMP[7].y, TEMP[0], IMM[0].wwxx
MOVC TEMP[3].w, TEMP[6], TEMP[7].xyxy, TEMP[7]
F2I TEMP[3].yw, TEMP[3].yyyw
MOV TEMP[6].w, IMM[1].xxxx
MOV TEMP[6].z, TEMP[4].zzzz
MOV TEMP[6].xy, TEMP[3].xyxy
LOAD TEMP[7], TEMP[6], RES[3]
XOR TEMP[7].xy, TEMP[7], IMM[1].yyyy
U2F TEMP[7].xy, TEMP[7]
MAD TEMP[7].xy, TEMP[7], IMM[2].xxxx, IMM[0].wwww
U2F TEMP[7].z, TEMP[7]
MUL TEMP[7].z, TEMP[7], IMM[2].yyyy
MOV TEMP[7].w, IMM[0].zzzz
MOV TEMP[6].xy, TEMP[3].xwxw
LOAD TEMP[8], TEMP[6], RES[3]
XOR TEMP[8].xy, TEMP[8], IMM[1].yyyy
U2F TEMP[8].xy, TEMP[8]
MAD TEMP[8].xy, TEMP[8], IMM[2].xxxx, IMM[0].wwww
U2F TEMP[8].z, TEMP[8]
MUL TEMP[8].z, TEMP[8], IMM[2].yyyy
MOV TEMP[8].w, IMM[0].zzzz
MOV TEMP[6].xy, TEMP[3].zyzy
LOAD TEMP[9], TEMP[6], RES[3]
XOR TEMP[9].xy, TEMP[9], IMM[1].yyyy
U2F TEMP[9].xy, TEMP[9]
MAD TEMP[9].xy, TEMP[9], IMM[2].xxxx, IMM[0].wwww
U2F TEMP[9].z, TEMP[9]
MUL TEMP[9].z, TEMP[9], IMM[2].yyyy
MOV TEMP[9].w, IMM[0].zzzz
MOV TEMP[6].xy, TEMP[3].zwzw
LOAD TEMP[10], TEMP[6], RES[3]
XOR TEMP[10].xy, TEMP[10], IMM[1].yyyy
U2F TEMP[10].xy, TEMP[10]
MAD TEMP[10].xy, TEMP[10], IMM[2].xxxx, IMM[0].wwww
U2F TEMP[10].z, TEMP[10]
MUL TEMP[10].z, TEMP[10], IMM[2].yyyy
MOV TEMP[10].w, IMM[0].zzzz
LRP TEMP[7], TEMP[1].xxxx, TEMP[9], TEMP[7]
LRP TEMP[8], TEMP[1].xxxx, TEMP[10], TEMP[8]
LRP TEMP[7], TEMP[1].yyyy, TEMP[8], TEMP[7]
MOV OUT[0], TEMP[7]
)"},
   {"U border V mirror", 22, LINEAR, LINEAR, BORDER, MIRROR, 2, SVGA3DOP_TEX, 0xF, kXYZW, 0,
    R"(DCL IN[1], GENERIC[1], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..10]
IMM FLT32 {0, -0.5, 1, -1}
IMM INT32 {0, 128, 0, 0}
IMM FLT32 {2, 0.0078125, 0.00392156886, 0}
DCL SAMP[3]
DCL RES[3], TYPED, 2D, FLOAT
RESINFO TEMP[0].xyz, IMM[0].xxxx, RES[3]
U2F TEMP[0].xyz, TEMP[0]
MOV TEMP[4].z, IMM[1].xxxx
MOV TEMP[5].z, IMM[1].xxxx
MAD TEMP[3].x, IN[1].xxxx, TEMP[0].xxxx, IMM[0].yyyy
FRC TEMP[1].x, TEMP[3].xxxx
FLR TEMP[3].x, TEMP[3].xxxx
ADD TEMP[6].x, TEMP[3].xxxx, IMM[0].zzzz
MOV TEMP[3].z, TEMP[6].xxxx
MOV TEMP[2], IMM[0].xxxx
ADD TEMP[6].xz, IMM[0].wwww, TEMP[0].xyxy
LT TEMP[2].xz, TEMP[6].xxzx, TEMP[3].xxzx
LT TEMP[6].xz, TEMP[3].xxzx, IMM[0].xxxx
OR TEMP[2].xz, TEMP[6].xxzx, TEMP[2].xxzx
OR TEMP[2], TEMP[2], TEMP[2].yzwx
F2I TEMP[3].xz, TEMP[3].xxzx
MAD TEMP[3].y, IN[1].yyyy, TEMP[0].yyyy, IMM[0].yyyy
FRC TEMP[1].y, TEMP[3].yyyy
FLR TEMP[3].y, TEMP[3].yyyy
ADD TEMP[6].y, TEMP[3].yyyy, IMM[0].zzzz
MOV TEMP[3].w, TEMP[6].yyyy
MUL TEMP[7].yw, IMM[2].xxxx, TEMP[0].xyxy
DIV TEMP[6].yw, TEMP[3].yyyw, TEMP[7].yyyw
FLR TEMP[6].yw, TEMP[6].yyyw
MUL TEMP[6].yw, TEMP[6].yyyw, TEMP[7].yyyw
ADD TEMP[3].yw, TEMP[3].yyyw, -TEMP[6].yyyw
ADD TEMP[7].yw, IMM[0].yyyy, TEMP[0].xyxy
ADD TEMP[7].yw, TEMP[3].yyyw, -TEMP[7].yyyw
TRUNC TEMP[7].yw, TEMP[7].yyyw
ADD TEMP[7].yw, TEMP[0].xyxy, -|TEMP[7].yyyw|
ADD TEMP[3].yw, TEMP[7].yyyw, -IMM[0].zzzz
F2I TEMP[3].yw, TEMP[3].yyyw
MOV TEMP[6].w, IMM[1].xxxx
MOV TEMP[6].z, TEMP[4].zzzz
MOV TEMP[6].xy, TEMP[3].xyxy
LOAD TEMP[7], TEMP[6], RES[3]
XOR TEMP[7].xy, TEMP[7], IMM[1].yyyy
U2F TEMP[7].xy, TEMP[7]
MAD TEMP[7].xy, TEMP[7], IMM[2].yyyy, IMM[0].wwww
U2F TEMP[7].z, TEMP[7]
MUL TEMP[7].z, TEMP[7], IMM[2].zzzz
MOV TEMP[7].w, IMM[0].zzzz
MOV TEMP[6].xy, TEMP[3].xwxw
LOAD TEMP[8], TEMP[6], RES[3]
XOR TEMP[8].xy, TEMP[8], IMM[1].yyyy
U2F TEMP[8].xy, TEMP[8]
MAD TEMP[8].xy, TEMP[8], IMM[2].yyyy, IMM[0].wwww
U2F TEMP[8].z, TEMP[8]
MUL TEMP[8].z, TEMP[8], IMM[2].zzzz
MOV TEMP[8].w, IMM[0].zzzz
MOV TEMP[6].xy, TEMP[3].zyzy
LOAD TEMP[9], TEMP[6], RES[3]
XOR TEMP[9].xy, TEMP[9], IMM[1].yyyy
U2F TEMP[9].xy, TEMP[9]
MAD TEMP[9].xy, TEMP[9], IMM[2].yyyy, IMM[0].wwww
U2F TEMP[9].z, TEMP[9]
MUL TEMP[9].z, TEMP[9], IMM[2].zzzz
MOV TEMP[9].w, IMM[0].zzzz
MOV TEMP[6].xy, TEMP[3].zwzw
LOAD TEMP[10], TEMP[6], RES[3]
XOR TEMP[10].xy, TEMP[10], IMM[1].yyyy
U2F TEMP[10].xy, TEMP[10]
MAD TEMP[10].xy, TEMP[10], IMM[2].yyyy, IMM[0].wwww
U2F TEMP[10].z, TEMP[10]
MUL TEMP[10].z, TEMP[10], IMM[2].zzzz
MOV TEMP[10].w, IMM[0].zzzz
MOVC TEMP[7], TEMP[2].xxxx, IMM[0].xxxx, TEMP[7]
MOVC TEMP[9], TEMP[2].yyyy, IMM[0].xxxx, TEMP[9]
MOVC TEMP[10], TEMP[2].zzzz, IMM[0].xxxx, TEMP[10]
MOVC TEMP[8], TEMP[2].wwww, IMM[0].xxxx, TEMP[8]
LRP TEMP[7], TEMP[1].xxxx, TEMP[9], TEMP[7]
LRP TEMP[8], TEMP[1].xxxx, TEMP[10], TEMP[8]
LRP TEMP[7], TEMP[1].yyyy, TEMP[8], TEMP[7]
MOV OUT[0], TEMP[7]
)"},
   {"mirror once clamps", 22, LINEAR, LINEAR, MIRRORONCE, CLAMP, 2, SVGA3DOP_TEX, 0x1, kXYZW, 0,
    R"(DCL IN[1], GENERIC[1], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..10]
IMM FLT32 {0, 1, -0.5, -1}
IMM INT32 {0, 128, 0, 0}
IMM FLT32 {0.0078125, 0, 0, 0}
DCL SAMP[3]
DCL RES[3], TYPED, 2D, FLOAT
RESINFO TEMP[0].xyz, IMM[0].xxxx, RES[3]
U2F TEMP[0].xyz, TEMP[0]
MOV TEMP[4].z, IMM[1].xxxx
MOV TEMP[5].z, IMM[1].xxxx
GE TEMP[6].x, IN[1].xyxy, IMM[0].yyxx
ADD TEMP[6].z, TEMP[0].xyxy, IMM[0].xxzz
MAD TEMP[7].z, IN[1].xyxy, TEMP[0].xyxy, IMM[0].xxzz
MOVC TEMP[6].x, TEMP[6].xyxy, TEMP[6].zwzw, TEMP[7].zwzw
GE TEMP[6].z, IMM[0].xxxx, IN[1].xyxy
MOVC TEMP[6].x, TEMP[6].zwzw, IMM[0].zzxx, TEMP[6].xyxy
FLR TEMP[6].z, TEMP[6].xyxy
FRC TEMP[1].x, TEMP[6].xyxy
MAX TEMP[3].x, TEMP[6].zwzw, IMM[0].xxxx
ADD TEMP[7].z, TEMP[6], IMM[0].xxyy
GE TEMP[6].z, TEMP[7], TEMP[0].xyxy
ADD TEMP[7].x, TEMP[0], IMM[0].wwxx
MOVC TEMP[3].z, TEMP[6], TEMP[7].xyxy, TEMP[7]
F2I TEMP[3].xz, TEMP[3].xxzx
GE TEMP[6].y, IN[1].xyxy, IMM[0].yyxx
ADD TEMP[6].w, TEMP[0].xyxy, IMM[0].xxzz
MAD TEMP[7].w, IN[1].xyxy, TEMP[0].xyxy, IMM[0].xxzz
MOVC TEMP[6].y, TEMP[6].xyxy, TEMP[6].zwzw, TEMP[7].zwzw
GE TEMP[6].w, IMM[0].xxxx, IN[1].xyxy
MOVC TEMP[6].y, TEMP[6].zwzw, IMM[0].zzxx, TEMP[6].xyxy
FLR TEMP[6].w, TEMP[6].xyxy
FRC TEMP[1].y, TEMP[6].xyxy
MAX TEMP[3].y, TEMP[6].zwzw, IMM[0].xxxx
ADD TEMP[7].w, TEMP[6], IMM[0].xxyy
GE TEMP[6].w, TEMP[7], TEMP[0].xyxy
ADD TEMP[7].y, TEMP[0], IMM[0].wwxx
MOVC TEMP[3].w, TEMP[6], TEMP[7].xyxy, TEMP[7]
F2I TEMP[3].yw, TEMP[3].yyyw
MOV TEMP[6].w, IMM[1].xxxx
MOV TEMP[6].z, TEMP[4].zzzz
MOV TEMP[6].xy, TEMP[3].xyxy
LOAD TEMP[7].x, TEMP[6], RES[3]
XOR TEMP[7].x, TEMP[7], IMM[1].yyyy
U2F TEMP[7].x, TEMP[7]
MAD TEMP[7].x, TEMP[7], IMM[2].xxxx, IMM[0].wwww
MOV TEMP[6].xy, TEMP[3].xwxw
LOAD TEMP[8].x, TEMP[6], RES[3]
XOR TEMP[8].x, TEMP[8], IMM[1].yyyy
U2F TEMP[8].x, TEMP[8]
MAD TEMP[8].x, TEMP[8], IMM[2].xxxx, IMM[0].wwww
MOV TEMP[6].xy, TEMP[3].zyzy
LOAD TEMP[9].x, TEMP[6], RES[3]
XOR TEMP[9].x, TEMP[9], IMM[1].yyyy
U2F TEMP[9].x, TEMP[9]
MAD TEMP[9].x, TEMP[9], IMM[2].xxxx, IMM[0].wwww
MOV TEMP[6].xy, TEMP[3].zwzw
LOAD TEMP[10].x, TEMP[6], RES[3]
XOR TEMP[10].x, TEMP[10], IMM[1].yyyy
U2F TEMP[10].x, TEMP[10]
MAD TEMP[10].x, TEMP[10], IMM[2].xxxx, IMM[0].wwww
LRP TEMP[7].x, TEMP[1].xxxx, TEMP[9], TEMP[7]
LRP TEMP[8].x, TEMP[1].xxxx, TEMP[10], TEMP[8]
LRP TEMP[7].x, TEMP[1].yyyy, TEMP[8], TEMP[7]
MOV OUT[0].x, TEMP[7]
)"},
   {"CxV8U8 z alone reads xyz", 29, NEAREST, NEAREST, WRAP, WRAP, 2, SVGA3DOP_TEX, 0x4, kXYZW, 0,
    R"(DCL IN[1], GENERIC[1], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0]
IMM FLT32 {-1, 1, 0, 0}
DCL SAMP[3]
DCL RES[3], TYPED, 2D, FLOAT
SAMPLE TEMP[0].xyz, IN[1], RES[3], SAMP[3]
DP2 TEMP[0].z, TEMP[0], TEMP[0]
MAD TEMP[0].z, TEMP[0], IMM[0].xxxx, IMM[0].yyyy
MAX TEMP[0].z, TEMP[0], IMM[0].zzzz
SQRT TEMP[0].z, TEMP[0]
MOV OUT[0].z, TEMP[0]
)"},
   {"A2W10V10U10 w alone", 31, NEAREST, NEAREST, WRAP, WRAP, 2, SVGA3DOP_TEX, 0x8, kXYZW, 0,
    R"(DCL IN[1], GENERIC[1], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0]
IMM FLT32 {0.333333343, 0, 0, 0}
DCL SAMP[3]
DCL RES[3], TYPED, 2D, FLOAT
SAMPLE TEMP[0].w, IN[1], RES[3], SAMP[3]
U2F TEMP[0].w, TEMP[0]
MUL TEMP[0].w, TEMP[0], IMM[0].xxxx
MOV OUT[0].w, TEMP[0]
)"},
   {"X8L8V8U8 nearest", 30, NEAREST, NEAREST, WRAP, WRAP, 2, SVGA3DOP_TEX, 0xF, kXYZW, 0,
    R"(DCL IN[1], GENERIC[1], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0]
IMM INT32 {128, 0, 0, 0}
IMM FLT32 {0.0078125, -1, 0.00392156886, 1}
DCL SAMP[3]
DCL RES[3], TYPED, 2D, FLOAT
SAMPLE TEMP[0], IN[1], RES[3], SAMP[3]
XOR TEMP[0].xy, TEMP[0], IMM[0].xxxx
U2F TEMP[0].xy, TEMP[0]
MAD TEMP[0].xy, TEMP[0], IMM[1].xxxx, IMM[1].yyyy
U2F TEMP[0].z, TEMP[0]
MUL TEMP[0].z, TEMP[0], IMM[1].zzzz
MOV TEMP[0].w, IMM[1].wwww
MOV OUT[0], TEMP[0]
)"},
   {"nearest cube uses the host sample", 22, NEAREST, NEAREST, WRAP, WRAP, 4, SVGA3DOP_TEX, 0xF, kXYZW, 0,
    R"(DCL IN[1], GENERIC[1], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0]
IMM INT32 {128, 0, 0, 0}
IMM FLT32 {0.0078125, -1, 0.00392156886, 1}
DCL SAMP[3]
DCL RES[3], TYPED, CUBE, FLOAT
SAMPLE TEMP[0], IN[1], RES[3], SAMP[3]
XOR TEMP[0].xy, TEMP[0], IMM[0].xxxx
U2F TEMP[0].xy, TEMP[0]
MAD TEMP[0].xy, TEMP[0], IMM[1].xxxx, IMM[1].yyyy
U2F TEMP[0].z, TEMP[0]
MUL TEMP[0].z, TEMP[0], IMM[1].zzzz
MOV TEMP[0].w, IMM[1].wwww
MOV OUT[0], TEMP[0]
)"},
   {"linear cube gathers per channel", 22, LINEAR, LINEAR, WRAP, WRAP, 4, SVGA3DOP_TEX, 0xF, kXYZW, 0,
    R"(DCL IN[1], GENERIC[1], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..4]
IMM INT32 {128, 0, 0, 0}
IMM FLT32 {0.0078125, -1, 0.00392156886, 1}
IMM FLT32 {0.5, 0, 0, 0}
DCL SAMP[3]
DCL RES[3], TYPED, CUBE, FLOAT
GATHER4 TEMP[4], IN[1], RES[3], SAMP[3].x
MOV TEMP[0].x, TEMP[4].xxxx
MOV TEMP[1].x, TEMP[4].yyyy
MOV TEMP[2].x, TEMP[4].zzzz
MOV TEMP[3].x, TEMP[4].wwww
GATHER4 TEMP[4], IN[1], RES[3], SAMP[3].y
MOV TEMP[0].y, TEMP[4].xxxx
MOV TEMP[1].y, TEMP[4].yyyy
MOV TEMP[2].y, TEMP[4].zzzz
MOV TEMP[3].y, TEMP[4].wwww
GATHER4 TEMP[4], IN[1], RES[3], SAMP[3].z
MOV TEMP[0].z, TEMP[4].xxxx
MOV TEMP[1].z, TEMP[4].yyyy
MOV TEMP[2].z, TEMP[4].zzzz
MOV TEMP[3].z, TEMP[4].wwww
GATHER4 TEMP[4], IN[1], RES[3], SAMP[3].w
MOV TEMP[0].w, TEMP[4].xxxx
MOV TEMP[1].w, TEMP[4].yyyy
MOV TEMP[2].w, TEMP[4].zzzz
MOV TEMP[3].w, TEMP[4].wwww
XOR TEMP[0].xy, TEMP[0], IMM[0].xxxx
U2F TEMP[0].xy, TEMP[0]
MAD TEMP[0].xy, TEMP[0], IMM[1].xxxx, IMM[1].yyyy
U2F TEMP[0].z, TEMP[0]
MUL TEMP[0].z, TEMP[0], IMM[1].zzzz
MOV TEMP[0].w, IMM[1].wwww
XOR TEMP[1].xy, TEMP[1], IMM[0].xxxx
U2F TEMP[1].xy, TEMP[1]
MAD TEMP[1].xy, TEMP[1], IMM[1].xxxx, IMM[1].yyyy
U2F TEMP[1].z, TEMP[1]
MUL TEMP[1].z, TEMP[1], IMM[1].zzzz
MOV TEMP[1].w, IMM[1].wwww
XOR TEMP[2].xy, TEMP[2], IMM[0].xxxx
U2F TEMP[2].xy, TEMP[2]
MAD TEMP[2].xy, TEMP[2], IMM[1].xxxx, IMM[1].yyyy
U2F TEMP[2].z, TEMP[2]
MUL TEMP[2].z, TEMP[2], IMM[1].zzzz
MOV TEMP[2].w, IMM[1].wwww
XOR TEMP[3].xy, TEMP[3], IMM[0].xxxx
U2F TEMP[3].xy, TEMP[3]
MAD TEMP[3].xy, TEMP[3], IMM[1].xxxx, IMM[1].yyyy
U2F TEMP[3].z, TEMP[3]
MUL TEMP[3].z, TEMP[3], IMM[1].zzzz
MOV TEMP[3].w, IMM[1].wwww
MOV TEMP[4].xy, IMM[2].xxxx
LRP TEMP[0], TEMP[4].xxxx, TEMP[2], TEMP[0]
LRP TEMP[1], TEMP[4].xxxx, TEMP[3], TEMP[1]
LRP OUT[0], TEMP[4].yyyy, TEMP[1], TEMP[0]
)"},
   {"volume border in both slices", 22, LINEAR, LINEAR, BORDER, BORDER, 3, SVGA3DOP_TEX, 0x1, kXYZW, 0,
    R"(DCL IN[1], GENERIC[1], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..11]
IMM FLT32 {0, -0.5, 1, -1}
IMM INT32 {0, 128, 0, 0}
IMM FLT32 {0.0078125, 0, 0, 0}
DCL SAMP[3]
DCL RES[3], TYPED, 3D, FLOAT
RESINFO TEMP[0].xyz, IMM[0].xxxx, RES[3]
U2F TEMP[0].xyz, TEMP[0]
MAD TEMP[4].z, IN[1].zzzz, TEMP[0].zzzz, IMM[0].yyyy
FRC TEMP[1].z, TEMP[4].zzzz
FLR TEMP[4].z, TEMP[4].zzzz
ADD TEMP[5].z, TEMP[4].zzzz, IMM[0].zzzz
DIV TEMP[6].z, TEMP[4].zzzz, TEMP[0].zzzz
FLR TEMP[6].z, TEMP[6].zzzz
MUL TEMP[6].z, TEMP[6].zzzz, TEMP[0].zzzz
ADD TEMP[4].z, TEMP[4].zzzz, -TEMP[6].zzzz
F2I TEMP[4].z, TEMP[4].zzzz
DIV TEMP[6].z, TEMP[5].zzzz, TEMP[0].zzzz
FLR TEMP[6].z, TEMP[6].zzzz
MUL TEMP[6].z, TEMP[6].zzzz, TEMP[0].zzzz
ADD TEMP[5].z, TEMP[5].zzzz, -TEMP[6].zzzz
F2I TEMP[5].z, TEMP[5].zzzz
MAD TEMP[3].xy, IN[1].xyxx, TEMP[0].xyxx, IMM[0].yyyy
FRC TEMP[1].xy, TEMP[3].xyxx
FLR TEMP[3].xy, TEMP[3].xyxx
ADD TEMP[6].xy, TEMP[3].xyxx, IMM[0].zzzz
MOV TEMP[3].z, TEMP[6].xxxx
MOV TEMP[3].w, TEMP[6].yyyy
MOV TEMP[2], IMM[0].xxxx
ADD TEMP[6], IMM[0].wwww, TEMP[0].xyxy
LT TEMP[2], TEMP[6], TEMP[3]
LT TEMP[6], TEMP[3], IMM[0].xxxx
OR TEMP[2], TEMP[6], TEMP[2]
OR TEMP[2], TEMP[2], TEMP[2].yzwx
F2I TEMP[3], TEMP[3]
MOV TEMP[6].w, IMM[1].xxxx
MOV TEMP[6].z, TEMP[4].zzzz
MOV TEMP[6].xy, TEMP[3].xyxy
LOAD TEMP[7].x, TEMP[6], RES[3]
XOR TEMP[7].x, TEMP[7], IMM[1].yyyy
U2F TEMP[7].x, TEMP[7]
MAD TEMP[7].x, TEMP[7], IMM[2].xxxx, IMM[0].wwww
MOV TEMP[6].xy, TEMP[3].xwxw
LOAD TEMP[8].x, TEMP[6], RES[3]
XOR TEMP[8].x, TEMP[8], IMM[1].yyyy
U2F TEMP[8].x, TEMP[8]
MAD TEMP[8].x, TEMP[8], IMM[2].xxxx, IMM[0].wwww
MOV TEMP[6].xy, TEMP[3].zyzy
LOAD TEMP[9].x, TEMP[6], RES[3]
XOR TEMP[9].x, TEMP[9], IMM[1].yyyy
U2F TEMP[9].x, TEMP[9]
MAD TEMP[9].x, TEMP[9], IMM[2].xxxx, IMM[0].wwww
MOV TEMP[6].xy, TEMP[3].zwzw
LOAD TEMP[10].x, TEMP[6], RES[3]
XOR TEMP[10].x, TEMP[10], IMM[1].yyyy
U2F TEMP[10].x, TEMP[10]
MAD TEMP[10].x, TEMP[10], IMM[2].xxxx, IMM[0].wwww
MOVC TEMP[7].x, TEMP[2].xxxx, IMM[0].xxxx, TEMP[7]
MOVC TEMP[9].x, TEMP[2].yyyy, IMM[0].xxxx, TEMP[9]
MOVC TEMP[10].x, TEMP[2].zzzz, IMM[0].xxxx, TEMP[10]
MOVC TEMP[8].x, TEMP[2].wwww, IMM[0].xxxx, TEMP[8]
LRP TEMP[7].x, TEMP[1].xxxx, TEMP[9], TEMP[7]
LRP TEMP[8].x, TEMP[1].xxxx, TEMP[10], TEMP[8]
LRP TEMP[7].x, TEMP[1].yyyy, TEMP[8], TEMP[7]
MOV TEMP[6].z, TEMP[5].zzzz
MOV TEMP[6].xy, TEMP[3].xyxy
LOAD TEMP[8].x, TEMP[6], RES[3]
XOR TEMP[8].x, TEMP[8], IMM[1].yyyy
U2F TEMP[8].x, TEMP[8]
MAD TEMP[8].x, TEMP[8], IMM[2].xxxx, IMM[0].wwww
MOV TEMP[6].xy, TEMP[3].xwxw
LOAD TEMP[9].x, TEMP[6], RES[3]
XOR TEMP[9].x, TEMP[9], IMM[1].yyyy
U2F TEMP[9].x, TEMP[9]
MAD TEMP[9].x, TEMP[9], IMM[2].xxxx, IMM[0].wwww
MOV TEMP[6].xy, TEMP[3].zyzy
LOAD TEMP[10].x, TEMP[6], RES[3]
XOR TEMP[10].x, TEMP[10], IMM[1].yyyy
U2F TEMP[10].x, TEMP[10]
MAD TEMP[10].x, TEMP[10], IMM[2].xxxx, IMM[0].wwww
MOV TEMP[6].xy, TEMP[3].zwzw
LOAD TEMP[11].x, TEMP[6], RES[3]
XOR TEMP[11].x, TEMP[11], IMM[1].yyyy
U2F TEMP[11].x, TEMP[11]
MAD TEMP[11].x, TEMP[11], IMM[2].xxxx, IMM[0].wwww
MOVC TEMP[8].x, TEMP[2].xxxx, IMM[0].xxxx, TEMP[8]
MOVC TEMP[10].x, TEMP[2].yyyy, IMM[0].xxxx, TEMP[10]
MOVC TEMP[11].x, TEMP[2].zzzz, IMM[0].xxxx, TEMP[11]
MOVC TEMP[9].x, TEMP[2].wwww, IMM[0].xxxx, TEMP[9]
LRP TEMP[8].x, TEMP[1].xxxx, TEMP[10], TEMP[8]
LRP TEMP[9].x, TEMP[1].xxxx, TEMP[11], TEMP[9]
LRP TEMP[8].x, TEMP[1].yyyy, TEMP[9], TEMP[8]
LRP TEMP[7].x, TEMP[1].zzzz, TEMP[8], TEMP[7]
MOV OUT[0].x, TEMP[7]
)"},
   {"mag nearest min linear", 22, NEAREST, LINEAR, CLAMP, CLAMP, 2, SVGA3DOP_TEX, 0x1, kXYZW, 0,
    R"(DCL IN[1], GENERIC[1], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..10]
IMM FLT32 {0, 1, -0.5, -1}
IMM INT32 {0, 128, 0, 0}
IMM FLT32 {0.0078125, 0.5, 0, 0}
DCL SAMP[3]
DCL RES[3], TYPED, 2D, FLOAT
RESINFO TEMP[0].xyz, IMM[0].xxxx, RES[3]
U2F TEMP[0].xyz, TEMP[0]
MOV TEMP[4].z, IMM[1].xxxx
MOV TEMP[5].z, IMM[1].xxxx
GE TEMP[6].xy, IN[1].xyxy, IMM[0].yyxx
ADD TEMP[6].zw, TEMP[0].xyxy, IMM[0].xxzz
MAD TEMP[7].zw, IN[1].xyxy, TEMP[0].xyxy, IMM[0].xxzz
MOVC TEMP[6].xy, TEMP[6].xyxy, TEMP[6].zwzw, TEMP[7].zwzw
GE TEMP[6].zw, IMM[0].xxxx, IN[1].xyxy
MOVC TEMP[6].xy, TEMP[6].zwzw, IMM[0].zzxx, TEMP[6].xyxy
FLR TEMP[6].zw, TEMP[6].xyxy
FRC TEMP[1].xy, TEMP[6].xyxy
MAX TEMP[3].xy, TEMP[6].zwzw, IMM[0].xxxx
ADD TEMP[7].zw, TEMP[6], IMM[0].xxyy
GE TEMP[6].zw, TEMP[7], TEMP[0].xyxy
ADD TEMP[7].xy, TEMP[0], IMM[0].wwxx
MOVC TEMP[3].zw, TEMP[6], TEMP[7].xyxy, TEMP[7]
F2I TEMP[3], TEMP[3]
MOV TEMP[6].w, IMM[1].xxxx
MOV TEMP[6].z, TEMP[4].zzzz
MOV TEMP[6].xy, TEMP[3].xyxy
LOAD TEMP[7].x, TEMP[6], RES[3]
XOR TEMP[7].x, TEMP[7], IMM[1].yyyy
U2F TEMP[7].x, TEMP[7]
MAD TEMP[7].x, TEMP[7], IMM[2].xxxx, IMM[0].wwww
MOV TEMP[6].xy, TEMP[3].xwxw
LOAD TEMP[8].x, TEMP[6], RES[3]
XOR TEMP[8].x, TEMP[8], IMM[1].yyyy
U2F TEMP[8].x, TEMP[8]
MAD TEMP[8].x, TEMP[8], IMM[2].xxxx, IMM[0].wwww
MOV TEMP[6].xy, TEMP[3].zyzy
LOAD TEMP[9].x, TEMP[6], RES[3]
XOR TEMP[9].x, TEMP[9], IMM[1].yyyy
U2F TEMP[9].x, TEMP[9]
MAD TEMP[9].x, TEMP[9], IMM[2].xxxx, IMM[0].wwww
MOV TEMP[6].xy, TEMP[3].zwzw
LOAD TEMP[10].x, TEMP[6], RES[3]
XOR TEMP[10].x, TEMP[10], IMM[1].yyyy
U2F TEMP[10].x, TEMP[10]
MAD TEMP[10].x, TEMP[10], IMM[2].xxxx, IMM[0].wwww
LRP TEMP[7].x, TEMP[1].xxxx, TEMP[9], TEMP[7]
LRP TEMP[8].x, TEMP[1].xxxx, TEMP[10], TEMP[8]
LRP TEMP[7].x, TEMP[1].yyyy, TEMP[8], TEMP[7]
GE TEMP[9].xy, TEMP[1], IMM[2].yyyy
MOVC TEMP[3].xy, TEMP[9].xyxy, TEMP[3].zwzw, TEMP[3].xyxy
MOV TEMP[6].xy, TEMP[3]
LOAD TEMP[8].x, TEMP[6], RES[3]
XOR TEMP[8].x, TEMP[8], IMM[1].yyyy
U2F TEMP[8].x, TEMP[8]
MAD TEMP[8].x, TEMP[8], IMM[2].xxxx, IMM[0].wwww
LOD TEMP[9].x, IN[1], RES[3].yyyy, SAMP[3]
GE TEMP[9], IMM[0].xxxx, TEMP[9].xxxx
MOVC TEMP[7].x, TEMP[9], TEMP[8], TEMP[7]
MOV OUT[0].x, TEMP[7]
)"},
   {"min nearest mag linear", 22, LINEAR, NEAREST, CLAMP, CLAMP, 2, SVGA3DOP_TEX, 0x1, kXYZW, 0,
    R"(DCL IN[1], GENERIC[1], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..10]
IMM FLT32 {0, 1, -0.5, -1}
IMM INT32 {0, 128, 0, 0}
IMM FLT32 {0.0078125, 0.5, 0, 0}
DCL SAMP[3]
DCL RES[3], TYPED, 2D, FLOAT
RESINFO TEMP[0].xyz, IMM[0].xxxx, RES[3]
U2F TEMP[0].xyz, TEMP[0]
MOV TEMP[4].z, IMM[1].xxxx
MOV TEMP[5].z, IMM[1].xxxx
GE TEMP[6].xy, IN[1].xyxy, IMM[0].yyxx
ADD TEMP[6].zw, TEMP[0].xyxy, IMM[0].xxzz
MAD TEMP[7].zw, IN[1].xyxy, TEMP[0].xyxy, IMM[0].xxzz
MOVC TEMP[6].xy, TEMP[6].xyxy, TEMP[6].zwzw, TEMP[7].zwzw
GE TEMP[6].zw, IMM[0].xxxx, IN[1].xyxy
MOVC TEMP[6].xy, TEMP[6].zwzw, IMM[0].zzxx, TEMP[6].xyxy
FLR TEMP[6].zw, TEMP[6].xyxy
FRC TEMP[1].xy, TEMP[6].xyxy
MAX TEMP[3].xy, TEMP[6].zwzw, IMM[0].xxxx
ADD TEMP[7].zw, TEMP[6], IMM[0].xxyy
GE TEMP[6].zw, TEMP[7], TEMP[0].xyxy
ADD TEMP[7].xy, TEMP[0], IMM[0].wwxx
MOVC TEMP[3].zw, TEMP[6], TEMP[7].xyxy, TEMP[7]
F2I TEMP[3], TEMP[3]
MOV TEMP[6].w, IMM[1].xxxx
MOV TEMP[6].z, TEMP[4].zzzz
MOV TEMP[6].xy, TEMP[3].xyxy
LOAD TEMP[7].x, TEMP[6], RES[3]
XOR TEMP[7].x, TEMP[7], IMM[1].yyyy
U2F TEMP[7].x, TEMP[7]
MAD TEMP[7].x, TEMP[7], IMM[2].xxxx, IMM[0].wwww
MOV TEMP[6].xy, TEMP[3].xwxw
LOAD TEMP[8].x, TEMP[6], RES[3]
XOR TEMP[8].x, TEMP[8], IMM[1].yyyy
U2F TEMP[8].x, TEMP[8]
MAD TEMP[8].x, TEMP[8], IMM[2].xxxx, IMM[0].wwww
MOV TEMP[6].xy, TEMP[3].zyzy
LOAD TEMP[9].x, TEMP[6], RES[3]
XOR TEMP[9].x, TEMP[9], IMM[1].yyyy
U2F TEMP[9].x, TEMP[9]
MAD TEMP[9].x, TEMP[9], IMM[2].xxxx, IMM[0].wwww
MOV TEMP[6].xy, TEMP[3].zwzw
LOAD TEMP[10].x, TEMP[6], RES[3]
XOR TEMP[10].x, TEMP[10], IMM[1].yyyy
U2F TEMP[10].x, TEMP[10]
MAD TEMP[10].x, TEMP[10], IMM[2].xxxx, IMM[0].wwww
LRP TEMP[7].x, TEMP[1].xxxx, TEMP[9], TEMP[7]
LRP TEMP[8].x, TEMP[1].xxxx, TEMP[10], TEMP[8]
LRP TEMP[7].x, TEMP[1].yyyy, TEMP[8], TEMP[7]
GE TEMP[9].xy, TEMP[1], IMM[2].yyyy
MOVC TEMP[3].xy, TEMP[9].xyxy, TEMP[3].zwzw, TEMP[3].xyxy
MOV TEMP[6].xy, TEMP[3]
LOAD TEMP[8].x, TEMP[6], RES[3]
XOR TEMP[8].x, TEMP[8], IMM[1].yyyy
U2F TEMP[8].x, TEMP[8]
MAD TEMP[8].x, TEMP[8], IMM[2].xxxx, IMM[0].wwww
LOD TEMP[9].x, IN[1], RES[3].yyyy, SAMP[3]
GE TEMP[9], IMM[0].xxxx, TEMP[9].xxxx
MOVC TEMP[7].x, TEMP[9], TEMP[7], TEMP[8]
MOV OUT[0].x, TEMP[7]
)"},
   {"texldl ignores the level", 22, LINEAR, LINEAR, CLAMP, CLAMP, 2, SVGA3DOP_TEXLDL, 0x1, kXYZW, 0,
    R"(DCL IN[1], GENERIC[1], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..10]
IMM FLT32 {0, 1, -0.5, -1}
IMM INT32 {0, 128, 0, 0}
IMM FLT32 {0.0078125, 0, 0, 0}
DCL SAMP[3]
DCL RES[3], TYPED, 2D, FLOAT
RESINFO TEMP[0].xyz, IMM[0].xxxx, RES[3]
U2F TEMP[0].xyz, TEMP[0]
MOV TEMP[4].z, IMM[1].xxxx
MOV TEMP[5].z, IMM[1].xxxx
GE TEMP[6].xy, IN[1].xyxy, IMM[0].yyxx
ADD TEMP[6].zw, TEMP[0].xyxy, IMM[0].xxzz
MAD TEMP[7].zw, IN[1].xyxy, TEMP[0].xyxy, IMM[0].xxzz
MOVC TEMP[6].xy, TEMP[6].xyxy, TEMP[6].zwzw, TEMP[7].zwzw
GE TEMP[6].zw, IMM[0].xxxx, IN[1].xyxy
MOVC TEMP[6].xy, TEMP[6].zwzw, IMM[0].zzxx, TEMP[6].xyxy
FLR TEMP[6].zw, TEMP[6].xyxy
FRC TEMP[1].xy, TEMP[6].xyxy
MAX TEMP[3].xy, TEMP[6].zwzw, IMM[0].xxxx
ADD TEMP[7].zw, TEMP[6], IMM[0].xxyy
GE TEMP[6].zw, TEMP[7], TEMP[0].xyxy
ADD TEMP[7].xy, TEMP[0], IMM[0].wwxx
MOVC TEMP[3].zw, TEMP[6], TEMP[7].xyxy, TEMP[7]
F2I TEMP[3], TEMP[3]
MOV TEMP[6].w, IMM[1].xxxx
MOV TEMP[6].z, TEMP[4].zzzz
MOV TEMP[6].xy, TEMP[3].xyxy
LOAD TEMP[7].x, TEMP[6], RES[3]
XOR TEMP[7].x, TEMP[7], IMM[1].yyyy
U2F TEMP[7].x, TEMP[7]
MAD TEMP[7].x, TEMP[7], IMM[2].xxxx, IMM[0].wwww
MOV TEMP[6].xy, TEMP[3].xwxw
LOAD TEMP[8].x, TEMP[6], RES[3]
XOR TEMP[8].x, TEMP[8], IMM[1].yyyy
U2F TEMP[8].x, TEMP[8]
MAD TEMP[8].x, TEMP[8], IMM[2].xxxx, IMM[0].wwww
MOV TEMP[6].xy, TEMP[3].zyzy
LOAD TEMP[9].x, TEMP[6], RES[3]
XOR TEMP[9].x, TEMP[9], IMM[1].yyyy
U2F TEMP[9].x, TEMP[9]
MAD TEMP[9].x, TEMP[9], IMM[2].xxxx, IMM[0].wwww
MOV TEMP[6].xy, TEMP[3].zwzw
LOAD TEMP[10].x, TEMP[6], RES[3]
XOR TEMP[10].x, TEMP[10], IMM[1].yyyy
U2F TEMP[10].x, TEMP[10]
MAD TEMP[10].x, TEMP[10], IMM[2].xxxx, IMM[0].wwww
LRP TEMP[7].x, TEMP[1].xxxx, TEMP[9], TEMP[7]
LRP TEMP[8].x, TEMP[1].xxxx, TEMP[10], TEMP[8]
LRP TEMP[7].x, TEMP[1].yyyy, TEMP[8], TEMP[7]
MOV OUT[0].x, TEMP[7]
)"},
   {"guest swizzle applies at the destination", 31, NEAREST, NEAREST, WRAP, WRAP, 2, SVGA3DOP_TEX, 0x1, URGO_SWIZZLE(3, 2, 1, 0), 0,
    R"(DCL IN[1], GENERIC[1], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0]
IMM FLT32 {0.333333343, 0, 0, 0}
DCL SAMP[3]
DCL RES[3], TYPED, 2D, FLOAT
SAMPLE TEMP[0].w, IN[1], RES[3], SAMP[3]
U2F TEMP[0].w, TEMP[0]
MUL TEMP[0].w, TEMP[0], IMM[0].xxxx
MOV OUT[0].x, TEMP[0].wzyx
)"},
};

// Builds a program with a single texture instruction from the row and returns its listing. The
// coordinate is IN[1], sampler and resource are slot 3 and the result goes to OUT[0], which fixes
// the declarations in each row's text. tempsLeft must point to a variable, as it is written on
// every call; it gets the builder's record of temporaries still held.
std::string
Translate(const EmuRow &row, uint32_t *tempsLeft)
{
   // A new program for each call, so temporaries and immediates are numbered from 0 again and a
   // row's text does not depend on the rows run before it.
   Sm1Program p;
   FFPSamplerKey key;
   // Fields that the lines below do not set must read as 0, since a local struct starts out
   // undefined and leftover values could change the emitted code from run to run. No address mode
   // for the third axis is set here: in the volume row z goes through the wrap arithmetic although
   // U and V use BORDER, and the border masks cover x and y only.
   memset(&key, 0, sizeof key);
   // The same for all rows, so each listing holds a raw fetch followed by the decode in the
   // program.
   key.emulateFormat = 1;
   // For 22 and 30, XOR with 128 turns a signed byte into an offset one, and MAD with 1/128 and -1
   // centres it on zero again: raw 0 gives 128 and then 0, raw 128 gives 0 and then -1, raw 127
   // gives 255 and then 0.9921875. This has to come before any blending. Raw 255 and 0 stand for
   // -1/128 and 0, yet averaging the raw numbers would land near 127, at the far end of the range.
   key.surfaceFormat = row.format;
   // When the two filters differ, the program works out both results and picks by level of detail,
   // where 0 >= LOD counts as magnification. The nearest texel reuses the addressed pair in
   // TEMP[3], taking the far one where the fraction is at least 0.5. At u * size = 2.3 the filter
   // position is 1.8, so the pair is 1 and 2 with fraction 0.8, and texel 2 is chosen, the same as
   // flooring 2.3. Between the two mixed rows only the operand order of the last MOVC changes.
   key.magFilter = row.mag;
   key.minFilter = row.min;
   // On a size of 4, WRAP subtracts floor(i / 4) * 4: at u = 0 the position -0.5 gives the pair -1
   // and 0, and -1 becomes 3. MIRROR first wraps to twice the size and then folds: -1 becomes 7, 7
   // - 3.5 is cut to 3, and 4 - 3 - 1 gives 0, while index 4 folds back to 3. MIRRORONCE produces
   // the clamp arithmetic, but in a block of its own even though V is clamped as well.
   key.addressU = row.addressU;
   // On a size of 4, CLAMP pins u >= 1 to position 3.5, whose pair 3 and 4 becomes 3 and 3, and u
   // <= 0 to -0.5, whose pair -1 and 0 becomes 0 and 0. The pinning is what bounds the near texel
   // from above, since only a MAX with 0 follows for it; the far texel has its own test against
   // the size.
   key.addressV = row.addressV;
   // In the border rows each of the four coordinates gets a mask when it is below 0 or above size
   // - 1. OR with the same masks rotated by .yzwx turns these into corner masks for (x0,y0),
   // (x1,y0), (x1,y1) and (x0,y1), which is why the MOVCs run over TEMP[7], TEMP[9], TEMP[10] and
   // TEMP[8] and not in fetch order. TEMP[2] is zeroed first because with one border axis only
   // half of it is written, yet the OR reads all of it.
   key.borderColor = row.borderColor;
   // Coordinate first, sampler second; the remaining two entries are null operands for both
   // opcodes used in the table. Sampler index 3 differs from input 1 and output 0, so a mix-up
   // between them would show in the text.
   UrgoOperand srcs[4] = {p.In(1), UrgoEmit_SamplerDefault(p.b, 3),
                          ShaderTransInst_NullOperand(), ShaderTransInst_NullOperand()};
   // Has to follow the initializer, which puts the default sampler operand there. The cast keeps
   // the low eight bits, room for four selectors of two bits each.
   srcs[1].swizzle = (uint8_t)row.samplerSwizzle;
   // The mask goes in through the destination operand, while filters, address modes, format and
   // border colour go in through the key. Nothing is returned to check: the effect is seen in the
   // program's text and in the temporaries it leaves held.
   ShaderTransInst_TexSample(p.b, row.opcode, 0, row.dimension, false, &key,
                             p.Out(row.dstMask), srcs);
   *tempsLeft = p.b->tempMap[0];
   // Comes after the temporaries were recorded, so tempsLeft shows the builder as the texture
   // instruction left it, whatever finishing the program does to it.
   return p.Finish();
}

// Empty fixture that ties the row type to the suite. Each row runs as a separate test with an
// instance of its own, so one wrong listing does not hide the others.
class ShaderSampleEmulateRows : public ::testing::TestWithParam<EmuRow> {};

// One body for all rows: it translates, compares the listing and then looks for temporaries still
// held. The second check is needed because a temporary that is never released can leave a
// one-instruction listing unchanged and would only tell in a longer program, through higher
// numbers or by running out.
TEST_P(ShaderSampleEmulateRows, Samples)
{
   const EmuRow &row = GetParam();
   uint32_t left = 0;
   // The text comes back as a std::string of its own, so it stays valid after the program inside
   // Translate is destroyed.
   const std::string text = Translate(row, &left);
   // With a std::string on one side the contents are compared, not the pointers. EXPECT, unlike
   // ASSERT, lets the next check run even when the listing differs.
   EXPECT_EQ(text, row.text);
   // Translate hands over element 0 of the builder's map, and 0 there means that none of the
   // temporaries it tracks is still held. The largest row uses twelve, TEMP[0] to TEMP[11].
   EXPECT_EQ(left, 0u) << "every temporary is given back";
}

// ValuesIn takes the whole array, so a new entry in kRows becomes a test without further
// registration. The last argument supplies the final part of each test's name in place of gtest's
// running number.
INSTANTIATE_TEST_SUITE_P(Rows, ShaderSampleEmulateRows, ::testing::ValuesIn(kRows),
                         RowTestName<EmuRow>);

// The DeathTest ending of the suite name makes gtest run it ahead of ordinary suites, before they
// can start threads. The rows above cover formats 22, 29, 30 and 31; asking for emulation of a
// format that has no decoder must end the process instead of emitting a program that returns
// undecoded values.
TEST(ShaderSampleEmulateDeathTest, AFormatOutsideTheBumpFormatsIsABrokenInvariant)
{
   // Built outside EXPECT_DEATH, as are the key and operands, so only the texture call itself may
   // die; a crash during this setup would take down the test process instead of passing.
   Sm1Program p;
   FFPSamplerKey key;
   // Filters and address modes stay at 0, which no name in the enum stands for; the format is the
   // value under test.
   memset(&key, 0, sizeof key);
   key.emulateFormat = 1;
   // Any number without a decoder would do; 2 is used by no row.
   key.surfaceFormat = 2;
   // Only coordinate and sampler, without the null entries that Translate adds. The slot number is
   // free here because no listing is compared.
   UrgoOperand srcs[2] = {p.In(1), UrgoEmit_SamplerDefault(p.b, 0)};
   // The statement runs in a child process, which has to end unsuccessfully and print a matching
   // message on stderr. The pattern is anchored at both ends, so additional output makes it fail,
   // and [0-9]+ leaves the number after the path open, so edits that shift the check within its
   // source do not break the test. Moving or renaming that source does, as its path is spelled
   // out.
   EXPECT_DEATH(ShaderTransInst_TexSample(p.b, SVGA3DOP_TEX, 0, 2, false, &key, p.Out(), srcs),
                "^NOT_REACHED qel/lib/stateFFP/shaderSampleEmulate:[0-9]+\n$");
}

} // namespace
