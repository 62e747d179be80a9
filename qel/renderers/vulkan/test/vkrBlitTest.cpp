/*
 * Blend states and the planning of quad blits: the guest blend records
 * as the renderer's record, the blit set made on lavapipe, the raster
 * operations, and what each blit decides (formats, layers, quad,
 * program, blend, constants, bindings) before it records anything.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "qel.h"
#include "vkrBlit.h"
#include "vkrCommandEncoder.h"
#include "vkrRenderOpsFixture.h"
#include "vkrSampler.h"
#include "vkrShader.h"
#include "vkrSurface.h"
#include "vkrView.h"

namespace {

/* A guest record: enable, src, dst, op, srcA, dstA, opA, mask. */
Shim3DBlendTarget
Guest(uint8_t enable, uint8_t src, uint8_t dst, uint8_t op, uint8_t srcA, uint8_t dstA,
      uint8_t opA, uint8_t mask)
{
   Shim3DBlendTarget t = {};
   t.blendEnable = enable;
   t.srcBlend = src;
   t.destBlend = dst;
   t.blendOp = op;
   t.srcBlendAlpha = srcA;
   t.destBlendAlpha = dstA;
   t.blendOpAlpha = opA;
   t.renderTargetWriteMask = mask;
   return t;
}

VKRBlendTarget
Vk(uint8_t enable, VkBlendFactor src, VkBlendFactor dst, VkBlendOp op, VkBlendFactor srcA,
   VkBlendFactor dstA, VkBlendOp opA, uint8_t mask)
{
   return { enable, (uint8_t)src, (uint8_t)dst, (uint8_t)op, (uint8_t)srcA, (uint8_t)dstA,
            (uint8_t)opA, mask };
}

constexpr VkBlendFactor ZERO = VK_BLEND_FACTOR_ZERO, ONE = VK_BLEND_FACTOR_ONE;
constexpr VkBlendOp ADD = VK_BLEND_OP_ADD;

struct BlendRow {
   const char *name;
   std::vector<Shim3DBlendTarget> guest;
   uint8_t logicOpEnable, guestLogicOp;
   /* Expected: the header bytes and the targets that are not all zero. */
   uint8_t dstAlphaMask, logicOp, dualSource, logicEnabled, usesConstants;
   std::vector<std::pair<uint32_t, VKRBlendTarget>> targets;
};

TEST(VkBlendState, GuestRecordsBecomeTheRenderersRecord)
{
   const Shim3DBlendTarget over = Guest(1, 5, 6, 1, 2, 6, 1, 0xF);
   const Shim3DBlendTarget dual = Guest(1, 14, 6, 1, 2, 2, 1, 0xF);
   const std::vector<BlendRow> rows = {
      { "blending on with write mask 0 is stored off", { Guest(1, 5, 6, 1, 5, 6, 1, 0) }, 0, 0,
        0, 0, 0, 0, 0, {} },
      { "blending off keeps only the write mask", { Guest(0, 5, 6, 1, 5, 6, 1, 0x1F) }, 0, 0,
        0, 0, 0, 0, 0, { { 0, Vk(0, ZERO, ZERO, ADD, ZERO, ZERO, ADD, 0xF) } } },
      { "source-alpha over, alpha factors in their alpha form", { Guest(1, 5, 6, 1, 3, 10, 1, 0xF) },
        0, 0, 0x1, 0, 0, 0, 0,
        { { 0, Vk(1, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, ADD,
                  VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA, ADD, 0xF) } } },
      { "MIN and MAX store ONE, ONE whatever the factors", { Guest(1, 5, 6, 4, 7, 8, 5, 0xF) }, 0,
        0, 0, 0, 0, 0, 0,
        { { 0, Vk(1, ONE, ONE, VK_BLEND_OP_MIN, ONE, ONE, VK_BLEND_OP_MAX, 0xF) } } },
      { "alpha-only writes keep ZERO, ZERO, ADD for colour", { Guest(1, 5, 6, 3, 9, 2, 2, 0x8) },
        0, 0, 0x1, 0, 0, 0, 0,
        { { 0, Vk(1, ZERO, ZERO, ADD, VK_BLEND_FACTOR_DST_ALPHA, ONE, VK_BLEND_OP_SUBTRACT,
                  0x8) } } },
      { "destination alpha marks its target; saturate becomes ONE for alpha",
        { over, Guest(1, 11, 7, 1, 11, 2, 1, 0xF) }, 0, 0, 0x2, 0, 0, 0, 0,
        { { 0, Vk(1, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, ADD, ONE,
                  VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, ADD, 0xF) },
          { 1, Vk(1, VK_BLEND_FACTOR_SRC_ALPHA_SATURATE, VK_BLEND_FACTOR_DST_ALPHA, ADD, ONE, ONE,
                  ADD, 0xF) } } },
      { "constant factors set the constants flag, colour ones turn alpha for alpha",
        { Guest(1, 12, 13, 1, 12, 19, 1, 0xF) }, 0, 0, 0, 0, 0, 0, 1,
        { { 0, Vk(1, VK_BLEND_FACTOR_CONSTANT_COLOR, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR, ADD,
                  VK_BLEND_FACTOR_CONSTANT_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA, ADD,
                  0xF) } } },
      { "a second source on target 0 is dual-source and leaves the rest zero",
        { dual, over, over }, 0, 0, 0, 0, 1, 0, 0,
        { { 0, Vk(1, VK_BLEND_FACTOR_SRC1_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, ADD, ONE,
                  ONE, ADD, 0xF) } } },
      { "a second source on target 2 zeroes target 2 only", { over, over, dual, over }, 0, 0, 0,
        0, 0, 0, 0,
        { { 0, Vk(1, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, ADD, ONE,
                  VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, ADD, 0xF) },
          { 1, Vk(1, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, ADD, ONE,
                  VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, ADD, 0xF) },
          { 3, Vk(1, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, ADD, ONE,
                  VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, ADD, 0xF) } } },
      { "record 0's logic operation only", { Guest(0, 0, 0, 0, 0, 0, 0, 0xF) }, 1, 10,
        0, VK_LOGIC_OP_XOR, 0, 1, 0, { { 0, Vk(0, ZERO, ZERO, ADD, ZERO, ZERO, ADD, 0xF) } } },
   };
   for (const BlendRow &row : rows) {
      SCOPED_TRACE(row.name);
      std::vector<Shim3DBlendTarget> guest = row.guest;
      guest[0].logicOpEnable = row.logicOpEnable;
      guest[0].logicOp = row.guestLogicOp;
      if (guest.size() > 1) {
         /* Only record 0's logic fields count. */
         guest[1].logicOpEnable = 1;
         guest[1].logicOp = 0;
      }
      VKRBlendState *s = VkrBlend_CreateBlendState(1, 0, guest.data(), (uint32_t)guest.size());
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->alphaToCoverage, 1);
      EXPECT_EQ(s->dstAlphaMask, row.dstAlphaMask);
      EXPECT_EQ(s->logicOp, row.logicOp);
      EXPECT_EQ(s->dualSource, row.dualSource);
      EXPECT_EQ(s->logicOpEnable, row.logicEnabled);
      EXPECT_EQ(s->usesBlendConstants, row.usesConstants);
      VKRBlendTarget want[VKR_MAX_BLEND_TARGETS] = {};
      for (const auto &t : row.targets) {
         want[t.first] = t.second;
      }
      for (uint32_t i = 0; i < VKR_MAX_BLEND_TARGETS; i++) {
         EXPECT_EQ(memcmp(&s->targets[i], &want[i], sizeof want[i]), 0) << "target " << i;
      }
      VkrBlend_DestroyBlendState(s);
   }
}

TEST(VkBlendStateDeathTest, ValuesOutsideTheMapsAreBrokenInvariants)
{
   EXPECT_EQ(VkrBlend_MapFactor(19), VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA);
   EXPECT_EQ(VkrBlend_MapOp(5), VK_BLEND_OP_MAX);
   EXPECT_EQ(VkrBlend_MapLogicOp(15), VK_LOGIC_OP_OR_INVERTED);
   const std::string where = "NOT_REACHED qel/renderers/vulkan/vkrBlend:";
   EXPECT_DEATH(VkrBlend_MapFactor(20), where);
   EXPECT_DEATH(VkrBlend_MapOp(6), where);
   EXPECT_DEATH(VkrBlend_MapLogicOp(16), where);
   Shim3DBlendTarget bad = Guest(1, 2, 2, 9, 2, 2, 1, 0xF);
   EXPECT_DEATH(VkrBlend_CreateBlendState(0, 0, &bad, 1), where);
}

class VkBlitTest : public nvltest::VkRenderOpsTest {
protected:
   VkBlitTest() { powerRenderOps = true; }

   void SetUp() override
   {
      nvltest::VkRenderOpsTest::SetUp();
      if (HasFatalFailure()) {
         return;
      }
      RenderOpsCaps caps = {};
      started = renderOpsState.installed.StartRenderer(&caps);
      ASSERT_TRUE(started) << log->Text();
      dev = vkrGlobals.device;
      set = VkrBlit_GetBlitSet(dev);
      ASSERT_NE(set, nullptr);
   }

   void TearDown() override
   {
      for (uint32_t sid : defined) {
         QELRenderOps_DestroySurface(&renderOpsState.installed, sid);
      }
      if (started) {
         VKRCommandEncoder_Finish(dev->encoder, 0);
      }
      nvltest::VkRenderOpsTest::TearDown();
   }

   RenderOpsImageId Define(uint32_t format, uint32_t dimension, uint32_t w, uint32_t h,
                           uint32_t d = 1, uint32_t mips = 1, uint32_t layers = 1,
                           uint16_t bind = VKR_BIND_SR | VKR_BIND_RT)
   {
      uint32_t sid = QELRenderOps_DefineSurface(&renderOpsState.installed, bind, 0, dimension, 0,
                                                QELTYPE_3D_INTERNAL, format, mips, 1, 0, 0,
                                                (uint64_t)h << 32 | w, d, layers, 0);
      defined.push_back(sid);
      EXPECT_NE(VKR_GetSurface(sid), nullptr) << "format " << format;
      return { sid, 0, 0 };
   }

   VKRDevice *dev = nullptr;
   VKRBlitSet *set = nullptr;
   std::vector<uint32_t> defined;
};

TEST_F(VkBlitTest, TheSetHoldsEveryProgramBlendStateAndSampler)
{
   ASSERT_NE(set->vertexShader, nullptr);
   EXPECT_NE(set->vertexShader->module, (VkShaderModule)VK_NULL_HANDLE);
   for (uint32_t i = 0; i < VKR_BLIT_PS_COUNT; i++) {
      ASSERT_NE(set->fragment[i], nullptr) << "program " << i;
      EXPECT_NE(set->fragment[i]->module, (VkShaderModule)VK_NULL_HANDLE) << "program " << i;
   }
   /* The key changes of the variants. */
   EXPECT_EQ(set->fragment[VKR_BLIT_PS_COPY_2D_YCBCR]->key.ycbcrSlot0, 1u);
   EXPECT_EQ(set->fragment[VKR_BLIT_PS_COPY_2D_ENCODE_SRGB]->key.stageArea.bytes[VKR_KEY_PS_SRGB],
             1);
   EXPECT_TRUE(VKRShaderKey_ViewBit(&set->fragment[VKR_BLIT_PS_COPY_2D_ARRAY]->key,
                                    VKR_VIEWBITS_ARRAYED, 0));
   EXPECT_EQ(set->fragment[VKR_BLIT_PS_COPY_2D]->key.ycbcrSlot0, 0u);
   /* The resolve program waits for the first resolve. */
   EXPECT_EQ(set->fragment[VKR_BLIT_PS_RESOLVE], nullptr);
   VKRShaderVariant *resolve = VkrBlit_GetResolveVariant(set);
   ASSERT_NE(resolve, nullptr);
   EXPECT_TRUE(VKRShaderKey_ViewBit(&resolve->key, VKR_VIEWBITS_MULTISAMPLED, 0));
   EXPECT_EQ(VkrBlit_GetResolveVariant(set), resolve);

   EXPECT_EQ(set->blend[VKR_BLIT_BLEND_COPY]->targets[0].blendEnable, 0);
   EXPECT_EQ(set->blend[VKR_BLIT_BLEND_COPY]->targets[0].colorWriteMask, 0xF);
   const VKRBlendTarget &pre = set->blend[VKR_BLIT_BLEND_PREMULTIPLIED_OVER]->targets[0];
   EXPECT_EQ(pre.dstColorBlendFactor, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA);
   EXPECT_EQ(pre.dstAlphaBlendFactor, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA);
   const VKRBlendState *cao = set->blend[VKR_BLIT_BLEND_CONSTANT_ALPHA_OVER];
   EXPECT_EQ(cao->targets[0].srcColorBlendFactor, VK_BLEND_FACTOR_ONE);
   EXPECT_EQ(cao->targets[0].dstColorBlendFactor, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA);
   EXPECT_EQ(cao->usesBlendConstants, 1);
   /* Every logic operation but COPY, once each. */
   uint32_t seen = 0;
   for (uint32_t i = VKR_BLIT_BLEND_FIRST_LOGIC_OP; i < VKR_BLIT_BLEND_COUNT; i++) {
      ASSERT_EQ(set->blend[i]->logicOpEnable, 1);
      seen |= 1u << set->blend[i]->logicOp;
   }
   EXPECT_EQ(seen, 0xFFFFu & ~(1u << VK_LOGIC_OP_COPY));
   EXPECT_NE(set->pointSampler, nullptr);
   EXPECT_NE(set->linearSampler, nullptr);
   ASSERT_NE(set->layout, nullptr);
}

TEST_F(VkBlitTest, RasterOperationsPickTheirLogicOperation)
{
   struct Row {
      uint32_t opType, rop3;
      int32_t logicOp;   /* -1 copy (blending off), -2 none */
   };
   const Row rows[] = {
      { 0, 0xCC, -2 }, { 1, 0, -1 }, { 2, 0, VK_LOGIC_OP_INVERT }, { 3, 0, VK_LOGIC_OP_AND },
      { 4, 0, VK_LOGIC_OP_OR }, { 5, 0, VK_LOGIC_OP_XOR }, { 6, 0, VK_LOGIC_OP_EQUIVALENT },
      { 8, 0, -2 }, { 0x10001, 0, -1 },
      { 7, 0x00, VK_LOGIC_OP_CLEAR }, { 7, 0x11, VK_LOGIC_OP_NOR },
      { 7, 0x22, VK_LOGIC_OP_AND_INVERTED }, { 7, 0x33, VK_LOGIC_OP_COPY_INVERTED },
      { 7, 0x44, VK_LOGIC_OP_AND_REVERSE }, { 7, 0x55, VK_LOGIC_OP_INVERT },
      { 7, 0x66, VK_LOGIC_OP_XOR }, { 7, 0x77, VK_LOGIC_OP_NAND }, { 7, 0x88, VK_LOGIC_OP_AND },
      { 7, 0x99, VK_LOGIC_OP_EQUIVALENT }, { 7, 0xAA, VK_LOGIC_OP_NO_OP },
      { 7, 0xBB, VK_LOGIC_OP_OR_INVERTED }, { 7, 0xCC, -1 }, { 7, 0xDD, VK_LOGIC_OP_OR_REVERSE },
      { 7, 0xEE, VK_LOGIC_OP_OR }, { 7, 0xFF, VK_LOGIC_OP_SET }, { 7, 0x100CC, -1 },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE("opType " + std::to_string(r.opType) + " rop3 " + std::to_string(r.rop3));
      const VKRBlendState *b = VkrBlit_GetRop3BlendState(set, r.opType, r.rop3);
      if (r.logicOp == -2) {
         EXPECT_EQ(b, nullptr);
      } else if (r.logicOp == -1) {
         EXPECT_EQ(b, set->blend[VKR_BLIT_BLEND_COPY]);
      } else {
         ASSERT_NE(b, nullptr);
         EXPECT_EQ(b->logicOpEnable, 1);
         EXPECT_EQ(b->logicOp, r.logicOp);
      }
   }
   EXPECT_FALSE(log->Has("ROP3 command"));
   /* Codes that read the pattern warn at every call. */
   const std::string warning = "Vulkan Renderer: ROP3 command 0x5a not supported.\n";
   for (int i = 0; i < 3; i++) {
      EXPECT_EQ(VkrBlit_GetRop3BlendState(set, 7, 0x5A), nullptr);
   }
   EXPECT_EQ(log->CountLines(warning), 3u);
   EXPECT_EQ(VkrBlit_GetRop3BlendState(set, 7, 0xF0), nullptr);
   EXPECT_EQ(log->CountLines("Vulkan Renderer: ROP3 command 0xf0 not supported.\n"), 1u);
}

TEST_F(VkBlitTest, ColourKeyEpsilonsByKeyFormat)
{
   struct Row {
      uint32_t format;
      float e[4];
   };
   const float b8 = 1.0f / 512;
   const Row rows[] = {
      { SVGA3D_X8R8G8B8, { b8, b8, b8, b8 } },
      { SVGA3D_A8R8G8B8, { b8, b8, b8, b8 } },
      { SVGA3D_LUMINANCE8, { b8, b8, b8, b8 } },
      { SVGA3D_LUMINANCE8_ALPHA8, { b8, b8, b8, b8 } },
      { SVGA3D_B8G8R8X8_UNORM, { b8, b8, b8, b8 } },
      { SVGA3D_R5G6B5, { 1.0f / 64, 1.0f / 128, 1.0f / 64, 1.0f / 64 } },
      { SVGA3D_X1R5G5B5, { 1.0f / 64, 1.0f / 64, 1.0f / 64, 1.0f / 64 } },
      { SVGA3D_A1R5G5B5, { 1.0f / 64, 1.0f / 64, 1.0f / 64, 1.0f / 4 } },
      { SVGA3D_A4R4G4B4, { 1.0f / 32, 1.0f / 32, 1.0f / 32, 1.0f / 32 } },
   };
   for (const Row &r : rows) {
      float e[4] = { -1, -1, -1, -1 };
      SVGA3dGetEpsilonForFormat(r.format, e);
      for (int c = 0; c < 4; c++) {
         EXPECT_EQ(e[c], r.e[c]) << "format " << r.format << " channel " << c;
      }
   }
   EXPECT_FALSE(log->Has("not handled"));
   float e[4] = { -1, -1, -1, -1 };
   SVGA3dGetEpsilonForFormat(SVGA3D_A8_UNORM, e);
   EXPECT_EQ(e[0] + e[1] + e[2] + e[3], 0.0f);
   EXPECT_EQ(log->CountLines("SVGA3dGetEpsilonForFormat:: Format " +
                             std::to_string(SVGA3D_A8_UNORM) + " not handled. \n"),
             1u);
}

}  // namespace
