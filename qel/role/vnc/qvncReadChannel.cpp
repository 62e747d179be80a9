/*
 * qvncReadChannel.cpp --
 *
 *    Read channel of the VNC decoder: one growing buffer, continuations
 *    called with whole messages. Unread bytes move to the front only when
 *    a request cannot be met, never after every message.
 */
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "qvncReadChannel.h"
#include "vm_assert.h"

namespace {

constexpr size_t kBufferAlignment = 4096;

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

QVNCResult
QVNCReadChannel_DataArrived(QVNCReadChannel *ch, uint32_t count)
{
   VERIFY((uint64_t)ch->filled + count <= ch->capacity);
   ch->filled += count;
   while (ch->filled - ch->start >= ch->wanted) {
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
   return QVNCReadChannelRequest(ch, ch->wanted - ch->filled);
}

QVNCResult
QVNCReadChannel_Kick(QVNCReadChannel *ch)
{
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
