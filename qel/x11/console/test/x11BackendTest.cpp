/*
 * The X11 window backend against a real Xvfb: child windows in the host
 * windows, pictures read back by an independent client, store sizes,
 * Expose repaints and the backend's life with the windows.
 */
#include "x11Fixture.h"

#include <errno.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "pixelStore.h"

using namespace x11test;

namespace {

struct PictureCase {
   const char *name;
   ServerSetup setup;
   bool shared;   /* the store is expected in shared memory */
};

class X11BackendPicture : public X11Fixture,
                          public ::testing::WithParamInterface<PictureCase> {};

TEST_P(X11BackendPicture, PresentedPixelsReachTheChildWindow)
{
   const PictureCase &c = GetParam();
   Start(c.setup);
   const int w = 200, h = 120;
   ::Window host = HostWindow(w, h);
   SWBWindow def = WindowDef(0, host, w, h);
   SWBWindow_Define(&def);
   ASSERT_EQ(HWinMux_GetActiveType(), HWIN_BACKEND_X11);

   /* The child is in the host window under its name. */
   ::Window root, parent, *children = nullptr;
   unsigned count = 0;
   ASSERT_TRUE(XQueryTree(peer, host, &root, &parent, &children, &count));
   ASSERT_EQ(count, 1u);
   char *name = nullptr;
   ASSERT_TRUE(XFetchName(peer, children[0], &name));
   EXPECT_STREQ(name, "QELWindow#0");
   EXPECT_EQ(children[0], Child(0));
   XFree(name);
   XFree(children);
   if (nvltest::HaveProgram("xwininfo")) {
      std::string tree;
      char id[32];
      snprintf(id, sizeof id, "0x%lx", (unsigned long)host);
      ASSERT_EQ(nvltest::RunShell("xwininfo -display " + xvfb.name + " -tree -id " + id, &tree), 0);
      EXPECT_NE(tree.find("\"QELWindow#0\""), std::string::npos) << tree;
   }

   X11BackendStoreInfo info;
   ASSERT_TRUE(X11Backend_GetStoreInfo(0, &info));
   EXPECT_TRUE(info.storeReady);
   EXPECT_EQ(info.shared, c.shared);

   uint32_t sid = PatternSurface(w, h, 3);
   Region damage;
   EXPECT_TRUE(HWinMux_PresentWindow(&def, (int32_t)sid, Damage(&damage, {0, 0, w, h})));
   Region_Uninit(&damage);
   EXPECT_EQ(Mismatches(Child(0), w, h, 3, c.setup.depth), 0);
}

INSTANTIATE_TEST_SUITE_P(
   Servers, X11BackendPicture,
   ::testing::Values(PictureCase{"SharedMemory", {24, false, false, true}, true},
                     PictureCase{"NoShmSetting", {24, false, true, true}, false},
                     PictureCase{"Depth16Quantised", {16, false, false, true}, true},
                     PictureCase{"RemoteStringUsesProcessMemory", {24, true, false, true}, false}),
   [](const ::testing::TestParamInfo<PictureCase> &info) { return info.param.name; });


class X11BackendTest : public X11Fixture {};

TEST_F(X11BackendTest, StoresGrowInStepsOf128AndAreKeptWhenShrinking)
{
   /* A screen larger than every window here: none is clipped to it. */
   ServerSetup big;
   big.screenSize = "1024x768";
   Start(big);
   ::Window host = HostWindow(300, 200);
   struct Step {
      int width, height;
      uint32_t allocWidth, allocHeight;
   } steps[] = {
      {1, 1, 128, 128},
      {129, 100, 256, 128},
      {1, 1, 256, 128},
      {128, 128, 256, 128},
      {300, 129, 384, 256},
   };
   for (const Step &s : steps) {
      SWBWindow def = WindowDef(0, host, s.width, s.height);
      SWBWindow_Define(&def);
      X11BackendStoreInfo info;
      ASSERT_TRUE(X11Backend_GetStoreInfo(0, &info));
      EXPECT_EQ(info.storeWidth, s.allocWidth) << s.width << "x" << s.height;
      EXPECT_EQ(info.storeHeight, s.allocHeight) << s.width << "x" << s.height;
      EXPECT_GE(info.allocWidth, (uint32_t)s.width);
   }
}

/*
 * A window larger than its screen has a store of at most the screen's
 * size, which holds the part that can be seen wherever the UI moves the
 * window: after a move, one damaged pixel brings the whole visible part
 * up to date.
 */
TEST_F(X11BackendTest, AWindowLargerThanItsScreenKeepsAScreenfulThatFollowsWhatIsSeen)
{
   Start({});   /* 320 x 240 */
   const int w = 1000, h = 700;
   ::Window host = HostWindow(w, h);
   SWBWindow def = WindowDef(0, host, w, h);
   SWBWindow_Define(&def);
   X11BackendStoreInfo info;
   ASSERT_TRUE(X11Backend_GetStoreInfo(0, &info));
   EXPECT_EQ(info.storeWidth, 320u);
   EXPECT_EQ(info.storeHeight, 240u);
   uint32_t sid = PatternSurface(w, h, 7);
   Region damage;
   HWinMux_PresentWindow(&def, (int32_t)sid, Damage(&damage, {0, 0, w, h}));
   Region_Uninit(&damage);
   EXPECT_EQ(Mismatches(Child(0), {0, 0, 320, 240}, 7), 0);

   struct Row {
      const char *name;
      int hostX, hostY;
      Rect visible;   /* of the window */
   } rows[] = {
      {"the middle", -500, -300, {500, 300, 820, 540}},
      {"the far corner", -680, -460, {680, 460, 1000, 700}},
      {"back near the origin", -100, -50, {100, 50, 420, 290}},
      {"partly off the screen's far side", 200, 100, {0, 0, 120, 140}},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      XMoveWindow(peer, host, r.hostX, r.hostY);
      XSync(peer, False);
      HWinMux_PresentWindow(&def, (int32_t)sid,
                            Damage(&damage, {r.visible.left, r.visible.top,
                                             r.visible.left + 1, r.visible.top + 1}));
      Region_Uninit(&damage);
      EXPECT_EQ(Mismatches(Child(0), r.visible, 7), 0);
      ASSERT_TRUE(X11Backend_GetStoreInfo(0, &info));
      EXPECT_EQ(info.storeWidth, 320u);
      EXPECT_EQ(info.storeHeight, 240u);
   }
}

TEST_F(X11BackendTest, DestroyingARenderingWindowFreesItsSegmentAndChild)
{
   Start({});
   ::Window host = HostWindow(64, 64);
   SWBWindow keep = WindowDef(1, HostWindow(32, 32), 32, 32);
   SWBWindow_Define(&keep);
   SWBWindow def = WindowDef(0, host, 64, 64);
   SWBWindow_Define(&def);
   X11BackendStoreInfo info;
   ASSERT_TRUE(X11Backend_GetStoreInfo(0, &info));
   ASSERT_TRUE(info.shared);
   struct shmid_ds ds;
   ASSERT_EQ(shmctl(info.shmId, IPC_STAT, &ds), 0);

   SWBWindow_Destroy(SWBWindow_Lookup(0));
   QELXlib_XSync(XConnection_GetConsoleDisplay(), False);
   EXPECT_NE(shmctl(info.shmId, IPC_STAT, &ds), 0) << "the segment outlived its window";
   ::Window root, parent, *children = nullptr;
   unsigned count = 9;
   XSync(peer, False);
   ASSERT_TRUE(XQueryTree(peer, host, &root, &parent, &children, &count));
   EXPECT_EQ(count, 0u);
   XFree(children);
   EXPECT_EQ(HWinMux_GetActiveType(), HWIN_BACKEND_X11) << "window 1 still presents";
}

TEST_F(X11BackendTest, LastWindowStopsTheBackendAndANewOneStartsItAgain)
{
   Start({});
   ::Window host = HostWindow(64, 64);
   SWBWindow def = WindowDef(0, host, 64, 64);
   for (int round = 0; round < 2; round++) {
      SWBWindow_Define(&def);
      EXPECT_EQ(HWinMux_GetActiveType(), HWIN_BACKEND_X11) << round;
      EXPECT_NE(XConnection_GetConsoleDisplay(), nullptr) << round;
      EXPECT_TRUE(xinfo.connected) << round;
      SWBWindow_Destroy(SWBWindow_Lookup(0));
      EXPECT_EQ(HWinMux_GetActiveType(), HWIN_BACKEND_NONE) << round;
      EXPECT_EQ(XConnection_GetConsoleDisplay(), nullptr) << round;
      EXPECT_FALSE(xinfo.connected) << round;
   }
   EXPECT_TRUE(log->Has("X11-Backend: stopped by HWinMux to do window composition.\n"));
}

/* The number of a window's pixels in a rectangle that are not black (read by the peer). */
int
NonBlack(Display *peer, ::Window window, const Rect &r)
{
   SyncProgram();
   XSync(peer, False);
   XImage *image = XGetImage(peer, window, r.left, r.top, (unsigned)(r.right - r.left),
                             (unsigned)(r.bottom - r.top), AllPlanes, ZPixmap);
   if (image == nullptr) {
      return -1;
   }
   int lit = 0;
   for (int y = 0; y < r.bottom - r.top; y++) {
      for (int x = 0; x < r.right - r.left; x++) {
         lit += XGetPixel(image, x, y) != 0;
      }
   }
   XDestroyImage(image);
   return lit;
}

/*
 * A present pushes the bounding box of its damage from the store, so what
 * lies between two damaged corners shows the store itself: black in a new
 * store, and black again once a store kept through a resize is reused,
 * however it was drawn before.
 */
TEST_F(X11BackendTest, StoreShowsBlackWhereNothingWasPresented)
{
   Start({});
   ::Window host = HostWindow(200, 120);
   struct Row {
      const char *name;
      int width, height;
   } rows[] = {
      {"a new store", 200, 120},
      {"the store kept through a resize", 150, 100},
   };
   uint32_t pattern = PatternSurface(200, 120, 7);
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      SWBWindow def = WindowDef(0, host, r.width, r.height);
      SWBWindow_Define(&def);
      Region damage;
      Region_Init(&damage);
      Rect corners[2] = {{0, 0, 8, 8}, {r.width - 8, r.height - 8, r.width, r.height}};
      for (const Rect &c : corners) {
         Region_UnionRect(&damage, &c);
      }
      EXPECT_TRUE(HWinMux_PresentWindow(&def, (int32_t)pattern, &damage));
      Region_Uninit(&damage);
      EXPECT_EQ(NonBlack(peer, Child(0), {20, 20, r.width - 20, r.height - 20}), 0);
      /* Everything drawn, for the next row to find in the store it keeps. */
      Region all;
      EXPECT_TRUE(HWinMux_PresentWindow(&def, (int32_t)pattern,
                                        Damage(&all, {0, 0, r.width, r.height})));
      Region_Uninit(&all);
      EXPECT_GT(NonBlack(peer, Child(0), {20, 20, r.width - 20, r.height - 20}), 0);
   }
}

/* Bytes of a segment that are not zero (it is attached read-only for the count). */
size_t
NonZeroBytes(int shmId, size_t size)
{
   void *p = shmat(shmId, nullptr, SHM_RDONLY);
   if (p == (void *)-1) {
      ADD_FAILURE() << "shmat " << shmId << ": " << strerror(errno);
      return 0;
   }
   size_t n = 0;
   for (size_t i = 0; i < size; i++) {
      n += ((const uint8_t *)p)[i] != 0;
   }
   shmdt(p);
   return n;
}

/*
 * A surface whose block is a shared store (the VNC framebuffer) is put
 * straight from that segment: the window shows it while the window's own
 * store is never written, the put counts as a read of the store until the
 * server's completion (which a waiting writer pumps itself, with nobody
 * dispatching), and new pixels in the store show at the next present. A
 * private store is copied, and the copy that follows direct puts fills the
 * whole store first: its box of two corners shows the middle too.
 */
TEST_F(X11BackendTest, ASurfaceOnASharedStoreIsPutFromItWithoutACopy)
{
   Start({});
   const int w = 200, h = 120;
   const size_t bytes = (size_t)w * h * 4;
   ::Window host = HostWindow(w, h);
   SWBWindow def = WindowDef(0, host, w, h);
   SWBWindow_Define(&def);
   X11BackendStoreInfo info;
   ASSERT_TRUE(X11Backend_GetStoreInfo(0, &info));
   ASSERT_TRUE(info.shared);
   const size_t ownBytes = (size_t)info.allocWidth * info.allocHeight * 4;
   struct Row {
      const char *name;
      bool shared;
      bool cornersOnly;   /* damage two corners only */
   } rows[] = {
      {"shared store", true, false},
      {"private store after direct puts", false, true},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      uint32_t sid = PatternSurface(w, h, 3);
      uint32_t next = PatternSurface(w, h, 9);
      PixelStore *store = PixelStore_Create(bytes, r.shared);
      ASSERT_NE(store, nullptr);
      ASSERT_EQ(PixelStore_ShmId(store) >= 0, r.shared);
      memcpy(PixelStore_Bytes(store), QELBasicOps_SurfaceBlock(sid), bytes);
      ASSERT_TRUE(QELBasicOps_AdoptStore(sid, store));
      EXPECT_EQ(QELBasicOps_SurfaceStore(sid), store);
      EXPECT_EQ(QELBasicOps_SurfaceBlock(sid), PixelStore_Bytes(store));

      Region damage;
      Region_Init(&damage);
      if (r.cornersOnly) {
         Rect corners[2] = {{0, 0, 4, 4}, {w - 4, h - 4, w, h}};
         for (const Rect &c : corners) {
            Region_UnionRect(&damage, &c);
         }
      } else {
         Rect all = {0, 0, w, h};
         Region_UnionRect(&damage, &all);
      }
      EXPECT_TRUE(HWinMux_PresentWindow(&def, (int32_t)sid, &damage));
      if (r.shared) {
         EXPECT_TRUE(PixelStore_BeginWrite(store, 60000));
         PixelStore_EndWrite(store);
      }
      EXPECT_EQ(Mismatches(Child(0), w, h, 3, 24), 0);
      EXPECT_EQ(NonZeroBytes(info.shmId, ownBytes) == 0, r.shared);

      Region_Uninit(&damage);
      /* The decoder draws on: the next present shows it. */
      memcpy(PixelStore_Bytes(store), QELBasicOps_SurfaceBlock(next), bytes);
      EXPECT_TRUE(HWinMux_PresentWindow(&def, (int32_t)sid, Damage(&damage, {0, 0, w, h})));
      Region_Uninit(&damage);
      if (r.shared) {
         EXPECT_TRUE(DispatchUntil([&] { return !PixelStore_RemoteReadOpen(store); }));
      }
      EXPECT_EQ(Mismatches(Child(0), w, h, 9, 24), 0);
      /* The surface keeps the store: it outlives our own hold. */
      PixelStore_Release(store);
      EXPECT_EQ(((const uint32_t *)QELBasicOps_SurfaceBlock(sid))[1], Pattern(1, 0, 9));
   }
}

/*
 * The serial of the put a completion answers decides what it ends: after
 * a put was forgotten (the writer's wait ran out), its completion, coming
 * late, leaves the read of the next put open; the next one's ends it.
 */
TEST_F(X11BackendTest, ALateCompletionOfAForgottenPutLeavesTheNewerReadOpen)
{
   Start({});
   const int w = 64, h = 48;
   ::Window host = HostWindow(w, h);
   SWBWindow def = WindowDef(0, host, w, h);
   SWBWindow_Define(&def);
   uint32_t sid = PatternSurface(w, h, 4);
   PixelStore *store = PixelStore_Create((size_t)w * h * 4, true);
   ASSERT_NE(store, nullptr);
   memcpy(PixelStore_Bytes(store), QELBasicOps_SurfaceBlock(sid), (size_t)w * h * 4);
   ASSERT_TRUE(QELBasicOps_AdoptStore(sid, store));
   Display *console = XConnection_GetConsoleDisplay();
   int completion = QELXlib_XShmGetEventBase(console) + ShmCompletion;
   auto nextCompletion = [&](XEvent *event) {
      for (int i = 0; i < 1000; i++) {
         QELXlib_XSync(console, False);
         while (QELXlib_XCheckIfEvent(
            console, event,
            [](Display *, XEvent *e, XPointer arg) {
               return e->type == *(int *)arg ? True : False;
            },
            (XPointer)&completion)) {
            return true;
         }
      }
      return false;
   };

   Region damage;
   EXPECT_TRUE(HWinMux_PresentWindow(&def, (int32_t)sid, Damage(&damage, {0, 0, w, h})));
   Region_Uninit(&damage);
   /* The put attached the store and gave it the backend's pump: only this test hands completions in. */
   PixelStore_SetReaderPump(store, nullptr);
   ASSERT_TRUE(PixelStore_RemoteReadOpen(store));
   EXPECT_FALSE(PixelStore_BeginWrite(store, 0)) << "the put was forgotten";
   PixelStore_EndWrite(store);
   EXPECT_TRUE(HWinMux_PresentWindow(&def, (int32_t)sid, Damage(&damage, {0, 0, w, h})));
   Region_Uninit(&damage);
   ASSERT_TRUE(PixelStore_RemoteReadOpen(store));

   XEvent late, newer;
   ASSERT_TRUE(nextCompletion(&late));
   EXPECT_TRUE(X11Backend_FilterEvent(&late));
   EXPECT_TRUE(PixelStore_RemoteReadOpen(store))
      << "the forgotten put's completion ended a newer read";
   ASSERT_TRUE(nextCompletion(&newer));
   EXPECT_GT(newer.xany.serial, late.xany.serial);
   EXPECT_TRUE(X11Backend_FilterEvent(&newer));
   EXPECT_FALSE(PixelStore_RemoteReadOpen(store));
   EXPECT_EQ(Mismatches(Child(0), w, h, 4, 24), 0);
   PixelStore_Release(store);
}

/*
 * An exposed window shows its last picture with nothing presented: the
 * picture is the window's background, which the server paints itself
 * (while the program cannot present, e.g. in the middle of an update).
 */
class X11BackendExpose : public X11Fixture, public ::testing::WithParamInterface<bool> {};

TEST_P(X11BackendExpose, AnExposedWindowShowsItsLastPictureWithoutAPresent)
{
   ServerSetup setup;
   setup.noShm = GetParam();
   Start(setup);
   const int w = 96, h = 64;
   ::Window host = HostWindow(w, h);
   SWBWindow def = WindowDef(0, host, w, h);
   SWBWindow_Define(&def);
   uint32_t sid = PatternSurface(w, h, 6);
   Region damage;
   EXPECT_TRUE(HWinMux_PresentWindow(&def, (int32_t)sid, Damage(&damage, {0, 0, w, h})));
   Region_Uninit(&damage);
   ASSERT_EQ(Mismatches(Child(0), w, h, 6, 24), 0);
   GC gc = XCreateGC(peer, Child(0), 0, nullptr);
   XSetForeground(peer, gc, 0x123456);
   XFillRectangle(peer, Child(0), gc, 5, 5, 60, 40);
   XFreeGC(peer, gc);
   XClearArea(peer, Child(0), 5, 5, 60, 40, True);
   XSync(peer, False);
   EXPECT_EQ(Mismatches(Child(0), w, h, 6, 24), 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, X11BackendExpose, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                            return info.param ? "NoShmSetting" : "SharedMemory";
                         });

/* Expose damage goes to window compositing, which presents it again. */
uint32_t exposeSurface;
std::vector<Rect> exposed;

void
RepaintExposed(const SWBWindow *window, const Rect *rect)
{
   exposed.push_back(*rect);
   Region damage;
   Region_Init(&damage);
   Region_UnionRect(&damage, rect);
   HWinMux_PresentWindow(window, (int32_t)exposeSurface, &damage);
   Region_Uninit(&damage);
}

/* X exposes pixels: at pixel scale 2 the whole exposed area is repainted, not a quarter of it. */
TEST_F(X11BackendTest, ExposedPartsAreRepainted)
{
   struct Row {
      uint32_t scale;
      Rect scribble;   /* pixels of the child */
   } rows[] = {
      { 1, { 10, 10, 50, 40 } },
      { 2, { 10, 10, 50, 40 } },
      { 2, { 100, 70, 180, 120 } },
   };
   Start({});
   const int w = 96, h = 64;
   for (const Row &r : rows) {
      SCOPED_TRACE("scale " + std::to_string(r.scale) + " at " + std::to_string(r.scribble.left) +
                   "," + std::to_string(r.scribble.top));
      const int pw = w * (int)r.scale, ph = h * (int)r.scale;
      ::Window host = HostWindow(pw, ph);
      SWBWindow def = WindowDef(0, host, w, h);
      def.pixelScale = r.scale;
      SWBWindow_Define(&def);
      exposeSurface = PatternSurface((uint32_t)pw, (uint32_t)ph, 5);
      QELXWindowUpcalls repainting = qelxWindowUpcalls;
      repainting.exposeRect = RepaintExposed;
      QELX_SetWindowUpcalls(&repainting);
      DispatchUntil([] { return false; }, 5);   /* the exposure of the first map */
      exposed.clear();
      Region damage;
      HWinMux_PresentWindow(&def, (int32_t)exposeSurface, Damage(&damage, {0, 0, pw, ph}));
      Region_Uninit(&damage);
      ASSERT_EQ(Mismatches(Child(0), pw, ph, 5, 24), 0);

      /* Another client scribbles over the child, then the server asks for a repaint. */
      int sw = r.scribble.right - r.scribble.left, sh = r.scribble.bottom - r.scribble.top;
      GC gc = XCreateGC(peer, Child(0), 0, nullptr);
      XSetForeground(peer, gc, 0x123456);
      XFillRectangle(peer, Child(0), gc, r.scribble.left, r.scribble.top, sw, sh);
      XFreeGC(peer, gc);
      ASSERT_GT(Mismatches(Child(0), pw, ph, 5, 24), 0);
      XClearArea(peer, Child(0), r.scribble.left, r.scribble.top, sw, sh, True);
      XSync(peer, False);
      ASSERT_TRUE(DispatchUntil([] { return !exposed.empty(); }));
      EXPECT_EQ(Mismatches(Child(0), pw, ph, 5, 24), 0);
      EXPECT_EQ(exposed[0].left, r.scribble.left);
      EXPECT_EQ(exposed[0].top, r.scribble.top);
      EXPECT_EQ(exposed[0].right, r.scribble.right);
      EXPECT_EQ(exposed[0].bottom, r.scribble.bottom);
      SWBWindow_DestroyAll();
      XDestroyWindow(peer, host);
      XSync(peer, False);
   }
}

} // namespace
