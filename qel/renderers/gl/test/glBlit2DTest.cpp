/*
 * The GL renderer's 2D blits on Mesa (llvmpipe), read back against the
 * CPU raster operations on the same input.
 */
#include "glTexelFixture.h"

#include <math.h>

#include "GLRenderer.h"
#include "GLTextureView.h"
#include "raster.h"

namespace nvltest {
namespace {

const uint32_t kSize = 16;
// Rows are tightly packed 32-bit texels, 16 x 4 = 64 bytes each. Pixel and SetPixel rely on this,
// so they fit only images of this width and texel size.
const uint32_t kPitch = kSize * 4;

class GLBlit2DTest : public GLTexelFixture {
protected:
   void SetUp() override
   {
      GLTexelFixture::SetUp();
      StartManager();
      // The message is printed once per process, so without the reset a test's log would depend on
      // which tests ran before it.
      GLBlit_ResetRop3Warning();
      src = Make(SVGA3D_A8R8G8B8, GLSURF_DIM_2D, kSize, kSize);
      dst = Make(SVGA3D_A8R8G8B8, GLSURF_DIM_2D, kSize, kSize);
      ASSERT_NE(src, nullptr);
      ASSERT_NE(dst, nullptr);
      // Different seeds give the two images different contents, so a texel that was copied can be
      // told from one left alone. The returned bytes are the CPU's copy for the reference results.
      srcBytes = FillPattern(src, 0, 0, 1);
      dstBytes = FillPattern(dst, 0, 0, 2);
   }

   RenderOpsImageId Id(const GLSurface *s) { return {s->id, 0, 0}; }

   uint32_t Pixel(const std::vector<uint8_t> &b, uint32_t x, uint32_t y)
   {
      // The copy through memcpy avoids reading a uint32_t from an unaligned byte address. On a
      // little-endian host the value reads as 0xAARRGGBB.
      uint32_t v;
      memcpy(&v, &b[y * kPitch + x * 4], 4);
      return v;
   }

   void SetPixel(std::vector<uint8_t> &b, uint32_t x, uint32_t y, uint32_t v)
   {
      memcpy(&b[y * kPitch + x * 4], &v, 4);
   }

   /* Lines holding piece: the message runs over two lines. */
   size_t Count(const std::string &piece)
   {
      size_t n = 0;
      // The search resumes one character after each hit, so it ends when find returns npos and
      // counts more than one hit on a line.
      for (size_t at = 0; (at = log->Text().find(piece, at)) != std::string::npos; at++) {
         n++;
      }
      return n;
   }

   GLSurface *src = nullptr, *dst = nullptr;
   std::vector<uint8_t> srcBytes, dstBytes;
};

struct RopCase {
   const char *name;
   uint32_t mode, rop3;
   uint32_t cpuRop;     /* the raster op the CPU applies */
   bool logs;           /* the unsupported-code message */
};

class GLBlitRopTest : public GLBlit2DTest, public ::testing::WithParamInterface<RopCase> {};

TEST_P(GLBlitRopTest, BitBltMatchesTheCpuRasterOp)
{
   const RopCase &c = GetParam();
   // Only what the blit itself logs may count below, so output from the setup is dropped first.
   log->Clear();
   // The destination covers x 2-10 and y 3-9, the source x 5-13 and y 1-7. The offsets differ on
   // both axes, so mixing up source and destination or x and y changes the result.
   SVGA3dCopyBox box = {2, 3, 0, 9, 7, 1, 5, 1, 0};
   RenderOpsImageId s = Id(src), d = Id(dst);
   ASSERT_NE(GLBlit_BitBlt(&s, &d, c.mode, c.rop3, &box), nullptr);
   // The reference starts from the destination's bytes because ops such as XOR read them, and
   // because texels outside the box must come back unchanged.
   std::vector<uint8_t> want = dstBytes;
   Raster_ROPCopyRect(want.data(), kPitch, srcBytes.data(), kPitch, 4, box.srcx, box.srcy,
                      c.cpuRop, box.x, box.y, box.w, box.h);
   EXPECT_EQ(Read(dst, 0, 0), want);
   EXPECT_EQ(Count("MapRop3ToGlLogicOp: The ROP3 is not supported!"), c.logs ? 1u : 0u)
      << log->Text();
   // A logic op left on would also apply to later draws, so the blit has to switch it off again.
   EXPECT_FALSE(glStateShadow.logicOpEnable);
}

// The rop3 code counts only in mode 7: mode 9 carries 0x66, which is XOR, and still copies. 0xF0
// asks for a pattern, which a GL logic op has no operand for, so it is logged and turned into a
// copy.
const RopCase kRops[] = {
   {"Mode1Copies", 1, 0, RASTER_ROP_COPY, false},
   {"Mode2Inverts", 2, 0, RASTER_ROP_INVERT, false},
   {"Mode3Ands", 3, 0, RASTER_ROP_AND, false},
   {"Mode4Ors", 4, 0, RASTER_ROP_OR, false},
   {"Mode5Xors", 5, 0, RASTER_ROP_XOR, false},
   {"Mode6Equivs", 6, 0, RASTER_ROP_EQUIV, false},
   {"Mode0IsInvalidAndCopies", 0, 0, RASTER_ROP_COPY, true},
   {"Mode7TakesTheCode", 7, 0x33, RASTER_ROP_COPY_INVERTED, false},
   {"Mode7PatternCopyLogsAndCopies", 7, 0xF0, RASTER_ROP_COPY, true},
   {"Mode9IsInvalidAndCopies", 9, 0x66, RASTER_ROP_COPY, true},
};

// Test names come from the rows, so names must be unique within a table and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, GLBlitRopTest, ::testing::ValuesIn(kRops),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(GLBlit2DTest, TheUnsupportedCodeIsLoggedOncePerProcess)
{
   SVGA3dCopyBox box = {0, 0, 0, 4, 4, 1, 0, 0, 0};
   RenderOpsImageId s = Id(src), d = Id(dst);
   /* The slot's own blit passes no code: mode 7 means 0xFFFF there. */
   GLBlit_BitBlt2D(&s, &d, 7, &box);
   // The same failing call again must add nothing to the log; the count of one below covers both
   // calls.
   GLBlit_BitBlt2D(&s, &d, 7, &box);
   EXPECT_EQ(Count("logicOpRop3 = 0xFFFF"), 1u) << log->Text();
}

TEST_F(GLBlit2DTest, StretchMirrorsEachAxisByItsBit)
{
   for (uint32_t mirror = 0; mirror < 4; mirror++) {
      SCOPED_TRACE(mirror);
      // The destination is restored for each mirror value, so a blit that drew nothing cannot pass
      // on the previous result.
      Fill(dst, 0, 0, dstBytes);
      SVGA3dBox box = {0, 0, 0, kSize, kSize, 1};
      RenderOpsImageId s = Id(src), d = Id(dst);
      ASSERT_NE(GLBlit_StretchBlt(&s, &d, mirror, &box, &box, nullptr), nullptr);
      std::vector<uint8_t> got = Read(dst, 0, 0);
      std::vector<uint8_t> want(got.size());
      for (uint32_t y = 0; y < kSize; y++) {
         for (uint32_t x = 0; x < kSize; x++) {
            // Bit 0 mirrors x and bit 1 mirrors y. With mirror 1, destination column 0 shows
            // source column 15 while rows keep their order; with 3 both axes turn.
            uint32_t sx = (mirror & 1) ? kSize - 1 - x : x;
            uint32_t sy = (mirror & 2) ? kSize - 1 - y : y;
            SetPixel(want, x, y, Pixel(srcBytes, sx, sy));
         }
      }
      EXPECT_EQ(got, want);
   }
}

TEST_F(GLBlit2DTest, StretchScalesAndKeepsToTheClip)
{
   // A 4 x 4 source spreads over 16 x 16, so one source texel covers 4 x 4. The clip lets only
   // columns 4-11 through.
   SVGA3dBox from = {0, 0, 0, 4, 4, 1}, to = {0, 0, 0, 16, 16, 1}, clip = {4, 0, 0, 8, 16, 1};
   RenderOpsImageId s = Id(src), d = Id(dst);
   ASSERT_NE(GLBlit_StretchBlt(&s, &d, 0, &from, &to, &clip), nullptr);
   std::vector<uint8_t> got = Read(dst, 0, 0);
   for (uint32_t y = 0; y < kSize; y++) {
      for (uint32_t x = 0; x < kSize; x++) {
         // The clip cuts the output without moving the mapping: column 4 shows source column 1,
         // not column 0. For example, (5, 9) takes source texel (1, 2).
         uint32_t want = (x >= 4 && x < 12) ? Pixel(srcBytes, x / 4, y / 4) : Pixel(dstBytes, x, y);
         ASSERT_EQ(Pixel(got, x, y), want) << x << "," << y;
      }
   }
}

TEST_F(GLBlit2DTest, TransparencySkipsTheKeyWithAndWithoutItsAlpha)
{
   const uint32_t key = 0x80102030;
   /* Key colour with its own alpha, and the key's RGB under another alpha. */
   SetPixel(srcBytes, 1, 1, key);
   SetPixel(srcBytes, 2, 1, (key & 0xFFFFFF) | 0x11000000);
   // The two texels were changed only in the CPU copy, so the image is uploaded again before the
   // blits read it.
   Fill(src, 0, 0, srcBytes);
   for (bool honor : {false, true}) {
      SCOPED_TRACE(honor);
      Fill(dst, 0, 0, dstBytes);
      SVGA3dBox box = {0, 0, 0, kSize, kSize, 1};
      RenderOpsImageId s = Id(src), d = Id(dst);
      ASSERT_NE(GLBlit_TransparencyBlt(&s, &d, key, honor, &box, &box, nullptr), nullptr);
      std::vector<uint8_t> got = Read(dst, 0, 0);
      for (uint32_t y = 0; y < kSize; y++) {
         for (uint32_t x = 0; x < kSize; x++) {
            uint32_t sp = Pixel(srcBytes, x, y);
            // When alpha is honoured only the exact key at (1, 1) is skipped. Otherwise (2, 1) is
            // skipped as well, since its low 24 bits equal the key's.
            bool keyed = honor ? sp == key : (sp & 0xFFFFFF) == (key & 0xFFFFFF);
            ASSERT_EQ(Pixel(got, x, y), keyed ? Pixel(dstBytes, x, y) : sp)
               << x << "," << y << " honor " << honor;
         }
      }
   }
}

TEST_F(GLBlit2DTest, PerPixelAlphaBlendMatchesThePremultipliedCpuBlend)
{
   SVGA3dBox box = {3, 2, 0, 10, 9, 1};
   RenderOpsImageId s = Id(src), d = Id(dst);
   GLBlit_AlphaBlend2D(&s, &d, &box, &box);
   std::vector<uint8_t> want = dstBytes;
   // The reference takes the same box for source and destination, and the bytes around it in want
   // stay the destination's own.
   Raster_BlendPremultiplied(want.data(), box.x, box.y, kPitch, srcBytes.data(), box.x, box.y,
                             kPitch, box.w, box.h);
   std::vector<uint8_t> got = Read(dst, 0, 0);
   ASSERT_EQ(got.size(), want.size());
   for (size_t i = 0; i < got.size(); i++) {
      if (i % 4 == 3) {
         continue;   /* the CPU blend leaves the destination's alpha alone */
      }
      /* GL rounds the blend where the CPU truncates: one step apart at most. */
      ASSERT_LE(abs((int)got[i] - (int)want[i]), 1) << "byte " << i;
   }
}

TEST_F(GLBlit2DTest, ConstantAlphaScalesTheSourceAndTheDestinationsShare)
{
   SVGA3dBox box = {0, 0, 0, kSize, kSize, 1};
   RenderOpsImageId s = Id(src), d = Id(dst);
   // 0x40 is 64/255, about 0.251. A source byte of 200 over a destination byte of 100 gives 50.2 +
   // 74.9, about 125. The loop below holds the alpha bytes to the same sum.
   const uint32_t alpha = 0x40;
   ASSERT_NE(GLBlit_AlphaBlend(&s, &d, alpha, false, &box, &box, nullptr), nullptr);
   /* A guest draw without a blend state sends no enables: it must not blend after this. */
   EXPECT_FALSE(kesh_glIsEnabled(GL_BLEND));
   std::vector<uint8_t> got = Read(dst, 0, 0);
   double a = alpha / 255.0;
   for (size_t i = 0; i < got.size(); i++) {
      double want = srcBytes[i] * a + dstBytes[i] * (1.0 - a);
      ASSERT_LE(fabs(got[i] - want), 1.0) << "byte " << i;
   }
}

struct KeyCase {
   const char *name;
   uint32_t format, key;
   float r, g, b, a;
};

class GLColorKeyDecodeTest : public ::testing::TestWithParam<KeyCase> {};

// Decoding is plain arithmetic on the key, so this suite runs without the GL fixture.
TEST_P(GLColorKeyDecodeTest, DecodesByThePrimaryFormat)
{
   const KeyCase &c = GetParam();
   float out[4];
   GLBlit_DecodeColorKey(c.format, c.key, out);
   EXPECT_FLOAT_EQ(out[0], c.r);
   EXPECT_FLOAT_EQ(out[1], c.g);
   EXPECT_FLOAT_EQ(out[2], c.b);
   EXPECT_FLOAT_EQ(out[3], c.a);
}

// Narrow channels are shifted up, not stretched to full range: five set bits become 0xF8 and six
// become 0xFC. Formats without alpha decode as opaque, and P8 uses only the low byte, so 0x1234
// gives 0x34.
const KeyCase kKeys[] = {
   {"A1R5G5B5RedWithoutAlphaBit", SVGA3D_A1R5G5B5, 0x7C00, 0xF8 / 255.0f, 0, 0, 0},
   {"A1R5G5B5WithAlphaBit", SVGA3D_A1R5G5B5, 0x801F, 0, 0, 0xF8 / 255.0f, 1},
   {"X1R5G5B5IsOpaque", SVGA3D_X1R5G5B5, 0x03E0, 0, 0xF8 / 255.0f, 0, 1},
   {"R5G6B5Green", SVGA3D_R5G6B5, 0x07E0, 0, 0xFC / 255.0f, 0, 1},
   {"P8IndexInRed", SVGA3D_P8, 0x1234, 0x34 / 255.0f, 0, 0, 1},
   {"ArgbBytes", SVGA3D_A8R8G8B8, 0x80FF4000, 1, 0x40 / 255.0f, 0, 0x80 / 255.0f},
};

INSTANTIATE_TEST_SUITE_P(Formats, GLColorKeyDecodeTest, ::testing::ValuesIn(kKeys),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(GLBlit2DTest, ColorKeyShowsTheOverlayOnlyWhereThePrimaryHasTheKey)
{
   GLSurface *primary = Make(SVGA3D_A8R8G8B8, GLSURF_DIM_2D, kSize, kSize);
   // The primary is zero except for four texels on row 5, so the overlay, which is src here, may
   // appear only at x 4-7 of that row.
   std::vector<uint8_t> primaryBytes(kSize * kPitch, 0);
   const uint32_t key = 0xFF00FF00;
   for (uint32_t x = 4; x < 8; x++) {
      SetPixel(primaryBytes, x, 5, key);
   }
   Fill(primary, 0, 0, primaryBytes);
   RenderOpsImageId d = Id(dst), p = Id(primary), o = Id(src);
   RenderOpsPoint offset = {0, 0};

   Rect backwards = {10, 0, 2, (int32_t)kSize};
   // The blit that must draw nothing goes first, so dstBytes still describes the destination when
   // the real one runs.
   GLBlit_ColorKeyBlt(&d, &p, &o, key, &offset, &backwards);
   EXPECT_EQ(Read(dst, 0, 0), dstBytes) << "right < left draws nothing";

   Rect all = {0, 0, (int32_t)kSize, (int32_t)kSize};
   GLBlit_ColorKeyBlt(&d, &p, &o, key, &offset, &all);
   std::vector<uint8_t> got = Read(dst, 0, 0);
   for (uint32_t y = 0; y < kSize; y++) {
      for (uint32_t x = 0; x < kSize; x++) {
         bool keyed = y == 5 && x >= 4 && x < 8;
         ASSERT_EQ(Pixel(got, x, y), keyed ? Pixel(srcBytes, x, y) : Pixel(dstBytes, x, y))
            << x << "," << y;
      }
   }
}

struct FillCase {
   const char *name;
   uint16_t mode, rop3;
   // A cpuValue of zero means the colour, so a black fill cannot be given as a value. The row that
   // clears to black uses the CLEAR op, which ignores the value.
   uint32_t cpuRop;
   uint32_t cpuValue;   /* 0: the colour */
};

class GLColorFillTest : public GLBlit2DTest, public ::testing::WithParamInterface<FillCase> {};

TEST_P(GLColorFillTest, FillMatchesTheCpuFill)
{
   const FillCase &c = GetParam();
   const uint32_t colour = 0xC0336699;
   // The fill takes a render-target view of the image rather than an image id, so the view is
   // fetched here first.
   GLTextureView *view = GLTextureView_GetForImage(GLVIEW_TYPE_RT, dst, 0, 0, false, false);
   ASSERT_NE(view, nullptr);
   // The area covers x 3-9 and y 4-8. Comparing the whole image below also catches a clear that
   // ignores the area and spills over the edges.
   RenderOpsArea area = {3, 4, 7, 5};
   GLBlit_ColorFill(view, colour, c.mode, c.rop3, &area);
   std::vector<uint8_t> want = dstBytes;
   Raster_ROPFillRect(want.data(), kPitch, 4, c.cpuValue != 0 ? c.cpuValue : colour, c.cpuRop,
                      area.x, area.y, area.width, area.height);
   EXPECT_EQ(Read(dst, 0, 0), want);
}

const FillCase kFills[] = {
   {"Mode1ClearsWithTheColour", 1, 0, RASTER_ROP_COPY, 0},
   {"Mode5DrawsWithXor", 5, 0, RASTER_ROP_XOR, 0},
   {"Mode2Inverts", 2, 0, RASTER_ROP_INVERT, 0},
   {"Mode7SetClearsWhite", 7, 0xFF, RASTER_ROP_COPY, 0xFFFFFFFF},
   {"Mode7ClearClearsBlack", 7, 0x00, RASTER_ROP_CLEAR, 0},
};

INSTANTIATE_TEST_SUITE_P(Modes, GLColorFillTest, ::testing::ValuesIn(kFills),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nvltest

namespace nvltest {
namespace {

TEST_F(GLBlit2DTest, GammaBlendReadsItsTableRowAndHonoursFullAndNoCoverage)
{
   GLSurface *temp = Make(SVGA3D_A8R8G8B8, GLSURF_DIM_2D, kSize, kSize);
   GLSurface *coverage = Make(SVGA3D_A8R8G8B8, GLSURF_DIM_2D, kSize, kSize);
   // One row of the table holds 512 entries, two runs of 256 side by side, and there are 16 such
   // rows to choose from.
   GLSurface *gamma = Make(SVGA3D_ALPHA8, GLSURF_DIM_2D, 512, 16);
   ASSERT_NE(gamma, nullptr);
   // Every coverage byte starts at 0x80, then column 0 becomes no coverage and column 1 full
   // coverage, giving the three cases the expected value tells apart.
   std::vector<uint8_t> cov(kSize * kPitch, 0x80);
   for (uint32_t y = 0; y < kSize; y++) {
      SetPixel(cov, 0, y, 0x00000000);
      SetPixel(cov, 1, y, 0xFFFFFFFF);
   }
   Fill(coverage, 0, 0, cov);
   /* Only row 3 is the identity both ways; every other row saturates. */
   std::vector<uint8_t> table(512 * 16, 0xFF);
   for (uint32_t x = 0; x < 512; x++) {
      // The mask makes the ramp 0-255 repeat in the second half of the row, so both lookups return
      // their input and the expected blend needs no gamma arithmetic.
      table[3 * 512 + x] = (uint8_t)(x & 0xFF);
   }
   Fill(gamma, 0, 0, table);

   const uint32_t colour = 0xFF2080E0, colour2 = 0xFF112233;
   RenderOpsImageId t = Id(temp), d = Id(dst), g = Id(gamma), c = Id(coverage);
   SVGA3dBox box = {0, 0, 0, kSize, kSize, 1};
   ASSERT_NE(GLBlit_GammaBlend(&t, &d, &g, &c, 3, colour, colour2, 0, 0, &box), nullptr);
   std::vector<uint8_t> got = Read(dst, 0, 0);
   for (uint32_t y = 0; y < kSize; y++) {
      for (uint32_t x = 0; x < kSize; x++) {
         for (uint32_t k = 0; k < 3; k++) {
            size_t i = y * kPitch + x * 4 + k;
            int src = dstBytes[i];
            // No coverage keeps the destination and full coverage takes colour2 outright.
            // Elsewhere it is a linear step of 128/255 towards colour: from 100 towards 224 it
            // adds 124 x 128 / 255 = 62 and gives 162.
            int want = x == 0   ? src
                       : x == 1 ? (int)((colour2 >> (8 * k)) & 0xFF)
                                : src + (((int)((colour >> (8 * k)) & 0xFF) - src) * 128) / 255;
            ASSERT_LE(abs((int)got[i] - want), 2) << x << "," << y << " channel " << k;
         }
         // The blend works on colour only, so the destination's alpha must come back exactly,
         // without the tolerance granted to the other channels.
         EXPECT_EQ(got[y * kPitch + x * 4 + 3], dstBytes[y * kPitch + x * 4 + 3]);
      }
   }
}

/* Every index of an 8-bit source looked up in a 256-entry palette, as the CPU does. */
TEST_F(GLBlit2DTest, PaletteLooksUpEachIndexAsTheCpuDoes)
{
   GLSurface *indices = Make(SVGA3D_P8, GLSURF_DIM_2D, kSize, kSize);
   GLSurface *palette = Make(SVGA3D_A8R8G8B8, GLSURF_DIM_2D, 256, 1);
   ASSERT_NE(indices, nullptr);
   ASSERT_NE(palette, nullptr);
   std::vector<uint8_t> idx(kSize * kSize);
   for (size_t i = 0; i < idx.size(); i++) {
      idx[i] = (uint8_t)(i * 37 + 255 * (i % 3 == 0));   /* 0 and 255 among them */
   }
   Fill(indices, 0, 0, idx);
   std::vector<uint8_t> pal = FillPattern(palette, 0, 0, 9);
   uint32_t table[256];
   // The palette image is 256 x 1 texels of four bytes, exactly the 1024 bytes of the table, so
   // its contents serve directly as the CPU's lookup table.
   memcpy(table, pal.data(), sizeof table);

   struct Row {
      RenderOpsPaletteBlt blt;
   } rows[] = {
      {{3, 2, 10, 9, 1, 4}},
      {{0, 0, (int32_t)kSize, (int32_t)kSize, 0, 0}},
   };
   for (const Row &r : rows) {
      // The second row must not start from the first row's result, since the reference below is
      // built on dstBytes.
      Fill(dst, 0, 0, dstBytes);
      RenderOpsImageId s = Id(indices), p = Id(palette), d = Id(dst);
      GLBlit_PaletteBlt(&s, &p, &d, &r.blt);
      std::vector<uint8_t> want = dstBytes;
      // The source pitch is kSize because an index takes one byte, while the destination pitch
      // counts four bytes a texel.
      Raster_ConvertIndexedTo32(want.data(), kPitch, idx.data(), kSize, table,
                                (uint32_t)r.blt.srcX, (uint32_t)r.blt.srcY,
                                (uint32_t)r.blt.dstX, (uint32_t)r.blt.dstY,
                                (uint32_t)r.blt.width, (uint32_t)r.blt.height);
      EXPECT_EQ(Read(dst, 0, 0), want) << r.blt.width << "x" << r.blt.height;
   }
}

}  // namespace
}  // namespace nvltest
