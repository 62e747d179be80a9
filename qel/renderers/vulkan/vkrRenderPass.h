/*
 * vkrRenderPass.h --
 *
 *    The encoder's render-pass cache: a 16-byte key naming the
 *    attachments' formats, sample count, store operations and layouts,
 *    and at most 64 VkRenderPasses built from such keys. Every pass has
 *    one subpass, loads and stores its attachments and keeps each in one
 *    layout, so passes can begin and end freely between draws.
 *    Renderer thread only.
 */
#pragma once

#include <stdint.h>

#include "vkrDevice.h"

enum { VKR_RENDER_PASS_CACHE_CAPACITY = 64 };

struct VKRRenderPassKey {
   uint8_t colorFormats[8];   /* VkFormat low byte; 0 empty, 32 A4R4G4B4_UNORM_PACK16_EXT */
   uint8_t depthFormat;
   uint8_t samples;
   uint8_t noStore;           /* bit 0 depth, bit 1 stencil */
   uint8_t generalLayout;     /* bit i: colour slot i stays GENERAL */
   uint32_t depthLayout;
};
static_assert(sizeof(VKRRenderPassKey) == 16, "render-pass key");

struct VKRRenderPassEntry {
   VKRRenderPassKey key;
   VkRenderPass renderPass;
};

struct VKRRenderPassCache;

VKRRenderPassCache *VKRRenderPassCache_Create(void);
void VKRRenderPassCache_Destroy(VKRRenderPassCache *cache);
VkRenderPass VKRRenderPassCache_Get(VKRDevice *dev, VKRRenderPassCache *cache,
                                    const VKRRenderPassKey *key, uint32_t colorCount, bool *hit);
VkRenderPass VKRRenderPass_Create(VkDevice device, const VKRRenderPassKey *key,
                                  uint32_t colorCount);
void VKRRenderPassCache_FreeEntry(VKRRenderPassEntry *entry);
/* The attachment format a key byte stands for. */
VkFormat VKRRenderPass_KeyFormat(uint8_t byte);
