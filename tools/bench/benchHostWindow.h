/*
 * benchHostWindow.h --
 *
 *    A display window shown 1:1 in a host window of the benchmark's own
 *    X server.
 */
#pragma once

#include <stdint.h>
#include <string.h>

#include "swb.h"

namespace benchx {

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
