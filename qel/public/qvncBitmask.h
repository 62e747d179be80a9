/*
 * qvncBitmask.h --
 *
 *    A mask of one bit per square tile (8, 16 or 32 pixels) over an
 *    image. The tile in column tx, row ty is bit tx % 32 of word
 *    ty * wordsPerRow + tx / 32, least significant bit first; every row
 *    starts on a word boundary and bits past tilesX stay clear.
 *    Iterator cursors are bit indices into the words, starting at -1.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "rect.h"

/* Marks the tiles of an image as single bits, so that callers can set, combine, walk and encode
   tile sets a word at a time. A mask comes from one of the create or init entries, which fix the
   image size and tile size that its layout rests on. The set and clear entries and the two-mask
   operations then change its bits, and the iterators read them back through a cursor the caller
   keeps. The encode and decode entries carry the bits through a byte buffer. */
struct QVNCBitmask {
   uint32_t width;
   uint32_t height;
   /* At least tilesX / 32 rounded up: 1920 pixels in tiles of 16 give 120 columns, which need four
      words although the last one uses only 24 bits. */
   uint32_t wordsPerRow;
   uint32_t tilesX;
   uint32_t tilesY;
   /* Base-2 logarithm of the tile size: 3, 4 or 5 for 8, 16 or 32 pixels. With 4, pixel 100 falls
      in column 100 >> 4 = 6. */
   uint8_t tileShift;
   /* The header and the words then share one buffer, which has to stay alive as long as the mask
      is used. */
   uint8_t inPlace;       /* words live behind the header in a caller's buffer */
   uint32_t *words;
   uint32_t wordCount;
};

/* Compare a decode result with this before doing arithmetic on it: added to a 32-bit offset it
   wraps round and moves the offset back by one. */
#define QVNC_BITMASK_DECODE_FAILED 0xFFFFFFFFu

QVNCBitmask *QVNCBitmask_Init(QVNCBitmask *mask, uint32_t width, uint32_t height,
                              uint32_t tileSize);
QVNCBitmask *QVNCBitmask_Create(uint32_t width, uint32_t height, uint32_t tileSize);
/* Pass the same width, height and tile size here and to QVNCBitmask_CreateInPlace, since the space
   needed depends on all three. */
size_t QVNCBitmask_SizeInPlace(uint32_t width, uint32_t height, uint32_t tileSize);
QVNCBitmask *QVNCBitmask_CreateInPlace(void *buffer, size_t size, uint32_t width,
                                       uint32_t height, uint32_t tileSize);
QVNCBitmask *QVNCBitmask_CreateLike(const QVNCBitmask *mask);
QVNCBitmask *QVNCBitmask_Clone(const QVNCBitmask *mask);
void QVNCBitmask_Destroy(QVNCBitmask *mask);
void QVNCBitmask_Copy(QVNCBitmask *dst, const QVNCBitmask *src);
int QVNCBitmask_Compare(const QVNCBitmask *a, const QVNCBitmask *b);
uint32_t QVNCBitmask_ByteSize(const QVNCBitmask *mask);
/* The pointer is writable even though the mask is const. Code that writes through it must itself
   keep the bits past tilesX clear. */
uint32_t *QVNCBitmask_GetWords(const QVNCBitmask *mask, uint32_t *pitch, uint8_t *tileShift);

/* Takes pixels, while QVNCBitmask_TestTile takes tile columns and rows. */
bool QVNCBitmask_TestPixel(const QVNCBitmask *mask, uint32_t x, uint32_t y);
bool QVNCBitmask_TestTile(const QVNCBitmask *mask, uint32_t tx, uint32_t ty);
bool QVNCBitmask_TestIndex(const QVNCBitmask *mask, uint32_t n);
void QVNCBitmask_SetTile(QVNCBitmask *mask, uint32_t tx, uint32_t ty);
void QVNCBitmask_ClearTile(QVNCBitmask *mask, uint32_t tx, uint32_t ty);
void QVNCBitmask_ClearPixel(QVNCBitmask *mask, uint32_t x, uint32_t y);
void QVNCBitmask_OrTiles16(QVNCBitmask *mask, uint32_t tx, uint32_t ty, uint16_t group);
void QVNCBitmask_SetRect(QVNCBitmask *mask, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
void QVNCBitmask_ClearRect(QVNCBitmask *mask, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
void QVNCBitmask_SetRectR(QVNCBitmask *mask, const Rect *r);
void QVNCBitmask_ClearRectR(QVNCBitmask *mask, const Rect *r);
void QVNCBitmask_SetAll(QVNCBitmask *mask);
void QVNCBitmask_ClearAll(QVNCBitmask *mask);
void QVNCBitmask_ClearOutside(QVNCBitmask *mask, uint32_t x, uint32_t y, uint32_t w,
                              uint32_t h);
/* The spare bits at the end of a row stay clear here too. With 120 columns in four words, the last
   word may only gain bits within 0x00FFFFFF. */
void QVNCBitmask_Invert(QVNCBitmask *mask);
bool QVNCBitmask_AllSetInRect(const QVNCBitmask *mask, uint32_t x, uint32_t y, uint32_t w,
                              uint32_t h);
bool QVNCBitmask_AnySetInRect(const QVNCBitmask *mask, uint32_t x, uint32_t y, uint32_t w,
                              uint32_t h);
/* The result replaces a, and b is left alone. A word stands for the same tiles in both masks only
   when their wordsPerRow and tile size agree. */
void QVNCBitmask_And(QVNCBitmask *a, const QVNCBitmask *b);
void QVNCBitmask_Or(QVNCBitmask *a, const QVNCBitmask *b);
void QVNCBitmask_AndNot(QVNCBitmask *a, const QVNCBitmask *b);
bool QVNCBitmask_Contains(const QVNCBitmask *a, const QVNCBitmask *b);
bool QVNCBitmask_Intersects(const QVNCBitmask *a, const QVNCBitmask *b);
bool QVNCBitmask_IsEmpty(const QVNCBitmask *mask);
uint32_t QVNCBitmask_CountTiles(const QVNCBitmask *mask);
uint64_t QVNCBitmask_CountPixels(const QVNCBitmask *mask);
bool QVNCBitmask_LimitPixels(QVNCBitmask *mask, uint64_t pixelBudget);
bool QVNCBitmask_BoundingRect(const QVNCBitmask *mask, Rect *out);
/* Start with the cursor at -1 and pass it back unchanged between calls. With four words per row,
   column 70 of row 2 is bit index 2 * 128 + 70 = 326, so a cursor means nothing in a mask with
   another row length. */
bool QVNCBitmask_NextRun(const QVNCBitmask *mask, int64_t *cursor, uint32_t *column,
                         uint32_t *row, uint32_t *length);
bool QVNCBitmask_NextRunRect(const QVNCBitmask *mask, int64_t *cursor, Rect *out);
bool QVNCBitmask_NextTileIndex(const QVNCBitmask *mask, int64_t *cursor, uint32_t *tx,
                               uint32_t *ty);
bool QVNCBitmask_NextTile(const QVNCBitmask *mask, int64_t *cursor, uint32_t *x,
                          uint32_t *y);
/* Unlike the QVNCBitmask_Next iterators, this takes a mask it may change, so a caller who still
   needs the tiles should work on a clone. */
bool QVNCBitmask_TakeNextRect(QVNCBitmask *mask, int64_t *cursor, uint32_t maxSize,
                              Rect *out);

uint32_t QVNCBitmask_CodedSizeBound(uint64_t tiles);
uint32_t QVNCBitmask_EncodeBits(const uint32_t *bits, uint32_t bitCount, uint8_t *buffer,
                                uint32_t capacity);
uint32_t QVNCBitmask_EncodeRect(const QVNCBitmask *mask, uint32_t x, uint32_t y, uint32_t w,
                                uint32_t h, uint8_t *buffer, uint32_t capacity);
uint32_t QVNCBitmask_Encode(const QVNCBitmask *mask, uint8_t *buffer, uint32_t capacity);
/* The rectangle comes from the caller, so the encoding and decoding sides have to agree on it
   beforehand. */
uint32_t QVNCBitmask_DecodeRect(QVNCBitmask *mask, uint32_t x, uint32_t y, uint32_t w,
                                uint32_t h, const uint8_t *data, uint32_t size);
uint32_t QVNCBitmask_Decode(QVNCBitmask *mask, const uint8_t *data, uint32_t size);
void QVNCBitmask_CopyTiles(const QVNCBitmask *mask, void *dst, uint32_t dstPitch,
                           const void *src, uint32_t srcPitch);

bool QVNCBitmask_SkipTiles(const QVNCBitmask *mask, uint32_t n, int64_t *cursor, uint32_t *x,
                           uint32_t *y);
bool QVNCBitmask_NextRowRun(const QVNCBitmask *mask, uint32_t maxWidth, int64_t *cursor,
                            Rect *out);
/* Flags of QVNCBitmask_TakeRectScan. */
enum {
   /* Separate bits, to be joined with OR: down and from the left together are 10. */
   QVNC_BITMASK_SCAN_DOWN = 2,
   QVNC_BITMASK_SCAN_MATCH_EDGE = 4,
   QVNC_BITMASK_SCAN_FROM_LEFT = 8,
};
bool QVNCBitmask_TakeRectScan(QVNCBitmask *mask, uint32_t flags, int64_t *cursor, Rect *out);
/* The source has its own tile size: with srcTileShift 3 and a mask of 16-pixel tiles, four source
   tiles cover one tile of the mask. */
void QVNCBitmask_OrFromBits(QVNCBitmask *mask, const uint8_t *bits, uint32_t pitch,
                            uint8_t srcTileShift, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
void QVNCBitmask_OrFromBitmask(QVNCBitmask *mask, const QVNCBitmask *other, uint32_t x,
                               uint32_t y, uint32_t w, uint32_t h);
void QVNCBitmask_Dump(const QVNCBitmask *mask, const char *label);
bool QVNCBitmask_RefreshTiles8(QVNCBitmask *mask, void *dst, uint32_t dstPitch,
                               const void *src, uint32_t srcPitch, uint32_t x, uint32_t y,
                               uint32_t w, uint32_t h);
void QVNCBitmask_TintOverlay(const QVNCBitmask *mask, const Rect *rect, uint32_t colour,
                             const void *src, uint32_t srcPitch, void *dst, uint32_t dstPitch,
                             float strength);
