/*
 * Vectored write speed: FileIO_Writev of 100 entries of 100 bytes (which
 * coalesces them into one bounce buffer under the default settings)
 * against one direct writev(2) of the same entries. Both write to a
 * scratch file of its own that is rewound each round, both in every
 * iteration ("ratio": coalesced over direct).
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
#include "interleaved.h"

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
BM_Writev_CoalescedVsDirect(benchmark::State &state)
{
   Scratch coalesced, direct;
   size_t n = 0;
   nvlbench::RunInterleaved(
      state,
      [&] {
         lseek(coalesced.fd.fd, 0, SEEK_SET);
         FileIOResult r = FileIO_Writev(&coalesced.fd, coalesced.entries.data(), kEntries,
                                        kEntries * kLen, &n);
         benchmark::DoNotOptimize(r);
      },
      [&] {
         lseek(direct.fd.fd, 0, SEEK_SET);
         ssize_t r = writev(direct.fd.fd, (const struct iovec *)direct.entries.data(), kEntries);
         benchmark::DoNotOptimize(r);
      });
   state.SetBytesProcessed(state.iterations() * kEntries * kLen);
}

BENCHMARK(BM_Writev_CoalescedVsDirect)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
