/* Fuzz target: frame stamp rectangles. */
#include "vncRectFuzz.h"

VNC_RECT_FUZZ(QVNC_ENC_NVLFrameStamp)
