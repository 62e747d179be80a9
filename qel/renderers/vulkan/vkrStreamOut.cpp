/*
 * vkrStreamOut.cpp --
 *
 *    Builds the Vulkan renderer's stream-output record from a guest
 *    declaration: entries that continue the previous entry's components
 *    are merged, strides default to the bytes captured per slot.
 */
#include "vkrStreamOut.h"

#include <string.h>

#include "log.h"
#include "qelMemMgr.h"
#include "vkrDevice.h"
#include "vm_assert.h"

namespace {

uint32_t gStrideLogCount;
uint32_t gBadEntryLogCount;

uint32_t
VKRStreamOutBits(uint32_t mask)
{
   return (uint32_t)__builtin_popcount(mask);
}

/* Whether 'next' continues 'stored': its lowest bit sits just above stored's highest. */
bool
VKRStreamOutContinues(uint8_t stored, uint8_t next)
{
   if (next == 0) {
      return false;
   }
   uint32_t lowest = (uint32_t)__builtin_ctz(next);
   if (stored == 0) {
      return lowest == 0;
   }
   uint32_t highest = 31u - (uint32_t)__builtin_clz(stored);
   return lowest == highest + 1;
}

}  // namespace

VKRStreamOutput *
VKR_DefineStreamOutput(const VKRDevice *dev, uint32_t entryCount, uint32_t strideCount,
                       uint32_t rasterizedStream, const uint32_t *strides,
                       const VKRStreamOutputDecl *entries)
{
   VKRStreamOutput *so = static_cast<VKRStreamOutput *>(
      QELMemMgr_Calloc(VKR_MEM_RENDERER, 1, sizeof *so));
   so->refCount = 1;
   so->rasterizedStream = (uint8_t)rasterizedStream;
   uint32_t accumulated[VKR_STREAM_OUTPUT_SLOTS] = {};
   const uint32_t maxEntries = VKR_STREAM_OUTPUT_MAX_ENTRIES;
   uint32_t count = entryCount < maxEntries ? entryCount : maxEntries;
   for (uint32_t i = 0; i < count; i++) {
      const VKRStreamOutputDecl *e = &entries[i];
      /* The slot indexes the stride tables and the rest is stored in a byte. */
      if (e->outputSlot >= VKR_STREAM_OUTPUT_SLOTS || e->stream >= 4 ||
          e->registerIndex >= 32) {
         Log_WarningThrottled(&gBadEntryLogCount,
                              "Vulkan Renderer: stream output entry (slot %u, register %u, "
                              "stream %u) dropped\n",
                              e->outputSlot, e->registerIndex, e->stream);
         continue;
      }
      uint8_t mask = e->registerMask & 0xF;
      so->slotMask |= (uint16_t)(1u << e->outputSlot);
      VKRStreamOutputEntry *last = so->entryCount > 0 ? &so->entries[so->entryCount - 1]
                                                      : nullptr;
      if (last != nullptr && last->outputSlot == e->outputSlot &&
          last->registerIndex == e->registerIndex && last->stream == e->stream &&
          VKRStreamOutContinues(last->componentMask, mask)) {
         last->componentMask |= mask;
      } else {
         VKRStreamOutputEntry *n = &so->entries[so->entryCount++];
         n->outputSlot = (uint8_t)e->outputSlot;
         n->registerIndex = (uint8_t)e->registerIndex;
         n->componentMask = mask;
         n->stream = (uint8_t)e->stream;
      }
      accumulated[e->outputSlot] += 4 * VKRStreamOutBits(mask);
   }
   so->slotCount = so->slotMask != 0 ? (uint8_t)(32 - __builtin_clz(so->slotMask)) : 0;

   uint32_t limit = dev != nullptr
                       ? dev->transformFeedbackProps.maxTransformFeedbackBufferDataStride
                       : 0;
   for (uint32_t s = 0; s < VKR_STREAM_OUTPUT_SLOTS; s++) {
      uint32_t stride = s < strideCount && strides[s] != 0 ? strides[s] : accumulated[s];
      /*
       * The record keeps 16 bits: a wider stride saturates, so that it still
       * reads as too wide instead of wrapping to a small one that would pack
       * every vertex over the last.
       */
      so->strides[s] = (uint16_t)(stride < 0xFFFF ? stride : 0xFFFF);
      if (limit != 0 && so->strides[s] > limit) {
         Log_InfoThrottled(&gStrideLogCount,
                           "Vulkan Renderer:  streamOutputStrideInBytes(%d) exceeds maximum "
                           "xfb data size(%d). Intended xfb capture is not guaranteed.\n",
                           (int)so->strides[s], (int)limit);
      }
   }
   return so;
}

void
VKRStreamOutput_AddRef(VKRStreamOutput *so)
{
   VERIFY(so->refCount > 0);
   so->refCount++;
}

void
VKRStreamOutput_Release(VKRStreamOutput *so)
{
   if (so == nullptr) {
      return;
   }
   VERIFY(so->refCount > 0);
   if (--so->refCount == 0) {
      QELMemMgr_Free(VKR_MEM_RENDERER, so);
   }
}

bool
VKRStreamOutput_Equal(const VKRStreamOutput *a, const VKRStreamOutput *b)
{
   if (a == b) {
      return true;
   }
   if (a == nullptr || b == nullptr) {
      return false;
   }
   return memcmp(&a->entryCount, &b->entryCount,
                 sizeof *a - offsetof(VKRStreamOutput, entryCount)) == 0;
}
