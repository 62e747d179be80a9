/*
 * qvncUtilTest.cpp --
 *
 *    Encoding table lookups, names and pixel-format conversion.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <vector>

#include "qvncUtil.h"
#include "rasterCursor.h"

namespace {

TEST(QVNCUtil, EncodingRowsAndNames)
{
   // Row 41 is the answer for any id without a row of its own. Names reach further than rows: 5
   // has no row but is still named, while 3 has neither. The quality levels map in order, so -32
   // gives row 30 and -26 gives row 36.
   struct Row {
      int32_t id;
      uint32_t row;
      const char *name;
   } rows[] = {
      {0, 0, "RawRect"},
      {0x4C564E7F, 16, "UpdateCache"},
      {-26, 36, "TightQuality-6"},
      {-32, 30, "TightQuality-0"},
      {0x4C564E81, 40, "H264Multimon"},
      {-314, 41, "CursorWithAlpha"},
      {-240, 41, "XCursor"},
      {5, 41, "HextileRect"},
      {0x4C564E15, 41, "TightPNGBase64Rect"},
      {3, 41, "[UNKNOWN]"},
   };
   for (const Row &r : rows) {
      EXPECT_EQ(QVNCUtil_EncodingRow(r.id), r.row) << r.id;
      EXPECT_STREQ(QVNCUtil_EncodingName(r.id), r.name) << r.id;
   }
   // Checks both directions: each entry stores its own index, and its id leads back to that index.
   // Two rows sharing an id would fail, since the id can lead to only one of them.
   for (uint32_t i = 0; i < QVNC_ENCODING_ROWS; i++) {
      EXPECT_EQ(QVNCUtil_EncodingByRow(i)->row, i);
      EXPECT_EQ(QVNCUtil_EncodingRow(QVNCUtil_EncodingByRow(i)->id), i);
   }
   // The row number returned for an id without a row has no entry behind it, so code that feeds
   // one lookup into the other must expect null.
   EXPECT_EQ(QVNCUtil_EncodingByRow(41), nullptr);
}

TEST(QVNCUtil, MessageNames)
{
   struct Row {
      // Holding the lookup as a function pointer lets the four name tables share one loop. Unknown
      // types yield a printable placeholder instead of null, so results can go straight into a log
      // line.
      const char *(*lookup)(uint32_t);
      uint32_t type;
      const char *name;
   } rows[] = {
      {QVNCUtil_ClientMessageName, 3, "UpdateRequest"},
      {QVNCUtil_ClientMessageName, 127, "NVLCliMessage"},
      {QVNCUtil_ClientMessageName, 7, "[UNKNOWN]"},
      {QVNCUtil_ServerMessageName, 2, "RingBell"},
      {QVNCUtil_NVLClientMessageName, 8, "[UNKNOWN]"},
      {QVNCUtil_NVLClientMessageName, 17, "VNCNVLUnifiedCapsFromClientID"},
      {QVNCUtil_NVLClientMessageName, 0x100 | 9, "NVLCursorCacheFromClientID"},
      {QVNCUtil_NVLServerMessageName, 6, "[UNKNOWN]"},
      {QVNCUtil_NVLServerMessageName, 10, "NVLUnifiedCapsFromServerID"},
   };
   for (const Row &r : rows) {
      EXPECT_STREQ(r.lookup(r.type), r.name) << r.type;
   }
   // Both kinds of slash separate directories, even when mixed in one path.
   EXPECT_STREQ(QVNCUtil_SourceBaseName("a/b\\c/qvncDecode.cpp"), "qvncDecode.cpp");
}

// Builds a pixel format as it travels on the wire: the three colour maxima are 16-bit values in
// network byte order, so whoever reads them needs ntohs. The other fields are single bytes and
// need no swapping.
QVNCPixelFormat
Format(uint8_t bpp, uint8_t depth, uint8_t be, uint8_t tc, uint16_t r, uint16_t g, uint16_t b,
       uint8_t rs, uint8_t gs, uint8_t bs)
{
   QVNCPixelFormat pf = {bpp, depth, be, tc, htons(r), htons(g), htons(b), rs, gs, bs, {0, 0, 0}};
   return pf;
}

TEST(QVNCUtil, SupportedPixelFormats)
{
   // Bits per pixel, depth, colour kind and layout must fit together. At depth 8 true colour
   // passes with shifts 0, 3, 6 but not with 5, 2, 0. Depth 16 needs 16-bit pixels, while depth 24
   // may sit in 24 or 32 bits. Any nonzero true-colour flag counts, hence the row with 255.
   struct Row {
      const char *name;
      QVNCPixelFormat pf;
      bool supported;
   } rows[] = {
      {"Indexed8", Format(8, 8, 0, 0, 0, 0, 0, 0, 0, 0), true},
      {"Indexed4", Format(8, 4, 0, 0, 0, 0, 0, 0, 0, 0), false},
      {"True8Bgr233", Format(8, 8, 0, 1, 7, 7, 3, 0, 3, 6), true},
      {"True8OtherShifts", Format(8, 8, 0, 1, 7, 7, 3, 5, 2, 0), false},
      {"True6", Format(8, 6, 0, 1, 3, 3, 3, 4, 2, 0), true},
      {"Rgb565", Format(16, 16, 0, 1, 31, 63, 31, 11, 5, 0), true},
      {"Depth16At32", Format(32, 16, 0, 1, 31, 63, 31, 11, 5, 0), false},
      {"Depth24At24", Format(24, 24, 0, 1, 255, 255, 255, 16, 8, 0), true},
      {"Depth24At32TrueColour255", Format(32, 24, 0, 255, 255, 255, 255, 16, 8, 0), true},
      {"Depth24Indexed", Format(32, 24, 0, 0, 255, 255, 255, 16, 8, 0), false},
      {"BigEndianPassesTheCheck", Format(32, 24, 1, 1, 255, 255, 255, 16, 8, 0), true},
   };
   for (const Row &r : rows) {
      EXPECT_EQ(QVNCUtil_IsSupportedPixelFormat(&r.pf), r.supported) << r.name;
   }
}

TEST(QVNCUtil, PixelFormatConversions)
{
   QVNCFramebufferFormat f = {};
   QVNCPixelFormat rgb565 = Format(16, 16, 0, 1, 31, 63, 31, 11, 5, 0);
   // Each mask is the maximum moved up by its shift: 31 << 11 = 0xF800, 63 << 5 = 0x07E0, and 31
   // << 0 = 0x001F.
   ASSERT_TRUE(QVNCUtil_PixelFormatToFramebufferFormat(&rgb565, &f));
   EXPECT_EQ(f.kind, (uint32_t)QVNC_FORMAT_TRUECOLOUR);
   EXPECT_EQ(f.redMask, 0xF800u);
   EXPECT_EQ(f.greenMask, 0x07E0u);
   EXPECT_EQ(f.blueMask, 0x001Fu);
   QVNCPixelFormat indexed4 = Format(8, 4, 0, 0, 0, 0, 0, 0, 0, 0);
   EXPECT_FALSE(QVNCUtil_PixelFormatToFramebufferFormat(&indexed4, &f));
   QVNCPixelFormat big = Format(32, 24, 1, 1, 255, 255, 255, 16, 8, 0);
   // Big-endian pixels pass the support check in the test above but cannot be converted, so
   // passing that check does not promise a usable framebuffer format.
   EXPECT_FALSE(QVNCUtil_PixelFormatToFramebufferFormat(&big, &f));
   QVNCPixelFormat indexed8 = Format(8, 8, 0, 0, 0, 0, 0, 0, 0, 0);
   ASSERT_TRUE(QVNCUtil_PixelFormatToFramebufferFormat(&indexed8, &f));
   EXPECT_EQ(f.kind, (uint32_t)QVNC_FORMAT_INDEXED);
   // The source has zero maxima, so for indexed colour this mask cannot come from maximum and
   // shift as it does for true colour.
   EXPECT_EQ(f.redMask, 255u);

   QVNCFramebufferFormat in = {};
   // The masks stay zero on purpose: kind, bits per pixel and depth are enough for the conversion
   // to work out the 5-6-5 layout, with green maximum 63 and red shift 11.
   in.kind = QVNC_FORMAT_TRUECOLOUR;
   in.bitsPerPixel = 16;
   in.depth = 16;
   QVNCPixelFormat pf;
   ASSERT_TRUE(QVNCUtil_FramebufferFormatToPixelFormat(&in, &pf));
   EXPECT_EQ(ntohs(pf.greenMax), 63);
   EXPECT_EQ(pf.redShift, 11);
   in.depth = 12;
   EXPECT_FALSE(QVNCUtil_FramebufferFormatToPixelFormat(&in, &pf));
}

TEST(QVNCUtil, ConvertPixelsTreats24At32As32)
{
   /* A 32-bit source copied to a 32-bit target of depth 24 is a plain copy. */
   uint32_t src[2] = {0x00123456, 0x00abcdef}, dst[2] = {0, 0};
   // After each pixel pointer come the pitch in bytes, the depth and the bits per pixel. Two
   // 32-bit pixels give a pitch of 8, and two 16-bit ones a pitch of 4 below.
   QVNCUtil_ConvertPixels(dst, 8, 24, 32, src, 8, 24, 32, false, nullptr, 0, 0, 0, 0, 2, 1);
   // Only the low 24 bits carry colour at this depth, so the top byte is left out of the
   // comparison.
   EXPECT_EQ(dst[0] & 0xffffff, 0x123456u);
   EXPECT_EQ(dst[1] & 0xffffff, 0xabcdefu);
   uint16_t out[2] = {0, 0};
   QVNCUtil_ConvertPixels(out, 4, 16, 16, src, 8, 24, 32, false, nullptr, 0, 0, 0, 0, 2, 1);
   // Channels lose their low bits without rounding: 0xab becomes 21, 0xcd becomes 51 and 0xef
   // becomes 29, which packs to 0xAE7D.
   EXPECT_EQ(out[1], (uint16_t)(((0xab >> 3) << 11) | ((0xcd >> 2) << 5) | (0xef >> 3)));
}



/* A cursor whose planes the test owns; Make fills them with distinct bytes. */
struct TestCursor {
   // The plane pointers in c refer to the vectors of the same object. A copied TestCursor would
   // still point at the planes of its source, so pass these by reference.
   RasterCursor c = {};
   std::vector<uint8_t> a, b;
   TestCursor(uint32_t type, uint32_t w, uint32_t h, uint32_t hotX, uint32_t hotY,
              uint32_t depth = 32)
   {
      c.type = type;
      c.width = w;
      c.height = h;
      c.hotX = hotX;
      c.hotY = hotY;
      c.depth = c.andDepth = depth;
      // Planes get 4 bytes per pixel whatever the depth says, so a cursor of depth 16 merely has
      // room to spare.
      a.resize((size_t)w * h * 4);
      b.resize((size_t)w * h * 4);
      for (size_t i = 0; i < a.size(); i++) {
         // Odd factors keep the values within a plane from repeating for 256 bytes. The cursors
         // used here have at most 48 bytes per plane, so a shifted or swapped byte shows up.
         a[i] = (uint8_t)(i * 7 + 1);
         b[i] = (uint8_t)(i * 13 + 5);
      }
      // An alpha cursor has a single plane; the masked pointers stay null, and the other way round
      // for the remaining kinds.
      if (type == RASTER_CURSOR_ALPHA) {
         c.alphaImage = a.data();
      } else {
         c.andMask = a.data();
         c.xorImage = b.data();
      }
   }
};

TEST(QVNCUtil, CloneCursorClampsTheHotSpotAndCopiesThePlanes)
{
   // A hot spot outside the image moves to the last pixel on that axis: in a 4 by 3 cursor (9, 3)
   // becomes (3, 2), as row 3 is already one past the end. The value 0xFFFFFFFF must be treated as
   // a huge unsigned number, not as -1.
   struct Row {
      const char *what;
      uint32_t type, w, h, hotX, hotY, wantX, wantY;
   } rows[] = {
      {"masked, hot spot inside", RASTER_CURSOR_MASKED, 4, 3, 2, 1, 2, 1},
      {"masked, hot spot past both edges", RASTER_CURSOR_MASKED, 4, 3, 9, 3, 3, 2},
      {"alpha, hot spot past the right edge", RASTER_CURSOR_ALPHA, 5, 2, 5, 0, 4, 0},
      {"alpha, hot spot far below", RASTER_CURSOR_ALPHA, 2, 6, 1, 0xFFFFFFFF, 1, 5},
   };
   for (const Row &r : rows) {
      TestCursor src(r.type, r.w, r.h, r.hotX, r.hotY);
      RasterCursor *copy = QVNCUtil_CloneCursor(&src.c);
      ASSERT_NE(copy, nullptr) << r.what;
      EXPECT_EQ(copy->type, r.type) << r.what;
      EXPECT_EQ(copy->width, r.w) << r.what;
      EXPECT_EQ(copy->height, r.h) << r.what;
      EXPECT_EQ(copy->hotX, r.wantX) << r.what;
      EXPECT_EQ(copy->hotY, r.wantY) << r.what;
      if (r.type == RASTER_CURSOR_ALPHA) {
         // The clone must own separate memory. Sharing a plane would leave it dangling once the
         // source goes away, and RasterCursor_Free below would release storage that belongs to the
         // vector.
         ASSERT_NE(copy->alphaImage, src.a.data()) << r.what;
         EXPECT_EQ(std::vector<uint8_t>(copy->alphaImage, copy->alphaImage + src.a.size()),
                   src.a) << r.what;
      } else {
         ASSERT_NE(copy->andMask, src.a.data()) << r.what;
         ASSERT_NE(copy->xorImage, src.b.data()) << r.what;
         EXPECT_EQ(std::vector<uint8_t>(copy->andMask, copy->andMask + src.a.size()), src.a)
            << r.what;
         EXPECT_EQ(std::vector<uint8_t>(copy->xorImage, copy->xorImage + src.b.size()), src.b)
            << r.what;
      }
      /* The copy is the same cursor exactly when nothing had to be clamped. */
      EXPECT_EQ(QVNCUtil_SameCursor(copy, &src.c, false),
                r.hotX == r.wantX && r.hotY == r.wantY) << r.what;
      RasterCursor_Free(copy);
   }
}

TEST(QVNCUtilDeathTest, CloneCursorRefusesOtherDepthsAndKinds)
{
   TestCursor sixteen(RASTER_CURSOR_MASKED, 2, 2, 0, 0, 16);
   EXPECT_DEATH(QVNCUtil_CloneCursor(&sixteen.c), "VERIFY .*qvncUtil");
   // This cursor has the default depth of 32, so the depth is not what stops it. The kind is, and
   // that is reported with a different message.
   TestCursor mixed(RASTER_CURSOR_MIXED_DEPTH, 2, 2, 0, 0);
   EXPECT_DEATH(QVNCUtil_CloneCursor(&mixed.c), "NOT_IMPLEMENTED .*qvncUtil");
}

TEST(QVNCUtil, SameCursorComparesKindHotSpotSizeAndPlanes)
{
   TestCursor base(RASTER_CURSOR_MASKED, 3, 2, 1, 1);
   struct Row {
      const char *what;
      // Each change starts from a cursor equal to base and alters one aspect, so a failing row
      // names the comparison that was missed. Lambdas without captures convert to this plain
      // function pointer.
      void (*change)(TestCursor &);
      bool same;
   } rows[] = {
      {"an equal copy", [](TestCursor &) {}, true},
      {"another hot spot", [](TestCursor &t) { t.c.hotX = 0; }, false},
      {"another width", [](TestCursor &t) { t.c.width = 2; }, false},
      {"one AND-mask byte", [](TestCursor &t) { t.a[5] ^= 1; }, false},
      {"the last colour byte", [](TestCursor &t) { t.b.back() ^= 0x80; }, false},
      {"alpha of the same bytes", [](TestCursor &t) {
          // The alpha plane reuses the bytes of the AND mask, so the kind has to be compared as
          // well as the plane contents.
          t.c.type = RASTER_CURSOR_ALPHA;
          t.c.alphaImage = t.a.data();
          t.c.andMask = t.c.xorImage = nullptr;
       }, false},
   };
   for (const Row &r : rows) {
      TestCursor other(RASTER_CURSOR_MASKED, 3, 2, 1, 1);
      r.change(other);
      // The third argument is the opposite of the expected result, so a comparison that wrongly
      // returned it would fail. Swapping the cursors below checks that order does not matter.
      EXPECT_EQ(QVNCUtil_SameCursor(&base.c, &other.c, !r.same), r.same) << r.what;
      EXPECT_EQ(QVNCUtil_SameCursor(&other.c, &base.c, !r.same), r.same) << r.what;
   }
   EXPECT_TRUE(QVNCUtil_SameCursor(&base.c, &base.c, false));
   EXPECT_TRUE(QVNCUtil_SameCursor(nullptr, nullptr, false));
   // With exactly one cursor null there is nothing to compare, and the third argument becomes the
   // result. Two nulls count as the same cursor regardless, as the check above shows by passing
   // false.
   for (bool missing : {false, true}) {
      EXPECT_EQ(QVNCUtil_SameCursor(&base.c, nullptr, missing), missing);
      EXPECT_EQ(QVNCUtil_SameCursor(nullptr, &base.c, missing), missing);
   }
}

} // namespace
