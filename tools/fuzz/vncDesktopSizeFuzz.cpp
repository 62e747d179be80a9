/* Fuzz target: DesktopSize rectangles. */
#include "vncRectFuzz.h"

VNC_RECT_FUZZ(-223)
