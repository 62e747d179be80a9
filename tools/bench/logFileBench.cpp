/*
 * Log file output per line: Log_Info through the file output (prefix,
 * throttle check, recent-lines ring, one write) against snprintf plus one
 * write of a line of the same length to a plain file.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>

#include "dictionary.h"
#include "log.h"
#include "logFile.h"

static std::string
BenchDir()
{
   char tmpl[] = "/tmp/nvl-logfile-bench-XXXXXX";
   const char *dir = mkdtemp(tmpl);

   return dir != nullptr ? dir : "/tmp";
}

static void
BM_LogInfoToFile(benchmark::State &state)
{
   std::string dir = BenchDir();
   std::string path = dir + "/bench.log";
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
   for (auto _ : state) {
      Log_Info("bench: value %d %s\n", 42, "some text of a typical length");
   }
   Log_Exit();
   Dictionary_Free(dict);
   unlink(path.c_str());
   rmdir(dir.c_str());
}
BENCHMARK(BM_LogInfoToFile);

static void
BM_SnprintfWriteToFile(benchmark::State &state)
{
   std::string dir = BenchDir();
   std::string path = dir + "/raw.log";
   int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
   char line[256];

   for (auto _ : state) {
      int n = snprintf(line, sizeof line,
                       "2026-01-01T00:00:00.000Z In(05) main bench: value %d %s\n", 42,
                       "some text of a typical length");
      ssize_t ignored = write(fd, line, (size_t)n);
      benchmark::DoNotOptimize(ignored);
   }
   close(fd);
   unlink(path.c_str());
   rmdir(dir.c_str());
}
BENCHMARK(BM_SnprintfWriteToFile);

BENCHMARK_MAIN();
