/*
 * benchGL.h --
 *
 *    The GL benchmarks' start on Mesa (llvmpipe): the poll loop, locks
 *    and X layer, an Xvfb of the benchmark's own, the GL host on it and,
 *    for those that draw through it, the GL manager. Done once before the
 *    timing; what it starts is kept for the program's life.
 */
#pragma once

#include <stdlib.h>

#include "GLManager.h"
#include "GLShaderURGOCommon.h"
#include "glHost.h"
#include "keshGL.h"
#include "pollDefault.h"
#include "preference.h"
#include "qel.h"
#include "qelLock.h"
#include "qelMemMgr.h"
#include "qelPoll.h"
#include "qelXlib.h"
#include "urgoText.h"
#include "xconnection.h"
#include "xvfb.h"

namespace benchgl {

/*
 * The server runs in a process group of its own and outlives the program
 * unless it is stopped: stop it when the program exits.
 */
inline void
StopXvfbAtExit(nvltest::Xvfb *xvfb)
{
   static nvltest::Xvfb *started;
   started = xvfb;
   atexit([] {
      delete started;
      started = nullptr;
   });
}

/* The layers below GL and a new server in `xvfb`; false if it does not start. */
inline bool
StartXvfb(nvltest::Xvfb *&xvfb, bool withMemMgr)
{
   PollDefaultOptions options = {true, NULL, NULL};
   PollDefault_Init(&options);
   QELLock_Init();
   QELPoll_Init();
   QELXlib_Init();
   XConnection_Init();
   if (withMemMgr) {
      QELMemMgr_Init();
   }
   setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
   xvfb = new nvltest::Xvfb();
   StopXvfbAtExit(xvfb);
   return xvfb->Start();
}

/*
 * Settings for `xvfb` with Mesa allowed, plus `extraPref` ("key=value")
 * when given, then the GL library and a host of the full list.
 */
inline bool
StartHost(const nvltest::Xvfb &xvfb, const char *extraPref = nullptr)
{
   Preference_InitWithoutUserFiles();
   Preference_SetFromString(("qel.x.displayStringOverride=" + xvfb.name).c_str(), true);
   Preference_SetFromString("qel.gl.allowUnsupportedDrivers=TRUE", true);
   if (extraPref != nullptr) {
      Preference_SetFromString(extraPref, true);
   }
   qelGlobals.configLoaded = false;
   QELConfig_Load();
   return GLHost_InitGL() && GLHost_Init(true);
}

/* The host's context current and the manager started on it with its memory pool. */
inline bool
StartManager()
{
   GLHost_MakeCurrent();
   KeshGL_LogInfo(false, "");
   QELMemMgr_ReservePool(QELMemKind_GLRenderer, true);
   return GLManager_Init();
}

/* A shader translated from URGO text into the manager's table under its guest id. */
inline void
DefineShader(int32_t id, const char *text)
{
   GLShader *sh = (GLShader *)QELMemMgr_Calloc(QELMemKind_GLShader, 1, sizeof *sh);
   uint32_t *w = UrgoText_Parse(text, nullptr, nullptr);
   GLShader_TranslateURGO(sh, w[1] & 0xF, w, nullptr);
   UrgoProgram_Free(w);
   glManager.shaders[id + 1] = sh;
}

}  // namespace benchgl
