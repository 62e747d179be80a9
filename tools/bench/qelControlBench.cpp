/*
 * qelControl codec speed: the display side's process-input over a mixed
 * stream of controller messages against a plain memcpy of the same bytes,
 * both in every iteration ("ratio": process-input over memcpy), and a
 * screenshot response with four large images, which must reach the
 * send slot as the caller's own buffers (no copy of the image data).
 */
#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

#include "interleaved.h"
#include "qelControl.h"

namespace {

// Carries the state the codec callbacks and the read loop share: the callbacks record in want how
// many bytes the codec needs next, and the loop copies that many from data at off into msg. A want
// of 0 means no read is pending.
struct Feed {
   const uint8_t *data;
   size_t size;
   size_t off;
   uint32_t want;
   std::vector<uint8_t> msg;
   bool startNew;
   size_t bytesSent;
   const uint8_t *lastSend;
};

Feed *
F(void *cd)
{
   // cd must be the Feed handed to QELResponse_CreateState.
   return static_cast<Feed *>(cd);
}

QELResponseCallbacks
Callbacks()
{
   QELResponseCallbacks cb = {};
   // A header request also marks a message boundary, so the loop empties msg before its next
   // append; a payload request leaves the header in place.
   cb.readHeader = [](void *cd, uint32_t n) { F(cd)->startNew = true; F(cd)->want = n; };
   cb.readPayload = [](void *cd, uint32_t n) { F(cd)->want = n; };
   cb.send = [](void *cd, const void *b, uint32_t n) {
      F(cd)->bytesSent += n;
      // Only the address is kept, for comparison after the run; the bytes are not read.
      F(cd)->lastSend = static_cast<const uint8_t *>(b);
   };
   // A stream the codec rejects ends the process instead of yielding a bogus time.
   cb.error = [](void *) { abort(); };
   cb.asyncScreenshotRequest = [](void *, int8_t) {};
   return cb;
}

void
Put(std::vector<uint8_t> &out, uint16_t id, const std::vector<uint8_t> &payload)
{
   // The length counts the 6 header bytes too: a Ping with 4 payload bytes gets 10. Both header
   // fields go out in host byte order.
   uint32_t len = (uint32_t)(6 + payload.size());
   out.insert(out.end(), (uint8_t *)&id, (uint8_t *)&id + 2);
   out.insert(out.end(), (uint8_t *)&len, (uint8_t *)&len + 4);
   out.insert(out.end(), payload.begin(), payload.end());
}

std::vector<uint8_t>
MixedStream()
{
   std::vector<uint8_t> s;
   // Each round adds 11 + 10 + 12 + 10 = 43 bytes, so the stream holds 8600.
   for (int i = 0; i < 200; i++) {
      Put(s, QELCONTROL_CMD_KBLRSendKey, {0x1e, 0, 0, 0, (uint8_t)(i & 1)});
      Put(s, QELCONTROL_CMD_Ping, {1, 2, 3, 4});
      Put(s, QELCONTROL_CMD_SendTextAsKeySequence, {'h', 'e', 'l', 'l', 'o', 0});
      Put(s, QELCONTROL_CMD_SetGUIKeyUpDelay, {10, 0, 0, 0});
   }
   return s;
}

void
BM_ProcessInputMixedVsMemcpy(benchmark::State &state)
{
   std::vector<uint8_t> stream = MixedStream();
   uint8_t block[40] = {1};
   std::vector<uint8_t> hello = {0xb5, 0x2b, 0x81, 0xf4, 56, 0, 0, 0, 0};
   hello.insert(hello.end(), block, block + 40);
   QELResponseCallbacks cb = Callbacks();
   Feed f = {};
   QELResponseState *s = QELResponse_CreateState(&cb, &f);
   QELResponse_Start(s, block);
   QELResponse_ProcessInput(s, hello.data(), (uint32_t)hello.size());
   // The longest message is 12 bytes, so msg does not reallocate while timed.
   f.msg.reserve(64);
   std::vector<uint8_t> dst(stream.size());
   nvlbench::RunInterleaved(
      state,
      [&] {
         f.data = stream.data();
         f.size = stream.size();
         f.off = 0;
         // Stops once the next request exceeds what is left; that request stays in want and starts
         // the next turn at offset 0.
         while (f.want > 0 && f.size - f.off >= f.want) {
            if (f.startNew) {
               f.msg.clear();
               f.startNew = false;
            }
            uint32_t n = f.want;
            // Cleared before the codec runs, since its callbacks set the next want during the
            // call; clearing afterwards would lose it and end the loop.
            f.want = 0;
            f.msg.insert(f.msg.end(), f.data + f.off, f.data + f.off + n);
            f.off += n;
            // Passes the whole message so far, header included, not just the new bytes.
            QELResponse_ProcessInput(s, f.msg.data(), (uint32_t)f.msg.size());
         }
      },
      [&] {
         memcpy(dst.data(), stream.data(), stream.size());
         benchmark::DoNotOptimize(dst.data());
      });
   QELResponse_DestroyState(s);
   state.SetBytesProcessed(state.iterations() * stream.size());
}
BENCHMARK(BM_ProcessInputMixedVsMemcpy)->UseManualTime();


void
BM_ScreenshotFourLargeImages(benchmark::State &state)
{
   const uint32_t size = 4 * 1920 * 1080;
   std::vector<std::vector<uint8_t>> images(4, std::vector<uint8_t>(size, 7));
   QELScreenshotEntry e[4];
   for (int i = 0; i < 4; i++) {
      e[i].screen = QELControlScreen{(uint32_t)i, 0, 0, 1920, 1080, 1, 0};
      // The entries point into images, which must stay unchanged until the loop ends.
      e[i].data = images[i].data();
      e[i].dataSize = size;
   }
   QELResponseCallbacks cb = Callbacks();
   Feed f = {};
   QELResponseState *s = QELResponse_CreateState(&cb, &f);
   for (auto _ : state) {
      QELResponse_AsyncScreenshotResponse(s, e, 4);
   }
   /* The last send call must hand over the caller's last image itself. */
   if (f.lastSend != images[3].data()) {
      state.SkipWithError("image data was copied");
   }
   QELResponse_DestroyState(s);
   state.SetBytesProcessed(state.iterations() * 4ull * size);
}
BENCHMARK(BM_ScreenshotFourLargeImages);

} // namespace

BENCHMARK_MAIN();
