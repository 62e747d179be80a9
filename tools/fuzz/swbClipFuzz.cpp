/*
 * Fuzz target for the clip and ungrab region text of a window: the text
 * (up to the first NUL) is parsed and checked against an independent
 * tokenisation. A list comes back exactly when the text is one or more
 * groups of four blank-separated 32-bit decimal integers, and it holds
 * those values in order.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzzSupport.h"
#include "qelLock.h"
#include "qelMemMgr.h"
#include "swb.h"

namespace {

bool
ReferenceParse(const std::string &text, std::vector<int32_t> *values)
{
   size_t i = 0;
   while (i < text.size()) {
      if (text[i] == ' ' || text[i] == '\t') {
         i++;
         continue;
      }
      size_t start = i;
      if (text[i] == '+' || text[i] == '-') {
         i++;
      }
      size_t digits = i;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
         i++;
      }
      if (i == digits || (i < text.size() && text[i] != ' ' && text[i] != '\t')) {
         return false;
      }
      /* Value by hand, saturating far beyond the 32-bit range. */
      int64_t v = 0;
      for (size_t k = digits; k < i; k++) {
         v = v * 10 + (text[k] - '0');
         if (v > (int64_t)1 << 40) {
            v = (int64_t)1 << 40;
         }
      }
      if (text[start] == '-') {
         v = -v;
      }
      if (v < INT32_MIN || v > INT32_MAX) {
         return false;
      }
      values->push_back((int32_t)v);
   }
   return !values->empty() && values->size() % 4 == 0 &&
          values->size() / 4 <= SWBCLIP_MAX_RECTS;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static bool ready = [] {
      QELLock_Init();
      QELMemMgr_Init();
      return true;
   }();
   (void)ready;
   std::string text;
   if (size != 0) {
      text.assign((const char *)data, strnlen((const char *)data, size));
   }
   std::vector<int32_t> expected;
   bool ok = ReferenceParse(text, &expected);
   SWBClip *clip = SWBClip_Parse(text.c_str());
   if ((clip != nullptr) != ok) {
      nvlfuzz::Fail("parse result differs from the reference");
   }
   if (clip == nullptr) {
      return 0;
   }
   if (clip->refCount != 1 || clip->count != expected.size() / 4) {
      nvlfuzz::Fail("list header");
   }
   for (uint32_t i = 0; i < clip->count; i++) {
      const Rect &r = clip->rects[i];
      if (r.left != expected[i * 4] || r.top != expected[i * 4 + 1] ||
          r.right != expected[i * 4 + 2] || r.bottom != expected[i * 4 + 3]) {
         nvlfuzz::Fail("rectangle values");
      }
   }
   SWBClip_Release(clip);
   return 0;
}
