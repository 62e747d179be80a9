/*
 * shimFixture.h --
 *
 *    Shim3D over the recording backend: the render-ops layer powered on
 *    with a table that holds Shim3D's context slots, surfaces defined
 *    through it, and Shim3D started with the caps a case asks for.
 */
#pragma once

#include <gtest/gtest.h>

#include "logLines.h"
#include "qel.h"
#include "qelMemEnvironment.h"
#include "renderOps.h"
#include "shimInt.h"
#include "shimRecorder.h"

namespace nvltest {

class ShimFixture : public ::testing::Test {
protected:
   RenderOps ops{};

   static void NoDefine(uint32_t, uint16_t, uint32_t, uint32_t, uint16_t, uint32_t, uint32_t,
                        uint32_t, uint32_t, uint32_t, uint32_t, uint64_t, uint32_t, uint32_t,
                        uint32_t)
   {
   }

   void SetUp() override
   {
      LogLines::Shared();
      qelGlobals.config.qel_stateFFPCacheSize = 4096;
      qelGlobals.config.qel_shim_wideLines = true;
      qelGlobals.config.qel_shim_enableVideoBlitter = true;
      QELRenderOps_PowerOn();
      ops.DefineRenderSurface = NoDefine;
      Shim3D_FillRenderOps(&ops);
      QELRenderOps_Set(&ops);
      ShimRecorder_Reset();
   }

   void TearDown() override
   {
      if (Shim3D_Backend() != nullptr) {
         Shim3D_Stop();
      }
      QELRenderOps_Clear();
      QELRenderOps_PowerOff();
   }

   void Start(const Shim3DCaps &caps = Shim3DCaps{})
   {
      ShimRec().caps = caps;
      Shim3D_Start(ShimRecorder_Ops());
   }

   uint32_t Surface(uint32_t format, uint32_t w, uint32_t h, uint32_t mips = 1,
                    uint32_t arraySize = 1, uint32_t dimension = 2)
   {
      uint32_t sid = QELRenderOps_DefineSurface(&ops, 0x28, 0, 0, 0, QELTYPE_3D_INTERNAL, format,
                                                mips, 1, 0, 0, (uint64_t)h << 32 | w, 1,
                                                arraySize, 0);
      ShimRec().dimensions[sid] = dimension;
      return sid;
   }

   Shim3DContext *Context(int32_t cid) { return ShimContext_Lookup((uint32_t)cid); }
};

}  // namespace nvltest
