/*
 * glFFPVertexProgramTest.cpp --
 *
 *    The fixed-function vertex programs of a table of keys (vertex blend,
 *    lights of every type, fog, texture-coordinate generation and
 *    transforms, point sizes, clip planes, pre-transformed vertices) in
 *    both varying layouts go through both back ends: the GLSL of the GL
 *    renderer must satisfy glslangValidator, and the SPIR-V of the Vulkan
 *    path must pass spirv-val for Vulkan 1.1.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GLManager.h"
#include "GLShaderURGOCommon.h"
#include "keshGL.h"
#include "qelMemEnvironment.h"
#include "qelMemMgr.h"
#include "shim3D.h"
#include "stateFFPProgram.h"
#include "testSupport.h"
#include "urgo2spirv.h"
#include "urgoPrint.h"
#include "urgoScan.h"

namespace {

// Builds a table of fixed-function vertex keys, generates a program for each key in both varying
// layouts, and asks external validators whether its GLSL and SPIR-V forms are acceptable. Keys
// composes the table from vertex elements and feature bits, BuildProgram turns one row into
// program words and a printed copy, and the two verdict functions translate those words and return
// an empty string on success. The global GL state must be prepared before the first GLSL verdict.
// The usage numbers here are the ones Element packs into an element code.
enum { POSITION = 0, BLENDWEIGHT = 1, NORMAL = 3, PSIZE = 4, TEXCOORD = 5, TANGENT = 6,
       POSITIONT = 9, COLOR = 10, FOG = 11 };

// Component count from bit 0, usage from bit 8, index from bit 16: Element(TEXCOORD, 1, 3) is 3 |
// 5 << 8 | 1 << 16 = 0x10503. Bits 24 to 26 stay clear for callers that add an integer class.
uint32_t
Element(uint32_t usage, uint32_t index = 0, uint32_t components = 0)
{
   return components | usage << 8 | index << 16;
}

// convertIntegerInputs is kept beside the key because it ends up in the caps, not in the key. Rows
// that leave it out get false.
struct KeyRow {
   const char *name;
   FFPKey key;
   bool convertIntegerInputs = false;
};

// Stores the element codes in order and their count in the low bits of vertexBits. Callers must
// add their features with |=, since a plain assignment would lose the count. The count has to stay
// below 32, because the fog code starts at bit 5.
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
   key.vertexBits = n;
   return key;
}

// Nine elements, so vertexBits starts as 9. Texture coordinate sets 0 to 3 have 2, 3, 4 and 1
// components, which covers each size once.
FFPKey
FullKey()
{
   return KeyWith({Element(POSITION), Element(BLENDWEIGHT), Element(NORMAL), Element(COLOR),
                   Element(COLOR, 1), Element(TEXCOORD, 0, 2), Element(TEXCOORD, 1, 3),
                   Element(TEXCOORD, 2, 4), Element(TEXCOORD, 3, 1)});
}

std::vector<KeyRow>
Keys()
{
   std::vector<KeyRow> rows;
   rows.push_back({"PositionOnly", KeyWith({Element(POSITION)})});
   for (uint32_t blend = 1; blend <= 3; blend++) {
      FFPKey k = FullKey();
      // The blend count takes bits 7 and 8, which is why it stops at 3, and the number of lights
      // starts at bit 13, here two.
      k.vertexBits |= blend << 7 | 1u << 9 | 2u << 13 | 1u << 10;
      k.lightCounts = 0x11;
      rows.push_back({blend == 1 ? "BlendOneLit" : blend == 2 ? "BlendTwoLit" : "BlendThreeLit",
                      k});
   }
   FFPKey eight = FullKey();
   // Eight lights need bit 16, the top of the light count, so the next flag starts at bit 17. The
   // total must agree with the split in lightCounts: 3 + 2 + 3 = 8.
   eight.vertexBits |= 1u << 9 | 8u << 13 | 1u << 11 | 1u << 17 | 2u << 21 | 1u << 19 |
                       1u << 23;
   eight.lightCounts = 0x53;   /* three point, two spot, three directional */
   rows.push_back({"EightLightsLocalViewerVertexMaterial", eight});
   for (uint32_t code = 1; code <= 3; code++) {
      FFPKey k = FullKey();
      k.fogControl = 0x1;
      // Vertex fog keeps its function in bits 5 and 6 of vertexBits, with 1, 2 and 3 for linear,
      // exp and exp2, while fogControl only switches fog on.
      k.vertexBits |= code << 5;
      rows.push_back({code == 1 ? "VertexFogLinear" : code == 2 ? "VertexFogExp"
                                                                 : "VertexFogExp2",
                      k});
   }
   FFPKey pixelFogW = FullKey();
   // Pixel fog keeps its function in fogControl from bit 3 instead: this row gives 0x17, and the
   // one from z, without the 0x2 and 0x4 flags, gives 0x19.
   pixelFogW.fogControl = 0x1 | 0x2 | 0x4 | 2u << 3;
   rows.push_back({"PixelFogFromW", pixelFogW});
   FFPKey pixelFogZ = FullKey();
   pixelFogZ.fogControl = 0x1 | 3u << 3;
   rows.push_back({"PixelFogFromZ", pixelFogZ});
   // The function bits stay zero in both places, so the FOG element is the source of the fog
   // value.
   FFPKey fogElement = KeyWith({Element(POSITION), Element(FOG)});
   fogElement.fogControl = 0x1;
   rows.push_back({"FogFromTheElement", fogElement});
   FFPKey texgen = FullKey();
   texgen.texCoordUse = 0xFF;
   for (uint32_t s = 0; s < 8; s++) {
      /* Modes 0-4 and one above, transforms of 0-4 coordinates, some projected. */
      const uint32_t mode = s % 6;
      const uint32_t flags[5] = {0, 0x2, 0x1, 0x1 | 0x2 | 0x4, 0xF};
      // The coordinate set is s % 4 because FullKey has only sets 0 to 3. The cycles of 4, 5 and 6
      // differ in length, so the eight stages get different mixes: stage 3 is 3 | 7 << 3 | 3 << 7
      // = 0x1BB and stage 4 is 0 | 15 << 3 | 4 << 7 = 0x278.
      texgen.stageCoordSetup[s] = (s % 4) | flags[s % 5] << 3 | mode << 7;
   }
   // 0x2A has bits 1, 3 and 5 set, so projected and unprojected stages alternate up to stage 5.
   StateFFPKey_SetProjectedStages(&texgen, 0x2A);
   texgen.vertexBits |= 1u << 10;
   rows.push_back({"TexgenAndTransformsOnEveryStage", texgen});
   FFPKey texgenNoNormal = KeyWith({Element(POSITION)});
   texgenNoNormal.texCoordUse = 0x0F;
   for (uint32_t s = 0; s < 4; s++) {
      // Runs modes 1 to 4 with position as the only element, so a mode that wants a normal has to
      // be generated without one.
      texgenNoNormal.stageCoordSetup[s] = (s + 1) << 7 | 0x1 << 3;
   }
   rows.push_back({"TexgenWithoutANormal", texgenNoNormal});
   FFPKey sprites = KeyWith({Element(POSITION), Element(PSIZE), Element(TEXCOORD, 0, 2)});
   sprites.drawBits = 0x80;
   sprites.vertexBits |= 1u << 12;
   sprites.texCoordUse = 1;
   rows.push_back({"ScaledPointSpritesWithASizeElement", sprites});
   FFPKey bigPoints = KeyWith({Element(POSITION)});
   // The same draw bit as the sprite row but no PSIZE element, so the size has to come from the
   // state.
   bigPoints.drawBits = 0x80;
   rows.push_back({"LargePointsFromTheState", bigPoints});
   FFPKey clip2 = FullKey();
   // Clip planes occupy bits 1 to 6 of drawBits, so planes 0 and 2 give 0xA. All six, below, give
   // 0x7E and stay clear of the 0x80 used for points.
   clip2.drawBits = 0x5 << 1;
   rows.push_back({"ClipPlanesZeroAndTwo", clip2});
   FFPKey clip6 = FullKey();
   clip6.drawBits = 0x3F << 1;
   clip6.fogControl = 0x1;
   clip6.vertexBits |= 1u << 5;
   rows.push_back({"SixClipPlanesWithFog", clip6});
   FFPKey preT = KeyWith({Element(POSITIONT), Element(COLOR), Element(COLOR, 1),
                          Element(TEXCOORD, 0, 2)});
   preT.texCoordUse = 0x3;
   preT.fogControl = 0x1;
   preT.vertexBits |= 1u << 5 | 1u << 9;
   rows.push_back({"PreTransformedWithFogAndTexCoords", preT});
   // Texture coordinate index 9 lies beyond the eight stages, and PSIZE has index 1, so neither
   // can be taken for an input the fixed-function code uses itself.
   FFPKey passThrough = KeyWith({Element(POSITION), Element(TANGENT), Element(TEXCOORD, 9, 4),
                                 Element(PSIZE, 1)});
   rows.push_back({"ElementsPassedThrough", passThrough});
   FFPKey odd = KeyWith({Element(POSITION), Element(POSITION, 1), Element(POSITIONT, 1),
                         Element(PSIZE, 1), Element(COLOR, 2), Element(NORMAL, 1),
                         Element(FOG, 1)});
   odd.drawBits = 0x80;
   odd.fogControl = 0x1;
   rows.push_back({"SecondIndicesOfConsumedUsagesPassedThrough", odd});
   /* Integer classes 4 (UBYTE4), 2 (SHORT2/4) and 5 (UDEC3) in bits 24-26. */
   FFPKey integers = KeyWith({Element(POSITION) | 2u << 24, Element(BLENDWEIGHT) | 4u << 24,
                              Element(NORMAL) | 5u << 24, Element(TEXCOORD, 0, 0) | 2u << 24,
                              Element(TANGENT) | 4u << 24});
   integers.vertexBits |= 1u << 7 | 1u << 9 | 1u << 13;
   integers.texCoordUse = 1;
   rows.push_back({"IntegerElementsConverted", integers, true});
   return rows;
}

// When ok is true, words belongs to the caller and must go to UrgoProgram_Free; otherwise it stays
// null. text is an independent copy.
struct Program {
   bool ok = false;
   uint32_t *words = nullptr;
   std::string text;
};

// Creates an emit context, lets the builder fill it and finishes it only if the build succeeded.
// The context is destroyed on both paths, and the finished words outlive it.
Program
BuildProgram(const KeyRow &row, bool explicitLayout)
{
   Program p;
   Shim3DCaps caps;
   memset(&caps, 0, sizeof caps);
   caps.explicitVaryingLayout = explicitLayout;
   caps.convertIntegerInputs = row.convertIntegerInputs;
   const FFPKey &key = row.key;
   FFPVertexInputMap map;
   // All ones instead of zero, so an entry the builder leaves alone differs from input 0.
   memset(&map, 0xFF, sizeof map);
   UrgoEmitContext *b = UrgoEmit_Create(URGO_STAGE_VERT);
   p.ok = StateFFPTransTnL_Build(b, &key, &caps, &map);
   if (p.ok) {
      FFPProgram program;
      StateFFPKey_FinishVertexProgram(b, &program, nullptr);
      // Only the words leave this function, so the state references are released here.
      StateRef_Free(&program.stateRefs);
      p.words = program.words;
      char *text = UrgoPrint_ProgramPlain(p.words);
      p.text = text;
      free(text);
   }
   UrgoEmit_Destroy(b);
   return p;
}

// Has to run before GLSLVerdict, which does no setup of its own. One call serves the whole table.
void
SetHost(void)
{
   memset(&glManager, 0, sizeof glManager);
   glManager.glsl400 = true;
   for (KeshGLExtension *e : {&keshExt_GL_ARB_shader_bit_encoding, &keshExt_GL_ARB_gpu_shader5,
                              &keshExt_GL_ARB_shading_language_packing,
                              &keshExt_GL_ARB_shading_language_420pack}) {
      e->present = 1;
   }
   GLShader_InitOpcodeTable();
}

/* glslangValidator's verdict on the whole vertex stage; empty when it accepts it. */
std::string
GLSLVerdict(const uint32_t *words)
{
   GLShader shader;
   memset(&shader, 0, sizeof shader);
   if (!GLShader_TranslateURGO(&shader, URGO_STAGE_VERT, words, nullptr)) {
      GLShader_FreeTranslation(&shader);
      return "the GLSL translation refused the program";
   }
   // Copies the texts while the shader still holds them; a missing part counts as empty, since
   // building a std::string from null is undefined.
   std::string body = std::string(shader.declText ? shader.declText : "") +
                      (shader.bodyText ? shader.bodyText : "");
   GLShader_FreeTranslation(&shader);
   GLShaderStageBuild build;
   memset(&build, 0, sizeof build);
   build.stage = URGO_STAGE_VERT;
   build.shader = &shader;
   char *front = GLShaderURGO_BuildStage(&build);
   std::string text = std::string(front) + body;
   QELMemMgr_Free(QELMemKind_GLTransient, front);
   nvltest::TempDir dir;
   // The .vert extension tells glslangValidator which stage to check.
   std::string path = dir.Join("stage.vert");
   EXPECT_TRUE(nvltest::WriteFile(path, text));
   std::string out;
   int rc = nvltest::RunShell("glslangValidator " + path + " 2>&1", &out);
   return rc == 0 ? std::string() : out + "\n" + text;
}

/* spirv-val's verdict on the Vulkan translation; empty when it passes. */
std::string
SPIRVVerdict(const uint32_t *words)
{
   UrgoScanInfo scan;
   UrgoScanFunctions fn;
   UrgoScanResources res;
   if (!UrgoScan_Program(words, URGO_STAGE_VERT, &scan, &fn, &res)) {
      return "the program does not scan";
   }
   Urgo2SpirvOptions options = {};
   options.maxGeometryOutputVertices = 256;
   Urgo2SpirvKey key = {};
   key.captureUAV = -1;
   Urgo2Spirv_KeyFeedAll(&key);
   Urgo2SpirvBindings bindings = {};
   for (uint32_t i = 0; i < 10; i++) {
      bindings.bases[i] = (uint8_t)(i * 2);
   }
   // Sized for the largest number of state references, so one setting serves every key in the
   // table.
   bindings.internalSizes[URGO2SPIRV_CB_SCRATCH] = STATEREF_MAX_REFS;
   Urgo2SpirvExtraBases extra = {-1, -1, -1};
   UrgoInterface iface = {};
   uint32_t size = 0;
   uint32_t *module = Urgo2Spirv_Translate(1, URGO_STAGE_VERT, words, &scan, &bindings, &key,
                                           &iface, &extra, &options, &size);
   if (module == nullptr) {
      return "the SPIR-V translation refused the program";
   }
   nvltest::TempDir dir;
   std::string path = dir.Join("m.spv");
   // size counts bytes. With the copy taken, the module can be freed before the file is written.
   std::string bytes(reinterpret_cast<const char *>(module), size);
   free(module);
   EXPECT_TRUE(nvltest::WriteFile(path, bytes));
   std::string out;
   if (nvltest::RunShell("spirv-val --target-env vulkan1.1 " + path + " 2>&1", &out) != 0) {
      std::string dis;
      // The disassembly is made only for a rejected module, and its exit status does not matter
      // because the verdict is already known. --raw-id keeps numeric ids, which are easier to
      // match with the ids in the validator's messages.
      nvltest::RunShell("spirv-dis --raw-id " + path + " 2>&1", &dis);
      return out + "\n" + dis;
   }
   return std::string();
}

TEST(GLFFPVertexProgram, KeysGiveValidGLSLAndSPIRV)
{
   const bool haveGLSL = nvltest::HaveProgram("glslangValidator");
   const bool haveSPIRV = nvltest::HaveProgram("spirv-val");
   if (!haveGLSL && !haveSPIRV) {
      GTEST_SKIP() << "neither glslangValidator nor spirv-val is installed";
   }
   SetHost();
   for (const KeyRow &row : Keys()) {
      // Each row is built afresh for each layout, and the trace adds the layout name so that a
      // failure shows which one it was.
      for (bool explicitLayout : {false, true}) {
         SCOPED_TRACE(std::string(row.name) + (explicitLayout ? " explicit" : " packed"));
         Program p = BuildProgram(row, explicitLayout);
         // A failed build ends the whole test, since there are no words to check; a bad verdict
         // below only marks it failed, and the loop goes on.
         ASSERT_TRUE(p.ok);
         if (haveGLSL) {
            EXPECT_EQ(GLSLVerdict(p.words), "") << p.text;
         }
         if (haveSPIRV) {
            EXPECT_EQ(SPIRVVerdict(p.words), "") << p.text;
         }
         // Both verdicts read the same words, so they are released only after the second.
         UrgoProgram_Free(p.words);
      }
   }
}

} // namespace
