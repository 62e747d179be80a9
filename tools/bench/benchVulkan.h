/*
 * benchVulkan.h --
 *
 *    The common start of the Vulkan benchmarks: the display core's base,
 *    preferences and the configuration that picks lavapipe, before each
 *    benchmark makes its device or starts the renderer.
 */
#pragma once

#include <stdlib.h>

#include "preference.h"
#include "qel.h"
#include "qelCoreSetup.h"
#include "renderOps.h"
#include "vkrDevice.h"
#include "vkrRenderOps.h"
#include "vkrUtil.h"
#include "vkrView.h"

extern "C" {
void QELXlib_Init(void);
void XConnection_Init(void);
}

namespace benchvk {

/* Points the loader at lavapipe and readies the base layers; returns the fresh configuration. */
inline QELConfigBlock *
StartLavapipeBase()
{
   setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
   setenv("VK_DRIVER_FILES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
   nvltest::StartQELBase();
   QELXlib_Init();
   if (!Preference_InitWithoutUserFiles()) {
      return nullptr;
   }
   QELConfigBlock &c = nvltest::ResetQELConfig();
   c.qel_vk_forceDevice = const_cast<char *>("llvmpipe");
   c.qel_vk_allowExtDynamicState = true;
   c.qel_vk_miscInstructionWorkaround = -1;
   c.qel_vk_postLostRenderer = true;
   return &c;
}

/* The base on lavapipe, the loader and a device of the renderer's own; nullptr on failure. */
inline VKRDevice *
StartLavapipeDevice()
{
   if (StartLavapipeBase() == nullptr) {
      return nullptr;
   }
   XConnection_Init();
   if (!VKRUtil_LoadLibrary(nullptr)) {
      return nullptr;
   }
   return VKRDevice_CreateInt();
}

/* A render-target view over mip 0 and layer 0 of a 2D RGBA8 surface; nullptr on failure. */
inline VKRView *
DefineTargetView(VKRDevice *dev, VKRSurface *surface)
{
   Shim3DViewDesc d = {};
   d.kind = SHIM3D_VIEW_RT;
   d.format = SVGA3D_R8G8B8A8_UNORM;
   d.dimension = 2;
   d.words[1] = 1;
   d.words[3] = 1;
   d.last = UINT32_MAX;
   return VKR_DefineViewRecord(dev, surface, &d);
}

/* The base on lavapipe with the whole renderer installed and started, as the display core does. */
inline bool
StartLavapipeRenderer()
{
   QELConfigBlock *c = StartLavapipeBase();
   if (c == nullptr) {
      return false;
   }
   c->qel_vk_gpuSurfaceMemOvercommitMB = 32;
   XConnection_Init();
   QELRenderOps_PowerOn();
   QELRenderOps_Install(&vkrRenderOps);
   RenderOpsCaps caps = {};
   return renderOpsState.installed.StartRenderer(&caps);
}

}  // namespace benchvk
