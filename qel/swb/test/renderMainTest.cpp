/*
 * Renderer selection: settings to logs, the chosen renderer and the
 * power-on result; reset through the pending event.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "qelCoreSetup.h"
#include "logLines.h"
#include "msg.h"
#include "msgList.h"
#include "poll.h"
#include "pollDefault.h"
#include "preference.h"
#include "glBasic.h"
#include "qel.h"
#include "qelLock.h"
#include "qelMemMgr.h"
#include "qelPoll.h"
#include "renderMain.h"
#include "renderOps.h"

namespace {

// Runs renderer selection under chosen settings and checks the log lines it leaves, the renderer
// id it settles on and the messages it queues. The base fixture registers a table for id 5, starts
// the core pieces and puts recorders in place of the log and message callbacks. Tests then change
// qelGlobals.config or the preferences and call RenderMain_PowerOn, so settings have to be in
// place before that call. A second fixture swaps the table of id 5 for a copy of the CPU
// renderer's table with its own start function, which lets a test decide what capabilities the
// renderer reports.
std::vector<std::string> postedIds;
void
CapturePostList(MsgSeverity severity, const MsgList *messages)
{
   // An entry joins the numeric severity and the id, as in "3:msg.qel.noRendererFound", so one
   // string comparison checks both.
   postedIds.push_back(std::to_string(severity) + ":" + MsgList_GetMsgID(messages));
}

class RenderMainTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      /* GLBasic's table, as the program's start-up registers it; GL and Vulkan have none. */
      RenderMain_RegisterTable(5, &glBasicOps);
      nvltest::StartQELBase();
      nvltest::ResetQELConfig();
      QELRenderOps_PowerOn();
      log = nvltest::LogLines::Install();
      // The callbacks in force are saved before the recorder replaces them, because TearDown puts
      // them back.
      Msg_GetCallback(&savedMsg);
      MsgCallbackTable table = {};
      table.postList = CapturePostList;
      Msg_SetCallback(&table);
      postedIds.clear();
   }
   void TearDown() override
   {
      // Tests that already powered off, or never powered on, also come through here, so the call
      // has to tolerate having nothing to stop.
      RenderMain_PowerOff();
      QELRenderOps_PowerOff();
      QELMemMgr_Exit();
      // The poll loop gets its turn while the message queue, poll slots and locks still exist; the
      // calls below take them away.
      Poll_RunLoop(false, NULL, 0, 1000);
      QELMsgQueue_Exit();
      Msg_SetCallback(&savedMsg);
      QELPoll_Exit();
      QELLock_Exit();
      Poll_Shutdown();
   }
   // Matches any part of a line and ignores order and count. A short text such as "lost
   // capabilities" therefore proves absence from the whole log.
   bool Logged(const std::string &line)
   {
      for (const std::string &l : log->lines) {
         if (l.find(line) != std::string::npos) {
            return true;
         }
      }
      return false;
   }
   nvltest::LogLines *log;
   MsgCallbackTable savedMsg;
};

TEST_F(RenderMainTest, SettingsChooseTheRenderer)
{
   // Static, so that the lambda in the last row can use it without a capture and still convert to
   // a plain function pointer.
   static char gl[] = "GLRenderer";
   struct {
      const char *what;
      void (*set)(QELConfigBlock *);
      bool result;
      int32_t current;
      const char *lines[3];
      const char *message;
   } rows[] = {
      { "defaults choose the CPU renderer", [](QELConfigBlock *) {}, true, 0,
        { "QEL-RenderMain: PowerOn allowed QELBasicOps \n",
          "QEL-RenderMain: Found Full Renderer: QELBasicOps\n", nullptr }, nullptr },
      { "accelerated renderers without tables are disallowed",
        [](QELConfigBlock *c) { c->qel_allowAcceleratedRenderers = 1; }, true, 0,
        { "QEL-RenderMain: Disallowing renderer due to missing ops: GLRenderer\n",
          "QEL-RenderMain: Found Full Renderer: QELBasicOps\n", nullptr }, nullptr },
      { "no accelerated renderers", [](QELConfigBlock *c) { c->qel_allowAcceleratedRenderers = 0; },
        true, 0,
        { "QEL-RenderMain: Found Full Renderer: QELBasicOps\n",
          "QEL-RenderMain: maxTextureSize=32768\n", nullptr }, nullptr },
      { "forcing the GL renderer finds none", [](QELConfigBlock *c) { c->qel_forceRenderer = gl; },
        false, -1,
        { "QEL-RenderMain: Unable to find a renderer\n",
          "QEL-RenderMain: Failed to PowerOn: Unable to find a suitable graphics renderer.\n",
          nullptr },
        "3:msg.qel.noRendererFound" },
   };
   // The rows share one fixture, so each pass clears the log first and undoes its settings at the
   // end.
   for (const auto &r : rows) {
      SCOPED_TRACE(r.what);
      log->lines.clear();
      r.set(&qelGlobals.config);
      EXPECT_EQ(RenderMain_PowerOn(), r.result);
      EXPECT_EQ(RenderMain_GetCurrentRenderer(), r.current);
      for (const char *l : r.lines) {
         if (l != nullptr) {
            EXPECT_TRUE(Logged(l)) << l;
         }
      }
      // Cleared right before delivery: the message has to arrive from the queue, not during
      // power-on.
      postedIds.clear();
      QELMsgQueue_Deliver();
      if (r.message != nullptr) {
         // Stops the test when the count is wrong, since the index below would be out of range on
         // an empty vector.
         ASSERT_EQ(postedIds.size(), 1u);
         EXPECT_EQ(postedIds[0], r.message);
      } else {
         EXPECT_TRUE(postedIds.empty());
      }
      if (r.result) {
         EXPECT_EQ(RenderMain_GetMaxTextureSize(), 32768u);
         EXPECT_EQ(renderOpsState.featureMask, 0x2005u);
      }
      RenderMain_PowerOff();
      // A forced renderer left set would make later rows fail to find one.
      qelGlobals.config.qel_forceRenderer = nullptr;
      qelGlobals.config.qel_allowAcceleratedRenderers = -1;
   }
}

TEST_F(RenderMainTest, RemoteQEL3dKeySetsBothPolicies)
{
   struct {
      const char *prefs;
      const char *policy;
      bool retried;
   } rows[] = {
      {"qel.enableRemoteQEL3d=TRUE",
       "QEL-RenderMain: Policy: prefer3dRenderer=1 allowAcceleratedRenderers=1\n", true},
      {"qel.enableRemoteQEL3d=FALSE",
       "QEL-RenderMain: Policy: prefer3dRenderer=0 allowAcceleratedRenderers=0\n", false},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.prefs);
      // Preferences are set up and dropped within each row, so the TRUE of the first row cannot
      // carry over into the second.
      ASSERT_TRUE(Preference_InitWithoutUserFiles());
      Preference_SetFromString(r.prefs, true);
      log->lines.clear();
      EXPECT_TRUE(RenderMain_PowerOn());
      EXPECT_TRUE(Logged(r.policy));
      // Both rows end at renderer 0. With 3D preferred, selection gets there only by a second
      // pass, and comparing with r.retried also checks that the other row has no such pass.
      EXPECT_EQ(Logged("QEL-RenderMain: Retrying renderer selection without 3D requirements\n"),
                r.retried);
      EXPECT_EQ(RenderMain_GetCurrentRenderer(), 0);
      RenderMain_PowerOff();
      Preference_Exit();
   }
}

TEST_F(RenderMainTest, RequirementsEndTheProgram)
{
   qelGlobals.config.qel_requireHardwareRenderer = true;
   EXPECT_DEATH(RenderMain_PowerOn(),
                "Config option qel.requireHardwareRenderer set, but no hardware renderers found.");
   // The death test ran in a child process, so this process is still powered off. The first
   // requirement is lifted to let the second one be what ends the next child.
   qelGlobals.config.qel_requireHardwareRenderer = false;
   qelGlobals.config.qel_requireISBRenderer = true;
   EXPECT_DEATH(RenderMain_PowerOn(),
                "Config option qel.requireISBRenderer set, but ISB renderer didn't start.");
   qelGlobals.config.qel_requireISBRenderer = false;
}

TEST_F(RenderMainTest, NamesOutsideTheTableAreNone)
{
   EXPECT_STREQ(RenderMain_RendererName(-1), "None");
   EXPECT_STREQ(RenderMain_RendererName(10), "None");
   // Id 7 has a name although SetUp registers a table only for id 5; the name does not depend on a
   // table.
   EXPECT_STREQ(RenderMain_RendererName(7), "VKRenderer");
}

TEST_F(RenderMainTest, PendingResetRestartsTheRendererWithoutLosingCaps)
{
   ASSERT_TRUE(RenderMain_PowerOn());
   // Removes the start-up lines, so the "Started" line below can only come from the reset.
   log->lines.clear();
   QEL_PostPendingEvents(0x8000);
   QEL_ProcessPendingEvents(false);
   EXPECT_TRUE(Logged("QEL-RenderMain: ResetRenderer\n"));
   EXPECT_TRUE(Logged("QEL-RenderMain: Stopping QELBasicOps\n"));
   EXPECT_TRUE(Logged("QEL-RenderMain: Started QELBasicOps\n"));
   EXPECT_FALSE(Logged("lost capabilities"));
   EXPECT_EQ(RenderMain_GetCurrentRenderer(), 0);
}

/*
 * A second renderer in GLBasic's place (id 5, first in the 2D order): the
 * CPU renderer's table whose start reports the texture size a row gives.
 */
uint32_t standInTextureSize;
uint8_t standInHas3D;
bool
StandInStart(RenderOpsCaps *caps)
{
   // The CPU renderer fills the capabilities first and the two fields are replaced afterwards; set
   // earlier, they could be overwritten.
   bool ok = qelBasicOps.StartRenderer(caps);
   caps->maxTextureSize = standInTextureSize;
   caps->has3D = standInHas3D;
   return ok;
}
/* Filled at set-up: the CPU table is itself built while the program starts. */
RenderOps standInOps;

class RenderMainSecondRendererTest : public RenderMainTest {
protected:
   void SetUp() override
   {
      RenderMainTest::SetUp();
      standInOps = qelBasicOps;
      standInHas3D = 0;
      // Only the copy is changed. StandInStart calls through qelBasicOps, so it reaches the real
      // start function and not itself.
      standInOps.StartRenderer = StandInStart;
      RenderMain_SetTableForTest(5, &standInOps);
      qelGlobals.config.qel_allowAcceleratedRenderers = 1;
   }
   void TearDown() override
   {
      // The renderer is powered off by the base class while its table is still registered; the
      // entry is cleared only then.
      RenderMainTest::TearDown();
      RenderMain_SetTableForTest(5, nullptr);
   }
};

TEST_F(RenderMainSecondRendererTest, TextureSizeDecidesAndIsClamped)
{
   // 4096 is below the required 8192, so selection falls back to renderer 0 and its 32768. 65536
   // is accepted but cut to 32768, and 8192 shows that the minimum itself is enough.
   struct Row {
      uint32_t reported;
      int32_t chosen;
      uint32_t maxTextureSize;
      const char *line;
   } rows[] = {
      { 4096, 0, 32768, "QEL-RenderMain: Renderer failed to meet minimum required texture size "
                        "(got=4096, required=8192)\n" },
      { 65536, 5, 32768, "QEL-RenderMain: Clamping maximum texture size down to RenderOps limit "
                         "(from 65536, to 32768)\n" },
      { 8192, 5, 8192, "QEL-RenderMain: Found Full Renderer: GLBasic\n" },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.reported);
      log->lines.clear();
      standInTextureSize = r.reported;
      EXPECT_TRUE(RenderMain_PowerOn());
      EXPECT_EQ(RenderMain_GetCurrentRenderer(), r.chosen);
      EXPECT_EQ(RenderMain_GetMaxTextureSize(), r.maxTextureSize);
      EXPECT_TRUE(Logged(r.line)) << r.line;
      EXPECT_TRUE(Logged("QEL-RenderMain: Starting GLBasic\n")) << "the second renderer was tried";
      RenderMain_PowerOff();
   }
}

TEST_F(RenderMainSecondRendererTest, RestartWithFewerCapabilitiesEndsTheProgram)
{
   // 16384 lies between the 8192 minimum and the 32768 limit, so the size neither rejects the
   // renderer nor gets clamped.
   standInTextureSize = 16384;
   standInHas3D = 1;
   ASSERT_TRUE(RenderMain_PowerOn());
   ASSERT_EQ(RenderMain_GetCurrentRenderer(), 5);
   // The next start reports less than the running renderer had. Only the child process of the
   // death test ends, so the renderer here can still be reset below.
   standInHas3D = 0;
   EXPECT_DEATH(RenderMain_ResetRenderer(), "QEL-RenderMain: Full renderer lost capabilities\\.");
   standInHas3D = 1;
   EXPECT_TRUE(RenderMain_ResetRenderer()) << "the same capabilities restart fine";
}

}  // namespace
