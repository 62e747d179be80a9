/*
 * GLVertexInput.cpp --
 *
 *    The vertex input of a draw: native attributes through the main vertex
 *    array, vertex pulling through buffer textures for input registers at
 *    or above the host's attribute limit, and the patch-list emulation of
 *    geometry shaders without tessellation. Also the vertex-format table
 *    that both this and the program key read.
 *
 *    Runs on the thread that owns the GL context, under the GL lock.
 */
#include <stdio.h>
#include <string.h>

#include "GLManager.h"
#include "GLShaderURGOCommon.h"
#include "GLSurface.h"
#include "GLTextureView.h"
#include "keshGL.h"
#include "log.h"
#include "svga3dSurface.h"

namespace {

// How GL reads one guest format. The second entry of each pair is used for layouts defined by a
// DX10 guest. An intClass of 3 marks a format with no vertex form, 0 goes through the float
// pointer call, and 1 and 2 are signed and unsigned integers. The count may be GL_BGRA in place of
// a number.
struct VertexFormatRow {
   uint16_t type;
   uint16_t count;
   uint8_t normalized[2];   /* legacy, DX10 */
   uint8_t intClass[2];
};

struct FormatTables {
   VertexFormatRow rows[SVGA3D_FORMAT_MAX];
   uint8_t pullCodes[SVGA3D_FORMAT_MAX];
};

// Fills both the legacy and the DX10 entry with the same values. Where the two differ, the DX10
// entry is changed afterwards, so that change must come after the Row call or it would be
// overwritten.
void
Row(FormatTables *t, uint32_t format, uint16_t type, uint16_t count, uint8_t norm,
    uint8_t cls, uint8_t pullCode)
{
   t->rows[format] = {type, count, {norm, norm}, {cls, cls}};
   t->pullCodes[format] = pullCode;
}

FormatTables
BuildTables(void)
{
   FormatTables t;
   // Every format starts out as unusable, with class 3 and pulling code 0, so one without a row
   // below is reported as having no vertex form.
   for (auto &r : t.rows) {
      r = {0, 0, {0, 0}, {3, 3}};
   }
   memset(t.pullCodes, 0, sizeof t.pullCodes);
   const uint16_t UB = GL_UNSIGNED_BYTE, B = GL_BYTE, US = GL_UNSIGNED_SHORT, S = GL_SHORT;
   const uint16_t UI = GL_UNSIGNED_INT, I = GL_INT, F = GL_FLOAT, H = GL_HALF_FLOAT;
   const uint16_t R1010102 = GL_UNSIGNED_INT_2_10_10_10_REV;

   // GL accepts GL_BGRA as a component count to swap red and blue, but only for normalized data,
   // so these rows must keep their normalized flag at 1.
   Row(&t, SVGA3D_A8R8G8B8, UB, GL_BGRA, 1, 0, 1);
   Row(&t, SVGA3D_B8G8R8A8_UNORM, UB, GL_BGRA, 1, 0, 1);
   Row(&t, SVGA3D_B8G8R8X8_UNORM, UB, GL_BGRA, 1, 0, 1);
   Row(&t, SVGA3D_A2R10G10B10, R1010102, GL_BGRA, 1, 0, 34);
   Row(&t, SVGA3D_R10G10B10A2_UNORM, R1010102, 4, 1, 0, 34);
   Row(&t, SVGA3D_R10G10B10A2_UINT, R1010102, 4, 0, 0, 35);
   t.rows[SVGA3D_R10G10B10A2_UINT].normalized[1] = 1;
   Row(&t, SVGA3D_R11G11B10_FLOAT, GL_UNSIGNED_INT_10F_11F_11F_REV, 3, 0, 0, 0);
   Row(&t, SVGA3D_ARGB_S23E8, F, 4, 0, 0, 39);
   Row(&t, SVGA3D_R32G32B32A32_FLOAT, F, 4, 0, 0, 39);
   Row(&t, SVGA3D_R32G32B32_FLOAT, F, 3, 0, 0, 40);
   Row(&t, SVGA3D_RG_S23E8, F, 2, 0, 0, 41);
   Row(&t, SVGA3D_R32G32_FLOAT, F, 2, 0, 0, 41);
   Row(&t, SVGA3D_R_S23E8, F, 1, 0, 0, 42);
   Row(&t, SVGA3D_R32_FLOAT, F, 1, 0, 0, 42);
   Row(&t, SVGA3D_ARGB_S10E5, H, 4, 0, 0, 36);
   Row(&t, SVGA3D_R16G16B16A16_FLOAT, H, 4, 0, 0, 36);
   Row(&t, SVGA3D_RG_S10E5, H, 2, 0, 0, 37);
   Row(&t, SVGA3D_R16G16_FLOAT, H, 2, 0, 0, 37);
   Row(&t, SVGA3D_R16_FLOAT, H, 1, 1, 0, 38);
   Row(&t, SVGA3D_R32G32B32A32_UINT, UI, 4, 0, 2, 26);
   Row(&t, SVGA3D_R32G32B32_UINT, UI, 3, 0, 2, 27);
   Row(&t, SVGA3D_R32G32_UINT, UI, 2, 0, 2, 28);
   Row(&t, SVGA3D_R32_UINT, UI, 1, 0, 2, 29);
   Row(&t, SVGA3D_R32G32B32A32_SINT, I, 4, 0, 1, 30);
   Row(&t, SVGA3D_R32G32B32_SINT, I, 3, 0, 1, 31);
   Row(&t, SVGA3D_R32G32_SINT, I, 2, 0, 1, 32);
   Row(&t, SVGA3D_R32_SINT, I, 1, 0, 1, 33);
   Row(&t, SVGA3D_R16G16B16A16_UNORM, US, 4, 1, 0, 14);
   Row(&t, SVGA3D_V16U16, US, 2, 1, 0, 15);
   Row(&t, SVGA3D_G16R16, US, 2, 1, 0, 15);
   Row(&t, SVGA3D_R16G16_UNORM, US, 2, 1, 0, 15);
   Row(&t, SVGA3D_R16_UNORM, US, 1, 1, 0, 16);
   Row(&t, SVGA3D_A16B16G16R16, US, 4, 0, 2, 17);
   Row(&t, SVGA3D_R16G16B16A16_UINT, US, 4, 0, 2, 17);
   Row(&t, SVGA3D_R16G16_UINT, US, 2, 0, 2, 18);
   Row(&t, SVGA3D_R16_UINT, US, 1, 0, 2, 19);
   Row(&t, SVGA3D_R16G16B16A16_SNORM, S, 4, 1, 0, 20);
   Row(&t, SVGA3D_R16G16_SNORM, S, 2, 1, 0, 21);
   Row(&t, SVGA3D_R16_SNORM, S, 1, 1, 0, 22);
   Row(&t, SVGA3D_R16G16B16A16_SINT, S, 4, 0, 0, 23);
   // A legacy shader receives these integers converted to floats, through class 0 without
   // normalizing. A DX10 shader declares integer inputs and needs the integer class.
   t.rows[SVGA3D_R16G16B16A16_SINT].intClass[1] = 1;
   Row(&t, SVGA3D_R16G16_SINT, S, 2, 0, 0, 24);
   t.rows[SVGA3D_R16G16_SINT].intClass[1] = 1;
   Row(&t, SVGA3D_R16_SINT, S, 1, 0, 1, 25);
   Row(&t, SVGA3D_R8G8B8A8_UNORM, UB, 4, 1, 0, 2);
   Row(&t, SVGA3D_R8G8_UNORM, UB, 2, 1, 0, 3);
   Row(&t, SVGA3D_R8_UNORM, UB, 1, 1, 0, 4);
   Row(&t, SVGA3D_R8G8B8A8_UINT, UB, 4, 0, 0, 5);
   // As with the signed 16-bit formats, legacy layouts get plain floats from 0 to 255 and DX10
   // layouts get unsigned integers.
   t.rows[SVGA3D_R8G8B8A8_UINT].intClass[1] = 2;
   Row(&t, SVGA3D_R8G8_UINT, UB, 2, 0, 2, 6);
   Row(&t, SVGA3D_R8_UINT, UB, 1, 0, 2, 7);
   Row(&t, SVGA3D_R8G8B8A8_SNORM, B, 4, 1, 0, 8);
   Row(&t, SVGA3D_R8G8_SNORM, B, 2, 1, 0, 9);
   Row(&t, SVGA3D_R8_SNORM, B, 1, 1, 0, 10);
   Row(&t, SVGA3D_R8G8B8A8_SINT, B, 4, 0, 1, 11);
   Row(&t, SVGA3D_R8G8_SINT, B, 2, 0, 1, 12);
   Row(&t, SVGA3D_R8_SINT, B, 1, 0, 1, 13);
   return t;
}

const FormatTables &
Tables(void)
{
   // Built on the first call and constant from then on, so the references handed out stay valid.
   static const FormatTables tables = BuildTables();
   return tables;
}

GLSurface *
SurfaceOf(int32_t sid)
{
   // Surface n is kept in slot n + 1, which is why the upper bound is tested on the slot. Negative
   // ids mean no surface. A null result can also come from an empty slot, so callers have to
   // handle it.
   if (sid < 0 || glManager.surfaces == nullptr || (uint32_t)sid + 1 >= GLMANAGER_NUM_SURFACES) {
      return nullptr;
   }
   return glManager.surfaces[sid + 1];
}

/*
 * The buffer-texture view a surface keeps for the draw path, in `format`
 * over `elements` texels; replaced when its format no longer fits. Null
 * when the view cannot be made.
 */
GLTextureView *
EnsureBufferView(GLSurface *s, uint32_t format, uint32_t elements)
{
   GLTextureView *v = s->bufferTexView;
   // Only the format is compared, not the element count. Both callers derive the count from the
   // surface's width and the format, so a kept view fits as long as the width stays the same. A
   // surface holds one such view, so asking for another format destroys the earlier one.
   if (v != nullptr && v->requestedFormat == format) {
      return v;
   }
   if (v != nullptr) {
      GLTextureView_Destroy(v);
      s->bufferTexView = nullptr;
   }
   /* Creating the view binds its texture: keep unit 0's buffer binding as it was. */
   kesh_glActiveTexture(GL_TEXTURE0);
   // The query reports the binding of the active unit, so unit 0 has to be selected before it. It
   // is selected again after the view is made, so that the restore reaches unit 0 whichever unit
   // is active by then.
   GLint saved = 0;
   kesh_glGetIntegerv(GL_TEXTURE_BINDING_BUFFER, &saved);
   v = GLTextureView_CreateEx(GLVIEW_TYPE_SR, s->id, format, GLVIEW_DIM_BUFFER, 0, 0, 0, 0, 0,
                              elements, 0, 0, 0, 0, 0);
   kesh_glActiveTexture(GL_TEXTURE0);
   kesh_glBindTexture(GL_TEXTURE_BUFFER, (GLuint)saved);
   s->bufferTexView = v;
   return v;
}

// The value goes to the program in use, because glUniform1i takes no program argument, so program
// must be the current one. GL ignores location -1, which makes always harmless for a uniform the
// shader does not have. The longest name used, attr_divisor31, fits the buffer with room to spare.
void
SetUniform(uint32_t program, const char *format, uint32_t reg, int32_t value, bool always)
{
   char name[20];
   snprintf(name, sizeof name, format, reg);
   GLint loc = kesh_glGetUniformLocation(program, name);
   if (always || loc != -1) {
      kesh_glUniform1i(loc, value);
   }
}

// Throttles the warnings about failed views, and is shared by pulled attributes and the index
// buffer of patch input.
uint32_t viewFailures;

}  // namespace


// All four outputs are filled in even when the result is false, so a caller that ignores the
// result still reads defined values, with class 3 for an unusable format.
bool
GLDraw_GetVertexFormat(uint32_t format, bool dx10, uint32_t *type, uint32_t *count,
                       uint8_t *normalized, uint8_t *intClass)
{
   if (format >= SVGA3D_FORMAT_MAX) {
      *type = 0;
      *count = 0;
      *normalized = 0;
      *intClass = 3;
      return false;
   }
   const VertexFormatRow &r = Tables().rows[format];
   *type = r.type;
   *count = r.count;
   *normalized = r.normalized[dx10 ? 1 : 0];
   *intClass = r.intClass[dx10 ? 1 : 0];
   return *intClass != 3;
}


// The code is sent to the shader as attr_type. A result of 0 means there is no code, either
// because the format is out of range or because its row has none, as for R11G11B10_FLOAT.
uint32_t
GLDraw_PullingTypeCode(uint32_t format)
{
   return format < SVGA3D_FORMAT_MAX ? Tables().pullCodes[format] : 0;
}


// Sets up every element of the layout, either as a GL attribute or as a pulled register, and then
// turns attribute arrays on and off to match. False means the draw must be skipped. The program
// has to be in use already, since pulled registers set uniforms. The highestUnitInUse value is
// only ever raised, so the caller supplies its starting value.
bool
GLDraw_BindVertexInput(const Shim3DState *shim, const GLShaderProgram *program,
                       uint32_t startInstance, uint32_t highestTextureUnit,
                       uint32_t *highestUnitInUse, uint8_t *vertexPulling)
{
   GLDrawVAO *vao = &glManager.mainVAO;
   GLState_BindVertexArray(vao->name);
   const Shim3DElementLayout *layout = shim->elementLayout;
   const int32_t limit = glManager.maxVertexAttribs;
   uint32_t enabled = 0;
   *vertexPulling = 0;

   if (layout != nullptr) {
      bool dx10 = layout->definedByGuest != 0;
      bool pulled = false;
      const GLSurface *previous = nullptr;
      uint32_t count = layout->count < SHIM3D_MAX_ELEMENTS ? layout->count : SHIM3D_MAX_ELEMENTS;
      for (uint32_t i = 0; i < count; i++) {
         const Shim3DInputElement *e = &layout->elements[i];
         // The low byte holds the register, and 0xFF marks an element that has none.
         if ((e->inputRegister & 0xFF) == 0xFF) {
            continue;
         }
         uint32_t r = e->inputRegister & 0xFF;
         if (r >= 32) {
            continue;   /* no attribute location or pulled register exists past 31 */
         }
         const Shim3DVertexBuffer *vb = &shim->vertexBuffers[e->inputSlot % SHIM3D_MAX_VERTEX_BUFFERS];
         GLSurface *s = SurfaceOf(vb->surfaceId);
         if (s == nullptr) {
            // An element without a surface still needs a buffer to read from, so it gets the
            // shared zero buffer.
            GLState_BindBuffer(GLBUF_ARRAY, glManager.zeroBuffer);
         } else if (s != previous) {
            GLSurface_SyncSubresource(s, 0, 0);
            GLState_BindBuffer(GLBUF_ARRAY, s->glName);
         }
         // Neighboring elements often share a buffer, and this spares them a second sync and bind.
         // Null is stored as well, so a surface that follows the zero buffer is bound again.
         previous = s;

         uint32_t stride = (uint32_t)vb->stride;
         uint32_t offset = (uint32_t)vb->offset + e->alignedByteOffset;
         // The 64-bit comparison makes a negative guest stride, which has become a huge unsigned
         // number, fail here too.
         if ((int64_t)stride > (int64_t)glManager.maxVertexAttribStride) {
            static bool logged;
            if (!logged) {
               logged = true;
               Log_Warning("GLDraw: stride (%u) is larger than the HW limit(%d)!\n", stride,
                           glManager.maxVertexAttribStride);
            }
            return false;
         }

         bool perInstance = e->inputSlotClass == 1;
         bool nativeAttr = (int32_t)r < limit;
         /*
          * The generated shader adds the "baseInstance" uniform (the start
          * instance) to pulled per-instance reads itself; moving their
          * offset as well would count the start instance twice.
          */
         bool shaderAddsStart = !nativeAttr && !KESH_HAS(GL_ARB_shader_draw_parameters);
         // Without base instance support the start is applied by moving the data offset. A start
         // of 6 with a step rate of 2 and a stride of 16 moves it by 3 * 16 = 48 bytes. A step
         // rate of 0 never advances and would divide by zero.
         if (!KESH_HAS(GL_ARB_base_instance) && perInstance && e->instanceStepRate != 0 &&
             !shaderAddsStart) {
            offset += (startInstance / e->instanceStepRate) * stride;
         }
         uint32_t divisor = 0;
         // To GL a stride of 0 means tightly packed, not one value for all vertices. The largest
         // divisor holds the attribute on one element instead, and serves a step rate of 0 in the
         // same way.
         if (stride == 0) {
            divisor = 0xFFFFFFFFu;
         } else if (perInstance) {
            divisor = e->instanceStepRate != 0 ? e->instanceStepRate : 0xFFFFFFFFu;
         }

         // GL takes this packed type as a vertex attribute from version 4.4 on. The test comes
         // before the choice between native and pulled, so it stops both.
         if (e->format == SVGA3D_R11G11B10_FLOAT && !KeshGL_HasGLVersion(4, 4)) {
            static bool logged;
            if (!logged) {
               logged = true;
               Log_Warning("GLDraw: R11G11B10_FLOAT attribute not supported.\n");
            }
            return false;
         }

         if (nativeAttr) {
            uint32_t type, n;
            uint8_t norm, cls;
            GLDraw_GetVertexFormat(e->format, dx10, &type, &n, &norm, &cls);
            const void *ptr = (const void *)(uintptr_t)offset;
            // The integer call keeps the values as integers for the shader, while the other call
            // would turn them into floats.
            if (cls != 0 && cls != 3) {
               kesh_glVertexAttribIPointer(r, (GLint)n, type, (GLsizei)stride, ptr);
            } else {
               kesh_glVertexAttribPointer(r, (GLint)n, type, norm ? GL_TRUE : GL_FALSE,
                                          (GLsizei)stride, ptr);
            }
            // The divisor is part of the vertex array's state. The copy in vao lets unchanged
            // values be skipped, so both must be updated together.
            if (vao->divisors[r] != divisor) {
               kesh_glVertexAttribDivisorARB(r, divisor);
               vao->divisors[r] = divisor;
            }
            enabled |= 1u << r;
            continue;
         }

         pulled = true;
         // Pulled registers use the units above those the textures take, each with a fixed place.
         // With a highest unit of 5 and a limit of 16, register 18 gets unit 5 + 1 + 2 = 8.
         uint32_t unit = highestTextureUnit + 1 + (r - (uint32_t)limit);
         if (s != nullptr) {
            // The view shows the buffer as single bytes, so its element count is the width and the
            // stride and offset uniforms can stay in bytes. One view can then serve attributes of
            // different formats.
            GLTextureView *v = EnsureBufferView(s, SVGA3D_R8_UINT, s->width);
            if (v == nullptr) {
               /* Reading an unbound unit would give zeros where the guest has data. */
               Log_WarningThrottled(&viewFailures,
                                    "GLDraw: no buffer view for pulled attribute %u; draw "
                                    "skipped.\n", r);
               return false;
            }
            if (unit > *highestUnitInUse) {
               *highestUnitInUse = unit;
            }
            GLTextureView_BindToUnit(unit, v);
         }
         uint32_t prog = program->program;
         SetUniform(prog, "attr_S%u", r, (int32_t)unit, true);
         SetUniform(prog, "attr_stride%u", r, (int32_t)stride, false);
         SetUniform(prog, "attr_offset%u", r, (int32_t)offset, false);
         SetUniform(prog, "attr_type%u", r, (int32_t)GLDraw_PullingTypeCode(e->format), false);
         // The uniform is a signed int, so the "never advance" divisor is sent as the largest
         // positive value. A direct cast would make it -1.
         SetUniform(prog, "attr_divisor%u", r,
                    divisor == 0xFFFFFFFFu ? 0x7FFFFFFF : (int32_t)divisor, false);
      }
      if (pulled) {
         if (!KESH_HAS(GL_ARB_shader_draw_parameters)) {
            GLint loc = kesh_glGetUniformLocation(program->program, "baseInstance");
            kesh_glUniform1i(loc, (GLint)startInstance);
         }
         static bool logged;
         if (!logged) {
            logged = true;
            Log_Info("GLDraw: Shader has %d attributes, supported %d attributes!\n",
                     (int)layout->count, limit);
         }
         *vertexPulling = 1;
      }
   }

   // Only registers whose state differs from the last draw are touched: 0111 now and 0101 before
   // leaves 0010 to switch on. A null layout gives an empty mask, so arrays left enabled by the
   // last draw are disabled.
   uint32_t changed = enabled ^ vao->enabledMask;
   vao->enabledMask = enabled;
   for (uint32_t r = 0; r < 32 && changed != 0; r++) {
      if ((changed & (1u << r)) == 0 || (int32_t)r >= limit) {
         continue;
      }
      if (enabled & (1u << r)) {
         kesh_glEnableVertexAttribArray(r);
      } else {
         kesh_glDisableVertexAttribArray(r);
      }
   }
   return true;
}


// Gives a geometry shader without an input layout its vertices through an image and, for indexed
// draws, an index buffer texture. It does nothing unless the input state changed, so earlier
// bindings and uniforms stay in use. False means that the draw must be skipped.
bool
GLDraw_EmulatePatchInput(const Shim3DState *shim, uint32_t dirtyFlags,
                         const GLShaderProgram *program, uint32_t vertexCount, bool vertexPulling,
                         uint32_t highestTextureUnit, uint32_t highestImageUnit)
{
   const uint32_t kBits = SHIM3D_DIRTY_INPUT_ASSEMBLY | SHIM3D_DIRTY_ELEMENT_LAYOUT |
                          SHIM3D_DIRTY_TOPOLOGY;
   const GLShader *gs = program->key.shaders[2];
   if ((dirtyFlags & kBits) == 0 || gs == nullptr ||
       (gs->usage.flagsC & GLSL_C_GS_INPUT_NO_LAYOUT) == 0) {
      return true;
   }
   // The two schemes cannot share a draw: the index view would take the unit after the highest
   // texture unit, which is also the unit of the first pulled register.
   if (vertexPulling) {
      Log_Warning("GLDraw: More than %d vertex attributes can't be handled with patch "
                  "primitives in geometry shader.", glManager.maxVertexAttribs);
      return true;
   }
   static bool logged;
   if (!logged) {
      logged = true;
      Log_Info("GLDraw: Patch primitives are used in geometry shader.\n");
   }
   const GLShader *vs = program->key.shaders[0];
   uint64_t size = 1024;
   if (vertexCount != 0) {
      uint64_t outputs = vs != nullptr ? vs->usage.outputDeclCount : 0;
      // One entry per output of each vertex, with a floor of 0x100000. 1000 vertices with 12
      // outputs need 12000 and get 1048576, while 100000 vertices get 1200000. The product is made
      // in 64 bits and clamped below, so a huge draw cannot wrap to a small size.
      size = (uint64_t)vertexCount * outputs;
      if (size < 0x100000) {
         size = 0x100000;
      }
   }
   GLManagerRecreatePatchBufferAndView(size > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)size);

   uint32_t image = highestImageUnit + 1, unit = highestTextureUnit + 1;
   uint32_t indexCount = 0;
   GLTextureView *indexView = nullptr;
   GLSurface *ib = SurfaceOf(shim->indexBuffer.sid);
   if (ib != nullptr) {
      uint32_t format = shim->indexBuffer.format;
      // Counts the indices in the whole buffer, not just those of the draw: 4096 bytes of 16-bit
      // indices make 2048. With other formats the count is 0 and the draw is treated as not
      // indexed.
      indexCount = format == SVGA3D_R32_UINT ? ib->width >> 2
                   : format == SVGA3D_R16_UINT ? ib->width >> 1
                                                : 0;
      if (indexCount != 0) {
         // The view is made before the image and index bindings are changed, so a failure returns
         // with both as they were.
         indexView = EnsureBufferView(ib, format, indexCount);
         if (indexView == nullptr) {
            Log_WarningThrottled(&viewFailures,
                                 "GLDraw: no index buffer view for patch primitives; draw "
                                 "skipped.\n");
            return false;
         }
      }
   }
   kesh_glBindImageTexture(image, glManager.patchBufferTexture, 0, GL_FALSE, 0, GL_READ_WRITE,
                           GL_RGBA32F);
   if (indexView != nullptr) {
      GLTextureView_BindToUnit(unit, indexView);
   }
   uint32_t prog = program->program;
   // Input and output name the same image unit, which is why the image is bound for reading and
   // writing. The indexedDraw flag is sent even when it is 0, or a value from an earlier indexed
   // draw would remain in the program. The indexBuffer unit is sent only when there are indices.
   struct {
      const char *name;
      int32_t value;
      bool send;
   } const uniforms[4] = {
      {"inputImg", (int32_t)image, true},
      {"outputImg", (int32_t)image, true},
      {"indexedDraw", indexCount != 0 ? 1 : 0, true},
      {"indexBuffer", (int32_t)unit, indexCount != 0},
   };
   for (const auto &u : uniforms) {
      GLint loc = kesh_glGetUniformLocation(prog, u.name);
      if (u.send && loc != -1) {
         kesh_glUniform1i(loc, u.value);
      }
   }
   return true;
}
