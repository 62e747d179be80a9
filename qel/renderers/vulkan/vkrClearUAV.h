/*
 * vkrClearUAV.h --
 *
 *    Clears of unordered-access views to four integers or four floats.
 *    The guest means D3D's semantics (integer bits in the view's format,
 *    floats converted to it); Vulkan clears images in the image's format
 *    and fills buffers 4 bytes at a time. Each clear becomes a colour
 *    image clear, a buffer fill, the compute uint fill or a clear through
 *    a render-target view, whichever writes the texels the guest expects.
 *    Shim3D backend slots 16-18; renderer thread only.
 */
#pragma once

#include <stdint.h>

#include "shim3D.h"
#include "svga3dSurface.h"

struct VKRView;

/* Elements of a buffer view, counted from the view's own first element. */
struct VKRClearRange {
   uint32_t first;
   uint32_t count;
};

void VKRClearUAV_ClearUAViewUint(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                                 void *view, const uint32_t *values);
void VKRClearUAV_ClearUAViewFloat(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                                  void *view, const float *values);
void VKRClearUAV_ClearUAViewRegion(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                                   void *view, const SVGA3dBox *box, const float *values);

/* The steps; range is null for image views. */
void VKRClearUAV_ClearFloat(VKRView *view, const float f[4], const VKRClearRange *range);
void VKRClearUAV_ClearRaw(VKRView *view, const uint8_t raw[16], const VKRClearRange *range);
void VKRClearUAV_ClearThroughRenderTarget(VKRView *view, const uint32_t value[4]);
void VKRClearUAV_ClearPlanar(VKRView *view, const uint32_t value[4]);

/* The SVGA3D format whose bits a clear value of an image of this VkFormat is read in. */
uint32_t VKRClearUAV_ImageClearFormat(uint32_t vkFormat);
/* Four integers packed into the raw bits of a view format (16 bytes, zeroed first). */
void VKRClearUAV_PackUint(uint32_t viewFormat, const uint32_t c[4], uint8_t raw[16]);
/* A region clear's floats as the integers of an integer view format. */
void VKRClearUAV_FloatsToInts(uint32_t viewFormat, const float f[4], uint32_t c[4]);
