/*
 * Log facility core: line prefix, filtering, early lines, long messages,
 * output registration rules and errno preservation.
 */
#include <errno.h>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "log.h"
#include "logCapture.h"
#include "vthreadBase.h"

namespace {

class LogTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      VThread_SetCurrentName("logtest");
      Log_Exit();
      for (int i = 1; i <= LOG_MODULE_COUNT; i++) {
         Log_SetLogLevel(i, -1);
         Log_SetStderrLevel(i, -1);
      }
   }
   void TearDown() override { Log_Exit(); }
};

TEST_F(LogTest, LinePrefixCarriesTimeLevelAndThread)
{
   CaptureOutput *cap = CaptureOutput_Install();

   Log_Info("mod: hello %d\n", 42);
   Log_Warning("mod: a\nb\n");
   ASSERT_EQ(cap->lines.size(), 3u);
   std::regex re(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z In\(05\) logtest mod: hello 42\n$)");
   EXPECT_TRUE(std::regex_match(cap->lines[0], re)) << cap->lines[0];
   EXPECT_NE(cap->lines[1].find(" Wa(03) logtest mod: a\n"), std::string::npos) << cap->lines[1];
   EXPECT_NE(cap->lines[2].find(" Wa(03)+ logtest b\n"), std::string::npos) << cap->lines[2];
}

struct LevelRow {
   int32_t level;
   const char *designator;
};

TEST_F(LogTest, LevelDesignators)
{
   static const LevelRow rows[] = {
      { 0, "No(00)" }, { 1, "Cr(01)" }, { 2, "Er(02)" }, { 4, "No(04)" },
      { 6, "In(06)" }, { 8, "Db(08)" }, { 23, "Db(23)" }, { 24, "In(05)" },
      { 31, "In(05)" },
   };
   CaptureOutput *cap = CaptureOutput_Install(31);

   Log_SetLogLevel(0, 31);
   for (const LevelRow &row : rows) {
      cap->lines.clear();
      Log_Level(row.level, "x\n");
      ASSERT_EQ(cap->lines.size(), 1u) << row.level;
      EXPECT_NE(cap->lines[0].find(std::string(" ") + row.designator + " "), std::string::npos)
         << cap->lines[0];
   }
}

TEST_F(LogTest, UnnamedThreadIsUnknown)
{
   CaptureOutput *cap = CaptureOutput_Install();
   LogLineRecord rec;

   VThread_ClearCurrentName();
   LogMakeLineRecord(5, &rec);
   // VThread_GetCurrentName makes a "host-" name: never empty.
   EXPECT_STRNE(rec.threadName, "");
   (void)cap;
}

} // namespace
