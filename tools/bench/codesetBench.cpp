/*
 * UTF-8 <-> UTF-16 conversion of 1 MiB of mixed text through both
 * code-set engines, against ICU's own u_strFromUTF8 / u_strToUTF8, both
 * in every iteration ("ratio": the engine over ICU's direct call).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>
#include <unicode/ustring.h>

#include "codeset.h"
#include "interleaved.h"

namespace {

/* ASCII, Latin-1, Greek, CJK and emoji in the proportions of real text. */
const std::string &
MixedText()
{
   // Built on the first call and kept for the program's life, so the benchmarks all convert the
   // same bytes and may hold the reference.
   static std::string text;
   if (text.empty()) {
      const char *pieces[] = {
         "The quick brown fox jumps over the lazy dog. ",
         "caf\xC3\xA9 na\xC3\xAFve r\xC3\xA9sum\xC3\xA9 ",
         "\xCE\xB1\xCE\xB2\xCE\xB3\xCE\xB4 ",
         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xA7\xE3\x81\x99 ",
         "\xF0\x9F\x98\x80\xF0\x9F\x9A\x80 ",
      };
      // Whole pieces go in turn until the size reaches 1 MiB; the resize then cuts to exactly
      // 1048576 bytes, which may fall inside a character.
      for (size_t i = 0; text.size() < (1u << 20); i++) {
         text += pieces[i % 5];
      }
      text.resize(1u << 20);
      /* Do not end inside a character. */
      while ((text.back() & 0xC0) == 0x80 || (unsigned char)text.back() >= 0xC0) {
         // Continuation bytes go first, then their lead byte: a tail of E6 97 loses both. A
         // complete multi-byte character at the end goes too, so the text ends in ASCII, slightly
         // under 1 MiB.
         text.pop_back();
      }
   }
   return text;
}

// The engine follows from the directory given to CodeSet_Init: one holds an empty file under the
// ICU data file's name, the other holds nothing. Both are made once; each call initializes again,
// so the last call decides.
void
SelectEngine(bool icu)
{
   static std::string withData;
   static std::string withoutData;
   if (withData.empty()) {
      // mkdtemp writes the chosen name over the X's, so these must be writable arrays.
      char a[] = "/tmp/nvl-codeset-bench-XXXXXX";
      char b[] = "/tmp/nvl-codeset-bench-XXXXXX";
      withData = mkdtemp(a);
      withoutData = mkdtemp(b);
      FILE *f = fopen((withData + "/" CODESET_ICU_DATA_FILE).c_str(), "w");
      fclose(f);
   }
   CodeSet_Init(icu ? withData.c_str() : withoutData.c_str());
}

/* ICU's direct calls, with a result buffer allocated per call as ours is. */
bool
IcuDirectFromUtf8(const std::string &text)
{
   UErrorCode status = U_ZERO_ERROR;
   int32_t len = 0;
   // UTF-16 never needs more units than UTF-8 has bytes: ASCII gives 1 for 1, an emoji 2 for 4.
   UChar *out = (UChar *)malloc((text.size() + 2) * sizeof(UChar));
   u_strFromUTF8(out, text.size() + 2, &len, text.data(), text.size(), &status);
   benchmark::DoNotOptimize(out);
   free(out);
   return !U_FAILURE(status);
}

bool
IcuDirectToUtf8(const UChar *utf16, int32_t len16)
{
   int32_t len = 0;
   UErrorCode status = U_ZERO_ERROR;
   // A single unit becomes at most 3 bytes, and a surrogate pair 4 for its two units, so three per
   // unit is enough.
   char *out = (char *)malloc(len16 * 3 + 4);
   u_strToUTF8(out, len16 * 3 + 4, &len, utf16, len16, &status);
   benchmark::DoNotOptimize(out);
   free(out);
   return !U_FAILURE(status);
}

void
Utf8ToUtf16(benchmark::State &state, bool icu)
{
   const std::string &text = MixedText();
   SelectEngine(icu);
   bool ok = true;
   // The reference converts before it looks at ok, so an earlier failure never short-circuits its
   // work out of the timing.
   nvlbench::RunInterleaved(
      state,
      [&] {
         char *out;
         size_t len;
         if (!CodeSet_Utf8ToUtf16le(text.data(), text.size(), &out, &len)) {
            ok = false;
            return;
         }
         benchmark::DoNotOptimize(out);
         free(out);
      },
      [&] { ok = IcuDirectFromUtf8(text) && ok; });
   if (!ok) {
      state.SkipWithError("conversion failed");
   }
   state.SetBytesProcessed(state.iterations() * text.size());
}

void
Utf16ToUtf8(benchmark::State &state, bool icu)
{
   const std::string &text = MixedText();
   // The input is made by the ICU engine whichever one is measured, so both get identical UTF-16;
   // the switch to the measured engine must come after it.
   SelectEngine(true);
   char *utf16;
   size_t len16;
   CodeSet_Utf8ToUtf16le(text.data(), text.size(), &utf16, &len16);
   SelectEngine(icu);
   /* ICU's own calls take the same text as host-order UTF-16. */
   UErrorCode status = U_ZERO_ERROR;
   int32_t icuLen16 = 0;
   UChar *icu16 = (UChar *)malloc((text.size() + 2) * sizeof(UChar));
   u_strFromUTF8(icu16, text.size() + 2, &icuLen16, text.data(), text.size(), &status);
   bool ok = true;
   nvlbench::RunInterleaved(
      state,
      [&] {
         char *out;
         size_t len;
         if (!CodeSet_Utf16leToUtf8(utf16, len16, &out, &len)) {
            ok = false;
            return;
         }
         benchmark::DoNotOptimize(out);
         free(out);
      },
      [&] { ok = IcuDirectToUtf8(icu16, icuLen16) && ok; });
   if (!ok) {
      state.SkipWithError("conversion failed");
   }
   free(icu16);
   free(utf16);
   // Counted in UTF-8 bytes, as in the other direction, so the two rates compare.
   state.SetBytesProcessed(state.iterations() * text.size());
}

void
BM_Utf8ToUtf16_IcuVsIcuDirect(benchmark::State &state) { Utf8ToUtf16(state, true); }
void
BM_Utf8ToUtf16_BuiltinVsIcuDirect(benchmark::State &state) { Utf8ToUtf16(state, false); }
void
BM_Utf16ToUtf8_IcuVsIcuDirect(benchmark::State &state) { Utf16ToUtf8(state, true); }
void
BM_Utf16ToUtf8_BuiltinVsIcuDirect(benchmark::State &state) { Utf16ToUtf8(state, false); }

// Manual time, since an iteration runs both the engine and its reference and the library's own
// clock would add them together.
BENCHMARK(BM_Utf8ToUtf16_IcuVsIcuDirect)->UseManualTime();
BENCHMARK(BM_Utf8ToUtf16_BuiltinVsIcuDirect)->UseManualTime();
BENCHMARK(BM_Utf16ToUtf8_IcuVsIcuDirect)->UseManualTime();
BENCHMARK(BM_Utf16ToUtf8_BuiltinVsIcuDirect)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
