/*
 * The fixed-function geometry program as printed URGO: the point-list
 * pass-through, a triangle filled as points (three quads of four corners
 * with the strip broken between them), sprite coordinates, wrapping and
 * flat-shaded colours; every program passes the URGO checker.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qelMemEnvironment.h"
#include "shim3D.h"
#include "stateFFPKey.h"
#include "stateFFPProgram.h"
#include "urgoChecker.h"
#include "urgoEmit.h"
#include "urgoPrint.h"

namespace {

// Builds geometry-stage programs from a fixed-function key and a vertex output list, then compares
// their printed text with expected URGO. GeometryKey packs the key bits, and OutputList or the
// table loop fills the list as four-byte entries. BuildGeometry turns both into text, checking on
// the way that temporaries are released and that the program passes the checker. The simplest
// program is compared whole. The long expanded one is compared by its opening instructions, then
// by counting lines, and the table looks for pieces that must or must not appear.
struct Out {
   uint8_t reg, semantic, index, mask;
};

// Entry order matters as well as content: without an explicit layout the printed IN and OUT
// numbers follow the position in this list, not the reg byte. A list of kPosition and kTexCoord0
// therefore prints the coordinate as OUT[1] although its reg is 2. The memset leaves the unused
// entries zero.
UrgoEmitOutputList
OutputList(std::initializer_list<Out> outs)
{
   UrgoEmitOutputList l;
   memset(&l, 0, sizeof l);
   for (const Out &o : outs) {
      uint8_t *e = l.entries[l.count++];
      e[0] = o.reg;
      e[1] = o.semantic;
      e[2] = o.index;
      e[3] = o.mask;
   }
   return l;
}

// The class takes the low two bits, so it must stay within 0 to 3 or it would run into the sprite
// bit. Class 3 with sprite and expand gives 0xF; class 1 with sprite and register 7 gives 0x75.
// Everything else in the key stays zero, which leaves wrapping off until a test sets it.
FFPKey
GeometryKey(uint32_t primitiveClass, bool sprite, bool expand, uint32_t spriteReg = 0)
{
   FFPKey key;
   memset(&key, 0, sizeof key);
   key.geometryBits = (uint16_t)(primitiveClass | (sprite ? 0x4 : 0) | (expand ? 0x8 : 0) |
                                 spriteReg << 4);
   return key;
}

// Failures are recorded with EXPECT, so the text is still returned and the caller can show its own
// mismatch as well. The finished words are used after the context is destroyed, and are freed only
// once the checker and the printer have read them.
std::string
BuildGeometry(const FFPKey &key, const UrgoEmitOutputList &outs, bool explicitLayout = false)
{
   Shim3DCaps caps = {};
   caps.explicitVaryingLayout = explicitLayout;
   UrgoEmitContext *ctx = UrgoEmit_Create(URGO_STAGE_GEOM);
   EXPECT_TRUE(StateFFPTransGS_Build(ctx, &key, &outs, &caps));
   // This has to be read before UrgoEmit_Destroy, while the context and its map of temporaries
   // still exist.
   EXPECT_EQ(ctx->tempMap[0], 0u) << "a temporary was not given back";
   UrgoProgramInfo info;
   UrgoEmit_Finish(ctx, &info, NULL);
   UrgoEmit_Destroy(ctx);
   StateRef_Free(&info.stateRefs);
   std::string why;
   EXPECT_TRUE(nvltest::UrgoCheck_Program(info.words, &why)) << why;
   char *text = UrgoPrint_ProgramPlain(info.words);
   std::string s = text;
   free(text);
   UrgoProgram_Free(info.words);
   return s;
}

/* The instruction texts without their numbers, one a line. */
std::vector<std::string>
Instructions(const std::string &program)
{
   // Instruction lines are recognised by a colon in column 3, after a number padded to three
   // places, so declarations, properties and immediates drop out. "  3: EMIT_STREAM STREAM[0]"
   // becomes "EMIT_STREAM STREAM[0]". The layout holds for numbers up to 999; a wider number would
   // move the colon and the line would be skipped.
   std::vector<std::string> out;
   size_t at = 0;
   while (at < program.size()) {
      size_t end = program.find('\n', at);
      std::string line = program.substr(at, end - at);
      at = end == std::string::npos ? program.size() : end + 1;
      size_t colon = line.find(": ");
      if (line.size() > 4 && line[3] == ':' && colon == 3) {
         out.push_back(line.substr(5));
      }
   }
   return out;
}

// Matches whole lines, not pieces, so the text must include the destination, mask and swizzles
// exactly as printed.
size_t
Count(const std::vector<std::string> &code, const std::string &text)
{
   size_t n = 0;
   for (const std::string &l : code) {
      n += l == text;
   }
   return n;
}

const Out kPosition = {0, URGO_SEM_POSITION, 0, 0xF};
const Out kColor0 = {1, URGO_SEM_COLOR, 0, 0xF};
const Out kTexCoord0 = {2, URGO_SEM_GENERIC, 0, 0x3};

// With neither sprites nor expansion a point is copied output by output and emitted once. The
// two-component coordinate shows the mask at work: only .xy is declared and written, and the
// source swizzle repeats x in the unused places.
TEST(StateFFPGeometry, PointListPassesThrough)
{
   std::string program = BuildGeometry(GeometryKey(1, false, false),
                                       OutputList({kPosition, kColor0, kTexCoord0}));
   EXPECT_EQ(program, R"(GEOM
DCL IN[][1][0], POSITION
DCL IN[][1][1], COLOR
DCL IN[][1][2].xy, GENERIC[0]
PROPERTY GS_INPUT_PRIMITIVE POINT
PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0
PROPERTY GS_MAX_OUTPUT_VERTICES 1
DCL OUT[0], POSITION
DCL OUT[1], COLOR
DCL OUT[2].xy, GENERIC[0]
  0: MOV OUT[0], IN[0][0]
  1: MOV OUT[1], IN[0][1]
  2: MOV OUT[2].xy, IN[0][2].xyxx
  3: EMIT_STREAM STREAM[0]
  4: END
)");
}

// All three key features meet here: a triangle, sprite coordinates and expansion into quads. The
// limit of 12 vertices is three triangle vertices times four corners.
TEST(StateFFPGeometry, PointFilledTriangleMakesThreeQuads)
{
   std::string program = BuildGeometry(GeometryKey(3, true, true),
                                       OutputList({kPosition, kColor0, kTexCoord0}));
   // Instructions 0 to 8 divide the positions by w and take the z of the cross product of two
   // edges; its sign selects 1 or -1, which multiplies the corner's y offset. Instructions 9 to 19
   // clamp the point size, scale the corner to the screen and add it to the divided position.
   // Instructions 20 to 24 choose the colour vertex and the sprite coordinate.
   const std::string head = R"(GEOM
DCL IN[][3][0], POSITION
DCL IN[][3][1], COLOR
DCL IN[][3][2].xy, GENERIC[0]
PROPERTY GS_INPUT_PRIMITIVE TRIANGLE
PROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_0
PROPERTY GS_MAX_OUTPUT_VERTICES 12
DCL OUT[0], POSITION
DCL OUT[1], COLOR
DCL OUT[2].xy, GENERIC[0]
DCL TEMP[0..6]
DCL CONSTSCRATCH[0..3]
IMM FLT32 {0, -1, 1, -0.5}
IMM INT32 {0, 1, 2, 0}
IMM FLT32 {-0.5, 0.5, 0, 0}
  0: DIV TEMP[0].xyz, IN[0][0], IN[0][0].wwww
  1: DIV TEMP[1].xyz, IN[1][0], IN[1][0].wwww
  2: DIV TEMP[2].xyz, IN[2][0], IN[2][0].wwww
  3: ADD TEMP[3].xyz, TEMP[2], -TEMP[0]
  4: ADD TEMP[4].xyz, TEMP[1], -TEMP[0]
  5: MUL TEMP[5].xyz, TEMP[3].zxyy, TEMP[4].yzxx
  6: MAD TEMP[5].xyz, TEMP[3].yzxx, TEMP[4].zxyy, -TEMP[5]
  7: LT TEMP[6], TEMP[5].zzzz, IMM[0].xxxx
  8: MOVC TEMP[6], TEMP[6], IMM[0].zzzz, IMM[0].yyyy
  9: MUL TEMP[0].xy, IMM[0].wwww, CONSTSCRATCH[0]
 10: MUL TEMP[0].y, TEMP[0], TEMP[6]
 11: MOV TEMP[1].zw, IMM[0].xxxx
 12: MAX TEMP[1].x, CONSTSCRATCH[2].xxxx, CONSTSCRATCH[1].xxxx
 13: MIN TEMP[1].x, TEMP[1].xxxx, CONSTSCRATCH[1].yyyy
 14: MUL TEMP[2].xy, CONSTSCRATCH[3], IMM[0].zyzz
 15: MUL TEMP[1].xy, TEMP[1].xxxx, TEMP[2].xyyy
 16: MUL TEMP[1].xy, TEMP[1], TEMP[0]
 17: RCP TEMP[3].w, IN[0][0].wwww
 18: MUL TEMP[3], IN[0][0], TEMP[3].wwww
 19: ADD OUT[0], TEMP[3], TEMP[1]
 20: EQ TEMP[0].w, CONSTSCRATCH[0].wwww, IMM[0].zzzz
 21: MOVC TEMP[0].x, TEMP[0].wwww, IMM[1].xxxx, IMM[1].xxxx
 22: MOV OUT[1], IN[TEMP[0].x][1]
 23: LT TEMP[0].y, CONSTSCRATCH[0].zzzz, IMM[0].xxxx
 24: MOVC OUT[2], TEMP[0].yyyy, IMM[0].xxxz, IMM[0].xzxz
 25: EMIT_STREAM STREAM[0]
)";
   // Only the text up to the first emitted vertex is compared literally; the other eleven corners
   // are covered by the counts below.
   EXPECT_EQ(program.substr(0, head.size()), head);

   /* The stream control alone: quads of four corners, broken before the 5th and 9th. */
   std::vector<std::string> code = Instructions(program);
   // One letter per stream instruction keeps the order visible without the arithmetic between
   // them. Twelve E's match the declared vertex limit, and no cut follows the last quad.
   std::string skeleton;
   for (const std::string &l : code) {
      if (l == "EMIT_STREAM STREAM[0]") {
         skeleton += "E";
      } else if (l == "CUT_STREAM STREAM[0]") {
         skeleton += "C";
      }
   }
   EXPECT_EQ(skeleton, "EEEECEEEECEEEE");
   /* Each corner of vertex v reads vertex v's position, and its colour index is v. */
   for (int v = 0; v < 3; v++) {
      SCOPED_TRACE(v);
      // Four matches for each v mean that all corners of a quad start from the same vertex. In the
      // second count the third operand is the constant index 0 and the fourth is v, for example
      // IMM[1].zzzz, which holds 2, for the last vertex. The comparison before it thus switches
      // between vertex 0's colour and the vertex's own.
      EXPECT_EQ(Count(code, "RCP TEMP[3].w, IN[" + std::to_string(v) + "][0].wwww"), 4u);
      EXPECT_EQ(Count(code, std::string("MOVC TEMP[0].x, TEMP[0].wwww, IMM[1].xxxx, IMM[1].") +
                               "xyz"[v] + "xyz"[v] + "xyz"[v] + "xyz"[v]),
                4u);
   }
   /* The corners in emission order and the coordinates both orientations give them. */
   const char *const corners[4][3] = {
      {"IMM[0].wwww", "IMM[0].xxxz", "IMM[0].xzxz"},   /* (-0.5, -0.5): (0, 0) / (0, 1) */
      {"IMM[2].xyxx", "IMM[0].xzxz", "IMM[0].xxxz"},   /* (-0.5, 0.5): (0, 1) / (0, 0) */
      {"IMM[2].yxyy", "IMM[0].zxxz", "IMM[0].zzxz"},   /* (0.5, -0.5): (1, 0) / (1, 1) */
      {"IMM[2].yyyy", "IMM[0].zzxz", "IMM[0].zxxz"},   /* (0.5, 0.5): (1, 1) / (1, 0) */
   };
   // Each corner must occur three times, once per quad. The first column is the offset before
   // scaling; the other two are the coordinates chosen when CONSTSCRATCH[0].z is negative and when
   // it is not.
   for (int k = 0; k < 4; k++) {
      SCOPED_TRACE(k);
      EXPECT_EQ(Count(code, std::string("MUL TEMP[0].xy, ") + corners[k][0] + ", CONSTSCRATCH[0]"),
                3u);
      EXPECT_EQ(Count(code, std::string("MOVC OUT[2], TEMP[0].yyyy, ") + corners[k][1] + ", " +
                               corners[k][2]),
                3u);
   }
   /* The screen scale is made once, at the first corner. */
   EXPECT_EQ(Count(code, "MUL TEMP[2].xy, CONSTSCRATCH[3], IMM[0].zyzz"), 1u);
   EXPECT_EQ(code.back(), "END");
}

// One table case: the key settings and output list to build from, and the text to look for in the
// result.
struct Row {
   const char *name;
   uint32_t primitiveClass;
   bool sprite, expand, explicitLayout;
   uint32_t spriteReg;
   // Four bits per GENERIC index, x in the lowest: 0x1 wraps x of GENERIC[0], and 0xA0 wraps y and
   // w of GENERIC[1]. The two words together cover indices 0 to 15.
   uint32_t wrap0, wrap1;
   std::vector<Out> outs;
   std::vector<std::string> present;   /* lines or pieces the program holds */
   std::vector<std::string> absent;
};

// Each row isolates one decision of the builder. The absent pieces matter as much as the present
// ones, since they show that the competing path was not emitted too.
TEST(StateFFPGeometry, Behaviours)
{
   // Index 16 is the first one past the wrap bits, so it must be copied plainly even with both
   // words set to all ones.
   const Out texCoord16 = {3, URGO_SEM_GENERIC, 16, 0x3};
   // Only x is written. When this output is in the list, the size clamp starts from the vertex's
   // own value instead of CONSTSCRATCH[2].x.
   const Out pointSize = {3, URGO_SEM_PSIZE, 0, 0x1};
   // The first row shows the wrap arithmetic. For line ends at 0.9 and 0.1 the maximum is 0.9; the
   // second end lies 0.8 below it, more than 0.5, so 1 is added and it becomes 1.1. The first end
   // differs by 0 and stays. The AND turns the comparison mask into 1 or 0 and limits it to the
   // wrapped components.
   const Row rows[] = {
      {"LineWrapRaisesTheLowCoordinate", 2, false, false, false, 0, 0x1, 0,
       {kPosition, kTexCoord0},
       {"PROPERTY GS_OUTPUT_PRIMITIVE LINE_STRIP, STREAM_0\n",
        "  0: MAX TEMP[0], IN[0][1].xyxx, IN[1][1].xyxx\n"
        "  1: MOV OUT[0], IN[0][0]\n"
        "  2: ADD TEMP[1], TEMP[0], -IN[0][1].xyxx\n"
        "  3: LT TEMP[2], IMM[0].xxxx, TEMP[1]\n"
        "  4: AND TEMP[2], TEMP[2], IMM[0].yzzz\n"
        "  5: ADD OUT[1], TEMP[2], IN[0][1].xyxx\n"
        "  6: EMIT_STREAM STREAM[0]\n",
        "IMM FLT32 {0.5, 1, 0, 0}\n"},
       {"CUT_STREAM"}},
      {"TriangleWrapTakesTheMaximumOfThreeAndSelectsComponents", 3, false, false, false, 0,
       0xA0, 0, {kPosition, {1, URGO_SEM_GENERIC, 1, 0xF}},
       {"  0: MAX TEMP[0], IN[0][1], IN[1][1]\n  1: MAX TEMP[0], TEMP[0], IN[2][1]\n",
        "AND TEMP[2], TEMP[2], IMM[0].yzyz\n"},
       {}},
      {"SixteenthGenericIsNeverWrapped", 2, false, false, false, 0, 0xFFFFFFFF, 0xFFFFFFFF,
       {kPosition, texCoord16}, {"MOV OUT[1].xy, IN[0][1].xyxx\n"}, {": MAX ", ": AND "}},
      {"PointListIsNeverWrapped", 1, false, false, false, 0, 0xF, 0, {kPosition, kTexCoord0},
       {"MOV OUT[1].xy, IN[0][1].xyxx\n"}, {": MAX ", ": AND "}},
      {"WrapWinsOverSpriteCoordinates", 3, true, true, false, 0, 0x3, 0,
       {kPosition, kTexCoord0},
       {"ADD OUT[1], TEMP[", "MAX TEMP[0], IN[0][1].xyxx, IN[1][1].xyxx\n"},
       {"MOVC OUT[1]"}},
      {"SpritesWithoutGeneric0GetAnExtraOutputAtTheKeyRegister", 1, true, false, true, 7, 0, 0,
       {kPosition, kColor0},
       {"PROPERTY GS_MAX_OUTPUT_VERTICES 4\n", "DCL OUT[7], GENERIC[0]\n",
        "MOVC OUT[7], TEMP[0].yyyy, IMM[0].yyyz, IMM[0].yzyz\n",
        "MUL TEMP[0].xy, IMM[0].xxxx, CONSTSCRATCH[0].xzzz\n"},
       {"MOVC OUT[1]"}},
      {"PointSizeOutputOverridesTheRenderState", 1, false, true, false, 0, 0, 0,
       {kPosition, pointSize}, {"MAX TEMP[1].x, IN[0][1].xxxx, CONSTSCRATCH[1].xxxx\n"},
       {"CONSTSCRATCH[2].xxxx, CONSTSCRATCH[1].xxxx"}},
      {"TrianglePassThroughChoosesTheColourVertexAtRunTime", 3, false, false, false, 0, 0, 0,
       {kPosition, kColor0, {2, URGO_SEM_COLOR, 1, 0xF}},
       {"PROPERTY GS_MAX_OUTPUT_VERTICES 3\n", "MOV OUT[1], IN[TEMP[0].x][1]\n",
        "MOV OUT[2], IN[TEMP[0].x][2]\n",
        "MOVC TEMP[0].x, TEMP[0].wwww, IMM[1].xxxx, IMM[1].zzzz\n"},
       {"CUT_STREAM", ": DIV "}},
      {"ExplicitLayoutKeepsTheVertexProgramsRegisters", 1, false, false, true, 0, 0, 0,
       {{3, URGO_SEM_POSITION, 0, 0xF}, {5, URGO_SEM_GENERIC, 2, 0x7}},
       {"DCL IN[][1][3], POSITION\n", "DCL IN[][1][5].xyz, GENERIC[2]\n",
        "DCL OUT[3], POSITION\n", "DCL OUT[5].xyz, GENERIC[2]\n",
        "MOV OUT[3], IN[0][3]\n", "MOV OUT[5].xyz, IN[0][5].xyzx\n"},
       {}},
      {"LinesKeepTheirOwnColours", 2, false, false, false, 0, 0, 0, {kPosition, kColor0},
       {"MOV OUT[1], IN[1][1]\n"}, {": EQ "}},
      {"PointsWithoutPositionCopyTheOtherOutputs", 3, false, true, false, 0, 0, 0,
       {kColor0, kTexCoord0}, {"MOV OUT[1].xy, IN[2][1].xyxx\n"}, {": DIV ", ": RCP "}},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      FFPKey key = GeometryKey(r.primitiveClass, r.sprite, r.expand, r.spriteReg);
      key.wrap[0] = r.wrap0;
      key.wrap[1] = r.wrap1;
      UrgoEmitOutputList outs;
      memset(&outs, 0, sizeof outs);
      // OutputList takes an initializer list, which a vector does not convert to, so the same
      // four-byte entries are filled in here.
      for (const Out &o : r.outs) {
         uint8_t *e = outs.entries[outs.count++];
         e[0] = o.reg, e[1] = o.semantic, e[2] = o.index, e[3] = o.mask;
      }
      std::string program = BuildGeometry(key, outs, r.explicitLayout);
      // Pieces are searched for in the whole text, declarations included. Those that carry
      // instruction numbers also fix the order, and a leading ": " ties a piece to the opcode at
      // the start of an instruction.
      for (const std::string &p : r.present) {
         EXPECT_NE(program.find(p), std::string::npos) << p << "\n" << program;
      }
      for (const std::string &p : r.absent) {
         EXPECT_EQ(program.find(p), std::string::npos) << p << "\n" << program;
      }
   }
}

} // namespace
