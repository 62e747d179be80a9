/*
 * streamRow.h --
 *
 *    One row of a decoder stream table: the stream after a ServerInit of
 *    64 x 32 at 32 bits per pixel, fed whole or one byte at a time, with
 *    the result, the warning and a check of what the decoder left.
 */
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "decodeDriver.h"
#include "logLines.h"
#include "rfbScriptServer.h"

inline void
RunStreamRow(const std::string &stream, bool oneByte, QVNCResult result, const char *logLine,
             const std::function<void(const DecodeDriver &)> &check)
{
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   log->Clear();
   nvltest::RfbScriptServer server;
   std::string init = nvltest::RfbServerInit(64, 32, nvltest::RfbPixelFormat32(), "s");
   ASSERT_TRUE(server.Start({nvltest::RfbSend(init), nvltest::RfbSend(stream)}));
   DecodeDriver drv;
   ASSERT_TRUE(drv.Connect(server.Port(), DecodeDriver::DefaultSettings(), nullptr, oneByte));
   drv.Run(60000);
   EXPECT_EQ(drv.Status(), result) << log->Text();
   EXPECT_LE(drv.errorCalls, 1);
   if (logLine != nullptr) {
      EXPECT_TRUE(log->Has(logLine)) << log->Text();
   }
   if (check) {
      check(drv);
   }
}
