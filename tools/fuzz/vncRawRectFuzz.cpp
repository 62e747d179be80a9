/* Fuzz target: Raw rectangles. */
#include "vncRectFuzz.h"

VNC_RECT_FUZZ(0)
