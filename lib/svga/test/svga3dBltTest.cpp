/*
 * Tests of the box copies and the per-format converters. Conversions are
 * held against a per-texel SDraw_Get / SDraw_Put reference or against
 * hand-computed words; same-layout copies against the source bytes.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <utility>
#include <vector>

#include "sCompare.h"
#include "sDraw.h"
#include "svga3dBlt.h"

namespace {

// Bytes and the image over them travel together: image.data points into this object's own vector,
// so resizing bytes after construction would leave it dangling.
struct Img {
   std::vector<uint8_t> bytes;
   SVGA3dSurfaceImage image;

   // pad is added to the row pitch before the slice pitch is derived from it, so padded rows carry
   // through to the slice size and the allocation.
   Img(uint32_t format, uint32_t w, uint32_t h, uint32_t d = 1, uint32_t pad = 0)
   {
      const SVGA3dSurfaceDesc *desc = &g_SVGA3dSurfaceDescs[format];
      SVGA3dSize size = { w, h, d };
      uint32_t pitch = SVGA3dSurface_CalcPitch(desc, &size) + pad;
      uint32_t slice = SVGA3dSurface_CalcSlicePitch(desc, &size, pitch);
      // The 64 extra bytes lie past the last slice. Tests that compare the whole vector therefore
      // also notice a write just beyond the image.
      bytes.assign((size_t)slice * d + 64, 0);
      image = { format, size, pitch, slice, bytes.data() };
   }
   // A memberwise copy would leave image.data pointing into the other object's vector, and a
   // reference made from dst would then write into dst itself.
   Img(const Img &o) : bytes(o.bytes), image(o.image) { image.data = bytes.data(); }
   // Fills every byte, the spare tail included, from a repeatable sequence: the same seed and size
   // give the same bytes, and different seeds tell source from destination. Each byte comes from
   // bits 16 to 23 because the low bits of such a generator repeat after short periods.
   void Pattern(uint32_t seed)
   {
      uint32_t x = seed * 2654435761u + 1;
      for (uint8_t &b : bytes) {
         x = x * 1103515245u + 12345u;
         b = (uint8_t)(x >> 16);
      }
   }
   // The offset counts bytes, not texels. Going through memcpy keeps the access valid at any
   // alignment; the value is in host byte order.
   uint32_t Get32(size_t off) const
   {
      uint32_t v;
      memcpy(&v, &bytes[off], 4);
      return v;
   }
   void Set32(size_t off, uint32_t v) { memcpy(&bytes[off], &v, 4); }
};

/* Texel by texel through the float codec: the reference of a conversion. */
void
ReferenceCopy(const Img &src, Img *dst, const SVGA3dCopyBox &box)
{
   // The box is clipped by the library's own function, so this reference judges converted values
   // and placement but not the clipping rule, which ClipsToBothImages checks by hand.
   SVGA3dCopyBox c;
   if (!SVGA3dSurface_ClipCopyBox(&src.image.size, &dst->image.size, &box, &c)) {
      return;
   }
   for (uint32_t z = 0; z < c.d; z++) {
      for (uint32_t y = 0; y < c.h; y++) {
         for (uint32_t x = 0; x < c.w; x++) {
            SDrawColor color = SDraw_Get(&src.image, c.srcx + x, c.srcy + y, c.srcz + z);
            SDraw_Put(&dst->image, c.x + x, c.y + y, c.z + z, &color);
         }
      }
   }
}

// A case that leaves out the last field demands an exact match with the reference.
struct PairCase {
   const char *name;
   uint32_t src, dst;
   /* Widening by bit replication is within one step of the rounded float path. */
   bool replicates = false;
};

TEST(SVGA3dBltCopyBox, ConvertersAgreeWithPerTexelReference)
{
   const PairCase cases[] = {
      { "XRGBToARGB", SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8 },
      { "SwapRedBlueFromRGBA", SVGA3D_R8G8B8A8_UNORM, SVGA3D_A8R8G8B8 },
      { "SwapRedBlueToRGBA", SVGA3D_A8R8G8B8, SVGA3D_R8G8B8A8_UNORM },
      { "SwapRedBlueToXRGB", SVGA3D_R8G8B8A8_UNORM, SVGA3D_X8R8G8B8 },
      { "R5G6B5ToRGBA", SVGA3D_R5G6B5, SVGA3D_R8G8B8A8_UNORM, true },
      { "A1R5G5B5ToARGB", SVGA3D_A1R5G5B5, SVGA3D_A8R8G8B8, true },
      { "A4R4G4B4ToARGB", SVGA3D_A4R4G4B4, SVGA3D_A8R8G8B8 },
      { "A4R4G4B4ToXRGB", SVGA3D_A4R4G4B4, SVGA3D_X8R8G8B8 },
      { "L8A8ToRGBA", SVGA3D_LUMINANCE8_ALPHA8, SVGA3D_R8G8B8A8_UNORM },
      { "L8A8ToARGB", SVGA3D_LUMINANCE8_ALPHA8, SVGA3D_A8R8G8B8 },
      { "RGBA32FToRGB32F", SVGA3D_R32G32B32A32_FLOAT, SVGA3D_R32G32B32_FLOAT },
      { "RGB32FToRGBA32F", SVGA3D_R32G32B32_FLOAT, SVGA3D_R32G32B32A32_FLOAT },
      { "ARGBToBGRA", SVGA3D_A8R8G8B8, SVGA3D_B8G8R8A8_UNORM },
      { "RGBAToHalfFloat", SVGA3D_R8G8B8A8_UNORM, SVGA3D_R16G16B16A16_FLOAT },
      { "HalfToSrgb", SVGA3D_R16G16B16A16_FLOAT, SVGA3D_R8G8B8A8_UNORM_SRGB },
      { "AYUVToARGB", SVGA3D_AYUV, SVGA3D_A8R8G8B8 },
      { "R8ToR16", SVGA3D_R8_UNORM, SVGA3D_R16_UNORM },
   };
   for (const PairCase &c : cases) {
      Img src(c.src, 9, 5), dst(c.dst, 9, 5);
      src.Pattern(1);
      // The destination starts with different noise from the source. As the comparison below
      // covers the whole image, a texel written outside the box shows up as well as a wrong one
      // inside.
      dst.Pattern(2);
      /* Keep float patterns finite: SDraw and plain copies treat NaN bits alike anyway. */
      if (g_SVGA3dSurfaceDescs[c.src].blockDesc & SVGA3DBLOCKDESC_FLOAT) {
         for (uint32_t y = 0; y < 5; y++) {
            for (uint32_t x = 0; x < 9; x++) {
               // The first two components vary by column and row, so a texel fetched from the
               // wrong place differs. All values lie in 0 to 1, within the range of the normalised
               // destinations.
               SDrawColor v = { x / 9.0f, y / 5.0f, 0.25f, 0.75f };
               SDraw_Put(&src.image, x, y, 0, &v);
            }
         }
      }
      // The reference must be taken before the copy under test, so that both start from the same
      // destination bytes.
      Img ref = dst;
      // Destination columns 1 to 7 and rows 2 to 4 take source columns 2 to 8 and rows 1 to 3. The
      // box reaches the last column of the source and the last row of the destination without
      // being clipped.
      SVGA3dCopyBox box = { 1, 2, 0, 7, 3, 1, 2, 1, 0 };
      SVGA3dSurface_CopyBox(&src.image, &dst.image, &box);
      ReferenceCopy(src, &ref, box);
      if (c.replicates) {
         // Replicating the 5-bit value 3 gives 24, while 3 * 255 / 31 rounds to 25. A limit of 1.5
         // steps accepts that difference with room for float error and still rejects two steps.
         // Four-bit channels need no such slack, since both ways give v * 17. The fourth component
         // must match exactly.
         const SCompareTolerance oneStep = { 1.5f / 255, 1.5f / 255, 1.5f / 255, 0.0f };
         EXPECT_TRUE(SCompare_WithTolerance(&ref.image, &dst.image, &oneStep, true)) << c.name;
      } else {
         EXPECT_TRUE(SCompare_Exact(&ref.image, &dst.image, true)) << c.name;
      }
   }
}

TEST(SVGA3dBltCopyBox, XRGBToARGBSetsAlphaAndTheReverseTakesTheRasterPath)
{
   Img x(SVGA3D_X8R8G8B8, 2, 1), a(SVGA3D_A8R8G8B8, 2, 1);
   // The unused top bytes, 00 and 7F, both differ from FF, so passing them through instead of
   // forcing alpha would fail.
   x.Set32(0, 0x00123456);
   x.Set32(4, 0x7F654321);
   SVGA3dCopyBox box = { 0, 0, 0, 2, 1, 1, 0, 0, 0 };
   SVGA3dSurface_CopyBox(&x.image, &a.image, &box);
   EXPECT_EQ(a.Get32(0), 0xFF123456u);
   EXPECT_EQ(a.Get32(4), 0xFF654321u);

   Img back(SVGA3D_X8R8G8B8, 2, 1);
   // Only the first texel is replaced; the second still holds 0xFF654321 from the copy above,
   // which the last check relies on.
   a.Set32(0, 0x80ABCDEF);
   SVGA3dSurface_CopyBox(&a.image, &back.image, &box);
   // The top byte of an X8 texel carries no defined value, so it is masked off.
   EXPECT_EQ(back.Get32(0) & 0xFFFFFF, 0xABCDEFu);
   EXPECT_EQ(back.Get32(4) & 0xFFFFFF, 0x654321u);
}

TEST(SVGA3dBltCopyBox, SameLayoutPairsCopyBytes)
{
   // The cases cover a box narrower than its rows, a box spanning full rows, and a box of two
   // whole blocks: 8 x 4 texels at (4, 4) are blocks 1 and 2 of block row 1.
   struct { const char *name; uint32_t src, dst, w, h; SVGA3dCopyBox box; } cases[] = {
      { "UnormToUintRows", SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UINT, 5, 4,
        { 1, 1, 0, 3, 2, 1, 0, 2, 0 } },
      { "WholeRowsInOneCopy", SVGA3D_R16_UNORM, SVGA3D_R16_UINT, 5, 4,
        { 0, 1, 0, 5, 3, 1, 0, 0, 0 } },
      { "BC1ToBC1SrgbBlocks", SVGA3D_BC1_UNORM, SVGA3D_BC1_UNORM_SRGB, 12, 8,
        { 4, 4, 0, 8, 4, 1, 0, 0, 0 } },
   };
   for (const auto &c : cases) {
      Img src(c.src, c.w, c.h), dst(c.dst, c.w, c.h);
      src.Pattern(3);
      Img before = dst;
      SVGA3dSurface_CopyBox(&src.image, &dst.image, &c.box);
      const SVGA3dSurfaceDesc *d = &g_SVGA3dSurfaceDescs[c.src];
      // The walk goes by blocks, which are single texels in the uncompressed formats, and visits
      // the whole image so that blocks outside the box are checked as unchanged.
      for (uint32_t by = 0; by < c.h / d->blockHeight; by++) {
         for (uint32_t bx = 0; bx < (c.w + d->blockWidth - 1) / d->blockWidth; bx++) {
            uint32_t x = bx * d->blockWidth, y = by * d->blockHeight;
            // Testing only the block's first texel is enough because the boxes are aligned to
            // blocks; a box cutting through a block would need another rule.
            bool inside = x >= c.box.x && x < c.box.x + c.box.w && y >= c.box.y &&
                          y < c.box.y + c.box.h;
            const uint8_t *got = &dst.bytes[by * dst.image.rowPitch + bx * d->bytesPerBlock];
            // The block index is shifted by the distance between the two box corners, in blocks.
            // In UnormToUintRows srcy - y is 1, so destination row 1 is compared with source row
            // 2.
            const uint8_t *want =
               inside ? &src.bytes[(by + (c.box.srcy - c.box.y) / d->blockHeight) *
                                      src.image.rowPitch +
                                   (bx + (c.box.srcx - c.box.x) / d->blockWidth) *
                                      d->bytesPerBlock]
                      : &before.bytes[by * dst.image.rowPitch + bx * d->bytesPerBlock];
            EXPECT_EQ(memcmp(got, want, d->bytesPerBlock), 0) << c.name << " " << bx << "," << by;
         }
      }
   }
}

TEST(SVGA3dBltCopyBox, ClipsToBothImages)
{
   Img src(SVGA3D_R8_UNORM, 4, 4), dst(SVGA3D_R8_UNORM, 6, 3);
   src.Pattern(4);
   SVGA3dCopyBox box = { 4, 1, 0, 10, 10, 1, 1, 2, 0 };   /* 2 wide by dst, 2 high by src */
   SVGA3dSurface_CopyBox(&src.image, &dst.image, &box);
   for (uint32_t y = 0; y < 3; y++) {
      for (uint32_t x = 0; x < 6; x++) {
         bool inside = x >= 4 && y >= 1 && y < 3;
         // Source minus destination corner is (-3, +1), hence x - 3 and y + 1: destination (4, 1)
         // reads source (1, 2), byte 9. The factors 4 and 6 are the row pitches, as one-byte
         // texels are packed here.
         uint8_t want = inside ? src.bytes[(y + 1) * 4 + x - 3] : 0;
         EXPECT_EQ(dst.bytes[y * 6 + x], want) << x << "," << y;
      }
   }
   Img untouched(SVGA3D_R8_UNORM, 6, 3);
   // srcx equals the source width, so nothing is left after clipping and the destination must keep
   // its zeros.
   SVGA3dCopyBox outside = { 0, 0, 0, 2, 2, 1, 4, 0, 0 };
   SVGA3dSurface_CopyBox(&src.image, &untouched.image, &outside);
   EXPECT_EQ(untouched.bytes, Img(SVGA3D_R8_UNORM, 6, 3).bytes);
}

TEST(SVGA3dBltCopyBox, BuffersCopyWBytesFromSrcxToX)
{
   Img src(SVGA3D_BUFFER, 16, 1), dst(SVGA3D_BUFFER, 16, 1);
   src.Pattern(5);
   /* Heights and depths past the one-row buffer clip away; pitches are never read. */
   dst.image.rowPitch = 0;
   dst.image.slicePitch = 0;
   SVGA3dCopyBox box = { 3, 0, 0, 5, 4, 3, 8, 0, 0 };
   SVGA3dSurface_CopyBox(&src.image, &dst.image, &box);
   for (int i = 0; i < 16; i++) {
      // Bytes 3 to 7 come from source bytes 8 to 12, a shift of srcx - x = 5; the others stay
      // zero.
      EXPECT_EQ(dst.bytes[i], i >= 3 && i < 8 ? src.bytes[i + 5] : 0) << i;
   }
   /* A box wider than what is left of the source is clipped to it. */
   Img dst2(SVGA3D_BUFFER, 16, 1);
   // From offset 12 only 16 - 12 = 4 bytes remain, so byte 4 of the destination must stay zero.
   SVGA3dCopyBox wide = { 0, 0, 0, 100, 1, 1, 12, 0, 0 };
   SVGA3dSurface_CopyBox(&src.image, &dst2.image, &wide);
   EXPECT_EQ(memcmp(dst2.bytes.data(), &src.bytes[12], 4), 0);
   EXPECT_EQ(dst2.bytes[4], 0);
}

TEST(SVGA3dBltCopyBoxWithin, OverlappingMovesEqualACopyThroughATemporary)
{
   // Each direction needs its own order. OneRowDown moves rows 1 to 3 onto 2 to 4, so going from
   // the top would overwrite row 2 before it is read; OneRowUp fails the other way round.
   // RightWithinRows overlaps inside a single row, and the slice cases repeat the problem in
   // depth.
   struct { const char *name; uint32_t format; SVGA3dSize size; SVGA3dCopyBox box; } cases[] = {
      { "OneRowDown", SVGA3D_A8R8G8B8, { 6, 6, 1 }, { 1, 2, 0, 4, 3, 1, 1, 1, 0 } },
      { "OneRowUp", SVGA3D_A8R8G8B8, { 6, 6, 1 }, { 0, 1, 0, 5, 4, 1, 0, 2, 0 } },
      { "RightWithinRows", SVGA3D_R8_UNORM, { 9, 2, 1 }, { 2, 0, 0, 6, 2, 1, 0, 0, 0 } },
      { "ThreeSlicesForward", SVGA3D_R16_UNORM, { 3, 3, 4 }, { 0, 0, 1, 3, 3, 3, 0, 0, 0 } },
      { "ThreeSlicesBack", SVGA3D_R16_UNORM, { 3, 3, 4 }, { 0, 0, 0, 3, 3, 3, 0, 0, 1 } },
      { "NV12Planes", SVGA3D_NV12, { 8, 8, 1 }, { 0, 2, 0, 8, 4, 1, 0, 0, 0 } },
      /* Texels 0 .. 3 to 6 .. 9 apart, blocks 0 .. 1 to 1 .. 2 overlapping. */
      { "BlocksSharedByDisjointTexelBoxes", SVGA3D_BC1_UNORM, { 12, 4, 1 },
        { 6, 0, 0, 4, 4, 1, 0, 0, 0 } },
   };
   for (const auto &c : cases) {
      Img image(c.format, c.size.width, c.size.height, c.size.depth);
      image.Pattern(6);
      // temp starts with the same bytes as image, so bytes outside the box already hold their
      // expected values. It must receive the box before the move within image destroys the source.
      Img temp = image;
      SVGA3dSurface_CopyBox(&image.image, &temp.image, &c.box);   /* disjoint images */
      const Img &expected = temp;
      SVGA3dSurface_CopyBoxWithin(&image.image, &c.box);
      EXPECT_EQ(image.bytes, expected.bytes) << c.name;
   }
}

/*
 * Planar video laid out by hand: W x H luma bytes, then NV12's H/2 rows of
 * W interleaved chroma bytes, or YV12's two dense (W/2) x (H/2) planes. The
 * expected image of a copy of an even-aligned box is built byte by byte from
 * these offsets alone.
 */
void
ExpectPlanarCopy(uint32_t format, uint32_t W, uint32_t H, const std::vector<uint8_t> &src,
                 std::vector<uint8_t> *dst, const SVGA3dCopyBox &b)
{
   // Reads come only from src and writes go only to dst, so passing a snapshot as src yields the
   // right result for overlapping boxes too.
   for (uint32_t y = 0; y < b.h; y++) {
      for (uint32_t x = 0; x < b.w; x++) {
         (*dst)[(b.y + y) * W + b.x + x] = src[(b.srcy + y) * W + b.srcx + x];
      }
   }
   size_t luma = (size_t)W * H;
   if (format == SVGA3D_NV12) {
      // One chroma row serves two luma rows, so rows are halved. Columns are not: a pair of chroma
      // bytes covers two texels, one byte per texel of width. NV12Box thus moves chroma rows 1 to
      // 3, bytes 4 to 11, to rows 3 to 5, bytes 10 to 17.
      for (uint32_t r = 0; r < b.h / 2; r++) {
         for (uint32_t k = 0; k < b.w; k++) {
            (*dst)[luma + (b.y / 2 + r) * W + b.x + k] = src[luma + (b.srcy / 2 + r) * W + b.srcx + k];
         }
      }
      return;
   }
   size_t plane = (size_t)(W / 2) * (H / 2);
   // Here both directions are halved, in each plane. YV12Box moves 4 bytes from column 2 to column
   // 5, in rows 1 to 3 to rows 3 to 5.
   for (size_t p = 0; p < 2; p++) {
      for (uint32_t r = 0; r < b.h / 2; r++) {
         for (uint32_t k = 0; k < b.w / 2; k++) {
            (*dst)[luma + p * plane + (b.y / 2 + r) * (W / 2) + b.x / 2 + k] =
               src[luma + p * plane + (b.srcy / 2 + r) * (W / 2) + b.srcx / 2 + k];
         }
      }
   }
}

TEST(SVGA3dBltCopyBox, PlanarCopiesMoveLumaAndChromaBytes)
{
   const uint32_t W = 64, H = 32;
   struct { const char *name; uint32_t format; SVGA3dCopyBox box; } cases[] = {
      { "NV12Whole", SVGA3D_NV12, { 0, 0, 0, W, H, 1, 0, 0, 0 } },
      { "NV12Box", SVGA3D_NV12, { 10, 6, 0, 8, 6, 1, 4, 2, 0 } },
      { "NV12BoxToLastRows", SVGA3D_NV12, { 40, 24, 0, 24, 8, 1, 0, 0, 0 } },
      { "YV12Whole", SVGA3D_YV12, { 0, 0, 0, W, H, 1, 0, 0, 0 } },
      { "YV12Box", SVGA3D_YV12, { 10, 6, 0, 8, 6, 1, 4, 2, 0 } },
      { "YV12BoxToLastRows", SVGA3D_YV12, { 40, 24, 0, 24, 8, 1, 0, 0, 0 } },
   };
   for (const auto &c : cases) {
      /* The layout above has no padding: 1.5 bytes per texel, rows W bytes apart. */
      Img src(c.format, W, H), dst(c.format, W, H);
      // The hand-built offsets hold only for this unpadded layout, so a different pitch ends the
      // test here instead of producing misleading byte differences.
      ASSERT_EQ(src.image.rowPitch, W) << c.name;
      ASSERT_EQ(src.image.slicePitch, W * H * 3 / 2) << c.name;
      src.Pattern(7);
      dst.Pattern(8);
      std::vector<uint8_t> expected = dst.bytes;
      ExpectPlanarCopy(c.format, W, H, src.bytes, &expected, c.box);
      SVGA3dSurface_CopyBox(&src.image, &dst.image, &c.box);
      EXPECT_EQ(dst.bytes, expected) << c.name << ": between two images";

      /* Back inside one image (the boxes overlap): the source bytes as they were before. */
      Img within(c.format, W, H);
      within.Pattern(7);
      // Swapping the corners reverses the move: the 8 x 6 box goes from (10, 6) back to (4, 2),
      // while the whole-image cases become a copy onto itself.
      SVGA3dCopyBox moved = c.box;
      std::swap(moved.x, moved.srcx);
      std::swap(moved.y, moved.srcy);
      expected = within.bytes;
      ExpectPlanarCopy(c.format, W, H, within.bytes, &expected, moved);
      SVGA3dSurface_CopyBoxWithin(&within.image, &moved);
      EXPECT_EQ(within.bytes, expected) << c.name << ": within one image";
   }
}

/*
 * Boxes one row apart whose chroma is the same row: texel boxes that do not
 * overlap still move overlapping chroma bytes, as one move.
 */
TEST(SVGA3dBltCopyBoxWithin, PlanarChromaSharedByDisjointBoxesMovesOnce)
{
   const uint32_t W = 8, H = 2;
   // Texels 1 to 6 of row 0 go to columns 2 to 7 of row 1. With a height of 2 there is a single
   // chroma row, shared by both luma rows.
   const SVGA3dCopyBox box = { 2, 1, 0, 6, 1, 1, 1, 0, 0 };
   for (uint32_t format : { SVGA3D_NV12, SVGA3D_YV12 }) {
      Img image(format, W, H);
      image.Pattern(9);
      std::vector<uint8_t> expected = image.bytes;
      // This is a reference, not a snapshot: everything read through old must be read before the
      // move below changes the image.
      const std::vector<uint8_t> &old = image.bytes;
      for (uint32_t x = 0; x < 6; x++) {
         expected[1 * W + 2 + x] = old[0 * W + 1 + x];
      }
      /* Chroma columns 0 .. 2 (of the first texel's 0 .. 3 and the last's 1 .. 3) to 1 .. 3. */
      if (format == SVGA3D_NV12) {
         // Three interleaved pairs shift by one pair: bytes 0 to 5 go to 2 to 7, so bytes 2 to 5
         // are both read and written.
         for (uint32_t k = 0; k < 6; k++) {
            expected[W * H + 2 + k] = old[W * H + k];
         }
      } else {
         for (uint32_t plane = 0; plane < 2; plane++) {
            for (uint32_t k = 0; k < 3; k++) {
               expected[W * H + plane * (W / 2) + 1 + k] = old[W * H + plane * (W / 2) + k];
            }
         }
      }
      SVGA3dSurface_CopyBoxWithin(&image.image, &box);
      EXPECT_EQ(image.bytes, expected) << format;
   }
}

TEST(SVGA3dBltDeathTest, CompressedFamiliesDoNotMix)
{
   // CopyBox does not turn a refused pair into a quiet no-op; it stops the program, as the death
   // check below shows. Callers have to ask CanConvert first.
   EXPECT_FALSE(SVGA3dBlt_CanConvert(SVGA3D_DXT1, SVGA3D_BC1_UNORM));
   EXPECT_TRUE(SVGA3dBlt_CanConvert(SVGA3D_BC1_UNORM, SVGA3D_BC1_UNORM_SRGB));
   Img src(SVGA3D_DXT1, 4, 4), dst(SVGA3D_BC1_UNORM, 4, 4);
   SVGA3dCopyBox box = { 0, 0, 0, 4, 4, 1, 0, 0, 0 };
   EXPECT_DEATH(SVGA3dSurface_CopyBox(&src.image, &dst.image, &box),
                "SDraw: SDraw_Get: format .* not supported");
}

TEST(SVGA3dBltPredicates, InvalidFormatIsNeverConvertible)
{
   // INVALID paired with itself is included so that a shortcut for equal formats cannot accept it.
   const struct { uint32_t src, dst; } pairs[] = {
      { SVGA3D_FORMAT_INVALID, SVGA3D_FORMAT_INVALID },
      { SVGA3D_FORMAT_INVALID, SVGA3D_X8R8G8B8 },
      { SVGA3D_A8R8G8B8, SVGA3D_FORMAT_INVALID },
      { SVGA3D_FORMAT_INVALID, SVGA3D_R8G8B8A8_TYPELESS },
   };
   for (const auto &p : pairs) {
      EXPECT_FALSE(SVGA3dBlt_CanConvert(p.src, p.dst)) << p.src << "->" << p.dst;
      EXPECT_FALSE(SVGA3dBlt_CanConvertStorage(p.src, p.dst)) << p.src << "->" << p.dst;
   }
}

/* Every pair the guard accepts copies without stopping the program. */
TEST(SVGA3dBltCopyBox, EveryAcceptedPairCopies)
{
   int accepted = 0;
   for (uint32_t s = 0; s < SVGA3D_FORMAT_MAX; s++) {
      for (uint32_t d = 0; d < SVGA3D_FORMAT_MAX; d++) {
         if (!SVGA3dBlt_CanConvert(s, d)) {
            continue;
         }
         accepted++;
         Img src(s, 8, 4), dst(d, 8, 4);
         src.Pattern(s);
         // The box starts at column 2, so with blocks four texels wide it covers parts of two
         // blocks instead of whole ones.
         SVGA3dCopyBox box = { 2, 0, 0, 4, 4, 1, 0, 0, 0 };
         SVGA3dSurface_CopyBox(&src.image, &dst.image, &box);
      }
   }
   // Without a lower bound, a guard that refused every pair would pass this test without a single
   // copy.
   EXPECT_GT(accepted, 1000);
}

TEST(SVGA3dBltPredicates, StorageClassesAndRawCopies)
{
   // The storage rule looks at the kind of data and not just its size. R8G8B8A8 UNORM to UINT is
   // refused here, although CopyBox moves that same pair as plain bytes in
   // SameLayoutPairsCopyBytes.
   struct { uint32_t src, dst; bool storage; } storage[] = {
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_B8G8R8A8_UNORM, true },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UINT, false },   /* normalised against integer */
      { SVGA3D_R16_UINT, SVGA3D_R16_SINT, false },
      { SVGA3D_Z_D24X8, SVGA3D_R24_UNORM_X8, true },
      { SVGA3D_D32_FLOAT, SVGA3D_R32_FLOAT, false },            /* depth against colour */
      { SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R8G8B8A8_SINT, true },
   };
   for (const auto &c : storage) {
      EXPECT_EQ(SVGA3dBlt_CanConvertStorage(c.src, c.dst), c.storage) << c.src << "->" << c.dst;
   }

   SVGA3dSize size = { 8, 8, 1 };
   // a and b lie on 4 x 4 block boundaries, while odd starts inside a block and so cannot be moved
   // as whole blocks.
   SVGA3dBox a = { 0, 0, 0, 4, 4, 1 }, b = { 4, 4, 0, 4, 4, 1 }, odd = { 1, 0, 0, 4, 4, 1 };
   EXPECT_TRUE(SVGA3dBlt_CanCopyRaw(SVGA3D_BC1_UNORM, &size, &a, SVGA3D_BC1_UNORM_SRGB, &size, &b));
   EXPECT_FALSE(SVGA3dBlt_CanCopyRaw(SVGA3D_BC1_UNORM, &size, &odd, SVGA3D_BC1_UNORM, &size, &b));
   // A BC1 block and an R16G16B16A16 texel both take 8 bytes, so a box of 4 x 4 texels on one side
   // matches a single texel on the other.
   SVGA3dBox one = { 0, 0, 0, 1, 1, 1 };
   EXPECT_TRUE(SVGA3dBlt_CanCopyRaw(SVGA3D_BC1_UNORM, &size, &a, SVGA3D_R16G16B16A16_UNORM, &size,
                                    &one));
   EXPECT_FALSE(SVGA3dBlt_CanCopyRaw(SVGA3D_BUFFER, &size, &a, SVGA3D_R8_UNORM, &size, &a));
}

TEST(SVGA3dBltCopyBoxRaw, BlockToTexelMovesTheBlockBytes)
{
   Img bc(SVGA3D_BC1_UNORM, 8, 8), wide(SVGA3D_R16G16B16A16_UNORM, 2, 2);
   bc.Pattern(7);
   SVGA3dBox srcBox = { 4, 4, 0, 4, 4, 1 }, dstBox = { 1, 0, 0, 1, 1, 1 };
   SVGA3dBlt_CopyBoxRaw(&bc.image, &wide.image, &srcBox, &dstBox);
   // Texel (4, 4) belongs to block (1, 1), which starts 8 bytes into the second block row. It
   // lands in texel (1, 0), byte 8 of the destination, and the texel before it must stay zero.
   EXPECT_EQ(memcmp(&wide.bytes[8], &bc.bytes[bc.image.rowPitch + 8], 8), 0);
   EXPECT_EQ(memcmp(&wide.bytes[0], "\0\0\0\0\0\0\0\0", 8), 0);
   SVGA3dBox bad = { 1, 0, 0, 4, 4, 1 };
   // The source box starts inside a block, so the raw copy must stop instead of rounding. The
   // pattern accepts any line number, and the file name with or without its extension.
   EXPECT_DEATH(SVGA3dBlt_CopyBoxRaw(&bc.image, &wide.image, &bad, &dstBox),
                "VERIFY lib/svga/svga3dBlt(\\.cpp)?:[0-9]+");
}

TEST(SVGA3dSurfaceCanCopyFormats, NeedsTheFormatSetsAndTheStorageRule)
{
   // One leading word is followed by 40 sets of three 64-bit words, one bit per format. Format 70
   // in set 0 would be bit 6 of word 2, and set 9 starts at 1 + 3 * 9 = 28.
   uint64_t sets[1 + 3 * 40] = {};
   auto add = [&](int set, uint32_t f) { sets[1 + 3 * set + f / 64] |= 1ull << (f % 64); };
   for (uint32_t f : { SVGA3D_R8G8B8A8_UNORM, SVGA3D_B8G8R8A8_UNORM, SVGA3D_R16_UNORM }) {
      add(0, f);
      add(9, f);   /* the set that starts at word 28 */
   }
   EXPECT_TRUE(SVGA3dSurface_CanCopyFormats(SVGA3D_R8G8B8A8_UNORM, SVGA3D_B8G8R8A8_UNORM, sets));
   // A8R8G8B8 was added to neither set, so the pair is refused.
   EXPECT_FALSE(SVGA3dSurface_CanCopyFormats(SVGA3D_R8G8B8A8_UNORM, SVGA3D_A8R8G8B8, sets));
}

} // namespace
