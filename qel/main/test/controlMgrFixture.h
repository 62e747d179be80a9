/*
 * controlMgrFixture.h --
 *
 *    A powered-on display core with its control socket listening, and
 *    the steps a test takes with a UI peer on it: connect and pass the
 *    hello, let both sides settle, count log lines.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>

#include "logLines.h"
#include "poll.h"
#include "pollDefault.h"
#include "preference.h"
#include "qel.h"
#include "qelControlMgr.h"
#include "qelControlPipe.h"
#include "qelUIPeer.h"
#include "runUntil.h"

namespace controlmgrtest {

using nvltest::QELUIPeer;

class Fixture : public ::testing::Test {
protected:
   /* Settings of one test program, before the core powers on. */
   virtual void Configure() {}
   void SetUp() override
   {
      PollDefaultOptions options = { true, NULL, NULL };
      PollDefault_Init(&options);
      log = nvltest::LogLines::Shared();
      {
         std::lock_guard<std::mutex> g(log->lock);
         log->lines.clear();
      }
      ASSERT_TRUE(Preference_InitWithoutUserFiles());
      Configure();
      ASSERT_TRUE(QEL_Init());
      name = nvltest::SetQELControlPipe(block);
      QELConfig_Load();
      ASSERT_TRUE(QEL_ThreadPowerOn());
      char dir[256];
      QELControlMgr_GetSocketDir(dir, sizeof dir);
      path = std::string(dir) + "/" + name;
      Run(3);
   }
   void TearDown() override
   {
      QEL_PowerOff();
      QEL_Exit();
      Poll_Shutdown();
      Preference_Exit();
   }

   static void Run(int passes)
   {
      for (int i = 0; i < passes; i++) {
         Poll_RunLoop(false, NULL, 0, 1000);
      }
   }
   bool Until(QELUIPeer &peer, const std::function<bool()> &pred)
   {
      return nvltest::RunPollUntil([&] {
         peer.Pump();
         return pred();
      }, 5000);
   }
   /* A UI connected and past the hello exchange. */
   void Connect(QELUIPeer &peer)
   {
      ASSERT_TRUE(peer.Connect(path));
      peer.Hello(block);
      ASSERT_TRUE(Until(peer, [&] { return peer.Has("ConnectSuccess") &&
                                           QELControlMgr_IsConnected(); }));
      Settle(peer);
   }
   /* Lets both sides exchange what is in flight: a ping's answer comes after it all. */
   void Settle(QELUIPeer &peer)
   {
      size_t pongs = peer.Count(QELCONTROL_CMD_PingResponse);
      QELControl_SendPing(peer.state, 1);
      ASSERT_TRUE(Until(peer, [&] { return peer.Count(QELCONTROL_CMD_PingResponse) > pongs; }));
      Run(2);
      peer.Pump();
   }
   size_t LogCount(const std::string &piece)
   {
      std::lock_guard<std::mutex> g(log->lock);
      return std::count_if(log->lines.begin(), log->lines.end(), [&](const std::string &l) {
         return l.find(piece) != std::string::npos;
      });
   }

   nvltest::LogLines *log;
   uint8_t block[QELCONTROL_BLOCK_SIZE];
   std::string name, path;
};

} // namespace controlmgrtest
