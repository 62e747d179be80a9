/*
 * vkrBlit.h --
 *
 *    Every 2D blit of the Vulkan renderer as one textured quad drawn
 *    through the command encoder: the blit set (internal shaders, blend
 *    states, samplers, vertex layout; made on the first blit, kept until
 *    the device goes), the blit worker and its RenderOps entry points, the
 *    raster-operation fill, the colour-key and gamma-blend draws.
 *
 *    A blit is planned first (VkrBlit_Plan*: formats, layers, quad,
 *    program, blend, constants and bindings, all decided from the
 *    surfaces and the arguments) and then drawn. Renderer thread only.
 */
#pragma once

#include <stdint.h>

#include "rect.h"
#include "renderOps.h"
#include "shim3D.h"
#include "vkrBlend.h"
#include "vkrDevice.h"

struct VKRShader;
struct VKRShaderVariant;
struct VKRSampler;
struct VKRSurface;
struct VKRView;

/* The fragment programs of the set, in the order they are made. */
enum VKRBlitProgram {
   VKR_BLIT_PS_CONSTANT_COLOR = 0,
   VKR_BLIT_PS_COPY_2D,
   VKR_BLIT_PS_COPY_2D_ENCODE_SRGB,
   VKR_BLIT_PS_COPY_2D_ARRAY,
   VKR_BLIT_PS_COPY_3D,
   VKR_BLIT_PS_TRANSPARENCY,
   VKR_BLIT_PS_TRANSPARENCY_ALPHA,
   VKR_BLIT_PS_COPY_2D_YCBCR,
   VKR_BLIT_PS_COPY_2D_MODE1,
   VKR_BLIT_PS_COLOR_KEY,
   VKR_BLIT_PS_GAMMA_BLEND,
   VKR_BLIT_PS_GAMMA_BLEND_INDEXED,
   VKR_BLIT_PS_PALETTE,
   VKR_BLIT_PS_SCALED_COPY,
   VKR_BLIT_PS_COUNT,
   VKR_BLIT_PS_RESOLVE = VKR_BLIT_PS_COUNT,   /* made on the first resolve */
};

/* The key changes of VkrBlit_CreateShaderVariant. */
enum {
   VKR_BLIT_KEY_NONE = 0,
   VKR_BLIT_KEY_YCBCR = 1,
   VKR_BLIT_KEY_SRGB_OUTPUT = 2,
   VKR_BLIT_KEY_ARRAY = 3,
   VKR_BLIT_KEY_MULTISAMPLED = 4,
};

/* The blend states of the set: copy, the two overs, then the logic operations. */
enum {
   VKR_BLIT_BLEND_COPY = 0,
   VKR_BLIT_BLEND_PREMULTIPLIED_OVER = 1,
   VKR_BLIT_BLEND_CONSTANT_ALPHA_OVER = 2,
   VKR_BLIT_BLEND_FIRST_LOGIC_OP = 3,
   VKR_BLIT_BLEND_COUNT = 18,
};

/* Blit modes of VKRBlit_Blit. */
enum {
   VKR_BLIT_MODE_BITBLT = 0,
   VKR_BLIT_MODE_ALPHA_BLEND = 1,
   VKR_BLIT_MODE_SHADER_COPY = 2,
   VKR_BLIT_MODE_TRANSPARENCY = 3,
   VKR_BLIT_MODE_STRETCH = 4,
   VKR_BLIT_MODE_PALETTE = 5,
   VKR_BLIT_MODE_RESOLVE = 6,
};

/* Flags of the stretch mode: linear filtering, mirror x, mirror y. */
enum { VKR_BLIT_LINEAR = 0x1, VKR_BLIT_MIRROR_X = 0x8, VKR_BLIT_MIRROR_Y = 0x10 };

/* The samplers a plan names. */
enum { VKR_BLIT_SAMPLER_NONE = 0, VKR_BLIT_SAMPLER_POINT = 1, VKR_BLIT_SAMPLER_LINEAR = 2 };

struct VKRBlitSet {
   VKRDevice *device;
   Shim3DElementLayout *layout;
   VKRShaderVariant *vertexShader;
   VKRShaderVariant *fragment[VKR_BLIT_PS_COUNT + 1];
   VKRShader *shaders[VKR_BLIT_PS_COUNT + 2];   /* the fragment programs, resolve, vertex last */
   VKRBlendState *blend[VKR_BLIT_BLEND_COUNT];
   VKRSampler *pointSampler, *linearSampler;
   uint8_t depthStencil[20];   /* the guest record: depth and stencil off, compare ALWAYS */
   uint8_t rasterizer[32];     /* the guest record: solid fill, no culling */
   float viewport[6];   /* x, y, width, height, minDepth, maxDepth */
};

VKRBlitSet *VkrBlit_CreateBlitSet(VKRDevice *dev);
void VkrBlit_DestroyBlitSet(VKRBlitSet *set);
/* The device's set, made on first use. */
VKRBlitSet *VKRDevice_GetBlitSet(VKRDevice *dev);
/*
 * A fragment shader of program translated with the blit fragment key
 * changed by variant (VKR_BLIT_KEY_*); the shader comes back in *shader
 * so that its owner can destroy it.
 */
VKRShaderVariant *VkrBlit_CreateShaderVariant(VKRDevice *dev, const uint32_t *program,
                                              uint32_t variant, VKRShader **shader);
/* The made-on-first-use resolve program. */
VKRShaderVariant *VkrBlit_GetResolveVariant(VKRBlitSet *set);

/*
 * The blend state of a raster operation, or null: opType 1-6 fixed
 * operations, 7 the source-and-destination rop3 codes (others warn).
 */
const VKRBlendState *VkrBlit_GetRop3BlendState(const VKRBlitSet *set, uint32_t opType,
                                               uint32_t rop3);
/* Where the set keeps the logic-operation state of op; VKR_BLIT_BLEND_COPY for COPY. */
uint32_t VkrBlit_LogicOpIndex(VkLogicOp op);

/* One shader-resource binding of a plan. */
struct VKRBlitSource {
   VKRSurface *surface;
   uint32_t format;
   uint32_t dimension;   /* 2 or 3 */
   uint32_t options;     /* VKR_VIEWCACHE_* */
   uint32_t mip, layer;
   uint32_t sampler;     /* VKR_BLIT_SAMPLER_* */
};

/* Everything a quad draw needs, decided before it records anything. */
struct VKRBlitPlan {
   float vertices[12][4];   /* four vertices of position, texture coordinates 0 and 1 */
   uint32_t program;        /* VKRBlitProgram */
   bool encodeSrgbOnFallback;   /* copy2D becomes copy2DEncodeSrgb when the target lost sRGB */
   const VKRBlendState *blend;
   bool setBlendConstants;
   float blendConstants[4];
   uint32_t constantCount;  /* registers of c */
   float c[4][4];
   /* The render target: a view given, or one the cache makes of the surface. */
   VKRView *targetView;
   VKRSurface *target;
   uint32_t targetFormat, targetOptions, targetMip, targetLayer;
   uint32_t targetDimension; /* 3: a volume's render target is the slice targetLayer */
   uint32_t viewportSize[2];
   bool hasClip;
   int32_t clip[4];         /* x, y, width, height */
   uint32_t sourceCount;
   VKRBlitSource sources[3];
   /* The gamma blend's copy into its scratch image first. */
   bool scratchCopy;
   RenderOpsImageId scratchFrom, scratchTo;
   SVGA3dCopyBox scratchBox;
};

/* The arguments of VKRBlit_Blit, in its order. */
struct VKRBlitArgs {
   RenderOpsImageId src, dst, palette;
   uint32_t mode, flags, viewFormat, value, opType, rop3;
   SVGA3dBox srcBox, dstBox;
   bool hasClip;
   SVGA3dBox clip;
};

/* False when a surface is missing; the fatal flag checks of a mode happen here. */
bool VkrBlit_PlanBlit(VKRBlitSet *set, const VKRBlitArgs *args, VKRBlitPlan *plan);
bool VkrBlit_PlanRopFill(VKRBlitSet *set, VKRView *view, const float color[4], uint32_t opType,
                         uint32_t rop3, const RenderOpsArea *rect, VKRBlitPlan *plan);
bool VkrBlit_PlanColorKey(VKRBlitSet *set, const RenderOpsImageId *dst,
                          const RenderOpsImageId *key, const RenderOpsImageId *src,
                          uint32_t keyValue, const RenderOpsPoint *srcOrigin, const Rect *dstRect,
                          VKRBlitPlan *plan);
bool VkrBlit_PlanGammaBlend(VKRBlitSet *set, const RenderOpsImageId *scratch,
                            const RenderOpsImageId *dst, const RenderOpsImageId *table,
                            const RenderOpsImageId *coverage, int32_t gammaIndex, uint32_t color,
                            uint32_t color2, uint32_t coverageX, uint32_t coverageY,
                            const SVGA3dBox *box, VKRBlitPlan *plan);

/*
 * The colour key's per-channel tolerance of a key-image format; the
 * fixed-function colour-key test owns it and the key blit shares it.
 */
void SVGA3dGetEpsilonForFormat(uint32_t format, float epsilon[4]);
/* 0xAARRGGBB as (R, G, B, A) floats. */
void VkrBlit_ColorToFloat4(uint32_t argb, float out[4]);

/* The worker and the raster-operation fill. */
void VKRBlit_Blit(VKRDevice *dev, const RenderOpsImageId *srcImage,
                  const RenderOpsImageId *dstImage, const RenderOpsImageId *paletteImage,
                  uint32_t mode, uint32_t flags, uint32_t viewFormat, uint32_t value,
                  uint32_t opType, uint32_t rop3, const SVGA3dBox *srcBox,
                  const SVGA3dBox *dstBox, const SVGA3dBox *clip);
void VKRBlit_RopFill(VKRDevice *dev, VKRView *view, const float color[4], uint32_t opType,
                     uint32_t rop3, const RenderOpsArea *rect);

/* The RenderOps entry points, on the device of vkrGlobals. */
void VKRBlit_BitBlt(const RenderOpsImageId *src, const RenderOpsImageId *dst, uint32_t opType,
                    uint32_t rop3, const SVGA3dCopyBox *box);
void VKRBlit_ImageBitBlt(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                         uint16_t opType, const SVGA3dCopyBox *box);
void VKRBlit_TransparencyBlt(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                             uint32_t key, bool honourAlpha, const SVGA3dBox *srcBox,
                             const SVGA3dBox *dstBox, const SVGA3dBox *clip);
void VKRBlit_StretchBlt(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                        uint32_t mirror, const SVGA3dBox *srcBox, const SVGA3dBox *dstBox,
                        const SVGA3dBox *clip);
void VKRBlit_AlphaBlend(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                        uint32_t constantAlpha, bool perPixelAlpha, const SVGA3dBox *srcBox,
                        const SVGA3dBox *dstBox, const SVGA3dBox *clip);
void VKRBlit_ImageAlphaBlend(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                             const SVGA3dBox *srcBox, const SVGA3dBox *dstBox);
void VKRBlit_PaletteBlt(const RenderOpsImageId *src, const RenderOpsImageId *palette,
                        const RenderOpsImageId *dst, const RenderOpsPaletteBlt *rect);
void VKRBlit_WindowScaleBlt(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                            const SVGA3dBox *srcBox, const SVGA3dBox *dstBox, const Rect *clip);
void VKRBlit_ApplyColorKey(const RenderOpsImageId *dst, const RenderOpsImageId *key,
                           const RenderOpsImageId *src, uint32_t keyValue,
                           const RenderOpsPoint *srcOrigin, const Rect *dstRect);
void VKRBlit_GammaBlend(const RenderOpsImageId *scratch, const RenderOpsImageId *dst,
                        const RenderOpsImageId *table, const RenderOpsImageId *coverage,
                        int32_t gammaIndex, uint32_t color, uint32_t color2, uint32_t coverageX,
                        uint32_t coverageY, const SVGA3dBox *box);
