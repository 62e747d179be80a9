/*
 * qelX.cpp --
 *
 *    Life cycle of the X layer, the host connect, the event loop of the
 *    console display on the qel thread and serving the guest's clipboard
 *    text to X clients.
 */
#include <atomic>
#include <string.h>
#include <time.h>

#include <vector>

#include <X11/Xatom.h>

/* Xutil's opaque Region type would clash with the damage Region record. */
#define Region X11Region
#include "qelXInput.h"
#include "qelXlib.h"
#include "xconnection.h"
#undef Region

#include "bitvector.h"
#include "codeset.h"
#include "config.h"
#include "hwinMux.h"
#include "keyboard.h"
#include "log.h"
#include "mxuser.h"
#include "qel.h"
#include "qelGrab.h"
#include "qelLock.h"
#include "qelInput.h"
#include "qelPoll.h"
#include "qelRole.h"
#include "qelX.h"
#include "qelX11Input.h"
#include "rasterCursor.h"
#include "swb.h"
#include "swbWinComp.h"
#include "x11Backend.h"

namespace {

/* Room for 65435 bytes of text cut at 65436, plus the terminating zero. */
constexpr uint32_t kClipboardSize = 65436;
// QELXCharacterCut may move the cut up to three bytes lower, so the guest gets between 65432 and
// 65435 bytes of a longer text.
constexpr uint32_t kClipboardCut = 65435;
/* Property reads of clipboard data: at most this many long words. */
constexpr long kPropertyLongs = 16359;
/* Pointer grab event mask: button press, button release, pointer motion. */
constexpr unsigned kPointerGrabMask = 0x4c;

// One transfer of host clipboard text towards the guest. QELX_ReceiveClipboardData fills it,
// QELX_ResetClipboardReception starts it afresh and RequestSelection reads requestPending and
// lastReceiveTime to hold back repeated requests. The extra byte in buffer leaves room for a zero
// after a full 65436 bytes.
struct QELXHostClipboard {
   char buffer[kClipboardSize + 1];
   // Bytes gathered in buffer. The value kClipboardSize means full, and such text still has to be
   // cut before it is delivered.
   uint32_t length;
   // Set once the owner has announced an INCR transfer: later pieces are then appended instead of
   // each being delivered as a whole text.
   bool incrActive;
   // The text of this transfer has gone to the guest. It stops further pieces, and the empty piece
   // at the end, from delivering it a second time.
   bool done;
   // A conversion was asked for and its last data has not arrived yet.
   // QELX_ResetClipboardReception leaves it alone.
   bool requestPending;
   // Time in microseconds of the last property that was read, whichever selection it came from.
   uint64_t lastReceiveTime;
};

// State of this layer between power on and power off. QELX_PowerOn zeroes all of it but
// eventsOwner, so a new field has to be valid as zero or be set there, as clipboardWindowId is.
struct QELXState {
   // The four marks are request serials on the console connection. Input events with a lower
   // serial than the mark for the current grab state were queued before that state began and are
   // dropped. Zero drops nothing.
   unsigned long mouseGrabSerial;
   unsigned long mouseUngrabSerial;
   unsigned long keyboardGrabSerial;
   unsigned long keyboardUngrabSerial;
   QELPollOwner eventsOwner;
   time_t lastUserTimeUpdate;
   bool serialWarned;
   // Cached answer of QELXClipboardWindow, -1 for none, since 0 is a valid window id.
   // clipboardNative is the native window seen at that time and shows whether the id still means
   // the same window.
   int32_t clipboardWindowId;
   uint64_t clipboardNative;
   QELXHostClipboard hostClipboard;
};

QELXState qelx;

/* The window table and the input path lie above this layer (qelX.h). */
SWBWindowRecord *
QELXLookup(int32_t id)
{
   // An upcall that is not set reads as "no such window", so callers need only the null check they
   // make for an unknown id.
   return qelxWindowUpcalls.lookupWindow != nullptr ? qelxWindowUpcalls.lookupWindow(id)
                                                    : nullptr;
}

int32_t
QELXFindWindowByHandle(uint64_t handle)
{
   return qelxWindowUpcalls.findWindowByHandle != nullptr
             ? qelxWindowUpcalls.findWindowByHandle(handle) : -1;
}

const BitVector *
QELXWindowIdSet(void)
{
   return qelxWindowUpcalls.getWindowIdSet != nullptr ? qelxWindowUpcalls.getWindowIdSet()
                                                      : nullptr;
}

void
QELXWindowHandles(uint32_t windowId, uint64_t *native, uint64_t *backend)
{
   *native = 0;
   *backend = 0;
   // Both handles are zero before the call, so an upcall table without this entry looks to the
   // callers like a window that has no native window yet.
   if (qelxWindowUpcalls.getWindowHandles != nullptr) {
      qelxWindowUpcalls.getWindowHandles(windowId, native, backend);
   }
}

bool
QELXWindowCopy(uint32_t windowId, SWBWindow *out)
{
   return qelxWindowUpcalls.getWindowCopy != nullptr &&
          qelxWindowUpcalls.getWindowCopy(windowId, out);
}

int32_t
QELXGrabWindow(void)
{
   // The input path's own answer comes first. Only when it has no window, or its upcall is not
   // set, is the window table asked; -1 means that neither has one.
   int32_t windowId = qelxInputUpcalls.getGrabWindow != nullptr
                         ? qelxInputUpcalls.getGrabWindow() : -1;
   if (windowId < 0 && qelxWindowUpcalls.findGrabWindow != nullptr) {
      windowId = qelxWindowUpcalls.findGrabWindow();
   }
   return windowId;
}

} // namespace

QELXWindowUpcalls qelxWindowUpcalls;
QELXInputUpcalls qelxInputUpcalls;


void
QELX_SetWindowUpcalls(const QELXWindowUpcalls *upcalls)
{
   // The table is copied, so the caller's may be a temporary. Null puts back an empty table, which
   // turns the calls made through it into no-ops or "not found" answers.
   qelxWindowUpcalls = upcalls != nullptr ? *upcalls : QELXWindowUpcalls{};
}


void
QELX_SetInputUpcalls(const QELXInputUpcalls *upcalls)
{
   qelxInputUpcalls = upcalls != nullptr ? *upcalls : QELXInputUpcalls{};
}


bool
QELX_Init(void)
{
   QELXlib_Init();
   XConnection_Init();
   return true;
}


// Takes things down in the reverse order of QELX_Init: the connection goes before the Xlib layer.
void
QELX_Exit(void)
{
   XConnection_Exit();
   QELXlib_Exit();
}


void
QELX_PowerOn(void)
{
   /* The poll table keeps the owner it was given; a zeroed copy would read as a second one. */
   QELPollOwner eventsOwner = qelx.eventsOwner;
   memset(&qelx, 0, sizeof qelx);
   qelx.eventsOwner = eventsOwner;
   // The zero left by memset would name window 0 as the cached clipboard window.
   qelx.clipboardWindowId = -1;
   XConnection_BuildPropName();
   if (qelxWindowUpcalls.backendPowerOn != nullptr) {
      qelxWindowUpcalls.backendPowerOn();
   }
}


void
QELX_PowerOff(void)
{
   if (qelxWindowUpcalls.backendPowerOff != nullptr) {
      qelxWindowUpcalls.backendPowerOff();
   }
}


// Connects to the host's X server and prepares this layer for the connection. Missing extensions
// lead only to a hint; the result is false when the connect or the keymap set-up fails.
bool
QELX_CheckExtensions(void)
{
   static bool hintedNoXkbOrXtest = false;
   static bool hintedNoXkb = false;

   if (!QELX_HostConnect()) {
      return false;
   }
   qelx.clipboardWindowId = -1;
   qelx.clipboardNative = 0;
   // Serials count the requests of one connection. A mark of 5000 kept from an earlier connection
   // would make QELXFilteredBySerial drop the input of a new one until its own count got there.
   qelx.mouseGrabSerial = qelx.mouseUngrabSerial = 0;
   qelx.keyboardGrabSerial = qelx.keyboardUngrabSerial = 0;
   Display *display = XConnection_GetConsoleDisplay();
   QELXlib_XInternAtom(display, "_NELVOR_LOCK_0", False);
   QELXlib_XInternAtom(display, "CARDINAL", False);
   // Each hint is shown once in the life of the process, as its flag is static and survives power
   // cycles. When both extensions are missing only the first hint applies, since it covers the
   // keyboard as well.
   if (!xinfo.xkbAvailable && !xinfo.xtestAvailable) {
      if (!hintedNoXkbOrXtest) {
         hintedNoXkbOrXtest = true;
         QELMsg_Hint(0, false, "@&!*@*@(msg.qel.config.xinfo.noXKBorXTEST)The X server "
                     "supports neither the XKEYBOARD nor the XTEST extension. Virtual "
                     "mouse and keyboard emulation requires at least one of these to run "
                     "properly.\nYou can change the X server configuration or the X "
                     "server itself. If you build an X server, enable one or both of "
                     "these extensions.\n");
      }
   } else if (!xinfo.xkbAvailable && !hintedNoXkb) {
      hintedNoXkb = true;
      QELMsg_Hint(0, false, "@&!*@*@(msg.qel.config.xinfo.noXKB)The X server does not "
                  "support the XKEYBOARD extension. The keyboard indicator lights will "
                  "not work correctly without this feature.\n");
   }
   return QELXlib_KeymapPowerOn(xinfo.isXFree86, xinfo.isLocal, display);
}


// Makes sure that events which some Xlib call has read into the queue get dispatched. Such events
// no longer make the socket readable, so the poll on the descriptor alone would leave them
// waiting; a callback is posted for them instead.
void
QELX_ProcessEvents(bool flush)
{
   /* Lock releases before the lock set exists have no X events to look for. */
   if (qelLocks.qelXlibLock == nullptr) {
      return;
   }
   QELXlib_Lock();
   Display *display = XConnection_GetConsoleDisplay();
   if (display != nullptr) {
      if (flush) {
         XFlush(display);
      }
      /*
       * Raw calls: this runs inside the lock release of every wrapper and
       * must not release through the event check again.
       */
      /* Any thread's Xlib call gets here; the poll dispatch clears the flag on the qel thread. */
      std::atomic_ref<uint8_t> posted(qelx.eventsOwner.posted);
      uint8_t expected = 0;
      // QueuedAlready looks only at Xlib's own queue and does not touch the connection. The
      // exchange lets one thread win when several see events at once, so one callback is posted.
      // If posting fails the flag is taken back, or no later call would ever post again.
      if (posted.load() == 0 && XEventsQueued(display, QueuedAlready) > 0 &&
          posted.compare_exchange_strong(expected, 1) &&
          !QELPoll_PostCallback(&qelx.eventsOwner, QELX_OnEventsQueued, 0)) {
         posted.store(0);
      }
   }
   QELXlib_Unlock();
}


/*
 * The window that owns the clipboard for the guest: the cached one while
 * it still has the same native window, else the last defined window with
 * allowQELGrab, else the last defined window.
 */
static Window
QELXClipboardWindow(void)
{
   if (qelx.clipboardWindowId >= 0) {
      const SWBWindowRecord *cached = QELXLookup(qelx.clipboardWindowId);
      // The id alone is not enough, because the window behind it may have been replaced. On a
      // mismatch the whole choice is made again.
      if (cached != nullptr && cached->def.hostWindow == qelx.clipboardNative) {
         return (Window)qelx.clipboardNative;
      }
   }
   int32_t withGrab = -1, last = -1;
   const BitVector *ids = QELXWindowIdSet();
   uint32_t id = 0;
   while (ids != nullptr && BitVector_NextBit32(ids, id, true, &id)) {
      const SWBWindowRecord *record = QELXLookup((int32_t)id);
      if (record != nullptr) {
         last = (int32_t)id;
         if ((record->def.flags & SWB_WINDOW_ALLOW_QEL_GRAB) != 0) {
            withGrab = (int32_t)id;
         }
      }
      // Steps past the bit just found; without it the search would return the same id forever.
      // With ids 2 and 5 set, the loop sees 2, goes on from 3, sees 5, goes on from 6 and ends.
      id++;
   }
   int32_t chosen = withGrab >= 0 ? withGrab : last;
   if (chosen < 0) {
      Log_Info("QEL X: No valid windows found for clipboard contents.\n");
      qelx.clipboardWindowId = -1;
      qelx.clipboardNative = 0;
      return 0;
   }
   qelx.clipboardWindowId = chosen;
   // chosen comes from a lookup in the loop above that found a record, so this one is used without
   // a null check.
   qelx.clipboardNative = QELXLookup(chosen)->def.hostWindow;
   return (Window)qelx.clipboardNative;
}


static void
QELXDeliver(uint32_t length)
{
   QELX_HandleClipboardText(qelx.hostClipboard.buffer, length);
}


/*
 * The text of a format-8 clipboard property as the guest takes it: STRING
 * is ISO 8859-1 and becomes UTF-8 (up to its first zero byte, where all
 * text is cut); any other type goes on as it is.
 */
static const char *
QELXPropertyText(Atom type, const unsigned char *data, size_t *bytes, std::vector<char> *utf8)
{
   const char *text = (const char *)data;
   if (type != XA_STRING || text == nullptr) {
      return text;
   }
   // Each ISO 8859-1 byte becomes at most two UTF-8 bytes, hence the size of 2n + 1; the last byte
   // stays zero from resize. The returned pointer goes into the caller's vector, which must
   // outlive its use, and bytes now counts the converted text.
   uint32_t n = (uint32_t)strnlen(text, *bytes);
   utf8->resize(2 * (size_t)n + 1);
   *bytes = QELX_Latin1ToUtf8(text, n, utf8->data());
   return utf8->data();
}


/* Host clipboard data arriving in a property of the clipboard window. */
static void
QELXReceiveProperty(Display *display, const XPropertyEvent *event)
{
   Atom clipboard = QELXlib_XInternAtom(display, "CLIPBOARD", False);
   // Deleting a property also raises a PropertyNotify, with state PropertyDelete. The state check
   // keeps our own deletion below from being taken for new data.
   if ((event->atom != XA_PRIMARY && event->atom != clipboard) ||
       event->state != PropertyNewValue) {
      return;
   }
   Atom type = None;
   int format = 0;
   unsigned long items = 0, after = 0;
   unsigned char *data = nullptr;
   // 16359 long words are 65436 bytes, as much as the clipboard buffer takes. The True argument
   // deletes the property once it is read to its end. In an INCR transfer that deletion is what
   // tells the owner to send the next piece, so without it the transfer would stop after the
   // announcement.
   if (QELXlib_XGetWindowProperty(display, event->window, event->atom, 0, kPropertyLongs, True,
                                  AnyPropertyType, &type, &format, &items, &after,
                                  &data) != Success ||
       type == None) {
      // Xlib may have allocated data even when the type is None, so it is freed on this path too.
      if (data != nullptr) {
         QELXlib_XFree(data);
      }
      return;
   }
   qelx.hostClipboard.lastReceiveTime = QEL_NowUS();
   Atom incr = QELXlib_XInternAtom(display, "INCR", False);
   /* Format 8 data counts bytes; other formats carry no text. */
   size_t bytes = format == 8 ? items : 0;
   std::vector<char> utf8;
   const char *text = format == 8 ? QELXPropertyText(type, data, &bytes, &utf8) : nullptr;
   // A property that is not format 8 arrives here as null text with 0 bytes. For the INCR
   // announcement that does not matter, as only its type counts; for other types it reads as an
   // empty piece, the same as the zero-length property that ends an INCR transfer.
   QELX_ReceiveClipboardData(type == incr, text, bytes);
   if (data != nullptr) {
      QELXlib_XFree(data);
   }
}


static bool
QELXIsGrabbed(void)
{
   return qelxInputUpcalls.isGrabbed != nullptr && qelxInputUpcalls.isGrabbed();
}


static void
QELXReportRendering(int32_t windowId)
{
   if (qelxWindowUpcalls.setWindowRendering != nullptr) {
      qelxWindowUpcalls.setWindowRendering((uint32_t)windowId);
   }
}


/* The window of an event window: -1 for the root, else the backend's lookup. */
static int32_t
QELXEventWindow(Window root, Window window)
{
   return window == root ? -1 : QELXFindWindowByHandle((uint64_t)window);
}


static bool
QELXIsRendering(int32_t windowId)
{
   const SWBWindowRecord *record = QELXLookup(windowId);
   return record != nullptr && (record->def.flags & SWB_WINDOW_IS_RENDERING) != 0;
}


/* Drops an event queued before the last grab change of its kind. */
static bool
QELXFilteredBySerial(unsigned long serial, unsigned long grabSerial,
                     unsigned long ungrabSerial, bool grabbed)
{
   // An event carries the serial of the last request the server had handled when it was made. With
   // a grab mark of 500, a motion with serial 499 belongs to the time before the grab and is
   // dropped, while one with serial 500 passes.
   unsigned long mark = grabbed ? grabSerial : ungrabSerial;
   if (serial < mark) {
      QEL_Log(5, "QEL EVENT Filtered serial %lu: Queued before %s serial\n", serial,
              grabbed ? "grab" : "ungrab");
      return true;
   }
   return false;
}


// Argument of QELXMotionPredicate: the window whose motion events are to be taken out, and the
// newest pointer position met during the scan.
struct QELXMotionScan {
   Window window;
   int x, y;
};


/* XCheckIfEvent predicate: every pointer event moves the position on. */
static Bool
QELXMotionPredicate(Display *display, XEvent *event, XPointer arg)
{
   (void)display;
   // Xlib calls this for the queued events in turn, with the display locked, so it must not call
   // Xlib itself. A true result removes that event from the queue; other events stay queued,
   // though their position has been noted.
   QELXMotionScan *scan = (QELXMotionScan *)arg;
   if (event->type >= ButtonPress && event->type <= LeaveNotify) {
      /* ButtonPress through LeaveNotify share the x and y fields' place. */
      scan->x = event->xbutton.x;
      scan->y = event->xbutton.y;
   }
   return event->type == MotionNotify && event->xmotion.window == scan->window;
}


// Routes one pointer or keyboard event. While grabbed, buttons, motion, leave and keys go to the
// X11 mouse and keyboard handlers; otherwise the event may start a grab through the input upcalls.
// Stale events are dropped first, so input from before a grab change does not act on the new
// state.
static void
QELXDispatchInput(Display *display, Window root, XEvent *event)
{
   if (QELXInput_HandleEvent(display, event)) {
      return;
   }
   int32_t windowId = QELXEventWindow(root, event->xany.window);
   bool grabbed = QELXIsGrabbed();
   /* The grabs are on the root window, so grabbed input comes from there too. */
   if (windowId < 0 && !grabbed) {
      return;
   }
   // Input in a window that is not the rendering one moves rendering there, before the event
   // itself is handled.
   if (windowId >= 0 && !QELXIsRendering(windowId)) {
      QELXReportRendering(windowId);
   }
   // EnterNotify has no case here, so it is neither checked against the serials nor given to the
   // mouse handler, and goes on to the second switch even while grabbed.
   switch (event->type) {
   case ButtonPress:
   case ButtonRelease:
   case MotionNotify:
   case LeaveNotify:
      if (QELXFilteredBySerial(event->xany.serial, qelx.mouseGrabSerial,
                               qelx.mouseUngrabSerial, grabbed)) {
         return;
      }
      if (grabbed) {
         X11Mouse_HandleEvent(event);
         return;
      }
      break;
   case KeyPress:
   case KeyRelease:
      if (QELXFilteredBySerial(event->xany.serial, qelx.keyboardGrabSerial,
                               qelx.keyboardUngrabSerial, grabbed)) {
         return;
      }
      if (grabbed) {
         X11Keyboard_HandleEvent(event);
         return;
      }
      break;
   default:
      break;
   }
   // While grabbed, root window events get this far, but what follows needs a real window id.
   if (windowId < 0) {
      return;
   }

   switch (event->type) {
   case KeyPress:
   case KeyRelease: {
      uint16_t scan = QELXlib_KeycodeToScancode(display, event->xkey.keycode);
      uint32_t usage = Keyboard_ScancodeToHIDUsage(scan);
      // X reports the modifiers as they were just before the event, so pressing Control itself
      // arrives without the Control bit. With Control and Mod1 held, state 0x0c becomes 0x1 | 0x4
      // = 0x5.
      unsigned state = event->xkey.state;
      uint8_t modifiers = (uint8_t)(((state & ControlMask) ? 0x1 : 0) |
                                    ((state & ShiftMask) ? 0x2 : 0) |
                                    ((state & Mod1Mask) ? 0x4 : 0) |
                                    ((state & Mod4Mask) ? 0x8 : 0));
      if (qelxInputUpcalls.keyboardGrabOnKeyPress != nullptr) {
         qelxInputUpcalls.keyboardGrabOnKeyPress(windowId, usage, event->type == KeyPress,
                                                 modifiers);
      }
      break;
   }
   // A click asks for the grab on release; an ungrabbed press falls to the default case and does
   // nothing.
   case ButtonRelease:
      if (qelxInputUpcalls.grab != nullptr) {
         Point at = QELX_PixelsToHostPoint(windowId, event->xbutton.x, event->xbutton.y);
         qelxInputUpcalls.grab(QEL_GRAB_CLICK, windowId, &at);
      }
      break;
   case MotionNotify:
   case EnterNotify: {
      QELXMotionScan scan = {event->xany.window, event->xmotion.x, event->xmotion.y};
      if (event->type == EnterNotify) {
         scan.x = event->xcrossing.x;
         scan.y = event->xcrossing.y;
      }
      // Limits how many motions one event may swallow, so a steadily moving mouse cannot keep the
      // loop here. Zero or a negative value turns the skipping off.
      int32_t max = qelGlobals.configLoaded ? qelGlobals.config.qel_x_mouseGrabEventCountMax
                                            : 1000;
      // Each turn removes one queued motion of this window. With motions to (10,10), (20,15) and
      // (30,20) waiting, three turns remove them, the fourth finds no match and ends the loop, and
      // the grab is asked for once, at (30,20).
      for (int32_t i = 0; i < max; i++) {
         XEvent skipped;
         if (!QELXlib_XCheckIfEvent(display, &skipped, QELXMotionPredicate, (XPointer)&scan)) {
            break;
         }
      }
      if (qelxInputUpcalls.grab != nullptr) {
         Point at = QELX_PixelsToHostPoint(windowId, scan.x, scan.y);
         qelxInputUpcalls.grab(QEL_GRAB_MOTION, windowId, &at);
      }
      break;
   }
   default:
      break;
   }
}


static void
QELXDispatchWindowState(Display *display, XEvent *event)
{
   int32_t windowId = QELXFindWindowByHandle((uint64_t)event->xany.window);
   if (windowId < 0) {
      return;
   }
   const SWBWindowRecord *record = QELXLookup(windowId);
   if (record == nullptr) {
      return;
   }
   bool rendering = (record->def.flags & SWB_WINDOW_IS_RENDERING) != 0;
   switch (event->type) {
   case Expose:
   case GraphicsExpose: {
      // A window that is not rendering yet has nothing to repaint from, so the exposure only asks
      // for rendering to start there.
      if (!rendering) {
         QELXReportRendering(windowId);
         return;
      }
      Rect exposed;
      if (event->type == Expose) {
         Rect_SetXYWH(&exposed, event->xexpose.x, event->xexpose.y, event->xexpose.width,
                      event->xexpose.height);
      } else {
         Rect_SetXYWH(&exposed, event->xgraphicsexpose.x, event->xgraphicsexpose.y,
                      event->xgraphicsexpose.width, event->xgraphicsexpose.height);
      }
      /* X counts pixels, the window's size is in points. */
      const Rect &dest = record->def.destRect;
      // The exposed area is relative to the window, so the destination is moved to the origin:
      // left 100 and right 900 give 0 to 800. Without the conversion upcall the size in points
      // serves as the pixel bounds.
      Rect size = {0, 0, dest.right - dest.left, dest.bottom - dest.top};
      Rect bounds = size;
      if (qelxWindowUpcalls.destToPixelRect != nullptr) {
         qelxWindowUpcalls.destToPixelRect(&record->def, &size, &bounds);
      }
      Rect damage;
      if (Rect_Intersect(&damage, &exposed, &bounds)) {
         if (qelxWindowUpcalls.exposeRect != nullptr) {
            qelxWindowUpcalls.exposeRect(&record->def, &damage);
         }
      }
      break;
   }
   case VisibilityNotify:
      if (!rendering && event->xvisibility.state != VisibilityFullyObscured) {
         QELXReportRendering(windowId);
      }
      break;
   case MapNotify:
      if (!rendering) {
         XWindowAttributes attrs;
         // The attributes call returns 0 on failure and attrs is then not read. IsViewable also
         // needs the window's ancestors to be mapped. When there is more than one window, being
         // mapped is not enough to take over rendering.
         if (QELXlib_XGetWindowAttributes(display, event->xmap.window, &attrs) != 0 &&
             attrs.map_state == IsViewable &&
             (qelxWindowUpcalls.getWindowCount == nullptr ||
              qelxWindowUpcalls.getWindowCount() <= 1)) {
            QELXReportRendering(windowId);
         }
      }
      break;
   default:
      break;
   }
}


static void
QELXDispatchSelection(Display *display, Window root, XEvent *event)
{
   // xany.window lies where the selection events keep their owner or requestor, and for
   // DestroyNotify it is the window the event was reported to. Anything that is neither the root
   // nor a window we know is ignored.
   if (event->xany.window != root &&
       QELXFindWindowByHandle((uint64_t)event->xany.window) < 0) {
      return;
   }
   switch (event->type) {
   case DestroyNotify: {
      // The destroyed window has a field of its own, as the event may have been reported to its
      // parent.
      Window gone = event->xdestroywindow.window;
      if (gone != root) {
         int32_t windowId = QELXFindWindowByHandle((uint64_t)gone);
         if (windowId >= 0) {
            if (qelxWindowUpcalls.requestDestroyWindow != nullptr) {
               qelxWindowUpcalls.requestDestroyWindow((uint32_t)windowId);
            }
         }
      }
      break;
   }
   case PropertyNotify:
      QELXReceiveProperty(display, &event->xproperty);
      break;
   case SelectionRequest:
      QELX_ServeSelectionRequest(display, &event->xselectionrequest);
      break;
   case SelectionNotify: {
      const XSelectionEvent &notify = event->xselection;
      Atom utf8 = QELXlib_XInternAtom(display, "UTF8_STRING", False);
      if (notify.selection != XA_PRIMARY || notify.property != XA_PRIMARY ||
          (notify.target != XA_STRING && notify.target != utf8)) {
         break;
      }
      Atom type = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char *data = nullptr;
      // If QELXReceiveProperty has already read and deleted this property, the type comes back as
      // None and the text is not delivered a second time.
      if (QELXlib_XGetWindowProperty(display, notify.requestor, notify.property, 0,
                                     kPropertyLongs, True, notify.target, &type, &format,
                                     &items, &after, &data) == Success &&
          type != None && format == 8 && data != nullptr) {
         size_t bytes = items;
         std::vector<char> text;
         const char *delivered = QELXPropertyText(type, data, &bytes, &text);
         QELX_HandleClipboardText(delivered, (uint32_t)bytes);
      }
      if (data != nullptr) {
         QELXlib_XFree(data);
      }
      break;
   }
   default:
      break;
   }
}


// Common path of both callbacks, which keeps the order of the locks the same: host events first,
// then the QEL lock, released in reverse.
static void
QELXDispatchLocked(void)
{
   QELHostEventsLock_Acquire();
   QELLock_Acquire();
   QELX_DispatchEvent();
   QELLock_Release();
   QELHostEventsLock_Release();
}


void
QELX_OnXFdReadable(void *clientData)
{
   (void)clientData;
   QELXDispatchLocked();
}


void
QELX_OnEventsQueued(uint32_t slot)
{
   (void)slot;
   QELXDispatchLocked();
}


void
QELX_DispatchEvent(void)
{
   Display *display = XConnection_GetConsoleDisplay();
   if (display != nullptr) {
      QELXlib_XFlush(display);
      Window root = QELXlib_XDefaultRootWindow(display);
      // The display is fetched again on each turn because handling an event may end the
      // connection; the loop then stops instead of using a closed display. As only events already
      // queued are counted, XNextEvent has one to return and does not block.
      while (XConnection_GetConsoleDisplay() == display &&
             QELXlib_XEventsQueued(display, QueuedAlready) > 0) {
         XEvent event;
         QELXlib_XNextEvent(display, &event);
         if (qelxWindowUpcalls.backendFilterEvent != nullptr &&
             qelxWindowUpcalls.backendFilterEvent(&event)) {
            // The backend sees each event first and may keep it for itself.
            continue;
         }
         switch (event.type) {
         case KeyPress:
         case KeyRelease:
         case ButtonPress:
         case ButtonRelease:
         case MotionNotify:
         case EnterNotify:
         case LeaveNotify:
            QELXDispatchInput(display, root, &event);
            break;
         case Expose:
         case GraphicsExpose:
         case VisibilityNotify:
         case MapNotify:
            QELXDispatchWindowState(display, &event);
            break;
         case DestroyNotify:
         case PropertyNotify:
         case SelectionClear:
         case SelectionRequest:
         case SelectionNotify:
            QELXDispatchSelection(display, root, &event);
            break;
         default:
            /* XInput's presence event has an extension type of its own. */
            QELXInput_HandleEvent(display, &event);
            break;
         }
      }
   }
   // Sends out the requests made while handling events and posts a new callback if more events
   // were queued since the loop ended.
   QELX_ProcessEvents(true);
}


void
QELX_SyncDisplays(void)
{
   XConnection_SyncDisplays(false);
}


// Returns a serial that separates events before this moment from those after it. If the next
// request number is 812, the no-op takes 812 and 812 is returned: events up to 811 are old, and
// those made once the server has handled the no-op have 812 or more. Without a display it returns
// 0, a mark that filters nothing.
unsigned long
QELX_MarkSerial(void)
{
   Display *display = XConnection_GetConsoleDisplay();
   if (display == nullptr) {
      return 0;
   }
   // Holds off other threads between reading the number and sending the no-op; otherwise one of
   // their requests could take that serial.
   QELXlib_LockDisplay(display);
   unsigned long serial = XNextRequest(display);
   XNoOp(display);
   XFlush(display);
   if (XNextRequest(display) == serial && !qelx.serialWarned) {
      qelx.serialWarned = true;
      Log_Warning("QEL X: Failed to increment X11 serial.\n");
   }
   QELXlib_UnlockDisplay(display);
   return serial;
}


void
QELX_FakeKeyEvent(uint32_t usageCode, bool down)
{
   Display *display = XConnection_GetConsoleDisplay();
   if (display == nullptr || !xinfo.xtestAvailable) {
      return;
   }
   uint16_t scan = Keyboard_HIDUsageToScancode(usageCode);
   QELXlib_Lock();
   int keycode = XKeymap_ScancodeToKeycode(display, scan);
   QELXlib_Unlock();
   // A negative keycode means that the keymap has no key for this scancode; the event is then
   // silently left out.
   if (keycode >= 0) {
      QELXlib_XTestFakeKeyEvent(display, (unsigned)keycode, down, CurrentTime);
   }
}


// Pixels per host point for a window; a negative id stands for the grab window. The result is at
// least 1, also for an unknown window, so callers may divide by it.
uint32_t
QELX_PixelScale(int32_t windowId)
{
   if (windowId < 0) {
      windowId = QELXGrabWindow();
   }
   SWBWindow window;
   if (windowId < 0 || !QELXWindowCopy((uint32_t)windowId, &window) ||
       window.pixelScale == 0) {
      return 1;
   }
   return window.pixelScale;
}


/* Rounds down, so a pixel left of or above the origin is in the point before it. */
static int
QELXPixelsToPoints(int pixels, uint32_t scale)
{
   // The sum is done in 64 bits so that negating the smallest int does not overflow. At scale 2,
   // pixel 3 gives point 1 and pixel -1 gives -((1 + 1) / 2) = -1, where plain division would give
   // 0.
   int64_t s = scale;
   int64_t p = pixels >= 0 ? pixels / s : -((-(int64_t)pixels + s - 1) / s);
   return (int)p;
}


Point
QELX_PixelsToHostPoint(int32_t windowId, int x, int y)
{
   uint32_t scale = QELX_PixelScale(windowId);
   return Point{QELXPixelsToPoints(x, scale), QELXPixelsToPoints(y, scale)};
}


/* The pointer on the root window, in host points. */
void
QELX_GetPointerPosition(int *x, int *y)
{
   Display *display = XConnection_GetConsoleDisplay();
   if (display == nullptr) {
      return;
   }
   // The root window has no scale of its own, so the grab window's is used. Without a display the
   // function returns before this and leaves x and y as the caller set them.
   uint32_t scale = QELX_PixelScale(-1);
   Window root, child;
   int rootX = 0, rootY = 0, winX, winY;
   unsigned int mask;
   QELXlib_XQueryPointer(display, QELXlib_XDefaultRootWindow(display), &root, &child,
                         &rootX, &rootY, &winX, &winY, &mask);
   *x = QELXPixelsToPoints(rootX, scale);
   *y = QELXPixelsToPoints(rootY, scale);
}


void
QELX_UpdateUserTime(void)
{
   Display *display = XConnection_GetConsoleDisplay();
   time_t now = time(nullptr);
   // At most one update in five seconds, so frequent input does not cause a request to the server
   // each time.
   if (display == nullptr || now - qelx.lastUserTimeUpdate < 5) {
      return;
   }
   Atom atom = QELXlib_XInternAtom(display, "_NET_WM_USER_TIME", False);
   // Xlib takes format 32 data as an array of long, whatever the size of long on the platform, so
   // a 32-bit variable would be wrong here.
   long value = (long)now;
   QELXlib_XChangeProperty(display, QELXlib_XDefaultRootWindow(display), atom,
                           XA_CARDINAL, 32, PropModeReplace,
                           (const unsigned char *)&value, 1);
   qelx.lastUserTimeUpdate = now;
}


// Answers another client that wants the guest's text: the data goes into a property on the
// requestor's window, and then a SelectionNotify tells it so. A reply is sent in every case, as
// the requestor waits for one; property None in it means refusal.
void
QELX_ServeSelectionRequest(Display *display, const XSelectionRequestEvent *request)
{
   XEvent reply;
   memset(&reply, 0, sizeof reply);
   XSelectionEvent &notify = reply.xselection;
   notify.type = SelectionNotify;
   notify.send_event = True;
   notify.serial = 0;
   notify.display = display;
   notify.requestor = request->requestor;
   notify.selection = request->selection;
   notify.target = request->target;
   notify.time = request->time;
   // Older clients leave the property as None, and by convention the target's name is then used
   // for it.
   notify.property = request->property != None ? request->property : request->target;

   Atom utf8 = QELXlib_XInternAtom(display, "UTF8_STRING", False);
   Atom compound = QELXlib_XInternAtom(display, "COMPOUND_TEXT", False);
   Atom targets = QELXlib_XInternAtom(display, "TARGETS", False);
   bool haveText = qelGlobals.clipboardState != QEL_CLIPBOARD_RECEIVING &&
                   qelGlobals.clipboardLength != 0 && qelGlobals.clipboardBuffer != nullptr;

   if (!haveText) {
      notify.property = None;
   } else if (request->target == XA_STRING || request->target == utf8 ||
              request->target == compound) {
      const char *text = qelGlobals.clipboardBuffer;
      uint32_t length = qelGlobals.clipboardLength;
      std::vector<char> latin1;
      if (request->target == XA_STRING) {
         /* STRING is ISO 8859-1; the guest's text is UTF-8. */
         latin1.resize(length);
         length = QELX_Utf8ToLatin1(text, length, latin1.data());
         text = latin1.data();
      }
      QELXlib_XChangeProperty(display, request->requestor, notify.property, request->target,
                              8, PropModeReplace, (const unsigned char *)text, (int)length);
   } else if (request->target == targets) {
      // Atom is as wide as long, which is what Xlib expects for format 32 data.
      Atom list[3] = {XA_STRING, utf8, compound};
      QELXlib_XChangeProperty(display, request->requestor, notify.property, XA_ATOM, 32,
                              PropModeReplace, (const unsigned char *)list, 3);
   } else {
      notify.property = None;
   }
   QELXlib_XSendEvent(display, request->requestor, False, 0, &reply);
}


// Writes up to 2n bytes to out and no terminating zero. Byte 0xE9 becomes 0xC0 | 3 = 0xC3,
// followed by 0x80 | 0x29 = 0xA9; bytes below 0x80 are copied as they are.
uint32_t
QELX_Latin1ToUtf8(const char *in, uint32_t n, char *out)
{
   uint32_t o = 0;
   for (uint32_t i = 0; i < n; i++) {
      unsigned char c = (unsigned char)in[i];
      if (c >= 0x80) {
         out[o++] = (char)(0xc0 | c >> 6);
         c = (unsigned char)(0x80 | (c & 0x3f));
      }
      out[o++] = (char)c;
   }
   return o;
}


// out needs room for n bytes. The two bytes C3 A9 become the single byte E9; a character above
// 0xff, such as the three-byte euro sign, becomes one question mark.
uint32_t
QELX_Utf8ToLatin1(const char *in, uint32_t n, char *out)
{
   const unsigned char *p = (const unsigned char *)in;
   const unsigned char *end = p + n;
   uint32_t o = 0;
   while (p < end) {
      uint32_t cp = 0;
      int len = CodeSet_DecodeUtf8Char(p, end, &cp);
      /* A broken sequence is one unknown character; its first byte is skipped. */
      out[o++] = len > 0 && cp <= 0xff ? (char)cp : '?';
      p += len > 0 ? len : 1;
   }
   return o;
}


// Recognises copied files, either as text that begins with a file URL or as a "copy" or "cut" line
// followed by one. "copy\nfile:/a" starts the search at 5 and matches; "copy\nhello" does not and
// counts as plain text.
bool
QELX_ClipboardTextIsFileList(const char *text, uint32_t length)
{
   static const char fileUrl[] = "file:/";
   const size_t urlLen = sizeof fileUrl - 1;
   if (length >= urlLen && memcmp(text, fileUrl, urlLen) == 0) {
      return true;
   }
   uint32_t pos;
   if (length >= 5 && memcmp(text, "copy\n", 5) == 0) {
      pos = 5;
   } else if (length >= 4 && memcmp(text, "cut\n", 4) == 0) {
      pos = 4;
   } else {
      return false;
   }
   while (pos < length &&
          (text[pos] == ' ' || text[pos] == '\n' || text[pos] == '\r')) {
      pos++;
   }
   // pos never goes beyond length, so the unsigned difference cannot wrap.
   return length - pos >= urlLen && memcmp(text + pos, fileUrl, urlLen) == 0;
}


/*
 * Where text longer than n bytes is cut: before a UTF-8 sequence that the
 * cut at n would split (ISO 8859-1 text doubles in UTF-8, so a cut often
 * falls inside a character), so that the guest gets no broken one.
 */
static uint32_t
QELXCharacterCut(const char *text, uint32_t n)
{
   // Reads text[n], so the text must be longer than n bytes. If byte 65435 is A9 and byte 65434 is
   // C3, the cut moves to 65434 and the whole character is left out. Three steps are enough, as a
   // UTF-8 character has at most three continuation bytes.
   for (int back = 0; back < 3 && n > 0 && ((unsigned char)text[n] & 0xc0) == 0x80; back++) {
      n--;
   }
   return n;
}


// Takes one piece of host clipboard data. An INCR announcement starts gathering, text is appended
// during such a transfer or otherwise delivered at once, and an empty piece ends the transfer and
// delivers what was gathered.
void
QELX_ReceiveClipboardData(bool incr, const char *text, size_t items)
{
   QELXHostClipboard &hc = qelx.hostClipboard;
   size_t bytes = text != nullptr ? strnlen(text, items) : 0;

   if (incr) {
      hc.length = 0;
      hc.incrActive = true;
   } else if (bytes > 1 || (bytes == 1 && text[0] != '\n' && text[0] != '\r')) {
      if (hc.incrActive && hc.done) {
         /* The guest has its first 65435 bytes; the rest is not wanted. */
      } else if (hc.incrActive) {
         // With 60000 bytes gathered and 6000 more arriving, 5436 are copied to fill the buffer,
         // the text is cut at 65435 or just before, and it is delivered without waiting for the
         // end of the transfer.
         if (hc.length + bytes <= kClipboardSize) {
            memcpy(hc.buffer + hc.length, text, bytes);
            hc.length += (uint32_t)bytes;
         } else {
            memcpy(hc.buffer + hc.length, text, kClipboardSize - hc.length);
            hc.length = kClipboardSize;
            uint32_t cut = QELXCharacterCut(hc.buffer, kClipboardCut);
            hc.buffer[cut] = '\0';
            QELXDeliver(cut);
            hc.done = true;
         }
      } else {
         size_t n = bytes <= kClipboardCut ? bytes : QELXCharacterCut(text, kClipboardCut);
         memcpy(hc.buffer, text, n);
         hc.buffer[n] = '\0';
         hc.length = (uint32_t)n;
         QELXDeliver(hc.length);
         hc.done = true;
         hc.requestPending = false;
      }
   } else {
      /* Empty text, or a lone line end: the end of an incremental transfer. */
      if (!hc.done) {
         // The pieces can add up to exactly 65436 bytes without reaching the overflow branch, so
         // the cut is made here in that case.
         if (hc.length == kClipboardSize) {
            hc.length = QELXCharacterCut(hc.buffer, kClipboardCut);
         }
         hc.buffer[hc.length] = '\0';
         QELXDeliver(hc.length);
         hc.done = true;
      }
      hc.requestPending = false;
   }
}


// Last step for host text on its way to the guest. File lists are dropped here, so they never
// reach the guest as text.
void
QELX_HandleClipboardText(const char *text, uint32_t length)
{
   if (QELX_ClipboardTextIsFileList(text, length)) {
      return;
   }
   if (qelxWindowUpcalls.sendSelection != nullptr) {
      qelxWindowUpcalls.sendSelection(text, length);
   }
}


// Forgets the text gathered so far, but keeps requestPending and lastReceiveTime, which
// RequestSelection needs to judge an earlier request.
void
QELX_ResetClipboardReception(void)
{
   QELXHostClipboard &hc = qelx.hostClipboard;
   hc.buffer[0] = '\0';
   hc.length = 0;
   hc.incrActive = false;
   hc.done = false;
}


void
RequestSelection(void)
{
   Log_Info("QEL X: RequestSelection: queueing request with XConvertSelection\n");
   QELXHostClipboard &hc = qelx.hostClipboard;
   // While an answer is outstanding and data came in less than a second ago, a new request would
   // reset the buffer in the middle of a transfer. After a second without data the old request no
   // longer holds up a new one.
   if (hc.requestPending && QEL_NowUS() - hc.lastReceiveTime < 1000000) {
      return;
   }
   Display *display = XConnection_GetConsoleDisplay();
   QELX_ResetClipboardReception();
   Window window = QELXClipboardWindow();
   if (display == nullptr || window == 0) {
      return;
   }
   Atom clipboard = QELXlib_XInternAtom(display, "CLIPBOARD", False);
   Atom utf8 = QELXlib_XInternAtom(display, "UTF8_STRING", False);
   Atom selection = None;
   Window primaryOwner = QELXlib_XGetSelectionOwner(display, XA_PRIMARY);
   // PRIMARY is preferred and CLIPBOARD is the fallback. A selection that our own window owns is
   // passed over, since it would only bring the guest's own text back.
   if (primaryOwner != None && primaryOwner != window) {
      selection = XA_PRIMARY;
   } else {
      Window clipboardOwner = QELXlib_XGetSelectionOwner(display, clipboard);
      if (clipboardOwner != None && clipboardOwner != window) {
         selection = clipboard;
      }
   }
   if (selection == None) {
      return;
   }
   /* The property is named like the selection, so reception knows which it is. */
   QELXlib_XConvertSelection(display, selection, utf8, selection, window, CurrentTime);
   hc.requestPending = true;
}


void
QELX_SetClipboardOwner(void)
{
   Display *display = XConnection_GetConsoleDisplay();
   Window window = QELXClipboardWindow();
   if (display == nullptr || window == 0) {
      return;
   }
   Atom clipboard = QELXlib_XInternAtom(display, "CLIPBOARD", False);
   bool haveText = qelGlobals.clipboardState != QEL_CLIPBOARD_RECEIVING &&
                   qelGlobals.clipboardLength != 0;
   if (haveText) {
      // Both selections are claimed, so the guest's text can be pasted with the middle button as
      // well as with the paste command.
      QELXlib_XSetSelectionOwner(display, clipboard, window, CurrentTime);
      QELXlib_XSetSelectionOwner(display, XA_PRIMARY, window, CurrentTime);
   } else {
      // Giving up a selection sets its owner to None, which would also take it from another
      // client, so it is done only while the owner is still our window.
      if (QELXlib_XGetSelectionOwner(display, clipboard) == window) {
         QELXlib_XSetSelectionOwner(display, clipboard, None, CurrentTime);
      }
      if (QELXlib_XGetSelectionOwner(display, XA_PRIMARY) == window) {
         QELXlib_XSetSelectionOwner(display, XA_PRIMARY, None, CurrentTime);
      }
   }
   QELXlib_XFlush(display);
}


void
QELX_WarpPointer(uint32_t windowId, const Point *point)
{
   Display *display = XConnection_GetConsoleDisplay();
   Point host;
   if (display == nullptr || qelxWindowUpcalls.windowToHostPoint == nullptr ||
       !qelxWindowUpcalls.windowToHostPoint(windowId, point, &host)) {
      return;
   }
   /* The host point's first pixel. */
   int64_t scale = QELX_PixelScale((int32_t)windowId);
   int64_t px = (int64_t)host.x * scale, py = (int64_t)host.y * scale;
   // The X protocol carries these coordinates as signed 16-bit numbers. Point 20000 at scale 2 is
   // pixel 40000; it is held at 32767 instead of wrapping to a negative position.
   px = px > INT16_MAX ? INT16_MAX : px < INT16_MIN ? INT16_MIN : px;
   py = py > INT16_MAX ? INT16_MAX : py < INT16_MIN ? INT16_MIN : py;
   QELXlib_XWarpPointer(display, None, QELXlib_XDefaultRootWindow(display), 0, 0, 0, 0,
                        (int)px, (int)py);
   // The mark is taken after the warp, so the motion caused by the warp has a lower serial.
   // QELXDispatchInput drops it while ungrabbed, and it cannot start a grab.
   qelx.mouseUngrabSerial = QELX_MarkSerial();
}


void
QELX_NudgePointer(void)
{
   QELLock_Acquire();
   Display *display = XConnection_GetConsoleDisplay();
   if (display != nullptr && QELXIsGrabbed() && xinfo.xtestAvailable &&
       qelGlobals.config.qel_x_fakeUserActivityWhileGrabbed) {
      // A relative motion of (0, 0) leaves the pointer where it is.
      QELXlib_XTestFakeRelativeMotionEvent(display, 0, 0, CurrentTime);
   }
   QELLock_Release();
}


bool
QELX_PointerOverWindow(uint32_t windowId)
{
   Display *display = XConnection_GetConsoleDisplay();
   if (display == nullptr || qelxInputUpcalls.isAbsolute == nullptr ||
       !qelxInputUpcalls.isAbsolute()) {
      return false;
   }
   uint64_t native = 0, backendHandle = 0;
   QELXWindowHandles(windowId, &native, &backendHandle);
   if (native == 0) {
      return false;
   }
   Window root, child = None;
   int rootX, rootY, winX, winY;
   unsigned int mask;
   QELXlib_XQueryPointer(display, (Window)native, &root, &child, &rootX, &rootY, &winX, &winY,
                         &mask);
   return child == None;
}


// Gives the window's top left corner on the root window in X pixels, not in host points. It
// returns 0 without a display and then leaves out untouched.
int
QELX_GetWindowRootOrigin(const SWBWindow *window, Point *out)
{
   Display *display = XConnection_GetConsoleDisplay();
   if (display == nullptr) {
      return 0;
   }
   Window child;
   int x = 0, y = 0;
   int status = QELXlib_XTranslateCoordinates(display, (Window)window->hostWindow,
                                              QELXlib_XDefaultRootWindow(display), 0, 0, &x,
                                              &y, &child);
   out->x = x;
   out->y = y;
   return status;
}


void
QELX_ResetMouseGrab(void)
{
   X11Mouse_ResetGrab();
}


// Makes the guest's cursor shape the host cursor; a null shape stands for no shape. False means
// the shape was not taken, and the host cursor stays as it was.
bool
QELX_CreateCursor(const RasterCursor *shape)
{
   static bool warnedNoXcursor = false;
   if (!xinfo.connected) {
      return false;
   }
   if (shape != nullptr && shape->type == RASTER_CURSOR_MASKED &&
       qelGlobals.config.qel_noColorHostCursor) {
      Log_Info("QEL: Color Cursor unsupported.\n");
      return false;
   }
   if (!XInfo_ARGBCursorsSupported()) {
      if (!warnedNoXcursor) {
         warnedNoXcursor = true;
         Log_Info("QEL X: XCursor not supported. Not using Host Cursor mode.\n");
      }
      return false;
   }
   if (shape == nullptr) {
      QELX_SetHostCursor(0);
      return true;
   }
   // Only alpha cursors can be turned into a host cursor, so a masked one ends here even when the
   // option checked above is off.
   if (shape->type != RASTER_CURSOR_ALPHA) {
      Log_Info("QEL: Unknown cursor format.\n");
      return false;
   }
   int32_t max = qelGlobals.config.qel_maxHostCursorSize;
   if ((int64_t)shape->width > max || (int64_t)shape->height > max) {
      Log_Info("QEL X: Cursor image is too large for host wh(%d, %d) max=%d\n",
               (int)shape->width, (int)shape->height, (int)max);
      return false;
   }
   Cursor cursor = XInfo_CreateARGBCursor((int)shape->hotX, (int)shape->hotY, (int)shape->width,
                                          (int)shape->height,
                                          (const uint32_t *)shape->alphaImage);
   if (cursor == 0) {
      Log_Info("QEL X: Failed to create X cursor.\n");
      return false;
   }
   // The new cursor now belongs to xinfo.currentCursor, and the next QELX_SetHostCursor frees it.
   QELX_SetHostCursor(cursor);
   return true;
}


void
QELX_SetHostCursor(Cursor cursor)
{
   Display *display = XConnection_GetConsoleDisplay();
   if (display == nullptr) {
      return;
   }
   // The invisible cursor is shared and used again later, so it is never freed here. The server
   // keeps a freed cursor alive while a window or grab still shows it, so freeing it before the
   // new one is set is fine.
   if (xinfo.currentCursor != 0 && xinfo.currentCursor != xinfo.invisibleCursor) {
      QELXlib_XFreeCursor(display, xinfo.currentCursor);
   }
   // Cursor 0 stays 0 when the option asks for a visible pointer, which gives the window its
   // parent's cursor; otherwise the invisible cursor takes its place.
   xinfo.currentCursor =
      cursor != 0 || qelGlobals.config.qel_showCursor ? cursor : xinfo.invisibleCursor;
   bool grabInput = qelGlobals.config.qel_enableGrabbingInput;
   // During an active pointer grab the grab's cursor is the one shown, so a cursor defined on the
   // windows would have no effect until the grab ended.
   if (QELXIsGrabbed() && grabInput) {
      QELXlib_XChangeActivePointerGrab(display, kPointerGrabMask, xinfo.currentCursor,
                                       CurrentTime);
   } else {
      const BitVector *ids = QELXWindowIdSet();
      uint32_t id = 0;
      while (ids != nullptr && BitVector_NextBit32(ids, id, true, &id)) {
         const SWBWindowRecord *record = QELXLookup((int32_t)id);
         // Windows that can take the grab are left out while input grabbing is enabled; they show
         // the new cursor through the grab instead.
         if (record != nullptr && (record->def.flags & SWB_WINDOW_ENABLE_MOUSE) != 0 &&
             !(grabInput && (record->def.flags & SWB_WINDOW_ALLOW_QEL_GRAB) != 0)) {
            uint64_t native = 0, backendHandle = 0;
            QELXWindowHandles(id, &native, &backendHandle);
            if (backendHandle != 0) {
               QELXlib_XDefineCursor(display, (Window)backendHandle, xinfo.currentCursor);
            }
         }
         id++;
      }
   }
   QELXlib_XFlush(display);
}


QELXSerialMarks
QELX_GetSerialMarks(void)
{
   return {qelx.mouseGrabSerial, qelx.mouseUngrabSerial, qelx.keyboardGrabSerial,
           qelx.keyboardUngrabSerial};
}


// Replaces all four marks. To change only one, start from the values of QELX_GetSerialMarks, or
// the others are lost.
void
QELX_SetSerialMarks(const QELXSerialMarks *marks)
{
   qelx.mouseGrabSerial = marks->mouseGrab;
   qelx.mouseUngrabSerial = marks->mouseUngrab;
   qelx.keyboardGrabSerial = marks->keyboardGrab;
   qelx.keyboardUngrabSerial = marks->keyboardUngrab;
}
