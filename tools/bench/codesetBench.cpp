/*
 * UTF-8 <-> UTF-16 conversion of 1 MiB of mixed text through both
 * code-set engines, against ICU's own u_strFromUTF8 / u_strToUTF8.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>
#include <unicode/ustring.h>

#include "codeset.h"

namespace {

/* ASCII, Latin-1, Greek, CJK and emoji in the proportions of real text. */
const std::string &
MixedText()
{
   static std::string text;
   if (text.empty()) {
      const char *pieces[] = {
         "The quick brown fox jumps over the lazy dog. ",
         "caf\xC3\xA9 na\xC3\xAFve r\xC3\xA9sum\xC3\xA9 ",
         "\xCE\xB1\xCE\xB2\xCE\xB3\xCE\xB4 ",
         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xA7\xE3\x81\x99 ",
         "\xF0\x9F\x98\x80\xF0\x9F\x9A\x80 ",
      };
      for (size_t i = 0; text.size() < (1u << 20); i++) {
         text += pieces[i % 5];
      }
      text.resize(1u << 20);
      /* Do not end inside a character. */
      while ((text.back() & 0xC0) == 0x80 || (unsigned char)text.back() >= 0xC0) {
         text.pop_back();
      }
   }
   return text;
}

void
SelectEngine(bool icu)
{
   static std::string withData;
   static std::string withoutData;
   if (withData.empty()) {
      char a[] = "/tmp/nvl-codeset-bench-XXXXXX";
      char b[] = "/tmp/nvl-codeset-bench-XXXXXX";
      withData = mkdtemp(a);
      withoutData = mkdtemp(b);
      FILE *f = fopen((withData + "/" CODESET_ICU_DATA_FILE).c_str(), "w");
      fclose(f);
   }
   CodeSet_Init(icu ? withData.c_str() : withoutData.c_str());
}

void
Utf8ToUtf16(benchmark::State &state, bool icu)
{
   const std::string &text = MixedText();
   SelectEngine(icu);
   for (auto _ : state) {
      char *out;
      size_t len;
      if (!CodeSet_Utf8ToUtf16le(text.data(), text.size(), &out, &len)) {
         state.SkipWithError("conversion failed");
         break;
      }
      benchmark::DoNotOptimize(out);
      free(out);
   }
   state.SetBytesProcessed(state.iterations() * text.size());
}

void
Utf16ToUtf8(benchmark::State &state, bool icu)
{
   const std::string &text = MixedText();
   SelectEngine(true);
   char *utf16;
   size_t len16;
   CodeSet_Utf8ToUtf16le(text.data(), text.size(), &utf16, &len16);
   SelectEngine(icu);
   for (auto _ : state) {
      char *out;
      size_t len;
      if (!CodeSet_Utf16leToUtf8(utf16, len16, &out, &len)) {
         state.SkipWithError("conversion failed");
         break;
      }
      benchmark::DoNotOptimize(out);
      free(out);
   }
   free(utf16);
   state.SetBytesProcessed(state.iterations() * text.size());
}

void
BM_Utf8ToUtf16_Icu(benchmark::State &state) { Utf8ToUtf16(state, true); }
void
BM_Utf8ToUtf16_Builtin(benchmark::State &state) { Utf8ToUtf16(state, false); }
void
BM_Utf16ToUtf8_Icu(benchmark::State &state) { Utf16ToUtf8(state, true); }
void
BM_Utf16ToUtf8_Builtin(benchmark::State &state) { Utf16ToUtf8(state, false); }

/* ICU's direct calls, with a result buffer allocated per call as ours is. */
void
BM_Utf8ToUtf16_IcuDirect(benchmark::State &state)
{
   const std::string &text = MixedText();
   for (auto _ : state) {
      UErrorCode status = U_ZERO_ERROR;
      int32_t len = 0;
      UChar *out = (UChar *)malloc((text.size() + 2) * sizeof(UChar));
      u_strFromUTF8(out, text.size() + 2, &len, text.data(), text.size(), &status);
      if (U_FAILURE(status)) {
         state.SkipWithError("u_strFromUTF8 failed");
         free(out);
         break;
      }
      benchmark::DoNotOptimize(out);
      free(out);
   }
   state.SetBytesProcessed(state.iterations() * text.size());
}

void
BM_Utf16ToUtf8_IcuDirect(benchmark::State &state)
{
   const std::string &text = MixedText();
   UErrorCode status = U_ZERO_ERROR;
   int32_t len16 = 0;
   UChar *utf16 = (UChar *)malloc((text.size() + 2) * sizeof(UChar));
   u_strFromUTF8(utf16, text.size() + 2, &len16, text.data(), text.size(), &status);
   for (auto _ : state) {
      int32_t len = 0;
      status = U_ZERO_ERROR;
      char *out = (char *)malloc(len16 * 3 + 4);
      u_strToUTF8(out, len16 * 3 + 4, &len, utf16, len16, &status);
      if (U_FAILURE(status)) {
         state.SkipWithError("u_strToUTF8 failed");
         free(out);
         break;
      }
      benchmark::DoNotOptimize(out);
      free(out);
   }
   free(utf16);
   state.SetBytesProcessed(state.iterations() * text.size());
}

BENCHMARK(BM_Utf8ToUtf16_Icu);
BENCHMARK(BM_Utf8ToUtf16_Builtin);
BENCHMARK(BM_Utf8ToUtf16_IcuDirect);
BENCHMARK(BM_Utf16ToUtf8_Icu);
BENCHMARK(BM_Utf16ToUtf8_Builtin);
BENCHMARK(BM_Utf16ToUtf8_IcuDirect);

} // namespace

BENCHMARK_MAIN();
