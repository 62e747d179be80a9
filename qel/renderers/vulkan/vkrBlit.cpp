/*
 * vkrBlit.cpp --
 *
 *    The blit set, the raster-operation lookup and the planning of every
 *    quad blit: which formats, layers, program, blend state, constants and
 *    bindings a blit uses, decided before anything is recorded.
 */
#include "vkrBlit.h"

#include <string.h>

#include "log.h"
#include "qelMemMgr.h"
#include "shimInt.h"
#include "svga3dNames.h"
#include "svga3dSurface.h"
#include "urgoShaders.h"
#include "vkrRenderOps.h"
#include "vkrSampler.h"
#include "vkrShader.h"
#include "vkrSurface.h"
#include "vkrView.h"
#include "vm_assert.h"

namespace {

// Bit of a descriptor's blockDesc that VkrBlitIsYuvVideo tests. A surface whose copyFormat carries
// it is copied by the YCbCr program and is bound without one of the set's own samplers.
enum : uint32_t { kDescYuvVideo = 0x200000 };

/* The guest logic operations of the set's logic-operation states, in their order. */
const uint8_t kLogicStates[VKR_BLIT_BLEND_COUNT - VKR_BLIT_BLEND_FIRST_LOGIC_OP] = {
   5 /* INVERT */, 4 /* NO_OP */, 0 /* CLEAR */, 1 /* SET */, 6 /* AND */, 7 /* NAND */,
   8 /* OR */, 9 /* NOR */, 10 /* XOR */, 11 /* EQUIVALENT */, 12 /* AND_REVERSE */,
   13 /* AND_INVERTED */, 14 /* OR_REVERSE */, 15 /* OR_INVERTED */, 3 /* COPY_INVERTED */,
};

// How one fragment program is made: make returns a token program that whoever calls it must
// release with UrgoProgram_Free, and keyChange is the VKR_BLIT_KEY_* handed to
// VkrBlit_CreateShaderVariant. kPrograms is indexed by VKRBlitProgram, so the enum and the table
// have to change together.
struct ProgramRecipe {
   uint32_t *(*make)(void);
   uint32_t keyChange;
};

// Wraps the two-argument selection in a function without parameters, so that it fits
// ProgramRecipe::make. The indexed variant below does the same.
uint32_t *
VkrBlitGammaProgram(void)
{
   return UrgoShaders_SelectPS(0, 3);
}

uint32_t *
VkrBlitGammaIndexedProgram(void)
{
   return UrgoShaders_SelectPS(1, 3);
}

/* In VKRBlitProgram order. */
const ProgramRecipe kPrograms[VKR_BLIT_PS_COUNT + 1] = {
   { UrgoShaders_ConstantColorPS, VKR_BLIT_KEY_NONE },
   { UrgoShaders_Blit2D, VKR_BLIT_KEY_NONE },
   { UrgoShaders_Blit2D, VKR_BLIT_KEY_SRGB_OUTPUT },
   { UrgoShaders_Blit2DArray, VKR_BLIT_KEY_ARRAY },
   { UrgoShaders_Blit3D, VKR_BLIT_KEY_NONE },
   { UrgoShaders_Blit2DVariant3, VKR_BLIT_KEY_NONE },
   { UrgoShaders_Blit2DVariant4, VKR_BLIT_KEY_NONE },
   { UrgoShaders_Blit2D, VKR_BLIT_KEY_YCBCR },
   { UrgoShaders_Blit2DVariant1, VKR_BLIT_KEY_NONE },
   { UrgoShaders_ColorKeyPS, VKR_BLIT_KEY_NONE },
   { VkrBlitGammaProgram, VKR_BLIT_KEY_NONE },
   { VkrBlitGammaIndexedProgram, VKR_BLIT_KEY_NONE },
   { UrgoShaders_TextureLookupPS, VKR_BLIT_KEY_NONE },
   { UrgoShaders_Blit2DVariant6, VKR_BLIT_KEY_NONE },
   { UrgoShaders_ResolveMultisample, VKR_BLIT_KEY_MULTISAMPLED },
};

VKRSampler *
VkrBlitSampler(VKRDevice *dev, uint8_t filter)
{
   Shim3DSamplerDesc d = {};
   d.addressU = d.addressV = d.addressW = 3;
   // One value serves both minification and magnification; the set passes 1 for its point sampler
   // and 2 for its linear one.
   d.minFilter = d.magFilter = filter;
   d.mipFilter = 1;
   d.maxLOD = 1000.0f;
   d.maxAnisotropy = 1;
   d.compareFunc = 8;
   return VKRSampler_Create(dev, &d);
}

// Builds a one-target state in which colour and alpha share the same factors. Callers vary only
// the destination factor or the logic operation, and no caller turns on both blending and a logic
// operation.
VKRBlendState *
VkrBlitBlendState(uint8_t enable, uint8_t dst, uint8_t logicOpEnable, uint8_t logicOp)
{
   Shim3DBlendTarget t = {};
   t.blendEnable = enable;
   // With a source factor of ONE the shader output is added unscaled, so any alpha scaling has to
   // be in the source already or be done by the program, as the scaled copy does.
   t.srcBlend = t.srcBlendAlpha = 2;   /* ONE */
   t.destBlend = t.destBlendAlpha = dst;
   t.blendOp = t.blendOpAlpha = 1;      /* ADD */
   t.renderTargetWriteMask = 0xF;
   t.logicOpEnable = logicOpEnable;
   t.logicOp = logicOp;
   return VkrBlend_CreateBlendState(0, 0, &t, 1);
}

uint32_t
VkrBlitMipExtent(uint32_t size, uint32_t mip)
{
   // Shifting a 32-bit value by 32 or more is undefined in C++, hence the guard. A level never
   // gets smaller than 1: size 5 gives 2 at mip 1, and at mip 3 the shift gives 0, which becomes
   // 1.
   uint32_t v = mip < 32 ? size >> mip : 0;
   return v != 0 ? v : 1;
}

bool
VkrBlitIsYuvVideo(uint32_t format)
{
   // The range check has to come first, because format indexes the descriptor table directly.
   return format < SVGA3D_FORMAT_MAX &&
          (g_SVGA3dSurfaceDescs[format].blockDesc & kDescYuvVideo) != 0;
}

bool
VkrBlitIsInteger(uint32_t format)
{
   if (format >= SVGA3D_FORMAT_MAX) {
      return false;
   }
   /* UNORM and SNORM formats carry the integer bit too. */
   uint32_t d = g_SVGA3dSurfaceDescs[format].blockDesc;
   // A format counts as integer only if it has a UINT or SINT bit and none of the normalised,
   // float or depth bits.
   return (d & (SVGA3DBLOCKDESC_UINT | SVGA3DBLOCKDESC_SINT)) != 0 &&
          (d & (SVGA3DBLOCKDESC_NORM | SVGA3DBLOCKDESC_FLOAT | SVGA3DBLOCKDESC_DEPTH)) == 0;
}

/* The source program of a copy: YCbCr conversion, 3D, array or plain 2D. */
uint32_t
VkrBlitCopyProgram(const VKRSurface *src)
{
   // The YCbCr test precedes the dimension tests, so a video format gets the conversion program
   // whatever the shape of its surface.
   if (VkrBlitIsYuvVideo(src->copyFormat)) {
      return VKR_BLIT_PS_COPY_2D_YCBCR;
   }
   if (src->dimension == 3) {
      return VKR_BLIT_PS_COPY_3D;
   }
   if ((src->dimension == 1 || src->dimension == 2) && src->arraySize > 1) {
      return VKR_BLIT_PS_COPY_2D_ARRAY;
   }
   return VKR_BLIT_PS_COPY_2D;
}

void
VkrBlitViewport(VKRBlitPlan *plan, uint32_t width, uint32_t height)
{
   // Only the size is kept in the plan; the origin and the depth range are in the set's viewport
   // record.
   plan->viewportSize[0] = width;
   plan->viewportSize[1] = height;
}

}  // namespace

void
VkrBlit_ColorToFloat4(uint32_t argb, float out[4])
{
   // Red is taken from bits 16 to 23 and alpha from the top byte, so 0x80FF0000 becomes (1, 0, 0,
   // 0.502).
   out[0] = (float)((argb >> 16) & 0xFF) / 255.0f;
   out[1] = (float)((argb >> 8) & 0xFF) / 255.0f;
   out[2] = (float)(argb & 0xFF) / 255.0f;
   out[3] = (float)((argb >> 24) & 0xFF) / 255.0f;
}

VKRShaderVariant *
VkrBlit_CreateShaderVariant(VKRDevice *dev, const uint32_t *program, uint32_t variant,
                            VKRShader **shaderOut)
{
   VKRShader *shader = VKRShader_Create(dev, URGO_STAGE_FRAG, 0, program, nullptr);
   *shaderOut = shader;
   // The caller's slot has been written by now, with null on failure, so it never holds a stale
   // pointer whichever way this returns.
   if (shader == nullptr) {
      return nullptr;
   }
   VKRShaderKey key;
   // Each variant starts from the common blit pixel key and differs from it in at most one
   // setting.
   VKRShader_BlitPixelKey(shader, &key);
   switch (variant) {
   case VKR_BLIT_KEY_NONE:
      break;
   case VKR_BLIT_KEY_YCBCR:
      key.ycbcrSlot0 = 1;
      break;
   case VKR_BLIT_KEY_SRGB_OUTPUT:
      key.stageArea.bytes[VKR_KEY_PS_SRGB] = 1;
      break;
   case VKR_BLIT_KEY_ARRAY:
      // Sets just bit 0 in the first element of the arrayed group and leaves the other view bits
      // as the blit key made them. The multisampled case does the same in its own group.
      key.viewBits[4 * VKR_VIEWBITS_ARRAYED] |= 1;
      break;
   case VKR_BLIT_KEY_MULTISAMPLED:
      key.viewBits[4 * VKR_VIEWBITS_MULTISAMPLED] |= 1;
      break;
   default:
      NOT_REACHED();
   }
   return VKRShaderTranslateURGOToSPIRV(dev, shader, &key);
}

VKRBlitSet *
VkrBlit_CreateBlitSet(VKRDevice *dev)
{
   // The zeroed allocation matters: the resolve slots stay null until VkrBlit_GetResolveVariant
   // fills them, and the depth-stencil and rasterizer bytes not written below must read as 0.
   VKRBlitSet *set = static_cast<VKRBlitSet *>(QELMemMgr_Calloc(VKR_MEM_RENDERER, 1, sizeof *set));
   set->device = dev;
   set->pointSampler = VkrBlitSampler(dev, 1);
   set->linearSampler = VkrBlitSampler(dev, 2);

   uint32_t *programs[VKR_BLIT_PS_COUNT];
   // Stops before the resolve entry, which is the last one in kPrograms and is left for the first
   // resolve.
   for (uint32_t i = 0; i < VKR_BLIT_PS_COUNT; i++) {
      programs[i] = kPrograms[i].make();
   }
   uint32_t *vs = UrgoShaders_BlitVS();
   VKRShader *vertex = VKRShader_Create(dev, URGO_STAGE_VERT, 0, vs, nullptr);
   // The vertex shader takes the last slot, after the resolve one, so the fragment shaders keep
   // their VKRBlitProgram index.
   set->shaders[VKR_BLIT_PS_COUNT + 1] = vertex;
   if (vertex != nullptr) {
      VKRShaderKey key;
      VKRShader_BlitVertexKey(vertex, &key);
      set->vertexShader = VKRShaderTranslateURGOToSPIRV(dev, vertex, &key);
   }
   for (uint32_t i = 0; i < VKR_BLIT_PS_COUNT; i++) {
      set->fragment[i] =
         VkrBlit_CreateShaderVariant(dev, programs[i], kPrograms[i].keyChange, &set->shaders[i]);
   }
   // The token programs are temporaries of this function and are freed once the shaders and their
   // variants have been made from them.
   for (uint32_t *p : programs) {
      UrgoProgram_Free(p);
   }
   UrgoProgram_Free(vs);

   // Blending and logic operation are both off, so the shader output replaces the target.
   set->blend[VKR_BLIT_BLEND_COPY] = VkrBlitBlendState(0, 0, 0, 0);
   set->blend[VKR_BLIT_BLEND_PREMULTIPLIED_OVER] = VkrBlitBlendState(1, 6, 0, 0);
   set->blend[VKR_BLIT_BLEND_CONSTANT_ALPHA_OVER] = VkrBlitBlendState(1, 19, 0, 0);
   // The entries are single bytes, so sizeof is also their count. The 15 states fill slots 3 to
   // 17, the rest of the blend array.
   for (uint32_t i = 0; i < sizeof kLogicStates; i++) {
      set->blend[VKR_BLIT_BLEND_FIRST_LOGIC_OP + i] = VkrBlitBlendState(0, 0, 1, kLogicStates[i]);
   }
   set->depthStencil[2] = 8;   /* ALWAYS */
   set->rasterizer[0] = 3;     /* solid */
   set->rasterizer[1] = 1;     /* none */
   set->rasterizer[2] = 2;
   const float lineWidth = 1.0f;
   // The record is a plain byte array; memcpy stores the float at byte 20 without an aliasing or
   // alignment problem.
   memcpy(&set->rasterizer[20], &lineWidth, sizeof lineWidth);
   // Width and height stay 0 here because they differ from draw to draw; each plan carries them in
   // viewportSize.
   const float viewport[6] = { 0, 0, 0, 0, 0, 1 };
   memcpy(set->viewport, viewport, sizeof viewport);
   set->layout = UrgoShaders_ThreeElementLayout();
   return set;
}

// Releases what VkrBlit_CreateBlitSet and the first resolve made; null is accepted. The field
// dev->blitSet is not reset here, which leaves that to the caller.
void
VkrBlit_DestroyBlitSet(VKRBlitSet *set)
{
   if (set == nullptr) {
      return;
   }
   VKRDevice *dev = set->device;
   if (set->layout != nullptr) {
      // The layout is freed under the shim context's memory kind, while the set itself goes back
      // to the renderer's.
      QELMemMgr_Free(QELMemKind_Shim3DContext, set->layout);
   }
   /* The vertex shader first, then the fragment programs and the resolve one. */
   VKRShader_Destroy(dev, set->shaders[VKR_BLIT_PS_COUNT + 1]);
   // The bound is inclusive to reach the resolve slot, which is still null if no resolve was ever
   // drawn.
   for (uint32_t i = 0; i <= VKR_BLIT_PS_COUNT; i++) {
      VKRShader_Destroy(dev, set->shaders[i]);
   }
   for (VKRBlendState *b : set->blend) {
      VkrBlend_DestroyBlendState(b);
   }
   VKRSampler_Destroy(dev, set->pointSampler);
   VKRSampler_Destroy(dev, set->linearSampler);
   QELMemMgr_Free(VKR_MEM_RENDERER, set);
}

VKRBlitSet *
VKRDevice_GetBlitSet(VKRDevice *dev)
{
   // The set is made once and then shared by every later blit. The test takes no lock, so it
   // relies on all callers being on the renderer thread.
   if (dev->blitSet == nullptr) {
      dev->blitSet = VkrBlit_CreateBlitSet(dev);
   }
   return dev->blitSet;
}

VKRShaderVariant *
VkrBlit_GetResolveVariant(VKRBlitSet *set)
{
   // Both slots have to be null for an attempt. If the shader was made but its translation gave
   // null, the shader slot stops further tries; if making the shader itself failed, the next call
   // tries again.
   if (set->fragment[VKR_BLIT_PS_RESOLVE] == nullptr &&
       set->shaders[VKR_BLIT_PS_RESOLVE] == nullptr) {
      uint32_t *p = kPrograms[VKR_BLIT_PS_RESOLVE].make();
      set->fragment[VKR_BLIT_PS_RESOLVE] = VkrBlit_CreateShaderVariant(
         set->device, p, kPrograms[VKR_BLIT_PS_RESOLVE].keyChange,
         &set->shaders[VKR_BLIT_PS_RESOLVE]);
      UrgoProgram_Free(p);
   }
   return set->fragment[VKR_BLIT_PS_RESOLVE];
}

// Searches kLogicStates by the Vulkan operation each entry maps to. XOR is entry 8, so its state
// is in slot 3 + 8 = 11. COPY has no entry and ends at the plain copy state, which has the same
// effect without a logic operation.
uint32_t
VkrBlit_LogicOpIndex(VkLogicOp op)
{
   for (uint32_t i = 0; i < sizeof kLogicStates; i++) {
      if (VkrBlend_MapLogicOp(kLogicStates[i]) == op) {
         return VKR_BLIT_BLEND_FIRST_LOGIC_OP + i;
      }
   }
   return VKR_BLIT_BLEND_COPY;
}

const VKRBlendState *
VkrBlit_GetRop3BlendState(const VKRBlitSet *set, uint32_t opType, uint32_t rop3)
{
   static const VkLogicOp kFixed[7] = {
      VK_LOGIC_OP_COPY /* unused */, VK_LOGIC_OP_COPY, VK_LOGIC_OP_INVERT, VK_LOGIC_OP_AND,
      VK_LOGIC_OP_OR, VK_LOGIC_OP_XOR, VK_LOGIC_OP_EQUIVALENT,
   };
   /* The sixteen codes that read only source and destination: both nibbles alike. */
   static const VkLogicOp kByNibble[16] = {
      VK_LOGIC_OP_CLEAR,       VK_LOGIC_OP_NOR,        VK_LOGIC_OP_AND_INVERTED,
      VK_LOGIC_OP_COPY_INVERTED, VK_LOGIC_OP_AND_REVERSE, VK_LOGIC_OP_INVERT,
      VK_LOGIC_OP_XOR,         VK_LOGIC_OP_NAND,       VK_LOGIC_OP_AND,
      VK_LOGIC_OP_EQUIVALENT,  VK_LOGIC_OP_NO_OP,      VK_LOGIC_OP_OR_INVERTED,
      VK_LOGIC_OP_COPY,        VK_LOGIC_OP_OR_REVERSE, VK_LOGIC_OP_OR,
      VK_LOGIC_OP_SET,
   };
   // Only the low 16 bits select the operation, so 0x10001 is treated as 1.
   opType &= 0xFFFF;
   VkLogicOp op;
   if (opType >= 1 && opType <= 6) {
      op = kFixed[opType];
   } else if (opType == 7) {
      rop3 &= 0xFFFF;
      // A rop3 code is a truth table over pattern, source and destination, and its two nibbles are
      // the halves with the pattern bit set and clear. Equal nibbles mean that the pattern has no
      // influence: 0x66 gives nibble 6, XOR, and 0xCC gives 12, COPY, while 0x5A is refused.
      if (rop3 > 0xFF || (rop3 >> 4) != (rop3 & 0xF)) {
         Log_Warning("Vulkan Renderer: ROP3 command 0x%x not supported.\n", rop3);
         return nullptr;
      }
      op = kByNibble[rop3 & 0xF];
   } else {
      // Other types, 0 among them, give null without a warning. VkrBlit_PlanBlit then picks one of
      // the two over states, whereas VkrBlit_PlanRopFill gives up.
      return nullptr;
   }
   // The state still belongs to the set; a plan only borrows it and must not outlive the set.
   return set->blend[VkrBlit_LogicOpIndex(op)];
}

bool
VkrBlit_PlanBlit(VKRBlitSet *set, const VKRBlitArgs *a, VKRBlitPlan *plan)
{
   // Clearing the plan supplies the defaults for all that is not set below: no clip, no view
   // options, no scratch copy and a zero third texture coordinate.
   memset(plan, 0, sizeof *plan);
   VKRSurface *src = VKR_GetSurface(a->src.sid);
   VKRSurface *dst = VKR_GetSurface(a->dst.sid);
   if (src == nullptr || dst == nullptr) {
      return false;
   }
   uint32_t mode = a->mode, flags = a->flags;

   /* Depth images are sampled through the colour format of their bits. */
   uint32_t srcFormat = src->vkFormat == VK_FORMAT_D16_UNORM    ? SVGA3D_R16_UNORM
                        : src->vkFormat == VK_FORMAT_D32_SFLOAT ? SVGA3D_R32_FLOAT
                        : a->viewFormat != 0                    ? a->viewFormat
                                                                : src->format;
   // A view format in the arguments overrides both surfaces, but the substitution for depth images
   // above applies to the source alone and wins over it there.
   uint32_t dstFormat = a->viewFormat != 0 ? a->viewFormat : dst->format;
   if (VkrBlitIsInteger(srcFormat) || VkrBlitIsInteger(dstFormat)) {
      /* The programs sample and write floats; Vulkan forbids them on integer views. */
      Log_Warning("Vulkan Renderer: Unsupported surface copy from  %s to %s\n",
                  SVGA3d_FormatName(src->format), SVGA3d_FormatName(dst->format));
      return false;
   }

   // Boxes are in texels of the chosen mip level, so they are scaled by that level's extent and
   // not by the base size.
   uint32_t srcSize[3], dstSize[3];
   for (int i = 0; i < 3; i++) {
      srcSize[i] = VkrBlitMipExtent(src->size[i], a->src.mip);
      dstSize[i] = VkrBlitMipExtent(dst->size[i], a->dst.mip);
   }
   // Local copies, since z is moved into a layer or a texture coordinate below and the arguments
   // are const.
   SVGA3dBox srcBox = a->srcBox, dstBox = a->dstBox;
   float t = 0.0f;
   uint32_t srcLayer;
   if (src->dimension == 3) {
      // Maps the slices onto 0 to 1, the first to 0 and the last to 1: slice 2 of 5 gives 2 / 4 =
      // 0.5. A single slice would divide by zero, hence the test.
      t = srcSize[2] > 1 ? (float)srcBox.z / (float)(srcSize[2] - 1) : 0.0f;
      srcBox.z = 0;
      srcLayer = 0;
   } else if (src->dimension == 2 && src->arraySize > 1) {
      // Array layers are addressed by their plain number, not a normalised one. The layer is
      // selected by this coordinate, so srcLayer stays 0 and does not offset it a second time.
      t = (float)a->src.face;
      srcBox.z = 0;
      srcLayer = 0;
   } else {
      srcLayer = a->src.face;
   }
   uint32_t dstLayer = a->dst.face;
   // For a volume a non-zero z names the slice to render to; with z at 0 the face of the image id
   // is used.
   if (dst->dimension == 3 && dstBox.z > 0) {
      dstLayer = dstBox.z;
      dstBox.z = 0;
   }

   /*
    * The programs read the third coordinate from texture coordinate 0;
    * the position keeps depth 0, since an array layer as depth would be
    * clipped away.
    */
   ShimQuadBlit_Setup(&dstBox, dstSize, &srcBox, srcSize, false, plan->vertices, 0.0f);
   for (uint32_t v = 0; v < 4; v++) {
      // Each vertex takes three rows, so row v * 3 + 1 is texture coordinate 0 of vertex v and
      // element 2 is its third component.
      plan->vertices[v * 3 + 1][2] = t;
   }
   if (mode == VKR_BLIT_MODE_STRETCH) {
      float (*vx)[4] = plan->vertices;
      // Swaps u between vertices 0 and 1 and between 2 and 3. The y case swaps v between 0 and 2
      // and between 1 and 3, so the two are independent and may be combined into a half turn.
      if (flags & VKR_BLIT_MIRROR_X) {
         float x0 = vx[1][0], x2 = vx[7][0];
         vx[1][0] = vx[4][0];
         vx[4][0] = x0;
         vx[7][0] = vx[10][0];
         vx[10][0] = x2;
      }
      if (flags & VKR_BLIT_MIRROR_Y) {
         float y0 = vx[1][1], y1 = vx[4][1];
         vx[1][1] = vx[7][1];
         vx[7][1] = y0;
         vx[4][1] = vx[10][1];
         vx[10][1] = y1;
      }
   }

   plan->target = dst;
   plan->targetFormat = dstFormat;
   // In the shader-copy mode flag 0x2 becomes target option 1, so flags 6 gives 1. In the other
   // modes that bit has no such meaning and the options stay 0.
   plan->targetOptions = mode == VKR_BLIT_MODE_SHADER_COPY ? (flags >> 1) & 1 : 0;
   plan->targetMip = a->dst.mip;
   plan->targetLayer = dstLayer;
   /* A volume takes render-target views of its slices only as a 3D view. */
   plan->targetDimension = dst->dimension == 3 ? 3 : 2;

   uint32_t alpha = 0;
   switch (mode) {
   case VKR_BLIT_MODE_BITBLT:
      plan->program = VkrBlitCopyProgram(src);
      break;
   case VKR_BLIT_MODE_ALPHA_BLEND:
      alpha = a->value;
      // The blend state does not scale the source, so the program multiplies all four channels by
      // the constant alpha: 128 gives 0.502. At 255 the factor would be 1 and the plain copy does
      // the same work.
      if (a->value < 255) {
         plan->program = VKR_BLIT_PS_SCALED_COPY;
         float s = (float)a->value / 255.0f;
         plan->constantCount = 1;
         plan->c[0][0] = plan->c[0][1] = plan->c[0][2] = plan->c[0][3] = s;
      } else {
         plan->program = VKR_BLIT_PS_COPY_2D;
      }
      break;
   case VKR_BLIT_MODE_SHADER_COPY:
      if (flags > 7) {
         NOT_IMPLEMENTED();
      }
      alpha = 255;
      plan->program = VkrBlitCopyProgram(src);
      if (plan->program == VKR_BLIT_PS_COPY_2D && (flags & 0x4)) {
         plan->program = VKR_BLIT_PS_COPY_2D_MODE1;
      }
      // Has to follow the choice above, so that it is set for the plain 2D copy only and not for
      // the program that flag 0x4 selects.
      plan->encodeSrgbOnFallback = plan->program == VKR_BLIT_PS_COPY_2D;
      break;
   case VKR_BLIT_MODE_TRANSPARENCY:
      if (flags > 1) {
         NOT_IMPLEMENTED();
      }
      plan->program = flags == 1 ? VKR_BLIT_PS_TRANSPARENCY_ALPHA : VKR_BLIT_PS_TRANSPARENCY;
      plan->constantCount = 1;
      VkrBlit_ColorToFloat4(a->value, plan->c[0]);
      break;
   case VKR_BLIT_MODE_STRETCH:
      // 0x19 is the sum of the three stretch flags, linear 0x1, mirror x 0x8 and mirror y 0x10;
      // any other bit is fatal.
      if ((flags & ~0x19u) != 0) {
         NOT_IMPLEMENTED();
      }
      plan->program = VKR_BLIT_PS_COPY_2D;
      break;
   case VKR_BLIT_MODE_PALETTE:
      plan->program = VKR_BLIT_PS_PALETTE;
      break;
   case VKR_BLIT_MODE_RESOLVE:
      plan->program = VKR_BLIT_PS_RESOLVE;
      break;
   default:
      NOT_IMPLEMENTED();
   }

   // A raster operation takes precedence over alpha blending; the over states are used only when
   // the lookup yields none.
   plan->blend = VkrBlit_GetRop3BlendState(set, a->opType, a->rop3);
   if (plan->blend == nullptr) {
      plan->blend = mode == VKR_BLIT_MODE_ALPHA_BLEND && (flags & 1)
                       ? set->blend[VKR_BLIT_BLEND_PREMULTIPLIED_OVER]
                       : set->blend[VKR_BLIT_BLEND_CONSTANT_ALPHA_OVER];
   }
   plan->setBlendConstants = true;
   // Only the alpha-blend and shader-copy modes give alpha a value; for the rest this constant is
   // 0.
   plan->blendConstants[3] = (float)alpha / 255.0f;

   VkrBlitViewport(plan, dstSize[0], dstSize[1]);
   if (a->hasClip) {
      plan->hasClip = true;
      plan->clip[0] = (int32_t)a->clip.x;
      plan->clip[1] = (int32_t)a->clip.y;
      plan->clip[2] = (int32_t)a->clip.w;
      plan->clip[3] = (int32_t)a->clip.h;
   }

   VKRBlitSource &s0 = plan->sources[0];
   s0.surface = src;
   s0.format = srcFormat;
   s0.dimension = src->dimension == 3 ? 3 : 2;
   s0.mip = a->src.mip;
   s0.layer = srcLayer;
   plan->sourceCount = 1;
   // The mode is checked as well because bit 0 means something else elsewhere: per-pixel alpha in
   // the alpha blend, the alpha variant in the transparency mode.
   bool linear = (mode == VKR_BLIT_MODE_SHADER_COPY || mode == VKR_BLIT_MODE_STRETCH) &&
                 (flags & VKR_BLIT_LINEAR);
   if (VkrBlitIsYuvVideo(src->copyFormat) || src->copyFormat == SVGA3D_R8G8_B8G8_UNORM ||
       src->copyFormat == SVGA3D_G8R8_G8B8_UNORM) {
      /* The view's own conversion sampler does the sampling. */
      s0.sampler = VKR_BLIT_SAMPLER_NONE;
      s0.options = linear ? VKR_VIEWCACHE_SELECTOR : 0;
   } else if (linear) {
      s0.sampler = VKR_BLIT_SAMPLER_LINEAR;
   } else if (mode == VKR_BLIT_MODE_PALETTE) {
      s0.sampler = VKR_BLIT_SAMPLER_POINT;
      VKRSurface *pal = VKR_GetSurface(a->palette.sid);
      // The plan is largely filled by this point, so callers must go by the return value and not
      // by the contents.
      if (pal == nullptr) {
         return false;
      }
      VKRBlitSource &s1 = plan->sources[1];
      s1.surface = pal;
      s1.format = pal->format;
      s1.dimension = 2;
      s1.mip = a->src.mip;
      s1.layer = srcLayer;
      s1.sampler = VKR_BLIT_SAMPLER_POINT;
      plan->sourceCount = 2;
   } else {
      s0.sampler = VKR_BLIT_SAMPLER_POINT;
   }
   return true;
}

bool
VkrBlit_PlanRopFill(VKRBlitSet *set, VKRView *view, const float color[4], uint32_t opType,
                    uint32_t rop3, const RenderOpsArea *rect, VKRBlitPlan *plan)
{
   memset(plan, 0, sizeof *plan);
   plan->blend = VkrBlit_GetRop3BlendState(set, opType, rop3);
   // Unlike a blit, a fill has no blend state to fall back on, so an unsupported operation ends
   // here.
   if (plan->blend == nullptr || view == nullptr || view->surface == nullptr) {
      return false;
   }
   const VKRSurface *surf = view->surface;
   uint32_t size[2] = { surf->size[0] != 0 ? surf->size[0] : 1,
                        surf->size[1] != 0 ? surf->size[1] : 1 };
   static const uint32_t unit[2] = { 1, 1 };
   SVGA3dBox dstBox = { rect->x, rect->y, 0, rect->width, rect->height, 1 };
   // The constant-colour program is given no sources; the unit box merely satisfies the shared
   // quad setup.
   SVGA3dBox srcBox = { 0, 0, 0, 1, 1, 1 };
   ShimQuadBlit_Setup(&dstBox, size, &srcBox, unit, false, plan->vertices, 0.0f);
   plan->program = VKR_BLIT_PS_CONSTANT_COLOR;
   plan->constantCount = 1;
   memcpy(plan->c[0], color, sizeof plan->c[0]);
   // The view is given ready-made, so target and the target format fields stay zero.
   plan->targetView = view;
   VkrBlitViewport(plan, size[0], size[1]);
   return true;
}

bool
VkrBlit_PlanColorKey(VKRBlitSet *set, const RenderOpsImageId *dstId,
                     const RenderOpsImageId *keyId, const RenderOpsImageId *srcId,
                     uint32_t keyValue, const RenderOpsPoint *srcOrigin, const Rect *dstRect,
                     VKRBlitPlan *plan)
{
   memset(plan, 0, sizeof *plan);
   VKRSurface *dst = VKR_GetSurface(dstId->sid);
   VKRSurface *key = VKR_GetSurface(keyId->sid);
   VKRSurface *src = VKR_GetSurface(srcId->sid);
   // Empty and inverted rectangles must be refused before the unsigned subtraction below: left 12
   // and right 10 would give a width of 4294967294.
   if (dst == nullptr || key == nullptr || src == nullptr || dstRect->right <= dstRect->left ||
       dstRect->bottom <= dstRect->top) {
      return false;
   }
   uint32_t w = (uint32_t)(dstRect->right - dstRect->left);
   uint32_t h = (uint32_t)(dstRect->bottom - dstRect->top);
   SVGA3dBox dstBox = { (uint32_t)dstRect->left, (uint32_t)dstRect->top, 0, w, h, 1 };
   // The source box takes the destination's width and height, so the copy is one to one and only
   // its origin differs.
   SVGA3dBox srcBox = { (uint32_t)srcOrigin->x, (uint32_t)srcOrigin->y, 0, w, h, 1 };
   ShimQuadBlit_Setup(&dstBox, dst->size, &srcBox, src->size, true, plan->vertices, 0.0f);

   plan->program = VKR_BLIT_PS_COLOR_KEY;
   plan->constantCount = 2;
   // Register 0 holds the key value converted by the key image's format, and register 1 the
   // tolerance of each channel.
   ShimQuadBlit_ColorToFloat4(key->format, keyValue, plan->c[0]);
   SVGA3dGetEpsilonForFormat(key->format, plan->c[1]);
   if (plan->c[1][0] == 0 && plan->c[1][1] == 0 && plan->c[1][2] == 0 && plan->c[1][3] == 0) {
      /*
       * A format without tolerances must match nothing; the program's
       * comparison takes equal texels as within a zero tolerance.
       */
      return false;
   }
   plan->blend = set->blend[VKR_BLIT_BLEND_COPY];
   plan->target = dst;
   plan->targetFormat = dst->format;
   plan->targetMip = dstId->mip;
   plan->targetLayer = dstId->face;
   plan->targetDimension = 2;
   VkrBlitViewport(plan, dst->size[0], dst->size[1]);

   // The binding order is the image to copy at 0 and the key image at 1.
   const RenderOpsImageId *ids[2] = { srcId, keyId };
   VKRSurface *surfs[2] = { src, key };
   for (int i = 0; i < 2; i++) {
      VKRBlitSource &s = plan->sources[i];
      s.surface = surfs[i];
      s.format = surfs[i]->format;
      s.dimension = 2;
      s.mip = ids[i]->mip;
      s.layer = ids[i]->face;
      s.sampler = VKR_BLIT_SAMPLER_POINT;
   }
   plan->sourceCount = 2;
   return true;
}

bool
VkrBlit_PlanGammaBlend(VKRBlitSet *set, const RenderOpsImageId *scratchId,
                       const RenderOpsImageId *dstId, const RenderOpsImageId *tableId,
                       const RenderOpsImageId *coverageId, int32_t gammaIndex, uint32_t color,
                       uint32_t color2, uint32_t coverageX, uint32_t coverageY,
                       const SVGA3dBox *box, VKRBlitPlan *plan)
{
   memset(plan, 0, sizeof *plan);
   // An index of -1 means no table. The table surface is then not looked up, and a missing one is
   // no failure.
   bool withTable = gammaIndex != -1;
   VKRSurface *scratch = VKR_GetSurface(scratchId->sid);
   VKRSurface *dst = VKR_GetSurface(dstId->sid);
   VKRSurface *coverage = VKR_GetSurface(coverageId->sid);
   VKRSurface *table = withTable ? VKR_GetSurface(tableId->sid) : nullptr;
   if (scratch == nullptr || dst == nullptr || coverage == nullptr ||
       (withTable && table == nullptr)) {
      return false;
   }
   uint32_t sS[2], sD[2], sC[2];
   for (int i = 0; i < 2; i++) {
      sS[i] = VkrBlitMipExtent(scratch->size[i], scratchId->mip);
      sD[i] = VkrBlitMipExtent(dst->size[i], dstId->mip);
      sC[i] = VkrBlitMipExtent(coverage->size[i], coverageId->mip);
   }
   if (box->w == 0 || box->h == 0 || box->w > sS[0] || box->h > sS[1]) {
      /* The destination rectangle must fit the scratch image it is copied into. */
      return false;
   }
   plan->scratchCopy = true;
   plan->scratchFrom = *dstId;
   plan->scratchTo = *scratchId;
   // Takes the destination rectangle at (box->x, box->y) to the origin of the scratch image. The
   // draw then reads the old destination pixels from the scratch image, and does not sample the
   // image it is rendering to.
   plan->scratchBox = { 0, 0, 0, box->w, box->h, 1, box->x, box->y, 0 };

   SVGA3dBox srcBox = { 0, 0, 0, box->w, box->h, 1 };
   ShimQuadBlit_Setup(box, sD, &srcBox, sS, true, plan->vertices, 0.0f);
   plan->program = withTable ? VKR_BLIT_PS_GAMMA_BLEND_INDEXED : VKR_BLIT_PS_GAMMA_BLEND;
   VkrBlit_ColorToFloat4(color, plan->c[0]);
   // Scale and offset from scratch to coverage coordinates. With a scratch width of 256, a
   // coverage width of 512, coverageX 10 and box x 20, they are 0.5 and 30 / 512. Scratch texel 64
   // is at 0.25, which becomes 0.125 + 30 / 512, or coverage texel 94 = 64 + 30.
   plan->c[1][0] = (float)sS[0] / (float)sC[0];
   plan->c[1][1] = (float)sS[1] / (float)sC[1];
   plan->c[1][2] = (float)(coverageX + box->x) / (float)sC[0];
   plan->c[1][3] = (float)(coverageY + box->y) / (float)sC[1];
   plan->constantCount = 2;
   if (withTable) {
      VkrBlit_ColorToFloat4(color2, plan->c[2]);
      // Picks the middle of one of sixteen equal rows, away from the borders between them: index 3
      // gives 3.5 / 16 = 0.21875.
      plan->c[3][0] = ((float)gammaIndex + 0.5f) * 0.0625f;
      plan->constantCount = 4;
   }
   plan->blend = set->blend[VKR_BLIT_BLEND_COPY];
   plan->target = dst;
   plan->targetFormat = dst->format;
   plan->targetMip = dstId->mip;
   plan->targetLayer = dstId->face;
   plan->targetDimension = 2;
   VkrBlitViewport(plan, dst->size[0], dst->size[1]);

   const RenderOpsImageId *ids[3] = { scratchId, coverageId, tableId };
   VKRSurface *surfs[3] = { scratch, coverage, table };
   // Without a table the count is 2, which also keeps the loop from dereferencing the null third
   // surface.
   plan->sourceCount = withTable ? 3 : 2;
   for (uint32_t i = 0; i < plan->sourceCount; i++) {
      VKRBlitSource &s = plan->sources[i];
      s.surface = surfs[i];
      s.format = surfs[i]->format;
      s.dimension = 2;
      s.mip = ids[i]->mip;
      s.layer = ids[i]->face;
      s.sampler = VKR_BLIT_SAMPLER_POINT;
   }
   return true;
}
