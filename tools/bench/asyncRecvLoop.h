/*
 * asyncRecvLoop.h --
 *
 *    The measured receive loop the socket benchmarks share: one AsyncSocket
 *    receiving in 64 KiB partial receives, driven by the Poll loop, until
 *    chunk more bytes have arrived.
 */
#pragma once

#include <stdint.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "asyncsocket.h"
#include "poll.h"

namespace nvlbench {

struct RecvCount {
   int64_t bytes = 0;
};

inline void
CountRecv(void *, int len, AsyncSocket *, void *cd)
{
   static_cast<RecvCount *>(cd)->bytes += len;
}

inline void
IgnoreError(int, AsyncSocket *, void *)
{
}

/*
 * The same loop one chunk at a time, for a benchmark that interleaves it
 * with its reference. The caller made s and the poll loop.
 */
struct AsyncRecvPartialLoop {
   std::vector<char> buf = std::vector<char>(64 * 1024);
   RecvCount count;

   explicit AsyncRecvPartialLoop(AsyncSocket *s)
   {
      AsyncSocket_SetErrorFn(s, IgnoreError, nullptr);
      AsyncSocket_RecvPartial(s, buf.data(), (int)buf.size(), CountRecv, &count);
   }
   void Chunk(int64_t chunk)
   {
      int64_t target = count.bytes + chunk;
      while (count.bytes < target) {
         Poll_RunLoop(false, nullptr, 0, 1000000);
      }
   }
};

} // namespace nvlbench
