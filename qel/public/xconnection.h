/*
 * xconnection.h --
 *
 *    The console and rendering X display connections (opened, shared
 *    between the two roles when they reach one server, reference-counted
 *    and kept on descriptors below 1024), the host display information
 *    read at the first window, and the X error handlers.
 */
#pragma once

#include <stdint.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XCONNECTION_RESERVED_FDS 32
#define XCONNECTION_MIN_FDS 10

/* The first five machine words of an XErrorEvent. */
typedef struct XConnectionError {
   unsigned long words[5];
} XConnectionError;

typedef struct XConnectionRecord {
   Display *display;
   XConnectionError lastError;
   int32_t refCount;
} XConnectionRecord;

typedef struct XConnectionRef {
   XConnectionRecord *record;
   int32_t refs;
} XConnectionRef;

typedef bool (*XConnectionTestFn)(Display *display, void *userData);

void XConnection_Init(void);
void XConnection_Exit(void);
bool XConnection_IsInitialized(void);
uint32_t XConnection_ReservedCount(void);
void XConnection_BuildPropName(void);
const char *XConnection_PropName(void);
/*
 * Opens the console display for the name it would take now, on a thread of
 * its own; the first console open takes it.
 */
void XConnection_StartEarlyOpen(void);
bool XConnection_OpenConsoleDisplay(void);
void XConnection_CloseConsoleDisplay(void);
bool XConnection_ReferenceRenderingDisplay(const char *displayString);
void XConnection_UnreferenceRenderingDisplay(void);
Display *XConnection_GetConsoleDisplay(void);
Display *XConnection_GetRenderingDisplay(void);
void XConnection_SyncDisplays(bool discard);
XConnectionError *XConnection_GetErrorSlot(Display *display);
bool XConnection_SelectRenderingDisplay(XConnectionTestFn test, void *userData);
/* Whether both roles share one record (for tests and the log). */
bool XConnection_RolesShared(void);

/* The error-code byte of a stored error. */
uint8_t XConnection_ErrorCode(const XConnectionError *error);
void XConnection_ClearErrorCode(XConnectionError *error);

typedef struct XInfoState {
   bool connected;
   char *displayName;
   Display *display;
   Window rootWindow;
   XWindowAttributes rootAttributes;
   XConnectionError lastError;
   bool ownsConsoleRef;
   XVisualInfo visualInfo;
   XPixmapFormatValues pixmapFormat;
   XModifierKeymap *emptyModMap;
   XModifierKeymap *defaultModMap;
   Cursor invisibleCursor;
   Cursor currentCursor;
   int64_t lastUserTimeUpdate;
   bool isXFree86;
   int32_t vendorRelease;
   bool xkbAvailable;
   int xkbOpcode, xkbEventBase, xkbErrorBase, xkbMajor, xkbMinor;
   Atom indicatorAtoms[3];
   bool xtestAvailable;
   int xtestEventBase, xtestErrorBase, xtestMajor, xtestMinor;
   int32_t glxCallDepth;
   bool isLocal;
   int32_t xineramaScreens;
} XInfoState;

extern XInfoState xinfo;

bool QELX_HostConnect(void);
void QELX_HostDisconnect(void);
Cursor XInfo_CreateARGBCursor(int xHot, int yHot, int width, int height,
                              const uint32_t *pixels);
bool XInfo_ARGBCursorsSupported(void);

/* Installed by QELXlib_Init. */
int XInfo_ErrorHandler(Display *display, XErrorEvent *event);
int XInfo_IOErrorHandler(Display *display);

/* Looks at the host events queued on the console display, as the role does. */
void XConnection_CheckHostEvents(bool flush);

#ifdef __cplusplus
}
#endif
