/*
 * X11Backend.cpp --
 *
 *    The X11 window backend of the presentation multiplexer. For every SWB
 *    window it makes a child X window "QELWindow#N" inside the window's
 *    host window and a CPU backing store (MIT-SHM when the server is
 *    local), copies damaged pixels of the window's composed surface into
 *    the store and puts the damage's bounding box to the X window. A
 *    window larger than its screen gets a store of at most the screen's
 *    size, which follows the part of the window that can be seen.
 *
 *    Every put lands first in the window's picture, a pixmap of the
 *    window's size that is also its background, and is copied from there
 *    to the window: the X server itself then paints the last whole
 *    picture into anything exposed, even while no new picture can be
 *    made (an update still arriving, a stalled server).
 *
 *    "qelX11BackendLock" serialises every entry (the multiplexer on the
 *    qel thread, presents from window compositing); X calls take
 *    "qelXlibLock" inside it through the wrappers.
 */
#include <errno.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>

/* Xutil's opaque Region type would clash with the damage Region record. */
#define Region X11Region
#include "qelXlib.h"
#include "xconnection.h"
#undef Region

#include "dynarray.h"
#include "log.h"
#include "mxuser.h"
#include "pixelStore.h"
#include "qel.h"
#include "qelMemMgr.h"
#include "raster.h"
#include "renderOps.h"
#include "swb.h"
#include "vm_assert.h"
#include "x11Backend.h"

namespace {

/* Stores grow in steps of this many pixels, so most resizes reuse them. */
constexpr uint32_t kStoreStep = 128;

struct X11BackendWindow {
   uint8_t defined;
   uint32_t windowId;
   int32_t width;
   int32_t height;
   Window xWindow;
   GC gc;
   uint8_t storeReady;
   uint32_t allocWidth, allocHeight, allocPitch, allocSize;
   uint32_t storeWidth, storeHeight, storePitch, storeSize;
   uint8_t *pixels;
   /*
    * The part of the window the store holds, in window coordinates: the
    * whole window, or for a window larger than its screen the part that
    * can be seen (the store is never larger than the screen).
    */
   Rect storeRect;
   XImage *image;
   XShmSegmentInfo *shmInfo;
   /*
    * A put straight from a shared store the presented surface shows (the
    * VNC framebuffer): attached to the server once, with the puts the
    * server has not yet completed counted as reads of the store.
    */
   PixelStore *direct;
   XShmSegmentInfo *directInfo;
   XImage *directImage;
   uint64_t directSerial; /* of the last put from it: it is read until that completes */
   int refusedShmId;   /* a segment the server would not attach: copy instead */
   /*
    * The last whole picture put, and the window's background: none while
    * the store holds only part of the window, or when the server refused it.
    */
   Pixmap picture;
   int32_t pictureWidth, pictureHeight;
   uint8_t pictureRefused;
   /* Direct puts went past the store, which must be filled whole before it is put from. */
   uint8_t storeStale;
};

struct X11BackendState {
   bool enabled;
   MXUserExclLock *lock;
   DynArray windows;
   bool windowsReady;
   int pixmapDepth;
   int bitsPerPixel;
   int scanlinePad;
   bool useShm;
   std::atomic<int> completionType{-1};   /* the MIT-SHM completion event, or -1 */
};

X11BackendState backend;

uint32_t
X11BackendCount(void)
{
   return backend.windowsReady ? (uint32_t)DynArray_Count(&backend.windows) : 0;
}


X11BackendWindow *
X11BackendGet(uint32_t id)
{
   if (id >= X11BackendCount()) {
      return nullptr;
   }
   return (X11BackendWindow *)DynArray_AddressOf(&backend.windows, id);
}


/* Grows the record array to count records; new records are zero. */
bool
X11BackendGrow(uint32_t count)
{
   if (!backend.windowsReady) {
      if (!DynArray_Init(&backend.windows, 0, sizeof(X11BackendWindow))) {
         return false;
      }
      backend.windowsReady = true;
   }
   uint32_t old = X11BackendCount();
   if (count <= old) {
      return true;
   }
   if (!DynArray_SetCount(&backend.windows, count)) {
      return false;
   }
   memset(DynArray_AddressOf(&backend.windows, old), 0,
          (count - old) * sizeof(X11BackendWindow));
   return true;
}


void X11BackendDetachDirect(Display *display, X11BackendWindow *w);
bool X11BackendClipped(const X11BackendWindow *w);
void X11BackendPumpCompletions(void);
void X11BackendFreePicture(Display *display, X11BackendWindow *w);

void
X11BackendFreeWindows(void)
{
   if (backend.windowsReady) {
      for (uint32_t id = 0; id < X11BackendCount(); id++) {
         /* The connection is gone already: the server let go of every segment and pixmap. */
         X11BackendDetachDirect(nullptr, X11BackendGet(id));
         X11BackendFreePicture(nullptr, X11BackendGet(id));
      }
      DynArray_Destroy(&backend.windows);
      backend.windowsReady = false;
   }
}


bool
X11BackendSelectPixmap(Display *display)
{
   XVisualInfo templ;
   memset(&templ, 0, sizeof templ);
   Visual *visual = QELXlib_XDefaultVisual(display, QELXlib_XDefaultScreen(display));
   templ.visualid = QELXlib_XVisualIDFromVisual(visual);
   int count = 0;
   XVisualInfo *info = QELXlib_XGetVisualInfo(display, VisualIDMask, &templ, &count);
   if (info == nullptr || count == 0) {
      Log_Info("X11-Backend: %s Failed to get X server visual information (visual ID %ld).\n",
               __func__, (long)templ.visualid);
      if (info != nullptr) {
         QELXlib_XFree(info);
      }
      return false;
   }
   if (count > 1) {
      Log_Info("X11-Backend: %s there are too many (%d) X server visuals (visual ID %ld).\n",
               __func__, count, (long)templ.visualid);
      QELXlib_XFree(info);
      return false;
   }
   backend.pixmapDepth = info->depth;
   QELXlib_XFree(info);

   int formatCount = 0;
   XPixmapFormatValues *formats = QELXlib_XListPixmapFormats(display, &formatCount);
   const XPixmapFormatValues *match = nullptr;
   for (int i = 0; i < formatCount; i++) {
      if (formats[i].depth == backend.pixmapDepth) {
         match = &formats[i];
         break;
      }
   }
   if (backend.pixmapDepth != 24 || match == nullptr) {
      Log_Info("X11-Backend: %d pixmap format(s):\n", formatCount);
      for (int i = 0; i < formatCount; i++) {
         Log_Info("X11-Backend: depth %d, bits per pixel %d, scanline pad %d\n",
                  formats[i].depth, formats[i].bits_per_pixel, formats[i].scanline_pad);
      }
      if (match != nullptr) {
         Log_Info("X11-Backend: Selected pixmap: depth=%d, bpp=%d, scanline_pad=%d\n",
                  match->depth, match->bits_per_pixel, match->scanline_pad);
      }
   }
   bool ok = match != nullptr;
   if (ok) {
      backend.bitsPerPixel = match->bits_per_pixel;
      backend.scanlinePad = match->scanline_pad;
   } else {
      Log_Info("X11-Backend: Unable to find matching pixmap format\n");
   }
   if (formats != nullptr) {
      QELXlib_XFree(formats);
   }
   return ok;
}


void
X11BackendChooseShm(Display *display, bool wanted)
{
   const char *name = QELXlib_XDisplayString(display);
   VERIFY(name != nullptr);
   if (name[0] != ':') {
      backend.useShm = false;
      Log_Info("X11-Backend: Disabling SHM due to non-local X-server.\n");
      return;
   }
   int major = 0, minor = 0;
   Bool sharedPixmaps = False;
   bool have = QELXlib_XShmQueryVersion(display, &major, &minor, &sharedPixmaps) != 0;
   backend.useShm = wanted && have;
   if (qelGlobals.config.xinfo_noSHMPixmapFormatCheck) {
      Log_Info("X11-Backend: XINFO SHM %savailable, version %d.%d, %sshared pixmaps\n",
               backend.useShm ? "" : "un", major, minor, sharedPixmaps ? "" : "no ");
   } else {
      int format = have ? QELXlib_XShmPixmapFormat(display) : 0;
      if (format != ZPixmap) {
         backend.useShm = false;
      }
      Log_Info("X11-Backend: XINFO SHM %savailable, version %d.%d, %sshared pixmaps, "
               "pixmap format %d\n", backend.useShm ? "" : "un", major, minor,
               sharedPixmaps ? "" : "no ", format);
   }
}


void
X11BackendFreeStore(X11BackendWindow *w)
{
   if (w->image != nullptr) {
      /* The memory is ours: the image must not free it. */
      w->image->data = nullptr;
      QELXlib_XDestroyImage(w->image);
      w->image = nullptr;
   }
   if (w->shmInfo != nullptr) {
      if (w->shmInfo->shmaddr != nullptr && w->shmInfo->shmaddr != (char *)-1) {
         Display *display = XConnection_GetConsoleDisplay();
         if (display != nullptr && w->shmInfo->shmseg != 0) {
            QELXlib_XShmDetach(display, w->shmInfo);
         }
         shmdt(w->shmInfo->shmaddr);
      }
      QELMemMgr_Free(QELMemKind_SWBX11Backend, w->shmInfo);
      w->shmInfo = nullptr;
   } else if (w->pixels != nullptr) {
      QELMemMgr_Free(QELMemKind_SWBX11Backend, w->pixels);
   }
   w->pixels = nullptr;
   w->storeWidth = w->storeHeight = w->storePitch = w->storeSize = 0;
}


/* Lets go of the store a window put from directly; its open reads end with it. */
void
X11BackendDetachDirect(Display *display, X11BackendWindow *w)
{
   if (w->direct == nullptr) {
      return;
   }
   if (w->directImage != nullptr) {
      w->directImage->data = nullptr;
      QELXlib_XDestroyImage(w->directImage);
      w->directImage = nullptr;
   }
   if (w->directInfo != nullptr) {
      if (display != nullptr && w->directInfo->shmseg != 0) {
         QELXlib_XShmDetach(display, w->directInfo);
      }
      QELMemMgr_Free(QELMemKind_SWBX11Backend, w->directInfo);
      w->directInfo = nullptr;
   }
   /*
    * The server reads a put it has not finished: after the detach has been
    * processed (or the connection is gone) none is left.
    */
   if (display != nullptr) {
      QELXlib_XSync(display, False);
   }
   PixelStore_RemoteReadDone(w->direct, w->directSerial);
   PixelStore_Release(w->direct);
   w->direct = nullptr;
}


/* Attaches a segment to the server; the X error it gave, or 0. */
uint8_t
X11BackendAttachSegment(Display *display, XShmSegmentInfo *info)
{
   QELXlib_XSync(display, False);
   XConnectionError *slot = XConnection_GetErrorSlot(display);
   if (slot != nullptr) {
      XConnection_ClearErrorCode(slot);
   }
   QELXlib_XShmAttach(display, info);
   QELXlib_XSync(display, False);
   return slot != nullptr ? XConnection_ErrorCode(slot) : 0;
}


/*
 * Attaches store's segment to the server as an image of width x height,
 * for puts without a copy. False (remembered for that segment) when the
 * server refuses it, as a server on another host does.
 */
bool
X11BackendAttachDirect(Display *display, X11BackendWindow *w, PixelStore *store,
                       uint32_t width, uint32_t height)
{
   X11BackendDetachDirect(display, w);
   XShmSegmentInfo *info =
      (XShmSegmentInfo *)QELMemMgr_Calloc(QELMemKind_SWBX11Backend, 1, sizeof *info);
   info->shmid = PixelStore_ShmId(store);
   info->shmaddr = (char *)PixelStore_Bytes(store);
   info->readOnly = True;
   Visual *visual = QELXlib_XDefaultVisual(display, QELXlib_XDefaultScreen(display));
   XImage *image = QELXlib_XShmCreateImage(display, visual, (unsigned)backend.pixmapDepth,
                                           ZPixmap, info->shmaddr, info, width, height);
   bool fits = image != nullptr && (uint64_t)image->bytes_per_line == (uint64_t)width * 4 &&
               (uint64_t)image->bytes_per_line * height <= PixelStore_Size(store);
   uint8_t code = fits ? X11BackendAttachSegment(display, info) : 0;
   if (!fits || code != 0) {
      if (code != 0) {
         Log_Info("X11-Backend: the X server would not attach the framebuffer's segment (%d); "
                  "copying instead\n", code);
      }
      if (image != nullptr) {
         image->data = nullptr;
         QELXlib_XDestroyImage(image);
      }
      QELMemMgr_Free(QELMemKind_SWBX11Backend, info);
      w->refusedShmId = PixelStore_ShmId(store);
      return false;
   }
   PixelStore_Retain(store);
   PixelStore_SetReaderPump(store, X11BackendPumpCompletions);
   w->direct = store;
   w->directInfo = info;
   w->directImage = image;
   w->directSerial = 0;
   return true;
}


/*
 * A completion of the put of that serial from a direct store: the reads up
 * to it are over (the server completes puts in order). Under the backend lock.
 */
void
X11BackendPutCompleted(ShmSeg seg, uint64_t serial)
{
   for (uint32_t id = 0; id < X11BackendCount(); id++) {
      X11BackendWindow *w = X11BackendGet(id);
      if (w->directInfo != nullptr && w->directInfo->shmseg == seg) {
         PixelStore_RemoteReadDone(w->direct, serial);
      }
   }
}


} // namespace


/* The console's event filter: takes the completions of direct puts. */
bool
X11Backend_FilterEvent(XEvent *event)
{
   int type = backend.completionType.load();
   if (type < 0 || event->type != type) {
      return false;
   }
   ShmSeg seg = ((XShmCompletionEvent *)event)->shmseg;
   if (backend.lock != nullptr) {
      MXUser_AcquireExclLock(backend.lock);
      X11BackendPutCompleted(seg, event->xany.serial);
      MXUser_ReleaseExclLock(backend.lock);
   }
   return true;
}


namespace {

Bool
X11BackendIsCompletion(Display *, XEvent *event, XPointer arg)
{
   return event->type == *(int *)arg ? True : False;
}


/*
 * The stores' pump, for a writer waiting on another thread: reads the
 * completions off the connection itself, since the qel thread that would
 * dispatch them may be waiting for that writer. The events are taken
 * under the Xlib lock alone and handled after it, in the lock order of a
 * present (backend lock, then Xlib).
 */
void
X11BackendPumpCompletions(void)
{
   Display *display = XConnection_GetConsoleDisplay();
   int type = backend.completionType.load();
   if (display == nullptr || type < 0) {
      return;
   }
   ShmSeg segs[16];
   uint64_t serials[16];
   uint32_t n = 0;
   XEvent event;
   while (n < 16 && QELXlib_XCheckIfEvent(display, &event, X11BackendIsCompletion,
                                          (XPointer)&type)) {
      serials[n] = event.xany.serial;
      segs[n++] = ((XShmCompletionEvent *)&event)->shmseg;
   }
   if (n == 0 || backend.lock == nullptr) {
      return;
   }
   MXUser_AcquireExclLock(backend.lock);
   for (uint32_t i = 0; i < n; i++) {
      X11BackendPutCompleted(segs[i], serials[i]);
   }
   MXUser_ReleaseExclLock(backend.lock);
}


/*
 * The window's picture: a pixmap of the window's size, black at first and
 * set as the window's background, made when the store holds the whole
 * window and given back otherwise. False when there is none.
 */
bool
X11BackendEnsurePicture(Display *display, X11BackendWindow *w)
{
   bool wanted = w->xWindow != 0 && w->gc != nullptr && w->width > 0 && w->height > 0 &&
                 w->pixels != nullptr && !X11BackendClipped(w);
   if (w->picture != 0 && wanted && w->pictureWidth == w->width && w->pictureHeight == w->height) {
      return true;
   }
   if (w->picture != 0) {
      /* The window keeps its background until told otherwise: none, as before a picture. */
      XSetWindowAttributes attrs;
      memset(&attrs, 0, sizeof attrs);
      attrs.background_pixmap = None;
      QELXlib_XChangeWindowAttributes(display, w->xWindow, CWBackPixmap, &attrs);
      QELXlib_XFreePixmap(display, w->picture);
      w->picture = 0;
      w->pictureRefused = 0;
   }
   if (!wanted ||
       (w->pictureRefused && w->pictureWidth == w->width && w->pictureHeight == w->height)) {
      return false;
   }
   w->pictureWidth = w->width;
   w->pictureHeight = w->height;
   QELXlib_XSync(display, False);
   XConnectionError *slot = XConnection_GetErrorSlot(display);
   if (slot != nullptr) {
      XConnection_ClearErrorCode(slot);
   }
   Pixmap p = QELXlib_XCreatePixmap(display, w->xWindow, (unsigned)w->width, (unsigned)w->height,
                                    (unsigned)backend.pixmapDepth);
   QELXlib_XFillRectangle(display, p, w->gc, 0, 0, (unsigned)w->width, (unsigned)w->height);
   QELXlib_XSync(display, False);
   if (p == 0 || (slot != nullptr && XConnection_ErrorCode(slot) != 0)) {
      Log_Info("X11-Backend: no picture pixmap of %dx%d for qelWindowID=%d\n", (int)w->width,
               (int)w->height, (int)w->windowId);
      if (p != 0) {
         QELXlib_XFreePixmap(display, p);
      }
      w->pictureRefused = 1;
      return false;
   }
   XSetWindowAttributes attrs;
   memset(&attrs, 0, sizeof attrs);
   attrs.background_pixmap = p;
   QELXlib_XChangeWindowAttributes(display, w->xWindow, CWBackPixmap, &attrs);
   w->picture = p;
   return true;
}


/* Gives the picture back with the window (the server drops it with the connection). */
void
X11BackendFreePicture(Display *display, X11BackendWindow *w)
{
   if (w->picture != 0 && display != nullptr) {
      QELXlib_XFreePixmap(display, w->picture);
   }
   w->picture = 0;
   w->pictureRefused = 0;
}


/*
 * Puts box of the window from image (its pixel (srcX, srcY) at the box's
 * corner) into the window's picture and copies it to the window; without
 * a picture straight to the window. A shared image is put with MIT-SHM
 * (completion asks for the event that ends a direct store's read).
 */
void
X11BackendShow(Display *display, X11BackendWindow *w, XImage *image, bool completion,
               const Rect *box, int srcX, int srcY)
{
   unsigned width = (unsigned)(box->right - box->left);
   unsigned height = (unsigned)(box->bottom - box->top);
   bool picture = X11BackendEnsurePicture(display, w);
   Drawable target = picture ? w->picture : w->xWindow;
   if (image == w->directImage || w->shmInfo != nullptr) {
      QELXlib_XShmPutImage(display, target, w->gc, image, srcX, srcY, box->left, box->top, width,
                           height, completion ? True : False);
   } else {
      QELXlib_XPutImage(display, target, w->gc, image, srcX, srcY, box->left, box->top, width,
                        height);
   }
   if (picture) {
      QELXlib_XCopyArea(display, w->picture, w->xWindow, w->gc, box->left, box->top, width, height,
                        box->left, box->top);
   }
   QELXlib_XFlush(display);
}


/*
 * Puts the damage's box straight from the surface's shared store, when the
 * surface is a CPU block on one the server can attach, of the window's
 * size and in the server's 32-bit layout, and the store holds the whole
 * window. False leaves the copy to the caller.
 */
bool
X11BackendPutDirect(Display *display, X11BackendWindow *w, int32_t surfaceId,
                    const Region *damage)
{
   PixelStore *store = surfaceId >= 0 ? QELBasicOps_SurfaceStore((uint32_t)surfaceId) : nullptr;
   const RenderOpsSurface *surf =
      store != nullptr ? QELRenderOps_GetSurface((uint32_t)surfaceId) : nullptr;
   if (surf == nullptr || PixelStore_ShmId(store) < 0 || !backend.useShm ||
       backend.pixmapDepth != 24 || backend.bitsPerPixel != 32 || w->gc == nullptr ||
       X11BackendClipped(w) || PixelStore_ShmId(store) == w->refusedShmId ||
       (int64_t)surf->width != w->width || (int64_t)surf->height != w->height ||
       surf->format != SVGA3D_X8R8G8B8) {
      X11BackendDetachDirect(display, w);
      return false;
   }
   if (w->direct != store &&
       !X11BackendAttachDirect(display, w, store, surf->width, surf->height)) {
      return false;
   }
   Rect box = {0, 0, 0, 0};
   bool haveBox = false;
   Rect all = {0, 0, w->width, w->height};
   for (uint32_t i = 0; i < damage->count; i++) {
      Rect r;
      if (!Rect_Intersect(&r, &damage->rects[i], &all)) {
         continue;
      }
      if (haveBox) {
         Rect_Union(&box, &r);
      } else {
         box = r;
         haveBox = true;
      }
   }
   if (haveBox) {
      /* Any serial at or past this put's ends its read: the server completes in order. */
      w->directSerial = QELXlib_XNextRequest(display);
      PixelStore_NoteRemoteRead(store, w->directSerial);
      X11BackendShow(display, w, w->directImage, true, &box, box.left, box.top);
   }
   return true;
}


/* A shared-memory store; false leaves nothing behind. */
bool
X11BackendAllocateShm(Display *display, X11BackendWindow *w)
{
   XShmSegmentInfo *info =
      (XShmSegmentInfo *)QELMemMgr_Calloc(QELMemKind_SWBX11Backend, 1, sizeof *info);
   info->shmid = shmget(IPC_PRIVATE, w->allocSize, IPC_CREAT | 0700);
   if (info->shmid < 0) {
      Log_Info("X11-Backend: %s SHM shmget (image size %d) failed: %s\n", __func__,
               (int)w->allocSize, strerror(errno));
      QELMemMgr_Free(QELMemKind_SWBX11Backend, info);
      return false;
   }
   void *addr = shmat(info->shmid, nullptr, 0);
   if (addr == (void *)-1) {
      Log_Info("X11-Backend: %s SHM shmat failed: %s\n", __func__, strerror(errno));
      shmctl(info->shmid, IPC_RMID, nullptr);
      QELMemMgr_Free(QELMemKind_SWBX11Backend, info);
      return false;
   }
   Visual *visual = QELXlib_XDefaultVisual(display, QELXlib_XDefaultScreen(display));
   XImage *image = QELXlib_XShmCreateImage(display, visual, (unsigned)backend.pixmapDepth,
                                           ZPixmap, (char *)addr, info, w->allocWidth,
                                           w->allocHeight);
   if (image == nullptr) {
      Log_Info("X11-Backend: %s SHM XShmCreateImage failed\n", __func__);
      shmdt(addr);
      shmctl(info->shmid, IPC_RMID, nullptr);
      QELMemMgr_Free(QELMemKind_SWBX11Backend, info);
      return false;
   }
   /* Gone with its last user, even if we die before detaching. */
   shmctl(info->shmid, IPC_RMID, nullptr);
   info->shmaddr = (char *)addr;
   info->readOnly = True;
   uint8_t code = X11BackendAttachSegment(display, info);
   if (code != 0) {
      Log_Info("X11-Backend: %s SHM X server unable to attach, falling back: %d\n", __func__,
               code);
      image->data = nullptr;
      QELXlib_XDestroyImage(image);
      shmdt(addr);
      QELMemMgr_Free(QELMemKind_SWBX11Backend, info);
      return false;
   }
   w->image = image;
   w->shmInfo = info;
   w->pixels = (uint8_t *)addr;
   w->storePitch = (uint32_t)image->bytes_per_line;
   return true;
}


/* Makes the store; true when it is a new shared-memory segment, which the kernel zero-fills. */
bool
X11BackendCreateStore(Display *display, X11BackendWindow *w)
{
   bool made = false;
   bool zeroed = false;
   if (backend.useShm) {
      made = zeroed = X11BackendAllocateShm(display, w);
      if (!made) {
         Log_Info("X11-Backend: Failed to allocate shm for qelWindowID=%d\n", (int)w->windowId);
      }
   }
   if (!made) {
      uint8_t *memory = (uint8_t *)QELMemMgr_TryAlloc(QELMemKind_SWBX11Backend, w->allocSize);
      if (memory != nullptr) {
         Visual *visual = QELXlib_XDefaultVisual(display, QELXlib_XDefaultScreen(display));
         XImage *image = QELXlib_XCreateImage(display, visual, (unsigned)backend.pixmapDepth,
                                              ZPixmap, 0, (char *)memory, w->allocWidth,
                                              w->allocHeight, backend.scanlinePad,
                                              (int)w->allocPitch);
         if (image != nullptr) {
            w->image = image;
            w->pixels = memory;
            w->storePitch = w->allocPitch;
            made = true;
         } else {
            QELMemMgr_Free(QELMemKind_SWBX11Backend, memory);
         }
      }
   }
   if (made) {
      w->storeWidth = w->allocWidth;
      w->storeHeight = w->allocHeight;
      w->storeSize = w->storePitch * w->storeHeight;
   }
   w->storeReady = w->pixels != nullptr;
   if (!w->storeReady) {
      Log_Info("X11-Backend: Failed to allocate x11Window backing store: qelWindowID=%d\n",
               (int)w->windowId);
   }
   return zeroed;
}


uint32_t
X11BackendRoundUp(int32_t size)
{
   uint32_t s = size > 0 ? (uint32_t)size : 0;
   s = (s + kStoreStep - 1) / kStoreStep * kStoreStep;
   return s < kStoreStep ? kStoreStep : s;
}


/*
 * The store's size for one side of the window: steps of 128, but never
 * more than the screen shows, so a desktop far larger than the screen
 * costs only a screenful.
 */
uint32_t
X11BackendStoreSide(int32_t size, int screenSize)
{
   uint32_t s = X11BackendRoundUp(size);
   uint32_t screen = screenSize > 0 ? (uint32_t)screenSize : 1;
   return s > screen ? screen : s;
}


/* True when the store holds only part of the window. */
bool
X11BackendClipped(const X11BackendWindow *w)
{
   return (int64_t)w->storeWidth < w->width || (int64_t)w->storeHeight < w->height;
}


/*
 * The part of the window its ancestors and the screen leave visible, in
 * window coordinates. Asked of the server: the UI moves its windows
 * without telling us. False when the server cannot say.
 */
bool
X11BackendVisibleRect(Display *display, const X11BackendWindow *w, Rect *visible)
{
   *visible = {0, 0, w->width, w->height};
   /* Where the window's origin lies in the coordinates of the ancestor looked at. */
   int64_t ox = 0, oy = 0;
   ::Window current = w->xWindow;
   for (int depth = 0; depth < 64; depth++) {
      ::Window root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      XWindowAttributes attrs;
      if (QELXlib_XGetWindowAttributes(display, current, &attrs) == 0) {
         return false;
      }
      if (current != w->xWindow) {
         Rect inside = {(int32_t)-ox, (int32_t)-oy, (int32_t)(attrs.width - ox),
                        (int32_t)(attrs.height - oy)};
         if (!Rect_Intersect(visible, visible, &inside)) {
            *visible = {0, 0, 0, 0};
            return true;
         }
      }
      if (QELXlib_XQueryTree(display, current, &root, &parent, &children, &count) == 0) {
         return false;
      }
      if (children != nullptr) {
         QELXlib_XFree(children);
      }
      if (parent == 0 || current == root) {
         return true;
      }
      ox += attrs.x + attrs.border_width;
      oy += attrs.y + attrs.border_width;
      current = parent;
   }
   return true;
}


/* Places the store's part so that it holds the visible part, inside the window. */
void
X11BackendPlaceStore(X11BackendWindow *w, const Rect *visible)
{
   int32_t x = 0, y = 0;
   if ((int64_t)w->allocWidth < w->width) {
      x = visible->left;
      if ((int64_t)x + w->allocWidth > w->width) {
         x = w->width - (int32_t)w->allocWidth;
      }
      x = x < 0 ? 0 : x;
   }
   if ((int64_t)w->allocHeight < w->height) {
      y = visible->top;
      if ((int64_t)y + w->allocHeight > w->height) {
         y = w->height - (int32_t)w->allocHeight;
      }
      y = y < 0 ? 0 : y;
   }
   w->storeRect = {x, y, x + (int32_t)w->allocWidth, y + (int32_t)w->allocHeight};
}


void
X11BackendReallocate(Display *display, X11BackendWindow *w, bool freeStore)
{
   int screen = QELXlib_XDefaultScreen(display);
   w->allocWidth = X11BackendStoreSide(w->width, QELXlib_XDisplayWidth(display, screen));
   w->allocHeight = X11BackendStoreSide(w->height, QELXlib_XDisplayHeight(display, screen));
   Rect visible = {0, 0, 0, 0};
   if (((int64_t)w->allocWidth < w->width || (int64_t)w->allocHeight < w->height) &&
       !X11BackendVisibleRect(display, w, &visible)) {
      visible = {0, 0, 0, 0};
   }
   X11BackendPlaceStore(w, &visible);
   uint32_t pad = (uint32_t)backend.scanlinePad / 8;
   uint32_t lineBytes = (uint32_t)backend.bitsPerPixel / 8 * w->allocWidth;
   w->allocPitch = pad * ((lineBytes + pad - 1) / pad);
   w->allocSize = w->allocPitch * w->allocHeight;
   if (freeStore) {
      X11BackendFreeStore(w);
      w->storeReady = false;
      return;
   }
   if (w->pixels != nullptr &&
       (w->storeWidth < w->allocWidth || w->storeHeight < w->allocHeight)) {
      X11BackendFreeStore(w);
   }
   bool zeroed = false;
   if (w->pixels == nullptr) {
      zeroed = X11BackendCreateStore(display, w);
   }
   /*
    * A new segment is zero already; clearing it again would first touch
    * every page here, on the qel thread before the window's first picture,
    * rather than in the first present on the SVGA thread.
    */
   if (w->pixels != nullptr && !zeroed) {
      memset(w->pixels, 0, (size_t)w->storePitch * w->storeHeight);
   }
}


void
X11BackendCreateWindow(Display *display, X11BackendWindow *w, const SWBWindow *window)
{
   Window root = QELXlib_XDefaultRootWindow(display);
   XWindowAttributes rootAttrs;
   int screen = QELXlib_XDefaultScreen(display);
   if (QELXlib_XGetWindowAttributes(display, root, &rootAttrs) != 0 &&
       rootAttrs.screen != nullptr) {
      screen = QELXlib_XScreenNumberOfScreen(rootAttrs.screen);
   }
   unsigned long black = QELXlib_XBlackPixel(display, screen);
   /*
    * The child fills its host window from the corner: the host origin is
    * where the host window sits on the display, not a place inside it.
    */
   w->xWindow = QELXlib_XCreateSimpleWindow(display, (Window)window->hostWindow, 0, 0,
                                            (unsigned)(w->width > 0 ? w->width : 1),
                                            (unsigned)(w->height > 0 ? w->height : 1), 0,
                                            black, black);
   QELXlib_XSync(display, False);
   if (w->xWindow == 0) {
      return;
   }
   XGCValues values;
   memset(&values, 0, sizeof values);
   values.graphics_exposures = False;
   w->gc = QELXlib_XCreateGC(display, w->xWindow, GCGraphicsExposures, &values);
   if (w->gc == nullptr) {
      Log_Info("X11-Backend: Failed to create GC\n");
      QELXlib_XDestroyWindow(display, w->xWindow);
      w->xWindow = 0;
      return;
   }
   QELXlib_XSelectInput(display, (Window)window->hostWindow, 0x60007d);
   QELXlib_XSelectInput(display, w->xWindow, 0x38000);
   QELXlib_XSelectInput(display, root, 0x20000);
   QELXlib_XLowerWindow(display, w->xWindow);
   XSetWindowAttributes attrs;
   memset(&attrs, 0, sizeof attrs);
   attrs.background_pixmap = None;
   QELXlib_XChangeWindowAttributes(display, w->xWindow, CWBackPixmap, &attrs);
   char name[32];
   snprintf(name, sizeof name, "QELWindow#%d", (int)window->id);
   QELXlib_XStoreName(display, w->xWindow, name);
   QELXlib_XMapWindow(display, w->xWindow);
   QELXlib_XSync(display, False);
}


void
X11BackendWindowSize(const SWBWindow *window, int32_t *width, int32_t *height)
{
   Rect surface;
   SWBWindow_GetSurfaceRect(window, &surface);
   *width = surface.right - surface.left;
   *height = surface.bottom - surface.top;
}

} // namespace


const HWinBackend x11BackendRecord = {
   .type = HWIN_BACKEND_X11,
   .StartBackend = X11Backend_Start,
   .StopBackend = X11Backend_Stop,
   .WindowChanged = X11Backend_WindowChanged,
   .DefineWindow = nullptr,   /* windows are made by the defined change */
   .UndefineWindow = nullptr,
   .FindWindowByHandle = X11Backend_FindWindowByHandle,
   .GetWindowHandles = X11Backend_GetWindowHandles,
   .PresentWindow = X11Backend_PresentWindow,
   .ProcessPending = nullptr,
   .ReservedHWinOp10 = nullptr,
};


void
X11Backend_PowerOn(void)
{
   if (backend.lock == nullptr) {
      backend.lock = MXUser_CreateExclLock("qelX11BackendLock", 1997);
   }
   backend.enabled = true;
}


void
X11Backend_PowerOff(void)
{
   backend.enabled = false;
   if (backend.lock != nullptr) {
      MXUser_DestroyExclLock(backend.lock);
      backend.lock = nullptr;
   }
}


bool
X11Backend_Start(uint8_t *outFlag, void *ctx)
{
   (void)ctx;
   *outFlag = 0;
   MXUser_AcquireExclLock(backend.lock);
   bool ok = false;
   X11BackendGrow(2);
   Log_Info("X11-Backend: successfully started by HWinMux to do window composition.\n");
   bool wantShm = !qelGlobals.config.noSHM;
   if (!XConnection_OpenConsoleDisplay()) {
      Log_Info("X11-Backend: Failed to reference the X11 console\n");
   } else {
      Display *display = XConnection_GetConsoleDisplay();
      if (!X11BackendSelectPixmap(display)) {
         Log_Info("X11-Backend: Failed to find usable pixmap format\n");
      } else {
         X11BackendChooseShm(display, wantShm);
         int base = backend.useShm ? QELXlib_XShmGetEventBase(display) : -1;
         backend.completionType = base >= 0 ? base + ShmCompletion : -1;
         ok = true;
      }
   }
   MXUser_ReleaseExclLock(backend.lock);
   return ok;
}


void
X11Backend_Stop(int32_t type, void *ctx)
{
   (void)type;
   (void)ctx;
   MXUser_AcquireExclLock(backend.lock);
   backend.completionType = -1;
   XConnection_CloseConsoleDisplay();
   X11BackendFreeWindows();
   Log_Info("X11-Backend: stopped by HWinMux to do window composition.\n");
   MXUser_ReleaseExclLock(backend.lock);
}


void
X11Backend_WindowChanged(const SWBWindow *window, uint32_t flags, void *ctx)
{
   (void)ctx;
   if (!backend.enabled) {
      return;
   }
   MXUser_AcquireExclLock(backend.lock);
   Display *display = XConnection_GetConsoleDisplay();
   if (display == nullptr) {
      MXUser_ReleaseExclLock(backend.lock);
      return;
   }
   if ((flags & SWB_WINDOW_EVENT_DEFINED) != 0 && X11BackendGrow(window->id + 1)) {
      X11BackendWindow *w = X11BackendGet(window->id);
      VERIFY(w != nullptr);
      X11BackendDetachDirect(display, w);
      X11BackendFreePicture(display, w);
      memset(w, 0, sizeof *w);
      w->refusedShmId = -1;
      w->defined = 1;
      w->windowId = window->id;
      X11BackendWindowSize(window, &w->width, &w->height);
      X11BackendCreateWindow(display, w, window);
   }
   X11BackendWindow *w = X11BackendGet(window->id);
   if (w == nullptr) {
      MXUser_ReleaseExclLock(backend.lock);
      return;
   }
   if ((flags & SWB_WINDOW_EVENT_HOST_WINDOW) != 0) {
      X11BackendWindowSize(window, &w->width, &w->height);
   }
   if (w->xWindow != 0 && w->gc != nullptr) {
      if ((flags & (SWB_WINDOW_EVENT_DEST | SWB_WINDOW_EVENT_HOST_WINDOW)) != 0) {
         QELXlib_XResizeWindow(display, w->xWindow, (unsigned)(w->width > 0 ? w->width : 1),
                               (unsigned)(w->height > 0 ? w->height : 1));
         QELXlib_XSync(display, False);
      }
      bool rendering = (window->flags & SWB_WINDOW_IS_RENDERING) != 0;
      bool destroyed = (flags & SWB_WINDOW_EVENT_DESTROYED) != 0;
      if ((flags & SWB_WINDOW_EVENT_IS_RENDERING) != 0) {
         if (rendering) {
            X11BackendReallocate(display, w, destroyed);
         } else {
            X11BackendFreeStore(w);
            w->storeReady = false;
         }
      } else if (rendering) {
         if ((flags & 0x79) != 0) {
            X11BackendReallocate(display, w, destroyed);
         } else if (destroyed) {
            X11BackendFreeStore(w);
            w->storeReady = false;
         } else if (w->pixels == nullptr) {
            X11BackendCreateStore(display, w);
         }
      }
   }
   if ((flags & SWB_WINDOW_EVENT_DESTROYED) != 0 && w->defined) {
      /* A window that stops rendering only now still gives its store back. */
      X11BackendDetachDirect(display, w);
      X11BackendFreePicture(display, w);
      X11BackendFreeStore(w);
      w->storeReady = false;
      QELXlib_XSelectInput(display, (Window)window->hostWindow, 0);
      if (w->gc != nullptr) {
         QELXlib_XFreeGC(display, w->gc);
         w->gc = nullptr;
      }
      if (w->xWindow != 0) {
         QELXlib_XDestroyWindow(display, w->xWindow);
         w->xWindow = 0;
      }
      w->defined = 0;
      /* The server lets go of the segment and the child only once it sees the requests. */
      QELXlib_XFlush(display);
   }
   MXUser_ReleaseExclLock(backend.lock);
}


int32_t
X11Backend_FindWindowByHandle(uint64_t handle, void *ctx)
{
   (void)ctx;
   int32_t found = -1;
   MXUser_AcquireExclLock(backend.lock);
   for (uint32_t id = 0; id < X11BackendCount() && found < 0; id++) {
      const X11BackendWindow *w = X11BackendGet(id);
      if (!w->defined) {
         continue;
      }
      const SWBWindowRecord *record = SWBWindow_Lookup((int32_t)id);
      if ((record != nullptr && record->def.hostWindow == handle) ||
          (w->xWindow != 0 && (uint64_t)w->xWindow == handle)) {
         found = (int32_t)id;
      }
   }
   MXUser_ReleaseExclLock(backend.lock);
   return found;
}


bool
X11Backend_GetWindowHandles(uint32_t windowId, uint64_t *outNative, uint64_t *outBackend,
                            void *ctx)
{
   (void)ctx;
   bool ok = false;
   MXUser_AcquireExclLock(backend.lock);
   const X11BackendWindow *w = X11BackendGet(windowId);
   SWBWindow copy;
   if (w != nullptr && w->defined && SWB_GetWindowCopy(windowId, &copy)) {
      *outNative = copy.hostWindow;
      *outBackend = w->xWindow;
      ok = true;
   }
   MXUser_ReleaseExclLock(backend.lock);
   return ok;
}


bool
X11Backend_PresentWindow(const SWBWindow *window, int32_t surfaceId, const Region *damage,
                         void *ctx)
{
   (void)ctx;
   if (damage == nullptr || damage->count == 0) {
      return true;
   }
   MXUser_AcquireExclLock(backend.lock);
   X11BackendWindow *w = X11BackendGet(window->id);
   Display *display = XConnection_GetConsoleDisplay();
   if (w == nullptr || display == nullptr) {
      MXUser_ReleaseExclLock(backend.lock);
      return true;
   }
   if (X11BackendPutDirect(display, w, surfaceId, damage)) {
      w->storeStale = 1;
      MXUser_ReleaseExclLock(backend.lock);
      return true;
   }
   Rect box = {0, 0, 0, 0};
   bool haveBox = false;
   /*
    * A store that holds only part of its window follows the part that can
    * be seen; when that part moves, the store is filled again from the
    * surface, since what it held belongs elsewhere. So is a store the
    * direct puts went past.
    */
   bool refresh = w->storeStale != 0;
   w->storeStale = 0;
   Rect visible;
   if (w->pixels != nullptr && X11BackendClipped(w) &&
       X11BackendVisibleRect(display, w, &visible)) {
      int screen = QELXlib_XDefaultScreen(display);
      if (X11BackendStoreSide(w->width, QELXlib_XDisplayWidth(display, screen)) >
             w->storeWidth ||
          X11BackendStoreSide(w->height, QELXlib_XDisplayHeight(display, screen)) >
             w->storeHeight) {
         /* The screen grew: so may the store. */
         X11BackendReallocate(display, w, false);
         refresh = true;
      }
      Rect before = w->storeRect;
      X11BackendPlaceStore(w, &visible);
      refresh = refresh || !Rect_Equal(&before, &w->storeRect);
   }
   if (w->pixels != nullptr) {
      RenderOpsImageId image = {(uint32_t)surfaceId, 0, 0};
      RenderOpsMappedImage mapped;
      memset(&mapped, 0, sizeof mapped);
      const uint8_t *src =
         (const uint8_t *)QELRenderOps_MapSurfaceImage(&image, RENDEROPS_MAP_READ, &mapped);
      if (src != nullptr) {
         Rect surfaceRect = {0, 0, (int32_t)mapped.info.size.width,
                             (int32_t)mapped.info.size.height};
         uint32_t count = refresh ? 1 : damage->count;
         for (uint32_t i = 0; i < count; i++) {
            Rect r;
            if (!Rect_Intersect(&r, refresh ? &w->storeRect : &damage->rects[i],
                                &w->storeRect) ||
                !Rect_Intersect(&r, &r, &surfaceRect)) {
               continue;
            }
            uint32_t x = (uint32_t)r.left, y = (uint32_t)r.top;
            uint32_t storeX = (uint32_t)(r.left - w->storeRect.left);
            uint32_t storeY = (uint32_t)(r.top - w->storeRect.top);
            uint32_t width = (uint32_t)(r.right - r.left);
            uint32_t height = (uint32_t)(r.bottom - r.top);
            if (backend.pixmapDepth == 24 && backend.bitsPerPixel == 32) {
               Raster_CopyRect(w->pixels, w->storePitch, src, mapped.info.rowPitch, 4, x, y,
                               storeX, storeY, width, height);
            } else {
               Raster_ConvertFrom32(w->pixels, w->storePitch, backend.pixmapDepth, src,
                                    mapped.info.rowPitch, x, y, storeX, storeY, width, height);
            }
            if (haveBox) {
               Rect_Union(&box, &r);
            } else {
               box = r;
               haveBox = true;
            }
         }
         QELRenderOps_UnmapSurfaceImage(&mapped);
      }
   } else {
      Log_Info("X11-Backend: Unable to update x11Window without a backing store: "
               "qelWindowID=%d\n", (int)window->id);
   }
   if (w->gc != nullptr && w->pixels != nullptr && haveBox) {
      X11BackendShow(display, w, w->image, false, &box, box.left - w->storeRect.left,
                     box.top - w->storeRect.top);
   }
   MXUser_ReleaseExclLock(backend.lock);
   return true;
}


bool
X11Backend_GetStoreInfo(uint32_t windowId, X11BackendStoreInfo *out)
{
   memset(out, 0, sizeof *out);
   out->shmId = -1;
   if (backend.lock == nullptr) {
      return false;
   }
   MXUser_AcquireExclLock(backend.lock);
   const X11BackendWindow *w = X11BackendGet(windowId);
   bool ok = w != nullptr;
   if (ok) {
      out->defined = w->defined != 0;
      out->storeReady = w->storeReady != 0;
      out->shared = w->shmInfo != nullptr;
      out->allocWidth = w->allocWidth;
      out->allocHeight = w->allocHeight;
      out->storeWidth = w->storeWidth;
      out->storeHeight = w->storeHeight;
      out->xWindow = w->xWindow;
      out->shmId = w->shmInfo != nullptr ? w->shmInfo->shmid : -1;
   }
   MXUser_ReleaseExclLock(backend.lock);
   return ok;
}


void
X11Backend_GetFormat(int *depth, int *bitsPerPixel, int *scanlinePad, bool *useShm)
{
   *depth = backend.pixmapDepth;
   *bitsPerPixel = backend.bitsPerPixel;
   *scanlinePad = backend.scanlinePad;
   *useShm = backend.useShm;
}
