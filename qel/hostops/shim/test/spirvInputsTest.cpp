/*
 * The shader description handed to a SPIR-V backend, and the descriptor
 * set of each stage.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "qelMemEnvironment.h"
#include "qelMemMgr.h"
#include "urgo2spirv.h"

namespace {

TEST(Urgo2Spirv, DescriptorSetOfEachStage)
{
   const struct {
      uint32_t stage, set;
   } rows[] = {
      {URGO_STAGE_VERT, 0}, {URGO_STAGE_FRAG, 1}, {URGO_STAGE_GEOM, 2},
      {URGO_STAGE_HULL, 3}, {URGO_STAGE_DOMA, 4}, {URGO_STAGE_COMP, 0},
   };
   for (const auto &r : rows) {
      EXPECT_EQ(Urgo2Spirv_DescriptorSet(r.stage), r.set) << r.stage;
   }
   EXPECT_DEATH(Urgo2Spirv_DescriptorSet(6), "NOT_IMPLEMENTED qel/hostops/shim/spirvInputs:[0-9]+");
}

/*
 * The record and its interface map go back to their memory kind; module
 * words from the general heap, cleared by the shim before the free, are
 * left to their owner.
 */
TEST(SPIRVShaderInfo, FreeReleasesTheRecordAndItsInterfaceMap)
{
   uint64_t before = QELMemMgr_GetActiveBytes(QELMemKind_Shim3DEmit);
   SPIRVShaderInfo *info = SPIRVShaderInfo_Create(URGO_STAGE_HULL);
   EXPECT_EQ(info->stage, (uint32_t)URGO_STAGE_HULL);
   EXPECT_EQ(info->interfaceMap, nullptr);
   EXPECT_EQ(info->moduleWords, nullptr);
   info->interfaceMap = static_cast<uint8_t *>(QELMemMgr_Alloc(QELMemKind_Shim3DEmit, 12));
   info->interfaceMapLength = 12;
   uint32_t *heapWords = static_cast<uint32_t *>(malloc(64));
   info->moduleWords = heapWords;
   info->moduleSize = 64;
   EXPECT_GT(QELMemMgr_GetActiveBytes(QELMemKind_Shim3DEmit), before);

   info->moduleWords = nullptr;   /* as the shim does after the backend call */
   SPIRVShaderInfo_Free(info);
   EXPECT_EQ(QELMemMgr_GetActiveBytes(QELMemKind_Shim3DEmit), before);
   heapWords[15] = 1;   /* still ours: ASan would report a use after free */
   free(heapWords);
}

}  // namespace
