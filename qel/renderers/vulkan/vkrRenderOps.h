/*
 * vkrRenderOps.h --
 *
 *    The Vulkan renderer as renderer selection sees it: the RenderOps
 *    table vkrRenderOps (slot 0 starts it, slot 1 stops it), the global
 *    record behind it, the capability values it reports, the allocation
 *    callbacks that route the driver's host memory into the memory
 *    manager, the 3D context ids and the fence operations. Every slot
 *    runs on the thread that runs renderer work, one at a time.
 */
#pragma once

#include <stdint.h>

#include "renderOps.h"
#include "shim3D.h"
#include "vkrDevice.h"

enum {
   VKR_MAX_CONTEXTS = 512,
   VKR_MAX_QUERIES = 4096,
   VKR_MAX_SHADERS = 16384,
};

struct VKRContextRecord;
struct VKRShader;

struct VKRGlobals {
   VKRDevice *device;
   RenderOpsIdAllocator contextIds;
   VKRContextRecord *contexts[VKR_MAX_CONTEXTS];
   RenderOpsIdAllocator queryIds;
   void *queries[VKR_MAX_QUERIES];
   VKRShader *shaders[VKR_MAX_SHADERS];
   VKRSurface *surfaces[RENDEROPS_MAX_SURFACES];
   uint32_t highestSurfaceId;
   int32_t lastContextId;
   void *pipelineCache;
};

extern VKRGlobals vkrGlobals;
extern const RenderOps vkrRenderOps;
/* What the start hands to Shim3D. */
extern const Shim3DBackendOps vkrBackendOps;
extern const VkAllocationCallbacks vkrAllocationCallbacks;

bool VKRRenderOps_Start(RenderOpsCaps *caps);
void VKRRenderOps_Stop(void);
bool VKRRenderOps_HasFeature(uint32_t feature);
bool VKR_Init(void);
void VKR_DestroyAll(void);

/* The capability values of a device, as StartRenderer and GetCaps report them. */
void VKR_FillCaps(const VKRDevice *dev, RenderOpsCaps *caps);
void VKR_GetCaps(Shim3DCaps *shimCaps);

/* Context ids 0-511; -1 when every id is taken. */
int32_t VKR_CreateContext(uint32_t internalFlag);
void VKR_DestroyContext(int32_t id);
