/*
 * vncDecodeBench.cpp --
 *
 *    The VNC decoder on full-screen 1920 x 1080 updates, each against a
 *    reference measured in the same run:
 *      Raw   against memcpy of the same pixels into a framebuffer;
 *      Zlib  against a bare inflate loop over the same compressed data;
 *      JPEG  (JpegRect, plain and zlib-wrapped) against TurboJPEG's own
 *            whole-image decode of the same image (tjDecompress2, as
 *            tjbench runs it);
 *      PNG   (TightPNGRect) against bare libpng decoding with the same
 *            transforms into a buffer.
 *    And sessions recorded from real servers with the test recorder
 *    (QEMU's TightPNG and Zlib, Xvnc's Raw at 1920 x 1080), replayed
 *    whole through a fresh decoder against the same references applied
 *    to the rectangles found in the recording.
 *    Each runs with its reference in every iteration ("ratio": the
 *    decoder's time over the reference's). The update bytes are placed in
 *    the decoder's read buffer outside the timing (that copy is the socket
 *    receive), so what is timed is what a replay from a memory channel
 *    costs.
 */
#include <benchmark/benchmark.h>
#include <string.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <png.h>
#include <poll.h>
#include <sys/socket.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "decodeFeeder.h"
#include "interleaved.h"
#include "qvncDecode.h"
#include "rfbRecorder.h"
#include "testSupport.h"
#include "tightFixture.h"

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

struct Feeder : DecodeFeeder {
   /* With `handshake` the stream fed starts with the server's version. */
   explicit Feeder(bool handshake = false)
   {
      QVNCDecoderCallbacks cb;
      memset(&cb, 0, sizeof cb);
      Start(cb);
      if (handshake) {
         return;
      }
      std::string init = U16(W) + U16(H) +
                         std::string("\x20\x18\x00\x01\x00\xff\x00\xff\x00\xff\x10\x08\x00\x00\x00\x00",
                                     16) +
                         U32(0);
      Feed(reinterpret_cast<const uint8_t *>(init.data()), init.size());
   }

   /* Copies bytes into the decoder's buffer and decodes them. */
   void Feed(const uint8_t *data, size_t size)
   {
      if (!DecodeFeeder::Feed(data, size)) {
         abort();
      }
   }

   /* The same, the seconds of the decoding alone (the copy is the socket receive). */
   double Timed(const std::string &bytes)
   {
      bool ok = true;
      double seconds =
         FeedTimed(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), ok);
      if (!ok) {
         abort();
      }
      return seconds;
   }
};

/* Seconds of f. */
template <typename Fn>
double
Timed(Fn f)
{
   return nvlbench::SecondsOf(f);
}

void
BM_RawDecodeVsMemcpy(benchmark::State &state)
{
   std::vector<uint8_t> px = Frame(1);
   std::string upd = Header(QVNC_ENC_RawRect) + std::string(px.begin(), px.end());
   Feeder f;
   f.Timed(upd);   /* warm up */
   std::vector<uint8_t> staging(px.size());
   std::vector<uint8_t> fb((size_t)W * BPP * H);
   nvlbench::RunInterleavedTimed(
      state, [&] { return f.Timed(upd); },
      [&] {
         /* Staged untimed like the decoder's input, for the same cache state. */
         memcpy(staging.data(), px.data(), px.size());
         return Timed([&] {
            for (uint32_t y = 0; y < H; y++) {
               memcpy(&fb[(size_t)y * W * BPP], &staging[(size_t)y * W * BPP], (size_t)W * BPP);
            }
            benchmark::ClobberMemory();
         });
      });
   state.counters["Mpixel/s"] =
      benchmark::Counter((double)W * H * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawDecodeVsMemcpy)->Unit(benchmark::kMillisecond)->UseManualTime();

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
BM_ZlibDecodeVsInflate(benchmark::State &state)
{
   std::vector<std::string> frames = ZlibFrames();
   std::vector<std::string> upd;
   for (const std::string &c : frames) {
      upd.push_back(Header(QVNC_ENC_ZlibRect) + U32((uint32_t)c.size()) + c);
   }
   Feeder f;
   /* The first frame carries the stream header: feed it once, then loop over the rest. */
   f.Timed(upd[0]);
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
   size_t i = 0, j = 0;
   nvlbench::RunInterleavedTimed(
      state, [&] { return f.Timed(upd[1 + i++ % (upd.size() - 1)]); },
      [&] {
         return Timed([&] {
            run(frames[1 + j++ % (frames.size() - 1)]);
            benchmark::ClobberMemory();
         });
      });
   inflateEnd(&z);
   state.counters["Mpixel/s"] =
      benchmark::Counter((double)W * H * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ZlibDecodeVsInflate)->Unit(benchmark::kMillisecond)->UseManualTime();

/* ---- JPEG and PNG ---- */

const std::string &
JpegImage()
{
   static const std::string jpeg = TightJpeg(TightPattern(W, H, 5), 80);
   return jpeg;
}

std::string
TightUpdate(int32_t encoding, uint8_t control, const std::string &data)
{
   return Header(encoding) + std::string(1, (char)control) + TightCompactLength((uint32_t)data.size()) +
          data;
}

void
Rate(benchmark::State &state, double pixelsPerIteration)
{
   state.counters["Mpixel/s"] = benchmark::Counter(pixelsPerIteration * state.iterations() / 1e6,
                                                   benchmark::Counter::kIsRate);
}

void
BM_JpegDecodeVsTurbo(benchmark::State &state)
{
   bool zlib = state.range(0) != 0;
   /*
    * Full flushes make every zlib-wrapped frame after the first (which
    * carries the stream header) replayable in any order.
    */
   z_stream z;
   memset(&z, 0, sizeof z);
   deflateInit(&z, 6);
   std::vector<std::string> upd;
   for (int i = 0; i < 4; i++) {
      std::string data = JpegImage();
      if (zlib) {
         std::string c(deflateBound(&z, data.size()) + 64, '\0');
         z.next_in = reinterpret_cast<Bytef *>(data.data());
         z.avail_in = (uInt)data.size();
         z.next_out = reinterpret_cast<Bytef *>(&c[0]);
         z.avail_out = (uInt)c.size();
         deflate(&z, Z_FULL_FLUSH);
         c.resize(c.size() - z.avail_out);
         data = c;
      }
      upd.push_back(TightUpdate(QVNC_ENC_JpegRect, zlib ? 0xC0 : 0x90, data));
   }
   deflateEnd(&z);
   Feeder f;
   f.Timed(upd[0]);
   const std::string &jpeg = JpegImage();
   std::vector<uint8_t> out((size_t)W * H * BPP);
   tjhandle tj = tjInitDecompress();
   size_t i = 0;
   nvlbench::RunInterleavedTimed(
      state, [&] { return f.Timed(upd[1 + i++ % (upd.size() - 1)]); },
      [&] {
         return Timed([&] {
            if (tjDecompress2(tj, reinterpret_cast<const unsigned char *>(jpeg.data()),
                              jpeg.size(), out.data(), W, 0, H, TJPF_BGRX, 0) != 0) {
               abort();
            }
            benchmark::ClobberMemory();
         });
      });
   tjDestroy(tj);
   Rate(state, (double)W * H);
}
BENCHMARK(BM_JpegDecodeVsTurbo)
   ->Arg(0)
   ->Arg(1)
   ->ArgName("zlib")
   ->Unit(benchmark::kMillisecond)
   ->UseManualTime();

struct PngInput {
   const uint8_t *data;
   size_t length;
   size_t offset;
};

/* Bare libpng: the decoder's transforms, rows into a buffer of the image's size. */
void
PngDecodeInto(const std::string &png, std::vector<uint8_t> &out)
{
   png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
   png_infop info = png_create_info_struct(p);
   PngInput in = {reinterpret_cast<const uint8_t *>(png.data()), png.size(), 0};
   if (setjmp(png_jmpbuf(p)) != 0) {
      abort();
   }
   png_set_read_fn(p, &in, [](png_structp pp, png_bytep dst, png_size_t n) {
      PngInput *i = static_cast<PngInput *>(png_get_io_ptr(pp));
      memcpy(dst, i->data + i->offset, n);
      i->offset += n;
   });
   png_read_info(p, info);
   png_uint_32 w = png_get_image_width(p, info), h = png_get_image_height(p, info);
   int type = png_get_color_type(p, info);
   if (type == PNG_COLOR_TYPE_PALETTE) {
      png_set_palette_to_rgb(p);
   }
   if (type & PNG_COLOR_MASK_ALPHA) {
      png_set_strip_alpha(p);
   }
   png_set_bgr(p);
   png_set_filler(p, 0xff, PNG_FILLER_AFTER);
   png_read_update_info(p, info);
   if (out.size() < (size_t)w * h * 4) {
      out.resize((size_t)w * h * 4);
   }
   for (png_uint_32 y = 0; y < h; y++) {
      png_read_row(p, &out[(size_t)y * w * 4], nullptr);
   }
   png_read_end(p, nullptr);
   png_destroy_read_struct(&p, &info, nullptr);
}

const std::string &
PngImage()
{
   static const std::string png = TightPng(TightPattern(W, H, 6), 2);
   return png;
}

void
BM_PngDecodeVsLibpng(benchmark::State &state)
{
   std::string upd = TightUpdate(QVNC_ENC_TightPNGRect, 0xA0, PngImage());
   Feeder f;
   f.Timed(upd);
   std::vector<uint8_t> out;
   nvlbench::RunInterleavedTimed(
      state, [&] { return f.Timed(upd); },
      [&] {
         return Timed([&] {
            PngDecodeInto(PngImage(), out);
            benchmark::ClobberMemory();
         });
      });
   Rate(state, (double)W * H);
}
BENCHMARK(BM_PngDecodeVsLibpng)->Unit(benchmark::kMillisecond)->UseManualTime();

/* ---- sessions recorded from real servers ---- */

/*
 * Records what a server sends to a decoder that asks for `encodingOff`
 * rows to be left out, for about `ms` milliseconds after its first update.
 */
std::string
Record(int port, const std::vector<uint32_t> &rowsOff, int ms)
{
   nvltest::RfbRecorder rec;
   if (!rec.Start(port)) {
      return "";
   }
   int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
   sockaddr_in a;
   memset(&a, 0, sizeof a);
   a.sin_family = AF_INET;
   a.sin_port = htons((uint16_t)rec.Port());
   a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   if (connect(fd, (sockaddr *)&a, sizeof a) != 0) {
      close(fd);
      return "";
   }
   struct Client {
      int fd;
      QVNCDecoder *decoder;
      uint8_t *dst;
      uint32_t room;
   } c = {fd, nullptr, nullptr, 0};
   QVNCDecoderCallbacks cb;
   memset(&cb, 0, sizeof cb);
   cb.recv = [](void *u, uint8_t *b, uint32_t, uint32_t room) {
      static_cast<Client *>(u)->dst = b;
      static_cast<Client *>(u)->room = room;
   };
   cb.send = [](void *u, uint8_t *m, uint32_t n) {
      Client *cl = static_cast<Client *>(u);
      nvltest::WriteAll(cl->fd, m, n);
      QVNCDecode_FreeSentMessage(cl->decoder, m);
   };
   QVNCDecoderSettings s;
   memset(&s, 0, sizeof s);
   QVNCDecode_DefaultConfig(&s.config);
   s.encodingDisabled[5] = 1;   /* no cursors: this build has no cursor reader */
   s.config.allowXCursor = false;
   for (uint32_t r : rowsOff) {
      s.encodingDisabled[r] = 1;
   }
   c.decoder = QVNCDecode_Create(&s, &cb);
   QVNCDecode_Start(c.decoder, &c, nullptr);
   for (int waited = 0; waited < ms;) {
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) {
         waited += 50;
         continue;
      }
      ssize_t n = recv(fd, c.dst, c.room, 0);
      if (n <= 0 || QVNCDecode_DataReceived(c.decoder, (uint32_t)n) != QVNC_SUCCESS) {
         break;
      }
   }
   QVNCDecode_Destroy(c.decoder);
   close(fd);
   rec.Stop();
   return rec.ServerBytes();
}

struct Recording {
   std::string stream;
   size_t messages = 0;      /* where the handshake ends */
   size_t used = 0;          /* bytes the walker understood: what is replayed */
   double pixels = 0;        /* of the rectangles in the measured encoding */
   std::vector<nvltest::RfbRecordedRect> rects;
};

Recording
Walk(const std::string &stream, int32_t encoding)
{
   Recording r;
   r.stream = stream;
   const uint8_t *b = reinterpret_cast<const uint8_t *>(stream.data());
   if (stream.size() > 13 && stream.size() > 13u + b[12] + 4 + 24) {
      size_t init = 13u + b[12] + 4;
      r.messages = init + 24 + ((size_t)b[init + 20] << 24 | b[init + 21] << 16 |
                                b[init + 22] << 8 | b[init + 23]);
   }
   r.used = nvltest::RfbWalkServerStream(r.stream, [&](const nvltest::RfbRecordedRect &rect) {
      if (rect.encoding == encoding) {
         r.pixels += (double)rect.width * rect.height;
         r.rects.push_back(rect);
      }
   });
   return r;
}

const Recording &
QemuRecording(bool zlib)
{
   static Recording rec[2];
   static bool done[2];
   if (!done[zlib]) {
      done[zlib] = true;
      nvltest::TempDir dir;
      nvltest::Process qemu;
      nvltest::ReservedTcpPort port;
      if (port.Port() >= 5900 && nvltest::HaveProgram("qemu-system-x86_64") &&
          qemu.Start({"qemu-system-x86_64", "-display", "none", "-nodefaults", "-vga", "std", "-m",
                      "64", "-vnc", "127.0.0.1:" + std::to_string(port.Port() - 5900), "-monitor",
                      "none", "-serial", "none"},
                     dir.Join("qemu.log")) &&
          nvltest::WaitForTcpPort(port.Port(), 15000)) {
         std::vector<uint32_t> off;
         if (zlib) {
            off.push_back(QVNCUtil_EncodingRow(QVNC_ENC_TightPNGRect));
         }
         rec[zlib] = Walk(Record(port.Port(), off, 3000),
                         zlib ? QVNC_ENC_ZlibRect : QVNC_ENC_TightPNGRect);
      }
   }
   return rec[zlib];
}

const Recording &
XvncRecording()
{
   static Recording rec;
   static bool done;
   if (!done) {
      done = true;
      nvltest::TempDir dir;
      nvltest::Process xvnc;
      nvltest::ReservedTcpPort reserved;   /* until Xvnc (address reuse) listens */
      int port = reserved.Port();
      int display = 100 + port % 2000;
      if (nvltest::HaveProgram("Xvnc") &&
          xvnc.Start({"Xvnc", ":" + std::to_string(display), "-geometry", "1920x1080", "-depth",
                      "24", "-SecurityTypes", "None", "-rfbport", std::to_string(port),
                      "-localhost", "-nolisten", "tcp"},
                     dir.Join("xvnc.log")) &&
          nvltest::WaitForOwnTcpListener(xvnc, port, 10000)) {
         rec = Walk(Record(port, {}, 500), 0);
      }
   }
   return rec;
}

/*
 * Replays a recording from memory against `reference` (which returns the
 * seconds of its timed part). With `loop` the handshake is fed once and
 * the updates, which stand on their own, are decoded again and again by
 * the same decoder; otherwise (a zlib stream that must start afresh) each
 * turn replays the whole session through a new decoder.
 */
template <typename Reference>
void
Replay(benchmark::State &state, const Recording &rec, bool loop, Reference reference)
{
   if (rec.rects.empty() || rec.messages == 0 || rec.messages > rec.used) {
      state.SkipWithError("no recording (server missing?)");
      return;
   }
   const std::string updates = rec.stream.substr(rec.messages, rec.used - rec.messages);
   const std::string whole = rec.stream.substr(0, rec.used);
   Feeder looped(true);
   if (loop) {
      looped.Feed(reinterpret_cast<const uint8_t *>(rec.stream.data()), rec.messages);
   }
   nvlbench::RunInterleavedTimed(
      state,
      [&] {
         if (loop) {
            return looped.Timed(updates);
         }
         Feeder f(true);
         return f.Timed(whole);
      },
      reference);
   Rate(state, rec.pixels);
}

void
BM_QemuTightPngReplayVsLibpng(benchmark::State &state)
{
   const Recording &rec = QemuRecording(false);
   /* The PNG rectangles through bare libpng, the fills as plain row loops. */
   std::vector<std::string> pngs;
   std::vector<nvltest::RfbRecordedRect> fills;
   for (const auto &r : rec.rects) {
      if (r.data[0] == 0xA0) {
         size_t bytes = (r.data[1] & 0x80) ? ((r.data[2] & 0x80) ? 3 : 2) : 1;
         pngs.emplace_back(reinterpret_cast<const char *>(r.data) + 1 + bytes, r.length - 1 - bytes);
      } else if (r.data[0] == 0x80) {
         fills.push_back(r);
      }
   }
   if (pngs.empty()) {
      state.SkipWithError("no recording (server missing?)");
      return;
   }
   std::vector<uint8_t> out;
   std::vector<uint32_t> fb((size_t)W * H);
   Replay(state, rec, true, [&] {
      return Timed([&] {
         for (const std::string &p : pngs) {
            PngDecodeInto(p, out);
         }
         for (const auto &f : fills) {
            uint32_t colour = 0xff000000u | (uint32_t)f.data[1] << 16 | f.data[2] << 8 | f.data[3];
            for (uint32_t y = 0; y < f.height; y++) {
               std::fill_n(&fb[(size_t)(f.y + y) * W + f.x], f.width, colour);
            }
         }
         benchmark::ClobberMemory();
      });
   });
}
BENCHMARK(BM_QemuTightPngReplayVsLibpng)->Unit(benchmark::kMillisecond)->UseManualTime();

void
BM_QemuZlibReplayVsInflate(benchmark::State &state)
{
   const Recording &rec = QemuRecording(true);
   std::vector<uint8_t> out;
   Replay(state, rec, false, [&] {
      return Timed([&] {
         z_stream z;
         memset(&z, 0, sizeof z);
         inflateInit2(&z, 47);
         for (const auto &r : rec.rects) {
            size_t size = (size_t)r.width * r.height * BPP;
            if (out.size() < size) {
               out.resize(size);
            }
            z.next_in = const_cast<Bytef *>(r.data + 4);
            z.avail_in = (uInt)(r.length - 4);
            z.next_out = out.data();
            z.avail_out = (uInt)size;
            inflate(&z, Z_SYNC_FLUSH);
         }
         inflateEnd(&z);
         benchmark::ClobberMemory();
      });
   });
}
BENCHMARK(BM_QemuZlibReplayVsInflate)->Unit(benchmark::kMillisecond)->UseManualTime();

void
BM_XvncRawReplayVsMemcpy(benchmark::State &state)
{
   const Recording &rec = XvncRecording();
   /*
    * The decoder's input is first copied into its read buffer, untimed, as
    * a socket receive would; the reference copies from a staging buffer
    * filled the same way, so both start from the same cache state.
    */
   std::vector<uint8_t> staging(rec.stream.size());
   std::vector<uint8_t> fb((size_t)W * H * BPP);
   Replay(state, rec, true, [&] {
      memcpy(staging.data(), rec.stream.data(), rec.stream.size());
      return Timed([&] {
         for (const auto &r : rec.rects) {
            const uint8_t *src =
               staging.data() + (r.data - reinterpret_cast<const uint8_t *>(rec.stream.data()));
            for (uint32_t y = 0; y < r.height; y++) {
               memcpy(&fb[((size_t)(r.y + y) * W + r.x) * BPP], src + (size_t)y * r.width * BPP,
                      (size_t)r.width * BPP);
            }
         }
         benchmark::ClobberMemory();
      });
   });
}
BENCHMARK(BM_XvncRawReplayVsMemcpy)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
