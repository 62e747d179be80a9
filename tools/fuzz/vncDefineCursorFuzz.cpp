/* Fuzz target: DefineCursor rectangles. */
#include "vncRectFuzz.h"

VNC_RECT_FUZZ(QVNC_ENC_DefineCursor)
