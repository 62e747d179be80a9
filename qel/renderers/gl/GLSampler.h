/*
 * GLSampler.h --
 *
 *    GL sampler objects: descriptions converted from SVGA3D sampler
 *    states, the 64-entry cache of the renderer's own samplers (the four
 *    blit samplers among them), and wrapping the current binding.
 */
#pragma once

#include <stdint.h>

#include "GLManager.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GLSamplerDesc {
   float borderColor[4];
   uint32_t minFilter;
   uint32_t magFilter;
   uint32_t wrapS, wrapT, wrapR;
   float minLOD, maxLOD;
   float lodBias;
   uint32_t compareMode;
   uint32_t compareFunc;
   float maxAnisotropy;
   uint32_t srgbDecode;
} GLSamplerDesc;

struct GLSampler {
   uint32_t glName;
   uint8_t borrowed;
   uint8_t clampToBorder;
   int16_t cacheSlot;
};

/* The sampler state Shim3D hands over. */
typedef struct GLSamplerSVGA3DState {
   uint32_t addressU, addressV, addressW;
   uint8_t mipFilter, magFilter, minFilter;
   uint8_t compareEnable;
   uint32_t compareFunc;
   float borderColor[4];
   float minLOD, maxLOD, lodBias;
   uint32_t maxAnisotropy;
} GLSamplerSVGA3DState;

enum { GLSAMPLER_CACHE_SIZE = 64 };

typedef struct GLSamplerCacheEntry {
   uint8_t inUse;
   uint32_t refCount;
   uint64_t hash;
   GLSampler *sampler;
   GLSamplerDesc desc;
} GLSamplerCacheEntry;

typedef struct GLSamplerCache {
   uint64_t random;
   GLSamplerCacheEntry entries[GLSAMPLER_CACHE_SIZE];
   uint32_t count;
   GLSampler wrapped;
   uint8_t wrappedTaken;
} GLSamplerCache;

extern GLSamplerCache glSamplerCache;

void GLSampler_SetDefaults(GLSamplerDesc *desc);
void GLSampler_FromSVGA3D(const GLSamplerSVGA3DState *state, GLSamplerDesc *desc);
GLSampler *GLSampler_GetOrCreate(const GLSamplerDesc *desc, bool cached);
void GLSampler_Release(GLSampler *sampler);
/* Shim3D's DestroySampler slot (GLRenderOps.cpp): GLSampler_Release of the record. */
void GLManager_DestroySampler(void *sampler);
GLSampler *GLSampler_WrapCurrent(void);
void GLSampler_InitCache(void);
void GLSampler_ExitCache(void);
bool GLSampler_NeedsTextureParams(uint32_t viewStorageFormat, uint32_t target,
                                  const GLSampler *sampler);
void GLSampler_ApplyToTexture(const GLSampler *sampler, uint32_t target, uint32_t unit);

#ifdef __cplusplus
}
#endif
