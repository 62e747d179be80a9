/*
 * Configuration table: defaults with nothing set, chained and derived
 * values, per-module log levels and the second-load guard.
 */
#include <gtest/gtest.h>
#include <set>
#include <string.h>
#include <string>

#include "log.h"
#include "preference.h"
#include "qel.h"
#include "qelConfigInt.h"

namespace {

class QELConfigTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      ASSERT_TRUE(Preference_InitWithoutUserFiles());
   }
   void TearDown() override
   {
      if (qelGlobals.configLoaded) {
         QELConfig_Unload();
      }
      Preference_Exit();
   }
};

const uint8_t *
Field(const QELConfigKey &k)
{
   return (const uint8_t *)&qelGlobals.config + k.offset;
}

TEST_F(QELConfigTest, TableHoldsEveryKeyOnce)
{
   std::set<std::string> names;
   for (const QELConfigKey &k : qelConfigKeys) {
      EXPECT_TRUE(names.insert(k.name).second) << k.name;
   }
   EXPECT_EQ(names.size(), 624u);
}

TEST_F(QELConfigTest, UnsetKeysReadTheirDefaults)
{
   QELConfig_Load();
   for (const QELConfigKey &k : qelConfigKeys) {
      SCOPED_TRACE(k.name);
      const uint8_t *f=Field(k);
      int64_t def=k.def.i;
      switch (k.kind) {
      case QEL_CFG_BOOL:
      case QEL_CFG_SETTING_BOOL:
         if (k.defaultFrom == NULL) {
            EXPECT_EQ(*(const bool *)f, def != 0);
         }
         break;
      case QEL_CFG_BOOL32: EXPECT_EQ(*(const uint32_t *)f, (uint32_t)def); break;
      case QEL_CFG_TRISTATE:
      case QEL_CFG_INT:
         if (k.defaultFrom == NULL) {
            EXPECT_EQ(*(const int32_t *)f, (int32_t)def);
         }
         break;
      case QEL_CFG_INT8: EXPECT_EQ(*(const uint8_t *)f, (uint8_t)def); break;
      case QEL_CFG_INT16: EXPECT_EQ(*(const uint16_t *)f, (uint16_t)def); break;
      case QEL_CFG_INT64:
      case QEL_CFG_SETTING_LONG64: EXPECT_EQ(*(const int64_t *)f, def); break;
      case QEL_CFG_STRING:
      case QEL_CFG_PATH: {
         const char *v=*(char *const *)f;
         if (k.def.s == NULL) {
            EXPECT_EQ(v, nullptr);
         } else {
            ASSERT_NE(v, nullptr);
            EXPECT_STREQ(v, k.def.s);
         }
         break;
      }
      }
   }
}

/* Rows written from the key list by hand, independent of the table. */
TEST_F(QELConfigTest, SampleKeysHaveTheirTypeWidthAndDefault)
{
   QELConfig_Load();
   const QELConfigBlock &c=qelGlobals.config;
   struct Row {
      const char *name;
      size_t width;
      int64_t value;
   } rows[]={
      { "qel.enableLumivex3d (tri-state unset)", sizeof c.qel_enableLumivex3d, c.qel_enableLumivex3d },
      { "qel.keyboard.canDelayRGui (tri-state unset)", sizeof c.qel_keyboard_canDelayRGui, c.qel_keyboard_canDelayRGui },
      { "qel.mtl.d24Quantization (tri-state false)", sizeof c.qel_mtl_d24Quantization, c.qel_mtl_d24Quantization },
      { "qel.sw.numThreads", sizeof c.qel_sw_numThreads, c.qel_sw_numThreads },
      { "qel.sw.llvmMemory (64-bit)", sizeof c.qel_sw_llvmMemory, c.qel_sw_llvmMemory },
      { "qel.maxCompositingFPS (64-bit)", sizeof c.qel_maxCompositingFPS, c.qel_maxCompositingFPS },
      { "RemoteDisplay.maxQualityJPEG (8-bit)", sizeof c.RemoteDisplay_maxQualityJPEG, c.RemoteDisplay_maxQualityJPEG },
      { "qel.dx12.vendorId (16-bit)", sizeof c.qel_dx12_vendorId, c.qel_dx12_vendorId },
      { "qel.gl.hasNvidiaGpuFreezingBug (widened)", sizeof c.qel_gl_hasNvidiaGpuFreezingBug, c.qel_gl_hasNvidiaGpuFreezingBug },
      { "qel.dx11.queryTimeout", sizeof c.qel_dx11_queryTimeout, c.qel_dx11_queryTimeout },
      { "qelVNCServer.restrictScreen", sizeof c.qelVNCServer_restrictScreen, c.qelVNCServer_restrictScreen },
      { "qel.gl.glMajorVersion", sizeof c.qel_gl_glMajorVersion, c.qel_gl_glMajorVersion },
      { "pref.allowKeyboardUngrab (bool true)", sizeof c.pref_allowKeyboardUngrab, c.pref_allowKeyboardUngrab },
      { "qel.screenshotOnPanic (bool false)", sizeof c.qel_screenshotOnPanic, c.qel_screenshotOnPanic },
      { "qel.screenSaverTimeout (from qel.x.screenSaverTimeout)", sizeof c.qel_screenSaverTimeout, c.qel_screenSaverTimeout },
   };
   const struct { size_t width; int64_t value; } want[]={
      { 4, -1 }, { 4, -1 }, { 4, 0 }, { 4, 2 }, { 8, 50331648 }, { 8, 100 }, { 1, 90 },
      { 2, 0 }, { 4, 0 }, { 4, 4294967 }, { 4, -1 }, { 4, -1 }, { 1, 1 }, { 1, 0 }, { 4, 0 },
   };
   static_assert(sizeof rows / sizeof rows[0] == sizeof want / sizeof want[0]);
   for (size_t i=0; i < sizeof rows / sizeof rows[0]; i++) {
      EXPECT_EQ(rows[i].width, want[i].width) << rows[i].name;
      EXPECT_EQ(rows[i].value, want[i].value) << rows[i].name;
   }
   EXPECT_STREQ(c.qel_keyboardFilter, "off");
   EXPECT_STREQ(c.qel_dx11_featureLevel, "11.1");
   EXPECT_EQ(c.qel_spirv_libSPIRVTools, nullptr);
}

TEST_F(QELConfigTest, SettingsOverrideAndChainedDefaultsFollow)
{
   struct {
      const char *settings;
      int32_t screenSaver;
      bool enableEGL;
      bool keyboardUngrab;
      int32_t lumivex3d;
      uint8_t maxJPEG;
   } rows[]={
      { "", 0, false, true, -1, 90 },
      { "qel.x.screenSaverTimeout=7\nqel.gl.enableEGLMesa=TRUE\n", 7, true, true, -1, 90 },
      { "qel.x.screenSaverTimeout=7\nqel.screenSaverTimeout=3\n", 3, false, true, -1, 90 },
      { "qel.defaultAllowKeyboardUngrab=FALSE\npref.allowKeyboardUngrab=TRUE\n", 0, false, false, -1, 90 },
      { "pref.allowKeyboardUngrab=FALSE\n", 0, false, false, -1, 90 },
      { "qel.enableLumivex3d=FALSE\nRemoteDisplay.maxQualityJPEG=300\n", 0, false, true, 0, 44 },
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.settings);
      Preference_Exit();
      ASSERT_TRUE(Preference_InitWithoutUserFiles());
      std::string s=r.settings;
      for (size_t pos=0; (pos=s.find('\n')) != std::string::npos; s.erase(0, pos + 1)) {
         Preference_SetFromString(s.substr(0, pos).c_str(), true);
      }
      QELConfig_Load();
      EXPECT_EQ(qelGlobals.config.qel_screenSaverTimeout, r.screenSaver);
      EXPECT_EQ(qelGlobals.config.qel_gl_enableEGL, r.enableEGL);
      EXPECT_EQ(qelGlobals.config.keyboardUngrabAllowed, r.keyboardUngrab);
      EXPECT_EQ(qelGlobals.config.qel_enableLumivex3d, r.lumivex3d);
      EXPECT_EQ(qelGlobals.config.RemoteDisplay_maxQualityJPEG, r.maxJPEG);
      QELConfig_Unload();
   }
}

TEST_F(QELConfigTest, DerivedFieldsCombineTheirKeys)
{
   struct {
      const char *setting;
      bool logCaps, acceptDriver, noSHM;
      int32_t blendLogicOps;
   } rows[] = {
      { NULL, true, false, false, -1 },
      { "qel.renderOps.logCaps=FALSE", false, false, false, -1 },
      { "qel.gl.allowUnsupportedDrivers=TRUE", true, true, false, -1 },
      { "xinfo.noSHM=TRUE", true, false, true, -1 },
      { "qel.mtl.enableBlendLogicOps=FALSE", true, false, false, 0 },
      { "qel.mtl.enableFL11_1=TRUE", true, false, false, 1 },
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.setting ? r.setting : "nothing set");
      Preference_Exit();
      ASSERT_TRUE(Preference_InitWithoutUserFiles());
      if (r.setting != NULL) {
         Preference_SetFromString(r.setting, true);
      }
      QELConfig_Load();
      EXPECT_EQ(qelGlobals.config.renderOpsLogCaps, r.logCaps);
      EXPECT_EQ(qelGlobals.config.glAcceptDriver, r.acceptDriver);
      EXPECT_EQ(qelGlobals.config.noSHM, r.noSHM);
      EXPECT_EQ(qelGlobals.config.mtlBlendLogicOps, r.blendLogicOps);
      QELConfig_Unload();
   }
}

TEST_F(QELConfigTest, ModuleLogLevelsTakeTheLargerOfGlobalAndOwn)
{
   Preference_SetFromString("loglevel.qelAll=3", true);
   Preference_SetFromString("loglevel.qelMouse=6", true);
   for (const char *m : qelConfigLogModules) {
      Log_SetLogLevel(Log_LookupModule(m), -1);
   }
   /* A module already logging more keeps its level. */
   Log_SetLogLevel(Log_LookupModule("qvnc"), 20);
   QELConfig_Load();
   for (const char *m : qelConfigLogModules) {
      int want=strcmp(m, "qelMouse") == 0 ? 14 : strcmp(m, "qvnc") == 0 ? 20 : 11;
      EXPECT_EQ(Log_GetLogLevel(Log_LookupModule(m)), want) << m;
   }
   EXPECT_EQ(qelGlobals.logLevels[2], 6u);
}

TEST_F(QELConfigTest, UnloadFreesStrings)
{
   Preference_SetFromString("displayName=console", true);
   QELConfig_Load();
   EXPECT_STREQ(qelGlobals.config.displayName, "console");
   QELConfig_Unload();
   EXPECT_EQ(qelGlobals.config.displayName, nullptr);
   EXPECT_EQ(qelGlobals.config.qel_keyboardFilter, nullptr);
   EXPECT_FALSE(qelGlobals.configLoaded);
}

TEST_F(QELConfigTest, SecondLoadIsFatal)
{
   EXPECT_DEATH(
      {
         QELConfig_Load();
         QELConfig_Load();
      },
      "VERIFY qel/main/qelConfig:246");
}

} // namespace
