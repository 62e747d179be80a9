/*
 * Presenting a fully damaged 1920 x 1080 window through the X11 window
 * backend (copy into the shared-memory store, XShmPutImage, XSync)
 * against the floor under it: memcpy into a prepared shared-memory image
 * of the same size, XShmPutImage and XSync. Both run on one Xvfb started
 * here, both in every iteration ("ratio": the backend's time over the
 * floor's).
 */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

// Xutil.h declares a type named Region, and so do the headers included further down. The macro
// renames the X one while the X headers are read, and it has to be undefined before the other
// Region is declared.
#define Region X11Region
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include "qelXlib.h"
#include "xconnection.h"
#undef Region

#include "benchX11Present.h"
#include "interleaved.h"
#include "benchXvfb.h"
#include "qelCoreSetup.h"
#include "hwinMux.h"
#include "pollDefault.h"
#include "preference.h"
#include "qel.h"
#include "qelLock.h"
#include "qelMemMgr.h"
#include "qelPoll.h"
#include "qelX.h"
#include "renderMain.h"
#include "renderOps.h"
#include "swb.h"
#include "testSupport.h"
#include "x11Backend.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

struct Setup {
   nvltest::TempDir dir;
   nvltest::Process xvfb;
   Display *peer = nullptr;
   Display *console = nullptr;
   SWBWindow window;
   uint32_t sid = 0;
   const uint8_t *pixels = nullptr;
   uint32_t pitch = 0;
   Region damage;
   /* The reference: one prepared image the memcpy fills. */
   XShmSegmentInfo shm;
   XImage *image = nullptr;
   Window refWindow = 0;
   GC refGC = nullptr;
   // Set as the last step of the constructor, so an early return leaves it false and the benchmark
   // is skipped.
   bool ok = false;

   Setup()
   {
      // The process id picks the display number, from 100 to 899: pid 12345 gives 445. The screen
      // is 3840 wide to hold two 1920 windows side by side.
      std::string name = benchx::StartXvfb(xvfb, dir, 100 + (int)(getpid() % 800), "3840x1080x24");
      benchx::StartX11PresentConfig(name);
      if (!benchx::PowerOnX11Present()) {
         return;
      }
      peer = XOpenDisplay(name.c_str());
      if (peer == nullptr) {
         return;
      }
      // The host window belongs to a second connection, which must stay open because the server
      // destroys a client's windows when it disconnects. The XSync makes sure the window exists
      // before its id is used from the other connection.
      Window host = XCreateSimpleWindow(peer, DefaultRootWindow(peer), 0, 0, kWidth, kHeight,
                                        0, 0, 0);
      XMapWindow(peer, host);
      XSync(peer, False);

      benchx::DefineHostWindow(window, host, kWidth, kHeight,
                               SWB_WINDOW_ENABLE_MOUSE | SWB_WINDOW_HAS_HOST_ORIGIN |
                                  SWB_WINDOW_IS_RENDERING);
      console = XConnection_GetConsoleDisplay();
      X11BackendStoreInfo info;
      // Without a shared store the two timed sides would move their pixels in different ways, so
      // the ratio would mean little.
      if (console == nullptr || !X11Backend_GetStoreInfo(0, &info) || !info.shared) {
         fprintf(stderr, "no shared-memory store\n");
         return;
      }

      sid = QELRenderOps_DefineSurface(QELRenderOps_Installed(), 0x28, 0, 2, 0,
                                       QELTYPE_WINDOW_COMP, 1, 1, 1, 0, 0,
                                       (uint64_t)kWidth | ((uint64_t)kHeight << 32), 1, 1, 0);
      RenderOpsImageId id = {sid, 0, 0};
      RenderOpsMappedImage mapped;
      memset(&mapped, 0, sizeof mapped);
      uint8_t *p = (uint8_t *)QELRenderOps_MapSurfaceImage(&id, RENDEROPS_MAP_WRITE, &mapped);
      // The low byte of i * 7 repeats every 256 bytes, and i >> 12 shifts it by one every 4096:
      // byte 0 is 0, byte 4096 is 1.
      for (uint32_t i = 0; p != nullptr && i < mapped.info.rowPitch * kHeight; i++) {
         p[i] = (uint8_t)(i * 7 + (i >> 12));
      }
      pixels = p;
      pitch = mapped.info.rowPitch;
      QELRenderOps_UnmapSurfaceImage(&mapped);
      Region_Init(&damage);
      Rect all = {0, 0, (int32_t)kWidth, (int32_t)kHeight};
      Region_UnionRect(&damage, &all);

      /* The reference image lives on the same connection, in a window beside the host window, so neither covers the other. */
      refWindow = XCreateSimpleWindow(console, DefaultRootWindow(console), kWidth, 0, kWidth,
                                      kHeight, 0, 0, 0);
      XMapWindow(console, refWindow);
      refGC = XCreateGC(console, refWindow, 0, nullptr);
      memset(&shm, 0, sizeof shm);
      image = XShmCreateImage(console, DefaultVisual(console, DefaultScreen(console)), 24,
                              ZPixmap, nullptr, &shm, kWidth, kHeight);
      // The row length comes from the image, since Xlib pads rows to the server's format.
      shm.shmid = shmget(IPC_PRIVATE, (size_t)image->bytes_per_line * kHeight, IPC_CREAT | 0700);
      shm.shmaddr = image->data = (char *)shmat(shm.shmid, nullptr, 0);
      // Linux keeps a removed segment until its last detach and still lets the server attach by
      // id, so nothing stays behind when the process ends.
      shmctl(shm.shmid, IPC_RMID, nullptr);
      shm.readOnly = True;
      XShmAttach(console, &shm);
      XSync(console, False);
      ok = true;
   }
};

// Built on the first call and then shared by every repetition, so the server start and the setup
// stay out of the timings.
Setup &
Env()
{
   static Setup *setup = new Setup();
   return *setup;
}

void
BM_X11BackendPresentVsMemcpyShmPutImage(benchmark::State &state)
{
   Setup &env = Env();
   if (!env.ok) {
      state.SkipWithError("no display");
      return;
   }
   nvlbench::RunInterleaved(
      state,
      [&env] {
         HWinMux_PresentWindow(&env.window, (int32_t)env.sid, &env.damage);
         // Waits until the server has handled the requests, so that the time covers its work and
         // not just the queueing.
         QELXlib_XSync(env.console, False);
      },
      [&env] {
         /* The source lives in the surface's mapping, as the backend reads it. */
         for (uint32_t y = 0; y < kHeight; y++) {
            // Row by row, because the surface and the image may have different row lengths; only
            // the 7680 bytes of pixels are copied.
            memcpy(env.image->data + (size_t)y * env.image->bytes_per_line,
                   env.pixels + (size_t)y * env.pitch, kWidth * 4);
         }
         // False asks for no completion event. The XSync that follows tells that the server has
         // finished reading the image before the next iteration overwrites it.
         XShmPutImage(env.console, env.refWindow, env.refGC, env.image, 0, 0, 0, 0, kWidth,
                      kHeight, False);
         XSync(env.console, False);
      });
   state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_X11BackendPresentVsMemcpyShmPutImage)
   ->UseManualTime()
   ->Unit(benchmark::kMillisecond)
   ->Repetitions(7);

} // namespace

BENCHMARK_MAIN();
