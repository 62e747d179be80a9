/*
 * clientAudioFixture.h --
 *
 *    The client audio on a poll loop and fresh preferences: powered on
 *    with a test's settings, powered off with the real clock back after
 *    each test.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logLines.h"
#include "poll.h"
#include "pollDefault.h"
#include "preference.h"
#include "qvncClientAudio.h"
#include "testSupport.h"
#include "vthread.h"

class ClientAudioFixture : public ::testing::Test {
protected:
   void SetUp() override
   {
      /* The backend opens on a thread of its own, which the thread table must know. */
      VThread_Init("main");
      log = nvltest::LogLines::Shared();
      log->Clear();
      Preference_Exit();
      Preference_InitWithoutUserFiles();
      PollDefaultOptions opts = {true, nullptr, nullptr};
      PollDefault_Init(&opts);
   }
   void TearDown() override
   {
      QVNCClientAudio_PowerOff();
      QVNCClientAudio_SetClock(nullptr);
      Poll_Shutdown();
      Preference_Exit();
   }
   void PowerOn(const std::vector<std::string> &settings, MXUserExclLock *clientLock = nullptr)
   {
      for (const std::string &s : settings) {
         Preference_SetFromString(s.c_str(), true);
      }
      QVNCClientAudio_PowerOn(clientLock);
   }
   nvltest::LogLines *log;
   nvltest::TempDir dir;
};
