/* Fuzz target: JpegRect rectangles (plain, zlib and difference-coded JPEG). */
#include "vncRectFuzz.h"

VNC_RECT_FUZZ(QVNC_ENC_JpegRect)
