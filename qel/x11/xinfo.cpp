/*
 * xinfo.cpp --
 *
 *    What the X11 layer needs to know about the console display, read once
 *    at the first window: visual, pixmap format, vendor, the XKB, XTEST and
 *    Xinerama extensions, two modifier maps and an invisible cursor. The X
 *    error handlers live here too.
 */
#include <stdlib.h>
#include <string.h>

#include "config.h"
#include "log.h"
#include "mxuser.h"
#include "panic.h"
#include "qelLock.h"
#include "qelXlib.h"
#include "vm_assert.h"
#include "xconnection.h"

// The one shared record of the host display, filled by QELX_HostConnect and zeroed by
// QELX_HostDisconnect. It owns displayName, the two modifier maps and the cursors; the Display
// belongs to the connection module, and ownsConsoleRef says whether a reference to it must be
// given back.
XInfoState xinfo;


// Xlib calls this for each protocol error and ignores the return value. The error is kept twice:
// per connection when the display has a slot, and always in xinfo.lastError, which the cursor
// creation below reads. A later error overwrites an earlier one.
int
XInfo_ErrorHandler(Display *display, XErrorEvent *event)
{
   XConnectionError *slot = XConnection_GetErrorSlot(display);
   if (slot != nullptr) {
      memcpy(slot, event, sizeof *slot);
   }
   memcpy(&xinfo.lastError, event, sizeof xinfo.lastError);
   // Errors raised inside a GLX call are logged even when the setting is off.
   if (Config_GetBool(false, "qel.x.printXError") || xinfo.glxCallDepth != 0) {
      char text[80];
      XGetErrorText(display, event->error_code, text, sizeof text);
      Log_Info("XINFO: XErrorEvent: knownDisplay=%d, request %d.%d, error %d: %s\n",
               slot != nullptr, event->request_code, event->minor_code,
               event->error_code, text);
   }
   return 0;
}


// Xlib calls this when the connection is lost. It ends the process if such a handler returns, so
// the handler goes through Panic to leave a message first.
int
XInfo_IOErrorHandler(Display *display)
{
   (void)display;
   /* The host-connected flags stay as they are: nothing reads them after the panic below. */
   if (Config_GetBool(false, "qel.x.skipCoreDumpOnXIOError")) {
      Panic_SetCoreDumpOnPanic(false);
   }
   Panic("XINFO: IO fatal error.\n");
}


// Zeroes the record without freeing what it points to, so owned members must be released
// beforehand. This also resets lastError and glxCallDepth. The Xlib lock keeps code that holds it
// from seeing a half-cleared record.
static void
XInfoClear(void)
{
   QELXlib_Lock();
   memset(&xinfo, 0, sizeof xinfo);
   QELXlib_Unlock();
}


// Also used to undo a connect that failed halfway, so each resource is checked before it is freed.
// The cursors need the connection and therefore go before it is closed.
void
QELX_HostDisconnect(void)
{
   Log_Info("XINFO: Disconnecting\n");
   xinfo.connected = false;
   if (xinfo.emptyModMap != nullptr) {
      QELXlib_XFreeModifiermap(xinfo.emptyModMap);
   }
   if (xinfo.defaultModMap != nullptr) {
      QELXlib_XFreeModifiermap(xinfo.defaultModMap);
   }
   if (xinfo.display != nullptr) {
      if (xinfo.currentCursor != 0) {
         QELXlib_XFreeCursor(xinfo.display, xinfo.currentCursor);
      }
      // Both fields hold the same cursor after connecting, and it must be freed once only.
      if (xinfo.invisibleCursor != 0 && xinfo.invisibleCursor != xinfo.currentCursor) {
         QELXlib_XFreeCursor(xinfo.display, xinfo.invisibleCursor);
      }
   }
   // XInfoClear wipes the flag, so it is saved first. The display is closed last, when nothing in
   // xinfo refers to it any more.
   bool owns = xinfo.ownsConsoleRef;
   free(xinfo.displayName);
   XInfoClear();
   if (owns) {
      XConnection_CloseConsoleDisplay();
   }
}


/* The modifier map the program installs when the host's is unusable. */
static XModifierKeymap *
XInfoCreateDefaultModMap(void)
{
   static const KeyCode keys[8][4] = {
      {50, 62, 0, 0},       /* Shift */
      {66, 0, 0, 0},        /* Lock */
      {37, 105, 0, 0},      /* Control */
      {64, 108, 205, 0},    /* Mod1 */
      {77, 0, 0, 0},        /* Mod2 */
      {0, 0, 0, 0},         /* Mod3 */
      {133, 134, 206, 207}, /* Mod4 */
      {92, 203, 0, 0},      /* Mod5 */
   };
   // Four keys per modifier gives an array of 8 * 4 = 32 entries, the size of the table above. A
   // change to the table's width must be made here too. Zeros are unused places.
   XModifierKeymap *map = QELXlib_XNewModifiermap(4);
   if (map != nullptr) {
      memcpy(map->modifiermap, keys, sizeof keys);
   }
   return map;
}


// Fills xinfo in order and returns false at the first requirement that is not met. What was
// created up to then stays in xinfo for QELX_HostDisconnect to release, so nothing is undone here.
// xinfo.display must already be open.
static bool
XInfoConnectSteps(void)
{
   Display *display = xinfo.display;
   Log_Info("XINFO: X fd is %d\n", QELXlib_XConnectionNumber(display));
   const char *name = QELXlib_XDisplayString(display);
   xinfo.displayName = strdup(name != nullptr ? name : "");
   xinfo.isLocal = xinfo.displayName[0] == ':';
   int screen = QELXlib_XDefaultScreen(display);
   Window root = QELXlib_XRootWindow(display, screen);
   QELXlib_XGetWindowAttributes(display, root, &xinfo.rootAttributes);

   XVisualInfo templ;
   memset(&templ, 0, sizeof templ);
   // VisualIDMask makes the ID the only field compared, so the search returns the screen's default
   // visual.
   templ.visualid = QELXlib_XVisualIDFromVisual(QELXlib_XDefaultVisual(display, screen));
   int count = 0;
   XVisualInfo *visuals = QELXlib_XGetVisualInfo(display, VisualIDMask, &templ, &count);
   if (visuals == nullptr || count == 0) {
      Log_Warning("XINFO: Failed to get X server visual information (visual ID %ld).\n",
                  (long)templ.visualid);
      return false;
   }
   // Copied by value, because the list is freed on the next line.
   xinfo.visualInfo = visuals[0];
   QELXlib_XFree(visuals);
   if (count > 1) {
      Log_Warning("XINFO: there are too many (%d) X server visuals (visual ID %ld).\n",
                  count, (long)templ.visualid);
      return false;
   }
   if (xinfo.visualInfo.depth == 32) {
      Log_Warning("XINFO: 32 bit depth is not supported. Configure the X server for a "
                  "depth of 8, 15, 16, or 24 bits.\n");
      return false;
   }

   int formats = 0;
   bool matched = false;
   XPixmapFormatValues *list = QELXlib_XListPixmapFormats(display, &formats);
   for (int i = 0; list != nullptr && i < formats; i++) {
      if (list[i].depth == xinfo.visualInfo.depth) {
         if (matched) {
            Log_Info("XINFO: more than one pixmapFormat matches depth %d\n",
                     list[i].depth);
         }
         // If several formats match, the last one is kept. With no match the field stays zero from
         // XInfoClear.
         xinfo.pixmapFormat = list[i];
         matched = true;
      }
   }
   if (list != nullptr) {
      QELXlib_XFree(list);
   }
   Log_Info("XINFO: depth %d bpp %d class %d\n", xinfo.visualInfo.depth,
            xinfo.pixmapFormat.bits_per_pixel, xinfo.visualInfo.c_class);

   int32_t release = Config_GetLong(0, "xinfo.vendorRelease");
   // A non-zero setting replaces the server's own release number; 0 means to ask the server.
   xinfo.vendorRelease = release != 0 ? release : QELXlib_XVendorRelease(display);
   xinfo.isXFree86 = !Config_GetBool(false, "xinfo.notXFree86");
   Log_Info("XINFO:  ServerVendor: \"%s\"\n", QELXlib_XServerVendor(display));
   Log_Info("XINFO: VendorRelease: %d\n", xinfo.vendorRelease);
   if (!xinfo.isXFree86) {
      Log_Info("XINFO: X Server will NOT be treated as X.Org compatible.\n");
   }

   xinfo.emptyModMap = QELXlib_XNewModifiermap(3);
   if (xinfo.emptyModMap == nullptr) {
      Log_Warning("XINFO: Cannot create X server empty modifier keymap.\n");
      return false;
   }
   // Three places for each of the 8 modifiers, all zero, so no key acts as a modifier.
   memset(xinfo.emptyModMap->modifiermap, 0, 8 * 3);
   xinfo.defaultModMap = XInfoCreateDefaultModMap();
   if (xinfo.defaultModMap == nullptr) {
      Log_Warning("XINFO: Cannot create X server default modifier keymap.\n");
      return false;
   }

   /* An invisible cursor: every pixel masked out. */
   XConnection_ClearErrorCode(&xinfo.lastError);
   static const char ones[32] = {
      -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
      -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
   };
   static const char zeros[32] = {0};
   // The mask decides which pixels are drawn. It is all zeros, so nothing shows, whatever the
   // source bitmap holds.
   Pixmap source = QELXlib_XCreateBitmapFromData(display, root, ones, 16, 16);
   Pixmap mask = QELXlib_XCreateBitmapFromData(display, root, zeros, 16, 16);
   XColor white, black;
   memset(&white, 0, sizeof white);
   memset(&black, 0, sizeof black);
   Colormap colormap = QELXlib_XDefaultColormap(display, screen);
   white.pixel = QELXlib_XWhitePixel(display, screen);
   black.pixel = QELXlib_XBlackPixel(display, screen);
   QELXlib_XQueryColor(display, colormap, &white);
   QELXlib_XQueryColor(display, colormap, &black);
   xinfo.invisibleCursor = QELXlib_XCreatePixmapCursor(display, source, mask, &black,
                                                       &white, 0, 0);
   xinfo.currentCursor = xinfo.invisibleCursor;
   QELXlib_XFreePixmap(display, source);
   QELXlib_XFreePixmap(display, mask);
   // Requests fail asynchronously. The round trip makes sure that an error from the cursor calls
   // has reached XInfo_ErrorHandler before lastError, cleared above, is read.
   QELXlib_XSync(display, False);
   uint8_t code = XConnection_ErrorCode(&xinfo.lastError);
   if (code != 0) {
      char text[512];
      QELXlib_XGetErrorText(display, code, text, sizeof text);
      Log_Warning("XINFO: Cannot create invisible cursor: %s.\n", text);
      return false;
   }
   if (xinfo.invisibleCursor == 0) {
      Log_Warning("XINFO: Cannot create invisible cursor.\n");
      return false;
   }

   // The version goes in as the one wanted and comes back as the server's. If XKB is switched off
   // the query is not made, and the log shows 1.0.
   xinfo.xkbMajor = 1;
   xinfo.xkbMinor = 0;
   xinfo.xkbAvailable = !Config_GetBool(false, "xinfo.noXKB") &&
                        QELXlib_XkbQueryExtension(display, &xinfo.xkbOpcode,
                                                  &xinfo.xkbEventBase,
                                                  &xinfo.xkbErrorBase, &xinfo.xkbMajor,
                                                  &xinfo.xkbMinor);
   Log_Info("XINFO: XKB %s, version %d.%d\n",
            xinfo.xkbAvailable ? "available" : "unavailable", xinfo.xkbMajor,
            xinfo.xkbMinor);
   static const char *const indicators[3] = {"Scroll Lock", "Num Lock", "Caps Lock"};
   for (int i = 0; i < 3; i++) {
      // False creates the atom when the server does not have it yet.
      xinfo.indicatorAtoms[i] = QELXlib_XInternAtom(display, indicators[i], False);
   }

   xinfo.xtestAvailable = !Config_GetBool(false, "xinfo.noXTEST") &&
                          QELXlib_XTestQueryExtension(display, &xinfo.xtestEventBase,
                                                      &xinfo.xtestErrorBase,
                                                      &xinfo.xtestMajor,
                                                      &xinfo.xtestMinor);
   Log_Info("XINFO: XTEST %s, version %d.%d\n",
            xinfo.xtestAvailable ? "available" : "unavailable", xinfo.xtestMajor,
            xinfo.xtestMinor);

   // One screen is assumed unless Xinerama is active and returns its list.
   xinfo.xineramaScreens = 1;
   int event, error;
   if (QELXlib_XineramaQueryExtension(display, &event, &error)) {
      Log_Info("XINFO: Xinerama available\n");
      if (QELXlib_XineramaIsActive(display)) {
         int screens = 0;
         XineramaScreenInfo *info = QELXlib_XineramaQueryScreens(display, &screens);
         if (info != nullptr) {
            xinfo.xineramaScreens = screens;
            QELXlib_XFree(info);
         }
      }
   } else {
      Log_Info("XINFO: Xinerama unavailable\n");
   }
   // Set as the last step, so a non-zero root window means that all the steps above have
   // succeeded.
   xinfo.rootWindow = root;
   return true;
}


bool
QELX_HostConnect(void)
{
   // Starting from zeros lets a failed attempt be undone correctly: fields not reached yet read as
   // nothing to free.
   XInfoClear();
   xinfo.connected = true;

   if (!XConnection_OpenConsoleDisplay()) {
      Log_Warning("Cannot open display.\n");
      xinfo.connected = false;
      return false;
   }
   // Noted before the remaining steps, so that a failure in them also gives the console reference
   // back.
   xinfo.ownsConsoleRef = true;
   xinfo.display = XConnection_GetConsoleDisplay();
   if (!XInfoConnectSteps()) {
      QELX_HostDisconnect();
      return false;
   }
   return true;
}


// Returns 0 when there is no console display, a size is not positive or the image cannot be
// created. The cursor is not stored in xinfo, so the caller has to free it.
Cursor
XInfo_CreateARGBCursor(int xHot, int yHot, int width, int height, const uint32_t *pixels)
{
   Display *display = XConnection_GetConsoleDisplay();
   if (display == nullptr || width <= 0 || height <= 0) {
      return 0;
   }
   XcursorImage *image = QELXlib_XcursorImageCreate(width, height);
   if (image == nullptr) {
      return 0;
   }
   image->xhot = (XcursorDim)xHot;
   image->yhot = (XcursorDim)yHot;
   // pixels must hold width * height values of 4 bytes without gaps between rows; a 64 by 64
   // cursor takes 16384 bytes.
   memcpy(image->pixels, pixels, (size_t)width * (size_t)height * 4);
   Cursor cursor = QELXlib_XcursorImageLoadCursor(display, image);
   QELXlib_XcursorImageDestroy(image);
   return cursor;
}


bool
XInfo_ARGBCursorsSupported(void)
{
   // The setting answers before the display is looked at, so the result is true even with no
   // connection open.
   if (Config_GetBool(false, "qel.skipARGBCursorCheck")) {
      return true;
   }
   Display *display = XConnection_GetConsoleDisplay();
   return display != nullptr && QELXlib_XcursorSupportsARGB(display);
}
