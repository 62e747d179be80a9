/*
 * X connections, the host display information, the error handlers and
 * the key-code lookups, against a real Xvfb started by the test.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <X11/Xatom.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config.h"
#include "keyboard.h"
#include "logLines.h"
#include "preference.h"
#include "qel.h"
#include "qelLock.h"
#include "pollDefault.h"
#include "qelPoll.h"
#include "qelX.h"
#include "qelXlib.h"
#include "poll.h"
#include "testSupport.h"
#include "x11TestInit.h"
#include "xconnection.h"
#include "xvfb.h"

namespace {

/* Sets one configuration entry for this test (the fixture starts each test afresh). */
void Pref(const std::string &key, const std::string &value)
{
   // Builds one "key=value" line, so Pref("xinfo.noXKB", "TRUE") passes "xinfo.noXKB=TRUE". The
   // preferences must already be initialised, which the fixture's SetUp does. Settings read while
   // connecting or powering on have to be set before that call.
   std::string line = key + "=" + value;
   Preference_SetFromString(line.c_str(), true);
}

using nvltest::Xvfb;

// Base fixture for the tests that need a real server. The poll loop, locks and Xlib layer are set
// up once per suite, because X11Test_InitOnce keeps a static flag, while the preferences and the
// captured log are renewed for each test. The tests themselves call XConnection_Init, since
// several of them need to arrange descriptors or preferences around it.
class XConnectionTest : public ::testing::Test {
protected:
   static void SetUpTestSuite() { X11Test_InitOnce(); }

   void SetUp() override
   {
      // A failed assertion here skips the test body, but gtest still runs TearDown.
      ASSERT_TRUE(nvltest::HaveProgram("Xvfb")) << "tools/bootstrap installs xvfb";
      // The log capture goes in before the preferences, so that messages from here on can be
      // searched with Has and printed with Text when an expectation fails.
      log = nvltest::LogLines::Install();
      ASSERT_TRUE(Preference_InitWithoutUserFiles());
   }

   void TearDown() override
   {
      // This also runs after tests that have already called XConnection_Exit, and after tests that
      // stopped before XConnection_Init, so a repeated or unmatched exit has to be harmless.
      XConnection_Exit();
      Preference_Exit();
   }

   nvltest::LogLines *log = nullptr;
};

// Init sets aside 32 descriptors for later X sockets. The counts of 31 and 32 in the tests below
// are measured against this number.
TEST_F(XConnectionTest, ReservesThirtyTwoLowDescriptors)
{
   XConnection_Init();
   ASSERT_TRUE(XConnection_IsInitialized());
   EXPECT_EQ(XConnection_ReservedCount(), 32u);
   XConnection_Exit();
   EXPECT_FALSE(XConnection_IsInitialized());
}

// A descriptor of 1024 or more does not fit in the fd_set that select uses, so X sockets have to
// stay below that. The test fills the low numbers with 2000 files and then connects. An ordinary
// open would land above them, so a low socket shows that the number came out of the reserve.
TEST_F(XConnectionTest, XSocketStaysBelow1024WithManyFilesOpen)
{
   Xvfb xvfb;
   ASSERT_TRUE(xvfb.Start());
   struct rlimit old;
   ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
   struct rlimit raised = old;
   // An unprivileged process may raise its soft limit only up to the hard one, so the smaller of
   // the hard limit and 4096 is used.
   raised.rlim_cur = raised.rlim_max < 4096 ? raised.rlim_max : 4096;
   ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
   // 2100 leaves room for the 2000 files below, the 32 reserved descriptors and those the test
   // program already holds.
   ASSERT_GE(raised.rlim_cur, 2100u) << "the hard limit is too low for this test";

   // Init must come before the files are opened. open returns the lowest free number, so the loop
   // would otherwise take the low descriptors that the reserve needs.
   XConnection_Init();
   ASSERT_TRUE(XConnection_IsInitialized());
   std::vector<int> files;
   for (int i = 0; i < 2000; i++) {
      int fd = open("/dev/null", O_RDONLY);
      ASSERT_GE(fd, 0);
      files.push_back(fd);
   }
   Pref("qel.x.displayStringOverride", xvfb.name.c_str());
   ASSERT_TRUE(XConnection_OpenConsoleDisplay()) << log->Text();
   int fd = QELXlib_XConnectionNumber(XConnection_GetConsoleDisplay());
   EXPECT_LT(fd, 1024);
   // One reserved descriptor was given up to make room for the socket: 32 - 1 = 31.
   EXPECT_EQ(XConnection_ReservedCount(), 31u);
   XConnection_CloseConsoleDisplay();
   /* Closing gives the descriptor back to the reserve. */
   EXPECT_EQ(XConnection_ReservedCount(), 32u);
   for (int f : files) {
      close(f);
   }
   XConnection_Exit();
   // The limit belongs to the whole process, so it is put back for the tests that follow.
   setrlimit(RLIMIT_NOFILE, &old);
}

// The opposite order to the test above: the low descriptors are used up first, then Init is tried.
// It has to report failure and leave the module uninitialised rather than keep a partial reserve.
TEST_F(XConnectionTest, TooFewLowDescriptorsUndoesInit)
{
   /* Leave only a handful of descriptors below 1024. */
   std::vector<int> files;
   for (;;) {
      int fd = open("/dev/null", O_RDONLY);
      // Reached when the soft limit is so low that open fails before descriptor 1015. The low
      // numbers are used up in that case too.
      if (fd < 0) {
         break;
      }
      files.push_back(fd);
      // With 0 to 1015 in use, 1016 to 1023 remain, which is eight descriptors and fewer than the
      // ten named in the expected message.
      if (fd >= 1015) {
         break;
      }
   }
   struct rlimit old;
   ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
   XConnection_Init();
   // The result is taken while the files are still open. They are closed before the checks, so
   // that reporting and TearDown have descriptors to work with again.
   bool initialized = XConnection_IsInitialized();
   for (int f : files) {
      close(f);
   }
   EXPECT_FALSE(initialized);
   EXPECT_TRUE(log->Has("XConnection: XConnection_Init: fail to reserve requested 10 fds, "
                        "reserved"))
      << log->Text();
}

// When the rendering string equals the console's, both roles use one Display without asking the
// server whether the two are the same. The missing "Verification" text in the log shows that no
// exchange took place.
TEST_F(XConnectionTest, RenderingWithTheConsoleStringSharesWithoutExchange)
{
   Xvfb xvfb;
   ASSERT_TRUE(xvfb.Start());
   XConnection_Init();
   XConnection_BuildPropName();
   ASSERT_NE(XConnection_PropName(), nullptr);
   EXPECT_EQ(strncmp(XConnection_PropName(), "_NELVOR_", 8), 0);
   // The prefix "_NELVOR_" is 8 characters long, so 4 more follow it.
   EXPECT_EQ(strlen(XConnection_PropName()), 12u);
   Pref("qel.x.displayStringOverride", xvfb.name.c_str());
   ASSERT_TRUE(XConnection_OpenConsoleDisplay()) << log->Text();
   ASSERT_TRUE(XConnection_ReferenceRenderingDisplay(xvfb.name.c_str()));
   EXPECT_TRUE(XConnection_RolesShared());
   EXPECT_EQ(XConnection_GetRenderingDisplay(), XConnection_GetConsoleDisplay());
   EXPECT_FALSE(log->Has("Verification"));
   // Two roles but one socket, so just one descriptor has left the reserve.
   EXPECT_EQ(XConnection_ReservedCount(), 31u);
   /* Closing one role leaves the other open. */
   XConnection_CloseConsoleDisplay();
   EXPECT_EQ(XConnection_GetConsoleDisplay(), nullptr);
   ASSERT_NE(XConnection_GetRenderingDisplay(), nullptr);
   // A round trip on the remaining role. With the connection already closed it would fail here, so
   // the pointer check alone is not relied on.
   QELXlib_XSync(XConnection_GetRenderingDisplay(), False);
   XConnection_UnreferenceRenderingDisplay();
   EXPECT_EQ(XConnection_GetRenderingDisplay(), nullptr);
   // The descriptor returns to the reserve when the last role lets go, not when the console role
   // was closed.
   EXPECT_EQ(XConnection_ReservedCount(), 32u);
}

// Here the two strings differ although they lead to the same server, so comparing text cannot show
// it. The exchange settles it through a property named by XConnection_PropName, and the test then
// checks that the root window has been left without that property.
TEST_F(XConnectionTest, TcpAndLocalStringsOfOneServerShareAfterTheExchange)
{
   Xvfb xvfb;
   ASSERT_TRUE(xvfb.Start(24, true));
   XConnection_Init();
   XConnection_BuildPropName();
   Pref("qel.x.displayStringOverride", xvfb.name.c_str());
   ASSERT_TRUE(XConnection_OpenConsoleDisplay()) << log->Text();
   std::string tcp = "127.0.0.1" + xvfb.name;
   ASSERT_TRUE(XConnection_ReferenceRenderingDisplay(tcp.c_str()));
   EXPECT_TRUE(XConnection_RolesShared()) << log->Text();
   /* The second connection was closed and its descriptor reserved again. */
   EXPECT_EQ(XConnection_ReservedCount(), 31u);
   /* The property is gone again. */
   Display *display = XConnection_GetConsoleDisplay();
   // With True, XInternAtom looks the name up without creating it. An unknown name gives None,
   // which matches no entry in the property list.
   Atom atom = QELXlib_XInternAtom(display, XConnection_PropName(), True);
   int count = 0;
   Atom *props = XListProperties(display, QELXlib_XDefaultRootWindow(display), &count);
   bool left = false;
   for (int i = 0; i < count; i++) {
      left = left || props[i] == atom;
   }
   XFree(props);
   EXPECT_FALSE(left);
   XConnection_UnreferenceRenderingDisplay();
   // Dropping the rendering role must not close the connection that the console role still holds.
   EXPECT_NE(XConnection_GetConsoleDisplay(), nullptr);
   XConnection_CloseConsoleDisplay();
}

// The counterpart of the sharing tests: strings that lead to different servers must end in two
// separate Display pointers, and the roles must not be reported as shared.
TEST_F(XConnectionTest, TwoServersKeepTwoConnections)
{
   Xvfb one, two;
   ASSERT_TRUE(one.Start());
   ASSERT_TRUE(two.Start());
   XConnection_Init();
   Pref("qel.x.displayStringOverride", one.name.c_str());
   ASSERT_TRUE(XConnection_OpenConsoleDisplay()) << log->Text();
   ASSERT_TRUE(XConnection_ReferenceRenderingDisplay(two.name.c_str()));
   EXPECT_FALSE(XConnection_RolesShared());
   EXPECT_NE(XConnection_GetRenderingDisplay(), XConnection_GetConsoleDisplay());
   XConnection_UnreferenceRenderingDisplay();
   XConnection_CloseConsoleDisplay();
}

// Runs the whole connect sequence and compares xinfo with what the server offers, then checks that
// disconnecting clears the state and gives up the console reference that connecting took.
TEST_F(XConnectionTest, HostConnectReadsTheDisplay)
{
   Xvfb xvfb;
   ASSERT_TRUE(xvfb.Start());
   XConnection_Init();
   Pref("qel.x.displayStringOverride", xvfb.name.c_str());
   ASSERT_TRUE(QELX_HostConnect()) << log->Text();
   EXPECT_TRUE(xinfo.connected);
   // The display name begins with a colon, so it has no host part and counts as local.
   EXPECT_TRUE(xinfo.isLocal);
   EXPECT_NE(xinfo.rootWindow, 0u);
   EXPECT_NE(xinfo.invisibleCursor, 0u);
   EXPECT_EQ(xinfo.visualInfo.depth, 24);
   // Pixels of depth 24 are stored in 32 bits each, so depth and bits per pixel differ here.
   EXPECT_EQ(xinfo.pixmapFormat.bits_per_pixel, 32);
   EXPECT_EQ(xinfo.xineramaScreens, 1);
   // Index 1 is the "Num Lock" indicator. Its atom is created if the server does not know it yet,
   // so it cannot be zero after a successful call.
   EXPECT_NE(xinfo.indicatorAtoms[1], 0u);
   EXPECT_EQ(xinfo.defaultModMap->max_keypermod, 4);
   // The map is a flat array of 8 rows with 4 keys each. Row 3 is Mod1, so 3 * 4 + 2 = 14 is its
   // third key, 205.
   EXPECT_EQ(xinfo.defaultModMap->modifiermap[3 * 4 + 2], 205);
   // These are only the beginnings of the log lines, because the vendor, the release and the minor
   // versions depend on the installed server.
   for (const char *line : {"XINFO:  ServerVendor: \"", "XINFO: VendorRelease: ",
                            "XINFO: XKB available, version 1.", "XINFO: XTEST available",
                            "XINFO: Xinerama "}) {
      EXPECT_TRUE(log->Has(line)) << line << "\n" << log->Text();
   }
   QELX_HostDisconnect();
   EXPECT_FALSE(xinfo.connected);
   EXPECT_EQ(XConnection_GetConsoleDisplay(), nullptr);
}

// The three settings are read during QELX_HostConnect, so they are set before it. The connection
// still has to succeed: a missing extension is recorded in xinfo and logged, and is not an error.
TEST_F(XConnectionTest, ExtensionsCanBeSwitchedOff)
{
   Xvfb xvfb;
   ASSERT_TRUE(xvfb.Start());
   XConnection_Init();
   Pref("qel.x.displayStringOverride", xvfb.name.c_str());
   Pref("xinfo.noXKB", "TRUE");
   Pref("xinfo.noXTEST", "TRUE");
   Pref("xinfo.notXFree86", "TRUE");
   ASSERT_TRUE(QELX_HostConnect());
   EXPECT_FALSE(xinfo.xkbAvailable);
   EXPECT_FALSE(xinfo.xtestAvailable);
   EXPECT_FALSE(xinfo.isXFree86);
   EXPECT_TRUE(log->Has("XINFO: XKB unavailable"));
   EXPECT_TRUE(log->Has("XINFO: XTEST unavailable"));
   EXPECT_TRUE(log->Has("XINFO: X Server will NOT be treated as X.Org compatible.\n"));
   QELX_HostDisconnect();
}

// Xlib's default handler would end the process on a protocol error. The installed one stores the
// error in the connection's own slot and in xinfo.lastError, and the program goes on.
TEST_F(XConnectionTest, ProtocolErrorsAreRecordedNotFatal)
{
   Xvfb xvfb;
   ASSERT_TRUE(xvfb.Start());
   XConnection_Init();
   Pref("qel.x.displayStringOverride", xvfb.name.c_str());
   ASSERT_TRUE(XConnection_OpenConsoleDisplay()) << log->Text();
   Display *display = XConnection_GetConsoleDisplay();
   XConnectionError *slot = XConnection_GetErrorSlot(display);
   ASSERT_NE(slot, nullptr);
   EXPECT_EQ(XConnection_ErrorCode(slot), 0);
   QELXlib_XMapWindow(display, 0x7ffffff);   /* no such window */
   // XMapWindow only queues a request. XSync waits for the server to work through it, so the error
   // has arrived by the time the slot is read.
   QELXlib_XSync(display, False);
   EXPECT_EQ(XConnection_ErrorCode(slot), BadWindow);
   EXPECT_EQ(XConnection_ErrorCode(&xinfo.lastError), BadWindow);
   XConnection_CloseConsoleDisplay();
}

// Covers events that Xlib takes off the socket while waiting for the reply to some other call.
// They then sit in Xlib's queue, the descriptor is no longer readable, and a poll on the socket
// alone would leave them there.
TEST_F(XConnectionTest, EventsReadDuringAnUnrelatedCallAreDispatched)
{
   Xvfb xvfb;
   ASSERT_TRUE(xvfb.Start());
   XConnection_Init();
   QELX_PowerOn();
   Pref("qel.x.displayStringOverride", xvfb.name.c_str());
   ASSERT_TRUE(XConnection_OpenConsoleDisplay());
   Display *console = XConnection_GetConsoleDisplay();
   Window window = QELXlib_XCreateSimpleWindow(console, QELXlib_XDefaultRootWindow(console),
                                               0, 0, 10, 10, 0, 0, 0);
   // Property changes on this window are now reported to the console connection, and the second
   // client below causes one.
   QELXlib_XSelectInput(console, window, PropertyChangeMask);
   QELXlib_XSync(console, False);
   // Lets work left over from opening the connection run first, so that the later rounds have to
   // deal with the new event.
   for (int i = 0; i < 20; i++) {
      Poll_RunLoop(false, NULL, 0, 10);
   }

   Display *other = XOpenDisplay(xvfb.name.c_str());
   ASSERT_NE(other, nullptr);
   Atom atom = XInternAtom(other, "NVL_TEST_PROP", False);
   // Xlib takes format 32 property data as an array of long, even where long has 64 bits.
   long value = 1;
   XChangeProperty(other, window, atom, XA_INTEGER, 32, PropModeReplace,
                   (const unsigned char *)&value, 1);
   // Once this returns, the server has carried out the change and generated the event for the
   // console connection.
   XSync(other, False);
   XCloseDisplay(other);

   /* An unrelated round trip reads the event into Xlib's queue. */
   QELXlib_XSync(console, False);
   // XEventsQueued is called directly and not through a QELXlib wrapper, so the lock has to be
   // taken by hand.
   QELXlib_Lock();
   // QueuedAlready counts what is in Xlib's queue and does not touch the socket, so counting does
   // not disturb what is being tested.
   int queued = XEventsQueued(console, QueuedAlready);
   QELXlib_Unlock();
   // Without a queued event the loop below would not run and the final check would pass without
   // proving anything.
   ASSERT_GT(queued, 0);
   /* Nothing makes the descriptor readable again; the posted check drains it. */
   for (int i = 0; i < 20 && queued > 0; i++) {
      Poll_RunLoop(false, NULL, 0, 10);
      QELXlib_Lock();
      queued = XEventsQueued(console, QueuedAlready);
      QELXlib_Unlock();
   }
   EXPECT_EQ(queued, 0);
   XConnection_CloseConsoleDisplay();
}

// The companion case: the event is still on the socket, so the poll loop has to notice the
// readable descriptor by itself. There is no console call between the property change and the
// polling.
TEST_F(XConnectionTest, ReadableXSocketIsDispatchedFromThePollLoop)
{
   Xvfb xvfb;
   ASSERT_TRUE(xvfb.Start());
   XConnection_Init();
   QELX_PowerOn();
   Pref("qel.x.displayStringOverride", xvfb.name.c_str());
   qelGlobals.poweredOn = 1;
   bool opened = XConnection_OpenConsoleDisplay();
   // poweredOn is set just for the opening and cleared before the assertion, so that a failed open
   // does not leave it set for later tests.
   qelGlobals.poweredOn = 0;
   ASSERT_TRUE(opened);
   Display *console = XConnection_GetConsoleDisplay();
   Window window = QELXlib_XCreateSimpleWindow(console, QELXlib_XDefaultRootWindow(console),
                                               0, 0, 10, 10, 0, 0, 0);
   QELXlib_XSelectInput(console, window, PropertyChangeMask);
   // The server must have the window and its event selection before the second client changes the
   // property.
   QELXlib_XSync(console, False);

   Display *other = XOpenDisplay(xvfb.name.c_str());
   ASSERT_NE(other, nullptr);
   Atom atom = XInternAtom(other, "NVL_TEST_PROP", False);
   long value = 1;
   XChangeProperty(other, window, atom, XA_INTEGER, 32, PropModeReplace,
                   (const unsigned char *)&value, 1);
   XSync(other, False);
   XCloseDisplay(other);

   /* Only the socket tells: nothing has read the event yet. */
   for (int i = 0; i < 20; i++) {
      Poll_RunLoop(false, NULL, 0, 10);
   }
   QELXlib_Lock();
   // QueuedAfterReading also reads the socket when the queue is empty. A result of 0 therefore
   // means the event is in neither place and was really consumed; QueuedAlready would give 0 for
   // an unread event as well.
   int pending = XEventsQueued(console, QueuedAfterReading);
   QELXlib_Unlock();
   EXPECT_EQ(pending, 0);
   XConnection_CloseConsoleDisplay();
}

// EXPECT_DEATH runs the block in a child process and matches the child's error output against a
// regular expression, hence the escaped full stop. If the display cannot be opened, the child
// reaches the end of the block alive and the test fails.
TEST_F(XConnectionTest, LostServerEndsInPanic)
{
   Xvfb xvfb;
   ASSERT_TRUE(xvfb.Start());
   XConnection_Init();
   Pref("qel.x.displayStringOverride", xvfb.name.c_str());
   pid_t pid = xvfb.process.Pid();
   /* Only the child connects, so the parent has no dead connection to close. */
   EXPECT_DEATH(
      {
         if (XConnection_OpenConsoleDisplay()) {
            kill(pid, SIGKILL);
            // Gives the killed server 200 ms to go away, so that the following round trip meets a
            // closed connection.
            usleep(200 * 1000);
            QELXlib_XSync(XConnection_GetConsoleDisplay(), False);
         }
      },
      "XINFO: IO fatal error\\.");
}

// For checks of the Xlib layer that need neither a server nor preferences, so only the shared
// one-time set-up is done.
class QELXlibTest : public ::testing::Test {
protected:
   static void SetUpTestSuite() { X11Test_InitOnce(); }
};

// Of the four combinations, just one is refused: a thread-safe Xlib that is not built on XCB.
TEST_F(QELXlibTest, XkbIndicatorsOnlyWhereSafe)
{
   struct Row {
      bool xcb, threadSafe, allow;
   } rows[] = {
      {false, true, false},
      {true, true, true},
      {false, false, true},
      {true, false, true},
   };
   for (const Row &row : rows) {
      EXPECT_EQ(QELXlib_ComputeAllowXkbIndicators(row.xcb, row.threadSafe), row.allow)
         << row.xcb << row.threadSafe;
   }
}

TEST_F(QELXlibTest, WrappersNestUnderTheLock)
{
   QELXlibInfo info;
   QELXlib_GetInfo(&info);
   EXPECT_TRUE(info.threadSafe);
   EXPECT_TRUE(info.xcbBacked);
   EXPECT_TRUE(info.libXiOpen);
   QELXlib_Lock();
   /* A wrapper inside a held lock: recursion, no deadlock. */
   EXPECT_NE(QELXlib_XKeysymToString(0x61), nullptr);
   // The wrapper has taken and released the lock once more by now, and its release must not have
   // dropped the outer hold.
   EXPECT_TRUE(MXUser_IsCurThreadHoldingRecLock(qelLocks.qelXlibLock));
   QELXlib_Unlock();
   EXPECT_FALSE(MXUser_IsCurThreadHoldingRecLock(qelLocks.qelXlibLock));
}

// Adds an open console connection to the base fixture, for the key tests. Each test still calls
// QELXlib_KeymapPowerOn itself, because its preferences have to be in place first.
class XKeymapTest : public XConnectionTest {
protected:
   void SetUp() override
   {
      XConnectionTest::SetUp();
      ASSERT_TRUE(xvfb.Start());
      XConnection_Init();
      Pref("qel.x.displayStringOverride", xvfb.name.c_str());
      ASSERT_TRUE(XConnection_OpenConsoleDisplay()) << log->Text();
      display = XConnection_GetConsoleDisplay();
   }
   void TearDown() override
   {
      // Undoes SetUp in reverse: the display is closed while the connection module is still
      // initialised, then the base class shuts the rest down.
      XConnection_CloseConsoleDisplay();
      XConnectionTest::TearDown();
   }

   // Asks the server's keymap for the keycode, so the tests do not depend on fixed numbers. The
   // result is 0 when no key carries the keysym. These are direct Xlib calls, hence the explicit
   // lock.
   int Keycode(const char *keysymName)
   {
      QELXlib_Lock();
      int keycode = XKeysymToKeycode(display, XStringToKeysym(keysymName));
      QELXlib_Unlock();
      return keycode;
   }

   Xvfb xvfb;
   Display *display = nullptr;
};

/* US keys and the scan codes a PC keyboard sends for them. */
const struct {
   const char *keysym;
   // Right-hand and keypad twins differ from the plain key by 0x100: Return is 0x1c and KP_Enter
   // 0x11c, Control_L is 0x1d and Control_R 0x11d.
   uint16_t scan;
} usKeys[] = {
   {"Escape", 0x01}, {"1", 0x02}, {"0", 0x0b}, {"minus", 0x0c}, {"BackSpace", 0x0e},
   {"Tab", 0x0f}, {"q", 0x10}, {"p", 0x19}, {"bracketleft", 0x1a}, {"Return", 0x1c},
   {"Control_L", 0x1d}, {"a", 0x1e}, {"semicolon", 0x27}, {"apostrophe", 0x28},
   {"grave", 0x29}, {"Shift_L", 0x2a}, {"backslash", 0x2b}, {"z", 0x2c}, {"m", 0x32},
   {"slash", 0x35}, {"Shift_R", 0x36}, {"Alt_L", 0x38}, {"space", 0x39},
   {"Caps_Lock", 0x3a}, {"F1", 0x3b}, {"F10", 0x44}, {"F11", 0x57}, {"F12", 0x58},
   {"Num_Lock", 0x45}, {"KP_Enter", 0x11c}, {"Control_R", 0x11d}, {"KP_Divide", 0x135},
   {"Home", 0x147}, {"Up", 0x148}, {"Prior", 0x149}, {"Left", 0x14b}, {"Right", 0x14d},
   {"End", 0x14f}, {"Down", 0x150}, {"Next", 0x151}, {"Insert", 0x152},
   {"Delete", 0x153}, {"Super_L", 0x15b},
};

TEST_F(XKeymapTest, XvfbRulesSelectEvdevAndEveryUSKeyMaps)
{
   ASSERT_TRUE(QELXlib_KeymapPowerOn(true, true, display));
   EXPECT_TRUE(log->Has("XKeymap_PowerOn: use evdev keycode mapping.")) << log->Text();
   EXPECT_EQ(XKeymap_CurrentKeycodeMap(), XKeymap_EvdevTable());
   for (const auto &key : usKeys) {
      int keycode = Keycode(key.keysym);
      ASSERT_GT(keycode, 0) << key.keysym;
      EXPECT_EQ(QELXlib_KeycodeToScancode(display, (uint32_t)keycode), key.scan)
         << key.keysym << " keycode " << keycode;
      // The reverse lookup has to lead back to the same keycode, so the listed keys must map one
      // to one.
      EXPECT_EQ(XKeymap_ScancodeToKeycode(display, key.scan), keycode) << key.keysym;
   }
   // X keycodes end at 255, so 300 is out of range and must give the "unset" value.
   EXPECT_EQ(QELXlib_KeycodeToScancode(display, 300), KEYBOARD_SCAN_UNSET);
}

// With the keycode map off, scan codes are found through keysyms and a language table. The library
// directory does not exist, so the "us104" table cannot be loaded; powering on must still succeed
// with the built-in table and give the same codes as the evdev map.
TEST_F(XKeymapTest, BuiltInUSTableWithoutKeycodeMap)
{
   Pref("xkeymap.noKeycodeMap", "TRUE");
   Pref("xkeymap.language", "us104");
   Pref("libdir", "/nonexistent-libdir");
   ASSERT_TRUE(QELXlib_KeymapPowerOn(true, true, display));
   EXPECT_TRUE(log->Has("XKeymap: The keymap table for \"us104\" is invalid or "
                        "incomplete.  We will use the built-in US table.\n"))
      << log->Text();
   EXPECT_EQ(XKeymap_CurrentKeycodeMap(), nullptr);
   for (const auto &key : usKeys) {
      EXPECT_EQ(QELXlib_KeycodeToScancode(display, (uint32_t)Keycode(key.keysym)), key.scan)
         << key.keysym;
   }
}

// Unlike a table that cannot be loaded, which falls back to the built-in one, a language name
// containing a slash makes powering on fail.
TEST_F(XKeymapTest, LanguageWithSlashFailsPowerOn)
{
   Pref("xkeymap.noKeycodeMap", "TRUE");
   Pref("xkeymap.language", "../us");
   EXPECT_FALSE(QELXlib_KeymapPowerOn(true, true, display));
   EXPECT_TRUE(log->Has("XKeymap: The xkeymap language name \"../us\" must not contain "
                        "'/'.\n"));
}

TEST_F(XKeymapTest, DetectedLayoutAndLayoutFile)
{
   nvltest::TempDir dir;
   std::string path = dir.Join("mine");
   // One value in hexadecimal and one in decimal, to cover both notations. The 0x30 differs from
   // the usual 0x1e for "a", so it can only have come from this file.
   ASSERT_TRUE(nvltest::WriteFile(path, "a = \"0x30\"\nq = \"16\"\n"));
   Pref("xkeymap.noKeycodeMap", "TRUE");
   Pref("xkeymap.fileName", path.c_str());
   ASSERT_TRUE(QELXlib_KeymapPowerOn(true, true, display));
   EXPECT_EQ(QELXlib_KeycodeToScancode(display, (uint32_t)Keycode("a")), 0x30);
   EXPECT_EQ(QELXlib_KeycodeToScancode(display, (uint32_t)Keycode("q")), 16);
   /* Keys the file does not name have no scan code. */
   EXPECT_EQ(QELXlib_KeycodeToScancode(display, (uint32_t)Keycode("z")), 0);

   /* Without a file or language the host keymap is detected. */
   Preference_Exit();
   // Starting the preferences afresh drops the file name set above, so noKeycodeMap has to be set
   // again for the detection to be used.
   ASSERT_TRUE(Preference_InitWithoutUserFiles());
   Pref("xkeymap.noKeycodeMap", "TRUE");
   ASSERT_TRUE(QELXlib_KeymapPowerOn(true, true, display));
   // The text stops after "us10", so more than one US keyboard type is accepted.
   EXPECT_TRUE(log->Has("based on the detected keyboard type of \"us10")) << log->Text();
}

/*
 * The host keyboard's own keysyms by scan code, as setxkbmap lays them
 * out: the layout's keys, AltGr's third level, Caps Lock on letters, the
 * keypad under Num Lock, the Windows key, each group of a keyboard with
 * two (a third wraps to the first); and the same with the host's
 * modifier map emptied (as while grabbed) before they are read.
 */
TEST_F(XKeymapTest, HostKeysFollowTheHostsLayoutInEachState)
{
   // setxkbmap is a separate program and may not be installed. The test is then skipped and does
   // not count as failed.
   if (!nvltest::HaveProgram("setxkbmap")) {
      GTEST_SKIP() << "setxkbmap missing";
   }
   const uint32_t S = KEYBOARD_STATE_SHIFT, L = KEYBOARD_STATE_LOCK, G = KEYBOARD_STATE_LEVEL3,
                  N = KEYBOARD_STATE_NUMLOCK;
   struct Key {
      uint16_t scan;
      uint32_t state;
      // Keysyms of Latin-1 characters equal their character codes, so the tables below can use 'q'
      // or 0xdf directly; other keys need their keysym numbers.
      uint32_t keysym;
   };
   struct Layout {
      const char *layout;
      // When set, the server's modifier map is emptied before the keys are read. The expected
      // keysyms, including those under AltGr and Num Lock, must still come out.
      bool emptyModMap;
      std::vector<Key> keys;
   } layouts[] = {
      {"us",
       false,
       {{0x10, 0, 'q'},
        {0x10, S, 'Q'},
        {0x10, L, 'Q'},
        {0x10, S | L, 'q'},
        {0x03, S, '@'},
        {0x138, 0, 0xffea},
        {0x10, G, 'q'},
        {0x4f, 0, 0xff9c},
        {0x4f, N, 0xffb1},
        {0x4f, N | S, 0xff9c},
        {0x15b, 0, 0xffeb},
        {0x15d, 0, 0xff67}}},
      {"de",
       false,
       {{0x15, 0, 'z'},
        {0x2c, 0, 'y'},
        {0x0c, 0, 0xdf},
        {0x0c, S, '?'},
        {0x138, 0, 0xfe03},
        {0x10, G, '@'},
        {0x08, G, '{'},
        {0x08, S, '/'},
        {0x1a, 0, 0xfc},
        {0x1a, L, 0xdc},
        {0x4f, N, 0xffb1},
        {0x15b, 0, 0xffeb}}},
      {"de",
       true,
       {{0x10, G, '@'}, {0x08, G, '{'}, {0x15, S, 'Z'}, {0x4f, 0, 0xff9c}, {0x4f, N, 0xffb1}}},
      {"us,de",
       false,
       {{0x15, 0, 'y'},
        {0x15, KEYBOARD_STATE_GROUP(1), 'z'},
        {0x10, KEYBOARD_STATE_GROUP(1) | G, '@'},
        {0x10, KEYBOARD_STATE_GROUP(0) | G, 'q'},
        {0x15, KEYBOARD_STATE_GROUP(2) | S, 'Y'}}},
      {"fr",
       false,
       {{0x10, 0, 'a'},
        {0x1e, 0, 'q'},
        {0x03, 0, 0xe9},
        {0x03, S, '2'},
        {0x0b, G, '@'},
        {0x32, 0, ','},
        {0x27, 0, 'm'},
        {0x10, L, 'A'}}},
   };
   for (const Layout &l : layouts) {
      SCOPED_TRACE(std::string(l.layout) + (l.emptyModMap ? " with the modifier map emptied" : ""));
      ASSERT_EQ(nvltest::RunShell("DISPLAY=" + xvfb.name + " setxkbmap -layout " + l.layout), 0);
      // The layout was changed on the server by another client, so the keymap is powered on again
      // before its keys are read.
      ASSERT_TRUE(QELXlib_KeymapPowerOn(true, true, display));
      // Also serves as the flag for putting the map back at the end of the round.
      XModifierKeymap *saved = nullptr;
      if (l.emptyModMap) {
         QELXlib_Lock();
         saved = XGetModifierMapping(display);
         // A map with zero keys per modifier leaves all eight modifiers without a key.
         XModifierKeymap *empty = XNewModifiermap(0);
         EXPECT_EQ(XSetModifierMapping(display, empty), MappingSuccess);
         XFreeModifiermap(empty);
         QELXlib_Unlock();
      }
      ASSERT_TRUE(QELXlib_ReadHostKeys(display));
      for (const Key &k : l.keys) {
         // For "us", scan 0x10 gives 'q' plain, 'Q' with Shift or Caps Lock, and 'q' again with
         // both, since they cancel each other on letters.
         EXPECT_EQ(XKeymap_HostKeysym(k.scan, k.state), k.keysym)
            << std::hex << "scan 0x" << k.scan << " state 0x" << k.state;
      }
      // KEYBOARD_STATES itself lies outside the valid states, and the lookup answers 0.
      EXPECT_EQ(XKeymap_HostKeysym(0x10, KEYBOARD_STATES), 0u);
      // Neither expectation below accepts 9, so a call that leaves the values untouched is
      // noticed.
      uint32_t group = 9, groups = 9;
      EXPECT_TRUE(XKeymap_HostGroups(&group, &groups));
      EXPECT_EQ(group, 0u);
      // A comma in the layout name means two groups, as in "us,de".
      EXPECT_EQ(groups, strchr(l.layout, ',') != nullptr ? 2u : 1u);
      if (saved != nullptr) {
         QELXlib_Lock();
         // The server is shared by all rounds, so its modifier map is restored before the next
         // layout is set.
         XSetModifierMapping(display, saved);
         XFreeModifiermap(saved);
         QELXlib_Unlock();
      }
   }
}

TEST_F(XKeymapTest, PerKeyOverrideWins)
{
   // The keycode is part of the preference's name and the value is written in decimal: 0x1e
   // becomes "30".
   Pref("xkeymap.keycode.38", std::to_string(0x1e));
   ASSERT_TRUE(QELXlib_KeymapPowerOn(true, true, display));
   EXPECT_EQ(QELXlib_KeycodeToScancode(display, 38), 0x1e);
   Pref("xkeymap.keycode.39", std::to_string(511));
   // The overrides are picked up while powering on, so a new one needs another call. The value 511
   // is not taken over, and keycode 39 keeps its entry from the evdev table.
   ASSERT_TRUE(QELXlib_KeymapPowerOn(true, true, display));
   EXPECT_EQ(QELXlib_KeycodeToScancode(display, 39), XKeymap_EvdevTable()[39]);
}

} // namespace

namespace {

/* The renderer's check: only the display whose string is given passes. */
bool
AcceptsOnly(Display *display, void *userData)
{
   // userData is the address of the test's own string, which has to stay alive for the whole
   // selection call.
   const std::string *wanted = (const std::string *)userData;
   return wanted->empty() || *wanted == QELXlib_XDisplayString(display);
}

// Which displays the check lets through: all of them, or just the second server.
enum class Accept { Any, Other };
// Which server the DISPLAY variable names during the selection.
enum class Env { Console, Other };

struct SelectCase {
   const char *name;
   Accept accept;
   Env env;
   bool fallback;   /* qel.x.displayStringFallback names the other server */
   bool shared;     /* the rendering role ends on the console's connection */
   // Text the log must contain, or null when the case expects none.
   const char *line;
};

class XConnectionSelect : public XConnectionTest,
                          public ::testing::WithParamInterface<SelectCase> {};

// Starts two servers and lets the selection try the console, then DISPLAY, then the fallback. The
// server it ends on is told by the display string, and the console role must not stay open
// afterwards.
TEST_P(XConnectionSelect, RenderingDisplayComesFromConsoleEnvOrFallback)
{
   const SelectCase &c = GetParam();
   Xvfb console, other;
   ASSERT_TRUE(console.Start());
   ASSERT_TRUE(other.Start());
   const char *savedEnv = getenv("DISPLAY");
   // setenv may invalidate the pointer returned by getenv, so the text is copied before DISPLAY is
   // changed. The old pointer is used later just to tell whether the variable was set.
   std::string saved = savedEnv != nullptr ? savedEnv : "";
   XConnection_Init();
   Pref("qel.x.displayStringOverride", console.name.c_str());
   if (c.fallback) {
      Pref("qel.x.displayStringFallback", other.name.c_str());
   }
   setenv("DISPLAY", (c.env == Env::Console ? console.name : other.name).c_str(), 1);
   std::string accept = c.accept == Accept::Any ? "" : other.name;
   bool ok = XConnection_SelectRenderingDisplay(AcceptsOnly, &accept);
   // DISPLAY is restored before the assertion, so a failing case does not pass its setting on to
   // the next.
   if (savedEnv != nullptr) {
      setenv("DISPLAY", saved.c_str(), 1);
   } else {
      unsetenv("DISPLAY");
   }
   ASSERT_TRUE(ok) << log->Text();
   Display *rendering = XConnection_GetRenderingDisplay();
   ASSERT_NE(rendering, nullptr);
   EXPECT_EQ(std::string(QELXlib_XDisplayString(rendering)),
             c.shared ? console.name : other.name);
   EXPECT_EQ(XConnection_GetConsoleDisplay(), nullptr)
      << "the console reference taken for the check is closed again";
   if (c.line != nullptr) {
      EXPECT_TRUE(log->Has(c.line)) << log->Text();
   }
   XConnection_UnreferenceRenderingDisplay();
}

// Three ways through the selection. The console is accepted at once; or it is refused and DISPLAY
// names the other server; or it is refused and DISPLAY names the console again, which is skipped
// as already tried, so that the fallback is used.
INSTANTIATE_TEST_SUITE_P(
   Choices, XConnectionSelect,
   ::testing::Values(
      SelectCase{"ConsoleAccepted", Accept::Any, Env::Console, false, true, nullptr},
      SelectCase{"EnvAfterARefusedConsole", Accept::Other, Env::Other, false, false,
                 "does not support direct rendering.\n"},
      SelectCase{"EnvMatchingTheConsoleIsSkipped", Accept::Other, Env::Console, true, false,
                 "matches console display.\n"}),
   [](const ::testing::TestParamInfo<SelectCase> &info) { return info.param.name; });

} // namespace
