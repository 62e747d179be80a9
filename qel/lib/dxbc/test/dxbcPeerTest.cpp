/*
 * Containers against outside readers: the fixture programs of every
 * stage, written through the emitter and the container writer, go through Debian's vkd3d-compiler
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
#include "dxbcFixtures.h"
#include "testSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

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
   const std::vector<nvltest::DxbcFixture> fixtures = nvltest::DxbcFixtures();
   ASSERT_EQ(fixtures.size(), 14u);
   nvltest::TempDir dir;
   for (const nvltest::DxbcFixture &c : fixtures) {
      SCOPED_TRACE(c.name);
      ASSERT_FALSE(c.container.empty());
      std::string in = dir.Join(c.name + ".dxbc");
      std::string out = dir.Join(c.name + ".spv");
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
   Bytes c = nvltest::DxbcFixtureOf(nvltest::kDxbcVertex, 40);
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

TEST(DXBCPeer, RealContainersKeepTheirChecksums)
{
   const std::vector<Bytes> distinct = nvltest::DxbcRealContainers();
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

namespace {

TEST(DXBCGuestForm, ShaderWordsThenTheSignatureTrailer)
{
   Bytes vs = nvltest::DxbcFixtureOf(nvltest::kDxbcVertex, 40);
   uint32_t size = 0;
   const uint8_t *shader = DXBC_FindShaderChunk(vs.data(), (uint32_t)vs.size(), &size);
   ASSERT_NE(shader, nullptr);
   std::vector<uint32_t> expect(size / 4);
   memcpy(expect.data(), shader, size);
   EXPECT_EQ(expect[0], 0x00010040u);
   expect.insert(expect.end(), {0x08A92D12, 1, 1, 0,
                                0, 0, 0xF, 0, 0,     /* GENERIC in v0 */
                                0, 1, 0xF, 0, 0});   /* the position out of o0 */
   EXPECT_EQ(nvltest::DxbcGuestForm(vs), expect);

   /* Patch constants come last; the domain program's factors are 13 and 14. */
   std::vector<uint32_t> ds =
      nvltest::DxbcGuestForm(nvltest::DxbcFixtureOf(nvltest::kDxbcDomain, 50));
   const std::vector<uint32_t> tail = {0x08A92D12, 1, 1, 4,
                                       0, 1, 0xF, 0, 0,   /* only vertex inputs drop it */
                                       0, 1, 0xF, 0, 0,
                                       0, 13, 1, 0, 0,
                                       1, 13, 1, 0, 0,
                                       2, 13, 1, 0, 0,
                                       3, 14, 1, 0, 0};
   ASSERT_GT(ds.size(), tail.size());
   EXPECT_EQ(std::vector<uint32_t>(ds.end() - tail.size(), ds.end()), tail);
   EXPECT_TRUE(nvltest::DxbcGuestForm(Bytes(40, 0)).empty());
}

/*
 * Wine's HLSL compiler made these from our own sources: the checksum it
 * stored is DXBC_Checksum's, the finder reaches the shader chunk past the
 * RDEF chunk (Wine names it SHDR at 5.0 too), the version token is the one
 * asked for, and the outside reader turns each into valid SPIR-V.
 */
TEST(DXBCPeer, HlslCompiledContainersCheckOutAndConvert)
{
   const std::vector<nvltest::DxbcFixture> compiled = nvltest::DxbcCompiledContainers();
   ASSERT_EQ(compiled.size(), 9u);
   const bool peers = HavePeers();
   nvltest::TempDir dir;
   std::set<uint32_t> leftOver;
   for (const nvltest::DxbcFixture &c : compiled) {
      SCOPED_TRACE(c.name);
      const Bytes &b = c.container;
      ASSERT_GE(b.size(), 32u);
      uint8_t sum[16];
      const uint32_t words = (uint32_t)b.size() / 4 - 5;
      DXBC_Checksum(b.data() + 20, words, sum);
      EXPECT_EQ(0, memcmp(sum, b.data() + 4, 16));
      leftOver.insert(words % 16);

      /* "transformVS-vs_4_1": the target's stage letter and version digits. */
      const std::string target = c.name.substr(c.name.find('-') + 1);
      const uint32_t type = target[0] == 'v' ? nvltest::kDxbcVertex : nvltest::kDxbcPixel;
      const uint32_t version = (uint32_t)(target[3] - '0') * 16 + (uint32_t)(target[5] - '0');
      uint32_t size = 0;
      const uint8_t *shader = DXBC_FindShaderChunk(b.data(), (uint32_t)b.size(), &size);
      ASSERT_NE(shader, nullptr);
      const std::string fourcc = AsString(Bytes(shader - 8, shader - 4));
      EXPECT_TRUE(fourcc == "SHDR" || fourcc == "SHEX") << fourcc;
      uint32_t token;
      memcpy(&token, shader, 4);
      EXPECT_EQ(token, type << 16 | version);

      if (!peers) {
         continue;
      }
      const std::string in = dir.Join(c.name + ".dxbc");
      const std::string out = dir.Join(c.name + ".spv");
      ASSERT_TRUE(nvltest::WriteFile(in, AsString(b)));
      std::string log;
      EXPECT_EQ(nvltest::RunShell("vkd3d-compiler -x dxbc-tpf -b spirv-binary -o " + out +
                                     " " + in + " 2>&1",
                                  &log),
                0)
         << log;
      EXPECT_EQ(nvltest::RunShell("spirv-val --target-env vulkan1.1 " + out + " 2>&1", &log), 0)
         << log;
   }
   EXPECT_GE(leftOver.size(), 2u);
}

} // namespace
