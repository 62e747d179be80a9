/*
 * qelX.cpp --
 *
 *    Life cycle of the X layer, the host connect, the event loop of the
 *    console display on the qel thread and serving the guest's clipboard
 *    text to X clients.
 */
#include <string.h>
#include <time.h>

#include <X11/Xatom.h>

#include "config.h"
#include "keyboard.h"
#include "log.h"
#include "mxuser.h"
#include "qel.h"
#include "qelLock.h"
#include "qelPoll.h"
#include "qelX.h"
#include "qelXInput.h"
#include "qelXlib.h"
#include "xconnection.h"

namespace {

struct QELXState {
   unsigned long mouseGrabSerial;
   unsigned long mouseUngrabSerial;
   unsigned long keyboardGrabSerial;
   unsigned long keyboardUngrabSerial;
   QELPollOwner eventsOwner;
   time_t lastUserTimeUpdate;
   bool serialWarned;
};

QELXState qelx;

} // namespace


bool
QELX_Init(void)
{
   QELXlib_Init();
   XConnection_Init();
   return true;
}


void
QELX_Exit(void)
{
   XConnection_Exit();
   QELXlib_Exit();
}


void
QELX_PowerOn(void)
{
   memset(&qelx, 0, sizeof qelx);
   XConnection_BuildPropName();
}


void
QELX_PowerOff(void)
{
}


bool
QELX_CheckExtensions(void)
{
   static bool hintedNoXkbOrXtest = false;
   static bool hintedNoXkb = false;

   if (!QELX_HostConnect()) {
      return false;
   }
   qelx.mouseGrabSerial = qelx.mouseUngrabSerial = 0;
   qelx.keyboardGrabSerial = qelx.keyboardUngrabSerial = 0;
   Display *display = XConnection_GetConsoleDisplay();
   QELXlib_XInternAtom(display, "_NELVOR_LOCK_0", False);
   QELXlib_XInternAtom(display, "CARDINAL", False);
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
      if (!qelx.eventsOwner.posted && XEventsQueued(display, QueuedAlready) > 0) {
         qelx.eventsOwner.posted = 1;
         if (!QELPoll_PostCallback(&qelx.eventsOwner, QELX_OnEventsQueued, 0)) {
            qelx.eventsOwner.posted = 0;
         }
      }
   }
   QELXlib_Unlock();
}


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
      while (XConnection_GetConsoleDisplay() == display &&
             QELXlib_XEventsQueued(display, QueuedAlready) > 0) {
         XEvent event;
         QELXlib_XNextEvent(display, &event);
         switch (event.type) {
         case KeyPress:
         case KeyRelease:
         case ButtonPress:
         case ButtonRelease:
         case MotionNotify:
         case EnterNotify:
         case LeaveNotify:
            /* Window-bound input goes to the grab and input handlers of the windows. */
            break;
         case SelectionRequest:
            /* Served for the root and, once windows exist, for the clipboard window. */
            if (event.xselectionrequest.owner == root) {
               QELX_ServeSelectionRequest(display, &event.xselectionrequest);
            }
            break;
         default:
            /* XInput's presence event has an extension type of its own. */
            QELXInput_HandleEvent(display, &event);
            break;
         }
      }
   }
   QELX_ProcessEvents(true);
}


void
QELX_SyncDisplays(void)
{
   XConnection_SyncDisplays(false);
}


unsigned long
QELX_MarkSerial(void)
{
   Display *display = XConnection_GetConsoleDisplay();
   if (display == nullptr) {
      return 0;
   }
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
   if (keycode >= 0) {
      QELXlib_XTestFakeKeyEvent(display, (unsigned)keycode, down, CurrentTime);
   }
}


void
QELX_GetPointerPosition(int *x, int *y)
{
   Display *display = XConnection_GetConsoleDisplay();
   if (display == nullptr) {
      return;
   }
   Window root, child;
   int rootX = 0, rootY = 0, winX, winY;
   unsigned int mask;
   QELXlib_XQueryPointer(display, QELXlib_XDefaultRootWindow(display), &root, &child,
                         &rootX, &rootY, &winX, &winY, &mask);
   *x = rootX;
   *y = rootY;
}


void
QELX_UpdateUserTime(void)
{
   Display *display = XConnection_GetConsoleDisplay();
   time_t now = time(nullptr);
   if (display == nullptr || now - qelx.lastUserTimeUpdate < 5) {
      return;
   }
   Atom atom = QELXlib_XInternAtom(display, "_NET_WM_USER_TIME", False);
   long value = (long)now;
   QELXlib_XChangeProperty(display, QELXlib_XDefaultRootWindow(display), atom,
                           XA_CARDINAL, 32, PropModeReplace,
                           (const unsigned char *)&value, 1);
   qelx.lastUserTimeUpdate = now;
}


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
      QELXlib_XChangeProperty(display, request->requestor, notify.property, request->target,
                              8, PropModeReplace,
                              (const unsigned char *)qelGlobals.clipboardBuffer,
                              (int)qelGlobals.clipboardLength);
   } else if (request->target == targets) {
      Atom list[3] = {XA_STRING, utf8, compound};
      QELXlib_XChangeProperty(display, request->requestor, notify.property, XA_ATOM, 32,
                              PropModeReplace, (const unsigned char *)list, 3);
   } else {
      notify.property = None;
   }
   QELXlib_XSendEvent(display, request->requestor, False, 0, &reply);
}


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
   return length - pos >= urlLen && memcmp(text + pos, fileUrl, urlLen) == 0;
}
