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

/*
 * The compare and pack draws that fill the entry's packed image from the
 * two frames. False while they cannot run; the caller then answers with
 * the generic change map.
 */
bool
VKRChangeMapDrawPasses(VKRChangeMap *cm, VKRChangeMapEntry *entry, VKRSurface *prev,
                       VKRSurface *cur)
{
   /*
    * PENDING(draws): the two quad draws need the encoder's internal
    * vertices, constants, variant binds, blend state and draw.
    */
   (void)cm;
   (void)entry;
   (void)prev;
   (void)cur;
   return false;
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
         VKRSurface_DestroyDeferred(cm->device, s);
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
      for (uint32_t r = 0; r < entry->tilesY; r++) {
         memcpy(static_cast<uint8_t *>(outBuffer) + (size_t)r * entry->bytesPerRow,
                bits + (size_t)r * mapped.info.rowPitch, entry->bytesPerRow);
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
