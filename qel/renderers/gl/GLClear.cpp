/*
 * GLClear.cpp --
 *
 *    The GL renderer's clears: the legacy clear of the bound targets with
 *    rectangles, and the clears of render-target, depth-stencil and
 *    unordered-access views. A view is cleared by the cheapest path the
 *    host has: clear-texture, clear-buffer for buffer views, or else as the
 *    only attachment of a framebuffer. The clear value, four floats or four
 *    32-bit integers, is first put into the layout and type the path needs.
 *
 *    None of the paths restores the GL state it changes; the dirty and
 *    render-state bits set here make the next draw send it again.
 *
 *    Shim3D calls the slots through the GL backend table, and the colour
 *    fill calls GLDraw_ClearView directly; both on the svga thread with
 *    the GL lock held and the renderer's context current.
 */
#include <math.h>
#include <string.h>

#include "GLContext.h"
#include "GLDrawState.h"
#include "GLManager.h"
#include "GLRenderer.h"
#include "GLSurface.h"
#include "GLTextureView.h"
#include "svga3dSurface.h"

namespace {

// Clears colour, depth-stencil and unordered-access views, and the bound targets as a group. The
// view entry points convert their value into a 16-byte block with a matching GL type, then go
// through GLDraw_PrepareClear to GLDraw_ClearView, which picks the path; depth-stencil views have
// a path of their own with the same choice between clear-texture and framebuffer. GLDraw_Clear
// instead works on the attachments in use and goes rectangle by rectangle. They share
// glManager.dirtyState and glDrawState, so the context must be entered before either is changed,
// and a path that alters GL state must flag it there.
enum {
   CLEAR_COLOR = 0x1,
   CLEAR_DEPTH = 0x2,
   CLEAR_STENCIL = 0x4,
   // Makes GLDraw_Clear round the colour to the levels of the 16-bit formats it knows, and leave
   // alpha unwritten for formats that have colour but no alpha.
   CLEAR_QUANTISE = 0x8,
};

/* Render-state bit numbers the clears leave for the next draw to resend. */
enum {
   RS_Z_ENABLE = 0,
   RS_Z_WRITE_ENABLE = 1,
   RS_STENCIL_ENABLE = 3,
   RS_STENCIL_WRITE_MASK = 7,
   RS_SCISSOR_TEST_ENABLE = 19,
   RS_DEPTH_CLIP_ENABLE = 29,
};

inline uint64_t
Rs(uint32_t bit)
{
   return 1ull << bit;
}

// A format beyond the table gives 0, which then tests as having neither colour nor alpha.
inline uint32_t
BlockDesc(uint32_t format)
{
   return format < SVGA3D_FORMAT_MAX ? g_SVGA3dSurfaceDescs[format].blockDesc : 0;
}

inline bool
IsBufferKind(const GLTextureView *v)
{
   return v->dimension == GLVIEW_DIM_BUFFER || v->dimension == GLVIEW_DIM_BUFFEREX;
}

/*
 * Makes the context current, or takes the changes its dirty block carries
 * into the renderer's own copy; the incoming block is left as it is.
 */
void
GLClearEnterContext(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty)
{
   // The incoming dirty block is merged only when the context is already current; otherwise the
   // switch works from the full state.
   if ((int32_t)cid != glContextMux.currentId) {
      GLRenderer_SwitchContext((int32_t)cid, state, &glManager.dirtyState);
   } else if (dirty != nullptr && dirty->flags != 0) {
      Shim3D_MergeDirtyState(dirty, &glManager.dirtyState);
   }
}


/* What every clear that rendered does afterwards. */
void
GLClearAfterDraw(void)
{
   // Call this only while the cleared framebuffer is still bound, as it marks the current
   // attachments.
   GLFBO_MarkAttachmentsWritten();
   if (!glStateShadow.rasterizationOn) {
      GLState_SetRasterization(true);
   }
}


/* Scissor 0, through the indexed entry where the host has viewport arrays. */
void
GLClearSetScissor0(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
   // With viewport arrays plain glScissor would set the rectangle of every viewport, so the
   // indexed call leaves the others alone.
   if (KESH_HAS(GL_ARB_viewport_array)) {
      kesh_glScissorIndexed(0, (GLint)x, (GLint)y, (GLsizei)w, (GLsizei)h);
   } else {
      kesh_glScissor((GLint)x, (GLint)y, (GLsizei)w, (GLsizei)h);
   }
   glManager.dirtyState.flags |= SHIM3D_DIRTY_SCISSORS;
   // The count must be at least 1 for the flag to cover rectangle 0, which was just overwritten.
   if (glManager.dirtyState.scissorCount < 1) {
      glManager.dirtyState.scissorCount = 1;
   }
}


/* Colour-mask bits of target 0 in the graphics misc state, applied. */
void
GLClearApplyTarget0Mask(bool on)
{
   GLMiscState *m = &glDrawState.graphicsMisc;
   // The low four bits are red, green, blue and alpha of target 0; the bits of the other targets
   // are kept.
   m->colorMasks = on ? (m->colorMasks | 0xFu) : (m->colorMasks & ~0xFu);
   m->dirty = 0xFFFFFF18u;
   GLState_ApplyMiscState(m);
}


float
GLClearHalfToFloat(uint32_t h)
{
   uint32_t sign = (h >> 15) & 1, exp = (h >> 10) & 0x1F, man = h & 0x3FF;
   float v;
   if (exp == 0) {
      // A zero exponent means no hidden bit: the value is man * 2^-24, which also gives plain
      // zero.
      v = ldexpf((float)man, -24);
   } else if (exp == 31) {
      v = man != 0 ? NAN : INFINITY;
   } else {
      // The hidden bit makes an 11-bit integer, and -25 is the bias of 15 plus the 10 mantissa
      // bits. 0x3C00 has exponent 15, so 1024 * 2^-10 = 1.0.
      v = ldexpf((float)(man | 0x400), (int)exp - 25);
   }
   return sign ? -v : v;
}


/* An unsigned small float of `manBits` mantissa bits and a 5-bit exponent. */
float
GLClearSmallFloatToFloat(uint32_t bits, uint32_t manBits)
{
   uint32_t exp = bits >> manBits, man = bits & ((1u << manBits) - 1);
   if (exp == 0) {
      return ldexpf((float)man, -14 - (int)manBits);
   }
   if (exp == 31) {
      return man != 0 ? NAN : INFINITY;
   }
   return ldexpf((float)(man | (1u << manBits)), (int)exp - 15 - (int)manBits);
}


inline uint32_t
LowMask(uint32_t bits)
{
   // Shifting a 32-bit value by 32 is undefined, so the full mask is a case of its own.
   return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
}


/*
 * Turns packed UA-view integers into what a framebuffer clear takes
 * (glClearBuffer has no packed types); returns the new type.
 */
uint32_t
GLClearUintForFramebuffer(const GLTextureView *view, const uint32_t v[4], void *out16)
{
   const GLSurfaceFormatDesc *f = &view->glFormat;
   float *fo = (float *)out16;
   uint32_t *uo = (uint32_t *)out16;
   // The three inputs are raw bits of small floats with 6, 6 and 5 mantissa bits. The format has
   // no alpha, so that is set to 1.
   if (f->internalFormat == GL_R11F_G11F_B10F) {
      fo[0] = GLClearSmallFloatToFloat(v[0] & 0x7FF, 6);
      fo[1] = GLClearSmallFloatToFloat(v[1] & 0x7FF, 6);
      fo[2] = GLClearSmallFloatToFloat(v[2] & 0x3FF, 5);
      fo[3] = 1.0f;
      return GL_FLOAT;
   }
   if (f->pixelType == GL_HALF_FLOAT) {
      for (int i = 0; i < 4; i++) {
         fo[i] = GLClearHalfToFloat(v[i] & 0xFFFF);
      }
      return GL_FLOAT;
   }
   bool normalised = (f->componentType & GLFMT_UNORM) != 0;
   bool isSigned = (f->componentType & GLFMT_SIGNED) != 0;
   for (int i = 0; i < 4; i++) {
      // A component the format lacks counts as 32 bits wide, which keeps the shift below in range
      // and the divisor above zero.
      uint32_t bits = f->componentBits[i] != 0 ? f->componentBits[i] : 32;
      uint32_t low = v[i] & LowMask(bits);
      // Shifting up and back down copies the component's top bit into the upper bits: 8-bit 0x80
      // becomes -128.
      int32_t sx = bits >= 32 ? (int32_t)low
                              : (int32_t)(low << (32 - bits)) >> (32 - bits);
      if (normalised && !isSigned) {
         // The largest code maps to exactly 1.0: for 8 bits, 255 / 255. Doubles are used because a
         // float can't hold 32-bit integers exactly.
         fo[i] = (float)((double)low / (double)LowMask(bits));
      } else if (normalised) {
         double max = (double)LowMask(bits - 1);
         double x = (double)sx / max;
         // Signed codes have one more negative value than positive ones: 8-bit -128 / 127 falls
         // below -1 and is clamped, so -128 and -127 both give -1.0.
         fo[i] = (float)(x < -1.0 ? -1.0 : x);
      } else if (isSigned) {
         uo[i] = (uint32_t)sx;
      } else {
         uo[i] = low;
      }
   }
   return normalised ? GL_FLOAT : isSigned ? GL_INT : GL_UNSIGNED_INT;
}


/*
 * The common end of the view clears: enter the context, ask the predicate
 * (clear-texture hosts clear at once, so they need its answer now) and
 * clear.
 */
void
GLDraw_PrepareClear(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty, GLTextureView *view,
                    const void *data, uint32_t type, const SVGA3dBox *box)
{
   // Must come first, since the predicate and the clear work on the context made current here. The
   // value is already converted by the caller and may live on its stack, as the clear reads it
   // before returning.
   GLClearEnterContext(cid, state, dirty);
   if (!GLDraw_UpdatePredication(state, !KESH_HAS(GL_ARB_clear_texture))) {
      return;
   }
   GLDraw_ClearView(view, data, type, box);
}

}  // namespace


// Turns float values into integers per component, at the width the format gives it, and returns
// the GL type to send them with. Components the format lacks become 0.
uint32_t
GLDraw_ConvertClearInt(const GLTextureView *view, const float color[4], uint32_t out[4])
{
   const GLSurfaceFormatDesc *f = &view->glFormat;
   bool isSigned = (f->componentType & GLFMT_SIGNED) != 0;
   for (int i = 0; i < 4; i++) {
      uint32_t bits = f->componentBits[i];
      if (bits == 0) {
         out[i] = 0;
      } else if (!isSigned) {
         out[i] = GLManagerUtil_FloatToUInt(bits, color[i]);
      } else if (view->snormAsSint) {
         out[i] = GLManagerUtil_FloatToSnorm(bits, color[i]);
      } else {
         out[i] = GLManagerUtil_FloatToSInt(bits, color[i]);
      }
   }
   return isSigned ? GL_INT : GL_UNSIGNED_INT;
}


// Puts the colour into the channels the storage format really has. out16 must hold 16 bytes; the
// result is four floats, or four integers for integer formats.
uint32_t
GLDraw_ConvertClearColor(const GLTextureView *view, const float color[4], void *out16)
{
   if ((view->glFormat.componentType & GLFMT_INTEGER) != 0) {
      return GLDraw_ConvertClearInt(view, color, (uint32_t *)out16);
   }
   float *c = (float *)out16;
   memcpy(c, color, 4 * sizeof(float));
   switch (view->storageFormat) {
   case SVGA3D_ALPHA8:
   case SVGA3D_A8_UNORM:
      // An alpha-only format is stored in the red channel, so the alpha value has to move there.
      c[0] = color[3];
      break;
   case SVGA3D_LUMINANCE4_ALPHA4:
   case SVGA3D_LUMINANCE8_ALPHA8:
      // Luminance stays in red and alpha goes to green, the second of the two stored channels.
      c[1] = color[3];
      break;
   case SVGA3D_R8G8B8A8_UNORM_SRGB:
   case SVGA3D_B8G8R8A8_UNORM_SRGB:
   case SVGA3D_B8G8R8X8_UNORM_SRGB:
      // Neither clear path encodes to sRGB: clear-texture writes the value as given, and
      // GLDraw_ClearView turns framebuffer sRGB off. The encoding is therefore done here, once.
      GLManagerUtil_LinearToSRGB(c);
      break;
   default:
      break;
   }
   return GL_FLOAT;
}


// Like GLDraw_ConvertClearColor, but an unordered-access view may ask for a different format than
// the one the texture is stored in. The value is then packed as bits of the requested format.
uint32_t
GLDraw_ConvertClearUAVFloat(const GLTextureView *view, const float values[4], void *out16)
{
   if ((view->glFormat.componentType & GLFMT_INTEGER) != 0) {
      return GLDraw_ConvertClearInt(view, values, (uint32_t *)out16);
   }
   float *c = (float *)out16;
   memcpy(c, values, 4 * sizeof(float));
   uint32_t n = view->glFormat.componentCount < 4 ? view->glFormat.componentCount : 4;
   // Same format on both sides: the floats can go as they are, apart from alpha-only formats,
   // which live in red.
   if (view->requestedFormat == view->storageFormat) {
      if (view->requestedFormat == SVGA3D_A8_UNORM || view->requestedFormat == SVGA3D_ALPHA8) {
         c[0] = values[3];
      }
      return GL_FLOAT;
   }
   switch (view->requestedFormat) {
   case SVGA3D_R16G16B16A16_SNORM:
   case SVGA3D_R16_SNORM:
   case SVGA3D_R16G16_SNORM: {
      // The signed codes are stored as raw 16-bit patterns, so they are sent as unsigned shorts
      // and keep their bits.
      uint16_t *s = (uint16_t *)out16;
      memset(out16, 0, 16);
      for (uint32_t i = 0; i < n; i++) {
         s[i] = (uint16_t)GLManagerUtil_FloatToSnorm(16, values[i]);
      }
      return GL_UNSIGNED_SHORT;
   }
   case SVGA3D_R8_SNORM:
   case SVGA3D_R8G8B8A8_SNORM:
   case SVGA3D_R8G8_SNORM: {
      uint8_t *b = (uint8_t *)out16;
      memset(out16, 0, 16);
      for (uint32_t i = 0; i < n; i++) {
         // The cast keeps the low eight bits, so -1.0 becomes -127 and is stored as 0x81.
         b[i] = (uint8_t)GLManagerUtil_FloatToSnorm(8, values[i]);
      }
      return GL_UNSIGNED_BYTE;
   }
   case SVGA3D_R11G11B10_FLOAT: {
      // The packed word goes out as the bits of the first float; read as a number, that float
      // means nothing.
      uint32_t w = GLManagerUtil_PackR11G11B10(values);
      memcpy(out16, &w, 4);
      return GL_FLOAT;
   }
   case SVGA3D_R10G10B10A2_UNORM: {
      // Red sits in the lowest bits and alpha in the top two. The colour 1, 0, 0, 1 gives
      // 0xC00003FF.
      uint32_t w = (GLManagerUtil_FloatToUnorm(10, values[0]) & 0x3FF) |
                   (GLManagerUtil_FloatToUnorm(10, values[1]) & 0x3FF) << 10 |
                   (GLManagerUtil_FloatToUnorm(10, values[2]) & 0x3FF) << 20 |
                   (GLManagerUtil_FloatToUnorm(2, values[3]) & 0x3) << 30;
      memcpy(out16, &w, 4);
      return GL_FLOAT;
   }
   default:
      return GL_FLOAT;
   }
}


// Packs raw integers without scaling; values wider than their field lose their upper bits. v and
// out16 must not overlap, because out16 is zeroed before v is read.
uint32_t
GLDraw_PackClearUAVUint(const GLTextureView *view, const uint32_t v[4], void *out16)
{
   uint32_t type = view->glFormat.pixelType;
   memset(out16, 0, 16);
   uint32_t *w = (uint32_t *)out16;
   switch (view->requestedFormat) {
   case SVGA3D_ALPHA8:
   case SVGA3D_A8_UNORM:
      ((uint8_t *)out16)[0] = (uint8_t)v[3];
      break;
   case SVGA3D_R10G10B10A2_UINT:
   case SVGA3D_R10G10B10A2_UNORM:
      // The shift by 30 drops all but two alpha bits. Values 1, 2, 3 and 1 give 1 + 0x800 +
      // 0x300000 + 0x40000000 = 0x40300801.
      w[0] = v[3] << 30 | (v[0] & 0x3FF) | ((v[1] << 10) & 0xFFC00) | ((v[2] << 20) & 0x3FF00000);
      break;
   case SVGA3D_R11G11B10_FLOAT:
      // Eleven bits of red, eleven of green from bit 11 and ten of blue from bit 22, where the
      // shift itself cuts off the excess. Values 1, 1, 1 give 0x400801.
      w[0] = (v[0] & 0x7FF) | v[2] << 22 | ((v[1] << 11) & 0x3FF800);
      break;
   default: {
      uint32_t n = view->glFormat.componentCount < 4 ? view->glFormat.componentCount : 4;
      // The width of the first component is used for the others as well, and any width but 32 or
      // 16 is written as bytes.
      uint32_t bits = view->glFormat.componentBits[0];
      for (uint32_t i = 0; i < n; i++) {
         if (bits == 32) {
            w[i] = v[i];
         } else if (bits == 16) {
            ((uint16_t *)out16)[i] = (uint16_t)v[i];
         } else {
            ((uint8_t *)out16)[i] = (uint8_t)v[i];
         }
      }
      break;
   }
   }
   // Clear-buffer and clear-texture accept the packed types, the framebuffer clear doesn't. The
   // conversion starts again from v and overwrites the packed bytes.
   if (!IsBufferKind(view) && !KESH_HAS(GL_ARB_clear_texture) && type != GL_INT &&
       type != GL_UNSIGNED_INT && type != GL_FLOAT) {
      type = GLClearUintForFramebuffer(view, v, out16);
   }
   return type;
}


// Picks one of three paths: clear-buffer for buffer views, clear-texture where the host has it,
// otherwise a framebuffer with this view alone. data must already match type and be in red, green,
// blue, alpha order. A null box means the whole view.
void
GLDraw_ClearView(GLTextureView *view, const void *data, uint32_t type, const SVGA3dBox *box)
{
   uint32_t format = view->glFormat.pixelFormat;
   // The converted values start with red, so naming them BGRA would swap red and blue. The integer
   // formats keep their integer form, as GL rejects a mix of the two.
   switch (format) {
   case GL_BGRA: format = GL_RGBA; break;
   case GL_BGR: format = GL_RGB; break;
   case GL_BGR_INTEGER: format = GL_RGB_INTEGER; break;
   case GL_BGRA_INTEGER: format = GL_RGBA_INTEGER; break;
   default: break;
   }

   GLSurface *s = view->surface;
   uint32_t extentW = GLSurface_MipExtent(s->width, view->firstMip);
   uint32_t extentH = GLSurface_MipExtent(s->height, view->firstMip);
   bool bufferKind = IsBufferKind(view);
   if (s->dimension == GLSURF_DIM_BUFFER) {
      if (view->viewType == GLVIEW_TYPE_RT) {
         // A buffer surface counts its width in bytes, so 4096 with 16-byte elements is an extent
         // of 256. A zero block size leaves the width alone and avoids a division by zero.
         uint32_t bpb = GLSurface_FormatDesc(view->storageFormat)->bytesPerBlock;
         extentW = bpb != 0 ? extentW / bpb : extentW;
      }
      if (bufferKind) {
         extentW = view->numElements;
      } else if (view->shaderAddsOffset) {
         GLTextureView_Sync(view, false);
         // Read after the sync, so that the count is the one the view has once it is up to date.
         extentW = view->numElements;
      }
   } else if (bufferKind) {
      extentW = view->numElements;
   }

   uint32_t x = 0, y = 0, w = extentW, h = extentH;
   uint32_t depth = view->dimension == GLVIEW_DIM_3D ? view->layerCount : 1;
   bool whole = true;
   if (box != nullptr) {
      x = box->x;
      y = box->y;
      w = box->w;
      h = box->h;
      depth = box->d;
      // Compares sizes only. A box that lies inside the view and is as large as the view can't
      // start anywhere but at its origin.
      whole = w == extentW && h == extentH;
   }
   if (view->shaderAddsOffset) {
      // Shaders add firstElement themselves for such a view, so its texture starts earlier than
      // the view does. The clear has no shader to do this and must move x; the view is then just a
      // part of the texture.
      x += view->firstElement;
      if (!bufferKind) {
         whole = false;
      }
   }
   GLTextureView_MarkWritten(view, 0);

   if (bufferKind) {
      uint32_t buffer = s->glName;
      uint32_t internal = view->glFormat.internalFormat;
      bool dsa = KESH_HAS(GL_ARB_direct_state_access);
      if (whole && !view->shaderAddsOffset) {
         if (dsa) {
            kesh_glClearNamedBufferData(buffer, internal, format, type, data);
         } else {
            // Without direct state access the buffer has to be bound somewhere, and the copy-write
            // target is one that drawing doesn't read.
            GLState_BindBuffer(GLBUF_COPY_WRITE, buffer);
            kesh_glClearBufferData(GL_COPY_WRITE_BUFFER, internal, format, type, data);
         }
         return;
      }
      // Buffer ranges are in bytes. With 16-byte elements, x = 4 and w = 8 give offset 64 and size
      // 128. A structured buffer takes its element size from the surface, not from a format.
      uint64_t element = view->requestedFormat == SVGA3D_BUFFER
                            ? s->structureStride
                            : GLSurface_FormatDesc(view->storageFormat)->bytesPerBlock;
      GLintptr offset = (GLintptr)(element * x);
      GLsizeiptr size = (GLsizeiptr)(element * w);
      if (dsa) {
         kesh_glClearNamedBufferSubData(buffer, internal, offset, size, format, type, data);
      } else {
         GLState_BindBuffer(GLBUF_COPY_WRITE, buffer);
         kesh_glClearBufferSubData(GL_COPY_WRITE_BUFFER, internal, offset, size, format, type,
                                   data);
      }
      return;
   }

   if (KESH_HAS(GL_ARB_clear_texture)) {
      uint32_t target = 0, name = 0, level = 0;
      bool setBase = false;
      GLTextureView_GetBindInfo(view, false, &target, &name, &setBase, &level);
      /*
       * A view kept in a copy texture holds only its own slices: there they
       * start at 0 and the copy's depth is the whole.
       */
      const GLSurface *held = view->copySurface != nullptr ? view->copySurface : s;
      uint32_t mipDepth = view->copySurface != nullptr
                             ? held->depth
                             : GLSurface_MipExtent(s->depth, view->firstMip);
      /*
       * A view read straight from the surface's texture (one slice of an
       * array or a cube face) starts at its first slice there; its own
       * texture or copy starts at 0.
       */
      bool ownTexture = view->glName != 0 || view->copySurface != nullptr;
      uint32_t firstSlice = ownTexture ? 0 : view->firstLayer;
      bool allSlices = ownTexture || (view->firstLayer == 0 && view->layerCount == s->arraySize);
      // glClearTexImage clears every layer of the level, so it is right only when the view covers
      // them all. For a 3D view that means its full depth at this mip.
      if (whole && (view->dimension == GLVIEW_DIM_3D ? depth == mipDepth : allSlices)) {
         kesh_glClearTexImage(name, (GLint)level, format, type, data);
         return;
      }
      uint32_t z = 0;
      if (view->dimension == GLVIEW_DIM_1D) {
         // GL addresses the layers of a 1D array through y and height, so the box's y and height
         // are replaced.
         y = firstSlice;
         h = view->layerCount;
      } else if (view->dimension == GLVIEW_DIM_3D) {
         z = view->copySurface != nullptr ? 0 : view->firstLayer;
      } else {
         // For 2D arrays and cube faces z counts layers, so the range comes from the view and
         // replaces the depth set above.
         z = firstSlice;
         depth = view->layerCount;
      }
      kesh_glClearTexSubImage(name, (GLint)level, (GLint)x, (GLint)y, (GLint)z, (GLsizei)w,
                              (GLsizei)h, (GLsizei)depth, format, type, data);
      return;
   }

   Shim3DDirtyState *d = &glManager.dirtyState;
   glDrawState.postDrawCopyMask = 0;
   // sRGB values were already encoded in GLDraw_ConvertClearColor; with this left on they would be
   // encoded a second time.
   GLState_SetFramebufferSRGB(false);
   glDrawState.srgbRecheck = 1;
   uint8_t notRenderable = 0;
   // Slot 2 is colour target 0, slots 0 and 1 are depth and stencil. The rest are emptied so that
   // the framebuffer has no attachment of another size or format.
   GLDraw_SetAttachment(view, 2, &notRenderable);
   for (uint32_t slot = 3; slot < GLFBO_SLOTS; slot++) {
      GLDraw_SetAttachment(nullptr, slot, &notRenderable);
   }
   GLDraw_SetAttachment(nullptr, 0, &notRenderable);
   GLDraw_SetAttachment(nullptr, 1, &notRenderable);
   if (!notRenderable && GLFBO_BindView(view, GL_DRAW_FRAMEBUFFER) != nullptr) {
      // glClearBuffer obeys the colour mask and the scissor test. A mask left by an earlier draw
      // would hold back channels, and an old scissor rectangle would cut a whole clear short.
      GLClearApplyTarget0Mask(true);
      if (!whole) {
         GLClearSetScissor0(x, y, w, h);
         GLState_SetScissorTest(true);
      } else {
         GLState_SetScissorTest(false);
      }
      /* Packed 8- or 16-bit data has no framebuffer clear: nothing is cleared. */
      if (type == GL_UNSIGNED_INT) {
         kesh_glClearBufferuiv(GL_COLOR, 0, (const GLuint *)data);
      } else if (type == GL_FLOAT) {
         kesh_glClearBufferfv(GL_COLOR, 0, (const GLfloat *)data);
      } else if (type == GL_INT) {
         kesh_glClearBufferiv(GL_COLOR, 0, (const GLint *)data);
      }
      GLClearAfterDraw();
      d->flags |= SHIM3D_DIRTY_BLEND_STATE;
   }
   // Set even when nothing could be cleared, because the attachments were replaced above in any
   // case.
   d->flags |= SHIM3D_DIRTY_RENDER_TARGETS | SHIM3D_DIRTY_RENDER_STATES;
   d->renderStates |= Rs(RS_SCISSOR_TEST_ENABLE);
}


void
GLDraw_ClearRenderTargetView(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                             void *view, const float *color)
{
   GLTextureView *v = (GLTextureView *)view;
   uint32_t data[4];
   uint32_t type = GLDraw_ConvertClearColor(v, color, data);
   GLDraw_PrepareClear(cid, state, dirty, v, data, type, nullptr);
}


// The box is in the units of the view's own mip level, or in elements for a buffer view.
void
GLDraw_ClearRenderTargetViewRegion(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                                   void *view, const SVGA3dBox *box, const float *color)
{
   GLTextureView *v = (GLTextureView *)view;
   uint32_t data[4];
   uint32_t type = GLDraw_ConvertClearColor(v, color, data);
   GLDraw_PrepareClear(cid, state, dirty, v, data, type, box);
}


void
GLDraw_ClearUAViewUint(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty, void *view,
                       const uint32_t *values)
{
   GLTextureView *v = (GLTextureView *)view;
   uint32_t data[4];
   uint32_t type = GLDraw_PackClearUAVUint(v, values, data);
   GLDraw_PrepareClear(cid, state, dirty, v, data, type, nullptr);
}


void
GLDraw_ClearUAViewFloat(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty, void *view,
                        const float *values)
{
   GLTextureView *v = (GLTextureView *)view;
   uint32_t data[4];
   uint32_t type = GLDraw_ConvertClearUAVFloat(v, values, data);
   GLDraw_PrepareClear(cid, state, dirty, v, data, type, nullptr);
}


void
GLDraw_ClearUAViewRegion(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty, void *view,
                         const SVGA3dBox *box, const float *values)
{
   GLTextureView *v = (GLTextureView *)view;
   uint32_t data[4];
   uint32_t type = GLDraw_ConvertClearUAVFloat(v, values, data);
   GLDraw_PrepareClear(cid, state, dirty, v, data, type, box);
}


// Clears depth, stencil or both, over the whole view. Clear-texture can't leave one half of a
// combined format alone, so a request for just one of them takes the framebuffer path, where the
// write masks and attachments separate the two.
void
GLDraw_ClearDepthStencilView(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty,
                             void *view, uint16_t flags, uint16_t stencil, float depth)
{
   GLTextureView *v = (GLTextureView *)view;
   GLClearEnterContext(cid, state, dirty);

   bool wantDepth = (flags & CLEAR_DEPTH) != 0, wantStencil = (flags & CLEAR_STENCIL) != 0;
   bool clearTexture = false;
   uint32_t type = GL_FLOAT;
   union {
      float depth;
      uint32_t word;
      struct {
         float depth;
         uint32_t stencil;
      } pair;
   } value;
   memset(&value, 0, sizeof value);
   if (v->glFormat.pixelFormat == GL_DEPTH_COMPONENT) {
      // The format has no stencil, so that part of the request is dropped. If nothing else was
      // asked for, the function ends after the predicate.
      wantStencil = false;
      value.depth = depth;
      clearTexture = KESH_HAS(GL_ARB_clear_texture);
   } else {
      clearTexture = wantDepth && wantStencil && KESH_HAS(GL_ARB_clear_texture);
      if (v->glFormat.pixelType == GL_FLOAT_32_UNSIGNED_INT_24_8_REV) {
         value.pair.depth = depth;
         value.pair.stencil = stencil;
         type = GL_FLOAT_32_UNSIGNED_INT_24_8_REV;
      } else {
         // Depth takes the upper 24 bits and stencil the lower 8: depth 1.0 with stencil 1 gives
         // 0xFFFFFF01.
         value.word = GLManagerUtil_FloatToUnorm(24, depth) << 8 | (stencil & 0xFFu);
         type = GL_UNSIGNED_INT_24_8;
      }
   }
   // The second argument is false when clear-texture will be used. It has to follow the choice
   // above, which is why the value is prepared before the predicate is asked.
   if (!GLDraw_UpdatePredication(state, !clearTexture)) {
      return;
   }
   if (!wantDepth && !wantStencil) {
      return;
   }
   GLTextureView_MarkWritten(v, 0);

   if (clearTexture) {
      uint32_t target = 0, name = 0, level = 0;
      bool setBase = false;
      GLTextureView_GetBindInfo(v, false, &target, &name, &setBase, &level);
      /* One slice of the surface's own array texture: only that slice. */
      const GLSurface *s = v->surface;
      // A view with its own texture or copy holds just its slices and can be cleared whole. One
      // that reads the surface's texture directly must name its layers, or the neighbouring ones
      // would be cleared too.
      if (v->glName == 0 && v->copySurface == nullptr && v->dimension != GLVIEW_DIM_3D &&
          (v->firstLayer != 0 || v->layerCount != s->arraySize)) {
         bool oneD = v->dimension == GLVIEW_DIM_1D;
         uint32_t w = GLSurface_MipExtent(s->width, v->firstMip);
         uint32_t h = oneD ? v->layerCount : GLSurface_MipExtent(s->height, v->firstMip);
         kesh_glClearTexSubImage(name, (GLint)level, 0, oneD ? v->firstLayer : 0,
                                 oneD ? 0 : v->firstLayer, (GLsizei)w, (GLsizei)h,
                                 oneD ? 1 : v->layerCount, v->glFormat.pixelFormat, type, &value);
      } else {
         kesh_glClearTexImage(name, (GLint)level, v->glFormat.pixelFormat, type, &value);
      }
      return;
   }

   Shim3DDirtyState *d = &glManager.dirtyState;
   glDrawState.postDrawCopyMask = 0;
   uint8_t notRenderable = 0;
   // Colour slots are emptied first, leaving depth and stencil as the only possible attachments.
   for (uint32_t slot = 2; slot < GLFBO_SLOTS; slot++) {
      GLDraw_SetAttachment(nullptr, slot, &notRenderable);
   }
   if (wantDepth) {
      GLDraw_SetAttachment(v, 0, &notRenderable);
      GLState_SetDepthTest(true);
      // GL applies the depth mask to clears as well, so with the mask off the clear would write
      // nothing.
      GLState_SetDepthMask(true);
      GLState_SetDepthClamp(false);
   } else {
      GLDraw_SetAttachment(nullptr, 0, &notRenderable);
      GLState_SetDepthTest(false);
   }
   if (wantStencil) {
      GLDraw_SetAttachment(v, 1, &notRenderable);
      GLState_SetStencilTest(true);
      // Clears use the front stencil mask, so the back one needs no change.
      kesh_glStencilMaskSeparate(GL_FRONT, 0xFFFFFFFFu);
   } else {
      GLDraw_SetAttachment(nullptr, 1, &notRenderable);
      GLState_SetStencilTest(false);
      kesh_glStencilMaskSeparate(GL_FRONT, 0);
   }
   const uint64_t touched = Rs(RS_Z_ENABLE) | Rs(RS_Z_WRITE_ENABLE) | Rs(RS_STENCIL_ENABLE) |
                            Rs(RS_STENCIL_WRITE_MASK) | Rs(RS_DEPTH_CLIP_ENABLE);
   // The attachments and tests have changed by now, so the next draw must resend them although
   // nothing was cleared.
   if (notRenderable || GLFBO_BindView(v, GL_DRAW_FRAMEBUFFER) == nullptr) {
      d->renderStates |= touched;
      d->flags |= SHIM3D_DIRTY_RENDER_TARGETS | SHIM3D_DIRTY_RENDER_STATES;
      return;
   }
   /* Target 0's colour mask as the draws left it: a draw without a blend state keeps it. */
   uint32_t target0Mask = glDrawState.graphicsMisc.colorMasks & 0xFu;
   GLClearApplyTarget0Mask(false);
   // The scissor test limits clears too, and this one must reach the whole view.
   GLState_SetScissorTest(false);
   if (wantDepth && wantStencil) {
      kesh_glClearBufferfi(GL_DEPTH_STENCIL, 0, depth, (GLint)stencil);
   } else if (wantDepth) {
      kesh_glClearBufferfv(GL_DEPTH, 0, &depth);
   } else {
      GLint s = (GLint)stencil;
      kesh_glClearBufferiv(GL_STENCIL, 0, &s);
   }
   GLClearAfterDraw();
   GLMiscState *m = &glDrawState.graphicsMisc;
   // Puts back the four bits saved above and keeps the masks of the other targets.
   m->colorMasks = (m->colorMasks & ~0xFu) | target0Mask;
   m->dirty = 0xFFFFFF18u;
   GLState_ApplyMiscState(m);
   d->renderStates |= touched | Rs(RS_SCISSOR_TEST_ENABLE);
   d->flags |= SHIM3D_DIRTY_RENDER_TARGETS | SHIM3D_DIRTY_RENDER_STATES | SHIM3D_DIRTY_BLEND_STATE;
}


// Clears the attachments in use, limited to the given rectangles if there are any. rects holds
// four 32-bit words each: x, y, width, height. An early return means that no framebuffer could be
// set up and nothing was cleared.
void
GLDraw_Clear(uint32_t cid, Shim3DState *state, Shim3DDirtyState *dirty, uint32_t flags,
             const float *color, float depth, uint32_t stencil, uint32_t rectCount,
             const void *rects)
{
   glDrawState.stippledStrip = 0;
   GLClearEnterContext(cid, state, dirty);

   Shim3DDirtyState *d = &glManager.dirtyState;
   GLDrawAttachments gathered;
   GLTextureView **att = gathered.views;
   // Starts from the views attached last; they are gathered anew from the state only if the render
   // targets have changed since.
   memcpy(att, glManager.attachedViews, sizeof gathered.views);
   if ((d->flags & SHIM3D_DIRTY_RENDER_TARGETS) != 0) {
      if (!GLDraw_GatherAttachments(state, flags, &gathered)) {
         return;
      }
   } else {
      GLFBO_UpdateRenderableViews(att);
   }
   if (GLFBO_BindRenderTargets(d->flags, att) == nullptr) {
      return;
   }

   uint32_t mask = 0;
   bool intColour = false, colourSet = false;
   GLuint intValue[4] = {0, 0, 0, 0};
   // Colour target 0 alone decides how the value is laid out. With no view there, the colour part
   // is skipped.
   GLTextureView *c0 = att[2];
   if ((flags & CLEAR_COLOR) != 0 && c0 != nullptr) {
      float c[4] = {color[0], color[1], color[2], color[3]};
      uint32_t format = c0->requestedFormat;
      if (format == SVGA3D_LUMINANCE4_ALPHA4 || format == SVGA3D_LUMINANCE8_ALPHA8) {
         c[1] = c[3];
      } else if (format == SVGA3D_ALPHA8 || format == SVGA3D_A8_UNORM) {
         c[0] = c[3];
      }
      bool writeAlpha = true;
      if ((flags & CLEAR_QUANTISE) != 0) {
         uint32_t desc = BlockDesc(format);
         // A format with colour but no alpha has a filler channel, which must keep its content.
         writeAlpha = !((desc & SVGA3DBLOCKDESC_COLOR) != 0 && (desc & SVGA3DBLOCKDESC_ALPHA) == 0);
         // Rounds to the nearest of n + 1 levels: 0.5 with n = 31 gives 16 / 31, about 0.516.
         // Expects v not to be negative, since that can't be converted to an unsigned integer.
         auto q = [](float v, float n) { return (float)(uint32_t)(v * n + 0.5f) / n; };
         switch (format) {
         case SVGA3D_R5G6B5:
            c[0] = q(c[0], 31);
            c[1] = q(c[1], 63);
            c[2] = q(c[2], 31);
            break;
         case SVGA3D_X1R5G5B5:
         case SVGA3D_A1R5G5B5:
            for (int i = 0; i < 3; i++) {
               c[i] = q(c[i], 31);
            }
            if (format == SVGA3D_A1R5G5B5) {
               // One bit of alpha: 0.5 and above become 1, less becomes 0.
               c[3] = q(c[3], 1);
            }
            break;
         case SVGA3D_A4R4G4B4:
            for (int i = 0; i < 4; i++) {
               c[i] = q(c[i], 15);
            }
            break;
         default:
            break;
         }
      }
      uint32_t pf = c0->glFormat.pixelFormat;
      // glClear has no defined result on integer targets, so their colour stays out of mask and
      // goes through glClearBufferuiv below.
      if (pf == GL_RG_INTEGER || pf == GL_RED_INTEGER || pf == GL_RGB_INTEGER ||
          pf == GL_RGBA_INTEGER) {
         intColour = true;
         for (int i = 0; i < 4; i++) {
            intValue[i] = (GLuint)c[i];
         }
      } else {
         kesh_glClearColor(c[0], c[1], c[2], c[3]);
         // The mask comes from what GL has now, with the bits of target 0 replaced: 0x7 leaves
         // alpha out.
         GLState_SetColorMasks((glStateShadow.misc.colorMasks & ~0xFu) |
                               (writeAlpha ? 0xFu : 0x7u));
         mask |= GL_COLOR_BUFFER_BIT;
         colourSet = true;
      }
   }
   if ((flags & CLEAR_DEPTH) != 0) {
      kesh_glClearDepth(depth);
      mask |= GL_DEPTH_BUFFER_BIT;
      GLState_SetDepthMask(true);
   } else {
      GLState_SetDepthMask(false);
   }
   if ((flags & CLEAR_STENCIL) != 0) {
      kesh_glClearStencil((GLint)stencil);
      kesh_glStencilMaskSeparate(GL_FRONT, 0xFFFFFFFFu);
      mask |= GL_STENCIL_BUFFER_BIT;
   } else {
      kesh_glStencilMaskSeparate(GL_FRONT, 0);
   }

   const uint32_t *r = (const uint32_t *)rects;
   const GLTextureView *sized = c0 != nullptr ? c0 : att[0];
   // One rectangle from the origin that covers the target is treated as a whole clear, without a
   // scissor. The size comes from colour target 0, or from the depth view when there is no colour.
   bool covering = rectCount == 1 && sized != nullptr && r[0] == 0 && r[1] == 0 &&
                   r[2] >= sized->surface->width && r[3] >= sized->surface->height;
   bool wholeWithMask = false;
   // No rectangles at all also means a whole clear.
   if (rectCount != 0 && !covering) {
      GLState_SetScissorTest(true);
      for (uint32_t i = 0; i < rectCount; i++) {
         const uint32_t *rect = r + 4 * i;
         GLClearSetScissor0(rect[0], rect[1], rect[2], rect[3]);
         // An integer colour without depth or stencil leaves mask at 0, and glClear has nothing to
         // do.
         if (mask != 0) {
            kesh_glClear(mask);
         }
         /* The integer colour goes with every rectangle too, not only with whole clears. */
         if (intColour) {
            kesh_glClearBufferuiv(GL_COLOR, 0, intValue);
         }
      }
   } else {
      if (mask != 0) {
         GLState_SetScissorTest(false);
         kesh_glClear(mask);
         wholeWithMask = true;
      }
      if (intColour) {
         // With a mask the scissor test was already switched off above.
         if (mask == 0) {
            GLState_SetScissorTest(false);
         }
         kesh_glClearBufferuiv(GL_COLOR, 0, intValue);
      }
   }
   if (colourSet) {
      d->flags |= SHIM3D_DIRTY_BLEND_STATE;
   }

   d->flags |= SHIM3D_DIRTY_RENDER_STATES;
   // Depth and stencil write masks were changed above on both branches, whether or not they were
   // cleared.
   d->renderStates |= Rs(RS_Z_WRITE_ENABLE) | Rs(RS_STENCIL_WRITE_MASK);
   if (wholeWithMask && !state->rs.scissorTestEnable) {
      /* The scissor test is off as the context wants it: nothing to resend. */
      d->renderStates &= ~Rs(RS_SCISSOR_TEST_ENABLE);
      if (dirty != nullptr) {
         // Entering the context merged the caller's block without emptying it, so the bit is
         // dropped there too or it could be merged in again.
         dirty->renderStates &= ~Rs(RS_SCISSOR_TEST_ENABLE);
      }
   } else {
      d->renderStates |= Rs(RS_SCISSOR_TEST_ENABLE);
   }
   GLClearAfterDraw();
}
