/*
 * iovector.h --
 *
 *    Scatter-gather descriptions of sector-addressed transfers: copies
 *    between vectors and flat buffers, offset copies, vector-to-vector
 *    copies over the shared sector range, splitting, zeroing and logging.
 *    Vectors belong to the transfer that owns them; nothing locks.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct IOVectorEntry {
   void *base;
   uint64_t len;
} IOVectorEntry;

typedef struct IOVector {
   int64_t startSector;
   int64_t numSectors;
   uint64_t numBytes;
   uint32_t numEntries;
   bool read;
   IOVectorEntry *entries;
   IOVectorEntry *allocEntries;
} IOVector;

/* First entry of a vector whose memory is not given (sector range only). */
#define LAZY_ALLOC_MAGIC ((void *)0xF0F0)

void IOV_WriteIovToBuf(const IOVectorEntry *entries, uint32_t numEntries,
                       uint8_t *bufOut, size_t bufSize);
void IOV_WriteBufToIov(const uint8_t *bufIn, size_t bufSize,
                       IOVectorEntry *entries, uint32_t numEntries);
uint32_t IOV_FindOffset(const IOVectorEntry *entries, uint32_t numEntries,
                        size_t iovOffset, size_t *entryOffset);
size_t IOV_WriteIovToBufAt(const IOVectorEntry *entries, uint32_t numEntries,
                           uint8_t *bufOut, size_t bufSize, size_t iovOffset);
size_t IOV_WriteBufToIovAt(const uint8_t *bufIn, size_t bufSize,
                           IOVectorEntry *entries, uint32_t numEntries,
                           size_t iovOffset);
size_t IOV_WriteIovToIov(const IOVector *srcIov, IOVector *dstIov,
                         uint32_t sectorSizeShift);
IOVector *IOV_Allocate(uint32_t numEntries);
IOVector *IOV_Duplicate(const IOVector *iov);
void IOV_DuplicateStatic(const IOVector *iovIn, uint32_t numStaticEntries,
                         IOVectorEntry *staticEntries, IOVector *iovOut);
void IOV_Free(IOVector *iov);
void IOV_MakeSingle(IOVector *iov, IOVectorEntry *entry, int64_t startSector,
                    int64_t numSectors, uint32_t sectorSize, uint8_t *buffer,
                    bool read);
IOVector *IOV_Split(IOVector *regionV, int64_t numSectors, uint32_t sectorSize);
void IOV_Zero(IOVector *iov);
bool IOV_IsZero(const IOVector *iov);
void IOV_Log(const IOVector *iov);

#ifdef __cplusplus
}
#endif
