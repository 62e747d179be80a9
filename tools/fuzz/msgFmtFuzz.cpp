/*
 * The positional formatter on bytes from outside: flat argument blocks
 * (array and strings, strings as offsets) as they travel between
 * processes, and formats as a catalogue gives them.
 *    byte 0   bit 7 clear: a block; bits 0-3: its argument count;
 *             bits 4-6: the format (row of kFormats)
 *             bit 7 set: the rest is a format, filled with fixed arguments
 *    byte 1   size of the bounded form's destination
 *    rest     the block (copied to an 8-aligned heap block of exactly its
 *             size) or the format
 * A block the offsets check accepts must format without reading outside
 * it; the bounded form never writes past its destination and agrees with
 * the allocating one.
 */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzzSupport.h"
#include "msgfmt.h"

namespace {

const char *const kFormats[] = {
   "%s %d %ls %s",
   "%2$s %1$d",
   "%d %u %x %lld %c %lc %f %p",
   "%-8.3s|%08d|%+.2e|%#o|%'d",
   "%S %hs %hhd %hd %zd %jd %td",
   "@&!*@*@(msg.x)%s",
   "%1$ls %1$ls %2$s",
   "no directives at all %%",
};

bool
Capture(MsgFmtArg **args, int *n, const char *fmt, ...)
{
   va_list va;
   char *err = nullptr;

   va_start(va, fmt);
   bool ok = MsgFmt_GetArgsSimple(fmt, va, args, n, &err);
   va_end(va);
   free(err);
   return ok;
}

/* Both forms on one format; the bounded one into an exact-size block. */
void
FormatBoth(const char *fmt, const MsgFmtArg *args, int n, size_t dstSize, bool allocating)
{
   char *dst = static_cast<char *>(malloc(dstSize > 0 ? dstSize : 1));
   int r = MsgFmt_Snprintf(dst, dstSize, fmt, args, n);
   if (r >= 0 && dstSize > 0 && strlen(dst) >= dstSize) {
      nvlfuzz::Fail("bounded output not terminated inside its destination");
   }
   if (allocating) {
      size_t len = 0;
      char *all = MsgFmt_Asprintf(&len, fmt, args, n);
      if ((all == nullptr) != (r < 0)) {
         nvlfuzz::Fail("bounded and allocating forms disagree on failure");
      }
      if (all != nullptr) {
         if ((size_t)r != len) {
            fprintf(stderr, "bounded %d [%s], allocating %zu [%s]\n", r, dst, len, all);
            nvlfuzz::Fail("bounded and allocating forms disagree on the length");
         }
         if (dstSize > 0 && strncmp(all, dst, dstSize - 1) != 0 && len < dstSize) {
            nvlfuzz::Fail("bounded and allocating forms disagree on the text");
         }
         free(all);
      }
   }
   free(dst);
}

/* Huge widths are the bounded form's business; the allocating one builds them. */
bool
HasHugeNumber(const char *fmt)
{
   int run = 0;
   for (const char *p = fmt; *p != '\0'; p++) {
      run = (*p >= '0' && *p <= '9') ? run + 1 : 0;
      if (run >= 6) {
         return true;
      }
   }
   return false;
}

int
Lit(void *, const char *, int)
{
   return 0;
}

int
Spec(void *, const char *, unsigned int, const char *, unsigned int)
{
   return 0;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 2) {
      return 0;
   }
   uint8_t how = data[0];
   size_t dstSize = data[1];
   const uint8_t *rest = data + 2;
   size_t len = size - 2;

   if (how & 0x80) {
      static MsgFmtArg *fixed = nullptr;
      static int numFixed = 0;
      if (fixed == nullptr &&
          !Capture(&fixed, &numFixed, "%s %d %ls %lld %f %p %c %s", "text", -7, L"wide",
                   (long long)1 << 40, 2.5, (void *)&numFixed, 'q',
                   "@&!*@*@(msg.id)English")) {
         abort();
      }
      std::string fmt(reinterpret_cast<const char *>(rest), len);
      FormatBoth(fmt.c_str(), fixed, numFixed, dstSize, !HasHugeNumber(fmt.c_str()));
      (void)MsgFmt_Parse(Lit, Spec, nullptr, fmt.c_str());
      /* "%0" and "%n" in a numbered format are fatal by design. */
      if (fmt.find("%0") == std::string::npos && fmt.find("%n") == std::string::npos) {
         (void)MsgFmt_ParseNumbered(Lit, Spec, nullptr, fmt.c_str());
      }
      return 0;
   }

   int n = how & 0x0F;
   const char *fmt = kFormats[(how >> 4) & 7];
   if (len < (size_t)n * sizeof(MsgFmtArg)) {
      return 0;
   }
   /* malloc's blocks are aligned for MsgFmtArg, as a received block is. */
   MsgFmtArg *args = static_cast<MsgFmtArg *>(malloc(len > 0 ? len : 1));
   memcpy(args, rest, len);
   if (MsgFmt_ArgsFromOffsets(args, n, reinterpret_cast<char *>(args) + len) == 0) {
      FormatBoth(fmt, args, n, dstSize, true);
   }
   free(args);
   return 0;
}
