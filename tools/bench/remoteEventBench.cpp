/*
 * remoteEventBench.cpp --
 *
 *    A message event's round trip through the parent UI (the event posted
 *    on the display's database, mirrored over the VMDB pipe, answered by
 *    the fake parent in another process, the answer mirrored back and the
 *    post returning) against a one-byte round trip over a socketpair with
 *    an echoing child, both in every iteration: "ratio" is what the message
 *    path costs over the bare hop between two processes.
 */
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "childReports.h"
#include "fakeParent.h"
#include "interleaved.h"
#include "pollDefault.h"
#include "qelRoleRemote.h"
#include "runUntil.h"

namespace {

/* A child that echoes every byte on a socketpair. */
struct EchoChild {
   int fd = -1;
   pid_t pid = -1;

   EchoChild()
   {
      int sv[2];
      socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
      pid = fork();
      if (pid == 0) {
         close(sv[0]);
         char c;
         while (read(sv[1], &c, 1) == 1 && write(sv[1], &c, 1) == 1) {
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
   bool RoundTrip()
   {
      char c = 'x';
      return write(fd, &c, 1) == 1 && read(fd, &c, 1) == 1;
   }
};

/* The parent UI: answers every event until the display goes away. */
int
ParentAnswers(int fd)
{
   PollDefaultOptions opts = { true, nullptr, nullptr };
   PollDefault_Init(&opts);
   nvltest::FakeParent parent;
   if (!parent.AttachVmdb(fd, "bench") || !parent.ConnectVmdb()) {
      return 1;
   }
   parent.Set("remote/attemptReconnect", "1");
   nvltest::RunPollUntil(
      [&] {
         parent.AnswerEvents(0);
         return parent.ui.ctx == nullptr || parent.Get("remote/attemptReconnect") != "1";
      },
      600000);
   return 0;
}

void
BM_MessageEventRoundTripVsSocketpair(benchmark::State &state)
{
   signal(SIGPIPE, SIG_IGN);
   int sv[2];
   socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
   nvltest::SetNonBlocking(sv[0]);
   nvltest::SetNonBlocking(sv[1]);
   pid_t pid = fork();
   if (pid == 0) {
      close(sv[1]);
      _exit(ParentAnswers(sv[0]));
   }
   close(sv[0]);
   PollDefaultOptions opts = { true, nullptr, nullptr };
   PollDefault_Init(&opts);
   std::vector<std::string> args = { "nelvor-lumivex", "-P", "2", "-@",
                                     "vm=bench;gui=true;vmdbPipeHandle=" + std::to_string(sv[1]) };
   std::vector<char *> argv;
   for (auto &a : args) {
      argv.push_back(a.data());
   }
   argv.push_back(nullptr);
   QELRoleRemote_ParseOptions((int)args.size(), argv.data());
   if (!QrVmdb_Init()) {
      state.SkipWithError("VMDB init failed");
      return;
   }
   nvltest::RunPollUntil([] { return QrVmdb_GetBool("remote/attemptReconnect"); }, 60000);
   {
      EchoChild echo;
      bool echoed = true;
      nvlbench::RunInterleaved(
         state, [] { QrVmdb_Post(MSG_INFO, "a message", "msg.bench.event"); },
         [&] { echoed = echoed && echo.RoundTrip(); });
      if (!echoed) {
         state.SkipWithError("echo child gone");
      }
   }
   QrVmdb_Exit();
   close(sv[1]);
   kill(pid, SIGKILL);
   waitpid(pid, nullptr, 0);
   Poll_Shutdown();
}
BENCHMARK(BM_MessageEventRoundTripVsSocketpair)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
