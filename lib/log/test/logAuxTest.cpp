/*
 * Log auxiliaries: timestamps (also inside a signal handler), the line
 * ring, the UTF-8 cut of over-long texts, hex dumps, histograms and
 * messages composed in a DynBuf.
 */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "dynbuf.h"
#include "log.h"
#include "logCapture.h"
#include "vthreadBase.h"

namespace {

TEST(LogTime, PiecesHaveTheirForms)
{
   LogTimeString t;
   char buf[64];

   Log_MakeTimeString(&t);
   EXPECT_TRUE(std::regex_match(t.dateTime, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")))
      << t.dateTime;
   EXPECT_TRUE(std::regex_match(t.msecs, std::regex(R"(\.\d{3})"))) << t.msecs;
   EXPECT_STREQ(t.zone, "Z");
   size_t n = Log_FormatTimeString(true, buf, sizeof buf);
   EXPECT_EQ(n, 24u);
   EXPECT_TRUE(std::regex_match(buf, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
   EXPECT_EQ(Log_FormatTimeString(false, buf, sizeof buf), 20u);
}

/* The stamp is UTC whatever the local zone, and its milliseconds are the clock's. */
TEST(LogTime, StampIsUtcToTheMillisecond)
{
   const char *oldTz = getenv("TZ");
   std::string savedTz = oldTz != nullptr ? oldTz : "";

   setenv("TZ", "NVL-5:30", 1);   // five and a half hours east of UTC
   tzset();
   auto nowMs = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch()).count();
   };
   LogTimeString t;
   int64_t before = nowMs();
   Log_MakeTimeString(&t);
   int64_t after = nowMs();
   if (oldTz != nullptr) {
      setenv("TZ", savedTz.c_str(), 1);
   } else {
      unsetenv("TZ");
   }
   tzset();

   struct tm tm = {};
   int ms = -1;
   std::string text = std::string(t.dateTime) + t.msecs + t.zone;
   ASSERT_EQ(sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon,
                    &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms), 7)
      << text;
   tm.tm_year -= 1900;
   tm.tm_mon -= 1;
   int64_t stamped = (int64_t)timegm(&tm) * 1000 + ms;
   EXPECT_GE(stamped, before - 1) << text;
   EXPECT_LE(stamped, after + 1) << text;
}

TEST(LogTime, SignalHandlerUsesCachedDateAndOffset)
{
   LogTimeString before;
   LogTimeString inSignal;

   Log_MakeTimeString(&before);
   VThread_SetIsInSignal(true);
   Log_MakeTimeString(&inSignal);
   VThread_SetIsInSignal(false);
   std::string text = std::string(inSignal.dateTime) + inSignal.msecs + inSignal.zone;
   EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\[\+\d+\.\d{3}\])")))
      << text;
   EXPECT_EQ(std::string(inSignal.dateTime).substr(0, 19), before.dateTime);
}

TEST(LogTime, TooSmallBufferPanics)
{
   char buf[8];
   EXPECT_EXIT(Log_FormatTimeString(true, buf, sizeof buf), ::testing::ExitedWithCode(255), "");
}

LogLineRecord
Record(int level)
{
   LogLineRecord rec;
   LogMakeLineRecord(level, &rec);
   return rec;
}

TEST(LogRingTest, FullRingDropsOldestWholeLines)
{
   LogRing *ring = LogRing_Create(1024);
   LogLineRecord rec = Record(5);
   LogLineRecord out;
   char text[2048];
   size_t len;
   std::string line(200, 'q');

   ASSERT_NE(ring, nullptr);
   EXPECT_FALSE(LogRing_PopLine(ring, 1000, &out, &len, text));
   for (int i = 0; i < 10; i++) {
      line[0] = (char)('0' + i);
      LogRing_PushLine(ring, &rec, line.size(), line.c_str());
      EXPECT_LE(ring->used, ring->capacity);
   }
   // 346 bytes a record: only the last two fit in 1024.
   std::string got;
   int count = 0;
   while (LogRing_PopLine(ring, 1000, &out, &len, text)) {
      ASSERT_EQ(len, 200u);
      EXPECT_EQ(out.levelInfo->level, 5);
      got += text[0];
      count++;
   }
   EXPECT_EQ(got, "89");
   EXPECT_EQ(ring->used, 0u);
   LogRing_Free(ring);
   LogRing_Free(nullptr);
}

TEST(LogRingTest, PopCutsAtLimit)
{
   LogRing *ring = LogRing_Create(4096);
   LogLineRecord rec = Record(3);
   char text[64];
   size_t len;

   LogRing_PushLine(ring, &rec, 30, "abcdefghijklmnopqrstuvwxyz0123");
   LogRing_PushLine(ring, &rec, 3, "end");
   ASSERT_TRUE(LogRing_PopLine(ring, 10, &rec, &len, text));
   EXPECT_EQ(std::string(text, len), "abcdefgh\n");   // limit bytes as a cut buffer
   ASSERT_TRUE(LogRing_PopLine(ring, 10, &rec, &len, text));
   EXPECT_EQ(std::string(text, len), "end");   // the rest was skipped whole
   LogRing_Free(ring);
}

TEST(LogTrim, CutsWholeCharactersAndEndsWithNewline)
{
   static const struct {
      size_t size;
      const char *in;
      const char *out;
   } rows[] = {
      { 4, "abc", "ab\n" },
      { 5, "ab\xC3\xA9", "ab\n" },
      { 4, "ab\xC3", "a\n" },
      { 1, "", "\n" },
      { 3, "\xE2\x82", "\n" },
      { 8, "a\xE2\x82\xAC" "b", "a\xE2\x82\xAC\n" },
   };
   for (const auto &row : rows) {
      char buf[16];
      strcpy(buf, row.in);
      size_t n = LogTrimToUTF8Boundary(row.size, buf);
      EXPECT_EQ(std::string(buf, n), row.out) << row.in;
      EXPECT_EQ(n, strlen(row.out));
   }
}

class LogCaptureTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      VThread_SetCurrentName("aux");
      cap = CaptureOutput_Install();
      cap->prefix = { false, false, false, false, false };
   }
   void TearDown() override { Log_Exit(); }
   CaptureOutput *cap;
};

TEST_F(LogCaptureTest, HexDumpLines)
{
   unsigned char data[20];
   for (int i = 0; i < 20; i++) {
      data[i] = (unsigned char)(i < 16 ? 'A' + i : i);
   }
   data[1] = 0x7F;
   Log_HexDumpInfo("pfx", data, sizeof data);
   Log_HexDump(5, "none", data, 0);
   ASSERT_EQ(cap->lines.size(), 2u);
   EXPECT_EQ(cap->lines[0],
             "pfx 000: 41 7f 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 A.CDEFGHIJKLMNOP\n");
   EXPECT_EQ(cap->lines[1], "pfx 010: 10 11 12 13" + std::string(37, ' ') + "...." +
                               std::string(12, ' ') + "\n");
}

TEST_F(LogCaptureTest, HistogramReportsFourPairsALine)
{
   uint32_t buckets[6];
   uint32_t samples = 0;
   const uint32_t values[] = { 0, 1, 2, 3, 5, 100 };

   for (uint32_t v : values) {
      Log_Histogram(v, buckets, 6, "h", &samples, 6);
   }
   EXPECT_EQ(samples, 0u);
   ASSERT_EQ(cap->lines.size(), 2u);
   EXPECT_EQ(cap->lines[0], "h:        1,2            2,2            4,1            8,0    \n");
   EXPECT_EQ(cap->lines[1], "h:       16,0           32,1    \n");
}

TEST_F(LogCaptureTest, ElapsedTimeLines)
{
   uint64_t stamp = 0;

   Log_ElapsedTime(&stamp, 0, "t");
   Log_ElapsedTime(&stamp, 1, "t");
   Log_ElapsedTime(&stamp, 4, "t");
   ASSERT_EQ(cap->lines.size(), 3u);
   EXPECT_EQ(cap->lines[0], "t: start timing\n");
   EXPECT_TRUE(std::regex_match(cap->lines[1], std::regex("t: elapsed time \\d+us\n")));
   EXPECT_TRUE(std::regex_match(cap->lines[2],
                                std::regex("t: elapsed time \\d+us / 4 = \\d+\\.\\d\\dus\n")));
}

TEST_F(LogCaptureTest, DynBufMessage)
{
   DynBuf *buf = Log_NewDynBuf();

   Log_DynBufPrintf(buf, "part %d, ", 1);
   Log_DynBufPrintf(buf, "part %s\n", "two");
   Log_FromDynBuf(buf, LOGLEVEL_WARNING);
   ASSERT_EQ(cap->lines.size(), 1u);
   EXPECT_EQ(cap->lines[0], "part 1, part two\n");
}

} // namespace
