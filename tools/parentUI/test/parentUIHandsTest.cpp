/*
 * A person's hands on a foreign VNC server, on the road the README gives
 * (the parent UI with --foreign-server): Xvnc shows an xterm whose shell
 * appends each typed line to a file, and keys go in as XTEST events on the
 * host's Xvfb, one at a time, as a keyboard sends them. The rows check
 * what the server then holds down (XQueryKeymap on its display), the
 * lines it typed, both clipboards with text outside ASCII, and the window
 * before the first grab against the server's own picture.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "parentUIImage.h"
#include "parentUIRun.h"
#include "serverPeers.h"
#include "testSupport.h"
#include "xvfb.h"

/* Last: Xlib's macros would clash with the names above. */
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace parentuitest;

struct Rect {
   int32_t left, top, right, bottom;
};

/* Polls until done() holds; false after ms. */
bool
Eventually(const std::function<bool()> &done, int ms = 20000)
{
   auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
   while (!done()) {
      if (std::chrono::steady_clock::now() >= end) {
         return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
   }
   return true;
}

Display *
OpenDisplay(const std::string &name)
{
   Display *d = nullptr;
   Eventually([&] { return (d = XOpenDisplay(name.c_str())) != nullptr; }, 10000);
   return d;
}

/* The key codes the X server shows held down. */
std::vector<int>
HeldKeys(Display *d)
{
   char bits[32];
   XQueryKeymap(d, bits);
   std::vector<int> held;
   for (int k = 0; k < 256; k++) {
      if (bits[k / 8] & (1 << (k % 8))) {
         held.push_back(k);
      }
   }
   return held;
}

std::string
Codes(const std::vector<int> &codes)
{
   std::string s;
   for (int c : codes) {
      s += " " + std::to_string(c);
   }
   return s.empty() ? " none" : s;
}

/* The server, the parent UI showing it, and the two X displays. */
class HandsTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      if (!nvltest::HaveProgram("Xvnc") || !nvltest::HaveProgram("xterm") ||
          !nvltest::HaveProgram("xdotool") || !nvltest::HaveProgram("xclip")) {
         GTEST_SKIP() << "Xvnc, xterm, xdotool or xclip missing";
      }
      ASSERT_TRUE(host.Start(24, false, "1024x768"));
      hostDpy = OpenDisplay(host.name);
      ASSERT_NE(hostDpy, nullptr);
   }
   void TearDown() override
   {
      if (hostDpy != nullptr) {
         XCloseDisplay(hostDpy);
      }
      if (serverDpy != nullptr) {
         XCloseDisplay(serverDpy);
      }
   }
   std::string ServerDisplay() const { return ":" + std::to_string(server.display); }
   /* Xvnc (or x11vnc on an Xvfb) and a display connection to it. */
   bool StartServer(bool x11vnc = false, const std::vector<std::string> &x11vncOptions = {})
   {
      bool up = x11vnc ? vncpeers::StartX11vnc(server, "", "320x240x24", true, x11vncOptions)
                       : vncpeers::StartXvnc(server, "320x240");
      return up && (serverDpy = OpenDisplay(ServerDisplay())) != nullptr;
   }
   /* An xterm over the whole server screen; its shell appends each line it reads to `typed`. */
   bool StartXterm()
   {
      typed = server.dir.Join("typed");
      return xterm.Start({ "env", "DISPLAY=" + ServerDisplay(), "LC_ALL=C.UTF-8", "xterm",
                           "-geometry", "80x30+0+0", "-e", "sh", "-c",
                           "while IFS= read -r l; do printf '%s\\n' \"$l\" >> " + typed +
                              "; done" },
                         server.dir.Join("xterm.log")) &&
             Eventually([&] {
                return nvltest::RunShell("DISPLAY=" + ServerDisplay() +
                                         " xdotool search --class xterm > /dev/null 2>&1") == 0;
             });
   }
   /* The parent UI on the server, until its window shows the 320 x 240 console. */
   bool StartSession(const std::vector<std::string> &extra = {})
   {
      std::vector<std::string> args = { "--foreign-server" };
      args.insert(args.end(), extra.begin(), extra.end());
      args.push_back("127.0.0.1:" + std::to_string(server.port));
      if (!run.Start(host.name, args)) {
         return false;
      }
      window = ConsoleTakesClicks(host.name, "320x240");
      return !window.empty();
   }
   /* A click into the console grabs keyboard and mouse. */
   bool Grab()
   {
      return nvltest::RunShell("DISPLAY=" + host.name + " xdotool mousemove --window " + window +
                               " 100 80 click 1") == 0 &&
             run.WaitFor("nelvor-parent-ui: input grabbed\n", nullptr, 20000);
   }
   void Key(KeySym sym, bool down)
   {
      XTestFakeKeyEvent(hostDpy, XKeysymToKeycode(hostDpy, sym), down, CurrentTime);
      XSync(hostDpy, False);
   }
   void Tap(KeySym sym)
   {
      Key(sym, true);
      Key(sym, false);
   }
   /* A key by its host key code (the right Alt key is 108 on every layout here). */
   void Code(int keycode, bool down)
   {
      XTestFakeKeyEvent(hostDpy, (unsigned)keycode, down, CurrentTime);
      XSync(hostDpy, False);
   }
   void TapWithAltGr(KeySym sym)
   {
      Code(kRightAlt, true);
      Tap(sym);
      Code(kRightAlt, false);
   }
   void TapWithShift(KeySym sym)
   {
      Key(XK_Shift_L, true);
      Tap(sym);
      Key(XK_Shift_L, false);
   }
   bool SetHostLayout(const std::string &layout)
   {
      return nvltest::RunShell("DISPLAY=" + host.name + " setxkbmap -layout " + layout) == 0;
   }
   /*
    * Xvnc gives a keysym its US map lacks a key code of its own on first
    * use, and xterm misses the press that comes with that change: one line
    * to prime each such key.
    */
   void Prime(const std::function<void()> &type)
   {
      type();
      Tap(XK_Return);
      EXPECT_TRUE(Eventually([&] { return !nvltest::ReadFile(typed).empty(); }));
      nvltest::WriteFile(typed, "");
   }
   /* A host light by its indicator name ("Caps Lock", "Num Lock"). */
   bool HostLight(const char *name)
   {
      Bool on = False;
      XkbGetNamedIndicator(hostDpy, XInternAtom(hostDpy, name, False), nullptr, &on, nullptr,
                           nullptr);
      return on != False;
   }
   bool HostLocked(unsigned mask)
   {
      XkbStateRec st;
      return XkbGetState(hostDpy, XkbUseCoreKbd, &st) == Success && (st.locked_mods & mask);
   }
   /* The pointer leaves the console window, which ends the grab. */
   bool LeaveWindow()
   {
      for (int x = 100; x < 1000; x += 50) {
         XTestFakeMotionEvent(hostDpy, -1, x, 80, CurrentTime);
         XSync(hostDpy, False);
      }
      return run.WaitFor("nelvor-parent-ui: input released\n", nullptr, 20000);
   }
   static constexpr int kRightAlt = 108;
   /* The lines typed so far, once they are `want` (or what came when the time ran out). */
   std::string Typed(const std::string &want)
   {
      std::string got;
      Eventually([&] { return (got = nvltest::ReadFile(typed)) == want; });
      return got;
   }
   /* The server's held keys, once none is held (or those held when the time ran out). */
   std::vector<int> HeldOnServer()
   {
      std::vector<int> held;
      Eventually([&] { return (held = HeldKeys(serverDpy)).empty(); }, 10000);
      return held;
   }
   /* Shift and the key go down and stay down, until the server holds both. */
   void HoldShiftAnd(KeySym sym)
   {
      Key(XK_Shift_L, true);
      Key(sym, true);
      std::vector<int> held;
      EXPECT_TRUE(Eventually([&] { return (held = HeldKeys(serverDpy)).size() == 2; }))
         << "held on the server:" << Codes(held);
   }
   /* Caps Lock, letters with and without Shift, a digit, Caps Lock, a letter. */
   void TypeWithCapsLock(bool serverLocks);
   /* The row of the window before the first grab, on Xvnc or x11vnc. */
   void WindowBeforeTheFirstGrab(bool x11vnc);
   bool ServerLocked()
   {
      XkbStateRec st;
      return XkbGetState(serverDpy, XkbUseCoreKbd, &st) == Success && (st.locked_mods & LockMask);
   }

   nvltest::Xvfb host;
   vncpeers::Peer server;
   nvltest::Process xterm;
   ParentUIRun run;
   Display *hostDpy = nullptr;
   Display *serverDpy = nullptr;
   std::string window;
   std::string typed;
};

/*
 * Shift down, h down, Shift up, h up: the release names the key the press
 * sent ("H"), so the server lets go of it.
 */
TEST_F(HandsTest, KeyReleasedAfterShiftIsNotLeftHeld)
{
   ASSERT_TRUE(StartServer());
   ASSERT_TRUE(StartXterm());
   ASSERT_TRUE(StartSession()) << run.Out();
   ASSERT_TRUE(Grab()) << run.Out();
   Key(XK_Shift_L, true);
   Key(XK_h, true);
   Key(XK_Shift_L, false);
   Key(XK_h, false);
   Tap(XK_Return);
   EXPECT_EQ(Typed("H\n"), "H\n");
   EXPECT_EQ(Codes(HeldOnServer()), " none");
}

/*
 * The grab ends while Shift and h are held (the pointer leaves the
 * window): the server lets go of both, h by the keysym its press sent.
 */
TEST_F(HandsTest, KeysDownWhenTheGrabEndsAreReleased)
{
   ASSERT_TRUE(StartServer());
   ASSERT_TRUE(StartSession()) << run.Out();
   ASSERT_TRUE(Grab()) << run.Out();
   HoldShiftAnd(XK_h);
   Key(XK_Shift_L, false);
   EXPECT_TRUE(LeaveWindow()) << run.Out();
   EXPECT_EQ(Codes(HeldOnServer()), " none");
   Key(XK_h, false);
}

/*
 * Caps Lock reaches the server as Caps_Lock and letters follow it (Shift
 * with Lock gives the lower case), so the server has no Lock of its own to
 * put right ("Inserting fake CapsLock" on Xvnc).
 */
TEST_F(HandsTest, LettersFollowCapsLock)
{
   ASSERT_TRUE(StartServer());
   TypeWithCapsLock(true);
}

/*
 * x11vnc puts its own Lock on top of the letters it is sent (Caps Lock
 * and "D" give "d" there, as from any viewer); with -skip_lockkeys it
 * takes the letters as sent.
 */
TEST_F(HandsTest, LettersFollowCapsLockOnX11vncThatSkipsLockKeys)
{
   if (!nvltest::HaveProgram("x11vnc")) {
      GTEST_SKIP() << "x11vnc missing";
   }
   ASSERT_TRUE(StartServer(true, { "-skip_lockkeys" }));
   TypeWithCapsLock(false);
}

void
HandsTest::TypeWithCapsLock(bool serverLocks)
{
   ASSERT_TRUE(StartXterm());
   ASSERT_TRUE(StartSession()) << run.Out();
   ASSERT_TRUE(Grab()) << run.Out();
   Tap(XK_Caps_Lock);
   if (serverLocks) {
      EXPECT_TRUE(Eventually([&] { return ServerLocked(); })) << "Caps Lock did not lock the server";
   }
   Tap(XK_d);
   Key(XK_Shift_L, true);
   Tap(XK_d);
   Key(XK_Shift_L, false);
   Tap(XK_1);
   Tap(XK_Caps_Lock);
   Tap(XK_e);
   Tap(XK_Return);
   EXPECT_EQ(Typed("Dd1e\n"), "Dd1e\n");
   EXPECT_FALSE(ServerLocked());
   EXPECT_EQ(Codes(HeldOnServer()), " none");
}

/*
 * A keyboard that is not a US one names its keys in a keymap file: here
 * the key of "2" gives eacute (as on a French keyboard); keys the file
 * does not name keep the US table.
 */
TEST_F(HandsTest, KeymapFileSendsItsKeysym)
{
   ASSERT_TRUE(StartServer());
   ASSERT_TRUE(StartXterm());
   std::string keymap = run.dir.Join("fr-keys");
   ASSERT_TRUE(nvltest::WriteFile(keymap, "# keysym = scan code; 0x10000 more: with Shift\n"
                                          "0xe9 = \"0x03\"\n"
                                          "0x32 = \"0x10003\"\n"));
   ASSERT_TRUE(StartSession({ "--set", "RemoteDisplay.keymapFile=" + keymap })) << run.Out();
   ASSERT_TRUE(Grab()) << run.Out();
   /*
    * Xvnc gives eacute a key code of its own on first use, and xterm
    * misses the press that comes with that change: one line to prime it.
    */
   Tap(XK_2);
   Tap(XK_Return);
   EXPECT_TRUE(Eventually([&] { return !nvltest::ReadFile(typed).empty(); }));
   nvltest::WriteFile(typed, "");
   Tap(XK_2);
   Key(XK_Shift_L, true);
   Tap(XK_2);
   Tap(XK_1);
   Key(XK_Shift_L, false);
   Tap(XK_Return);
   EXPECT_EQ(Typed("\xc3\xa9" "2!\n"), "\xc3\xa9" "2!\n");
   EXPECT_EQ(Codes(HeldOnServer()), " none");
}

/*
 * A keymap file's letter without a Shift row gives its upper case with
 * Shift (here an AZERTY a on the key of q).
 */
TEST_F(HandsTest, KeymapFileLetterWithoutShiftRowGivesUpperCase)
{
   ASSERT_TRUE(StartServer());
   ASSERT_TRUE(StartXterm());
   std::string keymap = run.dir.Join("azerty-keys");
   ASSERT_TRUE(nvltest::WriteFile(keymap, "0x61 = \"0x10\"\n"));
   ASSERT_TRUE(StartSession({"--set", "RemoteDisplay.keymapFile=" + keymap})) << run.Out();
   ASSERT_TRUE(Grab()) << run.Out();
   Tap(XK_q);
   TapWithShift(XK_q);
   Tap(XK_Return);
   EXPECT_EQ(Typed("aA\n"), "aA\n");
}

/*
 * A German or French host needs no keymap file: each key sends the
 * keysym the host's own layout gives it, AltGr as ISO_Level3_Shift and
 * the character of its level ("@{" from AltGr with q and 7 on German),
 * in the group the host's group keys have moved to.
 */
enum class With { Nothing, Shift, AltGr };

struct Stroke {
   KeySym sym; /* as the host's layout names the key */
   With with;
};

struct LayoutRow {
   const char *name;
   const char *layout; /* setxkbmap's -layout and what follows */
   /* Keys typed once to prime the server, then the row's strokes. */
   std::vector<KeySym> prime;
   std::vector<Stroke> strokes;
   const char *want;
};

void
PrintTo(const LayoutRow &row, std::ostream *os)
{
   *os << row.name;
}

class HostLayoutTest : public HandsTest, public ::testing::WithParamInterface<LayoutRow> {};

TEST_P(HostLayoutTest, KeysFollowTheHostsLayout)
{
   const LayoutRow &row = GetParam();
   ASSERT_TRUE(SetHostLayout(row.layout));
   ASSERT_TRUE(StartServer());
   ASSERT_TRUE(StartXterm());
   ASSERT_TRUE(StartSession()) << run.Out();
   ASSERT_TRUE(Grab()) << run.Out();
   for (KeySym sym : row.prime) {
      Prime([&] { Tap(sym); });
   }
   for (const Stroke &k : row.strokes) {
      if (k.with == With::Shift) {
         TapWithShift(k.sym);
      } else if (k.with == With::AltGr) {
         TapWithAltGr(k.sym);
      } else {
         Tap(k.sym);
      }
   }
   Tap(XK_Return);
   std::string want = std::string(row.want) + "\n";
   EXPECT_EQ(Typed(want), want);
   EXPECT_EQ(Codes(HeldOnServer()), " none");
}

INSTANTIATE_TEST_SUITE_P(
   Hosts, HostLayoutTest,
   ::testing::Values(LayoutRow{"German",
                               "de",
                               {XK_ssharp},
                               {{XK_q, With::AltGr},
                                {XK_7, With::AltGr},
                                {XK_z, With::Nothing},
                                {XK_y, With::Nothing},
                                {XK_ssharp, With::Nothing},
                                {XK_ssharp, With::Shift}},
                               "@{zy\xc3\x9f?"},
                     LayoutRow{"French",
                               "fr",
                               {XK_eacute},
                               {{XK_a, With::Nothing},
                                {XK_z, With::Nothing},
                                {XK_eacute, With::Nothing},
                                {XK_eacute, With::Shift},
                                {XK_agrave, With::AltGr},
                                {XK_comma, With::Nothing}},
                               "az\xc3\xa9"
                               "2@,"},
                     /* The key of y types z once Caps Lock has moved on to the German group. */
                     LayoutRow{"UsAndGermanGroups",
                               "us,de -option grp:caps_toggle",
                               {XK_ISO_Next_Group, XK_ISO_Next_Group},
                               {{XK_y, With::Nothing},
                                {XK_ISO_Next_Group, With::Nothing},
                                {XK_y, With::Nothing},
                                {XK_ISO_Next_Group, With::Nothing},
                                {XK_y, With::Nothing}},
                               "yzy"}),
   [](const ::testing::TestParamInfo<LayoutRow> &info) { return std::string(info.param.name); });

/*
 * Keypad keys follow Num Lock: with it on they type digits (Xvnc keeps
 * its own Num Lock as the session left it).
 */
TEST_F(HandsTest, KeypadTypesDigitsWithNumLock)
{
   ASSERT_TRUE(StartServer());
   ASSERT_TRUE(StartXterm());
   ASSERT_TRUE(StartSession()) << run.Out();
   ASSERT_TRUE(Grab()) << run.Out();
   Tap(XK_Num_Lock);
   for (KeySym sym : {XK_KP_1, XK_KP_2, XK_KP_3, XK_KP_0}) {
      Tap(sym);
   }
   Tap(XK_Return);
   EXPECT_EQ(Typed("1230\n"), "1230\n");
}

/* The Windows key reaches the server as Super_L (QEMU has no key for the F21 it was). */
TEST_F(HandsTest, WindowsKeyReachesTheServerAsSuper)
{
   ASSERT_TRUE(StartServer());
   ASSERT_TRUE(StartSession()) << run.Out();
   ASSERT_TRUE(Grab()) << run.Out();
   Key(XK_Super_L, true);
   std::vector<int> held;
   int super = XKeysymToKeycode(serverDpy, XK_Super_L);
   EXPECT_TRUE(Eventually([&] { return (held = HeldKeys(serverDpy)) == std::vector<int>{super}; }))
      << "held on the server:" << Codes(held) << ", Super_L is" << Codes({super});
   Key(XK_Super_L, false);
   EXPECT_EQ(Codes(HeldOnServer()), " none");
}

/*
 * The Lock states come from the host's lights at the grab, and the
 * lights show what the session types while grabbed: with the host's Caps
 * Lock and Num Lock on, letters arrive upper case and the keypad types
 * digits; Caps Lock and Num Lock in the session put out their lights and
 * lower case follows. At the ungrab each light shows the host's own lock
 * again (the host's Num Lock stays on: its key does nothing on the host
 * while the modifier map is empty).
 */
TEST_F(HandsTest, LockStatesComeFromTheHostsLights)
{
   ASSERT_TRUE(StartServer());
   ASSERT_TRUE(StartXterm());
   ASSERT_TRUE(StartSession()) << run.Out();
   Tap(XK_Caps_Lock);
   Tap(XK_Num_Lock);
   ASSERT_TRUE(HostLight("Caps Lock") && HostLight("Num Lock"));
   ASSERT_TRUE(Grab()) << run.Out();
   Tap(XK_d);
   Tap(XK_KP_1);
   EXPECT_TRUE(HostLight("Caps Lock") && HostLight("Num Lock"));
   Tap(XK_Caps_Lock);
   Tap(XK_Num_Lock);
   EXPECT_TRUE(Eventually([&] { return !HostLight("Caps Lock") && !HostLight("Num Lock"); }))
      << "Caps Lock light " << HostLight("Caps Lock") << ", Num Lock light "
      << HostLight("Num Lock");
   Tap(XK_d);
   Tap(XK_Return);
   EXPECT_EQ(Typed("D1d\n"), "D1d\n");
   EXPECT_TRUE(LeaveWindow()) << run.Out();
   auto lightsAreTheHosts = [&] {
      return HostLight("Caps Lock") == HostLocked(LockMask) &&
             HostLight("Num Lock") == HostLocked(Mod2Mask);
   };
   EXPECT_TRUE(Eventually(lightsAreTheHosts))
      << "Caps Lock light " << HostLight("Caps Lock") << ", locked " << HostLocked(LockMask)
      << "; Num Lock light " << HostLight("Num Lock") << ", locked " << HostLocked(Mod2Mask);
}

/*
 * Keys still down when the session ends are let go at the server. x11vnc
 * (unlike Xvnc, which releases a leaving client's keys itself) keeps them
 * held otherwise.
 */
TEST_F(HandsTest, KeysStillDownAreReleasedWhenTheSessionEnds)
{
   if (!nvltest::HaveProgram("x11vnc")) {
      GTEST_SKIP() << "x11vnc missing";
   }
   ASSERT_TRUE(StartServer(true));
   ASSERT_TRUE(StartSession()) << run.Out();
   ASSERT_TRUE(Grab()) << run.Out();
   HoldShiftAnd(XK_a);
   kill(run.process.Pid(), SIGINT);
   EXPECT_EQ(run.Wait(), 0) << run.Out();
   EXPECT_EQ(Codes(HeldOnServer()), " none");
   Key(XK_a, false);
   Key(XK_Shift_L, false);
}

/*
 * However the session ends while keyboard and mouse are grabbed, the
 * host's modifier map and key repeat are as they were before the grab
 * (the host's Xvfb stays up, as a desktop does) and its keyboard is free.
 */
enum class GrabbedEnd { CtrlC, ServerKilled, WindowClosed };

class HostKeyboardEndTest : public HandsTest, public ::testing::WithParamInterface<GrabbedEnd> {
protected:
   std::string HostKeyboard() { return nvltest::KeyboardSettings(host.name); }
};

TEST_P(HostKeyboardEndTest, HostKeyboardIsAsBeforeTheGrab)
{
   ASSERT_TRUE(StartServer());
   ASSERT_TRUE(StartSession()) << run.Out();
   std::string before = HostKeyboard();
   ASSERT_NE(before.find("auto repeat:  on"), std::string::npos) << before;
   ASSERT_TRUE(Grab()) << run.Out();
   ASSERT_NE(HostKeyboard(), before);
   switch (GetParam()) {
   case GrabbedEnd::CtrlC:
      kill(run.process.Pid(), SIGINT);
      break;
   case GrabbedEnd::ServerKilled:
      /* Our own connection to the server goes first, so its end is no error of ours. */
      XCloseDisplay(serverDpy);
      serverDpy = nullptr;
      server.server.Stop();
      break;
   case GrabbedEnd::WindowClosed:
      nvltest::RunShell("DISPLAY=" + host.name + " xdotool windowclose " + window);
      break;
   }
   run.Wait();
   EXPECT_EQ(HostKeyboard(), before) << run.Out();
   EXPECT_EQ(XGrabKeyboard(hostDpy, DefaultRootWindow(hostDpy), False, GrabModeAsync, GrabModeAsync,
                           CurrentTime),
             GrabSuccess);
   XUngrabKeyboard(hostDpy, CurrentTime);
}

std::string
GrabbedEndName(const ::testing::TestParamInfo<GrabbedEnd> &info)
{
   static const char *const kNames[] = {"CtrlC", "ServerKilled", "WindowClosed"};
   return kNames[(int)info.param];
}

INSTANTIATE_TEST_SUITE_P(Rows, HostKeyboardEndTest,
                         ::testing::Values(GrabbedEnd::CtrlC, GrabbedEnd::ServerKilled,
                                           GrabbedEnd::WindowClosed),
                         GrabbedEndName);

/* xclip serving text on a display's CLIPBOARD, until stopped. */
bool
OfferClipboard(nvltest::Process &owner, const std::string &display, const std::string &text,
               const nvltest::TempDir &dir)
{
   std::string file = dir.Join("offered.txt");
   return nvltest::WriteFile(file, text) &&
          owner.Start({ "env", "DISPLAY=" + display, "xclip", "-quiet", "-selection", "clipboard",
                        "-t", "UTF8_STRING", "-i", file },
                      dir.Join("xclip.log"));
}

std::string
ClipboardOf(const std::string &display)
{
   std::string text;
   nvltest::RunShell("DISPLAY=" + display +
                        " timeout 5 xclip -o -selection clipboard -t UTF8_STRING 2>/dev/null",
                     &text);
   return text;
}

/*
 * The clipboard both ways with text outside ASCII: the host's UTF-8 is
 * the server's text, and the server's text is the host's UTF-8 (the
 * standard cut text messages carry ISO 8859-1).
 */
TEST_F(HandsTest, ClipboardTextOutsideAsciiArrivesBothWays)
{
   ASSERT_TRUE(StartServer());
   ASSERT_TRUE(StartSession()) << run.Out();
   nvltest::TempDir dir;
   nvltest::Process hostOwner, serverOwner;
   const std::string toServer = "Gr\xc3\xbc\xc3\x9f" "e \xc3\xa9";   /* "Grüße é" */
   ASSERT_TRUE(OfferClipboard(hostOwner, host.name, toServer, dir));
   std::string got;
   /* The grab asks the host for its clipboard: once it has one. */
   ASSERT_TRUE(Eventually([&] { return (got = ClipboardOf(host.name)) == toServer; })) << got;
   ASSERT_TRUE(Grab()) << run.Out();
   EXPECT_TRUE(Eventually([&] { return (got = ClipboardOf(ServerDisplay())) == toServer; }))
      << "the server's clipboard: " << got;

   nvltest::TempDir dir2;
   const std::string fromServer = "G\xc3\xa4st \xc3\xbc";   /* "Gäst ü" */
   ASSERT_TRUE(OfferClipboard(serverOwner, ServerDisplay(), fromServer, dir2));
   EXPECT_TRUE(Eventually([&] { return (got = ClipboardOf(host.name)) == fromServer; }))
      << "the host's clipboard: " << got;
}

/*
 * Where the server's pointer shows on its screen: a box that holds any
 * cursor of up to 32 x 32 pixels at the pointer (a server that has not
 * been told where the client's pointer is, like Xvnc, draws its cursor
 * into the picture it sends; the picture of its screen has none).
 */
Rect
ServerCursorBox(Display *d)
{
   Window root, child;
   int x = 0, y = 0, wx, wy;
   unsigned mask;
   XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask);
   return { x - 32, y - 32, x + 32, y + 32 };
}

/* Differing pixels of two same-sized pictures outside a box; all when the sizes differ. */
uint64_t
DifferencesOutside(const ParentUIImage &a, const ParentUIImage &b, const Rect &skip)
{
   if (a.width != b.width || a.height != b.height) {
      return ParentUI_CountDifferences(a, b);
   }
   uint64_t n = 0;
   for (size_t i = 0; i < a.rgb.size(); i++) {
      int32_t x = (int32_t)(i % a.width), y = (int32_t)(i / a.width);
      bool inside = x >= skip.left && x < skip.right && y >= skip.top && y < skip.bottom;
      n += !inside && a.rgb[i] != b.rgb[i];
   }
   return n;
}

/*
 * Before the first grab the window shows what the screenshot shows, the
 * console as the server has it: no guest cursor (nor the spot that stands
 * for one) is drawn while nobody knows where it is, though it was drawn at
 * the origin. Outside the server's own cursor both are the server's picture.
 */
void
HandsTest::WindowBeforeTheFirstGrab(bool x11vnc)
{
   if (!nvltest::HaveProgram("xsetroot")) {
      GTEST_SKIP() << "xsetroot missing";
   }
   ASSERT_TRUE(StartServer(x11vnc));
   ASSERT_EQ(nvltest::RunShell("DISPLAY=" + ServerDisplay() + " xsetroot -cursor_name left_ptr"), 0);
   ASSERT_TRUE(StartSession()) << run.Out();
   unsigned long top = strtoul(window.c_str(), nullptr, 10);
   Rect cursor = ServerCursorBox(serverDpy);
   vncpeers::Screen ref;
   ParentUIImage shown, theirs;
   uint64_t differing = 0;
   /* The picture settles once the server's first update is shown. */
   bool same = Eventually([&] {
      unsigned long w = ParentUI_FindWindow(hostDpy, top, "QELWindow#0");
      if (!vncpeers::ReadXwd(server.display, &ref) || !ParentUI_CaptureWindow(hostDpy, w, &shown)) {
         return false;
      }
      theirs.width = ref.width;
      theirs.height = ref.height;
      theirs.rgb = ref.rgb;
      differing = DifferencesOutside(shown, theirs, cursor);
      return differing == 0;
   });
   EXPECT_TRUE(same) << "window " << shown.width << "x" << shown.height << ", " << differing
                     << " pixels differ from the server's outside its cursor at (" << cursor.left
                     << ", " << cursor.top << ") - (" << cursor.right << ", " << cursor.bottom << ")";
   kill(run.process.Pid(), SIGUSR1);
   std::string shot;
   ASSERT_TRUE(run.WaitFor("screenshot: (\\S+) \\(320x240\\)\n", &shot)) << run.Out();
   ParentUIImage img;
   ASSERT_TRUE(ParentUI_ReadPNGFile(shot, &img));
   ParentUI_CaptureWindow(hostDpy, ParentUI_FindWindow(hostDpy, top, "QELWindow#0"), &shown);
   EXPECT_EQ(ParentUI_CountDifferences(img, shown), 0u) << "the screenshot against the window";
   EXPECT_EQ(DifferencesOutside(img, theirs, cursor), 0u) << "the screenshot against the server";
}

TEST_F(HandsTest, WindowBeforeTheFirstGrabIsTheServersPicture)
{
   WindowBeforeTheFirstGrab(false);
}

TEST_F(HandsTest, WindowBeforeTheFirstGrabIsTheServersPictureOnX11vnc)
{
   if (!nvltest::HaveProgram("x11vnc")) {
      GTEST_SKIP() << "x11vnc missing";
   }
   WindowBeforeTheFirstGrab(true);
}

} // namespace
