/*
 * Fuzz target: decoding a run-length coded tile mask (the form the
 * update cache receives), over a rectangle picked by the first bytes,
 * then re-encoding what was decoded.
 */
#include <stdint.h>
#include <stddef.h>

#include <vector>

#include "qvncBitmask.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 6) {
      return 0;
   }
   uint32_t tile = 8u << (data[0] % 3);
   uint32_t w = 1 + data[1] * 4, h = 1 + data[2] * 4;
   uint32_t x = data[3] * 2, y = data[4] * 2, rw = data[5] * 3;
   QVNCBitmask *m = QVNCBitmask_Create(w, h, tile);
   if (m == nullptr) {
      return 0;
   }
   uint32_t n = QVNCBitmask_DecodeRect(m, x, y, rw, rw, data + 6, (uint32_t)(size - 6));
   if (n != QVNC_BITMASK_DECODE_FAILED) {
      std::vector<uint8_t> out(QVNCBitmask_CodedSizeBound((uint64_t)m->tilesX * m->tilesY) + 16);
      QVNCBitmask_Encode(m, out.data(), (uint32_t)out.size());
   }
   QVNCBitmask_Destroy(m);
   return 0;
}
