/*
 * tileMask.cpp --
 *
 *    Bitmaps with one bit per square tile of a pixel area, used to report
 *    which parts of an image changed and to drive the tile-by-tile blit.
 *    Plain allocation: a null result tells the caller memory was short.
 */
#include <stdlib.h>
#include <string.h>

#include "blit.h"

namespace {

/* The size fields; false when the bit buffer would not fit in 32 bits. */
bool
TileMaskSizes(TileMask *mask, uint32_t width, uint32_t height, uint32_t tileSize)
{
   // Rounds up to whole tiles: 17 pixels in tiles of 8 give 24 / 8 = 3. The 64-bit sum cannot
   // wrap, and callers must rule out a tile size of 0 before the division.
   const uint64_t wt = ((uint64_t)width + tileSize - 1) / tileSize;
   const uint64_t ht = ((uint64_t)height + tileSize - 1) / tileSize;
   const uint64_t bpr = (wt + 7) / 8;
   const uint64_t length = bpr * ht;

   mask->widthInTiles = (uint32_t)wt;
   mask->heightInTiles = (uint32_t)ht;
   mask->bytesPerRow = (uint32_t)bpr;
   mask->tileSize = tileSize;
   // A length that does not fit is capped, and the false result tells Create and Wrap to give up.
   mask->length = length > UINT32_MAX ? UINT32_MAX : (uint32_t)length;
   return length <= UINT32_MAX;
}

} // namespace

// Fills in the sizes only; bits stays null, which the clear, set and count calls accept.
void
TileMask_Init(TileMask *mask, uint32_t width, uint32_t height, uint32_t tileSize)
{
   memset(mask, 0, sizeof *mask);
   if (tileSize != 0) {
      TileMaskSizes(mask, width, height, tileSize);
   }
}

TileMask *
TileMask_Create(uint32_t width, uint32_t height, uint32_t tileSize)
{
   if (tileSize == 0) {
      return nullptr;
   }
   TileMask *mask = (TileMask *)calloc(1, sizeof *mask);
   if (mask == nullptr) {
      return nullptr;
   }
   // An empty area has length 0, and calloc may answer a zero size with null, which would look
   // like short memory. Asking for one byte avoids that.
   if (!TileMaskSizes(mask, width, height, tileSize) ||
       (mask->bits = (uint8_t *)calloc(mask->length == 0 ? 1 : mask->length, 1)) == nullptr) {
      free(mask);
      return nullptr;
   }
   return mask;
}

TileMask *
TileMask_Wrap(uint8_t *buffer, uint32_t bufferLength, uint32_t width, uint32_t height,
              uint32_t tileSize)
{
   if (buffer == nullptr || tileSize == 0) {
      return nullptr;
   }
   TileMask *mask = (TileMask *)calloc(1, sizeof *mask);
   if (mask == nullptr) {
      return nullptr;
   }
   // A longer buffer is fine; a shorter one would let later writes run past its end.
   if (!TileMaskSizes(mask, width, height, tileSize) || bufferLength < mask->length) {
      free(mask);
      return nullptr;
   }
   mask->bits = buffer;
   // Tells TileMask_Destroy not to free the buffer, which has to outlive the mask.
   mask->external = true;
   return mask;
}

void
TileMask_Destroy(TileMask *mask)
{
   if (mask == nullptr) {
      return;
   }
   if (!mask->external) {
      free(mask->bits);
   }
   free(mask);
}

void
TileMask_Clear(TileMask *mask)
{
   if (mask != nullptr && mask->bits != nullptr) {
      memset(mask->bits, 0, mask->length);
   }
}

void
TileMask_SetAll(TileMask *mask)
{
   if (mask != nullptr && mask->bits != nullptr) {
      // Also sets the spare bits after the last tile of a row.
      memset(mask->bits, 0xFF, mask->length);
   }
}

uint32_t
TileMask_CountSet(const TileMask *mask)
{
   if (mask == nullptr || mask->bits == nullptr) {
      return 0;
   }
   const uint32_t full = mask->widthInTiles / 8, rest = mask->widthInTiles % 8;
   uint32_t n = 0;
   for (uint32_t r = 0; r < mask->heightInTiles; r++) {
      const uint8_t *row = mask->bits + (size_t)r * mask->bytesPerRow;
      for (uint32_t b = 0; b < full; b++) {
         n += (uint32_t)__builtin_popcount(row[b]);
      }
      if (rest != 0) {
         // Counts only real tiles in the last byte: with 10 tiles, rest is 2 and the mask is 3.
         // When rest is 0 there is no such byte in the row, hence the test.
         n += (uint32_t)__builtin_popcount(row[full] & ((1u << rest) - 1));
      }
   }
   return n;
}
