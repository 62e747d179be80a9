/*
 * stateFFPKey.h --
 *
 *    The legacy fixed-function state that draws and clears receive
 *    (FFPLegacyState) and the fixed-function program key built from it
 *    (FFPKey). The state-reference evaluation reads both; the key builder
 *    and the Shim3D layer fill them. Only the fields those readers name are
 *    laid out so far; the builder of the key completes the record.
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

/* One pixel-part sampler record: the texture format lies in bits 2-9 of formatField. */
typedef struct FFPSamplerRecord {
   uint16_t filterAddress;
   uint16_t formatField;
   uint32_t borderColor;
} FFPSamplerRecord;

/*
 * The same 8-byte sampler record as the translators read it, one per
 * sampler 0-15 (FFPKey.samplers; read it with StateFFPKey_SamplerKey).
 */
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
   uint8_t vertexFlags;
   uint8_t projectedCoords;
   uint8_t reserved0[2];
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
   /* Pixel part, bytes 200-439. */
   uint32_t pixelBits[2];
   uint32_t pixelShaderId;
   uint32_t pixelContextId;
   uint32_t vertexFlagsCopy;
   uint8_t stageOps[8][8];
   uint8_t reserved5[4];
   FFPSamplerRecord samplers[16];
   uint8_t ps2InputLayout[10];
   uint8_t ps3InputLayout[13];
   uint8_t layoutSelector;
} FFPKey;

static_assert(offsetof(FFPKey, lightCounts) == 9, "FFPKey light counts");
static_assert(offsetof(FFPKey, vertexInputMask) == 180, "FFPKey vertex part");
static_assert(offsetof(FFPKey, wrap) == 184, "FFPKey geometry part");
static_assert(offsetof(FFPKey, pixelBits) == 200, "FFPKey pixel part");
static_assert(offsetof(FFPKey, samplers) == 288, "FFPKey sampler records");
static_assert(offsetof(FFPKey, layoutSelector) == 439, "FFPKey layout selector");
static_assert(sizeof(FFPKey) == 440, "FFPKey size");

/* Sampler s of the pixel part as its named fields. */
static inline FFPSamplerKey
StateFFPKey_SamplerKey(const FFPKey *key, uint32_t s)
{
   FFPSamplerKey k;
   memcpy(&k, &key->samplers[s], sizeof k);
   return k;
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
