/*
 * vkrChangeMap.cpp --
 *
 *    The GPU change map: the request's checks, the entry cache of
 *    per-size scratch surfaces, the walk over changed blocks and the
 *    copies of their pixels to the host image.
 */
#include "vkrChangeMap.h"

#include <string.h>

#include "qel.h"
#include "qelMemMgr.h"
#include "shim3D.h"
#include "urgoShaders.h"
#include "vkrBlend.h"
#include "vkrCommandEncoder.h"
#include "vkrDraw.h"
#include "vkrEncoderInput.h"
#include "vkrPipeline.h"
#include "vkrCopy.h"
#include "vkrDevice.h"
#include "vkrRenderOps.h"
#include "vkrSampler.h"
#include "vkrShader.h"
#include "vkrSurface.h"
#include "vkrUtil.h"
#include "vkrView.h"
#include "vm_assert.h"

namespace {

VKRShader *
VKRChangeMapShader(VKRDevice *dev, uint32_t stage, uint32_t id, uint32_t *words,
                   VKRShaderVariant **variant)
{
   VKRShader *shader = VKRShader_Create(dev, stage, id, words, nullptr);
   UrgoProgram_Free(words);
   *variant = nullptr;
   if (shader != nullptr) {
      VKRShaderKey key;
      if (stage == URGO_STAGE_VERT) {
         VKRShader_BlitVertexKey(shader, &key);
      } else {
         VKRShader_BlitPixelKey(shader, &key);
      }
      *variant = VKRShaderTranslateURGOToSPIRV(dev, shader, &key);
   }
   return shader;
}

bool
VKRChangeMapBlockChanged(const uint8_t *bitmap, uint32_t tilesY, uint32_t bytesPerRow,
                         uint32_t tileRow, uint32_t x0)
{
   uint32_t column = x0 / VKR_CHANGEMAP_BLOCK;
   for (uint32_t r = tileRow; r < tileRow + 8 && r < tilesY; r++) {
      if (bitmap[(size_t)r * bytesPerRow + column] != 0) {
         return true;
      }
   }
   return false;
}

/* Constants c0 and c1 for a variant, in its constant slot; the rest of its registers zero. */
void
VKRChangeMapConstants(VKRCommandEncoder *enc, uint32_t stage, const VKRShaderVariant *v,
                      const float c[8])
{
   uint32_t count = v->constRegs[0];
   if (count == 0) {
      return;
   }
   float(*data)[4] = static_cast<float(*)[4]>(QELMemMgr_Calloc(VKR_MEM_TRANSIENT, count, 16));
   memcpy(data, c, (count < 2 ? count : 2) * 16);
   VKRCommandEncoder_UploadConstants(enc, stage, v->bindingBase[0] & 15u, count, data);
   QELMemMgr_Free(VKR_MEM_TRANSIENT, data);
}

/* One full-target quad into target, sampling the given views; the blits' state otherwise. */
void
VKRChangeMapQuad(VKRChangeMap *cm, VKRShaderVariant *pixel, const float c[8], VKRSurface *target,
                 uint32_t width, uint32_t height, uint32_t viewCount, VKRView *const *views)
{
   VKRDevice *dev = cm->device;
   VKRCommandEncoder *enc = dev->encoder;
   /* Top-left, top-right, bottom-left, bottom-right: position, then texture coordinate. */
   static const float kQuad[4][8] = {
      {-1.0f, 1.0f, 0.5f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f},
      {1.0f, 1.0f, 0.5f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f},
      {-1.0f, -1.0f, 0.5f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f},
      {1.0f, -1.0f, 0.5f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f},
   };
   VKRCommandEncoder_UploadInternalVertices(enc, kQuad, sizeof kQuad, 32);
   VKRCommandEncoder_SetVertexLayout(enc, cm->layout);
   VKRCommandEncoder_BindVertexPixelVariants(enc, cm->transformVS, pixel);
   VKRChangeMapConstants(enc, VKR_STAGE_VERTEX, cm->transformVS, c);
   VKRChangeMapConstants(enc, VKR_STAGE_FRAGMENT, pixel, c);
   VKRCommandEncoder_SetBlendState(enc, cm->blend);
   VKRCommandEncoder_SetDepthStencilState(enc, cm->depthStencil, 0);
   VKRCommandEncoder_SetRasterizerState(enc, cm->rasterizer, false, false);
   VKRCommandEncoder_SetStreamOutput(enc, nullptr, nullptr);
   VKRCommandEncoder_SetTopology(enc, 5, false);   /* triangle strip */
   VKRView *rt = VKRViewCache_Get(dev, dev->viewCache, SHIM3D_VIEW_RT, target, SVGA3D_R8_UNORM,
                                  SHIM3D_DIM_TEXTURE2D, 0, 0, 0);
   VKRView *colorViews[1] = {rt};
   VKRCommandEncoder_SetRenderTargets(enc, 1, colorViews, nullptr);
   VKRCommandEncoder_SetMultisampleState(enc, true, 0xFFFFFFFFu, 0);
   cm->viewport[2] = (float)width;
   cm->viewport[3] = (float)height;
   VKRCommandEncoder_SetViewports(enc, 1, &cm->viewport, true);
   VKRRect scissor = VKRCommandEncoder_ViewportToRect(enc, cm->viewport);
   VKRCommandEncoder_SetScissor(enc, 0, &scissor);
   VKRSampler *samplers[2] = {cm->sampler, cm->sampler};
   VKRCommandEncoder_SetShaderResources(enc, VKR_STAGE_FRAGMENT, viewCount, views, viewCount,
                                        samplers);
   VKRCommandEncoder_Draw(-1, enc, 0, 4, 0, 0, 1, false);
   VKRCommandEncoder_AddShimDirty(enc, 0x477FF);
}

/*
 * The compare draw marks, per 2 x 2 pixels, whether the two frames
 * differ; the pack draw turns 4 x 4 of those marks into a tile bit, eight
 * tiles a byte, into the entry's packed image. False when a program or a
 * view is missing; the caller then answers with the generic change map.
 */
bool
VKRChangeMapDrawPasses(VKRChangeMap *cm, VKRChangeMapEntry *e, VKRSurface *prev,
                       VKRSurface *cur)
{
   VKRDevice *dev = cm->device;
   if (cm->transformVS == nullptr || cm->comparePS == nullptr || cm->packPS == nullptr ||
       cm->transformVS->module == VK_NULL_HANDLE || cm->comparePS->module == VK_NULL_HANDLE ||
       cm->packPS->module == VK_NULL_HANDLE || cm->sampler == nullptr || cm->blend == nullptr) {
      return false;
   }
   VKRView *frames[2] = {
      VKRViewCache_Get(dev, dev->viewCache, SHIM3D_VIEW_SR, prev, prev->format,
                       SHIM3D_DIM_TEXTURE2D, 0, 0, 0),
      VKRViewCache_Get(dev, dev->viewCache, SHIM3D_VIEW_SR, cur, cur->format,
                       SHIM3D_DIM_TEXTURE2D, 0, 0, 0),
   };
   VKRView *half = VKRViewCache_Get(dev, dev->viewCache, SHIM3D_VIEW_SR, e->halfImage,
                                    SVGA3D_R8_UNORM, SHIM3D_DIM_TEXTURE2D, 0, 0, 0);
   if (frames[0] == nullptr || frames[1] == nullptr || half == nullptr) {
      return false;
   }
   const float compare[8] = {(float)(2 * e->halfWidth), (float)(2 * e->halfHeight),
                             1.0f / (float)e->width, 1.0f / (float)e->height,
                             -0.5f, -0.5f, 0.0f, 0.0f};
   VKRChangeMapQuad(cm, cm->comparePS, compare, e->halfImage, e->halfWidth, e->halfHeight, 2,
                    frames);
   const float pack[8] = {(float)(32 * e->bytesPerRow), (float)(4 * e->tilesY),
                          1.0f / (float)e->halfWidth, 1.0f / (float)e->halfHeight,
                          -15.0f, -1.0f, 0.0f, 0.0f};
   VKRChangeMapQuad(cm, cm->packPS, pack, e->packedImage, e->bytesPerRow, e->tilesY, 1, &half);
   return true;
}

}  // namespace

VKRChangeMap *
VKRChangeMap_Create(VKRDevice *device)
{
   VKRChangeMap *cm =
      static_cast<VKRChangeMap *>(QELMemMgr_Calloc(VKR_MEM_RENDERER, 1, sizeof *cm));
   cm->device = device;
   Shim3DSamplerDesc sd = {};
   sd.addressU = sd.addressV = sd.addressW = 3;   /* clamp */
   sd.magFilter = sd.minFilter = 2;               /* linear */
   sd.maxLOD = 1000.0f;
   sd.maxAnisotropy = 1;
   cm->sampler = VKRSampler_Create(device, &sd);
   cm->transformShader = VKRChangeMapShader(device, URGO_STAGE_VERT, 0, UrgoShaders_TransformVS(),
                                            &cm->transformVS);
   cm->compareShader = VKRChangeMapShader(device, URGO_STAGE_FRAG, 0,
                                          UrgoShaders_DualSamplePS(), &cm->comparePS);
   cm->packShader = VKRChangeMapShader(device, URGO_STAGE_FRAG, 1,
                                       UrgoShaders_ChangeMapPackPS(), &cm->packPS);
   Shim3DBlendTarget off = {};
   off.srcBlend = off.srcBlendAlpha = 2;   /* ONE */
   off.destBlend = off.destBlendAlpha = 1; /* ZERO */
   off.blendOp = off.blendOpAlpha = 1;     /* ADD */
   off.renderTargetWriteMask = 0xF;
   cm->blend = VkrBlend_CreateBlendState(0, 0, &off, 1);
   cm->depthStencil[2] = 8;   /* ALWAYS */
   cm->rasterizer[0] = 3;     /* solid */
   cm->rasterizer[1] = 1;     /* no culling */
   cm->rasterizer[2] = 2;
   const float lineWidth = 1.0f;
   memcpy(&cm->rasterizer[20], &lineWidth, sizeof lineWidth);
   const float viewport[6] = {0, 0, 0, 0, 0, 1};
   memcpy(cm->viewport, viewport, sizeof viewport);
   cm->layout = UrgoShaders_TwoElementLayout();
   cm->nextStamp = 0;
   cm->count = 0;
   return cm;
}

void
VKRChangeMap_Destroy(VKRChangeMap *cm)
{
   if (cm == nullptr) {
      return;
   }
   QELMemMgr_Free(QELMemKind_Shim3DContext, cm->layout);
   VKRShader_Destroy(cm->device, cm->transformShader);
   VKRShader_Destroy(cm->device, cm->compareShader);
   VKRShader_Destroy(cm->device, cm->packShader);
   VKRSampler_Destroy(cm->device, cm->sampler);
   VkrBlend_DestroyBlendState(cm->blend);
   for (uint32_t slot = 0; slot < VKR_CHANGEMAP_ENTRIES; slot++) {
      VKRChangeMap_DestroyEntry(cm, slot);
   }
   QELMemMgr_Free(VKR_MEM_RENDERER, cm);
}

VKRChangeMap *
VKRDevice_GetChangeMapSet(VKRDevice *device)
{
   if (device->changeMapSet == nullptr) {
      device->changeMapSet = VKRChangeMap_Create(device);
   }
   return device->changeMapSet;
}

VKRChangeMapEntry *
VKRChangeMap_CreateEntry(VKRChangeMap *cm, uint32_t slot, uint32_t height, uint32_t width)
{
   VERIFY(slot < VKR_CHANGEMAP_ENTRIES && cm->entries[slot] == nullptr);
   VKRDevice *dev = cm->device;
   VKRChangeMapEntry *e = static_cast<VKRChangeMapEntry *>(
      QELMemMgr_Calloc(VKR_MEM_RENDERER, 1, sizeof *e));
   e->width = width;
   e->height = height;
   e->stamp = cm->nextStamp++;
   e->halfWidth = (width + 1) >> 1;
   e->halfHeight = (height + 1) >> 1;
   e->tilesX = (width + 7) >> 3;
   e->tilesY = (height + 7) >> 3;
   e->bytesPerRow = (e->tilesX + 7) >> 3;
   e->bitmapSize = e->tilesY * e->bytesPerRow;
   const uint16_t bind = VKR_BIND_SR | VKR_BIND_RT;
   e->halfImage = VKRSurface_Create(dev, -1, SVGA3D_R8_UNORM, SHIM3D_DIM_TEXTURE2D,
                                    VKR_HINT_DEFAULT, bind, 0, 1, 1, 0, e->halfWidth,
                                    e->halfHeight, 1, 1, 0, 0);
   e->packedImage = VKRSurface_Create(dev, -1, SVGA3D_R8_UNORM, SHIM3D_DIM_TEXTURE2D,
                                      VKR_HINT_DEFAULT, bind, 0, 1, 1, 0, e->bytesPerRow,
                                      e->tilesY, 1, 1, 0, 0);
   /* Counted in 64 bits; a screen whose pixels do not fit a surface gets no entry. */
   uint64_t pixelBytes = (uint64_t)width * height * 4;
   e->pixelBuffer = pixelBytes <= UINT32_MAX
                       ? VKRSurface_Create(dev, -1, SVGA3D_BUFFER, SHIM3D_DIM_BUFFER,
                                           VKR_HINT_DEFAULT, VKR_BIND_TB, 0, 1, 1, 0,
                                           (uint32_t)pixelBytes, 1, 1, 1, 0, 0)
                       : nullptr;
   cm->entries[slot] = e;
   if (e->halfImage == nullptr || e->packedImage == nullptr || e->pixelBuffer == nullptr) {
      VKRChangeMap_DestroyEntry(cm, slot);
      return nullptr;
   }
   return e;
}

void
VKRChangeMap_DestroyEntry(VKRChangeMap *cm, uint32_t slot)
{
   VKRChangeMapEntry *e = cm->entries[slot];
   if (e == nullptr) {
      return;
   }
   VKRSurface *surfaces[3] = {e->halfImage, e->packedImage, e->pixelBuffer};
   for (VKRSurface *s : surfaces) {
      if (s != nullptr) {
         VKRViewCache_DropSurface(cm->device->viewCache, s);
         VKRCommandEncoder_DeferSurfaceDestroy(cm->device, s);
      }
   }
   QELMemMgr_Free(VKR_MEM_RENDERER, e);
   cm->entries[slot] = nullptr;
}

VKRChangeMapEntry *
VKRChangeMap_GetEntry(VKRChangeMap *cm, uint32_t height, uint32_t width)
{
   for (uint32_t i = 0; i < cm->count; i++) {
      VKRChangeMapEntry *e = cm->entries[i];
      if (e != nullptr && e->width == width && e->height == height) {
         e->stamp = cm->nextStamp++;
         return e;
      }
   }
   uint32_t slot;
   if (cm->count < VKR_CHANGEMAP_ENTRIES) {
      slot = cm->count++;
   } else {
      /* The most recently used entry gives way: a size that comes and goes keeps one slot. */
      slot = 0;
      for (uint32_t i = 0; i < VKR_CHANGEMAP_ENTRIES; i++) {
         if (cm->entries[i] == nullptr) {
            slot = i;
            break;
         }
         if (cm->entries[slot] != nullptr && cm->entries[i]->stamp > cm->entries[slot]->stamp) {
            slot = i;
         }
      }
      VKRChangeMap_DestroyEntry(cm, slot);
   }
   return VKRChangeMap_CreateEntry(cm, slot, height, width);
}

uint64_t
VKRChangeMap_ForEachChangedRect(VKRChangeMapRectFn callback, uint32_t height, uint32_t width,
                                uint32_t hostPitch, const uint32_t *tilesY,
                                const uint32_t *bytesPerRow, const uint8_t *bitmap,
                                void *first, void *second)
{
   const uint32_t B = VKR_CHANGEMAP_BLOCK;
   uint64_t offset = 0;
   bool pending = false;
   uint32_t px = 0, py = 0, pw = 0, ph = 0;
   for (uint32_t y0 = 0; y0 < height; y0 += B) {
      uint32_t bh = height - y0 < B ? height - y0 : B;
      uint32_t row = y0 / 8;
      for (uint32_t x0 = 0; x0 < width; x0 += B) {
         if (!VKRChangeMapBlockChanged(bitmap, *tilesY, *bytesPerRow, row, x0)) {
            continue;
         }
         uint32_t x1 = x0 + B;
         while (x1 < width && VKRChangeMapBlockChanged(bitmap, *tilesY, *bytesPerRow, row, x1)) {
            x1 += B;
         }
         uint32_t w = x1 - x0 < width - x0 ? x1 - x0 : width - x0;
         if (pending && px == x0 && pw == w && py + ph == y0) {
            ph += bh;
         } else {
            if (pending) {
               callback(px, py, pw, ph, offset, hostPitch, first, second);
               offset += (uint64_t)pw * ph * 4;
            }
            pending = true;
            px = x0, py = y0, pw = w, ph = bh;
         }
         /* The block at x1 is known unchanged; the loop's step moves past it. */
         x0 = x1;
      }
   }
   if (pending) {
      callback(px, py, pw, ph, offset, hostPitch, first, second);
      offset += (uint64_t)pw * ph * 4;
   }
   return offset;
}

void
VKRChangeMap_ReadRectToBuffer(uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                              uint64_t byteOffset, uint32_t hostPitch, void *first,
                              void *second)
{
   (void)hostPitch;
   const VKRChangeMapEntry *entry = static_cast<const VKRChangeMapEntry *>(first);
   const SVGA3dBox box = {x, y, 0, w, h, 1};
   VKRSurface_CopyToBuffer(static_cast<const RenderOpsImageId *>(second), &box,
                           entry->pixelBuffer, byteOffset);
}

void
VKRChangeMap_CopyRectToHost(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint64_t byteOffset,
                            uint32_t hostPitch, void *first, void *second)
{
   const uint8_t *src = static_cast<const uint8_t *>(first) + byteOffset;
   uint8_t *dst = static_cast<uint8_t *>(second) + (size_t)x * 4 + (size_t)y * hostPitch;
   size_t rowBytes = (size_t)w * 4;
   if (hostPitch == rowBytes) {
      memcpy(dst, src, rowBytes * h);
      return;
   }
   for (uint32_t r = 0; r < h; r++) {
      memcpy(dst + (size_t)r * hostPitch, src + r * rowBytes, rowBytes);
   }
}

void
VKRChangeMap_GetChangeMap(const RenderOpsImageId *prevImage, const RenderOpsImageId *curImage,
                          const Region *region, int32_t *mode, void *outBuffer, uint32_t outLen,
                          uint32_t *outUsed, void *hostImage, uint64_t reserved,
                          uint32_t hostPitch)
{
   Rect box;
   Region_GetBoundingBox(const_cast<Region *>(region), &box);
   bool boxEmpty = box.right <= box.left || box.bottom <= box.top;
   VKRSurface *prev = prevImage->sid != (uint32_t)-1 ? VKR_GetSurface(prevImage->sid) : nullptr;
   VKRSurface *cur = VKR_GetSurface(curImage->sid);
   VKRChangeMapEntry *entry = nullptr;
   /*
    * Only the tile form, with a previous frame of the same size as the
    * current one; the bitmap is walked with the current size, so frames
    * of two sizes, or a bitmap larger than the caller's buffer, go to the
    * generic map.
    */
   if (prev != nullptr && cur != nullptr && *mode == RENDEROPS_CHANGEMAP_TILES &&
       !qelGlobals.config.qel_vk_cpuChangeMap && !boxEmpty &&
       prev->dimension == SHIM3D_DIM_TEXTURE2D && cur->dimension == SHIM3D_DIM_TEXTURE2D &&
       prev->size[0] == cur->size[0] && prev->size[1] == cur->size[1]) {
      VKRChangeMap *cm = VKRDevice_GetChangeMapSet(vkrGlobals.device);
      entry = VKRChangeMap_GetEntry(cm, prev->size[1], prev->size[0]);
      if (entry != nullptr &&
          (entry->bitmapSize > outLen || !VKRChangeMapDrawPasses(cm, entry, prev, cur))) {
         entry = nullptr;
      }
   }
   if (entry == nullptr) {
      QELRenderOps_GenericGetChangeMap(&vkrRenderOps, prevImage, curImage, region, mode,
                                       outBuffer, outLen, outUsed, hostImage, reserved,
                                       hostPitch);
      return;
   }

   VKRDevice *dev = vkrGlobals.device;
   *outUsed = entry->bitmapSize;
   RenderOpsImageId packedId = {(uint32_t)-1, 0, 0};
   RenderOpsMappedImage mapped;
   const uint8_t *bits = static_cast<const uint8_t *>(
      VKRSurface_MapSubresource(dev, entry->packedImage, &packedId, RENDEROPS_MAP_READ,
                                &mapped));
   if (bits != nullptr) {
      /*
       * Clamped sampling repeats the last column of marks into the groups
       * past the screen's last tile; those bits name no tile and are cleared.
       */
      const uint8_t lastMask =
         (entry->tilesX & 7) != 0 ? (uint8_t)((1u << (entry->tilesX & 7)) - 1) : 0xFF;
      for (uint32_t r = 0; r < entry->tilesY; r++) {
         uint8_t *row = static_cast<uint8_t *>(outBuffer) + (size_t)r * entry->bytesPerRow;
         memcpy(row, bits + (size_t)r * mapped.info.rowPitch, entry->bytesPerRow);
         row[entry->bytesPerRow - 1] &= lastMask;
      }
   }
   VKRSurface_Unmap(dev, entry->packedImage, &mapped);

   const uint8_t *bitmap = static_cast<const uint8_t *>(outBuffer);
   uint64_t n = VKRChangeMap_ForEachChangedRect(
      VKRChangeMap_ReadRectToBuffer, cur->size[1], cur->size[0], hostPitch, &entry->tilesY,
      &entry->bytesPerRow, bitmap, entry, const_cast<RenderOpsImageId *>(curImage));
   if (n != 0) {
      RenderOpsImageId bufferId = {(uint32_t)-1, 0, 0};
      RenderOpsMappedImage pixels;
      void *data = VKRSurface_MapSubresource(dev, entry->pixelBuffer, &bufferId,
                                             RENDEROPS_MAP_READ, &pixels);
      if (data != nullptr) {
         VKRChangeMap_ForEachChangedRect(VKRChangeMap_CopyRectToHost, cur->size[1],
                                         cur->size[0], hostPitch, &entry->tilesY,
                                         &entry->bytesPerRow, bitmap, data, hostImage);
      }
      VKRSurface_Unmap(dev, entry->pixelBuffer, &pixels);
   }

   SVGA3dCopyBox copy = {(uint32_t)box.left, (uint32_t)box.top, 0,
                         (uint32_t)(box.right - box.left), (uint32_t)(box.bottom - box.top), 1,
                         (uint32_t)box.left, (uint32_t)box.top, 0};
   VKRSurface_CopyBox(curImage, prevImage, &copy, true);
}
