/*
 * PNG decoding from memory and incremental encoding: pixels survive a
 * round trip, libpng's own writer and pngfix agree with us, and hostile
 * or truncated input fails cleanly.
 */
#include <gtest/gtest.h>

#include <png.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dynbuf.h"
#include "imageUtil.h"
#include "pngTestHelper.h"

using namespace imagetest;

namespace {

/* Frees the record's pixels whatever the test's outcome. */
struct Image {
   ImageInfo info;
   // Clearing the record gives the destructor a null pixels pointer when a test stops before
   // decoding or the decoder refuses its input.
   Image() { memset(&info, 0, sizeof info); }
   ~Image() { ImageUtil_FreeImage(&info); }
   // Rows are stepped by the record's own pitch, not by width, because 24-bit rows carry padding.
   // With 7 pixels the pitch is 24, so row 2 starts at byte 48.
   const uint8_t *Row(uint32_t y) const { return info.pixels + (size_t)y * info.bytesPerLine; }
};

/* An image record over pixels the caller keeps; everything else zero. */
ImageInfo
InfoOver(uint32_t w, uint32_t h, uint32_t depth, uint32_t bpp, uint32_t bytesPerLine,
         const void *pixels)
{
   ImageInfo img;
   memset(&img, 0, sizeof img);
   img.width = w;
   img.height = h;
   img.depth = depth;
   img.bpp = bpp;
   img.bytesPerLine = bytesPerLine;
   // The field is not const, so read-only test buffers need the cast. Such a record must never
   // reach ImageUtil_FreeImage, since its pixels belong to the caller.
   img.pixels = (uint8_t *)const_cast<void *>(pixels);
   return img;
}

/* 7 x 5: odd width so that 24-bit rows need padding. */
constexpr uint32_t kW = 7;
// Small enough to compare pixel by pixel: a 24-bit row is 21 bytes padded to 24, a 32-bit row is
// 28 bytes with no padding.
constexpr uint32_t kH = 5;

// Runs the begin, one call per row, end sequence over packed BGRA rows, top row first. The checks
// are EXPECT, which does not return, so the end call runs even after a failed row. The finished
// buffer is released with free, so an allocator passed in opt has to hand out malloc memory.
Bytes
EncodeStream(const Bytes &bgra, uint32_t w, uint32_t h, const PNGWriteOptions &opt)
{
   PNGStreamWriter wr;
   EXPECT_TRUE(ImageUtil_BeginPNGStream(&wr, w, h, &opt));
   for (uint32_t y = 0; y < h; y++) {
      EXPECT_TRUE(ImageUtil_WritePNGRow(&wr, bgra.data() + (size_t)y * w * 4));
   }
   uint8_t *data = nullptr;
   uint32_t len = 0;
   EXPECT_TRUE(ImageUtil_EndPNGStream(&wr, &data, &len));
   // A failed end call leaves data null and len 0, which makes this an empty range. Callers
   // therefore test for failure with empty().
   Bytes out(data, data + len);
   free(data);
   return out;
}

// Encodes the same packed pixels in one call, so both encoders can be tested with the same input
// and options. The DynBuf is handed over without DynBuf_Init; setting it up is left to the
// encoder.
Bytes
EncodeWhole(const Bytes &bgra, uint32_t w, uint32_t h, const PNGWriteOptions &opt)
{
   ImageInfo img = InfoOver(w, h, 24, 32, w * 4, bgra.data());
   DynBuf out;
   EXPECT_TRUE(ImageUtil_EncodePNG(&img, &opt, &out));
   Bytes b((uint8_t *)DynBuf_Get(&out), (uint8_t *)DynBuf_Get(&out) + DynBuf_GetSize(&out));
   DynBuf_Destroy(&out);
   return b;
}

// One combination of write options plus the encoder to use. When neither filter flag is set, the
// choice of filter is left to the encoder.
struct RoundTrip {
   bool stripAlpha;
   bool filterNone;
   bool filterSub;
   uint32_t level;
   bool stream;
};

// Builds the test name from every field, because gtest wants names that are unique and made of
// letters, digits and underscores. For example {true, false, true, 6, true} becomes
// RGBFilterSubLevel6RowByRow.
std::string
RoundTripName(const testing::TestParamInfo<RoundTrip> &p)
{
   const RoundTrip &r = p.param;
   return std::string(r.stripAlpha ? "RGB" : "RGBA") +
          (r.filterNone ? "FilterNone" : r.filterSub ? "FilterSub" : "DefaultFilters") +
          "Level" + std::to_string(r.level) + (r.stream ? "RowByRow" : "Whole");
}

// Gives the full product of 2 alpha choices, 3 filter choices, 3 levels and 2 encoders, 36 cases
// in all.
std::vector<RoundTrip>
RoundTrips()
{
   std::vector<RoundTrip> v;
   for (bool strip : {false, true}) {
      for (int f = 0; f < 3; f++) {
         for (uint32_t level : {1u, 6u, 9u}) {
            for (bool stream : {false, true}) {
               // f is 0 for the default filters, 1 for none and 2 for sub, so the two filter flags
               // are never set together.
               v.push_back({strip, f == 1, f == 2, level, stream});
            }
         }
      }
   }
   return v;
}

class PNGRoundTrip : public testing::TestWithParam<RoundTrip> {};

// Encodes one pattern with the given options, has pngfix judge the file, decodes it again and
// compares each pixel, then looks at the filter type bytes inside the file.
TEST_P(PNGRoundTrip, DecodesToTheSamePixelsAndPassesPngfix)
{
   const RoundTrip &r = GetParam();
   Bytes bgra = Pattern(kW, kH, 4, 1);
   PNGWriteOptions opt = {};
   // The level only counts together with this flag, since 0 is itself a valid zlib level and
   // cannot mean that none was chosen.
   opt.setCompressionLevel = true;
   opt.compressionLevel = r.level;
   opt.stripAlpha = r.stripAlpha;
   opt.filterNone = r.filterNone;
   opt.filterSub = r.filterSub;

   Bytes png = r.stream ? EncodeStream(bgra, kW, kH, opt) : EncodeWhole(bgra, kW, kH, opt);
   ASSERT_FALSE(png.empty());
   EXPECT_EQ(PngFix(png), 0);

   Image img;
   // A file written without alpha is read with alpha added, so that both kinds come back with 4
   // bytes a pixel and one comparison loop serves them.
   ASSERT_TRUE(ImageUtil_ReadPNGBuffer(&img.info, png.data(), png.size(),
                                       r.stripAlpha ? IMAGE_PNG_ADD_ALPHA
                                                    : IMAGE_PNG_KEEP_ALPHA));
   EXPECT_EQ(img.info.width, kW);
   EXPECT_EQ(img.info.height, kH);
   EXPECT_EQ(img.info.bpp, 32u);
   for (uint32_t y = 0; y < kH; y++) {
      for (uint32_t x = 0; x < kW; x++) {
         // The source is packed, so pixel (3, 2) is at (2 * 7 + 3) * 4 = 68, while the decoded
         // side goes through Row and its pitch.
         const uint8_t *want = &bgra[(y * kW + x) * 4];
         const uint8_t *got = img.Row(y) + x * 4;
         ASSERT_EQ(memcmp(got, want, 3), 0) << x << "," << y;
         // Stripping loses the stored alpha for good, so the value to expect there is the opaque
         // one filled in by the decoder.
         ASSERT_EQ(got[3], r.stripAlpha ? 0xFF : want[3]) << x << "," << y;
      }
   }

   // With default options the encoder may pick a filter for each row, so only the forced choices
   // have a predictable value. The helper is given the row length without the filter byte, 21 or
   // 28 here. PNG numbers the filters None 0 and Sub 1.
   if (r.filterNone || r.filterSub) {
      Bytes filters = FilterBytes(png, kW * (r.stripAlpha ? 3 : 4));
      ASSERT_EQ(filters.size(), kH);
      for (uint8_t f : filters) {
         EXPECT_EQ(f, r.filterNone ? 0 : 1);
      }
   }
}

INSTANTIATE_TEST_SUITE_P(Options, PNGRoundTrip, testing::ValuesIn(RoundTrips()),
                         RoundTripName);

TEST(PNGRoundTrip, HigherLevelIsNoLargerOnAScreenLikeImage)
{
   /* Flat areas with some noise: levels must reach zlib. */
   Bytes bgra(64 * 64 * 4, 0x40);
   // The noise is 64 * 8 * 4 = 2048 bytes, so it fills the top 8 of the 64 rows and the rest stays
   // flat.
   Bytes noise = Pattern(64, 8, 4, 3);
   memcpy(bgra.data(), noise.data(), noise.size());
   PNGWriteOptions fast = {}, best = {}, store = {};
   fast.setCompressionLevel = best.setCompressionLevel = store.setCompressionLevel = true;
   fast.compressionLevel = 1;
   best.compressionLevel = 9;
   store.compressionLevel = 0;
   // Level 0 stores the data, so its file must exceed the 16384 bytes of pixels: each row adds a
   // filter byte and the chunks add headers. Level 1 must then be strictly smaller, whereas level
   // 9 may tie with level 1.
   size_t s0 = EncodeWhole(bgra, 64, 64, store).size();
   size_t s1 = EncodeWhole(bgra, 64, 64, fast).size();
   size_t s9 = EncodeWhole(bgra, 64, 64, best).size();
   EXPECT_GT(s0, 64u * 64 * 4);   /* stored, not deflated */
   EXPECT_LT(s1, s0);
   EXPECT_LE(s9, s1);
}

// One input format and flag set with the record expected from decoding. bpp counts the bits of the
// decoded pixel, not of the file's, and alphaValue is read only when expectAlpha is set.
struct DecodeCase {
   const char *name;
   uint32_t fileFormat;   /* simplified-API format of the PNG */
   uint32_t flags;
   uint32_t bpp;
   bool expectAlpha;      /* fourth byte present */
   int alphaValue;        /* -1: as stored */
};

// Pins how flags and file format combine: alpha is dropped unless it is asked for, keeping alpha
// does nothing for a file that has none, and adding it makes RGB opaque.
TEST(PNGDecode, ColourTypesAndFlags)
{
   const DecodeCase cases[] = {
      {"RGBA stripped by default", PNG_FORMAT_BGRA, 0, 24, false, 0},
      {"RGBA keeps stored alpha", PNG_FORMAT_BGRA, IMAGE_PNG_KEEP_ALPHA, 32, true, -1},
      {"RGB stays 24 bits", PNG_FORMAT_BGR, 0, 24, false, 0},
      {"RGB gets opaque alpha", PNG_FORMAT_BGR, IMAGE_PNG_ADD_ALPHA, 32, true, 0xFF},
      {"RGB ignores keep-alpha", PNG_FORMAT_BGR, IMAGE_PNG_KEEP_ALPHA, 24, false, 0},
   };
   for (const DecodeCase &c : cases) {
      SCOPED_TRACE(c.name);
      // These formats have 8-bit channels, so the channel count is also the number of bytes per
      // pixel: 4 for BGRA and 3 for BGR.
      uint32_t inBpp = PNG_IMAGE_SAMPLE_CHANNELS(c.fileFormat);
      Bytes src = Pattern(kW, kH, inBpp, 2);
      Bytes png = SimplePNG(c.fileFormat, kW, kH, src);
      ASSERT_FALSE(png.empty());
      Image img;
      ASSERT_TRUE(ImageUtil_ReadPNGBuffer(&img.info, png.data(), png.size(), c.flags));
      EXPECT_EQ(img.info.depth, 24u);
      EXPECT_EQ(img.info.bpp, c.bpp);
      EXPECT_EQ(img.info.flags, 0u);
      uint32_t outBpp = c.bpp / 8;
      // Rows are rounded up to a multiple of 4 bytes: 7 pixels of 3 bytes take 21 and become 24,
      // while 7 of 4 bytes stay at 28.
      EXPECT_EQ(img.info.bytesPerLine, (kW * outBpp + 3) & ~3u);
      for (uint32_t y = 0; y < kH; y++) {
         for (uint32_t x = 0; x < kW; x++) {
            const uint8_t *want = &src[(y * kW + x) * inBpp];
            const uint8_t *got = img.Row(y) + x * outBpp;
            ASSERT_EQ(memcmp(got, want, 3), 0) << x << "," << y;
            if (c.expectAlpha) {
               ASSERT_EQ(got[3], c.alphaValue < 0 ? want[3] : c.alphaValue);
            }
         }
      }
   }
}

TEST(PNGDecode, TwoBitPaletteReadsAsEightBitsWithItsColours)
{
   std::vector<uint32_t> pal = {0x112233, 0x445566, 0x778899, 0xAABBCC};
   Bytes idx(kW * kH);
   for (size_t i = 0; i < idx.size(); i++) {
      // The width of 7 is no multiple of 4, so the rows start with indices 0, 3, 2, 1 and 0.
      // Neighbouring rows differ, and a row decoded into the wrong place shows up.
      idx[i] = (uint8_t)(i % 4);
   }
   Bytes png = PalettePNG(2, kW, kH, pal, idx);
   Image img;
   ASSERT_TRUE(ImageUtil_ReadPNGBuffer(&img.info, png.data(), png.size(), 0));
   EXPECT_EQ(img.info.depth, 8u);
   EXPECT_EQ(img.info.bpp, 8u);
   EXPECT_EQ(img.info.numColors, 4u);
   // Each 2-bit index is unpacked to a byte of its own, so a row needs 7 bytes, rounded up to 8.
   // The row comparison below covers only the 7 that hold pixels.
   EXPECT_EQ(img.info.bytesPerLine, 8u);
   for (uint32_t i = 0; i < 4; i++) {
      EXPECT_EQ(img.info.palette[i], pal[i]);
   }
   for (uint32_t y = 0; y < kH; y++) {
      EXPECT_EQ(memcmp(img.Row(y), &idx[y * kW], kW), 0) << y;
   }
}

TEST(PNGDecode, BottomUpFlagReversesRowsInMemory)
{
   Bytes src = Pattern(kW, kH, 4, 5);
   Bytes png = SimplePNG(PNG_FORMAT_BGRA, kW, kH, src);
   Image img;
   ASSERT_TRUE(ImageUtil_ReadPNGBuffer(&img.info, png.data(), png.size(),
                                       IMAGE_PNG_KEEP_ALPHA | IMAGE_PNG_BOTTOM_UP));
   // The file's row 0 has to land in the last memory row, 4, and row 4 in the first. Whole rows
   // can be compared since 28 bytes need no padding.
   for (uint32_t y = 0; y < kH; y++) {
      EXPECT_EQ(memcmp(img.Row(kH - 1 - y), &src[y * kW * 4], kW * 4), 0) << y;
   }
}

TEST(PNGDecode, SixteenBitSamplesAreNarrowedToTheReportedDepth)
{
   /* 2 x 1 RGB, 16 bits a sample: 0x1234 reads as 0x12. */
   Bytes raw = {0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x01};
   // The raw data starts with the row's filter byte, 0 for none, followed by big-endian samples in
   // red, green, blue order.
   Bytes png = HandmadePNG(2, 1, 16, PNG_COLOR_TYPE_RGB, raw);
   Image img;
   ASSERT_TRUE(ImageUtil_ReadPNGBuffer(&img.info, png.data(), png.size(), 0));
   EXPECT_EQ(img.info.bpp, 24u);
   // The high byte of each sample survives and the order turns to blue, green, red. The second
   // pixel FFFF, 0000, 8001 therefore reads 80, 00, FF.
   const uint8_t want[6] = {0x9A, 0x56, 0x12, 0x80, 0x00, 0xFF};
   EXPECT_EQ(memcmp(img.Row(0), want, 6), 0);
}

// Each case must fail in the decoder and be called invalid by ImageUtil_IsValidPNG as well. A null
// stderrText does not promise silence; it only means that no particular message is required.
TEST(PNGDecode, RejectsInputThatIsNotAUsablePNG)
{
   Bytes good = SimplePNG(PNG_FORMAT_BGRA, kW, kH, Pattern(kW, kH, 4, 9));
   Bytes grey = SimplePNG(PNG_FORMAT_GRAY, kW, kH, Pattern(kW, kH, 1, 9));
   Bytes greyAlpha = SimplePNG(PNG_FORMAT_GA, kW, kH, Pattern(kW, kH, 2, 9));
   Bytes badSig = good;
   badSig[1] = 'Q';
   struct Case {
      const char *name;
      Bytes data;
      const char *stderrText;
      bool pixelsKept;   /* failed after allocating: FreeImage releases them */
   } cases[] = {
      {"seven bytes", Bytes(good.begin(), good.begin() + 7), nullptr, false},
      {"bad signature", Bytes(badSig.begin(), badSig.begin() + 8), nullptr, false},
      {"bad signature, whole file", badSig, nullptr, false},
      {"truncated stream", Bytes(good.begin(), good.begin() + good.size() / 2),
       "Unable to read data: Not enough input data", true},
      {"grey", grey, nullptr, false},
      {"grey with alpha", greyAlpha, nullptr, false},
      {"wider than RFB allows", HandmadePNG(70000, 1, 8, PNG_COLOR_TYPE_RGB, Bytes(10)),
       nullptr, false},
      {"more than a gigabyte of pixels",
       HandmadePNG(16385, 16385, 8, PNG_COLOR_TYPE_RGB_ALPHA, Bytes(10)), nullptr, false},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Image img;
      // gtest permits one stderr capture at a time, so each capture is closed right after the call
      // and before any check can print.
      testing::internal::CaptureStderr();
      EXPECT_FALSE(ImageUtil_ReadPNGBuffer(&img.info, c.data.data(), c.data.size(),
                                           IMAGE_PNG_KEEP_ALPHA));
      std::string err = testing::internal::GetCapturedStderr();
      if (c.stderrText != nullptr) {
         EXPECT_NE(err.find(c.stderrText), std::string::npos) << err;
      } else if (c.data.size() <= 8) {
         // Input no longer than the 8-byte signature has to be turned down without any message.
         EXPECT_EQ(err, "");
      }
      EXPECT_EQ(img.info.pixels != nullptr, c.pixelsKept);
      // The grey files are well-formed PNGs and still count as invalid: the function answers
      // whether this decoder can use the data, not whether it follows the format.
      EXPECT_FALSE(ImageUtil_IsValidPNG(c.data.data(), c.data.size()));
   }
   EXPECT_TRUE(ImageUtil_IsValidPNG(good.data(), good.size()));
   ImageInfo img;
   // A real pointer with length 0 and a null pointer with a full signature's length must each be
   // refused on their own.
   EXPECT_FALSE(ImageUtil_ReadPNGBuffer(&img, good.data(), 0, 0));
   EXPECT_FALSE(ImageUtil_ReadPNGBuffer(&img, nullptr, 8, 0));
}

/* An allocator that refuses every request above limit bytes. */
struct Limited {
   size_t limit;
   // Largest size that the realloc entry has let through; plain alloc requests are not recorded.
   size_t biggest;
   ImageUtilAllocator table;

   explicit Limited(size_t lim) : limit(lim), biggest(0)
   {
      // The table points back at this object, so a Limited must not be copied and has to outlive
      // the stream that uses it.
      table.userData = this;
      // The lambdas capture nothing, which lets them serve as plain function pointers; the limit
      // reaches them through userData. They use the C heap, so finished data can be released with
      // free.
      table.alloc = [](void *u, size_t n) -> void * {
         return n > ((Limited *)u)->limit ? nullptr : malloc(n);
      };
      table.free = [](void *, void *p) { free(p); };
      table.realloc = [](void *u, void *p, size_t n) -> void * {
         Limited *self = (Limited *)u;
         // Returning null here leaves the old block valid, just as a failing realloc does.
         if (n > self->limit) {
            return nullptr;
         }
         self->biggest = n > self->biggest ? n : self->biggest;
         return realloc(p, n);
      };
   }
};

TEST(PNGEncode, ReallocThatAlwaysFailsEndsTheStreamEmpty)
{
   Limited none(0);
   PNGWriteOptions opt = {};
   opt.allocator = &none.table;
   PNGStreamWriter wr;
   Bytes row(kW * 4, 0x55);

   testing::internal::CaptureStderr();
   bool begun = ImageUtil_BeginPNGStream(&wr, kW, kH, &opt);
   // The first append may come while the header is written or only with a row, so the test accepts
   // failure in either call and writes no row if the begin failed.
   bool wrote = begun && ImageUtil_WritePNGRow(&wr, row.data());
   std::string err = testing::internal::GetCapturedStderr();
   EXPECT_FALSE(begun && wrote);
   EXPECT_NE(err.find("Unable to append data: Out of memory"), std::string::npos) << err;

   // Deliberately wrong starting values: the end call has to overwrite both on failure, and it
   // must be callable even when the begin did not succeed.
   uint8_t *data = (uint8_t *)1;
   uint32_t len = 99;
   EXPECT_FALSE(ImageUtil_EndPNGStream(&wr, &data, &len));
   EXPECT_EQ(data, nullptr);
   EXPECT_EQ(len, 0u);
}

TEST(PNGEncode, ReallocThatRefusesGenerousGrowthStillFinishes)
{
   /* Noise barely compresses; the doubling growth hits the limit first. */
   const uint32_t w = 64, h = 64;
   Bytes bgra = Pattern(w, h, 4, 11);
   // The limit is 16384 + 4096 = 20480 bytes. The noise needs a little over 16384, so the file
   // fits, but a request to double a 16384-byte buffer to 32768 is refused and a smaller one has
   // to follow.
   Limited lim(w * h * 4 + 4096);
   PNGWriteOptions opt = {};
   opt.allocator = &lim.table;
   // Without filtering, the noise reaches zlib as it is, which keeps the output close to the size
   // of the pixels.
   opt.filterNone = true;
   Bytes png = EncodeStream(bgra, w, h, opt);
   ASSERT_FALSE(png.empty());
   EXPECT_LE(lim.biggest, lim.limit);
   Bytes back;
   uint32_t bw, bh;
   ASSERT_TRUE(SimpleRead(png, PNG_FORMAT_BGRA, &back, &bw, &bh));
   EXPECT_EQ(back, bgra);
}

TEST(PNGEncode, StreamWithMissingOrExtraRowsFails)
{
   Bytes row(kW * 4, 0x33);
   PNGStreamWriter wr;
   ASSERT_TRUE(ImageUtil_BeginPNGStream(&wr, kW, 2, nullptr));
   ASSERT_TRUE(ImageUtil_WritePNGRow(&wr, row.data()));
   uint8_t *data = nullptr;
   uint32_t len = 7;
   // One of the two promised rows is missing, so no data is handed out and the caller has nothing
   // to free.
   EXPECT_FALSE(ImageUtil_EndPNGStream(&wr, &data, &len));
   EXPECT_EQ(data, nullptr);
   EXPECT_EQ(len, 0u);

   // The same writer can be started again after a failed end.
   ASSERT_TRUE(ImageUtil_BeginPNGStream(&wr, kW, 1, nullptr));
   ASSERT_TRUE(ImageUtil_WritePNGRow(&wr, row.data()));
   EXPECT_FALSE(ImageUtil_WritePNGRow(&wr, row.data()));
   // The surplus row spoils the whole stream: the end fails even though the one promised row was
   // written correctly.
   EXPECT_FALSE(ImageUtil_EndPNGStream(&wr, &data, &len));
}

TEST(PNGEncode, FinishedStreamRefusesMoreWork)
{
   Bytes row(kW * 4, 0x44);
   PNGStreamWriter wr;
   ASSERT_TRUE(ImageUtil_BeginPNGStream(&wr, kW, 1, nullptr));
   ASSERT_TRUE(ImageUtil_WritePNGRow(&wr, row.data()));
   uint8_t *data = nullptr;
   uint32_t len = 0;
   ASSERT_TRUE(ImageUtil_EndPNGStream(&wr, &data, &len));
   free(data);

   uint8_t *again = (uint8_t *)1;
   // The first result has already been freed, so handing out the same pointer again would lead to
   // a double free. The preset value of again shows that the call really clears it.
   EXPECT_FALSE(ImageUtil_EndPNGStream(&wr, &again, &len));
   EXPECT_EQ(again, nullptr);
   EXPECT_EQ(len, 0u);
   EXPECT_FALSE(ImageUtil_WritePNGRow(&wr, row.data()));
}

TEST(PNGEncode, SimplifiedReaderSeesOurPixels)
{
   Bytes bgra = Pattern(kW, kH, 4, 13);
   // Zeroed options leave stripAlpha off, so all four channels can be compared.
   Bytes png = EncodeStream(bgra, kW, kH, PNGWriteOptions{});
   Bytes back;
   uint32_t w, h;
   ASSERT_TRUE(SimpleRead(png, PNG_FORMAT_BGRA, &back, &w, &h));
   EXPECT_EQ(w, kW);
   EXPECT_EQ(h, kH);
   EXPECT_EQ(back, bgra);
}

TEST(PNGEncode, WholeImagesOfEachDepth)
{
   struct Case {
      const char *name;
      uint32_t bpp;
      uint32_t flags;
   } cases[] = {
      {"palette", 8, 0},
      {"24-bit", 24, 0},
      {"32-bit", 32, 0},
      {"32-bit stored bottom-up", 32, IMAGE_FLAG_BOTTOM_UP},
   };
   const uint32_t w = 2, h = 2;
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      uint32_t bytes = c.bpp / 8;
      uint32_t pitch = (w * bytes + 3) & ~3u;
      // The pattern covers whole pitches, padding included. For 2 pixels the pitch is 4 bytes at 8
      // bits, and 8 bytes at both 24 and 32 bits.
      Bytes pix = Pattern(pitch, h, 1, c.bpp);
      if (c.bpp == 8) {
         for (uint8_t &p : pix) {
            // The palette has three entries, so the indices must stay within 0 to 2.
            p %= 3;
         }
      }
      ImageInfo img = InfoOver(w, h, c.bpp == 8 ? 8 : 24, c.bpp, pitch, pix.data());
      img.flags = c.flags;
      img.numColors = 3;
      img.palette[0] = 0xFF0000;
      img.palette[1] = 0x00FF00;
      img.palette[2] = 0x0000FF;
      DynBuf out;
      ASSERT_TRUE(ImageUtil_EncodePNG(&img, nullptr, &out));
      Bytes png((uint8_t *)DynBuf_Get(&out), (uint8_t *)DynBuf_Get(&out) + DynBuf_GetSize(&out));
      DynBuf_Destroy(&out);
      EXPECT_EQ(PngFix(png), 0);

      Image back;
      ASSERT_TRUE(ImageUtil_ReadPNGBuffer(&back.info, png.data(), png.size(),
                                          IMAGE_PNG_KEEP_ALPHA));
      EXPECT_EQ(back.info.bpp, c.bpp);
      if (c.bpp == 8) {
         EXPECT_EQ(back.info.numColors, 3u);
         EXPECT_EQ(back.info.palette[1], 0x00FF00u);
      }
      for (uint32_t y = 0; y < h; y++) {
         // PNG stores the top row first. In a bottom-up record that row lies last in memory, so
         // file row 0 must match memory row 1.
         uint32_t srcRow = (c.flags & IMAGE_FLAG_BOTTOM_UP) ? h - 1 - y : y;
         EXPECT_EQ(memcmp(back.Row(y), &pix[srcRow * pitch], w * bytes), 0) << y;
      }
   }
}

TEST(PNGEncode, SixteenBitImagesBecomeTwentyFourBitRGB)
{
   /* Black, pure red, pure green, pure blue in 5-6-5. */
   const uint16_t px[4] = {0x0000, 0xF800, 0x07E0, 0x001F};
   ImageInfo img = InfoOver(4, 1, 16, 16, 8, px);
   DynBuf out;
   ASSERT_TRUE(ImageUtil_EncodePNG(&img, nullptr, &out));
   Image back;
   ASSERT_TRUE(ImageUtil_ReadPNGBuffer(&back.info, (uint8_t *)DynBuf_Get(&out),
                                       DynBuf_GetSize(&out), 0));
   // The decoder reads straight from this buffer, so it can go only after the read.
   DynBuf_Destroy(&out);
   EXPECT_EQ(back.info.bpp, 24u);
   const uint8_t *p = back.Row(0);
   EXPECT_EQ(p[0] | p[1] | p[2], 0);
   // Lower bounds leave the widening method open: five set bits shifted up give F8 and six give
   // FC, while repeating the bits gives FF. The pure colours show up at byte 5 for red, 7 for
   // green and 9 for blue.
   EXPECT_GE(p[5], 0xF8);   /* bytes are blue, green, red */
   EXPECT_EQ(p[3] | p[4], 0);
   EXPECT_GE(p[7], 0xFC);
   EXPECT_EQ(p[6] | p[8], 0);
   EXPECT_GE(p[9], 0xF8);
   EXPECT_EQ(p[10] | p[11], 0);
}

TEST(PNGEncode, RefusesRecordsItCannotReadSafely)
{
   uint8_t px[16] = {};
   struct Case {
      const char *name;
      uint32_t bpp;
      uint32_t bytesPerLine;
      uint8_t *pixels;
   } cases[] = {
      {"4 bits per pixel", 4, 4, px},
      {"pitch shorter than a row", 32, 4, px},
      {"no pixels", 32, 8, nullptr},
   };
   // Two pixels of 32 bits need 8 bytes a row, which the pitch of 4 cannot hold. After any refusal
   // the output buffer must be readable and empty.
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      ImageInfo img = InfoOver(2, 2, 24, c.bpp, c.bytesPerLine, c.pixels);
      DynBuf out;
      EXPECT_FALSE(ImageUtil_EncodePNG(&img, nullptr, &out));
      EXPECT_EQ(DynBuf_GetSize(&out), 0u);
   }
}

} // namespace
