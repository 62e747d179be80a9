/*
 * The X11 mouse and keyboard operations against an Xvfb of their own: a
 * grab shuts other clients out, the host's auto-repeat, modifier map and
 * pointer acceleration change during the grab and come back after it,
 * and fake keys through XTEST reach the server.
 */
#include "x11Fixture.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>

#include "qelGrab.h"
#include "qelX11Input.h"
#include "qelXInput.h"

namespace {

using x11test::X11Fixture;

// Drives the X11 keyboard and mouse operations over the console's own connection and checks their
// effect mainly through the peer, a second client that sees what the server really holds. Each
// test calls StartHost first, then grabs, ungrabs or fakes keys, and asks the peer helpers for the
// outcome. Two connections have no order between them, so those helpers sync the console before
// the peer sends its question. Server state a test compares against has to be read before the
// first grab changes it.
class X11HostInputTest : public X11Fixture {
protected:
   void StartHost()
   {
      Start({});
      // These switches are set after Start because Start resets the whole config block; set
      // earlier they would be lost.
      QELConfigBlock &c = qelGlobals.config;
      c.qel_enableGrabbingInput = true;
      c.qel_x_resetModMap = true;
      c.qel_keyboard_setHostLEDs = true;
      ASSERT_TRUE(QELX_CheckExtensions());
      ASSERT_NE(XConnection_GetConsoleDisplay(), nullptr);
      ASSERT_TRUE(X11MouseOps.PowerOn());
      ASSERT_TRUE(X11KeyboardOps.PowerOn());
   }
   void TearDown() override
   {
      // Both power off before the base class runs, since that disconnects from the X server these
      // operations talk to.
      X11KeyboardOps.PowerOff();
      X11MouseOps.PowerOff();
      X11Fixture::TearDown();
   }
   /* The console's requests are processed before the peer asks. */
   void SyncConsole() { QELXlib_XSync(XConnection_GetConsoleDisplay(), False); }
   // Probes by really trying to grab. The result is AlreadyGrabbed while the console holds the
   // keyboard and GrabSuccess otherwise.
   int PeerGrabKeyboard()
   {
      SyncConsole();
      int status = XGrabKeyboard(peer, DefaultRootWindow(peer), False, GrabModeAsync,
                                 GrabModeAsync, CurrentTime);
      // A probe that succeeded must not keep the keyboard, or the console's next grab would fail.
      // After a refused probe this does nothing, as a client can only end its own grab.
      XUngrabKeyboard(peer, CurrentTime);
      XSync(peer, False);
      return status;
   }
   int PeerGrabPointer()
   {
      SyncConsole();
      int status = XGrabPointer(peer, DefaultRootWindow(peer), False, ButtonPressMask,
                                GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
      XUngrabPointer(peer, CurrentTime);
      // Makes the server finish the release before the console, on its other connection, can try a
      // grab.
      XSync(peer, False);
      return status;
   }
   int PeerAutoRepeat()
   {
      SyncConsole();
      XKeyboardState state;
      XGetKeyboardControl(peer, &state);
      return state.global_auto_repeat;
   }
   std::vector<KeyCode> PeerModMap()
   {
      SyncConsole();
      XModifierKeymap *map = XGetModifierMapping(peer);
      // The map is eight modifiers with max_keypermod keycodes each, unused places being 0. With 4
      // per modifier that is 32 entries, copied out before the map is freed.
      std::vector<KeyCode> keys(map->modifiermap, map->modifiermap + 8 * map->max_keypermod);
      XFreeModifiermap(map);
      // Dropping the trailing zeros turns a map without modifiers into an empty vector, which the
      // tests check with empty(). Zeros between keycodes stay, so a key that moved to another
      // modifier still shows as a difference.
      while (!keys.empty() && keys.back() == 0) {
         keys.pop_back();
      }
      return keys;
   }
};

TEST_F(X11HostInputTest, KeyboardGrabShutsOthersOutAndUngrabRestoresTheHost)
{
   StartHost();
   std::vector<KeyCode> before = PeerModMap();
   ASSERT_FALSE(before.empty());
   ASSERT_EQ(PeerAutoRepeat(), AutoRepeatModeOn);

   ASSERT_TRUE(X11KeyboardOps.Grab());
   EXPECT_EQ(PeerGrabKeyboard(), AlreadyGrabbed);
   EXPECT_EQ(PeerAutoRepeat(), AutoRepeatModeOff) << "the guest repeats keys itself";
   EXPECT_TRUE(PeerModMap().empty()) << "no host modifiers while grabbed";

   X11KeyboardOps.Ungrab(false);
   EXPECT_EQ(PeerGrabKeyboard(), GrabSuccess);
   EXPECT_EQ(PeerAutoRepeat(), AutoRepeatModeOn);
   // Compares the full list of keycodes, so each key must be back under its own modifier.
   EXPECT_EQ(PeerModMap(), before);
}

TEST_F(X11HostInputTest, ModifierHeldDuringTheGrabIsReleasedSoTheMapChanges)
{
   StartHost();
   KeyCode shift = XKeysymToKeycode(peer, XK_Shift_L);
   // The server answers a modifier map change with MappingBusy while an affected key is down, so
   // holding Shift here makes the grab release it first.
   XTestFakeKeyEvent(peer, shift, True, CurrentTime);
   XSync(peer, False);
   // Leaves only the lines of the grab itself to be searched for MappingBusy.
   log->Clear();
   ASSERT_TRUE(X11KeyboardOps.Grab());
   EXPECT_FALSE(log->Has("MappingBusy")) << log->Text();
   EXPECT_TRUE(PeerModMap().empty());
   X11KeyboardOps.Ungrab(false);
   XTestFakeKeyEvent(peer, shift, False, CurrentTime);
   XSync(peer, False);
}

/* Whether a key is down on one input device, as the server reports it. */
bool
DeviceKeyDown(Display *display, XDevice *device, KeyCode key)
{
   bool down = false;
   XDeviceState *state = XQueryDeviceState(display, device);
   // The state is a run of class records of different sizes, so the walk steps by each record's
   // own length in bytes and reads the key bits only from the key class.
   XInputClass *cls = state != nullptr ? state->data : nullptr;
   for (int c = 0; state != nullptr && c < state->num_classes; c++) {
      if (cls->c_class == KeyClass) {
         XKeyState *keys = (XKeyState *)cls;
         // One bit per keycode: keycode 50 is byte 6, bit 2. A keycode not below num_keys counts
         // as up.
         down = key < keys->num_keys && (keys->keys[key / 8] & (1 << (key % 8))) != 0;
      }
      cls = (XInputClass *)((char *)cls + cls->length);
   }
   if (state != nullptr) {
      XFreeDeviceState(state);
   }
   return down;
}

/*
 * Shift held on an extension keyboard shows on the core keyboard but a
 * core release does not reach the device; the new map goes in with the
 * key released on the device too.
 */
TEST_F(X11HostInputTest, ModifierHeldOnAnExtensionKeyboardIsReleasedThereForTheNewMap)
{
   StartHost();
   ASSERT_TRUE(QELXInput_IsEnabled());
   int count = 0;
   XDeviceInfo *devices = XListInputDevices(peer, &count);
   XDevice *keyboard = nullptr;
   // Takes the first extension keyboard that opens. The XTEST one is passed over because core fake
   // keys arrive through it, and the test needs a key held on a different device.
   for (int i = 0; i < count && keyboard == nullptr; i++) {
      if (devices[i].use == IsXExtensionKeyboard &&
          std::string(devices[i].name).find("XTEST") == std::string::npos) {
         keyboard = XOpenDevice(peer, devices[i].id);
      }
   }
   XFreeDeviceList(devices);
   ASSERT_NE(keyboard, nullptr) << "Xvfb has a keyboard device besides the XTEST one";
   KeyCode shift = XKeysymToKeycode(peer, XK_Shift_L);
   XTestFakeDeviceKeyEvent(peer, keyboard, shift, True, nullptr, 0, CurrentTime);
   XSync(peer, False);
   // Without this check the later "released" result could pass on a key that was never down.
   ASSERT_TRUE(DeviceKeyDown(peer, keyboard, shift));

   log->Clear();
   // Installs the empty map directly, without a grab, so the release seen below comes from this
   // call.
   EXPECT_TRUE(X11Keyboard_InstallModMap(XConnection_GetConsoleDisplay(), xinfo.emptyModMap));
   EXPECT_FALSE(log->Has("MappingBusy")) << log->Text();
   EXPECT_TRUE(PeerModMap().empty());
   EXPECT_FALSE(DeviceKeyDown(peer, keyboard, shift)) << "released on the device itself";
   XCloseDevice(peer, keyboard);
}

/*
 * The three lock indicators' map flags and states as another client sees
 * them: the grab stops the keyboard driving them; the ungrab gives the
 * host its own flags back (or none of the explicit changes with a reset)
 * and the LEDs it had.
 */
TEST_F(X11HostInputTest, GrabTakesTheIndicatorsFromTheKeyboardAndUngrabGivesThemBack)
{
   struct Row {
      const char *name;
      bool reset;          /* qel.resetHostOnUngrab */
      bool named;          /* qel.keyboard.useXkbSetNamedIndicator */
      bool keepsFlags;     /* else every map ends with no explicit changes (0x80) */
   } rows[] = {
      {"core LEDs", false, false, true},
      {"named indicators", false, true, true},
      {"reset host", true, false, false},
   };
   StartHost();
   ASSERT_TRUE(xinfo.xkbAvailable && QELXlib_AllowXkbIndicators());
   const char *names[3] = {"Scroll Lock", "Num Lock", "Caps Lock"};
   auto read = [&](unsigned char flags[3], bool on[3]) {
      SyncConsole();
      for (int i = 0; i < 3; i++) {
         // Zeroed so that a lookup which fills nothing in reads as flags 0 and LED off, which
         // cannot pass for the 0x40 of a grab.
         XkbIndicatorMapRec map = {};
         Bool state = False;
         XkbGetNamedIndicator(peer, XInternAtom(peer, names[i], False), nullptr, &state, &map,
                              nullptr);
         flags[i] = map.flags;
         on[i] = state != False;
      }
   };
   /* Caps Lock locked on the host before the first grab. */
   KeyCode caps = XKeysymToKeycode(peer, XK_Caps_Lock);
   // A press and release together toggle the lock, so it stays on with no key held down.
   XTestFakeKeyEvent(peer, caps, True, CurrentTime);
   XTestFakeKeyEvent(peer, caps, False, CurrentTime);
   XSync(peer, False);
   unsigned char before[3];
   bool onBefore[3];
   read(before, onBefore);
   ASSERT_TRUE(onBefore[2]) << "Caps Lock is on";
   /* The host's own flags tell the grab's and the reset's apart. */
   ASSERT_TRUE(before[0] != 0x40 && before[1] != 0x40 && before[2] != 0x40);
   // If all three were already 0x80, giving the host's flags back would look the same as resetting
   // them.
   ASSERT_TRUE(before[0] != 0x80 || before[1] != 0x80 || before[2] != 0x80);
   // The rows share one server and one set of values read before the loop. The reset row comes
   // last because it leaves 0x80 in the maps, and a later row that expects the original flags
   // would fail.
   for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      qelGlobals.config.qel_resetHostOnUngrab = row.reset;
      qelGlobals.config.qel_keyboard_useXkbSetNamedIndicator = row.named;
      ASSERT_TRUE(X11KeyboardOps.Grab());
      unsigned char flags[3];
      bool on[3];
      read(flags, on);
      for (int i = 0; i < 3; i++) {
         EXPECT_EQ(flags[i], 0x40) << names[i] << ": no automatic changes while grabbed";
      }
      X11KeyboardOps.Ungrab(false);
      read(flags, on);
      for (int i = 0; i < 3; i++) {
         EXPECT_EQ(flags[i], row.keepsFlags ? before[i] : 0x80) << names[i];
      }
      // The LED states are checked only where the host's own state is given back, not after a
      // reset.
      if (!row.reset) {
         EXPECT_TRUE(on[2]) << "Caps Lock is on again";
         EXPECT_FALSE(on[1]) << "Num Lock stays off";
      }
   }
}

TEST_F(X11HostInputTest, PointerGrabAndRelativeModeAcceleration)
{
   StartHost();
   int num0, den0, thr0;
   XGetPointerControl(peer, &num0, &den0, &thr0);

   ASSERT_TRUE(X11MouseOps.Grab(true));
   EXPECT_EQ(PeerGrabPointer(), AlreadyGrabbed);
   X11MouseOps.Ungrab(false);
   EXPECT_EQ(PeerGrabPointer(), GrabSuccess);

   ASSERT_TRUE(X11MouseOps.Grab(false));
   int num, den, thr;
   SyncConsole();
   XGetPointerControl(peer, &num, &den, &thr);
   // A ratio of 1/1 leaves pointer motion unscaled during this grab.
   EXPECT_EQ(num, 1);
   EXPECT_EQ(den, 1);
   EXPECT_EQ(thr, 1000);
   X11MouseOps.Ungrab(false);
   SyncConsole();
   XGetPointerControl(peer, &num, &den, &thr);
   EXPECT_EQ(num, num0);
   EXPECT_EQ(den, den0);
   EXPECT_EQ(thr, thr0);

   // With the reset on, the ungrab sets fixed values, 2/1 with threshold 4, whatever was read at
   // the start.
   qelGlobals.config.qel_resetHostOnUngrab = true;
   ASSERT_TRUE(X11MouseOps.Grab(false));
   X11MouseOps.Ungrab(false);
   SyncConsole();
   XGetPointerControl(peer, &num, &den, &thr);
   EXPECT_EQ(num, 2);
   EXPECT_EQ(den, 1);
   EXPECT_EQ(thr, 4);
}

TEST_F(X11HostInputTest, PointerGrabHeldByAnotherClientFailsWithItsLine)
{
   StartHost();
   ASSERT_EQ(XGrabPointer(peer, DefaultRootWindow(peer), False, ButtonPressMask,
                          GrabModeAsync, GrabModeAsync, None, None, CurrentTime),
             GrabSuccess);
   XSync(peer, False);
   EXPECT_FALSE(X11MouseOps.Grab(true));
   // The 1 in the line is the value of AlreadyGrabbed, the status the server returned.
   EXPECT_TRUE(log->Has("QEL X11Mouse: Pointer grab failed: (1) Pointer already grabbed\n"))
      << log->Text();
   XUngrabPointer(peer, CurrentTime);
   XSync(peer, False);
}

TEST_F(X11HostInputTest, FakeKeyReachesTheServer)
{
   StartHost();
   KeyCode a = XKeysymToKeycode(peer, XK_a);
   X11Keyboard_FakeKey(a, true, nullptr);
   char keys[32];
   // The press has to reach the server before the peer reads the keymap, and the read has to come
   // before the release below.
   SyncConsole();
   XQueryKeymap(peer, keys);
   // The keymap is 32 bytes with a bit for each of 256 keycodes: keycode 38 is byte 4, bit 6.
   EXPECT_TRUE(keys[a / 8] & (1 << (a % 8)));
   X11Keyboard_FakeKey(a, false, nullptr);
   SyncConsole();
   XQueryKeymap(peer, keys);
   EXPECT_FALSE(keys[a / 8] & (1 << (a % 8)));
}

} // namespace
