/*
 * vkrPatchBuffer.cpp --
 *
 *    Patches drawn through a geometry shader without tessellation shaders
 *    of the guest's own: the vertex shader leaves every output register of
 *    each vertex in the device's patch buffer, pass-through tessellation
 *    stages turn each patch into one primitive, and the geometry shader
 *    reads the patch's control points back from the buffer. Here are the
 *    buffer, its view and their binding at draw time.
 */
#include "vkrDraw.h"

#include <stdint.h>

#include "log.h"
#include "svga3dSurface.h"
#include "vkrCommandEncoder.h"
#include "vkrEncoderInput.h"
#include "vkrShader.h"
#include "vkrSurface.h"
#include "vkrUsage.h"
#include "vkrView.h"
#include "vm_assert.h"

enum { VKR_PATCH_BUFFER_BYTES = VKR_PATCH_BUFFER_VEC4S * 16 };

VKRView *
VKRDevice_GetPatchBufferView(VKRDevice *dev, uint32_t vec4Count)
{
   if (vec4Count > VKR_PATCH_BUFFER_VEC4S) {
      /* Still drawn: writes past the view's end are dropped, not out of bounds. */
      Log_Warning("Vulkan Renderer: Patch buffer is not large enough to hold %d vec4s.\n",
                  (int)(vec4Count > INT32_MAX ? INT32_MAX : vec4Count));
   }
   if (dev->patchBuffer == nullptr) {
      dev->patchBuffer = VKRSurface_Create(dev, -1, SVGA3D_BUFFER, 0, VKR_HINT_STATIC,
                                           VKR_BIND_UA, 0, 1, 1, 0, VKR_PATCH_BUFFER_BYTES, 1,
                                           1, 1, 0, -1);
      VERIFY(dev->patchBuffer != nullptr);
   }
   if (dev->patchBufferView == nullptr) {
      Shim3DViewDesc d = {};
      d.kind = SHIM3D_VIEW_UA;
      d.sid = UINT32_MAX;
      d.format = SVGA3D_R32G32B32A32_FLOAT;
      d.dimension = SHIM3D_DIM_BUFFER;
      d.words[1] = 1;
      d.words[3] = 1;
      d.words[4] = 0;
      d.words[5] = VKR_PATCH_BUFFER_VEC4S;
      d.last = UINT32_MAX;
      dev->patchBufferView = VKR_DefineViewRecord(dev, dev->patchBuffer, &d);
      VERIFY(dev->patchBufferView != nullptr);
   }
   return dev->patchBufferView;
}

void
VKRDevice_DestroyPatchBuffer(VKRDevice *dev)
{
   if (dev->patchBufferView != nullptr) {
      VKRView_Destroy(dev, dev->patchBufferView);
      dev->patchBufferView = nullptr;
   }
   if (dev->patchBuffer != nullptr) {
      VKRSurface_Destroy(dev, dev->patchBuffer);
      dev->patchBuffer = nullptr;
   }
}

void
VKRCommandEncoder_BindPatchBuffer(VKRCommandEncoder *enc, uint32_t vertexCount)
{
   const VKRShaderVariant *vv = enc->stageVariants[VKR_STAGE_VERTEX];
   if (vv == nullptr || vv->key.patchSlot == VKR_NO_PATCH_SLOT) {
      return;
   }
   uint64_t registers = (uint64_t)VKRShader_CaptureRegisters(vv->shader) * vertexCount;
   VKRView *view = VKRDevice_GetPatchBufferView(
      enc->dev, registers > UINT32_MAX ? UINT32_MAX : (uint32_t)registers);
   /*
    * The shaders name the slot past the guest's UA views; the bound views
    * are kept from the first UA slot on.
    */
   uint32_t index = enc->uavSlotCount;
   if (enc->uavStartSlot > 7 || index >= VKR_UAV_SLOTS ||
       enc->uavStartSlot + index != vv->key.patchSlot) {
      return;
   }
   if (enc->uaViews[index] != view) {
      enc->uaViews[index] = view;
      enc->descriptorDirty |= (uint8_t)((1u << VKR_STAGE_VERTEX) | (1u << VKR_STAGE_GEOMETRY));
   }
   VKRCommandEncoder_TransitionSurface(enc, view->surface, VKR_USAGE_UAV);
}
