/*
 * GLQuirk.cpp --
 *
 *    Driver defects that no version number reveals. GLQuirk_Check applies
 *    fixed vendor and driver rules that switch extensions off, then either
 *    restores this GPU's record from a per-process cache or runs the
 *    probes: tiny programs, textures and framebuffers whose results show a
 *    misbehaving driver. The result lands in glManager.quirks.
 *
 *    Runs once per GL start on the thread with the context current, after
 *    the state shadows are initialised. The cache is process-global and
 *    only fills; it survives renderer restarts.
 */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "GLManager.h"
#include "log.h"
#include "qel.h"
#include "vm_assert.h"

// Finds driver defects by uploading, copying, clearing or drawing known values and comparing what
// comes back, or by checking whether a shader or framebuffer is accepted. GLQuirk_Check is the
// entry: for a GPU not yet in glQuirkCache it calls GLQuirk_RunProbes, which fills one record from
// config keys, rules and probes. The probes share one set of GL objects and one pixel array, so
// they must run one after another, each ending with GLQuirk_CleanupProbe. They call GL directly,
// past the state shadows, so GLQuirk_RunProbes has to bring the two back in line before it
// returns.
GLQuirks glQuirkCache[GLMANAGER_NUM_QUIRK_RECORDS];
// One bit per probe that started in the latest GLQuirk_RunProbes, which zeroes it first. A bit
// stays clear when a config key, a missing extension or a driver rule made the probe needless. A
// start served from the cache leaves the old mask in place.
uint32_t glQuirkProbesRun;

namespace {

/* The probe objects, shared by all probes; the cleanup deletes what is set. */
struct GLQuirkProbe {
   // GL never hands out the name 0 for these objects, so 0 means "not created" and a zeroed struct
   // is an empty set.
   GLuint fbo, vao, vs, fs, program;
   GLint compileStatus;
   // The roles vary by probe: pbo is the pixel pack buffer in the readback probes but holds the
   // indices in GLQuirkCapture, where buffer2 receives the captured varyings.
   GLuint vbo, pbo, buffer2;
   GLuint tex[4];   /* two 2D, one view, one cube */
} P;

// Exactly one 32 x 32 image of 4-byte texels. It is both the upload source and the readback
// destination, so GLQuirkReadTexture destroys whatever was filled in before.
uint32_t probePixels[1024];
// The vertex array that was bound when GLQuirk_RunProbes began; each reset binds it again.
GLuint savedVAO;

// Read as 8_8_8_8 RGBA words, red is the top byte: opaque red, green, blue, cyan, magenta, yellow.
// The channels are only 0x00 or 0xFF, values that sRGB encoding and decoding leave unchanged, so
// the same words can be expected from sRGB and linear formats.
const uint32_t kColors[6] = {0xFF0000FF, 0x00FF00FF, 0x0000FFFF,
                             0x00FFFFFF, 0xFF00FFFF, 0xFFFF00FF};
// Opaque mid-grey, different from each entry of kColors. Destinations are filled with it before a
// read, so a read that wrote nothing cannot pass for a probe colour.
const uint32_t kUnread = 0x7F7F7FFF;
// Four clip-space corners in triangle strip order, (1,-1), (1,1), (-1,-1), (-1,1), which cover the
// whole viewport.
const float kQuad[16] = {1, -1, 0, 1, 1, 1, 0, 1, -1, -1, 0, 1, -1, 1, 0, 1};

// Passes the position through. The input must be called Attr0, because GLQuirkProgram binds that
// name to location 0, where GLQuirkQuadBuffers puts the positions.
const char kQuadVS[] = "#version 150\nin vec4 Attr0;void main(void) {gl_Position = Attr0;}";

void
GLQuirkFill(uint32_t color)
{
   for (uint32_t &p : probePixels) {
      p = color;
   }
}

// Puts the bindings, pixel store values and enables that the probes rely on or change back to a
// known state. Raw GL calls are used, so the state shadows do not learn of it.
void
GLQuirk_ResetProbeState(void)
{
   kesh_glBindFramebuffer(GL_FRAMEBUFFER, 0);
   kesh_glBindVertexArray(savedVAO);
   // With vertex array 0 bound a core profile context rejects attribute calls, so the loop runs
   // only for a real object.
   if (savedVAO != 0) {
      for (GLuint i = 0; i < 16; i++) {
         kesh_glDisableVertexAttribArray(i);
      }
   }
   kesh_glUseProgram(0);
   kesh_glBindBuffer(GL_ARRAY_BUFFER, 0);
   // While a pack buffer is bound, GL takes the pointer given to glReadPixels or glGetTexImage as
   // an offset into that buffer. The helpers that read into client memory therefore need this
   // binding to be 0; the unpack binding below matters to uploads in the same way.
   kesh_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
   kesh_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
   kesh_glPixelStorei(GL_PACK_ALIGNMENT, 1);
   kesh_glPixelStorei(GL_PACK_IMAGE_HEIGHT, 0);
   kesh_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
   kesh_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
   kesh_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
   kesh_glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
   kesh_glActiveTexture(GL_TEXTURE0);
   kesh_glBindTexture(GL_TEXTURE_2D, 0);
   kesh_glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
   kesh_glPointSize(1.0f);
   kesh_glDisable(GL_FRAMEBUFFER_SRGB);
   // Scissoring also limits glClear, and the probes expect a clear to reach texel (0, 0).
   kesh_glDisable(GL_SCISSOR_TEST);
}

// Deletes what the current probe created and leaves P zeroed, so a probe may call it after failing
// at any step, and a second call in a row deletes nothing.
void
GLQuirk_CleanupProbe(void)
{
   if (P.fbo != 0) kesh_glDeleteFramebuffers(1, &P.fbo);
   if (P.vao != 0) kesh_glDeleteVertexArrays(1, &P.vao);
   if (P.vs != 0) kesh_glDeleteShader(P.vs);
   if (P.fs != 0) kesh_glDeleteShader(P.fs);
   if (P.program != 0) kesh_glDeleteProgram(P.program);
   // Copies of the names are enough here, since the memset below clears the originals.
   GLuint buffers[3] = {P.vbo, P.pbo, P.buffer2};
   for (GLuint b : buffers) {
      if (b != 0) kesh_glDeleteBuffers(1, &b);
   }
   for (GLuint t : P.tex) {
      if (t != 0) kesh_glDeleteTextures(1, &t);
   }
   // Without this the next cleanup would delete the old names again, by which time GL may have
   // given them to other objects.
   memset(&P, 0, sizeof P);
   // Must follow the deletes: deleting the bound vertex array drops the binding to 0, and the
   // reset then binds savedVAO again.
   GLQuirk_ResetProbeState();
   GLManagerUtil_CheckError();
}

// Sets sampling state on the texture bound to target, so the caller must bind it first.
void
GLQuirk_ProbeTextureParams(GLenum target)
{
   const GLfloat border[4] = {0, 0, 0, 0};
   kesh_glTexParameterfv(target, GL_TEXTURE_BORDER_COLOR, border);
   GLManagerUtil_SetTextureSampling(target, GL_LINEAR, GL_CLAMP_TO_EDGE);
   // Limits the texture to level 0. The default maximum level is 1000, with which a texture
   // holding one level counts as incomplete under a mipmap filter.
   kesh_glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
   kesh_glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, 0);
   if (KESH_HAS(GL_EXT_texture_filter_anisotropic)) {
      kesh_glTexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, 1.0f);
   }
   if (KESH_HAS(GL_EXT_texture_sRGB_decode)) {
      // Makes samplers return the stored sRGB values without converting them to linear.
      kesh_glTexParameteri(target, GL_TEXTURE_SRGB_DECODE_EXT, GL_SKIP_DECODE_EXT);
   }
}

/* A 32 x 32 texture of one format, all texels colour, uploaded as RGBA words. */
GLuint
GLQuirkTexture2D(GLenum internalFormat, uint32_t color, bool storage)
{
   // The new texture is left bound to GL_TEXTURE_2D, and probePixels is left holding the colour. A
   // return of 0 means that no name could be made.
   GLuint t = 0;
   kesh_glGenTextures(1, &t);
   if (t == 0) {
      return 0;
   }
   kesh_glBindTexture(GL_TEXTURE_2D, t);
   GLQuirk_ProbeTextureParams(GL_TEXTURE_2D);
   GLQuirkFill(color);
   // glTextureView accepts only a source with immutable storage, so a texture that will get a view
   // has to take this path.
   if (storage) {
      kesh_glTexStorage2D(GL_TEXTURE_2D, 1, internalFormat, 32, 32);
      kesh_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 32, 32, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8,
                           probePixels);
   } else {
      kesh_glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, 32, 32, 0, GL_RGBA,
                        GL_UNSIGNED_INT_8_8_8_8, probePixels);
   }
   return t;
}

// Returns the shader name even when compilation fails, with *compiled false, so the caller can
// still delete it. A return of 0 means the object itself could not be created.
GLuint
GLQuirkShader(GLenum type, const char *source, bool *compiled)
{
   GLuint s = kesh_glCreateShader(type);
   if (s == 0) {
      *compiled = false;
      return 0;
   }
   kesh_glShaderSource(s, 1, &source, nullptr);
   kesh_glCompileShader(s);
   GLint ok = 0;
   kesh_glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
   *compiled = ok != 0;
   return s;
}

/* Builds P.program from the two sources; varyings are captured interleaved. */
bool
GLQuirkProgram(const char *vs, const char *fs, const char *varying, bool *bothCompiled)
{
   bool vsOk = false, fsOk = false;
   // Stored in P at once, so that the cleanup finds the shaders whichever step fails afterwards.
   P.vs = GLQuirkShader(GL_VERTEX_SHADER, vs, &vsOk);
   P.fs = GLQuirkShader(GL_FRAGMENT_SHADER, fs, &fsOk);
   // Reported before the early return and apart from the link result, because GLQuirkProbeBitwise
   // looks for shaders that compile but do not link.
   if (bothCompiled != nullptr) {
      *bothCompiled = vsOk && fsOk;
   }
   P.program = kesh_glCreateProgram();
   if (P.vs == 0 || P.fs == 0 || P.program == 0) {
      return false;
   }
   kesh_glAttachShader(P.program, P.vs);
   kesh_glAttachShader(P.program, P.fs);
   // Attribute locations and captured varyings take effect only at the next link, so both are set
   // before glLinkProgram.
   kesh_glBindAttribLocation(P.program, 0, "Attr0");
   if (varying != nullptr) {
      kesh_glTransformFeedbackVaryings(P.program, 1, &varying, GL_INTERLEAVED_ATTRIBS);
   }
   kesh_glLinkProgram(P.program);
   GLint linked = 0;
   kesh_glGetProgramiv(P.program, GL_LINK_STATUS, &linked);
   return linked != 0;
}

// Makes texture the colour target and leaves the framebuffer bound, which GLQuirkDrawQuad and
// GLQuirkReadTarget depend on. False means no name or an incomplete framebuffer.
bool
GLQuirkFramebuffer(GLuint texture)
{
   kesh_glGenFramebuffers(1, &P.fbo);
   if (P.fbo == 0) {
      return false;
   }
   kesh_glBindFramebuffer(GL_FRAMEBUFFER, P.fbo);
   kesh_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
   return kesh_glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// Leaves P.vao and P.vbo bound. GLQuirkCapture relies on that: its index buffer binding is
// recorded in this vertex array.
bool
GLQuirkQuadBuffers(void)
{
   kesh_glGenVertexArrays(1, &P.vao);
   kesh_glGenBuffers(1, &P.vbo);
   if (P.vao == 0 || P.vbo == 0) {
      return false;
   }
   kesh_glBindVertexArray(P.vao);
   kesh_glBindBuffer(GL_ARRAY_BUFFER, P.vbo);
   kesh_glBufferData(GL_ARRAY_BUFFER, sizeof kQuad, kQuad, GL_STATIC_DRAW);
   kesh_glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
   kesh_glEnableVertexAttribArray(0);
   return true;
}

// Needs P.program, P.vao and a bound framebuffer. It does not touch texture bindings, so a texture
// bound before the call is the one that is sampled, and it stays bound afterwards.
void
GLQuirkDrawQuad(void)
{
   kesh_glUseProgram(P.program);
   kesh_glBindVertexArray(P.vao);
   kesh_glViewport(0, 0, 32, 32);
   // Blue 0.2 is stored as 0.2 * 255 = 51 = 0x33, so a target that the quad failed to cover reads
   // 0x000033FF, which matches no probe colour.
   kesh_glClearColor(0.0f, 0.0f, 0.2f, 1.0f);
   kesh_glClear(GL_COLOR_BUFFER_BIT);
   kesh_glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// Reads texel (0, 0) of the bound framebuffer; if GL rejects the read, the result is kUnread.
uint32_t
GLQuirkReadTarget(void)
{
   uint32_t w = kUnread;
   kesh_glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8, &w);
   return w;
}

// Returns the first texel of level 0. Two targets are needed for cube maps: the texture is bound
// as GL_TEXTURE_CUBE_MAP, but a single face is read. The texture stays bound.
uint32_t
GLQuirkReadTexture(GLenum target, GLuint texture, GLenum bindTarget)
{
   GLQuirkFill(kUnread);
   kesh_glBindTexture(bindTarget, texture);
   kesh_glGetTexImage(target, 0, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8, probePixels);
   return probePixels[0];
}

/*
 * The probes. Each ends with the cleanup and answers "no quirk" when it
 * cannot set itself up.
 */

uint8_t
GLQuirkProbeCubeMapPBO(void)
{
   glQuirkProbesRun |= GLQUIRK_PROBE_CUBEMAP_PBO;
   uint8_t answer = 1;
   kesh_glGenTextures(1, &P.tex[3]);
   kesh_glGenBuffers(1, &P.pbo);
   if (P.tex[3] != 0 && P.pbo != 0) {
      kesh_glBindTexture(GL_TEXTURE_CUBE_MAP, P.tex[3]);
      GLQuirk_ProbeTextureParams(GL_TEXTURE_CUBE_MAP);
      kesh_glPixelStorei(GL_UNPACK_ROW_LENGTH, 32);
      for (GLenum f = 0; f < 6; f++) {
         // Each face gets its own colour, so data from a wrong face is noticed too. Upload and
         // readback use the same format and type, so the words must come back unchanged.
         GLQuirkFill(kColors[f]);
         kesh_glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, 0, GL_SRGB8_ALPHA8, 32, 32, 0,
                           GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, probePixels);
      }
      kesh_glGenFramebuffers(1, &P.fbo);
      kesh_glBindFramebuffer(GL_FRAMEBUFFER, P.fbo);
      kesh_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                  GL_TEXTURE_CUBE_MAP_NEGATIVE_X, P.tex[3], 0);
      if (P.fbo != 0 &&
          kesh_glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
         kesh_glBindBuffer(GL_PIXEL_PACK_BUFFER, P.pbo);
         // 32 * 32 texels * 4 bytes = 4096.
         kesh_glBufferData(GL_PIXEL_PACK_BUFFER, 4096, nullptr, GL_STREAM_READ);
         kesh_glPixelStorei(GL_PACK_ROW_LENGTH, 32);
         // With the pack buffer bound, the null pointer means offset 0 in P.pbo.
         kesh_glGetTexImage(GL_TEXTURE_CUBE_MAP_NEGATIVE_X, 0, GL_BGRA,
                            GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
         const uint32_t *m = (const uint32_t *)kesh_glMapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY);
         // A failed map becomes kUnread, which counts as a wrong result and leads to the client
         // memory check below.
         uint32_t first = m != nullptr ? m[0] : kUnread;
         if (m != nullptr) {
            kesh_glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
         }
         // Must be unbound before the second read, or GL would take probePixels as a buffer
         // offset.
         kesh_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
         // GL_TEXTURE_CUBE_MAP_NEGATIVE_X is the second face in enum order, so it was filled with
         // kColors[1].
         if (first != kColors[1]) {
            GLQuirkFill(kUnread);
            kesh_glGetTexImage(GL_TEXTURE_CUBE_MAP_NEGATIVE_X, 0, GL_BGRA,
                               GL_UNSIGNED_INT_8_8_8_8_REV, probePixels);
            if (probePixels[0] == kColors[1]) {
               Log_Info("GLQuirk: The host GL driver has the CubeMapPBO bug.  Will apply its "
                        "workaround.\n");
               answer = 0;
            }
         }
      }
   }
   GLQuirk_CleanupProbe();
   return answer;
}

// The answer goes to noGetTextureSubImage, so 1 means "do not use the call". It starts at 1, and
// just one outcome clears it: the sub-image read delivers the right colour. A failed setup, an
// incomplete framebuffer or a failed map all leave it at 1.
uint8_t
GLQuirkProbeSubImage(void)
{
   glQuirkProbesRun |= GLQUIRK_PROBE_SUB_IMAGE;
   uint8_t answer = 1;
   kesh_glGenTextures(1, &P.tex[0]);
   kesh_glGenBuffers(1, &P.pbo);
   if (P.tex[0] != 0 && P.pbo != 0) {
      kesh_glBindTexture(GL_TEXTURE_1D_ARRAY, P.tex[0]);
      GLQuirk_ProbeTextureParams(GL_TEXTURE_1D_ARRAY);
      // In a one-dimensional array texture the second size is the number of layers: 4 layers of 32
      // texels.
      kesh_glTexImage2D(GL_TEXTURE_1D_ARRAY, 0, GL_RGBA8, 32, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                        nullptr);
      // The layer is passed as the y offset with a height of 1, and layer n gets kColors[n].
      for (GLint layer = 0; layer < 4; layer++) {
         GLQuirkFill(kColors[layer]);
         kesh_glTexSubImage2D(GL_TEXTURE_1D_ARRAY, 0, 0, layer, 32, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                              probePixels);
      }
      kesh_glBindBuffer(GL_PIXEL_PACK_BUFFER, P.pbo);
      kesh_glBufferData(GL_PIXEL_PACK_BUFFER, 512, nullptr, GL_STREAM_READ);
      kesh_glGenFramebuffers(1, &P.fbo);
      if (P.fbo != 0) {
         kesh_glBindFramebuffer(GL_FRAMEBUFFER, P.fbo);
         kesh_glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, P.tex[0], 0, 1);
         bool ok = false;
         if (kesh_glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
            // Asks for layer 3 only, as y offset 3 and height 1. That writes 32 * 4 = 128 bytes at
            // offset 0 of the pack buffer, so the first word should be kColors[3]; a driver that
            // ignored the offset would deliver kColors[0].
            kesh_glGetTextureSubImage(P.tex[0], 0, 0, 3, 0, 32, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                                      512, nullptr);
            const uint32_t *m =
               (const uint32_t *)kesh_glMapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY);
            if (m != nullptr) {
               ok = m[0] == kColors[3];
               kesh_glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
            }
         }
         if (ok) {
            answer = 0;
         } else {
            Log_Info("GLQuirk: Disabling getTexSubImage usage.\n");
         }
      }
   }
   GLQuirk_CleanupProbe();
   return answer;
}

/* A 32x32 six-level texture seen through a view of levels 3..3; true when ready to draw. */
bool
GLQuirk_SetupViewMaxLevelProbe(void)
{
   static const char fs[] = "#version 150\nuniform sampler2D s;out vec4 c;"
                            "void main(void) {c = texelFetch(s, ivec2(0, 0), 0);}";
   // The draw target: it starts as all zero and is not the texture under test.
   P.tex[0] = GLQuirkTexture2D(GL_RGBA8, 0, true);
   kesh_glGenTextures(1, &P.tex[1]);
   kesh_glGenTextures(1, &P.tex[2]);
   if (P.tex[0] == 0 || P.tex[1] == 0 || P.tex[2] == 0) {
      return false;
   }
   kesh_glBindTexture(GL_TEXTURE_2D, P.tex[1]);
   kesh_glTexStorage2D(GL_TEXTURE_2D, 6, GL_RGBA8, 32, 32);
   // Level m is 32 >> m texels wide, from 32 down to 1, and holds kColors[m], so the colour that
   // comes back tells which level was really read.
   for (GLint m = 0; m < 6; m++) {
      GLQuirkFill(kColors[m]);
      kesh_glTexSubImage2D(GL_TEXTURE_2D, m, 0, 0, 32 >> m, 32 >> m, GL_RGBA,
                           GL_UNSIGNED_INT_8_8_8_8, probePixels);
   }
   kesh_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 5);
   // The name of a view must be generated but never bound before this call, because glTextureView
   // itself gives it a target. Minimum level 3 with one level makes the parent's 4 x 4 level the
   // level 0 of the view.
   kesh_glTextureView(P.tex[2], GL_TEXTURE_2D, P.tex[1], GL_RGBA8, 3, 1, 0, 1);
   kesh_glBindTexture(GL_TEXTURE_2D, P.tex[2]);
   // Sets the maximum level of the view to 0, the correct value for its single level and the one
   // that the first draw tests.
   GLQuirk_ProbeTextureParams(GL_TEXTURE_2D);
   return GLQuirkFramebuffer(P.tex[0]) && GLQuirkQuadBuffers() &&
          GLQuirkProgram(kQuadVS, fs, nullptr, nullptr);
}

// Draws twice to tell the defect from other failures. With maximum level 0 the fetch should return
// kColors[3]. If it does not, but does once the maximum level is 5, the driver is counting levels
// in the parent's numbering and the answer is 0. Wrong both times, or no setup, leaves 1.
uint8_t
GLQuirkProbeViewMaxLevel(void)
{
   glQuirkProbesRun |= GLQUIRK_PROBE_VIEW_MAX_LEVEL;
   uint8_t answer = 1;
   if (GLQuirk_SetupViewMaxLevelProbe()) {
      kesh_glActiveTexture(GL_TEXTURE0);
      // The sampler uniform is never set, so it keeps its initial value 0 and reads from texture
      // unit 0.
      kesh_glBindTexture(GL_TEXTURE_2D, P.tex[2]);
      GLQuirkDrawQuad();
      if (GLQuirkReadTarget() != kColors[3]) {
         // Reaches the view because it is still bound from before the first draw.
         kesh_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 5);
         GLQuirkDrawQuad();
         if (GLQuirkReadTarget() == kColors[3]) {
            Log_Info("GLQuirk: The host GL driver has the TextureViewMaxLevel bug.  Will "
                     "apply its workaround.\n");
            answer = 0;
         }
      }
   }
   GLQuirk_CleanupProbe();
   return answer;
}

// Looks at red texels in RGBA8 storage through an sRGB view. A correct read returns 0xFF0000FF;
// the answer is 1 only for 0x0000FFFF, which is red and blue exchanged. Other wrong values do not
// count.
uint8_t
GLQuirkProbeSRGBView(void)
{
   glQuirkProbesRun |= GLQUIRK_PROBE_SRGB_VIEW;
   uint8_t answer = 0;
   P.tex[0] = GLQuirkTexture2D(GL_RGBA8, kColors[0], true);
   kesh_glGenTextures(1, &P.tex[2]);
   if (P.tex[0] != 0 && P.tex[2] != 0) {
      kesh_glTextureView(P.tex[2], GL_TEXTURE_2D, P.tex[0], GL_SRGB8_ALPHA8, 0, 1, 0, 1);
      if (GLQuirkReadTexture(GL_TEXTURE_2D, P.tex[2], GL_TEXTURE_2D) == 0x0000FFFF) {
         Log_Info("GLQuirk: The host GL driver has the BuggySRGBView issue.  Will apply its "
                  "workaround.\n");
         answer = 1;
      }
   }
   GLQuirk_CleanupProbe();
   return answer;
}

// glCopyImageSubData copies bits without conversion, so red from the sRGB texture must arrive as
// red in the RGBA8 one. As in GLQuirkProbeSRGBView, only the exchanged value 0x0000FFFF counts; a
// copy that did nothing would read 0 and leave the answer 0.
uint8_t
GLQuirkProbeSRGBCopy(void)
{
   glQuirkProbesRun |= GLQUIRK_PROBE_SRGB_COPY;
   uint8_t answer = 0;
   P.tex[0] = GLQuirkTexture2D(GL_RGBA8, 0, true);
   P.tex[1] = GLQuirkTexture2D(GL_SRGB8_ALPHA8, kColors[0], true);
   if (P.tex[0] != 0 && P.tex[1] != 0) {
      kesh_glCopyImageSubData(P.tex[1], GL_TEXTURE_2D, 0, 0, 0, 0, P.tex[0], GL_TEXTURE_2D, 0, 0,
                              0, 0, 32, 32, 1);
      if (GLQuirkReadTexture(GL_TEXTURE_2D, P.tex[0], GL_TEXTURE_2D) == 0x0000FFFF) {
         Log_Info("GLQuirk: The host GL driver has the BuggySRGBCopy issue.  Will apply its "
                  "workaround.\n");
         answer = 1;
      }
   }
   GLQuirk_CleanupProbe();
   return answer;
}

// Clears one cube face through a two-dimensional view, then checks whether the cube map sees the
// change. The defect is a face that reads stale at first and turns correct only after the view
// itself has been read.
uint8_t
GLQuirkProbeCubeMapView(void)
{
   glQuirkProbesRun |= GLQUIRK_PROBE_CUBEMAP_VIEW;
   uint8_t answer = 0;
   // The clear colour below as an 8_8_8_8 word: 0.2 * 255 = 51 = 0x33 in the blue byte, with full
   // alpha.
   const uint32_t cleared = 0x000033FF;
   kesh_glGenTextures(1, &P.tex[3]);
   kesh_glGenTextures(1, &P.tex[2]);
   kesh_glGenFramebuffers(1, &P.fbo);
   if (P.tex[3] != 0 && P.tex[2] != 0 && P.fbo != 0) {
      kesh_glBindTexture(GL_TEXTURE_CUBE_MAP, P.tex[3]);
      kesh_glTexStorage2D(GL_TEXTURE_CUBE_MAP, 1, GL_RGBA8, 32, 32);
      for (GLenum f = 0; f < 6; f++) {
         GLQuirkFill(kColors[f]);
         kesh_glTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, 0, 0, 0, 32, 32, GL_RGBA,
                              GL_UNSIGNED_INT_8_8_8_8, probePixels);
      }
      // Minimum layer 1 with one layer selects the negative X face.
      kesh_glTextureView(P.tex[2], GL_TEXTURE_2D, P.tex[3], GL_RGBA8, 0, 1, 1, 1);
      kesh_glBindFramebuffer(GL_FRAMEBUFFER, P.fbo);
      kesh_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, P.tex[2], 0);
      if (kesh_glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
         kesh_glViewport(0, 0, 32, 32);
         kesh_glClearColor(0.0f, 0.0f, 0.2f, 1.0f);
         kesh_glClear(GL_COLOR_BUFFER_BIT);
         uint32_t face = GLQuirkReadTexture(GL_TEXTURE_CUBE_MAP_NEGATIVE_X, P.tex[3],
                                            GL_TEXTURE_CUBE_MAP);
         // The order matters, as && reads from left to right: the stale face first, then the view,
         // then the face again. If the view does not show the clear either, the clear itself
         // failed and the answer stays 0.
         if (face != cleared &&
             GLQuirkReadTexture(GL_TEXTURE_2D, P.tex[2], GL_TEXTURE_2D) == cleared &&
             GLQuirkReadTexture(GL_TEXTURE_CUBE_MAP_NEGATIVE_X, P.tex[3], GL_TEXTURE_CUBE_MAP) ==
                cleared) {
            Log_Info("GLQuirk: The host GL driver has the CubeMap TextureView bug.  Will apply "
                     "its workaround.\n");
            answer = 1;
         }
      }
   }
   GLQuirk_CleanupProbe();
   return answer;
}

/* Runs the captured draws; data gets the mapped words or stays unread. */
bool
GLQuirkCapture(const char *vs, const char *varying, uint32_t bytes, void (*draw)(void),
               int32_t *data, uint32_t words)
{
   static const char fs[] = "#version 150\nout vec4 c;void main(void) {c = vec4(1.0);}";
   if (!GLQuirkQuadBuffers() || !GLQuirkProgram(vs, fs, varying, nullptr)) {
      return false;
   }
   kesh_glGenBuffers(1, &P.buffer2);
   kesh_glGenBuffers(1, &P.pbo);
   if (P.buffer2 == 0 || P.pbo == 0) {
      return false;
   }
   static const GLuint indices[2] = {2, 1};
   // Bound while P.vao is current, so the indexed draws find these indices through that vertex
   // array.
   kesh_glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, P.pbo);
   kesh_glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof indices, indices, GL_STATIC_DRAW);
   kesh_glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, P.buffer2);
   kesh_glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
   kesh_glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, P.buffer2);
   kesh_glUseProgram(P.program);
   // Vertices are captured before rasterisation, so discarding the rest means that no framebuffer
   // is needed.
   kesh_glEnable(GL_RASTERIZER_DISCARD);
   // Every draw in the callback has to use GL_POINTS, the mode given here.
   kesh_glBeginTransformFeedback(GL_POINTS);
   draw();
   kesh_glEndTransformFeedback();
   kesh_glDisable(GL_RASTERIZER_DISCARD);
   const int32_t *m = (const int32_t *)kesh_glMapBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, 0,
                                                             words * 4, GL_MAP_READ_BIT);
   bool mapped = m != nullptr;
   if (mapped) {
      memcpy(data, m, words * 4);
      kesh_glUnmapBuffer(GL_TRANSFORM_FEEDBACK_BUFFER);
   }
   kesh_glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
   kesh_glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, 0);
   return mapped;
}

// Each point writes an ivec2, so point n starts at word 2n. The indices are {2, 1} and the base
// vertex is 2. The first two draws fill words 0 to 7 from vertices 3, 4, 3, 3; the indexed draw
// fills words 8 to 11, and the instanced one, two instances of index 2, words 12 to 15.
void
GLQuirkVertexIDDraws(void)
{
   kesh_glDrawArrays(GL_POINTS, 3, 2);
   kesh_glDrawArraysInstancedARB(GL_POINTS, 3, 1, 2);
   kesh_glDrawElementsBaseVertex(GL_POINTS, 2, GL_UNSIGNED_INT, nullptr, 2);
   kesh_glDrawElementsInstancedBaseVertex(GL_POINTS, 1, GL_UNSIGNED_INT, nullptr, 2, 2);
}

// Finds out whether gl_VertexID holds index plus base vertex or the index alone. Without both
// transform feedback extensions it answers false and runs no probe.
bool
GLQuirkVertexIDIncludesBaseVertex(void)
{
   if (!KESH_HAS(GL_ARB_transform_feedback2) || !KESH_HAS(GL_ARB_transform_feedback3)) {
      return false;
   }
   glQuirkProbesRun |= GLQUIRK_PROBE_VERTEX_ID;
   static const char vs[] = "#version 150\nin vec4 Attr0;flat out ivec2 id;"
                            "void main(void) {id = ivec2(gl_VertexID);gl_Position = Attr0;}";
   int32_t d[16];
   for (int32_t &w : d) {
      w = -1;
   }
   bool includes = false;
   if (GLQuirkCapture(vs, "id", 2048, GLQuirkVertexIDDraws, d, 16)) {
      // Indices 2 and 1 with base vertex 2 give 4 and 3 if the base is included, or 2 and 1 if it
      // is not. This draw alone sets the result; another pair is logged and counts as not
      // included.
      if (d[8] == 4 && d[10] == 3) {
         includes = true;
      } else if (!(d[8] == 2 && d[10] == 1)) {
         Log_Info("GLQuirk: Index values in drawElementsBaseVertex are completely invalid.\n");
      }
      // Index 2 in both instances must give 4, 4 or 2, 2. A mismatch here is logged but does not
      // change the result.
      if (!((d[12] == 4 && d[14] == 4) || (d[12] == 2 && d[14] == 2))) {
         Log_Info("GLQuirk: Index values in drawElementsInstancedBaseVertex are completely "
                  "invalid.\n");
      }
   }
   GLQuirk_CleanupProbe();
   if (includes) {
      Log_Info("%s: GLQuirk: The host GL driver includes BaseVertex in its gl_VertexID "
               "values.\n", "GLQuirkVertexIDIncludesBaseVertex");
   } else {
      Log_Info("%s: The host GL driver does not include BaseVertex in its gl_VertexID "
               "values.\n", "GLQuirkVertexIDIncludesBaseVertex");
   }
   return includes;
}

// Replaces the first index with 0 in the buffer that GLQuirkCapture left bound. The draw then
// fetches vertex 0 + 2 = 2, and gl_BaseVertexARB should be 2.
void
GLQuirkBaseVertexDraw(void)
{
   static const GLuint zero = 0;
   kesh_glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, sizeof zero, &zero);
   kesh_glDrawElementsBaseVertex(GL_POINTS, 1, GL_UNSIGNED_INT, nullptr, 2);
}

// Answers 1 when the captured value is right, and also when the capture could not be made, so only
// a value that was really read and differs from 2 marks the driver as wrong.
uint8_t
GLQuirkProbeBaseVertex(void)
{
   glQuirkProbesRun |= GLQUIRK_PROBE_BASE_VERTEX;
   static const char vs[] = "#version 400\n#extension GL_ARB_shader_draw_parameters : require\n"
                            "in vec4 Attr0;flat out int baseVertex;"
                            "void main(void) {baseVertex = gl_BaseVertexARB;gl_Position = Attr0;}";
   int32_t d[1] = {-1};
   uint8_t answer = 1;
   if (GLQuirkCapture(vs, "baseVertex", 64, GLQuirkBaseVertexDraw, d, 1)) {
      answer = d[0] == 2;
   }
   GLQuirk_CleanupProbe();
   if (answer) {
      Log_Info("%s: The host GL driver sets gl_BaseVertexARB correctly\n",
               "GLQuirkIncorrectBaseVertex");
   } else {
      Log_Info("%s: The host GL driver does not set gl_BaseVertexARB correctly\n",
               "GLQuirkIncorrectBaseVertex");
   }
   return answer;
}

// Needs no draw: the defect shows as two shaders that both compile but fail to link. A compile
// error is not taken as this defect and leaves the answer 0.
uint8_t
GLQuirkProbeBitwise(void)
{
   glQuirkProbesRun |= GLQUIRK_PROBE_BITWISE;
   static const char vs[] =
      "#version 150\n#extension GL_ARB_shader_bit_encoding : enable\n"
      "in vec4 Attr0;in vec4 b;out vec4 v;void main(void) {"
      "v = uintBitsToFloat(floatBitsToUint(Attr0) & floatBitsToUint(b));gl_Position = Attr0;}";
   static const char fs[] = "#version 150\nin vec4 v;out vec4 c;void main(void) {c = v;}";
   bool compiled = false;
   bool linked = GLQuirkProgram(vs, fs, nullptr, &compiled);
   uint8_t answer = 0;
   if (compiled && !linked) {
      Log_Info("GLQuirk: Host has the uint bitwise operator issue.  Will apply the "
               "workaround.\n");
      Log_Info("The workaround may not fix all issues. Consider upgrading your graphic card "
               "drivers.\n");
      answer = 1;
   }
   GLQuirk_CleanupProbe();
   return answer;
}

/* The program of one mix variant (plain, or through bit masks); true when ready to draw. */
bool
GLQuirk_SetupMixProbe(bool masks)
{
   static const char plain[] =
      "#version 150\n#extension GL_ARB_shader_bit_encoding : enable\nout vec4 c;\n"
      "void main(void) {float n = intBitsToFloat(-1);vec4 v0 = vec4(0.0, 0.0, -1.0, n);"
      "vec4 v1 = vec4(n, 1.0, 0.5, 0.0);vec4 v2 = vec4(0.5, n, 0.0, 1.0);"
      "c = mix(v1, v2, bvec4(floatBitsToUint(v0)));}";
   static const char withMasks[] =
      "#version 150\n#extension GL_ARB_shader_bit_encoding : enable\nout vec4 c;\n"
      "void main(void) {float n = intBitsToFloat(-1);vec4 v0 = vec4(0.0, 0.0, -1.0, n);"
      "vec4 v1 = vec4(n, 1.0, 0.5, 0.0);vec4 v2 = vec4(0.5, n, 0.0, 1.0);"
      "uvec4 mask = uvec4(bvec4(floatBitsToUint(v0))) * 0xFFFFFFFFu;"
      "c = uintBitsToFloat((mask & floatBitsToUint(v2)) | (~mask & floatBitsToUint(v1)));}";
   // The second variant reuses the fields of P. Without these deletes the first program and its
   // shaders would be overwritten and never freed. A program still in use is only marked, and goes
   // away when another one becomes current.
   if (P.program != 0) {
      kesh_glDeleteProgram(P.program);
      kesh_glDeleteShader(P.vs);
      kesh_glDeleteShader(P.fs);
      P.program = P.vs = P.fs = 0;
   }
   return GLQuirkProgram(kQuadVS, masks ? withMasks : plain, nullptr, nullptr);
}

/* One mix draw into the float target; true when texel (0, 0) is (NaN, 1, 0, 1). */
bool
GLQuirkMixDraw(bool masks)
{
   if (!GLQuirk_SetupMixProbe(masks)) {
      return false;
   }
   GLQuirkDrawQuad();
   // Zeros fail the test below, so a rejected read counts as a wrong draw.
   float c[4] = {0, 0, 0, 0};
   kesh_glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, c);
   // isnan is needed because a NaN compares unequal to everything, itself included.
   return isnan(c[0]) && c[1] == 1.0f && c[2] == 0.0f && c[3] == 1.0f;
}

// Reports the defect only if the plain mix() draw fails and the bit mask draw succeeds, which
// shows both that the target can hold the expected values and that the replacement works here.
uint8_t
GLQuirkProbeMix(void)
{
   glQuirkProbesRun |= GLQUIRK_PROBE_MIX;
   uint8_t answer = 0;
   kesh_glGenTextures(1, &P.tex[0]);
   if (P.tex[0] != 0) {
      kesh_glBindTexture(GL_TEXTURE_2D, P.tex[0]);
      // A float target is required: an 8-bit format could not store the NaN that the test looks
      // for.
      kesh_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 32, 32, 0, GL_RGBA, GL_FLOAT, nullptr);
      if (GLQuirkFramebuffer(P.tex[0]) && GLQuirkQuadBuffers() && !GLQuirkMixDraw(false) &&
          GLQuirkMixDraw(true)) {
         Log_Info("GLQuirk: The host GL driver has a buggy GLSL mix(). Will apply its "
                  "workaround.\n");
         answer = 1;
      }
   }
   GLQuirk_CleanupProbe();
   return answer;
}

// Chooses the offset type by compiling alone: 2 means ivec2 is accepted, 1 means only vec2 is, and
// 0 means neither, or that no shader object could be made.
uint32_t
GLQuirkProbeTextureOffset(void)
{
   glQuirkProbesRun |= GLQUIRK_PROBE_TEXTURE_OFFSET;
   static const char ivec[] = "#version 150\nuniform sampler2DArrayShadow s;out vec4 c;"
                              "void main(void) {c = vec4(textureOffset(s, vec4(0.0), ivec2(0)));}";
   static const char vec[] = "#version 150\nuniform sampler2DArrayShadow s;out vec4 c;"
                             "void main(void) {c = vec4(textureOffset(s, vec4(0.0), vec2(0)));}";
   uint32_t answer;
   bool ok = false;
   P.fs = GLQuirkShader(GL_FRAGMENT_SHADER, ivec, &ok);
   if (P.fs == 0) {
      Log_Info("GLQuirk: Cannot decide the offset type in textureOffset() for "
               "GLSampler2DArrayShadow.\nAssume GLSampler2DArrayShadow not supported in "
               "textureOffset().\n");
      answer = 0;
   } else if (ok) {
      answer = 2;
   } else {
      // Freed here because the next line overwrites the only copy of its name.
      kesh_glDeleteShader(P.fs);
      P.fs = GLQuirkShader(GL_FRAGMENT_SHADER, vec, &ok);
      if (ok) {
         answer = 1;
      } else {
         Log_Info("GLQuirk: The host GL driver does not support GLSampler2DArrayShadow in "
                  "textureOffset().\n");
         answer = 0;
      }
   }
   GLQuirk_CleanupProbe();
   return answer;
}

// Answers 1 when an unsigned integer colour target stops being complete once a 16-bit depth
// texture is attached. The colour target is checked alone first; if that already fails, nothing is
// learned about the pair and the answer stays 0.
uint8_t
GLQuirkProbeIntColorD16(void)
{
   glQuirkProbesRun |= GLQUIRK_PROBE_INT_COLOR_D16;
   uint8_t answer = 0;
   kesh_glGenTextures(1, &P.tex[0]);
   if (P.tex[0] != 0) {
      kesh_glBindTexture(GL_TEXTURE_2D, P.tex[0]);
      kesh_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32UI, 32, 32, 0, GL_RGBA_INTEGER,
                        GL_UNSIGNED_INT, nullptr);
      // Integer textures cannot be filtered linearly and would be incomplete with such a filter,
      // so the shared GLQuirk_ProbeTextureParams, which sets GL_LINEAR, is not used.
      kesh_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      kesh_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      if (GLQuirkFramebuffer(P.tex[0])) {
         kesh_glGenTextures(1, &P.tex[1]);
         // Stays false if the depth texture gets no name, so that case also answers 1.
         bool complete = false;
         if (P.tex[1] != 0) {
            kesh_glBindTexture(GL_TEXTURE_2D, P.tex[1]);
            kesh_glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT16, 32, 32, 0,
                              GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, nullptr);
            kesh_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            kesh_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            kesh_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D,
                                        P.tex[1], 0);
            complete =
               kesh_glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
         }
         if (!complete) {
            Log_Info("GLQuirk: The host GL driver does NOT support SINT/UINT color and D16 "
                     "depth format combinations.\n");
            answer = 1;
         }
      }
   }
   GLQuirk_CleanupProbe();
   return answer;
}

/* True when the copy after a clear was lost. */
bool
GLQuirkProbeCopyAfterClear(void)
{
   glQuirkProbesRun |= GLQUIRK_PROBE_COPY_AFTER_CLEAR;
   bool broken = false;
   P.tex[0] = GLQuirkTexture2D(GL_RGBA8, kUnread, true);
   P.tex[1] = GLQuirkTexture2D(GL_RGBA8, 0, true);
   if (P.tex[0] != 0 && P.tex[1] != 0 && GLQuirkFramebuffer(P.tex[1])) {
      const GLfloat red[4] = {1, 0, 0, 1};
      kesh_glClearBufferfv(GL_COLOR, 0, red);
      kesh_glCopyImageSubData(P.tex[0], GL_TEXTURE_2D, 0, 0, 0, 0, P.tex[1], GL_TEXTURE_2D, 0, 0,
                              0, 0, 32, 32, 1);
      if (GLQuirkReadTarget() == kColors[0]) {
         Log_Info("GLQuirk: The host GL driver fails glCopyImageSubData after glClearBuffer. "
                  "Disabling ARB_copy_image.\n");
         broken = true;
      }
   }
   GLQuirk_CleanupProbe();
   return broken;
}

/* A tri-state key decides when it is not -1. */
bool
GLQuirkKeyDecides(int32_t key, uint8_t *out)
{
   if (key == -1) {
      return false;
   }
   *out = key != 0;
   return true;
}

}  // namespace


// Works from its input alone and makes no GL calls; both callers use it to get the same decisions.
// Example: NVIDIA driver 400 with copy image key -1 keeps the extension, since 400 > 396, but gets
// mixByDriver (400 <= 417) and atomicBarrier (400 <= 429), and no blankDeepNesting (400 > 345). A
// major version of 0 passes all the thresholds and is treated as an old driver.
void
GLQuirk_ApplyRules(const GLQuirkRuleInput *in, GLQuirkRuleResult *out)
{
   memset(out, 0, sizeof *out);
   if (in->hasBuggyCopyImage == 1) {
      // Key 1 switches the extension off for any vendor. Key 0 keeps it even on an old NVIDIA
      // driver, because the next branch excludes 0.
      out->copyImage = GLQUIRK_COPY_IMAGE_OFF_BY_KEY;
   } else if (in->isNVIDIA && in->driverMajor <= 396 && in->hasBuggyCopyImage != 0) {
      out->copyImage = GLQUIRK_COPY_IMAGE_OFF_BY_DRIVER;
   }
   out->disableBaseInstance = in->isAMD && in->hasAMDBuggyBaseInstance != 0;
   out->mixByDriver = in->isNVIDIA && in->driverMajor <= 417;
   out->atomicBarrier = in->isNVIDIA && in->driverMajor <= 429;
   out->blankDeepNesting = out->atomicBarrier && in->driverMajor <= 345;
}


// Fills one cache record. A field is set to a harmless value where the needed extensions are
// missing, else from its key, and only then by a probe. Mind the polarity: 1 means "works" in
// cubeMapPboReadback, textureViewMaxLevelOK and baseVertexCorrect, but "defect present" in fields
// such as buggySRGBView.
void
GLQuirk_RunProbes(GLQuirks *r)
{
   const QELConfigBlock *cfg = &qelGlobals.config;
   GLint vao = 0;
   // Has to be read before the first reset, which binds savedVAO.
   kesh_glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
   savedVAO = (GLuint)vao;
   memset(&P, 0, sizeof P);
   GLQuirk_ResetProbeState();
   glQuirkProbesRun = 0;

   // Both are needed, as a view can be made only from a texture with immutable storage.
   bool views = KESH_HAS(GL_ARB_texture_view) && KESH_HAS(GL_ARB_texture_storage);
   // No probe stands behind this field; any nonzero key, -1 included, turns it on.
   r->nvidiaGpuFreezingBug = cfg->qel_gl_hasNvidiaGpuFreezingBug != 0;
   if (!GLQuirkKeyDecides(cfg->qel_gl_allowBuggyPboForCubemap, &r->cubeMapPboReadback)) {
      r->cubeMapPboReadback = GLQuirkProbeCubeMapPBO();
   }
   // Without the extension there is nothing to switch off, so the field is 0.
   r->noGetTextureSubImage = KESH_HAS(GL_ARB_get_texture_sub_image) ? GLQuirkProbeSubImage() : 0;
   if (!views) {
      r->textureViewMaxLevelOK = 1;
   } else if (!GLQuirkKeyDecides(cfg->qel_gl_allowNvidiaBuggyTextureViewMaxLevel,
                                 &r->textureViewMaxLevelOK)) {
      r->textureViewMaxLevelOK = GLQuirkProbeViewMaxLevel();
   }
   if (!views) {
      r->buggySRGBView = 0;
   } else if (!GLQuirkKeyDecides(cfg->qel_gl_buggySRGBView, &r->buggySRGBView)) {
      r->buggySRGBView = GLQuirkProbeSRGBView();
   }
   if (!KESH_HAS(GL_ARB_copy_image) || !KESH_HAS(GL_ARB_texture_storage)) {
      r->buggySRGBCopy = 0;
   } else if (!GLQuirkKeyDecides(cfg->qel_gl_buggySRGBCopy, &r->buggySRGBCopy)) {
      r->buggySRGBCopy = GLQuirkProbeSRGBCopy();
   }
   if (!views) {
      r->cubeMapTextureViewBug = 0;
   } else if (!GLQuirkKeyDecides(cfg->qel_gl_workaroundNvidiaBuggyCubeMapTextureView,
                                 &r->cubeMapTextureViewBug)) {
      r->cubeMapTextureViewBug = GLQuirkProbeCubeMapView();
   }
   r->vertexIDIncludesBaseVertex = GLQuirkVertexIDIncludesBaseVertex();
   if (KESH_HAS(GL_ARB_transform_feedback2) && KESH_HAS(GL_ARB_transform_feedback3) &&
       KESH_HAS(GL_ARB_shader_draw_parameters)) {
      r->baseVertexCorrect = GLQuirkProbeBaseVertex();
   } else {
      r->baseVertexCorrect = 1;
   }

   int32_t major = 0, minor = 0;
   if (glManager.isNVIDIA) {
      KeshGL_GetNvidiaDriverVersion(&major, &minor);
   }
   // The rules are worked out again for the three results used below: mixByDriver, atomicBarrier
   // and blankDeepNesting. GLQuirk_Check acts on the other two itself, because they must also
   // apply when the record comes from the cache.
   GLQuirkRuleInput in = {glManager.isNVIDIA != 0, glManager.isAMD != 0, major,
                          cfg->qel_gl_hasBuggyCopyImage, cfg->qel_gl_hasAMDBuggyBaseInstance,
                          cfg->qel_gl_hasBuggyGLSLMix};
   GLQuirkRuleResult rules;
   GLQuirk_ApplyRules(&in, &rules);

   bool bits = KESH_HAS(GL_ARB_shader_bit_encoding);
   r->uintBitwiseIssue = bits ? GLQuirkProbeBitwise() : 0;
   if (!bits) {
      r->buggyGLSLMix = 0;
   } else if (!GLQuirkKeyDecides(cfg->qel_gl_hasBuggyGLSLMix, &r->buggyGLSLMix)) {
      // On the driver versions covered by the rule the defect is assumed and the probe is not run.
      r->buggyGLSLMix = rules.mixByDriver ? 1 : GLQuirkProbeMix();
   }
   r->shadowArrayOffsetType = GLQuirkProbeTextureOffset();
   r->noIntegerColorWithD16 = GLQuirkProbeIntColorD16();

   r->copyImageAfterClearBroken = 0;
   if (KESH_HAS(GL_ARB_copy_image) && KESH_HAS(GL_ARB_texture_storage)) {
      // Key 0 skips the probe and keeps the extension. This comes after GLQuirkProbeSRGBCopy,
      // which still needs the extension.
      if (cfg->qel_gl_hasBuggyCopyImage > 0) {
         keshExt_GL_ARB_copy_image.present = 0;
      } else if (cfg->qel_gl_hasBuggyCopyImage == -1 && GLQuirkProbeCopyAfterClear()) {
         // Kept in the record so that a later start can switch the extension off again without
         // probing.
         r->copyImageAfterClearBroken = 1;
         keshExt_GL_ARB_copy_image.present = 0;
      }
   }

   if (rules.atomicBarrier) {
      r->atomicBarrier = 1;
      Log_Info("GLQuirk: Inserting barrier after atomic ops to workaround NVIDIA compiler "
               "bug.\n");
      if (rules.blankDeepNesting) {
         r->blankDeepNesting = 1;
         Log_Info("GLQuirk: Blanking out shaders with more then 23 levels of control flow "
                  "nesting to workaround older NVIDIA driver stack corruption.\n");
      }
   }

   // Set last, and before the copy, so the record counts as filled only once its fields are
   // complete and glManager.quirks carries the flag too.
   r->valid = 1;
   glManager.quirks = *r;
   // Nothing is left to delete here; the call serves to reset the bindings once more before the
   // shadows are synchronised.
   GLQuirk_CleanupProbe();

   /* Back to what the renderer expects, through the shadows. */
   GLState_UseProgram(0);
   // The probes disabled this in GL behind the shadow's back; going through the setter corrects
   // the shadow as well.
   if (glStateShadow.framebufferSRGB) {
      GLState_SetFramebufferSRGB(false);
   }
   // Shadow and GL are changed together, and the dirty bits below make the renderer send its
   // render states again.
   glStateShadow.scissorTest = 0;
   kesh_glDisable(GL_SCISSOR_TEST);
   glManager.dirtyState.flags |= SHIM3D_DIRTY_RENDER_STATES;
   glManager.dirtyState.renderStates |= 0x80000;
   GLMiscState defaults;
   GLState_InitMiscState(&defaults);
   GLState_ApplyMiscState(&defaults);
   GLState_ResetBufferBindings();
}


// The extension rules run on every call, before the cache search, because both outcomes of that
// search return early. They also come before the probes, so a probe is not started for an
// extension that a rule has just removed.
void
GLQuirk_Check(void)
{
   const QELConfigBlock *cfg = &qelGlobals.config;
   const char *full = (const char *)kesh_glGetString(GL_RENDERER);
   /* Stored and compared cut to the record's 255 characters. */
   char name[256];
   // A null result is replaced because %s must not be given a null pointer.
   snprintf(name, sizeof name, "%s", full != nullptr ? full : "");

   int32_t major = 0, minor = 0;
   if (glManager.isNVIDIA) {
      KeshGL_GetNvidiaDriverVersion(&major, &minor);
   }

   if (KESH_HAS(GL_ARB_clear_texture)) {
      // Both 1 and the undecided -1 switch the extension off and differ only in the message; 0
      // keeps it.
      if (cfg->qel_gl_hasBuggyClearTexture == 1) {
         keshExt_GL_ARB_clear_texture.present = 0;
         Log_Info("GLQuirk: Honored the config option to disable GL_ARB_clear_texture "
                  "extension.\n");
      } else if (cfg->qel_gl_hasBuggyClearTexture == -1) {
         keshExt_GL_ARB_clear_texture.present = 0;
         Log_Info("GLQuirk: Disabling buggy GL_ARB_clear_texture extension by default.\n");
      }
   }
   GLQuirkRuleInput in = {glManager.isNVIDIA != 0, glManager.isAMD != 0, major,
                          cfg->qel_gl_hasBuggyCopyImage, cfg->qel_gl_hasAMDBuggyBaseInstance,
                          cfg->qel_gl_hasBuggyGLSLMix};
   GLQuirkRuleResult rules;
   GLQuirk_ApplyRules(&in, &rules);
   if (KESH_HAS(GL_ARB_copy_image)) {
      if (rules.copyImage == GLQUIRK_COPY_IMAGE_OFF_BY_KEY) {
         keshExt_GL_ARB_copy_image.present = 0;
         Log_Info("GLQuirk: Honored the config option to disable GL_ARB_copy_image "
                  "extension.\n");
      } else if (rules.copyImage == GLQUIRK_COPY_IMAGE_OFF_BY_DRIVER) {
         keshExt_GL_ARB_copy_image.present = 0;
         Log_Info("GLQuirk: Disabling buggy nVidia GL_ARB_copy_image extension for396 and "
                  "prior drivers.\n");
      }
   }
   if (rules.disableBaseInstance && KESH_HAS(GL_ARB_base_instance)) {
      keshExt_GL_ARB_base_instance.present = 0;
      Log_Info("GLQuirk: Disabling buggy AMD GL_ARB_base_instance extension.\n");
   }

   // Records fill from the front and are never removed, so the first invalid one ends the search:
   // no match can lie behind it. With GPUs A and B stored, a start on A stops at record 0, while a
   // new GPU C passes both and is probed into record 2.
   for (GLQuirks &rec : glQuirkCache) {
      if (!rec.valid) {
         // Needed for correct results as well as tidiness: GLQuirk_RunProbes writes atomicBarrier
         // and blankDeepNesting only when their rules hold, and otherwise relies on the zero set
         // here.
         memset(&rec, 0, sizeof rec);
         memcpy(rec.rendererName, name, sizeof name);
         GLQuirk_RunProbes(&rec);
         Log_Info("%s: Collected GLQuirk on gpu %s\n", "GLQuirk_Check", rec.rendererName);
         return;
      }
      /* The whole name: a shorter one must not take another GPU's record. */
      if (strcmp(rec.rendererName, name) == 0) {
         // The stored answers are taken as they are, so keys that went into the record on the
         // first run are not consulted again for those fields.
         glManager.quirks = rec;
         // The record remembers the failed probe, but the extension flag lives outside it and has
         // to be cleared again. A key of 0 overrides the stored result.
         if (rec.copyImageAfterClearBroken && cfg->qel_gl_hasBuggyCopyImage == -1) {
            keshExt_GL_ARB_copy_image.present = 0;
         }
         Log_Info("%s: GLManager has GLQuirk info for gpu %s, only set up untestable "
                  "quirks.\n", "GLQuirk_Check", rec.rendererName);
         return;
      }
   }
   // Reached only when every record is in use and none carries this name.
   Panic("%s: More than %d GPUs detected on the host.\n", "GLQuirk_Check",
         GLMANAGER_NUM_QUIRK_RECORDS);
}
