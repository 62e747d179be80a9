/*
 * benchX11Present.h --
 *
 *    The start of the benchmarks that present through the X11 backend on
 *    an Xvfb of their own: the display core's base and configuration, the
 *    window layers and renderer powered on, and a display window shown
 *    1:1 in a host window there.
 */
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>

#define Region X11Region
#include "qelXlib.h"
#include "xconnection.h"
#undef Region

#include "hwinMux.h"
#include "preference.h"
#include "qel.h"
#include "qelCoreSetup.h"
#include "qelX.h"
#include "renderMain.h"
#include "renderOps.h"
#include "swb.h"

namespace benchx {

/*
 * The display core's base and preferences pointed at the X server
 * `name`, with X11 presentation on; returns the fresh configuration for
 * the benchmark's own keys.
 */
inline QELConfigBlock &
StartX11PresentConfig(const std::string &name)
{
   nvltest::StartQELBase();
   Preference_InitWithoutUserFiles();
   std::string line = "qel.x.displayStringOverride=" + name;
   Preference_SetFromString(line.c_str(), true);
   QELConfigBlock &c = nvltest::ResetQELConfig();
   c.qel_enableX11Presentation = true;
   c.xinfo_noSHMPixmapFormatCheck = true;
   return c;
}

/* With the configuration complete: the window layers, X layer and renderer; false if it fails. */
inline bool
PowerOnX11Present()
{
   qelGlobals.configLoaded = 1;
   HWinMux_Init();
   SWB_Init();
   QELXlib_Init();
   XConnection_Init();
   QELRenderOps_PowerOn();
   QELX_PowerOn();
   HWinMux_PowerOn();
   return RenderMain_PowerOn();
}

/* Defines `w` as a width x height window shown 1:1 in `host`, with no overlays. */
inline void
DefineHostWindow(SWBWindow &w, uint64_t host, uint32_t width, uint32_t height, uint32_t flags)
{
   memset(&w, 0, sizeof w);
   w.flags = flags;
   w.groupId = SWB_NO_GROUP;
   w.srcRect = {0, 0, (int32_t)width, (int32_t)height};
   w.srcScreenId = -1;
   w.destRect = w.srcRect;
   w.pixelScale = 1;
   w.hostWindow = host;
   w.hostWindowWidth = width;
   w.hostWindowHeight = height;
   for (SWBWindowOverlay &o : w.overlays) {
      o.bitmapId = SWB_NO_BITMAP;
   }
   SWBWindow_Define(&w);
}

}  // namespace benchx
