/*
 * The built-in shader set beyond the blits: texel-fetch copies, the
 * Shim3D slot table, the renderer utility and change-map shaders, the
 * video blitter's conversion shader, wide lines, the tessellation and
 * pass-through stages. Programs are checked as printed text, by size,
 * through the scanner and through the text parser and back.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qelMemEnvironment.h"
#include "qelMemMgr.h"
#include "textCount.h"
#include "urgoPrint.h"
#include "urgoScan.h"
#include "urgoShaders.h"
#include "urgoText.h"
#include "urgoProgramWords.h"

namespace {

using urgotest::Print;
using urgotest::Take;
using urgotest::Words;
using Generator = std::function<uint32_t *()>;

/* The lines of a text that start with prefix, in order. */
std::string
LinesStarting(const std::string &text, const char *prefix)
{
   // The text is walked by newline position. Each kept line retains its newline, so results
   // compare directly with literals that spell out \n, and several matching lines stay separate in
   // the result. The walk relies on the text ending in a newline, as the printed programs do.
   std::string out;
   size_t at = 0;
   while (at < text.size()) {
      size_t end = text.find('\n', at);
      std::string line = text.substr(at, end - at + 1);
      // The comparison covers only the first strlen(prefix) characters. A line shorter than the
      // prefix compares unequal, and a prefix of one space selects the instruction lines, because
      // their numbers are padded on the left while declarations start at column 0.
      if (line.compare(0, strlen(prefix), prefix) == 0) {
         out += line;
      }
      at = end + 1;
   }
   return out;
}

using nvltest::CountOf;

// Builds a conversion key from the two formats alone. Everything else is zeroed first, so field
// select, parity, row count, matrix bits and the multisample flag are off unless a test sets them
// afterwards.
UrgoBlitConvertKey
Key(uint8_t source, uint8_t dest)
{
   UrgoBlitConvertKey k;
   memset(&k, 0, sizeof k);
   k.sourceFormat = source;
   k.destFormat = dest;
   return k;
}

/* Source 93 into 69, field select on with parity 0, two rows, matrix bits 0. */
UrgoBlitConvertKey
ExampleKey(void)
{
   UrgoBlitConvertKey k = Key(93, 69);
   // Field select makes the shader snap the row before sampling. With two rows, v = 0.25 becomes
   // 0.25 * 2 - 0.5 = 0, the OR with 1 turns it into row 1, and (1 + 0.5) * 0.5 = 0.75 is sampled.
   // v = 0.75 gives row 1 straight away and comes back as 0.75, so both rows read the same line.
   k.fieldSelect = 1;
   k.rowCount = 2;
   return k;
}

// Wraps a key in a generator that can run later and more than once. The key is captured by value,
// so the address given to UrgoShaders_BlitConvert points into the closure and not at a temporary
// such as Key(93, 68) that is gone by then.
Generator
Convert(UrgoBlitConvertKey k)
{
   return [k] { return UrgoShaders_BlitConvert(&k); };
}

/* Vertex-shader output lists: (register, semantic, index, mask), position last. */
const uint8_t kPositionOnly[1][4] = {{0, URGO_SEM_POSITION, 0, 0xF}};
// List order and register numbers are independent here: the position is the last entry but has
// register 0. The printed declarations follow the list order (registers 1, 2, 0), and the mask 0x3
// of register 2 shows up as .xy on both the input and the output declaration.
const uint8_t kThreeOutputs[3][4] = {
   {1, URGO_SEM_COLOR, 0, 0xF},
   {2, URGO_SEM_GENERIC, 0, 0x3},
   {0, URGO_SEM_POSITION, 0, 0xF},
};

// Pairs a generator with the name shown in failure traces. The name is a plain pointer, so
// whatever it points at has to outlive the vector that holds the entry.
struct Program {
   const char *name;
   Generator generate;
};

/* Every generator of this set, with the arguments its callers use. */
std::vector<Program>
AllPrograms(void)
{
   // The parse, scan and repeat-call tests all run over this list, so a generator added here is
   // covered by the three of them. Variants that take another branch get their own entry, for
   // example minor-axis and perpendicular wide lines, or SelectPS with first argument 0 and 1.
   std::vector<Program> all = {
      {"BlitVS", UrgoShaders_BlitVS},
      {"ResolveMultisample", UrgoShaders_ResolveMultisample},
      {"TextureLookupPS", UrgoShaders_TextureLookupPS},
      {"Minify8PS", UrgoShaders_Minify8PS},
      {"ColorKeyPS", UrgoShaders_ColorKeyPS},
      {"SelectPS(0,3)", [] { return UrgoShaders_SelectPS(0, 3); }},
      {"SelectPS(1,3)", [] { return UrgoShaders_SelectPS(1, 3); }},
      {"TransformVS", UrgoShaders_TransformVS},
      {"DualSamplePS", UrgoShaders_DualSamplePS},
      {"ChangeMapPackPS", UrgoShaders_ChangeMapPackPS},
      {"Convert(141,68)", Convert(Key(141, 68))},
      {"Convert(100,68)", Convert(Key(100, 68))},
      {"Convert(93,68)", Convert(Key(93, 68))},
      {"Convert(152,69)", Convert(Key(152, 69))},
      {"Convert(68,84)", Convert(Key(68, 84))},
      {"ConvertExample", Convert(ExampleKey())},
      {"WideLinesPlainMinor", [] { return UrgoShaders_WideLinesGSPlain(kPositionOnly, 1, 0); }},
      {"WideLinesPlainNormal", [] { return UrgoShaders_WideLinesGSPlain(kPositionOnly, 1, 1); }},
      {"WideLinesMinor", [] { return UrgoShaders_WideLinesGS(kPositionOnly, 1, 0); }},
      {"WideLinesNormal", [] { return UrgoShaders_WideLinesGS(kThreeOutputs, 3, 1); }},
      {"WideLinesExample", [] { return UrgoShaders_WideLinesGSPlain(kThreeOutputs, 3, 0); }},
      {"HullPassthrough", UrgoShaders_HullPassthrough},
      {"DomainPassthrough", UrgoShaders_DomainPassthrough},
      {"PassthroughGS", [] {
          // The source program is built inside the lambda so that its words live for the whole
          // PassthroughGS call. They are gone once the lambda returns, so the returned program
          // must not refer back to them.
          Words vs = Take(UrgoShaders_BlitVS());
          return UrgoShaders_PassthroughGS(vs.data(), 0, 2, 1);
       }},
   };
   for (uint32_t s = 0; s < URGO_SHADER_TABLE_SLOTS; s++) {
      // The buffers are static because the entries keep only pointers into them. A local array
      // would leave the names dangling after the return. A second call rewrites the same text in
      // place, which leaves earlier lists valid.
      static char names[URGO_SHADER_TABLE_SLOTS][16];
      snprintf(names[s], sizeof names[s], "slot %u", s);
      all.push_back({names[s], urgoShaderTable[s]});
   }
   return all;
}

/* ---- Sizes ------------------------------------------------------------------------ */

TEST(UrgoBuiltins, ProgramSizesInWords)
{
   // Each label ends in the expected word count, so the failure trace and the expectation come
   // from one string. When a shader's size changes on purpose, the number after the last space is
   // what has to be updated.
   std::vector<std::pair<std::string, Generator>> rows;
   // The sizes are the same for both dimensions and for each return type, because those choices
   // only alter bits inside the resource declaration. That is why one label serves several rows.
   for (uint32_t dim : {URGO_DIM_2DMS, URGO_DIM_2DMSARRAY}) {
      for (uint32_t ret : {URGO_RET_SINT, URGO_RET_UINT, URGO_RET_FLOAT}) {
         // The loop variables are captured by value because the generators run only after these
         // loops have finished. A capture by reference would read variables that no longer exist.
         rows.emplace_back("LoadMSColorPS 40", [=] { return UrgoShaders_LoadMSColorPS(dim, ret); });
      }
      rows.emplace_back("LoadMSDepthPS 43", [=] { return UrgoShaders_LoadMSDepthPS(dim); });
      rows.emplace_back("LoadMSStencilPS 47", [=] { return UrgoShaders_LoadMSStencilPS(dim); });
   }
   for (uint32_t ret : {URGO_RET_SINT, URGO_RET_UINT, URGO_RET_FLOAT}) {
      rows.emplace_back("LoadColorPS 34", [=] { return UrgoShaders_LoadColorPS(ret); });
   }
   rows.emplace_back("LoadDepthPS 37", UrgoShaders_LoadDepthPS);
   rows.emplace_back("LoadStencilPS 44", UrgoShaders_LoadStencilPS);
   rows.emplace_back("Convert(141,68) 33", Convert(Key(141, 68)));
   rows.emplace_back("Convert(100,68) 78", Convert(Key(100, 68)));
   rows.emplace_back("Convert(93,68) 96", Convert(Key(93, 68)));
   rows.emplace_back("Convert(152,69) 119", Convert(Key(152, 69)));
   rows.emplace_back("ConvertExample 192", Convert(ExampleKey()));
   rows.emplace_back("LinesMinorAxis 167",
                     [] { return UrgoShaders_WideLinesGSPlain(kPositionOnly, 1, 0); });
   rows.emplace_back("LinesPerpendicular 158",
                     [] { return UrgoShaders_WideLinesGSPlain(kPositionOnly, 1, 1); });
   rows.emplace_back("TrianglesMinorAxis 481",
                     [] { return UrgoShaders_WideLinesGS(kPositionOnly, 1, 0); });
   rows.emplace_back("TrianglesPerpendicular 469",
                     [] { return UrgoShaders_WideLinesGS(kPositionOnly, 1, 1); });
   rows.emplace_back("LinesThreeEntries 221",
                     [] { return UrgoShaders_WideLinesGSPlain(kThreeOutputs, 3, 0); });
   rows.emplace_back("HullPassthrough 49", UrgoShaders_HullPassthrough);
   rows.emplace_back("DomainPassthrough 3", UrgoShaders_DomainPassthrough);
   for (const auto &[name, generate] : rows) {
      SCOPED_TRACE(name);
      // Takes the digits after the last space: "Convert(141,68) 33" yields 33. Searching from the
      // end keeps the numbers inside the parentheses out of the way.
      uint32_t expected = (uint32_t)atoi(name.c_str() + name.rfind(' ') + 1);
      EXPECT_EQ(Take(generate()).size(), expected);
   }
}

/* ---- Programs as text ------------------------------------------------------------- */

struct TextCase {
   // One program with its complete expected print, from the stage line to the END instruction. The
   // comparison is exact, so spacing, instruction numbers and the order of the declarations count
   // too.
   const char *name;
   Generator generate;
   const char *text;
};

// Constants must be read through their swizzles. In TextureLookupPS the immediate is {0.5, 0, 0,
// 0}, and a write to .yzw from .xxyy stores y = 0.5, z = 0, w = 0, so the second sample uses the
// first result's x as u and 0.5 as v. In the YUY2 case the pixel column is masked with 1: column 4
// compares equal to 0 and takes TEMP[0].x as luma, while column 5 takes TEMP[0].z through the
// .zxyw swizzle.
const TextCase kTexts[] = {
   {"LoadMSColorPS(2DMS, SINT)",
    [] { return UrgoShaders_LoadMSColorPS(URGO_DIM_2DMS, URGO_RET_SINT); },
    R"(FRAG
DCL IN[0], POSITION, PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0]
DCL CB[0][0]
IMM INT32 {0, 0, 0, 0}
DCL RES[0], TYPED, 2DMS, 0, SINT
  0: F2I TEMP[0], IN[0]
  1: MOV TEMP[0].zw, IMM[0].xxxx
  2: LOAD_MS OUT[0], TEMP[0], RES[0], CB[0][0].xxxx
  3: END
)"},
   {"LoadMSDepthPS(2DMSARRAY)", [] { return UrgoShaders_LoadMSDepthPS(URGO_DIM_2DMSARRAY); },
    R"(FRAG
DCL IN[0], POSITION, PERSPECTIVE
DCL TEMP[0..1]
DCL CB[0][0]
IMM INT32 {0, 0, 0, 0}
DCL RES[0], TYPED, 2DMSARRAY, 0, FLOAT
DCL OUTDEPTH[0]
  0: F2I TEMP[1], IN[0]
  1: MOV TEMP[1].zw, IMM[0].xxxx
  2: LOAD_MS TEMP[0], TEMP[1], RES[0].xxxx, CB[0][0].xxxx
  3: MOV OUTDEPTH[0].x, TEMP[0].xxxx
  4: END
)"},
   {"LoadMSStencilPS(2DMS)", [] { return UrgoShaders_LoadMSStencilPS(URGO_DIM_2DMS); },
    R"(FRAG
DCL IN[0], POSITION, PERSPECTIVE
DCL TEMP[0..1]
DCL CB[0][0]
IMM INT32 {0, 0, 0, 0}
DCL RES[0], TYPED, 2DMS, 0, UINT
  0: F2I TEMP[0], IN[0]
  1: MOV TEMP[0].zw, IMM[0].xxxx
  2: LOAD_MS TEMP[1], TEMP[0], RES[0].yyyy, CB[0][0].xxxx
  3: AND TEMP[1], CB[0][0].yyyy, TEMP[1].yyyy
  4: DISCARDC_Z TEMP[1].xxxx
  5: END
)"},
   {"LoadColorPS(UINT)", [] { return UrgoShaders_LoadColorPS(URGO_RET_UINT); },
    R"(FRAG
DCL IN[0], POSITION, PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0]
IMM INT32 {0, 0, 0, 0}
DCL RES[0], TYPED, 2D, UINT
  0: F2I TEMP[0], IN[0]
  1: MOV TEMP[0].zw, IMM[0].xxxx
  2: LOAD OUT[0], TEMP[0], RES[0]
  3: END
)"},
   {"LoadDepthPS", UrgoShaders_LoadDepthPS,
    R"(FRAG
DCL IN[0], POSITION, PERSPECTIVE
DCL TEMP[0..1]
IMM INT32 {0, 0, 0, 0}
DCL RES[0], TYPED, 2D, FLOAT
DCL OUTDEPTH[0]
  0: F2I TEMP[1], IN[0]
  1: MOV TEMP[1].zw, IMM[0].xxxx
  2: LOAD TEMP[0], TEMP[1], RES[0].xxxx
  3: MOV OUTDEPTH[0].x, TEMP[0].xxxx
  4: END
)"},
   {"LoadStencilPS", UrgoShaders_LoadStencilPS,
    R"(FRAG
DCL IN[0], POSITION, PERSPECTIVE
DCL TEMP[0..1]
DCL CB[0][0..1]
IMM INT32 {0, 0, 0, 0}
DCL RES[0], TYPED, 2D, UINT
  0: F2I TEMP[0], IN[0]
  1: MOV TEMP[0].zw, IMM[0].xxxx
  2: LOAD TEMP[1].xy, TEMP[0], RES[0]
  3: AND TEMP[1], CB[0][0].yyyy, TEMP[1].yyyy
  4: DISCARDC_Z TEMP[1].xxxx
  5: END
)"},
   {"BlitVS", UrgoShaders_BlitVS,
    R"(VERT
DCL IN[0], POSITION
DCL IN[1], GENERIC[0]
DCL IN[2], GENERIC[1]
DCL OUT[0], POSITION
DCL OUT[1], GENERIC[0]
DCL OUT[2], GENERIC[1]
  0: MOV OUT[0], IN[0]
  1: MOV OUT[1], IN[1]
  2: MOV OUT[2], IN[2]
  3: END
)"},
   {"ResolveMultisample", UrgoShaders_ResolveMultisample,
    R"(FRAG
DCL IN[0], POSITION, PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..4]
IMM FLT32 {0, 0, 0, 0}
IMM INT32 {0, 1, 0, 0}
DCL RES[0], TYPED, 2DMS, 0, FLOAT
  0: F2I TEMP[2].xy, IN[0]
  1: SAMPLE_INFO TEMP[0].x, RES[0]
  2: MOV TEMP[3], IMM[0].xxxx
  3: MOV TEMP[1].x, IMM[1].xxxx
  4: BGNLOOP
  5:   LOAD_MS TEMP[4], TEMP[2], RES[0], TEMP[1]
  6:   ADD TEMP[3], TEMP[3], TEMP[4]
  7:   UADD TEMP[1].x, TEMP[1], IMM[1].yyyy
  8:   USLT TEMP[4].x, TEMP[1], TEMP[0]
  9:   BREAKC_Z TEMP[4].xxxx
 10: ENDLOOP
 11: I2F TEMP[0].x, TEMP[0]
 12: DIV OUT[0], TEMP[3], TEMP[0].xxxx
 13: END
)"},
   {"TextureLookupPS", UrgoShaders_TextureLookupPS,
    R"(FRAG
DCL IN[1], GENERIC[0], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0]
IMM FLT32 {0.5, 0, 0, 0}
DCL SAMP[0]
DCL SAMP[1]
DCL RES[0], TYPED, 2D, FLOAT
DCL RES[1], TYPED, 2D, FLOAT
  0: SAMPLE TEMP[0], IN[1], RES[0], SAMP[0]
  1: MOV TEMP[0].yzw, IMM[0].xxyy
  2: SAMPLE OUT[0], TEMP[0], RES[1], SAMP[1]
  3: END
)"},
   {"ColorKeyPS", UrgoShaders_ColorKeyPS,
    R"(FRAG
DCL IN[1], GENERIC[0], PERSPECTIVE
DCL IN[2], GENERIC[1], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..1]
DCL CONST[0..1]
DCL SAMP[0]
DCL SAMP[1]
DCL RES[1], TYPED, 2D, FLOAT
DCL RES[0], TYPED, 2D, FLOAT
  0: SAMPLE TEMP[0], IN[2], RES[1], SAMP[1]
  1: ADD TEMP[1], TEMP[0], -CONST[0]
  2: GE TEMP[1], CONST[1], |TEMP[1]|
  3: AND TEMP[1].xy, TEMP[1], TEMP[1].zwww
  4: AND TEMP[1].x, TEMP[1], TEMP[1].yyyy
  5: DISCARDC_Z TEMP[1].xxxx
  6: SAMPLE OUT[0], IN[1], RES[0], SAMP[0]
  7: END
)"},
   {"SelectPS(0,3)", [] { return UrgoShaders_SelectPS(0, 3); },
    R"(FRAG
DCL IN[1], GENERIC[0], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..6]
DCL CONST[0..1]
DCL SAMP[0]
DCL SAMP[1]
DCL RES[0], TYPED, 2D, FLOAT
DCL RES[1], TYPED, 2D, FLOAT
  0: SAMPLE TEMP[0], IN[1], RES[0], SAMP[0]
  1: MAD TEMP[1], IN[1], CONST[1], CONST[1].zwzw
  2: SAMPLE TEMP[2], TEMP[1], RES[1], SAMP[1]
  3: LT TEMP[3], TEMP[0], CONST[0]
  4: MOVC TEMP[5], TEMP[3], TEMP[2].xxxx, TEMP[2].yyyy
  5: ADD TEMP[6], CONST[0], -TEMP[0]
  6: MAD TEMP[4], TEMP[6], TEMP[5], TEMP[0]
  7: MOV OUT[0].xyz, TEMP[4]
  8: MOV OUT[0].w, TEMP[0]
  9: END
)"},
   {"TransformVS", UrgoShaders_TransformVS,
    R"(VERT
DCL IN[0], POSITION
DCL IN[1].xy, GENERIC[0]
DCL OUT[0], POSITION
DCL OUT[1], GENERIC[0]
DCL TEMP[0]
DCL CONST[0..1]
  0: MOV OUT[0], IN[0]
  1: MAD TEMP[0].xy, IN[1], CONST[0], CONST[1]
  2: MUL OUT[1].xy, TEMP[0], CONST[0].zwxx
  3: END
)"},
   {"ConvertExample", Convert(ExampleKey()),
    R"(FRAG
DCL IN[1], GENERIC[0], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..7]
IMM FLT32 {2, 1, -0.5, 0}
IMM INT32 {0, 1, 0, 0}
IMM FLT32 {0.5, 0, 1, 1.16436303}
IMM FLT32 {0, -0.391761988, 2.01723194, 0.00313080009}
IMM FLT32 {1.59602702, -0.812968016, 0, 0.416660011}
IMM FLT32 {0.0627451017, 0.501960814, 0, -0.0549999997}
IMM FLT32 {1.05499995, 12.9200001, 0, 0}
DCL SAMP[0]
DCL SAMP[1]
DCL RES[0], TYPED, 2D, FLOAT
DCL RES[1], TYPED, 2D, FLOAT
  0: MOV TEMP[2], IN[1]
  1: MUL TEMP[2], TEMP[2], IMM[0].xxyy
  2: ADD TEMP[2], TEMP[2], IMM[0].zzww
  3: F2I TEMP[2], TEMP[2]
  4: OR TEMP[2], TEMP[2], IMM[1].xyxx
  5: I2F TEMP[3], TEMP[2]
  6: ADD TEMP[3], TEMP[3], IMM[2].xxyy
  7: MUL TEMP[3], TEMP[3], IMM[2].xxzz
  8: SAMPLE TEMP[0], TEMP[3], RES[0], SAMP[0]
  9: MOV TEMP[1], TEMP[0]
 10: SAMPLE TEMP[0], IN[1], RES[1], SAMP[1]
 11: MOV TEMP[1].yz, TEMP[0].zxyw
 12: ADD TEMP[1], TEMP[1], -IMM[5].xyyz
 13: MUL TEMP[4], IMM[2].wwwy, TEMP[1].xxxx
 14: MAD TEMP[4], IMM[3].xyzx, TEMP[1].yyyy, TEMP[4]
 15: MAD TEMP[4], IMM[4].xyzz, TEMP[1].zzzz, TEMP[4]
 16: GE TEMP[5].xyz, IMM[3].wwww, TEMP[4]
 17: POW TEMP[7].xyz, TEMP[4], IMM[4].wwww
 18: MAD TEMP[7].xyz, TEMP[7], IMM[6].xxxx, IMM[5].wwww
 19: MUL TEMP[6].xyz, TEMP[4], IMM[6].yyyy
 20: MOVC TEMP[4].xyz, TEMP[5], TEMP[6], TEMP[7]
 21: ADD OUT[0], TEMP[4], IMM[0].wwwy
 22: END
)"},
   {"ConvertPackedYUY2ChoosesLumaByColumn", Convert(Key(68, 141)),
    R"(FRAG
DCL IN[1], GENERIC[0], PERSPECTIVE
DCL IN[0], POSITION, PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..3]
IMM INT32 {1, 0, 0, 0}
IMM FLT32 {1.16436303, 0, -0.391761988, 2.01723194}
IMM FLT32 {1.59602702, -0.812968016, 0, 1}
IMM FLT32 {0.0627451017, 0.501960814, 0, 0}
DCL SAMP[0]
DCL RES[0], TYPED, 2D, FLOAT
  0: SAMPLE TEMP[0], IN[1], RES[0], SAMP[0]
  1: MOV TEMP[1].yz, TEMP[0].xywz
  2: F2U TEMP[2], IN[0]
  3: AND TEMP[2], TEMP[2], IMM[0].xxxx
  4: USEQ TEMP[2], TEMP[2], IMM[0].yyyy
  5: MOVC TEMP[1].x, TEMP[2], TEMP[0], TEMP[0].zxyw
  6: ADD TEMP[1], TEMP[1], -IMM[3].xyyz
  7: MUL TEMP[3], IMM[1].xxxy, TEMP[1].xxxx
  8: MAD TEMP[3], IMM[1].yzwy, TEMP[1].yyyy, TEMP[3]
  9: MAD TEMP[3], IMM[2].xyzz, TEMP[1].zzzz, TEMP[3]
 10: ADD OUT[0], TEMP[3], IMM[2].zzzw
 11: END
)"},
   {"ConvertAYUVKeepsSourceAlphaAfterSRGB", Convert(Key(152, 69)),
    R"(FRAG
DCL IN[1], GENERIC[0], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..5]
IMM FLT32 {1.16436303, 0, -0.391761988, 2.01723194}
IMM FLT32 {1.59602702, -0.812968016, 0, 0.00313080009}
IMM FLT32 {0.0627451017, 0.501960814, 0, 0.416660011}
IMM FLT32 {-0.0549999997, 1.05499995, 12.9200001, 0}
DCL SAMP[0]
DCL RES[0], TYPED, 2D, FLOAT
  0: SAMPLE TEMP[0], IN[1], RES[0], SAMP[0]
  1: MOV TEMP[1], TEMP[0].zyxw
  2: ADD TEMP[1], TEMP[1], -IMM[2].xyyz
  3: MUL TEMP[2], IMM[0].xxxy, TEMP[1].xxxx
  4: MAD TEMP[2], IMM[0].yzwy, TEMP[1].yyyy, TEMP[2]
  5: MAD TEMP[2], IMM[1].xyzz, TEMP[1].zzzz, TEMP[2]
  6: GE TEMP[3].xyz, IMM[1].wwww, TEMP[2]
  7: POW TEMP[5].xyz, TEMP[2], IMM[2].wwww
  8: MAD TEMP[5].xyz, TEMP[5], IMM[3].yyyy, IMM[3].xxxx
  9: MUL TEMP[4].xyz, TEMP[2], IMM[3].zzzz
 10: MOVC TEMP[2].xyz, TEMP[3], TEMP[4], TEMP[5]
 11: MOV OUT[0].xyz, TEMP[2]
 12: MOV OUT[0].w, TEMP[1]
 13: END
)"},
   {"ConvertRGBIntoSRGBIsAPlainCopy", Convert(Key(141, 69)),
    R"(FRAG
DCL IN[1], GENERIC[0], PERSPECTIVE
DCL OUT[0], COLOR
DCL TEMP[0..1]
DCL SAMP[0]
DCL RES[0], TYPED, 2D, FLOAT
  0: SAMPLE TEMP[0], IN[1], RES[0], SAMP[0]
  1: MOV TEMP[1], TEMP[0]
  2: MOV OUT[0], TEMP[1]
  3: END
)"},
   {"WideLinesExample", [] { return UrgoShaders_WideLinesGSPlain(kThreeOutputs, 3, 0); },
    R"(GEOM
DCL IN[][2][1], COLOR
DCL IN[][2][2].xy, GENERIC[0]
DCL IN[][2][0], POSITION
PROPERTY GS_INPUT_PRIMITIVE LINE
PROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_0
PROPERTY GS_MAX_OUTPUT_VERTICES 4
DCL OUT[1], COLOR
DCL OUT[2].xy, GENERIC[0]
DCL OUT[0], POSITION
DCL TEMP[0..1]
DCL CB[0][0]
IMM FLT32 {0, -1, 1, 0}
  0: DIV TEMP[0].xy, IN[0][0], IN[0][0].wwww
  1: DIV TEMP[1].xy, IN[1][0], IN[1][0].wwww
  2: ADD TEMP[0].xy, TEMP[0], -TEMP[1]
  3: MUL TEMP[1].xy, TEMP[0], CB[0][0].zwzw
  4: LT TEMP[0].xy, TEMP[0].yxxx, IMM[0].xxxx
  5: MOVC TEMP[0].xy, TEMP[0].xyxx, IMM[0].zyzz, IMM[0].yzyy
  6: LT TEMP[1].x, |TEMP[1]|, |TEMP[1].yyyy|
  7: NOT TEMP[1].y, TEMP[1].xxxx
  8: AND TEMP[1].xy, TEMP[1], CB[0][0]
  9: MUL TEMP[1].xy, TEMP[1], TEMP[0]
 10: MUL TEMP[0].xy, TEMP[1], IN[0][0].wwww
 11: MOV OUT[1], IN[0][1]
 12: MOV OUT[2], IN[0][2]
 13: ADD OUT[0].xy, IN[0][0], -TEMP[0]
 14: MOV OUT[0].zw, IN[0][0]
 15: EMIT_STREAM STREAM[0]
 16: MOV OUT[1], IN[0][1]
 17: MOV OUT[2], IN[0][2]
 18: ADD OUT[0].xy, IN[0][0], TEMP[0]
 19: MOV OUT[0].zw, IN[0][0]
 20: EMIT_STREAM STREAM[0]
 21: MUL TEMP[0].xy, TEMP[1], IN[1][0].wwww
 22: MOV OUT[1], IN[1][1]
 23: MOV OUT[2], IN[1][2]
 24: ADD OUT[0].xy, IN[1][0], -TEMP[0]
 25: MOV OUT[0].zw, IN[1][0]
 26: EMIT_STREAM STREAM[0]
 27: MOV OUT[1], IN[1][1]
 28: MOV OUT[2], IN[1][2]
 29: ADD OUT[0].xy, IN[1][0], TEMP[0]
 30: MOV OUT[0].zw, IN[1][0]
 31: EMIT_STREAM STREAM[0]
 32: END
)"},
   {"HullPassthrough", UrgoShaders_HullPassthrough,
    R"(HULL
SECTION HS_DECLS
PROPERTY INPUT_CONTROL_POINT_COUNT 3
PROPERTY OUTPUT_CONTROL_POINT_COUNT 3
PROPERTY TESS_DOMAIN TRI
PROPERTY TESS_PARTITIONING INTEGER
PROPERTY TESS_OUTPUT_PRIMITIVE TRIANGLE_CW
SECTION HS_FORK_PHASE
DCL OUT[0].x, FINAL_TRI_INSIDE_TESSFACTOR
DCL OUT[1].x, FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR[1]
DCL OUT[2].x, FINAL_TRI_V_EQ_0_EDGE_TESSFACTOR[2]
DCL OUT[3].x, FINAL_TRI_W_EQ_0_EDGE_TESSFACTOR[3]
IMM FLT32 {1, 0, 0, 0}
  0: MOV OUT[0].x, IMM[0].xxxx
  1: MOV OUT[1].x, IMM[0].xxxx
  2: MOV OUT[2].x, IMM[0].xxxx
  3: MOV OUT[3].x, IMM[0].xxxx
  4: RET
  5: END
)"},
   {"DomainPassthrough", UrgoShaders_DomainPassthrough, "DOMA\n  0: END\n"},
};

// Compares the complete text, so a change in register allocation or in how constants are packed
// into immediates fails here even if the shader would compute the same result. In the sRGB cases
// both branches are calculated and MOVC picks one per component: 0.002 is not above 0.00313080009,
// so it becomes 0.002 * 12.92 = 0.02584, while larger values take the power branch, scaled by
// 1.055 with 0.055 subtracted.
TEST(UrgoBuiltins, GeneratorsPrintTheirPrograms)
{
   for (const TextCase &c : kTexts) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(Print(Take(c.generate())), c.text);
   }
}

// Checks only the immediate lines, for programs whose constants matter more than their full
// listing. The swizzles in the instructions depend on which slot each value landed in, so a
// reordered entry would silently change the meaning of any text check that names IMM components.
TEST(UrgoBuiltins, ImmediateEntriesAsPrinted)
{
   const struct {
      const char *name;
      Generator generate;
      const char *entries;
   } rows[] = {
      {"Minify8PS", UrgoShaders_Minify8PS,
       "IMM FLT32 {0, 0.25, -0.5, -0.375}\n"
       "IMM FLT32 {0, -0.25, 0.375, -0.125}\n"
       "IMM FLT32 {0.125, 0, 1, 0}\n"},
      {"ResolveMultisample", UrgoShaders_ResolveMultisample,
       "IMM FLT32 {0, 0, 0, 0}\nIMM INT32 {0, 1, 0, 0}\n"},
      {"SelectPS(1,3)", [] { return UrgoShaders_SelectPS(1, 3); },
       "IMM FLT32 {0, 1, 0.498046875, 0.0009765625}\n"
       "IMM FLT32 {0.498046875, 0.0009765625, 0.500976562, 0}\n"},
      {"DualSamplePS", UrgoShaders_DualSamplePS, "IMM FLT32 {0, 1, 0, 0}\n"},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      EXPECT_EQ(LinesStarting(Print(Take(r.generate())), "IMM "), r.entries);
   }
}

// Resolves to eight sample offsets. With the entries {0, 0.25, -0.5, -0.375}, {0, -0.25, 0.375,
// -0.125} and {0.125, 0, 1, 0}, the swizzles read, in order, (0.25, -0.5), (-0.375, -0.375), (0,
// -0.25), (0.375, -0.125), (-0.25, 0), (0.125, 0.125), (-0.5, 0.25) and (-0.125, 0.375). CONST[0]
// scales each pair before it is added to the coordinate.
TEST(UrgoBuiltins, MinifyTapsReadTheirOffsets)
{
   std::string taps = LinesStarting(Print(Take(UrgoShaders_Minify8PS())), " ");
   const char *expected[] = {"IMM[0].yzxx", "IMM[0].wwxx", "IMM[1].xyxx", "IMM[1].zwxx",
                             "IMM[1].yxxx", "IMM[2].xxyy", "IMM[0].zyxx", "IMM[1].wzxx"};
   size_t at = 0;
   for (const char *tap : expected) {
      std::string mad = std::string("MAD TEMP[0], CONST[0], ") + tap + ", IN[1]\n";
      // Each search starts at the previous match, which enforces the order of the taps. Starting
      // on the match and not after it is harmless, because the eight strings all differ.
      at = taps.find(mad, at);
      // A failed find leaves npos in the position, and later searches would start from there and
      // fail as well. Stopping at once makes the reported tap the one that is really missing.
      ASSERT_NE(at, std::string::npos) << mad;
   }
   // IMM[2].x is 0.125, one eighth, so the sum of the eight taps becomes their average. Adding or
   // removing a tap means changing this factor with it.
   EXPECT_NE(taps.find("MUL TEMP[2], TEMP[2], IMM[2].xxxx\n"), std::string::npos);
   // IMM[2].z is 1, so the output alpha is constant and does not come from the samples.
   EXPECT_NE(taps.find("MOV OUT[0].w, IMM[2].zzzz\n"), std::string::npos);
}

TEST(UrgoBuiltins, SelectWithGammaDeclaresItsLookupRegisters)
{
   // A first argument of 1 adds a third sampler and resource, two more constants and more
   // temporaries than the SelectPS(0,3) listing has. RES[2] is declared ahead of RES[0], so the
   // declaration order is part of the expectation.
   std::string text = Print(Take(UrgoShaders_SelectPS(1, 3)));
   EXPECT_EQ(LinesStarting(text, "DCL "),
             "DCL IN[1], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\nDCL TEMP[0..19]\n"
             "DCL CONST[0..3]\nDCL SAMP[0]\nDCL SAMP[1]\nDCL SAMP[2]\n"
             "DCL RES[2], TYPED, 2D, FLOAT\nDCL RES[0], TYPED, 2D, FLOAT\n"
             "DCL RES[1], TYPED, 2D, FLOAT\n");
   /* Each lookup half reads the scale and its own bias; exact factors bypass the lookup. */
   EXPECT_NE(text.find("MAD TEMP[12].xyz, TEMP[0], IMM[0].zzzz, IMM[0].wwww\n"),
             std::string::npos);
   // The two biases split one lookup range in half. With the scale 0.498046875, inputs 0 to 1 map
   // to 0.0009765625 to 0.4990234375 under the first bias, and to about 0.500977 to 0.999023 under
   // the second, so the halves do not overlap.
   EXPECT_NE(text.find("MAD TEMP[16].xyz, TEMP[7], IMM[1].xxxx, IMM[1].zzzz\n"),
             std::string::npos);
   // The same sample instruction must occur three times, each followed by a use of the w component
   // of its result. The count shows that the lookup is repeated and not shared.
   EXPECT_EQ(CountOf(text, "SAMPLE TEMP[14], TEMP[13], RES[2], SAMP[2]\n"), 3u);
   EXPECT_EQ(CountOf(text, ", TEMP[14].wwww\n"), 3u);
   // The two comparisons decide the exact cases. Where TEMP[2] is 1 the result is CONST[2], where
   // it is 0 the result is TEMP[0], and anything else takes the calculated TEMP[19]. The test for
   // 0 is applied last, directly on the write to the output.
   EXPECT_NE(text.find("EQ TEMP[9], TEMP[2], IMM[0].yyyy\n"), std::string::npos);
   EXPECT_NE(text.find("MOVC TEMP[11], TEMP[9], CONST[2], TEMP[19]\n"), std::string::npos);
   EXPECT_NE(text.find("EQ TEMP[10], TEMP[2], IMM[0].xxxx\n"), std::string::npos);
   EXPECT_NE(text.find("MOVC OUT[0].xyz, TEMP[10], TEMP[0], TEMP[11]\n"), std::string::npos);
}

TEST(UrgoBuiltins, ChangeMapPackEntriesAndFirstGroup)
{
   std::string text = Print(Take(UrgoShaders_ChangeMapPackPS()));
   std::string entries = LinesStarting(text, "IMM FLT32 ");
   // Every immediate line ends in one newline, so counting newlines counts entries.
   EXPECT_EQ(CountOf(entries, "\n"), 12u);
   // The inner find reaches the end of the first line and the outer one the end of the second, so
   // the substring is exactly the first two entries with their newlines.
   EXPECT_EQ(entries.substr(0, entries.find('\n', entries.find('\n') + 1) + 1),
             "IMM FLT32 {0, 256, 2, 1}\nIMM FLT32 {0.00392156886, 4, 0, 2}\n");
   // Cuts the declarations away so that the searches below see instructions only. Numbers are
   // right-aligned to three characters, so "  0: " with two leading spaces cannot match inside "
   // 10: ".
   std::string body = text.substr(text.find("  0: "));
   size_t at = 0;
   // IMM[0] is {0, 256, 2, 1}, so these swizzles give the offsets (0, 0), (0, 2), (2, 0) and (2,
   // 2), each scaled by CONST[0].zw. They form the first group of four samples.
   for (const char *tap : {"IMM[0].xxxx", "IMM[0].xzxx", "IMM[0].zxzz", "IMM[0].zzzz"}) {
      std::string mad = std::string("MAD TEMP[1].xy, ") + tap + ", CONST[0].zwxx, IN[1]\n";
      at = body.find(mad, at);
      ASSERT_NE(at, std::string::npos) << mad;
   }
   // The totals fit together: 32 samples and 8 minimum chains make four samples per chain, the
   // same size as the group checked above.
   EXPECT_EQ(CountOf(body, "SAMPLE TEMP[0].x, TEMP[1], RES[0], SAMP[0]\n"), 32u);
   EXPECT_EQ(CountOf(body, "MIN TEMP[2].x, TEMP[2].xxxx, "), 8u);
   EXPECT_NE(body.find("MOV OUT[0].x, TEMP[3]\n"), std::string::npos);
}

// Shows that printing loses nothing, since the words rebuilt from the text must equal the original
// ones. That includes the immediates: they are printed with up to nine significant digits, which
// is enough to restore any single-precision value bit for bit.
TEST(UrgoBuiltins, EveryProgramParsesBackWordForWord)
{
   for (const Program &p : AllPrograms()) {
      SCOPED_TRACE(p.name);
      Words w = Take(p.generate());
      std::string text = Print(w);
      uint32_t *back = UrgoText_ToProgram(text.c_str(), NULL);
      // A text that the parser rejects gives a null pointer. The test has to stop here, before
      // that pointer is handed on to Take, and the text is printed to show what was refused.
      ASSERT_NE(back, nullptr) << text;
      Words b = Take(back);
      EXPECT_EQ(b, w) << text;
   }
}

// The stage passed to the scan is taken from the low four bits of the program's second word, so
// each program is scanned as the stage it declares. The info structure is not cleared beforehand,
// so the length compared below has to be written by the scan.
TEST(UrgoBuiltins, EveryProgramScansAsItsStage)
{
   for (const Program &p : AllPrograms()) {
      SCOPED_TRACE(p.name);
      Words w = Take(p.generate());
      UrgoScanInfo info;
      EXPECT_TRUE(UrgoScan_Program(w.data(), w[1] & 0xF, &info, NULL, NULL));
      EXPECT_EQ(info.length, (uint32_t)w.size());
   }
}

// Guards against a generator that hands out a cached or static buffer. Both programs are still
// held when the pointers are compared, since an address that had already been released could be
// returned again and make the comparison meaningless.
TEST(UrgoBuiltins, TwoCallsGiveSeparateEqualPrograms)
{
   for (const Program &p : AllPrograms()) {
      SCOPED_TRACE(p.name);
      uint32_t *a = p.generate();
      uint32_t *b = p.generate();
      EXPECT_NE(a, b);
      EXPECT_EQ(Take(a), Take(b));
   }
}

/* ---- The Shim3D slot table -------------------------------------------------------- */

struct Scanned {
   Words words;
   UrgoScanInfo info;
   UrgoScanResources res;
};

// Generates a slot's program and scans it as a fragment shader. The words are returned with the
// scan results so that a test can also print or compare them. Both structures are zeroed first, so
// fields that the scan leaves alone read as 0.
Scanned
ScanSlot(uint32_t slot)
{
   Scanned s;
   s.words = Take(urgoShaderTable[slot]());
   memset(&s.info, 0, sizeof s.info);
   memset(&s.res, 0, sizeof s.res);
   // A function that returns a value cannot use the ASSERT macros, so a failed scan is recorded
   // here and the caller goes on with whatever the structures contain.
   EXPECT_TRUE(UrgoScan_Program(s.words.data(), URGO_STAGE_FRAG, &s.info, NULL, &s.res));
   return s;
}

/* The positions at which two programs of one length differ. */
std::vector<size_t>
Differences(const Words &a, const Words &b)
{
   // A difference in length is reported as a failure, but the loop still runs over the common part
   // and stays within both vectors. The result is in ascending order, so two results can be
   // compared directly.
   std::vector<size_t> at;
   EXPECT_EQ(a.size(), b.size());
   for (size_t i = 0; i < a.size() && i < b.size(); i++) {
      if (a[i] != b[i]) {
         at.push_back(i);
      }
   }
   return at;
}

TEST(UrgoShaderTable, EverySlotIsAFragmentProgram)
{
   // The literal 28 pins the table's size apart from URGO_SHADER_TABLE_SLOTS, which the loops use.
   // Growing the table therefore needs a deliberate change here too.
   EXPECT_EQ(sizeof urgoShaderTable / sizeof urgoShaderTable[0], 28u);
   for (uint32_t s = 0; s < URGO_SHADER_TABLE_SLOTS; s++) {
      SCOPED_TRACE(s);
      Words w = Take(urgoShaderTable[s]());
      // The stage is read from the second word, so shorter programs have to end the test before
      // that access.
      ASSERT_GE(w.size(), 2u);
      EXPECT_EQ(w[1] & 0xF, (uint32_t)URGO_STAGE_FRAG);
      EXPECT_EQ(Print(w).substr(0, 5), "FRAG\n");
   }
}

TEST(UrgoShaderTable, ReadbackSlotsRepeatInPairs)
{
   // The pairs use two spacings: slots 18 to 20 repeat three places later as 21 to 23, while 24
   // and 26 repeat in the next slot. If one member of a pair is changed, the other has to change
   // with it.
   const uint32_t pairs[][2] = {{18, 21}, {19, 22}, {20, 23}, {24, 25}, {26, 27}};
   for (const auto &p : pairs) {
      SCOPED_TRACE(p[0]);
      EXPECT_EQ(Take(urgoShaderTable[p[0]]()), Take(urgoShaderTable[p[1]]()));
   }
}

TEST(UrgoShaderTable, MultisampledColourSlotsDifferOnlyInTheirResource)
{
   /* Slots 8-13: (2DMS, 2DMSARRAY) x (SINT, UINT, FLOAT). */
   Scanned slots[6];
   for (uint32_t i = 0; i < 6; i++) {
      slots[i] = ScanSlot(8 + i);
      SCOPED_TRACE(8 + i);
      EXPECT_EQ(slots[i].info.resourceDims[0], i < 3 ? URGO_DIM_2DMS : URGO_DIM_2DMSARRAY);
      // Relies on SINT, UINT and FLOAT being consecutive values in that order. Slot 12, for
      // example, has i = 4: it is in the array half, and 4 % 3 = 1 makes it UINT.
      EXPECT_EQ(slots[i].res.resourceReturnTypes[0], URGO_RET_SINT + i % 3);
   }
   /* Only the resource declaration's descriptor word moves. */
   std::vector<size_t> dim = Differences(slots[0].words, slots[3].words);
   // Slots 8 and 11 share a return type and differ in dimension, so the one differing position is
   // the word that holds the dimension. The loop below finds that slots 9 and 10 differ from 8 at
   // the same position, which means that the return type is packed into that same word.
   ASSERT_EQ(dim.size(), 1u);
   for (uint32_t i : {1u, 2u}) {
      EXPECT_EQ(Differences(slots[0].words, slots[i].words), dim);
   }
   std::string a = Print(slots[0].words), b = Print(slots[3].words);
   // Nine is the length of "2DMSARRAY". After the dimension name is replaced in the one
   // declaration, the two listings must be identical, so no instruction mentions the dimension.
   b.replace(b.find("2DMSARRAY"), 9, "2DMS");
   EXPECT_EQ(a, b);
}

TEST(UrgoShaderTable, CopySlotsByAspect)
{
   const struct {
      uint32_t slot;
      uint32_t dim;
      uint32_t returnType;
      bool colour;     /* writes OUT[0] */
      bool depth;      /* writes the depth output */
      bool discard;    /* stencil */
      uint32_t cbSize; /* CB[0] elements; 0: none */
   } rows[] = {
      {10, URGO_DIM_2DMS, URGO_RET_FLOAT, true, false, false, 1},
      {14, URGO_DIM_2DMS, URGO_RET_FLOAT, false, true, false, 1},
      {15, URGO_DIM_2DMSARRAY, URGO_RET_FLOAT, false, true, false, 1},
      {16, URGO_DIM_2DMS, URGO_RET_UINT, false, false, true, 1},
      {17, URGO_DIM_2DMSARRAY, URGO_RET_UINT, false, false, true, 1},
      {18, URGO_DIM_2D, URGO_RET_SINT, true, false, false, 0},
      {20, URGO_DIM_2D, URGO_RET_FLOAT, true, false, false, 0},
      {24, URGO_DIM_2D, URGO_RET_FLOAT, false, true, false, 0},
      {26, URGO_DIM_2D, URGO_RET_UINT, false, false, true, 2},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.slot);
      Scanned s = ScanSlot(r.slot);
      EXPECT_EQ(s.info.resourceDims[0], r.dim);
      EXPECT_EQ(s.res.resourceReturnTypes[0], r.returnType);
      // Only the colour output sets a bit in the mask. The depth slots are expected to have a mask
      // of 0, which is why depth is checked separately through the printed OUTDEPTH.
      EXPECT_EQ(s.info.outputMask, r.colour ? 1u : 0u);
      EXPECT_EQ(s.info.discard, r.discard ? 1 : 0);
      // The size follows the declaration and not the elements that are read: LoadStencilPS
      // declares CB[0][0..1] but uses only element 0, giving 2. The multisampled copies declare
      // one element, whose x selects the sample and, for stencil, whose y is the mask.
      EXPECT_EQ(s.info.cbSizes[0], r.cbSize);
      std::string text = Print(s.words);
      EXPECT_EQ(text.find("OUTDEPTH") != std::string::npos, r.depth);
      /* No sampler and no coordinate: every read is at the pixel position. */
      EXPECT_EQ(text.find("SAMP"), std::string::npos);
      EXPECT_EQ(text.find("GENERIC"), std::string::npos);
   }
}

/* ---- Element layouts -------------------------------------------------------------- */

TEST(UrgoBuiltins, ElementLayouts)
{
   const struct {
      const char *name;
      Shim3DElementLayout *(*make)(void);
      uint32_t count;
   } rows[] = {
      {"ThreeElementLayout", UrgoShaders_ThreeElementLayout, 3},
      {"TwoElementLayout", UrgoShaders_TwoElementLayout, 2},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      Shim3DElementLayout *l = r.make();
      ASSERT_NE(l, nullptr);
      EXPECT_EQ(l->count, r.count);
      // Runs over the whole array and not just the used elements, so stale data behind the last
      // used entry would also fail.
      for (uint32_t i = 0; i < SHIM3D_MAX_ELEMENTS; i++) {
         const Shim3DInputElement &e = l->elements[i];
         bool used = i < r.count;
         EXPECT_EQ(e.inputSlot, 0u);
         // Elements are packed 16 bytes apart in a single slot: offsets 0, 16 and 32 for the
         // three-element layout. Each one feeds the register with its own index.
         EXPECT_EQ(e.alignedByteOffset, used ? 16 * i : 0u);
         EXPECT_EQ(e.format, used ? 122u : 0u);
         EXPECT_EQ(e.inputSlotClass, 0u);
         EXPECT_EQ(e.instanceStepRate, 0u);
         EXPECT_EQ(e.inputRegister, used ? i : 0u);
      }
      EXPECT_EQ(l->slotMask, 0u);
      EXPECT_EQ(l->highestRegister, 0);
      EXPECT_EQ(l->definedByGuest, 0);
      // The layout is allocated for the caller, who gives it back under the Shim3D context memory
      // kind.
      QELMemMgr_Free(QELMemKind_Shim3DContext, l);
   }
}

/* ---- Generator behaviour ---------------------------------------------------------- */

TEST(UrgoBuiltins, WideLineStripsAndCuts)
{
   const struct {
      const char *name;
      Generator generate;
      // The numbers follow from the geometry. A line is one strip of 4 vertices. A triangle has
      // three edges, so 3 * 4 = 12 vertices and 2 cuts between the strips. With three outputs, two
      // besides the position, this makes 12 * 2 = 24 copies.
      size_t emits, cuts, copies;
   } rows[] = {
      {"LinesPositionOnly", [] { return UrgoShaders_WideLinesGSPlain(kPositionOnly, 1, 0); }, 4,
       0, 0},
      {"TrianglesMinorAxis", [] { return UrgoShaders_WideLinesGS(kPositionOnly, 1, 0); }, 12, 2,
       0},
      {"TrianglesPerpendicular", [] { return UrgoShaders_WideLinesGS(kThreeOutputs, 3, 1); }, 12,
       2, 24},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      std::string text = Print(Take(r.generate()));
      // The leading ": " ties the match to the instruction right after its number, and the newline
      // fixes its end, so only complete instructions are counted.
      EXPECT_EQ(CountOf(text, ": EMIT_STREAM STREAM[0]\n"), r.emits);
      EXPECT_EQ(CountOf(text, ": CUT_STREAM STREAM[0]\n"), r.cuts);
      /* Copies of the outputs other than the position, once per emitted vertex and entry. */
      EXPECT_EQ(CountOf(text, ": MOV OUT[1], IN[") + CountOf(text, ": MOV OUT[2], IN["), r.copies);
      /* The last strip is not cut. */
      EXPECT_EQ(text.rfind("EMIT_STREAM") > text.rfind("CUT_STREAM") ||
                   text.find("CUT_STREAM") == std::string::npos,
                true);
   }
}

TEST(UrgoBuiltins, WideLineTrianglesWalkTheEdgesWithTheWindingSign)
{
   std::string text = Print(Take(UrgoShaders_WideLinesGS(kPositionOnly, 1, 0)));
   EXPECT_EQ(LinesStarting(text, "PROPERTY "),
             "PROPERTY GS_INPUT_PRIMITIVE TRIANGLE\n"
             "PROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_0\n"
             "PROPERTY GS_MAX_OUTPUT_VERTICES 12\n");
   EXPECT_NE(text.find("DIV TEMP[3].xy, IN[0][0].xyxy, IN[0][0].wwww\n"), std::string::npos);
   EXPECT_NE(text.find("ADD TEMP[0].z, TEMP[3].xxxx, -TEMP[3].yyyy\n"), std::string::npos);
   /* Each edge's signs are turned by the winding sign in T0.z. */
   EXPECT_EQ(CountOf(text, "MUL TEMP[2].xy, TEMP[2], TEMP[0].zzzz\n"), 3u);
   /* Edge ends in order V0 V1, V1 V2, V2 V0. */
   std::string ends;
   // Collects the vertex index from each position write. The searched text is 18 characters long,
   // so the character at offset 18 is the digit inside IN[n]. Searching again from at + 1 finds
   // the next write.
   for (size_t at = text.find("MOV OUT[0].zw, IN["); at != std::string::npos;
        at = text.find("MOV OUT[0].zw, IN[", at + 1)) {
      ends += text[at + 18];
   }
   // Reads as three groups of four: 0011, 1122 and 2200. Each edge emits two vertices at its start
   // and then two at its end, and the last edge closes the triangle back to vertex 0.
   EXPECT_EQ(ends, "001111222200");
}

/* A program with outputs at the given registers, each COLOR index = register. */
Words
Outputs(uint32_t count)
{
   // Register 0 becomes the position and the others are GENERIC, with the register number also
   // used as the semantic index. Register 1 gets a partial mask, so a test can see whether .xy
   // survives. A count of 0 still gives a complete program that contains just its END.
   UrgoEmitContext *ctx = UrgoEmit_Create(URGO_STAGE_VERT);
   for (uint32_t r = 0; r < count; r++) {
      UrgoOperand out = UrgoEmit_OutputAt(ctx, r == 0 ? URGO_SEM_POSITION : URGO_SEM_GENERIC,
                                          r, r, r == 1 ? 0x3 : 0xF);
      // Each declared output is also written, with a constant, so the program has one MOV per
      // output before its END.
      UrgoShaders_Mov(ctx, out, UrgoEmit_Const(ctx, 0));
   }
   UrgoShaders_End(ctx);
   return Take(UrgoShaders_Finish(ctx));
}

TEST(UrgoBuiltins, PassthroughGeometryCopiesEachVertex)
{
   // The kind sets the number of vertices: 0 gives one, 1 gives two and 2 gives three. The
   // primitive id, when requested, goes to the first register after the source outputs, so it is
   // OUT[2] behind two outputs and OUT[0] when there are none. It is written again before each
   // emit.
   const struct {
      const char *name;
      uint32_t outputs;
      uint32_t kind;
      uint32_t primId;
      const char *body;
   } rows[] = {
      {"TriangleOfTwoOutputs", 2, 2, 0,
       "  0: MOV OUT[0], IN[0][0]\n  1: MOV OUT[1], IN[0][1]\n  2: EMIT_STREAM STREAM[0]\n"
       "  3: MOV OUT[0], IN[1][0]\n  4: MOV OUT[1], IN[1][1]\n  5: EMIT_STREAM STREAM[0]\n"
       "  6: MOV OUT[0], IN[2][0]\n  7: MOV OUT[1], IN[2][1]\n  8: EMIT_STREAM STREAM[0]\n"
       "  9: END\n"},
      {"LineWithPrimitiveId", 2, 1, 1,
       "  0: MOV OUT[0], IN[0][0]\n  1: MOV OUT[1], IN[0][1]\n  2: MOV OUT[2], PRIMID[0]\n"
       "  3: EMIT_STREAM STREAM[0]\n"
       "  4: MOV OUT[0], IN[1][0]\n  5: MOV OUT[1], IN[1][1]\n  6: MOV OUT[2], PRIMID[0]\n"
       "  7: EMIT_STREAM STREAM[0]\n  8: END\n"},
      {"NoOutputsEmitsEmptyVertices", 0, 2, 0,
       "  0: EMIT_STREAM STREAM[0]\n  1: EMIT_STREAM STREAM[0]\n  2: EMIT_STREAM STREAM[0]\n"
       "  3: END\n"},
      {"PointWithPrimitiveIdOnly", 0, 0, 1,
       "  0: MOV OUT[0], PRIMID[0]\n  1: EMIT_STREAM STREAM[0]\n  2: END\n"},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      Words src = Outputs(r.outputs);
      std::string text = Print(Take(UrgoShaders_PassthroughGS(src.data(), 0, r.kind, r.primId)));
      EXPECT_EQ(LinesStarting(text, " "), r.body);
      // One invocation emits a single primitive, so there is no second strip that would need a
      // cut.
      EXPECT_EQ(text.find("CUT_STREAM"), std::string::npos);
   }
}

TEST(UrgoBuiltins, PassthroughGeometryDeclaresTheSourceOutputs)
{
   // Two outputs are enough to show both mask cases. The full mask of the position prints without
   // a suffix, while the .xy of GENERIC[1] has to appear on the input and on the output. The
   // primitive id is declared with .x only.
   Words src = Outputs(2);
   EXPECT_EQ(Print(Take(UrgoShaders_PassthroughGS(src.data(), 0, 2, 1))),
             "GEOM\n"
             "DCL IN[][3][0], POSITION\n"
             "DCL IN[][3][1].xy, GENERIC[1]\n"
             "PROPERTY GS_INPUT_PRIMITIVE TRIANGLE\n"
             "PROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_0\n"
             "PROPERTY GS_MAX_OUTPUT_VERTICES 3\n"
             "DCL OUT[0], POSITION\n"
             "DCL OUT[1].xy, GENERIC[1]\n"
             "DCL OUT[2].x, PRIM_ID\n"
             "DCL PRIMID[0]\n"
             "  0: MOV OUT[0], IN[0][0]\n  1: MOV OUT[1], IN[0][1]\n  2: MOV OUT[2], PRIMID[0]\n"
             "  3: EMIT_STREAM STREAM[0]\n"
             "  4: MOV OUT[0], IN[1][0]\n  5: MOV OUT[1], IN[1][1]\n  6: MOV OUT[2], PRIMID[0]\n"
             "  7: EMIT_STREAM STREAM[0]\n"
             "  8: MOV OUT[0], IN[2][0]\n  9: MOV OUT[1], IN[2][1]\n 10: MOV OUT[2], PRIMID[0]\n"
             " 11: EMIT_STREAM STREAM[0]\n 12: END\n");
}

TEST(UrgoBuiltins, PassthroughGeometryRefusesUnreadableSources)
{
   // A one-word source has no second word, where the stage is stored. The call reports this by
   // returning null, unlike the fatal errors checked in the death tests.
   const uint32_t shortHeader[1] = {1};
   EXPECT_EQ(UrgoShaders_PassthroughGS(shortHeader, 0, 2, 0), nullptr);

   /*
    * 33 output declarations, every register below 32: the first OUT
    * declaration of a 32-output program written twice, as a register
    * declared in parts would be.
    */
   Words full = Outputs(32);
   UrgoParser parser;
   ASSERT_TRUE(UrgoParse_Begin(&parser, full.data()));
   uint32_t start = 0, end = 0;
   // Finds the first output declaration and then stops, because end becomes nonzero. The position
   // before UrgoParse_Next is the token's first word, and the position after it is one past its
   // last.
   while (!UrgoParse_AtEnd(&parser) && end == 0) {
      uint32_t at = parser.position;
      UrgoParse_Next(&parser);
      // The low three bits of a token's first word give its type, and bits 10 to 15 of a
      // declaration give the register file.
      if ((full[at] & 7) == URGO_TOKEN_DCL && ((full[at] >> 10) & 0x3F) == URGO_FILE_OUT) {
         start = at;
         end = parser.position;
      }
   }
   UrgoParse_End(&parser);
   ASSERT_GT(end, start);
   // Copies everything through the end of the found declaration and then appends the program again
   // from the declaration's start. The words from start to end therefore occur twice, and the rest
   // follows unchanged.
   Words src(full.begin(), full.begin() + end);
   src.insert(src.end(), full.begin() + start, full.end());
   // Word 0 holds the length of the body from bit 8 upwards, so it must grow by the inserted
   // words; two extra words would add 0x200. Without this the duplicate would push the program's
   // tail beyond the stated length.
   src[0] += (end - start) << 8;
   EXPECT_EQ(UrgoShaders_PassthroughGS(src.data(), 0, 2, 0), nullptr);

   /* The same 32-output program is still passed through. */
   Words through = Take(UrgoShaders_PassthroughGS(full.data(), 0, 0, 0));
   EXPECT_EQ(CountOf(Print(through), ": MOV OUT["), 32u);
}

TEST(UrgoBuiltins, FieldParityChoosesTheRowBit)
{
   /* Parity 1 clears bit 0 of the row (even rows), any other value sets it (odd rows). */
   const struct {
      uint8_t parity;
      const char *step;
      const char *entry;
   } rows[] = {
      {1, "  4: AND TEMP[2], TEMP[2], IMM[1].xyxx\n", "IMM INT32 {-1, -2, 0, 0}\n"},
      {0, "  4: OR TEMP[2], TEMP[2], IMM[1].xyxx\n", "IMM INT32 {0, 1, 0, 0}\n"},
      {2, "  4: OR TEMP[2], TEMP[2], IMM[1].xyxx\n", "IMM INT32 {0, 1, 0, 0}\n"},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.parity);
      UrgoBlitConvertKey k = Key(141, 141);
      k.fieldSelect = 1;
      k.fieldParity = r.parity;
      // With 480 rows, v = 0.5 becomes 240 - 0.5 = 239.5 and truncates to row 239. Parity 1 makes
      // it 238 and samples at 238.5 / 480 = 0.496875, while the other parities keep 239 and sample
      // at 239.5 / 480, about 0.49896.
      k.rowCount = 480;
      std::string text = Print(Take(UrgoShaders_BlitConvert(&k)));
      EXPECT_NE(text.find(r.step), std::string::npos) << text;
      // The first component applies to u and the second to v. u is combined with -1 under AND or
      // with 0 under OR, both of which leave it unchanged, so only the row is altered.
      EXPECT_EQ(LinesStarting(text, "IMM INT32 "), r.entry);
      /* u and v both scale by the row count, and back by its inverse. */
      EXPECT_EQ(LinesStarting(text, "IMM FLT32 "),
                "IMM FLT32 {480, 1, -0.5, 0}\nIMM FLT32 {0.5, 0, 0.00208333344, 1}\n");
   }
}

TEST(UrgoBuiltins, KeyFieldsThatDoNotApplyLeaveTheWordsUnchanged)
{
   // Each row changes fields that its base key makes irrelevant, and the generated words must not
   // move. In the row with matrix bits outside their bit, 0xFB is every bit except 4 and 0xFD is
   // every bit except 2, so only the value 4 in matrixSet and the value 2 in matrixVariant may
   // select anything.
   const struct {
      const char *name;
      UrgoBlitConvertKey base;
      void (*change)(UrgoBlitConvertKey *);
   } rows[] = {
      {"ParityWithoutFieldSelect", Key(100, 68),
       [](UrgoBlitConvertKey *k) { k->fieldParity = 1; }},
      {"RowCountWithoutFieldSelect", Key(93, 141),
       [](UrgoBlitConvertKey *k) { k->rowCount = 480; }},
      {"MatrixBitsForAnRGBSource", Key(141, 69),
       [](UrgoBlitConvertKey *k) { k->matrixSet = 4; k->matrixVariant = 2; }},
      {"MatrixBitsForTheLumaPlane", Key(93, 93),
       [](UrgoBlitConvertKey *k) { k->matrixSet = 4; k->matrixVariant = 2; }},
      {"MatrixBitsForTheChromaPlane", Key(68, 84),
       [](UrgoBlitConvertKey *k) { k->matrixSet = 4; k->matrixVariant = 2; }},
      {"MatrixBitsOutsideTheirBit", Key(152, 2),
       [](UrgoBlitConvertKey *k) { k->matrixSet = 0xFB; k->matrixVariant = 0xFD; }},
      {"MultisampleFlag", Key(152, 117), [](UrgoBlitConvertKey *k) { k->multisample = 1; }},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      // The change is made on a copy, so both programs are generated from keys that differ only in
      // the fields under test.
      UrgoBlitConvertKey changed = r.base;
      r.change(&changed);
      EXPECT_EQ(Take(UrgoShaders_BlitConvert(&r.base)), Take(UrgoShaders_BlitConvert(&changed)));
   }
}

/* ---- Fatal paths ------------------------------------------------------------------ */

TEST(UrgoBuiltinsDeathTest, UnknownVariantsAreNotImplemented)
{
   // The format rows keep one side valid and vary the other, so each failure can be traced to one
   // argument. Kind 3 is the first value past the triangle.
   const struct {
      const char *name;
      Generator generate;
   } rows[] = {
      {"ConvertSourceOutsideTheList", Convert(Key(2, 68))},
      {"ConvertDestinationOutsideTheList", Convert(Key(141, 3))},
      {"ConvertPlanarDestinationNV12", Convert(Key(93, 0))},
      {"PassthroughKindAboveTriangle", [] {
          Words vs = Take(UrgoShaders_BlitVS());
          return UrgoShaders_PassthroughGS(vs.data(), 0, 3, 0);
       }},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      // The call has to end the process with this message as its only output. The pattern leaves
      // the number after the source name open, so moving code within that source does not break
      // the test. UrgoProgram_Free only matters if a program is returned after all.
      EXPECT_DEATH(UrgoProgram_Free(r.generate()),
                   "^NOT_IMPLEMENTED qel/lib/urgo/urgoShaders:[0-9]+\n$");
   }
}

TEST(UrgoBuiltinsDeathTest, PassthroughOfASectionedSourceIsNotReached)
{
   // The hull program is well formed, but its body is divided into sections. Unlike the sources
   // that are answered with null, it ends in a fatal NOT_REACHED, so callers must not pass a
   // sectioned stage.
   Words hull = Take(UrgoShaders_HullPassthrough());
   EXPECT_DEATH(UrgoProgram_Free(UrgoShaders_PassthroughGS(hull.data(), 0, 2, 0)),
                "^NOT_REACHED qel/lib/urgo/urgoShaders:[0-9]+\n$");
}

} // namespace
