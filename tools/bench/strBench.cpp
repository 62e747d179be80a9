/*
 * Formatting speed: Str_Snprintf (the system's engine) against glibc's
 * snprintf on the same formats and arguments, by family: integers,
 * strings, floating point and positional arguments. Compare each
 * Engine/Glibc pair of the same family for the ratio.
 */
#include <benchmark/benchmark.h>

#include <stdio.h>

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

void
BM_Int_Engine(benchmark::State &state)
{
   char buf[256];
   int i = 12345;
   for (auto _ : state) {
      benchmark::DoNotOptimize(Str_Snprintf(buf, sizeof buf, INT_FORMAT, INT_ARGS));
      i++;
   }
}

void
BM_Int_Glibc(benchmark::State &state)
{
   char buf[256];
   int i = 12345;
   for (auto _ : state) {
      benchmark::DoNotOptimize(snprintf(buf, sizeof buf, INT_FORMAT, INT_ARGS));
      i++;
   }
}

void
BM_String_Engine(benchmark::State &state)
{
   char buf[256];
   for (auto _ : state) {
      benchmark::DoNotOptimize(Str_Snprintf(buf, sizeof buf, STR_FORMAT, STR_ARGS));
   }
}

void
BM_String_Glibc(benchmark::State &state)
{
   char buf[256];
   for (auto _ : state) {
      benchmark::DoNotOptimize(snprintf(buf, sizeof buf, STR_FORMAT, STR_ARGS));
   }
}

void
BM_Float_Engine(benchmark::State &state)
{
   char buf[256];
   double d = 1234.5678;
   for (auto _ : state) {
      benchmark::DoNotOptimize(Str_Snprintf(buf, sizeof buf, FLOAT_FORMAT, FLOAT_ARGS));
      d += 0.37;
   }
}

void
BM_Float_Glibc(benchmark::State &state)
{
   char buf[256];
   double d = 1234.5678;
   for (auto _ : state) {
      benchmark::DoNotOptimize(snprintf(buf, sizeof buf, FLOAT_FORMAT, FLOAT_ARGS));
      d += 0.37;
   }
}

void
BM_Positional_Engine(benchmark::State &state)
{
   char buf[256];
   int i = 777;
   for (auto _ : state) {
      benchmark::DoNotOptimize(Str_Snprintf(buf, sizeof buf, POS_FORMAT, POS_ARGS));
      i++;
   }
}

void
BM_Positional_Glibc(benchmark::State &state)
{
   char buf[256];
   int i = 777;
   for (auto _ : state) {
      benchmark::DoNotOptimize(snprintf(buf, sizeof buf, POS_FORMAT, POS_ARGS));
      i++;
   }
}

} // namespace

BENCHMARK(BM_Int_Engine);
BENCHMARK(BM_Int_Glibc);
BENCHMARK(BM_String_Engine);
BENCHMARK(BM_String_Glibc);
BENCHMARK(BM_Float_Engine);
BENCHMARK(BM_Float_Glibc);
BENCHMARK(BM_Positional_Engine);
BENCHMARK(BM_Positional_Glibc);

BENCHMARK_MAIN();
