/*
 * Whole-image operations: BMP bytes, image files, combining, cropping and
 * scaling, and premultiplied alpha.
 */
#include <gtest/gtest.h>

#include <png.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "dynbuf.h"
#include "imageUtil.h"
#include "logLines.h"
#include "pngTestHelper.h"
#include "rect.h"
#include "testSupport.h"

using namespace imagetest;

namespace {

/* A record over test-owned pixels, or owning library-made ones. */
struct Image {
   ImageInfo info;
   // Non-empty exactly when the test made the pixels itself; the destructor relies on this to tell
   // who owns them.
   Bytes store;
   Image() { memset(&info, 0, sizeof info); }
   // Fills the whole buffer with a pattern, row padding included; 3 pixels of 24 bits give a pitch
   // of 12. Do not copy an Image: the copy's info.pixels would still point into the first one's
   // store.
   Image(uint32_t w, uint32_t h, uint32_t bpp, uint32_t depth, uint32_t seed = 1)
   {
      memset(&info, 0, sizeof info);
      info.width = w;
      info.height = h;
      info.bpp = bpp;
      info.depth = depth;
      info.bytesPerLine = (w * bpp / 8 + 3) & ~3u;
      store = Pattern(info.bytesPerLine, h, 1, seed);
      info.pixels = store.data();
   }
   ~Image()
   {
      // Pixels in store are released by the vector, and freeing them here as well would hit memory
      // that the library did not allocate. An empty store means that the library filled the
      // record, or that nothing did.
      if (store.empty()) {
         ImageUtil_FreeImage(&info);
      }
   }
   uint8_t *At(uint32_t x, uint32_t y)
   {
      return info.pixels + (size_t)y * info.bytesPerLine + x * (info.bpp / 8);
   }
};

uint32_t
Le32(const Bytes &b, size_t off)
{
   // The bytes are promoted to int, so the top one is cast first to keep a set high bit from being
   // shifted into the sign.
   return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) | ((uint32_t)b[off + 3] << 24);
}

// Encodes the record and copies the result out, so that tests can index plain bytes and the DynBuf
// is released in one place.
Bytes
BMP(const ImageInfo &img)
{
   DynBuf out;
   EXPECT_TRUE(ImageUtil_EncodeBMP(&img, &out));
   Bytes b((uint8_t *)DynBuf_Get(&out), (uint8_t *)DynBuf_Get(&out) + DynBuf_GetSize(&out));
   DynBuf_Destroy(&out);
   return b;
}

TEST(ImageBMP, ThreeByTwoTrueColourIsSeventyEightBytesBottomRowFirst)
{
   Image img(3, 2, 24, 24);
   Bytes b = BMP(img.info);
   // The headers take 14 + 40 = 54 bytes, and each 9-byte row is padded to 12, which gives 54 + 2
   // * 12 = 78.
   ASSERT_EQ(b.size(), 78u);
   EXPECT_EQ(b[0], 'B');
   EXPECT_EQ(b[1], 'M');
   // The fields checked from here on are the file size at 2, pixel offset at 10, header size at
   // 14, width at 18, height at 22, planes at 26, bits per pixel at 28, image size at 34 and
   // colours used at 46. All are little-endian.
   EXPECT_EQ(Le32(b, 2), 78u);
   EXPECT_EQ(Le32(b, 10), 54u);
   EXPECT_EQ(Le32(b, 14), 40u);
   EXPECT_EQ(Le32(b, 18), 3u);
   EXPECT_EQ(Le32(b, 22), 2u);
   EXPECT_EQ(b[26] | (b[27] << 8), 1);
   EXPECT_EQ(b[28] | (b[29] << 8), 24);
   EXPECT_EQ(Le32(b, 34), 24u);
   EXPECT_EQ(Le32(b, 46), 0u);
   // A positive height means that the bottom row comes first, so row 1 sits at 54 and row 0 one
   // padded row later, at 66.
   EXPECT_EQ(memcmp(&b[54], img.At(0, 1), 9), 0);
   EXPECT_EQ(memcmp(&b[66], img.At(0, 0), 9), 0);
   // These are the three bytes after each 9-byte row. They must be written as zeros and not copied
   // from the record, whose own padding holds pattern bytes.
   for (size_t pad : {63, 64, 65, 75, 76, 77}) {
      EXPECT_EQ(b[pad], 0) << pad;
   }
}

TEST(ImageBMP, SixteenColourPaletteMovesThePixelsTo118)
{
   Image img(5, 3, 8, 8);
   img.info.numColors = 16;
   for (uint32_t i = 0; i < 16; i++) {
      img.info.palette[i] = 0x010203 * i;
   }
   Bytes b = BMP(img.info);
   // Sixteen palette entries of 4 bytes follow the headers: 54 + 16 * 4 = 118. The 5-pixel rows
   // then take 8 bytes each.
   EXPECT_EQ(Le32(b, 10), 118u);
   EXPECT_EQ(Le32(b, 46), 16u);
   EXPECT_EQ(b[28], 8);
   EXPECT_EQ(b.size(), 118u + 3 * 8);
   // Entry 5 is 0x010203 * 5 = 0x050A0F, stored with its lowest byte first.
   const uint8_t entry5[4] = {0x0F, 0x0A, 0x05, 0};   /* blue, green, red, 0 */
   EXPECT_EQ(memcmp(&b[54 + 4 * 5], entry5, 4), 0);
   EXPECT_EQ(memcmp(&b[118], img.At(0, 2), 5), 0);
}

TEST(ImageBMP, WidePixelsBecomeTwentyFourBitsAndBottomUpRecordsAreNotFlipped)
{
   struct Case {
      const char *name;
      uint32_t flags;
   } cases[] = {{"top-down record", 0}, {"bottom-up record", IMAGE_FLAG_BOTTOM_UP}};
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Image img(2, 2, 32, 24);
      img.info.flags = c.flags;
      Bytes b = BMP(img.info);
      // The fourth byte of each pixel is dropped, so a row has 6 bytes padded to 8. The second
      // pixel is then at 57 and the second row at 62.
      ASSERT_EQ(b.size(), 54u + 2 * 8);
      EXPECT_EQ(b[28], 24);
      // A bottom-up record already has the bottom row first in memory, so its rows go out in
      // order; a top-down record is written starting from its last row.
      uint32_t firstRow = c.flags ? 0 : 1;   /* the file's bottom row */
      EXPECT_EQ(memcmp(&b[54], img.At(0, firstRow), 3), 0);
      EXPECT_EQ(memcmp(&b[57], img.At(1, firstRow), 3), 0);
      EXPECT_EQ(memcmp(&b[62], img.At(0, 1 - firstRow), 3), 0);
   }
   Image img16(3, 1, 16, 16);
   Bytes b = BMP(img16.info);
   EXPECT_EQ(b[28], 24);
   EXPECT_EQ(b.size(), 54u + 12);
}

TEST(ImageFiles, WriteIntoMissingDirectoryLogsAndFails)
{
   nvltest::TempDir dir;
   // Opening a file does not create its parent directories, so the write fails at the open and
   // before any data is written.
   std::string path = dir.Join("no/such/dir/out.png");
   DynBuf buf;
   DynBuf_Init(&buf);
   DynBuf_Append(&buf, "x", 1);
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   EXPECT_FALSE(ImageUtilWriteBuf(&buf, path.c_str()));
   // The wording and the path are matched in full, so a change to the log message has to be made
   // here too.
   EXPECT_TRUE(log->HasLine("ImageUtilWriteBuf: Failed open file '" + path + "'"));
   DynBuf_Destroy(&buf);
}

TEST(ImageFiles, WrittenFilesArePrivateAndReadBack)
{
   nvltest::TempDir dir;
   Image img(4, 3, 32, 24, 7);
   struct Case {
      const char *name;
      int format;
   } cases[] = {{"png", IMAGE_FILE_PNG}, {"bmp", IMAGE_FILE_BMP}};
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      std::string path = dir.Join(std::string("shot.") + c.name);
      ASSERT_TRUE(ImageUtil_WriteFile(&img.info, path.c_str(), c.format));
      struct stat st;
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      // Only the owner may read or write the files, whichever format is used. The mask removes the
      // file type bits that st_mode also holds.
      EXPECT_EQ(st.st_mode & 0777, 0600u);
   }
   // Four pixels of 3 bytes fill 12 bytes and need no padding, so the file has 54 + 36 = 90 bytes.
   EXPECT_EQ(nvltest::ReadFile(dir.Join("shot.bmp")).size(), 54u + 3 * 12);

   /* The PNG was written without alpha, so it reads back as RGB. */
   Image back;
   ASSERT_TRUE(ImageUtil_ReadPNGFile(&back.info, dir.Join("shot.png").c_str(), 0));
   EXPECT_EQ(back.info.bpp, 24u);
   for (uint32_t y = 0; y < 3; y++) {
      for (uint32_t x = 0; x < 4; x++) {
         EXPECT_EQ(memcmp(back.At(x, y), img.At(x, y), 3), 0) << x << "," << y;
      }
   }

   // Zeroed options leave stripAlpha off, so this file keeps the fourth byte, which the comparison
   // of the first row below includes.
   PNGWriteOptions keep = {};
   std::string rgba = dir.Join("alpha.png");
   ASSERT_TRUE(ImageUtil_WritePNGFile(&img.info, rgba.c_str(), &keep));
   Image back32;
   ASSERT_TRUE(ImageUtil_ReadPNGFileAs32(&back32.info, rgba.c_str(), IMAGE_PNG_KEEP_ALPHA));
   EXPECT_EQ(memcmp(back32.At(0, 0), img.At(0, 0), 4 * 4), 0);
}

// Kept in a function of its own so that the death test runs the setup as well as the failing call
// in its child process. Format 2 is one that ImageUtil_WriteFile does not handle.
void
WriteUnknownFormat()
{
   nvltest::TempDir dir;
   Image img(1, 1, 32, 24);
   ImageUtil_WriteFile(&img.info, dir.Join("x").c_str(), 2);
}

TEST(ImageFilesDeath, UnknownFileFormatStops)
{
   // The pattern includes the number printed after the file name, so it must be updated whenever
   // that text changes.
   EXPECT_DEATH(WriteUnknownFormat(), "NOT_IMPLEMENTED lib/image/imageUtil(\\.cpp)?:117\n");
}

TEST(ImageFiles, ReadAs32WidensPalettesAndRefusesOtherFormats)
{
   nvltest::TempDir dir;
   std::vector<uint32_t> pal = {0x102030, 0x405060, 0x708090};
   Bytes idx = {0, 1, 2, 2, 1, 0};
   std::string palPath = dir.Join("pal.png");
   Bytes palPng = PalettePNG(8, 3, 2, pal, idx);
   nvltest::WriteFile(palPath, std::string(palPng.begin(), palPng.end()));

   Image wide;
   ASSERT_TRUE(ImageUtil_ReadPNGFileAs32(&wide.info, palPath.c_str(), 0));
   EXPECT_EQ(wide.info.depth, 24u);
   EXPECT_EQ(wide.info.bpp, 32u);
   EXPECT_EQ(wide.info.bytesPerLine, 12u);
   for (uint32_t i = 0; i < 6; i++) {
      uint32_t px;
      // Reading the pixel as one 32-bit value checks the fourth byte too. With no flags given it
      // is 0, so index 1 reads exactly 0x405060. The memcpy avoids any question of alignment.
      memcpy(&px, wide.At(i % 3, i / 3), 4);
      EXPECT_EQ(px, pal[idx[i]]) << i;
   }

   /* RGB read without an added alpha is 24-bit: not a 32-bit image. */
   std::string rgbPath = dir.Join("rgb.png");
   Bytes rgb = SimplePNG(PNG_FORMAT_BGR, 2, 2, Pattern(2, 2, 3, 1));
   nvltest::WriteFile(rgbPath, std::string(rgb.begin(), rgb.end()));
   Image refused;
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   EXPECT_FALSE(ImageUtil_ReadPNGFileAs32(&refused.info, rgbPath.c_str(), 0));
   // The file decodes well but has the wrong depth, and the refusal must leave no pixels behind
   // for the caller.
   EXPECT_EQ(refused.info.pixels, nullptr);
   EXPECT_TRUE(log->HasLine("Unsupported PNG format detected: depth=24, bpp=24, numColors=0"));
   Image opaque;
   // The same file is accepted once alpha is added, because it then decodes to 32 bits.
   EXPECT_TRUE(ImageUtil_ReadPNGFileAs32(&opaque.info, rgbPath.c_str(), IMAGE_PNG_ADD_ALPHA));

   Image missing;
   EXPECT_FALSE(ImageUtil_ReadPNGFile(&missing.info, dir.Join("none.png").c_str(), 0));
   std::string empty = dir.Join("empty.png");
   nvltest::WriteFile(empty, "");
   // An empty file can be opened but has nothing to decode, which is a different failure from the
   // absent file above.
   EXPECT_FALSE(ImageUtil_ReadPNGFile(&missing.info, empty.c_str(), 0));
}

// One request with its expected outcome. A corner of -1, -1 stands for the far corner of the
// source, and -1 for the destination's right or bottom asks for that size to be worked out. The
// expected size stays 0 for refused requests.
struct CropCase {
   const char *name;
   Point topLeft;
   Point bottomRight;
   Rect dst;
   bool ok;
   uint32_t width;
   uint32_t height;
};

TEST(ImageCropAndScale, SizesAndRefusals)
{
   const CropCase cases[] = {
      {"width given, height from aspect", {0, 0}, {-1, -1}, {0, 0, 100, -1}, true, 100, 50},
      {"height given, width from aspect", {0, 0}, {-1, -1}, {0, 0, -1, 25}, true, 50, 25},
      {"both from the crop", {10, 20}, {50, 40}, {0, 0, -1, -1}, true, 40, 20},
      {"explicit size", {0, 0}, {200, 100}, {0, 0, 30, 70}, true, 30, 70},
      {"destination left 1", {0, 0}, {-1, -1}, {1, 0, 100, 50}, false, 0, 0},
      {"destination top 1", {0, 0}, {-1, -1}, {0, 1, 100, 50}, false, 0, 0},
      {"destination right 0", {0, 0}, {-1, -1}, {0, 0, 0, 50}, false, 0, 0},
      {"negative top left", {-1, 0}, {-1, -1}, {0, 0, 10, 10}, false, 0, 0},
      {"bottom right outside", {0, 0}, {201, 100}, {0, 0, 10, 10}, false, 0, 0},
      {"empty crop", {50, 50}, {50, 60}, {0, 0, 10, 10}, false, 0, 0},
      {"aspect rounds to nothing", {0, 0}, {-1, -1}, {0, 0, 1, -1}, false, 0, 0},
      {"output row beyond 32 bits", {0, 0}, {-1, -1}, {0, 0, 0x40000000, 1}, false, 0, 0},
      {"aspect product beyond 32 bits", {0, 0}, {200, 1}, {0, 0, -1, 0x7FFFFFFF}, false, 0,
       0},
   };
   // From 200 x 100, a width of 100 gives a height of 50, but a width of 1 gives 100 / 200, which
   // rounds down to 0 and is refused. A width of 0x40000000 at 4 bytes a pixel is 2^32, one more
   // than 32 bits hold. The last case crops to 200 x 1, so its width would be 0x7FFFFFFF * 200.
   Image src(200, 100, 32, 24);
   for (const CropCase &c : cases) {
      SCOPED_TRACE(c.name);
      Image out;
      EXPECT_EQ(ImageUtil_CropAndScale(&src.info, &c.topLeft, &c.bottomRight, &c.dst,
                                       &out.info),
                c.ok);
      // Checked for refusals as well: the output record has to keep its zero size.
      EXPECT_EQ(out.info.width, c.width);
      EXPECT_EQ(out.info.height, c.height);
      if (c.ok) {
         EXPECT_EQ(out.info.bytesPerLine, c.width * 4);
         EXPECT_EQ(out.info.bpp, 32u);
         EXPECT_EQ(out.info.depth, 24u);
      }
   }
   Image rgb(20, 10, 24, 24);
   Point tl = {0, 0}, br = {-1, -1};
   Rect same = {0, 0, -1, -1};
   Image out;
   // The crop and size ask for no change at all, so the 24-bit format alone causes this refusal.
   EXPECT_FALSE(ImageUtil_CropAndScale(&rgb.info, &tl, &br, &same, &out.info));
}

TEST(ImageCropAndScale, SameSizeCopiesAndScalingKeepsAFlatColour)
{
   Image src(40, 30, 32, 24);
   Point tl = {5, 7}, br = {25, 17};
   Rect same = {0, 0, -1, -1};
   Image crop;
   ASSERT_TRUE(ImageUtil_CropAndScale(&src.info, &tl, &br, &same, &crop.info));
   for (uint32_t y = 0; y < 10; y++) {
      // The crop is 25 - 5 by 17 - 7, or 20 x 10. No scaling is needed, so the bytes must match
      // exactly, alpha included.
      EXPECT_EQ(memcmp(crop.At(0, y), src.At(5, 7 + y), 20 * 4), 0) << y;
   }

   // Repainted in one colour after the crop was checked. Any weighted average of equal pixels is
   // that same colour, so the result does not depend on how the scaler samples.
   for (uint32_t y = 0; y < 30; y++) {
      for (uint32_t x = 0; x < 40; x++) {
         const uint8_t px[4] = {10, 20, 30, 255};
         memcpy(src.At(x, y), px, 4);
      }
   }
   Point all = {-1, -1}, origin = {0, 0};
   Rect half = {0, 0, 20, -1};
   Image small;
   ASSERT_TRUE(ImageUtil_CropAndScale(&src.info, &origin, &all, &half, &small.info));
   // The missing height follows the source's aspect: 20 * 30 / 40 = 15.
   EXPECT_EQ(small.info.height, 15u);
   for (uint32_t y = 0; y < 15; y++) {
      for (uint32_t x = 0; x < 20; x++) {
         ASSERT_EQ(small.At(x, y)[0], 10) << x << "," << y;
         ASSERT_EQ(small.At(x, y)[2], 30) << x << "," << y;
      }
   }
}

TEST(ImageCombine, SideBySideKeepsFormatAndAGapWidensToOpaque32)
{
   Image a(2, 2, 24, 24, 1), b(2, 2, 24, 24, 2);
   // These are shallow copies that share the pixels of a and b, so both images must stay alive
   // while the array is used.
   ImageInfo both[2] = {a.info, b.info};

   // Positions are relative to the box around all the images: it starts at (10, 5) and ends at x =
   // 14, so the result is 4 wide. The second image begins exactly where the first ends and leaves
   // no gap.
   Point touching[2] = {{10, 5}, {12, 5}};
   Image joined;
   ASSERT_TRUE(ImageUtil_Combine(both, touching, 2, &joined.info));
   EXPECT_EQ(joined.info.width, 4u);
   EXPECT_EQ(joined.info.height, 2u);
   EXPECT_EQ(joined.info.bpp, 24u);
   EXPECT_EQ(joined.info.bytesPerLine, 12u);
   EXPECT_EQ(memcmp(joined.At(0, 1), a.At(0, 1), 6), 0);
   EXPECT_EQ(memcmp(joined.At(2, 1), b.At(0, 1), 6), 0);

   // The images cover columns 0 to 1 and 3 to 4, so column 2 belongs to neither. It must come out
   // fully zero, which takes an alpha channel to express, while covered pixels get alpha FF.
   Point gap[2] = {{0, 0}, {3, 0}};
   Image spaced;
   ASSERT_TRUE(ImageUtil_Combine(both, gap, 2, &spaced.info));
   EXPECT_EQ(spaced.info.width, 5u);
   EXPECT_EQ(spaced.info.bpp, 32u);
   EXPECT_EQ(spaced.info.depth, 24u);
   EXPECT_EQ(spaced.info.numColors, 0u);
   for (uint32_t y = 0; y < 2; y++) {
      EXPECT_EQ(memcmp(spaced.At(0, y), a.At(0, y), 3), 0);
      EXPECT_EQ(memcmp(spaced.At(4, y), b.At(1, y), 3), 0);
      EXPECT_EQ(spaced.At(1, y)[3], 0xFF);
      EXPECT_EQ(spaced.At(3, y)[3], 0xFF);
      const uint8_t zero[4] = {0, 0, 0, 0};
      EXPECT_EQ(memcmp(spaced.At(2, y), zero, 4), 0);
   }
}

TEST(ImageCombine, ThirtyTwoBitImagesKeepTheirAlphaAcrossAGap)
{
   Image a(1, 1, 32, 24, 3), b(1, 1, 32, 24, 4);
   ImageInfo both[2] = {a.info, b.info};
   Point gap[2] = {{0, 0}, {0, 2}};
   Image out;
   ASSERT_TRUE(ImageUtil_Combine(both, gap, 2, &out.info));
   EXPECT_EQ(out.info.bpp, 32u);
   EXPECT_EQ(out.info.height, 3u);
   // Four bytes are compared, not three, because widening must not overwrite alpha that the
   // sources already have. The second image is at y = 2, which makes the result 3 rows high.
   EXPECT_EQ(memcmp(out.At(0, 0), a.At(0, 0), 4), 0);
   EXPECT_EQ(memcmp(out.At(0, 2), b.At(0, 0), 4), 0);
}

TEST(ImageCombine, RefusesMixedFormatsAndHugeBoxes)
{
   struct Case {
      const char *name;
      uint32_t secondBpp;
      Point second;
   } cases[] = {
      {"2^30 pixels apart", 32, {1 << 30, 0}},
      {"2^16 apart both ways", 32, {1 << 16, 1 << 16}},
      {"edge past the 32-bit range", 32, {0x7FFFFFFF, 0}},
      {"different bits per pixel", 24, {1, 0}},
   };
   // The first row alone would exceed 2^32 bytes. In the second case a row is only 65537 * 4
   // bytes, but 65537 such rows overflow. In the third, adding the width of 1 to 0x7FFFFFFF leaves
   // the signed range. The last pair touches, so only the format can be the reason.
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Image a(1, 1, 32, 24), b(1, 1, c.secondBpp, 24);
      ImageInfo both[2] = {a.info, b.info};
      Point pos[2] = {{0, 0}, c.second};
      Image out;
      EXPECT_FALSE(ImageUtil_Combine(both, pos, 2, &out.info));
      EXPECT_EQ(out.info.pixels, nullptr);
   }
}

TEST(ImagePremultiply, ScalesColourByAlphaAndLeavesNarrowImages)
{
   Image img(2, 1, 32, 24);
   const uint8_t px[8] = {200, 100, 50, 128, 255, 255, 255, 0};
   memcpy(img.At(0, 0), px, 8);
   ImageUtil_PremultiplyAlpha(&img.info);
   // Each colour is scaled by alpha / 255 and alpha itself is kept: 200 * 128 / 255 is about 100.4
   // and becomes 100. Zero alpha turns white into zeros.
   const uint8_t want[8] = {100, 50, 25, 128, 0, 0, 0, 0};
   EXPECT_EQ(memcmp(img.At(0, 0), want, 8), 0);

   Image rgb(1, 1, 24, 24);
   memcpy(rgb.At(0, 0), px, 3);
   // A 24-bit pixel has no alpha byte to scale by, so the call must leave the record as it was.
   ImageUtil_PremultiplyAlpha(&rgb.info);
   EXPECT_EQ(memcmp(rgb.At(0, 0), px, 3), 0);
}

} // namespace
