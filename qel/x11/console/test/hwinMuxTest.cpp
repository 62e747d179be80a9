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
bool startResult = true;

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

   calls.clear();
   SWBWindow two = WindowDef(2, HostWindow(32, 32), 32, 32);
   SWBWindow_Define(&two);
   two.destRect = {0, 0, 16, 16};
   SWBWindow_Define(&two);
   EXPECT_EQ(Calls(), "Define(2,1) Changed(2,1) Define(2,32) Changed(2,32) ");

   calls.clear();
   EXPECT_TRUE(HWinMux_SwitchBackend(HWIN_BACKEND_X11));
   EXPECT_EQ(Calls(), "") << "switching to the active type touches no backend";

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
   for (uint32_t id : {3u, 1u}) {
      SWBWindow w = WindowDef(id, HostWindow(8, 8), 8, 8);
      SWBWindow_Define(&w);
   }
   calls.clear();
   EXPECT_TRUE(HWinMux_SwitchBackend(HWIN_BACKEND_NONE));
   EXPECT_EQ(Calls(), "Changed(1,6) Changed(3,6) Undefine(1,0) Undefine(3,0) Stop(0,0) ");

   calls.clear();
   HWinMux_RestartIfWindows();
   EXPECT_EQ(Calls(),
             "Start(0,0) Define(1,5) Define(3,5) Changed(1,5) Changed(3,5) ");
   EXPECT_EQ(HWinMux_GetActiveType(), HWIN_BACKEND_X11);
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
   w.flags &= ~(uint32_t)SWB_WINDOW_IS_RENDERING;
   EXPECT_FALSE(HWinMux_PresentWindow(&w, 1, &damage));
   EXPECT_EQ(Calls(), "Present(0,0) ");
   EXPECT_EQ(HWinMux_GetBackendFlag(), 0);
   Region_Uninit(&damage);
}

TEST_F(HWinMuxTest, TypeNames)
{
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
   EXPECT_DEATH(SWBWindow_Define(&w), "^QEL-HWinMux: Failed to start a presentation backend\\.\n$");
}

TEST_F(HWinMuxTest, AFailingStartLeavesNoBackendAndEndsTheProgram)
{
   Start({});
   HWinMux_SetBackendForTest(HWIN_BACKEND_X11, &recorder);
   startResult = false;
   SWBWindow w = WindowDef(0, HostWindow(8, 8), 8, 8);
   EXPECT_DEATH(SWBWindow_Define(&w), "Failed to start a presentation backend");
}

} // namespace
