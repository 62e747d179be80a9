/*
 * Fuzz target for the SPIR-V module reader. The input's words lie in an
 * exact-size heap copy so that any read past them is caught. Bit 0 of the
 * first byte, when set, replaces the header with a valid 1.3 one (bound
 * from the input's word count), so that mutations reach the instruction
 * walk. Every lookup the transformer can make must answer without a
 * crash, and a parse must leave no bytes of its memory kind behind.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "fuzzMemMgr.h"
#include "fuzzSupport.h"
#include "qelMemMgr.h"
#include "spirvParse.h"

namespace {

void
Lookups(SPIRVParsedModule *m, uint32_t wordCount)
{
   uint32_t limit = m->idBound < wordCount ? m->idBound : wordCount;
   for (uint32_t id = 0; id <= limit && id < 4096; id++) {
      const void *related = nullptr;
      const SPIRVParseIdRecord *rec = SPIRVParse_LookupId(m, id, &related);
      if (rec == nullptr && related != nullptr) {
         nvlfuzz::Fail("related record without an id record");
      }
      (void)SPIRVParse_LookupDecoration(m, id);
   }
   for (uint32_t i = 0; i < m->interfaceCount; i++) {
      (void)SPIRVParse_LookupDecoration(m, m->interfaceIds[i]);
   }
   for (uint32_t i = 0; i < m->compositeMemberCount; i++) {
      (void)SPIRVParse_LookupId(m, m->compositeMembers[i], nullptr);
   }
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   nvlfuzz::MemMgrReady();

   uint32_t count = (uint32_t)(size / 4);
   std::unique_ptr<uint32_t[]> words(new uint32_t[count > 0 ? count : 1]);
   if (count > 0) {
      memcpy(words.get(), data, 4 * (size_t)count);
   }
   if (size > 0 && (data[0] & 1) != 0 && count >= 5) {
      words[0] = 0x07230203;
      words[1] = 0x00010300;
      words[3] = count;
   }

   uint64_t before = QELMemMgr_GetActiveBytes(QELMemKind_Shim3DParse);
   SPIRVParsedModule module;
   if (SPIRVParse_Module(&module, words.get(), count)) {
      Lookups(&module, count);
   }
   SPIRVParse_Free(&module);
   if (QELMemMgr_GetActiveBytes(QELMemKind_Shim3DParse) != before) {
      nvlfuzz::Fail("parse left memory of its kind behind");
   }
   return 0;
}
