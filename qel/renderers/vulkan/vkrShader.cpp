/*
 * vkrShader.cpp --
 *
 *    Shader records and their variants: a definition keeps a copy of its
 *    code and a summary of what it declares; each variant key gets its own
 *    binding layout and VkShaderModule, translated on first use. Also the
 *    layout of a variant's extra-constant block: constant-buffer sizes for
 *    dynamically indexed buffers, minimum-LOD clamps and 3D-UAV slice
 *    ranges, in that order, in 16-byte registers.
 */
#include "vkrShader.h"

#include <stdlib.h>
#include <string.h>

#include "cityhash.h"
#include "log.h"
#include "qel.h"
#include "qelMemMgr.h"
#include "spirvDebug.h"
#include "vkrDevice.h"
#include "vkrShaderTransSPIRV.h"
#include "vm_assert.h"

// Offsets and sizes are in 16-byte registers, and a group that is absent answers -1 while an empty
// block has a total of 0. With dynCbMask 0x21, three clamps and two 3D UAVs with a nonzero slice
// mask, the sizes start at 0, the clamps at 2, the slices at 3, and the total is 5.
int32_t
VKRShader_ExtraConstantOffset(uint16_t dynCbMask, uint32_t uav3DCount, uint32_t minLodCount,
                              uint64_t uav3DSlices, uint32_t which)
{
   int32_t offset = 0;
   int32_t cbSizes = -1;
   if (dynCbMask != 0) {
      // Sized by the highest dynamically indexed buffer, not by the number of set bits, so the
      // slot number can index the sizes directly. Mask 0x21 gives highest 5 and (5 + 1 + 3) / 4 =
      // 2 registers. The zero test above is required, since __builtin_clz is undefined for 0.
      uint32_t highest = 31u - (uint32_t)__builtin_clz(dynCbMask);
      cbSizes = offset;
      offset += (int32_t)((highest + 1 + 3) / 4);
   }
   int32_t minLod = -1;
   if (minLodCount != 0) {
      minLod = offset;
      // Four clamps share a register, rounded up: 4 clamps take one register, 5 take two.
      offset += (int32_t)((minLodCount + 3) / 4);
   }
   int32_t slices = -1;
   // The mask only decides whether the group exists. Its size comes from the shader's 3D UAV
   // count, a whole register apiece, so it does not shrink when few of the mask's bits are set.
   if (uav3DSlices != 0) {
      slices = offset;
      offset += (int32_t)uav3DCount;
   }
   switch (which) {
   case VKR_EXTRA_CB_SIZES:
      return cbSizes;
   case VKR_EXTRA_MIN_LOD:
      return minLod;
   case VKR_EXTRA_UAV_SLICES:
      return slices;
   case VKR_EXTRA_TOTAL:
      return offset;
   default:
      NOT_IMPLEMENTED();
   }
}

// Takes the inputs of the block's layout from a variant's key and shader. The answer of -1 for
// lack of a binding applies to VKR_EXTRA_TOTAL as well, so a caller must test the total for a
// negative value before using it as a size.
int32_t
VKRShader_ExtraConstantGroup(const VKRDevice *dev, const VKRShaderVariant *variant,
                             uint32_t which)
{
   const VKRShaderKey *key = &variant->key;
   /* Outside push constants the block needs a uniform-buffer binding of its own. */
   if ((key->pushKinds & VKR_CONST_KIND_EXTRA) == 0 &&
       variant->shader->cbCount >= dev->props.limits.maxPerStageDescriptorUniformBuffers) {
      return -1;
   }
   return VKRShader_ExtraConstantOffset(variant->shader->dynCbMask, variant->shader->uav3DCount,
                                        key->minLodCount, key->uav3DSlices, which);
}

// Null turns the hook off. It gets the translator's own words, so edits made in place reach both
// validation and module creation; the size is passed by value and cannot be changed.
void (*vkrShaderModuleHook)(uint32_t *words, uint32_t sizeBytes);

namespace {

// The SPIR-V version word keeps the major number in bits 16-23 and the minor in bits 8-15, so this
// is 1.3.
enum { kSpirvVersion13 = 0x10300 };

/* Logged once per device: cleared when a device's caps are built. */
bool vkrNoValidatorLogged;
// One throttle state per message, shared by the shaders of every device.
uint32_t vkrExtraThrottle;
uint32_t vkrLimitThrottle;

// Turns a highest index into a register count. An undeclared file holds -1 and so gives 0; a file
// that declares just register 5 gives 6, because gaps below the highest index are counted.
uint32_t
VKRShaderHighest(const VKRShader *shader, uint32_t file)
{
   return (uint32_t)(shader->scan.highestIndex[file] + 1);
}

bool
VKRShaderIsBufferDim(uint32_t dim)
{
   return dim == URGO_DIM_BUFFER || dim == URGO_DIM_RAW_BUFFER ||
          dim == URGO_DIM_STRUCTURED_BUFFER;
}

/* The counts and flags the variants and the key builders read. */
void
VKRShaderDeriveCounts(VKRShader *shader)
{
   // The three input files are alternatives over the same registers, so the input count is that of
   // the widest one.
   uint32_t in = VKRShaderHighest(shader, URGO_FILE_IN);
   uint32_t cp = VKRShaderHighest(shader, URGO_FILE_INPUT_CONTROL_POINT);
   uint32_t pc = VKRShaderHighest(shader, URGO_FILE_INPUT_PATCH_CONSTANT);
   uint32_t inputs = in > cp ? in : cp;
   shader->inputCount = (uint8_t)(inputs > pc ? inputs : pc);
   shader->outputCount = (uint8_t)VKRShaderHighest(shader, URGO_FILE_OUT);
   shader->samplerCount = (uint8_t)VKRShaderHighest(shader, URGO_FILE_SAMP);
   shader->resourceCount = (uint8_t)VKRShaderHighest(shader, URGO_FILE_RES);
   shader->uavCount = (uint8_t)VKRShaderHighest(shader, URGO_FILE_UAV);
   // These two count set bits and so skip gaps, unlike the counts above. Direct samplers 0 and 2
   // (mask 0x5) need 2 bindings although samplerCount may be 3. The binding layout is built from
   // these figures.
   shader->samplerBindings = (uint8_t)__builtin_popcount(shader->scan.directSamplers);
   shader->cbCount = (uint8_t)__builtin_popcount(shader->scan.cbSlots);
   // A slot of unknown dimension gets no binding and is left out of both counts. The counters here
   // and below are incremented in place, so they rely on the zeroed record and on this running
   // once per shader.
   for (uint32_t r = 0; r < shader->resourceCount && r < 128; r++) {
      uint32_t dim = shader->scan.resourceDims[r];
      if (dim == URGO_DIM_UNKNOWN) {
         continue;
      }
      if (VKRShaderIsBufferDim(dim)) {
         shader->bufferResourceCount++;
      } else {
         shader->textureCount++;
      }
   }
   // The order matters: index j gives bit 1 << j, which must match VKR_CONST_KIND_CONST, SCRATCH,
   // BOOL and INT. VKRShaderAssignBindings repeats the same table for its registers and bases.
   static const uint32_t kKindFiles[4] = {URGO_FILE_CONST, URGO_FILE_CONSTSCRATCH,
                                          URGO_FILE_CONSTBOOL, URGO_FILE_CONSTINT};
   for (uint32_t j = 0; j < 4; j++) {
      if (shader->scan.highestIndex[kKindFiles[j]] != -1) {
         shader->constKinds |= (uint8_t)(1u << j);
      }
   }
   // Stops at 64 because the key describes UAVs in 64-bit masks.
   for (uint32_t u = 0; u < shader->uavCount && u < 64; u++) {
      if (shader->scan.uavDims[u] == URGO_DIM_3D) {
         shader->uav3DCount++;
      }
   }
}

// Reads outputCount, so it must run after VKRShaderDeriveCounts. The semantics are looked up per
// component, because different components of one register can carry different ones.
void
VKRShaderOutputFacts(VKRShader *shader)
{
   uint32_t outs = shader->outputCount < 32 ? shader->outputCount : 32;
   for (uint32_t r = 0; r < outs; r++) {
      for (uint32_t c = 0; c < 4; c++) {
         uint32_t sem = shader->scan.outputSemantics[r][c];
         if (sem == URGO_SEM_PSIZE) {
            shader->writesPointSize = 1;
         } else if (sem == URGO_SEM_VIEWPORTINDEX) {
            shader->writesViewportIndex = 1;
         }
      }
   }
   if (shader->stage == URGO_STAGE_FRAG) {
      // Keeps eight outputs, the number of render targets that a key has classes for.
      shader->fragmentOutputs = (uint8_t)(shader->scan.outputMask & 0xFF);
   }
   // The meaning of primitiveInfo depends on the stage: the output topology for a geometry shader,
   // and for a domain shader 1 when the tessellation domain is 0 and 2 otherwise. Other stages
   // leave it 0.
   if (shader->stage == URGO_STAGE_GEOM) {
      shader->primitiveInfo = shader->scan.gsOutputTopology;
      shader->streamCount = (uint8_t)__builtin_popcount(shader->scan.gsStreamMask);
   } else if (shader->stage == URGO_STAGE_DOMA) {
      shader->primitiveInfo = shader->scan.tessDomain == 0 ? 1 : 2;
   }
}

// A zero size still allocates one byte, so the owner has a block to free in every case, and src is
// not read then and may be null.
void *
VKRShaderCopy(const void *src, size_t bytes)
{
   void *dst = QELMemMgr_Alloc(VKR_MEM_RENDERER, bytes != 0 ? bytes : 1);
   if (bytes != 0) {
      memcpy(dst, src, bytes);
   }
   return dst;
}

// Called once the key bytes are known to match. Those bytes include streamOutCount but not the
// pointer, so declarations are compared by content: two separate but equal records share a
// variant. A request without stream output has nothing further to compare.
bool
VKRShaderSameStreamOut(const VKRStreamOutput *have, const VKRShaderKey *req)
{
   if (req->streamOut == nullptr || req->streamOutCount == 0 || have == req->streamOut) {
      return true;
   }
   return have != nullptr && VKRStreamOutput_Equal(have, req->streamOut);
}

/*
 * Uniform buffers first (the guest's, then the legacy kinds and the
 * extra block), then textures, texel buffers, samplers, storage images,
 * storage texel buffers, UAV counters and vertex fetch, as the
 * descriptor-set layouts lay them out.
 */
void
VKRShaderAssignBindings(const VKRDevice *dev, const VKRShader *shader, VKRShaderVariant *v)
{
   const VKRShaderKey *key = &v->key;
   static const uint32_t kKindFiles[4] = {URGO_FILE_CONST, URGO_FILE_CONSTSCRATCH,
                                          URGO_FILE_CONSTBOOL, URGO_FILE_CONSTINT};
   for (uint32_t j = 0; j < 4; j++) {
      v->constRegs[j] = (uint16_t)VKRShaderHighest(shader, kKindFiles[j]);
   }
   // The fifth entry is the extra block. It may be set back to 0 below, and the translation step
   // then passes no group offsets.
   v->constRegs[4] = key->extraConstantRegs;
   for (uint16_t r : v->constRegs) {
      v->usesLegacyConstants |= r != 0;
   }

   v->uniformSlots = shader->scan.cbSlots;
   v->uniformCount = shader->cbCount;
   uint32_t b = 0;
   // A kind that is undeclared or pushed takes no binding, and its base merely repeats the next
   // free number. With constKinds 0x9 and pushKinds 0x1, CONST is pushed, the first three bases
   // are 0, and INT takes binding 0, leaving b at 1.
   for (uint32_t j = 0; j < 4; j++) {
      v->bindingBase[j] = (uint8_t)b;
      if ((shader->constKinds & (1u << j)) != 0 && (key->pushKinds & (1u << j)) == 0) {
         v->uniformSlots |= (uint16_t)(1u << (b & 15));
         v->uniformCount++;
         b++;
      }
   }
   b += shader->cbCount;

   if (key->extraConstantRegs != 0 && (key->pushKinds & VKR_CONST_KIND_EXTRA) == 0) {
      // A strict comparison, because the block would add one more uniform buffer to those already
      // counted.
      if (v->uniformCount < dev->props.limits.maxPerStageDescriptorUniformBuffers) {
         uint32_t slot = v->uniformSlots == 0 ? 0 : 32u - (uint32_t)__builtin_clz(v->uniformSlots);
         /* Sixteen slots at most: a full mask has no room left for the block. */
         if (slot < 16) {
            // The slot is one above the highest in use, not the first gap: a mask of 0x5 gives
            // slot 3. It names the uniform-buffer slot, while bindingBase[4] holds the descriptor
            // binding number, and the two can differ.
            v->extraConstantSlot = (uint8_t)slot;
            v->uniformSlots |= (uint16_t)(1u << slot);
            v->bindingBase[4] = (uint8_t)b;
            b++;
            v->uniformCount++;
         }
      } else {
         /* Without a binding the block is not declared at all. */
         v->constRegs[4] = 0;
         Log_WarningThrottled(&vkrExtraThrottle,
                              "Vulkan Renderer: %u const buffers in use, no space for extra "
                              "constants\n", (unsigned)v->uniformCount);
      }
   }

   // From here each base is the previous base plus the previous group's count. With b at 2, three
   // textures, one texel buffer, two samplers, one storage image and one storage texel buffer,
   // bases 5 to 9 are 2, 5, 6, 8 and 9, and the counters start at 10.
   v->bindingBase[5] = (uint8_t)b;
   v->bindingBase[6] = (uint8_t)(b + shader->textureCount);
   v->bindingBase[7] = (uint8_t)(v->bindingBase[6] + shader->bufferResourceCount);
   b = v->bindingBase[7];
   // Vulkan requires a sampler with a YCbCr conversion to be part of a combined image sampler, so
   // separate sampler bindings are not reserved in that case.
   if (key->ycbcrSlot0 == 0) {
      b += shader->samplerBindings;
   }
   v->bindingBase[8] = (uint8_t)b;
   // uavMask covers both sorts of UAV; taking out the buffer bits leaves the images.
   b += (uint32_t)__builtin_popcountll(key->uavMask & ~key->uavBufferMask);
   v->bindingBase[9] = (uint8_t)b;
   b += (uint32_t)__builtin_popcountll(key->uavBufferMask);
   v->counterBase = (uint16_t)b;
   b += (uint32_t)__builtin_popcountll(key->uavCounterMask);
   // A vertex shader reserves this binding even when no attributes are emulated, so hasBindings is
   // set for every vertex variant.
   if (shader->stage == URGO_STAGE_VERT) {
      v->vertexBufferBase = (uint16_t)b;
      b++;
   }
   v->hasBindings = b != 0;
}

/* Whether the variant's bindings stay within the device's per-stage limits. */
bool
VKRShaderWithinLimits(const VKRDevice *dev, const VKRShader *shader, const VKRShaderVariant *v)
{
   // Needs the uniformCount worked out by VKRShaderAssignBindings. Vulkan counts uniform texel
   // buffers against the sampled-image limit and storage texel buffers against the storage-image
   // limit, which is why buffers and images are added together here.
   const VkPhysicalDeviceLimits &l = dev->props.limits;
   const VKRShaderKey *key = &v->key;
   uint32_t samplers = key->ycbcrSlot0 == 0 ? shader->samplerBindings : 1;
   uint32_t sampled = shader->textureCount + shader->bufferResourceCount +
                      (shader->stage == URGO_STAGE_VERT ? key->emulatedCount : 0);
   uint32_t storageImages = (uint32_t)__builtin_popcountll(key->uavMask);
   uint32_t storageBuffers = (uint32_t)__builtin_popcountll(key->uavCounterMask);
   // Samplers are left out of the sum because maxPerStageResources does not count separate
   // samplers.
   uint32_t total = v->uniformCount + sampled + storageImages + storageBuffers;
   return v->uniformCount <= l.maxPerStageDescriptorUniformBuffers &&
          sampled <= l.maxPerStageDescriptorSampledImages &&
          samplers <= l.maxPerStageDescriptorSamplers &&
          storageImages <= l.maxPerStageDescriptorStorageImages &&
          storageBuffers <= l.maxPerStageDescriptorStorageBuffers &&
          total <= l.maxPerStageResources;
}

// Validation needs both the option and a library path. With the option alone, module creation goes
// on unvalidated and logs that once.
bool
VKRShaderValidating(void)
{
   const char *library = qelGlobals.config.qel_spirv_libSPIRVTools;
   return qelGlobals.config.qel_vk_validate && library != nullptr && library[0] != '\0';
}

// Picks the translator by the form of the guest code. The words returned belong to the caller and
// are released with free(), not through QELMemMgr. A group offset of -1 means the variant has no
// such group.
uint32_t *
VKRShaderTranslate(const VKRDevice *dev, const VKRShader *shader, const VKRShaderVariant *v,
                   const int32_t groupOffsets[3], uint32_t *sizeBytes)
{
   *sizeBytes = 0;
   if (shader->fromSpirv) {
      return VKRTransSPIRV_Transform(dev, shader, v, groupOffsets, sizeBytes);
   }
   Urgo2SpirvBindings bindings;
   memcpy(bindings.internalSizes, v->constRegs, sizeof bindings.internalSizes);
   memcpy(bindings.bases, v->bindingBase, sizeof bindings.bases);
   bindings.uavCounterBase = v->counterBase;
   bindings.vertexFetchBase = v->vertexBufferBase;
   Urgo2SpirvKey key;
   // A raw copy between two types, valid because the header asserts equal size and matching
   // offsets; a field moved in one must be moved in the other. The stream-output pointer is copied
   // too, without a reference, since the variant holds one for the duration of the call.
   memcpy(&key, &v->key, sizeof key);
   Urgo2SpirvExtraBases extra = {groupOffsets[0], groupOffsets[1], groupOffsets[2]};
   uint32_t *words = Urgo2Spirv_Translate(shader->id, shader->stage,
                                          static_cast<const uint32_t *>(shader->code),
                                          &shader->scan, &bindings, &key, &shader->interface,
                                          &extra, &dev->translatorCaps->options, sizeBytes);
   // Words with a size of zero count as a failure too, hence the free(), which ignores null.
   if (words == nullptr || *sizeBytes == 0) {
      free(words);
      *sizeBytes = 0;
      Log_Warning("%s:: Failed to translate shader.\n", "VKRShaderTranslateURGOToSPIRV");
      return nullptr;
   }
   return words;
}

// The hashes only label dumped shaders, so the cost is skipped and both stay 0 when validation is
// not running.
void
VKRShaderHashes(const VKRShader *shader, const VKRShaderVariant *v, uint64_t *keyHash,
                uint64_t *codeHash)
{
   *keyHash = *codeHash = 0;
   if (!VKRShaderValidating()) {
      return;
   }
   *keyHash = CityHash64(&v->key, VKR_SHADER_KEY_BYTES);
   // The pointer lies beyond the hashed key bytes, so the declaration's contents are mixed in
   // instead. The reference count at its start is skipped, or the same declaration would hash
   // differently as references come and go.
   if (v->key.streamOut != nullptr) {
      *keyHash ^= CityHash64(reinterpret_cast<const uint8_t *>(v->key.streamOut) +
                                sizeof v->key.streamOut->refCount,
                             sizeof(VKRStreamOutput) - sizeof v->key.streamOut->refCount);
   }
   if (shader->fromSpirv) {
      const SPIRVShaderInfo *info = static_cast<const SPIRVShaderInfo *>(shader->code);
      *codeHash = CityHash64(info->moduleWords, info->moduleSize);
   } else {
      *codeHash = CityHash64(shader->code, (size_t)shader->scan.length * 4);
   }
}

/* The module of a translation; null after a refused validation or creation. */
VkShaderModule
VKRShaderMakeModule(const VKRDevice *dev, const VKRShader *shader, uint32_t *words,
                    uint32_t sizeBytes, uint64_t keyHash, uint64_t codeHash)
{
   // Runs first so that validation and the driver see the words as the hook leaves them.
   if (vkrShaderModuleHook != nullptr) {
      vkrShaderModuleHook(words, sizeBytes);
   }
   if (qelGlobals.config.qel_vk_validate) {
      if (VKRShaderValidating()) {
         /* A bad module is dropped like one the driver refuses; the program goes on. */
         if (!SPIRVDebug_Validate(words, sizeBytes / 4, kSpirvVersion13)) {
            SPIRVDebug_DumpShader(words, sizeBytes, keyHash, codeHash, shader->id,
                                  shader->stage);
            Log_Warning("Invalid SPIR-V shader\n");
            return VK_NULL_HANDLE;
         }
      } else if (!vkrNoValidatorLogged) {
         vkrNoValidatorLogged = true;
         Log_Info("Vulkan Renderer: qel.spirv.libSPIRVTools unset, skipping SPIR-V "
                  "validation\n");
      }
   }
   // Vulkan takes codeSize in bytes, whereas the validator above is given a count of 32-bit words.
   VkShaderModuleCreateInfo info = {};
   info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
   info.codeSize = sizeBytes;
   info.pCode = words;
   VkShaderModule module = VK_NULL_HANDLE;
   if (VK.CreateShaderModule(dev->device, &info, VK.allocator, &module) != VK_SUCCESS) {
      SPIRVDebug_DumpShader(words, sizeBytes, keyHash, codeHash, shader->id, shader->stage);
      return VK_NULL_HANDLE;
   }
   return module;
}

}  // namespace

// The device's limits, extensions and features must be filled in before this call, as they are
// copied and not looked up again. The record is zeroed first, so an option not set here stays 0,
// and the caller owns it.
VKRShaderTranslatorCaps *
VKRShader_GetTranslatorCaps(const VKRDevice *dev)
{
   VKRShaderTranslatorCaps *caps = static_cast<VKRShaderTranslatorCaps *>(
      QELMemMgr_Calloc(VKR_MEM_RENDERER, 1, sizeof *caps));
   Urgo2SpirvOptions *o = &caps->options;
   const VkPhysicalDeviceLimits &l = dev->props.limits;
   o->float64 = dev->shaderFloat64;
   o->int64 = dev->shaderInt64;
   o->unused2 = dev->extensions.KHR_shader_draw_parameters;
   o->floatControls = dev->extensions.KHR_shader_float_controls;
   o->viewportIndexLayer = dev->extensions.EXT_shader_viewport_index_layer;
   o->nvidiaClamp = dev->isNvidia;
   o->negateAsSubtraction = dev->isAmd;
   o->explicitFloatToIntClamp = dev->isLlvmpipe;
   o->maxVertexInputAttributes = l.maxVertexInputAttributes;
   o->maxVertexInputAttributeOffset = l.maxVertexInputAttributeOffset;
   o->maxVertexOutputComponents = l.maxVertexOutputComponents;
   o->maxFragmentOutputAttachments = l.maxFragmentOutputAttachments;
   o->maxFragmentInputComponents = l.maxFragmentInputComponents;
   o->maxGeometryInputComponents = l.maxGeometryInputComponents;
   o->maxGeometryTotalOutputComponents = l.maxGeometryTotalOutputComponents;
   o->maxGeometryOutputVertices = l.maxGeometryOutputVertices;
   o->maxGeometryOutputComponents = l.maxGeometryOutputComponents;
   o->maxGeometryShaderInvocations = l.maxGeometryShaderInvocations;
   o->maxTessellationGenerationLevel = l.maxTessellationGenerationLevel;
   o->maxTessellationPatchSize = l.maxTessellationPatchSize;
   o->maxTessControlPerVertexInputComponents = l.maxTessellationControlPerVertexInputComponents;
   o->maxTessControlPerVertexOutputComponents = l.maxTessellationControlPerVertexOutputComponents;
   o->maxTessControlPerPatchOutputComponents = l.maxTessellationControlPerPatchOutputComponents;
   o->maxTessControlTotalOutputComponents = l.maxTessellationControlTotalOutputComponents;
   o->maxTessEvaluationInputComponents = l.maxTessellationEvaluationInputComponents;
   o->maxTessEvaluationOutputComponents = l.maxTessellationEvaluationOutputComponents;
   const VkPhysicalDeviceTransformFeedbackPropertiesEXT &tf = dev->transformFeedbackProps;
   o->transformFeedbackLimits[0] = tf.maxTransformFeedbackBufferDataStride;
   o->transformFeedbackLimits[1] = tf.maxTransformFeedbackBuffers;
   o->transformFeedbackLimits[2] = tf.maxTransformFeedbackStreamDataSize;
   o->transformFeedbackLimits[3] = tf.maxTransformFeedbackBufferDataSize;
   // The same feature decides in VKRShader_CreateInt whether dynCbMask is recorded. The two tests
   // must agree: the checks need the buffer sizes that a nonzero dynCbMask puts in the
   // extra-constant block.
   o->checkRelativeCBReads = !dev->robustness2Features.robustBufferAccess2;
   o->demoteAvailable = (uint8_t)dev->demoteFeatures.shaderDemoteToHelperInvocation;
   o->fractByFloor = dev->amdWorkaround;
   o->movcByMasks = dev->miscInstrWorkaround;
   o->flushBeforeRounding = dev->miscInstrWorkaround2;
   vkrNoValidatorLogged = false;
   return caps;
}

// Exactly one source is used: spirvInfo if given, otherwise urgoProgram is scanned. Null comes
// back only when the scan is refused. The order is fixed: the scan feeds the interface and the
// counts, and the counts feed the output facts and the input range below.
VKRShader *
VKRShader_CreateInt(VKRDevice *dev, uint32_t stage, uint32_t id, const uint32_t *urgoProgram,
                    const SPIRVShaderInfo *spirvInfo, const SM4Signatures *signature)
{
   VKRShader *shader = static_cast<VKRShader *>(
      QELMemMgr_Calloc(VKR_MEM_RENDERER, 1, sizeof *shader));
   shader->id = id;
   shader->stage = stage;
   if (spirvInfo != nullptr) {
      shader->fromSpirv = 1;
      shader->scan = spirvInfo->scanInfo;
   } else {
      UrgoScanFunctions functions;
      UrgoScanResources resources;
      if (!UrgoScan_Program(urgoProgram, stage, &shader->scan, &functions, &resources)) {
         /* A program the scanner refuses is never translated. */
         Log_Warning("VKRShader: shader %u does not scan (%s); not defined\n", id,
                     UrgoScan_Refusal());
         QELMemMgr_Free(VKR_MEM_RENDERER, shader);
         return nullptr;
      }
      // With robustBufferAccess2 the device bounds dynamic reads itself and the mask stays 0, so
      // no size registers are reserved. It also stays 0 for shaders that arrive as SPIR-V.
      if (!dev->robustness2Features.robustBufferAccess2) {
         shader->dynCbMask = shader->scan.dynamicCBs;
      }
   }
   shader->interfaceMask = (int32_t)UrgoScan_Interface(signature, stage, &shader->scan,
                                                       &shader->interface);
   VKRShaderDeriveCounts(shader);
   // Inputs indexed relatively with no declared range get one covering the whole input file. If
   // the highest input register is 6, the range runs from 0 to an end of 7, with mask 15 for all
   // four components.
   if (stage != URGO_STAGE_DOMA && shader->scan.relativeInput &&
       shader->scan.rangeExtents[0].mask == 0) {
      shader->scan.rangeExtents[0].lowest = 0;
      shader->scan.rangeExtents[0].end = (uint8_t)VKRShaderHighest(shader, URGO_FILE_IN);
      shader->scan.rangeExtents[0].mask = 15;
   }
   if (stage == URGO_STAGE_HULL && signature != nullptr) {
      shader->hullSignature = 1;
   }
   VKRShaderOutputFacts(shader);
   // The struct copy still holds the caller's pointers, so the module words and the interface map
   // are duplicated and replaced. VKRShader_Destroy frees these copies, and a pointer left
   // unreplaced would be freed on the caller's behalf.
   if (spirvInfo != nullptr) {
      SPIRVShaderInfo *copy = static_cast<SPIRVShaderInfo *>(
         VKRShaderCopy(spirvInfo, sizeof *spirvInfo));
      copy->moduleWords = static_cast<uint32_t *>(
         VKRShaderCopy(spirvInfo->moduleWords, spirvInfo->moduleSize));
      // Cleared first so that an empty map leaves null, which VKRShader_Destroy tests for, rather
      // than the caller's pointer.
      copy->interfaceMap = nullptr;
      if (spirvInfo->interfaceMapLength != 0) {
         copy->interfaceMap = static_cast<uint8_t *>(
            VKRShaderCopy(spirvInfo->interfaceMap, spirvInfo->interfaceMapLength));
      }
      shader->code = copy;
   } else {
      // The scan reports the length in 32-bit words, so the copy needs a scan that succeeded.
      shader->code = VKRShaderCopy(urgoProgram, (size_t)shader->scan.length * 4);
   }
   return shader;
}

VKRShader *
VKRShader_Create(VKRDevice *dev, uint32_t stage, uint32_t id, const uint32_t *urgoProgram,
                 const SM4Signatures *signature)
{
   return VKRShader_CreateInt(dev, stage, id, urgoProgram, nullptr, signature);
}

VKRShader *
VKRShader_CreateFromSPIRV(VKRDevice *dev, uint32_t stage, uint32_t id,
                          const SPIRVShaderInfo *spirvInfo, const SM4Signatures *signature)
{
   return VKRShader_CreateInt(dev, stage, id, nullptr, spirvInfo, signature);
}

// Does not unlink the variant from its shader's list; the caller must do that or be discarding the
// list. Vulkan also requires that no pending command buffer still uses the pipeline. The set
// layout is not released here.
void
VKRShader_DestroyVariant(VKRDevice *dev, VKRShaderVariant *variant)
{
   VKRStreamOutput_Release(variant->key.streamOut);
   if (variant->pipeline != VK_NULL_HANDLE) {
      VK.DestroyPipeline(dev->device, variant->pipeline, VK.allocator);
   }
   if (variant->pipelineLayout != VK_NULL_HANDLE) {
      VK.DestroyPipelineLayout(dev->device, variant->pipelineLayout, VK.allocator);
   }
   /* A compute module whose pipeline was never made goes too. */
   if (variant->module != VK_NULL_HANDLE) {
      VK.DestroyShaderModule(dev->device, variant->module, VK.allocator);
   }
   QELMemMgr_Free(VKR_MEM_RENDERER, variant);
}

void
VKRShader_Destroy(VKRDevice *dev, VKRShader *shader)
{
   if (shader == nullptr) {
      return;
   }
   // The inner copies are reached through code, so they must go before it does.
   if (shader->fromSpirv) {
      SPIRVShaderInfo *info = static_cast<SPIRVShaderInfo *>(shader->code);
      QELMemMgr_Free(VKR_MEM_RENDERER, info->moduleWords);
      if (info->interfaceMap != nullptr) {
         QELMemMgr_Free(VKR_MEM_RENDERER, info->interfaceMap);
      }
   }
   QELMemMgr_Free(VKR_MEM_RENDERER, shader->code);
   VKRShaderVariant *v = shader->variants;
   while (v != nullptr) {
      // The link is read before the variant that holds it is freed.
      VKRShaderVariant *next = v->next;
      VKRShader_DestroyVariant(dev, v);
      v = next;
   }
   QELMemMgr_Free(VKR_MEM_RENDERER, shader);
}

// Searches the shader's list, then builds on a miss. Because keys are compared as raw bytes, the
// gap and padding bytes must be set consistently by whoever fills the key, or equal states would
// produce duplicate variants.
VKRShaderVariant *
VKRShaderTranslateURGOToSPIRV(VKRDevice *dev, VKRShader *shader, const VKRShaderKey *key)
{
   for (VKRShaderVariant *v = shader->variants; v != nullptr; v = v->next) {
      if (memcmp(&v->key, key, VKR_SHADER_KEY_BYTES) == 0 &&
          VKRShaderSameStreamOut(v->key.streamOut, key)) {
         return v;
      }
   }
   VKRShaderVariant *v = static_cast<VKRShaderVariant *>(
      QELMemMgr_Calloc(VKR_MEM_RENDERER, 1, sizeof *v));
   v->shader = shader;
   // The copy includes the caller's stream-output pointer, so the variant takes its own reference,
   // given back in VKRShader_DestroyVariant.
   memcpy(&v->key, key, sizeof v->key);
   if (v->key.streamOut != nullptr) {
      VKRStreamOutput_AddRef(v->key.streamOut);
   }
   VKRShaderAssignBindings(dev, shader, v);
   // Linked before anything can fail, so a variant that is over the limits or does not translate
   // is found by the next lookup, and its null module is returned without repeating the work.
   v->next = shader->variants;
   shader->variants = v;

   if (!VKRShaderWithinLimits(dev, shader, v)) {
      Log_WarningThrottled(&vkrLimitThrottle,
                           "Vulkan Renderer: shader %u (stage %u) needs more descriptors "
                           "than the device has per stage\n", shader->id, shader->stage);
      return v;
   }
   uint64_t keyHash, codeHash;
   VKRShaderHashes(shader, v, &keyHash, &codeHash);
   int32_t groups[3] = {-1, -1, -1};
   // Tested after the bindings are assigned, since that step clears the count when the block finds
   // no room. The offsets then stay -1, as they do for a variant that needs no extra constants.
   if (v->constRegs[4] != 0) {
      for (uint32_t g = 0; g < 3; g++) {
         groups[g] = VKRShader_ExtraConstantGroup(dev, v, g);
      }
   }
   uint32_t sizeBytes = 0;
   uint32_t *words = VKRShaderTranslate(dev, shader, v, groups, &sizeBytes);
   if (words != nullptr) {
      v->module = VKRShaderMakeModule(dev, shader, words, sizeBytes, keyHash, codeHash);
      // Vulkan does not need the code once vkCreateShaderModule has returned, so the words can go
      // whether or not a module was made.
      free(words);
   }
   return v;
}

// On success the caller owns both handles. The module is neither stored nor destroyed here, so it
// remains the caller's in either case.
VkResult
VKRPipeline_CreateCompute(VKRDevice *dev, VkShaderModule module, VkDescriptorSetLayout setLayout,
                          uint32_t pushSize, VkPipeline *pipeline, VkPipelineLayout *layout)
{
   *pipeline = VK_NULL_HANDLE;
   VkResult r = VKRUtil_CreatePipelineLayout(dev->device, setLayout, pushSize, layout);
   if (r != VK_SUCCESS) {
      return r;
   }
   r = VKRUtil_CreateComputePipeline(dev->device, module, *layout, pipeline);
   if (r != VK_SUCCESS) {
      // The layout was made by this call, so it is destroyed when the pipeline fails; clearing
      // both handles keeps the caller from destroying it a second time.
      VK.DestroyPipelineLayout(dev->device, *layout, VK.allocator);
      *layout = VK_NULL_HANDLE;
      *pipeline = VK_NULL_HANDLE;
   }
   return r;
}
