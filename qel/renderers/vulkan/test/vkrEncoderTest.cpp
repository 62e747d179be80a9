/*
 * The command encoder and the recording helpers on lavapipe: copies and
 * blits with their pixels read back, the numbering and recycling of
 * command buffers, the in-flight limit, the device-lost path (through
 * entry-point swaps), staging fall-backs, a compute pipeline made by the
 * helpers, and the barriers of usage changes captured as recorded.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "testSupport.h"
#include "vkrFormat.h"
#include "vkrLavapipe.h"
#include "vkrStage.h"
#include "vkrUsage.h"

namespace {

using nvltest::VkSwap;

// Staging sizes below are given in MiB. The tests that ask for 40 MiB expect an allocation that
// does not come from the staging ring.
constexpr uint32_t MiB = 1024 * 1024;

// Fixture that adds images with tracked usage to the lavapipe fixture. Tests ask for images
// through MakeImage, record transitions through Use, and leave the freeing to TearDown, so a test
// must not destroy an image itself.
class VkEncoderTest : public nvltest::VkLavapipeTest {
protected:
   // An image with the state that usage tracking needs. The usage and writes fields are updated
   // through pointers by VKRUsage_Transition, so they describe the image as of the last command
   // recorded, not the last one run.
   struct Image {
      VkImage image = VK_NULL_HANDLE;
      VkDeviceMemory memory = VK_NULL_HANDLE;
      uint64_t size = 0;
      uint8_t usage = VKR_USAGE_NONE;
      uint32_t writes = 0;
   };

   // Creates a one-level, one-layer RGBA8 image that can be copied from and to. The returned
   // reference stays valid across later calls because a deque does not move its elements on
   // emplace_back. A failed creation is reported as a test failure, but the entry stays in the
   // list.
   Image &MakeImage(uint32_t w, uint32_t h, VkImageUsageFlags extraUsage = 0)
   {
      Image *img = &images.emplace_back();
      uint32_t flags = VKR_MEM_DEVICE_LOCAL;
      EXPECT_EQ(VKRStage_CreateImage(dev, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D, 0, { w, h, 1 },
                                     1, 1, VK_IMAGE_TILING_OPTIMAL,
                                     VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                        VK_IMAGE_USAGE_TRANSFER_DST_BIT | extraUsage,
                                     VK_SAMPLE_COUNT_1_BIT, nullptr, nullptr, &flags, &img->memory,
                                     0, &img->image, &img->size), VK_SUCCESS);
      return *img;
   }

   // Records the barrier to the new usage and updates the image's usage and write count. Call it
   // in recording order, before the command that needs the usage: VKRUsage_ImageLayout(img.usage)
   // then gives the layout the image has at that point.
   void Use(VkCommandBuffer cmd, Image *img, uint32_t usage)
   {
      VKRUsageTarget t = { img->image, VK_NULL_HANDLE, VK_IMAGE_ASPECT_COLOR_BIT, &img->usage,
                           &img->writes };
      VKRUsage_Transition(cmd, &t, usage);
   }

   // The images go before the base fixture takes the device down. The idle wait comes first
   // because a test with scripted failures can end with work still on the queue. A test that has
   // destroyed the device itself sets dev to null, and this part is skipped.
   void TearDown() override
   {
      if (dev != nullptr) {
         VK.DeviceWaitIdle(dev->device);
         for (Image &img : images) {
            if (img.image != VK_NULL_HANDLE) {
               VKRStage_DestroyImage(dev, img.image, img.memory, img.size);
            }
         }
      }
      nvltest::VkLavapipeTest::TearDown();
   }

   std::deque<Image> images;
};

// A value that differs for each coordinate below 256, so a shifted or swapped copy shows up.
// Texel(2, 1) is 0xFF010203: y in bits 16 to 23, x in bits 8 to 15, and 2 ^ 1 = 3 at the bottom.
uint32_t
Texel(uint32_t x, uint32_t y)
{
   return 0xFF000000u | (y << 16) | (x << 8) | (x ^ y);
}

// Runs one command buffer through every copy helper: staging to a, a block of a to b, a scaled
// blit of a to c, then b, c and one row of the upload into a single readback range.
TEST_F(VkEncoderTest, CopiesAndBlitsThroughStagingKeepThePixels)
{
   const uint32_t w = 8, h = 8, bytes = w * h * 4;
   Image &a = MakeImage(w, h);
   Image &b = MakeImage(w, h);
   Image &c = MakeImage(2 * w, 2 * h);

   VKRStageAlloc up, down;
   VKRCommandEncoder_AllocStaging(enc, bytes, 16, &up);
   ASSERT_EQ(up.fromRing, 1);
   uint32_t *src = reinterpret_cast<uint32_t *>(up.ptr);
   for (uint32_t y = 0; y < h; y++) {
      for (uint32_t x = 0; x < w; x++) {
         src[y * w + x] = Texel(x, y);
      }
   }
   // The readback range holds three results: b at byte 0 (256 bytes), c at 256 (16 x 16 x 4 = 1024
   // bytes) and the first row of a at 1280 (32 bytes, in the 256 left over).
   VKRCommandEncoder_AllocStaging(enc, bytes + 4 * bytes + 256, 16, &down);
   ASSERT_EQ(down.fromRing, 1);

   VkCommandBuffer cmd = VKRCommandEncoder_GetCommandBuffer(enc)->cmdBuffer;
   Use(cmd, &a, VKR_USAGE_COPY_DST);
   VKRUtil_CopyBufferToImageSimple(cmd, up.buffer, up.offset, a.image, VK_FORMAT_R8G8B8A8_UNORM,
                                   w, h, 1);
   Use(cmd, &a, VKR_USAGE_COPY_SRC);
   Use(cmd, &b, VKR_USAGE_COPY_DST);
   /* The 4 x 4 block at (2, 1) of a lands at (4, 3) of b. */
   VKRUtil_CopyImage(cmd, a.image, VK_FORMAT_R8G8B8A8_UNORM,
                     VKRUsage_ImageLayout(a.usage), VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 2, 1, 0,
                     b.image, VK_FORMAT_R8G8B8A8_UNORM, VKRUsage_ImageLayout(b.usage),
                     VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 4, 3, 0, 4, 4, 1);
   Use(cmd, &b, VKR_USAGE_COPY_SRC);
   Use(cmd, &c, VKR_USAGE_COPY_DST);
   // Image a is still in its copy-source usage from the block copy, so it needs no new transition.
   // Nearest filtering at exactly twice the size turns each texel into a 2 x 2 block without
   // blending, which lets the check below be exact.
   VKRUtil_BlitImage(cmd, a.image, VKRUsage_ImageLayout(a.usage), 0, 0, 0, 0, 0, w, h, 1, c.image,
                     VKRUsage_ImageLayout(c.usage), 0, 0, 0, 0, 0, 2 * w, 2 * h, 1,
                     VK_FILTER_NEAREST, VK_IMAGE_ASPECT_COLOR_BIT);
   Use(cmd, &c, VKR_USAGE_COPY_SRC);
   VKRUtil_CopyImageToBufferSimple(cmd, b.image, VK_FORMAT_R8G8B8A8_UNORM, w, h, 1, down.buffer,
                                   down.offset);
   VKRUtil_CopyImageToBuffer(cmd, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT, c.image, 0,
                             0, 0, 0, 0, 2 * w, 2 * h, 1, down.buffer, down.offset + bytes, 0, 0);
   /* The first row of a, by buffer copy, behind the rest. */
   VKRUtil_CopyBuffer(cmd, up.buffer, up.offset, down.buffer, down.offset + 5 * bytes, w * 4);
   // Waiting for the fence does not by itself make transfer writes visible to the host. This
   // barrier does, and it has to follow the last copy into the buffer.
   VKRUtil_BufferBarrier(cmd, down.buffer, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT);
   // Released while the command buffer is still recording, so the ranges are tied to its
   // completion. Both pointers are read again after the wait; that works because no staging is
   // allocated in between that could take the bytes over.
   VKRCommandEncoder_ReleaseStaging(enc, &up);
   VKRCommandEncoder_ReleaseStaging(enc, &down);
   // Only the transition to copy destination counts as a write. Image a later became a copy source
   // too, and its count is still 1.
   EXPECT_EQ(a.writes, 1u);
   EXPECT_EQ(c.writes, 1u);

   uint64_t fence = VKRCommandEncoder_Flush(enc);
   EXPECT_EQ(fence, 1u);
   VKRCommandEncoder_WaitForSeq(enc, fence, 0);
   EXPECT_TRUE(VKRCommandEncoder_IsSeqComplete(enc, fence, false));
   EXPECT_EQ(enc->completedSeq, 1u);
   EXPECT_EQ(enc->staging.head, 0u) << "the buffer's last ring range was the head: ring empty";

   // The block that started at (2, 1) in a now starts at (4, 3) in b. For x = y = 0 this compares
   // got[3 * 8 + 4] = got[28] with Texel(2, 1). Texels of b outside the block were never written
   // and are not checked.
   const uint32_t *got = reinterpret_cast<const uint32_t *>(down.ptr);
   for (uint32_t y = 0; y < 4; y++) {
      for (uint32_t x = 0; x < 4; x++) {
         EXPECT_EQ(got[(y + 3) * w + x + 4], Texel(x + 2, y + 1)) << x << "," << y;
      }
   }
   // 64 texels are the 256 bytes of b, so this is where c starts. Rows are 16 texels wide: the
   // texel at (5, 3) is big[53] and must equal Texel(2, 1), as both coordinates are halved.
   const uint32_t *big = got + w * h;
   for (uint32_t y = 0; y < 2 * h; y++) {
      for (uint32_t x = 0; x < 2 * w; x++) {
         ASSERT_EQ(big[y * 2 * w + x], Texel(x / 2, y / 2)) << x << "," << y;
      }
   }
   EXPECT_EQ(memcmp(got + 5 * w * h, src, w * 4), 0);
}

/* Counters around the loader's own entry points. */
int submits, allocations, waits;
// The timeout passed to the latest fence wait, in nanoseconds.
uint64_t lastTimeout;
// The entry points as they were before the swaps. The counters have to call these and not the VK
// table, whose entries lead back to the counters themselves.
PFN_vkQueueSubmit realSubmit;
PFN_vkAllocateCommandBuffers realAllocCmd;
PFN_vkWaitForFences realWait;
// Scripted results. VK_SUCCESS means "call the real function", so its own result, good or bad, is
// what the encoder sees.
VkResult waitAnswer, submitAnswer;

// A scripted failure is counted too, but the work never reaches the queue and its fence is never
// signalled.
VkResult VKAPI_PTR
CountSubmit(VkQueue q, uint32_t n, const VkSubmitInfo *s, VkFence f)
{
   submits++;
   return submitAnswer != VK_SUCCESS ? submitAnswer : realSubmit(q, n, s, f);
}

VkResult VKAPI_PTR
CountAllocCmd(VkDevice d, const VkCommandBufferAllocateInfo *i, VkCommandBuffer *out)
{
   allocations++;
   return realAllocCmd(d, i, out);
}

VkResult VKAPI_PTR
CountWait(VkDevice d, uint32_t n, const VkFence *f, VkBool32 all, uint64_t timeout)
{
   waits++;
   lastTimeout = timeout;
   /* A scripted failure answers at once: the work is left to the teardown's idle wait. */
   return waitAnswer != VK_SUCCESS ? waitAnswer : realWait(d, n, f, all, timeout);
}

// Stands in for the fence status query, so that work which has in fact finished still looks
// unfinished to a poll.
VkResult VKAPI_PTR
NeverReady(VkDevice, VkFence)
{
   return VK_NOT_READY;
}

// Fixture that counts submissions, command buffer allocations and fence waits by swapping entries
// of the VK table. The counters are globals because Vulkan entry points are plain functions
// without a place for a context pointer.
class VkEncoderCountTest : public VkEncoderTest {
protected:
   // The base runs first, so what device creation submits and allocates is not counted. The real
   // pointers must be saved before the swaps go in; saved afterwards, they would point at the
   // counters and each call would recurse without end.
   void SetUp() override
   {
      VkEncoderTest::SetUp();
      submits = allocations = waits = 0;
      waitAnswer = submitAnswer = VK_SUCCESS;
      realSubmit = VK.QueueSubmit;
      realAllocCmd = VK.AllocateCommandBuffers;
      realWait = VK.WaitForFences;
      swaps.emplace_back(new Swap<PFN_vkQueueSubmit>(VK.QueueSubmit, CountSubmit));
      swaps.emplace_back(
         new Swap<PFN_vkAllocateCommandBuffers>(VK.AllocateCommandBuffers, CountAllocCmd));
      swaps.emplace_back(new Swap<PFN_vkWaitForFences>(VK.WaitForFences, CountWait));
   }

   // The real entry points come back before the base tears down. Otherwise a scripted failure or a
   // held poll would still be answering while the encoder finishes its remaining work.
   void TearDown() override
   {
      swaps.clear();
      notReady.reset();
      VkEncoderTest::TearDown();
   }

   /* Polling finds nothing finished: only waits retire. */
   void HoldPolls() { notReady.reset(new Swap<PFN_vkGetFenceStatus>(VK.GetFenceStatus, NeverReady)); }

   // Submits a buffer that holds a single memory barrier, the least that gives it some content.
   // Returns the sequence number of the submission, or 0 once the device is lost.
   uint64_t RecordAndFlush()
   {
      VKRCommandBuffer *buf = VKRCommandEncoder_GetCommandBuffer(enc);
      VKRUtil_MemoryBarrier(buf->cmdBuffer, VK_ACCESS_TRANSFER_WRITE_BIT,
                            VK_ACCESS_TRANSFER_READ_BIT);
      return VKRCommandEncoder_Flush(enc);
   }

   // A common base with a virtual destructor, so one vector can own swaps of different function
   // types and deleting through the base still runs the VkSwap destructor that restores the entry.
   struct SwapBase {
      virtual ~SwapBase() = default;
   };
   template <typename T>
   struct Swap : SwapBase, VkSwap<T> {
      using VkSwap<T>::VkSwap;
   };
   std::vector<std::unique_ptr<SwapBase>> swaps;
   // Kept apart from the other swaps so a test can let polls through again halfway while the
   // counters stay in place.
   std::unique_ptr<SwapBase> notReady;
};


// Numbers start at 1, so a flush before any recording returns 0. After one submission nextSeq is
// 2, and an empty flush returns 1 again without a second call to the queue.
TEST_F(VkEncoderCountTest, FlushWithNothingRecordedSubmitsNothing)
{
   EXPECT_EQ(VKRCommandEncoder_Flush(enc), 0u);
   EXPECT_EQ(RecordAndFlush(), 1u);
   EXPECT_EQ(VKRCommandEncoder_Flush(enc), 1u) << "nextSeq - 1";
   EXPECT_EQ(submits, 1);
   VKRCommandEncoder_Finish(enc, 0);
   EXPECT_EQ(enc->completedSeq, 1u);
}

// With polls held, submissions pile up until the limit of 30 forces the encoder to wait. The first
// 29 need 28 allocations, since one buffer is already on the free list; the thirtieth needs one
// more, and after that retired buffers cover the demand.
TEST_F(VkEncoderCountTest, ThirtiethSubmissionRetiresAllAndBuffersAreReused)
{
   HoldPolls();
   for (uint64_t i = 1; i < VKR_MAX_IN_FLIGHT; i++) {
      ASSERT_EQ(RecordAndFlush(), i);
   }
   EXPECT_EQ(enc->inFlightCount, 29u);
   EXPECT_EQ(waits, 0);
   /* Device creation made and retired the first buffer (its query-pool resets). */
   EXPECT_EQ(allocations, 28) << "each buffer made while the free list was empty";
   // The queue may well have run this work by now, but the held poll reports it as not ready, so
   // it stays incomplete.
   EXPECT_FALSE(VKRCommandEncoder_IsSeqComplete(enc, 1, true));

   // This flush reaches the limit and retires everything, itself included, with one fence wait per
   // buffer.
   EXPECT_EQ(RecordAndFlush(), 30u);
   EXPECT_EQ(enc->inFlightCount, 0u);
   EXPECT_EQ(enc->completedSeq, 30u);
   EXPECT_EQ(waits, 30);

   // These take the numbers 31 to 70. The limit is reached again at 60, which leaves 10 in flight
   // for the Finish below and nextSeq at 71.
   for (int i = 0; i < 40; i++) {
      RecordAndFlush();
   }
   EXPECT_EQ(allocations, 29) << "retired buffers are recycled";
   EXPECT_EQ(enc->nextSeq, 71u);
   VKRCommandEncoder_Finish(enc, 0);
}

// Follows three buffers: 1 and 2 are submitted and 3 is still recording. Waiting on a number must
// retire no more than is needed, and waiting on the recording buffer must submit it first.
TEST_F(VkEncoderCountTest, WaitsAndPollsFollowTheSequenceNumbers)
{
   HoldPolls();
   uint64_t s1 = RecordAndFlush();
   uint64_t s2 = RecordAndFlush();
   VKRCommandBuffer *current = VKRCommandEncoder_GetCommandBuffer(enc);
   EXPECT_EQ(current->seq, 3u);
   // Number 5 has not been handed out yet. A number beyond the submitted ones finds the recording
   // buffer.
   EXPECT_EQ(VKRCommandEncoder_FindCommandBufferForSeq(enc, 5), current);
   VKRCommandBuffer *second = VKRCommandEncoder_FindCommandBufferForSeq(enc, s2);
   EXPECT_EQ(second->seq, s2);

   // Retires the first buffer only. The second stays in flight, and the recording one does not
   // count towards inFlightCount.
   VKRCommandEncoder_WaitForSeq(enc, s1, 0);
   EXPECT_EQ(enc->completedSeq, s1);
   EXPECT_EQ(enc->inFlightCount, 1u);
   EXPECT_EQ(waits, 1);
   VKRCommandEncoder_WaitForSeq(enc, s1, 0);
   EXPECT_EQ(waits, 1) << "already complete";

   /* The number of the recording buffer: Finish, which submits it. */
   VKRCommandEncoder_WaitForUse(enc, 3, 0);
   EXPECT_EQ(enc->completedSeq, 3u);
   EXPECT_EQ(enc->current, nullptr);
   EXPECT_EQ(submits, 3);

   // Polls work again. The queue is idled behind the encoder's back, so its completedSeq has not
   // moved yet and only the poll of the fence can find that s4 is done.
   notReady.reset();
   uint64_t s4 = RecordAndFlush();
   VK.QueueWaitIdle(dev->queue);
   EXPECT_TRUE(VKRCommandEncoder_IsSeqComplete(enc, s4, true));
}

// One kind of driver and the timeout, in nanoseconds, that the fence wait should be given for it.
struct RetireTimeoutCase {
   const char *name;
   bool llvmpipe;
   uint64_t timeout;
};

class VkRetireTimeout : public VkEncoderCountTest,
                        public ::testing::WithParamInterface<RetireTimeoutCase> {};

// The driver flag is overridden on the real lavapipe device, so both cases run on the same driver
// and differ only in the timeout chosen. Held polls make sure the wait is really issued, even if
// the work finishes early.
TEST_P(VkRetireTimeout, WaitsForeverOnlyOnTheSoftwareRasterizer)
{
   HoldPolls();
   dev->isLlvmpipe = GetParam().llvmpipe;
   VKRCommandEncoder_WaitForSeq(enc, RecordAndFlush(), 0);
   // Put back to what the device really is, so that teardown waits as it normally would.
   dev->isLlvmpipe = true;
   EXPECT_EQ(waits, 1);
   EXPECT_EQ(lastTimeout, GetParam().timeout);
}

// UINT64_MAX is a wait without a limit; 5000000000 ns is 5 seconds.
INSTANTIATE_TEST_SUITE_P(
   Drivers, VkRetireTimeout,
   ::testing::Values(RetireTimeoutCase{ "Lavapipe", true, UINT64_MAX },
                     RetireTimeoutCase{ "OtherDrivers", false, 5000000000ull }),
   [](const ::testing::TestParamInfo<RetireTimeoutCase> &info) { return info.param.name; });

// One way to lose the device. In each case one of the two results fails while the other is
// VK_SUCCESS, which passes that call on to the real function.
struct LostCase {
   const char *name;
   VkResult wait;
   VkResult submit;
   const char *extra;   /* a further warning expected, or null */
};

class VkDeviceLost : public VkEncoderCountTest, public ::testing::WithParamInterface<LostCase> {};

// Each failure must end in the same state: the lost flag set, the event pending and one warning
// logged. Polls are held so that a finished fence cannot hide the scripted wait result.
TEST_P(VkDeviceLost, WarnsPostsTheEventAndStopsSubmitting)
{
   const LostCase &c = GetParam();
   HoldPolls();
   waitAnswer = c.wait;
   submitAnswer = c.submit;
   // The number is given out even when the submission itself fails, which is why 1 is expected in
   // all three cases.
   uint64_t seq = RecordAndFlush();
   EXPECT_EQ(seq, 1u);
   VKRCommandEncoder_WaitForSeq(enc, seq, 0);

   EXPECT_TRUE(dev->deviceLost);
   EXPECT_TRUE(QEL_IsEventPending(4));
   // Exactly one line, although both the flush and the wait have run by now: the loss is not
   // reported a second time.
   EXPECT_EQ(log->CountLines("Vulkan Renderer: -- Vulkan device is lost or a timeout has occured --\n"),
             1u) << log->Text();
   if (c.extra != nullptr) {
      EXPECT_TRUE(log->Has(c.extra)) << log->Text();
   }
   // Later work is dropped in Flush: it returns 0 and the submission count stands still.
   int before = submits;
   EXPECT_EQ(RecordAndFlush(), 0u);
   EXPECT_EQ(submits, before) << "nothing reaches the queue any more";
}

INSTANTIATE_TEST_SUITE_P(
   Swaps, VkDeviceLost,
   ::testing::Values(
      LostCase{ "FenceWaitLost", VK_ERROR_DEVICE_LOST, VK_SUCCESS, nullptr },
      LostCase{ "FenceWaitTimeout", VK_TIMEOUT, VK_SUCCESS, nullptr },
      LostCase{ "SubmitFails", VK_SUCCESS, VK_ERROR_OUT_OF_DEVICE_MEMORY,
                "Vulkan Renderer: VK.QueueSubmit(vkQueue, 1, &submitInfo, buf->vkFence) call "
                "failed, result = VK_ERROR_OUT_OF_DEVICE_MEMORY\n" }),
   [](const ::testing::TestParamInfo<LostCase> &info) { return info.param.name; });

// With the setting off, a lost device stops the program instead of posting an event.
TEST_F(VkEncoderCountTest, LostDeviceWithoutLostRendererEventPanics)
{
   qelGlobals.config.qel_vk_postLostRenderer = false;
   HoldPolls();
   waitAnswer = VK_ERROR_DEVICE_LOST;
   uint64_t seq = RecordAndFlush();
   EXPECT_DEATH(VKRCommandEncoder_WaitForSeq(enc, seq, 0),
                "Vulkan Renderer: Stopping due to device lost or timeout\\.");
   // EXPECT_DEATH runs its statement in a child process, so in this one the wait never happened
   // and the buffer is still in flight. With real waits back, Finish retires it as usual.
   waitAnswer = VK_SUCCESS;
   VKRCommandEncoder_Finish(enc, 0);
}

// Makes every buffer creation fail, so no new staging buffer can be made while it is swapped in.
VkResult VKAPI_PTR
NoBuffers(VkDevice, const VkBufferCreateInfo *, const VkAllocationCallbacks *, VkBuffer *out)
{
   *out = VK_NULL_HANDLE;
   return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

// A 40 MiB request needs an overflow buffer, and creating one fails. Nothing is held that a sync
// could free, so the allocation has to give up with the fatal message.
TEST_F(VkEncoderTest, StagingThatCannotBeFoundAfterAFullSyncIsFatal)
{
   VkSwap<PFN_vkCreateBuffer> swap(VK.CreateBuffer, NoBuffers);
   VKRStageAlloc a;
   EXPECT_DEATH(VKRCommandEncoder_AllocStaging(enc, 40 * MiB, 16, &a),
                "Vulkan Renderer: Failed to allocate staging memory\\.");
}

// Shows both ways an overflow buffer is released. With no work that could be using it, the slot is
// free at once; with a buffer recording, the slot keeps that buffer's number and stays in use
// until it retires.
TEST_F(VkEncoderTest, OverflowStagingIsReleasedWithItsCommandBuffer)
{
   VKRStageAlloc a;
   /* Neither a current nor an in-flight buffer: released at once. */
   VKRCommandEncoder_AllocStaging(enc, 40 * MiB, 16, &a);
   ASSERT_EQ(a.fromRing, 0);
   VKRCommandEncoder_ReleaseStaging(enc, &a);
   EXPECT_EQ(enc->staging.overflow[0].inUse, 0u);

   VKRCommandEncoder_AllocStaging(enc, 40 * MiB, 16, &a);
   VKRCommandBuffer *buf = VKRCommandEncoder_GetCommandBuffer(enc);
   VKRUtil_MemoryBarrier(buf->cmdBuffer, VK_ACCESS_HOST_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
   VKRCommandEncoder_ReleaseStaging(enc, &a);
   // The release is only noted here. The slot stays taken because the recorded commands may still
   // read from it once they are submitted.
   EXPECT_EQ(enc->staging.overflow[0].releaseSeq, buf->seq);
   EXPECT_NE(enc->staging.overflow[0].inUse, 0u);
   VKRCommandEncoder_Finish(enc, 0);
   EXPECT_EQ(enc->staging.overflow[0].inUse, 0u);
}

// The third request finds both overflow slots held by work that has not even been submitted. Only
// submitting and waiting for it frees them, and the allocator has to do that by itself.
TEST_F(VkEncoderTest, StagingFallsBackToAFullSyncBeforeGivingUp)
{
   /* Both overflow buffers held by the recording buffer: only Finish frees them. */
   VKRStageAlloc a, b, c;
   VKRCommandEncoder_AllocStaging(enc, 40 * MiB, 16, &a);
   VKRCommandEncoder_AllocStaging(enc, 40 * MiB, 16, &b);
   VKRCommandBuffer *buf = VKRCommandEncoder_GetCommandBuffer(enc);
   VKRUtil_MemoryBarrier(buf->cmdBuffer, VK_ACCESS_HOST_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
   VKRCommandEncoder_ReleaseStaging(enc, &a);
   VKRCommandEncoder_ReleaseStaging(enc, &b);
   ASSERT_NE(a.buffer, b.buffer);
   uint64_t completed = enc->completedSeq;

   VKRCommandEncoder_AllocStaging(enc, 40 * MiB, 16, &c);
   EXPECT_EQ(c.fromRing, 0);
   EXPECT_EQ(c.buffer, a.buffer) << "slot 0 again, after the sync";
   EXPECT_EQ(enc->completedSeq, completed + 1) << "the recording buffer was submitted and waited";
   // The sync took the recording buffer with it. A caller that fetched its command buffer before
   // allocating staging must therefore fetch it again afterwards.
   EXPECT_EQ(enc->current, nullptr);
   VKRCommandEncoder_ReleaseStaging(enc, &c);
}

// A framebuffer may be destroyed only when no pending command buffer uses it. The test sets the
// last-use fields by hand and never begins a render pass, so the attachment needs no contents and
// its load and store operations do not matter.
TEST_F(VkEncoderTest, DroppedFramebufferWaitsForItsCommandBuffer)
{
   Image &img = MakeImage(16, 16, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
   VkAttachmentDescription att = {};
   att.format = VK_FORMAT_R8G8B8A8_UNORM;
   att.samples = VK_SAMPLE_COUNT_1_BIT;
   att.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
   att.storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
   att.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
   att.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
   att.finalLayout = VK_IMAGE_LAYOUT_GENERAL;
   VkAttachmentReference ref = { 0, VK_IMAGE_LAYOUT_GENERAL };
   VkSubpassDescription sub = {};
   sub.colorAttachmentCount = 1;
   sub.pColorAttachments = &ref;
   VkRenderPassCreateInfo rp = {};
   rp.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
   rp.attachmentCount = 1;
   rp.pAttachments = &att;
   rp.subpassCount = 1;
   rp.pSubpasses = &sub;
   VkRenderPass pass;
   ASSERT_EQ(VK.CreateRenderPass(dev->device, &rp, VK.allocator, &pass), VK_SUCCESS);
   VkImageViewCreateInfo vi = {};
   vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
   vi.image = img.image;
   vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
   vi.format = VK_FORMAT_R8G8B8A8_UNORM;
   vi.subresourceRange = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
   VkImageView view;
   ASSERT_EQ(VK.CreateImageView(dev->device, &vi, VK.allocator, &view), VK_SUCCESS);

   VkFramebufferCreateInfo fi = {};
   fi.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
   fi.renderPass = pass;
   fi.attachmentCount = 1;
   fi.pAttachments = &view;
   fi.width = fi.height = 16;
   fi.layers = 1;
   // True gives a last use equal to the recording buffer's number, so the handle must be queued on
   // that buffer. False gives a last use that has completed already, so it is destroyed at once
   // and the list stays empty.
   struct Row {
      bool stillInUse;
   } rows[] = { { true }, { false } };
   for (const Row &row : rows) {
      VkFramebuffer fb;
      ASSERT_EQ(VK.CreateFramebuffer(dev->device, &fi, VK.allocator, &fb), VK_SUCCESS);
      VKRCommandBuffer *buf = VKRCommandEncoder_GetCommandBuffer(enc);
      enc->framebuffer = fb;
      enc->framebufferLastUse = row.stillInUse ? buf->seq : enc->completedSeq;
      enc->framebufferLastUseBuffer = buf;
      VKRCommandEncoder_DropFramebuffer(enc);
      EXPECT_EQ(enc->framebuffer, VK_NULL_HANDLE);
      // The list is a byte buffer of handles, so one queued framebuffer is sizeof fb bytes.
      EXPECT_EQ(DynBuf_GetSize(&buf->destroyFramebuffers), row.stillInUse ? sizeof fb : 0u);
      VKRCommandEncoder_Finish(enc, 0);
      EXPECT_EQ(DynBuf_GetSize(&buf->destroyFramebuffers), 0u) << "destroyed at retirement";
   }
   // The view goes here, ahead of the image it was made from, which TearDown destroys.
   VK.DestroyImageView(dev->device, view, VK.allocator);
   VK.DestroyRenderPass(dev->device, pass, VK.allocator);
}

// The temporary copy buffers form a ring of four slots, ordered by last use with the oldest at the
// head. Release walks from the head and stops at the first buffer that is still too new.
TEST_F(VkEncoderTest, TempCopyBuffersGoWhenTheirLastUseIsOld)
{
   for (uint64_t lastUse : { 3u, 5u, 9u }) {
      // The slot after the last used one. With head 0 and counts 0, 1 and 2 the loop fills slots
      // 0, 1 and 2 with last uses 3, 5 and 9.
      VKRTempCopyBuffer &e = enc->tempCopy[(enc->tempCopyHead + enc->tempCopyCount) % 4];
      uint32_t flags = VKR_MEM_DEVICE_LOCAL;
      ASSERT_EQ(VKRStage_CreateBuffer(dev, 1024, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, &flags,
                                      &e.memory, &e.buffer, &e.allocSize), VK_SUCCESS);
      e.lastUse = lastUse;
      enc->tempCopyCount++;
   }
   uint32_t allocations = dev->gpuAllocationsInUse;
   // Completed up to 4: the buffer last used at 3 goes, and the one at 5 stops the walk, so the
   // head moves to slot 1. The call with 8 then frees the one at 5 and keeps the one at 9.
   VKRCommandEncoder_ReleaseTempCopyBuffers(enc, 4);
   EXPECT_EQ(enc->tempCopyCount, 2u);
   EXPECT_EQ(enc->tempCopyHead, 1u);
   VKRCommandEncoder_ReleaseTempCopyBuffers(enc, 8);
   EXPECT_EQ(enc->tempCopyCount, 1u);
   EXPECT_EQ(dev->gpuAllocationsInUse, allocations - 2);
   /* The last goes with the encoder. */
}

// Destroys the device while a buffer is still recording. The encoder must log the notice, finish
// the work and give back all its memory, as the allocation count of 0 shows.
TEST_F(VkEncoderTest, DestroyWithWorkLeftFinishesIt)
{
   VKRCommandBuffer *buf = VKRCommandEncoder_GetCommandBuffer(enc);
   VKRUtil_MemoryBarrier(buf->cmdBuffer, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT);
   VKRDevice_Destroy(dev);
   // The device is gone, so TearDown must not touch it again.
   dev = nullptr;
   EXPECT_TRUE(log->Has("There really shouldn't be any remaining command buffers at tear-down "
                        "time, finishing now.\n")) << log->Text();
   EXPECT_TRUE(log->Has("Vulkan Renderer: GPU allocations at exit: 0\n"));
}

// Writes i * k + 1 into element i. One workgroup is 64 invocations, which fills the 64-element
// buffer exactly. The added 1 keeps element 0 from being zero, so memory that was never written
// cannot pass for a result.
const char kFillShader[] = R"(#version 450
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) buffer Out { uint v[]; } o;
layout(push_constant) uniform P { uint k; } p;
void main() { o.v[gl_GlobalInvocationID.x] = gl_GlobalInvocationID.x * p.k + 1u; }
)";

// Builds a whole compute pass around the two pipeline helpers and checks its output on the CPU.
// The shader is compiled at run time, so the test is skipped where the compiler is not installed.
TEST_F(VkEncoderTest, ComputePipelineFromTheHelpersRuns)
{
   if (!nvltest::HaveProgram("glslangValidator")) {
      GTEST_SKIP() << "glslangValidator is not installed";
   }
   nvltest::TempDir tmp;
   nvltest::WriteFile(tmp.Join("fill.comp"), kFillShader);
   std::string out;
   ASSERT_EQ(nvltest::RunShell("glslangValidator -V --target-env vulkan1.1 -o '" +
                                  tmp.Join("fill.spv") + "' '" + tmp.Join("fill.comp") + "' 2>&1",
                               &out), 0) << out;
   std::string spv = nvltest::ReadFile(tmp.Join("fill.spv"));
   // SPIR-V is a stream of 32-bit words, and Vulkan requires codeSize to be a multiple of 4.
   ASSERT_EQ(spv.size() % 4, 0u);

   VkDevice d = dev->device;
   VkShaderModuleCreateInfo mi = {};
   mi.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
   mi.codeSize = spv.size();
   mi.pCode = reinterpret_cast<const uint32_t *>(spv.data());
   VkShaderModule module;
   ASSERT_EQ(VK.CreateShaderModule(d, &mi, VK.allocator, &module), VK_SUCCESS);

   VkDescriptorSetLayoutBinding binding = { 0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1,
                                            VK_SHADER_STAGE_COMPUTE_BIT, nullptr };
   VkDescriptorSetLayoutCreateInfo li = {};
   li.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
   li.bindingCount = 1;
   li.pBindings = &binding;
   VkDescriptorSetLayout setLayout;
   ASSERT_EQ(VK.CreateDescriptorSetLayout(d, &li, VK.allocator, &setLayout), VK_SUCCESS);

   VkPipelineLayout layout;
   // The 4 is the size in bytes of the push constant range, which holds the shader's single uint
   // k.
   ASSERT_EQ(VKRUtil_CreatePipelineLayout(d, setLayout, 4, &layout), VK_SUCCESS);
   VkPipeline pipeline;
   ASSERT_EQ(VKRUtil_CreateComputePipeline(d, module, layout, &pipeline), VK_SUCCESS);

   // Coherent memory, so the results can be read through the mapping without invalidating it
   // first.
   uint32_t flags = VKR_MEM_HOST_COHERENT;
   VkDeviceMemory mem;
   VkBuffer buffer;
   uint64_t size;
   ASSERT_EQ(VKRStage_CreateBuffer(dev, 64 * 4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, &flags, &mem,
                                   &buffer, &size), VK_SUCCESS);
   void *mapped;
   ASSERT_EQ(VK.MapMemory(d, mem, 0, VK_WHOLE_SIZE, 0, &mapped), VK_SUCCESS);

   VkDescriptorSetAllocateInfo ai = {};
   ai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
   ai.descriptorPool = dev->descriptorPool;
   ai.descriptorSetCount = 1;
   ai.pSetLayouts = &setLayout;
   VkDescriptorSet set;
   ASSERT_EQ(VK.AllocateDescriptorSets(d, &ai, &set), VK_SUCCESS);
   VkDescriptorBufferInfo bi = { buffer, 0, VK_WHOLE_SIZE };
   VkWriteDescriptorSet w = {};
   w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
   w.dstSet = set;
   w.descriptorCount = 1;
   w.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
   w.pBufferInfo = &bi;
   VK.UpdateDescriptorSets(d, 1, &w, 0, nullptr);

   VkCommandBuffer cmd = VKRCommandEncoder_GetCommandBuffer(enc)->cmdBuffer;
   uint32_t k = 3;
   VK.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
   VK.CmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &set, 0, nullptr);
   VK.CmdPushConstants(cmd, layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, 4, &k);
   VK.CmdDispatch(cmd, 1, 1, 1);
   // Makes the shader's writes visible to the host. Finish then submits and waits, so the results
   // can be read and the objects destroyed without a further wait.
   VKRUtil_MemoryBarrier(cmd, VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT);
   VKRCommandEncoder_Finish(enc, 0);

   const uint32_t *v = static_cast<const uint32_t *>(mapped);
   for (uint32_t i = 0; i < 64; i++) {
      ASSERT_EQ(v[i], i * 3 + 1) << i;
   }
   VK.UnmapMemory(d, mem);
   VKRStage_DestroyBuffer(dev, buffer, mem, size);
   VK.DestroyPipeline(d, pipeline, VK.allocator);
   VK.DestroyPipelineLayout(d, layout, VK.allocator);
   VK.DestroyDescriptorSetLayout(d, setLayout, VK.allocator);
   VK.DestroyShaderModule(d, module, VK.allocator);
}

// Fails and also leaves a junk handle in the output. The test can then tell that the helper clears
// the output itself and does not merely pass on what the driver left there.
VkResult VKAPI_PTR
FailLayout(VkDevice, const VkPipelineLayoutCreateInfo *, const VkAllocationCallbacks *,
           VkPipelineLayout *out)
{
   *out = (VkPipelineLayout)(uintptr_t)0x77;
   return VK_ERROR_OUT_OF_HOST_MEMORY;
}

VkResult VKAPI_PTR
FailPipelines(VkDevice, VkPipelineCache, uint32_t, const VkComputePipelineCreateInfo *,
              const VkAllocationCallbacks *, VkPipeline *out)
{
   *out = (VkPipeline)(uintptr_t)0x77;
   return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

// Leaves the output untouched, so the null result has to come from the helper.
VkResult VKAPI_PTR
FailFence(VkDevice, const VkFenceCreateInfo *, const VkAllocationCallbacks *, VkFence *)
{
   return VK_ERROR_OUT_OF_HOST_MEMORY;
}

// Each helper must return the driver's error, or a null fence, and log it. The null handles passed
// in are never looked at, because the swapped functions ignore their arguments.
TEST_F(VkEncoderTest, HelperFailuresLogAndLeaveNullOutputs)
{
   VkSwap<PFN_vkCreatePipelineLayout> s1(VK.CreatePipelineLayout, FailLayout);
   VkSwap<PFN_vkCreateComputePipelines> s2(VK.CreateComputePipelines, FailPipelines);
   VkSwap<PFN_vkCreateFence> s3(VK.CreateFence, FailFence);
   VkPipelineLayout layout;
   EXPECT_EQ(VKRUtil_CreatePipelineLayout(dev->device, VK_NULL_HANDLE, 0, &layout),
             VK_ERROR_OUT_OF_HOST_MEMORY);
   EXPECT_EQ(layout, VK_NULL_HANDLE);
   VkPipeline pipeline;
   EXPECT_EQ(VKRUtil_CreateComputePipeline(dev->device, VK_NULL_HANDLE, VK_NULL_HANDLE, &pipeline),
             VK_ERROR_OUT_OF_DEVICE_MEMORY);
   EXPECT_EQ(pipeline, VK_NULL_HANDLE);
   EXPECT_EQ(VKRUtil_CreateFence(dev->device), VK_NULL_HANDLE);
   // The log lines quote the failing call as it is written in the helper's source. Renaming a
   // variable or reformatting a call there changes the text expected here.
   for (const char *line :
        { "Vulkan Renderer: (r = VK.CreatePipelineLayout(device, &layoutInfo, VK.allocator, "
          "pPipelineLayout)) call failed, result = VK_ERROR_OUT_OF_HOST_MEMORY\n",
          "Vulkan Renderer: (r = VK.CreateComputePipelines(device, "
          "(VkPipelineCache)VK_NULL_HANDLE, 1, &pipelineInfo, VK.allocator, pPipeline)) call "
          "failed, result = VK_ERROR_OUT_OF_DEVICE_MEMORY\n",
          "Vulkan Renderer: VK.CreateFence(device, &create, VK.allocator, &fence) call failed, "
          "result = VK_ERROR_OUT_OF_HOST_MEMORY\n" }) {
      EXPECT_TRUE(log->Has(line)) << line << log->Text();
   }
}

}  // namespace
