/*
 * vncFrameRoadXBench.cpp --
 *
 *    The whole frame road of the VNC client into an X window: a 1920 x
 *    1080 Raw stream from a local peer thread through the socket, the
 *    decoder, DamageRect, FlushDamage's copy into the screen surface, the
 *    screen and window composition and the X11 backend's XShmPutImage on
 *    an Xvfb of its own. Reference in every iteration: three memcpy passes
 *    over the frame (vncClientBench measures the loopback transfer alone).
 *    Arg 0: one full-screen rectangle; arg 1: the frame as 64 x 64 tiles.
 */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#define Region X11Region
#include <X11/Xlib.h>
#include "qelXlib.h"
#include "xconnection.h"
#undef Region

#include "asyncsocket.h"
#include "benchX11Present.h"
#include "benchVncConsole.h"
#include "benchXvfb.h"
#include "hwinMux.h"
#include "poll.h"
#include "pollDefault.h"
#include "preference.h"
#include "qel.h"
#include "qelCoreSetup.h"
#include "qelLock.h"
#include "qelMemMgr.h"
#include "qelPoll.h"
#include "qelX.h"
#include "qvncClient.h"
#include "renderMain.h"
#include "renderOps.h"
#include "swb.h"
#include "swbWinComp.h"
#include "testSupport.h"
#include "vncRawPeer.h"
#include "x11Backend.h"

namespace {

using vncbench::kH;
using vncbench::kW;
using vncbench::Peer;

struct Setup {
   nvltest::TempDir dir;
   nvltest::Process xvfb;
   Display *peerDisplay = nullptr;
   Display *console = nullptr;
   Peer peer;
   bool ok = false;

   Setup()
   {
      if (!benchx::StartVncConsole(xvfb, dir, kW, kH, &peerDisplay, &console)) {
         return;
      }

      ok = vncbench::ConnectClient(peer);
   }

   /* One frame as the display core runs it, up to the X server having the picture. */
   void Frame()
   {
      QVNCClient_FlushDamage();
      QELLock_Acquire();
      uint16_t mask = SWBScreenComp_Update();
      SWBScreenComp_Compose();
      SWBWinComp_Compose(mask);
      SWBScreenComp_EndFrame();
      QELLock_Release();
      QELXlib_XSync(console, False);
   }
};

Setup &
TheSetup()
{
   static Setup *s = new Setup();   /* the client and its peer serve until the program ends */
   return *s;
}

void
BM_FrameRoadToXWindowVsThreeMemcpy(benchmark::State &state)
{
   Setup &s = TheSetup();
   if (!s.ok) {
      state.SkipWithError("no connection or no display");
      return;
   }
   static int n = 0;
   vncbench::ThreeMemcpyPasses memcpys;
   vncbench::RunUpdates(state, s.peer, n, [&s] { s.Frame(); }, [&memcpys] { memcpys(); });
}
BENCHMARK(BM_FrameRoadToXWindowVsThreeMemcpy)
   ->Arg(0)
   ->Arg(1)
   ->Unit(benchmark::kMillisecond)
   ->UseManualTime();

} // namespace

BENCHMARK_MAIN();
