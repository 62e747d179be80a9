/* Fuzz target: Zlib rectangles. */
#include "vncRectFuzz.h"

VNC_RECT_FUZZ(6)
