/*
 * Shader-model 4/5 to URGO: small guest programs, written with the DXBC
 * emitter, parsed and translated; each printed URGO program is compared
 * whole.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dxbc.h"
#include "qelMemEnvironment.h"
#include "shaderParseSM4.h"
#include "shaderTransSM4.h"
#include "sm4Programs.h"
#include "urgoEmit.h"
#include "urgoPrint.h"

namespace {

using namespace nvltest;

struct Translation {
   bool parsed = false;
   bool ok = false;
   std::string text;
};

Translation
Translate(const Words &words, bool packed = false, bool nativeFrontFace = true)
{
   Translation out;
   std::vector<uint32_t> exact(words);
   SM4Program program;
   out.parsed = ShaderParseSM4_ParseProgram(exact.data(), (uint32_t)exact.size() * 4, &program);
   if (!out.parsed) {
      ShaderParseSM4_FreeProgram(&program);
      return out;
   }
   Shim3DCaps caps;
   memset(&caps, 0, sizeof caps);
   caps.nativeFrontFace = nativeFrontFace;
   caps.packedDeclarations = packed;
   UrgoEmitContext *ctx = UrgoEmit_Create(program.programType);
   if (packed) {
      UrgoEmit_EnablePackedDeclarations(ctx);
   }
   out.ok = ShaderTransSM4_Translate(&program, &caps, ctx);
   if (out.ok) {
      UrgoProgramInfo info;
      UrgoEmit_Finish(ctx, &info, NULL);
      char *text = UrgoPrint_ProgramPlain(info.words);
      out.text = text;
      free(text);
      UrgoProgram_Free(info.words);
      StateRef_Free(&info.stateRefs);
   }
   UrgoEmit_Destroy(ctx);
   ShaderParseSM4_FreeProgram(&program);
   return out;
}

constexpr uint32_t R = SM4_OPERAND_TEMP, V = SM4_OPERAND_INPUT, O = SM4_OPERAND_OUTPUT;
constexpr uint32_t T = SM4_OPERAND_RESOURCE, S = SM4_OPERAND_SAMPLER;
constexpr uint32_t kRet = 62 | 1u << 24;

/* A declaration of a component-less register, raw: opcode, control, type, register. */
Words
DclSlot(uint32_t opcode, uint32_t control, uint32_t type, uint32_t reg,
        std::initializer_list<uint32_t> tail = {})
{
   Words w = SM4Raw(opcode, control, {type << 12 | 1u << 20, reg});
   w.insert(w.end(), tail);
   w[0] = (w[0] & 0x00FFFFFF) | (uint32_t)w.size() << 24;
   return w;
}

/* A declaration of a masked one-dimensional register, raw. */
Words
DclMasked(uint32_t opcode, uint32_t control, uint32_t type, uint32_t reg, uint32_t mask,
          std::initializer_list<uint32_t> tail = {})
{
   Words w = SM4Raw(opcode, control, {2 | mask << 4 | type << 12 | 1u << 20, reg});
   w.insert(w.end(), tail);
   w[0] = (w[0] & 0x00FFFFFF) | (uint32_t)w.size() << 24;
   return w;
}

/* A texture of four float return types. */
Words
DclTexture(uint32_t slot, uint32_t dim)
{
   return DclSlot(88, dim, T, slot, {0x5555});
}

Words
Inst(SM4Instruction inst)
{
   return SM4Emit(inst);
}

TEST(ShaderTransSM4, PixelShaderExample)
{
   Words body = SM4Cat({
      DclTexture(0, 3),
      DclSlot(SM4_OP_DCL_SAMPLER, 0, S, 0),
      DclMasked(SM4_OP_DCL_INPUT_PS, 2, V, 1, 0x3),
      DclMasked(101, 0, O, 0, 0xF),
      SM4Temps(1),
      Inst(DXBC_InstDSSS(SM4_OP_SAMPLE, SM4Dst(R, 0), SM4Src(V, 1, 0, 1, 0, 0), SM4Src(T, 0),
                         SM4Slot(S, 0))),
      Inst(DXBC_InstDS(SM4_OP_MOV, SM4Dst(O, 0), SM4Src(R, 0))),
      {kRet},
   });
   Translation t = Translate(SM4Words(kSM4Pixel, 40, body));
   ASSERT_TRUE(t.parsed);
   ASSERT_TRUE(t.ok);
   EXPECT_EQ(t.text,
             "FRAG\n"
             "DCL IN[1].xy, GENERIC[1], PERSPECTIVE\n"
             "DCL OUT[0], COLOR\n"
             "DCL TEMP[0]\n"
             "DCL SAMP[0]\n"
             "DCL RES[0], TYPED, 2D, FLOAT\n"
             "  0: SAMPLE TEMP[0], IN[1].xyxx, RES[0], SAMP[0]\n"
             "  1: MOV OUT[0], TEMP[0]\n"
             "  2: RET\n"
             "  3: END\n");
}

} // namespace
