/*
 * The fixed-function pixel tail as printed URGO: the alpha test for every
 * comparison, the colour-key epsilon of each keyed format, fog (linear,
 * exponential, squared; from z or w; per vertex) with the specular add,
 * and the sRGB encoding of the colour. Every program also passes the URGO
 * checker and every emitter gives back the temporaries it took.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "logLines.h"
#include "qelMemEnvironment.h"
#include "shim3D.h"
#include "stateFFPKey.h"
#include "urgoChecker.h"
#include "urgoEmit.h"
#include "urgoPrint.h"

namespace {

// The split lets a test compare the instructions exactly while it merely searches the declarations
// for the lines it cares about.
struct TailProgram {
   std::string decls;   /* everything before the first instruction */
   std::string code;    /* the instructions, END left out */
   std::string refs;    /* the state references: kind:item:index, one per slot */
};

/*
 * Runs body on a fresh pixel builder whose colour is TEMP[0] and returns
 * the finished program's text, split at the first instruction.
 */
TailProgram
EmitTail(const std::function<void(UrgoEmitContext *, UrgoOperand)> &body, bool saturated = true)
{
   UrgoEmitContext *ctx = UrgoEmit_Create(URGO_STAGE_FRAG);
   // The first allocation from a fresh context, so the colour is register 0, and the expected
   // texts can name TEMP[0] and count an emitter's own temporaries from TEMP[1].
   UrgoOperand colour = UrgoEmit_Temp(UrgoEmit_AllocTemps(ctx, 1));
   // The emitters that write back to the colour follow this flag: with it their last instruction
   // carries _SAT, without it the plain opcode.
   colour.saturate = saturated;
   body(ctx, colour);
   /* Every temporary came back: the next one is the register after the colour. */
   EXPECT_EQ(UrgoEmit_AllocTemps(ctx, 1), 1u);
   UrgoEmit_Inst(ctx, URGO_OP_END, 0, NULL, 0, NULL, UrgoInstExtras{});
   UrgoProgramInfo info;
   // Finish hands the words and the state references over in info. They outlive the context, which
   // is destroyed next, and have to be freed here separately.
   UrgoEmit_Finish(ctx, &info, NULL);
   UrgoEmit_Destroy(ctx);
   TailProgram p;
   // The position in this list is the CONSTSCRATCH slot the instructions use, so "0:4:0 0:1:0"
   // means slot 0 holds item 4 and slot 1 holds item 1.
   for (uint32_t i = 0; i < info.stateRefs.refCount; i++) {
      const StateRefEntry &e = info.stateRefs.refs[i];
      p.refs += (i ? " " : "") + std::to_string(e.kind) + ":" + std::to_string(e.item) + ":" +
                std::to_string(e.index);
   }
   StateRef_Free(&info.stateRefs);
   std::string why;
   EXPECT_TRUE(nvltest::UrgoCheck_Program(info.words, &why)) << why;
   // The text is malloc'ed by the printer, so it is copied into a string and released with free.
   char *text = UrgoPrint_ProgramPlain(info.words);
   std::string s = text;
   free(text);
   UrgoProgram_Free(info.words);
   // Finds the printed number of instruction 0. Everything before it is declarations.
   size_t at = s.find("  0: ");
   size_t end = s.rfind("END\n");
   // Steps back from the word END to the start of its line, since that line also begins with an
   // instruction number that must not end up in code.
   size_t endLine = s.rfind("\n", end - 1) + 1;
   p.decls = s.substr(0, at == std::string::npos ? endLine : at);
   // When the body emitted nothing, instruction 0 is END itself, so at equals endLine and the code
   // is empty. The rows that expect no output depend on this.
   p.code = at == std::string::npos || at >= endLine ? std::string() : s.substr(at, endLine - at);
   return p;
}

// Numbers the lines from 0 in the printer's three-column format, so expected programs can be
// written as bare instructions and still be compared as whole strings.
std::string
Lines(std::initializer_list<const char *> lines)
{
   std::string s;
   uint32_t n = 0;
   for (const char *l : lines) {
      char number[16];
      snprintf(number, sizeof number, "%3u: ", n++);
      s += std::string(number) + l + "\n";
   }
   return s;
}

/* Pixel-part byte 0: alphaFunc in bits 0-2, srgbWrite in bit 3. */
uint8_t
PixelByte(uint32_t alphaFunc, bool srgb)
{
   return (uint8_t)(alphaFunc | (srgb ? 0x8 : 0));
}

// Kind 0, item 14, index 0: the alpha reference, and the one state value a comparing test needs.
const char kAlphaRef[] = "0:14:0";

TEST(StateFFPPixelTail, AlphaTestForEveryFunction)
{
   // The scratch register holds the scaled alpha in x, the rounded value in y and the result in z.
   // A stored alpha of 128 is sampled as 128/255; times 255 and rounded, it is exactly 128 again,
   // so equality tests work on whole numbers.
   const char *scale = "MUL TEMP[1].x, TEMP[0].wwww, IMM[0].xxxx";
   const char *round = "ROUND TEMP[1].y, TEMP[1].xxxx";
   // Discards when the comparison gave zero, so the comparisons below state the condition for
   // keeping the pixel.
   const char *discard = "DISCARDC_Z TEMP[1].zzzz";
   // Less-or-equal and greater are built by swapping the operands of GE and LT: alpha <= ref
   // becomes ref >= alpha. The active column is false for function 1 as well: it discards, but
   // without a comparison.
   const struct {
      const char *name;
      uint32_t func;
      bool active;
      std::string code;
   } rows[] = {
      {"OffEmitsNothing", 0, false, ""},
      {"NeverDiscardsWithoutReadingColour", 1, false, Lines({"DISCARDC_Z IMM[0].xxxx"})},
      {"Less", 2, true,
       Lines({scale, round, "LT TEMP[1].z, TEMP[1].yyyy, CONSTSCRATCH[0].xxxx", discard})},
      {"Equal", 3, true,
       Lines({scale, round, "EQ TEMP[1].z, TEMP[1].yyyy, CONSTSCRATCH[0].xxxx", discard})},
      {"LessEqualPutsReferenceFirst", 4, true,
       Lines({scale, round, "GE TEMP[1].z, CONSTSCRATCH[0].xxxx, TEMP[1].yyyy", discard})},
      {"GreaterPutsReferenceFirst", 5, true,
       Lines({scale, round, "LT TEMP[1].z, CONSTSCRATCH[0].xxxx, TEMP[1].yyyy", discard})},
      {"NotEqual", 6, true,
       Lines({scale, round, "NE TEMP[1].z, TEMP[1].yyyy, CONSTSCRATCH[0].xxxx", discard})},
      {"GreaterEqual", 7, true,
       Lines({scale, round, "GE TEMP[1].z, TEMP[1].yyyy, CONSTSCRATCH[0].xxxx", discard})},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      /* Bits above the function (sRGB, flat shading) do not change the test. */
      uint8_t px[8] = {(uint8_t)(PixelByte(r.func, true) | 0x10)};
      // Function 1 must report inactive although it still emits a discard, so callers cannot take
      // this answer to mean that no code is needed.
      EXPECT_EQ(StateFFPKey_AlphaTestActive(px), r.active);
      TailProgram p = EmitTail(
         [&](UrgoEmitContext *ctx, UrgoOperand c) { StateFFPKey_EmitAlphaTest(ctx, px, c); });
      EXPECT_EQ(p.code, r.code);
      // The two functions that do not compare must not claim a constant slot, since the slots of
      // whatever follows in the tail would shift.
      EXPECT_EQ(p.refs, r.func > 1 ? kAlphaRef : "");
      if (r.func == 1) {
         // The constant zero makes DISCARDC_Z true for every pixel, which is how "never pass" is
         // expressed without touching the colour.
         EXPECT_NE(p.decls.find("IMM INT32 {0, 0, 0, 0}\n"), std::string::npos) << p.decls;
      } else if (r.func > 1) {
         EXPECT_NE(p.decls.find("IMM FLT32 {255, 0, 0, 0}\n"), std::string::npos) << p.decls;
      }
   }
}

TEST(StateFFPPixelTail, ColorKeyEpsilonPerFormat)
{
   // Takes the difference from the key, tests each component against the epsilon and folds the
   // four masks into x with two ANDs. The pixel is discarded when all four match. The percent sign
   // marks where each row's swizzle goes.
   const std::string compare = Lines({"MOV TEMP[1], IMM[0].%",
                                      "ADD TEMP[2], TEMP[0], -CONSTSCRATCH[0]",
                                      "GE TEMP[2], TEMP[1], |TEMP[2]|",
                                      "AND TEMP[2].xy, TEMP[2], TEMP[2].zwww",
                                      "AND TEMP[2].x, TEMP[2], TEMP[2].yyyy",
                                      "DISCARDC_NZ TEMP[2].xxxx"});
   // The epsilon for a channel of n bits is 2 to the power -(n+1), just under half a step. For 5
   // bits that is 1/64 = 0.015625 against a half step of 1/62; for 6 bits it is 1/128; for 1-bit
   // alpha 1/4. The swizzle picks which immediate component each channel uses.
   const struct {
      const char *name;
      uint32_t format;
      const char *imm;
      const char *swizzle;
      bool logged;
   } rows[] = {
      {"X8R8G8B8", 1, "{0.001953125, 0, 0, 0}", "xxxx", false},
      {"A8R8G8B8", 2, "{0.001953125, 0, 0, 0}", "xxxx", false},
      {"Luminance8", 11, "{0.001953125, 0, 0, 0}", "xxxx", false},
      {"Luminance8Alpha8", 14, "{0.001953125, 0, 0, 0}", "xxxx", false},
      {"B8G8R8X8", 142, "{0.001953125, 0, 0, 0}", "xxxx", false},
      {"R5G6B5HasFinerGreen", 3, "{0.015625, 0.0078125, 0, 0}", "xyxx", false},
      {"X1R5G5B5", 4, "{0.015625, 0, 0, 0}", "xxxx", false},
      {"A1R5G5B5HasCoarseAlpha", 5, "{0.015625, 0.25, 0, 0}", "xxxy", false},
      {"A4R4G4B4", 6, "{0.03125, 0, 0, 0}", "xxxx", false},
      {"OtherFormatMatchesExactly", 7, "{0, 0, 0, 0}", "xxxx", true},
      {"FormatZero", 0, "{0, 0, 0, 0}", "xxxx", true},
   };
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      // The log is shared between tests, so it is emptied for each row; otherwise the message from
      // an earlier row could be mistaken for this one's.
      log->Clear();
      TailProgram p = EmitTail([&](UrgoEmitContext *ctx, UrgoOperand c) {
         StateFFPKey_EmitColorKeyTest(ctx, r.format, c,
                                      UrgoEmit_CombinerRef(ctx, COMBINER_COLORKEY, 3));
      });
      std::string want = compare;
      // Replaces one character with four, which works because the template holds a single percent
      // sign.
      want.replace(want.find('%'), 1, r.swizzle);
      EXPECT_EQ(p.code, want);
      EXPECT_NE(p.decls.find(std::string("IMM FLT32 ") + r.imm + "\n"), std::string::npos)
         << p.decls;
      // Kind 1, item 2, index 3: the key colour belongs to a stage, and index 3 is the stage
      // passed to UrgoEmit_CombinerRef above.
      EXPECT_EQ(p.refs, "1:2:3");
      std::string line = "SVGA3dGetEpsilonForFormat:: Format " + std::to_string(r.format) +
                         " not handled. \n";
      // Checked in both directions: an unknown format must be logged, and a known one must not be.
      // The unknown ones still get the full test, with an epsilon of zero.
      EXPECT_EQ(log->HasLine(line), r.logged) << log->Text();
   }
}

TEST(StateFFPPixelTail, FogEnabledByBlendOrSpecular)
{
   // Bit 0 is the fog blend and bit 1 the specular add. Either one means there is code to emit, so
   // the function is true for specular without fog. 0x1D is 0x1C with bit 0 added, which is what
   // turns it on.
   const struct {
      uint8_t flags;
      bool enabled;
   } rows[] = {
      {0x00, false}, {0x01, true}, {0x02, true}, {0x03, true},
      /* Depth source and pixel fog code alone do not turn fog on. */
      {0x1C, false}, {0x1D, true}, {0xE0, false},
   };
   for (const auto &r : rows) {
      EXPECT_EQ(StateFFPKey_FogEnabled(r.flags), r.enabled) << "flags " << (int)r.flags;
   }
}

/*
 * The colour is TEMP[0]; the specular colour is CONST[2]; a texture
 * coordinate input is declared first, at the next free register without an
 * explicit layout and at register 3 with one, so the fog inputs show
 * where they land.
 */
TEST(StateFFPPixelTail, FogAndSpecular)
{
   // A factor of 1 keeps the colour and 0 gives the fog colour from slot 0. The xyz write mask
   // leaves alpha as it was.
   const char *lrp = "LRP_SAT TEMP[0].xyz, TEMP[1].xxxx, TEMP[0], CONSTSCRATCH[0]";
   // Placed before the blend in the row that has both, so the fog also covers the specular
   // highlight.
   const char *add = "ADD_SAT TEMP[0].xyz, TEMP[0], CONST[2]";
   // In the flags, bit 2 selects w over z and bits 3 and 4 hold the function: 0x0D is blend, w and
   // linear. Function 0 takes a ready factor from the FOG input instead of the position. The
   // exponential rows compute 2 to the power -(d*c), and the squared ones square the product
   // first.
   const struct {
      const char *name;
      uint8_t flags;
      bool explicitLayout;
      const char *input;   /* the fog source's declaration, "" for none */
      std::string code;
      const char *refs;
   } rows[] = {
      {"SpecularWithoutFogOnlyAdds", 0x02, false, "", Lines({add}), ""},
      {"SpecularWithoutFogOnlyAddsExplicit", 0x12, true, "", Lines({add}), ""},
      {"SpecularOnPlainColourIsNotSaturated", 0x02, false, "",
       Lines({"ADD TEMP[0].xyz, TEMP[0], CONST[2]"}), ""},
      {"VertexFog", 0x01, false, "DCL IN[1], FOG, PERSPECTIVE\n",
       Lines({"MOV_SAT TEMP[1].x, IN[1].xxxx", lrp}), "0:4:0"},
      {"VertexFogAfterSpecular", 0x03, false, "DCL IN[1], FOG, PERSPECTIVE\n",
       Lines({add, "MOV_SAT TEMP[1].x, IN[1].xxxx", lrp}), "0:4:0"},
      {"VertexFogExplicitAtEleven", 0x01, true, "DCL IN[11], FOG, PERSPECTIVE\n",
       Lines({"MOV_SAT TEMP[1].x, IN[11].xxxx", lrp}), "0:4:0"},
      {"LinearFromZ", 0x09, false, "DCL IN[1], POSITION, LINEAR\n",
       Lines({"MAD_SAT TEMP[1].x, CONSTSCRATCH[1].xxxx, |IN[1].zzzz|, CONSTSCRATCH[1].yyyy", lrp}),
       "0:4:0 0:1:0"},
      {"LinearFromW", 0x0D, false, "DCL IN[1], POSITION, LINEAR\n",
       Lines({"MOV TEMP[2].x, IN[1].wwww",
              "MAD_SAT TEMP[1].x, CONSTSCRATCH[1].xxxx, TEMP[2].xxxx, CONSTSCRATCH[1].yyyy", lrp}),
       "0:4:0 0:1:0"},
      {"LinearFromZExplicitAtZero", 0x09, true, "DCL IN[0], POSITION, LINEAR\n",
       Lines({"MAD_SAT TEMP[1].x, CONSTSCRATCH[1].xxxx, |IN[0].zzzz|, CONSTSCRATCH[1].yyyy", lrp}),
       "0:4:0 0:1:0"},
      {"ExpFromZ", 0x11, false, "DCL IN[1], POSITION, LINEAR\n",
       Lines({"MUL TEMP[2].x, |IN[1].zzzz|, CONSTSCRATCH[1]", "EX2_SAT TEMP[1].x, -TEMP[2].xxxx",
              lrp}),
       "0:4:0 0:2:0"},
      {"ExpFromW", 0x15, false, "DCL IN[1], POSITION, LINEAR\n",
       Lines({"MOV TEMP[2].x, IN[1].wwww", "MUL TEMP[2].x, TEMP[2].xxxx, CONSTSCRATCH[1]",
              "EX2_SAT TEMP[1].x, -TEMP[2].xxxx", lrp}),
       "0:4:0 0:2:0"},
      {"Exp2FromZ", 0x19, false, "DCL IN[1], POSITION, LINEAR\n",
       Lines({"MUL TEMP[2].x, |IN[1].zzzz|, CONSTSCRATCH[1]",
              "MUL TEMP[2].x, TEMP[2].xxxx, TEMP[2].xxxx", "EX2_SAT TEMP[1].x, -TEMP[2].xxxx",
              lrp}),
       "0:4:0 0:3:0"},
      {"Exp2FromWExplicitAtZero", 0x1D, true, "DCL IN[0], POSITION, LINEAR\n",
       Lines({"MOV TEMP[2].x, IN[0].wwww", "MUL TEMP[2].x, TEMP[2].xxxx, CONSTSCRATCH[1]",
              "MUL TEMP[2].x, TEMP[2].xxxx, TEMP[2].xxxx", "EX2_SAT TEMP[1].x, -TEMP[2].xxxx",
              lrp}),
       "0:4:0 0:3:0"},
      {"BlendFlagsOffEmitsNothing", 0x1C, false, "", "", ""},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      Shim3DCaps caps = {};
      caps.explicitVaryingLayout = r.explicitLayout;
      // The saturate flag passed at the end of this call comes from the row's name: a name
      // containing "Plain" turns it off. Renaming such a row therefore changes what it tests.
      TailProgram p = EmitTail([&](UrgoEmitContext *ctx, UrgoOperand c) {
         if (r.explicitLayout) {
            // Takes register 3 explicitly, so the fog inputs must land at their own fixed places,
            // 0 for position and 11 for fog, and not at the next free one.
            UrgoEmit_Input(ctx, URGO_SEM_GENERIC, 0, 3, URGO_INTERP_PERSPECTIVE, 0xF);
         } else {
            // Occupies register 0, so an input the fog code adds has to come out as IN[1].
            UrgoEmit_InputNext(ctx, URGO_SEM_GENERIC, 0, URGO_INTERP_PERSPECTIVE, 0xF);
         }
         // The specular colour is passed in every row, including those whose flags leave out the
         // add; in those it must not appear in the code.
         StateFFPKey_EmitFog(ctx, r.flags, &caps, c, UrgoEmit_Const(ctx, 2));
      }, strstr(r.name, "Plain") == NULL);
      EXPECT_EQ(p.code, r.code);
      EXPECT_EQ(p.refs, r.refs);
      std::string texcoord = r.explicitLayout ? "DCL IN[3], GENERIC[0], PERSPECTIVE\n"
                                              : "DCL IN[0], GENERIC[0], PERSPECTIVE\n";
      EXPECT_NE(p.decls.find(texcoord), std::string::npos) << p.decls;
      if (r.input[0] != '\0') {
         EXPECT_NE(p.decls.find(r.input), std::string::npos) << p.decls;
      } else {
         // With no fog to compute, no input may be declared, since each declared input takes up a
         // register the vertex program would have to supply.
         EXPECT_EQ(p.decls.find("POSITION"), std::string::npos) << p.decls;
         EXPECT_EQ(p.decls.find("FOG"), std::string::npos) << p.decls;
      }
   }
}

/* The fog factor alone, as the vertex program uses it: into any destination. */
TEST(StateFFPPixelTail, FogFactorSaturatesIntoTheDestination)
{
   // The two calls share one program, so the second one's parameters must take state slot 1 while
   // its temporary is still TEMP[1], because the first call needed none.
   TailProgram p = EmitTail([&](UrgoEmitContext *ctx, UrgoOperand c) {
      UrgoOperand dst = UrgoEmit_Output(ctx, URGO_SEM_FOG, 0, 0x1);
      dst.writeMask = 0x1;
      /* A swizzled source: its third and fourth selected components count. */
      c.swizzle = URGO_SWIZZLE(3, 2, 1, 0);
      // The reversed swizzle makes the third selected component y and the fourth x, so z-based fog
      // reads TEMP[0].yyyy. An emitter that set the swizzle outright would read zzzz instead of
      // composing the two.
      StateFFPKey_EmitFogFactor(ctx, 1, false, dst, c);
      // The w path copies the component to a temporary first and takes no absolute value, unlike
      // the z path.
      StateFFPKey_EmitFogFactor(ctx, 2, true, dst, c);
   });
   EXPECT_EQ(p.code,
             Lines({"MAD_SAT OUT[0].x, CONSTSCRATCH[0].xxxx, |TEMP[0].yyyy|, CONSTSCRATCH[0].yyyy",
                    "MOV TEMP[1].x, TEMP[0].xxxx", "MUL TEMP[1].x, TEMP[1].xxxx, CONSTSCRATCH[1]",
                    "EX2_SAT OUT[0].x, -TEMP[1].xxxx"}));
   EXPECT_EQ(p.refs, "0:1:0 0:2:0");
}

/* Only codes 1-3 name a fog function; the key never stores another. */
TEST(StateFFPPixelTailDeathTest, FogFactorWithoutAFogFunctionIsFatal)
{
   // The body runs in a child process that is expected to abort, so nothing frees the context. The
   // pattern accepts any line number and keeps working when the source file is edited.
   EXPECT_DEATH(
      {
         UrgoEmitContext *ctx = UrgoEmit_Create(URGO_STAGE_FRAG);
         UrgoOperand t = UrgoEmit_Temp(UrgoEmit_AllocTemps(ctx, 1));
         StateFFPKey_EmitFogFactor(ctx, 0, false, t, t);
      },
      "VERIFY qel/lib/stateFFP/stateFFPPixelTail:[0-9]+");
}

TEST(StateFFPPixelTail, SRGBWrite)
{
   // The constants of the standard sRGB curve, as the nearest floats print: the threshold, the
   // exponent 1/2.4, the scale 1.055 and the offset -0.055, then the slope 12.92. The check relies
   // on their order, since the code refers to them by component.
   const char *imm = "IMM FLT32 {0.00313080009, 0.416660011, 1.05499995, -0.0549999997}\n"
                     "IMM FLT32 {12.9200001, 0, 0, 0}\n";
   // Both branches are computed and MOVC picks one per channel. At or below the threshold it takes
   // the linear one: 0.001 becomes 0.01292. Above it, 0.5 becomes 1.055 * 0.749 - 0.055, about
   // 0.735. POW is issued once per channel, and alpha is left out of every write mask.
   auto encode = [](const char *movc) {
      return Lines({"GE TEMP[1].xyz, IMM[0].xxxx, TEMP[0]",
                    "POW TEMP[2].x, TEMP[0].xxxx, IMM[0].yyyy",
                    "POW TEMP[2].y, TEMP[0].yyyy, IMM[0].yyyy",
                    "POW TEMP[2].z, TEMP[0].zzzz, IMM[0].yyyy",
                    "MAD TEMP[2].xyz, TEMP[2], IMM[0].zzzz, IMM[0].wwww",
                    "MUL TEMP[3].xyz, TEMP[0], IMM[1].xxxx", movc});
   };
   // The alpha function shares the byte with the sRGB bit, so one row sets function 7 with sRGB
   // off and another sets function 5 with it on; neither may affect the encoding.
   const struct {
      const char *name;
      uint8_t pixelByte;
      bool saturated;
      std::string code;
   } rows[] = {
      {"OffEmitsNothing", PixelByte(7, false), true, ""},
      {"SaturatedColour", PixelByte(0, true), true,
       encode("MOVC_SAT TEMP[0].xyz, TEMP[1], TEMP[3], TEMP[2]")},
      {"PlainColourAlphaTestBitsIgnored", PixelByte(5, true), false,
       encode("MOVC TEMP[0].xyz, TEMP[1], TEMP[3], TEMP[2]")},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      uint8_t px[8] = {r.pixelByte};
      TailProgram p = EmitTail(
         [&](UrgoEmitContext *ctx, UrgoOperand c) { StateFFPKey_EmitSRGBWrite(ctx, px, c); },
         r.saturated);
      EXPECT_EQ(p.code, r.code);
      if (!r.code.empty()) {
         EXPECT_NE(p.decls.find(imm), std::string::npos) << p.decls;
      }
   }
}

/* The whole tail in the order a pixel program appends it. */
TEST(StateFFPPixelTail, WholeTailInOrder)
{
   // Alpha function 7 and sRGB in one byte, so the same pixel part drives both the first and the
   // last emitter.
   uint8_t px[8] = {PixelByte(7, true)};
   Shim3DCaps caps = {};
   TailProgram p = EmitTail([&](UrgoEmitContext *ctx, UrgoOperand c) {
      StateFFPKey_EmitAlphaTest(ctx, px, c);
      // Gives 0x09: blend and linear fog from z, with the specular bit masked out. That is why an
      // empty operand can stand in for the specular colour in the call below.
      uint8_t flags = 0x0B & ~0x2;
      ASSERT_TRUE(StateFFPKey_FogEnabled(flags));
      StateFFPKey_EmitFog(ctx, flags, &caps, c, UrgoOperand{});
      // The encoding has to follow the fog, because the blend works on the linear colour and would
      // otherwise mix an encoded colour with an unencoded fog colour.
      StateFFPKey_EmitSRGBWrite(ctx, px, c);
      UrgoOperand out = UrgoEmit_Output(ctx, URGO_SEM_COLOR, 0, 0xF);
      UrgoEmit_Inst(ctx, URGO_OP_MOV, 1, &out, 1, &c, UrgoInstExtras{});
   });
   // The emitters share one numbering of state slots: alpha takes slot 0, so the fog colour moves
   // to 1 and the fog parameters to 2. TEMP[1] serves all three stages in turn, since each hands
   // its temporaries back before the next starts.
   EXPECT_NE(p.code.find("  3: DISCARDC_Z TEMP[1].zzzz\n"
                         "  4: MAD_SAT TEMP[1].x, CONSTSCRATCH[2].xxxx, |IN[0].zzzz|, "
                         "CONSTSCRATCH[2].yyyy\n"
                         "  5: LRP_SAT TEMP[0].xyz, TEMP[1].xxxx, TEMP[0], CONSTSCRATCH[1]\n"
                         "  6: GE TEMP[1].xyz,"),
             std::string::npos)
      << p.code;
   // Four alpha instructions, two for fog and seven for sRGB put the output copy at 13. It must
   // come last, because the emitters change TEMP[0] in place.
   EXPECT_NE(p.code.find(" 12: MOVC_SAT TEMP[0].xyz, TEMP[1], TEMP[3], TEMP[2]\n"
                         " 13: MOV OUT[0], TEMP[0]\n"),
             std::string::npos)
      << p.code;
   // The references appear in the order the emitters asked for them, and the sRGB step adds none
   // because its constants are immediates.
   EXPECT_EQ(p.refs, "0:14:0 0:4:0 0:1:0");
}

} // namespace
