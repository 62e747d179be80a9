/* Fuzz target: CopyRect rectangles. */
#include "vncRectFuzz.h"

VNC_RECT_FUZZ(QVNC_ENC_CopyRect)
