/* Fuzz target: TightPNG rectangles (fill, PNG and the JPEG forms). */
#include "vncRectFuzz.h"

VNC_RECT_FUZZ(-260)
