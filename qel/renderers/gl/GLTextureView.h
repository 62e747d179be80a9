/*
 * GLTextureView.h --
 *
 *    How shaders and framebuffers see a GL surface: texture views (the
 *    surface's own texture, a GL texture view sharing its storage, a copy
 *    texture kept in step by generation counts, or a buffer texture), the
 *    cache of internal views, and the cache of framebuffer objects built
 *    from views. GL thread only.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "GLManager.h"
#include "GLSurface.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
   GLVIEW_TYPE_SR = 0,
   GLVIEW_TYPE_RT = 1,
   GLVIEW_TYPE_DS = 2,
   GLVIEW_TYPE_UA = 3,
};

enum {
   GLVIEW_DIM_BUFFER = 0,
   GLVIEW_DIM_1D = 1,
   GLVIEW_DIM_2D = 2,
   GLVIEW_DIM_3D = 3,
   GLVIEW_DIM_CUBE = 4,
   GLVIEW_DIM_BUFFEREX = 5,
};

/* uavFlags. */
enum {
   GLVIEW_UAV_RAW = 0x1,
   GLVIEW_UAV_APPEND = 0x2,
   GLVIEW_UAV_COUNTER = 0x4,
};

struct GLTextureView {
   GLSurface *surface;
   uint16_t firstMip;
   uint16_t firstLayer;
   uint16_t layerCount;
   uint16_t mipCount;
   uint64_t *copyGeneration;
   uint32_t surfaceId;
   uint8_t viewType;
   uint8_t dimension;
   uint8_t partialRange;
   uint8_t shaderAddsOffset;
   uint32_t glName;
   uint8_t extraCount;
   uint8_t extraAdded;
   uint8_t snormAsSint;
   uint32_t extraNames[4];
   uint32_t extraTargets[4];
   GLTextureView *nextChild;
   GLSurface *copySurface;
   GLTextureView *depthAlias;
   GLTextureView *depth32View;
   GLSurfaceFormatDesc glFormat;
   uint32_t storageFormat;
   uint32_t requestedFormat;
   uint32_t shaderFirstElement;
   uint32_t firstElement, numElements;
   uint32_t counterValue;
   uint32_t counterBuffer;
   uint32_t plainInternalFormat;
   uint8_t depthStencilFlags;
   uint8_t bindlessResident;   /* a bindless handle of its texture exists: parameters frozen */
};

GLTextureView *GLTextureView_CreateEx(uint32_t viewType, uint32_t surfaceId, uint32_t format,
                                      uint32_t dimension, uint32_t firstMip, uint32_t mipCount,
                                      uint32_t firstLayer, uint32_t layerCount,
                                      uint32_t firstElement, uint32_t numElements,
                                      uint32_t uavFlags, uint32_t initialCount,
                                      uint8_t snormAsSint, uint8_t depthStencilFlags,
                                      uint32_t resourceFlags);
void GLTextureView_Destroy(GLTextureView *view);
GLTextureView *GLTextureView_GetForImage(uint32_t viewType, GLSurface *surface, uint32_t face,
                                         uint32_t mip, bool wholeLevel, bool chroma);
GLTextureView *GLTextureView_GetCached(uint32_t viewType, GLSurface *surface, uint32_t face,
                                       uint32_t mip, bool wholeLevel, bool chroma, bool srgb);
GLTextureView *GLTextureView_GetDepthAlias(GLTextureView *view);
void GLTextureView_Sync(GLTextureView *view, bool useAlias);
void GLTextureView_MarkWritten(GLTextureView *view, uint32_t level);
void GLTextureView_GetBindInfo(GLTextureView *view, bool useAlias, uint32_t *target,
                               uint32_t *name, bool *setBaseLevel, uint32_t *baseLevel);
void GLTextureView_FindForTarget(GLTextureView *view, bool useAlias, uint32_t wanted,
                                 uint32_t *target, uint32_t *name, bool *setBaseLevel,
                                 uint32_t *baseLevel, GLTextureView **childView);
GLTextureView *GLTextureView_MultiViewAdd(GLTextureView *view, uint32_t target);
void GLTextureView_BindToUnit(uint32_t unit, GLTextureView *view);
void GLTextureView_GetAttachInfo(const GLTextureView *view, uint32_t *name, uint32_t *target,
                                 uint32_t *level, uint32_t *layer, uint32_t *layerCount);
bool GLTextureView_NeedsSRGBSwap(const GLTextureView *view);
void GLTextureView_EvictSurface(GLSurface *surface);
void GLTextureView_CreateCache(void);
void GLTextureView_DestroyCache(void);
/*
 * The slice of the texture a volume UA view binds (its whole level) at
 * which the view's z = 0 lies: the view's first slice in the surface's
 * texture and in a texture view of it, 0 in a copy, which holds the
 * view's slices from its first one; 0 for other views.
 */
int32_t GLTextureView_ImageFirstSlice(const GLTextureView *view);
/* The texture target the view's own object (or its surface) is bound under. */
uint32_t GLTextureView_Target(const GLTextureView *view);

/* Framebuffer objects. */
enum { GLFBO_SLOTS = 10 };

struct GLFBO {
   GLTextureView *views[GLFBO_SLOTS];   /* first: it is the cache key */
   uint32_t name;
   uint32_t width, height, depth;
   uint32_t colourMask;
   uint8_t drawClampSet;
   uint8_t readClampSet;
};

GLFBO *GLFBO_GetOrCreate(GLTextureView *const views[GLFBO_SLOTS], bool syncViews,
                         uint32_t target);
GLFBO *GLFBO_BindView(GLTextureView *view, uint32_t target);
GLFBO *GLFBO_BindViewQuiet(GLTextureView *view, uint32_t target);
void GLFBO_BindRecord(GLFBO *record, uint32_t target);
void GLFBO_BindCopyPair(const GLSurfaceImage *src, GLFBO **readFBO, const GLSurfaceImage *dst,
                        GLFBO **drawFBO, uint32_t *clearBits, bool chroma);
GLFBO *GLFBO_BindRenderTargets(uint32_t dirtyFlags, GLTextureView *const views[GLFBO_SLOTS]);
void GLFBO_UpdateRenderableViews(GLTextureView *views[GLFBO_SLOTS]);
GLFBO *GLFBO_MarkAttachmentsWritten(void);
void GLFBO_UnbindIfAttached(GLSurface *surface, bool checkRead, bool checkDraw);
void GLFBO_EvictSurface(GLSurface *surface);
void GLFBO_EvictView(GLTextureView *view);
void GLFBO_CreateCache(void);
void GLFBO_DestroyCache(void);
/* Attachability bits of a format: 1 depth, 2 stencil, 4 colour, 8 guest render target. */
uint8_t GLFBO_Attachability(uint32_t format);
/* Slots (bit per slot) and clear bits one view of the format fills. */
uint32_t GLFBO_SlotMask(uint32_t format, uint32_t *clearBits);

#ifdef __cplusplus
}
#endif
