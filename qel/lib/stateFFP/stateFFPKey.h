/*
 * stateFFPKey.h --
 *
 *    The legacy fixed-function state that draws and clears receive
 *    (FFPLegacyState) and the fixed-function program key built from it
 *    (FFPKey). The state-reference evaluation reads both; the key builder
 *    and the Shim3D layer fill them. The key's fields carry the names its
 *    readers use; packed bit ranges are bit-fields or accessor pairs.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* Legacy render states read here (SVGA3D_RS_ numbering). */
enum {
   SVGA3D_RS_FOGSTART = 16,
   SVGA3D_RS_FOGEND = 17,
   SVGA3D_RS_FOGDENSITY = 18,
   SVGA3D_RS_POINTSIZE = 19,
   SVGA3D_RS_POINTSIZEMIN = 20,
   SVGA3D_RS_POINTSIZEMAX = 21,
   SVGA3D_RS_POINTSCALE_A = 22,
   SVGA3D_RS_POINTSCALE_B = 23,
   SVGA3D_RS_POINTSCALE_C = 24,
   SVGA3D_RS_FOGCOLOR = 25,
   SVGA3D_RS_AMBIENT = 26,
   SVGA3D_RS_SHADEMODE = 30,
   SVGA3D_RS_CULLMODE = 35,
   SVGA3D_RS_ALPHAREF = 42,
   SVGA3D_RS_FRONTWINDING = 43,
   SVGA3D_RS_TEXTUREFACTOR = 53,
   SVGA3D_RS_MAX = 99,
};

/* The other legacy render states. */
enum {
   SVGA3D_RS_INVALID = 0,
   SVGA3D_RS_ZENABLE = 1,
   SVGA3D_RS_ZWRITEENABLE = 2,
   SVGA3D_RS_ALPHATESTENABLE = 3,
   SVGA3D_RS_DITHERENABLE = 4,
   SVGA3D_RS_BLENDENABLE = 5,
   SVGA3D_RS_FOGENABLE = 6,
   SVGA3D_RS_SPECULARENABLE = 7,
   SVGA3D_RS_STENCILENABLE = 8,
   SVGA3D_RS_LIGHTINGENABLE = 9,
   SVGA3D_RS_NORMALIZENORMALS = 10,
   SVGA3D_RS_POINTSPRITEENABLE = 11,
   SVGA3D_RS_POINTSCALEENABLE = 12,
   SVGA3D_RS_STENCILREF = 13,
   SVGA3D_RS_STENCILMASK = 14,
   SVGA3D_RS_STENCILWRITEMASK = 15,
   SVGA3D_RS_CLIPPLANEENABLE = 27,
   SVGA3D_RS_FOGMODE = 28,
   SVGA3D_RS_FILLMODE = 29,
   SVGA3D_RS_LINEPATTERN = 31,
   SVGA3D_RS_SRCBLEND = 32,
   SVGA3D_RS_DSTBLEND = 33,
   SVGA3D_RS_BLENDEQUATION = 34,
   SVGA3D_RS_ZFUNC = 36,
   SVGA3D_RS_ALPHAFUNC = 37,
   SVGA3D_RS_STENCILFUNC = 38,
   SVGA3D_RS_STENCILFAIL = 39,
   SVGA3D_RS_STENCILZFAIL = 40,
   SVGA3D_RS_STENCILPASS = 41,
   SVGA3D_RS_COORDINATETYPE = 44,
   SVGA3D_RS_ZBIAS = 45,
   SVGA3D_RS_RANGEFOGENABLE = 46,
   SVGA3D_RS_COLORWRITEENABLE = 47,
   SVGA3D_RS_VERTEXMATERIALENABLE = 48,
   SVGA3D_RS_DIFFUSEMATERIALSOURCE = 49,
   SVGA3D_RS_SPECULARMATERIALSOURCE = 50,
   SVGA3D_RS_AMBIENTMATERIALSOURCE = 51,
   SVGA3D_RS_EMISSIVEMATERIALSOURCE = 52,
   SVGA3D_RS_LOCALVIEWER = 54,
   SVGA3D_RS_SCISSORTESTENABLE = 55,
   SVGA3D_RS_BLENDCOLOR = 56,
   SVGA3D_RS_STENCILENABLE2SIDED = 57,
   SVGA3D_RS_CCWSTENCILFUNC = 58,
   SVGA3D_RS_CCWSTENCILFAIL = 59,
   SVGA3D_RS_CCWSTENCILZFAIL = 60,
   SVGA3D_RS_CCWSTENCILPASS = 61,
   SVGA3D_RS_VERTEXBLEND = 62,
   SVGA3D_RS_SLOPESCALEDEPTHBIAS = 63,
   SVGA3D_RS_DEPTHBIAS = 64,
   SVGA3D_RS_OUTPUTGAMMA = 65,
   SVGA3D_RS_ZVISIBLE = 66,
   SVGA3D_RS_LASTPIXEL = 67,
   SVGA3D_RS_CLIPPING = 68,
   SVGA3D_RS_WRAP0 = 69,
   SVGA3D_RS_WRAP1 = 70,
   SVGA3D_RS_WRAP2 = 71,
   SVGA3D_RS_WRAP3 = 72,
   SVGA3D_RS_WRAP4 = 73,
   SVGA3D_RS_WRAP5 = 74,
   SVGA3D_RS_WRAP6 = 75,
   SVGA3D_RS_WRAP7 = 76,
   SVGA3D_RS_WRAP8 = 77,
   SVGA3D_RS_WRAP9 = 78,
   SVGA3D_RS_WRAP10 = 79,
   SVGA3D_RS_WRAP11 = 80,
   SVGA3D_RS_WRAP12 = 81,
   SVGA3D_RS_WRAP13 = 82,
   SVGA3D_RS_WRAP14 = 83,
   SVGA3D_RS_WRAP15 = 84,
   SVGA3D_RS_MULTISAMPLEANTIALIAS = 85,
   SVGA3D_RS_MULTISAMPLEMASK = 86,
   SVGA3D_RS_INDEXEDVERTEXBLENDENABLE = 87,
   SVGA3D_RS_TWEENFACTOR = 88,
   SVGA3D_RS_ANTIALIASEDLINEENABLE = 89,
   SVGA3D_RS_COLORWRITEENABLE1 = 90,
   SVGA3D_RS_COLORWRITEENABLE2 = 91,
   SVGA3D_RS_COLORWRITEENABLE3 = 92,
   SVGA3D_RS_SEPARATEALPHABLENDENABLE = 93,
   SVGA3D_RS_SRCBLENDALPHA = 94,
   SVGA3D_RS_DSTBLENDALPHA = 95,
   SVGA3D_RS_BLENDEQUATIONALPHA = 96,
   SVGA3D_RS_TRANSPARENCYANTIALIAS = 97,
   SVGA3D_RS_LINEWIDTH = 98,
};

/* Legacy texture-stage states read here (SVGA3D_TS_ numbering). */
enum {
   SVGA3D_TS_BIND_TEXTURE = 1,
   SVGA3D_TS_BUMPENVMAT00 = 17,
   SVGA3D_TS_BUMPENVMAT01 = 18,
   SVGA3D_TS_BUMPENVMAT10 = 19,
   SVGA3D_TS_BUMPENVMAT11 = 20,
   SVGA3D_TS_BUMPENVLSCALE = 26,
   SVGA3D_TS_BUMPENVLOFFSET = 27,
   SVGA3D_TS_COLOR_KEY = 32,
   SVGA3D_TS_MAX = 33,
};

enum {
   SVGA3D_TS_INVALID = 0,
   SVGA3D_TS_COLOROP = 2,
   SVGA3D_TS_COLORARG1 = 3,
   SVGA3D_TS_COLORARG2 = 4,
   SVGA3D_TS_ALPHAOP = 5,
   SVGA3D_TS_ALPHAARG1 = 6,
   SVGA3D_TS_ALPHAARG2 = 7,
   SVGA3D_TS_ADDRESSU = 8,
   SVGA3D_TS_ADDRESSV = 9,
   SVGA3D_TS_MIPFILTER = 10,
   SVGA3D_TS_MAGFILTER = 11,
   SVGA3D_TS_MINFILTER = 12,
   SVGA3D_TS_BORDERCOLOR = 13,
   SVGA3D_TS_TEXCOORDINDEX = 14,
   SVGA3D_TS_TEXTURETRANSFORMFLAGS = 15,
   SVGA3D_TS_TEXCOORDGEN = 16,
   SVGA3D_TS_TEXTURE_MIPMAP_LEVEL = 21,
   SVGA3D_TS_TEXTURE_LOD_BIAS = 22,
   SVGA3D_TS_TEXTURE_ANISOTROPIC_LEVEL = 23,
   SVGA3D_TS_ADDRESSW = 24,
   SVGA3D_TS_GAMMA = 25,
   SVGA3D_TS_COLORARG0 = 28,
   SVGA3D_TS_ALPHAARG0 = 29,
   SVGA3D_TS_CONSTANT = 30,
   SVGA3D_TS_COLOR_KEY_ENABLE = 31,
};

/* Transforms (SVGA3D_TRANSFORM_ numbering). */
enum {
   SVGA3D_TRANSFORM_WORLD = 1,
   SVGA3D_TRANSFORM_VIEW = 2,
   SVGA3D_TRANSFORM_PROJECTION = 3,
   SVGA3D_TRANSFORM_TEXTURE0 = 4,
   SVGA3D_TRANSFORM_WORLD1 = 12,
   SVGA3D_TRANSFORM_WORLD2 = 13,
   SVGA3D_TRANSFORM_WORLD3 = 14,
   SVGA3D_TRANSFORM_MAX = 15,
};

enum {
   SVGA3D_LIGHTTYPE_POINT = 1,
   SVGA3D_LIGHTTYPE_SPOT1 = 2,
   SVGA3D_LIGHTTYPE_SPOT2 = 3,
   SVGA3D_LIGHTTYPE_DIRECTIONAL = 4,
};

typedef struct FFPImageId {
   uint32_t sid;    /* 0xFFFFFFFF: none */
   uint32_t face;
   uint32_t mipmap;
} FFPImageId;

typedef struct FFPMaterial {
   float diffuse[4];
   float ambient[4];
   float specular[4];
   float emissive[4];
   float shininess;
} FFPMaterial;

typedef struct FFPLight {
   uint32_t enabled;
   uint32_t type;          /* SVGA3D_LIGHTTYPE_* */
   uint32_t inWorldSpace;
   float diffuse[4];
   float specular[4];
   float ambient[4];
   float position[4];
   float direction[4];
   float range;
   float falloff;
   float attenuation0;
   float attenuation1;
   float attenuation2;
   float theta;
   float phi;
} FFPLight;

typedef struct FFPLegacyShader {
   uint32_t id;            /* 0xFFFFFFFF: none */
   uint32_t byteLength;
   const uint32_t *tokens;
} FFPLegacyShader;

/* One stage's guest constants as the legacy state holds them. */
typedef struct StateRefShaderConsts {
   float floats[256][4];
   int32_t ints[16][4];
   uint32_t bools[16];
} StateRefShaderConsts;

/*
 * Render states are 32-bit words; those that hold floats (fog start, end
 * and density, point sizes and scales, alpha reference) are read through
 * FFPLegacyState_Float.
 */
typedef struct FFPLegacyState {
   uint32_t viewport[4];                       /* x, y, width, height */
   int32_t scissorRect[4];
   float zRange[2];
   FFPImageId depthTarget;
   FFPImageId colorTarget0;
   uint32_t renderStates[SVGA3D_RS_MAX + 1];
   uint32_t textureStages[32][SVGA3D_TS_MAX];
   uint32_t face;
   FFPMaterial material;
   float clipPlanes[6][4];
   float transforms[16][16];                   /* row-major */
   FFPLight lights[8];
   FFPLegacyShader vertexShader;
   FFPLegacyShader pixelShader;
   /* Vertex stage, pixel stage, then a third block of the same form. */
   StateRefShaderConsts shaderConsts[3];
} FFPLegacyState;

static inline float
FFPLegacyState_Float(uint32_t word)
{
   union {
      uint32_t u;
      float f;
   } v = {word};
   return v.f;
}

/* The 8-byte sampler record of the pixel part, one per sampler 0-15. */
typedef struct FFPSamplerKey {
   uint32_t magFilter : 3;
   uint32_t minFilter : 3;
   uint32_t addressU : 3;
   uint32_t addressV : 3;
   uint32_t addressW : 3;
   uint32_t colorKeyEnable : 1;
   uint32_t emulateFormat : 1;
   uint32_t srgbDecode : 1;
   uint32_t surfaceFormat : 8;
   uint32_t reserved : 6;
   uint32_t borderColor;
} FFPSamplerKey;

static_assert(sizeof(FFPSamplerKey) == 8, "FFPSamplerKey is 8 bytes");

/*
 * The fixed-function program key: a 440-byte string that the program
 * caches hash and compare whole, so unwritten bytes stay zero.
 */
typedef struct FFPKey {
   /* Vertex part, bytes 0-183. */
   /*
    * Bit 0 fog blend, bit 1 specular add, bit 2 fog depth from w, bits 3-4
    * pixel fog mode; bits 8-15 are projectedStages (read them with
    * StateFFPKey_ProjectedStages). The pixel translators read the word
    * through a pointer, so it stays one word.
    */
   uint32_t fogControl;
   uint32_t vertexBits;
   uint8_t texCoordUse;
   uint8_t lightCounts;        /* low nibble point lights, high nibble point and spot */
   uint8_t drawBits;
   uint8_t reserved1;
   uint32_t vertexShaderId;
   uint32_t vertexContextId;
   uint32_t stageCoordSetup[8];
   uint32_t elementCodes[31];
   uint8_t reserved2[4];
   uint16_t vertexInputMask;
   uint8_t reserved3[2];
   /* Geometry part, bytes 184-199. */
   uint32_t wrap[2];
   uint16_t geometryBits;
   uint8_t reserved4[2];
   uint32_t geometryContextId;
   /* Pixel part, bytes 200-439; its first 64 bits from the least significant. */
   uint64_t alphaFunc : 3;
   uint64_t srgbWrite : 1;
   uint64_t flatShade : 1;
   uint64_t samplerKind : 48;  /* 3 bits per sampler; StateFFPKey_SamplerKind */
   uint64_t stageCount : 4;
   uint64_t reservedPixel : 7;
   uint32_t pixelShaderId;
   uint32_t pixelContextId;
   uint32_t fogControlCopy;
   uint8_t stageOps[8][8];
   uint8_t reserved5[4];
   FFPSamplerKey samplers[16];
   uint8_t ps2Layout[10];
   uint8_t ps3Layout[13];
   uint8_t ps3LayoutValid;
} FFPKey;

static_assert(offsetof(FFPKey, vertexBits) == 4, "FFPKey vertex bits");
static_assert(offsetof(FFPKey, lightCounts) == 9, "FFPKey light counts");
static_assert(offsetof(FFPKey, vertexInputMask) == 180, "FFPKey vertex part");
static_assert(offsetof(FFPKey, wrap) == 184, "FFPKey geometry part");
static_assert(offsetof(FFPKey, geometryContextId) == 196, "FFPKey geometry context id");
static_assert(offsetof(FFPKey, pixelShaderId) == 208, "FFPKey pixel part");
static_assert(offsetof(FFPKey, fogControlCopy) == 216, "FFPKey fog control copy");
static_assert(offsetof(FFPKey, samplers) == 288, "FFPKey sampler records");
static_assert(offsetof(FFPKey, ps2Layout) == 416, "FFPKey ps_2 layout");
static_assert(offsetof(FFPKey, ps3Layout) == 426, "FFPKey ps_3 layout");
static_assert(offsetof(FFPKey, ps3LayoutValid) == 439, "FFPKey layout selector");
static_assert(sizeof(FFPKey) == 440, "FFPKey size");

/* Bit s (stages 0-7): stage s samples with projection. */
static inline uint32_t
StateFFPKey_ProjectedStages(const FFPKey *key)
{
   return (key->fogControl >> 8) & 0xFF;
}

static inline void
StateFFPKey_SetProjectedStages(FFPKey *key, uint32_t stages)
{
   key->fogControl = (key->fogControl & ~0xFF00u) | (stages & 0xFF) << 8;
}

/* Sampler s's texture kind: 0 none, 1 2D, 2 volume, 3 cube, 4 2D depth. */
static inline uint32_t
StateFFPKey_SamplerKind(const FFPKey *key, uint32_t s)
{
   return (uint32_t)(key->samplerKind >> (3 * s)) & 7;
}

static inline void
StateFFPKey_SetSamplerKind(FFPKey *key, uint32_t s, uint32_t kind)
{
   key->samplerKind = (key->samplerKind & ~(7ull << (3 * s))) | (uint64_t)(kind & 7) << (3 * s);
}

/* The vertex elements: count in bits 0-4 of vertexBits, one code each. */
static inline uint32_t
StateFFPKey_ElementCount(const FFPKey *key)
{
   return key->vertexBits & 0x1F;
}

/*
 * Pixel-program helpers shared by the fixed-function generators, the
 * guest pixel-shader translators and the built-in shaders
 * (stateFFPKey.cpp).
 */
struct UrgoEmitContext;
struct UrgoOperand;

/*
 * Compares a with b within epsilon e on all four channels and emits the
 * discard: with discardWhenClose set the pixel is dropped when every
 * channel matches, else when any channel differs. One temporary is taken
 * and given back.
 */
void StateFFPKey_EmitEpsilonCompare(struct UrgoEmitContext *ctx, uint32_t discardWhenClose,
                                    struct UrgoOperand a, struct UrgoOperand b,
                                    struct UrgoOperand e);

/*
 * The pixel tail (stateFFPPixelTail.cpp), appended in this order after a
 * pixel program's colour is computed into a temporary: alpha test, fog
 * when StateFFPKey_FogEnabled, sRGB write, then the move to colour 0.
 * pixelPart points at key byte 200; flags is a fogControl low byte (bit 0
 * fog blend, bit 1 specular add, bit 2 depth from w, bits 3-4 pixel fog
 * code). Each emitter gives back the temporaries it takes.
 */
struct Shim3DCaps;

/* The alpha test needs a comparison with the reference (alphaFunc above 1). */
bool StateFFPKey_AlphaTestActive(const uint8_t *pixelPart);
void StateFFPKey_EmitAlphaTest(struct UrgoEmitContext *ctx, const uint8_t *pixelPart,
                               struct UrgoOperand colour);
/* Discards a texel equal to the key within half a step of the format. */
void StateFFPKey_EmitColorKeyTest(struct UrgoEmitContext *ctx, uint32_t format,
                                  struct UrgoOperand texel, struct UrgoOperand key);
/* That half step per channel (R, G, B, A) of a key-image format; 0 for others. */
void SVGA3dGetEpsilonForFormat(uint32_t format, float epsilon[4]);
bool StateFFPKey_FogEnabled(uint8_t flags);
/* Fog code 1 linear, 2 exponential, 3 squared exponential; saturated into dst. */
void StateFFPKey_EmitFogFactor(struct UrgoEmitContext *ctx, uint32_t fogCode, bool wBased,
                               struct UrgoOperand dst, struct UrgoOperand src);
void StateFFPKey_EmitFog(struct UrgoEmitContext *ctx, uint8_t flags,
                         const struct Shim3DCaps *caps, struct UrgoOperand colour,
                         struct UrgoOperand specular);
void StateFFPKey_EmitSRGBWrite(struct UrgoEmitContext *ctx, const uint8_t *pixelPart,
                               struct UrgoOperand colour);


/*
 * What changed in the legacy state since the last draw or clear: change
 * classes, the changed texture stages and the changed render states
 * (bit n of the first mask is SVGA3D_RS_ n, of the second 64 + n).
 */
enum {
   FFP_DIRTY_VIEWPORT = 0x1,
   FFP_DIRTY_SCISSOR = 0x2,
   FFP_DIRTY_ZRANGE = 0x4,
   FFP_DIRTY_RENDER_TARGETS = 0x8,
   FFP_DIRTY_RENDER_STATES = 0x10,
   FFP_DIRTY_TEXTURE_STAGES = 0x20,
   FFP_DIRTY_MATERIAL = 0x40,
   FFP_DIRTY_CLIP_PLANES = 0x80,
   FFP_DIRTY_TRANSFORMS = 0x100,
   FFP_DIRTY_LIGHTS = 0x200,
   FFP_DIRTY_SHADERS = 0x400,
   FFP_DIRTY_SHADER_CONSTANTS = 0x1000,
};

typedef struct FFPConstRange {
   uint8_t first;
   uint8_t last;
} FFPConstRange;

typedef struct FFPLegacyDirty {
   uint16_t flags;
   uint32_t stageMask;
   uint64_t renderStates[2];
   /* Shader constants that changed, for the VS (0) and PS (1). */
   FFPConstRange floatConstants[2];
   FFPConstRange intConstants[2];
   FFPConstRange boolConstants[2];
} FFPLegacyDirty;

static inline bool
FFPLegacyDirty_RS(const FFPLegacyDirty *d, uint32_t rs)
{
   return rs < 128 && ((d->renderStates[rs >> 6] >> (rs & 63)) & 1) != 0;
}

/* One vertex element of a legacy draw: seven words. */
typedef struct FFPVertexElement {
   uint32_t type;
   uint32_t method;
   uint32_t usage;
   uint32_t usageIndex;
   uint32_t sid;
   uint32_t offset;
   uint32_t stride;
} FFPVertexElement;

#define FFP_MAX_KEY_ELEMENTS 31

/* Depth-stencil and rasterizer state objects (1,024 ids each; 0xFFFFFFFF: none). */
#define STATEFFP_NUM_OBJECTS 1024
#define STATEFFP_NO_OBJECT 0xFFFFFFFFu

typedef struct DepthStencilObject {
   uint8_t zEnable;
   uint8_t zWriteEnable;
   uint8_t zFunc;
   uint8_t stencilEnable;
   uint32_t stencilMask;
   uint32_t stencilWriteMask;
   uint8_t stencilFail, stencilZFail, stencilPass, stencilFunc;
   uint8_t ccwStencilFail, ccwStencilZFail, ccwStencilPass, ccwStencilFunc;
} DepthStencilObject;

typedef struct RasterizerObject {
   uint8_t fillMode;
   uint8_t cullMode;
   uint8_t frontWinding;
   uint8_t provokingVertexLast;
   uint8_t depthClipEnable;
   uint8_t scissorTestEnable;
   float depthBias;
   float depthBiasClamp;
   float slopeScaleDepthBias;
   float lineWidth;
   uint8_t stippleEnable;
   uint8_t stippleFactor;
   uint16_t stipplePattern;
   uint8_t forcedSampleCount;
   uint8_t lineMode;
   uint8_t multisampleEnable;
} RasterizerObject;

struct Shim3DRenderStates;
struct Shim3DCaps;

uint32_t StateFFPKey_DefineDepthStencilState(uint32_t depthEnable, uint32_t depthWriteMask,
                                             uint32_t depthFunc, uint32_t stencilEnable,
                                             uint32_t frontEnable, uint32_t backEnable,
                                             uint32_t readMask, uint32_t writeMask,
                                             uint32_t frontFail, uint32_t frontDepthFail,
                                             uint32_t frontPass, uint32_t frontFunc,
                                             uint32_t backFail, uint32_t backDepthFail,
                                             uint32_t backPass, uint32_t backFunc);
void StateFFPKey_DestroyDepthStencilState(uint32_t id);
uint64_t StateFFPKey_ApplyDepthStencilState(uint32_t id, uint32_t stencilRef,
                                            struct Shim3DRenderStates *rs);
uint32_t StateFFPKey_DefineRasterizerState(uint32_t fillMode, uint32_t cullMode,
                                           uint32_t frontCounterClockwise,
                                           uint32_t provokingVertexLast, int32_t depthBias,
                                           float depthBiasClamp, float slopeScaledDepthBias,
                                           uint32_t depthClipEnable, uint32_t scissorEnable,
                                           uint32_t multisampleEnable,
                                           uint32_t antialiasedLineEnable, float lineWidth,
                                           uint32_t lineStippleEnable, uint32_t stippleFactor,
                                           uint16_t stipplePattern, uint32_t forcedSampleCount);
void StateFFPKey_DestroyRasterizerState(uint32_t id);
uint64_t StateFFPKey_ApplyRasterizerState(uint32_t id, struct Shim3DRenderStates *rs);
/* Whether an id names a defined object (for callers that must refuse others). */
bool StateFFPKey_HasDepthStencilState(uint32_t id);
bool StateFFPKey_HasRasterizerState(uint32_t id);

/* The key. */
typedef uint32_t (*StateFFPSurfaceQuery)(uint32_t sid);

uint32_t StateFFPKey_PackVertexElement(const FFPVertexElement *element);
/* False (key untouched) for more than 31 elements. */
bool StateFFPKey_Build(const FFPLegacyState *legacy, uint32_t elementCount,
                       const FFPVertexElement *elements, bool preTransformed,
                       const FFPLegacyDirty *dirty, StateFFPSurfaceQuery dimension,
                       StateFFPSurfaceQuery format, uint32_t primitiveType,
                       const struct Shim3DCaps *caps, FFPKey *key);
bool StateFFPKey_Update(const FFPLegacyState *legacy, uint32_t elementCount,
                        const FFPVertexElement *elements, bool preTransformed,
                        const FFPLegacyDirty *dirty, StateFFPSurfaceQuery dimension,
                        StateFFPSurfaceQuery format, uint32_t primitiveType,
                        const struct Shim3DCaps *caps, FFPKey *key);
void StateFFPKey_SetContextId(FFPKey *key, uint32_t id);
void StateFFPKey_SetPrimitiveClass(FFPKey *key, uint32_t primitiveClass);
uint32_t StateFFPKey_PrimitiveClass(uint32_t primitiveType);
uint32_t StateFFPKey_TexTransformCount(const FFPKey *key, uint32_t stage);
/* Whether the key draws points (its primitive class is points). */
bool StateFFPKey_DrawsPoints(const FFPKey *key);

/* Cache callbacks; the pixel ones take a pointer to key byte 200. */
uint64_t StateFFPKey_HashVertexKey(const void *key);
bool StateFFPKey_EqualVertexKey(const void *a, const void *b);
uint64_t StateFFPKey_HashGeometryExtra(const void *key);
uint64_t StateFFPKey_HashGeometryKey(const void *key);
bool StateFFPKey_EqualGeometryKey(const void *a, const void *b);
uint64_t StateFFPKey_HashPixelKey(const void *pixelPart);
bool StateFFPKey_EqualPixelKey(const void *a, const void *b);
/* The pixel hash and equality read this caps byte; set at Shim3D start. */
void StateFFPKey_SetExplicitVaryingLayout(bool on);

/* Texture-stage analysis of the pixel part (stateFFPTransTSS.cpp). */
typedef struct FFPOperand {
   uint8_t selector;      /* FFP_ARG_* */
   uint8_t subtractHalf;
   uint8_t oneMinus;
   uint8_t replicateAlpha;
} FFPOperand;

enum {
   FFP_ARG0 = 0,
   FFP_ARG1 = 1,
   FFP_ARG2 = 2,
   FFP_ARG_TEXTURE = 3,
   FFP_ARG_DIFFUSE = 4,
   FFP_ARG_TFACTOR = 5,
   FFP_ARG_CURRENT = 6,
};

enum {
   FFP_INST_NONE,
   FFP_INST_MOV,
   FFP_INST_MUL,
   FFP_INST_ADD,
   FFP_INST_LRP,
   FFP_INST_MAD,
   FFP_INST_DP3,
   FFP_INST_BUMP,
   FFP_INST_BUMP_LUMINANCE,
};

typedef struct FFPOpDescription {
   uint8_t inst;
   uint8_t scale;          /* 1, 2 or 4 */
   uint8_t operandCount;
   FFPOperand operands[3];
   uint8_t fillsAlpha;
   uint8_t premodulates;
   uint8_t colorOnly;
   uint8_t endsChain;
} FFPOpDescription;

typedef struct FFPStageInfo {
   FFPOpDescription color;
   FFPOpDescription alpha;
   bool readsTexture;
   uint32_t premodulate;   /* 7 colour, | 8 alpha */
} FFPStageInfo;

void StateFFPTransTSS_DescribeOp(uint32_t op, FFPOpDescription *out);
uint32_t StateFFPTransTSS_ArgValue(uint32_t selector, const uint8_t *stageRecord, bool alpha);
bool StateFFPTransTSS_StageActive(const uint8_t *pixelPart, uint32_t stage);
bool StateFFPTransTSS_StageInfo(FFPStageInfo *out, const uint8_t *pixelPart, uint32_t stage);
uint8_t StateFFPTransTSS_KeyPart(const uint8_t *pixelPart, uint32_t *stageCount);
