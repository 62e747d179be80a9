/*
 * iovector.cpp --
 *
 *    Scatter-gather vectors of sector-addressed transfers. The POSIX file
 *    I/O layer gathers vectored writes into one aligned buffer and
 *    scatters aligned reads back with the flat-buffer copies; the rest
 *    (offset copies, vector-to-vector copies over the shared sector range,
 *    splitting, zeroing, logging) completes the module. Vectors belong to
 *    the transfer that owns them; nothing locks.
 *
 *    IOV_Allocate and IOV_Duplicate lay out one block:
 *       [IOVector record][entry 0][entry 1]...   (entries -> entry 0)
 */

#include "iovector.h"

#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "util.h"
#include "vm_assert.h"

static inline size_t
IOVMin(uint64_t a, uint64_t b)
{
   return (size_t)(a < b ? a : b);
}


void
IOV_WriteIovToBuf(const IOVectorEntry *entries, uint32_t numEntries,
                  uint8_t *bufOut, size_t bufSize)
{
   size_t copied = 0;

   for (uint32_t i = 0; i < numEntries && copied < bufSize; i++) {
      size_t len = IOVMin(entries[i].len, bufSize - copied);

      if (len > 0) {
         memcpy(bufOut + copied, entries[i].base, len);
         copied += len;
      }
   }
}


void
IOV_WriteBufToIov(const uint8_t *bufIn, size_t bufSize, IOVectorEntry *entries,
                  uint32_t numEntries)
{
   size_t copied = 0;

   VERIFY_BUG_AT(579, 29009, bufIn != NULL);
   for (uint32_t i = 0; i < numEntries && copied < bufSize; i++) {
      size_t len = IOVMin(entries[i].len, bufSize - copied);

      if (len > 0) {
         memcpy(entries[i].base, bufIn + copied, len);
         copied += len;
      }
   }
}


uint32_t
IOV_FindOffset(const IOVectorEntry *entries, uint32_t numEntries,
               size_t iovOffset, size_t *entryOffset)
{
   size_t total = 0;
   uint32_t i;

   for (i = 0; i < numEntries; i++) {
      if (iovOffset < total + entries[i].len) {
         *entryOffset = iovOffset - total;
         return i;
      }
      total += entries[i].len;
   }
   Log_Info("IOV: %s:%d i %d (of %d), offsets: entry %zu, iov %zu invalid iov offset\n",
            VM_ASSERT_SOURCE, 640, (int)i, (int)numEntries, total, iovOffset);
   return numEntries;
}


size_t
IOV_WriteIovToBufAt(const IOVectorEntry *entries, uint32_t numEntries,
                    uint8_t *bufOut, size_t bufSize, size_t iovOffset)
{
   size_t entryOffset = 0;
   size_t copied = 0;
   uint32_t i;

   VERIFY_BUG_AT(686, 29009, bufOut != NULL);
   i = IOV_FindOffset(entries, numEntries, iovOffset, &entryOffset);
   for (; i < numEntries && copied < bufSize; i++) {
      size_t len;

      if (entries[i].len == 0) {
         continue;
      }
      len = IOVMin(entries[i].len - entryOffset, bufSize - copied);
      memcpy(bufOut + copied, (const uint8_t *)entries[i].base + entryOffset, len);
      copied += len;
      entryOffset = 0;
   }
   return copied;
}


size_t
IOV_WriteBufToIovAt(const uint8_t *bufIn, size_t bufSize,
                    IOVectorEntry *entries, uint32_t numEntries,
                    size_t iovOffset)
{
   size_t entryOffset = 0;
   size_t copied = 0;
   uint32_t i;

   VERIFY_BUG_AT(745, 29009, bufIn != NULL);
   i = IOV_FindOffset(entries, numEntries, iovOffset, &entryOffset);
   for (; i < numEntries && copied < bufSize; i++) {
      size_t len;

      if (entries[i].len == 0) {
         continue;
      }
      VERIFY_BUG_AT(753, 33859, entries[i].base != NULL);
      len = IOVMin(entries[i].len - entryOffset, bufSize - copied);
      memcpy((uint8_t *)entries[i].base + entryOffset, bufIn + copied, len);
      copied += len;
      entryOffset = 0;
   }
   return copied;
}


size_t
IOV_WriteIovToIov(const IOVector *srcIov, IOVector *dstIov,
                  uint32_t sectorSizeShift)
{
   uint64_t a = (uint64_t)srcIov->startSector << sectorSizeShift;
   uint64_t b = (uint64_t)dstIov->startSector << sectorSizeShift;
   uint64_t aEnd = a + srcIov->numBytes;
   uint64_t bEnd = b + dstIov->numBytes;
   uint64_t start = a > b ? a : b;
   uint64_t end = aEnd < bEnd ? aEnd : bEnd;
   size_t remaining;
   size_t dstOffset;
   size_t entryOffset = 0;
   size_t total = 0;
   uint32_t i;

   if (start >= end) {
      Log_Info("IOV: %s:%d iov [%lu:%lu] and [%lu:%lu] - no overlap!\n",
               VM_ASSERT_SOURCE, 830, (unsigned long)srcIov->startSector,
               (unsigned long)srcIov->numSectors,
               (unsigned long)dstIov->startSector,
               (unsigned long)dstIov->numSectors);
      return 0;
   }

   remaining = (size_t)(end - start);
   dstOffset = (size_t)(start - b);
   i = IOV_FindOffset(srcIov->entries, srcIov->numEntries, (size_t)(start - a),
                      &entryOffset);
   for (; i < srcIov->numEntries && remaining > 0; i++) {
      const IOVectorEntry *e = &srcIov->entries[i];
      size_t piece;
      size_t copied;

      if (e->len == 0) {
         continue;
      }
      piece = IOVMin(e->len - entryOffset, remaining);
      copied = IOV_WriteBufToIovAt((const uint8_t *)e->base + entryOffset, piece,
                                   dstIov->entries, dstIov->numEntries,
                                   dstOffset);
      if (copied == 0) {
         break;
      }
      total += copied;
      dstOffset += copied;
      remaining -= copied;
      entryOffset = 0;
   }
   return total;
}


IOVector *
IOV_Allocate(uint32_t numEntries)
{
   IOVector *iov = (IOVector *)Util_SafeMalloc(sizeof *iov +
                                               numEntries * sizeof(IOVectorEntry));

   memset(iov, 0, sizeof *iov);
   iov->entries = (IOVectorEntry *)(iov + 1);
   iov->allocEntries = NULL;
   return iov;
}


IOVector *
IOV_Duplicate(const IOVector *iovIn)
{
   IOVector *iov = IOV_Allocate(iovIn->numEntries);
   IOVectorEntry *inline_ = iov->entries;

   *iov = *iovIn;
   iov->entries = inline_;
   iov->allocEntries = NULL;
   if (iovIn->numEntries > 0) {
      memcpy(iov->entries, iovIn->entries, iovIn->numEntries * sizeof(IOVectorEntry));
   }
   return iov;
}


void
IOV_DuplicateStatic(const IOVector *iovIn, uint32_t numStaticEntries,
                    IOVectorEntry *staticEntries, IOVector *iovOut)
{
   *iovOut = *iovIn;
   if (iovIn->numEntries <= numStaticEntries) {
      iovOut->entries = staticEntries;
      iovOut->allocEntries = NULL;
   } else {
      iovOut->allocEntries = (IOVectorEntry *)Util_SafeMalloc(
         iovIn->numEntries * sizeof(IOVectorEntry));
      iovOut->entries = iovOut->allocEntries;
   }
   if (iovIn->numEntries > 0) {
      memcpy(iovOut->entries, iovIn->entries,
             iovIn->numEntries * sizeof(IOVectorEntry));
   }
}


void
IOV_Free(IOVector *iov)
{
   if (iov == NULL) {
      return;
   }
   free(iov->allocEntries);
   free(iov);
}


void
IOV_MakeSingle(IOVector *iov, IOVectorEntry *entry, int64_t startSector,
               int64_t numSectors, uint32_t sectorSize, uint8_t *buffer,
               bool read)
{
   iov->startSector = startSector;
   iov->numSectors = numSectors;
   iov->numBytes = (uint64_t)numSectors * sectorSize;
   iov->numEntries = 1;
   iov->read = read;
   entry->base = buffer;
   entry->len = iov->numBytes;
   iov->entries = entry;
   iov->allocEntries = entry;
}


static bool
IOVIsLazy(const IOVector *iov)
{
   return iov->numEntries > 0 && iov->entries[0].base == LAZY_ALLOC_MAGIC &&
          iov->entries[0].len == 0;
}


IOVector *
IOV_Split(IOVector *regionV, int64_t numSectors, uint32_t sectorSize)
{
   uint64_t want = (uint64_t)numSectors * sectorSize;
   IOVector *v;

   if (IOVIsLazy(regionV)) {
      v = IOV_Allocate(1);
      v->numEntries = 1;
      v->entries[0] = regionV->entries[0];
      v->numBytes = want;
   } else if (numSectors == regionV->numSectors) {
      v = IOV_Allocate(regionV->numEntries);
      v->numEntries = regionV->numEntries;
      if (regionV->numEntries > 0) {
         memcpy(v->entries, regionV->entries,
                regionV->numEntries * sizeof(IOVectorEntry));
      }
      v->numBytes = regionV->numBytes;
      regionV->numEntries = 0;
   } else {
      uint64_t total = 0;
      uint32_t i = 0;
      uint32_t k = 0;

      v = IOV_Allocate(regionV->numEntries);
      while (i < regionV->numEntries && total < want) {
         IOVectorEntry *e = &regionV->entries[i];

         if (total + e->len <= want) {
            v->entries[k++] = *e;
            total += e->len;
            i++;
         } else {
            /* The straddling entry is cut; the old vector keeps the rest. */
            uint64_t cut = want - total;

            v->entries[k].base = e->base;
            v->entries[k].len = cut;
            k++;
            e->base = (uint8_t *)e->base + cut;
            e->len -= cut;
            total = want;
         }
      }
      v->numEntries = k;
      v->numBytes = total;
      regionV->entries += i;
      regionV->numEntries -= i;
   }

   v->startSector = regionV->startSector;
   v->numSectors = numSectors;
   v->read = regionV->read;
   regionV->startSector += numSectors;
   regionV->numSectors -= numSectors;
   regionV->numBytes -= v->numBytes;
   return v;
}


void
IOV_Zero(IOVector *iov)
{
   uint64_t remaining = iov->numBytes;

   for (uint32_t i = 0; i < iov->numEntries && remaining > 0; i++) {
      size_t len = IOVMin(iov->entries[i].len, remaining);

      if (len > 0) {
         memset(iov->entries[i].base, 0, len);
         remaining -= len;
      }
   }
   VERIFY_AT(99, remaining == 0);
}


static bool
IOVIsZeroBuf(const uint8_t *p, uint64_t len)
{
   /* Bytes up to the first 8-aligned one, then words, then the tail. */
   while (len > 0 && ((uintptr_t)p & 7) != 0) {
      if (*p != 0) {
         return false;
      }
      p++;
      len--;
   }
   for (; len >= 8; p += 8, len -= 8) {
      uint64_t w;

      memcpy(&w, p, sizeof w);
      if (w != 0) {
         return false;
      }
   }
   for (; len > 0; p++, len--) {
      if (*p != 0) {
         return false;
      }
   }
   return true;
}


bool
IOV_IsZero(const IOVector *iov)
{
   for (uint32_t i = 0; i < iov->numEntries; i++) {
      if (iov->entries[i].len > 0 &&
          !IOVIsZeroBuf((const uint8_t *)iov->entries[i].base, iov->entries[i].len)) {
         return false;
      }
   }
   return true;
}


void
IOV_Log(const IOVector *iov)
{
   if (iov == NULL) {
      Log_Info("###### iov is NULL!! ######\n");
      return;
   }
   Log_Info("###### dumping content of iov ######\n");
   Log_Info("%s\n", iov->read ? "READ" : "WRITE");
   Log_Info("startSector = %ld\n", (long)iov->startSector);
   Log_Info("numSectors = %ld\n", (long)iov->numSectors);
   Log_Info("numBytes = %ld\n", (long)iov->numBytes);
   Log_Info("numEntries = %d\n", (int)iov->numEntries);
   for (uint32_t i = 0; i < iov->numEntries; i++) {
      Log_Info("  entries[%d] = %p / %zu\n", (int)i, iov->entries[i].base,
               (size_t)iov->entries[i].len);
   }
}
