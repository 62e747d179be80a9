/*
 * Fuzz target for the URGO-to-GLSL translator. The input drives a
 * generator of programs in the builder's own terms: the first byte picks
 * the stage and the host quirks, then each group of bytes picks a
 * declaration, an immediate or an instruction (any of the 171 opcodes,
 * with operands of every register file, modifiers, masks, relative
 * indices, labels and flow tokens in any order) written as URGO text, so
 * the text reader and the builder keep every program within their
 * limits. Each program is scanned, translated and assembled into a
 * whole stage, with a stream-output declaration taken from the last bytes
 * and a host of few texture units, bindless or not; the same bytes are
 * also handed over as raw program words. Properties: no crash, no Panic,
 * a translation always yields both texts, and a blanked shader has both
 * empty.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "GLContext.h"
#include "GLManager.h"
#include "GLShaderURGOCommon.h"
#include "fuzzSupport.h"
#include "qelMemMgr.h"
#include "urgoText.h"
#include "urgoValidate.h"

namespace {

const char *const kStages[6] = {"VERT", "FRAG", "GEOM", "HULL", "DOMA", "COMP"};

/* Operand texts: every file the translator names, plain and relative. */
const char *const kOperands[] = {
   "TEMP[0]", "TEMP[1].x", "TEMP[2].yz", "TEMP[3]", "IN[0]", "IN[1].xy", "OUT[0]", "OUT[1].w",
   "CONST[0]", "CONST[7]", "CONST[TEMP[0].x+1]", "IMM[0]", "IMM[1].x", "IMM[2]",
   "CB[0][3]", "CB[1][TEMP[1].y+2]", "TEMPX[0][1]", "TEMPX[0][TEMP[2].z]", "CONSTINT[0]",
   "CONSTBOOL[0].x", "CONSTSCRATCH[1]", "PRIMID[0]", "OUTDEPTH[0]", "IN[1][0]",
   "IN[TEMP[0].x][1]", "OUTPUT_CONTROL_POINT[0][1]", "INPUT_PATCH_CONSTANT[31]",
   "INPUT_PATCH_CONSTANT[2]", "INPUT_DOMAIN_POINT[0]", "INPUT_THREAD_ID[0]",
   "INPUT_CONTROL_POINT[1][0]", "SAMP[0]", "RES[0]", "UAV[0]", "NULL[0]", "IMMX[0][TEMP[0].x]",
   "-TEMP[1]", "-|TEMP[2]|", "|IN[0]|.wzyx", "-IMM[0]", "-CONSTBOOL[0]", "TEMP[0].xxxx",
   "STREAM[0]", "STREAM[1]", "THREAD_GROUP_SHARED_MEMORY[0]",
};

const char *const kDeclarations[] = {
   "DCL TEMP[0..3]", "DCL TEMPX[0][0..3]", "DCL CONST[0..5]", "DCL CB[0][0..3]",
   "DCL CB[1][0..7]", "DCL IN[0], POSITION", "DCL IN[1].xy, GENERIC[0]", "DCL OUT[0], POSITION",
   "DCL OUT[1], CLIP_DISTANCE", "DCL OUT[2], FINAL_TRI_INSIDE_TESSFACTOR",
   "DCL CONSTINT[0]", "DCL CONSTBOOL[0]", "DCL CONSTSCRATCH[0..1]", "DCL PRIMID[0]",
   "DCL OUTDEPTH[0]", "DCL INPUT_DOMAIN_POINT[0]", "DCL INPUT_THREAD_ID[0]",
   "DCL IN[][3][0], POSITION", "DCL RES[0], TYPED, 2D, FLOAT", "DCL RES[1], RAW",
   "DCL UAV[0], RAW", "DCL SAMP[0]", "PROPERTY GS_INPUT_PRIMITIVE TRIANGLE",
   "PROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_0", "PROPERTY GS_MAX_OUTPUT_VERTICES 3",
   "PROPERTY HS_FORK_INSTANCE_COUNT 2", "PROPERTY THREAD_GROUP_COUNT 2, 2, 1",
   "PROPERTY OUTPUT_CONTROL_POINT_COUNT 3", "SECTION HS_DECLS", "SECTION HS_CONTROL_POINT_PHASE",
   "SECTION HS_FORK_PHASE", "SECTION HS_JOIN_PHASE", "IMM FLT32 {1, 0.5, 2, 3}",
   "IMM INT32 {-1, 2, 3, 4}", "IMM UINT32 {4294967295, 0, 1, 2}", "IMM BOOL {true, false, false, false}",
   "IMM ARRAY32 { {1, 2, 3, 4} {5, 6, 7, 8} }", "IMM DOUBLE {1.5, -2}",
   "DCL THREAD_GROUP_SHARED_MEMORY[0], 64",
   "PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_1", "DCL OUT[3], COLOR[0]", "DCL OUT[4], LAYER",
};

const char *const kSuffixes[4] = {"", "_SAT", "_NZ", "_Z"};

template <size_t N>
const char *
Pick(const char *const (&table)[N], uint8_t byte)
{
   return table[byte % N];
}

std::string
Generate(const uint8_t *data, size_t size, uint32_t *stage)
{
   *stage = data[0] % 6;
   std::string text = kStages[*stage];
   text += "\n";
   uint32_t inst = 0;
   size_t i = 1;
   while (i < size) {
      uint8_t what = data[i++];
      if ((what & 3) == 0) {
         text += Pick(kDeclarations, (uint8_t)(what >> 2));
         text += "\n";
         continue;
      }
      uint32_t opcode = (uint32_t)what % URGO_OP_COUNT;
      if (i < size && (what & 1) != 0) {
         opcode = ((uint32_t)what << 8 | data[i++]) % URGO_OP_COUNT;
      }
      const UrgoOpcodeInfo *info = UrgoOpcode_Info(opcode);
      uint32_t ndst = info->operands & 7, nsrc = (info->operands >> 3) & 7;
      uint8_t suffix = i < size ? data[i++] : 0;
      text += std::to_string(inst++) + ": " + info->name + kSuffixes[suffix & 3];
      for (uint32_t d = 0; d < ndst + nsrc; d++) {
         uint8_t b = i < size ? data[i++] : 0;
         text += d == 0 ? " " : ", ";
         text += Pick(kOperands, b);
      }
      if ((suffix & 0x1C) == 0x04) {
         text += ", 2D";
      }
      if (opcode == URGO_OP_CAL || opcode == URGO_OP_CALLC) {
         text += " :" + std::to_string((suffix >> 5) % (inst + 2));
      }
      text += "\n";
   }
   return text;
}

/*
 * A stream-output declaration from the last bytes (any stream, register
 * and mask, so that captures of every output kind on every stream are
 * assembled), or none for short inputs.
 */
GLStreamOut *
StreamOutFrom(const uint8_t *data, size_t size)
{
   if (size < 8) {
      return nullptr;
   }
   const uint8_t *t = data + size - 7;
   GLStreamOutElement elements[3];
   memset(elements, 0, sizeof elements);
   uint32_t n = 1 + t[0] % 3;
   for (uint32_t i = 0; i < n; i++) {
      elements[i].outputSlot = t[1 + 2 * i] & 3;
      elements[i].registerIndex = (t[1 + 2 * i] >> 2) % 8;
      elements[i].componentMask = t[2 + 2 * i] & 0xF;
      elements[i].stream = (t[2 + 2 * i] >> 4) & 3;
   }
   const uint32_t strides[4] = {16, 16, 16, 16};
   return GLStreamOut_Define(n, 4, (t[0] >> 4) & 7, strides, elements);
}

void
Check(const uint32_t *words, uint32_t stage, GLStreamOut *so)
{
   GLShader shader;
   memset(&shader, 0, sizeof shader);
   /* Flow tokens in any order break the URGO rules: the translator must survive them all the same. */
   UrgoValidate_Hold();
   const bool translated = GLShader_TranslateURGO(&shader, stage, words, nullptr);
   UrgoValidate_Release();
   if (translated) {
      if (shader.declText == nullptr || shader.bodyText == nullptr) {
         nvlfuzz::Fail("translation without its texts");
      }
      if (shader.blanked && (shader.declText[0] != '\0' || shader.bodyText[0] != '\0')) {
         nvlfuzz::Fail("blanked shader with text");
      }
   }
   /* The stage text around it is built from what the translation recorded. */
   if (shader.declText != nullptr && stage <= URGO_STAGE_COMP) {
      GLShaderStageBuild build;
      memset(&build, 0, sizeof build);
      build.stage = stage;
      build.shader = &shader;
      build.programUAVMask = shader.scan.referencedUAVs;
      build.streamOut = so;
      char *front = GLShaderURGO_BuildStage(&build);
      if (front == nullptr) {
         nvlfuzz::Fail("no stage text");
      }
      QELMemMgr_Free(QELMemKind_GLTransient, front);
   }
   GLShader_FreeTranslation(&shader);
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static bool init = [] {
      QELMemMgr_Init();
      return true;
   }();
   (void)init;
   if (size == 0) {
      return 0;
   }
   memset(&glManager, 0, sizeof glManager);
   glManager.glsl400 = (data[0] >> 3) & 1;
   glManager.quirks.uintBitwiseIssue = (data[0] >> 4) & 1;
   glManager.quirks.buggyGLSLMix = (data[0] >> 5) & 1;
   glManager.quirks.blankDeepNesting = (data[0] >> 6) & 1;
   glManager.constantBufferBoundsChecks = (data[0] >> 7) & 1;
   /* Few texture units (none: any sampler may be past them), with bindless textures or not. */
   int32_t units = data[size - 1] % 4;
   glManager.maxVertexTextureUnits = glManager.maxFragmentTextureUnits = units;
   glManager.maxGeometryTextureUnits = glManager.maxTessControlTextureUnits = units;
   glManager.maxTessEvalTextureUnits = glManager.maxComputeTextureUnits = units;
   keshExt_GL_ARB_bindless_texture.present = (data[size - 1] >> 2) & 1;
   GLShader_InitOpcodeTable();

   uint32_t stage;
   std::string text = Generate(data, size, &stage);
   uint32_t *words = UrgoText_Parse(text.c_str(), nullptr, nullptr);
   GLStreamOut *so = StreamOutFrom(data, size);
   if (words != nullptr) {
      Check(words, stage, so);
      UrgoProgram_Free(words);
   }

   /* The same bytes as program words, lengths clamped to what is there. */
   std::vector<uint32_t> raw((size + 3) / 4 < 2 ? 2 : (size + 3) / 4, 0);
   memcpy(raw.data(), data, size);
   uint32_t n = (uint32_t)raw.size();
   uint32_t header = raw[0] & 0xFF;
   if (header >= 2) {
      header = header > n ? n : header;
      uint32_t body = raw[0] >> 8;
      body = body > n - header ? n - header : body;
      raw[0] = header | body << 8;
   }
   Check(raw.data(), raw[1] & 0xF, so);
   if (so != nullptr) {
      GLStreamOut_Release(so);
   }
   return 0;
}
