/*
 * GLBasic's 2D operations on llvmpipe, read back with ReadImage: against
 * the CPU renderer on the same input where it has the operation, against
 * formulas the test computes elsewhere (raster ops the CPU renderer lacks,
 * window scaling, YUV conversion), and the clear-by-draw workaround.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <functional>

#include "glBasicFixture.h"
#include "svga3dNames.h"

// Drives operations through the glBasicOps table on surfaces that Define creates, Write fills and
// Read fetches back, then judges the bytes that come out. Where a second renderer serves as
// reference, the loop runs the same input through both tables and compares index 0 (GL) with index
// 1 (CPU); elsewhere the expected bytes are computed in the test. Surfaces pile up during a test
// and are destroyed by the fixture's TearDown. The function here is the hook AddressSanitizer
// calls for its default options, and it turns leak detection off.
extern "C" const char *
__asan_default_options()
{
   return "detect_leaks=0";
}

namespace {

/* The ids of one renderer's surfaces for one row. */
struct Ids {
   uint32_t src, dst, extra;
};

// Starts both renderers before each test, so a test body can use either table at once.
class GLBasicOpsTest : public nvltest::GLBasicFixture {
protected:
   void SetUp() override
   {
      GLBasicFixture::SetUp();
      // On failure the captured log is printed, since StartGLBasic itself returns only a bool.
      ASSERT_TRUE(StartGLBasic()) << log->Text();
      ASSERT_TRUE(cpuRunning);
   }

   static RenderOpsImageId Img(uint32_t sid) { return { sid, 0, 0 }; }

   /* Largest difference of two images, skipping byte 3 of every pixel when told. */
   static int MaxDiff(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b,
                      bool ignoreX, uint32_t bpp = 4)
   {
      // A size mismatch is reported here, and the loop then stops at the shorter image so that it
      // never reads past an end.
      EXPECT_EQ(a.size(), b.size());
      int worst = 0;
      for (size_t i = 0; i < a.size() && i < b.size(); i++) {
         // With four bytes a pixel, indices 3, 7, 11 and so on hold the X byte, whose value the
         // renderers need not agree on. The flag has no effect at other pixel sizes.
         if (ignoreX && bpp == 4 && i % 4 == 3) {
            continue;
         }
         worst = std::max(worst, abs((int)a[i] - (int)b[i]));
      }
      return worst;
   }

   static bool HasX(uint32_t format)
   {
      return format == SVGA3D_X8R8G8B8 || format == SVGA3D_B8G8R8X8_UNORM;
   }

   /*
    * Channels that change slowly (red with x, green with y) or bend (blue
    * with x squared), where filters that sample a little apart still agree.
    */
   static std::vector<uint8_t> Smooth(uint32_t w, uint32_t h)
   {
      std::vector<uint8_t> v((size_t)w * h * 4);
      for (uint32_t y = 0; y < h; y++) {
         for (uint32_t x = 0; x < w; x++) {
            uint8_t *p = &v[((size_t)y * w + x) * 4];
            // For w = 32, x = 16 gives blue 256 * 255 / 961 = 67 and red 16 * 255 / 31 = 131, and
            // x = 31 gives 255 for both. Width and height must be at least 2, or the divisors
            // become zero.
            p[0] = (uint8_t)(x * x * 255 / ((w - 1) * (w - 1)));
            p[1] = (uint8_t)(y * 255 / (h - 1));
            p[2] = (uint8_t)(x * 255 / (w - 1));
            p[3] = 0xFF;
         }
      }
      return v;
   }

   /* Colour channels not above alpha, as a premultiplied source has them. */
   static void Premultiply(std::vector<uint8_t> &v)
   {
      // Alpha is read but not changed: a channel of 200 under alpha 128 becomes 200 * 128 / 255 =
      // 100. Writing the bound as i + 3 < size keeps an empty vector or a partial last pixel out
      // of the loop.
      for (size_t i = 0; i + 3 < v.size(); i += 4) {
         for (int c = 0; c < 3; c++) {
            v[i + c] = (uint8_t)(v[i + c] * v[i + 3] / 255);
         }
      }
   }
};

// The rectangles in the tests below are chosen to fit this size; a smaller surface would push
// several of them over the edge.
constexpr uint32_t W = 32, H = 24;

using Op = std::function<void(const RenderOps *, const Ids &)>;

enum Source { kNoise, kPremultiplied, kSmooth };

struct OpRow {
   const char *what;
   // SVGA3D format values, handed to Define as they are; the row runs once for each.
   std::vector<uint32_t> formats;
   int tolerance;   /* largest difference per byte from the CPU renderer */
   // Chooses the source image only; the destination starts as noise in each case.
   Source source;
   Op run;
};

TEST_F(GLBasicOpsTest, OperationsMatchTheCPURenderer)
{
   const OpRow rows[] = {
      { "colour fill", { 1, 2, 141 }, 0, kNoise,
        [](const RenderOps *ops, const Ids &ids) {
           // The fill covers columns 3 to 12 and rows 2 to 8. Its distance from the edges means
           // the comparison also catches pixels written outside the area.
           RenderOpsImageId d = Img(ids.dst);
           RenderOpsArea a = { 3, 2, 10, 7 };
           ops->ImageColorFill(&d, 0x80C04020u, &a);
        } },
      { "surface copy", { 1, 2, 141 }, 0, kNoise,
        [](const RenderOps *ops, const Ids &ids) {
           RenderOpsImageId s = Img(ids.src), d = Img(ids.dst);
           // The box lists the destination corner (4, 3), the size 12 x 9 and then the source
           // corner (1, 2). Different corners make a mix-up of the two visible.
           SVGA3dCopyBox b = { 4, 3, 0, 12, 9, 1, 1, 2, 0 };
           ops->ImageCopy(&s, &d, &b);
        } },
      { "bit blit AND", { 1, 2, 141 }, 0, kNoise,
        [](const RenderOps *ops, const Ids &ids) {
           RenderOpsImageId s = Img(ids.src), d = Img(ids.dst);
           SVGA3dCopyBox b = { 5, 1, 0, 20, 15, 1, 2, 3, 0 };
           ops->ImageBitBlt(&s, &d, 3, &b);
        } },
      { "bit blit XOR", { 1, 2, 141 }, 0, kNoise,
        [](const RenderOps *ops, const Ids &ids) {
           RenderOpsImageId s = Img(ids.src), d = Img(ids.dst);
           // The source starts at (1, 1), so 31 x 23 pixels end exactly at the last column and
           // row: 1 + 31 = 32 and 1 + 23 = 24.
           SVGA3dCopyBox b = { 0, 0, 0, 31, 23, 1, 1, 1, 0 };
           ops->ImageBitBlt(&s, &d, 5, &b);
        } },
      { "stretch nearest twice the size", { 1, 2, 141 }, 0, kNoise,
        [](const RenderOps *ops, const Ids &ids) {
           RenderOpsImageId s = Img(ids.src), d = Img(ids.dst);
           // A 16 x 12 source becomes 32 x 24, so each source pixel fills a 2 x 2 block and no
           // rounding is involved, which is why the tolerance is 0.
           Rect sr = { 4, 4, 20, 16 }, dr = { 0, 0, 32, 24 };
           ops->ImageStretchBlt(&s, &d, &sr, &dr, 0);
        } },
      /*
       * The two filters place their samples a little apart (GL at pixel
       * centres): on a smooth source they stay within a few steps.
       */
      { "stretch linear", { 1, 2 }, 8, kSmooth,
        [](const RenderOps *ops, const Ids &ids) {
           RenderOpsImageId s = Img(ids.src), d = Img(ids.dst);
           // One source pixel changes red by about 255 / 31 = 8 and green by about 255 / 23 = 11,
           // so the tolerance of 8 allows a sampling shift of roughly one source pixel at most.
           Rect sr = { 4, 4, 20, 16 }, dr = { 0, 0, 32, 24 };
           ops->ImageStretchBlt(&s, &d, &sr, &dr, 1);
        } },
      /* GL blends in floats and rounds once; the CPU renderer in integer steps. */
      { "premultiplied alpha blend", { 2, 141 }, 1, kPremultiplied,
        [](const RenderOps *ops, const Ids &ids) {
           RenderOpsImageId s = Img(ids.src), d = Img(ids.dst);
           // Both boxes are 16 x 12, so the blend does not scale; it lands on columns 5 to 20 and
           // rows 4 to 15.
           SVGA3dBox sb = { 0, 0, 0, 16, 12, 1 }, db = { 5, 4, 0, 16, 12, 1 };
           ops->ImageAlphaBlend(&s, &d, &sb, &db);
        } },
   };
   for (const OpRow &r : rows) {
      for (uint32_t format : r.formats) {
         SCOPED_TRACE(std::string(r.what) + " on " + SVGA3d_FormatName(format));
         std::vector<uint8_t> srcBytes = r.source == kSmooth ? Smooth(W, H) : Pattern(W, H, 4, 1);
         // A seed other than the source's keeps the two images different, so that a copy or raster
         // operation has something to change.
         std::vector<uint8_t> dstBytes = Pattern(W, H, 4, 2);
         if (r.source == kPremultiplied) {
            Premultiply(srcBytes);
         }
         std::vector<uint8_t> out[2];
         const RenderOps *tables[2] = { &glBasicOps, &qelBasicOps };
         for (int t = 0; t < 2; t++) {
            // Each table gets surfaces of its own for each row and format, so no result carries
            // over from an earlier operation.
            Ids ids = { Define(tables[t], format, W, H), Define(tables[t], format, W, H), 0 };
            Write(tables[t], ids.src, srcBytes);
            Write(tables[t], ids.dst, dstBytes);
            r.run(tables[t], ids);
            out[t] = Read(tables[t], ids.dst);
         }
         EXPECT_LE(MaxDiff(out[0], out[1], HasX(format)), r.tolerance);
         // Without this check, two renderers that both did nothing would agree perfectly and pass.
         EXPECT_NE(out[0], dstBytes) << "the operation changed the destination";
      }
   }
}

TEST_F(GLBasicOpsTest, EveryFormatKeepsWhatIsWritten)
{
   // YV12 is not in this list: its planes do not go through the block-row copy that Write uses,
   // and the video test fills it through a mapping.
   const uint32_t formats[] = { SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, SVGA3D_R5G6B5,
                                SVGA3D_X1R5G5B5, SVGA3D_A1R5G5B5, SVGA3D_UYVY, SVGA3D_YUY2,
                                SVGA3D_R8G8B8A8_UNORM, SVGA3D_P8, SVGA3D_B8G8R8A8_UNORM,
                                SVGA3D_B8G8R8X8_UNORM };
   for (uint32_t format : formats) {
      SCOPED_TRACE(SVGA3d_FormatName(format));
      SVGA3dSize size = { W, H, 1 };
      uint32_t n = SVGA3dSurface_CalcTotalSize((SVGA3dSurfaceFormat)format, &size, 1, 1, 1, 0);
      // The image is treated as one row of n single bytes, which suits each pixel size: n is 3072
      // for four bytes a pixel, 1536 for two and 768 for P8.
      std::vector<uint8_t> bytes = Pattern(n, 1, 1, format);
      uint32_t sid = Define(&glBasicOps, format, W, H);
      Write(&glBasicOps, sid, bytes);
      std::vector<uint8_t> back = Read(&glBasicOps, sid);
      if (format == SVGA3D_X1R5G5B5) {
         // Texels are stored low byte first, so odd indices hold the high byte, with the X bit as
         // its bit 7. Taking that bit from the input leaves the 15 colour bits to be compared
         // exactly.
         for (size_t i = 1; i < back.size(); i += 2) {
            back[i] = (uint8_t)((back[i] & 0x7F) | (bytes[i] & 0x80));   /* the X bit is free */
         }
      }
      EXPECT_EQ(back, bytes);
   }
}

TEST_F(GLBasicOpsTest, CopyAndOrRasterOpsFollowTheirFormulas)
{
   // The order of the rows matters: the unsupported operation draws with the logic op left by the
   // row before it, so OR must come directly ahead of it.
   struct Row {
      uint16_t rop;
      // Working byte by byte is enough because these operations treat each bit separately, with no
      // carry between channels.
      uint8_t (*f)(uint8_t s, uint8_t d);
      bool unsupported;
   } rows[] = {
      { 1, [](uint8_t s, uint8_t) { return s; }, false },
      { 4, [](uint8_t s, uint8_t d) { return (uint8_t)(s | d); }, false },
      /* Not a raster op GLBasic knows: logged, and drawn with the logic op it had (OR, above). */
      { 2, [](uint8_t s, uint8_t d) { return (uint8_t)(s | d); }, true },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.rop);
      // Starts each row with an empty log, so the message check at the end sees only what this
      // row's blit wrote.
      log->lines.clear();
      std::vector<uint8_t> s = Pattern(W, H, 4, 3), d = Pattern(W, H, 4, 4);
      uint32_t src = Define(&glBasicOps, SVGA3D_A8R8G8B8, W, H);
      uint32_t dst = Define(&glBasicOps, SVGA3D_A8R8G8B8, W, H);
      Write(&glBasicOps, src, s);
      Write(&glBasicOps, dst, d);
      RenderOpsImageId si = Img(src), di = Img(dst);
      SVGA3dCopyBox b = { 2, 3, 0, 10, 8, 1, 6, 5, 0 };
      glBasicOps.ImageBitBlt(&si, &di, r.rop, &b);
      // Starting from the destination's old bytes makes the final comparison require that pixels
      // outside the box stay untouched.
      std::vector<uint8_t> expected = d;
      for (uint32_t y = 0; y < b.h; y++) {
         for (uint32_t x = 0; x < b.w * 4; x++) {
            // The first byte written is 3 * 32 * 4 + 2 * 4 = 392, and it is computed from source
            // byte 5 * 32 * 4 + 6 * 4 = 664.
            size_t di0 = (size_t)(b.y + y) * W * 4 + b.x * 4 + x;
            size_t si0 = (size_t)(b.srcy + y) * W * 4 + b.srcx * 4 + x;
            expected[di0] = r.f(s[si0], d[di0]);
         }
      }
      EXPECT_EQ(Read(&glBasicOps, dst), expected);
      // Checks both ways: the message must appear for the unsupported operation and must be absent
      // for the others.
      EXPECT_EQ(Logged("GLBasic: GLBasicBasicBitBlt: Unsupported BitBlt OP = 2\n"), r.unsupported);
   }
}

TEST_F(GLBasicOpsTest, PaletteLookupMatchesTheCPURenderer)
{
   std::vector<uint8_t> indices = Pattern(W, H, 1, 5);
   // A palette of 256 entries in one row gives each possible index byte an entry of its own, so
   // random indices cannot run off it.
   std::vector<uint8_t> palette = Pattern(256, 1, 4, 6);
   std::vector<uint8_t> dstBytes = Pattern(W, H, 4, 7);
   std::vector<uint8_t> out[2];
   const RenderOps *tables[2] = { &glBasicOps, &qelBasicOps };
   for (int t = 0; t < 2; t++) {
      uint32_t src = Define(tables[t], SVGA3D_P8, W, H);
      uint32_t pal = Define(tables[t], SVGA3D_X8R8G8B8, 256, 1);
      uint32_t dst = Define(tables[t], SVGA3D_X8R8G8B8, W, H);
      Write(tables[t], src, indices);
      Write(tables[t], pal, palette);
      Write(tables[t], dst, dstBytes);
      RenderOpsImageId si = Img(src), pi = Img(pal), di = Img(dst);
      // The 20 x 15 rectangle fits the 32 x 24 surfaces from either offset: columns end at 3 + 20
      // = 23 or 1 + 20 = 21, rows at 2 + 15 = 17 or 4 + 15 = 19.
      RenderOpsPaletteBlt blt = { 3, 2, 20, 15, 1, 4 };
      tables[t]->PaletteBlt(&si, &pi, &di, &blt);
      out[t] = Read(tables[t], dst);
   }
   EXPECT_EQ(MaxDiff(out[0], out[1], true), 0);
   EXPECT_NE(out[0], dstBytes);
}

TEST_F(GLBasicOpsTest, ColorKeyShowsTheOverlayOnlyWhereTheBaseEqualsTheKey)
{
   struct Row {
      uint32_t baseFormat;
      // Given in the base surface's own pixel layout, not as 32-bit colour. In R5G6B5, for
      // example, 0xFFFF and 0xFFDF differ by 0x20, the lowest bit of green.
      uint32_t key;
      uint32_t nearKey;   /* one step off the key in one channel */
   } rows[] = {
      { SVGA3D_X8R8G8B8, 0x00FF8040u, 0x00FF8041u },
      { SVGA3D_X8R8G8B8, 0x00FFFFFFu, 0x00FFFEFFu },
      { SVGA3D_P8, 0xC8u, 0xC9u },
      { SVGA3D_R5G6B5, 0xFFFFu, 0xFFDFu },
      { SVGA3D_R5G6B5, 0x8A51u, 0x8A52u },
      { SVGA3D_X1R5G5B5, 0x7FFFu, 0x7FFEu },
      { SVGA3D_X1R5G5B5, 0x4A52u, 0x4A72u },
      { SVGA3D_A1R5G5B5, 0xCA52u, 0xCA53u },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(std::string(SVGA3d_FormatName((SVGA3dSurfaceFormat)r.baseFormat)) + " key " +
                   std::to_string(r.key));
      uint32_t bpp = Bpp(r.baseFormat);
      std::vector<uint8_t> base = Pattern(W, H, bpp, 8);
      /* Every third pixel is the key, every seventh one step off it. */
      for (uint32_t i = 0; i < W * H; i++) {
         // The key is tested first, so pixel 21, divisible by both 3 and 7, gets the key while
         // pixel 7 gets the near key. All ones means keep the random pixel; no row uses that value
         // as a key.
         uint32_t v = i % 3 == 0 ? r.key : i % 7 == 0 ? r.nearKey : 0xFFFFFFFFu;
         if (v != 0xFFFFFFFFu) {
            // Copies the low bpp bytes of v, which on a little-endian machine are the pixel as the
            // format stores it: one byte for P8, two for the 16-bit formats.
            memcpy(&base[(size_t)i * bpp], &v, bpp);
         } else if (bpp == 4) {
            // Gives the remaining 32-bit pixels the key's top byte, so that only their colour
            // bytes can decide whether they match.
            base[(size_t)i * 4 + 3] = (uint8_t)(r.key >> 24);
         }
      }
      std::vector<uint8_t> overlay = Pattern(W, H, 4, 9), dstBytes = Pattern(W, H, 4, 10);
      std::vector<uint8_t> out[2];
      const RenderOps *tables[2] = { &glBasicOps, &qelBasicOps };
      for (int t = 0; t < 2; t++) {
         uint32_t b = Define(tables[t], r.baseFormat, W, H);
         uint32_t o = Define(tables[t], SVGA3D_X8R8G8B8, W, H);
         uint32_t d = Define(tables[t], SVGA3D_X8R8G8B8, W, H);
         Write(tables[t], b, base);
         Write(tables[t], o, overlay);
         Write(tables[t], d, dstBytes);
         RenderOpsImageId bi = Img(b), oi = Img(o), di = Img(d);
         RenderOpsPoint at = { 2, 1 };
         // The clip starts inside the area that the point (2, 1) would begin, and ends short of
         // the right and bottom edges, so placement and clipping both affect the result.
         Rect clip = { 4, 3, 28, 20 };
         tables[t]->ApplyColorKey(&di, &bi, &oi, r.key, &at, &clip);
         out[t] = Read(tables[t], d);
      }
      EXPECT_EQ(MaxDiff(out[0], out[1], true), 0);
      EXPECT_NE(out[1], dstBytes) << "some pixels take the overlay";
   }
}

/* BT.601 studio range to RGB in [0, 255], as the programs compute it. */
void
YUVToRGB(int y, int u, int v, double rgb[3])
{
   // Removes the offsets of studio range: luma 16 is black and chroma 128 is neutral.
   double Y = y - 16.0, Cb = u - 128.0, Cr = v - 128.0;
   // The factors give results from 0 to 1: luma 235 with neutral chroma yields 219 * 0.00456621 =
   // 1.0 in each channel. Random input also falls outside the studio range, luma 0 giving about
   // -0.07, so the loop below clamps before scaling to 255.
   double c[3] = { 0.00456621 * Y + 0.00625893 * Cr,
                   0.00456621 * Y - 0.00153632 * Cb - 0.00318811 * Cr,
                   0.00456621 * Y + 0.00791071 * Cb };
   for (int i = 0; i < 3; i++) {
      rgb[i] = 255.0 * std::min(1.0, std::max(0.0, c[i]));
   }
}

TEST_F(GLBasicOpsTest, VideoCopiesConvertToRGB)
{
   enum Layout { YUY2, UYVY, YV12 };
   struct Row {
      const char *what;
      uint32_t format;
      Layout layout;
   } rows[] = {
      { "YUY2", SVGA3D_YUY2, YUY2 },
      { "UYVY", SVGA3D_UYVY, UYVY },
      { "YV12", SVGA3D_YV12, YV12 },
   };
   const uint32_t w = 16, h = 8;
   for (const Row &r : rows) {
      SCOPED_TRACE(r.what);
      // For 16 x 8 pixels, YV12 takes 128 luma bytes and two chroma planes of 32, 192 in all; the
      // packed formats take 256.
      size_t bytes = r.layout == YV12 ? w * h * 3 / 2 : w * h * 2;
      std::vector<uint8_t> video = Pattern((uint32_t)bytes, 1, 1, 11);
      uint32_t src = Define(&glBasicOps, r.format, w, h);
      uint32_t dst = Define(&glBasicOps, SVGA3D_X8R8G8B8, w, h);
      if (r.layout == YV12) {
         /* The planes go in through one whole-image map: the generic write copies block rows. */
         RenderOpsMappedImage m;
         RenderOpsImageId id = Img(src);
         uint8_t *p = (uint8_t *)QELRenderOps_MapImage(&glBasicOps, &id, RENDEROPS_MAP_WRITE, &m);
         memcpy(p, video.data(), video.size());
         // GLBasic uploads the buffer to the texture when the image is unmapped, so the mapping
         // has to end before ImageCopy samples the surface.
         QELRenderOps_EndImageAccess(&glBasicOps, &m);
      } else {
         Write(&glBasicOps, src, video);
      }
      RenderOpsImageId si = Img(src), di = Img(dst);
      SVGA3dCopyBox box = { 0, 0, 0, w, h, 1, 0, 0, 0 };
      glBasicOps.ImageCopy(&si, &di, &box);
      std::vector<uint8_t> out = Read(&glBasicOps, dst);
      int worst = 0;
      for (uint32_t y = 0; y < h; y++) {
         for (uint32_t x = 0; x < w; x++) {
            int Y, U, V;
            if (r.layout == YV12) {
               Y = video[y * w + x];
               // Each chroma sample serves a 2 x 2 block, and V comes before U. For pixel (5, 3),
               // plane is 32 and at is 1 * 8 + 2 = 10, so V is byte 138 and U is byte 170.
               size_t plane = (size_t)(w / 2) * (h / 2);
               size_t at = (size_t)(y / 2) * (w / 2) + x / 2;
               V = video[w * h + at];
               U = video[w * h + plane + at];
            } else {
               // Two neighbouring pixels share four bytes, so x is rounded down to even. Pixel (5,
               // 3) starts at 3 * 32 + 4 * 2 = 104; as the odd pixel it takes luma from m[2] in
               // YUY2 and m[3] in UYVY.
               const uint8_t *m = &video[(size_t)y * w * 2 + (x & ~1u) * 2];
               if (r.layout == YUY2) {
                  Y = m[(x & 1) * 2], U = m[1], V = m[3];
               } else {
                  Y = m[1 + (x & 1) * 2], U = m[0], V = m[2];
               }
            }
            double rgb[3];
            YUVToRGB(Y, U, V, rgb);
            const uint8_t *p = &out[((size_t)y * w + x) * 4];   /* B, G, R, A */
            // Red is byte 2 of the stored pixel and element 0 of rgb, hence the crossed indices.
            // The cast drops the fraction, so worst counts whole steps.
            worst = std::max(worst, (int)fabs(p[2] - rgb[0]));
            worst = std::max(worst, (int)fabs(p[1] - rgb[1]));
            worst = std::max(worst, (int)fabs(p[0] - rgb[2]));
            EXPECT_EQ(p[3], 0xFF);
         }
      }
      /* Single-precision arithmetic in the program: within one step after rounding. */
      EXPECT_LE(worst, 1);
   }
}

TEST_F(GLBasicOpsTest, WindowScaleMagnifiesUnlessBothSidesShrink)
{
   struct Row {
      const char *what;
      uint32_t srcW, srcH;
   } rows[] = {
      { "200 x 100 to 100 x 100 magnifies: a linear average of two columns", 200, 100 },
      { "200 x 200 to 100 x 100 minifies with the eight taps", 200, 200 },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.what);
      std::vector<uint8_t> s = Smooth(r.srcW, r.srcH);
      uint32_t src = Define(&glBasicOps, SVGA3D_X8R8G8B8, r.srcW, r.srcH);
      uint32_t dst = Define(&glBasicOps, SVGA3D_X8R8G8B8, 100, 100);
      Write(&glBasicOps, src, s);
      RenderOpsImageId si = Img(src), di = Img(dst);
      SVGA3dBox sb = { 0, 0, 0, r.srcW, r.srcH, 1 }, db = { 0, 0, 0, 100, 100, 1 };
      Rect clip = { 0, 0, 100, 100 };
      glBasicOps.WindowScaleBlt(&si, &di, &sb, &db, &clip);
      /* Magnification switches the source to linear filtering; minification samples nearest. */
      GLint filter = 0;
      // Reads the filter that the blit left on the source texture, as evidence of which path it
      // took.
      kesh_glBindTexture(GL_TEXTURE_2D, glBasic.surfaces[src].texture);
      kesh_glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
      // Only the first row has a source height of 100. There the height does not shrink, so
      // halving the width alone still counts as magnifying.
      EXPECT_EQ(filter, r.srcH == 100 ? GL_LINEAR : GL_NEAREST);
      std::vector<uint8_t> out = Read(&glBasicOps, dst);
      auto at = [&](uint32_t x, uint32_t y, int c) {
         return (double)s[((size_t)y * r.srcW + x) * 4 + c];
      };
      int worst = 0;
      for (uint32_t y = 0; y < 100; y++) {
         for (uint32_t x = 0; x < 100; x++) {
            for (int c = 0; c < 3; c++) {
               double e;
               if (r.srcH == 100) {
                  // The centre of target column x falls on the border between source columns 2x
                  // and 2x + 1, so linear filtering weighs them equally: column 10 averages 20 and
                  // 21. Rows map one to one.
                  e = (at(2 * x, y, c) + at(2 * x + 1, y, c)) / 2;
               } else {
                  /* Taps (a, b) land on column 2x + a / 4 and row 2y + b / 4. */
                  static const int taps[8][2] = { { 6, 0 }, { 1, 1 }, { 4, 2 }, { 7, 3 },
                                                  { 2, 4 }, { 5, 5 }, { 0, 6 }, { 3, 7 } };
                  e = 0;
                  for (const auto &t : taps) {
                     // Integer division turns the quarter offsets into whole pixels. Of the eight
                     // taps, one reads the top left pixel of the 2 x 2 block, three the top right,
                     // three the bottom left and one the bottom right.
                     e += at(2 * x + t[0] / 4, 2 * y + t[1] / 4, c);
                  }
                  e /= 8;
               }
               worst = std::max(worst, (int)fabs(out[((size_t)y * 100 + x) * 4 + c] - e));
            }
         }
      }
      EXPECT_LE(worst, 1);
   }
}

TEST_F(GLBasicOpsTest, ClearByDrawGivesTheSamePixelsAndSaysSoOncePerKind)
{
   std::vector<uint8_t> out[2];
   for (int forced = 0; forced < 2; forced++) {
      log->lines.clear();
      // Overrides what renderer start-up decided, so both ways of clearing run on the same host:
      // pass 0 with plain clears and pass 1 with draws.
      glBasic.useDrawForClear = (uint8_t)forced;
      uint32_t a = Define(&glBasicOps, SVGA3D_A8R8G8B8, W, H);
      uint32_t b = Define(&glBasicOps, SVGA3D_R5G6B5, W, H);
      Write(&glBasicOps, a, Pattern(W, H, 4, 13));
      Write(&glBasicOps, b, Pattern(W, H, 2, 14));
      RenderOpsImageId ai = Img(a);
      RenderOpsArea area = { 5, 6, 11, 9 };
      glBasicOps.ImageColorFill(&ai, 0x7F10E0A0u, &area);
      // The second fill spans the full width on rows 20 to 23, touching the bottom edge; the first
      // covers rows 6 to 14, so the two do not overlap.
      RenderOpsArea area2 = { 0, 20, 32, 4 };
      glBasicOps.ImageColorFill(&ai, 0xFF000000u, &area2);
      glBasicOps.ZeroSurface(b);
      // The second clear of the same surface must not add a log line. With two fills and two
      // clears in the forced pass, the count stays at one for each kind.
      glBasicOps.ZeroSurface(b);
      out[forced] = Read(&glBasicOps, a);
      std::vector<uint8_t> cleared = Read(&glBasicOps, b);
      EXPECT_EQ(cleared, std::vector<uint8_t>(W * H * 2, 0));
      EXPECT_EQ(Count("GLBasic: Use draw for clearing framebuffer\n"), forced ? 2u : 0u)
         << "once for fills and once for clears";
   }
   // Compares the bytes exactly, alpha included, so the drawn fill must round the colour just as
   // the plain clear does.
   EXPECT_EQ(out[0], out[1]);
}

TEST_F(GLBasicOpsTest, MissingProgramsFallBackOrDrawNothing)
{
   std::vector<uint8_t> indices = Pattern(W, H, 1, 15), palette = Pattern(256, 1, 4, 16);
   std::vector<uint8_t> dstBytes = Pattern(W, H, 4, 17);
   uint32_t src = Define(&glBasicOps, SVGA3D_P8, W, H);
   uint32_t pal = Define(&glBasicOps, SVGA3D_X8R8G8B8, 256, 1);
   uint32_t dst = Define(&glBasicOps, SVGA3D_X8R8G8B8, W, H);
   Write(&glBasicOps, src, indices);
   Write(&glBasicOps, pal, palette);
   RenderOpsImageId si = Img(src), pi = Img(pal), di = Img(dst);
   RenderOpsPaletteBlt blt = { 0, 0, (int32_t)W, (int32_t)H, 0, 0 };

   Write(&glBasicOps, dst, dstBytes);
   glBasicOps.PaletteBlt(&si, &pi, &di, &blt);
   // Keeps the result drawn with the palette program in place, as the reference for the run
   // without it.
   std::vector<uint8_t> drawn = Read(&glBasicOps, dst);

   for (uint32_t p : { GLBASIC_PROG_PALLETE_BLT, GLBASIC_PROG_COLOR_KEY }) {
      GLBasicShader_Destroy(glBasic.programs[p]);
      // The null pointer is how the operations below recognise a missing program, and it keeps the
      // destroyed shader from being used again.
      glBasic.programs[p] = nullptr;
   }
   // Restores the starting pixels; otherwise the output of the first blit would still be there and
   // a fallback that drew nothing would pass.
   Write(&glBasicOps, dst, dstBytes);
   glBasicOps.PaletteBlt(&si, &pi, &di, &blt);
   EXPECT_TRUE(Logged("GLBasicPalletBlt: Pallete BLT shader is NULL\n"));
   EXPECT_EQ(MaxDiff(Read(&glBasicOps, dst), drawn, true), 0) << "the generic path gives the same";

   Write(&glBasicOps, dst, dstBytes);
   RenderOpsPoint at = { 0, 0 };
   Rect clip = { 0, 0, (int32_t)W, (int32_t)H };
   glBasicOps.ApplyColorKey(&di, &di, &pi, 0, &at, &clip);
   EXPECT_TRUE(Logged("GLBasicApplyColorKey: ColorKey BLT shader is NULL\n"));
   EXPECT_EQ(Read(&glBasicOps, dst), dstBytes) << "nothing is drawn";
}

} // namespace
