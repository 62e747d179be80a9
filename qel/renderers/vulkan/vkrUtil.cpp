/*
 * vkrUtil.cpp --
 *
 *    Opens the Vulkan loader, fills the VK table level by level (library,
 *    global, instance, device) and names Vulkan results, enumerants and
 *    flag words for the renderer's logs. Only the three loaders write the
 *    table; each makes its page writable for the change and read-only
 *    again on every way out. Below them, the recording helpers (barriers,
 *    copies, blits, fences, compute pipelines) and the usage-state
 *    transition, each one structure and one call through VK, run on the
 *    renderer's thread.
 */
#include "vkrUtil.h"

#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "log.h"
#include "qelHost.h"
#include "qel.h"
#include "str.h"
#include "vkrFormat.h"
#include "vkrUsage.h"
#include "vm_assert.h"

// The single table through which the helpers below reach Vulkan. Its slots fill in stages, global
// commands first, then instance, then device, and there is one set of them, so it serves one
// instance and one device at a time. Outside the loaders it is read-only: new code that stores
// into it has to lift the protection first.
VKTable VK;
// The open loader library, or null. It stays set even when the load that opened it fails, so that
// the next load or VKRUtil_UnloadLibrary can close it. It may be written while VK is protected, so
// it must not become a field of that table.
void *vkrLibrary;

namespace {

// The versioned name is the one a plain runtime install provides; the unversioned name usually
// comes with development packages.
const char kLibraryName[] = "libvulkan.so.1";

// One command to resolve: the full Vulkan name given to the resolver and the byte offset of its
// slot in VK. An offset, unlike a typed member pointer, lets one loop fill slots of many different
// function pointer types.
struct VKRProcEntry {
   const char *name;
   size_t offset;
};

// Both halves come from one token: VKR_ENTRY(CreateBuffer) asks for vkCreateBuffer and fills
// VK.CreateBuffer. A field of VKTable must therefore carry the exact Vulkan name without the
// prefix, any suffix such as KHR included. Nothing here checks that the field has the matching
// function type.
#define VKR_ENTRY(n) { "vk" #n, offsetof(VKTable, n) }

// Vulkan hands these out for a null instance, so they can be resolved before one exists. The
// instance and device loaders do not clear them, nor GetInstanceProcAddr, which belongs to no
// group, so they survive an instance restart.
const VKRProcEntry kGlobalProcs[] = {
   VKR_ENTRY(CreateInstance),
   VKR_ENTRY(EnumerateInstanceExtensionProperties),
   VKR_ENTRY(EnumerateInstanceLayerProperties),
};

// All of these are required; one missing name fails the instance load. GetDeviceProcAddr has to be
// here because VKRUtil_LoadDeviceProcs resolves every device command through it.
const VKRProcEntry kInstanceProcs[] = {
   VKR_ENTRY(CreateDevice),
   VKR_ENTRY(DestroyInstance),
   VKR_ENTRY(EnumerateDeviceExtensionProperties),
   VKR_ENTRY(EnumeratePhysicalDevices),
   VKR_ENTRY(GetDeviceProcAddr),
   VKR_ENTRY(GetPhysicalDeviceFeatures),
   VKR_ENTRY(GetPhysicalDeviceFormatProperties),
   VKR_ENTRY(GetPhysicalDeviceImageFormatProperties),
   VKR_ENTRY(GetPhysicalDeviceMemoryProperties),
   VKR_ENTRY(GetPhysicalDeviceProperties),
   VKR_ENTRY(GetPhysicalDeviceQueueFamilyProperties),
};

// Both slots are null unless flags->debugMessenger was set, so code that creates or destroys a
// messenger must test the same condition.
const VKRProcEntry kInstanceDebugMessengerProcs[] = {
   VKR_ENTRY(CreateDebugUtilsMessengerEXT),
   VKR_ENTRY(DestroyDebugUtilsMessengerEXT),
};

// Resolved whatever the flags say, so an instance that lacks any of these six names fails to load.
// The first two are asked for under their KHR names and the other four under their core names; the
// slot names in VKTable differ in the same way.
const VKRProcEntry kInstanceProps2Procs[] = {
   VKR_ENTRY(GetPhysicalDeviceFeatures2KHR),
   VKR_ENTRY(GetPhysicalDeviceProperties2KHR),
   VKR_ENTRY(GetPhysicalDeviceFormatProperties2),
   VKR_ENTRY(GetPhysicalDeviceImageFormatProperties2),
   VKR_ENTRY(GetPhysicalDeviceMemoryProperties2),
   VKR_ENTRY(GetPhysicalDeviceQueueFamilyProperties2),
};

// Destroying and querying a surface is the same on every window system, so these follow
// KHR_surface alone. Creating one is platform-specific and has its own group and flag below.
const VKRProcEntry kInstanceSurfaceProcs[] = {
   VKR_ENTRY(DestroySurfaceKHR),
   VKR_ENTRY(GetPhysicalDeviceSurfaceCapabilitiesKHR),
   VKR_ENTRY(GetPhysicalDeviceSurfaceFormatsKHR),
   VKR_ENTRY(GetPhysicalDeviceSurfacePresentModesKHR),
   VKR_ENTRY(GetPhysicalDeviceSurfaceSupportKHR),
};

// Needs a flag of its own because a loader can offer surfaces in general without offering Xlib
// ones.
const VKRProcEntry kInstanceXlibProcs[] = {
   VKR_ENTRY(CreateXlibSurfaceKHR),
};

/* The core device commands in the order of their Vulkan names. */
const VKRProcEntry kDeviceProcs[] = {
   VKR_ENTRY(AllocateCommandBuffers),
   VKR_ENTRY(AllocateDescriptorSets),
   VKR_ENTRY(AllocateMemory),
   VKR_ENTRY(BeginCommandBuffer),
   VKR_ENTRY(BindBufferMemory),
   VKR_ENTRY(BindImageMemory),
   VKR_ENTRY(CmdBeginQuery),
   VKR_ENTRY(CmdBeginRenderPass),
   VKR_ENTRY(CmdBindDescriptorSets),
   VKR_ENTRY(CmdBindIndexBuffer),
   VKR_ENTRY(CmdBindPipeline),
   VKR_ENTRY(CmdBindVertexBuffers),
   VKR_ENTRY(CmdBlitImage),
   VKR_ENTRY(CmdClearAttachments),
   VKR_ENTRY(CmdClearColorImage),
   VKR_ENTRY(CmdClearDepthStencilImage),
   VKR_ENTRY(CmdUpdateBuffer),
   VKR_ENTRY(CmdCopyBuffer),
   VKR_ENTRY(CmdCopyBufferToImage),
   VKR_ENTRY(CmdCopyImage),
   VKR_ENTRY(CmdCopyImageToBuffer),
   VKR_ENTRY(CmdCopyQueryPoolResults),
   VKR_ENTRY(CmdDispatch),
   VKR_ENTRY(CmdDispatchIndirect),
   VKR_ENTRY(CmdDraw),
   VKR_ENTRY(CmdDrawIndexed),
   VKR_ENTRY(CmdDrawIndexedIndirect),
   VKR_ENTRY(CmdDrawIndirect),
   VKR_ENTRY(CmdEndQuery),
   VKR_ENTRY(CmdEndRenderPass),
   VKR_ENTRY(CmdFillBuffer),
   VKR_ENTRY(CmdPipelineBarrier),
   VKR_ENTRY(CmdPushConstants),
   VKR_ENTRY(CmdResetQueryPool),
   VKR_ENTRY(CmdResolveImage),
   VKR_ENTRY(CmdSetBlendConstants),
   VKR_ENTRY(CmdSetDepthBias),
   VKR_ENTRY(CmdSetLineWidth),
   VKR_ENTRY(CmdSetScissor),
   VKR_ENTRY(CmdSetStencilCompareMask),
   VKR_ENTRY(CmdSetStencilReference),
   VKR_ENTRY(CmdSetStencilWriteMask),
   VKR_ENTRY(CmdSetViewport),
   VKR_ENTRY(CmdWriteTimestamp),
   VKR_ENTRY(CreateBuffer),
   VKR_ENTRY(CreateBufferView),
   VKR_ENTRY(CreateCommandPool),
   VKR_ENTRY(CreateComputePipelines),
   VKR_ENTRY(CreateDescriptorPool),
   VKR_ENTRY(CreateDescriptorSetLayout),
   VKR_ENTRY(CreateFence),
   VKR_ENTRY(CreateFramebuffer),
   VKR_ENTRY(CreateGraphicsPipelines),
   VKR_ENTRY(CreateImage),
   VKR_ENTRY(CreateImageView),
   VKR_ENTRY(CreatePipelineLayout),
   VKR_ENTRY(CreateQueryPool),
   VKR_ENTRY(CreateRenderPass),
   VKR_ENTRY(CreateSampler),
   VKR_ENTRY(CreateSemaphore),
   VKR_ENTRY(CreateShaderModule),
   VKR_ENTRY(DestroyBuffer),
   VKR_ENTRY(DestroyBufferView),
   VKR_ENTRY(DestroyCommandPool),
   VKR_ENTRY(DestroyDescriptorPool),
   VKR_ENTRY(DestroyDescriptorSetLayout),
   VKR_ENTRY(DestroyDevice),
   VKR_ENTRY(DestroyFence),
   VKR_ENTRY(DestroyFramebuffer),
   VKR_ENTRY(DestroyImage),
   VKR_ENTRY(DestroyImageView),
   VKR_ENTRY(DestroyPipeline),
   VKR_ENTRY(DestroyPipelineLayout),
   VKR_ENTRY(DestroyQueryPool),
   VKR_ENTRY(DestroyRenderPass),
   VKR_ENTRY(DestroySampler),
   VKR_ENTRY(DestroySemaphore),
   VKR_ENTRY(DestroyShaderModule),
   VKR_ENTRY(DeviceWaitIdle),
   VKR_ENTRY(EndCommandBuffer),
   VKR_ENTRY(FlushMappedMemoryRanges),
   VKR_ENTRY(FreeCommandBuffers),
   VKR_ENTRY(FreeDescriptorSets),
   VKR_ENTRY(FreeMemory),
   VKR_ENTRY(GetBufferMemoryRequirements2),
   VKR_ENTRY(GetDeviceQueue),
   VKR_ENTRY(GetFenceStatus),
   VKR_ENTRY(GetImageMemoryRequirements2),
   VKR_ENTRY(GetImageSubresourceLayout),
   VKR_ENTRY(GetQueryPoolResults),
   VKR_ENTRY(InvalidateMappedMemoryRanges),
   VKR_ENTRY(MapMemory),
   VKR_ENTRY(QueueSubmit),
   VKR_ENTRY(QueueWaitIdle),
   VKR_ENTRY(ResetCommandBuffer),
   VKR_ENTRY(ResetDescriptorPool),
   VKR_ENTRY(ResetFences),
   VKR_ENTRY(UnmapMemory),
   VKR_ENTRY(UpdateDescriptorSets),
   VKR_ENTRY(WaitForFences),
};

// These come from an instance extension but act on device objects, so they are resolved at device
// level and cleared with the other device commands.
const VKRProcEntry kDeviceDebugLabelProcs[] = {
   VKR_ENTRY(CmdBeginDebugUtilsLabelEXT),
   VKR_ENTRY(CmdEndDebugUtilsLabelEXT),
   VKR_ENTRY(CmdInsertDebugUtilsLabelEXT),
   VKR_ENTRY(SetDebugUtilsObjectNameEXT),
};

// With EXT_extended_dynamic_state off both slots are null, and cull mode and front face have to be
// fixed in the pipeline instead.
const VKRProcEntry kDeviceDynamicStateProcs[] = {
   VKR_ENTRY(CmdSetCullModeEXT),
   VKR_ENTRY(CmdSetFrontFaceEXT),
};

const VKRProcEntry kDeviceLineProcs[] = {
   VKR_ENTRY(CmdSetLineStippleEXT),
};

// One flag covers the indexed queries, the stream output commands and the draw that takes its
// vertex count from a written byte count, so they can be used together or not at all.
const VKRProcEntry kDeviceTransformFeedbackProcs[] = {
   VKR_ENTRY(CmdBeginQueryIndexedEXT),
   VKR_ENTRY(CmdBeginTransformFeedbackEXT),
   VKR_ENTRY(CmdBindTransformFeedbackBuffersEXT),
   VKR_ENTRY(CmdDrawIndirectByteCountEXT),
   VKR_ENTRY(CmdEndQueryIndexedEXT),
   VKR_ENTRY(CmdEndTransformFeedbackEXT),
};

// Fences, memory and semaphores each have their own flag, so sharing one kind through file
// descriptors can be on while the others are off. Test the flag of the kind in use before calling
// through the slot.
const VKRProcEntry kDeviceFenceFdProcs[] = {
   VKR_ENTRY(ImportFenceFdKHR),
   VKR_ENTRY(GetFenceFdKHR),
};

const VKRProcEntry kDeviceMemoryFdProcs[] = {
   VKR_ENTRY(GetMemoryFdKHR),
   VKR_ENTRY(GetMemoryFdPropertiesKHR),
};

const VKRProcEntry kDeviceSemaphoreFdProcs[] = {
   VKR_ENTRY(ImportSemaphoreFdKHR),
   VKR_ENTRY(GetSemaphoreFdKHR),
};

// Create and destroy share one flag, so a conversion object that could be made can also be
// released.
const VKRProcEntry kDeviceYcbcrProcs[] = {
   VKR_ENTRY(CreateSamplerYcbcrConversionKHR),
   VKR_ENTRY(DestroySamplerYcbcrConversionKHR),
};

// A device opened without KHR_swapchain still loads successfully with these five slots null; it
// can render but not present.
const VKRProcEntry kDeviceSwapchainProcs[] = {
   VKR_ENTRY(AcquireNextImageKHR),
   VKR_ENTRY(CreateSwapchainKHR),
   VKR_ENTRY(DestroySwapchainKHR),
   VKR_ENTRY(GetSwapchainImagesKHR),
   VKR_ENTRY(QueuePresentKHR),
};

#undef VKR_ENTRY

// Switches the whole table between writable and read-only. The loaders call it with false before
// the first store and with true on the way out, success or failure. An early return added between
// the two calls would leave the function pointers writable.
void
VKRUtilProtect(bool readOnly)
{
   QELHost_MemProtect(&VK, sizeof VK, readOnly);
}

// Turns a byte offset from an entry into the address of its slot. The arithmetic has to go through
// char *, since adding to a VKTable * would step by whole tables. Storing through the result needs
// the table to be writable.
PFN_vkVoidFunction *
VKRUtilSlot(size_t offset)
{
   return reinterpret_cast<PFN_vkVoidFunction *>(reinterpret_cast<char *>(&VK) + offset);
}

/* Resolves one group; stops at the first name the resolver does not know. */
template <size_t N, typename Resolve>
bool
VKRUtilResolve(const VKRProcEntry (&group)[N], Resolve resolve)
{
   // On a miss the slots before it in the group stay filled and those after it keep what they
   // held, which is null once the loader has cleared the level. A false result therefore means the
   // group as a whole must not be used.
   for (const VKRProcEntry &e : group) {
      PFN_vkVoidFunction fn = resolve(e.name);
      if (fn == nullptr) {
         return false;
      }
      *VKRUtilSlot(e.offset) = fn;
   }
   return true;
}

// Run before any resolving at the same level. It works from the same entry arrays as
// VKRUtilResolve, so a name added to a group is cleared without further work, but a new group
// needs its own clear call in the loader.
template <size_t N>
void
VKRUtilClear(const VKRProcEntry (&group)[N])
{
   for (const VKRProcEntry &e : group) {
      *VKRUtilSlot(e.offset) = nullptr;
   }
}

/*
 * A group whose extension is off stays null (the level was cleared): a
 * pointer left from an earlier start would lead into a device or library
 * that is gone.
 */
template <size_t N, typename Resolve>
bool
VKRUtilResolveIf(uint8_t enabled, const VKRProcEntry (&group)[N], Resolve resolve)
{
   // An extension that is off counts as success, so the loaders can chain groups with &&. An
   // extension that is on has to deliver every name: a driver that reports it but lacks one
   // command fails the load.
   return !enabled || VKRUtilResolve(group, resolve);
}

}  // namespace

// The first of the three loaders, and the one the other two depend on, since it sets
// GetInstanceProcAddr. It returns true only when the library opened and all global commands
// resolved. It can be called again after a failure or a restart; the reference handling below
// keeps vkrLibrary at one reference per call sequence.
bool
VKRUtil_LoadLibrary(const VkAllocationCallbacks *allocator)
{
   // Lazy binding puts off resolving the library's own functions until they are first used.
   // Opening a library that is already loaded returns the same handle and adds a reference, which
   // the branches below take back.
   void *handle = dlopen(kLibraryName, RTLD_LAZY | RTLD_GLOBAL);
   if (handle == nullptr) {
      Log_Warning("Vulkan Renderer: Failed to open %s library: %s\n", kLibraryName, dlerror());
      VKRUtilProtect(true);   /* the page starts writable in the program image */
      return false;
   }
   // Three cases. With no earlier handle the new one is just kept. With a different earlier handle
   // the old one is closed. With the same handle dlopen has counted it twice, so one count is
   // dropped; without that, a single dlclose in VKRUtil_UnloadLibrary would not unload the
   // library.
   if (vkrLibrary != nullptr && vkrLibrary != handle) {
      /* A library left open by a failed load goes now that another one is open. */
      dlclose(vkrLibrary);
   } else if (vkrLibrary == handle) {
      dlclose(handle);   /* one reference is enough */
   }
   // Stored before the symbol lookup, so that a library without the entry point is still owned by
   // vkrLibrary and gets closed later.
   vkrLibrary = handle;

   VKRUtilProtect(false);
   bool ok = false;
   // The one symbol taken straight from the library. Every other command is reached through it, or
   // through GetDeviceProcAddr, which it resolves.
   PFN_vkGetInstanceProcAddr gipa =
      reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(handle, "vkGetInstanceProcAddr"));
   if (gipa == nullptr) {
      Log_Warning("Vulkan Renderer: Could not find vkGetInstanceProcAddr in %s\n", kLibraryName);
   } else {
      VK.GetInstanceProcAddr = gipa;
      // The lambda calls the local gipa with a null instance, as Vulkan requires for the commands
      // that exist before any instance.
      ok = VKRUtilResolve(kGlobalProcs,
                          [gipa](const char *name) { return gipa(VK_NULL_HANDLE, name); });
      // The allocator is published only with a complete global level. A failed load leaves
      // VK.allocator as it was.
      if (ok) {
         VK.allocator = allocator;
      }
   }
   // Reached by the missing symbol, the failed resolve and the success alike, so the table is
   // read-only again in each case.
   VKRUtilProtect(true);
   return ok;
}

// Requires a successful VKRUtil_LoadLibrary, because names are resolved through
// VK.GetInstanceProcAddr, and flags that match the extensions the instance was created with.
// Clearing also drops DestroyInstance and GetDeviceProcAddr, so an earlier instance must be
// destroyed before this call, and the device level has to be loaded again after it.
bool
VKRUtil_LoadInstanceProcs(VkInstance instance, const VKRExtensionFlags *flags)
{
   auto resolve = [instance](const char *name) { return VK.GetInstanceProcAddr(instance, name); };
   VKRUtilProtect(false);
   /* Nothing of an earlier instance survives a load, whole or failed. */
   VKRUtilClear(kInstanceProcs);
   VKRUtilClear(kInstanceDebugMessengerProcs);
   VKRUtilClear(kInstanceProps2Procs);
   VKRUtilClear(kInstanceSurfaceProcs);
   VKRUtilClear(kInstanceXlibProcs);
   // The chain stops at the first group that fails, so the later groups stay null from the
   // clearing above. The result does not say which name was missing, and nothing is logged here.
   bool ok = VKRUtilResolve(kInstanceProcs, resolve) &&
             VKRUtilResolveIf(flags->debugMessenger, kInstanceDebugMessengerProcs, resolve) &&
             VKRUtilResolve(kInstanceProps2Procs, resolve) &&
             VKRUtilResolveIf(flags->KHR_surface, kInstanceSurfaceProcs, resolve) &&
             VKRUtilResolveIf(flags->KHR_xlib_surface, kInstanceXlibProcs, resolve);
   VKRUtilProtect(true);
   return ok;
}

// The last of the three loaders; it needs VKRUtil_LoadInstanceProcs to have filled
// GetDeviceProcAddr. Commands resolved for a device may lead straight into its driver and are
// valid for that device alone, which is why the whole level is cleared and filled anew for each
// one. DestroyDevice is among the cleared slots, so destroy the old device first.
bool
VKRUtil_LoadDeviceProcs(VkDevice device, const VKRExtensionFlags *flags)
{
   auto resolve = [device](const char *name) { return VK.GetDeviceProcAddr(device, name); };
   VKRUtilProtect(false);
   VKRUtilClear(kDeviceProcs);
   VKRUtilClear(kDeviceDebugLabelProcs);
   VKRUtilClear(kDeviceDynamicStateProcs);
   VKRUtilClear(kDeviceLineProcs);
   VKRUtilClear(kDeviceTransformFeedbackProcs);
   VKRUtilClear(kDeviceFenceFdProcs);
   VKRUtilClear(kDeviceMemoryFdProcs);
   VKRUtilClear(kDeviceSemaphoreFdProcs);
   VKRUtilClear(kDeviceYcbcrProcs);
   VKRUtilClear(kDeviceSwapchainProcs);
   // The core group is required and comes first; each extension group then depends on its flag.
   // With KHR_swapchain as the only flag set, for example, the core and swapchain groups are
   // resolved and the other eight groups remain null.
   bool ok =
      VKRUtilResolve(kDeviceProcs, resolve) &&
      VKRUtilResolveIf(flags->debugLabels, kDeviceDebugLabelProcs, resolve) &&
      VKRUtilResolveIf(flags->EXT_extended_dynamic_state, kDeviceDynamicStateProcs, resolve) &&
      VKRUtilResolveIf(flags->EXT_line_rasterization, kDeviceLineProcs, resolve) &&
      VKRUtilResolveIf(flags->EXT_transform_feedback, kDeviceTransformFeedbackProcs, resolve) &&
      VKRUtilResolveIf(flags->KHR_external_fence_fd, kDeviceFenceFdProcs, resolve) &&
      VKRUtilResolveIf(flags->KHR_external_memory_fd, kDeviceMemoryFdProcs, resolve) &&
      VKRUtilResolveIf(flags->KHR_external_semaphore_fd, kDeviceSemaphoreFdProcs, resolve) &&
      VKRUtilResolveIf(flags->KHR_sampler_ycbcr_conversion, kDeviceYcbcrProcs, resolve) &&
      VKRUtilResolveIf(flags->KHR_swapchain, kDeviceSwapchainProcs, resolve);
   VKRUtilProtect(true);
   return ok;
}

// Call it last, after the device and instance are destroyed, since their code may live in
// libraries the loader brought in. It leaves the contents of VK alone, so the table must be loaded
// again before its next use. A second call finds null and does nothing.
void
VKRUtil_UnloadLibrary(void)
{
   if (vkrLibrary != nullptr) {
      dlclose(vkrLibrary);
      vkrLibrary = nullptr;
   }
}

/* Names. */

namespace {

// A value is held as a signed 64-bit number so that one table type fits both the negative VkResult
// errors and unsigned 32-bit enumerants without two of them becoming equal through conversion.
struct VKRValueName {
   int64_t value;
   const char *name;
};

// Scans the table from the top, which suits the rare use in log lines. A miss gives the literal
// "unknown" instead of null, so the result can go straight into a %s. Every result is a string
// literal: it stays valid for good and must not be freed.
template <size_t N>
const char *
VKRLookupName(const VKRValueName (&table)[N], int64_t value)
{
   for (const VKRValueName &e : table) {
      if (e.value == value) {
         return e.name;
      }
   }
   return "unknown";
}

// Takes the text from the enumerator itself, so the value and the logged name cannot drift apart.
#define VKR_NAME(n) { n, #n }

// Holds success codes as well as errors: zero is success, positive values such as VK_INCOMPLETE or
// VK_SUBOPTIMAL_KHR are statuses, and negative values are failures.
const VKRValueName kResultNames[] = {
   VKR_NAME(VK_SUCCESS),
   VKR_NAME(VK_NOT_READY),
   VKR_NAME(VK_TIMEOUT),
   VKR_NAME(VK_EVENT_SET),
   VKR_NAME(VK_EVENT_RESET),
   VKR_NAME(VK_INCOMPLETE),
   VKR_NAME(VK_ERROR_OUT_OF_HOST_MEMORY),
   VKR_NAME(VK_ERROR_OUT_OF_DEVICE_MEMORY),
   VKR_NAME(VK_ERROR_INITIALIZATION_FAILED),
   VKR_NAME(VK_ERROR_DEVICE_LOST),
   VKR_NAME(VK_ERROR_MEMORY_MAP_FAILED),
   VKR_NAME(VK_ERROR_LAYER_NOT_PRESENT),
   VKR_NAME(VK_ERROR_EXTENSION_NOT_PRESENT),
   VKR_NAME(VK_ERROR_FEATURE_NOT_PRESENT),
   VKR_NAME(VK_ERROR_INCOMPATIBLE_DRIVER),
   VKR_NAME(VK_ERROR_TOO_MANY_OBJECTS),
   VKR_NAME(VK_ERROR_FORMAT_NOT_SUPPORTED),
   VKR_NAME(VK_ERROR_FRAGMENTED_POOL),
   VKR_NAME(VK_ERROR_SURFACE_LOST_KHR),
   VKR_NAME(VK_ERROR_NATIVE_WINDOW_IN_USE_KHR),
   VKR_NAME(VK_SUBOPTIMAL_KHR),
   VKR_NAME(VK_ERROR_OUT_OF_DATE_KHR),
   VKR_NAME(VK_ERROR_INCOMPATIBLE_DISPLAY_KHR),
   VKR_NAME(VK_ERROR_VALIDATION_FAILED_EXT),
   VKR_NAME(VK_ERROR_INVALID_SHADER_NV),
   VKR_NAME(VK_ERROR_OUT_OF_POOL_MEMORY_KHR),
   VKR_NAME(VK_ERROR_INVALID_EXTERNAL_HANDLE_KHR),
};
// Fails the build when a row is added or lost without the count being changed on purpose. It
// checks the number of rows, not what they contain.
static_assert(sizeof kResultNames / sizeof kResultNames[0] == 27);

// Written with literal numbers, unlike the other enumerant tables, so the value and the name in a
// row are tied by hand only. The core formats run from 0 to 184 without a gap, but extension
// formats start above one thousand million, so the table is searched and not indexed by value.
const VKRValueName kFormatNames[] = {
   { 0, "VK_FORMAT_UNDEFINED" },
   { 1, "VK_FORMAT_R4G4_UNORM_PACK8" },
   { 2, "VK_FORMAT_R4G4B4A4_UNORM_PACK16" },
   { 3, "VK_FORMAT_B4G4R4A4_UNORM_PACK16" },
   { 4, "VK_FORMAT_R5G6B5_UNORM_PACK16" },
   { 5, "VK_FORMAT_B5G6R5_UNORM_PACK16" },
   { 6, "VK_FORMAT_R5G5B5A1_UNORM_PACK16" },
   { 7, "VK_FORMAT_B5G5R5A1_UNORM_PACK16" },
   { 8, "VK_FORMAT_A1R5G5B5_UNORM_PACK16" },
   { 9, "VK_FORMAT_R8_UNORM" },
   { 10, "VK_FORMAT_R8_SNORM" },
   { 11, "VK_FORMAT_R8_USCALED" },
   { 12, "VK_FORMAT_R8_SSCALED" },
   { 13, "VK_FORMAT_R8_UINT" },
   { 14, "VK_FORMAT_R8_SINT" },
   { 15, "VK_FORMAT_R8_SRGB" },
   { 16, "VK_FORMAT_R8G8_UNORM" },
   { 17, "VK_FORMAT_R8G8_SNORM" },
   { 18, "VK_FORMAT_R8G8_USCALED" },
   { 19, "VK_FORMAT_R8G8_SSCALED" },
   { 20, "VK_FORMAT_R8G8_UINT" },
   { 21, "VK_FORMAT_R8G8_SINT" },
   { 22, "VK_FORMAT_R8G8_SRGB" },
   { 23, "VK_FORMAT_R8G8B8_UNORM" },
   { 24, "VK_FORMAT_R8G8B8_SNORM" },
   { 25, "VK_FORMAT_R8G8B8_USCALED" },
   { 26, "VK_FORMAT_R8G8B8_SSCALED" },
   { 27, "VK_FORMAT_R8G8B8_UINT" },
   { 28, "VK_FORMAT_R8G8B8_SINT" },
   { 29, "VK_FORMAT_R8G8B8_SRGB" },
   { 30, "VK_FORMAT_B8G8R8_UNORM" },
   { 31, "VK_FORMAT_B8G8R8_SNORM" },
   { 32, "VK_FORMAT_B8G8R8_USCALED" },
   { 33, "VK_FORMAT_B8G8R8_SSCALED" },
   { 34, "VK_FORMAT_B8G8R8_UINT" },
   { 35, "VK_FORMAT_B8G8R8_SINT" },
   { 36, "VK_FORMAT_B8G8R8_SRGB" },
   { 37, "VK_FORMAT_R8G8B8A8_UNORM" },
   { 38, "VK_FORMAT_R8G8B8A8_SNORM" },
   { 39, "VK_FORMAT_R8G8B8A8_USCALED" },
   { 40, "VK_FORMAT_R8G8B8A8_SSCALED" },
   { 41, "VK_FORMAT_R8G8B8A8_UINT" },
   { 42, "VK_FORMAT_R8G8B8A8_SINT" },
   { 43, "VK_FORMAT_R8G8B8A8_SRGB" },
   { 44, "VK_FORMAT_B8G8R8A8_UNORM" },
   { 45, "VK_FORMAT_B8G8R8A8_SNORM" },
   { 46, "VK_FORMAT_B8G8R8A8_USCALED" },
   { 47, "VK_FORMAT_B8G8R8A8_SSCALED" },
   { 48, "VK_FORMAT_B8G8R8A8_UINT" },
   { 49, "VK_FORMAT_B8G8R8A8_SINT" },
   { 50, "VK_FORMAT_B8G8R8A8_SRGB" },
   { 51, "VK_FORMAT_A8B8G8R8_UNORM_PACK32" },
   { 52, "VK_FORMAT_A8B8G8R8_SNORM_PACK32" },
   { 53, "VK_FORMAT_A8B8G8R8_USCALED_PACK32" },
   { 54, "VK_FORMAT_A8B8G8R8_SSCALED_PACK32" },
   { 55, "VK_FORMAT_A8B8G8R8_UINT_PACK32" },
   { 56, "VK_FORMAT_A8B8G8R8_SINT_PACK32" },
   { 57, "VK_FORMAT_A8B8G8R8_SRGB_PACK32" },
   { 58, "VK_FORMAT_A2R10G10B10_UNORM_PACK32" },
   { 59, "VK_FORMAT_A2R10G10B10_SNORM_PACK32" },
   { 60, "VK_FORMAT_A2R10G10B10_USCALED_PACK32" },
   { 61, "VK_FORMAT_A2R10G10B10_SSCALED_PACK32" },
   { 62, "VK_FORMAT_A2R10G10B10_UINT_PACK32" },
   { 63, "VK_FORMAT_A2R10G10B10_SINT_PACK32" },
   { 64, "VK_FORMAT_A2B10G10R10_UNORM_PACK32" },
   { 65, "VK_FORMAT_A2B10G10R10_SNORM_PACK32" },
   { 66, "VK_FORMAT_A2B10G10R10_USCALED_PACK32" },
   { 67, "VK_FORMAT_A2B10G10R10_SSCALED_PACK32" },
   { 68, "VK_FORMAT_A2B10G10R10_UINT_PACK32" },
   { 69, "VK_FORMAT_A2B10G10R10_SINT_PACK32" },
   { 70, "VK_FORMAT_R16_UNORM" },
   { 71, "VK_FORMAT_R16_SNORM" },
   { 72, "VK_FORMAT_R16_USCALED" },
   { 73, "VK_FORMAT_R16_SSCALED" },
   { 74, "VK_FORMAT_R16_UINT" },
   { 75, "VK_FORMAT_R16_SINT" },
   { 76, "VK_FORMAT_R16_SFLOAT" },
   { 77, "VK_FORMAT_R16G16_UNORM" },
   { 78, "VK_FORMAT_R16G16_SNORM" },
   { 79, "VK_FORMAT_R16G16_USCALED" },
   { 80, "VK_FORMAT_R16G16_SSCALED" },
   { 81, "VK_FORMAT_R16G16_UINT" },
   { 82, "VK_FORMAT_R16G16_SINT" },
   { 83, "VK_FORMAT_R16G16_SFLOAT" },
   { 84, "VK_FORMAT_R16G16B16_UNORM" },
   { 85, "VK_FORMAT_R16G16B16_SNORM" },
   { 86, "VK_FORMAT_R16G16B16_USCALED" },
   { 87, "VK_FORMAT_R16G16B16_SSCALED" },
   { 88, "VK_FORMAT_R16G16B16_UINT" },
   { 89, "VK_FORMAT_R16G16B16_SINT" },
   { 90, "VK_FORMAT_R16G16B16_SFLOAT" },
   { 91, "VK_FORMAT_R16G16B16A16_UNORM" },
   { 92, "VK_FORMAT_R16G16B16A16_SNORM" },
   { 93, "VK_FORMAT_R16G16B16A16_USCALED" },
   { 94, "VK_FORMAT_R16G16B16A16_SSCALED" },
   { 95, "VK_FORMAT_R16G16B16A16_UINT" },
   { 96, "VK_FORMAT_R16G16B16A16_SINT" },
   { 97, "VK_FORMAT_R16G16B16A16_SFLOAT" },
   { 98, "VK_FORMAT_R32_UINT" },
   { 99, "VK_FORMAT_R32_SINT" },
   { 100, "VK_FORMAT_R32_SFLOAT" },
   { 101, "VK_FORMAT_R32G32_UINT" },
   { 102, "VK_FORMAT_R32G32_SINT" },
   { 103, "VK_FORMAT_R32G32_SFLOAT" },
   { 104, "VK_FORMAT_R32G32B32_UINT" },
   { 105, "VK_FORMAT_R32G32B32_SINT" },
   { 106, "VK_FORMAT_R32G32B32_SFLOAT" },
   { 107, "VK_FORMAT_R32G32B32A32_UINT" },
   { 108, "VK_FORMAT_R32G32B32A32_SINT" },
   { 109, "VK_FORMAT_R32G32B32A32_SFLOAT" },
   { 110, "VK_FORMAT_R64_UINT" },
   { 111, "VK_FORMAT_R64_SINT" },
   { 112, "VK_FORMAT_R64_SFLOAT" },
   { 113, "VK_FORMAT_R64G64_UINT" },
   { 114, "VK_FORMAT_R64G64_SINT" },
   { 115, "VK_FORMAT_R64G64_SFLOAT" },
   { 116, "VK_FORMAT_R64G64B64_UINT" },
   { 117, "VK_FORMAT_R64G64B64_SINT" },
   { 118, "VK_FORMAT_R64G64B64_SFLOAT" },
   { 119, "VK_FORMAT_R64G64B64A64_UINT" },
   { 120, "VK_FORMAT_R64G64B64A64_SINT" },
   { 121, "VK_FORMAT_R64G64B64A64_SFLOAT" },
   { 122, "VK_FORMAT_B10G11R11_UFLOAT_PACK32" },
   { 123, "VK_FORMAT_E5B9G9R9_UFLOAT_PACK32" },
   { 124, "VK_FORMAT_D16_UNORM" },
   { 125, "VK_FORMAT_X8_D24_UNORM_PACK32" },
   { 126, "VK_FORMAT_D32_SFLOAT" },
   { 127, "VK_FORMAT_S8_UINT" },
   { 128, "VK_FORMAT_D16_UNORM_S8_UINT" },
   { 129, "VK_FORMAT_D24_UNORM_S8_UINT" },
   { 130, "VK_FORMAT_D32_SFLOAT_S8_UINT" },
   { 131, "VK_FORMAT_BC1_RGB_UNORM_BLOCK" },
   { 132, "VK_FORMAT_BC1_RGB_SRGB_BLOCK" },
   { 133, "VK_FORMAT_BC1_RGBA_UNORM_BLOCK" },
   { 134, "VK_FORMAT_BC1_RGBA_SRGB_BLOCK" },
   { 135, "VK_FORMAT_BC2_UNORM_BLOCK" },
   { 136, "VK_FORMAT_BC2_SRGB_BLOCK" },
   { 137, "VK_FORMAT_BC3_UNORM_BLOCK" },
   { 138, "VK_FORMAT_BC3_SRGB_BLOCK" },
   { 139, "VK_FORMAT_BC4_UNORM_BLOCK" },
   { 140, "VK_FORMAT_BC4_SNORM_BLOCK" },
   { 141, "VK_FORMAT_BC5_UNORM_BLOCK" },
   { 142, "VK_FORMAT_BC5_SNORM_BLOCK" },
   { 143, "VK_FORMAT_BC6H_UFLOAT_BLOCK" },
   { 144, "VK_FORMAT_BC6H_SFLOAT_BLOCK" },
   { 145, "VK_FORMAT_BC7_UNORM_BLOCK" },
   { 146, "VK_FORMAT_BC7_SRGB_BLOCK" },
   { 147, "VK_FORMAT_ETC2_R8G8B8_UNORM_BLOCK" },
   { 148, "VK_FORMAT_ETC2_R8G8B8_SRGB_BLOCK" },
   { 149, "VK_FORMAT_ETC2_R8G8B8A1_UNORM_BLOCK" },
   { 150, "VK_FORMAT_ETC2_R8G8B8A1_SRGB_BLOCK" },
   { 151, "VK_FORMAT_ETC2_R8G8B8A8_UNORM_BLOCK" },
   { 152, "VK_FORMAT_ETC2_R8G8B8A8_SRGB_BLOCK" },
   { 153, "VK_FORMAT_EAC_R11_UNORM_BLOCK" },
   { 154, "VK_FORMAT_EAC_R11_SNORM_BLOCK" },
   { 155, "VK_FORMAT_EAC_R11G11_UNORM_BLOCK" },
   { 156, "VK_FORMAT_EAC_R11G11_SNORM_BLOCK" },
   { 157, "VK_FORMAT_ASTC_4x4_UNORM_BLOCK" },
   { 158, "VK_FORMAT_ASTC_4x4_SRGB_BLOCK" },
   { 159, "VK_FORMAT_ASTC_5x4_UNORM_BLOCK" },
   { 160, "VK_FORMAT_ASTC_5x4_SRGB_BLOCK" },
   { 161, "VK_FORMAT_ASTC_5x5_UNORM_BLOCK" },
   { 162, "VK_FORMAT_ASTC_5x5_SRGB_BLOCK" },
   { 163, "VK_FORMAT_ASTC_6x5_UNORM_BLOCK" },
   { 164, "VK_FORMAT_ASTC_6x5_SRGB_BLOCK" },
   { 165, "VK_FORMAT_ASTC_6x6_UNORM_BLOCK" },
   { 166, "VK_FORMAT_ASTC_6x6_SRGB_BLOCK" },
   { 167, "VK_FORMAT_ASTC_8x5_UNORM_BLOCK" },
   { 168, "VK_FORMAT_ASTC_8x5_SRGB_BLOCK" },
   { 169, "VK_FORMAT_ASTC_8x6_UNORM_BLOCK" },
   { 170, "VK_FORMAT_ASTC_8x6_SRGB_BLOCK" },
   { 171, "VK_FORMAT_ASTC_8x8_UNORM_BLOCK" },
   { 172, "VK_FORMAT_ASTC_8x8_SRGB_BLOCK" },
   { 173, "VK_FORMAT_ASTC_10x5_UNORM_BLOCK" },
   { 174, "VK_FORMAT_ASTC_10x5_SRGB_BLOCK" },
   { 175, "VK_FORMAT_ASTC_10x6_UNORM_BLOCK" },
   { 176, "VK_FORMAT_ASTC_10x6_SRGB_BLOCK" },
   { 177, "VK_FORMAT_ASTC_10x8_UNORM_BLOCK" },
   { 178, "VK_FORMAT_ASTC_10x8_SRGB_BLOCK" },
   { 179, "VK_FORMAT_ASTC_10x10_UNORM_BLOCK" },
   { 180, "VK_FORMAT_ASTC_10x10_SRGB_BLOCK" },
   { 181, "VK_FORMAT_ASTC_12x10_UNORM_BLOCK" },
   { 182, "VK_FORMAT_ASTC_12x10_SRGB_BLOCK" },
   { 183, "VK_FORMAT_ASTC_12x12_UNORM_BLOCK" },
   { 184, "VK_FORMAT_ASTC_12x12_SRGB_BLOCK" },
   { 1000054000, "VK_FORMAT_PVRTC1_2BPP_UNORM_BLOCK_IMG" },
   { 1000054001, "VK_FORMAT_PVRTC1_4BPP_UNORM_BLOCK_IMG" },
   { 1000054002, "VK_FORMAT_PVRTC2_2BPP_UNORM_BLOCK_IMG" },
   { 1000054003, "VK_FORMAT_PVRTC2_4BPP_UNORM_BLOCK_IMG" },
   { 1000054004, "VK_FORMAT_PVRTC1_2BPP_SRGB_BLOCK_IMG" },
   { 1000054005, "VK_FORMAT_PVRTC1_4BPP_SRGB_BLOCK_IMG" },
   { 1000054006, "VK_FORMAT_PVRTC2_2BPP_SRGB_BLOCK_IMG" },
   { 1000054007, "VK_FORMAT_PVRTC2_4BPP_SRGB_BLOCK_IMG" },
   { 1000156000, "VK_FORMAT_G8B8G8R8_422_UNORM" },
   { 1000156001, "VK_FORMAT_B8G8R8G8_422_UNORM" },
   { 1000156002, "VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM" },
   { 1000156003, "VK_FORMAT_G8_B8R8_2PLANE_420_UNORM" },
   { 1000156004, "VK_FORMAT_G8_B8_R8_3PLANE_422_UNORM" },
   { 1000156005, "VK_FORMAT_G8_B8R8_2PLANE_422_UNORM" },
   { 1000156006, "VK_FORMAT_G8_B8_R8_3PLANE_444_UNORM" },
   { 1000156007, "VK_FORMAT_R10X6_UNORM_PACK16" },
   { 1000156008, "VK_FORMAT_R10X6G10X6_UNORM_2PACK16" },
   { 1000156009, "VK_FORMAT_R10X6G10X6B10X6A10X6_UNORM_4PACK16" },
   { 1000156010, "VK_FORMAT_G10X6B10X6G10X6R10X6_422_UNORM_4PACK16" },
   { 1000156011, "VK_FORMAT_B10X6G10X6R10X6G10X6_422_UNORM_4PACK16" },
   { 1000156012, "VK_FORMAT_G10X6_B10X6_R10X6_3PLANE_420_UNORM_3PACK16" },
   { 1000156013, "VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16" },
   { 1000156014, "VK_FORMAT_G10X6_B10X6_R10X6_3PLANE_422_UNORM_3PACK16" },
   { 1000156015, "VK_FORMAT_G10X6_B10X6R10X6_2PLANE_422_UNORM_3PACK16" },
   { 1000156016, "VK_FORMAT_G10X6_B10X6_R10X6_3PLANE_444_UNORM_3PACK16" },
   { 1000156017, "VK_FORMAT_R12X4_UNORM_PACK16" },
   { 1000156018, "VK_FORMAT_R12X4G12X4_UNORM_2PACK16" },
   { 1000156019, "VK_FORMAT_R12X4G12X4B12X4A12X4_UNORM_4PACK16" },
   { 1000156020, "VK_FORMAT_G12X4B12X4G12X4R12X4_422_UNORM_4PACK16" },
   { 1000156021, "VK_FORMAT_B12X4G12X4R12X4G12X4_422_UNORM_4PACK16" },
   { 1000156022, "VK_FORMAT_G12X4_B12X4_R12X4_3PLANE_420_UNORM_3PACK16" },
   { 1000156023, "VK_FORMAT_G12X4_B12X4R12X4_2PLANE_420_UNORM_3PACK16" },
   { 1000156024, "VK_FORMAT_G12X4_B12X4_R12X4_3PLANE_422_UNORM_3PACK16" },
   { 1000156025, "VK_FORMAT_G12X4_B12X4R12X4_2PLANE_422_UNORM_3PACK16" },
   { 1000156026, "VK_FORMAT_G12X4_B12X4_R12X4_3PLANE_444_UNORM_3PACK16" },
   { 1000156027, "VK_FORMAT_G16B16G16R16_422_UNORM" },
   { 1000156028, "VK_FORMAT_B16G16R16G16_422_UNORM" },
   { 1000156029, "VK_FORMAT_G16_B16_R16_3PLANE_420_UNORM" },
   { 1000156030, "VK_FORMAT_G16_B16R16_2PLANE_420_UNORM" },
   { 1000156031, "VK_FORMAT_G16_B16_R16_3PLANE_422_UNORM" },
   { 1000156032, "VK_FORMAT_G16_B16R16_2PLANE_422_UNORM" },
   { 1000156033, "VK_FORMAT_G16_B16_R16_3PLANE_444_UNORM" },
   { 1000340000, "VK_FORMAT_A4R4G4B4_UNORM_PACK16_EXT" },
};
// The count is made of 185 core formats, 8 PVRTC formats, 34 multi-planar and packed formats, and
// one 4-bit ARGB format.
static_assert(sizeof kFormatNames / sizeof kFormatNames[0] == 228);

const VKRValueName kImageTypeNames[] = {
   VKR_NAME(VK_IMAGE_TYPE_1D),
   VKR_NAME(VK_IMAGE_TYPE_2D),
   VKR_NAME(VK_IMAGE_TYPE_3D),
};

const VKRValueName kImageTilingNames[] = {
   VKR_NAME(VK_IMAGE_TILING_OPTIMAL),
   VKR_NAME(VK_IMAGE_TILING_LINEAR),
};

const VKRValueName kFloatControlsNames[] = {
   VKR_NAME(VK_SHADER_FLOAT_CONTROLS_INDEPENDENCE_32_BIT_ONLY_KHR),
   VKR_NAME(VK_SHADER_FLOAT_CONTROLS_INDEPENDENCE_ALL_KHR),
   VKR_NAME(VK_SHADER_FLOAT_CONTROLS_INDEPENDENCE_NONE_KHR),
};

// The keys are plain stage numbers from 0 to 5, not VkShaderStageFlagBits. Passing a Vulkan bit
// gives a wrong name: VK_SHADER_STAGE_VERTEX_BIT is 1 and would print as "Fragment". Stages 3 and
// 4 are what Vulkan calls tessellation control and evaluation.
const VKRValueName kShaderStageNames[] = {
   { 0, "Vertex" }, { 1, "Fragment" }, { 2, "Geometry" },
   { 3, "Hull" },   { 4, "Domain" },   { 5, "Compute" },
};

#undef VKR_NAME
// Same stringizing as for the enumerants, but the rows are masks, and VKR_FlagsToString matches
// them by bit and not by equality.
#define VKR_FLAG(n) { n, #n }

// In this and the following flag tables the row order is the order in which names appear in the
// output. A bit without a row is not lost; it is reported in the trailing unknown part.
const VKRFlagName kMemoryPropertyNames[] = {
   VKR_FLAG(VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT),
   VKR_FLAG(VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT),
   VKR_FLAG(VK_MEMORY_PROPERTY_HOST_COHERENT_BIT),
   VKR_FLAG(VK_MEMORY_PROPERTY_HOST_CACHED_BIT),
   VKR_FLAG(VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT),
};

const VKRFlagName kMemoryHeapNames[] = {
   VKR_FLAG(VK_MEMORY_HEAP_DEVICE_LOCAL_BIT),
   VKR_FLAG(VK_MEMORY_HEAP_MULTI_INSTANCE_BIT),
};

const VKRFlagName kImageUsageNames[] = {
   VKR_FLAG(VK_IMAGE_USAGE_TRANSFER_SRC_BIT),
   VKR_FLAG(VK_IMAGE_USAGE_TRANSFER_DST_BIT),
   VKR_FLAG(VK_IMAGE_USAGE_SAMPLED_BIT),
   VKR_FLAG(VK_IMAGE_USAGE_STORAGE_BIT),
   VKR_FLAG(VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT),
   VKR_FLAG(VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT),
   VKR_FLAG(VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT),
   VKR_FLAG(VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT),
};

const VKRFlagName kImageCreateNames[] = {
   VKR_FLAG(VK_IMAGE_CREATE_SPARSE_BINDING_BIT),
   VKR_FLAG(VK_IMAGE_CREATE_SPARSE_RESIDENCY_BIT),
   VKR_FLAG(VK_IMAGE_CREATE_SPARSE_ALIASED_BIT),
   VKR_FLAG(VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT),
   VKR_FLAG(VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT),
   VKR_FLAG(VK_IMAGE_CREATE_2D_ARRAY_COMPATIBLE_BIT),
   VKR_FLAG(VK_IMAGE_CREATE_SPLIT_INSTANCE_BIND_REGIONS_BIT),
   VKR_FLAG(VK_IMAGE_CREATE_BLOCK_TEXEL_VIEW_COMPATIBLE_BIT),
   VKR_FLAG(VK_IMAGE_CREATE_EXTENDED_USAGE_BIT),
   VKR_FLAG(VK_IMAGE_CREATE_DISJOINT_BIT),
   VKR_FLAG(VK_IMAGE_CREATE_ALIAS_BIT),
   VKR_FLAG(VK_IMAGE_CREATE_PROTECTED_BIT),
   VKR_FLAG(VK_IMAGE_CREATE_SAMPLE_LOCATIONS_COMPATIBLE_DEPTH_BIT_EXT),
};

#undef VKR_FLAG

// The names here are shortened by hand, without the VK_FORMAT_FEATURE_ prefix and the _BIT ending,
// since a format often has many of these bits and the full names would make very long lines.
const VKRFlagName kFormatFeatureNames[] = {
   { VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT, "SAMPLED_IMAGE" },
   { VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT, "STORAGE_IMAGE" },
   { VK_FORMAT_FEATURE_STORAGE_IMAGE_ATOMIC_BIT, "STORAGE_IMAGE_ATOMIC" },
   { VK_FORMAT_FEATURE_UNIFORM_TEXEL_BUFFER_BIT, "UNIFORM_TEXEL_BUFFER" },
   { VK_FORMAT_FEATURE_STORAGE_TEXEL_BUFFER_BIT, "STORAGE_TEXEL_BUFFER" },
   { VK_FORMAT_FEATURE_STORAGE_TEXEL_BUFFER_ATOMIC_BIT, "STORAGE_TEXEL_BUFFER_ATOMIC" },
   { VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT, "VERTEX_BUFFER" },
   { VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT, "COLOR_ATTACHMENT" },
   { VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT, "COLOR_ATTACHMENT_BLEND" },
   { VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT, "DEPTH_STENCIL_ATTACHMENT" },
   { VK_FORMAT_FEATURE_BLIT_SRC_BIT, "BLIT_SRC" },
   { VK_FORMAT_FEATURE_BLIT_DST_BIT, "BLIT_DST" },
   { VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT, "SAMPLED_IMAGE_FILTER_LINEAR" },
   { VK_FORMAT_FEATURE_TRANSFER_SRC_BIT, "TRANSFER_SRC" },
   { VK_FORMAT_FEATURE_TRANSFER_DST_BIT, "TRANSFER_DST" },
   { VK_FORMAT_FEATURE_MIDPOINT_CHROMA_SAMPLES_BIT, "MIDPOINT_CHROMA_SAMPLES" },
   { VK_FORMAT_FEATURE_SAMPLED_IMAGE_YCBCR_CONVERSION_LINEAR_FILTER_BIT,
     "SAMPLED_IMAGE_YCBCR_CONVERSION_LINEAR_FILTER" },
   { VK_FORMAT_FEATURE_SAMPLED_IMAGE_YCBCR_CONVERSION_SEPARATE_RECONSTRUCTION_FILTER_BIT,
     "SAMPLED_IMAGE_YCBCR_CONVERSION_SEPARATE_RECONSTRUCTION_FILTER" },
   { VK_FORMAT_FEATURE_SAMPLED_IMAGE_YCBCR_CONVERSION_CHROMA_RECONSTRUCTION_EXPLICIT_BIT,
     "SAMPLED_IMAGE_YCBCR_CONVERSION_CHROMA_RECONSTRUCTION_EXPLICIT" },
   { VK_FORMAT_FEATURE_SAMPLED_IMAGE_YCBCR_CONVERSION_CHROMA_RECONSTRUCTION_EXPLICIT_FORCEABLE_BIT,
     "SAMPLED_IMAGE_YCBCR_CONVERSION_CHROMA_RECONSTRUCTION_EXPLICIT_FORCEABLE" },
   { VK_FORMAT_FEATURE_DISJOINT_BIT, "DISJOINT" },
   { VK_FORMAT_FEATURE_COSITED_CHROMA_SAMPLES_BIT, "COSITED_CHROMA_SAMPLES" },
   { VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_CUBIC_BIT_IMG, "SAMPLED_IMAGE_FILTER_CUBIC_IMG" },
   { VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_MINMAX_BIT_EXT, "SAMPLED_IMAGE_FILTER_MINMAX_EXT" },
};
// Counts rows, not source lines; four of the rows take two lines each.
static_assert(sizeof kFormatFeatureNames / sizeof kFormatFeatureNames[0] == 24);

// Prints plain numbers, which VKR_SampleCountFlagsName joins with commas: a mask of 0x5 reads "1,
// 4".
const VKRFlagName kSampleCountNames[] = {
   { VK_SAMPLE_COUNT_1_BIT, "1" },   { VK_SAMPLE_COUNT_2_BIT, "2" },
   { VK_SAMPLE_COUNT_4_BIT, "4" },   { VK_SAMPLE_COUNT_8_BIT, "8" },
   { VK_SAMPLE_COUNT_16_BIT, "16" }, { VK_SAMPLE_COUNT_32_BIT, "32" },
   { VK_SAMPLE_COUNT_64_BIT, "64" },
};

// Four buffers used in turn let up to four flag strings appear in one log call. The fifth call
// overwrites the first string, so a result that must live longer has to be copied.
enum { kFlagBufferCount = 4, kFlagBufferSize = 1000 };
char flagBuffers[kFlagBufferCount][kFlagBufferSize];
// Index of the buffer the next call takes, running 0, 1, 2, 3 and back to 0. It is shared by all
// the flag-name functions and has no lock, so they must not run on two threads at once.
unsigned nextFlagBuffer;

// Takes the row count from the array type, so callers cannot pass a count that disagrees with the
// table.
template <size_t N>
const char *
VKRFlags(const VKRFlagName (&table)[N], uint32_t flags, const char *separator)
{
   return VKR_FlagsToString(table, N, flags, separator);
}

}  // namespace

// Unlike the flag names further down, these lookups use no shared buffer, so any number of results
// can be held at the same time.
const char *VKR_ResultName(VkResult r) { return VKRLookupName(kResultNames, r); }
const char *VKR_FormatName(VkFormat f) { return VKRLookupName(kFormatNames, f); }
const char *VKR_ImageTypeName(VkImageType t) { return VKRLookupName(kImageTypeNames, t); }
const char *VKR_ImageTilingName(VkImageTiling t) { return VKRLookupName(kImageTilingNames, t); }

const char *
VKR_FloatControlsIndependenceName(VkShaderFloatControlsIndependence v)
{
   return VKRLookupName(kFloatControlsNames, v);
}

const char *VKR_ShaderStageName(uint32_t stage) { return VKRLookupName(kShaderStageNames, stage); }

// Joins the names of the set bits in table order and adds what is left in hex. With the sample
// count table and ", ", the flags 0x85 give "1, 4, (unknown flags 0x80)". The result points into
// the rotating buffers, so it must not be freed or kept.
const char *
VKR_FlagsToString(const VKRFlagName *table, size_t count, uint32_t flags, const char *separator)
{
   char *buf = flagBuffers[nextFlagBuffer];
   // Advanced before any return, so a call that yields "0" or a cut string uses up its buffer too.
   nextFlagBuffer = (nextFlagBuffer + 1) % kFlagBufferCount;
   // The text for an empty mask, written first so that the zero case can return at once. Any other
   // mask clears it again below.
   Str_Strcpy(buf, "0", kFlagBufferSize);
   if (flags == 0) {
      return buf;
   }
   // Null selects the usual bar; an empty string is accepted as it is and joins the names with
   // nothing between them.
   const char *sep = separator != nullptr ? separator : " | ";
   size_t len = 0;
   buf[0] = '\0';
   // Tracks the bits not yet named. Testing against this and not against flags keeps a row from
   // printing when an earlier row has already accounted for all its bits.
   uint32_t remaining = flags;
   for (size_t i = 0; i < count; i++) {
      if ((table[i].mask & remaining) == 0) {
         continue;
      }
      // snprintf returns the length the text would have had, not what was stored, so len can go
      // past the buffer. The check below must stay ahead of the next use of kFlagBufferSize - len,
      // which would otherwise wrap to a huge size. The separator is left out while len is 0.
      len += snprintf(buf + len, kFlagBufferSize - len, "%s%s", len == 0 ? "" : sep,
                      table[i].name);
      remaining &= ~table[i].mask;
      if (len >= kFlagBufferSize) {
         return buf;   /* cut: no table comes near the size */
      }
   }
   // Makes bits from newer headers or drivers visible. When no row matched at all, len is still 0
   // and the text is only the unknown part.
   if (remaining != 0) {
      snprintf(buf + len, kFlagBufferSize - len, "%s(unknown flags 0x%x)", len == 0 ? "" : sep,
               remaining);
   }
   return buf;
}

const char *VKR_MemoryPropertyFlagsName(VkMemoryPropertyFlags f) { return VKRFlags(kMemoryPropertyNames, f, nullptr); }
const char *VKR_MemoryHeapFlagsName(VkMemoryHeapFlags f) { return VKRFlags(kMemoryHeapNames, f, nullptr); }
const char *VKR_ImageUsageFlagsName(VkImageUsageFlags f) { return VKRFlags(kImageUsageNames, f, nullptr); }
const char *VKR_ImageCreateFlagsName(VkImageCreateFlags f) { return VKRFlags(kImageCreateNames, f, nullptr); }
// Uses a comma because the set bits form a list of supported counts, not a combination of
// properties.
const char *VKR_SampleCountFlagsName(VkSampleCountFlags f) { return VKRFlags(kSampleCountNames, f, ", "); }

// The one wrapper that lets the caller choose the separator; null gives the same bar as the
// others.
const char *
VKR_FormatFeatureFlagsName(VkFormatFeatureFlags f, const char *separator)
{
   return VKRFlags(kFormatFeatureNames, f, separator);
}

void
VKR_CmdLabel(uint32_t, VkCommandBuffer, uint32_t, const char *, ...)
{
}

void
VKR_SetObjectName(VkDevice, VkObjectType, uint64_t, const char *, ...)
{
}

/* Recording helpers. */

namespace {

// The access bits that VKRUtil_MemoryBarrier keeps on the source side. A source of 0x60, for
// instance, is reduced to 0x40, and a source of 0x20 to nothing.
const VkAccessFlags kWriteAccessBits = 0xA011540;

// Read on every call. Changing the setting while images exist would make the layouts named here
// disagree with the ones those images are really in.
bool
VKRUtilForceGeneral()
{
   return qelGlobals.config.qel_vk_forceGeneralLayout;
}

// Callers pass the layout they would use normally, and this replaces it when everything is kept in
// GENERAL. VKRUtil_ImageBarrier makes the same replacement, so the copies and blits name the
// layout the barrier really left the image in. A new command that takes a layout has to go through
// here as well.
VkImageLayout
VKRUtilLayout(VkImageLayout layout)
{
   return VKRUtilForceGeneral() ? VK_IMAGE_LAYOUT_GENERAL : layout;
}

// Scales a luma offset or size down to the half-resolution chroma planes. It rounds down, so 7
// becomes 3; even offsets and sizes keep the planes aligned with each other.
uint32_t
VKRUtilHalf(uint32_t v)
{
   return v / 2;
}

}  // namespace

/*
 * The regions of a buffer-image copy: one; one per plane when a
 * multi-planar image is copied by its plane aspects (each plane starting
 * 4-aligned after the one before, the chroma planes subsampled); depth
 * then stencil, the stencil bytes after the 4-byte depth texels.
 */
uint32_t
VKR_BufferImageRegions(VkFormat format, VkImageAspectFlags aspectMask, uint32_t mipLevel,
                       uint32_t baseLayer, uint32_t x, uint32_t y, uint32_t z, uint32_t width,
                       uint32_t height, uint32_t depth, uint32_t bufferOffset, uint32_t rowLength,
                       uint32_t imageHeight, VkBufferImageCopy out[3])
{
   // Written as if for a single region; the branches below copy it and change only what differs
   // for each plane or aspect. A row length or image height of 0 tells Vulkan that the buffer is
   // tightly packed.
   VkBufferImageCopy r = {};
   r.bufferOffset = bufferOffset;
   r.bufferRowLength = rowLength;
   r.bufferImageHeight = imageHeight;
   r.imageSubresource = { aspectMask, mipLevel, baseLayer, 1 };
   r.imageOffset = { (int32_t)x, (int32_t)y, (int32_t)z };
   r.imageExtent = { width, height, depth };
   out[0] = r;
   // Vulkan allows one aspect per buffer-image region, so a combined depth and stencil copy has to
   // be split. Depth alone or stencil alone skips this branch and stays a single region.
   if (aspectMask == (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)) {
      out[0].imageSubresource.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
      out[1] = r;
      out[1].imageSubresource.aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
      // For a 16 by 16 copy at offset 0 the depth texels take 16 * 16 * 4 = 1024 bytes and stencil
      // starts at 1024. The casts come before the multiplication so that it is done in 64 bits.
      out[1].bufferOffset = (uint64_t)bufferOffset + (uint64_t)width * height * 4;
      return 2;
   }
   // Both plane bits are needed to split. A mask naming a single plane means the caller wants just
   // that plane, with offset and extent already in its own units, and it goes out unchanged.
   if ((aspectMask & (VK_IMAGE_ASPECT_PLANE_0_BIT | VK_IMAGE_ASPECT_PLANE_1_BIT)) !=
       (VK_IMAGE_ASPECT_PLANE_0_BIT | VK_IMAGE_ASPECT_PLANE_1_BIT)) {
      return 1;
   }
   bool is420 = VKRFormat_IsMultiPlanar420(format);
   // The number of luma texels, using the padded row length when there is one. The plane offsets
   // below are computed from it, in 64 bits from the start.
   uint64_t plane = rowLength != 0 ? (uint64_t)height * rowLength : (uint64_t)width * height;
   out[0].imageSubresource.aspectMask = VK_IMAGE_ASPECT_PLANE_0_BIT;
   // A reference, so the edits land directly in out[1]; the third region later starts as a copy of
   // the finished second one.
   VkBufferImageCopy &c = out[1];
   c = r;
   c.imageSubresource.aspectMask = VK_IMAGE_ASPECT_PLANE_1_BIT;
   // Adding 3 and clearing the low two bits rounds up to a multiple of 4. A plane of 50 texels
   // from offset 0 ends at 50, so the chroma data starts at 52.
   c.bufferOffset = (bufferOffset + plane + 3) & ~(uint64_t)3;
   c.imageOffset.x = (int32_t)(x / 2);
   c.imageExtent.width = width / 2;
   c.bufferRowLength = rowLength / 2;
   // Chroma is halved across in each of these formats but halved down only in 4:2:0; in 4:2:2 it
   // keeps the full height, so y, height and image height stay as copied.
   if (is420) {
      c.imageOffset.y = (int32_t)(y / 2);
      c.imageExtent.height = height / 2;
      c.bufferImageHeight = imageHeight / 2;
   }
   // Two-plane formats keep both chroma channels in the second plane and are finished here.
   if ((aspectMask & VK_IMAGE_ASPECT_PLANE_2_BIT) == 0) {
      return 2;
   }
   out[2] = c;
   out[2].imageSubresource.aspectMask = VK_IMAGE_ASPECT_PLANE_2_BIT;
   // For a three-plane 4:2:0 image of 64 by 32 at offset 0, luma has 2048 texels, so the second
   // plane starts at 2048 and, with 2048 / 4 = 512 for it, the third at 2560.
   out[2].bufferOffset = (c.bufferOffset + plane / 4 + 3) & ~(uint64_t)3;
   return 3;
}

// The accesses a layout stands for, used for both sides of an image barrier. A layout added here
// also needs a case in VKRUtil_LayoutStages, because the barrier asks both, and Vulkan requires
// every access to be supported by one of the stages given with it.
VkAccessFlags
VKRUtil_LayoutAccess(VkImageLayout layout)
{
   switch (layout) {
   // Nothing has been written that the barrier would have to make visible, since the old contents
   // may be discarded.
   case VK_IMAGE_LAYOUT_UNDEFINED: return 0;
   // GENERAL does not tell how the image is used, so the mask is wide: it contains the bits of
   // every other mask returned here.
   case VK_IMAGE_LAYOUT_GENERAL: return 0x1FE0;
   case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL: return 0x180;
   case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL: return 0x600;
   case VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL: return 0x220;
   case VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL:
   case VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL: return 0x620;
   case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL: return 0x20;
   case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL: return 0x800;
   case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL: return 0x1000;
   case VK_IMAGE_LAYOUT_PRESENT_SRC_KHR: return 0;
   default: NOT_IMPLEMENTED();
   }
}

// Companion of VKRUtil_LayoutAccess: the stages that may touch an image in a given layout. Waiting
// on too few would let the GPU run ahead of the work it depends on; waiting on too many costs only
// speed.
VkPipelineStageFlags
VKRUtil_LayoutStages(VkImageLayout layout)
{
   switch (layout) {
   case VK_IMAGE_LAYOUT_UNDEFINED: return 0x1;
   // Wide for the same reason as the access mask. It includes the stages of all the other layouts
   // here except the start-of-pipe one used for UNDEFINED.
   case VK_IMAGE_LAYOUT_GENERAL: return 0x1FF8;
   case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL: return 0x400;
   case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL: return 0x300;
   case VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL:
   case VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL:
   case VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL: return 0xBF8;
   case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL: return 0x8F8;
   case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
   case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL: return 0x1000;
   default: NOT_IMPLEMENTED();
   }
}

// Derives stages for memory and buffer barriers, where no layout is there to tell them. Each row
// with at least one bit in access adds its stages, so 0x4 | 0x20 gives 0x4 | 0x8F8 = 0x8FC. Bits
// that appear in no row add nothing, so a new kind of buffer access needs a row as well as an
// entry in the usage table.
VkPipelineStageFlags
VKR_AccessToStages(VkAccessFlags access)
{
   static const struct {
      VkAccessFlags bits;
      VkPipelineStageFlags stages;
   } kRows[] = {
      { 0x1 | 0x4000000, 0x2 },     { 0x2 | 0x4, 0x4 },           { 0x8 | 0x20 | 0x40, 0x8F8 },
      { 0x800 | 0x1000, 0x1000 },   { 0x2000 | 0x4000, 0x4000 },  { 0x8000 | 0x10000, 0x8000 },
      { 0x2000000 | 0x8000000, 0x1000000 }, { 0x100000, 0x40000 },
   };
   VkPipelineStageFlags stages = 0;
   for (const auto &row : kRows) {
      if (access & row.bits) {
         stages |= row.stages;
      }
   }
   return stages;
}

// Moves all mips and layers of one aspect between two layouts and orders the work around the
// change. From TRANSFER_DST to SHADER_READ_ONLY, for example, access goes from 0x1000 to 0x20 and
// stages from 0x1000 to 0x8F8. The caller must give the true old layout; nothing here tracks it.
void
VKRUtil_ImageBarrier(VkCommandBuffer cmd, VkImage image, VkImageAspectFlags aspectMask,
                     VkImageLayout oldLayout, VkImageLayout newLayout)
{
   VkImageMemoryBarrier b = {};
   b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
   // Access and stages are taken from the layouts the caller asked for, before any replacement by
   // GENERAL, so the forced mode keeps the narrow dependencies and changes the layouts alone.
   b.srcAccessMask = VKRUtil_LayoutAccess(oldLayout);
   b.dstAccessMask = VKRUtil_LayoutAccess(newLayout);
   VkPipelineStageFlags srcStages = VKRUtil_LayoutStages(oldLayout);
   VkPipelineStageFlags dstStages = VKRUtil_LayoutStages(newLayout);
   b.oldLayout = oldLayout;
   b.newLayout = newLayout;
   if (VKRUtilForceGeneral()) {
      b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
      // An image that was never used is not in GENERAL yet, so UNDEFINED is kept as the old layout
      // even in forced mode. Claiming GENERAL would describe a layout the image does not have.
      if (oldLayout != VK_IMAGE_LAYOUT_UNDEFINED) {
         b.oldLayout = VK_IMAGE_LAYOUT_GENERAL;
      }
   }
   // Both sides ignored means no transfer of ownership between queue families.
   b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
   b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
   b.image = image;
   b.subresourceRange = { aspectMask, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS };
   VK.CmdPipelineBarrier(cmd, srcStages, dstStages, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// Orders accesses to all memory, not to one resource. The source stages come from the full
// srcAccess, while the access mask keeps only writes: after a pure read of 0x20 the barrier still
// waits for stages 0x8F8 but has nothing to make available.
void
VKRUtil_MemoryBarrier(VkCommandBuffer cmd, VkAccessFlags srcAccess, VkAccessFlags dstAccess)
{
   VkMemoryBarrier b = {};
   b.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
   b.srcAccessMask = srcAccess & kWriteAccessBits;
   b.dstAccessMask = dstAccess;
   // Vulkan wants a stage even when there is nothing to wait for; the top of the pipe waits for
   // nothing.
   VkPipelineStageFlags srcStages =
      srcAccess == 0 ? (VkPipelineStageFlags)VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT : VKR_AccessToStages(srcAccess);
   VK.CmdPipelineBarrier(cmd, srcStages, VKR_AccessToStages(dstAccess), 0, 1, &b, 0, nullptr, 0,
                         nullptr);
}

// Covers the whole buffer, whatever range was touched, and passes both access masks through
// unchanged. Taken from a fresh buffer to vertex input, srcAccess is 0 and dstAccess 0x4, so the
// source is the bottom-of-pipe stage and the destination stage 0x4.
void
VKRUtil_BufferBarrier(VkCommandBuffer cmd, VkBuffer buffer, VkAccessFlags srcAccess,
                      VkAccessFlags dstAccess)
{
   VkBufferMemoryBarrier b = {};
   b.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
   b.srcAccessMask = srcAccess;
   b.dstAccessMask = dstAccess;
   b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
   b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
   b.buffer = buffer;
   b.offset = 0;
   b.size = VK_WHOLE_SIZE;
   VkPipelineStageFlags srcStages =
      srcAccess == 0 ? (VkPipelineStageFlags)VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT : VKR_AccessToStages(srcAccess);
   VK.CmdPipelineBarrier(cmd, srcStages, VKR_AccessToStages(dstAccess), 0, 0, nullptr, 1, &b, 0,
                         nullptr);
}

// Records the copy alone, with no barrier. The image must already have been moved to the transfer
// destination layout, and the command must sit outside a render pass.
void
VKRUtil_CopyBufferToImage(VkCommandBuffer cmd, VkBuffer buffer, uint32_t bufferOffset,
                          uint32_t rowLength, uint32_t imageHeight, VkImage image,
                          VkFormat format, VkImageAspectFlags aspectMask, uint32_t mipLevel,
                          uint32_t baseLayer, uint32_t x, uint32_t y, uint32_t z, uint32_t width,
                          uint32_t height, uint32_t depth)
{
   // Three is the most that VKR_BufferImageRegions fills; n says how many are valid, and the rest
   // stay uninitialized.
   VkBufferImageCopy regions[3];
   uint32_t n = VKR_BufferImageRegions(format, aspectMask, mipLevel, baseLayer, x, y, z, width,
                                          height, depth, bufferOffset, rowLength, imageHeight,
                                          regions);
   VK.CmdCopyBufferToImage(cmd, buffer, image,
                           VKRUtilLayout(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL), n, regions);
}

// Uploads to mip 0 of layer 0 from the image origin, from tightly packed data; the two zeros after
// the offset are row length and image height. The aspects follow from the format.
void
VKRUtil_CopyBufferToImageSimple(VkCommandBuffer cmd, VkBuffer buffer, uint32_t bufferOffset,
                                VkImage image, VkFormat format, uint32_t width, uint32_t height,
                                uint32_t depth)
{
   VKRUtil_CopyBufferToImage(cmd, buffer, bufferOffset, 0, 0, image, format,
                             VKRFormat_AspectMask(format, 0), 0, 0, 0, 0, 0, width, height,
                             depth);
}

// The mirror of VKRUtil_CopyBufferToImage. It shares the region builder, so data read back with
// one set of arguments has the same plane and stencil offsets as data uploaded with that set.
void
VKRUtil_CopyImageToBuffer(VkCommandBuffer cmd, VkFormat format, VkImageAspectFlags aspectMask,
                          VkImage image, uint32_t mipLevel, uint32_t baseLayer, uint32_t x,
                          uint32_t y, uint32_t z, uint32_t width, uint32_t height, uint32_t depth,
                          VkBuffer buffer, uint32_t bufferOffset, uint32_t rowLength,
                          uint32_t imageHeight)
{
   VkBufferImageCopy regions[3];
   uint32_t n = VKR_BufferImageRegions(format, aspectMask, mipLevel, baseLayer, x, y, z, width,
                                          height, depth, bufferOffset, rowLength, imageHeight,
                                          regions);
   VK.CmdCopyImageToBuffer(cmd, image, VKRUtilLayout(VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL),
                           buffer, n, regions);
}

void
VKRUtil_CopyImageToBufferSimple(VkCommandBuffer cmd, VkImage image, VkFormat format,
                                uint32_t width, uint32_t height, uint32_t depth, VkBuffer buffer,
                                uint32_t bufferOffset)
{
   VKRUtil_CopyImageToBuffer(cmd, format, VKRFormat_AspectMask(format, 0), image, 0, 0, 0, 0, 0,
                             width, height, depth, buffer, bufferOffset, 0, 0);
}

// Copies one layer of one mip, split by plane when both formats are subsampled multi-planar ones.
// The layouts are the ones the caller's barriers asked for. Offsets and extent are given in luma
// texels.
void
VKRUtil_CopyImage(VkCommandBuffer cmd, VkImage srcImage, VkFormat srcFormat,
                  VkImageLayout srcLayout, VkImageAspectFlags srcAspect, uint32_t srcMip,
                  uint32_t srcLayer, uint32_t srcX, uint32_t srcY, uint32_t srcZ,
                  VkImage dstImage, VkFormat dstFormat, VkImageLayout dstLayout,
                  VkImageAspectFlags dstAspect, uint32_t dstMip, uint32_t dstLayer, uint32_t dstX,
                  uint32_t dstY, uint32_t dstZ, uint32_t width, uint32_t height, uint32_t depth)
{
   VkImageCopy regions[3] = {};
   VkImageCopy &r0 = regions[0];
   r0.srcSubresource = { srcAspect, srcMip, srcLayer, 1 };
   r0.srcOffset = { (int32_t)srcX, (int32_t)srcY, (int32_t)srcZ };
   r0.dstSubresource = { dstAspect, dstMip, dstLayer, 1 };
   r0.dstOffset = { (int32_t)dstX, (int32_t)dstY, (int32_t)dstZ };
   r0.extent = { width, height, depth };
   uint32_t n = 1;
   // The split also needs plane 1 in srcAspect. In every other case, such as copying one plane
   // into an ordinary image, the single region keeps the aspects as passed, which may differ
   // between source and destination.
   if (VKRFormat_IsMultiPlanarSubsampled(srcFormat) &&
       VKRFormat_IsMultiPlanarSubsampled(dstFormat) &&
       (srcAspect & VK_IMAGE_ASPECT_PLANE_1_BIT)) {
      r0.srcSubresource.aspectMask = r0.dstSubresource.aspectMask = VK_IMAGE_ASPECT_PLANE_0_BIT;
      // Starts from the luma region and halves it: a 4:2:0 copy of 64 by 32 from x = 16 becomes a
      // chroma copy of 32 by 16 from x = 8. Only srcFormat decides whether the height is halved
      // too, so both images need the same subsampling.
      VkImageCopy &r1 = regions[1];
      r1 = r0;
      r1.srcSubresource.aspectMask = r1.dstSubresource.aspectMask = VK_IMAGE_ASPECT_PLANE_1_BIT;
      r1.srcOffset.x = (int32_t)VKRUtilHalf(srcX);
      r1.dstOffset.x = (int32_t)VKRUtilHalf(dstX);
      r1.extent.width = VKRUtilHalf(width);
      if (VKRFormat_IsMultiPlanar420(srcFormat)) {
         r1.srcOffset.y = (int32_t)VKRUtilHalf(srcY);
         r1.dstOffset.y = (int32_t)VKRUtilHalf(dstY);
         r1.extent.height = VKRUtilHalf(height);
      }
      n = 2;
      // The third plane has the size and position of the second, so only its aspect changes.
      if (srcAspect & VK_IMAGE_ASPECT_PLANE_2_BIT) {
         regions[2] = r1;
         regions[2].srcSubresource.aspectMask = regions[2].dstSubresource.aspectMask =
            VK_IMAGE_ASPECT_PLANE_2_BIT;
         n = 3;
      }
   }
   VK.CmdCopyImage(cmd, srcImage, VKRUtilLayout(srcLayout), dstImage, VKRUtilLayout(dstLayout), n,
                   regions);
}

// Takes 32-bit offsets and sizes, which Vulkan widens to 64 bits in the region. A size of 0 is not
// valid in Vulkan, so callers must skip empty copies.
void
VKRUtil_CopyBuffer(VkCommandBuffer cmd, VkBuffer srcBuffer, uint32_t srcOffset,
                   VkBuffer dstBuffer, uint32_t dstOffset, uint32_t size)
{
   VkBufferCopy region = { srcOffset, dstOffset, size };
   VK.CmdCopyBuffer(cmd, srcBuffer, dstBuffer, 1, &region);
}

// Each box is given by two opposite corners, not by origin and size. Boxes of different size scale
// the image, and corners in reverse order on one side mirror it. A single aspect mask serves both
// images. As with the copies, layout barriers are the caller's job.
void
VKRUtil_BlitImage(VkCommandBuffer cmd, VkImage srcImage, VkImageLayout srcLayout, uint32_t srcMip,
                  uint32_t srcLayer, int32_t srcX0, int32_t srcY0, int32_t srcZ0, int32_t srcX1,
                  int32_t srcY1, int32_t srcZ1, VkImage dstImage, VkImageLayout dstLayout,
                  uint32_t dstMip, uint32_t dstLayer, int32_t dstX0, int32_t dstY0, int32_t dstZ0,
                  int32_t dstX1, int32_t dstY1, int32_t dstZ1, VkFilter filter,
                  VkImageAspectFlags aspectMask)
{
   VkImageBlit region = {};
   region.srcSubresource = { aspectMask, srcMip, srcLayer, 1 };
   region.srcOffsets[0] = { srcX0, srcY0, srcZ0 };
   region.srcOffsets[1] = { srcX1, srcY1, srcZ1 };
   region.dstSubresource = { aspectMask, dstMip, dstLayer, 1 };
   region.dstOffsets[0] = { dstX0, dstY0, dstZ0 };
   region.dstOffsets[1] = { dstX1, dstY1, dstZ1 };
   VK.CmdBlitImage(cmd, srcImage, VKRUtilLayout(srcLayout), dstImage, VKRUtilLayout(dstLayout), 1,
                   &region, filter);
}

// The fence starts unsignalled, as no create flag is set. On failure the error is logged and a
// null handle returned, so callers must check before submitting with it. The caller owns the fence
// and must destroy it with the same VK.allocator.
VkFence
VKRUtil_CreateFence(VkDevice device)
{
   VkFenceCreateInfo create = {};
   create.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
   VkFence fence = VK_NULL_HANDLE;
   VkResult r = VK.CreateFence(device, &create, VK.allocator, &fence);
   if (r != VK_SUCCESS) {
      Log_Warning("Vulkan Renderer: VK.CreateFence(device, &create, VK.allocator, &fence) call "
                  "failed, result = %s\n", VKR_ResultName(r));
      return VK_NULL_HANDLE;
   }
   return fence;
}

// The timeout is in nanoseconds, so the bounded wait lasts 5 seconds and then returns VK_TIMEOUT,
// which is not a negative error code; compare the result with VK_SUCCESS. The fence is not reset
// here.
VkResult
VKRUtil_WaitForFence(VkDevice device, VkFence fence, bool waitForever)
{
   return VK.WaitForFences(device, 1, &fence, VK_TRUE,
                           waitForever ? UINT64_MAX : 5000000000ull);
}

// Builds the pipeline without a cache or a base pipeline. The output is null before the call and
// again after a failure, so cleanup code can rely on the handle whatever the result. The shader
// module is not needed by the pipeline afterwards and remains the caller's to destroy.
VkResult
VKRUtil_CreateComputePipeline(VkDevice device, VkShaderModule shaderModule,
                              VkPipelineLayout pipelineLayout, VkPipeline *pPipeline)
{
   *pPipeline = VK_NULL_HANDLE;
   VkComputePipelineCreateInfo pipelineInfo = {};
   pipelineInfo.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
   pipelineInfo.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
   pipelineInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
   pipelineInfo.stage.module = shaderModule;
   // The shader's entry point must have exactly this name.
   pipelineInfo.stage.pName = "main";
   pipelineInfo.layout = pipelineLayout;
   pipelineInfo.basePipelineHandle = VK_NULL_HANDLE;
   // Minus one means no base pipeline; Vulkan reads the field only for derivative pipelines.
   pipelineInfo.basePipelineIndex = -1;
   VkResult r = VK.CreateComputePipelines(device, (VkPipelineCache)VK_NULL_HANDLE, 1,
                                          &pipelineInfo, VK.allocator, pPipeline);
   if (r != VK_SUCCESS) {
      Log_Warning("Vulkan Renderer: (r = VK.CreateComputePipelines(device, "
                  "(VkPipelineCache)VK_NULL_HANDLE, 1, &pipelineInfo, VK.allocator, pPipeline)) "
                  "call failed, result = %s\n", VKR_ResultName(r));
      *pPipeline = VK_NULL_HANDLE;
   }
   return r;
}

// Layout for a compute shader with at most one descriptor set and one block of push constants
// starting at offset 0. Either can be left out, with a null setLayout or a size of 0.
VkResult
VKRUtil_CreatePipelineLayout(VkDevice device, VkDescriptorSetLayout setLayout,
                             uint32_t pushConstantSize, VkPipelineLayout *pPipelineLayout)
{
   *pPipelineLayout = VK_NULL_HANDLE;
   VkPushConstantRange range = { VK_SHADER_STAGE_COMPUTE_BIT, 0, pushConstantSize };
   VkPipelineLayoutCreateInfo layoutInfo = {};
   layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
   // The counts drop to 0 because Vulkan does not accept a push constant range of size 0 and needs
   // a valid handle for a counted set layout. Pointing at the local parameter and range is enough,
   // as both outlive the call.
   layoutInfo.setLayoutCount = setLayout != VK_NULL_HANDLE ? 1 : 0;
   layoutInfo.pSetLayouts = setLayout != VK_NULL_HANDLE ? &setLayout : nullptr;
   layoutInfo.pushConstantRangeCount = pushConstantSize != 0 ? 1 : 0;
   layoutInfo.pPushConstantRanges = pushConstantSize != 0 ? &range : nullptr;
   VkResult r = VK.CreatePipelineLayout(device, &layoutInfo, VK.allocator, pPipelineLayout);
   if (r != VK_SUCCESS) {
      Log_Warning("Vulkan Renderer: (r = VK.CreatePipelineLayout(device, &layoutInfo, "
                  "VK.allocator, pPipelineLayout)) call failed, result = %s\n",
                  VKR_ResultName(r));
      *pPipelineLayout = VK_NULL_HANDLE;
   }
   return r;
}

// Brings a surface into newUsage and remembers it. A buffer goes by the access masks of the two
// states, an image by their layouts. For an image newUsage must be a state that has a layout, and
// not VKR_USAGE_NONE, since Vulkan cannot move an image to UNDEFINED.
void
VKRUsage_Transition(VkCommandBuffer cmd, const VKRUsageTarget *target, uint32_t newUsage)
{
   // Counted before the early return and whether or not the state changes, so writeCount grows
   // with each write use and can show that the contents may have changed.
   bool write = VKRUsage_IsWrite(newUsage);
   if (write) {
      (*target->writeCount)++;
   }
   uint32_t old = *target->usage;
   // Reading twice in the same state needs no ordering, so a repeated VKR_USAGE_SRV records
   // nothing. Repeated VKR_USAGE_UAV goes on and records a barrier from the state to itself;
   // without it the second write could overlap the first.
   if (old == newUsage && !write) {
      return;
   }
   // A set buffer wins even if an image is present, because a staging texture keeps its data in a
   // buffer that has no layout.
   if (target->buffer != VK_NULL_HANDLE) {
      VKRUtil_BufferBarrier(cmd, target->buffer, VKRUsage_AccessMask(old),
                            VKRUsage_AccessMask(newUsage));
   } else {
      // On first use the old state is NONE, which gives UNDEFINED: whatever the image memory held
      // may be lost, so the first use should be one that fills it. The new state is stored only
      // after this, as the barrier needs the old one.
      VKRUtil_ImageBarrier(cmd, target->image, target->aspectMask, VKRUsage_ImageLayout(old),
                           VKRUsage_ImageLayout(newUsage));
   }
   *target->usage = (uint8_t)newUsage;
}
