/*
 * Fuzz target for the GL side's reading of guest stream-output
 * declarations and blend descriptions: the first byte picks the
 * rasterized stream, the next 16 bytes are the four strides, the rest are
 * 16-byte output elements (as many as there are, past the 512 limit too);
 * the same bytes are also read as 10-byte blend-target records.
 * Properties: a declaration is refused exactly when it has more than 512
 * elements or a slot or stream outside 0..3; an accepted one has its
 * entries sorted by buffer, counted per buffer, and never more entries
 * than elements; a dual-source blend state blends on target 0 alone.
 */
#include <stdint.h>
#include <string.h>

#include <vector>

#include "GLContext.h"
#include "fuzzSupport.h"
#include "qelMemMgr.h"

namespace {

void
CheckDeclaration(const uint8_t *data, size_t size)
{
   if (size < 17) {
      return;
   }
   uint32_t rasterized = data[0];
   uint32_t strides[4];
   memcpy(strides, data + 1, sizeof strides);
   size_t count = (size - 17) / sizeof(GLStreamOutElement);
   std::vector<GLStreamOutElement> elements(count + 1);
   memcpy(elements.data(), data + 17, count * sizeof(GLStreamOutElement));
   bool valid = count <= GLSTREAMOUT_MAX_ELEMENTS;
   for (size_t i = 0; i < count; i++) {
      valid = valid && elements[i].outputSlot <= 3 && elements[i].stream <= 3;
   }
   GLStreamOut *so = GLStreamOut_Define((uint32_t)count, 4, rasterized, strides, elements.data());
   if ((so != nullptr) != valid) {
      nvlfuzz::Fail("refused exactly the declarations that index past the tables");
   }
   if (so == nullptr) {
      return;
   }
   if (so->entryCount > count || so->bufferCount > 4) {
      nvlfuzz::Fail("no more entries than elements, at most four buffers");
   }
   uint32_t perBuffer = 0;
   for (uint32_t k = 0; k < so->bufferCount; k++) {
      perBuffer += so->entriesPerBuffer[k];
   }
   if (perBuffer != so->entryCount) {
      nvlfuzz::Fail("every entry counted for its buffer");
   }
   for (uint32_t i = 0; i < so->entryCount; i++) {
      const GLStreamOutEntry &e = so->entriesByBuffer[i];
      if (e.buffer >= so->bufferCount || e.stream > 3 ||
          (i > 0 && e.buffer < so->entriesByBuffer[i - 1].buffer)) {
         nvlfuzz::Fail("entries sorted by a buffer that exists");
      }
   }
   GLStreamOut_Release(so);
}

void
CheckBlend(const uint8_t *data, size_t size)
{
   size_t count = size / sizeof(GLBlendTargetDesc);
   std::vector<GLBlendTargetDesc> targets(count + 1);
   memcpy(targets.data(), data, count * sizeof(GLBlendTargetDesc));
   GLBlendState *st = GLBlendState_Define(data[0] & 1, 1, targets.data(), (uint32_t)count);
   if (st->dualSource) {
      for (int i = 1; i < 8; i++) {
         if (st->targets[i].enable) {
            nvlfuzz::Fail("a dual-source state blends on target 0 alone");
         }
      }
   }
   GLBlendState_Destroy(st);
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static bool started = false;
   if (!started) {
      QELMemMgr_Init();
      started = true;
   }
   if (size == 0) {
      return 0;
   }
   CheckDeclaration(data, size);
   CheckBlend(data, size);
   return 0;
}
