/*
 * qelX11Input.cpp --
 *
 *    The X11 side of the host mouse and keyboard: pointer and keyboard
 *    grabs on the console display, grabbed pointer and key events turned
 *    into the input path's mouse events and scan codes (relative mode
 *    re-centres the pointer), and the host pointer acceleration, keyboard
 *    auto-repeat, modifier map and LEDs saved at a grab and given back at
 *    the ungrab.
 */
#include <stdarg.h>
#include <string.h>

/* Xutil's opaque Region type would clash with the damage Region record. */
#define Region X11Region
#include <X11/XKBlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>
#include "qelXInput.h"
#include "qelXlib.h"
#include "xconnection.h"
#undef Region

#include "hwinMux.h"
#include "log.h"
#include "qel.h"
#include "qelGrab.h"
#include "qelX.h"
#include "qelX11Input.h"
#include "swb.h"

#include "qelInput.h"

namespace {

// The bits are 0x4, 0x8 and 0x40, which X defines as ButtonPressMask, ButtonReleaseMask and
// PointerMotionMask. Crossing events are not asked for, in keeping with X11Mouse_HandleEvent,
// which drops LeaveNotify while input is grabbed.
constexpr unsigned kPointerGrabMask = 0x4c;

// State of the pointer side, reset as a whole at power-on. grabWindow is a window id, with -1 for
// none. warpSerial and warpTarget describe the last re-centring and count only while warpPending
// is set. accelNum, accelDenom and threshold hold the host's values only while pointerSaved is
// set. buttonState has bit n set while X button n is down.
struct X11MouseState {
   bool poweredOn;
   bool grabbed;
   bool absolute;
   bool confined;
   int32_t grabWindow;
   bool warpPending;
   unsigned long warpSerial;
   Point warpTarget;
   Point lastPosition;
   bool relativeReset;
   bool pointerSaved;
   int accelNum, accelDenom, threshold;
   uint32_t buttonState;
   Cursor grabCursor;
};

/* Indicator map flags (the first byte of an Xkb indicator map record). */
constexpr unsigned char kIndicatorLedDrivesKb = 0x20;
// In Xkb terms NoAutomatic stops the server from changing the indicator as the keyboard state
// changes, NoExplicit stops clients from setting it by request, and LedDrivesKb makes a change of
// the indicator change the keyboard state too.
constexpr unsigned char kIndicatorNoAutomatic = 0x40;
constexpr unsigned char kIndicatorNoExplicit = 0x80;

// map.flags follows what was last sent to the server, because X11SetIndicatorFlags writes it
// before each request. keptFlags is what the ungrab must end with, so comparing the two tells
// whether another request is needed.
struct X11Indicator {
   bool stateAtGrab;
   XkbIndicatorMapRec map;
   unsigned char keptFlags;
};

// powerOn is read at the first successful grab after power-on, onGrab at each successful grab.
// savedModMap is owned here and freed with XFreeModifiermap. savedKeys is filled only when XKB is
// absent, as the lock keys' state is then carried by which keys are down.
struct X11KeyboardState {
   bool poweredOn;
   bool grabbed;
   bool powerOnSaved;
   XKeyboardState powerOn;
   XKeyboardState onGrab;
   XModifierKeymap *savedModMap;
   bool modMapSaved;
   char savedKeys[32];
   unsigned long savedLedMask;
   X11Indicator indicators[3];   /* Scroll, Num, Caps */
};

X11MouseState xm;
X11KeyboardState xk;


// A module name that is not found, or that yields 0, is logged under module 0, so the message
// still goes through the log's routing.
void
X11Log(const char *moduleName, const char *fmt, ...)
{
   int32_t module = Log_LookupModule(moduleName);
   va_list args;
   va_start(args, fmt);
   Log_LevelV(LOG_ROUTING(module > 0 ? module : 0, LOGLEVEL_INFO), fmt, args);
   va_end(args);
}


/* The input path and the window table lie above this layer (qelX.h). */
bool
X11MouseIsLocked(void)
{
   // These wrappers let the file run before the upper layer has registered its upcalls: a missing
   // query reads as unlocked and a missing lock or unlock does nothing.
   return qelxInputUpcalls.mouseIsLocked != nullptr && qelxInputUpcalls.mouseIsLocked();
}

void
X11MouseLock(void)
{
   if (qelxInputUpcalls.mouseLock != nullptr) {
      qelxInputUpcalls.mouseLock();
   }
}

void
X11MouseUnlock(void)
{
   if (qelxInputUpcalls.mouseUnlock != nullptr) {
      qelxInputUpcalls.mouseUnlock();
   }
}

bool
X11KeyboardIsLocked(void)
{
   return qelxInputUpcalls.keyboardIsLocked != nullptr && qelxInputUpcalls.keyboardIsLocked();
}

void
X11KeyboardLock(void)
{
   if (qelxInputUpcalls.keyboardLock != nullptr) {
      qelxInputUpcalls.keyboardLock();
   }
}

void
X11KeyboardUnlock(void)
{
   if (qelxInputUpcalls.keyboardUnlock != nullptr) {
      qelxInputUpcalls.keyboardUnlock();
   }
}


// The input path's choice comes first and the window table is asked only if that gives a negative
// id. The result can still be negative, so callers pass it through X11BackendWindow, which turns
// that into None.
int32_t
X11GrabWindow(void)
{
   int32_t window = qelxInputUpcalls.getGrabWindow != nullptr
                       ? qelxInputUpcalls.getGrabWindow() : -1;
   if (window < 0 && qelxWindowUpcalls.findGrabWindow != nullptr) {
      window = qelxWindowUpcalls.findGrabWindow();
   }
   return window;
}


bool
X11ShouldConfine(void)
{
   // Bits 4 to 7 are the wheel buttons, which X presses and releases for each notch, so they do
   // not count as held. Button 1 down gives 0x2 and counts; button 4 down gives 0x10, which the
   // mask removes.
   bool held = (xm.buttonState & ~0xF0u) != 0;
   return qelxInputUpcalls.shouldConfinePointer != nullptr &&
          qelxInputUpcalls.shouldConfinePointer(held);
}


Window
X11BackendWindow(int32_t windowId)
{
   if (windowId < 0) {
      return None;
   }
   // backend starts at 0, which is None in X, so a missing upcall, or one that leaves it
   // untouched, comes out as no window.
   uint64_t native = 0, backend = 0;
   if (qelxWindowUpcalls.getWindowHandles != nullptr) {
      qelxWindowUpcalls.getWindowHandles((uint32_t)windowId, &native, &backend);
   }
   return (Window)backend;
}


// With the reset option set, the pointer gets acceleration 2/1 above a threshold of 4 whether or
// not values were saved. Otherwise the saved values go back once; clearing pointerSaved makes a
// second call harmless and lets the next relative grab save afresh.
void
X11RestorePointerControl(Display *display)
{
   if (qelGlobals.config.qel_resetHostOnUngrab) {
      QELXlib_XChangePointerControl(display, True, True, 2, 1, 4);
      xm.pointerSaved = false;
   } else if (xm.pointerSaved) {
      QELXlib_XChangePointerControl(display, True, True, xm.accelNum, xm.accelDenom,
                                    xm.threshold);
      xm.pointerSaved = false;
   }
}


/* None shows the host's own pointer; else the host cursor, or nothing without ARGB. */
Cursor
X11GrabCursor(void)
{
   return qelGlobals.config.qel_showCursor ? None
          : XInfo_ARGBCursorsSupported()   ? xinfo.currentCursor
                                           : xinfo.invisibleCursor;
}


// Also used to change an active grab, since X lets the same client grab again to replace the
// parameters. Absolute mode grabs on the root, so event coordinates are root coordinates, and
// confines only on request. Relative mode grabs on and confines to the backend window, so
// coordinates are relative to it; without such a window it falls back to the root, unconfined.
int
X11GrabPointer(Display *display)
{
   xm.grabCursor = X11GrabCursor();
   Window root = QELXlib_XDefaultRootWindow(display);
   Window grabOn = root, confine = None;
   int32_t windowId = X11GrabWindow();
   if (xm.absolute) {
      Window w = X11BackendWindow(windowId);
      if (w != None && X11ShouldConfine()) {
         confine = w;
      }
   } else {
      // Kept because later relative events are converted and re-centred against the window that
      // was grabbed, even if the upper layer would now name another one.
      xm.grabWindow = windowId;
      Window w = X11BackendWindow(windowId);
      if (w != None) {
         grabOn = confine = w;
      }
   }
   int status = QELXlib_XGrabPointer(display, grabOn, False, kPointerGrabMask, GrabModeAsync,
                                     GrabModeAsync, confine, xm.grabCursor, CurrentTime);
   xm.confined = confine != None;
   return status;
}


bool
X11MousePowerOn(void)
{
   X11Log("qelMouse", "QEL X11Mouse: %s\n", "X11MousePowerOn");
   xm = X11MouseState();
   // Zero is a valid window id here, so the cleared state needs an explicit -1 for no window.
   xm.grabWindow = -1;
   xm.poweredOn = true;
   return true;
}


void
X11MousePowerOff(void)
{
   X11Log("qelMouse", "QEL X11Mouse: %s\n", "X11MousePowerOff");
   xm.poweredOn = false;
}


// Does the work of a grab, a mode switch and a grab reset. False means no console display or a
// refused grab; xm.absolute has the new mode by then, and X11Mouse_ResetGrab reads it back when it
// repeats the call.
bool
X11MouseSetAbsolute(bool absolute)
{
   xm.absolute = absolute;
   Display *display = XConnection_GetConsoleDisplay();
   if (display == nullptr) {
      return false;
   }
   if (qelGlobals.config.qel_enableGrabbingInput) {
      int status = X11GrabPointer(display);
      if (status != GrabSuccess) {
         if (status == AlreadyGrabbed) {
            Log_Info("QEL X11Mouse: Pointer grab failed: (%d) Pointer already grabbed\n", status);
         } else if (status == GrabNotViewable) {
            Log_Info("QEL X11Mouse: Pointer grab failed: (%d) GrabNotViewable\n", status);
         } else {
            Log_Info("QEL X11Mouse: Pointer grab failed: (%d)\n", status);
         }
         return false;
      }
      if (absolute) {
         X11RestorePointerControl(display);
      } else {
         // The guard matters when relative mode is set twice in a row: a second read would return
         // the 1/1 setting made below and lose the host's own values.
         if (!xm.pointerSaved) {
            QELXlib_XGetPointerControl(display, &xm.accelNum, &xm.accelDenom, &xm.threshold);
            xm.pointerSaved = true;
         }
         // Acceleration 1/1 with a threshold of 1000 gives unaccelerated motion, so the deltas
         // sent on are not already stretched by the host.
         QELXlib_XChangePointerControl(display, True, True, 1, 1, 1000);
      }
      // The last position belongs to an earlier grab or mode, so the next relative event only sets
      // a new base and reports no movement.
      xm.relativeReset = true;
   } else {
      xm.grabCursor = X11GrabCursor();
      QELX_SetHostCursor(xm.grabCursor);
   }
   // The marks are read, changed and written back as a whole so that the other serials in the
   // record are kept.
   QELXSerialMarks marks = QELX_GetSerialMarks();
   marks.mouseGrab = QELX_MarkSerial();
   QELX_SetSerialMarks(&marks);
   return true;
}


bool
X11MouseGrab(bool absolute)
{
   X11Log("qelMouse", "QEL X11Mouse: %s\n", "X11MouseGrab");
   // Cleared before the grab because X11GrabPointer may ask X11ShouldConfine, which looks at the
   // held buttons. A button left from an earlier grab would otherwise count as a drag.
   xm.buttonState = 0;
   xm.grabbed = X11MouseSetAbsolute(absolute);
   return xm.grabbed;
}


void
X11MouseUngrab(bool callerHoldsMouseLock)
{
   X11Log("qelMouse", "QEL X11Mouse: %s\n", "X11MouseUngrab");
   // True just when the lock reads as free. The answer is remembered so that the end of the
   // function releases the lock only if it was taken here.
   bool took = !(callerHoldsMouseLock && X11MouseIsLocked()) && !X11MouseIsLocked();
   if (took) {
      X11MouseLock();
   }
   Display *display = XConnection_GetConsoleDisplay();
   if (display != nullptr) {
      if (qelGlobals.config.qel_enableGrabbingInput) {
         X11RestorePointerControl(display);
         QELXlib_XUngrabPointer(display, CurrentTime);
      }
      QELXSerialMarks marks = QELX_GetSerialMarks();
      marks.mouseUngrab = QELX_MarkSerial();
      QELX_SetSerialMarks(&marks);
      // None of the requests above waits for a reply, so without the flush they could sit in
      // Xlib's buffer while the host's pointer stays grabbed.
      QELXlib_XFlush(display);
   } else {
      Log_Info("QEL X11Mouse: consoleDisplay is missing during ungrab!\n");
   }
   // A warp still awaited must not carry over, or the first events of the next grab could be
   // measured against the old target.
   xm.warpPending = false;
   xm.grabbed = false;
   if (took) {
      X11MouseUnlock();
   }
}


/* ---- keyboard ---- */

void
X11KeyboardFakeKeyImpl(Display *display, unsigned keycode, bool down, char *keys);

// What X11EchoPredicate looks for, and its results. keys may be null; otherwise it is a 32-byte
// key bitmap that the scan brings up to date for this one keycode.
struct X11EchoScan {
   unsigned keycode;
   bool down;
   unsigned long serial;
   char *keys;
   bool found;
};


// Called by XCheckIfEvent for each queued event with the display locked, so it must not call Xlib.
// It matches the echo of a faked key by keycode, direction and request serial. Returning False
// leaves an event in the queue, so the user's own key events stay there for normal handling.
Bool
X11EchoPredicate(Display *display, XEvent *event, XPointer arg)
{
   (void)display;
   X11EchoScan *scan = (X11EchoScan *)arg;
   // Once the echo has been found, this refuses the remaining events, which ends the caller's loop
   // after one removal.
   if (scan->found || (event->type != KeyPress && event->type != KeyRelease) ||
       event->xkey.keycode != scan->keycode) {
      return False;
   }
   bool press = event->type == KeyPress;
   if (event->xany.serial == scan->serial && press == scan->down) {
      scan->found = true;
      return True;
   }
   // An event with a lower serial for the same key is real input from before the fake one. Its
   // effect goes into the caller's bitmap, which was read at some earlier moment.
   if (scan->keys != nullptr && event->xany.serial < scan->serial) {
      if (press) {
         scan->keys[scan->keycode / 8] |= (char)(1 << (scan->keycode % 8));
      } else {
         scan->keys[scan->keycode / 8] &= (char)~(1 << (scan->keycode % 8));
      }
   }
   return False;
}


// Sends one key change through XTest and removes its echo from the event queue, so that
// X11Keyboard_HandleEvent does not report it as typing. The echo reaches this client while it
// holds the keyboard grab. If none turns up, that is logged and nothing else changes.
void
X11KeyboardFakeKeyImpl(Display *display, unsigned keycode, bool down, char *keys)
{
   // The lock covers both reading the next serial and sending the request, so no other thread's
   // request can take that number and spoil the match.
   QELXlib_LockDisplay(display);
   unsigned long serial = XNextRequest(display);
   XTestFakeKeyEvent(display, keycode, down, CurrentTime);
   QELXlib_UnlockDisplay(display);
   // Waits until the server has handled the request, by which time the resulting event is in the
   // local queue and the search need not block.
   QELXlib_XSync(display, False);
   X11EchoScan scan = {keycode, down, serial, keys, false};
   XEvent event;
   while (QELXlib_XCheckIfEvent(display, &event, X11EchoPredicate, (XPointer)&scan)) {
   }
   if (!scan.found) {
      Log_Info("QEL could not find key event for 0x%02x %s\n", keycode, down ? "down" : "up");
   }
}


// The bitmap has one bit per keycode, 256 in 32 bytes, low bit first. Keycode 50 is byte 6, bit 2,
// so the test is keys[6] & 0x04.
bool
X11KeyDown(const char *keys, unsigned keycode)
{
   return (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
}


/*
 * A key the core keyboard shows down may be held on an extension keyboard,
 * where the core release does not reach it; the server then refuses a new
 * modifier map as busy.
 */
void
X11ReleaseOnExtensionKeyboards(Display *display, const XDeviceInfo *devices, int count,
                               unsigned keycode)
{
   for (int d = 0; d < count; d++) {
      if (devices[d].use != IsXExtensionKeyboard) {
         continue;
      }
      XDevice *device = QELXlib_XOpenDevice(display, devices[d].id);
      if (device == nullptr) {
         continue;
      }
      QELXlib_XTestFakeDeviceKeyEvent(display, device, keycode, False, nullptr, 0, CurrentTime);
      QELXlib_XCloseDevice(display, device);
   }
}

} // namespace


/* Replaces the modifier map, with the keys of both maps' rows up meanwhile. */
bool
X11Keyboard_InstallModMap(Display *display, XModifierKeymap *newMap)
{
   // keys stays as the state on entry and decides what to press again. copy follows the keys as
   // they are released and pressed here, so a key listed in both maps, or twice in one, is handled
   // once.
   char keys[32], copy[32];
   QELXlib_XQueryKeymap(display, keys);
   memcpy(copy, keys, sizeof copy);
   XModifierKeymap *oldMap = QELXlib_XGetModifierMapping(display);
   XModifierKeymap *maps[2] = {oldMap, newMap};
   int deviceCount = 0;
   XDeviceInfo *devices = QELXInput_IsEnabled() ? QELXlib_XListInputDevices(display, &deviceCount)
                                                : nullptr;
   // A null list may come with input extension support off; a count of zero then makes the release
   // loop do nothing.
   if (devices == nullptr) {
      deviceCount = 0;
   }
   if (xinfo.xtestAvailable) {
      for (XModifierKeymap *map : maps) {
         if (map == nullptr) {
            continue;
         }
         // The map is eight rows of max_keypermod keycodes, with 0 for an unused slot, so one flat
         // loop covers every modifier. The server answers MappingBusy while an affected modifier
         // key is down, hence the releases before the new map is set.
         for (int i = 0; i < 8 * map->max_keypermod; i++) {
            unsigned kc = map->modifiermap[i];
            if (kc != 0 && X11KeyDown(copy, kc)) {
               X11KeyboardFakeKeyImpl(display, kc, false, copy);
               X11ReleaseOnExtensionKeyboards(display, devices, deviceCount, kc);
               copy[kc / 8] &= (char)~(1 << (kc % 8));
            }
         }
      }
   }
   if (devices != nullptr) {
      QELXlib_XFreeDeviceList(devices);
   }
   bool ok = true;
   int status = QELXlib_XSetModifierMapping(display, newMap);
   if (status == MappingBusy) {
      Log_Info("QEL set modifier mapping failed: MappingBusy, giving up\n");
      ok = false;
   } else if (status != 0) {
      Log_Info("QEL set modifier mapping failed: %d, giving up\n", status);
   }
   if (xinfo.xtestAvailable) {
      /* Rows pressed again: all with XKB; else not Lock, and Mod2 only off X.Org. */
      static const int rowsNoXkb[] = {ShiftMapIndex, ControlMapIndex, Mod1MapIndex,
                                      Mod3MapIndex, Mod4MapIndex, Mod5MapIndex};
      for (XModifierKeymap *map : maps) {
         if (map == nullptr) {
            continue;
         }
         // A row's keys start at row * max_keypermod; with 4 keys per modifier, Mod2 (row 4)
         // covers slots 16 to 19. Rows passed over here stay released, and X11RestoreModMap
         // settles the lock keys among them from savedKeys.
         for (int row = 0; row < 8; row++) {
            bool wanted = xinfo.xkbAvailable;
            for (int r : rowsNoXkb) {
               wanted = wanted || r == row;
            }
            wanted = wanted || (row == Mod2MapIndex && !xinfo.xkbAvailable && !xinfo.isXFree86);
            if (!wanted) {
               continue;
            }
            for (int i = 0; i < map->max_keypermod; i++) {
               unsigned kc = map->modifiermap[row * map->max_keypermod + i];
               // Presses a key only if it was down on entry and is up now, so one that was never
               // released, or was already pressed again through the other map, is left alone.
               if (kc != 0 && X11KeyDown(keys, kc) && !X11KeyDown(copy, kc)) {
                  X11KeyboardFakeKeyImpl(display, kc, true, nullptr);
                  copy[kc / 8] |= (char)(1 << (kc % 8));
               }
            }
         }
      }
   }
   if (oldMap != nullptr) {
      QELXlib_XFreeModifiermap(oldMap);
   }
   return ok;
}


namespace {


void
X11RestoreModMap(Display *display)
{
   if (!qelGlobals.config.qel_x_resetModMap) {
      return;
   }
   // The default map belongs to xinfo and is not freed here; the saved one is freed below, after
   // its last use as map.
   XModifierKeymap *map = qelGlobals.config.qel_resetHostOnUngrab ? xinfo.defaultModMap
                                                                  : xk.savedModMap;
   if (map == nullptr) {
      return;
   }
   if (X11Keyboard_InstallModMap(display, map) && !xinfo.xkbAvailable && xinfo.xtestAvailable) {
      char now[32];
      QELXlib_XQueryKeymap(display, now);
      // These are the rows X11Keyboard_InstallModMap does not press again without XKB: Lock, and
      // Mod2 when isXFree86 is set. Their keys are moved only where the present state differs from
      // savedKeys, because each extra press or release could turn a lock over.
      int rows[2] = {LockMapIndex, xinfo.isXFree86 ? Mod2MapIndex : -1};
      for (int row : rows) {
         if (row < 0) {
            continue;
         }
         for (int i = 0; i < map->max_keypermod; i++) {
            unsigned kc = map->modifiermap[row * map->max_keypermod + i];
            if (kc != 0 && X11KeyDown(now, kc) != X11KeyDown(xk.savedKeys, kc)) {
               X11KeyboardFakeKeyImpl(display, kc, X11KeyDown(xk.savedKeys, kc), nullptr);
            }
         }
      }
   }
   if (xk.savedModMap != nullptr) {
      QELXlib_XFreeModifiermap(xk.savedModMap);
   }
   xk.savedModMap = nullptr;
   // Lets the next grab read the host's map again. While the flag stays set, later grabs keep the
   // first saved map instead of taking the emptied one for the host's.
   xk.modMapSaved = false;
}


// Tells whether the LEDs may be touched at all, by XKB or by core requests; X11XkbMethod is the
// narrower test for the named-indicator calls. With XKB ruled out, the syncWithoutXkb setting
// alone allows the core way.
bool
X11LedsUsable(void)
{
   return (xinfo.xkbAvailable && QELXlib_AllowXkbIndicators()) ||
          qelGlobals.config.qel_keyboard_syncWithoutXkb;
}


bool
X11XkbMethod(void)
{
   return xinfo.xkbAvailable && QELXlib_AllowXkbIndicators();
}


/* Gives one indicator's map these flags, leaving its state alone. */
void
X11SetIndicatorFlags(Display *display, int i, unsigned char flags)
{
   xk.indicators[i].map.flags = flags;
   QELXlib_XkbSetNamedIndicator(display, xinfo.indicatorAtoms[i], False, False, False,
                                &xk.indicators[i].map);
}


void
X11SetAllIndicatorFlags(Display *display, unsigned char flags)
{
   for (int i = 0; i < 3; i++) {
      X11SetIndicatorFlags(display, i, flags);
   }
}


// The counterpart of X11SetIndicatorFlags: the state changes and the null map leaves the flags as
// they are. Those flags still govern the result, so callers choose the order of the two.
void
X11SetIndicatorState(Display *display, int i, bool on)
{
   QELXlib_XkbSetNamedIndicator(display, xinfo.indicatorAtoms[i], True, on, False, nullptr);
}


/* X LEDs 1 Caps, 2 Num, 3 Scroll against flag bits Caps 0x4, Num 0x2, Scroll 0x1. */
const struct {
   int led;
   uint32_t bit;
} kLeds[] = {{1, QEL_KBD_LED_CAPS}, {2, QEL_KBD_LED_NUM}, {3, QEL_KBD_LED_SCROLL}};


// Takes the wanted LEDs either from an X LED mask or, with fromFlags, from flag bits. In a mask,
// LED n is bit n - 1, so 0x4 asks for LED 3, Scroll, and turns the other two off. LEDs already
// right get no request.
void
X11SetCoreLeds(Display *display, unsigned long mask, bool fromFlags, uint32_t flags)
{
   XKeyboardState state;
   QELXlib_XGetKeyboardControl(display, &state);
   for (const auto &l : kLeds) {
      bool want = fromFlags ? (flags & l.bit) != 0 : (mask & (1ul << (l.led - 1))) != 0;
      bool have = (state.led_mask & (1ul << (l.led - 1))) != 0;
      if (want != have) {
         XKeyboardControl control;
         control.led = l.led;
         control.led_mode = want ? LedModeOn : LedModeOff;
         QELXlib_XChangeKeyboardControl(display, KBLed | KBLedMode, &control);
      }
   }
}


bool
X11KeyboardPowerOn(void)
{
   X11Log("qelKeyboard", "QEL X11Keyboard: %s\n", "X11KeyboardPowerOn");
   // The whole record is overwritten next, which would lose the pointer to a map still held from
   // an earlier session.
   if (xk.savedModMap != nullptr) {
      QELXlib_XFreeModifiermap(xk.savedModMap);
   }
   xk = X11KeyboardState();
   xk.poweredOn = true;
   QELXSerialMarks marks = QELX_GetSerialMarks();
   marks.keyboardGrab = marks.keyboardUngrab = 0;
   QELX_SetSerialMarks(&marks);
   return true;
}


void
X11KeyboardPowerOff(void)
{
   X11Log("qelKeyboard", "QEL X11Keyboard: %s\n", "X11KeyboardPowerOff");
   xk.poweredOn = false;
}


// Takes the grab first, then saves the host's state, and only then changes it. The order matters:
// the LEDs, lock keys and modifier map have to be read before the empty map is installed, because
// that step releases keys. xk.grabbed is set last, so events are not passed on until all is in
// place.
bool
X11KeyboardGrab(void)
{
   X11Log("qelKeyboard", "QEL X11Keyboard: %s\n", "X11KeyboardGrab");
   Display *display = XConnection_GetConsoleDisplay();
   if (display == nullptr) {
      return false;
   }
   if (QELXInput_IsEnabled() && xinfo.xtestAvailable) {
      QELXInput_ReleaseExtensionKeys(display);
   }
   X11Log("qelKeyboard", "QEL X11Keyboard: QEL attempting keyboard grab\n");
   int status = QELXlib_XGrabKeyboard(display, QELXlib_XDefaultRootWindow(display), False,
                                      GrabModeAsync, GrabModeAsync, CurrentTime);
   if (status != GrabSuccess) {
      if (status == AlreadyGrabbed) {
         Log_Info("QEL Keyboard: Grab failed = (%d) Keyboard already grabbed\n", status);
      } else if (status == GrabNotViewable) {
         Log_Info("QEL Keyboard: Grab failed = (%d) GrabNotViewable\n", status);
      } else {
         Log_Info("QEL Keyboard Grab failed = %d\n", status);
      }
      X11RestoreModMap(display);
      return false;
   }
   X11Log("qelKeyboard", "QEL keyboard grab succeeded\n");
   /* The keysyms the session sends, read while the host's modifier map still holds. */
   if (!QELXlib_ReadHostKeys(display)) {
      Log_Info("QEL Keyboard: The host keyboard's map cannot be read; keys follow the "
               "built-in US table.\n");
   }
   // The auto-repeat setting called power-on is taken here, at the first successful grab, before
   // this function switches auto-repeat off. Later grabs leave it alone.
   if (!xk.powerOnSaved) {
      QELXlib_XGetKeyboardControl(display, &xk.powerOn);
      xk.powerOnSaved = true;
      X11Log("qelKeyboard", "QEL Keyboard: Saved power-on global_auto_repeat = %d\n",
             xk.powerOn.global_auto_repeat);
   }
   if (!xk.modMapSaved) {
      xk.savedModMap = QELXlib_XGetModifierMapping(display);
      xk.modMapSaved = xk.savedModMap != nullptr;
      if (!xinfo.xkbAvailable) {
         QELXlib_XQueryKeymap(display, xk.savedKeys);
      }
   }
   if (X11LedsUsable()) {
      XKeyboardState state;
      QELXlib_XGetKeyboardControl(display, &state);
      xk.savedLedMask = state.led_mask;
   }
   if (X11XkbMethod()) {
      for (int i = 0; i < 3; i++) {
         X11Indicator &ind = xk.indicators[i];
         Bool on = False;
         memset(&ind.map, 0, sizeof ind.map);
         QELXlib_XkbGetNamedIndicator(display, xinfo.indicatorAtoms[i], nullptr, &on, &ind.map,
                                      nullptr);
         ind.stateAtGrab = on;
         // With the reset option the indicator ends up purely automatic, whatever the host had;
         // otherwise it gets back the flags just read.
         ind.keptFlags = qelGlobals.config.qel_resetHostOnUngrab ? kIndicatorNoExplicit
                                                                 : ind.map.flags;
      }
   }
   QELXlib_XGetKeyboardControl(display, &xk.onGrab);
   X11Log("qelKeyboard", "QEL Keyboard: On-grab global_auto_repeat = %d\n",
          xk.onGrab.global_auto_repeat);
   // If auto-repeat was already off there is nothing to change, and onGrab records that, so an
   // ungrab that restores the on-grab value leaves it off.
   if (xk.onGrab.global_auto_repeat == AutoRepeatModeOn) {
      XKeyboardControl control;
      control.auto_repeat_mode = AutoRepeatModeOff;
      QELXlib_XChangeKeyboardControl(display, KBAutoRepeatMode, &control);
      X11Log("qelKeyboard", "QEL Keyboard: Saved on-grab global_auto_repeat = %d\n",
             control.auto_repeat_mode);
   }
   // With no keys bound as modifiers, the host's modifier state does not change while the guest
   // has the keyboard. The grab goes on even if the server refuses the empty map.
   if (qelGlobals.config.qel_x_resetModMap && xinfo.emptyModMap != nullptr &&
       !X11Keyboard_InstallModMap(display, xinfo.emptyModMap)) {
      Log_Info("QEL keyboard: Unable to clear X11 modifier map.\n");
   }
   if (qelGlobals.config.qel_keyboard_setHostLEDs && X11XkbMethod()) {
      /* While grabbed the LEDs show the guest's locks, not the host's. */
      X11SetAllIndicatorFlags(display, kIndicatorNoAutomatic);
   }
   if (qelGlobals.config.qel_keyboard_setHostLEDs && X11LedsUsable()) {
      uint32_t flags = 0;
      // Turns X's LED order into the input path's flag bits. A saved mask of 0x3, Caps and Num
      // lit, becomes 0x4 | 0x2 = 0x6.
      for (const auto &l : kLeds) {
         if (xk.savedLedMask & (1ul << (l.led - 1))) {
            flags |= l.bit;
         }
      }
      if (qelxInputUpcalls.keyboardSyncHostLEDsAtGrab != nullptr) {
         qelxInputUpcalls.keyboardSyncHostLEDsAtGrab(flags);
      }
   }
   QELXSerialMarks marks = QELX_GetSerialMarks();
   marks.keyboardGrab = QELX_MarkSerial();
   QELX_SetSerialMarks(&marks);
   xk.grabbed = true;
   return true;
}


// Undoes X11KeyboardGrab while the grab is still held. The keyboard is released only after the
// modifier map is back, because keys faked on the way would otherwise go to the host's focused
// window, and their echoes would not come here. Without a display only the local state is cleared.
void
X11KeyboardUngrab(bool callerHoldsKeyboardLock)
{
   X11Log("qelKeyboard", "QEL X11Keyboard: %s\n", "X11KeyboardUngrab");
   bool took = !(callerHoldsKeyboardLock && X11KeyboardIsLocked()) && !X11KeyboardIsLocked();
   if (took) {
      X11KeyboardLock();
   }
   Display *display = XConnection_GetConsoleDisplay();
   if (display != nullptr) {
      XKeyboardControl control;
      control.auto_repeat_mode = AutoRepeatModeOn;
      if (qelGlobals.config.qel_resetHostOnUngrab) {
         X11Log("qelKeyboard", "QEL Keyboard: Reset auto-repeat = %d\n", 1);
         QELXlib_XChangeKeyboardControl(display, KBAutoRepeatMode, &control);
         X11Log("qelKeyboard", "QEL Keyboard: Auto-repeat = %d\n", 1);
      } else {
         int mode;
         if (qelGlobals.config.qel_x_saveAutoRepeatEveryGrab) {
            mode = xk.onGrab.global_auto_repeat;
            X11Log("qelKeyboard", "QEL Keyboard: Restore on-grab auto-repeat = %d\n", mode);
         } else {
            mode = xk.powerOn.global_auto_repeat;
            X11Log("qelKeyboard", "QEL Keyboard: Restore power-on auto-repeat = %d\n", mode);
         }
         // Only On needs a request, since the grab turned auto-repeat off or found it off.
         if (mode == AutoRepeatModeOn) {
            QELXlib_XChangeKeyboardControl(display, KBAutoRepeatMode, &control);
            X11Log("qelKeyboard", "QEL Keyboard: Auto-repeat = %d\n", mode);
         }
      }
      const QELConfigBlock *c = &qelGlobals.config;
      if (c->qel_keyboard_setHostLEDs && c->qel_keyboard_useXkbSetNamedIndicator &&
          X11XkbMethod()) {
         for (int i = 0; i < 3; i++) {
            X11Indicator &ind = xk.indicators[i];
            // While grabbed, the indicator has NoAutomatic set. Turning it off and giving the kept
            // flags first makes the state set next an actual change from off to on under the
            // host's own flags. An indicator whose kept flags include NoAutomatic needs no such
            // step.
            if (ind.stateAtGrab && (ind.keptFlags & kIndicatorNoAutomatic) == 0) {
               X11SetIndicatorState(display, i, false);
               X11SetIndicatorFlags(display, i, ind.keptFlags);
            }
            X11SetIndicatorState(display, i, ind.stateAtGrab);
            // Skips the request when the flags already match, as after the branch above, where
            // X11SetIndicatorFlags has updated map.flags.
            if (ind.map.flags != ind.keptFlags) {
               X11SetIndicatorFlags(display, i, ind.keptFlags);
            }
         }
      }
      if (QELXInput_IsEnabled() && xinfo.xtestAvailable) {
         QELXInput_ReleaseExtensionKeys(display);
      }
      X11RestoreModMap(display);
      if (c->qel_keyboard_setHostLEDs && !c->qel_keyboard_useXkbSetNamedIndicator &&
          X11LedsUsable()) {
         bool xkb = X11XkbMethod();
         if (xkb) {
            /* The LEDs set next drive the keyboard's lock state back. */
            X11SetAllIndicatorFlags(display, kIndicatorLedDrivesKb);
         }
         X11SetCoreLeds(display, xk.savedLedMask, false, 0);
         if (xkb) {
            // This comes after the saved LEDs have been set, because NoExplicit shuts out explicit
            // changes and would have blocked them. Each indicator's kept flags go on last, where
            // they differ.
            X11SetAllIndicatorFlags(display, kIndicatorNoExplicit);
            X11SetCoreLeds(display, 0, false, 0);
            for (int i = 0; i < 3; i++) {
               if (xk.indicators[i].map.flags != xk.indicators[i].keptFlags) {
                  X11SetIndicatorFlags(display, i, xk.indicators[i].keptFlags);
               }
            }
         }
      }
      QELXlib_XUngrabKeyboard(display, CurrentTime);
      QELXSerialMarks marks = QELX_GetSerialMarks();
      marks.keyboardUngrab = QELX_MarkSerial();
      QELX_SetSerialMarks(&marks);
      QELXlib_XFlush(display);
   } else {
      Log_Info("QEL X11Keyboard: consoleDisplay is missing during ungrab!\n");
   }
   xk.grabbed = false;
   if (took) {
      X11KeyboardUnlock();
   }
}


void
X11KeyboardSetLeds(uint32_t ledFlags)
{
   Display *display = XConnection_GetConsoleDisplay();
   if (display == nullptr || !qelGlobals.config.qel_keyboard_setHostLEDs || !X11LedsUsable()) {
      return;
   }
   if (qelGlobals.config.qel_keyboard_useXkbSetNamedIndicator && X11XkbMethod()) {
      // In the order of xinfo.indicatorAtoms and xk.indicators: Scroll, Num, Caps. This differs
      // from kLeds, which follows X's LED numbers.
      static const uint32_t bits[3] = {QEL_KBD_LED_SCROLL, QEL_KBD_LED_NUM, QEL_KBD_LED_CAPS};
      for (int i = 0; i < 3; i++) {
         Bool on = False;
         QELXlib_XkbGetNamedIndicator(display, xinfo.indicatorAtoms[i], nullptr, &on, nullptr,
                                      nullptr);
         bool want = (ledFlags & bits[i]) != 0;
         // The state is read from the server rather than remembered, so a change made elsewhere is
         // still corrected and a matching indicator costs no set request.
         if ((on != False) != want) {
            QELXlib_XkbSetNamedIndicator(display, xinfo.indicatorAtoms[i], True, want, False,
                                         nullptr);
         }
      }
   } else {
      X11SetCoreLeds(display, 0, true, ledFlags);
   }
   QELXlib_XFlush(display);
}


void
X11KeyboardReport(Display *display, unsigned keycode, bool down)
{
   uint16_t scan = QELXlib_KeycodeToScancode(display, keycode);
   // Scan code 0 marks a key with no translation. It is dropped with a log line and does not count
   // as user activity.
   if (scan == 0) {
      X11Log("qelKeyboard", "QEL X11Keyboard: Unknown keycode 0x%02x\n", keycode);
      return;
   }
   if (qelxInputUpcalls.keyboardReportScancode != nullptr) {
      qelxInputUpcalls.keyboardReportScancode(scan, down);
   }
   QELX_UpdateUserTime();
}

} // namespace


const QELMouseBackendOps X11MouseOps = {
   X11MousePowerOn, X11MousePowerOff, X11MouseGrab, X11MouseUngrab, X11MouseSetAbsolute,
};

const QELKeyboardBackendOps X11KeyboardOps = {
   X11KeyboardPowerOn, X11KeyboardPowerOff, X11KeyboardGrab, X11KeyboardUngrab,
   X11KeyboardSetLeds,
};


/* The buttons and wheels of a grabbed pointer event from the held X buttons. */
void
X11Mouse_ButtonsToEvent(uint32_t buttonState, QELMouseEvent *out)
{
   // X numbers the right button 3 and the middle one 2, while the event has right as 0x2 and
   // middle as 0x4, so the first three are mapped by hand. X buttons 8 to 19 go to bits 3 to 14.
   // Buttons 1 and 8 held, state 0x102, give 0x1 | 0x8 = 0x9.
   uint16_t buttons = 0;
   if (buttonState & (1u << 1)) buttons |= 0x1;
   if (buttonState & (1u << 3)) buttons |= 0x2;
   if (buttonState & (1u << 2)) buttons |= 0x4;
   for (uint32_t n = 8; n < 20; n++) {
      if (buttonState & (1u << n)) {
         buttons |= (uint16_t)(1u << (n - 5));
      }
   }
   out->buttons = buttons;
   // Wheel buttons become a step of 1 or -1 while their bit is set. X sends a release after each
   // press, so a notch gives one report with the step and one with 0. If both directions are set,
   // buttons 4 and 6 win.
   out->wheel = (buttonState & (1u << 4)) ? 1 : (buttonState & (1u << 5)) ? -1 : 0;
   out->hWheel = (buttonState & (1u << 6)) ? -1 : (buttonState & (1u << 7)) ? 1 : 0;
}


// Follows one event through button state, position, mode handling and report. Under a grab the
// event's own coordinates are used, relative to the grabbed window; without one, the root
// coordinates. Absolute reports carry a position, relative ones the distance from lastPosition.
void
X11Mouse_HandleEvent(const XEvent *event)
{
   if (!xm.poweredOn || qelxInputUpcalls.isGrabbed == nullptr || !qelxInputUpcalls.isGrabbed()) {
      return;
   }
   bool grabInput = qelGlobals.config.qel_enableGrabbingInput;
   Point pos;
   switch (event->type) {
   case ButtonPress:
   case ButtonRelease:
      pos = grabInput ? Point{event->xbutton.x, event->xbutton.y}
                      : Point{event->xbutton.x_root, event->xbutton.y_root};
      if (event->type == ButtonPress) {
         xm.buttonState |= 1u << event->xbutton.button;
      } else {
         xm.buttonState &= ~(1u << event->xbutton.button);
      }
      break;
   case MotionNotify:
      pos = grabInput ? Point{event->xmotion.x, event->xmotion.y}
                      : Point{event->xmotion.x_root, event->xmotion.y_root};
      break;
   case LeaveNotify:
      // Without a grab, the leave event gives the pointer's position on the way out, which motion
      // events inside the window would miss.
      if (grabInput) {
         return;
      }
      pos = {event->xcrossing.x_root, event->xcrossing.y_root};
      break;
   default:
      return;
   }
   // Absolute positions are converted with -1, for no particular window, and relative ones with
   // the grabbed window, so that they can be compared with its destRect size below.
   pos = QELX_PixelsToHostPoint(xm.absolute ? -1 : xm.grabWindow, pos.x, pos.y);
   QELMouseEvent report;
   memset(&report, 0, sizeof report);
   report.absolute = xm.absolute;
   if (xm.absolute) {
      report.x = pos.x;
      report.y = pos.y;
   } else {
      // A serial at or past warpSerial means the server had handled the warp when it sent this
      // event. Distances then count from the target: with a warp to 400,300 and an event at
      // 403,300 the report is 3,0. Without this step the jump to the centre would be reported as
      // the user's movement.
      if (xm.warpPending && event->xany.serial >= xm.warpSerial) {
         xm.warpPending = false;
         xm.lastPosition = xm.warpTarget;
      }
      SWBWindow window;
      if (xm.grabWindow >= 0 && qelxWindowUpcalls.getWindowCopy != nullptr &&
          qelxWindowUpcalls.getWindowCopy((uint32_t)xm.grabWindow, &window)) {
         int32_t w = window.destRect.right - window.destRect.left;
         int32_t h = window.destRect.bottom - window.destRect.top;
         // The middle of the window, less a tenth on each side. For 800 by 600 this is 80,60 to
         // 720,540, with its centre at 400,300. Leaving it starts a warp, so the pointer is moved
         // back before the window's edge can stop it. warpPending keeps further events from
         // starting a second warp meanwhile.
         Rect inner = {w / 10, h / 10, w - w / 10, h - h / 10};
         if (!Rect_ContainsPoint(&inner, &pos) && !xm.warpPending) {
            xm.warpPending = true;
            xm.warpTarget = {(inner.left + inner.right) / 2, (inner.top + inner.bottom) / 2};
            Window backend = X11BackendWindow(xm.grabWindow);
            Display *display = XConnection_GetConsoleDisplay();
            if (backend != None && display != nullptr) {
               // The lock keeps the serial and the warp together, as in X11KeyboardFakeKeyImpl.
               // The target is in the window's own units, while X wants pixels: 400,300 at scale 2
               // is sent as 800,600, and a scale of 0 counts as 1.
               QELXlib_LockDisplay(display);
               xm.warpSerial = XNextRequest(display);
               int scale = (int)(window.pixelScale != 0 ? window.pixelScale : 1);
               XWarpPointer(display, None, backend, 0, 0, 0, 0, xm.warpTarget.x * scale,
                            xm.warpTarget.y * scale);
               XFlush(display);
               QELXlib_UnlockDisplay(display);
            }
         }
      }
      // The first event after a grab or mode change reports 0,0 from the memset above and becomes
      // the base for the next one.
      if (xm.relativeReset) {
         xm.relativeReset = false;
      } else {
         report.x = pos.x - xm.lastPosition.x;
         report.y = pos.y - xm.lastPosition.y;
      }
      xm.lastPosition = pos;
   }
   X11Mouse_ButtonsToEvent(xm.buttonState, &report);
   if (qelxInputUpcalls.mouseReportEvent != nullptr) {
      qelxInputUpcalls.mouseReportEvent(&report);
   }
   QELX_UpdateUserTime();
   // Pressing or releasing a button can change whether the pointer should be confined, and X takes
   // the confining window only as part of a grab. X11GrabPointer is called directly, so
   // acceleration settings and serial marks stay as they are.
   if (grabInput && X11ShouldConfine() != xm.confined) {
      Display *display = XConnection_GetConsoleDisplay();
      int status = display != nullptr ? X11GrabPointer(display) : BadImplementation;
      if (status != GrabSuccess) {
         Log_Info("QEL X11Mouse: Failed to grab pointer, error %d\n", status);
      }
   }
}


// Repeats the grab in the current mode; with no grab held it changes nothing. On failure the mouse
// lock is released before the resetGrab upcall, so the upper layer is not called with the lock
// held.
void
X11Mouse_ResetGrab(void)
{
   if (!xm.poweredOn) {
      return;
   }
   X11MouseLock();
   if (xm.grabbed && !X11MouseSetAbsolute(xm.absolute)) {
      Log_Info("QEL X11Mouse: Failed to reset mouse grab (absolute=%d)\n", xm.absolute);
      X11MouseUnlock();
      if (qelxInputUpcalls.resetGrab != nullptr) {
         qelxInputUpcalls.resetGrab();
      }
      return;
   }
   X11MouseUnlock();
}


void
X11Keyboard_FakeKey(unsigned keycode, bool down, char *keys)
{
   Display *display = XConnection_GetConsoleDisplay();
   if (display != nullptr) {
      X11KeyboardFakeKeyImpl(display, keycode, down, keys);
   }
}


void
X11Keyboard_HandleEvent(const XEvent *event)
{
   if (!xk.poweredOn || !xk.grabbed) {
      return;
   }
   Display *display = event->xany.display;
   unsigned keycode = event->xkey.keycode;
   bool press = event->type == KeyPress;
   if (event->type != KeyPress && event->type != KeyRelease) {
      return;
   }
   // Each single event from this key stands for a whole stroke, so it is reported to the guest as
   // a press and a release.
   if (keycode == 77 && xinfo.isXFree86 && !xinfo.xkbAvailable) {
      /* This Num Lock sends one press when it locks and one release when it unlocks. */
      X11KeyboardReport(display, keycode, true);
      // Releases the key on the host, so the server does not go on seeing it as held.
      // X11KeyboardFakeKeyImpl takes the echo off the queue, which keeps it from coming back here
      // as a second stroke.
      if (press) {
         X11Keyboard_FakeKey(keycode, false, nullptr);
      }
      X11KeyboardReport(display, keycode, false);
      return;
   }
   X11KeyboardReport(display, keycode, press);
}


// Gives the size in pixels of the console display's default screen. Both values are 0 when there
// is no display, so callers can tell that case apart.
void
X11_GetRootSize(int *width, int *height)
{
   Display *display = XConnection_GetConsoleDisplay();
   *width = *height = 0;
   if (display != nullptr) {
      int screen = QELXlib_XDefaultScreen(display);
      *width = QELXlib_XDisplayWidth(display, screen);
      *height = QELXlib_XDisplayHeight(display, screen);
   }
}
