/*
 * imageUtil.h --
 *
 *    The image record shared by the display program's image code, and the
 *    PNG/BMP coding and whole-image operations on it.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

struct ImageInfo {
   uint32_t width;
   uint32_t height;
   uint32_t depth;        /* 8 for palette images, 24 for true colour */
   uint32_t bpp;          /* bits per pixel: 8, 16, 24 or 32 */
   uint32_t bytesPerLine; /* row pitch, a multiple of 4 */
   uint32_t flags;        /* IMAGE_FLAG_BOTTOM_UP */
   uint8_t *pixels;       /* bytesPerLine * height bytes, owned */
   uint32_t numColors;
   uint32_t palette[256]; /* 0x00RRGGBB */
};

#define IMAGE_FLAG_BOTTOM_UP 0x1
