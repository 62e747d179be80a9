/*
 * Fuzz target for the DXBC shader-chunk finder. The input lies in an
 * exact-size heap copy so that any read past it is caught; for half the
 * inputs (chosen by the first byte) the total-size word at +24 is set to
 * the input's length, so that mutations reach the chunk table. A chunk
 * found must lie inside the input.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "dxbc.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size > UINT32_MAX) {
      return 0;
   }
   std::vector<uint8_t> copy(data, data + size);
   if (size >= 28 && (data[0] & 1) == 0) {
      uint32_t n = (uint32_t)size;
      memcpy(copy.data() + 24, &n, 4);
   }
   uint8_t *heap = static_cast<uint8_t *>(calloc(size == 0 ? 1 : size, 1));
   if (size > 0) {
      memcpy(heap, copy.data(), size);
   }
   uint32_t chunkSize = 0;
   const uint8_t *found = DXBC_FindShaderChunk(heap, (uint32_t)size, &chunkSize);
   if (found != nullptr &&
       (found < heap + 8 || found > heap + size || chunkSize > (size_t)(heap + size - found))) {
      fprintf(stderr, "fuzz property broken: shader chunk outside the input\n");
      abort();
   }
   free(heap);
   return 0;
}
