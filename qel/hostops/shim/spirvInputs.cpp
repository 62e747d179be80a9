/*
 * spirvInputs.cpp --
 *
 *    The shader description Shim3D hands to a SPIR-V backend, and the
 *    descriptor set of each stage. Called on the thread that defines the
 *    shader.
 */
#include "urgo2spirv.h"

#include "qelMemMgr.h"
#include "vm_assert.h"

SPIRVShaderInfo *
SPIRVShaderInfo_Create(uint32_t stage)
{
   SPIRVShaderInfo *info = static_cast<SPIRVShaderInfo *>(
      QELMemMgr_Calloc(QELMemKind_Shim3DEmit, 1, sizeof(SPIRVShaderInfo)));
   info->stage = stage;
   return info;
}

/*
 * The module words come from the general-purpose heap; the shim clears
 * that field before it frees the record, so only what is still set here
 * belongs to the memory kind.
 */
void
SPIRVShaderInfo_Free(SPIRVShaderInfo *info)
{
   if (info == nullptr) {
      return;
   }
   if (info->moduleWords != nullptr) {
      QELMemMgr_Free(QELMemKind_Shim3DEmit, info->moduleWords);
   }
   if (info->interfaceMap != nullptr) {
      QELMemMgr_Free(QELMemKind_Shim3DEmit, info->interfaceMap);
   }
   QELMemMgr_Free(QELMemKind_Shim3DEmit, info);
}

uint32_t
Urgo2Spirv_DescriptorSet(uint32_t stage)
{
   switch (stage) {
   case URGO_STAGE_VERT: return 0;
   case URGO_STAGE_FRAG: return 1;
   case URGO_STAGE_GEOM: return 2;
   case URGO_STAGE_HULL: return 3;
   case URGO_STAGE_DOMA: return 4;
   case URGO_STAGE_COMP: return 0;
   default:
      NOT_IMPLEMENTED();
   }
}
