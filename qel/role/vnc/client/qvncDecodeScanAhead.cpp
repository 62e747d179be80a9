/*
 * qvncDecodeScanAhead.cpp --
 *
 *    Measures a FramebufferUpdate before it is decoded: walks the
 *    rectangle headers and the length fields, skipping the data, until
 *    the whole update is buffered in the read channel and its length is
 *    known, and picks up its frame stamp. Then the update is given back
 *    to the read channel and decoded from its first byte. Runs only where
 *    an A/V scheduler exists (without one, updates are decoded as they
 *    arrive), inside the decoder's continuations, under the client's lock.
 *
 *    Lengths are computed in 64 bits, and a rectangle that the decoder
 *    would refuse (too large, outside the framebuffer, an encoding with no
 *    reader) ends the scan: the decoder's own checks then decide at that
 *    rectangle's header, before its data is buffered.
 *
 *    Scan:  header [QVNCDecodeScanAheadStart] -> rectangle header
 *           [QVNCDecodeScanAhead] -> fixed part -> data -> next header
 *           ... -> Done | Abandon -> decode now.
 */
#include <stdio.h>

#include "log.h"
#include "qvncDecodeInt.h"

static QVNCResult QVNCDecodeScanAhead(QVNCDecoder *d, uint8_t *header, uint32_t length);

static void
QVNCDecodeScanAheadClear(QVNCDecoder *d)
{
   d->scanPieceStart = 0;
   d->scanPieceLength = 0;
   d->scanTotal = 0;
   d->scanRectCount = 0;
   d->scanRectsDone = 0;
   d->scanFrameStamp = 0;
   d->scanContinuation = nullptr;
   d->scanWidth = 0;
   d->scanHeight = 0;
   d->scanBytesPerPixel = 0;
}

static QVNCResult
QVNCDecodeScanAheadDecodeNow(QVNCDecoder *d)
{
   d->updateHeaderTime = QVNCDecodeNow();
   QVNCReadChannel_Unconsume(d->channel, d->scanTotal);
   QVNCDecodeScanAheadClear(d);
   QVNCDecodeReadNext(d, 4, QVNCDecodeUpdateHeader);
   return QVNC_SUCCESS;
}

static QVNCResult
QVNCDecodeScanAheadDone(QVNCDecoder *d)
{
   QVNCDecodeScheduler *s = d->scheduler;
   /* Without an A/V scheduler, and for a frame it is replaying, decode at once. */
   if (s == nullptr || d->replaying) {
      return QVNCDecodeScanAheadDecodeNow(d);
   }
   double now = QVNCDecodeNow();
   uint64_t stamp = d->scanFrameStamp;
   uint32_t total = d->scanTotal;
   QVNCDecodeScheduler_NoteFrameTime(s, stamp, now);
   if (d->settings.config.disableVideoBuffering) {
      QVNCDecodeScheduler_NoteStamp(s, stamp, now);
      return QVNCDecodeScanAheadDecodeNow(d);
   }
   /* The read channel has handed the whole update; the scheduler keeps a copy. */
   const uint8_t *bytes = QVNCReadChannel_PeekBack(d->channel, total);
   QVNCDecodeScanAheadClear(d);
   QVNCDecodeScheduler_QueueFrame(s, bytes, total, stamp, now);
   if (d->status != QVNC_SUCCESS) {
      return d->status;
   }
   return QVNCDecodeNextMessage(d);
}

static QVNCResult
QVNCDecodeScanAheadAbandon(QVNCDecoder *d)
{
   QVNCDecodeScheduler *s = d->scheduler;
   if (s != nullptr && !d->replaying) {
      Log_Warning("QVNCDecodeScanAhead: ScanAhead: disabling a/v sync on unparsable update\n");
      /* Replaying the queue reuses the scan fields; this update's length must survive it. */
      uint32_t total = d->scanTotal;
      QVNCDecodeScheduler_Flush(s);
      d->scanTotal = total;
   }
   return QVNCDecodeScanAheadDecodeNow(d);
}

/* The piece asked for has arrived: hand it to the step. */
static QVNCResult
QVNCDecodeScanAheadPiece(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   uint32_t start = d->scanPieceStart, length = d->scanPieceLength;
   d->scanTotal = start + length;
   return d->scanContinuation(d, m + start, length);
}

static QVNCResult
QVNCDecodeScanAheadNext(QVNCDecoder *d, uint64_t length, QVNCDecodeScanStep step)
{
   if ((uint64_t)d->scanTotal + length > QVNC_MAX_RECT_BYTES) {
      Log_Info("QVNCDecodeScanAhead: ScanAhead failed: ReadNext request too large\n");
      return QVNCDecodeScanAheadAbandon(d);
   }
   d->scanPieceStart = d->scanTotal;
   d->scanPieceLength = (uint32_t)length;
   d->scanContinuation = step;
   QVNCDecodeReadMore(d, QVNCDecodeScanAheadPiece, d->scanTotal + (uint32_t)length);
   return QVNC_SUCCESS;
}

static QVNCResult
QVNCDecodeScanAheadRectDone(QVNCDecoder *d)
{
   d->scanRectsDone++;
   if (d->scanRectsDone < d->scanRectCount) {
      return QVNCDecodeScanAheadNext(d, 12, QVNCDecodeScanAhead);
   }
   return QVNCDecodeScanAheadDone(d);
}

static QVNCResult
QVNCDecodeScanAheadData(QVNCDecoder *d, uint8_t *, uint32_t)
{
   return QVNCDecodeScanAheadRectDone(d);
}

static QVNCResult
QVNCDecodeScanAheadWithData(QVNCDecoder *d, uint64_t length)
{
   if (length == 0) {
      return QVNCDecodeScanAheadRectDone(d);
   }
   return QVNCDecodeScanAheadNext(d, length, QVNCDecodeScanAheadData);
}

static bool
QVNCDecodeScanAheadInBounds(const QVNCDecoder *d)
{
   return (uint32_t)d->rectX + d->rectWidth <= d->scanWidth &&
          (uint32_t)d->rectY + d->rectHeight <= d->scanHeight;
}

static QVNCResult
QVNCDecodeScanAheadRefuse(QVNCDecoder *d)
{
   Log_Info("QVNCDecodeScanAhead: ScanAhead failed: rectangle encoding 0x%x fails the "
            "decoder's checks\n",
            (unsigned)d->rectEncoding);
   return QVNCDecodeScanAheadAbandon(d);
}

static inline uint32_t
QVNCDecodeScanRd32LE(const uint8_t *p)
{
   return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/*
 * The fixed part after the header has arrived; the rectangle's header
 * lies right before it. Mode changes within the update set the size and
 * depth that later rectangles are measured against.
 */
static QVNCResult
QVNCDecodeScanAheadFixed(QVNCDecoder *d, uint8_t *piece, uint32_t)
{
   const uint8_t *rect = piece - 12;
   uint64_t w = d->rectWidth, h = d->rectHeight;
   uint64_t bpp = d->scanBytesPerPixel;
   switch (d->rectEncoding) {
   case QVNC_ENC_ZlibRect: {
      uint64_t size = w * bpp * h;
      uint64_t length = QVNCRd32(rect + 12);
      if (!d->zlibReady || size > QVNC_MAX_RECT_BYTES || !QVNCDecodeScanAheadInBounds(d) ||
          length > size + size / 8 + QVNC_ZLIB_SLACK) {
         return QVNCDecodeScanAheadRefuse(d);
      }
      return QVNCDecodeScanAheadWithData(d, length);
   }
   case QVNC_ENC_JpegRect:
   case QVNC_ENC_TightPNGRect: {
      uint8_t control = rect[12];
      if (control == 0x80) {
         return QVNCDecodeScanAheadRectDone(d);
      }
      if (d->rectEncoding == QVNC_ENC_JpegRect && control != 0x90 && control != 0xB0 &&
          control != 0xC0 && control != 0xD0) {
         return QVNCDecodeScanAheadRefuse(d);
      }
      int64_t length = rect[13] & 0x7f, lengthBytes = 1;
      if (rect[13] & 0x80) {
         length |= (int64_t)(rect[14] & 0x7f) << 7;
         lengthBytes = 2;
         if (rect[14] & 0x80) {
            length |= (int64_t)rect[15] << 14;
            lengthBytes = 3;
         }
      }
      /* The fixed part already holds three bytes after the control byte. */
      int64_t rest = length + lengthBytes - 3;
      if (rest < 0) {
         return QVNCDecodeScanAheadAbandon(d);
      }
      return QVNCDecodeScanAheadWithData(d, (uint64_t)rest);
   }
   case QVNC_ENC_H264Rect:
   case QVNC_ENC_H264YUV444Rect:
      return QVNCDecodeScanAheadWithData(d, QVNCRd32(rect + 16));
   case QVNC_ENC_DefineCursor: {
      uint8_t kind = rect[12];
      uint64_t size;
      if (kind == 1) {
         size = w * h * 4;
      } else if (kind == 0) {
         size = 2 * (w * h * bpp);
      } else {
         Log_Info("QVNCDecodeScanAhead: ScanAhead failed: NVLCursorRect\n");
         return QVNCDecodeScanAheadAbandon(d);
      }
      if (size > QVNC_MAX_CURSOR_BYTES) {
         return QVNCDecodeScanAheadRefuse(d);
      }
      return QVNCDecodeScanAheadWithData(d, size);
   }
   case QVNC_ENC_ModeChange:
      d->scanWidth = d->rectWidth;
      d->scanHeight = d->rectHeight;
      d->scanBytesPerPixel = rect[12] / 8;
      return QVNCDecodeScanAheadRectDone(d);
   case QVNC_ENC_NVLFrameStamp:
      d->scanFrameStamp = (uint64_t)QVNCDecodeScanRd32LE(rect + 12) |
                          (uint64_t)QVNCDecodeScanRd32LE(rect + 16) << 32;
      return QVNCDecodeScanAheadRectDone(d);
   case QVNC_ENC_PNGCursor: {
      uint64_t size = (uint64_t)QVNCDecodeScanRd32LE(rect + 12) + QVNCDecodeScanRd32LE(rect + 16);
      if (size > UINT32_MAX) {
         size = 0xffffffffu;
      }
      if (size > QVNC_MAX_CURSOR_BYTES) {
         return QVNCDecodeScanAheadRefuse(d);
      }
      return QVNCDecodeScanAheadWithData(d, size);
   }
   case QVNC_ENC_UpdateCache:
      return QVNCDecodeScanAheadWithData(d, QVNCRd16(rect + 15));
   case QVNC_ENC_TopologyChange: {
      uint32_t count = QVNCRd16(rect + 28);
      if (count > QVNC_MAX_SCREENS) {
         return QVNCDecodeScanAheadRefuse(d);
      }
      d->scanWidth = d->rectWidth;
      d->scanHeight = d->rectHeight;
      d->scanBytesPerPixel = rect[12] / 8;
      return QVNCDecodeScanAheadWithData(d, 20 * (uint64_t)count);
   }
   case QVNC_ENC_XCursor: {
      uint64_t size = 2 * h * ((w + 7) / 8);
      if (w * h * 4 > QVNC_MAX_CURSOR_BYTES) {
         return QVNCDecodeScanAheadRefuse(d);
      }
      return QVNCDecodeScanAheadWithData(d, size);
   }
   case QVNC_ENC_CursorWithAlpha:
      if (QVNCRd32(rect + 12) != 0) {
         Log_Info("QVNCDecodeScanAhead: ScanAhead failed: CursorWithAlpha encoding: 0x%X\n",
                  QVNCRd32(rect + 12));
         return QVNCDecodeScanAheadAbandon(d);
      }
      if (w * h * 4 > QVNC_MAX_CURSOR_BYTES) {
         return QVNCDecodeScanAheadRefuse(d);
      }
      return QVNCDecodeScanAheadWithData(d, w * h * 4);
   default:
      /* CopyRect, ROP fill, cursor state, typematic, LEDs: the fixed part is all. */
      return QVNCDecodeScanAheadRectDone(d);
   }
}

/* One 12-byte rectangle header. */
static QVNCResult
QVNCDecodeScanAhead(QVNCDecoder *d, uint8_t *header, uint32_t)
{
   QVNCDecodeParseRectHeader(d, header);
   uint64_t w = d->rectWidth, h = d->rectHeight;
   uint64_t bpp = d->scanBytesPerPixel;
   uint32_t fixed;
   switch (d->rectEncoding) {
   case QVNC_ENC_RawRect: {
      uint64_t size = w * h * bpp;
      if (12 + size > QVNC_MAX_RECT_BYTES) {
         Log_Info("QVNCDecodeScanAhead: ScanAhead failed: ReadMore request too large\n");
         return QVNCDecodeScanAheadAbandon(d);
      }
      if (!QVNCDecodeScanAheadInBounds(d)) {
         return QVNCDecodeScanAheadRefuse(d);
      }
      return QVNCDecodeScanAheadWithData(d, size);
   }
   case QVNC_ENC_CopyRect: fixed = 4; break;
   case QVNC_ENC_ZlibRect: fixed = 4; break;
   case QVNC_ENC_ROPFillRect: fixed = 8; break;
   case QVNC_ENC_JpegRect:
   case QVNC_ENC_TightPNGRect:
      if (!QVNCDecodeScanAheadInBounds(d)) {
         return QVNCDecodeScanAheadRefuse(d);
      }
      fixed = 4;
      break;
   case QVNC_ENC_H264Rect:
   case QVNC_ENC_H264YUV444Rect: fixed = 8; break;
   case QVNC_ENC_DefineCursor: fixed = 2; break;
   case QVNC_ENC_CursorState: fixed = 2; break;
   case QVNC_ENC_CursorPosition: fixed = 0; break;
   case QVNC_ENC_TypematicInfo: fixed = 10; break;
   case QVNC_ENC_LEDState: fixed = 4; break;
   case QVNC_ENC_ModeChange: fixed = 16; break;
   case QVNC_ENC_NVLFrameStamp: fixed = 8; break;
   case QVNC_ENC_PNGCursor: fixed = 8; break;
   case QVNC_ENC_UpdateCache: fixed = 5; break;
   case QVNC_ENC_TopologyChange: fixed = 18; break;
   case QVNC_ENC_Cursor:
      if (w * h * bpp > QVNC_MAX_CURSOR_BYTES) {
         return QVNCDecodeScanAheadRefuse(d);
      }
      fixed = 0;
      break;
   case QVNC_ENC_XCursor: fixed = 6; break;
   case QVNC_ENC_CursorWithAlpha: fixed = 4; break;
   case QVNC_ENC_DesktopSize:
      d->scanWidth = d->rectWidth;
      d->scanHeight = d->rectHeight;
      return QVNCDecodeScanAheadRectDone(d);
   default:
      Log_Info("QVNCDecodeScanAhead: ScanAhead failed: rectangle encoding 0x%x\n",
               (unsigned)d->rectEncoding);
      return QVNCDecodeScanAheadAbandon(d);
   }
   /* Measured, but this build cannot decode it: let the decoder refuse it at once. */
   if (!QVNCDecodeHasReader(d->rectEncoding)) {
      Log_Info("QVNCDecodeScanAhead: ScanAhead failed: rectangle encoding 0x%x\n",
               (unsigned)d->rectEncoding);
      return QVNCDecodeScanAheadAbandon(d);
   }
   if (d->rectEncoding == QVNC_ENC_Cursor) {
      return QVNCDecodeScanAheadWithData(d, h * ((w + 7) / 8) + w * h * bpp);
   }
   if (d->rectEncoding == QVNC_ENC_CursorPosition) {
      return QVNCDecodeScanAheadRectDone(d);
   }
   return QVNCDecodeScanAheadNext(d, fixed, QVNCDecodeScanAheadFixed);
}

void
QVNCDecodeScanAheadSave(const QVNCDecoder *d, QVNCDecodeScanSaved *saved)
{
   *saved = QVNCDecodeScanSaved{d->scanPieceStart, d->scanPieceLength, d->scanTotal,
                                d->scanRectCount,  d->scanRectsDone,   d->scanFrameStamp,
                                d->scanContinuation, d->scanWidth,    d->scanHeight,
                                d->scanBytesPerPixel, d->rectX,       d->rectY,
                                d->rectWidth,      d->rectHeight,      d->rectEncoding};
}

void
QVNCDecodeScanAheadRestore(QVNCDecoder *d, const QVNCDecodeScanSaved *saved)
{
   d->scanPieceStart = saved->pieceStart;
   d->scanPieceLength = saved->pieceLength;
   d->scanTotal = saved->total;
   d->scanRectCount = saved->rectCount;
   d->scanRectsDone = saved->rectsDone;
   d->scanFrameStamp = saved->frameStamp;
   d->scanContinuation = saved->continuation;
   d->scanWidth = saved->width;
   d->scanHeight = saved->height;
   d->scanBytesPerPixel = saved->bytesPerPixel;
   d->rectX = saved->rectX;
   d->rectY = saved->rectY;
   d->rectWidth = saved->rectWidth;
   d->rectHeight = saved->rectHeight;
   d->rectEncoding = saved->rectEncoding;
}

QVNCResult
QVNCDecodeScanAheadStart(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   QVNCDecodeScanAheadClear(d);
   d->scanTotal = 4;
   d->scanRectCount = QVNCRd16(m + 2);
   d->scanWidth = d->framebufferTarget.width;
   d->scanHeight = d->framebufferTarget.height;
   d->scanBytesPerPixel = d->format.bitsPerPixel / 8;
   if (d->scanRectCount == 0) {
      return QVNCDecodeScanAheadDone(d);
   }
   return QVNCDecodeScanAheadNext(d, 12, QVNCDecodeScanAhead);
}
