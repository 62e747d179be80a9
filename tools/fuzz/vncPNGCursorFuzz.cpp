/* Fuzz target: PNGCursor rectangles. */
#include "vncRectFuzz.h"

VNC_RECT_FUZZ(0x4C564E7D)
