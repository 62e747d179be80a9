/*
 * A GL manager fixture with the render operations powered on and the GL
 * table installed, as the renderer selection leaves them, so that a test
 * can start the full GL renderer; the teardown stops it again.
 */
#pragma once

/* First: gtest before the X headers that GL brings in. */
#include "glManagerFixture.h"

#include "GLRenderer.h"
#include "qelLock.h"

namespace nvltest {

class GLRendererFixture : public GLManagerFixture {
protected:
   static void SetUpTestSuite()
   {
      GLManagerFixture::SetUpTestSuite();
      QELLock_Init();
   }

   void SetUp() override
   {
      GLManagerFixture::SetUp();
      QELRenderOps_PowerOn();
      /* Installed as the renderer selection does: Shim3D defines its buffers through it. */
      QELRenderOps_Set(&glRenderOps);
   }

   void TearDown() override
   {
      GLRenderer_Stop();
      QELRenderOps_Clear();
      QELRenderOps_PowerOff();
      GLManagerFixture::TearDown();
   }
};

} // namespace nvltest
