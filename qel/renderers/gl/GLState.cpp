/*
 * GLState.cpp --
 *
 *    The GL renderer's copy of the GL state it sets. GL has no cheap way to
 *    read state back, so every setter compares with the shadow and calls GL
 *    only on a change; code that changes GL behind the shadows updates them
 *    itself. Also the pure SVGA3D-to-GL enum maps.
 *
 *    Runs on the thread with the GL renderer's context current.
 */
#include <math.h>
#include <string.h>

#include "GLContext.h"
#include "GLManager.h"
#include "log.h"
#include "vm_assert.h"

// Two globals hold the last values sent to GL: this one for enables, masks, modes and the misc
// block, the next for the buffer bound to each target. GLState_Init has to run first, with the
// context current: it reads or forces GL's values into the shadows, applies the defaults and ends
// by filling the binding table. After that a draw path hands a GLMiscState with dirty bits to
// GLState_ApplyMiscState, while other state goes through its own setter. The map functions at the
// end leave these shadows alone and turn device enum values into the GL values that such setters
// take.
GLStateShadow glStateShadow;
// The target fields are empty until GLState_ResetBufferBindings fills them, so GLState_BindBuffer
// depends on that call having been made.
GLBufferBindings glBufferBindings;

namespace {

// Indexed by the GLBUF row number. The order matters beyond the lookup, because
// GLState_ResetBufferBindings decides by row number which targets a GL version accepts.
const uint32_t kBufferTargets[GLBUF_NUM_ROWS] = {
   GL_ARRAY_BUFFER,          GL_ELEMENT_ARRAY_BUFFER,   GL_DRAW_INDIRECT_BUFFER,
   GL_DISPATCH_INDIRECT_BUFFER, GL_UNIFORM_BUFFER,      GL_TEXTURE_BUFFER,
   GL_COPY_WRITE_BUFFER,     GL_COPY_READ_BUFFER,       GL_PIXEL_PACK_BUFFER,
   GL_PIXEL_UNPACK_BUFFER,   GL_SHADER_STORAGE_BUFFER,  GL_ATOMIC_COUNTER_BUFFER,
   GL_TRANSFORM_FEEDBACK_BUFFER, GL_QUERY_BUFFER,
};

// Goes straight to GL without touching a shadow, so the caller has to record the new value itself.
void
GLStateEnable(uint32_t cap, bool on)
{
   if (on) {
      kesh_glEnable(cap);
   } else {
      kesh_glDisable(cap);
   }
}

/* Sets one shadowed byte enable. */
void
GLStateSetEnable(uint8_t *shadow, uint32_t cap, bool on)
{
   // The cast makes the wanted value exactly 0 or 1, the two values this function stores, so a
   // plain byte compare is enough.
   if (*shadow != (uint8_t)on) {
      *shadow = on;
      GLStateEnable(cap, on);
   }
}

bool
GLStateIsEnabled(uint32_t cap)
{
   return kesh_glIsEnabled(cap) != GL_FALSE;
}

int32_t
GLStateGetInt(uint32_t name)
{
   // GL leaves the output alone when a query fails, so an unsupported name reads as 0 and not as
   // stack garbage.
   GLint v = 0;
   kesh_glGetIntegerv(name, &v);
   return v;
}

}  // namespace


// Builds a block in memory and makes no GL call; GLState_ApplyMiscState does that later.
void
GLState_InitMiscState(GLMiscState *misc)
{
   memset(misc, 0, sizeof *misc);
   // With the dirty bits set, the first apply compares these defaults with the shadow instead of
   // skipping them.
   misc->dirty = GLMISC_ALL;
   // Four write bits for each of eight draw buffers, all on.
   misc->colorMasks = 0xFFFFFFFF;
   misc->cullFace = GL_BACK;
   misc->clipOrigin = GL_LOWER_LEFT;
   misc->clipDepthMode = GL_NEGATIVE_ONE_TO_ONE;
   misc->lineWidth = 1.0f;
   misc->stippleFactor = 1;
}


void
GLState_UseProgram(uint32_t program)
{
   if (glStateShadow.misc.program != program) {
      // Recorded before the GL call, so asking for the same program again returns at once and
      // leaves a running capture unpaused.
      glStateShadow.misc.program = program;
      /* A capture belongs to the program it began with. */
      GLContextMuxCtx *ctx = GLContextMux_Current();
      // The pause has to come before glUseProgram, since GL rejects a program change while
      // transform feedback is active and not paused.
      if (ctx != nullptr && ctx->feedbackActive) {
         GLStreamOut_Pause(ctx);
      }
      kesh_glUseProgram(program);
   }
}


// GL can hand a freed name out again. If the shadow still held it, GLState_UseProgram would take
// the new program for the current one and skip the bind.
void
GLState_ForgetProgram(uint32_t program)
{
   if (glStateShadow.misc.program == program) {
      glStateShadow.misc.program = 0;
      kesh_glUseProgram(0);
   }
}


// Buffer i owns bits 4*i to 4*i+3, in the order red, green, blue, alpha. Going from 0xFFFFFFFF to
// 0xFFFFFF7F changes only buffer 1, whose nibble becomes 7: red, green and blue stay writable and
// alpha is switched off, with a single GL call.
void
GLState_SetColorMasks(uint32_t mask)
{
   uint32_t old = glStateShadow.misc.colorMasks;
   for (uint32_t i = 0; i < 8; i++) {
      uint32_t bits = (mask >> (4 * i)) & 0xF;
      if (bits != ((old >> (4 * i)) & 0xF)) {
         kesh_glColorMaski(i, bits & 1, (bits >> 1) & 1, (bits >> 2) & 1, (bits >> 3) & 1);
      }
   }
   // Stored after the loop as a whole, which is why the loop compares with the copy in old.
   glStateShadow.misc.colorMasks = mask;
}


void
GLState_SetPackRowLength(uint32_t n)
{
   if (glStateShadow.packRowLength != n) {
      glStateShadow.packRowLength = n;
      kesh_glPixelStorei(GL_PACK_ROW_LENGTH, (GLint)n);
   }
}


// The two values are shadowed apart, so changing one costs one call. A value of 0 tells GL to take
// the row length or image height from the size of the transfer itself.
void
GLState_SetUnpackRowLength(uint32_t rowLength, uint32_t imageHeight)
{
   if (glStateShadow.unpackRowLength != rowLength) {
      glStateShadow.unpackRowLength = rowLength;
      kesh_glPixelStorei(GL_UNPACK_ROW_LENGTH, (GLint)rowLength);
   }
   if (glStateShadow.unpackImageHeight != imageHeight) {
      glStateShadow.unpackImageHeight = imageHeight;
      kesh_glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, (GLint)imageHeight);
   }
}


void
GLState_BindBuffer(uint32_t row, uint32_t name)
{
   // The row indexes the table directly, so an out-of-range one must stop here.
   VERIFY(row < GLBUF_NUM_ROWS);
   GLBufferBinding *b = &glBufferBindings.rows[row];
   if (b->name != name) {
      b->name = name;
      kesh_glBindBuffer(b->target, name);
   }
}


GLuint
GLState_GenBuffer(void)
{
   GLuint name = 0;
   // glGenBuffers only reserves a name, and the object comes into being at its first bind. The
   // named calls in GLState_DefineBuffer need an existing object, hence glCreateBuffers whenever
   // that path will be used.
   if (KESH_HAS(GL_ARB_direct_state_access)) {
      kesh_glCreateBuffers(1, &name);
   } else {
      kesh_glGenBuffers(1, &name);
   }
   return name;
}


// With direct state access the row is ignored and no binding changes. Otherwise the buffer is
// bound to the row's target through the shadow and stays bound there afterwards, so callers can't
// count on the earlier binding surviving.
void
GLState_DefineBuffer(uint32_t row, GLuint name, uint64_t bytes, const void *data, GLenum usage)
{
   if (KESH_HAS(GL_ARB_direct_state_access)) {
      kesh_glNamedBufferData(name, (GLsizeiptr)bytes, data, usage);
   } else {
      GLState_BindBuffer(row, name);
      kesh_glBufferData(glBufferBindings.rows[row].target, (GLsizeiptr)bytes, data, usage);
   }
}


void
GLState_BindVertexArray(uint32_t name)
{
   // The wipe of the element-array row below uses ~0u rather than 0, because the new vertex array
   // may hold any buffer. The next GLState_BindBuffer on that row then reaches GL even when it
   // asks for 0.
   if (glStateShadow.vertexArray != name) {
      glStateShadow.vertexArray = name;
      /* The element-array binding belongs to the vertex array. */
      glBufferBindings.rows[GLBUF_ELEMENT_ARRAY].name = ~0u;
      kesh_glBindVertexArray(name);
   }
}


void
GLState_DeleteBuffer(uint32_t *name)
{
   // A zero name means there is no buffer, so deleting twice through the same variable is
   // harmless: the first call zeroes it.
   if (*name == 0) {
      return;
   }
   GLuint n = *name;
   kesh_glDeleteBuffers(1, &n);
   // GL drops a deleted buffer from the current context's bindings, and the rows must follow. A
   // stale name would make GLState_BindBuffer skip the bind if GL later reuses that name. One
   // buffer may sit in several rows, so the loop goes through them all.
   for (GLBufferBinding &b : glBufferBindings.rows) {
      if (b.name == n) {
         b.name = 0;
      }
   }
   *name = 0;
}


// Writes the table and calls GL without comparing, so it also works when the shadow can't be
// trusted.
void
GLState_ResetBufferBindings(void)
{
   // The vertex array goes first: the element-array binding is part of it, and clearing that row
   // with another vertex array bound would strip that one of its index buffer.
   glStateShadow.vertexArray = 0;
   kesh_glBindVertexArray(0);
   for (uint32_t i = 0; i < GLBUF_NUM_ROWS; i++) {
      glBufferBindings.rows[i].target = kBufferTargets[i];
      glBufferBindings.rows[i].name = 0;
      // Binding a target the context doesn't know raises a GL error, so newer rows are skipped on
      // older versions. Row 13, the query buffer, needs 4.4; rows 3 and 10, dispatch indirect and
      // shader storage, need 4.3; row 11, atomic counters, needs 4.2. On 4.2, for example, row 11
      // is unbound but 3, 10 and 13 are left out.
      bool known;
      if (KeshGL_HasGLVersion(4, 4)) {
         known = true;
      } else if (KeshGL_HasGLVersion(4, 3)) {
         known = i <= 12;
      } else if (KeshGL_HasGLVersion(4, 2)) {
         known = i != 3 && i != 10 && i != 13;
      } else {
         known = i != 3 && i != 10 && i != 11 && i != 13;
      }
      if (known) {
         kesh_glBindBuffer(kBufferTargets[i], 0);
      }
   }
}


void GLState_SetRasterization(bool on)
{
   if (glStateShadow.rasterizationOn != (uint8_t)on) {
      glStateShadow.rasterizationOn = on;
      // GL's switch has the opposite sense: it discards primitives when enabled, so rasterization
      // on means the capability is off.
      GLStateEnable(GL_RASTERIZER_DISCARD, !on);
   }
}

// One shadow byte stands for three GL capabilities, so they must be switched together; changing
// one of them alone would leave the byte unable to describe GL.
void GLState_SetPolygonOffset(bool on)
{
   if (glStateShadow.polygonOffset != (uint8_t)on) {
      glStateShadow.polygonOffset = on;
      GLStateEnable(GL_POLYGON_OFFSET_FILL, on);
      GLStateEnable(GL_POLYGON_OFFSET_LINE, on);
      GLStateEnable(GL_POLYGON_OFFSET_POINT, on);
   }
}

void GLState_SetStencilTest(bool on) { GLStateSetEnable(&glStateShadow.stencilTest, GL_STENCIL_TEST, on); }
void GLState_SetMultisample(bool on) { GLStateSetEnable(&glStateShadow.multisample, GL_MULTISAMPLE, on); }
void GLState_SetDepthClamp(bool on) { GLStateSetEnable(&glStateShadow.depthClamp, GL_DEPTH_CLAMP, on); }
void GLState_SetDepthTest(bool on) { GLStateSetEnable(&glStateShadow.depthTest, GL_DEPTH_TEST, on); }
void GLState_SetFramebufferSRGB(bool on) { GLStateSetEnable(&glStateShadow.framebufferSRGB, GL_FRAMEBUFFER_SRGB, on); }
void GLState_SetScissorTest(bool on) { GLStateSetEnable(&glStateShadow.scissorTest, GL_SCISSOR_TEST, on); }
void GLState_SetLogicOpEnable(bool on) { GLStateSetEnable(&glStateShadow.logicOpEnable, GL_COLOR_LOGIC_OP, on); }

void
GLState_SetDepthMask(bool on)
{
   if (glStateShadow.depthMask != (uint8_t)on) {
      glStateShadow.depthMask = on;
      kesh_glDepthMask(on ? GL_TRUE : GL_FALSE);
   }
}

void
GLState_SetBlend(bool on)
{
   // The shadow is a mask, though glEnable switches blending for every draw buffer at once. A
   // mixed value such as 0x01 equals neither 0xFF nor 0, so this setter then calls GL whichever
   // way it is asked to go.
   uint8_t want = on ? 0xFF : 0;
   if (glStateShadow.blendMask != want) {
      glStateShadow.blendMask = want;
      GLStateEnable(GL_BLEND, on);
   }
}

void
GLState_SetLogicOp(uint32_t op)
{
   if (glStateShadow.logicOp != op) {
      glStateShadow.logicOp = op;
      kesh_glLogicOp(op);
   }
}

void
GLState_SetPolygonMode(uint32_t mode)
{
   if (glStateShadow.polygonMode != mode) {
      glStateShadow.polygonMode = mode;
      // The core profile accepts no other face argument than GL_FRONT_AND_BACK, so one shadow
      // value covers both faces.
      kesh_glPolygonMode(GL_FRONT_AND_BACK, mode);
   }
}

void
GLState_SetSampleMask(bool enable, uint32_t mask)
{
   if (glStateShadow.sampleMask != mask) {
      glStateShadow.sampleMask = mask;
      GLStateEnable(GL_SAMPLE_MASK, enable);
      kesh_glSampleMaski(0, mask);
   }
}

void
GLState_SetClampReadColor(uint32_t value)
{
   if (glStateShadow.clampReadColor != value) {
      glStateShadow.clampReadColor = value;
      kesh_glClampColor(GL_CLAMP_READ_COLOR, value);
   }
}

// This clamp target exists only in the compatibility profile, which is why GLState_Init calls here
// under compatProfile.
void
GLState_SetClampFragmentColor(uint32_t value)
{
   if (glStateShadow.clampFragmentColor != value) {
      glStateShadow.clampFragmentColor = value;
      kesh_glClampColor(GL_CLAMP_FRAGMENT_COLOR, value);
   }
}


// The dirty bits choose which groups to look at, and within a group GL is called only where the
// block differs from the shadow. The block is const and its dirty bits are not cleared here; that
// is left to the caller.
void
GLState_ApplyMiscState(const GLMiscState *m)
{
   GLMiscState *s = &glStateShadow.misc;
   uint32_t dirty = m->dirty;

   if (dirty & GLMISC_PROGRAM) {
      GLState_UseProgram(m->program);
   }
   if (dirty & GLMISC_PROGRAM_POINT_SIZE) {
      GLStateSetEnable(&s->programPointSize, GL_PROGRAM_POINT_SIZE, m->programPointSize != 0);
   }
   if ((dirty & GLMISC_CLIP_DISTANCES) && s->clipDistanceMask != m->clipDistanceMask) {
      // The XOR leaves the planes that differ. With 0x03 in the shadow and 0x06 wanted it gives
      // 0x05, so plane 0 is disabled, plane 2 enabled and plane 1 left alone.
      uint32_t changed = s->clipDistanceMask ^ m->clipDistanceMask;
      for (uint32_t i = 0; i < 8; i++) {
         if (changed & (1u << i)) {
            GLStateEnable(GL_CLIP_DISTANCE0 + i, (m->clipDistanceMask >> i) & 1);
         }
      }
      s->clipDistanceMask = m->clipDistanceMask;
   }
   if (dirty & GLMISC_COLOR_MASKS) {
      GLState_SetColorMasks(m->colorMasks);
   }
   if (dirty & GLMISC_CULL) {
      GLStateSetEnable(&s->cullEnable, GL_CULL_FACE, m->cullEnable != 0);
      // The face has no effect while culling is off, so it isn't sent then. The shadow keeps the
      // old face, and a later apply with culling on still sees the difference.
      if (m->cullEnable && s->cullFace != m->cullFace) {
         s->cullFace = m->cullFace;
         kesh_glCullFace(m->cullFace);
      }
   }
   if (dirty & GLMISC_SEAMLESS_CUBE_MAP) {
      GLStateSetEnable(&s->seamlessCubeMap, GL_TEXTURE_CUBE_MAP_SEAMLESS, m->seamlessCubeMap != 0);
   }
   // Both values travel in one GL call, so a change in either sends the pair. Without the
   // extension the shadow is left as it is.
   if ((dirty & GLMISC_CLIP_CONTROL) && KESH_HAS(GL_ARB_clip_control) &&
       (s->clipOrigin != m->clipOrigin || s->clipDepthMode != m->clipDepthMode)) {
      s->clipOrigin = m->clipOrigin;
      s->clipDepthMode = m->clipDepthMode;
      kesh_glClipControl(m->clipOrigin, m->clipDepthMode);
   }
   if (dirty & GLMISC_PRIMITIVE_RESTART) {
      // The capability is chosen elsewhere and held in glManager, and GLState_Init queries the
      // same one.
      GLStateSetEnable(&s->primitiveRestart, glManager.primitiveRestartCap,
                       m->primitiveRestart != 0);
   }
   if ((dirty & GLMISC_PROVOKING_VERTEX) && s->provokingVertexLast != m->provokingVertexLast) {
      s->provokingVertexLast = m->provokingVertexLast;
      // GL_LAST_VERTEX_CONVENTION is the value right after GL_FIRST_VERTEX_CONVENTION, so adding 1
      // selects it.
      kesh_glProvokingVertex(GL_FIRST_VERTEX_CONVENTION + (m->provokingVertexLast ? 1 : 0));
   }
   if ((dirty & GLMISC_LINE_WIDTH_STIPPLE) && glManager.compatProfile) {
      if (!(s->lineWidth == m->lineWidth)) {
         s->lineWidth = m->lineWidth;
         kesh_glLineWidth(m->lineWidth);
      }
      // Factor and pattern share one GL call, so the three stipple values are treated as a unit
      // and resent together when any of them changes.
      if (s->stippleFactor != m->stippleFactor || s->stipplePattern != m->stipplePattern ||
          s->stippleEnable != m->stippleEnable) {
         s->stippleFactor = m->stippleFactor;
         s->stipplePattern = m->stipplePattern;
         s->stippleEnable = m->stippleEnable;
         kesh_glLineStipple((GLint)m->stippleFactor, m->stipplePattern);
         GLStateEnable(GL_LINE_STIPPLE, m->stippleEnable != 0);
      }
   }
   if (dirty & GLMISC_LINE_SMOOTH) {
      GLStateSetEnable(&s->lineSmooth, GL_LINE_SMOOTH, m->lineSmooth != 0);
   }
}


// Needs a current context and glManager's profile flag and restart capability already set, since
// both steer which state is read and sent.
void
GLState_Init(void)
{
   memset(&glStateShadow, 0, sizeof glStateShadow);
   // The loops over clip distances and colour masks use a fixed count of eight, so a context
   // offering fewer can't be used.
   VERIFY(GLStateGetInt(GL_MAX_CLIP_DISTANCES) >= 8);
   VERIFY(GLStateGetInt(GL_MAX_DRAW_BUFFERS) >= 8);

   // GL's default alignment of 4 pads each row: a row of 3 bytes would take up 4. With 1, rows
   // follow one another without padding.
   kesh_glPixelStorei(GL_PACK_ALIGNMENT, 1);
   kesh_glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
   if (KESH_HAS(GL_ARB_compressed_texture_pixel_storage)) {
      kesh_glPixelStorei(GL_PACK_COMPRESSED_BLOCK_WIDTH, 4);
      kesh_glPixelStorei(GL_PACK_COMPRESSED_BLOCK_HEIGHT, 4);
      kesh_glPixelStorei(GL_UNPACK_COMPRESSED_BLOCK_WIDTH, 4);
      kesh_glPixelStorei(GL_UNPACK_COMPRESSED_BLOCK_HEIGHT, 4);
   }

   /* What GL has now. */
   GLMiscState *s = &glStateShadow.misc;
   // These reads replace the zeroes from the memset, so that applying the defaults below finds the
   // real differences.
   s->program = (uint32_t)GLStateGetInt(GL_CURRENT_PROGRAM);
   s->programPointSize = GLStateIsEnabled(GL_PROGRAM_POINT_SIZE);
   for (uint32_t i = 0; i < 8; i++) {
      if (GLStateIsEnabled(GL_CLIP_DISTANCE0 + i)) {
         s->clipDistanceMask |= 1u << i;
      }
   }
   s->colorMasks = 0;
   for (uint32_t i = 0; i < 8; i++) {
      GLboolean m[4] = {};
      kesh_glGetBooleani_v(GL_COLOR_WRITEMASK, i, m);
      for (uint32_t c = 0; c < 4; c++) {
         if (m[c]) {
            // Same layout as GLState_SetColorMasks expects: channel c of buffer i is bit 4*i+c, so
            // alpha of buffer 2 is bit 11.
            s->colorMasks |= 1u << (4 * i + c);
         }
      }
   }
   s->cullEnable = GLStateIsEnabled(GL_CULL_FACE);
   // With culling off the face stays 0, which is no GL face, so the first apply that turns culling
   // on is sure to send one.
   if (s->cullEnable) {
      s->cullFace = (uint32_t)GLStateGetInt(GL_CULL_FACE_MODE);
   }
   s->seamlessCubeMap = GLStateIsEnabled(GL_TEXTURE_CUBE_MAP_SEAMLESS);
   if (KESH_HAS(GL_ARB_clip_control)) {
      s->clipOrigin = (uint32_t)GLStateGetInt(GL_CLIP_ORIGIN);
      s->clipDepthMode = (uint32_t)GLStateGetInt(GL_CLIP_DEPTH_MODE);
   }
   if (glManager.primitiveRestartCap != 0) {
      s->primitiveRestart = GLStateIsEnabled(glManager.primitiveRestartCap);
   }
   s->provokingVertexLast = GLStateGetInt(GL_PROVOKING_VERTEX) == GL_LAST_VERTEX_CONVENTION;
   if (glManager.compatProfile) {
      s->stipplePattern = (uint16_t)GLStateGetInt(GL_LINE_STIPPLE_PATTERN);
      s->stippleFactor = (uint32_t)GLStateGetInt(GL_LINE_STIPPLE_REPEAT);
      s->stippleEnable = GLStateIsEnabled(GL_LINE_STIPPLE);
      kesh_glGetFloatv(GL_LINE_WIDTH, &s->lineWidth);
   }
   s->lineSmooth = GLStateIsEnabled(GL_LINE_SMOOTH);

   GLMiscState defaults;
   GLState_InitMiscState(&defaults);
   // Brings GL from what was just read to the defaults, and the shadow along with it.
   GLState_ApplyMiscState(&defaults);

   /* Each enable through both values, so GL and the shadow agree whatever GL had. */
   if (glStateShadow.rasterizationOn) {
      GLState_SetRasterization(false);
   }
   // The shadow must hold 0 here or the setter would return early; the memset, or the call just
   // above, sees to that.
   GLState_SetRasterization(true);
   void (*const pairs[])(bool) = {
      GLState_SetPolygonOffset, GLState_SetStencilTest, GLState_SetMultisample,
      GLState_SetDepthClamp,    GLState_SetDepthTest,   GLState_SetFramebufferSRGB,
      GLState_SetBlend,         GLState_SetLogicOpEnable,
   };
   // Setting true and then false guarantees that at least the second call differs from the shadow
   // and reaches GL. The order also fixes the end state: each of these is left off.
   for (auto set : pairs) {
      set(true);
      set(false);
   }
   // The loop has just switched blending and logic op off, so the blend state is flagged as dirty.
   glManager.dirtyState.flags |= SHIM3D_DIRTY_BLEND_STATE;
   if (glStateShadow.depthMask) {
      GLState_SetDepthMask(false);
   }
   GLState_SetDepthMask(true);
   GLState_SetLogicOp(GL_COPY);
   // Passing through another mode first makes the GL_FILL call differ from the shadow, so it can't
   // be skipped.
   GLState_SetPolygonMode(GL_POINT);
   GLState_SetPolygonMode(GL_FILL);
   // The setter compares the mask, so the shadow has to be 0 before the full mask is set for that
   // call to go through.
   if (glStateShadow.sampleMask != 0) {
      GLState_SetSampleMask(true, 0);
   }
   GLState_SetSampleMask(false, 0xFFFFFFFF);
   GLState_SetClampReadColor(GL_FIXED_ONLY);
   if (glManager.compatProfile) {
      GLState_SetClampFragmentColor(GL_FIXED_ONLY);
   }

   GLState_UseProgram(0);
   // Clearing first makes all eight nibbles differ from 0xF, so the next call sends every buffer's
   // mask to GL.
   GLState_SetColorMasks(0);
   GLState_SetColorMasks(0xFFFFFFFF);
   GLState_ResetBufferBindings();
}


/*
 *----------------------------------------------------------------------
 * Enum maps.
 *----------------------------------------------------------------------
 */

namespace {

// For device enums that count from 1. N comes from the array itself, so adding an entry widens the
// accepted range. With the three fill modes, 3 gives table[2], while 0 and 4 give the fallback.
template <size_t N>
uint32_t
GLStateMapFromOne(const uint32_t (&table)[N], uint32_t value, uint32_t fallback)
{
   return value >= 1 && value <= N ? table[value - 1] : fallback;
}

// Caches the extension test for GlMapTexAddress; texAddressMirrorClamp means something only while
// this is true.
bool texAddressChecked;
bool texAddressMirrorClamp;

}  // namespace


uint32_t
GLState_MapCompareFunc(uint32_t value)
{
   // GL's eight compare functions have consecutive values in the same order, so 1 gives GL_NEVER,
   // 4 gives GL_LEQUAL and 8 gives GL_ALWAYS.
   return value >= 1 && value <= 8 ? GL_NEVER + value - 1 : GL_NEVER;
}

uint32_t
GLState_MapFillMode(uint32_t value)
{
   static const uint32_t t[] = {GL_POINT, GL_LINE, GL_FILL};
   return GLStateMapFromOne(t, value, GL_POINT);
}

uint32_t
GLState_MapCullMode(uint32_t value)
{
   // The first entry is not a GL face but a marker for value 1, which a caller must catch before
   // glCullFace. Values outside 1 to 4 give GL_FRONT, not the marker.
   static const uint32_t t[] = {0xFFFFFFFFu, GL_FRONT, GL_BACK, GL_FRONT_AND_BACK};
   return GLStateMapFromOne(t, value, GL_FRONT);
}

uint32_t
GLState_MapFrontFace(uint32_t value)
{
   /* Without clip control the origin flip reverses the winding. */
   bool clip = KESH_HAS(GL_ARB_clip_control);
   if (value == 1) {
      return clip ? GL_CW : GL_CCW;
   }
   if (value == 2) {
      return clip ? GL_CCW : GL_CW;
   }
   // The fallback for other values does not depend on clip control, unlike the two cases above.
   return GL_CW;
}

uint32_t
GLState_MapBlendFactor(uint32_t value)
{
   // The position in the table is the device value minus 1, so entries can't be reordered. Values
   // 14 to 17 are the dual-source factors that GLState_IsDualSourceFactor recognises.
   static const uint32_t t[] = {
      GL_ZERO, GL_ONE, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA,
      GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_DST_COLOR,
      GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA_SATURATE, GL_CONSTANT_COLOR,
      GL_ONE_MINUS_CONSTANT_COLOR, GL_SRC1_COLOR, GL_ONE_MINUS_SRC1_COLOR, GL_SRC1_ALPHA,
      GL_ONE_MINUS_SRC1_ALPHA, GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA,
   };
   return GLStateMapFromOne(t, value, GL_ZERO);
}

uint32_t
GLState_MapBlendOp(uint32_t value)
{
   static const uint32_t t[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN,
                                GL_MAX};
   return GLStateMapFromOne(t, value, GL_FUNC_ADD);
}

uint32_t
GLState_MapLogicOp(uint32_t value)
{
   static const uint32_t t[] = {
      GL_CLEAR, GL_SET, GL_COPY, GL_COPY_INVERTED, GL_NOOP, GL_INVERT, GL_AND, GL_NAND,
      GL_OR, GL_NOR, GL_XOR, GL_EQUIV, GL_AND_REVERSE, GL_AND_INVERTED, GL_OR_REVERSE,
      GL_OR_INVERTED,
   };
   // This enum starts at 0, so the value indexes the table directly and GLStateMapFromOne would be
   // off by one.
   return value < 16 ? t[value] : GL_COPY;
}

uint32_t
GLState_MapStencilOp(uint32_t value)
{
   static const uint32_t t[] = {GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT,
                                GL_INCR_WRAP, GL_DECR_WRAP};
   return GLStateMapFromOne(t, value, GL_KEEP);
}

uint32_t
GlMapTexAddress(uint32_t value)
{
   static const uint32_t t[] = {GL_REPEAT, GL_MIRRORED_REPEAT, GL_CLAMP_TO_EDGE,
                                GL_CLAMP_TO_BORDER, GL_MIRROR_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE};
   // Checked before the extension test, so an invalid value neither fills the cache nor logs.
   if (value < 1 || value > 6) {
      return GL_CLAMP_TO_EDGE;
   }
   // Tests and logs once, at the first valid value of any kind, then relies on the cached answer.
   if (!texAddressChecked) {
      texAddressChecked = true;
      texAddressMirrorClamp =
         KESH_HAS(GL_EXT_texture_mirror_clamp) || KESH_HAS(GL_ARB_texture_mirror_clamp_to_edge);
      if (!texAddressMirrorClamp) {
         Log_Info("GlMapTexAddress: GL_EXT_texture_mirror_clamp or "
                  "GL_ARB_texture_mirror_clamp_to_edge is not supported. \n");
      }
   }
   // Value 5 is mirror-once clamping. Without an extension for it, mirrored repeat stands in: the
   // same within the first mirrored copy, but it goes on repeating beyond it.
   if (value == 5 && !texAddressMirrorClamp) {
      return GL_MIRRORED_REPEAT;
   }
   return t[value - 1];
}

// Makes the next valid lookup test the extensions again, as is needed when another context with
// different support becomes current.
void
GLState_ResetTexAddressCheck(void)
{
   texAddressChecked = false;
}

bool
GLState_IsDualSourceFactor(uint32_t f)
{
   return f == GL_SRC1_COLOR || f == GL_ONE_MINUS_SRC1_COLOR || f == GL_SRC1_ALPHA ||
          f == GL_ONE_MINUS_SRC1_ALPHA;
}

// Treats the missing destination alpha as 1: the factor itself becomes 1 and its complement 0.
// Saturate is min(As, 1 - Ad), which is then min(As, 0), so 0.
uint32_t
GLState_BlendFactorNoDstAlpha(uint32_t f)
{
   switch (f) {
   case GL_DST_ALPHA: return GL_ONE;
   case GL_ONE_MINUS_DST_ALPHA: return GL_ZERO;
   case GL_SRC_ALPHA_SATURATE: return GL_ZERO;
   default: return f;
   }
}

// Carries an alpha-equation factor over to the colour equation, for alpha data held in a colour
// channel. Source and destination alpha are then found in the colour values. The constant goes the
// other way, since a constant colour factor in the alpha equation meant the constant's alpha.
// Saturate becomes GL_ONE because that is its value in the alpha equation.
uint32_t
GLState_BlendFactorAlphaInColor(uint32_t f)
{
   switch (f) {
   case GL_SRC_ALPHA: return GL_SRC_COLOR;
   case GL_ONE_MINUS_SRC_ALPHA: return GL_ONE_MINUS_SRC_COLOR;
   case GL_DST_ALPHA: return GL_DST_COLOR;
   case GL_ONE_MINUS_DST_ALPHA: return GL_ONE_MINUS_DST_COLOR;
   case GL_CONSTANT_COLOR: return GL_CONSTANT_ALPHA;
   case GL_ONE_MINUS_CONSTANT_COLOR: return GL_ONE_MINUS_CONSTANT_ALPHA;
   case GL_SRC_ALPHA_SATURATE: return GL_ONE;
   default: return f;
   }
}

// The multisampled flag counts only for dimension 2, and an unknown dimension falls back to a
// plain 2D target.
uint32_t
GLState_TextureTarget(uint32_t dimension, uint32_t arraySize, bool multisampled)
{
   switch (dimension) {
   case 0:
   case 5:
      return GL_TEXTURE_BUFFER;
   case 1:
      // An array size of 0 or 1 means no array, here as in the 2D case.
      return arraySize < 2 ? GL_TEXTURE_1D : GL_TEXTURE_1D_ARRAY;
   case 2:
      if (arraySize <= 1) {
         return multisampled ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
      }
      return multisampled ? GL_TEXTURE_2D_MULTISAMPLE_ARRAY : GL_TEXTURE_2D_ARRAY;
   case 3:
      return GL_TEXTURE_3D;
   case 4:
      // The array size counts faces, six to a cube: 6 is a single cube map and 12 an array of two.
      return arraySize < 7 ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_CUBE_MAP_ARRAY;
   default:
      return GL_TEXTURE_2D;
   }
}
