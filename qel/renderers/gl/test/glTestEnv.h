/*
 * What the GL tests on Mesa share before any host starts: the software
 * rasteriser, no DISPLAY inherited from the caller (each test reaches
 * only the Xvfb it starts itself), and settings given as key and value.
 */
#pragma once

#include <stdlib.h>

#include <string>

#include "glBasic.h"
#include "glHost.h"
#include "preference.h"
#include "renderMain.h"
#include "swb.h"
#include "../../../x11/test/x11TestInit.h"

namespace nvltest {

/* What the program's start-up gives GLHost from the layers above it. */
inline void
GLTest_RegisterUpcalls()
{
   static const GLHostUpcalls upcalls = {RenderMain_GetCurrentRenderer, SWBWindow_CopyIdSet,
                                         SWB_GetWindowCopy, GLBasic_PresentToWindow};
   GLHost_SetUpcalls(&upcalls);
}

/* Once per test program, before the first server starts. */
inline void
GLTest_InitSoftwareSuite()
{
   X11Test_InitOnce();
   GLTest_RegisterUpcalls();
   setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
   unsetenv("DISPLAY");
}

inline void
GLTest_Pref(const std::string &key, const std::string &value)
{
   Preference_SetFromString((key + "=" + value).c_str(), true);
}

}  // namespace nvltest
