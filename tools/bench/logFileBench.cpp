/*
 * Log file output per line: Log_Info through the file output (prefix,
 * throttle check, recent-lines ring, one write) against snprintf plus one
 * write of a line of the same length to a plain file, both in every
 * iteration, a batch of lines each ("ratio": Log over snprintf plus write).
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>

#include "dictionary.h"
#include "interleaved.h"
#include "log.h"
#include "logFile.h"

static std::string
BenchDir()
{
   char tmpl[] = "/tmp/nvl-logfile-bench-XXXXXX";
   const char *dir = mkdtemp(tmpl);

   return dir != nullptr ? dir : "/tmp";
}

/* Lines per timed batch: one line is too short to time alone. */
static const int kBatch = 100;

static void
BM_LogInfoToFileVsSnprintfWrite(benchmark::State &state)
{
   std::string dir = BenchDir();
   std::string path = dir + "/bench.log";
   std::string rawPath = dir + "/raw.log";
   Dictionary *dict = Dictionary_Create();

   Log_Exit();
   Dict_SetString(dict, path.c_str(), "%s", "log.fileName");
   Dict_SetLong(dict, 0, "%s", "log.throttleBytesPerSec");   // never throttle
   Dict_SetLong(dict, 0, "%s", "log.keepOld");
   if (Log_InitWithFileOutput(nullptr, dict, nullptr, false) == nullptr) {
      state.SkipWithError("no log file");
      Dictionary_Free(dict);
      return;
   }
   int fd = open(rawPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
   char line[256];
   nvlbench::RunInterleaved(
      state,
      [] {
         for (int i = 0; i < kBatch; i++) {
            Log_Info("bench: value %d %s\n", 42, "some text of a typical length");
         }
      },
      [fd, &line] {
         for (int i = 0; i < kBatch; i++) {
            int n = snprintf(line, sizeof line,
                             "2026-01-01T00:00:00.000Z In(05) main bench: value %d %s\n", 42,
                             "some text of a typical length");
            ssize_t ignored = write(fd, line, (size_t)n);
            benchmark::DoNotOptimize(ignored);
         }
      });
   state.SetItemsProcessed(state.iterations() * kBatch);
   close(fd);
   Log_Exit();
   Dictionary_Free(dict);
   unlink(path.c_str());
   unlink(rawPath.c_str());
   rmdir(dir.c_str());
}
BENCHMARK(BM_LogInfoToFileVsSnprintfWrite)->UseManualTime();

BENCHMARK_MAIN();
