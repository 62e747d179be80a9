/*
 * controlMgrBenchCore.h --
 *
 *    A display core powered on in process with its control socket, and a
 *    UI peer on that socket past the hello, for the control manager's
 *    benchmarks. Settings are "key=value" lines applied before power-on.
 */
#pragma once

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "poll.h"
#include "pollDefault.h"
#include "preference.h"
#include "qel.h"
#include "qelControlMgr.h"
#include "qelControlPipe.h"
#include "qelLock.h"
#include "qelScreenShot.h"
#include "qelUIPeer.h"

namespace benchcm {

/* The UI peer on the control socket `name` past the hello with `block`. */
inline void
ConnectUI(nvltest::QELUIPeer &peer, const std::string &name,
          const uint8_t block[QELCONTROL_BLOCK_SIZE])
{
   char dir[256];
   QELControlMgr_GetSocketDir(dir, sizeof dir);
   peer.Connect(std::string(dir) + "/" + name);
   peer.Hello(block);
   while (!QELControlMgr_IsConnected() || !peer.Has("ConnectSuccess")) {
      Poll_RunLoop(false, NULL, 0, 1000);
      peer.Pump();
   }
}

/*
 * One guest screen of width x height showing a VGA surface of coarse
 * bands, composed once (in controlMgrBenchScreen.cpp, away from Xlib).
 */
void ComposeBandedScreen(int32_t width, int32_t height);

inline void
StartCoreWithUI(nvltest::QELUIPeer &peer, const std::vector<std::string> &settings)
{
   PollDefaultOptions options = { true, NULL, NULL };
   PollDefault_Init(&options);
   Preference_InitWithoutUserFiles();
   for (const std::string &s : settings) {
      Preference_SetFromString(s.c_str(), true);
   }
   QEL_Init();
   uint8_t block[QELCONTROL_BLOCK_SIZE];
   std::string name = nvltest::SetQELControlPipe(block);
   QELConfig_Load();
   QEL_ThreadPowerOn();
   ConnectUI(peer, name, block);
}

/* One turn of the loop, taking queued screenshots as the frame update would. */
inline void
StepWithScreenshots(nvltest::QELUIPeer &peer)
{
   Poll_RunLoop(false, NULL, 0, 0);
   QELLock_Acquire();
   QELScreenShotMgr_TakeAll();
   QELLock_Release();
   peer.Pump();
}

/* One AsyncScreenshot over the control socket until its image is back. */
inline void
AsyncScreenshotOverTheSocket(nvltest::QELUIPeer &peer)
{
   peer.events.clear();
   QELControl_AsyncScreenshotRequest(peer.state, 1);
   while (!peer.Has("Screenshot 1")) {
      StepWithScreenshots(peer);
   }
}

/* The size of the image the last screenshot brought back. */
inline double
ScreenshotBytes(const nvltest::QELUIPeer &peer)
{
   return peer.shots.empty() ? 0 : (double)peer.shots[0].size();
}

}  // namespace benchcm
