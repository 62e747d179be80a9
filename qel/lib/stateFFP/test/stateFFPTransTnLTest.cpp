/*
 * The fixed-function vertex program: whole programs for small keys as
 * printed URGO, the keys it refuses, the input map, and the explicit
 * varying layout's treatment of elements without a slot.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qelMemEnvironment.h"
#include "shim3D.h"
#include "stateFFPProgram.h"
#include "urgoChecker.h"
#include "urgoEmit.h"
#include "urgoPrint.h"

namespace {

/* Direct3D 9 usages and the element code the key holds for them. */
enum { POSITION = 0, BLENDWEIGHT = 1, NORMAL = 3, PSIZE = 4, TEXCOORD = 5, TANGENT = 6,
       POSITIONT = 9, COLOR = 10, FOG = 11 };

// Packs the component count into the low byte, the usage from bit 8 and the usage index from bit
// 16. Coordinate set 8 with two components is 2 | 5 << 8 | 8 << 16 = 0x80502. Nothing is masked,
// so a usage must stay below 256.
uint32_t
Element(uint32_t usage, uint32_t index = 0, uint32_t components = 0)
{
   return components | usage << 8 | index << 16;
}

// Builds a cleared key that holds the given elements in order; element n becomes input register
// IN[n] of the program. At most FFP_MAX_KEY_ELEMENTS may be listed, as the loop does not check.
FFPKey
KeyWith(std::initializer_list<uint32_t> elements)
{
   FFPKey key;
   memset(&key, 0, sizeof key);
   key.vertexShaderId = 0xFFFFFFFFu;
   key.pixelShaderId = 0xFFFFFFFFu;
   uint32_t n = 0;
   for (uint32_t e : elements) {
      key.elementCodes[n++] = e;
   }
   // Element(POSITION) is 0, the same as an unused slot, so the count is what tells them apart.
   // This assigns the whole word; the tests add blend, lighting and point bits afterwards with |=.
   key.vertexBits = n;
   return key;
}

// Holds copies of everything a test looks at, so it stays valid after the program and the context
// are gone. If the key is refused, the strings and refs stay empty.
struct Built {
   bool ok = false;
   std::string text;    /* from the first instruction on */
   std::string whole;
   std::string why;     /* the checker's verdict; empty when it passes */
   FFPVertexInputMap map;
   std::vector<StateRefEntry> refs;
};

// Translates a vertex key and collects the printed program, the checker's verdict, the input map
// and the state references. A refused key is reported through ok instead of failing the test here,
// since some rows expect it.
Built
Build(const FFPKey &key, bool explicitLayout = false)
{
   Built r;
   Shim3DCaps caps;
   memset(&caps, 0, sizeof caps);
   caps.explicitVaryingLayout = explicitLayout;
   // 0xFF marks entries the build did not write, which the input map test relies on.
   memset(&r.map, 0xFF, sizeof r.map);
   UrgoEmitContext *b = UrgoEmit_Create(URGO_STAGE_VERT);
   r.ok = StateFFPTransTnL_Build(b, &key, &caps, &r.map);
   if (r.ok) {
      FFPProgram program;
      UrgoEmitOutputList outputs;
      StateFFPKey_FinishVertexProgram(b, &program, &outputs);
      char *text = UrgoPrint_ProgramPlain(program.words);
      r.whole = text;
      free(text);
      // Instruction numbers are padded to three places, so this finds instruction 0 and cuts off
      // the declarations before it.
      size_t at = r.whole.find("  0: ");
      r.text = at == std::string::npos ? r.whole : r.whole.substr(at);
      // The verdict is stored and not asserted; the callers compare why with an empty string.
      nvltest::UrgoCheck_Program(program.words, &r.why);
      // Copied before the free below, which releases the list along with the words.
      r.refs.assign(program.stateRefs.refs, program.stateRefs.refs + program.stateRefs.refCount);
      StateFFPKey_FreeVertexProgram(&program);
   }
   // Reached on both paths, so a refused key releases its context too.
   UrgoEmit_Destroy(b);
   return r;
}

/* The light references of a program: for each light index, its items. */
std::map<uint32_t, std::set<uint32_t>>
LightRefs(const Built &r)
{
   // Repeated references collapse in the set, and references of other kinds are skipped. A light
   // without references gets no entry, so comparing whole maps also catches a missing light.
   std::map<uint32_t, std::set<uint32_t>> m;
   for (const StateRefEntry &e : r.refs) {
      if (e.kind == STATEREF_KIND_LIGHT) {
         m[e.index].insert(e.item);
      }
   }
   return m;
}

// Makes a key with lighting on (bit 9) and the number of lights from bit 13. The nibbles of counts
// are running ends: the low one ends the point lights, the high one the spots, and the rest are
// directional. With 4 lights, 0x32 means lights 0 and 1 are point, 2 is spot and 3 is directional.
FFPKey
LitKey(uint32_t lights, uint8_t counts)
{
   FFPKey key = KeyWith({Element(POSITION), Element(NORMAL)});
   key.vertexBits |= 1u << 9 | lights << 13;
   key.lightCounts = counts;
   return key;
}

// Instructions 0 to 3 add up x, y, z and w times the four matrix rows. Without a colour element or
// lighting, the first colour is a constant 1 and the second a constant 0.
const char kPositionOnly[] = R"(VERT
DCL IN[0], GENERIC[0]
DCL OUT[0], POSITION
DCL OUT[1], COLOR
DCL OUT[2], COLOR[1]
DCL TEMP[0..1]
DCL CONSTSCRATCH[0..3]
IMM FLT32 {1, 0, 0, 0}
  0: MUL TEMP[1], IN[0].xxxx, CONSTSCRATCH[0]
  1: MAD TEMP[1], IN[0].yyyy, CONSTSCRATCH[1], TEMP[1]
  2: MAD TEMP[1], IN[0].zzzz, CONSTSCRATCH[2], TEMP[1]
  3: MAD TEMP[0], IN[0].wwww, CONSTSCRATCH[3], TEMP[1]
  4: MOV OUT[0], TEMP[0]
  5: MOV OUT[1], IMM[0].xxxx
  6: MOV OUT[2], IMM[0].yyyy
  7: END
)";

/* Light 0 and 1 point, 2 spot, 3 directional; CONSTSCRATCH n is the nth reference. */
const char kFourLights[] = R"(VERT
DCL IN[0], GENERIC[0]
DCL IN[1], GENERIC[1]
DCL OUT[0], POSITION
DCL OUT[1], COLOR
DCL OUT[2], COLOR[1]
DCL TEMP[0..10]
DCL CONSTSCRATCH[0..37]
IMM FLT32 {0, -1, 0, 0}
  0: MUL TEMP[1], IN[0].xxxx, CONSTSCRATCH[0]
  1: MAD TEMP[1], IN[0].yyyy, CONSTSCRATCH[1], TEMP[1]
  2: MAD TEMP[1], IN[0].zzzz, CONSTSCRATCH[2], TEMP[1]
  3: MAD TEMP[0], IN[0].wwww, CONSTSCRATCH[3], TEMP[1]
  4: MOV OUT[0], TEMP[0]
  5: MOV TEMP[1].xyz, CONSTSCRATCH[4]
  6: MOV TEMP[2].xyz, IMM[0].xxxx
  7: MOV TEMP[3].xyz, IMM[0].xxxx
  8: MUL TEMP[5].xyz, IN[1].xxxx, CONSTSCRATCH[5]
  9: MAD TEMP[5].xyz, IN[1].yyyy, CONSTSCRATCH[6], TEMP[5]
 10: MAD TEMP[4].xyz, IN[1].zzzz, CONSTSCRATCH[7], TEMP[5]
 11: MOV TEMP[4].w, IN[1]
 12: MUL TEMP[6], IN[0].xxxx, CONSTSCRATCH[8]
 13: MAD TEMP[6], IN[0].yyyy, CONSTSCRATCH[9], TEMP[6]
 14: MAD TEMP[6], IN[0].zzzz, CONSTSCRATCH[10], TEMP[6]
 15: MAD TEMP[5], IN[0].wwww, CONSTSCRATCH[11], TEMP[6]
 16: ADD TEMP[6].xyz, CONSTSCRATCH[12], -TEMP[5]
 17: DP3 TEMP[6].w, TEMP[6], TEMP[6]
 18: RSQ TEMP[6].w, TEMP[6].wwww
 19: MUL TEMP[6].xyz, TEMP[6].wwww, TEMP[6]
 20: DP3 TEMP[7].x, TEMP[6], TEMP[4]
 21: MAX TEMP[7].y, TEMP[7].xxxx, IMM[0].xxxx
 22: RCP TEMP[8].y, TEMP[6].wwww
 23: MAD TEMP[8].x, CONSTSCRATCH[13].zzzz, TEMP[8].yyyy, CONSTSCRATCH[13].yyyy
 24: MAD TEMP[8].x, TEMP[8].xxxx, TEMP[8].yyyy, CONSTSCRATCH[13].xxxx
 25: RCP TEMP[8].x, TEMP[8].xxxx
 26: LT TEMP[8].z, TEMP[8].yyyy, CONSTSCRATCH[13].wwww
 27: AND TEMP[8].x, TEMP[8].xxxx, TEMP[8].zzzz
 28: MUL TEMP[7].y, TEMP[7], TEMP[8].xxxx
 29: MOV TEMP[9].xyz, CONSTSCRATCH[14]
 30: MUL TEMP[9].xyz, TEMP[9], TEMP[8].xxxx
 31: ADD TEMP[1].xyz, TEMP[1], TEMP[9]
 32: MAD TEMP[2].xyz, TEMP[7].yyyy, CONSTSCRATCH[15], TEMP[2]
 33: ADD TEMP[9].xyz, IMM[0].xxyx, TEMP[6]
 34: DP3 TEMP[9].w, TEMP[9], TEMP[9]
 35: RSQ TEMP[9].w, TEMP[9].wwww
 36: MUL TEMP[9].xyz, TEMP[9], TEMP[9].wwww
 37: DP3 TEMP[9].x, TEMP[9], TEMP[4]
 38: MAX TEMP[9].x, TEMP[9], IMM[0].xxxx
 39: POW TEMP[9].x, TEMP[9].xxxx, CONSTSCRATCH[16].xxxx
 40: LT TEMP[9].y, IMM[0].xxxx, TEMP[7].yyyy
 41: AND TEMP[9].x, TEMP[9].yyyy, TEMP[9].xxxx
 42: MUL TEMP[9].x, TEMP[9], TEMP[8].xxxx
 43: MAD TEMP[3].xyz, TEMP[9].xxxx, CONSTSCRATCH[17], TEMP[3]
 44: ADD TEMP[6].xyz, CONSTSCRATCH[18], -TEMP[5]
 45: DP3 TEMP[6].w, TEMP[6], TEMP[6]
 46: RSQ TEMP[6].w, TEMP[6].wwww
 47: MUL TEMP[6].xyz, TEMP[6].wwww, TEMP[6]
 48: DP3 TEMP[7].x, TEMP[6], TEMP[4]
 49: MAX TEMP[7].y, TEMP[7].xxxx, IMM[0].xxxx
 50: RCP TEMP[8].y, TEMP[6].wwww
 51: MAD TEMP[8].x, CONSTSCRATCH[19].zzzz, TEMP[8].yyyy, CONSTSCRATCH[19].yyyy
 52: MAD TEMP[8].x, TEMP[8].xxxx, TEMP[8].yyyy, CONSTSCRATCH[19].xxxx
 53: RCP TEMP[8].x, TEMP[8].xxxx
 54: LT TEMP[8].z, TEMP[8].yyyy, CONSTSCRATCH[19].wwww
 55: AND TEMP[8].x, TEMP[8].xxxx, TEMP[8].zzzz
 56: MUL TEMP[7].y, TEMP[7], TEMP[8].xxxx
 57: MOV TEMP[9].xyz, CONSTSCRATCH[20]
 58: MUL TEMP[9].xyz, TEMP[9], TEMP[8].xxxx
 59: ADD TEMP[1].xyz, TEMP[1], TEMP[9]
 60: MAD TEMP[2].xyz, TEMP[7].yyyy, CONSTSCRATCH[21], TEMP[2]
 61: ADD TEMP[9].xyz, IMM[0].xxyx, TEMP[6]
 62: DP3 TEMP[9].w, TEMP[9], TEMP[9]
 63: RSQ TEMP[9].w, TEMP[9].wwww
 64: MUL TEMP[9].xyz, TEMP[9], TEMP[9].wwww
 65: DP3 TEMP[9].x, TEMP[9], TEMP[4]
 66: MAX TEMP[9].x, TEMP[9], IMM[0].xxxx
 67: POW TEMP[9].x, TEMP[9].xxxx, CONSTSCRATCH[16].xxxx
 68: LT TEMP[9].y, IMM[0].xxxx, TEMP[7].yyyy
 69: AND TEMP[9].x, TEMP[9].yyyy, TEMP[9].xxxx
 70: MUL TEMP[9].x, TEMP[9], TEMP[8].xxxx
 71: MAD TEMP[3].xyz, TEMP[9].xxxx, CONSTSCRATCH[22], TEMP[3]
 72: ADD TEMP[6].xyz, CONSTSCRATCH[23], -TEMP[5]
 73: DP3 TEMP[6].w, TEMP[6], TEMP[6]
 74: RSQ TEMP[6].w, TEMP[6].wwww
 75: MUL TEMP[6].xyz, TEMP[6].wwww, TEMP[6]
 76: DP3 TEMP[7].x, TEMP[6], TEMP[4]
 77: MAX TEMP[7].y, TEMP[7].xxxx, IMM[0].xxxx
 78: RCP TEMP[8].y, TEMP[6].wwww
 79: MAD TEMP[8].x, CONSTSCRATCH[24].zzzz, TEMP[8].yyyy, CONSTSCRATCH[24].yyyy
 80: MAD TEMP[8].x, TEMP[8].xxxx, TEMP[8].yyyy, CONSTSCRATCH[24].xxxx
 81: RCP TEMP[8].x, TEMP[8].xxxx
 82: LT TEMP[8].z, TEMP[8].yyyy, CONSTSCRATCH[24].wwww
 83: AND TEMP[8].x, TEMP[8].xxxx, TEMP[8].zzzz
 84: MUL TEMP[7].y, TEMP[7], TEMP[8].xxxx
 85: DP3 TEMP[9].x, TEMP[6], CONSTSCRATCH[26]
 86: ADD TEMP[9].x, TEMP[9], CONSTSCRATCH[25].xxxx
 87: MUL_SAT TEMP[9].x, TEMP[9], CONSTSCRATCH[25].yyyy
 88: POW TEMP[9].x, TEMP[9], CONSTSCRATCH[25].zzzz
 89: MUL TEMP[7].y, TEMP[7], TEMP[9].xxxx
 90: MOV TEMP[10].xyz, CONSTSCRATCH[27]
 91: MUL TEMP[10].xyz, TEMP[10], TEMP[8].xxxx
 92: MUL TEMP[10].xyz, TEMP[10], TEMP[9].xxxx
 93: ADD TEMP[1].xyz, TEMP[1], TEMP[10]
 94: MAD TEMP[2].xyz, TEMP[7].yyyy, CONSTSCRATCH[28], TEMP[2]
 95: ADD TEMP[10].xyz, IMM[0].xxyx, TEMP[6]
 96: DP3 TEMP[10].w, TEMP[10], TEMP[10]
 97: RSQ TEMP[10].w, TEMP[10].wwww
 98: MUL TEMP[10].xyz, TEMP[10], TEMP[10].wwww
 99: DP3 TEMP[10].x, TEMP[10], TEMP[4]
100: MAX TEMP[10].x, TEMP[10], IMM[0].xxxx
101: POW TEMP[10].x, TEMP[10].xxxx, CONSTSCRATCH[16].xxxx
102: LT TEMP[10].y, IMM[0].xxxx, TEMP[7].yyyy
103: AND TEMP[10].x, TEMP[10].yyyy, TEMP[10].xxxx
104: MUL TEMP[10].x, TEMP[10], TEMP[8].xxxx
105: MUL TEMP[10].x, TEMP[10], TEMP[9].xxxx
106: MAD TEMP[3].xyz, TEMP[10].xxxx, CONSTSCRATCH[29], TEMP[3]
107: DP3 TEMP[6].x, CONSTSCRATCH[30], TEMP[4]
108: MAX TEMP[6].y, TEMP[6].xxxx, IMM[0].xxxx
109: MOV TEMP[7].xyz, CONSTSCRATCH[31]
110: ADD TEMP[1].xyz, TEMP[1], TEMP[7]
111: MAD TEMP[2].xyz, TEMP[6].yyyy, CONSTSCRATCH[32], TEMP[2]
112: ADD TEMP[7].xyz, IMM[0].xxyx, CONSTSCRATCH[30]
113: DP3 TEMP[7].w, TEMP[7], TEMP[7]
114: RSQ TEMP[7].w, TEMP[7].wwww
115: MUL TEMP[7].xyz, TEMP[7], TEMP[7].wwww
116: DP3 TEMP[7].x, TEMP[7], TEMP[4]
117: MAX TEMP[7].x, TEMP[7], IMM[0].xxxx
118: POW TEMP[7].x, TEMP[7].xxxx, CONSTSCRATCH[16].xxxx
119: LT TEMP[7].y, IMM[0].xxxx, TEMP[6].yyyy
120: AND TEMP[7].x, TEMP[7].yyyy, TEMP[7].xxxx
121: MAD TEMP[3].xyz, TEMP[7].xxxx, CONSTSCRATCH[33], TEMP[3]
122: MUL TEMP[1].xyz, CONSTSCRATCH[34], TEMP[1]
123: MAD TEMP[2].xyz, CONSTSCRATCH[35], TEMP[2], CONSTSCRATCH[36]
124: ADD_SAT OUT[1].xyz, TEMP[1], TEMP[2]
125: MOV_SAT OUT[1].w, CONSTSCRATCH[35]
126: MUL_SAT OUT[2].xyz, CONSTSCRATCH[37], TEMP[3]
127: MOV_SAT OUT[2].w, CONSTSCRATCH[37]
128: END
)";

// Compares whole programs, so a change in register allocation, instruction order or constant
// numbering shows up here even when the result would be the same.
TEST(StateFFPTransTnL, ProgramsPrintAsExpected)
{
   // In the four-light text TEMP[1], TEMP[2] and TEMP[3] gather ambient, diffuse and specular,
   // TEMP[4] is the eye normal and TEMP[5] the eye position. Attenuation is 1 / (x + d(y + z d)):
   // with x = 1, y = 0.5, z = 0.25 and distance d = 2 it is 1/3. LT yields a mask, and the AND
   // turns the factor into zero beyond the range in w. The directional light has neither distance
   // nor attenuation.
   const struct {
      const char *name;
      FFPKey key;
      const char *text;
      // Just the leading references are listed. For the four lights these are 13 of 38, up to the
      // first light's eye position, which is CONSTSCRATCH[12].
      std::vector<StateRefEntry> firstRefs;
   } rows[] = {
      {"OnePositionElementIsWorldViewProjectionAndConstantColours",
       KeyWith({Element(POSITION)}), kPositionOnly,
       {{STATEREF_KIND_MATRIX, MATRIX_WVP, 0}, {STATEREF_KIND_MATRIX, MATRIX_WVP, 1},
        {STATEREF_KIND_MATRIX, MATRIX_WVP, 2}, {STATEREF_KIND_MATRIX, MATRIX_WVP, 3}}},
      {"FourLightsArePointPointSpotDirectional", LitKey(4, 0x32), kFourLights,
       {{STATEREF_KIND_MATRIX, MATRIX_WVP, 0}, {STATEREF_KIND_MATRIX, MATRIX_WVP, 1},
        {STATEREF_KIND_MATRIX, MATRIX_WVP, 2}, {STATEREF_KIND_MATRIX, MATRIX_WVP, 3},
        {STATEREF_KIND_DERIVED, DERIVED_AMBIENT, 0}, {STATEREF_KIND_MATRIX, MATRIX_NORMAL, 0},
        {STATEREF_KIND_MATRIX, MATRIX_NORMAL, 1}, {STATEREF_KIND_MATRIX, MATRIX_NORMAL, 2},
        {STATEREF_KIND_MATRIX, MATRIX_WV, 0}, {STATEREF_KIND_MATRIX, MATRIX_WV, 1},
        {STATEREF_KIND_MATRIX, MATRIX_WV, 2}, {STATEREF_KIND_MATRIX, MATRIX_WV, 3},
        {STATEREF_KIND_LIGHT, LIGHT_EYEPOS, 0}}},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      Built b = Build(r.key);
      ASSERT_TRUE(b.ok);
      EXPECT_EQ(b.why, "");
      EXPECT_EQ(b.whole, r.text);
      // Fatal, because the loop below indexes refs up to this length.
      ASSERT_GE(b.refs.size(), r.firstRefs.size());
      for (size_t i = 0; i < r.firstRefs.size(); i++) {
         EXPECT_EQ(b.refs[i].kind, r.firstRefs[i].kind) << i;
         EXPECT_EQ(b.refs[i].item, r.firstRefs[i].item) << i;
         EXPECT_EQ(b.refs[i].index, r.firstRefs[i].index) << i;
      }
   }
   /* Each light reads only the parameters of its own type, at its own index. */
   const std::set<uint32_t> point = {LIGHT_EYEPOS, LIGHT_AMBIENT, LIGHT_DIFFUSE, LIGHT_SPECULAR,
                                     LIGHT_ATTENUATION};
   // A spot needs what a point light needs, plus its direction and cone parameters.
   std::set<uint32_t> spot = point;
   spot.insert({LIGHT_EYEDIR, LIGHT_SPOT_PARAMS});
   // A directional light has a direction in place of a position, and no attenuation.
   const std::set<uint32_t> directional = {LIGHT_EYEDIR, LIGHT_AMBIENT, LIGHT_DIFFUSE,
                                           LIGHT_SPECULAR};
   std::map<uint32_t, std::set<uint32_t>> expected = {
      {0, point}, {1, point}, {2, spot}, {3, directional}};
   // Comparing the whole map also rejects an item that a light should not read.
   EXPECT_EQ(LightRefs(Build(LitKey(4, 0x32))), expected);
}

TEST(StateFFPTransTnL, KeysWithoutAUsablePositionAreRefused)
{
   FFPKey blendNoWeights = KeyWith({Element(POSITION)});
   // The blend count sits from bit 7 up. Two blend weights without a BLENDWEIGHT element leave the
   // position without a usable value, so the key is refused.
   blendNoWeights.vertexBits |= 2u << 7;
   FFPKey blendWithWeights = KeyWith({Element(POSITION), Element(BLENDWEIGHT)});
   blendWithWeights.vertexBits |= 2u << 7;
   FFPKey preTransformedBlend = KeyWith({Element(POSITIONT)});
   // Three weights are asked for and no weight element is present, yet the key is accepted,
   // because a pre-transformed position is not blended.
   preTransformedBlend.vertexBits |= 3u << 7;
   const struct {
      const char *name;
      FFPKey key;
      bool ok;
   } rows[] = {
      {"NoElements", KeyWith({}), false},
      {"NormalAndColourOnly", KeyWith({Element(NORMAL), Element(COLOR)}), false},
      {"BlendTwoWithoutWeights", blendNoWeights, false},
      {"BlendTwoWithWeights", blendWithWeights, true},
      {"PreTransformedAloneIsEnough", KeyWith({Element(POSITIONT)}), true},
      {"PreTransformedIgnoresTheBlend", preTransformedBlend, true},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      Built b = Build(r.key);
      EXPECT_EQ(b.ok, r.ok);
      // A refused key never reaches the checker, so its empty verdict would say nothing.
      if (b.ok) {
         EXPECT_EQ(b.why, "");
      }
   }
}

/* Substrings that must, or must not, appear in the program of a key. */
struct ShapeRow {
   const char *name;
   FFPKey key;
   // Passed on as the device capability of the same name. It decides whether elements without a
   // slot are copied to outputs.
   bool explicitLayout;
   // A fragment beginning with an instruction number also fixes where in the program it stands.
   std::vector<std::string> present;
   std::vector<std::string> absent;
};

// Makes a key that uses the coordinates of stage 0 alone. In setup, bits 3 to 5 hold the transform
// flags and the generation mode starts at bit 7. Projection is not part of setup; it is a stage
// mask, where 1 means stage 0.
FFPKey
TexKey(std::initializer_list<uint32_t> elements, uint32_t setup, bool projected = false)
{
   FFPKey key = KeyWith(elements);
   key.texCoordUse = 1;
   key.stageCoordSetup[0] = setup;
   if (projected) {
      StateFFPKey_SetProjectedStages(&key, 1);
   }
   return key;
}

std::vector<ShapeRow>
ShapeRows()
{
   // The flags select how many components the transform writes: kS alone gives xy, the three
   // together give xyz.
   const uint32_t kS = 1u << 3, kT = 1u << 4, kR = 1u << 5;
   std::vector<ShapeRow> rows;
   // Coordinate set 8, point size and tangent have no place among the fixed outputs. They get
   // registers after position and the two colours, from OUT[3] on, and their copies come before
   // the position transform.
   rows.push_back({"PassThroughOfElementsWithoutASlot",
                   KeyWith({Element(POSITION), Element(TEXCOORD, 8, 2), Element(PSIZE, 1),
                            Element(TANGENT)}),
                   false,
                   {"DCL OUT[3], GENERIC[8]", "DCL OUT[4], PSIZE", "DCL OUT[5], TANGENT",
                    "  0: MOV OUT[3], IN[1]\n  1: MOV OUT[4], IN[2]\n  2: MOV OUT[5], IN[3]\n"},
                   {}});
   // The same key under the explicit layout: the inputs are still declared, but the copies are
   // gone and instruction 0 is already the position multiply.
   rows.push_back({"ExplicitLayoutSkipsElementsWithoutASlot",
                   KeyWith({Element(POSITION), Element(TEXCOORD, 8, 2), Element(PSIZE, 1),
                            Element(TANGENT)}),
                   true,
                   {"DCL IN[3], GENERIC[3]", "  0: MUL TEMP[1], IN[0].xxxx"},
                   {"GENERIC[8]", "PSIZE", "TANGENT"}});
   // The third colour takes OUT[3], the first free output, while still reading IN[3]. This shows
   // that skipped elements use up an input register but no output register.
   rows.push_back({"SecondPositionAndFogAreNotPassedThrough",
                   KeyWith({Element(POSITION), Element(POSITION, 1), Element(FOG, 1),
                            Element(COLOR, 2)}),
                   false,
                   {"DCL OUT[3], COLOR[2]", "  0: MOV OUT[3], IN[3]\n  1: MUL TEMP[1], IN[0].xxxx"},
                   {"POSITION[1]", "FOG"}});
   // 200 is not a usage the program knows. The element keeps its input register, so the registers
   // of later elements would not shift.
   rows.push_back({"UnknownUsageIsDeclaredButNotPassedThrough",
                   KeyWith({Element(POSITION), Element(200, 3)}), false,
                   {"DCL IN[1], GENERIC[1]"},
                   {"OUT[3]"}});
   // The first four constants are the position matrix, so the texture matrix starts at
   // CONSTSCRATCH[4]. A two-component coordinate counts as (u, v, 1): the third row,
   // CONSTSCRATCH[6], is added unscaled and IN[1].z must not be read.
   rows.push_back({"TransformWithSOnlyWritesTwoComponents",
                   TexKey({Element(POSITION), Element(TEXCOORD, 0, 2)}, kS), false,
                   {"MUL TEMP[0].xy, IN[1].xxxx", "MAD TEMP[0].xy, IN[1].yyyy",
                    "ADD TEMP[0].xy, CONSTSCRATCH[6], TEMP[0]", "MOV OUT[3].xy, TEMP[0]"},
                   {"IN[1].zzzz"}});
   // With three components the unscaled row is the fourth one, CONSTSCRATCH[7], and z takes part
   // in the multiply.
   rows.push_back({"TransformWithSTRWritesThree",
                   TexKey({Element(POSITION), Element(TEXCOORD, 0, 3)}, kS | kT | kR), false,
                   {"MAD TEMP[0].xyz, IN[1].zzzz", "ADD TEMP[0].xyz, CONSTSCRATCH[7], TEMP[0]",
                    "MOV OUT[3].xyz, TEMP[0]"},
                   {}});
   // The pixel program divides a projected coordinate by w, so the last transformed component has
   // to be there. A result of (6, 2) is written as (6, 2, 2, 2), and the division gives 3. The
   // output is therefore written in full instead of just xy.
   rows.push_back({"ProjectedTwoComponentTransformRepeatsY",
                   TexKey({Element(POSITION), Element(TEXCOORD, 0, 2)}, kS, true), false,
                   {"MOV TEMP[0].zw, TEMP[0].yyyy", "MOV OUT[3], TEMP[0]"},
                   {}});
   // No coordinate element exists, so an immediate stands in for the input. The multiply and the
   // add name the same CONSTSCRATCH[4], and no other row is brought in by a MAD.
   rows.push_back({"MissingCoordinateSetWithATransformWritesRowZero",
                   TexKey({Element(POSITION)}, 1 | kS), false,
                   {"MUL TEMP[0].xy, IMM[0].yyyy, CONSTSCRATCH[4]",
                    "ADD TEMP[0].xy, CONSTSCRATCH[4], TEMP[0]", "MOV OUT[3].xy, TEMP[0]"},
                   {"MAD TEMP[0].xy"}});
   // Mode 2 asks for the eye-space normal. The key has none, so an immediate replaces it, and its
   // swizzle yyxy differs from the other components only in z.
   rows.push_back({"EyeNormalWithoutANormalIsPlusZ",
                   TexKey({Element(POSITION)}, 2u << 7), false,
                   {"MOV OUT[3], IMM[0].yyxy"},
                   {}});
   // Mode 6 stands for the group; the coordinate is copied as it is, without a transform.
   rows.push_back({"ModesFiveToSevenReadTheCoordinateSet",
                   TexKey({Element(POSITION), Element(TEXCOORD, 0, 2)}, 6u << 7), false,
                   {"MOV OUT[3], IN[1]"},
                   {}});
   FFPKey clip = KeyWith({Element(POSITION)});
   // The plane mask starts at bit 1. Planes 0 and 2 are packed next to each other into x and y,
   // without a gap for plane 1, so one output is enough.
   clip.drawBits = (0x1 | 0x4) << 1;
   rows.push_back({"ClipPlanesZeroAndTwoShareOneOutput", clip, false,
                   {"DCL OUT[3].xy, CLIP_DISTANCE", "MOV OUT[0], TEMP[0]"},
                   {"CLIP_DISTANCE[1]"}});
   FFPKey allClip = KeyWith({Element(POSITION)});
   // An output holds four distances, so six planes fill one and take xy of a second.
   allClip.drawBits = 0x3F << 1;
   rows.push_back({"SixClipPlanesUseTwoOutputs", allClip, false,
                   {"DCL OUT[3], CLIP_DISTANCE", "DCL OUT[4].xy, CLIP_DISTANCE[1]"},
                   {}});
   FFPKey fogQ = KeyWith({Element(POSITIONT)});
   fogQ.fogControl = 0x1;
   // Asks for fog on a vertex that has a pre-transformed position and no second colour. The fog
   // output is then an immediate, and no fog factor is computed with MAD_SAT.
   fogQ.vertexBits |= 1u << 5;
   rows.push_back({"VertexFogOnPreTransformedWithoutColourOneIsZero", fogQ, false,
                   {"DCL OUT[3], FOG", "MOV OUT[3].x, IMM"},
                   {"MAD_SAT"}});
   FFPKey pixelFogQ = KeyWith({Element(POSITIONT)});
   // With these bits the fog output takes the saturated w of the pre-transformed position, with no
   // matrix involved.
   pixelFogQ.fogControl = 0x1 | 0x4 | 1u << 3;
   rows.push_back({"PixelFogOnPreTransformedTakesItsW", pixelFogQ, false,
                   {"MOV_SAT OUT[3].x, IN[0].wwww"},
                   {}});
   FFPKey blend1 = KeyWith({Element(POSITION), Element(BLENDWEIGHT)});
   // One weight blends two positions: LRP gives w x TEMP[1] + (1 - w) x TEMP[2], so a weight of
   // 0.25 takes a quarter of the first and three quarters of the second.
   blend1.vertexBits |= 1u << 7;
   rows.push_back({"BlendOneIsOneLerp", blend1, false, {"LRP TEMP[1], IN[1].xxxx, TEMP[1], TEMP[2]"},
                   {"DP3"}});
   FFPKey blend3 = KeyWith({Element(POSITION), Element(BLENDWEIGHT)});
   // Three weights blend four positions, and the fourth weight is what is left. The DP3 with ones
   // adds the stored weights: 0.5 + 0.25 + 0.125 = 0.875 leaves 0.125.
   blend3.vertexBits |= 3u << 7;
   rows.push_back({"BlendThreeTakesTheRemainderByDP3", blend3, false,
                   {"DP3 TEMP[3].x, IN[1], IMM[0].xxxx", "ADD TEMP[3].x, IMM[0].xxxx, -TEMP[3]"},
                   {"LRP"}});
   FFPKey both = KeyWith({Element(POSITION), Element(POSITIONT)});
   // Both position kinds are present and point scaling is on. The output position comes from the
   // pre-transformed IN[1], but the scale needs a distance, so IN[0] is still transformed and its
   // squared length taken by the DP3.
   both.vertexBits |= 1u << 12;
   rows.push_back({"PreTransformedWinsButPositionStillScalesPoints", both, false,
                   {"RCP TEMP[0].w, IN[1].wwww", "DCL OUT[3].x, PSIZE", "DP3 TEMP[0].x, TEMP[1], TEMP[1]",
                    "MUL TEMP[2], IN[0].xxxx"},
                   {}});
   FFPKey unlitQ = KeyWith({Element(POSITIONT), Element(NORMAL), Element(COLOR)});
   // Lighting is on with one light, but the position is pre-transformed. The vertex colour is
   // copied as it is, and the absence of _SAT shows that no lighting sum was emitted.
   unlitQ.vertexBits |= 1u << 9 | 1u << 13;
   rows.push_back({"LightingWithPreTransformedIsUnlit", unlitQ, false,
                   {"MOV OUT[1], IN[2]", "MOV OUT[2], IMM"},
                   {"_SAT"}});
   FFPKey noNormal = KeyWith({Element(POSITION)});
   noNormal.vertexBits |= 1u << 9 | 1u << 13;
   // The single light is a point light. Without a normal the light itself is dropped, so no DP3 or
   // POW appears, but both colours are still written by the closing lighting instructions.
   noNormal.lightCounts = 0x11;
   rows.push_back({"LightingWithoutANormalEmitsNoLight", noNormal, false,
                   {"ADD_SAT OUT[1].xyz", "MOV_SAT OUT[2].w"},
                   {"DP3", "POW"}});
   return rows;
}

// Looks for fragments where the whole program text would hide the point of the row.
TEST(StateFFPTransTnL, ProgramShapes)
{
   for (const ShapeRow &r : ShapeRows()) {
      SCOPED_TRACE(r.name);
      Built b = Build(r.key, r.explicitLayout);
      // Fatal for the whole test: after a refused key the later rows do not run.
      ASSERT_TRUE(b.ok);
      EXPECT_EQ(b.why, "");
      for (const std::string &s : r.present) {
         EXPECT_NE(b.whole.find(s), std::string::npos) << s << "\n" << b.whole;
      }
      for (const std::string &s : r.absent) {
         EXPECT_EQ(b.whole.find(s), std::string::npos) << s << "\n" << b.whole;
      }
   }
}

/*
 * A key may hold 31 elements; the map has room for all of them and the
 * entry past the last element stays unwritten.
 */
TEST(StateFFPTransTnL, InputMapHoldsEveryElementAndNothingPast)
{
   FFPKey key = KeyWith({Element(POSITION)});
   // Element 0 stays the position; the other 30 are coordinate sets whose index equals their input
   // register, so a shifted map entry shows at once.
   for (uint32_t j = 1; j < FFP_MAX_KEY_ELEMENTS; j++) {
      key.elementCodes[j] = Element(TEXCOORD, j, 4);
   }
   // The count takes the low five bits, and 31 is the largest value that fits. The old count of 1
   // must be cleared first, although OR-ing 31 over it would happen to give the same value.
   key.vertexBits = (key.vertexBits & ~0x1Fu) | FFP_MAX_KEY_ELEMENTS;
   Built b = Build(key);
   ASSERT_TRUE(b.ok);
   EXPECT_EQ(b.why, "");
   // A map entry is the usage followed by the usage index.
   EXPECT_EQ(b.map.entries[0][0], POSITION);
   for (uint32_t j = 1; j < FFP_MAX_KEY_ELEMENTS; j++) {
      EXPECT_EQ(b.map.entries[j][0], TEXCOORD) << j;
      EXPECT_EQ(b.map.entries[j][1], j) << j;
   }
   // This entry still holds the 0xFF fill from Build. Any other value would mean a write past the
   // last element.
   EXPECT_EQ(b.map.entries[31][0], 0xFF);
   EXPECT_EQ(b.map.entries[31][1], 0xFF);
   EXPECT_NE(b.whole.find("DCL IN[30], GENERIC[30]"), std::string::npos);
}

/*
 * An enabled type-2 light is counted with the directional lights by the
 * key, so the program emits it as one: lights 0 (point) and 1 (type 2).
 */
TEST(StateFFPTransTnL, TypeTwoLightsStayInTheDirectionalGroup)
{
   // Starts from an all-zero state, so lights that are not set below stay disabled.
   FFPLegacyState *legacy = (FFPLegacyState *)calloc(1, sizeof *legacy);
   legacy->vertexShader.id = 0xFFFFFFFFu;
   legacy->pixelShader.id = 0xFFFFFFFFu;
   legacy->renderStates[SVGA3D_RS_LIGHTINGENABLE] = 1;
   // The type-2 light sits in a lower slot than the point light. The key still numbers the point
   // light first, so grouping by type, not slot order, decides the program's light index.
   legacy->lights[2] = {1, SVGA3D_LIGHTTYPE_SPOT1, 0, {}, {}, {}, {}, {}, 0, 0, 0, 0, 0, 0, 0};
   legacy->lights[5] = {1, SVGA3D_LIGHTTYPE_POINT, 0, {}, {}, {}, {}, {}, 0, 0, 0, 0, 0, 0, 0};
   FFPVertexElement elements[2] = {{2, 0, POSITION, 0, 1, 0, 24}, {2, 0, NORMAL, 0, 1, 12, 24}};
   FFPLegacyDirty dirty;
   memset(&dirty, 0, sizeof dirty);
   Shim3DCaps caps;
   memset(&caps, 0, sizeof caps);
   FFPKey *key = (FFPKey *)calloc(1, sizeof *key);
   // Serves for both callbacks of the key build and answers 0 for any argument.
   auto none = [](uint32_t) -> uint32_t { return 0; };
   ASSERT_TRUE(StateFFPKey_Build(legacy, 2, elements, false, &dirty, none, none, 4, &caps, key));
   EXPECT_EQ(StateFFPKey_LightCount(key), 2u);
   // One point light ends the point group at 1, and the spot group ends there too, being empty.
   // The second light is therefore directional; had it counted as a spot, the high nibble would be
   // 2.
   EXPECT_EQ(key->lightCounts, 0x11);
   Built b = Build(*key);
   ASSERT_TRUE(b.ok);
   // Light 1 has a direction but no eye position, attenuation or spot parameters, which is the
   // reference set of a directional light.
   std::map<uint32_t, std::set<uint32_t>> expected = {
      {0, {LIGHT_EYEPOS, LIGHT_AMBIENT, LIGHT_DIFFUSE, LIGHT_SPECULAR, LIGHT_ATTENUATION}},
      {1, {LIGHT_EYEDIR, LIGHT_AMBIENT, LIGHT_DIFFUSE, LIGHT_SPECULAR}}};
   EXPECT_EQ(LightRefs(b), expected);
   free(key);
   free(legacy);
}

} // namespace
