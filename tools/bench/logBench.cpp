/*
 * Log call costs: a filtered-out Log_Info (one threshold check), and a
 * logged line to a capturing output against snprintf plus write of the
 * same text, both in every iteration, a batch of lines each ("ratio": Log
 * over snprintf plus write).
 */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "interleaved.h"
#include "log.h"
#include "vthreadBase.h"

static void
BM_LogInfoFilteredOut(benchmark::State &state)
{
   Log_Exit();
   Log_SetLogLevel(0, LOGLEVEL_WARNING);
   Log_SetStderrLevel(0, -1);
   for (auto _ : state) {
      Log_Info("bench: value %d %s\n", 42, "text");
   }
   Log_SetLogLevel(0, LOGLEVEL_INFO);
}
BENCHMARK(BM_LogInfoFilteredOut);

/* A line output that writes prefix and text to /dev/null, as a file would. */
struct NullOutput {
   LogOutput head;
   char *path;
   int fd;
   LogPrefixSettings prefix;
};

static void
NullWrite(LogOutput *output, const LogLineRecord *record, size_t length, const char *text)
{
   NullOutput *out = reinterpret_cast<NullOutput *>(output);
   char line[512];
   size_t n = LogFormatLinePrefix(&out->prefix, record, line, sizeof line);

   if (n + length <= sizeof line) {
      memcpy(line + n, text, length);
      ssize_t ignored = write(out->fd, line, n + length);
      (void)ignored;
   }
}

/* Lines per timed batch: one line is too short to time alone. */
static const int kBatch = 100;

static void
BM_LogInfoToOutputVsSnprintfWrite(benchmark::State &state)
{
   static char name[] = "bench";
   static NullOutput out = {};

   Log_Exit();
   out.head.version = LOG_OUTPUT_VERSION;
   out.head.kind = LOG_OUTPUT_TYPE_FILE;
   out.head.name = name;
   out.head.minLogLevel = LOGLEVEL_INFO;
   out.head.minStderrLevel = -1;
   out.head.write = NullWrite;
   out.fd = open("/dev/null", O_WRONLY);
   out.prefix = { true, true, true, true, false };
   VThread_SetCurrentName("bench");
   Log_RegisterOutput(&out.head);
   int fd = open("/dev/null", O_WRONLY);
   char line[512];
   nvlbench::RunInterleaved(
      state,
      [] {
         for (int k = 0; k < kBatch; k++) {
            Log_Info("bench: value %d %s\n", 42, "text");
         }
      },
      [fd, &line] {
         for (int k = 0; k < kBatch; k++) {
            int n = snprintf(line, sizeof line,
                             "2026-01-01T00:00:00.000Z In(05) bench bench: value %d %s\n", 42,
                             "text");
            ssize_t ignored = write(fd, line, (size_t)n);
            (void)ignored;
         }
      });
   state.SetItemsProcessed(state.iterations() * kBatch);
   close(fd);
   Log_ReplaceOutput(&out.head, nullptr, false);
   close(out.fd);
}
BENCHMARK(BM_LogInfoToOutputVsSnprintfWrite)->UseManualTime();

BENCHMARK_MAIN();
