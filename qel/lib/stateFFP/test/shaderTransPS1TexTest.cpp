/*
 * ps_1_x texture-addressing instructions as URGO, printed: coordinates
 * and samples in both register models, texkill, projection from the key
 * and from the modifier, sampler kinds, the texture matrices and their
 * order rules, bump mapping, the dot-product and depth forms, the colour
 * key, and the input layouts. Accepted programs pass the URGO checker.
 */
#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qelMemEnvironment.h"
#include "rowName.h"
#include "shaderTransPS1.h"
#include "shim3D.h"
#include "sm1TestProgram.h"
#include "sm3PsFixtures.h"

namespace {

using nvltest::Sm1Program;

// Three versions are needed because the rules differ. texm3x3, texdp3 and texm3x2depth do not
// exist in ps_1_1 and run as 1.3, while 1.4 samples into r registers and treats t registers as
// plain coordinates.
const uint32_t V11 = 0xFFFF0101, V13 = 0xFFFF0103, V14 = 0xFFFF0104;

// A plain function pointer, which a lambda converts to if it captures nothing, so the setups can
// sit inside the tables. Stage arguments in SetProjectedStages are a bit mask: 4 is 1 << 2, stage
// 2 alone, which is why only tex t2 is divided by w in that row.
typedef void (*KeySetup)(FFPKey *key, Shim3DCaps *caps);

// One program with the state it is translated under. The same tokens can print differently with
// another setup, so the expected text belongs to the pair.
struct TexRow {
   const char *name;
   // Bits 24 to 27 of a source hold its modifier: 0xB9E40000 is t0 divided by z and 0xBAE40001 is
   // t1 divided by w. For the first, the text takes RCP of z and multiplies xyzz by it, so (2, 4,
   // 2) samples at (1, 2).
   std::vector<uint32_t> tokens;   /* the version and end tokens are added */
   uint32_t version;
   KeySetup setup;                 /* NULL: zero key and caps */
   // False covers registers past the file, such as t6 or r6, and broken matrix order. Pads and
   // their closing instruction must follow one another directly: two texm3x3pad and one texm3x3tex
   // pass, but a comment token between the pads, a third pad, or a closing instruction without its
   // pads is refused.
   bool ok;
   // Inputs are numbered by first use, so tex t1 alone reads IN[0], declared as GENERIC[1].
   // Scratch temporaries are reused once released: in the ps_1_1 texkill row the mask in TEMP[1]
   // is done with after the discard, and the default colour then takes TEMP[1].
   const char *text;
};

// Carries what outlives the program object, which is local to Translate. The text stays empty when
// ok is false.
struct TexResult {
   bool ok;
   std::string text;
   uint32_t liveTemps;   /* temporaries still allocated after translation */
};

// Runs one program body through the translator under a given setup. The body excludes the version
// and end tokens, which are added here, so callers holding a complete program have to strip both
// first.
TexResult
Translate(const std::vector<uint32_t> &body, uint32_t version, KeySetup setup)
{
   std::vector<uint32_t> tokens = {version};
   tokens.insert(tokens.end(), body.begin(), body.end());
   tokens.push_back(0x0000FFFF);
   FFPKey key;
   // Key and caps are cleared before setup runs, so a setup names just the fields it cares about
   // and the rest cannot vary between runs.
   memset(&key, 0, sizeof key);
   Shim3DCaps caps;
   memset(&caps, 0, sizeof caps);
   if (setup != NULL) {
      setup(&key, &caps);
   }
   Sm1Program p;
   TexResult r;
   // The caps are passed by address even with no setup, so callers of this helper exercise zeroed
   // caps, while the tests that call the translator directly pass NULL.
   r.ok = ShaderTransPS_TranslatePS1(p.b, &key, (uint32_t)tokens.size(), tokens.data(), &caps);
   r.liveTemps = 0;
   for (uint32_t w : p.b->tempMap) {
      r.liveTemps += (uint32_t)__builtin_popcount(w);
   }
   // Finish is called for accepted programs only; a refused one may have been left half emitted.
   if (r.ok) {
      r.text = p.Finish();
   }
   return r;
}

// Up to ps_1_3 a t register means its coordinate until a texture instruction writes it and the
// result afterwards: mov r1, t0 before tex reads IN[0], the add after it reads the sample in
// TEMP[1]. texkill is the exception and tests the coordinate even after tex. In the matrix rows
// each pad adds one DP3 to a shared temporary, x then y, and the last row adds z. texm3x2depth
// gives x / y clamped, so 1 and 4 write 0.25, and y = 0 writes 1.
const TexRow kRows[] = {
   {"texcoord saturates xyz and sets w to one",
    {0x00000040, 0xB00F0000,                         // texcoord t0
     0x00000001, 0x800F0000, 0xB0E40000},            // mov r0, t0
    V11, NULL, true,
    R"(DCL IN[0], GENERIC[0], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..1]
IMM FLT32 {1, 0, 0, 0}
MOV_SAT TEMP[0].xyz, IN[0]
MOV TEMP[0].w, IMM[0].xxxx
MOV TEMP[1], TEMP[0]
MAX TEMP[1], TEMP[1], IMM[0].yyyy
MIN TEMP[1], TEMP[1], IMM[0].xxxx
MOV OUT[0], TEMP[1]
)"},
   {"t reads its coordinate before tex and the sample after",
    {0x00000001, 0x800F0001, 0xB0E40000,             // mov r1, t0
     0x00000042, 0xB00F0000,                         // tex t0
     0x00000002, 0x800F0000, 0xB0E40000, 0x80E40001},   // add r0, t0, r1
    V11, NULL, true,
    R"(DCL IN[0], GENERIC[0], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..2]
IMM FLT32 {0, 1, 0, 0}
DCL SAMP[0]
DCL RES[0], TYPED, 2D, FLOAT
MOV TEMP[0], IN[0]
SAMPLE TEMP[1], IN[0], RES[0], SAMP[0]
ADD TEMP[2], TEMP[1], TEMP[0]
MAX TEMP[2], TEMP[2], IMM[0].xxxx
MIN TEMP[2], TEMP[2], IMM[0].yyyy
MOV OUT[0], TEMP[2]
)"},
   {"texkill in ps_1_1 tests the coordinate after tex wrote t1",
    {0x00000042, 0xB00F0001,                         // tex t1
     0x00000041, 0xB00F0001},                        // texkill t1
    V11, NULL, true,
    R"(DCL IN[0], GENERIC[1], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..1]
IMM FLT32 {0, 1, 0, 0}
DCL SAMP[1]
DCL RES[1], TYPED, 2D, FLOAT
SAMPLE TEMP[0], IN[0], RES[1], SAMP[1]
LT TEMP[1].xyz, IN[0], IMM[0].xxxx
OR TEMP[1].x, TEMP[1].xxxx, TEMP[1].yyyy
OR TEMP[1].x, TEMP[1].xxxx, TEMP[1].zzzz
DISCARDC_NZ TEMP[1].xxxx
MOV TEMP[1], IMM[0].yyyy
MAX TEMP[1], TEMP[1], IMM[0].xxxx
MIN TEMP[1], TEMP[1], IMM[0].yyyy
MOV OUT[0], TEMP[1]
)"},
   {"texkill in ps_1_4 tests r0 and never w",
    {0x00000001, 0x800F0000, 0x90E40000,             // mov r0, v0
     0x00000041, 0x800F0000},                        // texkill r0
    V14, NULL, true,
    R"(DCL IN[0], COLOR, PERSPECTIVE_CENTROID
DCL OUT[0], COLOR
DCL TEMP[0..1]
IMM FLT32 {0, 1, 0, 0}
MOV TEMP[0], IN[0]
LT TEMP[1].xyz, TEMP[0], IMM[0].xxxx
OR TEMP[1].x, TEMP[1].xxxx, TEMP[1].yyyy
OR TEMP[1].x, TEMP[1].xxxx, TEMP[1].zzzz
DISCARDC_NZ TEMP[1].xxxx
MAX TEMP[0], TEMP[0], IMM[0].xxxx
MIN TEMP[0], TEMP[0], IMM[0].yyyy
MOV OUT[0], TEMP[0]
)"},
   {"texld with the divide by z modifier projects at xyzz",
    {0x00000042, 0x800F0000, 0xB9E40000},            // texld r0, t0_dz
    V14, NULL, true,
    R"(DCL IN[0], GENERIC[0], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..1]
IMM FLT32 {0, 1, 0, 0}
DCL SAMP[0]
DCL RES[0], TYPED, 2D, FLOAT
RCP TEMP[1].w, IN[0].zzzz
MUL TEMP[1].xyz, IN[0].xyzz, TEMP[1].wwww
SAMPLE TEMP[0], TEMP[1], RES[0], SAMP[0]
MAX TEMP[0], TEMP[0], IMM[0].xxxx
MIN TEMP[0], TEMP[0], IMM[0].yyyy
MOV OUT[0], TEMP[0]
)"},
   {"texcrd with the divide by w modifier",
    {0x00000040, 0x800F0001, 0xBAE40001,             // texcrd r1, t1_dw
     0x00000001, 0x800F0000, 0x80E40001},            // mov r0, r1
    V14, NULL, true,
    R"(DCL IN[0], GENERIC[1], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..1]
IMM FLT32 {0, 1, 0, 0}
RCP TEMP[1].x, IN[0].wwww
MUL TEMP[0], IN[0], TEMP[1].xxxx
MOV TEMP[1], TEMP[0]
MAX TEMP[1], TEMP[1], IMM[0].xxxx
MIN TEMP[1], TEMP[1], IMM[0].yyyy
MOV OUT[0], TEMP[1]
)"},
   {"a projected stage 2 samples tex t2 with projection",
    {0x00000042, 0xB00F0002,                         // tex t2
     0x00000001, 0x800F0000, 0xB0E40002},            // mov r0, t2
    V11, [](FFPKey *k, Shim3DCaps *) { StateFFPKey_SetProjectedStages(k, 4); }, true,
    R"(DCL IN[0], GENERIC[2], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..1]
IMM FLT32 {0, 1, 0, 0}
DCL SAMP[2]
DCL RES[2], TYPED, 2D, FLOAT
RCP TEMP[1].w, IN[0].wwww
MUL TEMP[1].xyz, IN[0], TEMP[1].wwww
SAMPLE TEMP[0], TEMP[1], RES[2], SAMP[2]
MOV TEMP[1], TEMP[0]
MAX TEMP[1], TEMP[1], IMM[0].xxxx
MIN TEMP[1], TEMP[1], IMM[0].yyyy
MOV OUT[0], TEMP[1]
)"},
   {"texld ignores the projected stages",
    {0x00000042, 0x800F0002, 0xB0E40002,             // texld r2, t2
     0x00000001, 0x800F0000, 0x80E40002},            // mov r0, r2
    V14, [](FFPKey *k, Shim3DCaps *) { StateFFPKey_SetProjectedStages(k, 4); }, true,
    R"(DCL IN[0], GENERIC[2], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..1]
IMM FLT32 {0, 1, 0, 0}
DCL SAMP[2]
DCL RES[2], TYPED, 2D, FLOAT
SAMPLE TEMP[0], IN[0], RES[2], SAMP[2]
MOV TEMP[1], TEMP[0]
MAX TEMP[1], TEMP[1], IMM[0].xxxx
MIN TEMP[1], TEMP[1], IMM[0].yyyy
MOV OUT[0], TEMP[1]
)"},
   {"sampler kinds give comparison volume and cube samplers",
    {0x00000042, 0xB00F0000,                         // tex t0
     0x00000042, 0xB00F0001,                         // tex t1
     0x00000042, 0xB00F0002},                        // tex t2
    V11,
    [](FFPKey *k, Shim3DCaps *) {
       // Kind 4 is a 2D texture with a comparison sampler: the coordinate's z becomes the
       // reference value and the single result is replicated from x.
       StateFFPKey_SetSamplerKind(k, 0, 4);
       // Kind 2 is declared as a 3D resource and kind 3, on the next stage, as a cube. The setup
       // changes the declarations and not the coordinates, which stay the full IN registers in
       // both samples.
       StateFFPKey_SetSamplerKind(k, 1, 2);
       StateFFPKey_SetSamplerKind(k, 2, 3);
    },
    true,
    R"(DCL IN[0], GENERIC[0], PERSPECTIVE
DCL IN[1], GENERIC[1], PERSPECTIVE
DCL IN[2], GENERIC[2], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..3]
IMM FLT32 {1, 0, 0, 0}
DCL SAMP[0], COMPARISON
DCL SAMP[1]
DCL SAMP[2]
DCL RES[0], TYPED, 2D, FLOAT
DCL RES[1], TYPED, 3D, FLOAT
DCL RES[2], TYPED, CUBE, FLOAT
SAMPLE_C TEMP[0], IN[0], RES[0].xxxx, SAMP[0], IN[0].zzzz
SAMPLE TEMP[1], IN[1], RES[1], SAMP[1]
SAMPLE TEMP[2], IN[2], RES[2], SAMP[2]
MOV TEMP[3], IMM[0].xxxx
MAX TEMP[3], TEMP[3], IMM[0].yyyy
MIN TEMP[3], TEMP[3], IMM[0].xxxx
MOV OUT[0], TEMP[3]
)"},
   {"texm3x3pad twice then texm3x3tex samples at the three dot products",
    {0x00000049, 0xB00F0001, 0xB0E40000,             // texm3x3pad t1, t0
     0x00000049, 0xB00F0002, 0xB0E40000,             // texm3x3pad t2, t0
     0x0000004A, 0xB00F0003, 0xB0E40000,             // texm3x3tex t3, t0
     0x00000001, 0x800F0000, 0xB0E40003},            // mov r0, t3
    V11, NULL, true,
    R"(DCL IN[0], GENERIC[1], PERSPECTIVE
DCL IN[1], GENERIC[0], PERSPECTIVE
DCL IN[2], GENERIC[2], PERSPECTIVE
DCL IN[3], GENERIC[3], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..1]
IMM FLT32 {0, 1, 0, 0}
DCL SAMP[3]
DCL RES[3], TYPED, 2D, FLOAT
DP3 TEMP[0].x, IN[0], IN[1]
DP3 TEMP[0].y, IN[2], IN[1]
DP3 TEMP[0].z, IN[3], IN[1]
SAMPLE TEMP[1], TEMP[0], RES[3], SAMP[3]
MOV TEMP[0], TEMP[1]
MAX TEMP[0], TEMP[0], IMM[0].xxxx
MIN TEMP[0], TEMP[0], IMM[0].yyyy
MOV OUT[0], TEMP[0]
)"},
   {"texm3x3 writes the dot products and w of one",
    {0x00000049, 0xB00F0001, 0xB0E40000,             // texm3x3pad t1, t0
     0x00000049, 0xB00F0002, 0xB0E40000,             // texm3x3pad t2, t0
     0x00000056, 0xB00F0003, 0xB0E40000,             // texm3x3 t3, t0
     0x00000001, 0x800F0000, 0xB0E40003},            // mov r0, t3
    V13, NULL, true,
    R"(DCL IN[0], GENERIC[1], PERSPECTIVE
DCL IN[1], GENERIC[0], PERSPECTIVE
DCL IN[2], GENERIC[2], PERSPECTIVE
DCL IN[3], GENERIC[3], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..1]
IMM FLT32 {1, 0, 0, 0}
DP3 TEMP[0].x, IN[0], IN[1]
DP3 TEMP[0].y, IN[2], IN[1]
DP3 TEMP[0].z, IN[3], IN[1]
MOV TEMP[0].w, IMM[0].xxxx
MOV TEMP[1], TEMP[0]
MOV TEMP[0], TEMP[1]
MAX TEMP[0], TEMP[0], IMM[0].yyyy
MIN TEMP[0], TEMP[0], IMM[0].xxxx
MOV OUT[0], TEMP[0]
)"},
   {"texm3x3spec reflects the eye vector",
    {0x00000049, 0xB00F0001, 0xB0E40000,             // texm3x3pad t1, t0
     0x00000049, 0xB00F0002, 0xB0E40000,             // texm3x3pad t2, t0
     0x0000004C, 0xB00F0003, 0xB0E40000, 0xA0E40000},   // texm3x3spec t3, t0, c0
    V11, NULL, true,
    R"(DCL IN[0], GENERIC[1], PERSPECTIVE
DCL IN[1], GENERIC[0], PERSPECTIVE
DCL IN[2], GENERIC[2], PERSPECTIVE
DCL IN[3], GENERIC[3], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..3]
DCL CONST[0]
IMM FLT32 {-1, 1, 0, 0}
DCL SAMP[3]
DCL RES[3], TYPED, 2D, FLOAT
DP3 TEMP[0].x, IN[0], IN[1]
DP3 TEMP[0].y, IN[2], IN[1]
MAX TEMP[1], CONST[0], IMM[0].xxxx
MIN TEMP[1], TEMP[1], IMM[0].yyyy
DP3 TEMP[0].z, IN[3], IN[1]
DP3 TEMP[2].w, TEMP[0], TEMP[0]
RCP TEMP[2].w, TEMP[2].wwww
DP3 TEMP[2].x, TEMP[0], TEMP[1]
MUL TEMP[2].x, TEMP[2].wwww, TEMP[2].xxxx
ADD TEMP[2].x, TEMP[2].xxxx, TEMP[2].xxxx
MAD TEMP[2].xyz, TEMP[2].xxxx, TEMP[0], -TEMP[1]
SAMPLE TEMP[3], TEMP[2], RES[3], SAMP[3]
MOV TEMP[0], IMM[0].yyyy
MAX TEMP[0], TEMP[0], IMM[0].zzzz
MIN TEMP[0], TEMP[0], IMM[0].yyyy
MOV OUT[0], TEMP[0]
)"},
   {"texm3x3vspec takes the eye from the rows' w",
    {0x00000049, 0xB00F0001, 0xB0E40000,             // texm3x3pad t1, t0
     0x00000049, 0xB00F0002, 0xB0E40000,             // texm3x3pad t2, t0
     0x0000004D, 0xB00F0003, 0xB0E40000},            // texm3x3vspec t3, t0
    V11, NULL, true,
    R"(DCL IN[0], GENERIC[1], PERSPECTIVE
DCL IN[1], GENERIC[0], PERSPECTIVE
DCL IN[2], GENERIC[2], PERSPECTIVE
DCL IN[3], GENERIC[3], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..2]
IMM FLT32 {1, 0, 0, 0}
DCL SAMP[3]
DCL RES[3], TYPED, 2D, FLOAT
DP3 TEMP[0].x, IN[0], IN[1]
DP3 TEMP[0].y, IN[2], IN[1]
DP3 TEMP[0].z, IN[3], IN[1]
MOV TEMP[1].x, IN[0].wwww
MOV TEMP[1].y, IN[2].wwww
MOV TEMP[1].z, IN[3].wwww
DP3 TEMP[2].w, TEMP[0], TEMP[0]
RCP TEMP[2].w, TEMP[2].wwww
DP3 TEMP[2].x, TEMP[0], TEMP[1]
MUL TEMP[2].x, TEMP[2].wwww, TEMP[2].xxxx
ADD TEMP[2].x, TEMP[2].xxxx, TEMP[2].xxxx
MAD TEMP[2].xyz, TEMP[2].xxxx, TEMP[0], -TEMP[1]
SAMPLE TEMP[1], TEMP[2], RES[3], SAMP[3]
MOV TEMP[0], IMM[0].xxxx
MAX TEMP[0], TEMP[0], IMM[0].yyyy
MIN TEMP[0], TEMP[0], IMM[0].xxxx
MOV OUT[0], TEMP[0]
)"},
   {"texm3x2pad then texm3x2tex samples at two dot products",
    {0x00000047, 0xB00F0001, 0xB0E40000,             // texm3x2pad t1, t0
     0x00000048, 0xB00F0002, 0xB0E40000},            // texm3x2tex t2, t0
    V11, NULL, true,
    R"(DCL IN[0], GENERIC[1], PERSPECTIVE
DCL IN[1], GENERIC[0], PERSPECTIVE
DCL IN[2], GENERIC[2], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..1]
IMM FLT32 {0, 1, 0, 0}
DCL SAMP[2]
DCL RES[2], TYPED, 2D, FLOAT
MOV TEMP[0], IMM[0].xxxy
DP3 TEMP[0].x, IN[0], IN[1]
DP3 TEMP[0].y, IN[2], IN[1]
SAMPLE TEMP[1], TEMP[0], RES[2], SAMP[2]
MOV TEMP[0], IMM[0].yyyy
MAX TEMP[0], TEMP[0], IMM[0].xxxx
MIN TEMP[0], TEMP[0], IMM[0].yyyy
MOV OUT[0], TEMP[0]
)"},
   {"texm3x2depth writes one when the second dot product is zero",
    {0x00000047, 0xB00F0001, 0xB0E40000,             // texm3x2pad t1, t0
     0x00000054, 0xB00F0002, 0xB0E40000},            // texm3x2depth t2, t0
    V13, NULL, true,
    R"(DCL IN[0], GENERIC[1], PERSPECTIVE
DCL IN[1], GENERIC[0], PERSPECTIVE
DCL IN[2], GENERIC[2], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0]
IMM FLT32 {0, 1, 0, 0}
DCL OUTDEPTH[0]
MOV TEMP[0], IMM[0].xxxy
DP3 TEMP[0].x, IN[0], IN[1]
DP3 TEMP[0].y, IN[2], IN[1]
EQ TEMP[0].z, TEMP[0].yyyy, IMM[0].xxxx
RCP TEMP[0].y, TEMP[0].yyyy
MUL_SAT TEMP[0].x, TEMP[0].xxxx, TEMP[0].yyyy
MOVC OUTDEPTH[0].x, TEMP[0].zzzz, IMM[0].yyyy, TEMP[0].xxxx
MOV TEMP[0], IMM[0].yyyy
MAX TEMP[0], TEMP[0], IMM[0].xxxx
MIN TEMP[0], TEMP[0], IMM[0].yyyy
MOV OUT[0], TEMP[0]
)"},
   {"texbem perturbs the coordinate by the bump matrix",
    {0x00000042, 0xB00F0000,                         // tex t0
     0x00000043, 0xB00F0001, 0xB0E40000,             // texbem t1, t0
     0x00000001, 0x800F0000, 0xB0E40001},            // mov r0, t1
    V11, NULL, true,
    R"(DCL IN[0], GENERIC[0], PERSPECTIVE
DCL IN[1], GENERIC[1], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..2]
DCL CONSTSCRATCH[0]
IMM FLT32 {0, 1, 0, 0}
DCL SAMP[0]
DCL SAMP[1]
DCL RES[0], TYPED, 2D, FLOAT
DCL RES[1], TYPED, 2D, FLOAT
SAMPLE TEMP[0], IN[0], RES[0], SAMP[0]
MAD TEMP[2].xy, CONSTSCRATCH[0], TEMP[0].xxxx, IN[1]
MAD TEMP[2].xy, CONSTSCRATCH[0].zwzw, TEMP[0].yyyy, TEMP[2]
MOV TEMP[2].zw, IMM[0].xxxy
SAMPLE TEMP[1], TEMP[2], RES[1], SAMP[1]
MOV TEMP[2], TEMP[1]
MAX TEMP[2], TEMP[2], IMM[0].xxxx
MIN TEMP[2], TEMP[2], IMM[0].yyyy
MOV OUT[0], TEMP[2]
)"},
   {"texbeml clamps the luminance factor",
    {0x00000042, 0xB00F0000,                         // tex t0
     0x00000044, 0xB00F0001, 0xB0E40000},            // texbeml t1, t0
    V11, NULL, true,
    R"(DCL IN[0], GENERIC[0], PERSPECTIVE
DCL IN[1], GENERIC[1], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..2]
DCL CONSTSCRATCH[0..1]
IMM FLT32 {0, 1, 0, 0}
DCL SAMP[0]
DCL SAMP[1]
DCL RES[0], TYPED, 2D, FLOAT
DCL RES[1], TYPED, 2D, FLOAT
SAMPLE TEMP[0], IN[0], RES[0], SAMP[0]
MAD TEMP[2].xy, CONSTSCRATCH[0], TEMP[0].xxxx, IN[1]
MAD TEMP[2].xy, CONSTSCRATCH[0].zwzw, TEMP[0].yyyy, TEMP[2]
MOV TEMP[2].zw, IMM[0].xxxy
SAMPLE TEMP[1], TEMP[2], RES[1], SAMP[1]
MAD_SAT TEMP[2].x, CONSTSCRATCH[1].xxxx, TEMP[0].zzzz, CONSTSCRATCH[1].yyyy
MUL TEMP[1], TEMP[1], TEMP[2].xxxx
MOV TEMP[2], IMM[0].yyyy
MAX TEMP[2], TEMP[2], IMM[0].xxxx
MIN TEMP[2], TEMP[2], IMM[0].yyyy
MOV OUT[0], TEMP[2]
)"},
   {"bem writes only x and y",
    {0x00000059, 0x800F0000, 0x80E40001, 0x80E40002},   // bem r0, r1, r2
    V14, NULL, true,
    R"(DCL OUT[0], COLOR
DCL TEMP[0..3]
DCL CONSTSCRATCH[0]
IMM FLT32 {0, 1, 0, 0}
MAD TEMP[0].xy, CONSTSCRATCH[0], TEMP[1].xxxx, TEMP[2]
MAD TEMP[3].xy, CONSTSCRATCH[0].zwzw, TEMP[1].yyyy, TEMP[0]
MAX TEMP[3], TEMP[3], IMM[0].xxxx
MIN TEMP[3], TEMP[3], IMM[0].yyyy
MOV OUT[0], TEMP[3]
)"},
   {"texreg2ar texreg2gb and texreg2rgb rearrange the source",
    {0x00000042, 0xB00F0000,                         // tex t0
     0x00000045, 0xB00F0001, 0xB0E40000,             // texreg2ar t1, t0
     0x00000046, 0xB00F0002, 0xB0E40000,             // texreg2gb t2, t0
     0x00000052, 0xB00F0003, 0xB0E40000},            // texreg2rgb t3, t0
    V13, NULL, true,
    R"(DCL IN[0], GENERIC[0], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..4]
IMM FLT32 {1, 0, 0, 0}
DCL SAMP[0]
DCL SAMP[1]
DCL SAMP[2]
DCL SAMP[3]
DCL RES[0], TYPED, 2D, FLOAT
DCL RES[1], TYPED, 2D, FLOAT
DCL RES[2], TYPED, 2D, FLOAT
DCL RES[3], TYPED, 2D, FLOAT
SAMPLE TEMP[0], IN[0], RES[0], SAMP[0]
SAMPLE TEMP[1], TEMP[0].wxzw, RES[1], SAMP[1]
SAMPLE TEMP[2], TEMP[0].yzzw, RES[2], SAMP[2]
SAMPLE TEMP[3], TEMP[0], RES[3], SAMP[3]
MOV TEMP[4], IMM[0].xxxx
MAX TEMP[4], TEMP[4], IMM[0].yyyy
MIN TEMP[4], TEMP[4], IMM[0].xxxx
MOV OUT[0], TEMP[4]
)"},
   {"texdp3 and texdp3tex",
    {0x00000055, 0xB00F0001, 0xB0E40000,             // texdp3 t1, t0
     0x00000053, 0xB00F0002, 0xB0E40000},            // texdp3tex t2, t0
    V13, NULL, true,
    R"(DCL IN[0], GENERIC[0], PERSPECTIVE
DCL IN[1], GENERIC[1], PERSPECTIVE
DCL IN[2], GENERIC[2], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..2]
IMM FLT32 {0, 1, 0, 0}
DCL SAMP[2]
DCL RES[2], TYPED, 2D, FLOAT
DP3 TEMP[0], IN[1], IN[0]
MOV TEMP[2], IMM[0].xxxy
DP3 TEMP[2].x, IN[2], IN[0]
SAMPLE TEMP[1], TEMP[2], RES[2], SAMP[2]
MOV TEMP[2], IMM[0].yyyy
MAX TEMP[2], TEMP[2], IMM[0].xxxx
MIN TEMP[2], TEMP[2], IMM[0].yyyy
MOV OUT[0], TEMP[2]
)"},
   {"texdepth on r0 emits nothing", {0x00000057, 0x800F0000}, V14, NULL, true,
    R"(DCL OUT[0], COLOR
DCL TEMP[0]
IMM FLT32 {1, 0, 0, 0}
MOV TEMP[0], IMM[0].xxxx
MAX TEMP[0], TEMP[0], IMM[0].yyyy
MIN TEMP[0], TEMP[0], IMM[0].xxxx
MOV OUT[0], TEMP[0]
)"},
   {"texdepth on r5 divides x by y",
    {0x00000001, 0x800F0005, 0x90E40000,             // mov r5, v0
     0x00000057, 0x800F0005},                        // texdepth r5
    V14, NULL, true,
    R"(DCL IN[0], COLOR, PERSPECTIVE_CENTROID
DCL OUT[0], COLOR
DCL TEMP[0..1]
IMM FLT32 {0, 1, 0, 0}
DCL OUTDEPTH[0]
MOV TEMP[0], IN[0]
EQ TEMP[0].z, TEMP[0].yyyy, IMM[0].xxxx
MOVC TEMP[0].y, TEMP[0].zzzz, TEMP[0].xxxx, TEMP[0].yyyy
RCP TEMP[0].y, TEMP[0].yyyy
MUL_SAT OUTDEPTH[0].x, TEMP[0].xxxx, TEMP[0].yyyy
MOV TEMP[1], IMM[0].yyyy
MAX TEMP[1], TEMP[1], IMM[0].xxxx
MIN TEMP[1], TEMP[1], IMM[0].yyyy
MOV OUT[0], TEMP[1]
)"},
   {"flat shading and the fixed layout place the inputs",
    {0x00000042, 0xB00F0001,                         // tex t1
     0x00000002, 0x800F0000, 0x90E40000, 0xB0E40000,   // add r0, v0, t0
     0x00000002, 0x800F0000, 0x80E40000, 0x90E40001},  // add r0, r0, v1
    V11,
    [](FFPKey *k, Shim3DCaps *c) {
       // With the explicit layout the input register numbers come from ps2Layout rather than from
       // the order of first use, so the text has IN[4] and IN[1] with gaps between them.
       c->explicitVaryingLayout = 1;
       // Flat shading changes how the colour is interpolated, CONSTANT in place of
       // PERSPECTIVE_CENTROID, and leaves texture coordinates perspective.
       k->flatShade = 1;
       // The value 255 marks an input the layout does not supply. A read of one is replaced by the
       // constant (0, 0, 0, 1), printed as IMM[0].xxxy, as seen for t0 and v1 in this row.
       memset(k->ps2Layout, 255, sizeof k->ps2Layout);
       k->ps2Layout[0] = 1;   /* colour 0 */
       // Texture coordinates follow the two colours in the table, so coordinate n is entry 2 + n;
       // entry 3 holding 4 puts t1 in IN[4].
       k->ps2Layout[3] = 4;   /* texture coordinate 1 */
    },
    true,
    R"(DCL IN[4], GENERIC[1], PERSPECTIVE
DCL IN[1], COLOR, CONSTANT
DCL OUT[0], COLOR
DCL TEMP[0..1]
IMM FLT32 {0, 1, 0, 0}
DCL SAMP[1]
DCL RES[1], TYPED, 2D, FLOAT
SAMPLE TEMP[0], IN[4], RES[1], SAMP[1]
ADD TEMP[1], IN[1], IMM[0].xxxy
ADD TEMP[1], TEMP[1], IMM[0].xxxy
MAX TEMP[1], TEMP[1], IMM[0].xxxx
MIN TEMP[1], TEMP[1], IMM[0].yyyy
MOV OUT[0], TEMP[1]
)"},
   {"the colour key follows tex texbem and texbeml only",
    {0x00000042, 0xB00F0000,                         // tex t0
     0x00000043, 0xB00F0001, 0xB0E40000,             // texbem t1, t0
     0x00000044, 0xB00F0002, 0xB0E40000,             // texbeml t2, t0
     0x00000045, 0xB00F0003, 0xB0E40000},            // texreg2ar t3, t0
    V11,
    [](FFPKey *k, Shim3DCaps *) {
       // All four stages ask for the key, but texreg2ar on stage 3 prints no test, which is the
       // point of the row. A texel is discarded when all four channels lie within 0.001953125,
       // that is 1/512, of the key. The scratch constants are handed out in program order: key 0
       // at 0, bump matrix 1 at 1, key 1 at 2, matrix and luminance 2 at 3 and 4, key 2 at 5.
       for (int i = 0; i < 4; i++) {
          k->samplers[i].colorKeyEnable = 1;
          // The format has to be set as well as the enable; the next row enables the key with
          // format 0 and gets no test at all.
          k->samplers[i].surfaceFormat = 2;
       }
    },
    true,
    R"(DCL IN[0], GENERIC[0], PERSPECTIVE
DCL IN[1], GENERIC[1], PERSPECTIVE
DCL IN[2], GENERIC[2], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..4]
DCL CONSTSCRATCH[0..5]
IMM FLT32 {0.001953125, 0, 1, 0}
DCL SAMP[0]
DCL SAMP[1]
DCL SAMP[2]
DCL SAMP[3]
DCL RES[0], TYPED, 2D, FLOAT
DCL RES[1], TYPED, 2D, FLOAT
DCL RES[2], TYPED, 2D, FLOAT
DCL RES[3], TYPED, 2D, FLOAT
SAMPLE TEMP[0], IN[0], RES[0], SAMP[0]
MOV TEMP[1], IMM[0].xxxx
ADD TEMP[2], TEMP[0], -CONSTSCRATCH[0]
GE TEMP[2], TEMP[1], |TEMP[2]|
AND TEMP[2].xy, TEMP[2], TEMP[2].zwww
AND TEMP[2].x, TEMP[2], TEMP[2].yyyy
DISCARDC_NZ TEMP[2].xxxx
MAD TEMP[2].xy, CONSTSCRATCH[1], TEMP[0].xxxx, IN[1]
MAD TEMP[2].xy, CONSTSCRATCH[1].zwzw, TEMP[0].yyyy, TEMP[2]
MOV TEMP[2].zw, IMM[0].yyyz
SAMPLE TEMP[1], TEMP[2], RES[1], SAMP[1]
MOV TEMP[2], IMM[0].xxxx
ADD TEMP[3], TEMP[1], -CONSTSCRATCH[2]
GE TEMP[3], TEMP[2], |TEMP[3]|
AND TEMP[3].xy, TEMP[3], TEMP[3].zwww
AND TEMP[3].x, TEMP[3], TEMP[3].yyyy
DISCARDC_NZ TEMP[3].xxxx
MAD TEMP[3].xy, CONSTSCRATCH[3], TEMP[0].xxxx, IN[2]
MAD TEMP[3].xy, CONSTSCRATCH[3].zwzw, TEMP[0].yyyy, TEMP[3]
MOV TEMP[3].zw, IMM[0].yyyz
SAMPLE TEMP[2], TEMP[3], RES[2], SAMP[2]
MAD_SAT TEMP[3].x, CONSTSCRATCH[4].xxxx, TEMP[0].zzzz, CONSTSCRATCH[4].yyyy
MUL TEMP[2], TEMP[2], TEMP[3].xxxx
MOV TEMP[3], IMM[0].xxxx
ADD TEMP[4], TEMP[2], -CONSTSCRATCH[5]
GE TEMP[4], TEMP[3], |TEMP[4]|
AND TEMP[4].xy, TEMP[4], TEMP[4].zwww
AND TEMP[4].x, TEMP[4], TEMP[4].yyyy
DISCARDC_NZ TEMP[4].xxxx
SAMPLE TEMP[3], TEMP[0].wxzw, RES[3], SAMP[3]
MOV TEMP[4], IMM[0].zzzz
MAX TEMP[4], TEMP[4], IMM[0].yyyy
MIN TEMP[4], TEMP[4], IMM[0].zzzz
MOV OUT[0], TEMP[4]
)"},
   {"the colour key needs a format",
    {0x00000042, 0x800F0000, 0xB0E40000},            // texld r0, t0
    V14, [](FFPKey *k, Shim3DCaps *) { k->samplers[0].colorKeyEnable = 1; }, true,
    R"(DCL IN[0], GENERIC[0], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0]
IMM FLT32 {0, 1, 0, 0}
DCL SAMP[0]
DCL RES[0], TYPED, 2D, FLOAT
SAMPLE TEMP[0], IN[0], RES[0], SAMP[0]
MAX TEMP[0], TEMP[0], IMM[0].xxxx
MIN TEMP[0], TEMP[0], IMM[0].yyyy
MOV OUT[0], TEMP[0]
)"},
   {"the tail tests alpha fogs and encodes before the clamp",
    {0x00000001, 0x800F0000, 0x90E40000},            // mov r0, v0
    V11,
    [](FFPKey *k, Shim3DCaps *) {
       // Function 5 is "greater". Alpha is scaled by 255 and rounded before it is compared, so
       // alpha 1.0 passes against a reference of 254 and is discarded against 255.
       k->alphaFunc = 5;
       // The encoding follows the sRGB curve: channels up to 0.0031308 are multiplied by 12.92, so
       // 0.002 becomes 0.02584, and larger ones take the power branch. It is applied after fog,
       // since fog has to blend linear colours, and leaves alpha alone.
       k->srgbWrite = 1;
       // The fog factor is computed in the pixel shader from the absolute z of the position, which
       // is why IN[1] is declared although the program never names it. The blend writes xyz alone,
       // so alpha is the same before and after fog.
       k->fogControl = 0x1 | 0x2 | (1u << 3);   /* fog blend, specular add, linear pixel fog */
    },
    true,
    R"(DCL IN[0], COLOR, PERSPECTIVE_CENTROID
DCL IN[1], POSITION, LINEAR
DCL OUT[0], COLOR
DCL TEMP[0..3]
DCL CONSTSCRATCH[0..2]
IMM FLT32 {255, 0.00313080009, 0.416660011, 1.05499995}
IMM FLT32 {-0.0549999997, 12.9200001, 0, 1}
MOV TEMP[0], IN[0]
MUL TEMP[1].x, TEMP[0].wwww, IMM[0].xxxx
ROUND TEMP[1].y, TEMP[1].xxxx
LT TEMP[1].z, CONSTSCRATCH[0].xxxx, TEMP[1].yyyy
DISCARDC_Z TEMP[1].zzzz
MAD_SAT TEMP[1].x, CONSTSCRATCH[2].xxxx, |IN[1].zzzz|, CONSTSCRATCH[2].yyyy
LRP_SAT TEMP[0].xyz, TEMP[1].xxxx, TEMP[0], CONSTSCRATCH[1]
GE TEMP[1].xyz, IMM[0].yyyy, TEMP[0]
POW TEMP[2].x, TEMP[0].xxxx, IMM[0].zzzz
POW TEMP[2].y, TEMP[0].yyyy, IMM[0].zzzz
POW TEMP[2].z, TEMP[0].zzzz, IMM[0].zzzz
MAD TEMP[2].xyz, TEMP[2], IMM[0].wwww, IMM[1].xxxx
MUL TEMP[3].xyz, TEMP[0], IMM[1].yyyy
MOVC TEMP[0].xyz, TEMP[1], TEMP[3], TEMP[2]
MAX TEMP[0], TEMP[0], IMM[1].zzzz
MIN TEMP[0], TEMP[0], IMM[1].wwww
MOV OUT[0], TEMP[0]
)"},
   {"tex t6 rejects", {0x00000042, 0xB00F0006}, V11, NULL, false, ""},
   {"texcoord t6 rejects", {0x00000040, 0xB00F0006}, V11, NULL, false, ""},
   {"texkill t6 rejects", {0x00000041, 0xB00F0006}, V11, NULL, false, ""},
   {"texld r6 rejects", {0x00000042, 0x800F0006, 0xB0E40000}, V14, NULL, false, ""},
   {"bem into r6 rejects", {0x00000059, 0x80030006, 0x80E40001, 0x80E40002}, V14, NULL, false,
    ""},
   {"texbem t6 rejects", {0x00000043, 0xB00F0006, 0xB0E40000}, V11, NULL, false, ""},
   {"texm3x3pad pads split by a comment reject",
    {0x00000049, 0xB00F0001, 0xB0E40000, 0x0001FFFE, 0x12345678, 0x00000049, 0xB00F0002,
     0xB0E40000, 0x0000004A, 0xB00F0003, 0xB0E40000},
    V11, NULL, false, ""},
   {"a third texm3x3pad rejects",
    {0x00000049, 0xB00F0001, 0xB0E40000, 0x00000049, 0xB00F0002, 0xB0E40000, 0x00000049,
     0xB00F0003, 0xB0E40000},
    V11, NULL, false, ""},
   {"texm3x2tex without a pad rejects", {0x00000048, 0xB00F0002, 0xB0E40000}, V11, NULL, false,
    ""},
   {"texm3x3tex without pads rejects", {0x0000004A, 0xB00F0003, 0xB0E40000}, V11, NULL, false,
    ""},
   {"texm3x2depth without a pad rejects", {0x00000054, 0xB00F0002, 0xB0E40000}, V13, NULL, false,
    ""},
   {"texm3x2pad inside an open matrix rejects",
    {0x00000047, 0xB00F0001, 0xB0E40000, 0x00000047, 0xB00F0002, 0xB0E40000},
    V11, NULL, false, ""},
   {"texm3x3vspec into t1 rejects",
    {0x00000049, 0xB00F0001, 0xB0E40000, 0x0000004D, 0xB00F0001, 0xB0E40000},
    V11, NULL, false, ""},
   {"a texm3x3 row on stage 6 rejects",
    {0x00000049, 0xB00F0006, 0xB0E40000}, V11, NULL, false, ""},
};

class ShaderTransPS1TexRows : public ::testing::TestWithParam<TexRow> {};

// The verdict is asserted first, because comparing text makes sense only when the expected and the
// actual outcome agree.
TEST_P(ShaderTransPS1TexRows, Translates)
{
   const TexRow &row = GetParam();
   const TexResult r = Translate(row.tokens, row.version, row.setup);
   ASSERT_EQ(r.ok, row.ok);
   if (r.ok) {
      // With NVL_PRINT_URGO set the text is printed before it is compared, so it is available for
      // rows that fail as well.
      if (getenv("NVL_PRINT_URGO") != NULL) {
         printf("%s\n%s\n", row.name, r.text.c_str());
      }
      EXPECT_EQ(r.text, row.text);
   }
}

INSTANTIATE_TEST_SUITE_P(Rows, ShaderTransPS1TexRows, ::testing::ValuesIn(kRows),
                         RowTestName<TexRow>);

/* Each texture instruction gives back the temporaries it takes: a long stream stays small. */
TEST(ShaderTransPS1Tex, RepeatedInstructionsReuseTheirTemporaries)
{
   // A short instruction sequence that can be repeated as it stands: matrix groups open and close
   // within one copy, because a pad left open would make the next copy break the order rules.
   struct Group {
      const char *name;
      uint32_t version;
      std::vector<uint32_t> tokens;
   };
   const Group groups[] = {
      {"texbem and texbeml", V11,
       {0x00000043, 0xB00F0001, 0xB0E40000, 0x00000044, 0xB00F0002, 0xB0E40000}},
      {"texm3x3spec", V11,
       {0x00000049, 0xB00F0001, 0xB0E40000, 0x00000049, 0xB00F0002, 0xB0E40000, 0x0000004C,
        0xB00F0003, 0xB0E40000, 0xA0E40000}},
      {"texm3x3vspec", V11,
       {0x00000049, 0xB00F0001, 0xB0E40000, 0x00000049, 0xB00F0002, 0xB0E40000, 0x0000004D,
        0xB00F0003, 0xB0E40000}},
      {"texm3x2depth and texdp3tex", V13,
       {0x00000047, 0xB00F0001, 0xB0E40000, 0x00000054, 0xB00F0002, 0xB0E40000, 0x00000053,
        0xB00F0003, 0xB0E40000}},
      {"texkill texld texcrd and bem", V14,
       {0x00000042, 0x800F0000, 0xB9E40000, 0x00000040, 0x800F0001, 0xBAE40001, 0x00000041,
        0x800F0000, 0x00000059, 0x80030002, 0x80E40001, 0x80E40000}},
   };
   for (const Group &g : groups) {
      std::vector<uint32_t> body;
      // A thousand copies turn even one leaked temporary per copy into a count far above the limit
      // checked below. The first group has 6 words, so its stream is 6000 plus the version and end
      // tokens.
      for (int i = 0; i < 1000; i++) {
         body.insert(body.end(), g.tokens.begin(), g.tokens.end());
      }
      std::vector<uint32_t> tokens = {g.version};
      tokens.insert(tokens.end(), body.begin(), body.end());
      tokens.push_back(0x0000FFFF);
      FFPKey key;
      memset(&key, 0, sizeof key);
      Sm1Program p;
      ASSERT_TRUE(ShaderTransPS_TranslatePS1(p.b, &key, (uint32_t)tokens.size(), tokens.data(),
                                             NULL))
         << g.name;
      // 16 leaves room for registers and scratch without tying the test to the exact allocation of
      // each instruction.
      EXPECT_LE(p.b->tempCount, 16u) << g.name;
      EXPECT_FALSE(p.Finish().empty()) << g.name;
   }
}

/* The fixtures in the free and the fixed input layouts, smooth and flat: each passes the checker. */
TEST(ShaderTransPS1Tex, FixturesTranslateInEveryLayout)
{
   // Each fixture is run under every entry, and the trace names the entry by its index here, so
   // inserting one shifts the numbers in failure messages.
   static const KeySetup kSetups[] = {
      NULL,
      [](FFPKey *k, Shim3DCaps *c) {
         c->explicitVaryingLayout = 1;
         k->flatShade = 1;
         // Gives ten inputs a place: entry 0 goes to register 1, entry 9 to register 10. No input
         // is absent in this setup, unlike in the next one.
         for (uint8_t i = 0; i < 10; i++) {
            k->ps2Layout[i] = (uint8_t)(1 + i);
         }
      },
      [](FFPKey *k, Shim3DCaps *c) {
         c->explicitVaryingLayout = 1;
         // The opposite extreme: no input is supplied, so each read falls back to a constant,
         // while projection and the special sampler kinds still have to work on such coordinates.
         memset(k->ps2Layout, 255, sizeof k->ps2Layout);
         // 0xFF sets the bits of stages 0 to 7, so stages with cube, comparison and volume kinds
         // are projected too.
         StateFFPKey_SetProjectedStages(k, 0xFF);
         StateFFPKey_SetSamplerKind(k, 0, 3);
         StateFFPKey_SetSamplerKind(k, 1, 4);
         StateFFPKey_SetSamplerKind(k, 2, 2);
      },
      [](FFPKey *k, Shim3DCaps *) {
         /* The signed bump formats sampled in the program, with every address mode. */
         static const uint8_t kBump[] = {22, 29, 30, 31};
         // The modulo steps run out of phase so that the stages differ. Formats go 22, 29, 30, 31,
         // 22, 29; filters alternate between 1 and 2; stage 0 has address modes 1, 2, 3 for U, V,
         // W and stage 3 has 4, 1, 2.
         for (uint32_t i = 0; i < 6; i++) {
            FFPSamplerKey *s = &k->samplers[i];
            s->emulateFormat = 1;
            s->surfaceFormat = kBump[i % 4];
            s->magFilter = s->minFilter = 1 + i % 2;
            s->addressU = 1 + i % 4;
            s->addressV = 1 + (i + 1) % 4;
            s->addressW = 1 + (i + 2) % 4;
            s->borderColor = 0x80402010;
            // The colour key is limited to stage 0, where it meets an emulated format; the other
            // stages go through format emulation alone.
            s->colorKeyEnable = i == 0;
         }
         // Cube and volume are set after the loop on stages 3 and 4, which hold formats 31 and 22,
         // so emulation is also asked for on textures that are not 2D.
         StateFFPKey_SetSamplerKind(k, 3, 3);
         StateFFPKey_SetSamplerKind(k, 4, 2);
      },
   };
   for (const nvltest::Sm3Fixture &f : nvltest::Sm3PsFixtures()) {
      for (size_t i = 0; i < sizeof kSetups / sizeof kSetups[0]; i++) {
         // The trace is attached to the failures inside the loop body, including the fatal
         // assertion, and says which fixture and setup were running.
         SCOPED_TRACE(std::string(f.name) + " setup " + std::to_string(i));
         // Fixture words are complete programs. The version in front and the end token behind are
         // cut off because Translate adds its own; the version is passed separately from words[0].
         const std::vector<uint32_t> body(f.words.begin() + 1, f.words.end() - 1);
         const TexResult r = Translate(body, f.words[0], kSetups[i]);
         // No text is compared here. The test asks that the program is accepted and prints
         // something, so fixtures can be added without writing down expected output.
         ASSERT_TRUE(r.ok);
         EXPECT_FALSE(r.text.empty());
      }
   }
}

// These go through the same path as the accepted fixtures, with no setup, so the refusal has to
// come from the program itself and not from key state.
TEST(ShaderTransPS1Tex, RefusedFixturesFail)
{
   for (const nvltest::Sm3Fixture &f : nvltest::Sm3PsRefusedFixtures()) {
      const std::vector<uint32_t> body(f.words.begin() + 1, f.words.end() - 1);
      EXPECT_FALSE(Translate(body, f.words[0], NULL).ok) << f.name;
   }
}

/* A fixture cut short at any word is refused, never read past. */
TEST(ShaderTransPS1Tex, FixturesCutShortAreRefused)
{
   for (const nvltest::Sm3Fixture &f : nvltest::Sm3PsFixtures()) {
      // n runs from 0, where even the version token is gone, to size - 1, where just the end token
      // is missing. The full length is left out because that program is accepted.
      for (size_t n = 0; n < f.words.size(); n++) {
         // The extra four bytes keep the request above zero when n is 0.
         uint32_t *copy = (uint32_t *)malloc(n * 4 + 4);
         memcpy(copy, f.words.data(), n * 4);
         FFPKey key;
         memset(&key, 0, sizeof key);
         // A new program for every cut, since the attempt before it may have left instructions and
         // temporaries in its builder.
         Sm1Program p;
         // EXPECT, unlike ASSERT, carries on after a failure, so the copy is freed and the
         // remaining cuts are still tried.
         EXPECT_FALSE(ShaderTransPS_TranslatePS1(p.b, &key, (uint32_t)n, copy, NULL))
            << f.name << " cut at " << n;
         free(copy);
      }
   }
}

/*
 * Distinct defs up to the builder's immediate limit end with false, not a
 * full table: the texture instructions and the pixel tail after them still
 * find room for their own constants, or the shader is refused before.
 */
TEST(ShaderTransPS1Tex, DefsNearTheImmediateLimitLeaveRoomForTheTail)
{
   static const struct {
      uint32_t defs;
      bool ok;
   } kCounts[] = {{4000, true}, {4060, true}, {4090, false}, {4094, false}, {4095, false},
                  {5000, false}};
   // The counts bracket the point where the translator gives up. 4000 and 4060 have to pass, so it
   // may not refuse too early; from 4090 on it has to refuse, though some of the table could still
   // be free of defs, because the instructions after them need constants too.
   for (const auto &c : kCounts) {
      const uint32_t defs = c.defs;
      std::vector<uint32_t> body;
      for (uint32_t i = 0; i < defs; i++) {
         // Starting from i + 1 avoids a first def of all zeros. Steps of 1/8192 are exact in
         // float, and the largest, 5000 / 8192, is about 0.61 and passes the clamp of def
         // unchanged, so each def needs an immediate of its own.
         const float v = (float)(i + 1) / 8192.0f;
         uint32_t u[4];
         const float f[4] = {v, -v, v / 2, -v / 2};
         // The float bits are copied unchanged into the token words, as def expects them.
         memcpy(u, f, sizeof u);
         body.insert(body.end(), {0x00000051, 0xA00F0000, u[0], u[1], u[2], u[3]});
      }
      // These instructions bring constants of their own, such as the 0 and 1 that fill z and w of
      // a perturbed coordinate, and they come after the defs have used up most of the table. The
      // closing add reads c0, so the last def is really used.
      body.insert(body.end(), {0x00000042, 0xB00F0000,                 // tex t0
                               0x00000044, 0xB00F0001, 0xB0E40000,     // texbeml t1, t0
                               0x00000047, 0xB00F0002, 0xB0E40000,     // texm3x2pad t2, t0
                               0x00000054, 0xB00F0003, 0xB0E40000,     // texm3x2depth t3, t0
                               0x00000002, 0x800F0000, 0xB0E40001, 0xA0E40000});   // add r0
      // Alpha test, sRGB encoding, fog and the colour key are all switched on because each adds
      // immediates late in the translation. The sRGB curve alone needs several, among them 12.92
      // and 1.055.
      const TexResult r = Translate(body, V13, [](FFPKey *k, Shim3DCaps *) {
         k->alphaFunc = 7;
         k->srgbWrite = 1;
         // Bit 0 turns the blend on and bits 3 and 4 carry the pixel fog mode, here 3, where the
         // table row above uses 1.
         k->fogControl = 0x1 | (3u << 3);
         k->samplers[0].colorKeyEnable = 1;
         k->samplers[0].surfaceFormat = 5;
      });
      if (r.ok) {
         EXPECT_FALSE(r.text.empty()) << defs;
      }
      // The verdict is compared in both directions, and EXPECT lets the later counts run after a
      // mismatch, so one run shows on which side of the limit the behaviour moved.
      EXPECT_EQ(r.ok, c.ok) << defs;
   }
}

} // namespace
