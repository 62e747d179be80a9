/*
 * vncDecodeBench.cpp --
 *
 *    The VNC decoder on full-screen 1920 x 1080 updates, each against a
 *    reference measured in the same run:
 *      Raw   against memcpy of the same pixels into a framebuffer;
 *      Zlib  against a bare inflate loop over the same compressed data.
 *    The update bytes are placed in the decoder's read buffer with the
 *    timer paused (that copy is the socket receive), so what is timed is
 *    what a replay from a memory channel costs.
 */
#include <benchmark/benchmark.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "qvncDecode.h"

namespace {

const uint32_t W = 1920, H = 1080, BPP = 4;

std::string
U16(uint32_t v)
{
   return std::string{(char)(v >> 8), (char)v};
}

std::string
U32(uint32_t v)
{
   return U16(v >> 16) + U16(v);
}

std::string
Header(int32_t encoding)
{
   return std::string("\x00\x00\x00\x01", 4) + U16(0) + U16(0) + U16(W) + U16(H) +
          U32((uint32_t)encoding);
}

std::vector<uint8_t>
Frame(uint32_t seed)
{
   std::vector<uint8_t> px((size_t)W * H * BPP);
   for (uint32_t y = 0; y < H; y++) {
      for (uint32_t x = 0; x < W; x++) {
         uint32_t v = ((x / 16 + y / 16 + seed) % 7) * 0x203040 + ((x * y) & 0xf);
         memcpy(&px[((size_t)y * W + x) * BPP], &v, 4);
      }
   }
   return px;
}

struct Feeder {
   QVNCDecoder *decoder = nullptr;
   uint8_t *dst = nullptr;
   uint32_t room = 0;
   bool pending = false;

   Feeder()
   {
      QVNCDecoderCallbacks cb;
      memset(&cb, 0, sizeof cb);
      cb.recv = [](void *u, uint8_t *b, uint32_t, uint32_t room) {
         static_cast<Feeder *>(u)->dst = b;
         static_cast<Feeder *>(u)->room = room;
         static_cast<Feeder *>(u)->pending = true;
      };
      cb.send = [](void *u, uint8_t *m, uint32_t) {
         QVNCDecode_FreeSentMessage(static_cast<Feeder *>(u)->decoder, m);
      };
      QVNCDecoderSettings s;
      memset(&s, 0, sizeof s);
      QVNCDecode_DefaultConfig(&s.config);
      decoder = QVNCDecode_Create(&s, &cb);
      QVNCDecode_Start(decoder, this, nullptr);
      std::string init = U16(W) + U16(H) +
                         std::string("\x20\x18\x00\x01\x00\xff\x00\xff\x00\xff\x10\x08\x00\x00\x00\x00",
                                     16) +
                         U32(0);
      Feed(reinterpret_cast<const uint8_t *>(init.data()), init.size(), nullptr);
   }
   ~Feeder() { QVNCDecode_Destroy(decoder); }

   /* Copies bytes into the decoder's buffer (untimed) and decodes them (timed). */
   void Feed(const uint8_t *data, size_t size, benchmark::State *state)
   {
      size_t off = 0;
      while (off < size && pending) {
         uint32_t n = room < size - off ? room : (uint32_t)(size - off);
         if (state != nullptr) {
            state->PauseTiming();
         }
         memcpy(dst, data + off, n);
         if (state != nullptr) {
            state->ResumeTiming();
         }
         off += n;
         pending = false;
         if (QVNCDecode_DataReceived(decoder, n) != QVNC_SUCCESS) {
            abort();
         }
      }
   }
};

void
BM_RawDecode(benchmark::State &state)
{
   std::vector<uint8_t> px = Frame(1);
   std::string upd = Header(0) + std::string(px.begin(), px.end());
   Feeder f;
   f.Feed(reinterpret_cast<const uint8_t *>(upd.data()), upd.size(), nullptr);   /* warm up */
   for (auto _ : state) {
      f.Feed(reinterpret_cast<const uint8_t *>(upd.data()), upd.size(), &state);
   }
   state.counters["Mpixel/s"] =
      benchmark::Counter((double)W * H * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void
BM_RawMemcpyReference(benchmark::State &state)
{
   std::vector<uint8_t> px = Frame(1);
   std::vector<uint8_t> fb((size_t)W * BPP * H);
   for (auto _ : state) {
      for (uint32_t y = 0; y < H; y++) {
         memcpy(&fb[(size_t)y * W * BPP], &px[(size_t)y * W * BPP], (size_t)W * BPP);
      }
      benchmark::ClobberMemory();
   }
   state.counters["Mpixel/s"] =
      benchmark::Counter((double)W * H * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawMemcpyReference)->Unit(benchmark::kMillisecond)->UseRealTime();

/* Frames compressed as independent sync points of one stream, so they replay in a loop. */
std::vector<std::string>
ZlibFrames()
{
   z_stream z;
   memset(&z, 0, sizeof z);
   deflateInit(&z, 6);
   std::vector<std::string> out;
   for (uint32_t i = 0; i < 4; i++) {
      std::vector<uint8_t> px = Frame(i);
      std::string c(deflateBound(&z, px.size()) + 64, '\0');
      z.next_in = px.data();
      z.avail_in = (uInt)px.size();
      z.next_out = reinterpret_cast<Bytef *>(&c[0]);
      z.avail_out = (uInt)c.size();
      deflate(&z, Z_FULL_FLUSH);
      c.resize(c.size() - z.avail_out);
      out.push_back(c);
   }
   deflateEnd(&z);
   return out;
}

void
BM_ZlibDecode(benchmark::State &state)
{
   std::vector<std::string> frames = ZlibFrames();
   std::vector<std::string> upd;
   for (const std::string &c : frames) {
      upd.push_back(Header(6) + U32((uint32_t)c.size()) + c);
   }
   Feeder f;
   /* The first frame carries the stream header: feed it once, then loop over the rest. */
   f.Feed(reinterpret_cast<const uint8_t *>(upd[0].data()), upd[0].size(), nullptr);
   size_t i = 0;
   for (auto _ : state) {
      const std::string &u = upd[1 + i++ % (upd.size() - 1)];
      f.Feed(reinterpret_cast<const uint8_t *>(u.data()), u.size(), &state);
   }
   state.counters["Mpixel/s"] =
      benchmark::Counter((double)W * H * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ZlibDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void
BM_ZlibInflateReference(benchmark::State &state)
{
   std::vector<std::string> frames = ZlibFrames();
   std::vector<uint8_t> out((size_t)W * H * BPP);
   z_stream z;
   memset(&z, 0, sizeof z);
   inflateInit2(&z, 47);
   auto run = [&](const std::string &c) {
      z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(c.data()));
      z.avail_in = (uInt)c.size();
      z.next_out = out.data();
      z.avail_out = (uInt)out.size();
      if (inflate(&z, Z_SYNC_FLUSH) != Z_OK || z.avail_out != 0) {
         abort();
      }
   };
   run(frames[0]);   /* the stream header, untimed as for the decoder */
   size_t i = 0;
   for (auto _ : state) {
      run(frames[1 + i++ % (frames.size() - 1)]);
      benchmark::ClobberMemory();
   }
   inflateEnd(&z);
   state.counters["Mpixel/s"] =
      benchmark::Counter((double)W * H * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ZlibInflateReference)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
