/*
 * svga3dDevCaps.cpp --
 *
 *    Device caps cap by cap: access by index, the compare and merge rule
 *    of every cap, set comparison, merging, loading, names and logging.
 *    Renderer selection calls it on its own thread with caller-owned sets.
 *
 *    In every comparison the first set is what is wanted and the second
 *    what a device has.
 */
#include "svga3dDevCaps.h"

#include <string.h>

#include <bit>

#include "bitvector.h"
#include "log.h"
#include "str.h"
#include "vm_assert.h"

namespace {

// Tells how the field of a cap is moved in and out of SVGA3dDevCaps. CAP_UINT and CAP_FLOAT are
// stored and loaded alike, as four raw bytes, and differ only in SVGA3dDevCaps_ValueToString,
// which prints a float cap as a decimal number. CAP_BOOL passes through a real bool, so its value
// is reduced to 0 or 1.
enum CapType : uint8_t { CAP_BOOL, CAP_UINT, CAP_FLOAT };

// Place and kind of the field that holds one cap. The offset has 16 bits, so each listed field
// must start below byte 65536 of SVGA3dDevCaps.
struct CapLayout {
   uint16_t offset;
   CapType type;
};

// The row position is the cap index; no row carries its number, so a swapped or dropped row
// silently moves the caps after it. The type must match the field: a CAP_UINT row on a bool field
// would make SVGA3dDevCaps_SetCap write four bytes over its neighbours. Digits in the dead names
// are not positions: dead4, dead5, dead7 and dead6 stand in that order at 70 to 73. A new cap
// needs a row here, in capNames and in g_SVGA3dCapOps.
const CapLayout capLayout[SVGA3D_DEVCAP_MAX] = {
   { offsetof(SVGA3dDevCaps, has3D), CAP_BOOL },
   { offsetof(SVGA3dDevCaps, maxLights), CAP_UINT },
   { offsetof(SVGA3dDevCaps, maxTextures), CAP_UINT },
   { offsetof(SVGA3dDevCaps, maxClipPlanes), CAP_UINT },
   { offsetof(SVGA3dDevCaps, vertexShaderVersion), CAP_UINT },
   { offsetof(SVGA3dDevCaps, vertexShader), CAP_BOOL },
   { offsetof(SVGA3dDevCaps, fragmentShaderVersion), CAP_UINT },
   { offsetof(SVGA3dDevCaps, fragmentShader), CAP_BOOL },
   { offsetof(SVGA3dDevCaps, maxRenderTargets), CAP_UINT },
   { offsetof(SVGA3dDevCaps, s23e8Textures), CAP_BOOL },
   { offsetof(SVGA3dDevCaps, s10e5Textures), CAP_BOOL },
   { offsetof(SVGA3dDevCaps, maxFixedVertexblend), CAP_UINT },
   { offsetof(SVGA3dDevCaps, d16BufferFormat), CAP_BOOL },
   { offsetof(SVGA3dDevCaps, d24s8BufferFormat), CAP_BOOL },
   { offsetof(SVGA3dDevCaps, d24x8BufferFormat), CAP_BOOL },
   { offsetof(SVGA3dDevCaps, queryTypes), CAP_UINT },
   { offsetof(SVGA3dDevCaps, textureGradientSampling), CAP_BOOL },
   { offsetof(SVGA3dDevCaps, maxPointSize), CAP_FLOAT },
   { offsetof(SVGA3dDevCaps, maxShaderTextures), CAP_UINT },
   { offsetof(SVGA3dDevCaps, maxTextureWidth), CAP_UINT },
   { offsetof(SVGA3dDevCaps, maxTextureHeight), CAP_UINT },
   { offsetof(SVGA3dDevCaps, maxVolumeExtent), CAP_UINT },
   { offsetof(SVGA3dDevCaps, maxTextureRepeat), CAP_UINT },
   { offsetof(SVGA3dDevCaps, maxTextureAspectRatio), CAP_UINT },
   { offsetof(SVGA3dDevCaps, maxTextureAnisotropy), CAP_UINT },
   { offsetof(SVGA3dDevCaps, maxPrimitiveCount), CAP_UINT },
   { offsetof(SVGA3dDevCaps, maxVertexIndex), CAP_UINT },
   { offsetof(SVGA3dDevCaps, maxVertexShaderInstructions), CAP_UINT },
   { offsetof(SVGA3dDevCaps, maxFragmentShaderInstructions), CAP_UINT },
   { offsetof(SVGA3dDevCaps, maxVertexShaderTemps), CAP_UINT },
   { offsetof(SVGA3dDevCaps, maxFragmentShaderTemps), CAP_UINT },
   { offsetof(SVGA3dDevCaps, textureOps), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_X8R8G8B8), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_A8R8G8B8), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_A2R10G10B10), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_X1R5G5B5), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_A1R5G5B5), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_A4R4G4B4), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_R5G6B5), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_LUMINANCE16), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_LUMINANCE8_ALPHA8), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_ALPHA8), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_LUMINANCE8), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_Z_D16), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_Z_D24S8), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_Z_D24X8), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_DXT1), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_DXT2), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_DXT3), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_DXT4), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_DXT5), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_BUMPX8L8V8U8), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_A2W10V10U10), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_BUMPU8V8), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_Q8W8V8U8), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_CxV8U8), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_R_S10E5), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_R_S23E8), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_RG_S10E5), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_RG_S23E8), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_ARGB_S10E5), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_ARGB_S23E8), CAP_UINT },
   { offsetof(SVGA3dDevCaps, missing62), CAP_UINT },
   { offsetof(SVGA3dDevCaps, maxVertexShaderTextures), CAP_UINT },
   { offsetof(SVGA3dDevCaps, maxSimultaneousRenderTargets), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_V16U16), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_G16R16), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_A16B16G16R16), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_UYVY), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_YUY2), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dead4), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dead5), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dead7), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dead6), CAP_UINT },
   { offsetof(SVGA3dDevCaps, autogenmipmaps), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_NV12), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dead10), CAP_UINT },
   { offsetof(SVGA3dDevCaps, maxContextIds), CAP_UINT },
   { offsetof(SVGA3dDevCaps, maxSurfaceIds), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_Z_DF16), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_Z_DF24), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_Z_D24S8_INT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_ATI1), CAP_UINT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_ATI2), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dead1), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dead8), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dead9), CAP_UINT },
   { offsetof(SVGA3dDevCaps, lineAa), CAP_BOOL },
   { offsetof(SVGA3dDevCaps, lineStipple), CAP_BOOL },
   { offsetof(SVGA3dDevCaps, maxLineWidth), CAP_FLOAT },
   { offsetof(SVGA3dDevCaps, maxAaLineWidth), CAP_FLOAT },
   { offsetof(SVGA3dDevCaps, surfaceFmt_YV12), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dead3), CAP_UINT },
   { offsetof(SVGA3dDevCaps, tsColorKey), CAP_BOOL },
   { offsetof(SVGA3dDevCaps, dead2), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxcontext), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dead11), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxMaxVertexbuffers), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxMaxConstantBuffers), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxProvokingVertex), CAP_BOOL },
   { offsetof(SVGA3dDevCaps, dxFmt_X8R8G8B8), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_A8R8G8B8), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R5G6B5), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_X1R5G5B5), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_A1R5G5B5), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_A4R4G4B4), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_Z_D32), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_Z_D16), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_Z_D24S8), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_Z_D15S1), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_LUMINANCE8), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_LUMINANCE4_ALPHA4), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_LUMINANCE16), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_LUMINANCE8_ALPHA8), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_DXT1), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_DXT2), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_DXT3), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_DXT4), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_DXT5), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_BUMPU8V8), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_BUMPL6V5U5), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_BUMPX8L8V8U8), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_FORMAT_DEAD1), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_ARGB_S10E5), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_ARGB_S23E8), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_A2R10G10B10), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_V8U8), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_Q8W8V8U8), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_CxV8U8), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_X8L8V8U8), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_A2W10V10U10), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_ALPHA8), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R_S10E5), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R_S23E8), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_RG_S10E5), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_RG_S23E8), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_BUFFER), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_Z_D24X8), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_V16U16), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_G16R16), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_A16B16G16R16), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_UYVY), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_YUY2), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_NV12), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_FORMAT_DEAD2), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R32G32B32A32_TYPELESS), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R32G32B32A32_UINT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R32G32B32A32_SINT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R32G32B32_TYPELESS), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R32G32B32_FLOAT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R32G32B32_UINT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R32G32B32_SINT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R16G16B16A16_TYPELESS), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R16G16B16A16_UINT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R16G16B16A16_SNORM), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R16G16B16A16_SINT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R32G32_TYPELESS), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R32G32_UINT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R32G32_SINT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R32G8X24_TYPELESS), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_D32_FLOAT_S8X24_UINT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R32_FLOAT_X8X24), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_X32_G8X24_UINT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R10G10B10A2_TYPELESS), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R10G10B10A2_UINT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R11G11B10_FLOAT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R8G8B8A8_TYPELESS), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R8G8B8A8_UNORM), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R8G8B8A8_UNORM_SRGB), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R8G8B8A8_UINT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R8G8B8A8_SINT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R16G16_TYPELESS), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R16G16_UINT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R16G16_SINT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R32_TYPELESS), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_D32_FLOAT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R32_UINT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R32_SINT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R24G8_TYPELESS), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_D24_UNORM_S8_UINT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R24_UNORM_X8), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_X24_G8_UINT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R8G8_TYPELESS), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R8G8_UNORM), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R8G8_UINT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R8G8_SINT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R16_TYPELESS), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R16_UNORM), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R16_UINT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R16_SNORM), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R16_SINT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R8_TYPELESS), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R8_UNORM), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R8_UINT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R8_SNORM), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R8_SINT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_P8), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R9G9B9E5_SHAREDEXP), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R8G8_B8G8_UNORM), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_G8R8_G8B8_UNORM), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_BC1_TYPELESS), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_BC1_UNORM_SRGB), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_BC2_TYPELESS), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_BC2_UNORM_SRGB), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_BC3_TYPELESS), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_BC3_UNORM_SRGB), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_BC4_TYPELESS), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_ATI1), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_BC4_SNORM), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_BC5_TYPELESS), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_ATI2), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_BC5_SNORM), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R10G10B10_XR_BIAS_A2_UNORM), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_B8G8R8A8_TYPELESS), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_B8G8R8A8_UNORM_SRGB), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_B8G8R8X8_TYPELESS), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_B8G8R8X8_UNORM_SRGB), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_Z_DF16), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_Z_DF24), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_Z_D24S8_INT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_YV12), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R32G32B32A32_FLOAT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R16G16B16A16_FLOAT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R16G16B16A16_UNORM), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R32G32_FLOAT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R10G10B10A2_UNORM), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R8G8B8A8_SNORM), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R16G16_FLOAT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R16G16_UNORM), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R16G16_SNORM), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R32_FLOAT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R8G8_SNORM), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_R16_FLOAT), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_D16_UNORM), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_A8_UNORM), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_BC1_UNORM), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_BC2_UNORM), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_BC3_UNORM), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_B5G6R5_UNORM), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_B5G5R5A1_UNORM), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_B8G8R8A8_UNORM), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_B8G8R8X8_UNORM), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_BC4_UNORM), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_BC5_UNORM), CAP_UINT },
   { offsetof(SVGA3dDevCaps, sm41), CAP_BOOL },
   { offsetof(SVGA3dDevCaps, multisample2x), CAP_BOOL },
   { offsetof(SVGA3dDevCaps, multisample4x), CAP_BOOL },
   { offsetof(SVGA3dDevCaps, msFullQuality), CAP_BOOL },
   { offsetof(SVGA3dDevCaps, logicops), CAP_BOOL },
   { offsetof(SVGA3dDevCaps, logicBlendops), CAP_BOOL },
   { offsetof(SVGA3dDevCaps, dead12), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_BC6H_TYPELESS), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_BC6H_UF16), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_BC6H_SF16), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_BC7_TYPELESS), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_BC7_UNORM), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dxFmt_BC7_UNORM_SRGB), CAP_UINT },
   { offsetof(SVGA3dDevCaps, dead13), CAP_UINT },
   { offsetof(SVGA3dDevCaps, sm5), CAP_BOOL },
   { offsetof(SVGA3dDevCaps, multisample8x), CAP_BOOL },
   { offsetof(SVGA3dDevCaps, maxForcedSampleCount), CAP_UINT },
   { offsetof(SVGA3dDevCaps, gl43), CAP_BOOL },
};

// Log names in the same order as capLayout, again by position alone. The array size is fixed by
// SVGA3D_DEVCAP_MAX, so a name left off the end would compile and leave a null pointer that
// SVGA3dDevCaps_CapName hands out as it is.
const char *const capNames[SVGA3D_DEVCAP_MAX] = {
   "3D", "MAX_LIGHTS", "MAX_TEXTURES", "MAX_CLIP_PLANES", "VERTEX_SHADER_VERSION",
   "VERTEX_SHADER", "FRAGMENT_SHADER_VERSION", "FRAGMENT_SHADER", "MAX_RENDER_TARGETS",
   "S23E8_TEXTURES", "S10E5_TEXTURES", "MAX_FIXED_VERTEXBLEND", "D16_BUFFER_FORMAT",
   "D24S8_BUFFER_FORMAT", "D24X8_BUFFER_FORMAT", "QUERY_TYPES", "TEXTURE_GRADIENT_SAMPLING",
   "MAX_POINT_SIZE", "MAX_SHADER_TEXTURES", "MAX_TEXTURE_WIDTH", "MAX_TEXTURE_HEIGHT",
   "MAX_VOLUME_EXTENT", "MAX_TEXTURE_REPEAT", "MAX_TEXTURE_ASPECT_RATIO",
   "MAX_TEXTURE_ANISOTROPY", "MAX_PRIMITIVE_COUNT", "MAX_VERTEX_INDEX",
   "MAX_VERTEX_SHADER_INSTRUCTIONS", "MAX_FRAGMENT_SHADER_INSTRUCTIONS",
   "MAX_VERTEX_SHADER_TEMPS", "MAX_FRAGMENT_SHADER_TEMPS", "TEXTURE_OPS",
   "SURFACEFMT_X8R8G8B8", "SURFACEFMT_A8R8G8B8", "SURFACEFMT_A2R10G10B10",
   "SURFACEFMT_X1R5G5B5", "SURFACEFMT_A1R5G5B5", "SURFACEFMT_A4R4G4B4", "SURFACEFMT_R5G6B5",
   "SURFACEFMT_LUMINANCE16", "SURFACEFMT_LUMINANCE8_ALPHA8", "SURFACEFMT_ALPHA8",
   "SURFACEFMT_LUMINANCE8", "SURFACEFMT_Z_D16", "SURFACEFMT_Z_D24S8", "SURFACEFMT_Z_D24X8",
   "SURFACEFMT_DXT1", "SURFACEFMT_DXT2", "SURFACEFMT_DXT3", "SURFACEFMT_DXT4",
   "SURFACEFMT_DXT5", "SURFACEFMT_BUMPX8L8V8U8", "SURFACEFMT_A2W10V10U10",
   "SURFACEFMT_BUMPU8V8", "SURFACEFMT_Q8W8V8U8", "SURFACEFMT_CxV8U8", "SURFACEFMT_R_S10E5",
   "SURFACEFMT_R_S23E8", "SURFACEFMT_RG_S10E5", "SURFACEFMT_RG_S23E8", "SURFACEFMT_ARGB_S10E5",
   "SURFACEFMT_ARGB_S23E8", "MISSING62", "MAX_VERTEX_SHADER_TEXTURES",
   "MAX_SIMULTANEOUS_RENDER_TARGETS", "SURFACEFMT_V16U16", "SURFACEFMT_G16R16",
   "SURFACEFMT_A16B16G16R16", "SURFACEFMT_UYVY", "SURFACEFMT_YUY2", "DEAD4", "DEAD5", "DEAD7",
   "DEAD6", "AUTOGENMIPMAPS", "SURFACEFMT_NV12", "DEAD10", "MAX_CONTEXT_IDS",
   "MAX_SURFACE_IDS", "SURFACEFMT_Z_DF16", "SURFACEFMT_Z_DF24", "SURFACEFMT_Z_D24S8_INT",
   "SURFACEFMT_ATI1", "SURFACEFMT_ATI2", "DEAD1", "DEAD8", "DEAD9", "LINE_AA", "LINE_STIPPLE",
   "MAX_LINE_WIDTH", "MAX_AA_LINE_WIDTH", "SURFACEFMT_YV12", "DEAD3", "TS_COLOR_KEY", "DEAD2",
   "DXCONTEXT", "DEAD11", "DX_MAX_VERTEXBUFFERS", "DX_MAX_CONSTANT_BUFFERS",
   "DX_PROVOKING_VERTEX", "DXFMT_X8R8G8B8", "DXFMT_A8R8G8B8", "DXFMT_R5G6B5", "DXFMT_X1R5G5B5",
   "DXFMT_A1R5G5B5", "DXFMT_A4R4G4B4", "DXFMT_Z_D32", "DXFMT_Z_D16", "DXFMT_Z_D24S8",
   "DXFMT_Z_D15S1", "DXFMT_LUMINANCE8", "DXFMT_LUMINANCE4_ALPHA4", "DXFMT_LUMINANCE16",
   "DXFMT_LUMINANCE8_ALPHA8", "DXFMT_DXT1", "DXFMT_DXT2", "DXFMT_DXT3", "DXFMT_DXT4",
   "DXFMT_DXT5", "DXFMT_BUMPU8V8", "DXFMT_BUMPL6V5U5", "DXFMT_BUMPX8L8V8U8",
   "DXFMT_FORMAT_DEAD1", "DXFMT_ARGB_S10E5", "DXFMT_ARGB_S23E8", "DXFMT_A2R10G10B10",
   "DXFMT_V8U8", "DXFMT_Q8W8V8U8", "DXFMT_CxV8U8", "DXFMT_X8L8V8U8", "DXFMT_A2W10V10U10",
   "DXFMT_ALPHA8", "DXFMT_R_S10E5", "DXFMT_R_S23E8", "DXFMT_RG_S10E5", "DXFMT_RG_S23E8",
   "DXFMT_BUFFER", "DXFMT_Z_D24X8", "DXFMT_V16U16", "DXFMT_G16R16", "DXFMT_A16B16G16R16",
   "DXFMT_UYVY", "DXFMT_YUY2", "DXFMT_NV12", "DXFMT_FORMAT_DEAD2",
   "DXFMT_R32G32B32A32_TYPELESS", "DXFMT_R32G32B32A32_UINT", "DXFMT_R32G32B32A32_SINT",
   "DXFMT_R32G32B32_TYPELESS", "DXFMT_R32G32B32_FLOAT", "DXFMT_R32G32B32_UINT",
   "DXFMT_R32G32B32_SINT", "DXFMT_R16G16B16A16_TYPELESS", "DXFMT_R16G16B16A16_UINT",
   "DXFMT_R16G16B16A16_SNORM", "DXFMT_R16G16B16A16_SINT", "DXFMT_R32G32_TYPELESS",
   "DXFMT_R32G32_UINT", "DXFMT_R32G32_SINT", "DXFMT_R32G8X24_TYPELESS",
   "DXFMT_D32_FLOAT_S8X24_UINT", "DXFMT_R32_FLOAT_X8X24", "DXFMT_X32_G8X24_UINT",
   "DXFMT_R10G10B10A2_TYPELESS", "DXFMT_R10G10B10A2_UINT", "DXFMT_R11G11B10_FLOAT",
   "DXFMT_R8G8B8A8_TYPELESS", "DXFMT_R8G8B8A8_UNORM", "DXFMT_R8G8B8A8_UNORM_SRGB",
   "DXFMT_R8G8B8A8_UINT", "DXFMT_R8G8B8A8_SINT", "DXFMT_R16G16_TYPELESS", "DXFMT_R16G16_UINT",
   "DXFMT_R16G16_SINT", "DXFMT_R32_TYPELESS", "DXFMT_D32_FLOAT", "DXFMT_R32_UINT",
   "DXFMT_R32_SINT", "DXFMT_R24G8_TYPELESS", "DXFMT_D24_UNORM_S8_UINT", "DXFMT_R24_UNORM_X8",
   "DXFMT_X24_G8_UINT", "DXFMT_R8G8_TYPELESS", "DXFMT_R8G8_UNORM", "DXFMT_R8G8_UINT",
   "DXFMT_R8G8_SINT", "DXFMT_R16_TYPELESS", "DXFMT_R16_UNORM", "DXFMT_R16_UINT",
   "DXFMT_R16_SNORM", "DXFMT_R16_SINT", "DXFMT_R8_TYPELESS", "DXFMT_R8_UNORM", "DXFMT_R8_UINT",
   "DXFMT_R8_SNORM", "DXFMT_R8_SINT", "DXFMT_P8", "DXFMT_R9G9B9E5_SHAREDEXP",
   "DXFMT_R8G8_B8G8_UNORM", "DXFMT_G8R8_G8B8_UNORM", "DXFMT_BC1_TYPELESS",
   "DXFMT_BC1_UNORM_SRGB", "DXFMT_BC2_TYPELESS", "DXFMT_BC2_UNORM_SRGB", "DXFMT_BC3_TYPELESS",
   "DXFMT_BC3_UNORM_SRGB", "DXFMT_BC4_TYPELESS", "DXFMT_ATI1", "DXFMT_BC4_SNORM",
   "DXFMT_BC5_TYPELESS", "DXFMT_ATI2", "DXFMT_BC5_SNORM", "DXFMT_R10G10B10_XR_BIAS_A2_UNORM",
   "DXFMT_B8G8R8A8_TYPELESS", "DXFMT_B8G8R8A8_UNORM_SRGB", "DXFMT_B8G8R8X8_TYPELESS",
   "DXFMT_B8G8R8X8_UNORM_SRGB", "DXFMT_Z_DF16", "DXFMT_Z_DF24", "DXFMT_Z_D24S8_INT",
   "DXFMT_YV12", "DXFMT_R32G32B32A32_FLOAT", "DXFMT_R16G16B16A16_FLOAT",
   "DXFMT_R16G16B16A16_UNORM", "DXFMT_R32G32_FLOAT", "DXFMT_R10G10B10A2_UNORM",
   "DXFMT_R8G8B8A8_SNORM", "DXFMT_R16G16_FLOAT", "DXFMT_R16G16_UNORM", "DXFMT_R16G16_SNORM",
   "DXFMT_R32_FLOAT", "DXFMT_R8G8_SNORM", "DXFMT_R16_FLOAT", "DXFMT_D16_UNORM",
   "DXFMT_A8_UNORM", "DXFMT_BC1_UNORM", "DXFMT_BC2_UNORM", "DXFMT_BC3_UNORM",
   "DXFMT_B5G6R5_UNORM", "DXFMT_B5G5R5A1_UNORM", "DXFMT_B8G8R8A8_UNORM",
   "DXFMT_B8G8R8X8_UNORM", "DXFMT_BC4_UNORM", "DXFMT_BC5_UNORM", "SM41", "MULTISAMPLE_2X",
   "MULTISAMPLE_4X", "MS_FULL_QUALITY", "LOGICOPS", "LOGIC_BLENDOPS", "DEAD12",
   "DXFMT_BC6H_TYPELESS", "DXFMT_BC6H_UF16", "DXFMT_BC6H_SF16", "DXFMT_BC7_TYPELESS",
   "DXFMT_BC7_UNORM", "DXFMT_BC7_UNORM_SRGB", "DEAD13", "SM5", "MULTISAMPLE_8X",
   "MAX_FORCED_SAMPLE_COUNT", "GL43",
};

/*
 * The compare and merge rules.
 */

bool
CapCompare_Bool(uint32_t want, uint32_t have)
{
   // A cap that is not wanted passes whatever the device has. Nonzero values all count as yes, so
   // want 1 against have 2 passes, and only a nonzero want against a zero have fails.
   return want == 0 || have != 0;
}

// Logical and of the two sides. The result is made 0 or 1 instead of using the bits, since 2 & 4
// would give 0 although both sides say yes.
uint32_t
CapMerge_Bool(uint32_t mine, uint32_t other)
{
   // For 2 and 4 this gives 1; for 1 and 0 it gives 0.
   return mine != 0 && other != 0 ? 1 : 0;
}

// Rule for limits: the device must reach at least the wanted number, taken as unsigned. Want 8
// against have 8 passes, want 8 against have 4 fails, and want 0 passes against everything.
bool
CapCompare_Min(uint32_t want, uint32_t have)
{
   return want <= have;
}

// Keeps the smaller limit, so a merged value used as the want passes CapCompare_Min against both
// inputs. Limits of 8 and 4 merge to 4.
uint32_t
CapMerge_Min(uint32_t mine, uint32_t other)
{
   return mine < other ? mine : other;
}

// Same idea as CapCompare_Min for caps that carry the bits of a float in a uint32_t. The bits are
// turned back into floats first, because an integer compare would order negative floats wrongly.
bool
CapCompare_FloatMin(uint32_t want, uint32_t have)
{
   /* Written as "not greater" so that a NaN on either side passes. */
   return !(std::bit_cast<float>(want) > std::bit_cast<float>(have));
}

// Returns the bits of the smaller float without converting them. Comparisons with NaN are false,
// so a NaN on either side leaves mine in place: a NaN in other is dropped, while a NaN in mine
// stays.
uint32_t
CapMerge_FloatMin(uint32_t mine, uint32_t other)
{
   // With mine 0x40000000 (2.0) and other 0x3F800000 (1.0), the test holds and other is returned.
   return std::bit_cast<float>(other) <= std::bit_cast<float>(mine) ? other : mine;
}

// Rule for flag sets: each wanted bit must be present, and extra device bits do no harm. Want 0x5
// against have 0x7 passes; against have 0x6 the result of the and is 0x4, so it fails.
bool
CapCompare_Mask(uint32_t want, uint32_t have)
{
   return (want & have) == want;
}

// Keeps the flags that both sides have: 0x7 and 0x5 merge to 0x5. Two sets with no common flag
// merge to 0, which as a want is always met.
uint32_t
CapMerge_Mask(uint32_t mine, uint32_t other)
{
   return mine & other;
}

// For caps that must not influence the choice of a device: no pair of values fails. It is paired
// with CapMerge_Zero for caps 76, 92 and 144, and with CapMerge_Min for cap 96.
bool
CapCompare_Ignore(uint32_t, uint32_t)
{
   return true;
}

// Clears the cap on merge whatever both sides held, so a merged set reports 0 for it.
uint32_t
CapMerge_Zero(uint32_t, uint32_t)
{
   return 0;
}

// Like CapCompare_Min, except that a device value of 4 or more meets any want. Want 16 against
// have 4 passes, while want 4 against have 3 fails and want 2 against have 3 passes. Only cap 63
// uses it, and its merge is still the plain minimum.
bool
CapCompare_MinOrAbove3(uint32_t want, uint32_t have)
{
   // The first test must be able to pass alone, because for have above 3 the wanted number no
   // longer matters.
   return have > 3 || want <= have;
}

// Treats the render target flags as one group: if one of them is set, all of them are set, and a
// value with none is returned unchanged. In the compare below, a device that has one kind of
// render target therefore meets a want for another kind.
inline uint32_t
ExpandRenderTargets(uint32_t v)
{
   return (v & SVGA3DFORMAT_OP_RENDERTARGETS) ? v | SVGA3DFORMAT_OP_RENDERTARGETS : v;
}

// Shared body of the format operation compares. Flags in SVGA3DFORMAT_OP_POSITIVE are abilities
// the device must have; flags in SVGA3DFORMAT_OP_NEGATIVE are restrictions that want must already
// accept. The two switches make a missing sRGB or render target ability count as present.
// Abilities are tested first, then restrictions, and restrictions matter only when at least one
// ability is wanted.
bool
CapCompare_FormatOpsCore(uint32_t want, uint32_t have, bool ignoreSRGB, bool ignoreRT)
{
   // Both sides have to be expanded. If only want were, a single render target flag on each side
   // would turn into the whole group on one side and fail the subset test.
   want = ExpandRenderTargets(want);
   have = ExpandRenderTargets(have);
   // Granting the flags to have, instead of removing them from want, leaves want intact for the
   // tests that follow and lets all other flags be compared as usual.
   if (ignoreSRGB) {
      have |= SVGA3DFORMAT_OP_SRGB;
   }
   // Adds the whole group even when the device has no render target flag at all, which the
   // expansion above would leave alone.
   if (ignoreRT) {
      have |= SVGA3DFORMAT_OP_RENDERTARGETS;
   }
   // The abilities asked for, with restrictions left out, since those are judged the opposite way
   // further down.
   uint32_t p = want & SVGA3DFORMAT_OP_POSITIVE;
   // Subset test: if one wanted ability is missing in have, the and loses that bit and differs
   // from p.
   if ((have & p) != p) {
      return false;
   }
   // This return has to come before the restriction test. With p at 0 the subset test passes
   // trivially, and a device restriction that want lacks would otherwise fail a format that nobody
   // asked to use.
   if (p == 0) {
      return true;  /* the format is not wanted at all */
   }
   /* have may not carry a restriction that want does not carry. */
   return ((have | want) & SVGA3DFORMAT_OP_NEGATIVE) == (want & SVGA3DFORMAT_OP_NEGATIVE);
}

// The strict form: neither sRGB nor render target flags are forgiven. Most surface format caps use
// it.
bool
CapCompare_FormatOps(uint32_t want, uint32_t have)
{
   return CapCompare_FormatOpsCore(want, have, false, false);
}

// Used for caps 34 to 37. A device that lacks the sRGB flags still passes; all other wanted
// abilities and the restrictions are checked as in the strict form.
bool
CapCompare_FormatOpsSRGB(uint32_t want, uint32_t have)
{
   return CapCompare_FormatOpsCore(want, have, true, false);
}

// Used for cap 40 alone, where a device without render target flags is still accepted.
bool
CapCompare_FormatOpsRT(uint32_t want, uint32_t have)
{
   return CapCompare_FormatOpsCore(want, have, false, true);
}

// Merges in opposite directions: abilities are intersected, restrictions are united. If mine
// offers A and B with no restriction, and other offers B and C with restriction R, the result is B
// with R.
uint32_t
CapMerge_FormatOps(uint32_t mine, uint32_t other)
{
   // An ability survives only if both sides have it; restriction flags are masked out here and
   // added back separately.
   uint32_t p = mine & other & SVGA3DFORMAT_OP_POSITIVE;
   // Without a common ability the format is of no use, so the whole value becomes 0 and
   // restrictions are not left standing alone. Otherwise a restriction from either side is kept,
   // since the merged set has to hold for both.
   return p == 0 ? 0 : p | ((mine | other) & SVGA3DFORMAT_OP_NEGATIVE);
}

// Counterpart of CapCompare_FormatOpsSRGB. That compare lets devices without sRGB pass, so the
// merged value drops the sRGB flags even when both sides have them and does not promise what was
// not checked.
uint32_t
CapMerge_FormatOpsSRGB(uint32_t mine, uint32_t other)
{
   return CapMerge_FormatOps(mine, other) & ~SVGA3DFORMAT_OP_SRGB;
}

// Counterpart of CapCompare_FormatOpsRT for cap 40: the render target flags are removed from the
// merged value even when both sides agree on them.
uint32_t
CapMerge_FormatOpsRT(uint32_t mine, uint32_t other)
{
   return CapMerge_FormatOps(mine, other) & ~SVGA3DFORMAT_OP_RENDERTARGETS;
}

// Tells whether a cap value is made of format operation flags. It relies on 0 meaning not found,
// which holds because no row of g_SVGA3dSurfaceFmtCaps uses format 0.
bool
IsSurfaceFmtCap(uint32_t cap)
{
   return SVGA3dDevCaps_FormatOfSurfaceFmtCap(cap) != 0;
}

// Tells whether a cap belongs to the second family of format caps, indices 100 to 243 and 251 to
// 256, whose flags have their own names. No index is in both families, as the surface format caps
// end at 91.
bool
IsDXFmtCap(uint32_t cap)
{
   return SVGA3dDevCaps_FormatOfDXFmtCap(cap) != 0;
}

} // namespace


// SVGA3dDevCaps_Merge and SVGA3dDevCaps_CapFails pick the row by position, so the leading number
// must equal it. Compare and merge have to be chosen as a pair. The FormatOps rules cover exactly
// the caps listed in g_SVGA3dSurfaceFmtCaps; the DXFMT caps use the mask rule, except 144, which
// is ignored and cleared. The word extern is needed because a const object at namespace scope is
// otherwise local to its source file in C++.
extern const SVGA3dCapOps g_SVGA3dCapOps[SVGA3D_DEVCAP_MAX] = {
   { 0, CapCompare_Bool, CapMerge_Bool },
   { 1, CapCompare_Min, CapMerge_Min },
   { 2, CapCompare_Min, CapMerge_Min },
   { 3, CapCompare_Min, CapMerge_Min },
   { 4, CapCompare_Min, CapMerge_Min },
   { 5, CapCompare_Bool, CapMerge_Bool },
   { 6, CapCompare_Min, CapMerge_Min },
   { 7, CapCompare_Bool, CapMerge_Bool },
   { 8, CapCompare_Min, CapMerge_Min },
   { 9, CapCompare_Bool, CapMerge_Bool },
   { 10, CapCompare_Bool, CapMerge_Bool },
   { 11, CapCompare_Min, CapMerge_Min },
   { 12, CapCompare_Bool, CapMerge_Bool },
   { 13, CapCompare_Bool, CapMerge_Bool },
   { 14, CapCompare_Bool, CapMerge_Bool },
   { 15, CapCompare_Mask, CapMerge_Mask },
   { 16, CapCompare_Bool, CapMerge_Bool },
   { 17, CapCompare_FloatMin, CapMerge_FloatMin },
   { 18, CapCompare_Min, CapMerge_Min },
   { 19, CapCompare_Min, CapMerge_Min },
   { 20, CapCompare_Min, CapMerge_Min },
   { 21, CapCompare_Min, CapMerge_Min },
   { 22, CapCompare_Min, CapMerge_Min },
   { 23, CapCompare_Min, CapMerge_Min },
   { 24, CapCompare_Min, CapMerge_Min },
   { 25, CapCompare_Min, CapMerge_Min },
   { 26, CapCompare_Min, CapMerge_Min },
   { 27, CapCompare_Min, CapMerge_Min },
   { 28, CapCompare_Min, CapMerge_Min },
   { 29, CapCompare_Min, CapMerge_Min },
   { 30, CapCompare_Min, CapMerge_Min },
   { 31, CapCompare_Mask, CapMerge_Mask },
   { 32, CapCompare_FormatOps, CapMerge_FormatOps },
   { 33, CapCompare_FormatOps, CapMerge_FormatOps },
   { 34, CapCompare_FormatOpsSRGB, CapMerge_FormatOpsSRGB },
   { 35, CapCompare_FormatOpsSRGB, CapMerge_FormatOpsSRGB },
   { 36, CapCompare_FormatOpsSRGB, CapMerge_FormatOpsSRGB },
   { 37, CapCompare_FormatOpsSRGB, CapMerge_FormatOpsSRGB },
   { 38, CapCompare_FormatOps, CapMerge_FormatOps },
   { 39, CapCompare_FormatOps, CapMerge_FormatOps },
   { 40, CapCompare_FormatOpsRT, CapMerge_FormatOpsRT },
   { 41, CapCompare_FormatOps, CapMerge_FormatOps },
   { 42, CapCompare_FormatOps, CapMerge_FormatOps },
   { 43, CapCompare_FormatOps, CapMerge_FormatOps },
   { 44, CapCompare_FormatOps, CapMerge_FormatOps },
   { 45, CapCompare_FormatOps, CapMerge_FormatOps },
   { 46, CapCompare_FormatOps, CapMerge_FormatOps },
   { 47, CapCompare_FormatOps, CapMerge_FormatOps },
   { 48, CapCompare_FormatOps, CapMerge_FormatOps },
   { 49, CapCompare_FormatOps, CapMerge_FormatOps },
   { 50, CapCompare_FormatOps, CapMerge_FormatOps },
   { 51, CapCompare_FormatOps, CapMerge_FormatOps },
   { 52, CapCompare_FormatOps, CapMerge_FormatOps },
   { 53, CapCompare_FormatOps, CapMerge_FormatOps },
   { 54, CapCompare_FormatOps, CapMerge_FormatOps },
   { 55, CapCompare_FormatOps, CapMerge_FormatOps },
   { 56, CapCompare_FormatOps, CapMerge_FormatOps },
   { 57, CapCompare_FormatOps, CapMerge_FormatOps },
   { 58, CapCompare_FormatOps, CapMerge_FormatOps },
   { 59, CapCompare_FormatOps, CapMerge_FormatOps },
   { 60, CapCompare_FormatOps, CapMerge_FormatOps },
   { 61, CapCompare_FormatOps, CapMerge_FormatOps },
   { 62, CapCompare_Mask, CapMerge_Mask },
   { 63, CapCompare_MinOrAbove3, CapMerge_Min },
   { 64, CapCompare_Min, CapMerge_Min },
   { 65, CapCompare_FormatOps, CapMerge_FormatOps },
   { 66, CapCompare_FormatOps, CapMerge_FormatOps },
   { 67, CapCompare_FormatOps, CapMerge_FormatOps },
   { 68, CapCompare_FormatOps, CapMerge_FormatOps },
   { 69, CapCompare_FormatOps, CapMerge_FormatOps },
   { 70, CapCompare_Min, CapMerge_Min },
   { 71, CapCompare_Min, CapMerge_Min },
   { 72, CapCompare_Min, CapMerge_Min },
   { 73, CapCompare_Min, CapMerge_Min },
   { 74, CapCompare_Min, CapMerge_Min },
   { 75, CapCompare_FormatOps, CapMerge_FormatOps },
   { 76, CapCompare_Ignore, CapMerge_Zero },
   { 77, CapCompare_Min, CapMerge_Min },
   { 78, CapCompare_Min, CapMerge_Min },
   { 79, CapCompare_FormatOps, CapMerge_FormatOps },
   { 80, CapCompare_FormatOps, CapMerge_FormatOps },
   { 81, CapCompare_FormatOps, CapMerge_FormatOps },
   { 82, CapCompare_FormatOps, CapMerge_FormatOps },
   { 83, CapCompare_FormatOps, CapMerge_FormatOps },
   { 84, CapCompare_Mask, CapMerge_Mask },
   { 85, CapCompare_Mask, CapMerge_Mask },
   { 86, CapCompare_Mask, CapMerge_Mask },
   { 87, CapCompare_Bool, CapMerge_Bool },
   { 88, CapCompare_Bool, CapMerge_Bool },
   { 89, CapCompare_FloatMin, CapMerge_FloatMin },
   { 90, CapCompare_FloatMin, CapMerge_FloatMin },
   { 91, CapCompare_FormatOps, CapMerge_FormatOps },
   { 92, CapCompare_Ignore, CapMerge_Zero },
   { 93, CapCompare_Bool, CapMerge_Bool },
   { 94, CapCompare_Mask, CapMerge_Mask },
   { 95, CapCompare_Mask, CapMerge_Mask },
   { 96, CapCompare_Ignore, CapMerge_Min },
   { 97, CapCompare_Min, CapMerge_Min },
   { 98, CapCompare_Min, CapMerge_Min },
   { 99, CapCompare_Bool, CapMerge_Bool },
   { 100, CapCompare_Mask, CapMerge_Mask },
   { 101, CapCompare_Mask, CapMerge_Mask },
   { 102, CapCompare_Mask, CapMerge_Mask },
   { 103, CapCompare_Mask, CapMerge_Mask },
   { 104, CapCompare_Mask, CapMerge_Mask },
   { 105, CapCompare_Mask, CapMerge_Mask },
   { 106, CapCompare_Mask, CapMerge_Mask },
   { 107, CapCompare_Mask, CapMerge_Mask },
   { 108, CapCompare_Mask, CapMerge_Mask },
   { 109, CapCompare_Mask, CapMerge_Mask },
   { 110, CapCompare_Mask, CapMerge_Mask },
   { 111, CapCompare_Mask, CapMerge_Mask },
   { 112, CapCompare_Mask, CapMerge_Mask },
   { 113, CapCompare_Mask, CapMerge_Mask },
   { 114, CapCompare_Mask, CapMerge_Mask },
   { 115, CapCompare_Mask, CapMerge_Mask },
   { 116, CapCompare_Mask, CapMerge_Mask },
   { 117, CapCompare_Mask, CapMerge_Mask },
   { 118, CapCompare_Mask, CapMerge_Mask },
   { 119, CapCompare_Mask, CapMerge_Mask },
   { 120, CapCompare_Mask, CapMerge_Mask },
   { 121, CapCompare_Mask, CapMerge_Mask },
   { 122, CapCompare_Mask, CapMerge_Mask },
   { 123, CapCompare_Mask, CapMerge_Mask },
   { 124, CapCompare_Mask, CapMerge_Mask },
   { 125, CapCompare_Mask, CapMerge_Mask },
   { 126, CapCompare_Mask, CapMerge_Mask },
   { 127, CapCompare_Mask, CapMerge_Mask },
   { 128, CapCompare_Mask, CapMerge_Mask },
   { 129, CapCompare_Mask, CapMerge_Mask },
   { 130, CapCompare_Mask, CapMerge_Mask },
   { 131, CapCompare_Mask, CapMerge_Mask },
   { 132, CapCompare_Mask, CapMerge_Mask },
   { 133, CapCompare_Mask, CapMerge_Mask },
   { 134, CapCompare_Mask, CapMerge_Mask },
   { 135, CapCompare_Mask, CapMerge_Mask },
   { 136, CapCompare_Mask, CapMerge_Mask },
   { 137, CapCompare_Mask, CapMerge_Mask },
   { 138, CapCompare_Mask, CapMerge_Mask },
   { 139, CapCompare_Mask, CapMerge_Mask },
   { 140, CapCompare_Mask, CapMerge_Mask },
   { 141, CapCompare_Mask, CapMerge_Mask },
   { 142, CapCompare_Mask, CapMerge_Mask },
   { 143, CapCompare_Mask, CapMerge_Mask },
   { 144, CapCompare_Ignore, CapMerge_Zero },
   { 145, CapCompare_Mask, CapMerge_Mask },
   { 146, CapCompare_Mask, CapMerge_Mask },
   { 147, CapCompare_Mask, CapMerge_Mask },
   { 148, CapCompare_Mask, CapMerge_Mask },
   { 149, CapCompare_Mask, CapMerge_Mask },
   { 150, CapCompare_Mask, CapMerge_Mask },
   { 151, CapCompare_Mask, CapMerge_Mask },
   { 152, CapCompare_Mask, CapMerge_Mask },
   { 153, CapCompare_Mask, CapMerge_Mask },
   { 154, CapCompare_Mask, CapMerge_Mask },
   { 155, CapCompare_Mask, CapMerge_Mask },
   { 156, CapCompare_Mask, CapMerge_Mask },
   { 157, CapCompare_Mask, CapMerge_Mask },
   { 158, CapCompare_Mask, CapMerge_Mask },
   { 159, CapCompare_Mask, CapMerge_Mask },
   { 160, CapCompare_Mask, CapMerge_Mask },
   { 161, CapCompare_Mask, CapMerge_Mask },
   { 162, CapCompare_Mask, CapMerge_Mask },
   { 163, CapCompare_Mask, CapMerge_Mask },
   { 164, CapCompare_Mask, CapMerge_Mask },
   { 165, CapCompare_Mask, CapMerge_Mask },
   { 166, CapCompare_Mask, CapMerge_Mask },
   { 167, CapCompare_Mask, CapMerge_Mask },
   { 168, CapCompare_Mask, CapMerge_Mask },
   { 169, CapCompare_Mask, CapMerge_Mask },
   { 170, CapCompare_Mask, CapMerge_Mask },
   { 171, CapCompare_Mask, CapMerge_Mask },
   { 172, CapCompare_Mask, CapMerge_Mask },
   { 173, CapCompare_Mask, CapMerge_Mask },
   { 174, CapCompare_Mask, CapMerge_Mask },
   { 175, CapCompare_Mask, CapMerge_Mask },
   { 176, CapCompare_Mask, CapMerge_Mask },
   { 177, CapCompare_Mask, CapMerge_Mask },
   { 178, CapCompare_Mask, CapMerge_Mask },
   { 179, CapCompare_Mask, CapMerge_Mask },
   { 180, CapCompare_Mask, CapMerge_Mask },
   { 181, CapCompare_Mask, CapMerge_Mask },
   { 182, CapCompare_Mask, CapMerge_Mask },
   { 183, CapCompare_Mask, CapMerge_Mask },
   { 184, CapCompare_Mask, CapMerge_Mask },
   { 185, CapCompare_Mask, CapMerge_Mask },
   { 186, CapCompare_Mask, CapMerge_Mask },
   { 187, CapCompare_Mask, CapMerge_Mask },
   { 188, CapCompare_Mask, CapMerge_Mask },
   { 189, CapCompare_Mask, CapMerge_Mask },
   { 190, CapCompare_Mask, CapMerge_Mask },
   { 191, CapCompare_Mask, CapMerge_Mask },
   { 192, CapCompare_Mask, CapMerge_Mask },
   { 193, CapCompare_Mask, CapMerge_Mask },
   { 194, CapCompare_Mask, CapMerge_Mask },
   { 195, CapCompare_Mask, CapMerge_Mask },
   { 196, CapCompare_Mask, CapMerge_Mask },
   { 197, CapCompare_Mask, CapMerge_Mask },
   { 198, CapCompare_Mask, CapMerge_Mask },
   { 199, CapCompare_Mask, CapMerge_Mask },
   { 200, CapCompare_Mask, CapMerge_Mask },
   { 201, CapCompare_Mask, CapMerge_Mask },
   { 202, CapCompare_Mask, CapMerge_Mask },
   { 203, CapCompare_Mask, CapMerge_Mask },
   { 204, CapCompare_Mask, CapMerge_Mask },
   { 205, CapCompare_Mask, CapMerge_Mask },
   { 206, CapCompare_Mask, CapMerge_Mask },
   { 207, CapCompare_Mask, CapMerge_Mask },
   { 208, CapCompare_Mask, CapMerge_Mask },
   { 209, CapCompare_Mask, CapMerge_Mask },
   { 210, CapCompare_Mask, CapMerge_Mask },
   { 211, CapCompare_Mask, CapMerge_Mask },
   { 212, CapCompare_Mask, CapMerge_Mask },
   { 213, CapCompare_Mask, CapMerge_Mask },
   { 214, CapCompare_Mask, CapMerge_Mask },
   { 215, CapCompare_Mask, CapMerge_Mask },
   { 216, CapCompare_Mask, CapMerge_Mask },
   { 217, CapCompare_Mask, CapMerge_Mask },
   { 218, CapCompare_Mask, CapMerge_Mask },
   { 219, CapCompare_Mask, CapMerge_Mask },
   { 220, CapCompare_Mask, CapMerge_Mask },
   { 221, CapCompare_Mask, CapMerge_Mask },
   { 222, CapCompare_Mask, CapMerge_Mask },
   { 223, CapCompare_Mask, CapMerge_Mask },
   { 224, CapCompare_Mask, CapMerge_Mask },
   { 225, CapCompare_Mask, CapMerge_Mask },
   { 226, CapCompare_Mask, CapMerge_Mask },
   { 227, CapCompare_Mask, CapMerge_Mask },
   { 228, CapCompare_Mask, CapMerge_Mask },
   { 229, CapCompare_Mask, CapMerge_Mask },
   { 230, CapCompare_Mask, CapMerge_Mask },
   { 231, CapCompare_Mask, CapMerge_Mask },
   { 232, CapCompare_Mask, CapMerge_Mask },
   { 233, CapCompare_Mask, CapMerge_Mask },
   { 234, CapCompare_Mask, CapMerge_Mask },
   { 235, CapCompare_Mask, CapMerge_Mask },
   { 236, CapCompare_Mask, CapMerge_Mask },
   { 237, CapCompare_Mask, CapMerge_Mask },
   { 238, CapCompare_Mask, CapMerge_Mask },
   { 239, CapCompare_Mask, CapMerge_Mask },
   { 240, CapCompare_Mask, CapMerge_Mask },
   { 241, CapCompare_Mask, CapMerge_Mask },
   { 242, CapCompare_Mask, CapMerge_Mask },
   { 243, CapCompare_Mask, CapMerge_Mask },
   { 244, CapCompare_Bool, CapMerge_Bool },
   { 245, CapCompare_Bool, CapMerge_Bool },
   { 246, CapCompare_Bool, CapMerge_Bool },
   { 247, CapCompare_Bool, CapMerge_Bool },
   { 248, CapCompare_Bool, CapMerge_Bool },
   { 249, CapCompare_Bool, CapMerge_Bool },
   { 250, CapCompare_Mask, CapMerge_Mask },
   { 251, CapCompare_Mask, CapMerge_Mask },
   { 252, CapCompare_Mask, CapMerge_Mask },
   { 253, CapCompare_Mask, CapMerge_Mask },
   { 254, CapCompare_Mask, CapMerge_Mask },
   { 255, CapCompare_Mask, CapMerge_Mask },
   { 256, CapCompare_Mask, CapMerge_Mask },
   { 257, CapCompare_Mask, CapMerge_Mask },
   { 258, CapCompare_Bool, CapMerge_Bool },
   { 259, CapCompare_Bool, CapMerge_Bool },
   { 260, CapCompare_Min, CapMerge_Min },
   { 261, CapCompare_Bool, CapMerge_Bool },
};

// Fallback values by cap index, in the raw form that SVGA3dDevCaps_SetCap takes. Floats are given
// as bits: 0x3F800000 at index 17 is 1.0, for maxPointSize. The marks at the left give the index
// of the first value in a row; the rows for 30 and 50 run on to a second line. The table ends at
// index 93, and SVGA3dDevCaps_DefaultCap gives 0 for everything above.
extern const uint32_t g_SVGA3dDefaultCaps[94] = {
   /*  0 */ 0, 8, 4, 6, 5, 1, 11, 1, 1, 0,
   /* 10 */ 0, 0, 0, 0, 0, 0, 0, 0x3F800000, 0, 0x400,
   /* 20 */ 0x400, 0x100, 0x400, 0x400, 2, 0xFFFFF, 0xFFFFF, 0xFFFF, 0xFFFF, 0x20,
   /* 30 */ 0x20, 0x1817FFF, 0x18EC1F, 0x18E11F, 0x18E01F, 0x18E01F, 0x18E11F, 0x10C11F,
            0x18EC1F, 0x4007,
   /* 40 */ 0x4007, 0x4007, 0x4007, 0xC0, 0xC0, 0xC0, 0xC005, 0xC005, 0xC005, 0xC005,
   /* 50 */ 0xC005, 0x14005, 0x14001, 0x14007, 0x14005, 0x14001, 0x10C01F, 0x10C01F,
            0x10C01F, 0x10C01F,
   /* 60 */ 0x10C01F, 0x10C01F, 0, 0, 1, 0x14007, 0x401F, 0x401F, 0, 0,
   /* 70 */ 0, 0, 0, 0, 0, 0, 0, 0x100, 0x8000, 0,
   /* 80 */ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
   /* 90 */ 0, 0, 0, 0,
};

// Pairs of format number and cap index, such as format 26 with cap 34 for A2R10G10B10. The
// relation has no simple formula, so both directions scan these rows. Each format and each cap
// appears once, which makes the two lookups inverse to each other. A cap listed here is also
// logged with the format operation names.
extern const SVGA3dSurfaceFmtCap g_SVGA3dSurfaceFmtCaps[42] = {
   { 1, 32 },   { 2, 33 },   { 26, 34 },  { 4, 35 },   { 5, 36 },   { 6, 37 },   { 3, 38 },
   { 13, 39 },  { 14, 40 },  { 32, 41 },  { 11, 42 },  { 8, 43 },   { 9, 44 },   { 38, 45 },
   { 15, 46 },  { 16, 47 },  { 17, 48 },  { 18, 49 },  { 19, 50 },  { 22, 51 },  { 31, 52 },
   { 20, 53 },  { 28, 54 },  { 29, 55 },  { 33, 56 },  { 34, 57 },  { 35, 58 },  { 36, 59 },
   { 24, 60 },  { 25, 61 },  { 39, 65 },  { 40, 66 },  { 41, 67 },  { 42, 68 },  { 43, 69 },
   { 44, 75 },  { 118, 79 }, { 119, 80 }, { 120, 81 }, { 108, 82 }, { 111, 83 }, { 121, 91 },
};


// Writes one cap through the offset and type in capLayout, so callers can treat all fields as
// 32-bit values. Loading, merging, copying and filling defaults all store through this function.
void
SVGA3dDevCaps_SetCap(SVGA3dDevCaps *caps, uint32_t index, uint32_t value)
{
   // The table lookups below have no bound check of their own and depend on NOT_IMPLEMENTED not
   // returning. Callers that take an index from outside data, such as
   // SVGA3dDevCaps_FromCapsRecord, filter it before the call.
   if (index >= SVGA3D_DEVCAP_MAX) {
      NOT_IMPLEMENTED();
   }
   // Offsets are in bytes, hence the cast before the addition.
   uint8_t *p = (uint8_t *)caps + capLayout[index].offset;
   switch (capLayout[index].type) {
   case CAP_BOOL: {
      // Reduced to true or false before storing, because copying the low byte of the value would
      // turn 0x100 into false. As a result a bool cap set to 2 reads back as 1.
      bool b = value != 0;
      memcpy(p, &b, sizeof b);
      break;
   }
   case CAP_UINT:
   case CAP_FLOAT:
      memcpy(p, &value, sizeof value);  /* floats travel as their bits */
      break;
   }
}


// Inverse of SVGA3dDevCaps_SetCap: returns a bool cap as 0 or 1, a number as it is and a float as
// its bits. A caller that needs the float must use std::bit_cast, as CapCompare_FloatMin does.
uint32_t
SVGA3dDevCaps_GetCap(const SVGA3dDevCaps *caps, uint32_t index)
{
   if (index >= SVGA3D_DEVCAP_MAX) {
      NOT_IMPLEMENTED();
   }
   const uint8_t *p = (const uint8_t *)caps + capLayout[index].offset;
   // A bool field must be read with its own size; reading four bytes would mix in the fields next
   // to it.
   if (capLayout[index].type == CAP_BOOL) {
      bool b;
      memcpy(&b, p, sizeof b);
      return b ? 1 : 0;
   }
   // Float caps take this path too, and their bits come back unchanged.
   uint32_t v;
   memcpy(&v, p, sizeof v);
   return v;
}


// Narrows dst in place to what both sets support, with the merge rule of each cap. Caps are
// handled independently, so the order of the loop does not matter. To combine several devices,
// start from a copy of the first and merge the others in; starting from a zeroed set would keep
// most caps at 0.
void
SVGA3dDevCaps_Merge(SVGA3dDevCaps *dst, const SVGA3dDevCaps *src)
{
   for (uint32_t i = 0; i < SVGA3D_DEVCAP_MAX; i++) {
      // The old value of dst is read before the new one is stored, and dst is passed as mine. That
      // matters for CapMerge_FloatMin, where a NaN makes the result depend on the side.
      SVGA3dDevCaps_SetCap(dst, i, g_SVGA3dCapOps[i].merge(SVGA3dDevCaps_GetCap(dst, i),
                                                           SVGA3dDevCaps_GetCap(src, i)));
   }
}


// Returns true when a cap fails, that is, when have does not satisfy want; the CapCompare rules
// return true for the opposite. Stops at the first failure. A null mask selects all caps, and a
// mask without set bits gives false, since nothing is tested.
bool
SVGA3dDevCaps_CompareMasked(const SVGA3dDevCaps *want, const SVGA3dDevCaps *have,
                            const BitVector *mask)
{
   for (uint32_t i = 0; i < SVGA3D_DEVCAP_MAX; i++) {
      // The null test has to come first, so that BitVector_Test is not called without a mask.
      if (mask != nullptr && !BitVector_Test(mask, i)) {
         continue;
      }
      if (SVGA3dDevCaps_CapFails(want, have, i)) {
         return true;
      }
   }
   return false;
}


// Tests the full set of caps. The result keeps the sense of the masked form, so false means the
// device is good enough. This is not symmetric: swapping the arguments asks whether want could
// serve in place of have.
bool
SVGA3dDevCaps_Compare(const SVGA3dDevCaps *want, const SVGA3dDevCaps *have)
{
   return SVGA3dDevCaps_CompareMasked(want, have, nullptr);
}


// Applies the compare rule of one cap and inverts it, so true means failure. The masked compare
// and SVGA3dDevCaps_LogDiff both decide through this function, which keeps the log in agreement
// with the result.
bool
SVGA3dDevCaps_CapFails(const SVGA3dDevCaps *want, const SVGA3dDevCaps *have, uint32_t index)
{
   // SVGA3dDevCaps_GetCap rejects an index out of range, so it has to run before the same index is
   // used on g_SVGA3dCapOps.
   uint32_t w = SVGA3dDevCaps_GetCap(want, index);
   uint32_t h = SVGA3dDevCaps_GetCap(have, index);
   return !g_SVGA3dCapOps[index].compare(w, h);
}


// Copies cap by cap through the accessors, not as a block of memory. Bytes of the struct that no
// row of capLayout covers, such as padding, keep what dst had.
void
SVGA3dDevCaps_Copy(SVGA3dDevCaps *dst, const SVGA3dDevCaps *src)
{
   for (uint32_t i = 0; i < SVGA3D_DEVCAP_MAX; i++) {
      SVGA3dDevCaps_SetCap(dst, i, SVGA3dDevCaps_GetCap(src, i));
   }
}


// Loads caps 0 to count - 1 from consecutive values; caps from count on are left as they were. A
// count of zero or less does nothing, and a count above SVGA3D_DEVCAP_MAX runs into the index
// check of SVGA3dDevCaps_SetCap.
void
SVGA3dDevCaps_SetFromArray(SVGA3dDevCaps *caps, const uint32_t *values, int32_t count)
{
   for (int32_t i = 0; i < count; i++) {
      SVGA3dDevCaps_SetCap(caps, (uint32_t)i, values[i]);
   }
}


// Loads caps from a record whose first word is its length in words, followed by one word that is
// not read here and then by pairs of index and value. Sets a bit in present for each cap loaded.
// Returns false if a pair lay beyond recordWords or had an unknown index; the pairs that could be
// used are loaded even then. SVGA3dDevCaps_FillDefaults is meant to follow, with the same present.
bool
SVGA3dDevCaps_FromCapsRecord(SVGA3dDevCaps *caps, const uint32_t *record, size_t recordWords,
                             BitVector *present)
{
   // Caps that the record does not mention must read as 0, not as a leftover from an earlier load.
   memset(caps, 0, sizeof *caps);
   // Old bits would make SVGA3dDevCaps_FillDefaults skip caps that this record does not hold.
   for (uint64_t i = 0; i < present->numBits; i++) {
      BitVector_Clear(present, i);
   }
   // Without a length word there is nothing to parse; the result is an empty set that counts as
   // complete.
   if (recordWords < 1) {
      return true;
   }
   uint32_t length = record[0];
   // The length includes the two leading words, so length 8 gives 8 / 2 - 1 = 3 pairs, at words 2,
   // 4 and 6. An odd last word is dropped: length 7 gives 2 pairs. The test for 2 prevents
   // unsigned wraparound, as 0 / 2 - 1 would become 4294967295 pairs.
   uint32_t pairs = length >= 2 ? length / 2 - 1 : 0;
   bool complete = true;
   for (uint32_t p = 0; p < pairs; p++) {
      // The cast makes the multiplication run in size_t and not in 32 bits, since p comes from a
      // length in the record.
      size_t at = 2 + 2 * (size_t)p;
      // Both words of the pair must lie within the buffer. With length 6 but recordWords 5, the
      // pair at word 4 would need word 5, so the loop stops after the first pair.
      if (at + 1 >= recordWords) {
         /* The record claims more than the caller holds. */
         complete = false;
         // Later pairs lie even further out, so there is no point in going on.
         break;
      }
      uint32_t index = record[at];
      // Has to be caught here, because SVGA3dDevCaps_SetCap treats such an index as a fatal case.
      // Only this pair is skipped, and the rest of the record is still loaded.
      if (index >= SVGA3D_DEVCAP_MAX) {
         complete = false;
         continue;
      }
      // If an index occurs twice, the later pair replaces the earlier one.
      SVGA3dDevCaps_SetCap(caps, index, record[at + 1]);
      // Marks the cap even when its value is 0, so that an explicit 0 from the device is not
      // replaced by a default. The vector must have room for SVGA3D_DEVCAP_MAX bits.
      BitVector_Set(present, index);
   }
   return complete;
}


uint32_t
SVGA3dDevCaps_DefaultCap(uint32_t index)
{
   // The default table is shorter than the list of caps. Index 24 gives 2, while index 94 and
   // above give 0, including indices that are no cap at all.
   return index < ARRAYSIZE(g_SVGA3dDefaultCaps) ? g_SVGA3dDefaultCaps[index] : 0;
}


// Second step after SVGA3dDevCaps_FromCapsRecord: writes the default into each cap whose bit in
// present is clear. The bits stay clear, so present still tells which values came from the record.
// Unlike the mask of the compare, present is used without a null test.
void
SVGA3dDevCaps_FillDefaults(SVGA3dDevCaps *caps, const BitVector *present)
{
   for (uint32_t i = 0; i < SVGA3D_DEVCAP_MAX; i++) {
      if (!BitVector_Test(present, i)) {
         SVGA3dDevCaps_SetCap(caps, i, SVGA3dDevCaps_DefaultCap(i));
      }
   }
}


// Linear search over the 42 rows. Format 26 gives 34; a format without a surface format cap gives
// -1, as 0 is itself a valid cap index.
int32_t
SVGA3dDevCaps_SurfaceFmtCapOfFormat(uint32_t format)
{
   for (const SVGA3dSurfaceFmtCap &r : g_SVGA3dSurfaceFmtCaps) {
      if (r.format == format) {
         return (int32_t)r.cap;
      }
   }
   return -1;
}


// Reverse search: cap 34 gives 26. Here 0 can stand for not found, as no row has format 0. Gaps in
// the range, such as caps 62 to 64, give 0 too.
uint32_t
SVGA3dDevCaps_FormatOfSurfaceFmtCap(uint32_t cap)
{
   for (const SVGA3dSurfaceFmtCap &r : g_SVGA3dSurfaceFmtCaps) {
      if (r.cap == cap) {
         return r.format;
      }
   }
   return 0;
}


// Computes the cap directly, because the DXFMT caps follow the format numbers in two runs. Returns
// -1 for formats outside both.
int32_t
SVGA3dDevCaps_DXFmtCapOfFormat(uint32_t format)
{
   // First run: format 1 becomes cap 100 and format 144 becomes cap 243.
   if (format >= 1 && format <= 144) {
      return (int32_t)format + 99;
   }
   // The second run needs another offset because caps 244 to 250 are not formats. Format 146
   // becomes cap 251 and format 151 becomes cap 256.
   if (format >= 146 && format <= 151) {
      return (int32_t)format + 105;
   }
   // Reached for 0, for 145, which falls between the runs, and for everything above 151.
   return -1;
}


// Inverse of SVGA3dDevCaps_DXFmtCapOfFormat with the same two runs. The bounds and offsets of both
// functions must be changed together, or a format would no longer map back to itself.
uint32_t
SVGA3dDevCaps_FormatOfDXFmtCap(uint32_t cap)
{
   // Cap 125 gives format 26, the same number that surface format cap 34 maps to.
   if (cap >= 100 && cap <= 243) {
      return cap - 99;
   }
   // Caps 251 to 256 give formats 146 to 151; caps 244 to 250 match neither test and end up as 0.
   if (cap >= 251 && cap <= 256) {
      return cap - 105;
   }
   return 0;
}


namespace {

/* The name of flag bit (taken mod 32) in a 32-entry table, and its value. */
const char *
BitName(const char *const names[32], uint32_t bit, uint32_t *outValue)
{
   // Keeps both the table index and the shift below within 0 to 31; a shift by 32 or more would be
   // undefined. Bit 33 is treated as bit 1, with value 2.
   bit &= 31;
   // The value is optional; SVGA3dDevCaps_LogFlags passes null because it needs only the name.
   if (outValue != nullptr) {
      *outValue = 1u << bit;
   }
   // Entries that the caller's table leaves out at the end are null by the rules of aggregate
   // initialization, so they need no explicit text.
   return names[bit] != nullptr ? names[bit] : "UNKNOWN";
}

} // namespace


// Accepts an index out of range, unlike SVGA3dDevCaps_GetCap. The text is a string literal: it
// stays valid for the life of the program and must not be freed.
const char *
SVGA3dDevCaps_CapName(uint32_t index)
{
   return index < SVGA3D_DEVCAP_MAX ? capNames[index] : "DEVCAP_UNKNOWN";
}


// Names for the flags in surface format caps. Value 0xC005 has bits 0, 2, 14 and 15, which read as
// TEXTURE, CUBETEXTURE, OFFSCREENPLAIN and SRGBREAD.
const char *
SVGA3dDevCaps_FormatOpName(uint32_t bit, uint32_t *outValue)
{
   // The position in the list is the bit number, so the null entries at 5 and 9 must stay to keep
   // later names on their bits. Bits 25 to 31 have no name.
   static const char *const names[32] = {
      "TEXTURE", "VOLUMETEXTURE", "CUBETEXTURE", "OFFSCREEN_RENDERTARGET",
      "SAME_FORMAT_RENDERTARGET", nullptr, "ZSTENCIL", "ZSTENCIL_WITH_ARBITRARY_COLOR_DEPTH",
      "SAME_FORMAT_UP_TO_ALPHA_RENDERTARGET", nullptr, "DISPLAYMODE", "3DACCELERATION",
      "PIXELSIZE", "CONVERT_TO_ARGB", "OFFSCREENPLAIN", "SRGBREAD", "BUMPMAP", "DMAP",
      "NOFILTER", "MEMBEROFGROUP_ARGB", "SRGBWRITE", "NOALPHABLEND", "AUTOGENMIPMAP",
      "VERTEXTEXTURE", "NOTEXCOORDWRAPNORMIP",
   };
   return BitName(names, bit, outValue);
}


// Names for the flags in the DXFMT caps, which give the same bits other meanings: bit 2 is
// RENDERTARGET here but CUBETEXTURE in SVGA3dDevCaps_FormatOpName.
const char *
SVGA3dDevCaps_DXFmtFlagName(uint32_t bit, uint32_t *outValue)
{
   // Bits 10 to 31 have no entry and come out as UNKNOWN.
   static const char *const names[32] = {
      "SUPPORTED", "SHADER_SAMPLE", "RENDERTARGET", "DEPTH_RENDERTARGET", "BLENDABLE", "MIPS",
      "ARRAY", "VOLUME", "DX_VERTEX_BUFFER", "MULTISAMPLE",
   };
   return BitName(names, bit, outValue);
}


// Formats a raw cap value for the log. The caller supplies a buffer of SVGA3D_DEVCAP_VALUE_TEXT
// bytes, since that is the size passed to the formatter whatever the real size is. A 1.0 is
// printed with two leading blanks, which makes it ten characters wide like the hexadecimal form.
void
SVGA3dDevCaps_ValueToString(uint32_t index, uint32_t value, char buf[SVGA3D_DEVCAP_VALUE_TEXT])
{
   // The range test must come first because it protects the read of capLayout. An unknown index
   // falls through to hexadecimal output.
   if (index < SVGA3D_DEVCAP_MAX && capLayout[index].type == CAP_FLOAT) {
      Str_Snprintf(buf, SVGA3D_DEVCAP_VALUE_TEXT, "%10f", (double)std::bit_cast<float>(value));
   } else {
      Str_Snprintf(buf, SVGA3D_DEVCAP_VALUE_TEXT, "0x%08x", value);
   }
}


// Logs one indented line for each set bit, lowest bit first, and prints nothing for a cap that is
// not a format cap or for the value 0. SVGA3dDevCaps_LogDiff passes in a difference instead of a
// cap value.
void
SVGA3dDevCaps_LogFlags(uint32_t index, uint32_t value)
{
   // The two name functions share one signature, so the choice is made once and the loop below
   // serves both flag families.
   const char *(*name)(uint32_t, uint32_t *);
   if (IsSurfaceFmtCap(index)) {
      name = SVGA3dDevCaps_FormatOpName;
   } else if (IsDXFmtCap(index)) {
      name = SVGA3dDevCaps_DXFmtFlagName;
   } else {
      return;
   }
   for (uint32_t bit = 0; bit < 32; bit++) {
      // An unsigned 1 is needed so that the shift to bit 31 stays well defined.
      if (value & (1u << bit)) {
         Log_Info("            %s\n", name(bit, nullptr));
      }
   }
}


// Writes the caps selected by mask, or all of them when mask is null. Mode 0 leaves out caps that
// are 0, mode 2 lists zero caps too and adds the flag names of format caps, and other values list
// all selected caps without flags.
void
SVGA3dDevCaps_Log(const SVGA3dDevCaps *caps, const BitVector *mask, uint32_t mode)
{
   char text[SVGA3D_DEVCAP_VALUE_TEXT];
   for (uint32_t i = 0; i < SVGA3D_DEVCAP_MAX; i++) {
      if (mask != nullptr && !BitVector_Test(mask, i)) {
         continue;
      }
      uint32_t v = SVGA3dDevCaps_GetCap(caps, i);
      // Tests the raw bits, so an unset bool, a zero number and a float 0.0 are all left out in
      // this mode.
      if (mode == 0 && v == 0) {
         continue;
      }
      SVGA3dDevCaps_ValueToString(i, v, text);
      Log_Info("  cap[%3d]: %s (%s)\n", (int)i, text, SVGA3dDevCaps_CapName(i));
      if (mode == 2) {
         SVGA3dDevCaps_LogFlags(i, v);
      }
   }
}


// Logs the caps that make SVGA3dDevCaps_Compare return true, and unlike that function does not
// stop at the first. If nothing is logged, the device satisfies want. Caps that merely differ,
// such as a device limit above the wanted one, do not appear.
void
SVGA3dDevCaps_LogDiff(const SVGA3dDevCaps *want, const SVGA3dDevCaps *have)
{
   // Separate buffers, because one log line shows up to three texts at the same time.
   char w[SVGA3D_DEVCAP_VALUE_TEXT], h[SVGA3D_DEVCAP_VALUE_TEXT], d[SVGA3D_DEVCAP_VALUE_TEXT];
   for (uint32_t i = 0; i < SVGA3D_DEVCAP_MAX; i++) {
      if (!SVGA3dDevCaps_CapFails(want, have, i)) {
         continue;
      }
      uint32_t wv = SVGA3dDevCaps_GetCap(want, i);
      uint32_t hv = SVGA3dDevCaps_GetCap(have, i);
      SVGA3dDevCaps_ValueToString(i, wv, w);
      SVGA3dDevCaps_ValueToString(i, hv, h);
      // Only surface format caps get the difference as a number. The DXFMT caps take the other
      // branch but still get their differing flags by name below.
      if (IsSurfaceFmtCap(i)) {
         SVGA3dDevCaps_ValueToString(i, wv ^ hv, d);
         Log_Info("  cap[%3d]: want %s, have %s, diff %s (%s)\n", (int)i, w, h, d,
                  SVGA3dDevCaps_CapName(i));
      } else {
         Log_Info("  cap[%3d]: want %s, have %s (%s)\n", (int)i, w, h, SVGA3dDevCaps_CapName(i));
      }
      // The exclusive or holds flags missing on the device as well as flags that only the device
      // has. Want 0x3 and have 0x5 differ in 0x6, so for a DXFMT cap both SHADER_SAMPLE, which is
      // missing, and RENDERTARGET, which is extra, are listed. Flags that the compare rule
      // forgives, such as sRGB on caps 34 to 37, can appear too. For other caps the call prints
      // nothing.
      SVGA3dDevCaps_LogFlags(i, wv ^ hv);
   }
}
