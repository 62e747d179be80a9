/*
 * Barriers and copy regions as recorded: every CmdPipelineBarrier and
 * CmdCopyImage goes to a capture through the entry-point table, so the
 * masks, stages, layouts and regions of usage changes and helpers are
 * read back exactly, including planar copies that lavapipe cannot run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel.h"
#include "qelCoreSetup.h"
#include "vkHarness.h"
#include "vkrUsage.h"
#include "vkrUtil.h"

namespace {

using nvltest::VkSwap;

// One captured call cut down to what the tests compare. CaptureBarrier fills both layouts with
// UNDEFINED for memory and buffer barriers, so one record type and one comparison serve the three
// kinds.
struct Barrier {
   char kind;   /* 'i' image, 'b' buffer, 'm' memory */
   VkPipelineStageFlags srcStages, dstStages;
   VkAccessFlags srcAccess, dstAccess;
   VkImageLayout oldLayout, newLayout;

   // Lets EXPECT_EQ compare whole vectors of records. A member added to the struct must be added
   // here too, or a difference in it goes unnoticed.
   bool operator==(const Barrier &o) const
   {
      return kind == o.kind && srcStages == o.srcStages && dstStages == o.dstStages &&
             srcAccess == o.srcAccess && dstAccess == o.dstAccess && oldLayout == o.oldLayout &&
             newLayout == o.newLayout;
   }
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Barrier. Stages and access print in hex to match the table; std::dec ends that before the
// layouts, because the stream keeps its base.
void
PrintTo(const Barrier &b, std::ostream *os)
{
   *os << b.kind << std::hex << " stages 0x" << b.srcStages << "->0x" << b.dstStages
       << " access 0x" << b.srcAccess << "->0x" << b.dstAccess << std::dec << " layout "
       << b.oldLayout << "->" << b.newLayout;
}

// Shared by the captures and the tests: a Vulkan entry point carries no user pointer, so the
// captures have nowhere else to put their results. SetUp empties both vectors before each test.
std::vector<Barrier> recorded;
std::vector<VkImageCopy> copies;

// Takes the place of vkCmdPipelineBarrier, so its signature and calling convention must match
// PFN_vkCmdPipelineBarrier exactly. It appends, which keeps the order of the calls for the
// comparison with the expected list.
void VKAPI_PTR
CaptureBarrier(VkCommandBuffer, VkPipelineStageFlags src, VkPipelineStageFlags dst,
               VkDependencyFlags deps, uint32_t nMem, const VkMemoryBarrier *mem, uint32_t nBuf,
               const VkBufferMemoryBarrier *buf, uint32_t nImg, const VkImageMemoryBarrier *img)
{
   EXPECT_EQ(deps, 0u);
   // A failed expectation does not return, so the branches below each test their own count before
   // they follow the pointer that goes with it.
   EXPECT_EQ(nMem + nBuf + nImg, 1u) << "one barrier per call";
   if (nMem == 1) {
      recorded.push_back({ 'm', src, dst, mem->srcAccessMask, mem->dstAccessMask,
                           VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_UNDEFINED });
   }
   if (nBuf == 1) {
      // Offset, size and queue family are checked here because the record has no room for them: a
      // buffer barrier must cover the whole buffer and move no ownership between queues.
      EXPECT_EQ(buf->offset, 0u);
      EXPECT_EQ(buf->size, VK_WHOLE_SIZE);
      EXPECT_EQ(buf->srcQueueFamilyIndex, VK_QUEUE_FAMILY_IGNORED);
      recorded.push_back({ 'b', src, dst, buf->srcAccessMask, buf->dstAccessMask,
                           VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_UNDEFINED });
   }
   if (nImg == 1) {
      // The counts must be the REMAINING values, so that the barrier reaches the last mip and
      // layer of the image however many it has.
      EXPECT_EQ(img->subresourceRange.levelCount, VK_REMAINING_MIP_LEVELS);
      EXPECT_EQ(img->subresourceRange.layerCount, VK_REMAINING_ARRAY_LAYERS);
      EXPECT_EQ(img->dstQueueFamilyIndex, VK_QUEUE_FAMILY_IGNORED);
      recorded.push_back({ 'i', src, dst, img->srcAccessMask, img->dstAccessMask, img->oldLayout,
                           img->newLayout });
   }
}

void VKAPI_PTR
CaptureCopy(VkCommandBuffer, VkImage, VkImageLayout, VkImage, VkImageLayout, uint32_t n,
            const VkImageCopy *regions)
{
   // Replaces the former contents, unlike the barrier capture. A test can therefore copy several
   // times and look at index 0 of the latest call without clearing anything.
   copies.assign(regions, regions + n);
}

// Made-up handles that the captures ignore. A command buffer is a pointer on every platform;
// images and buffers are pointers or 64-bit integers depending on the target, hence the C-style
// casts below.
const VkCommandBuffer kCmd = reinterpret_cast<VkCommandBuffer>(uintptr_t(0x10));
const VkImage kImage = (VkImage)(uintptr_t)0x20;
const VkBuffer kBuffer = (VkBuffer)(uintptr_t)0x30;

class VkBarrierTest : public ::testing::Test {
protected:
   static void SetUpTestSuite() { nvltest::StartQELBase(); }

   void SetUp() override
   {
      nvltest::ResetQELConfig();
      recorded.clear();
      copies.clear();
   }
   // The setting is global to the process; without this a forced-general row would change the
   // layouts seen by whichever test comes next.
   void TearDown() override { qelGlobals.config.qel_vk_forceGeneralLayout = false; }

   // As members these are built before SetUp and the test body, so barrier and copy calls already
   // lead to the captures when a test starts.
   VkSwap<PFN_vkCmdPipelineBarrier> barrierSwap{ VK.CmdPipelineBarrier, CaptureBarrier };
   VkSwap<PFN_vkCmdCopyImage> copySwap{ VK.CmdCopyImage, CaptureCopy };
};

/* One usage change, or one helper call, and what it must record. */
struct BarrierCase {
   const char *name;
   bool forceGeneral;
   bool isBuffer;
   std::vector<uint32_t> usages;   /* for a usage walk: the states in turn from NONE */
   char helper;                    /* 'm' memory or 'b' buffer barrier helper, else 0 */
   VkAccessFlags src, dst;         /* of the helper */
   // The full list in call order; one record too many fails a row just as one too few does.
   std::vector<Barrier> expect;
   // The write count after the whole walk: three UAV states give 3, COPY_DST followed by SRV gives
   // 1. Helper rows hold 0 here and do not read it.
   uint32_t writes;
};

class VkBarrierRows : public VkBarrierTest, public ::testing::WithParamInterface<BarrierCase> {};

constexpr VkImageLayout UNDEF = VK_IMAGE_LAYOUT_UNDEFINED;
constexpr VkImageLayout GENERAL = VK_IMAGE_LAYOUT_GENERAL;
constexpr VkImageLayout DST = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
constexpr VkImageLayout SRO = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;

// Each row runs either one helper or a walk through usages, then compares everything captured. The
// layout setting is written before the first call because the barriers depend on it.
TEST_P(VkBarrierRows, RecordsTheMasksStagesAndLayouts)
{
   const BarrierCase &c = GetParam();
   qelGlobals.config.qel_vk_forceGeneralLayout = c.forceGeneral;
   if (c.helper == 'm') {
      VKRUtil_MemoryBarrier(kCmd, c.src, c.dst);
   } else if (c.helper == 'b') {
      VKRUtil_BufferBarrier(kCmd, kBuffer, c.src, c.dst);
   } else {
      // The state lives in these two locals and the target holds pointers to them, so every
      // transition starts from where the last one ended, beginning at NONE.
      uint8_t usage = VKR_USAGE_NONE;
      uint32_t writes = 0;
      // One of the two handles is null, and that decides whether an image or a buffer barrier is
      // expected.
      VKRUsageTarget t = { c.isBuffer ? VK_NULL_HANDLE : kImage,
                           c.isBuffer ? kBuffer : VK_NULL_HANDLE, VK_IMAGE_ASPECT_COLOR_BIT,
                           &usage, &writes };
      for (uint32_t u : c.usages) {
         VKRUsage_Transition(kCmd, &t, u);
         // Checked after every step, including a step such as SRV to SRV that records no barrier.
         EXPECT_EQ(usage, u);
      }
      EXPECT_EQ(writes, c.writes);
   }
   EXPECT_EQ(recorded, c.expect);
}

// In a walk the source half of a barrier repeats the destination half of the one before: after
// UNDEF to DST with 0x1000/0x1000, the SRV step waits on 0x1000/0x1000. From no earlier access an
// image starts at stage 0x1 and a buffer at 0x2000. The memory helper drops read bits from its
// source, so 0x60 becomes 0x40, while the buffer helper keeps 0x1800 whole.
INSTANTIATE_TEST_SUITE_P(
   Table, VkBarrierRows,
   ::testing::Values(
      BarrierCase{ "UndefinedToTransferDst", false, false, { VKR_USAGE_COPY_DST }, 0, 0, 0,
                   { { 'i', 0x1, 0x1000, 0, 0x1000, UNDEF, DST } }, 1 },
      BarrierCase{ "UndefinedToTransferDstForcedGeneral", true, false, { VKR_USAGE_COPY_DST }, 0,
                   0, 0, { { 'i', 0x1, 0x1000, 0, 0x1000, UNDEF, GENERAL } }, 1 },
      BarrierCase{ "CopyDstThenSampled", false, false, { VKR_USAGE_COPY_DST, VKR_USAGE_SRV }, 0,
                   0, 0,
                   { { 'i', 0x1, 0x1000, 0, 0x1000, UNDEF, DST },
                     { 'i', 0x1000, 0x8F8, 0x1000, 0x20, DST, SRO } }, 1 },
      BarrierCase{ "CopyDstThenSampledForcedGeneral", true, false,
                   { VKR_USAGE_COPY_DST, VKR_USAGE_SRV }, 0, 0, 0,
                   { { 'i', 0x1, 0x1000, 0, 0x1000, UNDEF, GENERAL },
                     { 'i', 0x1000, 0x8F8, 0x1000, 0x20, GENERAL, GENERAL } }, 1 },
      BarrierCase{ "SrvToSrvRecordsNothing", false, false, { VKR_USAGE_SRV, VKR_USAGE_SRV }, 0,
                   0, 0, { { 'i', 0x1, 0x8F8, 0, 0x20, UNDEF, SRO } }, 0 },
      BarrierCase{ "UavToUavEveryTime", false, false,
                   { VKR_USAGE_UAV, VKR_USAGE_UAV, VKR_USAGE_UAV }, 0, 0, 0,
                   { { 'i', 0x1, 0x1FF8, 0, 0x1FE0, UNDEF, GENERAL },
                     { 'i', 0x1FF8, 0x1FF8, 0x1FE0, 0x1FE0, GENERAL, GENERAL },
                     { 'i', 0x1FF8, 0x1FF8, 0x1FE0, 0x1FE0, GENERAL, GENERAL } }, 3 },
      BarrierCase{ "StreamOutputThenVertexBuffer", false, true,
                   { VKR_USAGE_SO_TARGET, VKR_USAGE_VERTEX_BUFFER }, 0, 0, 0,
                   { { 'b', 0x2000, 0x1000000, 0, 0x2000000, UNDEF, UNDEF },
                     { 'b', 0x1000000, 0x4, 0x2000000, 0x4, UNDEF, UNDEF } }, 1 },
      BarrierCase{ "DepthReadOnlyToWritable", false, false,
                   { VKR_USAGE_RO_DEPTH_RO_STENCIL_ATTACHMENT,
                     VKR_USAGE_RW_DEPTH_RW_STENCIL_ATTACHMENT }, 0, 0, 0,
                   { { 'i', 0x1, 0xBF8, 0, 0x220, UNDEF,
                       VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL },
                     { 'i', 0xBF8, 0x300, 0x220, 0x600,
                       VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL,
                       VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL } }, 1 },
      BarrierCase{ "MemoryBarrierKeepsOnlyWriteBits", false, false, {}, 'm', 0x60, 0x800,
                   { { 'm', 0x8F8, 0x1000, 0x40, 0x800, UNDEF, UNDEF } }, 0 },
      BarrierCase{ "MemoryBarrierFromNothingWaitsOnTop", false, false, {}, 'm', 0, 0x20,
                   { { 'm', 0x1, 0x8F8, 0, 0x20, UNDEF, UNDEF } }, 0 },
      BarrierCase{ "BufferBarrierFromNothingWaitsOnBottom", false, false, {}, 'b', 0, 0x8,
                   { { 'b', 0x2000, 0x8F8, 0, 0x8, UNDEF, UNDEF } }, 0 },
      BarrierCase{ "BufferBarrierKeepsReadBits", false, false, {}, 'b', 0x1800, 0x2000,
                   { { 'b', 0x1000, 0x4000, 0x1800, 0x2000, UNDEF, UNDEF } }, 0 }),
   [](const ::testing::TestParamInfo<BarrierCase> &info) { return info.param.name; });

TEST(VkAccessToStages, EachRowAndUnknownBits)
{
   // Bits are mapped one by one and the stages joined: 0x1 gives 0x2 and 0x2000 gives 0x4000, so
   // together 0x4002. Two bits may share a stage, as 0x2 and 0x4 do, and a bit without a mapping,
   // 0x80, adds nothing.
   struct {
      VkAccessFlags access;
      VkPipelineStageFlags stages;
   } rows[] = {
      { 0x1, 0x2 },          { 0x4000000, 0x2 },     { 0x2 | 0x4, 0x4 },  { 0x8, 0x8F8 },
      { 0x800, 0x1000 },     { 0x4000, 0x4000 },     { 0x10000, 0x8000 }, { 0x8000000, 0x1000000 },
      { 0x100000, 0x40000 }, { 0x80, 0 },            { 0x1 | 0x2000, 0x4002 },
   };
   for (const auto &row : rows) {
      EXPECT_EQ(VKR_AccessToStages(row.access), row.stages) << std::hex << row.access;
   }
}

// Offsets and extents are given in texels of the full image, and the helper must scale them for
// each subsampled plane.
TEST_F(VkBarrierTest, PlanarCopiesRecordOneRegionPerPlane)
{
   const VkFormat nv12 = VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
   const VkImageAspectFlags planes = VK_IMAGE_ASPECT_PLANE_0_BIT | VK_IMAGE_ASPECT_PLANE_1_BIT;
   VKRUtil_CopyImage(kCmd, kImage, nv12, DST, planes, 0, 0, 4, 2, 0, kImage, nv12, DST, planes, 0,
                     0, 4, 2, 0, 8, 6, 1);
   // Fatal on a mismatch, since the lines below index into the vector.
   ASSERT_EQ(copies.size(), 2u);
   EXPECT_EQ(copies[0].srcSubresource.aspectMask, (VkImageAspectFlags)VK_IMAGE_ASPECT_PLANE_0_BIT);
   EXPECT_EQ(copies[0].dstSubresource.aspectMask, (VkImageAspectFlags)VK_IMAGE_ASPECT_PLANE_0_BIT);
   EXPECT_EQ(copies[0].srcOffset.x, 4);
   EXPECT_EQ(copies[0].srcOffset.y, 2);
   EXPECT_EQ(copies[0].extent.width, 8u);
   EXPECT_EQ(copies[0].extent.height, 6u);
   EXPECT_EQ(copies[1].srcSubresource.aspectMask, (VkImageAspectFlags)VK_IMAGE_ASPECT_PLANE_1_BIT);
   // The second plane of a 4:2:0 format is halved both ways: offset (4, 2) becomes (2, 1) and
   // extent 8 x 6 becomes 4 x 3.
   EXPECT_EQ(copies[1].dstOffset.x, 2);
   EXPECT_EQ(copies[1].dstOffset.y, 1);
   EXPECT_EQ(copies[1].extent.width, 4u);
   EXPECT_EQ(copies[1].extent.height, 3u);

   /* 4:2:2 halves only across; three planes give three regions. */
   const VkFormat yuv422 = VK_FORMAT_G8_B8_R8_3PLANE_422_UNORM;
   VKRUtil_CopyImage(kCmd, kImage, yuv422, DST, planes | VK_IMAGE_ASPECT_PLANE_2_BIT, 0, 0, 4, 2,
                     0, kImage, yuv422, DST, planes | VK_IMAGE_ASPECT_PLANE_2_BIT, 0, 0, 4, 2, 0,
                     8, 6, 1);
   ASSERT_EQ(copies.size(), 3u);
   EXPECT_EQ(copies[2].srcSubresource.aspectMask, (VkImageAspectFlags)VK_IMAGE_ASPECT_PLANE_2_BIT);
   // Offset (4, 2) becomes (2, 2) and extent 8 x 6 becomes 4 x 6, as the rows are not subsampled.
   EXPECT_EQ(copies[2].srcOffset.x, 2);
   EXPECT_EQ(copies[2].srcOffset.y, 2);
   EXPECT_EQ(copies[2].extent.width, 4u);
   EXPECT_EQ(copies[2].extent.height, 6u);

   /* Into a single-plane image: one region with the aspects given. */
   VKRUtil_CopyImage(kCmd, kImage, nv12, DST, planes, 0, 0, 4, 2, 0, kImage,
                     VK_FORMAT_R8G8_UNORM, DST, VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 0, 0, 0, 8, 6, 1);
   ASSERT_EQ(copies.size(), 1u);
   EXPECT_EQ(copies[0].srcSubresource.aspectMask, planes);
   EXPECT_EQ(copies[0].dstSubresource.aspectMask, (VkImageAspectFlags)VK_IMAGE_ASPECT_COLOR_BIT);
}

// The present layout has an access mask, which is 0, but no stages, so the two lookups differ for
// it. Each death check runs in a child process, and its pattern leaves just the line number free,
// so edits that move code in the tested files do not break it.
TEST_F(VkBarrierTest, LayoutsOutsideTheTablesAreFatal)
{
   EXPECT_EQ(VKRUtil_LayoutAccess(VK_IMAGE_LAYOUT_PRESENT_SRC_KHR), 0u);
   EXPECT_DEATH(VKRUtil_LayoutStages(VK_IMAGE_LAYOUT_PRESENT_SRC_KHR),
                "^NOT_IMPLEMENTED qel/renderers/vulkan/vkrUtil:[0-9]+\n$");
   EXPECT_DEATH(VKRUtil_LayoutAccess(VK_IMAGE_LAYOUT_PREINITIALIZED),
                "^NOT_IMPLEMENTED qel/renderers/vulkan/vkrUtil:[0-9]+\n$");
   // A buffer usage has no image layout, so asking for one is a broken invariant rather than a
   // missing feature; the raw value 17 ends the same way.
   EXPECT_DEATH(VKRUsage_ImageLayout(VKR_USAGE_VERTEX_BUFFER),
                "^NOT_REACHED qel/renderers/vulkan/vkrUsage:[0-9]+\n$");
   EXPECT_DEATH(VKRUsage_ImageLayout(17), "^NOT_REACHED qel/renderers/vulkan/vkrUsage:[0-9]+\n$");
}

}  // namespace
