/*
 * svga3dBlt.cpp --
 *
 *    The software copy engine: clips a copy box, chooses one converter for
 *    the format pair (first match of a fixed list, outside the slice and
 *    row loops), and runs it once per slice on single-slice views. Also the
 *    overlap-safe copy inside one image, raw copies between block-compatible
 *    formats and the convertibility predicates.
 *
 *    Formats come from the guest: SVGA3dBlt_CanConvert is the callers' only
 *    guard, so it refuses every pair whose chosen path would reach a format
 *    the texel codec cannot address.
 */
#include "svga3dBlt.h"

#include <string.h>

#include <initializer_list>

#include "raster.h"
#include "sDraw.h"
#include "sDrawInt.h"
#include "svga3dBltInt.h"
#include "vm_assert.h"

namespace {

// The kind of work the chosen converter does. SVGA3dBlt_CanConvert asks about codec support for
// TEXELS_RAW and TEXELS; the other paths pass without that test.
enum class BltPath {
   BUFFER,
   CONVERTER,       /* a dedicated converter of known-good formats */
   COPY_BLOCKS,
   TEXELS_RAW,
   TEXELS,
};

// True when f shares its bit layout with at least one listed format, so the predicates below also
// accept aliases that their lists do not name.
bool
BltAnyBitCompat(SVGA3dSurfaceFormat f, std::initializer_list<SVGA3dSurfaceFormat> list)
{
   for (SVGA3dSurfaceFormat g : list) {
      if (SVGA3dBltBitCompat(f, g)) {
         return true;
      }
   }
   return false;
}

// Each format here gets a depth of 32, 16 or 15 from SVGA3dBlt_RasterDepth. A format added to this
// list needs its depth added there as well, or Raster would be told 8.
bool
BltIsRaster(SVGA3dSurfaceFormat f)
{
   return BltAnyBitCompat(f, { SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, SVGA3D_R5G6B5,
                               SVGA3D_X1R5G5B5, SVGA3D_A1R5G5B5, SVGA3D_B8G8R8A8_UNORM,
                               SVGA3D_B8G8R8X8_UNORM });
}

bool
BltRasterHasAlpha(SVGA3dSurfaceFormat f)
{
   return BltAnyBitCompat(f, { SVGA3D_A8R8G8B8, SVGA3D_A1R5G5B5, SVGA3D_B8G8R8A8_UNORM });
}

// SVGA3D_A4R4G4B4 counts here but is absent from the raster list, so its copies to 32-bit formats
// go to the dedicated 16-bit converter.
bool
BltIs16Bit(SVGA3dSurfaceFormat f)
{
   return BltAnyBitCompat(f, { SVGA3D_R5G6B5, SVGA3D_X1R5G5B5, SVGA3D_A1R5G5B5,
                               SVGA3D_A4R4G4B4 });
}

bool
BltIs32RGBA(SVGA3dSurfaceFormat f)
{
   return BltAnyBitCompat(f, { SVGA3D_R8G8B8A8_UNORM, SVGA3D_A8R8G8B8 });
}

bool
BltIsPlanar(SVGA3dSurfaceFormat f)
{
   return (SVGA3dBltDesc(f)->blockDesc & SVGA3DBLOCKDESC_PLANAR_YUV) != 0;
}

bool
Blt1x1(SVGA3dSurfaceFormat f)
{
   const SVGA3dSurfaceDesc *d = SVGA3dBltDesc(f);
   return d->blockWidth == 1 && d->blockHeight == 1;
}

// Compressed formats with the same result may exchange blocks byte for byte: 102 and 136 both give
// 101. Formats 15 to 19, 108 and 111 match only themselves. A listed format never matches an
// unlisted one, which gives 0.
uint32_t
BltCompressionFamily(SVGA3dSurfaceFormat f)
{
   if ((f >= 15 && f <= 19) || f == 108 || f == 111) {
      return f;
   }
   switch (f) {
   case 101: case 102: case 136: return 101;
   case 103: case 104: case 137: return 103;
   case 105: case 106: case 138: return 105;
   case 107: case 109: case 143: return 107;
   case 110: case 112: case 144: return 110;
   case 146: case 147: case 148: return 146;
   case 149: case 150: case 151: return 149;
   default: return 0;
   }
}

SVGA3dSize
BltBlockSize(const SVGA3dSurfaceDesc *d)
{
   return SVGA3dSize{ d->blockWidth, d->blockHeight, d->blockDepth };
}

// Sends a box at the origin through the block conversion, so that image sizes and copy boxes round
// in the same way.
SVGA3dSize
BltSizeInBlocks(const SVGA3dSurfaceDesc *d, const SVGA3dSize *size)
{
   SVGA3dBox whole = { 0, 0, 0, size->width, size->height, size->depth };
   SVGA3dBox blocks;
   SVGA3dSize bs = BltBlockSize(d);
   SVGA3dSurface_BoxToBlocks(&bs, &whole, &blocks);
   return SVGA3dSize{ blocks.w, blocks.h, blocks.d };
}

/* The box widened to the block grid of blockSize, back in texels. */
void
BltWidenToBlocks(const SVGA3dSize *bs, const SVGA3dCopyBox *box, SVGA3dCopyBox *out)
{
   SVGA3dCopyBox b;
   SVGA3dSurface_CopyBoxToBlocks(bs, box, &b);
   // One block size scales both the source and the destination coordinates. The result may reach
   // past either image, so it has to be clipped again before use.
   out->x = b.x * bs->width;
   out->y = b.y * bs->height;
   out->z = b.z * bs->depth;
   out->w = b.w * bs->width;
   out->h = b.h * bs->height;
   out->d = b.d * bs->depth;
   out->srcx = b.srcx * bs->width;
   out->srcy = b.srcy * bs->height;
   out->srcz = b.srcz * bs->depth;
}

uint8_t *
BltAt(const SVGA3dSurfaceImage *image, uint32_t x, uint32_t y, uint32_t bytesPerBlock)
{
   // x and y count blocks. The casts come before the multiplications because the products can pass
   // 32 bits: row 70000 at a pitch of 65536 starts at byte 4587520000.
   return (uint8_t *)image->data + (size_t)y * image->rowPitch + (size_t)x * bytesPerBlock;
}

/*
 * The converter for a pair, first match wins. *path tells what kind of
 * work it is, for the guard in SVGA3dBlt_CanConvert.
 */
SVGA3dBltConverter
BltChooseConverter(SVGA3dSurfaceFormat s, SVGA3dSurfaceFormat d, BltPath *path)
{
   auto bc = SVGA3dBltBitCompat;
   *path = BltPath::CONVERTER;

   // Raster is given depths, not formats, so a destination with alpha qualifies only if the source
   // has alpha at the same depth. A8R8G8B8 to R5G6B5 stays here; A8R8G8B8 to A1R5G5B5, 32 against
   // 15, goes on to the later tests.
   if (BltIsRaster(s) && BltIsRaster(d) &&
       (!BltRasterHasAlpha(d) ||
        (BltRasterHasAlpha(s) && SVGA3dBlt_RasterDepth(s) == SVGA3dBlt_RasterDepth(d)))) {
      return SVGA3dBlt_RasterConvert;
   }
   // CopyRows takes texel coordinates as block coordinates, which holds only for 1 x 1 blocks.
   // Larger non-planar blocks of compatible formats reach SVGA3dBlt_CopyBlocks further down.
   if (bc(s, d) && Blt1x1(s)) {
      return SVGA3dBlt_CopyRows;
   }
   // This test and the next compare exact format numbers, so aliases do not match. The next one
   // holds the same four pairs with the roles swapped.
   if ((s == 46 && d == 49) || (s == 122 && d == 50) || (s == 47 && d == 51) ||
       (s == 48 && d == 52)) {
      return SVGA3dBlt_RGBA32ToRGB32;
   }
   if ((d == 46 && s == 49) || (d == 122 && s == 50) || (d == 47 && s == 51) ||
       (d == 48 && s == 52)) {
      return SVGA3dBlt_RGB32ToRGBA32;
   }
   if (BltIs16Bit(s) && (BltIs32RGBA(d) || bc(d, SVGA3D_X8R8G8B8))) {
      return SVGA3dBlt_16BitToRGBA8;
   }
   if (bc(s, SVGA3D_LUMINANCE8_ALPHA8) && (BltIs32RGBA(d) || bc(d, SVGA3D_X8R8G8B8))) {
      return SVGA3dBlt_L8A8ToRGBA32;
   }
   if (bc(s, SVGA3D_R8G8B8A8_UNORM) && BltIs16Bit(d)) {
      return SVGA3dBlt_RGBA8To16Bit;
   }
   if (s == SVGA3D_Z_D24X8 && d == SVGA3D_R24_UNORM_X8) {
      return SVGA3dBlt_D24X8ToR24X8;
   }
   // Pairs with a YUV converter of their own are tested before the general video tests. Since the
   // first match wins, moving the general tests up could take pairs away from them.
   if (s == SVGA3D_YV12 && bc(d, SVGA3D_X8R8G8B8)) {
      return SVGA3dBlt_YV12ToXRGB;
   }
   if (s == SVGA3D_YV12 && d == SVGA3D_NV12) {
      return SVGA3dBlt_YV12ToNV12;
   }
   if (s == SVGA3D_NV12 && d == SVGA3D_YV12) {
      return SVGA3dBlt_NV12ToYV12;
   }
   if (s == SVGA3D_UYVY && bc(d, SVGA3D_X8R8G8B8)) {
      return SVGA3dBlt_UYVYToXRGB;
   }
   if (s == SVGA3D_YUY2 && bc(d, SVGA3D_X8R8G8B8)) {
      return SVGA3dBlt_YUY2ToXRGB;
   }
   if (SVGA3dBlt_IsVideoFormat(s) && SVGA3dBlt_IsBGRA32(d)) {
      return SVGA3dBlt_VideoToRGB32;
   }
   if (SVGA3dBlt_IsBGRA32(s) && SVGA3dBlt_IsVideoFormat(d)) {
      return SVGA3dBlt_RGB32ToVideo;
   }
   // SVGA3dBlt_SameLayout refuses planar formats, so a planar copy to its own format has to be
   // caught before that test.
   if (BltIsPlanar(s) && s == d) {
      return SVGA3dBlt_CopyPlanar;
   }
   bool sPlanar = s == SVGA3D_NV12 || s == SVGA3D_YV12;
   bool dPlanar = d == SVGA3D_NV12 || d == SVGA3D_YV12;
   bool sPacked = s == SVGA3D_UYVY || s == SVGA3D_YUY2;
   bool dPacked = d == SVGA3D_UYVY || d == SVGA3D_YUY2;
   if ((sPlanar && dPacked) || (sPacked && dPlanar)) {
      return SVGA3dBlt_PlanarPackedYUV;
   }
   if (sPacked && dPacked && s != d) {
      return SVGA3dBlt_SwapPackedYUV;
   }
   if (s == SVGA3D_CxV8U8 && d == SVGA3D_Q8W8V8U8) {
      return SVGA3dBlt_CxV8U8ToQ8W8V8U8;
   }
   // A pair of these formats gets this far only when the source lacks alpha; with alpha on both
   // sides the raster test has already taken it.
   if (bc(s, SVGA3D_X8R8G8B8) && bc(d, SVGA3D_A8R8G8B8)) {
      return SVGA3dBlt_XRGBToARGB;
   }
   if ((bc(s, SVGA3D_R8G8B8A8_UNORM) && (bc(d, SVGA3D_A8R8G8B8) || bc(d, SVGA3D_X8R8G8B8))) ||
       (bc(s, SVGA3D_A8R8G8B8) && bc(d, SVGA3D_R8G8B8A8_UNORM))) {
      return SVGA3dBlt_SwapRedBlue32;
   }
   // Left for pairs without a converter of their own. Blocks move whole and are never decoded,
   // which is how compressed formats of one family are copied.
   if (SVGA3dBlt_SameLayout(s, d)) {
      *path = BltPath::COPY_BLOCKS;
      return SVGA3dBlt_CopyBlocks;
   }
   // The raw loop moves one texel by stepping one block, so both formats need 1 x 1 blocks. Other
   // pairs are addressed by texel coordinates through SDraw_Get and SDraw_Put.
   if (Blt1x1(s) && Blt1x1(d)) {
      *path = BltPath::TEXELS_RAW;
      return SVGA3dBlt_ConvertTexelsRaw;
   }
   *path = BltPath::TEXELS;
   return SVGA3dBlt_ConvertTexels;
}

/*
 * The copy box in whole blocks of the destination format, clipped to both
 * images; false when nothing of it is left.
 */
bool
BltClipBlocks(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
              const SVGA3dCopyBox *box, SVGA3dCopyBox *c)
{
   const SVGA3dSurfaceDesc *dd = SVGA3dBltDesc(dst->format);
   SVGA3dSize sSize = BltSizeInBlocks(SVGA3dBltDesc(src->format), &src->size);
   SVGA3dSize dSize = BltSizeInBlocks(dd, &dst->size);
   SVGA3dSize bs = BltBlockSize(dd);
   SVGA3dCopyBox blocks;
   // The destination's block grid is applied to both images, so this suits only pairs with equal
   // block dimensions. Clipping is done in blocks too, against both image sizes in blocks.
   SVGA3dSurface_CopyBoxToBlocks(&bs, box, &blocks);
   return SVGA3dSurface_ClipCopyBox(&sSize, &dSize, &blocks, c);
}

/* One memmove per block row, in the order that never reads a written row. */
void
SVGA3dBlt_MoveRowsWithin(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                         const SVGA3dCopyBox *box)
{
   const SVGA3dSurfaceDesc *dd = SVGA3dBltDesc(dst->format);
   SVGA3dCopyBox c;
   if (!BltClipBlocks(src, dst, box, &c)) {
      return;
   }
   size_t n = (size_t)dd->bytesPerBlock * c.w;
   for (uint32_t i = 0; i < c.h; i++) {
      // Rows that move down are taken bottom first: with srcy 0, y 1 and h 3, r runs 2, 1, 0, so
      // row 1 is read before it is overwritten. Overlap within a row is left to memmove.
      uint32_t r = c.srcy < c.y ? c.h - 1 - i : i;
      memmove(BltAt(dst, c.x, c.y + r, dd->bytesPerBlock),
              BltAt(src, c.srcx, c.srcy + r, dd->bytesPerBlock), n);
   }
}

} // namespace

const SVGA3dSurfaceDesc *
SVGA3dBltDesc(SVGA3dSurfaceFormat format)
{
   // A format number past the table stops here, so a predicate that has to answer false for one
   // must test the range before asking for a descriptor.
   VERIFY(format < SVGA3D_FORMAT_MAX);
   return &g_SVGA3dSurfaceDescs[format];
}

bool
SVGA3dBltBitCompat(SVGA3dSurfaceFormat a, SVGA3dSurfaceFormat b)
{
   return SVGA3dSurface_FormatsBitCompatible(a, b);
}

// Depth 15 is kept apart from 16 because both take two bytes per pixel but place their channels
// differently. Whatever is not listed counts as 8.
uint32_t
SVGA3dBlt_RasterDepth(SVGA3dSurfaceFormat f)
{
   if (BltAnyBitCompat(f, { SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, SVGA3D_R8G8B8A8_UNORM,
                            SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8X8_UNORM,
                            SVGA3D_B8G8R8A8_UNORM_SRGB })) {
      return 32;
   }
   if (SVGA3dBltBitCompat(f, SVGA3D_R5G6B5)) {
      return 16;
   }
   if (BltAnyBitCompat(f, { SVGA3D_X1R5G5B5, SVGA3D_A1R5G5B5 })) {
      return 15;
   }
   return 8;
}

// Tells whether blocks can be copied byte for byte. The order of the arguments matters: the last
// test compares only the channels dst declares, so a channel that src alone has does not prevent
// the copy.
bool
SVGA3dBlt_SameLayout(SVGA3dSurfaceFormat src, SVGA3dSurfaceFormat dst)
{
   if (BltIsPlanar(src) || BltIsPlanar(dst)) {
      return false;
   }
   if (SVGA3dBltBitCompat(src, dst)) {
      return true;
   }
   const SVGA3dSurfaceDesc *s = SVGA3dBltDesc(src);
   const SVGA3dSurfaceDesc *d = SVGA3dBltDesc(dst);
   if (s->bytesPerBlock != d->bytesPerBlock || s->blockWidth != d->blockWidth ||
       s->blockHeight != d->blockHeight || s->blockDepth != d->blockDepth) {
      return false;
   }
   // Equal block sizes do not prove equal encoding, so the family decides. This stands before the
   // typeless test, so a compressed typeless format still matches only within its family.
   if ((s->blockDesc | d->blockDesc) & SVGA3DBLOCKDESC_COMPRESSED) {
      return BltCompressionFamily(src) == BltCompressionFamily(dst);
   }
   if ((s->blockDesc | d->blockDesc) & SVGA3DBLOCKDESC_TYPELESS) {
      return true;
   }
   if ((s->blockDesc & 0x6040) && (d->blockDesc & 0x6040) &&
       (s->blockDesc & 0x16040) == (d->blockDesc & 0x16040)) {
      static const struct { uint32_t flag; int slot; } channels[] = {
         { SVGA3DBLOCKDESC_BLUE, 0 }, { SVGA3DBLOCKDESC_RED, 2 },
         { SVGA3DBLOCKDESC_GREEN, 1 }, { SVGA3DBLOCKDESC_ALPHA, 3 },
      };
      // The slots index bytes starting at blue, so bitDepth and bitOffset must each hold blue,
      // green, red and alpha in that order without gaps.
      const uint8_t *sDepth = &s->bitDepth.blue, *dDepth = &d->bitDepth.blue;
      const uint8_t *sOff = &s->bitOffset.blue, *dOff = &d->bitOffset.blue;
      for (const auto &ch : channels) {
         if ((d->blockDesc & ch.flag) &&
             (sDepth[ch.slot] != dDepth[ch.slot] || sOff[ch.slot] != dOff[ch.slot])) {
            return false;
         }
      }
      return true;
   }
   return false;
}

bool
SVGA3dBlt_CanConvert(SVGA3dSurfaceFormat src, SVGA3dSurfaceFormat dst)
{
   /* The invalid format has no bytes: a copy of it would be a null memcpy. */
   if (src >= SVGA3D_FORMAT_MAX || dst >= SVGA3D_FORMAT_MAX || src == SVGA3D_FORMAT_INVALID ||
       dst == SVGA3D_FORMAT_INVALID) {
      return false;
   }
   if ((src == SVGA3D_BUFFER) != (dst == SVGA3D_BUFFER)) {
      return false;
   }
   // CopyBox has a plain byte copy for two buffers, so neither layout nor codec matters.
   if (src == SVGA3D_BUFFER) {
      return true;
   }
   const SVGA3dSurfaceDesc *s = SVGA3dBltDesc(src);
   const SVGA3dSurfaceDesc *d = SVGA3dBltDesc(dst);
   if (!(s->blockDesc & SVGA3DBLOCKDESC_TYPELESS) && !(d->blockDesc & SVGA3DBLOCKDESC_TYPELESS) &&
       ((s->blockDesc ^ d->blockDesc) & SVGA3DBLOCKDESC_BUFFER)) {
      return false;
   }
   // When the layouts differ, both formats must be accessible to the drawing code, even for a pair
   // that has a dedicated converter.
   if (!SVGA3dBlt_SameLayout(src, dst) &&
       !(SDraw_IsAccessibleFormat(src) && SDraw_IsAccessibleFormat(dst))) {
      return false;
   }
   /* Refuse what the chosen path could only copy by stopping the program. */
   BltPath path;
   // Only the path is wanted; the converter is dropped. Using the same chooser as
   // SVGA3dSurface_CopyBox keeps this answer in step with what a copy will run when converters are
   // added or reordered.
   BltChooseConverter(src, dst, &path);
   switch (path) {
   case BltPath::TEXELS_RAW:
      return SDrawRawSupported(src) && SDrawRawSupported(dst);
   case BltPath::TEXELS:
      return SDrawAddressable(src) && SDrawAddressable(dst);
   default:
      return true;
   }
}

bool
SVGA3dBlt_TakesTexelPath(SVGA3dSurfaceFormat src, SVGA3dSurfaceFormat dst)
{
   BltPath path;
   BltChooseConverter(src, dst, &path);
   return path == BltPath::TEXELS || path == BltPath::TEXELS_RAW;
}

// Stricter than SVGA3dBlt_CanConvert: the formats must also agree on colour, depth and bump use
// and on how numbers are stored. A typeless format on either side waives both demands, and D24X8
// to R24_UNORM_X8 is let through as a depth to colour exception.
bool
SVGA3dBlt_CanConvertStorage(SVGA3dSurfaceFormat src, SVGA3dSurfaceFormat dst)
{
   if (!SVGA3dBlt_CanConvert(src, dst)) {
      return false;
   }
   uint32_t s = SVGA3dBltDesc(src)->blockDesc;
   uint32_t d = SVGA3dBltDesc(dst)->blockDesc;
   if ((s | d) & SVGA3DBLOCKDESC_TYPELESS) {
      return true;
   }
   if (src == SVGA3D_Z_D24X8 && dst == SVGA3D_R24_UNORM_X8) {
      return true;
   }
   if ((s ^ d) & (SVGA3DBLOCKDESC_COLOR | SVGA3DBLOCKDESC_DEPTH | SVGA3DBLOCKDESC_BUMP)) {
      return false;
   }
   enum { NORMALISED, SIGNED, UNSIGNED };
   // Depth formats, formats flagged NORM and formats with neither integer flag all count as
   // normalised. A plain SINT and a plain UINT format therefore differ from each other and from
   // normalised ones.
   auto storage = [](uint32_t bd) {
      if ((bd & SVGA3DBLOCKDESC_DEPTH) ||
          !(bd & (SVGA3DBLOCKDESC_SINT | SVGA3DBLOCKDESC_UINT)) || (bd & SVGA3DBLOCKDESC_NORM)) {
         return NORMALISED;
      }
      return (bd & SVGA3DBLOCKDESC_SINT) ? SIGNED : UNSIGNED;
   };
   return storage(s) == storage(d);
}

bool
SVGA3dSurface_CanCopyFormats(SVGA3dSurfaceFormat src, SVGA3dSurfaceFormat dst,
                             const uint64_t *formatSets)
{
   if (!SVGA3dSurface_FormatSetsAllowCopy(src, dst, formatSets) ||
       !SVGA3dBlt_CanConvertStorage(src, dst)) {
      return false;
   }
   return true;
}

bool
SVGA3dSurface_SameBlockSize(SVGA3dSurfaceFormat a, SVGA3dSurfaceFormat b)
{
   if (a == b) {
      return true;
   }
   // Planar and buffer formats match only themselves, through the equality test above. The range
   // test has to precede BltIsPlanar, which looks up the descriptor.
   if (a >= SVGA3D_FORMAT_MAX || b >= SVGA3D_FORMAT_MAX || BltIsPlanar(a) || BltIsPlanar(b) ||
       a == SVGA3D_BUFFER || b == SVGA3D_BUFFER) {
      return false;
   }
   return SVGA3dSurface_SameBlockLayout(SVGA3dBltDesc(a), SVGA3dBltDesc(b));
}

// Source and destination must not overlap, because several paths use memcpy;
// SVGA3dSurface_CopyBoxWithin handles overlap inside one image. The format pair should have passed
// SVGA3dBlt_CanConvert first.
void
SVGA3dSurface_CopyBox(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                      const SVGA3dCopyBox *copyBox)
{
   SVGA3dCopyBox box;
   if (!SVGA3dSurface_ClipCopyBox(&src->size, &dst->size, copyBox, &box)) {
      return;
   }
   if (src->format == SVGA3D_BUFFER && dst->format == SVGA3D_BUFFER) {
      // In a buffer x and w count bytes. The box is one run, so its height and depth matter only
      // to the clip.
      memcpy((uint8_t *)dst->data + box.x, (const uint8_t *)src->data + box.srcx, box.w);
      return;
   }
   BltPath path;
   SVGA3dBltConverter convert = BltChooseConverter(src->format, dst->format, &path);

   SVGA3dSurfaceImage s = *src;
   SVGA3dSurfaceImage d = *dst;
   s.size.depth = 1;
   d.size.depth = 1;
   // The slice offsets move into the data pointers, and box.z and box.srcz then drop to 0, or they
   // would count twice. With srcz 2 and a slice pitch of 4096 the source starts 8192 bytes in. The
   // slice count is saved before box.d becomes 1.
   s.data = (uint8_t *)src->data + (size_t)box.srcz * src->slicePitch;
   d.data = (uint8_t *)dst->data + (size_t)box.z * dst->slicePitch;
   uint32_t slices = box.d;
   box.z = box.srcz = 0;
   box.d = 1;
   for (uint32_t i = 0; i < slices; i++) {
      convert(&s, &d, &box);
      s.data = (uint8_t *)s.data + src->slicePitch;
      d.data = (uint8_t *)d.data + dst->slicePitch;
   }
}

void
SVGA3dSurface_CopyBoxes(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                        const SVGA3dCopyBox *copyBoxes, uint32_t count)
{
   // Boxes run in order and are clipped one by one; a box with nothing left is skipped and the
   // rest still run.
   for (uint32_t i = 0; i < count; i++) {
      SVGA3dSurface_CopyBox(src, dst, &copyBoxes[i]);
   }
}

void
SVGA3dSurface_CopyBoxWithin(const SVGA3dSurfaceImage *image, const SVGA3dCopyBox *copyBox)
{
   SVGA3dCopyBox box;
   if (!SVGA3dSurface_ClipCopyBox(&image->size, &image->size, copyBox, &box)) {
      return;
   }
   /*
    * Copies go by whole blocks, so texel boxes that do not overlap can
    * still share blocks: the test is made on the box in blocks. Planar
    * images go piece by piece whether they overlap or not: chroma rounds
    * out to whole 2 x 2 texel groups, so the chroma of two boxes side by
    * side at an odd edge shares bytes.
    */
   SVGA3dSize bs = BltBlockSize(SVGA3dBltDesc(image->format));
   SVGA3dCopyBox blocks;
   SVGA3dSurface_CopyBoxToBlocks(&bs, &box, &blocks);
   // With no block shared, the ordinary copy gives the same result and can use its faster row
   // paths.
   if (!BltIsPlanar(image->format) && !SVGA3dCopyBox_Overlaps(&blocks)) {
      SVGA3dSurface_CopyBox(image, image, &box);
      return;
   }
   if (BltIsPlanar(image->format)) {
      SVGA3dSurfaceImage view;
      SVGA3dCopyBox pieces[SVGA3D_PLANAR_MAX_BOXES];
      SVGA3dSurface_ByteViewImage(image, &view);
      uint32_t n = SVGA3dSurface_SplitPlanarCopyBox(image->format, &image->size, &image->size,
                                                    &box, pieces);
      for (uint32_t i = 0; i < n; i++) {
         // Each piece comes back through this function on the byte view, so it gets its own
         // overlap test and its own copy order.
         SVGA3dSurface_CopyBoxWithin(&view, &pieces[i]);
      }
      return;
   }
   // Slices that move to higher z are taken last first: with srcz 0, z 1 and d 3, k runs 2, 1, 0,
   // so slice 1 is read before it is overwritten. When z equals srcz, the row order in
   // SVGA3dBlt_MoveRowsWithin settles the overlap.
   bool backwards = box.z > box.srcz;
   for (uint32_t i = 0; i < box.d; i++) {
      uint32_t k = backwards ? box.d - 1 - i : i;
      SVGA3dSurfaceImage s = *image;
      SVGA3dSurfaceImage d = *image;
      s.size.depth = d.size.depth = 1;
      s.data = (uint8_t *)image->data + (size_t)(box.srcz + k) * image->slicePitch;
      d.data = (uint8_t *)image->data + (size_t)(box.z + k) * image->slicePitch;
      SVGA3dCopyBox slice = box;
      slice.z = slice.srcz = 0;
      slice.d = 1;
      SVGA3dBlt_MoveRowsWithin(&s, &d, &slice);
   }
}

// Tells whether two boxes hold the same blocks in different formats. A 16 x 16 box of 4 x 4 blocks
// with 8 bytes each has 4 x 4 blocks, 128 bytes, and pairs with a 4 x 4 box of 8-byte texels.
bool
SVGA3dBlt_CanCopyRaw(SVGA3dSurfaceFormat srcFormat, const SVGA3dSize *srcSize,
                     const SVGA3dBox *srcBox, SVGA3dSurfaceFormat dstFormat,
                     const SVGA3dSize *dstSize, const SVGA3dBox *dstBox)
{
   if (srcFormat >= SVGA3D_FORMAT_MAX || dstFormat >= SVGA3D_FORMAT_MAX) {
      return false;
   }
   if (BltIsPlanar(srcFormat) || BltIsPlanar(dstFormat)) {
      return srcFormat == dstFormat && srcBox->w == dstBox->w && srcBox->h == dstBox->h &&
             srcBox->d == dstBox->d;
   }
   if (srcFormat == SVGA3D_BUFFER || dstFormat == SVGA3D_BUFFER) {
      return srcFormat == dstFormat;
   }
   const SVGA3dSurfaceDesc *s = SVGA3dBltDesc(srcFormat);
   const SVGA3dSurfaceDesc *d = SVGA3dBltDesc(dstFormat);
   SVGA3dSize sbs = BltBlockSize(s), dbs = BltBlockSize(d);
   if (!SVGA3dSurface_BoxIsBlockAligned(&sbs, srcSize, srcBox) ||
       !SVGA3dSurface_BoxIsBlockAligned(&dbs, dstSize, dstBox)) {
      return false;
   }
   SVGA3dSize se = { srcBox->w, srcBox->h, srcBox->d };
   SVGA3dSize de = { dstBox->w, dstBox->h, dstBox->d };
   if (SVGA3dSurface_CalcTotalSize(srcFormat, &se, 1, 1, 1, 0) !=
       SVGA3dSurface_CalcTotalSize(dstFormat, &de, 1, 1, 1, 0)) {
      return false;
   }
   // Equal byte totals are not enough: 8 x 2 and 4 x 4 texels of one format both hold 16 blocks,
   // but their rows do not line up.
   SVGA3dSize sb = BltSizeInBlocks(s, &se), db = BltSizeInBlocks(d, &de);
   return sb.width == db.width && sb.height == db.height && sb.depth == db.depth;
}

void
SVGA3dBlt_CopyBoxRaw(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                     const SVGA3dBox *srcBox, const SVGA3dBox *dstBox)
{
   VERIFY(SVGA3dBlt_CanCopyRaw(src->format, &src->size, srcBox, dst->format, &dst->size,
                               dstBox));
   if (SVGA3dBox_SameExtent(srcBox, dstBox)) {
      SVGA3dSurfaceImage as = *src;
      // Under the destination's format both sides are equal, so CopyBox moves the bits and
      // converts nothing.
      as.format = dst->format;
      SVGA3dCopyBox box = { dstBox->x, dstBox->y, dstBox->z, dstBox->w, dstBox->h, dstBox->d,
                            srcBox->x, srcBox->y, srcBox->z };
      SVGA3dSurface_CopyBox(&as, dst, &box);
      return;
   }
   const SVGA3dSurfaceDesc *s = SVGA3dBltDesc(src->format);
   const SVGA3dSurfaceDesc *d = SVGA3dBltDesc(dst->format);
   SVGA3dSurfaceImage sv = *src, dv = *dst;
   SVGA3dSize sBlocks = BltSizeInBlocks(s, &src->size);
   SVGA3dSize dBlocks = BltSizeInBlocks(d, &dst->size);
   // From here the copy is one of bytes: widths and x offsets are scaled by bytesPerBlock, while
   // rows and slices count blocks. The pitches carry over from the original images.
   sv.format = dv.format = SVGA3D_R8_UINT;
   sv.size = { s->bytesPerBlock * sBlocks.width, sBlocks.height, sBlocks.depth };
   dv.size = { d->bytesPerBlock * dBlocks.width, dBlocks.height, dBlocks.depth };
   // Extents round up so that a block cut off by the image edge is still copied: w 2 in blocks of
   // 4 gives (2 + 3) / 4 = 1.
   auto ceilDiv = [](uint32_t a, uint32_t b) { return (a + b - 1) / b; };
   SVGA3dCopyBox box;
   box.x = d->bytesPerBlock * (dstBox->x / d->blockWidth);
   box.y = dstBox->y / d->blockHeight;
   box.z = dstBox->z / d->blockDepth;
   // One extent serves both sides. SVGA3dBlt_CanCopyRaw has shown equal block counts and equal
   // totals, so a row has the same number of bytes in each image.
   box.w = d->bytesPerBlock * ceilDiv(dstBox->w, d->blockWidth);
   box.h = ceilDiv(dstBox->h, d->blockHeight);
   box.d = ceilDiv(dstBox->d, d->blockDepth);
   // For blocks 4 texels wide with 8 bytes each, srcBox x 8 is block 2 and so byte 16 of the row.
   box.srcx = s->bytesPerBlock * (srcBox->x / s->blockWidth);
   box.srcy = srcBox->y / s->blockHeight;
   box.srcz = srcBox->z / s->blockDepth;
   SVGA3dSurface_CopyBox(&sv, &dv, &box);
}

void
SVGA3dBlt_CopyBoxMaybeRaw(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                          const SVGA3dCopyBox *copyBox, bool convert)
{
   // With convert false the pair must satisfy SVGA3dBlt_CanCopyRaw, because the raw copy stops the
   // program otherwise. Both boxes get the same extent from the one copy box.
   if (convert) {
      SVGA3dSurface_CopyBox(src, dst, copyBox);
      return;
   }
   SVGA3dBox srcBox = { copyBox->srcx, copyBox->srcy, copyBox->srcz,
                        copyBox->w, copyBox->h, copyBox->d };
   SVGA3dBox dstBox = { copyBox->x, copyBox->y, copyBox->z, copyBox->w, copyBox->h, copyBox->d };
   SVGA3dBlt_CopyBoxRaw(src, dst, &srcBox, &dstBox);
}

/* Same-layout copies, the raster path and the per-texel fallbacks. */

void
SVGA3dBlt_RasterConvert(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                        const SVGA3dCopyBox *box)
{
   // The chooser sends only raster formats here, so the depths are 32, 16 or 15 and the fallback
   // of 8 does not arise.
   Raster_ConvertPixels(dst->data, dst->rowPitch, (int)SVGA3dBlt_RasterDepth(dst->format),
                        src->data, src->rowPitch, (int)SVGA3dBlt_RasterDepth(src->format), false,
                        nullptr, box->srcx, box->srcy, box->x, box->y, box->w, box->h);
}

void
SVGA3dBlt_CopyRows(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                   const SVGA3dCopyBox *box)
{
   /* Raster's copy keeps whole rows at memory speed, whatever the blocks' relative placement. */
   Raster_CopyRect(dst->data, dst->rowPitch, src->data, src->rowPitch,
                   SVGA3dBltDesc(src->format)->bytesPerBlock, box->srcx, box->srcy, box->x,
                   box->y, box->w, box->h);
}

void
SVGA3dBlt_CopyBlocks(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                     const SVGA3dCopyBox *box)
{
   const SVGA3dSurfaceDesc *sd = SVGA3dBltDesc(src->format);
   const SVGA3dSurfaceDesc *dd = SVGA3dBltDesc(dst->format);
   SVGA3dCopyBox c;
   if (!BltClipBlocks(src, dst, box, &c)) {
      return;
   }
   for (uint32_t i = 0; i < c.h; i++) {
      // Equal layouts give equal block sizes, so the source's byte count fits the destination row
      // as well. The rows must not overlap, since this is memcpy.
      memcpy(BltAt(dst, c.x, c.y + i, dd->bytesPerBlock),
             BltAt(src, c.srcx, c.srcy + i, sd->bytesPerBlock),
             (size_t)sd->bytesPerBlock * c.w);
   }
}

// The split turns one texel box into boxes on byte views of the two images, which then run as
// ordinary copies. The array has room for SVGA3D_PLANAR_MAX_BOXES pieces.
void
SVGA3dBlt_CopyPlanar(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                     const SVGA3dCopyBox *box)
{
   SVGA3dSurfaceImage sv, dv;
   SVGA3dCopyBox pieces[SVGA3D_PLANAR_MAX_BOXES];
   SVGA3dSurface_ByteViewImage(src, &sv);
   SVGA3dSurface_ByteViewImage(dst, &dv);
   uint32_t n = SVGA3dSurface_SplitPlanarCopyBox(src->format, &src->size, &dst->size, box,
                                                 pieces);
   SVGA3dSurface_CopyBoxes(&sv, &dv, pieces, n);
}

void
SVGA3dBlt_ConvertTexelsRaw(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                           const SVGA3dCopyBox *box)
{
   const SVGA3dSurfaceDesc *sd = SVGA3dBltDesc(src->format);
   const SVGA3dSurfaceDesc *dd = SVGA3dBltDesc(dst->format);
   // CopyBox has already clipped the box, and with 1 x 1 blocks no rounding can push it outwards,
   // so plain pointer steps are enough.
   for (uint32_t i = 0; i < box->h; i++) {
      const uint8_t *s = BltAt(src, box->srcx, box->srcy + i, sd->bytesPerBlock);
      uint8_t *d = BltAt(dst, box->x, box->y + i, dd->bytesPerBlock);
      for (uint32_t j = 0; j < box->w; j++) {
         SDrawColor c = SDraw_GetRaw(s, sd);
         SDraw_PutRaw(d, dd, &c);
         s += sd->bytesPerBlock;
         d += dd->bytesPerBlock;
      }
   }
}

void
SVGA3dBlt_ConvertTexels(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                        const SVGA3dCopyBox *box)
{
   const SVGA3dSurfaceDesc *dd = SVGA3dBltDesc(dst->format);
   SVGA3dSize bs = BltBlockSize(dd);
   SVGA3dCopyBox wide, c;
   // A destination block of several texels is written whole, so the box grows to the block grid:
   // with blocks 2 texels wide, copying texel 3 covers texels 2 and 3. The wider box may pass an
   // image edge, hence the second clip.
   BltWidenToBlocks(&bs, box, &wide);
   if (!SVGA3dSurface_ClipCopyBox(&src->size, &dst->size, &wide, &c)) {
      return;
   }
   for (uint32_t i = 0; i < c.h; i++) {
      for (uint32_t j = 0; j < c.w; j++) {
         // The slice is 0 because CopyBox hands over one-slice views whose data pointers already
         // include z.
         SDrawColor color = SDraw_Get(src, c.srcx + j, c.srcy + i, 0);
         SDraw_Put(dst, c.x + j, c.y + i, 0, &color);
      }
   }
}
