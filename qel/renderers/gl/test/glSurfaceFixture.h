/*
 * The GL manager fixture that keeps every surface a test makes and
 * destroys them before the manager stops, for the GL surface tests.
 */
#pragma once

/* First: gtest before the X headers that GL brings in. */
#include "glManagerFixture.h"

#include <vector>

#include "GLSurface.h"

namespace nvltest {

class GLSurfaceFixture : public GLManagerFixture {
protected:
   void TearDown() override
   {
      for (GLSurface *s : made) {
         GLSurface_Destroy(s);
      }
      made.clear();
      GLManagerFixture::TearDown();
   }

   /* Keeps `s`, when there is one, for TearDown; returns it. */
   GLSurface *Keep(GLSurface *s)
   {
      if (s != nullptr) {
         made.push_back(s);
      }
      return s;
   }

   std::vector<GLSurface *> made;
};

}  // namespace nvltest
