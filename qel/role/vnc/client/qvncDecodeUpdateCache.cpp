/*
 * qvncDecodeUpdateCache.cpp --
 *
 *    The update cache: up to 512 rectangles of pixels the server asked
 *    the decoder to keep, later copied to the framebuffer (or refreshed
 *    from it) tile by tile. Driven by UpdateCache rectangles inside
 *    FramebufferUpdate messages, under the client's lock.
 *
 *    Rectangle after its 12-byte header:
 *      offset size meaning
 *      12     1    operation: 0 Init, 1 Begin, 2 End, 3 Apply, 6 Store
 *      13     2    entry index
 *      15     2    data length n
 *      17     n    data (Init: 4 unread, u32 flags, u16 entries, u32 KiB;
 *                  otherwise a run-length tile mask)
 *
 *    Entries keep their pixels as packed 16 x 16 tiles: the k-th tile
 *    marked by the entry's mask sits at column k % (width / 16), row
 *    k / (width / 16) of the entry. Every tile the walk needs is checked
 *    against the entry's size first, and sizes are computed in 64 bits.
 *
 *    Entry:  free -> filling [Begin] -> ended [End] -> (Apply | Store)*
 *            -> free [Init | Begin's eviction | Begin of the same index]
 */
#include <stdlib.h>

#include "log.h"
#include "qvncBitStream.h"
#include "qvncDecodeInt.h"

namespace {

constexpr uint32_t kTile = 16;

/* Runs of a tile mask: a first-state bit, then Elias-gamma run lengths. */
struct MaskReader {
   QVNCBitStream bs;
   bool state;
   bool started;
   uint32_t left;
};

void
MaskReaderInit(MaskReader *r, const uint8_t *data, uint32_t size)
{
   QVNCBitStream_InitReader(&r->bs, data, size);
   r->state = QVNCBitStream_ReadBits(&r->bs, 1) != 0;
   r->started = false;
   r->left = 0;
}

/* Takes up to max tiles of one state; past the data every run is 1 long. */
uint32_t
MaskReaderTake(MaskReader *r, uint32_t max, bool *set)
{
   if (r->left == 0) {
      r->left = QVNCBitStream_ReadUEPlus1(&r->bs);
      if (r->started) {
         r->state = !r->state;
      }
      r->started = true;
   }
   uint32_t n = r->left < max ? r->left : max;
   r->left -= n;
   *set = r->state;
   return n;
}

enum class CopyDirection { ToFramebuffer, ToEntry };

struct TileWalk {
   QVNCDecoder *d;
   QVNCDecodeCacheEntry *e;
   CopyDirection direction;
   uint32_t across;    /* packed tiles per entry row */
   uint64_t packed;    /* next packed tile */
};

/*
 * Copies count tiles from tile (tx, ty) of the entry's rectangle to or
 * from the next packed tiles; false when one lies outside the entry.
 */
bool
WalkCopy(TileWalk *w, uint32_t tx, uint32_t ty, uint32_t count)
{
   QVNCDecoder *d = w->d;
   QVNCDecodeCacheEntry *e = w->e;
   const QVNCDecodeTarget &fb = d->framebufferTarget;
   uint32_t bpp = e->bytesPerPixel;
   uint32_t rowY = (uint32_t)e->y + ty * kTile;
   uint32_t h = e->height - ty * kTile < kTile ? e->height - ty * kTile : kTile;
   uint32_t runX = (uint32_t)e->x + tx * kTile;
   uint32_t runW = 0;
   while (count > 0) {
      if (w->across == 0) {
         return false;
      }
      uint64_t pc = w->packed % w->across, pr = w->packed / w->across;
      uint32_t seg = w->across - (uint32_t)pc < count ? w->across - (uint32_t)pc : count;
      uint32_t x = (uint32_t)e->x + tx * kTile;
      uint32_t wPix = e->width - tx * kTile;
      if (wPix > seg * kTile) {
         wPix = seg * kTile;
      }
      if (pr * kTile + h > e->pixels.height || pc * kTile + wPix > e->pixels.width) {
         return false;
      }
      /* Clip to the framebuffer, which may have changed since End. */
      uint32_t cw = x >= fb.width ? 0 : (fb.width - x < wPix ? fb.width - x : wPix);
      uint32_t ch = rowY >= fb.height ? 0 : (fb.height - rowY < h ? fb.height - rowY : h);
      if (cw > 0 && ch > 0) {
         uint8_t *ep = e->pixels.pixels + pr * kTile * e->pixels.stride + pc * kTile * bpp;
         uint8_t *fp = fb.pixels + (uint64_t)rowY * fb.stride + (uint64_t)x * bpp;
         size_t bytes = (size_t)cw * bpp;
         for (uint32_t row = 0; row < ch; row++) {
            if (w->direction == CopyDirection::ToFramebuffer) {
               memcpy(fp, ep, bytes);
            } else {
               memcpy(ep, fp, bytes);
            }
            ep += e->pixels.stride;
            fp += fb.stride;
         }
      }
      runW += wPix;
      w->packed += seg;
      tx += seg;
      count -= seg;
   }
   if (w->direction == CopyDirection::ToFramebuffer && runX < fb.width && rowY < fb.height) {
      uint32_t cw = fb.width - runX < runW ? fb.width - runX : runW;
      uint32_t ch = fb.height - rowY < h ? fb.height - rowY : h;
      QVNCDecodeRectDamage(d, runX, rowY, cw, ch);
   }
   return true;
}

}  // namespace

/*
 * Walks the entry's stored mask over the tiles of its rectangle; with a
 * selection, only the stored tiles it also marks take part. The
 * selection's runs count the stored tiles alone.
 */
static bool
QVNCDecodeCacheCopyTiles(QVNCDecoder *d, QVNCDecodeCacheEntry *e, const uint8_t *selection,
                         uint32_t selectionSize, CopyDirection direction)
{
   MaskReader stored, sel;
   MaskReaderInit(&stored, e->mask, e->maskSize);
   if (selection != nullptr) {
      MaskReaderInit(&sel, selection, selectionSize);
   }
   TileWalk w = {d, e, direction, e->pixels.width / kTile, 0};
   uint32_t across = (e->width + kTile - 1) / kTile, down = (e->height + kTile - 1) / kTile;
   for (uint32_t ty = 0; ty < down; ty++) {
      uint32_t tx = 0;
      while (tx < across) {
         bool set;
         uint32_t n = MaskReaderTake(&stored, across - tx, &set);
         if (!set) {
            tx += n;
            continue;
         }
         while (n > 0) {
            bool take = true;
            uint32_t m = selection != nullptr ? MaskReaderTake(&sel, n, &take) : n;
            if (take) {
               if (!WalkCopy(&w, tx, ty, m)) {
                  return false;
               }
            } else {
               w.packed += m;
            }
            tx += m;
            n -= m;
         }
      }
   }
   return true;
}

void
QVNCDecodeCacheEntryFree(QVNCDecoder *d, uint32_t index)
{
   QVNCDecodeCacheEntry *e = &d->cache[index];
   free(e->pixels.pixels);
   free(e->mask);
   d->cacheUsed -= e->size;
   memset(e, 0, sizeof *e);
}

void
QVNCDecodeCacheDestroy(QVNCDecoder *d)
{
   for (uint32_t i = 0; i < QVNC_CACHE_ENTRIES; i++) {
      QVNCDecodeCacheEntryFree(d, i);
   }
   d->entryCount = 0;
   /* An entry being filled is gone too: the rectangles go to the framebuffer again. */
   d->fillingEntry = -1;
   d->target = &d->framebufferTarget;
}

static QVNCResult
QVNCDecodeUpdateCacheInit(QVNCDecoder *d, const uint8_t *m, uint32_t dataLength)
{
   if (dataLength != 14) {
      return QVNC_PROTOCOL_ERROR(d);
   }
   QVNCDecodeCacheDestroy(d);
   uint32_t flags = QVNCRd32(m + 21), count = QVNCRd16(m + 25), sizeKB = QVNCRd32(m + 27);
   if (count > d->maxEntries || sizeKB > d->settings.config.updateCacheSizeKB ||
       (flags & ~0x1F6u) != 0) {
      return QVNC_PROTOCOL_ERROR(d);
   }
   d->entryCount = count;
   d->cacheFlags = flags;
   d->cacheLimit = (uint64_t)sizeKB * 1024;
   return QVNC_SUCCESS;
}

static QVNCResult
QVNCDecodeUpdateCacheBegin(QVNCDecoder *d, const uint8_t *m, uint32_t index, uint32_t dataLength)
{
   if (d->entryCount == 0 || d->fillingEntry != -1 || index >= d->entryCount) {
      Log_Warning("QVNCDecode: Bad UpdateCacheBegin message received.\n");
      return QVNCDecodeFail(d, QVNC_INTERNAL_ERROR);
   }
   MaskReader evict;
   MaskReaderInit(&evict, m + 17, dataLength);
   for (uint32_t i = 0; i < d->entryCount;) {
      bool set;
      uint32_t n = MaskReaderTake(&evict, d->entryCount - i, &set);
      for (uint32_t j = 0; set && j < n; j++) {
         QVNCDecodeCacheEntryFree(d, i + j);
      }
      i += n;
   }
   QVNCDecodeCacheEntryFree(d, index);
   QVNCDecodeCacheEntry *e = &d->cache[index];
   uint32_t bpp = d->format.bitsPerPixel / 8;
   uint64_t stride = (uint64_t)d->rectWidth * bpp;
   uint64_t size = stride * d->rectHeight;
   if (d->cacheUsed + size > d->cacheLimit) {
      Log_Warning("QVNCDecode: %s\n", QVNCResult_Name(QVNC_CACHE_FULL));
      return QVNCDecodeFail(d, QVNC_CACHE_FULL);
   }
   e->pixels.pixels = static_cast<uint8_t *>(malloc(size != 0 ? size : 1));
   if (e->pixels.pixels == nullptr) {
      return QVNCDecodeFail(d, QVNC_OUT_OF_MEMORY);
   }
   e->pixels.stride = (uint32_t)stride;
   e->pixels.width = d->rectWidth;
   e->pixels.height = d->rectHeight;
   e->bytesPerPixel = bpp;
   e->size = size;
   d->cacheUsed += size;
   d->fillingEntry = (int32_t)index;
   d->target = &e->pixels;
   return QVNC_SUCCESS;
}

static QVNCResult
QVNCDecodeUpdateCacheEnd(QVNCDecoder *d, const uint8_t *m, uint32_t index, uint32_t dataLength)
{
   if (d->entryCount == 0 || d->fillingEntry == -1 || index != (uint32_t)d->fillingEntry) {
      Log_Warning("QVNCDecode: Bad UpdateCacheEnd mesage received.\n");
      return QVNCDecodeFail(d, QVNC_INTERNAL_ERROR);
   }
   d->fillingEntry = -1;
   d->target = &d->framebufferTarget;
   QVNCDecodeCacheEntry *e = &d->cache[index];
   if (!QVNCDecodeRectInBounds(d) || e->bytesPerPixel != d->format.bitsPerPixel / 8) {
      return QVNC_PROTOCOL_ERROR(d);
   }
   uint8_t *mask = static_cast<uint8_t *>(malloc(dataLength != 0 ? dataLength : 1));
   if (mask == nullptr) {
      return QVNCDecodeFail(d, QVNC_OUT_OF_MEMORY);
   }
   memcpy(mask, m + 17, dataLength);
   free(e->mask);
   e->mask = mask;
   e->maskSize = dataLength;
   e->x = d->rectX;
   e->y = d->rectY;
   e->width = d->rectWidth;
   e->height = d->rectHeight;
   if (!QVNCDecodeCacheCopyTiles(d, e, nullptr, 0, CopyDirection::ToFramebuffer)) {
      return QVNC_PROTOCOL_ERROR(d);
   }
   return QVNC_SUCCESS;
}

static QVNCResult
QVNCDecodeUpdateCacheCopy(QVNCDecoder *d, const uint8_t *m, uint32_t index, uint32_t dataLength,
                          CopyDirection direction)
{
   if (d->entryCount == 0 || d->fillingEntry != -1 || index >= d->entryCount ||
       d->cache[index].pixels.width == 0 ||
       d->cache[index].bytesPerPixel != d->format.bitsPerPixel / 8) {
      return QVNC_PROTOCOL_ERROR(d);
   }
   if (!QVNCDecodeCacheCopyTiles(d, &d->cache[index], m + 17, dataLength, direction)) {
      return QVNC_PROTOCOL_ERROR(d);
   }
   return QVNC_SUCCESS;
}

static QVNCResult
QVNCDecodeUpdateCacheBody(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   uint32_t index = QVNCRd16(m + 13), dataLength = QVNCRd16(m + 15);
   QVNCResult r;
   switch (m[12]) {
   case 0:
      r = QVNCDecodeUpdateCacheInit(d, m, dataLength);
      break;
   case 1:
      r = QVNCDecodeUpdateCacheBegin(d, m, index, dataLength);
      break;
   case 2:
      r = QVNCDecodeUpdateCacheEnd(d, m, index, dataLength);
      break;
   case 3:
      r = QVNCDecodeUpdateCacheCopy(d, m, index, dataLength, CopyDirection::ToFramebuffer);
      break;
   case 6:
      r = QVNCDecodeUpdateCacheCopy(d, m, index, dataLength, CopyDirection::ToEntry);
      break;
   default:
      r = QVNC_PROTOCOL_ERROR(d);
      break;
   }
   return r != QVNC_SUCCESS ? r : QVNCDecodeNextRect(d);
}

QVNCResult
QVNCDecodeUpdateCache(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   if (d->settings.encodingDisabled[QVNCUtil_EncodingRow(QVNC_ENC_UpdateCache)]) {
      return QVNC_PROTOCOL_ERROR(d);
   }
   uint8_t op = m[12];
   if (op != 0 && op != 1 && op != 2 && op != 3 && op != 6) {
      return QVNC_PROTOCOL_ERROR(d);
   }
   QVNCDecodeReadMore(d, QVNCDecodeUpdateCacheBody, 17 + (uint32_t)QVNCRd16(m + 15));
   return QVNC_SUCCESS;
}
