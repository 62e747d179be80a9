/*
 * glBasicInt.h --
 *
 *    What the GLBasic files share: the renderer's state with its surface
 *    table, the surface record, the ten program records and the quad
 *    machinery every operation draws with. GL lock held throughout.
 */
#pragma once

#include <stdint.h>

#include "glBasic.h"
#include "keshGL.h"
#include "qelMemMgr.h"
#include "renderOps.h"
#include "svga3dSurface.h"

#define GLBASIC_NUM_SURFACES 162521u

typedef struct GLBasicYV12Info {
   uint8_t created;
   uint32_t pixelBuffer;   /* used for both directions */
   uint32_t uTexture;
   uint32_t vTexture;
   uint8_t *uData;         /* (width / 2) x (height / 2) bytes each */
   uint8_t *vData;
} GLBasicYV12Info;

typedef struct GLBasicSurface {
   uint32_t width, height, depth;
   uint32_t format;
   uint32_t texture;
   uint32_t internalFormat;
   uint32_t pixelFormat;
   uint32_t pixelType;
   uint32_t target;
   uint32_t framebuffer;
   GLBasicYV12Info yv12;
} GLBasicSurface;

typedef struct GLBasicProgram {
   uint32_t name;
} GLBasicProgram;

enum {
   GLBASIC_PROG_BLIT = 0,
   GLBASIC_PROG_BLIT_RECT,
   GLBASIC_PROG_BLIT_XRGB,
   GLBASIC_PROG_ALPHA_BLEND,
   GLBASIC_PROG_PALLETE_BLT,
   GLBASIC_PROG_WINDOW_SCALE,
   GLBASIC_PROG_COLOR_KEY,
   GLBASIC_PROG_YUV_BLIT,
   GLBASIC_PROG_YV12_BLIT,
   GLBASIC_PROG_CLEAR,
   GLBASIC_NUM_PROGRAMS,
};

typedef struct GLBasicState {
   GLBasicSurface *surfaces;
   uint32_t surfaceCount;
   GLBasicProgram *programs[GLBASIC_NUM_PROGRAMS];
   uint8_t useDrawForClear;
   uint8_t loggedFillByDraw;    /* "Use draw for clearing" once for fills ... */
   uint8_t loggedClearByDraw;   /* ... and once for whole-surface clears */
   uint8_t *scratch;
   size_t scratchSize;
} GLBasicState;

extern GLBasicState glBasic;

/* The memory kind of everything GLBasic allocates. */
constexpr QELMemKind kGLBasicMemKind = QELMemKind_GLBasic;

/* A texture rectangle and a clip-space position rectangle of one quad. */
typedef struct GLBasicQuad {
   float tx, ty, tw, th;
   float px, py, pw, ph;
} GLBasicQuad;

/* Surfaces (glBasicTexture). */
void GLBasic_DefineSurface(uint32_t sid, uint16_t bindFlags, uint32_t usage, uint32_t dimension,
                           uint16_t miscFlags, uint32_t qelType, uint32_t format,
                           uint32_t numMipLevels, uint32_t multisampleCount,
                           uint32_t multisamplePattern, uint32_t qualityLevel, uint64_t size,
                           uint32_t depth, uint32_t arraySize, uint32_t bufferByteStride);
void GLBasic_DestroySurface(uint32_t sid, uint32_t sid2, uint32_t qelType);
void GLBasic_ClearSurface(uint32_t sid);
void *GLBasic_MapImage(RenderOpsMappedImage *m);
void GLBasic_UnmapImage(RenderOpsMappedImage *m);
void GLBasic_SetDefaultSamplerState(uint32_t target);
/* Nearest, repeating, one level: the parameters of a surface's own texture. */
void GLBasicSetTextureParams(uint32_t target);
uint8_t *GLBasic_GetScratchBuffer(size_t n);
void GLBasic_FreeScratchBuffer(void);
void GLBasic_CreateYV12Info(GLBasicYV12Info *info, uint32_t width, uint32_t height);
void GLBasic_DestroyYV12Info(GLBasicYV12Info *info);
void UpdateTextureYV12(uint32_t pixelBuffer, uint32_t texture, uint32_t width, uint32_t height,
                       const uint8_t *data);
void CopyUVDataYV12(GLBasicSurface *surface);
void GLBasicReservedOp33(void);
void GLBasicReservedOp34(void);
GLBasicSurface *GLBasic_LookupSurface(uint32_t sid);

/* Programs and the quad (glBasic). */
GLBasicProgram *GLBasicShader(const char *name, const char *vertexSource,
                              const char *fragmentSource, uint32_t attributeCount);
void GLBasicShader_UseProgram(const GLBasicProgram *program);
void GLBasicShader_Destroy(GLBasicProgram *program);
void GLBasicShader_CreateAll(void);
void GLBasicQuadBlit_ResetState(void);
bool GLBasicQuadBlit_BindSource(uint32_t texture, uint32_t target, const GLBasicProgram *program);
bool GLBasicQuadBlit_Setup(const char *name, uint32_t texture, uint32_t target,
                           const GLBasicSurface *dst, const GLBasicProgram *program);
GLBasicQuad GLBasicQuadBlit_ComputeCoords(const SVGA3dBox *src, const SVGA3dBox *dst, float sx,
                                          float sy, float dx, float dy);
void GLBasicQuadBlit_Draw(const GLBasicProgram *program, uint32_t viewportWidth,
                          uint32_t viewportHeight, const GLBasicQuad *quad);
void GLBasicQuadBlit_Clear(const GLBasicSurface *target, const RenderOpsArea *area, float r,
                           float g, float b, float a);
void GLBasicLogUseDrawForClear(uint8_t *once);

/* The sources of the ten programs, in table order, for checks outside GL. */
typedef struct GLBasicProgramSource {
   const char *name;
   const char *vertex;
   const char *fragment;
   uint32_t attributeCount;
} GLBasicProgramSource;
extern const GLBasicProgramSource glBasicProgramSources[GLBASIC_NUM_PROGRAMS];

/* The start-up refusal of software and maker GPUs, on the two strings. */
bool GLBasic_IsRefusedDriver(const char *vendor, const char *renderer);

/* The renderer's own slots (glBasic). */
bool GLBasic_Start(RenderOpsCaps *caps);
void GLBasic_Stop(void);
bool GLBasic_HasFeature(uint32_t index);
uint64_t GLBasic_CreateFence(void);
void GLBasic_WaitFence(uint64_t fence);
bool GLBasic_PollFence(uint64_t fence);
