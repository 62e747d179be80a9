/*
 * Surfaces of the Vulkan renderer on lavapipe, through its RenderOps
 * table: what a definition becomes, pixels written and read back over
 * formats and subresources, mapping paths, zeroing, deferred destruction
 * and refused definitions. The validation layer watches every test.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "renderOps.h"
#include "sDraw.h"
#include "shim3D.h"
#include "svga3dBlt.h"
#include "vkrLavapipe.h"
#include "vkrCopy.h"
#include "vkrRenderOps.h"
#include "vkrRenderOpsFixture.h"
#include "vkrSurface.h"

namespace {

using nvltest::VkSwap;

// Each test runs on a started renderer and ends with a leak check: the device's bytes in use must
// return to what they were right after the start.
class VkSurfaceTest : public nvltest::VkRenderOpsTest {
protected:
   // Set in the constructor, so that it is already true when the base SetUp runs.
   VkSurfaceTest() { powerRenderOps = true; }

   void SetUp() override
   {
      nvltest::VkRenderOpsTest::SetUp();
      // A failed ASSERT in the base SetUp only returns from that function, so the failure has to
      // be asked for here before anything uses the renderer.
      if (HasFatalFailure()) {
         return;
      }
      // Set afresh for each test, because the configuration is global and some tests leave it
      // switched off when they end.
      qelGlobals.config.qel_vk_enableDirectBufferMapping = true;
      RenderOpsCaps caps = {};
      started = renderOpsState.installed.StartRenderer(&caps);
      ASSERT_TRUE(started) << log->Text();
      dev = vkrGlobals.device;
      enc = dev->encoder;
      // Taken after the start, so the renderer's own allocations, such as the staging ring, belong
      // to the baseline.
      baseBytes = dev->gpuBytesInUse;
   }

   // Surfaces still used by recorded work are only freed when that work retires, so the encoder
   // has to finish between destroying them and comparing the byte count. A test that destroys a
   // surface itself must clear the list, and one that leaves a lasting allocation must add it to
   // baseBytes.
   void TearDown() override
   {
      for (uint32_t sid : defined) {
         QELRenderOps_DestroySurface(&renderOpsState.installed, sid);
      }
      if (started) {
         VKRCommandEncoder_Finish(enc, 0);
         EXPECT_EQ(dev->gpuBytesInUse, baseBytes);
      }
      nvltest::VkRenderOpsTest::TearDown();
   }

   // Returns an id even when the renderer refused the definition; ask VKR_GetSurface whether a
   // surface exists. Refused ids are listed too and destroyed in TearDown like the others.
   uint32_t Define(uint32_t format, uint32_t dimension, uint32_t w, uint32_t h, uint32_t d = 1,
                   uint32_t mips = 1, uint32_t layers = 1, uint16_t bind = VKR_BIND_SR,
                   uint32_t hint = VKR_HINT_DEFAULT, uint32_t samples = 1)
   {
      // Width and height travel in one 64-bit value, height in the upper half: 64 x 48 becomes
      // 0x0000003000000040. The height is widened before the shift, since a 32-bit value cannot be
      // shifted by 32.
      uint32_t sid = QELRenderOps_DefineSurface(&renderOpsState.installed, bind, hint, dimension,
                                                0, QELTYPE_3D_INTERNAL, format, mips, samples,
                                                0, 0, (uint64_t)h << 32 | w, d, layers, 0);
      defined.push_back(sid);
      return sid;
   }

   VKRDevice *dev = nullptr;
   VKRCommandEncoder *enc = nullptr;
   uint64_t baseBytes = 0;
   std::vector<uint32_t> defined;
};

// The C++ standard fixes the output of mt19937, so a seed gives the same bytes on each platform
// and a failure can be repeated.
std::vector<uint8_t>
RandomBytes(size_t n, uint32_t seed)
{
   std::mt19937 rng(seed);
   std::vector<uint8_t> v(n);
   for (uint8_t &b : v) {
      b = (uint8_t)rng();
   }
   return v;
}

// Describes a host image and fills its storage with random bytes. The image only points into the
// caller's vector, so that vector must outlive it and must not be resized; whatever it held before
// is replaced.
SVGA3dSurfaceImage
HostImage(uint32_t format, uint32_t w, uint32_t h, uint32_t d, std::vector<uint8_t> *store,
          uint32_t seed)
{
   SVGA3dSurfaceImage img = {};
   img.format = (SVGA3dSurfaceFormat)format;
   img.size = { w, h, d };
   const SVGA3dSurfaceDesc *desc = &g_SVGA3dSurfaceDescs[format];
   // Pitches come from the format's description, so block-compressed and other formats whose rows
   // are not simply width times texel size get a store of the right length.
   img.rowPitch = SVGA3dSurface_CalcPitch(desc, &img.size);
   img.slicePitch = SVGA3dSurface_CalcSlicePitch(desc, &img.size, img.rowPitch);
   *store = RandomBytes((size_t)img.slicePitch * d, seed);
   img.data = store->data();
   return img;
}

// Needs no device: the function works from its five arguments. The results are Vulkan property
// bits: 0x1 device-local, 0x6 visible and coherent, 0xA visible and cached. The size rows place
// the limit for dynamic buffers between 4,000,000 and 4,194,304 bytes, and the render target row
// shows that the bind flag outweighs a staging hint.
TEST(VkSurfaceMemory, PreferenceFollowsBindFlagsSizeAndHint)
{
   struct Row {
      const char *name;
      int32_t sid;
      uint32_t format, hint;
      uint16_t bind;
      uint32_t width;
      uint32_t want;
   } rows[] = {
      { "16 MiB dynamic vertex buffer", 1, 37, VKR_HINT_DYNAMIC, VKR_BIND_VB, 16u << 20, 0x1 },
      { "dynamic vertex buffer just over the limit", 1, 37, VKR_HINT_DYNAMIC, VKR_BIND_VB,
        0x400000, 0x1 },
      { "4,000,000-byte dynamic vertex buffer", 1, 37, VKR_HINT_DYNAMIC, VKR_BIND_VB, 4000000,
        0xA },
      { "internal dynamic buffer", -1, 37, VKR_HINT_DYNAMIC, VKR_BIND_VB, 4096, 0x6 },
      { "render target whatever the hint", 1, 2, VKR_HINT_STAGING, VKR_BIND_RT, 64, 0x1 },
      { "staging texture", 1, 15, VKR_HINT_STAGING, 0, 64, 0xA },
      { "readback hint", 1, 2, 6, 0, 64, 0xA },
      { "static texture", 1, 2, VKR_HINT_STATIC, VKR_BIND_SR, 64, 0x1 },
   };
   for (const Row &r : rows) {
      EXPECT_EQ(VKRSurface_MemoryPreference(r.sid, r.format, r.hint, r.bind, r.width), r.want)
         << r.name;
   }
}

TEST_F(VkSurfaceTest, DefinitionsBecomeBuffersStagingTexturesOrImages)
{
   // Static, because a lambda that is to become a plain Vulkan function pointer cannot capture and
   // reaches only variables of static lifetime.
   static VkImageCreateFlags lastFlags;
   static PFN_vkCreateImage vkrCreateImageReal;
   // Saved before the swap, or the hook would end up calling itself.
   vkrCreateImageReal = VK.CreateImage;
   VkSwap<PFN_vkCreateImage> swap(
      VK.CreateImage, [](VkDevice d, const VkImageCreateInfo *info, const VkAllocationCallbacks *a,
                         VkImage *out) {
         lastFlags = info->flags;
         return vkrCreateImageReal(d, info, a, out);
      });
   // A cube-compatible image needs square faces, so six layers of 64 x 64 get the flag and six of
   // 128 x 64 do not. The D24S8 row asks for staging but is expected as an ordinary image, hence
   // its flags of 0.
   struct Row {
      const char *name;
      uint32_t format, dimension, w, h, layers, hint;
      uint16_t bind;
      uint8_t flags;       /* buffer, staging or neither */
      bool cube;
   } rows[] = {
      { "dynamic vertex buffer", 37, 0, 16u << 20, 1, 1, VKR_HINT_DYNAMIC, VKR_BIND_VB,
        VKR_SURF_BUFFER, false },
      { "BC1 staging texture", 15, 2, 64, 64, 1, VKR_HINT_STAGING, 0, VKR_SURF_STAGING, false },
      { "D24S8 staging description", 9, 2, 64, 64, 1, VKR_HINT_STAGING, 0, 0, false },
      { "six layers 64 x 64", 2, 2, 64, 64, 6, VKR_HINT_DEFAULT, VKR_BIND_SR, 0, true },
      { "six layers 128 x 64", 2, 2, 128, 64, 6, VKR_HINT_DEFAULT, VKR_BIND_SR, 0, false },
      { "cube", 2, 4, 32, 32, 6, VKR_HINT_DEFAULT, VKR_BIND_SR, 0, true },
   };
   for (const Row &r : rows) {
      // Rows that become buffers create no image, so a value left from an earlier row must not
      // linger here.
      lastFlags = 0;
      uint32_t sid = Define(r.format, r.dimension, r.w, r.h, 1, 1, r.layers, r.bind, r.hint);
      VKRSurface *s = VKR_GetSurface(sid);
      ASSERT_NE(s, nullptr) << r.name << log->Text();
      EXPECT_EQ(s->flags & (VKR_SURF_BUFFER | VKR_SURF_STAGING), r.flags) << r.name;
      if (r.flags == 0) {
         EXPECT_NE(s->image, VK_NULL_HANDLE) << r.name;
         EXPECT_EQ((lastFlags & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT) != 0, r.cube) << r.name;
      }
      if (r.flags == VKR_SURF_STAGING) {
         // A staging texture is mapped when it is created and stays so, which is why the pointer
         // is there before anyone has asked for a mapping.
         EXPECT_NE(s->pMappedMemory, nullptr) << r.name;
         EXPECT_EQ(s->copyFormat, r.format) << r.name;
      }
   }
}

// One box in one mip and one layer (the face field) of a surface; the box is in texels of that
// mip, not of the top level.
struct RoundTrip {
   const char *name;
   uint32_t format;
   uint32_t w, h, mips, layers;
   uint32_t mip, face;
   SVGA3dBox box;
};

// The base is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second ::testing::Test.
class VkSurfaceRoundTrip : public VkSurfaceTest,
                           public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(VkSurfaceRoundTrip, WrittenPixelsReadBackBitExact)
{
   const RoundTrip &p = GetParam();
   // Formats 9 and 61 hold depth and stencil and are bound as such; the others are read by
   // shaders.
   uint32_t sid = Define(p.format, 2, p.w, p.h, 1, p.mips, p.layers,
                         p.format == 9 || p.format == 61 ? VKR_BIND_DS : VKR_BIND_SR);
   ASSERT_NE(VKR_GetSurface(sid), nullptr) << log->Text();
   const SVGA3dBox &b = p.box;
   std::vector<uint8_t> in, out;
   SVGA3dSurfaceImage src = HostImage(p.format, b.w, b.h, b.d, &in, 7);
   // A different seed from the source's, so a read that writes nothing, or only part of the box,
   // shows up as a difference.
   SVGA3dSurfaceImage dst = HostImage(p.format, b.w, b.h, b.d, &out, 8);
   if (p.format == 61) {
      /* Depth within [0, 1], as copies into a depth image need; stencil keeps its low byte. */
      for (size_t i = 0; i < in.size(); i += 8) {
         // Random bytes taken as a float could be NaN or far above 1. One random byte divided by
         // 255 stays in range, for example 51 gives 0.2.
         float depth = (float)in[i] / 255.0f;
         memcpy(&in[i], &depth, 4);
         // Each texel has 8 bytes: four of depth, one of stencil, three unused. The unused ones
         // are set to 0, the value the comparison expects back.
         in[i + 5] = in[i + 6] = in[i + 7] = 0;
      }
   }
   RenderOpsImageId image = { sid, p.face, p.mip };
   SVGA3dCopyBox cb = { b.x, b.y, b.z, b.w, b.h, b.d, 0, 0, 0 };
   renderOpsState.installed.WriteImage(&src, &image, 0, &cb);
   // The mirror of the first box: the first three numbers of a copy box are the destination corner
   // and the last three the source corner, so the surface's offset moves to the end.
   SVGA3dCopyBox rb = { 0, 0, 0, b.w, b.h, b.d, b.x, b.y, b.z };
   renderOpsState.installed.ReadImage(&image, &dst, &rb);
   size_t diff = 0;
   while (diff < out.size() && out[diff] == in[diff]) diff++;
   // The loop stops at the first differing byte or at the end, so the index equals the size
   // exactly when all bytes agree.
   EXPECT_EQ(diff, out.size()) << p.name << ": first difference at byte " << diff;
}

// The mip row checks the rounding of level sizes: 100 x 1 has seven levels of width 100, 50, 25,
// 12, 6, 3 and 1, so mip 3 is 12 wide while the height stays 1. The edge row ends exactly at 50 +
// 14 = 64 and 40 + 8 = 48. The DXT1 box starts and ends on multiples of 4, since compressed blocks
// cannot be split.
INSTANTIATE_TEST_SUITE_P(
   FormatsAndBoxes, VkSurfaceRoundTrip,
   ::testing::Values(
      RoundTrip{ "A8R8G8B8_whole", 2, 64, 48, 1, 1, 0, 0, { 0, 0, 0, 64, 48, 1 } },
      RoundTrip{ "X8R8G8B8_interior", 1, 64, 48, 1, 1, 0, 0, { 9, 3, 0, 31, 17, 1 } },
      RoundTrip{ "R32G32B32_FLOAT_interior", 50, 16, 16, 1, 1, 0, 0, { 1, 2, 0, 9, 7, 1 } },
      RoundTrip{ "BC1_UNORM_whole", 136, 16, 16, 1, 1, 0, 0, { 0, 0, 0, 16, 16, 1 } },
      RoundTrip{ "A8R8G8B8_interior", 2, 64, 48, 1, 1, 0, 0, { 5, 7, 0, 17, 9, 1 } },
      RoundTrip{ "A8R8G8B8_on_the_edges", 2, 64, 48, 1, 1, 0, 0, { 50, 40, 0, 14, 8, 1 } },
      RoundTrip{ "R5G6B5_interior", 3, 33, 17, 1, 1, 0, 0, { 3, 2, 0, 20, 10, 1 } },
      RoundTrip{ "A4R4G4B4_whole", 6, 16, 16, 1, 1, 0, 0, { 0, 0, 0, 16, 16, 1 } },
      RoundTrip{ "R11G11B10_whole", 66, 16, 8, 1, 1, 0, 0, { 0, 0, 0, 16, 8, 1 } },
      RoundTrip{ "DXT1_interior_blocks", 15, 32, 32, 1, 1, 0, 0, { 8, 4, 0, 16, 8, 1 } },
      RoundTrip{ "A8R8G8B8_mip_3_of_100x1", 2, 100, 1, 7, 1, 3, 0, { 0, 0, 0, 12, 1, 1 } },
      RoundTrip{ "A8R8G8B8_one_layer_of_an_array", 2, 16, 16, 1, 4, 0, 2,
                 { 0, 0, 0, 16, 16, 1 } },
      RoundTrip{ "D24S8_planes_split_and_joined", 9, 32, 16, 1, 1, 0, 0,
                 { 4, 2, 0, 20, 10, 1 } },
      RoundTrip{ "D32S8_planes_split_and_joined", 61, 16, 16, 1, 1, 0, 0,
                 { 0, 0, 0, 16, 16, 1 } }),
   [](const ::testing::TestParamInfo<RoundTrip> &info) { return std::string(info.param.name); });

TEST_F(VkSurfaceTest, UploadsLargerThanTheStagingRingRoundTrip)
{
   // 3 MiB more than the ring, so the upload and the read cannot be placed there as a whole even
   // when the ring is empty.
   uint32_t size = VKR_STAGING_RING_SIZE + (3u << 20);
   uint32_t sid = Define(37, 0, size, 1, 1, 1, 1, VKR_BIND_VB, VKR_HINT_DEFAULT);
   ASSERT_NE(VKR_GetSurface(sid), nullptr) << log->Text();
   std::vector<uint8_t> in, out;
   SVGA3dSurfaceImage src = HostImage(37, size, 1, 1, &in, 3);
   SVGA3dSurfaceImage dst = HostImage(37, size, 1, 1, &out, 4);
   RenderOpsImageId image = { sid, 0, 0 };
   SVGA3dCopyBox cb = { 0, 0, 0, size, 1, 1, 0, 0, 0 };
   renderOpsState.installed.WriteImage(&src, &image, 0, &cb);
   renderOpsState.installed.ReadImage(&image, &dst, &cb);
   EXPECT_TRUE(in == out);
}

// A write to a buffer the GPU still uses must not touch its memory at once, so the map goes
// through staging; once the buffer is idle the same call may hand out the memory itself.
TEST_F(VkSurfaceTest, BusyBufferMapsThroughStagingIdleOneInPlace)
{
   uint32_t sid = Define(37, 0, 4096, 1, 1, 1, 1, VKR_BIND_VB, VKR_HINT_DYNAMIC);
   VKRSurface *s = VKR_GetSurface(sid);
   ASSERT_NE(s, nullptr);
   // Without host-visible memory (0x2) there would be no direct path to compare with.
   ASSERT_NE(s->memFlags & 0x2, 0u);
   RenderOpsImageId image = { sid, 0, 0 };
   RenderOpsMappedImage m;

   /* A zero fill recorded but not submitted keeps the buffer busy. */
   qelGlobals.config.qel_vk_enableDirectBufferMapping = false;
   // Direct mapping is off just for this call. With it on, the zeros of an idle buffer could be
   // written by the CPU and nothing would be recorded to keep it busy.
   renderOpsState.installed.ZeroSurface(sid);
   qelGlobals.config.qel_vk_enableDirectBufferMapping = true;
   ASSERT_FALSE(VKRCommandEncoder_IsSeqComplete(enc, s->lastUse, true));
   SVGA3dBox whole = { 0, 0, 0, 4096, 1, 1 };
   uint8_t *data = static_cast<uint8_t *>(QELRenderOps_MapBox(
      &renderOpsState.installed, &image, &whole, RENDEROPS_MAP_WRITE | RENDEROPS_MAP_DISCARD,
      &m));
   ASSERT_NE(data, nullptr);
   // The renderer keeps its own mapping record inside rendererData; direct is 0 when the pointer
   // leads to staging memory.
   EXPECT_EQ(reinterpret_cast<VKRMapping *>(m.rendererData)->direct, 0);
   memset(data, 0x5A, 4096);
   QELRenderOps_EndImageAccess(&renderOpsState.installed, &m);

   // Completes the fill and then the staged write, which makes the buffer idle for the second map.
   VKRCommandEncoder_Finish(enc, 0);
   SVGA3dBox box = { 100, 0, 0, 200, 1, 1 };
   data = static_cast<uint8_t *>(QELRenderOps_MapBox(&renderOpsState.installed, &image, &box,
                                                     RENDEROPS_MAP_READ, &m));
   ASSERT_NE(data, nullptr);
   EXPECT_EQ(reinterpret_cast<VKRMapping *>(m.rendererData)->direct, 1);
   // The pointer starts at the box, not at the surface: data[0] is byte 100 and data[199] is byte
   // 299 of the buffer.
   EXPECT_EQ(data[0], 0x5A);
   EXPECT_EQ(data[199], 0x5A);
   QELRenderOps_EndImageAccess(&renderOpsState.installed, &m);
}

TEST_F(VkSurfaceTest, DirectMapsOfMemoryWithoutCoherenceFlushInsideTheMapping)
{
   uint32_t sid = Define(37, 0, 4096, 1, 1, 1, 1, VKR_BIND_VB, VKR_HINT_DYNAMIC);
   VKRSurface *s = VKR_GetSurface(sid);
   ASSERT_NE(s, nullptr);
   ASSERT_NE(s->memFlags & 0x2, 0u);
   ASSERT_GT(dev->props.limits.nonCoherentAtomSize, 1u) << "boxes below must be off the atom";
   /* As memory without HOST_COHERENT: every direct map invalidates or flushes. */
   s->memFlags &= ~0x4u;
   // With the coherent bit 0x4 cleared, direct maps have to flush and invalidate. Vulkan wants
   // such ranges to start on an atom and to end on one or at the end of the memory.
   RenderOpsImageId image = { sid, 0, 0 };
   // With an atom of 64, bytes 100 to 299 need the range 64 to 320. The rows that reach byte 4095
   // check that rounding the end up does not run past the mapping.
   struct {
      const char *name;
      uint32_t x, w;
   } const rows[] = {
      { "inside, off the atom at both ends", 100, 200 },
      { "from one byte in to the end", 1, 4095 },
      { "from the start, short", 0, 10 },
      { "last byte", 4095, 1 },
   };
   uint8_t value = 0x10;
   for (const auto &r : rows) {
      // A new value for each row, so bytes left by an earlier row cannot pass for this one's, and
      // the neighbours of the box can be told apart from it.
      value++;
      SVGA3dBox box = { r.x, 0, 0, r.w, 1, 1 };
      RenderOpsMappedImage m;
      uint8_t *data = static_cast<uint8_t *>(
         VKRSurface_MapBox(dev, s, &image, &box, RENDEROPS_MAP_READ | RENDEROPS_MAP_WRITE, &m));
      ASSERT_NE(data, nullptr) << r.name << log->Text();
      EXPECT_EQ(reinterpret_cast<VKRMapping *>(m.rendererData)->direct, 1) << r.name;
      memset(data, value, r.w);
      VKRSurface_Unmap(dev, s, &m);

      /* Read back through staging: the bytes landed at x, the rest kept. */
      qelGlobals.config.qel_vk_enableDirectBufferMapping = false;
      // Switching direct mapping off sends this read through staging, so it sees what the GPU
      // finds in the buffer and not merely the CPU's view of the same mapping.
      SVGA3dBox whole = { 0, 0, 0, 4096, 1, 1 };
      const uint8_t *all = static_cast<const uint8_t *>(
         VKRSurface_MapBox(dev, s, &image, &whole, RENDEROPS_MAP_READ, &m));
      // Restored before the assertion, which may leave the test early.
      qelGlobals.config.qel_vk_enableDirectBufferMapping = true;
      ASSERT_NE(all, nullptr) << r.name;
      EXPECT_EQ(all[r.x], value) << r.name;
      EXPECT_EQ(all[r.x + r.w - 1], value) << r.name;
      if (r.x > 0) {
         EXPECT_NE(all[r.x - 1], value) << r.name;
      }
      if (r.x + r.w < 4096) {
         EXPECT_NE(all[r.x + r.w], value) << r.name;
      }
      VKRSurface_Unmap(dev, s, &m);
      VKRCommandEncoder_Finish(enc, 0);
      // Findings are compared after the row's work has finished and then dropped, so that one
      // row's complaint is not reported again under the next row's name.
      EXPECT_EQ(nvltest::ValidationFindings(), std::vector<std::string>()) << r.name;
      nvltest::ForgetValidationFindings();
   }
}

TEST_F(VkSurfaceTest, ZeroingClearsEveryKindOfSurface)
{
   struct Row {
      const char *name;
      uint32_t format, dimension, w, h, hint;
      uint16_t bind;
      // Whether direct mapping is allowed while zeroing. The two host-visible rows differ only in
      // this: one is cleared by the CPU through a mapping, the other by a recorded fill.
      bool direct;
   } rows[] = {
      { "colour image", 2, 2, 32, 16, VKR_HINT_DEFAULT, VKR_BIND_SR, true },
      { "depth image", 9, 2, 32, 16, VKR_HINT_DEFAULT, VKR_BIND_DS, true },
      { "staging texture", 2, 2, 32, 16, VKR_HINT_STAGING, 0, true },
      { "device-local buffer", 37, 0, 1000, 1, VKR_HINT_DEFAULT, VKR_BIND_VB, true },
      { "host-visible buffer mapped", 37, 0, 1000, 1, VKR_HINT_DYNAMIC, VKR_BIND_VB, true },
      { "host-visible buffer filled", 37, 0, 1000, 1, VKR_HINT_DYNAMIC, VKR_BIND_VB, false },
      { "NV12 by the CPU", 44, 2, 32, 16, VKR_HINT_DEFAULT, VKR_BIND_SR, true },
   };
   for (const Row &r : rows) {
      uint32_t sid = Define(r.format, r.dimension, r.w, r.h, 1, 1, 1, r.bind, r.hint);
      ASSERT_NE(VKR_GetSurface(sid), nullptr) << r.name << log->Text();
      std::vector<uint8_t> in, out;
      SVGA3dSurfaceImage src = HostImage(r.format, r.w, r.h, 1, &in, 11);
      SVGA3dSurfaceImage dst = HostImage(r.format, r.w, r.h, 1, &out, 12);
      RenderOpsImageId image = { sid, 0, 0 };
      SVGA3dCopyBox cb = { 0, 0, 0, r.w, r.h, 1, 0, 0, 0 };
      // Random bytes go in first; fresh memory may happen to be zero, and then a clear that did
      // nothing would pass.
      renderOpsState.installed.WriteImage(&src, &image, 0, &cb);
      qelGlobals.config.qel_vk_enableDirectBufferMapping = r.direct;
      // This is the slot used when a surface's contents are first set up, called here on a surface
      // that already holds data.
      renderOpsState.installed.InitSurfaceContents(sid);
      qelGlobals.config.qel_vk_enableDirectBufferMapping = true;
      renderOpsState.installed.ReadImage(&image, &dst, &cb);
      std::vector<uint8_t> want(out.size(), 0);
      if (r.format == SVGA3D_NV12) {
         /*
          * The device keeps NV12 as A8R8G8B8: the zeros come back through
          * that conversion, and reach the host image by the same copy.
          */
         std::vector<uint8_t> zeroStore, rgba;
         SVGA3dSurfaceImage zeros = HostImage(r.format, r.w, r.h, 1, &zeroStore, 0);
         SDraw_ClearImage(&zeros);
         // The zeros go from NV12 to A8R8G8B8 and back, the two conversions the device path also
         // makes. What comes out need not be zero, so a plain comparison with zeros would be wrong
         // for this format.
         SVGA3dSurfaceImage mid = HostImage(SVGA3D_A8R8G8B8, r.w, r.h, 1, &rgba, 0);
         SVGA3dSurface_CopyBox(&zeros, &mid, &cb);
         SVGA3dSurface_CopyBox(&mid, &zeros, &cb);
         // Refills the expected bytes with seed 12, the one used for the read-back image, so bytes
         // that the copy does not touch agree on both sides.
         SVGA3dSurfaceImage expect = HostImage(r.format, r.w, r.h, 1, &want, 12);
         SVGA3dSurface_CopyBox(&zeros, &expect, &cb);
      }
      size_t diff = 0;
      while (diff < out.size() && out[diff] == want[diff]) diff++;
      EXPECT_EQ(diff, out.size()) << r.name << ": first difference at byte " << diff;
   }
}

// Destroying takes the id away at once, but the memory stays until the commands that use it have
// retired. When too much memory would wait like this, the destroy call itself submits and waits.
TEST_F(VkSurfaceTest, SurfaceInUseIsDestroyedAtRetirementOrAtOnceBeyondTheOvercommit)
{
   uint32_t sid = Define(2, 2, 256, 256);
   // The recorded clear makes the surface busy; an idle one would show nothing about deferral.
   renderOpsState.installed.ZeroSurface(sid);
   uint64_t withSurface = dev->gpuBytesInUse;
   ASSERT_GT(withSurface, baseBytes);
   // The test destroys the surface itself, so TearDown must not do it a second time.
   defined.clear();
   QELRenderOps_DestroySurface(&renderOpsState.installed, sid);
   EXPECT_EQ(VKR_GetSurface(sid), nullptr);
   EXPECT_EQ(dev->gpuBytesInUse, withSurface) << "still used by the recording buffer";
   VKRCommandEncoder_Finish(enc, 0);
   EXPECT_EQ(dev->gpuBytesInUse, baseBytes);

   /* A 1 MiB overcommit: a 2 MiB image goes as soon as the GPU is done. */
   qelGlobals.config.qel_vk_gpuSurfaceMemOvercommitMB = 1;
   // 1024 * 512 * 4 bytes are 2 MiB, twice the overcommit set above.
   sid = Define(2, 2, 1024, 512);
   renderOpsState.installed.ZeroSurface(sid);
   ASSERT_NE(enc->current, nullptr);
   defined.clear();
   QELRenderOps_DestroySurface(&renderOpsState.installed, sid);
   // No Finish was called here: the destroy call did the submitting and waiting, which also left
   // the encoder without a current command buffer.
   EXPECT_EQ(dev->gpuBytesInUse, baseBytes);
   EXPECT_EQ(enc->current, nullptr);
}

// A refused definition still uses up an id, and guest commands may go on naming it. Each operation
// on such an id has to return quietly and leave host memory alone.
TEST_F(VkSurfaceTest, RefusedDefinitionsLeaveNoSurfaceAndItsOperationsDoNothing)
{
   struct Row {
      const char *name;
      uint32_t format, dimension, w, h, d, mips, layers;
   } rows[] = {
      { "zero width", 2, 2, 0, 16, 1, 1, 1 },
      { "zero height", 2, 2, 16, 0, 1, 1, 1 },
      { "zero mips", 2, 2, 16, 16, 1, 0, 1 },
      { "zero layers", 2, 2, 16, 16, 1, 1, 0 },
      { "more mips than the size allows", 2, 2, 16, 16, 1, 6, 1 },
      { "texture with the buffer dimension", 2, 0, 16, 16, 1, 1, 1 },
      { "dimension beyond cube", 2, 9, 16, 16, 1, 1, 1 },
      { "format past the table", 200, 2, 16, 16, 1, 1, 1 },
   };
   for (const Row &r : rows) {
      uint32_t sid = Define(r.format, r.dimension, r.w, r.h, r.d, r.mips, r.layers);
      EXPECT_EQ(VKR_GetSurface(sid), nullptr) << r.name;
      // 64 bytes hold the 4 x 4 image exactly. They must still be 0xAB at the end, which shows
      // that reading from a missing surface writes nothing to the host.
      std::vector<uint8_t> store(64, 0xAB);
      SVGA3dSurfaceImage host = { SVGA3D_A8R8G8B8, { 4, 4, 1 }, 16, 64, store.data() };
      RenderOpsImageId image = { sid, 0, 0 };
      SVGA3dCopyBox cb = { 0, 0, 0, 4, 4, 1, 0, 0, 0 };
      renderOpsState.installed.WriteImage(&host, &image, 0, &cb);
      renderOpsState.installed.ReadImage(&image, &host, &cb);
      renderOpsState.installed.ZeroSurface(sid);
      RenderOpsMappedImage m;
      EXPECT_EQ(QELRenderOps_MapImage(&renderOpsState.installed, &image, RENDEROPS_MAP_READ, &m),
                nullptr) << r.name;
      // Called after the failed map as well: callers may pair the two calls without looking at the
      // result, so the failing map has to leave m in a state this accepts.
      QELRenderOps_EndImageAccess(&renderOpsState.installed, &m);
      EXPECT_EQ(store, std::vector<uint8_t>(64, 0xAB)) << r.name;
   }
   EXPECT_NE(log->Text().find("not defined"), std::string::npos);
}

TEST_F(VkSurfaceTest, MapsOutsideTheSurfaceGiveNoData)
{
   // Two mips (16 x 16 and 8 x 8) and two layers, so the valid indices are 0 and 1 for both.
   uint32_t sid = Define(2, 2, 16, 16, 1, 2, 2);
   // The image id is written as surface, layer, mip. In the third row mip 1 is 8 texels wide, so x
   // = 8 is the first column outside it.
   struct Row {
      const char *name;
      RenderOpsImageId image;
      SVGA3dBox box;
   } rows[] = {
      { "mip past the last", { sid, 0, 2 }, { 0, 0, 0, 1, 1, 1 } },
      { "layer past the last", { sid, 2, 0 }, { 0, 0, 0, 1, 1, 1 } },
      { "x beyond the mip", { sid, 0, 1 }, { 8, 0, 0, 1, 1, 1 } },
      { "empty box", { sid, 0, 0 }, { 0, 0, 0, 0, 4, 1 } },
   };
   for (const Row &r : rows) {
      RenderOpsMappedImage m;
      EXPECT_EQ(QELRenderOps_MapBox(&renderOpsState.installed, &r.image, &r.box,
                                    RENDEROPS_MAP_READ, &m),
                nullptr) << r.name;
      QELRenderOps_EndImageAccess(&renderOpsState.installed, &m);
   }
   /* A box running past the edge is clipped to the level. */
   RenderOpsImageId image = { sid, 1, 1 };
   SVGA3dBox box = { 6, 6, 0, 100, 100, 1 };
   RenderOpsMappedImage m;
   ASSERT_NE(QELRenderOps_MapBox(&renderOpsState.installed, &image, &box, RENDEROPS_MAP_READ, &m),
             nullptr);
   // The level is 8 x 8 and the box starts at 6, which leaves 2 of the 100 columns and rows asked
   // for.
   EXPECT_EQ(m.info.size.width, 2u);
   EXPECT_EQ(m.info.size.height, 2u);
   QELRenderOps_EndImageAccess(&renderOpsState.installed, &m);
}

// Works on format numbers alone, without a device. The order of the pair matters: format 2 into 1
// can drop its alpha, but 1 into 2 would have to make one up. Scaling turns a raw copy inside a
// class into a blit. In mode 2 the accepted pair is linear into sRGB and unscaled; even 141 into
// itself is refused there.
TEST(VkCopyClass, RgbaClassesDecideRawCopiesBlitsOrNothing)
{
   struct Row {
      const char *name;
      uint32_t src, dst;
      bool scaled;
      uint32_t mode, want;
   } rows[] = {
      { "A8R8G8B8 into X8R8G8B8 is raw", 2, 1, false, 0, VKR_COPY_RAW },
      { "X8R8G8B8 into A8R8G8B8 would invent alpha", 1, 2, false, 0, VKR_COPY_REFUSE },
      { "BGRA into RGBA changes the order", 141, 68, false, 0, VKR_COPY_REFUSE },
      { "scaled same class blits", 2, 141, true, 0, VKR_COPY_BLIT },
      { "sRGB into linear differs", 115, 141, false, 0, VKR_COPY_REFUSE },
      { "mode 2 linear into sRGB unscaled is raw", 141, 115, false, 2, VKR_COPY_RAW },
      { "mode 2 linear into sRGB scaled is not", 141, 115, true, 2, VKR_COPY_REFUSE },
      { "mode 2 into linear is not", 141, 141, false, 2, VKR_COPY_REFUSE },
      { "a format outside the classes", 3, 2, false, 0, VKR_COPY_REFUSE },
   };
   for (const Row &r : rows) {
      EXPECT_EQ(VKRCopy_Classify(r.src, r.dst, r.scaled, r.mode), r.want) << r.name;
   }
}

TEST_F(VkSurfaceTest, CopyDecisionsByFormatsAndUse)
{
   // The row with index 4 is overwritten after the table, so adding or removing a row above it
   // means changing that index as well.
   struct Row {
      const char *name;
      uint32_t src;
      uint16_t srcBind;
      uint32_t dst;
      uint16_t dstBind;
      // Changes the answer for one and the same pair: 141 into 68 is a blit when the flag is false
      // and a raw copy when it is true.
      bool allowConvert;
      uint32_t want;
   } rows[] = {
      { "A8R8G8B8 into X8R8G8B8", 2, VKR_BIND_SR, 1, VKR_BIND_SR, true, VKR_COPY_RAW },
      { "B8G8R8A8 into R8G8B8A8 exact: the GPU blit converts", 141, VKR_BIND_SR, 68,
        VKR_BIND_RT, false, VKR_COPY_BLIT },
      { "B8G8R8A8 into R8G8B8A8 with conversion allowed", 141, VKR_BIND_SR, 68, VKR_BIND_RT,
        true, VKR_COPY_RAW },
      { "into LUMINANCE8_ALPHA8", 3, VKR_BIND_SR, 14, VKR_BIND_SR, true, VKR_COPY_REFUSE },
      { "D32_FLOAT into R32_FLOAT", 58 + 0, 0, 0, 0, true, VKR_COPY_SHADER_BLIT },
      { "D24S8 into a 4-byte colour format", 9, VKR_BIND_DS, 2, VKR_BIND_SR, true,
        VKR_COPY_TEMP_BUFFER },
      { "same format", 3, VKR_BIND_SR, 3, VKR_BIND_SR, false, VKR_COPY_RAW },
   };
   /* The depth row needs its two formats by name. */
   rows[4].src = SVGA3D_D32_FLOAT;
   rows[4].srcBind = VKR_BIND_DS;
   rows[4].dst = SVGA3D_R32_FLOAT;
   rows[4].dstBind = VKR_BIND_RT;
   for (const Row &r : rows) {
      // The decision looks at real surfaces and not just formats, so both are created with the
      // row's bind flags. They share size and sample count, leaving format and use as the only
      // differences.
      VKRSurface *a = VKR_GetSurface(Define(r.src, 2, 16, 16, 1, 1, 1, r.srcBind));
      VKRSurface *b = VKR_GetSurface(Define(r.dst, 2, 16, 16, 1, 1, 1, r.dstBind));
      ASSERT_TRUE(a != nullptr && b != nullptr) << r.name << log->Text();
      uint32_t options = 0;
      EXPECT_EQ(VKRCopy_Decide(dev, a, b, r.allowConvert, &options), r.want) << r.name;
   }
}

// The CPU copy routine gives the reference: the same random bytes go through both paths, and the
// whole destination is compared, so bytes outside the box have to survive too.
TEST_F(VkSurfaceTest, CopiesMatchTheCpuCopyAndClipAtTheEdges)
{
   struct Row {
      const char *name;
      uint32_t src, dst;
      bool sameSurface;
      SVGA3dCopyBox box;
   } rows[] = {
      { "raw copy between formats", 2, 1, false, { 3, 4, 0, 20, 10, 1, 1, 2, 0 } },
      { "same format", 3, 3, false, { 0, 0, 0, 32, 32, 1, 0, 0, 0 } },
      { "clipped at both surfaces' edges", 2, 2, false, { 24, 0, 0, 100, 100, 1, 20, 10, 0 } },
      { "inside one surface apart", 2, 2, true, { 0, 0, 0, 8, 8, 1, 16, 16, 0 } },
      { "inside one surface overlapping", 2, 2, true, { 2, 1, 0, 20, 20, 1, 0, 0, 0 } },
      { "block-compressed raw copy", 15, 15, false, { 4, 8, 0, 8, 8, 1, 0, 4, 0 } },
   };
   for (const Row &r : rows) {
      uint32_t sidA = Define(r.src, 2, 32, 32);
      uint32_t sidB = r.sameSurface ? sidA : Define(r.dst, 2, 32, 32);
      std::vector<uint8_t> a, b, out, want;
      SVGA3dSurfaceImage ia = HostImage(r.src, 32, 32, 1, &a, 21);
      SVGA3dSurfaceImage ib = HostImage(r.dst, 32, 32, 1, &b, 22);
      SVGA3dSurfaceImage io = HostImage(r.dst, 32, 32, 1, &out, 23);
      RenderOpsImageId idA = { sidA, 0, 0 }, idB = { sidB, 0, 0 };
      SVGA3dCopyBox whole = { 0, 0, 0, 32, 32, 1, 0, 0, 0 };
      renderOpsState.installed.WriteImage(&ia, &idA, 0, &whole);
      if (!r.sameSurface) {
         renderOpsState.installed.WriteImage(&ib, &idB, 0, &whole);
      }
      /* The CPU's answer: the source as it was, copied into the destination as it was. */
      want = r.sameSurface ? a : b;
      // Same layout as the destination image, but pointing at the expected bytes, so the CPU copy
      // leaves the original data alone.
      SVGA3dSurfaceImage iw = ib;
      iw.data = want.data();
      SVGA3dSize size = { 32, 32, 1 };
      SVGA3dCopyBox clipped;
      // Only the CPU routine is given the clipped box. The renderer gets the raw one below and has
      // to clip by itself.
      ASSERT_TRUE(SVGA3dSurface_ClipCopyBox(&size, &size, &r.box, &clipped));
      // Reads one buffer and writes another, so even in the overlapping case the source is seen as
      // it was before the copy, which is what the renderer has to match.
      SVGA3dSurface_CopyBox(&ia, &iw, &clipped);
      if (r.sameSurface) {
         renderOpsState.installed.IntraSurfaceCopy(&idA, &r.box);
      } else {
         renderOpsState.installed.ImageCopy(&idA, &idB, &r.box);
      }
      renderOpsState.installed.ReadImage(&idB, &io, &whole);
      EXPECT_TRUE(out == want) << r.name;
   }
}

TEST_F(VkSurfaceTest, ShaderCopiesBetweenVolumesCopyEverySliceOfTheBox)
{
   /* No alpha into alpha has no raw path: the shader copies, reading alpha as one. */
   for (bool stretch : {false, true}) {
      uint32_t src = Define(SVGA3D_X8R8G8B8, 3, 8, 8, 4);
      uint32_t dst = Define(SVGA3D_A8R8G8B8, 3, 8, 8, 4, 1, 1, VKR_BIND_SR | VKR_BIND_RT);
      uint32_t options = 0;
      // If this pair ever found another path, the test would go on passing without trying the
      // shader, so the decision is checked first.
      ASSERT_EQ(VKRCopy_Decide(dev, VKR_GetSurface(src), VKR_GetSurface(dst), true, &options),
                (uint32_t)VKR_COPY_SHADER_BLIT);
      std::vector<uint8_t> a, b, out;
      SVGA3dSurfaceImage ia = HostImage(SVGA3D_X8R8G8B8, 8, 8, 4, &a, 41);
      SVGA3dSurfaceImage ib = HostImage(SVGA3D_A8R8G8B8, 8, 8, 4, &b, 42);
      SVGA3dSurfaceImage io = HostImage(SVGA3D_A8R8G8B8, 8, 8, 4, &out, 43);
      RenderOpsImageId idA = {src, 0, 0}, idB = {dst, 0, 0};
      SVGA3dCopyBox whole = {0, 0, 0, 8, 8, 4, 0, 0, 0};
      renderOpsState.installed.WriteImage(&ia, &idA, 0, &whole);
      renderOpsState.installed.WriteImage(&ib, &idB, 0, &whole);
      /* Slices 1 and 2 of the source land on slices 2 and 3; slices 0 and 1 stay. */
      if (stretch) {
         // Both boxes have the same size, so the stretch call has nothing to scale and must give
         // the same result as the plain copy.
         SVGA3dBox sb = {0, 0, 1, 8, 8, 2}, db = {0, 0, 2, 8, 8, 2};
         VKR_SurfaceStretchBlt(&idA, &idB, &sb, &db, 0);
      } else {
         SVGA3dCopyBox box = {0, 0, 2, 8, 8, 2, 0, 0, 1};
         VKR_CopyRegionNoContext(&idA, &idB, &box);
      }
      /* The draw made the encoder's vertex ring, which lives as long as the encoder. */
      if (!stretch) {
         // Added in the first pass only, which is the one that does not stretch. Without it the
         // leak check in TearDown would take the ring for a lost allocation.
         ASSERT_NE(enc->internalVB.surface, nullptr);
         baseBytes += enc->internalVB.surface->allocSize;
      }
      renderOpsState.installed.ReadImage(&idB, &io, &whole);
      std::vector<uint8_t> want = b;
      // A slice is 8 * 8 * 4 = 256 bytes. Slices 2 and 3 are taken from source slices 1 and 2, and
      // byte 3 of each of the 64 texels is alpha, which a format without alpha reads as one,
      // stored as 0xFF.
      for (uint32_t z = 2; z < 4; z++) {
         memcpy(&want[z * 256], &a[(z - 1) * 256], 256);
         for (uint32_t i = 0; i < 64; i++) {
            want[z * 256 + i * 4 + 3] = 0xFF;
         }
      }
      for (size_t i = 0; i < want.size(); i++) {
         ASSERT_EQ(out[i], want[i])
            << (stretch ? "stretch" : "copy") << " slice " << i / 256 << " byte " << i % 256;
      }
   }
}

TEST_F(VkSurfaceTest, BufferCopiesRecordOneRangeAndMixedCopiesAreRefused)
{
   static std::vector<VkBufferCopy> recorded;
   static PFN_vkCmdCopyBuffer real;
   recorded.clear();
   real = VK.CmdCopyBuffer;
   VkSwap<PFN_vkCmdCopyBuffer> swap(
      VK.CmdCopyBuffer,
      [](VkCommandBuffer cmd, VkBuffer s, VkBuffer d, uint32_t n, const VkBufferCopy *r) {
         // Notes the ranges and still records the real copy, since the buffer's contents are
         // checked at the end.
         recorded.insert(recorded.end(), r, r + n);
         real(cmd, s, d, n, r);
      });
   uint32_t a = Define(37, 0, 256, 1, 1, 1, 1, VKR_BIND_VB);
   uint32_t b = Define(37, 0, 128, 1, 1, 1, 1, VKR_BIND_VB);
   uint32_t img = Define(2, 2, 16, 16);
   std::vector<uint8_t> ha, hb;
   SVGA3dSurfaceImage ia = HostImage(37, 256, 1, 1, &ha, 31);
   SVGA3dSurfaceImage ib = HostImage(37, 128, 1, 1, &hb, 32);
   RenderOpsImageId idA = { a, 0, 0 }, idB = { b, 0, 0 }, idI = { img, 0, 0 };
   SVGA3dCopyBox wa = { 0, 0, 0, 256, 1, 1, 0, 0, 0 }, wb = { 0, 0, 0, 128, 1, 1, 0, 0, 0 };
   renderOpsState.installed.WriteImage(&ia, &idA, 0, &wa);
   renderOpsState.installed.WriteImage(&ib, &idB, 0, &wb);
   // The uploads above may have recorded copies of their own; only those of the call under test
   // should be counted.
   recorded.clear();
   // 64 bytes from source offset 16 to destination offset 0. For buffers x and width are bytes.
   SVGA3dCopyBox cb = { 0, 0, 0, 64, 1, 1, 16, 0, 0 };
   VKR_CopyRegionNoContext(&idA, &idB, &cb);
   ASSERT_EQ(recorded.size(), 1u);
   EXPECT_EQ(recorded[0].srcOffset, 16u);
   EXPECT_EQ(recorded[0].dstOffset, 0u);
   EXPECT_EQ(recorded[0].size, 64u);

   /* Beyond the smaller buffer the range is cut to fit. */
   recorded.clear();
   SVGA3dCopyBox past = { 100, 0, 0, 200, 1, 1, 0, 0, 0 };
   VKR_CopyRegionNoContext(&idA, &idB, &past);
   ASSERT_EQ(recorded.size(), 1u);
   // The destination has 128 bytes and the copy starts at 100, so 28 of the 200 bytes remain.
   EXPECT_EQ(recorded[0].size, 28u);

   recorded.clear();
   VKR_CopyRegionNoContext(&idA, &idI, &cb);
   EXPECT_TRUE(recorded.empty());
   // The two blanks before the format name are part of the message.
   EXPECT_NE(log->Text().find("Vulkan Renderer: Unsupported surface copy from  SVGA3D_BUFFER to "),
             std::string::npos) << log->Text();

   std::vector<uint8_t> out;
   SVGA3dSurfaceImage io = HostImage(37, 128, 1, 1, &out, 33);
   renderOpsState.installed.ReadImage(&idB, &io, &wb);
   // The destination after both copies: its own bytes, with 64 from offset 16 of the first buffer
   // at the start and 28 from offset 0 at byte 100. Bytes 64 to 99 must be untouched.
   std::vector<uint8_t> want = hb;
   memcpy(want.data(), ha.data() + 16, 64);
   memcpy(want.data() + 100, ha.data(), 28);
   EXPECT_TRUE(out == want);
}

// A refused copy must not fail silently or half-way: the log names the formats, and the
// destination reads back exactly as it was written.
TEST_F(VkSurfaceTest, RefusedImageCopyLogsAndLeavesTheDestination)
{
   uint32_t a = Define(3, 2, 16, 16);
   uint32_t b = Define(14, 2, 16, 16);
   std::vector<uint8_t> ha, hb, out;
   SVGA3dSurfaceImage ia = HostImage(3, 16, 16, 1, &ha, 41);
   SVGA3dSurfaceImage ib = HostImage(14, 16, 16, 1, &hb, 42);
   SVGA3dSurfaceImage io = HostImage(14, 16, 16, 1, &out, 43);
   RenderOpsImageId idA = { a, 0, 0 }, idB = { b, 0, 0 };
   SVGA3dCopyBox whole = { 0, 0, 0, 16, 16, 1, 0, 0, 0 };
   renderOpsState.installed.WriteImage(&ia, &idA, 0, &whole);
   renderOpsState.installed.WriteImage(&ib, &idB, 0, &whole);
   renderOpsState.installed.ImageCopy(&idA, &idB, &whole);
   renderOpsState.installed.ReadImage(&idB, &io, &whole);
   EXPECT_TRUE(out == hb);
   EXPECT_NE(log->Text().find("Vulkan Renderer: Unsupported surface copy from  SVGA3D_R5G6B5 to "),
             std::string::npos);
}

TEST_F(VkSurfaceTest, DepthStencilIntoColourGoesThroughATemporaryBuffer)
{
   uint32_t a = Define(9, 2, 16, 16, 1, 1, 1, VKR_BIND_DS);
   uint32_t b = Define(2, 2, 16, 16);
   std::vector<uint8_t> ha, out;
   SVGA3dSurfaceImage ia = HostImage(9, 16, 16, 1, &ha, 51);
   SVGA3dSurfaceImage io = HostImage(2, 16, 16, 1, &out, 52);
   RenderOpsImageId idA = { a, 0, 0 }, idB = { b, 0, 0 };
   SVGA3dCopyBox whole = { 0, 0, 0, 16, 16, 1, 0, 0, 0 };
   renderOpsState.installed.WriteImage(&ia, &idA, 0, &whole);
   renderOpsState.installed.ImageCopy(&idA, &idB, &whole);
   renderOpsState.installed.ReadImage(&idB, &io, &whole);
   /* The depth bits arrive: the guest's D24S8 texel shifted down past its stencil byte. */
   const uint32_t *src = reinterpret_cast<const uint32_t *>(ha.data());
   const uint32_t *dst = reinterpret_cast<const uint32_t *>(out.data());
   for (uint32_t i = 0; i < 256; i++) {
      // The host texel keeps depth in the upper 24 bits, so 0xAABBCC11 is expected as 0xAABBCC.
      // The top byte of the result is masked off because the test makes no claim about it.
      ASSERT_EQ(dst[i] & 0xFFFFFF, src[i] >> 8) << "texel " << i;
   }
}

// Records blit filters and counts memory barriers for as long as an instance lives. Vulkan's entry
// points carry no user pointer, so the state is static and only one instance may exist at a time:
// a second would save the first one's hooks as the real functions and recurse.
struct BlitCapture {
   static inline std::vector<VkFilter> filters;
   static inline uint32_t barriers = 0;
   static inline PFN_vkCmdBlitImage realBlit;
   static inline PFN_vkCmdPipelineBarrier realBarrier;
   static void VKAPI_PTR Blit(VkCommandBuffer c, VkImage s, VkImageLayout sl, VkImage d,
                              VkImageLayout dl, uint32_t n, const VkImageBlit *r, VkFilter f)
   {
      filters.push_back(f);
      realBlit(c, s, sl, d, dl, n, r, f);
   }
   static void VKAPI_PTR Barrier(VkCommandBuffer c, VkPipelineStageFlags a, VkPipelineStageFlags b,
                                 VkDependencyFlags f, uint32_t mn, const VkMemoryBarrier *m,
                                 uint32_t bn, const VkBufferMemoryBarrier *bb, uint32_t in,
                                 const VkImageMemoryBarrier *ib)
   {
      // Counts global memory barriers only; buffer and image barriers pass through uncounted.
      barriers += mn;
      realBarrier(c, a, b, f, mn, m, bn, bb, in, ib);
   }
   // The comma expressions save the real entry first and then name the same entry for the swap to
   // replace. Once a swap has run, the real function can no longer be read from there.
   BlitCapture()
      : blit((realBlit = VK.CmdBlitImage, VK.CmdBlitImage), Blit),
        barrier((realBarrier = VK.CmdPipelineBarrier, VK.CmdPipelineBarrier), Barrier)
   {
      filters.clear();
      barriers = 0;
   }
   VkSwap<PFN_vkCmdBlitImage> blit;
   VkSwap<PFN_vkCmdPipelineBarrier> barrier;
};

/* Every 2 x 2 block of one colour: filtered or not, a 2:1 downscale gives the block colours. */
std::vector<uint8_t>
BlockyPixels(uint32_t w, uint32_t h, std::vector<uint8_t> *half)
{
   // Width and height have to be even, since the image is built from whole 2 x 2 blocks and the
   // half-size image takes one texel from each.
   std::vector<uint8_t> px((size_t)w * h * 4);
   half->assign((size_t)w / 2 * h / 2 * 4, 0);
   std::mt19937 rng(5);
   for (uint32_t by = 0; by < h / 2; by++) {
      for (uint32_t bx = 0; bx < w / 2; bx++) {
         uint32_t c = rng();
         memcpy(&(*half)[((size_t)by * (w / 2) + bx) * 4], &c, 4);
         for (uint32_t k = 0; k < 4; k++) {
            // k runs over the four texels of a block: its low bit is the column and its high bit
            // the row, so k = 3 is the lower right one.
            uint32_t x = bx * 2 + (k & 1), y = by * 2 + (k >> 1);
            memcpy(&px[((size_t)y * w + x) * 4], &c, 4);
         }
      }
   }
   return px;
}

/* Shim3D's context-bound copy slots on the default context, whose predication lets them run. */
TEST_F(VkSurfaceTest, ContextCopySlotsCopyWholeSurfacesRawRegionsAndMips)
{
   const Shim3DBackendOps *b = Shim3D_Backend();
   ASSERT_NE(b, nullptr);
   ASSERT_NE(b->CopySurface, nullptr);
   uint32_t cid = Shim3D_DefaultContextId();
   Shim3DState *state = Shim3D_ContextState(cid);
   Shim3DDirtyState *dirty = Shim3D_ContextDirty(cid);
   ASSERT_NE(state, nullptr);
   // -1 means that no predicate is set; with one set, the copies could be skipped and the test
   // would say nothing about them.
   ASSERT_EQ(state->predicateId, -1);
   struct Level {
      uint32_t mip, layer, e;
   };
   // The order matters below: mips run fastest, so index 3 is mip 0 of layer 1, which the region
   // copy uses as its source.
   const Level levels[] = { { 0, 0, 16 }, { 1, 0, 8 }, { 2, 0, 4 },
                            { 0, 1, 16 }, { 1, 1, 8 }, { 2, 1, 4 } };
   // The storage is appended before the image is built, because the image points into it. The seed
   // goes up with each level, so a copy that mixes up mips or layers is noticed.
   auto fill = [&](uint32_t sid, uint32_t format, uint32_t seed,
                   std::vector<std::vector<uint8_t>> *data) {
      for (const Level &l : levels) {
         data->emplace_back();
         SVGA3dSurfaceImage img = HostImage(format, l.e, l.e, 1, &data->back(), seed++);
         RenderOpsImageId id = { sid, l.layer, l.mip };
         SVGA3dCopyBox box = { 0, 0, 0, l.e, l.e, 1, 0, 0, 0 };
         renderOpsState.installed.WriteImage(&img, &id, 0, &box);
      }
   };
   auto read = [&](uint32_t sid, uint32_t format, const Level &l) {
      std::vector<uint8_t> out;
      SVGA3dSurfaceImage img = HostImage(format, l.e, l.e, 1, &out, 99);
      RenderOpsImageId id = { sid, l.layer, l.mip };
      SVGA3dCopyBox box = { 0, 0, 0, l.e, l.e, 1, 0, 0, 0 };
      renderOpsState.installed.ReadImage(&id, &img, &box);
      return out;
   };

   struct Row {
      const char *name;
      bool raw;
      uint32_t dstHint;
   } rows[] = {
      { "CopySurface image to image", false, VKR_HINT_DEFAULT },
      { "CopySurfaceRaw image to image", true, VKR_HINT_DEFAULT },
      { "CopySurface into a staging texture", false, VKR_HINT_STAGING },
      { "CopySurfaceRaw into a staging texture", true, VKR_HINT_STAGING },
   };
   for (const Row &r : rows) {
      uint32_t a = Define(68, 2, 16, 16, 1, 3, 2);
      // A staging surface is defined without bind flags, like the staging rows of the tests above.
      uint32_t d = Define(68, 2, 16, 16, 1, 3, 2, r.dstHint == VKR_HINT_STAGING ? 0 : VKR_BIND_SR,
                          r.dstHint);
      std::vector<std::vector<uint8_t>> src, old;
      fill(a, 68, 40, &src);
      fill(d, 68, 80, &old);
      (r.raw ? b->CopySurfaceRaw : b->CopySurface)(cid, state, dirty, a, d);
      for (size_t i = 0; i < 6; i++) {
         EXPECT_TRUE(read(d, 68, levels[i]) == src[i])
            << r.name << ": mip " << levels[i].mip << " layer " << levels[i].layer;
      }
   }

   /* A raw copy between texel sizes is refused and the destination kept. */
   uint32_t a = Define(68, 2, 16, 16, 1, 3, 2);
   // Format 68 has 4 bytes per texel and R5G6B5 has 2, so the bytes of one cannot be laid over the
   // other texel by texel.
   uint32_t small = Define(SVGA3D_R5G6B5, 2, 16, 16, 1, 3, 2);
   std::vector<std::vector<uint8_t>> src, old;
   fill(a, 68, 1, &src);
   fill(small, SVGA3D_R5G6B5, 7, &old);
   // Earlier messages are dropped, so the refusal found below can only come from this call.
   log->Clear();
   b->CopySurfaceRaw(cid, state, dirty, a, small);
   EXPECT_TRUE(log->Has("Vulkan Renderer: Unsupported surface copy from  ")) << log->Text();
   EXPECT_TRUE(read(small, SVGA3D_R5G6B5, levels[0]) == old[0]);

   /* A region lands at the point, clipped at the destination's edge, as the CPU copies it. */
   uint32_t p = Define(68, 2, 16, 16);
   std::vector<std::vector<uint8_t>> pd;
   fill(p, 68, 50, &pd);
   // The source is layer 1, mip 0, whose bytes are in src[3].
   RenderOpsImageId from = { a, 1, 0 }, to = { p, 0, 0 };
   // The region is 8 x 8, but from (10, 12) only 6 columns and 4 rows are left in the 16 x 16
   // destination. For the destination only the corner of the box is used.
   SVGA3dBox srcBox = { 2, 3, 0, 8, 8, 1 }, point = { 10, 12, 0, 0, 0, 0 };
   b->CopyRegionToPoint(cid, state, dirty, &from, &to, &srcBox, &point);
   std::vector<uint8_t> want = pd[0];
   for (uint32_t y = 0; y < 4; y++) {   /* rows 12-15 of the destination, columns 10-15 */
      for (uint32_t x = 0; x < 6; x++) {
         memcpy(&want[((12 + y) * 16 + 10 + x) * 4], &src[3][((3 + y) * 16 + 2 + x) * 4], 4);
      }
   }
   EXPECT_TRUE(read(p, 68, levels[0]) == want);

   /* GenMips of a view over all three levels blits twice, once per level below the first. */
   Shim3DViewDesc vd = {};
   vd.kind = SHIM3D_VIEW_SR;
   vd.sid = a;
   vd.format = 68;
   vd.dimension = 2;
   // The two counts in these words decide how much is generated: with three levels in the view,
   // two lie below the first.
   vd.words[0] = 0;
   vd.words[1] = 3;
   vd.words[2] = 0;
   vd.words[3] = 1;
   vd.last = UINT32_MAX;
   void *view = b->DefineView(&vd);
   ASSERT_NE(view, nullptr) << log->Text();
   {
      BlitCapture cap;
      b->GenMips(cid, state, dirty, view, 2);
      EXPECT_EQ(cap.filters, (std::vector<VkFilter>{ VK_FILTER_LINEAR, VK_FILTER_LINEAR }));
   }
   // The view refers to the surface, so it goes before TearDown destroys the surface.
   b->DestroyView(view, 0);
}

/* Two-texel words of guest 99 and 100 live as one RGBA texel each, with their own G. */
TEST_F(VkSurfaceTest, PackedTwoTexelFormatsSpreadOverRgbaTexelsAndReadBack)
{
   const Shim3DBackendOps *b = Shim3D_Backend();
   uint32_t cid = Shim3D_DefaultContextId();
   // In format 99 bytes 0 and 2 are shared by both texels, byte 1 is the even texel's G and byte 3
   // the odd one's; in format 100 the shared bytes are 1 and 3. The fourth component of both
   // texels holds the odd texel's G, so the even texel alone has all that is needed to build the
   // word again.
   struct Row {
      uint32_t format;
      uint8_t even[4], odd[4];   /* texel bytes made of the guest word 11 22 33 44 */
   } rows[] = {
      { 99, { 0x11, 0x22, 0x33, 0x44 }, { 0x11, 0x44, 0x33, 0x44 } },
      { 100, { 0x22, 0x11, 0x44, 0x33 }, { 0x22, 0x33, 0x44, 0x33 } },
   };
   for (const Row &r : rows) {
      uint32_t sid = Define(r.format, 2, 6, 2);
      ASSERT_NE(VKR_GetSurface(sid), nullptr) << r.format;
      // On the device the data is plain RGBA8, format 68, which is what makes the raw copy below
      // possible.
      EXPECT_EQ(VKR_GetSurface(sid)->copyFormat, 68u);
      std::vector<uint8_t> in;
      SVGA3dSurfaceImage host = HostImage(r.format, 6, 2, 1, &in, r.format);
      // Replaces four random bytes with known ones, so the first two texels can be checked against
      // the table; the rest stays random for the round trip.
      memcpy(in.data(), "\x11\x22\x33\x44", 4);   /* the first word of row 0 */
      RenderOpsImageId id = { sid, 0, 0 };
      SVGA3dCopyBox whole = { 0, 0, 0, 6, 2, 1, 0, 0, 0 };
      renderOpsState.installed.WriteImage(&host, &id, 0, &whole);

      std::vector<uint8_t> out;
      SVGA3dSurfaceImage back = HostImage(r.format, 6, 2, 1, &out, 7);
      renderOpsState.installed.ReadImage(&id, &back, &whole);
      EXPECT_TRUE(out == in) << "format " << r.format << " round trip";

      /* The texels themselves, raw-copied into an RGBA surface of the same size. */
      uint32_t rgba = Define(68, 2, 6, 2);
      // The raw copy moves the device's texels without packing them again, so reading the RGBA
      // surface shows how they are really stored.
      b->CopySurfaceRaw(cid, Shim3D_ContextState(cid), Shim3D_ContextDirty(cid), sid, rgba);
      std::vector<uint8_t> texels;
      SVGA3dSurfaceImage ti = HostImage(68, 6, 2, 1, &texels, 8);
      RenderOpsImageId rid = { rgba, 0, 0 };
      renderOpsState.installed.ReadImage(&rid, &ti, &whole);
      EXPECT_EQ(std::vector<uint8_t>(texels.begin(), texels.begin() + 4),
                std::vector<uint8_t>(r.even, r.even + 4)) << r.format;
      EXPECT_EQ(std::vector<uint8_t>(texels.begin() + 4, texels.begin() + 8),
                std::vector<uint8_t>(r.odd, r.odd + 4)) << r.format;
   }
}

TEST_F(VkSurfaceTest, StretchBlitsChooseTheirFilterAndMethod)
{
   struct Row {
      const char *name;
      // The destination surface is always 32 x 32 and dstW sets the box inside it: 16 gives a 2:1
      // reduction, 32 an unscaled copy.
      uint32_t src, dst, mode, dstW, samples;
      uint32_t want;
      // VK_FILTER_MAX_ENUM stands for no blit at all: the row expects another method or a refusal.
      // Integer formats cannot be filtered linearly by a blit, so mode 1 on format 70 needs the
      // shader.
      VkFilter filter;
   } rows[] = {
      { "2:1 RGBA8 UNORM linear", 68, 68, 1, 16, 1, VKR_COPY_BLIT, VK_FILTER_LINEAR },
      { "2:1 RGBA8 UINT mode 0 nearest", 70, 70, 0, 16, 1, VKR_COPY_BLIT, VK_FILTER_NEAREST },
      { "2:1 RGBA8 UINT mode 1 wants the shader blit", 70, 70, 1, 16, 1, VKR_COPY_SHADER_BLIT,
        VK_FILTER_MAX_ENUM },
      { "unscaled same format is a raw copy", 3, 3, 1, 32, 1, VKR_COPY_RAW, VK_FILTER_MAX_ENUM },
      { "multisample into another format", 68, 2, 0, 32, 4, VKR_COPY_REFUSE,
        VK_FILTER_MAX_ENUM },
   };
   for (const Row &r : rows) {
      uint32_t a = Define(r.src, 2, 32, 32, 1, 1, 1, VKR_BIND_RT, VKR_HINT_DEFAULT, r.samples);
      uint32_t b = Define(r.dst, 2, 32, 32, 1, 1, 1, VKR_BIND_RT);
      ASSERT_TRUE(VKR_GetSurface(a) && VKR_GetSurface(b)) << r.name << log->Text();
      // Passed by address and so open to change; the stretch call below is given the row's own
      // mode.
      uint32_t mode = r.mode;
      EXPECT_EQ(VKR_StretchDecide(VKR_GetSurface(a), VKR_GetSurface(b), r.dstW != 32, &mode),
                r.want) << r.name;
      if (r.samples == 1) {
         renderOpsState.installed.ZeroSurface(a);
      }
      // Starts after the clear, so that only the commands of the stretch itself are recorded.
      BlitCapture cap;
      RenderOpsImageId ia = { a, 0, 0 }, ib = { b, 0, 0 };
      SVGA3dBox sb = { 0, 0, 0, 32, 32, 1 }, db = { 0, 0, 0, r.dstW, r.dstW, 1 };
      VKR_SurfaceStretchBlt(&ia, &ib, &sb, &db, r.mode);
      if (r.filter != VK_FILTER_MAX_ENUM) {
         EXPECT_EQ(cap.filters, std::vector<VkFilter>{ r.filter }) << r.name;
      } else {
         EXPECT_TRUE(cap.filters.empty()) << r.name;
      }
      if (r.want == VKR_COPY_REFUSE) {
         EXPECT_NE(log->Text().find("Vulkan Renderer: Unsupported stretch blit from  "),
                   std::string::npos) << r.name;
      }
   }
}

TEST_F(VkSurfaceTest, DownscaledBlitsMatchTheCpuWithBothFilters)
{
   for (uint32_t mode : { 0u, 1u }) {
      uint32_t a = Define(68, 2, 32, 32);
      uint32_t b = Define(68, 2, 16, 16);
      std::vector<uint8_t> half, out;
      std::vector<uint8_t> px = BlockyPixels(32, 32, &half);
      // 32 texels of 4 bytes give a row of 128 bytes, and 32 rows give 4096.
      SVGA3dSurfaceImage src = { (SVGA3dSurfaceFormat)68, { 32, 32, 1 }, 128, 4096, px.data() };
      SVGA3dSurfaceImage dst = HostImage(68, 16, 16, 1, &out, 9);
      RenderOpsImageId ia = { a, 0, 0 }, ib = { b, 0, 0 };
      SVGA3dCopyBox whole = { 0, 0, 0, 32, 32, 1, 0, 0, 0 };
      renderOpsState.installed.WriteImage(&src, &ia, 0, &whole);
      SVGA3dBox sb = { 0, 0, 0, 32, 32, 1 }, db = { 0, 0, 0, 16, 16, 1 };
      VKR_SurfaceStretchBlt(&ia, &ib, &sb, &db, mode);
      SVGA3dCopyBox rb = { 0, 0, 0, 16, 16, 1, 0, 0, 0 };
      renderOpsState.installed.ReadImage(&ib, &dst, &rb);
      // Nearest picks one texel of a block and linear averages four equal ones, so both modes have
      // to give the exact block colour and no tolerance is needed.
      EXPECT_TRUE(out == half) << "mode " << mode;
   }
}

TEST_F(VkSurfaceTest, ResolvesAverageIntoOneSampleAndRefuseDepth)
{
   uint32_t ms = Define(68, 2, 16, 16, 1, 1, 1, VKR_BIND_RT, VKR_HINT_DEFAULT, 4);
   uint32_t ss = Define(68, 2, 16, 16, 1, 1, 1, VKR_BIND_RT);
   uint32_t ds = Define(9, 2, 16, 16, 1, 1, 1, VKR_BIND_DS);
   std::vector<uint8_t> in, out;
   SVGA3dSurfaceImage host = HostImage(68, 16, 16, 1, &in, 61);
   SVGA3dSurfaceImage back = HostImage(68, 16, 16, 1, &out, 62);
   RenderOpsImageId im = { ms, 0, 0 }, is = { ss, 0, 0 }, id = { ds, 0, 0 };
   SVGA3dCopyBox whole = { 0, 0, 0, 16, 16, 1, 0, 0, 0 };
   // The single-sample surface starts with random bytes and the multisample one with zeros, so the
   // zeros read back can only come from the resolve.
   renderOpsState.installed.WriteImage(&host, &is, 0, &whole);
   renderOpsState.installed.ZeroSurface(ms);
   VKR_ResolveCopyNoContext(&im, &is, 68);
   renderOpsState.installed.ReadImage(&is, &back, &whole);
   EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0));

   // The target is a depth-stencil surface here, which is refused with a message naming its Vulkan
   // format.
   VKR_ResolveCopyNoContext(&im, &id, 68);
   EXPECT_NE(log->Text().find("Vulkan Renderer: Unsupported resolve copy to "
                              "VK_FORMAT_D24_UNORM_S8_UINT depth/stencil format\n"),
             std::string::npos) << log->Text();
}

TEST_F(VkSurfaceTest, MipGenerationBlitsEachLevelFromTheOneAbove)
{
   uint32_t sid = Define(68, 2, 16, 16, 1, 5, 2, VKR_BIND_SR | VKR_BIND_RT);
   std::vector<uint8_t> in(16 * 16 * 4);
   // One colour throughout, so each smaller level must consist of exactly that colour whatever the
   // filter does.
   for (size_t i = 0; i < in.size(); i += 4) {
      in[i] = 0x12; in[i + 1] = 0x34; in[i + 2] = 0x56; in[i + 3] = 0x78;
   }
   SVGA3dSurfaceImage host = { (SVGA3dSurfaceFormat)68, { 16, 16, 1 }, 64, 1024, in.data() };
   SVGA3dCopyBox whole = { 0, 0, 0, 16, 16, 1, 0, 0, 0 };
   for (uint32_t layer = 0; layer < 2; layer++) {
      RenderOpsImageId base = { sid, layer, 0 };
      renderOpsState.installed.WriteImage(&host, &base, 0, &whole);
   }
   {
      BlitCapture cap;
      VKR_GenerateMipmaps(sid, 0);
      // Filter 0 asks for no generation, so no blit may be recorded.
      EXPECT_TRUE(cap.filters.empty()) << "filter 0";
      VKR_GenerateMipmaps(sid, 2);
      // Five levels need four blits, not eight: one blit per level covers both layers. The barrier
      // after each makes a level's writes visible to the next blit, which reads them.
      EXPECT_EQ(cap.filters.size(), 4u);
      EXPECT_EQ(cap.barriers, 4u) << "one memory barrier after each level";
   }
   for (uint32_t mip = 1; mip < 5; mip++) {
      uint32_t e = 16 >> mip;
      std::vector<uint8_t> out;
      SVGA3dSurfaceImage back = HostImage(68, e, e, 1, &out, mip);
      // Reads layer 1, which would stay unfilled if the blits covered only the first layer.
      RenderOpsImageId id = { sid, 1, mip };
      SVGA3dCopyBox box = { 0, 0, 0, e, e, 1, 0, 0, 0 };
      renderOpsState.installed.ReadImage(&id, &back, &box);
      // Comparing a small level with the start of the top level is enough, since all texels there
      // are alike.
      EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin())) << "level " << mip;
   }

   uint32_t single = Define(68, 2, 16, 16);
   BlitCapture cap;
   VKR_GenerateMipmaps(single, 2);
   EXPECT_TRUE(cap.filters.empty()) << "one level";
}

// Without the device feature the value is ignored. With it, a tiny value counts as 0, and the
// dirty bit 0x10 is set only when the stored value really changes.
TEST_F(VkSurfaceTest, MinimumLodNeedsTheFeatureAndClampsTinyValues)
{
   uint32_t sid = Define(68, 2, 16, 16, 1, 4);
   bool had = dev->shaderResourceMinLod;
   dev->shaderResourceMinLod = false;
   VKR_SetResourceMinLOD(sid, 1.0f);
   VKR_SetResourceMinLOD(sid, 1.0f);
   EXPECT_EQ(VKR_GetSurface(sid)->minLod, 0.0f);
   dev->shaderResourceMinLod = true;
   enc->shimDirty = 0;
   VKR_SetResourceMinLOD(sid, 0.003f);
   EXPECT_EQ(VKR_GetSurface(sid)->minLod, 0.0f);
   // 0.003 was taken as 0, which the surface already had, so there is nothing to bind again.
   EXPECT_EQ(enc->shimDirty & 0x10, 0u);
   VKR_SetResourceMinLOD(sid, 0.5f);
   EXPECT_EQ(VKR_GetSurface(sid)->minLod, 0.5f);
   EXPECT_EQ(enc->shimDirty & 0x10, 0x10u);
   // The flag belongs to the device, so it is put back to what the driver reported.
   dev->shaderResourceMinLod = had;
}

TEST_F(VkSurfaceTest, UploadsWithoutDrawsSubmitOnceTheStagingBytesPileUp)
{
   /* Three 4 MiB uploads: the third passes the pending-bytes mark and submits. */
   uint32_t sid = Define(37, 0, 4u << 20, 1, 1, 1, 1, VKR_BIND_VB);
   std::vector<uint8_t> in;
   SVGA3dSurfaceImage src = HostImage(37, 4u << 20, 1, 1, &in, 71);
   RenderOpsImageId id = { sid, 0, 0 };
   SVGA3dCopyBox box = { 0, 0, 0, 4u << 20, 1, 1, 0, 0, 0 };
   /* lavapipe's memory is host-visible: idle buffers would map in place and stage nothing. */
   qelGlobals.config.qel_vk_enableDirectBufferMapping = false;
   // Starts from an empty encoder, so that only the uploads below count towards the pending bytes.
   VKRCommandEncoder_Finish(enc, 0);
   static uint32_t submits;
   static PFN_vkQueueSubmit realSubmit;
   submits = 0;
   realSubmit = VK.QueueSubmit;
   VkSwap<PFN_vkQueueSubmit> swap(VK.QueueSubmit, [](VkQueue q, uint32_t n, const VkSubmitInfo *i,
                                                     VkFence f) {
      submits++;
      return realSubmit(q, n, i, f);
   });
   renderOpsState.installed.WriteImage(&src, &id, 0, &box);
   renderOpsState.installed.WriteImage(&src, &id, 0, &box);
   EXPECT_EQ(submits, 0u) << "8 MiB pending";
   renderOpsState.installed.WriteImage(&src, &id, 0, &box);
   // The two checks hold only while the mark lies between 8 and 12 MiB; if the constant changes,
   // the size or the number of uploads here has to follow.
   EXPECT_EQ(submits, 1u) << "12 MiB pending passes " << VKR_UPLOAD_SUBMIT_BYTES << " bytes";
}

TEST_F(VkSurfaceTest, StagedWritesLeaveTheSurfaceInTheUseItHad)
{
   const struct {
      const char *name;
      uint32_t format, dimension, width;
      uint16_t bind;
      // A staged write moves the surface to the copy-destination use and then back to the one it
      // had. A surface with no earlier use has nothing to go back to and stays a copy destination.
      uint32_t before, after;
   } rows[] = {
      {"texture read by shaders", SVGA3D_R8G8B8A8_UNORM, 2, 8, VKR_BIND_SR, VKR_USAGE_SRV,
       VKR_USAGE_SRV},
      {"vertex buffer", SVGA3D_BUFFER, 0, 256, VKR_BIND_VB, VKR_USAGE_VERTEX_BUFFER,
       VKR_USAGE_VERTEX_BUFFER},
      {"texture never used", SVGA3D_R8G8B8A8_UNORM, 2, 8, VKR_BIND_SR, VKR_USAGE_NONE,
       VKR_USAGE_COPY_DST},
   };
   /* lavapipe's memory is host-visible: idle buffers would map in place and stage nothing. */
   qelGlobals.config.qel_vk_enableDirectBufferMapping = false;
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      uint32_t h = r.dimension == 0 ? 1 : r.width;
      uint32_t sid = Define(r.format, r.dimension, r.width, h, 1, 1, 1, r.bind);
      VKRSurface *surf = VKR_GetSurface(sid);
      ASSERT_NE(surf, nullptr);
      if (r.before != VKR_USAGE_NONE) {
         VKRSurface_SetUsage(enc, surf, r.before);
      }
      std::vector<uint8_t> in;
      SVGA3dSurfaceImage src = HostImage(r.format, r.width, h, 1, &in, 5);
      RenderOpsImageId id = {sid, 0, 0};
      SVGA3dCopyBox box = {0, 0, 0, r.width, h, 1, 0, 0, 0};
      renderOpsState.installed.WriteImage(&src, &id, 0, &box);
      // Checked before the read-back below, which may change the use again.
      EXPECT_EQ(surf->usage, r.after);
      std::vector<uint8_t> out(in.size(), 0);
      // Same layout as the source but pointing at zeroed memory, so equal contents must come from
      // the surface.
      SVGA3dSurfaceImage dst = src;
      dst.data = out.data();
      renderOpsState.installed.ReadImage(&id, &dst, &box);
      EXPECT_EQ(out, in);
   }
}

// Checks no pixels. It looks for crashes and for complaints of the validation layer over
// definitions, copies, maps, stretches and clears with arguments that are often out of range.
TEST_F(VkSurfaceTest, RandomDefinitionsCopiesAndMapsNeitherCrashNorUpsetTheLayer)
{
   // A fixed seed makes each run take the same 2000 steps. All choices come from this one
   // generator, so adding or removing a draw changes everything after it.
   std::mt19937 gen(20261227);
   auto rng = [&gen]() { return (uint32_t)gen(); };
   const uint32_t formats[] = { 2, 1, 3, 6, 9, 15, 37, 44, 61, 66, 68, 70, 141, 200, 0 };
   std::vector<uint32_t> live;
   for (int step = 0; step < 2000; step++) {
      uint32_t op = rng() % 6;
      // Copies need something to work on, so until two surfaces exist each step tries to define
      // one.
      if (op == 0 || live.size() < 2) {
         uint32_t f = formats[rng() % (sizeof formats / sizeof *formats)];
         if (f == 0) {
            continue;   /* the layer itself holds no surface of format 0 */
         }
         uint32_t dim = f == 37 ? 0 : rng() % 6;
         // Width, height, mips and layers can all come out as 0, and format 200 is past the table,
         // so refused definitions are part of the mix; only ids that really have a surface are
         // used later.
         uint32_t w = rng() % 70, h = dim == 0 ? 1 : rng() % 40;
         uint32_t mips = rng() % 4, layers = rng() % 3;
         uint16_t bind = (uint16_t)(rng() % 2 ? VKR_BIND_SR : 0);
         uint32_t sid = Define(f, dim, w, h, 1, mips, layers, bind, rng() % 6);
         if (VKR_GetSurface(sid) != nullptr) {
            live.push_back(sid);
         }
         continue;
      }
      uint32_t a = live[rng() % live.size()], b = live[rng() % live.size()];
      // Layer and mip run from 0 to 2 whatever the surface has, so many of these name a
      // subresource that does not exist.
      RenderOpsImageId ia = { a, rng() % 3, rng() % 3 }, ib = { b, rng() % 3, rng() % 3 };
      SVGA3dCopyBox cb = { rng() % 80, rng() % 50, 0, rng() % 90, rng() % 60, 1 + rng() % 2,
                           rng() % 80, rng() % 50, 0 };
      SVGA3dBox box = { cb.x, cb.y, 0, cb.w, cb.h, 1 };
      RenderOpsMappedImage m;
      switch (op) {
      case 1: renderOpsState.installed.ImageCopy(&ia, &ib, &cb); break;
      case 2: renderOpsState.installed.IntraSurfaceCopy(&ia, &cb); break;
      case 3:
         if (QELRenderOps_MapBox(&renderOpsState.installed, &ia, &box,
                                 rng() % 2 ? RENDEROPS_MAP_READ
                                           : RENDEROPS_MAP_WRITE | RENDEROPS_MAP_DISCARD,
                                 &m) != nullptr) {
            // x is below 80 and the width below 90, so no box reaches past 170; a larger result
            // would point to an underflow in the clipping.
            ASSERT_LE(m.info.size.width, 80u + 90u);
         }
         QELRenderOps_EndImageAccess(&renderOpsState.installed, &m);
         break;
      case 4: VKR_SurfaceStretchBlt(&ia, &ib, &box, &box, rng() % 2); break;
      case 5: renderOpsState.installed.ZeroSurface(a); break;
      }
   }
}

// Lays rows of a buffer into a box of an image, and compares with the CPU copy of the same bytes.
// A refused transfer has to log and leave the image as it was.
TEST_F(VkSurfaceTest, BufferTransfersFillImageBoxesOrAreRefused)
{
   struct Row {
      const char *name;
      uint32_t format;
      uint16_t bind;
      uint32_t offset, rowPitch;
      SVGA3dBox box;
      bool refused;
   } rows[] = {
      { "colour with padded rows", 2, VKR_BIND_SR, 64, 100, { 3, 2, 0, 20, 10, 1 }, false },
      { "depth-stencil through the CPU", 9, VKR_BIND_DS, 16, 80, { 0, 0, 0, 16, 8, 1 }, false },
      { "a row pitch of 0", 2, VKR_BIND_SR, 0, 0, { 0, 0, 0, 4, 4, 1 }, true },
      { "a box beyond the buffer", 2, VKR_BIND_SR, 3000, 128, { 0, 0, 0, 32, 32, 1 }, true },
   };
   for (const Row &r : rows) {
      uint32_t bsid = Define(37, 0, 4096, 1, 1, 1, 1, VKR_BIND_SR);
      uint32_t isid = Define(r.format, 2, 32, 32, 1, 1, 1, r.bind);
      std::vector<uint8_t> bytes, before, out;
      SVGA3dSurfaceImage bimg = HostImage(37, 4096, 1, 1, &bytes, 81);
      SVGA3dSurfaceImage init = HostImage(r.format, 32, 32, 1, &before, 82);
      SVGA3dSurfaceImage back = HostImage(r.format, 32, 32, 1, &out, 83);
      RenderOpsImageId bid = { bsid, 0, 0 }, iid = { isid, 0, 0 };
      SVGA3dCopyBox wb = { 0, 0, 0, 4096, 1, 1, 0, 0, 0 }, wi = { 0, 0, 0, 32, 32, 1, 0, 0, 0 };
      renderOpsState.installed.WriteImage(&bimg, &bid, 0, &wb);
      renderOpsState.installed.WriteImage(&init, &iid, 0, &wi);
      VKR_TransferFromBuffer(bsid, r.offset, r.rowPitch, r.rowPitch * 32, &iid, &r.box);
      renderOpsState.installed.ReadImage(&iid, &back, &wi);
      std::vector<uint8_t> want = before;
      if (!r.refused) {
         // The buffer seen as an image: the pitch divided by 4 bytes per texel gives its width, so
         // 100 bytes make 25 texels, of which the box takes the first 20.
         SVGA3dSurfaceImage src = { (SVGA3dSurfaceFormat)r.format, { r.rowPitch / 4, 32, 1 },
                                    r.rowPitch, r.rowPitch * 32, bytes.data() + r.offset };
         SVGA3dSurfaceImage w = init;
         w.data = want.data();
         SVGA3dCopyBox cb = { r.box.x, r.box.y, 0, r.box.w, r.box.h, 1, 0, 0, 0 };
         SVGA3dSurface_CopyBox(&src, &w, &cb);
      } else {
         EXPECT_NE(log->Text().find("Unsupported surface copy from  SVGA3D_BUFFER"),
                   std::string::npos) << r.name;
      }
      EXPECT_TRUE(out == want) << r.name;
   }
}

TEST_F(VkSurfaceTest, DriverFailuresLeaveNoRecordOrAMappingWithoutData)
{
   {
      VkSwap<PFN_vkCreateImage> swap(VK.CreateImage, [](VkDevice, const VkImageCreateInfo *,
                                                        const VkAllocationCallbacks *,
                                                        VkImage *) {
         return VK_ERROR_OUT_OF_DEVICE_MEMORY;
      });
      uint32_t sid = Define(2, 2, 16, 16);
      // No record may remain when the driver refuses the image, and its bytes must not be counted
      // either.
      EXPECT_EQ(VKR_GetSurface(sid), nullptr);
      EXPECT_EQ(dev->gpuBytesInUse, baseBytes);
   }
   {
      VkSwap<PFN_vkMapMemory> swap(VK.MapMemory, [](VkDevice, VkDeviceMemory, VkDeviceSize,
                                                    VkDeviceSize, VkMemoryMapFlags, void **) {
         return VK_ERROR_MEMORY_MAP_FAILED;
      });
      // Here the surface itself is created and only mapping its memory fails. It stays defined,
      // without a pointer, and later maps give null instead of an address made from it.
      uint32_t sid = Define(2, 2, 16, 16, 1, 1, 1, 0, VKR_HINT_STAGING);
      VKRSurface *s = VKR_GetSurface(sid);
      ASSERT_NE(s, nullptr);
      EXPECT_NE(s->flags & VKR_SURF_STAGING, 0);
      EXPECT_EQ(s->pMappedMemory, nullptr);
      RenderOpsImageId id = { sid, 0, 0 };
      RenderOpsMappedImage m;
      EXPECT_EQ(QELRenderOps_MapImage(&renderOpsState.installed, &id, RENDEROPS_MAP_READ, &m),
                nullptr);
      QELRenderOps_EndImageAccess(&renderOpsState.installed, &m);
      // The expected text quotes the call with its arguments, so a change in how the renderer
      // words that message shows up here.
      EXPECT_NE(log->Text().find("VK.MapMemory(dev->device, surf->memory, 0, VK_WHOLE_SIZE, 0x0, "
                                 "&surf->pMappedMemory) call failed, result = "
                                 "VK_ERROR_MEMORY_MAP_FAILED"),
                std::string::npos) << log->Text();
   }
}

}  // namespace
