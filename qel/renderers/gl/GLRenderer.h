/*
 * GLRenderer.h --
 *
 *    The full GL renderer (renderer id 4, "GLRenderer"): its start and
 *    stop, the context switch of the 3D draw path, its two operation
 *    tables, the 2D blits and the GPU change map.
 *
 *    All of it runs on the thread doing render work, with the QEL lock
 *    held and the renderer's GL context current.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "GLManager.h"
#include "rect.h"
#include "renderOps.h"
#include "shim3D.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GLRendererState {
   uint8_t started;       /* the GL library was loaded by this renderer's start */
   uint8_t shimStarted;   /* Shim3D runs with the GL backend */
} GLRendererState;

extern GLRendererState glRendererState;

bool GLRenderer_Start(RenderOpsCaps *caps);
void GLRenderer_Stop(void);
void GLRenderer_SwitchContext(int32_t contextId, Shim3DState *state, Shim3DDirtyState *dirty);
void GLRenderer_NoOp3(uint64_t arg);
void GLRenderer_NoOp118(void);

/* The tables: the one the render-ops layer installs and the one Shim3D receives. */
extern const RenderOps glRenderOps;
extern const Shim3DBackendOps glShim3DBackendOps;

/* ---------------------------------------------------------------------- */
/* 2D blits.                                                               */

/* The ROP3 of a blit mode (0-6 fixed, 7 the explicit code, else invalid). */
uint32_t GLBlit_ModeRop3(uint32_t mode, uint32_t rop3);
/* The GL logic op of a ROP3; an unsupported code logs once and is GL_COPY. */
uint32_t MapRop3ToGlLogicOp(uint32_t rop3);
/* For tests: the unsupported-ROP3 message is logged again at the next one. */
void GLBlit_ResetRop3Warning(void);

GLFBO *GLBlit_BitBlt(const RenderOpsImageId *src, const RenderOpsImageId *dst, uint32_t mode,
                     uint32_t rop3, const SVGA3dCopyBox *copyBox);
void GLBlit_BitBlt2D(const RenderOpsImageId *src, const RenderOpsImageId *dst, uint16_t mode,
                     const SVGA3dCopyBox *copyBox);
GLFBO *GLBlit_TransparencyBlt(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                              uint32_t transColour, bool honorAlpha, const SVGA3dBox *srcBox,
                              const SVGA3dBox *dstBox, const SVGA3dBox *clip);
GLFBO *GLBlit_StretchBlt(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                         uint32_t mirror, const SVGA3dBox *srcBox, const SVGA3dBox *dstBox,
                         const SVGA3dBox *clip);
GLFBO *GLBlit_AlphaBlend(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                         uint32_t constantAlpha, bool perPixelAlpha, const SVGA3dBox *srcBox,
                         const SVGA3dBox *dstBox, const SVGA3dBox *clip);
void GLBlit_AlphaBlend2D(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                         const SVGA3dBox *srcBox, const SVGA3dBox *dstBox);
GLFBO *GLBlit_GammaBlend(const RenderOpsImageId *temp, const RenderOpsImageId *dst,
                         const RenderOpsImageId *gammaTable, const RenderOpsImageId *coverage,
                         int32_t gammaIndex, uint32_t colour, uint32_t colour2,
                         uint32_t coverageX, uint32_t coverageY, const SVGA3dBox *box);
void GLBlit_ColorKeyBlt(const RenderOpsImageId *dst, const RenderOpsImageId *primary,
                        const RenderOpsImageId *overlay, uint32_t colorKey,
                        const RenderOpsPoint *ovlyOffset, const Rect *rect);
void GLBlit_PaletteBlt(const RenderOpsImageId *src, const RenderOpsImageId *palette,
                       const RenderOpsImageId *dst, const RenderOpsPaletteBlt *rect);
void GLBlit_ColorFill(void *view, uint32_t colour, uint16_t mode, uint16_t rop3,
                      const void *rect);
/* Clears a texture view's box (null: all of it) with data of GL type; the colour fill's clear. */
typedef struct GLTextureView GLTextureView;
void GLDraw_ClearView(GLTextureView *view, const void *data, uint32_t type, const SVGA3dBox *box);

/* ---------------------------------------------------------------------- */
/* Clears: the backend slots 12-18 and their value conversions.           */

void GLDraw_Clear(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty, uint32_t flags,
                  const float *color, float depth, uint32_t stencil, uint32_t rectCount,
                  const void *rects);
void GLDraw_ClearRenderTargetView(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                                  void *view, const float *color);
void GLDraw_ClearRenderTargetViewRegion(uint32_t cid, Shim3DState *state,
                                        Shim3DDirtyState *dirty, void *view,
                                        const SVGA3dBox *box, const float *color);
void GLDraw_ClearDepthStencilView(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                                  void *view, uint16_t flags, uint16_t stencil, float depth);
void GLDraw_ClearUAViewUint(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                            void *view, const uint32_t *values);
void GLDraw_ClearUAViewFloat(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                             void *view, const float *values);
void GLDraw_ClearUAViewRegion(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                              void *view, const SVGA3dBox *box, const float *values);
/* The clear value of a colour view in the layout its path needs; returns the GL type. */
uint32_t GLDraw_ConvertClearColor(const GLTextureView *view, const float color[4],
                                  void *out16);
uint32_t GLDraw_ConvertClearInt(const GLTextureView *view, const float color[4],
                                uint32_t out[4]);
uint32_t GLDraw_ConvertClearUAVFloat(const GLTextureView *view, const float values[4],
                                     void *out16);
/* Packs a UA view's integer clear; returns the GL type (framebuffer-ready when converted). */
uint32_t GLDraw_PackClearUAVUint(const GLTextureView *view, const uint32_t values[4],
                                 void *out16);

/* ---------------------------------------------------------------------- */
/* Draws, dispatches, context copies and fences: the backend slots 3-7,   */
/* 10, 25-33 and 44 and the RenderOps slots 4-6.                           */

int32_t GLDraw_Draw(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                    uint32_t vertexCount, uint32_t startVertex);
int32_t GLDraw_DrawIndexed(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                           uint32_t indexCount, uint32_t startIndex, int32_t baseVertex);
int32_t GLDraw_DrawInstanced(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                             uint32_t vertexCount, uint32_t instanceCount, uint32_t startVertex,
                             uint32_t startInstance);
int32_t GLDraw_DrawInstancedIndirect(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                                     uint32_t argSid, uint32_t offset);
int32_t GLDraw_DrawIndexedInstanced(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                                    uint32_t indexCount, uint32_t instanceCount,
                                    uint32_t startIndex, int32_t baseVertex,
                                    uint32_t startInstance);
int32_t GLDraw_DrawIndexedInstancedIndirect(uint32_t cid, Shim3DState *state,
                                            Shim3DDirtyState *dirty, uint32_t argSid,
                                            uint32_t offset);
int32_t GLDraw_DrawAuto(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty);
void GLDraw_Dispatch(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty, uint32_t x,
                     uint32_t y, uint32_t z);
void GLDraw_DispatchIndirect(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                             uint32_t argSid, uint32_t offset);
/* Context id -1: no context (the render-ops layer's own copy). */
void GLDraw_CopyRegion(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                       const RenderOpsImageId *src, const RenderOpsImageId *dst,
                       const SVGA3dCopyBox *box, uint8_t intraSurface);
void GLDraw_CopySurface(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                        uint32_t srcSid, uint32_t dstSid);
void GLDraw_CopySurfaceRaw(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                           uint32_t srcSid, uint32_t dstSid);
void GLDraw_CopyRegionToPoint(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                              const RenderOpsImageId *src, const RenderOpsImageId *dst,
                              const SVGA3dBox *srcBox, const SVGA3dBox *dstBox);
void GLDraw_ResolveCopy(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                        const RenderOpsImageId *src, const RenderOpsImageId *dst,
                        uint32_t unused);
void GLDraw_GenerateMipmaps(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                            void *view, uint32_t filter);
void GLDraw_TransferFromBuffer(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                               uint32_t srcSid, uint32_t offset, uint32_t rowPitch,
                               uint32_t slicePitch, const RenderOpsImageId *dst,
                               const SVGA3dBox *box);
uint64_t GLDraw_CreateFence(void);
void GLDraw_WaitFence(uint64_t fence);
/* True when signalled; the fence is then deleted. */
bool GLDraw_PollFence(uint64_t fence);

/* Steps the slots share. False from PrepareContext: predicated away. */
bool GLDraw_PrepareContext(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty);
void GLDraw_MemoryBarrier(uint32_t bits);
void GLDraw_BindIndirectArgsBuffer(uint32_t buffer, uint32_t offset);
/* views[slot - firstSlot] for the program's UAV slots; slots outside the array hold none. */
void GLDraw_FinishUAVWrites(int32_t firstSlot, void *const *views);
void GLDraw_FinishDraw(Shim3DState *state);
void GLDraw_AfterDraw(void);
/* Reports a reset of the context once, with the lost-renderer event. */
void GLDraw_CheckDeviceLost(void);

/* The colour key's components by the primary surface's format. */
void GLBlit_DecodeColorKey(uint32_t format, uint32_t key, float out[4]);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------- */
/* Slot functions filled straight from glManager.                           */

bool GLManager_HasFeature(uint32_t feature);
void GLManager_ZeroSurface(uint32_t sid);
void GLManager_InitSurfaceContents(uint32_t sid);
void GLManager_SurfaceCopy(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                           const SVGA3dCopyBox *box);
void GLManager_ResolveCopyNoContext(const RenderOpsImageId *src, const RenderOpsImageId *dst);
void GLManager_StretchBlt(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                          const SVGA3dBox *srcBox, const SVGA3dBox *dstBox, uint32_t mode);
void GLManager_WindowScaleBlt(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                              const SVGA3dBox *srcBox, const SVGA3dBox *dstBox, const Rect *clip);
void GLManager_WriteImage(const SVGA3dSurfaceImage *host, const RenderOpsImageId *dst,
                          uint32_t flags, const SVGA3dCopyBox *box);
void GLManager_ReadImage(const RenderOpsImageId *src, const SVGA3dSurfaceImage *host,
                         const SVGA3dCopyBox *box);
void GLManager_GetChangeMap(const RenderOpsImageId *prev, const RenderOpsImageId *cur,
                            const Region *region, int32_t *kind, void *map, uint32_t mapLength,
                            uint32_t *written, void *pixels, uint64_t unused, uint32_t pitch);
int32_t GLManager_CreateContext(uint32_t flag);
int32_t GLManager_DestroyContext(uint32_t cid);
uint32_t GLManager_GetSurfaceDimension(uint32_t sid);
void GLManager_DestroyShader(uint32_t shaderId);
void GLManager_GetCaps(Shim3DCaps *caps);
void GLManager_DestroySurface(uint32_t sid);
GLSurface *GLManager_DefineSurface(uint32_t sid, uint32_t format, uint32_t dimension,
                                   uint32_t usage, uint32_t bindFlags, uint32_t miscFlags,
                                   uint32_t numMipLevels, uint32_t sampleCount,
                                   uint32_t sampleQuality, uint32_t width, uint32_t height,
                                   uint32_t depth, uint32_t arraySize, uint32_t structureStride);
void GLManager_SetUAViewCounter(void *view, uint32_t value);
bool GLManager_DefineShader(uint32_t stage, uint32_t shaderId, const uint32_t *program,
                            const void *scan);
void *GLManager_DefineView(const Shim3DViewDesc *desc);
void GLManager_CopyStructureCount(void *view, uint32_t dstSid, uint32_t dstOffset);
uint32_t GLManager_ReadUAViewCounter(void *view);
void GLManager_TransferFromBuffer(uint32_t srcSid, uint32_t offset, uint32_t rowPitch,
                                  uint32_t slicePitch, const RenderOpsImageId *dst,
                                  const SVGA3dBox *box);
void GLManager_ReadbackByDraw(uint64_t hosts, uint64_t count, uint64_t image, uint64_t,
                              uint64_t, uint64_t);
void GLManager_UploadByDraw(uint64_t image, uint64_t hosts, uint64_t count, uint64_t, uint64_t,
                            uint64_t);
void GLManager_CopyRegionNoContext(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                                   const SVGA3dCopyBox *box);

/*
 * What backend slot 41 receives: the declaration's counts, the buffer
 * strides and its elements.
 */

#ifdef __cplusplus
}
#endif
