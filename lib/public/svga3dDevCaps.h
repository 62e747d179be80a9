/*
 * svga3dDevCaps.h --
 *
 *    SVGA3D device capabilities: the 262 caps of a device as one record,
 *    the per-cap rules for comparing and merging two sets, loading and
 *    logging; the caps levels 1..10 that name whole sets, and the compact
 *    description of a device (SVGA3dCapsDesc) that renderer selection
 *    expands into a full set. Caller-owned records, no state of its own.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

struct BitVector;

#define SVGA3D_DEVCAP_MAX 262u

/* Cap numbers the operations below rely on. */
enum : uint32_t {
   SVGA3D_DEVCAP_3D = 0,
   SVGA3D_DEVCAP_MAX_POINT_SIZE = 17,
   SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH = 19,
   SVGA3D_DEVCAP_MAX_TEXTURE_HEIGHT = 20,
   SVGA3D_DEVCAP_MAX_VOLUME_EXTENT = 21,
   SVGA3D_DEVCAP_MAX_TEXTURE_REPEAT = 22,
   SVGA3D_DEVCAP_MAX_TEXTURE_ASPECT_RATIO = 23,
   SVGA3D_DEVCAP_MAX_TEXTURE_ANISOTROPY = 24,
   SVGA3D_DEVCAP_AUTOGENMIPMAPS = 74,
   SVGA3D_DEVCAP_LINE_STIPPLE = 88,
   SVGA3D_DEVCAP_DXCONTEXT = 95,
   SVGA3D_DEVCAP_DX_MAX_CONSTANT_BUFFERS = 98,
   SVGA3D_DEVCAP_DX_PROVOKING_VERTEX = 99,
   SVGA3D_DEVCAP_SM41 = 244,
   SVGA3D_DEVCAP_MULTISAMPLE_2X = 245,
   SVGA3D_DEVCAP_MULTISAMPLE_4X = 246,
   SVGA3D_DEVCAP_MS_FULL_QUALITY = 247,
   SVGA3D_DEVCAP_LOGICOPS = 248,
   SVGA3D_DEVCAP_LOGIC_BLENDOPS = 249,
   SVGA3D_DEVCAP_SM5 = 258,
   SVGA3D_DEVCAP_MULTISAMPLE_8X = 259,
   SVGA3D_DEVCAP_MAX_FORCED_SAMPLE_COUNT = 260,
   SVGA3D_DEVCAP_GL43 = 261,
};

/* Format-op flags: the value of a SURFACEFMT cap. */
enum : uint32_t {
   SVGA3DFORMAT_OP_TEXTURE = 1u << 0,
   SVGA3DFORMAT_OP_VOLUMETEXTURE = 1u << 1,
   SVGA3DFORMAT_OP_CUBETEXTURE = 1u << 2,
   SVGA3DFORMAT_OP_OFFSCREEN_RENDERTARGET = 1u << 3,
   SVGA3DFORMAT_OP_SAME_FORMAT_RENDERTARGET = 1u << 4,
   SVGA3DFORMAT_OP_ZSTENCIL = 1u << 6,
   SVGA3DFORMAT_OP_SAME_FORMAT_UP_TO_ALPHA_RENDERTARGET = 1u << 8,
   SVGA3DFORMAT_OP_OFFSCREENPLAIN = 1u << 14,
   SVGA3DFORMAT_OP_SRGBREAD = 1u << 15,
   SVGA3DFORMAT_OP_NOFILTER = 1u << 18,
   SVGA3DFORMAT_OP_SRGBWRITE = 1u << 20,
   SVGA3DFORMAT_OP_NOALPHABLEND = 1u << 21,
   SVGA3DFORMAT_OP_NOTEXCOORDWRAPNORMIP = 1u << 24,

   SVGA3DFORMAT_OP_POSITIVE = 0x00DBFDDFu,   /* abilities: more is better */
   SVGA3DFORMAT_OP_NEGATIVE = 0x01240000u,   /* restrictions: fewer is better */
   SVGA3DFORMAT_OP_RENDERTARGETS = 0x118u,   /* one group: any of them counts as all */
   SVGA3DFORMAT_OP_SRGB = 0x108000u,
};

/* DX format flags: the value of a DXFMT cap. */
enum : uint32_t {
   SVGA3D_DXFMT_SUPPORTED = 1u << 0,
   SVGA3D_DXFMT_SHADER_SAMPLE = 1u << 1,
   SVGA3D_DXFMT_RENDERTARGET = 1u << 2,
   SVGA3D_DXFMT_DEPTH_RENDERTARGET = 1u << 3,
   SVGA3D_DXFMT_BLENDABLE = 1u << 4,
   SVGA3D_DXFMT_MIPS = 1u << 5,
   SVGA3D_DXFMT_ARRAY = 1u << 6,
   SVGA3D_DXFMT_VOLUME = 1u << 7,
   SVGA3D_DXFMT_DX_VERTEX_BUFFER = 1u << 8,
   SVGA3D_DXFMT_MULTISAMPLE = 1u << 9,
};

/*
 * One member per cap, named after it; zero-initialise as a whole. Values
 * cross the interface as 32-bit words: bools as 0 or 1, floats as their
 * IEEE bits.
 */
struct SVGA3dDevCaps {
   bool has3D;
   uint32_t maxLights;
   uint32_t maxTextures;
   uint32_t maxClipPlanes;
   uint32_t vertexShaderVersion;
   bool vertexShader;
   uint32_t fragmentShaderVersion;
   bool fragmentShader;
   uint32_t maxRenderTargets;
   bool s23e8Textures;
   bool s10e5Textures;
   uint32_t maxFixedVertexblend;
   bool d16BufferFormat;
   bool d24s8BufferFormat;
   bool d24x8BufferFormat;
   uint32_t queryTypes;
   bool textureGradientSampling;
   float maxPointSize;
   uint32_t maxShaderTextures;
   uint32_t maxTextureWidth;
   uint32_t maxTextureHeight;
   uint32_t maxVolumeExtent;
   uint32_t maxTextureRepeat;
   uint32_t maxTextureAspectRatio;
   uint32_t maxTextureAnisotropy;
   uint32_t maxPrimitiveCount;
   uint32_t maxVertexIndex;
   uint32_t maxVertexShaderInstructions;
   uint32_t maxFragmentShaderInstructions;
   uint32_t maxVertexShaderTemps;
   uint32_t maxFragmentShaderTemps;
   uint32_t textureOps;
   uint32_t surfaceFmt_X8R8G8B8;
   uint32_t surfaceFmt_A8R8G8B8;
   uint32_t surfaceFmt_A2R10G10B10;
   uint32_t surfaceFmt_X1R5G5B5;
   uint32_t surfaceFmt_A1R5G5B5;
   uint32_t surfaceFmt_A4R4G4B4;
   uint32_t surfaceFmt_R5G6B5;
   uint32_t surfaceFmt_LUMINANCE16;
   uint32_t surfaceFmt_LUMINANCE8_ALPHA8;
   uint32_t surfaceFmt_ALPHA8;
   uint32_t surfaceFmt_LUMINANCE8;
   uint32_t surfaceFmt_Z_D16;
   uint32_t surfaceFmt_Z_D24S8;
   uint32_t surfaceFmt_Z_D24X8;
   uint32_t surfaceFmt_DXT1;
   uint32_t surfaceFmt_DXT2;
   uint32_t surfaceFmt_DXT3;
   uint32_t surfaceFmt_DXT4;
   uint32_t surfaceFmt_DXT5;
   uint32_t surfaceFmt_BUMPX8L8V8U8;
   uint32_t surfaceFmt_A2W10V10U10;
   uint32_t surfaceFmt_BUMPU8V8;
   uint32_t surfaceFmt_Q8W8V8U8;
   uint32_t surfaceFmt_CxV8U8;
   uint32_t surfaceFmt_R_S10E5;
   uint32_t surfaceFmt_R_S23E8;
   uint32_t surfaceFmt_RG_S10E5;
   uint32_t surfaceFmt_RG_S23E8;
   uint32_t surfaceFmt_ARGB_S10E5;
   uint32_t surfaceFmt_ARGB_S23E8;
   uint32_t missing62;
   uint32_t maxVertexShaderTextures;
   uint32_t maxSimultaneousRenderTargets;
   uint32_t surfaceFmt_V16U16;
   uint32_t surfaceFmt_G16R16;
   uint32_t surfaceFmt_A16B16G16R16;
   uint32_t surfaceFmt_UYVY;
   uint32_t surfaceFmt_YUY2;
   uint32_t dead4;
   uint32_t dead5;
   uint32_t dead7;
   uint32_t dead6;
   uint32_t autogenmipmaps;
   uint32_t surfaceFmt_NV12;
   uint32_t dead10;
   uint32_t maxContextIds;
   uint32_t maxSurfaceIds;
   uint32_t surfaceFmt_Z_DF16;
   uint32_t surfaceFmt_Z_DF24;
   uint32_t surfaceFmt_Z_D24S8_INT;
   uint32_t surfaceFmt_ATI1;
   uint32_t surfaceFmt_ATI2;
   uint32_t dead1;
   uint32_t dead8;
   uint32_t dead9;
   bool lineAa;
   bool lineStipple;
   float maxLineWidth;
   float maxAaLineWidth;
   uint32_t surfaceFmt_YV12;
   uint32_t dead3;
   bool tsColorKey;
   uint32_t dead2;
   uint32_t dxcontext;
   uint32_t dead11;
   uint32_t dxMaxVertexbuffers;
   uint32_t dxMaxConstantBuffers;
   bool dxProvokingVertex;
   uint32_t dxFmt_X8R8G8B8;
   uint32_t dxFmt_A8R8G8B8;
   uint32_t dxFmt_R5G6B5;
   uint32_t dxFmt_X1R5G5B5;
   uint32_t dxFmt_A1R5G5B5;
   uint32_t dxFmt_A4R4G4B4;
   uint32_t dxFmt_Z_D32;
   uint32_t dxFmt_Z_D16;
   uint32_t dxFmt_Z_D24S8;
   uint32_t dxFmt_Z_D15S1;
   uint32_t dxFmt_LUMINANCE8;
   uint32_t dxFmt_LUMINANCE4_ALPHA4;
   uint32_t dxFmt_LUMINANCE16;
   uint32_t dxFmt_LUMINANCE8_ALPHA8;
   uint32_t dxFmt_DXT1;
   uint32_t dxFmt_DXT2;
   uint32_t dxFmt_DXT3;
   uint32_t dxFmt_DXT4;
   uint32_t dxFmt_DXT5;
   uint32_t dxFmt_BUMPU8V8;
   uint32_t dxFmt_BUMPL6V5U5;
   uint32_t dxFmt_BUMPX8L8V8U8;
   uint32_t dxFmt_FORMAT_DEAD1;
   uint32_t dxFmt_ARGB_S10E5;
   uint32_t dxFmt_ARGB_S23E8;
   uint32_t dxFmt_A2R10G10B10;
   uint32_t dxFmt_V8U8;
   uint32_t dxFmt_Q8W8V8U8;
   uint32_t dxFmt_CxV8U8;
   uint32_t dxFmt_X8L8V8U8;
   uint32_t dxFmt_A2W10V10U10;
   uint32_t dxFmt_ALPHA8;
   uint32_t dxFmt_R_S10E5;
   uint32_t dxFmt_R_S23E8;
   uint32_t dxFmt_RG_S10E5;
   uint32_t dxFmt_RG_S23E8;
   uint32_t dxFmt_BUFFER;
   uint32_t dxFmt_Z_D24X8;
   uint32_t dxFmt_V16U16;
   uint32_t dxFmt_G16R16;
   uint32_t dxFmt_A16B16G16R16;
   uint32_t dxFmt_UYVY;
   uint32_t dxFmt_YUY2;
   uint32_t dxFmt_NV12;
   uint32_t dxFmt_FORMAT_DEAD2;
   uint32_t dxFmt_R32G32B32A32_TYPELESS;
   uint32_t dxFmt_R32G32B32A32_UINT;
   uint32_t dxFmt_R32G32B32A32_SINT;
   uint32_t dxFmt_R32G32B32_TYPELESS;
   uint32_t dxFmt_R32G32B32_FLOAT;
   uint32_t dxFmt_R32G32B32_UINT;
   uint32_t dxFmt_R32G32B32_SINT;
   uint32_t dxFmt_R16G16B16A16_TYPELESS;
   uint32_t dxFmt_R16G16B16A16_UINT;
   uint32_t dxFmt_R16G16B16A16_SNORM;
   uint32_t dxFmt_R16G16B16A16_SINT;
   uint32_t dxFmt_R32G32_TYPELESS;
   uint32_t dxFmt_R32G32_UINT;
   uint32_t dxFmt_R32G32_SINT;
   uint32_t dxFmt_R32G8X24_TYPELESS;
   uint32_t dxFmt_D32_FLOAT_S8X24_UINT;
   uint32_t dxFmt_R32_FLOAT_X8X24;
   uint32_t dxFmt_X32_G8X24_UINT;
   uint32_t dxFmt_R10G10B10A2_TYPELESS;
   uint32_t dxFmt_R10G10B10A2_UINT;
   uint32_t dxFmt_R11G11B10_FLOAT;
   uint32_t dxFmt_R8G8B8A8_TYPELESS;
   uint32_t dxFmt_R8G8B8A8_UNORM;
   uint32_t dxFmt_R8G8B8A8_UNORM_SRGB;
   uint32_t dxFmt_R8G8B8A8_UINT;
   uint32_t dxFmt_R8G8B8A8_SINT;
   uint32_t dxFmt_R16G16_TYPELESS;
   uint32_t dxFmt_R16G16_UINT;
   uint32_t dxFmt_R16G16_SINT;
   uint32_t dxFmt_R32_TYPELESS;
   uint32_t dxFmt_D32_FLOAT;
   uint32_t dxFmt_R32_UINT;
   uint32_t dxFmt_R32_SINT;
   uint32_t dxFmt_R24G8_TYPELESS;
   uint32_t dxFmt_D24_UNORM_S8_UINT;
   uint32_t dxFmt_R24_UNORM_X8;
   uint32_t dxFmt_X24_G8_UINT;
   uint32_t dxFmt_R8G8_TYPELESS;
   uint32_t dxFmt_R8G8_UNORM;
   uint32_t dxFmt_R8G8_UINT;
   uint32_t dxFmt_R8G8_SINT;
   uint32_t dxFmt_R16_TYPELESS;
   uint32_t dxFmt_R16_UNORM;
   uint32_t dxFmt_R16_UINT;
   uint32_t dxFmt_R16_SNORM;
   uint32_t dxFmt_R16_SINT;
   uint32_t dxFmt_R8_TYPELESS;
   uint32_t dxFmt_R8_UNORM;
   uint32_t dxFmt_R8_UINT;
   uint32_t dxFmt_R8_SNORM;
   uint32_t dxFmt_R8_SINT;
   uint32_t dxFmt_P8;
   uint32_t dxFmt_R9G9B9E5_SHAREDEXP;
   uint32_t dxFmt_R8G8_B8G8_UNORM;
   uint32_t dxFmt_G8R8_G8B8_UNORM;
   uint32_t dxFmt_BC1_TYPELESS;
   uint32_t dxFmt_BC1_UNORM_SRGB;
   uint32_t dxFmt_BC2_TYPELESS;
   uint32_t dxFmt_BC2_UNORM_SRGB;
   uint32_t dxFmt_BC3_TYPELESS;
   uint32_t dxFmt_BC3_UNORM_SRGB;
   uint32_t dxFmt_BC4_TYPELESS;
   uint32_t dxFmt_ATI1;
   uint32_t dxFmt_BC4_SNORM;
   uint32_t dxFmt_BC5_TYPELESS;
   uint32_t dxFmt_ATI2;
   uint32_t dxFmt_BC5_SNORM;
   uint32_t dxFmt_R10G10B10_XR_BIAS_A2_UNORM;
   uint32_t dxFmt_B8G8R8A8_TYPELESS;
   uint32_t dxFmt_B8G8R8A8_UNORM_SRGB;
   uint32_t dxFmt_B8G8R8X8_TYPELESS;
   uint32_t dxFmt_B8G8R8X8_UNORM_SRGB;
   uint32_t dxFmt_Z_DF16;
   uint32_t dxFmt_Z_DF24;
   uint32_t dxFmt_Z_D24S8_INT;
   uint32_t dxFmt_YV12;
   uint32_t dxFmt_R32G32B32A32_FLOAT;
   uint32_t dxFmt_R16G16B16A16_FLOAT;
   uint32_t dxFmt_R16G16B16A16_UNORM;
   uint32_t dxFmt_R32G32_FLOAT;
   uint32_t dxFmt_R10G10B10A2_UNORM;
   uint32_t dxFmt_R8G8B8A8_SNORM;
   uint32_t dxFmt_R16G16_FLOAT;
   uint32_t dxFmt_R16G16_UNORM;
   uint32_t dxFmt_R16G16_SNORM;
   uint32_t dxFmt_R32_FLOAT;
   uint32_t dxFmt_R8G8_SNORM;
   uint32_t dxFmt_R16_FLOAT;
   uint32_t dxFmt_D16_UNORM;
   uint32_t dxFmt_A8_UNORM;
   uint32_t dxFmt_BC1_UNORM;
   uint32_t dxFmt_BC2_UNORM;
   uint32_t dxFmt_BC3_UNORM;
   uint32_t dxFmt_B5G6R5_UNORM;
   uint32_t dxFmt_B5G5R5A1_UNORM;
   uint32_t dxFmt_B8G8R8A8_UNORM;
   uint32_t dxFmt_B8G8R8X8_UNORM;
   uint32_t dxFmt_BC4_UNORM;
   uint32_t dxFmt_BC5_UNORM;
   uint32_t dxFmt_BC6H_TYPELESS;
   uint32_t dxFmt_BC6H_UF16;
   uint32_t dxFmt_BC6H_SF16;
   uint32_t dxFmt_BC7_TYPELESS;
   uint32_t dxFmt_BC7_UNORM;
   uint32_t dxFmt_BC7_UNORM_SRGB;
   bool sm41;
   bool multisample2x;
   bool multisample4x;
   bool logicops;
   bool logicBlendops;
   bool sm5;
   bool multisample8x;
   bool msFullQuality;
   uint32_t dead12;
   uint32_t dead13;
   uint32_t maxForcedSampleCount;
   bool gl43;
};

typedef bool (*SVGA3dCapCompareFn)(uint32_t want, uint32_t have);
typedef uint32_t (*SVGA3dCapMergeFn)(uint32_t mine, uint32_t other);

/* How one cap compares (does have satisfy want) and merges (what both share). */
struct SVGA3dCapOps {
   uint64_t index;
   SVGA3dCapCompareFn compare;
   SVGA3dCapMergeFn merge;
};

extern const SVGA3dCapOps g_SVGA3dCapOps[SVGA3D_DEVCAP_MAX];
extern const uint32_t g_SVGA3dDefaultCaps[94];

struct SVGA3dSurfaceFmtCap {
   uint32_t format;
   uint32_t cap;
};
extern const SVGA3dSurfaceFmtCap g_SVGA3dSurfaceFmtCaps[42];

/* Index above 261: a programming error, the program ends. */
void SVGA3dDevCaps_SetCap(SVGA3dDevCaps *caps, uint32_t index, uint32_t value);
uint32_t SVGA3dDevCaps_GetCap(const SVGA3dDevCaps *caps, uint32_t index);

void SVGA3dDevCaps_Merge(SVGA3dDevCaps *dst, const SVGA3dDevCaps *src);
/* True when some cap (of mask, when given) of have does not satisfy want. */
bool SVGA3dDevCaps_CompareMasked(const SVGA3dDevCaps *want, const SVGA3dDevCaps *have,
                                 const BitVector *mask);
bool SVGA3dDevCaps_Compare(const SVGA3dDevCaps *want, const SVGA3dDevCaps *have);
bool SVGA3dDevCaps_CapFails(const SVGA3dDevCaps *want, const SVGA3dDevCaps *have,
                            uint32_t index);
void SVGA3dDevCaps_Copy(SVGA3dDevCaps *dst, const SVGA3dDevCaps *src);
void SVGA3dDevCaps_SetFromArray(SVGA3dDevCaps *caps, const uint32_t *values, int32_t count);

/*
 * A caps record: word 0 its length in words (the two header words
 * included), word 1 its type, then (index, value) pairs. recordWords is
 * how many words the caller actually holds; pairs beyond it are not read.
 * Returns false when a pair was skipped (index above 261 or cut short).
 */
bool SVGA3dDevCaps_FromCapsRecord(SVGA3dDevCaps *caps, const uint32_t *record,
                                  size_t recordWords, BitVector *present);
uint32_t SVGA3dDevCaps_DefaultCap(uint32_t index);
void SVGA3dDevCaps_FillDefaults(SVGA3dDevCaps *caps, const BitVector *present);

int32_t SVGA3dDevCaps_SurfaceFmtCapOfFormat(uint32_t format);
uint32_t SVGA3dDevCaps_FormatOfSurfaceFmtCap(uint32_t cap);
int32_t SVGA3dDevCaps_DXFmtCapOfFormat(uint32_t format);
uint32_t SVGA3dDevCaps_FormatOfDXFmtCap(uint32_t cap);

const char *SVGA3dDevCaps_CapName(uint32_t index);
const char *SVGA3dDevCaps_FormatOpName(uint32_t bit, uint32_t *outValue);
const char *SVGA3dDevCaps_DXFmtFlagName(uint32_t bit, uint32_t *outValue);

#define SVGA3D_DEVCAP_VALUE_TEXT 1024
void SVGA3dDevCaps_ValueToString(uint32_t index, uint32_t value,
                                 char buf[SVGA3D_DEVCAP_VALUE_TEXT]);
void SVGA3dDevCaps_LogFlags(uint32_t index, uint32_t value);
/* mode 0: non-zero caps; 1: every cap; 2: every cap with its flag lines. */
void SVGA3dDevCaps_Log(const SVGA3dDevCaps *caps, const BitVector *mask, uint32_t mode);
void SVGA3dDevCaps_LogDiff(const SVGA3dDevCaps *want, const SVGA3dDevCaps *have);

/*
 * Caps levels: 0 no caps, 1..10 the cumulative levels of one table, 11
 * more than level 10 ("Devel"), 0xFFFFFFFF invalid.
 */
#define SVGA3D_CAPS_LEVEL_MAX 10u
#define SVGA3D_CAPS_LEVEL_DEVEL 11u
#define SVGA3D_CAPS_LEVEL_INVALID 0xFFFFFFFFu

struct SVGA3dCapsLevelRow {
   uint32_t level;
   uint32_t cap;
   uint32_t value;
};
extern const SVGA3dCapsLevelRow g_SVGA3dCapsLevels[429];

uint32_t SVGA3dCapsLevel_BuildCaps(SVGA3dDevCaps *caps, uint32_t level);
void SVGA3dCapsLevel_ApplyMasked(SVGA3dDevCaps *caps, uint32_t level, const BitVector *mask);
void SVGA3dCapsLevel_ApplyBase(SVGA3dDevCaps *caps, uint32_t level);
void SVGA3dCapsLevel_ApplyBC67(SVGA3dDevCaps *caps, uint32_t level);
/* requires: the lowest level that provides caps; else the highest level caps provide. */
uint32_t SVGA3dCapsLevel_Find(const SVGA3dDevCaps *caps, bool requiresLevel, const BitVector *mask);
uint32_t SVGA3dCapsLevel_Base(const SVGA3dDevCaps *caps, bool requiresLevel);
uint32_t SVGA3dCapsLevel_BC67(const SVGA3dDevCaps *caps, bool requiresLevel);
uint32_t SVGA3dCapsLevel_Clamp(const SVGA3dDevCaps *caps, bool requiresLevel);
const char *SVGA3dCapsLevel_Name(uint32_t level);
void SVGA3dClamp(const char *prefix, bool provides, const SVGA3dDevCaps *caps);
void SVGA3dDevCaps_MergeLevel(SVGA3dDevCaps *caps, uint32_t level);

/* A compact description of a device; 44 packed little-endian bytes. */
struct SVGA3dCapsDesc {
   uint8_t has3D;
   uint32_t baseLevel;
   uint32_t maxPointSize;
   uint32_t maxTextureSize;
   uint32_t maxVolumeExtent;
   uint32_t maxAnisotropy;
   uint8_t lineStipple;
   uint32_t dxMaxConstantBuffers;
   uint8_t dxProvokingVertex;
   uint8_t sm41;
   uint8_t multisample2x;
   uint8_t multisample4x;
   uint8_t logicOps;
   uint32_t bc67Level;
   uint8_t sm5;
   uint8_t multisample8x;
   uint8_t msFullQuality;
   uint8_t logicBlendOps;
   uint32_t maxForcedSampleCount;
   uint8_t gl43;
} __attribute__((packed));

static_assert(sizeof(SVGA3dCapsDesc) == 44, "the description is 44 packed bytes");

void SVGA3dDevCaps_FromCapsDesc(SVGA3dDevCaps *caps, const SVGA3dCapsDesc *desc);
void SVGA3dDevCaps_ToCapsDesc(SVGA3dCapsDesc *desc, const SVGA3dDevCaps *caps, bool requiresLevel);
void SVGA3dCapsDesc_ClampToLevel(SVGA3dCapsDesc *desc, uint32_t level);
