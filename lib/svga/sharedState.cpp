/*
 * sharedState.cpp --
 *
 *    The shared state publisher. Its one context is process-wide; callers
 *    serialise the calls. Everything it writes lies in memory shared with a
 *    peer, which may rewrite any of it: lengths read back from that memory
 *    are checked before they size a write.
 */
#include <string.h>

#include "log.h"
#include "sharedState.h"
#include "vm_assert.h"

namespace {

// Private record of what has been set up. Bounds and base addresses for writes are taken from
// here, not from shared memory. A null object, dirtyBits or block marks a stage that is not set
// up, and the functions that use it test for that.
struct SharedStateContext {
   uint64_t initialised;          /* only the low byte is used */
   uint64_t config[6];
   SharedStateHeader *header;     /* config word 2, again */
   uint64_t second;               /* config word 5, again */
   uint64_t headerWord1;
   uint64_t regionBase;
   uint64_t regionSize;
   SharedStateEntry *table;
   uint64_t numEntries;
   uint8_t *object;
   uint8_t *dirtyBits;
   uint8_t *requestBits;
   uint64_t bitmapBytes;
   SharedStateBlock *block;
};

// Six config words and 13 other fields of 8 bytes make 152. A build with 4-byte pointers stops
// here.
static_assert(sizeof(SharedStateContext) == 152, "context of 64-bit fields");

SharedStateContext gShared;

} // namespace

// Forgets the region and all that hangs on it, bitmaps and state block included. Only private
// fields change; the shared header is left to the caller.
static void
SharedState_ResetRegion(void)
{
   gShared.regionBase = 0;
   gShared.regionSize = 0;
   gShared.table = NULL;
   gShared.numEntries = 0;
   gShared.object = NULL;
   gShared.dirtyBits = NULL;
   gShared.requestBits = NULL;
   gShared.bitmapBytes = 0;
   gShared.block = NULL;
}

// Puts the object header in its detached form: attached drops first, then the descriptor becomes
// ~0, 0, 0.
static void
SharedStateResetObjectHeader(void)
{
   if (gShared.object == NULL) {
      return;
   }
   SharedStateObjectHeader *h = (SharedStateObjectHeader *)gShared.object;
   h->attached = 0;
   h->desc[0] = ~0ULL;
   h->desc[1] = 0;
   h->desc[2] = 0;
}

void
SharedState_Clear(void)
{
   memset(&gShared, 0, sizeof gShared);
}

// Must come before SetReady, SetRegion and SetBitmaps, which write through gShared.header without
// a null test.
void
SharedState_Init(const SharedStateConfig *config)
{
   SharedState_Clear();   /* also leaves no region */
   gShared.initialised = 1;
   memcpy(gShared.config, config->words, sizeof gShared.config);
   gShared.header = (SharedStateHeader *)(uintptr_t)config->words[2];
   gShared.second = config->words[5];
   VERIFY(gShared.header != NULL);
   gShared.headerWord1 = gShared.header->word1;
}

void
SharedState_SetReady(void)
{
   gShared.header->ready = 1;
   // Drops any region, object, bitmaps or block set earlier, so the setup calls belong after this
   // one.
   SharedState_ResetRegion();
}

// A new region also drops the object, bitmaps and block, so SelectObject, SetBitmaps and
// AttachStateBlock have to follow again.
void
SharedState_SetRegion(const SharedStateDesc *desc)
{
   SharedStateHeader *h = gShared.header;

   h->regionBase = 0;
   h->regionValid = 0;
   h->regionSize = 0;
   h->regionSizeValid = 0;
   SharedState_ResetRegion();

   gShared.regionBase = desc->words[0];
   gShared.regionSize = desc->words[1];
   gShared.table = (SharedStateEntry *)(uintptr_t)desc->words[2];
   // The region size is in bytes; a tail shorter than one entry gets no entry.
   gShared.numEntries = gShared.regionSize / sizeof(SharedStateEntry);
   for (uint64_t i = 0; i < gShared.numEntries; i++) {
      gShared.table[i].words[0] = 0;
      gShared.table[i].words[1] = 0;
      gShared.table[i].words[2] = 0;
   }

   h->regionBase = gShared.regionBase;
   h->regionValid = 1;
   h->regionSize = gShared.regionSize;
   h->regionSizeValid = 1;
}

// A refused call leaves the former object in force. A successful one clears the object header, so
// a block attached earlier stays in gShared.block but is no longer announced until
// AttachStateBlock runs again.
void
SharedState_SelectObject(uint64_t index, void *object)
{
   SharedStateHeader *h = gShared.header;

   if (index >= gShared.numEntries) {
      Log_Warning("SharedState_SelectObject: index %llu beyond %llu entries\n",
                  (unsigned long long)index, (unsigned long long)gShared.numEntries);
      return;
   }

   /*
    * The length lies in memory the peer can write; the object (with its
    * 32-byte header) must stay inside the region before it is zeroed.
    */
   uint64_t length = gShared.table[index].words[2];
   // The header reset writes 32 bytes even for a shorter object: length 0 gives a span of 32,
   // length 100 a span of 100.
   uint64_t span = length < sizeof(SharedStateObjectHeader) ?
                   sizeof(SharedStateObjectHeader) : length;
   uint64_t start = (uintptr_t)object;
   uint64_t regionEnd = gShared.regionBase + gShared.regionSize;
   if (start < gShared.regionBase || regionEnd < gShared.regionBase ||
       span > regionEnd - start) {
      Log_Warning("SharedState_SelectObject: object %llu of %llu bytes reaches "
                  "past the region\n",
                  (unsigned long long)index, (unsigned long long)length);
      return;
   }

   h->objectIndex = ~0ULL;
   h->objectLength = 0;
   h->objectValid = 0;

   gShared.object = (uint8_t *)object;
   memset(object, 0, length);
   SharedStateResetObjectHeader();

   h->objectIndex = index;
   h->objectZero = 0;
   h->objectLength = length;
   h->objectValid = 1;
}

void
SharedState_SetBitmaps(const SharedStateDesc *dirtyDesc, uint8_t *dirtyBits,
                       const SharedStateDesc *requestDesc, uint8_t *requestBits)
{
   SharedStateHeader *h = gShared.header;

   h->dirtyDesc[0] = ~0ULL;
   h->dirtyDesc[1] = 0;
   h->dirtyDesc[2] = 0;
   h->requestDesc[0] = ~0ULL;
   h->requestDesc[1] = 0;
   h->requestDesc[2] = 0;
   h->bitmapsValid = 0;

   gShared.dirtyBits = dirtyBits;
   gShared.requestBits = requestBits;
   gShared.bitmapBytes = dirtyDesc->words[2];
   memset(dirtyBits, 0, gShared.bitmapBytes);
   memset(requestBits, 0, gShared.bitmapBytes);

   memcpy(h->dirtyDesc, dirtyDesc->words, sizeof h->dirtyDesc);
   memcpy(h->requestDesc, requestDesc->words, sizeof h->requestDesc);
   h->bitmapsValid = 1;
}

// Bits count from the low end of byte 0: bit 10 is byte 1, mask 0x04. Before SetBitmaps, or past
// the bitmap's end, the call does nothing.
void
SharedState_MarkDirty(uint64_t bit)
{
   if (gShared.dirtyBits == NULL || bit / 8 >= gShared.bitmapBytes) {
      return;
   }

   uint8_t mask = (uint8_t)(1u << (bit % 8));
   uint8_t *dirty = &gShared.dirtyBits[bit / 8];
   /* A plain test first: the locked set only when the bit is still clear. */
   if ((*(volatile uint8_t *)dirty & mask) == 0) {
      __atomic_fetch_or(dirty, mask, __ATOMIC_SEQ_CST);
   }
   // Notify is raised whenever the matching request bit is set, even if the dirty bit was set
   // already.
   if ((gShared.requestBits[bit / 8] & mask) != 0) {
      gShared.header->notify = 1;
   }
}

void
SharedState_AttachStateBlock(const SharedStateDesc *desc, SharedStateBlock *block)
{
   // The header must read detached while the block is wiped and refilled.
   SharedStateResetObjectHeader();

   gShared.block = block;
   memset(block, 0, sizeof *block);
   for (int s = 0; s < 2; s++) {
      block->slots[s][6] = ~0ULL;
      block->slots[s][7] = 0;
      block->slots[s][8] = 0;
      block->slots[s][0] = 0;
   }

   if (gShared.object != NULL) {
      SharedStateObjectHeader *h = (SharedStateObjectHeader *)gShared.object;
      memcpy(h->desc, desc->words, sizeof h->desc);
      // The descriptor has to be visible before attached, or the peer could act on the flag and
      // read the old ~0, 0, 0.
      __atomic_thread_fence(__ATOMIC_RELEASE);
      h->attached = 1;
   }
   SharedState_MarkDirty(1);
}

void
SharedState_DetachStateBlock(void)
{
   gShared.block = NULL;
   SharedStateResetObjectHeader();
   SharedState_MarkDirty(1);
}

void
SharedState_ClearState(void)
{
   SharedStateBlock *b = gShared.block;

   if (b == NULL) {
      return;
   }
   // Zeroes word 0 of the current slot and leaves its other words and the index alone. The mask
   // keeps the index at 0 or 1 whatever shared memory holds.
   b->slots[b->currentSlot & 1][0] = 0;
   SharedState_MarkDirty(1);
}

void
SharedState_PublishState(const uint64_t words[SHARED_STATE_SLOT_WORDS])
{
   SharedStateBlock *b = gShared.block;

   if (b == NULL) {
      return;
   }
   // The words go to the slot not in use: with currentSlot 0 they fill slot 1, then the index
   // becomes 1.
   uint64_t next = (b->currentSlot & 1) ^ 1;
   memcpy(b->slots[next], words, sizeof b->slots[next]);
   __atomic_thread_fence(__ATOMIC_RELEASE);   /* slot before index */
   b->currentSlot = next;
   SharedState_MarkDirty(1);
}

void
SharedState_PublishSmallState(const SharedStateSmall *record)
{
   SharedStateBlock *b = gShared.block;

   if (b == NULL) {
      return;
   }
   uint64_t cur = b->currentSmall & 1;
   // An unchanged record costs no write and no dirty bit. Right after an attach small[0] is all
   // zero, so an all-zero record is dropped too.
   if (memcmp(&b->small[cur], record, sizeof *record) == 0) {
      return;
   }
   uint64_t next = cur ^ 1;
   memcpy(&b->small[next], record, sizeof *record);
   __atomic_thread_fence(__ATOMIC_RELEASE);
   b->currentSmall = next;
   SharedState_MarkDirty(2);
}
