/*
 * Feeds UI bytes to the control manager's parsers: the first byte picks
 * a DisplayRPC payload or a 27-byte input mapping record. An accepted
 * DisplayRPC stays within the limits it promises; a mapping the codec
 * admits converts to the internal form and back to the same record.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "qelControl.h"
#include "qelControlMgr.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 1) {
      return 0;
   }
   const uint8_t *p = data + 1;
   size_t n = size - 1;
   if ((data[0] & 1) == 0) {
      QELControlMgrRPCRequest req;
      if (QELControlMgr_ParseDisplayRPC(p, (uint32_t)n, &req)) {
         if (req.count < 1 || req.count > QELCONTROLMGR_RPC_MAX_RECTS ||
             (req.single && req.count != 1)) {
            abort();
         }
         for (uint32_t i = 0; i < req.count; i++) {
            const Rect &r = req.rects[i];
            if (r.right < r.left || r.bottom < r.top ||
                (int64_t)r.right - r.left > QELCONTROLMGR_RPC_MAX_EXTENT ||
                (int64_t)r.bottom - r.top > QELCONTROLMGR_RPC_MAX_EXTENT) {
               abort();
            }
         }
      }
      return 0;
   }
   if (n < sizeof(QELInputMapping)) {
      return 0;
   }
   QELInputMapping m;
   memcpy(&m, p, sizeof m);
   if (!QELControl_IsValidInputMapping(&m)) {
      return 0;
   }
   QELInputMappingRecord rec;
   QELControlMgr_MappingFromWire((const uint8_t *)&m, &rec);
   uint8_t back[27];
   QELControlMgr_MappingToWire(&rec, back);
   QELInputMappingRecord again;
   QELControlMgr_MappingFromWire(back, &again);
   if (memcmp(&rec, &again, sizeof rec) != 0) {
      abort();
   }
   return 0;
}
