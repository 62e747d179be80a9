/*
 * svga3dSurface.h --
 *
 *    The SVGA3D surface vocabulary shared by every piece of code that
 *    touches guest surfaces: format numbers, the per-format description
 *    table g_SVGA3dSurfaceDescs (exported by the display program and read
 *    by index), the geometry records, and the pure functions on them:
 *    pitches and sizes (32-bit, saturating at 0xFFFFFFFF), subresource
 *    offsets, planar video splits, format compatibility, block boxes,
 *    clipping and box scaling. No function allocates, locks or logs; any
 *    thread may call them.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

struct ImageInfo;
struct Rect;

typedef uint32_t SVGA3dSurfaceFormat;

enum : uint32_t {
   SVGA3D_FORMAT_INVALID = 0,
   SVGA3D_X8R8G8B8 = 1,
   SVGA3D_A8R8G8B8 = 2,
   SVGA3D_R5G6B5 = 3,
   SVGA3D_X1R5G5B5 = 4,
   SVGA3D_A1R5G5B5 = 5,
   SVGA3D_A4R4G4B4 = 6,
   SVGA3D_Z_D32 = 7,
   SVGA3D_Z_D16 = 8,
   SVGA3D_Z_D24S8 = 9,
   SVGA3D_Z_D15S1 = 10,
   SVGA3D_LUMINANCE8 = 11,
   SVGA3D_LUMINANCE4_ALPHA4 = 12,
   SVGA3D_LUMINANCE16 = 13,
   SVGA3D_LUMINANCE8_ALPHA8 = 14,
   SVGA3D_DXT1 = 15,
   SVGA3D_DXT2 = 16,
   SVGA3D_DXT3 = 17,
   SVGA3D_DXT4 = 18,
   SVGA3D_DXT5 = 19,
   SVGA3D_BUMPU8V8 = 20,
   SVGA3D_BUMPL6V5U5 = 21,
   SVGA3D_BUMPX8L8V8U8 = 22,
   SVGA3D_FORMAT_DEAD1 = 23,
   SVGA3D_ARGB_S10E5 = 24,
   SVGA3D_ARGB_S23E8 = 25,
   SVGA3D_A2R10G10B10 = 26,
   SVGA3D_V8U8 = 27,
   SVGA3D_Q8W8V8U8 = 28,
   SVGA3D_CxV8U8 = 29,
   SVGA3D_X8L8V8U8 = 30,
   SVGA3D_A2W10V10U10 = 31,
   SVGA3D_ALPHA8 = 32,
   SVGA3D_R_S10E5 = 33,
   SVGA3D_R_S23E8 = 34,
   SVGA3D_RG_S10E5 = 35,
   SVGA3D_RG_S23E8 = 36,
   SVGA3D_BUFFER = 37,
   SVGA3D_Z_D24X8 = 38,
   SVGA3D_V16U16 = 39,
   SVGA3D_G16R16 = 40,
   SVGA3D_A16B16G16R16 = 41,
   SVGA3D_UYVY = 42,
   SVGA3D_YUY2 = 43,
   SVGA3D_NV12 = 44,
   SVGA3D_FORMAT_DEAD2 = 45,
   SVGA3D_R32G32B32A32_TYPELESS = 46,
   SVGA3D_R32G32B32A32_UINT = 47,
   SVGA3D_R32G32B32A32_SINT = 48,
   SVGA3D_R32G32B32_TYPELESS = 49,
   SVGA3D_R32G32B32_FLOAT = 50,
   SVGA3D_R32G32B32_UINT = 51,
   SVGA3D_R32G32B32_SINT = 52,
   SVGA3D_R16G16B16A16_TYPELESS = 53,
   SVGA3D_R16G16B16A16_UINT = 54,
   SVGA3D_R16G16B16A16_SNORM = 55,
   SVGA3D_R16G16B16A16_SINT = 56,
   SVGA3D_R32G32_TYPELESS = 57,
   SVGA3D_R32G32_UINT = 58,
   SVGA3D_R32G32_SINT = 59,
   SVGA3D_R32G8X24_TYPELESS = 60,
   SVGA3D_D32_FLOAT_S8X24_UINT = 61,
   SVGA3D_R32_FLOAT_X8X24 = 62,
   SVGA3D_X32_G8X24_UINT = 63,
   SVGA3D_R10G10B10A2_TYPELESS = 64,
   SVGA3D_R10G10B10A2_UINT = 65,
   SVGA3D_R11G11B10_FLOAT = 66,
   SVGA3D_R8G8B8A8_TYPELESS = 67,
   SVGA3D_R8G8B8A8_UNORM = 68,
   SVGA3D_R8G8B8A8_UNORM_SRGB = 69,
   SVGA3D_R8G8B8A8_UINT = 70,
   SVGA3D_R8G8B8A8_SINT = 71,
   SVGA3D_R16G16_TYPELESS = 72,
   SVGA3D_R16G16_UINT = 73,
   SVGA3D_R16G16_SINT = 74,
   SVGA3D_R32_TYPELESS = 75,
   SVGA3D_D32_FLOAT = 76,
   SVGA3D_R32_UINT = 77,
   SVGA3D_R32_SINT = 78,
   SVGA3D_R24G8_TYPELESS = 79,
   SVGA3D_D24_UNORM_S8_UINT = 80,
   SVGA3D_R24_UNORM_X8 = 81,
   SVGA3D_X24_G8_UINT = 82,
   SVGA3D_R8G8_TYPELESS = 83,
   SVGA3D_R8G8_UNORM = 84,
   SVGA3D_R8G8_UINT = 85,
   SVGA3D_R8G8_SINT = 86,
   SVGA3D_R16_TYPELESS = 87,
   SVGA3D_R16_UNORM = 88,
   SVGA3D_R16_UINT = 89,
   SVGA3D_R16_SNORM = 90,
   SVGA3D_R16_SINT = 91,
   SVGA3D_R8_TYPELESS = 92,
   SVGA3D_R8_UNORM = 93,
   SVGA3D_R8_UINT = 94,
   SVGA3D_R8_SNORM = 95,
   SVGA3D_R8_SINT = 96,
   SVGA3D_P8 = 97,
   SVGA3D_R9G9B9E5_SHAREDEXP = 98,
   SVGA3D_R8G8_B8G8_UNORM = 99,
   SVGA3D_G8R8_G8B8_UNORM = 100,
   SVGA3D_BC1_TYPELESS = 101,
   SVGA3D_BC1_UNORM_SRGB = 102,
   SVGA3D_BC2_TYPELESS = 103,
   SVGA3D_BC2_UNORM_SRGB = 104,
   SVGA3D_BC3_TYPELESS = 105,
   SVGA3D_BC3_UNORM_SRGB = 106,
   SVGA3D_BC4_TYPELESS = 107,
   SVGA3D_ATI1 = 108,
   SVGA3D_BC4_SNORM = 109,
   SVGA3D_BC5_TYPELESS = 110,
   SVGA3D_ATI2 = 111,
   SVGA3D_BC5_SNORM = 112,
   SVGA3D_R10G10B10_XR_BIAS_A2_UNORM = 113,
   SVGA3D_B8G8R8A8_TYPELESS = 114,
   SVGA3D_B8G8R8A8_UNORM_SRGB = 115,
   SVGA3D_B8G8R8X8_TYPELESS = 116,
   SVGA3D_B8G8R8X8_UNORM_SRGB = 117,
   SVGA3D_Z_DF16 = 118,
   SVGA3D_Z_DF24 = 119,
   SVGA3D_Z_D24S8_INT = 120,
   SVGA3D_YV12 = 121,
   SVGA3D_R32G32B32A32_FLOAT = 122,
   SVGA3D_R16G16B16A16_FLOAT = 123,
   SVGA3D_R16G16B16A16_UNORM = 124,
   SVGA3D_R32G32_FLOAT = 125,
   SVGA3D_R10G10B10A2_UNORM = 126,
   SVGA3D_R8G8B8A8_SNORM = 127,
   SVGA3D_R16G16_FLOAT = 128,
   SVGA3D_R16G16_UNORM = 129,
   SVGA3D_R16G16_SNORM = 130,
   SVGA3D_R32_FLOAT = 131,
   SVGA3D_R8G8_SNORM = 132,
   SVGA3D_R16_FLOAT = 133,
   SVGA3D_D16_UNORM = 134,
   SVGA3D_A8_UNORM = 135,
   SVGA3D_BC1_UNORM = 136,
   SVGA3D_BC2_UNORM = 137,
   SVGA3D_BC3_UNORM = 138,
   SVGA3D_B5G6R5_UNORM = 139,
   SVGA3D_B5G5R5A1_UNORM = 140,
   SVGA3D_B8G8R8A8_UNORM = 141,
   SVGA3D_B8G8R8X8_UNORM = 142,
   SVGA3D_BC4_UNORM = 143,
   SVGA3D_BC5_UNORM = 144,
   SVGA3D_B4G4R4A4_UNORM = 145,
   SVGA3D_BC6H_TYPELESS = 146,
   SVGA3D_BC6H_UF16 = 147,
   SVGA3D_BC6H_SF16 = 148,
   SVGA3D_BC7_TYPELESS = 149,
   SVGA3D_BC7_UNORM = 150,
   SVGA3D_BC7_UNORM_SRGB = 151,
   SVGA3D_AYUV = 152,
   SVGA3D_R11G11B10_TYPELESS = 153,
   SVGA3D_FORMAT_MAX = 154,
};

/* Block-description flags: the blockDesc word of a description row. */
enum : uint32_t {
   SVGA3DBLOCKDESC_NONE            = 0,
   SVGA3DBLOCKDESC_BLUE            = 1u << 0,
   SVGA3DBLOCKDESC_GREEN           = 1u << 1,
   SVGA3DBLOCKDESC_RED             = 1u << 2,
   SVGA3DBLOCKDESC_ALPHA           = 1u << 3,
   SVGA3DBLOCKDESC_BUFFER          = 1u << 4,
   SVGA3DBLOCKDESC_COMPRESSED      = 1u << 5,
   SVGA3DBLOCKDESC_FLOAT           = 1u << 6,
   SVGA3DBLOCKDESC_PLANAR_YUV      = 1u << 7,
   SVGA3DBLOCKDESC_TWO_PLANE_YUV   = 1u << 8,
   SVGA3DBLOCKDESC_THREE_PLANE_YUV = 1u << 9,
   SVGA3DBLOCKDESC_STENCIL         = 1u << 11,
   SVGA3DBLOCKDESC_TYPELESS        = 1u << 12,
   SVGA3DBLOCKDESC_SINT            = 1u << 13,
   SVGA3DBLOCKDESC_UINT            = 1u << 14,
   SVGA3DBLOCKDESC_NORM            = 1u << 15,
   SVGA3DBLOCKDESC_SRGB            = 1u << 16,
   SVGA3DBLOCKDESC_EXP             = 1u << 17,
   SVGA3DBLOCKDESC_COLOR           = 1u << 18,
   SVGA3DBLOCKDESC_DEPTH           = 1u << 19,
   SVGA3DBLOCKDESC_BUMP            = 1u << 20,
   SVGA3DBLOCKDESC_YUV_VIDEO       = 1u << 21,
   SVGA3DBLOCKDESC_MIXED           = 1u << 22,
   SVGA3DBLOCKDESC_CX              = 1u << 23,
   SVGA3DBLOCKDESC_BC1             = 1u << 24,
   SVGA3DBLOCKDESC_BC2             = 1u << 25,
   SVGA3DBLOCKDESC_BC3             = 1u << 26,
   SVGA3DBLOCKDESC_BC4             = 1u << 27,
   SVGA3DBLOCKDESC_BC5             = 1u << 28,
   SVGA3DBLOCKDESC_BC6H            = 1u << 29,
   SVGA3DBLOCKDESC_BC7             = 1u << 30,
   SVGA3DBLOCKDESC_COMPRESSION_MASK = 0x7F000000u,
};

/* The surface flag word; the size functions read five of its bits. */
typedef uint64_t SVGA3dSurfaceAllFlags;

#define SVGA3D_SURFACE_AUTOGENMIPMAPS     ((SVGA3dSurfaceAllFlags)1 << 10)
#define SVGA3D_SURFACE_MOB_PITCH          ((SVGA3dSurfaceAllFlags)1 << 12)
#define SVGA3D_SURFACE_VOLUME             ((SVGA3dSurfaceAllFlags)1 << 15)
#define SVGA3D_SURFACE_ALIGN16            ((SVGA3dSurfaceAllFlags)1 << 17)
#define SVGA3D_SURFACE_1D                 ((SVGA3dSurfaceAllFlags)1 << 18)
#define SVGA3D_SURFACE_BIND_STREAM_OUTPUT ((SVGA3dSurfaceAllFlags)1 << 26)
#define SVGA3D_SURFACE_MULTISAMPLE        ((SVGA3dSurfaceAllFlags)1 << 32)

struct SVGA3dChannels {
   uint8_t blue;
   uint8_t green;
   uint8_t red;
   uint8_t alpha;
};

struct SVGA3dSurfaceDesc {
   uint32_t format;             /* the row's own format number */
   uint32_t blockDesc;          /* SVGA3DBLOCKDESC_* */
   uint32_t blockWidth;
   uint32_t blockHeight;
   uint32_t blockDepth;
   uint32_t bytesPerBlock;      /* planar: the bytes of every plane of one block */
   uint32_t pitchBytesPerBlock; /* what one block adds to a row pitch */
   SVGA3dChannels bitDepth;
   SVGA3dChannels bitOffset;
} __attribute__((packed));

static_assert(sizeof(SVGA3dSurfaceDesc) == 36, "the table is read by other programs' code");
static_assert(offsetof(SVGA3dSurfaceDesc, bitDepth) == 28, "bitDepth at 28");

/* C linkage: the display program exports the table under this plain name. */
extern "C" const SVGA3dSurfaceDesc g_SVGA3dSurfaceDescs[SVGA3D_FORMAT_MAX];

struct SVGA3dSize {
   uint32_t width;
   uint32_t height;
   uint32_t depth;
};

struct SVGA3dBox {
   uint32_t x, y, z;
   uint32_t w, h, d;
};

/* The destination box first; the source box has the same extent. */
struct SVGA3dCopyBox {
   uint32_t x, y, z;
   uint32_t w, h, d;
   uint32_t srcx, srcy, srcz;
};

struct SVGA3dRect {
   uint32_t x, y;
   uint32_t w, h;
};

/* A box with signed origins, the outer box of SVGA3dBox_InSignedBox. */
struct SVGA3dSignedBox {
   int32_t x, y, z;
   int32_t w, h, d;
};

struct SVGA3dPoint {
   int32_t x, y, z;
};

/*
 * One image of a surface. Block (bx, by, bz) starts at
 * data + bz * slicePitch + by * rowPitch + bx * bytesPerBlock.
 */
struct SVGA3dSurfaceImage {
   SVGA3dSurfaceFormat format;
   SVGA3dSize size;
   uint32_t rowPitch;
   uint32_t slicePitch;
   void *data;  /* not owned */
};

/* Sizes and layout. */
uint32_t SVGA3dSurface_CalcPitch(const SVGA3dSurfaceDesc *desc, const SVGA3dSize *size);
uint32_t SVGA3dSurface_CalcSlicePitch(const SVGA3dSurfaceDesc *desc, const SVGA3dSize *size,
                                      uint32_t rowPitch);
uint32_t SVGA3dSurface_CalcImageSize(const SVGA3dSurfaceDesc *desc, const SVGA3dSize *size,
                                     uint32_t rowPitch);
void SVGA3dSurface_FillImageInfo(SVGA3dSurfaceImage *image);
uint32_t SVGA3dSurface_BytesPerPixel(SVGA3dSurfaceFormat format);
uint32_t SVGA3dSurface_CalcMipChainSize(SVGA3dSurfaceFormat format, const SVGA3dSize *size,
                                        uint32_t numMips, uint32_t alignLog2, bool alignEnd);
uint32_t SVGA3dSurface_CalcArraySize(SVGA3dSurfaceFormat format, const SVGA3dSize *size,
                                     uint32_t numMips, uint32_t arraySize, uint32_t alignLog2,
                                     bool alignEnd);
uint32_t SVGA3dSurface_CalcTotalSize(SVGA3dSurfaceFormat format, const SVGA3dSize *size,
                                     uint32_t numMips, uint32_t arraySize, uint32_t numSamples,
                                     uint32_t alignLog2);
uint32_t SVGA3dSurface_CalcSubresourceOffset(SVGA3dSurfaceFormat format, const SVGA3dSize *size,
                                             uint32_t numMips, uint32_t arraySize,
                                             bool multisampled, uint32_t mipLevel,
                                             uint32_t arrayIndex, uint32_t sampleIndex,
                                             uint32_t alignLog2);
uint32_t SVGA3dSurface_CalcSurfaceSize(SVGA3dSurfaceFormat format, SVGA3dSurfaceAllFlags flags,
                                       const SVGA3dSize *size, uint32_t numMips,
                                       uint32_t arraySize, uint32_t numSamples);
uint32_t SVGA3dSurface_CalcSurfaceSizeFixedMips(SVGA3dSurfaceFormat format,
                                                SVGA3dSurfaceAllFlags flags,
                                                const SVGA3dSize *size, uint32_t numMips,
                                                uint32_t arraySize, uint32_t numSamples);
uint32_t SVGA3dSurface_CalcSerializedSize(SVGA3dSurfaceFormat format, SVGA3dSurfaceAllFlags flags,
                                          const SVGA3dSize *size, uint32_t numMips,
                                          uint32_t arraySize, uint32_t numSamples,
                                          uint32_t rowPitch);
uint32_t SVGA3dSurface_CalcBlockPageOffset(SVGA3dSurfaceFormat format, uint32_t width,
                                           uint32_t height, uint32_t depth,
                                           SVGA3dSurfaceAllFlags flags, uint32_t numMips,
                                           uint32_t arraySize, uint32_t mipLevel,
                                           uint32_t arrayIndex, bool multisampled,
                                           uint32_t sampleIndex, uint32_t rowPitch,
                                           uint32_t blockX, uint32_t blockY, uint32_t slice,
                                           uint32_t *outPage, uint32_t *outPageOffset);
bool SVGA3dSurface_ValidateMipSizes(const SVGA3dSize *sizes, uint32_t numMips, bool isCube);
void SVGA3dSurface_ViewExtent(SVGA3dSize *out, SVGA3dSurfaceFormat format,
                              uint32_t viewDimension, uint32_t firstElementOrWidth,
                              uint32_t mipLevel, uint32_t mipLevelForArrays, uint32_t arraySize,
                              SVGA3dSurfaceFormat videoFormat, const SVGA3dSize *surfaceSize);

/* Planar video (NV12, YV12) as boxes of the byte view; at most 5 boxes. */
#define SVGA3D_PLANAR_MAX_BOXES 5
uint32_t SVGA3dSurface_SplitPlanarBox(SVGA3dSurfaceFormat format, const SVGA3dSize *size,
                                      const SVGA3dBox *box, SVGA3dBox *outBoxes);
uint32_t SVGA3dSurface_SplitPlanarCopyBox(SVGA3dSurfaceFormat format, const SVGA3dSize *srcSize,
                                          const SVGA3dSize *dstSize,
                                          const SVGA3dCopyBox *copyBox,
                                          SVGA3dCopyBox *outCopyBoxes);

/* Formats. */
SVGA3dSurfaceFormat SVGA3dSurface_TypelessToTyped(SVGA3dSurfaceFormat format, bool wantDepth);
bool SVGA3dSurface_BlockReinterpretable(SVGA3dSurfaceFormat a, SVGA3dSurfaceFormat b);
bool SVGA3dSurface_SameBlockLayout(const SVGA3dSurfaceDesc *a, const SVGA3dSurfaceDesc *b);
bool SVGA3dSurface_FormatsCompatible(const SVGA3dSurfaceDesc *a, const SVGA3dSurfaceDesc *b);
bool SVGA3dSurface_FormatsBitCompatible(SVGA3dSurfaceFormat a, SVGA3dSurfaceFormat b);
bool SVGA3dSurface_PlainFormatsCompatible(SVGA3dSurfaceFormat a, SVGA3dSurfaceFormat b);
bool SVGA3dSurface_SameChannels(SVGA3dSurfaceFormat a, SVGA3dSurfaceFormat b);
bool SVGA3dSurface_SameDimensionality(SVGA3dSurfaceAllFlags flagsA, SVGA3dSurfaceFormat formatA,
                                      const SVGA3dSize *sizeA, SVGA3dSurfaceAllFlags flagsB,
                                      SVGA3dSurfaceFormat formatB, const SVGA3dSize *sizeB);
bool SVGA3dSurface_CanCopyReinterpreted(SVGA3dSurfaceAllFlags flagsA,
                                        SVGA3dSurfaceFormat formatA, const SVGA3dSize *sizeA,
                                        SVGA3dSurfaceAllFlags flagsB,
                                        SVGA3dSurfaceFormat formatB, const SVGA3dSize *sizeB);
bool SVGA3dSurface_CanCopyCompatible(SVGA3dSurfaceAllFlags flagsA, SVGA3dSurfaceFormat formatA,
                                     const SVGA3dSize *sizeA, SVGA3dSurfaceAllFlags flagsB,
                                     SVGA3dSurfaceFormat formatB, const SVGA3dSize *sizeB);
bool SVGA3dSurface_CanResolve(SVGA3dSurfaceAllFlags flagsSrc, SVGA3dSurfaceFormat formatSrc,
                              const SVGA3dSize *sizeSrc, SVGA3dSurfaceAllFlags flagsDst,
                              SVGA3dSurfaceFormat formatDst, const SVGA3dSize *sizeDst,
                              SVGA3dSurfaceFormat formatResolve);
/*
 * formatSets: the 64-bit words of a record of 154-bit format sets, word 0
 * first (an SVGAUseCaps record: its set k starts at word 1 + 3k).
 */
bool SVGA3dSurface_FormatSetsAllowCopy(SVGA3dSurfaceFormat src, SVGA3dSurfaceFormat dst,
                                       const uint64_t *formatSets);
/* The format sets' verdict and the copy engine's storage rule (svga3dBlt.cpp). */
bool SVGA3dSurface_CanCopyFormats(SVGA3dSurfaceFormat src, SVGA3dSurfaceFormat dst,
                                  const uint64_t *formatSets);

/* Texel boxes and block boxes; blockSize holds a row's three block fields. */
void SVGA3dSurface_BoxToBlocks(const SVGA3dSize *blockSize, const SVGA3dBox *box,
                               SVGA3dBox *out);
void SVGA3dSurface_BlocksToBox(const SVGA3dSize *blockSize, const SVGA3dBox *blockBox,
                               SVGA3dBox *out);
bool SVGA3dSurface_IsBoxBlockAligned(const SVGA3dSize *blockSize, const SVGA3dBox *box);
void SVGA3dSurface_CopyBoxToBlocks(const SVGA3dSize *blockSize, const SVGA3dCopyBox *copyBox,
                                   SVGA3dCopyBox *out);
bool SVGA3dSurface_BoxIsBlockAligned(const SVGA3dSize *blockSize, const SVGA3dSize *size,
                                     const SVGA3dBox *box);
bool SVGA3dSurface_CopyBoxIsBlockAligned(const SVGA3dSize *blockSizeSrc,
                                         const SVGA3dSize *blockSizeDst,
                                         const SVGA3dSize *sizeSrc, const SVGA3dSize *sizeDst,
                                         const SVGA3dBox *boxSrc, const SVGA3dBox *boxDst);

/* Clipping and tests. */
bool SVGA3dSurface_ClipBox(const SVGA3dSize *size, const SVGA3dBox *box, SVGA3dBox *out);
bool SVGA3dSurface_ClipCopyBox(const SVGA3dSize *srcSize, const SVGA3dSize *dstSize,
                               const SVGA3dCopyBox *copyBox, SVGA3dCopyBox *out);
bool SVGA3dBox_InSize(const SVGA3dBox *box, const SVGA3dSize *size);
bool SVGA3dRect_InSize(const SVGA3dRect *rect, uint32_t width, uint32_t height);
bool SVGA3dBox_Intersect(const SVGA3dBox *a, const SVGA3dBox *b, SVGA3dBox *out);
bool SVGA3dBox_InSignedBox(const SVGA3dBox *box, const SVGA3dSignedBox *outer);
bool SVGA3dCopyBox_Overlaps(const SVGA3dCopyBox *copyBox);
bool SVGA3dCopyBox_InBounds(const SVGA3dCopyBox *copyBox, const SVGA3dSize *srcSize,
                            const SVGA3dSize *dstSize);
void SVGA3dSurface_CopyBoxesExtent(const SVGA3dCopyBox *boxes, uint32_t count,
                                   SVGA3dSize *outSrc, SVGA3dSize *outDst);
bool SVGA3dBox_SameExtent(const SVGA3dBox *a, const SVGA3dBox *b);
bool SVGA3dBox_FollowMove(SVGA3dBox *box, const SVGA3dBox *oldBox, const SVGA3dBox *newBox);

/* Scaling between boxes. */
int32_t SVGA3dBox_ScaleCoord(int64_t srcOrigin, int64_t srcLength, int64_t dstOrigin,
                             int64_t dstLength, int64_t value, bool roundUp);
void SVGA3dBox_ScalePoint(const SVGA3dBox *srcBox, const SVGA3dBox *dstBox,
                          const SVGA3dPoint *point, SVGA3dPoint *out);
void SVGA3dBox_ScaleBox(const SVGA3dBox *srcBox, const SVGA3dBox *dstBox, const SVGA3dBox *box,
                        SVGA3dBox *out);

/* Small helpers. */
bool SVGA3dRect_FromRect(const Rect *rect, SVGA3dRect *out);
void SVGA3d_InitIdRecord(uint32_t value, uint32_t record[4]);
void SVGA3dSurface_ImageToImageInfo(const SVGA3dSurfaceImage *image, ImageInfo *out);
uint32_t SVGA3d_SumPair(const uint32_t pair[2]);

/* Byte views: boxes in texel units to byte units of one format and back. */
void SVGA3dSurface_BoxToBytes(SVGA3dSurfaceFormat format, const SVGA3dBox *box, SVGA3dBox *out);
void SVGA3dSurface_BytesToBox(SVGA3dSurfaceFormat format, const SVGA3dBox *box, SVGA3dBox *out);
void SVGA3dSurface_ConvertBoxFormat(SVGA3dSurfaceFormat formatA, const SVGA3dBox *box,
                                    SVGA3dSurfaceFormat formatB, SVGA3dBox *out);
void SVGA3dSurface_ByteViewImage(const SVGA3dSurfaceImage *image, SVGA3dSurfaceImage *out);
