/*
 * The Vulkan renderer through its RenderOps table on lavapipe: start and
 * stop (twice), the capability values, features, contexts and fences,
 * the allocation callbacks, and a start against a broken loader in a
 * child process.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "qelMemMgr.h"
#include "shimInt.h"
#include "renderOps.h"
#include "svga3dSurface.h"
#include "testSupport.h"
#include "vkrCopy.h"
#include "vkrLavapipe.h"
#include "vkrRenderOps.h"
#include "vkrRenderOpsFixture.h"
#include "vkrSampler.h"
#include "vkrStage.h"
#include "vkrStreamOut.h"
#include "vkrSurface.h"

namespace {

using nvltest::VkSwap;

// Adds Start and Stop on top of the fixture. Both keep `started` in step with the renderer, which
// lets a test end early on a failed assertion: tear-down sees the flag and stops what still runs.
class VkRendererTest : public nvltest::VkRenderOpsTest {
protected:
   void Start()
   {
      // Cleared first, so that in a test that starts twice the second round cannot pass on values
      // left by the first.
      caps = {};
      // The flag is set before the assertion, so a failed start leaves it false and tear-down does
      // not stop a renderer that never ran.
      started = renderOpsState.installed.StartRenderer(&caps);
      ASSERT_TRUE(started) << log->Text();
   }

   void Stop()
   {
      // Clearing the flag after the call keeps tear-down from stopping the renderer a second time.
      renderOpsState.installed.StopRenderer();
      started = false;
   }

   RenderOpsCaps caps = {};
};

// Where a value follows the device, the test compares it with the limits and extensions of the
// device just started. The plain numbers hold for lavapipe and the configuration the fixture sets.
TEST_F(VkRendererTest, StartsAndStopsTwiceWithTheDevicesCaps)
{
   for (int round = 0; round < 2; round++) {
      log->Clear();
      Start();
      // Read again in each round, because stopping sets this global back to null.
      VKRDevice *dev = vkrGlobals.device;
      ASSERT_NE(dev, nullptr);
      ASSERT_NE(dev->encoder, nullptr);
      // No callbacks are passed to the driver here; VkAllocatorKey below covers the key that turns
      // them on.
      EXPECT_EQ(VK.allocator, nullptr);
      EXPECT_EQ(vkrGlobals.lastContextId, -1);
      const VkPhysicalDeviceLimits &l = dev->props.limits;
      EXPECT_EQ(caps.has3D, 1);
      EXPECT_EQ(caps.maxPointSize, l.pointSizeRange[1]);
      EXPECT_EQ(caps.maxTextureSize, l.maxImageDimension2D);
      EXPECT_EQ(caps.maxVolumeExtent, l.maxImageDimension3D);
      EXPECT_EQ(caps.maxAnisotropy, (uint32_t)l.maxSamplerAnisotropy);
      EXPECT_EQ(caps.capByte1, dev->extensions.EXT_line_rasterization);
      EXPECT_EQ(caps.capByte2, dev->extensions.EXT_provoking_vertex);
      // The device limit is capped at 15: a device with 16 uniform buffers per stage gives 15, one
      // with 12 gives 12.
      EXPECT_EQ(caps.capLimit, std::min(l.maxPerStageDescriptorUniformBuffers, 15u));
      EXPECT_EQ(caps.capByte3, 1);
      EXPECT_EQ(caps.capByte4, 1) << "SM5";
      EXPECT_EQ(caps.capByte5, 0) << "lavapipe has no 2x";
      EXPECT_EQ(caps.capByte6, 1);
      EXPECT_EQ(caps.capByte7, 1);
      EXPECT_EQ(caps.capByte8, 1);
      EXPECT_EQ(caps.capByte9, 1);
      EXPECT_EQ(caps.maxSampleCount, 4u);
      EXPECT_EQ(caps.capByte10, 1);

      Shim3DCaps shim = {};
      VKR_GetCaps(&shim);
      // Walks 13 consecutive byte flags starting at hasAlphaTest, so the loop depends on the order
      // of the fields in Shim3DCaps. A flag inserted among them shifts the expected indices.
      const uint8_t *flags = &shim.hasAlphaTest;
      for (int i = 0; i <= 12; i++) {
         EXPECT_EQ(flags[i], (i == 1 || i == 2 || i == 4 || i == 8) ? 1 : 0) << "flag " << i;
      }
      EXPECT_EQ(shim.maxAliasedLineWidth, l.lineWidthRange[1]);
      EXPECT_EQ(shim.maxSmoothLineWidth,
                dev->extensions.EXT_line_rasterization ? l.lineWidthRange[1] : 0.0f);

      /* Shim3D runs on this backend: its protected copy, the caps it asked for, its context. */
      ASSERT_NE(Shim3D_Backend(), nullptr);
      EXPECT_NE(Shim3D_Backend(), &vkrBackendOps);
      EXPECT_EQ(memcmp(Shim3D_Backend(), &vkrBackendOps, sizeof vkrBackendOps), 0);
      EXPECT_EQ(memcmp(Shim3D_Caps(), &shim, sizeof shim), 0);
      // The id is unsigned, so a -1 would turn into 0xFFFFFFFF and fail the range check before it
      // could index the context array.
      uint32_t cid = Shim3D_DefaultContextId();
      ASSERT_LT(cid, (uint32_t)VKR_MAX_CONTEXTS);
      ASSERT_NE(vkrGlobals.contexts[cid], nullptr);
      EXPECT_EQ(vkrGlobals.contexts[cid]->internalFlag, 1u);
      EXPECT_TRUE(log->Has("Started Shim3D\n")) << log->Text();

      Stop();
      EXPECT_EQ(Shim3D_Backend(), nullptr);
      EXPECT_TRUE(log->Has("Stopped Shim3D\n"));
      EXPECT_EQ(vkrGlobals.device, nullptr);
      EXPECT_EQ(vkrLibrary, nullptr);
      // The log was cleared at the top of the round, so these lines come from this round's stop
      // and a leak in either round shows up.
      EXPECT_TRUE(log->Has("Vulkan Renderer: GPU memory in use at exit: 0\n")) << log->Text();
      EXPECT_TRUE(log->Has("Vulkan Renderer: GPU allocations at exit: 0\n"));
   }
}

class VkRendererStreamsTest : public VkRendererTest {
protected:
   // Set in the constructor because SetUp reads the flag, and SetUp runs before the test body.
   VkRendererStreamsTest() { powerRenderOps = true; }
};

TEST_F(VkRendererStreamsTest, ShimsStreamBuffersLiveBetweenStartAndStop)
{
   qelGlobals.config.qel_shim_enableVideoBlitter = true;   /* its default */
   for (int round = 0; round < 2; round++) {
      log->Clear();
      Start();
      /* Defined through backend slot 34 while Shim3D starts. */
      std::vector<std::pair<uint32_t, uint16_t>> buffers;
      // The table is indexed by surface id; null entries are ids without a surface.
      for (VKRSurface *s : vkrGlobals.surfaces) {
         if (s != nullptr) {
            EXPECT_NE(s->buffer, (VkBuffer)VK_NULL_HANDLE);
            buffers.push_back({ s->size[0], s->bindFlags });
         }
      }
      // Sorting makes the comparison independent of which ids the buffers received. Pairs order by
      // size first, so 0x18000 comes before 0x20000. Since whole vectors are compared, an extra
      // surface fails the test as well.
      std::sort(buffers.begin(), buffers.end());
      EXPECT_EQ(buffers, (std::vector<std::pair<uint32_t, uint16_t>>{
                            { 0x18000, VKR_BIND_VB }, { 0x20000, VKR_BIND_CB } }));
      // The test destroys none of these surfaces itself, so the zero in the log shows that
      // stopping releases them.
      Stop();
      EXPECT_TRUE(log->Has("Vulkan Renderer: GPU memory in use at exit: 0\n")) << log->Text();
   }
}

/* Shim3D's stream-output definitions reach the renderer's records through slots 41 and 42. */
TEST_F(VkRendererTest, StreamOutputDeclarationsBecomeRecords)
{
   Start();
   const Shim3DStreamOutputEntry entries[] = {
      {0, 1, 0x3, {}, 0},   /* xy of register 1 ... */
      {0, 1, 0xC, {}, 0},   /* ... then zw: one entry of 16 bytes */
      {2, 4, 0x1, {}, 1},
   };
   // The first field counts the entries. The first two share slot 0 and register 1 and have
   // adjoining masks, so they merge: two components of 4 bytes and two more make the 16 bytes of
   // strides[0]. The third writes one component to slot 2, a stride of 4. Slots 0 and 2 in use
   // give the slot mask 0x5.
   Shim3DStreamOutputArgs args = {3, 0, 0, {0, 0, 0, 0}, entries};
   int32_t id = Shim3D_DefineStreamOutput(&args);
   ASSERT_GE(id, 0);
   // The same declaration is defined a second time directly on the backend, which returns the
   // record itself where Shim3D returns only an id. The two definitions are independent, and each
   // is destroyed through the side that made it.
   auto *so = static_cast<VKRStreamOutput *>(vkrBackendOps.DefineStreamOutput(&args));
   ASSERT_NE(so, nullptr);
   EXPECT_EQ(so->entryCount, 2u);
   EXPECT_EQ(so->slotMask, 0x5u);
   EXPECT_EQ(so->strides[0], 16u);
   EXPECT_EQ(so->strides[2], 4u);
   EXPECT_EQ(vkrBackendOps.DestroyStreamOutput(so, 0), 0);
   EXPECT_EQ(Shim3D_DestroyStreamOutput((uint32_t)id, 0), 0);
   EXPECT_EQ(Shim3D_DestroyStreamOutput((uint32_t)id, 0), -1) << "the id is free again";
   // A count of 2 with no entries to read must be refused with null.
   Shim3DStreamOutputArgs none = {2, 0, 0, {0, 0, 0, 0}, nullptr};
   EXPECT_EQ(vkrBackendOps.DefineStreamOutput(&none), nullptr);
}

// Ids 0 to 11 are valid, and the table below gives the expected answer for each.
TEST_F(VkRendererTest, FeaturesFollowTheTableAndTheChangeMapKey)
{
   Start();
   const bool present[12] = { true, true, false, false, false, true,
                              true, false, true, true, false, false };
   for (uint32_t f = 0; f < 12; f++) {
      EXPECT_EQ(renderOpsState.installed.HasFeature(f), present[f]) << f;
   }
   // Changed while the renderer runs: feature 5 was present in the loop above and is gone at the
   // next query, so the key is consulted on each call and not latched at start.
   qelGlobals.config.qel_vk_cpuChangeMap = true;
   EXPECT_FALSE(renderOpsState.installed.HasFeature(5));
   // 12 is the first id past the table. The death test runs the call in a child process, so this
   // one carries on, and the pattern leaves the source position open so that edits to the renderer
   // do not break it.
   EXPECT_DEATH(renderOpsState.installed.HasFeature(12),
                "^NOT_REACHED qel/renderers/vulkan/vkrRenderOps:[0-9]+\n$");
}

TEST_F(VkRendererTest, ContextIdsGrowTo512ThenRefuse)
{
   Start();
   // The id pool starts small and grows on demand; the size is checked again once the contexts are
   // used up.
   EXPECT_EQ(vkrGlobals.contextIds.size, 16u);
   /* Shim3D's default context took the first id at start. */
   ASSERT_EQ(Shim3D_DefaultContextId(), 0u);
   ASSERT_NE(vkrGlobals.contexts[0], nullptr);
   // Id 0 is taken, so the loop starts at 1 and expects ids in ascending order without gaps.
   // Alternating the flag shows that each context keeps its own value and not its neighbour's.
   for (int32_t i = 1; i < VKR_MAX_CONTEXTS; i++) {
      ASSERT_EQ(VKR_CreateContext(i & 1), i);
      ASSERT_NE(vkrGlobals.contexts[i], nullptr);
      EXPECT_EQ(vkrGlobals.contexts[i]->internalFlag, (uint32_t)(i & 1));
   }
   EXPECT_EQ(vkrGlobals.contextIds.size, 512u);
   EXPECT_EQ(VKR_CreateContext(0), -1) << "refused instead of the pool's fatal end";

   // Destroying a context resets this mark only if it names that very context: 3 leaves the 7 in
   // place, 7 turns it into -1. Otherwise a later context given the id 7 could be mistaken for the
   // one last used.
   vkrGlobals.lastContextId = 7;
   VKR_DestroyContext(3);
   EXPECT_EQ(vkrGlobals.lastContextId, 7);
   VKR_DestroyContext(7);
   EXPECT_EQ(vkrGlobals.lastContextId, -1);
   EXPECT_EQ(vkrGlobals.contexts[7], nullptr);
   // Two ids are free by now, and the test does not fix which of them is handed out first.
   int32_t again = VKR_CreateContext(0);
   EXPECT_TRUE(again == 3 || again == 7) << again;
   /* The rest are freed by stop. */
}

/*
 * The RenderOps slots Shim3D's handlers serve hold them, those the
 * renderer serves itself hold its own, and the backend table holds the
 * Vulkan functions where they exist and nothing where they do not yet.
 */
TEST(VkRendererTables, ShimSlotsHoldShimHandlersAndTheBackendItsOwn)
{
   // Starting from zeroes, the slots that are non-null after the fill are exactly those Shim3D
   // serves.
   RenderOps shim;
   memset(&shim, 0, sizeof shim);
   Shim3D_FillRenderOps(&shim);
   // Both tables are read as arrays of function pointers, one per slot, which lets the loop
   // compare them without naming each member.
   const RenderOpsAnyFn *want = reinterpret_cast<const RenderOpsAnyFn *>(&shim);
   const RenderOpsAnyFn *have = reinterpret_cast<const RenderOpsAnyFn *>(&vkrRenderOps);
   /* Every slot Shim3D fills but mipmap generation, which is the renderer's own. */
   const uint32_t mipmaps = RENDEROPS_SLOT(GenerateMipmaps);
   uint32_t served = 0;
   for (uint32_t s = 0; s < RENDEROPS_NUM_SLOTS; s++) {
      if (want[s] != nullptr && s != mipmaps) {
         served++;
         EXPECT_EQ(have[s], want[s]) << "slot " << s;
      }
   }
   // Pins the number of compared slots, so the loop cannot pass by comparing nothing. A handler
   // added to or removed from Shim3D's fill changes this number.
   EXPECT_EQ(served, 62u);
   EXPECT_NE(want[RENDEROPS_SLOT(DefineRenderSurface)], nullptr);
   EXPECT_NE(want[RENDEROPS_SLOT(DestroyContext)], nullptr);
   EXPECT_NE(want[mipmaps], nullptr);
   EXPECT_NE(have[mipmaps], want[mipmaps]);
   EXPECT_EQ(have[mipmaps], reinterpret_cast<RenderOpsAnyFn>(VKR_GenerateMipmaps));
   EXPECT_EQ(vkrRenderOps.StartRenderer, VKRRenderOps_Start);
   EXPECT_EQ(vkrRenderOps.StopRenderer, VKRRenderOps_Stop);

   EXPECT_EQ(vkrBackendOps.CreateContext, VKR_CreateContext);
   EXPECT_EQ(vkrBackendOps.GetCaps, VKR_GetCaps);
   const void *const *slots = reinterpret_cast<const void *const *>(&vkrBackendOps);
   // Slot 9 is left out, and so is anything above 46.
   const std::vector<int> filled = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 11, 12, 13, 14,
                                    15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
                                    29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42,
                                    43, 44, 45, 46};
   // Checked in both directions: a listed slot that is empty fails, and so does a filled slot that
   // is not listed. Filling another backend slot means adding its number above.
   for (int s = 0; s < SHIM3D_BACKEND_SLOTS; s++) {
      bool on = std::find(filled.begin(), filled.end(), s) != filled.end();
      EXPECT_EQ(slots[s] != nullptr, on) << "backend slot " << s;
   }
}

/* Surfaces defined through the installed table reach the backend and leave through it. */
TEST_F(VkRendererTest, SurfacesGoThroughShimToTheBackend)
{
   Start();
   const RenderOps *ops = &renderOpsState.installed;
   // This fixture leaves the RenderOps layer's surface table off, so the test picks the id itself
   // instead of having one allocated.
   const uint32_t sid = 37;
   /* A 64x32 2D texture: the size word holds the width low and the height high. */
   ops->DefineRenderSurface(sid, VKR_BIND_SR, VKR_HINT_DEFAULT, 2, 0, 0, 2 /* X8R8G8B8 */, 1, 1,
                            0, 0, (uint64_t)32 << 32 | 64, 1, 1, 0);
   VKRSurface *surf = vkrGlobals.surfaces[sid];
   ASSERT_NE(surf, nullptr) << log->Text();
   EXPECT_EQ(vkrGlobals.highestSurfaceId, sid);
   EXPECT_EQ(Shim3D_Backend()->GetSurfaceDimension(sid), 2u);

   /* Redefinition replaces the old surface. */
   ops->DefineRenderSurface(sid, VKR_BIND_SR, VKR_HINT_DEFAULT, 2, 0, 0, 2, 1, 1, 0, 0,
                            (uint64_t)16 << 32 | 16, 1, 1, 0);
   ASSERT_NE(vkrGlobals.surfaces[sid], nullptr);

   ops->DestroyRenderSurface(sid, sid, 0);
   EXPECT_EQ(vkrGlobals.surfaces[sid], nullptr);
   // An id without a surface reports dimension 0.
   EXPECT_EQ(Shim3D_Backend()->GetSurfaceDimension(sid), 0u);
   // Id 90 was never defined, so there is no surface to free and the call must still go through.
   ops->DestroyRenderSurface(90, 90, 0);
   EXPECT_EQ(vkrGlobals.highestSurfaceId, 90u) << "a destroyed id still raises the mark";
}

/* The RenderOps layer's surface table is on: Shim3D checks surface ids against it. */
class VkShimClearTest : public VkRendererTest {
protected:
   VkShimClearTest() { powerRenderOps = true; }
};

/* Clears of views defined through Shim3D reach the surface's pixels. */
TEST_F(VkShimClearTest, ViewClearsThroughShimReachThePixels)
{
   // The order of the clears matters: the whole view first, then a region on top of it, so that
   // reading inside and outside the region tells the two apart.
   Start();
   RenderOps *ops = &renderOpsState.installed;
   uint32_t color = QELRenderOps_DefineSurface(ops, VKR_BIND_SR | VKR_BIND_RT, VKR_HINT_DEFAULT,
                                               2, 0, QELTYPE_3D_INTERNAL, SVGA3D_R8G8B8A8_UNORM,
                                               1, 1, 0, 0, (uint64_t)8 << 32 | 8, 1, 1, 0);
   uint32_t depth = QELRenderOps_DefineSurface(ops, VKR_BIND_DS, VKR_HINT_DEFAULT, 2, 0,
                                               QELTYPE_3D_INTERNAL, SVGA3D_D24_UNORM_S8_UINT, 1,
                                               1, 0, 0, (uint64_t)8 << 32 | 8, 1, 1, 0);
   ASSERT_TRUE(vkrGlobals.surfaces[color] && vkrGlobals.surfaces[depth]) << log->Text();
   int32_t rtv = Shim3D_DefineRenderTargetView(color, SVGA3D_R8G8B8A8_UNORM, 3, 0, 1);
   int32_t dsv = Shim3D_DefineDepthStencilView(depth, SVGA3D_D24_UNORM_S8_UINT, 3, 0, 0, 1, 0);
   int32_t cid = Shim3D_DefineContext(false);
   // The ids are signed and negative on failure, so they are checked here before the casts to
   // unsigned below.
   ASSERT_TRUE(rtv >= 0 && dsv >= 0 && cid >= 0) << log->Text();
   std::unique_ptr<DXPipelineState> dx(new DXPipelineState());
   DXPipelineDirty changed = {};
   // Origin 2,2 and size 3 by 3 cover x and y from 2 to 4. Pixel 4,4 is therefore the last one
   // inside, and 5,4 the first one to its right.
   const SVGA3dBox region = {2, 2, 0, 3, 3, 1};
   // Red 1, green 0, blue 0.5 and alpha 1 become the bytes FF 00 80 FF in memory, which read as a
   // little-endian word give 0xFF8000FF. The region's green gives 0xFF00FF00 in the same way.
   EXPECT_EQ(Shim3D_ClearRenderTargetView((uint32_t)cid, dx.get(), &changed, (uint32_t)rtv, 1.0f,
                                          0.0f, 0.5f, 1.0f), 0);
   EXPECT_EQ(Shim3D_ClearRenderTargetViewRegion((uint32_t)cid, dx.get(), &changed,
                                                (uint32_t)rtv, &region, 0.0f, 1.0f, 0.0f, 1.0f),
             0);
   // Depth 1.0 is 0xFFFFFF in the low 24 bits and the stencil value 0x33 fills the top 8, hence
   // the word 0x33FFFFFF expected below.
   EXPECT_EQ(Shim3D_ClearDepthStencilView((uint32_t)cid, dx.get(), &changed, 0x6, 0x33,
                                          (uint32_t)dsv, 1.0f), 0);

   // Maps a single pixel and returns its four bytes as a word. The start value matches none of the
   // expected colours, so a failed map also fails the caller's comparison.
   auto read = [&](uint32_t sid, uint32_t x, uint32_t y) {
      RenderOpsImageId image = {sid, 0, 0};
      SVGA3dBox box = {x, y, 0, 1, 1, 1};
      RenderOpsMappedImage m;
      uint32_t word = 0xDEADBEEF;
      const void *data = QELRenderOps_MapBox(ops, &image, &box, RENDEROPS_MAP_READ, &m);
      EXPECT_NE(data, nullptr) << log->Text();
      if (data != nullptr) {
         memcpy(&word, data, 4);
      }
      QELRenderOps_EndImageAccess(ops, &m);
      return word;
   };
   EXPECT_EQ(read(color, 0, 0), 0xFF8000FFu) << "the whole view";
   EXPECT_EQ(read(color, 2, 2), 0xFF00FF00u) << "inside the region";
   EXPECT_EQ(read(color, 4, 4), 0xFF00FF00u);
   EXPECT_EQ(read(color, 5, 4), 0xFF8000FFu) << "past the region";
   EXPECT_EQ(read(depth, 7, 7), 0x33FFFFFFu);
   EXPECT_EQ(Shim3D_DestroyRenderTargetView((uint32_t)rtv, 0), 0);
   EXPECT_EQ(Shim3D_DestroyDepthStencilView((uint32_t)dsv, 0), 0);
   EXPECT_EQ(Shim3D_DestroyContext((uint32_t)cid), 0);
   QELRenderOps_DestroySurface(ops, color);
   QELRenderOps_DestroySurface(ops, depth);
}

/* A sampler state reaches the backend's sampler and is destroyed through it, twice over. */
TEST_F(VkRendererTest, SamplerStatesGoThroughShimToTheBackend)
{
   Start();
   const float border[4] = {0, 0, 0, 1};
   // The second round shows that a sampler can be defined again after the first was destroyed.
   for (int round = 0; round < 2; round++) {
      int32_t id = Shim3D_DefineSamplerState(0x15 /* linear everywhere */, 1, 1, 3, 1, 0, 0.0f,
                                             border, 0.0f, 1000.0f);
      ASSERT_GE(id, 0) << log->Text();
      // Shim3D's object table holds the pointer the backend returned, so the entry can be read as
      // the renderer's own sampler type.
      const VKRSampler *s =
         (const VKRSampler *)Shim3D_LookupObject(SHIM3D_TABLE_SAMPLERS, (uint32_t)id);
      ASSERT_NE(s, nullptr) << log->Text();
      EXPECT_NE(s->sampler, (VkSampler)VK_NULL_HANDLE);
      EXPECT_EQ(Shim3D_DestroySamplerState((uint32_t)id, 0), 0);
      EXPECT_EQ(Shim3D_LookupObject(SHIM3D_TABLE_SAMPLERS, (uint32_t)id), nullptr);
   }
}

// Kept at namespace scope because the replacement below is a plain function pointer and has
// nowhere else to keep state.
int submits;
PFN_vkQueueSubmit realSubmit;

VkResult VKAPI_PTR
CountSubmit(VkQueue q, uint32_t n, const VkSubmitInfo *s, VkFence f)
{
   // Counts the calls and passes them on unchanged, so the work still reaches the queue and the
   // fences really complete.
   submits++;
   return realSubmit(q, n, s, f);
}

// A fence is the sequence number of a command buffer. nextSeq is the number the next one will get,
// so nextSeq - 1 names the last one submitted, and a fence is reached once completedSeq has caught
// up with it.
TEST_F(VkRendererTest, FencesAreCommandBufferNumbers)
{
   Start();
   VKRDevice *dev = vkrGlobals.device;
   VKRCommandEncoder *enc = dev->encoder;
   /* The start records the query-pool resets; from here on nothing is recorded. */
   VKRCommandEncoder_Finish(enc, 0);
   submits = 0;
   // Taken before the swap; afterwards the table holds CountSubmit, which would then call itself.
   realSubmit = VK.QueueSubmit;
   VkSwap<PFN_vkQueueSubmit> swap(VK.QueueSubmit, CountSubmit);
   const RenderOps &ops = renderOpsState.installed;

   // With nothing recorded, the fence is simply the number of the last command buffer already
   // finished.
   EXPECT_EQ(ops.CreateFence(), enc->nextSeq - 1);
   EXPECT_EQ(submits, 0) << "nothing recorded, nothing submitted";

   // Coherent memory lets the CPU write and read through the mapping without flushing or
   // invalidating ranges.
   uint32_t flags = VKR_MEM_HOST_COHERENT;
   VkDeviceMemory mem;
   VkBuffer buf;
   uint64_t size;
   ASSERT_EQ(VKRStage_CreateBuffer(dev, 4096,
                                   VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                                      VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                   &flags, &mem, &buf, &size), VK_SUCCESS);
   uint32_t *p;
   ASSERT_EQ(VK.MapMemory(dev->device, mem, 0, VK_WHOLE_SIZE, 0, (void **)&p), VK_SUCCESS);
   // Fills the first 2048 bytes, 512 words, with distinct values. The copy puts them into the
   // second half, so source and destination lie in one buffer without overlapping, and word i must
   // turn up at 512 + i.
   for (uint32_t i = 0; i < 512; i++) {
      p[i] = 0xC0DE0000u + i;
   }
   // Asking for the command buffer and recording into it gives the next CreateFence something to
   // submit.
   VkCommandBuffer cmd = VKRCommandEncoder_GetCommandBuffer(enc)->cmdBuffer;
   VKRUtil_CopyBuffer(cmd, buf, 0, buf, 2048, 2048);
   // Waiting on a fence does not by itself make the copy's writes visible to the host; this
   // barrier does, and the CPU reads them below.
   VKRUtil_BufferBarrier(cmd, buf, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT);

   uint64_t fence = ops.CreateFence();
   // The submission has moved nextSeq on by one, so the same expression now names the buffer that
   // carries the copy.
   EXPECT_EQ(fence, enc->nextSeq - 1);
   EXPECT_EQ(submits, 1);
   ops.WaitFence(fence);
   EXPECT_TRUE(ops.PollFence(fence));
   // The number of completed work has advanced exactly to the fence and not beyond it.
   EXPECT_EQ(enc->completedSeq, fence);
   for (uint32_t i = 0; i < 512; i++) {
      ASSERT_EQ(p[512 + i], 0xC0DE0000u + i) << i;
   }
   // fence + 1 equals nextSeq, the number of a command buffer that has not been submitted.
   EXPECT_FALSE(ops.PollFence(fence + 1)) << "not yet recorded";
   VK.UnmapMemory(dev->device, mem);
   VKRStage_DestroyBuffer(dev, buf, mem, size);
}

/* The allocator handed to buffer creation and destruction. */
std::vector<const VkAllocationCallbacks *> seenAllocators;
PFN_vkCreateBuffer realCreateBuffer;
PFN_vkDestroyBuffer realDestroyBuffer;

VkResult VKAPI_PTR
SeeCreateBuffer(VkDevice d, const VkBufferCreateInfo *i, const VkAllocationCallbacks *a,
                VkBuffer *out)
{
   // Recorded in call order, so a create followed by a destroy leaves two entries.
   seenAllocators.push_back(a);
   return realCreateBuffer(d, i, a, out);
}

void VKAPI_PTR
SeeDestroyBuffer(VkDevice d, VkBuffer b, const VkAllocationCallbacks *a)
{
   seenAllocators.push_back(a);
   realDestroyBuffer(d, b, a);
}

// Takes the parameter through WithParamInterface because the fixture already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class VkAllocatorKey : public VkRendererTest, public ::testing::WithParamInterface<bool> {};

TEST_P(VkAllocatorKey, CreateAndDestroyPassTheConfiguredCallbacks)
{
   bool use = GetParam();
   // Has to be set before Start, which chooses the allocator the later Vulkan calls pass on.
   qelGlobals.config.qel_vk_useVkAllocationCallbacks = use;
   uint64_t driverBefore = QELMemMgr_GetCount(VKR_MEM_DRIVER);
   Start();
   const VkAllocationCallbacks *expected = use ? &vkrAllocationCallbacks : nullptr;
   EXPECT_EQ(VK.allocator, expected);
   // Compared as a truth value, so this also fails if the count rises with the key off. How many
   // allocations the driver makes is left open.
   EXPECT_EQ(QELMemMgr_GetCount(VKR_MEM_DRIVER) > driverBefore, use)
      << "the driver's host memory comes from kind 42 only with the key";

   // The vector outlives a single test, and this one runs once per key value; without the clear,
   // the second run would also see the entries of the first.
   seenAllocators.clear();
   realCreateBuffer = VK.CreateBuffer;
   realDestroyBuffer = VK.DestroyBuffer;
   {
      // The block ends the lifetime of both swaps before Stop runs.
      VkSwap<PFN_vkCreateBuffer> s1(VK.CreateBuffer, SeeCreateBuffer);
      VkSwap<PFN_vkDestroyBuffer> s2(VK.DestroyBuffer, SeeDestroyBuffer);
      uint32_t flags = VKR_MEM_DEVICE_LOCAL;
      VkDeviceMemory mem;
      VkBuffer buf;
      uint64_t size;
      ASSERT_EQ(VKRStage_CreateBuffer(vkrGlobals.device, 256, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                      &flags, &mem, &buf, &size), VK_SUCCESS);
      VKRStage_DestroyBuffer(vkrGlobals.device, buf, mem, size);
   }
   // Vulkan requires callbacks given at creation to be matched by compatible ones at destruction,
   // so both calls must pass the same pointer, or both null.
   EXPECT_EQ(seenAllocators, (std::vector<const VkAllocationCallbacks *>{ expected, expected }));
   Stop();
}

INSTANTIATE_TEST_SUITE_P(Keys, VkAllocatorKey, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                            return info.param ? "WithCallbacks" : "WithoutCallbacks";
                         });

// Calls the callbacks directly, without starting a renderer. The counts are compared relative to a
// baseline, since other allocations of the same kind may exist already.
TEST(VkAllocationCallbacks, ReallocationFreesAllocatesAndKeepsAlignment)
{
   nvltest::StartVkTestBase();
   const VkAllocationCallbacks &cb = vkrAllocationCallbacks;
   EXPECT_EQ(cb.pUserData, nullptr);
   uint64_t before = QELMemMgr_GetCount(VKR_MEM_DRIVER);

   void *p = cb.pfnReallocation(nullptr, nullptr, 64, 256, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   ASSERT_NE(p, nullptr);
   EXPECT_EQ((uintptr_t)p % 256, 0u);
   EXPECT_EQ(QELMemMgr_GetCount(VKR_MEM_DRIVER), before + 1) << "a null block allocates";
   memset(p, 0xAB, 64);

   /* Grown far enough to move; the new block keeps the alignment and the bytes. */
   void *q = cb.pfnReallocation(nullptr, p, 1 << 20, 256, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   ASSERT_NE(q, nullptr);
   EXPECT_EQ((uintptr_t)q % 256, 0u);
   // Only the 64 bytes of the old block carry over; what the grown block holds beyond them is not
   // checked.
   for (int i = 0; i < 64; i++) {
      ASSERT_EQ(static_cast<uint8_t *>(q)[i], 0xAB) << i;
   }
   // Still one block more than at the start: the old one was released when the contents moved.
   EXPECT_EQ(QELMemMgr_GetCount(VKR_MEM_DRIVER), before + 1);

   EXPECT_EQ(cb.pfnReallocation(nullptr, q, 0, 256, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT), nullptr);
   EXPECT_EQ(QELMemMgr_GetCount(VKR_MEM_DRIVER), before) << "size 0 frees";

   // The size is not a multiple of the alignment, which must hold for the address all the same.
   void *r = cb.pfnAllocation(nullptr, 100, 64, VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
   EXPECT_EQ((uintptr_t)r % 64, 0u);
   cb.pfnFree(nullptr, r);
   // Vulkan allows a null pointer to be passed to the free callback, so this must do nothing and
   // leave the count alone.
   cb.pfnFree(nullptr, nullptr);
   EXPECT_EQ(QELMemMgr_GetCount(VKR_MEM_DRIVER), before);
}

// One row of the table: the key and the limits that go in, followed by the capability values that
// must come out.
struct CapsCase {
   const char *name;
   bool sm5;
   VkSampleCountFlags noAttachment;
   VkSampleCountFlags counts;   /* all five sample-count masks */
   uint32_t uniformBuffers;
   uint8_t ms2x, ms4x, fullQuality;
   // Expected maxSampleCount, taken from the noAttachment mask; 0 when the key is off or no count
   // is usable.
   uint32_t forced;
   uint32_t constantBuffers;
};

class VkCapsTable : public ::testing::TestWithParam<CapsCase> {};

TEST_P(VkCapsTable, FollowTheLimitsAndTheSm5Key)
{
   nvltest::StartVkTestBase();
   nvltest::ResetVkConfig();
   const CapsCase &c = GetParam();
   qelGlobals.config.qel_vk_enableSM5 = c.sm5;
   // No driver is involved: the device is all zeroes except for the limits set here. If
   // VKR_FillCaps comes to read another field, that field has to be set here too.
   VKRDevice dev = {};
   VkPhysicalDeviceLimits &l = dev.props.limits;
   l.framebufferNoAttachmentsSampleCounts = c.noAttachment;
   l.sampledImageIntegerSampleCounts = l.sampledImageColorSampleCounts =
      l.sampledImageDepthSampleCounts = l.framebufferColorSampleCounts =
         l.framebufferDepthSampleCounts = c.counts;
   l.maxPerStageDescriptorUniformBuffers = c.uniformBuffers;
   RenderOpsCaps caps;
   // A capability that is left unwritten would show up as 0x5A bytes, which match none of the
   // expected values.
   memset(&caps, 0x5A, sizeof caps);
   VKR_FillCaps(&dev, &caps);
   EXPECT_EQ(caps.capByte4, c.sm5 ? 1 : 0);
   EXPECT_EQ(caps.capByte10, c.sm5 ? 1 : 0);
   EXPECT_EQ(caps.capByte5, c.ms2x);
   EXPECT_EQ(caps.capByte6, c.ms4x);
   EXPECT_EQ(caps.capByte7, c.fullQuality);
   EXPECT_EQ(caps.maxSampleCount, c.forced);
   EXPECT_EQ(caps.capLimit, c.constantBuffers);
   // The configuration is global and outlives the test, so the key is put back for those that
   // follow. The checks above are non-fatal, so this line is reached even when they fail.
   qelGlobals.config.qel_vk_enableSM5 = true;
}

// In the third row the mask 0x25 has bits 0, 2 and 5, for 1, 4 and 32 samples. Bit 5 is passed
// over, so the highest remaining count, 4, is expected. Its other mask, 0x5, has 1 and 4 samples
// but not 2, hence 0 for ms2x and 1 for ms4x, and 12 uniform buffers stay below the cap of 15.
INSTANTIATE_TEST_SUITE_P(
   Synthetic, VkCapsTable,
   ::testing::Values(
      CapsCase{ "AllCountsGive16", true, 0x1F, 0x7F, 16, 1, 1, 1, 16, 15 },
      CapsCase{ "NoSm5NoForcedCount", false, 0x1F, 0x7F, 16, 1, 1, 1, 0, 15 },
      CapsCase{ "HighestBelowBit5", true, 0x25, 0x5, 12, 0, 1, 1, 4, 12 },
      CapsCase{ "SingleSampleOnly", true, 0x0, 0x1, 15, 0, 0, 0, 0, 15 }),
   [](const ::testing::TestParamInfo<CapsCase> &info) { return info.param.name; });

/* The child's side of the broken-loader test. */
TEST(VkRendererChild, StartAgainstTheLoaderFound)
{
   // The variable is set only on the command line built by the test below, so an ordinary run of
   // the suite skips this one.
   if (getenv("NVL_VKR_START_CHILD") == nullptr) {
      GTEST_SKIP() << "runs only as the child of the broken-loader test";
   }
   nvltest::StartVkTestBase();
   nvltest::LogLines *log = nvltest::LogLines::Install();
   ASSERT_TRUE(Preference_InitWithoutUserFiles());
   nvltest::ResetVkConfig();
   RenderOpsCaps caps;
   // Each byte becomes 90 in decimal. has3D is printed below, so the parent can tell from its
   // output whether a failed start wrote to the caps.
   memset(&caps, 0x5A, sizeof caps);
   bool ok = VKRRenderOps_Start(&caps);
   printf("start=%d caps=%d\n%s", ok ? 1 : 0, caps.has3D, log->Text().c_str());
   // _exit does not flush stdio buffers, so without this the output could be lost when it goes to
   // a pipe.
   fflush(stdout);
   // Leaves without running exit handlers or the rest of the test program. The status is 0
   // whatever the result, so the parent has to judge by the text.
   _exit(0);
}

TEST(VkRendererBrokenLoader, StartFailsWithBothMessages)
{
   std::string out;
   // The dynamic linker reads LD_LIBRARY_PATH when a process starts, so the broken loader needs a
   // fresh process. The path names this process by number because /proc/self would be resolved by
   // the shell and lead to the shell's own binary. Standard error is merged in so that messages on
   // either stream are found.
   nvltest::RunShell("LD_LIBRARY_PATH='" + std::string(NVL_VK_STUBS) +
                        "/missing_dep' NVL_VKR_START_CHILD=1 ASAN_OPTIONS=detect_leaks=0 /proc/" +
                        std::to_string(getpid()) +
                        "/exe --gtest_filter=VkRendererChild.StartAgainstTheLoaderFound 2>&1",
                     &out);
   EXPECT_NE(out.find("start=0 caps=90\n"), std::string::npos) << "caps untouched: " << out;
   // Only the fixed start of the message is matched; what follows the colon is left open.
   EXPECT_NE(out.find("Vulkan Renderer: Failed to open libvulkan.so.1 library: "), std::string::npos)
      << out;
   EXPECT_NE(out.find("Failed to initialize Vulkan\n"), std::string::npos) << out;
}

}  // namespace
