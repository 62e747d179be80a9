/*
 * glBasic.cpp --
 *
 *    GLBasic, the 2D-only renderer (id 5) for hosts whose GL is too old or
 *    too limited for the full GL renderer: GL 2.1 with GLSL 1.20,
 *    framebuffer objects, red-green textures and some kind of fence.
 *    Renderer selection starts it through slot 0 of its RenderOps table;
 *    every 2D operation is one screen-aligned quad drawn with one of ten
 *    small programs. Its surfaces live in glBasicTexture.cpp. All slots
 *    run with the GL lock held; there is no locking inside GLBasic.
 *
 *    stopped --[GLBasic_Start true]--> started --[GLBasic_Stop]--> stopped
 */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "glBasicInt.h"
#include "glHost.h"
#include "log.h"
#include "qel.h"
#include "vm_assert.h"

// Shared by the code below without a lock of its own. GLBasic_Start zeroes it as a whole, which
// also resets useDrawForClear and the log-once flags, but which would drop the pointers to
// programs and surfaces still held; GLBasic_Stop has to release them first.
GLBasicState glBasic;

/*
 *----------------------------------------------------------------------
 * The ten programs.
 *----------------------------------------------------------------------
 */

namespace {

// The argument must be a string literal, since it is joined into the source at compile time. It
// has to equal the varying name in the fragment shader, or the two stages do not link as a pair.
// GLBasicQuadBlit_Draw supplies two floats per attribute and GL fills in z = 0 and w = 1, so Attr0
// can serve as gl_Position unchanged.
#define GLB_VS(varying)                                       \
   "#version 120\n"                                           \
   "attribute vec4 Attr0;\n"                                  \
   "attribute vec4 Attr1;\n"                                  \
   "varying vec4 " varying ";\n"                              \
   "void main()\n"                                            \
   "{\n"                                                      \
   "   gl_Position = Attr0;\n"                                \
   "   " varying " = Attr1;\n"                                \
   "}\n"

const char kBlitVS[] = GLB_VS("varyingTexCoord");
const char kTexCoordVS[] = GLB_VS("texCoord");

// Reads no Attr1, which is why its row in glBasicProgramSources has an attribute count of 1.
const char kClearVS[] =
   "#version 120\n"
   "attribute vec4 Attr0;\n"
   "void main()\n"
   "{\n"
   "   gl_Position = Attr0;\n"
   "}\n";

const char kBlitFS[] =
   "#version 120\n"
   "uniform sampler2D S0;\n"
   "varying vec4 varyingTexCoord;\n"
   "void main()\n"
   "{\n"
   "   gl_FragColor = texture2D(S0, varyingTexCoord.xy);\n"
   "}\n";

// texture2DRect takes coordinates in texels, not from 0 to 1. A quad for this program needs a
// source scale of 1, not the 1 / width that GLBasicDrawBoxes uses.
const char kBlitRectFS[] =
   "#version 120\n"
   "#extension GL_ARB_texture_rectangle : enable\n"
   "uniform sampler2DRect S0;\n"
   "varying vec4 varyingTexCoord;\n"
   "void main()\n"
   "{\n"
   "   gl_FragColor = texture2DRect(S0, varyingTexCoord.xy);\n"
   "}\n";

// The fourth byte of an X8 texel has no defined meaning. Adding 1 to alpha, which a normalized
// target clamps to 1, makes the result opaque whatever that byte holds.
const char kBlitXRGBFS[] =
   "#version 120\n"
   "uniform sampler2D S0;\n"
   "varying vec4 varyingTexCoord;\n"
   "void main()\n"
   "{\n"
   "   gl_FragColor = texture2D(S0, varyingTexCoord.xy) + vec4(0.0, 0.0, 0.0, 1.0);\n"
   "}\n";

// Scales colour and alpha alike, so a premultiplied source stays premultiplied.
const char kAlphaBlendFS[] =
   "#version 120\n"
   "uniform sampler2D S0;\n"
   "uniform float sca;\n"
   "varying vec4 varyingTexCoord;\n"
   "void main()\n"
   "{\n"
   "   gl_FragColor = texture2D(S0, varyingTexCoord.xy) * sca;\n"
   "}\n";

// The red channel of S0 is the palette index, from 0 to 1, and serves as the x position in S1.
// With a palette 256 texels wide, index 128 gives 128 / 255 * 256 = 128.5, inside texel 128. Index
// 255 lands exactly on 1.0, the texture's edge, so that entry depends on the wrap mode.
const char kPalleteBltFS[] =
   "#version 120\n"
   "uniform sampler2D S0;\n"
   "uniform sampler2D S1;\n"
   "varying vec4 varyingTexCoord;\n"
   "void main()\n"
   "{\n"
   "   vec4 i = texture2D(S0, varyingTexCoord.xy);\n"
   "   gl_FragColor = texture2D(S1, vec2(i.r, 0.0));\n"
   "}\n";

/* Eight taps spread over one destination pixel, averaged. */
const char kWindowScaleFS[] =
   "#version 120\n"
   "uniform sampler2D S0;\n"
   "uniform vec2 filterSize;\n"
   "varying vec4 texCoord;\n"
   "vec4 tap(float a, float b)\n"
   "{\n"
   "   return texture2D(S0, texCoord.xy + filterSize * vec2(a / 8.0 - 0.5, b / 8.0 - 0.5));\n"
   "}\n"
   "void main()\n"
   "{\n"
   "   vec4 sum = tap(6.0, 0.0) + tap(1.0, 1.0) + tap(4.0, 2.0) + tap(7.0, 3.0) +\n"
   "              tap(2.0, 4.0) + tap(5.0, 5.0) + tap(0.0, 6.0) + tap(3.0, 7.0);\n"
   "   gl_FragColor = sum / 8.0 + vec4(0.0, 0.0, 0.0, 1.0);\n"
   "}\n";

// Draws the overlay where the base texel equals the key and leaves the target alone elsewhere
// through discard. The three channel differences are summed, and the limit is half of one 8-bit
// step, so a difference of 1 in one channel is already a mismatch. Alpha takes no part. Overlay
// coordinates are derived from base coordinates with ovlyOffset and ovlyScale, set by
// GLBasicApplyColorKey.
const char kColorKeyFS[] =
   "#version 120\n"
   "uniform sampler2D S0;\n"
   "uniform sampler2D S1;\n"
   "uniform vec4 colorKey;\n"
   "uniform vec2 ovlyOffset;\n"
   "uniform vec2 ovlyScale;\n"
   "varying vec4 texCoord;\n"
   "void main()\n"
   "{\n"
   "   vec4 base = texture2D(S0, texCoord.xy);\n"
   "   float d = abs(colorKey.r - base.r) + abs(colorKey.g - base.g) +\n"
   "             abs(colorKey.b - base.b);\n"
   "   if (d < 0.5 / 255.0) {\n"
   "      gl_FragColor = texture2D(S1, (texCoord.xy - ovlyOffset) * ovlyScale);\n"
   "   } else {\n"
   "      discard;\n"
   "   }\n"
   "}\n";

// Takes Y, U and V as sampled, from 0 to 1, and removes the offsets 16 and 128. The factors
// already include the division by 255: luma 16 gives 0, and luma 235 gives 219 * 0.00456621, which
// is 1.0. Out-of-range results are left to the target's clamping.
#define GLB_YUV_TO_RGB                                                           \
   "vec4 yuvToRGB(vec3 yuv)\n"                                                   \
   "{\n"                                                                         \
   "   float y = 255.0 * yuv.x - 16.0;\n"                                        \
   "   float cb = 255.0 * yuv.y - 128.0;\n"                                      \
   "   float cr = 255.0 * yuv.z - 128.0;\n"                                      \
   "   return vec4(0.00456621 * y + 0.00625893 * cr,\n"                          \
   "               0.00456621 * y - 0.00153632 * cb - 0.00318811 * cr,\n"        \
   "               0.00456621 * y + 0.00791071 * cb, 1.0);\n"                    \
   "}\n"

/* Packed 4:2:2: each macro pixel of two RG texels carries Y0, U, Y1, V. */
const char kYUVBlitFS[] =
   "#version 120\n"
   "uniform sampler2D S0;\n"
   "uniform vec2 pixelSize;\n"
   "uniform bool isUYVY;\n"
   "varying vec4 varyingTexCoord;\n"
   GLB_YUV_TO_RGB
   "vec4 macroPixel(vec2 start)\n"
   "{\n"
   "   vec4 a = texture2D(S0, start + pixelSize * vec2(0.5, 0.5));\n"
   "   vec4 b = texture2D(S0, start + pixelSize * vec2(1.5, 0.5));\n"
   "   vec4 m = vec4(a.g, a.r, b.g, b.r);\n"
   "   return isUYVY ? m.grab : m;\n"
   "}\n"
   "void main()\n"
   "{\n"
   "   vec2 c = varyingTexCoord.xy - pixelSize / 2.0;\n"
   "   vec2 frac = mod(c, pixelSize) / pixelSize;\n"
   "   vec2 start = c - mod(c, pixelSize * vec2(2.0, 1.0));\n"
   "   bool odd = mod(c.x / pixelSize.x, 2.0) >= 1.0;\n"
   "   vec2 right = odd ? vec2(2.0 * pixelSize.x, 0.0) : vec2(0.0);\n"
   "   vec2 down = vec2(0.0, pixelSize.y);\n"
   "   vec4 m00 = macroPixel(start);\n"
   "   vec4 m10 = macroPixel(start + right);\n"
   "   vec4 m01 = macroPixel(start + down);\n"
   "   vec4 m11 = macroPixel(start + right + down);\n"
   "   vec3 p00 = vec3(odd ? m00.w : m00.y, m00.x, m00.z);\n"
   "   vec3 p10 = vec3(odd ? m10.y : m10.w, m10.x, m10.z);\n"
   "   vec3 p01 = vec3(odd ? m01.w : m01.y, m01.x, m01.z);\n"
   "   vec3 p11 = vec3(odd ? m11.y : m11.w, m11.x, m11.z);\n"
   "   vec3 yuv = mix(mix(p00, p10, frac.x), mix(p01, p11, frac.x), frac.y);\n"
   "   gl_FragColor = yuvToRGB(yuv);\n"
   "}\n";

/* The luma texture holds the three planes stacked: luma spans the top two thirds of c. */
const char kYV12BlitFS[] =
   "#version 120\n"
   "uniform sampler2D S0;\n"
   "uniform sampler2D S1;\n"
   "uniform sampler2D S2;\n"
   "varying vec4 varyingTexCoord;\n"
   GLB_YUV_TO_RGB
   "void main()\n"
   "{\n"
   "   vec2 c = varyingTexCoord.xy;\n"
   "   float y = texture2D(S0, c).r;\n"
   "   float u = texture2D(S1, c * vec2(1.0, 1.5)).r;\n"
   "   float v = texture2D(S2, c * vec2(1.0, 1.5)).r;\n"
   "   gl_FragColor = yuvToRGB(vec3(y, u, v));\n"
   "}\n";

const char kClearFS[] =
   "#version 120\n"
   "uniform vec4 clearcolor;\n"
   "void main()\n"
   "{\n"
   "   gl_FragColor = clearcolor;\n"
   "}\n";

} // namespace

// The position in this table is the position in glBasic.programs, and the operations pick programs
// there by the GLBASIC_PROG constants. A row moved or inserted without changing the constants
// gives operations the wrong shader. The names appear in log lines only.
const GLBasicProgramSource glBasicProgramSources[GLBASIC_NUM_PROGRAMS] = {
   { "InitBlitShader", kBlitVS, kBlitFS, 2 },
   { "InitBlitRectShader", kBlitVS, kBlitRectFS, 2 },
   { "InitBlitXRGBShader", kBlitVS, kBlitXRGBFS, 2 },
   { "InitAlphaBlendShader", kBlitVS, kAlphaBlendFS, 2 },
   { "InitPalleteBltShader", kBlitVS, kPalleteBltFS, 2 },
   { "InitWindowScaleShader", kTexCoordVS, kWindowScaleFS, 2 },
   { "InitColorKeyShader", kTexCoordVS, kColorKeyFS, 2 },
   { "InitYUVBlitShader", kBlitVS, kYUVBlitFS, 2 },
   { "InitYV12BlitShader", kBlitVS, kYV12BlitFS, 2 },
   { "InitClearShader", kClearVS, kClearFS, 1 },
};


namespace {

/* Compiles one stage and attaches it; the program keeps it alive after the delete. */
bool
GLBasicCompileStage(uint32_t program, GLenum kind, const char *source, const char *createMsg,
                    const char *compileMsg)
{
   GLuint shader = kesh_glCreateShader(kind);
   if (shader == 0) {
      Log_Info("%s", createMsg);
      return false;
   }
   // A null length array tells GL that the source ends at its terminating zero.
   kesh_glShaderSource(shader, 1, &source, nullptr);
   kesh_glCompileShader(shader);
   // Starts at 0, so a status query that writes nothing counts as a failed compile.
   GLint compiled = 0;
   kesh_glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
   if (!compiled) {
      Log_Info("%s", compileMsg);
      kesh_glDeleteShader(shader);
      return false;
   }
   kesh_glAttachShader(program, shader);
   kesh_glDeleteShader(shader);
   return true;
}

// Returns -1 for a null program, for a handle of 0, and for a uniform that does not exist or that
// the linker dropped as unused. Callers test for -1 before setting a value, and since glUniform
// calls act on the current program, GLBasicShader_UseProgram has to come first.
GLint
GLBasicUniform(const GLBasicProgram *program, const char *name)
{
   return program != nullptr && program->name != 0
             ? kesh_glGetUniformLocation(program->name, name)
             : -1;
}

} // namespace


// Returns a linked program the caller owns and gives back through GLBasicShader_Destroy, or null
// once everything created so far is released. The handle and the memory block are separate
// resources, so the failure path frees both.
GLBasicProgram *
GLBasicShader(const char *name, const char *vertexSource, const char *fragmentSource,
              uint32_t attributeCount)
{
   GLBasicProgram *p = (GLBasicProgram *)QELMemMgr_Calloc(kGLBasicMemKind, 1, sizeof *p);
   p->name = kesh_glCreateProgram();
   bool ok = false;
   if (p->name == 0) {
      Log_Info("GLBasicShader: Failed to create GL program (%s).\n", name);
   } else if (GLBasicCompileStage(p->name, GL_VERTEX_SHADER, vertexSource,
                                  "GLBasicShader: Failed to create GL vertex shader.\n",
                                  "GLBasicShader: Failed to compile GL vertex shader.\n") &&
              GLBasicCompileStage(p->name, GL_FRAGMENT_SHADER, fragmentSource,
                                  "GLBasicShader: Failed to create GL pixel shader.\n",
                                  "GLBasicShader: Failed to compile GL pixel shader.\n")) {
      // Attribute locations take effect at link time, so they are bound before glLinkProgram.
      // "Attr0" gets location 0 and "Attr1" location 1.
      for (uint32_t i = 0; i < attributeCount; i++) {
         char attr[16];
         snprintf(attr, sizeof attr, "Attr%u", i);
         kesh_glBindAttribLocation(p->name, i, attr);
      }
      kesh_glLinkProgram(p->name);
      GLint linked = 0;
      kesh_glGetProgramiv(p->name, GL_LINK_STATUS, &linked);
      if (linked) {
         ok = true;
      } else {
         Log_Info("GLBasicShader: Failed to link GL shaders.\n");
      }
   }
   if (ok) {
      return p;
   }
   if (p->name != 0) {
      // Deleting the program also frees a stage that was already attached, because
      // GLBasicCompileStage has marked it for deletion. This covers a vertex stage that compiled
      // before the fragment stage failed.
      kesh_glDeleteProgram(p->name);
      p->name = 0;
   }
   Log_Info("GLBasicShader: name=%s: vertex=%s, fragment=%s\n", name, vertexSource,
            fragmentSource);
   QELMemMgr_Free(kGLBasicMemKind, p);
   return nullptr;
}


// A null program leaves the previously used one current, while a handle of 0 is logged and then
// makes no program current. In both cases GLBasicQuadBlit_Draw, given the same program, returns
// before drawing.
void
GLBasicShader_UseProgram(const GLBasicProgram *program)
{
   if (program == nullptr) {
      Log_Info("GLBasicShader_UseProgram: Program object is NULL.\n");
      return;
   }
   if (program->name == 0) {
      Log_Info("GLBasicShader_UseProgram: Program handle is 0.\n");
   }
   kesh_glUseProgram(program->name);
}


// Accepts null, so GLBasic_Stop can run over slots whose program failed to build.
void
GLBasicShader_Destroy(GLBasicProgram *program)
{
   if (program == nullptr) {
      return;
   }
   if (program->name != 0) {
      kesh_glDeleteProgram(program->name);
      program->name = 0;
   }
   QELMemMgr_Free(kGLBasicMemKind, program);
}


// A program that fails leaves a null slot and does not stop the others or the renderer's start.
// Operations therefore have to cope with null: most of them skip the draw, while window scaling
// and palette copies fall back to the generic code.
void
GLBasicShader_CreateAll(void)
{
   for (uint32_t i = 0; i < GLBASIC_NUM_PROGRAMS; i++) {
      const GLBasicProgramSource *src = &glBasicProgramSources[i];
      glBasic.programs[i] = GLBasicShader(src->name, src->vertex, src->fragment,
                                          src->attributeCount);
      if (glBasic.programs[i] == nullptr) {
         Log_Info("%s: Create program failed!\n", src->name);
      }
   }
}


/*
 *----------------------------------------------------------------------
 * The quad.
 *----------------------------------------------------------------------
 */

void
GLBasicQuadBlit_ResetState(void)
{
   // The quad must reach the target pixel for pixel, so tests, clipping, culling and write masks
   // left by earlier GL calls are turned off. Blending and the colour logic op are deliberately
   // absent from this list: GLBasicBasicAlphaBlend and GLBasicBasicBitBlt enable them before
   // GLBasicQuadBlit_Draw calls this function, and resetting them here would undo that.
   kesh_glDisable(GL_DEPTH_TEST);
   kesh_glDisable(GL_STENCIL_TEST);
   kesh_glDisable(GL_SCISSOR_TEST);
   kesh_glDisable(GL_CULL_FACE);
   for (GLenum plane = GL_CLIP_PLANE0; plane <= GL_CLIP_PLANE5; plane++) {
      kesh_glDisable(plane);
   }
   kesh_glColorMask(1, 1, 1, 1);
   kesh_glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
   kesh_glShadeModel(GL_FLAT);
}


// Puts the source on texture unit 0 and points S0 at it; the program must already be current. The
// sampler state is reset on each call, so a caller that wants other filtering has to set it
// afterwards, as GLBasic_WindowScaleBlit does. The result is true in every case, which leaves the
// framebuffer check as the one way GLBasicQuadBlit_Setup can fail.
bool
GLBasicQuadBlit_BindSource(uint32_t texture, uint32_t target, const GLBasicProgram *program)
{
   kesh_glActiveTextureARB(GL_TEXTURE0);
   kesh_glBindTexture(target, texture);
   GLBasic_SetDefaultSamplerState(target);
   GLint s0 = GLBasicUniform(program, "S0");
   if (s0 != -1) {
      kesh_glUniform1i(s0, 0);
   }
   return true;
}


bool
GLBasicQuadBlit_Setup(const char *name, uint32_t texture, uint32_t target,
                      const GLBasicSurface *dst, const GLBasicProgram *program)
{
   // A null destination keeps the framebuffer that is bound now. Otherwise the texture is attached
   // again at level 0 before the check. On failure the destination's framebuffer stays bound and
   // no source texture has been set up, so callers must not draw.
   if (dst != nullptr) {
      kesh_glBindFramebuffer(GL_FRAMEBUFFER, dst->framebuffer);
      kesh_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, dst->target,
                                  dst->texture, 0);
      GLenum status = kesh_glCheckFramebufferStatus(GL_FRAMEBUFFER);
      if (status != GL_FRAMEBUFFER_COMPLETE) {
         Log_Info("GLBasic: %s: Bind draw framebuffer failed (0x%x)\n", name, (unsigned)status);
         return false;
      }
   }
   return GLBasicQuadBlit_BindSource(texture, target, program);
}


// Turns pixel boxes into a quad: texture coordinates from the source box, clip coordinates from
// the destination box. Callers pass 2 / size as the destination scale, so 0 to size becomes -1 to
// 1. For a target 100 wide, x = 25 and w = 50 give px = -0.5 and pw = 1.0, ending at 0.5. The z
// and d members are not used.
GLBasicQuad
GLBasicQuadBlit_ComputeCoords(const SVGA3dBox *src, const SVGA3dBox *dst, float sx, float sy,
                              float dx, float dy)
{
   GLBasicQuad q;
   q.tx = (float)src->x * sx;
   q.ty = (float)src->y * sy;
   q.tw = (float)src->w * sx;
   q.th = (float)src->h * sy;
   q.px = (float)dst->x * dx - 1.0f;
   q.py = (float)dst->y * dy - 1.0f;
   q.pw = (float)dst->w * dx;
   q.ph = (float)dst->h * dy;
   return q;
}


void
GLBasicQuadBlit_Draw(const GLBasicProgram *program, uint32_t viewportWidth,
                     uint32_t viewportHeight, const GLBasicQuad *q)
{
   // The state reset and the viewport come before the program check, so they are applied even when
   // nothing is drawn.
   GLBasicQuadBlit_ResetState();
   kesh_glViewport(0, 0, (GLsizei)viewportWidth, (GLsizei)viewportHeight);
   if (program == nullptr || program->name == 0) {
      return;
   }
   // Four vertices in triangle strip order, each with two position and two texture floats. That
   // makes the stride 16 bytes and puts the texture part at v + 2.
   const float v[16] = {
      q->px,         q->py,         q->tx,         q->ty,
      q->px + q->pw, q->py,         q->tx + q->tw, q->ty,
      q->px,         q->py + q->ph, q->tx,         q->ty + q->th,
      q->px + q->pw, q->py + q->ph, q->tx + q->tw, q->ty + q->th,
   };
   // GLBasicQuadBlit_Clear leaves the texture size at 0, and then Attr1 is not looked up. Its
   // program does not declare that attribute.
   bool textured = q->tw > 0.0f || q->th > 0.0f;
   GLint pos = kesh_glGetAttribLocation(program->name, "Attr0");
   GLint tex = textured ? kesh_glGetAttribLocation(program->name, "Attr1") : -1;
   if (pos < 0) {
      return;
   }
   kesh_glEnableVertexAttribArray((GLuint)pos);
   // The pointer refers to this function's own array, not to a buffer object, so it is valid just
   // until return. glDrawArrays has read the array by the time it comes back, and the arrays are
   // disabled below so that no later draw follows the stale pointer.
   kesh_glVertexAttribPointer((GLuint)pos, 2, GL_FLOAT, GL_FALSE, 16, v);
   if (tex >= 0) {
      kesh_glEnableVertexAttribArray((GLuint)tex);
      kesh_glVertexAttribPointer((GLuint)tex, 2, GL_FLOAT, GL_FALSE, 16, v + 2);
   }
   kesh_glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
   kesh_glDisableVertexAttribArray((GLuint)pos);
   if (tex >= 0) {
      kesh_glDisableVertexAttribArray((GLuint)tex);
   }
}


void
GLBasicQuadBlit_Clear(const GLBasicSurface *target, const RenderOpsArea *area, float r, float g,
                      float b, float a)
{
   // If this program failed to build, its slot is null: the uniform lookup then gives -1 and the
   // function returns with a warning before drawing.
   const GLBasicProgram *program = glBasic.programs[GLBASIC_PROG_CLEAR];
   GLBasicShader_UseProgram(program);
   kesh_glBindFramebuffer(GL_FRAMEBUFFER, target->framebuffer);
   kesh_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target->target,
                               target->texture, 0);
   GLenum status = kesh_glCheckFramebufferStatus(GL_FRAMEBUFFER);
   if (status != GL_FRAMEBUFFER_COMPLETE) {
      Log_Info("GLBasic: %s: Bind draw framebuffer failed (0x%x)\n", "GLBasicQuadBlit_Clear",
               (unsigned)status);
      return;
   }
   GLint loc = GLBasicUniform(program, "clearcolor");
   if (loc == -1) {
      Log_Warning("%s uniform clearcolor not found\n", "GLBasicQuadBlit_Clear");
      return;
   }
   const float color[4] = { r, g, b, a };
   kesh_glUniform4fv(loc, 1, color);
   float w = (float)target->width, h = (float)target->height;
   GLBasicQuad q = {};
   // Converts the area from surface pixels to clip coordinates. On a surface 200 wide, x = 50 and
   // width = 100 give px = -0.5 and pw = 1.0, the middle half. The viewport passed to the draw is
   // the whole surface, so the area alone limits what is written.
   q.px = (float)area->x * 2.0f / w - 1.0f;
   q.py = (float)area->y * 2.0f / h - 1.0f;
   q.pw = (float)area->width * 2.0f / w;
   q.ph = (float)area->height * 2.0f / h;
   GLBasicQuadBlit_Draw(program, target->width, target->height, &q);
}


// The caller owns the flag, so each place that clears by drawing logs once on its own.
// GLBasic_Start zeroes the flags kept in glBasic, and the line can appear again after a restart.
void
GLBasicLogUseDrawForClear(uint8_t *once)
{
   if (!*once) {
      *once = 1;
      Log_Info("GLBasic: Use draw for clearing framebuffer\n");
   }
}


bool
GLBasic_PresentToWindow(uint32_t sid, const SWBWindow *window, const SVGA3dBox *box, bool flip)
{
   // Must come first: the GL calls below act on whichever window is current.
   if (!GLHost_MakeWindowCurrent(window)) {
      return false;
   }
   // The window size is in host units and the viewport needs pixels: at a scale of 2, a window 800
   // wide gives 1600.
   uint32_t vw = window->pixelScale * window->hostWindowWidth;
   uint32_t vh = window->pixelScale * window->hostWindowHeight;
   const GLBasicSurface *s = GLBasic_LookupSurface(sid);
   const GLBasicProgram *program =
      glBasic.programs[s->format == SVGA3D_X8R8G8B8 ? GLBASIC_PROG_BLIT_XRGB : GLBASIC_PROG_BLIT];
   GLBasicShader_UseProgram(program);
   // The target is the window and not a GLBasicSurface, so just the source half of the setup is
   // used and no texture is attached as a render target.
   GLBasicQuadBlit_BindSource(s->texture, s->target, program);
   // The same box serves as source and destination, with each side scaled by its own size. One
   // surface pixel therefore covers one window pixel and nothing is stretched.
   GLBasicQuad q = GLBasicQuadBlit_ComputeCoords(box, box, 1.0f / (float)s->width,
                                                 1.0f / (float)s->height, 2.0f / (float)vw,
                                                 2.0f / (float)vh);
   if (flip) {
      /* GL's origin is the bottom left: drawn upside down, row 0 lands at the top. */
      q.py = -q.py;
      // Start and height both change sign, which mirrors the quad about the middle of the window.
      // For rows 0 to 50 of a 100-pixel window, py = -1 and ph = 1 become 1 and -1, so the quad
      // covers the top half, with row 0 at the top.
      q.ph = -q.ph;
   }
   GLBasicQuadBlit_Draw(program, vw, vh, &q);
   kesh_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
   return true;
}


/*
 *----------------------------------------------------------------------
 * Start, stop, features and fences.
 *----------------------------------------------------------------------
 */

bool
GLBasic_IsRefusedDriver(const char *vendor, const char *renderer)
{
   // A null string matches nothing, so a driver that reports no vendor or no renderer is not
   // refused.
   auto has = [](const char *s, const char *what) {
      return s != nullptr && strcasestr(s, what) != nullptr;
   };
   // Vendor and renderer must both match, each as a substring in any case. Mesa alone is accepted;
   // Mesa together with a renderer containing "software" is refused.
   return (has(vendor, "Nelvor") && (has(renderer, "SVGA3D") || has(renderer, "llvmpipe"))) ||
          (has(vendor, "Mesa") && has(renderer, "Software"));
}


namespace {

void
GLBasicCheckIntelFastClearWorkaround(void)
{
   // Clears a small texture through a framebuffer, overwrites it with an upload and reads it back.
   // A driver that still remembers the clear returns the clear colour instead of the uploaded one,
   // and GLBasic_ColorFill must then fill by drawing a quad.
   const char *name = "GLBasicCheckIntelFastClearWorkaround";
   GLuint tex = 0, fbo = 0;
   kesh_glActiveTextureARB(GL_TEXTURE0);
   kesh_glGenTextures(1, &tex);
   kesh_glBindTexture(GL_TEXTURE_2D, tex);
   kesh_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 16, 1, 0, GL_BGRA,
                     GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
   GLBasicSetTextureParams(GL_TEXTURE_2D);
   kesh_glGenFramebuffers(1, &fbo);
   kesh_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
   kesh_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
   if (kesh_glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      Log_Info("%s: Framebuffer incomplete.\n", name);
   } else {
      // Clear and upload use different colours so that a stale result shows. The clear is green,
      // read back as 0x0000FF00 on a little-endian host, while the upload below is red,
      // 0x00FF0000. Alpha is 0 in both.
      kesh_glClearColor(0.0f, 1.0f, 0.0f, 0.0f);
      kesh_glClear(GL_COLOR_BUFFER_BIT);
      uint8_t written[64];
      for (uint32_t i = 0; i < 16; i++) {
         written[i * 4 + 0] = 0;
         written[i * 4 + 1] = 0;
         written[i * 4 + 2] = 0xFF;
         written[i * 4 + 3] = 0;
      }
      // Row length 0 and alignment 1 describe tightly packed rows, so 16 texels take exactly the
      // 64 bytes of the array. The pack settings below do the same for the read, which must not
      // run past its own 64 bytes.
      kesh_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      kesh_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      kesh_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 16, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                           written);
      uint8_t read[64] = {};
      kesh_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
      kesh_glPixelStorei(GL_PACK_ALIGNMENT, 1);
      kesh_glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, read);
      uint32_t w0, r0;
      // Comparing the first texel is enough, because the whole row was cleared to one colour and
      // then uploaded in another. memcpy avoids reading a byte array through a uint32_t pointer.
      memcpy(&w0, written, 4);
      memcpy(&r0, read, 4);
      if (w0 != r0) {
         Log_Info("%s: readback value, %u, is inconsistent with the original value, %u. The "
                  "host has Intel fast clear bug. Will apply its workaround.\n",
                  name, r0, w0);
         glBasic.useDrawForClear = 1;
      }
   }
   // Returns the texture and framebuffer bindings and the clear colour to GL's defaults before the
   // first operation runs.
   kesh_glBindTexture(GL_TEXTURE_2D, 0);
   kesh_glBindFramebuffer(GL_FRAMEBUFFER, 0);
   kesh_glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
}

// Returns false so that callers can return its result directly. The capabilities are zeroed, so a
// failed start reports none. The surface table may be null here, since its own allocation is the
// first thing that can fail.
bool
GLBasicFail(RenderOpsCaps *caps)
{
   Log_Info("GLBasic: Failed to start GLBasic\n");
   memset(caps, 0, sizeof *caps);
   if (glBasic.surfaces != nullptr) {
      QELMemMgr_Free(kGLBasicMemKind, glBasic.surfaces);
   }
   glBasic.surfaces = nullptr;
   glBasic.surfaceCount = 0;
   return false;
}

bool
GLBasicFailUnload(RenderOpsCaps *caps)
{
   // The host side ends before the library is unloaded, as in GLBasic_Stop, because unloading
   // resets the GL slots and a call through a reset slot ends the program. This path is also taken
   // when GLHost_InitGL itself failed, so both calls have to accept a partial start.
   GLHost_Exit();
   KeshGL_Unload();
   return GLBasicFail(caps);
}

} // namespace


bool
GLBasic_Start(RenderOpsCaps *caps)
{
   // Clears leftovers of an earlier run first. From here on, a failed step must leave through
   // GLBasicFail or, once the GL library may be loaded, through GLBasicFailUnload.
   memset(&glBasic, 0, sizeof glBasic);
   glBasic.surfaces = (GLBasicSurface *)QELMemMgr_TryCalloc(kGLBasicMemKind, GLBASIC_NUM_SURFACES,
                                                            sizeof(GLBasicSurface));
   if (glBasic.surfaces == nullptr) {
      return GLBasicFail(caps);
   }
   glBasic.surfaceCount = GLBASIC_NUM_SURFACES;

   // GLHost_Init runs just when GLHost_InitGL has succeeded. The glGetString call below needs both
   // of them.
   if (!GLHost_InitGL() || !GLHost_Init(false)) {
      return GLBasicFailUnload(caps);
   }
   const char *renderer = (const char *)kesh_glGetString(GL_RENDERER);
   Log_Info("GLBasic: GL Basic Renderer: Starting on \"%s\"\n",
            renderer != nullptr ? renderer : "(null)");
   // More than logging: this call fills in the vendor, renderer, version and extension flags that
   // the checks below read, so it cannot be moved after them or dropped.
   KeshGL_LogInfo(true, "GLBasic: ");

   if (!qelGlobals.config.qel_gl_allowSoftwareAndNelvorDrivers &&
       GLBasic_IsRefusedDriver(keshGL.vendor, keshGL.renderer)) {
      Log_Info("Disabling GL due to software/Nelvor card found.\n");
      return GLBasicFailUnload(caps);
   }
   // One of the three kinds is enough. GLBasic_CreateFence, GLBasic_WaitFence and
   // GLBasic_PollFence choose among them in this same order.
   bool hasFence = KESH_HAS(GL_ARB_sync) || KESH_HAS(GL_NV_fence) || KESH_HAS(GL_APPLE_fence);
   if (!KeshGL_HasGLVersion(2, 1) || !hasFence || !KESH_HAS(GL_ARB_framebuffer_object) ||
       !KESH_HAS(GL_ARB_texture_rg) || !KeshGL_HasGLSLVersion(120)) {
      return GLBasicFailUnload(caps);
   }

   GLBasicQuadBlit_ResetState();
   GLBasicShader_CreateAll();

   memset(caps, 0, sizeof *caps);
   // glGetError reports errors recorded earlier. They are drained first, so that an old one is not
   // taken for a failure of the size query below, which would cut the limit to 1024.
   while (kesh_glGetError() != GL_NO_ERROR) {
   }
   GLint maxTexture = 0;
   kesh_glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
   caps->maxTextureSize = kesh_glGetError() != GL_NO_ERROR ? 1024u : (uint32_t)maxTexture;

   GLBasicCheckIntelFastClearWorkaround();
   return true;
}


// Programs, scratch buffer and plane copies are released first, while the context and the GL slots
// still exist. The surface table goes last, because the plane copies are reached through it.
void
GLBasic_Stop(void)
{
   Log_Info("GLBasic: GL Basic Renderer: Stopping\n");
   for (GLBasicProgram *&p : glBasic.programs) {
      GLBasicShader_Destroy(p);
      p = nullptr;
   }
   GLBasic_FreeScratchBuffer();
   /* The plane copies are ours; the GL objects go away with the context. */
   if (glBasic.surfaces != nullptr) {
      for (uint32_t i = 0; i < glBasic.surfaceCount; i++) {
         GLBasicYV12Info *info = &glBasic.surfaces[i].yv12;
         // The plane copies are created on the first YV12 copy from a surface, so most entries may
         // have none. Zeroing the record clears created as well, and the freed pointers cannot be
         // used again.
         if (info->created) {
            QELMemMgr_Free(kGLBasicMemKind, info->uData);
            QELMemMgr_Free(kGLBasicMemKind, info->vData);
            memset(info, 0, sizeof *info);
         }
      }
   }
   GLHost_Exit();
   KeshGL_Unload();
   if (glBasic.surfaces != nullptr) {
      QELMemMgr_Free(kGLBasicMemKind, glBasic.surfaces);
   }
   glBasic.surfaces = nullptr;
   glBasic.surfaceCount = 0;
}


bool
GLBasic_HasFeature(uint32_t index)
{
   // Valid indices run from 0 to 11, and a larger one is a caller's mistake. Of the valid ones,
   // just RENDEROPS_FEATURE_ACCELERATED is reported as present.
   if (index > 11) {
      NOT_REACHED_AT(1313);
   }
   return index == RENDEROPS_FEATURE_ACCELERATED;
}


// The handle is a GLsync pointer or a GL fence name, widened to 64 bits, and nothing in it tells
// which. Wait, poll and delete must therefore test the extension flags in this same order, and the
// flags must not change while a fence is outstanding. Without a fence extension the result is 0.
uint64_t
GLBasic_CreateFence(void)
{
   uint64_t fence = 0;
   if (KESH_HAS(GL_ARB_sync)) {
      fence = (uint64_t)(uintptr_t)kesh_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
   } else if (KESH_HAS(GL_NV_fence)) {
      GLuint f = 0;
      kesh_glGenFencesNV(1, &f);
      kesh_glSetFenceNV(f, GL_ALL_COMPLETED_NV);
      fence = f;
   } else if (KESH_HAS(GL_APPLE_fence)) {
      GLuint f = 0;
      kesh_glGenFencesAPPLE(1, &f);
      kesh_glSetFenceAPPLE(f);
      fence = f;
   }
   // Sends the fence and the commands before it to the GPU. GLBasic_PollFence does not flush, so
   // without this a caller that only polls might wait on commands still sitting in the queue.
   kesh_glFlush();
   return fence;
}


namespace {

void
GLBasicDeleteFence(uint64_t fence)
{
   if (KESH_HAS(GL_ARB_sync)) {
      kesh_glDeleteSync((GLsync)(uintptr_t)fence);
   } else if (KESH_HAS(GL_NV_fence)) {
      GLuint f = (GLuint)fence;
      kesh_glDeleteFencesNV(1, &f);
   } else if (KESH_HAS(GL_APPLE_fence)) {
      GLuint f = (GLuint)fence;
      kesh_glDeleteFencesAPPLE(1, &f);
   }
}

} // namespace


// Blocks until the fence is reached and then deletes it, so the handle must not be waited on or
// polled again.
void
GLBasic_WaitFence(uint64_t fence)
{
   if (KESH_HAS(GL_ARB_sync)) {
      GLsync sync = (GLsync)(uintptr_t)fence;
      // The timeout is 1000 nanoseconds, and the loop repeats just while GL reports that it
      // expired. A failed wait has a different result and ends the loop, so an error cannot hang
      // the caller here.
      while (kesh_glClientWaitSync(sync, GL_SYNC_FLUSH_COMMANDS_BIT, 1000) ==
             GL_TIMEOUT_EXPIRED) {
      }
   } else if (KESH_HAS(GL_NV_fence)) {
      kesh_glFinishFenceNV((GLuint)fence);
   } else if (KESH_HAS(GL_APPLE_fence)) {
      kesh_glFinishFenceAPPLE((GLuint)fence);
   }
   GLBasicDeleteFence(fence);
}


// Deletes the fence when it returns true, after which the handle is gone. On false the fence still
// exists, and the caller has to poll again or wait on it, or it is not released.
bool
GLBasic_PollFence(uint64_t fence)
{
   bool signalled = false;
   if (KESH_HAS(GL_ARB_sync)) {
      // Starts at 0, which is not GL_SIGNALED, so a query that writes nothing reads as not yet
      // reached and the fence is kept.
      GLint status = 0;
      GLsizei n = 0;
      kesh_glGetSynciv((GLsync)(uintptr_t)fence, GL_SYNC_STATUS, 1, &n, &status);
      signalled = status == GL_SIGNALED;
   } else if (KESH_HAS(GL_NV_fence)) {
      signalled = kesh_glTestFenceNV((GLuint)fence) != 0;
   } else if (KESH_HAS(GL_APPLE_fence)) {
      signalled = kesh_glTestFenceAPPLE((GLuint)fence) != 0;
   }
   if (signalled) {
      GLBasicDeleteFence(fence);
   }
   return signalled;
}


/*
 *----------------------------------------------------------------------
 * The 2D operations.
 *----------------------------------------------------------------------
 */

namespace {

// The result is null when the program failed to build, so callers check it before use.
const GLBasicProgram *
GLBasicProgramAt(uint32_t index)
{
   return glBasic.programs[index];
}

SVGA3dBox
GLBasicSrcBox(const SVGA3dCopyBox *b)
{
   // A copy box has one size for both sides, so the source and destination boxes made from it are
   // equally large and a copy does not stretch.
   return { b->srcx, b->srcy, b->srcz, b->w, b->h, b->d };
}

SVGA3dBox
GLBasicDstBox(const SVGA3dCopyBox *b)
{
   return { b->x, b->y, b->z, b->w, b->h, b->d };
}

/* The quad from src into dst with the usual scales; vertical source scale given. */
void
GLBasicDrawBoxes(const GLBasicProgram *program, const GLBasicSurface *src,
                 const GLBasicSurface *dst, const SVGA3dBox *srcBox, const SVGA3dBox *dstBox,
                 float srcRows)
{
   GLBasicQuad q = GLBasicQuadBlit_ComputeCoords(srcBox, dstBox, 1.0f / (float)src->width,
                                                 1.0f / srcRows, 2.0f / (float)dst->width,
                                                 2.0f / (float)dst->height);
   GLBasicQuadBlit_Draw(program, dst->width, dst->height, &q);
}

void
GLBasicSetUniform1i(const GLBasicProgram *program, const char *name, int value)
{
   GLint loc = GLBasicUniform(program, name);
   if (loc != -1) {
      kesh_glUniform1i(loc, value);
   }
}

/* Unit 1 gets a texture with the default sampler state; unit 0 is active again after. */
void
GLBasicBindUnit(GLenum unit, const GLBasicSurface *s)
{
   kesh_glActiveTextureARB(unit);
   kesh_glBindTexture(s->target, s->texture);
   GLBasic_SetDefaultSamplerState(s->target);
   kesh_glActiveTextureARB(GL_TEXTURE0);
}

// The source format picks the program: YV12 and packed YUV are converted to RGB while drawing,
// formats bit compatible with X8R8G8B8 come out opaque, and the rest are copied as they are. If
// the program is missing or the destination cannot be bound, the copy is dropped without a
// fallback.
void
GLBasicSurfaceCopy(const RenderOpsImageId *srcId, const RenderOpsImageId *dstId,
                   const SVGA3dCopyBox *box)
{
   const char *name = "GLBasicSurfaceCopy";
   GLBasicSurface *src = GLBasic_LookupSurface(srcId->sid);
   const GLBasicSurface *dst = GLBasic_LookupSurface(dstId->sid);
   SVGA3dBox sb = GLBasicSrcBox(box), db = GLBasicDstBox(box);
   float srcRows = (float)src->height;
   const GLBasicProgram *program;

   if (src->format == SVGA3D_YV12) {
      // The YV12 record is made on the first copy from the surface. The flag is tested again below
      // because creation can fail, and then nothing is drawn.
      if (!src->yv12.created) {
         GLBasic_CreateYV12Info(&src->yv12, src->width, src->height);
      }
      if (!src->yv12.created) {
         return;
      }
      program = GLBasicProgramAt(GLBASIC_PROG_YV12_BLIT);
      if (program == nullptr) {
         return;
      }
      GLBasicShader_UseProgram(program);
      if (!GLBasicQuadBlit_Setup(name, src->texture, src->target, dst, program)) {
         return;
      }
      // The texture holds luma and both chroma planes stacked, 3 / 2 of the picture's height. With
      // a height of 480, srcRows is 720, so the full picture runs from 0 to 0.667 in y, the luma
      // part. The shader multiplies y by 1.5 to span 0 to 1 in the chroma textures.
      srcRows = (float)(src->height * 3 / 2);
      // S1 and S2 read texture units 1 and 2. Nothing is bound to these units in this function
      // itself, so it depends on the YV12 calls around it to leave the chroma textures there.
      GLBasicSetUniform1i(program, "S1", 1);
      GLBasicSetUniform1i(program, "S2", 2);
      CopyUVDataYV12(src);
   } else {
      if (src->format == SVGA3D_UYVY || src->format == SVGA3D_YUY2) {
         program = GLBasicProgramAt(GLBASIC_PROG_YUV_BLIT);
      } else if (SVGA3dSurface_FormatsBitCompatible((SVGA3dSurfaceFormat)src->format,
                                                    SVGA3D_X8R8G8B8)) {
         program = GLBasicProgramAt(GLBASIC_PROG_BLIT_XRGB);
      } else {
         program = GLBasicProgramAt(GLBASIC_PROG_BLIT);
      }
      if (program == nullptr) {
         return;
      }
      GLBasicShader_UseProgram(program);
      if (!GLBasicQuadBlit_Setup(name, src->texture, src->target, dst, program)) {
         return;
      }
      if (src->format == SVGA3D_UYVY || src->format == SVGA3D_YUY2) {
         GLBasicSetUniform1i(program, "isUYVY", src->format == SVGA3D_UYVY);
         GLint loc = GLBasicUniform(program, "pixelSize");
         if (loc != -1) {
            // The size of one texel in texture coordinates, 1 / 640 across for a surface 640 wide.
            // The shader steps by it to find the two texels that make up a macro pixel, so it must
            // come from the source and not from the destination.
            kesh_glUniform2f(loc, 1.0f / (float)src->width, 1.0f / (float)src->height);
         }
      }
   }
   GLBasicDrawBoxes(program, src, dst, &sb, &db, srcRows);
}

void
GLBasic_BlitFramebuffer(const RenderOpsImageId *srcId, const RenderOpsImageId *dstId,
                        const Rect *srcRect, const Rect *dstRect, uint32_t filter)
{
   const GLBasicSurface *src = GLBasic_LookupSurface(srcId->sid);
   const GLBasicSurface *dst = GLBasic_LookupSurface(dstId->sid);
   // glBlitFramebuffer mirrors the image when an end lies before its start. Here such a rectangle
   // becomes empty instead: left 10 and right 4 are passed as 10 and 10.
   auto hi = [](int32_t low, int32_t high) { return high <= low ? low : high; };
   // Uses the framebuffers as they stand, without attaching textures or checking completeness, so
   // both surfaces must already have their texture attached.
   kesh_glBindFramebuffer(GL_READ_FRAMEBUFFER, src->framebuffer);
   kesh_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dst->framebuffer);
   kesh_glBlitFramebuffer(srcRect->left, srcRect->top, hi(srcRect->left, srcRect->right),
                          hi(srcRect->top, srcRect->bottom), dstRect->left, dstRect->top,
                          hi(dstRect->left, dstRect->right), hi(dstRect->top, dstRect->bottom),
                          GL_COLOR_BUFFER_BIT, filter != 0 ? GL_LINEAR : GL_NEAREST);
}

void
GLBasicBasicBitBlt(const RenderOpsImageId *srcId, const RenderOpsImageId *dstId, uint16_t rop,
                   const SVGA3dCopyBox *box)
{
   const char *name = "GLBasicBasicBitBlt";
   const GLBasicSurface *src = GLBasic_LookupSurface(srcId->sid);
   const GLBasicSurface *dst = GLBasic_LookupSurface(dstId->sid);
   // Enabled before the draw and left alone by GLBasicQuadBlit_ResetState. The function has no
   // early return after this point, so the disable at the end is reached even when the program is
   // missing or the setup fails; left on, the logic op would alter later draws.
   kesh_glEnable(GL_COLOR_LOGIC_OP);
   switch (rop) {
   case 1: kesh_glLogicOp(GL_COPY); break;
   case 3: kesh_glLogicOp(GL_AND); break;
   case 4: kesh_glLogicOp(GL_OR); break;
   case 5: kesh_glLogicOp(GL_XOR); break;
   default:
      Log_Info("GLBasic: %s: Unsupported BitBlt OP = %d\n", name, (int)rop);
      break;
   }
   const GLBasicProgram *program = GLBasicProgramAt(
      src->format == SVGA3D_X8R8G8B8 ? GLBASIC_PROG_BLIT_XRGB : GLBASIC_PROG_BLIT);
   if (program != nullptr) {
      GLBasicShader_UseProgram(program);
      if (GLBasicQuadBlit_Setup(name, src->texture, src->target, dst, program)) {
         SVGA3dBox sb = GLBasicSrcBox(box), db = GLBasicDstBox(box);
         GLBasicDrawBoxes(program, src, dst, &sb, &db, (float)src->height);
      }
   }
   kesh_glDisable(GL_COLOR_LOGIC_OP);
}

void
GLBasic_ColorFill(const RenderOpsImageId *image, uint32_t c, const RenderOpsArea *area)
{
   const GLBasicSurface *s = GLBasic_LookupSurface(image->sid);
   // The colour is packed as alpha, red, green and blue from the top byte down: 0x80FF0000 gives
   // red 1.0 and alpha 128 / 255, about 0.5.
   float r = (float)((c >> 16) & 0xFF) / 255.0f;
   float g = (float)((c >> 8) & 0xFF) / 255.0f;
   float b = (float)(c & 0xFF) / 255.0f;
   float a = (float)(c >> 24) / 255.0f;
   // Set by the start-up probe on drivers where an upload after glClear can be lost. Filling with
   // a quad avoids glClear for such surfaces.
   if (glBasic.useDrawForClear) {
      GLBasicLogUseDrawForClear(&glBasic.loggedFillByDraw);
      GLBasicQuadBlit_Clear(s, area, r, g, b, a);
      return;
   }
   kesh_glBindFramebuffer(GL_FRAMEBUFFER, s->framebuffer);
   kesh_glClearColor(r, g, b, a);
   // glClear ignores the viewport and would fill the whole surface; the scissor box is what limits
   // it to the area. The test is switched off again because glBlitFramebuffer in
   // GLBasic_BlitFramebuffer obeys it too.
   kesh_glEnable(GL_SCISSOR_TEST);
   kesh_glScissor((GLint)area->x, (GLint)area->y, (GLsizei)area->width, (GLsizei)area->height);
   kesh_glClear(GL_COLOR_BUFFER_BIT);
   kesh_glDisable(GL_SCISSOR_TEST);
}

void
GLBasicBasicAlphaBlend(const RenderOpsImageId *srcId, const RenderOpsImageId *dstId,
                       const SVGA3dBox *srcBox, const SVGA3dBox *dstBox)
{
   const GLBasicSurface *src = GLBasic_LookupSurface(srcId->sid);
   const GLBasicSurface *dst = GLBasic_LookupSurface(dstId->sid);
   const GLBasicProgram *program = GLBasicProgramAt(GLBASIC_PROG_ALPHA_BLEND);
   if (program == nullptr) {
      return;
   }
   GLBasicShader_UseProgram(program);
   if (!GLBasicQuadBlit_Setup("GLBasicBasicAlphaBlend", src->texture, src->target, dst,
                              program)) {
      return;
   }
   // Enabled after the last early return, so a failed setup cannot leave blending on for later
   // draws. With a premultiplied source of 0.25 at alpha 0.5 over a target of 1.0, the result is
   // 0.25 + 1.0 * (1 - 0.5) = 0.75.
   kesh_glEnable(GL_BLEND);
   /* The source is premultiplied. */
   kesh_glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
   kesh_glBlendColor(0.0f, 0.0f, 0.0f, 1.0f);
   GLint sca = GLBasicUniform(program, "sca");
   if (sca != -1) {
      // Uniforms start at 0 after linking. Without this the shader would multiply the source by 0,
      // and the blend would leave the target unchanged.
      kesh_glUniform1f(sca, 1.0f);
   }
   GLBasicDrawBoxes(program, src, dst, srcBox, dstBox, (float)src->height);
   kesh_glDisable(GL_BLEND);
}

void
GLBasic_WindowScaleBlit(const RenderOpsImageId *srcId, const RenderOpsImageId *dstId,
                        const SVGA3dBox *srcBox, const SVGA3dBox *dstBox, const Rect *clip)
{
   const GLBasicSurface *src = GLBasic_LookupSurface(srcId->sid);
   const GLBasicSurface *dst = GLBasic_LookupSurface(dstId->sid);
   // The averaging program is used when both directions shrink. If one of them grows or stays
   // equal, the plain blit with linear filtering is used.
   bool minify = srcBox->h > dstBox->h && srcBox->w > dstBox->w;
   const char *name = minify ? "WindowScaleMinifyBlit" : "WindowScaleMagnifyBlit";
   const GLBasicProgram *program;
   if (minify) {
      program = GLBasicProgramAt(GLBASIC_PROG_WINDOW_SCALE);
   } else {
      program = GLBasicProgramAt(src->format == SVGA3D_X8R8G8B8 ? GLBASIC_PROG_BLIT_XRGB
                                                                : GLBASIC_PROG_BLIT);
   }
   // A missing program or a failed setup hands the whole job to the generic version, which works
   // through the slots of glBasicOps. That is why no GL state needing cleanup may be set before
   // these two checks.
   if (program == nullptr) {
      Log_Warning("%s: WindowScale shader is NULL\n", name);
      QELRenderOps_GenericWindowScaleBlt(&glBasicOps, srcId, dstId, srcBox, dstBox, clip);
      return;
   }
   GLBasicShader_UseProgram(program);
   if (!GLBasicQuadBlit_Setup(name, src->texture, src->target, dst, program)) {
      Log_Warning("%s: QuadBlitSetup failed\n", name);
      QELRenderOps_GenericWindowScaleBlt(&glBasicOps, srcId, dstId, srcBox, dstBox, clip);
      return;
   }
   if (minify) {
      GLint loc = GLBasicUniform(program, "filterSize");
      if (loc != -1) {
         // The footprint of one destination pixel in the source, in texture coordinates. Scaling
         // 800 texels to 400 pixels from a surface 1600 wide gives 800 / (400 * 1600) = 0.00125,
         // which is two texels. The shader spreads its eight taps over this size.
         kesh_glUniform2f(loc,
                          (float)srcBox->w / ((float)dstBox->w * (float)src->width),
                          (float)srcBox->h / ((float)dstBox->h * (float)src->height));
      }
   } else {
      // Set after the setup, which resets the sampler state and leaves the source bound on unit 0.
      // Clamping keeps linear filtering at the border from blending in the opposite edge. The next
      // GLBasicQuadBlit_BindSource of this texture resets the state.
      kesh_glTexParameteri(src->target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      kesh_glTexParameteri(src->target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      kesh_glTexParameteri(src->target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      kesh_glTexParameteri(src->target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
   }
   GLBasicDrawBoxes(program, src, dst, srcBox, dstBox, (float)src->height);
}

void
GLBasicPalletBlt(const RenderOpsImageId *srcId, const RenderOpsImageId *paletteId,
                 const RenderOpsImageId *dstId, const RenderOpsPaletteBlt *blt)
{
   const char *name = "GLBasicPalletBlt";
   const GLBasicSurface *src = GLBasic_LookupSurface(srcId->sid);
   const GLBasicSurface *pal = GLBasic_LookupSurface(paletteId->sid);
   const GLBasicSurface *dst = GLBasic_LookupSurface(dstId->sid);
   const GLBasicProgram *program = GLBasicProgramAt(GLBASIC_PROG_PALLETE_BLT);
   if (program == nullptr) {
      Log_Warning("%s: Pallete BLT shader is NULL\n", name);
      QELRenderOps_GenericPaletteBlt(&glBasicOps, srcId, paletteId, dstId, blt);
      return;
   }
   GLBasicShader_UseProgram(program);
   if (!GLBasicQuadBlit_Setup(name, src->texture, src->target, dst, program)) {
      Log_Warning("%s: QuadBlitSetup failed\n", name);
      QELRenderOps_GenericPaletteBlt(&glBasicOps, srcId, paletteId, dstId, blt);
      return;
   }
   // The setup has put the index surface on unit 0; the palette goes on unit 1, where S1 is then
   // pointed. Without that uniform S1 would stay at 0 and look colours up in the index surface.
   GLBasicBindUnit(GL_TEXTURE1, pal);
   GLBasicSetUniform1i(program, "S1", 1);
   // The positions and sizes are cast to unsigned, so they must not be negative: -1 would become a
   // coordinate of about 4 billion and put the quad far outside the target.
   SVGA3dBox sb = { (uint32_t)blt->srcX, (uint32_t)blt->srcY, 0, (uint32_t)blt->width,
                    (uint32_t)blt->height, 1 };
   SVGA3dBox db = { (uint32_t)blt->dstX, (uint32_t)blt->dstY, 0, (uint32_t)blt->width,
                    (uint32_t)blt->height, 1 };
   GLBasicDrawBoxes(program, src, dst, &sb, &db, (float)src->height);
}

/*
 * The key as the sampler returns the base texel, so that an exact match
 * stays within the program's half-step threshold. Taking the top bits of a
 * 16-bit key over 255 (a bright 5-bit channel as 248 / 255) missed every
 * key with a bright channel. R5G6B5 is stored in eight bits a channel, so
 * its key is rounded to eight bits as the upload does; the 5-5-5 formats
 * keep five bits and read back as value / 31.
 */
float
GLBasicKeyChannel(uint32_t value, uint32_t max, bool eightBitStore)
{
   if (eightBitStore) {
      // Adding max / 2 before the division rounds to the nearest step. A 5-bit 20 gives (5100 +
      // 15) / 31 = 165, so 165 / 255 = 0.6471, while 20 / 31 is 0.6452. That gap of 0.0019 in two
      // channels would exceed the shader's limit of 0.00196 and miss the key.
      return (float)((value * 255 + max / 2) / max) / 255.0f;
   }
   return (float)value / (float)max;
}

// The format is that of the base surface, since the result is compared with its texels. The shader
// ignores the fourth value.
void
GLBasicColorKeyValue(uint32_t format, uint32_t key, float out[4])
{
   switch (format) {
   case SVGA3D_P8:
      // A P8 texel carries its index in red, so the key is compared as an index and the other
      // channels are 0.
      out[0] = (float)(key & 0xFF) / 255.0f, out[1] = 0.0f, out[2] = 0.0f, out[3] = 1.0f;
      break;
   case SVGA3D_R5G6B5:
      // Five, six and five bits from the top: key 0xF81F splits into 31, 0 and 31, giving 1.0, 0.0
      // and 1.0.
      out[0] = GLBasicKeyChannel((key >> 11) & 0x1F, 31, true);
      out[1] = GLBasicKeyChannel((key >> 5) & 0x3F, 63, true);
      out[2] = GLBasicKeyChannel(key & 0x1F, 31, true);
      out[3] = 1.0f;
      break;
   case SVGA3D_X1R5G5B5:
   case SVGA3D_A1R5G5B5:
      // Five bits a channel below the top bit: key 0x7C1F splits into 31, 0 and 31. Bit 15 is
      // alpha in A1R5G5B5 and has no effect in X1R5G5B5.
      out[0] = GLBasicKeyChannel((key >> 10) & 0x1F, 31, false);
      out[1] = GLBasicKeyChannel((key >> 5) & 0x1F, 31, false);
      out[2] = GLBasicKeyChannel(key & 0x1F, 31, false);
      out[3] = format == SVGA3D_X1R5G5B5 || (key & 0x8000) != 0 ? 1.0f : 0.0f;
      break;
   default:
      out[0] = (float)((key >> 16) & 0xFF) / 255.0f;
      out[1] = (float)((key >> 8) & 0xFF) / 255.0f;
      out[2] = (float)(key & 0xFF) / 255.0f;
      out[3] = (float)(key >> 24) / 255.0f;
      break;
   }
}

// Draws over the clip rectangle and shows the overlay where the base surface has the key colour.
// Base and destination are addressed with the same coordinates, so they are expected to line up
// pixel for pixel.
void
GLBasicApplyColorKey(const RenderOpsImageId *dstId, const RenderOpsImageId *baseId,
                     const RenderOpsImageId *overlayId, uint32_t key,
                     const RenderOpsPoint *overlay, const Rect *clip)
{
   const char *name = "GLBasicApplyColorKey";
   const GLBasicSurface *dst = GLBasic_LookupSurface(dstId->sid);
   const GLBasicSurface *base = GLBasic_LookupSurface(baseId->sid);
   const GLBasicSurface *ovl = GLBasic_LookupSurface(overlayId->sid);
   const GLBasicProgram *program = GLBasicProgramAt(GLBASIC_PROG_COLOR_KEY);
   if (program == nullptr) {
      Log_Warning("%s: ColorKey BLT shader is NULL\n", name);
      return;
   }
   GLBasicShader_UseProgram(program);
   if (!GLBasicQuadBlit_Setup(name, base->texture, base->target, dst, program)) {
      return;
   }
   GLBasicBindUnit(GL_TEXTURE1, ovl);
   GLint s1 = GLBasicUniform(program, "S1");
   if (s1 == -1) {
      // A missing uniform is logged and the draw still goes ahead, unlike a missing program or a
      // failed setup, which end the operation.
      Log_Warning("%s uniform S1 not found\n", name);
   } else {
      kesh_glUniform1i(s1, 1);
   }
   float k[4];
   GLBasicColorKeyValue(base->format, key, k);
   GLint loc = GLBasicUniform(program, "colorKey");
   if (loc == -1) {
      Log_Warning("%s uniform colorKey not found\n", name);
   } else {
      kesh_glUniform4fv(loc, 1, k);
   }
   // An empty or inverted clip gives a size of 0 instead of wrapping round to a huge unsigned
   // number. The quad then has no area and draws nothing.
   uint32_t w = clip->right > clip->left ? (uint32_t)(clip->right - clip->left) : 0;
   uint32_t h = clip->bottom > clip->top ? (uint32_t)(clip->bottom - clip->top) : 0;
   float bw = (float)base->width, bh = (float)base->height;
   loc = GLBasicUniform(program, "ovlyOffset");
   if (loc == -1) {
      Log_Warning("%s uniform ovlyOffset not found\n", name);
   } else {
      // Chosen so that the clip's corner shows overlay texel overlay->x, overlay->y. With clip
      // left 100, overlay x 10, a base 1000 wide and an overlay 200 wide, the offset is 0.09. At
      // base coordinate 0.1 the shader computes (0.1 - 0.09) * 1000 / 200 = 0.05, which is overlay
      // texel 10.
      kesh_glUniform2f(loc, ((float)clip->left - (float)overlay->x) / bw,
                       ((float)clip->top - (float)overlay->y) / bh);
   }
   loc = GLBasicUniform(program, "ovlyScale");
   if (loc == -1) {
      Log_Warning("%s uniform ovlyScale not found\n", name);
   } else {
      // Converts a distance in base coordinates to one in overlay coordinates, so the overlay is
      // shown at its own size, one texel per base pixel, and is not stretched over the clip.
      kesh_glUniform2f(loc, bw / (float)ovl->width, bh / (float)ovl->height);
   }
   SVGA3dBox box = { (uint32_t)clip->left, (uint32_t)clip->top, 0, w, h, 1 };
   GLBasicQuad q = GLBasicQuadBlit_ComputeCoords(&box, &box, 1.0f / bw, 1.0f / bh,
                                                 2.0f / (float)dst->width,
                                                 2.0f / (float)dst->height);
   GLBasicQuadBlit_Draw(program, dst->width, dst->height, &q);
}

/* The generic operations, each through GLBasic's own table. */
void GLBasicInitSurfaceContents(uint32_t sid) { QELRenderOps_GenericZeroSurface(&glBasicOps, sid); }
void GLBasicFillSurfaceOnes(const RenderOpsImageId *image)
{
   QELRenderOps_GenericFillSurfaceOnes(&glBasicOps, image);
}
void GLBasicIntraSurfaceCopy(const RenderOpsImageId *image, const SVGA3dCopyBox *box)
{
   QELRenderOps_GenericIntraSurfaceCopy(&glBasicOps, image, box);
}
void
GLBasicGetChangeMap(const RenderOpsImageId *dst, const RenderOpsImageId *src,
                    const Region *region, int32_t *format, void *out, uint32_t outSize,
                    uint32_t *written, void *hostPixels, uint64_t unused, uint32_t hostPitch)
{
   QELRenderOps_GenericGetChangeMap(&glBasicOps, dst, src, region, format, out, outSize, written,
                                    hostPixels, unused, hostPitch);
}
void
GLBasicWriteImage(const SVGA3dSurfaceImage *host, const RenderOpsImageId *dst, uint32_t flags,
                  const SVGA3dCopyBox *box)
{
   QELRenderOps_GenericWriteImage(&glBasicOps, host, dst, flags, box);
}
void
GLBasicReadImage(const RenderOpsImageId *src, const SVGA3dSurfaceImage *host,
                 const SVGA3dCopyBox *box)
{
   QELRenderOps_GenericReadImage(&glBasicOps, src, host, box);
}

void GLBasicReservedOp3(uint64_t) {}
// Unlike the reserved operations beside it, which do nothing or return a constant, this one fails
// an assertion when called.
void GLBasicReservedOp36(void) { VERIFY_AT(1634, false); }
uint32_t GLBasicReservedOp37(void) { return 1; }
void GLBasicReservedOp38(void) {}

} // namespace


// The generic helpers above receive this table and work through its slots, so a changed slot
// changes them too. Empty slots hold null and must be tested before a call. C++ requires
// designated initializers to follow the declaration order of RenderOps, so a new entry goes where
// the structure declares it.
const RenderOps glBasicOps = {
   .StartRenderer = GLBasic_Start,
   .StopRenderer = GLBasic_Stop,
   .HasFeature = GLBasic_HasFeature,
   .ReservedOp3 = GLBasicReservedOp3,
   .CreateFence = GLBasic_CreateFence,
   .WaitFence = GLBasic_WaitFence,
   .PollFence = GLBasic_PollFence,
   .ReservedOp7 = nullptr,
   .DefineRenderSurface = GLBasic_DefineSurface,
   .DestroyRenderSurface = GLBasic_DestroySurface,
   .ZeroSurface = GLBasic_ClearSurface,
   .InitSurfaceContents = GLBasicInitSurfaceContents,
   .FillSurfaceOnes = GLBasicFillSurfaceOnes,
   .ImageCopy = GLBasicSurfaceCopy,
   .ImageCopyExact = nullptr,
   .IntraSurfaceCopy = GLBasicIntraSurfaceCopy,
   .ImageStretchBlt = GLBasic_BlitFramebuffer,
   .ImageStretchBltBoxes = nullptr,
   .WindowScaleBlt = GLBasic_WindowScaleBlit,
   .PaletteBlt = GLBasicPalletBlt,
   .ImageBitBlt = GLBasicBasicBitBlt,
   .ImageColorFill = GLBasic_ColorFill,
   .ImageAlphaBlend = GLBasicBasicAlphaBlend,
   .ApplyColorKey = GLBasicApplyColorKey,
   .GetChangeMap = GLBasicGetChangeMap,
   .WriteImage = GLBasicWriteImage,
   .ReadImage = GLBasicReadImage,
   .ReadbackByDraw = nullptr,
   .UploadByDraw = nullptr,
   .MapImage = GLBasic_MapImage,
   .UnmapImage = GLBasic_UnmapImage,
   .MapImageBox = nullptr,
   .UnmapImageBox = nullptr,
   .ReservedOp33 = GLBasicReservedOp33,
   .ReservedOp34 = GLBasicReservedOp34,
   .ReservedOp35 = nullptr,
   .ReservedOp36 = GLBasicReservedOp36,
   .ReservedOp37 = GLBasicReservedOp37,
   .ReservedOp38 = GLBasicReservedOp38,
   /* No 3D host operations: every slot from 39 on stays empty. */
   .DefineContext = nullptr,
   .DestroyContext = nullptr,
   .DefineLegacyShader = nullptr,
   .DestroyLegacyShader = nullptr,
   .GenerateMipmaps = nullptr,
   .DrawPrimitives = nullptr,
   .Clear = nullptr,
   .DefineQuery = nullptr,
   .BeginQuery = nullptr,
   .EndQuery = nullptr,
   .GetQueryResult = nullptr,
   .DestroyQuery = nullptr,
   .BitBlt = nullptr,
   .TransparencyBlt = nullptr,
   .StretchBlt = nullptr,
   .ColorFill = nullptr,
   .AlphaBlend = nullptr,
   .GammaBlend = nullptr,
   .Draw = nullptr,
   .DrawIndexed = nullptr,
   .DrawInstanced = nullptr,
   .DrawInstancedIndirect = nullptr,
   .DrawIndexedInstanced = nullptr,
   .DrawIndexedInstancedIndirect = nullptr,
   .DrawAuto = nullptr,
   .Dispatch = nullptr,
   .DispatchIndirect = nullptr,
   .SetResourceMinLOD = nullptr,
   .ClearRenderTargetView = nullptr,
   .ClearRenderTargetViewRegion = nullptr,
   .ClearDepthStencilView = nullptr,
   .ClearUAViewUint = nullptr,
   .ClearUAViewFloat = nullptr,
   .ClearUAViewRegion = nullptr,
   .SetUAViewCounter = nullptr,
   .CopyStructureCount = nullptr,
   .ReadUAViewCounter = nullptr,
   .CopyRegion = nullptr,
   .CopyRegionNoContext = nullptr,
   .CopySurface = nullptr,
   .CopyRegionToPoint = nullptr,
   .CopySurfaceRaw = nullptr,
   .ResolveCopyNoContext = nullptr,
   .ResolveCopy = nullptr,
   .SurfaceStretchBlt = nullptr,
   .GenMips = nullptr,
   .TransferFromBuffer = nullptr,
   .TransferFromBufferCtx = nullptr,
   .DefineShaderResourceView = nullptr,
   .DestroyShaderResourceView = nullptr,
   .DefineRenderTargetView = nullptr,
   .DestroyRenderTargetView = nullptr,
   .DefineDepthStencilView = nullptr,
   .DestroyDepthStencilView = nullptr,
   .DefineUAView = nullptr,
   .DestroyUAView = nullptr,
   .DefineElementLayout = nullptr,
   .DestroyElementLayout = nullptr,
   .DefineBlendState = nullptr,
   .DestroyBlendState = nullptr,
   .DefineDepthStencilState = nullptr,
   .DestroyDepthStencilState = nullptr,
   .DefineRasterizerState = nullptr,
   .DestroyRasterizerState = nullptr,
   .DefineSamplerState = nullptr,
   .DestroySamplerState = nullptr,
   .DefineShader = nullptr,
   .DestroyShader = nullptr,
   .DefineStreamOutput = nullptr,
   .DestroyStreamOutput = nullptr,
   .SetStreamOutputOffset = nullptr,
   .GetStreamOutputOffset = nullptr,
   .QuadBlit = nullptr,
   .ClearVideoBox = nullptr,
   .DefineShadowSurface = nullptr,
   .DestroyShadowSurface = nullptr,
   .UpdateShadowSurface = nullptr,
   .MapShadowSurface = nullptr,
   .UnmapShadowSurface = nullptr,
   .HostOpReserved = nullptr,
   .ReservedOp119 = nullptr,
   .ReservedOp120 = nullptr,
   .ReservedOp121 = nullptr,
   .ReservedOp122 = nullptr,
   .ReservedOp123 = nullptr,
};
