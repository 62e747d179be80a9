/*
 * qvncBitStream.h --
 *
 *    Big-endian bit reader and writer over a byte buffer, with
 *    Exp-Golomb, truncated-unary and Rice codes. Bits are numbered from
 *    the most significant bit of each byte. Reading past the end yields
 *    zero bits. A stream belongs to one caller; nothing here locks.
 */
#pragma once

#include <stdint.h>

typedef void (*QVNCBitStreamFlushFn)(void *flushData, const uint8_t *buffer, uint32_t count);

struct QVNCBitStream {
   uint64_t accumulator;     /* writer: pending bits, right-aligned */
   uint32_t pendingBits;     /* writer: valid bits in the accumulator */
   uint8_t *data;
   uint32_t size;            /* reader: bytes of data; writer: capacity */
   uint32_t flushLimit;      /* writer: capacity - 8 */
   uint32_t bytesInBuffer;   /* writer: complete bytes since the last flush */
   uint32_t bytesFlushed;    /* writer: bytes handed to flush so far */
   uint32_t bitPos;          /* reader: next bit from the MSB of byte 0 */
   uint8_t isWriter;
   QVNCBitStreamFlushFn flush;
   void *flushData;
};

void QVNCBitStream_InitReader(QVNCBitStream *bs, const uint8_t *data, uint32_t size);
void QVNCBitStream_InitWriter(QVNCBitStream *bs, uint8_t *buffer, uint32_t capacity,
                              QVNCBitStreamFlushFn flush, void *flushData);
uint32_t QVNCBitStream_BitsRead(const QVNCBitStream *bs);
uint32_t QVNCBitStream_BytesRead(const QVNCBitStream *bs);
uint32_t QVNCBitStream_BytesWritten(const QVNCBitStream *bs);
uint64_t QVNCBitStream_BitsWritten(const QVNCBitStream *bs);
void QVNCBitStream_Flush(QVNCBitStream *bs);
void QVNCBitStream_Finish(QVNCBitStream *bs);
/* Appends the low `bits` bits of code (1-57 bits). */
void QVNCBitStream_WriteBits(QVNCBitStream *bs, uint64_t code, uint32_t bits);
/* Appends the Exp-Golomb form of value (value >= 1). */
void QVNCBitStream_WriteUEPlus1(QVNCBitStream *bs, uint32_t value);

uint32_t QVNCBitStream_ReadBits(QVNCBitStream *bs, uint32_t n);
uint64_t QVNCBitStream_ReadBits64(QVNCBitStream *bs, uint32_t n);
int32_t QVNCBitStream_ReadSignedBits(QVNCBitStream *bs, uint32_t n);
uint32_t QVNCBitStream_ReadUEPlus1(QVNCBitStream *bs);
uint32_t QVNCBitStream_ReadUE(QVNCBitStream *bs);
int32_t QVNCBitStream_ReadSE(QVNCBitStream *bs);
uint32_t QVNCBitStream_ReadUEK(QVNCBitStream *bs, uint32_t k);
uint32_t QVNCBitStream_ReadUEKPlus1(QVNCBitStream *bs, uint32_t k);
int32_t QVNCBitStream_ReadSEK(QVNCBitStream *bs, uint32_t k);
uint32_t QVNCBitStream_ReadTruncUnary(QVNCBitStream *bs, uint32_t max);
uint32_t QVNCBitStream_ReadTruncUnaryPlus1(QVNCBitStream *bs, uint32_t max);
uint32_t QVNCBitStream_ReadRice(QVNCBitStream *bs, uint32_t max, uint32_t k);
uint32_t QVNCBitStream_ReadRicePlus1(QVNCBitStream *bs, uint32_t max, uint32_t k);
int32_t QVNCBitStream_ReadSignedRice(QVNCBitStream *bs, uint32_t max, uint32_t k);
