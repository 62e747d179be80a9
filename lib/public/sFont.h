/*
 * sFont.h --
 *
 *    A built-in 8x8 bitmap font of the printable ASCII codes 32..127,
 *    drawn through the software texel writer into any image it can write.
 *    Used by the compositor's debug overlay. No clipping: callers keep the
 *    text inside the image.
 */
#pragma once

#include <stdint.h>

#include "sDraw.h"

struct SFontGlyph {
   uint32_t sheetRow;     /* place in the 11-column source sheet; not drawn */
   uint32_t sheetColumn;
   uint8_t rows[8];       /* top row first; bit 7 is the leftmost pixel */
};

static_assert(sizeof(SFontGlyph) == 16, "glyph records are 16 bytes");

extern const SFontGlyph g_SFontGlyphs[96];

void SFont_DrawChar(const SVGA3dSurfaceImage *image, uint32_t x, uint32_t y, uint32_t z,
                    const SDrawColor *color, char ch);
void SFont_DrawString(const SVGA3dSurfaceImage *image, uint32_t x, uint32_t y, uint32_t z,
                      const SDrawColor *color, const char *text);
void SFont_FillCells(const SVGA3dSurfaceImage *image, uint32_t x, uint32_t y, uint32_t ignored,
                     const SDrawColor *color, uint32_t n);
