/*
 * interleaved.h --
 *
 *    A measured path and its reference in one benchmark: each iteration
 *    runs both once, in alternating order, so that the load of a shared
 *    machine falls on both alike. The iteration time is the measured
 *    path's (register the benchmark with UseManualTime()); the counters
 *    give the reference's mean ("ref_us") and the ratio of the two sums
 *    ("ratio", measured over reference).
 */
#pragma once

#include <chrono>

#include <benchmark/benchmark.h>

namespace nvlbench {

template <typename Fn>
double
SecondsOf(Fn &fn)
{
   auto t0 = std::chrono::steady_clock::now();
   fn();
   return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

template <typename Measured, typename Reference>
void
RunInterleaved(benchmark::State &state, Measured measured, Reference reference)
{
   double m = 0, r = 0;
   bool measuredFirst = true;
   for (auto _ : state) {
      double a, b;
      if (measuredFirst) {
         a = SecondsOf(measured);
         b = SecondsOf(reference);
      } else {
         b = SecondsOf(reference);
         a = SecondsOf(measured);
      }
      measuredFirst = !measuredFirst;
      m += a;
      r += b;
      state.SetIterationTime(a);
   }
   if (state.iterations() > 0) {
      state.counters["ref_us"] = r * 1e6 / (double)state.iterations();
      state.counters["ratio"] = r > 0 ? m / r : 0;
   }
}

} // namespace nvlbench
