/*
 * The Vulkan renderer's change map: the walk that merges changed blocks
 * into rectangles, the copy of their pixels to the host image, the cache
 * of per-size entries on lavapipe, and the requests that go to the
 * generic change map. The validation layer watches the device tests.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "region.h"
#include "renderOps.h"
#include "shim3D.h"
#include "svga3dSurface.h"
#include "vkrChangeMap.h"
#include "vkrLavapipe.h"
#include "vkrRenderOps.h"
#include "vkrRenderOpsFixture.h"
#include "vkrSurface.h"
#include "vkrView.h"

namespace {

// One call the walk makes to its callback: a rectangle in pixels, and the byte offset at which its
// pixels start in the packed buffer that holds the rectangles one after another.
struct Reported {
   uint32_t x, y, w, h;
   uint64_t offset;
   // Lets EXPECT_EQ compare whole vectors, so a test also fails when the rectangles are right but
   // come in another order or with shifted offsets.
   bool operator==(const Reported &o) const
   {
      return x == o.x && y == o.y && w == o.w && h == o.h && offset == o.offset;
   }
};

// gtest finds this through argument-dependent lookup, which needs it in the same namespace as
// Reported. Without it a failed comparison prints the struct's raw bytes.
std::ostream &
operator<<(std::ostream &os, const Reported &r)
{
   return os << "(" << r.x << "," << r.y << " " << r.w << "x" << r.h << " @" << r.offset << ")";
}

// Stands in for the callbacks that copy pixels. The walk hands its two pointer arguments through
// untouched, so the first carries the result vector and the second stays null; the pitch must
// arrive as the 4096 given to the walk.
void
Collect(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint64_t offset, uint32_t hostPitch,
        void *first, void *second)
{
   EXPECT_EQ(hostPitch, 4096u);
   EXPECT_EQ(second, nullptr);
   static_cast<std::vector<Reported> *>(first)->push_back({x, y, w, h, offset});
}

// Tiles are 8 x 8 pixels and are what the bitmap marks; blocks are 64 x 64 pixels, or 8 x 8 tiles,
// and are what the walk reports. One changed tile is enough to report its whole block.
struct WalkCase {
   const char *name;
   uint32_t width, height;
   std::vector<std::pair<uint32_t, uint32_t>> tiles;   /* changed 8 x 8 tiles, in tiles */
   std::vector<Reported> rects;
};

// Size of a full block at four bytes a pixel, 16384. The expected offsets are sums of the
// rectangles before them: after a 128 x 64 rectangle the next one starts at 2 * 16384 = 32768.
constexpr uint64_t kBlockBytes = 64 * 64 * 4;

// Tile (15, 0) lies in block (1, 0) because 15 / 8 = 1. In the 100 x 70 case tile (8, 8) lies in
// block (1, 1), which starts at (64, 64) and keeps only 100 - 64 = 36 by 70 - 64 = 6 pixels.
const WalkCase kWalks[] = {
   {"NothingChangedReportsNothing", 256, 128, {}, {}},
   {"TwoAdjacentBlocksFormOneRect", 256, 128, {{0, 0}, {8, 7}}, {{0, 0, 128, 64, 0}}},
   {"SameColumnsInTheNextBandGrowIt", 256, 192, {{1, 1}, {15, 0}, {0, 8}, {9, 15}},
    {{0, 0, 128, 128, 0}}},
   {"ALeftBlockAloneInTheNextBandStartsAnother", 256, 128, {{0, 0}, {8, 0}, {3, 9}},
    {{0, 0, 128, 64, 0}, {0, 64, 64, 64, 2 * kBlockBytes}}},
   {"RunsSplitByAnUnchangedBlock", 256, 64, {{0, 0}, {16, 0}, {24, 0}},
    {{0, 0, 64, 64, 0}, {128, 0, 128, 64, kBlockBytes}}},
   {"EdgeBlocksAreCutToTheScreen", 100, 70, {{8, 8}}, {{64, 64, 36, 6, 0}}},
   {"OnePixelScreen", 1, 1, {{0, 0}}, {{0, 0, 1, 1, 0}}},
   /* 1920 x 1080: tilesY 135, so the last band reads tile rows 128-134 only. */
   {"FullHdLastBand", 1920, 1080, {{239, 134}}, {{1856, 1024, 64, 56, 0}}},
};

class ChangedRectWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(ChangedRectWalk, ReportsMergedRectanglesWithRunningOffsets)
{
   const WalkCase &c = GetParam();
   // Both counts round up so that a partial tile at the right or bottom edge still has a bit: 100
   // x 70 gives 13 x 9 tiles, and 13 bits take 2 bytes a row.
   uint32_t tilesX = (c.width + 7) / 8, tilesY = (c.height + 7) / 8;
   uint32_t bytesPerRow = (tilesX + 7) / 8;
   /* Exactly the bitmap, so that a read beyond it shows under ASan. */
   std::vector<uint8_t> bitmap(tilesY * bytesPerRow);
   for (const auto &t : c.tiles) {
      // Within a byte the lowest bit is the leftmost tile. Tile (239, 134) at 30 bytes a row sets
      // bit 7 of byte 134 * 30 + 29 = 4049, the last byte of the bitmap.
      bitmap[t.second * bytesPerRow + t.first / 8] |= (uint8_t)(1u << (t.first % 8));
   }
   std::vector<Reported> got;
   // Height comes before width in this call, and the tile row count and row size go in by address.
   // The result is the number of bytes the reported rectangles need in the packed buffer.
   uint64_t total = VKRChangeMap_ForEachChangedRect(Collect, c.height, c.width, 4096, &tilesY,
                                                    &bytesPerRow, bitmap.data(), &got, nullptr);
   EXPECT_EQ(got, c.rects);
   // The total must equal the area of the cut rectangles, not of whole blocks: the 36 x 6 edge
   // block counts 864 bytes, not 16384.
   uint64_t want = 0;
   for (const Reported &r : c.rects) {
      want += (uint64_t)r.w * r.h * 4;
   }
   EXPECT_EQ(total, want);
}

INSTANTIATE_TEST_SUITE_P(Walks, ChangedRectWalk, ::testing::ValuesIn(kWalks),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ChangeMapCopyRectToHost, PlacesRowsAtThePitchOrInOneCopy)
{
   // Eight leading bytes stand for an earlier rectangle, so the copy has to honour its offset. The
   // bytes run from 1 to 32, none of them zero, and so differ from the cleared host image.
   std::vector<uint8_t> packed(2 * 3 * 4 + 8);
   for (size_t i = 0; i < packed.size(); i++) {
      packed[i] = (uint8_t)(i + 1);
   }
   /* A pitched host image: three rows of two pixels land at (1, 2). */
   const uint32_t pitch = 5 * 4;
   std::vector<uint8_t> host(pitch * 6, 0);
   // Arguments follow the walk's callback order: x, y, width, height, source offset, host pitch,
   // source, host. The source rows are packed at 2 * 4 = 8 bytes, while the host rows are 20 bytes
   // apart.
   VKRChangeMap_CopyRectToHost(1, 2, 2, 3, 8, pitch, packed.data(), host.data());
   for (uint32_t y = 0; y < 6; y++) {
      for (uint32_t x = 0; x < 5; x++) {
         bool inside = x >= 1 && x < 3 && y >= 2 && y < 5;
         for (uint32_t b = 0; b < 4; b++) {
            // The first pixel inside, (1, 2), gives 8 + 0 + b + 1, so its first byte is 9, the
            // value at packed[8]. Everything outside the rectangle must still be zero, which
            // catches rows that run past two pixels.
            uint8_t want = inside ? (uint8_t)(8 + ((y - 2) * 2 + (x - 1)) * 4 + b + 1) : 0;
            ASSERT_EQ(host[y * pitch + x * 4 + b], want) << x << "," << y;
         }
      }
   }
   /* A host image as wide as the rectangle takes the rows in one piece. */
   std::vector<uint8_t> tight(2 * 4 * 4, 0);
   // The pitch of 8 equals the row size of two pixels, so the three rows are contiguous on both
   // sides. Starting at y = 1 leaves the first 8 host bytes alone and fills the remaining 24.
   VKRChangeMap_CopyRectToHost(0, 1, 2, 3, 0, 8, packed.data(), tight.data());
   EXPECT_EQ(std::vector<uint8_t>(tight.begin(), tight.begin() + 8), std::vector<uint8_t>(8, 0));
   EXPECT_EQ(std::vector<uint8_t>(tight.begin() + 8, tight.end()),
             std::vector<uint8_t>(packed.begin(), packed.begin() + 24));
}

// Brings up a started renderer for the tests that need a device. Its tests reach the renderer both
// through the installed operation table and through the VKRChangeMap functions directly.
class VkChangeMapTest : public nvltest::VkRenderOpsTest {
protected:
   // Set in the constructor so that the flag is in place before the base class's SetUp runs.
   VkChangeMapTest() { powerRenderOps = true; }

   // The base SetUp has to come first, since the table started here is the one it leaves in
   // renderOpsState. A failed start is a fatal failure in SetUp, and gtest then skips the test
   // body, so tests can use ops without checking it.
   void SetUp() override
   {
      nvltest::VkRenderOpsTest::SetUp();
      RenderOpsCaps caps = {};
      started = renderOpsState.installed.StartRenderer(&caps);
      ASSERT_TRUE(started) << log->Text();
      ops = &renderOpsState.installed;
   }

   RenderOps *ops = nullptr;
};

TEST_F(VkChangeMapTest, EntriesAreSizedByTheScreen)
{
   // The set is made on the first request and kept by the device, so later calls return the same
   // pointer.
   VKRChangeMap *cm = VKRDevice_GetChangeMapSet(vkrGlobals.device);
   ASSERT_NE(cm, nullptr);
   EXPECT_EQ(VKRDevice_GetChangeMapSet(vkrGlobals.device), cm) << "made once";
   EXPECT_NE(cm->transformVS, nullptr) << log->Text();
   EXPECT_NE(cm->comparePS, nullptr);
   EXPECT_NE(cm->packPS, nullptr);

   // Height comes first here too. For 1920 x 1080 the half image is 960 x 540; 240 x 135 tiles
   // need 30 bytes a row and 30 * 135 = 4050 in all. The packed image has one texel per bitmap
   // byte, and the pixel buffer holds the full screen, 1920 * 1080 * 4 = 8294400 bytes.
   VKRChangeMapEntry *hd = VKRChangeMap_GetEntry(cm, 1080, 1920);
   ASSERT_NE(hd, nullptr) << log->Text();
   EXPECT_EQ(hd->halfWidth, 960u);
   EXPECT_EQ(hd->halfHeight, 540u);
   EXPECT_EQ(hd->tilesX, 240u);
   EXPECT_EQ(hd->tilesY, 135u);
   EXPECT_EQ(hd->bytesPerRow, 30u);
   EXPECT_EQ(hd->bitmapSize, 4050u);
   EXPECT_EQ(hd->halfImage->size[0], 960u);
   EXPECT_EQ(hd->halfImage->size[1], 540u);
   EXPECT_EQ(hd->packedImage->size[0], 30u);
   EXPECT_EQ(hd->packedImage->size[1], 135u);
   EXPECT_EQ(hd->pixelBuffer->size[0], 8294400u);

   // The smallest screen checks that halving and the tile counts round up: a plain 1 / 2 would
   // give images of size zero.
   VKRChangeMapEntry *dot = VKRChangeMap_GetEntry(cm, 1, 1);
   ASSERT_NE(dot, nullptr);
   EXPECT_EQ(dot->halfWidth, 1u);
   EXPECT_EQ(dot->halfHeight, 1u);
   EXPECT_EQ(dot->tilesX * dot->tilesY, 1u);
   EXPECT_EQ(dot->bytesPerRow, 1u);
   EXPECT_EQ(VKRChangeMap_GetEntry(cm, 1080, 1920), hd) << "a known size keeps its surfaces";
   EXPECT_EQ(cm->count, 2u);
}

/* With every slot taken, a new size replaces the entry used last, not the oldest. */
TEST_F(VkChangeMapTest, ASeventeenthSizeReplacesTheMostRecentEntry)
{
   VKRChangeMap *cm = VKRDevice_GetChangeMapSet(vkrGlobals.device);
   // Widths 8, 16, 24 and so on fill the slots in order, so slot i has width 8 + 8 * i. That makes
   // width 48 slot 5, and lets the last loop recognise each entry by its width.
   for (uint32_t i = 0; i < VKR_CHANGEMAP_ENTRIES; i++) {
      ASSERT_NE(VKRChangeMap_GetEntry(cm, 8, 8 + 8 * i), nullptr) << i;
   }
   /* Slot 5 becomes the most recent use. */
   ASSERT_EQ(VKRChangeMap_GetEntry(cm, 8, 48), cm->entries[5]);
   // Slot 1 already has width 16 but height 8, so this also needs the lookup to compare both
   // dimensions. A match on width alone would return slot 1 and replace nothing.
   VKRChangeMapEntry *fresh = VKRChangeMap_GetEntry(cm, 16, 16);
   ASSERT_NE(fresh, nullptr);
   EXPECT_EQ(cm->entries[5], fresh);
   EXPECT_EQ(cm->count, (uint32_t)VKR_CHANGEMAP_ENTRIES);
   for (uint32_t i = 0; i < VKR_CHANGEMAP_ENTRIES; i++) {
      if (i != 5) {
         EXPECT_EQ(cm->entries[i]->width, 8 + 8 * i) << "slot " << i << " kept";
      }
   }
}

/*
 * Requests the GPU path does not take give exactly the generic change
 * map's bytes and host image, and make no entry.
 */
TEST_F(VkChangeMapTest, OtherRequestsGoToTheGenericMap)
{
   const uint32_t w = 128, h = 64;
   // The size argument packs height into the upper 32 bits and width into the lower. The cast
   // comes before the shift because shifting a 32-bit value by 32 is undefined.
   auto define = [&](uint32_t dimension, uint32_t depth) {
      return QELRenderOps_DefineSurface(ops, VKR_BIND_SR | VKR_BIND_RT, VKR_HINT_DEFAULT,
                                        dimension, 0, QELTYPE_3D_INTERNAL, SVGA3D_A8R8G8B8, 1,
                                        1, 0, 0, (uint64_t)h << 32 | w, depth, 1, 0);
   };
   uint32_t prev = define(SHIM3D_DIM_TEXTURE2D, 1), cur = define(SHIM3D_DIM_TEXTURE2D, 1);
   uint32_t vol = define(SHIM3D_DIM_TEXTURE3D, 2);
   std::vector<uint8_t> px((size_t)w * h * 4);
   for (size_t i = 0; i < px.size(); i++) {
      px[i] = (uint8_t)(i * 7);
   }
   SVGA3dSurfaceImage img = {};
   img.format = SVGA3D_A8R8G8B8;
   img.size = {w, h, 1};
   img.rowPitch = w * 4;
   img.slicePitch = w * h * 4;
   img.data = px.data();
   RenderOpsImageId curId = {cur, 0, 0};
   SVGA3dCopyBox whole = {0, 0, 0, w, h, 1, 0, 0, 0};
   ops->WriteImage(&img, &curId, 0, &whole);

   // Each row departs from a request the GPU path takes in one way: the mode, or one of the four
   // flags. A failure then points at a single condition.
   struct Case {
      const char *name;
      int32_t mode;
      bool noPrevious, emptyRegion, volume, cpuKey;
   };
   const Case cases[] = {
      {"RectangleList", RENDEROPS_CHANGEMAP_RECTS, false, false, false, false},
      {"NoPreviousFrame", RENDEROPS_CHANGEMAP_TILES, true, false, false, false},
      {"EmptyRegion", RENDEROPS_CHANGEMAP_TILES, false, true, false, false},
      {"VolumeSurface", RENDEROPS_CHANGEMAP_TILES, false, false, true, false},
      {"CpuChangeMapKey", RENDEROPS_CHANGEMAP_TILES, false, false, false, true},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      // This setting is global and outlives the loop, so it is written for every case and cleared
      // afterwards. The loop uses EXPECT checks, which do not return early, so the clearing is
      // reached even after a mismatch.
      qelGlobals.config.qel_vk_cpuChangeMap = c.cpuKey;
      Region damage;
      Region_Init(&damage);
      if (!c.emptyRegion) {
         // Rectangles are left, top, right, bottom with the right and bottom edges excluded. The
         // first covers tile columns 1 to 4 in rows 0 and 1, the second covers column 8 in rows 5
         // to 7.
         Rect a = {8, 0, 40, 16}, b = {64, 40, 72, 64};
         Region_UnionRect(&damage, &a);
         Region_UnionRect(&damage, &b);
      }
      RenderOpsImageId prevId = {c.noPrevious ? (uint32_t)-1 : (c.volume ? vol : prev), 0, 0};
      RenderOpsImageId srcId = {c.volume ? vol : cur, 0, 0};
      std::vector<uint8_t> outs[2], hosts[2];
      uint32_t used[2] = {};
      for (int run = 0; run < 2; run++) {
         // Known fill bytes make untouched areas comparable as well: a byte written by one path
         // and not by the other shows as a difference.
         outs[run].assign(64, 0xCD);
         hosts[run].assign((size_t)w * h * 4, 0x11);
         // The mode is passed by address, so each run gets a fresh copy and neither can see a
         // value left by the other.
         int32_t mode = c.mode;
         if (run == 0) {
            VKRChangeMap_GetChangeMap(&prevId, &srcId, &damage, &mode, outs[run].data(), 64,
                                      &used[run], hosts[run].data(), 0, w * 4);
         } else {
            QELRenderOps_GenericGetChangeMap(&vkrRenderOps, &prevId, &srcId, &damage, &mode,
                                             outs[run].data(), 64, &used[run],
                                             hosts[run].data(), 0, w * 4);
         }
      }
      Region_Uninit(&damage);
      EXPECT_EQ(used[0], used[1]);
      EXPECT_EQ(outs[0], outs[1]);
      EXPECT_TRUE(hosts[0] == hosts[1]);
      // Either nobody asked for the set yet or it exists without entries; both mean the request
      // never reached the lookup by size.
      EXPECT_TRUE(vkrGlobals.device->changeMapSet == nullptr ||
                  vkrGlobals.device->changeMapSet->count == 0) << "no entry was made";
   }
   qelGlobals.config.qel_vk_cpuChangeMap = false;
   for (uint32_t sid : {prev, cur, vol}) {
      QELRenderOps_DestroySurface(ops, sid);
   }
}

/*
 * The changed blocks' pixels travel through the entry's pixel buffer: the
 * two walks over one bitmap put every rectangle's pixels at their place in
 * the host image and leave the rest of it alone.
 */
TEST_F(VkChangeMapTest, ChangedBlocksReachTheHostImageThroughThePixelBuffer)
{
   // The sizes are not multiples of 64, so blocks are cut at both edges, and the 16 extra bytes a
   // row make the host pitch 816 differ from the 800 bytes of pixels.
   const uint32_t w = 200, h = 130, pitch = w * 4 + 16;
   uint32_t sid = QELRenderOps_DefineSurface(ops, VKR_BIND_SR | VKR_BIND_RT, VKR_HINT_DEFAULT,
                                             SHIM3D_DIM_TEXTURE2D, 0, QELTYPE_3D_INTERNAL,
                                             SVGA3D_A8R8G8B8, 1, 1, 0, 0,
                                             (uint64_t)h << 32 | w, 1, 1, 0);
   std::vector<uint8_t> px((size_t)w * h * 4);
   for (size_t i = 0; i < px.size(); i++) {
      px[i] = (uint8_t)(i * 13 + 5);
   }
   SVGA3dSurfaceImage img = {};
   img.format = SVGA3D_A8R8G8B8;
   img.size = {w, h, 1};
   img.rowPitch = w * 4;
   img.slicePitch = w * h * 4;
   img.data = px.data();
   RenderOpsImageId id = {sid, 0, 0};
   SVGA3dCopyBox whole = {0, 0, 0, w, h, 1, 0, 0, 0};
   ops->WriteImage(&img, &id, 0, &whole);

   VKRChangeMap *cm = VKRDevice_GetChangeMapSet(vkrGlobals.device);
   VKRChangeMapEntry *e = VKRChangeMap_GetEntry(cm, h, w);
   ASSERT_NE(e, nullptr) << log->Text();
   /* Blocks (1, 0) to (3, 0), the last cut at the right edge, and (0, 2), cut at the bottom. */
   std::vector<uint8_t> bitmap(e->bitmapSize);
   // One bitmap byte spans eight tiles, a block's width, so byte n belongs to block column n. Bits
   // in rows 3 and 5 still fall in block row 0, since it covers tile rows 0 to 7; row 16 opens
   // block row 2.
   bitmap[0 * e->bytesPerRow + 1] = 0x01;
   bitmap[3 * e->bytesPerRow + 2] = 0x80;
   bitmap[5 * e->bytesPerRow + 3] = 0x01;
   bitmap[16 * e->bytesPerRow + 0] = 0x10;
   // First walk: each rectangle of the surface is read into the entry's pixel buffer at its
   // running offset. The three neighbouring blocks merge into 136 x 64 and the bottom one is 64 x
   // 2, so the second rectangle starts at byte 34816.
   uint64_t n = VKRChangeMap_ForEachChangedRect(VKRChangeMap_ReadRectToBuffer, h, w, pitch,
                                                &e->tilesY, &e->bytesPerRow, bitmap.data(), e,
                                                &id);
   EXPECT_EQ(n, (uint64_t)(136 * 64 + 64 * 2) * 4);
   std::vector<uint8_t> host((size_t)pitch * h, 0x77);
   RenderOpsImageId bufferId = {(uint32_t)-1, 0, 0};
   RenderOpsMappedImage mapped;
   // Mapped for reading after the first walk has queued or made its copies, and kept mapped
   // through the second walk, which reads from this pointer.
   void *data = VKRSurface_MapSubresource(vkrGlobals.device, e->pixelBuffer, &bufferId,
                                          RENDEROPS_MAP_READ, &mapped);
   ASSERT_NE(data, nullptr) << log->Text();
   // The second walk must get the same bitmap and sizes as the first, because the offsets are not
   // stored anywhere: both walks compute them anew and agree only when their inputs do.
   VKRChangeMap_ForEachChangedRect(VKRChangeMap_CopyRectToHost, h, w, pitch, &e->tilesY,
                                   &e->bytesPerRow, bitmap.data(), data, host.data());
   VKRSurface_Unmap(vkrGlobals.device, e->pixelBuffer, &mapped);
   for (uint32_t y = 0; y < h; y++) {
      for (uint32_t x = 0; x < w; x++) {
         // Block row 0 changed from x = 64 to the right edge, and block row 2 changed in its first
         // 64 pixels. All other pixels must keep the 0x77 fill.
         bool changed = (y < 64 && x >= 64) || (y >= 128 && x < 64);
         for (uint32_t b = 0; b < 4; b++) {
            uint8_t want = changed ? px[((size_t)y * w + x) * 4 + b] : 0x77;
            ASSERT_EQ(host[(size_t)y * pitch + x * 4 + b], want) << x << "," << y;
         }
      }
   }
   QELRenderOps_DestroySurface(ops, sid);
}

/*
 * Scripted damage: tile-sized rectangles, each with one changed pixel,
 * and nothing changed outside them. The GPU's bitmap is then the generic
 * map's, and the host image (the previous frame to start with) takes the
 * new pixels as the generic map gives them; the previous frame takes the
 * new contents of the damage's bounding box.
 */
struct ScriptCase {
   const char *name;
   uint32_t width, height;
   // Changed tiles as column and row, in tiles. Each has to lie on the screen, because the test
   // turns it into a pixel position and a damage rectangle.
   std::vector<std::pair<uint32_t, uint32_t>> tiles;
};

// The full HD tiles include neighbours in one byte, (0, 0) and (1, 0), the first bit of the next
// byte, (8, 0), and the corners of the screen. Tile (120, 67) lands in bit 0 of byte 67 * 30 + 15
// = 2025.
const ScriptCase kScripts[] = {
   {"FullHdScatteredTiles", 1920, 1080, {{0, 0}, {1, 0}, {8, 0}, {239, 0}, {17, 40}, {120, 67},
                                         {239, 134}, {0, 134}, {64, 100}, {65, 101}}},
   {"OnePixelScreen", 1, 1, {{0, 0}}},
};

class VkChangeMapScriptTest : public VkChangeMapTest,
                              public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(VkChangeMapScriptTest, GpuMapEqualsTheGenericMap)
{
   const ScriptCase &c = GetParam();
   const uint32_t w = c.width, h = c.height;
   auto define = [&]() {
      return QELRenderOps_DefineSurface(ops, VKR_BIND_SR | VKR_BIND_RT, VKR_HINT_DEFAULT,
                                        SHIM3D_DIM_TEXTURE2D, 0, QELTYPE_3D_INTERNAL,
                                        SVGA3D_A8R8G8B8, 1, 1, 0, 0, (uint64_t)h << 32 | w, 1,
                                        1, 0);
   };
   // Two previous frames with equal contents, one for each path. The GPU map copies the new
   // contents into its previous frame, so a second run against the same surface would find nothing
   // changed.
   uint32_t prev = define(), cur = define(), prev2 = define();
   std::vector<uint8_t> before((size_t)w * h * 4);
   for (size_t i = 0; i < before.size(); i++) {
      // At 1920 pixels a row is 7680 bytes, a multiple of 256, so i * 31 alone would make all rows
      // alike and hide a copy from the wrong row. The shifted term makes neighbouring rows differ.
      before[i] = (uint8_t)(i * 31 + (i >> 12));
   }
   std::vector<uint8_t> after = before;
   Region damage;
   Region_Init(&damage);
   for (const auto &t : c.tiles) {
      // Picks the pixel at (3, 5) within the tile, clamped to the screen: tile (17, 40) gives
      // (139, 325), and on the one-pixel screen the result is (0, 0).
      uint32_t x = t.first * 8 + 3 < w ? t.first * 8 + 3 : w - 1;
      uint32_t y = t.second * 8 + 5 < h ? t.second * 8 + 5 : h - 1;
      // Flipping a single bit of one colour byte guarantees a difference whatever the old value
      // was.
      after[((size_t)y * w + x) * 4 + 1] ^= 0x40;
      Rect r = {(int32_t)t.first * 8, (int32_t)t.second * 8,
                (int32_t)(t.first * 8 + 8 < w ? t.first * 8 + 8 : w),
                (int32_t)(t.second * 8 + 8 < h ? t.second * 8 + 8 : h)};
      Region_UnionRect(&damage, &r);
   }
   auto write = [&](uint32_t sid, std::vector<uint8_t> &px) {
      SVGA3dSurfaceImage img = {};
      img.format = SVGA3D_A8R8G8B8;
      img.size = {w, h, 1};
      img.rowPitch = w * 4;
      img.slicePitch = w * h * 4;
      img.data = px.data();
      RenderOpsImageId id = {sid, 0, 0};
      SVGA3dCopyBox whole = {0, 0, 0, w, h, 1, 0, 0, 0};
      ops->WriteImage(&img, &id, 0, &whole);
   };
   write(prev, before);
   write(prev2, before);
   write(cur, after);
   RenderOpsImageId prevId = {prev, 0, 0}, prev2Id = {prev2, 0, 0}, curId = {cur, 0, 0};
   // The full HD bitmap takes 4050 of these 4096 bytes. The 16 bytes beyond outLen are guards, and
   // they must still hold 0xCD for the two buffers to match.
   const uint32_t outLen = 4096;
   std::vector<uint8_t> gpuMap(outLen + 16, 0xCD), genericMap(outLen + 16, 0xCD);
   // Both host images start as the previous frame, so copying just the changed blocks is enough to
   // turn them into the new one.
   std::vector<uint8_t> gpuHost = before, genericHost = before;
   uint32_t gpuUsed = 0, genericUsed = 0;
   int32_t mode = RENDEROPS_CHANGEMAP_TILES;
   VKRChangeMap_GetChangeMap(&prevId, &curId, &damage, &mode, gpuMap.data(), outLen, &gpuUsed,
                             gpuHost.data(), 0, w * 4);
   ASSERT_NE(vkrGlobals.device->changeMapSet, nullptr);
   EXPECT_EQ(vkrGlobals.device->changeMapSet->count, 1u) << "an entry for the screen";
   mode = RENDEROPS_CHANGEMAP_TILES;
   QELRenderOps_GenericGetChangeMap(&vkrRenderOps, &prev2Id, &curId, &damage, &mode,
                                    genericMap.data(), outLen, &genericUsed, genericHost.data(), 0,
                                    w * 4);
   Region_Uninit(&damage);
   EXPECT_EQ(gpuUsed, genericUsed);
   EXPECT_EQ(gpuMap, genericMap) << "bitmap, and nothing written past outLen";
   {
      /*
       * The bitmap came from the draws: the packed image holds it, past the
       * last tile's bit of each row only the marks clamped sampling repeats.
       */
      VKRChangeMapEntry *e = vkrGlobals.device->changeMapSet->entries[0];
      ASSERT_NE(e, nullptr);
      RenderOpsImageId id = {(uint32_t)-1, 0, 0};
      RenderOpsMappedImage m;
      const uint8_t *packed = static_cast<const uint8_t *>(
         VKRSurface_MapSubresource(vkrGlobals.device, e->packedImage, &id, RENDEROPS_MAP_READ, &m));
      ASSERT_NE(packed, nullptr);
      // Mask for the tiles that exist in a row's last byte. With 240 tiles the byte is full and
      // the mask is 0xFF; with one tile it is 0x01.
      const uint8_t keep = (e->tilesX & 7) != 0 ? (uint8_t)((1u << (e->tilesX & 7)) - 1) : 0xFF;
      for (uint32_t r = 0; r < e->tilesY; r++) {
         for (uint32_t b = 0; b < e->bytesPerRow; b++) {
            // The mapped image's rows are stepped by its own row pitch, which may be larger than
            // bytesPerRow, while the generic bitmap is indexed as tightly packed rows.
            uint8_t drawn = packed[(size_t)r * m.info.rowPitch + b];
            if (b == e->bytesPerRow - 1) {
               drawn &= keep;
            }
            ASSERT_EQ(drawn, genericMap[(size_t)r * e->bytesPerRow + b]) << r << "," << b;
         }
      }
      VKRSurface_Unmap(vkrGlobals.device, e->packedImage, &m);
   }
   EXPECT_TRUE(gpuHost == genericHost) << "host image";
   EXPECT_TRUE(gpuHost == after) << "every changed pixel reached the host";

   std::vector<uint8_t> back((size_t)w * h * 4);
   SVGA3dSurfaceImage img = {};
   img.format = SVGA3D_A8R8G8B8;
   img.size = {w, h, 1};
   img.rowPitch = w * 4;
   img.slicePitch = w * h * 4;
   img.data = back.data();
   SVGA3dCopyBox whole = {0, 0, 0, w, h, 1, 0, 0, 0};
   // Reads the previous frame back from the device, since the copy into it is not visible in any
   // of the host buffers.
   ops->ReadImage(&prevId, &img, &whole);
   /* The generic map copies only for a table installed with its features; the GPU map always. */
   if (QELRenderOps_HasFeatureBit(RENDEROPS_FEATURE_CHANGEMAP_COPY)) {
      EXPECT_TRUE(back == after) << "the previous frame took the new contents";
   }
   for (uint32_t sid : {prev, cur, prev2}) {
      QELRenderOps_DestroySurface(ops, sid);
   }
}

INSTANTIATE_TEST_SUITE_P(Scripts, VkChangeMapScriptTest, ::testing::ValuesIn(kScripts),
                         [](const auto &info) { return std::string(info.param.name); });

/*
 * The change map's draws leave cached views of the guest's frames behind;
 * a renderer stopped while those surfaces are still defined drops the
 * views with them (ASan sees a view outliving its surface otherwise).
 */
TEST_F(VkChangeMapTest, StopDropsCachedViewsOfSurfacesStillDefined)
{
   uint32_t sid = QELRenderOps_DefineSurface(ops, VKR_BIND_SR | VKR_BIND_RT, VKR_HINT_DEFAULT,
                                             SHIM3D_DIM_TEXTURE2D, 0, QELTYPE_3D_INTERNAL,
                                             SVGA3D_A8R8G8B8, 1, 1, 0, 0, (uint64_t)8 << 32 | 8,
                                             1, 1, 0);
   VKRSurface *surf = vkrGlobals.surfaces[sid];
   ASSERT_NE(surf, nullptr) << log->Text();
   VKRDevice *dev = vkrGlobals.device;
   // Asking the cache for a shader view stands in for a change map draw. The result is only
   // checked for null and not released here, so the view is still cached when the renderer stops.
   EXPECT_NE(VKRViewCache_Get(dev, dev->viewCache, SHIM3D_VIEW_SR, surf, surf->format,
                              SHIM3D_DIM_TEXTURE2D, 0, 0, 0), nullptr);
   /* The surface stays defined: the fixture's stop destroys it. */
}

}  // namespace

