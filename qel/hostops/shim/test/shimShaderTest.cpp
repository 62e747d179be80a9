/* Guest shader definition and the legacy clear over the recording backend. */
#include <math.h>
#include <string.h>

#include <memory>
#include <set>

#include "dxbcFixtures.h"
#include "qelMemMgr.h"
#include "shaderParseSM4.h"
#include "shimFixture.h"
#include "spirvParse.h"
#include "spirvTestModule.h"

using namespace nvltest;

namespace {

class ShimShaderTest : public ShimFixture {
protected:
   static std::vector<uint32_t> Guest(uint32_t programType, uint32_t version)
   {
      return DxbcGuestForm(DxbcFixtureOf(programType, version));
   }

   // The words come by value because the shim takes a writable pointer; the caller's vector stays
   // as it was and can be used again. UINT32_MAX stands for the whole vector, which leaves 0 free
   // as a real byte count.
   static int32_t Define(std::vector<uint32_t> words, uint32_t bytes = UINT32_MAX)
   {
      return Shim3D_DefineShader(0, bytes == UINT32_MAX ? (uint32_t)words.size() * 4 : bytes,
                                 words.data());
   }

   /* The stage the parser gives a guest program. */
   static uint32_t StageOf(std::vector<uint32_t> words)
   {
      SM4Program program;
      bool ok = ShaderParseSM4_ParseProgram(words.data(), (uint32_t)words.size() * 4, &program);
      // The stage is read out before the program is freed, and the free runs whether or not
      // parsing succeeded. UINT32_MAX marks a failed parse.
      uint32_t stage = ok ? program.programType : UINT32_MAX;
      ShaderParseSM4_FreeProgram(&program);
      return stage;
   }
};

/* The module without its OpExtInstImport of "NVL.001". */
std::vector<uint32_t>
WithoutPrivateImport(const std::vector<uint32_t> &words, bool *found)
{
   // The five header words are copied without a check, so the module must hold at least five; the
   // caller asserts more than that first.
   std::vector<uint32_t> out(words.begin(), words.begin() + 5);
   *found = false;
   for (size_t i = 5; i < words.size();) {
      // An instruction's first word holds its length in words in the high half and its opcode in
      // the low half. An import of "NVL.001" takes 4 words: this one, the result id, and two for
      // seven characters and the terminator.
      uint32_t count = words[i] >> 16;
      // A zero length would keep the loop on the same word for good, and an overlong one would
      // read past the end. Either gives an empty module, which the caller sees as a failed
      // validation.
      if (count == 0 || i + count > words.size()) {
         return {};
      }
      // The name starts after the result id, at i + 2. The limit keeps the comparison inside the
      // instruction: for a count of 4 it is 8 bytes, which takes in the terminator.
      bool drop = (words[i] & 0xFFFF) == SpvOpExtInstImport && count >= 3 &&
                  strncmp(reinterpret_cast<const char *>(&words[i + 2]), "NVL.001",
                          4 * (count - 2)) == 0;
      *found |= drop;
      if (!drop) {
         out.insert(out.end(), words.begin() + (long)i, words.begin() + (long)(i + count));
      }
      i += count;
   }
   return out;
}

TEST_F(ShimShaderTest, EveryStageGetsAnIdAndOneUrgoDefinition)
{
   Start();
   std::set<int32_t> ids;
   for (const DxbcFixture &f : DxbcFixtures()) {
      SCOPED_TRACE(f.name);
      std::vector<uint32_t> guest = DxbcGuestForm(f.container);
      ASSERT_FALSE(guest.empty());
      // Clearing for each fixture makes calls[0] below belong to this definition.
      ShimRecorder_ClearCalls();
      int32_t id = Define(guest);
      ASSERT_GE(id, 0);
      EXPECT_TRUE(ids.insert(id).second);
      EXPECT_TRUE(ShimShaderIdAllocated(id));
      // Comparing the whole list demands a single call through slot 19 and nothing beside it. It
      // is an assertion because calls[0] is indexed next.
      ASSERT_EQ(ShimRecorder_Slots(), std::vector<uint32_t>{19});
      EXPECT_EQ(ShimRec().calls[0].arg[0], StageOf(guest));
      EXPECT_EQ(ShimRec().calls[0].arg[1], (uint64_t)id);
   }
}

TEST_F(ShimShaderTest, CorruptedBytecodeGivesMinusOneAndTakesNoId)
{
   Start();
   const std::vector<uint32_t> good = Guest(kDxbcPixel, 40);
   ASSERT_FALSE(good.empty());
   int32_t first = Define(good);
   ASSERT_GE(first, 0);
   // A case may alter the words, the byte count or both. The lambdas capture nothing, so they
   // convert to plain function pointers.
   struct Case {
      const char *name;
      void (*corrupt)(std::vector<uint32_t> &words, uint32_t &bytes);
   } cases[] = {
      {"no bytes", [](std::vector<uint32_t> &, uint32_t &b) { b = 0; }},
      {"only the version token", [](std::vector<uint32_t> &, uint32_t &b) { b = 4; }},
      {"unknown program type", [](std::vector<uint32_t> &w, uint32_t &) { w[0] = (w[0] & 0xFFFF) | 9u << 16; }},
      {"length beyond the bytes", [](std::vector<uint32_t> &w, uint32_t &) { w[1] = 0x10000; }},
      {"length below its header", [](std::vector<uint32_t> &w, uint32_t &) { w[1] = 1; }},
      {"garbage after the header",
       [](std::vector<uint32_t> &w, uint32_t &) {
          // Starting at 2 leaves the version and length tokens intact, so the rejection has to
          // come from the instruction stream.
          for (size_t i = 2; i < w.size(); i++) {
             w[i] = 0xFFFFFFFFu;
          }
       }},
   };
   ShimRecorder_ClearCalls();
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<uint32_t> words = good;
      uint32_t bytes = (uint32_t)words.size() * 4;
      c.corrupt(words, bytes);
      EXPECT_EQ(Define(words, bytes), -1);
   }
   // The recorder was cleared after the good definition, so one check after the loop covers every
   // corrupted case.
   EXPECT_TRUE(ShimRecorder_Slots().empty());
   // Looks at the 15 ids after the first, more than there are cases, so an id leaked by each
   // failure would still show.
   for (int32_t id = first + 1; id < first + 16; id++) {
      EXPECT_FALSE(ShimShaderIdAllocated(id)) << id;
   }
   /* The next good shader takes the id right after the first. */
   EXPECT_EQ(Define(good), first + 1);
}

class ShimShaderSpirvTest : public ShimShaderTest {
protected:
   // The capability has to be set before Start. The recorder is cleared afterwards so that the
   // slot lists in the tests hold only what their own definitions caused.
   void SetUp() override
   {
      ShimShaderTest::SetUp();
      Shim3DCaps caps{};
      caps.wantsSPIRV = 1;
      Start(caps);
      ShimRecorder_ClearCalls();
   }
};

TEST_F(ShimShaderSpirvTest, PixelShaderWithoutBuiltinsGoesToTheBackendAsSpirv)
{
   // A baseline rather than zero, so memory of this kind that is already live does not matter.
   uint64_t emitBefore = QELMemMgr_GetActiveBytes(QELMemKind_Shim3DEmit);
   int32_t id = Define(Guest(kDxbcPixel, 40));
   ASSERT_GE(id, 0);
   ASSERT_EQ(ShimRecorder_Slots(), std::vector<uint32_t>{20});
   EXPECT_EQ(ShimRec().calls[0].arg[0], (uint64_t)URGO_STAGE_FRAG);
   EXPECT_EQ(ShimRec().calls[0].arg[1], (uint64_t)id);
   /* The record and its map are gone again; the module words are checked by ASan. */
   EXPECT_EQ(QELMemMgr_GetActiveBytes(QELMemKind_Shim3DEmit), emitBefore);

   ASSERT_EQ(ShimRec().modules.size(), 1u);
   const std::vector<uint32_t> &module = ShimRec().modules[0];
   ASSERT_GT(module.size(), 5u);
   // The recorded module is const, so the parser works on a copy. The allocation has exactly the
   // module's size, so a read past the last word leaves the block.
   std::unique_ptr<uint32_t[]> copy(new uint32_t[module.size()]);
   memcpy(copy.get(), module.data(), 4 * module.size());
   SPIRVParsedModule parsed;
   memset(&parsed, 0, sizeof parsed);
   EXPECT_TRUE(SPIRVParse_Module(&parsed, copy.get(), (uint32_t)module.size()));
   SPIRVParse_Free(&parsed);

   bool imported = false;
   // The validator does not know the private instruction set, so its import is removed first. An
   // instruction still using that import's id would then refer to an undefined id and fail
   // validation.
   std::vector<uint32_t> plain = WithoutPrivateImport(module, &imported);
   EXPECT_TRUE(imported);
   EXPECT_TRUE(spirvtest::PassesSpirvVal(plain));
}

// The definition still succeeds and yields an id, but the backend hears nothing: neither the
// SPIR-V slot 20 nor slot 19 is called.
TEST_F(ShimShaderSpirvTest, VertexShaderWritingAPositionGivesNoModule)
{
   int32_t id = Define(Guest(kDxbcVertex, 40));
   EXPECT_GE(id, 0);
   EXPECT_TRUE(ShimRecorder_Slots().empty());
   EXPECT_TRUE(ShimRec().modules.empty());
}

/* The sRGB transfer function, written out here independently of the program's own. */
float
Encode(float v)
{
   // Linear up to 0.0031308 and a power curve above it. For example 0x80 / 255 = 0.502 encodes to
   // about 0.737, far outside the 1e-5 tolerance used below.
   return v <= 0.0031308f ? 12.92f * v : 1.055f * powf(v, 1.0f / 2.4f) - 0.055f;
}

TEST_F(ShimShaderTest, LegacyClearEncodesOnlyAColourClearUnderSrgbWrites)
{
   Start();
   int32_t cid = Shim3D_DefineContext(false);
   ASSERT_GE(cid, 0);
   // The state starts zeroed, but in SVGA3D the invalid id is all ones and 0 is an ordinary id.
   // Shaders, targets and texture stages are therefore unbound explicitly.
   std::unique_ptr<FFPLegacyState> legacy(new FFPLegacyState());
   legacy->vertexShader.id = legacy->pixelShader.id = 0xFFFFFFFF;
   legacy->depthTarget.sid = legacy->colorTarget0.sid = 0xFFFFFFFF;
   for (auto &stage : legacy->textureStages) {
      stage[SVGA3D_TS_BIND_TEXTURE] = 0xFFFFFFFF;
   }
   FFPLegacyDirty dirty{};
   const uint32_t argb = 0x40C08020u;   /* a 0.25, r 0.75, g 0.5, b 0.125 */
   // The packed word has alpha in its top byte, while the recorded colour is in r, g, b, a order.
   // Dividing by 255 makes 0xC0 about 0.753, so the fractions noted above are rounded.
   const float raw[4] = {0xC0 / 255.0f, 0x80 / 255.0f, 0x20 / 255.0f, 0x40 / 255.0f};
   // Bit 0 of the flags is colour, bit 1 depth and bit 2 stencil. Encoding is expected only where
   // bit 0 and sRGB writes are both set.
   struct Case {
      const char *name;
      uint32_t flags;
      bool srgbWrites;
      bool encoded;
   } cases[] = {
      {"colour with sRGB writes", 0x1, true, true},
      {"colour, depth and stencil with sRGB writes", 0x7, true, true},
      {"depth only with sRGB writes", 0x2, true, false},
      {"depth and stencil with sRGB writes", 0x6, true, false},
      {"colour without sRGB writes", 0x1, false, false},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Context(cid)->key.srgbWrite = c.srgbWrites;
      // These lists are emptied for each case so that index 0 is this clear's colour and flags.
      ShimRec().colors.clear();
      ShimRec().clearFlags.clear();
      ShimRecorder_ClearCalls();
      Shim3D_Clear((uint32_t)cid, legacy.get(), &dirty, c.flags, argb, 1.0f, 0, 0, nullptr);
      // Only slot 12 is counted, so other backend calls made on the way to the clear are allowed.
      ASSERT_EQ(ShimRecorder_Count(12), 1u);
      ASSERT_EQ(ShimRec().colors.size(), 1u);
      EXPECT_EQ(ShimRec().clearFlags[0], c.flags);
      const auto &got = ShimRec().colors[0];
      for (int i = 0; i < 3; i++) {
         EXPECT_NEAR(got[i], c.encoded ? Encode(raw[i]) : raw[i], 1e-5f) << i;
      }
      EXPECT_FLOAT_EQ(got[3], raw[3]);   /* alpha is never encoded */
   }
}

}  // namespace
