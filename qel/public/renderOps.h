/*
 * renderOps.h --
 *
 *    The renderer interface: the RenderOps table every renderer fills,
 *    the render-ops layer that installs the running renderer's table in a
 *    write-protected page, the surface table and its ids, fences, image
 *    mapping and the generic operations renderers put into their slots;
 *    the CPU renderer QELBasicOps and its capability record.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "bitvector.h"
#include "rect.h"
#include "region.h"
#include "svga3dDevCaps.h"
#include "svga3dSurface.h"

#define RENDEROPS_NUM_SLOTS 124u
#define RENDEROPS_MAX_SURFACES 162521u
#define RENDEROPS_NUM_QELTYPES 17u
#define RENDEROPS_NUM_SHADOWS 64u
#define RENDEROPS_FENCE_RING 256u
#define RENDEROPS_CTX_STATE_WORDS 4674u

/* Map flags. */
enum {
   RENDEROPS_MAP_READ = 1,
   RENDEROPS_MAP_WRITE = 2,
   RENDEROPS_MAP_FENCE_WAIT = 4,
   RENDEROPS_MAP_DISCARD = 8,
};

/* Feature bits of the mask. */
enum {
   RENDEROPS_FEATURE_ONE_PASS_BLITS = 0,
   RENDEROPS_FEATURE_ACCELERATED = 1,
   RENDEROPS_FEATURE_BASIC_COMPOSE = 2,
   RENDEROPS_FEATURE_CHANGEMAP_COPY = 5,
   /* The renderer wakes the svga loop when a fence signals; it need not poll. */
   RENDEROPS_FEATURE_WAKES_ON_FENCE = 7,
   RENDEROPS_FEATURE_COUNT = 12,
   RENDEROPS_FEATURE_VALID = 13,
};

/* What a surface is for. */
enum {
   QELTYPE_HOSTED = 0,
   QELTYPE_DEVEL = 1,
   QELTYPE_VIDEO_OVERLAY = 6,
   QELTYPE_SVGA_SCREEN = 7,
   QELTYPE_VGA_SCREEN = 9,
   QELTYPE_SCREEN_COMP = 10,
   QELTYPE_WINDOW_COMP = 11,
   QELTYPE_SCREEN_TEMP = 12,
   QELTYPE_3D_INTERNAL = 13,
   QELTYPE_INVALID = 16,
};

/* GetChangeMap output formats. */
enum {
   RENDEROPS_CHANGEMAP_TILES = -13,
   RENDEROPS_CHANGEMAP_RECTS = -14,
};

typedef struct RenderOpsIdAllocator {
   uint32_t size;
   uint32_t maxSize;
   BitVector *bits;
   uint32_t next;
} RenderOpsIdAllocator;

typedef struct RenderOpsSurface {
   uint32_t format;
   uint32_t width, height, depth;
   uint32_t numMipLevels;
   uint32_t arraySize;
   uint32_t bufferByteStride;
   uint32_t qelType;
   uint16_t bindFlags;
   uint16_t miscFlags;
   uint32_t usage;
   uint32_t dimension;
   uint32_t multisampleCount;
   uint32_t multisamplePattern;
   uint32_t qualityLevel;
   uint64_t fenceStamp;
} RenderOpsSurface;

static_assert(sizeof(RenderOpsSurface) == 64, "surface table entries are 64 bytes");

typedef struct RenderOpsImageId {
   uint32_t sid;
   uint32_t face;
   uint32_t mip;
} RenderOpsImageId;

typedef struct RenderOpsMappedImage {
   RenderOpsImageId image;
   SVGA3dBox box;
   int32_t shadowIndex;
   uint32_t flags;
   SVGA3dSurfaceImage info;
   uint64_t rendererData;
} RenderOpsMappedImage;

typedef struct RenderOpsArea {
   uint32_t x, y, width, height;
} RenderOpsArea;

typedef struct RenderOpsPaletteBlt {
   int32_t dstX, dstY;
   int32_t width, height;
   int32_t srcX, srcY;
} RenderOpsPaletteBlt;

typedef struct RenderOpsPoint {
   int32_t x, y;
} RenderOpsPoint;

typedef struct RenderOpsShadow {
   uint32_t format;
   uint32_t width, height;
   uint32_t depth;
   uint32_t numMipLevels;
   uint32_t arraySize;
   uint32_t dimension;
   uint32_t totalSize;
   int32_t sid;
   uint64_t fenceStamp;
} RenderOpsShadow;

typedef struct RenderOpsPendingRange {
   uint16_t first, count;
   uint64_t mask0, mask1;
} RenderOpsPendingRange;

typedef struct RenderOpsPendingState {
   uint32_t dirty;
   uint8_t rangeBytes[7];
   RenderOpsPendingRange ranges[6];
} RenderOpsPendingState;

typedef struct RenderOpsCaps {
   uint8_t has3D;
   float maxPointSize;
   uint32_t maxTextureSize;
   uint32_t maxVolumeExtent;
   uint32_t maxAnisotropy;
   uint8_t capByte1, capByte2;
   uint32_t capLimit;
   uint8_t capByte3, capByte4, capByte5, capByte6, capByte7, capByte8, capByte9;
   uint32_t maxSampleCount;
   uint8_t capByte10;
} RenderOpsCaps;

typedef void (*RenderOpsAnyFn)(void);

/* The records some host operations take; their layout belongs to the 3D layer. */
struct DXPipelineDirty;
struct DXPipelineState;
struct FFPLegacyDirty;
struct FFPLegacyState;
struct FFPVertexElement;
struct LegacyDrawRange;
struct Shim3DBlendTarget;
struct Shim3DBlitParams;
struct Shim3DBlitSource;
struct Shim3DImage;
struct Shim3DInputElement;

/*
 * The table. The slot order is shared by every renderer: 0-38 the
 * renderer-level operations, 39-118 the 3D host operations named in
 * renderOpsHostOps.def, 119-123 reserved. Every slot has its name.
 */
typedef struct RenderOps {
   bool (*StartRenderer)(RenderOpsCaps *caps);                                     /* 0 */
   void (*StopRenderer)(void);                                                     /* 1 */
   bool (*HasFeature)(uint32_t feature);                                           /* 2 */
   void (*ReservedOp3)(uint64_t arg);                                              /* 3 */
   uint64_t (*CreateFence)(void);                                                  /* 4 */
   void (*WaitFence)(uint64_t fence);                                              /* 5 */
   bool (*PollFence)(uint64_t fence);                                              /* 6 */
   RenderOpsAnyFn ReservedOp7;                                                     /* 7 */
   void (*DefineRenderSurface)(uint32_t sid, uint16_t bindFlags, uint32_t usage,   /* 8 */
                               uint32_t dimension, uint16_t miscFlags, uint32_t qelType,
                               uint32_t format, uint32_t numMipLevels,
                               uint32_t multisampleCount, uint32_t multisamplePattern,
                               uint32_t qualityLevel, uint64_t size, uint32_t depth,
                               uint32_t arraySize, uint32_t bufferByteStride);
   void (*DestroyRenderSurface)(uint32_t sid, uint32_t sid2, uint32_t qelType);    /* 9 */
   void (*ZeroSurface)(uint32_t sid);                                              /* 10 */
   void (*InitSurfaceContents)(uint32_t sid);                                      /* 11 */
   void (*FillSurfaceOnes)(const RenderOpsImageId *image);                         /* 12 */
   void (*ImageCopy)(const RenderOpsImageId *src, const RenderOpsImageId *dst,     /* 13 */
                     const SVGA3dCopyBox *box);
   void (*ImageCopyExact)(const RenderOpsImageId *src, const RenderOpsImageId *dst,/* 14 */
                          const SVGA3dCopyBox *box);
   void (*IntraSurfaceCopy)(const RenderOpsImageId *image, const SVGA3dCopyBox *box); /* 15 */
   void (*ImageStretchBlt)(const RenderOpsImageId *src, const RenderOpsImageId *dst, /* 16 */
                           const Rect *srcRect, const Rect *dstRect, uint32_t filter);
   void (*ImageStretchBltBoxes)(const RenderOpsImageId *src,                       /* 17 */
                                const RenderOpsImageId *dst, const SVGA3dBox *srcBox,
                                const SVGA3dBox *dstBox, uint32_t mode);
   void (*WindowScaleBlt)(const RenderOpsImageId *src, const RenderOpsImageId *dst, /* 18 */
                          const SVGA3dBox *srcBox, const SVGA3dBox *dstBox,
                          const Rect *clip);
   void (*PaletteBlt)(const RenderOpsImageId *src, const RenderOpsImageId *palette, /* 19 */
                      const RenderOpsImageId *dst, const RenderOpsPaletteBlt *blt);
   void (*ImageBitBlt)(const RenderOpsImageId *src, const RenderOpsImageId *dst,   /* 20 */
                       uint16_t rop, const SVGA3dCopyBox *box);
   void (*ImageColorFill)(const RenderOpsImageId *image, uint32_t color,          /* 21 */
                          const RenderOpsArea *area);
   void (*ImageAlphaBlend)(const RenderOpsImageId *src, const RenderOpsImageId *dst, /* 22 */
                           const SVGA3dBox *srcBox, const SVGA3dBox *dstBox);
   void (*ApplyColorKey)(const RenderOpsImageId *dst, const RenderOpsImageId *key, /* 23 */
                         const RenderOpsImageId *src, uint32_t keyValue,
                         const RenderOpsPoint *srcPoint, const Rect *dstRect);
   void (*GetChangeMap)(const RenderOpsImageId *dst, const RenderOpsImageId *src,  /* 24 */
                        const Region *region, int32_t *format, void *out,
                        uint32_t outSize, uint32_t *written, void *hostPixels,
                        uint64_t unused, uint32_t hostPitch);
   void (*WriteImage)(const SVGA3dSurfaceImage *host, const RenderOpsImageId *dst, /* 25 */
                      uint32_t flags, const SVGA3dCopyBox *box);
   void (*ReadImage)(const RenderOpsImageId *src, const SVGA3dSurfaceImage *host,  /* 26 */
                     const SVGA3dCopyBox *box);
   void (*ReadbackByDraw)(uint64_t a, uint64_t b, uint64_t c, uint64_t d,          /* 27 */
                          uint64_t e, uint64_t f);
   void (*UploadByDraw)(uint64_t a, uint64_t b, uint64_t c, uint64_t d,            /* 28 */
                        uint64_t e, uint64_t f);
   void *(*MapImage)(RenderOpsMappedImage *mapped);                                /* 29 */
   void (*UnmapImage)(RenderOpsMappedImage *mapped);                               /* 30 */
   RenderOpsAnyFn MapImageBox;                                                     /* 31 */
   RenderOpsAnyFn UnmapImageBox;                                                   /* 32 */
   /* 33-38: stubs of the GL 2.1 renderer, else empty. */
   RenderOpsAnyFn ReservedOp33;                                                    /* 33 */
   RenderOpsAnyFn ReservedOp34;                                                    /* 34 */
   RenderOpsAnyFn ReservedOp35;                                                    /* 35 */
   RenderOpsAnyFn ReservedOp36;                                                    /* 36 */
   uint32_t (*ReservedOp37)(void);                                                 /* 37 */
   RenderOpsAnyFn ReservedOp38;                                                    /* 38 */
   /* 39-118 */
#define RENDEROPS_HOST_OP(slot, name, result, args) result(*name) args;
#include "renderOpsHostOps.def"
#undef RENDEROPS_HOST_OP
   /* 119-123: filled only by the guard table. */
   RenderOpsAnyFn ReservedOp119;                                                   /* 119 */
   RenderOpsAnyFn ReservedOp120;                                                   /* 120 */
   RenderOpsAnyFn ReservedOp121;                                                   /* 121 */
   RenderOpsAnyFn ReservedOp122;                                                   /* 122 */
   RenderOpsAnyFn ReservedOp123;                                                   /* 123 */
} RenderOps;

static_assert(sizeof(RenderOps) == RENDEROPS_NUM_SLOTS * sizeof(void *),
              "the table is 124 pointers");
#define RENDEROPS_HOST_OP(slot, name, result, args)                                              \
   static_assert(offsetof(RenderOps, name) == (slot) * sizeof(void *), "slot of " #name);
#include "renderOpsHostOps.def"
#undef RENDEROPS_HOST_OP
static_assert(offsetof(RenderOps, ReservedOp33) == 33 * sizeof(void *), "slot 33");
static_assert(offsetof(RenderOps, ReservedOp119) == 119 * sizeof(void *), "slot 119");

/*
 * A renderer function in a slot whose type differs from the function's
 * only in what no caller uses (a result, a trailing argument).
 */
template <typename Slot, typename F>
static inline Slot
RenderOpsSlotCast(F *fn)
{
   return reinterpret_cast<Slot>(reinterpret_cast<RenderOpsAnyFn>(fn));
}

/* The slot number of a field: RENDEROPS_SLOT(Draw) is 57. */
#define RENDEROPS_SLOT(field) ((uint32_t)(offsetof(RenderOps, field) / sizeof(RenderOpsAnyFn)))

/* Slot i as an untyped pointer, for the checks that walk the table. */
static inline RenderOpsAnyFn
RenderOps_Slot(const RenderOps *ops, uint32_t i)
{
   return ((const RenderOpsAnyFn *)(const void *)ops)[i];
}

/*
 * The layer's state. The table page comes first and alone so it can be
 * write-protected; everything after it stays writable.
 */
typedef struct RenderOpsFence {
   uint64_t handle;
   uint32_t eventMask;
} RenderOpsFence;

typedef struct RenderOpsState {
   RenderOps installed;
   RenderOps second;
   const RenderOps *source;
   uint8_t pagePad[4096 - 2 * sizeof(RenderOps) - sizeof(void *)];

   uint32_t featureMask;
   RenderOpsFence fences[RENDEROPS_FENCE_RING];
   uint32_t fenceHead, fenceTail;
   uint32_t fencesOutstanding;
   uint64_t fencesRetired;
   uint64_t lastFence;
   uint32_t maskedFences;
   uint32_t deferredEvents;
   RenderOpsShadow shadows[RENDEROPS_NUM_SHADOWS];
   RenderOpsIdAllocator shadowIds;
   RenderOpsIdAllocator surfaceIds;
   RenderOpsSurface *surfaces;
   uint32_t surfaceCapacity;
   uint32_t surfaceUsed;
   uint32_t typeCounts[RENDEROPS_NUM_QELTYPES];
   int32_t outstandingMaps;
   int32_t defaultContext;
   uint32_t ctxState[RENDEROPS_CTX_STATE_WORDS];
   RenderOpsPendingState pendingState;
   BitVector *contextKinds;
   bool guard;
   bool rendererActive;
} RenderOpsState;

static_assert(offsetof(RenderOpsState, featureMask) == 4096, "the table page is alone");

#ifdef __cplusplus
extern "C" {
#endif

extern RenderOpsState renderOpsState;
extern const RenderOps QELRenderGuardOps;
extern const RenderOps qelBasicOps;

/* Installation. */
void QELRenderOps_PowerOn(void);
void QELRenderOps_PowerOff(void);
void QELRenderOps_Install(const RenderOps *ops);
void QELRenderOps_Set(const RenderOps *ops);
void QELRenderOps_Clear(void);
void QELRenderOps_SetGuardMode(bool on);
void QELRenderOps_UpdateFeatureFlags(void);
const RenderOps *QELRenderOps_Installed(void);
bool QELRenderOps_HasFeatureBit(uint32_t bit);

/* Renderer-switch request state. */
uint32_t QELRenderRecord_GetRequestedMode(void);
void QELRenderRecord_RequestRendererSwitch(uint32_t mode);
bool QELRenderRecord_SwitchPending(void);
void QELRenderRecord_Switch(void);
void QELRenderRecord_CheckWrite(uint32_t sid, uint32_t flags);

/* Ids and surfaces. */
bool QELRenderOps_IdAllocatorInit(RenderOpsIdAllocator *ids, uint32_t size, uint32_t maxSize);
void QELRenderOps_IdAllocatorDestroy(RenderOpsIdAllocator *ids);
uint32_t QELRenderOps_AllocSurfaceId(RenderOpsIdAllocator *ids);
void QELRenderOps_FreeSurfaceId(RenderOpsIdAllocator *ids, uint32_t id);
uint32_t QELRenderOps_DefineSurface(const RenderOps *ops, uint16_t bindFlags, uint32_t usage,
                                    uint32_t dimension, uint16_t miscFlags, uint32_t qelType,
                                    uint32_t format, uint32_t numMipLevels,
                                    uint32_t multisampleCount, uint32_t multisamplePattern,
                                    uint32_t qualityLevel, uint64_t size, uint32_t depth,
                                    uint32_t arraySize, uint32_t bufferByteStride);
uint32_t QELRenderOps_DefineSurfaceFromRecord(const RenderOps *ops, const RenderOpsSurface *rec);
void QELRenderOps_DestroySurface(const RenderOps *ops, uint32_t sid);
const RenderOpsSurface *QELRenderOps_GetSurface(uint32_t sid);

/* Mapping. */
void *QELRenderOps_MapImage(const RenderOps *ops, const RenderOpsImageId *image, uint32_t flags,
                            RenderOpsMappedImage *mapped);
void *QELRenderOps_MapBox(const RenderOps *ops, const RenderOpsImageId *image,
                          const SVGA3dBox *box, uint32_t flags, RenderOpsMappedImage *mapped);
void QELRenderOps_EndImageAccess(const RenderOps *ops, RenderOpsMappedImage *mapped);
void QELRenderOps_UnmapImage(const RenderOps *ops, RenderOpsMappedImage *mapped);
void *QELRenderOps_MapSurfaceImage(const RenderOpsImageId *image, uint32_t flags,
                                   RenderOpsMappedImage *mapped);
void QELRenderOps_UnmapSurfaceImage(RenderOpsMappedImage *mapped);
void *QELRenderOps_MapRegion(const RenderOpsImageId *image, const SVGA3dBox *box, uint32_t flags,
                             RenderOpsMappedImage *mapped);
void QELRenderOps_UnmapRegion(RenderOpsMappedImage *mapped);

/* Fences. */
uint64_t QELRenderOps_IssueFence(void);
void QELRenderOps_WaitForFence(uint64_t n);
bool QELRenderOps_FencePassed(uint64_t n);
void QELRenderOps_SyncSurfaceForMap(uint32_t sid, uint32_t *flags, bool noWait);
void QELRenderOps_RetireFences(void);

/* Generic operations, each through the table it is given. */
void QELRenderOps_GenericZeroSurface(const RenderOps *ops, uint32_t sid);
void QELRenderOps_GenericFillSurfaceOnes(const RenderOps *ops, const RenderOpsImageId *image);
void QELRenderOps_GenericIntraSurfaceCopy(const RenderOps *ops, const RenderOpsImageId *image,
                                          const SVGA3dCopyBox *box);
void QELRenderOps_GenericStretchBlt(const RenderOps *ops, const RenderOpsImageId *src,
                                    const RenderOpsImageId *dst, const Rect *srcRect,
                                    const Rect *dstRect, uint32_t filter);
void QELRenderOps_GenericWindowScaleBlt(const RenderOps *ops, const RenderOpsImageId *src,
                                        const RenderOpsImageId *dst, const SVGA3dBox *srcBox,
                                        const SVGA3dBox *dstBox, const Rect *clip);
void QELRenderOps_GenericPaletteBlt(const RenderOps *ops, const RenderOpsImageId *src,
                                    const RenderOpsImageId *palette,
                                    const RenderOpsImageId *dst, const RenderOpsPaletteBlt *blt);
void QELRenderOps_GenericColorFill(const RenderOps *ops, const RenderOpsImageId *image,
                                   uint32_t color, const RenderOpsArea *area);
void QELRenderOps_GenericApplyColorKey(const RenderOps *ops, const RenderOpsImageId *dst,
                                       const RenderOpsImageId *key, const RenderOpsImageId *src,
                                       uint32_t keyValue, const RenderOpsPoint *srcPoint,
                                       const Rect *dstRect);
void QELRenderOps_GenericGetChangeMap(const RenderOps *ops, const RenderOpsImageId *dst,
                                      const RenderOpsImageId *src, const Region *region,
                                      int32_t *format, void *out, uint32_t outSize,
                                      uint32_t *written, void *hostPixels, uint64_t unused,
                                      uint32_t hostPitch);
void QELRenderOps_GenericWriteImage(const RenderOps *ops, const SVGA3dSurfaceImage *host,
                                    const RenderOpsImageId *dst, uint32_t flags,
                                    const SVGA3dCopyBox *box);
void QELRenderOps_GenericReadImage(const RenderOps *ops, const RenderOpsImageId *src,
                                   const SVGA3dSurfaceImage *host, const SVGA3dCopyBox *box);

/* Shadow surfaces through a given table. */
uint32_t QELRenderOps_DefineShadowSurface(const RenderOps *ops, int32_t index, uint32_t srcSid,
                                          uint32_t qelType);
void QELRenderOps_DestroyShadowSurface(const RenderOps *ops, int32_t index);
void QELRenderOps_UpdateShadowSurface(const RenderOps *ops, int32_t index, uint32_t srcSid);
void *QELRenderOps_MapShadowSurface(const RenderOps *ops, RenderOpsMappedImage *mapped);
void QELRenderOps_UnmapShadowSurface(const RenderOps *ops, RenderOpsMappedImage *mapped);

/* Shadow surfaces through the installed table. */
const RenderOpsShadow *QELRenderOps_GetShadow(int32_t index);
int32_t QELRenderOps_CreateShadow(uint32_t srcSid, uint32_t qelType);
void QELRenderOps_DeleteShadow(int32_t index);
void QELRenderOps_RefreshShadow(int32_t index, uint32_t srcSid);
bool QELRenderOps_ShadowReady(int32_t index);
void QELRenderOps_WaitShadow(int32_t index);
bool QELRenderOps_ShadowMatches(int32_t index, uint32_t sid);
void *QELRenderOps_MapShadowMip(int32_t index, uint32_t mip, uint32_t face,
                                RenderOpsMappedImage *mapped);
void QELRenderOps_UnmapShadow(RenderOpsMappedImage *mapped);
void QELRenderOps_ReadShadow(int32_t index, void *host);

/* Further operations. */
void QELRenderOps_CopyOrStretch(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                                const Rect *srcRect, const Rect *dstRect, uint32_t filter);
void QELRenderOps_CallReadImage(const RenderOps *ops, const RenderOpsImageId *image,
                                const SVGA3dSurfaceImage *host, const SVGA3dCopyBox *box);
void QELRenderOps_ReadImage(const RenderOpsImageId *image, const SVGA3dSurfaceImage *host,
                            const SVGA3dCopyBox *box);
void QELRenderOps_WriteImageDiscard(const RenderOps *ops, const SVGA3dSurfaceImage *host,
                                    const RenderOpsImageId *image, uint32_t flags,
                                    const SVGA3dCopyBox *box);
void QELRenderOps_WriteImageDiscardInstalled(const SVGA3dSurfaceImage *host,
                                             const RenderOpsImageId *image, uint32_t flags,
                                             const SVGA3dCopyBox *box);
void QELRenderOps_ReadWholeImage(uint32_t sid, void *hostData, uint32_t hostPitch);
void QELRenderOps_ReadbackByDraw(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e,
                                 uint64_t f);
void QELRenderOps_UploadByDraw(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e,
                               uint64_t f);
void QELRenderOps_TileMaskToRegion(const Rect *clip, const struct TileMask *mask, Region *region);
bool QELRenderOps_FormatsCopyCompatible(uint32_t a, uint32_t b);
bool QELRenderOps_CanMapBox(uint32_t sid);
bool QELRenderOps_CanMapBox2D(uint32_t sid);

/* Contexts. */
int32_t QELRenderOps_DefineContext(bool internal, uint64_t arg);
void QELRenderOps_DestroyContext(int32_t cid);
void QELRenderOps_DestroyDefaultContext(void);
uint32_t QELRenderOps_GetContextKind(int32_t cid);
void QELRenderOps_InitContextState(uint32_t *ctxState, RenderOpsPendingState *pending);
void QELRenderOps_ResetPendingState(RenderOpsPendingState *pending);

/* Capability records. */
void QELRenderCaps_ToCapsDesc(SVGA3dCapsDesc *desc, const RenderOpsCaps *caps, bool roundUp);
void QELRenderCaps_ToDevCaps(SVGA3dDevCaps *devCaps, const RenderOpsCaps *caps);
void QELRenderCaps_Log(const RenderOpsCaps *caps);
bool QELRenderCaps_Compare(const RenderOpsCaps *a, const RenderOpsCaps *b);
void QELRenderCaps_LogDiff(const RenderOpsCaps *a, const RenderOpsCaps *b);

/* The CPU renderer's storage, for tests and the presentation. */
void *QELBasicOps_SurfaceBlock(uint32_t sid);
/*
 * Makes the CPU surface sid show store's bytes as its block (its own block
 * is given back), holding the store until the surface goes. False, and
 * nothing changed, when sid is no CPU surface or the store is too small.
 */
bool QELBasicOps_AdoptStore(uint32_t sid, struct PixelStore *store);
/* True while the CPU renderer is the installed one. */
bool QELBasicOps_IsInstalled(void);
/* The store a CPU surface shows, or NULL for a block of its own. */
struct PixelStore *QELBasicOps_SurfaceStore(uint32_t sid);

#ifdef __cplusplus
}
#endif
