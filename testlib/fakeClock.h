/*
 * fakeClock.h --
 *
 *    The one stand-in clock for code that reads time through a function
 *    it is handed (QEL_SetClock, LogFileSetClock, QVNCDecodeSetClock,
 *    QVNCClientAudio_SetClock): the test sets or advances now, and hands
 *    over Now. Each value type is its own clock, in the unit its setter
 *    takes. The time is atomic because some callers read it on a thread
 *    of their own while the test moves it.
 */
#pragma once

#include <stdint.h>

#include <atomic>

namespace nvltest {

template <typename T>
struct FakeClock {
   static inline std::atomic<T> now{};

   static T Now() { return now.load(); }
};

using FakeClockUs = FakeClock<uint64_t>;            /* microseconds */
using FakeClockSeconds = FakeClock<double>;         /* seconds */
using FakeClockWholeSeconds = FakeClock<int64_t>;   /* whole seconds */

} // namespace nvltest
