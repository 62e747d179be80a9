/*
 * GLDrawSlots.cpp --
 *
 *    The GL backend's draw, dispatch and copy slots, what every draw does
 *    after its GL call (barriers for UAV writes, stream-output pause,
 *    attachment bookkeeping), and the renderer's fences with the check for
 *    a lost device.
 *
 *    Every slot runs on the thread that owns the GL renderer, under the GL
 *    lock, with the renderer's context current.
 */
#include <string.h>

#include "GLContext.h"
#include "GLDrawState.h"
#include "GLManager.h"
#include "GLRenderer.h"
#include "GLShaderURGOCommon.h"
#include "GLSurface.h"
#include "GLTexels.h"
#include "GLTextureView.h"
#include "keshGL.h"
#include "log.h"
#include "qel.h"
#include "qelMemMgr.h"
#include "svga3dSurface.h"

namespace {

// The PENDING_ bits have the same values as GL's barrier bits. PENDING_AFTER_WRITE leaves out 0x8,
// the texture-fetch bit, for use when that barrier has just been issued; PENDING_ALL keeps it in.
enum {
   PENDING_INDEX = 0x2,
   PENDING_INDIRECT = 0x40,
   PENDING_INDIRECT_STORAGE = 0x2000,
   PENDING_AFTER_WRITE = 0xFFF7,
   PENDING_ALL = 0xFFFF,
   DEVICE_LOST_EVENT = 0x10,
   TOPOLOGY_LINE_STRIP = 4,
   STREAM_VAO_ATTRIB = 0,
};

// The table is shifted by one, so id -1 reads entry 0 and id 5 reads entry 6. Smaller ids, or a
// table not yet created, give null.
GLSurface *
GLDrawSurface(int32_t sid)
{
   if (sid < -1 || glManager.surfaces == nullptr) {
      return nullptr;
   }
   return glManager.surfaces[sid + 1];
}


// The surface in the result may be null, as GLDrawSurface reports it; the face and mip are passed
// on unchecked.
GLSurfaceImage
GLDrawImage(const RenderOpsImageId *id)
{
   GLSurfaceImage image = {GLDrawSurface((int32_t)id->sid), id->face, id->mip};
   return image;
}


/* Moves `bit` of a surface's pending-barrier word into the barrier mask. */
void
GLDrawTakePending(GLSurface *s, uint32_t bit, uint32_t glBit, uint32_t *mask)
{
   // Clearing the bit makes one barrier serve all later uses of the same kind, until the next
   // shader write sets it again.
   if ((s->pendingBarriers & bit) != 0) {
      s->pendingBarriers &= ~bit;
      *mask |= glBit;
   }
}


/* Index type and byte shift of the context's index format. */
void
GLDrawIndexType(uint32_t format, uint32_t *type, uint32_t *shift)
{
   // The shift turns an index count into bytes: 10 indices are 20 bytes at 16 bits and 40 bytes at
   // 32 bits. Other formats count as single bytes.
   if (format == SVGA3D_R16_UINT) {
      *type = GL_UNSIGNED_SHORT;
      *shift = 1;
   } else if (format == SVGA3D_R32_UINT) {
      *type = GL_UNSIGNED_INT;
      *shift = 2;
   } else {
      *type = GL_UNSIGNED_BYTE;
      *shift = 0;
   }
}


/*
 * Binds the context's index buffer, or the default one; returns the byte
 * offset of the first index (`applyOffset`: the context's offset and the
 * start index count, which the indirect draw's arguments carry instead).
 */
uintptr_t
GLDrawBindIndexBuffer(const Shim3DState *shim, uint32_t startIndex, bool applyOffset,
                      uint32_t *type, uint32_t *mask)
{
   GLSurface *ib = GLDrawSurface(shim->indexBuffer.sid);
   if (ib == nullptr) {
      // The default buffer is read from its start as bytes, so neither the start index nor the
      // context's offset applies.
      GLState_BindBuffer(GLBUF_ELEMENT_ARRAY, glManager.zeroBuffer);
      *type = GL_UNSIGNED_BYTE;
      return 0;
   }
   uint32_t shift;
   GLDrawIndexType(shim->indexBuffer.format, type, &shift);
   GLState_BindBuffer(GLBUF_ELEMENT_ARRAY, ib->glName);
   GLDrawTakePending(ib, PENDING_INDEX, GL_ELEMENT_ARRAY_BARRIER_BIT, mask);
   // GL adds the first index from the indirect arguments itself, so those draws use offset 0 here.
   if (!applyOffset) {
      return 0;
   }
   // With offset 64, start index 10 and 16-bit indices this gives 64 + 20 = 84. The sum is made at
   // pointer width, so the shift does not overflow 32 bits on a 64-bit build.
   return (uintptr_t)shim->indexBuffer.offset + ((uintptr_t)startIndex << shift);
}


/* The vertex bias the shaders subtract for an indexed direct draw. */
int32_t
GLDrawBaseVertexBias(int32_t baseVertex)
{
   // For base vertex 100 the result is 0 or -100 when the draw-parameters extension works
   // correctly, and 100 or 0 otherwise. In each pair the first value applies when the driver's
   // vertex id already includes the base vertex.
   bool includes = glManager.quirks.vertexIDIncludesBaseVertex != 0;
   if (KESH_HAS(GL_ARB_shader_draw_parameters) && glManager.quirks.baseVertexCorrect) {
      return includes ? 0 : -baseVertex;
   }
   return includes ? baseVertex : 0;
}


/* The current program reads its draw parameters from shader storage. */
bool
GLDrawProgramReadsStorage(void)
{
   // A negative location means the linked program has no such uniform, which is how a program
   // without storage-fed parameters is recognised.
   const GLShaderProgram *p = glManager.currentProgram;
   return p != nullptr && p->locations[GLU_SSBO_PADDING] >= 0;
}


/* Draw prologue shared by the seven draw slots. */
void
GLDrawBegin(void)
{
   // Cleared before the state is sent, so a stipple choice made for an earlier draw cannot steer
   // this draw's program lookup. GLDraw_Draw sets it again when it wants the stipple variant.
   glManager.highQualityStipple = 0;
}


/* What every draw slot does last, drawn or not. */
void
GLDrawEnd(Shim3DState *shim)
{
   // Runs after failed draws too, so stream output is paused in either case; stateSent drops last.
   GLDraw_FinishDraw(shim);
   glDrawState.stateSent = 0;
}


/* Whether the strip can go as one point with all its positions in "pos". */
bool
GLDrawWantsStippledStrip(const Shim3DState *shim, uint32_t vertexCount, uint32_t startVertex)
{
   const Shim3DRenderStates *rs = &shim->rs;
   /* Only the program's stipple variant reads "pos": without it the strip draws as usual. */
   if (!rs->linePattern.enable || !glManager.cadLines || glManager.compatProfile) {
      return false;
   }
   // The vertex limit bounds how many positions go into the "pos" uniform array. The start vertex
   // must be 0 because the positions are read from the vertex buffer's own offset.
   if (shim->topology != TOPOLOGY_LINE_STRIP || rs->linePattern.pattern == 0 ||
       rs->lineWidth > 1.0f || (int64_t)vertexCount > glManager.stippleVerticesPerDraw ||
       startVertex != 0) {
      return false;
   }
   const Shim3DElementLayout *layout = shim->elementLayout;
   // A single three-float element with stride 12 means tightly packed positions, which can be
   // handed to glUniform3fv without repacking.
   if (layout == nullptr || layout->count != 1 ||
       layout->elements[0].format != SVGA3D_R32G32B32_FLOAT ||
       layout->elements[0].inputSlot != 0 || shim->vertexBuffers[0].stride != 12) {
      return false;
   }
   /* The positions are read on the CPU: the buffer must exist and hold them all. */
   const Shim3DVertexBuffer *vb = &shim->vertexBuffers[0];
   GLSurface *s = GLDrawSurface(vb->surfaceId);
   // Added in 64 bits so that a large count cannot wrap past the check. Offset 24 and 10 vertices
   // need 24 + 120 = 144 bytes.
   if (s == nullptr || vb->offset < 0 ||
       (uint64_t)(uint32_t)vb->offset + (uint64_t)vertexCount * 12 > s->width) {
      return false;
   }
   // Shader ids are shifted by one like surface ids, so id -1 reads entry 0.
   const GLShader *vs = glManager.shaders[shim->shaders[URGO_STAGE_VERT].id + 1];
   const GLShader *ps = glManager.shaders[shim->shaders[URGO_STAGE_FRAG].id + 1];
   // The vertex shader must declare inputs and outputs, since the first of each is examined below,
   // and the pixel shader must take no inputs that the replaced strip would have had to feed.
   if (vs == nullptr || ps == nullptr || vs->usage.inputDeclCount == 0 ||
       vs->usage.outputDeclCount == 0 || ps->usage.inputDeclCount != 0) {
      return false;
   }
   uint32_t in, out;
   // The declarations are compared as raw 32-bit words, and memcpy reads them without breaking
   // aliasing rules. Bits 8 to 13 and 16 to 23 must be zero in both the first input and the first
   // output.
   memcpy(&in, &vs->usage.inputs[0], sizeof in);
   memcpy(&out, &vs->usage.outputs[0], sizeof out);
   return ((in | out) & 0xFF3F00u) == 0;
}


/* One point carries the whole strip; a failure skips the draw. */
void
GLDrawStippledStrip(const Shim3DState *shim, uint32_t vertexCount)
{
   GLStreamBuffer *stream = &glManager.vertexStream;
   // The stream buffer is created on first use and kept for later strips.
   if (stream->name == 0 && !GLStreamBuffer_Init(stream, 4096)) {
      return;
   }
   uint32_t offset = 0;
   float *head = (float *)GLStreamBuffer_Map(stream, 8, &offset);
   if (head == nullptr) {
      return;
   }
   // The single vertex holds the strip's vertex count and a zero: 8 bytes, matching the two-float
   // attribute and the stride set below.
   head[0] = (float)vertexCount;
   head[1] = 0.0f;
   GLStreamBuffer_Unmap(stream, head);

   GLint pos = kesh_glGetUniformLocation(glManager.currentProgram->program, "pos");
   // The program in use has no "pos" uniform, so there is nowhere to put the positions and the
   // draw is dropped.
   if (pos < 0) {
      return;
   }
   const Shim3DVertexBuffer *vb = &shim->vertexBuffers[0];
   GLSurface *s = GLDrawSurface(vb->surfaceId);
   const float *positions =
      (const float *)GLSurfaceBuffer_Map(s, (uint32_t)vb->offset, vertexCount * 12, 1);
   if (positions == nullptr) {
      return;
   }
   // Acts on the program in use, which GLDrawSendState has set up. GL copies the values during the
   // call, so the buffer can be unmapped right after it.
   kesh_glUniform3fv(pos, (GLsizei)vertexCount, positions);
   GLSurfaceBuffer_Unmap(s, 1);

   GLDrawVAO *vao = &glManager.streamVAO;
   GLState_BindVertexArray(vao->name);
   // The element-array binding belongs to the vertex array object, so switching objects makes the
   // cached name wrong. This impossible name makes the next index buffer binding go through to GL.
   glBufferBindings.rows[GLBUF_ELEMENT_ARRAY].name = 0xFFFFFFFFu;
   GLState_BindBuffer(GLBUF_ARRAY, stream->name);
   // GL records the currently bound array buffer in the attribute, so the stream buffer has to be
   // bound first; the last argument is then a byte offset into it.
   kesh_glVertexAttribPointer(STREAM_VAO_ATTRIB, 2, GL_FLOAT, GL_FALSE, 8,
                              (const void *)(uintptr_t)offset);
   uint32_t want = 1u << STREAM_VAO_ATTRIB;
   // Only attributes whose state differs are touched. With enabledMask 5 and want 1 the difference
   // is 4, so attribute 2 is disabled and attribute 0 is left alone.
   for (uint32_t diff = vao->enabledMask ^ want, i = 0; diff != 0; i++, diff >>= 1) {
      if ((diff & 1) != 0) {
         if ((want >> i) & 1) {
            kesh_glEnableVertexAttribArray(i);
         } else {
            kesh_glDisableVertexAttribArray(i);
         }
      }
   }
   vao->enabledMask = want;
   kesh_glDrawArrays(GL_POINTS, 0, 1);
}


/* The argument surface of an indirect draw bound; null: no such surface. */
GLSurface *
GLDrawBindArguments(uint32_t argSid, uint32_t row, uint32_t *mask)
{
   // Row selects the draw or the dispatch target. A write still pending on the buffer adds the
   // command barrier, which the caller must issue before GL reads the arguments.
   GLSurface *args = GLDrawSurface((int32_t)argSid);
   if (args == nullptr) {
      return nullptr;
   }
   GLState_BindBuffer(row, args->glName);
   GLDrawTakePending(args, PENDING_INDIRECT, GL_COMMAND_BARRIER_BIT, mask);
   return args;
}


// A zero mask means no barrier is needed, so GL is not called.
void
GLDrawBarrier(uint32_t mask)
{
   if (mask != 0) {
      GLDraw_MemoryBarrier(mask);
   }
}


/* One cube-face attachment read back, as the cube-map view quirk needs after drawing. */
void
GLDrawReadBackCubeFace(GLTextureView *view)
{
   // The extent is that of the view's first mip, and each side stays at least 1: a 64 by 4 surface
   // at mip 3 gives 8 by 1, since 4 >> 3 would be 0.
   uint32_t mip = view->firstMip;
   const GLSurface *s = view->surface;
   SVGA3dSize size = {s->width >> mip, s->height >> mip, 1};
   size.width = size.width ? size.width : 1;
   size.height = size.height ? size.height : 1;
   uint32_t storage = GLSurface_GetStorageFormat(view->requestedFormat, false);
   const SVGA3dSurfaceDesc *desc = &g_SVGA3dSurfaceDescs[storage < SVGA3D_FORMAT_MAX ? storage : 0];
   uint32_t bytes = SVGA3dSurface_CalcImageSize(desc, &size, 0);
   // The pixels are thrown away; the read itself is what the quirk needs. If memory is short the
   // read is skipped and the draw stands as it is.
   void *scratch = QELMemMgr_TryAlloc(QELMemKind_GLRenderer, bytes ? bytes : 1);
   if (scratch == nullptr) {
      return;
   }
   GLSurfaceFormatDesc gl;
   GLManagerUtil_SurfaceFormatToGL(storage, GLFMT_VARIANT_PLAIN, &gl);
   // This binding goes straight to GL, past the unit tracking, so all stages are marked below and
   // the next draw binds its textures again.
   kesh_glActiveTexture(GL_TEXTURE0);
   kesh_glBindTexture(GL_TEXTURE_2D, view->glName);
   Shim3DDirtyState *d = &glManager.dirtyState;
   d->flags |= SHIM3D_DIRTY_SHADER_RESOURCES | SHIM3D_DIRTY_SAMPLERS;
   for (Shim3DStageDirtyMasks &st : d->stages) {
      st.samplers = 0xFFFF;
      st.resources[0] = st.resources[1] = ~0ull;
   }
   GLState_SetPackRowLength(size.width);
   // With a pack buffer bound, GL would take the scratch pointer as an offset into that buffer
   // instead of an address.
   if (glBufferBindings.rows[GLBUF_PIXEL_PACK].name != 0) {
      GLState_BindBuffer(GLBUF_PIXEL_PACK, 0);
   }
   // Level 0 counts from the start of the view, which is the surface mip whose size was computed
   // above.
   kesh_glGetTexImage(GL_TEXTURE_2D, 0, gl.pixelFormat, gl.pixelType, scratch);
   QELMemMgr_Free(QELMemKind_GLRenderer, scratch);
}


bool
GLDrawHasTexture(const GLSurface *s)
{
   return (s->storageFlags & STORAGE_TEXTURE) != 0;
}

}  // namespace


/* ---------------------------------------------------------------------- */
/* Shared steps.                                                           */

bool
GLDraw_PrepareContext(uint32_t cid, Shim3DState *shim, Shim3DDirtyState *dirty)
{
   // Context step for copies and other work outside draws. Unlike the draw path it accepts a null
   // dirty block and does not reset the block it merges. False means predication holds the
   // operation back, and the caller must do nothing.
   if ((int32_t)cid == glContextMux.currentId) {
      if (dirty != nullptr && dirty->flags != 0) {
         Shim3D_MergeDirtyState(dirty, &glManager.dirtyState);
      }
   } else {
      GLRenderer_SwitchContext((int32_t)cid, shim, &glManager.dirtyState);
   }
   return GLDraw_UpdatePredication(shim, false);
}


void
GLDraw_MemoryBarrier(uint32_t bits)
{
   kesh_glMemoryBarrier(bits);
}


void
GLDraw_BindIndirectArgsBuffer(uint32_t buffer, uint32_t offset)
{
   // Storage ranges must start at a multiple of the driver's alignment, so the offset is rounded
   // down and the shader skips the rest, counted in 4-byte words. With alignment 256 and offset
   // 276, r is 20, the uniform is 5, and the range starts at 256 and is 36 bytes long.
   uint32_t a = glManager.ssboOffsetAlignment > 0 ? (uint32_t)glManager.ssboOffsetAlignment : 1;
   uint32_t r = offset % a;
   // Callers check GLDrawProgramReadsStorage first, so a program with this uniform is current
   // here.
   GLint loc = glManager.currentProgram->locations[GLU_SSBO_PADDING];
   kesh_glUniform1i(loc, (GLint)(r / 4));
   kesh_glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 0, buffer, (GLintptr)(offset - r),
                          (GLsizeiptr)(r + 16));
}


void
GLDraw_FinishUAVWrites(int32_t firstSlot, void *const *views)
{
   // Takes the written slots from the current program, so it must run before another program
   // replaces the one that did the writing. Without UAVs there is nothing to mark and no barrier
   // to issue.
   const GLShaderProgram *p = glManager.currentProgram;
   uint64_t mask = p != nullptr ? p->uavMask : 0;
   if (mask == 0) {
      return;
   }
   GLContextMuxCtx *ctx = GLContextMux_Current();
   // Lets the context know that resources changed, so that pending barriers are looked at again.
   if (ctx != nullptr) {
      ctx->resourcesWritten = 1;
      ctx->barrierRecheck = 1;
   }
   GLSurface *written[SHIM3D_NUM_UA_VIEWS];
   uint32_t count = 0, bindFlags = 0;
   for (uint32_t s = 0; s < SHIM3D_NUM_UA_VIEWS; s++) {
      if (((mask >> s) & 1) == 0) {
         continue;
      }
      /* Slots below the first bound one, or past the array, hold no view. */
      int64_t index = (int64_t)s - firstSlot;
      if (firstSlot < 0 || index < 0 || index >= SHIM3D_NUM_UA_VIEWS) {
         continue;
      }
      GLTextureView *view = (GLTextureView *)views[index];
      if (view == nullptr) {
         continue;
      }
      // A view with neither a GL name nor a copy of its own works on the surface's storage, so its
      // first mip is named as written. Otherwise the mip is passed as 0.
      bool sharesSurface = view->glName == 0 && view->copySurface == nullptr;
      GLTextureView_MarkWritten(view, sharesSurface ? view->firstMip : 0);
      // Other kinds of use get their barrier only when the surface is next used that way;
      // GLDrawTakePending does this for index and argument buffers.
      view->surface->pendingBarriers = PENDING_AFTER_WRITE;
      bindFlags |= view->surface->bindFlags;
      written[count++] = view->surface;
   }
   // These barriers are issued at once for every shader write. The atomic-counter, uniform and
   // texture-fetch bits join only if the program has counters or a written surface can be bound
   // that way.
   uint32_t bits = GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_PIXEL_BUFFER_BARRIER_BIT |
                   GL_TEXTURE_UPDATE_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT;
   if (p->uavCounterMask != 0) {
      bits |= GL_ATOMIC_COUNTER_BARRIER_BIT;
   }
   if (bindFlags & GLSURF_BIND_CB) {
      bits |= GL_UNIFORM_BARRIER_BIT;
   }
   if (bindFlags & GLSURF_BIND_SR) {
      bits |= GL_TEXTURE_FETCH_BARRIER_BIT;
   }
   kesh_glMemoryBarrier(bits);
   // No fetch barrier was issued, so the texture-fetch bit left out by PENDING_AFTER_WRITE has to
   // stay pending on the written surfaces.
   if ((bits & GL_TEXTURE_FETCH_BARRIER_BIT) == 0) {
      for (uint32_t i = 0; i < count; i++) {
         written[i]->pendingBarriers = PENDING_ALL;
      }
   }
}


// Shared end of a draw: UAV writes are made visible first, then stream output is paused so that GL
// work between draws is not captured. The next draw takes it up again through
// GLStreamOut_BeginDraw.
void
GLDraw_FinishDraw(Shim3DState *shim)
{
   GLDraw_FinishUAVWrites(shim->firstUASlot, shim->uaViews);
   GLContextMuxCtx *ctx = GLContextMux_Current();
   if (ctx != nullptr) {
      GLStreamOut_Pause(ctx);
   }
}


// Runs after the GL call while the draw's attachments are still recorded in
// glManager.attachedViews.
void
GLDraw_AfterDraw(void)
{
   GLFBO_MarkAttachmentsWritten();
   uint32_t copyMask = glDrawState.postDrawCopyMask;
   // The copy mask has one bit per attachment slot. A slot whose view has no GL texture of its own
   // is passed over, as there is nothing to read from.
   if (glManager.quirks.cubeMapTextureViewBug && copyMask != 0) {
      for (uint32_t slot = 0; slot < GLDRAW_NUM_SLOTS; slot++) {
         GLTextureView *v = glManager.attachedViews[slot];
         if (((copyMask >> slot) & 1) != 0 && v != nullptr && v->glName != 0) {
            GLDrawReadBackCubeFace(v);
         }
      }
   }
   // Undoes the discard chosen in GLDrawSendState, so that clears and blits that follow are not
   // thrown away. The shadow avoids a GL call when rasterization was left on.
   if (!glStateShadow.rasterizationOn) {
      GLState_SetRasterization(true);
   }
}


void
GLDraw_CheckDeviceLost(void)
{
   /* A driver without the entry has no reset status to report. */
   if (!glManager.resetRecovery || glManager.deviceLost ||
       kesh_glGetGraphicsResetStatus == nullptr) {
      return;
   }
   // All three reset kinds are handled alike. Setting deviceLost makes later calls return early,
   // so the warning and the event are sent once for as long as the flag stays set.
   GLenum status = kesh_glGetGraphicsResetStatus();
   if (status == GL_GUILTY_CONTEXT_RESET || status == GL_INNOCENT_CONTEXT_RESET ||
       status == GL_UNKNOWN_CONTEXT_RESET) {
      (void)kesh_glGetError();
      Log_Warning("-- OpenGL Device Lost: (%x) -- \n", status);
      QEL_PostPendingEvents(DEVICE_LOST_EVENT);
      glManager.deviceLost = 1;
   }
}


/* ---------------------------------------------------------------------- */
/* Draws.                                                                  */

int32_t
GLDraw_Draw(uint32_t cid, Shim3DState *shim, Shim3DDirtyState *dirty, uint32_t vertexCount,
            uint32_t startVertex)
{
   GLDrawBegin();
   // GL takes the first vertex as a signed number, so values from 0x80000000 up are refused before
   // any state is sent.
   if ((int32_t)startVertex < 0) {
      return 0;
   }
   // Decided before the state is sent, because the program lookup inside GLDrawSendState has to
   // see the flag to choose the stipple variant.
   bool stipple = GLDrawWantsStippledStrip(shim, vertexCount, startVertex);
   glManager.highQualityStipple = stipple;
   uint32_t mask = 0;
   if (GLDrawSendState(cid, shim, dirty, false, 0, (int32_t)startVertex, vertexCount, 0,
                       &mask)) {
      // Issued after all bindings are made and before GL reads from them.
      GLDrawBarrier(mask);
      if (stipple) {
         GLDrawStippledStrip(shim, vertexCount);
      } else {
         kesh_glDrawArrays(GLStreamOut_PrimitiveMode(shim->topology), (GLint)startVertex,
                           (GLsizei)vertexCount);
      }
      GLDraw_AfterDraw();
   }
   GLDrawEnd(shim);
   return 0;
}


int32_t
GLDraw_DrawIndexed(uint32_t cid, Shim3DState *shim, Shim3DDirtyState *dirty, uint32_t indexCount,
                   uint32_t startIndex, int32_t baseVertex)
{
   GLDrawBegin();
   uint32_t mask = 0;
   if (GLDrawSendState(cid, shim, dirty, true, 0, GLDrawBaseVertexBias(baseVertex), indexCount,
                       0, &mask)) {
      uint32_t type;
      // Comes after the state is sent, since the index binding belongs to the vertex array bound
      // by then. It may also add a bit to the mask, so the barrier has to wait for it.
      uintptr_t offset = GLDrawBindIndexBuffer(shim, startIndex, true, &type, &mask);
      GLDrawBarrier(mask);
      kesh_glDrawElementsBaseVertex(GLStreamOut_PrimitiveMode(shim->topology),
                                    (GLsizei)indexCount, type, (const void *)offset, baseVertex);
      GLDraw_AfterDraw();
   }
   GLDrawEnd(shim);
   return 0;
}


int32_t
GLDraw_DrawInstanced(uint32_t cid, Shim3DState *shim, Shim3DDirtyState *dirty,
                     uint32_t vertexCount, uint32_t instanceCount, uint32_t startVertex,
                     uint32_t startInstance)
{
   GLDrawBegin();
   if ((int32_t)startVertex < 0) {
      return 0;
   }
   uint32_t mask = 0;
   // The start vertex goes in as the vertex bias, and the count covers all instances.
   if (GLDrawSendState(cid, shim, dirty, false, startInstance, (int32_t)startVertex,
                       vertexCount * instanceCount, 0, &mask)) {
      GLDrawBarrier(mask);
      GLenum mode = GLStreamOut_PrimitiveMode(shim->topology);
      if (KESH_HAS(GL_ARB_base_instance)) {
         kesh_glDrawArraysInstancedBaseInstance(mode, (GLint)startVertex, (GLsizei)vertexCount,
                                                (GLsizei)instanceCount, startInstance);
      } else {
         /* The vertex input emulates the start instance. */
         kesh_glDrawArraysInstancedARB(mode, (GLint)startVertex, (GLsizei)vertexCount,
                                       (GLsizei)instanceCount);
      }
      GLDraw_AfterDraw();
   }
   GLDrawEnd(shim);
   return 0;
}


namespace {

/*
 * An indirect draw, indexed or not. A program that reads its draw
 * parameters from storage gets the argument buffer bound there, except an
 * indexed draw where GL hands those parameters to the shader itself.
 */
void
GLDrawIndirect(uint32_t cid, Shim3DState *shim, Shim3DDirtyState *dirty, uint32_t argSid,
               uint32_t offset, bool indexed)
{
   GLDrawBegin();
   uint32_t mask = 0;
   // The vertex count is known only to the GPU, so the state step gets 0 for it. The draw kind, 2
   // for indexed and 1 for not, takes part in choosing the program.
   if (GLDrawSendState(cid, shim, dirty, indexed, 0, 0, 0, indexed ? 2 : 1, &mask)) {
      GLSurface *args = GLDrawBindArguments(argSid, GLBUF_DRAW_INDIRECT, &mask);
      if (args != nullptr) {
         // Evaluated after the state is sent, because it looks at the program chosen for this
         // draw.
         bool storage = GLDrawProgramReadsStorage() &&
                        !(indexed && KESH_HAS(GL_ARB_shader_draw_parameters));
         uint32_t type = 0;
         if (indexed) {
            (void)GLDrawBindIndexBuffer(shim, 0, false, &type, &mask);
         }
         if (storage) {
            // The same buffer is now both draw arguments and shader storage. Each use has its own
            // pending bit, so both have to be taken before the barrier.
            GLDraw_BindIndirectArgsBuffer(args->glName, offset);
            GLDrawTakePending(args, PENDING_INDIRECT_STORAGE, GL_SHADER_STORAGE_BARRIER_BIT,
                              &mask);
         }
         GLDrawBarrier(mask);
         GLenum mode = GLStreamOut_PrimitiveMode(shim->topology);
         // With a buffer bound to the indirect target, GL reads this pointer as a byte offset into
         // it.
         const void *at = (const void *)(uintptr_t)offset;
         if (indexed) {
            kesh_glDrawElementsIndirect(mode, type, at);
         } else {
            kesh_glDrawArraysIndirect(mode, at);
         }
         if (storage) {
            // Clears the general storage binding; the range at indexed binding point 0 is separate
            // GL state and is not changed by this call.
            kesh_glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
         }
      }
      GLDraw_AfterDraw();
   }
   GLDrawEnd(shim);
}

}  // namespace


int32_t
GLDraw_DrawInstancedIndirect(uint32_t cid, Shim3DState *shim, Shim3DDirtyState *dirty,
                             uint32_t argSid, uint32_t offset)
{
   GLDrawIndirect(cid, shim, dirty, argSid, offset, false);
   return 0;
}


int32_t
GLDraw_DrawIndexedInstanced(uint32_t cid, Shim3DState *shim, Shim3DDirtyState *dirty,
                            uint32_t indexCount, uint32_t instanceCount, uint32_t startIndex,
                            int32_t baseVertex, uint32_t startInstance)
{
   GLDrawBegin();
   uint32_t mask = 0;
   if (GLDrawSendState(cid, shim, dirty, true, startInstance, GLDrawBaseVertexBias(baseVertex),
                       indexCount * instanceCount, 0, &mask)) {
      uint32_t type;
      // The base vertex is not part of this offset: GL adds it to each index after fetching, and
      // GLDrawBaseVertexBias has already told the shaders about it.
      uintptr_t offset = GLDrawBindIndexBuffer(shim, startIndex, true, &type, &mask);
      GLDrawBarrier(mask);
      GLenum mode = GLStreamOut_PrimitiveMode(shim->topology);
      if (KESH_HAS(GL_ARB_base_instance)) {
         kesh_glDrawElementsInstancedBaseVertexBaseInstance(
            mode, (GLsizei)indexCount, type, (const void *)offset, (GLsizei)instanceCount,
            baseVertex, startInstance);
      } else {
         // GL gets no start instance here; GLDraw_BindVertexInput received it and builds it into
         // the vertex input instead.
         kesh_glDrawElementsInstancedBaseVertex(mode, (GLsizei)indexCount, type,
                                                (const void *)offset, (GLsizei)instanceCount,
                                                baseVertex);
      }
      GLDraw_AfterDraw();
   }
   GLDrawEnd(shim);
   return 0;
}


int32_t
GLDraw_DrawIndexedInstancedIndirect(uint32_t cid, Shim3DState *shim, Shim3DDirtyState *dirty,
                                    uint32_t argSid, uint32_t offset)
{
   GLDrawIndirect(cid, shim, dirty, argSid, offset, true);
   return 0;
}


// The vertex count comes from earlier stream output rather than from the caller, so zeros go to
// the state step and GLStreamOut_DrawAuto issues the draw.
int32_t
GLDraw_DrawAuto(uint32_t cid, Shim3DState *shim, Shim3DDirtyState *dirty)
{
   GLDrawBegin();
   uint32_t mask = 0;
   if (GLDrawSendState(cid, shim, dirty, false, 0, 0, 0, 0, &mask)) {
      GLDrawBarrier(mask);
      GLStreamOut_DrawAuto(shim);
      GLDraw_AfterDraw();
   }
   GLDrawEnd(shim);
   return 0;
}


/* ---------------------------------------------------------------------- */
/* Dispatches.                                                             */

void
GLDraw_Dispatch(uint32_t cid, Shim3DState *shim, Shim3DDirtyState *dirty, uint32_t x,
                uint32_t y, uint32_t z)
{
   // The stipple flag belongs to line draws and must not reach the program lookup of a dispatch.
   glManager.highQualityStipple = 0;
   if (GLDraw_SendComputeState(cid, shim, dirty)) {
      kesh_glDispatchCompute(x, y, z);
      // Compute views start at slot 0. The writes are recorded only if the dispatch really ran,
      // while stateSent is dropped in both cases.
      GLDraw_FinishUAVWrites(0, shim->computeUAViews);
   }
   glDrawState.stateSent = 0;
}


void
GLDraw_DispatchIndirect(uint32_t cid, Shim3DState *shim, Shim3DDirtyState *dirty,
                        uint32_t argSid, uint32_t offset)
{
   glManager.highQualityStipple = 0;
   if (GLDraw_SendComputeState(cid, shim, dirty)) {
      uint32_t mask = 0;
      // A missing argument surface skips the dispatch and its write tracking, but the compute
      // state stays sent.
      if (GLDrawBindArguments(argSid, GLBUF_DISPATCH_INDIRECT, &mask) != nullptr) {
         GLDrawBarrier(mask);
         kesh_glDispatchComputeIndirect((GLintptr)offset);
         GLDraw_FinishUAVWrites(0, shim->computeUAViews);
      }
   }
   glDrawState.stateSent = 0;
}


/* ---------------------------------------------------------------------- */
/* Copies.                                                                 */

void
GLDraw_CopyRegion(uint32_t cid, Shim3DState *shim, Shim3DDirtyState *dirty,
                  const RenderOpsImageId *srcId, const RenderOpsImageId *dstId,
                  const SVGA3dCopyBox *box, uint8_t intraSurface)
{
   // A cid of -1 means the caller works without a context; shim and dirty are not touched then and
   // may be null.
   if (cid != (uint32_t)-1 && !GLDraw_PrepareContext(cid, shim, dirty)) {
      return;
   }
   GLSurfaceImage src = GLDrawImage(srcId), dst = GLDrawImage(dstId);
   // Copies inside one image take the destination from the box alone, so dst is unused. Textures
   // other than 3D are copied directly, the rest through the generic path, which works from the
   // image id.
   if (intraSurface) {
      if (GLDrawHasTexture(src.surface) && src.surface->dimension != GLSURF_DIM_3D) {
         GLSurface_CopyWithinSubresource(src.surface, src.face, src.mip, box);
      } else {
         QELRenderOps_GenericIntraSurfaceCopy(&glRenderOps, srcId, box);
      }
   } else if (src.surface->dimension == GLSURF_DIM_BUFFER) {
      // Buffers have one dimension, so only the x positions and the width of the box count.
      GLSurfaceBuffer_CopyRange(src.surface, dst.surface, box->srcx, box->x, box->w);
   } else if (src.surface->glFormat.copyClass != dst.surface->glFormat.copyClass) {
      // GL copies texels directly only between formats of the same class, so differing classes go
      // through a blit.
      GLSurface_Blt(&src, &dst, box);
   } else {
      // Both boxes take their size from the one copy box, so no scaling takes place.
      SVGA3dBox sb = {box->srcx, box->srcy, box->srcz, box->w, box->h, box->d};
      SVGA3dBox db = {box->x, box->y, box->z, box->w, box->h, box->d};
      GLSurface_CopyRegion(&src, &dst, &sb, &db);
   }
}


void
GLDraw_CopySurface(uint32_t cid, Shim3DState *shim, Shim3DDirtyState *dirty, uint32_t srcSid,
                   uint32_t dstSid)
{
   if (GLDraw_PrepareContext(cid, shim, dirty)) {
      GLSurface_CopyWhole(GLDrawSurface((int32_t)srcSid), GLDrawSurface((int32_t)dstSid));
   }
}


void
GLDraw_CopySurfaceRaw(uint32_t cid, Shim3DState *shim, Shim3DDirtyState *dirty, uint32_t srcSid,
                      uint32_t dstSid)
{
   // Raw copies take the same path as ordinary ones, predication check included.
   GLDraw_CopySurface(cid, shim, dirty, srcSid, dstSid);
}


void
GLDraw_CopyRegionToPoint(uint32_t cid, Shim3DState *shim, Shim3DDirtyState *dirty,
                         const RenderOpsImageId *srcId, const RenderOpsImageId *dstId,
                         const SVGA3dBox *srcBox, const SVGA3dBox *dstBox)
{
   // Source and destination have separate boxes here, so their sizes may differ, unlike in
   // GLDraw_CopyRegion.
   if (GLDraw_PrepareContext(cid, shim, dirty)) {
      GLSurfaceImage src = GLDrawImage(srcId), dst = GLDrawImage(dstId);
      GLSurface_CopyRegion(&src, &dst, srcBox, dstBox);
   }
}


void
GLDraw_ResolveCopy(uint32_t cid, Shim3DState *shim, Shim3DDirtyState *dirty,
                   const RenderOpsImageId *src, const RenderOpsImageId *dst, uint32_t)
{
   // The last parameter is unnamed because the resolve does not use it. The work is left to the
   // variant that needs no context.
   if (GLDraw_PrepareContext(cid, shim, dirty)) {
      GLManager_ResolveCopyNoContext(src, dst);
   }
}


void
GLDraw_GenerateMipmaps(uint32_t cid, Shim3DState *shim, Shim3DDirtyState *dirty, void *view,
                       uint32_t filter)
{
   if (GLDraw_PrepareContext(cid, shim, dirty)) {
      // The view is read at once to find its surface, so callers must pass a valid one.
      GLTextureView *v = (GLTextureView *)view;
      GLSurface_GenerateMipmaps(v, v->surface, filter);
   }
}


void
GLDraw_TransferFromBuffer(uint32_t cid, Shim3DState *shim, Shim3DDirtyState *dirty,
                          uint32_t srcSid, uint32_t offset, uint32_t rowPitch,
                          uint32_t slicePitch, const RenderOpsImageId *dst, const SVGA3dBox *box)
{
   if (GLDraw_PrepareContext(cid, shim, dirty)) {
      GLManager_TransferFromBuffer(srcSid, offset, rowPitch, slicePitch, dst, box);
   }
}


// The part that needs no guest context, so it can be called directly when there is no shim state
// to merge.
void
GLManager_TransferFromBuffer(uint32_t srcSid, uint32_t offset, uint32_t rowPitch,
                             uint32_t slicePitch, const RenderOpsImageId *dstId,
                             const SVGA3dBox *box)
{
   GLSurfaceImage dst = GLDrawImage(dstId);
   GLSurface_TransferFromBuffer(GLDrawSurface((int32_t)srcSid), offset, rowPitch, slicePitch,
                                &dst, box);
}


void
GLManager_CopyRegionNoContext(const RenderOpsImageId *src, const RenderOpsImageId *dst,
                              const SVGA3dCopyBox *box)
{
   // The null state is allowed because the id -1 makes GLDraw_CopyRegion skip the context step.
   // The final 0 says that source and destination are separate images.
   GLDraw_CopyRegion((uint32_t)-1, nullptr, nullptr, src, dst, box, 0);
}


/* ---------------------------------------------------------------------- */
/* Fences.                                                                 */

uint64_t
GLDraw_CreateFence(void)
{
   GLsync fence = kesh_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
   // GLDraw_PollFence does not flush, so without this the fence could sit in the client's queue
   // and polling might not see it signalled.
   kesh_glFlush();
   return (uint64_t)(uintptr_t)fence;
}


void
GLDraw_WaitFence(uint64_t fence)
{
   GLsync sync = (GLsync)(uintptr_t)fence;
   // Waits in steps of 1,000,000 ns, or 1 ms. Any result other than a timeout ends the loop, a
   // failed wait included, so a lost device does not hang here and is looked for right after.
   while (kesh_glClientWaitSync(sync, GL_SYNC_FLUSH_COMMANDS_BIT, 1000000) ==
          GL_TIMEOUT_EXPIRED) {
   }
   // The wait consumes the fence, so the handle must not be waited on or polled again.
   kesh_glDeleteSync(sync);
   GLDraw_CheckDeviceLost();
}


bool
GLDraw_PollFence(uint64_t fence)
{
   GLsync sync = (GLsync)(uintptr_t)fence;
   // Starting from 0 makes a query that writes nothing count as not yet signalled.
   GLint value = 0;
   kesh_glGetSynciv(sync, GL_SYNC_STATUS, 1, nullptr, &value);
   if (value == GL_SIGNALED) {
      // A true result also deletes the fence, so the caller must drop the handle then; after false
      // it remains valid for another poll or a wait.
      kesh_glDeleteSync(sync);
      return true;
   }
   return false;
}
