/*
 * shim3D.h --
 *
 *    Records that the Shim3D layer shares with the renderers and with the
 *    built-in shader generators: the dirty-state block (what changed in a
 *    3D context since a backend last consumed it; the GL renderer keeps its
 *    own copy and marks it after its internal draws so the next guest draw
 *    resends its state) and the vertex element layout. The layer itself
 *    keeps its own tables; only the records that cross module lines are
 *    laid out here.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
   SHIM3D_NUM_STAGES = 6,
   SHIM3D_NUM_LEGACY_STAGES = 3,
};

/* Dirty flags, bit n = what changed. */
enum {
   SHIM3D_DIRTY_VIEWPORTS = 1u << 0,
   SHIM3D_DIRTY_SCISSORS = 1u << 1,
   SHIM3D_DIRTY_RENDER_TARGETS = 1u << 2,
   SHIM3D_DIRTY_RENDER_STATES = 1u << 3,
   SHIM3D_DIRTY_SHADERS = 1u << 4,
   SHIM3D_DIRTY_LEGACY_CONSTANTS = 1u << 5,
   SHIM3D_DIRTY_INPUT_ASSEMBLY = 1u << 6,
   SHIM3D_DIRTY_ELEMENT_LAYOUT = 1u << 7,
   SHIM3D_DIRTY_TOPOLOGY = 1u << 8,
   SHIM3D_DIRTY_SHADER_RESOURCES = 1u << 9,
   SHIM3D_DIRTY_STREAM_OUTPUT = 1u << 10,
   SHIM3D_DIRTY_PREDICATION = 1u << 11,
   SHIM3D_DIRTY_BLEND_STATE = 1u << 12,
   SHIM3D_DIRTY_SAMPLERS = 1u << 13,
   SHIM3D_DIRTY_CONSTANT_BUFFERS = 1u << 14,
   SHIM3D_DIRTY_UA_VIEWS = 1u << 15,
   SHIM3D_DIRTY_COMPUTE_UA_VIEWS = 1u << 16,
   SHIM3D_DIRTY_SHADER_INTERFACES = 1u << 17,
   SHIM3D_DIRTY_ALL_FLAGS = 0x3FFFF,
};

/* A range of constants; empty when first > last. */
/*
 * What the running backend can do, filled by its GetCaps slot into a
 * cleared record: thirteen flag bytes, then two floats.
 */
typedef struct Shim3DCaps {
   uint8_t hasAlphaTest;
   uint8_t hasPointSprites;
   uint8_t hasPointFill;
   uint8_t hasPointDepthBias;
   uint8_t nativeFrontFace;        /* the backend reads the front face as a boolean */
   uint8_t useQuadBuffers;
   uint8_t detectKnownShaders;
   uint8_t packedDeclarations;
   uint8_t explicitVaryingLayout;
   uint8_t fixupBumpFormats;
   uint8_t blitRGBA;
   uint8_t wantsSPIRV;
   uint8_t convertIntegerInputs;
   float maxAliasedLineWidth;
   float maxSmoothLineWidth;
} Shim3DCaps;

typedef struct Shim3DDirtyRange {
   uint8_t first;
   uint8_t last;
} Shim3DDirtyRange;

typedef struct Shim3DStageDirtyMasks {
   uint16_t constantBuffers;
   uint16_t samplers;
   uint8_t interfacesChanged;   /* bit 0 */
   uint64_t resources[2];       /* shader-resource slots 0-63, 64-127 */
} Shim3DStageDirtyMasks;

typedef struct Shim3DDirtyState {
   uint32_t flags;
   uint8_t stageMask;
   uint8_t vertexBufferCount;
   uint8_t renderTargetCount;
   uint8_t uaViewCount;
   uint8_t viewportCount;
   uint8_t scissorCount;
   uint8_t computeUAViewCount;
   uint64_t renderStates;
   Shim3DDirtyRange floatConstants[SHIM3D_NUM_LEGACY_STAGES];
   Shim3DDirtyRange intConstants[SHIM3D_NUM_LEGACY_STAGES];
   Shim3DDirtyRange boolConstants[SHIM3D_NUM_LEGACY_STAGES];
   Shim3DDirtyRange stateRefs[SHIM3D_NUM_LEGACY_STAGES];
   Shim3DStageDirtyMasks stages[SHIM3D_NUM_STAGES];
} Shim3DDirtyState;

void Shim3D_SetAllDirty(Shim3DDirtyState *dirty);

/* The sRGB twin of a format; formats without one come back unchanged. */
uint32_t Shim3D_SRGBFormat(uint32_t format);


#define SHIM3D_MAX_ELEMENTS 32

/* One vertex element: six words, in the order the host defines them. */
typedef struct Shim3DInputElement {
   uint32_t inputSlot;
   uint32_t alignedByteOffset;
   uint32_t format;            /* SVGA3dSurfaceFormat */
   uint32_t inputSlotClass;    /* 0: per vertex */
   uint32_t instanceStepRate;
   uint32_t inputRegister;
} Shim3DInputElement;

/*
 * A vertex element layout (memory kind "Shim3DContext"). Layouts defined
 * by the guest fill every field and set definedByGuest; the built-in
 * layouts fill only the elements and the count.
 */
typedef struct Shim3DElementLayout {
   Shim3DInputElement elements[SHIM3D_MAX_ELEMENTS];
   uint32_t slotMask;          /* bit (input slot & 31) per element */
   uint8_t count;
   uint8_t highestRegister;
   uint8_t definedByGuest;
} Shim3DElementLayout;

static_assert(sizeof(Shim3DInputElement) == 24, "six words per element");
static_assert(offsetof(Shim3DElementLayout, slotMask) == 768, "mask after 32 elements");
static_assert(offsetof(Shim3DElementLayout, count) == 772, "count after the mask");


/*
 * The render-state block of a context: 37 states by index (the bit of
 * each in the dirty render-state mask), laid out in the order below.
 */
enum {
   SHIM3D_RS_ZENABLE = 0,
   SHIM3D_RS_ZWRITEENABLE = 1,
   SHIM3D_RS_ALPHATESTENABLE = 2,
   SHIM3D_RS_STENCILENABLE = 3,
   SHIM3D_RS_POINTSPRITEENABLE = 4,
   SHIM3D_RS_STENCILREF = 5,
   SHIM3D_RS_STENCILMASK = 6,
   SHIM3D_RS_STENCILWRITEMASK = 7,
   SHIM3D_RS_FILLMODE = 8,
   SHIM3D_RS_LINEPATTERN = 9,
   SHIM3D_RS_CULLMODE = 10,
   SHIM3D_RS_ZFUNC = 11,
   SHIM3D_RS_ALPHAFUNC = 12,
   SHIM3D_RS_STENCILFUNC = 13,
   SHIM3D_RS_STENCILFAIL = 14,
   SHIM3D_RS_STENCILZFAIL = 15,
   SHIM3D_RS_STENCILPASS = 16,
   SHIM3D_RS_ALPHAREF = 17,
   SHIM3D_RS_FRONTWINDING = 18,
   SHIM3D_RS_SCISSORTESTENABLE = 19,
   SHIM3D_RS_CCWSTENCILFUNC = 20,
   SHIM3D_RS_CCWSTENCILFAIL = 21,
   SHIM3D_RS_CCWSTENCILZFAIL = 22,
   SHIM3D_RS_CCWSTENCILPASS = 23,
   SHIM3D_RS_SLOPESCALEDEPTHBIAS = 24,
   SHIM3D_RS_DEPTHBIAS = 25,
   SHIM3D_RS_MULTISAMPLEAA = 26,
   SHIM3D_RS_MULTISAMPLEMASK = 27,
   SHIM3D_RS_LINEWIDTH = 28,
   SHIM3D_RS_DEPTHCLIPENABLE = 29,
   SHIM3D_RS_PIXELATHALFINTEGER = 30,
   SHIM3D_RS_PRIMITIVERESTARTENABLE = 31,
   SHIM3D_RS_PRIMITIVERESTARTINDEX = 32,
   SHIM3D_RS_DEPTHBIASCLAMP = 33,
   SHIM3D_RS_PROVOKINGVERTEXLAST = 34,
   SHIM3D_RS_LINEMODE = 35,
   SHIM3D_RS_FORCEDSAMPLECOUNT = 36,
   SHIM3D_RS_COUNT = 37,
};

typedef struct Shim3DLinePattern {
   uint8_t enable;
   uint8_t repeatMinusOne;
   uint16_t pattern;
} Shim3DLinePattern;

typedef struct Shim3DRenderStates {
   uint8_t zEnable;
   uint8_t zWriteEnable;
   uint8_t zFunc;
   uint8_t stencilEnable;
   uint32_t stencilMask;
   uint32_t stencilWriteMask;
   uint8_t stencilFail;
   uint8_t stencilZFail;
   uint8_t stencilPass;
   uint8_t stencilFunc;
   uint8_t ccwStencilFail;
   uint8_t ccwStencilZFail;
   uint8_t ccwStencilPass;
   uint8_t ccwStencilFunc;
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
   Shim3DLinePattern linePattern;
   uint8_t forcedSampleCount;
   uint8_t lineMode;              /* 0 aliased, 1 multisample, 2 smooth */
   uint8_t alphaTestEnable;
   uint8_t pointSpriteEnable;
   uint32_t stencilRef;
   uint8_t alphaFunc;
   uint32_t alphaRef;
   uint32_t multiSampleMask;
   uint8_t pixelAtHalfInteger;
   uint8_t primitiveRestartEnable;
   uint32_t primitiveRestartIndex;
   uint8_t multiSampleAA;
   float blendFactor[4];
} Shim3DRenderStates;

enum {
   SHIM3D_NUM_RENDER_TARGETS = 8,
   SHIM3D_NUM_UA_VIEWS = 64,
   SHIM3D_NUM_VIEWPORTS = 16,
   SHIM3D_NUM_SRVS = 128,
   SHIM3D_NUM_SAMPLERS = 16,
   SHIM3D_NUM_CONSTANT_BUFFERS = 16,
   SHIM3D_NUM_VERTEX_BUFFERS = 32,
   SHIM3D_NUM_SO_TARGETS = 4,
   SHIM3D_NUM_STATE_REFS = 184,
   SHIM3D_NUM_INTERFACES = 253,
};

typedef struct Shim3DViewport {
   float x, y, width, height, minDepth, maxDepth;
} Shim3DViewport;

typedef struct Shim3DScissor {
   int32_t left, top, right, bottom;
} Shim3DScissor;

typedef struct Shim3DShaderBinding {
   int32_t id;              /* -1: none */
   uint32_t spare32;
   uint64_t spare64;
} Shim3DShaderBinding;

/* One vertex-buffer binding of a context. */
typedef struct Shim3DVertexBuffer {
   int32_t surfaceId;          /* -1: unbound */
   int32_t stride;
   int32_t offset;
   uint32_t reserved;
} Shim3DVertexBuffer;

#define SHIM3D_MAX_VERTEX_BUFFERS 32
#define SHIM3D_MAX_SO_TARGETS 4

typedef struct Shim3DIndexBuffer {
   int32_t sid;
   uint32_t indexSize;
   uint32_t offset;
   uint32_t reserved;
   uint32_t format;         /* SVGA3D_R16_UINT or SVGA3D_R32_UINT */
} Shim3DIndexBuffer;

typedef struct Shim3DConstantBuffer {
   int32_t sid;
   uint32_t offset;
   uint32_t size;
} Shim3DConstantBuffer;

typedef struct Shim3DInterfaces {
   uint32_t count;
   uint32_t classInstances[SHIM3D_NUM_INTERFACES];
   uint32_t further[SHIM3D_NUM_INTERFACES];
} Shim3DInterfaces;

struct FFPLegacyState;

/* The resolved pipeline state of a context; every context-bound backend slot reads it. */
typedef struct Shim3DState {
   Shim3DViewport viewports[SHIM3D_NUM_VIEWPORTS];
   Shim3DScissor scissors[SHIM3D_NUM_VIEWPORTS];
   void *renderTargets[SHIM3D_NUM_RENDER_TARGETS];
   void *depthStencil;
   void *uaViews[SHIM3D_NUM_UA_VIEWS];
   int32_t firstUASlot;
   void *computeUAViews[SHIM3D_NUM_UA_VIEWS];
   Shim3DRenderStates rs;
   void *shaderResources[SHIM3D_NUM_STAGES][SHIM3D_NUM_SRVS];
   void *samplers[SHIM3D_NUM_STAGES][SHIM3D_NUM_SAMPLERS];
   Shim3DShaderBinding shaders[SHIM3D_NUM_STAGES];
   float stateRefConstants[SHIM3D_NUM_STAGES][SHIM3D_NUM_STATE_REFS][4];
   const struct FFPLegacyState *legacy;
   const Shim3DElementLayout *elementLayout;
   Shim3DVertexBuffer vertexBuffers[SHIM3D_NUM_VERTEX_BUFFERS];
   Shim3DIndexBuffer indexBuffer;
   uint32_t topology;
   Shim3DConstantBuffer constantBuffers[SHIM3D_NUM_STAGES][SHIM3D_NUM_CONSTANT_BUFFERS];
   int32_t soTargets[SHIM3D_NUM_SO_TARGETS];
   void *streamOut;            /* the backend's stream-output declaration, or null */
   void *blendState;
   int32_t predicateId;
   uint32_t predicateValue;
   Shim3DInterfaces interfaces[SHIM3D_NUM_STAGES];
} Shim3DState;

void Shim3D_ResetDirtyState(Shim3DDirtyState *dirty);
void Shim3D_MergeDirtyState(const Shim3DDirtyState *source, Shim3DDirtyState *destination);
/* A fresh context's state and dirty block (constant ranges empty). */
void Shim3D_InitState(Shim3DState *state, Shim3DDirtyState *dirty);

/*
 * The host's DX pipeline state of a context and its change record, handed
 * to every DX host operation. Object ids are -1 (0xFFFFFFFF) when unbound.
 */
enum {
   DXPIPE_SHADERS = 0x1,
   DXPIPE_CONSTANT_BUFFERS = 0x2,
   DXPIPE_RESOURCES = 0x4,
   DXPIPE_SAMPLERS = 0x8,
   DXPIPE_INPUT_ASSEMBLY = 0x10,
   DXPIPE_LAYOUT = 0x20,
   DXPIPE_TOPOLOGY = 0x40,
   DXPIPE_BLEND = 0x80,
   DXPIPE_DEPTH_STENCIL = 0x100,
   DXPIPE_RASTERIZER = 0x200,
   DXPIPE_RENDER_TARGETS = 0x400,
   DXPIPE_STREAM_OUTPUT = 0x800,
   DXPIPE_VIEWPORTS = 0x1000,
   DXPIPE_SCISSORS = 0x2000,
   DXPIPE_PREDICATION = 0x4000,
   DXPIPE_UA_VIEWS = 0x8000,
   DXPIPE_COMPUTE_UA_VIEWS = 0x10000,
   DXPIPE_INTERFACES = 0x20000,
};

typedef struct DXPipelineStage {
   int32_t shaderId;
   Shim3DConstantBuffer constantBuffers[SHIM3D_NUM_CONSTANT_BUFFERS];
   int32_t shaderResources[SHIM3D_NUM_SRVS];
   int32_t samplers[SHIM3D_NUM_SAMPLERS];
   uint32_t codeSize;          /* bytes of the bound shader's code */
   uint32_t interfaceCount;
   uint32_t classInstances[SHIM3D_NUM_INTERFACES];
   uint32_t further[SHIM3D_NUM_INTERFACES];
} DXPipelineStage;

typedef struct DXPipelineState {
   DXPipelineStage stages[SHIM3D_NUM_STAGES];
   int32_t elementLayoutId;
   struct {
      int32_t sid;
      uint32_t stride;
      uint32_t offset;
   } vertexBuffers[SHIM3D_NUM_VERTEX_BUFFERS];
   struct {
      int32_t sid;
      uint32_t indexSize;
      uint32_t offset;
      uint32_t reserved;
   } indexBuffer;
   uint32_t indexFormat;
   uint32_t topology;
   int32_t blendStateId;
   float blendFactor[4];
   uint32_t sampleMask;
   uint32_t depthStencilStateId;
   uint32_t stencilRef;
   uint32_t rasterizerStateId;
   int32_t depthStencilViewId;
   int32_t renderTargetViewIds[SHIM3D_NUM_RENDER_TARGETS];
   int32_t uaViewIds[SHIM3D_NUM_UA_VIEWS];
   int32_t firstUASlot;
   int32_t computeUAViewIds[SHIM3D_NUM_UA_VIEWS];
   int32_t soTargets[SHIM3D_NUM_SO_TARGETS];
   int32_t streamOutputId;
   Shim3DViewport viewports[SHIM3D_NUM_VIEWPORTS];
   uint8_t numViewports;
   uint8_t numScissorRects;
   Shim3DScissor scissors[SHIM3D_NUM_VIEWPORTS];
   int32_t predicateId;
   uint32_t predicateValue;
} DXPipelineState;

typedef struct DXPipelineStageDirty {
   uint16_t constantBuffers;
   uint16_t samplers;
   uint8_t interfaces;
   uint64_t resources[2];
} DXPipelineStageDirty;

typedef struct DXPipelineDirty {
   uint32_t flags;
   uint8_t stageMask;
   uint8_t vertexBufferCount;
   uint8_t renderTargetCount;
   uint8_t viewportCount;
   uint8_t scissorCount;
   uint8_t uaViewCount;
   uint8_t computeUAViewCount;
   DXPipelineStageDirty stages[SHIM3D_NUM_STAGES];
} DXPipelineDirty;

/* View kinds of the view description and the view cache. */
enum {
   SHIM3D_VIEW_SR = 0,
   SHIM3D_VIEW_RT = 1,
   SHIM3D_VIEW_DS = 2,
   SHIM3D_VIEW_UA = 3,
};

/* Backend view dimensions. */
enum {
   SHIM3D_DIM_BUFFER = 0,
   SHIM3D_DIM_TEXTURE1D = 1,
   SHIM3D_DIM_TEXTURE2D = 2,
   SHIM3D_DIM_TEXTURE3D = 3,
   SHIM3D_DIM_TEXTURECUBE = 4,
   SHIM3D_DIM_BUFFEREX = 5,
};

/* What backend DefineView receives. */
typedef struct Shim3DViewDesc {
   uint32_t kind;
   uint32_t sid;
   uint32_t format;
   uint8_t flag;
   uint32_t dimension;
   uint32_t words[7];
   uint32_t last;
} Shim3DViewDesc;

/* What backend DefineSampler receives. */
typedef struct Shim3DSamplerDesc {
   uint32_t addressU, addressV, addressW;
   uint8_t mipFilter, magFilter, minFilter;   /* 1 point, 2 linear (mip: 0 none) */
   uint8_t compareEnable;
   uint32_t compareFunc;
   float borderColor[4];
   float minLOD, maxLOD, mipLODBias;
   uint32_t maxAnisotropy;
} Shim3DSamplerDesc;

/* One per-target blend record in the SVGA3D layout (12 bytes). */
typedef struct Shim3DBlendTarget {
   uint8_t blendEnable;
   uint8_t srcBlend;
   uint8_t destBlend;
   uint8_t blendOp;
   uint8_t srcBlendAlpha;
   uint8_t destBlendAlpha;
   uint8_t blendOpAlpha;
   uint8_t renderTargetWriteMask;
   uint8_t logicOpEnable;
   uint8_t logicOp;
   uint8_t reserved[2];
} Shim3DBlendTarget;

/*
 * What backend DefineStreamOutput (slot 41) receives: the guest's
 * declaration, up to 512 entries of 16 bytes {output slot, register,
 * component mask byte and three pad bytes, stream}, and up to 4 strides.
 */
typedef struct Shim3DStreamOutputEntry {
   uint32_t outputSlot;
   uint32_t registerIndex;
   uint8_t componentMask;
   uint8_t reserved[3];
   uint32_t stream;
} Shim3DStreamOutputEntry;

typedef struct Shim3DStreamOutputArgs {
   uint32_t elementCount;
   uint32_t strideCount;
   uint32_t rasterizedStream;
   uint32_t strides[4];
   const Shim3DStreamOutputEntry *elements;
} Shim3DStreamOutputArgs;

static_assert(sizeof(Shim3DBlendTarget) == 12, "SVGA3D blend record");

/* What backend DefineSurface receives, in this order. */
typedef struct Shim3DSurfaceDesc {
   uint32_t format;
   uint32_t dimension;
   uint32_t usage;
   uint16_t bindFlags;
   uint16_t miscFlags;
   uint32_t numMipLevels;
   uint32_t multisampleCount;
   uint32_t multisamplePattern;
   uint32_t qualityLevel;
   uint32_t width;
   uint32_t height;
   uint32_t depth;
   uint32_t arraySize;
   uint32_t bufferByteStride;
} Shim3DSurfaceDesc;

struct RenderOpsImageId;
struct SVGA3dBox;
struct SVGA3dCopyBox;
struct SPIRVShaderInfo;

/*
 * The 47 operations a renderer hands to Shim3D_Start. Context-bound slots
 * take the context id, its state and its dirty block first; handles are
 * the backend's opaque pointers, null on failure.
 */
typedef struct Shim3DBackendOps Shim3DBackendOps;
#define SHIM3D_CTX uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty
struct Shim3DBackendOps {
   int32_t (*CreateContext)(uint32_t internal);                                       /* 0 */
   int32_t (*DestroyContext)(uint32_t cid);                                           /* 1 */
   uint32_t (*GetSurfaceDimension)(uint32_t sid);                                     /* 2 */
   void (*CopyRegion)(SHIM3D_CTX, const struct RenderOpsImageId *src,                 /* 3 */
                      const struct RenderOpsImageId *dst, const struct SVGA3dCopyBox *box,
                      uint8_t flag);
   void (*CopySurface)(SHIM3D_CTX, uint32_t srcSid, uint32_t dstSid);                 /* 4 */
   void (*CopyRegionToPoint)(SHIM3D_CTX, const struct RenderOpsImageId *src,          /* 5 */
                             const struct RenderOpsImageId *dst,
                             const struct SVGA3dBox *srcBox, const struct SVGA3dBox *dstBox);
   void (*CopySurfaceRaw)(SHIM3D_CTX, uint32_t srcSid, uint32_t dstSid);              /* 6 */
   void (*ResolveCopy)(SHIM3D_CTX, const struct RenderOpsImageId *src,                /* 7 */
                       const struct RenderOpsImageId *dst, uint32_t value);
   void (*SurfaceStretchBlt)(const struct RenderOpsImageId *src,                      /* 8 */
                             const struct RenderOpsImageId *dst,
                             const struct SVGA3dBox *srcBox, const struct SVGA3dBox *dstBox,
                             uint32_t filter);
   void (*GenerateMipmapsView)(void *view, uint32_t filter);                          /* 9 */
   void (*GenMips)(SHIM3D_CTX, void *view, uint32_t filter);                          /* 10 */
   void (*DestroyShader)(uint32_t shaderId);                                          /* 11 */
   void (*Clear)(SHIM3D_CTX, uint32_t flags, const float *color, float depth,         /* 12 */
                 uint32_t stencil, uint32_t rectCount, const void *rects);
   void (*ClearRenderTargetView)(SHIM3D_CTX, void *view, const float *color);         /* 13 */
   void (*ClearRenderTargetViewRegion)(SHIM3D_CTX, void *view,                        /* 14 */
                                       const struct SVGA3dBox *box, const float *color);
   void (*ClearDepthStencilView)(SHIM3D_CTX, void *view, uint16_t flags,              /* 15 */
                                 uint16_t stencil, float depth);
   void (*ClearUAViewUint)(SHIM3D_CTX, void *view, const uint32_t *values);           /* 16 */
   void (*ClearUAViewFloat)(SHIM3D_CTX, void *view, const float *values);             /* 17 */
   void (*ClearUAViewRegion)(SHIM3D_CTX, void *view, const struct SVGA3dBox *box,     /* 18 */
                             const float *values);
   void (*DefineShaderURGO)(uint32_t stage, uint32_t shaderId, const uint32_t *words, /* 19 */
                            const void *linkage);
   void (*DefineShaderSPIRV)(uint32_t stage, uint32_t shaderId,                       /* 20 */
                             const struct SPIRVShaderInfo *info, const void *linkage,
                             const Shim3DBackendOps *ops);
   void *(*DefineSampler)(const Shim3DSamplerDesc *desc);                             /* 21 */
   void (*DestroySampler)(void *sampler);                                             /* 22 */
   void (*ColorFill)(void *view, uint32_t color, uint16_t ropSelector,                /* 23 */
                     uint16_t ropCode, const void *rect);
   void (*GetCaps)(Shim3DCaps *caps);                                                 /* 24 */
   int32_t (*Draw)(SHIM3D_CTX, uint32_t vertexCount, uint32_t startVertex);           /* 25 */
   int32_t (*DrawIndexed)(SHIM3D_CTX, uint32_t indexCount, uint32_t startIndex,       /* 26 */
                          int32_t baseVertex);
   int32_t (*DrawInstanced)(SHIM3D_CTX, uint32_t vertexCount, uint32_t instanceCount, /* 27 */
                            uint32_t startVertex, uint32_t startInstance);
   int32_t (*DrawInstancedIndirect)(SHIM3D_CTX, uint32_t argSid, uint32_t offset);    /* 28 */
   int32_t (*DrawIndexedInstanced)(SHIM3D_CTX, uint32_t indexCount,                   /* 29 */
                                   uint32_t instanceCount, uint32_t startIndex,
                                   int32_t baseVertex, uint32_t startInstance);
   int32_t (*DrawIndexedInstancedIndirect)(SHIM3D_CTX, uint32_t argSid,               /* 30 */
                                           uint32_t offset);
   int32_t (*DrawAuto)(SHIM3D_CTX);                                                   /* 31 */
   void (*Dispatch)(SHIM3D_CTX, uint32_t x, uint32_t y, uint32_t z);                  /* 32 */
   void (*DispatchIndirect)(SHIM3D_CTX, uint32_t argSid, uint32_t offset);            /* 33 */
   void (*DefineSurface)(uint32_t sid, const void *desc);                             /* 34 */
   void (*DestroySurface)(uint32_t sid);                                              /* 35 */
   void *(*DefineView)(const Shim3DViewDesc *desc);                                   /* 36 */
   int32_t (*DestroyView)(void *view, uint64_t arg);                                  /* 37 */
   void (*SetUAViewCounter)(void *view, uint32_t value);                              /* 38 */
   void (*CopyStructureCount)(void *view, uint32_t dstSid, uint32_t dstOffset);       /* 39 */
   uint32_t (*ReadUAViewCounter)(void *view);                                         /* 40 */
   void *(*DefineStreamOutput)(const void *args);                                     /* 41 */
   int32_t (*DestroyStreamOutput)(void *streamOutput, uint64_t arg);                  /* 42 */
   void (*TransferFromBuffer)(uint32_t srcSid, uint32_t offset, uint32_t rowPitch,    /* 43 */
                              uint32_t slicePitch, const struct RenderOpsImageId *dst,
                              const struct SVGA3dBox *box);
   void (*TransferFromBufferCtx)(SHIM3D_CTX, uint32_t srcSid, uint32_t offset,        /* 44 */
                                 uint32_t rowPitch, uint32_t slicePitch,
                                 const struct RenderOpsImageId *dst,
                                 const struct SVGA3dBox *box);
   void *(*DefineBlendState)(int8_t alphaToCoverage, int8_t independentBlend,         /* 45 */
                             const Shim3DBlendTarget *targets, uint32_t count);
   int32_t (*DestroyBlendState)(void *blendState, uint64_t arg);                      /* 46 */
};
#undef SHIM3D_CTX

#define SHIM3D_BACKEND_SLOTS 47
static_assert(sizeof(Shim3DBackendOps) == SHIM3D_BACKEND_SLOTS * sizeof(void *),
              "47 backend slots");

/* Start and stop, called by a renderer's start and stop operations. */
void Shim3D_Start(const Shim3DBackendOps *ops);
/* Fills a renderer's RenderOps slots that Shim3D's handlers serve. */
void Shim3D_FillRenderOps(struct RenderOps *ops);
void Shim3D_Stop(void);
/* The protected copy of the running backend's table (null when stopped). */
const Shim3DBackendOps *Shim3D_Backend(void);
const Shim3DCaps *Shim3D_Caps(void);
uint32_t Shim3D_DefaultContextId(void);
/* The shader-id map's current size, and one id taken from it. */
uint32_t Shim3D_ShaderIdMapSize(void);
int32_t Shim3D_AllocShaderId(void);
void Shim3D_DestroyShaderId(uint32_t shaderId);

/* Contexts (RenderOps slots 39 and 40). */
int32_t Shim3D_DefineContext(bool internal);
int32_t Shim3D_DestroyContext(uint32_t cid);
/* The state and dirty block of a defined context, null otherwise. */
Shim3DState *Shim3D_ContextState(uint32_t cid);
Shim3DDirtyState *Shim3D_ContextDirty(uint32_t cid);

/* State intake. False when the context is not defined. */
bool Shim3D_ApplyDXState(uint32_t cid, const DXPipelineState *dx, const DXPipelineDirty *changed);

/* Views, state objects, samplers and stream output (the DX host operations). */
int32_t Shim3D_DefineShaderResourceView(uint32_t sid, uint32_t format, uint32_t hostDim,
                                        uint64_t a, uint64_t b);
int32_t Shim3D_DestroyShaderResourceView(uint32_t id, uint64_t arg);
int32_t Shim3D_DefineRenderTargetView(uint32_t sid, uint32_t format, uint32_t hostDim,
                                      uint64_t a, uint32_t arraySize);
int32_t Shim3D_DestroyRenderTargetView(uint32_t id, uint64_t arg);
int32_t Shim3D_DefineDepthStencilView(uint32_t sid, uint32_t format, uint32_t hostDim,
                                      uint32_t mipSlice, uint32_t firstSlice,
                                      uint32_t arraySize, uint8_t flags);
int32_t Shim3D_DestroyDepthStencilView(uint32_t id, uint64_t arg);
int32_t Shim3D_DefineUAView(uint32_t sid, uint32_t format, uint32_t hostDim, uint32_t extra,
                            uint32_t ignored0, uint32_t ignored1, uint64_t a, uint32_t b);
int32_t Shim3D_DestroyUAView(uint32_t id, uint64_t arg);
int32_t Shim3D_DefineElementLayout(const Shim3DInputElement *elements, uint32_t count);
int32_t Shim3D_DestroyElementLayout(uint32_t id);
int32_t Shim3D_DefineBlendState(int8_t alphaToCoverage, int8_t independentBlend,
                                const Shim3DBlendTarget *targets, uint32_t count);
int32_t Shim3D_DestroyBlendState(uint32_t id, uint64_t arg);
uint32_t Shim3D_DefineDepthStencilState(const uint32_t values[16]);
void Shim3D_DestroyDepthStencilState(uint32_t id);
/* The rasterizer description: 16 words, those at 5, 6 and 11 holding floats. */
uint32_t Shim3D_DefineRasterizerState(const uint32_t values[16]);
void Shim3D_DestroyRasterizerState(uint32_t id);
int32_t Shim3D_DefineSamplerState(uint32_t filterFlags, uint32_t addressU, uint32_t addressV,
                                  uint32_t addressW, uint8_t maxAnisotropy,
                                  uint32_t compareFunc, float mipLODBias,
                                  const float borderColor[4], float minLOD, float maxLOD);
int32_t Shim3D_DestroySamplerState(uint32_t id, uint64_t arg);
void Shim3D_DestroyShader(uint32_t shaderId);
int32_t Shim3D_DefineStreamOutput(const void *args);
int32_t Shim3D_DestroyStreamOutput(uint32_t id, uint64_t arg);
/* The handle or record stored under an id of a table, null when empty or out of range. */
void *Shim3D_LookupObject(uint32_t table, uint32_t id);
enum {
   SHIM3D_TABLE_RT_VIEWS,
   SHIM3D_TABLE_DS_VIEWS,
   SHIM3D_TABLE_SR_VIEWS,
   SHIM3D_TABLE_UA_VIEWS,
   SHIM3D_TABLE_SAMPLERS,
   SHIM3D_TABLE_STREAM_OUTPUTS,
   SHIM3D_TABLE_ELEMENT_LAYOUTS,
   SHIM3D_TABLE_BLEND_STATES,
   SHIM3D_NUM_TABLES,
};

/* The slots from Draw to DispatchIndirect, which both 3D renderers leave to Shim3D. */
#define SHIM3D_RENDEROPS_DRAW_SLOTS \
   .Draw = Shim3D_Draw, \
   .DrawIndexed = Shim3D_DrawIndexed, \
   .DrawInstanced = Shim3D_DrawInstanced, \
   .DrawInstancedIndirect = Shim3D_DrawInstancedIndirect, \
   .DrawIndexedInstanced = Shim3D_DrawIndexedInstanced, \
   .DrawIndexedInstancedIndirect = Shim3D_DrawIndexedInstancedIndirect, \
   .DrawAuto = Shim3D_DrawAuto, \
   .Dispatch = Shim3D_Dispatch, \
   .DispatchIndirect = Shim3D_DispatchIndirect

/* The slots from ClearRenderTargetView to CopyRegion, which both 3D renderers leave to Shim3D. */
#define SHIM3D_RENDEROPS_CLEAR_SLOTS \
   .ClearRenderTargetView = Shim3D_ClearRenderTargetView, \
   .ClearRenderTargetViewRegion = Shim3D_ClearRenderTargetViewRegion, \
   .ClearDepthStencilView = Shim3D_ClearDepthStencilView, \
   .ClearUAViewUint = Shim3D_ClearUAViewUint, \
   .ClearUAViewFloat = Shim3D_ClearUAViewFloat, \
   .ClearUAViewRegion = Shim3D_ClearUAViewRegion, \
   .SetUAViewCounter = Shim3D_SetUAViewCounter, \
   .CopyStructureCount = Shim3D_CopyStructureCount, \
   .ReadUAViewCounter = Shim3D_ReadUAViewCounter, \
   .CopyRegion = Shim3D_CopyRegion

/* The slots from CopySurface to CopySurfaceRaw, which both 3D renderers leave to Shim3D. */
#define SHIM3D_RENDEROPS_COPY_SLOTS \
   .CopySurface = ShimOpsCopySurfaceSlot, \
   .CopyRegionToPoint = Shim3D_CopyRegionToPoint, \
   .CopySurfaceRaw = Shim3D_CopySurfaceRaw

/*
 * The slots both 3D renderers leave to Shim3D, from ResolveCopy to
 * DestroyStreamOutput in slot order, as designated initialisers for a
 * RenderOps table (Shim3D_FillRenderOps fills its slots from these groups).
 */
#define SHIM3D_RENDEROPS_SHARED_SLOTS \
   .ResolveCopy = Shim3D_ResolveCopy, \
   .SurfaceStretchBlt = Shim3D_SurfaceStretchBlt, \
   .GenMips = Shim3D_GenMips, \
   .TransferFromBuffer = Shim3D_TransferFromBuffer, \
   .TransferFromBufferCtx = Shim3D_TransferFromBufferCtx, \
   .DefineShaderResourceView = Shim3D_DefineShaderResourceView, \
   .DestroyShaderResourceView = Shim3D_DestroyShaderResourceView, \
   .DefineRenderTargetView = Shim3D_DefineRenderTargetView, \
   .DestroyRenderTargetView = Shim3D_DestroyRenderTargetView, \
   .DefineDepthStencilView = Shim3D_DefineDepthStencilView, \
   .DestroyDepthStencilView = Shim3D_DestroyDepthStencilView, \
   .DefineUAView = Shim3D_DefineUAView, \
   .DestroyUAView = Shim3D_DestroyUAView, \
   .DefineElementLayout = Shim3D_DefineElementLayout, \
   .DestroyElementLayout = Shim3D_DestroyElementLayout, \
   .DefineBlendState = Shim3D_DefineBlendState, \
   .DestroyBlendState = Shim3D_DestroyBlendState, \
   .DefineDepthStencilState = Shim3D_DefineDepthStencilState, \
   .DestroyDepthStencilState = Shim3D_DestroyDepthStencilState, \
   .DefineRasterizerState = Shim3D_DefineRasterizerState, \
   .DestroyRasterizerState = Shim3D_DestroyRasterizerState, \
   .DefineSamplerState = Shim3D_DefineSamplerState, \
   .DestroySamplerState = Shim3D_DestroySamplerState, \
   .DefineShader = Shim3D_DefineShader, \
   .DestroyShader = Shim3D_DestroyShader, \
   .DefineStreamOutput = Shim3D_DefineStreamOutput, \
   .DestroyStreamOutput = Shim3D_DestroyStreamOutput

#ifdef __cplusplus
}
#endif
