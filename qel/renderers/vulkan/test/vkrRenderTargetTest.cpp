/*
 * Render targets, render passes, transitions and clears of the command
 * encoder on lavapipe: framebuffer extents, dropped and shrunk
 * attachments, passes begun once and replaced, bound views destroyed,
 * buffer render targets through their shadow image, and clears read
 * back pixel by pixel. The validation layer watches every test.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "qelMemMgr.h"
#include "svga3dSurface.h"
#include "vkrFormat.h"
#include "vkrLavapipe.h"
#include "vkrRenderOps.h"
#include "vkrRenderPass.h"
#include "vkrStage.h"
#include "vkrSurface.h"
#include "vkrView.h"
#include "viewClearRows.h"

namespace {

using nvltest::VkLavapipeTest;
using nvltest::VkSwap;

/* Calls of the recording commands the tests count, forwarded to the real ones. */
struct Counts {
   // Incremented by the wrappers on entry, so it counts calls recorded through the swapped
   // function pointers, whether or not the buffer is ever submitted.
   int beginPass = 0;
   int clears = 0;
   uint32_t lastRectCount = 0;
   // Renderer memory in use at the moment the clear is recorded. Sampling inside the call is what
   // lets a test see a temporary rectangle array that is already freed by the time the encoder
   // returns.
   uint64_t activeAtClear = 0;
   // The pointers the swaps replace. The wrappers must forward through these: by then the VK table
   // entries point at the wrappers themselves, and calling through the table would recurse without
   // end.
   PFN_vkCmdBeginRenderPass realBegin = nullptr;
   PFN_vkCmdClearAttachments realClear = nullptr;
};
// File-wide because a Vulkan command carries no user pointer through which a wrapper could reach
// its fixture. SetUp resets it, so counts do not leak from one test into the next.
Counts counts;

void VKAPI_PTR
CountBegin(VkCommandBuffer cmd, const VkRenderPassBeginInfo *info, VkSubpassContents contents)
{
   counts.beginPass++;
   counts.realBegin(cmd, info, contents);
}

void VKAPI_PTR
CountClear(VkCommandBuffer cmd, uint32_t n, const VkClearAttachment *a, uint32_t rects,
           const VkClearRect *r)
{
   counts.clears++;
   counts.lastRectCount = rects;
   // Read before forwarding, while the caller still holds the rectangle array it passed in.
   counts.activeAtClear = QELMemMgr_GetActiveBytes(static_cast<QELMemKind>(VKR_MEM_RENDERER));
   counts.realClear(cmd, n, a, rects, r);
}

// Returns the bit pattern of a float, since the encoder's clear takes its colour as four raw
// words: 1.0f becomes 0x3F800000. The memcpy avoids reading a float through an integer pointer.
uint32_t
Word(float f)
{
   uint32_t w;
   memcpy(&w, &f, sizeof w);
   return w;
}

// Base fixture for the encoder tests. It owns the surfaces and views a test makes through its
// helpers, and keeps the begin-pass and clear-attachments commands swapped for the counting
// wrappers while the test runs.
class VkTargetTest : public VkLavapipeTest {
protected:
   void SetUp() override
   {
      VkLavapipeTest::SetUp();
      vkrGlobals.device = dev;
      counts = Counts();
      // Both pointers must be saved before the swaps below are built; afterwards the table holds
      // the wrappers.
      counts.realBegin = VK.CmdBeginRenderPass;
      counts.realClear = VK.CmdClearAttachments;
      beginSwap = new VkSwap<PFN_vkCmdBeginRenderPass>(VK.CmdBeginRenderPass, CountBegin);
      clearSwap = new VkSwap<PFN_vkCmdClearAttachments>(VK.CmdClearAttachments, CountClear);
   }

   // Undoes a test in dependency order: unbind the targets, finish the recorded work, destroy the
   // views, then the surfaces they look at, and put the real commands back before the base fixture
   // shuts down.
   void TearDown() override
   {
      if (enc != nullptr) {
         // Unbinding first means the encoder no longer names a view that the loop below is about
         // to destroy, and the finish lets recorded work complete before its objects go.
         VKRCommandEncoder_SetRenderTargets(enc, 0, nullptr, nullptr);
         VKRCommandEncoder_Finish(enc, 0);
      }
      for (VKRView *v : views) {
         VKRView_Destroy(dev, v);
      }
      for (VKRSurface *s : surfaces) {
         VKRCommandEncoder_DeferSurfaceDestroy(dev, s);
      }
      delete clearSwap;
      delete beginSwap;
      vkrGlobals.device = nullptr;
      VkLavapipeTest::TearDown();
   }

   // Creates a zeroed surface with one mip level and registers it for TearDown. A failure is
   // reported without stopping the test, so callers have to assert on the returned pointer
   // themselves. Tests that expect zero outside a cleared area rely on the zeroing.
   VKRSurface *Surface(uint32_t format, uint16_t bind, uint32_t w, uint32_t h,
                       uint32_t samples = 1, uint32_t layers = 1)
   {
      // Dimension 0 is used for buffers and 2 for two-dimensional images; a buffer's width is its
      // size in bytes.
      uint32_t dim = format == SVGA3D_BUFFER ? 0 : 2;
      VKRSurface *s = VKRSurface_Create(dev, -1, format, dim, VKR_HINT_DEFAULT, bind, 0, 1,
                                        samples, 0, w, h, 1, layers, 0, 0);
      EXPECT_NE(s, nullptr) << log->Text();
      if (s != nullptr) {
         surfaces.push_back(s);
         VKRSurface_Zero(s);
      }
      return s;
   }

   // Defines a view that joins the list TearDown destroys. For a buffer, first and count are in
   // elements of the view's format; for example first 8 and count 16 give a target 16 elements
   // wide.
   VKRView *View(VKRSurface *s, uint32_t kind, uint32_t format, uint8_t flags = 0,
                 uint32_t dimension = 2, uint32_t first = 0, uint32_t count = 1)
   {
      return DefineView(views, s, kind, format, dimension, first, count, flags);
   }

   void BindColor(VKRView *v)
   {
      // The second argument of SetRenderTargets is a mask of slots, so 1 binds slot 0 alone.
      VKRView *slots[1] = {v};
      VKRCommandEncoder_SetRenderTargets(enc, 1, slots, nullptr);
   }

   /* A 16 x 16 colour target bound alone, its attachment prepared. */
   void BindSmallColorTarget()
   {
      // A fatal assertion here leaves just this helper, which is why tests wrap the call in
      // ASSERT_NO_FATAL_FAILURE before they go on.
      VKRSurface *color = Surface(SVGA3D_R8G8B8A8_UNORM, VKR_BIND_RT | VKR_BIND_SR, 16, 16);
      ASSERT_NE(color, nullptr);
      VKRView *c = View(color, SHIM3D_VIEW_RT, SVGA3D_R8G8B8A8_UNORM);
      ASSERT_NE(c, nullptr);
      BindColor(c);
      VKRCommandEncoder_PrepareAttachments(enc);
   }

   /* The bytes of the surface's first image, rows packed. */
   std::vector<uint8_t> Read(VKRSurface *s, uint32_t w, uint32_t h, uint32_t bpp)
   {
      // Recorded commands have to complete before the surface is mapped, or the bytes could
      // predate the clear or copy under test. As a side effect any open render pass is over after
      // a read.
      VKRCommandEncoder_Finish(enc, 0);
      RenderOpsImageId image = {0, 0, 0};
      SVGA3dBox box = {0, 0, 0, w, h, 1};
      RenderOpsMappedImage m;
      std::vector<uint8_t> out(w * h * bpp);
      const uint8_t *data =
         static_cast<const uint8_t *>(VKRSurface_MapBox(dev, s, &image, &box,
                                                        RENDEROPS_MAP_READ, &m));
      EXPECT_NE(data, nullptr) << log->Text();
      if (data == nullptr) {
         return out;
      }
      // A row pitch of zero is taken to mean tightly packed rows. Otherwise the mapped rows may be
      // wider than w * bpp, so each row is copied separately and the padding does not reach the
      // result.
      uint32_t pitch = m.info.rowPitch != 0 ? m.info.rowPitch : w * bpp;
      for (uint32_t y = 0; y < h; y++) {
         memcpy(&out[y * w * bpp], data + y * pitch, w * bpp);
      }
      VKRSurface_Unmap(dev, s, &m);
      return out;
   }

   // Everything in these two lists is destroyed by TearDown. A test that hands a view to the
   // encoder for destruction must take it out of the list first.
   std::vector<VKRSurface *> surfaces;
   std::vector<VKRView *> views;
   VkSwap<PFN_vkCmdBeginRenderPass> *beginSwap = nullptr;
   VkSwap<PFN_vkCmdClearAttachments> *clearSwap = nullptr;
};

const uint16_t kRt = VKR_BIND_RT | VKR_BIND_SR;

TEST_F(VkTargetTest, NoViewGivesTheLargestFramebufferOfOneLayerAndSample)
{
   VKRCommandEncoder_SetRenderTargets(enc, 0, nullptr, nullptr);
   // With no attachment to limit it, the framebuffer takes the device's maximum extent.
   EXPECT_EQ(enc->targets.width, dev->props.limits.maxFramebufferWidth);
   EXPECT_EQ(enc->targets.height, dev->props.limits.maxFramebufferHeight);
   EXPECT_EQ(enc->targets.layers, 1);
   // Byte 12 of the summary holds the sample count, which reads 4 in the mixed-sample case further
   // down.
   EXPECT_EQ(enc->rtSummary[12], 1);
   EXPECT_EQ(enc->attachmentKey.samples, 1);
   EXPECT_EQ(enc->targets.colorCount, 0);
   /* An empty pass still begins, on a framebuffer of no attachments. */
   VKRCommandEncoder_BeginRenderPass(enc);
   EXPECT_EQ(enc->inRenderPass, 1);
   EXPECT_EQ(counts.beginPass, 1);
}

TEST_F(VkTargetTest, FailedFramebufferIsLoggedAndBeginsNoPassUntilOneIsMade)
{
   ASSERT_NO_FATAL_FAILURE(BindSmallColorTarget());
   {
      // The failing function is in place only inside this block; the swap's destructor restores
      // the real one, so the second attempt after the block can succeed with the same targets
      // still bound.
      VkSwap<PFN_vkCreateFramebuffer> fail(
         VK.CreateFramebuffer,
         [](VkDevice, const VkFramebufferCreateInfo *, const VkAllocationCallbacks *,
            VkFramebuffer *) { return VK_ERROR_OUT_OF_DEVICE_MEMORY; });
      VKRCommandEncoder_BeginRenderPass(enc);
   }
   // The expected text spells out the failing call with its arguments, so renaming one of those
   // expressions in the encoder changes the message and this string must follow.
   EXPECT_NE(log->Text().find("Vulkan Renderer: VK.CreateFramebuffer(enc->dev->device, "
                              "&fbCreateInfo, VK.allocator, "
                              "&enc->current.framebuffer.vkFramebuffer) call failed, result = "
                              "VK_ERROR_OUT_OF_DEVICE_MEMORY\n"),
             std::string::npos)
      << log->Text();
   EXPECT_EQ(enc->inRenderPass, 0);
   EXPECT_EQ(counts.beginPass, 0);
   /* The next pass tries again and succeeds. */
   VKRCommandEncoder_BeginRenderPass(enc);
   EXPECT_EQ(enc->inRenderPass, 1);
   EXPECT_EQ(counts.beginPass, 1);
}

TEST_F(VkTargetTest, AttachmentsShapeTheFramebuffer)
{
   VKRSurface *big = Surface(SVGA3D_R8G8B8A8_UNORM, kRt, 64, 32);
   VKRSurface *small = Surface(SVGA3D_B8G8R8X8_UNORM, kRt, 16, 48);
   VKRSurface *multi = Surface(SVGA3D_R8G8B8A8_UNORM, kRt, 64, 32, 4);
   VKRSurface *alpha = Surface(SVGA3D_A8_UNORM, kRt, 64, 32);
   ASSERT_TRUE(big && small && multi && alpha);
   VKRView *a = View(big, SHIM3D_VIEW_RT, SVGA3D_R8G8B8A8_UNORM);
   VKRView *b = View(small, SHIM3D_VIEW_RT, SVGA3D_B8G8R8X8_UNORM);
   VKRView *m = View(multi, SHIM3D_VIEW_RT, SVGA3D_R8G8B8A8_UNORM);
   VKRView *al = View(alpha, SHIM3D_VIEW_RT, SVGA3D_A8_UNORM);
   ASSERT_TRUE(a && b && m && al);

   VKRView *slots[8] = {a, nullptr, b, al};
   // 0xD is binary 1101: slots 0, 2 and 3 are bound and slot 1 is a hole. The width comes from the
   // 16 x 48 target and the height from the 32-row ones, so the result, 16 x 32, matches none of
   // the attachments.
   VKRCommandEncoder_SetRenderTargets(enc, 0xD, slots, nullptr);
   EXPECT_EQ(enc->targets.width, 16u) << "the smallest width";
   EXPECT_EQ(enc->targets.height, 32u) << "the smallest height";
   // The count reaches up to the highest bound slot and includes the hole, so three views in slots
   // 0, 2 and 3 give 4.
   EXPECT_EQ(enc->targets.colorCount, 4);
   // Bit 2 is slot 2, whose B8G8R8X8 format has no alpha channel. The next check finds bit 3 set
   // for the alpha-only target in slot 3.
   EXPECT_EQ(enc->noAlphaMask, 0x4);
   EXPECT_EQ(enc->rtSummary[11], 0x8);
   // The summary stores the renderer's own format code, while the pass key stores the low byte of
   // the VkFormat. Both use 0 for an empty slot.
   EXPECT_EQ(enc->rtSummary[0], VKRFormat_Code(VK_FORMAT_R8G8B8A8_UNORM));
   EXPECT_EQ(enc->rtSummary[1], 0);
   EXPECT_EQ(enc->attachmentKey.colorFormats[0], (uint8_t)VK_FORMAT_R8G8B8A8_UNORM);
   EXPECT_EQ(enc->attachmentKey.colorFormats[1], 0);
   EXPECT_EQ(enc->renderPassDirty, 1);
   VKRCommandEncoder_PrepareAttachments(enc);
   VKRCommandEncoder_BeginRenderPass(enc);
   EXPECT_EQ(enc->inRenderPass, 1);

   /* A 4-sample target first: the 1-sample one after it is dropped. */
   VKRView *mixed[8] = {m, a};
   // Slot order decides which sample count wins: the 4-sample view in slot 0 sets it, and the view
   // in slot 1 is judged against it. With slot 1 dropped the colour count falls to 1.
   VKRCommandEncoder_SetRenderTargets(enc, 0x3, mixed, nullptr);
   EXPECT_EQ(enc->inRenderPass, 0) << "new attachments end the pass";
   EXPECT_TRUE(log->HasLine("Vulkan Renderer: Framebuffer attachments have mixed number of "
                            "samples (4 vs 1), nulling this view."))
      << log->Text();
   EXPECT_EQ(enc->targets.colorViews[0], m);
   EXPECT_EQ(enc->targets.colorViews[1], nullptr);
   EXPECT_EQ(enc->targets.colorCount, 1);
   EXPECT_EQ(enc->rtSummary[12], 4);
   EXPECT_EQ(enc->attachmentKey.samples, 4);
   VKRCommandEncoder_PrepareAttachments(enc);
   VKRCommandEncoder_BeginRenderPass(enc);
   EXPECT_EQ(enc->inRenderPass, 1);
   EXPECT_EQ(counts.beginPass, 2);
}

TEST_F(VkTargetTest, LayerCountsThatDifferShrinkToTheSmaller)
{
   VKRSurface *s4 = Surface(SVGA3D_R8G8B8A8_UNORM, kRt, 16, 16, 1, 4);
   VKRSurface *s2 = Surface(SVGA3D_R8G8B8A8_UNORM, kRt, 16, 16, 1, 2);
   ASSERT_TRUE(s4 && s2);
   Shim3DViewDesc d = {};
   d.kind = SHIM3D_VIEW_RT;
   d.format = SVGA3D_R8G8B8A8_UNORM;
   d.dimension = 2;
   // The description is filled in by hand because the View helper is used here for single-layer
   // views; words[3] follows the layer count of the surface, 4 and then 2.
   d.words[1] = 1;
   d.words[3] = 4;
   d.last = UINT32_MAX;
   VKRView *four = VKR_DefineViewRecord(dev, s4, &d);
   d.words[3] = 2;
   VKRView *two = VKR_DefineViewRecord(dev, s2, &d);
   ASSERT_TRUE(four && two);
   // These views were not made through the View helper, so they are registered by hand for
   // TearDown to destroy.
   views.push_back(four);
   views.push_back(two);
   VKRView *slots[8] = {four, two};
   VKRCommandEncoder_SetRenderTargets(enc, 0x3, slots, nullptr);
   EXPECT_EQ(enc->targets.layers, 2);
   EXPECT_TRUE(log->HasLine("Vulkan Renderer: Framebuffer attachments have different layers "
                            "(4 vs 2)."))
      << log->Text();
}

TEST_F(VkTargetTest, PassBeginsOnceAndReadOnlyFlagsSelectAnother)
{
   VKRSurface *color = Surface(SVGA3D_R8G8B8A8_UNORM, kRt, 32, 32);
   VKRSurface *depth = Surface(SVGA3D_D24_UNORM_S8_UINT, VKR_BIND_DS, 32, 32);
   ASSERT_TRUE(color && depth);
   VKRView *c = View(color, SHIM3D_VIEW_RT, SVGA3D_R8G8B8A8_UNORM);
   VKRView *rw = View(depth, SHIM3D_VIEW_DS, SVGA3D_D24_UNORM_S8_UINT);
   // Same surface and format as the view above; only the flags differ. Any change in the pass or
   // in the surface's usage therefore comes from the read-only bits.
   VKRView *ro = View(depth, SHIM3D_VIEW_DS, SVGA3D_D24_UNORM_S8_UINT,
                      VKR_VIEW_RO_DEPTH | VKR_VIEW_RO_STENCIL);
   ASSERT_TRUE(c && rw && ro);
   VKRView *slots[1] = {c};
   VKRCommandEncoder_SetRenderTargets(enc, 1, slots, rw);
   // Preparing moves the surfaces into their attachment usage. It comes before the pass begins,
   // and the usage checks below read what it left behind.
   VKRCommandEncoder_PrepareAttachments(enc);
   VKRCommandEncoder_BeginRenderPass(enc);
   // The second call finds the pass already open and records nothing, hence a count of 1.
   VKRCommandEncoder_BeginRenderPass(enc);
   EXPECT_EQ(counts.beginPass, 1);
   EXPECT_EQ(depth->usage, VKR_USAGE_RW_DEPTH_RW_STENCIL_ATTACHMENT);
   EXPECT_EQ(color->usage, VKR_USAGE_COLOR_ATTACHMENT);
   // Kept to compare with the read-only pass later. Two keys are far below the cache's capacity,
   // so the first pass is still alive then and its handle cannot have been reused.
   VkRenderPass first = enc->targets.renderPass;

   /* Binding the same again changes nothing: the pass stays open. */
   VKRCommandEncoder_SetRenderTargets(enc, 1, slots, rw);
   EXPECT_EQ(enc->inRenderPass, 1);

   VKRCommandEncoder_SetRenderTargets(enc, 1, slots, ro);
   EXPECT_EQ(enc->inRenderPass, 0);
   EXPECT_EQ(enc->dsFlags, 0xF);
   VKRCommandEncoder_PrepareAttachments(enc);
   EXPECT_EQ(depth->usage, VKR_USAGE_RO_DEPTH_RO_STENCIL_ATTACHMENT);
   VKRCommandEncoder_BeginRenderPass(enc);
   EXPECT_EQ(counts.beginPass, 2);
   EXPECT_NE(enc->targets.renderPass, first);

   /* Work outside the pass ends it; a submission ends it too. */
   VKRCommandEncoder_GetCommandBufferOutsideRenderPass(enc, color, nullptr);
   EXPECT_EQ(enc->inRenderPass, 0);
   // The targets stay bound when a pass is ended by outside work, so it can be begun again without
   // another SetRenderTargets.
   VKRCommandEncoder_BeginRenderPass(enc);
   EXPECT_EQ(enc->inRenderPass, 1);
   VKRCommandEncoder_Flush(enc);
   EXPECT_EQ(enc->inRenderPass, 0);
}

TEST_F(VkTargetTest, EvictedCurrentPassIsLookedUpAgain)
{
   ASSERT_NO_FATAL_FAILURE(BindSmallColorTarget());
   VKRCommandEncoder_BeginRenderPass(enc);
   ASSERT_EQ(enc->inRenderPass, 1);
   // generalLayout runs from 1 to 64, which makes every key distinct, so each lookup adds an
   // entry. Together they fill the cache and push out the pass the encoder currently has open. The
   // returned passes are ignored; the eviction is the point.
   for (uint32_t i = 0; i < VKR_RENDER_PASS_CACHE_CAPACITY; i++) {
      VKRRenderPassKey k = {};
      k.colorFormats[0] = (uint8_t)VK_FORMAT_R8G8B8A8_UNORM;
      k.samples = 1;
      k.generalLayout = (uint8_t)(i + 1);
      bool hit;
      VKRRenderPassCache_Get(dev, enc->renderPassCache, &k, 1, &hit);
   }
   // The encoder must drop its handle to an evicted pass and mark it dirty, or the next begin
   // would use a pass that has been destroyed.
   EXPECT_EQ(enc->targets.renderPass, VK_NULL_HANDLE);
   EXPECT_EQ(enc->renderPassDirty, 1);
   VKRCommandEncoder_Finish(enc, 0);
   /* The old pass is gone with its buffer; a fresh one is built and begun. */
   VKRCommandEncoder_PrepareAttachments(enc);
   VKRCommandEncoder_BeginRenderPass(enc);
   EXPECT_EQ(enc->inRenderPass, 1);
   EXPECT_NE(enc->targets.renderPass, VK_NULL_HANDLE);
   EXPECT_EQ(counts.beginPass, 2);
}

TEST_F(VkTargetTest, DestroyingABoundViewEndsThePassAndWaitsForItsBuffer)
{
   VKRSurface *color = Surface(SVGA3D_R8G8B8A8_UNORM, kRt, 32, 32);
   ASSERT_NE(color, nullptr);
   VKRView *c = View(color, SHIM3D_VIEW_RT, SVGA3D_R8G8B8A8_UNORM);
   ASSERT_NE(c, nullptr);
   // The deferred destroy below takes the view over. Left in the list, it would be destroyed a
   // second time in TearDown.
   views.clear();
   BindColor(c);
   VKRCommandEncoder_PrepareAttachments(enc);
   VKRCommandEncoder_BeginRenderPass(enc);
   ASSERT_EQ(enc->inRenderPass, 1);
   VKRCommandEncoder_DeferViewDestroy(enc, c);
   EXPECT_EQ(enc->inRenderPass, 0);
   EXPECT_EQ(enc->targets.colorViews[0], nullptr);
   EXPECT_EQ(enc->attachmentKey.colorFormats[0], 0);
   EXPECT_EQ(enc->renderPassDirty, 1);
   EXPECT_NE(enc->shimDirty & 0x4, 0u);
   EXPECT_EQ(color->viewCount, 1) << "the recorded pass still reads it";
   VKRCommandEncoder_Finish(enc, 0);
   // The view lets go of its surface only once the buffer that recorded the pass has finished, so
   // the count drops from 1 to 0 here and not at the deferred call.
   EXPECT_EQ(color->viewCount, 0);
}

TEST_F(VkTargetTest, TransitionsRecordWritesAlwaysAndReadsOnce)
{
   VKRSurface *vb = Surface(SVGA3D_BUFFER, VKR_BIND_VB | VKR_BIND_SR, 256, 1);
   VKRSurface *tex = Surface(SVGA3D_R8G8B8A8_UNORM, kRt, 8, 8);
   ASSERT_TRUE(vb && tex);
   VKRCommandEncoder_TransitionSurface(enc, tex, VKR_USAGE_SRV);
   // Taken after the first transition to the shader-read usage. Repeating that transition must
   // leave the count alone, since two reads in a row need no ordering between them.
   uint32_t writes = tex->writeCount;
   VKRCommandEncoder_TransitionSurface(enc, tex, VKR_USAGE_SRV);
   EXPECT_EQ(tex->writeCount, writes);
   VKRCommandEncoder_FillBuffer(enc, vb, 0, 256, 0x01020304);
   EXPECT_EQ(vb->usage, VKR_USAGE_COPY_DST);
   EXPECT_EQ(enc->transitionRecheck & 0x1, 0x1) << "a written vertex buffer is rechecked";
   // Naming the same surface as source and destination yields the combined copy usage instead of
   // one overwriting the other.
   VkCommandBuffer cmd = VKRCommandEncoder_PrepareTransfer(enc, tex, tex);
   EXPECT_NE(cmd, VK_NULL_HANDLE);
   EXPECT_EQ(tex->usage, VKR_USAGE_COPY_SRC_DST);
   VkClearColorValue red = {};
   red.float32[0] = 1.0f;
   red.float32[3] = 1.0f;
   VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
   VKRCommandEncoder_ClearColorImage(enc, tex, &red, &range);
   EXPECT_EQ(tex->usage, VKR_USAGE_COPY_DST);
   std::vector<uint8_t> px = Read(tex, 8, 8, 4);
   EXPECT_EQ(px[0], 255);
   EXPECT_EQ(px[1], 0);
   EXPECT_EQ(px[3], 255);
   std::vector<uint8_t> words = Read(vb, 256, 1, 1);
   // The fill word 0x01020304 lies in memory low byte first, as 04 03 02 01. Byte 0 is therefore
   // 4, and byte 255, the last of its word, is 1.
   EXPECT_EQ(words[0], 4);
   EXPECT_EQ(words[255], 1);
}

TEST_F(VkTargetTest, BufferTargetIsClearedThroughItsShadowImage)
{
   VKRSurface *buf = Surface(SVGA3D_BUFFER, VKR_BIND_RT | VKR_BIND_SR, 512, 1);
   ASSERT_NE(buf, nullptr);
   // Dimension 0 with first 8 and count 16 covers elements 8 to 23 of the buffer, four bytes each.
   // The width checked below is that count.
   VKRView *v = View(buf, SHIM3D_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, 0, 0, 8, 16);
   ASSERT_NE(v, nullptr);
   ASSERT_NE(v->shadowImage, VK_NULL_HANDLE);
   BindColor(v);
   EXPECT_EQ(enc->targets.width, 16u);
   EXPECT_EQ(enc->targets.height, 1u);
   const uint32_t color[4] = {Word(1.0f), Word(0.0f), Word(1.0f), Word(0.0f)};
   uint32_t rect[4] = {4, 0, 8, 1};
   VKRCommandEncoder_Clear(enc, VKR_CLEAR_COLOR, color, 0, 1, rect, 0.0f);
   EXPECT_EQ(enc->inRenderPass, 1);
   // The clear has so far reached just the shadow image. The copy back to the buffer is queued
   // because transfer commands cannot be recorded inside a render pass; ending the pass records it
   // and empties the queue.
   EXPECT_EQ(enc->shadowCopyOutCount, 1u);
   VKRCommandEncoder_EndRenderPass(enc);
   EXPECT_EQ(enc->shadowCopyOutCount, 0u);
   std::vector<uint8_t> bytes = Read(buf, 512, 1, 1);
   for (uint32_t i = 0; i < 512; i += 4) {
      /* Elements 12-19 of the buffer: the view starts at element 8, the rectangle at 4. */
      bool cleared = i >= 48 && i < 80;
      uint32_t px;
      memcpy(&px, &bytes[i], 4);
      // Red and blue at 1 with green and alpha at 0 give the bytes FF 00 FF 00, which read as
      // 0x00FF00FF. Rectangle elements 4 to 11 plus the view's start of 8 are buffer elements 12
      // to 19, or bytes 48 to 79.
      EXPECT_EQ(px, cleared ? 0x00FF00FFu : 0u) << "byte " << i;
   }
}

using nvltest::ViewClearRow;

// Runs the same clear-and-read-back check for every row of the shared table, each row giving a
// format, a colour, a pixel size and the expected bytes.
class VkClearTest : public VkTargetTest, public ::testing::WithParamInterface<ViewClearRow> {};

TEST_P(VkClearTest, ReadsBackTheClearedValue)
{
   const ViewClearRow &c = GetParam();
   VKRSurface *s = Surface(c.format, kRt, 8, 4);
   ASSERT_NE(s, nullptr);
   VKRView *v = View(s, SHIM3D_VIEW_RT, c.format);
   ASSERT_NE(v, nullptr);
   // Goes through the backend entry point with nothing bound beforehand, so binding the view,
   // opening the pass and clearing are all covered by this one call.
   vkrBackendOps.ClearRenderTargetView(0, nullptr, nullptr, v, c.color);
   EXPECT_EQ(counts.clears, 1);
   std::vector<uint8_t> px = Read(s, 8, 4, c.bpp);
   for (uint32_t i = 0; i < 8 * 4; i++) {
      ASSERT_EQ(memcmp(&px[i * c.bpp], c.expect, c.bpp), 0)
         << "pixel " << i << " byte0 " << (int)px[i * c.bpp];
   }
}

// The row's name becomes part of the test name, so names in the table must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Clears, VkClearTest, ::testing::ValuesIn(nvltest::kViewClearRows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(VkTargetTest, ChannelLayoutsWithoutAClearValueAreFatal)
{
   VKRSurface *s = Surface(SVGA3D_R8G8B8A8_UNORM, kRt, 4, 4);
   ASSERT_NE(s, nullptr);
   VKRView *v = View(s, SHIM3D_VIEW_RT, SVGA3D_R8G8B8A8_UNORM);
   ASSERT_NE(v, nullptr);
   BindColor(v);
   VKRCommandEncoder_GetCommandBuffer(enc);
   const uint32_t color[4] = {};
   // A death test runs its statement in a child process. The clears attempted here leave the
   // parent's counters and encoder untouched, which is why the final count of 1 comes from the
   // raw-colour clear alone.
   for (uint32_t code : {5u, 12u, 13u}) {
      v->swizzle = code;
      EXPECT_DEATH(VKRCommandEncoder_Clear(enc, VKR_CLEAR_COLOR, color, 0, 0, nullptr, 0.0f),
                   "^NOT_REACHED qel/renderers/vulkan/vkrCommandEncoder:[0-9]+\n$")
         << code;
   }
   v->swizzle = 0;
   /* The raw-colour flag writes the words as they are, whatever the layout. */
   v->swizzle = 5;
   const uint32_t raw[4] = {0x11, 0x22, 0x33, 0x44};
   VKRCommandEncoder_Clear(enc, VKR_CLEAR_COLOR | VKR_CLEAR_RAW_COLOR, raw, 0, 0, nullptr, 0.0f);
   v->swizzle = 0;
   EXPECT_EQ(counts.clears, 1);
}

TEST_F(VkTargetTest, DepthAndStencilClearUnlessReadOnly)
{
   VKRSurface *s = Surface(SVGA3D_D24_UNORM_S8_UINT, VKR_BIND_DS, 8, 8);
   ASSERT_NE(s, nullptr);
   VKRView *rw = View(s, SHIM3D_VIEW_DS, SVGA3D_D24_UNORM_S8_UINT);
   VKRView *roStencil = View(s, SHIM3D_VIEW_DS, SVGA3D_D24_UNORM_S8_UINT, VKR_VIEW_RO_STENCIL);
   VKRView *roDepth = View(s, SHIM3D_VIEW_DS, SVGA3D_D24_UNORM_S8_UINT, VKR_VIEW_RO_DEPTH);
   ASSERT_TRUE(rw && roStencil && roDepth);
   const uint32_t none[4] = {};
   // Rows build on each other, so their order matters: an aspect that is not cleared keeps the
   // previous row's value. The word has stencil in the top byte and depth in the low 24 bits. Row
   // one cuts stencil 0x15A to 0x5A; row two clamps depth -4 to 0 and keeps 0x5A; row three writes
   // 0x33 over the kept depth 0; row four clamps depth 2 to 1 and ignores stencil 0x77, which has
   // no flag.
   struct {
      VKRView *view;
      uint32_t flags;
      float depth;
      uint32_t stencil;
      uint32_t expect;
   } const rows[] = {
      {rw, VKR_CLEAR_DEPTH | VKR_CLEAR_STENCIL, 1.0f, 0x15A, 0x5AFFFFFF},
      /* The stencil is read-only: only depth is cleared. */
      {roStencil, VKR_CLEAR_DEPTH | VKR_CLEAR_STENCIL, -4.0f, 0x11, 0x5A000000},
      /* The depth is read-only: stencil alone. */
      {roDepth, VKR_CLEAR_DEPTH | VKR_CLEAR_STENCIL, 1.0f, 0x33, 0x33000000},
      {rw, VKR_CLEAR_DEPTH, 2.0f, 0x77, 0x33FFFFFF},
   };
   for (const auto &r : rows) {
      vkrBackendOps.ClearDepthStencilView(0, nullptr, nullptr, r.view, (uint16_t)r.flags,
                                          (uint16_t)r.stencil, r.depth);
      std::vector<uint8_t> px = Read(s, 8, 8, 4);
      uint32_t word;
      // Pixel 9 of an 8-wide image is (1, 1), a point inside the image and not its corner.
      memcpy(&word, &px[4 * 9], 4);
      EXPECT_EQ(word, r.expect) << "flags " << r.flags << " dsFlags " << (int)r.view->dsFlags;
   }
   /* Both aspects read-only: nothing to clear, no pass. */
   VKRView *ro = View(s, SHIM3D_VIEW_DS, SVGA3D_D24_UNORM_S8_UINT,
                      VKR_VIEW_RO_DEPTH | VKR_VIEW_RO_STENCIL);
   ASSERT_NE(ro, nullptr);
   VKRCommandEncoder_SetRenderTargets(enc, 0, nullptr, ro);
   // The rows above have already recorded clears, so the check compares with a snapshot and not
   // with zero.
   int before = counts.clears;
   VKRCommandEncoder_Clear(enc, VKR_CLEAR_DEPTH | VKR_CLEAR_STENCIL, none, 0, 0, nullptr, 0.5f);
   EXPECT_EQ(counts.clears, before);
}

TEST_F(VkTargetTest, RectanglesAreClippedDroppedOrAllocated)
{
   VKRSurface *s = Surface(SVGA3D_R8G8B8A8_UNORM, kRt, 16, 16);
   ASSERT_NE(s, nullptr);
   VKRView *v = View(s, SHIM3D_VIEW_RT, SVGA3D_R8G8B8A8_UNORM);
   ASSERT_NE(v, nullptr);
   BindColor(v);
   const uint32_t white[4] = {Word(1.0f), Word(1.0f), Word(1.0f), Word(1.0f)};

   /* Starting outside: nothing recorded, no pass opened. */
   const uint32_t outside[8] = {16, 0, 4, 4, 0, 16, 4, 4};
   // Both rectangles start exactly at the limit, one at x = 16 and one at y = 16 of a 16 x 16
   // target, so they contain no pixel. Dropping them before the pass is opened keeps the pass
   // count at zero.
   VKRCommandEncoder_Clear(enc, VKR_CLEAR_COLOR, white, 0, 2, outside, 0.0f);
   EXPECT_EQ(counts.clears, 0);
   EXPECT_EQ(counts.beginPass, 0);
   EXPECT_EQ(enc->inRenderPass, 0);

   /* Eight rectangles fit locally; nine take an allocated array, freed after. */
   const uint32_t zero[4] = {};
   // A count of 0 with a null array clears the whole target. This gives the black background the
   // later pixel checks rely on, and it opens the pass that the following clears share.
   VKRCommandEncoder_Clear(enc, VKR_CLEAR_COLOR, zero, 0, 0, nullptr, 0.0f);
   std::vector<uint32_t> rects;
   for (uint32_t i = 0; i < 9; i++) {
      // One-pixel rectangles along the diagonal, (0, 0) to (8, 8). The last one is used only by
      // the nine-rectangle clear.
      rects.insert(rects.end(), {i, i, 1, 1});
   }
   uint64_t base = QELMemMgr_GetActiveBytes(static_cast<QELMemKind>(VKR_MEM_RENDERER));
   VKRCommandEncoder_Clear(enc, VKR_CLEAR_COLOR, white, 0, 8, rects.data(), 0.0f);
   EXPECT_EQ(counts.lastRectCount, 8u);
   // Equal to the level before the call: no heap memory was held while eight rectangles were
   // recorded.
   EXPECT_EQ(counts.activeAtClear, base);
   base = QELMemMgr_GetActiveBytes(static_cast<QELMemKind>(VKR_MEM_RENDERER));
   VKRCommandEncoder_Clear(enc, VKR_CLEAR_COLOR, white, 0, 9, rects.data(), 0.0f);
   EXPECT_EQ(counts.lastRectCount, 9u);
   // Nine rectangles of 24 bytes need at least 216 bytes more at the moment of recording. The
   // comparison leaves room for allocator overhead, and the next line requires the level to be
   // back at its base afterwards.
   EXPECT_GE(counts.activeAtClear, base + 9 * sizeof(VkClearRect));
   EXPECT_EQ(QELMemMgr_GetActiveBytes(static_cast<QELMemKind>(VKR_MEM_RENDERER)), base);
   EXPECT_EQ(counts.beginPass, 1) << "one pass serves every clear";

   /* A region past the edge is cut at it. */
   const SVGA3dBox edge = {14, 15, 0, 100, 100, 1};
   const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
   // A box of 100 x 100 from (14, 15) leaves x 14 to 15 in row 15, two pixels. The checks below
   // read both, and the pixel at x = 13 just left of them must still be zero.
   vkrBackendOps.ClearRenderTargetViewRegion(0, nullptr, nullptr, v, &edge, red);
   std::vector<uint8_t> px = Read(s, 16, 16, 4);
   // Returns a pixel as one little-endian word, so opaque red, bytes FF 00 00 FF, reads as
   // 0xFF0000FF.
   auto at = [&](uint32_t x, uint32_t y) {
      uint32_t w;
      memcpy(&w, &px[(y * 16 + x) * 4], 4);
      return w;
   };
   EXPECT_EQ(at(15, 15), 0xFF0000FFu);
   EXPECT_EQ(at(14, 15), 0xFF0000FFu);
   EXPECT_EQ(at(13, 15), 0u);
   EXPECT_EQ(at(3, 3), 0xFFFFFFFFu);
   // White at (8, 8) proves the ninth rectangle was drawn; (9, 8) lies off the diagonal and stays
   // zero.
   EXPECT_EQ(at(8, 8), 0xFFFFFFFFu);
   EXPECT_EQ(at(9, 8), 0u);
}

/*
 * A view over a shadow image of half the surface's width in texels twice
 * as large, the way packed YUY2 pairs are seen, on a plain two-byte
 * format lavapipe has.
 */
class VkTempCopyTest : public VkTargetTest {
protected:
   VKRView *PairView(VKRSurface *s)
   {
      // Zeroed memory leaves the fields not set below at 0, and the shadow image starts without a
      // recorded usage.
      VKRView *v = static_cast<VKRView *>(QELMemMgr_Calloc(
         static_cast<QELMemKind>(VKR_MEM_RENDERER), 1, sizeof *v));
      v->kind = SHIM3D_VIEW_RT;
      v->format = SVGA3D_R8G8B8A8_UNORM;
      v->vkFormat = VK_FORMAT_R8G8B8A8_UNORM;
      v->surface = s;
      v->layerCount = 1;
      uint32_t memFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
      // Two neighbouring pixels of two bytes fill one four-byte texel, so the image is half as
      // wide and just as high. Surface widths given to this helper must be even.
      VkExtent3D extent = {s->size[0] / 2, s->size[1], 1};
      EXPECT_EQ(VKRStage_CreateImage(dev, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D, 0, extent,
                                     1, 1, VK_IMAGE_TILING_OPTIMAL, 0x13, VK_SAMPLE_COUNT_1_BIT,
                                     nullptr, nullptr, &memFlags, &v->shadowMemory, 0,
                                     &v->shadowImage, &v->shadowAllocSize),
                VK_SUCCESS);
      // Done by hand because this view bypasses the normal definition path; destroying a view
      // lowers the count again.
      s->viewCount++;
      views.push_back(v);
      return v;
   }

   /* The shadow image's texels, read through a host-visible buffer. */
   std::vector<uint32_t> ReadShadow(VKRView *v, uint32_t w, uint32_t h)
   {
      uint32_t memFlags = VKR_MEM_HOST_COHERENT;
      VkBuffer buf;
      VkDeviceMemory mem;
      uint64_t alloc;
      EXPECT_EQ(VKRStage_CreateBuffer(dev, w * h * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                      &memFlags, &mem, &buf, &alloc),
                VK_SUCCESS);
      // The shadow image's usage is tracked in the view and not in a surface, so the transition
      // updates the view's field. It must precede the copy that reads the image.
      VKRCommandEncoder_TransitionShadowImage(enc, v->shadowImage, &v->shadowUsage,
                                              VKR_USAGE_COPY_SRC);
      VkCommandBuffer cmd = VKRCommandEncoder_GetCommandBuffer(enc)->cmdBuffer;
      VKRUtil_CopyImageToBuffer(cmd, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT,
                                v->shadowImage, 0, 0, 0, 0, 0, w, h, 1, buf, 0, 0, 0);
      // Makes the transfer's writes visible to host reads. The finish that follows waits for the
      // copy itself; mapping needs both.
      VKRUtil_MemoryBarrier(cmd, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT);
      VKRCommandEncoder_Finish(enc, 0);
      std::vector<uint32_t> out(w * h);
      void *data = nullptr;
      EXPECT_EQ(VK.MapMemory(dev->device, mem, 0, VK_WHOLE_SIZE, 0, &data), VK_SUCCESS);
      if (data != nullptr) {
         memcpy(out.data(), data, out.size() * 4);
         VK.UnmapMemory(dev->device, mem);
      }
      VKRStage_DestroyBuffer(dev, buf, mem, alloc);
      return out;
   }

   // Gives pixel (x, y) the bytes x and y * 16, so a swapped pair, a shifted row or a wrong pitch
   // shows up. Values stay unique up to 256 columns and 16 rows, after which the bytes wrap.
   void Fill(VKRSurface *s, uint32_t w, uint32_t h)
   {
      RenderOpsImageId image = {0, 0, 0};
      SVGA3dBox box = {0, 0, 0, w, h, 1};
      RenderOpsMappedImage m;
      uint8_t *data = static_cast<uint8_t *>(
         VKRSurface_MapBox(dev, s, &image, &box, RENDEROPS_MAP_WRITE, &m));
      ASSERT_NE(data, nullptr) << log->Text();
      uint32_t pitch = m.info.rowPitch != 0 ? m.info.rowPitch : w * 2;
      for (uint32_t y = 0; y < h; y++) {
         for (uint32_t x = 0; x < w; x++) {
            data[y * pitch + 2 * x] = (uint8_t)x;
            data[y * pitch + 2 * x + 1] = (uint8_t)(y * 16);
         }
      }
      VKRSurface_Unmap(dev, s, &m);
   }
};

TEST_F(VkTempCopyTest, PairsCrossThroughTheTemporaryBufferBothWays)
{
   const uint32_t w = 16, h = 4;
   VKRSurface *s = Surface(SVGA3D_R8G8_UNORM, VKR_BIND_SR | VKR_BIND_RT, w, h);
   ASSERT_NE(s, nullptr);
   Fill(s, w, h);
   VKRView *v = PairView(s);
   // True copies from the surface to the shadow image, false from the shadow image back to the
   // surface.
   VKRCommandEncoder_CopyThroughTempBuffer(enc, v, true);
   EXPECT_EQ(enc->tempCopyCount, 1u);
   std::vector<uint32_t> texels = ReadShadow(v, w / 2, h);
   for (uint32_t y = 0; y < h; y++) {
      for (uint32_t x = 0; x < w / 2; x++) {
         /* Two pixels of two bytes each make one texel of four. */
         uint32_t want = (2 * x) | (y * 16) << 8 | (2 * x + 1) << 16 | (y * 16) << 24;
         // For texel (3, 2) the source pixels are x = 6 and 7 in row 2, bytes 06 20 and 07 20,
         // which make 0x20072006.
         ASSERT_EQ(texels[y * (w / 2) + x], want) << x << "," << y;
      }
   }

   /* Back: the surface is zeroed, then receives the shadow's texels as pairs. */
   VkClearColorValue zero = {};
   VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
   // Wipes the pattern written by Fill, so the comparison at the end can pass only if the copy
   // back delivered the data.
   VKRCommandEncoder_ClearColorImage(enc, s, &zero, &range);
   VKRCommandEncoder_CopyThroughTempBuffer(enc, v, false);
   EXPECT_EQ(enc->tempCopyCount, 1u) << "the buffer is reused";
   std::vector<uint8_t> px = Read(s, w, h, 2);
   for (uint32_t y = 0; y < h; y++) {
      for (uint32_t x = 0; x < w; x++) {
         ASSERT_EQ(px[(y * w + x) * 2], (uint8_t)x);
         ASSERT_EQ(px[(y * w + x) * 2 + 1], (uint8_t)(y * 16));
      }
   }
}

TEST_F(VkTempCopyTest, RingOfFourFillsThenWaitsForIdleBuffers)
{
   /* Each surface needs a larger buffer than the last: a new ring entry each. */
   std::vector<VKRView *> pairs;
   for (uint32_t i = 0; i < 6; i++) {
      // At two bytes a pixel a row is 128 bytes, so the surfaces grow from 4096 bytes at 32 rows
      // to 131072 at 1024 rows, and no earlier buffer is large enough for a later one.
      VKRSurface *s = Surface(SVGA3D_R8G8_UNORM, VKR_BIND_SR | VKR_BIND_RT, 64, 32 << i);
      ASSERT_NE(s, nullptr);
      pairs.push_back(PairView(s));
   }
   for (uint32_t i = 0; i < 4; i++) {
      VKRCommandEncoder_CopyThroughTempBuffer(enc, pairs[i], true);
   }
   EXPECT_EQ(enc->tempCopyCount, 4u);
   EXPECT_EQ(enc->flushRequested, 1) << "a full ring asks for a flush";
   /* Every entry serves the current buffer: nothing can be freed. */
   VKRCommandEncoder_CopyThroughTempBuffer(enc, pairs[4], true);
   // The call is repeated to show that the failure is logged once and not at every attempt.
   VKRCommandEncoder_CopyThroughTempBuffer(enc, pairs[4], true);
   EXPECT_EQ(log->CountLines("Vulkan Renderer: failed to allocate tmp CopyBuffer.\n"), 1u)
      << log->Text();
   EXPECT_EQ(enc->tempCopyCount, 4u);
   EXPECT_EQ(pairs[4]->shadowUsage, VKR_USAGE_NONE) << "nothing was copied";
   /* Once submitted, the older entries are waited for and released. */
   VKRCommandEncoder_Flush(enc);
   // After the flush the four entries belong to submitted work, so they can be waited for. The
   // count of 1 shows that all of them were released and one new buffer was made.
   VKRCommandEncoder_CopyThroughTempBuffer(enc, pairs[5], true);
   EXPECT_EQ(enc->tempCopyCount, 1u);
   EXPECT_EQ(pairs[5]->shadowUsage, VKR_USAGE_COPY_DST);
}

// Kind 3 clamps to an unsigned range and kind 2 to a signed one of the given width: 300 in 8
// unsigned bits becomes 255, and -300 in 8 signed bits becomes -128. NaN and the denormal 1e-40
// become 0, and a width of 0 skips clamping. Fractions inside the range are kept, as 7.5 shows, so
// this step does not round.
TEST(VkClearValue, IntegerChannelsClampToTheirRange)
{
   struct {
      uint32_t kind, bits;
      double value, expect;
   } const rows[] = {
      {3, 8, 300.0, 255.0},         {3, 8, -1.0, 0.0},
      {3, 32, 5e9, 4294967295.0},   {3, 32, NAN, 0.0},
      {3, 16, 1e-40, 0.0},          {3, 0, 123.75, 123.75},
      {2, 8, -300.0, -128.0},       {2, 8, 200.0, 127.0},
      {2, 32, -INFINITY, -2147483648.0}, {2, 16, INFINITY, 32767.0},
      {2, 32, 7.5, 7.5},
   };
   for (const auto &r : rows) {
      EXPECT_EQ(VKRCommandEncoder_ClampClearValue(r.kind, r.bits, r.value), r.expect)
         << r.kind << "/" << r.bits << " " << r.value;
   }
   // A kind without an integer range is a programming error and stops the process instead of
   // returning a value.
   EXPECT_DEATH(VKRCommandEncoder_ClampClearValue(1, 8, 1.0),
                "^NOT_REACHED qel/renderers/vulkan/vkrCommandEncoder:[0-9]+\n$");
}

}  // namespace
