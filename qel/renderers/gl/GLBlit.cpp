/*
 * GLBlit.cpp --
 *
 *    Blits between GL textures: glBlitFramebuffer between two cached
 *    framebuffers, or a quad drawn with one of the renderer's internal
 *    programs sampling the source. On them sit the converting blit (all
 *    format conversions, video sources and compressed destinations), its
 *    copy-box and stretch forms, the window blit and the filtered minify.
 *
 *    Every entry returns false when it cannot do the job, so that the
 *    caller can try its next way.
 */
#include <string.h>

#include "GLContext.h"
#include "GLTexels.h"
#include "glHost.h"
#include "log.h"
#include "qelMemMgr.h"
#include "vm_assert.h"

// Describes the latest blits: pass and blit counts add up until the reset, the other fields are
// overwritten by each pass.
GLBlitTrace glBlitTrace;


void
GLBlit_ResetTrace(void)
{
   memset(&glBlitTrace, 0, sizeof glBlitTrace);
   // Program 0 is a real entry of the internal programs, so -1 marks that nothing has been drawn
   // yet.
   glBlitTrace.program = -1;
}


namespace {

uint32_t
GLBlitBlockDesc(uint32_t format)
{
   return GLSurface_FormatDesc(format)->blockDesc;
}


// A sample count alone is not enough: the surface must also have texture storage.
bool
GLBlitIsMultisampled(const GLSurface *s)
{
   return (s->storageFlags & STORAGE_TEXTURE) != 0 && s->sampleCount != 0;
}


// Shuts out buffers, staging storage and surfaces with no GL name yet, none of which can be
// sampled or attached to a framebuffer.
bool
GLBlitIsTexture(const GLSurface *s)
{
   return s->dimension != GLSURF_DIM_BUFFER && (s->storageFlags & STORAGE_STAGING) == 0 &&
          s->glName != 0;
}


bool
GLBlitIsDepth(uint32_t format)
{
   return (GLBlitBlockDesc(format) & SVGA3DBLOCKDESC_DEPTH) != 0;
}


bool
GLBlitIsCompressed(uint32_t format)
{
   return (GLBlitBlockDesc(format) & SVGA3DBLOCKDESC_COMPRESSED) != 0;
}


bool
GLBlitIsSRGB(uint32_t format)
{
   return (GLBlitBlockDesc(format) & SVGA3DBLOCKDESC_SRGB) != 0;
}


// Covers packed and planar video formats alike. NV12 and YV12 are the two here that keep chroma
// apart from luma.
bool
GLBlitIsYUV(uint32_t format)
{
   return format == SVGA3D_UYVY || format == SVGA3D_YUY2 || format == SVGA3D_R8G8_B8G8_UNORM ||
          format == SVGA3D_G8R8_G8B8_UNORM || format == SVGA3D_NV12 || format == SVGA3D_YV12;
}


bool
GLBlitIsPlanar(uint32_t format)
{
   return (GLBlitBlockDesc(format) & SVGA3DBLOCKDESC_PLANAR_YUV) != 0;
}


/* Integer kinds: normalised, depth and stencil formats carry the sign bits too. */
bool
GLBlitSigned(uint32_t format)
{
   const uint32_t other =
      SVGA3DBLOCKDESC_NORM | SVGA3DBLOCKDESC_DEPTH | SVGA3DBLOCKDESC_STENCIL;
   return (GLBlitBlockDesc(format) & (SVGA3DBLOCKDESC_SINT | other)) == SVGA3DBLOCKDESC_SINT;
}


bool
GLBlitUnsigned(uint32_t format)
{
   const uint32_t other =
      SVGA3DBLOCKDESC_NORM | SVGA3DBLOCKDESC_DEPTH | SVGA3DBLOCKDESC_STENCIL;
   return (GLBlitBlockDesc(format) & (SVGA3DBLOCKDESC_UINT | other)) == SVGA3DBLOCKDESC_UINT;
}


// A 3D surface stored as an array must be bound as GL_TEXTURE_2D_ARRAY, whatever its dimension
// field says; everything else follows dimension, array size and sample count.
uint32_t
GLBlitSourceTarget(const GLSurface *s)
{
   if ((s->storageFlags & STORAGE_3D_AS_ARRAY) != 0) {
      return GL_TEXTURE_2D_ARRAY;
   }
   return GLState_TextureTarget(s->dimension, s->arraySize, GLBlitIsMultisampled(s));
}


// Issues one glMemoryBarrier for what both surfaces still owe to the coming use, and clears just
// those bits. Other pending bits stay, because a later use of another kind still needs its own
// barrier. Either surface may be null.
void
GLBlitIssueBarriers(GLSurface *src, uint32_t srcBits, GLSurface *dst, uint32_t dstBits)
{
   uint32_t bits = (src != nullptr ? src->pendingBarriers & srcBits : 0) |
                   (dst != nullptr ? dst->pendingBarriers & dstBits : 0);
   if (bits == 0) {
      return;
   }
   kesh_glMemoryBarrier(bits);
   if (src != nullptr) {
      src->pendingBarriers &= ~srcBits;
   }
   if (dst != nullptr) {
      dst->pendingBarriers &= ~dstBits;
   }
}


/* Planes of one side: its box alone, or YV12's three. */
uint32_t
GLBlitPlanes(const GLSurface *s, const SVGA3dSize *size, const SVGA3dBox *box, SVGA3dBox *out)
{
   // NV12 is left out although it is planar: its chroma is a second texture and gets a blit of its
   // own, while the YV12 planes share one texture and have to be split into boxes here.
   if (s != nullptr && GLBlitIsPlanar(s->storageFormat) && s->storageFormat != SVGA3D_NV12) {
      return SVGA3dSurface_SplitPlanarBox((SVGA3dSurfaceFormat)s->storageFormat, size, box, out);
   }
   out[0] = *box;
   return 1;
}

}  // namespace


// Blits between the framebuffers that are already bound for reading and drawing; the caller binds
// them first. A null dstImage means that the window is the destination. The scissor, colour mask
// and perhaps sRGB state change here, through the shadow, so that the next draw can set its own
// values again.
bool
GLSurface_FramebufferBlit(const GLSurfaceImage *srcImage, const GLSurfaceImage *dstImage,
                          const SVGA3dSize *srcSize, const SVGA3dSize *dstSize,
                          const SVGA3dBox *srcBox, const SVGA3dBox *dstBox, uint32_t mask,
                          uint32_t filter, bool flipY)
{
   GLSurface *s = srcImage->surface;
   GLSurface *d = dstImage != nullptr ? dstImage->surface : nullptr;
   GLBlitIssueBarriers(s, GL_FRAMEBUFFER_BARRIER_BIT, d, GL_FRAMEBUFFER_BARRIER_BIT);
   /* Internal GL work is not counted in the current context's queries. */
   GLContextMux_PauseCurrent();
   // The scissor test also clips glBlitFramebuffer, so a guest's rectangle would cut the copy. The
   // shadow is cleared and the scissor state marked dirty so that the next draw restores it.
   if (glStateShadow.scissorTest) {
      kesh_glDisablei(GL_SCISSOR_TEST, 0);
      glStateShadow.scissorTest = 0;
      glManager.dirtyState.flags |= SHIM3D_DIRTY_SCISSORS;
   }
   GLState_SetColorMasks(0xFFFFFFFFu);

   // GL refuses a linear filter for depth and integer data. A resolve from a multisampled source
   // to a single-sampled target may scale in one step where the extension exists, with the
   // caller's filter choosing between the fast and the nice mode.
   if (GLBlitIsDepth(s->storageFormat) || (s->glFormat.componentType & GLFMT_INTEGER) != 0) {
      filter = GL_NEAREST;
   } else if (KESH_HAS(GL_EXT_framebuffer_multisample_blit_scaled) && GLBlitIsMultisampled(s) &&
              (d == nullptr || !GLBlitIsMultisampled(d))) {
      filter = filter == GL_NEAREST ? GL_SCALED_RESOLVE_FASTEST_EXT : GL_SCALED_RESOLVE_NICEST_EXT;
   }

   SVGA3dBox srcPlanes[SVGA3D_PLANAR_MAX_BOXES], dstPlanes[SVGA3D_PLANAR_MAX_BOXES];
   uint32_t n = GLBlitPlanes(s, srcSize, srcBox, srcPlanes);
   // Both sides must split into the same number of planes. YV12 against an RGB surface gives 3
   // against 1 and is refused, because a framebuffer blit cannot convert between them.
   if (GLBlitPlanes(d, dstSize, dstBox, dstPlanes) != n) {
      return false;
   }
   if (d != nullptr && GLBlitIsDepth(d->storageFormat)) {
      GLState_SetFramebufferSRGB(false);
   }
   for (uint32_t i = 0; i < n; i++) {
      const SVGA3dBox &sb = srcPlanes[i], &db = dstPlanes[i];
      GLint y0 = (GLint)db.y, y1 = (GLint)(db.y + db.h);
      // Swapping the two destination edges mirrors the picture: a box with y 100 and height 50 is
      // written from 150 to 100 instead of from 100 to 150.
      if (flipY) {
         GLint t = y0;
         y0 = y1;
         y1 = t;
      }
      kesh_glBlitFramebuffer((GLint)sb.x, (GLint)sb.y, (GLint)(sb.x + sb.w), (GLint)(sb.y + sb.h),
                             (GLint)db.x, y0, (GLint)(db.x + db.w), y1, mask, filter);
      glBlitTrace.fbBlits++;
   }
   glBlitTrace.fbFilter = filter;
   if (d != nullptr) {
      GLFBO_MarkAttachmentsWritten();
   }
   return true;
}


// Copies one image to another through a pair of cached framebuffers. When both sides are NV12 it
// runs twice, first for luma and then for chroma at half size. A failure in the second round
// returns false with the luma already written.
bool
GLSurface_BlitImages(const GLSurfaceImage *srcImage, const GLSurfaceImage *dstImage,
                     const SVGA3dBox *srcBox, const SVGA3dBox *dstBox, uint32_t filter)
{
   SVGA3dSize ss = GLSurface_MipSize(srcImage->surface, srcImage->mip);
   SVGA3dSize ds = GLSurface_MipSize(dstImage->surface, dstImage->mip);
   GLFBO *readFBO = nullptr, *drawFBO = nullptr;
   uint32_t mask = 0;
   GLFBO_BindCopyPair(srcImage, &readFBO, dstImage, &drawFBO, &mask, false);
   if (readFBO == nullptr || drawFBO == nullptr) {
      return false;
   }
   if (!GLSurface_FramebufferBlit(srcImage, dstImage, &ss, &ds, srcBox, dstBox, mask, filter,
                                  false)) {
      return false;
   }
   if (srcImage->surface->format != SVGA3D_NV12 || dstImage->surface->format != SVGA3D_NV12) {
      return true;
   }
   // The same two surfaces are bound again with their chroma textures, so the luma attachments are
   // released first.
   GLFBO_UnbindIfAttached(srcImage->surface, true, true);
   GLFBO_UnbindIfAttached(dstImage->surface, true, true);
   GLFBO_BindCopyPair(srcImage, &readFBO, dstImage, &drawFBO, &mask, true);
   if (readFBO == nullptr || drawFBO == nullptr) {
      return false;
   }
   // Chroma has half the resolution both ways, so sizes and boxes are halved, rounding down: a box
   // at x 10 with width 100 becomes x 5 with width 50. Depth and z keep their values.
   SVGA3dSize sh = {ss.width / 2, ss.height / 2, ss.depth};
   SVGA3dSize dh = {ds.width / 2, ds.height / 2, ds.depth};
   SVGA3dBox sb = {srcBox->x / 2, srcBox->y / 2, srcBox->z, srcBox->w / 2, srcBox->h / 2,
                   srcBox->d};
   SVGA3dBox db = {dstBox->x / 2, dstBox->y / 2, dstBox->z, dstBox->w / 2, dstBox->h / 2,
                   dstBox->d};
   return GLSurface_FramebufferBlit(srcImage, dstImage, &sh, &dh, &sb, &db, mask, filter, false);
}


namespace {

/* A whole-image copy between two planar images of one format: planes as stored. */
enum GLBlitStack { GLBLIT_STACK_NONE, GLBLIT_STACK_NV12, GLBLIT_STACK_YV12 };

/* The internal program a pass draws with, or -1 (with a reason to refuse). */
int32_t
GLBlitChooseProgram(const GLSurfaceImage *srcImage, const GLSurfaceImage *dstImage,
                    const SVGA3dSize *srcSize, const SVGA3dSize *dstSize, const SVGA3dBox *srcBox,
                    const SVGA3dBox *dstBox, uint32_t layerCount, uint32_t target, uint32_t key,
                    GLBlitStack *stacked)
{
   const GLSurface *s = srcImage->surface;
   const GLSurface *d = dstImage != nullptr ? dstImage->surface : nullptr;
   *stacked = GLBLIT_STACK_NONE;
   // Video to RGB or AYUV comes first, since the source layout decides the program here and not
   // the texture target alone. A cube or 3D target cannot carry such a source and stops the
   // program.
   if ((key & GLBLIT_KEY_YUV_TO_RGB) != 0) {
      if (target != GL_TEXTURE_2D && target != GL_TEXTURE_2D_ARRAY) {
         /* Reported under the texture layer's name, where conversions are chosen. */
         Panic("NOT_REACHED %s:%d\n", "qel/renderers/gl/GLSurfaceTexture", __LINE__);
      }
      bool ayuv = (key & GLBLIT_KEY_DST_AYUV) != 0;
      if ((key & GLBLIT_KEY_SRC_NV12) != 0) {
         return ayuv ? 15 : target == GL_TEXTURE_2D ? 19 : 21;
      }
      if ((key & GLBLIT_KEY_SRC_YV12) != 0) {
         return ayuv ? 16 : 20;
      }
      if (ayuv) {
         return 14;
      }
      return s->format == SVGA3D_YUY2 ? 18 : 17;
   }
   // Two images of one planar layout are copied raw with program 0. For YV12 the planes lie in one
   // texture, so a partial box would not match all of them; hence whole images of equal size and
   // storage are required, and anything else returns -1. NV12 arrays skip this and take the array
   // programs below.
   bool yv12Pair = (key & GLBLIT_KEY_SRC_YV12) != 0 && (key & GLBLIT_KEY_DST_YV12) != 0;
   bool nv12Pair = (key & GLBLIT_KEY_SRC_NV12) != 0 && (key & GLBLIT_KEY_DST_NV12) != 0;
   if (yv12Pair || (nv12Pair && target != GL_TEXTURE_2D_ARRAY)) {
      bool whole = layerCount == 1 && d != nullptr && srcBox->x == 0 && srcBox->y == 0 &&
                   dstBox->x == 0 && dstBox->y == 0 && srcBox->w == srcSize->width &&
                   srcBox->h == srcSize->height && dstBox->w == dstSize->width &&
                   dstBox->h == dstSize->height && srcSize->width == dstSize->width &&
                   srcSize->height == dstSize->height && s->storageFormat == d->storageFormat;
      if (!whole) {
         return -1;
      }
      *stacked = yv12Pair ? GLBLIT_STACK_YV12 : GLBLIT_STACK_NV12;
      return 0;
   }
   // Cube and array sources need a sampler type of their own, so they are settled before any
   // format question. Arrays have one program for a single layer and another for several layers in
   // one draw.
   switch (target) {
   case GL_TEXTURE_CUBE_MAP_ARRAY:
      return 25;
   case GL_TEXTURE_CUBE_MAP:
      return 24;
   case GL_TEXTURE_1D_ARRAY:
      return layerCount == 1 ? 10 : 12;
   case GL_TEXTURE_2D_ARRAY:
      return layerCount == 1 ? 11 : 13;
   case GL_TEXTURE_1D:
      return 7;
   default:
      break;
   }
   if ((key & GLBLIT_KEY_XR_BIAS) != 0) {
      return 9;
   }
   // The order matters: pairs of equal signedness are tested first, or a signed pair would be
   // caught by the signed-destination test and get program 2 instead of 5. A window destination
   // has no surface and skips all of this.
   if (d != nullptr) {
      bool ss = GLBlitSigned(s->format), su = GLBlitUnsigned(s->format);
      bool ds = GLBlitSigned(d->format), du = GLBlitUnsigned(d->format);
      if (ss && ds) {
         return 5;
      }
      if (su && du) {
         return 6;
      }
      if (ds) {
         return 2;
      }
      if (du) {
         return 1;
      }
      if (ss) {
         return 4;
      }
      if (su) {
         return 3;
      }
   }
   // These formats have no real alpha. Where the host can swizzle textures the plain program will
   // do; otherwise program 8 is used for them.
   bool opaque = s->format == SVGA3D_X8R8G8B8 || s->format == SVGA3D_B8G8R8X8_TYPELESS ||
                 s->format == SVGA3D_B8G8R8X8_UNORM_SRGB || s->format == SVGA3D_B8G8R8X8_UNORM;
   return opaque && !glManager.hasTextureSwizzle ? 8 : 0;
}


// Sets the uniforms that the chosen program reads. The entry numbers must keep step with
// GLBlitChooseProgram; entries without a case here, such as 0 or 5 to 9, need none.
void
GLBlitSetUniforms(const GLShaderProgram *p, int32_t entry, const GLSurfaceImage *srcImage,
                  const GLSurfaceImage *dstImage, const SVGA3dSize *srcSize,
                  const SVGA3dSize *dstSize, const SVGA3dBox *srcBox, const SVGA3dBox *dstBox)
{
   const int32_t *loc = p->locations;
   switch (entry) {
   case 25:
      kesh_glUniform1i(loc[GLU_LAYER_FACE], (GLint)srcImage->face);
      return;
   case 24:
      kesh_glUniform1i(loc[GLU_FACE], (GLint)srcImage->face);
      return;
   case 10:
   case 11:
      kesh_glUniform1f(loc[GLU_LAYER], (GLfloat)srcImage->face);
      return;
   case 12:
   case 13:
      kesh_glUniform1i(loc[GLU_SRC_LAYER], (GLint)srcImage->face);
      kesh_glUniform1i(loc[GLU_DST_LAYER], (GLint)(dstImage != nullptr ? dstImage->face : 0));
      return;
   // Entries 1 to 4 are chosen only when there is a destination surface, so dstImage can be
   // followed without a test.
   case 1:
   case 2:
   case 3:
   case 4:
      kesh_glUniform1i(loc[GLU_RBITS], dstImage->surface->glFormat.componentBits[0]);
      return;
   default:
      break;
   }
   if (entry < 14 || entry > 21) {
      return;
   }
   kesh_glUniform2f(loc[GLU_Y_PLANAR_SIZE], (GLfloat)srcSize->width, (GLfloat)srcSize->height);
   float actual = (float)srcSize->width;
   // Entry 18, the YUY2 program, is given half the width: 640 becomes 320.
   if (entry == 18) {
      actual = (float)(srcSize->width / 2);
   } else if (entry >= 19) {
      bool fullDst = dstBox->x == 0 && dstBox->y == 0 && dstBox->w == dstSize->width &&
                     dstBox->h == dstSize->height;
      // Video surfaces are often padded to a multiple of 16. When the blit fills the destination
      // from the top left at full source height and leaves out at most 15 columns, the box width
      // counts as the real picture width. A surface 1376 wide with a box of 1366 differs by 10, so
      // 1366 is sent. The width comparison stands before the subtraction because the values are
      // unsigned.
      if (fullDst && srcBox->x == 0 && srcBox->y == 0 && srcBox->h == srcSize->height &&
          srcSize->width % 16 == 0 && srcSize->width >= srcBox->w &&
          srcSize->width - srcBox->w <= 15) {
         actual = (float)srcBox->w;
      }
   }
   if (entry == 14 || entry == 17 || entry == 18 || entry >= 19 || entry == 15 || entry == 16) {
      kesh_glUniform1f(loc[GLU_ACTUAL_Y_WIDTH], actual);
   }
   if (entry == 21) {
      kesh_glUniform1f(loc[GLU_LAYER], (GLfloat)srcImage->face);
   }
}

}  // namespace


// Draws one quad from the source into the draw framebuffer that the caller has bound. Pass 0
// samples the main texture and pass 1 the chroma texture, for which the caller halves sizes and
// boxes. All refusals come before the first GL change, so a false return leaves the texture and
// sampler bindings alone.
bool
GLSurface_DrawBlitPass(const GLSurfaceImage *srcImage, const GLSurfaceImage *dstImage,
                       const SVGA3dSize *srcSize, const SVGA3dSize *dstSize,
                       const SVGA3dBox *srcBox, const SVGA3dBox *dstBox, uint32_t layerCount,
                       uint32_t filter, uint32_t key, uint32_t pass)
{
   GLSurface *s = srcImage->surface;
   GLSurface *d = dstImage != nullptr ? dstImage->surface : nullptr;
   uint32_t target = GLBlitSourceTarget(s);

   GLBlitStack stacked = GLBLIT_STACK_NONE;
   int32_t entry = GLBlitChooseProgram(srcImage, dstImage, srcSize, dstSize, srcBox, dstBox,
                                       layerCount, target, key, &stacked);
   /* A program the host's GLSL cannot have, or a refused pair: the caller goes on. */
   if (entry < 0 || glManager.internalPrograms[entry] == nullptr) {
      return false;
   }
   if (pass == 1 && s->chromaName == 0) {
      return false;
   }
   const GLShaderProgram *prog = glManager.internalPrograms[entry];

   GLSamplerDesc desc;
   GLSampler_SetDefaults(&desc);
   // NV12 conversions are sampled at the nearest texel whatever the caller asks for.
   uint32_t f = (key & GLBLIT_KEY_YUV_TO_RGB) != 0 && (key & GLBLIT_KEY_SRC_NV12) != 0
                   ? GL_NEAREST
                   : filter;
   desc.magFilter = f;
   desc.minFilter = f;
   // Setting both LOD limits to the mip level pins sampling to it: for mip 2 they are both 2.0. At
   // a level of 1 or more GL uses the minifying filter, which therefore must be a mipmap one,
   // while magFilter has no such form.
   if (srcImage->mip != 0) {
      desc.minFilter = f == GL_NEAREST ? GL_NEAREST_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_NEAREST;
      desc.minLOD = desc.maxLOD = (float)srcImage->mip;
   }
   desc.wrapS = desc.wrapT = GL_CLAMP_TO_EDGE;
   if ((key & GLBLIT_KEY_SKIP_DECODE) != 0) {
      desc.srgbDecode = GL_SKIP_DECODE_EXT;
   }
   GLSampler *sampler = GLSampler_GetOrCreate(&desc, true);
   if (sampler == nullptr) {
      return false;
   }

   // Remembers the sampler on the unit so that it can be put back after the draw. The result may
   // be null, which is restored as sampler 0.
   GLSampler *previous = GLSampler_WrapCurrent();
   kesh_glActiveTexture(GL_TEXTURE0);
   kesh_glBindTexture(target, pass == 0 ? s->glName : s->chromaName);
   GLint baseLevel = 0;
   bool multisampled = GLBlitIsMultisampled(s);
   // LOD counts from the base level, so with a base of 2 an LOD of 1 would read level 3. It is set
   // to 0 for the draw and restored afterwards. Multisampled textures have no mip levels, and for
   // them baseLevel stays 0.
   if (!multisampled) {
      kesh_glGetTexParameteriv(target, GL_TEXTURE_BASE_LEVEL, &baseLevel);
      if (baseLevel != 0) {
         kesh_glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
      }
   }
   // With equal storage formats the texels should move as stored. Reading through the swizzle
   // would write already permuted channels, and reading the destination later would permute them a
   // second time.
   bool swizzled = glManager.hasTextureSwizzle && d != nullptr &&
                   d->storageFormat == s->storageFormat && s->glFormat.swizzle != nullptr;
   if (swizzled) {
      const GLint identity[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
      kesh_glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, identity);
   }
   kesh_glBindSampler(0, sampler->glName);
   GLBlitIssueBarriers(s, GL_TEXTURE_FETCH_BARRIER_BIT, d, GL_FRAMEBUFFER_BARRIER_BIT);

   GLState_UseProgram(prog->program);
   GLBlitSetUniforms(prog, entry, srcImage, dstImage, srcSize, dstSize, srcBox, dstBox);
   // Entries 14 to 21 are the video programs. They read a second sampler, S1, from unit 1. Unit 0
   // is made active again because the later restore calls expect it.
   if (entry >= 14 && entry <= 21) {
      kesh_glActiveTexture(GL_TEXTURE1);
      kesh_glBindTexture(target, s->chromaName);
      kesh_glActiveTexture(GL_TEXTURE0);
      kesh_glUniform1i(kesh_glGetUniformLocation(prog->program, "S1"), 1);
   }

   int32_t vw = (int32_t)dstSize->width, vh = (int32_t)dstSize->height;
   // Source boxes become texture coordinates from 0 to 1, and destination boxes become clip
   // coordinates from -1 to 1. A source box at x 64, 128 wide, in 256 texels gives s0 0.25 and sw
   // 0.5. A destination box at x 200, 400 wide, in 800 pixels gives x0 -0.5 and xw 1.0.
   float s0 = (float)srcBox->x / (float)srcSize->width;
   float t0 = (float)srcBox->y / (float)srcSize->height;
   float sw = (float)srcBox->w / (float)srcSize->width;
   float th = (float)srcBox->h / (float)srcSize->height;
   float x0 = (float)dstBox->x * 2.0f / (float)dstSize->width - 1.0f;
   float y0 = (float)dstBox->y * 2.0f / (float)dstSize->height - 1.0f;
   float xw = (float)dstBox->w * 2.0f / (float)dstSize->width;
   float yh = (float)dstBox->h * 2.0f / (float)dstSize->height;
   if (stacked != GLBLIT_STACK_NONE) {
      /* All planes stacked in one texture: the whole of it, at once. */
      s0 = t0 = 0.0f;
      sw = th = 1.0f;
      x0 = y0 = -1.0f;
      xw = yh = 2.0f;
      // YV12 keeps its two quarter-size chroma planes below the luma, which adds half the height
      // again: 480 rows make a viewport of 720. NV12 keeps the plain height, as its chroma is a
      // separate pass.
      if (stacked == GLBLIT_STACK_YV12) {
         vh = (int32_t)(dstSize->height * 3 / 2);
      }
   }
   // Negating start and extent draws the same rows in mirrored order: -1 and 2 become 1 and -2.
   if ((key & GLBLIT_KEY_FLIP_Y) != 0) {
      y0 = -y0;
      yh = -yh;
   }
   // Encoding on write applies when the destination is sRGB or is viewed as such, unless the
   // caller wants the values stored unchanged. A window destination is never encoded here.
   bool fbSRGB = d != nullptr &&
                 (GLBlitIsSRGB(d->format) || (key & GLBLIT_KEY_SRGB_VIEW) != 0) &&
                 (key & GLBLIT_KEY_NO_FB_SRGB) == 0;
   GLManagerUtil_DrawQuad(prog, vw, vh, layerCount, nullptr, fbSRGB ? GLQUAD_SRGB : 0, s0, t0,
                          sw, th, x0, y0, xw, yh);

   glBlitTrace.passes++;
   glBlitTrace.program = entry;
   glBlitTrace.minFilter = desc.minFilter;
   glBlitTrace.magFilter = desc.magFilter;
   glBlitTrace.minLOD = desc.minLOD;
   glBlitTrace.maxLOD = desc.maxLOD;
   glBlitTrace.srgbDecode = desc.srgbDecode;
   glBlitTrace.framebufferSRGB = fbSRGB;
   glBlitTrace.viewportHeight = vh;

   // The swizzle and base level below are written to whatever texture is bound to this target, so
   // the source is bound again before they are restored.
   kesh_glActiveTexture(GL_TEXTURE0);
   kesh_glBindTexture(target, pass == 0 ? s->glName : s->chromaName);
   if (swizzled) {
      const uint32_t *sw4 = s->glFormat.swizzle;
      const GLint own[4] = {(GLint)sw4[0], (GLint)sw4[1], (GLint)sw4[2], (GLint)sw4[3]};
      kesh_glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, own);
   }
   if (baseLevel != 0) {
      kesh_glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, baseLevel);
   }
   kesh_glBindSampler(0, previous != nullptr ? previous->glName : 0);
   GLSampler_Release(previous);
   GLSampler_Release(sampler);
   /* Units 0 and 1 now hold the blit's textures: the next draw binds its own again. */
   GLSurfaceTexture_MarkUnitsDirty();
   return true;
}


// Binds the destination and draws the luma or only pass, then a chroma pass where NV12 is copied
// plane by plane. It ends with the draw framebuffer bound to the last view used.
bool
GLSurface_DrawBlit(const GLSurfaceImage *srcImage, const GLSurfaceImage *dstImage,
                   const SVGA3dBox *srcBox, const SVGA3dBox *dstBox, uint32_t layerCount,
                   uint32_t filter, uint32_t key)
{
   GLSurface *s = srcImage->surface, *d = dstImage->surface;
   SVGA3dSize ss = GLSurface_MipSize(s, srcImage->mip);
   SVGA3dSize ds = GLSurface_MipSize(d, dstImage->mip);
   bool pass0 = true, pass1 = false;
   if (s->format == SVGA3D_NV12 && (d->format == SVGA3D_NV12 || d->format == SVGA3D_R8G8_UINT)) {
      pass1 = true;
   } else if (s->format == SVGA3D_R8G8_UINT && d->format == SVGA3D_NV12) {
      /* The chroma pass would sample a chroma texture such a source does not have. */
      return false;
   }
   // A texture that is attached to the current framebuffer while it is sampled gives undefined
   // results, so both surfaces are detached before the views are bound.
   GLFBO_UnbindIfAttached(s, true, true);
   bool result = false;
   if (pass0) {
      // Several layers need a layered view, so that one draw can reach all of them.
      GLTextureView *view =
         GLTextureView_GetCached(GLVIEW_TYPE_RT, d, dstImage->face, dstImage->mip,
                                 layerCount != 1, false, (key & GLBLIT_KEY_SRGB_VIEW) != 0);
      if (view == nullptr || GLFBO_BindView(view, GL_DRAW_FRAMEBUFFER) == nullptr) {
         return false;
      }
      result = GLSurface_DrawBlitPass(srcImage, dstImage, &ss, &ds, srcBox, dstBox, layerCount,
                                      filter, key, 0);
   }
   if (!pass1) {
      return result;
   }
   GLTextureView *chroma = GLTextureView_GetForImage(GLVIEW_TYPE_RT, d, dstImage->face,
                                                     dstImage->mip, false,
                                                     d->format == SVGA3D_NV12);
   if (chroma == nullptr || GLFBO_BindView(chroma, GL_DRAW_FRAMEBUFFER) == nullptr) {
      return result;
   }
   // A box one texel wide or high halves to nothing, so there is no chroma to draw.
   if (srcBox->w <= 1 || srcBox->h <= 1 || dstBox->w <= 1 || dstBox->h <= 1) {
      return false;
   }
   // The second pass works in chroma texels, so everything is halved once more in the same way on
   // both sides: a 1920 x 1080 image becomes 960 x 540.
   SVGA3dBox sb = {srcBox->x / 2, srcBox->y / 2, srcBox->z, srcBox->w / 2, srcBox->h / 2,
                   srcBox->d};
   SVGA3dBox db = {dstBox->x / 2, dstBox->y / 2, dstBox->z, dstBox->w / 2, dstBox->h / 2,
                   dstBox->d};
   SVGA3dSize sh = {ss.width / 2, ss.height / 2, ss.depth};
   SVGA3dSize dh = {ds.width / 2, ds.height / 2, ds.depth};
   return GLSurface_DrawBlitPass(srcImage, dstImage, &sh, &dh, &sb, &db, layerCount, filter, key,
                                 1);
}


// Tries the ways to convert in order: a sample-by-sample copy between multisampled images, an
// upload through process memory for compressed destinations, a drawn quad, and last a framebuffer
// blit. The flags srgbView, exact and xrBias are read from their lowest bit. A false return can
// come after some layers have been written.
bool
GLSurfaceTextureCompressBlit(const GLSurfaceImage *srcImage, const GLSurfaceImage *dstImage,
                             const SVGA3dBox *srcBoxIn, const SVGA3dBox *dstBoxIn,
                             uint32_t layerCount, uint32_t filter, uint32_t srgbView,
                             uint32_t exact, uint32_t xrBias)
{
   GLSurfaceImage src = *srcImage, dst = *dstImage;
   SVGA3dBox srcBox = *srcBoxIn, dstBox = *dstBoxIn;
   GLSurface *s = src.surface, *d = dst.surface;
   if (!GLBlitIsTexture(s) || !GLBlitIsTexture(d)) {
      return false;
   }
   // GL cannot scale between two multisampled framebuffers, so the boxes must be equal. Each layer
   // is then copied on its own.
   if (GLBlitIsMultisampled(s) && GLBlitIsMultisampled(d)) {
      if (memcmp(&srcBox, &dstBox, sizeof srcBox) != 0) {
         return false;
      }
      for (uint32_t i = 0; i < layerCount; i++) {
         GLSurfaceImage a = {s, src.face + i, src.mip}, b = {d, dst.face + i, dst.mip};
         if (!GLSurface_BlitImages(&a, &b, &srcBox, &dstBox, filter)) {
            return false;
         }
      }
      return true;
   }
   if (srcBox.z != 0 || srcBox.d != 1) {
      return false;
   }

   uint32_t sf = s->format, df = d->format;
   uint32_t key = 0;
   // NV12 into R8_UINT or R8G8_UINT reads the planes as plain numbers, so it is not treated as a
   // colour conversion.
   if (GLBlitIsYUV(sf) && !GLBlitIsYUV(df) &&
       !(sf == SVGA3D_NV12 && (df == SVGA3D_R8_UINT || df == SVGA3D_R8G8_UINT))) {
      key |= GLBLIT_KEY_YUV_TO_RGB;
   }
   key |= sf == SVGA3D_NV12 ? GLBLIT_KEY_SRC_NV12 : 0;
   key |= sf == SVGA3D_YV12 ? GLBLIT_KEY_SRC_YV12 : 0;
   key |= df == SVGA3D_AYUV ? GLBLIT_KEY_DST_AYUV : 0;
   key |= df == SVGA3D_NV12 ? GLBLIT_KEY_DST_NV12 : 0;
   key |= df == SVGA3D_YV12 ? GLBLIT_KEY_DST_YV12 : 0;
   key |= (srgbView & 1) != 0 ? GLBLIT_KEY_SRGB_VIEW : 0;
   key |= (xrBias & 1) != 0 ? GLBLIT_KEY_XR_BIAS : 0;

   bool srcSRGB = GLBlitIsSRGB(sf), dstSRGB = GLBlitIsSRGB(df);
   bool fbAllowed = true;
   // An sRGB source going to a linear destination is read undecoded, so the encoded values arrive
   // as they are. With exact set, a linear source is also written to an sRGB destination without
   // encoding, and the framebuffer blit is ruled out for both mixed pairs, since it could convert
   // the values.
   if ((exact & 1) == 0) {
      key |= srcSRGB && !dstSRGB ? GLBLIT_KEY_SKIP_DECODE : 0;
   } else if (!srcSRGB && dstSRGB) {
      key |= GLBLIT_KEY_NO_FB_SRGB;
      fbAllowed = false;
   } else if (srcSRGB && !dstSRGB) {
      key |= GLBLIT_KEY_SKIP_DECODE;
      fbAllowed = false;
   }

   uint32_t st = s->glFormat.componentType, dt = d->glFormat.componentType;
   if ((exact & 1) != 0) {
      bool asArray = (s->storageFlags & STORAGE_3D_AS_ARRAY) != 0;
      if (!asArray || (dt & GLFMT_COMPRESSED) != 0) {
         const uint32_t odd = GLFMT_BUMP | GLFMT_COMPRESSED | GLFMT_NO_GL;
         // NV12 against the single-plane integer formats has differing component types by nature,
         // so these pairs are exempt from the matching rules that follow.
         bool nv12Int = (sf == SVGA3D_NV12 && (df == SVGA3D_R8_UINT || df == SVGA3D_R8G8_UINT)) ||
                        (df == SVGA3D_NV12 && (sf == SVGA3D_R8_UINT || sf == SVGA3D_R8G8_UINT));
         if (((st | dt) & odd) != 0 && !nv12Int) {
            return false;
         }
         if (((st ^ dt) & ~(uint32_t)GLFMT_BUMP) != 0 && !nv12Int) {
            return false;
         }
      } else if (((st ^ dt) & GLFMT_SIGNED) != 0) {
         return false;
      }
   }

   // A framebuffer blit does not apply a texture swizzle, and a multisampled source cannot take
   // the drawn way below. It is therefore resolved into a single-sampled scratch surface at the
   // same box position, which stands in as the source from here on.
   if (GLBlitIsMultisampled(s) && s->glFormat.swizzle != nullptr) {
      GLSurfaceTexture_EnsureScratch(s);
      GLSurfaceImage twin = {s->scratch, 0, 0};
      if (!GLSurface_BlitImages(&src, &twin, &srcBox, &srcBox, filter)) {
         return false;
      }
      src = twin;
      s = twin.surface;
   }

   // A compressed image cannot be a render target, so the source is read back to memory and
   // uploaded. This needs equal storage formats, equal box sizes and a box that covers the whole
   // source level.
   if (GLBlitIsCompressed(df)) {
      SVGA3dSize sm = GLSurface_MipSize(s, src.mip);
      if (s->storageFormat != d->storageFormat || srcBox.w != dstBox.w || srcBox.h != dstBox.h ||
          srcBox.d != dstBox.d || srcBox.x != 0 || srcBox.y != 0 || srcBox.w != sm.width ||
          srcBox.h != sm.height) {
         return false;
      }
      uint64_t layerOffset = 0;
      uint8_t *data = (uint8_t *)GLSurface_SerializeImage(&src, &layerOffset);
      if (data == nullptr) {
         return false;
      }
      bool result = false;
      const SVGA3dSurfaceDesc *sd = &g_SVGA3dSurfaceDescs[s->storageFormat];
      // The guest format is compressed, but the host may store it uncompressed. Compressed blocks
      // are uploaded without a row length; plain texels need the pitch worked out from the level's
      // size.
      if (GLBlitIsCompressed(s->storageFormat)) {
         GLState_SetUnpackRowLength(0, 0);
      } else {
         SVGA3dSurfaceImage img = {(SVGA3dSurfaceFormat)s->storageFormat, sm,
                                   SVGA3dSurface_CalcPitch(sd, &sm), 0, data + layerOffset};
         img.slicePitch = SVGA3dSurface_CalcSlicePitch(sd, &sm, img.rowPitch);
         GLManagerUtil_SetupImagePixelPacking(&img, 1);
      }
      // With a buffer bound here GL would take the data pointer as an offset into that buffer.
      if (glBufferBindings.rows[GLBUF_PIXEL_UNPACK].name != 0) {
         GLState_BindBuffer(GLBUF_PIXEL_UNPACK, 0);
      }
      GLSurfaceTexture_Bind(d);
      uint32_t faceTarget = GLSurface_TextureTarget(d, dst.face);
      // The upload calls below take a 2D texture or one cube face; array and 3D targets are
      // refused.
      bool face2D = faceTarget == GL_TEXTURE_2D ||
                    (faceTarget >= GL_TEXTURE_CUBE_MAP_POSITIVE_X &&
                     faceTarget <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z);
      SVGA3dSize dm = GLSurface_MipSize(d, dst.mip);
      if (!face2D) {
         result = false;
      } else if (dstBox.x % 4 != 0 || dstBox.y % 4 != 0 ||
                 (dstBox.w % 4 != 0 && dstBox.x + dstBox.w != dm.width) ||
                 (dstBox.h % 4 != 0 && dstBox.y + dstBox.h != dm.height)) {
         result = true;
      } else {
         GLManagerUtil_CheckError();
         if (GLBlitIsCompressed(s->storageFormat)) {
            kesh_glCompressedTexSubImage2D(faceTarget, (GLint)dst.mip, (GLint)dstBox.x,
                                           (GLint)dstBox.y, (GLsizei)dstBox.w, (GLsizei)dstBox.h,
                                           s->glFormat.internalFormat,
                                           (GLsizei)GLSurface_ImageSize(s, src.mip),
                                           data + layerOffset);
         } else {
            kesh_glTexSubImage2D(faceTarget, (GLint)dst.mip, (GLint)dstBox.x, (GLint)dstBox.y,
                                 (GLsizei)dstBox.w, (GLsizei)dstBox.h, s->glFormat.pixelFormat,
                                 s->glFormat.pixelType, data + layerOffset);
         }
         result = !KeshGL_CheckError("GLSurfaceTextureCompressBlit");
         if (result) {
            GLSurface_MarkImageWritten(&dst);
         }
      }
      // All paths that got the serialized data come through here, so it is freed once whether or
      // not the upload worked.
      QELMemMgr_Free(QELMemKind_GLTransient, data);
      return result;
   }

   // The drawn way needs a source that one of the programs can sample. True 3D textures,
   // multisampled sources and depth destinations go on to the framebuffer blit.
   bool drawable = s->dimension == GLSURF_DIM_1D || s->dimension == GLSURF_DIM_2D ||
                   s->dimension == GLSURF_DIM_CUBE ||
                   (s->storageFlags & STORAGE_3D_AS_ARRAY) != 0;
   if (drawable && !GLBlitIsDepth(d->storageFormat) && !GLBlitIsMultisampled(s)) {
      // Integer texels can be drawn only to an integer format of the same sign, apart from R8_UINT
      // and R8G8_UINT into NV12.
      bool intOK = true;
      if ((st & GLFMT_INTEGER) != 0) {
         intOK = (GLBlitSigned(sf) && GLBlitSigned(df)) ||
                 (GLBlitUnsigned(sf) && GLBlitUnsigned(df)) ||
                 ((sf == SVGA3D_R8_UINT || sf == SVGA3D_R8G8_UINT) && df == SVGA3D_NV12);
      }
      if (intOK) {
         GLSurfaceImage a = src, b = dst;
         SVGA3dBox sb = srcBox, db = dstBox;
         // Views choose a slice of a 3D destination by face, while the caller names it in the
         // box's z. A destination z of 5 therefore becomes face 5, and the boxes are left flat.
         if (GLBlitSourceTarget(d) == GL_TEXTURE_3D &&
             (s->storageFlags & STORAGE_3D_AS_ARRAY) == 0) {
            b.face = db.z;
            a.face = sb.z;
            sb.z = db.z = 0;
            sb.d = db.d = 1;
         }
         bool drawn = true;
         // The cube programs take a single face number per draw, so several faces are drawn one
         // after the other, stopping at the first failure.
         if (s->dimension == GLSURF_DIM_CUBE && layerCount != 1) {
            for (uint32_t i = 0; i < layerCount && drawn; i++) {
               GLSurfaceImage ai = {a.surface, a.face + i, a.mip};
               GLSurfaceImage bi = {b.surface, b.face + i, b.mip};
               drawn = GLSurface_DrawBlit(&ai, &bi, &sb, &db, 1, filter, key);
            }
         } else {
            drawn = GLSurface_DrawBlit(&a, &b, &sb, &db, layerCount, filter, key);
         }
         if (drawn) {
            return true;
         }
      }
   }

   // The framebuffer blit can neither convert video nor handle compressed images, nor be trusted
   // with the mixed sRGB pairs above. A multisampled source goes on regardless, because no other
   // way is left for it.
   bool allowed = fbAllowed && (key & GLBLIT_KEY_YUV_TO_RGB) == 0 && !GLBlitIsCompressed(sf) &&
                  !GLBlitIsCompressed(df);
   if (!allowed && !GLBlitIsMultisampled(s)) {
      return false;
   }
   for (uint32_t i = 0; i < layerCount; i++) {
      GLSurfaceImage a = {s, src.face + i, src.mip}, b = {d, dst.face + i, dst.mip};
      if (!GLSurface_BlitImages(&a, &b, &srcBox, &dstBox, filter)) {
         return false;
      }
   }
   return true;
}


// The copy-box form: one width, height and depth serve both sides, so nothing is scaled. One layer
// is copied with the nearest filter and no flags set. The source is synchronised before it is
// read.
bool
GLSurface_CompressBlitCopy(const GLSurfaceImage *srcImage, const GLSurfaceImage *dstImage,
                           const SVGA3dCopyBox *copyBox)
{
   /* Internal GL work is not counted in the current context's queries. */
   GLContextMux_PauseCurrent();
   GLSurface_SyncImage(srcImage);
   SVGA3dBox sb = {copyBox->srcx, copyBox->srcy, copyBox->srcz, copyBox->w, copyBox->h,
                   copyBox->d};
   SVGA3dBox db = {copyBox->x, copyBox->y, copyBox->z, copyBox->w, copyBox->h, copyBox->d};
   return GLSurfaceTextureCompressBlit(srcImage, dstImage, &sb, &db, 1, GL_NEAREST, 0, 0, 0);
}


// Unpacks mode: bit 0 asks for linear filtering, bit 1 for an sRGB view and bit 2 for the XR bias.
// A mode of 5 is thus linear with the bias and no sRGB view.
bool
GLSurface_CompressBlitStretch(const GLSurfaceImage *srcImage, const GLSurfaceImage *dstImage,
                              const SVGA3dBox *srcBox, const SVGA3dBox *dstBox, uint32_t mode)
{
   GLSurface_SyncImage(srcImage);
   return GLSurfaceTextureCompressBlit(srcImage, dstImage, srcBox, dstBox, 1,
                                       (mode & 1) != 0 ? GL_LINEAR : GL_NEAREST, (mode >> 1) & 1,
                                       0, (mode >> 2) & 1);
}


// Draws or blits a surface image straight into the window's framebuffer. The destination surface
// is null all the way down, so nothing is marked as written and no format of a destination is
// consulted.
bool
GLSurface_WindowBlit(const GLSurfaceImage *srcImage, const SWBWindow *window,
                     const SVGA3dBox *srcBox, const SVGA3dBox *dstBox,
                     const SVGA3dSize *windowSize, bool flipY, uint32_t filter)
{
   GLSurface *s = srcImage->surface;
   if (!GLBlitIsTexture(s) || srcBox->z != 0 || srcBox->d != 1 || dstBox->z != 0 ||
       dstBox->d != 1) {
      return false;
   }
   uint32_t key = 0;
   if (s->format == SVGA3D_UYVY || s->format == SVGA3D_YUY2 || s->format == SVGA3D_NV12 ||
       s->format == SVGA3D_YV12) {
      key |= GLBLIT_KEY_YUV_TO_RGB;
   }
   key |= s->format == SVGA3D_NV12 ? GLBLIT_KEY_SRC_NV12 : 0;
   key |= s->format == SVGA3D_YV12 ? GLBLIT_KEY_SRC_YV12 : 0;
   key |= flipY ? GLBLIT_KEY_FLIP_Y : 0;

   // Making the window current and binding framebuffer 0 goes past the framebuffer cache, so its
   // idea of the current bindings is dropped first; otherwise a later bind could be skipped as
   // already done.
   glManager.currentDrawFBO = nullptr;
   glManager.currentReadFBO = nullptr;
   if (!GLHost_MakeWindowCurrent(window)) {
      return false;
   }
   /* The window's drawable is framebuffer 0 of whichever context drew last. */
   kesh_glBindFramebuffer(GL_FRAMEBUFFER, 0);
   SVGA3dSize ss = GLSurface_MipSize(s, srcImage->mip);
   bool multisampled = GLBlitIsMultisampled(s);
   bool drawable = s->dimension == GLSURF_DIM_1D || s->dimension == GLSURF_DIM_2D ||
                   s->dimension == GLSURF_DIM_CUBE ||
                   (s->storageFlags & STORAGE_3D_AS_ARRAY) != 0;
   // Sources that can be sampled are drawn, with the flip carried in the key. sRGB encoding is
   // switched off, so the window gets the values as sampled.
   if (!multisampled && drawable) {
      GLState_SetFramebufferSRGB(false);
      return GLSurface_DrawBlitPass(srcImage, nullptr, &ss, windowSize, srcBox, dstBox, 1, filter,
                                    key, 0);
   }
   // Multisampled sources, and 3D ones not stored as arrays, go through a read framebuffer into
   // the back buffer. This way cannot convert video or read compressed data, so 3D sources of
   // those kinds fail.
   if (multisampled ||
       (!GLBlitIsCompressed(s->format) && (key & GLBLIT_KEY_YUV_TO_RGB) == 0)) {
      GLTextureView *view = GLTextureView_GetForImage(GLVIEW_TYPE_RT, s, srcImage->face,
                                                      srcImage->mip, false, false);
      if (view == nullptr || GLFBO_BindView(view, GL_READ_FRAMEBUFFER) == nullptr) {
         return false;
      }
      kesh_glDrawBuffer(GL_BACK);
      return GLSurface_FramebufferBlit(srcImage, nullptr, &ss, windowSize, srcBox, dstBox,
                                       GL_COLOR_BUFFER_BIT, filter, flipY);
   }
   return false;
}


bool
GLSurface_PresentToWindow(uint32_t surfaceId, const SWBWindow *window, const SVGA3dBox *srcBox,
                          const SVGA3dBox *dstBox, const SVGA3dSize *windowSize, bool flipY,
                          uint32_t filter)
{
   // Surfaces are stored one slot above their id, so id 5 is looked up in slot 6. An empty slot
   // means that there is no such surface and returns false.
   if (glManager.surfaces == nullptr || surfaceId + 1 >= GLMANAGER_NUM_SURFACES ||
       glManager.surfaces[surfaceId + 1] == nullptr) {
      return false;
   }
   // Presents always read face 0 and mip 0.
   GLSurfaceImage image = {glManager.surfaces[surfaceId + 1], 0, 0};
   return GLSurface_WindowBlit(&image, window, srcBox, dstBox, windowSize, flipY, filter);
}


// Shrinks an image with a filtering program that covers the source area of each destination pixel.
// Multisampled sources are resolved by the scaled-resolve extension alone where the host has it;
// otherwise they go through the scratch surface first.
bool
GLSurface_MinifyBlt(const GLSurfaceImage *srcImage, const GLSurfaceImage *dstImage,
                    const SVGA3dBox *srcBox, const SVGA3dBox *dstBox)
{
   GLSurfaceImage src = *srcImage;
   GLSurface_SyncImage(&src);
   GLSurface *s = src.surface, *d = dstImage->surface;
   if (GLBlitIsMultisampled(s)) {
      if (KESH_HAS(GL_EXT_framebuffer_multisample_blit_scaled)) {
         return GLSurface_BlitImages(&src, dstImage, srcBox, dstBox, GL_SCALED_RESOLVE_NICEST_EXT);
      }
      GLSurfaceTexture_EnsureScratch(s);
      GLSurfaceImage twin = {s->scratch, 0, 0};
      SVGA3dSize m = GLSurface_MipSize(s, src.mip);
      // The resolve copies the whole level at its own size, so srcBox keeps its meaning on the
      // scratch copy and scaling is left to the program.
      SVGA3dBox whole = {0, 0, 0, m.width, m.height, 1};
      if (!GLSurface_BlitImages(&src, &twin, &whole, &whole, GL_NEAREST)) {
         return false;
      }
      src = twin;
      s = twin.surface;
   }
   const GLShaderProgram *prog = glManager.internalPrograms[34];
   if (prog == nullptr) {
      return false;
   }
   GLTextureView *view =
      GLTextureView_GetForImage(GLVIEW_TYPE_RT, d, dstImage->face, dstImage->mip, false, false);
   if (view == nullptr) {
      return false;
   }
   // The source is about to be sampled, so it must not remain attached to a framebuffer when the
   // destination is bound.
   GLFBO_UnbindIfAttached(s, true, true);
   if (GLFBO_BindView(view, GL_DRAW_FRAMEBUFFER) == nullptr) {
      return false;
   }
   SVGA3dSize sm = GLSurface_MipSize(s, src.mip), dm = GLSurface_MipSize(d, dstImage->mip);
   GLSampler *previous = GLSampler_WrapCurrent();
   GLSurfaceTexture_Bind(s);
   if (glManager.blitSamplers[2] != nullptr) {
      kesh_glBindSampler(0, glManager.blitSamplers[2]->glName);
   }
   GLState_UseProgram(prog->program);
   // The filter size is what one destination pixel covers, in texture coordinates. Shrinking a
   // full 1024-texel row to 256 pixels gives 1024 / (256 * 1024) = 1/256, which is four texels.
   kesh_glUniform2f(prog->locations[GLU_FILTER_SIZE],
                    (float)srcBox->w / ((float)dstBox->w * (float)sm.width),
                    (float)srcBox->h / ((float)dstBox->h * (float)sm.height));
   GLManagerUtil_DrawQuad(prog, (int32_t)dm.width, (int32_t)dm.height, 1, nullptr, 0,
                          (float)srcBox->x / (float)sm.width, (float)srcBox->y / (float)sm.height,
                          (float)srcBox->w / (float)sm.width, (float)srcBox->h / (float)sm.height,
                          (float)dstBox->x * 2.0f / (float)dm.width - 1.0f,
                          (float)dstBox->y * 2.0f / (float)dm.height - 1.0f,
                          (float)dstBox->w * 2.0f / (float)dm.width,
                          (float)dstBox->h * 2.0f / (float)dm.height);
   // Puts back the sampler found on the unit before the draw; null stands for none. The reference
   // taken by GLSampler_WrapCurrent is then given up.
   kesh_glBindSampler(0, previous != nullptr ? previous->glName : 0);
   GLSampler_Release(previous);
   return true;
}
