/*
 * GLManagerUtil.cpp --
 *
 *    The GL format table of the full GL renderer and the utilities that the
 *    surface, copy, blit and draw code share: the internal quad draw, the
 *    block-aligned upload setup, pixel store for CPU images, the GL error
 *    drain, the info-log printer and the clear-value conversions.
 *
 *    Runs on the thread with the GL renderer's context current.
 */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "GLContext.h"
#include "GLManager.h"
#include "GLTextureView.h"
#include "log.h"
#include "qelMemMgr.h"
#include "svga3dBlt.h"
#include "svga3dNames.h"
#include "vm_assert.h"

namespace {

/* Sampling swizzles; rows that share one point at one array. */
const uint32_t kSwzRG01[4] = {GL_RED, GL_GREEN, GL_ZERO, GL_ONE};
// A one-channel texture sampled through this gives (r, 0, 0, 1). The R32, R16 and R8 rows use it,
// while the R_S10E5 and R_S23E8 rows fill the missing channels with one through kSwzR111.
const uint32_t kSwzR001[4] = {GL_RED, GL_ZERO, GL_ZERO, GL_ONE};
// The alpha value is stored in the red channel of a GL_R8 texture, so red is routed to alpha and
// the colour channels read as zero.
const uint32_t kSwzAlpha8[4] = {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED};
// Holds the same values as kSwzAlpha8 but is an array of its own, so rows 32 and 135 carry
// different swizzle pointers although they sample alike.
const uint32_t kSwzA8Unorm[4] = {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED};
// Red and green trade places when sampled. Only the ATI2 row uses it; the other BC5 rows have no
// swizzle and read the channels in stored order.
const uint32_t kSwzGR11[4] = {GL_GREEN, GL_RED, GL_ONE, GL_ONE};
const uint32_t kSwzRG11[4] = {GL_RED, GL_GREEN, GL_ONE, GL_ONE};
const uint32_t kSwzR111[4] = {GL_RED, GL_ONE, GL_ONE, GL_ONE};
// Luminance sits in red and alpha in green of a two-channel texture, so a stored pair (L, A)
// samples as (L, L, L, A).
const uint32_t kSwzRRRG[4] = {GL_RED, GL_RED, GL_RED, GL_GREEN};
const uint32_t kSwzRRR1[4] = {GL_RED, GL_RED, GL_RED, GL_ONE};
// Forces alpha to one for formats whose fourth component is padding, so whatever bytes the X
// channel holds never reach the shader.
const uint32_t kSwzRGB1[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ONE};

}  // namespace

/* Indexed by SVGA3D format; rows 0 and 23 are refused by the lookup. */
extern "C" const GLSurfaceFormatDesc g_defaultSurfaceFormatDescTable[GLMANAGER_NUM_FORMATS] = {
   /*   0 FORMAT_INVALID */ {0, 0, GL_RGBA, GL_UNSIGNED_BYTE, GL_RGBA8, 0, nullptr, 0, {0, 0, 0, 0}, 3, 0x1},
   /*   1 X8R8G8B8 */ {1, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, GL_RGBA8, 0, kSwzRGB1, 3, {8, 8, 8, 0}, 3, 0x1},
   /*   2 A8R8G8B8 */ {2, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, GL_RGBA8, 0, nullptr, 4, {8, 8, 8, 8}, 3, 0x1},
   /*   3 R5G6B5 */ {3, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, GL_RGBA8, 0, nullptr, 4, {8, 8, 8, 8}, 3, 0x1},
   /*   4 X1R5G5B5 */ {4, 0, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, GL_RGB5, 0, nullptr, 3, {5, 5, 5, 0}, 1, 0x1},
   /*   5 A1R5G5B5 */ {5, 0, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, GL_RGB5_A1, 0, nullptr, 4, {5, 5, 5, 1}, 1, 0x1},
   /*   6 A4R4G4B4 */ {6, 0, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, GL_RGBA4, 0, nullptr, 4, {4, 4, 4, 4}, 1, 0x1},
   /*   7 Z_D32 */ {7, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, GL_DEPTH_COMPONENT32, 0, nullptr, 1, {32, 0, 0, 0}, 3, 0x80},
   /*   8 Z_D16 */ {8, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, GL_DEPTH_COMPONENT16, 0, nullptr, 1, {16, 0, 0, 0}, 1, 0x80},
   /*   9 Z_D24S8 */ {9, 0, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, GL_DEPTH24_STENCIL8, 0, nullptr, 2, {24, 8, 0, 0}, 3, 0x80},
   /*  10 Z_D15S1 */ {10, 1, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, GL_DEPTH24_STENCIL8, 0, nullptr, 2, {24, 8, 0, 0}, 3, 0x80},
   /*  11 LUMINANCE8 */ {11, 0, GL_RED, GL_UNSIGNED_BYTE, GL_R8, 0, kSwzRRR1, 1, {8, 0, 0, 0}, 0, 0x1},
   /*  12 LUMINANCE4_ALPHA4 */ {12, 1, GL_RG, GL_UNSIGNED_BYTE, GL_RG8, 0, kSwzRRRG, 2, {8, 0, 0, 8}, 1, 0x1},
   /*  13 LUMINANCE16 */ {13, 0, GL_RED, GL_UNSIGNED_SHORT, GL_R16, 0, kSwzRRR1, 1, {16, 0, 0, 0}, 1, 0x1},
   /*  14 LUMINANCE8_ALPHA8 */ {14, 0, GL_RG, GL_UNSIGNED_BYTE, GL_RG8, 0, kSwzRRRG, 2, {8, 0, 0, 8}, 1, 0x1},
   /*  15 DXT1 */ {15, 0, GL_RGBA, GL_UNSIGNED_BYTE, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, nullptr, 4, {0, 0, 0, 0}, 9, 0x101},
   /*  16 DXT2 */ {16, 0, GL_RGBA, GL_UNSIGNED_BYTE, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, nullptr, 4, {0, 0, 0, 0}, 10, 0x101},
   /*  17 DXT3 */ {17, 0, GL_RGBA, GL_UNSIGNED_BYTE, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, nullptr, 4, {0, 0, 0, 0}, 10, 0x101},
   /*  18 DXT4 */ {18, 0, GL_RGBA, GL_UNSIGNED_BYTE, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, nullptr, 4, {0, 0, 0, 0}, 11, 0x101},
   /*  19 DXT5 */ {19, 0, GL_RGBA, GL_UNSIGNED_BYTE, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, nullptr, 4, {0, 0, 0, 0}, 11, 0x101},
   /*  20 BUMPU8V8 */ {20, 0, GL_RG, GL_BYTE, GL_RG8_SNORM, 0, kSwzRG11, 2, {8, 8, 0, 0}, 1, 0x21},
   /*  21 BUMPL6V5U5 */ {21, 0, GL_RED_INTEGER, GL_UNSIGNED_SHORT, GL_R16UI, 0, nullptr, 1, {16, 0, 0, 0}, 1, 0x200},
   /*  22 BUMPX8L8V8U8 */ {22, 1, GL_BGRA, GL_UNSIGNED_BYTE, GL_RGBA8, 0, nullptr, 3, {8, 8, 8, 0}, 2, 0x40},
   /*  23 FORMAT_DEAD1 */ {23, 0, GL_RGBA, GL_UNSIGNED_BYTE, GL_RGBA8, 0, nullptr, 0, {0, 0, 0, 0}, 3, 0x1},
   /*  24 ARGB_S10E5 */ {24, 0, GL_RGBA, GL_HALF_FLOAT, GL_RGBA16F, 0, nullptr, 4, {16, 16, 16, 16}, 6, 0x4},
   /*  25 ARGB_S23E8 */ {25, 0, GL_RGBA, GL_FLOAT, GL_RGBA32F, 0, nullptr, 4, {32, 32, 32, 32}, 8, 0x2},
   /*  26 A2R10G10B10 */ {26, 0, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV, GL_RGB10_A2, 0, nullptr, 4, {10, 10, 10, 2}, 3, 0x1},
   /*  27 V8U8 */ {27, 0, GL_RG, GL_BYTE, GL_RG8_SNORM, 0, kSwzRG11, 2, {8, 8, 0, 0}, 1, 0x21},
   /*  28 Q8W8V8U8 */ {28, 0, GL_RGBA, GL_BYTE, GL_RGBA8_SNORM, 0, nullptr, 4, {8, 8, 8, 8}, 3, 0x21},
   /*  29 V8U8 */ {29, 1, GL_RGBA, GL_BYTE, GL_RGBA8_SNORM, 0, kSwzRGB1, 3, {8, 8, 8, 0}, 3, 0x200},
   /*  30 X8L8V8U8 */ {30, 1, GL_BGRA, GL_UNSIGNED_BYTE, GL_RGBA8, 0, nullptr, 3, {8, 8, 8, 0}, 2, 0x40},
   /*  31 A2W10V10U10 */ {31, 1, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV, GL_RGB10_A2, 0, nullptr, 4, {10, 10, 10, 2}, 3, 0x41},
   /*  32 ALPHA8 */ {32, 1, GL_RED, GL_UNSIGNED_BYTE, GL_R8, 0, kSwzAlpha8, 1, {8, 0, 0, 0}, 0, 0x1},
   /*  33 R_S10E5 */ {33, 0, GL_RED, GL_HALF_FLOAT, GL_R16F, 0, kSwzR111, 1, {16, 0, 0, 0}, 1, 0x4},
   /*  34 R_S23E8 */ {34, 0, GL_RED, GL_FLOAT, GL_R32F, 0, kSwzR111, 1, {32, 0, 0, 0}, 3, 0x2},
   /*  35 RG_S10E5 */ {35, 0, GL_RG, GL_HALF_FLOAT, GL_RG16F, 0, kSwzRG11, 2, {16, 16, 0, 0}, 3, 0x4},
   /*  36 RG_S23E8 */ {36, 0, GL_RG, GL_FLOAT, GL_RG32F, 0, kSwzRG11, 2, {32, 32, 0, 0}, 6, 0x2},
   /*  37 BUFFER */ {37, 0, GL_RED, GL_UNSIGNED_BYTE, GL_R8, 0, kSwzRRR1, 1, {8, 0, 0, 0}, 0, 0x1},
   /*  38 Z_D24X8 */ {38, 0, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, GL_DEPTH24_STENCIL8, 0, nullptr, 2, {24, 8, 0, 0}, 3, 0x80},
   /*  39 V16U16 */ {39, 0, GL_RG, GL_SHORT, GL_RG16_SNORM, 0, kSwzRG11, 2, {16, 16, 0, 0}, 3, 0x21},
   /*  40 G16R16 */ {40, 0, GL_RG, GL_UNSIGNED_SHORT, GL_RG16, 0, kSwzRG11, 2, {16, 16, 0, 0}, 3, 0x1},
   /*  41 A16B16G16R16 */ {41, 0, GL_RGBA, GL_UNSIGNED_SHORT, GL_RGBA16, 0, nullptr, 4, {16, 16, 16, 16}, 6, 0x1},
   /*  42 UYVY */ {42, 0, GL_RG, GL_UNSIGNED_BYTE, GL_RG8, 0, nullptr, 2, {8, 8, 0, 0}, 1, 0x200},
   /*  43 YUY2 */ {43, 0, GL_RGBA, GL_UNSIGNED_BYTE, GL_RGBA8, 0, nullptr, 4, {8, 8, 8, 8}, 3, 0x1},
   /*  44 NV12 */ {44, 0, GL_RED, GL_UNSIGNED_BYTE, GL_R8, 0, nullptr, 1, {8, 0, 0, 0}, 0, 0x200},
   /*  45 FORMAT_DEAD2 */ {45, 0, GL_BGRA, GL_UNSIGNED_BYTE, GL_RGBA8, 0, nullptr, 4, {8, 8, 8, 8}, 3, 0x200},
   /*  46 R32G32B32A32_TYPELESS */ {46, 0, GL_RGBA, GL_FLOAT, GL_RGBA32F, 0, nullptr, 4, {32, 32, 32, 32}, 8, 0x2},
   /*  47 R32G32B32A32_UINT */ {47, 0, GL_RGBA_INTEGER, GL_UNSIGNED_INT, GL_RGBA32UI, 0, nullptr, 4, {32, 32, 32, 32}, 8, 0x10},
   /*  48 R32G32B32A32_SINT */ {48, 0, GL_RGBA_INTEGER, GL_INT, GL_RGBA32I, 0, nullptr, 4, {32, 32, 32, 32}, 8, 0x30},
   /*  49 R32G32B32_TYPELESS */ {49, 0, GL_RGB, GL_FLOAT, GL_RGB32F, 0, nullptr, 3, {32, 32, 32, 0}, 7, 0x2},
   /*  50 R32G32B32_FLOAT */ {50, 0, GL_RGB, GL_FLOAT, GL_RGB32F, 0, nullptr, 3, {32, 32, 32, 0}, 7, 0x2},
   /*  51 R32G32B32_UINT */ {51, 0, GL_RGB_INTEGER, GL_UNSIGNED_INT, GL_RGB32UI, 0, kSwzRGB1, 3, {32, 32, 32, 0}, 7, 0x10},
   /*  52 R32G32B32_SINT */ {52, 0, GL_RGB_INTEGER, GL_INT, GL_RGB32I, 0, kSwzRGB1, 3, {32, 32, 32, 0}, 7, 0x30},
   /*  53 R16G16B16A16_TYPELESS */ {53, 0, GL_RGBA, GL_UNSIGNED_SHORT, GL_RGBA16, 0, nullptr, 4, {16, 16, 16, 16}, 6, 0x1},
   /*  54 R16G16B16A16_UINT */ {54, 0, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, GL_RGBA16UI, 0, nullptr, 4, {16, 16, 16, 16}, 6, 0x10},
   /*  55 R16G16B16A16_SNORM */ {55, 0, GL_RGBA, GL_SHORT, GL_RGBA16_SNORM, 0, nullptr, 4, {16, 16, 16, 16}, 6, 0x21},
   /*  56 R16G16B16A16_SINT */ {56, 0, GL_RGBA_INTEGER, GL_SHORT, GL_RGBA16I, 0, nullptr, 4, {16, 16, 16, 16}, 6, 0x30},
   /*  57 R32G32_TYPELESS */ {57, 0, GL_RG, GL_FLOAT, GL_RG32F, 0, kSwzRG01, 2, {32, 32, 0, 0}, 6, 0x2},
   /*  58 R32G32_UINT */ {58, 0, GL_RG_INTEGER, GL_UNSIGNED_INT, GL_RG32UI, 0, kSwzRG01, 2, {32, 32, 0, 0}, 6, 0x10},
   /*  59 R32G32_SINT */ {59, 0, GL_RG_INTEGER, GL_INT, GL_RG32I, 0, kSwzRG01, 2, {32, 32, 0, 0}, 6, 0x30},
   /*  60 R32G8X24_TYPELESS */ {60, 0, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, GL_DEPTH32F_STENCIL8, 0, nullptr, 2, {32, 8, 0, 0}, 4, 0x80},
   /*  61 D32_FLOAT_S8X24_UINT */ {61, 0, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, GL_DEPTH32F_STENCIL8, 0, nullptr, 2, {32, 8, 0, 0}, 4, 0x80},
   /*  62 R32_FLOAT_X8X24 */ {62, 0, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, GL_DEPTH32F_STENCIL8, 0, nullptr, 2, {32, 8, 0, 0}, 4, 0x80},
   /*  63 X32_G8X24_UINT */ {63, 0, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, GL_DEPTH32F_STENCIL8, 0, nullptr, 2, {32, 8, 0, 0}, 4, 0x80},
   /*  64 R10G10B10A2_TYPELESS */ {64, 0, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, GL_RGB10_A2, 0, nullptr, 4, {10, 10, 10, 2}, 3, 0x1},
   /*  65 R10G10B10A2_UINT */ {65, 0, GL_RGBA_INTEGER, GL_UNSIGNED_INT_2_10_10_10_REV, GL_RGB10_A2UI, 0, nullptr, 4, {10, 10, 10, 2}, 3, 0x10},
   /*  66 R11G11B10_FLOAT */ {66, 0, GL_RGB, GL_UNSIGNED_INT_10F_11F_11F_REV, GL_R11F_G11F_B10F, 0, nullptr, 3, {11, 11, 10, 0}, 3, 0x8},
   /*  67 R8G8B8A8_TYPELESS */ {67, 0, GL_RGBA, GL_UNSIGNED_BYTE, GL_RGBA8, 0, nullptr, 4, {8, 8, 8, 8}, 3, 0x1},
   /*  68 R8G8B8A8_UNORM */ {68, 0, GL_RGBA, GL_UNSIGNED_BYTE, GL_RGBA8, 0, nullptr, 4, {8, 8, 8, 8}, 3, 0x1},
   /*  69 R8G8B8A8_UNORM_SRGB */ {69, 0, GL_RGBA, GL_UNSIGNED_BYTE, GL_SRGB8_ALPHA8, 0, nullptr, 4, {8, 8, 8, 8}, 3, 0x1},
   /*  70 R8G8B8A8_UINT */ {70, 0, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, GL_RGBA8UI, 0, nullptr, 4, {8, 8, 8, 8}, 3, 0x10},
   /*  71 R8G8B8A8_SINT */ {71, 0, GL_RGBA_INTEGER, GL_BYTE, GL_RGBA8I, 0, nullptr, 4, {8, 8, 8, 8}, 3, 0x30},
   /*  72 R16G16_TYPELESS */ {72, 0, GL_RG, GL_UNSIGNED_SHORT, GL_RG16, 0, kSwzRG01, 2, {16, 16, 0, 0}, 3, 0x1},
   /*  73 R16G16_UINT */ {73, 0, GL_RG_INTEGER, GL_UNSIGNED_SHORT, GL_RG16UI, 0, kSwzRG01, 2, {16, 16, 0, 0}, 3, 0x10},
   /*  74 R16G16_SINT */ {74, 0, GL_RG_INTEGER, GL_SHORT, GL_RG16I, 0, kSwzRG01, 2, {16, 16, 0, 0}, 3, 0x30},
   /*  75 R32_TYPELESS */ {75, 0, GL_RED, GL_FLOAT, GL_R32F, 0, kSwzR001, 1, {32, 0, 0, 0}, 3, 0x2},
   /*  76 D32_FLOAT */ {76, 0, GL_DEPTH_COMPONENT, GL_FLOAT, GL_DEPTH_COMPONENT32F, 0, nullptr, 1, {32, 0, 0, 0}, 3, 0x80},
   /*  77 R32_UINT */ {77, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, GL_R32UI, 0, kSwzR001, 1, {32, 0, 0, 0}, 3, 0x10},
   /*  78 R32_SINT */ {78, 0, GL_RED_INTEGER, GL_INT, GL_R32I, 0, kSwzR001, 1, {32, 0, 0, 0}, 3, 0x30},
   /*  79 R24G8_TYPELESS */ {79, 1, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, GL_DEPTH24_STENCIL8, 0, nullptr, 2, {24, 8, 0, 0}, 3, 0x80},
   /*  80 D24_UNORM_S8_UINT */ {80, 1, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, GL_DEPTH24_STENCIL8, 0, nullptr, 2, {24, 8, 0, 0}, 3, 0x80},
   /*  81 R24_UNORM_X8 */ {81, 1, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, GL_DEPTH24_STENCIL8, 0, nullptr, 2, {24, 8, 0, 0}, 3, 0x80},
   /*  82 X24_G8_UINT */ {82, 1, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, GL_DEPTH24_STENCIL8, 0, nullptr, 2, {24, 8, 0, 0}, 3, 0x80},
   /*  83 R8G8_TYPELESS */ {83, 0, GL_RG, GL_UNSIGNED_BYTE, GL_RG8, 0, kSwzRG01, 2, {8, 8, 0, 0}, 1, 0x1},
   /*  84 R8G8_UNORM */ {84, 0, GL_RG, GL_UNSIGNED_BYTE, GL_RG8, 0, kSwzRG01, 2, {8, 8, 0, 0}, 1, 0x1},
   /*  85 R8G8_UINT */ {85, 0, GL_RG_INTEGER, GL_UNSIGNED_BYTE, GL_RG8UI, 0, kSwzRG01, 2, {8, 8, 0, 0}, 1, 0x10},
   /*  86 R8G8_SINT */ {86, 0, GL_RG_INTEGER, GL_BYTE, GL_RG8I, 0, kSwzRG01, 2, {8, 8, 0, 0}, 1, 0x30},
   /*  87 R16_TYPELESS */ {87, 0, GL_RED, GL_UNSIGNED_SHORT, GL_R16, 0, kSwzR001, 1, {16, 0, 0, 0}, 1, 0x1},
   /*  88 R16_UNORM */ {88, 0, GL_RED, GL_UNSIGNED_SHORT, GL_R16, 0, kSwzR001, 1, {16, 0, 0, 0}, 1, 0x1},
   /*  89 R16_UINT */ {89, 0, GL_RED_INTEGER, GL_UNSIGNED_SHORT, GL_R16UI, 0, kSwzR001, 1, {16, 0, 0, 0}, 1, 0x10},
   /*  90 R16_SNORM */ {90, 0, GL_RED, GL_SHORT, GL_R16_SNORM, 0, kSwzR001, 1, {16, 0, 0, 0}, 1, 0x21},
   /*  91 R16_SINT */ {91, 0, GL_RED_INTEGER, GL_SHORT, GL_R16I, 0, kSwzR001, 1, {16, 0, 0, 0}, 1, 0x30},
   /*  92 R8_TYPELESS */ {92, 0, GL_RED, GL_UNSIGNED_BYTE, GL_R8, 0, kSwzR001, 1, {8, 0, 0, 0}, 0, 0x1},
   /*  93 R8_UNORM */ {93, 0, GL_RED, GL_UNSIGNED_BYTE, GL_R8, 0, kSwzR001, 1, {8, 0, 0, 0}, 0, 0x1},
   /*  94 R8_UINT */ {94, 0, GL_RED_INTEGER, GL_UNSIGNED_BYTE, GL_R8UI, 0, kSwzR001, 1, {8, 0, 0, 0}, 0, 0x10},
   /*  95 R8_SNORM */ {95, 0, GL_RED, GL_BYTE, GL_R8_SNORM, 0, kSwzR001, 1, {8, 0, 0, 0}, 0, 0x21},
   /*  96 R8_SINT */ {96, 0, GL_RED_INTEGER, GL_BYTE, GL_R8I, 0, kSwzR001, 1, {8, 0, 0, 0}, 0, 0x30},
   /*  97 P8 */ {97, 0, GL_RED, GL_UNSIGNED_BYTE, GL_R8, 0, kSwzR001, 1, {8, 0, 0, 0}, 0, 0x1},
   /*  98 R9G9B9E5_SHAREDEXP */ {98, 0, GL_RGB, GL_UNSIGNED_INT_5_9_9_9_REV, GL_RGB9_E5, 0, kSwzRGB1, 3, {9, 9, 9, 0}, 3, 0x200},
   /*  99 R8G8_B8G8_UNORM */ {99, 0, GL_RG, GL_UNSIGNED_BYTE, GL_RG8, 0, nullptr, 2, {8, 8, 0, 0}, 1, 0x200},
   /* 100 G8R8_G8B8_UNORM */ {100, 0, GL_RG, GL_UNSIGNED_BYTE, GL_RG8, 0, nullptr, 2, {8, 8, 0, 0}, 1, 0x200},
   /* 101 BC1_TYPELESS */ {101, 0, GL_RGBA, GL_UNSIGNED_BYTE, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, nullptr, 4, {0, 0, 0, 0}, 9, 0x101},
   /* 102 BC1_UNORM_SRGB */ {102, 0, GL_RGB, GL_UNSIGNED_BYTE, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT, 0, nullptr, 4, {0, 0, 0, 0}, 9, 0x101},
   /* 103 BC2_TYPELESS */ {103, 0, GL_RGBA, GL_UNSIGNED_BYTE, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, nullptr, 4, {0, 0, 0, 0}, 10, 0x101},
   /* 104 BC2_UNORM_SRGB */ {104, 0, GL_RGBA, GL_UNSIGNED_BYTE, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT, 0, nullptr, 4, {0, 0, 0, 0}, 10, 0x101},
   /* 105 BC3_TYPELESS */ {105, 0, GL_RGBA, GL_UNSIGNED_BYTE, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, nullptr, 4, {0, 0, 0, 0}, 11, 0x101},
   /* 106 BC3_UNORM_SRGB */ {106, 0, GL_RGBA, GL_UNSIGNED_BYTE, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT, 0, nullptr, 4, {0, 0, 0, 0}, 11, 0x101},
   /* 107 BC4_TYPELESS */ {107, 0, GL_RED, GL_BYTE, GL_COMPRESSED_RED_RGTC1, 0, nullptr, 1, {0, 0, 0, 0}, 12, 0x101},
   /* 108 ATI1 */ {108, 0, GL_RED, GL_BYTE, GL_COMPRESSED_RED_RGTC1, 0, kSwzR111, 1, {0, 0, 0, 0}, 12, 0x101},
   /* 109 BC4_SNORM */ {109, 0, GL_RED, GL_BYTE, GL_COMPRESSED_SIGNED_RED_RGTC1, 0, nullptr, 1, {0, 0, 0, 0}, 12, 0x121},
   /* 110 BC5_TYPELESS */ {110, 0, GL_RG, GL_BYTE, GL_COMPRESSED_RG_RGTC2, 0, nullptr, 2, {0, 0, 0, 0}, 13, 0x101},
   /* 111 ATI2 */ {111, 0, GL_RG, GL_BYTE, GL_COMPRESSED_RG_RGTC2, 0, kSwzGR11, 2, {0, 0, 0, 0}, 13, 0x101},
   /* 112 BC5_SNORM */ {112, 0, GL_RG, GL_BYTE, GL_COMPRESSED_SIGNED_RG_RGTC2, 0, nullptr, 2, {0, 0, 0, 0}, 13, 0x121},
   /* 113 R10G10B10_XR_BIAS_A2_UNORM */ {113, 0, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, GL_RGB10_A2, 0, nullptr, 4, {10, 10, 10, 2}, 3, 0x1},
   /* 114 B8G8R8A8_TYPELESS */ {114, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, GL_RGBA8, 0, nullptr, 4, {8, 8, 8, 8}, 3, 0x1},
   /* 115 B8G8R8A8_UNORM_SRGB */ {115, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, GL_SRGB8_ALPHA8, 0, nullptr, 4, {8, 8, 8, 8}, 3, 0x1},
   /* 116 B8G8R8X8_TYPELESS */ {116, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, GL_RGBA8, 0, kSwzRGB1, 4, {8, 8, 8, 8}, 3, 0x1},
   /* 117 B8G8R8X8_UNORM_SRGB */ {117, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, GL_SRGB8_ALPHA8, 0, kSwzRGB1, 4, {8, 8, 8, 8}, 3, 0x1},
   /* 118 Z_DF16 */ {118, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, GL_DEPTH_COMPONENT16, 0, nullptr, 1, {16, 0, 0, 0}, 1, 0x80},
   /* 119 Z_DF24 */ {119, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, GL_DEPTH_COMPONENT24, 0, nullptr, 1, {24, 0, 0, 0}, 2, 0x80},
   /* 120 Z_D24S8_INT */ {120, 0, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, GL_DEPTH24_STENCIL8, 0, nullptr, 2, {24, 8, 0, 0}, 3, 0x80},
   /* 121 YV12 */ {121, 0, GL_RED, GL_UNSIGNED_BYTE, GL_R8, 0, nullptr, 1, {8, 0, 0, 0}, 0, 0x200},
   /* 122 R32G32B32A32_FLOAT */ {122, 0, GL_RGBA, GL_FLOAT, GL_RGBA32F, 0, nullptr, 4, {32, 32, 32, 32}, 8, 0x2},
   /* 123 R16G16B16A16_FLOAT */ {123, 0, GL_RGBA, GL_HALF_FLOAT, GL_RGBA16F, 0, nullptr, 4, {16, 16, 16, 16}, 6, 0x2},
   /* 124 R16G16B16A16_UNORM */ {124, 0, GL_RGBA, GL_UNSIGNED_SHORT, GL_RGBA16, 0, nullptr, 4, {16, 16, 16, 16}, 6, 0x1},
   /* 125 R32G32_FLOAT */ {125, 0, GL_RG, GL_FLOAT, GL_RG32F, 0, kSwzRG01, 2, {32, 32, 0, 0}, 6, 0x2},
   /* 126 R10G10B10A2_UNORM */ {126, 0, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, GL_RGB10_A2, 0, nullptr, 4, {10, 10, 10, 2}, 3, 0x1},
   /* 127 R8G8B8A8_SNORM */ {127, 0, GL_RGBA, GL_BYTE, GL_RGBA8_SNORM, 0, nullptr, 4, {8, 8, 8, 8}, 3, 0x21},
   /* 128 R16G16_FLOAT */ {128, 0, GL_RG, GL_HALF_FLOAT, GL_RG16F, 0, kSwzRG01, 2, {16, 16, 0, 0}, 3, 0x4},
   /* 129 R16G16_UNORM */ {129, 0, GL_RG, GL_UNSIGNED_SHORT, GL_RG16, 0, kSwzRG01, 2, {16, 16, 0, 0}, 3, 0x1},
   /* 130 R16G16_SNORM */ {130, 0, GL_RG, GL_SHORT, GL_RG16_SNORM, 0, kSwzRG01, 2, {16, 16, 0, 0}, 3, 0x21},
   /* 131 R32_FLOAT */ {131, 0, GL_RED, GL_FLOAT, GL_R32F, 0, kSwzR001, 1, {32, 0, 0, 0}, 3, 0x2},
   /* 132 R8G8_SNORM */ {132, 0, GL_RG, GL_BYTE, GL_RG8_SNORM, 0, kSwzRG01, 2, {8, 8, 0, 0}, 1, 0x21},
   /* 133 R16_FLOAT */ {133, 0, GL_RED, GL_HALF_FLOAT, GL_R16F, 0, kSwzR001, 1, {16, 0, 0, 0}, 1, 0x4},
   /* 134 D16_UNORM */ {134, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, GL_DEPTH_COMPONENT16, 0, nullptr, 1, {16, 0, 0, 0}, 1, 0x80},
   /* 135 A8_UNORM */ {135, 0, GL_RED, GL_UNSIGNED_BYTE, GL_R8, 0, kSwzA8Unorm, 1, {8, 0, 0, 0}, 0, 0x1},
   /* 136 BC1_UNORM */ {136, 0, GL_RGBA, GL_UNSIGNED_BYTE, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, nullptr, 4, {0, 0, 0, 0}, 9, 0x101},
   /* 137 BC2_UNORM */ {137, 0, GL_RGBA, GL_UNSIGNED_BYTE, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, nullptr, 4, {0, 0, 0, 0}, 10, 0x101},
   /* 138 BC3_UNORM */ {138, 0, GL_RGBA, GL_UNSIGNED_BYTE, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, nullptr, 4, {0, 0, 0, 0}, 11, 0x101},
   /* 139 B5G6R5_UNORM */ {139, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, GL_RGBA8, 0, nullptr, 4, {8, 8, 8, 8}, 3, 0x1},
   /* 140 B5G5R5A1_UNORM */ {140, 0, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, GL_RGB5_A1, 0, nullptr, 4, {5, 5, 5, 1}, 1, 0x1},
   /* 141 B8G8R8A8_UNORM */ {141, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, GL_RGBA8, 0, nullptr, 4, {8, 8, 8, 8}, 3, 0x1},
   /* 142 B8G8R8X8_UNORM */ {142, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, GL_RGBA8, 0, kSwzRGB1, 4, {8, 8, 8, 8}, 3, 0x1},
   /* 143 BC4_UNORM */ {143, 0, GL_RED, GL_BYTE, GL_COMPRESSED_RED_RGTC1, 0, nullptr, 1, {0, 0, 0, 0}, 12, 0x101},
   /* 144 BC5_UNORM */ {144, 0, GL_RG, GL_BYTE, GL_COMPRESSED_RG_RGTC2, 0, nullptr, 2, {0, 0, 0, 0}, 13, 0x101},
   /* 145 B4G4R4A4_UNORM */ {145, 0, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, GL_RGBA4, 0, nullptr, 4, {4, 4, 4, 4}, 1, 0x1},
   /* 146 BC6H_TYPELESS */ {146, 0, GL_RGB, GL_FLOAT, GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT, 0, nullptr, 4, {0, 0, 0, 0}, 16, 0x102},
   /* 147 BC6H_UF16 */ {147, 0, GL_RGB, GL_FLOAT, GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT, 0, nullptr, 4, {0, 0, 0, 0}, 16, 0x102},
   /* 148 BC6H_SF16 */ {148, 0, GL_RGB, GL_FLOAT, GL_COMPRESSED_RGB_BPTC_SIGNED_FLOAT, 0, nullptr, 4, {0, 0, 0, 0}, 16, 0x122},
   /* 149 BC7_TYPELESS */ {149, 0, GL_RGBA, GL_UNSIGNED_BYTE, GL_COMPRESSED_RGBA_BPTC_UNORM, 0, nullptr, 4, {0, 0, 0, 0}, 17, 0x101},
   /* 150 BC7_UNORM */ {150, 0, GL_RGBA, GL_UNSIGNED_BYTE, GL_COMPRESSED_RGBA_BPTC_UNORM, 0, nullptr, 4, {0, 0, 0, 0}, 17, 0x101},
   /* 151 BC7_UNORM_SRGB */ {151, 0, GL_RGBA, GL_UNSIGNED_BYTE, GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM, 0, nullptr, 4, {0, 0, 0, 0}, 17, 0x101},
   /* 152 AYUV */ {152, 0, GL_RGBA, GL_UNSIGNED_BYTE, GL_RGBA8, 0, nullptr, 4, {8, 8, 8, 8}, 3, 0x200},
   /* 153 R11G11B10_TYPELESS */ {153, 0, GL_RGB, GL_UNSIGNED_INT_10F_11F_11F_REV, GL_R11F_G11F_B10F, 0, nullptr, 3, {11, 11, 10, 0}, 3, 0x8},
};


/*
 *----------------------------------------------------------------------
 * Format lookup.
 *----------------------------------------------------------------------
 */

uint32_t
GLManagerUtil_BufferTextureFormat(uint32_t format)
{
   // GL buffer textures accept neither signed-normalized nor packed formats, so these are viewed
   // through a format with the same bits per texel. SVGA3D_BUFFER is the exception: its own table
   // row is one byte wide and it is viewed as 32-bit words. The bits are not converted: an
   // R8_SNORM byte 0x81, which means -1.0, is fetched through R8_UNORM as 129/255, about 0.506.
   switch (format) {
   case SVGA3D_BUFFER:
   case SVGA3D_R10G10B10A2_UINT:
   case SVGA3D_R32_TYPELESS:
      // Read as raw unsigned words, so the bit pattern reaches the shader unchanged and packed
      // fields can be taken apart with shifts.
      return SVGA3D_R32_UINT;
   case SVGA3D_R16G16B16A16_SNORM: return SVGA3D_R16G16B16A16_UNORM;
   case SVGA3D_R10G10B10A2_TYPELESS:
   case SVGA3D_R11G11B10_FLOAT:
   case SVGA3D_R10G10B10_XR_BIAS_A2_UNORM:
   case SVGA3D_R10G10B10A2_UNORM:
      return SVGA3D_R32_FLOAT;
   case SVGA3D_R16_SNORM: return SVGA3D_R16_UNORM;
   case SVGA3D_R8_SNORM: return SVGA3D_R8_UNORM;
   case SVGA3D_R8G8B8A8_SNORM: return SVGA3D_R8G8B8A8_UNORM;
   case SVGA3D_R16G16_SNORM: return SVGA3D_R16G16_UNORM;
   case SVGA3D_R8G8_SNORM: return SVGA3D_R8G8_UNORM;
   default: return format;
   }
}


// Picks the format a surface is rendered through. Without gl44 a signed-normalized format is
// replaced by the signed integer format with the same channel widths, and *emulated tells the
// caller that this happened. *emulated is written on every path, so the caller need not initialise
// it.
uint32_t
GLManagerUtil_RenderTargetFormat(uint32_t format, uint8_t *emulated)
{
   *emulated = 0;
   if (glManager.gl44) {
      return format;
   }
   // Each substitute keeps the channel count and widths, so both formats describe the same bits.
   // For example 1.0 in R8_SNORM is the integer 127, the value GLManagerUtil_FloatToSnorm(8, 1.0f)
   // returns.
   uint32_t sint;
   switch (format) {
   case SVGA3D_R16G16B16A16_SNORM: sint = SVGA3D_R16G16B16A16_SINT; break;
   case SVGA3D_R16_SNORM: sint = SVGA3D_R16_SINT; break;
   case SVGA3D_R8_SNORM: sint = SVGA3D_R8_SINT; break;
   case SVGA3D_R8G8B8A8_SNORM: sint = SVGA3D_R8G8B8A8_SINT; break;
   case SVGA3D_R16G16_SNORM: sint = SVGA3D_R16G16_SINT; break;
   case SVGA3D_R8G8_SNORM: sint = SVGA3D_R8G8_SINT; break;
   default: return format;
   }
   *emulated = 1;
   // With *emulated set the target is an integer one. GL does not blend or normalize integer
   // colour buffers, so values have to arrive already scaled to the integer range.
   return sint;
}


// Fills *out with the GL description of a format: the default table row is copied by value and
// then adjusted for what the driver offers and for the variant asked for. The shared table is
// never modified, but out->swizzle still points at a shared array and must not be freed or
// written.
void
GLManagerUtil_SurfaceFormatToGL(uint32_t format, uint32_t variant, GLSurfaceFormatDesc *out)
{
   /* Past the table is refused like the two unusable rows. */
   if (format >= GLMANAGER_NUM_FORMATS || format == SVGA3D_FORMAT_INVALID ||
       format == SVGA3D_FORMAT_DEAD1) {
      Log_Warning("GLManager: Unsupported surface format: %s (%d)\n", SVGA3d_FormatName(format),
                  (int)format);
      // The table is indexed by format right after this, so control must not continue past here
      // with a refused value.
      NOT_IMPLEMENTED_AT(2193);
   }
   *out = g_defaultSurfaceFormatDescTable[format];
   // No format numbered above SVGA3D_B5G6R5_UNORM (139) has an adjustment below. A new case for a
   // higher format needs this limit raised, or the switch will never see it.
   if (format > SVGA3D_B5G6R5_UNORM) {
      return;
   }
   // The NV variants of the float depth formats can store depth outside 0..1. They are chosen only
   // when the vendor flag and the extension are both present.
   bool nvDepthFloat = glManager.isNVIDIA && KESH_HAS(GL_NV_depth_buffer_float);
   switch (format) {
   case SVGA3D_R5G6B5:
   case SVGA3D_B5G6R5_UNORM:
      // The default rows for both formats expand texels to 8:8:8:8 in software. With ES2
      // compatibility GL has a native 5:6:5 internal format, so the conversion is switched off and
      // the 16-bit guest texels go to GL as they are.
      if (glManager.hasES2Compatibility) {
         out->softwareConversion = 0;
         out->pixelFormat = GL_RGB;
         out->pixelType = GL_UNSIGNED_SHORT_5_6_5;
         out->internalFormat = GL_RGB565;
         // The copy class has to follow the new texel size: 1 is the class the table gives its
         // other 16-bit colour rows, whereas the 8:8:8:8 default carries 3.
         out->copyClass = 1;
         out->componentCount = 3;
         out->componentBits[0] = 5;
         out->componentBits[1] = 6;
         out->componentBits[2] = 5;
         out->componentBits[3] = 0;
      }
      break;
   case SVGA3D_BUFFER:
   case SVGA3D_R16G16B16A16_SNORM:
   case SVGA3D_R10G10B10A2_TYPELESS:
   case SVGA3D_R10G10B10A2_UINT:
   case SVGA3D_R11G11B10_FLOAT:
   case SVGA3D_R16_SNORM:
   case SVGA3D_R8_SNORM:
   case SVGA3D_R10G10B10_XR_BIAS_A2_UNORM:
   case SVGA3D_R10G10B10A2_UNORM:
   case SVGA3D_R8G8B8A8_SNORM:
   case SVGA3D_R16G16_SNORM:
   case SVGA3D_R8G8_SNORM:
      // Only a buffer view needs the replacement row; as an ordinary texture these formats keep
      // their defaults. The whole row is replaced, including its leading format number, so an
      // R8_SNORM buffer view reports 93 and not 95.
      if (variant == GLFMT_VARIANT_BUFFER) {
         *out = g_defaultSurfaceFormatDescTable[GLManagerUtil_BufferTextureFormat(format)];
         // Sets the low byte to 1 and keeps the higher bits. It must follow the row copy, which
         // would otherwise overwrite it with the 0 of the replacement row.
         out->softwareConversion = (out->softwareConversion & ~0xFFu) | 1;
      }
      break;
   case SVGA3D_Z_D24X8:
      // Without DX10.1 support the surface is a pure 24-bit depth texture. The stencil count is
      // cleared along with the format, since the default row describes 24 depth and 8 stencil
      // bits.
      if (!glManager.hasDX10_1) {
         out->pixelFormat = GL_DEPTH_COMPONENT;
         out->pixelType = GL_UNSIGNED_INT;
         out->internalFormat = GL_DEPTH_COMPONENT24;
         out->copyClass = 2;
         out->componentCount = 1;
         out->componentBits[0] = 24;
         out->componentBits[1] = 0;
      }
      break;
   case SVGA3D_R32G8X24_TYPELESS:
   case SVGA3D_D32_FLOAT_S8X24_UINT:
   case SVGA3D_R32_FLOAT_X8X24:
   case SVGA3D_X32_G8X24_UINT:
      // Only the internal format differs for the NV path; the client-side layout of a 32-bit float
      // followed by a 32-bit word with the stencil stays the same.
      if (nvDepthFloat) {
         out->internalFormat = GL_DEPTH32F_STENCIL8_NV;
      }
      break;
   case SVGA3D_R32_TYPELESS:
      // The default row treats this typeless format as a colour R32F texture. A depth view keeps
      // its GL_FLOAT pixel type and copy class but drops the (r, 0, 0, 1) swizzle. A buffer view
      // takes the R32_UINT row as it is, without the conversion mark that the formats handled
      // above receive.
      if (variant == GLFMT_VARIANT_DEPTH) {
         out->pixelFormat = GL_DEPTH_COMPONENT;
         out->internalFormat = nvDepthFloat ? GL_DEPTH_COMPONENT32F_NV : GL_DEPTH_COMPONENT32F;
         out->swizzle = nullptr;
         out->componentType = GLFMT_DEPTH;
         out->componentCount = 1;
         out->componentBits[0] = 32;
         out->componentBits[1] = 0;
      } else if (variant == GLFMT_VARIANT_BUFFER) {
         *out = g_defaultSurfaceFormatDescTable[SVGA3D_R32_UINT];
      }
      break;
   case SVGA3D_D32_FLOAT:
      if (nvDepthFloat) {
         out->internalFormat = GL_DEPTH_COMPONENT32F_NV;
      }
      break;
   case SVGA3D_R16_TYPELESS:
      // As with R32, a typeless surface becomes a depth texture only on request. The pixel type
      // stays GL_UNSIGNED_SHORT from the default row, which fits 16-bit normalized depth.
      if (variant == GLFMT_VARIANT_DEPTH) {
         out->pixelFormat = GL_DEPTH_COMPONENT;
         out->internalFormat = GL_DEPTH_COMPONENT16;
         out->swizzle = nullptr;
         out->componentType = GLFMT_DEPTH;
         out->componentCount = 1;
         out->componentBits[0] = 16;
         out->componentBits[1] = 0;
      }
      break;
   default:
      break;
   }
}


/*
 *----------------------------------------------------------------------
 * Quad drawing.
 *----------------------------------------------------------------------
 */

void
GLManagerUtil_QuadInit(void)
{
   // The stream buffer is created only once, so calling this again does not leak the first one.
   // The misc state below is reset on every call.
   if (glManager.quadStream.name == 0) {
      GLStreamBuffer_Init(&glManager.quadStream, GLMANAGER_QUAD_STREAM_BYTES);
   }
   // Must run before GLManagerUtil_DrawQuad, which stores its program in this state block and
   // applies it. The dirty mask set afterwards has bits 1, 9 and 10 clear, so those groups are
   // left out.
   GLState_InitMiscState(&glManager.quadMiscState);
   /* Point size, line width, stipple and smoothing are not the quad's business. */
   glManager.quadMiscState.dirty = 0xFFFFF9FD;
}


// Releases the vertex stream. No quad may be drawn after this until GLManagerUtil_QuadInit has run
// again, and that call builds a new stream only if the name reads 0.
void
GLManagerUtil_QuadExit(void)
{
   GLStreamBuffer_Exit(&glManager.quadStream);
}


// Draws one textured rectangle, instanceCount times, into the framebuffer that is currently bound.
// The caller binds the target and the textures beforehand. Attribute 0 carries the position and
// attribute 1 the texture coordinate. GL state is changed without being restored; what the guest
// relies on is marked dirty at the end. Returns null, with nothing drawn, if the vertex stream
// cannot be mapped.
GLFBO *
GLManagerUtil_DrawQuad(const GLShaderProgram *program, int32_t viewportWidth,
                       int32_t viewportHeight, uint32_t instanceCount,
                       const SVGA3dBox *scissorBox, uint32_t flags, float s0, float t0,
                       float sSize, float tSize, float x0, float y0, float xSize, float ySize)
{
   // The program has to be stored before the state is applied, because applying the block is what
   // makes it current.
   glManager.quadMiscState.program = program->program;
   GLState_ApplyMiscState(&glManager.quadMiscState);
   /* Internal draws are not counted in guest queries. */
   GLContextMux_PauseCurrent();

   uint32_t offset = 0;
   // 64 bytes are four vertices of four floats each. The offset tells where in the shared stream
   // this quad landed and goes into the attribute pointers below.
   float *v = (float *)GLStreamBuffer_Map(&glManager.quadStream, 64, &offset);
   if (v == nullptr) {
      return nullptr;
   }
   // Left, right, bottom and top texture coordinates. Mirroring swaps the two ends and leaves the
   // positions alone: with s0 = 0 and sSize = 1 the left edge gets 1 and the right edge 0.
   float sl = s0, sr = s0 + sSize, tb = t0, tt = t0 + tSize;
   if (flags & GLQUAD_MIRROR_S) {
      sl = s0 + sSize;
      sr = s0;
   }
   if (flags & GLQUAD_MIRROR_T) {
      tb = t0 + tSize;
      tt = t0;
   }
   // Vertices are in triangle-strip order: both corners of the y0 edge, then both corners of the
   // opposite edge. Swapping the last two would cross the strip and leave part of the rectangle
   // uncovered.
   const float quad[16] = {
      x0,         y0,         sl, tb,
      x0 + xSize, y0,         sr, tb,
      x0,         y0 + ySize, sl, tt,
      x0 + xSize, y0 + ySize, sr, tt,
   };
   memcpy(v, quad, sizeof quad);
   // The vertices are unmapped before the draw, because GL must not source from a buffer that is
   // still mapped in the ordinary way.
   GLStreamBuffer_Unmap(&glManager.quadStream, v);

   GLDrawVAO *vao = &glManager.quadVAO;
   // Pointers, divisors and enables are recorded in the bound vertex array object, so it must be
   // bound before any of them is set.
   GLState_BindVertexArray(vao->name);
   // glVertexAttribPointer captures whichever buffer is bound to GL_ARRAY_BUFFER at the time of
   // the call, so this binding has to come first.
   GLState_BindBuffer(GLBUF_ARRAY, glManager.quadStream.name);
   kesh_glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, (const void *)(uintptr_t)offset);
   // Skips the two position floats (8 bytes) at the start of each 16-byte vertex. Both pointers
   // are set again on every draw because the stream offset can change.
   kesh_glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16,
                              (const void *)(uintptr_t)(offset + 8));
   // A non-zero divisor would advance the attribute per instance and give all four vertices the
   // same data. The stored copy saves the GL call when the divisor is already zero.
   for (uint32_t a = 0; a < 2; a++) {
      if (vao->divisors[a] != 0) {
         vao->divisors[a] = 0;
         kesh_glVertexAttribDivisorARB(a, 0);
      }
   }
   // The XOR leaves a bit for each attribute whose state is wrong. With enabledMask 0x5 it gives
   // 0x6: attribute 1 gets enabled, attribute 2 disabled, and attribute 0 is left alone. The loop
   // stops once no wrong bits remain.
   uint32_t changed = vao->enabledMask ^ 0x3u;
   for (uint32_t a = 0; changed != 0; a++, changed >>= 1) {
      if (changed & 1) {
         if (a < 2) {
            kesh_glEnableVertexAttribArray(a);
         } else {
            kesh_glDisableVertexAttribArray(a);
         }
      }
   }
   vao->enabledMask = 0x3;

   // GL writes no depth while the depth test is off, so a depth quad turns the test on and uses
   // GL_ALWAYS to let every fragment through.
   if (flags & GLQUAD_DEPTH) {
      GLState_SetDepthMask(true);
      GLState_SetDepthTest(true);
      kesh_glDepthFunc(GL_ALWAYS);
      // The NV entry point takes the range unclamped, so depth outside 0..1 survives. glDepthRange
      // clamps its arguments, which turns the same numbers into the plain range 0..1.
      if (KESH_HAS(GL_NV_depth_buffer_float)) {
         kesh_glDepthRangedNV(-1e31, 3.4028234663852886e38);
      } else {
         kesh_glDepthRange(-1e31, 3.4028234663852886e38);
      }
      // Clamping replaces clipping against the near and far planes, so a quad at an extreme depth
      // is not cut away.
      GLState_SetDepthClamp(true);
   } else {
      // Turning the test off also stops depth writes, so a colour quad leaves the bound depth
      // buffer untouched.
      GLState_SetDepthTest(false);
   }
   // A stencil test left on by a guest draw could reject fragments of the quad.
   GLState_SetStencilTest(false);

   if (scissorBox != nullptr) {
      // The shadow flag must change together with the GL enable; later code compares against the
      // shadow to decide whether a call is needed. Only index 0 is touched, the one the quad draws
      // through.
      if (!glStateShadow.scissorTest) {
         glStateShadow.scissorTest = 1;
         kesh_glEnablei(GL_SCISSOR_TEST, 0);
      }
      if (KESH_HAS(GL_ARB_viewport_array)) {
         kesh_glScissorIndexed(0, (GLint)scissorBox->x, (GLint)scissorBox->y,
                               (GLsizei)scissorBox->w, (GLsizei)scissorBox->h);
      } else {
         kesh_glScissor((GLint)scissorBox->x, (GLint)scissorBox->y, (GLsizei)scissorBox->w,
                        (GLsizei)scissorBox->h);
      }
   } else if (glStateShadow.scissorTest) {
      glStateShadow.scissorTest = 0;
      kesh_glDisablei(GL_SCISSOR_TEST, 0);
   }
   Shim3DDirtyState *dirty = &glManager.dirtyState;
   // Scissor 0 was overwritten or switched off above, so the guest's scissors have to be sent
   // again. The count is raised to at least one so that entry 0 is covered, and a larger pending
   // count is kept.
   dirty->flags |= SHIM3D_DIRTY_SCISSORS;
   if (dirty->scissorCount == 0) {
      dirty->scissorCount = 1;
   }

   // Set explicitly both ways, since the guest may have left sRGB encoding on. Without GLQUAD_SRGB
   // the shader's output is stored without encoding.
   GLState_SetFramebufferSRGB((flags & GLQUAD_SRGB) != 0);
   GLState_SetBlend((flags & GLQUAD_BLEND) != 0);
   // With the keep flag the logic op already in force applies to the quad; otherwise it is
   // disabled so that it cannot alter the written colours.
   if (!(flags & GLQUAD_KEEP_LOGIC_OP)) {
      GLState_SetLogicOpEnable(false);
   }
   // glViewportIndexedf changes viewport 0 only, while glViewport sets all of them where several
   // exist. The count of viewports to restore further down depends on which call was made here.
   if (KESH_HAS(GL_ARB_viewport_array)) {
      kesh_glViewportIndexedf(0, 0.0f, 0.0f, (float)viewportWidth, (float)viewportHeight);
   } else {
      kesh_glViewport(0, 0, viewportWidth, viewportHeight);
   }
   // In line or point mode only the outline or corners of the two triangles would be drawn, so
   // fill is forced.
   GLState_SetPolygonMode(GL_FILL);
   GLState_SetSampleMask(false, 0xFFFFFFFF);

   // A count of 1 takes the plain draw, which needs no instancing. A count of 0 goes to the
   // instanced call, which GL defines as drawing nothing.
   if (instanceCount == 1) {
      kesh_glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
   } else {
      kesh_glDrawArraysInstancedARB(GL_TRIANGLE_STRIP, 0, 4, (GLsizei)instanceCount);
   }

   /* What the next guest draw must send again. */
   dirty->renderStates |= ((flags & GLQUAD_DEPTH) ? 0x2800090Bull : 0x08000109ull) | 0x80000ull;
   glManager.renderTargetsChanged = 1;
   // Viewport 0 alone needs restoring when only indexed calls were used. A depth quad also set the
   // depth range, which is not per viewport in the call used, and without viewport arrays
   // glViewport was used, so in both cases all viewports are marked.
   uint8_t n = ((flags & GLQUAD_DEPTH) || !KESH_HAS(GL_ARB_viewport_array))
                  ? (uint8_t)(glManager.maxViewports & 0xFF)
                  : 1;
   // Only ever raises the count, so viewports already waiting to be sent are not forgotten.
   if (dirty->viewportCount < n) {
      dirty->viewportCount = n;
   }
   dirty->flags |= 0x1049;
   return GLFBO_MarkAttachmentsWritten();
}


/*
 *----------------------------------------------------------------------
 * Transfers and pixel store.
 *----------------------------------------------------------------------
 */

void
GLManagerUtil_AlignCopyBoxToBlocks(const SVGA3dSurfaceDesc *desc, const SVGA3dCopyBox *copyBox,
                                   const SVGA3dSize *srcSize, const SVGA3dSize *dstSize,
                                   SVGA3dCopyBox *blockBox, SVGA3dCopyBox *texelBox)
{
   // Turns a texel copy box into two matching boxes: blockBox counted in blocks, and texelBox
   // covering those same blocks in texels. For 4x4 blocks, a block box at x = 1 with w = 2 scales
   // to texels x = 4, w = 8; in an image 10 texels wide the final clip leaves w = 6.
   const SVGA3dSize block = {desc->blockWidth, desc->blockHeight, desc->blockDepth};
   SVGA3dCopyBox clipped = *copyBox;
   // Clipping comes before the conversion, so blocks are counted only for the part that lies
   // inside the images.
   if (!SVGA3dSurface_ClipCopyBox(srcSize, dstSize, copyBox, &clipped)) {
      /* Nothing left: an empty box rather than the unclipped one. */
      clipped = *copyBox;
      // All three extents go to zero together, so the block counts derived from the box cannot
      // describe data outside the image.
      clipped.w = clipped.h = clipped.d = 0;
   }
   SVGA3dSurface_CopyBoxToBlocks(&block, &clipped, blockBox);
   SVGA3dCopyBox t = *blockBox;
   t.x *= block.width;
   t.srcx *= block.width;
   t.w *= block.width;
   t.y *= block.height;
   t.srcy *= block.height;
   t.h *= block.height;
   t.z *= block.depth;
   t.srcz *= block.depth;
   t.d *= block.depth;
   // Scaling back up can reach past the image edge when the last block is partial, so the texel
   // box is clipped again. If that leaves nothing, its extents are zeroed but its position is
   // kept.
   if (!SVGA3dSurface_ClipCopyBox(srcSize, dstSize, &t, texelBox)) {
      *texelBox = t;
      texelBox->w = texelBox->h = texelBox->d = 0;
   }
}


// Prepares tr->glImage so that GL can read or write the requested box: either a pointer straight
// into the CPU image or, when compressed data is not contiguous, a tightly packed staging buffer.
// Each call should be paired with GLManagerUtil_EndImageTransfer using the same memoryKind.
void
GLManagerUtil_BeginImageTransfer(GLImageTransfer *tr, uint32_t memoryKind)
{
   /* Transfers are not counted in guest queries, nor skipped by predication. */
   GLContextMux_PauseCurrent();
   const SVGA3dSurfaceImage *cpu = &tr->cpuImage;
   const SVGA3dSurfaceDesc *desc = &g_SVGA3dSurfaceDescs[cpu->format];
   const uint64_t bpb = desc->bytesPerBlock;
   // Sizes round up to whole blocks: a width of 10 with 4-wide blocks gives (10 + 3) / 4 = 3.
   // Uncompressed formats with 1x1x1 blocks simply get their texel size.
   const uint32_t Wb = (cpu->size.width + desc->blockWidth - 1) / desc->blockWidth;
   const uint32_t Hb = (cpu->size.height + desc->blockHeight - 1) / desc->blockHeight;
   const uint32_t Db = (cpu->size.depth + desc->blockDepth - 1) / desc->blockDepth;

   GLManagerUtil_AlignCopyBoxToBlocks(desc, &tr->copyBox, nullptr, &cpu->size, &tr->blockBox,
                                      &tr->texelBox);
   // The staging size and the whole-row tests below compare against the image's block counts, so
   // the box must never claim more blocks than the image has.
   if (tr->blockBox.w > Wb) tr->blockBox.w = Wb;
   if (tr->blockBox.h > Hb) tr->blockBox.h = Hb;
   if (tr->blockBox.d > Db) tr->blockBox.d = Db;
   const uint64_t w = tr->blockBox.w, h = tr->blockBox.h, d = tr->blockBox.d;

   bool direct, tight = false;
   tr->staged = 0;
   // Uncompressed rows may have gaps between them, because the row length set by
   // GLManagerUtil_SetupImagePixelPacking steps over them. The compressed cases below look for
   // data that is already contiguous.
   if (!(desc->blockDesc & SVGA3DBLOCKDESC_COMPRESSED)) {
      direct = true;
   } else if (w == Wb && cpu->rowPitch == bpb * Wb && (d == Db || d <= 1)) {
      // Full-width rows without padding are contiguous within a slice. With several slices the box
      // must also span the full height, since otherwise unused rows would lie between one slice
      // and the next.
      direct = d <= 1 || h == Hb;
   } else if (h == 1 && d <= 1) {
      // A single row of blocks in one slice is contiguous at any width, so the row pitch does not
      // matter. The image reports the tight pitch of the row itself in place of the CPU image's.
      direct = tight = true;
   } else if (h == 1) {
      direct = tight = w == Wb && Hb == 1;
   } else {
      // A partial box of compressed blocks has gaps between its rows, so it goes through the
      // staging buffer.
      direct = false;
   }

   tr->glImage.format = cpu->format;
   // The GL image is only as large as the box, in texels, not as large as the CPU image it comes
   // from.
   tr->glImage.size = {tr->texelBox.w, tr->texelBox.h, tr->texelBox.d};
   if (direct) {
      tr->glImage.rowPitch = tight ? (uint32_t)(bpb * w) : cpu->rowPitch;
      tr->glImage.slicePitch = tight ? (uint32_t)(bpb * w * h) : cpu->slicePitch;
      /* 64-bit: large images would wrap the offset in 32 bits. */
      uint64_t off = (uint64_t)tr->blockBox.srcy * cpu->rowPitch +
                     (uint64_t)tr->blockBox.srcz * cpu->slicePitch +
                     (uint64_t)tr->blockBox.srcx * bpb;
      // Source coordinates are in blocks and rowPitch is per row of blocks. With srcx = 2, srcy =
      // 1, 8 bytes per block and a row pitch of 64, the offset is 64 + 16 = 80.
      tr->glImage.data = (uint8_t *)cpu->data + off;
      // No memory was allocated and staged stays 0, so the pointer borrows the CPU image, which
      // has to stay valid until the transfer is done.
      return;
   }

   tr->staged = 1;
   tr->glImage.rowPitch = (uint32_t)(bpb * w);
   tr->glImage.slicePitch = (uint32_t)(bpb * w * h);
   // Layers are packed one after another in the buffer, each taking exactly the bytes of the box.
   uint64_t layerBytes = bpb * w * h * d;
   uint64_t total = layerBytes * tr->layerCount;
   // Catches a total that does not fit in size_t, which on a 32-bit host would otherwise allocate
   // a truncated buffer and then be overrun by the copy.
   VERIFY(total == (size_t)total);
   // An empty box or zero layers gives a total of 0; one byte is requested then, so the allocator
   // never sees a zero size.
   tr->glImage.data = QELMemMgr_Alloc(memoryKind, (size_t)(total != 0 ? total : 1));
   // Only direction 1, the upload, fills the buffer here. For the other direction its contents are
   // undefined until GL writes them, and the caller must copy the pixels out before ending the
   // transfer.
   if (tr->direction != 1) {
      return;
   }
   for (uint32_t i = 0; i < tr->layerCount; i++) {
      SVGA3dSurfaceImage src = *cpu;
      // Array layers follow each other in the CPU image at Db slices each. With Db = 1 and a slice
      // pitch of 4096, layer 2 starts at byte 8192.
      src.data = (uint8_t *)cpu->data + (uint64_t)i * Db * cpu->slicePitch;
      SVGA3dSurfaceImage dst = tr->glImage;
      dst.data = (uint8_t *)tr->glImage.data + i * layerBytes;
      // The destination starts at the origin because each layer's part of the staging buffer holds
      // nothing but the box; the source position comes from the aligned texel box.
      SVGA3dCopyBox box = {0, 0, 0, tr->texelBox.w, tr->texelBox.h, tr->texelBox.d,
                           tr->texelBox.srcx, tr->texelBox.srcy, tr->texelBox.srcz};
      SVGA3dSurface_CopyBox(&src, &dst, &box);
   }
}


// Frees the staging buffer, if there is one. It does not copy anything back to the CPU image.
// Clearing staged and the pointer makes a second call harmless, and a direct transfer is left as
// it is because its memory belongs to the CPU image.
void
GLManagerUtil_EndImageTransfer(GLImageTransfer *tr, uint32_t memoryKind)
{
   if (tr->staged) {
      QELMemMgr_Free(memoryKind, tr->glImage.data);
      tr->glImage.data = nullptr;
      tr->staged = 0;
   }
}


// Tells GL how rows are spaced in a CPU image by turning its byte pitches into the pixel counts
// that GL expects. Direction 1 sets the unpack state used for uploads, and other values set the
// pack state used for readback.
void
GLManagerUtil_SetupImagePixelPacking(const SVGA3dSurfaceImage *image, uint32_t direction)
{
   const SVGA3dSurfaceDesc *desc = &g_SVGA3dSurfaceDescs[image->format];
   uint32_t pitch = image->rowPitch;
   uint32_t rowLength;
   // Planar images are handled as single bytes, so the pitch in bytes is already the row length in
   // pixels.
   if (desc->blockDesc & SVGA3DBLOCKDESC_PLANAR_YUV) {
      rowLength = pitch;
   } else {
      // A row length must be a whole number of pixels, so a pitch that does not divide evenly is
      // replaced by one calculated from the image size. The zero test comes first and keeps the
      // remainder from dividing by zero.
      if (desc->bytesPerBlock == 0 || pitch % desc->bytesPerBlock != 0) {
         pitch = SVGA3dSurface_CalcPitch(desc, &image->size);
      }
      // The table stores YUY2 as RGBA8, where one 4-byte texel covers two pixels. A row of 640
      // pixels at 1280 bytes therefore has a length of 320.
      if (image->format == SVGA3D_YUY2) {
         rowLength = pitch / 4;
      } else {
         // Blocks are converted back to texels: a pitch of 1024 with 4-byte texels gives 256, and
         // a pitch of 32 with 8-byte blocks 4 texels wide gives 16. A result of 0 makes GL take
         // the row length from the transfer's own width.
         rowLength = desc->bytesPerBlock != 0 ? pitch * desc->blockWidth / desc->bytesPerBlock : 0;
      }
   }
   // Unpacking also needs the number of rows from one slice to the next, taken as slice pitch over
   // row pitch. It uses the pitch as corrected above, so both values describe the same layout.
   if (direction == 1) {
      /* An empty image has no rows to step over. */
      GLState_SetUnpackRowLength(rowLength, pitch != 0 ? image->slicePitch / pitch : 0);
   } else {
      GLState_SetPackRowLength(rowLength);
   }
   // Drains any error raised so far, so that a later check does not report it as its own. The
   // result is not used.
   GLManagerUtil_CheckError();
}


// Empties the GL error queue and returns whether anything was in it. The error codes are dropped,
// so a caller learns that something failed since the last drain but not what. Call it before an
// operation as well as after it to tie an error to that operation.
bool
GLManagerUtil_CheckError(void)
{
   bool any = false;
   /* Bounded: a lost context may keep reporting. */
   for (int i = 0; i < 64 && kesh_glGetError() != GL_NO_ERROR; i++) {
      any = true;
   }
   return any;
}


// Sets the sampling parameters of the texture bound to target on the active unit. The one filter
// value is used for both directions, so it must be GL_NEAREST or GL_LINEAR: GL rejects mipmap
// filters for magnification. Multisample targets have no such parameters and would raise a GL
// error.
void
GLManagerUtil_SetTextureSampling(uint32_t target, int32_t filter, int32_t wrap)
{
   kesh_glTexParameteri(target, GL_TEXTURE_MIN_FILTER, filter);
   kesh_glTexParameteri(target, GL_TEXTURE_MAG_FILTER, filter);
   kesh_glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap);
   kesh_glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap);
   kesh_glTexParameteri(target, GL_TEXTURE_WRAP_R, wrap);
   // The limits of -1000 and 1000 are GL's defaults and in practice leave the level of detail
   // unrestricted, undoing a tighter range set earlier on the same texture.
   kesh_glTexParameterf(target, GL_TEXTURE_MIN_LOD, -1000.0f);
   kesh_glTexParameterf(target, GL_TEXTURE_MAX_LOD, 1000.0f);
   kesh_glTexParameterf(target, GL_TEXTURE_LOD_BIAS, 0.0f);
   // With comparison off, a depth texture returns its stored depth and not the result of a shadow
   // test.
   kesh_glTexParameteri(target, GL_TEXTURE_COMPARE_MODE, GL_NONE);
   kesh_glTexParameteri(target, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
}


// Logs a heading and then the driver's info log for a shader or program, one log entry per line.
// The heading is prefixed with name, while the lines that follow are prefixed with message.
void
GLManagerUtil_PrintInfoLog(uint32_t handle, bool isShader, const char *name, const char *message)
{
   Log_Warning("%s: handle %u: %s\n", name, handle, message);
   GLint length = 0;
   if (isShader) {
      kesh_glGetShaderiv(handle, GL_INFO_LOG_LENGTH, &length);
   } else {
      kesh_glGetProgramiv(handle, GL_INFO_LOG_LENGTH, &length);
   }
   // GL reports a length of 0 when there is no log. A failed query leaves the initial 0 in place,
   // so that case ends here too.
   if (length <= 0) {
      return;
   }
   // The length GL reports already includes the terminating null. If the allocation fails, only
   // the heading has been logged.
   char *text = (char *)malloc((size_t)length);
   if (text == nullptr) {
      return;
   }
   GLsizei got = 0;
   if (isShader) {
      kesh_glGetShaderInfoLog(handle, length, &got, text);
   } else {
      kesh_glGetProgramInfoLog(handle, length, &got, text);
   }
   // GL's returned count leaves out the terminator, so it has to be below the buffer size; this is
   // what keeps the write on the next line inside the buffer.
   VERIFY_AT(263, got < length);
   text[got] = '\0';
   char *line = text;
   // Cuts the text at each newline in place. A log ending in a newline leaves line at the
   // terminator, so no empty entry follows, but blank lines in the middle are logged.
   while (*line != '\0') {
      char *nl = strchr(line, '\n');
      if (nl != nullptr) {
         *nl = '\0';
      }
      Log_Warning("%s: %s\n", message, line);
      if (nl == nullptr) {
         break;
      }
      line = nl + 1;
   }
   free(text);
}


// Returns true when every extension in the list is present. The list ends at an entry with a null
// name, and an empty list therefore passes.
bool
GLManager_CheckExtensions(const char *prefix, const KeshGLExtension *list)
{
   bool all = true;
   for (const KeshGLExtension *e = list; e->name != nullptr; e++) {
      // The loop goes on after a miss, so one run logs all missing extensions and not just the
      // first.
      if (!e->present) {
         Log_Info("%sRequired extension %s is missing.\n", prefix, e->name);
         all = false;
      }
   }
   return all;
}


/*
 *----------------------------------------------------------------------
 * Clear-value conversions.
 *----------------------------------------------------------------------
 */

uint32_t
GLManagerUtil_FloatToSInt(uint32_t n, float x)
{
   // Converts to an n-bit signed integer, clamping out-of-range values and dropping the fraction.
   // With n = 8, 300 becomes 127, -200 becomes -128 and -3.7 becomes -3. NaN is caught first
   // because converting it to an integer is undefined. n must be from 1 to 32.
   if (isnan(x)) {
      return 0;
   }
   // Doubles hold both limits exactly even for n = 32, whereas a float would round 2147483647 up
   // to 2147483648.
   double max = (double)((1ull << (n - 1)) - 1);
   double min = -(double)(1ull << (n - 1));
   int64_t v;
   if (x > max) {
      v = (int64_t)max;
   } else if (x < min) {
      v = (int64_t)min;
   } else {
      v = (int64_t)truncf(x);
   }
   // The result is sign-extended to 32 bits and not masked to n: -1 comes back as 0xFFFFFFFF for
   // every width.
   return (uint32_t)v;
}


// Converts to an n-bit unsigned integer, n up to 32, clamping at both ends and dropping the
// fraction. With n = 8, 254.9 gives 254, 300 gives 255 and -2 gives 0.
uint32_t
GLManagerUtil_FloatToUInt(uint32_t n, float x)
{
   if (isnan(x)) {
      return 0;
   }
   double max = (double)((1ull << n) - 1);
   // Clamping before the conversion keeps the cast in range. For n = 32 the float 4294967296 is
   // above the limit and gives 0xFFFFFFFF.
   if (x >= max) {
      return (uint32_t)(uint64_t)max;
   }
   // Converting a negative value of -1 or below to an unsigned type is undefined, so negative
   // input ends here.
   if (x < 0) {
      return 0;
   }
   return (uint32_t)(uint64_t)truncf(x);
}


// Converts -1..1 to a signed-normalized value of n bits, rounding halves away from zero. With n =
// 8, 0.5 gives 127 * 0.5 + 0.5 = 64 and -0.5 gives -64. NaN gives 0.
uint32_t
GLManagerUtil_FloatToSnorm(uint32_t n, float x)
{
   if (isnan(x)) {
      return 0;
   }
   int64_t mi = (int64_t)((1ull << (n - 1)) - 1);
   float m = (float)mi;
   int64_t v;
   // The range is symmetric: -1.0 maps to -127 for n = 8, and -128 is never produced.
   if (x <= -1.0f) {
      v = -mi;
   } else if (x >= 1.0f) {
      v = mi;
   } else if (x >= 0.0f) {
      v = (int64_t)truncf(m * x + 0.5f);
   } else {
      // The half is subtracted for negative input because truncf rounds towards zero; adding it
      // would round these values the wrong way.
      v = (int64_t)truncf(m * x - 0.5f);
   }
   /* Single precision may round past the range for wide n. */
   v = v > mi ? mi : (v < -mi ? -mi : v);
   // Negative results are sign-extended and not masked, so -127 returns as 0xFFFFFF81. Packing
   // into a narrower field needs the upper bits removed.
   return (uint32_t)v;
}


uint32_t
GLManagerUtil_FloatToUnorm(uint32_t n, float x)
{
   if (isnan(x) || x <= 0.0f) {
      return 0;
   }
   uint64_t mi = (1ull << n) - 1;
   float m = (float)mi;
   uint64_t v = (uint64_t)truncf(m * (x < 1.0f ? x : 1.0f) + 0.5f);
   // For n = 24 and x = 1 the sum 16777215.5 rounds to 16777216 in single precision, one past the
   // range. Without this clamp a full-scale value would spill into a 25th bit.
   return (uint32_t)(v > mi ? mi : v);
}


// Applies the sRGB curve in place to three floats; a fourth one, such as alpha, is not touched.
// Results lie in 0..1, and NaN and negative values become 0.
void
GLManagerUtil_LinearToSRGB(float *rgb)
{
   for (int i = 0; i < 3; i++) {
      float c = rgb[i];
      if (isnan(c) || c <= 0.0f) {
         c = 0.0f;
      } else if (c <= 0.0031308f) {
         c = 12.92f * c;
      } else if (c >= 1.0f) {
         c = 1.0f;
      } else {
         // The exponent is 1/2.4. An input of 0.5 gives about 0.735. Inputs up to 0.0031308 take
         // the straight segment above instead, so 0.002 gives 0.02584.
         c = 1.055f * (float)pow((double)c, 0.4166666666666667) - 0.055f;
      }
      rgb[i] = c;
   }
}


namespace {

/* The 15-bit half-precision magnitude of a non-negative float. */
uint32_t
GLManagerUtilHalfMagnitude(float x)
{
   // The target formats have no sign bit, so negative numbers become 0, including negative zero
   // and negative infinity. NaN also becomes 0 and is not carried over.
   if (isnan(x) || signbit(x)) {
      return 0;
   }
   uint32_t bits;
   memcpy(&bits, &x, sizeof bits);
   uint32_t e = (bits >> 23) & 0xFF;
   uint32_t m = bits & 0x7FFFFF;
   // A half keeps the top 10 of the 23 mantissa bits. Bit 12 is the highest one dropped, so when
   // it is set the kept part goes up by one unit, which rounds halves up. The addition may carry
   // into bit 23.
   if (m & 0x1000) {
      m += 0x2000;
   }
   // An exponent field of 143 means 65536 or more, beyond the largest half, so the result is
   // infinity. Float infinity takes the same path.
   if (e >= 143) {
      return 0x7C00;
   }
   // Normal halves: the bias changes from 127 to 15, a difference of 112, so 1.0 with field 127
   // becomes 15 << 10 = 0x3C00.
   if (e >= 113) {
      // Rounding carried out of the mantissa, so the exponent goes up by one with a zero mantissa.
      // 65535 has field 142 and ends as 31 << 10 = 0x7C00, which is infinity.
      if (m & 0x800000) {
         return (e - 111) << 10;
      }
      return (e - 112) << 10 | m >> 13;
   }
   // Smaller values become denormal halves, with the implicit leading one made explicit and
   // shifted down. 2^-15 has field 112, so the shift is 14 and the result 0x200.
   uint32_t shift = 126 - e;
   // From 24 on no mantissa bit would be left, so the answer is 0. The test also keeps the shift
   // below the word size; for 0.0 it would be 126.
   return shift >= 24 ? 0 : (m | 0x800000) >> shift;
}

}  // namespace


// Packs three floats into one word with red in bits 0 to 10, green in 11 to 21 and blue in 22 to
// 31. White (1, 1, 1) gives 0x3C0 for red and green and 0x1E0 for blue, packed as 0x781E03C0.
uint32_t
GLManagerUtil_PackR11G11B10(const float *rgb)
{
   // The 11-bit and 10-bit floats share the half's 5-bit exponent and have 6 and 5 mantissa bits,
   // so dropping the low 4 or 5 bits of the half converts it. Those bits are cut off, not rounded,
   // and infinity stays infinity.
   uint32_t r = GLManagerUtilHalfMagnitude(rgb[0]) >> 4;
   uint32_t g = GLManagerUtilHalfMagnitude(rgb[1]) >> 4;
   uint32_t b = GLManagerUtilHalfMagnitude(rgb[2]) >> 5;
   return r | g << 11 | b << 22;
}
