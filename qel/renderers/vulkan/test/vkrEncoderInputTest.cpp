/*
 * What the encoder feeds shaders with, on lavapipe under the validation
 * layer: element layouts and vertex buffers (elements past the device's
 * limits copied into texel buffers and read back), the AMD offset
 * rounding, the internal vertex ring and its wrap, guest offsets of
 * index and indirect buffers, and per stage the checks of shader
 * resources, feedback between a sampled mip and an attachment, UA slots
 * and counters, the constant pool and its wrap, legacy constants and
 * the descriptor pool's reset.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "svga3dSurface.h"
#include "vkrDescriptors.h"
#include "vkrDraw.h"
#include "vkrFormat.h"
#include "vkrLavapipe.h"
#include "vkrRenderOps.h"
#include "vkrShader.h"
#include "vkrSurface.h"
#include "vkrUsage.h"
#include "stateFFPKey.h"
#include "urgoText.h"

namespace {

using nvltest::VkSwap;

// Drives the encoder through its own entry points, without a guest, and compares the encoder's
// fields or the bytes and pixels the GPU wrote with values worked out by hand. The helpers create
// surfaces, views and bare variant records, and the lists below remember what TearDown has to
// destroy. A usual test sets device limits or feature flags first, then layout, buffers or views,
// then calls the Prepare, Alloc or Draw step under test. Since the encoder stores raw pointers,
// tests that bind objects from their own stack take them out again before returning.
class VkEncoderInputTest : public nvltest::VkLavapipeTest {
protected:
   // With no device there is nothing to release, so only the base class runs. Otherwise the order
   // is finish, views, surfaces, and the base class last, because the destroy calls still need
   // dev.
   void TearDown() override
   {
      if (dev != nullptr) {
         // Submitted work may still use the surfaces and views below, so the GPU has to be done
         // before the first of them goes.
         VKRCommandEncoder_Finish(enc, 0);
         for (VKRView *v : views) {
            VKRView_Destroy(dev, v);
         }
         // The surface table is global and outlives the fixture. An entry left behind would give
         // the next test a pointer to a destroyed surface.
         for (uint32_t sid : sids) {
            VKRSurface_Destroy(dev, vkrGlobals.surfaces[sid]);
            vkrGlobals.surfaces[sid] = nullptr;
         }
         for (VKRSurface *s : loose) {
            VKRSurface_Destroy(dev, s);
         }
      }
      nvltest::VkLavapipeTest::TearDown();
   }

   /* A host-visible buffer surface in the surface table under sid. */
   VKRSurface *Buffer(uint32_t sid, uint32_t size, uint16_t bind = VKR_BIND_VB,
                      uint16_t misc = 0, uint32_t structureStride = 0)
   {
      // Id and table index are the same number, because vertex and constant buffer bindings name
      // their surface by id and the encoder finds it through the table. Creation is checked with
      // EXPECT, since ASSERT cannot be used in a function that returns a value.
      VKRSurface *s = VKRSurface_Create(dev, (int32_t)sid, SVGA3D_BUFFER, 0, VKR_HINT_DYNAMIC,
                                        bind, misc, 1, 1, 0, size, 1, 1, 1, structureStride,
                                        -1);
      EXPECT_NE(s, nullptr) << log->Text();
      vkrGlobals.surfaces[sid] = s;
      sids.push_back(sid);
      return s;
   }

   // Copies through a host mapping that starts at byte 0 of the surface's memory, so it suits
   // host-visible surfaces such as those from Buffer. The caller keeps size within the surface. A
   // failed map leaves this helper only, and the calling test runs on.
   void Write(VKRSurface *s, const void *data, uint32_t size)
   {
      void *p = nullptr;
      ASSERT_EQ(VK.MapMemory(dev->device, s->memory, 0, VK_WHOLE_SIZE, 0, &p), VK_SUCCESS);
      memcpy(p, data, size);
      VK.UnmapMemory(dev->device, s->memory);
   }

   /* The bytes of a buffer, copied out on the GPU and read after a wait. */
   std::vector<uint8_t> Read(VkBuffer buffer, uint32_t size)
   {
      // The source may lie in memory the host cannot map, so its bytes go through a host-visible
      // buffer first.
      VKRSurface *host = VKRCommandEncoder_CreateInternalBuffer(dev, size, VKR_BIND_VB);
      EXPECT_NE(host, nullptr);
      // Vulkan forbids vkCmdCopyBuffer inside a render pass, so the command buffer is asked for
      // outside of one.
      VkCommandBuffer cmd = VKRCommandEncoder_GetCommandBufferOutsideRenderPass(enc, nullptr,
                                                                                nullptr);
      // The buffers read here were themselves filled by a transfer earlier in the command stream.
      // Without this barrier the copy could read them before that write is visible.
      VKRUtil_MemoryBarrier(cmd, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
      VkBufferCopy region = { 0, 0, size };
      VK.CmdCopyBuffer(cmd, buffer, host->buffer, 1, &region);
      // Waiting for the GPU does not by itself make transfer writes visible to the host, which
      // needs a barrier to host read. It must be recorded before the Finish that submits it.
      VKRUtil_MemoryBarrier(cmd, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT);
      VKRCommandEncoder_Finish(enc, 0);
      std::vector<uint8_t> out(size);
      void *p = nullptr;
      EXPECT_EQ(VK.MapMemory(dev->device, host->memory, 0, VK_WHOLE_SIZE, 0, &p), VK_SUCCESS);
      memcpy(out.data(), p, size);
      VK.UnmapMemory(dev->device, host->memory);
      VKRSurface_Destroy(dev, host);
      return out;
   }

   // Id -1 keeps the surface out of the table, so tests reach it by pointer and TearDown frees it
   // through the loose list. It can be both sampled and rendered to, which the feedback test
   // needs. The tests pass dimension 2 for flat textures and 4 with six layers for a cube.
   VKRSurface *Texture(uint32_t dimension, uint32_t w, uint32_t h, uint32_t mips,
                       uint32_t layers)
   {
      VKRSurface *s = VKRSurface_Create(dev, -1, SVGA3D_R8G8B8A8_UNORM, dimension,
                                        VKR_HINT_DEFAULT, VKR_BIND_SR | VKR_BIND_RT, 0, mips, 1,
                                        0, w, h, 1, layers, 0, 0);
      EXPECT_NE(s, nullptr) << log->Text();
      loose.push_back(s);
      return s;
   }

   // Builds the view from the raw descriptor words and hands it to TearDown. A view made here must
   // not be destroyed by the test as well. The flags and elements arguments serve the UA buffer
   // view, where 1200 bytes at a stride of 12 make 100 elements.
   VKRView *View(VKRSurface *s, uint32_t kind, uint32_t format, uint32_t dimension,
                 uint32_t firstMip, uint32_t layers, uint32_t flags = 0, uint32_t elements = 0)
   {
      Shim3DViewDesc d = {};
      d.kind = kind;
      d.format = format;
      d.dimension = dimension;
      d.words[0] = firstMip;
      d.words[1] = 1;
      d.words[3] = layers;
      d.words[5] = elements;
      d.words[6] = flags;
      d.last = UINT32_MAX;
      VKRView *v = VKR_DefineViewRecord(dev, s, &d);
      EXPECT_NE(v, nullptr) << log->Text();
      views.push_back(v);
      return v;
   }

   /* A variant record of a stage, as translation would leave it, bound to the encoder. */
   VKRShaderVariant *Variant(uint32_t stage, uint32_t urgoStage)
   {
      // Records live in fixture arrays, so the encoder's pointer stays valid until after TearDown.
      // The id is 40 plus the stage, which is why the expected log lines speak of fragment shader
      // 41. Writing stageVariants directly skips the bind call, so a test that needs dirty bits
      // sets them itself. No module is created, so such a variant cannot be drawn with.
      VKRShader *sh = &shaders[stage];
      *sh = VKRShader{};
      sh->id = 40 + stage;
      sh->stage = urgoStage;
      VKRShaderVariant *v = &variants[stage];
      *v = VKRShaderVariant{};
      v->shader = sh;
      enc->stageVariants[stage] = v;
      return v;
   }

   // Surfaces listed here by id also have an entry in the surface table, while those in the loose
   // list have none that TearDown must clear. A surface belongs in one of the two lists only, or
   // it would be destroyed twice.
   std::vector<uint32_t> sids;
   std::vector<VKRSurface *> loose;
   std::vector<VKRView *> views;
   // Indexed by encoder stage. The tests use 0 for vertex, 1 for fragment and 5 for compute.
   VKRShader shaders[6];
   VKRShaderVariant variants[6];
};

Shim3DInputElement
Element(uint32_t slot, uint32_t offset, uint32_t format, uint32_t reg, uint32_t perInstance = 0)
{
   // The one perInstance argument fills two neighbouring fields, so passing 1 gives an element
   // that advances per instance with a step rate of 1, and the default 0 gives a per-vertex
   // element.
   return { slot, offset, format, perInstance, perInstance, reg };
}

Shim3DElementLayout
Layout(std::initializer_list<Shim3DInputElement> elements)
{
   Shim3DElementLayout l = {};
   for (const Shim3DInputElement &e : elements) {
      l.elements[l.count++] = e;
   }
   l.definedByGuest = 1;
   return l;
}

/*
 * Vertex input.
 */

TEST_F(VkEncoderInputTest, ElementsPastTheDeviceLimitsAreFetchedFromWholeCopiedElements)
{
   // Lowers only the limit the renderer reads, not what lavapipe can do. Slot 20 now lies past the
   // last of 16 bindings, while slots 0 to 2 still fit. The layout call reads the limit, so this
   // has to come first.
   dev->props.limits.maxVertexInputBindings = 16;
   Shim3DElementLayout l = Layout({
      Element(0, 0, SVGA3D_R32G32B32A32_FLOAT, 0),
      Element(20, 8, SVGA3D_R32G32_FLOAT, 1),
      Element(1, 0, SVGA3D_R32G32_FLOAT, 40),           /* register beyond 32: dropped */
      Element(40, 0, SVGA3D_R32G32_FLOAT, 2),           /* slot beyond 32: dropped */
      Element(2, 0, SVGA3D_R32G32_FLOAT, UINT32_MAX),   /* feeds no register */
   });
   // The result is the binding count to pass on to SetVertexBuffers. Of the five elements only the
   // one in slot 0 stays a native attribute, so the count is 1.
   EXPECT_EQ(VKRCommandEncoder_SetVertexLayout(enc, &l), 1u);
   EXPECT_EQ(enc->pipelineKey.vertexAttributeCount, 1u) << "the slot-20 element is no key attribute";
   // Bits 0 and 1 stand for shader registers. Register 1 is set although its element is no key
   // attribute, because the shader still reads it, only by another way.
   EXPECT_EQ(enc->vertexFetchMask, 0x3u);
   EXPECT_EQ(enc->vertexFetchCodes[1], (uint32_t)VKR_FORMAT_CODE_FLOAT);
   // A reference into the encoder, not a copy, so the checks after SetVertexBuffers see the buffer
   // and view filled in by then.
   const VKRExcessVertexData &ex = enc->excessVertexData;
   ASSERT_EQ(ex.count, 1u);
   EXPECT_EQ(ex.slot[0], 20u);
   EXPECT_EQ(ex.reg[0], 1u);
   EXPECT_EQ(ex.distinctCount, 1u);
   EXPECT_EQ(ex.perVertex[0], 1u);
   EXPECT_EQ(enc->pipelineDirty, 1u);

   /* 15 floats; stride 12 from byte 12, element at +8: whole elements at 20, 32 and 44 only. */
   float data[15];
   // Each float holds its own index, so a copied value tells where it came from: byte 20 is float
   // 5, byte 32 is float 8 and byte 44 is float 11. The next element would start at byte 56 and
   // end at 64, past the 60 bytes of data.
   for (uint32_t i = 0; i < 15; i++) {
      data[i] = (float)i;
   }
   Buffer(3, 64);
   VKRSurface *excess = Buffer(4, sizeof data);
   Write(excess, data, sizeof data);
   Shim3DVertexBuffer bindings[32] = {};
   // A zeroed binding would name surface 0, so unused slots are set to -1 for no surface.
   for (Shim3DVertexBuffer &b : bindings) {
      b.surfaceId = -1;
   }
   bindings[0] = { 3, 16, 0, 0 };
   bindings[20] = { 4, 12, 12, 0 };
   // The count of 1 covers the native bindings only. Slot 20 is taken from the same array beyond
   // that count, so the array must reach at least as far as the highest excess slot.
   VKRCommandEncoder_SetVertexBuffers(enc, bindings, 1);
   ASSERT_NE(ex.buffer[0], VK_NULL_HANDLE) << log->Text();
   EXPECT_NE(ex.texelBufferView[0], VK_NULL_HANDLE);
   // Three elements of two floats make 24 bytes. The copy is packed without the four bytes of
   // padding that the stride of 12 leaves between elements, so floats 7 and 10 must not turn up.
   std::vector<uint8_t> copied = Read(ex.buffer[0], 24);
   float got[6];
   memcpy(got, copied.data(), sizeof got);
   const float want[6] = { 5, 6, 8, 9, 11, 12 };
   for (uint32_t i = 0; i < 6; i++) {
      EXPECT_EQ(got[i], want[i]) << "float " << i;
   }
}

TEST_F(VkEncoderInputTest, ExcessCopiesTakeOnlyElementsInsideTheBuffer)
{
   // With two bindings allowed, the element in slot 3 takes the copy path.
   dev->props.limits.maxVertexInputBindings = 2;
   float data[8];
   // Values start at 1, so the float at byte 8 is 3 and the one at byte 16 is 5, and zero-filled
   // memory cannot pass for copied data.
   for (uint32_t i = 0; i < 8; i++) {
      data[i] = (float)(i + 1);
   }
   VKRSurface *src = Buffer(14, sizeof data);
   Write(src, data, sizeof data);
   // The source has 32 bytes and an element takes 8. Stride 0 at offset 8 gives one element,
   // floats 3 and 4. Stride 8 at offset 16 gives two, floats 5 to 8, the last ending exactly at
   // 32. Offset 32 leaves nothing, and an element at 28 would end at 36, so neither row copies
   // anything.
   struct Row {
      const char *name;
      int32_t stride, offset;
      bool nullDescriptor;
      uint32_t floats;        /* copied, 0: no buffer */
      float first;
   } rows[] = {
      { "StrideZeroRepeatsOneElement", 0, 8, true, 2, 3.0f },
      { "LastWholeElementEndsAtTheEnd", 8, 16, true, 4, 5.0f },
      { "OffsetAtTheEndReadsNull", 8, 32, true, 0, 0.0f },
      { "OffsetAtTheEndReadsTheDummyView", 8, 32, false, 0, 0.0f },
      { "ElementCrossingTheEndReadsTheDummyView", 8, 28, false, 0, 0.0f },
   };
   Shim3DElementLayout l = Layout({ Element(3, 0, SVGA3D_R32G32_FLOAT, 0) });
   VKRCommandEncoder_SetVertexLayout(enc, &l);
   for (const Row &r : rows) {
      // Only the flag in the device record changes. It decides what an empty slot gets: with null
      // descriptors the view stays null, without them a dummy view stands in, and in both cases no
      // buffer is made.
      dev->robustness2Features.nullDescriptor = r.nullDescriptor ? VK_TRUE : VK_FALSE;
      Shim3DVertexBuffer bindings[4] = { { -1, 0, 0, 0 }, { -1, 0, 0, 0 }, { -1, 0, 0, 0 },
                                         { 14, r.stride, r.offset, 0 } };
      VKRCommandEncoder_SetVertexBuffers(enc, bindings, 0);
      const VKRExcessVertexData &ex = enc->excessVertexData;
      if (r.floats == 0) {
         EXPECT_EQ(ex.buffer[0], VK_NULL_HANDLE) << r.name;
         EXPECT_EQ(ex.texelBufferView[0] != VK_NULL_HANDLE, !r.nullDescriptor) << r.name;
         continue;
      }
      ASSERT_NE(ex.buffer[0], VK_NULL_HANDLE) << r.name;
      std::vector<uint8_t> bytes = Read(ex.buffer[0], r.floats * 4);
      float got;
      memcpy(&got, bytes.data(), 4);
      EXPECT_EQ(got, r.first) << r.name;
      // The last float is checked as well as the first, because it shows that the elements follow
      // each other without a gap: for four floats from 5 it must be 5 + 4 - 1 = 8.
      memcpy(&got, bytes.data() + bytes.size() - 4, 4);
      EXPECT_EQ(got, r.first + (float)r.floats - 1) << r.name;
   }
}

TEST_F(VkEncoderInputTest, DestroyedObjectsLeaveEverySlot)
{
   VKRShaderVariant *v = Variant(1, URGO_STAGE_FRAG);
   v->shader->resourceCount = 1;
   v->shader->scan.resourceDims[0] = URGO_DIM_2D;
   VKRSurface *tex = Texture(2, 8, 8, 1, 1);
   // The view is built by hand instead of with the View helper, which would put it on the TearDown
   // list. The encoder takes over its destruction below, so it would otherwise be destroyed twice.
   Shim3DViewDesc d = {};
   d.kind = SHIM3D_VIEW_SR;
   d.format = SVGA3D_R8G8B8A8_UNORM;
   d.dimension = 2;
   d.words[1] = 1;
   d.words[3] = 1;
   d.last = UINT32_MAX;
   VKRView *view = VKR_DefineViewRecord(dev, tex, &d);
   ASSERT_NE(view, nullptr);
   VKRCommandEncoder_SetShaderResources(enc, 1, 1, &view, 0, nullptr);
   // The same view goes into a UA slot just to see that slot cleared. Nothing is drawn or
   // dispatched with it.
   VKRCommandEncoder_SetUAViews(enc, 1, 0, &view);
   // The effective view is filled in by this call, not by binding. Without it the check after the
   // destroy would pass on a slot that was null all along.
   VKRCommandEncoder_PrepareShaderResources(enc, 0, 5);
   ASSERT_EQ(enc->effectiveViews[1][0], view);
   VKRCommandEncoder_DeferViewDestroy(enc, view);
   EXPECT_EQ(enc->boundViews[1][0], nullptr);
   EXPECT_EQ(enc->effectiveViews[1][0], nullptr);
   EXPECT_EQ(enc->uaViews[0], nullptr);

   // Made without the Buffer helper for the same reason as the view: id 15 must not be on the
   // TearDown list once the surface has been handed to the deferred destroy.
   VKRSurface *vb = VKRSurface_Create(dev, 15, SVGA3D_BUFFER, 0, VKR_HINT_DYNAMIC,
                                      VKR_BIND_VB | VKR_BIND_CB | VKR_BIND_IB, 0, 1, 1, 0, 256,
                                      1, 1, 1, 0, -1);
   ASSERT_NE(vb, nullptr);
   vkrGlobals.surfaces[15] = vb;
   Shim3DVertexBuffer binding = { 15, 16, 0, 0 };
   VKRCommandEncoder_SetVertexBuffers(enc, &binding, 1);
   VKRCommandEncoder_SetIndexBuffer(enc, vb, false, 0);
   VKRCommandEncoder_SetIndirectArgs(enc, vb, 0);
   // Set directly, so that the destroy is seen to search constant slots of a stage other than the
   // first.
   enc->cbViews[2][3] = vb;
   // The table entry goes first, so that a lookup of id 15 cannot return a surface that is waiting
   // for destruction.
   vkrGlobals.surfaces[15] = nullptr;
   VKRCommandEncoder_DeferSurfaceDestroy(dev, vb);
   EXPECT_EQ(enc->vertexBuffers.surfaces[0], nullptr);
   EXPECT_EQ(enc->vertexBuffers.buffers[0], VK_NULL_HANDLE);
   EXPECT_EQ(enc->indexBuffer.surface, nullptr);
   EXPECT_EQ(enc->drawIndirectSurface, nullptr);
   EXPECT_EQ(enc->cbViews[2][3], nullptr);
}

TEST_F(VkEncoderInputTest, ResourceDimensionPastTheTableIsFatal)
{
   VKRShaderVariant *v = Variant(0, URGO_STAGE_VERT);
   v->shader->resourceCount = 1;
   v->shader->scan.resourceDims[0] = 13;
   // An empty view is enough, because the dimension declared by the shader is what ends the call.
   // It must not be null, so that the slot counts as bound.
   VKRView fake = {};
   VKRView *bound = &fake;
   VKRCommandEncoder_SetShaderResources(enc, 0, 1, &bound, 0, nullptr);
   // The statement runs in a child process that dies with the message. The encoder of this process
   // is not changed by it.
   EXPECT_DEATH(VKRCommandEncoder_PrepareShaderResources(enc, 0, 5),
                "NOT_IMPLEMENTED qel/renderers/vulkan/vkrEncoderResources:[0-9]+");
   // The fake view is on this test's stack, so its pointer has to leave the encoder before
   // TearDown finishes it.
   enc->boundViews[0][0] = nullptr;
}

TEST_F(VkEncoderInputTest, TranslatedVertexStageGetsItsExcessTexelViewsWritten)
{
   // The shader definition goes through the backend's function table, whose entry takes no device
   // argument, so the global one is set for this test and put back to null at its end.
   vkrGlobals.device = dev;
   dev->props.limits.maxVertexInputBindings = 16;
   uint32_t *words = UrgoText_ToProgram(
      "VERT DCL IN[0], POSITION\nDCL IN[1], GENERIC[0]\nDCL OUT[0], POSITION\n"
      "DCL OUT[1], GENERIC[0]\n0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IN[1]\n2: RET\n",
      nullptr);
   ASSERT_NE(words, nullptr);
   vkrBackendOps.DefineShaderURGO(words[1] & 0xF, 7, words, nullptr);
   UrgoProgram_Free(words);
   VKRShader *shader = vkrGlobals.shaders[7];
   ASSERT_NE(shader, nullptr);

   Shim3DElementLayout l = Layout({ Element(0, 0, SVGA3D_R32G32B32A32_FLOAT, 0),
                                    Element(20, 0, SVGA3D_R32G32B32A32_FLOAT, 1) });
   VKRCommandEncoder_SetVertexLayout(enc, &l);
   Buffer(16, 256);
   Shim3DVertexBuffer bindings[32] = {};
   for (Shim3DVertexBuffer &b : bindings) {
      b.surfaceId = -1;
   }
   bindings[0] = { 16, 16, 0, 0 };
   // Both slots read the same surface. Slot 20 starts at byte 64, which leaves 192 bytes, or 12
   // whole elements, to copy.
   bindings[20] = { 16, 16, 64, 0 };
   VKRCommandEncoder_SetVertexBuffers(enc, bindings, 1);
   const VKRExcessVertexData &ex = enc->excessVertexData;
   ASSERT_EQ(ex.count, 1u);

   /* The key shader selection builds from the encoder's summary. */
   uint8_t codes[32];
   // The encoder keeps the fetch codes as 32-bit values while the key takes bytes, so they are
   // narrowed one by one.
   for (uint32_t r = 0; r < 32; r++) {
      codes[r] = (uint8_t)enc->vertexFetchCodes[r];
   }
   uint32_t distinct[8] = {};
   // Unused entries are 0xFF, a value no real slot can have, since slots end at 31. Zero would
   // read as slot 0.
   for (uint32_t s = 0; s < 8; s++) {
      distinct[s] = s < ex.distinctCount ? ex.distinctSlot[s] : 0xFF;
   }
   static Shim3DState state;
   // Static storage keeps its contents when the test is repeated in one process, so it is cleared
   // on each run.
   memset(&state, 0, sizeof state);
   uint32_t pushOffset = 0;
   VKRShaderKey key;
   VKRShader_VertexKey(dev, shader, nullptr, &state, codes, enc->vertexFetchMask,
                       enc->vertexFetchFlags, 0, &pushOffset, -1, ex.count, ex.reg, ex.slot,
                       distinct, ex.perVertex, ex.stepRate, &key);
   VKRShaderVariant *v = VKRShaderTranslateURGOToSPIRV(dev, shader, &key);
   ASSERT_NE(v, nullptr);
   ASSERT_NE(v->module, VK_NULL_HANDLE) << log->Text();
   // The key carries the excess element into the variant: one emulated element, feeding register
   // 1.
   EXPECT_EQ(v->key.emulatedCount, 1u);
   EXPECT_EQ(v->key.emulatedRegister[0], 1u);
   VKRCommandEncoder_BindStageVariant(enc, VKR_STAGE_VERTEX, v);

   // One bit per stage, with bit 0 for the vertex stage. Setting it by hand makes sure that the
   // next call has a set to allocate.
   enc->descriptorDirty = 0x1;
   VKRCommandEncoder_AllocDescriptorSets(enc, 0, 5);
   ASSERT_NE(enc->descriptorSets[0], VK_NULL_HANDLE);
   // Allocation has to come first, since writing fills the sets it stored. The validation layer
   // watches this write, which includes the texel view of the excess element.
   VKRCommandEncoder_WriteDescriptorSets(enc, 0, 5);
   ASSERT_NE(v->setLayout, nullptr);
   EXPECT_EQ(enc->pipelineKey.setLayouts[0], v->setLayout->layout);
   // The variant belongs to the shader destroyed below, so it is unbound and the GPU work finished
   // before that.
   VKRCommandEncoder_BindStageVariant(enc, VKR_STAGE_VERTEX, nullptr);
   VKRCommandEncoder_Finish(enc, 0);
   VKRShader_Destroy(dev, shader);
   vkrGlobals.shaders[7] = nullptr;
   vkrGlobals.device = nullptr;
}

/*
 * A triangle whose long edge misses every pixel centre, coloured by an
 * element at slot 20: green exactly where x <= y. With 32 bindings the
 * element is a key attribute; with 16 it is fetched from a texel buffer,
 * and the pixels must not change.
 */
TEST_F(VkEncoderInputTest, SlotTwentyThroughATexelBufferDrawsTheNativePixels)
{
   vkrGlobals.device = dev;
   VKRSurface *rt = VKRSurface_Create(dev, 60, SVGA3D_R8G8B8A8_UNORM, 2, VKR_HINT_DEFAULT,
                                      VKR_BIND_RT | VKR_BIND_SR, 0, 1, 1, 0, 64, 64, 1, 1, 0, 0);
   ASSERT_NE(rt, nullptr) << log->Text();
   vkrGlobals.surfaces[60] = rt;
   sids.push_back(60);
   VKRView *target = View(rt, SHIM3D_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, 2, 0, 1);
   // A pixel is 2/64 wide in clip space, so e is half a pixel. The long edge is x + y = 1/64,
   // while at pixel centres x + y is a multiple of 1/32. The nearest centres lie at 0 and 1/32, on
   // either side of the edge, so rounding cannot move a pixel across it.
   const float e = 1.0f / 64;
   const float positions[3][4] = { { -1, -1, 0.5f, 1 }, { 1 + e, -1, 0.5f, 1 },
                                   { -1, 1 + e, 0.5f, 1 } };
   /* Colours from byte 32 on, 16 bytes apart, after a stretch of red the draw must skip. */
   float colours[5][4] = { { 1, 0, 0, 1 }, { 1, 0, 0, 1 } };
   // Elements 2 to 4 become opaque green, and the binding's offset of 32 bytes is two elements of
   // 16. A draw that lost the offset would show red from the first two.
   for (uint32_t v = 2; v < 5; v++) {
      colours[v][1] = colours[v][3] = 1.0f;
   }
   Write(Buffer(61, sizeof positions), positions, sizeof positions);
   Write(Buffer(62, sizeof colours), colours, sizeof colours);

   uint32_t *words = UrgoText_ToProgram(
      "VERT\nDCL IN[0], POSITION\nDCL IN[1], GENERIC[0]\nDCL OUT[0], GENERIC[0]\n"
      "DCL OUT[1], POSITION\n0: MOV OUT[0], IN[1]\n1: MOV OUT[1], IN[0]\n2: RET\n", nullptr);
   ASSERT_NE(words, nullptr);
   vkrBackendOps.DefineShaderURGO(words[1] & 0xF, 8, words, nullptr);
   UrgoProgram_Free(words);
   words = UrgoText_ToProgram("FRAG\nDCL IN[0], GENERIC[0], LINEAR\nDCL OUT[0], COLOR\n"
                              "0: MOV OUT[0], IN[0]\n1: RET\n", nullptr);
   ASSERT_NE(words, nullptr);
   vkrBackendOps.DefineShaderURGO(words[1] & 0xF, 9, words, nullptr);
   UrgoProgram_Free(words);
   VKRShader *vsShader = vkrGlobals.shaders[8], *psShader = vkrGlobals.shaders[9];
   ASSERT_TRUE(vsShader != nullptr && psShader != nullptr);
   VKRView *colour[1] = { target };
   // The targets must be set before the pixel key is built, because the key takes the summary that
   // this call leaves in the encoder.
   VKRCommandEncoder_SetRenderTargets(enc, 1, colour, nullptr);
   static Shim3DState state;
   memset(&state, 0, sizeof state);
   VKRRenderTargetSummary summary;
   memcpy(&summary, enc->rtSummary, sizeof summary);
   uint32_t psPush = 0;
   VKRShaderKey psKey;
   VKRShader_PixelKey(dev, psShader, vsShader, &state, &summary, &psPush, &psKey);
   // The pixel shader does not depend on how vertices are fetched, so one variant serves both
   // rows. The vertex variant is translated anew for each.
   VKRShaderVariant *ps = VKRShaderTranslateURGOToSPIRV(dev, psShader, &psKey);
   ASSERT_NE(ps->module, VK_NULL_HANDLE) << log->Text();
   SetTriangleDrawState(&state, 64);

   // Both rows draw the same data and expect the same pixels. With 32 bindings the two elements
   // are both key attributes, and with 16 one of them moves to the excess list.
   struct Row {
      const char *name;
      uint32_t bindings;
      uint32_t keyAttributes, excess;
   } rows[] = {
      { "Native", 32, 2, 0 },
      { "ThroughATexelBuffer", 16, 1, 1 },
   };
   for (const Row &r : rows) {
      // Changed before the layout is set, since setting it sorts the elements into native and
      // excess by this limit.
      dev->props.limits.maxVertexInputBindings = r.bindings;
      Shim3DElementLayout l = Layout({ Element(0, 0, SVGA3D_R32G32B32A32_FLOAT, 0),
                                       Element(20, 0, SVGA3D_R32G32B32A32_FLOAT, 1) });
      uint32_t n = VKRCommandEncoder_SetVertexLayout(enc, &l);
      Shim3DVertexBuffer bindings[32] = {};
      for (Shim3DVertexBuffer &b : bindings) {
         b.surfaceId = -1;
      }
      bindings[0] = { 61, 16, 0, 0 };
      bindings[20] = { 62, 16, 32, 0 };
      // The native row has to bind slots 0 to 20, which makes 21. In the other row the count
      // returned for the layout covers slot 0, and slot 20 is picked from the array by the excess
      // path.
      VKRCommandEncoder_SetVertexBuffers(enc, bindings, r.excess != 0 ? n : 21);
      EXPECT_EQ(enc->pipelineKey.vertexAttributeCount, r.keyAttributes) << r.name;
      const VKRExcessVertexData &ex = enc->excessVertexData;
      ASSERT_EQ(ex.count, r.excess) << r.name;

      uint8_t codes[32];
      for (uint32_t i = 0; i < 32; i++) {
         codes[i] = (uint8_t)enc->vertexFetchCodes[i];
      }
      uint32_t distinct[8];
      for (uint32_t i = 0; i < 8; i++) {
         distinct[i] = i < ex.distinctCount ? ex.distinctSlot[i] : 0xFF;
      }
      uint32_t pushOffset = 0;
      VKRShaderKey vsKey;
      VKRShader_VertexKey(dev, vsShader, psShader, &state, codes, enc->vertexFetchMask,
                          enc->vertexFetchFlags, 0, &pushOffset, -1, ex.count, ex.reg, ex.slot,
                          distinct, ex.perVertex, ex.stepRate, &vsKey);
      VKRShaderVariant *vs = VKRShaderTranslateURGOToSPIRV(dev, vsShader, &vsKey);
      ASSERT_NE(vs->module, VK_NULL_HANDLE) << r.name << log->Text();
      VKRCommandEncoder_BindVertexPixelVariants(enc, vs, ps);

      const uint32_t black[4] = {};
      // The same target is used by both rows, so the green of the first must be wiped or the
      // second could pass without drawing.
      VKRCommandEncoder_Clear(enc, VKR_CLEAR_COLOR, black, 0, 0, nullptr, 0);
      VKRCommandEncoder_Draw(0, enc, 0, 3, 0, 0, 1, false);
      VKRCommandEncoder_EndRenderPass(enc);
      VKRCommandEncoder_Finish(enc, 0);
      // The expected value is opaque green read as a little-endian word: alpha in the top byte,
      // green in the second lowest. A fatal failure in the helper is passed on here, so the second
      // row does not run after a broken first.
      ASSERT_NO_FATAL_FAILURE(ExpectLowerTriangle(rt, { 60, 0, 0 }, 0xFF00FF00u, r.name));
   }
   VKRCommandEncoder_BindVertexPixelVariants(enc, nullptr, nullptr);
   VKRCommandEncoder_Finish(enc, 0);
   VKRShader_Destroy(dev, vsShader);
   VKRShader_Destroy(dev, psShader);
   vkrGlobals.shaders[8] = vkrGlobals.shaders[9] = nullptr;
   vkrGlobals.device = nullptr;
}

TEST_F(VkEncoderInputTest, NinthDistinctExcessSlotIsDropped)
{
   dev->props.limits.maxVertexInputBindings = 4;
   Shim3DElementLayout l = {};
   l.definedByGuest = 1;
   for (uint32_t i = 0; i < 9; i++) {
      // With four bindings allowed, slots 4 to 12 are all excess. Eight distinct slots are kept,
      // so the last is 4 + 7 = 11 and the element in slot 12 is lost, together with its register.
      l.elements[l.count++] = Element(4 + i, 0, SVGA3D_R32G32_FLOAT, i);
   }
   VKRCommandEncoder_SetVertexLayout(enc, &l);
   EXPECT_EQ(enc->excessVertexData.count, 8u);
   EXPECT_EQ(enc->excessVertexData.distinctCount, 8u);
   EXPECT_EQ(enc->excessVertexData.distinctSlot[7], 11u);
}

struct UnboundCase {
   const char *name;
   bool nullDescriptor;
};

// Runs the same test with and without null descriptors, since the buffer bound in place of an
// empty one depends on that feature.
class VkUnboundVertexBufferTest : public VkEncoderInputTest,
                                  public ::testing::WithParamInterface<UnboundCase> {};

TEST_P(VkUnboundVertexBufferTest, OffsetAtTheEndBindsWithStrideZero)
{
   dev->robustness2Features.nullDescriptor = GetParam().nullDescriptor ? VK_TRUE : VK_FALSE;
   Shim3DElementLayout l = Layout({ Element(0, 0, SVGA3D_R32G32_FLOAT, 0) });
   VKRCommandEncoder_SetVertexLayout(enc, &l);
   Buffer(5, 96);
   // The surface has 96 bytes. Offset 96 leaves no byte to read, while at 88 the last element of 8
   // bytes ends exactly at 96 and is still good.
   Shim3DVertexBuffer bindings[2] = { { 5, 8, 96, 0 }, { 5, 8, 88, 0 } };
   VKRCommandEncoder_SetVertexBuffers(enc, bindings, 2);
   VkBuffer want = GetParam().nullDescriptor ? VK_NULL_HANDLE
                                             : VKRDevice_GetDummyVertexBuffer(dev)->buffer;
   EXPECT_EQ(enc->vertexBuffers.buffers[0], want);
   // Vulkan requires offset 0 where a null buffer is bound, and the dummy is read from its start.
   // Together with stride 0, every vertex then reads the same bytes, so no vertex index can run
   // past the dummy.
   EXPECT_EQ(enc->vertexBuffers.offsets[0], 0u);
   EXPECT_EQ(enc->pipelineKey.bindings[0].stride, 0u);
   // The encoder holds two offsets per slot: the guest's own, kept here as 96, and the one bound
   // to Vulkan, which may differ from it.
   EXPECT_EQ(enc->vertexBufferOffsets[0], 96) << "the guest's offset is kept";
   EXPECT_EQ(enc->vertexBuffers.buffers[1], vkrGlobals.surfaces[5]->buffer)
      << "the last element's offset is still inside";
   EXPECT_EQ(enc->pipelineKey.bindings[1].stride, 8u);
   EXPECT_EQ(enc->pipelineKey.vertexBindingCount, 2u);
}

const UnboundCase kUnboundCases[] = {
   { "NullDescriptorsBindNothing", true },
   { "WithoutNullDescriptorsTheDummy", false },
};

// The names become part of the test names, where gtest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Devices, VkUnboundVertexBufferTest, ::testing::ValuesIn(kUnboundCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(VkEncoderInputTest, RepeatedVertexStateDirtiesNothing)
{
   Shim3DElementLayout l = Layout({ Element(0, 0, SVGA3D_R32G32_FLOAT, 0),
                                    Element(1, 4, SVGA3D_R32G32B32A32_FLOAT, 3, 1) });
   Buffer(6, 256);
   Shim3DVertexBuffer bindings[2] = { { 6, 8, 0, 0 }, { 6, 16, 32, 0 } };
   // The layout is set while the arguments are evaluated, so it comes before the buffers, as the
   // encoder needs, and its binding count goes straight in.
   VKRCommandEncoder_SetVertexBuffers(enc, bindings,
                                      VKRCommandEncoder_SetVertexLayout(enc, &l));
   EXPECT_EQ(enc->pipelineKey.bindings[1].inputRate, VK_VERTEX_INPUT_RATE_INSTANCE);
   EXPECT_EQ(enc->pipelineKey.divisors[1], 1u);
   // The first round dirties both by right. Clearing them means that anything set afterwards comes
   // from the repeated calls.
   enc->pipelineDirty = 0;
   enc->vertexBuffersDirty = 0;
   VKRCommandEncoder_SetVertexBuffers(enc, bindings,
                                      VKRCommandEncoder_SetVertexLayout(enc, &l));
   EXPECT_EQ(enc->pipelineDirty, 0u);
   EXPECT_EQ(enc->vertexBuffersDirty, 0u);
}

TEST_F(VkEncoderInputTest, AmdOffsetsRoundDownToTheStrideAndMoveIntoTheAttributes)
{
   // Lavapipe is not an AMD device, so the flag alone switches the workaround on. Only the
   // encoder's numbers are checked here, and nothing is drawn.
   dev->isAmd = true;
   Shim3DElementLayout l = Layout({ Element(0, 0, SVGA3D_R32G32_FLOAT, 0),
                                    Element(0, 8, SVGA3D_R32G32_FLOAT, 1) });
   VKRCommandEncoder_SetVertexLayout(enc, &l);
   Buffer(7, 1024);
   Shim3DVertexBuffer bindings[1] = { { 7, 12, 100, 0 } };
   VKRCommandEncoder_SetVertexBuffers(enc, bindings, 1);
   // Setting the buffers leaves the guest's offset alone. The rounding is a separate step that
   // runs later.
   EXPECT_EQ(enc->vertexBuffers.offsets[0], 100u);
   enc->pipelineDirty = 0;
   VKRCommandEncoder_ApplyVertexOffsetWorkaround(enc);
   // 100 / 12 is 8 with a remainder of 4, so the binding moves down to 8 * 12 = 96. The remainder
   // is added to each attribute of the slot, 0 + 4 and 8 + 4, and every address stays as it was.
   EXPECT_EQ(enc->vertexBuffers.offsets[0], 96u);
   EXPECT_EQ(enc->pipelineKey.attributes[0].offset, 4u);
   EXPECT_EQ(enc->pipelineKey.attributes[1].offset, 12u);
   // The attribute offsets are part of the pipeline key, so changing them calls for another
   // pipeline even though the layout is the same.
   EXPECT_EQ(enc->pipelineDirty, 1u);
}

TEST_F(VkEncoderInputTest, NewLayoutWaitsBeforeFreeingOldCopies)
{
   dev->props.limits.maxVertexInputBindings = 2;
   Shim3DElementLayout l = Layout({ Element(3, 0, SVGA3D_R32G32_FLOAT, 0) });
   VKRCommandEncoder_SetVertexLayout(enc, &l);
   Buffer(8, 64);
   Shim3DVertexBuffer bindings[4] = { { -1, 0, 0, 0 }, { -1, 0, 0, 0 }, { -1, 0, 0, 0 },
                                      { 8, 8, 0, 0 } };
   VKRCommandEncoder_SetVertexBuffers(enc, bindings, 0);
   ASSERT_NE(enc->excessVertexData.buffer[0], VK_NULL_HANDLE);
   ASSERT_NE(enc->current, nullptr);
   // The copy into the excess buffer was recorded in this command buffer, so its number tells when
   // that buffer may be freed.
   uint64_t copySeq = enc->current->seq;

   Shim3DElementLayout plain = Layout({ Element(0, 0, SVGA3D_R32G32_FLOAT, 0) });
   VKRCommandEncoder_SetVertexLayout(enc, &plain);
   // Freeing the copy's buffer while its command buffer is pending would be invalid in Vulkan, so
   // the layout change has to wait until that number is complete.
   EXPECT_GE(enc->completedSeq, copySeq) << "the copy finished before its buffer went";
   EXPECT_EQ(enc->excessVertexData.count, 0u);
   EXPECT_EQ(enc->excessVertexData.buffer[0], VK_NULL_HANDLE);
   EXPECT_EQ(enc->excessVertexData.texelBufferView[0], VK_NULL_HANDLE);
}

TEST_F(VkEncoderInputTest, InternalVerticesWrapToSegmentZeroAfterFinishing)
{
   std::vector<uint8_t> block(VKR_INTERNAL_VB_SEGMENT_SIZE);
   // The number of the command buffer that fills the segments. As long as it stays current, the
   // encoder has neither submitted nor waited.
   uint64_t seq = VKRCommandEncoder_GetCommandBuffer(enc)->seq;
   // Each block is exactly one segment long, so the four uploads start at 0, 1, 2 and 3 segments
   // and leave no room.
   for (uint32_t i = 0; i < 4; i++) {
      memset(block.data(), 0x10 + i, block.size());
      VKRCommandEncoder_UploadInternalVertices(enc, block.data(), (uint32_t)block.size(), 16);
      EXPECT_EQ(enc->vertexBuffers.offsets[0], i * VKR_INTERNAL_VB_SEGMENT_SIZE) << i;
      EXPECT_EQ(enc->current->seq, seq) << "no wait while segments are free";
   }
   memset(block.data(), 0x20, block.size());
   // The fifth block has to reuse segment 0, which the open command buffer may still read. The
   // encoder therefore finishes that buffer before it writes, or earlier draws would see the new
   // bytes.
   VKRCommandEncoder_UploadInternalVertices(enc, block.data(), (uint32_t)block.size(), 16);
   EXPECT_EQ(enc->internalVB.segment, 0u);
   EXPECT_EQ(enc->vertexBuffers.offsets[0], 0u);
   EXPECT_GE(enc->completedSeq, seq) << "segment 0's buffer was finished first";
   // 0x20 is none of the values 0x10 to 0x13 written before, so it proves that the new block
   // reached segment 0.
   EXPECT_EQ(static_cast<uint8_t *>(enc->internalVB.mappedMem)[100], 0x20);
   EXPECT_EQ(enc->vertexBuffers.buffers[0], enc->internalVB.surface->buffer);
   EXPECT_EQ(enc->vertexBuffers.count, 1u);
   EXPECT_EQ(enc->pipelineKey.vertexBindingCount, 1u);
   EXPECT_EQ(enc->pipelineKey.bindings[0].stride, 16u);

   /* The full segment 0 moves a new upload on to segment 1, at 256 in a new buffer... */
   VKRCommandEncoder_UploadInternalVertices(enc, block.data(), 100, 16);
   EXPECT_EQ(enc->vertexBuffers.offsets[0], VKR_INTERNAL_VB_SEGMENT_SIZE);
   /* ...and the next one in the same buffer packs at 16. */
   VKRCommandEncoder_UploadInternalVertices(enc, block.data(), 100, 16);
   // The first upload took 100 bytes, and the next starts at the following multiple of 16, which
   // is 112.
   EXPECT_EQ(enc->vertexBuffers.offsets[0], VKR_INTERNAL_VB_SEGMENT_SIZE + 112);
}

struct IndexCase {
   const char *name;
   bool surface;
   bool is32Bit;
   uint32_t offset;
   bool bindsGuest;
};

class VkIndexBufferTest : public VkEncoderInputTest,
                          public ::testing::WithParamInterface<IndexCase> {};

TEST_P(VkIndexBufferTest, BindsTheGuestBufferOnlyWhereVulkanTakesTheOffset)
{
   const IndexCase &c = GetParam();
   // The buffer has 64 bytes, which is the end that the offset in the last guest case meets.
   VKRSurface *s = c.surface ? Buffer(9, 64, VKR_BIND_IB) : nullptr;
   VKRCommandEncoder_SetIndexBuffer(enc, s, c.is32Bit, c.offset);
   EXPECT_EQ(enc->indexBufferDirty, 1u);
   if (c.bindsGuest) {
      EXPECT_EQ(enc->indexBuffer.surface, s);
      EXPECT_EQ(enc->indexBuffer.offset, c.offset);
      EXPECT_EQ(enc->indexBuffer.indexType, c.is32Bit ? (uint32_t)VKR_INDEX_32
                                                      : (uint32_t)VKR_INDEX_16);
   } else {
      // An offset that cannot be bound falls back to the dummy with 16-bit indices at 0, a binding
      // that is valid whatever the guest asked for. The guest's index type is dropped with its
      // surface.
      EXPECT_EQ(enc->indexBuffer.surface, VKRDevice_GetDummyVertexBuffer(dev));
      EXPECT_EQ(enc->indexBuffer.offset, 0u);
      EXPECT_EQ(enc->indexBuffer.indexType, (uint32_t)VKR_INDEX_16);
   }
   enc->indexBufferDirty = 0;
   VKRCommandEncoder_SetIndexBuffer(enc, s, c.is32Bit, c.offset);
   EXPECT_EQ(enc->indexBufferDirty, 0u) << "the same binding again changes nothing";
}

// Vulkan wants the offset to be a multiple of the index size and below the buffer size. So 6 is
// good for 16-bit indices but not for 32-bit ones, and 64 in a buffer of 64 bytes is already
// outside.
const IndexCase kIndexCases[] = {
   { "ThirtyTwoBitAtAMultipleOfFour", true, true, 8, true },
   { "SixteenBitAtAMultipleOfTwo", true, false, 6, true },
   { "ThirtyTwoBitOffTheIndexSize", true, true, 6, false },
   { "OffsetAtTheEnd", true, false, 64, false },
   { "NoSurface", false, true, 0, false },
};

INSTANTIATE_TEST_SUITE_P(Offsets, VkIndexBufferTest, ::testing::ValuesIn(kIndexCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(VkEncoderInputTest, IndirectRecordsMustLieInsideTheBufferAtAMultipleOfFour)
{
   VKRSurface *s = Buffer(10, 64, VKR_BIND_VB);
   // An indexed record has 20 bytes, so it fits at 44, where it ends at 64, but not at 48. The
   // wrapping row adds 20 to 0xFFFFFFF0, which gives 4 in 32 bits and would look as if it were
   // inside, so the check cannot rely on a 32-bit sum.
   struct Row {
      const char *name;
      VKRSurface *surface;
      uint32_t offset, bytes;
      bool valid;
   } rows[] = {
      { "IndexedRecordFillingTheEnd", s, 44, VKR_INDIRECT_DRAW_INDEXED_BYTES, true },
      { "IndexedRecordOnePastTheEnd", s, 48, VKR_INDIRECT_DRAW_INDEXED_BYTES, false },
      { "DrawRecordAtZero", s, 0, VKR_INDIRECT_DRAW_BYTES, true },
      { "DispatchRecordOffFour", s, 2, VKR_INDIRECT_DISPATCH_BYTES, false },
      { "OffsetThatWrapsIn32Bits", s, 0xFFFFFFF0u, VKR_INDIRECT_DRAW_INDEXED_BYTES, false },
      { "NoBuffer", nullptr, 0, VKR_INDIRECT_DRAW_BYTES, false },
   };
   for (const Row &r : rows) {
      EXPECT_EQ(VKRCommandEncoder_IndirectArgsValid(r.surface, r.offset, r.bytes), r.valid)
         << r.name;
   }
   VKRCommandEncoder_SetIndirectArgs(enc, s, 16);
   EXPECT_EQ(enc->drawIndirectSurface, s);
   EXPECT_EQ(enc->drawIndirectOffset, 16u);
   // Draw and dispatch arguments have their own fields, so setting one must not disturb the other.
   VKRCommandEncoder_SetDispatchIndirectArgs(enc, s, 4);
   EXPECT_EQ(enc->dispatchIndirectSurface, s);
   EXPECT_EQ(enc->dispatchIndirectOffset, 4u);
}

/*
 * Shader resources, UA views, constants and descriptor sets.
 */

TEST_F(VkEncoderInputTest, CubeViewForAnArrayResourceLogsAndReadsTheNullDescriptor)
{
   VKRShaderVariant *v = Variant(1, URGO_STAGE_FRAG);
   v->shader->resourceCount = 2;
   // The shader declares a 2D array where a cube view will be bound, which is the mismatch under
   // test. Slot 1 matches and shows that a bad slot does not spoil its neighbours.
   v->shader->scan.resourceDims[0] = URGO_DIM_2DARRAY;
   v->shader->scan.resourceDims[1] = URGO_DIM_2D;
   VKRSurface *cube = Texture(4, 8, 8, 1, 6);
   VKRView *cubeView = View(cube, SHIM3D_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, 4, 0, 6);
   VKRSurface *flat = Texture(2, 8, 8, 1, 1);
   VKRView *flatView = View(flat, SHIM3D_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, 2, 0, 1);
   VKRView *bound[2] = { cubeView, flatView };
   EXPECT_TRUE(VKRCommandEncoder_SetShaderResources(enc, 1, 2, bound, 0, nullptr));
   VKRCommandEncoder_PrepareShaderResources(enc, 0, 5);
   // The bound view stays what the guest set. Only the effective view, the one descriptors are
   // written from, becomes null.
   EXPECT_EQ(enc->effectiveViews[1][0], nullptr);
   EXPECT_EQ(enc->effectiveViews[1][1], flatView);
   EXPECT_EQ(flat->usage, VKR_USAGE_SRV);
   EXPECT_NE(log->Text().find("Vulkan Renderer: Fragment shader 41 mismatch URGO texture type 6 "
                              "vs.  resource surface dimension 4\n"), std::string::npos)
      << log->Text();

   /* An unbound declared slot logs the missing resource. */
   VKRView *none[2] = { nullptr, flatView };
   VKRCommandEncoder_SetShaderResources(enc, 1, 2, none, 0, nullptr);
   VKRCommandEncoder_PrepareShaderResources(enc, 0, 5);
   EXPECT_NE(log->Text().find("Vulkan Renderer: Fragment shader 41 missing texture resource[0]\n"),
             std::string::npos);
}

TEST_F(VkEncoderInputTest, SampledMipOfAnAttachmentSetsTheFeedbackBitAndGeneralLayout)
{
   VKRShaderVariant *v = Variant(1, URGO_STAGE_FRAG);
   v->shader->resourceCount = 1;
   v->shader->scan.resourceDims[0] = URGO_DIM_2D;
   VKRSurface *s = Texture(2, 16, 16, 2, 1);
   VKRView *sampled = View(s, SHIM3D_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, 2, 0, 1);
   VKRView *target = View(s, SHIM3D_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, 2, 1, 1);
   VKRView *colors[8] = {};
   // Slot 2 is used so that the expected mask, 0x4, cannot be mistaken for a count or for slot 0.
   colors[2] = target;
   VKRCommandEncoder_SetRenderTargets(enc, 0x4, colors, nullptr);
   VKRCommandEncoder_SetShaderResources(enc, 1, 1, &sampled, 0, nullptr);
   // Setting the targets may have dirtied the pass already. After this reset the flag can only
   // come from the resource check.
   enc->renderPassDirty = 0;
   VKRCommandEncoder_PrepareShaderResources(enc, 0, 5);
   EXPECT_EQ(enc->feedbackMask, 0x4u);
   EXPECT_EQ(enc->renderPassDirty, 1u);
   // Usage is tracked for the whole surface, not per mip, so one layout has to suit the sampled
   // mip 0 and the attachment mip 1. GENERAL is the layout that allows both.
   EXPECT_EQ(s->usage, VKR_USAGE_COLOR_ATTACHMENT_AND_TEX);
   EXPECT_EQ(VKRUsage_ImageLayout(s->usage), VK_IMAGE_LAYOUT_GENERAL);
   VKRCommandEncoder_BeginRenderPass(enc);
   VKRCommandEncoder_EndRenderPass(enc);

   /* Sampled alone again, the bit goes. */
   VKRCommandEncoder_SetRenderTargets(enc, 0, colors, nullptr);
   // The mask of 0 unbinds the target even though the array still holds its pointer. Resources
   // have to be prepared again for the feedback bit to go and the surface to become a plain
   // sampled one.
   VKRCommandEncoder_PrepareShaderResources(enc, 0, 5);
   EXPECT_EQ(enc->feedbackMask, 0u);
   EXPECT_EQ(s->usage, VKR_USAGE_SRV);
}

/*
 * Mip 0 of a surface read by the pixel shader while its mip 1 is colour
 * attachment 2: the attachment goes to the GENERAL layout and the draw
 * writes what mip 0 holds.
 */
TEST_F(VkEncoderInputTest, DrawSamplingOneMipIntoAnotherWritesTheSampledTexel)
{
   vkrGlobals.device = dev;
   VKRSurface *s = VKRSurface_Create(dev, 63, SVGA3D_R8G8B8A8_UNORM, 2, VKR_HINT_DEFAULT,
                                     VKR_BIND_RT | VKR_BIND_SR, 0, 2, 1, 0, 16, 16, 1, 1, 0, 0);
   ASSERT_NE(s, nullptr) << log->Text();
   vkrGlobals.surfaces[63] = s;
   sids.push_back(63);
   VKRView *mip0Target = View(s, SHIM3D_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, 2, 0, 1);
   VKRView *mip1Target = View(s, SHIM3D_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, 2, 1, 1);
   VKRView *mip0 = View(s, SHIM3D_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, 2, 0, 1);
   VKRView *colors[8] = {};
   colors[0] = mip0Target;
   VKRCommandEncoder_SetRenderTargets(enc, 0x1, colors, nullptr);
   // Clear colours are passed as raw bits, and 0x3F800000 is 1.0f, so this is opaque green for mip
   // 0.
   const uint32_t green[4] = { 0, 0x3F800000u, 0, 0x3F800000u };
   VKRCommandEncoder_Clear(enc, VKR_CLEAR_COLOR, green, 0, 0, nullptr, 0);
   colors[0] = nullptr;
   colors[2] = mip1Target;
   // Mask 0x5 names slots 0 and 2 while slot 0 is null, so the pass has a hole before the
   // attachment that is drawn to. Mip 1 is then cleared to black, and green in it can only come
   // from the draw.
   VKRCommandEncoder_SetRenderTargets(enc, 0x5, colors, nullptr);
   const uint32_t black[4] = {};
   VKRCommandEncoder_Clear(enc, VKR_CLEAR_COLOR, black, 0, 0, nullptr, 0);

   // With corners at 3 the triangle covers the whole clip square, so all 64 pixels of the 8 by 8
   // mip are drawn.
   const float positions[3][4] = { { -1, -1, 0.5f, 1 }, { 3, -1, 0.5f, 1 }, { -1, 3, 0.5f, 1 } };
   Write(Buffer(64, sizeof positions), positions, sizeof positions);
   uint32_t *words = UrgoText_ToProgram("VERT\nDCL IN[0], POSITION\nDCL OUT[0], POSITION\n"
                                        "0: MOV OUT[0], IN[0]\n1: RET\n", nullptr);
   ASSERT_NE(words, nullptr);
   vkrBackendOps.DefineShaderURGO(words[1] & 0xF, 10, words, nullptr);
   UrgoProgram_Free(words);
   // Loads the texel at x 3, y 5 of mip 0 and writes it to output 2, the attachment in slot 2. The
   // clear gave every texel of that mip the same colour, so the choice of texel does not matter.
   words = UrgoText_ToProgram("FRAG\nDCL OUT[2], COLOR[2]\nDCL TEMP[0..1]\n"
                              "DCL RES[0], TYPED, 2D, FLOAT\nIMM INT32 {3, 5, 0, 0}\n"
                              "0: MOV TEMP[1], IMM[0]\n1: LOAD TEMP[0], TEMP[1], RES[0]\n"
                              "2: MOV OUT[2], TEMP[0]\n3: RET\n", nullptr);
   ASSERT_NE(words, nullptr);
   vkrBackendOps.DefineShaderURGO(words[1] & 0xF, 11, words, nullptr);
   UrgoProgram_Free(words);
   VKRShader *vsShader = vkrGlobals.shaders[10], *psShader = vkrGlobals.shaders[11];
   ASSERT_TRUE(vsShader != nullptr && psShader != nullptr);

   static Shim3DState state;
   memset(&state, 0, sizeof state);
   // The pixel key is built from the guest state and the descriptors from the encoder, so the view
   // has to be set in both.
   state.shaderResources[1][0] = mip0;
   VKRShaderKey vsKey;
   VKRShader_BlitVertexKey(vsShader, &vsKey);
   VKRShaderVariant *vs = VKRShaderTranslateURGOToSPIRV(dev, vsShader, &vsKey);
   VKRRenderTargetSummary summary;
   memcpy(&summary, enc->rtSummary, sizeof summary);
   uint32_t push = 0;
   VKRShaderKey psKey;
   VKRShader_PixelKey(dev, psShader, vsShader, &state, &summary, &push, &psKey);
   VKRShaderVariant *ps = VKRShaderTranslateURGOToSPIRV(dev, psShader, &psKey);
   ASSERT_TRUE(vs->module != VK_NULL_HANDLE && ps->module != VK_NULL_HANDLE) << log->Text();
   VKRCommandEncoder_BindVertexPixelVariants(enc, vs, ps);
   VKRCommandEncoder_SetShaderResources(enc, 1, 1, &mip0, 0, nullptr);

   Shim3DElementLayout l = Layout({ Element(0, 0, SVGA3D_R32G32B32A32_FLOAT, 0) });
   Shim3DVertexBuffer binding = { 64, 16, 0, 0 };
   VKRCommandEncoder_SetVertexBuffers(enc, &binding, VKRCommandEncoder_SetVertexLayout(enc, &l));
   SetTriangleDrawState(&state, 8);

   VKRCommandEncoder_Draw(0, enc, 0, 3, 0, 0, 1, false);
   // The draw prepares the resources itself, so the feedback bit is found without a call from the
   // test.
   EXPECT_EQ(enc->feedbackMask, 0x4u);
   EXPECT_EQ(s->usage, VKR_USAGE_COLOR_ATTACHMENT_AND_TEX);
   VKRCommandEncoder_EndRenderPass(enc);
   VKRCommandEncoder_Finish(enc, 0);

   ASSERT_NO_FATAL_FAILURE(ExpectPixels(
      s, { 63, 0, 1 }, 8, [](uint32_t, uint32_t) { return 0xFF00FF00u; }, "mip 1 drawn"));
   VKRCommandEncoder_BindVertexPixelVariants(enc, nullptr, nullptr);
   VKRView *none = nullptr;
   VKRCommandEncoder_SetShaderResources(enc, 1, 1, &none, 0, nullptr);
   // The shaders are about to be destroyed, so variants, resource and targets are all unbound
   // first and the GPU is finished after that.
   VKRCommandEncoder_SetRenderTargets(enc, 0, colors, nullptr);
   VKRCommandEncoder_Finish(enc, 0);
   VKRShader_Destroy(dev, vsShader);
   VKRShader_Destroy(dev, psShader);
   vkrGlobals.shaders[10] = vkrGlobals.shaders[11] = nullptr;
   vkrGlobals.device = nullptr;
}

TEST_F(VkEncoderInputTest, UavSlotCountIsAHighWaterMark)
{
   // Only the addresses are compared, so empty views on the stack will do.
   VKRView a = {}, b = {}, c = {};
   VKRView *first[6] = { nullptr, nullptr, nullptr, &a, &b, &c };
   VKRCommandEncoder_SetUAViews(enc, 6, 0, first);
   EXPECT_EQ(enc->uavSlotCount, 6u);
   EXPECT_EQ(enc->descriptorDirty, 0x3Fu);
   enc->descriptorDirty = 0;
   VKRView *later[2] = { nullptr, &a };
   VKRCommandEncoder_SetUAViews(enc, 2, 0, later);
   // The second call sets two slots, yet the count stays at 6, because the views in slots 3 to 5
   // are still bound and must still be seen.
   EXPECT_EQ(enc->uavSlotCount, 6u);
   EXPECT_EQ(enc->uaViews[1], &a);
   enc->descriptorDirty = 0;
   VKRCommandEncoder_SetUAViews(enc, 0, 3, nullptr);
   EXPECT_EQ(enc->uavStartSlot, 3u);
   EXPECT_EQ(enc->descriptorDirty, 0x3Fu) << "a new start slot alone rebinds";
   // The stack views go out of scope at the end of the test, so the slots are cleared before
   // TearDown uses the encoder again.
   for (VKRView *&slot : enc->uaViews) {
      slot = nullptr;
   }
}

TEST_F(VkEncoderInputTest, PendingUavCounterIsWrittenOnce)
{
   VKRSurface *s = Buffer(11, 1200, VKR_BIND_UA | VKR_BIND_SR, 0x40, 12);
   VKRView *uav = View(s, SHIM3D_VIEW_UA, SVGA3D_BUFFER, 0, 0, 0, VKR_VIEW_UA_COUNTER, 100);
   ASSERT_NE(uav->uavCounter.buffer, VK_NULL_HANDLE) << log->Text();
   VKRShaderVariant *v = Variant(5, URGO_STAGE_COMP);
   // Bit 0 in each mask says that the shader uses UA slot 0, as a buffer, with a counter.
   v->key.uavMask = 0x1;
   v->key.uavBufferMask = 0x1;
   v->key.uavCounterMask = 0x1;
   VKRCommandEncoder_SetUAViews(enc, 1, 0, &uav);
   // Stores a pending value in the view. The GPU buffer gets it when the view is next prepared for
   // a shader.
   VKR_SetUAViewCounter(uav, 7);

   static uint32_t updates;
   updates = 0;
   static PFN_vkCmdUpdateBuffer real;
   // The replacement has to call the real function, so its pointer is saved before the swap. It
   // and the count are static because a lambda that becomes a C function pointer cannot capture
   // locals.
   real = VK.CmdUpdateBuffer;
   VkSwap<PFN_vkCmdUpdateBuffer> swap(
      VK.CmdUpdateBuffer, [](VkCommandBuffer cmd, VkBuffer b, VkDeviceSize o, VkDeviceSize n,
                             const void *data) {
         updates++;
         real(cmd, b, o, n, data);
      });
   VKRCommandEncoder_PrepareUAViews(enc, 5, 6);
   EXPECT_EQ(updates, 1u);
   // UINT32_MAX marks that no value is pending. If 7 stayed there, the next dispatch would write
   // it again and undo what a shader had counted meanwhile.
   EXPECT_EQ(uav->counterValue, UINT32_MAX);
   EXPECT_EQ(uav->counterAccess, (VkAccessFlags)(VK_ACCESS_SHADER_READ_BIT |
                                                 VK_ACCESS_SHADER_WRITE_BIT));
   EXPECT_EQ(s->usage, VKR_USAGE_UAV);
   VKRCommandEncoder_PrepareUAViews(enc, 5, 6);
   EXPECT_EQ(updates, 1u) << "the second dispatch finds no pending value";
   EXPECT_EQ(VKR_ReadUAViewCounter(dev, uav), 7u);

   /* A first UA slot past 7 binds no UA views. */
   VKR_SetUAViewCounter(uav, 9);
   VKRCommandEncoder_SetUAViews(enc, 0, 0xFFFFFFFFu, nullptr);
   VKRCommandEncoder_PrepareUAViews(enc, 5, 6);
   // The value 9 is still pending, but with the first slot at 0xFFFFFFFF no view is reached, so
   // nothing is written. The slot number must not wrap around to a valid one either.
   EXPECT_EQ(updates, 1u);
   VKRCommandEncoder_SetUAViews(enc, 1, 0, nullptr);
}

TEST_F(VkEncoderInputTest, ConstantsOutgrowingThePoolFinishAndRestartInBufferZero)
{
   std::vector<uint8_t> regs(65536, 0xAB);
   uint64_t seq = VKRCommandEncoder_GetCommandBuffer(enc)->seq;
   // 4096 registers of 16 bytes make 65536 bytes per upload, so this many uploads fill one pool
   // buffer exactly and the loop below fills them all.
   const uint32_t perBuffer = VKR_CONSTANT_POOL_BUFFER_BYTES / 65536;
   for (uint32_t i = 0; i < VKR_CONSTANT_POOL_BUFFERS * perBuffer; i++) {
      VKRCommandEncoder_UploadConstants(enc, 0, 1, 4096, regs.data());
   }
   EXPECT_EQ(enc->current->seq, seq) << "50 buffers take it without a wait";
   EXPECT_EQ(enc->constantPool.current, VKR_CONSTANT_POOL_BUFFERS - 1);
   EXPECT_EQ(enc->cbViews[0][1], enc->constantPool.buffers[VKR_CONSTANT_POOL_BUFFERS - 1]);
   // One upload too many: the first buffer may still be read by the open command buffer, so the
   // pool waits for it before it starts again at offset 0.
   VKRCommandEncoder_UploadConstants(enc, 0, 1, 4096, regs.data());
   EXPECT_GE(enc->completedSeq, seq);
   EXPECT_EQ(enc->constantPool.current, 0u);
   EXPECT_EQ(enc->cbViews[0][1], enc->constantPool.buffers[0]);
   EXPECT_EQ(enc->cbOffsets[0][1], 0u);
   EXPECT_EQ(enc->cbSizes[0][1], 65536u);
   EXPECT_EQ(enc->descriptorDirty & 0x1, 0x1);
}

TEST_F(VkEncoderInputTest, LegacyConstantsBeyondTheStoresReadZero)
{
   static FFPLegacyState legacy;
   memset(&legacy, 0, sizeof legacy);
   for (uint32_t r = 0; r < 256; r++) {
      for (uint32_t c = 0; c < 4; c++) {
         // Values run from 1 to 1024 and are never zero, so a zero in the result means that the
         // register was not taken from the store.
         legacy.shaderConsts[0].floats[r][c] = (float)(r * 4 + c + 1);
      }
   }
   legacy.shaderConsts[0].bools[3] = 1;
   legacy.shaderConsts[0].ints[2][1] = -5;
   static Shim3DState state;
   memset(&state, 0, sizeof state);
   state.legacy = &legacy;
   state.shaders[0].id = -1;
   Shim3DDirtyState dirty = {};
   dirty.flags = SHIM3D_DIRTY_LEGACY_CONSTANTS;

   VKRShaderVariant *v = Variant(0, URGO_STAGE_VERT);
   // The index is the constant kind: 0 holds floats, 2 booleans and 3 integers, as the checks
   // below read them. Floats and booleans ask for more registers than the legacy store has, 300
   // against 256 and 20 against 16.
   v->constRegs[0] = 300;   /* past the 256 registers of the store */
   v->constRegs[2] = 20;
   v->constRegs[3] = 4;
   v->bindingBase[0] = 0;
   v->bindingBase[2] = 1;
   // Integers go to push constants from byte 64 on, so they take no buffer slot. Floats and
   // booleans get slots 0 and 1 from their binding bases.
   v->key.pushKinds = VKR_CONST_KIND_INT;
   v->key.pushOffset = 64;
   enc->constantStages = 0x1;
   VKRCommandEncoder_SetConstantBuffers(enc, &state, &dirty, 0, 5, false);

   ASSERT_NE(enc->cbViews[0][0], nullptr);
   // The block has the size the shader declares, 300 registers of 16 bytes, not that of the store.
   // The 44 registers without a source must be zero, or the shader would read leftovers from the
   // pool.
   EXPECT_EQ(enc->cbSizes[0][0], 300u * 16);
   const uint8_t *base = enc->constantPool.arena.mapped;
   ASSERT_NE(base, nullptr);
   float floats[300][4];
   memcpy(floats, base + enc->cbOffsets[0][0], sizeof floats);
   EXPECT_EQ(floats[0][0], 1.0f);
   EXPECT_EQ(floats[255][3], 1024.0f);
   EXPECT_EQ(floats[256][0], 0.0f);
   EXPECT_EQ(floats[299][3], 0.0f);

   uint32_t bools[20][4];
   // Each boolean takes a whole register, with its value in the first component and zero in the
   // others.
   memcpy(bools, base + enc->cbOffsets[0][1], sizeof bools);
   EXPECT_EQ(bools[3][0], 1u);
   EXPECT_EQ(bools[3][1], 0u);
   EXPECT_EQ(bools[19][0], 0u) << "beyond the 16 booleans";

   int32_t ints[4][4];
   memcpy(ints, enc->pushConstants + 64, sizeof ints);
   EXPECT_EQ(ints[2][1], -5) << "the integer block went to push constants";

   /* Without a context only the extra block takes part: nothing is uploaded. */
   enc->cbViews[0][0] = nullptr;
   // The slot was cleared first, so that it would show if this call had uploaded the legacy block
   // again.
   VKRCommandEncoder_SetConstantBuffers(enc, &state, &dirty, 0, 5, true);
   EXPECT_EQ(enc->cbViews[0][0], nullptr);
}

/*
 * The extra-constant block, group after group: the register counts of the
 * dynamically indexed constant buffers, the minimum-LOD clamps of the
 * marked resources, and the slice range of each sliced 3D UA view.
 */
TEST_F(VkEncoderInputTest, ExtraConstantBlockCarriesSizesClampsAndSlices)
{
   VKRShaderVariant *v = Variant(1, URGO_STAGE_FRAG);
   // Slots 0 and 2 are indexed dynamically. The size list runs up to the highest of them, so slot
   // 1 is listed too and slot 3 is not.
   v->shader->dynCbMask = 0x5;
   v->shader->resourceCount = 4;
   v->shader->uav3DCount = 1;
   v->key.minLodCount = 2;
   v->key.viewBits[4 * VKR_VIEWBITS_MINLOD] = (1u << 1) | (1u << 3);
   // Bit 5 is a UA slot as the shader numbers it. With the start slot at 4 below, it stands for
   // entry 1 of the encoder's views.
   v->key.uav3DSlices = 1ull << 5;
   v->constRegs[4] = 3;
   v->extraConstantSlot = 5;
   // Three groups of one register each: sizes, clamps and slices. That agrees with the 3 registers
   // set above, which give the block of 48 bytes.
   ASSERT_EQ(VKRShader_ExtraConstantGroup(dev, v, VKR_EXTRA_TOTAL), 3);

   // Sizes are in bytes here but in registers of 16 bytes in the block, so 256, 48 and 1024 become
   // 16, 3 and 64.
   enc->cbSizes[1][0] = 256;
   enc->cbSizes[1][1] = 48;
   enc->cbSizes[1][2] = 1024;
   enc->cbSizes[1][3] = 4096;   /* above the highest dynamic slot: not listed */
   VKRSurface mipped = {}, whole = {};
   // The clamp counts from the view's first mip, so 2.5 with a first mip of 1 gives 1.5. The
   // second view starts at mip 0 and keeps its 0.25.
   mipped.minLod = 2.5f;
   whole.minLod = 0.25f;
   VKRView first = {}, second = {}, unmarked = {}, sliced = {};
   first.surface = &mipped;
   first.firstMip = 1;
   second.surface = &whole;
   unmarked.surface = &mipped;
   sliced.firstLayer = 2;
   sliced.layerCount = 3;
   enc->effectiveViews[1][1] = &first;
   enc->effectiveViews[1][2] = &unmarked;
   enc->effectiveViews[1][3] = &second;
   enc->uavStartSlot = 4;
   enc->uaViews[1] = &sliced;

   VKRCommandEncoder_UploadShaderConstants(enc, nullptr, 1, 2);

   // These point at locals of this test. They are cleared before the checks, because a failing
   // ASSERT returns at once and would leave TearDown with dangling pointers.
   enc->effectiveViews[1][1] = enc->effectiveViews[1][2] = enc->effectiveViews[1][3] = nullptr;
   enc->uaViews[1] = nullptr;
   enc->uavStartSlot = 0;
   ASSERT_NE(enc->cbViews[1][5], nullptr);
   ASSERT_EQ(enc->cbSizes[1][5], 48u);
   uint32_t words[12];
   memcpy(words, enc->constantPool.arena.mapped + enc->cbOffsets[1][5], sizeof words);
   float clamps[4];
   memcpy(clamps, &words[4], sizeof clamps);
   EXPECT_EQ(words[0], 16u);
   EXPECT_EQ(words[1], 3u);
   EXPECT_EQ(words[2], 64u);
   EXPECT_EQ(words[3], 0u) << "padded to a register";
   EXPECT_EQ(clamps[0], 1.5f) << "the surface's minimum LOD above the view's first mip";
   EXPECT_EQ(clamps[1], 0.25f) << "slot 2 is not marked";
   EXPECT_EQ(clamps[2], 0.0f);
   EXPECT_EQ(clamps[3], 0.0f);
   // The slice range is the view's first layer and its layer count, 2 and 3, followed by padding
   // to a full register.
   EXPECT_EQ(words[8], 2u);
   EXPECT_EQ(words[9], 3u);
   EXPECT_EQ(words[10], 0u);
   EXPECT_EQ(words[11], 0u);
}

TEST_F(VkEncoderInputTest, GuestConstantRangesAreClippedOrLeftEmpty)
{
   VKRSurface *s = Buffer(12, 1024, VKR_BIND_CB);
   (void)s;
   static Shim3DState state;
   memset(&state, 0, sizeof state);
   Shim3DDirtyState dirty = {};
   dirty.flags = SHIM3D_DIRTY_CONSTANT_BUFFERS;
   dirty.stageMask = 0x2;
   VKRShaderVariant *v = Variant(1, URGO_STAGE_FRAG);
   v->shader->scan.cbSlots = 0xF;
   uint32_t align = (uint32_t)dev->props.limits.minUniformBufferOffsetAlignment;
   state.constantBuffers[1][0] = { 12, 0, 256 };
   // Of the 4096 bytes asked for at 768, the surface of 1024 has 256 left. The offset itself is a
   // multiple of 256, the largest alignment Vulkan lets a device demand.
   state.constantBuffers[1][1] = { 12, 768, 4096 };      /* clipped to the buffer */
   state.constantBuffers[1][2] = { 12, 1024, 16 };       /* past the end: empty */
   state.constantBuffers[1][3] = { 12, align + 4, 16 };  /* off the alignment: empty */
   VKRCommandEncoder_SetConstantBuffers(enc, &state, &dirty, 0, 5, false);
   EXPECT_EQ(enc->cbViews[1][0], s);
   EXPECT_EQ(enc->cbSizes[1][0], 256u);
   EXPECT_EQ(enc->cbViews[1][1], s);
   EXPECT_EQ(enc->cbOffsets[1][1], 768u);
   EXPECT_EQ(enc->cbSizes[1][1], 256u);
   // An empty range leaves the slot without a surface, so descriptor writing cannot pick up an
   // offset or size that Vulkan would reject.
   EXPECT_EQ(enc->cbViews[1][2], nullptr);
   EXPECT_EQ(enc->cbViews[1][3], nullptr);
   EXPECT_EQ(enc->descriptorDirty & 0x2, 0x2);
}

TEST_F(VkEncoderInputTest, ExhaustedDescriptorPoolSynchronisesResetsAndAllocates)
{
   VKRShaderVariant *v = Variant(0, URGO_STAGE_VERT);
   // Describes a shader that reads one uniform buffer in slot 0, enough to need a set of its own.
   v->hasBindings = 1;
   v->uniformCount = 1;
   v->uniformSlots = 0x1;
   VKRSurface *cb = Buffer(13, 256, VKR_BIND_CB);
   enc->cbViews[0][0] = cb;
   enc->cbSizes[0][0] = 256;
   enc->descriptorDirty = 0x1;

   static int failures;
   // Only the first allocation fails, so the retry after the reset reaches the driver and
   // succeeds.
   failures = 1;
   static PFN_vkAllocateDescriptorSets real;
   real = VK.AllocateDescriptorSets;
   VkSwap<PFN_vkAllocateDescriptorSets> swap(
      VK.AllocateDescriptorSets,
      [](VkDevice d, const VkDescriptorSetAllocateInfo *info, VkDescriptorSet *sets) {
         if (failures > 0) {
            failures--;
            return VK_ERROR_OUT_OF_POOL_MEMORY;
         }
         return real(d, info, sets);
      });
   // Opens a command buffer before its number is read, so that there is work to synchronise with.
   VKRCommandEncoder_GetCommandBuffer(enc);
   uint64_t seq = enc->current->seq;
   VKRCommandEncoder_AllocDescriptorSets(enc, 0, 5);
   EXPECT_NE(log->Text().find("Vulkan Renderer: Synchronizing to reset descriptor pool\n"),
             std::string::npos) << log->Text();
   // Resetting a pool frees all its sets, which is allowed only when no pending command buffer
   // uses them. The open one therefore has to be complete before the second try.
   EXPECT_GE(enc->completedSeq, seq);
   ASSERT_NE(enc->descriptorSets[0], VK_NULL_HANDLE);
   ASSERT_NE(v->setLayout, nullptr) << "the plain layout is kept in the variant";
   EXPECT_EQ(enc->pipelineKey.setLayouts[0], v->setLayout->layout);
   // A pipeline layout cannot leave a hole for a stage without bindings, so the shared empty
   // layout fills its place.
   EXPECT_EQ(enc->pipelineKey.setLayouts[1], dev->emptyDescriptorSetLayout);
   VKRCommandEncoder_WriteDescriptorSets(enc, 0, 5);
   VKRCommandEncoder_PrepareConstantBuffers(enc, 0, 5);
   EXPECT_EQ(cb->usage, VKR_USAGE_CONSTBUF);
   // The slot was filled by hand, so it is emptied by hand before TearDown destroys the surface.
   enc->cbViews[0][0] = nullptr;
}

}  // namespace
