/* Fuzz target: TypematicInfo rectangles. */
#include "vncRectFuzz.h"

VNC_RECT_FUZZ(0x4C564E67)
