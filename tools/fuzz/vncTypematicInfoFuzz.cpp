/* Fuzz target: TypematicInfo rectangles. */
#include "vncRectFuzz.h"

VNC_RECT_FUZZ(QVNC_ENC_TypematicInfo)
