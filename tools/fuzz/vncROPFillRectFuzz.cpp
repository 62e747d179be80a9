/* Fuzz target: ROP fill rectangles. */
#include "vncRectFuzz.h"

VNC_RECT_FUZZ(QVNC_ENC_ROPFillRect)
