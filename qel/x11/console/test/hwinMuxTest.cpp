/*
 * The presentation multiplexer: the backend it starts for the first
 * window, what it asks of a backend while windows come and go, and the
 * end of the program when no backend starts.
 */
#include "x11Fixture.h"

using namespace x11test;

namespace {

/* A backend that records each operation the multiplexer makes. */
struct Call {
   std::string op;
   uint32_t window;
   uint32_t flags;
};
std::vector<Call> calls;
// Returned by RecStart. It is global and outlives a test, so HWinMuxTest::TearDown sets it back to
// true after the failing-start test.
bool startResult = true;

// Records the call before returning, so a refused start is logged as well. The 0 written to flag
// is what HWinMux_GetBackendFlag is expected to give back in the presenting test.
bool
RecStart(uint8_t *flag, void *)
{
   calls.push_back({"Start", 0, 0});
   *flag = 0;
   return startResult;
}
void RecStop(int32_t, void *) { calls.push_back({"Stop", 0, 0}); }
void RecChanged(const SWBWindow *w, uint32_t f, void *) { calls.push_back({"Changed", w->id, f}); }
bool
RecDefine(const SWBWindow *w, uint32_t f, void *)
{
   calls.push_back({"Define", w->id, f});
   return true;
}
void RecUndefine(const SWBWindow *w, void *) { calls.push_back({"Undefine", w->id, 0}); }
bool
RecPresent(const SWBWindow *w, int32_t, const Region *, void *)
{
   calls.push_back({"Present", w->id, 0});
   return true;
}

// The null entries belong to the contract under test: defining, switching, presenting and
// destroying windows has to work with a backend that lacks them.
const HWinBackend recorder = {
   .type = HWIN_BACKEND_X11,
   .StartBackend = RecStart,
   .StopBackend = RecStop,
   .WindowChanged = RecChanged,
   .DefineWindow = RecDefine,
   .UndefineWindow = RecUndefine,
   .FindWindowByHandle = nullptr,
   .GetWindowHandles = nullptr,
   .PresentWindow = RecPresent,
   .ProcessPending = nullptr,
   .ReservedHWinOp10 = nullptr,
};

/* The same backend with handles: window n's is 0x100 + n. */
bool
RecHandles(uint32_t id, uint64_t *native, uint64_t *backend, void *)
{
   *native = 0x100 + id;
   *backend = 0x100 + id;
   return true;
}

HWinBackend
RecorderWithHandles(void)
{
   // The recorder is const, so a copy gets the handle entry. Its other entries still log into
   // calls.
   HWinBackend b = recorder;
   b.GetWindowHandles = RecHandles;
   return b;
}

/*
 * What the multiplexer tells the database glue and the grab, as
 * "Remove(all)", "Remove(<host>)", "Update(<host>,<backend>)" and
 * "Ungrab(hard=1,connected=1)"; hosts are the test's window ids.
 */
std::vector<std::string> told;
// Maps each host window to the test's own window id. The X server picks the host ids, so expected
// strings can't contain them; a test adds the pair before it defines the window.
std::vector<std::pair<uint64_t, uint32_t>> hostIds;

std::string
HostId(uint64_t host)
{
   for (const auto &[h, id] : hostIds) {
      if (h == host) {
         return std::to_string(id);
      }
   }
   // A host that no test registered shows up as "?" in the string, which then fails the
   // comparison.
   return "?";
}

void
TellRemove(const SWBWindow *w)
{
   told.push_back(w == nullptr ? "Remove(all)" : "Remove(" + HostId(w->hostWindow) + ")");
}
void
TellUpdate(uint64_t ui, uint64_t qel)
{
   char backend[32];
   snprintf(backend, sizeof backend, "%#llx", (unsigned long long)qel);
   told.push_back("Update(" + HostId(ui) + "," + backend + ")");
}
// Reads xinfo.connected at the moment of the call. That puts the order of ungrab and disconnect
// into the recorded string, where a check made afterwards could not see it.
void
TellUngrab(bool hard)
{
   told.push_back("Ungrab(hard=" + std::to_string(hard) +
                  ",connected=" + std::to_string(xinfo.connected) + ")");
}

// Joins what was told and empties the list, so each call gives only what is new since the last
// one. Calls() leaves its list alone, which is why the tests clear calls themselves.
std::string
Told()
{
   std::string s;
   for (const std::string &t : told) {
      s += t + " ";
   }
   told.clear();
   return s;
}

std::string
Calls()
{
   std::string s;
   for (const Call &c : calls) {
      s += c.op + "(" + std::to_string(c.window) + "," + std::to_string(c.flags) + ") ";
   }
   return s;
}

class HWinMuxTest : public X11Fixture {
protected:
   // The test's backend stays installed until the fixture has finished its own teardown; only then
   // is the record replaced. A backend record given to the multiplexer therefore has to outlive
   // the test body.
   void TearDown() override
   {
      X11Fixture::TearDown();
      HWinMux_SetBackendForTest(HWIN_BACKEND_X11, nullptr);
      startResult = true;
   }
};

TEST_F(HWinMuxTest, WindowsDefinedWhileActiveAreDefinedThenChanged)
{
   Start({});
   HWinMux_SetBackendForTest(HWIN_BACKEND_X11, &recorder);
   calls.clear();
   SWBWindow one = WindowDef(1, HostWindow(32, 32), 32, 32);
   SWBWindow_Define(&one);
   EXPECT_EQ(Calls(), "Start(0,0) Define(1,5) Changed(1,5) ")
      << "the first window comes through the switch's define pass";
   EXPECT_TRUE(xinfo.connected);

   // With a backend already active, a new window is defined on its own: its flags are 1, where the
   // first window got 5 from the switch. Redefining it with only destRect changed gives 32, and
   // again Define comes before Changed.
   calls.clear();
   SWBWindow two = WindowDef(2, HostWindow(32, 32), 32, 32);
   SWBWindow_Define(&two);
   two.destRect = {0, 0, 16, 16};
   SWBWindow_Define(&two);
   EXPECT_EQ(Calls(), "Define(2,1) Changed(2,1) Define(2,32) Changed(2,32) ");

   calls.clear();
   EXPECT_TRUE(HWinMux_SwitchBackend(HWIN_BACKEND_X11));
   EXPECT_EQ(Calls(), "") << "switching to the active type touches no backend";

   // The first destroy leaves window 2, so the backend sees Changed and Undefine but no Stop. The
   // Stop is expected only after the second destroy.
   calls.clear();
   SWBWindow_Destroy(SWBWindow_Lookup(1));
   EXPECT_EQ(Calls(), "Changed(1,2) Undefine(1,0) ");
   calls.clear();
   SWBWindow_Destroy(SWBWindow_Lookup(2));
   EXPECT_EQ(Calls(), "Changed(2,2) Undefine(2,0) Stop(0,0) ");
   EXPECT_EQ(HWinMux_GetActiveType(), HWIN_BACKEND_NONE);
   EXPECT_FALSE(xinfo.connected) << "the console connection closes with the last window";
}

TEST_F(HWinMuxTest, SwitchingToNoneUndefinesEveryWindowAfterADestroyChange)
{
   Start({});
   HWinMux_SetBackendForTest(HWIN_BACKEND_X11, &recorder);
   // The ids are defined as 3, then 1, while the expected passes name 1 before 3, so the backend
   // isn't called in the order of definition.
   for (uint32_t id : {3u, 1u}) {
      SWBWindow w = WindowDef(id, HostWindow(8, 8), 8, 8);
      SWBWindow_Define(&w);
   }
   calls.clear();
   EXPECT_TRUE(HWinMux_SwitchBackend(HWIN_BACKEND_NONE));
   // A switch works in whole passes: every window gets its Changed before the first Undefine, and
   // Stop comes last. The flags are 6 here, against 2 when a single window is destroyed.
   EXPECT_EQ(Calls(), "Changed(1,6) Changed(3,6) Undefine(1,0) Undefine(3,0) Stop(0,0) ");

   // Both windows survived the switch to none, so a restart starts the backend again and defines
   // both before it reports either as changed.
   calls.clear();
   HWinMux_RestartIfWindows();
   EXPECT_EQ(Calls(),
             "Start(0,0) Define(1,5) Define(3,5) Changed(1,5) Changed(3,5) ");
   EXPECT_EQ(HWinMux_GetActiveType(), HWIN_BACKEND_X11);
}

/*
 * A switch drops every local-console entry of the old backend and writes
 * each window's new pair; the last window's end ungrabs while the
 * console's connection is still open, then closes it.
 */
TEST_F(HWinMuxTest, SwitchesRewriteTheLocalConsolesAndTheLastWindowUngrabsFirst)
{
   Start({});
   // Static because the multiplexer still holds this record in TearDown, after the test body has
   // returned.
   static const HWinBackend withHandles = RecorderWithHandles();
   HWinMux_SetBackendForTest(HWIN_BACKEND_X11, &withHandles);
   // Kept to put the program's own upcalls back at the end. The checks below are EXPECT, not
   // ASSERT, so a failed one still lets the body reach that restore.
   SWBUpcalls program = swbUpcalls;
   SWBUpcalls u = program;
   u.removeLocalConsole = TellRemove;
   u.updateLocalConsole = TellUpdate;
   u.requestUngrab = TellUngrab;
   u.notifyHostWindow = nullptr;
   SWB_SetUpcalls(&u);
   told.clear();
   hostIds.clear();
   for (uint32_t id : {1u, 2u}) {
      SWBWindow w = WindowDef(id, HostWindow(8, 8), 8, 8);
      hostIds.push_back({w.hostWindow, id});
      SWBWindow_Define(&w);
   }
   // Called only to empty the list: the updates made while the windows were being defined are not
   // under test.
   Told();

   EXPECT_TRUE(HWinMux_SwitchBackend(HWIN_BACKEND_NONE));
   // Leaving a backend is told as one removal of all entries, not one per window. The restart then
   // writes a pair for each window, with the backend handle from RecHandles: 0x100 + 1 = 0x101.
   EXPECT_EQ(Told(), "Remove(all) ");
   HWinMux_RestartIfWindows();
   EXPECT_EQ(Told(), "Update(1,0x101) Update(2,0x102) ");

   SWBWindow_Destroy(SWBWindow_Lookup(1));
   EXPECT_EQ(Told(), "Remove(1) ");
   SWBWindow_Destroy(SWBWindow_Lookup(2));
   // The last window first loses its own entry like any other, then the stop removes all entries,
   // and the ungrab still sees an open connection. The next check finds it closed.
   EXPECT_EQ(Told(), "Remove(2) Remove(all) Ungrab(hard=1,connected=1) ");
   EXPECT_FALSE(xinfo.connected);
   SWB_SetUpcalls(&program);
}

TEST_F(HWinMuxTest, PresentsOnlyRenderingWindowsThroughAnActiveBackend)
{
   Start({});
   HWinMux_SetBackendForTest(HWIN_BACKEND_X11, &recorder);
   SWBWindow w = WindowDef(0, HostWindow(8, 8), 8, 8);
   Region damage;
   Damage(&damage, {0, 0, 8, 8});
   EXPECT_FALSE(HWinMux_PresentWindow(&w, 1, &damage)) << "no backend yet";
   SWBWindow_Define(&w);
   calls.clear();
   EXPECT_TRUE(HWinMux_PresentWindow(&w, 1, &damage));
   // Only the local copy loses the flag and SWBWindow_Define isn't called again, so the decision
   // has to come from the record passed in. The single Present below shows that the refused call
   // never reached the backend.
   w.flags &= ~(uint32_t)SWB_WINDOW_IS_RENDERING;
   EXPECT_FALSE(HWinMux_PresentWindow(&w, 1, &damage));
   EXPECT_EQ(Calls(), "Present(0,0) ");
   EXPECT_EQ(HWinMux_GetBackendFlag(), 0);
   Region_Uninit(&damage);
}

TEST_F(HWinMuxTest, TypeNames)
{
   // The rows cover each type from -1 to 7 and the first value outside on either side, -2 and 8.
   struct Row {
      int32_t type;
      const char *name;
   } rows[] = {{-1, "None"}, {0, "MacOS"}, {1, "VK"}, {2, "GL"}, {3, "DX12"}, {4, "DXGI"},
               {5, "DX11"}, {6, "GDI"}, {7, "X11"}, {8, "Invalid"}, {-2, "Invalid"}};
   for (const Row &r : rows) {
      EXPECT_STREQ(HWinMux_TypeName(r.type), r.name) << r.type;
   }
}

TEST_F(HWinMuxTest, NoPresentationBackendEndsTheProgram)
{
   ServerSetup setup;
   setup.x11Presentation = false;
   Start(setup);
   EXPECT_EQ(HWinMux_GetBackend(HWIN_BACKEND_X11), nullptr);
   EXPECT_NE(HWinMux_GetBackend(HWIN_BACKEND_GL), nullptr)
      << "the GL record exists but is not wanted: no GL renderer runs";
   SWBWindow w = WindowDef(0, HostWindow(8, 8), 8, 8);
   // EXPECT_DEATH runs the define in a child process, so this process goes on with no backend
   // started. The anchored pattern leaves no room for other output on stderr around the message.
   EXPECT_DEATH(SWBWindow_Define(&w), "^QEL-HWinMux: Failed to start a presentation backend\\.\n$");
}

TEST_F(HWinMuxTest, AFailingStartLeavesNoBackendAndEndsTheProgram)
{
   Start({});
   HWinMux_SetBackendForTest(HWIN_BACKEND_X11, &recorder);
   // Set before EXPECT_DEATH so that the child, which does the define, sees the refusal.
   startResult = false;
   SWBWindow w = WindowDef(0, HostWindow(8, 8), 8, 8);
   EXPECT_DEATH(SWBWindow_Define(&w), "Failed to start a presentation backend");
}

} // namespace
