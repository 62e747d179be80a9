/*
 * Feature switches, loaded from a throw-away NELVOR_CFG_DIR. The table is
 * loaded once per process, so each case runs in a child of its own.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>
#include <sys/stat.h>

#include "featureState.h"
#include "logLines.h"
#include "testSupport.h"

namespace {

class FeatureStateTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      std::string d = dir.Join("talvernFeatures");
      mkdir(d.c_str(), 0700);
      file = d + "/talvernFeatures.cfg";
      setenv("NELVOR_CFG_DIR", dir.Path().c_str(), 1);
   }
   void TearDown() override { unsetenv("NELVOR_CFG_DIR"); }

   nvltest::TempDir dir;
   std::string file;
};

/* Rows of the table with known defaults. */
const char *kOnByDefault = "DisplayEnable";
const char *kOffByDefault = "InputEnable";

TEST_F(FeatureStateTest, WithoutAFileEverySwitchKeepsItsDefault)
{
   EXPECT_EXIT({
      nvltest::LogLines *log = nvltest::LogLines::Install();
      bool ok = FeatureState_InitNormal() == 2 &&
                FeatureState_Lookup(kOnByDefault) == FEATURE_STATE_ENABLED &&
                FeatureState_Lookup(kOffByDefault) == FEATURE_STATE_DISABLED &&
                FeatureState_Lookup("NoSuchFeature") == FEATURE_STATE_NONE &&
                log->Has("FeatureStateLib: Error while loading feature config file: " +
                         file + ", using default feature state values.\n");
      _exit(ok ? 0 : 1);
   }, ::testing::ExitedWithCode(0), "");
}

TEST_F(FeatureStateTest, FileValuesOverrideAndMissingRowsBecomeNone)
{
   ASSERT_TRUE(nvltest::WriteFile(file, std::string(kOnByDefault) + " = \"disabled\"\n" +
                                        kOffByDefault + " = \"ENABLED\"\n"
                                        "AudioEnable = \"on\"\n"));
   EXPECT_EXIT({
      nvltest::LogLines *log = nvltest::LogLines::Install();
      FeatureState_InitReportChanges();
      bool ok = FeatureState_Lookup(kOnByDefault) == FEATURE_STATE_DISABLED &&
                FeatureState_Lookup(kOffByDefault) == FEATURE_STATE_ENABLED &&
                FeatureState_Lookup("AudioEnable") == FEATURE_STATE_NONE &&
                FeatureState_Lookup("ClipboardEnable") == FEATURE_STATE_NONE &&
                log->Has("FeatureStateLib: Feature 'InputEnable' (default disabled) is now "
                         "enabled\n") &&
                log->Has("FeatureStateLib: ClipboardEnable = entry not in dict\n") &&
                !log->Has("Feature 'AudioEnable'");
      _exit(ok ? 0 : 1);
   }, ::testing::ExitedWithCode(0), "");
}

TEST_F(FeatureStateTest, LoadsOnlyOnce)
{
   ASSERT_TRUE(nvltest::WriteFile(file, std::string(kOffByDefault) + " = enabled\n"));
   EXPECT_EXIT({
      nvltest::LogLines *log = nvltest::LogLines::Install();
      FeatureState_InitQuiet();
      log->Clear();
      /* A changed file is not read again. */
      nvltest::WriteFile(file, std::string(kOffByDefault) + " = disabled\n");
      bool ok = FeatureState_InitNormal() == 2 &&
                FeatureState_Lookup(kOffByDefault) == FEATURE_STATE_ENABLED &&
                !log->Has("FeatureStateLib");
      if (!ok) fprintf(stderr, "%s", log->Text().c_str());
      _exit(ok ? 0 : 1);
   }, ::testing::ExitedWithCode(0), "");
}

} // namespace
