/*
 * GLContext.h --
 *
 *    The GL-side state of each SVGA3D context that must not leak into
 *    another one while all of them share one host GL context: guest
 *    queries and their GL query objects (GLQuery), conditional rendering,
 *    transform-feedback capture and stream-output declarations
 *    (GLStreamOut), and the blend-state objects (GLBlendState) applied by
 *    the draw path.
 *
 *    GL thread only, with the renderer's context current; nothing here
 *    locks.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "GLManager.h"
#include "GLSurface.h"
#include "shim3D.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GLTextureView GLTextureView;

enum {
   GLCONTEXTMUX_MAX_CONTEXTS = 512,
   GLQUERY_RING_SIZE = 2048,
   GLQUERY_RING_MASK = 0x7FF,
   GLQUERY_FREE_LIST_SIZE = 1024,
   GLQUERY_NUM_SLOTS = 21,
   GLQUERY_MAX_ACTIVE = 64,
   GLQUERY_NUM_TYPES = 16,
   GLQUERY_RESULT_BYTES = 88,
   GLQUERY_NO_INDEX = 255,
};

#define GLQUERY_NONE 0xFFFFFFFFu

/* SVGA3dQueryType. */
enum {
   GLQUERY_TYPE_OCCLUSION = 0,
   GLQUERY_TYPE_TIMESTAMP = 1,
   GLQUERY_TYPE_TIMESTAMP_DISJOINT = 2,
   GLQUERY_TYPE_PIPELINE_STATS = 3,
   GLQUERY_TYPE_OCCLUSION_PREDICATE = 4,
   GLQUERY_TYPE_SO_STATS = 5,
   GLQUERY_TYPE_SO_OVERFLOW_PREDICATE = 6,
   GLQUERY_TYPE_OCCLUSION64 = 7,
   GLQUERY_TYPE_SO_STATS_STREAM0 = 8,
   GLQUERY_TYPE_SO_OVERFLOW_STREAM0 = 12,
};

typedef enum GLQueryState {
   GLQueryState_Undecided = 0,
   GLQueryState_Hinted = 1,
   GLQueryState_NonZero = 2,
   GLQueryState_Zero = 3,
   GLQueryState_ZeroLastPending = 4,
} GLQueryState;

typedef enum GLQueryCommand {
   GLQueryCommand_Begin = 0,
   GLQueryCommand_End = 1,
   GLQueryCommand_Timestamp = 2,
   GLQueryCommand_GLObject = 3,
   GLQueryCommand_Void = 4,
} GLQueryCommand;

typedef struct GLContextMuxCtx GLContextMuxCtx;
typedef struct GLStreamOut GLStreamOut;

struct GLQuery {
   GLContextMuxCtx *context;
   int32_t state;
   uint8_t result[GLQUERY_RESULT_BYTES];
   uint32_t type;
   uint32_t glId;
   uint32_t slotMask;
   uint16_t outstanding;
   uint8_t begun;
   uint8_t ended;
   uint8_t predicateHint;
   uint8_t pendingIndex;
   uint8_t activeIndex;
};

typedef struct GLQueryRingEntry {
   uint32_t kind;
   union {
      GLQuery *query;
      struct {
         uint32_t glName;
         uint32_t slot;
      };
   };
} GLQueryRingEntry;

typedef struct GLStreamOutTarget {
   GLSurface *buffer;
   uint32_t queryId;
} GLStreamOutTarget;

struct GLContextMuxCtx {
   int32_t refCount;
   uint8_t internal;
   GLQueryRingEntry *ring;
   uint32_t ringHead;
   uint32_t ringCount;
   GLQuery *freeList[GLQUERY_FREE_LIST_SIZE];
   uint32_t freeCount;
   uint16_t slotUsers[GLQUERY_NUM_SLOTS];
   uint32_t *runningObject[GLQUERY_NUM_SLOTS];
   uint32_t lastGLId[GLQUERY_NUM_SLOTS];
   GLQuery *active[GLQUERY_MAX_ACTIVE];
   uint64_t activeMask;
   GLQuery *pending[GLQUERY_MAX_ACTIVE];
   uint64_t pendingMask;
   GLQuery *predicationCache;
   uint8_t conditionalRenderActive;
   uint8_t predicationResult;
   /* The predicate whose conditional rendering a pause ended, to begin again at the resume. */
   GLQuery *pausedPredicate;
   /* UAV writes since the last barrier; recheck: look at every binding again. */
   uint8_t resourcesWritten;
   uint8_t barrierRecheck;
   /* Stream output. */
   GLStreamOut *streamOut;
   uint32_t feedbackObject;
   uint32_t feedbackActive;
   const GLShaderProgram *feedbackProgram;
   uint32_t feedbackMode;
   GLStreamOutTarget boundTargets[4];
   GLSurface *lastTargets[4];
};

typedef struct GLContextMux {
   int32_t currentId;
   Shim3DState *currentShim;
   /* Stands before the table so that the table at id -1 reads as no context. */
   GLContextMuxCtx *noContext;
   GLContextMuxCtx *contexts[GLCONTEXTMUX_MAX_CONTEXTS];
   uint32_t highWater;
} GLContextMux;

extern GLContextMux glContextMux;

/* ---------------------------------------------------------------------- */
/* The context table.                                                      */

void GLContextMux_Init(void);
void GLContextMux_Exit(void);
void GLContextMux_CreateContext(uint32_t id, uint8_t internalFlag);
void GLContextMux_DestroyContext(uint32_t id);
void GLContextMux_FreeCtx(GLContextMuxCtx *ctx);
/* Drops one reference; frees the record at the last. */
void GLContextMux_ReleaseCtx(GLContextMuxCtx *ctx);
/* The record of id (-1 and ids without a record give none). */
GLContextMuxCtx *GLContextMux_Lookup(int32_t id);
/* The record of the current context, or none. */
GLContextMuxCtx *GLContextMux_Current(void);
/*
 * What the context switch does here: pauses the previous context's
 * queries, then makes id (-1: none) and its Shim3D state current.
 */
void GLContextMux_Switch(int32_t id, Shim3DState *shim);
/* Pauses the current context's queries, when there is one: before internal GL work. */
void GLContextMux_PauseCurrent(void);

/* ---------------------------------------------------------------------- */
/* Guest queries.                                                          */

uint32_t GLQuery_Define(uint32_t contextId, uint32_t type, uint32_t flags,
                        const void *initialResult);
uint32_t GLQuery_Create(GLContextMuxCtx *ctx, uint32_t type, uint32_t flags,
                        const void *initialResult);
void GLQuery_Begin(uint32_t id);
void GLQuery_End(uint32_t id);
void GLQuery_GetResult(uint32_t id, void *out);
void GLQuery_Destroy(uint32_t id);
void GLQuery_Abandon(uint32_t id);
/* The record of a query id, or none. */
GLQuery *GLQuery_Lookup(uint32_t id);
/* The result size of a type in bytes (0 for types outside the table). */
uint32_t GLQuery_ResultSize(uint32_t type);

void GLQuery_PauseContext(GLContextMuxCtx *ctx);
void GLQuery_ResumeActive(GLContextMuxCtx *ctx);
uint32_t GLQuery_BeginPredication(GLContextMuxCtx *ctx, GLQuery *query, uint32_t predicateValue,
                                  uint32_t allowConditionalRender);
void GLQuery_EndPredication(GLContextMuxCtx *ctx);

void GLQuery_InitContext(GLContextMuxCtx *ctx);
void GLQuery_ExitContext(GLContextMuxCtx *ctx);
GLQueryRingEntry *GLQuery_PushCommand(GLContextMuxCtx *ctx, uint32_t kind);
void GLQuery_ProcessRing(GLContextMuxCtx *ctx, GLQuery *target, bool flush);
void GLQuery_EndSlots(GLContextMuxCtx *ctx, uint32_t slotMask);
void GLQuery_Reset(GLQuery *query);
void GLQuery_SettleZero(GLQuery *query);
void GLQuery_AddGenerated(GLContextMuxCtx *ctx, uint32_t stream, uint64_t count);
void GLQuery_AddWritten(GLContextMuxCtx *ctx, uint32_t stream, uint64_t count);

/* ---------------------------------------------------------------------- */
/* Stream output.                                                          */

enum { GLSTREAMOUT_MAX_ELEMENTS = 512 };

/* One output element as the guest declares it. */
typedef struct GLStreamOutElement {
   uint32_t outputSlot;
   uint32_t registerIndex;
   uint8_t componentMask;
   uint8_t reserved[3];
   uint32_t stream;
} GLStreamOutElement;

typedef struct GLStreamOutEntry {
   uint8_t reg;
   uint8_t mask;
   uint8_t buffer;
   uint8_t stream;
} GLStreamOutEntry;

struct GLStreamOut {
   uint32_t entryCount;
   uint32_t rasterizedStream;
   uint32_t rasterizedEntryCount;
   uint32_t bufferCount;
   int32_t refCount;
   uint8_t streamOfIndex[4];
   uint8_t slotOfBuffer[4];
   uint8_t streamOfBuffer[4];
   uint16_t entriesPerBuffer[4];
   uint32_t bufferStride[4];
   GLStreamOutEntry *entriesByBuffer;
   GLStreamOutEntry *entriesByStream;
};

GLStreamOut *GLStreamOut_Define(uint32_t elementCount, uint32_t strideCount,
                                uint32_t rasterizedStream, const uint32_t *strides,
                                const GLStreamOutElement *elements);
void GLStreamOut_Release(GLStreamOut *decl);
void GLStreamOut_SetRef(GLStreamOut **slot, GLStreamOut *decl);
void GLStreamOut_BeginDraw(const Shim3DState *shim, const GLShaderProgram *program);
void GLStreamOut_Pause(GLContextMuxCtx *ctx);
void GLStreamOut_SetBufferOffset(uint32_t surfaceId, uint32_t offset);
uint32_t GLStreamOut_GetBufferOffset(uint32_t surfaceId);
void GLStreamOut_DrawAuto(const Shim3DState *shim);
uint32_t GLStreamOut_ResolveOffset(GLSurface *buffer);
void GLStreamOut_DetachQuery(GLSurface *buffer);
void GLStreamOut_ForgetBuffer(GLSurface *buffer);
void GLStreamOut_InitContext(GLContextMuxCtx *ctx);
void GLStreamOut_ExitContext(GLContextMuxCtx *ctx);
uint32_t GLStreamOut_GetFeedbackObject(GLContextMuxCtx *ctx);
uint32_t GLStreamOut_ComponentCount(const GLStreamOutEntry *entry);
uint32_t GLStreamOut_EntriesSize(const GLStreamOutEntry *entries, uint32_t count);
void GLStreamOut_RetireBuffers(GLContextMuxCtx *ctx);
/* The GL primitive mode of an SVGA3D topology for a draw. */
uint32_t GLStreamOut_PrimitiveMode(uint32_t topology);

/*
 * The primitive mode for glBeginTransformFeedback: the guest geometry
 * shader's output, else the hull shader's with tessellation, else the
 * draw topology.
 */
uint32_t GLShader_StreamOutPrimitive(const GLShaderProgram *program, uint32_t topology);

/* ---------------------------------------------------------------------- */
/* Blend-state objects.                                                    */

/* One target of the guest's description, a byte per field. */
typedef struct GLBlendTargetDesc {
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
} GLBlendTargetDesc;

typedef struct GLBlendTarget {
   uint8_t enable;
   uint8_t writeMask;
   uint32_t srcRGB, dstRGB;
   uint32_t opRGB;
   uint32_t srcAlpha, dstAlpha;
   uint32_t opAlpha;
} GLBlendTarget;

typedef struct GLBlendState {
   uint8_t alphaToCoverage;
   uint8_t independentBlend;
   uint8_t logicOpEnable;
   uint8_t dualSource;
   uint32_t logicOp;
   GLBlendTarget targets[8];
} GLBlendState;

/* The part of the draw path's record that blending writes. */
typedef struct GLDrawBlendOut {
   uint32_t colorWriteMasks;   /* 4 bits per target */
} GLDrawBlendOut;

GLBlendState *GLBlendState_Define(uint8_t alphaToCoverage, uint8_t independentBlend,
                                  const GLBlendTargetDesc *targets, uint32_t count);
void GLBlendState_Destroy(GLBlendState *state);
void GLDraw_ApplyBlendState(const GLBlendState *state, const float blendColour[4],
                            GLTextureView *const views[10], GLDrawBlendOut *drawState);

#ifdef __cplusplus
}
#endif
