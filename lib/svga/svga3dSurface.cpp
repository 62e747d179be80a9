/*
 * svga3dSurface.cpp --
 *
 *    Surface math on the SVGA3D format table: pitches, image, mip chain,
 *    array and surface sizes, subresource offsets, planar video splits,
 *    format families and compatibility, block boxes, clipping and box
 *    scaling. Called by the renderers and the host operations on their
 *    own threads; everything here is pure.
 *
 *    Every size is uint32 and saturates: a product or sum that does not fit
 *    becomes 0xFFFFFFFF, which callers treat as too large, so a guest that
 *    asks for a huge surface never gets a small wrapped size back.
 */
#include "svga3dSurface.h"

#include <string.h>

#include <initializer_list>

#include "imageUtil.h"
#include "rect.h"
#include "vm_assert.h"

namespace {

// Doubles as the largest size and the overflow marker. Sums, alignments and products with a
// nonzero factor keep a saturated value saturated, so a chain of size steps can be tested once at
// its end.
constexpr uint32_t SAT = 0xFFFFFFFFu;

inline uint32_t
SatFrom64(uint64_t v)
{
   return v > SAT ? SAT : (uint32_t)v;
}

inline uint32_t
SatMul(uint32_t a, uint32_t b)
{
   return SatFrom64((uint64_t)a * b);
}

inline uint32_t
SatAdd(uint32_t a, uint32_t b)
{
   return SatFrom64((uint64_t)a + b);
}

// Rounds v up to a multiple of 1 << alignLog2; alignLog2 0 leaves it unchanged. With alignLog2 4,
// 20 becomes 32. The sum and the mask are 64 bits wide, so 0xFFFFFFFF rounds up to 0x100000000 and
// saturates, where 32-bit arithmetic would wrap to 0.
inline uint32_t
SatAlign(uint32_t v, uint32_t alignLog2)
{
   uint64_t mask = ((uint64_t)1 << (alignLog2 & 31)) - 1;
   return SatFrom64(((uint64_t)v + mask) & ~mask);
}

/*
 * Blocks covering an extent. Formed in 64 bits: in 32 bits an extent near
 * 0xFFFFFFFF would wrap to a count of 0 and so to a tiny size.
 */
inline uint32_t
BlockCount(uint32_t extent, uint32_t block)
{
   /* Every format has blocks of 1, 2 or 4; spare those the division. */
   switch (block) {
   case 1:
      return extent;
   case 2:
      // Adding block - 1 before the shift rounds a partial block up, so an extent of 5 needs 3
      // blocks of 2. An extent of 0 stays at 0 blocks.
      return (uint32_t)(((uint64_t)extent + 1) >> 1);
   case 4:
      return (uint32_t)(((uint64_t)extent + 3) >> 2);
   default:
      return (uint32_t)(((uint64_t)extent + block - 1) / block);
   }
}

// The format indexes the table directly with no range test, so the value has to be known to lie
// below SVGA3D_FORMAT_MAX before it gets here.
inline const SVGA3dSurfaceDesc *
Desc(SVGA3dSurfaceFormat format)
{
   return &g_SVGA3dSurfaceDescs[format];
}

inline uint32_t
BlockDesc(SVGA3dSurfaceFormat format)
{
   return g_SVGA3dSurfaceDescs[format].blockDesc;
}

// Range gate for values that have not been checked yet; it has to run before Desc or BlockDesc
// index the table. Format 0 is refused along with everything from SVGA3D_FORMAT_MAX up.
inline bool
IsFormat(SVGA3dSurfaceFormat format)
{
   return format >= 1 && format < SVGA3D_FORMAT_MAX;
}

inline uint32_t
MipDim(uint32_t dim, uint32_t mipLevel)
{
   // The mask keeps the shift count below 32, since shifting a 32-bit value by 32 or more is
   // undefined in C++.
   uint32_t v = dim >> (mipLevel & 31);
   // A dimension that has shrunk away stays at 1 while the others go on halving: 5 gives 5, 2, 1,
   // 1 for levels 0 to 3.
   return v == 0 ? 1 : v;
}

// Each field is read before the same field of out is written, so out may be the same object as
// size.
void
MipSize(const SVGA3dSize *size, uint32_t mipLevel, SVGA3dSize *out)
{
   out->width = MipDim(size->width, mipLevel);
   out->height = MipDim(size->height, mipLevel);
   out->depth = MipDim(size->depth, mipLevel);
}

/* floor(log2(max dimension)) + 1: the levels of a full mip chain. */
uint32_t
FullMipCount(const SVGA3dSize *size)
{
   uint32_t m = size->width;
   if (size->height > m) {
      m = size->height;
   }
   if (size->depth > m) {
      m = size->depth;
   }
   // __builtin_clz is undefined for 0, hence the separate answer of 0 levels for an empty size.
   // For 256 x 64 x 1, m is 256 with 23 leading zeros, so the result is 9 levels, from 256 down to
   // 1.
   return m == 0 ? 0 : 32 - (uint32_t)__builtin_clz(m);
}

uint32_t
MipImageSize(const SVGA3dSurfaceDesc *desc, const SVGA3dSize *size, uint32_t mipLevel)
{
   SVGA3dSize mip;
   MipSize(size, mipLevel, &mip);
   // Row pitch 0 asks CalcImageSize for the tight pitch of this level. A pitch given for level 0
   // would not fit the smaller levels.
   return SVGA3dSurface_CalcImageSize(desc, &mip, 0);
}

} // namespace


uint32_t
SVGA3dSurface_CalcPitch(const SVGA3dSurfaceDesc *desc, const SVGA3dSize *size)
{
   // Counts whole blocks, so a partial block at the right edge takes full space: width 5 with
   // blocks 4 wide and 8 pitch bytes each gives 2 * 8 = 16 bytes. The descriptor keeps
   // pitchBytesPerBlock apart from bytesPerBlock, and a row pitch must use the former.
   return SatMul(BlockCount(size->width, desc->blockWidth), desc->pitchBytesPerBlock);
}


uint32_t
SVGA3dSurface_CalcSlicePitch(const SVGA3dSurfaceDesc *desc, const SVGA3dSize *size,
                             uint32_t rowPitch)
{
   // The row pitch is taken as given. Unlike CalcImageSize, a pitch of 0 is not replaced by the
   // tight one and yields a slice pitch of 0, so callers have to work out the pitch first.
   uint32_t s = SatMul(BlockCount(size->height, desc->blockHeight), rowPitch);
   if (desc->blockDesc & SVGA3DBLOCKDESC_PLANAR_YUV) {
      // One row of 2x2 blocks stands for two luma rows and one row's worth of chroma, three byte
      // rows in all. A height of 4 gives 2 block rows and so 6 rows, which is 4 * 3 / 2.
      s = SatMul(s, 3);
   }
   return s;
}


uint32_t
SVGA3dSurface_CalcImageSize(const SVGA3dSurfaceDesc *desc, const SVGA3dSize *size,
                            uint32_t rowPitch)
{
   // Zero means the caller has no pitch of its own and wants tightly packed rows. A nonzero pitch
   // is used unchecked, even if it is smaller than the tight one.
   if (rowPitch == 0) {
      rowPitch = SVGA3dSurface_CalcPitch(desc, size);
   }
   uint32_t blockRows = BlockCount(size->height, desc->blockHeight);
   if (desc->blockDesc & SVGA3DBLOCKDESC_PLANAR_YUV) {
      /* The planes follow each other in the rows; depth does not apply. */
      return SatMul(rowPitch, SatMul(blockRows, 3));
   }
   // Depth is counted in blocks too, and a size of 0 in height or depth gives an image of 0 bytes
   // even when the pitch has saturated.
   return SatMul(SatMul(rowPitch, blockRows), BlockCount(size->depth, desc->blockDepth));
}


void
SVGA3dSurface_FillImageInfo(SVGA3dSurfaceImage *image)
{
   // Derives the slice pitch from the format, size and rowPitch already in the image, so those
   // three must be set before the call, and the call repeated when one of them changes.
   image->slicePitch = SVGA3dSurface_CalcSlicePitch(Desc(image->format), &image->size,
                                                    image->rowPitch);
}


uint32_t
SVGA3dSurface_BytesPerPixel(SVGA3dSurfaceFormat format)
{
   const SVGA3dSurfaceDesc *desc = Desc(format);
   // A byte count per texel exists just for formats whose block is a single texel.
   // Block-compressed and planar formats return 0, so a caller must test for 0 before it divides
   // by or multiplies with the result.
   if ((desc->blockDesc & SVGA3DBLOCKDESC_PLANAR_YUV) || desc->blockWidth != 1 ||
       desc->blockHeight != 1 || desc->blockDepth != 1) {
      return 0;
   }
   return desc->bytesPerBlock;
}


uint32_t
SVGA3dSurface_CalcMipChainSize(SVGA3dSurfaceFormat format, const SVGA3dSize *size,
                               uint32_t numMips, uint32_t alignLog2, bool alignEnd)
{
   const SVGA3dSurfaceDesc *desc = Desc(format);
   uint32_t total = 0;
   // Stops as soon as the total saturates, since no later level can bring it back down. That also
   // cuts the loop short when numMips is far too large.
   for (uint32_t m = 0; m < numMips && total != SAT; m++) {
      // The running total is aligned before each level is added, so every level starts aligned but
      // the last one gets no padding behind it. A 4x4 image of 1 byte per texel has levels of 16,
      // 4 and 1 bytes; with alignLog2 4 the totals run 16, 16 + 4 = 20, 32 + 1 = 33.
      total = SatAdd(SatAlign(total, alignLog2), MipImageSize(desc, size, m));
   }
   // With alignEnd the tail is padded as well, so the 33 bytes of that example become 48.
   return alignEnd ? SatAlign(total, alignLog2) : total;
}


uint32_t
SVGA3dSurface_CalcArraySize(SVGA3dSurfaceFormat format, const SVGA3dSize *size,
                            uint32_t numMips, uint32_t arraySize, uint32_t alignLog2,
                            bool alignEnd)
{
   // The chain is asked for without end padding, because a single element must not be padded
   // unless alignEnd says so. Padding between elements is added below.
   uint32_t s = SVGA3dSurface_CalcMipChainSize(format, size, numMips, alignLog2, false);
   if (arraySize > 1) {
      // Every element has to start aligned, so the chain is rounded up before it is multiplied: a
      // chain of 33 bytes with alignLog2 4 and two elements takes 48 * 2 = 96. An arraySize of 0
      // counts as one element.
      s = SatMul(SatAlign(s, alignLog2), arraySize);
   }
   return alignEnd ? SatAlign(s, alignLog2) : s;
}


uint32_t
SVGA3dSurface_CalcTotalSize(SVGA3dSurfaceFormat format, const SVGA3dSize *size,
                            uint32_t numMips, uint32_t arraySize, uint32_t numSamples,
                            uint32_t alignLog2)
{
   uint32_t s = SVGA3dSurface_CalcArraySize(format, size, numMips, arraySize, alignLog2, false);
   // Samples repeat the whole array, each copy starting aligned, which is the order
   // CalcSubresourceOffset relies on. Sample counts of 0 and 1 both mean a single copy.
   if (numSamples > 1) {
      s = SatMul(SatAlign(s, alignLog2), numSamples);
   }
   return s;
}


uint32_t
SVGA3dSurface_CalcSubresourceOffset(SVGA3dSurfaceFormat format, const SVGA3dSize *size,
                                    uint32_t numMips, uint32_t arraySize, bool multisampled,
                                    uint32_t mipLevel, uint32_t arrayIndex,
                                    uint32_t sampleIndex, uint32_t alignLog2)
{
   (void)multisampled;
   const SVGA3dSurfaceDesc *desc = Desc(format);

   /*
    * Sample by sample, each sample holding arraySize mip chains. One pass
    * gives both the chain and the offset of mipLevel inside it: every
    * level starts aligned, so the aligned sizes below mipLevel add up to
    * where the chain puts it.
    */
   uint32_t chain = 0;
   uint32_t mipOffset = 0;
   // The loop has to reach the larger of the two counts, as the chain needs numMips levels and the
   // offset needs the levels below mipLevel. The indices are not checked against the surface, so
   // an out-of-range mipLevel, arrayIndex or sampleIndex gives an offset beyond the subresources
   // that exist.
   uint32_t levels = numMips > mipLevel ? numMips : mipLevel;
   // Ends early once both sums have saturated. One alone is not enough: the chain may be too large
   // while the offset of a low level still fits.
   for (uint32_t m = 0; m < levels && (chain != SAT || mipOffset != SAT); m++) {
      uint32_t image = MipImageSize(desc, size, m);
      if (m < numMips) {
         chain = SatAdd(SatAlign(chain, alignLog2), image);
      }
      if (m < mipLevel) {
         mipOffset = SatAdd(mipOffset, SatAlign(image, alignLog2));
      }
   }
   // This repeats the arithmetic of CalcArraySize, then pads the end to get the distance between
   // samples. The two must change together, or offsets stop agreeing with the sizes allocated.
   uint32_t array = arraySize > 1 ? SatMul(SatAlign(chain, alignLog2), arraySize) : chain;
   array = SatAlign(array, alignLog2);
   chain = SatAlign(chain, alignLog2);
   // Take levels of 16, 4 and 1 bytes, alignLog2 4 and two array elements: the chain stride is 48
   // and the sample stride 96. Level 2 of element 1 in sample 1 lies at 96 + 48 + 32 = 176.
   return SatAdd(SatAdd(SatMul(sampleIndex, array), SatMul(arrayIndex, chain)), mipOffset);
}


uint32_t
SVGA3dSurface_CalcSurfaceSize(SVGA3dSurfaceFormat format, SVGA3dSurfaceAllFlags flags,
                              const SVGA3dSize *size, uint32_t numMips, uint32_t arraySize,
                              uint32_t numSamples)
{
   // With this flag the caller's numMips is ignored and room is made for a full chain. Callers
   // that want their own count go through CalcSurfaceSizeFixedMips, which clears the flag.
   if (flags & SVGA3D_SURFACE_AUTOGENMIPMAPS) {
      numMips = FullMipCount(size);
   }
   // The sample count is honoured only with the multisample flag set; without it one sample is
   // assumed whatever numSamples says. ALIGN16 becomes alignLog2 4, the same value
   // CalcBlockPageOffset passes on, so sizes and offsets use one layout.
   return SVGA3dSurface_CalcTotalSize(format, size, numMips, arraySize,
                                      (flags & SVGA3D_SURFACE_MULTISAMPLE) ? numSamples : 1,
                                      (flags & SVGA3D_SURFACE_ALIGN16) ? 4 : 0);
}


uint32_t
SVGA3dSurface_CalcSurfaceSizeFixedMips(SVGA3dSurfaceFormat format, SVGA3dSurfaceAllFlags flags,
                                       const SVGA3dSize *size, uint32_t numMips,
                                       uint32_t arraySize, uint32_t numSamples)
{
   return SVGA3dSurface_CalcSurfaceSize(format, flags & ~SVGA3D_SURFACE_AUTOGENMIPMAPS, size,
                                        numMips, arraySize, numSamples);
}


uint32_t
SVGA3dSurface_CalcSerializedSize(SVGA3dSurfaceFormat format, SVGA3dSurfaceAllFlags flags,
                                 const SVGA3dSize *size, uint32_t numMips, uint32_t arraySize,
                                 uint32_t numSamples, uint32_t rowPitch)
{
   // With an explicit pitch the result is one image of the given size, and numMips, arraySize and
   // numSamples play no part. If the flag is set but rowPitch is 0, CalcImageSize falls back to
   // the tight pitch.
   if ((flags & SVGA3D_SURFACE_MOB_PITCH) || rowPitch != 0) {
      return SVGA3dSurface_CalcImageSize(Desc(format), size, rowPitch);
   }
   uint32_t s = SVGA3dSurface_CalcSurfaceSizeFixedMips(format, flags, size, numMips, arraySize,
                                                       numSamples);
   // Stream output surfaces carry 16 more bytes behind their contents. This is reached only on the
   // path without an explicit pitch.
   if (flags & SVGA3D_SURFACE_BIND_STREAM_OUTPUT) {
      s = SatAdd(s, 16);
   }
   return s;
}


/*
 * Saturates like the size functions: a wrapped offset would land inside
 * the surface and address the wrong bytes, 0xFFFFFFFF lies beyond any
 * surface.
 */
uint32_t
SVGA3dSurface_CalcBlockPageOffset(SVGA3dSurfaceFormat format, uint32_t width, uint32_t height,
                                  uint32_t depth, SVGA3dSurfaceAllFlags flags, uint32_t numMips,
                                  uint32_t arraySize, uint32_t mipLevel, uint32_t arrayIndex,
                                  bool multisampled, uint32_t sampleIndex, uint32_t rowPitch,
                                  uint32_t blockX, uint32_t blockY, uint32_t slice,
                                  uint32_t *outPage, uint32_t *outPageOffset)
{
   const SVGA3dSurfaceDesc *desc = Desc(format);
   SVGA3dSize full = { width, height, depth };
   SVGA3dSize mip;
   // Pitches belong to the chosen level, while the subresource offset is worked out from the level
   // 0 size. Mixing up full and mip would place the block in the wrong row or level.
   MipSize(&full, mipLevel, &mip);

   uint32_t pitch = rowPitch != 0 ? rowPitch : SVGA3dSurface_CalcPitch(desc, &mip);
   uint32_t slicePitch = SVGA3dSurface_CalcSlicePitch(desc, &mip, pitch);
   uint32_t base = SVGA3dSurface_CalcSubresourceOffset(format, &full, numMips, arraySize,
                                                       multisampled, mipLevel, arrayIndex,
                                                       sampleIndex,
                                                       (flags & SVGA3D_SURFACE_ALIGN16) ? 4 : 0);
   // blockX and blockY count blocks inside the level, not texels. With base 0, slice 0, a pitch of
   // 256 and 16 bytes per block, block (3, 2) lies at 2 * 256 + 3 * 16 = 560. No coordinate is
   // checked against the level's extent.
   uint32_t offset = SatAdd(SatAdd(SatAdd(base, SatMul(slicePitch, slice)), SatMul(pitch, blockY)),
                            SatMul(desc->bytesPerBlock, blockX));
   // Pages are 4096 bytes, so offset 0x12345 splits into page 0x12 and byte 0x345. Either output
   // pointer may be null, and the full offset is returned in any case.
   if (outPage != nullptr) {
      *outPage = offset >> 12;
   }
   if (outPageOffset != nullptr) {
      *outPageOffset = offset & 0xFFF;
   }
   return offset;
}


// Checks a caller's list of level sizes against the chain derived from its first entry. The list
// runs face by face with numMips entries per face, so it must hold numMips entries, or 6 * numMips
// for a cube, and at least one in any case.
bool
SVGA3dSurface_ValidateMipSizes(const SVGA3dSize *sizes, uint32_t numMips, bool isCube)
{
   const SVGA3dSize *base = &sizes[0];
   // Bounding numMips by the full chain first limits the loops below to 32 levels, which keeps the
   // shift in MipDim within range. It also refuses chains with extra 1x1x1 levels at the end.
   if (base->width == 0 || base->height == 0 || base->depth == 0 || numMips == 0 ||
       numMips > FullMipCount(base)) {
      return false;
   }
   uint32_t faces = isCube ? 6 : 1;
   for (uint32_t face = 0; face < faces; face++) {
      for (uint32_t m = 0; m < numMips; m++) {
         const SVGA3dSize *entry = &sizes[face * numMips + m];
         SVGA3dSize want;
         // All faces are measured against the first entry of face 0, so the faces of a cube have
         // to agree with each other too. A base of 8x4x1 demands 4x2x1, 2x1x1 and 1x1x1 after it.
         MipSize(base, m, &want);
         if (entry->width != want.width || entry->height != want.height ||
             entry->depth != want.depth) {
            return false;
         }
      }
   }
   return true;
}


// Which inputs matter depends on viewDimension: a buffer view uses firstElementOrWidth alone,
// cases 2 and 3 use mipLevel, and the rest use mipLevelForArrays with arraySize.
void
SVGA3dSurface_ViewExtent(SVGA3dSize *out, SVGA3dSurfaceFormat format, uint32_t viewDimension,
                         uint32_t firstElementOrWidth, uint32_t mipLevel,
                         uint32_t mipLevelForArrays, uint32_t arraySize,
                         SVGA3dSurfaceFormat videoFormat, const SVGA3dSize *surfaceSize)
{
   switch (viewDimension) {
   case 1:  /* buffer */
      out->width = firstElementOrWidth;
      out->height = 1;
      out->depth = 1;
      break;
   case 2:
   case 3:
      MipSize(surfaceSize, mipLevel, out);
      /* Chroma views of planar video address half the texels. */
      if (videoFormat == SVGA3D_NV12 && (format == SVGA3D_R8G8_UNORM || format == SVGA3D_R8G8_UINT)) {
         // Two-byte texels over the interleaved chroma cover a 2x2 group of luma texels, so a
         // 1920x1080 NV12 level is viewed as 960x540. Other view formats keep the full size.
         out->width /= 2;
         out->height /= 2;
      } else if (videoFormat == SVGA3D_YUY2 &&
                 (format == SVGA3D_R8G8B8A8_UNORM || format == SVGA3D_R8G8B8A8_UINT ||
                  format == SVGA3D_R32_UINT)) {
         // YUY2 packs two neighbouring texels into four bytes, so a four-byte view texel spans two
         // of them across while the rows stay as they are.
         out->width /= 2;
      }
      break;
   default: {
      SVGA3dSize mip;
      MipSize(surfaceSize, mipLevelForArrays, &mip);
      out->width = mip.width;
      out->height = mip.height;
      // Array views report the element count in depth, and it does not shrink with the mip level
      // as a volume's depth does.
      out->depth = arraySize;
      break;
   }
   }
}


/*
 *----------------------------------------------------------------------
 * Planar video. The image is addressed as one byte plane W wide and
 * H * 3 / 2 high: luma rows 0 .. H - 1, then the chroma. NV12 has one
 * interleaved chroma plane of H/2 rows. YV12 has two (W/2) x (H/2) planes
 * stored densely, so one byte-view row holds two chroma rows: even rows in
 * the left half, odd rows in the right half (for the second plane the
 * halves swap when it starts mid-row).
 *----------------------------------------------------------------------
 */

namespace {

/* Byte-view position of chroma row r of a plane that starts at (startRow, startCol). */
void
YV12RowPos(uint32_t r, uint32_t startRow, bool startsMidRow, uint32_t halfW, uint32_t cx,
           uint32_t *row, uint32_t *col)
{
   // With a half width of 4 and a plane starting on a row boundary, chroma rows 0, 1 and 2 land at
   // (row 0, column 0), (row 0, column 4) and (row 1, column 0), counted from startRow. For a
   // plane starting mid-row they land at (0, 4), (1, 0) and (1, 4).
   if (!startsMidRow) {
      *row = startRow + r / 2;
      *col = (r & 1) ? halfW + cx : cx;
   } else {
      *row = startRow + (r + 1) / 2;
      *col = (r & 1) ? cx : halfW + cx;
   }
}

// Chroma rows of equal parity sit in the same half on consecutive byte rows, so a run of ch rows
// forms two rectangles: one for rows cy, cy + 2 and so on, the other for cy + 1, cy + 3 and so on.
// Five rows split into 3 and 2.
void
YV12PlaneBoxes(const SVGA3dBox *box, uint32_t startRow, bool startsMidRow, uint32_t halfW,
               uint32_t cy, uint32_t ch, uint32_t cx, uint32_t cw, SVGA3dBox *first,
               SVGA3dBox *second)
{
   uint32_t firstRows = (ch + 1) / 2;
   uint32_t secondRows = ch / 2;

   // A half without rows is left as an all-zero box, so the caller can tell by ch alone which
   // boxes count.
   memset(first, 0, sizeof *first);
   memset(second, 0, sizeof *second);
   if (firstRows != 0) {
      YV12RowPos(cy, startRow, startsMidRow, halfW, cx, &first->y, &first->x);
      first->z = box->z;
      first->w = cw;
      first->h = firstRows;
      first->d = box->d;
   }
   if (secondRows != 0) {
      YV12RowPos(cy + 1, startRow, startsMidRow, halfW, cx, &second->y, &second->x);
      second->z = box->z;
      second->w = cw;
      second->h = secondRows;
      second->d = box->d;
   }
}

} // namespace


namespace {

/*
 * The chroma rows and columns that a box's texels use: from the one of
 * its first texel to the one of its last, so that a box at an odd origin
 * keeps the chroma of its last row and column too.
 */
void
PlanarChromaExtent(const SVGA3dBox *box, uint32_t *cw, uint32_t *ch)
{
   // The end is formed in 64 bits because origin plus extent can pass 32 bits. For x 1 and w 2 the
   // texels 1 and 2 use chroma columns 0 and 1, and the formula gives (3 + 1) / 2 - 0 = 2. An
   // empty extent needs its own case, as an odd origin would otherwise still count one column.
   uint64_t endX = (uint64_t)box->x + box->w;
   uint64_t endY = (uint64_t)box->y + box->h;
   *cw = box->w == 0 ? 0 : (uint32_t)(((endX + 1) >> 1) - (box->x >> 1));
   *ch = box->h == 0 ? 0 : (uint32_t)(((endY + 1) >> 1) - (box->y >> 1));
}

/* Splits a box whose chroma extent (cw x ch chroma texels) is given. */
uint32_t
SplitPlanar(SVGA3dSurfaceFormat format, const SVGA3dSize *size, const SVGA3dBox *box,
            uint32_t cw, uint32_t ch, SVGA3dBox *outBoxes)
{
   // Both layouts below are specific to these two formats, so any other one stops here. outBoxes
   // needs room for five boxes, the most YV12 produces.
   VERIFY(format == SVGA3D_NV12 || format == SVGA3D_YV12);
   uint32_t W = size->width;
   uint32_t H = size->height;
   uint32_t cx = box->x >> 1;
   uint32_t cy = box->y >> 1;

   // The luma box comes first and unchanged, since the byte view has one byte per luma texel in
   // the first H rows.
   outBoxes[0] = *box;
   if (format == SVGA3D_NV12) {
      SVGA3dBox *c = &outBoxes[1];
      // Chroma comes in two-byte pairs, so the box starts on an even byte and is two bytes wide
      // per chroma texel. In a surface 16 high, a box at (3, 5) of 4x2 has a chroma extent of 3x2,
      // giving a box at (2, 18) of 6x2.
      c->x = box->x & ~1u;
      c->y = H + cy;
      c->z = box->z;
      c->w = SatMul(cw, 2);
      c->h = ch;
      c->d = box->d;
      return 2;
   }

   uint32_t halfW = W / 2;
   // The first plane has H / 2 chroma rows, two to a byte row, so the second begins H / 4 rows
   // further on. When H / 2 is odd it begins in the right half of that row: for H 6 the first
   // plane fills one and a half rows from row 6, and the second starts mid-way through row 7.
   uint32_t plane2Row = H + H / 4;
   bool plane2MidRow = ((H / 2) & 1) != 0;
   SVGA3dBox p1[2], p2[2];

   YV12PlaneBoxes(box, H, false, halfW, cy, ch, cx, cw, &p1[0], &p1[1]);
   YV12PlaneBoxes(box, plane2Row, plane2MidRow, halfW, cy, ch, cx, cw, &p2[0], &p2[1]);
   // With fewer than two chroma rows the odd-row boxes are empty, so one box per plane is returned
   // and the count drops to three. The count depends on the format and ch alone, which the copy
   // split relies on.
   if (ch >= 2) {
      outBoxes[1] = p1[0];
      outBoxes[2] = p1[1];
      outBoxes[3] = p2[0];
      outBoxes[4] = p2[1];
      return 5;
   }
   outBoxes[1] = p1[0];
   outBoxes[2] = p2[0];
   return 3;
}

} // namespace


uint32_t
SVGA3dSurface_SplitPlanarBox(SVGA3dSurfaceFormat format, const SVGA3dSize *size,
                             const SVGA3dBox *box, SVGA3dBox *outBoxes)
{
   uint32_t cw, ch;
   PlanarChromaExtent(box, &cw, &ch);
   return SplitPlanar(format, size, box, cw, ch, outBoxes);
}


// Turns one planar copy into copies on the byte view, at most SVGA3D_PLANAR_MAX_BOXES of them. The
// input is no longer read once the output is being written, so copyBox may be the first element of
// outCopyBoxes.
uint32_t
SVGA3dSurface_SplitPlanarCopyBox(SVGA3dSurfaceFormat format, const SVGA3dSize *srcSize,
                                 const SVGA3dSize *dstSize, const SVGA3dCopyBox *copyBox,
                                 SVGA3dCopyBox *outCopyBoxes)
{
   VERIFY(format == SVGA3D_NV12 || format == SVGA3D_YV12);
   const SVGA3dCopyBox *cb = copyBox;

   // If the box covers both surfaces entirely, their layouts match and the planes lie back to
   // back, so a single box of H * 3 / 2 rows moves luma and chroma together. 64 bits keep H * 3
   // from wrapping.
   if (cb->x == 0 && cb->y == 0 && cb->z == 0 && cb->srcx == 0 && cb->srcy == 0 &&
       cb->srcz == 0 && cb->w == srcSize->width && cb->h == srcSize->height &&
       cb->d == srcSize->depth && cb->w == dstSize->width && cb->h == dstSize->height &&
       cb->d == dstSize->depth) {
      SVGA3dCopyBox *o = &outCopyBoxes[0];
      memset(o, 0, sizeof *o);
      o->w = srcSize->width;
      o->h = (uint32_t)((uint64_t)srcSize->height * 3 / 2);
      o->d = srcSize->depth;
      return 1;
   }

   SVGA3dBox srcBox = { cb->srcx, cb->srcy, cb->srcz, cb->w, cb->h, cb->d };
   SVGA3dBox dstBox = { cb->x, cb->y, cb->z, cb->w, cb->h, cb->d };
   SVGA3dBox srcOut[SVGA3D_PLANAR_MAX_BOXES] = {};
   SVGA3dBox dstOut[SVGA3D_PLANAR_MAX_BOXES] = {};
   /*
    * Both sides split with one chroma extent, the smaller of the two (they
    * differ by one when the origins differ in parity), so the boxes pair up
    * plane by plane and neither side is read or written past its chroma.
    */
   uint32_t scw, sch, dcw, dch;
   PlanarChromaExtent(&srcBox, &scw, &sch);
   PlanarChromaExtent(&dstBox, &dcw, &dch);
   // For a width of 2, a source origin of 1 touches two chroma columns and a destination origin of
   // 0 just one, so one column is copied.
   uint32_t cw = scw < dcw ? scw : dcw;
   uint32_t ch = sch < dch ? sch : dch;
   uint32_t n = SplitPlanar(format, srcSize, &srcBox, cw, ch, srcOut);
   // The count is not needed a second time: both calls get the same format and the same ch, so
   // they return the same number of boxes in the same order.
   SplitPlanar(format, dstSize, &dstBox, cw, ch, dstOut);
   for (uint32_t i = 0; i < n; i++) {
      SVGA3dCopyBox *o = &outCopyBoxes[i];
      o->x = dstOut[i].x;
      o->y = dstOut[i].y;
      o->z = dstOut[i].z;
      o->w = dstOut[i].w;
      o->h = dstOut[i].h;
      o->d = dstOut[i].d;
      o->srcx = srcOut[i].x;
      o->srcy = srcOut[i].y;
      o->srcz = srcOut[i].z;
   }
   return n;
}


/*
 *----------------------------------------------------------------------
 * Formats
 *----------------------------------------------------------------------
 */

SVGA3dSurfaceFormat
SVGA3dSurface_TypelessToTyped(SVGA3dSurfaceFormat format, bool wantDepth)
{
   // wantDepth matters for the single-channel 32-bit and 16-bit formats alone. The two combined
   // depth-stencil layouts become a depth format whatever the caller asks, and a format without an
   // entry here comes back unchanged.
   switch (format) {
   case SVGA3D_R32G32B32A32_TYPELESS: return SVGA3D_R32G32B32A32_FLOAT;
   case SVGA3D_R32G32B32_TYPELESS:    return SVGA3D_R32G32B32_FLOAT;
   case SVGA3D_R16G16B16A16_TYPELESS: return SVGA3D_R16G16B16A16_UNORM;
   case SVGA3D_R32G32_TYPELESS:       return SVGA3D_R32G32_FLOAT;
   case SVGA3D_R32G8X24_TYPELESS:     return SVGA3D_D32_FLOAT_S8X24_UINT;
   case SVGA3D_R10G10B10A2_TYPELESS:  return SVGA3D_R10G10B10A2_UNORM;
   case SVGA3D_R8G8B8A8_TYPELESS:     return SVGA3D_R8G8B8A8_UNORM;
   case SVGA3D_R16G16_TYPELESS:       return SVGA3D_R16G16_UNORM;
   case SVGA3D_R32_TYPELESS:          return wantDepth ? SVGA3D_D32_FLOAT : SVGA3D_R32_FLOAT;
   case SVGA3D_R24G8_TYPELESS:        return SVGA3D_D24_UNORM_S8_UINT;
   case SVGA3D_R8G8_TYPELESS:         return SVGA3D_R8G8_UNORM;
   case SVGA3D_R16_TYPELESS:          return wantDepth ? SVGA3D_D16_UNORM : SVGA3D_R16_UNORM;
   case SVGA3D_R8_TYPELESS:           return SVGA3D_R8_UNORM;
   case SVGA3D_BC1_TYPELESS:          return SVGA3D_BC1_UNORM;
   case SVGA3D_BC2_TYPELESS:          return SVGA3D_BC2_UNORM;
   case SVGA3D_BC3_TYPELESS:          return SVGA3D_BC3_UNORM;
   case SVGA3D_BC4_TYPELESS:          return SVGA3D_BC4_UNORM;
   case SVGA3D_BC5_TYPELESS:          return SVGA3D_BC5_UNORM;
   case SVGA3D_B8G8R8A8_TYPELESS:     return SVGA3D_B8G8R8A8_UNORM;
   case SVGA3D_B8G8R8X8_TYPELESS:     return SVGA3D_B8G8R8X8_UNORM;
   case SVGA3D_BC6H_TYPELESS:         return SVGA3D_BC6H_UF16;
   case SVGA3D_BC7_TYPELESS:          return SVGA3D_BC7_UNORM;
   default:                           return format;
   }
}


namespace {

/* The typeless head of a format's family, 0 for formats outside one. */
uint32_t
FamilyHead(SVGA3dSurfaceFormat f)
{
   switch (f) {
   case 46: case 47: case 48: case 122:                   return 46;
   case 53: case 54: case 55: case 56: case 123: case 124: return 53;
   case 57: case 58: case 59: case 125:                   return 57;
   case 75: case 77: case 78: case 131:                   return 75;
   case 98:                                               return 98;
   case 101: case 102: case 136:                          return 101;
   case 103: case 104: case 137:                          return 103;
   case 105: case 106: case 138:                          return 105;
   case 107: case 109: case 143:                          return 107;
   case 110: case 112: case 144:                          return 110;
   default:                                               return 0;
   }
}

} // namespace


// Works on families: each format is reduced to its head and the two heads are looked up as a pair.
// Formats 47 and 104 have heads 46 and 103 and match. Formats 47 and 48 share head 46 and do not,
// because no pair names the same head twice.
bool
SVGA3dSurface_BlockReinterpretable(SVGA3dSurfaceFormat a, SVGA3dSurfaceFormat b)
{
   if (a < 46 || a > 144 || b < 46 || b > 144) {
      return false;
   }
   /* Texels and blocks of the same bit size, in either direction. */
   static const uint32_t pairs[][2] = {
      { 46, 103 }, { 46, 105 }, { 46, 110 },
      { 53, 101 }, { 53, 107 }, { 57, 101 }, { 57, 107 },
      { 75, 98 },
   };
   uint32_t fa = FamilyHead(a);
   uint32_t fb = FamilyHead(b);
   // Each pair is tried both ways round, so the order of the arguments does not matter. A head of
   // 0 appears in no pair, which keeps out the formats without a family.
   for (const auto &p : pairs) {
      if ((fa == p[0] && fb == p[1]) || (fa == p[1] && fb == p[0])) {
         return true;
      }
   }
   return false;
}


bool
SVGA3dSurface_SameBlockLayout(const SVGA3dSurfaceDesc *a, const SVGA3dSurfaceDesc *b)
{
   return a->blockWidth == b->blockWidth && a->blockHeight == b->blockHeight &&
          a->blockDepth == b->blockDepth && a->bytesPerBlock == b->bytesPerBlock &&
          a->pitchBytesPerBlock == b->pitchBytesPerBlock;
}


// Goes from cheap to costly tests: the same format passes at once, then video and retired formats,
// compression and block layout can refuse. The early pass matters, because NV12 is compatible with
// itself but with nothing else.
bool
SVGA3dSurface_FormatsCompatible(const SVGA3dSurfaceDesc *a, const SVGA3dSurfaceDesc *b)
{
   if (a->format == b->format) {
      return true;
   }
   for (uint32_t f : { a->format, b->format }) {
      if (f == SVGA3D_FORMAT_DEAD1 || f == SVGA3D_NV12 || f == SVGA3D_FORMAT_DEAD2 ||
          f == SVGA3D_YV12) {
         return false;
      }
   }
   // The XOR leaves the bits in which the two descriptors differ, so any difference in the kind of
   // compression refuses the pair even when the block sizes agree.
   if ((a->blockDesc ^ b->blockDesc) & SVGA3DBLOCKDESC_COMPRESSION_MASK) {
      return false;
   }
   if (!SVGA3dSurface_SameBlockLayout(a, b)) {
      return false;
   }
   // Channels have to match in width and in position. Comparing widths alone would accept two
   // formats that hold red and blue in swapped places.
   if (memcmp(&a->bitDepth, &b->bitDepth, sizeof a->bitDepth) == 0 &&
       memcmp(&a->bitOffset, &b->bitOffset, sizeof a->bitOffset) == 0) {
      return true;
   }
   /* The depth-stencil families read their channels differently. */
   auto in = [](uint32_t f, uint32_t lo, uint32_t hi) { return f >= lo && f <= hi; };
   // Within each of these two number ranges the channel tables may differ, but the block layout
   // has already been found equal, so the members count as compatible. A pair taken from both
   // ranges is refused.
   return (in(a->format, 60, 63) && in(b->format, 60, 63)) ||
          (in(a->format, 79, 82) && in(b->format, 79, 82));
}


bool
SVGA3dSurface_FormatsBitCompatible(SVGA3dSurfaceFormat a, SVGA3dSurfaceFormat b)
{
   if (a == b) {
      return true;
   }
   uint32_t da = BlockDesc(a);
   uint32_t db = BlockDesc(b);
   const uint32_t storage = SVGA3DBLOCKDESC_SINT | SVGA3DBLOCKDESC_UINT | SVGA3DBLOCKDESC_FLOAT;
   const uint32_t notPlain = 0xF013B0;
   // The two descriptors may differ in the NORM bit and nothing else, and each must name a signed,
   // unsigned or float storage type. The notPlain bits are tested on both sides because equal bits
   // vanish in the XOR.
   if (((da ^ db) & ~SVGA3DBLOCKDESC_NORM) != 0 || (da & storage) == 0 || (db & storage) == 0 ||
       (da & notPlain) != 0 || (db & notPlain) != 0) {
      return false;
   }
   return SVGA3dSurface_FormatsCompatible(Desc(a), Desc(b));
}


bool
SVGA3dSurface_PlainFormatsCompatible(SVGA3dSurfaceFormat a, SVGA3dSurfaceFormat b)
{
   if (a == b) {
      return true;
   }
   // A buffer pairs with nothing but a buffer. Two buffers have already passed the equality test
   // above.
   if ((a == SVGA3D_BUFFER) != (b == SVGA3D_BUFFER)) {
      return false;
   }
   uint32_t da = BlockDesc(a);
   uint32_t db = BlockDesc(b);
   const uint32_t special = 0xF00380;
   // The special bits refuse a format even if both sides have them. Identical formats returned
   // true earlier and are not subject to this.
   return SVGA3dSurface_FormatsCompatible(Desc(a), Desc(b)) &&
          ((da ^ db) & SVGA3DBLOCKDESC_COMPRESSION_MASK) == 0 && (da & special) == 0 &&
          (db & special) == 0;
}


namespace {

// One bit per channel that exists, whatever its width, so formats with different channel widths
// can still have the same mask. The listed luminance and video formats report blue, green and red
// by decree, since their table entries are not consulted.
uint32_t
ChannelMask(SVGA3dSurfaceFormat f)
{
   switch (f) {
   case SVGA3D_LUMINANCE8:
   case SVGA3D_LUMINANCE16:
   case SVGA3D_UYVY:
   case SVGA3D_NV12:
   case SVGA3D_YV12:
      return 0x7;  /* blue, green, red */
   default: {
      const SVGA3dChannels &d = Desc(f)->bitDepth;
      return (d.blue ? 1u : 0u) | (d.green ? 2u : 0u) | (d.red ? 4u : 0u) | (d.alpha ? 8u : 0u);
   }
   }
}

// The kinds are not exclusive: a surface can carry both the volume and the 1D flag. notFlat is
// true when at least one kind applies, so its absence marks a plain 2D surface.
struct DimensionInfo {
   bool volume;
   bool buffer;
   bool oneD;
   bool notFlat;
};

DimensionInfo
Dimensions(SVGA3dSurfaceAllFlags flags, SVGA3dSurfaceFormat format, const SVGA3dSize *size)
{
   DimensionInfo d;
   // A depth above 1 makes a volume even without the flag, and the flag makes one even at depth 1.
   d.volume = (flags & SVGA3D_SURFACE_VOLUME) != 0 || size->depth > 1;
   d.buffer = format == SVGA3D_BUFFER;
   d.oneD = (flags & SVGA3D_SURFACE_1D) != 0;
   d.notFlat = d.volume || d.buffer || d.oneD;
   return d;
}

} // namespace


bool
SVGA3dSurface_SameChannels(SVGA3dSurfaceFormat a, SVGA3dSurfaceFormat b)
{
   return ChannelMask(a) == ChannelMask(b);
}


bool
SVGA3dSurface_SameDimensionality(SVGA3dSurfaceAllFlags flagsA, SVGA3dSurfaceFormat formatA,
                                 const SVGA3dSize *sizeA, SVGA3dSurfaceAllFlags flagsB,
                                 SVGA3dSurfaceFormat formatB, const SVGA3dSize *sizeB)
{
   DimensionInfo a = Dimensions(flagsA, formatA, sizeA);
   DimensionInfo b = Dimensions(flagsB, formatB, sizeB);
   // Sharing one kind is enough, so a surface flagged both volume and 1D matches either. Flat
   // surfaces match only other flat ones.
   return (a.buffer && b.buffer) || (a.volume && b.volume) || (a.oneD && b.oneD) ||
          (!a.notFlat && !b.notFlat);
}


bool
SVGA3dSurface_CanCopyReinterpreted(SVGA3dSurfaceAllFlags flagsA, SVGA3dSurfaceFormat formatA,
                                   const SVGA3dSize *sizeA, SVGA3dSurfaceAllFlags flagsB,
                                   SVGA3dSurfaceFormat formatB, const SVGA3dSize *sizeB)
{
   // Answers for formats, flags and dimensionality and leaves the extents alone; the sizes serve
   // only to tell volumes from flat surfaces. A generated mip chain on either side rules the copy
   // out.
   return SVGA3dSurface_BlockReinterpretable(formatA, formatB) &&
          ((flagsA | flagsB) & SVGA3D_SURFACE_AUTOGENMIPMAPS) == 0 &&
          SVGA3dSurface_SameDimensionality(flagsA, formatA, sizeA, flagsB, formatB, sizeB);
}


bool
SVGA3dSurface_CanCopyCompatible(SVGA3dSurfaceAllFlags flagsA, SVGA3dSurfaceFormat formatA,
                                const SVGA3dSize *sizeA, SVGA3dSurfaceAllFlags flagsB,
                                SVGA3dSurfaceFormat formatB, const SVGA3dSize *sizeB)
{
   return ((flagsA | flagsB) & SVGA3D_SURFACE_AUTOGENMIPMAPS) == 0 &&
          SVGA3dSurface_SameDimensionality(flagsA, formatA, sizeA, flagsB, formatB, sizeB) &&
          SVGA3dSurface_PlainFormatsCompatible(formatA, formatB);
}


namespace {

// True when SINT is the one bit set among those in the mask, so a format that combines it with
// another masked bit does not count as pure. IsPureUint works the same way for UINT.
inline bool
IsPureSint(uint32_t blockDesc)
{
   return (blockDesc & 0x8A800) == SVGA3DBLOCKDESC_SINT;
}

inline bool
IsPureUint(uint32_t blockDesc)
{
   return (blockDesc & 0x8C800) == SVGA3DBLOCKDESC_UINT;
}

} // namespace


bool
SVGA3dSurface_CanResolve(SVGA3dSurfaceAllFlags flagsSrc, SVGA3dSurfaceFormat formatSrc,
                         const SVGA3dSize *sizeSrc, SVGA3dSurfaceAllFlags flagsDst,
                         SVGA3dSurfaceFormat formatDst, const SVGA3dSize *sizeDst,
                         SVGA3dSurfaceFormat formatResolve)
{
   // Every format is range-checked before the first BlockDesc call, because that call indexes the
   // table with it.
   for (SVGA3dSurfaceFormat f : { formatSrc, formatDst, formatResolve }) {
      if (!IsFormat(f) || f == SVGA3D_BUFFER) {
         return false;
      }
   }
   uint32_t dr = BlockDesc(formatResolve);
   // The resolve format says how samples are to be interpreted, so it must name a concrete type.
   // Typeless, depth and pure integer formats are refused.
   if ((dr & (SVGA3DBLOCKDESC_TYPELESS | SVGA3DBLOCKDESC_DEPTH)) != 0 || IsPureSint(dr) ||
       IsPureUint(dr)) {
      return false;
   }
   for (SVGA3dSurfaceFormat f : { formatSrc, formatDst }) {
      // A typeless surface has no interpretation to compare, so it skips the bit test and depends
      // on the copy checks below. A typed one has to agree with the resolve format here as well.
      if ((BlockDesc(f) & SVGA3DBLOCKDESC_TYPELESS) == 0 &&
          !SVGA3dSurface_FormatsBitCompatible(f, formatResolve)) {
         return false;
      }
   }
   // Checked as two copies, source to resolve format at the source's size and flags, then resolve
   // format to destination at the destination's. Source and destination are not compared with each
   // other directly, in size or dimensionality.
   return SVGA3dSurface_CanCopyCompatible(flagsSrc, formatSrc, sizeSrc, flagsSrc, formatResolve,
                                          sizeSrc) &&
          SVGA3dSurface_CanCopyCompatible(flagsDst, formatResolve, sizeDst, flagsDst, formatDst,
                                          sizeDst);
}


namespace {

// A set is a run of 64-bit words with one bit per format, lowest format in the lowest bit. Format
// 87 is bit 23 of the set's second word. There is no bounds test, so f has to be a valid format.
inline bool
InFormatSet(const uint64_t *words, uint32_t firstWord, SVGA3dSurfaceFormat f)
{
   return (words[firstWord + f / 64] >> (f % 64)) & 1;
}

} // namespace


bool
SVGA3dSurface_FormatSetsAllowCopy(SVGA3dSurfaceFormat src, SVGA3dSurfaceFormat dst,
                                  const uint64_t *formatSets)
{
   // The set starting at word 1 is the entry ticket: both formats must be in it, even when they
   // are equal. IsFormat stands first so that the bit lookups stay inside their set.
   if (!IsFormat(src) || !IsFormat(dst) || !InFormatSet(formatSets, 1, src) ||
       !InFormatSet(formatSets, 1, dst)) {
      return false;
   }
   if (src == dst) {
      return true;
   }
   if ((src == SVGA3D_BUFFER) != (dst == SVGA3D_BUFFER)) {
      return false;
   }
   // This pair is accepted in both directions and has to be tested before the depth refusal below,
   // which could otherwise turn it down.
   if ((src == SVGA3D_Z_D16 && dst == SVGA3D_LUMINANCE16) ||
       (src == SVGA3D_LUMINANCE16 && dst == SVGA3D_Z_D16)) {
      return true;
   }
   uint32_t ds = BlockDesc(src);
   uint32_t dd = BlockDesc(dst);
   const uint32_t refused = SVGA3DBLOCKDESC_DEPTH | SVGA3DBLOCKDESC_COMPRESSED |
                            SVGA3DBLOCKDESC_TYPELESS;
   // The refusals are not symmetric: formats 97 to 100 and the two typeless BGR formats are
   // refused as a source, P8 and R11G11B10_FLOAT as a destination. Swapping src and dst can
   // therefore change the answer.
   if ((ds & refused) != 0 || (dd & refused) != 0 || (src >= 97 && src <= 100) ||
       dst == SVGA3D_P8 || dst == SVGA3D_R11G11B10_FLOAT || src == SVGA3D_B8G8R8A8_TYPELESS ||
       src == SVGA3D_B8G8R8X8_TYPELESS || IsPureUint(ds) || IsPureUint(dd) || IsPureSint(ds) ||
       IsPureSint(dd)) {
      return false;
   }
   // Membership in the sets at words 28 or 31 is asked of the destination alone, while those at 22
   // and 13 need both formats in the same set. formatSets must be long enough to hold the set that
   // starts at word 31.
   return InFormatSet(formatSets, 28, dst) || InFormatSet(formatSets, 31, dst) ||
          (InFormatSet(formatSets, 22, src) && InFormatSet(formatSets, 22, dst)) ||
          (InFormatSet(formatSets, 13, src) && InFormatSet(formatSets, 13, dst));
}


/*
 *----------------------------------------------------------------------
 * Texel boxes and block boxes
 *----------------------------------------------------------------------
 */

void
SVGA3dSurface_BoxToBlocks(const SVGA3dSize *bs, const SVGA3dBox *box, SVGA3dBox *out)
{
   if (bs->width == 1 && bs->height == 1 && bs->depth == 1) {
      *out = *box;
      return;
   }
   // Works on a copy so that out may be the same object as box. Without it, the new x would spoil
   // the remainder that the width needs.
   SVGA3dBox b = *box;
   out->x = b.x / bs->width;
   out->y = b.y / bs->height;
   out->z = b.z / bs->depth;
   // The offset into the first block is added to the extent before rounding up, so each touched
   // block is counted. With blocks of 4, x 6 and w 4 cover texels 6 to 9, and (4 + 2 + 3) / 4 = 2
   // blocks starting at block 1.
   out->w = (uint32_t)(((uint64_t)b.w + b.x % bs->width + bs->width - 1) / bs->width);
   out->h = (uint32_t)(((uint64_t)b.h + b.y % bs->height + bs->height - 1) / bs->height);
   out->d = (uint32_t)(((uint64_t)b.d + b.z % bs->depth + bs->depth - 1) / bs->depth);
}


// Gives the texels of whole blocks, so after BoxToBlocks the box may have grown: x 6, w 4 comes
// back as x 4, w 8. The result is not cut to the surface, so a partial block at the edge reaches
// past it.
void
SVGA3dSurface_BlocksToBox(const SVGA3dSize *bs, const SVGA3dBox *blockBox, SVGA3dBox *out)
{
   SVGA3dBox b = *blockBox;
   out->x = b.x * bs->width;
   out->y = b.y * bs->height;
   out->z = b.z * bs->depth;
   out->w = b.w * bs->width;
   out->h = b.h * bs->height;
   out->d = b.d * bs->depth;
}


bool
SVGA3dSurface_IsBoxBlockAligned(const SVGA3dSize *blockSize, const SVGA3dBox *box)
{
   SVGA3dBox blocks, back;
   SVGA3dSurface_BoxToBlocks(blockSize, box, &blocks);
   SVGA3dSurface_BlocksToBox(blockSize, &blocks, &back);
   // The round trip changes any origin or extent that is not a block multiple, so equality proves
   // alignment. It knows no surface size: width 10 with blocks of 4 comes back as 12 and fails,
   // even on a surface 10 wide, where BoxIsBlockAligned accepts it.
   return memcmp(&back, box, sizeof back) == 0;
}


void
SVGA3dSurface_CopyBoxToBlocks(const SVGA3dSize *bs, const SVGA3dCopyBox *copyBox,
                              SVGA3dCopyBox *out)
{
   SVGA3dCopyBox c = *copyBox;
   auto extent = [](uint32_t len, uint32_t dstOrg, uint32_t srcOrg, uint32_t block) {
      uint32_t a = dstOrg % block;
      uint32_t b = srcOrg % block;
      // Source and destination share one extent, so the larger of the two misalignments decides.
      // With blocks of 4 and a length of 2, an origin remainder of 1 needs one block and a
      // remainder of 3 needs two, so two are used.
      return (uint32_t)(((uint64_t)len + (a > b ? a : b) + block - 1) / block);
   };
   out->x = c.x / bs->width;
   out->y = c.y / bs->height;
   out->z = c.z / bs->depth;
   out->srcx = c.srcx / bs->width;
   out->srcy = c.srcy / bs->height;
   out->srcz = c.srcz / bs->depth;
   out->w = extent(c.w, c.x, c.srcx, bs->width);
   out->h = extent(c.h, c.y, c.srcy, bs->height);
   out->d = extent(c.d, c.z, c.srcz, bs->depth);
}


namespace {

/* An axis is aligned when its origin is a block multiple and its extent is too or reaches the edge. */
inline bool
AxisExtentAligned(uint32_t origin, uint32_t extent, uint32_t block, uint32_t dim)
{
   // The last block of a surface may be partial, as with a 10 texel wide level and blocks of 4,
   // where a box of width 10 from 0 has to pass. The sum is 64 bits wide so that a huge extent
   // cannot wrap round onto the edge.
   return extent % block == 0 || (uint64_t)origin + extent == dim;
}

} // namespace


bool
SVGA3dSurface_BoxIsBlockAligned(const SVGA3dSize *bs, const SVGA3dSize *size, const SVGA3dBox *box)
{
   // Origins must be block multiples without exception; the edge rule applies to extents alone.
   return box->x % bs->width == 0 && box->y % bs->height == 0 && box->z % bs->depth == 0 &&
          AxisExtentAligned(box->x, box->w, bs->width, size->width) &&
          AxisExtentAligned(box->y, box->h, bs->height, size->height) &&
          AxisExtentAligned(box->z, box->d, bs->depth, size->depth);
}


bool
SVGA3dSurface_CopyBoxIsBlockAligned(const SVGA3dSize *bsSrc, const SVGA3dSize *bsDst,
                                    const SVGA3dSize *sizeSrc, const SVGA3dSize *sizeDst,
                                    const SVGA3dBox *boxSrc, const SVGA3dBox *boxDst)
{
   // Each side is measured with its own block size, so a copy between compressed and uncompressed
   // formats can be checked. The two boxes may then have different extents in texels.
   if (boxSrc->x % bsSrc->width != 0 || boxSrc->y % bsSrc->height != 0 ||
       boxSrc->z % bsSrc->depth != 0 || boxDst->x % bsDst->width != 0 ||
       boxDst->y % bsDst->height != 0 || boxDst->z % bsDst->depth != 0) {
      return false;
   }
   auto axis = [](uint32_t oS, uint32_t eS, uint32_t bS, uint32_t dS, uint32_t oD, uint32_t eD,
                  uint32_t bD, uint32_t dD) {
      // Both sides have to qualify by the same rule. If the source has a partial block at its edge
      // while the destination ends inside its surface, the axis is refused, although the
      // destination extent may itself be a block multiple.
      bool multiples = eS % bS == 0 && eD % bD == 0;
      bool edges = (uint64_t)oS + eS == dS && (uint64_t)oD + eD == dD;
      return multiples || edges;
   };
   return axis(boxSrc->x, boxSrc->w, bsSrc->width, sizeSrc->width, boxDst->x, boxDst->w,
               bsDst->width, sizeDst->width) &&
          axis(boxSrc->y, boxSrc->h, bsSrc->height, sizeSrc->height, boxDst->y, boxDst->h,
               bsDst->height, sizeDst->height) &&
          axis(boxSrc->z, boxSrc->d, bsSrc->depth, sizeSrc->depth, boxDst->z, boxDst->d,
               bsDst->depth, sizeDst->depth);
}


/*
 *----------------------------------------------------------------------
 * Clipping and tests
 *----------------------------------------------------------------------
 */

namespace {

// The result is cut to 32 bits, so at least one argument has to fit in them. The callers pass
// 32-bit values throughout.
inline uint32_t
Min3(uint64_t a, uint64_t b, uint64_t c)
{
   uint64_t m = a < b ? a : b;
   return (uint32_t)(m < c ? m : c);
}

} // namespace


bool
SVGA3dSurface_ClipBox(const SVGA3dSize *size, const SVGA3dBox *box, SVGA3dBox *out)
{
   // This must come before the subtractions below, which are unsigned and would wrap for an origin
   // beyond the edge. When it refuses, out is left untouched.
   if (box->x >= size->width || box->y >= size->height || box->z >= size->depth) {
      return false;
   }
   SVGA3dBox b = *box;
   out->x = b.x;
   out->y = b.y;
   out->z = b.z;
   // Just the extent shrinks; the origin stays. On a surface 16 wide, x 12 with w 8 becomes w 4.
   // SAT fills the third place without limiting anything.
   out->w = Min3(b.w, size->width - b.x, SAT);
   out->h = Min3(b.h, size->height - b.y, SAT);
   out->d = Min3(b.d, size->depth - b.z, SAT);
   // A box that was empty to begin with also returns false, but out has been written by then.
   return out->w != 0 && out->h != 0 && out->d != 0;
}


bool
SVGA3dSurface_ClipCopyBox(const SVGA3dSize *srcSize, const SVGA3dSize *dstSize,
                          const SVGA3dCopyBox *copyBox, SVGA3dCopyBox *out)
{
   static const SVGA3dSize unbounded = { SAT, SAT, SAT };
   // A null size means no limit on that side, so a copy can be clipped against one surface alone.
   // Origins still have to lie below 0xFFFFFFFF.
   const SVGA3dSize *s = srcSize != nullptr ? srcSize : &unbounded;
   const SVGA3dSize *d = dstSize != nullptr ? dstSize : &unbounded;
   SVGA3dCopyBox c = *copyBox;

   if (c.srcx >= s->width || c.x >= d->width || c.srcy >= s->height || c.y >= d->height ||
       c.srcz >= s->depth || c.z >= d->depth) {
      return false;
   }
   *out = c;
   // The one extent is cut by whichever side has less room, which keeps source and destination the
   // same size. With 6 texels left in the source and 4 in the destination, a width of 8 becomes 4.
   out->w = Min3(c.w, s->width - c.srcx, d->width - c.x);
   out->h = Min3(c.h, s->height - c.srcy, d->height - c.y);
   out->d = Min3(c.d, s->depth - c.srcz, d->depth - c.z);
   return out->w != 0 && out->h != 0 && out->d != 0;
}


bool
SVGA3dBox_InSize(const SVGA3dBox *box, const SVGA3dSize *size)
{
   // The sums are formed in 64 bits, so an extent near 0xFFFFFFFF cannot wrap into range. An empty
   // box lying exactly on the edge passes here, x 16 and w 0 in a width of 16, whereas ClipBox
   // refuses that origin.
   return box->x <= size->width && box->w <= size->width &&
          (uint64_t)box->x + box->w <= size->width && box->y <= size->height &&
          box->h <= size->height && (uint64_t)box->y + box->h <= size->height &&
          box->z <= size->depth && box->d <= size->depth &&
          (uint64_t)box->z + box->d <= size->depth;
}


bool
SVGA3dRect_InSize(const SVGA3dRect *rect, uint32_t width, uint32_t height)
{
   return rect->x <= width && rect->w <= width && (uint64_t)rect->x + rect->w <= width &&
          rect->y <= height && rect->h <= height && (uint64_t)rect->y + rect->h <= height;
}


// Boxes are half open, so neighbours that just touch do not intersect: 0 to 4 and 4 to 8 give lo 4
// and hi 4. An empty box intersects nothing. On false, out is not written.
bool
SVGA3dBox_Intersect(const SVGA3dBox *a, const SVGA3dBox *b, SVGA3dBox *out)
{
   uint64_t lo[3], hi[3];
   const uint32_t ao[3] = { a->x, a->y, a->z }, ae[3] = { a->w, a->h, a->d };
   const uint32_t bo[3] = { b->x, b->y, b->z }, be[3] = { b->w, b->h, b->d };

   for (int i = 0; i < 3; i++) {
      uint64_t aEnd = (uint64_t)ao[i] + ae[i];
      uint64_t bEnd = (uint64_t)bo[i] + be[i];
      lo[i] = ao[i] > bo[i] ? ao[i] : bo[i];
      hi[i] = aEnd < bEnd ? aEnd : bEnd;
      if (lo[i] >= hi[i]) {
         return false;
      }
   }
   // Written after all axes have been read, so out may be a or b. Null asks for the yes or no
   // alone.
   if (out != nullptr) {
      out->x = (uint32_t)lo[0];
      out->y = (uint32_t)lo[1];
      out->z = (uint32_t)lo[2];
      out->w = (uint32_t)(hi[0] - lo[0]);
      out->h = (uint32_t)(hi[1] - lo[1]);
      out->d = (uint32_t)(hi[2] - lo[2]);
   }
   return true;
}


bool
SVGA3dBox_InSignedBox(const SVGA3dBox *box, const SVGA3dSignedBox *outer)
{
   const int32_t oo[3] = { outer->x, outer->y, outer->z };
   const int32_t oe[3] = { outer->w, outer->h, outer->d };
   const uint32_t bo[3] = { box->x, box->y, box->z };
   const uint32_t be[3] = { box->w, box->h, box->d };

   for (int i = 0; i < 3; i++) {
      // All operands are limited before any comparison: the outer origin to 0xFFFF either way, the
      // outer extent to positive values, and the box fields to values that fit a signed 32-bit
      // number. The second loop runs only when every axis has passed.
      if (oo[i] < -0xFFFF || oo[i] > 0xFFFF || oe[i] <= 0 || bo[i] > 0x7FFFFFFE ||
          be[i] > 0x7FFFFFFE) {
         return false;
      }
   }
   for (int i = 0; i < 3; i++) {
      // The outer box may start below zero. With origin -4 and extent 20 it ends at 16, so a box
      // at 10 with extent 6 just fits.
      if ((int64_t)bo[i] < oo[i] || (int64_t)bo[i] + be[i] > (int64_t)oo[i] + oe[i]) {
         return false;
      }
   }
   return true;
}


// Compares the two regions as if they shared one coordinate space, so the answer has meaning only
// when source and destination are the same image.
bool
SVGA3dCopyBox_Overlaps(const SVGA3dCopyBox *c)
{
   SVGA3dBox src = { c->srcx, c->srcy, c->srcz, c->w, c->h, c->d };
   SVGA3dBox dst = { c->x, c->y, c->z, c->w, c->h, c->d };
   return SVGA3dBox_Intersect(&src, &dst, nullptr);
}


bool
SVGA3dCopyBox_InBounds(const SVGA3dCopyBox *c, const SVGA3dSize *srcSize,
                       const SVGA3dSize *dstSize)
{
   SVGA3dBox src = { c->srcx, c->srcy, c->srcz, c->w, c->h, c->d };
   SVGA3dBox dst = { c->x, c->y, c->z, c->w, c->h, c->d };
   return SVGA3dBox_InSize(&src, srcSize) && SVGA3dBox_InSize(&dst, dstSize);
}


void
SVGA3dSurface_CopyBoxesExtent(const SVGA3dCopyBox *boxes, uint32_t count, SVGA3dSize *outSrc,
                              SVGA3dSize *outDst)
{
   SVGA3dSize s = { 0, 0, 0 };
   SVGA3dSize d = { 0, 0, 0 };
   auto grow = [](uint32_t *max, uint32_t origin, uint32_t extent) {
      // Saturating, because a wrapped end would be small and the box would drop out of the
      // maximum.
      uint32_t end = SatAdd(origin, extent);
      if (end > *max) {
         *max = end;
      }
   };
   for (uint32_t i = 0; i < count; i++) {
      const SVGA3dCopyBox *c = &boxes[i];
      grow(&s.width, c->srcx, c->w);
      grow(&s.height, c->srcy, c->h);
      grow(&s.depth, c->srcz, c->d);
      grow(&d.width, c->x, c->w);
      grow(&d.height, c->y, c->h);
      grow(&d.depth, c->z, c->d);
   }
   // The extents reach from the origin to the furthest end, so they are the sizes an image needs
   // to hold all boxes, not the boxes' own bounds. A count of 0 gives zero sizes and does not read
   // boxes. Either output may be null.
   if (outSrc != nullptr) {
      *outSrc = s;
   }
   if (outDst != nullptr) {
      *outDst = d;
   }
}


bool
SVGA3dBox_SameExtent(const SVGA3dBox *a, const SVGA3dBox *b)
{
   return a->w == b->w && a->h == b->h && a->d == b->d;
}


bool
SVGA3dBox_FollowMove(SVGA3dBox *box, const SVGA3dBox *oldBox, const SVGA3dBox *newBox)
{
   // Follows the move only if width and height match the old box exactly; otherwise box is left as
   // it was. Depth and z are neither compared nor changed.
   if (box->w != oldBox->w || box->h != oldBox->h) {
      return false;
   }
   // The unsigned subtraction may wrap below zero, but adding the new origin brings it back: 5 -
   // 10 + 20 is 15 modulo 2^32.
   box->x = box->x - oldBox->x + newBox->x;
   box->y = box->y - oldBox->y + newBox->y;
   box->w = newBox->w;
   box->h = newBox->h;
   return true;
}


/*
 *----------------------------------------------------------------------
 * Scaling between boxes
 *----------------------------------------------------------------------
 */

/*
 * An empty source extent maps everything onto the destination origin:
 * boxes come from the guest, and a zero length must not divide.
 */
int32_t
SVGA3dBox_ScaleCoord(int64_t srcOrigin, int64_t srcLength, int64_t dstOrigin, int64_t dstLength,
                     int64_t value, bool roundUp)
{
   int64_t r;
   if (srcLength == 0) {
      r = dstOrigin;
   } else {
      /* 128 bits: box fields are 32-bit, so the product can pass 63 bits. */
      __int128 t = (__int128)dstLength * ((__int128)value - srcOrigin);
      // Turns the division into a ceiling. With a source length of 3, a destination length of 8
      // and value 1 from origin 0, t is 8: rounding down gives 2, and (8 + 2) / 3 gives 3 when
      // rounding up.
      if (roundUp) {
         t += srcLength - 1;
      }
      // C++ division cuts toward zero, so negative values need this bias to round down like the
      // positive ones. Value -1 in the same example gives t -8, then -10 / 3 = -3. Rounding up
      // first makes it -6, then -8 / 3 = -2.
      if (t < 0) {
         t -= srcLength - 1;
      }
      __int128 q = t / srcLength + dstOrigin;
      // The quotient is clamped in 128 bits before it is narrowed, then clamped again to 32 bits
      // below, so an extreme coordinate ends up at a limit instead of changing sign.
      r = q > INT64_MAX ? INT64_MAX : q < INT64_MIN ? INT64_MIN : (int64_t)q;
   }
   if (r > INT32_MAX) {
      return INT32_MAX;
   }
   if (r < INT32_MIN) {
      return INT32_MIN;
   }
   return (int32_t)r;
}


void
SVGA3dBox_ScalePoint(const SVGA3dBox *srcBox, const SVGA3dBox *dstBox, const SVGA3dPoint *point,
                     SVGA3dPoint *out)
{
   SVGA3dPoint p = *point;
   // Equal extents mean a pure shift, done exactly and without a division. It also covers two
   // empty axes, which here keep the point's offset, while ScaleCoord would put it on the
   // destination origin.
   if (SVGA3dBox_SameExtent(srcBox, dstBox)) {
      out->x = (int32_t)((int64_t)dstBox->x + p.x - srcBox->x);
      out->y = (int32_t)((int64_t)dstBox->y + p.y - srcBox->y);
      out->z = (int32_t)((int64_t)dstBox->z + p.z - srcBox->z);
      return;
   }
   out->x = SVGA3dBox_ScaleCoord(srcBox->x, srcBox->w, dstBox->x, dstBox->w, p.x, false);
   out->y = SVGA3dBox_ScaleCoord(srcBox->y, srcBox->h, dstBox->y, dstBox->h, p.y, false);
   out->z = SVGA3dBox_ScaleCoord(srcBox->z, srcBox->d, dstBox->z, dstBox->d, p.z, false);
}


void
SVGA3dBox_ScaleBox(const SVGA3dBox *srcBox, const SVGA3dBox *dstBox, const SVGA3dBox *box,
                   SVGA3dBox *out)
{
   SVGA3dBox b = *box;
   if (SVGA3dBox_SameExtent(srcBox, dstBox)) {
      // A shift in unsigned arithmetic; an intermediate result below zero wraps and is restored by
      // adding the destination origin.
      out->x = b.x - srcBox->x + dstBox->x;
      out->y = b.y - srcBox->y + dstBox->y;
      out->z = b.z - srcBox->z + dstBox->z;
      out->w = b.w;
      out->h = b.h;
      out->d = b.d;
      return;
   }
   auto axis = [](uint32_t so, uint32_t sl, uint32_t dO, uint32_t dl, uint32_t o, uint32_t e,
                  uint32_t *outO, uint32_t *outE) {
      // The start rounds down and the end rounds up, so the result covers everything the source
      // box touches. Scaling from length 3 to 8, a box at 1 with extent 1 runs from 2.67 to 5.33
      // and becomes start 2, end 6, extent 4.
      int32_t start = SVGA3dBox_ScaleCoord(so, sl, dO, dl, o, false);
      int32_t end = SVGA3dBox_ScaleCoord(so, sl, dO, dl, (int64_t)o + e, true);
      *outO = (uint32_t)start;
      *outE = (uint32_t)((int64_t)end - start);
   };
   axis(srcBox->x, srcBox->w, dstBox->x, dstBox->w, b.x, b.w, &out->x, &out->w);
   axis(srcBox->y, srcBox->h, dstBox->y, dstBox->h, b.y, b.h, &out->y, &out->h);
   axis(srcBox->z, srcBox->d, dstBox->z, dstBox->d, b.z, b.d, &out->z, &out->d);
}


/*
 *----------------------------------------------------------------------
 * Small helpers
 *----------------------------------------------------------------------
 */

bool
SVGA3dRect_FromRect(const Rect *rect, SVGA3dRect *out)
{
   bool unclamped = true;
   // An inverted or empty rectangle gets extent 0, and that alone does not count as clamping. 64
   // bits are needed because right - left can exceed the signed 32-bit range.
   int64_t w = rect->right > rect->left ? (int64_t)rect->right - rect->left : 0;
   int64_t h = rect->bottom > rect->top ? (int64_t)rect->bottom - rect->top : 0;
   int64_t x = rect->left;
   int64_t y = rect->top;

   if (x < 0) {
      // Moving the origin up to 0 takes the same amount off the extent, so the right edge stays
      // put: left -5 and right 10 give x 0, w 10. A rectangle wholly left of 0 ends with extent 0
      // instead of a negative one.
      w = w > -x ? w + x : 0;
      x = 0;
      unclamped = false;
   }
   if (y < 0) {
      h = h > -y ? h + y : 0;
      y = 0;
      unclamped = false;
   }
   out->x = (uint32_t)x;
   out->y = (uint32_t)y;
   out->w = (uint32_t)w;
   out->h = (uint32_t)h;
   return unclamped;
}


void
SVGA3d_InitIdRecord(uint32_t value, uint32_t record[4])
{
   // An array parameter is really a pointer, so sizeof record would give the pointer's size; the
   // length is spelled out as four elements instead.
   memset(record, 0, 4 * sizeof record[0]);
   record[0] = value;
}


void
SVGA3dSurface_ImageToImageInfo(const SVGA3dSurfaceImage *image, ImageInfo *out)
{
   memset(out, 0, sizeof *out);
   out->width = image->size.width;
   out->height = image->size.height;
   // Depth and bits per pixel are fixed and the image's format is not consulted, so the
   // description suits images with four bytes per pixel.
   out->depth = 24;
   out->bpp = 32;
   out->bytesPerLine = image->rowPitch;
   // The pixels are shared, not copied, so out is usable only while the image's data stays mapped
   // and alive.
   out->pixels = (uint8_t *)image->data;
   /* The three words after the pixels carry the red, blue and green masks. */
   out->numColors = 0x00FF0000;
   out->palette[0] = 0x000000FF;
   out->palette[1] = 0x0000FF00;
}


uint32_t
SVGA3d_SumPair(const uint32_t pair[2])
{
   return pair[0] + pair[1];
}


/*
 *----------------------------------------------------------------------
 * Byte views
 *----------------------------------------------------------------------
 */

void
SVGA3dSurface_BoxToBytes(SVGA3dSurfaceFormat format, const SVGA3dBox *box, SVGA3dBox *out)
{
   const SVGA3dSurfaceDesc *desc = Desc(format);
   SVGA3dBox b = *box;
   *out = b;
   if (desc->blockWidth == 1 && desc->blockHeight == 1) {
      out->x = SatMul(b.x, desc->bytesPerBlock);
      out->w = SatMul(b.w, desc->bytesPerBlock);
      return;
   }
   // Multiplying before dividing keeps the exact value for block-aligned boxes, and 64 bits hold
   // the product. With 4x4 blocks of 8 bytes, x 8 and w 8 become 16 and 16.
   out->x = SatFrom64((uint64_t)desc->bytesPerBlock * b.x / desc->blockWidth);
   out->w = SatFrom64((uint64_t)desc->bytesPerBlock * b.w / desc->blockWidth);
   // These divisions round down, so the box should be block aligned; y 4 and h 8 with blocks of 4
   // become rows 1 and 2.
   out->y = b.y / desc->blockHeight;
   out->h = b.h / desc->blockHeight;
   out->z = b.z / desc->blockDepth;
   out->d = b.d / desc->blockDepth;
}


void
SVGA3dSurface_BytesToBox(SVGA3dSurfaceFormat format, const SVGA3dBox *box, SVGA3dBox *out)
{
   const SVGA3dSurfaceDesc *desc = Desc(format);
   SVGA3dBox b = *box;
   *out = b;
   if (desc->bytesPerBlock == 0) {
      return;  /* the invalid format has no bytes to count in */
   }
   if (desc->blockWidth == 1 && desc->blockHeight == 1) {
      out->x = b.x / desc->bytesPerBlock;
      out->w = b.w / desc->bytesPerBlock;
      return;
   }
   // Reverses BoxToBytes: byte 16 with 4-wide blocks of 8 bytes is 4 * 16 / 8 = texel 8. Byte
   // positions that do not fall on a texel round down.
   out->x = SatFrom64((uint64_t)desc->blockWidth * b.x / desc->bytesPerBlock);
   out->w = SatFrom64((uint64_t)desc->blockWidth * b.w / desc->bytesPerBlock);
   out->y = SatMul(b.y, desc->blockHeight);
   out->h = SatMul(b.h, desc->blockHeight);
   out->z = SatMul(b.z, desc->blockDepth);
   out->d = SatMul(b.d, desc->blockDepth);
}


void
SVGA3dSurface_ConvertBoxFormat(SVGA3dSurfaceFormat formatA, const SVGA3dBox *box,
                               SVGA3dSurfaceFormat formatB, SVGA3dBox *out)
{
   SVGA3dBox bytes;
   // Going through bytes maps a texel of one format onto a block of the other. From 16-byte texels
   // to 4x4 blocks of 16 bytes, a box at (2, 1) of 3x2 becomes bytes 32 and 48 on rows 1 and 2,
   // then a box at (8, 4) of 12x8.
   SVGA3dSurface_BoxToBytes(formatA, box, &bytes);
   SVGA3dSurface_BytesToBox(formatB, &bytes, out);
}


void
SVGA3dSurface_ByteViewImage(const SVGA3dSurfaceImage *image, SVGA3dSurfaceImage *out)
{
   // The source is copied first, so out may be the same object as image. Data and pitches are
   // carried over unchanged; the view differs in format and size alone.
   SVGA3dSurfaceImage copy = *image;
   SVGA3dBox whole = { 0, 0, 0, copy.size.width, copy.size.height, copy.size.depth };
   SVGA3dBox bytes;
   SVGA3dSurface_BoxToBytes(copy.format, &whole, &bytes);
   *out = copy;
   out->format = SVGA3D_R8_UINT;
   if (Desc(copy.format)->blockDesc & SVGA3DBLOCKDESC_PLANAR_YUV) {
      /*
       * The planar boxes address one byte per luma texel in W-wide rows:
       * H rows of luma, then the chroma rows of the H / 2 (rounded up)
       * chroma lines. The 2x2-block sizes of the format row would leave a
       * third of the rows and all of the chroma outside the view.
       */
      out->size.height = SatAdd(copy.size.height, BlockCount(copy.size.height, 2));
      return;
   }
   out->size.width = bytes.w;
   out->size.height = bytes.h;
   out->size.depth = bytes.d;
}
