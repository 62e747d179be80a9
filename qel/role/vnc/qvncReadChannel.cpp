/*
 * qvncReadChannel.cpp --
 *
 *    Read channel of the VNC decoder: one growing buffer, continuations
 *    called with whole messages. Unread bytes move to the front only when
 *    a request cannot be met, never after every message. A direct read
 *    (ReadInto) places the next bytes in the caller's rows instead, so a
 *    large rectangle never has to fit in the buffer.
 */
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "qvncReadChannel.h"
#include "vm_assert.h"

namespace {

constexpr size_t kBufferAlignment = 4096;
/* Rows that are not end to end are received into the buffer this much at a time. */
constexpr uint32_t kSinkBand = 256 * 1024;

} // namespace

QVNCReadChannel *
QVNCReadChannel_Create(uint32_t maxRequest, QVNCReadChannelRecv recv, void *recvData,
                       void *continuationData)
{
   QVNCReadChannel *ch = static_cast<QVNCReadChannel *>(calloc(1, sizeof *ch));
   if (ch == nullptr) {
      return nullptr;
   }
   if (maxRequest == 0 || maxRequest > QVNC_READ_CHANNEL_MAX_REQUEST) {
      maxRequest = QVNC_READ_CHANNEL_MAX_REQUEST;
   }
   uint64_t max = ((uint64_t)maxRequest * 2 / 3) & ~1ull;
   uint64_t initial = max;
   while (initial > QVNC_READ_CHANNEL_INITIAL_LIMIT) {
      initial /= 2;
   }
   ch->maxCapacity = max;
   ch->initialCapacity = initial;
   ch->recv = recv;
   ch->recvData = recvData;
   ch->continuationData = continuationData;
   ch->directWrite = true;
   return ch;
}

QVNCReadChannel *
QVNCReadChannel_CreateFromMemory(uint8_t *bytes, uint32_t length, void *continuationData)
{
   QVNCReadChannel *ch = static_cast<QVNCReadChannel *>(calloc(1, sizeof *ch));
   if (ch == nullptr) {
      return nullptr;
   }
   ch->buffer = bytes;
   ch->capacity = ch->initialCapacity = ch->maxCapacity = length;
   ch->isMemory = true;
   ch->continuationData = continuationData;
   return ch;
}

void
QVNCReadChannel_Destroy(QVNCReadChannel *channel)
{
   if (channel == nullptr) {
      return;
   }
   free(channel->buffer);
   memset(channel, 0, sizeof *channel);
   free(channel);
}

void
QVNCReadChannel_DestroyMemory(QVNCReadChannel *channel)
{
   QVNCReadChannel_Destroy(channel);
}

void
QVNCReadChannel_ReadMore(QVNCReadChannel *channel, uint32_t n,
                         QVNCReadChannelContinuation continuation)
{
   channel->handed = 0;
   channel->wanted = n;
   channel->continuation = continuation;
}

void
QVNCReadChannel_ReadNext(QVNCReadChannel *channel, uint32_t n,
                         QVNCReadChannelContinuation continuation)
{
   channel->wanted = n;
   channel->continuation = continuation;
}

void
QVNCReadChannel_ReadInto(QVNCReadChannel *ch, uint8_t *dst, uint32_t rowBytes, uint32_t pitch,
                         uint32_t rows, QVNCReadChannelContinuation continuation)
{
   VERIFY(!ch->isMemory && ch->sink == nullptr && rowBytes > 0 && rows > 0);
   ch->start += ch->handed;
   ch->handed = 0;
   ch->wanted = 0;
   ch->sink = dst;
   ch->sinkRowBytes = rowBytes;
   ch->sinkPitch = pitch;
   ch->sinkTotal = (uint64_t)rowBytes * rows;
   ch->sinkDone = 0;
   ch->continuation = continuation;
}

void
QVNCReadChannel_AllowDirectWrite(QVNCReadChannel *ch, bool allow)
{
   ch->directWrite = allow;
}

/* Copies buffered stream bytes to where they belong in the sink. */
static void
QVNCReadChannelFillSink(QVNCReadChannel *ch, const uint8_t *bytes, uint64_t n)
{
   if (ch->sinkPitch == ch->sinkRowBytes) {
      memcpy(ch->sink + ch->sinkDone, bytes, n);
      ch->sinkDone += n;
      return;
   }
   while (n > 0) {
      uint64_t row = ch->sinkDone / ch->sinkRowBytes, column = ch->sinkDone % ch->sinkRowBytes;
      uint64_t part = ch->sinkRowBytes - column < n ? ch->sinkRowBytes - column : n;
      memcpy(ch->sink + row * ch->sinkPitch + column, bytes, part);
      bytes += part;
      n -= part;
      ch->sinkDone += part;
   }
}

/* Makes room for `need` more bytes behind `filled` and asks recv for them. */
static QVNCResult
QVNCReadChannelRequest(QVNCReadChannel *ch, uint32_t need)
{
   if (ch->isMemory || ch->recv == nullptr) {
      return QVNC_SUCCESS;
   }
   uint64_t total = (uint64_t)ch->filled + need;
   if (total > UINT32_MAX) {
      Log_Info("QVNCReadChannel: ReadChannel request has invalid size.\n");
      return QVNC_INTERNAL_ERROR;
   }
   if (total > ch->capacity) {
      uint64_t size = ch->capacity > ch->initialCapacity ? ch->capacity : ch->initialCapacity;
      while (size < total) {
         if (size >= ch->maxCapacity) {
            ch->exhausted = true;
            return QVNC_OUT_OF_MEMORY;
         }
         size *= 2;
      }
      if (size > ch->maxCapacity) {
         ch->exhausted = true;
         return QVNC_OUT_OF_MEMORY;
      }
      /*
       * Page-aligned, so that a message read into an emptied buffer starts
       * at the page offset at which the kernel's socket pages hold it: a
       * destination a few bytes ahead of its source modulo a page slows
       * the kernel's copy of a large update by half, as it does a string
       * move in user space.
       */
      void *block = nullptr;
      uint8_t *grown = posix_memalign(&block, kBufferAlignment, size) == 0
                          ? static_cast<uint8_t *>(block)
                          : nullptr;
      if (grown == nullptr) {
         ch->exhausted = true;
         return QVNC_OUT_OF_MEMORY;
      }
      /*
       * Only the bytes received so far: copying the whole old capacity
       * first touched every page of every smaller buffer a full-screen
       * update grows through.
       */
      if (ch->buffer != nullptr) {
         memcpy(grown, ch->buffer, ch->filled);
      }
      free(ch->buffer);
      ch->buffer = grown;
      ch->capacity = size;
   }
   ch->recv(ch->recvData, ch->buffer + ch->filled, need, (uint32_t)(ch->capacity - ch->filled));
   return QVNC_SUCCESS;
}

/*
 * Asks for the rest of a direct read: into the sink itself where its rows
 * lie end to end and recv may write there, else into the buffer a band
 * at a time.
 */
static QVNCResult
QVNCReadChannelRequestSink(QVNCReadChannel *ch)
{
   uint64_t left = ch->sinkTotal - ch->sinkDone;
   if (ch->sinkPitch != ch->sinkRowBytes || !ch->directWrite) {
      return QVNCReadChannelRequest(ch, left < kSinkBand ? (uint32_t)left : kSinkBand);
   }
   if (ch->recv == nullptr) {
      return QVNC_SUCCESS;
   }
   ch->sinkPending = true;
   ch->recv(ch->recvData, ch->sink + ch->sinkDone, (uint32_t)left, (uint32_t)left);
   return QVNC_SUCCESS;
}

QVNCResult
QVNCReadChannel_DataArrived(QVNCReadChannel *ch, uint32_t count)
{
   if (ch->sinkPending) {
      /* These bytes were received straight into the sink. */
      ch->sinkPending = false;
      VERIFY(ch->sink != nullptr && ch->sinkDone + count <= ch->sinkTotal);
      ch->sinkDone += count;
      count = 0;
   }
   VERIFY((uint64_t)ch->filled + count <= ch->capacity);
   ch->filled += count;
   for (;;) {
      if (ch->sink != nullptr) {
         uint64_t buffered = ch->filled - ch->start, left = ch->sinkTotal - ch->sinkDone;
         uint64_t take = buffered < left ? buffered : left;
         if (take > 0) {
            QVNCReadChannelFillSink(ch, ch->buffer + ch->start, take);
            ch->start += (uint32_t)take;
         }
         if (ch->sinkDone < ch->sinkTotal) {
            break;
         }
         ch->sink = nullptr;
         ch->handed = 0;
         QVNCResult r = ch->continuation(ch->continuationData, ch->buffer + ch->start, 0);
         if (r != QVNC_SUCCESS) {
            return r;
         }
         continue;
      }
      if (ch->filled - ch->start < ch->wanted) {
         break;
      }
      ch->handed = ch->wanted;
      QVNCResult r = ch->continuation(ch->continuationData, ch->buffer + ch->start, ch->wanted);
      if (r != QVNC_SUCCESS) {
         return r;
      }
      uint64_t next = (uint64_t)ch->start + ch->handed;
      if (next > UINT32_MAX) {
         Log_Warning("QVNCReadChannel: ReadChannel request is too large.\n");
         ch->start = 0xffffffffu;
         return QVNC_INTERNAL_ERROR;
      }
      ch->start = (uint32_t)next;
   }
   if (ch->isMemory) {
      /* A replayed block that ends mid-message simply stops delivering. */
      return QVNC_SUCCESS;
   }
   if (ch->start > 0) {
      memmove(ch->buffer, ch->buffer + ch->start, ch->filled - ch->start);
      ch->filled -= ch->start;
      ch->start = 0;
   }
   if (ch->sink != nullptr) {
      return QVNCReadChannelRequestSink(ch);
   }
   return QVNCReadChannelRequest(ch, ch->wanted - ch->filled);
}

QVNCResult
QVNCReadChannel_Kick(QVNCReadChannel *ch)
{
   if (ch->sink != nullptr) {
      /* A receive into the sink is already on its way. */
      if (ch->sinkPending) {
         return QVNC_SUCCESS;
      }
      return QVNCReadChannel_DataArrived(ch, 0);
   }
   if (ch->filled - ch->start < ch->wanted) {
      if (ch->isMemory) {
         return QVNC_SUCCESS;
      }
      return QVNCReadChannelRequest(ch, ch->wanted - (ch->filled - ch->start));
   }
   return QVNCReadChannel_DataArrived(ch, 0);
}

uint32_t
QVNCReadChannel_Unconsume(QVNCReadChannel *ch, uint32_t n)
{
   VERIFY(n <= ch->handed);
   ch->handed -= n;
   return ch->handed;
}

uint8_t *
QVNCReadChannel_PeekBack(QVNCReadChannel *ch, uint32_t n)
{
   VERIFY(n <= ch->handed);
   return ch->buffer + ch->start + ch->handed - n;
}
