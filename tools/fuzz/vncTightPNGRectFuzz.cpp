/* Fuzz target: TightPNG rectangles (fill, PNG and the JPEG forms). */
#include "vncRectFuzz.h"

VNC_RECT_FUZZ(QVNC_ENC_TightPNGRect)
