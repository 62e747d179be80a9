/*
 * qelRecordOps.h --
 *
 *    Record writers: render operations turned into a stream of records
 *    through a caller's write function, so a sequence of renderer calls
 *    can be stored and replayed. Records are little-endian 32-bit words:
 *
 *      SVGA3D command:  id (1040 and up), body length in words, body
 *      own record:      0, opcode, body of a fixed layout per opcode
 *
 *    The writers keep no buffer; one writer object belongs to one thread.
 */
#pragma once

#include <stdint.h>

#include "renderOps.h"
#include "swb.h"

typedef void (*RenderRecordWriteFn)(const void *bytes, uint32_t count);

struct RenderRecordWriter {
   RenderRecordWriteFn write;
   uint64_t value;       /* copied from the template */
   int32_t context;      /* current DX context, -1 none */
   uint32_t depth;       /* operations in progress */
   uint8_t flag;
};

/* Own record opcodes. */
enum {
   RENDER_RECORD_OWN_SELECT_CONTEXT = 15,
   RENDER_RECORD_OWN_MARKER = 19,
   RENDER_RECORD_OWN_DX_SHADER_DEFINE = 13,
   RENDER_RECORD_OWN_DX_SHADER_DESTROY = 14,
   RENDER_RECORD_OWN_QUERY_DESTROY = 17,
   RENDER_RECORD_OWN_STRETCH_BLT = 32,
   RENDER_RECORD_OWN_COLOR_FILL = 26,
   RENDER_RECORD_OWN_BIT_BLT = 27,
   RENDER_RECORD_OWN_FILL_ONES = 55,
   RENDER_RECORD_OWN_QUERY_RESULT = 16,
   RENDER_RECORD_OWN_QUERY_DEFINE = 18,
   RENDER_RECORD_OWN_PALETTE_BLT = 21,
   RENDER_RECORD_OWN_STREAM_OUTPUT_STATE = 22,
   RENDER_RECORD_OWN_UPLOAD = 23,
   RENDER_RECORD_OWN_ALPHA_BLEND = 28,
   RENDER_RECORD_OWN_COLOR_KEY = 29,
   RENDER_RECORD_OWN_STREAM_OUTPUT_DEFINE = 30,
   RENDER_RECORD_OWN_WINDOW_SCALE_BLT = 35,
   RENDER_RECORD_OWN_WRITE_IMAGE = 36,
   RENDER_RECORD_OWN_COPY_REGION_NO_CONTEXT = 48,
};

/*
 * Host operations, in the order of their RenderOps slots, each written as
 * one record whose body is the operation's arguments as 32-bit words.
 */
typedef enum RenderRecordHostOp {
   RENDER_RECORD_HOST_BIT_BLT,
   RENDER_RECORD_HOST_TRANSPARENCY_BLT,
   RENDER_RECORD_HOST_STRETCH_BLT,
   RENDER_RECORD_HOST_COLOR_FILL,
   RENDER_RECORD_HOST_ALPHA_BLEND,
   RENDER_RECORD_HOST_GAMMA_BLEND,
   RENDER_RECORD_HOST_DRAW,
   RENDER_RECORD_HOST_DRAW_INDEXED,
   RENDER_RECORD_HOST_DRAW_INSTANCED,
   RENDER_RECORD_HOST_DRAW_INSTANCED_INDIRECT,
   RENDER_RECORD_HOST_DRAW_INDEXED_INSTANCED,
   RENDER_RECORD_HOST_DRAW_INDEXED_INSTANCED_INDIRECT,
   RENDER_RECORD_HOST_DRAW_AUTO,
   RENDER_RECORD_HOST_DISPATCH,
   RENDER_RECORD_HOST_DISPATCH_INDIRECT,
   RENDER_RECORD_HOST_SET_RESOURCE_MIN_LOD,
   RENDER_RECORD_HOST_CLEAR_RTV,
   RENDER_RECORD_HOST_CLEAR_RTV_REGION,
   RENDER_RECORD_HOST_CLEAR_DSV,
   RENDER_RECORD_HOST_CLEAR_UAV_UINT,
   RENDER_RECORD_HOST_CLEAR_UAV_FLOAT,
   RENDER_RECORD_HOST_CLEAR_UAV_REGION,
   RENDER_RECORD_HOST_SET_UAV_COUNTER,
   RENDER_RECORD_HOST_COPY_STRUCTURE_COUNT,
   RENDER_RECORD_HOST_COPY_REGION,
   RENDER_RECORD_HOST_COPY_REGION_NO_CONTEXT,
   RENDER_RECORD_HOST_COPY_SURFACE,
   RENDER_RECORD_HOST_COPY_REGION_TO_POINT,
   RENDER_RECORD_HOST_COPY_SURFACE_RAW,
   RENDER_RECORD_HOST_RESOLVE_COPY_NO_CONTEXT,
   RENDER_RECORD_HOST_RESOLVE_COPY,
   RENDER_RECORD_HOST_SURFACE_STRETCH_BLT,
   RENDER_RECORD_HOST_GEN_MIPS,
   RENDER_RECORD_HOST_TRANSFER_FROM_BUFFER,
   RENDER_RECORD_HOST_TRANSFER_FROM_BUFFER_CTX,
   RENDER_RECORD_HOST_DEFINE_SR_VIEW,
   RENDER_RECORD_HOST_DESTROY_SR_VIEW,
   RENDER_RECORD_HOST_DEFINE_RT_VIEW,
   RENDER_RECORD_HOST_DESTROY_RT_VIEW,
   RENDER_RECORD_HOST_DEFINE_DS_VIEW,
   RENDER_RECORD_HOST_DESTROY_DS_VIEW,
   RENDER_RECORD_HOST_DEFINE_UA_VIEW,
   RENDER_RECORD_HOST_DESTROY_UA_VIEW,
   RENDER_RECORD_HOST_DEFINE_ELEMENT_LAYOUT,
   RENDER_RECORD_HOST_DESTROY_ELEMENT_LAYOUT,
   RENDER_RECORD_HOST_DEFINE_BLEND_STATE,
   RENDER_RECORD_HOST_DESTROY_BLEND_STATE,
   RENDER_RECORD_HOST_DEFINE_DEPTH_STENCIL_STATE,
   RENDER_RECORD_HOST_DESTROY_DEPTH_STENCIL_STATE,
   RENDER_RECORD_HOST_DEFINE_RASTERIZER_STATE,
   RENDER_RECORD_HOST_DESTROY_RASTERIZER_STATE,
   RENDER_RECORD_HOST_DEFINE_SAMPLER_STATE,
   RENDER_RECORD_HOST_DESTROY_SAMPLER_STATE,
   RENDER_RECORD_HOST_DESTROY_STREAM_OUTPUT,
   /* Further operations, each named by its record. */
   RENDER_RECORD_HOST_CMD_1255,
   RENDER_RECORD_HOST_CMD_1294,
   RENDER_RECORD_HOST_CMD_1295,
   RENDER_RECORD_HOST_CMD_1299,
   RENDER_RECORD_HOST_CMD_1301,
   RENDER_RECORD_HOST_OWN_37,
   RENDER_RECORD_HOST_OWN_38,
   RENDER_RECORD_HOST_OWN_40,
   RENDER_RECORD_HOST_OWN_50,
   RENDER_RECORD_HOST_OWN_53,
   RENDER_RECORD_HOST_OP_COUNT
} RenderRecordHostOp;

/*
 * Writes one host operation. `args` holds its arguments as words; the count
 * must be the operation's fixed body length, or any count for the operations
 * whose body is open-ended (element layouts, structure-count copies,
 * indirect dispatch). DX operations select `context` first.
 */
void RenderRecord_HostOp(RenderRecordWriter *w, int32_t context, RenderRecordHostOp op,
                         const uint32_t *args, uint32_t count);
/* The fixed body length of a host operation in words (bytes for own records), 0 open. */
uint32_t RenderRecord_HostOpLength(RenderRecordHostOp op);

void RenderRecord_WindowScaleBlt(RenderRecordWriter *w, const RenderOpsImageId *src,
                                 const RenderOpsImageId *dst, const SVGA3dBox *srcBox,
                                 const SVGA3dBox *dstBox, const Rect *clip);
void RenderRecord_PaletteBlt(RenderRecordWriter *w, const RenderOpsImageId *src,
                             const RenderOpsImageId *dst, const RenderOpsImageId *palette,
                             const RenderOpsPaletteBlt *blt);
void RenderRecord_ImageAlphaBlend(RenderRecordWriter *w, const RenderOpsImageId *src,
                                  const RenderOpsImageId *dst, const SVGA3dBox *srcBox,
                                  const SVGA3dBox *dstBox);
void RenderRecord_ApplyColorKey(RenderRecordWriter *w, const RenderOpsImageId *dst,
                                const RenderOpsImageId *key, const RenderOpsImageId *src,
                                uint32_t keyValue, const RenderOpsPoint *srcPoint,
                                const Rect *dstRect);
void RenderRecord_DefineLegacyShader(RenderRecordWriter *w, uint32_t context, uint32_t shaderId,
                                     uint32_t type, const void *bytecode, uint32_t length);
void RenderRecord_DestroyLegacyShader(RenderRecordWriter *w, uint32_t context, uint32_t shaderId,
                                      uint32_t type);
void RenderRecord_DefineQuery(RenderRecordWriter *w, int32_t context, uint32_t queryId,
                              uint32_t type);
void RenderRecord_QueryResult(RenderRecordWriter *w, int32_t context, uint32_t queryId,
                              uint32_t type, uint32_t extra, const void *result);

/* Stream-output definition: up to 512 declarations of 16 bytes, 4 strides. */
struct RenderRecordStreamOutputDecl {
   uint32_t words[4];
};
void RenderRecord_DefineStreamOutput(RenderRecordWriter *w, int32_t context, uint32_t id,
                                     uint32_t numEntries, const uint32_t strides[4],
                                     const RenderRecordStreamOutputDecl *decls,
                                     uint32_t rasterizedStream);

/* Map flag asking the replayer to wait on the image's fence first. */
enum { RENDER_RECORD_MAP_FENCE_WAIT = 4, RENDER_RECORD_EXTRA_NO_WAIT = 2 };

/*
 * Writes the pixels of `box` of an image. `src` is the host image (its
 * format, pitches and memory); rows already packed at the record's pitch go
 * out in one write, else row by row.
 */
void RenderRecord_WriteImage(RenderRecordWriter *w, const RenderOpsImageId *image,
                             const SVGA3dBox *box, const SVGA3dSurfaceImage *src,
                             uint32_t mapFlags, uint32_t extraFlags);
/* Several whole images of one surface, each `imageBytes[i]` long, back to back. */
void RenderRecord_UploadImages(RenderRecordWriter *w, const RenderOpsImageId *image,
                               uint32_t rowPitch, const void *const *images,
                               const uint32_t *imageBytes, uint32_t count);


/*
 * Legacy (fixed-function) device state as the flush reads it. Bindings
 * are {surface id, face, mip}; registers are 16 bytes.
 */
enum {
   RENDER_RECORD_RENDER_TARGETS = 10,
   RENDER_RECORD_RENDER_STATES = 128,
   RENDER_RECORD_RENDER_STATE_DEFAULTS = 99,
   RENDER_RECORD_TEXTURE_STAGES = 32,
   RENDER_RECORD_STAGE_STATES = 33,
   RENDER_RECORD_TRANSFORMS = 15,      /* 1 to 14 are flushed */
   RENDER_RECORD_LIGHTS = 8,
   RENDER_RECORD_LIGHT_WORDS = 29,
   RENDER_RECORD_MATERIAL_WORDS = 17,
   RENDER_RECORD_FLOAT_CONSTS = 256,
   RENDER_RECORD_INT_CONSTS = 16,
   RENDER_RECORD_BOOL_CONSTS = 16,
};

struct RenderRecordLegacyState {
   uint32_t viewport[4];
   uint32_t scissor[4];
   uint32_t depthRange[2];                 /* minimum, maximum (float bits) */
   RenderOpsImageId renderTargets[RENDER_RECORD_RENDER_TARGETS];
   uint32_t renderStates[RENDER_RECORD_RENDER_STATES];
   uint32_t textureStages[RENDER_RECORD_TEXTURE_STAGES][RENDER_RECORD_STAGE_STATES];
   uint32_t materialFace;
   uint32_t material[RENDER_RECORD_MATERIAL_WORDS];
   uint32_t clipPlanes[6][4];
   uint32_t transforms[RENDER_RECORD_TRANSFORMS][16];
   uint32_t lights[RENDER_RECORD_LIGHTS][RENDER_RECORD_LIGHT_WORDS];
   uint32_t lightEnabled[RENDER_RECORD_LIGHTS];
   uint32_t shaders[2];                    /* vertex, pixel */
   uint32_t floatConsts[2][RENDER_RECORD_FLOAT_CONSTS][4];
   uint32_t intConsts[2][RENDER_RECORD_INT_CONSTS][4];
   uint32_t boolConsts[2][RENDER_RECORD_BOOL_CONSTS][4];
   uint8_t reserved[4744];                 /* blocks the flush does not write */
};
static_assert(sizeof(RenderRecordLegacyState) == 20952, "the legacy state record");

/* Legacy dirty mask bits, flushed in this order: */
enum {
   RENDER_RECORD_DIRTY_SHADERS = 0x400,
   RENDER_RECORD_DIRTY_CONSTS = 0x1000,
   RENDER_RECORD_DIRTY_TEXTURE_STATES = 0x20,
   RENDER_RECORD_DIRTY_RENDER_STATES = 0x10,
   RENDER_RECORD_DIRTY_TRANSFORMS = 0x100,
   RENDER_RECORD_DIRTY_LIGHTS = 0x200,
   RENDER_RECORD_DIRTY_MATERIAL = 0x40,
   RENDER_RECORD_DIRTY_RENDER_TARGETS = 0x8,
   RENDER_RECORD_DIRTY_CLIP_PLANES = 0x80,
   RENDER_RECORD_DIRTY_DEPTH_RANGE = 0x4,
   RENDER_RECORD_DIRTY_VIEWPORT = 0x1,
   RENDER_RECORD_DIRTY_SCISSOR = 0x2,
};

struct RenderRecordRange {
   uint16_t first, last;                   /* empty when first > last */
};

struct RenderRecordLegacyDirty {
   uint16_t mask;
   uint8_t shaders;                        /* bit 0 vertex, bit 1 pixel */
   uint8_t lightData;                      /* bit per light */
   uint8_t lightEnable;
   uint16_t transforms;                    /* bit per transform */
   RenderRecordRange consts[2][3];         /* [shader type - 1][kind] */
   uint64_t renderStates[2];               /* states 0-63, 64-127 */
   uint64_t textureStates[RENDER_RECORD_TEXTURE_STAGES];   /* bit per state */
};

void RenderRecord_InitLegacyState(RenderRecordLegacyState *state);
void RenderRecord_ResetLegacyDirty(RenderRecordLegacyDirty *dirty);
void RenderRecord_MarkLegacyDirty(RenderRecordLegacyDirty *dirty);
void RenderRecord_FlushLegacyState(RenderRecordWriter *w, uint32_t context,
                                   const RenderRecordLegacyState *state,
                                   const RenderRecordLegacyDirty *dirty);
/* Kind 0 float, 1 integer, 2 boolean; any other kind ends the program. */
void RenderRecord_WriteShaderConsts(RenderRecordWriter *w, uint32_t context,
                                    const RenderRecordLegacyState *state, uint32_t shaderType,
                                    uint32_t kind, RenderRecordRange range);

/*
 * Legacy draw and clear, each after the legacy state flush. Declarations
 * are 36 bytes, ranges 28 and rectangles 16; `divisors` (one word per
 * declaration) may be null.
 */
void RenderRecord_LegacyDraw(RenderRecordWriter *w, uint32_t context,
                             const RenderRecordLegacyState *state,
                             const RenderRecordLegacyDirty *dirty, const void *decls,
                             uint32_t numDecls, const void *ranges, uint32_t numRanges,
                             const uint32_t *divisors);
void RenderRecord_LegacyClear(RenderRecordWriter *w, uint32_t context,
                              const RenderRecordLegacyState *state,
                              const RenderRecordLegacyDirty *dirty, uint32_t flags,
                              uint32_t color, uint32_t depth, uint32_t stencil, const void *rects,
                              uint32_t numRects);

/* DX context state as the DX flush reads it. */
enum {
   RENDER_RECORD_DX_STAGES = 6,
   RENDER_RECORD_DX_CONSTANT_BUFFERS = 14,
   RENDER_RECORD_DX_RESOURCES = 128,
   RENDER_RECORD_DX_SAMPLERS = 16,
   RENDER_RECORD_DX_VERTEX_BUFFERS = 32,
   RENDER_RECORD_DX_RENDER_TARGETS = 8,
   RENDER_RECORD_DX_UAVIEWS = 8,
   RENDER_RECORD_DX_SO_TARGETS = 4,
   RENDER_RECORD_DX_VIEWPORTS = 16,
};

/* DX dirty mask bits. */
enum {
   RENDER_RECORD_DX_DIRTY_SHADER = 0x1,
   RENDER_RECORD_DX_DIRTY_CONSTANT_BUFFERS = 0x2,
   RENDER_RECORD_DX_DIRTY_RESOURCES = 0x4,
   RENDER_RECORD_DX_DIRTY_SAMPLERS = 0x8,
   RENDER_RECORD_DX_DIRTY_VERTEX_BUFFERS = 0x10,
   RENDER_RECORD_DX_DIRTY_BLEND = 0x40,
   RENDER_RECORD_DX_DIRTY_DEPTH_STENCIL = 0x100,
   RENDER_RECORD_DX_DIRTY_RENDER_TARGETS = 0x400,
   RENDER_RECORD_DX_DIRTY_STREAM_OUTPUT = 0x800,
   RENDER_RECORD_DX_DIRTY_VIEWPORTS = 0x1000,
   RENDER_RECORD_DX_DIRTY_SCISSORS = 0x2000,
   RENDER_RECORD_DX_DIRTY_PREDICATION = 0x4000,
   RENDER_RECORD_DX_DIRTY_UAVIEWS = 0x8000,
   RENDER_RECORD_DX_DIRTY_CS_UAVIEWS = 0x10000,
   RENDER_RECORD_DX_DIRTY_FURTHER_BINDINGS = 0x20000,
};

struct RenderRecordDXBuffer {
   uint32_t sid, offset, size;
};

struct RenderRecordDXStage {
   uint32_t shader;
   RenderRecordDXBuffer constantBuffers[RENDER_RECORD_DX_CONSTANT_BUFFERS];
   uint32_t resources[RENDER_RECORD_DX_RESOURCES];
   uint32_t samplers[RENDER_RECORD_DX_SAMPLERS];
   RenderRecordDXBuffer further[RENDER_RECORD_DX_CONSTANT_BUFFERS];
};

struct RenderRecordDXStreamOutputState {
   uint32_t soid;
   uint32_t offsets[RENDER_RECORD_DX_SO_TARGETS];
};

struct RenderRecordDXState {
   RenderRecordDXStage stages[RENDER_RECORD_DX_STAGES];
   RenderRecordDXBuffer vertexBuffers[RENDER_RECORD_DX_VERTEX_BUFFERS];   /* sid, stride, offset */
   RenderRecordDXBuffer indexBuffer;                                       /* sid, format, offset */
   uint32_t blendState, blendFactor[4], sampleMask;
   uint32_t depthStencilState, stencilRef;
   uint32_t depthStencilView, renderTargets[RENDER_RECORD_DX_RENDER_TARGETS];
   uint32_t uaViews[RENDER_RECORD_DX_UAVIEWS], csUAViews[RENDER_RECORD_DX_UAVIEWS];
   RenderRecordDXBuffer soTargets[RENDER_RECORD_DX_SO_TARGETS];
   RenderRecordDXStreamOutputState streamOutput;
   uint32_t numViewports, viewports[RENDER_RECORD_DX_VIEWPORTS][6];
   uint32_t numScissors, scissors[RENDER_RECORD_DX_VIEWPORTS][4];
   uint32_t predicate, predicateValue;
};

struct RenderRecordDXDirty {
   uint32_t mask;
   uint8_t shaders;                                          /* bit per stage */
   uint16_t constantBuffers[RENDER_RECORD_DX_STAGES];        /* bit per slot */
   uint64_t resources[RENDER_RECORD_DX_STAGES][2];           /* bit per slot */
   uint16_t samplers[RENDER_RECORD_DX_STAGES];
   uint16_t further[RENDER_RECORD_DX_STAGES];
   uint32_t vertexBuffers;
};

void RenderRecord_FlushDXState(RenderRecordWriter *w, int32_t context,
                               const RenderRecordDXState *state, const RenderRecordDXDirty *dirty);

/*
 * The further records with open bodies: six words then `numEntries`
 * 8-byte entries; four words then two word payloads (their counts are the
 * third and fourth words); and an own record of five words then two
 * payloads (counts in its fourth and fifth words).
 */
void RenderRecord_WriteEntries1298(RenderRecordWriter *w, int32_t context, const uint32_t head[5],
                                   const uint64_t *entries, uint32_t numEntries);
void RenderRecord_WritePayloads1302(RenderRecordWriter *w, int32_t context,
                                    const uint32_t head[2], const uint32_t *first,
                                    uint32_t firstWords, const uint32_t *second,
                                    uint32_t secondWords);
void RenderRecord_WritePayloadsOwn56(RenderRecordWriter *w, const uint32_t head[3],
                                     const uint32_t *first, uint32_t firstWords,
                                     const uint32_t *second, uint32_t secondWords);

/* A DX draw or dispatch host operation after the DX state flush. */
void RenderRecord_DXDraw(RenderRecordWriter *w, int32_t context, const RenderRecordDXState *state,
                         const RenderRecordDXDirty *dirty, RenderRecordHostOp op,
                         const uint32_t *args, uint32_t count);

void RenderRecordWriter_Init(RenderRecordWriter *w, uint8_t flag,
                             const RenderRecordWriter *templ);
void RenderRecord_SelectContext(RenderRecordWriter *w, int32_t context);
void RenderRecord_Marker(RenderRecordWriter *w, const char *text);

void RenderRecord_DefineRenderSurface(RenderRecordWriter *w, uint32_t sid, uint16_t bindFlags,
                                      uint32_t usage, uint32_t dimension, uint16_t miscFlags,
                                      uint32_t format, uint32_t numMipLevels,
                                      uint32_t multisampleCount, uint32_t multisamplePattern,
                                      uint32_t qualityLevel, uint32_t width, uint32_t height,
                                      uint32_t depth, uint32_t arraySize,
                                      uint32_t bufferByteStride);
void RenderRecord_DestroyRenderSurface(RenderRecordWriter *w, uint32_t sid);
void RenderRecord_DefineContext(RenderRecordWriter *w, uint32_t context, bool dx);
void RenderRecord_DestroyContext(RenderRecordWriter *w, uint32_t context, bool dx);
void RenderRecord_ImageCopy(RenderRecordWriter *w, const RenderOpsImageId *src,
                            const RenderOpsImageId *dst, const SVGA3dCopyBox *box);
/* The same record as ImageCopy: the replayer copies exactly either way. */
void RenderRecord_ImageCopyExact(RenderRecordWriter *w, const RenderOpsImageId *src,
                                 const RenderOpsImageId *dst, const SVGA3dCopyBox *box);
void RenderRecord_IntraSurfaceCopy(RenderRecordWriter *w, const RenderOpsImageId *image,
                                   const SVGA3dCopyBox *box);
void RenderRecord_ImageStretchBltBoxes(RenderRecordWriter *w, const RenderOpsImageId *src,
                                       const RenderOpsImageId *dst, const SVGA3dBox *srcBox,
                                       const SVGA3dBox *dstBox, uint32_t mode);
void RenderRecord_ImageStretchBlt(RenderRecordWriter *w, const RenderOpsImageId *src,
                                  const RenderOpsImageId *dst, const Rect *srcRect,
                                  const Rect *dstRect, uint32_t filter);
void RenderRecord_ImageBitBlt(RenderRecordWriter *w, const RenderOpsImageId *src,
                              const RenderOpsImageId *dst, uint16_t rop,
                              const SVGA3dCopyBox *box);
void RenderRecord_ImageColorFill(RenderRecordWriter *w, const RenderOpsImageId *image,
                                 uint32_t color, const RenderOpsArea *area);
void RenderRecord_FillSurfaceOnes(RenderRecordWriter *w, const RenderOpsImageId *image);
void RenderRecord_GenerateMipmaps(RenderRecordWriter *w, uint32_t sid, uint32_t filter);
void RenderRecord_DefineDXShader(RenderRecordWriter *w, int32_t context, uint32_t shaderId,
                                 uint32_t type, const void *bytecode, uint32_t length);
void RenderRecord_DestroyDXShader(RenderRecordWriter *w, int32_t context, uint32_t shaderId);
void RenderRecord_BeginQuery(RenderRecordWriter *w, int32_t context, uint32_t queryId);
void RenderRecord_EndQuery(RenderRecordWriter *w, int32_t context, uint32_t queryId);
void RenderRecord_DestroyQuery(RenderRecordWriter *w, int32_t context, uint32_t queryId);
void RenderRecord_Draw(RenderRecordWriter *w, int32_t context, uint32_t vertexCount,
                       uint32_t startVertex);
void RenderRecord_DrawIndexed(RenderRecordWriter *w, int32_t context, uint32_t indexCount,
                              uint32_t startIndex, int32_t baseVertex);

/* The screen listener: nothing happens unless a recording runs. */
void RenderRecord_OnScreenEvent(const SWBScreen *screen, uint32_t flags);
