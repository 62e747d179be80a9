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

/*
 * Paths that time themselves: each returns the seconds of its timed part,
 * so that the work around it (tearing down what a turn made) stays out of
 * both sums. RunInterleaved below times whole calls.
 */
template <typename Measured, typename Reference>
void
RunInterleavedTimed(benchmark::State &state, Measured measured, Reference reference)
{
   double m = 0, r = 0;
   bool measuredFirst = true;
   for (auto _ : state) {
      double a, b;
      if (measuredFirst) {
         a = measured();
         b = reference();
      } else {
         b = reference();
         a = measured();
      }
      measuredFirst = !measuredFirst;
      m += a;
      r += b;
      state.SetIterationTime(a);
   }
   if (state.iterations() > 0) {
      /* Averaged over the threads of a threaded benchmark, not summed. */
      state.counters["ref_us"] =
         benchmark::Counter(r * 1e6 / (double)state.iterations(), benchmark::Counter::kAvgThreads);
      state.counters["ratio"] = benchmark::Counter(r > 0 ? m / r : 0, benchmark::Counter::kAvgThreads);
   }
}

template <typename Measured, typename Reference>
void
RunInterleaved(benchmark::State &state, Measured measured, Reference reference)
{
   RunInterleavedTimed(
      state, [&measured] { return SecondsOf(measured); },
      [&reference] { return SecondsOf(reference); });
}

} // namespace nvlbench
