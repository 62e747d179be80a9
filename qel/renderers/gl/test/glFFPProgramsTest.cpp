/*
 * glFFPProgramsTest.cpp --
 *
 *    The generated fixed-function pixel and geometry programs, over a table
 *    of keys (every texture-stage operation with bump and premodulate, the
 *    texture kinds, the pixel tail, sprites, point expansion, wraps and
 *    flat shading), become GLSL that glslangValidator accepts and SPIR-V
 *    that spirv-val accepts for Vulkan 1.1.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GLManager.h"
#include "GLShaderURGOCommon.h"
#include "keshGL.h"
#include "logLines.h"
#include "qelMemEnvironment.h"
#include "qelMemMgr.h"
#include "shim3D.h"
#include "stateFFPKey.h"
#include "stateFFPProgram.h"
#include "testSupport.h"
#include "urgo2spirv.h"
#include "urgoEmit.h"
#include "urgoPrint.h"
#include "urgoScan.h"

namespace {

// Turns each row of two tables into an FFPKey, has the fixed-function builder make a pixel or
// geometry program from it, and hands the program words to external validators. CheckBothTargets
// is the meeting point: it sends the same words through the GLSL translation to glslangValidator
// and through the SPIR-V translation to spirv-val, and expects an empty string back from each. The
// GLSL side depends on the global glManager, the extension flags and the opcode table, which have
// to be set before a translation starts. Every program stays alive until both checks are done and
// is then released.
void
SetHost()
{
   memset(&glManager, 0, sizeof glManager);
   glManager.glsl400 = true;
   // The present flags are fields of separate global extension objects, so the memset above does
   // not reach them, and they stay set after a test ends.
   for (KeshGLExtension *e : {&keshExt_GL_ARB_shader_bit_encoding, &keshExt_GL_ARB_gpu_shader5,
                              &keshExt_GL_ARB_texture_query_levels,
                              &keshExt_GL_ARB_texture_query_lod,
                              &keshExt_GL_ARB_shading_language_420pack,
                              &keshExt_GL_ARB_sample_shading}) {
      e->present = 1;
   }
   GLShader_InitOpcodeTable();
}

/* glslangValidator's verdict; empty when it accepts the stage. */
std::string
ValidateGLSL(const uint32_t *words, uint32_t stage)
{
   // Setting the host up on each call means a test needs no preparation of its own before it
   // translates.
   SetHost();
   GLShader shader;
   memset(&shader, 0, sizeof shader);
   if (!GLShader_TranslateURGO(&shader, stage, words, nullptr)) {
      GLShader_FreeTranslation(&shader);
      return "no GLSL translation\n" + nvltest::LogLines::Shared()->Text();
   }
   GLShaderStageBuild build;
   memset(&build, 0, sizeof build);
   build.stage = stage;
   build.shader = &shader;
   char *front = GLShaderURGO_BuildStage(&build);
   // The strings are copied into text while the shader still owns them, so
   // GLShader_FreeTranslation has to come after this line. Declarations go before the body that
   // uses them.
   std::string text = std::string(front) + shader.declText + shader.bodyText;
   // The front text goes back through QELMemMgr_Free under the GLTransient kind, whereas the
   // SPIR-V module and the printed program are released with free().
   QELMemMgr_Free(QELMemKind_GLTransient, front);
   GLShader_FreeTranslation(&shader);

   nvltest::TempDir dir;
   // glslangValidator picks the shader stage from the file extension. Every stage other than
   // URGO_STAGE_GEOM is written as .frag, so a further stage needs its own extension here.
   std::string path = dir.Join(stage == URGO_STAGE_GEOM ? "stage.geom" : "stage.frag");
   EXPECT_TRUE(nvltest::WriteFile(path, text));
   std::string out;
   // 2>&1 brings stderr into out as well, because out is the message the caller gets to see.
   int rc = nvltest::RunShell("glslangValidator " + path + " 2>&1", &out);
   return rc == 0 ? std::string() : out + "\n" + text;
}

/* spirv-val's verdict (Vulkan 1.1); empty when it accepts the module. */
std::string
ValidateSPIRV(const uint32_t *words, uint32_t stage)
{
   UrgoScanInfo scan;
   UrgoScanFunctions fn;
   UrgoScanResources res;
   if (!UrgoScan_Program(words, stage, &scan, &fn, &res)) {
      return "the program does not scan";
   }
   Urgo2SpirvOptions options = {};
   options.maxGeometryOutputVertices = 256;
   Urgo2SpirvKey key = {};
   key.captureUAV = -1;
   Urgo2Spirv_KeyFeedAll(&key);
   Urgo2SpirvBindings bindings = {};
   bindings.internalSizes[URGO2SPIRV_CB_SCRATCH] = 64;   /* the state references */
   for (uint32_t i = 0; i < 10; i++) {
      // A step of two gives the ten entries distinct bases, 0, 2, 4 and so on up to 18.
      bindings.bases[i] = (uint8_t)(i * 2);
   }
   Urgo2SpirvExtraBases extra = {-1, -1, -1};
   UrgoInterface iface = {};
   uint32_t size = 0;
   uint32_t *module = Urgo2Spirv_Translate(1, stage, words, &scan, &bindings, &key, &iface,
                                           &extra, &options, &size);
   if (module == nullptr) {
      return "no SPIR-V translation\n" + nvltest::LogLines::Shared()->Text();
   }
   nvltest::TempDir dir;
   std::string path = dir.Join("module.spv");
   // size is a byte count, not a count of 32-bit words: it is used directly as the length of the
   // char string. The file is written before the module is freed.
   EXPECT_TRUE(nvltest::WriteFile(path, std::string((const char *)module, size)));
   free(module);
   std::string out;
   int rc = nvltest::RunShell("spirv-val --target-env vulkan1.1 " + path + " 2>&1", &out);
   return rc == 0 ? std::string() : out;
}

std::string
Printed(const uint32_t *words)
{
   // The printer hands over a heap string that the caller must free, so it is copied into s first.
   char *text = UrgoPrint_ProgramPlain(words);
   std::string s = text;
   free(text);
   return s;
}

// Runs each half only if the caller wants it and its tool is installed; with one tool missing, the
// other half still runs. Both checks are EXPECTs, so a rejected program does not stop the rows
// after it.
void
CheckBothTargets(const UrgoProgramInfo &info, uint32_t stage, bool checkGLSL = true,
                 bool checkSPIRV = true)
{
   bool glsl = checkGLSL && nvltest::HaveProgram("glslangValidator");
   bool spirv = checkSPIRV && nvltest::HaveProgram("spirv-val");
   if (glsl) {
      // gtest evaluates the streamed part only when the comparison fails, so passing programs are
      // never printed.
      EXPECT_EQ(ValidateGLSL(info.words, stage), "") << Printed(info.words);
   }
   if (spirv) {
      EXPECT_EQ(ValidateSPIRV(info.words, stage), "") << Printed(info.words);
   }
}

/* SVGA3D_TA_ sources. */
enum { TFACTOR = 1, PREVIOUS = 2, DIFFUSE = 3, TEXTURE = 4, SPECULAR = 5, CONSTANT = 6 };

// Packs one stage into 64 bits: colour operation from bit 0, its arguments from bits 5, 11 and 17,
// alpha operation from bit 23, its arguments from bits 32, 38 and 44. Operation 2 on TEXTURE with
// alpha operation 2 on DIFFUSE, both as the second argument, gives 2 | 4 << 11 | 2 << 23 | 3 << 38
// = 0xC001002002. Nothing is masked, so an operation must stay below 32 and an argument below 64,
// or it spills into its neighbour.
void
SetStage(FFPKey *key, uint32_t stage, uint32_t colorOp, uint32_t c0, uint32_t c1, uint32_t c2,
         uint32_t alphaOp, uint32_t a0, uint32_t a1, uint32_t a2)
{
   // The casts come before the shifts because shifting a 32-bit value by 32 or more is undefined.
   uint64_t r = (uint64_t)colorOp | (uint64_t)c0 << 5 | (uint64_t)c1 << 11 |
                (uint64_t)c2 << 17 | (uint64_t)alphaOp << 23 | (uint64_t)a0 << 32 |
                (uint64_t)a1 << 38 | (uint64_t)a2 << 44;
   memcpy(key->stageOps[stage], &r, sizeof r);
}

// The starting key for every pixel row: all zero except for the shader id and operation 1 with
// zero arguments in each of the eight stages. A row therefore writes only the stages and fields it
// is about.
FFPKey
PixelKey()
{
   FFPKey key;
   memset(&key, 0, sizeof key);
   key.pixelShaderId = 0xFFFFFFFF;
   for (uint32_t s = 0; s < 8; s++) {
      SetStage(&key, s, 1, 0, 0, 0, 1, 0, 0, 0);
   }
   return key;
}

// setup edits a fresh PixelKey, so rows cannot affect one another. explicitLayout is not part of
// the key; it goes into the caps given to the builder.
struct PixelRow {
   std::string name;
   std::function<void(FFPKey *)> setup;
   bool explicitLayout;
};

// Gives 33 rows: one for each operation from 1 to 26, then seven that combine features. The
// operation lambda captures op by value because it runs in the test, long after the loop has
// ended.
std::vector<PixelRow>
PixelRows()
{
   std::vector<PixelRow> rows;
   for (uint32_t op = 1; op <= 26; op++) {
      /* Each operation on colour and alpha, fed by a texture, with a second stage after it. */
      rows.push_back({"operation " + std::to_string(op), [op](FFPKey *k) {
                         StateFFPKey_SetSamplerKind(k, 0, 1);
                         StateFFPKey_SetSamplerKind(k, 1, 1);
                         // 0x10 and 0x20 are added above the source numbers 1 to 6. The results,
                         // 0x13 and 0x24, still fit the six bits SetStage leaves for an argument.
                         SetStage(k, 0, op, TFACTOR, TEXTURE, DIFFUSE | 0x10, op, CONSTANT,
                                  TEXTURE | 0x20, SPECULAR);
                         // The second stage reads PREVIOUS in both colour and alpha, so the result
                         // of the operation under test is used by a later stage.
                         SetStage(k, 1, 4, 0, TEXTURE, PREVIOUS, 10, 0, PREVIOUS, TEXTURE);
                      }, false});
   }
   rows.push_back({"projected bump into a projected stage", [](FFPKey *k) {
                      StateFFPKey_SetSamplerKind(k, 0, 1);
                      StateFFPKey_SetSamplerKind(k, 1, 1);
                      StateFFPKey_SetProjectedStages(k, 3);
                      SetStage(k, 0, 14, 0, TEXTURE, 0, 2, 0, DIFFUSE, 0);
                      SetStage(k, 1, 2, 0, TEXTURE, 0, 2, 0, TEXTURE, 0);
                   }, false});
   rows.push_back({"luminance bump", [](FFPKey *k) {
                      StateFFPKey_SetSamplerKind(k, 0, 1);
                      StateFFPKey_SetSamplerKind(k, 1, 1);
                      SetStage(k, 0, 24, 0, TEXTURE, 0, 2, 0, DIFFUSE, 0);
                      SetStage(k, 1, 4, 0, TEXTURE, DIFFUSE, 2, 0, TEXTURE, 0);
                   }, false});
   rows.push_back({"premodulate into a texture-less stage", [](FFPKey *k) {
                      StateFFPKey_SetSamplerKind(k, 1, 1);
                      SetStage(k, 0, 19, 0, DIFFUSE, 0, 19, 0, TFACTOR, 0);
                      // Stage 1 has a sampler kind but reads only PREVIOUS, so no argument of this
                      // row refers to a texture.
                      SetStage(k, 1, 2, 0, PREVIOUS, 0, 2, 0, PREVIOUS, 0);
                   }, false});
   rows.push_back({"volume, cube and depth textures", [](FFPKey *k) {
                      StateFFPKey_SetSamplerKind(k, 0, 2);
                      StateFFPKey_SetSamplerKind(k, 1, 3);
                      StateFFPKey_SetSamplerKind(k, 2, 4);
                      SetStage(k, 0, 2, 0, TEXTURE, 0, 2, 0, TEXTURE, 0);
                      SetStage(k, 1, 5, 0, TEXTURE, PREVIOUS, 2, 0, PREVIOUS, 0);
                      SetStage(k, 2, 4, 0, TEXTURE, PREVIOUS, 2, 0, PREVIOUS, 0);
                   }, false});
   rows.push_back({"colour key, alpha test, fog from w, specular and sRGB", [](FFPKey *k) {
                      StateFFPKey_SetSamplerKind(k, 0, 1);
                      k->samplers[0].colorKeyEnable = 1;
                      k->samplers[0].surfaceFormat = 3;
                      k->alphaFunc = 4;
                      k->srgbWrite = 1;
                      // The three low flags plus 1 in the field that starts at bit 3 make 0xF.
                      k->fogControl = 0x1 | 0x2 | 0x4 | (1 << 3);
                      SetStage(k, 0, 4, 0, TEXTURE, DIFFUSE, 2, 0, TEXTURE, 0);
                   }, false});
   rows.push_back({"vertex fog and flat shading", [](FFPKey *k) {
                      k->flatShade = 1;
                      k->fogControl = 0x1;
                      k->alphaFunc = 1;
                      SetStage(k, 0, 5, 0, DIFFUSE, SPECULAR, 2, 0, DIFFUSE, 0);
                   }, false});
   rows.push_back({"explicit varying layout", [](FFPKey *k) {
                      // The one pixel row that fills ps2Layout, and also the one that sets
                      // explicitLayout; the two belong together.
                      k->ps2Layout[0] = 1;
                      k->ps2Layout[1] = 255;
                      k->ps2Layout[2] = 4;
                      k->ps2Layout[3] = 255;
                      k->fogControl = 0x3;
                      StateFFPKey_SetSamplerKind(k, 0, 1);
                      StateFFPKey_SetSamplerKind(k, 1, 1);
                      SetStage(k, 0, 4, 0, TEXTURE, SPECULAR, 2, 0, DIFFUSE, 0);
                      SetStage(k, 1, 4, 0, TEXTURE, PREVIOUS, 2, 0, PREVIOUS, 0);
                   }, true});
   return rows;
}

TEST(GLFFPPrograms, PixelProgramsTranslateForBothTargets)
{
   if (!nvltest::HaveProgram("glslangValidator") && !nvltest::HaveProgram("spirv-val")) {
      GTEST_SKIP() << "neither glslangValidator nor spirv-val is installed";
   }
   for (const PixelRow &r : PixelRows()) {
      SCOPED_TRACE(r.name);
      FFPKey key = PixelKey();
      r.setup(&key);
      Shim3DCaps caps = {};
      caps.explicitVaryingLayout = r.explicitLayout;
      FFPProgram program;
      // 200 is a plain byte offset into the key, which the compiler will not adjust if the layout
      // of FFPKey changes. The ASSERT ends the whole test on a failed build, so no unbuilt program
      // is checked or freed.
      ASSERT_TRUE(StateFFPKey_BuildPixelProgram(&key, (const uint8_t *)&key + 200, 0, nullptr,
                                                &program, &caps));
      CheckBothTargets(program, URGO_STAGE_FRAG);
      StateFFPKey_FreePixelProgram(&program);
   }
}

// In geometryBits the low values 1, 2 and 3 select points, lines and triangles, 0x4 asks for
// sprites, 0x8 for expanded points or lines, and a register number starts at bit 4: 1 | 0x4 | 6 <<
// 4 is 0x65. pointSize and colours choose which outputs the preceding vertex stage is said to
// write.
struct GeometryRow {
   const char *name;
   uint32_t geometryBits;
   uint32_t wrap0;
   bool explicitLayout;
   bool pointSize;
   bool colours;
};

/* Every geometry program, flat-shaded triangle colours included, goes to both targets. */
TEST(GLFFPPrograms, GeometryProgramsTranslateForBothTargets)
{
   if (!nvltest::HaveProgram("glslangValidator") && !nvltest::HaveProgram("spirv-val")) {
      GTEST_SKIP() << "neither glslangValidator nor spirv-val is installed";
   }
   const GeometryRow rows[] = {
      {"point-list pass-through", 1, 0, false, false, true},
      {"expanded points", 1 | 0x8, 0, false, false, true},
      {"sprites with a point size", 1 | 0x4, 0, false, true, true},
      {"sprites at the key's register", 1 | 0x4 | (6 << 4), 0, true, false, true},
      {"wrapped lines", 2, 0x31, false, false, true},
      {"expanded lines with a point size", 2 | 0x8, 0, false, true, true},
      {"triangles drawn as sprites", 3 | 0x4, 0, false, true, false},
      {"triangles drawn as points", 3 | 0x8, 0, false, false, false},
      {"wrapped triangles", 3, 0xF3, false, false, false},
      {"wrapped triangles drawn as points, explicit layout", 3 | 0x8, 0x3, true, true, false},
   };
   for (const GeometryRow &r : rows) {
      SCOPED_TRACE(r.name);
      FFPKey key;
      memset(&key, 0, sizeof key);
      key.geometryBits = (uint16_t)r.geometryBits;
      key.wrap[0] = r.wrap0;
      const uint8_t entries[5][4] = {
         {0, URGO_SEM_POSITION, 0, 0xF}, {1, URGO_SEM_GENERIC, 1, 0xF},
         {2, URGO_SEM_COLOR, 0, 0xF},    {3, URGO_SEM_COLOR, 1, 0xF},
         {4, URGO_SEM_PSIZE, 0, 0x1},
      };
      UrgoEmitOutputList outs;
      memset(&outs, 0, sizeof outs);
      for (uint32_t i = 0; i < 5; i++) {
         bool colour = entries[i][1] == URGO_SEM_COLOR;
         // Kept entries are packed without gaps but retain their own first byte: with a point size
         // and no colours, PSIZE lands in slot 2 and still starts with 4. Position and the generic
         // output are never dropped, so the generic one is always slot 1, which the wrap case
         // below relies on.
         if ((colour && !r.colours) || (entries[i][1] == URGO_SEM_PSIZE && !r.pointSize)) {
            continue;
         }
         memcpy(outs.entries[outs.count++], entries[i], 4);
      }
      /* A wrap on GENERIC 0 needs a vertex program that writes it. */
      if (r.wrap0 != 0) {
         outs.entries[1][2] = 0;
      }
      Shim3DCaps caps = {};
      caps.explicitVaryingLayout = r.explicitLayout;
      FFPProgram program;
      // As with the pixel programs, 184 is a raw byte offset that has to follow the layout of
      // FFPKey. outs must be complete by now, because the builder takes it as the description of
      // the incoming vertices.
      ASSERT_TRUE(StateFFPKey_BuildGeometryProgram(&key, (const uint8_t *)&key + 184, &caps,
                                                   &program, &outs));
      CheckBothTargets(program, URGO_STAGE_GEOM, true, true);
      StateFFPKey_FreeGeometryProgram(&program);
   }
}

} // namespace
