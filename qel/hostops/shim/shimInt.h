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
#include "urgoEmit.h"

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
   /* Vertex programs: the output list the geometry builder reads, and per input register the usage and usage index it takes (0xFF none). */
   UrgoEmitOutputList vertexOutputs;
   uint8_t inputUsage[16][2];
   /* The first register of each usage and usage index below 16 (0xFF none), for the draw. */
   uint8_t registerOf[16][16];
} Shim3DFFPEntry;

/* Pending legacy change word bits of a texture stage. */
enum {
   SHIM3D_STAGE_REFETCH_VIEW = 0x2,
   SHIM3D_STAGE_REFETCH_SAMPLER = 0x100,
};

/* One primitive range of a legacy draw: seven words. */
typedef struct LegacyDrawRange {
   uint32_t primitiveType;     /* SVGA3D primitive type, 1-6 */
   uint32_t primitiveCount;
   uint32_t indexSid;          /* 0xFFFFFFFF: not indexed */
   uint32_t indexOffset;
   uint32_t indexWidth;        /* bytes: 2 or 4 */
   uint32_t reserved;
   int32_t baseVertex;
} LegacyDrawRange;

static_assert(sizeof(LegacyDrawRange) == 28, "seven words a range");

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
void *Shim3D_GetViewOfKey(ShimCache *cache, const Shim3DViewKey *key);

/*
 * Builds the key in the caller's frame, as four 64-bit words (the same
 * bytes as the eight fields on a little-endian host): the hash reads it at
 * once in 8-byte loads, and a load that spans two 4-byte stores still in
 * flight cannot take its data from them and waits until both are written.
 */
inline void *
Shim3D_GetView(ShimCache *cache, uint32_t kind, uint32_t sid, uint32_t format, uint32_t flag,
               uint32_t firstMip, uint32_t mipCount, uint32_t firstSlice, uint32_t sliceCount)
{
   static_assert(sizeof(Shim3DViewKey) == 4 * sizeof(uint64_t), "the view key is four words");
   static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the key's words are little-endian");
   const uint64_t words[4] = {(uint64_t)sid << 32 | kind, (uint64_t)flag << 32 | format,
                              (uint64_t)mipCount << 32 | firstMip,
                              (uint64_t)sliceCount << 32 | firstSlice};
   Shim3DViewKey key;
   __builtin_memcpy(&key, words, sizeof key);
   return Shim3D_GetViewOfKey(cache, &key);
}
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
/* The legacy draw (shimFFPDraw.cpp): RenderOps slot 44 and its program selection. */
int32_t Shim3D_DrawPrimitives(uint32_t cid, const FFPLegacyState *legacy,
                              const FFPLegacyDirty *dirty, uint32_t elementCount,
                              const FFPVertexElement *elements, bool preTransformed,
                              const uint32_t *instancing, uint32_t rangeCount,
                              const struct LegacyDrawRange *ranges);
bool Shim3D_SelectFFPVertexProgram(const FFPKey *key, const FFPLegacyState *legacy,
                                   Shim3DContext *ctx, Shim3DShaderBinding *binding);
bool Shim3D_SelectFFPGeometryProgram(const FFPKey *key, const FFPLegacyState *legacy,
                                     Shim3DContext *ctx, Shim3DShaderBinding *binding);
bool Shim3D_SelectFFPPixelProgram(const FFPKey *key, const FFPLegacyState *legacy,
                                  Shim3DContext *ctx, Shim3DShaderBinding *binding);
void Shim3D_EvaluateStateRefs(uint32_t stage, const FFPLegacyState *legacy, const FFPKey *key,
                              Shim3DState *state, Shim3DContext *ctx,
                              const StateRefTable *table);

/* Wide lines (shimWideLines.cpp). */
typedef struct Shim3DWideLineSubst {
   uint32_t restoreFlags;
   bool fillOverridden;
   bool cullOverridden;
   uint8_t savedFillMode;
   uint8_t savedCullMode;
} Shim3DWideLineSubst;

void Shim3D_WideLinesInit(void);
void Shim3D_WideLinesExit(void);
bool Shim3D_WideLinesActive(void);
void Shim3D_WideLinesRecordOutputs(const UrgoEmitContext *builder, uint32_t shaderId);
void Shim3D_WideLinesForgetShader(uint32_t shaderId);
/* True when the draw runs with substituted state that the after-draw call must restore. */
bool Shim3D_WideLinesBeforeDraw(Shim3DContext *ctx, Shim3DDirtyState *dirty,
                                Shim3DWideLineSubst *subst);
void Shim3D_WideLinesAfterDraw(Shim3DContext *ctx, Shim3DDirtyState *dirty,
                               const Shim3DWideLineSubst *subst,
                               const Shim3DConstantBuffer *gsConstantBuffer0);

/* Replaces the key's primitive class; true (programs re-selected) when it changed. */
bool Shim3D_SetLegacyPrimitiveType(Shim3DContext *ctx, uint32_t primitiveClass);
/* RenderOps slots 39-42 and the view and state-object slots 87-108. */
void Shim3D_FillRenderOps(RenderOps *ops);
/* Shim3D's own RenderOps slots 39, 40 and 78, for the renderers' tables. */
int32_t ShimOpsDefineContextSlot(bool internal, uint64_t arg);
void ShimOpsDestroyContextSlot(int32_t cid);
void ShimOpsCopySurfaceSlot(int32_t cid, uint32_t *ctxState, RenderOpsPendingState *pending,
                            uint32_t srcSid, uint32_t dstSid);

/* Render-ops surface bind and misc flags, as 16-bit values. */
enum {
   SHIM3D_BIND_VB = 0x1,
   SHIM3D_BIND_IB = 0x2,
   SHIM3D_BIND_CB = 0x4,
   SHIM3D_BIND_SR = 0x8,
   SHIM3D_BIND_RT = 0x20,
   SHIM3D_BIND_DS = 0x40,
   SHIM3D_MISC_SHIM_MS = 0x10,
};

/* Surface ids above this mean "no surface". */
#define SHIM3D_MAX_SURFACE_ID 162520u
#define SHIM3D_NUM_BUILTIN_SHADERS 28u
#define SHIM3D_QUAD_BYTES 192u

typedef struct Shim3DStreamBuffer {
   uint32_t sid;
   uint32_t size;
   uint32_t offset;
} Shim3DStreamBuffer;

enum {
   SHIM3D_STREAM_VERTEX = 0,
   SHIM3D_STREAM_CONSTANT = 1,
};

/* The internal resources (shimInternal.cpp). */
void Shim3D_CreateInternalResources(void);
void Shim3D_DestroyInternalResources(void);
void Shim3D_CreateStreamBuffers(void);
void Shim3D_DestroyStreamBuffers(void);
Shim3DStreamBuffer *Shim3D_StreamBuffer(uint32_t which);
uint32_t Shim3D_StreamBufferWrite(Shim3DStreamBuffer *buffer, const void *data, uint32_t n);
void Shim3D_BindQuadVertexBuffer(Shim3DState *state, Shim3DDirtyState *dirty);
void Shim3D_BindBuiltinShader(uint32_t n, Shim3DState *state, Shim3DDirtyState *dirty);
void Shim3D_BindBlitShader(const uint8_t key[16], Shim3DState *state, Shim3DDirtyState *dirty);
void Shim3D_SetupInternalDraw(uint32_t n, Shim3DState *state, Shim3DDirtyState *dirty,
                              int32_t pixelShaderId);
int32_t Shim3D_BuiltinShaderId(uint32_t n);
int32_t Shim3D_BlitVertexShaderId(void);
int32_t Shim3D_BlitLayoutId(void);
uint32_t Shim3D_QuadVertexBufferId(void);
/* The renderer's own table, through which Shim3D defines its surfaces. */
const RenderOps *ShimRenderOps(void);
/* Whether the configuration asks for the video blitter or the caps for quad buffers. */
bool ShimWantsStreamBuffers(void);

struct SVGA3dBox;
void ShimQuadBlit_Setup(const struct SVGA3dBox *dstBox, const uint32_t dstSize[2],
                        const struct SVGA3dBox *srcBox, const uint32_t srcSize[2], bool flag,
                        float out[12][4], float depth);
void ShimQuadBlit_ColorToFloat4(uint32_t format, uint32_t color, float out[4]);
void ShimQuadBlit_RotateTexcoords(float vertices[12][4], uint32_t code);

/* The draw, clear and copy handlers (shimDraw.cpp). */
struct SVGA3dCopyBox;
#define SHIM3D_DX const DXPipelineState *dx, const DXPipelineDirty *changed
int32_t Shim3D_Draw(uint32_t cid, SHIM3D_DX, uint32_t vertexCount, uint32_t startVertex);
int32_t Shim3D_DrawIndexed(uint32_t cid, SHIM3D_DX, uint32_t indexCount, uint32_t startIndex,
                           int32_t baseVertex);
int32_t Shim3D_DrawInstanced(uint32_t cid, SHIM3D_DX, uint32_t vertexCount,
                             uint32_t instanceCount, uint32_t startVertex,
                             uint32_t startInstance);
int32_t Shim3D_DrawInstancedIndirect(uint32_t cid, SHIM3D_DX, uint32_t argSid, uint32_t offset);
int32_t Shim3D_DrawIndexedInstanced(uint32_t cid, SHIM3D_DX, uint32_t indexCount,
                                    uint32_t instanceCount, uint32_t startIndex,
                                    int32_t baseVertex, uint32_t startInstance);
int32_t Shim3D_DrawIndexedInstancedIndirect(uint32_t cid, SHIM3D_DX, uint32_t argSid,
                                            uint32_t offset);
int32_t Shim3D_DrawAuto(uint32_t cid, SHIM3D_DX);
int32_t Shim3D_Dispatch(uint32_t cid, SHIM3D_DX, uint32_t x, uint32_t y, uint32_t z);
int32_t Shim3D_DispatchIndirect(uint32_t cid, SHIM3D_DX, uint32_t argSid, uint32_t offset);
int32_t Shim3D_ClearRenderTargetView(uint32_t cid, SHIM3D_DX, uint32_t viewId, float r, float g,
                                     float b, float a);
int32_t Shim3D_ClearRenderTargetViewRegion(uint32_t cid, SHIM3D_DX, uint32_t viewId,
                                           const SVGA3dBox *box, float r, float g, float b,
                                           float a);
int32_t Shim3D_ClearDepthStencilView(uint32_t cid, SHIM3D_DX, uint16_t flags, uint16_t stencil,
                                     uint32_t viewId, float depth);
int32_t Shim3D_ClearUAViewUint(uint32_t cid, SHIM3D_DX, uint32_t viewId, uint32_t v0,
                               uint32_t v1, uint32_t v2, uint32_t v3);
int32_t Shim3D_ClearUAViewFloat(uint32_t cid, SHIM3D_DX, uint32_t viewId, float v0, float v1,
                                float v2, float v3);
int32_t Shim3D_ClearUAViewRegion(uint32_t cid, SHIM3D_DX, uint32_t viewId, const SVGA3dBox *box,
                                 float v0, float v1, float v2, float v3);
int32_t Shim3D_CopyRegion(uint32_t cid, SHIM3D_DX, const RenderOpsImageId *src,
                          const RenderOpsImageId *dst, const SVGA3dCopyBox *box, uint8_t flag);
int32_t Shim3D_CopySurface(uint32_t cid, SHIM3D_DX, uint32_t srcSid, uint32_t dstSid);
int32_t Shim3D_CopyRegionToPoint(uint32_t cid, SHIM3D_DX, const RenderOpsImageId *src,
                                 const RenderOpsImageId *dst, const SVGA3dBox *srcBox,
                                 const SVGA3dBox *dstBox);
int32_t Shim3D_CopySurfaceRaw(uint32_t cid, SHIM3D_DX, uint32_t srcSid, uint32_t dstSid);
int32_t Shim3D_ResolveCopy(uint32_t cid, SHIM3D_DX, const RenderOpsImageId *src,
                           const RenderOpsImageId *dst, uint32_t value);
int32_t Shim3D_GenMips(uint32_t cid, SHIM3D_DX, uint32_t viewId);
int32_t Shim3D_TransferFromBufferCtx(uint32_t cid, SHIM3D_DX, uint32_t srcSid, uint32_t offset,
                                     uint32_t rowPitch, uint32_t slicePitch,
                                     const RenderOpsImageId *dst, const SVGA3dBox *box);
#undef SHIM3D_DX
void Shim3D_SetUAViewCounter(uint32_t viewId, uint32_t value);
void Shim3D_CopyStructureCount(uint32_t viewId, uint32_t dstSid, uint32_t offset);
uint32_t Shim3D_ReadUAViewCounter(uint32_t viewId);
void Shim3D_SurfaceStretchBlt(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                              const SVGA3dBox *srcBox, const SVGA3dBox *dstBox, uint32_t mode);
void Shim3D_TransferFromBuffer(uint32_t srcSid, uint32_t offset, uint32_t rowPitch,
                               uint32_t slicePitch, const RenderOpsImageId *dst,
                               const SVGA3dBox *box);
void Shim3D_DefineSurface(uint32_t sid, uint16_t bindFlags, uint32_t usage, uint32_t dimension,
                          uint16_t miscFlags, uint32_t qelType, uint32_t format,
                          uint32_t numMipLevels, uint32_t multisampleCount,
                          uint32_t multisamplePattern, uint32_t qualityLevel, uint64_t size,
                          uint32_t depth, uint32_t arraySize, uint32_t bufferByteStride);
void Shim3D_DestroySurface(uint32_t sid, uint32_t sid2, uint32_t qelType);
void Shim3D_SurfaceCopy(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                        const SVGA3dBox *srcBox, const SVGA3dBox *dstBox, uint32_t mode);
struct RenderOpsArea;
void Shim3D_FillRect(const RenderOpsImageId *image, uint32_t color, const RenderOpsArea *rect);
void Shim3D_ColorFill(const RenderOpsImageId *image, uint32_t color, uint16_t ropSelector,
                      uint16_t ropCode, const RenderOpsArea *rect);
void Shim3D_GenerateMipmaps(uint32_t sid, uint32_t filter);
/* The surface of a guest id, or null with a throttled warning. */
const RenderOpsSurface *ShimCheckedSurface(uint32_t sid, const char *what);

/* Guest shader definition and the legacy clear (shimShader.cpp). */
int32_t Shim3D_DefineShader(uint32_t ignored, uint32_t byteSize, const uint32_t *bytecode);
/* The one path from Shim3D to a backend shader; linkage is the signatures or null. */
void Shim3D_DefineBackendShader(uint32_t stage, uint32_t shaderId, const uint32_t *words,
                                const void *linkage);
void Shim3D_DefineBackendShaderSPIRV(uint32_t stage, uint32_t shaderId, const uint32_t *words,
                                     const void *linkage);
void Shim3D_Clear(uint32_t cid, const FFPLegacyState *legacy, const FFPLegacyDirty *dirty,
                  uint32_t flags, uint32_t color, float depth, uint32_t stencil,
                  uint32_t rectCount, const void *rects);

/* The quad blit and the video-box clear (shimQuadBlit.cpp). */
typedef struct Shim3DImage {
   uint32_t sid;
   uint32_t mip;
   uint32_t firstSlice;
   uint32_t sliceCount;
} Shim3DImage;

typedef struct __attribute__((packed)) Shim3DBlitParams {
   uint8_t pointFilter;
   uint8_t spare0;
   float background[4];
   uint8_t spare1[2];
   uint32_t outputColorSpace;
   SVGA3dBox targetBox;
} Shim3DBlitParams;

typedef struct __attribute__((packed)) Shim3DBlitSource {
   uint32_t spare[2];
   Shim3DImage image;
   SVGA3dBox sourceBox;
   SVGA3dBox streamBox;
   uint8_t rotation;
   uint8_t sourceFlag;
   uint8_t spare1[2];
   uint32_t sourceColorSpace;
} Shim3DBlitSource;

int32_t Shim3D_QuadBlit(const Shim3DImage *dst, uint32_t ignored0, const Shim3DBlitParams *params,
                        uint32_t ignored1, const Shim3DBlitSource *src);
void Shim3D_ClearVideoBox(const Shim3DImage *image, const float color[4], const SVGA3dBox *box);
void Shim3D_VideoBoxColor(uint32_t format, const float in[4], float out[4]);

/* The dumps (shimLog.cpp). */
void Shim3D_LogDirtyState(const Shim3DState *state, const Shim3DDirtyState *dirty);
void Shim3D_LogView(const void *view);
uint32_t Shim3D_RenderStateValue(const Shim3DRenderStates *rs, uint32_t index);
void Shim3D_LogSurfaceDesc(uint16_t bindFlags, uint32_t usage, uint32_t dimension,
                           uint16_t miscFlags, uint32_t qelType, uint32_t format,
                           uint32_t numMipLevels, uint32_t multisampleCount, uint64_t size,
                           uint32_t depth, uint32_t arraySize);

/* Copies by drawing (shimCopyDraw.cpp): one host image per sample. */
void Shim3D_WriteImageByDraw(const SVGA3dSurfaceImage *hosts, uint32_t count,
                             const RenderOpsImageId *image);
void Shim3D_ReadImageByDraw(const RenderOpsImageId *image, const SVGA3dSurfaceImage *hosts,
                            uint32_t count);
