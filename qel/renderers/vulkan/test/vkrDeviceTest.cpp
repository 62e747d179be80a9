/*
 * Vulkan device creation, driver policy, limits and destruction: on
 * lavapipe through the real loader (with the validation layer watching),
 * and on synthetic properties for what only other drivers report.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "logLines.h"
#include "preference.h"
#include "qel.h"
#include "qelCoreSetup.h"
#include "qelMemMgr.h"
#include "qelXlib.h"
#include "vkHarness.h"
#include "vkrDevice.h"
#include "xconnection.h"
#include "xvfb.h"

namespace {

// Creates, selects, configures and destroys the renderer's device, and judges the result by its
// fields, the loaded entry points in VK and the captured log. Tests on this fixture set
// configuration keys before calling VKRDevice_CreateInt or VKRDevice_Create; the later suites pass
// filled-in property structs straight to the policy functions and need no driver. Driver answers
// are replaced in two ways: VkIntercept swaps an entry point by name before it is loaded, while
// VkSwap replaces a pointer already in VK until the end of its scope. A test that destroys dev
// itself must set it to null, or TearDown would destroy it again.
class VkDeviceTest : public ::testing::Test {
protected:
   static void SetUpTestSuite()
   {
      // gtest calls this once for each suite, and the suites derived from this fixture inherit it.
      // The static flag keeps the base start to once per process.
      static bool started = false;
      if (!started) {
         nvltest::StartQELBase();
         QELXlib_Init();
         started = true;
      }
   }

   void SetUp() override
   {
      // Installed before the library is loaded, so that a failing load can print what was logged.
      log = nvltest::LogLines::Install();
      ASSERT_TRUE(Preference_InitWithoutUserFiles());
      QELConfigBlock &c = nvltest::ResetQELConfig();
      // VK_EXT_extended_dynamic_state is requested only with this key on, and
      // kRequestedOnOtherVendors lists it.
      c.qel_vk_allowExtDynamicState = true;
      // -1 leaves the workaround choice to the vendor and driver version; 0 and 5, used in the
      // VkWorkarounds cases, override it.
      c.qel_vk_miscInstructionWorkaround = -1;
      XConnection_Init();
      ASSERT_TRUE(VKRUtil_LoadLibrary(nullptr)) << log->Text();
   }

   void TearDown() override
   {
      // The device goes before the library whose entry points its destruction calls.
      if (dev != nullptr) {
         VKRDevice_Destroy(dev);
      }
      // The key may point at a string literal from ForceLavapipe, so it is removed before the
      // preferences shut down.
      qelGlobals.config.qel_vk_forceDevice = nullptr;
      VKRUtil_UnloadLibrary();
      XConnection_Exit();
      Preference_Exit();
      // Read after the destruction, so that invalid usage during teardown fails the test too.
      // Comparing with an empty vector makes gtest print the findings.
      EXPECT_EQ(nvltest::ValidationFindings(), std::vector<std::string>());
   }

   // The cast is needed for the type of the key alone; the text is a literal and must not be
   // written or freed.
   void ForceLavapipe() { qelGlobals.config.qel_vk_forceDevice = const_cast<char *>("llvmpipe"); }

   /* The warning lines about missing extensions, by extension name. */
   std::set<std::string> MissingExtensionLines()
   {
      // A set drops the log order and repeats, so the result can be compared directly with the
      // names worked out from the driver's list.
      std::set<std::string> names;
      for (const std::string &l : log->lines) {
         size_t at = l.find(" extension not supported. ");
         if (l.rfind("Vulkan Renderer: ", 0) == 0 && at != std::string::npos) {
            // The prefix "Vulkan Renderer: " is 17 characters long, so the name starts at 17 and
            // runs up to the matched phrase.
            names.insert(l.substr(17, at - 17));
         }
      }
      return names;
   }

   nvltest::LogLines *log = nullptr;
   // Released by TearDown unless it is null. Tests that expect a refusal store the null result
   // here as well.
   VKRDevice *dev = nullptr;
};

TEST_F(VkDeviceTest, DefaultKeysRefuseTheCpuDevice)
{
   // Neither key is set and the one device present is a CPU, which the driver policy refuses.
   dev = VKRDevice_CreateInt();
   EXPECT_EQ(dev, nullptr);
   EXPECT_TRUE(log->Has("Vulkan Renderer: No supported Vulkan device/driver found (See "
                        "qel.vk.allowUnsupportedDevices or qel.vk.forceDevice configuration "
                        "options).\n"));
   // The zero shows that the refused start gave back the GPU memory it had counted.
   EXPECT_TRUE(log->Has("Vulkan Renderer: GPU allocations at exit: 0\n"));
}

/* The extensions requested of a device that is neither Intel, NVIDIA nor AMD. */
const char *const kRequestedOnOtherVendors[] = {
   "VK_KHR_sampler_mirror_clamp_to_edge", "VK_EXT_4444_formats", "VK_EXT_custom_border_color",
   "VK_EXT_depth_clip_enable", "VK_EXT_extended_dynamic_state", "VK_EXT_line_rasterization",
   "VK_EXT_load_store_op_none", "VK_EXT_primitive_topology_list_restart",
   "VK_EXT_provoking_vertex", "VK_EXT_robustness2", "VK_EXT_sample_locations",
   "VK_EXT_shader_atomic_float", "VK_EXT_shader_demote_to_helper_invocation",
   "VK_EXT_texel_buffer_alignment", "VK_EXT_transform_feedback",
   "VK_EXT_vertex_attribute_divisor", "VK_KHR_external_fence_fd", "VK_KHR_external_memory_fd",
   "VK_KHR_external_semaphore_fd", "VK_KHR_image_format_list",
   "VK_KHR_sampler_ycbcr_conversion", "VK_KHR_shader_draw_parameters",
   "VK_KHR_shader_float_controls", "VK_KHR_swapchain",
};

// One way of getting past the driver policy: naming the device, or admitting unsupported ones.
struct KeyCase {
   const char *name;
   bool force;   /* "qel.vk.forceDevice" = "llvmpipe", else allowUnsupportedDevices */
};

class VkDeviceKeyTest : public VkDeviceTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(VkDeviceKeyTest, EitherKeyGivesLavapipe)
{
   if (GetParam().force) {
      ForceLavapipe();
   } else {
      qelGlobals.config.qel_vk_allowUnsupportedDevices = true;
   }
   dev = VKRDevice_CreateInt();
   ASSERT_NE(dev, nullptr) << log->Text();
   EXPECT_TRUE(dev->isLlvmpipe);
   // With no vendor flag set, the extensions asked for are those of kRequestedOnOtherVendors,
   // which the comparison below depends on.
   EXPECT_FALSE(dev->isIntel || dev->isNvidia || dev->isAmd);
   for (const char *line : { "Vulkan Renderer: Available Vulkan devices:\n",
                             "Vulkan Renderer: Vulkan Device 0:\n",
                             "Vulkan Renderer:   Vendor: 'Mesa'\n",
                             "Vulkan Renderer:   GPU type: CPU\n",
                             "Vulkan Renderer:   Driver Name: 'llvmpipe'\n",
                             "Vulkan Renderer: Using device 0 of 1\n" }) {
      EXPECT_TRUE(log->Has(line)) << line << log->Text();
   }

   /* One line for each requested extension that the driver's own list lacks. */
   uint32_t n = 0;
   // The usual Vulkan pair of calls: the first gets the count, the second fills an array of that
   // size.
   ASSERT_EQ(VK.EnumerateDeviceExtensionProperties(dev->physDevice, nullptr, &n, nullptr),
             VK_SUCCESS);
   std::vector<VkExtensionProperties> have(n);
   ASSERT_EQ(VK.EnumerateDeviceExtensionProperties(dev->physDevice, nullptr, &n, have.data()),
             VK_SUCCESS);
   std::set<std::string> haveNames, missing;
   for (const VkExtensionProperties &e : have) {
      haveNames.insert(e.extensionName);
   }
   for (const char *name : kRequestedOnOtherVendors) {
      if (!haveNames.count(name)) {
         missing.insert(name);
      }
   }
   // Equality works in both directions: a missing warning fails, and so does a warning for an
   // extension that the driver has or that is not in the list.
   EXPECT_EQ(MissingExtensionLines(), missing);
   // The test of the shared object getters depends on this extension being absent.
   EXPECT_FALSE(dev->extensions.KHR_sampler_ycbcr_conversion);
   EXPECT_TRUE(dev->extensions.KHR_swapchain);
   EXPECT_NE(VK.CreateSwapchainKHR, nullptr);
   EXPECT_NE(dev->queue, VK_NULL_HANDLE);
   EXPECT_NE(dev->cmdPool, VK_NULL_HANDLE);
   EXPECT_NE(dev->descriptorPool, VK_NULL_HANDLE);
   EXPECT_NE(dev->emptyDescriptorSetLayout, VK_NULL_HANDLE);
   EXPECT_NE(VKRDevice_QueryPoolForType(dev, 0), VK_NULL_HANDLE);
   EXPECT_NE(VKRDevice_QueryPoolForType(dev, 3), VK_NULL_HANDLE);
   // 15 is the last query type accepted and uses the pool for transform feedback streams; 16 ends
   // the process, as a later test checks.
   EXPECT_EQ(VKRDevice_QueryPoolForType(dev, 15), dev->queryPools[VKR_QUERYPOOL_TF_STREAM]);

   VKRDevice_LogLimits(dev);
   VKRDevice_CheckFeatures(dev);
   for (const char *line : { "Vulkan Renderer: Physical Device Limits:\n",
                             "Vulkan Renderer:   maxPushConstantsSize = 128\n",
                             "Vulkan Renderer:   robustBufferAccess=1\n",
                             "Vulkan Renderer: VK_EXT_line_rasterization:\n",
                             "Vulkan Renderer:   Memory Types:\n",
                             "Vulkan Renderer:      0: heapIndex = 0  flags = "
                             "VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | "
                             "VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | "
                             "VK_MEMORY_PROPERTY_HOST_COHERENT_BIT | "
                             "VK_MEMORY_PROPERTY_HOST_CACHED_BIT\n" }) {
      EXPECT_TRUE(log->Has(line)) << line;
   }
   // 128 is below the cap of 1024, so the driver's value is taken over unchanged.
   EXPECT_EQ(dev->pushConstantBytes, 128u);
}

INSTANTIATE_TEST_SUITE_P(Keys, VkDeviceKeyTest,
                         ::testing::Values(KeyCase{ "ForceDevice", true },
                                           KeyCase{ "AllowUnsupportedDevices", false }),
                         [](const ::testing::TestParamInfo<KeyCase> &i) { return i.param.name; });

// TearDown's check for no findings would mean nothing if the layer were not attached. This test
// provokes a finding to prove that it is.
TEST_F(VkDeviceTest, TheValidationLayerWatchesEveryTest)
{
   ForceLavapipe();
   dev = VKRDevice_CreateInt();
   ASSERT_NE(dev, nullptr);
   /* A pool of no queries is invalid usage: the layer must say so. */
   VkQueryPoolCreateInfo info = {};
   info.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
   info.queryType = VK_QUERY_TYPE_OCCLUSION;
   info.queryCount = 0;
   VkQueryPool pool = VK_NULL_HANDLE;
   VK.CreateQueryPool(dev->device, &info, VK.allocator, &pool);
   // A validation layer reports but need not stop the call, so the driver may have made a pool
   // that has to be destroyed.
   if (pool != VK_NULL_HANDLE) {
      VK.DestroyQueryPool(dev->device, pool, VK.allocator);
   }
   EXPECT_FALSE(nvltest::ValidationFindings().empty());
   // The finding was intended; left in place, it would fail the test in TearDown.
   nvltest::ForgetValidationFindings();
}

TEST_F(VkDeviceTest, ValidateLogsTheLayerAndItsVersions)
{
   ForceLavapipe();
   qelGlobals.config.qel_vk_validate = true;
   // The expected line is built from what the loader reports, so the test does not depend on the
   // version of the layer that is installed.
   uint32_t n = 0;
   VK.EnumerateInstanceLayerProperties(&n, nullptr);
   std::vector<VkLayerProperties> layers(n);
   VK.EnumerateInstanceLayerProperties(&n, layers.data());
   std::string expected;
   for (const VkLayerProperties &l : layers) {
      if (strcmp(l.layerName, "VK_LAYER_KHRONOS_validation") == 0) {
         expected = "Vulkan Renderer: Found VK_LAYER_KHRONOS_validation layer (spec version " +
                    std::to_string(l.specVersion >> 22) + "." +
                    std::to_string((l.specVersion >> 12) & 0x3FF) + "." +
                    std::to_string(l.specVersion & 0xFFF) + ", implementation version " +
                    std::to_string(l.implementationVersion) + ").\n";
      }
   }
   ASSERT_FALSE(expected.empty()) << "tools/bootstrap installs vulkan-validationlayers";
   dev = VKRDevice_CreateInt();
   ASSERT_NE(dev, nullptr);
   EXPECT_TRUE(log->Has(expected)) << log->Text();
   EXPECT_TRUE(log->Has("Vulkan Renderer: Validation Layer is enabled.\n"));
}

TEST_F(VkDeviceTest, MissingSimulationLayerIsLoggedAndCreationGoesOn)
{
   ForceLavapipe();
   // The requested layer is not installed here. It is an aid and not a requirement, so creation
   // logs the fact and still returns a device.
   qelGlobals.config.qel_vk_simulateVulkanDevice = true;
   dev = VKRDevice_CreateInt();
   EXPECT_NE(dev, nullptr);
   EXPECT_TRUE(log->Has("Vulkan Renderer: Unsupported layer: VK_LAYER_LUNARG_device_simulation.\n"));
   // The validation key is off, so the renderer must not claim to have enabled that layer.
   EXPECT_FALSE(log->Has("Validation Layer is enabled."));
}

/* Hides device extensions by name for the tests below. */
std::vector<std::string> hiddenDeviceExtensions;

// Stands in for the driver's function and keeps its two-call contract: with null props it returns
// the reduced count, otherwise it copies at most as many entries as the caller has room for.
VkResult VKAPI_PTR
HidingEnumerateDeviceExtensions(VkPhysicalDevice phys, const char *layer, uint32_t *count,
                                VkExtensionProperties *props)
{
   auto real = nvltest::VkIntercept::Real<PFN_vkEnumerateDeviceExtensionProperties>(
      "vkEnumerateDeviceExtensionProperties");
   // The full list is fetched even when just the count is wanted, because how many entries remain
   // depends on their names.
   uint32_t all = 0;
   VkResult r = real(phys, layer, &all, nullptr);
   std::vector<VkExtensionProperties> list(all);
   r = real(phys, layer, &all, list.data());
   uint32_t kept = nvltest::VkHideExtensions(list.data(), all, hiddenDeviceExtensions);
   if (props == nullptr) {
      *count = kept;
      return r;
   }
   *count = std::min(*count, kept);
   memcpy(props, list.data(), *count * sizeof *props);
   return r;
}

TEST_F(VkDeviceTest, NoMirrorClampToEdgeRefusesTheDevice)
{
   ForceLavapipe();
   nvltest::VkIntercept intercept;
   // Has to be in place before the creation, which looks the function up by name.
   intercept.Replace("vkEnumerateDeviceExtensionProperties", HidingEnumerateDeviceExtensions);
   hiddenDeviceExtensions = { "VK_KHR_sampler_mirror_clamp_to_edge" };
   dev = VKRDevice_CreateInt();
   EXPECT_EQ(dev, nullptr);
   std::string text = log->Text();
   size_t own = text.find("Vulkan Renderer: VK_KHR_sampler_mirror_clamp_to_edge extension not "
                          "supported. Cannot run without it.\n");
   size_t fail = text.find("Vulkan Renderer: Unable to start the Vulkan renderer.\n");
   ASSERT_NE(own, std::string::npos) << text;
   // A missing text gives npos, the largest size_t, and the order check below would then pass by
   // accident. This line rules that out.
   EXPECT_NE(fail, std::string::npos);
   EXPECT_LT(own, fail);
}

TEST_F(VkDeviceTest, HiddenSwapchainLeavesItsMembersNull)
{
   // Two starts in one process: the first fills VK with swapchain pointers, the second runs with
   // the extension hidden and must clear them. Without the first, null pointers would prove
   // little.
   ForceLavapipe();
   {
      /* A start with the extension leaves pointers behind... */
      VKRDevice *first = VKRDevice_CreateInt();
      ASSERT_NE(first, nullptr);
      ASSERT_NE(VK.CreateSwapchainKHR, nullptr);
      VKRDevice_Destroy(first);
   }
   nvltest::VkIntercept intercept;
   intercept.Replace("vkEnumerateDeviceExtensionProperties", HidingEnumerateDeviceExtensions);
   hiddenDeviceExtensions = { "VK_KHR_swapchain" };
   dev = VKRDevice_CreateInt();
   ASSERT_NE(dev, nullptr);
   /* ...that a start without it must not keep. */
   EXPECT_FALSE(dev->extensions.KHR_swapchain);
   EXPECT_EQ(VK.CreateSwapchainKHR, nullptr);
   EXPECT_EQ(VK.QueuePresentKHR, nullptr);
   // Entry points outside the hidden extension must still be loaded.
   EXPECT_NE(VK.CmdDraw, nullptr);
   EXPECT_TRUE(log->Has("Vulkan Renderer: VK_KHR_swapchain extension not supported. optional for "
                        "headless, required for presentation\n"));
}

void VKAPI_PTR
Vulkan10Properties(VkPhysicalDevice phys, VkPhysicalDeviceProperties2 *props)
{
   // The real call fills everything first and one field is then overwritten, so the device still
   // matches the forced name and fails on its version alone.
   nvltest::VkIntercept::Real<PFN_vkGetPhysicalDeviceProperties2KHR>(
      "vkGetPhysicalDeviceProperties2KHR")(phys, props);
   props->properties.apiVersion = VK_MAKE_API_VERSION(0, 1, 0, 61);
}

TEST_F(VkDeviceTest, DeviceBelowVulkan11IsRefused)
{
   ForceLavapipe();
   nvltest::VkIntercept intercept;
   intercept.Replace("vkGetPhysicalDeviceProperties2KHR", Vulkan10Properties);
   dev = VKRDevice_CreateInt();
   EXPECT_EQ(dev, nullptr);
   // 0x401000 is 1.1.0, that is 1 << 22 | 1 << 12, and 0x40003D is the 1.0.61 put in by the
   // replacement.
   EXPECT_TRUE(log->Has("Vulkan Renderer: Vulkan version 0x401000 is required, but only 0x40003D "
                        "is available.\n")) << log->Text();
}

// An entry point to withhold and the failure line its absence must cause.
struct MissingEntryCase {
   const char *name;
   const char *entryPoint;   /* answered as null by the loader */
   const char *line;
};

class VkDeviceMissingEntry : public VkDeviceTest,
                             public ::testing::WithParamInterface<MissingEntryCase> {};

TEST_P(VkDeviceMissingEntry, FailsCreationAndFreesWhatWasMade)
{
   const MissingEntryCase &c = GetParam();
   ForceLavapipe();
   {
      // The inner scope ends the interception before the second creation below, which needs the
      // real entry point again.
      nvltest::VkIntercept intercept;
      intercept.Replace(c.entryPoint, (PFN_vkVoidFunction) nullptr);
      dev = VKRDevice_CreateInt();
   }
   EXPECT_EQ(dev, nullptr);
   EXPECT_TRUE(log->Has(c.line)) << log->Text();
   // The start failed partway, so the zero count shows that what it had allocated was released.
   EXPECT_TRUE(log->Has("Vulkan Renderer: GPU allocations at exit: 0\n"));
   /* The next start loads everything again. */
   dev = VKRDevice_CreateInt();
   ASSERT_NE(dev, nullptr);
   EXPECT_NE(VK.CmdDraw, nullptr);
}

// In the two device-level cases vkCreateDevice itself succeeded and a function was missing
// afterwards, which is why the failure line carries VK_SUCCESS. The last case shows that a
// function of an enabled extension is as necessary as a core one, whereas one of an absent
// extension may stay null.
INSTANTIATE_TEST_SUITE_P(
   Loads, VkDeviceMissingEntry,
   ::testing::Values(
      MissingEntryCase{ "InstanceLevel", "vkGetPhysicalDeviceProperties",
                        "Vulkan Renderer: Failed to load Vulkan instance procs.\n" },
      MissingEntryCase{ "InstanceLevelBeforeDestroyInstance", "vkCreateDevice",
                        "Vulkan Renderer: Failed to load Vulkan instance procs.\n" },
      MissingEntryCase{ "DeviceLevelBeforeDestroyDevice", "vkCmdDraw",
                        "Vulkan Renderer: VkCreateDevice failed (VK_SUCCESS)\n" },
      MissingEntryCase{ "EnabledExtension", "vkCmdSetLineStippleEXT",
                        "Vulkan Renderer: VkCreateDevice failed (VK_SUCCESS)\n" }),
   [](const ::testing::TestParamInfo<MissingEntryCase> &i) { return i.param.name; });

/* Instance creation fails while DISPLAY is set: the first attempt of VKRDevice_Create. */
PFN_vkCreateInstance realCreateInstance;
// Reset by the test before each run, since it lives as long as the process.
int createInstanceCalls;

VkResult VKAPI_PTR
FailWithDisplay(const VkInstanceCreateInfo *info, const VkAllocationCallbacks *a, VkInstance *out)
{
   createInstanceCalls++;
   // The decision rests on the environment as it is at the call. VKRDevice_Create changes DISPLAY
   // between its attempts, so the first one fails and the one without DISPLAY reaches the real
   // function.
   if (getenv("DISPLAY") != nullptr) {
      return VK_ERROR_INITIALIZATION_FAILED;
   }
   return realCreateInstance(info, a, out);
}

// The state of DISPLAY before the call and whether the attempt with a display fails.
struct DisplayCase {
   const char *name;
   const char *before;   /* DISPLAY before the call, or null for unset */
   bool failFirst;
};

class VkDeviceDisplayTest : public VkDeviceTest,
                            public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(VkDeviceDisplayTest, InstanceSeesTheConsoleDisplayAndDisplayIsRestored)
{
   const DisplayCase &c = GetParam();
   // A real X server is started, as the override below must name a display that can be opened.
   nvltest::Xvfb xvfb;
   ASSERT_TRUE(xvfb.Start());
   Preference_SetFromString(("qel.x.displayStringOverride=" + xvfb.name).c_str(), true);
   if (c.before != nullptr) {
      setenv("DISPLAY", c.before, 1);
   } else {
      unsetenv("DISPLAY");
   }
   ForceLavapipe();
   // Saved before the swap; taken afterwards, it would be FailWithDisplay itself, which would then
   // call itself.
   realCreateInstance = VK.CreateInstance;
   createInstanceCalls = 0;
   // Held by pointer because the swap is conditional and yet has to last until the end of the
   // test.
   std::unique_ptr<nvltest::VkSwap<PFN_vkCreateInstance>> swap;
   if (c.failFirst) {
      swap.reset(new nvltest::VkSwap<PFN_vkCreateInstance>(VK.CreateInstance, FailWithDisplay));
   }
   dev = VKRDevice_Create();
   ASSERT_NE(dev, nullptr) << log->Text();
   // The display expected in the success line: the console's if the first attempt works, none if
   // the second was needed.
   std::string used = c.failFirst ? "(null)" : xvfb.name;
   EXPECT_TRUE(log->Has("Vulkan Renderer: VKRDevice_Create trying DISPLAY=" + xvfb.name + "\n"));
   EXPECT_EQ(log->Has("Vulkan Renderer: VKRDevice_Create trying DISPLAY=(null)\n"), c.failFirst);
   EXPECT_TRUE(log->Has("Vulkan Renderer: VKRDevice_Create: Succeeded with DISPLAY=" + used +
                        "\n")) << log->Text();
   EXPECT_EQ(dev->usesRenderingDisplay, !c.failFirst);
   if (c.failFirst) {
      // One call that fails with DISPLAY set and one that succeeds without it; there is no third
      // attempt.
      EXPECT_EQ(createInstanceCalls, 2);
   }
   // VKRDevice_Create alters the process environment while it runs. Both a previous value and the
   // lack of one have to be found again afterwards.
   const char *after = getenv("DISPLAY");
   if (c.before != nullptr) {
      ASSERT_NE(after, nullptr);
      EXPECT_STREQ(after, c.before);
   } else {
      EXPECT_EQ(after, nullptr);
   }
   // Destroyed here rather than in TearDown, because the local X server stops when the test body
   // ends.
   VKRDevice_Destroy(dev);
   dev = nullptr;
   // The environment outlives the test, so the value set above is removed for those that follow.
   unsetenv("DISPLAY");
}

// The earlier value ":77" is not the name of the server started by the test, so leaving the
// console's display in place would be noticed.
INSTANTIATE_TEST_SUITE_P(
   Display, VkDeviceDisplayTest,
   ::testing::Values(DisplayCase{ "FirstAttemptKeepsDisplaySet", ":77", false },
                     DisplayCase{ "RetryWithoutDisplayRestoresIt", ":77", true },
                     DisplayCase{ "RetryWithoutDisplayLeavesItUnset", nullptr, true }),
   [](const ::testing::TestParamInfo<DisplayCase> &i) { return i.param.name; });

PFN_vkEnumerateInstanceExtensionProperties realEnumerateInstanceExtensions;

// The instance-level counterpart of HidingEnumerateDeviceExtensions. It reaches the real function
// through the saved pointer, since it is put in with VkSwap and not by name.
VkResult VKAPI_PTR
NoProperties2(const char *layer, uint32_t *count, VkExtensionProperties *props)
{
   uint32_t all = 0;
   VkResult r = realEnumerateInstanceExtensions(layer, &all, nullptr);
   std::vector<VkExtensionProperties> list(all);
   r = realEnumerateInstanceExtensions(layer, &all, list.data());
   uint32_t kept =
      nvltest::VkHideExtensions(list.data(), all, { "VK_KHR_get_physical_device_properties2" });
   if (props == nullptr) {
      *count = kept;
      return r;
   }
   *count = std::min(*count, kept);
   memcpy(props, list.data(), *count * sizeof *props);
   return r;
}

TEST_F(VkDeviceTest, FailureBeforeTheInstanceLogsOnlyZeroStatistics)
{
   ForceLavapipe();
   // Must be stored before the swap, as the replacement calls through it.
   realEnumerateInstanceExtensions = VK.EnumerateInstanceExtensionProperties;
   nvltest::VkSwap<PFN_vkEnumerateInstanceExtensionProperties> swap(
      VK.EnumerateInstanceExtensionProperties, NoProperties2);
   dev = VKRDevice_CreateInt();
   EXPECT_EQ(dev, nullptr);
   std::vector<std::string> after;
   bool seen = false;
   for (const std::string &l : log->lines) {
      // The flag is tested before it is updated, so the marker line itself is left out and
      // collecting starts with the line after it.
      if (seen) {
         after.push_back(l);
      }
      seen = seen || l == "Vulkan Renderer: Unable to start the Vulkan renderer.\n";
   }
   // The comparison is exact: with no instance made, nothing but the four statistics may follow
   // the failure line.
   EXPECT_EQ(after, (std::vector<std::string>{
                       "Vulkan Renderer: Max GPU memory used: 0\n",
                       "Vulkan Renderer: GPU memory in use at exit: 0\n",
                       "Vulkan Renderer: Max GPU allocations: 0\n",
                       "Vulkan Renderer: GPU allocations at exit: 0\n" }))
      << log->Text();
}

TEST_F(VkDeviceTest, DestroyFromAnotherThreadLeavesTheInstance)
{
   ForceLavapipe();
   dev = VKRDevice_CreateInt();
   ASSERT_NE(dev, nullptr);
   /* The encoder's staging ring is already counted; it goes with the device. */
   uint64_t baseBytes = dev->gpuBytesInUse;
   uint32_t baseCount = dev->gpuAllocationsInUse;
   // The peak is base + 4096 + 100, or base + 4196 bytes in base + 2 allocations. After the free
   // and the release of the staging ring, 100 bytes in one allocation remain, which the exit lines
   // must report.
   VKRDevice_AccountAlloc(dev, 4096);
   VKRDevice_AccountAlloc(dev, 100);
   VKRDevice_AccountFree(dev, 4096);
   // Copied while dev is still valid. Destruction on another thread leaves the instance alive, and
   // the test then needs the handle.
   VkInstance instance = dev->instance;
   std::thread other([this] { VKRDevice_Destroy(dev); });
   other.join();
   dev = nullptr;
   EXPECT_TRUE(log->Has("Vulkan Renderer: VKRDevice create/destroy thread mismatch\n"));
   EXPECT_TRUE(log->Has("Vulkan Renderer: Max GPU memory used: " +
                        std::to_string(baseBytes + 4196) + "\n"));
   EXPECT_TRUE(log->Has("Vulkan Renderer: GPU memory in use at exit: 100\n"));
   EXPECT_TRUE(log->Has("Vulkan Renderer: Max GPU allocations: " +
                        std::to_string(baseCount + 2) + "\n"));
   EXPECT_TRUE(log->Has("Vulkan Renderer: GPU allocations at exit: 1\n"));
   /* The instance is still alive: it can be asked for its devices. */
   uint32_t n = 0;
   EXPECT_EQ(VK.EnumeratePhysicalDevices(instance, &n, nullptr), VK_SUCCESS);
   EXPECT_EQ(n, 1u);
   // The device's destruction left the instance behind, so the test has to destroy it.
   VK.DestroyInstance(instance, VK.allocator);
}

/* Destroy calls recorded in order, each passed on to the loader. */
std::vector<std::string> destroyCalls;
// These hold the loaded functions and must be filled before the recorders are swapped in, or a
// recorder would call itself.
PFN_vkDestroyDescriptorSetLayout realDestroyLayout;
PFN_vkDestroyDescriptorPool realDestroyDescriptorPool;
PFN_vkDestroyCommandPool realDestroyCommandPool;
PFN_vkDestroyQueryPool realDestroyQueryPool;
PFN_vkDestroyDevice realDestroyDevice;
PFN_vkDestroyInstance realDestroyInstance;

// The recorders note their object's kind and then pass the call on, so the objects are really
// destroyed and the validation layer sees the usual sequence.
void VKAPI_PTR
RecordDestroyLayout(VkDevice d, VkDescriptorSetLayout l, const VkAllocationCallbacks *a)
{
   destroyCalls.push_back("DescriptorSetLayout");
   realDestroyLayout(d, l, a);
}

void VKAPI_PTR
RecordDestroyDescriptorPool(VkDevice d, VkDescriptorPool p, const VkAllocationCallbacks *a)
{
   destroyCalls.push_back("DescriptorPool");
   realDestroyDescriptorPool(d, p, a);
}

void VKAPI_PTR
RecordDestroyCommandPool(VkDevice d, VkCommandPool p, const VkAllocationCallbacks *a)
{
   destroyCalls.push_back("CommandPool");
   realDestroyCommandPool(d, p, a);
}

void VKAPI_PTR
RecordDestroyQueryPool(VkDevice d, VkQueryPool p, const VkAllocationCallbacks *a)
{
   destroyCalls.push_back("QueryPool");
   realDestroyQueryPool(d, p, a);
}

void VKAPI_PTR
RecordDestroyDevice(VkDevice d, const VkAllocationCallbacks *a)
{
   destroyCalls.push_back("Device");
   realDestroyDevice(d, a);
}

void VKAPI_PTR
RecordDestroyInstance(VkInstance i, const VkAllocationCallbacks *a)
{
   destroyCalls.push_back("Instance");
   realDestroyInstance(i, a);
}

TEST_F(VkDeviceTest, DestructionRunsInOrder)
{
   ForceLavapipe();
   dev = VKRDevice_CreateInt();
   ASSERT_NE(dev, nullptr);
   // The four query pools expected below suppose this extension, as one of the pools is for its
   // streams.
   ASSERT_TRUE(dev->extensions.EXT_transform_feedback);
   destroyCalls.clear();
   realDestroyLayout = VK.DestroyDescriptorSetLayout;
   realDestroyDescriptorPool = VK.DestroyDescriptorPool;
   realDestroyCommandPool = VK.DestroyCommandPool;
   realDestroyQueryPool = VK.DestroyQueryPool;
   realDestroyDevice = VK.DestroyDevice;
   realDestroyInstance = VK.DestroyInstance;
   {
      // The six swaps last for the inner scope, which covers the destruction and puts the real
      // functions back before TearDown unloads the library.
      nvltest::VkSwap<PFN_vkDestroyDescriptorSetLayout> a(VK.DestroyDescriptorSetLayout,
                                                          RecordDestroyLayout);
      nvltest::VkSwap<PFN_vkDestroyDescriptorPool> b(VK.DestroyDescriptorPool,
                                                     RecordDestroyDescriptorPool);
      nvltest::VkSwap<PFN_vkDestroyCommandPool> c(VK.DestroyCommandPool, RecordDestroyCommandPool);
      nvltest::VkSwap<PFN_vkDestroyQueryPool> d(VK.DestroyQueryPool, RecordDestroyQueryPool);
      nvltest::VkSwap<PFN_vkDestroyDevice> e(VK.DestroyDevice, RecordDestroyDevice);
      nvltest::VkSwap<PFN_vkDestroyInstance> f(VK.DestroyInstance, RecordDestroyInstance);
      VKRDevice_Destroy(dev);
      dev = nullptr;
   }
   // Objects created from the device come first, then the device, then the instance, as Vulkan
   // requires children to go before their parent.
   EXPECT_EQ(destroyCalls, (std::vector<std::string>{
                              "DescriptorSetLayout", "DescriptorPool", "CommandPool",
                              "QueryPool", "QueryPool", "QueryPool", "QueryPool", "Device",
                              "Instance" }));
   /* The statistics come last. */
   EXPECT_EQ(log->lines.back(), "Vulkan Renderer: GPU allocations at exit: 0\n");
}

TEST_F(VkDeviceTest, LimitsOutsideTheirRangesAreWarnedAndClamped)
{
   ForceLavapipe();
   dev = VKRDevice_CreateInt();
   ASSERT_NE(dev, nullptr);
   // The warning boundary is 0x1000000: that value is silent, one less warns. Push constants are
   // capped at 1024, so 4096 becomes 1024, while 128 and 1024 stay.
   struct { uint32_t allocations, push; bool warns; uint32_t pushAfter; } rows[] = {
      { 4096, 4096, true, 1024 },
      { 0x1000000, 128, false, 128 },
      { 0xFFFFFF, 1024, true, 1024 },
   };
   for (const auto &row : rows) {
      // Without clearing, the warning of an earlier row could still be found in the log.
      log->Clear();
      // Overwrites the renderer's copy of the limits, which is what the two calls below read.
      dev->props.limits.maxMemoryAllocationCount = row.allocations;
      dev->props.limits.maxPushConstantsSize = row.push;
      VKRDevice_LogLimits(dev);
      VKRDevice_CheckFeatures(dev);
      EXPECT_EQ(log->Has("Vulkan Renderer:  low maxMemoryAllocationCount (" +
                         std::to_string(row.allocations) + ")"), row.warns) << row.allocations;
      // The cap is written back into the limits as well as into pushConstantBytes, so both places
      // must agree.
      EXPECT_EQ(dev->props.limits.maxPushConstantsSize, row.pushAfter);
      EXPECT_EQ(dev->pushConstantBytes, row.pushAfter);
   }
   dev->props.limits.maxViewports = 8;
   VKRDevice_CheckFeatures(dev);
   EXPECT_TRUE(log->Has("Vulkan Renderer: Warning: device supports maxViewports=8, 16 needed.\n"));
}

TEST_F(VkDeviceTest, SharedObjectGettersWithoutTheirExtension)
{
   ForceLavapipe();
   dev = VKRDevice_CreateInt();
   ASSERT_NE(dev, nullptr);
   VkFormat format = VK_FORMAT_UNDEFINED;
   VkFormatFeatureFlags features = 0;
   /* Without the extension the record is answered but holds no conversion. */
   const VkSamplerYcbcrConversionInfo *info = VKRDevice_GetYcbcrConversion(dev, 3, &format,
                                                                           &features);
   ASSERT_NE(info, nullptr);
   // 3 is the index that the VkYcbcr test expects for guest format 121 with selector 1.
   EXPECT_EQ(format, VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM);
   EXPECT_EQ(info->conversion, VK_NULL_HANDLE);
   // One past the last accepted type. The anchored pattern allows the one VERIFY line and nothing
   // around it, with the line number left open.
   EXPECT_DEATH(VKRDevice_QueryPoolForType(dev, 16),
                "^VERIFY qel/renderers/vulkan/vkrDevice:[0-9]+\n$");
}

void VKAPI_PTR
YcbcrFeatureProperties(VkPhysicalDevice, VkFormat format, VkFormatProperties *out)
{
   *out = {};
   const VkFormatFeatureFlags linear = VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
   const VkFormatFeatureFlags separate =
      VK_FORMAT_FEATURE_SAMPLED_IMAGE_YCBCR_CONVERSION_SEPARATE_RECONSTRUCTION_FILTER_BIT;
   switch (format) {
   case VK_FORMAT_G8B8G8R8_422_UNORM:
   case VK_FORMAT_G8_B8R8_2PLANE_420_UNORM:
   case VK_FORMAT_G8_B8R8_2PLANE_422_UNORM:
   case VK_FORMAT_R8G8B8A8_UNORM:
      // The sampling bit is given for optimal tiling and the linear filter bit for linear tiling,
      // so a function that looked at one tiling alone would miss half of them.
      out->optimalTilingFeatures = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
      out->linearTilingFeatures = linear;
      break;
   case VK_FORMAT_B8G8R8G8_422_UNORM:
      // This format already offers a separate reconstruction filter, which must keep the extra bit
      // from being added.
      out->optimalTilingFeatures = linear | separate;
      break;
   default:
      break;
   }
}

TEST_F(VkDeviceTest, IntelYcbcrFormatsFilterLinearlyWithoutSeparateReconstruction)
{
   ForceLavapipe();
   dev = VKRDevice_CreateInt();
   ASSERT_NE(dev, nullptr);
   const VkFormatFeatureFlags added =
      VK_FORMAT_FEATURE_SAMPLED_IMAGE_YCBCR_CONVERSION_LINEAR_FILTER_BIT;
   // Swapped in after the creation, so the device itself was set up from the driver's true
   // answers.
   nvltest::VkSwap<PFN_vkGetPhysicalDeviceFormatProperties> swap(
      VK.GetPhysicalDeviceFormatProperties, YcbcrFeatureProperties);
   // The bit is added for a listed format on the flagged vendor that filters linearly and lacks
   // separate reconstruction. The later rows each break one condition: separate reconstruction
   // present, a format not listed, or another vendor.
   struct { VkFormat f; bool intel, added; } rows[] = {
      { VK_FORMAT_G8B8G8R8_422_UNORM, true, true },
      { VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, true, true },
      { VK_FORMAT_B8G8R8G8_422_UNORM, true, false },
      { VK_FORMAT_G8_B8R8_2PLANE_422_UNORM, true, false },   /* not one of the four */
      { VK_FORMAT_R8G8B8A8_UNORM, true, false },
      { VK_FORMAT_G8B8G8R8_422_UNORM, false, false },
   };
   for (const auto &row : rows) {
      dev->isIntel = row.intel;
      VkFormatProperties fp;
      // The replacement is called directly to get the features without the addition; the expected
      // value is the union of both tilings.
      YcbcrFeatureProperties(dev->physDevice, row.f, &fp);
      VkFormatFeatureFlags base = fp.linearTilingFeatures | fp.optimalTilingFeatures;
      EXPECT_EQ(VKRDevice_FormatFeatures(dev, row.f), base | (row.added ? added : 0))
         << row.f << " intel=" << row.intel;
   }
   // Put back before TearDown destroys the device.
   dev->isIntel = false;
}

TEST(VkYcbcr, ConversionIndexes)
{
   // A known format takes two neighbouring indexes and the selector picks one: 44 gives 0 and 1,
   // and 121 with selector 1 gives 2 + 1 = 3. Formats without a conversion give 13, whatever the
   // selector.
   struct { uint32_t guest, selector, index; } rows[] = {
      { 44, 0, 0 }, { 44, 1, 1 }, { 121, 1, 3 }, { 43, 0, 4 }, { 42, 1, 7 },
      { 99, 0, 8 }, { 100, 1, 11 }, { 68, 0, 13 }, { 0, 1, 13 }, { 500, 0, 13 },
   };
   for (const auto &row : rows) {
      EXPECT_EQ(VKRDevice_YcbcrConversionIndex(row.guest, row.selector), row.index)
         << row.guest << "/" << row.selector;
   }
}

/* Synthetic properties of devices no machine here has. */
struct SyntheticDevice {
   uint32_t vendor, deviceID;
   VkPhysicalDeviceType type;
   uint32_t driverVersion;
   const char *name, *driverName, *driverInfo;
};

// Turns a short description into the two property structs that a driver would fill.
void
Fill(const SyntheticDevice &s, VkPhysicalDeviceProperties *p, VkPhysicalDeviceDriverProperties *d)
{
   // Zeroing first matters for the names: strncpy stops one byte before the end, and the zero left
   // there terminates a name that fills the array.
   memset(p, 0, sizeof *p);
   memset(d, 0, sizeof *d);
   p->vendorID = s.vendor;
   p->deviceID = s.deviceID;
   p->deviceType = s.type;
   p->driverVersion = s.driverVersion;
   // Above the 1.1 that the renderer demands, so the version is no reason for a refusal in these
   // cases.
   p->apiVersion = VK_MAKE_API_VERSION(0, 1, 3, 0);
   strncpy(p->deviceName, s.name, sizeof p->deviceName - 1);
   strncpy(d->driverName, s.driverName, sizeof d->driverName - 1);
   strncpy(d->driverInfo, s.driverInfo, sizeof d->driverInfo - 1);
}

struct PolicyCase {
   const char *name;
   SyntheticDevice device;
   bool accepted;
   const char *line;   /* the refusal logged, or null */
};

class VkDriverPolicy : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(VkDriverPolicy, AcceptsOnlySupportedFamiliesAndDrivers)
{
   const PolicyCase &c = GetParam();
   nvltest::LogLines *log = nvltest::LogLines::Install();
   VkPhysicalDeviceProperties p;
   VkPhysicalDeviceDriverProperties d;
   Fill(c.device, &p, &d);
   EXPECT_EQ(VKRDevice_CheckDriver(&p, &d), c.accepted);
   if (c.line != nullptr) {
      // The whole text is compared, so a second message fails the test; a case with a null line
      // requires complete silence.
      EXPECT_EQ(log->Text(), std::string("Vulkan Renderer: ") + c.line);
   } else {
      EXPECT_EQ(log->Text(), "");
   }
}

const VkPhysicalDeviceType kDiscrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
const VkPhysicalDeviceType kIntegrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
const VkPhysicalDeviceType kCpu = VK_PHYSICAL_DEVICE_TYPE_CPU;
const char kPreTuring[] = "Pre-Turing Nvidia GPUs not supported at this time.  Falling back to GL "
                          "renderer...\n";
const char kOldAmdvlk[] = "AMDVLK 2021 Q2.4 driver (0x8000bc) or later required.\n";

// An unknown device ID falls back to an accepted family, so what remains to decide is the driver.
// The AMDVLK boundary lies between 0x8000BB and 0x8000BC. The name "radv" is matched whole:
// "radv2" passes that check and is stopped by its version instead. The refused family 4 has a
// recent enough driver, so its family alone decides.
INSTANTIATE_TEST_SUITE_P(
   Families, VkDriverPolicy,
   ::testing::Values(
      PolicyCase{ "NvidiaFamily23Refused", { 0x10DE, 0x0FC0, kDiscrete, 1, "k", "nv", "" },
                  false, kPreTuring },
      PolicyCase{ "NvidiaUnknownDeviceTakesFamily28", { 0x10DE, 0xFFFE, kDiscrete, 1, "n", "nv", "" },
                  true, nullptr },
      PolicyCase{ "IntelFamily29Refused", { 0x8086, 0x0152, kIntegrated, 1, "i", "anv", "" },
                  false, "Pre-Skylake Intel GPUs not supported at this time.\n" },
      PolicyCase{ "IntelUnknownDeviceTakesFamily40", { 0x8086, 0xFFFE, kIntegrated, 1, "i", "anv", "" },
                  true, nullptr },
      PolicyCase{ "AmdFamily4Refused", { 0x1002, 0x6640, kDiscrete, 0x900000, "a", "amdvlk", "" },
                  false, "Pre-RDNA AMD GPUs not supported at this time.\n" },
      PolicyCase{ "AmdUnknownDeviceTakesFamily20", { 0x1002, 0xFFFE, kDiscrete, 0x8000BC, "a", "AMD", "" },
                  true, nullptr },
      PolicyCase{ "AmdvlkBefore8000BCRefused", { 0x1002, 0xFFFE, kDiscrete, 0x8000BB, "a", "AMD", "" },
                  false, kOldAmdvlk },
      PolicyCase{ "RadvRefused", { 0x1002, 0xFFFE, kDiscrete, 0x8000BC, "a", "radv", "" },
                  false, "Only the AMDVLK driver is supported at this time.\n" },
      PolicyCase{ "LongerNameThanRadvGoesOn", { 0x1002, 0xFFFE, kDiscrete, 0x8000BB, "a", "radv2", "" },
                  false, kOldAmdvlk },
      PolicyCase{ "OtherVendorRefusedSilently", { 0x10005, 0, kCpu, 1, "llvmpipe", "llvmpipe", "" },
                  false, nullptr }),
   [](const ::testing::TestParamInfo<PolicyCase> &i) { return i.param.name; });

/* Four devices in enumeration order: a CPU, two Intel drivers and an NVIDIA GPU. */
const SyntheticDevice kMachine[] = {
   { 0x10005, 0, kCpu, 1, "llvmpipe (LLVM 15)", "llvmpipe", "Mesa 22.3.6" },
   { 0x8086, 0xFFFE, kIntegrated, 1, "Intel(R) Xe", "Intel open-source Mesa driver",
     "Mesa 23.1.0-devel" },
   { 0x8086, 0xFFFE, kIntegrated, 1, "Intel(R) Xe", "Intel open-source Mesa driver", "Mesa 22.3.6" },
   { 0x10DE, 0x0FC0, kDiscrete, 1, "GeForce GTX 680", "NVIDIA", "470.1" },
};

struct ChoiceCase {
   const char *name;
   const char *forceDevice;
   bool forceDiscrete, allowUnsupported;
   // An index into kMachine, in enumeration order.
   int32_t chosen;
   const char *warning;   /* or null */
};

class VkDeviceChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(VkDeviceChoice, FollowsTheKeysAndThePolicy)
{
   const ChoiceCase &c = GetParam();
   nvltest::LogLines *log = nvltest::LogLines::Install();
   QELConfigBlock &cfg = nvltest::ResetQELConfig();
   cfg.qel_vk_forceDevice = const_cast<char *>(c.forceDevice);
   cfg.qel_forceDiscreteGPU = c.forceDiscrete;
   cfg.qel_vk_allowUnsupportedDevices = c.allowUnsupported;
   VkPhysicalDeviceProperties p[4];
   VkPhysicalDeviceDriverProperties d[4];
   for (int i = 0; i < 4; i++) {
      Fill(kMachine[i], &p[i], &d[i]);
   }
   EXPECT_EQ(VKRDevice_ChooseDevice(4, p, d), c.chosen);
   // A null warning means that the log is not examined, not that it must be empty.
   if (c.warning != nullptr) {
      EXPECT_TRUE(log->Has(c.warning)) << log->Text();
   }
   // The configuration outlives the test, so the pointer to the literal is taken out again.
   cfg.qel_vk_forceDevice = nullptr;
}

// Entry 3 has the refused device ID of the policy cases, so it is reached by name or with
// unsupported devices allowed. "22.3.6" occurs in the driver info of entries 0 and 2, and the CPU
// is passed over, giving 2. A pattern without a match warns and falls back to the ordinary choice,
// 1. Allowing unsupported devices without further wishes takes entry 0, CPU or not.
INSTANTIATE_TEST_SUITE_P(
   Keys, VkDeviceChoice,
   ::testing::Values(
      ChoiceCase{ "CpuDeviceSkipped", nullptr, false, false, 1, nullptr },
      ChoiceCase{ "IntelDevel", "intel-devel", false, false, 1, nullptr },
      ChoiceCase{ "IntelDistro", "INTEL-distro", false, false, 2, nullptr },
      ChoiceCase{ "ForcedDeviceDespiteThePolicy", "NVIDIA", false, false, 3, nullptr },
      ChoiceCase{ "ByDriverInfoButNotOnTheCpu", "22.3.6", false, false, 2, nullptr },
      ChoiceCase{ "PatternMatchingNothing", "radeon", false, false, 1,
                  "Vulkan Renderer: Warning: qel.vk.forceDevice='radeon' but that device was "
                  "not found.\n" },
      ChoiceCase{ "DiscreteRefusedByThePolicy", nullptr, true, false, 1,
                  "Vulkan Renderer: Warning: qel.forceDiscreteGPU was set, but no supported "
                  "discrete device was found.\n" },
      ChoiceCase{ "DiscreteWhenUnsupportedAllowed", nullptr, true, true, 3, nullptr },
      ChoiceCase{ "AllowUnsupportedTakesDeviceZero", nullptr, false, true, 0, nullptr }),
   [](const ::testing::TestParamInfo<ChoiceCase> &i) { return i.param.name; });

TEST(VkDeviceChoiceOnlyCpu, NoDeviceWithoutTheKeys)
{
   nvltest::ResetQELConfig();
   VkPhysicalDeviceProperties p;
   VkPhysicalDeviceDriverProperties d;
   Fill(kMachine[0], &p, &d);
   // -1 stands for no device, which makes creation fail.
   EXPECT_EQ(VKRDevice_ChooseDevice(1, &p, &d), -1);
}

struct VendorRequestCase {
   const char *name;
   uint32_t vendor;
   bool provokingVertex, nvMixed, amdMixed;
   // Defaults to on, so a case names it just to switch the key off.
   bool dynamicState = true;   /* "qel.vk.allowExtDynamicState" */
};

class VkVendorRequests : public ::testing::TestWithParam<VendorRequestCase> {};

TEST_P(VkVendorRequests, RequestsTheVendorsExtensions)
{
   const VendorRequestCase &c = GetParam();
   nvltest::ResetQELConfig().qel_vk_allowExtDynamicState = c.dynamicState;
   nvltest::LogLines *log = nvltest::LogLines::Install();
   // A zeroed device without a Vulkan handle is enough, as both functions called here work from
   // its properties.
   VKRDevice dev = {};
   dev.props.vendorID = c.vendor;
   strcpy(dev.driverProps.driverName, "some driver");
   // Has to precede the extension requests, which differ by the vendor flags set here.
   VKRDevice_SetVendorFlags(&dev);
   /* Nothing offered but the one required extension: every other request is logged. */
   VkExtensionProperties mirror = {};
   strcpy(mirror.extensionName, "VK_KHR_sampler_mirror_clamp_to_edge");
   const char *enabled[VKR_MAX_ENABLED_NAMES];
   uint32_t count = 0;
   ASSERT_TRUE(VKRDevice_EnableDeviceExtensions(&dev, &mirror, 1, enabled, &count));
   // One extension was offered, so one is enabled. The others show up as log lines, and from these
   // the test reads what was requested.
   EXPECT_EQ(count, 1u);
   EXPECT_EQ(log->Has("VK_EXT_provoking_vertex extension not supported."), c.provokingVertex);
   EXPECT_EQ(log->Has("VK_NV_framebuffer_mixed_samples extension not supported. forced sample "
                      "count will not work.\n"), c.nvMixed);
   EXPECT_EQ(log->Has("VK_AMD_mixed_attachment_samples extension not supported. forced sample "
                      "count will not work\n"), c.amdMixed);
   EXPECT_EQ(log->Has("Vulkan Renderer: VK_EXT_extended_dynamic_state extension not supported. "
                      "Optional, recommended.\n"), c.dynamicState);
   /* YCbCr image arrays are asked for only with the conversion. */
   EXPECT_FALSE(log->Has("VK_EXT_ycbcr_image_arrays"));
}

// The provoking vertex extension is requested for each vendor here except 0x8086, and the two
// mixed-sample extensions belong to one vendor each. The last case repeats 0x10005 with the key
// off to isolate its effect.
INSTANTIATE_TEST_SUITE_P(
   Vendors, VkVendorRequests,
   ::testing::Values(VendorRequestCase{ "Intel", 0x8086, false, false, false },
                     VendorRequestCase{ "Nvidia", 0x10DE, true, true, false },
                     VendorRequestCase{ "Amd", 0x1002, true, false, true },
                     VendorRequestCase{ "Mesa", 0x10005, true, false, false },
                     VendorRequestCase{ "DynamicStateKeyOff", 0x10005, true, false, false, false }),
   [](const ::testing::TestParamInfo<VendorRequestCase> &i) { return i.param.name; });

struct WorkaroundCase {
   const char *name;
   uint32_t vendor;
   uint32_t driverVersion;
   const char *driverInfo;
   int32_t miscKey;
   // Reported line feature given to the device; in the cases it decides thinLineFlag for vendors
   // other than 0x10DE.
   bool smoothLines;
   bool misc, misc2, flushAfterClear, intelExtraSync, thinLine;
   float addend;
   const char *line;   /* info line expected, or null */
};

class VkWorkarounds : public ::testing::TestWithParam<WorkaroundCase> {};

TEST_P(VkWorkarounds, FollowVendorDriverAndKey)
{
   const WorkaroundCase &c = GetParam();
   nvltest::ResetQELConfig().qel_vk_miscInstructionWorkaround = c.miscKey;
   nvltest::LogLines *log = nvltest::LogLines::Install();
   VKRDevice dev = {};
   dev.props.vendorID = c.vendor;
   dev.props.driverVersion = c.driverVersion;
   strcpy(dev.driverProps.driverInfo, c.driverInfo);
   dev.lineFeatures.smoothLines = c.smoothLines;
   // The vendor flags come first, since the workarounds are chosen by them.
   VKRDevice_SetVendorFlags(&dev);
   VKRDevice_SetWorkarounds(&dev);
   EXPECT_EQ(dev.miscInstrWorkaround, c.misc);
   EXPECT_EQ(dev.miscInstrWorkaround2, c.misc2);
   EXPECT_EQ(dev.flushAfterDepthStencilClear, c.flushAfterClear);
   EXPECT_EQ(dev.intelExtraSync, c.intelExtraSync);
   EXPECT_EQ(dev.thinLineFlag, c.thinLine);
   EXPECT_EQ(dev.smoothLineWidthAddend, c.addend);
   EXPECT_EQ(dev.amdWorkaround, c.vendor == 0x1002);
   if (c.line != nullptr) {
      // An exact comparison, so the synchronization notice must be the sole output.
      EXPECT_EQ(log->Text(), c.line);
   } else {
      EXPECT_EQ(log->Text(), "");
   }
}

INSTANTIATE_TEST_SUITE_P(
   Vendors, VkWorkarounds,
   ::testing::Values(
      WorkaroundCase{ "KeyFiveSetsBoth", 0x1002, 0, "", 5, false, true, true, false, false, true,
                      0.0f, nullptr },
      WorkaroundCase{ "KeyZeroClearsBothOnNvidia", 0x10DE, 0x70000000, "", 0, false, false, false,
                      false, false, false, 0.0f, nullptr },
      WorkaroundCase{ "AutomaticOldNvidia", 0x10DE, 0x7F92413F, "", -1, false, true, true, false,
                      false, false, 0.0f, nullptr },
      WorkaroundCase{ "AutomaticNewNvidia", 0x10DE, 0x80CE4000, "", -1, false, false, true, true,
                      false, false, 0.0f, nullptr },
      WorkaroundCase{ "NvidiaAtTheFlushBoundary", 0x10DE, 0x80CE3FFF, "", -1, false, false, true,
                      false, false, false, 0.0f, nullptr },
      WorkaroundCase{ "AutomaticElsewhereIsOff", 0x1002, 0x90000000, "", -1, false, false, false,
                      false, false, true, 0.0f, nullptr },
      WorkaroundCase{ "OldIntelMesa", 0x8086, 0, "Mesa 20.0.8", -1, false, false, false, false,
                      true, true, 0.5f,
                      "Vulkan Renderer: Using extra synchronization code for Intel Vulkan driver "
                      "version 20.0.8 (recommend update).\n" },
      WorkaroundCase{ "OldIntelMesaWithoutPatch", 0x8086, 0, "Mesa 19.3-devel", -1, true, false,
                      false, false, true, false, 0.5f,
                      "Vulkan Renderer: Using extra synchronization code for Intel Vulkan driver "
                      "version 19.3.0 (recommend update).\n" },
      WorkaroundCase{ "CurrentIntelMesa", 0x8086, 0, "Mesa 20.1.0", -1, true, false, false, false,
                      false, false, 0.5f, nullptr },
      WorkaroundCase{ "IntelOtherDriver", 0x8086, 0, "Intel driver 19.0", -1, false, false, false,
                      false, false, true, 0.5f, nullptr }),
   [](const ::testing::TestParamInfo<WorkaroundCase> &i) { return i.param.name; });

TEST(VkLineModes, FollowTheLineFeatures)
{
   nvltest::ResetQELConfig();
   // Modes are the Vulkan values: 0 default, 1 rectangular, 2 Bresenham, 3 smooth. The first entry
   // takes Bresenham or else the default; the second prefers rectangular to Bresenham; the third
   // prefers smooth to both. So rectangular with smooth gives 0, 1, 3.
   struct {
      VkBool32 rect, bresenham, smooth;
      int32_t modes[3];
   } rows[] = {
      { 0, 0, 0, { 0, 0, 0 } },
      { 0, 1, 0, { 2, 2, 2 } },
      { 1, 1, 0, { 2, 1, 1 } },
      { 1, 0, 1, { 0, 1, 3 } },
      { 0, 1, 1, { 2, 2, 3 } },
   };
   for (const auto &row : rows) {
      VKRDevice dev = {};
      dev.extensions.EXT_line_rasterization = 1;
      dev.lineFeatures.rectangularLines = row.rect;
      dev.lineFeatures.bresenhamLines = row.bresenham;
      dev.lineFeatures.smoothLines = row.smooth;
      dev.lineFeatures.stippledBresenhamLines = VK_TRUE;
      VKRDevice_SetWorkarounds(&dev);
      for (int e = 0; e < 3; e++) {
         EXPECT_EQ(dev.lineModes[0][e], row.modes[e]) << row.rect << row.bresenham << row.smooth;
         // The second row of modes is Bresenham throughout, because the stippled Bresenham feature
         // is on for each case.
         EXPECT_EQ(dev.lineModes[1][e], 2);
      }
      // The features stay set while the extension is switched off. The second call must fall back
      // to mode 0 and overwrite what the first one stored.
      dev.extensions.EXT_line_rasterization = 0;
      VKRDevice_SetWorkarounds(&dev);
      EXPECT_EQ(dev.lineModes[0][2], 0);
      EXPECT_EQ(dev.lineModes[1][0], 0);
   }
}

}  // namespace
