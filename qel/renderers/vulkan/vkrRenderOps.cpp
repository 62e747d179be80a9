/*
 * vkrRenderOps.cpp --
 *
 *    Start and stop of the Vulkan renderer, its capability values, its
 *    allocation callbacks, context ids, fences and the RenderOps table.
 *    All of it runs on the thread that runs renderer work.
 */
#include "vkrRenderOps.h"

#include <string.h>

#include "log.h"
#include "qel.h"
#include "qelMemMgr.h"
#include "shimInt.h"
#include "vkrBlend.h"
#include "vkrBlit.h"
#include "vkrChangeMap.h"
#include "vkrClearUAV.h"
#include "vkrCommandEncoder.h"
#include "vkrCopy.h"
#include "vkrDraw.h"
#include "vkrSampler.h"
#include "vkrShader.h"
#include "vkrStreamOut.h"
#include "vkrSurface.h"
#include "vkrView.h"
#include "vm_assert.h"

// The renderer's one shared state: the device, the id pools, and the tables that turn guest ids
// into surfaces, shaders, contexts and queries. VKR_Init clears and fills it and VKR_DestroyAll
// empties it, so the operations in between may rely on the device pointer being set.
VKRGlobals vkrGlobals;

namespace {

// Passed as the reason argument both by a guest's fence wait and by the final drain in
// VKRRenderOps_Stop, so its use is wider than stopping.
enum { kStopReason = 13 };

void *VKAPI_PTR
VKRAllocationCallback(void *userData, size_t size, size_t alignment,
                      VkSystemAllocationScope scope)
{
   (void)userData;
   (void)scope;
   // The driver's alignment is honoured here, at allocation. The reallocation path has to restore
   // it by hand.
   return QELMemMgr_AllocAligned(VKR_MEM_DRIVER, size, alignment);
}

// Follows Vulkan's rules for pfnReallocation: a null block is a plain allocation, a size of 0 is a
// free that returns null, and otherwise the contents move to a block of the new size with the
// requested alignment.
void *VKAPI_PTR
VKRReallocationCallback(void *userData, void *block, size_t size, size_t alignment,
                        VkSystemAllocationScope scope)
{
   if (block == nullptr) {
      return VKRAllocationCallback(userData, size, alignment, scope);
   }
   // Must come after the null test: a null block with size 0 goes to the allocation path, and the
   // free below sees a real block.
   if (size == 0) {
      QELMemMgr_Free(VKR_MEM_DRIVER, block);
      return nullptr;
   }
   // This call takes no alignment, so the block it returns may sit at an address the driver cannot
   // use; the test below decides whether it can be handed out as it is.
   void *moved = QELMemMgr_Realloc(VKR_MEM_DRIVER, block, size);
   // Alignment 0 is tested first because the modulo would divide by zero. With alignment 64, a
   // block at 4096 passes, while one at 4112 leaves remainder 16 and is copied to an aligned
   // block. A null result passes too, 0 being a multiple of any alignment, and is returned as
   // null.
   if (alignment == 0 || (uintptr_t)moved % alignment == 0) {
      return moved;
   }
   void *aligned = QELMemMgr_AllocAligned(VKR_MEM_DRIVER, size, alignment);
   // The moved block already has the new size, so reading size bytes stays inside it even when the
   // block has grown; bytes past the old contents are unspecified, which Vulkan allows.
   memcpy(aligned, moved, size);
   QELMemMgr_Free(VKR_MEM_DRIVER, moved);
   return aligned;
}

void VKAPI_PTR
VKRFreeCallback(void *userData, void *block)
{
   (void)userData;
   // Vulkan may call pfnFree with null, which must do nothing.
   if (block != nullptr) {
      QELMemMgr_Free(VKR_MEM_DRIVER, block);
   }
}

// An empty notification. It stands in both the internal-allocation and internal-free entries of
// the callback table, whose signatures are the same; Vulkan wants both set or neither.
void VKAPI_PTR
VKRInternalAllocationCallback(void *, size_t, VkInternalAllocationType, VkSystemAllocationScope)
{
}

// Reads the device without a null test, so it may be called only between a successful VKR_Init and
// the end of VKR_DestroyAll.
VKRCommandEncoder *
VKREncoder()
{
   return vkrGlobals.device->encoder;
}

// Fills its slot with a callable function that does nothing, where other reserved slots of the
// table hold null.
void
VKRReservedOp(uint64_t arg)
{
   (void)arg;
}

// A fence is simply the number the flush returns. VKRWaitFence and VKRPollFence hand it back to
// the encoder as a sequence number, so no fence object has to be stored or freed.
uint64_t
VKRCreateFence(void)
{
   return VKRCommandEncoder_Flush(VKREncoder());
}

void
VKRWaitFence(uint64_t fence)
{
   VKRCommandEncoder_WaitForSeq(VKREncoder(), fence, kStopReason);
}

bool
VKRPollFence(uint64_t fence)
{
   return VKRCommandEncoder_IsSeqComplete(VKREncoder(), fence, true);
}

void
VKRHostOpReserved(void)
{
}

/* The generic operations, each through this renderer's own table. */
void
VKRFillSurfaceOnes(const RenderOpsImageId *image)
{
   QELRenderOps_GenericFillSurfaceOnes(&vkrRenderOps, image);
}

void
VKRImageStretchBlt(const RenderOpsImageId *src, const RenderOpsImageId *dst, const Rect *srcRect,
                   const Rect *dstRect, uint32_t filter)
{
   QELRenderOps_GenericStretchBlt(&vkrRenderOps, src, dst, srcRect, dstRect, filter);
}

void *
VKRMapImage(RenderOpsMappedImage *mapped)
{
   // The mapped record is both the request and an argument that the mapping code can write to.
   // Taking copies of the image and box first keeps the inputs steady whatever happens to the
   // record during the call.
   RenderOpsImageId image = mapped->image;
   SVGA3dBox box = mapped->box;
   return VKRSurface_MapBox(vkrGlobals.device, VKR_GetSurface(image.sid), &image, &box,
                            mapped->flags, mapped);
}

void
VKRUnmapImage(RenderOpsMappedImage *mapped)
{
   // The surface is looked up again from the id in the record, so the caller must keep
   // mapped->image unchanged, and the surface defined, between map and unmap.
   VKRSurface_Unmap(vkrGlobals.device, VKR_GetSurface(mapped->image.sid), mapped);
}

uint32_t
VKRDefineShadowSurface(int32_t index, uint32_t srcSid, uint32_t qelType)
{
   return QELRenderOps_DefineShadowSurface(&vkrRenderOps, index, srcSid, qelType);
}

void
VKRDestroyShadowSurface(int32_t index)
{
   QELRenderOps_DestroyShadowSurface(&vkrRenderOps, index);
}

void
VKRUpdateShadowSurface(int32_t index, uint32_t srcSid)
{
   QELRenderOps_UpdateShadowSurface(&vkrRenderOps, index, srcSid);
}

void *
VKRMapShadowSurface(RenderOpsMappedImage *mapped)
{
   return QELRenderOps_MapShadowSurface(&vkrRenderOps, mapped);
}

void
VKRUnmapShadowSurface(RenderOpsMappedImage *mapped)
{
   QELRenderOps_UnmapShadowSurface(&vkrRenderOps, mapped);
}

/* The highest power of two among bits 0-4; 0 when none. */
uint32_t
VKRHighestSampleCount(VkSampleCountFlags counts)
{
   // Vulkan's sample-count bits equal the counts themselves, so the bit found is also the answer:
   // a mask of 5 (1 and 4 samples) gives 4. Bits 5 and 6, for 32 and 64 samples, are not looked
   // at, so the result is at most 16.
   for (int bit = 4; bit >= 0; bit--) {
      if (counts & (1u << bit)) {
         return 1u << bit;
      }
   }
   return 0;
}

}  // namespace

// Handed to VKRUtil_LoadLibrary when the configuration asks for it. The first entry is the user
// data, null because the callbacks ignore it. The static lifetime keeps the pointer valid until
// the library is unloaded.
const VkAllocationCallbacks vkrAllocationCallbacks = {
   nullptr,
   VKRAllocationCallback,
   VKRReallocationCallback,
   VKRFreeCallback,
   VKRInternalAllocationCallback,
   VKRInternalAllocationCallback,
};

// Translates the device's limits and extensions, and the SM5 setting, into the
// renderer-independent capabilities. It reads the device record and the configuration and changes
// neither, so it can run as soon as VKR_Init has succeeded.
void
VKR_FillCaps(const VKRDevice *dev, RenderOpsCaps *caps)
{
   const VkPhysicalDeviceLimits &l = dev->props.limits;
   bool sm5 = qelGlobals.config.qel_vk_enableSM5;
   // A sample count stays in this mask only if sampled integer, colour and depth images and colour
   // and depth framebuffers all support it. One missing use is enough to drop the count.
   VkSampleCountFlags m = l.sampledImageIntegerSampleCounts & l.sampledImageColorSampleCounts &
                          l.sampledImageDepthSampleCounts & l.framebufferColorSampleCounts &
                          l.framebufferDepthSampleCounts;
   // Fields not assigned below report 0.
   memset(caps, 0, sizeof *caps);
   caps->has3D = 1;
   caps->maxPointSize = l.pointSizeRange[1];
   caps->maxTextureSize = l.maxImageDimension2D;
   caps->maxVolumeExtent = l.maxImageDimension3D;
   caps->maxAnisotropy = (uint32_t)l.maxSamplerAnisotropy;
   caps->capByte1 = dev->extensions.EXT_line_rasterization ? 1 : 0;
   caps->capByte2 = dev->extensions.EXT_provoking_vertex ? 1 : 0;
   // The device's limit capped at 15: a device with 12 reports 12, one with 200 reports 15.
   caps->capLimit = l.maxPerStageDescriptorUniformBuffers < 15
                       ? l.maxPerStageDescriptorUniformBuffers : 15;
   caps->capByte3 = 1;
   caps->capByte4 = sm5 ? 1 : 0;
   // Bit 1 of the mask is 2 samples and bit 2 is 4. A mask of 5 (1 and 4 samples) gives 0 here,
   // then 1 for capByte6 and 1 for capByte7, which asks for any count above 1; a mask of 1 gives 0
   // for all three.
   caps->capByte5 = (m >> 1) & 1;
   caps->capByte6 = (m >> 2) & 1;
   caps->capByte7 = m > 1 ? 1 : 0;
   caps->capByte8 = 1;
   caps->capByte9 = 1;
   // Taken from the limit for rendering without attachments, not from the mask above, and reported
   // as 0 when SM5 is disabled.
   caps->maxSampleCount = sm5 ? VKRHighestSampleCount(l.framebufferNoAttachmentsSampleCounts) : 0;
   // Copies capByte4, so it has to follow that assignment.
   caps->capByte10 = caps->capByte4;
}

// Brings up the library, then the device, then the id pools, each needing the one before it or
// nothing. If the device cannot be created the library is unloaded again, so the caller has
// nothing to undo after a false return.
bool
VKR_Init(void)
{
   // Drops every pointer without freeing, so a running renderer must go through VKR_DestroyAll
   // before this is called again.
   memset(&vkrGlobals, 0, sizeof vkrGlobals);
   // 0 is a valid context id, so the cleared value would name context 0 as the last one used; -1
   // names none.
   vkrGlobals.lastContextId = -1;
   const VkAllocationCallbacks *allocator =
      qelGlobals.config.qel_vk_useVkAllocationCallbacks ? &vkrAllocationCallbacks : nullptr;
   if (!VKRUtil_LoadLibrary(allocator)) {
      Log_Warning("Failed to initialize Vulkan\n");
      return false;
   }
   VKRDevice *dev = VKRDevice_Create();
   if (dev == nullptr) {
      VKRUtil_UnloadLibrary();
      return false;
   }
   vkrGlobals.device = dev;
   VKRDevice_LogLimits(dev);
   VKRDevice_CheckFeatures(dev);
   // The pools are capped at the sizes of the tables their ids index, so that an id drawn from
   // them fits its table. A failure here ends in VERIFY rather than a false return.
   VERIFY(QELRenderOps_IdAllocatorInit(&vkrGlobals.contextIds, 16, VKR_MAX_CONTEXTS));
   VERIFY(QELRenderOps_IdAllocatorInit(&vkrGlobals.queryIds, 256, VKR_MAX_QUERIES));
   return true;
}

// The device must be ready before Shim3D starts, because Shim3D calls back into this renderer
// while starting. On failure Shim3D has not been started and caps is left untouched.
bool
VKRRenderOps_Start(RenderOpsCaps *caps)
{
   if (!VKR_Init()) {
      return false;
   }
   VKR_FillCaps(vkrGlobals.device, caps);
   /* Shim3D calls GetCaps and defines its default context through CreateContext. */
   Shim3D_Start(&vkrBackendOps);
   return true;
}

// Frees in order of dependence: shaders and surfaces need the live device, and the device needs
// the loaded library, which therefore goes last. The caller must have drained the encoder first,
// as the objects are destroyed at once. Loops take references to the table entries so that the
// null written after each free lands in the table itself.
void
VKR_DestroyAll(void)
{
   if (vkrGlobals.device != nullptr) {
      /* The GPU is idle by now, so no deferral. */
      for (VKRShader *&shader : vkrGlobals.shaders) {
         if (shader != nullptr) {
            VKRShader_Destroy(vkrGlobals.device, shader);
            shader = nullptr;
         }
      }
      for (VKRSurface *&surf : vkrGlobals.surfaces) {
         if (surf != nullptr) {
            /* The internal draws' cached views of it go first: none may outlive it. */
            VKRViewCache_DropSurface(vkrGlobals.device->viewCache, surf);
            VKRSurface_Destroy(vkrGlobals.device, surf);
            surf = nullptr;
         }
      }
   }
   // Context and query records are freed outside the device test, since their calls take no
   // device.
   for (VKRContextRecord *&rec : vkrGlobals.contexts) {
      if (rec != nullptr) {
         VKRContextRecord_Free(rec);
         rec = nullptr;
      }
   }
   /* The encoder's query bookkeeping goes with the device; the records go here. */
   for (void *&query : vkrGlobals.queries) {
      if (query != nullptr) {
         VKRQuery_FreeRecord(static_cast<VKRQuery *>(query));
         query = nullptr;
      }
   }
   QELRenderOps_IdAllocatorDestroy(&vkrGlobals.contextIds);
   QELRenderOps_IdAllocatorDestroy(&vkrGlobals.queryIds);
   VKRDevice_Destroy(vkrGlobals.device);
   vkrGlobals.device = nullptr;
   VKRUtil_UnloadLibrary();
}

void
VKRRenderOps_Stop(void)
{
   /* First: its default context goes through slot 40 while the device still exists. */
   Shim3D_Stop();
   // Stopping Shim3D may itself destroy objects and leave them waiting for the GPU, so the drain
   // comes after it, and before VKR_DestroyAll, which frees without waiting.
   VKRCommandEncoder_Finish(VKREncoder(), kStopReason);
   VKR_DestroyAll();
}

// Answers for feature numbers 0 to 11; any other number is a caller's error and ends in
// NOT_REACHED.
bool
VKRRenderOps_HasFeature(uint32_t feature)
{
   switch (feature) {
   case 0: case 1: case 6: case 8: case 9:
      return true;
   case 5:
      // The one answer that depends on the configuration: choosing the CPU change map turns this
      // feature off.
      return !qelGlobals.config.qel_vk_cpuChangeMap;
   case 2: case 3: case 4: case 7: case 10: case 11:
      return false;
   default:
      NOT_REACHED();
   }
}

// Called by Shim3D during its start, so the device is already in vkrGlobals.
void
VKR_GetCaps(Shim3DCaps *shimCaps)
{
   const VKRDevice *dev = vkrGlobals.device;
   // The second element of a Vulkan range is its maximum.
   float lineWidth = dev->props.limits.lineWidthRange[1];
   shimCaps->hasPointSprites = 1;
   shimCaps->hasPointFill = 1;
   shimCaps->nativeFrontFace = 1;
   shimCaps->explicitVaryingLayout = 1;
   shimCaps->maxAliasedLineWidth = lineWidth;
   // Without the line rasterization extension smooth lines are reported as unsupported, by a width
   // of 0, while aliased lines keep the device's maximum.
   shimCaps->maxSmoothLineWidth = dev->extensions.EXT_line_rasterization ? lineWidth : 0.0f;
}

// Takes an id from the pool and stores a new record under it. The result is the id, or -1 when no
// more contexts fit.
int32_t
VKR_CreateContext(uint32_t internalFlag)
{
   RenderOpsIdAllocator *ids = &vkrGlobals.contextIds;
   /* The pool ends the program when it is full; a full table refuses the context instead. */
   if (ids->bits->numBits == ids->maxSize && BitVector_IsAllSet(ids->bits)) {
      return -1;
   }
   uint32_t id = QELRenderOps_AllocSurfaceId(ids);
   // The id indexes the fixed contexts table on the next line, so it is checked before the store.
   VERIFY(id < VKR_MAX_CONTEXTS);
   vkrGlobals.contexts[id] = VKRContextRecord_Alloc(id, internalFlag);
   return (int32_t)id;
}

// Undoes VKR_CreateContext. The record and its table entry go before the id returns to the pool,
// so an id that can be handed out again has no old record behind it.
void
VKR_DestroyContext(int32_t id)
{
   VERIFY(id >= 0 && id < VKR_MAX_CONTEXTS);
   VKRContextRecord_Free(vkrGlobals.contexts[id]);
   vkrGlobals.contexts[id] = nullptr;
   QELRenderOps_FreeSurfaceId(&vkrGlobals.contextIds, (uint32_t)id);
   // Ids are reused: if the freed id stayed here, a later context given the same id would look
   // like the one used last.
   if (vkrGlobals.lastContextId == id) {
      vkrGlobals.lastContextId = -1;
   }
}


namespace {

int32_t
VKRBackendDestroyContext(uint32_t cid)
{
   // The backend passes ids unsigned. One above 2147483647 turns negative in the cast and is
   // stopped by the VERIFY in VKR_DestroyContext.
   VKR_DestroyContext((int32_t)cid);
   return 0;
}

uint32_t
VKRBackendGetSurfaceDimension(uint32_t sid)
{
   const VKRSurface *surf = VKR_GetSurface(sid);
   // An id with no surface behind it gives 0 rather than an error.
   return surf != nullptr ? surf->dimension : 0;
}

// Keeps a high-water mark of surface ids. It rises on definition and destruction and is not
// lowered when surfaces go; VKR_Init resets it.
void
VKRNoteSurfaceId(uint32_t sid)
{
   if (sid > vkrGlobals.highestSurfaceId) {
      vkrGlobals.highestSurfaceId = sid;
   }
}

void
VKRBackendDefineSurface(uint32_t sid, const void *desc)
{
   const Shim3DSurfaceDesc *d = (const Shim3DSurfaceDesc *)desc;
   // The id indexes the table directly below, so one past the end is ignored before anything is
   // touched.
   if (sid >= RENDEROPS_MAX_SURFACES) {
      return;
   }
   /* A redefinition replaces the old surface rather than leaking it. */
   VKRCommandEncoder_DeferSurfaceDestroy(vkrGlobals.device, vkrGlobals.surfaces[sid]);
   // The old surface has been handed over for deferred destruction before this overwrites the
   // entry, which was the table's pointer to it.
   vkrGlobals.surfaces[sid] =
      VKRSurface_Create(vkrGlobals.device, (int32_t)sid, d->format, d->dimension, d->usage,
                        d->bindFlags, d->miscFlags, d->numMipLevels, d->multisampleCount,
                        d->multisamplePattern, d->width, d->height, d->depth, d->arraySize,
                        d->bufferByteStride, 0);
   VKRNoteSurfaceId(sid);
}

void
VKRBackendDestroySurface(uint32_t sid)
{
   VKRSurface *surf = VKR_GetSurface(sid);
   if (surf != nullptr) {
      // The entry is emptied first, so lookups stop finding the surface at once, while the object
      // itself lives on until work already recorded no longer needs it.
      vkrGlobals.surfaces[sid] = nullptr;
      VKRCommandEncoder_DeferSurfaceDestroy(vkrGlobals.device, surf);
   }
   // The id counts towards the highest even when no surface was defined under it; the range test
   // keeps ids outside the table out of the mark.
   if (sid < RENDEROPS_MAX_SURFACES) {
      VKRNoteSurfaceId(sid);
   }
}

void *
VKRBackendDefineSampler(const Shim3DSamplerDesc *desc)
{
   return VKRSampler_Create(vkrGlobals.device, desc);
}

void
VKRBackendDestroySampler(void *sampler)
{
   // The sampler may still be used by recorded work, so it goes to the encoder's deferred list
   // instead of being destroyed here.
   VKRCommandEncoder_DeferSamplerDestroy(VKREncoder(), (VKRSampler *)sampler);
}

/* A definition over a live id replaces it; the old one waits for the GPU like a destroy. */
void
VKRBackendStoreShader(uint32_t id, VKRShader *shader)
{
   // Neither call checks the id, so both definition paths test it against VKR_MAX_SHADERS before
   // coming here. The new shader is already built at this point, as it arrives as an argument.
   VKRCommandEncoder_DeferShaderDestroy(VKREncoder(), vkrGlobals.shaders[id]);
   vkrGlobals.shaders[id] = shader;
}

void
VKRBackendDestroyShader(uint32_t shaderId)
{
   if (shaderId >= VKR_MAX_SHADERS) {
      return;
   }
   // Deferred like a replacement in VKRBackendStoreShader; clearing the entry next makes the id
   // free for a new definition.
   VKRCommandEncoder_DeferShaderDestroy(VKREncoder(), vkrGlobals.shaders[shaderId]);
   vkrGlobals.shaders[shaderId] = nullptr;
}

void
VKRBackendDefineShaderURGO(uint32_t stage, uint32_t shaderId, const uint32_t *words,
                           const void *linkage)
{
   // A refusal happens before VKRBackendStoreShader, so a shader already defined under the id
   // stays in place.
   if (shaderId >= VKR_MAX_SHADERS || stage > URGO_STAGE_COMP || words == nullptr) {
      Log_Warning("Vulkan Renderer: shader %u of stage %u refused\n", shaderId, stage);
      return;
   }
   VKRBackendStoreShader(shaderId,
                         VKRShader_Create(vkrGlobals.device, stage, shaderId, words,
                                          static_cast<const SM4Signatures *>(linkage)));
}

void
VKRBackendDefineShaderSPIRV(uint32_t stage, uint32_t shaderId, const SPIRVShaderInfo *info,
                            const void *linkage, const Shim3DBackendOps *ops)
{
   (void)ops;
   // An unknown stage is treated more strictly here than in the URGO path: it goes to
   // NOT_IMPLEMENTED, not to the logged refusal below.
   if (stage > URGO_STAGE_COMP) {
      NOT_IMPLEMENTED();
   }
   if (shaderId >= VKR_MAX_SHADERS || info == nullptr) {
      Log_Warning("Vulkan Renderer: shader %u of stage %u refused\n", shaderId, stage);
      return;
   }
   VKRBackendStoreShader(shaderId,
                         VKRShader_CreateFromSPIRV(vkrGlobals.device, stage, shaderId, info,
                                                   static_cast<const SM4Signatures *>(linkage)));
}

void *
VKRBackendDefineView(const Shim3DViewDesc *desc)
{
   /* An absent surface is refused, with its warning, by the view code. */
   return VKR_DefineViewRecord(vkrGlobals.device, VKR_GetSurface(desc->sid), desc);
}

int32_t
VKRBackendDestroyView(void *view, uint64_t arg)
{
   (void)arg;
   // The view leaves through the encoder's deferral, because recorded work may still refer to it.
   // The result is 0 in every case.
   VKRCommandEncoder_DeferViewDestroy(VKREncoder(), (VKRView *)view);
   return 0;
}

void
VKRBackendSetUAViewCounter(void *view, uint32_t value)
{
   VKR_SetUAViewCounter((VKRView *)view, value);
}

void
VKRBackendCopyStructureCount(void *view, uint32_t dstSid, uint32_t dstOffset)
{
   VKR_CopyStructureCount(vkrGlobals.device, (VKRView *)view, dstSid, dstOffset);
}

uint32_t
VKRBackendReadUAViewCounter(void *view)
{
   return VKR_ReadUAViewCounter(vkrGlobals.device, (VKRView *)view);
}

// Shared by the render-target clears and the plain colour fill. It binds the view as the sole
// target, replacing whatever the encoder had bound and not restoring it. Callers test the view for
// null and decide on predication beforehand.
void
VKRBackendClearView(void *view, const float *color, const SVGA3dBox *box)
{
   VKRCommandEncoder *enc = VKREncoder();
   VKRView *v = (VKRView *)view;
   VKRView *colorViews[1] = {v};
   VKRCommandEncoder_SetRenderTargets(enc, 1, colorViews, nullptr);
   uint32_t words[4];
   // Copies the float bits unchanged, without converting to integers: 1.0f arrives as 0x3F800000.
   // The encoder takes the four components as raw 32-bit words.
   memcpy(words, color, sizeof words);
   uint32_t rect[4] = {0, 0, 0, 0};
   // Only the box's x, y, width and height are used; its z and depth have no effect. With no box
   // the count passed below is 0 and the rectangle pointer null, which clears the whole view.
   if (box != nullptr) {
      rect[0] = box->x;
      rect[1] = box->y;
      rect[2] = box->w;
      rect[3] = box->h;
   }
   VKRCommandEncoder_Clear(enc, VKR_CLEAR_COLOR, words, 0, box != nullptr ? 1 : 0,
                           box != nullptr ? rect : nullptr, 0.0f);
}

void
VKRBackendClearRenderTargetView(uint32_t, Shim3DState *state, Shim3DDirtyState *, void *view,
                                const float *color)
{
   // The view is tested first, so the predicate, which may depend on a guest query's result, is
   // not evaluated for a call that has nothing to clear.
   if (view != nullptr && VKRQuery_PredicateTest(state)) {
      VKRBackendClearView(view, color, nullptr);
   }
}

void
VKRBackendClearRenderTargetViewRegion(uint32_t, Shim3DState *state, Shim3DDirtyState *,
                                      void *view, const SVGA3dBox *box, const float *color)
{
   // A missing box drops the operation. Passing it on would widen a region clear to the whole
   // view.
   if (view != nullptr && box != nullptr && VKRQuery_PredicateTest(state)) {
      VKRBackendClearView(view, color, box);
   }
}

void
VKRBackendClearDepthStencilView(uint32_t, Shim3DState *state, Shim3DDirtyState *, void *view,
                                uint16_t flags, uint16_t stencil, float depth)
{
   if (view == nullptr || !VKRQuery_PredicateTest(state)) {
      return;
   }
   VKRCommandEncoder *enc = VKREncoder();
   // No colour targets and the view as depth-stencil, so the clear can touch nothing else.
   VKRCommandEncoder_SetRenderTargets(enc, 0, nullptr, (VKRView *)view);
   const uint32_t none[4] = {0, 0, 0, 0};
   // Flag bits other than depth and stencil are masked off, so a caller cannot turn this into a
   // colour clear. The colour argument is still required and is given as zeros.
   VKRCommandEncoder_Clear(enc, flags & (VKR_CLEAR_DEPTH | VKR_CLEAR_STENCIL), none, stencil, 0,
                           nullptr, depth);
}

/*
 * Backend colour fill: the packed colour unpacked as A8R8G8B8 and cleared
 * into one rectangle of the view, bound as the only target.
 */
void
VKRColorFill_Apply(void *view, uint32_t packed, uint16_t rop, uint16_t rop3, const void *rectArg)
{
   const RenderOpsArea *rect = (const RenderOpsArea *)rectArg;
   if (view == nullptr || rect == nullptr) {
      return;
   }
   // The result is in red, green, blue, alpha order, although the packed form has alpha on top.
   // For example, 0x80FF0000 gives red 1, green 0, blue 0 and alpha 128/255, about 0.5.
   const float color[4] = { (float)((packed >> 16) & 0xFF) / 255.0f,
                            (float)((packed >> 8) & 0xFF) / 255.0f,
                            (float)(packed & 0xFF) / 255.0f,
                            (float)((packed >> 24) & 0xFF) / 255.0f };
   if (rop != 1) {
      /* Every other raster operation draws through its logic operation. */
      VKRBlit_RopFill(vkrGlobals.device, (VKRView *)view, color, rop, rop3, rect);
      return;
   }
   // A flat box: z is 0 and depth 1. The coordinates become unsigned, so the caller must pass a
   // rectangle that does not start left of or above the view.
   SVGA3dBox box = { (uint32_t)rect->x, (uint32_t)rect->y, 0, (uint32_t)rect->width,
                     (uint32_t)rect->height, 1 };
   VKRBackendClearView(view, color, &box);
}

/* Backend slots 41 and 42: the guest's declaration as the renderer's stream-output record. */
void *
VKRBackendDefineStreamOutput(const void *args)
{
   // The entries are reinterpreted below, not converted one by one. The check compares sizes
   // alone, so the fields of the two structures must also be kept in the same order.
   static_assert(sizeof(Shim3DStreamOutputEntry) == sizeof(VKRStreamOutputDecl),
                 "the guest's entries are the renderer's declaration entries");
   const Shim3DStreamOutputArgs *a = (const Shim3DStreamOutputArgs *)args;
   // A declaration with no elements is valid and may have a null array; a null array with a
   // non-zero count is refused with a null result.
   if (a == nullptr || (a->elementCount != 0 && a->elements == nullptr)) {
      return nullptr;
   }
   return VKR_DefineStreamOutput(vkrGlobals.device, a->elementCount, a->strideCount,
                                 a->rasterizedStream, a->strides,
                                 (const VKRStreamOutputDecl *)a->elements);
}

int32_t
VKRBackendDestroyStreamOutput(void *so, uint64_t)
{
   /* Shaders built against the record hold references of their own. */
   VKRStreamOutput_Release((VKRStreamOutput *)so);
   return 0;
}

/* Backend slots 45 and 46: the guest's blend description as the renderer's record. */
void *
VKRBackendDefineBlendState(int8_t alphaToCoverage, int8_t independentBlend,
                           const Shim3DBlendTarget *targets, uint32_t count)
{
   return VkrBlend_CreateBlendState(alphaToCoverage, independentBlend, targets, count);
}

int32_t
VKRBackendDestroyBlendState(void *state, uint64_t)
{
   VkrBlend_DestroyBlendState(static_cast<VKRBlendState *>(state));
   return 0;
}

/* The table's last slots: the copies by drawing and the stream-output offsets. */
static void
VKRReadbackByDraw(uint64_t hosts, uint64_t count, uint64_t image, uint64_t, uint64_t, uint64_t)
{
   // The slot carries its arguments as 64-bit words, so pointers are recovered by casts and the
   // count is narrowed to 32 bits. Readback pairs with Shim3D's Write function and the upload
   // below with its Read function; do not swap them to match the names.
   Shim3D_WriteImageByDraw(reinterpret_cast<const SVGA3dSurfaceImage *>(hosts), (uint32_t)count,
                           reinterpret_cast<const RenderOpsImageId *>(image));
}

static void
VKRUploadByDraw(uint64_t image, uint64_t hosts, uint64_t count, uint64_t, uint64_t, uint64_t)
{
   // Here the image comes first and the host list second, the reverse of the readback slot's
   // order.
   Shim3D_ReadImageByDraw(reinterpret_cast<const RenderOpsImageId *>(image),
                          reinterpret_cast<const SVGA3dSurfaceImage *>(hosts), (uint32_t)count);
}

static VKRSurface *
VKRStreamOutSurface(uint32_t sid)
{
   // Ids past the end of the table and ids without a surface both give null, so the two callers
   // need a single test.
   return sid < RENDEROPS_MAX_SURFACES ? vkrGlobals.surfaces[sid] : nullptr;
}

static uint32_t
VKRSetStreamOutputOffset(uint32_t sid, uint32_t offset)
{
   VKRSurface *surf = VKRStreamOutSurface(sid);
   // Returns what the encoder call gives, or 0 when there is no such surface.
   return surf != nullptr
             ? VKRCommandEncoder_SetStreamOutputOffset(vkrGlobals.device->encoder, surf, offset)
             : 0;
}

static uint32_t
VKRGetStreamOutputOffset(uint32_t sid)
{
   VKRSurface *surf = VKRStreamOutSurface(sid);
   // A 0 can therefore mean either a missing surface or a counter that reads 0; the caller cannot
   // tell them apart.
   return surf != nullptr
             ? VKRCommandEncoder_ReadStreamOutputCounter(vkrGlobals.device->encoder, surf)
             : 0;
}

/*
 * The slots whose Vulkan work exists. The context clear (9) stays
 * empty until that work is built.
 */
Shim3DBackendOps
VKRBuildBackendOps(void)
{
   Shim3DBackendOps b;
   // Slots without an assignment below stay null instead of holding stack garbage. The context
   // clear is among those assigned: it goes to VKR_ClearContext.
   memset(&b, 0, sizeof b);
   b.CreateContext = VKR_CreateContext;
   b.DestroyContext = VKRBackendDestroyContext;
   b.GetSurfaceDimension = VKRBackendGetSurfaceDimension;
   b.CopyRegion = VKR_CopyRegion;
   b.CopySurface = VKR_CopySurface;
   b.CopyRegionToPoint = VKR_CopyRegionToPoint;
   b.CopySurfaceRaw = VKR_CopySurfaceRaw;
   b.ResolveCopy = VKR_ResolveCopy;
   b.SurfaceStretchBlt = VKR_SurfaceStretchBlt;
   b.GenMips = VKR_GenMips;
   b.TransferFromBuffer = VKR_TransferFromBuffer;
   b.TransferFromBufferCtx = VKR_TransferFromBufferCtx;
   b.DefineSampler = VKRBackendDefineSampler;
   b.DestroySampler = VKRBackendDestroySampler;
   b.DestroyShader = VKRBackendDestroyShader;
   b.DefineShaderURGO = VKRBackendDefineShaderURGO;
   b.DefineShaderSPIRV = VKRBackendDefineShaderSPIRV;
   b.GetCaps = VKR_GetCaps;
   b.DefineSurface = VKRBackendDefineSurface;
   b.DestroySurface = VKRBackendDestroySurface;
   b.ClearRenderTargetView = VKRBackendClearRenderTargetView;
   b.ClearRenderTargetViewRegion = VKRBackendClearRenderTargetViewRegion;
   b.ClearDepthStencilView = VKRBackendClearDepthStencilView;
   b.ClearUAViewUint = VKRClearUAV_ClearUAViewUint;
   b.ClearUAViewFloat = VKRClearUAV_ClearUAViewFloat;
   b.ClearUAViewRegion = VKRClearUAV_ClearUAViewRegion;
   b.ColorFill = VKRColorFill_Apply;
   b.DefineView = VKRBackendDefineView;
   b.DestroyView = VKRBackendDestroyView;
   b.SetUAViewCounter = VKRBackendSetUAViewCounter;
   b.CopyStructureCount = VKRBackendCopyStructureCount;
   b.ReadUAViewCounter = VKRBackendReadUAViewCounter;
   b.DefineStreamOutput = VKRBackendDefineStreamOutput;
   b.DestroyStreamOutput = VKRBackendDestroyStreamOutput;
   b.DefineBlendState = VKRBackendDefineBlendState;
   b.DestroyBlendState = VKRBackendDestroyBlendState;
   /* Draws, dispatches and the context clear (vkrDraw.cpp). */
   b.Clear = VKR_ClearContext;
   b.Draw = VKR_Draw;
   b.DrawIndexed = VKR_DrawIndexed;
   b.DrawInstanced = VKR_DrawInstanced;
   b.DrawInstancedIndirect = VKR_DrawInstancedIndirect;
   b.DrawIndexedInstanced = VKR_DrawIndexedInstanced;
   b.DrawIndexedInstancedIndirect = VKR_DrawIndexedInstancedIndirect;
   b.DrawAuto = VKR_DrawAuto;
   b.Dispatch = VKR_Dispatch;
   b.DispatchIndirect = VKR_DispatchIndirect;
   return b;
}

}  // namespace

/*
 * The Vulkan renderer's table: its own operations, and Shim3D's handlers
 * (Shim3D_*, ShimOps*) in the slots it does not take itself, as
 * Shim3D_FillRenderOps fills them. Slots 7, 31-38 and 119-123 stay empty.
 */
const RenderOps vkrRenderOps = {
   .StartRenderer = VKRRenderOps_Start,
   .StopRenderer = VKRRenderOps_Stop,
   .HasFeature = VKRRenderOps_HasFeature,
   .ReservedOp3 = VKRReservedOp,
   .CreateFence = VKRCreateFence,
   .WaitFence = VKRWaitFence,
   .PollFence = VKRPollFence,
   .ReservedOp7 = nullptr,
   .DefineRenderSurface = Shim3D_DefineSurface,
   .DestroyRenderSurface = Shim3D_DestroySurface,
   .ZeroSurface = VKR_ZeroSurface,
   .InitSurfaceContents = VKR_ZeroSurface,
   .FillSurfaceOnes = VKRFillSurfaceOnes,
   .ImageCopy = VKR_ImageCopy,
   .ImageCopyExact = VKR_ImageCopyExact,
   .IntraSurfaceCopy = VKRSurface_IntraCopy,
   .ImageStretchBlt = VKRImageStretchBlt,
   .ImageStretchBltBoxes = Shim3D_SurfaceCopy,
   .WindowScaleBlt = VKRBlit_WindowScaleBlt,
   .PaletteBlt = VKRBlit_PaletteBlt,
   .ImageBitBlt = VKRBlit_ImageBitBlt,
   .ImageColorFill = Shim3D_FillRect,
   .ImageAlphaBlend = VKRBlit_ImageAlphaBlend,
   .ApplyColorKey = VKRBlit_ApplyColorKey,
   .GetChangeMap = VKRChangeMap_GetChangeMap,
   .WriteImage = VKR_WriteImage,
   .ReadImage = VKR_ReadImage,
   .ReadbackByDraw = VKRReadbackByDraw,
   .UploadByDraw = VKRUploadByDraw,
   .MapImage = VKRMapImage,
   .UnmapImage = VKRUnmapImage,
   .MapImageBox = nullptr,
   .UnmapImageBox = nullptr,
   .ReservedOp33 = nullptr,
   .ReservedOp34 = nullptr,
   .ReservedOp35 = nullptr,
   .ReservedOp36 = nullptr,
   .ReservedOp37 = nullptr,
   .ReservedOp38 = nullptr,
   /* The 3D host operations. */
   .DefineContext = ShimOpsDefineContextSlot,
   .DestroyContext = ShimOpsDestroyContextSlot,
   .DefineLegacyShader = Shim3D_DefineLegacyShader,
   .DestroyLegacyShader = Shim3D_DestroyLegacyShader,
   .GenerateMipmaps = VKR_GenerateMipmaps,
   .DrawPrimitives = Shim3D_DrawPrimitives,
   .Clear = Shim3D_Clear,
   .DefineQuery = VKR_DefineQuery,
   .BeginQuery = VKR_BeginQuery,
   .EndQuery = VKR_EndQuery,
   .GetQueryResult = VKR_GetQueryResult,
   .DestroyQuery = VKR_DestroyQuery,
   .BitBlt = VKRBlit_BitBlt,
   .TransparencyBlt = VKRBlit_TransparencyBlt,
   .StretchBlt = VKRBlit_StretchBlt,
   .ColorFill = Shim3D_ColorFill,
   .AlphaBlend = VKRBlit_AlphaBlend,
   .GammaBlend = VKRBlit_GammaBlend,
   SHIM3D_RENDEROPS_DRAW_SLOTS,
   .SetResourceMinLOD = VKR_SetResourceMinLOD,
   SHIM3D_RENDEROPS_CLEAR_SLOTS,
   .CopyRegionNoContext = VKR_CopyRegionNoContext,
   SHIM3D_RENDEROPS_COPY_SLOTS,
   /* Vulkan's form also takes the guest format; the slot has GL's two-image form. */
   .ResolveCopyNoContext =
      RenderOpsSlotCast<decltype(RenderOps::ResolveCopyNoContext)>(VKR_ResolveCopyNoContext),
   SHIM3D_RENDEROPS_SHARED_SLOTS,
   /* Also returns the offset it stored, which no caller reads. */
   .SetStreamOutputOffset =
      RenderOpsSlotCast<decltype(RenderOps::SetStreamOutputOffset)>(VKRSetStreamOutputOffset),
   .GetStreamOutputOffset = VKRGetStreamOutputOffset,
   .QuadBlit = Shim3D_QuadBlit,
   .ClearVideoBox = Shim3D_ClearVideoBox,
   .DefineShadowSurface = VKRDefineShadowSurface,
   .DestroyShadowSurface = VKRDestroyShadowSurface,
   .UpdateShadowSurface = VKRUpdateShadowSurface,
   .MapShadowSurface = VKRMapShadowSurface,
   .UnmapShadowSurface = VKRUnmapShadowSurface,
   .HostOpReserved = VKRHostOpReserved,
   .ReservedOp119 = nullptr,
   .ReservedOp120 = nullptr,
   .ReservedOp121 = nullptr,
   .ReservedOp122 = nullptr,
   .ReservedOp123 = nullptr,
};

// Filled by a function call during static initialisation, so another file's static initialiser
// could see it still zeroed. VKRRenderOps_Start hands its address to Shim3D, which is why it must
// keep its place and contents while the renderer runs.
const Shim3DBackendOps vkrBackendOps = VKRBuildBackendOps();
