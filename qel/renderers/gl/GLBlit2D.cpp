/*
 * GLBlit2D.cpp --
 *
 *    The renderer's 2D image operations on the GL renderer: raster-op,
 *    transparency, stretch, alpha, gamma-corrected coverage, colour-key
 *    and palette blits and the colour fill. Each binds the destination as
 *    draw framebuffer, its sources as textures with the nearest blit
 *    sampler, and draws one quad with an internal program.
 */
#include <string.h>

#include "GLContext.h"
#include "GLRenderer.h"
#include "GLSampler.h"
#include "GLSurface.h"
#include "GLTexels.h"
#include "GLTextureView.h"
#include "log.h"
#include "vm_assert.h"

namespace {

// Slots in glManager.internalPrograms. The numbers must agree with the order in which that table
// is filled, and the functions below VERIFY that the slot they use holds a program.
enum {
   kCopyProgram = 0,
   kFillProgram = 26,
   kAlphaProgram = 27,
   kTransparentProgram = 28,
   kGammaProgram = 29,
   kPlainBlendProgram = 30,
   kColorKeyProgram = 31,
   kPaletteProgram = 35,
};

/* Shadowed logic-op changes make the next draw send its blend state again. */
const uint32_t kLogicOpDirty = SHIM3D_DIRTY_BLEND_STATE;

// Limits the unsupported-ROP3 message to one per reset. Every caller of MapRop3ToGlLogicOp shares
// it, so a bad code in a fill also silences a later one in a blit.
bool rop3Warned;

GLSurfaceImage
GLBlitImage(const RenderOpsImageId *id)
{
   // The surface table is shifted by one, so sid 5 is found in slot 6. The id must name an
   // existing surface, because callers use the pointer without a check.
   GLSurfaceImage image = {glManager.surfaces[id->sid + 1], id->face, id->mip};
   return image;
}

/* Breaks feedback loops and brings a source up to date before it is sampled. */
void
GLBlitPrepareSource(const GLSurfaceImage *image)
{
   GLFBO_UnbindIfAttached(image->surface, true, false);
   GLSurface_SyncSubresource(image->surface, image->mip, image->face);
}

// Returns null when the image has no render-target view or the view cannot be bound. Callers then
// leave before drawing.
GLFBO *
GLBlitBindDestination(const GLSurfaceImage *image)
{
   GLTextureView *view = GLTextureView_GetForImage(GLVIEW_TYPE_RT, image->surface, image->face,
                                                   image->mip, false, false);
   if (view == nullptr) {
      return nullptr;
   }
   return GLFBO_BindView(view, GL_DRAW_FRAMEBUFFER);
}

void
GLBlitBindSource(uint32_t unit, const GLSurfaceImage *image)
{
   GLSurface_BindTextureUnit(unit, image, glManager.blitSamplers[0]);
   /* The guest's next draw binds its own textures and samplers again. */
   glManager.dirtyState.flags |= SHIM3D_DIRTY_SHADER_RESOURCES | SHIM3D_DIRTY_SAMPLERS;
}

// Must be paired with GLBlitClearLogicOp after the draw, otherwise the op stays enabled for
// whatever is drawn next.
void
GLBlitSetLogicOp(uint32_t op)
{
   GLState_SetLogicOpEnable(true);
   GLState_SetLogicOp(op);
   glManager.dirtyState.flags |= kLogicOpDirty;
}

void
GLBlitClearLogicOp(void)
{
   GLState_SetLogicOpEnable(false);
   glManager.dirtyState.flags |= kLogicOpDirty;
}

// Unpacks with alpha in the top byte and blue in the lowest, but writes in R, G, B, A order:
// 0xFF8000FF becomes about 1.0, 0.502 and 0.0 with blue 1.0 and alpha 1.0.
void
GLBlitColour(uint32_t argb, float out[4])
{
   out[0] = (float)((argb >> 16) & 0xFF) / 255.0f;
   out[1] = (float)((argb >> 8) & 0xFF) / 255.0f;
   out[2] = (float)(argb & 0xFF) / 255.0f;
   out[3] = (float)((argb >> 24) & 0xFF) / 255.0f;
}

/* A quad from the source box (texels) onto the destination box (pixels). */
GLFBO *
GLBlitDrawBoxes(const GLShaderProgram *prog, const SVGA3dSize *src, const SVGA3dSize *dst,
                const SVGA3dBox *srcBox, const SVGA3dBox *dstBox, const SVGA3dBox *clip,
                uint32_t flags)
{
   // Source coordinates are normalised to 0..1 and destination coordinates to GL clip space,
   // -1..1. For a destination 200 pixels wide, a box at x 50 with width 100 starts at 50 * 2 / 200
   // - 1 = -0.5 and spans 1.0. Neither mapping flips y, so row 0 stays at the low end in both.
   // Both sizes must be non-zero.
   return GLManagerUtil_DrawQuad(
      prog, (int32_t)dst->width, (int32_t)dst->height, 1, clip, flags,
      (float)srcBox->x / (float)src->width, (float)srcBox->y / (float)src->height,
      (float)srcBox->w / (float)src->width, (float)srcBox->h / (float)src->height,
      (float)dstBox->x * 2.0f / (float)dst->width - 1.0f,
      (float)dstBox->y * 2.0f / (float)dst->height - 1.0f,
      (float)dstBox->w * 2.0f / (float)dst->width, (float)dstBox->h * 2.0f / (float)dst->height);
}

/* One source, one program, a box onto a box: the shape most blits share. */
GLFBO *
GLBlitOneSource(const RenderOpsImageId *srcId, const RenderOpsImageId *dstId, uint32_t program,
                GLSurfaceImage *src, GLSurfaceImage *dst, const GLShaderProgram **prog)
{
   *src = GLBlitImage(srcId);
   *dst = GLBlitImage(dstId);
   *prog = glManager.internalPrograms[program];
   VERIFY(*prog != nullptr);
   // The source is detached before the destination is bound; the other way round, a blit within
   // one surface could lose the attachment it is about to draw to.
   GLBlitPrepareSource(src);
   GLFBO *fbo = GLBlitBindDestination(dst);
   if (fbo == nullptr) {
      return nullptr;
   }
   GLBlitBindSource(0, src);
   // On success the program is left current, which callers rely on: glUniform calls write to the
   // current program, so uniforms may only be set after this function returns.
   GLState_UseProgram((*prog)->program);
   return fbo;
}

}  // namespace


void
GLBlit_ResetRop3Warning(void)
{
   rop3Warned = false;
}


// Turns a blit mode into a ROP3 code. Modes 1 to 6 have fixed codes, mode 7 takes the caller's
// code, and mode 0 or anything above 7 gives 0xFFFF, which has no logic op and ends up as a plain
// copy. Mode 5, for instance, gives 0x66, which maps to GL_XOR.
uint32_t
GLBlit_ModeRop3(uint32_t mode, uint32_t rop3)
{
   static const uint32_t fixed[7] = {0xFFFF, 0xCC, 0x55, 0x88, 0xEE, 0x66, 0x99};
   if (mode < 7) {
      return fixed[mode];
   }
   return mode == 7 ? rop3 : 0xFFFF;
}


// The low nibble is the truth table of the result: bit (2 * source + destination) holds the output
// for that pair of input bits. 0x88 has nibble 8, so only source 1 with destination 1 gives 1,
// which is GL_AND; nibble 6 sets the two mixed pairs and is GL_XOR. The order of the table depends
// on this.
uint32_t
MapRop3ToGlLogicOp(uint32_t rop3)
{
   static const uint32_t ops[16] = {
      GL_CLEAR, GL_NOR,  GL_AND_INVERTED, GL_COPY_INVERTED, GL_AND_REVERSE, GL_INVERT,
      GL_XOR,   GL_NAND, GL_AND,          GL_EQUIV,         GL_NOOP,        GL_OR_INVERTED,
      GL_COPY,  GL_OR_REVERSE, GL_OR,     GL_SET,
   };
   /* Only codes that do not read the pattern have a logic op: equal nibbles. */
   if (rop3 <= 0xFF && (rop3 >> 4) == (rop3 & 0xF)) {
      return ops[rop3 & 0xF];
   }
   if (!rop3Warned) {
      rop3Warned = true;
      Log_Info("%s: The ROP3 is not supported!\n\t logicOpRop3 = 0x%04X\n",
               "MapRop3ToGlLogicOp", rop3);
   }
   // Unsupported codes still draw, as a straight copy of the source. This includes the 0xFFFF from
   // GLBlit_ModeRop3.
   return GL_COPY;
}


GLFBO *
GLBlit_BitBlt(const RenderOpsImageId *srcId, const RenderOpsImageId *dstId, uint32_t mode,
              uint32_t rop3, const SVGA3dCopyBox *copyBox)
{
   GLSurfaceImage src, dst;
   const GLShaderProgram *prog;
   if (GLBlitOneSource(srcId, dstId, kCopyProgram, &src, &dst, &prog) == nullptr) {
      return nullptr;
   }
   // Set only after the early return above, so a failed bind leaves no logic op enabled.
   GLBlitSetLogicOp(MapRop3ToGlLogicOp(GLBlit_ModeRop3(mode, rop3)));
   SVGA3dSize ss = GLSurface_MipSize(src.surface, src.mip);
   SVGA3dSize ds = GLSurface_MipSize(dst.surface, dst.mip);
   SVGA3dBox sb = {copyBox->srcx, copyBox->srcy, 0, copyBox->w, copyBox->h, 1};
   SVGA3dBox db = {copyBox->x, copyBox->y, 0, copyBox->w, copyBox->h, 1};
   // The same width and height go into both boxes, so texels map one to one. The flag tells the
   // quad helper to leave the logic op set above in force.
   GLFBO *fbo = GLBlitDrawBoxes(prog, &ss, &ds, &sb, &db, nullptr, GLQUAD_KEEP_LOGIC_OP);
   GLBlitClearLogicOp();
   return fbo;
}


void
GLBlit_BitBlt2D(const RenderOpsImageId *src, const RenderOpsImageId *dst, uint16_t mode,
                const SVGA3dCopyBox *copyBox)
{
   // No ROP3 is passed in here, so mode 7 resolves to 0xFFFF and becomes a copy.
   GLBlit_BitBlt(src, dst, mode, 0xFFFF, copyBox);
}


GLFBO *
GLBlit_TransparencyBlt(const RenderOpsImageId *srcId, const RenderOpsImageId *dstId,
                       uint32_t transColour, bool honorAlpha, const SVGA3dBox *srcBox,
                       const SVGA3dBox *dstBox, const SVGA3dBox *clip)
{
   GLSurfaceImage src, dst;
   const GLShaderProgram *prog;
   if (GLBlitOneSource(srcId, dstId, kTransparentProgram, &src, &dst, &prog) == nullptr) {
      return nullptr;
   }
   float c[4];
   GLBlitColour(transColour, c);
   /* The program compares for equality: the key in the form texels sample as. */
   for (float &v : c) {
      // Rounds each component back to its byte and scales by the reciprocal. Division by 255 and
      // multiplication by 1/255 can differ in the last bit, which is enough to make an exact
      // comparison miss.
      v = (float)(int)(v * 255.0f + 0.5f) * (1.0f / 255.0f);
   }
   kesh_glUniform4f(prog->locations[GLU_TRANS_COLOR], c[0], c[1], c[2], c[3]);
   kesh_glUniform1f(prog->locations[GLU_HONOR_ALPHA], honorAlpha ? 1.0f : 0.0f);
   SVGA3dSize ss = GLSurface_MipSize(src.surface, src.mip);
   SVGA3dSize ds = GLSurface_MipSize(dst.surface, dst.mip);
   return GLBlitDrawBoxes(prog, &ss, &ds, srcBox, dstBox, clip, 0);
}


GLFBO *
GLBlit_StretchBlt(const RenderOpsImageId *srcId, const RenderOpsImageId *dstId, uint32_t mirror,
                  const SVGA3dBox *srcBox, const SVGA3dBox *dstBox, const SVGA3dBox *clip)
{
   GLSurfaceImage src, dst;
   const GLShaderProgram *prog;
   if (GLBlitOneSource(srcId, dstId, kCopyProgram, &src, &dst, &prog) == nullptr) {
      return nullptr;
   }
   // Bit 0 mirrors horizontally and bit 1 vertically; 3 does both, and higher bits are ignored.
   uint32_t flags = ((mirror & 1) ? GLQUAD_MIRROR_S : 0) | ((mirror & 2) ? GLQUAD_MIRROR_T : 0);
   SVGA3dSize ss = GLSurface_MipSize(src.surface, src.mip);
   SVGA3dSize ds = GLSurface_MipSize(dst.surface, dst.mip);
   return GLBlitDrawBoxes(prog, &ss, &ds, srcBox, dstBox, clip, flags);
}


// Blends with premultiplied colour. With constant alpha a, the result is src * a + dst * (1 - a);
// with per-pixel alpha the destination weight becomes 1 - src.a * a, since the program has already
// scaled the source alpha. A constantAlpha of 128 gives a of about 0.502 and leaves the
// destination about 0.498.
GLFBO *
GLBlit_AlphaBlend(const RenderOpsImageId *srcId, const RenderOpsImageId *dstId,
                  uint32_t constantAlpha, bool perPixelAlpha, const SVGA3dBox *srcBox,
                  const SVGA3dBox *dstBox, const SVGA3dBox *clip)
{
   GLSurfaceImage src, dst;
   const GLShaderProgram *prog;
   if (GLBlitOneSource(srcId, dstId, kAlphaProgram, &src, &dst, &prog) == nullptr) {
      return nullptr;
   }
   GLState_SetBlend(true);
   // An enabled logic op takes the place of blending in GL, so it has to be off before the draw.
   GLBlitClearLogicOp();
   kesh_glBlendFunc(GL_ONE, perPixelAlpha ? GL_ONE_MINUS_SRC_ALPHA : GL_ONE_MINUS_CONSTANT_ALPHA);
   float a = (float)(constantAlpha & 0xFF) / 255.0f;
   kesh_glBlendColor(0.0f, 0.0f, 0.0f, a);
   /* The program scales all four components by it. */
   kesh_glUniform4f(prog->locations[GLU_SCA], a, a, a, a);
   SVGA3dSize ss = GLSurface_MipSize(src.surface, src.mip);
   SVGA3dSize ds = GLSurface_MipSize(dst.surface, dst.mip);
   GLFBO *fbo = GLBlitDrawBoxes(prog, &ss, &ds, srcBox, dstBox, clip, GLQUAD_BLEND);
   /*
    * A guest draw without a blend state sends no blend enables: it must
    * not inherit this blit's blending.
    */
   GLState_SetBlend(false);
   // The blend function and constant colour above went straight to GL, so the guest's blend state
   // has to be sent again before its next draw.
   glManager.dirtyState.flags |= kLogicOpDirty;
   return fbo;
}


void
GLBlit_AlphaBlend2D(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                    const SVGA3dBox *srcBox, const SVGA3dBox *dstBox)
{
   // Full constant alpha leaves the source's own alpha as the only weight, and the destination box
   // doubles as the clip.
   GLBlit_AlphaBlend(src, dst, 255, true, srcBox, dstBox, dstBox);
}


// The program needs the present destination pixels as an input, and GL gives no defined result
// when a texture is sampled while being drawn to. The box is therefore first copied to the origin
// of temp, which must be large enough to hold it, and then drawn back over dst.
GLFBO *
GLBlit_GammaBlend(const RenderOpsImageId *tempId, const RenderOpsImageId *dstId,
                  const RenderOpsImageId *gammaId, const RenderOpsImageId *coverageId,
                  int32_t gammaIndex, uint32_t colour, uint32_t colour2, uint32_t coverageX,
                  uint32_t coverageY, const SVGA3dBox *box)
{
   GLSurfaceImage temp = GLBlitImage(tempId), dst = GLBlitImage(dstId);
   GLSurfaceImage coverage = GLBlitImage(coverageId);
   // A negative index selects the program without a gamma table; gammaId and colour2 are then not
   // used.
   bool withTable = gammaIndex >= 0;
   const GLShaderProgram *prog =
      glManager.internalPrograms[withTable ? kGammaProgram : kPlainBlendProgram];
   VERIFY(prog != nullptr);

   GLSurface_SyncSubresource(temp.surface, temp.mip, temp.face);
   SVGA3dBox origin = {0, 0, 0, box->w, box->h, box->d};
   GLSurface_CopyRegion(&dst, &temp, box, &origin);
   // Done after the copy, so that temp is no longer attached by the time it is sampled.
   GLFBO_UnbindIfAttached(temp.surface, true, false);
   GLFBO_UnbindIfAttached(coverage.surface, true, false);
   GLSurfaceImage gamma = {nullptr, 0, 0};
   if (withTable) {
      gamma = GLBlitImage(gammaId);
      GLFBO_UnbindIfAttached(gamma.surface, true, false);
   }
   GLSurface_SyncSubresource(coverage.surface, coverage.mip, coverage.face);

   GLFBO *fbo = GLBlitBindDestination(&dst);
   if (fbo == nullptr) {
      return nullptr;
   }
   GLBlitBindSource(0, &temp);
   GLBlitBindSource(1, &coverage);
   if (withTable) {
      GLBlitBindSource(2, &gamma);
   }
   GLState_UseProgram(prog->program);

   SVGA3dSize ts = GLSurface_MipSize(temp.surface, temp.mip);
   SVGA3dSize cs = GLSurface_MipSize(coverage.surface, coverage.mip);
   SVGA3dSize ds = GLSurface_MipSize(dst.surface, dst.mip);
   float c[4];
   GLBlitColour(colour, c);
   kesh_glUniform4f(prog->locations[GLU_COLOR], c[0], c[1], c[2], c[3]);
   // The quad's coordinates are relative to temp, so they are rescaled to coverage. With temp 256
   // wide and coverage 512 wide the scale is 0.5: texel 64 has coordinate 0.25 in temp and 0.125
   // in coverage, which is again texel 64.
   kesh_glUniform2f(prog->locations[GLU_ALPHA_TEX_COORD_SCALE],
                    (float)ts.width / (float)cs.width, (float)ts.height / (float)cs.height);
   // Moves the lookup from temp's origin to the box's place in the coverage image. With coverageX
   // 10 and box x 20, the first pixel reads texel 30.
   kesh_glUniform2f(prog->locations[GLU_ALPHA_TEX_COORD_OFFSET],
                    (float)(coverageX + box->x) / (float)cs.width,
                    (float)(coverageY + box->y) / (float)cs.height);
   if (withTable) {
      GLBlitColour(colour2, c);
      kesh_glUniform4f(prog->locations[GLU_COLOR2], c[0], c[1], c[2], c[3]);
      // Picks the centre of one of 16 rows, since 0.0625 is 1/16. Index 3 gives 3.5 / 16 =
      // 0.21875; without the half, the coordinate would sit on the border between two rows.
      kesh_glUniform1f(prog->locations[GLU_GAMMA_TEX_COORD_Y],
                       ((float)gammaIndex + 0.5f) * 0.0625f);
   }
   SVGA3dBox tb = {0, 0, 0, box->w, box->h, 1};
   return GLBlitDrawBoxes(prog, &ts, &ds, &tb, box, nullptr, 0);
}


// Expands a key in the surface's own pixel format to the four floats given to the colour-key
// program.
void
GLBlit_DecodeColorKey(uint32_t format, uint32_t key, float out[4])
{
   switch (format) {
   case SVGA3D_P8:
      // The palette index travels in red alone.
      out[0] = (float)(key & 0xFF) / 255.0f;
      out[1] = out[2] = 0.0f;
      out[3] = 1.0f;
      break;
   case SVGA3D_R5G6B5:
      // Each field moves to the top of its byte and the low bits stay zero, so a full 5-bit field
      // gives 248/255, about 0.973, and a full 6-bit one 252/255. Key 0xF800 decodes to red 0.973
      // with green and blue 0.
      out[0] = (float)((key >> 8) & 0xF8) / 255.0f;
      out[1] = (float)((key >> 3) & 0xFC) / 255.0f;
      out[2] = (float)((key << 3) & 0xFF) / 255.0f;
      out[3] = 1.0f;
      break;
   case SVGA3D_X1R5G5B5:
   case SVGA3D_A1R5G5B5:
      out[0] = (float)((key >> 7) & 0xF8) / 255.0f;
      out[1] = (float)((key >> 2) & 0xF8) / 255.0f;
      out[2] = (float)((key << 3) & 0xFF) / 255.0f;
      // Only the format with a real alpha bit can yield 0; the X1 variant reads as opaque whatever
      // its top bit holds.
      out[3] = (format == SVGA3D_A1R5G5B5 && (key & 0x8000) == 0) ? 0.0f : 1.0f;
      break;
   default:
      GLBlitColour(key, out);
      break;
   }
}


void
GLBlit_ColorKeyBlt(const RenderOpsImageId *dstId, const RenderOpsImageId *primaryId,
                   const RenderOpsImageId *overlayId, uint32_t colorKey,
                   const RenderOpsPoint *ovlyOffset, const Rect *rect)
{
   GLSurfaceImage dst = GLBlitImage(dstId), primary = GLBlitImage(primaryId);
   GLSurfaceImage overlay = GLBlitImage(overlayId);
   const GLShaderProgram *prog = glManager.internalPrograms[kColorKeyProgram];
   VERIFY(prog != nullptr);
   GLBlitPrepareSource(&primary);
   GLBlitPrepareSource(&overlay);
   int32_t w = rect->right - rect->left, h = rect->bottom - rect->top;
   // An inverted rectangle is treated as empty, which keeps a negative size from becoming a huge
   // unsigned one in the box below.
   w = w > 0 ? w : 0;
   h = h > 0 ? h : 0;
   if (GLBlitBindDestination(&dst) == nullptr) {
      return;
   }
   GLBlitBindSource(0, &primary);
   GLBlitBindSource(1, &overlay);
   GLState_UseProgram(prog->program);
   SVGA3dSize ps = GLSurface_MipSize(primary.surface, primary.mip);
   SVGA3dSize os = GLSurface_MipSize(overlay.surface, overlay.mip);
   SVGA3dSize ds = GLSurface_MipSize(dst.surface, dst.mip);
   float k[4];
   // The key is read in the primary's format, so the same value means different colours on 16-bit
   // and 32-bit primaries.
   GLBlit_DecodeColorKey(primary.surface->format, colorKey, k);
   kesh_glUniform4f(prog->locations[GLU_COLOR_KEY], k[0], k[1], k[2], k[3]);
   // The distance from the overlay's origin, in primary units; the scale below turns it into
   // overlay units. With rect left 100, overlay x 60, a primary 800 wide and an overlay 400 wide,
   // 40 / 800 = 0.05 times 2 is 0.1, which is overlay texel 40.
   kesh_glUniform2f(prog->locations[GLU_OVLY_OFFSET],
                    (float)(rect->left - ovlyOffset->x) / (float)ps.width,
                    (float)(rect->top - ovlyOffset->y) / (float)ps.height);
   kesh_glUniform2f(prog->locations[GLU_OVLY_SCALE], (float)ps.width / (float)os.width,
                    (float)ps.height / (float)os.height);
   if (w == 0 || h == 0) {
      return;
   }
   SVGA3dBox b = {(uint32_t)rect->left, (uint32_t)rect->top, 0, (uint32_t)w, (uint32_t)h, 1};
   // The same box serves as source and destination, so the primary is read at the position being
   // written.
   GLBlitDrawBoxes(prog, &ps, &ds, &b, &b, nullptr, 0);
}


void
GLBlit_PaletteBlt(const RenderOpsImageId *srcId, const RenderOpsImageId *paletteId,
                  const RenderOpsImageId *dstId, const RenderOpsPaletteBlt *r)
{
   GLSurfaceImage src = GLBlitImage(srcId), palette = GLBlitImage(paletteId);
   GLSurfaceImage dst = GLBlitImage(dstId);
   const GLShaderProgram *prog = glManager.internalPrograms[kPaletteProgram];
   VERIFY(prog != nullptr);
   GLFBO_UnbindIfAttached(src.surface, true, false);
   GLFBO_UnbindIfAttached(palette.surface, true, false);
   GLSurface_SyncMip(src.surface, 0);
   GLSurface_SyncSubresource(palette.surface, palette.mip, palette.face);
   if (GLBlitBindDestination(&dst) == nullptr) {
      return;
   }
   // Unit 0 holds the indices and unit 1 the colours they select. Nearest sampling matters here,
   // because a mix of two indices would select an unrelated entry.
   GLBlitBindSource(0, &src);
   GLBlitBindSource(1, &palette);
   GLState_UseProgram(prog->program);
   SVGA3dSize ss = GLSurface_MipSize(src.surface, src.mip);
   SVGA3dSize ds = GLSurface_MipSize(dst.surface, dst.mip);
   // Position and size are cast to unsigned, so the caller must pass non-negative values.
   SVGA3dBox sb = {(uint32_t)r->srcX, (uint32_t)r->srcY, 0, (uint32_t)r->width,
                   (uint32_t)r->height, 1};
   SVGA3dBox db = {(uint32_t)r->dstX, (uint32_t)r->dstY, 0, (uint32_t)r->width,
                   (uint32_t)r->height, 1};
   GLBlitDrawBoxes(prog, &ss, &ds, &sb, &db, nullptr, 0);
}


// Fills by one of two routes. Copy, set and clear give a constant colour and use a clear; other
// ops go through a quad, because GL clears ignore the logic op.
void
GLBlit_ColorFill(void *viewArg, uint32_t colour, uint16_t mode, uint16_t rop3,
                 const void *rectArg)
{
   GLTextureView *view = (GLTextureView *)viewArg;
   const RenderOpsArea *rect = (const RenderOpsArea *)rectArg;
   uint32_t format = view->requestedFormat;
   if (format == SVGA3D_ALPHA8 || format == SVGA3D_A8_UNORM) {
      uint32_t a = colour >> 24;
      // Repeats the alpha byte in all four components, so the value arrives whichever one the view
      // stores: 0x80112233 becomes 0x80808080.
      colour = a * 0x01010101u;
   } else if (format == SVGA3D_P8) {
      colour = (colour & 0xFF) * 0x01010101u;
   }
   float c[4];
   GLBlitColour(colour, c);

   uint32_t op = MapRop3ToGlLogicOp(GLBlit_ModeRop3(mode, rop3));
   if (op != GL_COPY && op != GL_SET && op != GL_CLEAR) {
      if (GLFBO_BindView(view, GL_DRAW_FRAMEBUFFER) == nullptr) {
         return;
      }
      const GLShaderProgram *prog = glManager.internalPrograms[kFillProgram];
      VERIFY(prog != nullptr);
      GLBlitSetLogicOp(op);
      GLState_UseProgram(prog->program);
      kesh_glUniform4f(prog->locations[GLU_COLOR], c[0], c[1], c[2], c[3]);
      SVGA3dSize ds = GLSurface_MipSize(view->surface, view->firstMip);
      SVGA3dBox b = {rect->x, rect->y, 0, rect->width, rect->height, 1};
      // The fill samples no texture, so the destination's size and box simply stand in for the
      // source's.
      GLBlitDrawBoxes(prog, &ds, &ds, &b, &b, nullptr, GLQUAD_KEEP_LOGIC_OP);
      GLBlitClearLogicOp();
      return;
   }
   if (op == GL_SET) {
      // GL_SET writes all ones and GL_CLEAR all zeros whatever the fill colour, so the requested
      // colour is replaced.
      c[0] = c[1] = c[2] = c[3] = 1.0f;
   } else if (op == GL_CLEAR) {
      c[0] = c[1] = c[2] = c[3] = 0.0f;
   }
   /* Internal clears are not counted in guest queries. */
   GLContextMux_PauseCurrent();
   SVGA3dBox box = {rect->x, rect->y, 0, rect->width, rect->height, 1};
   GLDraw_ClearView(view, c, GL_FLOAT, &box);
}
