/* Fuzz target: CursorState rectangles. */
#include "vncRectFuzz.h"

VNC_RECT_FUZZ(QVNC_ENC_CursorState)
