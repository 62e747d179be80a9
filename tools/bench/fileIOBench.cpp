/*
 * Vectored write speed: FileIO_Writev of 100 entries of 100 bytes (which
 * coalesces them into one bounce buffer under the default settings)
 * against one direct writev(2) of the same entries. Both write to a
 * scratch file that is rewound each round. Compare Coalesced/Direct.
 */
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fileIO.h"

namespace {

constexpr int kEntries = 100;
constexpr size_t kLen = 100;

struct Scratch {
   std::string path;
   FileIODescriptor fd;
   std::vector<std::string> data;
   std::vector<IOVectorEntry> entries;

   Scratch()
   {
      char tmpl[] = "/tmp/nvlFileIOBenchXXXXXX";
      int raw = mkstemp(tmpl);
      path = tmpl;
      fd = FileIO_AdoptFd(raw, O_RDWR);
      for (int i = 0; i < kEntries; i++) {
         data.emplace_back(kLen, (char)('a' + i % 26));
      }
      for (auto &d : data) {
         entries.push_back({ d.data(), kLen });
      }
   }
   ~Scratch()
   {
      FileIO_Close(&fd);
      unlink(path.c_str());
   }
};

void
BM_Writev_Coalesced(benchmark::State &state)
{
   Scratch s;
   size_t n = 0;
   for (auto _ : state) {
      lseek(s.fd.fd, 0, SEEK_SET);
      FileIOResult r = FileIO_Writev(&s.fd, s.entries.data(), kEntries,
                                     kEntries * kLen, &n);
      benchmark::DoNotOptimize(r);
   }
   state.SetBytesProcessed(state.iterations() * kEntries * kLen);
}

void
BM_Writev_Direct(benchmark::State &state)
{
   Scratch s;
   for (auto _ : state) {
      lseek(s.fd.fd, 0, SEEK_SET);
      ssize_t r = writev(s.fd.fd, (const struct iovec *)s.entries.data(),
                         kEntries);
      benchmark::DoNotOptimize(r);
   }
   state.SetBytesProcessed(state.iterations() * kEntries * kLen);
}

BENCHMARK(BM_Writev_Coalesced);
BENCHMARK(BM_Writev_Direct);

} // namespace

BENCHMARK_MAIN();
