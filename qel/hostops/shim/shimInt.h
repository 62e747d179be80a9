/*
 * shimInt.h --
 *
 *    Shim3D's own records: the per-context record, the FFP program cache
 *    entries, the view cache and the legacy blend and sampler caches, and
 *    the operations the legacy draw path shares with them. Only Shim3D's
 *    files and its tests include this.
 */
#pragma once

#include <stdint.h>

#include "lrucache.h"
#include "renderOps.h"
#include "shim3D.h"
#include "stateFFPKey.h"
#include "stateRef.h"

#define SHIM3D_MAX_CONTEXTS 512u
#define SHIM3D_MAX_SHADER_IDS 16384u
#define SHIM3D_VIEW_CACHE_SIZE 2048u
#define SHIM3D_BLEND_CACHE_SIZE 512u
#define SHIM3D_SAMPLER_CACHE_SIZE 256u
#define SHIM3D_LEGACY_STAGES 20u

/* An LRU cache that also knows how many entries it holds. */
typedef struct ShimCache {
   LRUCache *lru;
   uint32_t capacity;
   uint32_t count;
} ShimCache;

typedef struct Shim3DViewKey {
   uint32_t kind;
   uint32_t sid;
   uint32_t format;
   uint32_t flag;
   uint32_t firstMip;
   uint32_t mipCount;
   uint32_t firstSlice;
   uint32_t sliceCount;
} Shim3DViewKey;

typedef struct Shim3DViewEntry {
   Shim3DViewKey key;
   void *view;
   ShimCache *cache;
   bool surfaceDestroyed;
} Shim3DViewEntry;

typedef struct Shim3DBlendEntry {
   uint32_t key[11];
   void *blend;
   ShimCache *cache;
} Shim3DBlendEntry;

typedef struct Shim3DSamplerKey {
   uint16_t address;
   uint8_t filter;
   uint8_t spare;
   uint32_t borderColor;
   float lodBias;
   uint32_t mostDetailedMip;
   uint32_t maxAnisotropy;
} Shim3DSamplerKey;

typedef struct Shim3DSamplerEntry {
   Shim3DSamplerKey key;
   void *sampler;
   ShimCache *cache;
} Shim3DSamplerEntry;

enum {
   SHIM3D_FFP_VERTEX = 0,
   SHIM3D_FFP_GEOMETRY = 1,
   SHIM3D_FFP_PIXEL = 2,
};

/* One entry of an FFP program cache: key and value at once. */
typedef struct Shim3DFFPEntry {
   uint8_t key[240];        /* 184 vertex, 200 geometry or 240 pixel bytes */
   int32_t shaderId;
   uint32_t kind;
   StateRefTable refs;
   uint64_t outputs[4];
   uint64_t outputMap[16];
   uint32_t outputMapExtra;
} Shim3DFFPEntry;

/* Pending legacy change word bits of a texture stage. */
enum {
   SHIM3D_STAGE_REFETCH_VIEW = 0x2,
   SHIM3D_STAGE_REFETCH_SAMPLER = 0x100,
};

typedef struct Shim3DContext {
   Shim3DState state;
   Shim3DDirtyState dirty;
   StateRefEvalCache evalCache;
   ShimCache samplerCache;
   FFPKey key;
   bool depthRangeForced;
   bool programValid[3];
   Shim3DElementLayout legacyLayout;
   uint32_t legacyStreams;
   uint32_t drawScratch;
   uint16_t pendingFlags;
   uint32_t pendingStages;
   uint64_t pendingWords[SHIM3D_LEGACY_STAGES];
   bool srgbWrites;
   bool sampleMismatch;
   bool tinyColor;
   bool color8x8;
   uint32_t sampleCount;
} Shim3DContext;

/* The context table. */
Shim3DContext *ShimContext_Get(uint32_t id);
void ShimContext_MakeCurrent(Shim3DContext *ctx);
Shim3DContext *ShimContext_Lookup(uint32_t id);
uint32_t ShimContext_Count(void);
int32_t ShimContext_CurrentId(void);
const Shim3DFFPEntry *ShimContext_CurrentProgram(uint32_t kind);

void Shim3D_CreateFFPCaches(void);
void Shim3D_DestroyFFPCaches(void);
uint32_t Shim3D_FFPCacheCapacity(void);
/* A new FFP entry for the context's current key, inserted into its cache. */
Shim3DFFPEntry *Shim3D_CreateFFPEntry(Shim3DContext *ctx, uint32_t kind);
bool Shim3D_CreateContextState(uint32_t id);
bool Shim3D_DestroyContextState(uint32_t id);
void Shim3D_DestroyLegacyShader(uint32_t ctxId, uint32_t legacyShaderId, uint32_t type);

void Shim3D_UnbindView(void *view, uint32_t kind, bool surfaceDestroyed);
void Shim3D_UnbindSampler(void *sampler);
void Shim3D_UnbindElementLayout(const Shim3DElementLayout *layout);

/* Legacy state intake. */
bool Shim3D_ApplyLegacyState(const FFPLegacyState *legacy, const FFPLegacyDirty *dirty,
                             Shim3DContext *ctx, Shim3DState *state);
void Shim3D_InvalidateFFPPrograms(Shim3DContext *ctx, const FFPLegacyDirty *dirty);
bool Shim3D_UpdateFFPKey(Shim3DContext *ctx, const FFPLegacyState *legacy,
                         uint32_t elementCount, const FFPVertexElement *elements,
                         bool preTransformed, const FFPLegacyDirty *dirty,
                         uint32_t primitiveType);

/* The caches. */
ShimCache *Shim3D_ViewCache(void);
void *Shim3D_GetView(ShimCache *cache, uint32_t kind, uint32_t sid, uint32_t format,
                     uint32_t flag, uint32_t firstMip, uint32_t mipCount, uint32_t firstSlice,
                     uint32_t sliceCount);
void Shim3D_DropSurfaceViews(ShimCache *cache, uint32_t sid);
void Shim3D_ReserveViewCache(ShimCache *cache);
void *Shim3D_GetLegacyBlendState(uint32_t blendEnable, uint32_t src, uint32_t dst, uint32_t op,
                                 uint32_t separateAlpha, uint32_t srcAlpha, uint32_t dstAlpha,
                                 uint32_t opAlpha, uint32_t mask0, uint32_t mask1,
                                 uint32_t mask2, uint32_t mask3);
void *Shim3D_GetLegacySampler(ShimCache *cache, const uint32_t *stage, uint32_t format,
                              uint32_t dimension);
void Shim3D_ReserveLegacySamplers(ShimCache *cache);
bool ShimCache_CreateViews(ShimCache *cache);
bool ShimCache_CreateBlends(ShimCache *cache);
bool ShimCache_CreateSamplers(ShimCache *cache);
void ShimCache_Destroy(ShimCache *cache);

/* The running backend, caps and tables (shimOps.cpp). */
const Shim3DBackendOps *ShimBackend(void);
/* A table, its size and the lowest id that may be free. */
void **ShimObjectTable(uint32_t table, uint32_t *size, uint32_t **freeHint = nullptr);
ShimCache *ShimBlendCache(void);
bool ShimShaderIdAllocated(int32_t id);
/* Whether a surface id names a defined surface of the render-ops layer. */
bool ShimSurfaceDefined(uint32_t sid);
const RenderOpsSurface *ShimSurface(uint32_t sid);
/* Clears every DX binding of a destroyed object in every context, marking it dirty. */
void ShimUnbindDXObject(uint32_t table, const void *handle);
void Shim3D_DefineLegacyShader(void);
/* Replaces the key's primitive class; true (programs re-selected) when it changed. */
bool Shim3D_SetLegacyPrimitiveType(Shim3DContext *ctx, uint32_t primitiveClass);
/* RenderOps slots 39-42 and the view and state-object slots 87-108. */
void Shim3D_FillRenderOps(RenderOps *ops);
