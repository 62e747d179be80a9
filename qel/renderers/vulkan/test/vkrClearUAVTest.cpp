/*
 * UA view clears of the Vulkan renderer on lavapipe: the compute uint
 * fill on its own, then the backend's clear slots on buffer and image
 * views, read back through the renderer's own mapping. The validation
 * layer watches every test.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "renderOps.h"
#include "shimInt.h"
#include "svga3dSurface.h"
#include "testSupport.h"
#include "vkrClearUAV.h"
#include "vkrDescriptors.h"
#include "vkrLavapipe.h"
#include "vkrMetaFill.h"
#include "vkrRenderOps.h"
#include "vkrRenderOpsFixture.h"
#include "vkrStage.h"
#include "vkrSurface.h"
#include "vkrUtil.h"
#include "vkrView.h"

namespace {

using nvltest::VkLavapipeTest;
using nvltest::VkSwap;

// The validator runs on the raw program words, so a malformed module is reported here rather than
// as an odd failure in the fills below. Where the tool is absent the test is skipped.
TEST(VkMetaFillProgram, IsValidSpirvForVulkan11)
{
   if (!nvltest::HaveProgram("spirv-val")) {
      GTEST_SKIP() << "spirv-val is not installed";
   }
   uint32_t count = 0;
   const uint32_t *words = VKRMetaFill_ProgramWords(&count);
   nvltest::TempDir tmp;
   // The count is in 32-bit words, hence the factor of 4. The explicit length matters because
   // SPIR-V holds zero bytes, at which a plain C string would end.
   nvltest::WriteFile(tmp.Join("fill.spv"),
                      std::string(reinterpret_cast<const char *>(words), count * 4));
   std::string out;
   // Standard error is folded into the captured output, so a failed check prints the validator's
   // own message.
   EXPECT_EQ(nvltest::RunShell("spirv-val --target-env vulkan1.1 '" + tmp.Join("fill.spv") +
                                  "' 2>&1", &out), 0) << out;
}

// One run of the compute fill. The run starts at texel first and covers count texels, both in
// units of texelBytes; groups is the x size the dispatch must be recorded with.
struct FillCase {
   const char *name;
   VkFormat format;
   uint32_t texelBytes;
   uint32_t first, count;
   uint32_t value[4];
   uint32_t groups;
};

// One group covers 64 texels, so 65 texels need two groups and 64 need one. Most runs start past
// texel 0 so that an ignored start shows up. The 65-texel run covers bytes 12 to 271, since 3 * 4
// = 12 and 68 * 4 = 272.
const FillCase kFills[] = {
   {"SixtyFiveTexelsTakeTwoGroups", VK_FORMAT_R32_UINT, 4, 3, 65, {0x12345678, 0, 0, 0}, 2},
   {"SixtyFourTexelsTakeOneGroup", VK_FORMAT_R32_UINT, 4, 0, 64, {7, 0, 0, 0}, 1},
   {"ByteTexelsTakeTheLowByte", VK_FORMAT_R8_UINT, 1, 2, 7, {1, 0, 0, 0}, 1},
   {"HalfTexelsTakeTheLowHalf", VK_FORMAT_R16_UINT, 2, 1, 3, {0xBEEF, 0, 0, 0}, 1},
   {"PairTexelsTakeTwoWords", VK_FORMAT_R32G32_UINT, 8, 1, 2, {5, 6, 0, 0}, 1},
   {"QuadTexelsTakeFourWords", VK_FORMAT_R32G32B32A32_UINT, 16, 2, 1, {5, 6, 7, 8}, 1},
   {"NoTexelsNoGroups", VK_FORMAT_R32_UINT, 4, 0, 0, {9, 0, 0, 0}, 0},
};

// UINT32_MAX means that no dispatch was seen. This keeps a missing dispatch apart from one of zero
// groups, which the empty run expects.
uint32_t gGroupsX = UINT32_MAX;
PFN_vkCmdDispatch gRealDispatch;

// Stands in for the driver's entry point: notes the x group count, then passes the call on so that
// the fill really runs. A second dispatch would overwrite the first count.
void VKAPI_PTR
CountDispatch(VkCommandBuffer cmd, uint32_t x, uint32_t y, uint32_t z)
{
   gGroupsX = x;
   gRealDispatch(cmd, x, y, z);
}

class VkMetaFillTest : public VkLavapipeTest,
                       public ::testing::WithParamInterface<FillCase> {};

// Fills a run of texels in a mapped buffer, then compares the whole buffer with an image computed
// on the CPU, so a write on either side of the run fails as well as a wrong value.
TEST_P(VkMetaFillTest, WritesTheRunAndNothingElse)
{
   const FillCase &c = GetParam();
   const uint32_t bufferBytes = 1024;
   VkDevice d = dev->device;
   // Coherent memory lets the test write and read the mapping without flush or invalidate calls.
   uint32_t flags = VKR_MEM_HOST_COHERENT;
   VkDeviceMemory mem;
   VkBuffer buffer;
   uint64_t size;
   ASSERT_EQ(VKRStage_CreateBuffer(dev, bufferBytes, VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT,
                                   &flags, &mem, &buffer, &size), VK_SUCCESS);
   uint8_t *bytes;
   ASSERT_EQ(VK.MapMemory(d, mem, 0, VK_WHOLE_SIZE, 0, reinterpret_cast<void **>(&bytes)),
             VK_SUCCESS);
   // The pattern differs from the bytes the cases write, so untouched bytes can be told from
   // filled ones.
   memset(bytes, 0xEE, bufferBytes);

   VkBufferViewCreateInfo vi = {};
   vi.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
   vi.buffer = buffer;
   vi.format = c.format;
   // The view starts at byte 0 and spans the buffer, so texel indices in the case translate to
   // byte offsets by a plain multiplication with texelBytes.
   vi.offset = 0;
   vi.range = bufferBytes;
   VkBufferView texels;
   ASSERT_EQ(VK.CreateBufferView(d, &vi, VK.allocator, &texels), VK_SUCCESS);

   // The set must match what the fill is handed at dispatch: one storage texel buffer, visible to
   // the compute stage.
   VKRDescriptorCounts counts = {};
   counts.stage = URGO_STAGE_COMP;
   counts.mode = VKR_DESCRIPTOR_MODE_SEPARATE;
   counts.storageTexelBuffers = 1;
   VKRDescriptorLayout *layout = VKRDescriptorLayout_Get(
      enc->descriptorLayouts, dev, VKRDescriptorSetLayoutKey_Make(&counts));
   ASSERT_NE(layout, nullptr);
   VkDescriptorSetAllocateInfo ai = {};
   ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
   ai.descriptorPool = dev->descriptorPool;
   ai.descriptorSetCount = 1;
   ai.pSetLayouts = &layout->layout;
   VkDescriptorSet set;
   ASSERT_EQ(VK.AllocateDescriptorSets(d, &ai, &set), VK_SUCCESS);

   // Starts zeroed and is handed to nothing but the dispatch before it is destroyed, so the test
   // also covers a first use.
   VKRMetaFill fill = {};
   VKRMetaFillParams params;
   memcpy(params.value, c.value, sizeof params.value);
   params.first = c.first;
   params.count = c.count;
   // Reset for each case, because the global would otherwise still hold the count of the case
   // before.
   gGroupsX = UINT32_MAX;
   {
      // The real pointer must be saved before the swap. Taken afterwards it would be CountDispatch
      // itself, which would then call itself without end.
      gRealDispatch = VK.CmdDispatch;
      VkSwap<PFN_vkCmdDispatch> swap(VK.CmdDispatch, CountDispatch);
      VkCommandBuffer cmd = VKRCommandEncoder_GetCommandBuffer(enc)->cmdBuffer;
      ASSERT_EQ(VKRMetaFill_Dispatch(dev, &fill, cmd, &params, layout->layout, set, texels),
                VK_SUCCESS);
      // Makes the shader's writes visible to host reads. Coherent memory alone does not order the
      // device's writes before the read through the mapping.
      VKRUtil_MemoryBarrier(cmd, VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT);
      // The commands have to be finished before the mapping is compared below; until then the
      // buffer may still hold the 0xEE pattern.
      VKRCommandEncoder_Finish(enc, 0);
   }
   EXPECT_EQ(gGroupsX, c.groups);

   std::vector<uint8_t> want(bufferBytes, 0xEE);
   // Builds the expected bytes in little-endian order: byte b of a texel is byte b % 4 of value
   // word b / 4. For the 16-bit case 0xBEEF gives EF BE at bytes 2 to 7, as texel 1 starts at byte
   // 2 and three texels follow.
   for (uint32_t t = c.first; t < c.first + c.count; t++) {
      uint32_t words[4];
      memcpy(words, c.value, sizeof words);
      for (uint32_t b = 0; b < c.texelBytes; b++) {
         uint32_t word = words[b / 4];
         want[t * c.texelBytes + b] =
            c.texelBytes < 4 ? (uint8_t)(word >> (8 * b)) : (uint8_t)(word >> (8 * (b % 4)));
      }
   }
   EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + bufferBytes), want);

   VKRMetaFill_Destroy(dev, &fill);
   // Destroying the fill must also clear its handle, so that the structure does not keep a
   // dangling pipeline.
   EXPECT_EQ(fill.pipeline, VK_NULL_HANDLE);
   // The view goes before the buffer it refers to, and the memory is unmapped before it is
   // released.
   VK.DestroyBufferView(d, texels, VK.allocator);
   VK.UnmapMemory(d, mem);
   VKRStage_DestroyBuffer(dev, buffer, mem, size);
}

// The case names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Fills, VkMetaFillTest, ::testing::ValuesIn(kFills),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

/* The fills the renderer records, captured on their way to the driver. */
struct FillRecord {
   // In the units of vkCmdFillBuffer: offset and size are bytes and must be multiples of 4, and
   // data is one 32-bit word repeated over the range.
   uint64_t offset, size;
   uint32_t data;
   // Lets whole vectors of records be compared, so the number and order of the fills count as well
   // as their contents.
   bool operator==(const FillRecord &o) const
   {
      return offset == o.offset && size == o.size && data == o.data;
   }
};
std::vector<FillRecord> gFills;
PFN_vkCmdFillBuffer gRealFill;

// Records the range and word, then forwards the call so that the buffer contents can be checked
// too. The target buffer is not recorded.
void VKAPI_PTR
CaptureFill(VkCommandBuffer cmd, VkBuffer buffer, VkDeviceSize offset, VkDeviceSize size,
            uint32_t data)
{
   gFills.push_back({offset, size, data});
   gRealFill(cmd, buffer, offset, size, data);
}

// Used by gtest to print records when a comparison fails. The stream is set back to decimal so
// that later offsets are not printed in hex.
std::ostream &
operator<<(std::ostream &os, const FillRecord &f)
{
   return os << "{" << f.offset << ", " << f.size << ", 0x" << std::hex << f.data << std::dec
             << "}";
}

constexpr uint32_t kBufferBytes = 64;

// Selects the clear slot a case calls: Uint takes ints, while Float and Region take floats, and
// Region also takes box.
enum class Clear { Uint, Float, Region };

struct BufferCase {
   const char *name;
   uint32_t viewFormat;
   // Counted in texels of viewFormat, not bytes: element 1 of an R32G32B32A32 view is at byte 16.
   uint32_t firstElement, elements;
   Clear op;
   uint32_t ints[4];
   // For integer views the region clear converts these to the channel's range and drops the
   // fraction. In the R10G10B10A2 case 2000, -1, 7.9 and 9 become 1023, 0, 7 and 3, and 3 << 30 |
   // 7 << 20 | 1023 is 0xC07003FF.
   float floats[4];
   // Measured in elements from the start of the view, and cut to the view's end. With a 4-byte
   // view of elements 2 to 5, x = 3 is element 5, so a width of 100 still writes just bytes 20 to
   // 23.
   SVGA3dBox box;
   uint32_t fromByte, toByte;   /* the bytes the clear writes */
   std::vector<uint8_t> texel;  /* repeated over them */
   // The exact list of vkCmdFillBuffer calls expected; empty when the clear goes another way or
   // writes nothing.
   std::vector<FillRecord> fills;
   bool uintFill;               /* written by the compute fill */
};

// The cases sit on both sides of the choice between a buffer fill and the compute fill. A buffer
// fill needs a range aligned to 4 bytes and a texel that reduces to one repeated word. R8 elements
// 2 to 8 cover bytes 2 to 8 and fail the first condition; elements 4 to 11 meet it, and the value
// 1 is repeated as 0x01010101. An RGBA32 texel of 5, 5, 5, 5 is one word, but 5, 6, 7, 8 is not.
const BufferCase kBufferCases[] = {
   {"R8UintAtElementTwoByUintFill", SVGA3D_R8_UINT, 2, 7, Clear::Uint, {1, 2, 3, 4}, {}, {},
    2, 9, {1}, {}, true},
   {"R8UintAtElementFourByFillBuffer", SVGA3D_R8_UINT, 4, 8, Clear::Uint, {1, 2, 3, 4}, {}, {},
    4, 12, {1}, {{4, 8, 0x01010101}}, false},
   {"R8G8B8A8UintByFillBuffer", SVGA3D_R8G8B8A8_UINT, 1, 3, Clear::Uint, {1, 2, 3, 4}, {}, {},
    4, 16, {1, 2, 3, 4}, {{4, 12, 0x04030201}}, false},
   {"Rgba32UintEqualWordsByFillBuffer", SVGA3D_R32G32B32A32_UINT, 1, 2, Clear::Uint,
    {5, 5, 5, 5}, {}, {}, 16, 48, {5, 0, 0, 0}, {{16, 32, 5}}, false},
   {"Rgba32UintDifferentWordsByUintFill", SVGA3D_R32G32B32A32_UINT, 1, 2, Clear::Uint,
    {5, 6, 7, 8}, {}, {}, 16, 48, {5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0}, {}, true},
   /* Red 1023, green 0, blue 7, alpha 3. */
   {"R10G10B10A2UintRegionClamps", SVGA3D_R10G10B10A2_UINT, 2, 8, Clear::Region, {},
    {2000.0f, -1.0f, 7.9f, 9.0f}, {1, 0, 0, 2, 1, 1}, 12, 20, {0xFF, 0x03, 0x70, 0xC0},
    {{12, 8, 0xC07003FF}}, false},
   {"R32SintRegionSaturatesAndTruncates", SVGA3D_R32_SINT, 0, 4, Clear::Region, {},
    {-3.9f, 0, 0, 0}, {0, 0, 0, 4, 1, 1}, 0, 16, {0xFD, 0xFF, 0xFF, 0xFF},
    {{0, 16, 0xFFFFFFFD}}, false},
   {"RegionPastTheViewIsCutToIt", SVGA3D_R32_UINT, 2, 4, Clear::Region, {},
    {9.0f, 0, 0, 0}, {3, 0, 0, 100, 1, 1}, 20, 24, {9, 0, 0, 0}, {{20, 4, 9}}, false},
   {"RegionBeyondTheViewRecordsNothing", SVGA3D_R32_UINT, 2, 4, Clear::Region, {},
    {9.0f, 0, 0, 0}, {4, 0, 0, 2, 1, 1}, 0, 0, {}, {}, false},
   {"FloatOfUnormPacksTheTexel", SVGA3D_R8G8B8A8_UNORM, 0, 2, Clear::Float, {},
    {1.0f, 0.0f, 0.2f, 1.0f}, {}, 0, 8, {255, 0, 51, 255}, {{0, 8, 0xFF3300FF}}, false},
};

// Brings up the renderer and drives its backend slots directly. The helpers remember the surfaces
// and views they create, so a test may return early on a failed assertion without cleaning up.
class VkClearUAVTest : public nvltest::VkRenderOpsTest {
protected:
   // Set in the constructor so that it is already in place when the base class's SetUp runs.
   VkClearUAVTest() { powerRenderOps = true; }

   void SetUp() override
   {
      nvltest::VkRenderOpsTest::SetUp();
      RenderOpsCaps caps = {};
      started = renderOpsState.installed.StartRenderer(&caps);
      // A fatal failure here keeps gtest from running the test body, though TearDown still runs.
      ASSERT_TRUE(started) << log->Text();
      ops = &renderOpsState.installed;
      Shim3D_InitState(&state, &dirty);
      cid = (uint32_t)vkrBackendOps.CreateContext(0);
   }

   // Releases in reverse order of dependence: views before the surfaces they look at, then the
   // context, and the base class's state last.
   void TearDown() override
   {
      for (void *v : views) {
         vkrBackendOps.DestroyView(v, 0);
      }
      for (uint32_t sid : sids) {
         QELRenderOps_DestroySurface(ops, sid);
      }
      vkrBackendOps.DestroyContext(cid);
      nvltest::VkRenderOpsTest::TearDown();
   }

   // Defines a surface and queues it for TearDown. The size travels as one 64-bit value with the
   // height in the upper half, so 4 x 4 is 0x400000004. The check is an EXPECT because gtest's
   // ASSERT macros cannot be used in a function that returns a value.
   uint32_t Surface(uint32_t format, uint32_t dimension, uint16_t bind, uint32_t w, uint32_t h,
                    uint32_t d)
   {
      uint32_t sid = QELRenderOps_DefineSurface(ops, bind, VKR_HINT_DEFAULT, dimension, 0,
                                                QELTYPE_3D_INTERNAL, format, 1, 1, 0, 0,
                                                (uint64_t)h << 32 | w, d, 1, 0);
      EXPECT_NE(vkrGlobals.surfaces[sid], nullptr) << log->Text();
      sids.push_back(sid);
      return sid;
   }

   // Describes a UA view through numbered words: 2 and 3 hold the first layer and layer count, or
   // slices for a volume, and 4 and 5 hold the element range of a buffer view. May return null,
   // which callers must check; just non-null views are queued for TearDown.
   void *View(uint32_t sid, uint32_t format, uint32_t dimension, uint32_t firstLayer,
              uint32_t layers, uint32_t firstElement, uint32_t elements)
   {
      Shim3DViewDesc d = {};
      d.kind = SHIM3D_VIEW_UA;
      d.sid = sid;
      d.format = format;
      d.dimension = dimension;
      d.words[1] = 1;
      d.words[2] = firstLayer;
      d.words[3] = layers;
      d.words[4] = firstElement;
      d.words[5] = elements;
      d.last = UINT32_MAX;
      void *v = vkrBackendOps.DefineView(&d);
      if (v != nullptr) {
         views.push_back(v);
      }
      return v;
   }

   // Uploads a whole image at the origin of the surface. The pitch is in bytes per row, and the
   // caller's vector must stay alive and large enough for the rows described.
   void Write(uint32_t sid, uint32_t format, uint32_t w, uint32_t h, uint32_t d, uint32_t pitch,
              std::vector<uint8_t> *bytes)
   {
      SVGA3dSurfaceImage img = {};
      img.format = (SVGA3dSurfaceFormat)format;
      img.size = {w, h, d};
      img.rowPitch = pitch;
      img.slicePitch = pitch * h;
      img.data = bytes->data();
      RenderOpsImageId id = {sid, 0, 0};
      SVGA3dCopyBox box = {0, 0, 0, w, h, d, 0, 0, 0};
      ops->WriteImage(&img, &id, 0, &box);
   }

   // The reverse of Write. The result starts as 0xCD, unlike the patterns the tests upload, so
   // bytes that the read leaves alone show up in the comparison.
   std::vector<uint8_t> Read(uint32_t sid, uint32_t format, uint32_t w, uint32_t h, uint32_t d,
                             uint32_t pitch)
   {
      std::vector<uint8_t> bytes((size_t)pitch * h * d, 0xCD);
      SVGA3dSurfaceImage img = {};
      img.format = (SVGA3dSurfaceFormat)format;
      img.size = {w, h, d};
      img.rowPitch = pitch;
      img.slicePitch = pitch * h;
      img.data = bytes.data();
      RenderOpsImageId id = {sid, 0, 0};
      SVGA3dCopyBox box = {0, 0, 0, w, h, d, 0, 0, 0};
      ops->ReadImage(&id, &img, &box);
      return bytes;
   }

   RenderOps *ops = nullptr;
   Shim3DState state;
   Shim3DDirtyState dirty;
   uint32_t cid = 0;
   std::vector<uint32_t> sids;
   std::vector<void *> views;
};

// Each case gets a fresh surface filled with 0xEE, then checks two things: which buffer fills were
// recorded, and which bytes changed.
TEST_F(VkClearUAVTest, BufferViewsGetTheTexelsOfTheirFormat)
{
   for (const BufferCase &c : kBufferCases) {
      SCOPED_TRACE(c.name);
      uint32_t sid = Surface(SVGA3D_BUFFER, SHIM3D_DIM_BUFFER, VKR_BIND_UA | VKR_BIND_SR,
                             kBufferBytes, 1, 1);
      std::vector<uint8_t> before(kBufferBytes, 0xEE);
      Write(sid, SVGA3D_BUFFER, kBufferBytes, 1, 1, kBufferBytes, &before);
      void *view = View(sid, c.viewFormat, SHIM3D_DIM_BUFFER, 0, 1, c.firstElement, c.elements);
      ASSERT_NE(view, nullptr) << log->Text();
      // Emptied after the upload and just before the capture is installed, so that the list holds
      // the clear's fills alone.
      gFills.clear();
      // Taken again on each pass, before the swap and after the previous one has ended, so it is
      // the real entry point and not CaptureFill.
      gRealFill = VK.CmdFillBuffer;
      {
         VkSwap<PFN_vkCmdFillBuffer> swap(VK.CmdFillBuffer, CaptureFill);
         switch (c.op) {
         case Clear::Uint:
            vkrBackendOps.ClearUAViewUint(cid, &state, &dirty, view, c.ints);
            break;
         case Clear::Float:
            vkrBackendOps.ClearUAViewFloat(cid, &state, &dirty, view, c.floats);
            break;
         case Clear::Region:
            vkrBackendOps.ClearUAViewRegion(cid, &state, &dirty, view, &c.box, c.floats);
            break;
         }
         // Flushed while the capture is still installed, so that a fill recorded as late as the
         // flush is caught as well.
         VKRCommandEncoder_Flush(vkrGlobals.device->encoder);
      }
      EXPECT_EQ(gFills, c.fills);
      std::vector<uint8_t> want = before;
      for (uint32_t b = c.fromByte; b < c.toByte; b++) {
         // Repeats the texel from fromByte on. For the case with an empty texel fromByte equals
         // toByte, so the loop does not run and the remainder by a size of zero is never taken.
         want[b] = c.texel[(b - c.fromByte) % c.texel.size()];
      }
      EXPECT_EQ(Read(sid, SVGA3D_BUFFER, kBufferBytes, 1, 1, kBufferBytes), want);
   }
}

}  // namespace

namespace {

/* An R32_UINT view of an RGBA8 UNORM image: the integer's bytes are the texel's. */
TEST_F(VkClearUAVTest, IntegerClearOfAnImageIsDecodedInTheImagesFormat)
{
   /* Typeless, so that the image may be viewed as R32_UINT; it lives as RGBA8 UNORM. */
   uint32_t sid = Surface(SVGA3D_R8G8B8A8_TYPELESS, SHIM3D_DIM_TEXTURE2D,
                          VKR_BIND_UA | VKR_BIND_SR, 4, 4, 1);
   // The expected bytes below hold only if the image really has this format, so the test stops
   // here otherwise.
   ASSERT_EQ(vkrGlobals.surfaces[sid]->vkFormat, VK_FORMAT_R8G8B8A8_UNORM);
   void *view = View(sid, SVGA3D_R32_UINT, SHIM3D_DIM_TEXTURE2D, 0, 1, 0, 0);
   ASSERT_NE(view, nullptr) << log->Text();
   // In little-endian order the bytes are 00 00 FF 80, which read as red 0, green 0, blue 255 and
   // alpha 128.
   const uint32_t ints[4] = {0x80FF0000u, 0, 0, 0};
   vkrBackendOps.ClearUAViewUint(cid, &state, &dirty, view, ints);
   std::vector<uint8_t> got = Read(sid, SVGA3D_R8G8B8A8_TYPELESS, 4, 4, 1, 16);
   for (size_t i = 0; i < got.size(); i += 4) {
      ASSERT_EQ(std::vector<uint8_t>(got.begin() + i, got.begin() + i + 4),
                (std::vector<uint8_t>{0, 0, 255, 128})) << "texel " << i / 4;
   }
}

TEST_F(VkClearUAVTest, FloatClearOfAnImageInItsOwnFormat)
{
   uint32_t sid = Surface(SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_TEXTURE2D,
                          VKR_BIND_UA | VKR_BIND_SR, 4, 4, 1);
   void *view = View(sid, SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_TEXTURE2D, 0, 1, 0, 0);
   ASSERT_NE(view, nullptr) << log->Text();
   // As UNORM bytes 0.2 is 51, since 0.2 * 255 = 51, and 1.0 is 255.
   const float floats[4] = {1.0f, 0.2f, 0.0f, 1.0f};
   vkrBackendOps.ClearUAViewFloat(cid, &state, &dirty, view, floats);
   std::vector<uint8_t> got = Read(sid, SVGA3D_R8G8B8A8_UNORM, 4, 4, 1, 16);
   EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 4),
             (std::vector<uint8_t>{255, 51, 0, 255}));
   // The first and last texels are opposite corners, so a clear that stops short of the full 4 x 4
   // extent is noticed.
   EXPECT_EQ(std::vector<uint8_t>(got.end() - 4, got.end()),
             (std::vector<uint8_t>{255, 51, 0, 255}));
}

/*
 * A UA view of slices 1 and 2 of a volume: the region clear reaches the
 * rectangle in both and nothing else; a nonzero integer clear says once
 * that it is not exact.
 */
TEST_F(VkClearUAVTest, PartialSliceVolumeClearsTheRectangleInItsSlices)
{
   // A row is 32 bytes and a slice 256, so the volume takes 1024 bytes in all.
   const uint32_t w = 8, h = 8, d = 4, pitch = w * 4;
   uint32_t sid = Surface(SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_TEXTURE3D,
                          VKR_BIND_UA | VKR_BIND_SR | VKR_BIND_RT, w, h, d);
   std::vector<uint8_t> before((size_t)pitch * h * d, 0x40);
   Write(sid, SVGA3D_R8G8B8A8_UNORM, w, h, d, pitch, &before);
   void *view = View(sid, SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_TEXTURE3D, 1, 2, 0, 0);
   ASSERT_NE(view, nullptr) << log->Text();
   // The view holds two of the four slices. The assertion makes sure that the clears below take
   // the path for partial views.
   ASSERT_TRUE(static_cast<VKRView *>(view)->partialSlices);
   // Covers x 2 to 4 and y 3 to 4. Its z range of one slice does not narrow the clear: both slices
   // of the view are expected to change.
   const SVGA3dBox box = {2, 3, 0, 3, 2, 1};
   const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
   vkrBackendOps.ClearUAViewRegion(cid, &state, &dirty, view, &box, red);
   std::vector<uint8_t> got = Read(sid, SVGA3D_R8G8B8A8_UNORM, w, h, d, pitch);
   std::vector<uint8_t> want = before;
   for (uint32_t z = 1; z <= 2; z++) {
      for (uint32_t y = box.y; y < box.y + box.h; y++) {
         for (uint32_t x = box.x; x < box.x + box.w; x++) {
            // For z = 1, y = 3, x = 2 the offset is 256 + 96 + 8 = 360.
            uint8_t *p = &want[(size_t)z * pitch * h + y * pitch + x * 4];
            p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 255;
         }
      }
   }
   EXPECT_EQ(got, want);

   // Dropped so that the checks below see messages from the integer clears alone.
   log->Clear();
   const uint32_t ints[4] = {0, 0, 0, 0};
   vkrBackendOps.ClearUAViewUint(cid, &state, &dirty, view, ints);
   // Integer zero and UNORM 0.0 have the same bits, so nothing is lost and no message is due.
   EXPECT_EQ(log->Text(), "") << "a zero clear is exact";
   got = Read(sid, SVGA3D_R8G8B8A8_UNORM, w, h, d, pitch);
   // Byte 256 starts slice 1. This corner lies outside the red rectangle and still held 0x40, so
   // its zeros must come from the integer clear.
   EXPECT_EQ(std::vector<uint8_t>(got.begin() + pitch * h, got.begin() + pitch * h + 4),
             (std::vector<uint8_t>{0, 0, 0, 0})) << "slice 1";
   EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 4),
             (std::vector<uint8_t>{0x40, 0x40, 0x40, 0x40})) << "slice 0 is outside the view";
   const uint32_t one[4] = {1, 0, 0, 0};
   // Called twice on purpose: the count of one below shows that the message is not repeated. The
   // texels are not checked here.
   vkrBackendOps.ClearUAViewUint(cid, &state, &dirty, view, one);
   vkrBackendOps.ClearUAViewUint(cid, &state, &dirty, view, one);
   EXPECT_EQ(log->CountLines("ClearUavUint: Nonzero color not implemented for partial 3D UAV.\n"), 1u)
      << log->Text();
}

}  // namespace

namespace {

/* The chroma view of a 64 x 32 NV12 surface covers 32 x 16 texels of the second plane. */
TEST_F(VkClearUAVTest, ChromaViewOfTwoPlaneSurfaceClearsHalfTheSize)
{
   const uint32_t w = 64, h = 32;
   uint32_t sid = Surface(SVGA3D_NV12, SHIM3D_DIM_TEXTURE2D,
                          VKR_BIND_UA | VKR_BIND_SR | VKR_BIND_RT, w, h, 1);
   // The byte positions used below assume the two-plane layout, so a surface stored in another
   // format cannot be tested this way.
   if (vkrGlobals.surfaces[sid] == nullptr ||
       vkrGlobals.surfaces[sid]->copyFormat != SVGA3D_NV12) {
      GTEST_SKIP() << "the device has no two-plane YCbCr format";
   }
   void *view = View(sid, SVGA3D_R8G8_UNORM, SHIM3D_DIM_TEXTURE2D, 0, 1, 0, 0);
   // Unlike in the other tests, a null view is accepted here, as support for it depends on the
   // device.
   if (view == nullptr) {
      GTEST_SKIP() << "no chroma view of a YCbCr image here: " << log->Text();
   }
   // Both planes in one block of 3072 bytes: 2048 of luma, then 1024 of interleaved chroma, which
   // is 16 rows of 32 two-byte texels.
   std::vector<uint8_t> before((size_t)w * h * 3 / 2, 0x33);
   Write(sid, SVGA3D_NV12, w, h, 1, w, &before);
   const float floats[4] = {0.2f, 0.4f, 0.0f, 0.0f};
   vkrBackendOps.ClearUAViewFloat(cid, &state, &dirty, view, floats);
   std::vector<uint8_t> got = Read(sid, SVGA3D_NV12, w, h, 1, w);
   std::vector<uint8_t> want = before;
   // Chroma starts at byte 2048. Each pair takes 0.2 and 0.4 as 51 and 102, while the luma before
   // it keeps 0x33; the view has no channels for the last two floats.
   for (size_t i = (size_t)w * h; i < want.size(); i += 2) {
      want[i] = 51;
      want[i + 1] = 102;
   }
   EXPECT_EQ(got, want);
}

}  // namespace
