/* Fuzz target: JpegRect rectangles (plain, zlib and difference-coded JPEG). */
#include "vncRectFuzz.h"

VNC_RECT_FUZZ(0x4C564E13)
