/*
 * vncSchedulerBench.cpp --
 *
 *    The update cache and the A/V scheduler of the VNC decoder.
 *    UpdateCacheApply copies a whole 1920 x 1080 entry back to the
 *    framebuffer (one small Apply update fed to the decoder per
 *    iteration); the reference is one memcpy of the same bytes, in every
 *    iteration too ("ratio": Apply over memcpy). SchedulerTick is one 10 ms tick with 20 frames queued that are
 *    not yet due, on a frozen clock.
 */
#include <benchmark/benchmark.h>
#include <string.h>

#include <string>
#include <vector>

#include "decodeFeeder.h"
#include "interleaved.h"
#include "qvncBitmask.h"
#include "qvncDecodeInt.h"
#include "rfbScriptServer.h"

using nvltest::RfbU16;
using nvltest::RfbU32;

namespace {

constexpr uint32_t kW = 1920, kH = 1080;

std::string
Rect(uint16_t x, uint16_t y, uint16_t w, uint16_t h, int32_t enc)
{
   return RfbU16(x) + RfbU16(y) + RfbU16(w) + RfbU16(h) + RfbU32((uint32_t)enc);
}

std::string
Cache(uint16_t w, uint16_t h, uint8_t op, const std::string &data)
{
   return Rect(0, 0, w, h, QVNC_ENC_UpdateCache) + std::string(1, (char)op) + RfbU16(0) +
          RfbU16((uint32_t)data.size()) + data;
}

std::string
AllTiles(uint32_t n)
{
   std::vector<uint32_t> bits((n + 31) / 32 + 1, 0xffffffffu);
   std::string out(64, '\0');
   uint32_t len = QVNCBitmask_EncodeBits(bits.data(), n, reinterpret_cast<uint8_t *>(&out[0]),
                                         (uint32_t)out.size());
   out.resize(len);
   return out;
}

std::string
Update(const std::string &rects, uint32_t count)
{
   return std::string("\x00\x00", 2) + RfbU16(count) + rects;
}

void
BM_UpdateCacheApplyVsMemcpy(benchmark::State &state)
{
   DecodeFeeder f;
   QVNCDecoderCallbacks cb;
   memset(&cb, 0, sizeof cb);
   f.Start(cb);
   std::string init = RfbU16(kW) + RfbU16(kH) + nvltest::RfbPixelFormat32() + RfbU32(1) + "b";
   std::string mask = AllTiles(120 * 68);
   std::string fill = Update(Cache(0, 0, 0, RfbU32(0) + RfbU32(0) + RfbU16(1) + RfbU32(20000)),
                             1) +
                      Update(Cache(kW, kH, 1, "") + Rect(0, 0, kW, kH, QVNC_ENC_RawRect) +
                                std::string((size_t)kW * kH * 4, '\x42') +
                                Cache(kW, kH, 2, mask),
                             3);
   if (!f.Feed(init) || !f.Feed(fill)) {
      state.SkipWithError("fill failed");
      return;
   }
   std::string apply = Update(Cache(0, 0, 3, mask), 1);
   std::vector<uint8_t> src((size_t)kW * kH * 4, 0x42), dst(src.size());
   bool ok = true;
   nvlbench::RunInterleaved(
      state, [&] { ok = ok && f.Feed(apply); },
      [&] {
         memcpy(dst.data(), src.data(), src.size());
         benchmark::DoNotOptimize(dst.data());
         benchmark::ClobberMemory();
      });
   if (!ok) {
      state.SkipWithError("apply failed");
   }
   state.SetBytesProcessed(state.iterations() * (int64_t)kW * kH * 4);
}
BENCHMARK(BM_UpdateCacheApplyVsMemcpy)->UseManualTime()->Unit(benchmark::kMicrosecond);

double
FrozenNow(void)
{
   return 1000.0;
}

void
BM_SchedulerTick(benchmark::State &state)
{
   QVNCDecodeSetClock(FrozenNow);
   DecodeFeeder f;
   QVNCDecoderCallbacks cb;
   memset(&cb, 0, sizeof cb);
   cb.addTimer = [](void *, uint32_t) { return true; };
   f.Start(cb);
   std::string init = RfbU16(64) + RfbU16(32) + nvltest::RfbPixelFormat32() + RfbU32(1) + "b";
   f.Feed(init);
   f.Feed(std::string("\x7f\x00\x00\x08", 4) + RfbU32(0x100000));
   QVNCDecodeScheduler *s = f.decoder->scheduler;
   std::string frame = Update("", 0);
   for (uint32_t i = 0; i < 20; i++) {
      /* Stamps a minute ahead of the first: none is due. */
      QVNCDecodeScheduler_QueueFrame(s, reinterpret_cast<const uint8_t *>(frame.data()),
                                     (uint32_t)frame.size(), (10 + 60 * (uint64_t)(i > 0)) * 1000000 + i,
                                     FrozenNow());
   }
   s->frames[0].stampTime = 1e9;   /* the first too */
   for (auto _ : state) {
      QVNCDecode_PollScheduler(f.decoder);
   }
   if (s->frameCount != 20) {
      state.SkipWithError("frames were released");
   }
   QVNCDecodeSetClock(nullptr);
}
BENCHMARK(BM_SchedulerTick);

}  // namespace

BENCHMARK_MAIN();
