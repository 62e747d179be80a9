/*
 * vkrMetaFill.cpp --
 *
 *    The uint fill's compute program and its dispatch.
 */
#include "vkrMetaFill.h"

#include "log.h"
#include "vkrUtil.h"

namespace {

/*
 * SPIR-V 1.3, local size 64 x 1 x 1, assembled from:
 *
 *    layout(set = 0, binding = 0) writeonly uniform uimageBuffer dst;
 *    layout(push_constant) uniform P { uvec4 value; uvec2 range; } p;
 *    x = gl_GlobalInvocationID.x;
 *    if (x < p.range.y) imageStore(dst, int(p.range.x + x), p.value);
 *
 * The image has no declared format, so the one program writes R8, R16,
 * R32G32 and R32G32B32A32 texel views alike (the device enables
 * shaderStorageImageWriteWithoutFormat).
 */
const uint32_t kFillProgram[] = {
   0x07230203, 0x00010300, 0x00070000, 0x00000025, 0x00000000, 0x00020011,
   0x00000001, 0x00020011, 0x0000002f, 0x00020011, 0x00000038, 0x0003000e,
   0x00000000, 0x00000001, 0x0006000f, 0x00000005, 0x00000001, 0x6e69616d,
   0x00000000, 0x00000002, 0x00060010, 0x00000001, 0x00000011, 0x00000040,
   0x00000001, 0x00000001, 0x00040047, 0x00000002, 0x0000000b, 0x0000001c,
   0x00050048, 0x00000003, 0x00000000, 0x00000023, 0x00000000, 0x00050048,
   0x00000003, 0x00000001, 0x00000023, 0x00000010, 0x00030047, 0x00000003,
   0x00000002, 0x00040047, 0x00000004, 0x00000022, 0x00000000, 0x00040047,
   0x00000004, 0x00000021, 0x00000000, 0x00030047, 0x00000004, 0x00000019,
   0x00020013, 0x00000005, 0x00030021, 0x00000006, 0x00000005, 0x00040015,
   0x00000007, 0x00000020, 0x00000000, 0x00040015, 0x00000008, 0x00000020,
   0x00000001, 0x00020014, 0x00000009, 0x00040017, 0x0000000a, 0x00000007,
   0x00000003, 0x00040017, 0x0000000b, 0x00000007, 0x00000004, 0x00040017,
   0x0000000c, 0x00000007, 0x00000002, 0x00040020, 0x0000000d, 0x00000001,
   0x0000000a, 0x0004003b, 0x0000000d, 0x00000002, 0x00000001, 0x0004001e,
   0x00000003, 0x0000000b, 0x0000000c, 0x00040020, 0x0000000e, 0x00000009,
   0x00000003, 0x0004003b, 0x0000000e, 0x0000000f, 0x00000009, 0x00040020,
   0x00000010, 0x00000009, 0x00000007, 0x00040020, 0x00000011, 0x00000009,
   0x0000000b, 0x00090019, 0x00000012, 0x00000007, 0x00000005, 0x00000000,
   0x00000000, 0x00000000, 0x00000002, 0x00000000, 0x00040020, 0x00000013,
   0x00000000, 0x00000012, 0x0004003b, 0x00000013, 0x00000004, 0x00000000,
   0x0004002b, 0x00000007, 0x00000014, 0x00000000, 0x0004002b, 0x00000007,
   0x00000015, 0x00000001, 0x00050036, 0x00000005, 0x00000001, 0x00000000,
   0x00000006, 0x000200f8, 0x00000016, 0x0004003d, 0x0000000a, 0x00000017,
   0x00000002, 0x00050051, 0x00000007, 0x00000018, 0x00000017, 0x00000000,
   0x00060041, 0x00000010, 0x00000019, 0x0000000f, 0x00000015, 0x00000015,
   0x0004003d, 0x00000007, 0x0000001a, 0x00000019, 0x000500b0, 0x00000009,
   0x0000001b, 0x00000018, 0x0000001a, 0x000300f7, 0x0000001c, 0x00000000,
   0x000400fa, 0x0000001b, 0x0000001d, 0x0000001c, 0x000200f8, 0x0000001d,
   0x00060041, 0x00000010, 0x0000001e, 0x0000000f, 0x00000015, 0x00000014,
   0x0004003d, 0x00000007, 0x0000001f, 0x0000001e, 0x00050080, 0x00000007,
   0x00000020, 0x0000001f, 0x00000018, 0x0004007c, 0x00000008, 0x00000021,
   0x00000020, 0x00050041, 0x00000011, 0x00000022, 0x0000000f, 0x00000014,
   0x0004003d, 0x0000000b, 0x00000023, 0x00000022, 0x0004003d, 0x00000012,
   0x00000024, 0x00000004, 0x00040063, 0x00000024, 0x00000021, 0x00000023,
   0x000200f9, 0x0000001c, 0x000200f8, 0x0000001c, 0x000100fd, 0x00010038,
};

}  // namespace

// The count is in 32-bit words, whereas the module creation below passes the same table's size in
// bytes. The returned pointer is to constant data of static lifetime, so it stays valid and must
// not be freed.
const uint32_t *
VKRMetaFill_ProgramWords(uint32_t *wordCount)
{
   *wordCount = sizeof kFillProgram / sizeof kFillProgram[0];
   return kFillProgram;
}

/* Layout and pipeline once; the module is only needed while the pipeline is made. */
static VkResult
VKRMetaFillCreate(VKRDevice *dev, VKRMetaFill *metaFill, VkDescriptorSetLayout setLayout)
{
   // The push-constant range covers the whole 24-byte parameter block. The set layout has to offer
   // a storage texel buffer at binding 0 to the compute stage, since that is what the program
   // declares in set 0.
   VkResult r = VKRUtil_CreatePipelineLayout(dev->device, setLayout, sizeof(VKRMetaFillParams),
                                             &metaFill->layout);
   if (r != VK_SUCCESS) {
      return r;
   }
   VkShaderModuleCreateInfo info = {};
   info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
   info.codeSize = sizeof kFillProgram;
   info.pCode = kFillProgram;
   VkShaderModule module = VK_NULL_HANDLE;
   r = VK.CreateShaderModule(dev->device, &info, VK.allocator, &module);
   if (r != VK_SUCCESS) {
      Log_Warning("Vulkan Renderer: (r = VK.CreateShaderModule(dev->device, &info, "
                  "VK.allocator, &module)) call failed, result = %s\n", VKR_ResultName(r));
      // The layout made above stays in the record while the pipeline is still null. The next
      // dispatch takes the null pipeline as its cue to drop that layout before building again.
      return r;
   }
   r = VKRUtil_CreateComputePipeline(dev->device, module, metaFill->layout, &metaFill->pipeline);
   // Vulkan lets a module go as soon as pipeline creation has returned, whether it succeeded or
   // not, so this one call serves both outcomes.
   VK.DestroyShaderModule(dev->device, module, VK.allocator);
   return r;
}

// Records bind, descriptors, push constants and dispatch in that order, and builds the program
// first if the record has none. setLayout is read only during that build, so a set passed later
// must be compatible with the layout used then. A dispatch is not allowed inside a render pass,
// and no barrier is recorded here. The compute pipeline, set 0 and the push constants bound in cmd
// are replaced, and on a failed build nothing is recorded.
VkResult
VKRMetaFill_Dispatch(VKRDevice *dev, VKRMetaFill *metaFill, VkCommandBuffer cmd,
                     const VKRMetaFillParams *params, VkDescriptorSetLayout setLayout,
                     VkDescriptorSet set, VkBufferView texelBufferView)
{
   if (metaFill->pipeline == VK_NULL_HANDLE) {
      /* What a failed attempt left is dropped, so the next one starts clean. */
      VKRMetaFill_Destroy(dev, metaFill);
      VkResult r = VKRMetaFillCreate(dev, metaFill, setLayout);
      if (r != VK_SUCCESS) {
         return r;
      }
   }
   VK.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, metaFill->pipeline);
   // With a null set nothing is written or bound here, and the program uses whatever set 0 the
   // command buffer already has.
   if (set != VK_NULL_HANDLE) {
      VkWriteDescriptorSet write = {};
      write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
      write.dstSet = set;
      write.dstBinding = 0;
      write.descriptorCount = 1;
      write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
      write.pTexelBufferView = &texelBufferView;
      // The write comes before the bind because updating an ordinary set after binding it
      // invalidates the command buffer. For the same reason the set must not be in use by earlier
      // work that is still pending.
      VK.UpdateDescriptorSets(dev->device, 1, &write, 0, nullptr);
      VK.CmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, metaFill->layout, 0, 1, &set,
                               0, nullptr);
   }
   VK.CmdPushConstants(cmd, metaFill->layout, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                       sizeof *params, params);
   /* Counted in 64 bits: a count near 2^32 would wrap the rounding up. */
   uint64_t groups = ((uint64_t)params->count + VKR_META_FILL_GROUP - 1) / VKR_META_FILL_GROUP;
   // For example, a count of 65 gives (65 + 63) / 64 = 2 groups, which is 128 invocations. The
   // last 63 fail the program's compare with the count and write nothing; with first = 10 the
   // texels written are 10 to 74. A count of 0 gives 0 groups, which Vulkan accepts as no work.
   VK.CmdDispatch(cmd, (uint32_t)groups, 1, 1);
   return VK_SUCCESS;
}

// Each handle is checked and then nulled, so this takes a half-built record or one already
// destroyed. A null pipeline also makes the next dispatch build again. Vulkan requires that no
// pending command buffer still uses the pipeline.
void
VKRMetaFill_Destroy(VKRDevice *dev, VKRMetaFill *metaFill)
{
   if (metaFill->pipeline != VK_NULL_HANDLE) {
      VK.DestroyPipeline(dev->device, metaFill->pipeline, VK.allocator);
      metaFill->pipeline = VK_NULL_HANDLE;
   }
   if (metaFill->layout != VK_NULL_HANDLE) {
      VK.DestroyPipelineLayout(dev->device, metaFill->layout, VK.allocator);
      metaFill->layout = VK_NULL_HANDLE;
   }
}
