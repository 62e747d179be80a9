/* Fuzz target: CopyRect rectangles. */
#include "vncRectFuzz.h"

VNC_RECT_FUZZ(1)
