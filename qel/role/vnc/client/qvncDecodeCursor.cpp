/*
 * qvncDecodeCursor.cpp --
 *
 *    What the server says about the mouse cursor: the cursor image in
 *    five encodings, the cursor position and state, and the cursor
 *    cache. The decoder owns the current cursor; the client copies what
 *    it keeps.
 */
#include <stdlib.h>
#include <string.h>

#include "imageUtil.h"
#include "log.h"
#include "qvncDecodeInt.h"
#include "random.h"
#include "raster.h"
#include "rasterCursor.h"

namespace {

// Limit in bytes, 8 MiB; the test in WithinLimit is inclusive, so a cursor of exactly this size
// passes.
constexpr uint32_t kCursorLimit = 0x800000;
// Must equal the length of the cursorCache array in the decoder record, since the store path uses
// it as the bound before it writes a slot.
constexpr uint32_t kCacheSize = 100;

// Bytes in one row, padded to a whole 32-bit word. Ten pixels of 24 bits are 240 bits, which round
// up to 8 words, or 32 bytes. The width is widened first so that the product cannot wrap.
uint64_t
LineSize(uint32_t width, uint32_t bits)
{
   return (((uint64_t)width * bits + 31) / 32) * 4;
}

// The 64-bit row size makes the whole product 64-bit, so callers can compare it with the limit
// before they narrow it.
uint64_t
ImageSize(uint32_t width, uint32_t height, uint32_t bits)
{
   return height * LineSize(width, bits);
}

// Little-endian, unlike QVNCRd32: the PNG cursor's two length fields are the ones read this way
// here.
uint32_t
RdLE32(const uint8_t *p)
{
   return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

/* The framebuffer's pixel depth as the cursor planes carry it. */
uint32_t
CursorDepth(const QVNCDecoder *d)
{
   // A 32-bit pixel with 24 significant bits still takes four bytes on the wire, so its planes are
   // sized by 32 and not by 24.
   return d->format.bitsPerPixel == 32 ? 32 : d->format.depth;
}

// The pointer is cleared so that a reader which stops before it makes a new cursor leaves none,
// not a freed one.
void
FreeCurrent(QVNCDecoder *d)
{
   RasterCursor_Free(d->cursor);
   d->cursor = nullptr;
}

// Makes a zero-filled cursor that holds either one alpha image or an AND mask with an XOR image.
// On failure it returns null and has released what it had already allocated. Callers fill the
// planes themselves and must stay within the sizes computed here.
RasterCursor *
NewCursor(uint32_t type, uint32_t hotX, uint32_t hotY, uint32_t width, uint32_t height,
          uint32_t depth)
{
   RasterCursor *c = static_cast<RasterCursor *>(calloc(1, sizeof *c));
   if (c == nullptr) {
      return nullptr;
   }
   c->type = type;
   c->hotX = hotX;
   c->hotY = hotY;
   c->width = width;
   c->height = height;
   c->depth = depth;
   c->andDepth = depth;
   // An alpha image is sized at 32 bits per pixel whatever depth was passed; the masked planes
   // follow the depth.
   size_t first = type == RASTER_CURSOR_ALPHA ? ImageSize(width, height, 32)
                                              : ImageSize(width, height, depth);
   if (type == RASTER_CURSOR_ALPHA) {
      // At least one byte is requested, because calloc may return null for a size of zero and that
      // would read as out of memory.
      c->alphaImage = static_cast<uint8_t *>(calloc(1, first ? first : 1));
      if (c->alphaImage == nullptr) {
         free(c);
         return nullptr;
      }
   } else {
      c->andMask = static_cast<uint8_t *>(calloc(1, first ? first : 1));
      c->xorImage = static_cast<uint8_t *>(calloc(1, first ? first : 1));
      if (c->andMask == nullptr || c->xorImage == nullptr) {
         // Either plane may have failed; free accepts null, so one path cleans up both cases.
         free(c->andMask);
         free(c->xorImage);
         free(c);
         return nullptr;
      }
   }
   return c;
}

/*
 * Replaces the current cursor with a 32-bit alpha one of the rectangle's
 * size and hot spot; an empty rectangle leaves none. False when out of memory.
 */
bool
NewRectAlphaCursor(QVNCDecoder *d)
{
   FreeCurrent(d);
   // Success with a null cursor: callers must test d->cursor as well as the return value before
   // they write pixels.
   if (d->rectWidth == 0 || d->rectHeight == 0) {
      return true;
   }
   d->cursor = NewCursor(RASTER_CURSOR_ALPHA, d->rectX, d->rectY, d->rectWidth, d->rectHeight, 32);
   return d->cursor != nullptr;
}

// The flag only selects the log wording. The protocol error records this function's line, so the
// log text is what tells the callers apart.
QVNCResult
TooLarge(QVNCDecoder *d, bool defineCursor)
{
   if (defineCursor) {
      Log_Warning("QVNCDecodeCursor: Server sent a cursor that is too large.\n");
   } else {
      Log_Warning("QVNCDecodeCursor: Server sent a cursor that was too large.\n");
   }
   return QVNC_PROTOCOL_ERROR(d);
}

// Takes 64 bits so that sizes are checked before the cast to the 32-bit read length. A 65535 x
// 65535 cursor at 32 bits needs about 17 billion bytes, which would wrap if it were narrowed
// first.
bool
WithinLimit(uint64_t bytes)
{
   return bytes <= kCursorLimit;
}

// Common end of the cursor image readers: hands the current cursor to the client, null included,
// and then goes on with the update. Nothing may touch the message after this, as the decoder moves
// on to the next rectangle.
QVNCResult
Finish(QVNCDecoder *d, bool noteInput)
{
   QVNCDecodeDefineCursor(d);
   if (noteInput) {
      QVNCDecode_NoteInput(d, 0);
   }
   return QVNCDecodeContinueRects(d);
}

/* ---- DefineCursor ---- */

QVNCResult
ReadDefineCursorData(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   // Done before the size test, so an empty rectangle takes the cursor away.
   FreeCurrent(d);
   uint32_t w = d->rectWidth, h = d->rectHeight;
   if (w != 0 && h != 0) {
      const uint8_t *data = m + 14;
      // The header reader has let only kinds 0 and 1 through, so the other branch is kind 1, a
      // 32-bit alpha image.
      if (m[12] == 0) {
         uint32_t depth = CursorDepth(d);
         // Size of one plane on the wire, from the bits per pixel; the AND mask comes first and
         // the XOR image starts this many bytes later. For 32 x 32 at 32 bits each plane is 4096
         // bytes.
         uint64_t half = ImageSize(w, h, d->format.bitsPerPixel);
         d->cursor = NewCursor(RASTER_CURSOR_MASKED, d->rectX, d->rectY, w, h, depth);
         if (d->cursor == nullptr) {
            return QVNC_OUT_OF_MEMORY;
         }
         // The allocated plane is sized by the depth, which may differ from the wire's size.
         // Copying the smaller of the two keeps both the read and the write in bounds.
         uint64_t plane = ImageSize(w, h, depth);
         memcpy(d->cursor->andMask, data, half < plane ? half : plane);
         memcpy(d->cursor->xorImage, data + half, half < plane ? half : plane);
      } else {
         d->cursor = NewCursor(RASTER_CURSOR_ALPHA, d->rectX, d->rectY, w, h, 32);
         if (d->cursor == nullptr) {
            return QVNC_OUT_OF_MEMORY;
         }
         memcpy(d->cursor->alphaImage, data, ImageSize(w, h, 32));
      }
   }
   return Finish(d, true);
}

// Measures the image from the rectangle's size and the kind byte, then asks for the rest. An
// unknown kind is refused here, before any length is derived from it.
QVNCResult
ReadDefineCursorHeader(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   uint8_t kind = m[12];
   uint64_t bytes;
   if (kind == 0) {
      bytes = 2 * ImageSize(d->rectWidth, d->rectHeight, d->format.bitsPerPixel);
   } else if (kind == 1) {
      bytes = ImageSize(d->rectWidth, d->rectHeight, 32);
   } else {
      return QVNC_PROTOCOL_ERROR(d);
   }
   if (!WithinLimit(bytes)) {
      return TooLarge(d, true);
   }
   // The length counts from the start of the rectangle, header included, and the next reader sees
   // the header again at m[0]. A 32 x 32 masked cursor at 32 bits asks for 14 + 8192 = 8206 bytes.
   QVNCDecodeReadMore(d, ReadDefineCursorData, 14 + (uint32_t)bytes);
   return QVNC_SUCCESS;
}

/* ---- Cursor (rich cursor) ---- */

uint32_t
RichCursorBytes(const QVNCDecoder *d)
{
   // Pixels are packed with no row padding. The 32-bit product is enough because StartRichCursor
   // has already held the same value to the limit.
   return (uint32_t)d->rectWidth * d->rectHeight * (d->format.bitsPerPixel / 8);
}

/*
 * One channel of an 8-bit true-colour pixel, widened to 8 bits: the
 * server's shifts need not match any layout the raster code knows.
 */
uint32_t
WidenChannel(uint32_t pixel, uint32_t mask)
{
   // A zero mask has no lowest set bit to find and would also make the divisor below zero.
   if (mask == 0) {
      return 0;
   }
   uint32_t shift = (uint32_t)__builtin_ctz(mask);
   uint32_t max = mask >> shift;
   // Scales to the full range, so the channel's maximum becomes 255. With mask 0xE0 and pixel 0xA0
   // the shift is 5, the value 5 and the maximum 7, giving 5 * 255 / 7 = 182.
   return ((pixel & mask) >> shift) * 255 / max;
}

/*
 * The cursor's framebuffer pixels as 0x00RRGGBB words. Eight-bit pixels
 * are indexed through the server's colour map or split by the format's
 * masks; wider ones go through the raster conversion.
 */
void
RichCursorPixels(const QVNCDecoder *d, uint32_t *out, const uint8_t *src, uint32_t w,
                 uint32_t h)
{
   const QVNCFramebufferFormat &f = d->format;
   if (f.bitsPerPixel == 8) {
      for (size_t i = 0; i < (size_t)w * h; i++) {
         uint32_t p = src[i];
         // The index is a single byte, so it cannot leave the 256-entry colour map.
         out[i] = f.kind == QVNC_FORMAT_INDEXED
                     ? d->colorMap[p]
                     : WidenChannel(p, f.redMask) << 16 | WidenChannel(p, f.greenMask) << 8 |
                          WidenChannel(p, f.blueMask);
      }
      return;
   }
   uint32_t bpp = f.bitsPerPixel / 8;
   int depth = f.bitsPerPixel == 32 && f.depth == 24 ? 32 : (int)f.depth;
   Raster_ConvertTo32(out, w * 4, src, w * bpp, depth, false, nullptr, 0, 0, 0, 0, w, h);
}

// Turns the pixels into colour words first, then sets each word's alpha from the one-bit mask that
// follows the pixels on the wire.
QVNCResult
ReadRichCursor(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   if (!NewRectAlphaCursor(d)) {
      return QVNC_OUT_OF_MEMORY;
   }
   uint32_t w = d->rectWidth, h = d->rectHeight;
   if (d->cursor != nullptr) {
      uint32_t *out = reinterpret_cast<uint32_t *>(d->cursor->alphaImage);
      RichCursorPixels(d, out, m + 12, w, h);
      const uint8_t *mask = m + 12 + RichCursorBytes(d);
      // Mask rows are padded to whole bytes, not to 32-bit words as in LineSize.
      uint32_t maskLine = (w + 7) / 8;
      for (uint32_t y = 0; y < h; y++) {
         for (uint32_t x = 0; x < w; x++) {
            // The leftmost pixel is the highest bit. Pixel x = 10 is in byte 1 of its row, at bit
            // 7 - 2 = 5.
            bool set = (mask[y * maskLine + x / 8] >> (7 - x % 8)) & 1;
            uint32_t &p = out[y * w + x];
            // The top byte is replaced outright, so the alpha does not depend on what the
            // conversion left there. Masked-out pixels keep their colour with alpha 0.
            p = (p & 0x00FFFFFFu) | (set ? 0xFF000000u : 0);
         }
      }
   }
   return Finish(d, false);
}

// Has no header reader, since nothing of fixed size follows the 12-byte rectangle header: the
// format and rectangle alone give the length.
QVNCResult
StartRichCursor(QVNCDecoder *d)
{
   uint64_t pixels = (uint64_t)d->rectWidth * d->rectHeight * (d->format.bitsPerPixel / 8);
   if (!WithinLimit(pixels)) {
      return TooLarge(d, false);
   }
   // Not counted against the limit, but at eight or more bits per pixel the mask is never larger
   // than the pixels, so the sum still fits 32 bits.
   uint64_t mask = (uint64_t)((d->rectWidth + 7) / 8) * d->rectHeight;
   QVNCDecodeReadMore(d, ReadRichCursor, 12 + (uint32_t)(pixels + mask));
   return QVNC_SUCCESS;
}

/* ---- XCursor ---- */

QVNCResult
ReadXCursor(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   if (!NewRectAlphaCursor(d)) {
      return QVNC_OUT_OF_MEMORY;
   }
   uint32_t w = d->rectWidth, h = d->rectHeight;
   if (d->cursor != nullptr) {
      // The two colours are three bytes each, in red, green, blue order, which puts the first
      // plane at byte 18.
      uint32_t fg = ((uint32_t)m[12] << 16) | ((uint32_t)m[13] << 8) | m[14];
      uint32_t bg = ((uint32_t)m[15] << 16) | ((uint32_t)m[16] << 8) | m[17];
      uint32_t line = (w + 7) / 8;
      const uint8_t *bitmap = m + 18;
      const uint8_t *mask = bitmap + line * h;
      uint32_t *out = reinterpret_cast<uint32_t *>(d->cursor->alphaImage);
      for (uint32_t y = 0; y < h; y++) {
         for (uint32_t x = 0; x < w; x++) {
            uint32_t bit = 7 - x % 8;
            bool fgBit = (bitmap[y * line + x / 8] >> bit) & 1;
            bool maskBit = (mask[y * line + x / 8] >> bit) & 1;
            out[y * w + x] = (fgBit ? fg : bg) | (maskBit ? 0xFF000000u : 0);
         }
      }
   }
   return Finish(d, false);
}

QVNCResult
ReadXCursorHeader(QVNCDecoder *d, uint8_t *, uint32_t)
{
   // The limit is applied to the decoded size, which is far larger than the wire's: a 32 x 32
   // cursor arrives as 2 * 4 * 32 = 256 bytes and becomes 4096.
   if (!WithinLimit((uint64_t)d->rectWidth * d->rectHeight * 4)) {
      return TooLarge(d, false);
   }
   uint32_t planes = 2 * ((d->rectWidth + 7) / 8) * d->rectHeight;
   QVNCDecodeReadMore(d, ReadXCursor, 18 + planes);
   return QVNC_SUCCESS;
}

/* ---- CursorWithAlpha ---- */

QVNCResult
ReadAlphaCursor(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   if (!NewRectAlphaCursor(d)) {
      return QVNC_OUT_OF_MEMORY;
   }
   uint32_t w = d->rectWidth, h = d->rectHeight;
   if (d->cursor != nullptr) {
      /* The wire carries R, G, B, A bytes; the cursor keeps 0xAARRGGBB words. */
      const uint8_t *p = m + 16;
      uint32_t *out = reinterpret_cast<uint32_t *>(d->cursor->alphaImage);
      for (size_t i = 0; i < (size_t)w * h; i++, p += 4) {
         // Wire bytes 10 20 30 FF (hex) become 0xFF102030.
         out[i] = (uint32_t)p[3] << 24 | (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
      }
   }
   return Finish(d, false);
}

QVNCResult
ReadAlphaCursorHeader(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   // Only sub-encoding 0, raw pixels, is read; another value is refused because its data length
   // would be unknown.
   uint32_t sub = QVNCRd32(m + 12);
   if (sub != 0) {
      Log_Warning("QVNCDecodeCursor: Unknown CursorWithAlpha encoding: 0x%X\n", sub);
      return QVNC_PROTOCOL_ERROR(d);
   }
   uint64_t bytes = (uint64_t)d->rectWidth * d->rectHeight * 4;
   if (!WithinLimit(bytes)) {
      return TooLarge(d, false);
   }
   QVNCDecodeReadMore(d, ReadAlphaCursor, 16 + (uint32_t)bytes);
   return QVNC_SUCCESS;
}

/* ---- PNGCursor ---- */

/*
 * Decodes one PNG; an undecodable one, or one whose header is larger
 * than the cursors we can show, gives an empty image so that a small
 * compressed image cannot turn into a huge allocation.
 */
void
ReadPNG(const QVNCDecoder *d, const uint8_t *data, uint32_t length, uint32_t flags,
        ImageInfo *image)
{
   // Zeroed first, so that the early return below gives callers a null pixel pointer to test and a
   // record they can pass to ImageUtil_FreeImage.
   memset(image, 0, sizeof *image);
   // Width and height sit at bytes 16 and 20 of a PNG, after the 8-byte signature, the chunk
   // length and the chunk name; 24 bytes are needed to read both.
   if (length >= 24 && memcmp(data + 12, "IHDR", 4) == 0) {
      uint32_t w = QVNCRd32(data + 16), h = QVNCRd32(data + 20);
      uint32_t max = d->settings.maxCursorSize;
      // A setting of 0 turns this test off.
      if (max != 0 && (w > max || h > max)) {
         return;
      }
   }
   if (!ImageUtil_ReadPNGBuffer(image, data, length, flags)) {
      ImageUtil_FreeImage(image);   /* a failed read may leave its buffer behind */
      memset(image, 0, sizeof *image);
   }
}

QVNCResult
ReadPNGCursor(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   FreeCurrent(d);
   // The rectangle's width field carries the image kind here, not a size; the cursor's size comes
   // from the PNG itself.
   uint32_t kind = d->rectWidth;
   uint32_t first = RdLE32(m + 12), second = RdLE32(m + 16);
   const uint8_t *png = m + 20;
   // Only kind 1 gets here with both lengths zero, as the header reader refuses that for kind 0.
   // It means no cursor.
   if (first == 0 && second == 0) {
      return Finish(d, false);
   }
   QVNCResult result = QVNC_SUCCESS;
   if (kind == 1) {
      ImageInfo img;
      ReadPNG(d, png, first, IMAGE_PNG_KEEP_ALPHA | IMAGE_PNG_ADD_ALPHA, &img);
      // An image that failed to decode or is not 32-bit leaves the cursor null without an error,
      // and the client is then told there is none.
      if (img.pixels != nullptr && img.bpp == 32 && img.width != 0 && img.height != 0) {
         d->cursor = NewCursor(RASTER_CURSOR_ALPHA, d->rectX, d->rectY, img.width, img.height,
                               32);
         if (d->cursor == nullptr) {
            result = QVNC_OUT_OF_MEMORY;
         } else {
            // Copied row by row because the decoded image's row size may differ from the cursor's
            // packed width * 4.
            for (uint32_t y = 0; y < img.height; y++) {
               memcpy(d->cursor->alphaImage + (size_t)y * img.width * 4,
                      img.pixels + (size_t)y * img.bytesPerLine, (size_t)img.width * 4);
            }
         }
      }
      ImageUtil_FreeImage(&img);
   } else {
      ImageInfo color, mask;
      ReadPNG(d, png, first, 0, &color);
      ReadPNG(d, png + first, second, 0, &mask);
      uint64_t need = (uint64_t)color.bytesPerLine * color.height;
      uint64_t have = (uint64_t)mask.bytesPerLine * mask.height;
      if (color.pixels != nullptr && color.width != 0 && color.height != 0) {
         // The loop below steps through both images by the colour image's row size, so the mask
         // must hold at least that many bytes in all.
         if (have < need || mask.pixels == nullptr) {
            result = QVNC_PROTOCOL_ERROR(d);
         } else {
            d->cursor = NewCursor(RASTER_CURSOR_MASKED, d->rectX, d->rectY, color.width,
                                  color.height, color.bpp);
            if (d->cursor == nullptr) {
               result = QVNC_OUT_OF_MEMORY;
            } else {
               uint64_t line = LineSize(color.width, color.bpp);
               // The cursor's rows are padded to 32 bits and the image's rows have their own size;
               // the smaller one bounds each copy.
               uint64_t n = line < color.bytesPerLine ? line : color.bytesPerLine;
               for (uint32_t y = 0; y < color.height; y++) {
                  memcpy(d->cursor->xorImage + y * line, color.pixels + (size_t)y * color.bytesPerLine, n);
                  memcpy(d->cursor->andMask + y * line, mask.pixels + (size_t)y * color.bytesPerLine, n);
               }
            }
         }
      }
      ImageUtil_FreeImage(&color);
      ImageUtil_FreeImage(&mask);
   }
   // Tested only after the images are released, so the error paths free them too. The client's
   // cursor callback is not called on an error.
   if (result != QVNC_SUCCESS) {
      return result;
   }
   return Finish(d, false);
}

QVNCResult
ReadPNGCursorHeader(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   uint32_t kind = d->rectWidth;
   uint32_t first = RdLE32(m + 12), second = RdLE32(m + 16);
   // Summed in 64 bits: lengths 0xFFFFFFFF and 1 would wrap to 0 in 32 bits and pass the limit.
   uint64_t total = (uint64_t)first + second;
   if (total > UINT32_MAX || !WithinLimit(total)) {
      return TooLarge(d, false);
   }
   // Kind 0 is a colour image plus a mask, so both must be present. Kind 1 uses the first image
   // alone, though the second length still counts towards the bytes read.
   if (kind == 0) {
      if (first == 0 || second == 0) {
         Log_Warning("QVNCDecodeCursor: Invalid PNG Cursor received.\n");
         return QVNC_PROTOCOL_ERROR(d);
      }
   } else if (kind != 1) {
      Log_Warning("QVNCDecodeCursor: Invalid PNG cursor received.\n");
      return QVNC_PROTOCOL_ERROR(d);
   }
   QVNCDecodeReadMore(d, ReadPNGCursor, 20 + (uint32_t)total);
   return QVNC_SUCCESS;
}

/* ---- position and state ---- */

QVNCResult
CursorPosition(QVNCDecoder *d)
{
   if (d->callbacks.cursorPosition != nullptr) {
      d->callbacks.cursorPosition(d->userData, d->rectX, d->rectY);
   }
   QVNCDecode_NoteInput(d, 0);
   return QVNCDecodeContinueRects(d);
}

// Bit 0 gives the cursor state flag, bit 1 selects mouse mode 1 over 2, and bit 2 gives the warp
// flag. A state of 0x5 reports mode 2 with both flags true.
QVNCResult
ReadCursorState(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   uint16_t state = QVNCRd16(m + 12);
   // From now on QVNCDecodeDefineCursor stops raising the state flag by itself, as the server
   // reports it.
   d->serverCursorState = true;
   // A server that sends the mouse mode in its own message takes precedence over the bit here.
   if (!d->serverSendsMouseMode && d->callbacks.mouseMode != nullptr) {
      d->callbacks.mouseMode(d->userData, (state & 0x2) ? 1 : 2, 1, 2);
   }
   if (d->callbacks.cursorStateFlag != nullptr) {
      d->callbacks.cursorStateFlag(d->userData, (state & 0x1) != 0);
   }
   if (d->callbacks.cursorWarpFlag != nullptr) {
      d->callbacks.cursorWarpFlag(d->userData, (state & 0x4) != 0);
   }
   QVNCDecode_NoteInput(d, 0);
   return QVNCDecodeContinueRects(d);
}

/* ---- cache ---- */

int32_t
CacheFind(const QVNCDecoder *d, const uint8_t *id)
{
   for (uint32_t i = 0; i < d->cursorCacheCount; i++) {
      if (memcmp(d->cursorCache[i].id, id, 8) == 0) {
         return (int32_t)i;
      }
   }
   return -1;
}

// The last entry fills the hole, so used slots stay contiguous but lose their order: with five
// entries, removing index 1 moves index 4 there. The index must be below the count.
void
CacheRemove(QVNCDecoder *d, uint32_t i)
{
   RasterCursor_Free(d->cursorCache[i].cursor);
   d->cursorCacheCount--;
   d->cursorCache[i] = d->cursorCache[d->cursorCacheCount];
   // Without this the moved cursor would be owned by two slots. When the last entry itself is
   // removed, it clears the pointer just freed.
   d->cursorCache[d->cursorCacheCount].cursor = nullptr;
}

/* The cursor encodings whose rectangle starts with a fixed-size header. */
typedef struct CursorHeaderReader {
   int32_t encoding;
   QVNCDecodeContinuation read;
   // Counts the 12-byte rectangle header too, so 14 means two bytes of the encoding's own.
   uint32_t headerSize;
} CursorHeaderReader;

const CursorHeaderReader cursorHeaderReaders[] = {
   { QVNC_ENC_DefineCursor, ReadDefineCursorHeader, 14 },
   { QVNC_ENC_PNGCursor, ReadPNGCursorHeader, 20 },
   { QVNC_ENC_XCursor, ReadXCursorHeader, 18 },
   { QVNC_ENC_CursorWithAlpha, ReadAlphaCursorHeader, 16 },
   { QVNC_ENC_CursorState, ReadCursorState, 14 },
};

}  // namespace

bool
QVNCDecodeCursorRect(QVNCDecoder *d, QVNCResult *result)
{
   for (const CursorHeaderReader &r : cursorHeaderReaders) {
      if (r.encoding == d->rectEncoding) {
         // Success here means only that the read was set up; errors in the data come later from
         // the reader's own result.
         QVNCDecodeReadMore(d, r.read, r.headerSize);
         *result = QVNC_SUCCESS;
         return true;
      }
   }
   switch (d->rectEncoding) {
   case QVNC_ENC_Cursor:
      *result = StartRichCursor(d);
      return true;
   case QVNC_ENC_CursorPosition:
      *result = CursorPosition(d);
      return true;
   default:
      return false;
   }
}

// Also used when a cached cursor is made current. The client gets a pointer the decoder still owns
// and may free at the next cursor change.
void
QVNCDecodeDefineCursor(QVNCDecoder *d)
{
   if (d->callbacks.defineCursor != nullptr) {
      d->callbacks.defineCursor(d->userData, d->cursor);
   }
   // Until the server has sent a cursor state, each definition also raises the state flag.
   if (!d->serverCursorState && d->callbacks.cursorStateFlag != nullptr) {
      d->callbacks.cursorStateFlag(d->userData, true);
   }
}

void
QVNCDecodeCursorCacheClear(QVNCDecoder *d)
{
   for (uint32_t i = 0; i < d->cursorCacheCount; i++) {
      RasterCursor_Free(d->cursorCache[i].cursor);
      d->cursorCache[i].cursor = nullptr;
   }
   d->cursorCacheCount = 0;
}

void
QVNCDecodeCursorDestroy(QVNCDecoder *d)
{
   QVNCDecodeCursorCacheClear(d);
   FreeCurrent(d);
}

// Builds a 13-byte message: four bytes of header, the kind, and an 8-byte id. The buffer is handed
// to QVNCDecodeSend and not freed here.
QVNCResult
QVNCDecodeCursorCacheSend(QVNCDecoder *d, uint8_t kind, const uint8_t *id)
{
   uint8_t *m = static_cast<uint8_t *>(calloc(1, 13));
   if (m == nullptr) {
      Log_Info("QVNCDecodeCursor: failed to allocate memory for NVLCursorCache outMsg\n");
      return QVNC_OUT_OF_MEMORY;
   }
   m[0] = 127;
   m[1] = 9;
   QVNCWr16(m + 2, 13);
   m[4] = kind;
   // Without an id the field stays zero from calloc.
   if (id != nullptr) {
      memcpy(m + 5, id, 8);
   }
   QVNCDecodeSend(d, m, 13);
   return QVNC_SUCCESS;
}

// Kind 0 empties the cache, 1 drops an id, 2 stores the current cursor under an id, and 3 makes a
// stored cursor current.
QVNCResult
QVNCDecodeCursorCacheMessage(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   d->cursorCacheUsed = true;
   const uint8_t *id = m + 5;
   QVNCResult r = QVNC_SUCCESS;
   switch (m[4]) {
   case 0:
      QVNCDecodeCursorCacheClear(d);
      break;
   case 1: {
      int32_t i = CacheFind(d, id);
      if (i >= 0) {
         CacheRemove(d, (uint32_t)i);
      }
      break;
   }
   case 2: {
      int32_t i = CacheFind(d, id);
      // Dropping an older entry keeps ids unique, and in a full cache it frees the slot, so
      // replacing an id never evicts another.
      if (i >= 0) {
         CacheRemove(d, (uint32_t)i);
      }
      if (d->cursorCacheCount == kCacheSize) {
         d->cursorRandom = Random_Simple(d->cursorRandom);
         // The cast comes before the remainder so that a negative random value still gives an
         // index from 0 to 99; -1 gives 95.
         uint32_t victim = (uint32_t)d->cursorRandom % kCacheSize;
         // Must come before CacheRemove, which overwrites the slot the id is read from. If the
         // send fails, the entry stays.
         r = QVNCDecodeCursorCacheSend(d, 1, d->cursorCache[victim].id);
         if (r != QVNC_SUCCESS) {
            break;
         }
         CacheRemove(d, victim);
      }
      uint32_t n = d->cursorCacheCount++;
      memcpy(d->cursorCache[n].id, id, 8);
      // A copy is stored because the current cursor is freed when the next one arrives.
      d->cursorCache[n].cursor = RasterCursor_Clone(d->cursor);
      break;
   }
   case 3: {
      int32_t i = CacheFind(d, id);
      if (i >= 0) {
         // Cloned, so the cache keeps its own cursor and can supply the same id again.
         RasterCursor *copy = RasterCursor_Clone(d->cursorCache[i].cursor);
         FreeCurrent(d);
         d->cursor = copy;
         QVNCDecodeDefineCursor(d);
      } else {
         // An unknown id leaves the current cursor in place and answers the server with a kind 4
         // message.
         r = QVNCDecodeCursorCacheSend(d, 4, nullptr);
      }
      break;
   }
   default:
      return QVNC_PROTOCOL_ERROR(d);
   }
   if (r != QVNC_SUCCESS) {
      return QVNCDecodeFail(d, r);
   }
   return QVNCDecodeContinueMessages(d);
}
