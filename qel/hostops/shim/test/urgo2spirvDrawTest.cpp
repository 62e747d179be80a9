/*
 * URGO to SPIR-V stage interface, seen in pixels: vertex and pixel
 * programs written as URGO text become modules of a small graphics
 * pipeline of the test's own on lavapipe, under the validation layer
 * (an error fails the row); a 4 x 4 target is drawn once and read back.
 * Each row is one draw: the key bits it sets, how it draws and the
 * values the target must hold afterwards.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "qelMemEnvironment.h"
#include "shaderParseSM4.h"
#include "shaderTransSM4.h"
#include "sm4TessPrograms.h"
#include "triangleCoverage.h"
#include "urgo2spirv.h"
#include "urgoEmit.h"
#include "urgoScan.h"
#include "urgoText.h"
#include "vkGraphicsPipeline.h"

namespace {

// Turns shader programs into SPIR-V, draws with them on a real Vulkan device and compares the
// texels read back with expected numbers. Translate takes URGO text, while TranslateGuest first
// carries guest SM4 words through the parser and the URGO translator; both return an empty vector
// on failure. VkDraw::Run builds the objects for one draw, submits it, waits and returns four
// words per texel, which Component turns into numbers. The tests share one VkDraw through
// TheDevice, so they check its error first, clear findings before a draw and report them after it.
constexpr uint32_t kSize = 4;

// Takes URGO text through parsing, scanning and SPIR-V translation. A refusal at one of these
// steps records a non-fatal failure that quotes the text and gives an empty result, so a caller
// must check for empty before it draws. The programs get empty bindings, so they have to do
// without resources.
std::vector<uint32_t>
Translate(const char *text, const Urgo2SpirvKey &key, bool viewportIndexLayer = false)
{
   std::vector<uint32_t> out;
   uint32_t *program = UrgoText_ToProgram(text, nullptr);
   EXPECT_NE(program, nullptr) << text;
   if (program == nullptr) {
      return out;
   }
   // The low four bits of the program's second word give the stage, which both the scan and the
   // translation need.
   uint32_t stage = program[1] & 0xF;
   UrgoScanInfo scan;
   UrgoScanFunctions fn;
   UrgoScanResources res;
   // When the scan refuses, out stays empty and the check at the end reports it; the program is
   // still freed.
   if (UrgoScan_Program(program, stage, &scan, &fn, &res)) {
      Urgo2SpirvOptions options = {};
      options.maxGeometryOutputVertices = 256;
      options.viewportIndexLayer = viewportIndexLayer;
      Urgo2SpirvBindings bindings = {};
      Urgo2SpirvExtraBases extra = {-1, -1, -1};
      UrgoInterface iface = {};
      uint32_t size = 0;
      uint32_t *w = Urgo2Spirv_Translate(1, stage, program, &scan, &bindings, &key, &iface,
                                         &extra, &options, &size);
      if (w != nullptr) {
         // size is in bytes. The words are copied because the translator's buffer is released with
         // free, unlike the program, which has its own release function.
         out.assign(w, w + size / 4);
         free(w);
      }
   }
   EXPECT_FALSE(out.empty()) << text;
   UrgoProgram_Free(program);
   return out;
}

/* How a row draws: one triangle over the whole target, or one point per pixel of row 0. */
enum Shape { kCover, kPoints, kInstancedPoints };
// kDualSource makes Run set blend factors that come from the pixel shader's second output;
// kNoBlend leaves the pipeline state's blend as it was set up.
enum Blend { kNoBlend, kDualSource };

// One check of a row. The values are in the units Component returns, so a UNORM target is compared
// in steps of 0 to 255 and not in 0 to 1.
struct Expect {
   int32_t x, y;      /* -1, -1: every pixel */
   double v[4];       /* NAN: not checked */
};

// Rows() fills this by position, so a field added or moved here shifts the values in the table.
// Other tests start from a zeroed row, which means no blending, a covering triangle and a clear to
// zero.
struct DrawRow {
   const char *name;
   const char *vs, *ps;
   // A null hook keeps the default key, in which every vertex input is fed. The two hooks get
   // separate copies of that key, so a change for one stage does not reach the other.
   void (*vsKey)(Urgo2SpirvKey *);
   void (*psKey)(Urgo2SpirvKey *);
   VkFormat format;
   // Above 1, the draw goes to a multisampled image that is resolved to one sample before it is
   // read, so expected values are means over the samples.
   uint32_t samples;
   Blend blend;
   Shape shape;
   // Passed to the draw call, and also used to place the positions: Run writes them from entry
   // first, or firstInstance for instanced points, in a buffer of 16 entries. A row has to stay
   // inside that range.
   uint32_t first, count, firstInstance, instances;
   float w;                      /* the clip w of every vertex */
   VkFormat attribute;           /* location 1 fed from kIntAttribute in this format; UNDEFINED: unfed */
   VkClearColorValue clear;
   // Largest difference allowed, in Component's units: 1.0 is one step of a UNORM byte, and 0.0
   // demands equality for the integer targets.
   double tolerance;
   std::vector<Expect> expect;
};

// The same four words serve signed and unsigned reads: -1082130432 has the bits 0xBF800000, which
// is what the unsigned row expects.
const int32_t kIntAttribute[4] = {0x12345678, 0x40000000, -1082130432 /* -1.0f */, 7};

/*
 * Where a draw may go besides one layer and one viewport: a target of
 * `layers` layers, `viewports` viewports side by side (each a column
 * kSize / viewports wide), and a geometry stage.
 */
struct Routing {
   // More than one layer makes the target an array image, and Run then returns the layers one
   // after another.
   uint32_t layers = 1;
   // Should divide kSize, as the column width is an integer division: 2 viewports give columns 2
   // pixels wide.
   uint32_t viewports = 1;
   // Borrowed, not copied: the words must live until Run returns. Null means no geometry stage.
   const std::vector<uint32_t> *gs = nullptr;
};

/*
 * One instance and device of lavapipe with every feature it offers and
 * the validation layer reporting through a messenger.
 */
class VkDraw {
public:
   // Sets up the instance, messenger, device, queue and command pool in that order. On a failed
   // step it stores a message in error and returns with the later handles still null, so callers
   // must find error empty before they call Run.
   VkDraw()
   {
      // The Vulkan loader reads these when the instance is created, so they have to be set before
      // that. Both variable names are set because loaders differ in which one they know.
      setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
      setenv("VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
      VkApplicationInfo app = {};
      app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
      app.apiVersion = VK_API_VERSION_1_2;
      const char *layers[] = {"VK_LAYER_KHRONOS_validation"};
      const char *exts[] = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME};
      VkDebugUtilsMessengerCreateInfoEXT mi = {};
      mi.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
      // Only errors are asked for; warnings do not reach findings and so cannot fail a test.
      mi.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
      mi.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                       VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT;
      mi.pfnUserCallback = &VkDraw::Report;
      // The callback gets this pointer back, so the object must stay at its address as long as the
      // instance lives.
      mi.pUserData = this;
      VkInstanceCreateInfo ici = {};
      ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
      // Chained here, the messenger settings also cover instance creation and destruction, when
      // the messenger object itself does not exist.
      ici.pNext = &mi;
      ici.pApplicationInfo = &app;
      ici.enabledLayerCount = 1;
      ici.ppEnabledLayerNames = layers;
      ici.enabledExtensionCount = 1;
      ici.ppEnabledExtensionNames = exts;
      if (vkCreateInstance(&ici, nullptr, &instance) != VK_SUCCESS) {
         error = "no Vulkan instance with the validation layer";
         return;
      }
      // The debug utils functions belong to an extension, so their addresses are fetched from the
      // instance.
      auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
         vkGetInstanceProcAddr(instance, "vkCreateDebugUtilsMessengerEXT"));
      create(instance, &mi, nullptr, &messenger);
      uint32_t n = 1;
      // n = 1 asks for a single device. With more present the call returns VK_INCOMPLETE, which is
      // positive, so the test for a negative result accepts it.
      if (vkEnumeratePhysicalDevices(instance, &n, &physical) < 0 || n == 0) {
         error = "no lavapipe device";
         return;
      }
      vkGetPhysicalDeviceMemoryProperties(physical, &memory);
      VkPhysicalDeviceVulkan11Features f11 = {};
      f11.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES;
      VkPhysicalDeviceFeatures2 features = {};
      features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
      features.pNext = &f11;
      // Fills the chain with what the device offers; the same chain goes to vkCreateDevice below
      // and thereby enables all features it reports.
      vkGetPhysicalDeviceFeatures2(physical, &features);
      // Dual-source blending and per-sample shading serve the rows that draw with them;
      // shaderDrawParameters lets shaders use the base vertex and base instance of a draw.
      if (!features.features.dualSrcBlend || !features.features.sampleRateShading ||
          !f11.shaderDrawParameters) {
         error = "lavapipe lacks a feature the rows need";
         return;
      }
      float priority = 1.0f;
      VkDeviceQueueCreateInfo qci = {};
      qci.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
      qci.queueFamilyIndex = 0;
      qci.queueCount = 1;
      qci.pQueuePriorities = &priority;
      uint32_t extCount = 0;
      // The first call gets the count and the second fills the array sized from it.
      vkEnumerateDeviceExtensionProperties(physical, nullptr, &extCount, nullptr);
      std::vector<VkExtensionProperties> offered(extCount);
      vkEnumerateDeviceExtensionProperties(physical, nullptr, &extCount, offered.data());
      const char *layerExt = VK_EXT_SHADER_VIEWPORT_INDEX_LAYER_EXTENSION_NAME;
      // Recorded because the translation has to match the device: the routed test passes this flag
      // to Translate for its vertex and pixel programs.
      for (const VkExtensionProperties &e : offered) {
         viewportIndexLayer |= strcmp(e.extensionName, layerExt) == 0;
      }
      VkDeviceCreateInfo dci = {};
      dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
      // The features travel in pNext, which is why pEnabledFeatures stays null; Vulkan does not
      // allow both.
      dci.pNext = &features;
      dci.queueCreateInfoCount = 1;
      dci.pQueueCreateInfos = &qci;
      // With a count of 0 the name pointer below is ignored, so the extension is requested only
      // where it is offered.
      dci.enabledExtensionCount = viewportIndexLayer ? 1 : 0;
      dci.ppEnabledExtensionNames = &layerExt;
      if (vkCreateDevice(physical, &dci, nullptr, &device) != VK_SUCCESS) {
         error = "no device";
         return;
      }
      vkGetDeviceQueue(device, 0, 0, &queue);
      VkCommandPoolCreateInfo pci = {};
      pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
      pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
      vkCreateCommandPool(device, &pci, nullptr, &pool);
   }

   // Children go before their parents: the pool before the device, the messenger before the
   // instance. The null checks let it clean up after a constructor that returned early.
   ~VkDraw()
   {
      if (device != VK_NULL_HANDLE) {
         vkDeviceWaitIdle(device);
         vkDestroyCommandPool(device, pool, nullptr);
         vkDestroyDevice(device, nullptr);
      }
      if (messenger != VK_NULL_HANDLE) {
         auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
         destroy(instance, messenger, nullptr);
      }
      if (instance != VK_NULL_HANDLE) {
         vkDestroyInstance(instance, nullptr);
      }
   }

   /* Draws one row and returns the target's texels as four 32-bit words each. */
   std::vector<uint32_t> Run(const DrawRow &r, const std::vector<uint32_t> &vs,
                             const std::vector<uint32_t> &ps,
                             const std::vector<uint32_t> *hs = nullptr,
                             const std::vector<uint32_t> *ds = nullptr,
                             const Routing &routing = Routing())
   {
      // Tessellation needs both stages; a hull or a domain program given alone is ignored.
      const bool tess = hs != nullptr && ds != nullptr;
      const uint32_t layers = routing.layers;
      // These lists collect what the helpers create and are emptied at the end of the draw. Their
      // order matters in one place: the readback buffer's memory must be the last entry of mems.
      std::vector<VkDeviceMemory> mems;
      std::vector<VkBuffer> buffers;
      std::vector<VkImage> images;
      std::vector<VkImageView> views;

      VkSampleCountFlagBits samples = (VkSampleCountFlagBits)r.samples;
      // A multisampled image cannot be copied to a buffer, so such a draw gets a second,
      // single-sample image to resolve into. Otherwise single is another name for target, which
      // stands once in the lists and is destroyed once.
      bool resolve = r.samples > 1;
      VkImage target = Image(r.format, samples, images, mems, layers);
      VkImage single =
         resolve ? Image(r.format, VK_SAMPLE_COUNT_1_BIT, images, mems, layers) : target;
      VkImageView targetView = View(target, r.format, views, layers);
      VkImageView singleView = resolve ? View(single, r.format, views, layers) : targetView;

      VkAttachmentDescription att[2] = {};
      att[0].format = r.format;
      att[0].samples = samples;
      att[0].loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
      att[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
      att[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
      att[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
      att[0].initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
      // The pass leaves the image that will be copied in the transfer layout: attachment 0 when
      // nothing is resolved, otherwise attachment 1.
      att[0].finalLayout = resolve ? VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL
                                   : VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
      att[1] = att[0];
      att[1].samples = VK_SAMPLE_COUNT_1_BIT;
      // The resolve overwrites the whole attachment, so its old contents need no clear.
      att[1].loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
      att[1].finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
      VkAttachmentReference colour = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
      VkAttachmentReference resolved = {1, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
      VkSubpassDescription sub = {};
      sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
      sub.colorAttachmentCount = 1;
      sub.pColorAttachments = &colour;
      sub.pResolveAttachments = resolve ? &resolved : nullptr;
      // Makes the copy after the pass wait for the colour writes and see them. Without it the copy
      // could read the image before the draw or the resolve has finished.
      VkSubpassDependency dep = {};
      dep.srcSubpass = 0;
      dep.dstSubpass = VK_SUBPASS_EXTERNAL;
      dep.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
      dep.dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
      dep.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
      dep.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
      VkRenderPassCreateInfo rpi = {};
      rpi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
      rpi.attachmentCount = resolve ? 2 : 1;
      rpi.pAttachments = att;
      rpi.subpassCount = 1;
      rpi.pSubpasses = &sub;
      rpi.dependencyCount = 1;
      rpi.pDependencies = &dep;
      VkRenderPass pass = VK_NULL_HANDLE;
      EXPECT_EQ(vkCreateRenderPass(device, &rpi, nullptr, &pass), VK_SUCCESS);
      // The order follows the attachment numbers of the pass. The second view is used only when
      // there are two attachments.
      VkImageView fbViews[2] = {targetView, singleView};
      VkFramebufferCreateInfo fbi = {};
      fbi.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
      fbi.renderPass = pass;
      fbi.attachmentCount = rpi.attachmentCount;
      fbi.pAttachments = fbViews;
      fbi.width = fbi.height = kSize;
      fbi.layers = layers;
      VkFramebuffer fb = VK_NULL_HANDLE;
      EXPECT_EQ(vkCreateFramebuffer(device, &fbi, nullptr, &fb), VK_SUCCESS);

      /* Positions: the covering triangle, or one point per pixel of row 0, from entry first on. */
      std::vector<float> pos(16 * 4, 0.0f);
      if (r.shape == kCover) {
         // The long edge runs from (3, -1) to (-1, 3) and touches the clip square at its corner
         // (1, 1), so one triangle covers the whole target without an inner edge.
         const float corners[3][2] = {{-1, -1}, {3, -1}, {-1, 3}};
         for (uint32_t i = 0; i < 3; i++) {
            float *p = &pos[(r.first + i) * 4];
            // Scaling by w cancels the perspective division: with w = 2 the corner (3, -1) is
            // stored as (6, -2) and still lands at (3, -1), and the depth remains 0.5.
            p[0] = corners[i][0] * r.w;
            p[1] = corners[i][1] * r.w;
            p[2] = 0.5f * r.w;
            p[3] = r.w;
         }
      } else {
         // Points step through the buffer per vertex, instanced points per instance, so the first
         // entry used is the draw's first vertex or first instance. With first = 5 the four points
         // sit in entries 5 to 8.
         uint32_t base = r.shape == kPoints ? r.first : r.firstInstance;
         for (uint32_t k = 0; k < kSize; k++) {
            float *p = &pos[(base + k) * 4];
            // Places point k on a pixel centre: k = 0 gives 0.5 / 4 * 2 - 1 = -0.75 and k = 3
            // gives 0.75. The y value of -0.75 is the centre of row 0, as Vulkan's clip space has
            // y pointing down.
            p[0] = ((float)k + 0.5f) / kSize * 2.0f - 1.0f;
            p[1] = 0.5f / kSize * 2.0f - 1.0f;
            p[2] = 0.5f;
            p[3] = 1.0f;
         }
      }
      VkBuffer posBuffer = Buffer(pos.size() * 4, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, pos.data(),
                                  buffers, mems);
      VkBuffer intBuffer = Buffer(sizeof kIntAttribute, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
                                  kIntAttribute, buffers, mems);
      // Sized for 16 bytes per texel, the largest format used. It has to be the last buffer
      // created here, because its memory is later found as mems.back().
      VkBuffer readback = Buffer(kSize * kSize * 16 * layers, VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                 nullptr, buffers, mems);

      // An empty layout is enough since the programs use no descriptors and no push constants.
      VkPipelineLayoutCreateInfo li = {};
      li.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
      VkPipelineLayout layout = VK_NULL_HANDLE;
      EXPECT_EQ(vkCreatePipelineLayout(device, &li, nullptr, &layout), VK_SUCCESS);
      // Room for the largest case: vertex, fragment, the two tessellation stages and geometry.
      VkPipelineShaderStageCreateInfo stages[5] = {};
      for (VkPipelineShaderStageCreateInfo &st : stages) {
         st.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
         st.pName = "main";
      }
      stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
      stages[0].module = Module(vs);
      stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
      stages[1].module = Module(ps);
      if (tess) {
         stages[2].stage = VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT;
         stages[2].module = Module(*hs);
         stages[3].stage = VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT;
         stages[3].module = Module(*ds);
      }
      uint32_t stageCount = tess ? 4 : 2;
      // The geometry stage takes the next free slot, 2 without tessellation and 4 with it.
      // stageCount then tells both the pipeline and the cleanup how many slots are filled.
      if (routing.gs != nullptr) {
         stages[stageCount].stage = VK_SHADER_STAGE_GEOMETRY_BIT;
         stages[stageCount++].module = Module(*routing.gs);
      }
      nvltest::VkGraphicsPipelineState state;
      state.tessellated = tess;
      // The three vertices of the draw form a single patch.
      state.tessellation.patchControlPoints = 3;
      // Binding 0 moves on by one four-float position per vertex or per instance. Binding 1 has
      // stride 0, so each vertex reads the same four integers.
      VkVertexInputBindingDescription binds[2] = {
         {0, 16, r.shape == kInstancedPoints ? VK_VERTEX_INPUT_RATE_INSTANCE
                                             : VK_VERTEX_INPUT_RATE_VERTEX},
         {1, 0, VK_VERTEX_INPUT_RATE_VERTEX},
      };
      VkVertexInputAttributeDescription attrs[2] = {
         {0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0},
         {1, 1, VK_FORMAT_R32G32B32A32_SINT, 0},
      };
      VkPipelineVertexInputStateCreateInfo &vi = state.vertexInput;
      // An unfed location 1 is left out of the pipeline entirely: with counts of 1 the second
      // entries of both arrays are not read, including the undefined format written to attrs[1].
      bool fed = r.attribute != VK_FORMAT_UNDEFINED;
      attrs[1].format = r.attribute;
      vi.vertexBindingDescriptionCount = fed ? 2 : 1;
      vi.pVertexBindingDescriptions = binds;
      vi.vertexAttributeDescriptionCount = fed ? 2 : 1;
      vi.pVertexAttributeDescriptions = attrs;
      // Patches take precedence over the row's shape, since tessellation stages require a patch
      // list.
      state.inputAssembly.topology = tess ? VK_PRIMITIVE_TOPOLOGY_PATCH_LIST
                                    : r.shape == kCover ? VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST
                                                        : VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
      state.FixedViewport(kSize, kSize);
      // With several viewports the rectangles are set while recording, but their number is still
      // fixed in the pipeline by the counts below.
      state.dynamicViewport = routing.viewports > 1;
      state.viewportState.viewportCount = state.viewportState.scissorCount = routing.viewports;
      state.multisample.rasterizationSamples = samples;
      VkPipelineColorBlendAttachmentState &cba = state.blend;
      // Gives src0 * src1 + dst * (1 - src1) in each component, with src1 being the pixel shader's
      // second colour output.
      if (r.blend == kDualSource) {
         cba.blendEnable = VK_TRUE;
         cba.srcColorBlendFactor = VK_BLEND_FACTOR_SRC1_COLOR;
         cba.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR;
         cba.colorBlendOp = VK_BLEND_OP_ADD;
         cba.srcAlphaBlendFactor = VK_BLEND_FACTOR_SRC1_ALPHA;
         cba.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA;
         cba.alphaBlendOp = VK_BLEND_OP_ADD;
      }
      const VkGraphicsPipelineCreateInfo &gpi = *state.Info(stages, stageCount, layout, pass);
      VkPipeline pipeline = VK_NULL_HANDLE;
      // A failure here is recorded but does not stop the function; the null pipeline is tested
      // before the draw and before the copy.
      EXPECT_EQ(vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &gpi, nullptr, &pipeline),
                VK_SUCCESS);

      VkCommandBufferAllocateInfo cai = {};
      cai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
      cai.commandPool = pool;
      cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
      cai.commandBufferCount = 1;
      VkCommandBuffer cmd = VK_NULL_HANDLE;
      vkAllocateCommandBuffers(device, &cai, &cmd);
      VkCommandBufferBeginInfo bi = {};
      bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
      bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
      vkBeginCommandBuffer(cmd, &bi);
      VkClearValue clear = {};
      clear.color = r.clear;
      VkRenderPassBeginInfo rbi = {};
      rbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
      rbi.renderPass = pass;
      rbi.framebuffer = fb;
      rbi.renderArea = state.scissor;
      // One value suffices because attachment 0 is the one that is cleared.
      rbi.clearValueCount = 1;
      rbi.pClearValues = &clear;
      // Without a pipeline the pass and the copy are skipped. The readback buffer was filled with
      // zeros when it was created, so the function then returns zeros and still frees its objects.
      if (pipeline != VK_NULL_HANDLE) {
         vkCmdBeginRenderPass(cmd, &rbi, VK_SUBPASS_CONTENTS_INLINE);
         vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
         if (routing.viewports > 1) {
            std::vector<VkViewport> vps;
            std::vector<VkRect2D> scissors;
            // Splits the target into columns: with 2 viewports, w = 2 and the viewports begin at x
            // = 0 and x = 2. The matching scissors confine the covering triangle to its own
            // column.
            const uint32_t w = kSize / routing.viewports;
            for (uint32_t v = 0; v < routing.viewports; v++) {
               vps.push_back({(float)(v * w), 0.0f, (float)w, (float)kSize, 0.0f, 1.0f});
               scissors.push_back({{(int32_t)(v * w), 0}, {w, kSize}});
            }
            vkCmdSetViewport(cmd, 0, routing.viewports, vps.data());
            vkCmdSetScissor(cmd, 0, routing.viewports, scissors.data());
         }
         VkBuffer vbs[2] = {posBuffer, intBuffer};
         VkDeviceSize offsets[2] = {0, 0};
         vkCmdBindVertexBuffers(cmd, 0, fed ? 2 : 1, vbs, offsets);
         vkCmdDraw(cmd, r.count, r.instances, r.first, r.firstInstance);
         vkCmdEndRenderPass(cmd);
      }
      VkBufferImageCopy region = {};
      // Copies the layers in one region. Row length and image height are left at zero, which means
      // tightly packed, so layer l starts at texel l * 16.
      region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, layers};
      region.imageExtent = {kSize, kSize, 1};
      if (pipeline != VK_NULL_HANDLE) {
         vkCmdCopyImageToBuffer(cmd, single, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback, 1,
                                &region);
      }
      // Makes the copied data available to the CPU. The memory is host-coherent, so no
      // invalidation is needed when it is mapped.
      VkMemoryBarrier host = {};
      host.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
      host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
      host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
      vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                           &host, 0, nullptr, 0, nullptr);
      vkEndCommandBuffer(cmd);
      VkSubmitInfo si = {};
      si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
      si.commandBufferCount = 1;
      si.pCommandBuffers = &cmd;
      EXPECT_EQ(vkQueueSubmit(queue, 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
      // The readback is complete after this wait, and the objects of the draw may be destroyed.
      vkQueueWaitIdle(queue);

      uint32_t texel = Texel(r.format);
      std::vector<uint32_t> out(kSize * kSize * 4 * layers, 0);
      void *p = nullptr;
      // The last memory in mems belongs to the readback buffer.
      vkMapMemory(device, mems.back(), 0, VK_WHOLE_SIZE, 0, &p);
      for (uint32_t i = 0; i < kSize * kSize * layers; i++) {
         const uint8_t *t = static_cast<const uint8_t *>(p) + i * texel;
         // A four-byte texel is spread over four words, one byte in each, so callers use the same
         // index, texel * 4 + component, for every format.
         if (texel == 4) {
            for (uint32_t c = 0; c < 4; c++) {
               out[i * 4 + c] = t[c];
            }
         } else {
            memcpy(&out[i * 4], t, 16);
         }
      }
      vkUnmapMemory(device, mems.back());

      // Objects go before what they refer to: views before images, and images and buffers before
      // the memory they are bound to.
      vkFreeCommandBuffers(device, pool, 1, &cmd);
      vkDestroyPipeline(device, pipeline, nullptr);
      for (uint32_t i = 0; i < stageCount; i++) {
         vkDestroyShaderModule(device, stages[i].module, nullptr);
      }
      vkDestroyPipelineLayout(device, layout, nullptr);
      vkDestroyFramebuffer(device, fb, nullptr);
      vkDestroyRenderPass(device, pass, nullptr);
      for (VkImageView v : views) {
         vkDestroyImageView(device, v, nullptr);
      }
      for (VkImage i : images) {
         vkDestroyImage(device, i, nullptr);
      }
      for (VkBuffer b : buffers) {
         vkDestroyBuffer(device, b, nullptr);
      }
      for (VkDeviceMemory m : mems) {
         vkFreeMemory(device, m, nullptr);
      }
      return out;
   }

   // Bytes per texel. Formats other than RGBA8 count as four 32-bit components, so a row with
   // another texel size needs a case here.
   static uint32_t Texel(VkFormat f) { return f == VK_FORMAT_R8G8B8A8_UNORM ? 4 : 16; }

   // Empty after a complete setup; otherwise it says which step stopped the constructor.
   std::string error;
   // Messages from the validation layer since the last clear. Run neither clears nor checks them,
   // which is left to the tests.
   std::vector<std::string> findings;
   bool viewportIndexLayer = false; /* VK_EXT_shader_viewport_index_layer is on */

private:
   // Static because Vulkan calls it as a plain function; the object comes in through the user
   // pointer. The text is copied since it is valid only during the call, and VK_FALSE lets the
   // Vulkan call that caused the message go on.
   static VkBool32 VKAPI_PTR Report(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                    VkDebugUtilsMessageTypeFlagsEXT,
                                    const VkDebugUtilsMessengerCallbackDataEXT *data, void *self)
   {
      static_cast<VkDraw *>(self)->findings.push_back(data->pMessage);
      return VK_FALSE;
   }

   // Picks the first memory type that the resource allows and that has all wanted flags. Bit i of
   // bits stands for type i, so bits = 6 admits types 1 and 2. The result is 0 when no type
   // matches.
   uint32_t MemoryType(uint32_t bits, VkMemoryPropertyFlags want)
   {
      for (uint32_t i = 0; i < memory.memoryTypeCount; i++) {
         if ((bits >> i & 1) && (memory.memoryTypes[i].propertyFlags & want) == want) {
            return i;
         }
      }
      return 0;
   }

   // Creates an image with memory of its own and adds both to the caller's lists. The usage covers
   // drawing or resolving into it and copying out of it, as either may be asked of the image.
   VkImage Image(VkFormat format, VkSampleCountFlagBits samples, std::vector<VkImage> &images,
                 std::vector<VkDeviceMemory> &mems, uint32_t layers)
   {
      VkImageCreateInfo ii = {};
      ii.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
      ii.imageType = VK_IMAGE_TYPE_2D;
      ii.format = format;
      ii.extent = {kSize, kSize, 1};
      ii.mipLevels = 1;
      ii.arrayLayers = layers;
      ii.samples = samples;
      ii.tiling = VK_IMAGE_TILING_OPTIMAL;
      ii.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
      ii.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
      VkImage image = VK_NULL_HANDLE;
      EXPECT_EQ(vkCreateImage(device, &ii, nullptr, &image), VK_SUCCESS);
      VkMemoryRequirements req;
      vkGetImageMemoryRequirements(device, image, &req);
      mems.push_back(Allocate(req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT));
      vkBindImageMemory(device, image, mems.back(), 0);
      images.push_back(image);
      return image;
   }

   // A view of more than one layer has to be an array view so that the framebuffer can reach the
   // layers a shader selects. The view is added to the caller's list for later release.
   VkImageView View(VkImage image, VkFormat format, std::vector<VkImageView> &views,
                    uint32_t layers)
   {
      VkImageViewCreateInfo vi = {};
      vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
      vi.image = image;
      vi.viewType = layers > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
      vi.format = format;
      vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, layers};
      VkImageView view = VK_NULL_HANDLE;
      EXPECT_EQ(vkCreateImageView(device, &vi, nullptr, &view), VK_SUCCESS);
      views.push_back(view);
      return view;
   }

   /* A host-visible buffer, filled from data when given; its memory is the last in mems. */
   VkBuffer Buffer(size_t bytes, VkBufferUsageFlags usage, const void *data,
                   std::vector<VkBuffer> &buffers, std::vector<VkDeviceMemory> &mems)
   {
      VkBufferCreateInfo bci = {};
      bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
      bci.size = bytes;
      bci.usage = usage;
      VkBuffer b = VK_NULL_HANDLE;
      EXPECT_EQ(vkCreateBuffer(device, &bci, nullptr, &b), VK_SUCCESS);
      VkMemoryRequirements req;
      vkGetBufferMemoryRequirements(device, b, &req);
      // Host-visible memory can be mapped, and coherent memory needs no flush after the write
      // below.
      VkDeviceMemory m = Allocate(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                          VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
      vkBindBufferMemory(device, b, m, 0);
      void *p = nullptr;
      vkMapMemory(device, m, 0, VK_WHOLE_SIZE, 0, &p);
      // A buffer without data is zeroed, which gives the readback a defined content even when no
      // copy is recorded.
      if (data != nullptr) {
         memcpy(p, data, bytes);
      } else {
         memset(p, 0, bytes);
      }
      vkUnmapMemory(device, m);
      buffers.push_back(b);
      // Run relies on this append for finding the readback memory at the end of the list.
      mems.push_back(m);
      return b;
   }

   // Each resource gets its own allocation, which is why the callers bind at offset 0 and free one
   // memory object per resource.
   VkDeviceMemory Allocate(const VkMemoryRequirements &req, VkMemoryPropertyFlags want)
   {
      VkMemoryAllocateInfo ai = {};
      ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
      ai.allocationSize = req.size;
      ai.memoryTypeIndex = MemoryType(req.memoryTypeBits, want);
      VkDeviceMemory m = VK_NULL_HANDLE;
      EXPECT_EQ(vkAllocateMemory(device, &ai, nullptr, &m), VK_SUCCESS);
      return m;
   }

   // codeSize is in bytes, hence the factor of 4. The caller owns the module; Run destroys it
   // together with the pipeline.
   VkShaderModule Module(const std::vector<uint32_t> &words)
   {
      VkShaderModuleCreateInfo info = {};
      info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
      info.codeSize = words.size() * 4;
      info.pCode = words.data();
      VkShaderModule m = VK_NULL_HANDLE;
      EXPECT_EQ(vkCreateShaderModule(device, &info, nullptr, &m), VK_SUCCESS);
      return m;
   }

   // The handles start out null so that the destructor can tell how far the constructor got.
   VkInstance instance = VK_NULL_HANDLE;
   VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
   VkPhysicalDevice physical = VK_NULL_HANDLE;
   VkPhysicalDeviceMemoryProperties memory = {};
   VkDevice device = VK_NULL_HANDLE;
   VkQueue queue = VK_NULL_HANDLE;
   VkCommandPool pool = VK_NULL_HANDLE;
};

/* Texel values as numbers: bytes of a UNORM target, floats, or integer words. */
double
Component(VkFormat format, uint32_t word)
{
   // The word holds the bits of a float, so they are copied and not converted as a number.
   if (format == VK_FORMAT_R32G32B32A32_SFLOAT) {
      float f;
      memcpy(&f, &word, 4);
      return f;
   }
   if (format == VK_FORMAT_R32G32B32A32_SINT) {
      return (int32_t)word;
   }
   // Covers bytes and unsigned integers. A double holds any 32-bit integer exactly, so a tolerance
   // of 0 is meaningful for integer targets.
   return word;
}

/* The vertex program of most rows: position and a copy of it as GENERIC at register 1. */
const char kPassVS[] = "VERT DCL IN[0], GENERIC[0]\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\n"
                       "0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IN[0]\n2: RET\n";
/* Location 1 as it arrives, of a vertex program that forwards its register 1. */
const char kForwardVS[] = "VERT DCL IN[0], GENERIC[0]\nDCL IN[1], GENERIC[1]\nDCL OUT[0], POSITION\n"
                          "DCL OUT[1], GENERIC[0]\n0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IN[1]\n"
                          "2: RET\n";
// Passes the vertex number on in all four components, for kFlatPS to store without interpolation.
const char kVertexIdVS[] = "VERT DCL IN[0], GENERIC[0]\nDCL IN[1].x, VERTEXID\nDCL OUT[0], POSITION\n"
                           "DCL OUT[1], GENERIC[0]\n0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IN[1].xxxx\n"
                           "2: RET\n";
// The same with the instance number; drawn with one vertex per instance, each point shows the
// number of its instance.
const char kInstanceIdVS[] = "VERT DCL IN[0], GENERIC[0]\nDCL IN[1].x, INSTANCEID\n"
                             "DCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\n0: MOV OUT[0], IN[0]\n"
                             "1: MOV OUT[1], IN[1].xxxx\n2: RET\n";
/* Writes its flat register 1, bits unchanged, to an integer target. */
const char kFlatPS[] = "FRAG DCL IN[1], GENERIC[0], CONSTANT\nDCL OUT[0], COLOR\n"
                       "0: MOV OUT[0], IN[1]\n1: RET\n";
// Of the colours 0.5, 0 and 1, sRGB encoding changes only the first, to about 0.7354. The alpha of
// 0.3 must come through unencoded, so it shows whether the encoding stops at the colour.
const char kSrgbPS[] = "FRAG DCL OUT[0], COLOR\nIMM FLT32 {0.5, 0, 1, 0.3}\n0: MOV OUT[0], IMM[0]\n"
                       "1: RET\n";
// Four different values, so that a target holding 0.8 everywhere can only have taken w.
const char kAlphaPS[] = "FRAG DCL OUT[0], COLOR\nIMM FLT32 {0.2, 0.4, 0.6, 0.8}\n"
                        "0: MOV OUT[0], IMM[0]\n1: RET\n";
/* The second write, without w, must not change what the first stored. */
const char kNoAlphaPS[] = "FRAG DCL OUT[0], COLOR\nIMM FLT32 {0.2, 0.4, 0.6, 0.8}\n"
                          "0: MOV OUT[0], IMM[0]\n1: MOV OUT[0].xyz, IMM[0].wzyx\n2: RET\n";
const char kDualPS[] = "FRAG DCL OUT[0], COLOR\nDCL OUT[1], COLOR[1]\n"
                       "IMM FLT32 {1, 0.5, 0, 1}\nIMM FLT32 {0.25, 0.5, 1, 0.5}\n"
                       "0: MOV OUT[0], IMM[0]\n1: MOV OUT[1], IMM[1]\n2: RET\n";
// Stores the position register as it is. The row expects the clip w of 2 in the last component,
// where Vulkan's own fragment coordinate carries 1 / w, here 0.5.
const char kPositionPS[] = "FRAG DCL IN[0], POSITION, LINEAR\nDCL OUT[0], COLOR\n"
                           "0: MOV OUT[0], IN[0]\n1: RET\n";
/*
 * The squared distance of the position read from the pixel centre, of a
 * program that shades per sample through its register 1.
 */
const char kCentreAtPS[] = "FRAG DCL IN[0], POSITION, LINEAR\nDCL IN[1], GENERIC[0], PERSPECTIVE_SAMPLE\n"
                           "DCL OUT[0], COLOR\nDCL TEMP[0]\nIMM FLT32 {-0.5, 0, 0, 0}\n"
                           "0: FRC TEMP[0], IN[0]\n1: ADD TEMP[0], TEMP[0], IMM[0].xxxx\n"
                           "2: MUL TEMP[0], TEMP[0], TEMP[0]\n3: MAD OUT[0], IN[1], IMM[0].yyyy, TEMP[0]\n"
                           "4: RET\n";
// Differs from kCentreAtPS in the position's interpolation mode alone. FRC minus 0.5 is the offset
// from the pixel centre. Multiplying register 1 by 0 keeps that input in use without changing the
// result. The standard offsets are 2 and 6 sixteenths, so the resolved mean is (4 + 36 + 36 + 4) /
// 4 / 256 = 0.078125.
const char kSampleAtPS[] = "FRAG DCL IN[0], POSITION, LINEAR_SAMPLE\nDCL IN[1], GENERIC[0], PERSPECTIVE_SAMPLE\n"
                           "DCL OUT[0], COLOR\nDCL TEMP[0]\nIMM FLT32 {-0.5, 0, 0, 0}\n"
                           "0: FRC TEMP[0], IN[0]\n1: ADD TEMP[0], TEMP[0], IMM[0].xxxx\n"
                           "2: MUL TEMP[0], TEMP[0], TEMP[0]\n3: MAD OUT[0], IN[1], IMM[0].yyyy, TEMP[0]\n"
                           "4: RET\n";

constexpr VkFormat kUnorm = VK_FORMAT_R8G8B8A8_UNORM;
constexpr VkFormat kFloat = VK_FORMAT_R32G32B32A32_SFLOAT;
constexpr VkFormat kUint = VK_FORMAT_R32G32B32A32_UINT;
constexpr VkFormat kSint = VK_FORMAT_R32G32B32A32_SINT;
constexpr VkFormat kNone = VK_FORMAT_UNDEFINED;
// Marks a component the test skips; short so that it fits in the row tables.
constexpr double X = NAN;

// The output class has to agree with the target's format: the rows use 3 with kUint, 2 with kSint
// and 1 with kFloat.
void UintTarget(Urgo2SpirvKey *k) { k->stage.ps.psOutputTypes[0] = 3; }
void SintTarget(Urgo2SpirvKey *k) { k->stage.ps.psOutputTypes[0] = 2; }
void FloatTarget(Urgo2SpirvKey *k) { k->stage.ps.psOutputTypes[0] = 1; }
// Bit 0 stands for render target 0, the only one these draws have; the alpha mask below works the
// same way.
void SrgbTarget(Urgo2SpirvKey *k) { k->stage.ps.srgbMask = 1; }
void AlphaTarget(Urgo2SpirvKey *k) { k->stage.ps.alphaReplicateMask = 1; }
void DualSource(Urgo2SpirvKey *k) { k->stage.ps.dualSourceBlend = 1; }
void Points(Urgo2SpirvKey *k) { k->drawsPoints = 1; }
// Bit 0 is location 0, the position. With bit 1 clear, the shader must produce zero for location
// 1, which the pipeline does not feed either.
void OnlyPositionFed(Urgo2SpirvKey *k) { k->vertexInputMask = 0x1; }
// Index 1 is location 1, where kForwardVS reads. The classes are numbered as for the outputs: 2
// for signed and 3 for unsigned.
void SignedInput(Urgo2SpirvKey *k) { k->stage.vsInputTypes[1] = 2; }
void UnsignedInput(Urgo2SpirvKey *k) { k->stage.vsInputTypes[1] = 3; }

// The clear colours differ from what the covering rows expect to find, so a pixel that was not
// drawn fails its check.
const VkClearColorValue kGrey = {{0.25f, 0.5f, 0.75f, 1.0f}};
const VkClearColorValue kFive = {{5.0f, 5.0f, 5.0f, 5.0f}};

// Fills the integer view of the clear colour union. Small values such as 99 read the same from a
// signed and an unsigned target.
VkClearColorValue
Words(uint32_t v)
{
   VkClearColorValue c;
   for (uint32_t &u : c.uint32) {
      u = v;
   }
   return c;
}

const std::vector<DrawRow> &
Rows()
{
   // Built on the first call and then shared. After the shape come first, count, firstInstance,
   // instances and w: "kPoints, 5, 4, 0, 1, 1.0f" draws four points from vertex 5, and pixel k of
   // row 0 must hold k, not 5 + k. Pixel (0, 1) lies outside the points and must keep the clear
   // value 99.
   static const std::vector<DrawRow> rows = {
      {"SrgbTargetStoresTheEncodedColourAndKeepsAlpha", kPassVS, kSrgbPS, nullptr, SrgbTarget,
       kUnorm, 1, kNoBlend, kCover, 0, 3, 0, 1, 1.0f, kNone, kGrey, 1.0,
       {{-1, -1, {0.7354 * 255, 0, 255, 0.3 * 255}}}},
      {"WithoutTheSrgbMaskTheValueIsStoredAsItIs", kPassVS, kSrgbPS, nullptr, nullptr, kUnorm,
       1, kNoBlend, kCover, 0, 3, 0, 1, 1.0f, kNone, kGrey, 1.0,
       {{-1, -1, {0.5 * 255, 0, 255, 0.3 * 255}}}},
      {"AlphaOnlyTargetStoresWInEveryComponent", kPassVS, kAlphaPS, nullptr, AlphaTarget,
       kUnorm, 1, kNoBlend, kCover, 0, 3, 0, 1, 1.0f, kNone, kGrey, 1.0,
       {{-1, -1, {0.8 * 255, 0.8 * 255, 0.8 * 255, 0.8 * 255}}}},
      {"AlphaOnlyTargetKeepsItsValueAcrossAWriteWithoutW", kPassVS, kNoAlphaPS, nullptr,
       AlphaTarget, kUnorm, 1, kNoBlend, kCover, 0, 3, 0, 1, 1.0f, kNone, kGrey, 1.0,
       {{-1, -1, {0.8 * 255, 0.8 * 255, 0.8 * 255, 0.8 * 255}}}},
      {"VertexIdCountsFromZeroPastTheFirstVertex", kVertexIdVS, kFlatPS, Points, UintTarget,
       kUint, 1, kNoBlend, kPoints, 5, 4, 0, 1, 1.0f, kNone, Words(99), 0.0,
       {{0, 0, {0, 0, 0, 0}}, {1, 0, {1, 1, 1, 1}}, {2, 0, {2, 2, 2, 2}},
        {3, 0, {3, 3, 3, 3}}, {0, 1, {99, 99, 99, 99}}}},
      {"InstanceIdCountsFromZeroPastTheFirstInstance", kInstanceIdVS, kFlatPS, Points,
       UintTarget, kUint, 1, kNoBlend, kInstancedPoints, 0, 1, 3, 4, 1.0f, kNone, Words(99), 0.0,
       {{0, 0, {0, 0, 0, 0}}, {1, 0, {1, 1, 1, 1}}, {2, 0, {2, 2, 2, 2}},
        {3, 0, {3, 3, 3, 3}}}},
      {"DualSourceTargetsBlendThroughTheSecondSourceFactors", kPassVS, kDualPS, nullptr,
       DualSource, kUnorm, 1, kDualSource, kCover, 0, 3, 0, 1, 1.0f, kNone,
       {{0.0f, 0.0f, 0.5f, 1.0f}}, 1.0,
       /* src0 * src1 + dst * (1 - src1) */
       {{-1, -1, {0.25 * 255, 0.25 * 255, 0, 255}}}},
      {"UnfedVertexInputReadsZero", kForwardVS, kFlatPS, OnlyPositionFed, UintTarget, kUint, 1,
       kNoBlend, kCover, 0, 3, 0, 1, 1.0f, kNone, Words(99), 0.0, {{-1, -1, {0, 0, 0, 0}}}},
      {"SignedVertexInputReadsItsIntegerBits", kForwardVS, kFlatPS, SignedInput, SintTarget,
       kSint, 1, kNoBlend, kCover, 0, 3, 0, 1, 1.0f, kSint, Words(99), 0.0,
       {{-1, -1, {0x12345678, 0x40000000, -1082130432, 7}}}},
      {"UnsignedVertexInputReadsItsIntegerBits", kForwardVS, kFlatPS, UnsignedInput, UintTarget,
       kUint, 1, kNoBlend, kCover, 0, 3, 0, 1, 1.0f, kUint, Words(99), 0.0,
       {{-1, -1, {0x12345678, 0x40000000, 0xBF800000u, 7}}}},
      {"PixelPositionReadsTheClipW", kPassVS, kPositionPS, nullptr, FloatTarget, kFloat, 1,
       kNoBlend, kCover, 0, 3, 0, 1, 2.0f, kNone, kFive, 1e-5,
       {{1, 2, {1.5, 2.5, 0.5, 2.0}}, {3, 0, {3.5, 0.5, 0.5, 2.0}}}},
      {"PerSampleShadingReadsAPositionAtTheCentreAtThePixelCentre", kPassVS, kCentreAtPS,
       nullptr, FloatTarget, kFloat, 4, kNoBlend, kCover, 0, 3, 0, 1, 1.0f, kNone, kFive, 1e-6,
       {{-1, -1, {0, 0, X, X}}}},
      {"PerSampleShadingReadsAPositionAtTheSampleAtTheSample", kPassVS, kSampleAtPS, nullptr,
       FloatTarget, kFloat, 4, kNoBlend, kCover, 0, 3, 0, 1, 1.0f, kNone, kFive, 1e-6,
       /* the mean of the standard 4-sample offsets squared */
       {{-1, -1, {0.078125, 0.078125, X, X}}}},
   };
   return rows;
}

// GoogleTest finds this by the argument's type and prints the row's name in place of the raw bytes
// of the struct.
void
PrintTo(const DrawRow &r, std::ostream *os)
{
   *os << r.name;
}

// The constructor runs on the first call and the object is not deleted. A setup failure therefore
// stays in error, and each test that asks for the device fails with the same message.
VkDraw *
TheDevice()
{
   static VkDraw *vk = new VkDraw();   /* one device for the program; lavapipe keeps it */
   return vk;
}

/* A guest SM4/5 program through URGO to SPIR-V; empty when a step refuses. */
std::vector<uint32_t>
TranslateGuest(const nvltest::Words &guest, const Urgo2SpirvKey &key)
{
   // Unlike Translate, this records no failure by itself, so callers have to assert that the
   // result is not empty.
   std::vector<uint32_t> out;
   SM4Program program;
   if (ShaderParseSM4_ParseProgram(guest.data(), (uint32_t)guest.size() * 4, &program)) {
      Shim3DCaps caps;
      // Zeroed first so that capabilities not named here read as absent.
      memset(&caps, 0, sizeof caps);
      caps.nativeFrontFace = true;
      UrgoEmitContext *ctx = UrgoEmit_Create(program.programType);
      if (ShaderTransSM4_Translate(&program, &caps, ctx)) {
         UrgoProgramInfo info;
         // Hands over the program words and the state references, which are both released below;
         // the context is destroyed separately, also when the translation was refused.
         UrgoEmit_Finish(ctx, &info, NULL);
         uint32_t stage = info.words[1] & 0xF;
         UrgoScanInfo scan;
         UrgoScanFunctions fn;
         UrgoScanResources res;
         if (UrgoScan_Program(info.words, stage, &scan, &fn, &res)) {
            Urgo2SpirvOptions options = {};
            options.maxGeometryOutputVertices = 256;
            options.maxTessControlPerPatchOutputComponents = 120;
            Urgo2SpirvBindings bindings = {};
            Urgo2SpirvExtraBases extra = {-1, -1, -1};
            UrgoInterface iface = {};
            uint32_t size = 0;
            uint32_t *w = Urgo2Spirv_Translate(1, stage, info.words, &scan, &bindings, &key,
                                               &iface, &extra, &options, &size);
            if (w != nullptr) {
               out.assign(w, w + size / 4);
               free(w);
            }
         }
         UrgoProgram_Free(info.words);
         StateRef_Free(&info.stateRefs);
      }
      UrgoEmit_Destroy(ctx);
   }
   // Reached after a refused parse as well, so the program is released on every path.
   ShaderParseSM4_FreeProgram(&program);
   return out;
}

/*
 * The hull and domain pair in fxc's forms (v[vOutputControlPointID][0],
 * o[vForkInstanceID], vicp[r0.x + k][0]) draws its patch as the triangle
 * it is: exactly the pixels whose centres lie inside, as the GL renderer's
 * draw of the same pair on llvmpipe does (glHullPhasesMesaTest). So does
 * the pair whose hull reads its control point as v[r0.y][r0.x], both
 * indices chosen at run time over an index range of two inputs.
 */
TEST(Urgo2SpirvTessDraw, CompilerFormsDrawThePatchAsItsTriangle)
{
   VkDraw *vk = TheDevice();
   if (!vk->error.empty()) {
      GTEST_FAIL() << vk->error;
   }
   // Clip coordinates of the patch corners. A coordinate c maps to (c + 1) / 2 * 4 pixels: -0.875
   // becomes 0.25, 0.875 becomes 3.75 and -0.8125 becomes 0.375, which are the numbers of
   // inPixels. The two must be changed together.
   const float corners[3][2] = {{-0.875f, 0.0f}, {0.875f, -0.8125f}, {0.875f, 0.8125f}};
   /* In pixels of the 4 x 4 target; the triangle is symmetric about its middle row. */
   const nvltest::Triangle inPixels = {{0.25f, 3.75f, 3.75f}, {2.0f, 0.375f, 3.625f}};
   uint32_t onEdge = 0;
   // Checks the test's own geometry: 8 of the 16 pixel centres lie inside and none on an edge, so
   // the expected picture does not depend on how a rasterizer breaks ties on edges.
   ASSERT_EQ(nvltest::CoveredPixelCentres(inPixels, kSize, kSize, &onEdge), 8u);
   ASSERT_EQ(onEdge, 0u);

   for (bool twoIndices : {false, true}) {
      SCOPED_TRACE(twoIndices ? "v[r0.y][r0.x]" : "v[vOutputControlPointID][0]");
      Urgo2SpirvKey key = {};
      key.captureUAV = -1;
      Urgo2Spirv_KeyFeedAll(&key);
      key.stage.ts.patchCount = 8;
      key.stage.ts.patchLocationBase = 10;
      // One bit per input register of a control point: 1 for register 0 alone, 3 when the hull
      // indexes over two registers. The vertex text below gets the same flag, so that the stages
      // agree.
      key.stage.ts.controlPointMask = twoIndices ? 3 : 1;
      nvltest::Words hull, domain;
      nvltest::TessDrawPair(&hull, &domain);
      // Replaces the hull and keeps the domain program, so both passes of the loop must give the
      // same picture.
      if (twoIndices) {
         std::vector<uint8_t> unused;
         nvltest::HullForm form = {3, 3, true, false, false, 1.0f, 1.0f};
         form.controlPointIndexedIn = true;
         nvltest::TessHull(form, &hull, &unused);
      }
      std::vector<uint32_t> vs =
         Translate(nvltest::TessDrawVertexText(corners, twoIndices).c_str(), key);
      std::vector<uint32_t> ps = Translate("FRAG\nDCL OUT[0], COLOR\nIMM FLT32 {0, 1, 0, 1}\n"
                                           "0: MOV OUT[0], IMM[0]\n1: RET\n",
                                           key);
      std::vector<uint32_t> hs = TranslateGuest(hull, key);
      std::vector<uint32_t> ds = TranslateGuest(domain, key);
      // An empty module cannot go to Vulkan, so the test stops here if a stage was refused.
      ASSERT_FALSE(vs.empty() || ps.empty() || hs.empty() || ds.empty());

      // The zeroed row clears to 0 in all components, alpha included, which is what pixels outside
      // the triangle are checked for.
      DrawRow r = {};
      r.name = "patch";
      r.format = VK_FORMAT_R8G8B8A8_UNORM;
      r.samples = 1;
      // Chosen for its per-vertex input rate; Run uses a patch list here because both tessellation
      // stages are given.
      r.shape = kCover;
      r.count = 3;
      r.instances = 1;
      r.w = 1.0f;
      r.attribute = VK_FORMAT_UNDEFINED;
      vk->findings.clear();
      std::vector<uint32_t> texels = vk->Run(r, vs, ps, &hs, &ds);
      for (const std::string &f : vk->findings) {
         ADD_FAILURE() << f;
      }
      for (uint32_t y = 0; y < kSize; y++) {
         for (uint32_t x = 0; x < kSize; x++) {
            // The expected coverage comes from plain geometry in pixel space, independent of the
            // shaders. Inside, the pixel shader's constant (0, 1, 0, 1) shows as 255 in green and
            // alpha.
            bool inside = nvltest::PixelCentreInside(inPixels, x, y);
            const uint32_t *t = &texels[(y * kSize + x) * 4];
            EXPECT_EQ(t[0], 0u) << x << "," << y;
            EXPECT_EQ(t[1], inside ? 255u : 0u) << x << "," << y;
            EXPECT_EQ(t[3], inside ? 255u : 0u) << x << "," << y;
         }
      }
   }
}

/*
 * The built-ins the rasterizer routes by and the pixel shader reads: the
 * render-target layer and the viewport index written by a vertex shader
 * from its instance, or by a geometry shader per primitive it emits, the
 * primitive id a geometry shader writes, and the sample a pixel shader
 * runs for. Each row draws the covering triangle (once per instance) and
 * reads every layer back; a layer or viewport nobody writes keeps 99.
 */
const char kLayerFromInstanceVS[] =
   "VERT DCL IN[0], GENERIC[0]\nDCL IN[1].x, INSTANCEID\nDCL OUT[0], POSITION\n"
   "DCL OUT[1].x, LAYER\nDCL OUT[2], GENERIC[0]\n0: MOV OUT[0], IN[0]\n"
   "1: MOV OUT[1].x, IN[1].xxxx\n2: MOV OUT[2], IN[1].xxxx\n3: RET\n";
// Writes the instance number twice, as the viewport index and into register 2. Reading register 2
// back shows which instance reached a column even if the pixel shader does not read the index.
const char kViewportFromInstanceVS[] =
   "VERT DCL IN[0], GENERIC[0]\nDCL IN[1].x, INSTANCEID\nDCL OUT[0], POSITION\n"
   "DCL OUT[1].x, VIEWPORTINDEX\nDCL OUT[2], GENERIC[0]\n0: MOV OUT[0], IN[0]\n"
   "1: MOV OUT[1].x, IN[1].xxxx\n2: MOV OUT[2], IN[1].xxxx\n3: RET\n";
/* Register 2, flat, as the vertex or geometry stage wrote it. */
const char kRegister2PS[] = "FRAG DCL IN[2], GENERIC[0], CONSTANT\nDCL OUT[0], COLOR\n"
                            "0: MOV OUT[0], IN[2]\n1: RET\n";
// Reads the routing value itself as an input, so the number stored must equal the layer it is
// stored in.
const char kReadsLayerPS[] = "FRAG DCL IN[1].x, LAYER\nDCL OUT[0], COLOR\n"
                             "0: MOV OUT[0], IN[1].xxxx\n1: RET\n";
const char kReadsViewportPS[] = "FRAG DCL IN[1].x, VIEWPORTINDEX\nDCL OUT[0], COLOR\n"
                                "0: MOV OUT[0], IN[1].xxxx\n1: RET\n";
// Reads the primitive id in register 1, the register where the primitive-id form of RoutingGS
// writes it.
const char kReadsPrimitiveIdPS[] = "FRAG DCL IN[1].x, PRIM_ID\nDCL OUT[0], COLOR\n"
                                   "0: MOV OUT[0], IN[1].xxxx\n1: RET\n";
/* x: the sample index / 3; y: 1 for sample 0, else 0. */
const char kSampleIndexPS[] =
   "FRAG DCL IN[0].x, SAMPLE\nDCL OUT[0], COLOR\nDCL TEMP[0]\n"
   "IMM FLT32 {0.33333334, 1, 0, 0}\nIMM UINT32 {0, 0, 0, 0}\n"
   "0: U2F TEMP[0].x, IN[0].xxxx\n1: MUL TEMP[0].x, TEMP[0].xxxx, IMM[0].xxxx\n"
   "2: USEQ TEMP[0].y, IN[0].xxxx, IMM[1].xxxx\n"
   "3: AND TEMP[0].y, TEMP[0].yyyy, IMM[0].yyyy\n"
   "4: MOV TEMP[0].zw, IMM[0].zzzz\n5: MOV OUT[0], TEMP[0]\n6: RET\n";

/*
 * A geometry program that emits its triangle once per layer 0 .. layers - 1
 * with the layer in LAYER and register 2, or once with PRIM_ID 7 in register 1.
 */
std::string
RoutingGS(uint32_t layers, bool primitiveId)
{
   // Text common to both forms; the outputs declared next differ by form, and the instructions
   // below have to write exactly those.
   std::string t = "GEOM DCL IN[][3][0], POSITION\nDCL OUT[0], POSITION\n";
   t += primitiveId ? "DCL OUT[1].x, PRIM_ID\n" : "DCL OUT[1].x, LAYER\nDCL OUT[2], GENERIC[0]\n";
   // Three vertices per layer: 4 layers declare 12. The first constant holds the layer numbers,
   // the second the primitive id.
   t += "PROPERTY GS_INPUT_PRIMITIVE TRIANGLE\nPROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, "
        "STREAM_0\nPROPERTY GS_MAX_OUTPUT_VERTICES " +
        std::to_string(3 * layers) + "\nIMM UINT32 {0, 1, 2, 3}\nIMM UINT32 {7, 7, 7, 7}\n";
   // Instruction numbers run on through the whole program. Four layers take 4 instructions per
   // vertex and one cut per layer, 13 each, so the final RET is number 52.
   uint32_t n = 0;
   // A layer number is chosen by the component that holds it: layer 2 reads "zzzz" of {0, 1, 2,
   // 3}, which is 2. This limits the program to four layers.
   const char *const lane = "xyzw";
   for (uint32_t l = 0; l < layers; l++) {
      for (uint32_t v = 0; v < 3; v++) {
         std::string i = std::to_string(n++) + ": ";
         t += i + "MOV OUT[0], IN[" + std::to_string(v) + "][0]\n";
         if (primitiveId) {
            t += std::to_string(n++) + ": MOV OUT[1].x, IMM[1].xxxx\n";
         } else {
            std::string k(4, lane[l]);
            t += std::to_string(n++) + ": MOV OUT[1].x, IMM[0]." + k + "\n";
            t += std::to_string(n++) + ": MOV OUT[2], IMM[0]." + k + "\n";
         }
         // Outputs are undefined after a vertex is emitted, so the loop writes them again before
         // each one, including values that stay the same over the triangle.
         t += std::to_string(n++) + ": EMIT_STREAM STREAM[0]\n";
      }
      // Ends the strip; otherwise the next layer's vertices would continue it and form extra
      // triangles.
      t += std::to_string(n++) + ": CUT_STREAM STREAM[0]\n";
   }
   return t + std::to_string(n) + ": RET\n";
}

// One routed draw: programs, routing, and a function for the expected values in place of a list,
// since these depend on layer and pixel.
struct RoutedRow {
   const char *name;
   const char *vs, *ps;
   int32_t gsLayers; /* -1: no geometry stage; 0: the primitive-id program */
   uint32_t layers, viewports, instances, samples;
   VkFormat format;
   /* What component c of pixel x, y of layer l holds; NAN: not checked. */
   double (*want)(uint32_t l, uint32_t x, uint32_t y, uint32_t c);
};

// Instance or primitive l goes to layer l and writes l, so a layer holds its own number in every
// pixel and component.
double
ByLayer(uint32_t l, uint32_t, uint32_t, uint32_t)
{
   return l;
}
// Two viewports on four columns: the integer division gives 0, 0, 1, 1 for x = 0 to 3.
double
ByColumnPair(uint32_t, uint32_t x, uint32_t, uint32_t)
{
   return x / 2;
}
double
Seven(uint32_t, uint32_t, uint32_t, uint32_t)
{
   return 7;
}
// Four samples store x = 0, 1/3, 2/3 and 1, whose mean is 0.5, and y = 1 for sample 0 alone, whose
// mean is 0.25. A shader run once per pixel would store the same x for all samples and miss the
// first value.
double
SampleMean(uint32_t, uint32_t, uint32_t, uint32_t c)
{
   return c == 0 ? 0.5 : c == 1 ? 0.25 : NAN; /* samples 0-3 resolved */
}
// With one sample the index is 0, so x is 0 and y is 1; the program sets z and w to 0.
double
SampleZero(uint32_t, uint32_t, uint32_t, uint32_t c)
{
   return c == 1 ? 1.0 : 0.0;
}

/* The keys of a vertex-fed draw: every input fed, render target 0 of class `target`. */
void
CoverKeys(Urgo2SpirvKey *key, Urgo2SpirvKey *psKey, uint8_t target)
{
   *key = {};
   // Has to be set before the copy to psKey below, so that both keys share it.
   key->captureUAV = -1;
   Urgo2Spirv_KeyFeedAll(key);
   *psKey = *key;
   // Set after the copy, so the output class does not reach the key of the other stages.
   psKey->stage.ps.psOutputTypes[0] = target;
}

/* The covering triangle drawn `instances` times; a validation finding fails the test. */
std::vector<uint32_t>
DrawCover(VkDraw *vk, VkFormat format, uint32_t samples, uint32_t instances,
          const std::vector<uint32_t> &vs, const std::vector<uint32_t> &ps, const Routing &routing)
{
   DrawRow d = {};
   d.name = "cover";
   d.format = format;
   d.samples = samples;
   d.shape = kCover;
   d.count = 3;
   d.instances = instances;
   d.w = 1.0f;
   d.attribute = VK_FORMAT_UNDEFINED;
   // An integer target has to be cleared through the union's integer member. Both values lie
   // outside what the draws write, so untouched pixels stand out.
   d.clear = format == kUint ? Words(99) : kFive;
   // Drops messages of earlier draws; what is found after Run belongs to this draw.
   vk->findings.clear();
   std::vector<uint32_t> texels = vk->Run(d, vs, ps, nullptr, nullptr, routing);
   for (const std::string &f : vk->findings) {
      ADD_FAILURE() << f;
   }
   return texels;
}

// Holds no state of its own; it gives the parameterised test its name and parameter type.
class Urgo2SpirvRoutedDraw : public ::testing::TestWithParam<RoutedRow> {};

TEST_P(Urgo2SpirvRoutedDraw, EveryLayerAndViewportHoldsWhatItsDrawWrote)
{
   VkDraw *vk = TheDevice();
   if (!vk->error.empty()) {
      GTEST_FAIL() << vk->error;
   }
   const RoutedRow &r = GetParam();
   Urgo2SpirvKey key, psKey;
   // Integer targets take output class 3, the float target class 1.
   CoverKeys(&key, &psKey, r.format == kUint ? 3 : 1);
   // Writing a layer or viewport index from a vertex shader needs the device extension, so the
   // option follows what the device has enabled.
   std::vector<uint32_t> vs = Translate(r.vs, key, vk->viewportIndexLayer);
   std::vector<uint32_t> ps = Translate(r.ps, psKey, vk->viewportIndexLayer);
   // Declared outside the branch because routing keeps a pointer to it until the draw is done.
   std::vector<uint32_t> gs;
   Routing routing;
   routing.layers = r.layers;
   routing.viewports = r.viewports;
   if (r.gsLayers >= 0) {
      // Zero selects the primitive-id form, which emits its triangle once. The extension option is
      // left off, as a geometry shader may write the layer without it.
      gs = Translate(RoutingGS(r.gsLayers > 0 ? r.gsLayers : 1, r.gsLayers == 0).c_str(), key);
      ASSERT_FALSE(gs.empty());
      routing.gs = &gs;
   }
   ASSERT_FALSE(vs.empty() || ps.empty());
   std::vector<uint32_t> texels = DrawCover(vk, r.format, r.samples, r.instances, vs, ps, routing);
   for (uint32_t l = 0; l < r.layers; l++) {
      for (uint32_t y = 0; y < kSize; y++) {
         for (uint32_t x = 0; x < kSize; x++) {
            for (uint32_t c = 0; c < 4; c++) {
               double want = r.want(l, x, y, c);
               if (!isnan(want)) {
                  // Texels lie layer by layer, row by row, four words each: layer 1, pixel (3, 2),
                  // component 0 is word ((1 * 4 + 2) * 4 + 3) * 4 = 108.
                  EXPECT_NEAR(Component(r.format, texels[((l * kSize + y) * kSize + x) * 4 + c]),
                              want, 1e-5)
                     << "layer " << l << " pixel " << x << "," << y << " component " << c;
               }
            }
         }
      }
   }
}

// The numbers after the programs are gsLayers, layers, viewports, instances and samples: "-1, 4,
// 1, 4, 1" draws four instances into four layers without a geometry stage. In the geometry rows a
// single instance fills the four layers.
const RoutedRow kRoutedRows[] = {
   {"VertexLayerFromTheInstanceFillsEveryLayer", kLayerFromInstanceVS, kRegister2PS, -1, 4, 1, 4, 1,
    kUint, ByLayer},
   {"PixelShaderReadsTheLayerItIsDrawnInto", kLayerFromInstanceVS, kReadsLayerPS, -1, 4, 1, 4, 1,
    kUint, ByLayer},
   {"VertexViewportIndexFromTheInstancePicksTheColumn", kViewportFromInstanceVS, kRegister2PS, -1,
    1, 2, 2, 1, kUint, ByColumnPair},
   {"PixelShaderReadsTheViewportItIsDrawnIn", kViewportFromInstanceVS, kReadsViewportPS, -1, 1, 2,
    2, 1, kUint, ByColumnPair},
   {"GeometryRoutesEachPrimitiveToItsLayer", kPassVS, kRegister2PS, 4, 4, 1, 1, 1, kUint, ByLayer},
   {"PixelShaderReadsTheLayerTheGeometryStageWrote", kPassVS, kReadsLayerPS, 4, 4, 1, 1, 1, kUint,
    ByLayer},
   {"PixelShaderReadsThePrimitiveIdTheGeometryStageWrote", kPassVS, kReadsPrimitiveIdPS, 0, 1, 1, 1,
    1, kUint, Seven},
   {"SampleIndexRunsEverySampleOfTheTarget", kPassVS, kSampleIndexPS, -1, 1, 1, 1, 4, kFloat,
    SampleMean},
   {"SampleIndexOfASingleSampleTargetIsZero", kPassVS, kSampleIndexPS, -1, 1, 1, 1, 1, kFloat,
    SampleZero},
};

INSTANTIATE_TEST_SUITE_P(Rows, Urgo2SpirvRoutedDraw, ::testing::ValuesIn(kRoutedRows),
                         [](const ::testing::TestParamInfo<RoutedRow> &i) {
                            // The row name becomes part of the test name, so it must be unique
                            // within the table and made of letters, digits or underscores.
                            return std::string(i.param.name);
                         });

// Lets GoogleTest describe a routed row by its name.
void
PrintTo(const RoutedRow &r, std::ostream *os)
{
   *os << r.name;
}

/*
 * A pixel input register packed as the guest's compiler packs it: v2.xy a
 * user value, v2.z the primitive id (dcl_input_ps constant v2.xy,
 * dcl_input_ps_sgv constant v2.z primitive_id). The geometry stage writes
 * the two the same way into its o2 and primitive id 7; the pixel shader
 * stores v2.xy and float(v2.z).
 */
const char kPackedVS[] = "VERT DCL IN[0], GENERIC[0]\nDCL OUT[0], POSITION\n"
                         "DCL OUT[2].xy, GENERIC[2]\nIMM FLT32 {0.25, 0.75, 0, 0}\n"
                         "0: MOV OUT[0], IN[0]\n1: MOV OUT[2].xy, IMM[0].xyxx\n2: RET\n";

std::string
PackedGS()
{
   // Output register 2 is declared in two pieces, xy as a user value and z as the primitive id.
   // This is the packing the test is about.
   std::string t = "GEOM DCL IN[][3][0], POSITION\nDCL IN[][3][2].xy, GENERIC[2]\n"
                   "DCL OUT[0], POSITION\nDCL OUT[2].xy, GENERIC[2]\nDCL OUT[2].z, PRIM_ID\n"
                   "PROPERTY GS_INPUT_PRIMITIVE TRIANGLE\n"
                   "PROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_0\n"
                   "PROPERTY GS_MAX_OUTPUT_VERTICES 3\nIMM UINT32 {7, 7, 7, 7}\n";
   // Four instructions per vertex make 12, numbered 0 to 11, so the RET below is number 12.
   uint32_t n = 0;
   for (uint32_t v = 0; v < 3; v++) {
      t += std::to_string(n++) + ": MOV OUT[0], IN[" + std::to_string(v) + "][0]\n";
      t += std::to_string(n++) + ": MOV OUT[2].xy, IN[" + std::to_string(v) + "][2].xyxx\n";
      // Writes the id separately from xy, because the two halves of the register have different
      // meanings and types.
      t += std::to_string(n++) + ": MOV OUT[2].z, IMM[0].xxxx\n";
      t += std::to_string(n++) + ": EMIT_STREAM STREAM[0]\n";
   }
   return t + std::to_string(n) + ": RET\n";
}

// Builds the pixel program from raw SM4 tokens, with register 2 declared twice: xy as an ordinary
// input and z as the primitive id. utof turns the id into a float, since the float target would
// otherwise get the integer's bits. Component w of the output is declared but not written.
nvltest::Words
PackedInputPS()
{
   using namespace nvltest;
   // In the operand tokens below, bits 4 to 7 are the component mask, the register type starts at
   // bit 12, and bit 20 says that one index follows, here the register number. Mask 0x3 is xy and
   // 0x4 is z.
   const uint32_t V = SM4_OPERAND_INPUT, O = SM4_OPERAND_OUTPUT;
   return SM4Words(
      kSM4Pixel, 40,
      SM4Cat(
         {SM4Raw(SM4_OP_DCL_INPUT_PS, 1 /* constant */, {2 | 0x3u << 4 | V << 12 | 1u << 20, 2}),
          SM4Raw(SM4_OP_DCL_INPUT_PS_SGV, 1 /* constant */,
                 {2 | 0x4u << 4 | V << 12 | 1u << 20, 2, 7 /* primitive id */}),
          SM4Raw(101 /* dcl_output */, 0, {2 | 0xFu << 4 | O << 12 | 1u << 20, 0}),
          SM4Emit(DXBC_InstDS(SM4_OP_MOV, SM4Dst(O, 0, 0x3), SM4Src(V, 2, 0, 1, 0, 0))),
          SM4Emit(DXBC_InstDS(86 /* utof */, SM4Dst(O, 0, 0x4), SM4Src(V, 2, 2, 2, 2, 2))),
          {62 | 1u << 24 /* ret */}}));
}

TEST(Urgo2SpirvPackedInput, UserComponentsAndThePrimitiveIdShareARegister)
{
   VkDraw *vk = TheDevice();
   if (!vk->error.empty()) {
      GTEST_FAIL() << vk->error;
   }
   Urgo2SpirvKey key, psKey;
   CoverKeys(&key, &psKey, 1);
   // The same three modules serve both passes of the loop, so the pixel program must work with
   // either stage in front of it.
   std::vector<uint32_t> vs = Translate(kPackedVS, key);
   std::vector<uint32_t> gs = Translate(PackedGS().c_str(), key);
   std::vector<uint32_t> ps = TranslateGuest(PackedInputPS(), psKey);
   ASSERT_FALSE(vs.empty() || gs.empty() || ps.empty());
   /* Without a geometry stage the vertex stage's o2.xy arrives and the id counts from 0. */
   for (bool geometry : {true, false}) {
      SCOPED_TRACE(geometry ? "through a geometry stage" : "from the vertex stage");
      Routing routing;
      routing.gs = geometry ? &gs : nullptr;
      std::vector<uint32_t> texels = DrawCover(vk, kFloat, 1, 1, vs, ps, routing);
      // The geometry stage writes the id 7; without it the id is that of the draw's first
      // triangle, 0. The user values are the vertex program's constants in both cases.
      const double want[3] = {0.25, 0.75, geometry ? 7.0 : 0.0};
      for (uint32_t i = 0; i < kSize * kSize; i++) {
         // Stops before w, which the pixel program does not write.
         for (uint32_t c = 0; c < 3; c++) {
            EXPECT_NEAR(Component(kFloat, texels[i * 4 + c]), want[c], 1e-6)
               << "pixel " << i % kSize << "," << i / kSize << " component " << c;
         }
      }
   }
}

// Adds no state; a row is the whole input of a test, apart from the shared device.
class Urgo2SpirvDraw : public ::testing::TestWithParam<DrawRow> {};

TEST_P(Urgo2SpirvDraw, TargetHoldsTheRowsValues)
{
   VkDraw *vk = TheDevice();
   if (!vk->error.empty()) {
      GTEST_FAIL() << vk->error;
   }
   const DrawRow &r = GetParam();
   Urgo2SpirvKey vsKey = {};
   vsKey.captureUAV = -1;
   Urgo2Spirv_KeyFeedAll(&vsKey);
   // Copied before either hook runs, so that a hook meant for the vertex stage cannot alter the
   // pixel stage's key.
   Urgo2SpirvKey psKey = vsKey;
   if (r.vsKey != nullptr) {
      r.vsKey(&vsKey);
   }
   if (r.psKey != nullptr) {
      r.psKey(&psKey);
   }
   std::vector<uint32_t> vs = Translate(r.vs, vsKey);
   std::vector<uint32_t> ps = Translate(r.ps, psKey);
   // Run expects usable modules, so a refused translation ends the test before it touches the
   // device.
   ASSERT_FALSE(vs.empty() || ps.empty());
   vk->findings.clear();
   std::vector<uint32_t> texels = vk->Run(r, vs, ps);
   for (const std::string &f : vk->findings) {
      ADD_FAILURE() << f;
   }
   for (const Expect &e : r.expect) {
      for (uint32_t y = 0; y < kSize; y++) {
         for (uint32_t x = 0; x < kSize; x++) {
            // A negative x selects every pixel; otherwise both coordinates have to match.
            if (e.x >= 0 && ((uint32_t)e.x != x || (uint32_t)e.y != y)) {
               continue;
            }
            for (uint32_t c = 0; c < 4; c++) {
               // Comparisons with NAN are false, so an unchecked component would fail EXPECT_NEAR
               // if it were not skipped.
               if (isnan(e.v[c])) {
                  continue;
               }
               double got = Component(r.format, texels[(y * kSize + x) * 4 + c]);
               // On failure the message adds the four raw words of the texel, which shows swapped
               // components or wrong bit patterns that one number would hide.
               EXPECT_NEAR(got, e.v[c], r.tolerance)
                  << "pixel " << x << "," << y << " component " << c << " of ("
                  << texels[(y * kSize + x) * 4] << ", " << texels[(y * kSize + x) * 4 + 1]
                  << ", " << texels[(y * kSize + x) * 4 + 2] << ", "
                  << texels[(y * kSize + x) * 4 + 3] << ")";
            }
         }
      }
   }
}

// Creates one test per row of the table; a new row needs no further registration.
INSTANTIATE_TEST_SUITE_P(Rows, Urgo2SpirvDraw, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<DrawRow> &i) {
                            return std::string(i.param.name);
                         });

}  // namespace
