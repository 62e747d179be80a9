/*
 * vkrDevice.cpp --
 *
 *    Creation of the Vulkan device record: the instance with its layers
 *    and extensions, under DISPLAY pointed at the console display; the
 *    physical-device choice; the logical device with one graphics+compute
 *    queue, the enabled extensions and features; the device-wide pools;
 *    and the vendor workaround values that the rest of the renderer reads.
 */
#include "vkrDevice.h"

#include <float.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "log.h"
#include "posix.h"
#include "qel.h"
#include "qelLock.h"
#include "qelMemMgr.h"
#include "qelXlib.h"
#include "util.h"
#include "vkrCommandEncoder.h"
#include "vkrDraw.h"
#include "vkrSampler.h"
#include "vkrShader.h"
#include "vkrView.h"
#include "vm_assert.h"
#include "xconnection.h"

namespace {

enum { kMaxExtensions = 2047 };
// Packed as major in bits 22 and up, minor in bits 12 to 21 and patch below, so 1.1.0 gives (1 <<
// 22) | (1 << 12) = 0x401000. CreateInstance passes it as the application's version, and
// VKRDeviceQueryFeatures compares a device's apiVersion against it as a plain integer.
const uint32_t kApiVersion = VK_MAKE_API_VERSION(0, 1, 1, 0);   /* 0x401000 */

const char *
VKRDeviceVendorName(uint32_t vendorID)
{
   // Mesa's id is tested at full width first because 0x10005 does not fit in 16 bits: the cast on
   // the other branch would turn it into 0x0005.
   return vendorID == 0x10005 ? "Mesa" : QELGPU_VendorName((uint16_t)vendorID);
}

/*
 * Fills a freshly allocated list of the instance's or a device's
 * extensions; a failed call, no extension or too many all count as none.
 */
VkExtensionProperties *
VKRDeviceEnumerateExtensions(VkPhysicalDevice physDev, uint32_t *countOut)
{
   const char *layerName = nullptr;
   // The standard two-call pattern: the first call, with a null array, only asks for the count,
   // and the second fills an array of that size. A null physDev selects the instance's list, any
   // other handle that device's list.
   uint32_t count = 0;
   VkResult r = physDev == VK_NULL_HANDLE
                   ? VK.EnumerateInstanceExtensionProperties(layerName, &count, NULL)
                   : VK.EnumerateDeviceExtensionProperties(physDev, layerName, &count, NULL);
   *countOut = 0;
   if (r != VK_SUCCESS) {
      if (physDev == VK_NULL_HANDLE) {
         Log_Warning("Vulkan Renderer: VK.EnumerateInstanceExtensionProperties(layerName, &count, "
                     "NULL) call failed, result = %s\n", VKR_ResultName(r));
      } else {
         Log_Warning("Vulkan Renderer: VK.EnumerateDeviceExtensionProperties(physDev, layerName, "
                     "&count, NULL) call failed, result = %s\n", VKR_ResultName(r));
      }
      return nullptr;
   }
   // Up to 2047 entries are accepted; 2048 or more take the same path as an empty list. The count
   // out-parameter was zeroed above, so on each early return the caller sees zero entries with a
   // null pointer, and a loop bounded by that count never touches the pointer.
   if (count == 0 || count > kMaxExtensions) {
      return nullptr;
   }
   VkExtensionProperties *a = static_cast<VkExtensionProperties *>(
      QELMemMgr_Calloc(VKR_MEM_TRANSIENT, count, sizeof *a));
   r = physDev == VK_NULL_HANDLE
          ? VK.EnumerateInstanceExtensionProperties(layerName, &count, a)
          : VK.EnumerateDeviceExtensionProperties(physDev, layerName, &count, a);
   // Anything but VK_SUCCESS drops the list, and that includes VK_INCOMPLETE, which the second
   // call gives when the list has grown since it was counted.
   if (r != VK_SUCCESS) {
      if (physDev == VK_NULL_HANDLE) {
         Log_Warning("Vulkan Renderer: VK.EnumerateInstanceExtensionProperties(layerName, &count, "
                     "a) call failed, result = %s\n", VKR_ResultName(r));
      } else {
         Log_Warning("Vulkan Renderer: VK.EnumerateDeviceExtensionProperties(physDev, layerName, "
                     "&count, a) call failed, result = %s\n", VKR_ResultName(r));
      }
      QELMemMgr_Free(VKR_MEM_TRANSIENT, a);
      return nullptr;
   }
   *countOut = count;
   // The caller owns the array and has to release it with QELMemMgr_Free under the same
   // VKR_MEM_TRANSIENT tag it was allocated with.
   return a;
}

/* Links the structure at the head of a pNext chain. */
template <typename T>
void
VKRDeviceChain(void **head, T *s, VkStructureType type)
{
   // Insertion is at the front, so chaining A and then B leaves head -> B -> A -> null. The
   // structure is linked in place, not copied, and must therefore outlive the Vulkan call that
   // reads the chain. Its sType is set here because records that come from the zeroed device have
   // none yet.
   s->sType = type;
   s->pNext = *head;
   *head = s;
}

// Prints one device's identity. The chosen device is told from the others only by the separator:
// its lines read "Name: ..." while the rest read "Name= ...". The driver version is printed as raw
// hex, since its layout is up to each vendor, while the API version has a fixed layout and is
// split into its parts.
void
VKRDeviceLogDevice(uint32_t k, bool chosen, const VkPhysicalDeviceProperties *p,
                   const VkPhysicalDeviceDriverProperties *d)
{
   char c = chosen ? ':' : '=';
   static const char *const kTypes[] = { "Other", "Integrated", "Discrete", "Virtual", "CPU" };
   Log_Info("Vulkan Renderer: Vulkan Device %u:\n", k);
   Log_Info("Vulkan Renderer:   Vendor%c '%s'\n", c, VKRDeviceVendorName(p->vendorID));
   Log_Info("Vulkan Renderer:   ID%c 0x%x\n", c, p->deviceID);
   Log_Info("Vulkan Renderer:   Type%c 0x%x\n", c, p->deviceType);
   Log_Info("Vulkan Renderer:   Name%c '%s'\n", c, p->deviceName);
   Log_Info("Vulkan Renderer:   GPU chip%c %s\n", c,
            QELGPU_FamilyName(QELGPU_LookupFamily((uint16_t)p->vendorID, (uint16_t)p->deviceID)));
   // kTypes follows the order of VkPhysicalDeviceType, 0 for other up to 4 for CPU. Values outside
   // 1 to 4 are shown as "Other", which keeps the index inside the table for types added to Vulkan
   // later.
   Log_Info("Vulkan Renderer:   GPU type%c %s\n", c,
            p->deviceType >= 1 && p->deviceType <= 4 ? kTypes[p->deviceType] : kTypes[0]);
   Log_Info("Vulkan Renderer:   Driver Name%c '%s'\n", c, d->driverName);
   Log_Info("Vulkan Renderer:   Driver Version%c 0x%x\n", c, p->driverVersion);
   // An empty driverInfo is what a driver leaves when it does not fill in the driver properties;
   // it is printed as '0' so that the line is never blank.
   if (d->driverInfo[0] == '\0') {
      Log_Info("Vulkan Renderer:   Driver Info%c '0'\n", c);
   } else {
      Log_Info("Vulkan Renderer:   Driver Info%c '%s'\n", c, d->driverInfo);
   }
   // For example 0x402083 prints as 1.2.131: the value shifted right by 22 is 1, bits 12 to 21
   // hold 2, and the low twelve bits are 0x083 = 131.
   uint32_t v = p->apiVersion;
   Log_Info("Vulkan Renderer:   API Version%c %d.%d.%d\n", c, (int)(v >> 22),
            (int)((v >> 12) & 0x3FF), (int)(v & 0xFFF));
}

/* The forced-device pattern of "qel.vk.forceDevice". */
bool
VKRDeviceMatchesPattern(const char *p, const VkPhysicalDeviceProperties *props,
                        const VkPhysicalDeviceDriverProperties *d)
{
   // The vendor must equal the pattern as a whole, ignoring case, while the device name, driver
   // name and driver info only need to contain it, with case respected. A hit in the driver info
   // does not count for CPU devices. The two special words split Intel by driver build: with
   // driver info "Mesa 21.1.0-devel", "intel-devel" matches and "intel-distro" does not.
   const char *vendor = VKRDeviceVendorName(props->vendorID);
   bool intel = strcasecmp(vendor, "intel") == 0;
   bool devel = strstr(d->driverInfo, "devel") != nullptr;
   return strcasecmp(vendor, p) == 0 || strstr(props->deviceName, p) != nullptr ||
          strstr(d->driverName, p) != nullptr ||
          (strstr(d->driverInfo, p) != nullptr &&
           props->deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU) ||
          (strcasecmp(p, "intel-distro") == 0 && intel && !devel) ||
          (strcasecmp(p, "intel-devel") == 0 && intel && devel);
}

// One row of an extension table: what to ask for, the text logged when it is absent, and where to
// store the answer. Storing an offset instead of a pointer lets a constant table serve whichever
// device record is being built.
struct VKRDeviceExtension {
   const char *name;
   const char *reason;
   size_t flag;   /* offset in VKRExtensionFlags, or kNoFlag */
};

// The size of the flag structure is one past its last byte, so it can never equal the offset of a
// real field.
const size_t kNoFlag = sizeof(VKRExtensionFlags);
#define VKR_FLAG(f) offsetof(VKRExtensionFlags, f)

const VKRDeviceExtension kInstanceExtensions[] = {
   { "VK_KHR_surface", "optional for headless, required for presentation", VKR_FLAG(KHR_surface) },
   { "VK_KHR_xlib_surface", "optional for headless, required for presentation",
     VKR_FLAG(KHR_xlib_surface) },
   { "VK_KHR_get_physical_device_properties2", "required", kNoFlag },
};

// Turns a table offset into the address of a flag in this device's record. The flag is written
// through this pointer as a single byte, so fields named with VKR_FLAG have to be one byte wide.
// kNoFlag must be filtered out before the call, because it points just behind the structure.
uint8_t *
VKRDeviceFlag(VKRDevice *dev, size_t flag)
{
   return reinterpret_cast<uint8_t *>(&dev->extensions) + flag;
}

/* Logs the requested limit's shortfall; the renderer runs on. */
void
VKRDeviceCheckLimit(const char *name, uint32_t value, uint32_t needed)
{
   // Meeting the need exactly is enough: a device with 16 viewports against a need of 16 logs
   // nothing, one with 8 logs the warning.
   if (value < needed) {
      Log_Warning("Vulkan Renderer: Warning: device supports %s=%u, %u needed.\n", name, value,
                  needed);
   }
}

}  // namespace

// Looks a layer up by exact name in the loader's list. The two version outputs are written only on
// a match, so callers should initialise them. A failed call, an empty list and a missing name all
// return false, and only the failed calls are logged here.
bool
VKRUtil_FindInstanceLayer(const char *name, uint32_t *specVersion,
                          uint32_t *implementationVersion)
{
   uint32_t count = 0;
   VkResult r = VK.EnumerateInstanceLayerProperties(&count, NULL);
   if (r != VK_SUCCESS) {
      Log_Warning("Vulkan Renderer: VK.EnumerateInstanceLayerProperties(&count, NULL) call "
                  "failed, result = %s\n", VKR_ResultName(r));
      return false;
   }
   if (count == 0) {
      return false;
   }
   VkLayerProperties *props = static_cast<VkLayerProperties *>(
      QELMemMgr_Calloc(VKR_MEM_TRANSIENT, count, sizeof *props));
   bool found = false;
   r = VK.EnumerateInstanceLayerProperties(&count, props);
   if (r != VK_SUCCESS) {
      Log_Warning("Vulkan Renderer: VK.EnumerateInstanceLayerProperties(&count, props) call "
                  "failed, result = %s\n", VKR_ResultName(r));
   } else {
      for (uint32_t i = 0; i < count; i++) {
         if (strcmp(props[i].layerName, name) == 0) {
            *specVersion = props[i].specVersion;
            *implementationVersion = props[i].implementationVersion;
            found = true;
            break;
         }
      }
   }
   // Both the failed second call and the finished search come through here, so the list is
   // released on each path that allocated it.
   QELMemMgr_Free(VKR_MEM_TRANSIENT, props);
   return found;
}

// Appends the layer to the list that will go to vkCreateInstance, after checking that the loader
// knows it; an unknown layer in that list would make instance creation fail with
// VK_ERROR_LAYER_NOT_PRESENT. A missing layer is only logged, so asking for validation on a
// machine without it does not stop the renderer.
bool
VKRDevice_EnableLayer(const char *name, const char **layers, uint32_t *layerCount)
{
   uint32_t spec = 0, impl = 0;
   if (!VKRUtil_FindInstanceLayer(name, &spec, &impl)) {
      Log_Warning("Vulkan Renderer: Unsupported layer: %s.\n", name);
      return false;
   }
   Log_Warning("Vulkan Renderer: Found %s layer (spec version %u.%u.%u, implementation version "
               "%u).\n", name, spec >> 22, (spec >> 12) & 0x3FF, spec & 0xFFF, impl);
   if (*layerCount < VKR_MAX_ENABLED_NAMES) {
      // The pointer is stored, not the text, so the name has to stay alive until the instance has
      // been created. The callers here pass string literals.
      layers[(*layerCount)++] = name;
   }
   return true;
}

// Shared by instance and device extensions: searches the enumerated list for the exact name and
// appends it to the enabled list. The result says whether the extension is offered; if it is not,
// the reason is logged so that the log explains what will be degraded. Nothing is checked for
// duplicates, so each name should be requested once. An empty list makes every request return
// false.
bool
VKRDevice_EnableExtension(const char *name, const char *reason,
                          const VkExtensionProperties *available, uint32_t availableCount,
                          const char **enabled, uint32_t *enabledCount)
{
   for (uint32_t i = 0; i < availableCount; i++) {
      if (strcmp(available[i].extensionName, name) == 0) {
         if (*enabledCount < VKR_MAX_ENABLED_NAMES) {
            enabled[(*enabledCount)++] = name;
         }
         return true;
      }
   }
   Log_Warning("Vulkan Renderer: %s extension not supported. %s\n", name, reason);
   return false;
}

// Reads the core properties and the driver properties with one query by hanging the second
// structure on the first. It uses the KHR entry point, which is why VKRDeviceCreateInstance
// refuses to go on without VK_KHR_get_physical_device_properties2.
void
VKRDevice_GetProperties(VkPhysicalDevice physDevice, VkPhysicalDeviceProperties *props,
                        VkPhysicalDeviceDriverProperties *driverProps)
{
   // Zeroed before the query because Vulkan implementations skip chained structures they do not
   // know. In that case the names stay empty strings and the driver id stays 0, which the string
   // searches and the logging can handle.
   VkPhysicalDeviceDriverProperties driver = {};
   driver.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES;
   VkPhysicalDeviceProperties2 props2 = {};
   props2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
   props2.pNext = &driver;
   VK.GetPhysicalDeviceProperties2KHR(physDevice, &props2);
   *props = props2.properties;
   *driverProps = driver;
   driverProps->pNext = nullptr;
}

// Creates one pool with VKR_QUERY_POOL_SIZE slots. Failure is logged and returned as a null
// handle, which is not fatal: the reset at start-up and the destruction both skip null pools.
VkQueryPool
VKRDevice_CreateQueryPool(VKRDevice *dev, VkQueryType type)
{
   VkQueryPoolCreateInfo info = {};
   info.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
   info.queryType = type;
   info.queryCount = VKR_QUERY_POOL_SIZE;
   if (type == VK_QUERY_TYPE_PIPELINE_STATISTICS) {
      // The statistics mask applies to this query type alone; Vulkan ignores it for the others.
      // 0x7FF sets the eleven lowest flag bits, from input-assembly vertices up to compute shader
      // invocations, and relies on pipelineStatisticsQuery having been turned on in
      // VKRDeviceEnabledCoreFeatures.
      info.pipelineStatistics = 0x7FF;
   }
   VkQueryPool pool = VK_NULL_HANDLE;
   VkResult r = VK.CreateQueryPool(dev->device, &info, VK.allocator, &pool);
   if (r != VK_SUCCESS) {
      Log_Warning("Vulkan Renderer: VK.CreateQueryPool(dev->device, &info, VK.allocator, &pool) "
                  "call failed, result = %s\n", VKR_ResultName(r));
      return VK_NULL_HANDLE;
   }
   return pool;
}

// Returns the index of the device to use, or -1 for none. The configuration is consulted in order:
// a forced pattern, then the discrete preference, then the general rule. Take a CPU device at 0, a
// supported integrated GPU at 1 and a supported discrete GPU at 2: the default gives 1,
// qel.forceDiscreteGPU gives 2, and allowing unsupported devices with nothing else set gives 0.
int32_t
VKRDevice_ChooseDevice(uint32_t count, const VkPhysicalDeviceProperties *props,
                       const VkPhysicalDeviceDriverProperties *driverProps)
{
   const QELConfigBlock &cfg = qelGlobals.config;
   const char *pattern = cfg.qel_vk_forceDevice;
   if (pattern != nullptr) {
      for (uint32_t i = 0; i < count; i++) {
         // A pattern match wins outright, without the driver check and whatever the device type.
         // This makes it one of the ways to reach a device that VKRDevice_CheckDriver would turn
         // down.
         if (VKRDeviceMatchesPattern(pattern, &props[i], &driverProps[i])) {
            return (int32_t)i;
         }
      }
      // A pattern without a match is not an error: after the warning, the choice goes on with the
      // general rule below. The discrete preference is skipped then, because it is the else branch
      // of the pattern test.
      Log_Warning("Vulkan Renderer: Warning: qel.vk.forceDevice='%s' but that device was not "
                  "found.\n", pattern);
   } else if (cfg.qel_forceDiscreteGPU) {
      for (uint32_t i = 0; i < count; i++) {
         if (props[i].deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU &&
             (cfg.qel_vk_allowUnsupportedDevices ||
              VKRDevice_CheckDriver(&props[i], &driverProps[i]))) {
            return (int32_t)i;
         }
      }
      Log_Warning("Vulkan Renderer: Warning: qel.forceDiscreteGPU was set, but no supported "
                  "discrete device was found.\n");
   }
   // With unsupported devices allowed, the first one in enumeration order is taken, even a CPU
   // implementation, and the driver check is not run at all.
   if (cfg.qel_vk_allowUnsupportedDevices) {
      return count > 0 ? 0 : -1;
   }
   for (uint32_t i = 0; i < count; i++) {
      if (props[i].deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU &&
          VKRDevice_CheckDriver(&props[i], &driverProps[i])) {
         return (int32_t)i;
      }
   }
   return -1;
}

// Derives the vendor booleans from the chosen device's properties. It must run before the device
// extensions are enabled and before VKRDevice_SetWorkarounds, since both branch on these flags.
void
VKRDevice_SetVendorFlags(VKRDevice *dev)
{
   uint16_t vendor = (uint16_t)dev->props.vendorID;
   dev->isNvidia = vendor == 0x10DE;
   dev->isAmd = vendor == 0x1002;
   // AMD hardware has two possible drivers here: a driver name containing "radv" sets isRadv, and
   // any other driver on AMD counts as amdvlk, so exactly one of the two flags is set on AMD.
   dev->isRadv = dev->isAmd && strstr(dev->driverProps.driverName, "radv") != nullptr;
   dev->isAmdvlk = dev->isAmd && !dev->isRadv;
   dev->isIntel = vendor == 0x8086;
   // Uses the full 32-bit vendor id, because the 16-bit copy above would hold 0x0005 for Mesa. The
   // driver id then separates llvmpipe from other Mesa devices that report the same vendor.
   dev->isLlvmpipe = dev->props.vendorID == 0x10005 &&
                     dev->driverProps.driverID == VK_DRIVER_ID_MESA_LLVMPIPE;
}

// Requests every device extension the renderer can use and records each answer as a flag. Those
// flags steer the rest of the start-up: which entry points are loaded, which feature records are
// queried and which are turned on. Only the mirror-clamp extension is mandatory; without any of
// the others the renderer runs with the loss named in the reason text.
bool
VKRDevice_EnableDeviceExtensions(VKRDevice *dev, const VkExtensionProperties *a, uint32_t n,
                                 const char **enabled, uint32_t *enabledCount)
{
   VKRExtensionFlags &f = dev->extensions;
   // Binds the arguments that are the same for every request. Besides returning the flag it
   // appends the name to the enabled list, so each call has an effect even where its result is not
   // stored.
   auto enable = [&](const char *name, const char *reason) {
      return (uint8_t)VKRDevice_EnableExtension(name, reason, a, n, enabled, enabledCount);
   };
   if (!enable("VK_KHR_sampler_mirror_clamp_to_edge", "Cannot run without it.")) {
      Log_Warning("Vulkan Renderer: Unable to start the Vulkan renderer.\n");
      return false;
   }
   f.EXT_4444_formats =
      enable("VK_EXT_4444_formats", "D3DFMT_A4R4G4B4/DXGI_FORMAT_B4G4R4A4_UNORM will be suboptimal.");
   f.EXT_custom_border_color =
      enable("VK_EXT_custom_border_color", "Custom border colors will not be correct.");
   f.EXT_depth_clip_enable =
      enable("VK_EXT_depth_clip_enable", "DepthClamp will be ignored when used with DepthClip.");
   // When the configuration forbids it, the extension is not requested, and its flag keeps the
   // zero from the record's allocation. Later steps then treat it just like an unsupported
   // extension.
   if (qelGlobals.config.qel_vk_allowExtDynamicState) {
      f.EXT_extended_dynamic_state =
         enable("VK_EXT_extended_dynamic_state", "Optional, recommended.");
   }
   f.EXT_line_rasterization =
      enable("VK_EXT_line_rasterization", "Line stipple and smoothing may not work.");
   f.EXT_load_store_op_none =
      enable("VK_EXT_load_store_op_none",
             "Synchronization validation errors may occur in read-only DSV cases.");
   f.EXT_primitive_topology_list_restart =
      enable("VK_EXT_primitive_topology_list_restart",
             "Primitive restart within list topologies will not work.");
   // On Intel this extension is left alone even if offered. The zero flag then also keeps its
   // feature and property records out of both chains.
   if (!dev->isIntel) {
      f.EXT_provoking_vertex =
         enable("VK_EXT_provoking_vertex", "May reduce performance of flat-shaded primitives.");
   }
   f.EXT_robustness2 =
      enable("VK_EXT_robustness2", "Out-of-bounds loads/UavStore may not be correct.");
   f.EXT_sample_locations = enable("VK_EXT_sample_locations", "MSAA deactivation will not work.");
   f.EXT_shader_viewport_index_layer =
      enable("VK_EXT_shader_viewport_index_layer",
             "Vertex shaders writing the render-target array index or viewport index will not "
             "draw.");
   f.EXT_shader_atomic_float =
      enable("VK_EXT_shader_atomic_float", "Needed for imm_atomic_exch in R32_FLOAT UAVs.");
   f.EXT_shader_demote_to_helper_invocation =
      enable("VK_EXT_shader_demote_to_helper_invocation",
             "Nonuniform discard with derivatives may not be correct.");
   f.EXT_texel_buffer_alignment =
      enable("VK_EXT_texel_buffer_alignment",
             "Texel buffer views with awkward alignments will not be correct.");
   f.EXT_transform_feedback = enable("VK_EXT_transform_feedback", "Stream-out will not work.");
   f.EXT_vertex_attribute_divisor =
      enable("VK_EXT_vertex_attribute_divisor", "Attribute divisors may not work.");
   f.KHR_external_fence_fd = enable("VK_KHR_external_fence_fd", "Shared images not supported.");
   f.KHR_external_memory_fd = enable("VK_KHR_external_memory_fd", "Shared images not supported.");
   f.KHR_external_semaphore_fd =
      enable("VK_KHR_external_semaphore_fd", "Shared images not supported.");
   f.KHR_image_format_list = enable("VK_KHR_image_format_list", "");
   f.KHR_sampler_ycbcr_conversion =
      enable("VK_KHR_sampler_ycbcr_conversion", "YCbCr image formats may not work properly.");
   // The image-array extension builds on YCbCr conversion, so it is requested only after the
   // conversion extension has been found.
   if (f.KHR_sampler_ycbcr_conversion) {
      f.EXT_ycbcr_image_arrays =
         enable("VK_EXT_ycbcr_image_arrays", "YCbCr image arrays will not work.");
   }
   f.KHR_shader_draw_parameters =
      enable("VK_KHR_shader_draw_parameters", "Shader Instance/Vertex ID may be incorrect.");
   f.KHR_shader_float_controls =
      enable("VK_KHR_shader_float_controls", "Sign of shader Inf/Nan values may not be preserved.");
   f.KHR_swapchain = enable("VK_KHR_swapchain", "optional for headless, required for presentation");
   // Each vendor has its own extension for mixing attachment sample counts, so at most one of the
   // two is requested, depending on the flags set by VKRDevice_SetVendorFlags.
   if (dev->isNvidia) {
      f.NV_framebuffer_mixed_samples =
         enable("VK_NV_framebuffer_mixed_samples", "forced sample count will not work.");
   }
   if (dev->isAmd) {
      f.AMD_mixed_attachment_samples =
         enable("VK_AMD_mixed_attachment_samples", "forced sample count will not work");
   }
   return true;
}

namespace {

/* One line-mode entry: the first supported of the modes named, else DEFAULT. */
int32_t
VKRDeviceLineMode(uint32_t entry, VkBool32 rect, VkBool32 bresenham, VkBool32 smooth)
{
   // The entry is the best mode wanted: 2 tries smooth, then rectangular, then Bresenham; 1 starts
   // at rectangular; 0 at Bresenham. For example, with only rectangular lines supported, entry 2
   // gives RECTANGULAR and entry 0 gives DEFAULT; with only Bresenham supported, all three give
   // BRESENHAM.
   if (entry >= 2 && smooth) {
      return VK_LINE_RASTERIZATION_MODE_RECTANGULAR_SMOOTH_EXT;
   }
   if (entry >= 1 && rect) {
      return VK_LINE_RASTERIZATION_MODE_RECTANGULAR_EXT;
   }
   return bresenham ? VK_LINE_RASTERIZATION_MODE_BRESENHAM_EXT
                    : VK_LINE_RASTERIZATION_MODE_DEFAULT_EXT;
}

}  // namespace

// Translates vendor, driver version, configuration and line features into the values the renderer
// reads later. It needs the vendor flags, the extension flags and the queried lineFeatures, so it
// can only run after VKRDeviceQueryFeatures. Driver versions are compared as raw packed integers,
// each within one vendor's numbering.
void
VKRDevice_SetWorkarounds(VKRDevice *dev)
{
   uint32_t driverVersion = dev->props.driverVersion;
   // Two factors are kept per device. Nvidia starts from 0.5 for both and raises the second to 1.0
   // for driver versions above the threshold; llvmpipe always uses 0.5 and 1.0; all other devices
   // use 1.0 twice, which leaves a value multiplied by them unchanged.
   if (dev->isNvidia) {
      dev->depthBiasScale[0] = 0.5f;
      dev->depthBiasScale[1] = driverVersion > 0x758A803F ? 1.0f : 0.5f;
   } else if (dev->isLlvmpipe) {
      dev->depthBiasScale[0] = 0.5f;
      dev->depthBiasScale[1] = 1.0f;
   } else {
      dev->depthBiasScale[0] = dev->depthBiasScale[1] = 1.0f;
   }

   dev->intelExtraSync = false;
   const char *info = dev->driverProps.driverInfo;
   // The Intel test depends on the text of driverInfo, which has to begin with "Mesa" followed by
   // a version. Other texts leave the extra synchronization off.
   if (dev->isIntel && strncmp(info, "Mesa", 4) == 0) {
      int major = 0, minor = 0, patch = 0;
      int n = sscanf(info + 4, "%d.%d.%d", &major, &minor, &patch);
      // Major and minor are folded into one number, which orders versions correctly as long as the
      // minor stays below 100. "Mesa 20.0.8" gives 2000 and turns the extra synchronization on,
      // "Mesa 19.3.4" gives 1903 and does too, while "Mesa 20.1.0" gives 2001 and does not. At
      // least major and minor must have been parsed; a missing patch number is logged as 0.
      if (n >= 2 && major * 100 + minor < 2001) {
         Log_Info("Vulkan Renderer: Using extra synchronization code for Intel Vulkan driver "
                  "version %u.%u.%u (recommend update).\n", (unsigned)major, (unsigned)minor,
                  (unsigned)(n >= 3 ? patch : 0));
         dev->intelExtraSync = true;
      }
   }

   int32_t misc = qelGlobals.config.qel_vk_miscInstructionWorkaround;
   // Zero or more in the configuration overrides detection for both switches together: 0 turns
   // them off and 1 turns them on for any vendor. A negative value leaves the decision to the
   // driver test, where the second switch covers all Nvidia drivers and the first only those below
   // the version threshold.
   if (misc >= 0) {
      dev->miscInstrWorkaround = dev->miscInstrWorkaround2 = misc > 0;
   } else {
      dev->miscInstrWorkaround2 = dev->isNvidia;
      dev->miscInstrWorkaround = dev->isNvidia && driverVersion < 0x7F924140;
   }

   // lineFeatures is filled only when VK_EXT_line_rasterization was enabled; otherwise it is still
   // zero and smooth is false. On Intel that sets thinLineFlag, whereas on AMD the flag is set
   // regardless of the feature.
   bool smooth = dev->lineFeatures.smoothLines != VK_FALSE;
   if (dev->isAmd) {
      dev->thinLineFlag = true;
      dev->smoothLineWidthAddend = 0.0f;
   } else if (dev->isIntel) {
      dev->thinLineFlag = !smooth;
      dev->smoothLineWidthAddend = 0.5f;
   } else {
      dev->thinLineFlag = false;
      dev->smoothLineWidthAddend = 0.0f;
   }
   dev->amdWorkaround = dev->isAmd;
   dev->flushAfterDepthStencilClear = dev->isNvidia && driverVersion > 0x80CE3FFF;

   // Zero is VK_LINE_RASTERIZATION_MODE_DEFAULT_EXT, the only mode allowed without the extension,
   // so clearing the table is already the complete answer for such devices.
   memset(dev->lineModes, 0, sizeof dev->lineModes);
   if (dev->extensions.EXT_line_rasterization) {
      const VkPhysicalDeviceLineRasterizationFeaturesEXT &l = dev->lineFeatures;
      for (uint32_t e = 0; e < 3; e++) {
         // Row 0 is for solid lines and row 1 for stippled ones. They are resolved separately
         // because Vulkan reports support for stippling per mode: a device may offer smooth solid
         // lines and still have to fall back to rectangular ones when they are stippled.
         dev->lineModes[0][e] = VKRDeviceLineMode(e, l.rectangularLines, l.bresenhamLines,
                                                  l.smoothLines);
         dev->lineModes[1][e] = VKRDeviceLineMode(e, l.stippledRectangularLines,
                                                  l.stippledBresenhamLines,
                                                  l.stippledSmoothLines);
      }
   }
}

/*
 * The steps of VKRDevice_CreateInt, in order. Each one that can end the
 * attempt logs its message and returns false; the caller then destroys
 * the partly built record.
 */
namespace {

/* Clears the next pointers of a chain: the records keep only the values. */
void
VKRDeviceUnlinkChain(void *head)
{
   for (void *s = head; s != nullptr;) {
      VkBaseOutStructure *b = static_cast<VkBaseOutStructure *>(s);
      // The link is read before it is cleared, or the rest of the chain would be lost. Any
      // structure in the chain can be handled this way, since Vulkan starts them all with sType
      // and pNext.
      s = b->pNext;
      b->pNext = nullptr;
   }
}

/* The layers, the instance extensions, the instance and its entry points. */
bool
VKRDeviceCreateInstance(VKRDevice *dev, bool *validationFound)
{
   const QELConfigBlock &cfg = qelGlobals.config;
   // Holds pointers only; the list has to live until vkCreateInstance returns, as does the
   // extension list further down.
   const char *layers[VKR_MAX_ENABLED_NAMES];
   uint32_t layerCount = 0;
   *validationFound = false;
   // A layer that is asked for but not installed does not end the attempt. The result is kept only
   // so that the device step can log that validation is on.
   if (cfg.qel_vk_validate) {
      *validationFound = VKRDevice_EnableLayer("VK_LAYER_KHRONOS_validation", layers, &layerCount);
   }
   if (cfg.qel_vk_simulateVulkanDevice) {
      VKRDevice_EnableLayer("VK_LAYER_LUNARG_device_simulation", layers, &layerCount);
   }

   const char *instanceExts[VKR_MAX_ENABLED_NAMES];
   uint32_t instanceExtCount = 0;
   uint32_t availableCount = 0;
   VkExtensionProperties *available = VKRDeviceEnumerateExtensions(VK_NULL_HANDLE, &availableCount);
   bool haveProps2 = false;
   for (const VKRDeviceExtension &e : kInstanceExtensions) {
      bool on = VKRDevice_EnableExtension(e.name, e.reason, available, availableCount,
                                          instanceExts, &instanceExtCount);
      // Rows with a flag store their result in the record; the row without one reports through
      // haveProps2. That variable keeps the answer of the last unflagged row, so a second required
      // extension would need a result of its own.
      if (e.flag != kNoFlag) {
         *VKRDeviceFlag(dev, e.flag) = on;
      } else {
         haveProps2 = on;
      }
   }
   QELMemMgr_Free(VKR_MEM_TRANSIENT, available);
   // The surface extensions may be missing, as on a headless machine, but this one may not:
   // VKRDevice_GetProperties and VKRDeviceQueryFeatures call its entry points directly.
   if (!haveProps2) {
      Log_Warning("Vulkan Renderer: Unable to start the Vulkan renderer.\n");
      return false;
   }

   VkApplicationInfo app = {};
   app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
   app.pApplicationName = "Vulkan Renderer";
   app.applicationVersion = 1;
   app.apiVersion = kApiVersion;
   VkInstanceCreateInfo instInfo = {};
   instInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
   instInfo.pApplicationInfo = &app;
   instInfo.enabledLayerCount = layerCount;
   instInfo.ppEnabledLayerNames = layers;
   instInfo.enabledExtensionCount = instanceExtCount;
   instInfo.ppEnabledExtensionNames = instanceExts;
   VkResult r = VK.CreateInstance(&instInfo, VK.allocator, &dev->instance);
   if (r != VK_SUCCESS) {
      // The handle is reset explicitly because VKRDevice_Destroy, which the caller runs after a
      // failure, takes a non-null instance as one it has to destroy.
      dev->instance = VK_NULL_HANDLE;
      Log_Warning("Vulkan Renderer: vkCreateInstance failed with %s\n", VKR_ResultName(r));
      return false;
   }
   // The extension flags go along with the new instance, so they have to be settled before this
   // call. Every later step up to device creation uses entry points from this table.
   if (!VKRUtil_LoadInstanceProcs(dev->instance, &dev->extensions)) {
      Log_Warning("Vulkan Renderer: Failed to load Vulkan instance procs.\n");
      /* The table may lack vkDestroyInstance now: ask the loader for it. */
      PFN_vkDestroyInstance destroy = reinterpret_cast<PFN_vkDestroyInstance>(
         VK.GetInstanceProcAddr(dev->instance, "vkDestroyInstance"));
      if (destroy != nullptr) {
         destroy(dev->instance, VK.allocator);
      }
      // The instance is already gone at this point; a null handle keeps VKRDevice_Destroy from
      // destroying it a second time.
      dev->instance = VK_NULL_HANDLE;
      return false;
   }
   return true;
}

/*
 * The physical devices: the first eight are considered, one is chosen
 * and copied into the record, all are logged, and the vendor flags set.
 */
bool
VKRDevicePickPhysicalDevice(VKRDevice *dev, bool validationFound)
{
   uint32_t count = 0;
   VkResult r = VK.EnumeratePhysicalDevices(dev->instance, &count, NULL);
   if (r != VK_SUCCESS || count == 0) {
      Log_Warning("Vulkan Renderer: Failed to enumerate physical devices (%s).\n",
                  VKR_ResultName(r));
      return false;
   }
   VkPhysicalDevice physDevs[VKR_MAX_PHYSICAL_DEVICES];
   // The count is cut down to the size of the local arrays before the second call, as it tells
   // Vulkan how many handles may be written.
   if (count > VKR_MAX_PHYSICAL_DEVICES) {
      count = VKR_MAX_PHYSICAL_DEVICES;
   }
   r = VK.EnumeratePhysicalDevices(dev->instance, &count, physDevs);
   // VK_INCOMPLETE is expected here and accepted. With ten devices the count is lowered to eight,
   // the second call writes eight handles and returns VK_INCOMPLETE, and the choice is made among
   // those eight.
   if ((r != VK_SUCCESS && r != VK_INCOMPLETE) || count == 0) {
      Log_Warning("Vulkan Renderer: Failed to enumerate physical devices (%s).\n",
                  VKR_ResultName(r));
      return false;
   }
   VkPhysicalDeviceProperties props[VKR_MAX_PHYSICAL_DEVICES];
   VkPhysicalDeviceDriverProperties driverProps[VKR_MAX_PHYSICAL_DEVICES];
   for (uint32_t i = 0; i < count; i++) {
      VKRDevice_GetProperties(physDevs[i], &props[i], &driverProps[i]);
   }
   // The handles, properties and driver properties share one index, so the single number returned
   // here selects a matching set of all three.
   int32_t chosen = VKRDevice_ChooseDevice(count, props, driverProps);
   if (chosen < 0) {
      Log_Warning("Vulkan Renderer: No supported Vulkan device/driver found (See "
                  "qel.vk.allowUnsupportedDevices or qel.vk.forceDevice configuration "
                  "options).\n");
      return false;
   }
   dev->physDevice = physDevs[chosen];
   dev->props = props[chosen];
   dev->driverProps = driverProps[chosen];

   Log_Info("Vulkan Renderer: Available Vulkan devices:\n");
   // Logging waits until the choice is made, so that the chosen device can be marked. All
   // candidates are listed, which shows what else a forceDevice pattern could have matched.
   for (uint32_t k = 0; k < count; k++) {
      VKRDeviceLogDevice(k, (int32_t)k == chosen, &props[k], &driverProps[k]);
   }
   Log_Info("Vulkan Renderer: Using device %u of %u\n", (unsigned)chosen, count);
   if (validationFound) {
      Log_Info("Vulkan Renderer: Validation Layer is enabled.\n");
   }
   // Done as part of this step because the very next one, enabling the device extensions, already
   // asks for the vendor.
   VKRDevice_SetVendorFlags(dev);
   return true;
}

/* The device extensions of the vendor flags, into enabled. */
bool
VKRDeviceEnableDeviceExtensions(VKRDevice *dev, const char **enabled, uint32_t *enabledCount)
{
   uint32_t availableCount = 0;
   // If enumeration fails the count is 0, so the mandatory extension is not found and the call
   // below returns false. An unreadable extension list therefore ends the attempt without a
   // separate check.
   VkExtensionProperties *available = VKRDeviceEnumerateExtensions(dev->physDevice,
                                                                   &availableCount);
   bool ok = VKRDevice_EnableDeviceExtensions(dev, available, availableCount, enabled,
                                              enabledCount);
   QELMemMgr_Free(VKR_MEM_TRANSIENT, available);
   return ok;
}

/* The first queue family with both graphics and compute. */
bool
VKRDeviceFindQueueFamily(VKRDevice *dev)
{
   uint32_t familyCount = 0;
   VK.GetPhysicalDeviceQueueFamilyProperties(dev->physDevice, &familyCount, NULL);
   VkQueueFamilyProperties *families = static_cast<VkQueueFamilyProperties *>(
      QELMemMgr_Calloc(VKR_MEM_TRANSIENT, familyCount > 0 ? familyCount : 1, sizeof *families));
   VK.GetPhysicalDeviceQueueFamilyProperties(dev->physDevice, &familyCount, families);
   bool haveFamily = false;
   for (uint32_t i = 0; i < familyCount; i++) {
      VkQueueFlags want = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
      // Both bits must be present in the same family, hence the comparison with the whole mask.
      // Flags 0x7 (graphics, compute, transfer) masked with 0x3 give 0x3 and match; flags 0x6
      // (compute, transfer) give 0x2 and do not.
      if ((families[i].queueFlags & want) == want) {
         dev->queueFamilyIndex = i;
         haveFamily = true;
         break;
      }
   }
   QELMemMgr_Free(VKR_MEM_TRANSIENT, families);
   if (!haveFamily) {
      Log_Warning("Failed to get Vulkan graphics+compute queue family index.\n");
      return false;
   }
   return true;
}

/*
 * The query chains: the feature and property records of every enabled
 * extension, linked into one features and one properties query.
 */
void
VKRDeviceChainQueriedFeatures(VKRDevice *dev, void **fc, void **pc)
{
   const VKRExtensionFlags &ext = dev->extensions;
   // A record belongs in the query only if its extension was enabled. Those left out keep the
   // zeros of the allocation, so later code can read any feature field directly and sees an absent
   // extension as an unsupported feature. To support another extension, add it here, in the
   // enabled chain and among the extension flags.
   if (ext.KHR_sampler_ycbcr_conversion) {
      VKRDeviceChain(fc, &dev->ycbcrFeatures,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLER_YCBCR_CONVERSION_FEATURES);
   }
   if (ext.EXT_ycbcr_image_arrays) {
      VKRDeviceChain(fc, &dev->ycbcrImageArraysFeatures,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_YCBCR_IMAGE_ARRAYS_FEATURES_EXT);
   }
   if (ext.EXT_transform_feedback) {
      VKRDeviceChain(fc, &dev->transformFeedbackFeatures,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TRANSFORM_FEEDBACK_FEATURES_EXT);
      VKRDeviceChain(pc, &dev->transformFeedbackProps,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TRANSFORM_FEEDBACK_PROPERTIES_EXT);
   }
   if (ext.EXT_vertex_attribute_divisor) {
      VKRDeviceChain(fc, &dev->divisorFeatures,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_ATTRIBUTE_DIVISOR_FEATURES_EXT);
      VKRDeviceChain(pc, &dev->divisorProps,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_ATTRIBUTE_DIVISOR_PROPERTIES_EXT);
   }
   if (ext.EXT_line_rasterization) {
      VKRDeviceChain(fc, &dev->lineFeatures,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LINE_RASTERIZATION_FEATURES_EXT);
      VKRDeviceChain(pc, &dev->lineProps,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LINE_RASTERIZATION_PROPERTIES_EXT);
   }
   if (ext.EXT_primitive_topology_list_restart) {
      VKRDeviceChain(fc, &dev->listRestartFeatures,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRIMITIVE_TOPOLOGY_LIST_RESTART_FEATURES_EXT);
   }
   if (ext.EXT_provoking_vertex) {
      VKRDeviceChain(fc, &dev->provokingVertexFeatures,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROVOKING_VERTEX_FEATURES_EXT);
      VKRDeviceChain(pc, &dev->provokingVertexProps,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROVOKING_VERTEX_PROPERTIES_EXT);
   }
   if (ext.EXT_custom_border_color) {
      VKRDeviceChain(fc, &dev->customBorderColorFeatures,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_FEATURES_EXT);
      VKRDeviceChain(pc, &dev->customBorderColorProps,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_PROPERTIES_EXT);
   }
   if (ext.EXT_depth_clip_enable) {
      VKRDeviceChain(fc, &dev->depthClipFeatures,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_CLIP_ENABLE_FEATURES_EXT);
   }
   // This extension has properties to report but no feature structure, so it appears in the
   // properties chain alone and has no entry among the enabled features either.
   if (ext.KHR_shader_float_controls) {
      VKRDeviceChain(pc, &dev->floatControlsProps,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FLOAT_CONTROLS_PROPERTIES);
   }
   if (ext.EXT_robustness2) {
      VKRDeviceChain(fc, &dev->robustness2Features,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT);
      VKRDeviceChain(pc, &dev->robustness2Props,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_PROPERTIES_EXT);
   }
   if (ext.EXT_shader_atomic_float) {
      VKRDeviceChain(fc, &dev->atomicFloatFeatures,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_ATOMIC_FLOAT_FEATURES_EXT);
   }
   if (ext.EXT_shader_demote_to_helper_invocation) {
      VKRDeviceChain(fc, &dev->demoteFeatures,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_DEMOTE_TO_HELPER_INVOCATION_FEATURES_EXT);
   }
   if (ext.EXT_extended_dynamic_state) {
      VKRDeviceChain(fc, &dev->dynamicStateFeatures,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT);
   }
   if (ext.EXT_texel_buffer_alignment) {
      VKRDeviceChain(fc, &dev->texelBufferAlignmentFeatures,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TEXEL_BUFFER_ALIGNMENT_FEATURES_EXT);
      VKRDeviceChain(pc, &dev->texelBufferAlignmentProps,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TEXEL_BUFFER_ALIGNMENT_PROPERTIES_EXT);
   }
   if (ext.EXT_4444_formats) {
      VKRDeviceChain(fc, &dev->formats4444Features,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_4444_FORMATS_FEATURES_EXT);
   }
}

/*
 * One features and one properties query over the query chains; records
 * the values the renderer reads and returns the core features. False for
 * a device older than the renderer's API version.
 */
bool
VKRDeviceQueryFeatures(VKRDevice *dev, VkPhysicalDeviceFeatures *core)
{
   VkPhysicalDeviceFeatures2 features2 = {};
   features2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
   VkPhysicalDeviceProperties2 props2 = {};
   props2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
   // Both chains are built before either query runs and point into the device record, so the
   // drivers' answers land directly in dev and stay there after the two local head structures are
   // gone.
   VKRDeviceChainQueriedFeatures(dev, &features2.pNext, &props2.pNext);
   VK.GetPhysicalDeviceFeatures2KHR(dev->physDevice, &features2);
   VK.GetPhysicalDeviceProperties2KHR(dev->physDevice, &props2);
   *core = features2.features;
   // These copies need no extension check: where the extension is absent, the source record is
   // still zero and the copy comes out false.
   dev->depthClipEnable = dev->depthClipFeatures.depthClipEnable;
   dev->shaderFloat64 = core->shaderFloat64;
   dev->shaderInt64 = core->shaderInt64;
   dev->shaderResourceMinLod = core->shaderResourceMinLod;
   dev->shaderImageFloat32Atomics = dev->atomicFloatFeatures.shaderImageFloat32Atomics;
   // With the extension's feature, the alignment is recorded per buffer kind: 1 when the device
   // reports single-texel alignment, otherwise its byte value, so a reported 16 stays 16. Without
   // it, both kinds get the one core limit, minTexelBufferOffsetAlignment, which may be stricter
   // than either needs.
   if (dev->texelBufferAlignmentFeatures.texelBufferAlignment) {
      const VkPhysicalDeviceTexelBufferAlignmentPropertiesEXT &t = dev->texelBufferAlignmentProps;
      dev->uniformTexelBufferAlignment =
         (uint16_t)(t.uniformTexelBufferOffsetSingleTexelAlignment
                       ? 1 : t.uniformTexelBufferOffsetAlignmentBytes);
      dev->storageTexelBufferAlignment =
         (uint16_t)(t.storageTexelBufferOffsetSingleTexelAlignment
                       ? 1 : t.storageTexelBufferOffsetAlignmentBytes);
   } else {
      dev->uniformTexelBufferAlignment = dev->storageTexelBufferAlignment =
         (uint16_t)dev->props.limits.minTexelBufferOffsetAlignment;
   }
   // The values have been read, so the links can go. Records that are turned on later get linked
   // again in another order by VKRDeviceChainEnabledFeatures; the others are left with a null
   // pNext.
   VKRDeviceUnlinkChain(features2.pNext);
   VKRDeviceUnlinkChain(props2.pNext);

   if (!core->drawIndirectFirstInstance) {
      Log_Info("Vulkan Renderer: Instanced indirect drawing doesn't support non-zero "
               "firstInstance.\n");
   }
   // The packed form keeps version order, so an integer comparison is enough: a 1.0 device at
   // 0x400000 plus its patch level is refused, while 1.1.0 at 0x401000 and 1.2.0 at 0x402000 pass.
   if (dev->props.apiVersion < kApiVersion) {
      /* The renderer is written against 1.1: an older device ends the attempt. */
      Log_Warning("Vulkan Renderer: Vulkan version 0x%X is required, but only 0x%X is "
                  "available.\n", kApiVersion, dev->props.apiVersion);
      return false;
   }
   return true;
}

/* The core features turned on: a fixed set, and three as the device reports them. */
VkPhysicalDeviceFeatures
VKRDeviceEnabledCoreFeatures(const VKRDevice *dev, const VkPhysicalDeviceFeatures &core)
{
   VkPhysicalDeviceFeatures on = {};
   // These are requested without looking at what the device reports. If one of them is missing,
   // vkCreateDevice returns VK_ERROR_FEATURE_NOT_PRESENT and the attempt ends there, so adding a
   // feature to this list raises the minimum a device has to offer.
   on.robustBufferAccess = on.imageCubeArray = on.independentBlend = on.geometryShader =
      on.tessellationShader = on.sampleRateShading = on.dualSrcBlend = on.logicOp =
      on.depthClamp = on.depthBiasClamp = on.fillModeNonSolid = on.wideLines = on.largePoints =
      on.multiViewport = on.samplerAnisotropy = on.textureCompressionBC =
      on.occlusionQueryPrecise = on.pipelineStatisticsQuery =
      on.vertexPipelineStoresAndAtomics = on.fragmentStoresAndAtomics =
      on.shaderTessellationAndGeometryPointSize = on.shaderImageGatherExtended =
      on.shaderStorageImageWriteWithoutFormat = on.shaderClipDistance =
      on.shaderCullDistance = VK_TRUE;
   // The one feature decided by vendor: it is left off for llvmpipe and demanded from every other
   // device.
   on.shaderStorageImageExtendedFormats = dev->isLlvmpipe ? VK_FALSE : VK_TRUE;
   // These three are optional. Copying the reported value means that they are requested only where
   // supported and can never make device creation fail.
   on.shaderFloat64 = core.shaderFloat64;
   on.shaderInt64 = core.shaderInt64;
   on.shaderResourceMinLod = core.shaderResourceMinLod;
   return on;
}

/*
 * The creation chain: the extension feature records to turn on, as the
 * device reported them, some only when it supports their main feature.
 * Returns the head of the chain.
 */
void *
VKRDeviceChainEnabledFeatures(VKRDevice *dev)
{
   const VKRExtensionFlags &ext = dev->extensions;
   void *chain = nullptr;
   void **cc = &chain;
   // Only the A4R4G4B4 half of the extension is turned on. The other format's flag is cleared in
   // the device record itself, so from here on the record describes what was enabled, not what the
   // device could do.
   if (ext.EXT_4444_formats && dev->formats4444Features.formatA4R4G4B4) {
      dev->formats4444Features.formatA4B4G4R4 = VK_FALSE;
      VKRDeviceChain(cc, &dev->formats4444Features,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_4444_FORMATS_FEATURES_EXT);
   }
   if (ext.EXT_custom_border_color && dev->customBorderColorFeatures.customBorderColorWithoutFormat) {
      // The number of samplers with a custom border color is limited per device, so the limit is
      // copied as the starting budget. It stays zero when the extension or its without-format
      // feature is missing.
      dev->customBorderColorBudget = dev->customBorderColorProps.maxCustomBorderColorSamplers;
      VKRDeviceChain(cc, &dev->customBorderColorFeatures,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_FEATURES_EXT);
   }
   if (ext.EXT_depth_clip_enable && dev->depthClipFeatures.depthClipEnable) {
      VKRDeviceChain(cc, &dev->depthClipFeatures,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_CLIP_ENABLE_FEATURES_EXT);
   }
   if (ext.EXT_extended_dynamic_state && dev->dynamicStateFeatures.extendedDynamicState) {
      VKRDeviceChain(cc, &dev->dynamicStateFeatures,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT);
   }
   // This record is passed on as reported, without a test of a main feature: each line mode is its
   // own flag, and those that are false simply remain off.
   if (ext.EXT_line_rasterization) {
      VKRDeviceChain(cc, &dev->lineFeatures,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LINE_RASTERIZATION_FEATURES_EXT);
   }
   if (ext.EXT_primitive_topology_list_restart) {
      VKRDeviceChain(cc, &dev->listRestartFeatures,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRIMITIVE_TOPOLOGY_LIST_RESTART_FEATURES_EXT);
   }
   if (ext.EXT_provoking_vertex) {
      VKRDeviceChain(cc, &dev->provokingVertexFeatures,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROVOKING_VERTEX_FEATURES_EXT);
   }
   if (ext.EXT_robustness2) {
      VKRDeviceChain(cc, &dev->robustness2Features,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT);
   }
   if (ext.EXT_shader_atomic_float && dev->atomicFloatFeatures.shaderImageFloat32Atomics) {
      dev->atomicFloatFeatures.shaderImageFloat32Atomics = VK_TRUE;
      VKRDeviceChain(cc, &dev->atomicFloatFeatures,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_ATOMIC_FLOAT_FEATURES_EXT);
   }
   if (ext.EXT_shader_demote_to_helper_invocation &&
       dev->demoteFeatures.shaderDemoteToHelperInvocation) {
      VKRDeviceChain(cc, &dev->demoteFeatures,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_DEMOTE_TO_HELPER_INVOCATION_FEATURES_EXT);
   }
   if (ext.EXT_texel_buffer_alignment && dev->texelBufferAlignmentFeatures.texelBufferAlignment) {
      VKRDeviceChain(cc, &dev->texelBufferAlignmentFeatures,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TEXEL_BUFFER_ALIGNMENT_FEATURES_EXT);
   }
   if (ext.EXT_transform_feedback) {
      VKRDeviceChain(cc, &dev->transformFeedbackFeatures,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TRANSFORM_FEEDBACK_FEATURES_EXT);
   }
   if (ext.EXT_vertex_attribute_divisor) {
      VKRDeviceChain(cc, &dev->divisorFeatures,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_ATTRIBUTE_DIVISOR_FEATURES_EXT);
   }
   if (ext.KHR_sampler_ycbcr_conversion) {
      VKRDeviceChain(cc, &dev->ycbcrFeatures,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLER_YCBCR_CONVERSION_FEATURES);
   }
   if (ext.EXT_ycbcr_image_arrays && dev->ycbcrImageArraysFeatures.ycbcrImageArrays) {
      VKRDeviceChain(cc, &dev->ycbcrImageArraysFeatures,
                     VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_YCBCR_IMAGE_ARRAYS_FEATURES_EXT);
   }
   // Null when no record was linked, which is a valid pNext for device creation.
   return chain;
}

/* The logical device with one queue, its entry points, its memory properties and queue. */
bool
VKRDeviceCreateLogicalDevice(VKRDevice *dev, const VkPhysicalDeviceFeatures &core,
                             const char *const *deviceExts, uint32_t deviceExtCount)
{
   float priority = 1.0f;
   VkDeviceQueueCreateInfo queueInfo = {};
   queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
   // One queue serves everything, taken from the family found by VKRDeviceFindQueueFamily. Vulkan
   // requires a priority for each queue; with a single queue its value has nothing to compete
   // against.
   queueInfo.queueFamilyIndex = dev->queueFamilyIndex;
   queueInfo.queueCount = 1;
   queueInfo.pQueuePriorities = &priority;

   VkPhysicalDeviceFeatures on = VKRDeviceEnabledCoreFeatures(dev, core);
   void *chain = VKRDeviceChainEnabledFeatures(dev);
   // Missing features from this point on are only reported. The request built above already left
   // them out, so creation does not depend on them.
   if (!core.shaderFloat64) {
      Log_Warning("Vulkan Renderer: shaderFloat64 not supported.  Emulated double precision "
                  "shader arithmetic will not be completely accurate.\n");
   }
   if (!dev->shaderImageFloat32Atomics) {
      Log_Info("Vulkan Renderer: Feature shaderImageFloat32Atomics is 0");
   }

   VkDeviceCreateInfo devInfo = {};
   devInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
   devInfo.pNext = chain;
   devInfo.queueCreateInfoCount = 1;
   devInfo.pQueueCreateInfos = &queueInfo;
   devInfo.enabledExtensionCount = deviceExtCount;
   devInfo.ppEnabledExtensionNames = deviceExts;
   // The core features go through this pointer, which Vulkan allows only while the pNext chain
   // holds no VkPhysicalDeviceFeatures2. The chain carries extension records alone, so a core
   // feature has to be added to the structure behind this pointer, not to the chain.
   devInfo.pEnabledFeatures = &on;
   VkResult r = VK.CreateDevice(dev->physDevice, &devInfo, VK.allocator, &dev->device);
   // Unlinked right after the call and before its result is examined, so the records are plain
   // values again on the failure path too.
   VKRDeviceUnlinkChain(chain);
   if (r != VK_SUCCESS || dev->device == VK_NULL_HANDLE) {
      dev->device = VK_NULL_HANDLE;
      Log_Warning("Vulkan Renderer: VkCreateDevice failed (%s)\n", VKR_ResultName(r));
      return false;
   }
   // Loads the entry points for the device and the enabled extensions. All device-level calls
   // after this point, including those in the pool step, go through them.
   if (!VKRUtil_LoadDeviceProcs(dev->device, &dev->extensions)) {
      Log_Warning("Vulkan Renderer: VkCreateDevice failed (%s)\n", VKR_ResultName(r));
      /* The table may lack vkDestroyDevice now: ask the loader for it. */
      PFN_vkDestroyDevice destroy = reinterpret_cast<PFN_vkDestroyDevice>(
         VK.GetDeviceProcAddr(dev->device, "vkDestroyDevice"));
      if (destroy != nullptr) {
         destroy(dev->device, VK.allocator);
      }
      // As with the instance, the null handle tells VKRDevice_Destroy that there is no device
      // left, so it skips the whole block of device-level destruction.
      dev->device = VK_NULL_HANDLE;
      return false;
   }

   VK.GetPhysicalDeviceMemoryProperties(dev->physDevice, &dev->memProps);
   VK.GetDeviceQueue(dev->device, dev->queueFamilyIndex, 0, &dev->queue);
   return true;
}

/*
 * The device-wide pools and layouts: command pool, descriptor pool (the
 * renderer cannot run without it), query pools, view cache and the empty
 * descriptor-set layout. Only the descriptor pool is required.
 */
void
VKRDeviceCreatePools(VKRDevice *dev)
{
   VkCommandPoolCreateInfo cmdPoolInfo = {};
   cmdPoolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
   // Allows command buffers from this pool to be reset one at a time. Without the flag they could
   // only be recycled together by resetting the pool.
   cmdPoolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
   cmdPoolInfo.queueFamilyIndex = dev->queueFamilyIndex;
   VkResult r = VK.CreateCommandPool(dev->device, &cmdPoolInfo, VK.allocator, &dev->cmdPool);
   if (r != VK_SUCCESS) {
      // Logged and left null rather than ending the start-up; the destruction code tests the
      // handle before using it.
      dev->cmdPool = VK_NULL_HANDLE;
      Log_Warning("Vulkan Renderer: VK.CreateCommandPool(dev->device, &cmdPoolInfo, "
                  "VK.allocator, &dev->cmdPool) call failed, result = %s\n", VKR_ResultName(r));
   }

   // The counts are totals over all sets taken from the pool, per descriptor type, and run out
   // independently of maxSets below. No creation flags are set, so Vulkan does not permit freeing
   // single sets; space comes back only when the pool is reset or destroyed.
   static const VkDescriptorPoolSize kPoolSizes[] = {
      { VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 3276 },
      { VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 409 },
      { VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 3276 },
      { VK_DESCRIPTOR_TYPE_SAMPLER, 1638 },
      { VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 1638 },
      { VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 819 },
      { VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 819 },
      { VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 409 },
   };
   VkDescriptorPoolCreateInfo descPoolCreateInfo = {};
   descPoolCreateInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
   descPoolCreateInfo.maxSets = 8192;
   descPoolCreateInfo.poolSizeCount = sizeof kPoolSizes / sizeof kPoolSizes[0];
   descPoolCreateInfo.pPoolSizes = kPoolSizes;
   r = VK.CreateDescriptorPool(dev->device, &descPoolCreateInfo, VK.allocator,
                               &dev->descriptorPool);
   if (r != VK_SUCCESS) {
      Log_Warning("Vulkan Renderer: VK.CreateDescriptorPool(dev->device, &descPoolCreateInfo, "
                  "VK.allocator, &dev->descriptorPool) call failed, result = %s\n",
                  VKR_ResultName(r));
   }
   /* Nothing draws without descriptor sets: like running out of memory. */
   VERIFY(r == VK_SUCCESS);

   dev->queryPools[VKR_QUERYPOOL_OCCLUSION] = VKRDevice_CreateQueryPool(dev, VK_QUERY_TYPE_OCCLUSION);
   dev->queryPools[VKR_QUERYPOOL_PIPELINE_STATS] =
      VKRDevice_CreateQueryPool(dev, VK_QUERY_TYPE_PIPELINE_STATISTICS);
   dev->queryPools[VKR_QUERYPOOL_TIMESTAMP] = VKRDevice_CreateQueryPool(dev, VK_QUERY_TYPE_TIMESTAMP);
   // Transform-feedback queries exist only with the extension. Without it the slot keeps its null
   // handle, and VKRDevice_QueryPoolForType returns that null for stream queries.
   if (dev->extensions.EXT_transform_feedback) {
      dev->queryPools[VKR_QUERYPOOL_TF_STREAM] =
         VKRDevice_CreateQueryPool(dev, VK_QUERY_TYPE_TRANSFORM_FEEDBACK_STREAM_EXT);
   }

   dev->viewCache = VKRViewCache_Create(dev);

   // Left without flags or bindings on purpose, this describes a set that holds nothing.
   VkDescriptorSetLayoutCreateInfo info = {};
   info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
   r = VK.CreateDescriptorSetLayout(dev->device, &info, VK.allocator,
                                    &dev->emptyDescriptorSetLayout);
   if (r != VK_SUCCESS) {
      dev->emptyDescriptorSetLayout = VK_NULL_HANDLE;
      Log_Warning("Vulkan Renderer: VK.CreateDescriptorSetLayout(dev->device, &info, "
                  "VK.allocator, &dev->emptyDescriptorSetLayout) call failed, result = %s\n",
                  VKR_ResultName(r));
   }
}

/* Queries must be reset before their first use; every pool once, in the encoder's buffer. */
void
VKRDeviceResetQueryPools(VKRDevice *dev)
{
   // vkCmdResetQueryPool is only legal outside a render pass, hence the choice of this encoder
   // call. The command is only recorded here, so the encoder must exist first and the reset takes
   // effect when its buffer executes.
   VkCommandBuffer cmd =
      VKRCommandEncoder_GetCommandBufferOutsideRenderPass(dev->encoder, nullptr, nullptr);
   for (VkQueryPool pool : dev->queryPools) {
      if (pool != VK_NULL_HANDLE) {
         // The range covers every slot, using the same constant that VKRDevice_CreateQueryPool
         // used for the pool's size; the two have to stay equal.
         VK.CmdResetQueryPool(cmd, pool, 0, VKR_QUERY_POOL_SIZE);
      }
   }
}

/*
 * The sampler of slots that have none: clamp to edge, linear, white
 * border, the whole LOD range.
 */
VKRSampler *
VKRDeviceCreateFallbackSampler(VKRDevice *dev)
{
   Shim3DSamplerDesc fallback = {};
   fallback.addressU = fallback.addressV = fallback.addressW = 3;
   fallback.magFilter = fallback.minFilter = 2;
   for (float &c : fallback.borderColor) {
      c = 1.0f;
   }
   // The limits span the whole float range, so this sampler never clamps the level of detail.
   fallback.minLOD = -FLT_MAX;
   fallback.maxLOD = FLT_MAX;
   fallback.maxAnisotropy = 1;
   return VKRSampler_Create(dev, &fallback);
}

}  // namespace

// Runs one complete creation attempt and returns null on failure with everything released.
// VKRDevice_Create may call it twice under different DISPLAY values, so no state may be carried
// from one attempt into the next.
VKRDevice *
VKRDevice_CreateInt(void)
{
   // The zeroed allocation is what makes partial destruction work: handles that were never created
   // are null and extension flags that were never set are false.
   VKRDevice *dev = static_cast<VKRDevice *>(QELMemMgr_Calloc(VKR_MEM_RENDERER, 1, sizeof *dev));
   // Remembered because VKRDevice_Destroy destroys the instance only on the thread that created
   // it.
   dev->createThread = Util_GetCurrentThreadId();

   bool validationFound = false;
   const char *deviceExts[VKR_MAX_ENABLED_NAMES];
   uint32_t deviceExtCount = 0;
   VkPhysicalDeviceFeatures core = {};
   // The order is fixed by data: the instance yields the physical device, its vendor flags steer
   // the extensions, these decide which features are queried, and extensions, queue family and
   // features together go into the logical device. The || chain stops at the first failure, so no
   // step runs on missing input.
   if (!VKRDeviceCreateInstance(dev, &validationFound) ||
       !VKRDevicePickPhysicalDevice(dev, validationFound) ||
       !VKRDeviceEnableDeviceExtensions(dev, deviceExts, &deviceExtCount) ||
       !VKRDeviceFindQueueFamily(dev) || !VKRDeviceQueryFeatures(dev, &core) ||
       !VKRDeviceCreateLogicalDevice(dev, core, deviceExts, deviceExtCount)) {
      VKRDevice_Destroy(dev);
      return nullptr;
   }
   VKRDeviceCreatePools(dev);

   dev->appliedState.viewportCount = 1;
   // Placed after the feature query, whose line features it needs, and before the translator
   // capabilities, encoder and sampler are created, so the workaround values are already in the
   // record when those receive the device.
   VKRDevice_SetWorkarounds(dev);

   dev->translatorCaps = VKRShader_GetTranslatorCaps(dev);
   // The encoder comes after the pools and before the query reset, which records into its command
   // buffer.
   dev->encoder = VKRCommandEncoder_Create(dev);
   VKRDeviceResetQueryPools(dev);
   dev->fallbackSampler = VKRDeviceCreateFallbackSampler(dev);
   return dev;
}

// Tries to create the device with DISPLAY naming the console display, then once more with DISPLAY
// unset, and puts the caller's value back in either case. The environment belongs to the whole
// process, so the lock is held from before the first read until after the value has been restored.
VKRDevice *
VKRDevice_Create(void)
{
   QELLock_Acquire();
   const char *old = Posix_Getenv("DISPLAY");
   // A copy is needed because the pointer from getenv may become invalid once the variable is
   // changed. A null copy records that the variable was not set, which is restored at the end by
   // unsetting it instead of giving it a value.
   char *saved = old != nullptr ? strdup(old) : nullptr;
   VKRDevice *dev = nullptr;

   if (XConnection_OpenConsoleDisplay()) {
      const char *name = QELXlib_XDisplayString(XConnection_GetConsoleDisplay());
      // The display name belongs to the X connection, which is closed before the name is last
      // needed, so a private copy is used and freed afterwards.
      char *display = strdup(name != nullptr ? name : "");
      Log_Info("Vulkan Renderer: %s trying DISPLAY=%s\n", "VKRDevice_Create", display);
      Posix_Setenv("DISPLAY", display, 1);
      dev = VKRDevice_CreateInt();
      if (dev != nullptr) {
         // The result is remembered in the record so that VKRDevice_Destroy gives up the reference
         // exactly when one was taken. It is requested while the console connection is still open.
         dev->usesRenderingDisplay = XConnection_ReferenceRenderingDisplay(display);
      }
      XConnection_CloseConsoleDisplay();
      free(display);
   }
   // Reached both when no console display could be opened and when the attempt with it failed.
   // Unsetting the variable lets the second attempt run without any X display.
   if (dev == nullptr) {
      Posix_Unsetenv("DISPLAY");
      Log_Info("Vulkan Renderer: %s trying DISPLAY=%s\n", "VKRDevice_Create", "(null)");
      dev = VKRDevice_CreateInt();
   }
   if (dev != nullptr) {
      const char *now = Posix_Getenv("DISPLAY");
      Log_Info("Vulkan Renderer: %s: Succeeded with DISPLAY=%s\n", "VKRDevice_Create",
               now != nullptr ? now : "(null)");
   }
   // Restored on success and on failure alike, so the change of DISPLAY is only visible during
   // this call.
   if (saved != nullptr) {
      Posix_Setenv("DISPLAY", saved, 1);
      free(saved);
   } else {
      Posix_Unsetenv("DISPLAY");
   }
   QELLock_Release();
   return dev;
}

/*
 * Driver policy, limits, destruction and the device-owned objects.
 */

bool
VKRDevice_CheckDriver(const VkPhysicalDeviceProperties *props,
                      const VkPhysicalDeviceDriverProperties *driverProps)
{
   // Mesa's 0x10005 becomes 0x0005 here and falls to the default case. An llvmpipe device is
   // therefore never accepted by this check and can be reached only through forceDevice or
   // allowUnsupportedDevices.
   uint16_t vendor = (uint16_t)props->vendorID;
   uint32_t family = QELGPU_LookupFamily(vendor, (uint16_t)props->deviceID);
   switch (vendor) {
   case 0x10DE:
      // The family numbers rise with newer hardware, so a single bound is enough: for Nvidia 25 is
      // refused and 26 accepted. The Intel and AMD bounds work the same way.
      if (family > 25) {
         return true;
      }
      Log_Info("Vulkan Renderer: Pre-Turing Nvidia GPUs not supported at this time.  Falling "
               "back to GL renderer...\n");
      return false;
   case 0x8086:
      if (family > 31) {
         return true;
      }
      Log_Info("Vulkan Renderer: Pre-Skylake Intel GPUs not supported at this time.\n");
      return false;
   case 0x1002:
      // Tested ahead of the hardware and version rules because the version bound below is meant
      // for AMDVLK's numbering and says nothing about radv's.
      if (strcmp(driverProps->driverName, "radv") == 0) {
         Log_Info("Vulkan Renderer: Only the AMDVLK driver is supported at this time.\n");
         return false;
      }
      if (family <= 13) {
         Log_Info("Vulkan Renderer: Pre-RDNA AMD GPUs not supported at this time.\n");
         return false;
      }
      // The strict comparison means the first version accepted is 0x8000BC, the one named in the
      // message.
      if (props->driverVersion > 0x8000BB) {
         return true;
      }
      Log_Info("Vulkan Renderer: AMDVLK 2021 Q2.4 driver (0x8000bc) or later required.\n");
      return false;
   // Unknown vendors are refused without a message.
   default:
      return false;
   }
}

// Writes the limits, features, extension details and memory layout to the log and changes nothing.
// Extension blocks appear only for enabled extensions, since the records of the others were never
// filled. It reads what VKRDeviceQueryFeatures and VKRDeviceCreateLogicalDevice stored, so it
// needs a fully created device.
void
VKRDevice_LogLimits(VKRDevice *dev)
{
   const VkPhysicalDeviceLimits &l = dev->props.limits;
   Log_Info("Vulkan Renderer: Physical Device Limits:\n");
// The # operator prints the field's own name, so label and value cannot drift apart. The values
// are cast to unsigned to suit %u, which makes these macros unsuitable for 64-bit sizes and
// floats; those are printed by explicit calls.
#define VKR_LIMIT_EQ(n) Log_Info("Vulkan Renderer:   " #n "=%u\n", (unsigned)l.n)
#define VKR_VALUE(s, n) Log_Info("Vulkan Renderer:   " #n " = %u\n", (unsigned)(s).n)
   VKR_LIMIT_EQ(maxImageDimension2D);
   VKR_LIMIT_EQ(maxVertexInputAttributes);
   VKR_LIMIT_EQ(maxBoundDescriptorSets);
   VKR_LIMIT_EQ(maxDescriptorSetUniformBuffers);
   Log_Info("Vulkan Renderer:   minUniformBufferOffsetAlignment=%u\n",
            (unsigned)l.minUniformBufferOffsetAlignment);
   VKR_LIMIT_EQ(maxTessellationGenerationLevel);
   VKR_LIMIT_EQ(maxTessellationPatchSize);
   VKR_LIMIT_EQ(maxTessellationControlPerVertexInputComponents);
   VKR_LIMIT_EQ(maxTessellationControlPerVertexOutputComponents);
   VKR_LIMIT_EQ(maxTessellationControlPerPatchOutputComponents);
   VKR_LIMIT_EQ(maxTessellationControlTotalOutputComponents);
   VKR_LIMIT_EQ(maxTessellationEvaluationInputComponents);
   VKR_LIMIT_EQ(maxTessellationEvaluationOutputComponents);
   Log_Info("Vulkan Renderer:   pointSizeRange = %f, %f\n", l.pointSizeRange[0],
            l.pointSizeRange[1]);
   Log_Info("Vulkan Renderer:   pointSizeGranularity = %f\n", l.pointSizeGranularity);
   Log_Info("Vulkan Renderer:   lineWidthRange = %f, %f\n", l.lineWidthRange[0],
            l.lineWidthRange[1]);
   Log_Info("Vulkan Renderer:   lineWidthGranularity = %f\n", l.lineWidthGranularity);
   VKR_VALUE(l, strictLines);
   VKR_VALUE(l, standardSampleLocations);
   VKR_VALUE(l, maxMemoryAllocationCount);
   // Warns for 16777215 or fewer; a device reporting 4096 allocations, for example, gets the line.
   if (l.maxMemoryAllocationCount <= 0xFFFFFF) {
      Log_Warning("Vulkan Renderer:  low maxMemoryAllocationCount (%u)",
                  l.maxMemoryAllocationCount);
   }
   VKR_VALUE(l, maxPushConstantsSize);
   Log_Info("Vulkan Renderer:   srvSampleFlags integerColor=%u, color=%u, depth=%u\n",
            l.sampledImageIntegerSampleCounts, l.sampledImageColorSampleCounts,
            l.sampledImageDepthSampleCounts);
   Log_Info("Vulkan Renderer:   attachmentSampleFlags color=%u, depth=%u\n",
            l.framebufferColorSampleCounts, l.framebufferDepthSampleCounts);
   Log_Info("Vulkan Renderer:   noAttachmentsSampleFlags=%u\n",
            l.framebufferNoAttachmentsSampleCounts);

   VkPhysicalDeviceFeatures f = {};
   // Queried again because the record keeps only three of the core features; the complete
   // structure was local to VKRDevice_CreateInt. The values show what the hardware supports, not
   // what was turned on.
   VK.GetPhysicalDeviceFeatures(dev->physDevice, &f);
#define VKR_FEATURE(n) Log_Info("Vulkan Renderer:   " #n "=%u\n", (unsigned)f.n)
   VKR_FEATURE(robustBufferAccess);
   VKR_FEATURE(imageCubeArray);
   VKR_FEATURE(geometryShader);
   VKR_FEATURE(tessellationShader);
   VKR_FEATURE(wideLines);
   VKR_FEATURE(largePoints);
   VKR_FEATURE(samplerAnisotropy);
   VKR_FEATURE(shaderFloat64);
#undef VKR_FEATURE

   const VKRExtensionFlags &e = dev->extensions;
   if (e.EXT_custom_border_color) {
      Log_Info("Vulkan Renderer: VK_EXT_custom_border_color:\n");
      Log_Info("Vulkan Renderer:   customBorderColorWithoutFormat = %u\n",
               dev->customBorderColorFeatures.customBorderColorWithoutFormat ? 1u : 0u);
      VKR_VALUE(dev->customBorderColorProps, maxCustomBorderColorSamplers);
   }
   if (e.EXT_line_rasterization) {
      Log_Info("Vulkan Renderer: VK_EXT_line_rasterization:\n");
      VKR_VALUE(dev->lineFeatures, rectangularLines);
      VKR_VALUE(dev->lineFeatures, bresenhamLines);
      VKR_VALUE(dev->lineFeatures, smoothLines);
      VKR_VALUE(dev->lineFeatures, stippledRectangularLines);
      VKR_VALUE(dev->lineFeatures, stippledBresenhamLines);
      VKR_VALUE(dev->lineFeatures, stippledSmoothLines);
      VKR_VALUE(dev->lineProps, lineSubPixelPrecisionBits);
   }
   if (e.EXT_primitive_topology_list_restart) {
      Log_Info("Vulkan Renderer: VK_EXT_primitive_topology_list_restart:\n");
      VKR_VALUE(dev->listRestartFeatures, primitiveTopologyListRestart);
      VKR_VALUE(dev->listRestartFeatures, primitiveTopologyPatchListRestart);
   }
   if (e.EXT_provoking_vertex) {
      Log_Info("Vulkan Renderer: VK_EXT_provoking_vertex:\n");
      VKR_VALUE(dev->provokingVertexFeatures, provokingVertexLast);
      VKR_VALUE(dev->provokingVertexFeatures, transformFeedbackPreservesProvokingVertex);
      VKR_VALUE(dev->provokingVertexProps, provokingVertexModePerPipeline);
      VKR_VALUE(dev->provokingVertexProps, transformFeedbackPreservesTriangleFanProvokingVertex);
   }
   if (e.EXT_robustness2) {
      Log_Info("Vulkan Renderer: VK_EXT_robustness2:\n");
      Log_Info("Vulkan Renderer:   robustBufferAccess2=%d, robustImageAccess2=%d, "
               "nullDescriptor=%d\n", (int)dev->robustness2Features.robustBufferAccess2,
               (int)dev->robustness2Features.robustImageAccess2,
               (int)dev->robustness2Features.nullDescriptor);
      Log_Info("Vulkan Renderer:   robustUniformBufferAccessSizeAlignment=%d\n",
               (int)dev->robustness2Props.robustUniformBufferAccessSizeAlignment);
   }
   if (e.EXT_transform_feedback) {
      const VkPhysicalDeviceTransformFeedbackPropertiesEXT &t = dev->transformFeedbackProps;
      Log_Info("Vulkan Renderer: VK_EXT_transform_feedback:\n");
      VKR_VALUE(dev->transformFeedbackFeatures, transformFeedback);
      VKR_VALUE(dev->transformFeedbackFeatures, geometryStreams);
      VKR_VALUE(t, maxTransformFeedbackStreams);
      VKR_VALUE(t, maxTransformFeedbackBuffers);
      Log_Info("Vulkan Renderer:   maxTransformFeedbackBufferSize = %lu\n",
               (unsigned long)t.maxTransformFeedbackBufferSize);
      VKR_VALUE(t, maxTransformFeedbackStreamDataSize);
      VKR_VALUE(t, maxTransformFeedbackBufferDataSize);
      VKR_VALUE(t, maxTransformFeedbackBufferDataStride);
      VKR_VALUE(t, transformFeedbackQueries);
      VKR_VALUE(t, transformFeedbackStreamsLinesTriangles);
      VKR_VALUE(t, transformFeedbackRasterizationStreamSelect);
      VKR_VALUE(t, transformFeedbackDraw);
   }
   if (e.EXT_vertex_attribute_divisor) {
      Log_Info("Vulkan Renderer: VK_EXT_vertex_attribute_divisor:\n");
      VKR_VALUE(dev->divisorFeatures, vertexAttributeInstanceRateDivisor);
      VKR_VALUE(dev->divisorFeatures, vertexAttributeInstanceRateZeroDivisor);
      VKR_VALUE(dev->divisorProps, maxVertexAttribDivisor);
   }
   if (e.EXT_ycbcr_image_arrays) {
      Log_Info("Vulkan Renderer: VK_EXT_ycbcr_image_arrays:\n");
      Log_Info("Vulkan Renderer:   ycbcrImageArrays = %d\n",
               (int)dev->ycbcrImageArraysFeatures.ycbcrImageArrays);
   }
   if (e.KHR_sampler_ycbcr_conversion) {
      Log_Info("Vulkan Renderer: VK_KHR_sampler_ycbcr_conversion:\n");
      VKR_VALUE(dev->ycbcrFeatures, samplerYcbcrConversion);
      // The loop runs over four consecutive VkFormat values, the same four 4:2:2 and 4:2:0 formats
      // that kYcbcrRows refers to.
      for (uint32_t fmt = 1000156000; fmt <= 1000156003; fmt++) {
         VkFormatProperties fp = {};
         VK.GetPhysicalDeviceFormatProperties(dev->physDevice, (VkFormat)fmt, &fp);
         Log_Info("Vulkan Renderer:   %s's PFF flags: %s\n", VKR_FormatName((VkFormat)fmt),
                  VKR_FormatFeatureFlagsName(fp.linearTilingFeatures | fp.optimalTilingFeatures,
                                             nullptr));
      }
   }
   if (e.KHR_shader_float_controls) {
      const VkPhysicalDeviceFloatControlsProperties &fc = dev->floatControlsProps;
      Log_Info("Vulkan Renderer: VK_KHR_shader_float_controls:\n");
      Log_Info("Vulkan Renderer:   denormBehaviorIndependence = %s\n",
               VKR_FloatControlsIndependenceName(fc.denormBehaviorIndependence));
      Log_Info("Vulkan Renderer:   roundingModeIndependence = %s\n",
               VKR_FloatControlsIndependenceName(fc.roundingModeIndependence));
      VKR_VALUE(fc, shaderSignedZeroInfNanPreserveFloat16);
      VKR_VALUE(fc, shaderSignedZeroInfNanPreserveFloat32);
      VKR_VALUE(fc, shaderSignedZeroInfNanPreserveFloat64);
      VKR_VALUE(fc, shaderDenormPreserveFloat16);
      VKR_VALUE(fc, shaderDenormPreserveFloat32);
      VKR_VALUE(fc, shaderDenormPreserveFloat64);
      VKR_VALUE(fc, shaderDenormFlushToZeroFloat16);
      VKR_VALUE(fc, shaderDenormFlushToZeroFloat32);
      VKR_VALUE(fc, shaderDenormFlushToZeroFloat64);
      VKR_VALUE(fc, shaderRoundingModeRTEFloat16);
      VKR_VALUE(fc, shaderRoundingModeRTEFloat32);
      VKR_VALUE(fc, shaderRoundingModeRTEFloat64);
      VKR_VALUE(fc, shaderRoundingModeRTZFloat16);
      VKR_VALUE(fc, shaderRoundingModeRTZFloat32);
      VKR_VALUE(fc, shaderRoundingModeRTZFloat64);
   }
#undef VKR_VALUE
#undef VKR_LIMIT_EQ

   const VkPhysicalDeviceMemoryProperties &m = dev->memProps;
   Log_Info("Vulkan Renderer: Memory properties:\n");
   Log_Info("Vulkan Renderer:   Memory Heaps:\n");
   for (uint32_t i = 0; i < m.memoryHeapCount; i++) {
      Log_Info("Vulkan Renderer:     %2u: size = %lu MB  flags = %s\n", i,
               (unsigned long)(m.memoryHeaps[i].size >> 20),
               VKR_MemoryHeapFlagsName(m.memoryHeaps[i].flags));
   }
   Log_Info("Vulkan Renderer:   Memory Types:\n");
   for (uint32_t i = 0; i < m.memoryTypeCount; i++) {
      Log_Info("Vulkan Renderer:     %2u: heapIndex = %u  flags = %s\n", i,
               m.memoryTypes[i].heapIndex,
               VKR_MemoryPropertyFlagsName(m.memoryTypes[i].propertyFlags));
   }
}

// Compares the limits with what the renderer wants, and only warns about shortfalls. Its lasting
// effect is the push-constant budget, which is settled here and has to be in place before anything
// reads pushConstantBytes.
void
VKRDevice_CheckFeatures(VKRDevice *dev)
{
   VkPhysicalDeviceLimits &l = dev->props.limits;
   VKRDeviceCheckLimit("maxGeometryInputComponents", l.maxGeometryInputComponents, 64);
   VKRDeviceCheckLimit("maxGeometryOutputVertices", l.maxGeometryOutputVertices, 256);
   VKRDeviceCheckLimit("maxGeometryTotalOutputComponents", l.maxGeometryTotalOutputComponents,
                       1024);
   VKRDeviceCheckLimit("maxGeometryShaderInvocations", l.maxGeometryShaderInvocations, 32);
   VKRDeviceCheckLimit("maxPerStageDescriptorUniformBuffers",
                       l.maxPerStageDescriptorUniformBuffers, 15);
   VKRDeviceCheckLimit("maxViewports", l.maxViewports, 16);
   if (!l.timestampComputeAndGraphics) {
      Log_Info("Vulkan Renderer: Warning: device does not support timestamps.\n");
   }
   // The limit is cut in the record as well as in the budget: a device with 4096 bytes ends up
   // with 1024 in both, while one with 256 keeps 256. VKRDevice_LogLimits prints the cut value if
   // it runs later.
   if (l.maxPushConstantsSize > 1024) {
      l.maxPushConstantsSize = 1024;
   }
   dev->pushConstantBytes = l.maxPushConstantsSize;

   if (dev->extensions.KHR_sampler_ycbcr_conversion) {
      VkSamplerYcbcrConversionImageFormatProperties ycbcrProps = {};
      ycbcrProps.sType = VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_IMAGE_FORMAT_PROPERTIES;
      VkImageFormatProperties2 formatProps2 = {};
      formatProps2.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2;
      formatProps2.pNext = &ycbcrProps;
      VkPhysicalDeviceImageFormatInfo2 formatInfo2 = {};
      formatInfo2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2;
      formatInfo2.format = VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
      formatInfo2.type = VK_IMAGE_TYPE_2D;
      formatInfo2.tiling = VK_IMAGE_TILING_OPTIMAL;
      formatInfo2.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
      VkResult r = VK.GetPhysicalDeviceImageFormatProperties2(dev->physDevice, &formatInfo2,
                                                              &formatProps2);
      if (r != VK_SUCCESS) {
         Log_Warning("Vulkan Renderer: VK.GetPhysicalDeviceImageFormatProperties2("
                     "dev->physDevice, &formatInfo2, &formatProps2) call failed, result = %s\n",
                     VKR_ResultName(r));
      }
   }
   if (dev->extensions.EXT_vertex_attribute_divisor &&
       !dev->divisorFeatures.vertexAttributeInstanceRateZeroDivisor) {
      Log_Info("Vulkan Renderer: Instance rate zero not supported.\n");
   }
}

// Takes apart a complete or a partly built record, working from users to what they use: renderer
// objects, the encoder, raw Vulkan handles, the logical device, the instance, the record. Vulkan
// demands that a device's objects are destroyed before the device, and the device before its
// instance.
void
VKRDevice_Destroy(VKRDevice *dev)
{
   // On a failed creation this runs while VKRDevice_Create already holds the lock, so here it is
   // acquired a second time on the same thread and released once for each acquisition.
   QELLock_Acquire();
   if (dev->usesRenderingDisplay) {
      XConnection_UnreferenceRenderingDisplay();
      dev->usesRenderingDisplay = false;
   }
   if (dev->translatorCaps != nullptr) {
      QELMemMgr_Free(VKR_MEM_RENDERER, dev->translatorCaps);
      dev->translatorCaps = nullptr;
   }
   // The loop variable is a reference to the pointer, so each array slot is really cleared. These
   // samplers go before the conversions further down, which they may have been created with.
   for (VKRSampler *&s : dev->ycbcrSamplers) {
      VKRSampler_Destroy(dev, s);
      s = nullptr;
   }
   VKRDevice_DestroyDummyConstantBuffer(dev);
   VKRDevice_DestroyDummySOBuffer(dev);
   VKRDevice_DestroyDummyViews(dev);
   VKRDevice_DestroyPatchBuffer(dev);
   VKRSampler_Destroy(dev, dev->fallbackSampler);
   dev->fallbackSampler = nullptr;
   VkrBlit_DestroyBlitSet(dev->blitSet);
   dev->blitSet = nullptr;
   VKRChangeMap_Destroy(dev->changeMapSet);
   dev->changeMapSet = nullptr;
   VKRViewCache_Destroy(dev->viewCache);
   dev->viewCache = nullptr;
   // The encoder must go before the command and descriptor pools are destroyed, because destroying
   // a command pool also frees the command buffers allocated from it.
   if (dev->encoder != nullptr) {
      VKRCommandEncoder_Destroy(dev->encoder);
      dev->encoder = nullptr;
   }
   // All calls in this block need a live device. When creation failed earlier than that, or the
   // device was already destroyed after its entry points failed to load, the handle is null and
   // none of them runs.
   if (dev->device != VK_NULL_HANDLE) {
      for (VkSamplerYcbcrConversionInfo &c : dev->ycbcrConversions) {
         if (c.conversion != VK_NULL_HANDLE) {
            VK.DestroySamplerYcbcrConversionKHR(dev->device, c.conversion, VK.allocator);
            c.conversion = VK_NULL_HANDLE;
         }
      }
      if (dev->emptyDescriptorSetLayout != VK_NULL_HANDLE) {
         VK.DestroyDescriptorSetLayout(dev->device, dev->emptyDescriptorSetLayout, VK.allocator);
      }
      if (dev->descriptorPool != VK_NULL_HANDLE) {
         VK.DestroyDescriptorPool(dev->device, dev->descriptorPool, VK.allocator);
      }
      if (dev->cmdPool != VK_NULL_HANDLE) {
         VK.DestroyCommandPool(dev->device, dev->cmdPool, VK.allocator);
      }
      for (VkQueryPool &pool : dev->queryPools) {
         if (pool != VK_NULL_HANDLE) {
            VK.DestroyQueryPool(dev->device, pool, VK.allocator);
            pool = VK_NULL_HANDLE;
         }
      }
      VK.DestroyDevice(dev->device, VK.allocator);
      dev->device = VK_NULL_HANDLE;
   }
   if (dev->instance != VK_NULL_HANDLE) {
      // On another thread the instance is left alone and only the mismatch is logged. The record
      // is freed either way.
      if (Util_GetCurrentThreadId() == dev->createThread) {
         VK.DestroyInstance(dev->instance, VK.allocator);
      } else {
         Log_Info("Vulkan Renderer: VKRDevice create/destroy thread mismatch\n");
      }
   }
   // The counters come from VKRDevice_AccountAlloc and VKRDevice_AccountFree. Non-zero values in
   // use at exit mean that some allocation was not matched by a free.
   Log_Info("Vulkan Renderer: Max GPU memory used: %lu\n", (unsigned long)dev->gpuBytesPeak);
   Log_Info("Vulkan Renderer: GPU memory in use at exit: %lu\n",
            (unsigned long)dev->gpuBytesInUse);
   Log_Info("Vulkan Renderer: Max GPU allocations: %u\n", dev->gpuAllocationsPeak);
   Log_Info("Vulkan Renderer: GPU allocations at exit: %u\n", dev->gpuAllocationsInUse);
   QELMemMgr_Free(VKR_MEM_RENDERER, dev);
   QELLock_Release();
}

namespace {

// Maps one guest format to a Vulkan conversion. Each row owns two consecutive conversion indices,
// base for nearest chroma filtering and base + 1 for linear where the device supports it.
struct VKRYcbcrRow {
   uint32_t guestFormat;
   uint32_t base;
   VkFormat format;
   VkSamplerYcbcrModelConversion model;
   bool bgra;   /* components (B, G, R, A), else identity */
};

// The base of a row has to be twice its position, because VKRDevice_GetYcbcrConversion finds the
// row again by halving the index. New rows therefore go at the end, and six rows cover indices 0
// to 11.
const VKRYcbcrRow kYcbcrRows[] = {
   { 44, 0, VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601, false },
   { 121, 2, VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601, true },
   { 43, 4, VK_FORMAT_G8B8G8R8_422_UNORM, VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601, false },
   { 42, 6, VK_FORMAT_B8G8R8G8_422_UNORM, VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601, false },
   { 99, 8, VK_FORMAT_B8G8R8G8_422_UNORM, VK_SAMPLER_YCBCR_MODEL_CONVERSION_RGB_IDENTITY, true },
   { 100, 10, VK_FORMAT_G8B8G8R8_422_UNORM, VK_SAMPLER_YCBCR_MODEL_CONVERSION_RGB_IDENTITY, true },
};

}  // namespace

uint32_t
VKRDevice_YcbcrConversionIndex(uint32_t guestFormat, uint32_t selector)
{
   for (const VKRYcbcrRow &row : kYcbcrRows) {
      if (row.guestFormat == guestFormat) {
         // Any non-zero selector counts as 1. Guest format 43 with selector 1 gives 4 + 1 = 5;
         // halving 5 leads back to row 2, the same format, and the odd index asks for linear
         // chroma filtering.
         return row.base + (selector != 0 ? 1 : 0);
      }
   }
   return VKR_NO_YCBCR_CONVERSION;
}

// Returns the conversion for an index and creates it on first use. The result points into the
// device record, lives as long as the device and must not be freed by the caller. Its conversion
// handle is null when the extension is off or creation failed, so callers have to look at it. An
// index out of range returns null and leaves both outputs untouched.
const VkSamplerYcbcrConversionInfo *
VKRDevice_GetYcbcrConversion(VKRDevice *dev, uint32_t index, VkFormat *format,
                             VkFormatFeatureFlags *features)
{
   if (index >= VKR_YCBCR_COUNT) {
      return nullptr;
   }
   const VKRYcbcrRow &row = kYcbcrRows[index / 2];
   *format = row.format;
   *features = VKRDevice_FormatFeatures(dev, row.format);
   VkSamplerYcbcrConversionInfo *info = &dev->ycbcrConversions[index];
   // Set on every call so that the structure can be hung on a sampler's or view's pNext chain
   // directly. Clearing pNext also drops a link left by an earlier use.
   info->sType = VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_INFO;
   info->pNext = nullptr;
   // A handle that already exists is reused. After a failure it is null again, so the next call
   // for this index makes another attempt.
   if (dev->extensions.KHR_sampler_ycbcr_conversion && info->conversion == VK_NULL_HANDLE) {
      VkSamplerYcbcrConversionCreateInfo ycbcrCreateInfo = {};
      ycbcrCreateInfo.sType = VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_CREATE_INFO;
      ycbcrCreateInfo.format = row.format;
      ycbcrCreateInfo.ycbcrModel = row.model;
      ycbcrCreateInfo.ycbcrRange = VK_SAMPLER_YCBCR_RANGE_ITU_NARROW;
      // Rows without this flag keep the zeroed mapping, and zero is VK_COMPONENT_SWIZZLE_IDENTITY
      // for each component.
      if (row.bgra) {
         ycbcrCreateInfo.components = { VK_COMPONENT_SWIZZLE_B, VK_COMPONENT_SWIZZLE_G,
                                        VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_A };
      }
      // A format may support only one of the two chroma positions, so midpoint is used if it is
      // reported and cosited-even otherwise.
      VkChromaLocation loc = (*features & VK_FORMAT_FEATURE_MIDPOINT_CHROMA_SAMPLES_BIT)
                                ? VK_CHROMA_LOCATION_MIDPOINT : VK_CHROMA_LOCATION_COSITED_EVEN;
      ycbcrCreateInfo.xChromaOffset = ycbcrCreateInfo.yChromaOffset = loc;
      // Linear filtering needs both an odd index and the format's support. Without the support,
      // the even and the odd index of a row give equivalent nearest-filtered conversions.
      ycbcrCreateInfo.chromaFilter =
         (index & 1) &&
               (*features & VK_FORMAT_FEATURE_SAMPLED_IMAGE_YCBCR_CONVERSION_LINEAR_FILTER_BIT)
            ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
      VkResult r = VK.CreateSamplerYcbcrConversionKHR(dev->device, &ycbcrCreateInfo,
                                                      VK.allocator, &info->conversion);
      if (r != VK_SUCCESS) {
         info->conversion = VK_NULL_HANDLE;
         Log_Warning("Vulkan Renderer: VK.CreateSamplerYcbcrConversionKHR(dev->device, "
                     "&ycbcrCreateInfo, VK.allocator, &info->conversion) call failed, result = "
                     "%s\n", VKR_ResultName(r));
      }
   }
   return info;
}

// Returns the union of the linear-tiling and optimal-tiling features. A set bit therefore means
// that at least one tiling supports the feature, not that a particular one does.
VkFormatFeatureFlags
VKRDevice_FormatFeatures(VKRDevice *dev, VkFormat format)
{
   VkFormatProperties fp = {};
   VK.GetPhysicalDeviceFormatProperties(dev->physDevice, format, &fp);
   VkFormatFeatureFlags f = fp.linearTilingFeatures | fp.optimalTilingFeatures;
   // On Intel the YCbCr linear-filter bit is added when ordinary linear filtering is reported and
   // a separate reconstruction filter is not. This is what lets the odd conversion indices become
   // linear there. The range test relies on the four format values being consecutive, from
   // G8B8G8R8 4:2:2 to the two-plane 4:2:0 format.
   if (dev->isIntel && format >= VK_FORMAT_G8B8G8R8_422_UNORM &&
       format <= VK_FORMAT_G8_B8R8_2PLANE_420_UNORM &&
       (f & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) &&
       !(f & VK_FORMAT_FEATURE_SAMPLED_IMAGE_YCBCR_CONVERSION_SEPARATE_RECONSTRUCTION_FILTER_BIT)) {
      f |= VK_FORMAT_FEATURE_SAMPLED_IMAGE_YCBCR_CONVERSION_LINEAR_FILTER_BIT;
   }
   return f;
}

// Gives the raw handle of the sampler for empty slots, or a null handle when that sampler could
// not be created or has been destroyed.
VkSampler
VKRDevice_FallbackVkSampler(const VKRDevice *dev)
{
   return dev->fallbackSampler != nullptr ? dev->fallbackSampler->sampler : VK_NULL_HANDLE;
}

// Maps a query type number to the pool that holds such queries. Types 0, 4 and 7 share the
// occlusion pool, 1 and 2 the timestamp pool, 3 uses pipeline statistics, and 5, 6 and 8 to 15 use
// the stream pool. The result can be null if that pool failed to be created or needs the missing
// transform-feedback extension.
VkQueryPool
VKRDevice_QueryPoolForType(VKRDevice *dev, uint32_t queryType)
{
   static const uint8_t kPoolOfType[16] = {
      VKR_QUERYPOOL_OCCLUSION, VKR_QUERYPOOL_TIMESTAMP, VKR_QUERYPOOL_TIMESTAMP,
      VKR_QUERYPOOL_PIPELINE_STATS, VKR_QUERYPOOL_OCCLUSION, VKR_QUERYPOOL_TF_STREAM,
      VKR_QUERYPOOL_TF_STREAM, VKR_QUERYPOOL_OCCLUSION, VKR_QUERYPOOL_TF_STREAM,
      VKR_QUERYPOOL_TF_STREAM, VKR_QUERYPOOL_TF_STREAM, VKR_QUERYPOOL_TF_STREAM,
      VKR_QUERYPOOL_TF_STREAM, VKR_QUERYPOOL_TF_STREAM, VKR_QUERYPOOL_TF_STREAM,
      VKR_QUERYPOOL_TF_STREAM,
   };
   // Checked before the lookup, as the table has exactly 16 entries and a larger type would read
   // past its end.
   VERIFY(queryType < 16);
   return dev->queryPools[kPoolOfType[queryType]];
}

// Books one GPU allocation. Bytes and count have separate peaks because they may be reached at
// different times: many small blocks can set the highest count, and a single large block later the
// highest byte total. Allocating 100 and 50, then freeing the 100, leaves 50 in use with a peak of
// 150.
void
VKRDevice_AccountAlloc(VKRDevice *dev, uint64_t bytes)
{
   dev->gpuBytesInUse += bytes;
   dev->gpuAllocationsInUse++;
   if (dev->gpuBytesInUse > dev->gpuBytesPeak) {
      dev->gpuBytesPeak = dev->gpuBytesInUse;
   }
   if (dev->gpuAllocationsInUse > dev->gpuAllocationsPeak) {
      dev->gpuAllocationsPeak = dev->gpuAllocationsInUse;
   }
}

// Undoes one VKRDevice_AccountAlloc and must get the same byte count. The counters are unsigned in
// effect only for matching pairs, so a free without its allocation would falsify the totals; the
// peaks are left as they are.
void
VKRDevice_AccountFree(VKRDevice *dev, uint64_t bytes)
{
   dev->gpuBytesInUse -= bytes;
   dev->gpuAllocationsInUse--;
}
