/*
 * The Vulkan renderer under renderer selection on lavapipe, its table
 * registered as the display core does: the settings that start it, the
 * missing device that leaves no renderer, and a device loss that the
 * pending-event handler answers by starting it again.
 */
#include <gtest/gtest.h>

#include "qelLock.h"
#include "renderMain.h"
#include "shim3D.h"
#include "vkrRenderOpsFixture.h"

namespace {

// Fixture for tests that start the renderer through RenderMain instead of calling the ops table
// directly. SetUp leaves table 7 registered and the renderer forced by name but not started, so a
// test body sets the device name and calls RenderMain_PowerOn itself. TearDown undoes this in an
// order that keeps the table registered until the renderer has stopped.
class VkRendererSelectionTest : public nvltest::VkRenderOpsTest {
protected:
   static void SetUpTestSuite()
   {
      VkRenderOpsTest::SetUpTestSuite();
      QELLock_Init();
   }
   void SetUp() override
   {
      // Set ahead of the base SetUp, because a value assigned after that call could not affect it.
      powerRenderOps = true;
      VkRenderOpsTest::SetUp();
      // Start with no table installed, so that what QELRenderOps_Installed returns later is the
      // work of RenderMain_PowerOn.
      QELRenderOps_Install(nullptr);
      /* A queue of its own per test: the suite's start made one already. */
      QELMsgQueue_Exit();
      QELMsgQueue_Init();
      RenderMain_RegisterTable(7, &vkrRenderOps);
      qelGlobals.config.qel_allowAcceleratedRenderers = 1;
      // The cast is needed because the config field is a plain char pointer; the literal behind it
      // must not be written to or freed.
      qelGlobals.config.qel_forceRenderer = const_cast<char *>("VKRenderer");
   }
   void TearDown() override
   {
      // The stop runs while table 7 is still registered. It must also tolerate having nothing to
      // stop, since the first test has already powered off by the time it gets here.
      RenderMain_PowerOff();
      qelGlobals.config.qel_forceRenderer = nullptr;
      RenderMain_RegisterTable(7, nullptr);
      // Clear events and drain the queue before it goes away, so nothing raised by one test is
      // handled in the next.
      qelGlobals.pendingEvents = 0;
      QELMsgQueue_Deliver();
      QELMsgQueue_Exit();
      VkRenderOpsTest::TearDown();
   }
   bool Logged(const std::string &line) { return log->HasLine(line); }
};

// Every row is a complete power cycle in one process, so a row also shows that the previous one
// left nothing running.
TEST_F(VkRendererSelectionTest, ForcedByNameItStartsOnlyWithTheDeviceNamed)
{
   struct Row {
      const char *what;
      const char *device;   /* "qel.vk.forceDevice" */
      bool registered;
      int32_t chosen;
      // A null entry is skipped, which lets the last row list two lines instead of three.
      const char *lines[3];
   } rows[] = {
      { "the llvmpipe device starts it", "llvmpipe", true, 7,
        { "QEL-RenderMain: PowerOn allowed VKRenderer \n",
          "QEL-RenderMain: Started VKRenderer\n",
          "QEL-RenderMain: Found Full Renderer: VKRenderer\n" } },
      { "no device named leaves no renderer", nullptr, true, -1,
        { "QEL-RenderMain: Failed to start the renderer VKRenderer\n",
          "QEL-RenderMain: Unable to find a renderer\n",
          "QEL-RenderMain: Failed to PowerOn: Unable to find a suitable graphics renderer.\n" } },
      { "no table registered disallows it by name", "llvmpipe", false, -1,
        { "QEL-RenderMain: Disallowing renderer due to missing ops: VKRenderer\n",
          "QEL-RenderMain: Unable to find a renderer\n", nullptr } },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.what);
      // Without this a row could pass on older output: the second and third rows both expect
      // "Unable to find a renderer".
      log->lines.clear();
      qelGlobals.config.qel_vk_forceDevice = const_cast<char *>(r.device);
      // Registration is repeated for each row and must come before PowerOn, which is where a
      // missing table is noticed.
      RenderMain_RegisterTable(7, r.registered ? &vkrRenderOps : nullptr);
      EXPECT_EQ(RenderMain_PowerOn(), r.chosen == 7) << log->Text();
      EXPECT_EQ(RenderMain_GetCurrentRenderer(), r.chosen);
      for (const char *l : r.lines) {
         if (l != nullptr) {
            EXPECT_TRUE(Logged(l)) << l << log->Text();
         }
      }
      if (r.chosen == 7) {
         // One entry is compared, not the address of the table, so the check holds whether or not
         // installing makes a copy.
         EXPECT_EQ(QELRenderOps_Installed()->StartRenderer, VKRRenderOps_Start);
         EXPECT_EQ(RenderMain_GetCaps()->has3D, 1);
         EXPECT_GE(RenderMain_GetMaxTextureSize(), 8192u);
         // An assertion, because the next line dereferences the backend.
         ASSERT_NE(Shim3D_Backend(), nullptr);
         EXPECT_EQ(Shim3D_Backend()->Draw, vkrBackendOps.Draw);
      } else {
         EXPECT_EQ(vkrGlobals.device, nullptr);
         EXPECT_EQ(Shim3D_Backend(), nullptr);
      }
      if (r.device == nullptr) {
         EXPECT_TRUE(log->Has("No supported Vulkan device/driver found")) << log->Text();
      }
      // Called after failed starts as well; the two checks below must hold for all three rows.
      RenderMain_PowerOff();
      EXPECT_EQ(vkrGlobals.device, nullptr) << "the stop destroys the device";
      EXPECT_EQ(RenderMain_GetCurrentRenderer(), -1);
   }
}

// LoseDevice has the plain Vulkan signature with no room for context, so the real entry is kept
// here. It must be set before LoseDevice can be called.
PFN_vkWaitForFences realWaitForFences;

VkResult VKAPI_PTR
LoseDevice(VkDevice d, uint32_t n, const VkFence *f, VkBool32 all, uint64_t timeout)
{
   /* Let the work finish, so the stop that follows frees nothing in use. */
   realWaitForFences(d, n, f, all, timeout);
   // The real result is dropped, so the caller sees a lost device even though the wait succeeded.
   return VK_ERROR_DEVICE_LOST;
}

// The loss is only recorded by the failing wait; the restart happens later, inside
// QEL_ProcessPendingEvents. The checks before and after that call keep the two stages apart.
TEST_F(VkRendererSelectionTest, DeviceLossRestartsTheRendererThroughThePendingEvent)
{
   qelGlobals.config.qel_vk_forceDevice = const_cast<char *>("llvmpipe");
   ASSERT_TRUE(RenderMain_PowerOn()) << log->Text();
   ASSERT_EQ(RenderMain_GetCurrentRenderer(), 7);
   // Kept only to be printed in a failure message. The restart destroys this device, so the
   // pointer must not be dereferenced afterwards.
   VKRDevice *first = vkrGlobals.device;
   {
      // Read before the swap; read after it, LoseDevice would end up calling itself.
      realWaitForFences = VK.WaitForFences;
      // The swap lasts until the end of this block, so the restarted renderer waits with the real
      // function again.
      nvltest::VkSwap<PFN_vkWaitForFences> swap(VK.WaitForFences, LoseDevice);
      VKRCommandEncoder *enc = vkrGlobals.device->encoder;
      VKRCommandEncoder_GetCommandBuffer(enc);
      const RenderOps *ops = QELRenderOps_Installed();
      ops->WaitFence(ops->CreateFence());
      EXPECT_TRUE(vkrGlobals.device->deviceLost);
      EXPECT_TRUE(QEL_IsEventPending(4));
   }
   // The first start logged "Started VKRenderer" too, so the old lines must go for the check below
   // to prove a second start.
   log->lines.clear();
   QEL_ProcessPendingEvents(false);
   EXPECT_TRUE(Logged("QEL-RenderMain: LostRenderer\n")) << log->Text();
   EXPECT_TRUE(Logged("QEL-RenderMain: Stopped VKRenderer\n")) << log->Text();
   EXPECT_TRUE(Logged("QEL-RenderMain: Started VKRenderer\n")) << log->Text();
   EXPECT_EQ(RenderMain_GetCurrentRenderer(), 7);
   ASSERT_NE(vkrGlobals.device, nullptr);
   EXPECT_FALSE(vkrGlobals.device->deviceLost) << "a new device " << (void *)first;

   /* The new device does work again. */
   const RenderOps *ops = QELRenderOps_Installed();
   VKRCommandEncoder_GetCommandBuffer(vkrGlobals.device->encoder);
   uint64_t fence = ops->CreateFence();
   ops->WaitFence(fence);
   EXPECT_TRUE(ops->PollFence(fence));
   EXPECT_FALSE(vkrGlobals.device->deviceLost);
}


TEST_F(VkRendererSelectionTest, CopiesByDrawingAndStreamOutputOffsetsThroughTheTable)
{
   qelGlobals.config.qel_vk_forceDevice = const_cast<char *>("llvmpipe");
   ASSERT_TRUE(RenderMain_PowerOn()) << log->Text();
   const RenderOps *ops = QELRenderOps_Installed();
   constexpr uint32_t kW = 8, kH = 8;
   // The size argument packs height in the upper 32 bits and width in the lower, here
   // 0x0000000800000008. The cast applies before the shift, which keeps the shift 64 bits wide.
   uint32_t sid = QELRenderOps_DefineSurface(&vkrRenderOps, 0x28, 0, 2, 0, QELTYPE_3D_INTERNAL,
                                             SVGA3D_R8G8B8A8_UNORM, 1, 1, 0, 0,
                                             (uint64_t)kH << 32 | kW, 1, 1, 0);
   std::vector<uint8_t> written(kW * kH * 4), read(kW * kH * 4, 0xEE);
   for (size_t i = 0; i < written.size(); i++) {
      // 256 bytes running 3, 10, 17 and so on. As 7 is odd, every byte value occurs exactly once,
      // so a shifted or swapped byte shows, and a buffer left at 0xEE cannot match.
      written[i] = (uint8_t)(i * 7 + 3);
   }
   SVGA3dSurfaceImage in = { SVGA3D_R8G8B8A8_UNORM, { kW, kH, 1 }, kW * 4, kW * kH * 4,
                             written.data() };
   SVGA3dSurfaceImage out = { SVGA3D_R8G8B8A8_UNORM, { kW, kH, 1 }, kW * 4, kW * kH * 4,
                              read.data() };
   RenderOpsImageId image = { sid, 0, 0 };
   // The source comes first in both calls: this one draws the client memory into the surface, and
   // UploadByDraw below draws the surface out to client memory. The order matters, since the
   // second call reads what the first wrote.
   ops->ReadbackByDraw((uint64_t)&in, 1, (uint64_t)&image, 0, 0, 0);
   ops->UploadByDraw((uint64_t)&image, (uint64_t)&out, 1, 0, 0, 0);
   EXPECT_EQ(read, written) << "the bytes drawn in come back out";

   /* Slots 109 and 110: an offset set is read back; an id without a surface reads 0. */
   auto set = reinterpret_cast<uint32_t (*)(uint32_t, uint32_t)>(RenderOps_Slot(ops, 109));
   // Slots are fetched by number without a type, so the cast has to match the signature of the
   // function stored there.
   auto get = reinterpret_cast<uint32_t (*)(uint32_t)>(RenderOps_Slot(ops, 110));
   uint32_t buf = QELRenderOps_DefineSurface(&vkrRenderOps, 0x1 | 0x100, 0, 2, 0,
                                             QELTYPE_3D_INTERNAL, SVGA3D_BUFFER, 1, 1, 0, 0,
                                             (uint64_t)1 << 32 | 256, 1, 1, 0);
   // The setter returns the offset it replaces: 0 on the first call, 64 on the repeat below.
   EXPECT_EQ(set(buf, 64), 0u) << "the previous offset";
   EXPECT_EQ(get(buf), 64u);
   EXPECT_EQ(set(buf, 64), 64u);
   // The offset 8 must not be kept for an id past the surface table, so the getter below still
   // reads 0.
   EXPECT_EQ(set(RENDEROPS_MAX_SURFACES + 5, 8), 0u);
   EXPECT_EQ(get(RENDEROPS_MAX_SURFACES + 5), 0u);
   // Surfaces are destroyed while the renderer still runs, as TearDown powers it off.
   QELRenderOps_DestroySurface(&vkrRenderOps, buf);
   QELRenderOps_DestroySurface(&vkrRenderOps, sid);
}

}  // namespace

namespace {

/* What renderer selection installs: every slot filled but the ones no renderer serves. */
TEST(VkRendererSelectionTable, OnlyTheUnservedSlotsAreEmpty)
{
   // Slots are gathered in ascending order, so the expected list must be ascending too.
   std::vector<uint32_t> empty;
   for (uint32_t s = 0; s < RENDEROPS_NUM_SLOTS; s++) {
      if (RenderOps_Slot(&vkrRenderOps, s) == nullptr) {
         empty.push_back(s);
      }
   }
   // The match is exact both ways: filling one of these slots fails the test just as emptying
   // another does, and the list has to change with the table.
   std::vector<uint32_t> unserved = { 7, 31, 32, 33, 34, 35, 36, 37, 38, 119, 120, 121, 122, 123 };
   EXPECT_EQ(empty, unserved);
}

}  // namespace
