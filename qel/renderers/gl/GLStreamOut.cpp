/*
 * GLStreamOut.cpp --
 *
 *    Stream output on GL transform feedback: the packed and sorted form of
 *    a guest declaration, the capture that lasts one draw, and each target
 *    buffer's write offset, which stays in a stream-output statistics
 *    query until somebody needs it, so that nothing is read back when a
 *    capture ends.
 */

#include "GLContext.h"

#include <string.h>

#include "keshGL.h"
#include "log.h"
#include "qelMemMgr.h"
#include "vm_assert.h"

namespace {

// Local values for the feedback target, the feedback buffer binding and the invalid-enum code. The
// last one also marks a buffer whose soPrimitive holds no draw mode.
enum {
   GL_TRANSFORM_FEEDBACK_ENUM = 0x8E22,
   GL_TRANSFORM_FEEDBACK_BUFFER_ENUM = 0x8C8E,
   GL_INVALID_ENUM_VALUE = 0x500,
};

// The surface table is shifted by one place: id 0 lives at index 1, so the highest accepted id is
// GLMANAGER_NUM_SURFACES - 2. Negative ids and a table that does not exist yet give nullptr, which
// callers take as "no buffer bound".
inline GLSurface *
SurfaceOf(int32_t id)
{
   if (glManager.surfaces == nullptr || id < 0 || id >= GLMANAGER_NUM_SURFACES - 1) {
      return nullptr;
   }
   return glManager.surfaces[id + 1];
}

// The context on which the buffer's pending query was made, or nullptr when no count is pending.
// The pointer carries a reference, taken in GLStreamOut_Pause and given back in ClearBufferQuery.
inline GLContextMuxCtx *
BufferCtx(const GLSurface *buffer)
{
   return (GLContextMuxCtx *)buffer->streamOutCtx;
}

/* The resets after a buffer's pending count is resolved or dropped. */
void
ClearBufferQuery(GLSurface *buffer)
{
   // The pointer is read before the field is cleared, because the reference behind it is dropped
   // last. The caller must have destroyed the query already, since its id is lost here.
   GLContextMuxCtx *ctx = BufferCtx(buffer);
   buffer->streamOutCtx = nullptr;
   buffer->soQuery = GLQUERY_NONE;
   buffer->soPrimitive = GL_INVALID_ENUM_VALUE;
   buffer->soStream = 0xFF;
   GLContextMux_ReleaseCtx(ctx);
}

// Binding an indexed feedback target in GL also changes the generic binding of the same kind. The
// cached row is therefore set to 0 together with the call; otherwise the cache would still name
// the old buffer and a later bind could be skipped wrongly.
void
BindNoTarget(uint32_t index)
{
   glBufferBindings.rows[GLBUF_TRANSFORM_FEEDBACK].name = 0;
   kesh_glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER_ENUM, index, 0);
}

}  // namespace


// Counts the set bits among the low four, so mask 0xB gives 3 components.
uint32_t
GLStreamOut_ComponentCount(const GLStreamOutEntry *entry)
{
   return (uint32_t)__builtin_popcount(entry->mask & 0xF);
}


// Bytes that one vertex takes in the given entries, at 4 bytes per component. Two entries with
// masks 0xF and 0x3 give 4 * 6 = 24; an empty list gives 0.
uint32_t
GLStreamOut_EntriesSize(const GLStreamOutEntry *entries, uint32_t count)
{
   uint32_t components = 0;
   for (uint32_t i = 0; i < count; i++) {
      components += GLStreamOut_ComponentCount(&entries[i]);
   }
   return 4 * components;
}


// Builds a declaration with one reference, owned by the caller. It merges neighbouring elements,
// renumbers the used slots and streams without gaps, and stores the entries twice, ordered by
// stream and by buffer. `strides` is indexed by guest slot and may be null. Too many elements, or
// a slot or stream above 3, give nullptr before anything is allocated.
GLStreamOut *
GLStreamOut_Define(uint32_t elementCount, uint32_t strideCount, uint32_t rasterizedStream,
                   const uint32_t *strides, const GLStreamOutElement *elements)
{
   (void)strideCount;
   if (elementCount > GLSTREAMOUT_MAX_ELEMENTS) {
      return nullptr;
   }
   /* Slots and streams index four-place tables. */
   for (uint32_t i = 0; i < elementCount; i++) {
      if (elements[i].outputSlot > 3 || elements[i].stream > 3) {
         return nullptr;
      }
   }
   GLStreamOut *so = (GLStreamOut *)QELMemMgr_Calloc(QELMemKind_GLStreamOut, 1, sizeof *so);
   so->refCount = 1;
   so->rasterizedStream = rasterizedStream;

   /* Packing: while packing, `buffer` holds the output slot and `stream` the guest stream. */
   GLStreamOutEntry packed[GLSTREAMOUT_MAX_ELEMENTS];
   uint32_t count = 0;
   uint32_t streamCount[4] = {};
   uint32_t slotMask = 0, streamMask = 0;
   for (uint32_t i = 0; i < elementCount; i++) {
      const GLStreamOutElement *el = &elements[i];
      uint8_t mask = el->componentMask & 0xF;
      bool merged = false;
      // An element joins the entry before it when both write the same register to the same slot
      // and its components lie wholly above the earlier ones. Masks 0x3 then 0xC become one entry
      // 0xF. In the order 0xC then 0x3 they stay apart, because one mask cannot express that the
      // higher components come first in memory.
      if (i > 0 && count > 0) {
         const GLStreamOutElement *prev = &elements[i - 1];
         uint8_t prevMask = prev->componentMask & 0xF;
         // The result of __builtin_clz and __builtin_ctz is undefined for 0. An empty previous
         // mask therefore counts as high bit -1, and the test below checks mask != 0 before it
         // calls ctz.
         int prevHigh = prevMask == 0 ? -1 : 31 - __builtin_clz(prevMask);
         if (prev->outputSlot == el->outputSlot && prev->registerIndex == el->registerIndex &&
             (prevMask & mask) == 0 && mask != 0 && __builtin_ctz(mask) > prevHigh) {
            packed[count - 1].mask |= mask;
            merged = true;
         }
      }
      if (!merged) {
         packed[count].reg = (uint8_t)el->registerIndex;
         packed[count].mask = mask;
         packed[count].buffer = (uint8_t)el->outputSlot;
         packed[count].stream = (uint8_t)el->stream;
         count++;
         streamCount[el->stream]++;
      }
      slotMask |= 1u << el->outputSlot;
      streamMask |= 1u << el->stream;
   }
   so->entryCount = count;

   // Used slots become buffers 0, 1, 2 and so on. With slots 0 and 2 in use, slotOfBuffer starts
   // with {0, 2} and bufferOfSlot[2] is 1. A stride of 0 stays as a mark that it is to be computed
   // from the entries at the end.
   uint8_t bufferOfSlot[4] = {};
   for (uint32_t slot = 0; slot < 4; slot++) {
      if ((slotMask >> slot & 1) != 0) {
         uint32_t k = so->bufferCount++;
         so->slotOfBuffer[k] = (uint8_t)slot;
         so->bufferStride[k] = strides != nullptr ? strides[slot] : 0;
         bufferOfSlot[slot] = (uint8_t)k;
      }
   }

   // Declared streams are numbered without gaps in rising order: streams 1 and 3 get indexes 0 and
   // 1.
   uint8_t indexOfStream[4] = {0, 1, 2, 3};
   uint32_t next = 0;
   for (uint32_t s = 0; s < 4; s++) {
      if ((streamMask >> s & 1) != 0) {
         indexOfStream[s] = (uint8_t)next++;
      }
   }
   /*
    * The rasterized stream takes index 0 in exchange with the lowest used
    * stream. Only a declared one: an undeclared stream's own number would
    * give a declared stream an index already taken, and its entries would
    * leave a place of the by-stream array unwritten. (Without elements
    * there is nothing to exchange with either.)
    */
   bool rasterizedDeclared = rasterizedStream <= 3 && (streamMask >> rasterizedStream & 1) != 0;
   // With streams 1 and 3 declared and 3 rasterized, stream 3 takes index 0 and stream 1 takes
   // index 1. The lowest stream held index 0 until now, so the exchange keeps the indexes unique.
   if (rasterizedDeclared && indexOfStream[rasterizedStream] != 0) {
      uint32_t lowest = (uint32_t)__builtin_ctz(streamMask);
      indexOfStream[lowest] = indexOfStream[rasterizedStream];
      indexOfStream[rasterizedStream] = 0;
   }
   uint32_t start[4] = {};
   for (uint32_t s = 0; s < 4; s++) {
      if ((streamMask >> s & 1) != 0) {
         so->streamOfIndex[indexOfStream[s]] = (uint8_t)s;
         start[indexOfStream[s]] = streamCount[s];
      }
   }
   /* Compact stream 0 is the rasterized one only when that stream is declared. */
   so->rasterizedEntryCount = rasterizedDeclared ? start[0] : 0;
   // Turns the entry counts into start positions: {2, 1, 0, 0} becomes {0, 2, 3, 3}.
   // rasterizedEntryCount has to be read before this loop, because start[0] is 0 afterwards.
   uint32_t sum = 0;
   for (uint32_t i = 0; i < 4; i++) {
      uint32_t n = start[i];
      start[i] = sum;
      sum += n;
   }

   // One allocation holds both orders, and entriesByBuffer points at its second half. It must
   // therefore not be freed by itself. Without entries both pointers stay null from the zeroed
   // record.
   if (count > 0) {
      so->entriesByStream =
         (GLStreamOutEntry *)QELMemMgr_Alloc(QELMemKind_GLStreamOut, 2 * count * sizeof *packed);
      so->entriesByBuffer = so->entriesByStream + count;
   }
   // Places the entries by stream index. Each start position moves on as it is used, so entries of
   // one stream keep their declaration order, and slot and stream numbers are replaced by the
   // compact ones.
   for (uint32_t i = 0; i < count; i++) {
      GLStreamOutEntry e = packed[i];
      uint8_t buffer = bufferOfSlot[e.buffer];
      uint8_t index = indexOfStream[e.stream];
      so->entriesPerBuffer[buffer]++;
      so->streamOfBuffer[buffer] = index;
      so->entriesByStream[start[index]++] = {e.reg, e.mask, buffer, index};
   }
   if (count > 0) {
      memcpy(so->entriesByBuffer, so->entriesByStream, count * sizeof *packed);
   }
   // Insertion sort by buffer. The strict comparison keeps entries of the same buffer in the order
   // they already had, which matters because that order is their order in memory.
   for (uint32_t i = 1; i < count; i++) {
      GLStreamOutEntry e = so->entriesByBuffer[i];
      uint32_t j = i;
      while (j > 0 && e.buffer < so->entriesByBuffer[j - 1].buffer) {
         so->entriesByBuffer[j] = so->entriesByBuffer[j - 1];
         j--;
      }
      so->entriesByBuffer[j] = e;
   }
   // The entries are grouped by buffer now, so `first` can step from one group to the next. A
   // buffer with masks 0xF and 0x7 and no given stride gets 4 * 7 = 28 bytes.
   uint32_t first = 0;
   for (uint32_t k = 0; k < so->bufferCount; k++) {
      if (so->bufferStride[k] == 0) {
         so->bufferStride[k] =
            GLStreamOut_EntriesSize(so->entriesByBuffer + first, so->entriesPerBuffer[k]);
      }
      first += so->entriesPerBuffer[k];
   }
   return so;
}


// Drops one reference and frees the record when the last one goes. Null is accepted.
void
GLStreamOut_Release(GLStreamOut *decl)
{
   if (decl == nullptr || --decl->refCount > 0) {
      return;
   }
   if (decl->entriesByStream != nullptr) {
      QELMemMgr_Free(QELMemKind_GLStreamOut, decl->entriesByStream);
   }
   QELMemMgr_Free(QELMemKind_GLStreamOut, decl);
}


// Moves a counted pointer from one declaration to another. The early return for an unchanged
// pointer is needed: releasing first could free the very record that is about to be stored.
void
GLStreamOut_SetRef(GLStreamOut **slot, GLStreamOut *decl)
{
   if (*slot == decl) {
      return;
   }
   GLStreamOut_Release(*slot);
   *slot = decl;
   if (decl != nullptr) {
      decl->refCount++;
   }
}


// The GL name is generated on first use and kept in the context record. `ctx` must be the current
// context, because feedback objects belong to the context they were generated in.
uint32_t
GLStreamOut_GetFeedbackObject(GLContextMuxCtx *ctx)
{
   if (ctx->feedbackObject == 0) {
      kesh_glGenTransformFeedbacks(1, &ctx->feedbackObject);
   }
   return ctx->feedbackObject;
}


void
GLStreamOut_InitContext(GLContextMuxCtx *ctx)
{
   ctx->streamOut = nullptr;
   ctx->feedbackActive = 0;
   ctx->feedbackObject = 0;
   for (auto &t : ctx->boundTargets) {
      t.buffer = nullptr;
      t.queryId = GLQUERY_NONE;
   }
}


// Drops the capture, its queries, the feedback object and the declaration reference. It is called
// with the context's GL side still usable, since it issues GL calls.
void
GLStreamOut_ExitContext(GLContextMuxCtx *ctx)
{
   /*
    * A capture still running here is cancelled, not handed to its buffers:
    * they would take references on a record that is being freed.
    */
   if (ctx->feedbackActive) {
      kesh_glEndTransformFeedback();
      ctx->feedbackActive = 0;
      ctx->feedbackProgram = nullptr;
   }
   for (auto &t : ctx->boundTargets) {
      if (t.queryId != GLQUERY_NONE) {
         GLQuery_Abandon(t.queryId);
         GLQuery_Destroy(t.queryId);
         t.queryId = GLQUERY_NONE;
      }
      t.buffer = nullptr;
   }
   // The capture was ended above because GL refuses to delete a feedback object that is still
   // active.
   if (ctx->feedbackObject != 0) {
      kesh_glDeleteTransformFeedbacks(1, &ctx->feedbackObject);
      ctx->feedbackObject = 0;
   }
   GLStreamOut_SetRef(&ctx->streamOut, nullptr);
}


// Translates a guest topology to a GL draw mode. Values 0 to 10 go through the table, where 0
// gives the invalid enum. Higher values are patch lists, and their mode depends on which shader
// slots are bound: slot 4 is asked first, then slot 2.
uint32_t
GLStreamOut_PrimitiveMode(uint32_t topology)
{
   static const uint32_t kModes[11] = {
      0x500, 0x4, 0x0, 0x1, 0x3, 0x5, 0x6, 0xA, 0xB, 0xC, 0xD,
   };
   if (topology <= 10) {
      return kModes[topology];
   }
   /* Patch lists of 1-32 control points. */
   if (glManager.boundShaders[4] != nullptr) {
      return 0xE;
   }
   if (glManager.boundShaders[2] != nullptr) {
      static const uint32_t kGeometry[6] = {0x0, 0x1, 0x4, 0xA, 0xE, 0xC};
      // Topology 13 means 3 control points and gives kGeometry[2], which is 0x4. More than 6
      // points have no place in the table and stay patches.
      uint32_t points = topology - 10;
      return points <= 6 ? kGeometry[points - 1] : 0xE;
   }
   return 0x0;
}


// Starts a capture before a draw if a declaration is set. A change of declaration first ends the
// running capture; an unchanged one lets it go on. When a target is missing or full, no capture is
// started at all.
void
GLStreamOut_BeginDraw(const Shim3DState *shim, const GLShaderProgram *program)
{
   GLContextMuxCtx *ctx = GLContextMux_Current();
   if (!KESH_HAS(GL_ARB_transform_feedback2) || ctx == nullptr) {
      return;
   }
   GLStreamOut *decl = (GLStreamOut *)shim->streamOut;
   if (decl != ctx->streamOut) {
      GLStreamOut_Pause(ctx);
   }
   if (decl == nullptr || ctx->feedbackActive) {
      return;
   }
   // The feedback object is bound before the targets because GL keeps the indexed buffer bindings
   // inside that object.
   kesh_glBindTransformFeedback(GL_TRANSFORM_FEEDBACK_ENUM, GLStreamOut_GetFeedbackObject(ctx));
   bool failed = false;
   for (uint32_t k = 0; k < decl->bufferCount; k++) {
      GLSurface *buffer = SurfaceOf(shim->soTargets[decl->slotOfBuffer[k]]);
      if (buffer == nullptr) {
         BindNoTarget(k);
         failed = true;
         continue;
      }
      uint32_t offset = buffer->soOffset;
      // An soOffset of 1 means that the true end is still held in a query. If no context stands
      // behind it, the count was dropped and writing starts at 0.
      if (offset == 1) {
         offset = BufferCtx(buffer) != nullptr ? GLStreamOut_ResolveOffset(buffer) : 0;
      }
      // Set only after the resolve above, which still needs the start of the previous capture. The
      // new value is the base for the next resolve and is compared in GLStreamOut_DrawAuto.
      buffer->soStartOffset = offset;
      // A buffer of 256 bytes with offset 64 is bound with the remaining 192 bytes. An offset at
      // the width would leave an empty range, which GL rejects, so the buffer counts as full.
      if (offset < buffer->width) {
         glBufferBindings.rows[GLBUF_TRANSFORM_FEEDBACK].name = buffer->glName;
         kesh_glBindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER_ENUM, k, buffer->glName, offset,
                                buffer->width - offset);
         ctx->boundTargets[k].buffer = buffer;
      } else {
         failed = true;
      }
   }
   // The feedback object is reused between captures, so indexes this declaration does not use are
   // cleared of earlier buffers.
   for (uint32_t k = decl->bufferCount; k < 4; k++) {
      BindNoTarget(k);
   }
   // Targets bound before the failure are forgotten, so that no later step takes them for written
   // buffers.
   if (failed) {
      for (auto &t : ctx->boundTargets) {
         t.buffer = nullptr;
      }
      return;
   }
   uint32_t mode = GLShader_StreamOutPrimitive(program, shim->topology);
   kesh_glBeginTransformFeedback(mode);
   ctx->feedbackActive = 1;
   ctx->feedbackProgram = program;
   ctx->feedbackMode = mode;
   uint8_t zero[16] = {};
   for (uint32_t k = 0; k < 4; k++) {
      GLStreamOutTarget *t = &ctx->boundTargets[k];
      if (t->buffer != nullptr) {
         /*
          * Each buffer counts the primitives of the stream that writes it:
          * stream 0's count would place another stream's end wrongly.
          */
         uint32_t stream = k < decl->bufferCount && KESH_HAS(GL_ARB_transform_feedback3)
                              ? decl->streamOfBuffer[k] & 3u
                              : 0;
         // Stream 0 uses the plain statistics type; stream 2 uses GLQUERY_TYPE_SO_STATS_STREAM0 +
         // 2.
         uint32_t type = stream == 0 ? (uint32_t)GLQUERY_TYPE_SO_STATS
                                     : (uint32_t)GLQUERY_TYPE_SO_STATS_STREAM0 + stream;
         t->queryId = GLQuery_Create(ctx, type, 0, zero);
         GLQuery_Begin(t->queryId);
      }
   }
   // The context holds its own reference, since GLStreamOut_Pause reads strides and streams from
   // the declaration when the capture ends.
   GLStreamOut_SetRef(&ctx->streamOut, decl);
}


// Marks the captured buffers as written and moves them to lastTargets, where GLStreamOut_DrawAuto
// looks for them. Unused places are overwritten with null, so nothing from an older capture
// remains.
void
GLStreamOut_RetireBuffers(GLContextMuxCtx *ctx)
{
   for (uint32_t k = 0; k < 4; k++) {
      GLSurface *buffer = ctx->boundTargets[k].buffer;
      if (buffer != nullptr) {
         GLSurface_MarkSubresourceWritten(buffer, 0, 0);
      }
      ctx->lastTargets[k] = buffer;
      ctx->boundTargets[k].buffer = nullptr;
   }
}


// Ends the running capture and hands each query to its buffer without reading the result. Without
// a running capture it does nothing, so it can be called freely before a state change.
void
GLStreamOut_Pause(GLContextMuxCtx *ctx)
{
   if (!KESH_HAS(GL_ARB_transform_feedback2) || ctx == nullptr || !ctx->feedbackActive) {
      return;
   }
   GLStreamOut *decl = ctx->streamOut;
   for (uint32_t k = 0; decl != nullptr && k < decl->bufferCount; k++) {
      GLStreamOutTarget *t = &ctx->boundTargets[k];
      GLSurface *buffer = t->buffer;
      if (buffer == nullptr) {
         continue;
      }
      GLQuery_End(t->queryId);
      // A buffer has room for one pending query. An older one is dropped first, or its id would be
      // lost when the new one is stored.
      if (buffer->soQuery != GLQUERY_NONE) {
         GLStreamOut_DetachQuery(buffer);
      }
      uint32_t query = t->queryId;
      t->queryId = GLQUERY_NONE;
      // The new reference is taken before the old one is released. If both are for this same
      // context, the count cannot fall to zero in between.
      ctx->refCount++;
      GLContextMux_ReleaseCtx(BufferCtx(buffer));
      buffer->streamOutCtx = ctx;
      buffer->soOffset = 1;
      buffer->soQuery = query;
      // Stride, mode and stream are copied into the buffer because the declaration may be gone by
      // the time the count is resolved.
      buffer->soStride = decl->bufferStride[k];
      buffer->soPrimitive = (uint16_t)ctx->feedbackMode;
      buffer->soStream = decl->streamOfBuffer[k];
   }
   kesh_glEndTransformFeedback();
   // Comes after the loop, since this may free the declaration the loop reads.
   GLStreamOut_SetRef(&ctx->streamOut, nullptr);
   ctx->feedbackActive = 0;
   ctx->feedbackProgram = nullptr;
   GLStreamOut_RetireBuffers(ctx);
}


// Reads the pending count and turns it into a byte offset. The buffer must have a pending query;
// callers test BufferCtx first. With stride 16, 10 primitives of three vertices and a start of 64,
// the result is 16 * 10 * 3 + 64 = 544.
uint32_t
GLStreamOut_ResolveOffset(GLSurface *buffer)
{
   uint8_t result[GLQUERY_RESULT_BYTES] = {};
   GLQuery_GetResult(buffer->soQuery, result);
   uint32_t written;
   memcpy(&written, result, sizeof written);
   // Mode 0 writes one vertex per primitive and mode 1 two; other modes count three.
   uint32_t perPrimitive = buffer->soPrimitive == 0 ? 1 : buffer->soPrimitive == 1 ? 2 : 3;
   /* Held at all ones past 32 bits: the buffer then counts as full. */
   uint64_t offset = (uint64_t)buffer->soStride * written * perPrimitive + buffer->soStartOffset;
   buffer->soOffset = offset > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)offset;
   GLQuery_Destroy(buffer->soQuery);
   ClearBufferQuery(buffer);
   return buffer->soOffset;
}


// Drops a pending count without reading it. soOffset is left alone, so a value of 1 then reads as
// 0 until a new offset is set.
void
GLStreamOut_DetachQuery(GLSurface *buffer)
{
   GLQuery_Abandon(buffer->soQuery);
   GLQuery_Destroy(buffer->soQuery);
   ClearBufferQuery(buffer);
}


void
GLStreamOut_ForgetBuffer(GLSurface *buffer)
{
   /* No context may keep comparing against a buffer that is gone. */
   for (uint32_t id = 0; id < glContextMux.highWater; id++) {
      GLContextMuxCtx *c = glContextMux.contexts[id];
      for (uint32_t k = 0; c != nullptr && k < 4; k++) {
         if (c->lastTargets[k] == buffer) {
            c->lastTargets[k] = nullptr;
         }
      }
   }
   // The owner's list is cleared before the detach, because that gives up the buffer's reference
   // and the context record may not outlive it.
   GLContextMuxCtx *ctx = BufferCtx(buffer);
   if (ctx == nullptr) {
      return;
   }
   for (auto &last : ctx->lastTargets) {
      if (last == buffer) {
         last = nullptr;
      }
   }
   GLStreamOut_DetachQuery(buffer);
}


// Sets where the next capture starts writing. A pending count is discarded because the new offset
// replaces it, and an equal offset changes nothing.
void
GLStreamOut_SetBufferOffset(uint32_t surfaceId, uint32_t offset)
{
   GLSurface *buffer = SurfaceOf((int32_t)surfaceId);
   if (buffer == nullptr || buffer->soOffset == offset) {
      return;
   }
   if (BufferCtx(buffer) != nullptr) {
      GLStreamOut_DetachQuery(buffer);
   }
   buffer->soOffset = offset;
}


// Returns the write offset in bytes, resolving a pending count if there is one. The resolved value
// is stored, so the next call needs no query. An unknown surface gives 0.
uint32_t
GLStreamOut_GetBufferOffset(uint32_t surfaceId)
{
   GLSurface *buffer = SurfaceOf((int32_t)surfaceId);
   if (buffer == nullptr) {
      return 0;
   }
   if (buffer->soOffset != 1) {
      return buffer->soOffset;
   }
   return BufferCtx(buffer) != nullptr ? GLStreamOut_ResolveOffset(buffer) : 0;
}


// Draws as many vertices as were captured into vertex buffer 0. If the count is still pending and
// the binding matches the last capture, GL takes it from the feedback object; otherwise it is
// computed from the write offset.
void
GLStreamOut_DrawAuto(const Shim3DState *shim)
{
   uint32_t mode = GLStreamOut_PrimitiveMode(shim->topology);
   const Shim3DVertexBuffer *vb = &shim->vertexBuffers[0];
   GLSurface *buffer = SurfaceOf(vb->surfaceId);
   if (buffer == nullptr) {
      return;
   }
   GLContextMuxCtx *ctx = GLContextMux_Current();
   uint32_t offset = buffer->soOffset;
   if (offset == 1) {
      bool last = false;
      for (uint32_t k = 0; ctx != nullptr && k < 4; k++) {
         last = last || ctx->lastTargets[k] == buffer;
      }
      // GL's own count starts at the beginning of the capture and is in captured vertices. It fits
      // only when the vertex buffer begins at the same offset and uses the same stride.
      if (last && buffer->soStartOffset == (uint32_t)vb->offset &&
          buffer->soStride == (uint32_t)vb->stride) {
         if (KESH_HAS(GL_ARB_transform_feedback3)) {
            kesh_glDrawTransformFeedbackStream(mode, ctx->feedbackObject, buffer->soStream);
         } else {
            kesh_glDrawTransformFeedback(mode, ctx->feedbackObject);
         }
         return;
      }
      offset = BufferCtx(buffer) != nullptr ? GLStreamOut_ResolveOffset(buffer) : 0;
      GLQuery_ResumeActive(ctx);
   }
   // A stride outside the accepted range leaves the count at 0, so nothing is drawn.
   int32_t count = 0;
   int32_t stride = vb->stride;
   if (stride >= 1 && stride <= glManager.maxVertexAttribStride) {
      // With a write offset of 544, a binding offset of 64 and stride 16, this gives 480 / 16 = 30
      // vertices. The subtraction is signed and 64 bits wide, so a binding past the written end
      // gives a negative span and a count of 0.
      int64_t span = (int64_t)offset - vb->offset;
      count = span >= 0 ? (int32_t)(span / stride) : 0;
   }
   kesh_glDrawArrays(mode, 0, count);
}
