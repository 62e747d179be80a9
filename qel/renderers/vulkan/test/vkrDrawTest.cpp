/*
 * Draws and stream output of the command encoder: the checks of guest
 * buffer ranges before Vulkan sees them, and stream-output targets with
 * their offsets and counters on lavapipe under the validation layer.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "svga3dSurface.h"
#include "urgoText.h"
#include "vkrDescriptors.h"
#include "vkrDraw.h"
#include "vkrMetaFill.h"
#include "vkrLavapipe.h"
#include "vkrRenderOps.h"
#include "vkrShader.h"
#include "vkrStreamOut.h"
#include "vkrSurface.h"
#include "vkrUsage.h"
#include "vkrView.h"

namespace {

// One row of the index-range check. The bytes needed run from offset to offset + (first + count) *
// indexBytes, and the draw is in bounds when that end does not exceed size. Offset and size are in
// bytes, first and count in indices.
struct IndexCase {
   const char *name;
   uint32_t offset, indexBytes, first, count, size;
   bool inBounds;
};

TEST(VkDrawBounds, IndexRangesAreCheckedWithoutWrapping)
{
   // The last three rows are chosen so that 32-bit arithmetic would give a harmless answer.
   // 0xFFFFFFFF + 2 wraps to 1, which needs 2 bytes of 16. 0x40000000 * 4 wraps to 0. 0xFFFFFFF0 +
   // 32 wraps to 16. In 64 bits each end lies past the buffer, so the expected result is false. Of
   // the small rows, (1 + 8) * 2 = 18 exceeds 16, 4 + 4 * 4 = 20 exceeds 16, and 4 + (1 + 2) * 4 =
   // 16 just fits.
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

// One draw against a fixed pair of attributes. outOfBounds is the position in the attribute array
// of the first one that reads past its buffer, or -1 when both fit. A buffer size of 0 stands for
// a binding with no buffer.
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
   // Attribute 0 needs 16 * last + 16 bytes, where last is the highest vertex. Attribute 1 needs 8
   // + 8 * last + 4 + 4, where last is the highest instance step. The binding numbers 0 and 3
   // leave a gap on purpose, so that a lookup by array position instead of binding number would
   // find no buffer for attribute 1.
   const VkVertexInputAttributeDescription attrs[] = {
      { 0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0 },
      { 1, 3, VK_FORMAT_R32_SFLOAT, 4 },
   };
   const VkVertexInputBindingDescription bindings[] = {
      { 0, 16, VK_VERTEX_INPUT_RATE_VERTEX },
      { 3, 8, VK_VERTEX_INPUT_RATE_INSTANCE },
   };
   // Traced through the formulas: vertices 1 to 4 need 4 * 16 + 16 = 80 of 64 bytes. Two instances
   // need 8 + 8 + 4 + 4 = 24, three need 32. Six instances at divisor 3 reach step (6 - 1) / 3 = 1
   // and so need 24 again. Divisor 0 has to be caught before that division and is expected to
   // count like 1. First vertex 0x10000000 times stride 16 is 2^32, which 32-bit arithmetic would
   // turn into 0.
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
      // The arrays are indexed in two ways. Divisors run parallel to the binding descriptions, so
      // binding 3 has its divisor at position 1. Sizes and offsets are indexed by the binding
      // number itself, so the same binding uses element 3 of both.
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

// The vertex count for a stream of captured bytes: what lies after the offset, divided by the
// stride and rounded down.
TEST(VkDrawBounds, ByteCountVertices)
{
   struct {
      uint32_t bytes, offset, stride, vertices;
   } const cases[] = {
      { 48, 0, 16, 3 }, { 48, 16, 16, 2 }, { 50, 0, 16, 3 },
      { 48, 48, 16, 0 }, { 48, 64, 16, 0 }, { 48, 0, 0, 0 },
   };
   // 50 bytes at stride 16 give 3 vertices and the 2 spare bytes are dropped. An offset at or past
   // the end gives 0. With 48 bytes and offset 64 the unsigned difference would wrap to a huge
   // count, so the comparison has to come before the subtraction. Stride 0 gives 0 instead of a
   // division by zero.
   for (const auto &c : cases) {
      EXPECT_EQ(VKRDraw_ByteCountVertices(c.bytes, c.offset, c.stride), c.vertices)
         << c.bytes << " bytes from " << c.offset << " stride " << c.stride;
   }
}

// Fixture for stream output. It makes targets and declarations and keeps a list of both, so a test
// can leave them bound or stop half way and TearDown still releases them in a workable order. The
// device, the encoder and the log come from the base fixture.
class VkStreamOutTest : public nvltest::VkLavapipeTest {
protected:
   void SetUp() override
   {
      VkLavapipeTest::SetUp();
      // A device without transform feedback fails the test here instead of skipping it. The
      // assertion leaves this SetUp alone, which is why derived fixtures ask HasFatalFailure
      // before they go on.
      ASSERT_TRUE(dev->extensions.EXT_transform_feedback);
      // Entry points such as VKR_Draw and the vkrBackendOps slots take no device argument, so the
      // global has to be set before a test calls one.
      vkrGlobals.device = dev;
   }

   void TearDown() override
   {
      // The device is null when the base set-up did not get as far as making one; then there is
      // nothing to unbind or destroy. Otherwise the order matters: stream output is unbound while
      // its targets still exist, Finish lets the GPU complete what refers to them, and after that
      // surfaces and declarations go.
      if (dev != nullptr) {
         VKRCommandEncoder_SetStreamOutput(enc, nullptr, nullptr);
         VKRCommandEncoder_Finish(enc, 0);
         for (uint32_t sid : sids) {
            VKRSurface_Destroy(dev, vkrGlobals.surfaces[sid]);
            // The surface table is global and outlives the fixture. An entry left behind would be
            // a dangling pointer for the next test that uses the same id.
            vkrGlobals.surfaces[sid] = nullptr;
         }
         for (VKRStreamOutput *so : decls) {
            VKRStreamOutput_Release(so);
         }
      }
      vkrGlobals.device = nullptr;
      VkLavapipeTest::TearDown();
   }

   // Makes a buffer that can be streamed into and read as vertices, and enters it in the global
   // surface table under sid. The table entry is needed because VKRCommandEncoder_SetStreamOutput
   // is given surface ids, not pointers. The size is in bytes, and an offset equal to it counts as
   // the target's end.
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
      // Entries are packed while their slot numbers keep the gaps: mask 0x3 gives two entries for
      // slots 0 and 1, and 0x5 would give two entries for slots 0 and 2. Register mask 0xF
      // captures all four components, 16 bytes a vertex. Each call makes a new object, so two
      // calls with one mask give equal declarations at different addresses, which the binding test
      // relies on.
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
      // The fill goes into the encoder's current command buffer, so it runs before any read-back
      // recorded after it. It must be recorded outside a render pass, as Vulkan requires of
      // vkCmdFillBuffer. The barrier chains the transfer write to the access a real transform
      // feedback pass would have left on the counter.
      VkCommandBuffer cmd = VKRCommandEncoder_GetCommandBuffer(enc)->cmdBuffer;
      VK.CmdFillBuffer(cmd, t->counterBuffer, 0, 4, value);
      VKRUtil_MemoryBarrier(cmd, VK_ACCESS_TRANSFER_WRITE_BIT,
                            VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_WRITE_BIT_EXT);
   }

   // Ids of the surfaces to destroy at tear-down. Derived fixtures add theirs to the same list, so
   // a surface must be entered once and also stand in the global table under that id.
   std::vector<uint32_t> sids;
   // Declarations made by Decl, each released once at tear-down. Those made through
   // vkrBackendOps.DefineStreamOutput are not listed here, and the tests that make them destroy
   // them.
   std::vector<VKRStreamOutput *> decls;
};

TEST_F(VkStreamOutTest, OffsetChangesReturnThePreviousAndRebindTargets)
{
   VKRSurface *bound = Target(5, 256);
   VKRSurface *other = Target(6, 256);
   // Targets are given by surface id, one per slot, and -1 marks an empty slot.
   const int32_t ids[4] = { 5, -1, -1, -1 };
   VKRCommandEncoder_SetStreamOutput(enc, Decl(0x1), ids);
   ASSERT_EQ(enc->soTargets[0], bound);

   // The rows depend on their order, because the offset stays on the surface from one row to the
   // next. The unbound surface goes 0, 32, 256, 16, and its previous column is the offset the row
   // before it left. Offset 256 is the end of a 256-byte target: crossing to or from it changes
   // whether the surface can be bound at all, so the binding has to be worked out again from the
   // context's state.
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
      // Both flags are cleared so that the checks below see what this one call marks. Only bit
      // 0x400 of shimDirty is compared; a change in the other bits would go unnoticed here.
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
   // While soOffset holds a byte position, the read-back returns it and leaves the counter alone:
   // 96 comes back although nothing has been streamed.
   VKRSurface *t = Target(7, 1024);
   t->soOffset = 96;
   EXPECT_EQ(VKRCommandEncoder_ReadStreamOutputCounter(enc, t), 96u)
      << "an explicit offset is returned as it is";

   // No draw runs in this test, so the state that streaming would leave is set by hand: 160 bytes
   // counted, from a base of 32, with the offset left to the counter. The position in the buffer
   // is base plus counter, 32 + 160 = 192.
   WriteCounter(t, 160);
   t->soOffset = VKR_SO_OFFSET_CONTINUE;
   t->soBaseOffset = 32;
   t->soCounterState = VKR_SO_COUNTER_WRITTEN;
   enc->soBuffersDirty = 0;
   EXPECT_EQ(VKRCommandEncoder_ReadStreamOutputCounter(enc, t), 192u);
   // The value read becomes the new explicit offset. Base and counter state go back to their
   // start, since 192 already includes both and keeping the base would add 32 a second time. The
   // targets are marked dirty so that the next draw binds the buffer at 192.
   EXPECT_EQ(t->soOffset, 192u);
   EXPECT_EQ(t->soBaseOffset, 0u);
   EXPECT_EQ(t->soCounterState, VKR_SO_COUNTER_UNTOUCHED);
   EXPECT_EQ(enc->soBuffersDirty, 1);
}

TEST_F(VkStreamOutTest, BindingFollowsDeclarationAndTargets)
{
   // Target 8 is empty and usable. Target 9 has its offset at its size of 512, so nothing more
   // fits and slot 1 counts as empty when a declaration asks for it.
   Target(8, 512);
   VKRSurface *full = Target(9, 512);
   full->soOffset = 512;
   VKRStreamOutput *one = Decl(0x1);
   // Equal in content to the first declaration but a different object, so that keeping the bound
   // one has to come from comparing contents and not pointers.
   VKRStreamOutput *same = Decl(0x1);
   VKRStreamOutput *two = Decl(0x3);

   // The same ids serve every binding below. The full target in slot 1 does no harm to a
   // declaration that writes slot 0 alone; it matters once the two-slot declaration is bound.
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

   // Stream output is unbound first, because the two-slot declaration is still bound from the step
   // before and setting it again could be taken as no change. The flag is then flipped for one
   // call, to take the path of other drivers, and put back at once.
   VKRCommandEncoder_SetStreamOutput(enc, nullptr, nullptr);
   dev->isLlvmpipe = false;
   VKRCommandEncoder_SetStreamOutput(enc, two, ids);
   dev->isLlvmpipe = true;
   // The whole binding is dropped, not just the missing slot: target 8 is usable, yet slot 0 is
   // expected to be empty too.
   EXPECT_EQ(enc->soDecl, nullptr) << "elsewhere a missing target unbinds the declaration";
   EXPECT_EQ(enc->soTargets[0], nullptr);

   VKRCommandEncoder_SetStreamOutput(enc, one, ids);
   // This call tells the encoder that a declaration is going away, so that it holds no pointer to
   // it. It does not free the object; the fixture still releases both declarations at tear-down.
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

   // The write position is the bind offset plus the counter. An explicit 64 binds at 64 without a
   // counter buffer, so counting restarts there and the base becomes 64. Continuing binds at the
   // old base of 48 with the counter buffer, which carries on where the last pass stopped. In the
   // last row the counter must itself hold the position, so the buffer is bound at 0 with the
   // counter set to 80, and the base drops from 16 to 0.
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
   // The target's history is written into its fields by hand, so each row starts from a known
   // state whatever the row before left. The dirty flag is needed as well, because preparation
   // clears it and the rows expect a rebind each time.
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
      // The declaration writes slot 0 alone. Slot 1 is still expected to hold a real buffer, the
      // device's dummy, because vkCmdBindTransformFeedbackBuffersEXT does not accept null handles.
      EXPECT_EQ(b.buffers[0], t->buffer) << c.name;
      EXPECT_EQ(b.buffers[1], dev->dummySOBuffer->buffer) << c.name;
      EXPECT_EQ(b.offsets[0], c.bindOffset) << c.name;
      EXPECT_EQ(b.counterBuffers[0] != VK_NULL_HANDLE, c.counterBound) << c.name;
      EXPECT_EQ(t->soCounterState, c.stateAfter) << c.name;
      EXPECT_EQ(t->soBaseOffset, c.baseAfter) << c.name;
      // Preparation consumes the explicit offset. Whatever the row set, the target afterwards says
      // to continue from the counter, so a second draw appends to the first instead of starting
      // again at the same place.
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
   // The explicit offset of 200 together with the requirement makes preparation write 200 into the
   // counter buffer and bind the target at 0. Reading the counter back is the proof that the GPU
   // holds the value, since the field on the target has already been replaced by the continue
   // mark.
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
      // A failed assertion in the parent's SetUp returns from that function alone, and control
      // comes back here. Without this test the entry points would be swapped on a device that may
      // be missing.
      if (HasFatalFailure()) {
         return;
      }
      // The counters are static and keep their values between tests, so they start from zero here.
      // The swaps follow, and the real entry points are stored before any command is recorded; the
      // counting functions forward through them and would otherwise call a null or stale pointer.
      gDraws = gDispatches = 0;
      drawSwap = new nvltest::VkSwap<PFN_vkCmdDraw>(VK.CmdDraw, CountDraw);
      dispatchSwap = new nvltest::VkSwap<PFN_vkCmdDispatch>(VK.CmdDispatch, CountDispatch);
      indirectSwap = new nvltest::VkSwap<PFN_vkCmdDispatchIndirect>(VK.CmdDispatchIndirect,
                                                                    CountDispatchIndirect);
      realDraw = drawSwap->Old();
      realDispatch = dispatchSwap->Old();
      realDispatchIndirect = indirectSwap->Old();
   }

   // The swaps are null when SetUp stopped early, and deleting null does nothing. The first Finish
   // completes pending work, then everything that refers to a view or shader is unbound, and a
   // second Finish closes what the unbinding recorded. After that views and shaders can go. They
   // must go before the parent's tear-down, which destroys the surfaces the views look at.
   void TearDown() override
   {
      delete drawSwap;
      delete dispatchSwap;
      delete indirectSwap;
      if (dev != nullptr) {
         VKRCommandEncoder_Finish(enc, 0);
         VKRCommandEncoder_BindComputeVariant(enc, nullptr);
         VKRCommandEncoder_SetUAViews(enc, VKR_UAV_SLOTS, 0, nullptr);
         VKRCommandEncoder_EndRenderPass(enc);
         VKRCommandEncoder_SetRenderTargets(enc, 0, nullptr, nullptr);
         VKRCommandEncoder_Finish(enc, 0);
         DestroyViewsAndShaders(viewList);
      }
      VkStreamOutTest::TearDown();
   }

   // Counts a direct non-indexed draw and passes it on unchanged, so the draw still happens.
   // Indexed and indirect draws use other entry points and do not show in gDraws; tests that need
   // those swap them themselves.
   static void VKAPI_CALL CountDraw(VkCommandBuffer cmd, uint32_t count, uint32_t instances,
                                    uint32_t first, uint32_t firstInstance)
   {
      gDraws++;
      realDraw(cmd, count, instances, first, firstInstance);
   }
   static void VKAPI_CALL CountDispatch(VkCommandBuffer cmd, uint32_t x, uint32_t y, uint32_t z)
   {
      gDispatches++;
      realDispatch(cmd, x, y, z);
   }
   // Shares its counter with the direct dispatch, so gDispatches is the sum of both kinds.
   static void VKAPI_CALL CountDispatchIndirect(VkCommandBuffer cmd, VkBuffer b, VkDeviceSize o)
   {
      gDispatches++;
      realDispatchIndirect(cmd, b, o);
   }

   // Like Target, but with the bind and misc flags left to the caller. The size is in bytes. The
   // surface is registered under sid for calls that take ids, and destroyed by the stream-output
   // fixture at tear-down, so callers must not destroy it.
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
      // With four threads a group, a dispatch of n groups along x writes texels 0 to 4n - 1 with
      // the values 7 to 4n + 6, and leaves the rest alone. A missing or extra group therefore
      // shows as four wrong texels.
      return BindComputeProgram(
         "COMP PROPERTY THREAD_GROUP_COUNT 4, 1, 1\nDCL INPUT_THREAD_ID[0].x\nDCL TEMP[0]\n"
         "DCL UAV[0], TYPED, BUFFER, UINT\nIMM INT32 {7, 0, 0, 0}\n"
         "0: UADD TEMP[0].x, INPUT_THREAD_ID[0].xxxx, IMM[0].xxxx\n"
         "1: STORE_UAV_TYPED UAV[0].xyzw, INPUT_THREAD_ID[0].xxxx, TEMP[0].xxxx\n2: RET\n",
         uav);
   }

   /* A compute program with UAV[0] bound to uav and every resource slot left empty. */
   VKRShaderVariant *BindComputeProgram(const char *text, VKRView *uav)
   {
      // Does by hand what a draw's shader selection does: text to program words, a shader
      // definition, a key, a translated variant, then its set layout and pipeline. It takes shader
      // id 1 each time, so a second call replaces the program of the first. The return is null
      // when the text does not parse or the shader is not defined.
      uint32_t *words = UrgoText_ToProgram(text, nullptr);
      EXPECT_NE(words, nullptr) << text;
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
      // The key is built from the resources to be bound, because the translated code depends on
      // them. The null resource list leaves every shader-resource slot empty in the key, which is
      // how the test of empty slots gets its shader.
      VKRShader_EmptyKey(&key);
      VKRShader_KeyResources(shader, nullptr, uavs, 0, &key);
      VKRShaderVariant *v = VKRShaderTranslateURGOToSPIRV(dev, shader, &key);
      EXPECT_NE(v->module, VK_NULL_HANDLE) << log->Text();
      // The pipeline layout has to match the descriptor sets the encoder will bind, so the set
      // layout is asked of the encoder for this same variant and the push-constant size is taken
      // from the variant's key.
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

   // For a buffer the box is measured in bytes along x, so its width is the byte count. A failed
   // map ends this function and marks the test as failed, but the caller carries on unless it
   // checks for that.
   void WriteBuffer(VKRSurface *s, const void *data, uint32_t bytes)
   {
      SVGA3dBox box = { 0, 0, 0, bytes, 1, 1 };
      RenderOpsImageId img = { (uint32_t)s->sid, 0, 0 };
      RenderOpsMappedImage mapped = {};
      uint8_t *p = static_cast<uint8_t *>(VKRSurface_MapBox(dev, s, &img, &box,
                                                            RENDEROPS_MAP_WRITE, &mapped));
      ASSERT_NE(p, nullptr) << log->Text();
      memcpy(p, data, bytes);
      VKRSurface_Unmap(dev, s, &mapped);
   }

   /* A vertex or pixel shader with the key a blit would give it. */
   /* A 64 x 64 RGBA8 target at sid, kept for tear-down, and its view; null on failure. */
   VKRView *ColourTarget(uint32_t sid, VKRSurface **rt)
   {
      *rt = VKRSurface_Create(dev, (int32_t)sid, SVGA3D_R8G8B8A8_UNORM, 2, VKR_HINT_DEFAULT,
                              VKR_BIND_RT | VKR_BIND_SR, 0, 1, 1, 0, 64, 64, 1, 1, 0, 0);
      EXPECT_NE(*rt, nullptr) << log->Text();
      if (*rt == nullptr) {
         return nullptr;
      }
      // The table entry lets contexts refer to the target by sid. The view goes into viewList,
      // which TearDown empties before the surfaces are destroyed.
      vkrGlobals.surfaces[sid] = *rt;
      sids.push_back(sid);
      return DefineView(viewList, *rt, SHIM3D_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, 2, 0, 1, 0);
   }

   // Finish comes first, since the writes of interest may still sit in an unsubmitted command
   // buffer. The result is filled with 0xDEADBEEF beforehand: if the map fails, the caller's
   // comparison fails too, where zeros could pass for a cleared buffer. The length is in 32-bit
   // words, the box in bytes.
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

   // Static because the counting functions are plain Vulkan entry points with no pointer to the
   // fixture. They are shared by the tests of this fixture and those derived from it, and SetUp
   // resets them.
   static inline uint32_t gDraws, gDispatches;
   static inline PFN_vkCmdDraw realDraw;
   static inline PFN_vkCmdDispatch realDispatch;
   static inline PFN_vkCmdDispatchIndirect realDispatchIndirect;
   // Owned by the fixture and null until SetUp has passed its failure check, so that TearDown may
   // delete them in either case.
   nvltest::VkSwap<PFN_vkCmdDraw> *drawSwap = nullptr;
   nvltest::VkSwap<PFN_vkCmdDispatch> *dispatchSwap = nullptr;
   nvltest::VkSwap<PFN_vkCmdDispatchIndirect> *indirectSwap = nullptr;
   // Views that TearDown destroys while their surfaces still exist. A view destroyed inside a test
   // must not be in this list.
   std::vector<VKRView *> viewList;
};

TEST_F(VkDrawTest, DrawsThatRecordNothing)
{
   // None of the rows records a draw, but lastWasDraw tells how far each got. With zero vertices
   // or instances the encoder returns at once and the mark stays 0. With 3 vertices and no vertex
   // stage it goes on until no pipeline can be made, and the mark is set. In the last row the
   // bounds check has no attribute to test, so it lets the draw go on to that same point.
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
   // The configuration is global, so the check is switched off again for the tests that follow.
   qelGlobals.config.qel_vk_checkDrawBufferBounds = false;
}

/*
 * A draw skipped for want of a pipeline leaves stream output as it found
 * it: the next draw still binds the targets and starts at their offsets.
 */
TEST_F(VkDrawTest, SkippedDrawKeepsStreamOutputForTheNext)
{
   VKRSurface *t = Target(12, 1024);
   const int32_t ids[4] = {12, -1, -1, -1};
   VKRCommandEncoder_SetStreamOutput(enc, Decl(0x1), ids);
   // Preparing stream output replaces the explicit offset by the continue mark, and in the case of
   // the second row also turns the base of 16 into 0. Were that done before the pipeline is known
   // to exist, a skipped draw would lose the 64 or the 80 and the next draw would start in the
   // wrong place.
   struct {
      const char *name;
      uint32_t soOffset, baseOffset;
      uint8_t required;
   } const cases[] = {
      {"explicit offset", 64, 0, 0},
      {"offset the counter must hold", 80, 16, 1},
      {"continue", VKR_SO_OFFSET_CONTINUE, 48, 0},
   };
   for (const auto &c : cases) {
      t->soOffset = c.soOffset;
      t->soBaseOffset = c.baseOffset;
      t->soCounterRequired = c.required;
      enc->soBuffersDirty = 1;
      /* No vertex stage is bound: the pipeline cannot be made. */
      EXPECT_EQ(VKRCommandEncoder_PrepareDraw(0, enc, 3, nullptr, nullptr), VK_NULL_HANDLE)
         << c.name;
      // The dirty flag must survive as well. It is what makes the next draw bind the targets; with
      // the offset kept but the flag gone, that draw would go on with the old binding.
      EXPECT_EQ(enc->soBuffersDirty, 1) << c.name;
      EXPECT_EQ(enc->soActive, 0) << c.name;
      EXPECT_EQ(t->soOffset, c.soOffset) << c.name;
      EXPECT_EQ(t->soBaseOffset, c.baseOffset) << c.name;
   }
   VKRCommandEncoder_EndRenderPass(enc);
   VKRCommandEncoder_SetStreamOutput(enc, nullptr, nullptr);
   VKRCommandEncoder_Finish(enc, 0);
}

TEST_F(VkDrawTest, OutOfBoundsDrawsAreSkippedAfterTheirLog)
{
   qelGlobals.config.qel_vk_checkDrawBufferBounds = true;
   // The buffer has 12 bytes and is bound from byte 4 with 16-bit indices. Indices 2 to 4 end at 4
   // + (2 + 3) * 2 = 14, two bytes past the end. Without the binding offset the end would be 10
   // and the draw would pass, so the row also shows that the offset is counted.
   VKRSurface *ib = Buffer(20, 12, VKR_BIND_IB);
   VKRCommandEncoder_SetIndexBuffer(enc, ib, false, 4);
   enc->lastWasDraw = 0;
   VKRCommandEncoder_Draw(0, enc, 2, 3, 0, 0, 1, true);
   EXPECT_EQ(log->CountLines("Vulkan Renderer: Indexed draw out of bounds (first=2, count=3, "
                             "indexBufferSize=12)\n"), 1u)
      << log->Text();
   // A refused draw still counts as a draw for lastWasDraw, as does the one further down.
   EXPECT_EQ(enc->lastWasDraw, 1);

   /* One attribute of 16 bytes per vertex over a 32-byte buffer: vertex 2 is past its end. */
   VKRSurface *vb = Buffer(21, 32, VKR_BIND_VB);
   // The pipeline key and the vertex buffer table are filled in directly, without a layout or
   // shader, because the check reads just these. Vertices 1 and 2 at stride 16 need 2 * 16 + 16 =
   // 48 bytes of the 32.
   enc->pipelineKey.vertexAttributeCount = 1;
   enc->pipelineKey.attributes[0] = { 0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0 };
   enc->pipelineKey.vertexBindingCount = 1;
   enc->pipelineKey.bindings[0] = { 0, 16, VK_VERTEX_INPUT_RATE_VERTEX };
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
   // The hand-made entries are taken back before the test ends, so the encoder is not left with a
   // layout and a surface pointer that belong to no real state once the buffers are destroyed.
   enc->pipelineKey.vertexAttributeCount = 0;
   enc->pipelineKey.vertexBindingCount = 0;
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

   // Dispatching with nothing bound has to come before the shader is bound below. It must log one
   // line and return without touching the device.
   VKRCommandEncoder_Dispatch(0, enc, 1, 1, 1);
   EXPECT_EQ(log->CountLines("Vulkan Renderer: dispatch called with no compute shader\n"), 1u);
   ASSERT_NE(BindIndexWriter(uav), nullptr);

   VKRCommandEncoder_Dispatch(0, enc, 0, 0, 0);
   EXPECT_EQ(gDispatches, 0u) << "an empty dispatch records nothing";

   // Three groups of four threads write texels 0 to 11 with 7 to 18, and the other 52 texels keep
   // the zeros of the clear.
   VKRCommandEncoder_Dispatch(0, enc, 3, 1, 1);
   EXPECT_EQ(gDispatches, 1u);
   std::vector<uint32_t> texels = ReadBuffer(out, 64);
   for (uint32_t i = 0; i < 64; i++) {
      EXPECT_EQ(texels[i], i < 12 ? i + 7 : 0u) << "texel " << i;
   }

   /* Five groups from an argument record at offset 8 of its buffer. */
   VKRSurface *args = Buffer(31, 32, VKR_BIND_UA, VKR_MISC_DRAWINDIRECT_ARGS);
   // Byte 8 is word 2, so the record used is {5, 1, 1}: five groups, 20 threads. If the offset
   // were ignored, the record would be {0, 0, 5} and nothing new would be written.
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
   // While indirect arguments are set, the counts passed to Dispatch do not matter. Here they are
   // 0, 0, 0, which skipped the direct dispatch above, yet this one must be recorded. The
   // arguments are cleared afterwards, because they stay set on the encoder and would redirect the
   // next dispatch.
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

/*
 * A device without null descriptors binds the dummy view of the declared
 * dimension to an empty slot: every kind reads zeros, and the validation
 * layer sees no empty descriptor.
 */
TEST_F(VkDrawTest, EmptyResourceSlotsReadZerosWithoutNullDescriptors)
{
   // One row per kind of resource declaration, each with the load instruction that fits it. The
   // raw and structured loads write just x and y of the register; z and w stay at the zero the
   // program moved in before, so all rows can expect four zeros.
   const struct {
      const char *decl;
      const char *load;
   } rows[] = {
      {"TYPED, 2D, FLOAT", "LOAD TEMP[0], IMM[0].xxxx, RES[0]"},
      {"TYPED, 2DARRAY, FLOAT", "LOAD TEMP[0], IMM[0].xxxx, RES[0]"},
      {"TYPED, 3D, FLOAT", "LOAD TEMP[0], IMM[0].xxxx, RES[0]"},
      {"TYPED, 2DMS, FLOAT", "LOAD_MS TEMP[0], IMM[0].xxxx, RES[0], IMM[0].x"},
      {"TYPED, BUFFER, FLOAT", "LOAD TEMP[0], IMM[0].xxxx, RES[0]"},
      {"RAW", "LD_RAW TEMP[0].xy, IMM[0].x, RES[0].xyyy"},
      {"STRUCTURED, 8", "LD_STRUCTURED TEMP[0].xy, IMM[0].y, IMM[0].x, RES[0].xyyy"},
   };
   // The encoder decides by this feature flag whether an empty slot may be a null descriptor.
   // Clearing it sends the slots to the dummy views although the device could take null. The old
   // value is put back at the end.
   VkBool32 saved = dev->robustness2Features.nullDescriptor;
   dev->robustness2Features.nullDescriptor = VK_FALSE;
   /* The device was made with null descriptors, so the layer would let one pass: count them. */
   static uint32_t nullWrites;
   // The replacement below has no captures, since it must convert to a plain function pointer.
   // What it needs is therefore static, and the count is zeroed by hand because a static keeps its
   // value when the test is repeated in one process.
   static PFN_vkUpdateDescriptorSets realUpdate;
   nullWrites = 0;
   nvltest::VkSwap<PFN_vkUpdateDescriptorSets> updateSwap(
      VK.UpdateDescriptorSets, [](VkDevice device, uint32_t n, const VkWriteDescriptorSet *w,
                                  uint32_t copies, const VkCopyDescriptorSet *c) {
         // Looks at every descriptor of every write. A write carries its data in one of three
         // arrays depending on its type, and the test of each pointer picks the one in use. Pure
         // sampler writes are left out of the image test because they have no image view, and null
         // is normal there.
         for (uint32_t i = 0; i < n; i++) {
            for (uint32_t k = 0; k < w[i].descriptorCount; k++) {
               if ((w[i].pImageInfo != nullptr &&
                    w[i].descriptorType != VK_DESCRIPTOR_TYPE_SAMPLER &&
                    w[i].pImageInfo[k].imageView == VK_NULL_HANDLE) ||
                   (w[i].pTexelBufferView != nullptr &&
                    w[i].pTexelBufferView[k] == VK_NULL_HANDLE) ||
                   (w[i].pBufferInfo != nullptr && w[i].pBufferInfo[k].buffer == VK_NULL_HANDLE)) {
                  nullWrites++;
               }
            }
         }
         realUpdate(device, n, w, copies, c);
      });
   realUpdate = updateSwap.Old();
   VKRSurface *out = Buffer(30, 4 * 4, VKR_BIND_UA | VKR_BIND_SR);
   VKRView *uav = DefineView(viewList, out, SHIM3D_VIEW_UA, SVGA3D_R32_UINT, 0, 0, 4, 0);
   ASSERT_NE(uav, nullptr);
   // The output is filled with marks before each row, so the four zeros have to come from this
   // row's stores and not from an earlier row or a dispatch that did nothing.
   const uint32_t marks[4] = {0xDEADBEEFu, 0xDEADBEEFu, 0xDEADBEEFu, 0xDEADBEEFu};
   for (const auto &r : rows) {
      SCOPED_TRACE(r.decl);
      WriteBuffer(out, marks, sizeof marks);
      // The constants {0, 1, 2, 3} serve both as load coordinates and as the texels to store to,
      // so the four components of the loaded value land in texels 0 to 3 of the output.
      std::string text = std::string("COMP PROPERTY THREAD_GROUP_COUNT 1, 1, 1\nDCL TEMP[0]\n"
                                     "DCL RES[0], ") +
                         r.decl +
                         "\nDCL UAV[0], TYPED, BUFFER, UINT\nIMM INT32 {0, 1, 2, 3}\n"
                         "0: MOV TEMP[0], IMM[0].xxxx\n1: " +
                         r.load +
                         "\n"
                         "2: STORE_UAV_TYPED UAV[0].xyzw, IMM[0].xxxx, TEMP[0].xxxx\n"
                         "3: STORE_UAV_TYPED UAV[0].xyzw, IMM[0].yyyy, TEMP[0].yyyy\n"
                         "4: STORE_UAV_TYPED UAV[0].xyzw, IMM[0].zzzz, TEMP[0].zzzz\n"
                         "5: STORE_UAV_TYPED UAV[0].xyzw, IMM[0].wwww, TEMP[0].wwww\n6: RET\n";
      ASSERT_NE(BindComputeProgram(text.c_str(), uav), nullptr) << log->Text();
      VKRCommandEncoder_Dispatch(0, enc, 1, 1, 1);
      EXPECT_EQ(ReadBuffer(out, 4), (std::vector<uint32_t>{0, 0, 0, 0})) << log->Text();
      EXPECT_EQ(nullWrites, 0u);
      // The next row defines shader id 1 again, so the variant of this row is unbound before its
      // shader is replaced.
      VKRCommandEncoder_BindComputeVariant(enc, nullptr);
   }
   dev->robustness2Features.nullDescriptor = saved;
}

/*
 * A triangle whose long edge misses every pixel centre, into a 64 x 64
 * target: red exactly where x <= y, black elsewhere. Each row draws it
 * another way and must give the same pixels.
 */
TEST_F(VkDrawTest, TriangleDrawsExactlyDirectIndexedAndIndirect)
{
   VKRSurface *rt;
   VKRView *view = ColourTarget(50, &rt);
   ASSERT_NE(view, nullptr);

   // A pixel is 2/64 = 1/32 wide in clip space, so e is half a pixel. The long edge is the line x
   // + y = e. The centre of pixel (i, j), with j counted downwards, has x + y = (i - j) / 32: for
   // i = j that is 0, inside by half a pixel step, and for i = j + 1 it is 1/32, outside by as
   // much. No centre lies on the edge, so the result does not hang on a tie-break rule.
   const float e = 1.0f / 64;
   const float vertices[3][4] = { { -1, -1, 0.5f, 1 }, { 1 + e, -1, 0.5f, 1 },
                                  { -1, 1 + e, 0.5f, 1 } };
   VKRSurface *vb = Buffer(51, sizeof vertices, VKR_BIND_VB);
   WriteBuffer(vb, vertices, sizeof vertices);
   // Read from index 1 the list gives vertices 2, 1, 0, the same triangle in reverse order. The
   // direct row goes 0, 1, 2, so the rows agree only when the draw state culls neither winding.
   const uint16_t indices[4] = { 0, 2, 1, 0 };
   VKRSurface *ib = Buffer(52, sizeof indices, VKR_BIND_IB);
   WriteBuffer(ib, indices, sizeof indices);
   /* A draw record {3, 1, 0, 0} at 0 and an indexed one {3, 1, 1, 0, 0} at 16. */
   const uint32_t args[9] = { 3, 1, 0, 0, 3, 1, 1, 0, 0 };
   VKRSurface *argBuffer = Buffer(53, sizeof args, VKR_BIND_UA, VKR_MISC_DRAWINDIRECT_ARGS);
   WriteBuffer(argBuffer, args, sizeof args);

   VKRShaderVariant *vs = Variant(2, "VERT\nDCL IN[0], POSITION\nDCL OUT[0], POSITION\n"
                                     "0: MOV OUT[0], IN[0]\n1: RET\n");
   VKRShaderVariant *ps = Variant(3, "FRAG\nDCL OUT[0], COLOR\nIMM FLT32 {1, 0, 0, 1}\n"
                                     "0: MOV OUT[0], IMM[0]\n1: RET\n");
   ASSERT_TRUE(vs != nullptr && ps != nullptr);

   // Below, the fixed state of a draw is put on the encoder directly, without a context: layout,
   // vertex buffer 51 at stride 16, target and shader pair. The rows then change nothing but the
   // index buffer and the indirect arguments.
   Shim3DElementLayout layout = {};
   SetPositionLayout(&layout);
   uint32_t bufferCount = VKRCommandEncoder_SetVertexLayout(enc, &layout);
   EXPECT_EQ(bufferCount, 1u);
   Shim3DVertexBuffer binding[1] = { { 51, 16, 0, 0 } };
   VKRCommandEncoder_SetVertexBuffers(enc, binding, 1);

   VKRView *colour[1] = { view };
   VKRCommandEncoder_SetRenderTargets(enc, 1, colour, nullptr);
   VKRCommandEncoder_BindVertexPixelVariants(enc, vs, ps);
   Shim3DState state = {};
   SetTriangleDrawState(&state, 64);

   struct {
      const char *name;
      bool indexed;
      VKRSurface *indirect;
      uint32_t offset;
   } const rows[] = {
      { "direct", false, nullptr, 0 },
      { "indexed from index 1", true, nullptr, 0 },
      { "indirect", false, argBuffer, 0 },
      { "indexed indirect", true, argBuffer, 16 },
   };
   for (const auto &r : rows) {
      // The target is cleared to black for every row. Without that, a row that draws nothing would
      // still show the triangle of the row before and pass.
      const uint32_t black[4] = {};
      VKRCommandEncoder_Clear(enc, VKR_CLEAR_COLOR, black, 0, 0, nullptr, 0);
      VKRCommandEncoder_SetIndexBuffer(enc, r.indexed ? ib : nullptr, false, 0);
      VKRCommandEncoder_SetIndirectArgs(enc, r.indirect, r.offset);
      // An indirect row passes 0 vertices and 0 instances, since the real counts are in the
      // buffer. The test for empty draws must not apply to it, though the same zeros stop a direct
      // draw.
      VKRCommandEncoder_Draw(0, enc, r.indexed ? 1 : 0, r.indirect ? 0 : 3, 0, 0,
                             r.indirect ? 0 : 1, r.indexed);
      VKRCommandEncoder_SetIndirectArgs(enc, nullptr, 0);
      VKRCommandEncoder_EndRenderPass(enc);
      EXPECT_EQ(enc->lastWasDraw, 1) << r.name;

      VKRCommandEncoder_Finish(enc, 0);
      ASSERT_NO_FATAL_FAILURE(ExpectLowerTriangle(rt, { 50, 0, 0 }, 0xFF0000FFu, r.name));
   }
   // Of the four rows, the direct one alone goes through the counted entry point. A count above 1
   // would mean that an indexed or indirect row had fallen back to a plain draw.
   EXPECT_EQ(gDraws, 1u) << "one row draws with vkCmdDraw";
   VKRCommandEncoder_SetIndexBuffer(enc, nullptr, false, 0);
}

/*
 * State application from a context's Shim3D state: which groups a draw
 * applies again, what discards rasterization, where UA views bind.
 */
class VkApplyStateTest : public VkDrawTest {
protected:
   void SetUp() override
   {
      VkDrawTest::SetUp();
      if (HasFatalFailure()) {
         return;
      }
      // No context counts as the last one used, so the first state application of a test is a
      // context switch whatever the previous test left in this global.
      vkrGlobals.lastContextId = -1;
      for (Ctx &c : ctx) {
         c.state.reset(new Shim3DState());
         Shim3D_InitState(c.state.get(), &c.dirty);
         c.state->viewports[0] = { 0, 0, 64, 64, 0, 1 };
      }
   }

   // These flags are global too. Resetting them here instead of in the tests covers a test that
   // stops at a failed assertion.
   void TearDown() override
   {
      qelGlobals.config.qel_vk_forceDirtyState = false;
      qelGlobals.config.qel_vk_forceSyncPerDraw = false;
      VkDrawTest::TearDown();
   }

   // The index is used as the context id as well, so the two entries of ctx behave like two guest
   // contexts sharing one encoder.
   void Apply(uint32_t c)
   {
      VKRDraw_ApplyState(dev, enc, c, ctx[c].state.get(), &ctx[c].dirty, false);
   }

   /*
    * Context 0 draws the positions of vertex buffer `vb` through vertex
    * shader `vs`, each captured whole, 16 bytes a vertex, into buffer `so`.
    */
   void StreamPositions(int32_t vs, int32_t vb, uint32_t so, uint32_t topology, void **decl)
   {
      // One entry captures all four components of register 0 into slot 0, whose stride is 16
      // bytes. The declaration is handed to the caller through decl, and the caller has to destroy
      // it once nothing is bound to it.
      Shim3DStreamOutputEntry entry = { 0, 0, 0xF, {}, 0 };
      Shim3DStreamOutputArgs args = { 1, 1, 0, { 16, 0, 0, 0 }, &entry };
      *decl = vkrBackendOps.DefineStreamOutput(&args);
      ASSERT_NE(*decl, nullptr);

      // The context keeps a pointer to the layout after this function has returned, so the layout
      // has to be static. All callers get the same object with the same contents.
      static Shim3DElementLayout layout = {};
      SetPositionLayout(&layout);
      Shim3DState *st = ctx[0].state.get();
      st->shaders[0].id = vs;
      st->elementLayout = &layout;
      st->vertexBuffers[0] = { vb, 16, 0, 0 };
      st->topology = topology;
      st->streamOut = *decl;
      st->soTargets[0] = so;
      SetSlotSolidFill(st);
   }

   // A context's state together with its own dirty block. State application clears the block, so a
   // test that changes the state must mark it again for the change to take effect, short of a
   // context switch or the forced setting.
   struct Ctx {
      std::unique_ptr<Shim3DState> state;
      Shim3DDirtyState dirty;
   } ctx[2];
};

TEST_F(VkApplyStateTest, ContextSwitchAndForcedDirtyStateApplyEveryGroup)
{
   Apply(0);
   EXPECT_EQ(enc->viewports[0].width, 64.0f);
   EXPECT_EQ(ctx[0].dirty.flags, 0u) << "the dirty block is cleared";

   /* Context 1 marked nothing dirty, yet its viewport arrives with the switch. */
   ctx[1].state->viewports[0].width = 32;
   // The block is emptied on purpose: the width of 32 can reach the encoder only because the
   // context changed, which makes every group apply. The encoder holds what context 0 set, and
   // nothing in the dirty block of context 1 says that it differs.
   Shim3D_ResetDirtyState(&ctx[1].dirty);
   Apply(1);
   EXPECT_EQ(enc->viewports[0].width, 32.0f);

   // The width becomes 16 without being marked dirty. With no context switch the encoder keeps 32,
   // and it is the forced setting below that brings the 16 in, for the same context and an empty
   // dirty block.
   ctx[1].state->viewports[0].width = 16;
   Apply(1);
   EXPECT_EQ(enc->viewports[0].width, 32.0f) << "the same context applies only what changed";

   qelGlobals.config.qel_vk_forceDirtyState = true;
   Apply(1);
   EXPECT_EQ(enc->viewports[0].width, 16.0f);
}

TEST_F(VkApplyStateTest, RasterizationIsDiscardedWithoutPixelShaderOrTests)
{
   VKRShaderVariant *ps = Variant(4, "FRAG\nDCL OUT[0], COLOR\nIMM FLT32 {1, 0, 0, 1}\n"
                                     "0: MOV OUT[0], IMM[0]\n1: RET\n");
   ASSERT_NE(ps, nullptr);
   // With neither a pixel shader nor a depth or stencil test, rasterizing could have no effect, so
   // it is discarded. One test is enough to keep it, because the test may write depth or stencil
   // without any colour. The outputs column is a bit mask of the colour outputs the pixel shader
   // writes: 1 for output 0.
   struct {
      const char *name;
      int32_t pixelShader;
      uint8_t zEnable, stencilEnable;
      bool discard;
      uint8_t outputs;
   } const rows[] = {
      { "no pixel shader, no tests", -1, 0, 0, true, 0 },
      { "depth test alone", -1, 1, 0, false, 0 },
      { "stencil test alone", -1, 0, 1, false, 0 },
      { "pixel shader", 4, 0, 0, false, 1 },
   };
   for (const auto &r : rows) {
      Shim3DState *st = ctx[0].state.get();
      st->shaders[1].id = r.pixelShader;
      st->rs.zEnable = r.zEnable;
      st->rs.stencilEnable = r.stencilEnable;
      Shim3D_SetAllDirty(&ctx[0].dirty);
      Apply(0);
      // The decision is held twice, on the device and in the pipeline key. Both are compared,
      // since a pipeline made from a stale key would rasterize differently from what the device
      // records.
      EXPECT_EQ(dev->discard, r.discard ? 1 : 0) << r.name;
      EXPECT_EQ(dev->outputMask, r.outputs) << r.name;
      EXPECT_EQ(enc->pipelineKey.rasterizerDiscard, r.discard ? 1 : 0) << r.name;
   }
}

TEST_F(VkApplyStateTest, UAViewsBindOnlyFromAFirstSlotBelowEight)
{
   VKRSurface *buf = Buffer(60, 256, VKR_BIND_UA | VKR_BIND_SR);
   VKRView *uav = DefineView(viewList, buf, SHIM3D_VIEW_UA, SVGA3D_R32_UINT, 0, 0, 64, 0);
   ASSERT_NE(uav, nullptr);
   ASSERT_NO_FATAL_FAILURE(DefineShader(
      5, "FRAG\nDCL OUT[0], COLOR\nDCL UAV[0], TYPED, BUFFER, UINT\nIMM INT32 {1, 0, 0, 0}\n"
         "0: STORE_UAV_TYPED UAV[0].xyzw, IMM[0].yyyy, IMM[0].xxxx\n"
         "1: MOV OUT[0], IMM[0]\n2: RET\n"));
   // Views are bound for the slots a shader declares. If the shader had no UAV, the rows that
   // expect nothing bound would pass for the wrong reason.
   ASSERT_EQ(vkrGlobals.shaders[5]->uavCount, 1u);

   struct {
      const char *name;
      int32_t firstSlot;
      bool bound;
   } const rows[] = {
      { "first slot 8", 8, false },
      { "first slot -1", -1, false },
      { "first slot 0", 0, true },
   };
   for (const auto &r : rows) {
      // The slots are emptied first, so that a view found in slot 0 was put there by this row. The
      // view and the shader are the same in all rows; the first slot alone decides. Values of 8
      // and -1 are out of range and leave the slot empty, without an index outside the table.
      VKRCommandEncoder_SetUAViews(enc, VKR_UAV_SLOTS, 0, nullptr);
      Shim3DState *st = ctx[0].state.get();
      st->shaders[1].id = 5;
      st->uaViews[0] = uav;
      st->firstUASlot = r.firstSlot;
      Shim3D_SetAllDirty(&ctx[0].dirty);
      Apply(0);
      EXPECT_EQ(enc->uaViews[0] == uav, r.bound) << r.name;
   }
}

TEST_F(VkApplyStateTest, ForcedSyncFinishesEachDraw)
{
   // The sequence number is taken before the draw, from the command buffer the draw will go into.
   // It can be completed right after the call only if the draw itself submitted and waited. No
   // shader is set on the context, so this also shows that the forced sync does not depend on a
   // command being recorded. The Finish at the end gives the next round a fresh command buffer.
   for (bool force : { false, true }) {
      qelGlobals.config.qel_vk_forceSyncPerDraw = force;
      uint64_t seq = VKRCommandEncoder_GetCommandBuffer(enc)->seq;
      VKR_Draw(0, ctx[0].state.get(), &ctx[0].dirty, 3, 0);
      EXPECT_EQ(enc->completedSeq >= seq, force) << (force ? "forced" : "not forced");
      EXPECT_EQ(enc->lastWasDraw, 1);
      VKRCommandEncoder_Finish(enc, 0);
   }
}

/*
 * The backend's draw slots from a context's state alone: shaders by id,
 * element layout, vertex and index buffers, the target view and the
 * viewport. The triangle of the encoder test, exact, through Draw,
 * DrawIndexed and DrawInstanced.
 */
TEST_F(VkApplyStateTest, BackendSlotsDrawTheTriangleFromContextState)
{
   VKRSurface *rt;
   VKRView *view = ColourTarget(70, &rt);
   ASSERT_NE(view, nullptr);
   const float e = 1.0f / 64;
   const float vertices[3][4] = { { -1, -1, 0.5f, 1 }, { 1 + e, -1, 0.5f, 1 },
                                  { -1, 1 + e, 0.5f, 1 } };
   WriteBuffer(Buffer(71, sizeof vertices, VKR_BIND_VB), vertices, sizeof vertices);
   // The first index, 9, names a vertex the buffer does not have. An indexed draw that ignored its
   // first index of 1 would use it and miss the expected pixels, while starting at 1 gives
   // vertices 0, 2, 1.
   const uint32_t indices[4] = { 9, 0, 2, 1 };
   WriteBuffer(Buffer(72, sizeof indices, VKR_BIND_IB), indices, sizeof indices);

   // Defines two shaders at consecutive ids: the vertex shader at 10 and the red pixel shader at
   // 11, which the state names below.
   ASSERT_NO_FATAL_FAILURE(DefineRedTriangleShaders(10));
   // Static because the context's state goes on pointing at it until the fixture is gone, which is
   // after this function has returned.
   static Shim3DElementLayout layout = {};
   SetPositionLayout(&layout);

   Shim3DState *st = ctx[0].state.get();
   st->shaders[0].id = 10;
   st->shaders[1].id = 11;
   st->elementLayout = &layout;
   st->vertexBuffers[0] = { 71, 16, 0, 0 };
   st->indexBuffer.sid = 72;
   st->indexBuffer.format = SVGA3D_R32_UINT;
   st->indexBuffer.indexSize = 4;
   st->indexBuffer.offset = 0;
   st->renderTargets[0] = view;
   st->topology = 1;
   SetSlotSolidFill(st);

   // Each row goes through a different backend slot with the same state. The second instance of
   // the last row covers the first exactly, so the picture stays the same.
   struct {
      const char *name;
      std::function<void()> draw;
   } const rows[] = {
      { "Draw", [&] { VKR_Draw(0, st, &ctx[0].dirty, 3, 0); } },
      { "DrawIndexed from index 1", [&] { VKR_DrawIndexed(0, st, &ctx[0].dirty, 3, 1, 0); } },
      { "DrawInstanced, two instances over each other",
        [&] { VKR_DrawInstanced(0, st, &ctx[0].dirty, 3, 2, 0, 0); } },
   };
   for (const auto &r : rows) {
      const uint32_t black[4] = {};
      // The clear works on the targets bound to the encoder, so the view is bound by hand first.
      // All state is then marked dirty, which makes the backend slot apply the context's own
      // targets and shaders instead of relying on what is bound already.
      VKRCommandEncoder_SetRenderTargets(enc, 1, &view, nullptr);
      VKRCommandEncoder_Clear(enc, VKR_CLEAR_COLOR, black, 0, 0, nullptr, 0);
      Shim3D_SetAllDirty(&ctx[0].dirty);
      r.draw();
      VKRCommandEncoder_EndRenderPass(enc);
      VKRCommandEncoder_Finish(enc, 0);
      ASSERT_NO_FATAL_FAILURE(ExpectLowerTriangle(rt, { 70, 0, 0 }, 0xFF0000FFu, r.name));
   }
}

TEST_F(VkApplyStateTest, StippledLinesReachTheDriverWithTheGuestRepeatCount)
{
   if (!dev->extensions.EXT_line_rasterization || !dev->lineFeatures.stippledRectangularLines) {
      GTEST_SKIP() << "no stippled lines on this device";
   }
   VKRSurface *rt;
   VKRView *view = ColourTarget(73, &rt);
   ASSERT_NE(view, nullptr);
   const float vertices[2][4] = { { -1, 0, 0.5f, 1 }, { 1, 0, 0.5f, 1 } };
   WriteBuffer(Buffer(74, sizeof vertices, VKR_BIND_VB), vertices, sizeof vertices);
   ASSERT_NO_FATAL_FAILURE(DefineRedTriangleShaders(12));
   static Shim3DElementLayout layout = {};
   SetPositionLayout(&layout);
   Shim3DState *st = ctx[0].state.get();
   st->shaders[0].id = 12;
   st->shaders[1].id = 13;
   st->elementLayout = &layout;
   st->vertexBuffers[0] = { 74, 16, 0, 0 };
   st->renderTargets[0] = view;
   st->topology = 3;
   SetSlotSolidFill(st);

   // Static for the replacement function, which cannot capture. The real entry point is stored
   // after the swap is in place but before the first draw, so the replacement never forwards to
   // null.
   static uint32_t factor, calls;
   static PFN_vkCmdSetLineStippleEXT real;
   nvltest::VkSwap<PFN_vkCmdSetLineStippleEXT> swap(
      VK.CmdSetLineStippleEXT, [](VkCommandBuffer cmd, uint32_t f, uint16_t pattern) {
         factor = f;
         calls++;
         real(cmd, f, pattern);
      });
   real = swap.Old();
   /* The context keeps the repeat count less one; the driver wants it whole, at most 256. */
   const uint8_t repeatsLessOne[] = { 0, 2, 255 };
   // The repeat count goes from 0, 2 and 255 to 1, 3 and 256. The last is why the sum is formed
   // with 1u: in the 8 bits of the stored value it would wrap to 0, and Vulkan wants a factor from
   // 1 to 256. One call per draw is expected, since every group is marked dirty.
   for (uint8_t r : repeatsLessOne) {
      factor = calls = 0;
      st->rs.linePattern = { 1, r, 0xF0F0 };
      Shim3D_SetAllDirty(&ctx[0].dirty);
      VKR_Draw(0, st, &ctx[0].dirty, 2, 0);
      VKRCommandEncoder_EndRenderPass(enc);
      VKRCommandEncoder_Finish(enc, 0);
      EXPECT_EQ(calls, 1u) << (int)r << log->Text();
      EXPECT_EQ(factor, r + 1u) << (int)r;
   }
   EXPECT_FALSE(log->Has("VUID")) << log->Text();
}

/*
 * Stream output through the backend slots: a declaration capturing the
 * vertex shader's position into slot 0 of a buffer. Two draws stream one
 * after the other without a restart; their six vertices are read back
 * from the buffer exactly. DrawAuto then reads the counter back when the
 * vertex buffer's offset lies below the counter's base.
 */
TEST_F(VkApplyStateTest, StreamOutputCapturesTwoDrawsInARow)
{
   // The second three vertices differ from the first three and from one another, so a draw
   // captured twice or in the wrong place cannot match. The shader copies positions unchanged,
   // which allows a comparison of raw bytes: six vertices of 16 bytes, 96 in all.
   const float vertices[6][4] = { { -1, -1, 0.5f, 1 }, { 1, -1, 0.5f, 1 }, { -1, 1, 0.5f, 1 },
                                  { 0.25f, 0.5f, 0.75f, 1 }, { 0.5f, 0.25f, 0, 1 },
                                  { 0, 0, 1, 1 } };
   WriteBuffer(Buffer(80, sizeof vertices, VKR_BIND_VB), vertices, sizeof vertices);
   VKRSurface *so = Target(81, 256);
   VKRSurface_Zero(so);

   ASSERT_NO_FATAL_FAILURE(DefineShader(12, "VERT\nDCL IN[0], POSITION\nDCL OUT[0], POSITION\n"
                                            "0: MOV OUT[0], IN[0]\n1: RET\n"));
   void *decl = nullptr;
   ASSERT_NO_FATAL_FAILURE(StreamPositions(12, 80, 81, 1, &decl));
   Shim3DState *st = ctx[0].state.get();
   Shim3D_SetAllDirty(&ctx[0].dirty);

   uint32_t begins = 0;
   // The replacement reaches the local counter through a static pointer, because it can capture
   // nothing itself.
   static uint32_t *beginCount;
   beginCount = &begins;
   static PFN_vkCmdBeginTransformFeedbackEXT realBegin;
   nvltest::VkSwap<PFN_vkCmdBeginTransformFeedbackEXT> beginSwap(
      VK.CmdBeginTransformFeedbackEXT,
      [](VkCommandBuffer cmd, uint32_t first, uint32_t n, const VkBuffer *b,
         const VkDeviceSize *o) {
         (*beginCount)++;
         realBegin(cmd, first, n, b, o);
      });
   realBegin = beginSwap.Old();

   // Transform feedback must stay active after the first draw. The second draw starts at vertex 3
   // with no state changed, so it has to append at byte 48. Ending and beginning again in between
   // would raise the count to 2.
   VKR_Draw(0, st, &ctx[0].dirty, 3, 0);
   EXPECT_EQ(enc->soActive, 1) << log->Text();
   VKR_Draw(0, st, &ctx[0].dirty, 3, 3);
   EXPECT_EQ(begins, 1u) << "the second draw streams on";
   // Ending the render pass also ends transform feedback, and it is then that the counter buffer
   // is written. Reading before this would find neither the final count nor the written state
   // checked below.
   VKRCommandEncoder_EndRenderPass(enc);
   std::vector<uint32_t> got = ReadBuffer(so, 24);
   EXPECT_EQ(memcmp(got.data(), vertices, sizeof vertices), 0) << log->Text();
   EXPECT_EQ(so->soCounterState, VKR_SO_COUNTER_WRITTEN);

   /* The counter now holds 96 bytes; reading it from offset 0 gives six vertices. */
   EXPECT_EQ(VKRCommandEncoder_ReadStreamOutputCounter(enc, so), 96u);

   // The buffer is taken off stream output before DrawAuto uses it as a vertex buffer. The change
   // is made in the context's state, so it takes a draw to carry it to the encoder.
   st->streamOut = nullptr;
   st->soTargets[0] = -1;
   Shim3D_SetAllDirty(&ctx[0].dirty);
   VKR_Draw(0, st, &ctx[0].dirty, 1, 0);
   EXPECT_EQ(enc->soDecl, nullptr);

   /* DrawAuto from the captured buffer as slot 0, stride 16. */
   static uint32_t byteCountDraws;
   byteCountDraws = 0;
   static PFN_vkCmdDrawIndirectByteCountEXT realByteCount;
   nvltest::VkSwap<PFN_vkCmdDrawIndirectByteCountEXT> byteCountSwap(
      VK.CmdDrawIndirectByteCountEXT,
      [](VkCommandBuffer cmd, uint32_t n, uint32_t first, VkBuffer b, VkDeviceSize o,
         uint32_t counterOffset, uint32_t stride) {
         byteCountDraws++;
         realByteCount(cmd, n, first, b, o, counterOffset, stride);
      });
   realByteCount = byteCountSwap.Old();
   st->vertexBuffers[0] = { 81, 16, 0, 0 };
   // Row 1 draws 96 / 16 = 6 vertices, and row 2 (96 - 32) / 16 = 4, both as plain draws with a
   // known count. In the last two rows the position is left to the counter, which still holds 96.
   // Row 3 can let the GPU use it. In row 4 the binding lies 32 bytes below the base, which would
   // need a negative counter offset, so the counter is read back: 32 + 96 = 128, and a plain draw
   // follows.
   struct {
      const char *name;
      uint32_t soOffset, baseOffset;
      int32_t bindingOffset;
      uint32_t draws, byteCountDraws, soOffsetAfter;
   } const rows[] = {
      { "explicit offset draws its bytes", 96, 0, 0, 1, 0, 96 },
      { "offset past the vertex buffer's start draws the rest", 96, 0, 32, 1, 0, 96 },
      { "counter at or above its base draws from the counter", 1, 0, 0, 0, 1, 1 },
      { "binding below the base reads the counter back", 1, 32, 0, 1, 0, 128 },
   };
   for (const auto &r : rows) {
      // The fields are set again for every row, because a read-back rewrites them. The draw
      // counters are not reset; each row compares against the values taken just before its call.
      so->soOffset = r.soOffset;
      so->soBaseOffset = r.baseOffset;
      so->soCounterState = VKR_SO_COUNTER_WRITTEN;
      so->soCounterRequired = 0;
      st->vertexBuffers[0].offset = r.bindingOffset;
      Shim3D_SetAllDirty(&ctx[0].dirty);
      uint32_t draws = gDraws, indirect = byteCountDraws;
      VKR_DrawAuto(0, st, &ctx[0].dirty);
      EXPECT_EQ(gDraws - draws, r.draws) << r.name;
      EXPECT_EQ(byteCountDraws - indirect, r.byteCountDraws) << r.name;
      EXPECT_EQ(so->soOffset, r.soOffsetAfter) << r.name;
      VKRCommandEncoder_EndRenderPass(enc);
      VKRCommandEncoder_Finish(enc, 0);
   }
   // The loop clears this field before every row, so the 1 found here comes from the last row, the
   // one that read the counter back.
   EXPECT_EQ(so->soCounterRequired, 1) << "a read-back asks that the counter hold the offset";
   st->vertexBuffers[0] = { 80, 16, 0, 0 };
   VKRCommandEncoder_Finish(enc, 0);
   // Declarations made through the backend slot are not in the fixture's list, so it is destroyed
   // here, after the state has dropped it and the GPU has finished.
   vkrBackendOps.DestroyStreamOutput(decl, 0);
}

/*
 * Guest input that Vulkan must not see as it is. Each row draws or is
 * skipped as it says, without a crash or a validation finding (checked
 * at tear-down).
 */
TEST_F(VkApplyStateTest, BadInputIsRefusedOrMadeSafe)
{
   VKRSurface *rt;
   VKRView *view = ColourTarget(90, &rt);
   ASSERT_NE(rt, nullptr);
   const float vertices[3][4] = { { -1, -1, 0.5f, 1 }, { 1, -1, 0.5f, 1 }, { -1, 1, 0.5f, 1 } };
   WriteBuffer(Buffer(91, sizeof vertices, VKR_BIND_VB), vertices, sizeof vertices);
   // The sizes set the limits for the rows: 8 bytes of indices, 48 bytes of vertices and 20 bytes
   // of indirect arguments.
   const uint16_t indices[4] = { 0, 1, 2, 0 };
   WriteBuffer(Buffer(92, sizeof indices, VKR_BIND_IB), indices, sizeof indices);
   const uint32_t args[5] = { 3, 1, 0, 0, 0 };
   WriteBuffer(Buffer(93, sizeof args, VKR_BIND_UA, VKR_MISC_DRAWINDIRECT_ARGS), args,
               sizeof args);
   ASSERT_NO_FATAL_FAILURE(DefineRedTriangleShaders(20));
   static Shim3DElementLayout layout = {};
   SetPositionLayout(&layout);

   // Counts indexed and indirect draws. Direct ones are counted by the fixture in gDraws, and the
   // check at the end adds the two, so a draw is noticed whichever way it is recorded.
   static uint32_t recorded;
   static PFN_vkCmdDrawIndexed realIndexed;
   static PFN_vkCmdDrawIndirect realIndirect;
   static PFN_vkCmdDrawIndexedIndirect realIndexedIndirect;
   nvltest::VkSwap<PFN_vkCmdDrawIndexed> s1(
      VK.CmdDrawIndexed, [](VkCommandBuffer c, uint32_t a, uint32_t b, uint32_t d, int32_t e,
                            uint32_t f) { recorded++; realIndexed(c, a, b, d, e, f); });
   nvltest::VkSwap<PFN_vkCmdDrawIndirect> s2(
      VK.CmdDrawIndirect, [](VkCommandBuffer c, VkBuffer b, VkDeviceSize o, uint32_t n,
                             uint32_t st) { recorded++; realIndirect(c, b, o, n, st); });
   nvltest::VkSwap<PFN_vkCmdDrawIndexedIndirect> s3(
      VK.CmdDrawIndexedIndirect, [](VkCommandBuffer c, VkBuffer b, VkDeviceSize o, uint32_t n,
                                    uint32_t st) { recorded++; realIndexedIndirect(c, b, o, n, st); });
   realIndexed = s1.Old();
   realIndirect = s2.Old();
   realIndexedIndirect = s3.Old();

   Shim3DState *st = ctx[0].state.get();
   // The rows spoil the state in different ways, so each starts from a complete, drawable one. It
   // is initialised afresh instead of repaired field by field, which keeps a row's bad value from
   // reaching the next.
   auto reset = [&] {
      Shim3D_InitState(st, &ctx[0].dirty);
      st->viewports[0] = { 0, 0, 64, 64, 0, 1 };
      st->shaders[0].id = 20;
      st->shaders[1].id = 21;
      st->elementLayout = &layout;
      st->vertexBuffers[0] = { 91, 16, 0, 0 };
      st->indexBuffer = { 92, 2, 0, 0, SVGA3D_R16_UINT };
      st->renderTargets[0] = view;
      st->topology = 1;
      st->rs.fillMode = 3;
      st->rs.cullMode = 1;
      st->rs.frontWinding = 1;
      st->rs.lineWidth = 1.0f;
      st->rs.multiSampleMask = UINT32_MAX;
      st->rs.pixelAtHalfInteger = 1;
      Shim3D_SetAllDirty(&ctx[0].dirty);
   };
   Shim3DDirtyState *dirty = &ctx[0].dirty;
   // The third column says whether a draw command is recorded, not what it paints. A record of 16
   // bytes at offset 4 ends at 20 and just fits; at 8 it would end at 24. The indexed record has
   // 20 bytes and so fails at 4, and the dispatch record of 12 bytes fails at 12. Bad index and
   // vertex bindings are replaced by a dummy buffer and still draw, while bad indirect arguments
   // drop the draw, since its counts would come from them.
   struct {
      const char *name;
      std::function<void()> input;
      bool draws;
   } const rows[] = {
      { "index offset past the end draws from the dummy",
        [&] { st->indexBuffer.offset = 64; VKR_DrawIndexed(0, st, dirty, 3, 0, 0); }, true },
      { "index offset off the index size draws from the dummy",
        [&] { st->indexBuffer.offset = 1; VKR_DrawIndexed(0, st, dirty, 3, 0, 0); }, true },
      { "unknown index format draws from the dummy",
        [&] { st->indexBuffer.format = SVGA3D_R8G8B8A8_UNORM; VKR_DrawIndexed(0, st, dirty, 3, 5, 0); },
        true },
      { "undefined index buffer draws from the dummy",
        [&] { st->indexBuffer.sid = 400; VKR_DrawIndexed(0, st, dirty, 3, 0, 0); }, true },
      { "indirect record inside its buffer draws",
        [&] { VKR_DrawInstancedIndirect(0, st, dirty, 93, 4); }, true },
      { "indirect record past the end", [&] { VKR_DrawInstancedIndirect(0, st, dirty, 93, 8); },
        false },
      { "indirect offset off a multiple of 4",
        [&] { VKR_DrawInstancedIndirect(0, st, dirty, 93, 2); }, false },
      { "indexed indirect record past the end",
        [&] { VKR_DrawIndexedInstancedIndirect(0, st, dirty, 93, 4); }, false },
      { "indirect arguments from an undefined surface",
        [&] { VKR_DrawIndexedInstancedIndirect(0, st, dirty, 401, 0); }, false },
      { "indirect arguments from an image", [&] { VKR_DrawInstancedIndirect(0, st, dirty, 90, 0); },
        false },
      { "vertex buffer offset past the end draws from the dummy",
        [&] { st->vertexBuffers[0].offset = 4096; VKR_Draw(0, st, dirty, 3, 0); }, true },
      { "undefined vertex buffer draws from the dummy",
        [&] { st->vertexBuffers[0].surfaceId = 402; VKR_Draw(0, st, dirty, 3, 0); }, true },
      { "bounds check refuses a draw past the vertex buffer",
        [&] {
           // The check is on for this row's draw alone: four vertices need 64 bytes and the buffer
           // has 48. Left on, it could also refuse rows that expect a draw from the dummy buffer.
           qelGlobals.config.qel_vk_checkDrawBufferBounds = true;
           VKR_Draw(0, st, dirty, 4, 0);
           qelGlobals.config.qel_vk_checkDrawBufferBounds = false;
        },
        false },
      { "DrawAuto with vertex stride 0",
        [&] { st->vertexBuffers[0].stride = 0; VKR_DrawAuto(0, st, dirty); }, false },
      { "DrawAuto from an undefined buffer",
        [&] { st->vertexBuffers[0].surfaceId = 403; VKR_DrawAuto(0, st, dirty); }, false },
      { "DrawAuto from an image",
        [&] { st->vertexBuffers[0].surfaceId = 90; VKR_DrawAuto(0, st, dirty); }, false },
      { "dispatch without a compute shader", [&] { VKR_Dispatch(0, st, dirty, 1, 1, 1); },
        false },
      { "dispatch indirect from past the end",
        [&] { VKR_DispatchIndirect(0, st, dirty, 93, 12); }, false },
      { "vertex shader id without a shader",
        [&] { st->shaders[0].id = 4000; VKR_Draw(0, st, dirty, 3, 0); }, false },
   };
   // Finish is called in every row so that recorded commands really run, and a finding of the
   // validation layer or a lost device shows up near the row that caused it.
   for (const auto &r : rows) {
      reset();
      recorded = 0;
      uint32_t draws = gDraws;
      r.input();
      VKRCommandEncoder_EndRenderPass(enc);
      VKRCommandEncoder_Finish(enc, 0);
      EXPECT_EQ(recorded + (gDraws - draws) > 0, r.draws) << r.name << "\n" << log->Text();
   }
}

/*
 * A UA view of slices [2, 4) of an 8-slice volume, written by a guest
 * compute shader over z = 0 to 7 of it: each thread loads its texel,
 * stores it plus one, adds 0x100000 atomically and records what it
 * loaded and what the atomic returned, and the view's size, then takes
 * a signed max with 0 that changes nothing. The view's z
 * 0 and 1 are slices 2 and 3; the other z lie outside it, so their loads
 * and atomics give 0 and the six other slices keep what they held. The
 * view is as deep as its range.
 */
TEST_F(VkApplyStateTest, VolumeUAViewOfSomeSlicesTouchesOnlyThem)
{
   const uint32_t w = 4, h = 4, depth = 8, first = 2, count = 2;
   // Created directly because the Buffer helper makes buffers only. Registering it by hand in the
   // table and in sids gives it the same tear-down as the others.
   VKRSurface *vol = VKRSurface_Create(dev, 96, SVGA3D_R32_UINT, SHIM3D_DIM_TEXTURE3D,
                                       VKR_HINT_DEFAULT, VKR_BIND_UA | VKR_BIND_SR, 0, 1, 1, 0, w,
                                       h, depth, 1, 0, 0);
   ASSERT_NE(vol, nullptr) << log->Text();
   vkrGlobals.surfaces[96] = vol;
   sids.push_back(96);
   // Every texel gets its own value, so a write or read that lands in the wrong slice can be
   // recognised. Texel (1, 3) of slice 2 holds 0xA000 + 32 + 12 + 1 = 0xA02D.
   auto texelOf = [&](uint32_t x, uint32_t y, uint32_t z) { return 0xA000u + z * 16 + y * 4 + x; };
   SVGA3dBox whole = { 0, 0, 0, w, h, depth };
   RenderOpsImageId img = { 96, 0, 0 };
   // Maps the whole volume, walks over every texel and unmaps it again, for filling as well as
   // checking. The address uses the row and slice pitch of the mapping, which may be larger than
   // the 16 bytes of a row and the 64 of a slice.
   auto access = [&](uint32_t flags, const std::function<void(uint32_t *, uint32_t, uint32_t,
                                                              uint32_t)> &each) {
      RenderOpsMappedImage mapped = {};
      uint8_t *p = static_cast<uint8_t *>(VKRSurface_MapBox(dev, vol, &img, &whole, flags,
                                                            &mapped));
      ASSERT_NE(p, nullptr) << log->Text();
      for (uint32_t z = 0; z < depth; z++) {
         for (uint32_t y = 0; y < h; y++) {
            for (uint32_t x = 0; x < w; x++) {
               each(reinterpret_cast<uint32_t *>(p + z * mapped.info.slicePitch +
                                                 y * mapped.info.rowPitch) + x,
                    x, y, z);
            }
         }
      }
      VKRSurface_Unmap(dev, vol, &mapped);
   };
   access(RENDEROPS_MAP_WRITE,
          [&](uint32_t *t, uint32_t x, uint32_t y, uint32_t z) { *t = texelOf(x, y, z); });

   Shim3DViewDesc d = nvltest::ViewDescVolumeSlices(96, SVGA3D_R32_UINT, first, count);
   VKRView *slices = VKR_DefineViewRecord(dev, vol, &d);
   ASSERT_NE(slices, nullptr) << log->Text();
   viewList.push_back(slices);
   // 4 * 4 * 8 = 128 threads. Each records two words, the loaded value and the atomic's result,
   // and three more words hold the size of the view: 259 in all.
   const uint32_t threads = w * h * depth;
   VKRSurface *rec = Buffer(97, (2 * threads + 3) * 4, VKR_BIND_UA | VKR_BIND_SR);
   VKRSurface_Zero(rec);
   VKRView *record = DefineView(viewList, rec, SHIM3D_VIEW_UA, SVGA3D_R32_UINT, 0, 0,
                                2 * threads + 3, 0);
   ASSERT_NE(record, nullptr);

   ASSERT_NO_FATAL_FAILURE(DefineShader(12, nvltest::kVolumeViewWritesProgram));
   Shim3DState *st = ctx[0].state.get();
   // Compute is the last stage in the state's shader array. The views go into the compute slots,
   // which are separate from those of the pixel stage.
   st->shaders[SHIM3D_NUM_STAGES - 1].id = 12;
   st->computeUAViews[0] = slices;
   st->computeUAViews[1] = record;
   Shim3D_SetAllDirty(&ctx[0].dirty);
   VKR_Dispatch(0, st, &ctx[0].dirty, 1, 1, 1);
   VKRCommandEncoder_Finish(enc, 0);
   ASSERT_EQ(gDispatches, 1u) << log->Text();

   access(RENDEROPS_MAP_READ, [&](uint32_t *t, uint32_t x, uint32_t y, uint32_t z) {
      // Here z is a slice of the volume. Slices 2 and 3 hold their old value plus 1 plus 0x100000,
      // so texel (0, 0) of slice 2 goes from 0xA020 to 0x10A021. Any other slice that changed
      // would mean the view did not confine the shader.
      bool viewed = z >= first && z < first + count;
      EXPECT_EQ(*t, viewed ? texelOf(x, y, z) + 1 + 0x100000 : texelOf(x, y, z))
         << "texel " << x << "," << y << " of slice " << z;
   });
   std::vector<uint32_t> got = ReadBuffer(rec, 2 * threads + 3);
   EXPECT_EQ(got[2 * threads], w);
   EXPECT_EQ(got[2 * threads + 1], h);
   EXPECT_EQ(got[2 * threads + 2], count) << "RESINFO of the view";
   // Here z is a coordinate in the view, so first is added to find the slice. Thread (0, 0, 0)
   // loads 0xA020 from slice 2, and its atomic returns 0xA021: the value before the addition but
   // after the thread's own store. From z = 2 on, both words must be 0, although slices 4 to 7
   // exist in the volume.
   for (uint32_t z = 0; z < depth; z++) {
      for (uint32_t y = 0; y < h; y++) {
         for (uint32_t x = 0; x < w; x++) {
            uint32_t i = z * 16 + y * 4 + x;
            bool inside = z < count;
            EXPECT_EQ(got[2 * i], inside ? texelOf(x, y, z + first) : 0u)
               << "load at " << x << "," << y << "," << z << " of the view";
            EXPECT_EQ(got[2 * i + 1], inside ? texelOf(x, y, z + first) + 1 : 0u)
               << "atomic at " << x << "," << y << "," << z << " of the view";
         }
      }
   }
   // The state outlives the test body, while the views are destroyed at tear-down, so the pointers
   // are taken out.
   st->computeUAViews[0] = st->computeUAViews[1] = nullptr;
   st->shaders[SHIM3D_NUM_STAGES - 1].id = -1;
}

/* The uint fill of 65 texels of a UA view: two groups, exactly those texels, one program. */
TEST_F(VkDrawTest, UintFillWritesItsTexelsAndGoesWithTheLastView)
{
   VKRSurface *buf = Buffer(95, 80 * 4, VKR_BIND_UA | VKR_BIND_SR);
   VKRSurface_Zero(buf);
   // The view starts at texel 4 of the buffer, so a fill that forgot the view's own offset would
   // begin at texel 2 instead of 6. The record is passed straight to VKR_DefineViewRecord and is
   // not put into viewList, because the test destroys the view itself.
   Shim3DViewDesc d = {};
   d.kind = SHIM3D_VIEW_UA;
   d.format = SVGA3D_R32_UINT;
   d.words[1] = 1;
   d.words[3] = 1;
   d.words[4] = 4;
   d.words[5] = 70;
   d.last = UINT32_MAX;
   VKRView *uav = VKR_DefineViewRecord(dev, buf, &d);
   ASSERT_NE(uav, nullptr) << log->Text();
   static uint32_t groups;
   groups = 0;
   realDispatch = dispatchSwap->Old();
   // This swap lies on top of the fixture's. It forwards straight to the real entry point, so
   // these dispatches are added up as groups here and do not show in gDispatches.
   nvltest::VkSwap<PFN_vkCmdDispatch> count(VK.CmdDispatch,
                                            [](VkCommandBuffer c, uint32_t x, uint32_t y,
                                               uint32_t z) {
                                               groups += x * y * z;
                                               realDispatch(c, x, y, z);
                                            });
   // The value to write, then the first element, 2, and the number of elements, 65. Two groups
   // have more threads than there are elements, so the shader has to stop at the count, and the
   // texels after the last one show whether it does.
   VKRMetaFillParams params = { { 0x1234u, 0, 0, 0 }, 2, 65 };
   VKRCommandEncoder_BeginUintMetaFill(enc, uav, VK_FORMAT_R32_UINT, &params);
   EXPECT_EQ(groups, 2u);
   // The number of views that use the shared fill program. A second fill through the same view
   // must not count again, or destroying the view once would leave the count at 1 and the program
   // would stay.
   EXPECT_EQ(enc->metaFillUsers, 1u);
   VKRCommandEncoder_BeginUintMetaFill(enc, uav, VK_FORMAT_R32_UINT, &params);
   EXPECT_EQ(enc->metaFillUsers, 1u) << "the view's texel view is made once";
   std::vector<uint32_t> texels = ReadBuffer(buf, 80);
   for (uint32_t i = 0; i < 80; i++) {
      /* View element 0 is texel 4 of the buffer; the fill starts at its element 2. */
      bool inside = i >= 6 && i < 6 + 65;
      EXPECT_EQ(texels[i], inside ? 0x1234u : 0u) << "texel " << i;
   }
   // The read-back above has already finished the GPU's work, so the view can be destroyed at
   // once. It was the last user, and the fill pipeline has to go with it.
   VKRView_Destroy(dev, uav);
   EXPECT_EQ(enc->metaFillUsers, 0u);
   EXPECT_EQ(enc->metaFill.pipeline, VK_NULL_HANDLE);
}

/*
 * Draws that run the descriptor pool dry: the pool is made to hold three
 * sets (allocations past them fail until the pool is reset, as a full
 * pool does), and each of six draws needs a new pixel-shader set for its
 * constant buffer, the vertex shader's too after a reset. Each draw paints one band of rows in its own colour
 * through the scissor: a set reset while its draw was still pending
 * would paint a later draw's colour.
 */
TEST_F(VkApplyStateTest, ExhaustedDescriptorPoolResetsAndDrawsOn)
{
   static uint32_t held, resets;
   held = resets = 0;
   static PFN_vkAllocateDescriptorSets realAllocate;
   static PFN_vkResetDescriptorPool realReset;
   // The real functions are taken from the table before the swaps, since afterwards the table
   // holds the replacements and a forwarded call would come back to itself.
   realAllocate = VK.AllocateDescriptorSets;
   realReset = VK.ResetDescriptorPool;
   nvltest::VkSwap<PFN_vkAllocateDescriptorSets> allocateSwap(
      VK.AllocateDescriptorSets,
      [](VkDevice d, const VkDescriptorSetAllocateInfo *info, VkDescriptorSet *sets) {
         // The request that would pass three sets is refused without asking the driver, with the
         // error a full pool gives. A refused request adds nothing to the count, so the same
         // request succeeds once the pool has been reset.
         if (held + info->descriptorSetCount > 3) {
            return VK_ERROR_OUT_OF_POOL_MEMORY;
         }
         held += info->descriptorSetCount;
         return realAllocate(d, info, sets);
      });
   nvltest::VkSwap<PFN_vkResetDescriptorPool> resetSwap(
      VK.ResetDescriptorPool, [](VkDevice d, VkDescriptorPool pool, VkDescriptorPoolResetFlags f) {
         held = 0;
         resets++;
         return realReset(d, pool, f);
      });

   VKRSurface *rt;
   VKRView *view = ColourTarget(80, &rt);
   ASSERT_NE(view, nullptr);
   // A single triangle that reaches to 3 on both axes covers the whole target, so the scissor
   // alone decides which rows a draw paints.
   const float vertices[3][4] = { { -1, -1, 0.5f, 1 }, { 3, -1, 0.5f, 1 }, { -1, 3, 0.5f, 1 } };
   WriteBuffer(Buffer(81, sizeof vertices, VKR_BIND_VB), vertices, sizeof vertices);
   /* Band i's colour at offset 256 i: (51 i, 255 - 51 i, 255, 255) / 255. */
   float constants[6][64] = {};
   for (uint32_t i = 0; i < 6; i++) {
      constants[i][0] = 51.0f * i / 255;
      constants[i][1] = (255.0f - 51.0f * i) / 255;
      constants[i][2] = constants[i][3] = 1.0f;
   }
   VKRSurface *cb = Buffer(82, sizeof constants, VKR_BIND_CB);
   WriteBuffer(cb, constants, sizeof constants);

   ASSERT_NO_FATAL_FAILURE(DefineShader(20, "VERT\nDCL IN[0], POSITION\nDCL OUT[0], POSITION\n"
                                            "0: MOV OUT[0], IN[0]\n1: RET\n"));
   ASSERT_NO_FATAL_FAILURE(DefineShader(21, "FRAG\nDCL OUT[0], COLOR\nDCL CB[0][0]\n"
                                            "0: MOV OUT[0], CB[0][0]\n1: RET\n"));
   static Shim3DElementLayout layout = {};
   SetPositionLayout(&layout);
   Shim3DState *st = ctx[0].state.get();
   st->shaders[0].id = 20;
   st->shaders[1].id = 21;
   st->elementLayout = &layout;
   st->vertexBuffers[0] = { 81, 16, 0, 0 };
   st->renderTargets[0] = view;
   st->topology = 1;
   SetSlotSolidFill(st);
   st->rs.scissorTestEnable = 1;

   const uint32_t black[4] = {};
   VKRCommandEncoder_SetRenderTargets(enc, 1, &view, nullptr);
   VKRCommandEncoder_Clear(enc, VKR_CLEAR_COLOR, black, 0, 0, nullptr, 0);
   // Band i covers rows 8i to 8i + 7 and reads 16 bytes at 256 i. The new offset makes each draw
   // need a new pixel-shader set. With one vertex set and two pixel sets to a filling, draws 0 and
   // 1 use up the first, 2 and 3 the second, and 4 and 5 the third, which makes two resets.
   for (uint32_t i = 0; i < 6; i++) {
      st->scissors[0] = { 0, (int32_t)(8 * i), 64, (int32_t)(8 * i + 8) };
      st->constantBuffers[1][0] = { 82, 256 * i, 16 };
      Shim3D_SetAllDirty(&ctx[0].dirty);
      VKR_Draw(0, st, &ctx[0].dirty, 3, 0);
   }
   VKRCommandEncoder_EndRenderPass(enc);
   VKRCommandEncoder_Finish(enc, 0);

   // All six draws must be recorded: a draw that meets a full pool has to wait, reset and go on,
   // not be dropped.
   EXPECT_EQ(gDraws, 6u);
   EXPECT_GE(resets, 2u) << "the pool fills more than once";
   EXPECT_NE(log->Text().find("Vulkan Renderer: Synchronizing to reset descriptor pool\n"),
             std::string::npos)
      << log->Text();
   ASSERT_NO_FATAL_FAILURE(ExpectPixels(
      rt, { 80, 0, 0 }, 64,
      [](uint32_t, uint32_t y) {
         // Red is the low byte. Band 1 is 51 in red and 204 in green with blue and alpha full,
         // 0xFFFFCC33. Rows 48 to 63 lie below the last band and keep the clear value of 0.
         uint32_t i = y / 8;
         return i < 6 ? 51 * i | (255 - 51 * i) << 8 | 0xFFFF0000u : 0u;
      },
      "six bands over two pool resets"));
   st->constantBuffers[1][0] = { -1, 0, 0 };
}

/*
 * A point list drawn with no pixel shader but the depth test on is
 * rasterized, so the vertex stage must give each point its size although
 * the guest's shader writes none (the layer checks it). The three points
 * write depth 0.25 into a target cleared to 1; a red triangle over the
 * whole target at depth 0.5 then leaves exactly their pixels.
 */
TEST_F(VkApplyStateTest, PointsWithoutPixelShaderStillRasterizeDepth)
{
   VKRSurface *rt;
   VKRView *view = ColourTarget(90, &rt);
   ASSERT_NE(view, nullptr);
   // The depth target has no helper, so it is made and registered here, with the size of the
   // colour target since the two are bound together.
   VKRSurface *depth = VKRSurface_Create(dev, 91, SVGA3D_D32_FLOAT, 2, VKR_HINT_DEFAULT,
                                         VKR_BIND_DS, 0, 1, 1, 0, 64, 64, 1, 1, 0, 0);
   ASSERT_NE(depth, nullptr) << log->Text();
   vkrGlobals.surfaces[91] = depth;
   sids.push_back(91);
   VKRView *dsView = DefineView(viewList, depth, SHIM3D_VIEW_DS, SVGA3D_D32_FLOAT, 2, 0, 1, 0);
   ASSERT_NE(dsView, nullptr);

   /* Points at the centres of pixels (5, 7), (30, 40) and (60, 2); then the triangle. */
   auto at = [](float px, float py, float z) {
      // Turns pixel coordinates of the 64 x 64 target into clip space, with y pointing up. Pixel
      // centre 5.5 becomes 5.5 / 32 - 1 = -0.828125. The values are exact in a float, so the
      // points sit on the pixel centres and cover one pixel each at size 1.
      return std::array<float, 4>{ px / 32 - 1, 1 - py / 32, z, 1 };
   };
   const std::array<float, 4> vertices[6] = { at(5.5f, 7.5f, 0.25f),  at(30.5f, 40.5f, 0.25f),
                                              at(60.5f, 2.5f, 0.25f), { -1, -1, 0.5f, 1 },
                                              { 3, -1, 0.5f, 1 },     { -1, 3, 0.5f, 1 } };
   WriteBuffer(Buffer(92, sizeof vertices, VKR_BIND_VB), vertices, sizeof vertices);
   ASSERT_NO_FATAL_FAILURE(DefineRedTriangleShaders(30));
   static Shim3DElementLayout layout = {};
   SetPositionLayout(&layout);
   Shim3DState *st = ctx[0].state.get();
   st->shaders[0].id = 30;
   st->shaders[1].id = -1;
   st->elementLayout = &layout;
   st->vertexBuffers[0] = { 92, 16, 0, 0 };
   st->renderTargets[0] = view;
   st->depthStencil = dsView;
   st->topology = 2;   /* point list */
   SetSlotSolidFill(st);
   st->rs.cullMode = 1;
   st->rs.zEnable = 1;
   st->rs.zWriteEnable = 1;
   st->rs.zFunc = 2;   /* less */

   // Depth is cleared to 1, so the points at 0.25 pass the less test and are written. The triangle
   // at 0.5 then passes against 1 but fails against 0.25.
   const uint32_t black[4] = {};
   VKRCommandEncoder_SetRenderTargets(enc, 1, &view, dsView);
   VKRCommandEncoder_Clear(enc, VKR_CLEAR_COLOR | VKR_CLEAR_DEPTH, black, 0, 0, nullptr, 1.0f);
   Shim3D_SetAllDirty(&ctx[0].dirty);
   VKR_Draw(0, st, &ctx[0].dirty, 3, 0);
   EXPECT_EQ(dev->discard, 0) << "the depth test keeps the rasterizer on";
   EXPECT_EQ(enc->pointMode, 1) << "points rasterized from a shader without a size";
   // The second draw brings the pixel shader in and takes vertices 3 to 5 as a triangle. The point
   // mode has to go back to 0 with the topology, or the vertex stage would be built for points
   // again.
   st->shaders[1].id = 31;
   st->topology = 1;
   Shim3D_SetAllDirty(&ctx[0].dirty);
   VKR_Draw(0, st, &ctx[0].dirty, 3, 3);
   EXPECT_EQ(enc->pointMode, 0);
   VKRCommandEncoder_EndRenderPass(enc);
   VKRCommandEncoder_Finish(enc, 0);
   ASSERT_NO_FATAL_FAILURE(ExpectPixels(
      rt, { 90, 0, 0 }, 64,
      [](uint32_t x, uint32_t y) {
         bool point = (x == 5 && y == 7) || (x == 30 && y == 40) || (x == 60 && y == 2);
         // Points drawn without a pixel shader leave no colour, so their pixels still hold the
         // clear value of 0 and show up as holes in the red.
         return point ? 0u : 0xFF0000FFu;
      },
      "the points' depth holds the triangle off"));
   // The views are destroyed at tear-down and the state still exists then, so it gives up its
   // pointers here.
   st->depthStencil = nullptr;
   st->renderTargets[0] = nullptr;
}

/*
 * A point list streamed out, once drawn as well (stream 0 rasterized, a
 * pixel shader bound) and once with the rasterizer discarding it (no
 * pixel shader, no tests). The vertex stage gives each point its size in
 * both: Vulkan asks it of point primitives even when none reach the
 * rasterizer (the layer checks it). The three positions come back from
 * the buffer each time, and the drawn row's three pixels are red.
 */
TEST_F(VkApplyStateTest, StreamedPointListsWriteTheirPointSize)
{
   VKRSurface *rt;
   VKRView *view = ColourTarget(100, &rt);
   ASSERT_NE(view, nullptr);
   // The centres of pixels (5, 7), (30, 40) and (60, 2), written out as clip coordinates. The same
   // bytes are used twice: as the positions to draw and as the expected contents of the
   // stream-output buffer.
   const float vertices[3][4] = { { 5.5f / 32 - 1, 1 - 7.5f / 32, 0.5f, 1 },
                                  { 30.5f / 32 - 1, 1 - 40.5f / 32, 0.5f, 1 },
                                  { 60.5f / 32 - 1, 1 - 2.5f / 32, 0.5f, 1 } };
   WriteBuffer(Buffer(101, sizeof vertices, VKR_BIND_VB), vertices, sizeof vertices);
   VKRSurface *so = Target(102, 256);
   ASSERT_NO_FATAL_FAILURE(DefineRedTriangleShaders(40));
   void *decl = nullptr;
   ASSERT_NO_FATAL_FAILURE(StreamPositions(40, 101, 102, 2 /* point list */, &decl));
   Shim3DState *st = ctx[0].state.get();

   struct {
      const char *name;
      bool drawn;
   } const rows[] = {
      { "streamed and drawn", true },
      { "streamed with the rasterizer discarding", false },
   };
   for (const auto &r : rows) {
      // Buffer contents and offset are both put back before each row. Without the clear the second
      // row could pass on the first row's bytes, and without the offset it would append at byte 48
      // and leave the start of the buffer empty.
      VKRSurface_Zero(so);
      so->soOffset = 0;
      const uint32_t black[4] = {};
      VKRCommandEncoder_SetRenderTargets(enc, 1, &view, nullptr);
      VKRCommandEncoder_Clear(enc, VKR_CLEAR_COLOR, black, 0, 0, nullptr, 0);
      // Removing the pixel shader and the target turns the rasterizer off, as no depth or stencil
      // test is on. Stream output has to work all the same, because it captures vertices ahead of
      // rasterization.
      st->shaders[1].id = r.drawn ? 41 : -1;
      st->renderTargets[0] = r.drawn ? view : nullptr;
      Shim3D_SetAllDirty(&ctx[0].dirty);
      VKR_Draw(0, st, &ctx[0].dirty, 3, 0);
      EXPECT_EQ(dev->discard, r.drawn ? 0 : 1) << r.name;
      EXPECT_EQ(enc->pointMode, 1) << r.name;
      VKRCommandEncoder_EndRenderPass(enc);
      // Twelve words are the three captured positions of 16 bytes. The read-back also finishes the
      // command buffer, so the target's pixels can be compared after it.
      std::vector<uint32_t> got = ReadBuffer(so, 12);
      EXPECT_EQ(memcmp(got.data(), vertices, sizeof vertices), 0) << r.name << "\n"
                                                                  << log->Text();
      ASSERT_NO_FATAL_FAILURE(ExpectPixels(
         rt, { 100, 0, 0 }, 64,
         [&r](uint32_t x, uint32_t y) {
            bool point = (x == 5 && y == 7) || (x == 30 && y == 40) || (x == 60 && y == 2);
            return point && r.drawn ? 0xFF0000FFu : 0u;
         },
         r.name));
   }

   // The context lets go of the declaration, the buffer and the view before the declaration is
   // destroyed. This one was made through the backend slot, so the fixture does not release it and
   // the test has to, after Finish has completed the draws that used it.
   st->streamOut = nullptr;
   st->soTargets[0] = -1;
   st->renderTargets[0] = nullptr;
   Shim3D_SetAllDirty(&ctx[0].dirty);
   VKR_Draw(0, st, &ctx[0].dirty, 0, 0);
   VKRCommandEncoder_Finish(enc, 0);
   vkrBackendOps.DestroyStreamOutput(decl, 0);
}

}  // namespace
