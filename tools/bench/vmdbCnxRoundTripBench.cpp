/*
 * One UI write round trip between two processes: the parent UI (the test
 * peer of testlib) commits a value under its mount of the display's
 * subtree; the commit goes out as TUPLES, the display process commits it
 * on its own loop and answers STATUS, and only then is it applied here.
 * The reference is a raw ping-pong of a message of the same size over a
 * socketpair with an echoing child, both in every iteration ("ratio": the
 * write's time over the ping-pong's).
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <string>

#include <benchmark/benchmark.h>

#include "interleaved.h"
#include "pollDefault.h"
#include "runUntil.h"
#include "vmdbCnx.h"
#include "vmdbUiPeer.h"

namespace {

const std::string kQ = "/vm/#VM/qel/";

void
SetNonBlocking(int fd)
{
   fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

/* The display process: publishes until the UI goes away. */
int
DisplayMain(int fd)
{
   PollDefaultOptions opts = {true, nullptr, nullptr};
   PollDefault_Init(&opts);
   VmdbDb *db = nvltest::VmdbNewDisplayDb();
   IVmdbPoll *poll = OnPoll_NewForClass(15);
   VmdbPipeStream *s = VmdbPipeStreams_New(fd, false);
   s->Retain(s);
   char path[VMDB_MAX_PATH];
   if (Vmdb_AddConnection(db, VMDB_CNX_PUBLISHER, s, poll, path) < 0) {
      return 1;
   }
   s->Release(s);
   poll->Release(poll);
   VmdbCtx *ctx = nullptr;
   Vmdb_AllocCtx(db, &ctx);
   nvltest::RunPollUntil([&] { return Vmdb_IsUnset(ctx, path) != 0; }, 600000);
   return 0;
}

/* Waits for fd to become readable, then reads exactly n bytes. */
bool
ReadExactly(int fd, char *buf, size_t n)
{
   size_t got = 0;
   while (got < n) {
      ssize_t r = read(fd, buf + got, n - got);
      if (r > 0) {
         got += (size_t)r;
      } else if (r == 0) {
         return false;
      } else {
         struct pollfd p = {fd, POLLIN, 0};
         ::poll(&p, 1, -1);
      }
   }
   return true;
}

/* About the size of the TUPLES message and its STATUS answer. */
const size_t kOut = 64;
const size_t kBack = 24;

/* A child answering every kOut bytes with kBack of them. */
struct EchoChild {
   int fd = -1;
   pid_t pid = -1;

   EchoChild()
   {
      int sv[2];
      socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
      SetNonBlocking(sv[0]);
      SetNonBlocking(sv[1]);
      pid = fork();
      if (pid == 0) {
         close(sv[0]);
         char buf[kOut];
         while (ReadExactly(sv[1], buf, kOut)) {
            if (write(sv[1], buf, kBack) != (ssize_t)kBack) {
               break;
            }
         }
         _exit(0);
      }
      close(sv[1]);
      fd = sv[0];
   }
   ~EchoChild()
   {
      close(fd);
      waitpid(pid, nullptr, 0);
   }
   bool PingPong()
   {
      char buf[kOut] = {};
      return write(fd, buf, kOut) == (ssize_t)kOut && ReadExactly(fd, buf, kBack);
   }
};

void
BM_UiWriteRoundTripVsSocketPair(benchmark::State &state)
{
   signal(SIGPIPE, SIG_IGN);
   int sv[2];
   socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
   SetNonBlocking(sv[0]);
   SetNonBlocking(sv[1]);
   pid_t pid = fork();
   if (pid == 0) {
      close(sv[0]);
      _exit(DisplayMain(sv[1]));
   }
   close(sv[1]);
   PollDefaultOptions opts = {true, nullptr, nullptr};
   PollDefault_Init(&opts);
   {
      nvltest::VmdbUiPeer ui;
      std::string req;
      if (ui.Connect(sv[0], true) < 0 || ui.RequestMount(kQ, kQ, true, false, &req) < 0 ||
          !nvltest::RunPollUntil([&] { return ui.MountResult(req) != 1; }, 30000) ||
          ui.MountResult(req) != 0) {
         state.SkipWithError("mount failed");
      }
      std::string path = kQ + "seamraHostCursorScale";
      uint64_t i = 0;
      EchoChild echo;
      const char *error = nullptr;
      nvlbench::RunInterleaved(
         state,
         [&] {
            std::string value = std::to_string(i++);
            if (error == nullptr && Vmdb_Set(ui.ctx, path.c_str(), value.c_str()) != 0) {
               error = "write refused";
            }
         },
         [&] {
            if (error == nullptr && !echo.PingPong()) {
               error = "echo failed";
            }
         });
      if (error != nullptr) {
         state.SkipWithError(error);
      }
   }
   waitpid(pid, nullptr, 0);
   Poll_Shutdown();
}

}  // namespace

BENCHMARK(BM_UiWriteRoundTripVsSocketPair)->UseManualTime();

BENCHMARK_MAIN();
