/*
 * blit.h --
 *
 *    Tile masks (one bit per square tile of a pixel area) and the 2D blit
 *    built on them: a whole or tile-by-tile copy, optionally only of the
 *    tiles whose content differs from the destination (their bits stay,
 *    the others are cleared), optionally rotated by quarter turns and with
 *    the fourth byte of 32-bit pixels cleared.
 *
 *    Tile (column c, row r) is bit (c mod 8) of byte r * bytesPerRow + c / 8,
 *    least significant bit first.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

struct TileMask {
   uint32_t widthInTiles;
   uint32_t heightInTiles;
   uint32_t bytesPerRow;
   uint32_t tileSize;
   uint8_t *bits;
   uint32_t length;     /* bytes of bits */
   bool external;       /* bits belong to the caller */
};

/* The request as Blit_Copy2D records it and dumps it when it is refused. */
struct BlitSpec2D {
   void *dst;
   int32_t dstPitch;
   int32_t dstSize;
   const void *src;
   int32_t srcPitch;
   int32_t srcSize;
   uint8_t bpp;
   uint32_t width;
   uint32_t height;
   bool compare;
   bool clearXChannel;
   uint32_t rotate;
};

/* Flags of Blit_Copy2D. */
enum {
   BLIT_FLAG_COPY = 0x01,
   BLIT_FLAG_COMPARE = 0x02,
   BLIT_FLAG_CLEAR_X_CHANNEL = 0x04,
   BLIT_FLAG_ROTATE_MASK = 0x18,
   BLIT_ROTATE_NONE = 0x00,
   BLIT_ROTATE_90_CCW = 0x08,   /* (x, y) -> (y, width - 1 - x) */
   BLIT_ROTATE_180 = 0x10,      /* (x, y) -> (width - 1 - x, height - 1 - y) */
   BLIT_ROTATE_90_CW = 0x18,    /* (x, y) -> (height - 1 - y, x) */
};

TileMask *TileMask_Create(uint32_t width, uint32_t height, uint32_t tileSize);
TileMask *TileMask_Wrap(uint8_t *buffer, uint32_t bufferLength, uint32_t width, uint32_t height,
                        uint32_t tileSize);
void TileMask_Init(TileMask *mask, uint32_t width, uint32_t height, uint32_t tileSize);
void TileMask_Destroy(TileMask *mask);
void TileMask_Clear(TileMask *mask);
void TileMask_SetAll(TileMask *mask);
uint32_t TileMask_CountSet(const TileMask *mask);

bool Blit_Copy2D(void *dst, int32_t dstPitch, int32_t dstSize, const void *src,
                 int32_t srcPitch, int32_t srcSize, uint8_t bpp, uint32_t width,
                 uint32_t height, TileMask *tileMask, uint32_t flags, uint32_t approach);
bool Blit_CopyPlanar420(void *dst, int32_t dstPitch, int32_t dstSize, const void *src,
                        const int32_t srcPitches[3], int32_t srcSize, uint32_t width,
                        uint32_t height);
