/*
 * Containers against outside readers: small programs written through the
 * emitter and the container writer go through Debian's vkd3d-compiler
 * (DXBC in, SPIR-V out) and spirv-val; a changed checksum byte is refused.
 * Real compiler-built containers embedded in vkd3d-demos' programs carry
 * checksums that DXBC_Checksum reproduces. Tests skip where a peer is not
 * installed.
 */
#include <stdint.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dxbc.h"
#include "testSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kPixel = 0, kVertex = 1;
constexpr uint32_t kFloat = 3;   /* signature component type of 32-bit floats */

SM4Operand
Reg(uint32_t type, uint32_t number, uint32_t mask)
{
   return DXBC_OperandMask(DXBC_OperandIndex0Imm(DXBC_Operand(type), number), mask);
}

SM4Operand
Src(uint32_t type, uint32_t number)
{
   return DXBC_OperandSwizzle(DXBC_OperandIndex0Imm(DXBC_Operand(type), number), 0, 1, 2, 3);
}

Bytes
Finish(DXBCWriter *w, const DXBCSignatureSet &set, uint32_t version)
{
   Bytes out(DXBC_MaxSerializedSize(w));
   uint32_t size = DXBC_Serialize(w, nullptr, &set, version, out.data(), out.size());
   DXBC_FreeWriter(w);
   out.resize(size);
   return out;
}

/* v0 passed to the position output. */
Bytes
PassThroughVS(uint32_t version)
{
   DXBCWriter w;
   DXBC_InitWriter(&w);
   DXBC_SetProgramType(&w, kVertex);
   SM4Instruction in = DXBC_InstD(95 /* dcl_input */, Reg(SM4_OPERAND_INPUT, 0, 0xF));
   DXBC_EmitInstruction(&w, 0, &in);
   SM4Instruction out = DXBC_InstD(SM4_OP_DCL_OUTPUT_SIV, Reg(SM4_OPERAND_OUTPUT, 0, 0xF));
   DXBC_InstSetSystemValue(&out, 1);
   DXBC_EmitInstruction(&w, 0, &out);
   SM4Instruction temps = DXBC_Inst(SM4_OP_DCL_TEMPS);
   DXBC_InstSetControl(&temps, 1);
   DXBC_EmitInstruction(&w, 0, &temps);
   SM4Instruction add = DXBC_InstDSS(0 /* add */, Reg(SM4_OPERAND_TEMP, 0, 0xF),
                                     Src(SM4_OPERAND_INPUT, 0),
                                     DXBC_ImmFloat4(0.5f, 0.0f, 0.0f, 0.0f));
   DXBC_EmitInstruction(&w, 1, &add);
   SM4Instruction mov = DXBC_InstDS(SM4_OP_MOV, Reg(SM4_OPERAND_OUTPUT, 0, 0xF),
                                    Src(SM4_OPERAND_TEMP, 0));
   DXBC_EmitInstruction(&w, 1, &mov);
   SM4Instruction ret = DXBC_Inst(62 /* ret */);
   DXBC_EmitInstruction(&w, 1, &ret);

   static DXBCSignatureSet set;
   memset(&set, 0, sizeof set);
   set.inputCount = 1;
   set.inputs[0] = {kFloat, 0, 0xF, 4 /* GENERIC */};
   set.outputCount = 1;
   set.outputs[0] = {kFloat, 0, 0xF, 0 /* POSITION */};
   return Finish(&w, set, version);
}

/* A constant colour, saturated. */
Bytes
ConstantPS(uint32_t version)
{
   DXBCWriter w;
   DXBC_InitWriter(&w);
   DXBC_SetProgramType(&w, kPixel);
   SM4Instruction out = DXBC_InstD(101 /* dcl_output */, Reg(SM4_OPERAND_OUTPUT, 0, 0xF));
   DXBC_EmitInstruction(&w, 0, &out);
   SM4Instruction mov = DXBC_InstDS(SM4_OP_MOV, Reg(SM4_OPERAND_OUTPUT, 0, 0xF),
                                    DXBC_ImmFloat4(1.0f, 0.25f, 0.0f, 2.0f));
   DXBC_InstSetSaturate(&mov, 1);
   DXBC_EmitInstruction(&w, 1, &mov);
   SM4Instruction ret = DXBC_Inst(62 /* ret */);
   DXBC_EmitInstruction(&w, 1, &ret);

   static DXBCSignatureSet set;
   memset(&set, 0, sizeof set);
   set.outputCount = 1;
   set.outputs[0] = {kFloat, 0, 0xF, 1 /* COLOR: SV_Target */};
   return Finish(&w, set, version);
}

bool
HavePeers()
{
   return nvltest::HaveProgram("vkd3d-compiler") && nvltest::HaveProgram("spirv-val");
}

std::string
AsString(const Bytes &b)
{
   return std::string(b.begin(), b.end());
}

TEST(DXBCPeer, CompilerTakesOurContainers)
{
   if (!HavePeers()) {
      GTEST_SKIP() << "vkd3d-compiler or spirv-val not installed";
   }
   struct Case {
      const char *name;
      Bytes container;
   };
   const Case cases[] = {
      {"vs_4_0", PassThroughVS(40)}, {"vs_4_1", PassThroughVS(41)},
      {"vs_5_0", PassThroughVS(50)}, {"ps_4_0", ConstantPS(40)},
      {"ps_4_1", ConstantPS(41)},    {"ps_5_0", ConstantPS(50)},
   };
   nvltest::TempDir dir;
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_FALSE(c.container.empty());
      std::string in = dir.Join(std::string(c.name) + ".dxbc");
      std::string out = dir.Join(std::string(c.name) + ".spv");
      ASSERT_TRUE(nvltest::WriteFile(in, AsString(c.container)));
      std::string log;
      EXPECT_EQ(nvltest::RunShell("vkd3d-compiler -x dxbc-tpf -b spirv-binary -o " + out +
                                     " " + in + " 2>&1",
                                  &log),
                0)
         << log;
      EXPECT_EQ(nvltest::RunShell("spirv-val --target-env vulkan1.1 " + out + " 2>&1", &log), 0)
         << log;
   }
}

TEST(DXBCPeer, CompilerRefusesAChangedChecksum)
{
   if (!HavePeers()) {
      GTEST_SKIP() << "vkd3d-compiler not installed";
   }
   Bytes c = PassThroughVS(40);
   c[9] ^= 0x01;
   nvltest::TempDir dir;
   ASSERT_TRUE(nvltest::WriteFile(dir.Join("bad.dxbc"), AsString(c)));
   std::string log;
   EXPECT_NE(nvltest::RunShell("vkd3d-compiler -x dxbc-tpf -b spirv-binary -o " +
                                  dir.Join("bad.spv") + " " + dir.Join("bad.dxbc") + " 2>&1",
                               &log),
             0);
   EXPECT_NE(log.find("Invalid DXBC checksum"), std::string::npos) << log;
}

/* Containers embedded in a program: "DXBC", then 1 at +20 and the size at +24. */
std::vector<Bytes>
EmbeddedContainers(const std::string &path)
{
   std::string file = nvltest::ReadFile(path);
   std::vector<Bytes> out;
   for (size_t at = file.find("DXBC"); at != std::string::npos; at = file.find("DXBC", at + 1)) {
      if (at + 32 > file.size()) {
         break;
      }
      uint32_t one, size;
      memcpy(&one, file.data() + at + 20, 4);
      memcpy(&size, file.data() + at + 24, 4);
      if (one == 1 && size >= 32 && size % 4 == 0 && at + size <= file.size()) {
         out.emplace_back(file.begin() + at, file.begin() + at + size);
      }
   }
   return out;
}

TEST(DXBCPeer, RealContainersKeepTheirChecksums)
{
   std::set<Bytes> distinct;
   for (const char *program : {"/usr/bin/vkd3d-gears", "/usr/bin/vkd3d-triangle"}) {
      for (Bytes &c : EmbeddedContainers(program)) {
         distinct.insert(std::move(c));
      }
   }
   if (distinct.empty()) {
      GTEST_SKIP() << "vkd3d-demos not installed";
   }
   EXPECT_EQ(distinct.size(), 4u);
   std::set<uint32_t> leftOver;
   for (const Bytes &c : distinct) {
      uint8_t sum[16];
      uint32_t words = (uint32_t)c.size() / 4 - 5;
      DXBC_Checksum(c.data() + 20, words, sum);
      EXPECT_EQ(0, memcmp(sum, c.data() + 4, 16));
      leftOver.insert(words % 16);
      uint32_t size = 0;
      const uint8_t *shader = DXBC_FindShaderChunk(c.data(), (uint32_t)c.size(), &size);
      ASSERT_NE(shader, nullptr);
      EXPECT_EQ(0, memcmp(shader - 8, "SHEX", 4));
      uint32_t version;
      memcpy(&version, shader, 4);
      EXPECT_EQ(version & 0xFF, 0x50u);
   }
   EXPECT_GE(leftOver.size(), 2u);
}

} // namespace
