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

#include "poll.h"
#include "pollDefault.h"
#include "preference.h"
#include "qel.h"
#include "qelControlMgr.h"
#include "qelControlPipe.h"
#include "qelUIPeer.h"

namespace benchcm {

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
   char dir[256];
   QELControlMgr_GetSocketDir(dir, sizeof dir);
   peer.Connect(std::string(dir) + "/" + name);
   peer.Hello(block);
   while (!QELControlMgr_IsConnected() || !peer.Has("ConnectSuccess")) {
      Poll_RunLoop(false, NULL, 0, 1000);
      peer.Pump();
   }
}

}  // namespace benchcm
