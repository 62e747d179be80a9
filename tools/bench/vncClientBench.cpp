/*
 * vncClientBench.cpp --
 *
 *    The frame road of the VNC client: a 1920 x 1080 Raw stream from a
 *    local peer thread through the socket, the decoder, DamageRect and
 *    FlushDamage's conversion into the screen surface of the CPU
 *    renderer. Reference: three memcpy passes over the frame, in every
 *    iteration. Arg 0: one full-screen rectangle; arg 1: the frame as 64 x
 *    64 tiles. A second reference, the same kind of peer's frames read by
 *    a plain blocking socket into one buffer, shows what the loopback
 *    transfer alone costs: the part of the road that is not the client's
 *    own work. Each reference runs with the road in its own benchmark.
 */
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "qelCoreSetup.h"
#include "asyncsocket.h"
#include "poll.h"
#include "pollDefault.h"
#include "qel.h"
#include "qelLock.h"
#include "qelMemMgr.h"
#include "qelPoll.h"
#include "qvncClient.h"
#include "renderMain.h"
#include "renderOps.h"
#include "rfbScriptServer.h"
#include "vncRawPeer.h"
#include "swb.h"

namespace {

using vncbench::kW;
using vncbench::kH;
using vncbench::Peer;

struct Setup {
   Peer peer;
   bool ok = false;

   Setup()
   {
      nvltest::StartQELBase();
      QELConfigBlock &c = nvltest::ResetQELConfig();
      c.qel_screenRegionComplexityLimit = 128;
      c.qel_screenRegionTileSize = 64;
      c.qel_vncClient_regionComplexityLimit = 128;
      c.qel_vncClient_regionTileSize = 64;
      c.RemoteDisplay_nodelay = true;
      QELRenderOps_PowerOn();
      RenderMain_PowerOn();
      SWB_Init();
      SWBScreenComp_PowerOn();
      SWBCursor_PowerOn();
      AsyncSocket_Init();
      QVNCClient_SetHooks(&qelVNCClientHooks);
      QVNCClient_PowerOn();
      ok = vncbench::ConnectClient(peer);
   }
};

Setup &
TheSetup()
{
   static Setup s;
   return s;
}

/* The transfer floor: the same frames over loopback, only read into one buffer. */
/* The transfer floor: the same frames over loopback, only read into one buffer. */
struct LoopbackTransfer {
   Peer *peer = nullptr;
   int fd = -1;
   std::vector<char> frame;
   int n = 0;

   LoopbackTransfer()
   {
      peer = new Peer();   /* serves until the program ends, like the road's */
      peer->Start();
      fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a = {};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons((uint16_t)peer->port);
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (connect(fd, (sockaddr *)&a, sizeof a) != 0) {
         close(fd);
         fd = -1;
      }
      /* ServerInit with its 5-byte name and the empty update after it. */
      char head[24 + 5 + 4];
      for (size_t got = 0; fd >= 0 && got < sizeof head;) {
         ssize_t r = recv(fd, head + got, sizeof head - got, 0);
         got += r > 0 ? (size_t)r : 0;
         if (r <= 0) {
            close(fd);
            fd = -1;
         }
      }
      frame.resize(peer->updates[0][0].size());
   }
   /* One frame asked for and read whole; false when the peer went away. */
   bool Frame()
   {
      n++;
      peer->requested.store(n);
      for (size_t got = 0; got < frame.size();) {
         ssize_t r = recv(fd, frame.data() + got, frame.size() - got, 0);
         if (r <= 0) {
            return false;
         }
         got += (size_t)r;
      }
      return true;
   }
};

/* The updates asked of the road's peer, across both benchmarks that use it. */
int roadUpdates;

LoopbackTransfer &
TheTransfer()
{
   static LoopbackTransfer t;
   return t;
}

void
BM_FrameRoadVsThreeMemcpy(benchmark::State &state)
{
   Setup &s = TheSetup();
   if (!s.ok) {
      state.SkipWithError("no connection");
      return;
   }
   vncbench::ThreeMemcpyPasses memcpys;
   vncbench::RunUpdates(
      state, s.peer, roadUpdates, [] { QVNCClient_FlushDamage(); }, [&memcpys] { memcpys(); });
}
BENCHMARK(BM_FrameRoadVsThreeMemcpy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

/* The road against the bare transfer of the same full-screen frames. */
void
BM_FrameRoadVsLoopbackTransfer(benchmark::State &state)
{
   Setup &s = TheSetup();
   LoopbackTransfer &t = TheTransfer();
   if (!s.ok || t.fd < 0) {
      state.SkipWithError("no connection");
      return;
   }
   bool ok = true;
   vncbench::RunUpdates(
      state, s.peer, roadUpdates, [] { QVNCClient_FlushDamage(); }, [&] { ok = ok && t.Frame(); });
   if (!ok) {
      state.SkipWithError("peer went away");
   }
}
BENCHMARK(BM_FrameRoadVsLoopbackTransfer)->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
