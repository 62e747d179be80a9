/* Fuzz target: CursorWithAlpha rectangles. */
#include "vncRectFuzz.h"

VNC_RECT_FUZZ(-314)
