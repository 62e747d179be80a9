/* Fuzz target: DefineCursor rectangles. */
#include "vncRectFuzz.h"

VNC_RECT_FUZZ(0x4C564E64)
