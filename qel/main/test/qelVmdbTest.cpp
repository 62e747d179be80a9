/*
 * qelVmdbTest.cpp --
 *
 *    The display core's database glue against a real database: grab
 *    state requests, commands and their status, the preference watches
 *    and the writers the UI reads back.
 */
#include "qelVmdbFixture.h"

#include "qelGrab.h"
#include "qelGrabInt.h"

namespace qelvmdbtest {
namespace {

// Runs the glue on the fixture's database and plays the UI's part: a test writes a request,
// command or setting, turns the poll loop until the glue has answered, and checks the status, the
// published values or the state behind them. Tables of rows drive the cases that differ only in
// their data. Where a command is passed on to a role, a hook installed by the test records what
// arrived and completes the command at once. Hooks, grab settings and sandbox settings outlive a
// single test, so the tests that change them put them back.
class QELVmdbTest : public QELVmdbFixture {};

/* ---- grab state requests ---- */

struct GrabRow {
   const char *name;
   const char *current;
   const char *requested;
   const char *status;
   // This and the next field are increases over the counts read before the request, not totals.
   int hardUngrabs;
   int softUngrabs;
   // No console window exists in this fixture, so a grab request shows up as a log line rather
   // than as a grab.
   bool grabAsked;
};

// The last row asks for the state already in force: it is still answered with "done", but neither
// counter moves and no grab is asked for.
const GrabRow kGrabRows[] = {
   {"GrabbedAsksForGrab", "ungrabbedHard", "grabbed", "done", 0, 0, true},
   {"GrabbedMotionAsksForGrab", "ungrabbedHard", "grabbedMotion", "done", 0, 0, true},
   {"UngrabbedSoftUngrabsByMotion", "grabbed", "ungrabbedSoft", "done", 0, 1, false},
   {"UngrabbedHardUngrabsHard", "grabbed", "ungrabbedHard", "done", 1, 0, false},
   {"EqualValueTouchesNothing", "grabbed", "grabbed", "done", 0, 0, false},
};

class GrabStateTest : public QELVmdbTest, public ::testing::WithParamInterface<GrabRow> {};

TEST_P(GrabStateTest, RequestIsAnsweredAndNewRemoved)
{
   const GrabRow &row = GetParam();
   ASSERT_EQ(Set("grabState/val", row.current), 0);
   // The counters keep running across rows, so their values are taken before the request is
   // written.
   uint32_t hard = QELGrab_UngrabRequestCount(true), soft = QELGrab_UngrabRequestCount(false);
   char rel[VMDB_MAX_PATH], abs[VMDB_MAX_PATH];
   ASSERT_GE(Vmdb_NewArrayIndex(ui, (qel + "grabState/req/#").c_str(), rel), 0);
   ASSERT_EQ(Vmdb_GetAbsPath(ui, rel, abs), 0);
   std::string req = abs;
   if (req.back() != '/') {
      req += "/";
   }
   ASSERT_EQ(Vmdb_Set(ui, (req + "val").c_str(), row.requested), 0);
   // Naming the element in "new" is what submits the request, so its "val" has to be in place
   // first.
   ASSERT_EQ(Set("grabState/new", req), 0);
   ASSERT_TRUE(WaitFor([&] { return At(req + "status") == row.status; })) << At(req + "status");
   EXPECT_EQ(Get("grabState/new"), "<unset>") << "new is removed in every case";
   EXPECT_EQ(QELGrab_UngrabRequestCount(true) - hard, (uint32_t)row.hardUngrabs);
   EXPECT_EQ(QELGrab_UngrabRequestCount(false) - soft, (uint32_t)row.softUngrabs);
   EXPECT_EQ(Count("UI requested grab when no local console is present."),
             row.grabAsked ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, GrabStateTest, ::testing::ValuesIn(kGrabRows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(QELVmdbTest, GrabChangesAreWrittenToGrabStateVal)
{
   QELVmdb_UpdateGrabState(QELVMDB_UNGRABBED_SOFT);
   EXPECT_EQ(Get("grabState/val"), "ungrabbedSoft");
   QELVmdb_UpdateGrabState(QELVMDB_GRABBED);
   EXPECT_EQ(Get("grabState/val"), "grabbed");
}

/* ---- commands ---- */

TEST_F(QELVmdbTest, CommandThatNamesNoRunnableOpFailsWithMinusOne)
{
   std::string elem = Command("resolutionSet", {{"in/width", "800"}});
   ASSERT_TRUE(WaitFor([&] { return At(elem + "status") == "error"; }));
   EXPECT_EQ(At(elem + "status/error/errCode"), "-1");
}

TEST_F(QELVmdbTest, CommandsWrittenBeforePowerOnRunAtStart)
{
   // The fixture has already powered the glue on. Turning it off first lets the command arrive
   // while nobody serves it; the unset status after the drain shows that it waited.
   QELVmdb_PowerOff();
   std::string elem = Command("updateMouseInQELWindow", {{"in/inWindow", "1"}});
   Drain();
   EXPECT_EQ(At(elem + "status"), "<unset>");
   ASSERT_TRUE(QELVmdb_PowerOn());
   ASSERT_TRUE(WaitFor([&] { return At(elem + "status") == "done"; })) << At(elem + "status");
}

TEST_F(QELVmdbTest, CursorGrabCannotBeRefusedWithoutSeamraGrab)
{
   std::string elem = Command("setCursorGrabAllowed", {{"in/allowed", "0"}});
   ASSERT_TRUE(WaitFor([&] { return At(elem + "status") == "error"; }));
   EXPECT_EQ(At(elem + "status/error/errCode"), "-1");

   ASSERT_EQ(Set("useSeamraGrab", "1"), 0);
   // The setting reaches the grab code through a watch on the poll loop. Sending the second
   // command before that has happened could still get the refusal.
   ASSERT_TRUE(WaitFor([] { return QELGrab_GetUseSeamraGrab(); }));
   elem = Command("setCursorGrabAllowed", {{"in/allowed", "0"}});
   ASSERT_TRUE(WaitFor([&] { return At(elem + "status") == "done"; }));
   // The flag lives in the grab code, not in the database, so it is switched back for the tests
   // that follow.
   QELGrab_SetUseSeamraGrab(false);
}

struct TopologyRow {
   const char *name;
   std::vector<std::vector<int>> extents;   /* x, y, w, h, primary */
   // Any value other than 1 is the error code expected under the command's status.
   int32_t status;                          /* 1: handed over */
   std::vector<Rect> handed;
};

// Extents arrive as position and size and are handed over as left, top, right, bottom: 1600 wide
// 1024 gives a right edge of 2624. The primary trades places with the first extent, so 0, 1, 2
// come out as 2, 1, 0. In the second row 2147483000 + 1000 is 2147484000, past the largest 32-bit
// int, 2147483647.
const TopologyRow kTopologyRows[] = {
   {"ThirdPrimaryIsHandedOverFirst",
    {{0, 0, 800, 600, 0}, {800, 0, 800, 600, 0}, {1600, 0, 1024, 768, 1}},
    1,
    {{1600, 0, 2624, 768}, {800, 0, 1600, 600}, {0, 0, 800, 600}}},
   {"ExtentPastTheIntRangeFailsWithMinusSix",
    {{2147483000, 0, 1000, 600, 1}}, -6, {}},
};

class TopologyTest : public QELVmdbTest, public ::testing::WithParamInterface<TopologyRow> {};

// The hook captures nothing, so it passes the rectangles to the test through this variable.
std::vector<Rect> handedRects;

TEST_P(TopologyTest, Extents)
{
   const TopologyRow &row = GetParam();
   // A refused row must find this empty at the end, so rectangles from an earlier row have to go.
   handedRects.clear();
   QELVmdbHooks hooks = {};
   hooks.requestTopology = [](const Rect *rects, uint32_t n, QELVmdbCmdDone done, void *data) {
      handedRects.assign(rects, rects + n);
      // Completing with 0 inside the hook is what turns the command's status to "done"; data goes
      // back to the glue untouched.
      done(0, nullptr, data);
      return true;
   };
   QELVmdb_SetHooks(&hooks);
   std::vector<std::pair<std::string, std::string>> in;
   for (size_t i = 0; i < row.extents.size(); i++) {
      std::string e = "in/extents/#" + std::to_string(i + 1) + "/";
      const auto &x = row.extents[i];
      in.push_back({e + "x", std::to_string(x[0])});
      in.push_back({e + "y", std::to_string(x[1])});
      in.push_back({e + "width", std::to_string(x[2])});
      in.push_back({e + "height", std::to_string(x[3])});
      in.push_back({e + "isPrimary", std::to_string(x[4])});
   }
   std::string elem = Command("setDisplayTopology", in);
   std::string want = row.status == 1 ? "done" : "error";
   ASSERT_TRUE(WaitFor([&] { return At(elem + "status") == want; })) << At(elem + "status");
   if (row.status != 1) {
      EXPECT_EQ(At(elem + "status/error/errCode"), std::to_string(row.status));
   }
   // The size is asserted first because the loop indexes both vectors by the expected count.
   ASSERT_EQ(handedRects.size(), row.handed.size());
   for (size_t i = 0; i < row.handed.size(); i++) {
      EXPECT_TRUE(Rect_Equal(&handedRects[i], &row.handed[i]))
         << i << ": " << handedRects[i].left << "," << handedRects[i].top << "," << handedRects[i].right << "," << handedRects[i].bottom;
   }
   QELVmdb_SetHooks(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, TopologyTest, ::testing::ValuesIn(kTopologyRows),
                         [](const auto &info) { return std::string(info.param.name); });

/* ---- watches ---- */

struct ScaleRow {
   const char *text;
   double scale;
};

TEST_F(QELVmdbTest, SeamraHostCursorScaleParsesNumeratorOverDenominator)
{
   // A zero denominator, text that is no number and a number without a slash each give 1.0.
   const ScaleRow rows[] = {{"3/2", 1.5}, {"1/0", 1.0}, {"x", 1.0}, {"4/1", 4.0}, {"2", 1.0}};
   for (const ScaleRow &row : rows) {
      // "9/9" puts the scale back to 1 between rows, so a value left by the row before, such as
      // 1.5, cannot pass for the next result.
      ASSERT_EQ(Set("seamraHostCursorScale", "9/9"), 0);
      Drain();
      ASSERT_EQ(Set("seamraHostCursorScale", row.text), 0);
      EXPECT_TRUE(WaitFor([&] { return QELVmdb_GetCursorScale() == row.scale; }))
         << row.text << " gave " << QELVmdb_GetCursorScale();
   }
}

struct HotkeyRow {
   const char *name;
   std::vector<std::pair<std::string, std::string>> values;
   // One byte per modifier, in the order control, shift, alt, gui.
   uint8_t groups[4];
};

// A modifier's own value of 1 gives 25, which is 1 | 8 | 16. With 2 the side values decide:
// control with left 1 and right -1 becomes 1 | 8 = 9, and shift with left -1 and right 0 becomes
// 2.
const HotkeyRow kHotkeyRows[] = {
   {"OwnValueOneIsEitherSide", {{"control", "1"}, {"alt", "1"}}, {25, 0, 25, 0}},
   {"SidesBuildTheByte",
    {{"control", "2"}, {"leftControl", "1"}, {"rightControl", "-1"}, {"shift", "2"},
     {"leftShift", "-1"}, {"rightShift", "0"}},
    {1 | 8, 2, 0, 0}},
};

class HotkeyTest : public QELVmdbTest, public ::testing::WithParamInterface<HotkeyRow> {};

TEST_P(HotkeyTest, BecomesHotKeyWordAndPrefix)
{
   const HotkeyRow &row = GetParam();
   std::vector<std::pair<std::string, std::string>> rows;
   // Each modifier starts at "0", and the row's values come later in the same transaction and
   // replace it. Modifiers a row does not name therefore end as 0, whatever the defaults are.
   for (const char *k : {"control", "shift", "alt", "gui"}) {
      rows.push_back({std::string("hotkey/") + k, "0"});
   }
   for (const auto &v : row.values) {
      rows.push_back({"hotkey/" + v.first, v.second});
   }
   ASSERT_EQ(SetAll(rows), 0);
   ASSERT_TRUE(WaitFor([&] { return memcmp(qelGlobals.hotKeyGroups, row.groups, 4) == 0; }))
      << (int)qelGlobals.hotKeyGroups[0] << " " << (int)qelGlobals.hotKeyGroups[1];
   char prefix[128];
   // The expected prefix is formatted from the same globals the wait above has just confirmed, so
   // it must not be computed earlier.
   QEL_FormatHotKeyPrefix(prefix, sizeof prefix);
   EXPECT_TRUE(WaitFor([&] { return Get("hotKeyPrefix") == prefix; })) << Get("hotKeyPrefix");
}

INSTANTIATE_TEST_SUITE_P(Rows, HotkeyTest, ::testing::ValuesIn(kHotkeyRows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(QELVmdbTest, LedWordIsPublishedAsThreeFlags)
{
   // Caps lock is left out of the word, and its flag must still be written as "0" rather than stay
   // unset.
   QELVmdb_SetLEDs(QEL_KBD_LED_NUM | QEL_KBD_LED_SCROLL);
   EXPECT_EQ(Get("keyboardLEDState/numLockEnabled"), "1");
   EXPECT_EQ(Get("keyboardLEDState/capsLockEnabled"), "0");
   EXPECT_EQ(Get("keyboardLEDState/scrollLockEnabled"), "1");
   EXPECT_EQ(Get("keyboardLEDStateInitialized"), "1");
}

TEST_F(QELVmdbTest, LocalConsolesAreAddedUpdatedAndRemoved)
{
   QELVmdb_UpdateLocalConsole(0x11, 0x22);
   QELVmdb_UpdateLocalConsole(0x33, 0x44);
   QELVmdb_UpdateLocalConsole(0x11, 0x55);   /* same UI window: same element */
   std::string dump = nvltest::VmdbDumpUnder(db, (qel + "consoles/local/").c_str());
   // Two consoles with two values each make four lines. The third update replaced 0x22 with 0x55,
   // which the dump shows as decimal 85, instead of adding an element.
   EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 4) << dump;
   EXPECT_NE(dump.find("qelWindow/=85@"), std::string::npos) << dump;
   SWBWindow w = {};
   // The element is found by its UI window alone: 0x11 is the 17 that must vanish, while 0x33,
   // shown as 51, stays.
   w.hostWindow = 0x11;
   QELVmdb_RemoveLocalConsole(&w);
   dump = nvltest::VmdbDumpUnder(db, (qel + "consoles/local/").c_str());
   EXPECT_EQ(dump.find("=17@"), std::string::npos) << dump;
   EXPECT_NE(dump.find("=51@"), std::string::npos) << dump;
   // A null window removes whatever consoles are left.
   QELVmdb_RemoveLocalConsole(nullptr);
   EXPECT_EQ(nvltest::VmdbDumpUnder(db, (qel + "consoles/local/").c_str()), "");
}

TEST_F(QELVmdbTest, PowerOffSetsPresentFalse)
{
   // The fixture wrote "0" before power-on, so the "1" comes from the glue. TearDown powers off
   // once more after this test, so a repeated power-off has to be harmless.
   EXPECT_EQ(Get("present"), "1");
   QELVmdb_PowerOff();
   EXPECT_EQ(Get("present"), "0");
}

} // namespace
} // namespace qelvmdbtest

namespace qelvmdbtest {
namespace {

/* ---- the limits the UI is expected to stay within ---- */

struct AuthLimitRow {
   const char *name;
   uint32_t entries;
   uint32_t longDataAt;   /* entry index with 300 data bytes; ~0u: none */
   uint32_t kept;
   const char *logged;
};

// An oversized entry is dropped alone: of three entries, the first and third stay. Too many
// entries are refused as a whole, not cut down to a limit, so a hundred leave none.
const AuthLimitRow kAuthLimitRows[] = {
   {"TwoEntriesAreKept", 2, ~0u, 2, nullptr},
   {"DataLongerThan256BytesIsRefused", 3, 1, 2, "QEL-VMDB: Refusing X authentication entry 1"},
   {"AHundredEntriesAreRefused", 100, ~0u, 0, "QEL-VMDB: Refusing 100 X authentication entries"},
};

class AuthLimitTest : public QELVmdbFixture, public ::testing::WithParamInterface<AuthLimitRow> {
protected:
   // The entries and the sandbox flag have to be in place before the glue is initialized and
   // powered on, which is why this is not done in the test body.
   void BeforePowerOn() override
   {
      const AuthLimitRow &row = GetParam();
      qelGlobals.config.qel_sandbox_sandboxPresentation = true;
      ASSERT_EQ(Vmdb_BeginTransaction(ui), 0);
      for (uint32_t i = 0; i < row.entries; i++) {
         std::string e = qel + "x11/auth/#" + std::to_string(i + 1) + "/";
         // The marker ~0u matches no index, so rows that use it get 16 bytes in each entry.
         std::string data(i == row.longDataAt ? 300 : 16, 'k');
         ASSERT_EQ(Vmdb_Set(ui, (e + "type").c_str(), "MIT-MAGIC-COOKIE-1"), 0);
         ASSERT_EQ(Vmdb_SetBinary(ui, (e + "data").c_str(), data.data(), data.size()), 0);
      }
      ASSERT_EQ(Vmdb_EndTransaction(ui, true), 0);
   }
   void TearDown() override
   {
      // The flag is a process-wide setting, cleared only after the glue has shut down with the
      // value it started with.
      QELVmdbFixture::TearDown();
      qelGlobals.config.qel_sandbox_sandboxPresentation = false;
   }
};

TEST_P(AuthLimitTest, ExcessIsRefusedWithALogLine)
{
   const AuthLimitRow &row = GetParam();
   uint32_t count = 0;
   const uint32_t *lengths = nullptr;
   // The lengths run parallel to the records and give the data size. Kept records sit next to each
   // other, so after entry 1 is refused, indexes 0 and 1 both show 16 bytes.
   const QELX11AuthRecord *records = QELVmdb_GetX11AuthRecords(&count, &lengths);
   EXPECT_EQ(count, row.kept);
   for (uint32_t i = 0; i < count; i++) {
      EXPECT_EQ(lengths[i], 16u);
      EXPECT_STREQ(records[i].type, "MIT-MAGIC-COOKIE-1");
   }
   if (row.logged != nullptr) {
      EXPECT_EQ(Count(row.logged), 1);
   }
}

INSTANTIATE_TEST_SUITE_P(Rows, AuthLimitTest, ::testing::ValuesIn(kAuthLimitRows),
                         [](const auto &info) { return std::string(info.param.name); });

struct ModesRow {
   const char *name;
   const char *command;
   // Number of 800 x 600 extents the command carries; 0 leaves the list out entirely.
   int extents;
   const char *status;
};

const ModesRow kModesRows[] = {
   {"CommandAboveTwoIsRefused", "3", 1, "error"},
   {"NoExtentsAreRefused", "1", 0, "error"},
   {"AcceptedCommandIsHandedToTheRole", "2", 2, "done"},
};

class ModesTest : public QELVmdbFixture, public ::testing::WithParamInterface<ModesRow> {};

// Set by the hook, which captures nothing; 0 means that it was not called.
uint32_t handedModes;

TEST_P(ModesTest, CommandAndExtentCount)
{
   const ModesRow &row = GetParam();
   handedModes = 0;
   QELVmdbHooks hooks = {};
   hooks.requestModes = [](uint32_t, uint32_t, const uint32_t *entries, uint32_t n,
                           QELVmdbCmdDone done, void *data) {
      // The count is in extents, not in words: two extents arrive as 2, although each one takes
      // several words in entries.
      handedModes = n;
      EXPECT_EQ(entries[2], 800u) << "width in the third word";
      EXPECT_EQ(entries[3], 600u) << "height in the fourth word";
      done(0, nullptr, data);
      return true;
   };
   QELVmdb_SetHooks(&hooks);
   std::vector<std::pair<std::string, std::string>> in = {{"in/command", row.command},
                                                          {"in/screen", "0"}};
   for (int i = 0; i < row.extents; i++) {
      std::string e = "in/extents/#" + std::to_string(i + 1) + "/";
      in.push_back({e + "width", "800"});
      in.push_back({e + "height", "600"});
   }
   std::string elem = Command("setDisplayTopologyModes", in);
   ASSERT_TRUE(WaitFor([&] { return At(elem + "status") == row.status; })) << At(elem + "status");
   if (std::string(row.status) == "error") {
      // Both refusals share the code -6, and the zero count shows that the command was turned down
      // before it reached the role.
      EXPECT_EQ(At(elem + "status/error/errCode"), "-6");
      EXPECT_EQ(handedModes, 0u);
   } else {
      EXPECT_EQ(handedModes, (uint32_t)row.extents);
   }
   QELVmdb_SetHooks(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, ModesTest, ::testing::ValuesIn(kModesRows),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace qelvmdbtest
