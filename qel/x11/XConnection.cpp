/*
 * XConnection.cpp --
 *
 *    Opening, sharing and closing the console and rendering X displays.
 *    A reserve of duplicated pipe descriptors keeps low numbers free, so
 *    that each X socket lands below 1024 however many files are open; one
 *    descriptor is given back just before a connection is made.
 */
#include <dlfcn.h>
#include <mutex>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <X11/Xatom.h>

#include "base64.h"
#include "config.h"
#include "hostinfo.h"
#include "log.h"
#include "qelVmdbX11.h"
#include "mxuser.h"
#include "nodePool.h"
#include "poll.h"
#include "posix.h"
#include "qel.h"
#include "qelX.h"
#include "qelXInput.h"
#include "qelMemMgr.h"
#include "qelLock.h"
#include "qelXlib.h"
#include "random.h"
#include "vm_assert.h"
#include "vthread.h"
#include "xconnection.h"

/* Periodic and read, plus the two bits the X descriptor has always carried. */
#define XCONNECTION_POLL_FLAGS ((PollFlags)0x27)

static_assert(sizeof(XErrorEvent) == sizeof(XConnectionError), "five words");

namespace {

struct XConnectionState {
   bool initialized;
   MXUserExclLock *fdsLock;
   MXUserExclLock *propLock;
   int pipeFd;
   NodePool *pool;
   NodeList reservedFds;
   uint32_t reservedCount;
   char propName[128];
   bool propNameBuilt;
   bool xinputEnabled;
   void *xiLibHandle;
   bool pollRegistered;
   XConnectionRef consoleRef;
   XConnectionRef renderingRef;
   uint64_t randomState;
   /* The display string the UI's control session named last, kept past the session. */
   char *controlDisplayString;
};

XConnectionState xconn = {false, nullptr, nullptr, -1, nullptr, {}, 0, {}, false,
                          false, nullptr, false, {}, {}, 0, nullptr};

/*
 * The console display opened ahead of the first window, on a thread of its
 * own, for the name the console would take at power-on. No one sees it
 * until the first console open, which takes it when the name is still the
 * same (the connection and the answers Xlib keeps per display are then
 * ready) and closes it otherwise.
 */
struct XConnectionEarly {
   VThreadID tid;
   char *name;
   char *xiLibName;
   bool queryXkb;
   Display *display;
   /* The XInput set-up made on the early display, for the console to take with it. */
   void *xiLibHandle;
   bool xinputEnabled;
   /*
    * Held by the thread except while it connects. finished: its last step,
    * after which it is waited for; left: the X layer ended while it was
    * connecting, so the thread touches nothing of the layer's again.
    */
   std::mutex lock;
   bool finished;
   bool left;
};

/* The early open under way or done, or null. */
XConnectionEarly *xearly;
/*
 * An early open still connecting when the X layer ended (a server that
 * accepts and never answers): left to its thread, which may never end,
 * rather than holding the program's exit.
 */
XConnectionEarly *xearlyLeft;

} // namespace

uint8_t
XConnection_ErrorCode(const XConnectionError *error)
{
   XErrorEvent event;
   memcpy(&event, error, sizeof event);
   return event.error_code;
}

void
XConnection_ClearErrorCode(XConnectionError *error)
{
   XErrorEvent event;
   memcpy(&event, error, sizeof event);
   event.error_code = 0;
   memcpy(error, &event, sizeof event);
}


/* Reserves up to count descriptors; returns how many were reserved. */
static uint32_t
XConnectionReserveFds(uint32_t count)
{
   uint32_t reserved = 0;
   MXUser_AcquireExclLock(xconn.fdsLock);
   while (reserved < count) {
      int fd = dup(xconn.pipeFd);
      if (fd < 0) {
         Log_Info("XConnection: failed to reserve fd.\n");
         break;
      }
      if (fd >= 1024) {
         close(fd);
         Log_Info("XConnection: Try to reserve fd %d for X connection.\n", fd);
         break;
      }
      NodeListNode *node = NodeList_NewNode(&xconn.reservedFds);
      if (node == nullptr) {
         close(fd);
         break;
      }
      memcpy(NODELIST_PAYLOAD(node), &fd, sizeof fd);
      NodeList_Append(&xconn.reservedFds, node);
      xconn.reservedCount++;
      if (fd >= 256) {
         Log_Info("XConnection: Reserved fd %d for X connection (above %d mark).\n",
                  fd, 256);
      } else {
         Log_Info("XConnection: Reserved fd %d for X connection.\n", fd);
      }
      reserved++;
   }
   MXUser_ReleaseExclLock(xconn.fdsLock);
   return reserved;
}


/* Takes the oldest reserved descriptor off the list; -1 when there is none. */
static int
XConnectionTakeReservedFd(void)
{
   NodeListNode *node = xconn.reservedFds.head;
   if (node == nullptr) {
      return -1;
   }
   int fd;
   memcpy(&fd, NODELIST_PAYLOAD(node), sizeof fd);
   xconn.reservedFds.head = node->next;
   if (xconn.reservedFds.head == nullptr) {
      xconn.reservedFds.tail = nullptr;
   }
   NodePool_Put(node, xconn.reservedFds.pool);
   xconn.reservedCount--;
   return fd;
}


static void
XConnectionCloseReserve(void)
{
   for (int fd = XConnectionTakeReservedFd(); fd >= 0; fd = XConnectionTakeReservedFd()) {
      close(fd);
   }
}


uint32_t
XConnection_ReservedCount(void)
{
   return xconn.reservedCount;
}


bool
XConnection_IsInitialized(void)
{
   return xconn.initialized;
}


void
XConnection_Init(void)
{
   memset(&xconn, 0, sizeof xconn);
   xconn.pool = NodePool_Create(4, 32);
   xconn.fdsLock = MXUser_CreateExclLock("QELXConnFdsLock", 2000);
   xconn.propLock = MXUser_CreateExclLock("QELXConnPropLock", 1998);
   VERIFY(xconn.pool != nullptr && xconn.fdsLock != nullptr && xconn.propLock != nullptr);
   NodeList_Init(&xconn.reservedFds, xconn.pool);
   xconn.pipeFd = -1;
   xconn.randomState = (uint64_t)time(nullptr);

   int fds[2];
   if (pipe(fds) != 0) {
      Log_Warning("XConnection: %s: fail to open pipe.\n", __func__);
      XConnection_Exit();
      return;
   }
   xconn.pipeFd = fds[0];
   close(fds[1]);
   xconn.initialized = true;

   uint32_t reserved = XConnectionReserveFds(XCONNECTION_RESERVED_FDS);
   if (reserved < XCONNECTION_MIN_FDS) {
      Log_Warning("XConnection: %s: fail to reserve requested %d fds, reserved %d.\n",
                  __func__, XCONNECTION_MIN_FDS, reserved);
      XConnection_Exit();
   }
}


static void XConnectionDropRecord(XConnectionRecord *record);
static void XConnectionEndEarly(void);


void
XConnection_Exit(void)
{
   XConnectionEndEarly();
   XConnectionRecord *console = xconn.consoleRef.record;
   XConnectionRecord *rendering = xconn.renderingRef.record;
   xconn.consoleRef = {};
   xconn.renderingRef = {};
   if (console != nullptr) {
      XConnectionDropRecord(console);
   }
   if (rendering != nullptr) {
      XConnectionDropRecord(rendering);
   }
   if (xconn.pool != nullptr) {
      XConnectionCloseReserve();
      NodePool_Destroy(xconn.pool);
      xconn.pool = nullptr;
   }
   if (xconn.pipeFd >= 0) {
      close(xconn.pipeFd);
      xconn.pipeFd = -1;
   }
   if (xconn.fdsLock != nullptr) {
      MXUser_DestroyExclLock(xconn.fdsLock);
      xconn.fdsLock = nullptr;
   }
   if (xconn.propLock != nullptr) {
      MXUser_DestroyExclLock(xconn.propLock);
      xconn.propLock = nullptr;
   }
   free(xconn.controlDisplayString);
   xconn.controlDisplayString = nullptr;
   xconn.initialized = false;
}


void
XConnection_BuildPropName(void)
{
   RandomPCG32State rng;
   Random_PCG32Seed(&rng, Hostinfo_SystemTimerNS(), 0x5851f42dull);
   Random_PCG32(&rng);
   Random_PCG32(&rng);
   uint32_t draw = Random_PCG32(&rng);
   uint8_t bytes[2] = {(uint8_t)draw, (uint8_t)(draw >> 8)};
   char text[8];
   size_t len = 0;
   if (!Base64_Encode(bytes, sizeof bytes, text, sizeof text, &len)) {
      snprintf(text, sizeof text, "AAA=");
   }
   snprintf(xconn.propName, sizeof xconn.propName, "_%s_%s", "NELVOR", text);
   xconn.propNameBuilt = true;
   Log_Info("XConnection: %s Constructed X Prop string: \"%s\"\n",
            "XConnBuildXServerPropString", xconn.propName);
}


const char *
XConnection_PropName(void)
{
   return xconn.propNameBuilt ? xconn.propName : nullptr;
}


/*
 * Closes one reserved descriptor so that the connection takes a low
 * number; false when none is left.
 */
static bool
XConnectionFreeReservedFd(void)
{
   MXUser_AcquireExclLock(xconn.fdsLock);
   int fd = XConnectionTakeReservedFd();
   if (fd < 0) {
      MXUser_ReleaseExclLock(xconn.fdsLock);
      Log_Warning("XConnection: %s We are running out of reserved FDs for Display "
                  "connection!\n", "XOpenDisplayWrapper");
      return false;
   }
   Log_Info("XConnection: Close reserved fd %d\n", fd);
   close(fd);
   MXUser_ReleaseExclLock(xconn.fdsLock);
   return true;
}


/* After a failed open: the descriptor freed for it is reserved again. */
static void
XConnectionRestoreReservedFd(void)
{
   if (XConnectionReserveFds(1) != 1) {
      Log_Warning("XConnection: Failed to reserve a low number FD we just released, "
                  "we still have %d low number FD to use\n", (int)xconn.reservedCount);
   }
}


/* 0: open; 1: no reserved descriptor left; 2: XOpenDisplay failed. */
static int
XOpenDisplayWrapper(const char *displayString, Display **displayOut)
{
   *displayOut = nullptr;
   if (!xconn.initialized) {
      return 1;
   }
   if (!XConnectionFreeReservedFd()) {
      return 1;
   }
   Display *display = QELXlib_XOpenDisplay(displayString);
   if (display != nullptr) {
      *displayOut = display;
      return 0;
   }
   XConnectionRestoreReservedFd();
   return 2;
}


static void
XConnectionCloseDisplay(Display *display)
{
   QELXlib_XCloseDisplay(display);
   if (xconn.initialized && XConnectionReserveFds(1) != 1) {
      Log_Warning("XConnection: Failed to reserve a low number FD we just released, "
                  "we still have %d low number FD to use\n", (int)xconn.reservedCount);
   }
}


static void
XConnectionDropRecord(XConnectionRecord *record)
{
   if (--record->refCount > 0) {
      return;
   }
   XConnectionCloseDisplay(record->display);
   QELMemMgr_Free(QELMemKind_XConnection, record);
}


/* Checks one read-back of the comparison property; logs the first mismatch. */
static bool
XConnectionCheckProperty(Display *display, Atom atom, uint32_t value, bool onNew)
{
   Atom type = None;
   int format = 0;
   unsigned long items = 0, remaining = 0;
   unsigned char *data = nullptr;
   const char *what = onNew ? "readback" : "comparison";
   int status = QELXlib_XGetWindowProperty(display, QELXlib_XDefaultRootWindow(display),
                                           atom, 0, 1, False, AnyPropertyType, &type,
                                           &format, &items, &remaining, &data);
   bool ok = false;
   if (status != Success) {
      if (onNew) {
         Log_Info("XConnection: %s Verification: get root window property failed: "
                  "status=%d\n", "XConnectionCompareDisplays", status);
      } else {
         Log_Info("XConnection: %s Verification: get root window property failed, "
                  "status %d, comparison failed!\n", "XConnectionCompareDisplays", status);
      }
   } else if (type != XA_INTEGER) {
      Log_Info("XConnection: %s Verification: property type Atom Id 0x%lx unknown, "
               "expecting XA_INTEGER=0x%lx, %s failed!\n", "XConnectionCompareDisplays",
               (unsigned long)type, (unsigned long)XA_INTEGER, what);
   } else if (format != 32) {
      Log_Info("XConnection: %s Verification: receives format %d but expects 32, "
               "%s failed!\n", "XConnectionCompareDisplays", format, what);
   } else if (items != 1) {
      Log_Info("XConnection: %s Verification: receives %ld items but expects only one, "
               "%s failed!\n", "XConnectionCompareDisplays", (long)items, what);
   } else if (remaining != 0) {
      Log_Info("XConnection: %s Verification: there are %ld items remaining to be read, "
               "but expects no item left to read, %s failed!\n",
               "XConnectionCompareDisplays", (long)remaining, what);
   } else {
      /* Format-32 data comes back as longs. */
      uint32_t got = (uint32_t) * (const unsigned long *)data;
      if (got != value) {
         Log_Info("XConnection: %s Verification: read back property got 0x%x, but "
                  "expected 0x%x, %s failed!\n", "XConnectionCompareDisplays", got,
                  value, what);
      } else {
         ok = true;
      }
   }
   if (data != nullptr) {
      QELXlib_XFree(data);
   }
   return ok;
}


/* Whether the new display a and the other display b reach one X server. */
static bool
XConnectionCompareDisplays(Display *a, Display *b)
{
   if (QELXlib_XDefaultRootWindow(a) != QELXlib_XDefaultRootWindow(b)) {
      Log_Info("XConnection: %s Root Window Ids are different, comparison failed!\n",
               __func__);
      return false;
   }
   uint32_t value = Random_Next32(&xconn.randomState);
   if (!xconn.propNameBuilt) {
      XConnection_BuildPropName();
   }
   QELXlib_XSync(a, False);
   QELXlib_XSync(b, False);
   Atom atomA = QELXlib_XInternAtom(a, xconn.propName, False);
   Atom atomB = QELXlib_XInternAtom(b, xconn.propName, False);
   if (atomA != atomB) {
      Log_Info("XConnection: %s Property Atom Ids are different, comparison failed!\n",
               __func__);
      return false;
   }

   MXUser_AcquireExclLock(xconn.propLock);
   unsigned long item = value;
   QELXlib_XChangeProperty(a, QELXlib_XDefaultRootWindow(a), atomA, XA_INTEGER, 32,
                           PropModeReplace, (const unsigned char *)&item, 1);
   QELXlib_XSync(a, False);
   bool same = XConnectionCheckProperty(a, atomA, value, true);
   if (same) {
      QELXlib_XSync(b, False);
      same = XConnectionCheckProperty(b, atomB, value, false);
   }
   QELXlib_XDeleteProperty(a, QELXlib_XDefaultRootWindow(a), atomA);
   QELXlib_XFlush(a);
   MXUser_ReleaseExclLock(xconn.propLock);
   return same;
}


static void
XConnectionShare(XConnectionRef *ref, XConnectionRef *other)
{
   ref->record = other->record;
   ref->record->refCount++;
   ref->refs = 1;
}


static XConnectionUpcalls xconnUpcalls;


void
XConnection_SetUpcalls(const XConnectionUpcalls *upcalls)
{
   xconnUpcalls = upcalls != nullptr ? *upcalls : XConnectionUpcalls{};
}


const XConnectionUpcalls *
XConnection_GetUpcalls(void)
{
   return &xconnUpcalls;
}


void
XConnection_CheckHostEvents(bool flush)
{
   if (xconnUpcalls.checkHostEvents != nullptr) {
      xconnUpcalls.checkHostEvents(flush);
   } else {
      QELX_ProcessEvents(flush);
   }
}


/*
 * A refused connection is retried with the X authentication entries the
 * parent UI sent over the control channel (512 bytes each: a name in the
 * first 256, the data in the last 256, each up to its first zero byte),
 * then those the UI put in the database, whose data lengths are known.
 */
static void
XConnectionRetryWithAuth(const char *displayString, Display **display)
{
   uint32_t count = xconnUpcalls.controlX11AuthCount != nullptr
                       ? xconnUpcalls.controlX11AuthCount() : 0;
   uint32_t dbCount = 0;
   const uint32_t *dbLengths = nullptr;
   const QELX11AuthRecord *dbRecords = nullptr;
   if (xconnUpcalls.vmdbX11AuthRecords != nullptr) {
      dbRecords = xconnUpcalls.vmdbX11AuthRecords(&dbCount, &dbLengths);
   }
   if (count == 0 && dbCount == 0) {
      return;
   }
   if (count != 0) {
      Log_Info("XConnection: no-auth XOpenDisplay failed. Trying auth info from UI over "
               "QELControl (%d).\n", (int)count);
   }
   for (uint32_t i = 0; i < count && *display == nullptr; i++) {
      const char *entry = xconnUpcalls.controlX11AuthEntry != nullptr
                             ? xconnUpcalls.controlX11AuthEntry(i) : nullptr;
      if (entry == nullptr) {
         break;
      }
      char name[257], data[257];
      memcpy(name, entry, 256);
      name[256] = '\0';
      memcpy(data, entry + 256, 256);
      data[256] = '\0';
      int dataLen = (int)strlen(data);
      Log_Info("XConnection: Auth try %d, '%s'/%d\n", (int)i, name, dataLen);
      QELXlib_XSetAuthorization(name, (int)strlen(name), data, dataLen);
      XOpenDisplayWrapper(displayString, display);
   }
   if (dbCount != 0 && *display == nullptr) {
      Log_Info("XConnection: no-auth XOpenDisplay failed. Trying auth info from UI over "
               "VMDB (%d).\n",
               (int)dbCount);
   }
   for (uint32_t i = 0; i < dbCount && *display == nullptr; i++) {
      char name[256];
      char data[QELVMDB_MAX_X11_AUTH_DATA];
      memcpy(name, dbRecords[i].type, sizeof name);
      name[sizeof name - 1] = '\0';
      int dataLen = (int)(dbLengths[i] < sizeof data ? dbLengths[i] : sizeof data);
      memcpy(data, dbRecords[i].data, (size_t)dataLen);
      Log_Info("XConnection: Auth try %d, '%s'/%d\n", (int)i, name, dataLen);
      QELXlib_XSetAuthorization(name, (int)strlen(name), data, dataLen);
      XOpenDisplayWrapper(displayString, display);
   }
}


/*
 * Opens ref's display, or shares other's record when both reach one server;
 * ready is a connection already made to displayString's server, or null.
 */
static void
XConnectionOpenRole(XConnectionRef *ref, const char *displayString, XConnectionRef *other,
                    Display *ready)
{
   if (other->record != nullptr && displayString != nullptr) {
      const char *otherString = QELXlib_XDisplayString(other->record->display);
      if (otherString != nullptr && strcmp(otherString, displayString) == 0) {
         if (ready != nullptr) {
            XConnectionCloseDisplay(ready);
         }
         XConnectionShare(ref, other);
         return;
      }
   }
   Display *display = ready;
   if (display == nullptr && XOpenDisplayWrapper(displayString, &display) == 2) {
      XConnectionRetryWithAuth(displayString, &display);
   }
   if (display == nullptr) {
      return;
   }
   XConnectionRecord *record = (XConnectionRecord *)
      QELMemMgr_Calloc(QELMemKind_XConnection, 1, sizeof *record);
   VERIFY(record != nullptr);
   record->display = display;
   record->refCount = 1;
   XConnection_ClearErrorCode(&record->lastError);
   ref->record = record;
   ref->refs = 1;
   if (other->record != nullptr && other->record->display != display &&
       XConnectionCompareDisplays(display, other->record->display)) {
      ref->record = nullptr;
      XConnectionDropRecord(record);
      XConnectionShare(ref, other);
   }
}


/* The console display's XInput: the extension's presence and version, then its set-up. */
static void
XConnectionInitXInput(Display *display, const char *libName, void **libHandle, bool *enabled)
{
   int opcode, event, error;
   bool xi = QELXlib_XQueryExtension(display, "XInputExtension", &opcode, &event, &error);
   XExtensionVersion *version = xi ? QELXlib_XGetExtensionVersion(display, INAME) : nullptr;
   int major = version != nullptr && version != (XExtensionVersion *)NoSuchExtension
                  ? version->major_version : 0;
   if (version != nullptr && version != (XExtensionVersion *)NoSuchExtension) {
      QELXlib_XFree(version);
   }
   Log_Info("XConnection: XInput %s, version %d\n", xi ? "available" : "unavailable",
            major);
   if (xi) {
      *libHandle = Posix_Dlopen(libName, RTLD_GLOBAL | RTLD_LAZY);
      if (*libHandle != nullptr) {
         *enabled = QELXInput_Init(display, QELXlib_XDefaultRootWindow(display), *libHandle);
      }
   }
}


/*
 * The display the console opens now: the configuration overrides the UI,
 * whose control channel wins over its database. The control channel's name
 * lasts only as long as its session, while the UI's windows stay on the
 * server it named: once the session has ended, that name still counts,
 * after the database's (whose values last until the UI itself changes
 * them) and before DISPLAY (a null name). With keep, a name from the
 * control channel is kept for later.
 */
static char *
XConnectionConsoleName(bool keep)
{
   char *displayString = Config_GetString(nullptr, "qel.x.displayStringOverride");
   if (displayString != nullptr) {
      return displayString;
   }
   const char *fromControl = xconnUpcalls.controlX11Display != nullptr
                                ? xconnUpcalls.controlX11Display() : nullptr;
   if (fromControl != nullptr && fromControl[0] != '\0') {
      if (keep) {
         free(xconn.controlDisplayString);
         xconn.controlDisplayString = strdup(fromControl);
      }
      return strdup(fromControl);
   }
   displayString = xconnUpcalls.vmdbCopyX11Display != nullptr
                      ? xconnUpcalls.vmdbCopyX11Display() : nullptr;
   if (displayString == nullptr && xconn.controlDisplayString != nullptr) {
      displayString = strdup(xconn.controlDisplayString);
   }
   return displayString;
}


/* Whether a display name (null: DISPLAY) names the server the early open reached. */
static bool
XConnectionSameAsEarly(const XConnectionEarly *early, const char *displayString)
{
   if (displayString == nullptr) {
      displayString = getenv("DISPLAY");
   }
   return displayString != nullptr && strcmp(displayString, early->name) == 0;
}


/*
 * The early open's thread: the connection and its XInput set-up, then the
 * answers that Xlib and its extension libraries keep per display and the
 * host connect asks for (XKB's use, the cursor library's display
 * information with the resource database behind it, the atoms of the host
 * connect), so that they cost no round trip when the first window needs
 * them.
 */
static void
XConnectionEarlyOpen(void *data)
{
   XConnectionEarly *early = static_cast<XConnectionEarly *>(data);
   std::unique_lock<std::mutex> hold(early->lock);
   if (early->left || !XConnectionFreeReservedFd()) {
      early->finished = true;
      return;
   }
   /*
    * Not under the Xlib lock, which a server that accepts and never
    * answers would hold for good: Xlib's own locking covers a new
    * display's open.
    */
   hold.unlock();
   Display *display = XOpenDisplay(early->name);
   hold.lock();
   if (early->left) {
      return;   /* the layer is gone: its descriptors and locks with it */
   }
   if (display == nullptr) {
      XConnectionRestoreReservedFd();
      early->finished = true;
      return;
   }
   static const char *const kAtoms[] = {"Scroll Lock", "Num Lock", "Caps Lock",
                                        "_NELVOR_LOCK_0", "CARDINAL"};
   Atom atoms[sizeof kAtoms / sizeof kAtoms[0]];
   QELXlib_Lock();
   XInternAtoms(display, const_cast<char **>(kAtoms), (int)(sizeof kAtoms / sizeof kAtoms[0]),
                False, atoms);
   QELXlib_Unlock();
   if (early->queryXkb) {
      int opcode, event, error, major = 1, minor = 0;
      QELXlib_XkbQueryExtension(display, &opcode, &event, &error, &major, &minor);
   }
   QELXlib_XcursorSupportsARGB(display);
   XConnectionInitXInput(display, early->xiLibName, &early->xiLibHandle, &early->xinputEnabled);
   early->display = display;
   early->finished = true;
}


void
XConnection_StartEarlyOpen(void)
{
   if (!xconn.initialized || xearly != nullptr || xconn.consoleRef.record != nullptr) {
      return;
   }
   char *name = XConnectionConsoleName(false);
   if (name == nullptr) {
      const char *env = getenv("DISPLAY");
      name = env != nullptr && env[0] != '\0' ? strdup(env) : nullptr;
   }
   if (name == nullptr) {
      return;
   }
   XConnectionEarly *early = new XConnectionEarly();
   early->name = name;
   early->xiLibName = Config_GetString("libXi.so.6", "qel.libXi");
   early->queryXkb = !Config_GetBool(false, "xinfo.noXKB");
   if (!VThread_CreateThread(XConnectionEarlyOpen, early, "xOpen", &early->tid)) {
      free(early->name);
      free(early->xiLibName);
      delete early;
      return;
   }
   xearly = early;
}


/* Waits for the early open and takes its record; null when there is none. */
static XConnectionEarly *
XConnectionJoinEarly(void)
{
   XConnectionEarly *early = xearly;
   xearly = nullptr;
   if (early != nullptr) {
      VThread_WaitThread(early->tid);
   }
   return early;
}


/* Closes what an early open made and frees its record. */
static void
XConnectionFreeEarly(XConnectionEarly *early)
{
   if (early == nullptr) {
      return;
   }
   if (early->display != nullptr) {
      if (early->xinputEnabled) {
         QELXInput_Exit(early->display);
      }
      XConnectionCloseDisplay(early->display);
   }
   if (early->xiLibHandle != nullptr) {
      dlclose(early->xiLibHandle);
   }
   free(early->name);
   free(early->xiLibName);
   delete early;
}


/*
 * The early display, with its XInput set-up in *libHandle and *enabled,
 * when it reached the server displayString names; an early display for
 * another server is closed. Either way it is used up.
 */
static Display *
XConnectionTakeEarly(const char *displayString, void **libHandle, bool *enabled)
{
   XConnectionEarly *early = XConnectionJoinEarly();
   Display *display = nullptr;
   if (early != nullptr && early->display != nullptr &&
       XConnectionSameAsEarly(early, displayString)) {
      display = early->display;
      *libHandle = early->xiLibHandle;
      *enabled = early->xinputEnabled;
      early->display = nullptr;
      early->xiLibHandle = nullptr;
      early->xinputEnabled = false;
   }
   XConnectionFreeEarly(early);
   return display;
}


/* An early display no console open took: waited for and closed. */
static void
XConnectionDropEarly(void)
{
   XConnectionFreeEarly(XConnectionJoinEarly());
}


/*
 * At the X layer's end: an early open that has not finished is not waited
 * for, since a server that accepts and never answers would hold the exit
 * for good.
 */
static void
XConnectionEndEarly(void)
{
   if (xearly != nullptr) {
      std::lock_guard<std::mutex> hold(xearly->lock);
      if (!xearly->finished) {
         xearly->left = true;
         xearlyLeft = xearly;
         xearly = nullptr;
         return;
      }
   }
   XConnectionDropEarly();
}


bool
XConnection_OpenConsoleDisplay(void)
{
   /* Releasing the GL lock looks for the events queued on this display. */
   QELGLLock_SetHostEventsCheck(XConnection_CheckHostEvents);
   if (xconn.consoleRef.record != nullptr) {
      xconn.consoleRef.refs++;
      return true;
   }
   char *displayString = XConnectionConsoleName(true);
   /* With a rendering display open the console may share it: then the early one is not used. */
   Display *early = nullptr;
   if (xconn.renderingRef.record == nullptr) {
      early = XConnectionTakeEarly(displayString, &xconn.xiLibHandle, &xconn.xinputEnabled);
   } else {
      XConnectionDropEarly();
   }
   XConnectionOpenRole(&xconn.consoleRef, displayString, &xconn.renderingRef, early);
   free(displayString);
   if (xconn.consoleRef.record == nullptr) {
      return false;
   }
   Display *display = xconn.consoleRef.record->display;
   if (early == nullptr) {
      char *libName = Config_GetString("libXi.so.6", "qel.libXi");
      XConnectionInitXInput(display, libName, &xconn.xiLibHandle, &xconn.xinputEnabled);
      free(libName);
   }
   if (qelGlobals.poweredOn) {
      xconn.pollRegistered =
         Poll_AddCallback(POLL_CS_MAIN, XCONNECTION_POLL_FLAGS, QELX_OnXFdReadable, nullptr,
                          PollEventDevice, QELXlib_XConnectionNumber(display), nullptr) == 0;
   }
   return true;
}


void
XConnection_CloseConsoleDisplay(void)
{
   if (xconn.consoleRef.record == nullptr || --xconn.consoleRef.refs > 0) {
      return;
   }
   Log_Info("XConnection: Closing console display\n");
   XConnectionRecord *record = xconn.consoleRef.record;
   QELXlib_XSync(record->display, False);
   if (xconn.pollRegistered) {
      Poll_RemoveCallback(POLL_CS_MAIN, XCONNECTION_POLL_FLAGS, QELX_OnXFdReadable, nullptr,
                          PollEventDevice);
      xconn.pollRegistered = false;
   }
   if (xconn.xinputEnabled) {
      QELXInput_Exit(record->display);
      xconn.xinputEnabled = false;
   }
   xconn.consoleRef = {};
   XConnectionDropRecord(record);
   if (xconn.xiLibHandle != nullptr) {
      dlclose(xconn.xiLibHandle);
      xconn.xiLibHandle = nullptr;
   }
}


bool
XConnection_ReferenceRenderingDisplay(const char *displayString)
{
   Log_Info("XConnection: Attempting to reference Rendering Display: %s\n",
            displayString != nullptr ? displayString : "(null)");
   if (xconn.renderingRef.record != nullptr) {
      xconn.renderingRef.refs++;
      return true;
   }
   if (displayString == nullptr) {
      Log_Info("XConnection: %s a NULL connection string is used to establish the X "
               "connection!\n", __func__);
   } else {
      Log_Info("XConnection: %s: %s\n", __func__, displayString);
   }
   XConnectionOpenRole(&xconn.renderingRef, displayString, &xconn.consoleRef, nullptr);
   return xconn.renderingRef.record != nullptr;
}


void
XConnection_UnreferenceRenderingDisplay(void)
{
   if (xconn.renderingRef.record == nullptr) {
      return;
   }
   if (--xconn.renderingRef.refs > 0) {
      Log_Info("XConnection: Rendering display has %d references left.\n",
               xconn.renderingRef.refs);
      return;
   }
   Log_Info("XConnection: Closing rendering display\n");
   XConnectionRecord *record = xconn.renderingRef.record;
   QELXlib_XSync(record->display, False);
   xconn.renderingRef = {};
   XConnectionDropRecord(record);
}


Display *
XConnection_GetConsoleDisplay(void)
{
   return xconn.consoleRef.record != nullptr ? xconn.consoleRef.record->display : nullptr;
}


Display *
XConnection_GetRenderingDisplay(void)
{
   return xconn.renderingRef.record != nullptr ? xconn.renderingRef.record->display
                                               : nullptr;
}


bool
XConnection_RolesShared(void)
{
   return xconn.consoleRef.record != nullptr &&
          xconn.consoleRef.record == xconn.renderingRef.record;
}


void
XConnection_SyncDisplays(bool discard)
{
   if (xconn.renderingRef.record != nullptr) {
      QELXlib_XSync(xconn.renderingRef.record->display, discard);
   }
   if (xconn.consoleRef.record != nullptr) {
      QELXlib_XSync(xconn.consoleRef.record->display, discard);
   }
}


XConnectionError *
XConnection_GetErrorSlot(Display *display)
{
   if (xconn.consoleRef.record != nullptr && xconn.consoleRef.record->display == display) {
      return &xconn.consoleRef.record->lastError;
   }
   if (xconn.renderingRef.record != nullptr &&
       xconn.renderingRef.record->display == display) {
      return &xconn.renderingRef.record->lastError;
   }
   return nullptr;
}


/* References name as the rendering display and keeps it when test accepts it. */
static int
XConnectionTryRendering(const char *name, XConnectionTestFn test, void *userData)
{
   if (!XConnection_ReferenceRenderingDisplay(name)) {
      return -1;
   }
   if (test(XConnection_GetRenderingDisplay(), userData)) {
      return 1;
   }
   XConnection_UnreferenceRenderingDisplay();
   return 0;
}


bool
XConnection_SelectRenderingDisplay(XConnectionTestFn test, void *userData)
{
   const char *env = getenv("DISPLAY");
   bool skipEnv = false;

   if (XConnection_OpenConsoleDisplay()) {
      Display *console = XConnection_GetConsoleDisplay();
      if (test(console, userData)) {
         char *name = strdup(QELXlib_XDisplayString(console));
         bool ok = XConnection_ReferenceRenderingDisplay(name);
         free(name);
         XConnection_CloseConsoleDisplay();
         return ok;
      }
      const char *consoleName = QELXlib_XDisplayString(console);
      Log_Info("XConnection: Console display (%s) does not support direct rendering.\n",
               consoleName);
      skipEnv = env != nullptr && strcmp(env, consoleName) == 0;
      if (skipEnv) {
         Log_Info("XConnection: env DISPLAY (%s) matches console display.\n", env);
      }
      XConnection_CloseConsoleDisplay();
   }
   if (env != nullptr && !skipEnv) {
      int r = XConnectionTryRendering(env, test, userData);
      if (r == 1) {
         return true;
      }
      if (r == 0) {
         Log_Info("XConnection: env DISPLAY (%s) does not support direct rendering.\n",
                  env);
      } else {
         Log_Info("XConnection: Failed to open env DISPLAY(%s)\n", env);
      }
   }
   Log_Info("XConnection: Attempting to find an X server with direct rendering...\n");
   for (char digit = '0'; digit <= '9'; digit++) {
      char *name = QELMemMgr_Strdup(QELMemKind_XConnection, "unix:0");
      name[strlen(name) - 1] = digit;
      int r = XConnectionTryRendering(name, test, userData);
      if (r == 0) {
         Log_Info("XConnection: Display \"%s\" does not support direct rendering.\n",
                  name);
      } else if (r < 0) {
         Log_Info("XConnection: Failed to open display \"%s\"\n", name);
      }
      QELMemMgr_Free(QELMemKind_XConnection, name);
      if (r == 1) {
         return true;
      }
   }
   char *fallback = Config_GetString(nullptr, "qel.x.displayStringFallback");
   bool ok = false;
   if (fallback != nullptr) {
      int r = XConnectionTryRendering(fallback, test, userData);
      ok = r == 1;
      if (r == 0) {
         Log_Info("XConnection: Display at qel.x.displayStringFallback=\"%s\" does not "
                  "support direct rendering.\n", fallback);
      } else if (r < 0) {
         Log_Info("XConnection: Failed to open qel.x.displayStringFallback=\"%s\"\n",
                  fallback);
      }
      free(fallback);
   }
   return ok;
}
