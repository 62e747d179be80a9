/*
 * parentUIImage.h --
 *
 *    Pixels the parent UI compares: PNG files and screenshots (through
 *    libpng), and the contents of an X window (XGetImage), all as
 *    0xRRGGBB per pixel.
 */
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct ParentUIImage {
   uint32_t width = 0;
   uint32_t height = 0;
   std::vector<uint32_t> rgb;
};

bool ParentUI_DecodePNG(const uint8_t *data, size_t size, ParentUIImage *out);
bool ParentUI_ReadPNGFile(const std::string &path, ParentUIImage *out);
/*
 * The pixels that differ between two images; every pixel of the larger
 * one when their sizes differ.
 */
uint64_t ParentUI_CountDifferences(const ParentUIImage &a, const ParentUIImage &b);
/* True when the image holds more than one colour (something is drawn). */
bool ParentUI_HasContent(const ParentUIImage &img);

/*
 * The X side takes a Display * and window ids as plain values, so this
 * header stays free of Xlib's macros.
 */
/* The first window named name below (or at) top, depth first; 0 for none. */
unsigned long ParentUI_FindWindow(void *display, unsigned long top, const char *name);
/* Whether that window is viewable on the display of that name (a connection of its own). */
bool ParentUI_WindowViewable(const char *displayName, unsigned long top, const char *name);
/* The window's pixels (a viewable window on a TrueColor visual). */
bool ParentUI_CaptureWindow(void *display, unsigned long window, ParentUIImage *out);
