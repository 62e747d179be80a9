/*
 * The mouse-mode policy: policy x server capabilities x hint -> mode,
 * the configuration keys that override it, the position stripping of
 * the first stage, and the cursor-visibility tracking on an injected
 * clock.
 */
#include <gtest/gtest.h>

#include "inputFixture.h"
#include "runUntil.h"
#include "qelGrabInt.h"
#include "logLines.h"
#include "mxuser.h"
#include "qelLock.h"
#include "swb.h"

using namespace inputtest;

namespace {

// Rows fill this by position, in the same order that SetServer passes the flags on, so reordering
// the fields would silently change what each table row means.
struct Caps {
   bool absolute, relative, forced;
};

void
SetServer(Caps caps, bool hintAbsolute, bool hintConstrained)
{
   // The two booleans become one bit mask, because the hint travels as a single argument beside
   // the three capability flags. The tests call Pump() before they look at the resulting mode.
   uint16_t hint = (hintAbsolute ? QEL_MOUSE_HINT_ABSOLUTE : 0) |
                   (hintConstrained ? QEL_MOUSE_HINT_CONSTRAINED : 0);
   QELRoleCommon_SetGuestMouseCaps(caps.absolute, caps.relative, caps.forced, hint);
}

std::string
Mode()
{
   // Both halves of the mode go into one string, so that a failing row shows the whole mode that
   // was reached, for example "relative constrained", and not just the half that differed.
   return std::string(QELGamingMouse_IsAbsolute() ? "absolute" : "relative") + " " +
          (QELGamingMouse_IsConstrained() ? "constrained" : "unconstrained");
}

TEST_F(InputTest, PolicyCapabilitiesAndHintGiveTheMode)
{
   const Caps all = { true, true, true }, noForced = { true, true, false };
   const Caps absOnly = { true, false, false }, relOnly = { false, true, false };
   // The fixture is not rebuilt between these rows, so each row carries the complete input:
   // policy, capabilities and both hint bits. The first row shows the precedence: the hint asks
   // for absolute and constrained, yet the relative policy on a server with all three capabilities
   // gives "relative unconstrained".
   struct {
      const char *name;
      uint32_t policy;
      Caps caps;
      bool hintAbsolute, hintConstrained;
      const char *mode;
   } rows[] = {
      { "RelativeWithForcedIgnoresTheHint", QEL_GAMING_MOUSE_RELATIVE, all, true, true,
        "relative unconstrained" },
      { "RelativeWithoutAnyRelativeFallsBack", QEL_GAMING_MOUSE_RELATIVE, absOnly, false, false,
        "absolute unconstrained" },
      { "GamingWithRelativeButNotForced", QEL_GAMING_MOUSE_GAMING, noForced, true, false,
        "relative constrained" },
      { "GamingWithoutRelativeIsAbsolute", QEL_GAMING_MOUSE_GAMING, absOnly, true, false,
        "absolute constrained" },
      { "DynamicFollowsTheHint", QEL_GAMING_MOUSE_DYNAMIC, noForced, false, true,
        "relative constrained" },
      { "DynamicHintRelativeWithoutRelative", QEL_GAMING_MOUSE_DYNAMIC, absOnly, false, false,
        "absolute unconstrained" },
      { "AbsoluteWithoutAbsoluteServer", QEL_GAMING_MOUSE_ABSOLUTE, relOnly, true, false,
        "relative unconstrained" },
      { "AbsGaming", QEL_GAMING_MOUSE_ABSGAMING, noForced, false, false,
        "absolute constrained" },
      { "AbsGamingWithoutAbsoluteServer", QEL_GAMING_MOUSE_ABSGAMING, relOnly, true, false,
        "relative constrained" },
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      // Capabilities and hint go in before the policy, and the mode is read after Pump(), so the
      // row is judged on the combination and not on the previous row's leftovers.
      SetServer(r.caps, r.hintAbsolute, r.hintConstrained);
      QELGamingMouse_SetPolicy(r.policy);
      Pump();
      EXPECT_EQ(Mode(), r.mode);
   }
}

TEST_F(InputTest, SwitchingModeLogsAndSwitchesTheHostMouse)
{
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   log->Clear();
   // The request counter keeps running across tests, so only the difference from this starting
   // value says anything. The same base serves both checks: one request after the first policy,
   // and still one after the repeat.
   uint32_t switchesBefore = QELMouse_ModeRequestCount();
   // The hint asks for absolute while the policy set next asks for relative, so reaching relative
   // mode cannot be the hint's doing.
   SetServer({ true, true, true }, true, false);
   QELGamingMouse_SetPolicy(QEL_GAMING_MOUSE_RELATIVE);
   Pump();
   EXPECT_TRUE(log->HasLine("QELGamingMouse: switching mouse mode: relative unconstrained\n"));
   EXPECT_EQ(QELMouse_ModeRequestCount() - switchesBefore, 1u);
   QELGamingMouse_SetPolicy(QEL_GAMING_MOUSE_RELATIVE);
   Pump();
   EXPECT_EQ(QELMouse_ModeRequestCount() - switchesBefore, 1u) << "no change, no switch";
}

// This lives outside the test because RecordCaps is installed as a plain function and gets no
// context argument through which it could find a local vector.
std::vector<std::string> publishedCaps;

void
RecordCaps(bool absoluteAllowed, bool relative, bool forced, bool hintAbsolute,
           bool hintConstrained)
{
   char text[32];
   // Three capability digits come first, then the two hint digits, as in "101 hint 01". That is
   // eleven characters and a terminator, well inside the buffer.
   snprintf(text, sizeof text, "%d%d%d hint %d%d", absoluteAllowed, relative, forced, hintAbsolute,
            hintConstrained);
   publishedCaps.push_back(text);
}

TEST_F(InputTest, CapabilitiesAndHintReachTheConsoleManagerWhenTheyChange)
{
   // The working table starts as a copy of the current one, so only the capability callback is
   // replaced and the others keep working. The second copy is what puts the fixture's callbacks
   // back at the end.
   QELInputUpcalls saved = qelInputUpcalls, upcalls = qelInputUpcalls;
   upcalls.setGamingMouseCaps = RecordCaps;
   QELInput_SetUpcalls(&upcalls);
   publishedCaps.clear();
   struct {
      const char *name;
      Caps caps;
      bool hintAbsolute, hintConstrained;
      std::vector<std::string> published;
   } steps[] = {
      /* Power-on leaves a publish pending: the first apply sends the triple. */
      {"FirstApplyPublishes", {true, false, true}, false, true, {"101 hint 01"}},
      {"SameCapabilitiesNewHintAlone", {true, false, true}, true, false, {}},
      {"RelativeAppears", {true, true, false}, true, false, {"111 hint 10"}},
   };
   // The steps build on each other: the second repeats the first one's capabilities and changes
   // only the hint, which must publish nothing. Reordering or removing a step changes what counts
   // as a change for the next. The checks are non-fatal, so the loop cannot return before the
   // callbacks are restored.
   for (const auto &s : steps) {
      SCOPED_TRACE(s.name);
      publishedCaps.clear();
      SetServer(s.caps, s.hintAbsolute, s.hintConstrained);
      QELGamingMouse_SetPolicy(QEL_GAMING_MOUSE_DYNAMIC);
      Pump();
      EXPECT_EQ(publishedCaps, s.published);
   }
   QELInput_SetUpcalls(&saved);
}

class GamingMouseNoWindowTest : public InputTest {
public:
   // Overriding this hook gives the test a setup with no window; the test asserts the window count
   // itself before relying on it.
   bool GrabbedWindow() override { return false; }
};

TEST_F(GamingMouseNoWindowTest, WithoutAWindowTheModeChangesButTheHostMouseStays)
{
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   log->Clear();
   // If a window existed, the unchanged request count at the end would mean something else, so the
   // test stops here in that case.
   ASSERT_EQ(SWB_GetWindowCount(), 0u);
   uint32_t switchesBefore = QELMouse_ModeRequestCount();
   SetServer({true, true, true}, true, false);
   QELGamingMouse_SetPolicy(QEL_GAMING_MOUSE_RELATIVE);
   Pump();
   EXPECT_TRUE(log->HasLine("QELGamingMouse: switching mouse mode: relative unconstrained\n"));
   EXPECT_FALSE(QELGamingMouse_IsAbsolute());
   // The mode is already relative at this point, so an unchanged counter shows that the policy
   // took effect without a request to the host mouse.
   EXPECT_EQ(QELMouse_ModeRequestCount(), switchesBefore);
}

/* The real guest cursor, shown or hidden. */
void
SetGuestCursorVisible(bool visible)
{
   SWBCursorState st = { visible, 0, 0, -1 };
   SWBCursor_SetState(&st);
}

TEST_F(InputTest, CursorVisibilityTrackingRunsOnTheClock)
{
   /* The display core has SWB and the guest cursor up: give the cursor a shape. */
   uint32_t pixel = 0xffffffffu;
   RasterCursor dot = { RASTER_CURSOR_ALPHA, 0, 0, 1, 1, 0, 32, nullptr, nullptr,
                        (uint8_t *)&pixel };
   SWBCursor_Define(&dot);
   EXPECT_EQ(QELGamingMouse_TrackingState(), 2);
   // Each step continues from the state the one before left. Hiding starts the wait at state 4;
   // 500000 microseconds later it is still 4, and one more microsecond, 500001 in all, gives 5.
   // The limit must therefore be exceeded, not just reached.
   struct {
      const char *name;
      bool visible;
      uint64_t advanceUS;
      bool touch;
      int32_t want;
   } steps[] = {
      { "VisibleCursor", true, 0, false, 3 },
      { "HiddenWithNoButtonHeld", false, 0, false, 4 },
      { "HalfASecondIsNotEnough", false, 500000, false, 4 },
      { "JustPastHalfASecond", false, 1, false, 5 },
      /* Back to 3; the local position the touch publishes then finds it hidden: 4, not 5. */
      { "TouchBringsItBack", false, 0, true, 4 },
      { "HiddenAgain", false, 0, false, 4 },
      { "VisibleAgain", true, 0, false, 3 },
   };
   for (const auto &s : steps) {
      SCOPED_TRACE(s.name);
      SetGuestCursorVisible(s.visible);
      fakeNowUS += s.advanceUS;
      if (s.touch) {
         nvltest::LogLines *log = nvltest::LogLines::Shared();
         // The first step already passed through state 3, so its old log line would satisfy the
         // check below if it were left in place.
         log->Clear();
         QELMouseEvent e;
         QELMouseEvent_Init(&e);
         e.absolute = 1;
         QELInputSource_ReportPointer(mouse, &e, QEL_STATE_LOCAL | QEL_STATE_TOUCH);
         Pump();
         // The final state of this step is 4, so the log is the one place where the short visit to
         // state 3 can be seen.
         EXPECT_TRUE(log->HasLine("QELGamingMouse: Entering state 3\n")) << log->Text();
         /* The published local position is re-evaluated by posted work. */
         nvltest::RunPollUntil([&] { return QELGamingMouse_TrackingState() == s.want; }, 5000);
      } else {
         QELGamingMouse_UpdateCursorState();
      }
      // The touch branch ignores whether its wait succeeded; if the wanted state was not reached
      // in time, this comparison reports it.
      EXPECT_EQ(QELGamingMouse_TrackingState(), s.want);
   }
}

/*
 * The cursor module holds the input lock across the gaming mouse's
 * re-read and the host cursor's; the half-second re-evaluation takes it
 * itself. Both leave it as they found it.
 */
TEST_F(InputTest, CursorUpdatesLeaveTheInputLockAsTheyFoundIt)
{
   uint32_t pixel = 0xffffffffu;
   RasterCursor dot = { RASTER_CURSOR_ALPHA, 0, 0, 1, 1, 0, 32, nullptr, nullptr,
                        (uint8_t *)&pixel };
   SWBCursor_Define(&dot);
   Pump();   /* the shape's own re-read, so only the timer re-evaluates below */
   SetGuestCursorVisible(true);
   // The test plays the part of a caller that already owns the lock, which is how the Locked
   // variant is used. It must come back with the lock still held, and the release further down
   // relies on that.
   MXUser_AcquireExclLock(qelLocks.qelInputLock);
   QELGamingMouse_UpdateCursorStateLocked();
   EXPECT_TRUE(MXUser_IsCurThreadHoldingExclLock(qelLocks.qelInputLock))
      << "still the caller's";
   MXUser_ReleaseExclLock(qelLocks.qelInputLock);
   ASSERT_EQ(QELGamingMouse_TrackingState(), 3);

   /* Hidden: state 4 posts the re-evaluation, which finds the wait over. */
   SetGuestCursorVisible(false);
   // No explicit update call is made here: setting the cursor state is enough to move the tracking
   // from 3 to 4.
   ASSERT_EQ(QELGamingMouse_TrackingState(), 4);
   // One microsecond past the half second, because at exactly 500000 the state would stay at 4.
   fakeNowUS += 500001;
   EXPECT_TRUE(nvltest::RunPollUntil([] { return QELGamingMouse_TrackingState() == 5; }, 5000));
   EXPECT_FALSE(MXUser_IsCurThreadHoldingExclLock(qelLocks.qelInputLock))
      << "the poll loop's thread ran the re-evaluation";
}

class GamingMouseConfigTest : public InputTest {
public:
   std::vector<std::string> Settings() override { return settings; }
   // Static, so the list belongs to no single test object and outlives each of them. A test must
   // therefore empty it again, or the next test of this class would be set up with its settings.
   static inline std::vector<std::string> settings;
};

TEST_F(GamingMouseConfigTest, ConfigurationOverridesAndRestricts)
{
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   struct {
      const char *name;
      std::vector<std::string> settings;
      uint32_t uiPolicy;
      uint32_t wantPolicy;
      bool warned;
   } rows[] = {
      { "ConfiguredPolicyBeatsTheUI", { "qel.gamingMouse.policy=relative" },
        QEL_GAMING_MOUSE_ABSOLUTE, QEL_GAMING_MOUSE_RELATIVE, false },
      { "InvalidPolicyWarnsAndLeavesTheUIChoice", { "qel.gamingMouse.policy=sideways" },
        QEL_GAMING_MOUSE_GAMING, QEL_GAMING_MOUSE_GAMING, true },
      { "NoPolicyConfigured", {}, QEL_GAMING_MOUSE_DYNAMIC, QEL_GAMING_MOUSE_DYNAMIC, false },
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      // Settings are taken in during SetUp(), so the list must be filled before the fixture is
      // rebuilt. The log is cleared first as well, so a warning found afterwards comes from this
      // row's configuration.
      settings = r.settings;
      log->Clear();
      TearDown();
      SetUp();
      EXPECT_EQ(log->HasLine("QELGamingMouse: Invalid policy specified in config file.\n"),
                r.warned);
      // This is the policy before the user interface has chosen one: absolute when nothing valid
      // is configured, otherwise the configured value. In the "sideways" row it is absolute here
      // and gaming after the call below; in the "relative" row it is relative both times, although
      // absolute is requested.
      EXPECT_EQ(QELGamingMouse_Policy(), r.settings.empty() || r.warned
                                            ? (uint32_t)QEL_GAMING_MOUSE_ABSOLUTE
                                            : r.wantPolicy);
      QELGamingMouse_SetPolicy(r.uiPolicy);
      EXPECT_EQ(QELGamingMouse_Policy(), r.wantPolicy);
   }
   settings.clear();
}

TEST_F(GamingMouseConfigTest, NoAbsoluteMouseStripsPositionsExceptAtGrab)
{
   settings = { "qel.allowAbsMouse=FALSE" };
   TearDown();
   SetUp();
   // Emptied as soon as SetUp() has used it, so that a fatal assertion further down cannot leave
   // the setting behind for another test.
   settings.clear();

   QELMouseEvent e;
   QELMouseEvent_Init(&e);
   e.absolute = 1;
   e.x = 40;
   e.y = 30;
   /* Both before the first mode switch has been applied. */
   QELInputSource_ReportPointer(mouse, &e, QEL_STATE_LOCAL);
   // The same event is sent twice, differing only in the grab flag. The first loses its position,
   // so x arrives as 0; the second keeps absolute and x = 40.
   QELInputSource_ReportPointer(mouse, &e, QEL_STATE_LOCAL | QEL_STATE_GRAB_EVENT);
   Pump();
   ASSERT_EQ(recorder->pointers.size(), 2u);
   EXPECT_EQ(recorder->pointers[0].absolute, 0);
   EXPECT_EQ(recorder->pointers[0].x, 0);
   EXPECT_EQ(recorder->pointers[1].absolute, 1) << "the grab position is kept";
   EXPECT_EQ(recorder->pointers[1].x, 40);

   // The server offers absolute, and both the hint and the policy ask for it, so the configuration
   // key is what keeps the mode relative.
   SetServer({ true, true, false }, true, false);
   QELGamingMouse_SetPolicy(QEL_GAMING_MOUSE_ABSOLUTE);
   Pump();
   EXPECT_FALSE(QELGamingMouse_IsAbsolute()) << "no policy gives absolute";
   // This is the report that kept its position before the mode was applied. With relative mode in
   // force the grab flag no longer protects it.
   QELInputSource_ReportPointer(mouse, &e, QEL_STATE_LOCAL | QEL_STATE_GRAB_EVENT);
   Pump();
   ASSERT_EQ(recorder->pointers.size(), 3u);
   EXPECT_EQ(recorder->pointers[2].absolute, 0) << "a relative guest gets no grab position";
}

} // namespace
