/* Fuzz target: Zlib rectangles. */
#include "vncRectFuzz.h"

VNC_RECT_FUZZ(QVNC_ENC_ZlibRect)
