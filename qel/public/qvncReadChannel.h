/*
 * qvncReadChannel.h --
 *
 *    The VNC decoder's byte source. A continuation asks for N bytes of
 *    the current message; the channel calls it once they are buffered,
 *    with a pointer to the message's first byte, so readers parse in
 *    place. A socket channel asks for more through its receive callback
 *    and grows its buffer by doubling; a memory channel replays a block
 *    it was given and never asks for more. Used under the client's lock.
 */
#pragma once

#include <stdint.h>

#include "qvncResult.h"

typedef QVNCResult (*QVNCReadChannelContinuation)(void *continuationData,
                                                  uint8_t *message, uint32_t length);
typedef void (*QVNCReadChannelRecv)(void *recvData, uint8_t *destination,
                                    uint32_t bytesWanted, uint32_t bytesRoom);

/* The largest request a channel takes; its buffer grows to two thirds of it. */
#define QVNC_READ_CHANNEL_MAX_REQUEST 0x7ffffffeu
/* Initial buffer size: the maximum halved until it is at most this. */
#define QVNC_READ_CHANNEL_INITIAL_LIMIT 4096u

struct QVNCReadChannel {
   uint8_t *buffer;
   bool exhausted;
   bool isMemory;
   uint64_t capacity;
   uint64_t initialCapacity;
   uint64_t maxCapacity;
   uint32_t filled;
   uint32_t start;
   uint32_t handed;
   uint32_t wanted;
   QVNCReadChannelContinuation continuation;
   void *continuationData;
   QVNCReadChannelRecv recv;
   void *recvData;
   /*
    * A direct read (QVNCReadChannel_ReadInto): the next sinkTotal bytes
    * of the stream go to rows of sinkRowBytes bytes, sinkPitch apart.
    */
   uint8_t *sink;
   uint32_t sinkRowBytes;
   uint32_t sinkPitch;
   uint64_t sinkTotal;
   uint64_t sinkDone;
   bool sinkPending;   /* the receive asked for lands in the sink, not the buffer */
   /*
    * Whether recv may write into the sink itself. The receive runs on the
    * socket's thread outside the caller's lock, so it is safe only where
    * the kernel writes (a plain socket): a TLS or websocket receive copies
    * in user space while others read the sink under that lock.
    */
   bool directWrite;
};

QVNCReadChannel *QVNCReadChannel_Create(uint32_t maxRequest, QVNCReadChannelRecv recv,
                                        void *recvData, void *continuationData);
QVNCReadChannel *QVNCReadChannel_CreateFromMemory(uint8_t *bytes, uint32_t length,
                                                  void *continuationData);
void QVNCReadChannel_Destroy(QVNCReadChannel *channel);
void QVNCReadChannel_DestroyMemory(QVNCReadChannel *channel);
void QVNCReadChannel_ReadMore(QVNCReadChannel *channel, uint32_t n,
                              QVNCReadChannelContinuation continuation);
void QVNCReadChannel_ReadNext(QVNCReadChannel *channel, uint32_t n,
                              QVNCReadChannelContinuation continuation);
/*
 * Consumes the current message, then places the next rows x rowBytes
 * bytes of the stream into rows of dst, pitch bytes apart, and calls the
 * continuation with nothing handed (length 0). Rows that lie end to end
 * (pitch == rowBytes) are received straight into dst in one request
 * when direct writes are allowed; others pass through the buffer a band
 * at a time and are copied within DataArrived. Socket channels only.
 */
void QVNCReadChannel_ReadInto(QVNCReadChannel *channel, uint8_t *dst, uint32_t rowBytes,
                              uint32_t pitch, uint32_t rows,
                              QVNCReadChannelContinuation continuation);
/* Allows or forbids recv to write into a direct read's rows (allowed on creation). */
void QVNCReadChannel_AllowDirectWrite(QVNCReadChannel *channel, bool allow);
QVNCResult QVNCReadChannel_DataArrived(QVNCReadChannel *channel, uint32_t count);
QVNCResult QVNCReadChannel_Kick(QVNCReadChannel *channel);
uint32_t QVNCReadChannel_Unconsume(QVNCReadChannel *channel, uint32_t n);
uint8_t *QVNCReadChannel_PeekBack(QVNCReadChannel *channel, uint32_t n);
