/*
 * Draws and stream output of the command encoder: the checks of guest
 * buffer ranges before Vulkan sees them, and stream-output targets with
 * their offsets and counters on lavapipe under the validation layer.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "svga3dSurface.h"
#include "urgoText.h"
#include "vkrDescriptors.h"
#include "vkrDraw.h"
#include "vkrLavapipe.h"
#include "vkrRenderOps.h"
#include "vkrShader.h"
#include "vkrStreamOut.h"
#include "vkrSurface.h"
#include "vkrUsage.h"
#include "vkrView.h"

namespace {

struct IndexCase {
   const char *name;
   uint32_t offset, indexBytes, first, count, size;
   bool inBounds;
};

TEST(VkDrawBounds, IndexRangesAreCheckedWithoutWrapping)
{
   const IndexCase cases[] = {
      { "exactly fills the buffer", 0, 2, 0, 8, 16, true },
      { "one index past the end", 0, 2, 1, 8, 16, false },
      { "offset shifts the range out", 4, 4, 0, 4, 16, false },
      { "32-bit indices inside", 4, 4, 1, 2, 16, true },
      { "first plus count wraps", 0, 2, 0xFFFFFFFFu, 2, 16, false },
      { "product wraps 32 bits", 0, 4, 0x40000000u, 0, 0xFFFFFFFFu, false },
      { "offset plus bytes wraps", 0xFFFFFFF0u, 2, 0, 16, 0xFFFFFFFFu, false },
   };
   for (const IndexCase &c : cases) {
      EXPECT_EQ(VKRDraw_IndexRangeInBounds(c.offset, c.indexBytes, c.first, c.count, c.size),
                c.inBounds)
         << c.name;
   }
}

struct VertexCase {
   const char *name;
   uint32_t first, count, firstInstance, instanceCount;
   uint32_t instanceDivisor;
   uint64_t vertexBufferSize, instanceBufferSize;
   int32_t outOfBounds;
};

/*
 * Attribute 0: R32G32B32A32_SFLOAT at offset 0 of binding 0 (per vertex,
 * stride 16, buffer offset 0); attribute 1: R32_SFLOAT at offset 4 of
 * binding 3 (per instance, stride 8, buffer offset 8).
 */
TEST(VkDrawBounds, EachAttributeUsesItsOwnBindingsRate)
{
   const VkVertexInputAttributeDescription attrs[] = {
      { 0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0 },
      { 1, 3, VK_FORMAT_R32_SFLOAT, 4 },
   };
   const VkVertexInputBindingDescription bindings[] = {
      { 0, 16, VK_VERTEX_INPUT_RATE_VERTEX },
      { 3, 8, VK_VERTEX_INPUT_RATE_INSTANCE },
   };
   const VertexCase cases[] = {
      { "both fit exactly", 0, 4, 0, 2, 1, 64, 8 + 8 + 4 + 4, -1 },
      { "one vertex too many", 1, 4, 0, 2, 1, 64, 24, 0 },
      { "instances counted, not vertices", 0, 4, 0, 3, 1, 64, 24, 1 },
      { "first instance shifts the range", 0, 4, 1, 2, 1, 64, 24, 1 },
      { "divisor divides the instance count", 0, 4, 0, 6, 3, 64, 24, -1 },
      { "divisor 0 steps every instance", 0, 4, 0, 3, 0, 64, 24, 1 },
      { "huge first vertex does not wrap into range", 0x10000000u, 1, 0, 1, 1, 64, 24, 0 },
      { "missing instance buffer", 0, 4, 0, 1, 1, 64, 0, 1 },
   };
   for (const VertexCase &c : cases) {
      uint32_t divisors[] = { 1, c.instanceDivisor };
      uint64_t sizes[32] = {};
      uint64_t offsets[32] = {};
      sizes[0] = c.vertexBufferSize;
      sizes[3] = c.instanceBufferSize;
      offsets[3] = 8;
      VKRDrawBoundsInput in = { 2, attrs, 2, bindings, divisors, sizes, offsets };
      EXPECT_EQ(VKRDraw_FirstAttributeOutOfBounds(&in, c.first, c.count, c.firstInstance,
                                                  c.instanceCount),
                c.outOfBounds)
         << c.name;
   }
}

TEST(VkDrawBounds, ByteCountVertices)
{
   struct {
      uint32_t bytes, offset, stride, vertices;
   } const cases[] = {
      { 48, 0, 16, 3 }, { 48, 16, 16, 2 }, { 50, 0, 16, 3 },
      { 48, 48, 16, 0 }, { 48, 64, 16, 0 }, { 48, 0, 0, 0 },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(VKRDraw_ByteCountVertices(c.bytes, c.offset, c.stride), c.vertices)
         << c.bytes << " bytes from " << c.offset << " stride " << c.stride;
   }
}

class VkStreamOutTest : public nvltest::VkLavapipeTest {
protected:
   void SetUp() override
   {
      VkLavapipeTest::SetUp();
      ASSERT_TRUE(dev->extensions.EXT_transform_feedback);
      vkrGlobals.device = dev;
   }

   void TearDown() override
   {
      if (dev != nullptr) {
         VKRCommandEncoder_SetStreamOutput(enc, nullptr, nullptr);
         VKRCommandEncoder_Finish(enc, 0);
         for (uint32_t sid : sids) {
            VKRSurface_Destroy(dev, vkrGlobals.surfaces[sid]);
            vkrGlobals.surfaces[sid] = nullptr;
         }
         for (VKRStreamOutput *so : decls) {
            VKRStreamOutput_Release(so);
         }
      }
      vkrGlobals.device = nullptr;
      VkLavapipeTest::TearDown();
   }

   VKRSurface *Target(uint32_t sid, uint32_t size)
   {
      VKRSurface *s = VKRSurface_Create(dev, (int32_t)sid, SVGA3D_BUFFER, 0, VKR_HINT_DEFAULT,
                                        VKR_BIND_SO | VKR_BIND_VB, 0, 1, 1, 0, size, 1, 1, 1, 0,
                                        0);
      EXPECT_NE(s, nullptr) << log->Text();
      vkrGlobals.surfaces[sid] = s;
      sids.push_back(sid);
      return s;
   }

   /* A declaration writing one vec4 of register 0 into each slot of slotMask. */
   VKRStreamOutput *Decl(uint32_t slotMask)
   {
      VKRStreamOutputDecl entries[4] = {};
      uint32_t n = 0;
      for (uint32_t i = 0; i < 4; i++) {
         if ((slotMask >> i) & 1) {
            entries[n].outputSlot = i;
            entries[n].registerMask = 0xF;
            n++;
         }
      }
      VKRStreamOutput *so = VKR_DefineStreamOutput(dev, n, 0, 0, nullptr, entries);
      decls.push_back(so);
      return so;
   }

   /* Writes value into the target's counter as transform feedback would have. */
   void WriteCounter(VKRSurface *t, uint32_t value)
   {
      VkCommandBuffer cmd = VKRCommandEncoder_GetCommandBuffer(enc)->cmdBuffer;
      VK.CmdFillBuffer(cmd, t->counterBuffer, 0, 4, value);
      VKRUtil_MemoryBarrier(cmd, VK_ACCESS_TRANSFER_WRITE_BIT,
                            VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_WRITE_BIT_EXT);
   }

   std::vector<uint32_t> sids;
   std::vector<VKRStreamOutput *> decls;
};

TEST_F(VkStreamOutTest, OffsetChangesReturnThePreviousAndRebindTargets)
{
   VKRSurface *bound = Target(5, 256);
   VKRSurface *other = Target(6, 256);
   const int32_t ids[4] = { 5, -1, -1, -1 };
   VKRCommandEncoder_SetStreamOutput(enc, Decl(0x1), ids);
   ASSERT_EQ(enc->soTargets[0], bound);

   struct {
      const char *name;
      VKRSurface *surface;
      uint32_t offset, previous;
      bool buffersDirty, shimDirty;
   } const cases[] = {
      { "unchanged offset does nothing", bound, 0, 0, false, false },
      { "a bound target rebinds", bound, 64, 0, true, false },
      { "an unbound surface does not", other, 32, 0, false, false },
      { "its end unbinds it at the next state application", other, 256, 32, false, true },
      { "leaving the end binds it again", other, 16, 256, false, true },
   };
   for (const auto &c : cases) {
      enc->soBuffersDirty = 0;
      enc->shimDirty = 0;
      EXPECT_EQ(VKRCommandEncoder_SetStreamOutputOffset(enc, c.surface, c.offset), c.previous)
         << c.name;
      EXPECT_EQ(c.surface->soOffset, c.offset) << c.name;
      EXPECT_EQ(enc->soBuffersDirty != 0, c.buffersDirty) << c.name;
      EXPECT_EQ((enc->shimDirty & 0x400) != 0, c.shimDirty) << c.name;
   }
}

TEST_F(VkStreamOutTest, CounterReadBackAddsTheBaseOffset)
{
   VKRSurface *t = Target(7, 1024);
   t->soOffset = 96;
   EXPECT_EQ(VKRCommandEncoder_ReadStreamOutputCounter(enc, t), 96u)
      << "an explicit offset is returned as it is";

   WriteCounter(t, 160);
   t->soOffset = VKR_SO_OFFSET_CONTINUE;
   t->soBaseOffset = 32;
   t->soCounterState = VKR_SO_COUNTER_WRITTEN;
   enc->soBuffersDirty = 0;
   EXPECT_EQ(VKRCommandEncoder_ReadStreamOutputCounter(enc, t), 192u);
   EXPECT_EQ(t->soOffset, 192u);
   EXPECT_EQ(t->soBaseOffset, 0u);
   EXPECT_EQ(t->soCounterState, VKR_SO_COUNTER_UNTOUCHED);
   EXPECT_EQ(enc->soBuffersDirty, 1);
}

TEST_F(VkStreamOutTest, BindingFollowsDeclarationAndTargets)
{
   Target(8, 512);
   VKRSurface *full = Target(9, 512);
   full->soOffset = 512;
   VKRStreamOutput *one = Decl(0x1);
   VKRStreamOutput *same = Decl(0x1);
   VKRStreamOutput *two = Decl(0x3);

   const int32_t ids[4] = { 8, 9, -1, -1 };
   VKRCommandEncoder_SetStreamOutput(enc, one, ids);
   EXPECT_EQ(enc->soDecl, one);
   enc->soBuffersDirty = 0;
   VKRCommandEncoder_SetStreamOutput(enc, same, ids);
   EXPECT_EQ(enc->soDecl, one) << "an equal declaration with the same targets is kept";
   EXPECT_EQ(enc->soBuffersDirty, 0);

   /* The software rasterizer binds a declaration even with a target missing. */
   VKRCommandEncoder_SetStreamOutput(enc, two, ids);
   EXPECT_EQ(enc->soDecl, two);
   EXPECT_EQ(enc->soTargets[1], nullptr) << "a target at its end counts as missing";
   EXPECT_EQ(enc->soBuffersDirty, 1);

   VKRCommandEncoder_SetStreamOutput(enc, nullptr, nullptr);
   dev->isLlvmpipe = false;
   VKRCommandEncoder_SetStreamOutput(enc, two, ids);
   dev->isLlvmpipe = true;
   EXPECT_EQ(enc->soDecl, nullptr) << "elsewhere a missing target unbinds the declaration";
   EXPECT_EQ(enc->soTargets[0], nullptr);

   VKRCommandEncoder_SetStreamOutput(enc, one, ids);
   VKRCommandEncoder_StreamOutputDestroyed(enc, two);
   EXPECT_EQ(enc->soDecl, one) << "destroying another declaration leaves the bound one";
   VKRCommandEncoder_StreamOutputDestroyed(enc, one);
   EXPECT_EQ(enc->soDecl, nullptr);
}

/*
 * The counter's history decides the next binding's offset, its counter
 * buffer and the state left behind.
 */
TEST_F(VkStreamOutTest, PreparationFollowsTheCounter)
{
   VKRSurface *t = Target(10, 1024);
   const int32_t ids[4] = { 10, -1, -1, -1 };
   VKRCommandEncoder_SetStreamOutput(enc, Decl(0x1), ids);

   struct {
      const char *name;
      uint32_t soOffset, baseOffset;
      uint8_t state, required;
      VkDeviceSize bindOffset;
      bool counterBound;
      uint8_t stateAfter;
      uint32_t baseAfter;
   } const cases[] = {
      { "fresh target at 0", 0, 0, VKR_SO_COUNTER_UNTOUCHED, 0, 0, false,
        VKR_SO_COUNTER_UNTOUCHED, 0 },
      { "explicit offset after streaming", 64, 0, VKR_SO_COUNTER_WRITTEN, 0, 64, false,
        VKR_SO_COUNTER_WRITTEN, 64 },
      { "continue after streaming", VKR_SO_OFFSET_CONTINUE, 48, VKR_SO_COUNTER_WRITTEN, 0, 48,
        true, VKR_SO_COUNTER_READ, 48 },
      { "offset the counter must hold", 80, 16, VKR_SO_COUNTER_READ_INDIRECT, 1, 0, true,
        VKR_SO_COUNTER_READ, 0 },
   };
   for (const auto &c : cases) {
      t->soOffset = c.soOffset;
      t->soBaseOffset = c.baseOffset;
      t->soCounterState = c.state;
      t->soCounterRequired = c.required;
      enc->soBuffersDirty = 1;
      VKRStreamOutputBinding b;
      VKRCommandEncoder_PrepareStreamOutput(enc, &b);
      EXPECT_TRUE(b.rebind) << c.name;
      EXPECT_TRUE(b.begin) << c.name;
      EXPECT_EQ(b.buffers[0], t->buffer) << c.name;
      EXPECT_EQ(b.buffers[1], dev->dummySOBuffer->buffer) << c.name;
      EXPECT_EQ(b.offsets[0], c.bindOffset) << c.name;
      EXPECT_EQ(b.counterBuffers[0] != VK_NULL_HANDLE, c.counterBound) << c.name;
      EXPECT_EQ(t->soCounterState, c.stateAfter) << c.name;
      EXPECT_EQ(t->soBaseOffset, c.baseAfter) << c.name;
      EXPECT_EQ(t->soOffset, (uint32_t)VKR_SO_OFFSET_CONTINUE) << c.name;
      EXPECT_EQ(t->usage, VKR_USAGE_SO_TARGET) << c.name;
   }
   VKRCommandEncoder_Finish(enc, 0);
}

TEST_F(VkStreamOutTest, CounterThatMustHoldTheOffsetIsWritten)
{
   VKRSurface *t = Target(11, 1024);
   const int32_t ids[4] = { 11, -1, -1, -1 };
   VKRCommandEncoder_SetStreamOutput(enc, Decl(0x1), ids);
   t->soOffset = 200;
   t->soCounterRequired = 1;
   VKRStreamOutputBinding b;
   VKRCommandEncoder_PrepareStreamOutput(enc, &b);
   /* Read back as the GPU holds it: the counter plus a base of 0. */
   t->soCounterState = VKR_SO_COUNTER_WRITTEN;
   EXPECT_EQ(VKRCommandEncoder_ReadStreamOutputCounter(enc, t), 200u);
}

/*
 * Draws and dispatches at the encoder, with the Vulkan commands that
 * record work counted through entry-point swaps.
 */
class VkDrawTest : public VkStreamOutTest {
protected:
   void SetUp() override
   {
      VkStreamOutTest::SetUp();
      if (HasFatalFailure()) {
         return;
      }
      gDraws = gDispatches = 0;
      drawSwap = new nvltest::VkSwap<PFN_vkCmdDraw>(VK.CmdDraw, CountDraw);
      dispatchSwap = new nvltest::VkSwap<PFN_vkCmdDispatch>(VK.CmdDispatch, CountDispatch);
      indirectSwap = new nvltest::VkSwap<PFN_vkCmdDispatchIndirect>(VK.CmdDispatchIndirect,
                                                                    CountDispatchIndirect);
      realDispatch = dispatchSwap->Old();
      realDispatchIndirect = indirectSwap->Old();
   }

   void TearDown() override
   {
      delete drawSwap;
      delete dispatchSwap;
      delete indirectSwap;
      if (dev != nullptr) {
         VKRCommandEncoder_Finish(enc, 0);
         VKRCommandEncoder_BindComputeVariant(enc, nullptr);
         VKRCommandEncoder_SetUAViews(enc, VKR_UAV_SLOTS, 0, nullptr);
         for (VKRView *v : viewList) {
            VKRView_Destroy(dev, v);
         }
         for (VKRShader *&sh : vkrGlobals.shaders) {
            VKRShader_Destroy(dev, sh);
            sh = nullptr;
         }
      }
      VkStreamOutTest::TearDown();
   }

   static void VKAPI_CALL CountDraw(VkCommandBuffer, uint32_t, uint32_t, uint32_t, uint32_t)
   {
      gDraws++;
   }
   static void VKAPI_CALL CountDispatch(VkCommandBuffer cmd, uint32_t x, uint32_t y, uint32_t z)
   {
      gDispatches++;
      realDispatch(cmd, x, y, z);
   }
   static void VKAPI_CALL CountDispatchIndirect(VkCommandBuffer cmd, VkBuffer b, VkDeviceSize o)
   {
      gDispatches++;
      realDispatchIndirect(cmd, b, o);
   }

   VKRSurface *Buffer(uint32_t sid, uint32_t size, uint16_t bind, uint16_t misc = 0)
   {
      VKRSurface *s = VKRSurface_Create(dev, (int32_t)sid, SVGA3D_BUFFER, 0, VKR_HINT_DEFAULT,
                                        bind, misc, 1, 1, 0, size, 1, 1, 1, 0, 0);
      EXPECT_NE(s, nullptr) << log->Text();
      vkrGlobals.surfaces[sid] = s;
      sids.push_back(sid);
      return s;
   }

   /*
    * A compute shader of four threads a group that stores its global
    * thread index, plus 7, into texel i of a uint texel buffer, bound with
    * its pipeline as shader selection would bind it.
    */
   VKRShaderVariant *BindIndexWriter(VKRView *uav)
   {
      uint32_t *words = UrgoText_ToProgram(
         "COMP PROPERTY THREAD_GROUP_COUNT 4, 1, 1\nDCL INPUT_THREAD_ID[0].x\nDCL TEMP[0]\n"
         "DCL UAV[0], TYPED, BUFFER, UINT\nIMM INT32 {7, 0, 0, 0}\n"
         "0: UADD TEMP[0].x, INPUT_THREAD_ID[0].xxxx, IMM[0].xxxx\n"
         "1: STORE_UAV_TYPED UAV[0].xyzw, INPUT_THREAD_ID[0].xxxx, TEMP[0].xxxx\n2: RET\n",
         nullptr);
      EXPECT_NE(words, nullptr);
      if (words == nullptr) {
         return nullptr;
      }
      vkrBackendOps.DefineShaderURGO(words[1] & 0xF, 1, words, nullptr);
      UrgoProgram_Free(words);
      VKRShader *shader = vkrGlobals.shaders[1];
      EXPECT_NE(shader, nullptr);
      if (shader == nullptr) {
         return nullptr;
      }
      void *uavs[1] = { uav };
      VKRShaderKey key;
      VKRShader_EmptyKey(&key);
      VKRShader_KeyResources(shader, nullptr, uavs, 0, &key);
      VKRShaderVariant *v = VKRShaderTranslateURGOToSPIRV(dev, shader, &key);
      EXPECT_NE(v->module, VK_NULL_HANDLE) << log->Text();
      VKRDescriptorLayout *layout = VKRCommandEncoder_GetStageSetLayout(enc, v,
                                                                        VKR_SAMPLER_KIND_PLAIN);
      EXPECT_EQ(VKRPipeline_CreateCompute(dev, v->module, layout->layout, v->key.pushSize,
                                          &v->pipeline, &v->pipelineLayout),
                VK_SUCCESS);
      VKRCommandEncoder_BindComputeVariant(enc, v);
      VKRView *views[1] = { uav };
      VKRCommandEncoder_SetUAViews(enc, 1, 0, views);
      return v;
   }

   std::vector<uint32_t> ReadBuffer(VKRSurface *s, uint32_t words)
   {
      VKRCommandEncoder_Finish(enc, 0);
      std::vector<uint32_t> out(words, 0xDEADBEEFu);
      SVGA3dBox box = { 0, 0, 0, words * 4, 1, 1 };
      RenderOpsImageId img = { (uint32_t)s->sid, 0, 0 };
      RenderOpsMappedImage mapped = {};
      uint8_t *p = static_cast<uint8_t *>(VKRSurface_MapBox(dev, s, &img, &box,
                                                            RENDEROPS_MAP_READ, &mapped));
      EXPECT_NE(p, nullptr) << log->Text();
      if (p != nullptr) {
         memcpy(out.data(), p, words * 4);
         VKRSurface_Unmap(dev, s, &mapped);
      }
      return out;
   }

   static inline uint32_t gDraws, gDispatches;
   static inline PFN_vkCmdDispatch realDispatch;
   static inline PFN_vkCmdDispatchIndirect realDispatchIndirect;
   nvltest::VkSwap<PFN_vkCmdDraw> *drawSwap = nullptr;
   nvltest::VkSwap<PFN_vkCmdDispatch> *dispatchSwap = nullptr;
   nvltest::VkSwap<PFN_vkCmdDispatchIndirect> *indirectSwap = nullptr;
   std::vector<VKRView *> viewList;
};

TEST_F(VkDrawTest, DrawsThatRecordNothing)
{
   struct {
      const char *name;
      uint32_t count, instanceCount;
      bool checkBounds;
      bool afterDraw;
   } const cases[] = {
      { "no vertices", 0, 1, false, false },
      { "no instances", 3, 0, false, false },
      { "no vertex stage to draw with", 3, 1, false, true },
      { "bounds check without a vertex buffer passes", 3, 1, true, true },
   };
   for (const auto &c : cases) {
      qelGlobals.config.qel_vk_checkDrawBufferBounds = c.checkBounds;
      enc->lastWasDraw = 0;
      VKRCommandEncoder_Draw(0, enc, 0, c.count, 0, 0, c.instanceCount, false);
      EXPECT_EQ(gDraws, 0u) << c.name;
      EXPECT_EQ(enc->lastWasDraw, c.afterDraw ? 1 : 0) << c.name;
   }
   qelGlobals.config.qel_vk_checkDrawBufferBounds = false;
}

TEST_F(VkDrawTest, OutOfBoundsDrawsAreSkippedAfterTheirLog)
{
   qelGlobals.config.qel_vk_checkDrawBufferBounds = true;
   VKRSurface *ib = Buffer(20, 12, VKR_BIND_IB);
   VKRCommandEncoder_SetIndexBuffer(enc, ib, false, 4);
   enc->lastWasDraw = 0;
   VKRCommandEncoder_Draw(0, enc, 2, 3, 0, 0, 1, true);
   EXPECT_EQ(log->CountLines("Vulkan Renderer: Indexed draw out of bounds (first=2, count=3, "
                             "indexBufferSize=12)\n"), 1u)
      << log->Text();
   EXPECT_EQ(enc->lastWasDraw, 1);

   /* One attribute of 16 bytes per vertex over a 32-byte buffer: vertex 2 is past its end. */
   VKRSurface *vb = Buffer(21, 32, VKR_BIND_VB);
   enc->vertexKey.attributeCount = 1;
   enc->vertexKey.attributes[0] = { 0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0 };
   enc->vertexKey.bindingCount = 1;
   enc->vertexKey.bindings[0] = { 0, 16, VK_VERTEX_INPUT_RATE_VERTEX };
   enc->vertexBuffers.count = 1;
   enc->vertexBuffers.buffers[0] = vb->buffer;
   enc->vertexBuffers.offsets[0] = 0;
   enc->vertexBuffers.surfaces[0] = vb;
   enc->lastWasDraw = 0;
   VKRCommandEncoder_Draw(0, enc, 1, 2, 0, 0, 1, false);
   EXPECT_EQ(log->CountLines("Vulkan Renderer: Draw command Out of bounds (first=1, count=2)\n"),
             1u)
      << log->Text();
   EXPECT_EQ(log->CountLines("Vulkan Renderer: Vert attrib 0: loc=0 binding=0 offset=0 "
                             "format=VK_FORMAT_R32G32B32A32_SFLOAT\n"), 1u)
      << log->Text();
   EXPECT_EQ(log->CountLines("Vert buffer 0: stride=16 rate=per vertex bufSize=32 "
                             "bufOffset=0x0\n"), 1u)
      << log->Text();
   EXPECT_EQ(enc->lastWasDraw, 1);
   EXPECT_EQ(gDraws, 0u);
   enc->vertexKey.attributeCount = 0;
   enc->vertexKey.bindingCount = 0;
   enc->vertexBuffers.count = 0;
   enc->vertexBuffers.surfaces[0] = nullptr;
   VKRCommandEncoder_SetIndexBuffer(enc, nullptr, false, 0);
   qelGlobals.config.qel_vk_checkDrawBufferBounds = false;
}

TEST_F(VkDrawTest, ComputeWritesItsUAVDirectAndIndirect)
{
   VKRSurface *out = Buffer(30, 64 * 4, VKR_BIND_UA | VKR_BIND_SR);
   VKRSurface_Zero(out);
   VKRView *uav = DefineView(viewList, out, SHIM3D_VIEW_UA, SVGA3D_R32_UINT, 0, 0, 64, 0);
   ASSERT_NE(uav, nullptr);

   VKRCommandEncoder_Dispatch(0, enc, 1, 1, 1);
   EXPECT_EQ(log->CountLines("Vulkan Renderer: dispatch called with no compute shader\n"), 1u);
   ASSERT_NE(BindIndexWriter(uav), nullptr);

   VKRCommandEncoder_Dispatch(0, enc, 0, 0, 0);
   EXPECT_EQ(gDispatches, 0u) << "an empty dispatch records nothing";

   VKRCommandEncoder_Dispatch(0, enc, 3, 1, 1);
   EXPECT_EQ(gDispatches, 1u);
   std::vector<uint32_t> texels = ReadBuffer(out, 64);
   for (uint32_t i = 0; i < 64; i++) {
      EXPECT_EQ(texels[i], i < 12 ? i + 7 : 0u) << "texel " << i;
   }

   /* Five groups from an argument record at offset 8 of its buffer. */
   VKRSurface *args = Buffer(31, 32, VKR_BIND_UA, VKR_MISC_DRAWINDIRECT_ARGS);
   const uint32_t record[8] = { 0, 0, 5, 1, 1, 0, 0, 0 };
   {
      SVGA3dBox box = { 0, 0, 0, 32, 1, 1 };
      RenderOpsImageId img = { 31, 0, 0 };
      RenderOpsMappedImage mapped = {};
      uint8_t *p = static_cast<uint8_t *>(VKRSurface_MapBox(dev, args, &img, &box,
                                                            RENDEROPS_MAP_WRITE, &mapped));
      ASSERT_NE(p, nullptr) << log->Text();
      memcpy(p, record, sizeof record);
      VKRSurface_Unmap(dev, args, &mapped);
   }
   VKRCommandEncoder_SetDispatchIndirectArgs(enc, args, 8);
   VKRCommandEncoder_Dispatch(0, enc, 0, 0, 0);
   VKRCommandEncoder_SetDispatchIndirectArgs(enc, nullptr, 0);
   EXPECT_EQ(gDispatches, 2u);
   texels = ReadBuffer(out, 64);
   for (uint32_t i = 0; i < 64; i++) {
      EXPECT_EQ(texels[i], i < 20 ? i + 7 : 0u) << "texel " << i;
   }
   EXPECT_EQ(enc->lastWasDraw, 0);
}

}  // namespace
