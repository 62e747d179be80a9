/*
 * vkrChangeMap.h --
 *
 *    The GPU change map: which 8 x 8 tiles of a screen changed since the
 *    previous frame, found on the GPU, so that only a one-bit-per-tile
 *    bitmap and the changed 64 x 64 blocks of pixels travel back to the
 *    CPU. One record per device, with one entry of scratch surfaces per
 *    screen size (up to 16). Every request it cannot answer goes to the
 *    generic change map. RenderOps slot 24; renderer thread only.
 *
 *    The tile bitmap: tilesY rows of bytesPerRow bytes, one bit per tile,
 *    bit i of byte k of a row the tile at x = 64 k + 8 i.
 */
#pragma once

#include <stdint.h>

#include "region.h"
#include "renderOps.h"

struct VKRBlendState;
struct VKRDevice;
struct VKRSampler;
struct VKRShader;
struct VKRShaderVariant;
struct VKRSurface;
struct Shim3DElementLayout;

enum { VKR_CHANGEMAP_ENTRIES = 16, VKR_CHANGEMAP_BLOCK = 64 };

struct VKRChangeMapEntry {
   uint32_t width, height;
   uint32_t stamp;
   uint32_t halfWidth, halfHeight;
   VKRSurface *halfImage;     /* R8_UNORM, one texel per 2 x 2 pixels: do they differ */
   uint32_t tilesX, tilesY;
   uint32_t bytesPerRow;
   uint32_t bitmapSize;
   VKRSurface *packedImage;   /* R8_UNORM, one texel per byte of the tile bitmap */
   VKRSurface *pixelBuffer;   /* the changed blocks' pixels, rectangle after rectangle */
};

struct VKRChangeMap {
   VKRDevice *device;
   Shim3DElementLayout *layout;
   VKRShader *transformShader, *compareShader, *packShader;
   VKRShaderVariant *transformVS;
   VKRShaderVariant *comparePS;
   VKRShaderVariant *packPS;
   VKRSampler *sampler;
   VKRBlendState *blend;          /* blending off */
   uint8_t depthStencil[20];      /* the guest records of the blits: depth and stencil off, */
   uint8_t rasterizer[32];        /* solid fill, no culling */
   float viewport[6];
   uint32_t nextStamp;
   uint32_t count;
   VKRChangeMapEntry *entries[VKR_CHANGEMAP_ENTRIES];
};

/* What ForEachChangedRect reports: a rectangle and where its pixels go in the buffer. */
typedef void (*VKRChangeMapRectFn)(uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                                   uint64_t byteOffset, uint32_t hostPitch, void *first,
                                   void *second);

void VKRChangeMap_GetChangeMap(const RenderOpsImageId *prevImage,
                               const RenderOpsImageId *curImage, const Region *region,
                               int32_t *mode, void *outBuffer, uint32_t outLen,
                               uint32_t *outUsed, void *hostImage, uint64_t reserved,
                               uint32_t hostPitch);

VKRChangeMap *VKRChangeMap_Create(VKRDevice *device);
void VKRChangeMap_Destroy(VKRChangeMap *changeMap);
/* The device's change map, made on first use. */
VKRChangeMap *VKRDevice_GetChangeMapSet(VKRDevice *device);

/* Null when the entry's surfaces cannot be made. */
VKRChangeMapEntry *VKRChangeMap_GetEntry(VKRChangeMap *changeMap, uint32_t height,
                                         uint32_t width);
VKRChangeMapEntry *VKRChangeMap_CreateEntry(VKRChangeMap *changeMap, uint32_t slot,
                                            uint32_t height, uint32_t width);
void VKRChangeMap_DestroyEntry(VKRChangeMap *changeMap, uint32_t slot);

/*
 * The rectangles of changed 64 x 64 blocks, merged along rows and down
 * bands; returns the bytes of all of them at 4 per pixel.
 */
uint64_t VKRChangeMap_ForEachChangedRect(VKRChangeMapRectFn callback, uint32_t height,
                                         uint32_t width, uint32_t hostPitch,
                                         const uint32_t *tilesY, const uint32_t *bytesPerRow,
                                         const uint8_t *bitmap, void *first, void *second);
/* first: the entry, second: the current image's id. */
void VKRChangeMap_ReadRectToBuffer(uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                                   uint64_t byteOffset, uint32_t hostPitch, void *first,
                                   void *second);
/* first: the mapped pixel buffer, second: the host image. */
void VKRChangeMap_CopyRectToHost(uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                                 uint64_t byteOffset, uint32_t hostPitch, void *first,
                                 void *second);
