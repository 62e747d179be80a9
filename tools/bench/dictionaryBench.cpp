/*
 * Loading a 10,000-entry dictionary file and looking every name up,
 * against the plain way: read the file, split lines at " = ", put the
 * pairs in a std::unordered_map. Both run in every iteration ("ratio":
 * dictionary over plain map).
 */
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "dictionary.h"
#include "interleaved.h"

namespace {

// A temporary file is written once, when Data() is first called, and both loaders then read that
// file and look up the same names in the same order. BM_DictionaryVsUnorderedMap tries the
// dictionary road once before timing, then hands both loaders to RunInterleaved. Each loader adds
// up the first character of the values it finds and passes the sum to DoNotOptimize, so the
// lookups cannot be optimized away.
const int kEntries = 10000;

struct Fixture {
   std::string path;
   std::vector<std::string> names;

   Fixture()
   {
      // mkstemp replaces the X's in place, so the template must be a writable array and path is
      // copied only afterwards.
      char tmpl[] = "/tmp/dictionaryBenchXXXXXX";
      int fd = mkstemp(tmpl);
      path = tmpl;
      std::string body = "# bench\n.encoding = \"UTF-8\"\n";
      for (int i = 0; i < kEntries; i++) {
         // Entry 100 becomes section3.key100 = "value number 700". The sections repeat after 97,
         // but the running number keeps each name unique.
         std::string name = "section" + std::to_string(i % 97) + ".key" + std::to_string(i);
         names.push_back(name);
         body += name + " = \"value number " + std::to_string(i * 7) + "\"\n";
      }
      if (write(fd, body.data(), body.size()) != (ssize_t)body.size()) {
         abort();
      }
      close(fd);
   }
   ~Fixture() { unlink(path.c_str()); }
};

Fixture &
Data()
{
   // Built on the first call and destroyed at normal exit, which removes the file.
   static Fixture f;
   return f;
}

bool
DictionaryLoadAndLookup(Fixture &f)
{
   Dictionary *d = Dictionary_Create();
   if (!Dictionary_LoadUTF8(d, f.path.c_str(), nullptr)) {
      Dictionary_Free(d);
      return false;
   }
   size_t total = 0;
   for (const std::string &n : f.names) {
      const char *v = Dictionary_GetAsText(d, n.c_str());
      total += v != nullptr ? v[0] : 0;
   }
   benchmark::DoNotOptimize(total);
   Dictionary_Free(d);
   return true;
}

void
PlainReadSplitUnorderedMap(Fixture &f)
{
   std::ifstream in(f.path);
   std::stringstream ss;
   ss << in.rdbuf();
   std::string text = ss.str();
   std::unordered_map<std::string, std::string> map;
   size_t pos = 0;
   while (pos < text.size()) {
      size_t lf = text.find('\n', pos);
      if (lf == std::string::npos) {
         // A last line without a newline ends at the text's end; pos then passes the size and the
         // loop stops.
         lf = text.size();
      }
      std::string_view line(text.data() + pos, lf - pos);
      size_t eq = line.find(" = ");
      if (eq != std::string_view::npos && !line.empty() && line[0] != '#') {
         std::string_view v = line.substr(eq + 3);
         if (v.size() >= 2 && v.front() == '"') {
            // Drops the first and last characters, which in the fixture's lines are the two
            // quotes.
            v = v.substr(1, v.size() - 2);
         }
         map.emplace(std::string(line.substr(0, eq)), std::string(v));
      }
      pos = lf + 1;
   }
   size_t total = 0;
   for (const std::string &n : f.names) {
      auto it = map.find(n);
      total += it != map.end() ? it->second[0] : 0;
   }
   benchmark::DoNotOptimize(total);
}

void
BM_DictionaryVsUnorderedMap(benchmark::State &state)
{
   Fixture &f = Data();
   // The timed lambda ignores the result, so a load that fails is caught here.
   if (!DictionaryLoadAndLookup(f)) {
      state.SkipWithError("load failed");
      return;
   }
   nvlbench::RunInterleaved(
      state, [&f] { DictionaryLoadAndLookup(f); }, [&f] { PlainReadSplitUnorderedMap(f); });
   state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_DictionaryVsUnorderedMap)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
