/*
 * Tests of the SVGA3D format table and the surface math on it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>
#include <string.h>

#include "imageUtil.h"
#include "rect.h"
#include "svga3dSurface.h"

namespace {

// Pins the format table's rows and the calculations built on them: sizes, offsets, planar splits,
// format compatibility and box arithmetic. Table rows are found by using the format number as the
// index, so the first tests establish that order for the rest. A byte count that doesn't fit in 32
// bits is expected as this all-ones constant, since a wrapped count would look like a small valid
// size. Formats often appear as bare numbers, and boxes are an origin plus an extent whose end is
// exclusive.
constexpr uint32_t SAT = 0xFFFFFFFFu;

TEST(SVGA3dSurfaceTable, EveryRowCarriesItsOwnFormat)
{
   // The total size fixes both the number of rows, 154, and the 36-byte row layout.
   EXPECT_EQ(sizeof g_SVGA3dSurfaceDescs, 154u * 36u);
   for (uint32_t i = 0; i < SVGA3D_FORMAT_MAX; i++) {
      // Code may index the table with a format directly, as the D helper does, only while row i
      // describes format i.
      EXPECT_EQ(g_SVGA3dSurfaceDescs[i].format, i);
      EXPECT_EQ(g_SVGA3dSurfaceDescs[i].blockDepth, 1u);
      /* Bits 10 and 31 are never set. */
      EXPECT_EQ(g_SVGA3dSurfaceDescs[i].blockDesc & 0x80000400u, 0u) << i;
   }
}

// The last two members hold four one-byte channel values each: widths in bits, then bit positions
// within the block.
struct SpotRow {
   uint32_t format;
   uint32_t blockDesc;
   uint32_t bw, bh, bd, bytes, pitchBytes;
   SVGA3dChannels depth, offset;
};

TEST(SVGA3dSurfaceTable, SpotRowsCarryEveryField)
{
   // Channels run blue, green, red, alpha: the 10-bit format puts blue at bit 20, green at 10, red
   // at 0 and alpha at 30. The depth-stencil row uses the second slot for 8 stencil bits at bit 32
   // and the third for 32 depth bits at 0. An NV12 block is 2x2 texels in 6 bytes, yet advances a
   // row by 2, since a luma row has one byte per texel.
   const SpotRow rows[] = {
      { SVGA3D_DXT1,
        SVGA3DBLOCKDESC_COMPRESSED | SVGA3DBLOCKDESC_UINT | SVGA3DBLOCKDESC_NORM |
           SVGA3DBLOCKDESC_COLOR | SVGA3DBLOCKDESC_BC1,
        4, 4, 1, 8, 8, { 0, 0, 64, 0 }, { 0, 0, 0, 0 } },
      { SVGA3D_NV12,
        SVGA3DBLOCKDESC_PLANAR_YUV | SVGA3DBLOCKDESC_TWO_PLANE_YUV | SVGA3DBLOCKDESC_COLOR |
           SVGA3DBLOCKDESC_YUV_VIDEO,
        2, 2, 1, 6, 2, { 0, 0, 48, 0 }, { 0, 0, 0, 0 } },
      { SVGA3D_D32_FLOAT_S8X24_UINT, SVGA3DBLOCKDESC_STENCIL | SVGA3DBLOCKDESC_DEPTH,
        1, 1, 1, 8, 8, { 0, 8, 32, 0 }, { 0, 32, 0, 0 } },
      { SVGA3D_R10G10B10_XR_BIAS_A2_UNORM,
        SVGA3DBLOCKDESC_BLUE | SVGA3DBLOCKDESC_GREEN | SVGA3DBLOCKDESC_RED |
           SVGA3DBLOCKDESC_ALPHA | SVGA3DBLOCKDESC_UINT | SVGA3DBLOCKDESC_NORM |
           SVGA3DBLOCKDESC_COLOR,
        1, 1, 1, 4, 4, { 10, 10, 10, 2 }, { 20, 10, 0, 30 } },
      { SVGA3D_AYUV, SVGA3DBLOCKDESC_ALPHA | SVGA3DBLOCKDESC_COLOR | SVGA3DBLOCKDESC_YUV_VIDEO,
        1, 1, 1, 4, 4, { 8, 8, 8, 8 }, { 0, 8, 16, 24 } },
   };
   // Later cases use plain format numbers, so the values of the names are pinned as well.
   EXPECT_EQ(SVGA3D_DXT1, 15u);
   EXPECT_EQ(SVGA3D_NV12, 44u);
   EXPECT_EQ(SVGA3D_D32_FLOAT_S8X24_UINT, 61u);
   EXPECT_EQ(SVGA3D_R10G10B10_XR_BIAS_A2_UNORM, 113u);
   EXPECT_EQ(SVGA3D_AYUV, 152u);
   for (const SpotRow &r : rows) {
      const SVGA3dSurfaceDesc &d = g_SVGA3dSurfaceDescs[r.format];
      SCOPED_TRACE(r.format);
      EXPECT_EQ(d.blockDesc, r.blockDesc);
      EXPECT_EQ(d.blockWidth, r.bw);
      EXPECT_EQ(d.blockHeight, r.bh);
      EXPECT_EQ(d.blockDepth, r.bd);
      EXPECT_EQ(d.bytesPerBlock, r.bytes);
      EXPECT_EQ(d.pitchBytesPerBlock, r.pitchBytes);
      // Four bytes from the first channel on take in all four channels in one comparison.
      EXPECT_EQ(memcmp(&d.bitDepth, &r.depth, 4), 0);
      EXPECT_EQ(memcmp(&d.bitOffset, &r.offset, 4), 0);
   }
}

// No range check is made: the format must be below SVGA3D_FORMAT_MAX, or the pointer leaves the
// table.
const SVGA3dSurfaceDesc *
D(uint32_t format)
{
   return &g_SVGA3dSurfaceDescs[format];
}

struct SizeCase {
   const char *name;
   // The calculation is stored and runs in the loop. The lambdas capture the sizes by reference,
   // so those locals must outlive the table.
   std::function<uint32_t()> compute;
   uint32_t want;
};

TEST(SVGA3dSurfaceMath, SizesAndOffsets)
{
   const SVGA3dSize bc5x4 = { 5, 4, 1 };
   const SVGA3dSize bc1x4 = { 1, 4, 1 };
   // NV12 has 32 x 24 blocks of 6 bytes here, 4608 in total. The depth of 7 would multiply that if
   // it weren't ignored.
   const SVGA3dSize nv12 = { 64, 48, 7 };
   // 65536 * 65536 texels of 16 bytes are 2^36 bytes, far beyond a 32-bit count.
   const SVGA3dSize huge = { 65536, 65536, 1 };
   // Alignment to 16 shows best on one-byte mips: 16 + 16 + 1 = 33 when the last one is left
   // unpadded, 48 when it is padded. Array slices use the padded length, so two take 96.
   const SVGA3dSize one = { 1, 1, 1 };
   const SVGA3dSize px4 = { 4, 4, 1 };
   // Adding the 16 bytes for stream output to 0xFFFFFFF0 gives exactly 2^32, whose low 32 bits are
   // 0.
   const SVGA3dSize almostFull = { 0xFFFFFFF0u, 1, 1 };
   // A width of 0xFFFFFFFF rounds up to 0x40000000 blocks, and 8 bytes for each make 2^33. Adding
   // 3 to the width in 32 bits before dividing would wrap as well.
   const SVGA3dSize widest = { 0xFFFFFFFFu, 4, 1 };
   const SizeCase cases[] = {
      { "pitch of a 5-wide BC1 image is two blocks",
        [&] { return SVGA3dSurface_CalcPitch(D(SVGA3D_DXT1), &bc5x4); }, 16 },
      { "pitch of a 1-wide BC1 image is one block",
        [&] { return SVGA3dSurface_CalcPitch(D(SVGA3D_DXT1), &bc1x4); }, 8 },
      { "pitch of the widest BC1 image saturates instead of wrapping to 0",
        [&] { return SVGA3dSurface_CalcPitch(D(SVGA3D_DXT1), &widest); }, SAT },
      { "NV12 image is 1.5 bytes a texel and ignores depth",
        [&] { return SVGA3dSurface_CalcImageSize(D(SVGA3D_NV12), &nv12, 0); }, 4608 },
      { "NV12 slice pitch at the luma pitch",
        [&] { return SVGA3dSurface_CalcSlicePitch(D(SVGA3D_NV12), &nv12, 64); }, 4608 },
      { "image size with an explicit row pitch",
        [&] { return SVGA3dSurface_CalcImageSize(D(SVGA3D_A8R8G8B8), &px4, 100); }, 400 },
      { "65536x65536 RGBA32F total saturates",
        [&] { return SVGA3dSurface_CalcTotalSize(SVGA3D_R32G32B32A32_FLOAT, &huge, 1, 1, 1, 0); },
        SAT },
      { "a saturated first mip keeps the chain saturated",
        [&] { return SVGA3dSurface_CalcMipChainSize(SVGA3D_R32G32B32A32_FLOAT, &huge, 3, 4, true); },
        SAT },
      { "three 1-byte mips aligned to 16",
        [&] { return SVGA3dSurface_CalcMipChainSize(SVGA3D_R8_UNORM, &one, 3, 4, false); }, 33 },
      { "three 1-byte mips aligned to 16 with an aligned end",
        [&] { return SVGA3dSurface_CalcMipChainSize(SVGA3D_R8_UNORM, &one, 3, 4, true); }, 48 },
      { "no mips have no size",
        [&] { return SVGA3dSurface_CalcMipChainSize(SVGA3D_R8_UNORM, &px4, 0, 4, true); }, 0 },
      { "array of two aligned chains",
        [&] { return SVGA3dSurface_CalcArraySize(SVGA3D_R8_UNORM, &one, 3, 2, 4, false); }, 96 },
      { "first subresource starts at 0 even in a saturated surface",
        [&] {
           // Nothing precedes the first subresource, so its offset has to stay 0 although the
           // sizes of this surface don't fit.
           return SVGA3dSurface_CalcSubresourceOffset(SVGA3D_R32G32B32A32_FLOAT, &huge, 3, 4,
                                                      false, 0, 0, 0, 4);
        },
        0 },
      { "mip 2 of array slice 1: one chain then mips 0 and 1",
        [&] {
           // A chain of 4x4, 2x2 and 1x1 texels takes 64 + 16 + 4 = 84 bytes, which is where slice
           // 1 starts. Mips 0 and 1 add 80, giving 164.
           return SVGA3dSurface_CalcSubresourceOffset(SVGA3D_A8R8G8B8, &px4, 3, 2, false, 2, 1,
                                                      0, 0);
        },
        84 + 64 + 16 },
      { "sample 1 comes after a whole array",
        [&] {
           // Samples are the outermost step: two slices of 84 bytes make 168, and mip 0 of the
           // next sample adds 64.
           return SVGA3dSurface_CalcSubresourceOffset(SVGA3D_A8R8G8B8, &px4, 3, 2, true, 1, 0,
                                                      1, 0);
        },
        168 + 64 },
      { "autogenerated mips make a full chain",
        [&] {
           // One mip is passed in, but the flag extends the chain down to 1x1, so 84 bytes are
           // counted instead of 64.
           return SVGA3dSurface_CalcSurfaceSize(SVGA3D_A8R8G8B8, SVGA3D_SURFACE_AUTOGENMIPMAPS,
                                                &px4, 1, 1, 1);
        },
        84 },
      { "fixed mips ignore autogeneration",
        [&] {
           return SVGA3dSurface_CalcSurfaceSizeFixedMips(
              SVGA3D_A8R8G8B8, SVGA3D_SURFACE_AUTOGENMIPMAPS, &px4, 1, 1, 1);
        },
        64 },
      { "ALIGN16 aligns every mip",
        [&] {
           // The mips hold 16, 4 and 1 bytes. Padding the middle one to 16 gives 16 + 16 + 1 = 33,
           // against 21 when packed.
           return SVGA3dSurface_CalcSurfaceSize(
              SVGA3D_R8_UNORM, SVGA3D_SURFACE_AUTOGENMIPMAPS | SVGA3D_SURFACE_ALIGN16, &px4, 1,
              1, 1);
        },
        33 },
      { "without ALIGN16 the mips are packed",
        [&] {
           return SVGA3dSurface_CalcSurfaceSize(SVGA3D_R8_UNORM, SVGA3D_SURFACE_AUTOGENMIPMAPS,
                                                &px4, 1, 1, 1);
        },
        21 },
      { "samples count only with MULTISAMPLE",
        [&] { return SVGA3dSurface_CalcSurfaceSize(SVGA3D_A8R8G8B8, 0, &px4, 1, 1, 4); }, 64 },
      { "MULTISAMPLE multiplies by the samples",
        [&] {
           return SVGA3dSurface_CalcSurfaceSize(SVGA3D_A8R8G8B8, SVGA3D_SURFACE_MULTISAMPLE,
                                                &px4, 1, 1, 4);
        },
        256 },
      { "serialized size without stream output",
        [&] { return SVGA3dSurface_CalcSerializedSize(SVGA3D_A8R8G8B8, 0, &px4, 1, 1, 1, 0); },
        64 },
      { "stream output adds 16 bytes",
        [&] {
           return SVGA3dSurface_CalcSerializedSize(
              SVGA3D_A8R8G8B8, SVGA3D_SURFACE_BIND_STREAM_OUTPUT, &px4, 1, 1, 1, 0);
        },
        80 },
      { "stream output on 0xFFFFFFF0 bytes saturates instead of wrapping to 0",
        [&] {
           return SVGA3dSurface_CalcSerializedSize(
              SVGA3D_BUFFER, SVGA3D_SURFACE_BIND_STREAM_OUTPUT, &almostFull, 1, 1, 1, 0);
        },
        SAT },
      { "a row pitch serializes one image only",
        [&] {
           // Four rows of 32 bytes make 128. The three mips, the two slices and the 16 stream
           // output bytes are all left out once a row pitch is given.
           return SVGA3dSurface_CalcSerializedSize(SVGA3D_A8R8G8B8,
                                                   SVGA3D_SURFACE_BIND_STREAM_OUTPUT, &px4, 3, 2,
                                                   1, 32);
        },
        128 },
      { "MOB_PITCH serializes one image only",
        [&] {
           return SVGA3dSurface_CalcSerializedSize(SVGA3D_A8R8G8B8, SVGA3D_SURFACE_MOB_PITCH,
                                                   &px4, 3, 2, 1, 0);
        },
        64 },
      { "bytes per pixel of a plain format", [&] { return SVGA3dSurface_BytesPerPixel(25); }, 16 },
      { "bytes per pixel of a block format is 0",
        [&] { return SVGA3dSurface_BytesPerPixel(SVGA3D_DXT1); }, 0 },
      { "bytes per pixel of a planar format is 0",
        [&] { return SVGA3dSurface_BytesPerPixel(SVGA3D_NV12); }, 0 },
   };
   for (const SizeCase &c : cases) {
      EXPECT_EQ(c.compute(), c.want) << c.name;
   }
}

// A page is 4096 bytes, so page is the offset divided by 4096 and pageOffset the remainder.
struct PageCase {
   const char *name;
   uint32_t width, height, rowPitch, blockX, blockY, slice, mipLevel;
   uint32_t offset, page, pageOffset;
};

TEST(SVGA3dSurfaceMath, BlockPageOffset)
{
   // A row of 64 texels takes 256 bytes, so block (3, 2) lies at 2 * 256 + 3 * 4 = 524. Block (3,
   // 20) lies at 5132 = 4096 + 1036, on page 1. Mip 0 fills 16384 bytes, which puts mip 1 at the
   // start of page 4. A saturated offset is split in the same way, into 0xFFFFF and 0xFFF.
   const PageCase cases[] = {
      { "a block inside the first page", 64, 64, 0, 3, 2, 0, 0, 524, 0, 524 },
      { "a block on the second page", 64, 64, 0, 3, 20, 0, 0, 5132, 1, 1036 },
      { "an explicit row pitch", 64, 64, 1000, 1, 1, 0, 0, 1004, 0, 1004 },
      { "mip 1 starts after mip 0", 64, 64, 0, 0, 0, 0, 1, 16384, 4, 0 },
      /* A wrapped offset would point back into the surface. */
      { "an offset past 4 GiB saturates", 65536, 65536, 0, 0, 65536, 0, 0, SAT, 0xFFFFF, 0xFFF },
   };
   for (const PageCase &c : cases) {
      // Odd starting values make an output that was never written show up as a mismatch.
      uint32_t page = 1234, pageOffset = 5678;
      uint32_t off = SVGA3dSurface_CalcBlockPageOffset(SVGA3D_A8R8G8B8, c.width, c.height, 1, 0,
                                                       2, 1, c.mipLevel, 0, false, 0, c.rowPitch,
                                                       c.blockX, c.blockY, c.slice, &page,
                                                       &pageOffset);
      EXPECT_EQ(off, c.offset) << c.name;
      EXPECT_EQ(page, c.page) << c.name;
      EXPECT_EQ(pageOffset, c.pageOffset) << c.name;
   }
}

TEST(SVGA3dSurfaceMath, ValidateMipSizes)
{
   const SVGA3dSize chain[] = { { 8, 4, 1 }, { 4, 2, 1 }, { 2, 1, 1 }, { 1, 1, 1 } };
   const SVGA3dSize bad[] = { { 8, 4, 1 }, { 4, 4, 1 } };
   EXPECT_TRUE(SVGA3dSurface_ValidateMipSizes(chain, 4, false));
   // The array has four entries, so a count of 5 must be refused from the first size alone, before
   // a fifth entry is read. A largest side of 8 allows four mips: 8, 4, 2, 1.
   EXPECT_FALSE(SVGA3dSurface_ValidateMipSizes(chain, 5, false)) << "more mips than a full chain";
   // After 8x4 the next mip must be 4x2; here the height wasn't halved.
   EXPECT_FALSE(SVGA3dSurface_ValidateMipSizes(bad, 2, false)) << "a wrong mip size";
   EXPECT_FALSE(SVGA3dSurface_ValidateMipSizes(chain, 0, false)) << "no mips";
   SVGA3dSize cube[6 * 2];
   for (int f = 0; f < 6; f++) {
      // Sizes are ordered face by face with the mips together, so face f starts at index f * 2 and
      // the last entry, 11, is mip 1 of face 5.
      cube[f * 2] = { 2, 2, 1 };
      cube[f * 2 + 1] = { 1, 1, 1 };
   }
   EXPECT_TRUE(SVGA3dSurface_ValidateMipSizes(cube, 2, true));
   cube[11] = { 2, 1, 1 };
   EXPECT_FALSE(SVGA3dSurface_ValidateMipSizes(cube, 2, true)) << "the last face is checked";
}

TEST(SVGA3dSurfaceMath, ViewExtentHalvesPlanarChromaViews)
{
   const SVGA3dSize s = { 64, 32, 1 };
   SVGA3dSize out;
   // Mip 1 of 64x32 is 32x16, and the two-channel view of NV12 sees the chroma plane at half of
   // that, 16x8.
   SVGA3dSurface_ViewExtent(&out, SVGA3D_R8G8_UNORM, 3, 0, 1, 0, 0, SVGA3D_NV12, &s);
   EXPECT_EQ(out.width, 16u);
   EXPECT_EQ(out.height, 8u);
   // One four-byte view texel covers two YUY2 texels side by side, so the width halves and the
   // height doesn't.
   SVGA3dSurface_ViewExtent(&out, SVGA3D_R8G8B8A8_UNORM, 3, 0, 0, 0, 0, SVGA3D_YUY2, &s);
   EXPECT_EQ(out.width, 32u);
   EXPECT_EQ(out.height, 32u);
   // A buffer view takes its width from the element count of 77; neither the surface size nor the
   // other numbers influence it.
   SVGA3dSurface_ViewExtent(&out, SVGA3D_BUFFER, 1, 77, 5, 5, 5, 0, &s);
   EXPECT_EQ(out.width, 77u);
   EXPECT_EQ(out.height, 1u);
   // Level 2 gives 64 >> 2 = 16 and 32 >> 2 = 8, while the depth is the 6 passed in and not a
   // value derived from the surface.
   SVGA3dSurface_ViewExtent(&out, SVGA3D_R8G8B8A8_UNORM, 4, 0, 0, 2, 6, 0, &s);
   EXPECT_EQ(out.width, 16u);
   EXPECT_EQ(out.height, 8u);
   EXPECT_EQ(out.depth, 6u);
}

// A byte comparison is valid here as long as the box has no padding between its fields.
bool
SameBox(const SVGA3dBox &a, const SVGA3dBox &b)
{
   return memcmp(&a, &b, sizeof a) == 0;
}

std::string
BoxText(const SVGA3dBox &b)
{
   // Six numbers of up to ten digits plus the punctuation stay well under 128 characters.
   char s[128];
   snprintf(s, sizeof s, "(%u,%u,%u %ux%ux%u)", b.x, b.y, b.z, b.w, b.h, b.d);
   return s;
}

// Only the first count entries of want are compared; box 0 is the luma box and the chroma boxes
// follow it.
struct PlanarCase {
   const char *name;
   uint32_t format;
   SVGA3dSize size;
   SVGA3dBox box;
   uint32_t count;
   SVGA3dBox want[SVGA3D_PLANAR_MAX_BOXES];
};

TEST(SVGA3dSurfacePlanar, SplitBoxIntoPlanes)
{
   // Boxes address the image as rows of bytes, with chroma below the luma rows. In the first case
   // rows 5 to 7 use chroma rows 2 and 3, hence y = 16 + 2 = 18, and columns 3 to 5 use pairs 1
   // and 2, hence bytes 2 to 5. YV12 packs two 8-byte chroma rows into one 16-byte row, so chroma
   // row 1 starts at x = 8. In the 8x6 image a plane has 12 bytes, one and a half rows, so the
   // second one begins at x = 4 of row 7.
   const PlanarCase cases[] = {
      { "NV12 chroma rows are half the luma rows, on even columns", SVGA3D_NV12, { 16, 16, 1 },
        { 3, 5, 0, 3, 3, 1 }, 2, { { 3, 5, 0, 3, 3, 1 }, { 2, 18, 0, 4, 2, 1 } } },
      { "YV12 odd row, height 1: the odd-row halves of both planes", SVGA3D_YV12, { 16, 16, 1 },
        { 4, 3, 0, 4, 1, 1 }, 3,
        { { 4, 3, 0, 4, 1, 1 }, { 10, 16, 0, 2, 1, 1 }, { 10, 20, 0, 2, 1, 1 } } },
      { "YV12 two chroma rows: both halves of both planes", SVGA3D_YV12, { 16, 16, 1 },
        { 0, 0, 0, 16, 4, 1 }, 5,
        { { 0, 0, 0, 16, 4, 1 }, { 0, 16, 0, 8, 1, 1 }, { 8, 16, 0, 8, 1, 1 },
          { 0, 20, 0, 8, 1, 1 }, { 8, 20, 0, 8, 1, 1 } } },
      { "YV12 whose second plane starts mid-row swaps its halves", SVGA3D_YV12, { 8, 6, 1 },
        { 0, 0, 0, 8, 2, 1 }, 3,
        { { 0, 0, 0, 8, 2, 1 }, { 0, 6, 0, 4, 1, 1 }, { 4, 7, 0, 4, 1, 1 } } },
      { "YV12 empty box gives zero chroma boxes", SVGA3D_YV12, { 16, 16, 1 },
        { 2, 2, 0, 4, 0, 1 }, 3, { { 2, 2, 0, 4, 0, 1 }, {}, {} } },
      { "YV12 empty box at an odd row still gives zero chroma boxes", SVGA3D_YV12, { 16, 16, 1 },
        { 3, 3, 0, 4, 0, 1 }, 3, { { 3, 3, 0, 4, 0, 1 }, {}, {} } },
      { "NV12 box at odd origins keeps the chroma of its last row and column", SVGA3D_NV12,
        { 16, 16, 1 }, { 1, 1, 0, 2, 2, 1 }, 2, { { 1, 1, 0, 2, 2, 1 }, { 0, 16, 0, 4, 2, 1 } } },
   };
   for (const PlanarCase &c : cases) {
      SVGA3dBox out[SVGA3D_PLANAR_MAX_BOXES] = {};
      // ASSERT is used because comparing boxes makes no sense once the count is wrong.
      ASSERT_EQ(SVGA3dSurface_SplitPlanarBox(c.format, &c.size, &c.box, out), c.count) << c.name;
      for (uint32_t i = 0; i < c.count; i++) {
         EXPECT_TRUE(SameBox(out[i], c.want[i]))
            << c.name << ": box " << i << " is " << BoxText(out[i]) << ", want "
            << BoxText(c.want[i]);
      }
   }
}

/*
 * The chroma boxes of a split cover exactly the bytes of the chroma
 * texels that the box's texels use, once each: checked against the dense
 * plane layout for every box of a few image sizes, at odd origins too.
 */
TEST(SVGA3dSurfacePlanar, ChromaBoxesCoverExactlyTheBoxesChroma)
{
   // 8x6 and 12x10 have an odd number of chroma rows, so the second YV12 plane starts in the
   // middle of a row; 6x8 has chroma rows of 3 bytes.
   const SVGA3dSize sizes[] = { { 8, 4, 1 }, { 8, 6, 1 }, { 12, 10, 1 }, { 6, 8, 1 } };
   for (uint32_t format : { (uint32_t)SVGA3D_NV12, (uint32_t)SVGA3D_YV12 }) {
      for (const SVGA3dSize &size : sizes) {
         const uint32_t W = size.width, H = size.height;
         for (uint32_t x = 0; x < W; x++) {
            for (uint32_t w = 1; x + w <= W; w++) {
               for (uint32_t y = 0; y < H; y++) {
                  for (uint32_t h = 1; y + h <= H; h++) {
                     // One counter per byte of the image: W bytes in each of H luma rows and H / 2
                     // chroma rows.
                     std::vector<int> want(W * (H * 3 / 2), 0), got(W * (H * 3 / 2), 0);
                     // Dividing the first and the last row, not the height, finds the chroma of
                     // odd origins. For y = 1, h = 2 the rows are 0 to 1, whereas h / 2 would give
                     // just one.
                     for (uint32_t r = y / 2; r <= (y + h - 1) / 2; r++) {
                        for (uint32_t c = x / 2; c <= (x + w - 1) / 2; c++) {
                           if (format == SVGA3D_NV12) {
                              // NV12 interleaves its two chroma values, so a chroma texel occupies
                              // two neighbouring bytes.
                              want[(H + r) * W + 2 * c] = 1;
                              want[(H + r) * W + 2 * c + 1] = 1;
                           } else {
                              // YV12 stores two dense planes one after the other. For 8x4 the
                              // first starts at byte 32 and the second 8 bytes later, at 40.
                              uint32_t plane = W * H, chroma = (W / 2) * (H / 2);
                              want[plane + r * (W / 2) + c] = 1;
                              want[plane + chroma + r * (W / 2) + c] = 1;
                           }
                        }
                     }
                     const SVGA3dBox box = { x, y, 0, w, h, 1 };
                     SVGA3dBox out[SVGA3D_PLANAR_MAX_BOXES] = {};
                     uint32_t n = SVGA3dSurface_SplitPlanarBox(format, &size, &box, out);
                     // Starts at 1 because box 0 is luma, which the expected map doesn't contain.
                     for (uint32_t i = 1; i < n; i++) {
                        for (uint32_t r = out[i].y; r < out[i].y + out[i].h; r++) {
                           for (uint32_t c = out[i].x; c < out[i].x + out[i].w; c++) {
                              // Must come before the increment below, which would otherwise write
                              // outside the vector for a bad box.
                              ASSERT_LT(r * W + c, got.size());
                              // A box running past the right edge would still hit valid bytes of
                              // the next row, so the index check alone can't catch it.
                              ASSERT_LT(c, W) << "a chroma box runs off its row";
                              // Counting instead of marking makes a byte covered twice differ from
                              // the expected 1.
                              got[r * W + c]++;
                           }
                        }
                     }
                     ASSERT_EQ(got, want) << (format == SVGA3D_NV12 ? "NV12 " : "YV12 ") << W
                                          << "x" << H << " box " << BoxText(box);
                  }
               }
            }
         }
      }
   }
}

TEST(SVGA3dSurfacePlanar, SplitCopyBox)
{
   const SVGA3dSize s = { 16, 16, 1 };
   SVGA3dCopyBox out[SVGA3D_PLANAR_MAX_BOXES] = {};
   // A copy of the full image needs no split: 16 luma rows and 8 rows of chroma follow each other
   // in memory, so one box of 24 rows does it.
   const SVGA3dCopyBox whole = { 0, 0, 0, 16, 16, 1, 0, 0, 0 };
   ASSERT_EQ(SVGA3dSurface_SplitPlanarCopyBox(SVGA3D_YV12, &s, &s, &whole, out), 1u);
   EXPECT_EQ(out[0].h, 24u) << "the whole byte view in one box";
   EXPECT_EQ(out[0].w, 16u);

   // The two sides are offset separately: destination row 0 maps to chroma row 16, source row 4 to
   // 16 + 2 = 18. Two luma rows share one chroma row, so the height is 1.
   const SVGA3dCopyBox part = { 2, 0, 0, 4, 2, 1, 6, 4, 0 };
   ASSERT_EQ(SVGA3dSurface_SplitPlanarCopyBox(SVGA3D_NV12, &s, &s, &part, out), 2u);
   EXPECT_EQ(out[1].x, 2u);
   EXPECT_EQ(out[1].y, 16u);
   EXPECT_EQ(out[1].srcx, 6u);
   EXPECT_EQ(out[1].srcy, 18u);
   EXPECT_EQ(out[1].h, 1u);

   /* Origins of different parity: both sides pair up plane by plane. */
   const SVGA3dCopyBox mixed = { 0, 2, 0, 4, 2, 1, 0, 1, 0 };
   ASSERT_EQ(SVGA3dSurface_SplitPlanarCopyBox(SVGA3D_YV12, &s, &s, &mixed, out), 3u);
   for (uint32_t i = 1; i < 3; i++) {
      // Each chroma plane of a 16x16 image has 64 bytes, four byte rows: 16 to 19 and 20 to 23.
      // Both ends of a copy must lie in the same plane, or the two colour channels would be
      // swapped.
      uint32_t planeStart = i == 1 ? 16 : 20;
      EXPECT_GE(out[i].y, planeStart) << i;
      EXPECT_LT(out[i].y, planeStart + 4) << i;
      EXPECT_GE(out[i].srcy, planeStart) << i;
      EXPECT_LT(out[i].srcy, planeStart + 4) << i;
      EXPECT_EQ(out[i].h, 1u) << i;
      EXPECT_EQ(out[i].w, 2u) << i;
   }
}

TEST(SVGA3dSurfacePlanarDeathTest, OtherFormatsAreAnInternalError)
{
   const SVGA3dSize s = { 4, 4, 1 };
   const SVGA3dBox b = { 0, 0, 0, 4, 4, 1 };
   SVGA3dBox out[SVGA3D_PLANAR_MAX_BOXES];
   EXPECT_DEATH(SVGA3dSurface_SplitPlanarBox(SVGA3D_A8R8G8B8, &s, &b, out),
                "VERIFY lib/svga/svga3dSurface(\\.cpp)?:[0-9]+");
}

TEST(SVGA3dSurfaceFormats, TypelessToTyped)
{
   // wantDepth changes the answer for the R32 and R16 formats alone. The last two rows come back
   // unchanged: one stays typeless and the other was typed already.
   const struct {
      uint32_t format;
      bool wantDepth;
      uint32_t want;
   } cases[] = {
      { SVGA3D_R32_TYPELESS, true, SVGA3D_D32_FLOAT },
      { SVGA3D_R32_TYPELESS, false, SVGA3D_R32_FLOAT },
      { SVGA3D_R16_TYPELESS, true, SVGA3D_D16_UNORM },
      { SVGA3D_R16_TYPELESS, false, SVGA3D_R16_UNORM },
      { SVGA3D_BC7_TYPELESS, false, SVGA3D_BC7_UNORM },
      { SVGA3D_R11G11B10_TYPELESS, true, SVGA3D_R11G11B10_TYPELESS },
      { SVGA3D_A8R8G8B8, true, SVGA3D_A8R8G8B8 },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(SVGA3dSurface_TypelessToTyped(c.format, c.wantDepth), c.want) << c.format;
   }
}

// The function pointer lets predicates with the same two-number signature share one table.
struct PairCase {
   const char *name;
   bool (*fn)(uint32_t, uint32_t);
   uint32_t a, b;
   bool want;
};

// FormatsCompatible takes table rows instead of numbers, so this wrapper gives it the signature
// that the case table needs. Both numbers must be valid table indexes.
bool
Compatible(uint32_t a, uint32_t b)
{
   return SVGA3dSurface_FormatsCompatible(D(a), D(b));
}

TEST(SVGA3dSurfaceFormats, CompatibilityPredicates)
{
   // The predicates differ in strictness. 68 and 70 match both bitwise and by family, 61 and 63
   // match through their family although their channels differ, and reinterpretation pairs formats
   // of equal size from different families, so 46 with 47 is refused there.
   const PairCase cases[] = {
      { "UNORM and UINT of one layout are bit-compatible", SVGA3dSurface_FormatsBitCompatible,
        68, 70, true },
      { "UNORM and SRGB are not bit-compatible", SVGA3dSurface_FormatsBitCompatible, 68, 69,
        false },
      { "typeless formats are not bit-compatible", SVGA3dSurface_FormatsBitCompatible, 67, 68,
        false },
      { "depth-stencil family members are compatible despite their channels", Compatible, 61,
        63, true },
      { "same channels and layout are compatible", Compatible, 68, 70, true },
      { "planar video is compatible with nothing else", Compatible, 44, 121, false },
      { "different block layouts are not compatible", Compatible, 2, 25, false },
      { "a buffer and a plain format are not plainly compatible",
        SVGA3dSurface_PlainFormatsCompatible, 37, 94, false },
      { "bump formats are not plainly compatible", SVGA3dSurface_PlainFormatsCompatible, 27, 84,
        false },
      { "128-bit texels reinterpret as 128-bit blocks", SVGA3dSurface_BlockReinterpretable, 47,
        137, true },
      { "reinterpretation works both ways", SVGA3dSurface_BlockReinterpretable, 110, 122, true },
      { "R32 reinterprets as the shared exponent format", SVGA3dSurface_BlockReinterpretable, 131,
        98, true },
      { "members of one family do not reinterpret", SVGA3dSurface_BlockReinterpretable, 46, 47,
        false },
      { "formats outside 46..144 do not reinterpret", SVGA3dSurface_BlockReinterpretable, 45, 103,
        false },
      { "luminance counts as three colour channels", SVGA3dSurface_SameChannels, 11, 1, true },
      { "alpha changes the channels", SVGA3dSurface_SameChannels, 1, 2, false },
   };
   for (const PairCase &c : cases) {
      EXPECT_EQ(c.fn(c.a, c.b), c.want) << c.name;
   }
}

TEST(SVGA3dSurfaceFormats, CopyAndResolveRules)
{
   const SVGA3dSize flat = { 4, 4, 1 };
   // The depth of 4 alone makes this a volume; the flags passed with it are 0, as for the flat
   // image.
   const SVGA3dSize vol = { 4, 4, 4 };
   EXPECT_TRUE(SVGA3dSurface_CanCopyCompatible(0, 68, &flat, 0, 70, &flat));
   EXPECT_FALSE(SVGA3dSurface_CanCopyCompatible(0, 68, &flat, 0, 70, &vol)) << "flat vs volume";
   EXPECT_FALSE(SVGA3dSurface_CanCopyCompatible(SVGA3D_SURFACE_AUTOGENMIPMAPS, 68, &flat, 0, 70,
                                                &flat));
   // The 1D flag has to be on both sides; equal sizes don't make up for a difference.
   EXPECT_TRUE(SVGA3dSurface_SameDimensionality(SVGA3D_SURFACE_1D, 2, &flat, SVGA3D_SURFACE_1D,
                                                2, &flat));
   EXPECT_FALSE(SVGA3dSurface_SameDimensionality(SVGA3D_SURFACE_1D, 2, &flat, 0, 2, &flat));
   EXPECT_TRUE(SVGA3dSurface_CanCopyReinterpreted(0, 46, &flat, 0, 103, &flat));
   // The destination is the typeless member of the family, so the last argument supplies the type
   // in which samples are averaged.
   EXPECT_TRUE(SVGA3dSurface_CanResolve(0, 68, &flat, 0, 67, &flat, 68));
   EXPECT_FALSE(SVGA3dSurface_CanResolve(0, 70, &flat, 0, 70, &flat, 70)) << "pure integer";
   // 154 is the first number past the table and must be turned down before a row is looked up.
   EXPECT_FALSE(SVGA3dSurface_CanResolve(0, 68, &flat, 0, 68, &flat, 154)) << "out of range";
}

TEST(SVGA3dSurfaceFormats, FormatSetsAllowCopy)
{
   uint64_t words[46] = {};
   // Each set is a run of 64-bit words with one bit per format; 154 formats take three words.
   // Format 141 in the set at word 1 is bit 13 of word 3. The constant must be 64 bits wide, or
   // shifts of 32 and more would be undefined.
   auto add = [&](uint32_t firstWord, uint32_t f) { words[firstWord + f / 64] |= 1ull << (f % 64); };
   // The set at word 1 holds the formats the device has at all. Format 3 is left out, so even
   // copying it to itself is refused.
   for (uint32_t f : { 2u, 8u, 13u, 37u, 68u, 141u, 80u, 70u }) {
      add(1, f);
   }
   // Only 68 and 141 share this second set, which is what allows a copy between them. Formats 8
   // and 13 pass without being in it.
   add(13, 68);
   add(13, 141);
   const struct {
      const char *name;
      uint32_t src, dst;
      bool want;
   } cases[] = {
      { "the same format", 70, 70, true },
      { "a format the device lacks", 3, 3, false },
      { "out of range", 0, 68, false },
      { "one buffer side", 37, 68, false },
      { "D16 with L16", 8, 13, true },
      { "depth", 80, 68, false },
      { "pure integer", 68, 70, false },
      { "both in the group set", 68, 141, true },
      { "one side outside every set", 2, 68, false },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(SVGA3dSurface_FormatSetsAllowCopy(c.src, c.dst, words), c.want) << c.name;
   }
}

TEST(SVGA3dSurfaceBoxes, BlockBoxes)
{
   const SVGA3dSize bc = { 4, 4, 1 };
   const SVGA3dSize one = { 1, 1, 1 };
   SVGA3dBox out;
   // The width of 2 is less than a block, yet the box crosses the boundary at x = 4. Rounding the
   // width alone would give one block.
   const SVGA3dBox b = { 3, 0, 0, 2, 4, 1 };
   SVGA3dSurface_BoxToBlocks(&bc, &b, &out);
   EXPECT_EQ(out.x, 0u);
   EXPECT_EQ(out.w, 2u) << "texels 3 and 4 lie in two blocks";
   EXPECT_FALSE(SVGA3dSurface_IsBoxBlockAligned(&bc, &b));
   const SVGA3dBox aligned = { 4, 8, 0, 8, 4, 1 };
   EXPECT_TRUE(SVGA3dSurface_IsBoxBlockAligned(&bc, &aligned));
   // With 1x1 blocks the conversion must leave the box as it is.
   SVGA3dSurface_BoxToBlocks(&one, &b, &out);
   EXPECT_TRUE(SameBox(out, b));

   // The destination starts 1 texel into its block and the source 3. One width serves both sides,
   // so the larger lead-in decides: (3 + 4) texels round up to 2 blocks.
   const SVGA3dCopyBox cb = { 1, 0, 0, 4, 4, 1, 3, 0, 0 };
   SVGA3dCopyBox cout;
   SVGA3dSurface_CopyBoxToBlocks(&bc, &cb, &cout);
   EXPECT_EQ(cout.x, 0u);
   EXPECT_EQ(cout.srcx, 0u);
   EXPECT_EQ(cout.w, 2u) << "the larger of the two misalignments counts";

   const SVGA3dSize size = { 10, 10, 1 };
   // 8 + 2 = 10 is the image edge, so the partial last block is accepted.
   const SVGA3dBox edge = { 8, 0, 0, 2, 4, 1 };
   EXPECT_TRUE(SVGA3dSurface_BoxIsBlockAligned(&bc, &size, &edge)) << "reaches the edge";
   // This box ends at x = 6, which is neither a block boundary nor the edge.
   const SVGA3dBox shortBox = { 4, 0, 0, 2, 4, 1 };
   EXPECT_FALSE(SVGA3dSurface_BoxIsBlockAligned(&bc, &size, &shortBox));
   EXPECT_TRUE(SVGA3dSurface_CopyBoxIsBlockAligned(&bc, &bc, &size, &size, &edge, &edge));
   EXPECT_FALSE(SVGA3dSurface_CopyBoxIsBlockAligned(&bc, &bc, &size, &size, &edge, &shortBox));
}

TEST(SVGA3dSurfaceBoxes, ClippingAndTests)
{
   const SVGA3dSize s = { 10, 10, 1 };
   SVGA3dBox out;
   // The box would end at 13 and is cut at 10, leaving 2 texels.
   const SVGA3dBox b = { 8, 8, 0, 5, 5, 1 };
   EXPECT_TRUE(SVGA3dSurface_ClipBox(&s, &b, &out));
   EXPECT_EQ(out.w, 2u);
   // Starting exactly at the width leaves no texel, which is reported as false.
   const SVGA3dBox outside = { 10, 0, 0, 1, 1, 1 };
   EXPECT_FALSE(SVGA3dSurface_ClipBox(&s, &outside, &out));

   // The source starts at 5 in a 10-wide image, so 5 of the 50 texels remain. The destination at
   // 100 doesn't matter while no destination size is given, but lies outside when the second call
   // passes one.
   const SVGA3dCopyBox cb = { 100, 100, 0, 50, 50, 1, 5, 5, 0 };
   SVGA3dCopyBox cout;
   EXPECT_TRUE(SVGA3dSurface_ClipCopyBox(&s, nullptr, &cb, &cout)) << "no destination bound";
   EXPECT_EQ(cout.w, 5u);
   EXPECT_EQ(cout.x, 100u);
   EXPECT_FALSE(SVGA3dSurface_ClipCopyBox(&s, &s, &cb, &cout));

   // In 32 bits, 0xFFFFFFF0 + 0x20 wraps to 0x10, which would seem to fit.
   const SVGA3dBox wraps = { 0xFFFFFFF0u, 0, 0, 0x20, 1, 1 };
   const SVGA3dSize big = { 0xFFFFFFFFu, 1, 1 };
   EXPECT_FALSE(SVGA3dBox_InSize(&wraps, &big)) << "the end is formed without wrap-around";
   const SVGA3dRect r = { 2, 2, 8, 8 };
   EXPECT_TRUE(SVGA3dRect_InSize(&r, 10, 10));
   EXPECT_FALSE(SVGA3dRect_InSize(&r, 9, 10));

   const SVGA3dBox a = { 0, 0, 0, 4, 4, 1 }, c = { 2, 3, 0, 4, 4, 1 }, far = { 4, 0, 0, 1, 1, 1 };
   EXPECT_TRUE(SVGA3dBox_Intersect(&a, &c, &out));
   EXPECT_TRUE(SameBox(out, SVGA3dBox{ 2, 3, 0, 2, 1, 1 }));
   // A null output is accepted when just the yes or no answer is wanted.
   EXPECT_FALSE(SVGA3dBox_Intersect(&a, &far, nullptr)) << "touching boxes do not intersect";

   // The outer box starts at -4 and spans 8, so it ends at 4: a width of 4 from x = 0 fits and 5
   // doesn't.
   const SVGA3dSignedBox outer = { -4, -4, 0, 8, 8, 1 };
   const SVGA3dBox in = { 0, 0, 0, 4, 4, 1 }, over = { 0, 0, 0, 5, 4, 1 };
   EXPECT_TRUE(SVGA3dBox_InSignedBox(&in, &outer));
   EXPECT_FALSE(SVGA3dBox_InSignedBox(&over, &outer));

   // The destination covers x 2 to 5 and the source 0 to 3, so texels 2 and 3 are shared. Moving
   // the destination to 4 makes the two merely touch.
   const SVGA3dCopyBox overlap = { 2, 0, 0, 4, 4, 1, 0, 0, 0 };
   const SVGA3dCopyBox apart = { 4, 0, 0, 4, 4, 1, 0, 0, 0 };
   EXPECT_TRUE(SVGA3dCopyBox_Overlaps(&overlap));
   EXPECT_FALSE(SVGA3dCopyBox_Overlaps(&apart));
   EXPECT_TRUE(SVGA3dCopyBox_InBounds(&apart, &s, &s));

   // The extent is the largest end over the list, for each side separately. The first entry ends
   // at 5 + 3 = 8 in the source's x and at 2 + 3 = 5 in the destination's y.
   const SVGA3dCopyBox list[] = { { 1, 2, 0, 3, 3, 1, 5, 0, 0 },
                                  { 0, 0, 0, 0xFFFFFFFFu, 1, 1, 0, 0, 0 } };
   SVGA3dSize es, ed;
   SVGA3dSurface_CopyBoxesExtent(list, 1, &es, &ed);
   EXPECT_EQ(es.width, 8u);
   EXPECT_EQ(ed.height, 5u);
   SVGA3dSurface_CopyBoxesExtent(list, 2, &es, &ed);
   EXPECT_EQ(ed.width, 0xFFFFFFFFu);
   SVGA3dSurface_CopyBoxesExtent(list, 0, &es, &ed);
   EXPECT_EQ(es.width, 0u);

   // The moving box has the same extent as the old one, so it follows along: it shifts by (3, 4)
   // to (8, 9) and takes the new extent of 20.
   SVGA3dBox moving = { 5, 5, 0, 10, 10, 1 };
   const SVGA3dBox oldB = { 0, 0, 0, 10, 10, 1 }, newB = { 3, 4, 0, 20, 20, 1 };
   EXPECT_TRUE(SVGA3dBox_FollowMove(&moving, &oldB, &newB));
   EXPECT_TRUE(SameBox(moving, SVGA3dBox{ 8, 9, 0, 20, 20, 1 }));
   // The first call already changed the box to 20x20, which isn't the old 10x10, so repeating the
   // move is refused.
   EXPECT_FALSE(SVGA3dBox_FollowMove(&moving, &oldB, &newB)) << "extent no longer matches";
}

TEST(SVGA3dSurfaceBoxes, ScaleCoord)
{
   // Members are source origin and length, destination origin and length, then the coordinate. It
   // maps as (v - so) * dl / sl + dO: (12 - 10) * 8 / 4 + 100 = 104. The last row multiplies a
   // 33-bit by a 32-bit number, so the result has to be clamped although the product overflows 64
   // bits.
   const struct {
      const char *name;
      int64_t so, sl, dO, dl, v;
      bool roundUp;
      int32_t want;
   } cases[] = {
      { "truncates toward the origin", 0, 3, 0, 1, 2, false, 0 },
      { "rounds up when asked", 0, 3, 0, 1, 2, true, 1 },
      { "a negative value rounds away from zero", 0, 3, 0, 1, -2, false, -1 },
      { "doubles and offsets", 10, 4, 100, 8, 12, false, 104 },
      { "clamps above the 32-bit range", 0, 1, 0, 0x10000, 0x10000, false, 0x7FFFFFFF },
      { "clamps below the 32-bit range", 0, 1, 0, 0x10000, -0x10000, false, INT32_MIN },
      { "an empty source maps onto the destination origin", 5, 0, 7, 9, 100, true, 7 },
      { "a product past 64 bits still clamps", 0, 1, 0, 0xFFFFFFFF, 0x1FFFFFFFELL, false,
        0x7FFFFFFF },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(SVGA3dBox_ScaleCoord(c.so, c.sl, c.dO, c.dl, c.v, c.roundUp), c.want) << c.name;
   }

   // The extent doubles from 4 to 8 and the origin moves to 10, so x = 1 becomes 10 + 2 = 12 and a
   // width of 1 becomes 2.
   const SVGA3dBox src = { 0, 0, 0, 4, 4, 1 }, dst = { 10, 10, 0, 8, 8, 1 };
   const SVGA3dBox box = { 1, 1, 0, 1, 1, 1 };
   SVGA3dBox out;
   SVGA3dBox_ScaleBox(&src, &dst, &box, &out);
   EXPECT_TRUE(SameBox(out, SVGA3dBox{ 12, 12, 0, 2, 2, 1 })) << BoxText(out);
   // A zero width would be a division by zero in the scaling, so the result falls back to the
   // destination origin.
   const SVGA3dBox empty = { 0, 0, 0, 0, 4, 1 };
   SVGA3dBox_ScaleBox(&empty, &dst, &box, &out);
   EXPECT_EQ(out.x, 10u);
   EXPECT_EQ(out.w, 0u) << "an empty source extent scales to an empty extent";

   // With equal extents the mapping is a pure shift: (1, 2) becomes (21, 22).
   const SVGA3dBox same = { 20, 20, 0, 4, 4, 1 };
   const SVGA3dPoint p = { 1, 2, 0 };
   SVGA3dPoint po;
   SVGA3dBox_ScalePoint(&src, &same, &p, &po);
   EXPECT_EQ(po.x, 21);
   EXPECT_EQ(po.y, 22);
   SVGA3dBox_ScalePoint(&src, &dst, &p, &po);
   EXPECT_EQ(po.x, 12);
   EXPECT_EQ(po.y, 14);
}

TEST(SVGA3dSurfaceSmall, RectFromRect)
{
   // The input is left, top, right, bottom; the output is an origin with an extent. The flag tells
   // whether a negative edge had to be cut, so the inverted rectangle is empty and still returns
   // true.
   const struct {
      const char *name;
      Rect r;
      SVGA3dRect want;
      bool unclamped;
   } cases[] = {
      { "a plain rectangle", { 1, 2, 11, 6 }, { 1, 2, 10, 4 }, true },
      { "a negative left edge is cut off", { -5, 0, 10, 4 }, { 0, 0, 10, 4 }, false },
      { "a rectangle left of 0 is empty", { -5, 0, -1, 4 }, { 0, 0, 0, 4 }, false },
      { "an inverted rectangle is empty", { 4, 4, 2, 2 }, { 4, 4, 0, 0 }, true },
   };
   for (const auto &c : cases) {
      SVGA3dRect out;
      EXPECT_EQ(SVGA3dRect_FromRect(&c.r, &out), c.unclamped) << c.name;
      EXPECT_EQ(memcmp(&out, &c.want, sizeof out), 0) << c.name;
   }
}

TEST(SVGA3dSurfaceSmall, ImageRecordsAndByteViews)
{
   uint8_t pixels[64];
   // The slice pitch starts at 0 and FillImageInfo derives it later, as 16 bytes * 4 rows = 64.
   SVGA3dSurfaceImage img = { SVGA3D_A8R8G8B8, { 4, 4, 1 }, 16, 0, pixels };
   ImageInfo info;
   // The filler bytes make a field that the conversion forgets stand out.
   memset(&info, 0xAB, sizeof info);
   SVGA3dSurface_ImageToImageInfo(&img, &info);
   EXPECT_EQ(info.width, 4u);
   EXPECT_EQ(info.depth, 24u);
   EXPECT_EQ(info.bpp, 32u);
   EXPECT_EQ(info.bytesPerLine, 16u);
   EXPECT_EQ(info.pixels, pixels);
   // For this 32-bit format the colour count and the first palette entries carry the channel
   // masks: red here, then blue and green.
   EXPECT_EQ(info.numColors, 0x00FF0000u);
   EXPECT_EQ(info.palette[0], 0x000000FFu);
   EXPECT_EQ(info.palette[1], 0x0000FF00u);
   EXPECT_EQ(info.palette[2], 0u) << "the rest of the record is cleared";

   SVGA3dSurface_FillImageInfo(&img);
   EXPECT_EQ(img.slicePitch, 64u);

   SVGA3dSurfaceImage bytes;
   // The byte view describes the same memory with one byte per texel, so its width is 4 * 4 = 16
   // and its height stays at 4 rows.
   SVGA3dSurface_ByteViewImage(&img, &bytes);
   EXPECT_EQ(bytes.format, SVGA3D_R8_UINT);
   EXPECT_EQ(bytes.size.width, 16u);
   EXPECT_EQ(bytes.size.height, 4u);

   // The texels cover blocks (1, 1) to (2, 2). A block has 8 bytes, the size of two 4-byte texels,
   // so the x values double to 2 and 4 while each block row counts as one row.
   const SVGA3dBox texels = { 4, 4, 0, 8, 8, 1 };
   SVGA3dBox out;
   SVGA3dSurface_ConvertBoxFormat(SVGA3D_DXT1, &texels, SVGA3D_A8R8G8B8, &out);
   EXPECT_TRUE(SameBox(out, SVGA3dBox{ 2, 1, 0, 4, 2, 1 })) << BoxText(out);
   // Going back, byte 8 is block 1 and so texel 4, 16 bytes are two blocks or 8 texels, and each
   // row stands for 4 texel rows.
   const SVGA3dBox dxtBytes = { 8, 1, 0, 16, 2, 1 };
   SVGA3dSurface_BytesToBox(SVGA3D_DXT1, &dxtBytes, &out);
   EXPECT_TRUE(SameBox(out, SVGA3dBox{ 4, 4, 0, 8, 8, 1 })) << BoxText(out);

   // Nonzero starting words show that the record is cleared behind its id.
   uint32_t rec[4] = { 9, 9, 9, 9 };
   SVGA3d_InitIdRecord(42, rec);
   EXPECT_EQ(rec[0], 42u);
   EXPECT_EQ(rec[3], 0u);
   const uint32_t pair[2] = { 40, 2 };
   EXPECT_EQ(SVGA3d_SumPair(pair), 42u);
}

} // namespace
