/*
 * GLDrawState.h --
 *
 *    Turning a Shim3D context's pipeline state into GL state before a draw
 *    or a dispatch: framebuffer attachments, viewports and scissors, the
 *    depth, stencil and rasterizer states, texture units and samplers,
 *    constant buffers, image units of UA views, predication and the
 *    barriers a draw owes to earlier UAV writes.
 *
 *    Sending is incremental: glManager's copy of the dirty block says what
 *    changed, and values GL would only be told again go through the
 *    shadowed state. GL thread only, with the renderer's context current.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "GLManager.h"
#include "shim3D.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GLTextureView GLTextureView;

/* Attachment slots of a draw: depth, stencil, colour 0-7. */
enum {
   GLDRAW_SLOT_DEPTH = 0,
   GLDRAW_SLOT_STENCIL = 1,
   GLDRAW_SLOT_COLOR0 = 2,
   GLDRAW_NUM_SLOTS = 10,
   GLDRAW_UNITS_PER_STAGE = 64,
   GLDRAW_RESTART_NONE = 0xFF,
};

typedef struct GLDrawAttachments {
   GLTextureView *views[GLDRAW_NUM_SLOTS];
} GLDrawAttachments;

/* One texture unit of one draw. */
typedef struct GLDrawUnitBinding {
   uint32_t name;
   uint32_t target;
   uint32_t extraTarget;      /* the unit shows no texture of this target; 0 for none */
   uint32_t baseLevel;
   uint8_t setBaseLevel;
   GLTextureView *view;       /* the view the unit samples (kept for the sampler choice) */
   uint8_t *handleFlag;       /* the texture owner's bindless-handle flag */
} GLDrawUnitBinding;

typedef struct GLDrawUnits {
   GLDrawUnitBinding units[GLMANAGER_NUM_URGO_STAGES][GLDRAW_UNITS_PER_STAGE];
   uint64_t resend[GLMANAGER_NUM_URGO_STAGES];
} GLDrawUnits;

/* The draw path's bookkeeping that lives from draw to draw. */
typedef struct GLDrawState {
   uint8_t computeSent;
   uint8_t stateSent;
   uint8_t pointSprite;
   uint8_t stippledStrip;
   uint8_t noTarget;
   uint8_t uavBound;
   uint8_t dummyTarget;
   uint8_t pixelShader;
   uint8_t depthTest;
   uint8_t stencilTest;
   uint8_t bufferTarget;
   uint8_t scissorClipCount;
   uint8_t vertexPulling;
   uint8_t restartFormat;          /* GLDRAW_RESTART_NONE until the first indexed draw */
   uint8_t srgbRecheck;
   uint8_t notRenderable;          /* GLDraw_SetAttachment's flag of the last gathering */
   uint32_t postDrawCopyMask;
   uint32_t highestTextureUnit, highestUnitInUse, highestImageUnit;
   uint32_t lastStartInstance;
   GLMiscState graphicsMisc, computeMisc;
} GLDrawState;

extern GLDrawState glDrawState;

/* Back to the state of a freshly started renderer. */
void GLDraw_ResetState(void);

/* The draw and the dispatch entry; false: skip the operation. */
bool GLDrawSendState(uint32_t contextId, Shim3DState *shim, Shim3DDirtyState *dirty,
                     bool indexed, uint32_t startInstance, int32_t vertexBias,
                     uint32_t vertexCount, uint32_t drawKind, uint32_t *barrierMask);
bool GLDraw_SendComputeState(uint32_t contextId, Shim3DState *shim, Shim3DDirtyState *dirty);

/* Constant-buffer, sampler and resource masks of every stage, counts of UA views: all again. */
void GLDraw_MarkBindingsDirty(Shim3DDirtyState *dirty);

bool GLDraw_UpdatePredication(const Shim3DState *shim, bool isDraw);
void GLDraw_SetAttachment(GLTextureView *view, uint32_t slot, uint8_t *notRenderable);
bool GLDraw_GatherAttachments(const Shim3DState *shim, uint32_t clearFlags,
                              GLDrawAttachments *out);
void GLDraw_ResolveTextureUnits(const Shim3DState *shim, const GLShaderProgram *program,
                                uint32_t firstStage, uint32_t endStage, GLDrawUnits *units);
void GLDraw_BindTextureUnits(const Shim3DState *shim, const GLShaderProgram *program,
                             uint32_t firstStage, uint32_t endStage, GLDrawUnits *units);
void GLDraw_BindConstantBuffers(const Shim3DState *shim, uint32_t firstStage, uint32_t endStage,
                                GLShaderProgram *program, bool programChanged);
bool GLDraw_BindUAVs(uint64_t usedMask, uint64_t counterMask, int32_t firstSlot,
                     GLTextureView *const *views);
void GLDraw_SetStencilFace(uint32_t face, uint32_t func, uint32_t ref, uint32_t readMask,
                           uint32_t writeMask, uint32_t failOp, uint32_t depthFailOp,
                           uint32_t passOp);

/*
 * The two blocks of a draw that hang on the context alone: viewports and
 * scissors (dirty bits 0 and 1, render state 19), and the depth, stencil,
 * fill, cull, line, multisample and depth-bias states (dirty bits 2 and
 * 3). `perSample`: the program shades per sample.
 */
void GLDraw_SendViewports(const Shim3DState *shim);
void GLDraw_SendRenderStates(const Shim3DState *shim, GLTextureView *const views[10],
                             bool perSample);
/* The memory-barrier bits a draw owes to UAV writes before it (0: none). */
uint32_t GLDraw_PendingBarriers(const Shim3DState *shim, GLTextureView *const views[10],
                                uint32_t renderTargetMask, bool programChanged);

/* Tables. */
uint32_t GLDraw_PrimitiveMode(uint32_t topology);
uint32_t GLDraw_RestartIndex(uint32_t indexFormat);
uint32_t GLDraw_ResourceTarget(uint32_t urgoDimension);

#ifdef __cplusplus
}
#endif
