/*
 * soundTestOwner.h --
 *
 *    A stream owner for the sound library tests: it plays a byte pattern
 *    (or a given PCM buffer) up to a limit, keeps what a record stream
 *    delivers, and counts the requests it sees.
 */
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <stdint.h>
#include <string.h>
#include <vector>

#include "poll.h"
#include "soundlib.h"

namespace soundtest {

struct Owner {
   std::mutex lock;
   std::vector<uint8_t> source; /* played in order; empty: pattern bytes */
   uint64_t limit = UINT64_MAX; /* bytes to play in all */
   uint64_t played = 0;
   std::vector<uint8_t> recorded;
   uint64_t recordTake = UINT64_MAX; /* bytes a record request consumes at most */
   uint32_t level = 0;
   std::atomic<int> dataRequests{0};
   std::atomic<int> levelRequests{0};
   std::atomic<int> errors{0};

   static void Callback(uint32_t request, void *desc, size_t, void *userData)
   {
      Owner *o = static_cast<Owner *>(userData);
      std::lock_guard<std::mutex> g(o->lock);
      if (request == SOUND_REQUEST_LEVEL) {
         o->levelRequests++;
         *(uint32_t *)desc = o->level;
         return;
      }
      if (request == SOUND_REQUEST_ERROR) {
         o->errors++;
         return;
      }
      o->dataRequests++;
      SoundStreamData *d = (SoundStreamData *)desc;
      if (o->recordMode) {
         uint64_t n = d->len < o->recordTake ? d->len : o->recordTake;
         const uint8_t *p = (const uint8_t *)d->buf;
         o->recorded.insert(o->recorded.end(), p, p + n);
         d->len = n;
         return;
      }
      uint64_t n = d->len;
      if (n > o->limit - o->played) {
         n = o->limit - o->played;
      }
      uint8_t *p = (uint8_t *)d->buf;
      for (uint64_t i = 0; i < n; i++) {
         uint64_t at = o->played + i;
         p[i] = o->source.empty() ? (uint8_t)(at * 7 + 1)
                                  : o->source[at % o->source.size()];
      }
      o->played += n;
      d->len = n;
   }
   bool recordMode = false;
};

/* Runs the main poll class until pred holds or ms pass. */
inline bool
RunPollUntil(const std::function<bool()> &pred, int ms = 5000)
{
   for (int i = 0; i < ms / 5; i++) {
      if (pred()) {
         return true;
      }
      Poll_RunLoop(false, nullptr, 0, 5000);
   }
   return pred();
}

} // namespace soundtest
