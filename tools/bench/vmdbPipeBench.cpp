/*
 * The VMDB pipe against the plain copies and system calls under it:
 *
 *  - the tokens of a TUPLES-shaped message of 1000 tuples with 80-byte
 *    values written into a pipe buffer, fed to a receiving buffer and
 *    taken out again, against one memcpy of the message's bytes;
 *  - one small message and its STATUS reply through a pipe stream over
 *    a socketpair, against a raw write/read ping-pong of the same bytes
 *    with the same echoing peer.
 *
 * Each pair runs both in every iteration ("ratio": the pipe's time over
 * the plain one's).
 */
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fcntl.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "interleaved.h"
#include "vmdbPipe.h"

namespace {

std::vector<std::string>
TuplesTokens()
{
   std::vector<std::string> t = {"TUPLES", "/vm/#VM/qel/", "\n"};
   std::string value(80, 'v');
   for (int i = 0; i < 1000; i++) {
      char rest[64];
      char version[32];
      snprintf(rest, sizeof rest, "%d/state/", i);
      snprintf(version, sizeof version, "%x", 0x1000 + i);
      t.insert(t.end(), {"1", i == 0 ? "0" : "7", std::string("window/#") + rest, version,
                         value, "\n"});
   }
   t.push_back("\n");
   return t;
}

void
BM_PipeBufTuplesWriteReadVsMemcpy(benchmark::State &state)
{
   std::vector<std::string> tokens = TuplesTokens();
   VmdbPipeBuf *w = VmdbPipeBuf_New(true, false);
   VmdbPipeBuf *r = VmdbPipeBuf_New(false, false);
   for (const std::string &t : tokens) {
      VmdbPipeBuf_WriteStr(w, t.c_str());
   }
   VmdbPipeBuf_EndMessage(w);
   std::vector<uint8_t> src(VmdbPipeBuf_GetUnread(w),
                            VmdbPipeBuf_GetUnread(w) + VmdbPipeBuf_GetUnreadLen(w));
   std::vector<uint8_t> dst(src.size());
   VmdbPipeBuf_Advance(w, src.size());
   VmdbPipeBuf_Reset(w, 0, 0);
   char tok[256];
   size_t bytes = 0;
   bool ok = true;
   nvlbench::RunInterleaved(
      state,
      [&] {
         for (const std::string &t : tokens) {
            VmdbPipeBuf_WriteStr(w, t.c_str());
         }
         VmdbPipeBuf_EndMessage(w);
         bytes = (size_t)VmdbPipeBuf_GetUnreadLen(w);
         VmdbPipeBuf_Feed(r, VmdbPipeBuf_GetUnread(w), bytes);
         VmdbPipeBuf_Advance(w, bytes);
         VmdbPipeBuf_Reset(w, 0, 0);
         int rc;
         do {
            rc = VmdbPipeBuf_ReadStr(r, tok, sizeof tok);
         } while (rc == 0);
         ok = ok && rc == 1;
         benchmark::DoNotOptimize(tok);
      },
      [&] {
         memcpy(dst.data(), src.data(), src.size());
         benchmark::DoNotOptimize(dst.data());
         benchmark::ClobberMemory();
      });
   if (!ok) {
      state.SkipWithError("reader failed");
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
   VmdbPipeBuf_Free(w);
   VmdbPipeBuf_Free(r);
}
BENCHMARK(BM_PipeBufTuplesWriteReadVsMemcpy)->UseManualTime();

const char kStatusReply[] = "6 STATUS1 01 \n1 \n";   /* and its NUL */

/* Answers every message (every NUL) with one STATUS 0 message. */
struct EchoPeer {
   int fd;
   std::thread t;
   explicit EchoPeer(int peerFd) : fd(peerFd)
   {
      t = std::thread([this] {
         char buf[4096];
         for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) {
               return;
            }
            for (ssize_t i = 0; i < n; i++) {
               if (buf[i] == '\0' && write(fd, kStatusReply, sizeof kStatusReply) < 0) {
                  return;
               }
            }
         }
      });
   }
   void Stop()
   {
      shutdown(fd, SHUT_RDWR);
      t.join();
      close(fd);
   }
};

const std::vector<std::string> kSmallTuples = {
   "TUPLES", "/vm/#VM/qel/", "\n", "1", "0", "grabState/new/", "1f", "grab", "\n", "\n"};

/*
 * The socketpair both round trips run over: our end non-blocking, the
 * peer's end blocking for the echo thread.
 */
bool
OpenPair(benchmark::State &state, int sv[2])
{
   signal(SIGPIPE, SIG_IGN);
   if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
      state.SkipWithError("socketpair");
      return false;
   }
   fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
   return true;
}

void
BM_PipeStreamRoundTripVsRawSocketpair(benchmark::State &state)
{
   int sv[2], raw[2];
   if (!OpenPair(state, sv)) {
      return;
   }
   if (!OpenPair(state, raw)) {
      close(sv[0]);
      close(sv[1]);
      return;
   }
   EchoPeer peer(sv[1]);
   EchoPeer rawPeer(raw[1]);
   VmdbPipeStream *s = VmdbPipeStreams_New(sv[0], false);
   s->Retain(s);
   std::string msg;
   for (const std::string &t : kSmallTuples) {
      char prefix[16];
      snprintf(prefix, sizeof prefix, "%zx ", t.size());
      msg += prefix + t;
   }
   msg.push_back('\0');
   char tok[64];
   char buf[4096];
   const char *error = nullptr;
   nvlbench::RunInterleaved(
      state,
      [&] {
         if (error != nullptr) {
            return;
         }
         for (const std::string &t : kSmallTuples) {
            s->WriteStr(s, t.c_str());
         }
         if (s->Send(s, VMDBPIPE_SEND_REPLY) != 0) {
            error = "send";
            return;
         }
         int rc;
         do {
            rc = s->ReadStr(s, tok, sizeof tok);
         } while (rc == 0);
      },
      [&] {
         if (error != nullptr) {
            return;
         }
         if (write(raw[0], msg.data(), msg.size()) != (ssize_t)msg.size()) {
            error = "write";
            return;
         }
         size_t got = 0;
         while (got < sizeof kStatusReply) {
            struct pollfd pfd = {raw[0], POLLIN, 0};
            poll(&pfd, 1, 100);
            ssize_t n = read(raw[0], buf, sizeof buf);
            if (n > 0) {
               got += (size_t)n;
            }
         }
      });
   if (error != nullptr) {
      state.SkipWithError(error);
   }
   s->Release(s);
   peer.Stop();
   close(raw[0]);
   rawPeer.Stop();
}
BENCHMARK(BM_PipeStreamRoundTripVsRawSocketpair)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
