/*
 * runUntil.h --
 *
 *    The Poll loop step shared by the tests that drive the default loop:
 *    run it in short steps until a condition holds or the time is up.
 */
#pragma once

#include <chrono>
#include <functional>

#include "poll.h"

namespace nvltest {

/* Runs the loop until pred holds; false when it never did within ms. */
inline bool
RunPollUntil(const std::function<bool()> &pred, int ms)
{
   auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
   while (!pred()) {
      if (std::chrono::steady_clock::now() > end) {
         return false;
      }
      Poll_RunLoop(false, nullptr, 0, 10000);
   }
   return true;
}

} // namespace nvltest
