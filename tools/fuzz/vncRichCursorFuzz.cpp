/* Fuzz target: Cursor (rich cursor) rectangles. */
#include "vncRectFuzz.h"

VNC_RECT_FUZZ(QVNC_ENC_Cursor)
