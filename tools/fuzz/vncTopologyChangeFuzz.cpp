/* Fuzz target: TopologyChange rectangles. */
#include "vncRectFuzz.h"

VNC_RECT_FUZZ(QVNC_ENC_TopologyChange)
