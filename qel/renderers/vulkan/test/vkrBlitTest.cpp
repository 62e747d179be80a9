/*
 * Blend states and the planning of quad blits: the guest blend records
 * as the renderer's record, the blit set made on lavapipe, the raster
 * operations, and what each blit decides (formats, layers, quad,
 * program, blend, constants, bindings) before it records anything.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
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
   // The logic operation fields are not parameters and stay zero; the table test sets them
   // afterwards on its own copy of the records.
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

// The expected counterpart of Guest, with Vulkan enums in place of guest numbers. The initialiser
// is positional, so the order here must follow the members of VKRBlendTarget.
VKRBlendTarget
Vk(uint8_t enable, VkBlendFactor src, VkBlendFactor dst, VkBlendOp op, VkBlendFactor srcA,
   VkBlendFactor dstA, VkBlendOp opA, uint8_t mask)
{
   return { enable, (uint8_t)src, (uint8_t)dst, (uint8_t)op, (uint8_t)srcA, (uint8_t)dstA,
            (uint8_t)opA, mask };
}

// ZERO and ADD both have the value 0 in Vulkan, so a target that is off and has write mask 0 is
// the same as an all-zero record.
constexpr VkBlendFactor ZERO = VK_BLEND_FACTOR_ZERO, ONE = VK_BLEND_FACTOR_ONE;
constexpr VkBlendOp ADD = VK_BLEND_OP_ADD;

// One list of guest records and the state expected from it. The logic operation inputs stand apart
// because they are written into record 0 at run time.
struct BlendRow {
   const char *name;
   std::vector<Shim3DBlendTarget> guest;
   uint8_t logicOpEnable, guestLogicOp;
   /* Expected: the header bytes and the targets that are not all zero. */
   uint8_t dstAlphaMask, logicOp, dualSource, logicEnabled, usesConstants;
   // Pairs of target index and contents; a target that is not listed must come out as zero bytes.
   std::vector<std::pair<uint32_t, VKRBlendTarget>> targets;
};

TEST(VkBlendState, GuestRecordsBecomeTheRenderersRecord)
{
   // Used by several rows: "over" is plain source-alpha blending, and "dual" differs in reading
   // the second source colour, factor 14, which is allowed on target 0 alone.
   const Shim3DBlendTarget over = Guest(1, 5, 6, 1, 2, 6, 1, 0xF);
   const Shim3DBlendTarget dual = Guest(1, 14, 6, 1, 2, 2, 1, 0xF);
   // The header values follow from what is stored, not from what the guest wrote. The MIN and MAX
   // row names destination alpha in 7 and 8, but ONE is stored in their place and its mask stays
   // 0. In the row with destination alpha on target 1 the mask is 0x2, one bit per target. Colour
   // factors in an alpha slot turn into their alpha form: 3 becomes SRC_ALPHA and 10 becomes
   // ONE_MINUS_DST_ALPHA.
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
      // Works on the copy because the table is const and shared by the loop.
      guest[0].logicOpEnable = row.logicOpEnable;
      guest[0].logicOp = row.guestLogicOp;
      if (guest.size() > 1) {
         /* Only record 0's logic fields count. */
         guest[1].logicOpEnable = 1;
         guest[1].logicOp = 0;
      }
      // The first argument must come back as alphaToCoverage.
      VKRBlendState *s = VkrBlend_CreateBlendState(1, 0, guest.data(), (uint32_t)guest.size());
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->alphaToCoverage, 1);
      EXPECT_EQ(s->dstAlphaMask, row.dstAlphaMask);
      EXPECT_EQ(s->logicOp, row.logicOp);
      EXPECT_EQ(s->dualSource, row.dualSource);
      EXPECT_EQ(s->logicOpEnable, row.logicEnabled);
      EXPECT_EQ(s->usesBlendConstants, row.usesConstants);
      // Starts from zero so that targets past the end of the guest list are checked as well: a row
      // with one record still compares every slot.
      VKRBlendTarget want[VKR_MAX_BLEND_TARGETS] = {};
      for (const auto &t : row.targets) {
         want[t.first] = t.second;
      }
      for (uint32_t i = 0; i < VKR_MAX_BLEND_TARGETS; i++) {
         // Comparing bytes covers the whole record, so a member added to the target is checked
         // without a change here.
         EXPECT_EQ(memcmp(&s->targets[i], &want[i], sizeof want[i]), 0) << "target " << i;
      }
      VkrBlend_DestroyBlendState(s);
   }
}

// googletest runs suites whose name ends in DeathTest before the others. The values 19, 5 and 15
// are the last ones their maps accept, and the next number up must end the process.
TEST(VkBlendStateDeathTest, ValuesOutsideTheMapsAreBrokenInvariants)
{
   EXPECT_EQ(VkrBlend_MapFactor(19), VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA);
   EXPECT_EQ(VkrBlend_MapOp(5), VK_BLEND_OP_MAX);
   EXPECT_EQ(VkrBlend_MapLogicOp(15), VK_LOGIC_OP_OR_INVERTED);
   const std::string where = "NOT_REACHED qel/renderers/vulkan/vkrBlend:";
   EXPECT_DEATH(VkrBlend_MapFactor(20), where);
   EXPECT_DEATH(VkrBlend_MapOp(6), where);
   EXPECT_DEATH(VkrBlend_MapLogicOp(16), where);
   // Operation 9 has no mapping. Blending is on and the write mask is not zero, so creating the
   // state really has to translate it.
   Shim3DBlendTarget bad = Guest(1, 2, 2, 9, 2, 2, 1, 0xF);
   EXPECT_DEATH(VkrBlend_CreateBlendState(0, 0, &bad, 1), where);
}

// Runs against a started renderer and the blit set of its device. Tests make surfaces through
// Define, which remembers them for TearDown, and most then look at a plan without drawing it.
class VkBlitTest : public nvltest::VkRenderOpsTest {
protected:
   // Set in the constructor because the SetUp of the base class runs before anything this class
   // could do in its own.
   VkBlitTest() { powerRenderOps = true; }

   void SetUp() override
   {
      nvltest::VkRenderOpsTest::SetUp();
      // A fatal failure in the base SetUp returns from that function alone, so without this check
      // the lines below would go on with a half-made fixture.
      if (HasFatalFailure()) {
         return;
      }
      RenderOpsCaps caps = {};
      // Stored before it is asserted, so TearDown knows whether there is an encoder to finish.
      started = renderOpsState.installed.StartRenderer(&caps);
      ASSERT_TRUE(started) << log->Text();
      dev = vkrGlobals.device;
      set = VKRDevice_GetBlitSet(dev);
      ASSERT_NE(set, nullptr);
   }

   // The order matters: surfaces go while the renderer still runs, then the encoder is finished,
   // and the base class takes down the rest last. If the start failed, dev is still null and must
   // not be followed.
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
      // Width and height share one 64-bit argument with the height in the upper half: 64 x 32 is
      // passed as 0x2000000040.
      uint32_t sid = QELRenderOps_DefineSurface(&renderOpsState.installed, bind, 0, dimension, 0,
                                                QELTYPE_3D_INTERNAL, format, mips, 1, 0, 0,
                                                (uint64_t)h << 32 | w, d, layers, 0);
      defined.push_back(sid);
      // Not an ASSERT, because those need a function returning void. The id is returned either
      // way, with face and mip 0.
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
   // The resolve program is still null further down, so its index has to lie outside the range of
   // this loop.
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
   // The plain copy is the control: its key must lack the conversion bit that the YCbCr variant
   // has.
   EXPECT_EQ(set->fragment[VKR_BLIT_PS_COPY_2D]->key.ycbcrSlot0, 0u);
   /* The resolve program waits for the first resolve. */
   EXPECT_EQ(set->fragment[VKR_BLIT_PS_RESOLVE], nullptr);
   VKRShaderVariant *resolve = VkrBlit_GetResolveVariant(set);
   ASSERT_NE(resolve, nullptr);
   EXPECT_TRUE(VKRShaderKey_ViewBit(&resolve->key, VKR_VIEWBITS_MULTISAMPLED, 0));
   // A second request returns the same variant, so it is made once and then kept in the set.
   EXPECT_EQ(VkrBlit_GetResolveVariant(set), resolve);

   EXPECT_EQ(set->blend[VKR_BLIT_BLEND_COPY]->targets[0].blendEnable, 0);
   EXPECT_EQ(set->blend[VKR_BLIT_BLEND_COPY]->targets[0].colorWriteMask, 0xF);
   // The source colour already carries its alpha, so both colour and alpha weigh the destination
   // by one minus source alpha.
   const VKRBlendTarget &pre = set->blend[VKR_BLIT_BLEND_PREMULTIPLIED_OVER]->targets[0];
   EXPECT_EQ(pre.dstColorBlendFactor, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA);
   EXPECT_EQ(pre.dstAlphaBlendFactor, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA);
   // Computes source + destination * (1 - constant alpha). The source is not scaled by the blend,
   // so a blit with constant alpha needs a program that scales it.
   const VKRBlendState *cao = set->blend[VKR_BLIT_BLEND_CONSTANT_ALPHA_OVER];
   EXPECT_EQ(cao->targets[0].srcColorBlendFactor, VK_BLEND_FACTOR_ONE);
   EXPECT_EQ(cao->targets[0].dstColorBlendFactor, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA);
   EXPECT_EQ(cao->usesBlendConstants, 1);
   /* Every logic operation but COPY, once each. */
   uint32_t seen = 0;
   // Collects one bit for each of the sixteen logic operations. COPY has bit 3, so 0xFFF7 is
   // expected; it has no state here because a plain copy uses the state with blending off.
   for (uint32_t i = VKR_BLIT_BLEND_FIRST_LOGIC_OP; i < VKR_BLIT_BLEND_COUNT; i++) {
      ASSERT_EQ(set->blend[i]->logicOpEnable, 1);
      seen |= 1u << set->blend[i]->logicOp;
   }
   EXPECT_EQ(seen, 0xFFFFu & ~(1u << VK_LOGIC_OP_COPY));
   EXPECT_NE(set->pointSampler, nullptr);
   EXPECT_NE(set->linearSampler, nullptr);
   ASSERT_NE(set->layout, nullptr);
}

// Looks up the blend state for an operation type and, for type 7, a ternary raster code.
TEST_F(VkBlitTest, RasterOperationsPickTheirLogicOperation)
{
   struct Row {
      uint32_t opType, rop3;
      int32_t logicOp;   /* -1 copy (blending off), -2 none */
   };
   // A ternary code that does not read the pattern has two equal hex digits, which gives the
   // sixteen codes from 0x00 to 0xFF listed for type 7. High bits are ignored in both inputs: type
   // 0x10001 acts as 1 and code 0x100CC as 0xCC. For type 0 the code is not looked at, so 0xCC
   // gives no state there.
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
   // Types 0 and 8 found no state above and still logged nothing; the warning belongs to type 7
   // with an unsupported code.
   EXPECT_FALSE(log->Has("ROP3 command"));
   /* Codes that read the pattern warn at every call. */
   const std::string warning = "Vulkan Renderer: ROP3 command 0x5a not supported.\n";
   // The digits of 0x5A differ, so it depends on the pattern. Three calls must leave three lines,
   // which shows that the warning is not limited to the first use.
   for (int i = 0; i < 3; i++) {
      EXPECT_EQ(VkrBlit_GetRop3BlendState(set, 7, 0x5A), nullptr);
   }
   EXPECT_EQ(log->CountLines(warning), 3u);
   EXPECT_EQ(VkrBlit_GetRop3BlendState(set, 7, 0xF0), nullptr);
   EXPECT_EQ(log->CountLines("Vulkan Renderer: ROP3 command 0xf0 not supported.\n"), 1u);
}

// The tolerance of a channel with n bits is 1 / 2^(n+1): 8 bits give 1/512, 6 give 1/128, 5 give
// 1/64, 4 give 1/32 and the one alpha bit of A1R5G5B5 gives 1/4. Alpha that the format lacks gets
// a value too, such as 1/64 for R5G6B5.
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
      // Filled with -1, which is no valid tolerance, so a channel that is left unwritten shows up.
      float e[4] = { -1, -1, -1, -1 };
      SVGA3dGetEpsilonForFormat(r.format, e);
      for (int c = 0; c < 4; c++) {
         // Exact comparison is fine because these powers of two have no rounding error in a float.
         EXPECT_EQ(e[c], r.e[c]) << "format " << r.format << " channel " << c;
      }
   }
   EXPECT_FALSE(log->Has("not handled"));
   float e[4] = { -1, -1, -1, -1 };
   SVGA3dGetEpsilonForFormat(SVGA3D_A8_UNORM, e);
   // The four channels start at -1 and would sum to -4, so the function must have written to them
   // before it reported the format. Colour keying relies on this outcome to refuse such a key.
   EXPECT_EQ(e[0] + e[1] + e[2] + e[3], 0.0f);
   EXPECT_EQ(log->CountLines("SVGA3dGetEpsilonForFormat:: Format " +
                             std::to_string(SVGA3D_A8_UNORM) + " not handled. \n"),
             1u);
}


/* The texture coordinate 0 of vertex v (0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right). */
const float *
Tex0(const VKRBlitPlan &p, int v)
{
   // Each vertex takes three entries: position, texture coordinate 0 and texture coordinate 1.
   // Vertex 3 therefore has its coordinate 0 at index 10.
   return p.vertices[v * 3 + 1];
}

// The inputs of one blit and the plan it must lead to. The table is positional, so a new member
// needs a value in every row.
struct PlanRow {
   const char *name;
   uint32_t srcFormat, srcDimension, srcDepth, srcLayers;
   VKRBlitArgs args;
   /* Expected. */
   uint32_t program, viewFormat, viewDimension, sourceLayer, sampler;
   // Third texture coordinate: the depth for a 3D source, the layer for an array source, otherwise
   // 0.
   float t;
   int32_t blend;   /* an index into the set's states */
   // The alpha of the blend constants, which the plan sets even when the chosen state does not use
   // them.
   float blendAlpha;
   uint32_t constants;
   float c0;        /* c[0][0] */
   uint32_t targetOptions;
};

// The boxes are fixed: 16 x 8 texels at (4, 8) go to 32 x 16 at the origin, so source and
// destination differ in size and place. What the value means depends on the mode: an alpha from 0
// to 255 in mode 1, a colour key in mode 3.
VKRBlitArgs
Args(uint32_t mode, uint32_t flags, uint32_t viewFormat, uint32_t value, uint32_t opType,
     uint32_t rop3, uint32_t srcZ = 0, uint32_t face = 0)
{
   VKRBlitArgs a = {};
   a.mode = mode;
   a.flags = flags;
   a.viewFormat = viewFormat;
   a.value = value;
   a.opType = opType;
   a.rop3 = rop3;
   a.srcBox = { 4, 8, srcZ, 16, 8, 1 };
   a.dstBox = { 0, 0, 0, 32, 16, 1 };
   a.src.face = face;
   return a;
}

TEST_F(VkBlitTest, BlitsPlanTheirFormatsLayersProgramBlendAndBindings)
{
   const uint32_t A8 = SVGA3D_A8R8G8B8;
   const int COPY = VKR_BLIT_BLEND_COPY, CAO = VKR_BLIT_BLEND_CONSTANT_ALPHA_OVER,
             PRE = VKR_BLIT_BLEND_PREMULTIPLIED_OVER;
   const uint32_t POINT = VKR_BLIT_SAMPLER_POINT, LINEAR = VKR_BLIT_SAMPLER_LINEAR;
   // Value 51 becomes 51 / 255 = 0.2, both as blend alpha and as scale. Key 0x80336699 has red
   // 0x33, which lands in c[0][0]. A pattern code finds no logic state and falls back to
   // constant-alpha blending with alpha 0, which is source + destination * 1. A 3D source of depth
   // 1 must give t 0, not the middle of its slice.
   const std::vector<PlanRow> rows = {
      { "bit blit 0xCC copies with blending off", A8, 2, 1, 1, Args(0, 0, 0, 0, 7, 0xCC),
        VKR_BLIT_PS_COPY_2D, A8, 2, 0, POINT, 0, COPY, 0, 0, 0, 0 },
      { "bit blit of a pattern code adds the source", A8, 2, 1, 1, Args(0, 0, 0, 0, 7, 0x5A),
        VKR_BLIT_PS_COPY_2D, A8, 2, 0, POINT, 0, CAO, 0, 0, 0, 0 },
      { "a D16 source is sampled as R16 whatever the view format", SVGA3D_Z_D16, 2, 1, 1,
        Args(2, 0, SVGA3D_R32_FLOAT, 255, 1, 0), VKR_BLIT_PS_COPY_2D, SVGA3D_R16_UNORM, 2, 0,
        POINT, 0, COPY, 1, 0, 0, 0 },
      { "a D32 source is sampled as R32_FLOAT", SVGA3D_D32_FLOAT, 2, 1, 1,
        Args(2, 0, SVGA3D_R16_UNORM, 255, 1, 0), VKR_BLIT_PS_COPY_2D, SVGA3D_R32_FLOAT, 2, 0,
        POINT, 0, COPY, 1, 0, 0, 0 },
      { "a shader copy takes the view format, linear and sRGB requests", A8, 2, 1, 1,
        Args(2, 3, SVGA3D_R8G8B8A8_UNORM, 255, 1, 0), VKR_BLIT_PS_COPY_2D,
        SVGA3D_R8G8B8A8_UNORM, 2, 0, LINEAR, 0, COPY, 1, 0, 0, 1 },
      { "shader copy flag 4 is the mode-1 program", A8, 2, 1, 1, Args(2, 4, 0, 255, 1, 0),
        VKR_BLIT_PS_COPY_2D_MODE1, A8, 2, 0, POINT, 0, COPY, 1, 0, 0, 0 },
      { "a 3D source of depth 1 has t 0", A8, 3, 1, 1, Args(0, 0, 0, 0, 1, 0),
        VKR_BLIT_PS_COPY_3D, A8, 3, 0, POINT, 0, COPY, 0, 0, 0, 0 },
      { "a 3D source of depth 5 at z 2 has t 0.5", A8, 3, 5, 1, Args(0, 0, 0, 0, 1, 0, 2),
        VKR_BLIT_PS_COPY_3D, A8, 3, 0, POINT, 0.5f, COPY, 0, 0, 0, 0 },
      { "an array source samples its face as t from layer 0", A8, 2, 1, 4,
        Args(0, 0, 0, 0, 1, 0, 0, 3), VKR_BLIT_PS_COPY_2D_ARRAY, A8, 2, 0, POINT, 3, COPY, 0, 0,
        0, 0 },
      { "a plain source binds its face as the layer", A8, 2, 1, 1, Args(0, 0, 0, 0, 1, 0, 0, 0),
        VKR_BLIT_PS_COPY_2D, A8, 2, 0, POINT, 0, COPY, 0, 0, 0, 0 },
      { "constant alpha scales the source and blends by the constant", A8, 2, 1, 1,
        Args(1, 0, 0, 51, 0, 0), VKR_BLIT_PS_SCALED_COPY, A8, 2, 0, POINT, 0, CAO, 0.2f, 1,
        0.2f, 0 },
      { "per-pixel alpha is premultiplied over", A8, 2, 1, 1, Args(1, 1, 0, 255, 0, 0),
        VKR_BLIT_PS_COPY_2D, A8, 2, 0, POINT, 0, PRE, 1, 0, 0, 0 },
      { "transparency with alpha uses its program and the key", A8, 2, 1, 1,
        Args(3, 1, 0, 0x80336699, 1, 0), VKR_BLIT_PS_TRANSPARENCY_ALPHA, A8, 2, 0, POINT, 0,
        COPY, 0, 1, 0x33 / 255.0f, 0 },
      { "transparency without alpha", A8, 2, 1, 1, Args(3, 0, 0, 0x00FF0000, 1, 0),
        VKR_BLIT_PS_TRANSPARENCY, A8, 2, 0, POINT, 0, COPY, 0, 1, 1.0f, 0 },
      { "a linear stretch samples linearly", A8, 2, 1, 1, Args(4, 1, 0, 0, 1, 0),
        VKR_BLIT_PS_COPY_2D, A8, 2, 0, LINEAR, 0, COPY, 0, 0, 0, 0 },
   };
   for (const PlanRow &row : rows) {
      SCOPED_TRACE(row.name);
      VKRBlitArgs a = row.args;
      // Depth formats are bound as depth-stencil instead of render target, together with shader
      // reads.
      bool depth = row.srcFormat == SVGA3D_Z_D16 || row.srcFormat == SVGA3D_D32_FLOAT;
      a.src = Define(row.srcFormat, row.srcDimension, 64, 32, row.srcDepth, 1, row.srcLayers,
                     depth ? VKR_BIND_SR | VKR_BIND_DS : VKR_BIND_SR | VKR_BIND_RT);
      // Define returned a whole new id with face 0, so the face of the row has to be put back.
      a.src.face = row.args.src.face;
      a.dst = Define(SVGA3D_A8R8G8B8, 2, 64, 32);
      VKRBlitPlan p;
      ASSERT_TRUE(VkrBlit_PlanBlit(set, &a, &p));
      EXPECT_EQ(p.program, row.program);
      ASSERT_EQ(p.sourceCount, 1u);
      EXPECT_EQ(p.sources[0].format, row.viewFormat);
      EXPECT_EQ(p.sources[0].dimension, row.viewDimension);
      EXPECT_EQ(p.sources[0].layer, row.sourceLayer);
      EXPECT_EQ(p.sources[0].sampler, row.sampler);
      for (int v = 0; v < 4; v++) {
         // The coordinate must be the same at all four corners, or the quad would run through
         // several slices or layers.
         EXPECT_EQ(Tex0(p, v)[2], row.t) << "vertex " << v;
      }
      EXPECT_EQ(p.blend, set->blend[row.blend]);
      EXPECT_TRUE(p.setBlendConstants);
      EXPECT_FLOAT_EQ(p.blendConstants[3], row.blendAlpha);
      // The colour part of the constants stays zero; alpha alone carries information in these
      // blits.
      EXPECT_EQ(p.blendConstants[0] + p.blendConstants[1] + p.blendConstants[2], 0.0f);
      EXPECT_EQ(p.constantCount, row.constants);
      if (row.constants != 0) {
         EXPECT_FLOAT_EQ(p.c[0][0], row.c0);
      }
      EXPECT_EQ(p.target, VKR_GetSurface(a.dst.sid));
      EXPECT_EQ(p.targetOptions, row.targetOptions);
      // A view format in the arguments applies to the target even where the source ignores it: the
      // D16 row reads R16_UNORM and still draws as R32_FLOAT. Without one the target keeps its own
      // format, A8R8G8B8.
      EXPECT_EQ(p.targetFormat, row.args.viewFormat != 0 ? row.args.viewFormat : A8);
      // The viewport is the whole destination level, 64 x 32, and not the 32 x 16 box; the box is
      // expressed through the vertex positions.
      EXPECT_EQ(p.viewportSize[0], 64u);
      EXPECT_EQ(p.viewportSize[1], 32u);
      EXPECT_FALSE(p.hasClip);
   }
}

// Follows one stretch from its boxes to vertex positions and texture coordinates, then swaps
// corners for the mirror flags.
TEST_F(VkBlitTest, QuadsCoverTheDestinationBoxAndMirrorTheSource)
{
   VKRBlitArgs a = Args(4, 0, 0, 0, 1, 0);
   a.src = Define(SVGA3D_A8R8G8B8, 2, 64, 32);
   a.dst = Define(SVGA3D_A8R8G8B8, 2, 64, 32, 1, 2);
   a.dst.mip = 1;   /* 32 x 16 */
   a.dstBox = { 8, 4, 0, 16, 8, 1 };
   a.hasClip = true;
   a.clip = { 10, 5, 0, 4, 3, 1 };
   VKRBlitPlan p;
   ASSERT_TRUE(VkrBlit_PlanBlit(set, &a, &p));
   /* Clip space of the box in a 32 x 16 level, the source box in texture space. */
   const float pos[4][2] = { { -0.5f, 0.5f }, { 0.5f, 0.5f }, { -0.5f, -0.5f }, { 0.5f, -0.5f } };
   // From the box at (4, 8) sized 16 x 8 in a 64 x 32 source: x runs from 4 / 64 to 20 / 64 and y
   // from 8 / 32 to 16 / 32.
   const float tex[4][2] = { { 4 / 64.f, 8 / 32.f }, { 20 / 64.f, 8 / 32.f },
                             { 4 / 64.f, 16 / 32.f }, { 20 / 64.f, 16 / 32.f } };
   for (int v = 0; v < 4; v++) {
      // Left is 8 / 32 * 2 - 1 = -0.5 and right 24 / 32 * 2 - 1 = 0.5. The top edge at 4 of 16
      // gives +0.5, as y points up in these positions. Dividing by the size of level 0 would give
      // other numbers.
      EXPECT_FLOAT_EQ(p.vertices[v * 3][0], pos[v][0]) << v;
      EXPECT_FLOAT_EQ(p.vertices[v * 3][1], pos[v][1]) << v;
      EXPECT_FLOAT_EQ(Tex0(p, v)[0], tex[v][0]) << v;
      EXPECT_FLOAT_EQ(Tex0(p, v)[1], tex[v][1]) << v;
   }
   EXPECT_EQ(p.targetMip, 1u);
   EXPECT_EQ(p.viewportSize[0], 32u);
   EXPECT_EQ(p.viewportSize[1], 16u);
   ASSERT_TRUE(p.hasClip);
   // The clip is stored as x, y, width, height in texels of the target, so index 3 is the height.
   EXPECT_EQ(p.clip[0], 10);
   EXPECT_EQ(p.clip[3], 3);

   struct Mirror {
      uint32_t flags;
      int from[4];   /* which unmirrored vertex's coordinate each vertex takes: x then y */
      int fromY[4];
   };
   // Mirroring in x swaps vertices 0 with 1 and 2 with 3, in y 0 with 2 and 1 with 3. Positions
   // stay as they are and the texture coordinates move.
   const Mirror mirrors[] = {
      { VKR_BLIT_MIRROR_X, { 1, 0, 3, 2 }, { 0, 1, 2, 3 } },
      { VKR_BLIT_MIRROR_Y, { 0, 1, 2, 3 }, { 2, 3, 0, 1 } },
      { VKR_BLIT_MIRROR_X | VKR_BLIT_MIRROR_Y, { 1, 0, 3, 2 }, { 2, 3, 0, 1 } },
   };
   for (const Mirror &m : mirrors) {
      a.flags = m.flags;
      VKRBlitPlan q;
      ASSERT_TRUE(VkrBlit_PlanBlit(set, &a, &q));
      for (int v = 0; v < 4; v++) {
         EXPECT_FLOAT_EQ(Tex0(q, v)[0], tex[m.from[v]][0]) << m.flags << " vertex " << v;
         EXPECT_FLOAT_EQ(Tex0(q, v)[1], tex[m.fromY[v]][1]) << m.flags << " vertex " << v;
      }
   }
   /* Mirroring is the stretch's alone. */
   a.mode = 0;
   // The same bits in a bit blit must leave the coordinates as they were, and must not stop the
   // plan either.
   a.flags = 0x18;
   VKRBlitPlan r;
   ASSERT_TRUE(VkrBlit_PlanBlit(set, &a, &r));
   EXPECT_FLOAT_EQ(Tex0(r, 0)[0], tex[0][0]);
   EXPECT_FLOAT_EQ(Tex0(r, 0)[1], tex[0][1]);
}

TEST_F(VkBlitTest, PaletteColourKeyGammaAndFillPlans)
{
   RenderOpsImageId idx = Define(SVGA3D_P8, 2, 64, 32);
   // One row of 256 entries, one for each value of an 8-bit index.
   RenderOpsImageId pal = Define(SVGA3D_A8R8G8B8, 2, 256, 1);
   RenderOpsImageId dst = Define(SVGA3D_A8R8G8B8, 2, 64, 32);
   VKRBlitArgs a = Args(5, 0, 0, 0, 1, 0);
   a.src = idx;
   a.dst = dst;
   a.palette = pal;
   VKRBlitPlan p;
   ASSERT_TRUE(VkrBlit_PlanBlit(set, &a, &p));
   EXPECT_EQ(p.program, VKR_BLIT_PS_PALETTE);
   ASSERT_EQ(p.sourceCount, 2u);
   EXPECT_EQ(p.sources[1].surface, VKR_GetSurface(pal.sid));
   // Point sampling is required for both: a filtered index would lie between two palette entries
   // that have nothing to do with each other.
   EXPECT_EQ(p.sources[0].sampler, (uint32_t)VKR_BLIT_SAMPLER_POINT);
   EXPECT_EQ(p.sources[1].sampler, (uint32_t)VKR_BLIT_SAMPLER_POINT);

   /* Colour key: the key in the key image's format, its epsilons, destination coordinates. */
   RenderOpsImageId key = Define(SVGA3D_R5G6B5, 2, 64, 32);
   RenderOpsImageId src = Define(SVGA3D_A8R8G8B8, 2, 128, 64);
   RenderOpsPoint origin = { 6, 2 };
   // Left, top, right, bottom, so this covers 16 x 16 texels; the point above says where reading
   // starts in the source.
   Rect r = { 8, 4, 24, 20 };
   ASSERT_TRUE(VkrBlit_PlanColorKey(set, &dst, &key, &src, 0x07E0, &origin, &r, &p));
   EXPECT_EQ(p.program, VKR_BLIT_PS_COLOR_KEY);
   EXPECT_EQ(p.blend, set->blend[VKR_BLIT_BLEND_COPY]);
   ASSERT_EQ(p.constantCount, 2u);
   // 0x07E0 sets just the six green bits of R5G6B5, so the key reads as (0, 1, 0), and the green
   // tolerance in c[1][1] is 1/128.
   EXPECT_FLOAT_EQ(p.c[0][0], 0.0f);
   EXPECT_FLOAT_EQ(p.c[0][1], 1.0f);
   EXPECT_FLOAT_EQ(p.c[1][1], 1.0f / 128);
   ASSERT_EQ(p.sourceCount, 2u);
   EXPECT_EQ(p.sources[0].surface, VKR_GetSurface(src.sid));
   EXPECT_EQ(p.sources[1].surface, VKR_GetSurface(key.sid));
   // The source has its own size, 128 x 64, and its own origin, so it needs separate coordinates
   // from the key image, which is read at the destination position through texture coordinate 1.
   EXPECT_FLOAT_EQ(Tex0(p, 0)[0], 6 / 128.f);
   EXPECT_FLOAT_EQ(p.vertices[2][0], 8 / 64.f);   /* texture coordinate 1: the destination */
   EXPECT_FLOAT_EQ(p.vertices[2][1], 4 / 32.f);
   /* A key format without tolerances draws nothing. */
   RenderOpsImageId a8 = Define(SVGA3D_A8_UNORM, 2, 64, 32);
   EXPECT_FALSE(VkrBlit_PlanColorKey(set, &dst, &a8, &src, 0xFF, &origin, &r, &p));
   // Left equals right, so there is nothing to cover and the plan is refused.
   Rect empty = { 8, 4, 8, 20 };
   EXPECT_FALSE(VkrBlit_PlanColorKey(set, &dst, &key, &src, 0x07E0, &origin, &empty, &p));

   /* Gamma blend: the scratch copy, the coverage transform, the table entry's centre. */
   RenderOpsImageId scratch = Define(SVGA3D_A8R8G8B8, 2, 32, 32);
   RenderOpsImageId coverage = Define(SVGA3D_A8R8G8B8, 2, 64, 64);
   RenderOpsImageId table = Define(SVGA3D_A8R8G8B8, 2, 16, 16);
   // The rectangle in the destination. The 5 and 7 passed below shift it into the coverage image.
   SVGA3dBox box = { 10, 20, 0, 12, 8, 1 };
   ASSERT_TRUE(VkrBlit_PlanGammaBlend(set, &scratch, &dst, &table, &coverage, 3, 0xFF000000,
                                      0xFFFFFFFF, 5, 7, &box, &p));
   EXPECT_EQ(p.program, VKR_BLIT_PS_GAMMA_BLEND_INDEXED);
   ASSERT_EQ(p.constantCount, 4u);
   // The centre of entry 3 in a table 16 wide: (3 + 0.5) / 16 = 0.21875.
   EXPECT_FLOAT_EQ(p.c[3][0], 0.21875f);
   // Turns scratch coordinates into coverage coordinates: the scale is 32 / 64, scratch width over
   // coverage width, and the offsets are (10 + 5) / 64 and (20 + 7) / 64.
   EXPECT_FLOAT_EQ(p.c[1][0], 32 / 64.f);
   EXPECT_FLOAT_EQ(p.c[1][2], 15 / 64.f);
   EXPECT_FLOAT_EQ(p.c[1][3], 27 / 64.f);
   EXPECT_EQ(p.sourceCount, 3u);
   // The destination is drawn to and also read, so the rectangle at (10, 20) is first copied to
   // the corner of the scratch image and sampled from there.
   EXPECT_TRUE(p.scratchCopy);
   EXPECT_EQ(p.scratchBox.srcx, 10u);
   EXPECT_EQ(p.scratchBox.srcy, 20u);
   EXPECT_EQ(p.scratchBox.x, 0u);
   EXPECT_EQ(p.scratchBox.w, 12u);
   // Index -1 means no table: the plain program runs with two sources and two constants instead of
   // three and four.
   ASSERT_TRUE(VkrBlit_PlanGammaBlend(set, &scratch, &dst, &table, &coverage, -1, 0, 0, 5, 7,
                                      &box, &p));
   EXPECT_EQ(p.program, VKR_BLIT_PS_GAMMA_BLEND);
   EXPECT_EQ(p.sourceCount, 2u);
   EXPECT_EQ(p.constantCount, 2u);
   /* A rectangle the scratch image cannot hold draws nothing. */
   SVGA3dBox wide = { 0, 0, 0, 33, 8, 1 };
   EXPECT_FALSE(VkrBlit_PlanGammaBlend(set, &scratch, &dst, &table, &coverage, -1, 0, 0, 0, 0,
                                       &wide, &p));

   /* The fill draws a constant colour through its logic operation, or nothing. */
   Shim3DViewDesc d = nvltest::ViewDesc2D(SHIM3D_VIEW_RT, dst.sid, SVGA3D_A8R8G8B8);
   // Defined through the backend directly, so the test must destroy it itself at the end; TearDown
   // knows about surfaces only.
   void *view = vkrBackendOps.DefineView(&d);
   ASSERT_NE(view, nullptr);
   const float colour[4] = { 0.2f, 0.4f, 0.6f, 0.8f };
   RenderOpsArea area = { 16, 8, 32, 16 };
   // Type 3 selects AND, as in the raster operation table.
   ASSERT_TRUE(VkrBlit_PlanRopFill(set, (VKRView *)view, colour, 3, 0, &area, &p));
   EXPECT_EQ(p.program, VKR_BLIT_PS_CONSTANT_COLOR);
   EXPECT_EQ(p.blend->logicOp, VK_LOGIC_OP_AND);
   // The colour travels as a shader constant and the logic operation does the mixing, so blend
   // constants are left alone.
   EXPECT_FALSE(p.setBlendConstants);
   EXPECT_EQ(p.targetView, view);
   EXPECT_FLOAT_EQ(p.c[0][3], 0.8f);
   // The area starts at 16 in a target 64 wide: 16 / 64 * 2 - 1 = -0.5.
   EXPECT_FLOAT_EQ(p.vertices[0][0], -0.5f);
   EXPECT_EQ(p.sourceCount, 0u);
   // A pattern code has no fallback here, unlike in a bit blit, where the source is added instead.
   EXPECT_FALSE(VkrBlit_PlanRopFill(set, (VKRView *)view, colour, 7, 0xF0, &area, &p));
   EXPECT_EQ(log->CountLines("Vulkan Renderer: ROP3 command 0xf0 not supported.\n"), 1u);
   vkrBackendOps.DestroyView(view, 0);
}

TEST_F(VkBlitTest, FlagsAModeCannotTakeAreBrokenInvariants)
{
   // The renderer is running, and a plain fork would copy just the calling thread. This style
   // starts the test binary again for each death check, so the lines before it run once more in
   // every child.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   VKRBlitArgs a = Args(2, 8, 0, 255, 1, 0);
   a.src = Define(SVGA3D_A8R8G8B8, 2, 16, 16);
   a.dst = Define(SVGA3D_A8R8G8B8, 2, 16, 16);
   VKRBlitPlan p;
   const std::string where = "NOT_IMPLEMENTED qel/renderers/vulkan/vkrBlit:";
   // Pairs of mode and flags. A flag may be fine elsewhere: 8 is refused for mode 2 but accepted
   // for the stretch below. Mode 7 fails with no flags set.
   const uint32_t bad[][2] = { { 2, 8 }, { 3, 2 }, { 4, 2 }, { 4, 0x20 }, { 7, 0 } };
   for (const auto &m : bad) {
      a.mode = m[0];
      a.flags = m[1];
      EXPECT_DEATH(VkrBlit_PlanBlit(set, &a, &p), where) << m[0] << " " << m[1];
   }
   a.mode = 4;
   // Linear filtering together with both mirror directions, a combination that the stretch takes.
   a.flags = 0x19;
   EXPECT_TRUE(VkrBlit_PlanBlit(set, &a, &p));
   /* Integer formats cannot go through the float programs: refused with the copy warning. */
   VKRBlitArgs i = Args(2, 0, 0, 255, 1, 0);
   i.src = Define(SVGA3D_R8G8B8A8_UINT, 2, 16, 16);
   i.dst = Define(SVGA3D_R8G8B8A8_UINT, 2, 16, 16);
   EXPECT_FALSE(VkrBlit_PlanBlit(set, &i, &p));
   EXPECT_TRUE(log->Has("Vulkan Renderer: Unsupported surface copy from  "));
   /* A source that is gone plans nothing. */
   a.src.sid = 4000;
   EXPECT_FALSE(VkrBlit_PlanBlit(set, &a, &p));
}


/* A host image of tightly packed A8R8G8B8 texels. */
SVGA3dSurfaceImage
ArgbImage(uint32_t w, uint32_t h, uint32_t d, uint8_t *data)
{
   // The image borrows the pointer, so the buffer must outlive it and hold w * h * 4 * d bytes.
   // For 32 x 16 the row pitch is 128 and the slice pitch 2048.
   SVGA3dSurfaceImage img = {};
   img.format = SVGA3D_A8R8G8B8;
   img.size = {w, h, d};
   img.rowPitch = w * 4;
   img.slicePitch = w * h * 4;
   img.data = data;
   return img;
}

// Draws for real and reads the result back, which checks the plan, the recording and the pixels
// together.
TEST_F(VkBlitTest, InternalBlitsDrawAndRaiseTheGuestDirtyBits)
{
   std::vector<uint8_t> px(32 * 16 * 4);
   for (size_t i = 0; i < px.size(); i++) {
      // A running pattern in which neighbouring texels differ, so a result shifted by one texel
      // does not pass.
      px[i] = (uint8_t)(i * 37 + 11);
   }
   RenderOpsImageId src = Define(SVGA3D_A8R8G8B8, 2, 32, 16);
   RenderOpsImageId dst = Define(SVGA3D_A8R8G8B8, 2, 32, 16);
   SVGA3dSurfaceImage img = ArgbImage(32, 16, 1, px.data());
   SVGA3dCopyBox whole = { 0, 0, 0, 32, 16, 1, 0, 0, 0 };
   VKR_WriteImage(&img, &src, 0, &whole);
   // The destination is zeroed first, so that texels outside the box have a known value to be
   // compared with.
   VKR_ZeroSurface(dst.sid);
   // Cleared just before the blit, so the bits found afterwards were raised by it. The blit
   // replaces pipeline state the guest had set, and the guest state must be marked for sending
   // again.
   dev->encoder->shimDirty = 0;
   // Destination (4, 2), size 10 x 6, source (1, 3).
   SVGA3dCopyBox box = { 4, 2, 0, 10, 6, 1, 1, 3, 0 };
   VKRBlit_BitBlt(&src, &dst, 7, 0xCC, &box);
   EXPECT_EQ(dev->encoder->shimDirty & 0x477FFu, 0x477FFu);
   // Filled with a value that is neither zero nor the pattern, so bytes the read does not write
   // stand out.
   std::vector<uint8_t> out(px.size(), 0xCD);
   img.data = out.data();
   VKR_ReadImage(&dst, &img, &whole);
   for (uint32_t y = 0; y < 16; y++) {
      for (uint32_t x = 0; x < 32; x++) {
         // The box is half open: x from 4 to 13 and y from 2 to 7.
         bool in = x >= 4 && x < 14 && y >= 2 && y < 8;
         uint32_t got, want = 0;
         memcpy(&got, &out[(y * 32 + x) * 4], 4);
         if (in) {
            // Undoes the shift between the boxes: destination texel (4, 2) must equal source texel
            // (1, 3), at byte (3 * 32 + 1) * 4 = 388.
            memcpy(&want, &px[((y - 2 + 3) * 32 + (x - 4 + 1)) * 4], 4);
         }
         ASSERT_EQ(got, want) << x << "," << y;
      }
   }
}


// The z of the destination box selects the slice. All four slices are read back, so drawing into a
// wrong one or into several fails.
TEST_F(VkBlitTest, ABlitIntoAVolumeDrawsIntoTheSliceOfItsBox)
{
   std::vector<uint8_t> px(8 * 8 * 4);
   for (size_t i = 0; i < px.size(); i++) {
      px[i] = (uint8_t)(i * 53 + 5);
   }
   RenderOpsImageId src = Define(SVGA3D_A8R8G8B8, 2, 8, 8);
   RenderOpsImageId dst = Define(SVGA3D_A8R8G8B8, 3, 8, 8, 4);
   SVGA3dSurfaceImage img = ArgbImage(8, 8, 1, px.data());
   SVGA3dCopyBox one = {0, 0, 0, 8, 8, 1, 0, 0, 0};
   VKR_WriteImage(&img, &src, 0, &one);
   VKR_ZeroSurface(dst.sid);
   SVGA3dCopyBox box = {0, 0, 2, 8, 8, 1, 0, 0, 0};
   VKRBlit_BitBlt(&src, &dst, 1, 0, &box);
   std::vector<uint8_t> out(8 * 8 * 4 * 4, 0xCD);
   SVGA3dSurfaceImage all = ArgbImage(8, 8, 4, out.data());
   SVGA3dCopyBox whole = {0, 0, 0, 8, 8, 4, 0, 0, 0};
   VKR_ReadImage(&dst, &all, &whole);
   for (uint32_t z = 0; z < 4; z++) {
      for (size_t i = 0; i < px.size(); i++) {
         // Slices follow each other with 256 bytes each, so slice 2 starts at byte 512; the others
         // must still be zero.
         ASSERT_EQ(out[z * px.size() + i], z == 2 ? px[i] : 0) << "slice " << z << " byte " << i;
      }
   }
}

/* sRGB encoding and decoding as the GPU does them, within a step. */
double
SrgbToLinear(double c)
{
   // Input and output run from 0 to 1. Near black the curve is a straight line, above that a
   // power: 0.5 becomes about 0.214.
   return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
}

double
LinearToSrgb(double l)
{
   // The inverse. The limits belong together, since 0.0031308 * 12.92 is about 0.04045, where the
   // other function changes branch.
   return l <= 0.0031308 ? l * 12.92 : 1.055 * pow(l, 1 / 2.4) - 0.055;
}

TEST_F(VkBlitTest, MipsOfAViewInAnotherFormatAreDrawnLevelByLevel)
{
   /* A typeless image seen as sRGB: each level the filtered one above, in linear light. */
   RenderOpsImageId img = Define(SVGA3D_R8G8B8A8_TYPELESS, 2, 8, 8, 1, 4);
   std::vector<uint8_t> px(8 * 8 * 4);
   for (size_t i = 0; i < px.size(); i++) {
      px[i] = (uint8_t)(i * 29 + 7);
   }
   // Describes the host side of every transfer below; size, pitches and data are rewritten for
   // each level that is read.
   SVGA3dSurfaceImage host = {};
   host.format = SVGA3D_R8G8B8A8_TYPELESS;
   host.size = { 8, 8, 1 };
   host.rowPitch = 32;
   host.slicePitch = 256;
   host.data = px.data();
   SVGA3dCopyBox whole = { 0, 0, 0, 8, 8, 1, 0, 0, 0 };
   VKR_WriteImage(&host, &img, 0, &whole);
   Shim3DViewDesc d = {};
   d.kind = SHIM3D_VIEW_SR;
   d.sid = img.sid;
   d.format = SVGA3D_R8G8B8A8_UNORM_SRGB;
   d.dimension = SHIM3D_DIM_TEXTURE2D;
   d.words[1] = 4;
   d.words[3] = 1;
   d.last = UINT32_MAX;
   void *view = vkrBackendOps.DefineView(&d);
   ASSERT_NE(view, nullptr);
   // The precondition of the test: if the view had the format of the image, this would no longer
   // exercise the case named in the title.
   ASSERT_NE(static_cast<VKRView *>(view)->vkFormat, VKR_GetSurface(img.sid)->vkFormat);
   Shim3DState state;
   Shim3DDirtyState dirty;
   Shim3D_InitState(&state, &dirty);
   dev->encoder->shimDirty = 0;
   vkrBackendOps.GenMips(0, &state, &dirty, view, 0);
   EXPECT_EQ(dev->encoder->shimDirty & 0x477FFu, 0x477FFu);
   EXPECT_FALSE(log->Has("Unsupported surface copy"));

   std::vector<uint8_t> level = px;
   for (uint32_t mip = 1; mip < 4; mip++) {
      // Each level is half its parent: 4 from 8, 2 from 4, then 1 from 2.
      uint32_t w = 8 >> mip, pw = w * 2;
      std::vector<uint8_t> want(w * w * 4);
      for (uint32_t y = 0; y < w; y++) {
         for (uint32_t x = 0; x < w; x++) {
            for (uint32_t c = 0; c < 4; c++) {
               double sum = 0;
               for (uint32_t k = 0; k < 4; k++) {
                  // Walks the 2 x 2 block of the parent, k / 2 being the row and k % 2 the column.
                  // For x 1, y 0 and a parent 8 wide, k 3 reads texel (3, 1), at byte (1 * 8 + 3)
                  // * 4 = 44 plus the channel.
                  double v = level[((2 * y + k / 2) * pw + 2 * x + k % 2) * 4 + c] / 255.0;
                  // Alpha is stored linearly in sRGB formats, so it is averaged without the curve.
                  sum += c == 3 ? v : SrgbToLinear(v);
               }
               double avg = sum / 4;
               // Encoded again after averaging. Averaging the stored bytes directly would come out
               // too dark.
               want[(y * w + x) * 4 + c] =
                  (uint8_t)lround((c == 3 ? avg : LinearToSrgb(avg)) * 255.0);
            }
         }
      }
      std::vector<uint8_t> got(want.size(), 0xCD);
      host.size = { w, w, 1 };
      host.rowPitch = w * 4;
      host.slicePitch = w * w * 4;
      host.data = got.data();
      RenderOpsImageId m = { img.sid, 0, mip };
      SVGA3dCopyBox box = { 0, 0, 0, w, w, 1, 0, 0, 0 };
      VKR_ReadImage(&m, &host, &box);
      for (size_t i = 0; i < want.size(); i++) {
         // A difference of one step is allowed because the GPU may round its conversions and
         // filtering differently from the doubles here.
         ASSERT_LE(abs((int)got[i] - (int)want[i]), 1) << "level " << mip << " byte " << i;
      }
      /* The next level is filtered from what this one holds. */
      level = got;
   }
   vkrBackendOps.DestroyView(view, 0);
}


// Calls the blits with arguments they must refuse, then reads the destination to see that it is
// untouched.
TEST_F(VkBlitTest, BadArgumentsDrawNothingOrStayInsideTheTarget)
{
   RenderOpsImageId a = Define(SVGA3D_A8R8G8B8, 2, 32, 16);
   RenderOpsImageId b = Define(SVGA3D_A8R8G8B8, 2, 32, 16);
   RenderOpsImageId gone = { 4000, 0, 0 };
   // No byte of this colour is zero, so anything drawn by mistake differs from the zeroed
   // destination.
   std::vector<uint32_t> px(32 * 16, 0xFF102030);
   SVGA3dSurfaceImage img = { SVGA3D_A8R8G8B8, { 32, 16, 1 }, 128, 2048, px.data() };
   SVGA3dCopyBox whole = { 0, 0, 0, 32, 16, 1, 0, 0, 0 };
   VKR_WriteImage(&img, &a, 0, &whole);
   // The calls are closures that capture the surfaces and boxes by reference, so those must live
   // until the loop has run them.
   struct Row {
      const char *name;
      std::function<void()> call;
      bool changes;   /* whether b may change at all */
   };
   const SVGA3dBox big = { 0, 0, 0, 5000, 5000, 1 }, box = { 0, 0, 0, 8, 8, 1 };
   // Refusals come from ids with no surface, negative sizes, rectangles whose right or bottom lies
   // before left or top, and a 64 x 64 blend with a 32 x 16 scratch image. The last row may draw,
   // so for it the calls and the read-back just have to complete.
   const std::vector<Row> rows = {
      { "a source that is not defined", [&] { VKRBlit_StretchBlt(&gone, &b, 0, &box, &box, nullptr); },
        false },
      { "a destination that is not defined",
        [&] { VKRBlit_StretchBlt(&a, &gone, 0, &box, &box, nullptr); }, false },
      { "a palette blit of negative size", [&] {
           RenderOpsPaletteBlt r = { 0, 0, -4, 8, 0, 0 };
           VKRBlit_PaletteBlt(&a, &a, &b, &r);
        }, false },
      { "a palette that is not defined", [&] {
           RenderOpsPaletteBlt r = { 0, 0, 4, 4, 0, 0 };
           VKRBlit_PaletteBlt(&a, &gone, &b, &r);
        }, false },
      { "an inverted colour-key rectangle", [&] {
           RenderOpsPoint o = { 0, 0 };
           Rect r = { 10, 10, 2, 2 };
           VKRBlit_ApplyColorKey(&b, &a, &a, 0, &o, &r);
        }, false },
      { "a gamma blend larger than its scratch image", [&] {
           SVGA3dBox g = { 0, 0, 0, 64, 64, 1 };
           VKRBlit_GammaBlend(&a, &b, &a, &a, -1, 0, 0, 0, 0, &g);
        }, false },
      { "an inverted window-scale clip", [&] {
           Rect clip = { 20, 10, 5, 2 };
           VKRBlit_WindowScaleBlt(&a, &b, &box, &box, &clip);
        }, false },
      { "boxes far beyond both surfaces", [&] {
           SVGA3dCopyBox far = { 0, 0, 0, 5000, 5000, 1, 100, 100, 0 };
           VKRBlit_BitBlt(&a, &b, 1, 0, &far);
           VKRBlit_StretchBlt(&a, &b, 3, &big, &big, nullptr);
           VKRBlit_AlphaBlend(&a, &b, 128, false, &big, &big, &big);
        }, true },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      // Zeroed before each row, so one row cannot pass or fail because of what an earlier one
      // drew.
      VKR_ZeroSurface(b.sid);
      r.call();
      std::vector<uint32_t> out(32 * 16, 0xCDCDCDCD);
      img.data = out.data();
      VKR_ReadImage(&b, &img, &whole);
      // Points the image back at the source texels before the local buffer goes out of scope, so
      // no stale pointer is carried into the next round.
      img.data = px.data();
      if (!r.changes) {
         EXPECT_EQ(out, std::vector<uint32_t>(32 * 16, 0u));
      }
   }
}

}  // namespace

