/*
 * qvncBitStream.cpp --
 *
 *    Big-endian bit reader and writer. The reader takes one unaligned
 *    64-bit window per read while more than 8 bytes remain and pads with
 *    zero bits at the end, so a corrupt code can never read past the
 *    buffer; the writer stores its 64-bit accumulator at once.
 */
#include <string.h>

#include "qvncBitStream.h"
#include "vm_assert.h"

// Reads and writes bit fields and variable-length codes, highest bit first. Reads look at a 64-bit
// window at bitPos and then advance it; the Golomb, unary and Rice readers are built from that
// peek and skip. Writes gather in an accumulator that is stored in whole bytes when the next code
// would not fit, and full buffers go to the flush callback. A writer must end with
// QVNCBitStream_Finish, or the last pending bits never reach the buffer. One struct serves both
// directions, so the matching init has to come first.
static inline uint64_t
QVNCBitStreamLoadBE64(const uint8_t *p)
{
   uint64_t v;
   memcpy(&v, p, 8);
   return __builtin_bswap64(v);
}

static inline void
QVNCBitStreamStoreBE64(uint8_t *p, uint64_t v)
{
   v = __builtin_bswap64(v);
   memcpy(p, &v, 8);
}

/* The 64 bits from the byte holding bitPos, zero padded past the end. */
static uint64_t
QVNCBitStreamWindow(const QVNCBitStream *bs)
{
   uint32_t byte = bs->bitPos / 8;
   if (byte >= bs->size || bs->data == nullptr) {
      return 0;
   }
   uint32_t left = bs->size - byte;
   if (left > 8) {
      return QVNCBitStreamLoadBE64(bs->data + byte);
   }
   uint64_t w = 0;
   for (uint32_t i = 0; i < left; i++) {
      // The first byte lands in the top 8 bits, as in the fast path, and the missing bytes stay
      // zero.
      w |= (uint64_t)bs->data[byte + i] << (56 - 8 * i);
   }
   return w;
}

/* The next n bits (n at most 57) without consuming them. */
static uint64_t
QVNCBitStreamPeek(const QVNCBitStream *bs, uint32_t n)
{
   // Without this, the shift below would be by 64, which is undefined.
   if (n == 0) {
      return 0;
   }
   // Drops the up to 7 bits already consumed from the first byte, which leaves at least 57 and so
   // sets the limit on n.
   uint64_t w = QVNCBitStreamWindow(bs) << (bs->bitPos % 8);
   return w >> (64 - n);
}

// The position may move past the end; reads there yield zeros and report no error, so a caller can
// compare QVNCBitStream_BytesRead with the size.
static inline void
QVNCBitStreamSkip(QVNCBitStream *bs, uint32_t n)
{
   bs->bitPos += n;
}

void
QVNCBitStream_InitReader(QVNCBitStream *bs, const uint8_t *data, uint32_t size)
{
   memset(bs, 0, sizeof *bs);
   bs->data = const_cast<uint8_t *>(data);
   bs->size = size;
}

void
QVNCBitStream_InitWriter(QVNCBitStream *bs, uint8_t *buffer, uint32_t capacity,
                         QVNCBitStreamFlushFn flush, void *flushData)
{
   /* Every store writes 8 bytes; a smaller buffer cannot hold one. */
   VERIFY(capacity >= 8);
   memset(bs, 0, sizeof *bs);
   bs->data = buffer;
   bs->size = capacity;
   // The last offset at which an 8-byte store still fits.
   bs->flushLimit = capacity - 8;
   bs->isWriter = 1;
   bs->flush = flush;
   bs->flushData = flushData;
}

uint32_t
QVNCBitStream_BitsRead(const QVNCBitStream *bs)
{
   return bs->bitPos;
}

uint32_t
QVNCBitStream_BytesRead(const QVNCBitStream *bs)
{
   // Counts a partly read byte as read; the 64-bit sum cannot wrap near the top of the range.
   return (uint32_t)(((uint64_t)bs->bitPos + 7) / 8);
}

// Leaves out bits still in the accumulator: after a first write of 10 bits this gives 0, while
// QVNCBitStream_BitsWritten gives 10.
uint32_t
QVNCBitStream_BytesWritten(const QVNCBitStream *bs)
{
   return bs->bytesFlushed + bs->bytesInBuffer;
}

uint64_t
QVNCBitStream_BitsWritten(const QVNCBitStream *bs)
{
   return bs->pendingBits + 8ull * ((uint64_t)bs->bytesFlushed + bs->bytesInBuffer);
}

void
QVNCBitStream_Flush(QVNCBitStream *bs)
{
   // Without a callback the bytes just stay in the buffer, and the next store starts again at its
   // front.
   if (bs->flush != nullptr) {
      bs->flush(bs->flushData, bs->data, bs->bytesInBuffer);
   }
   bs->bytesFlushed += bs->bytesInBuffer;
   bs->bytesInBuffer = 0;
}

/* Writes the pending bits MSB-first at the buffer position; `bytes` of them count. */
static void
QVNCBitStreamStore(QVNCBitStream *bs, uint32_t bytes)
{
   // Stale bits above the pending ones are shifted out; zero pending bits are handled apart, as a
   // shift by 64 is undefined.
   uint64_t v = bs->pendingBits == 0 ? 0 : bs->accumulator << (64 - bs->pendingBits);
   QVNCBitStreamStoreBE64(bs->data + bs->bytesInBuffer, v);
   bs->bytesInBuffer += bytes;
}

void
QVNCBitStream_WriteBits(QVNCBitStream *bs, uint64_t code, uint32_t bits)
{
   // After a store up to 7 bits stay pending, and 7 + 57 just fills the accumulator.
   VERIFY(bs->isWriter && bits <= 57);
   if (bits == 0) {
      return;
   }
   if (bs->pendingBits + bits > 64) {
      // With 60 bits pending and 10 to add, 7 bytes are counted and the last 4 bits stay in the
      // accumulator, to be written again with the next store.
      QVNCBitStreamStore(bs, bs->pendingBits / 8);
      bs->pendingBits %= 8;
      // Checked after each store here, so the next one always has 8 bytes of room.
      if (bs->bytesInBuffer > bs->flushLimit) {
         QVNCBitStream_Flush(bs);
      }
   }
   bs->accumulator = (bs->accumulator << bits) | (code & ((1ull << bits) - 1));
   bs->pendingBits += bits;
}

void
QVNCBitStream_WriteUEPlus1(QVNCBitStream *bs, uint32_t value)
{
   VERIFY(value >= 1);
   // Writes as many zeros as there are bits after the leading one, then the value: 5 is 101 and
   // goes out as 00101. Zero has no leading one, hence the check above.
   uint32_t z = 31 - __builtin_clz(value);
   QVNCBitStream_WriteBits(bs, 0, z);
   QVNCBitStream_WriteBits(bs, value, z + 1);
}

void
QVNCBitStream_Finish(QVNCBitStream *bs)
{
   if (bs->pendingBits > 0) {
      // The last byte is filled with zero bits, so 13 pending bits take 2 bytes.
      QVNCBitStreamStore(bs, (bs->pendingBits + 7) / 8);
   }
   bs->pendingBits = 0;
   bs->accumulator = 0;
   QVNCBitStream_Flush(bs);
}

uint32_t
QVNCBitStream_ReadBits(QVNCBitStream *bs, uint32_t n)
{
   VERIFY(n <= 32);
   uint32_t v = (uint32_t)QVNCBitStreamPeek(bs, n);
   QVNCBitStreamSkip(bs, n);
   return v;
}

uint64_t
QVNCBitStream_ReadBits64(QVNCBitStream *bs, uint32_t n)
{
   VERIFY(n <= 64);
   // One peek cannot supply more than 57 bits, so the top n - 32 are read first and the low 32
   // after them.
   if (n > 57) {
      uint64_t hi = QVNCBitStreamPeek(bs, n - 32);
      QVNCBitStreamSkip(bs, n - 32);
      return (hi << 32) | QVNCBitStream_ReadBits(bs, 32);
   }
   uint64_t v = QVNCBitStreamPeek(bs, n);
   QVNCBitStreamSkip(bs, n);
   return v;
}

int32_t
QVNCBitStream_ReadSignedBits(QVNCBitStream *bs, uint32_t n)
{
   if (n >= 32) {
      return (int32_t)QVNCBitStream_ReadBits(bs, 32);
   }
   if (n == 0) {
      return 0;
   }
   uint32_t v = QVNCBitStream_ReadBits(bs, n);
   uint32_t sign = 1u << (n - 1);
   // Extends the sign bit: for n = 4, 1101 is 13, 13 ^ 8 is 5, and 5 - 8 is -3.
   return (int32_t)((v ^ sign) - sign);
}

uint32_t
QVNCBitStream_ReadUEPlus1(QVNCBitStream *bs)
{
   uint32_t w = (uint32_t)QVNCBitStreamPeek(bs, 32);
   // 32 zero bits, as past the end of the data, give 1 and leave the position where it is.
   if (w == 0) {
      return 1;
   }
   uint32_t z = __builtin_clz(w);
   // Short codes lie wholly inside the 32 bits peeked: 00101 has z = 2, so 5 bits are taken and
   // the value is 5.
   if (z <= 14) {
      uint32_t len = 2 * z + 1;
      QVNCBitStreamSkip(bs, len);
      return w >> (32 - len);
   }
   QVNCBitStreamSkip(bs, z);
   return QVNCBitStream_ReadBits(bs, z + 1);
}

uint32_t
QVNCBitStream_ReadUE(QVNCBitStream *bs)
{
   return QVNCBitStream_ReadUEPlus1(bs) - 1;
}

// Expects the value plus 1, so 1, 2, 3, 4, 5 map to 0, 1, -1, 2, -2.
static inline int32_t
QVNCBitStreamMapSigned(uint32_t v)
{
   return (v & 1) ? -(int32_t)(v >> 1) : (int32_t)(v >> 1);
}

int32_t
QVNCBitStream_ReadSE(QVNCBitStream *bs)
{
   return QVNCBitStreamMapSigned(QVNCBitStream_ReadUEPlus1(bs));
}

uint32_t
QVNCBitStream_ReadUEK(QVNCBitStream *bs, uint32_t k)
{
   uint32_t r = QVNCBitStream_ReadUEPlus1(bs);
   // The Golomb code gives the high part and k plain bits the low part: with k = 2, a code of 3
   // followed by 01 gives 9.
   return ((r - 1) << k) | QVNCBitStream_ReadBits(bs, k);
}

uint32_t
QVNCBitStream_ReadUEKPlus1(QVNCBitStream *bs, uint32_t k)
{
   return QVNCBitStream_ReadUEK(bs, k) + 1;
}

int32_t
QVNCBitStream_ReadSEK(QVNCBitStream *bs, uint32_t k)
{
   return QVNCBitStreamMapSigned(QVNCBitStream_ReadUEKPlus1(bs, k));
}

// Counts zeros up to a closing 1. At max (16 or less) there is no closing bit, and max 0 reads
// nothing.
uint32_t
QVNCBitStream_ReadTruncUnary(QVNCBitStream *bs, uint32_t max)
{
   uint32_t look = max < 16 ? max : 16;
   uint32_t v = (uint32_t)QVNCBitStreamPeek(bs, look);
   if (v != 0) {
      // For a 5-bit look of 00100 this gives 2, and 3 bits are consumed with the closing 1.
      uint32_t zeros = look - 1 - (31 - __builtin_clz(v));
      QVNCBitStreamSkip(bs, zeros + 1);
      return zeros;
   }
   if (max > 16) {
      QVNCBitStreamSkip(bs, 16);
      // After 16 zeros the rest follows as a Golomb code, so the result may exceed max;
      // QVNCBitStream_ReadRice limits it.
      return 16 + QVNCBitStream_ReadUE(bs);
   }
   QVNCBitStreamSkip(bs, max);
   return max;
}

uint32_t
QVNCBitStream_ReadTruncUnaryPlus1(QVNCBitStream *bs, uint32_t max)
{
   // Here max must be at least 1, or the subtraction wraps.
   return QVNCBitStream_ReadTruncUnary(bs, max - 1) + 1;
}

uint32_t
QVNCBitStream_ReadRice(QVNCBitStream *bs, uint32_t max, uint32_t k)
{
   uint32_t q = QVNCBitStream_ReadTruncUnary(bs, max >> k);
   uint32_t v = (q << k) | QVNCBitStream_ReadBits(bs, k);
   // The low bits can overshoot: with max 20 and k 2, q = 5 and low bits 3 make 23, returned as
   // 20.
   return v < max ? v : max;
}

uint32_t
QVNCBitStream_ReadRicePlus1(QVNCBitStream *bs, uint32_t max, uint32_t k)
{
   return QVNCBitStream_ReadRice(bs, max - 1, k) + 1;
}

int32_t
QVNCBitStream_ReadSignedRice(QVNCBitStream *bs, uint32_t max, uint32_t k)
{
   // The range 1 to 2 * max + 1 maps onto -max to max: for max 3, 6 gives 3 and 7 gives -3.
   return QVNCBitStreamMapSigned(QVNCBitStream_ReadRicePlus1(bs, 2 * max + 1, k));
}
