/*
 * Formatting speed: Str_Snprintf (the system's engine) against glibc's
 * snprintf on the same formats and arguments, by family: integers,
 * strings, floating point and positional arguments. Each family runs
 * both in every iteration, a batch of calls each ("ratio": engine over
 * glibc).
 */
#include <benchmark/benchmark.h>

#include <stdio.h>

#include "interleaved.h"
#include "str.h"

namespace {

#define INT_FORMAT "id=%d n=%u hex=%x [%5d] [%-8ld] %lld %03d"
#define INT_ARGS i, (unsigned)i * 7u, (unsigned)i, i % 1000, (long)-i, \
   (long long)i * 1000003LL, i % 100
#define STR_FORMAT "%s=%s [%10s] [%-6s] %.3s"
#define STR_ARGS "key", "a somewhat longer value", "pad", "left", "truncate"
#define FLOAT_FORMAT "%f %.3e %g %.2f"
#define FLOAT_ARGS d, d * 1e-5, d * 3.0, d / 7.0
#define POS_FORMAT "%2$s:%1$d %3$s/%1$x"
#define POS_ARGS i, "name", "tail"

/* Calls per timed batch: one call is too short to time alone. */
const int kBatch = 1000;

/*
 * One family: the same format and arguments through both formatters; VAR
 * is the argument that changes from call to call, STEP how it changes.
 */
#define FAMILY(NAME, TYPE, VAR, START, STEP, FORMAT, ARGS)                     \
   void BM_##NAME##_EngineVsGlibc(benchmark::State &state)                     \
   {                                                                           \
      char buf[256];                                                          \
      TYPE engineVar = START, glibcVar = START;                               \
      nvlbench::RunInterleaved(                                               \
         state,                                                               \
         [&] {                                                                \
            TYPE &VAR = engineVar;                                            \
            for (int k = 0; k < kBatch; k++) {                                \
               benchmark::DoNotOptimize(Str_Snprintf(buf, sizeof buf, FORMAT, ARGS)); \
               VAR STEP;                                                      \
            }                                                                 \
         },                                                                   \
         [&] {                                                                \
            TYPE &VAR = glibcVar;                                             \
            for (int k = 0; k < kBatch; k++) {                                \
               benchmark::DoNotOptimize(snprintf(buf, sizeof buf, FORMAT, ARGS)); \
               VAR STEP;                                                      \
            }                                                                 \
         });                                                                  \
      state.SetItemsProcessed(state.iterations() * kBatch);                   \
   }                                                                           \
   BENCHMARK(BM_##NAME##_EngineVsGlibc)->UseManualTime()

FAMILY(Int, int, i, 12345, ++, INT_FORMAT, INT_ARGS);
FAMILY(String, int, unused, 0, += 0, STR_FORMAT, STR_ARGS);
FAMILY(Float, double, d, 1234.5678, += 0.37, FLOAT_FORMAT, FLOAT_ARGS);
FAMILY(Positional, int, i, 777, ++, POS_FORMAT, POS_ARGS);

} // namespace

BENCHMARK_MAIN();
