/*
 * swbWinOverlay.cpp --
 *
 *    The overlay bitmaps of the windows: one list shared by all windows,
 *    a bitmap loaded the first time an id is named and shared by
 *    reference count among the overlays naming it, freed with the last
 *    one. Runs on the qel thread inside window definition and
 *    destruction, under "swbDataLock".
 */
#include <string.h>

#include "log.h"
#include "qelControlMgr.h"
#include "qelMemMgr.h"
#include "swbInt.h"
#include "vm_assert.h"

namespace {

const uint32_t kPlaceholderSize = 4;
const uint8_t kPlaceholderByte = 0xAB;

/* Has the bitmap of a newly named id loaded. */
void
SWBWinOverlayLoad(SWBWinOverlayBitmap *bitmap)
{
   /*
    * A bitmap that arrived over the control socket, else the database
    * copy; one that cannot be had is the placeholder.
    */
   if (swbUpcalls.getWindowOverlay != nullptr) {
      swbUpcalls.getWindowOverlay(bitmap);
   } else {
      SWBWinOverlay_SetPlaceholder(bitmap);
   }
}

} // namespace


SWBWinOverlayBitmap *
SWBWinOverlayFind(uint32_t bitmapId)
{
   for (NodeListNode *n = swb.overlayList.head; n != nullptr; n = n->next) {
      SWBWinOverlayBitmap *b = (SWBWinOverlayBitmap *)NODELIST_PAYLOAD(n);
      if (b->bitmapId == bitmapId) {
         return b;
      }
   }
   return nullptr;
}

bool
SWBWinOverlay_Reserve(SWBWinOverlayBitmap *bitmap, uint32_t size)
{
   if (bitmap->capacity >= size && bitmap->pixels != nullptr) {
      return true;
   }
   QELMemMgr_Free(QELMemKind_SWBWinOverlay, bitmap->pixels);
   bitmap->pixels = (uint8_t *)QELMemMgr_TryAlloc(QELMemKind_SWBWinOverlay, size);
   if (bitmap->pixels == nullptr) {
      Log_Info("SWBWinOverlay: Failed to alloc WinOverlayBitmap (newSize=%d)\n", (int)size);
      bitmap->capacity = 0;
      return false;
   }
   bitmap->capacity = size;
   return true;
}

void
SWBWinOverlay_SetPlaceholder(SWBWinOverlayBitmap *bitmap)
{
   uint32_t size = kPlaceholderSize * kPlaceholderSize * 4;
   VERIFY(SWBWinOverlay_Reserve(bitmap, size));
   bitmap->width = kPlaceholderSize;
   bitmap->height = kPlaceholderSize;
   bitmap->pitch = kPlaceholderSize * 4;
   bitmap->dataLength = size;
   memset(bitmap->pixels, kPlaceholderByte, size);
}

void
SWBWinOverlay_Free(SWBWinOverlayBitmap *bitmap)
{
   QELMemMgr_Free(QELMemKind_SWBWinOverlay, bitmap->pixels);
   bitmap->pixels = nullptr;
   bitmap->capacity = 0;
}

void
SWBWinOverlay_AttachBitmaps(SWBWindowRecord *record)
{
   for (uint32_t n = 0; n < SWB_NUM_OVERLAYS; n++) {
      uint32_t id = record->def.overlays[n].bitmapId;
      SWBWinOverlayBitmap *current = record->bitmaps[n];
      SWBWinOverlayBitmap *wanted = nullptr;
      if (id != SWB_NO_BITMAP) {
         wanted = SWBWinOverlayFind(id);
         if (wanted == nullptr) {
            SWBWinOverlayBitmap loaded;
            memset(&loaded, 0, sizeof loaded);
            loaded.bitmapId = id;
            SWBWinOverlayLoad(&loaded);
            NodeListNode *node = NodeList_NewNode(&swb.overlayList);
            if (node == nullptr) {
               Log_Info("SWBWinOverlay: Running out of memory to insert a pooled link list "
                        "node for overlay bitmap id %u\n", id);
               SWBWinOverlay_Free(&loaded);
            } else {
               wanted = (SWBWinOverlayBitmap *)NODELIST_PAYLOAD(node);
               *wanted = loaded;
               NodeList_Append(&swb.overlayList, node);
            }
         }
      }
      if (wanted != current) {
         if (current != nullptr) {
            SWBWinOverlay_Release(current->bitmapId);
         }
         if (wanted != nullptr) {
            wanted->refCount++;
         }
      }
      record->bitmaps[n] = wanted;
   }
}

/*
 * Drops the references the window holds. Going by the references rather
 * than by the ids of the definition keeps an overlay whose bitmap could
 * not be attached from releasing another window's bitmap of that id.
 */
void
SWBWinOverlay_ReleaseWindowBitmaps(SWBWindowRecord *record)
{
   for (uint32_t n = 0; n < SWB_NUM_OVERLAYS; n++) {
      if (record->bitmaps[n] != nullptr) {
         SWBWinOverlay_Release(record->bitmaps[n]->bitmapId);
         record->bitmaps[n] = nullptr;
      }
   }
}

bool
SWBWinOverlay_Release(uint32_t bitmapId)
{
   NodeListNode *prev = nullptr;
   for (NodeListNode *n = swb.overlayList.head; n != nullptr; prev = n, n = n->next) {
      SWBWinOverlayBitmap *b = (SWBWinOverlayBitmap *)NODELIST_PAYLOAD(n);
      if (b->bitmapId != bitmapId) {
         continue;
      }
      if (--b->refCount > 0) {
         return false;
      }
      SWBWinOverlay_Free(b);
      if (prev == nullptr) {
         swb.overlayList.head = n->next;
      } else {
         prev->next = n->next;
      }
      if (swb.overlayList.tail == n) {
         swb.overlayList.tail = prev;
      }
      NodePool_Put(n, swb.overlayPool);
      return true;
   }
   return false;
}

void
SWBWinOverlay_FreeAll(void)
{
   for (NodeListNode *n = swb.overlayList.head; n != nullptr; n = n->next) {
      SWBWinOverlay_Free((SWBWinOverlayBitmap *)NODELIST_PAYLOAD(n));
   }
   NodeList_Clear(&swb.overlayList);
}
