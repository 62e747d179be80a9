/*
 * swbVmdbTest.cpp --
 *
 *    The SWB database glue and the legacy view against a real database:
 *    window nodes becoming SWB windows, overlay bitmaps, bitmap deletion,
 *    fences, the screen nodes, the UI going away, and the single view
 *    with its scale command.
 */
#include "qelVmdbFixture.h"

#include <string.h>

#include "dynbuf.h"
#include "imageUtil.h"
#include "qelFrame.h"

namespace qelvmdbtest {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

class SWBVmdbTest : public QELVmdbFixture {
protected:
   /* A valid window 3 showing the desktop's top left 640 x 480. */
   Rows Window3()
   {
      return {{"window/#3/source/rect/left/", "0"},      {"window/#3/source/rect/top/", "0"},
              {"window/#3/source/rect/right/", "640"},   {"window/#3/source/rect/bottom/", "480"},
              {"window/#3/dest/rect/left/", "0"},        {"window/#3/dest/rect/top/", "0"},
              {"window/#3/dest/rect/right/", "640"},     {"window/#3/dest/rect/bottom/", "480"},
              {"window/#3/dest/hostWindow/window/", "4660"}};
   }
   bool HasWindow(uint32_t id)
   {
      SWBWindow w;
      return SWB_GetWindowCopy(id, &w);
   }
};

TEST_F(SWBVmdbTest, WindowNodesDefineTheWindow)
{
   Rows rows = Window3();
   rows.push_back({"window/#3/groupId/", "7"});
   rows.push_back({"window/#3/dest/clipRegion/", "0 0 10 10 20 20 30 30"});
   ASSERT_EQ(SetAll(rows), 0);
   ASSERT_TRUE(WaitFor([&] { return HasWindow(3); }));
   SWBWindow w;
   ASSERT_TRUE(SWB_GetWindowCopy(3, &w));
   EXPECT_EQ(w.hostWindow, 4660u);
   EXPECT_EQ(w.groupId, 7u);
   EXPECT_EQ(w.srcScreenId, -1) << "the default source is the desktop";
   EXPECT_EQ(w.destRect.right, 640);
   EXPECT_EQ(w.hostWindowWidth, 640u) << "a 0 x 0 host size becomes the destination size";
   EXPECT_EQ(w.flags & (SWB_WINDOW_ENABLE_MOUSE | SWB_WINDOW_ALLOW_QEL_GRAB), 0x5u);
   const SWBClip *clip = SWBWindow_Lookup(3)->def.clipRegion;
   ASSERT_NE(clip, nullptr);
   EXPECT_EQ(clip->count, 2u);
}

TEST_F(SWBVmdbTest, PixelScaleZeroDestroysTheWindow)
{
   ASSERT_EQ(SetAll(Window3()), 0);
   ASSERT_TRUE(WaitFor([&] { return HasWindow(3); }));
   ASSERT_EQ(Set("window/#3/dest/pixelScale/", "0"), 0);
   ASSERT_TRUE(WaitFor([&] { return !HasWindow(3); }));
   EXPECT_EQ(Count("SWBVmdb: Destroy SWB Window Id #3 because an invalid QELWindow definition is "
                   "received from UI over VMDB."), 1);
}

TEST_F(SWBVmdbTest, UnsetAndNewValuesInOneNotificationDestroyThenDefineFromDefaults)
{
   Rows first = Window3();
   first.push_back({"window/#3/groupId/", "7"});
   ASSERT_EQ(SetAll(first), 0);
   ASSERT_TRUE(WaitFor([&] { return HasWindow(3); }));
   swbtest::windowEvents.clear();
   Rows again = {{"window/#3/", "<unset>"}};
   for (const auto &r : Window3()) {
      again.push_back(r);
   }
   ASSERT_EQ(SetAll(again), 0);
   ASSERT_TRUE(WaitFor([&] { return swbtest::windowEvents.size() >= 2; }));
   EXPECT_EQ(swbtest::windowEvents[0].flags & SWB_WINDOW_EVENT_DESTROYED,
             (uint32_t)SWB_WINDOW_EVENT_DESTROYED);
   EXPECT_EQ(swbtest::windowEvents[1].flags & SWB_WINDOW_EVENT_DEFINED,
             (uint32_t)SWB_WINDOW_EVENT_DEFINED);
   SWBWindow w;
   ASSERT_TRUE(SWB_GetWindowCopy(3, &w));
   EXPECT_EQ(w.groupId, SWB_NO_GROUP) << "the new window starts from the defaults";
}

TEST_F(SWBVmdbTest, DeleteMeUnsetsTheBitmapNodeAndZeroDoesNothing)
{
   ASSERT_EQ(SetAll({{"windowOverlayBitmap/#9/width/", "4"}, {"windowOverlayBitmap/#8/width/", "4"}}),
             0);
   ASSERT_EQ(SetAll({{"windowOverlayBitmap/#8/deleteMe/", "0"},
                     {"windowOverlayBitmap/#9/deleteMe/", "1"}}), 0);
   ASSERT_TRUE(WaitFor([&] { return Get("windowOverlayBitmap/#9/width/") != "4"; }));
   EXPECT_EQ(Get("windowOverlayBitmap/#8/width/"), "4");
   EXPECT_EQ(Count("SWBVmdbDeleteWindowOverlayBitmap failed"), 0);
}

TEST_F(SWBVmdbTest, FenceIsAnsweredAfterTheNextFrameWithTheSameText)
{
   QELFrame_PowerOn();
   ASSERT_EQ(Set("window/fence/request/", "42"), 0);
   ASSERT_TRUE(WaitFor([&] { return Get("window/fence/event/") == "42"; }))
      << Get("window/fence/event/");
   QELFrame_PowerOff();
}

TEST_F(SWBVmdbTest, ScreenNodesFollowTheScreens)
{
   SWBScreen s = swbtest::Screen(1, 100, 0, 800, 600, SWB_SCREEN_PRIMARY);
   SWBScreen_Define(&s);
   EXPECT_EQ(Get("screen/#1/size/width/"), "800");
   EXPECT_EQ(Get("screen/#1/root/x/"), "100");
   EXPECT_EQ(Get("screen/#1/flags/isPrimary/"), "1");
   EXPECT_EQ(Get("screen/#1/flags/hasRoot/"), "1");
   EXPECT_EQ(Get("guestTopology/#1/width/"), "800");
   SWBScreen_Destroy(&s);
   EXPECT_NE(Get("screen/#1/size/width/"), "800");
}

TEST_F(SWBVmdbTest, UIConnectionEndDropsWindowsAndBitmaps)
{
   ASSERT_EQ(SetAll(Window3()), 0);
   ASSERT_EQ(Set("windowOverlayBitmap/#9/width/", "4"), 0);
   ASSERT_TRUE(WaitFor([&] { return HasWindow(3); }));
   SWBVmdb_NotifyUINotPresent();
   ASSERT_TRUE(WaitFor([&] { return !HasWindow(3); }));
   EXPECT_EQ(nvltest::VmdbDumpUnder(db, (qel + "window/").c_str()), "");
   EXPECT_EQ(nvltest::VmdbDumpUnder(db, (qel + "windowOverlayBitmap/").c_str()), "");
}

/* ---- overlay bitmaps ---- */

std::string
Png(uint32_t w, uint32_t h, uint32_t pixel)
{
   ImageInfo img;
   memset(&img, 0, sizeof img);
   img.width = w;
   img.height = h;
   img.depth = 24;
   img.bpp = 32;
   img.bytesPerLine = w * 4;
   std::vector<uint8_t> px(w * h * 4);
   for (uint32_t i = 0; i < w * h; i++) {
      memcpy(&px[i * 4], &pixel, 4);
   }
   img.pixels = px.data();
   DynBuf out;
   DynBuf_Init(&out);
   EXPECT_TRUE(ImageUtil_EncodePNG(&img, nullptr, &out));
   std::string s((const char *)out.data, out.size);
   DynBuf_Destroy(&out);
   return s;
}

struct BitmapRow {
   const char *name;
   uint32_t width, height, pitch, imageSize;
   bool png, damage;
   std::string data;
   uint32_t wantWidth;   /* 4 with the placeholder's bytes: fell back */
   bool placeholder;
   const char *why = nullptr;   /* the line that tells why it fell back */
};

const uint32_t kRed = 0xffff0000u;

std::string
Raw(uint32_t count, uint32_t pixel)
{
   std::string s(count * 4, '\0');
   for (uint32_t i = 0; i < count; i++) {
      memcpy(&s[i * 4], &pixel, 4);
   }
   return s;
}

class BitmapTest : public SWBVmdbTest, public ::testing::WithParamInterface<BitmapRow> {};

TEST_P(BitmapTest, LoadsOrFallsBack)
{
   const BitmapRow &row = GetParam();
   std::string n = qel + "windowOverlayBitmap/#9/";
   ASSERT_EQ(Vmdb_BeginTransaction(ui), 0);
   ASSERT_EQ(Vmdb_SetInt(ui, (n + "width/").c_str(), (int32_t)row.width), 0);
   ASSERT_EQ(Vmdb_SetInt(ui, (n + "height/").c_str(), (int32_t)row.height), 0);
   ASSERT_EQ(Vmdb_SetBool(ui, (n + "isPng/").c_str(), row.png), 0);
   ASSERT_EQ(Vmdb_SetBool(ui, (n + "isDamageOverlay/").c_str(), row.damage), 0);
   ASSERT_EQ(Vmdb_SetUint32(ui, (n + "damageColor/").c_str(), kRed), 0);
   ASSERT_EQ(Vmdb_SetInt(ui, (n + "pitch/").c_str(), (int32_t)row.pitch), 0);
   ASSERT_EQ(Vmdb_SetInt(ui, (n + "imageSize/").c_str(), (int32_t)row.imageSize), 0);
   if (!row.data.empty()) {
      ASSERT_EQ(Vmdb_SetBinary(ui, (n + "imageData/").c_str(), row.data.data(), row.data.size()),
                0);
   }
   ASSERT_EQ(Vmdb_EndTransaction(ui, true), 0);
   SWBWinOverlayBitmap bitmap;
   memset(&bitmap, 0, sizeof bitmap);
   bitmap.bitmapId = 9;
   ASSERT_TRUE(SWBVmdb_LoadOverlayBitmap(&bitmap));
   EXPECT_EQ(bitmap.width, row.wantWidth);
   ASSERT_NE(bitmap.pixels, nullptr);
   if (row.placeholder) {
      EXPECT_EQ(bitmap.height, 4u);
      EXPECT_EQ(Count("Use default image data instead."), 1);
      if (row.why != nullptr) {
         EXPECT_EQ(Count(row.why), 1);
      }
   } else {
      uint32_t first;
      memcpy(&first, bitmap.pixels, 4);
      EXPECT_EQ(first, kRed);
      EXPECT_GE((uint64_t)bitmap.dataLength, (uint64_t)bitmap.pitch * bitmap.height);
      EXPECT_EQ(Count("Use default image data instead."), 0);
   }
   SWBWinOverlay_Free(&bitmap);
}

const BitmapRow kBitmapRows[] = {
   {"RawPixels", 8, 2, 32, 64, false, false, Raw(16, kRed), 8, false},
   {"RawZeroPitchAndSizeMeanTight", 8, 2, 0, 0, false, false, Raw(16, kRed), 8, false},
   {"RawPitchBelowARowFallsBack", 8, 2, 16, 64, false, false, Raw(16, kRed), 4, true},
   {"RawImageSizeBelowAllRowsFallsBack", 8, 2, 32, 40, false, false, Raw(16, kRed), 4, true},
   {"RawDataShorterThanItsRowsFallsBack", 8, 2, 32, 64, false, false, Raw(10, kRed), 4, true},
   {"DamageOverlayIsFilled", 6, 3, 0, 0, false, true, "", 6, false},
   {"PngOfTheNodeSize", 5, 3, 0, 1000, true, false, Png(5, 3, kRed), 5, false},
   {"PngOfAnotherWidthFallsBack", 5, 3, 0, 1000, true, false, Png(6, 3, kRed), 4, true,
    "SWBVmdb: PNG width not correct\n"},
   {"PngOfAnotherHeightFallsBack", 5, 3, 0, 1000, true, false, Png(5, 4, kRed), 4, true,
    "SWBVmdb: PNG height not correct\n"},
   {"PngThatIsNoPngFallsBack", 5, 3, 0, 1000, true, false, Raw(15, kRed), 4, true,
    "SWBVmdb: Failed to decode PNG\n"},
   {"PngDamageOverlayFallsBack", 5, 3, 0, 1000, true, true, Png(5, 3, kRed), 4, true,
    "SWBVmdb: Png format shouldn't be used for damage overlay\n"},
   {"PngWithZeroImageSizeFallsBack", 5, 3, 0, 0, true, false, Png(5, 3, kRed), 4, true,
    "SWBVmdb: 0-byte imageSize passed for PNG overlay bitmap\n"},
   {"ZeroWidthFallsBack", 0, 3, 0, 0, false, false, Raw(4, kRed), 4, true},
};

INSTANTIATE_TEST_SUITE_P(Rows, BitmapTest, ::testing::ValuesIn(kBitmapRows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SWBVmdbTest, OverlayFromTheDatabaseIsAttachedToTheWindow)
{
   std::string n = qel + "windowOverlayBitmap/#9/";
   ASSERT_EQ(SetAll({{"windowOverlayBitmap/#9/width/", "2"}, {"windowOverlayBitmap/#9/height/", "2"}}),
             0);
   std::string raw = Raw(4, kRed);
   ASSERT_EQ(Vmdb_SetBinary(ui, (n + "imageData/").c_str(), raw.data(), raw.size()), 0);
   Rows rows = Window3();
   rows.push_back({"window/#3/overlays/#0/source/bitmapId/", "9"});
   rows.push_back({"window/#3/overlays/#0/dest/rect/right/", "2"});
   rows.push_back({"window/#3/overlays/#0/dest/rect/bottom/", "2"});
   ASSERT_EQ(SetAll(rows), 0);
   ASSERT_TRUE(WaitFor([&] { return HasWindow(3); }));
   SWBWindowRecord *rec = SWBWindow_Lookup(3);
   ASSERT_NE(rec, nullptr);
   ASSERT_NE(rec->bitmaps[0], nullptr);
   EXPECT_EQ(rec->bitmaps[0]->width, 2u);
   uint32_t first;
   memcpy(&first, rec->bitmaps[0]->pixels, 4);
   EXPECT_EQ(first, kRed);
}

/* ---- the legacy view ---- */

class LegacyViewTest : public SWBVmdbTest {
protected:
   void Desktop(int32_t w, int32_t h)
   {
      SWBScreen s = swbtest::Screen(0, 0, 0, w, h, SWB_SCREEN_PRIMARY);
      SWBScreen_Define(&s);
      Drain();
   }
};

struct ScaleCmdRow {
   const char *name;
   int32_t dw, dh;
   const char *mode;
   const char *value;
   const char *status;
   int32_t width, height;   /* published window size; 0: unchanged */
};

const ScaleCmdRow kScaleRows[] = {
   {"FactorTwo", 1024, 768, "scaleFactor", "2", "done", 2048, 1536},
   {"TargetWidth", 1600, 900, "targetWidth", "800", "done", 800, 450},
   {"TargetHeight", 1600, 900, "targetHeight", "450", "done", 800, 450},
   {"FactorZeroFails", 1024, 768, "scaleFactor", "0", "error", 0, 0},
   {"NegativeWidthFails", 1024, 768, "targetWidth", "-1", "error", 0, 0},
};

class ScaleCmdTest : public LegacyViewTest, public ::testing::WithParamInterface<ScaleCmdRow> {};

TEST_P(ScaleCmdTest, PublishesWindowSize)
{
   const ScaleCmdRow &row = GetParam();
   Desktop(row.dw, row.dh);
   EXPECT_EQ(Get("virtualScreen/width/"), std::to_string(row.dw));
   std::string before = Get("windowSize/width/");
   std::string elem = Command("setScale", {{"in/mode", row.mode},
                                           {std::string("in/mode/") + row.mode + "/value",
                                            row.value}});
   ASSERT_TRUE(WaitFor([&] { return At(elem + "status") == row.status; })) << At(elem + "status");
   if (row.width != 0) {
      EXPECT_EQ(Get("windowSize/width/"), std::to_string(row.width));
      EXPECT_EQ(Get("windowSize/height/"), std::to_string(row.height));
   } else {
      EXPECT_EQ(At(elem + "status/error/errCode"), "-6");
      EXPECT_EQ(Get("windowSize/width/"), before);
   }
}

INSTANTIATE_TEST_SUITE_P(Rows, ScaleCmdTest, ::testing::ValuesIn(kScaleRows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LegacyViewTest, ClipAtFactorTwoShowsTheScaledSourceRectangle)
{
   Desktop(1024, 768);
   std::string elem = Command("setScale", {{"in/mode", "scaleFactor"},
                                           {"in/mode/scaleFactor/value", "2"}});
   ASSERT_TRUE(WaitFor([&] { return At(elem + "status") == "done"; }));
   ASSERT_EQ(SetAll({{"view/clip/x", "100"}, {"view/clip/y", "50"}, {"view/clip/width", "400"},
                     {"view/clip/height", "300"}, {"view/val", "4660"}}), 0);
   ASSERT_TRUE(WaitFor([&] { return HasWindow(0); })) << [&] {
      std::string all;
      for (const std::string &l : log->lines) all += l;
      return all;
   }();
   SWBWindow w;
   ASSERT_TRUE(SWB_GetWindowCopy(0, &w));
   EXPECT_EQ(w.srcRect.left, 50);
   EXPECT_EQ(w.srcRect.top, 25);
   EXPECT_EQ(w.srcRect.right - w.srcRect.left, 200);
   EXPECT_EQ(w.srcRect.bottom - w.srcRect.top, 150);
   EXPECT_EQ(w.destRect.right, 400);
   EXPECT_EQ(w.destRect.bottom, 300);
   EXPECT_EQ(w.hostWindow, 4660u);

   ASSERT_EQ(Set("view/val", "0"), 0);
   ASSERT_TRUE(WaitFor([&] { return !HasWindow(0); }));
}

TEST_F(LegacyViewTest, FullscreenHintOfThePrimaryScreenIsPublished)
{
   SWBScreen s = swbtest::Screen(0, 0, 0, 800, 600, SWB_SCREEN_PRIMARY | SWB_SCREEN_FULLSCREEN_HINT);
   SWBScreen_Define(&s);
   EXPECT_EQ(Get("guestHints/fullscreen"), "1");
}

} // namespace
} // namespace qelvmdbtest
