/*
 * shimFFPDraw.cpp --
 *
 *    The legacy (fixed-function era) draw, RenderOps slot 44: the FFP key
 *    brought up to date, the vertex, geometry and pixel programs found in
 *    or built into their caches, their state references evaluated into
 *    the context's constants, the legacy vertex streams bound and each
 *    primitive range drawn. Runs on the renderer's render thread.
 */
#include "shimInt.h"

#include <string.h>

#include "log.h"
#include "qel.h"
#include "shaderTransVS.h"
#include "stateFFPProgram.h"
#include "svga3dSurface.h"

namespace {

// Takes one legacy draw from checked guest arguments to backend draw calls. Shim3D_DrawPrimitives
// brings the key and the context's state up to date, then has the three select functions bind a
// cached or newly built program for each stage. Shim3D_DrawLegacyRanges binds the streams once and
// walks the ranges, selecting programs again when a range's primitive class differs from the
// key's. Selection must precede stream binding, because the input registers come from the current
// vertex program. Changes are written to the context's state with matching dirty flags, and both
// are handed to the backend with each draw.
const uint32_t kNone = 0xFFFFFFFFu;
// Passed when the key is rebuilt between ranges of one draw: the primitive type differs, but no
// legacy state has changed since the draw began.
const FFPLegacyDirty kNoChange = {};
uint32_t warnDraw;

/* Element format of each legacy declaration type. */
const uint32_t kElementFormats[17] = {
   SVGA3D_R32_FLOAT,          SVGA3D_R32G32_FLOAT,       SVGA3D_R32G32B32_FLOAT,
   SVGA3D_R32G32B32A32_FLOAT, SVGA3D_B8G8R8A8_UNORM,     SVGA3D_R8G8B8A8_UINT,
   SVGA3D_R16G16_SINT,        SVGA3D_R16G16B16A16_SINT,  SVGA3D_R8G8B8A8_UNORM,
   SVGA3D_R16G16_SNORM,       SVGA3D_R16G16B16A16_SNORM, SVGA3D_R16G16_UNORM,
   SVGA3D_R16G16B16A16_UNORM, SVGA3D_R10G10B10A2_UINT,   SVGA3D_R10G10B10A2_UNORM,
   SVGA3D_R16G16_FLOAT,       SVGA3D_R16G16B16A16_FLOAT,
};

// These values are also stored unchanged as the state's topology.
enum {
   PRIM_TRIANGLELIST = 1,
   PRIM_POINTLIST = 2,
   PRIM_LINELIST = 3,
   PRIM_LINESTRIP = 4,
   PRIM_TRIANGLESTRIP = 5,
   PRIM_TRIANGLEFAN = 6,
};

// Accepts 1 to 6. Zero and anything from 7 up are rejected, which keeps unknown types out of the
// topology and the key.
bool
ShimPrimitiveTypeValid(uint32_t type)
{
   return type >= PRIM_TRIANGLELIST && type <= PRIM_TRIANGLEFAN;
}

/* Vertices or indices of n primitives; 64 bits, so a guest count cannot wrap. */
uint64_t
ShimPrimitiveVertexCount(uint32_t type, uint32_t n)
{
   // Strips and fans share vertices, so they need a fixed one or two extra: 4 triangles take 12
   // vertices as a list and 6 as a strip.
   switch (type) {
   case PRIM_TRIANGLELIST: return 3ull * n;
   case PRIM_POINTLIST: return n;
   case PRIM_LINELIST: return 2ull * n;
   case PRIM_LINESTRIP: return (uint64_t)n + 1;
   case PRIM_TRIANGLESTRIP:
   case PRIM_TRIANGLEFAN: return (uint64_t)n + 2;
   default: return 0;
   }
}

// The cast lets a select function hold a found entry and a newly created one, which it must fill
// in, in the same variable.
Shim3DFFPEntry *
ShimCurrent(uint32_t kind)
{
   return const_cast<Shim3DFFPEntry *>(ShimContext_CurrentProgram(kind));
}

// Rebinding the same id leaves the dirty state alone, so consecutive draws with the same programs
// do not mark shaders. A change adds the stage's bit to those already pending: stage 2 adds 0x4.
void
ShimBind(Shim3DContext *ctx, Shim3DShaderBinding *binding, int32_t id, uint32_t stage)
{
   if (binding->id != id) {
      binding->id = id;
      ctx->dirty.flags |= SHIM3D_DIRTY_SHADERS;
      ctx->dirty.stageMask |= (uint8_t)(1u << stage);
   }
}

bool
ShimHasRefs(const StateRefTable *refs)
{
   return refs->refCount != 0 || refs->immediateCount != 0;
}

/* Moves a finished program into its entry and defines it with the backend. */
void
ShimDefineEntry(Shim3DFFPEntry *e, uint32_t stage, FFPProgram *program)
{
   // The backend must read the words before they are freed. The reference table changes owner:
   // what the entry held is released first, then the program's table is moved in, so the caller
   // has nothing left to free.
   Shim3D_DefineBackendShader(stage, (uint32_t)e->shaderId, program->words, NULL);
   if (e->refs.immediates != NULL) {
      StateRef_Free(&e->refs);
   }
   StateRef_Move(&program->stateRefs, &e->refs);
   UrgoProgram_Free(program->words);
   program->words = NULL;
}

// Kinds follow build order, while stages are numbered vertex 0, pixel 1, geometry 2. Indexing a
// stage array by kind would swap the geometry and pixel programs.
const uint32_t kStageOfKind[3] = {0, 2, 1};   /* vertex, geometry, pixel */

/*
 * Selects the programs whose flags are clear and evaluates their state
 * references; false when one cannot be built.
 */
bool
ShimSelectPrograms(Shim3DContext *ctx, const FFPLegacyState *legacy)
{
   typedef bool (*SelectFn)(const FFPKey *, const FFPLegacyState *, Shim3DContext *,
                            Shim3DShaderBinding *);
   static const SelectFn kSelect[3] = {Shim3D_SelectFFPVertexProgram,
                                       Shim3D_SelectFFPGeometryProgram,
                                       Shim3D_SelectFFPPixelProgram};
   // The vertex kind must come first: the geometry builder reads the output list of the current
   // vertex entry.
   for (uint32_t kind = 0; kind < 3; kind++) {
      if (ctx->programValid[kind]) {
         continue;
      }
      uint32_t stage = kStageOfKind[kind];
      if (!kSelect[kind](&ctx->key, legacy, ctx, &ctx->state.shaders[stage])) {
         // The flag of the failed kind stays clear, so a later selection tries it again; kinds
         // finished before it stay valid.
         return false;
      }
      const Shim3DFFPEntry *e = ShimContext_CurrentProgram(kind);
      // The id check matters for geometry: when no geometry program is needed the binding is -1,
      // and a current entry's references must not be evaluated for an unbound program.
      if (e != NULL && ctx->state.shaders[stage].id == e->shaderId && ShimHasRefs(&e->refs)) {
         Shim3D_EvaluateStateRefs(stage, legacy, &ctx->key, &ctx->state, ctx, &e->refs);
      }
      ctx->programValid[kind] = true;
   }
   return true;
}

// Merges a range of constants into a pending dirty range. A lowest above highest means the source
// is empty and changes nothing. Pending {10, 20} widened by 4 to 12 becomes {4, 20}.
void
ShimWiden(Shim3DDirtyRange *dst, StateRefRange src)
{
   if (src.lowest > src.highest) {
      return;
   }
   // Dirty ranges hold bytes, so both ends are clamped to 255; a plain cast would turn 256 into 0.
   uint8_t lo = (uint8_t)(src.lowest > 255 ? 255 : src.lowest);
   uint8_t hi = (uint8_t)(src.highest > 255 ? 255 : src.highest);
   if (dst->first > dst->last) {
      *dst = {lo, hi};
      return;
   }
   dst->first = lo < dst->first ? lo : dst->first;
   dst->last = hi > dst->last ? hi : dst->last;
}

/* The vertex program's input register fed by a usage, or -1. */
uint32_t
ShimInputRegister(const Shim3DFFPEntry *vs, uint32_t usage, uint32_t index)
{
   if (vs == NULL) {
      return kNone;
   }
   // The bounds test guards the 16 by 16 table, since usage and index come from the draw's
   // elements.
   if (usage < 16 && index < 16) {
      uint8_t r = vs->registerOf[usage][index];
      return r != 0xFF ? r : kNone;
   }
   // Usages or indices of 16 and up have no table slot and are searched for. The lowest matching
   // register wins, as it does in the table.
   for (uint32_t r = 0; r < 16; r++) {
      if (vs->inputUsage[r][0] == usage && vs->inputUsage[r][1] == index) {
         return r;
      }
   }
   return kNone;
}

// Gives each element its own vertex buffer slot, even when several read the same surface, and
// returns the instance count and whether some element steps per instance.
void
ShimBindLegacyStreams(Shim3DContext *ctx, uint32_t count, const FFPVertexElement *elements,
                      const uint32_t *instancing, uint32_t *instances, bool *instanced)
{
   Shim3DState *st = &ctx->state;
   Shim3DElementLayout *layout = &ctx->legacyLayout;
   const Shim3DFFPEntry *vs = ShimContext_CurrentProgram(SHIM3D_FFP_VERTEX);
   /* Only what the last layout left beyond this one is cleared: the draw runs often. */
   if (layout->count > count) {
      memset(&layout->elements[count], 0, (layout->count - count) * sizeof layout->elements[0]);
   }
   layout->slotMask = 0;
   layout->highestRegister = 0;
   layout->definedByGuest = 0;
   *instances = 1;
   *instanced = false;
   for (uint32_t i = 0; i < count; i++) {
      const FFPVertexElement *el = &elements[i];
      Shim3DInputElement *out = &layout->elements[i];
      // The element's offset goes into the buffer binding, so the offset within the slot is 0. Two
      // elements at offsets 0 and 12 of one surface become slots 0 and 1, bound at 0 and 12.
      out->inputSlot = i;
      out->alignedByteOffset = 0;
      // The type was checked against the table's size in Shim3D_DrawPrimitives; nothing here
      // checks it again.
      out->format = kElementFormats[el->type];
      out->inputSlotClass = 0;
      out->instanceStepRate = 0;
      out->inputRegister = ShimInputRegister(vs, el->usage, el->usageIndex);
      // An element the program does not read has register kNone, which would be stored as 255 if
      // it were not left out.
      if (out->inputRegister != kNone && out->inputRegister > layout->highestRegister) {
         layout->highestRegister = (uint8_t)out->inputRegister;
      }
      layout->slotMask |= 1u << (i & 31);
      if (instancing != NULL) {
         // Bit 30 marks an instance count and bit 31 per-instance data; the low 30 bits hold the
         // count or the step rate. 0x40000064 asks for 100 instances, and 0x80000001 advances the
         // element once per instance. The largest count found is used.
         uint32_t w = instancing[i];
         if (w & (1u << 30)) {
            uint32_t n = w & 0x3FFFFFFFu;
            *instances = n > *instances ? n : *instances;
         }
         if (w & (1u << 31)) {
            out->inputSlotClass = 1;
            out->instanceStepRate = w & 0x3FFFFFFFu;
            *instanced = true;
         }
      }
      st->vertexBuffers[i] = {(int32_t)el->sid, (int32_t)el->stride, (int32_t)el->offset, 0};
   }
   layout->count = (uint8_t)count;
   // Slots the previous legacy draw used beyond this one are unbound. After a draw with 5
   // elements, one with 3 clears slots 3 and 4.
   for (uint32_t i = count; i < ctx->legacyStreams && i < SHIM3D_NUM_VERTEX_BUFFERS; i++) {
      st->vertexBuffers[i] = {-1, 0, 0, 0};
   }
   // The larger of the old and new counts is reported, so that the slots just cleared are covered
   // too. It must be computed before legacyStreams is overwritten.
   uint32_t dirtyCount = ctx->legacyStreams > count ? ctx->legacyStreams : count;
   st->elementLayout = layout;
   ctx->dirty.flags |=
      SHIM3D_DIRTY_INPUT_ASSEMBLY | SHIM3D_DIRTY_ELEMENT_LAYOUT | SHIM3D_DIRTY_TOPOLOGY;
   ctx->legacyStreams = count;
   // The pending count is raised but not lowered, since earlier changes may still cover more
   // slots.
   if (dirtyCount > ctx->dirty.vertexBufferCount) {
      ctx->dirty.vertexBufferCount = (uint8_t)dirtyCount;
   }
}

/* Points drawn by a topology that would not fill them are drawn solid. */
bool
ShimOverrideFillForPoints(Shim3DContext *ctx, uint8_t *saved)
{
   Shim3DRenderStates *rs = &ctx->state.rs;
   if (!StateFFPKey_DrawsPoints(&ctx->key)) {
      return false;
   }
   bool pointList = ctx->state.topology == PRIM_POINTLIST;
   // A point list overrides every mode but 3, other topologies only mode 1. The saved value is
   // written just when true is returned, and the caller must then restore it after the draw.
   if ((pointList && rs->fillMode != 3) || (!pointList && rs->fillMode == 1)) {
      *saved = rs->fillMode;
      rs->fillMode = 3;
      ctx->dirty.renderStates |= 1ull << SHIM3D_RS_FILLMODE;
      ctx->dirty.flags |= SHIM3D_DIRTY_RENDER_STATES;
      return true;
   }
   return false;
}

// Draws the ranges in order with one set of streams. A range that cannot be drawn is skipped and
// the rest go on. The result is that of the last range drawn, or 0 when none was.
int32_t
Shim3D_DrawLegacyRanges(uint32_t cid, Shim3DContext *ctx, const FFPLegacyState *legacy,
                        uint32_t elementCount, const FFPVertexElement *elements,
                        bool preTransformed, const uint32_t *instancing, uint32_t rangeCount,
                        const LegacyDrawRange *ranges)
{
   const Shim3DBackendOps *be = ShimBackend();
   Shim3DState *st = &ctx->state;
   Shim3DDirtyState *d = &ctx->dirty;
   uint32_t instances;
   bool instanced;
   ShimBindLegacyStreams(ctx, elementCount, elements, instancing, &instances, &instanced);

   int32_t result = 0;
   for (uint32_t r = 0; r < rangeCount; r++) {
      const LegacyDrawRange *range = &ranges[r];
      if (!ShimPrimitiveTypeValid(range->primitiveType)) {
         Log_WarningThrottled(&warnDraw, "Shim3D: legacy primitive type %u skipped\n",
                              range->primitiveType);
         continue;
      }
      if (range->primitiveType != st->topology) {
         st->topology = range->primitiveType;
         d->flags |= SHIM3D_DIRTY_TOPOLOGY;
      }
      /*
       * A range of another class rebuilds the key for its own type rather
       * than only swapping the class: the point bits belong to the type,
       * and triangles after a list of big points must not be expanded.
       */
      if ((ctx->key.geometryBits & 3) != StateFFPKey_PrimitiveClass(range->primitiveType) &&
          Shim3D_UpdateFFPKey(ctx, legacy, elementCount, elements, preTransformed, &kNoChange,
                              range->primitiveType)) {
         // All three flags are cleared because the rebuilt key may name other programs in every
         // cache.
         ctx->programValid[0] = ctx->programValid[1] = ctx->programValid[2] = false;
         if (!ShimSelectPrograms(ctx, legacy)) {
            continue;
         }
      }
      if (range->indexSid == kNone) {
         // Already unbound means nothing to mark, so a run of non-indexed ranges does not dirty
         // the input assembly each time.
         if (st->indexBuffer.sid != -1) {
            st->indexBuffer.sid = -1;
            d->flags |= SHIM3D_DIRTY_INPUT_ASSEMBLY;
         }
      } else if (range->indexWidth == 2 || range->indexWidth == 4) {
         // The range's byte offset is part of the binding, which is why the indexed draws below
         // pass a start index of 0.
         st->indexBuffer = {(int32_t)range->indexSid, range->indexWidth, range->indexOffset, 0,
                            range->indexWidth == 2 ? (uint32_t)SVGA3D_R16_UINT
                                                   : (uint32_t)SVGA3D_R32_UINT};
         d->flags |= SHIM3D_DIRTY_INPUT_ASSEMBLY | SHIM3D_DIRTY_ELEMENT_LAYOUT;
      } else {
         Log_WarningThrottled(&warnDraw, "Shim3D: legacy index width %u skipped\n",
                              range->indexWidth);
         continue;
      }
      uint64_t count64 = ShimPrimitiveVertexCount(range->primitiveType, range->primitiveCount);
      // The backend takes 32-bit counts. A strip of 0xFFFFFFFD triangles needs 0xFFFFFFFF vertices
      // and passes; one more gives 2^32 and is skipped.
      if (count64 > UINT32_MAX) {
         Log_WarningThrottled(&warnDraw, "Shim3D: legacy range of %u primitives skipped\n",
                              range->primitiveCount);
         continue;
      }
      uint32_t count = (uint32_t)count64;
      uint8_t savedFill = 0;
      bool fillOverridden = ShimOverrideFillForPoints(ctx, &savedFill);

      // Copied before the wide-line substitution, so that the after-draw call can put back the
      // geometry stage's first constant buffer.
      Shim3DConstantBuffer gsCB0 = st->constantBuffers[2][0];
      Shim3DWideLineSubst subst;
      bool substituted = Shim3D_WideLinesBeforeDraw(ctx, d, &subst);
      bool indexed = range->indexSid != kNone;
      // Per-instance elements need the instanced call even for one instance. Ranges without
      // indices draw a single instance, whatever count the streams ask for.
      if (instances > 1 || instanced) {
         result = indexed ? be->DrawIndexedInstanced(cid, st, d, count, instances, 0,
                                                     range->baseVertex, 0)
                          : be->DrawInstanced(cid, st, d, count, 1, (uint32_t)range->baseVertex,
                                              0);
      } else {
         // Without an index buffer, the base vertex serves as the start vertex.
         result = indexed ? be->DrawIndexed(cid, st, d, count, 0, range->baseVertex)
                          : be->Draw(cid, st, d, count, (uint32_t)range->baseVertex);
      }
      // The two overrides are undone in the reverse of the order they were made, wide lines first
      // and then the fill mode.
      if (substituted) {
         Shim3D_WideLinesAfterDraw(ctx, d, &subst, &gsCB0);
      }
      if (fillOverridden) {
         // The backend was last given the overridden mode, so the restored one must be marked
         // dirty for the next draw.
         st->rs.fillMode = savedFill;
         d->renderStates |= 1ull << SHIM3D_RS_FILLMODE;
         d->flags |= SHIM3D_DIRTY_RENDER_STATES;
      }
   }
   return result;
}

} // namespace

// Binds the vertex program of the current key, building it when the cache has none. It is made
// from the key alone, or translated from the guest's shader when the key names one and its tokens
// are present. False means it could not be built or stored, and the binding is untouched.
bool
Shim3D_SelectFFPVertexProgram(const FFPKey *key, const FFPLegacyState *legacy,
                              Shim3DContext *ctx, Shim3DShaderBinding *binding)
{
   Shim3DFFPEntry *e = ShimCurrent(SHIM3D_FFP_VERTEX);
   if (e == NULL) {
      const Shim3DCaps *caps = Shim3D_Caps();
      UrgoEmitContext *b = UrgoEmit_Create(URGO_STAGE_VERT);
      uint8_t usage[FFP_VERTEX_INPUT_MAP_ENTRIES][2];
      // 0xFF marks a register that takes no input; both builders' maps start the same way.
      memset(usage, 0xFF, sizeof usage);
      bool ok;
      if (key->vertexShaderId == kNone || legacy->vertexShader.tokens == NULL) {
         FFPVertexInputMap map;
         memset(&map, 0xFF, sizeof map);
         ok = StateFFPTransTnL_Build(b, key, caps, &map);
         memcpy(usage, map.entries, sizeof usage);
      } else {
         VSInputUsageMap map;
         memset(&map, 0xFF, sizeof map);
         ok = ShaderTransVS_Translate(b, legacy->vertexShader.byteLength / 4,
                                      legacy->vertexShader.tokens, key, caps, &map);
         memcpy(usage, map.entries, sizeof map.entries);
      }
      if (ok) {
         e = Shim3D_CreateFFPEntry(ctx, SHIM3D_FFP_VERTEX);
      }
      // Covers a failed build and a failed entry creation alike, since the entry is created only
      // after a successful build. The emitter is still owned here and must be released.
      if (e == NULL) {
         UrgoEmit_Destroy(b);
         return false;
      }
      FFPProgram program;
      // Also fills the entry's output list, which the geometry builder reads later.
      StateFFPKey_FinishVertexProgram(b, &program, &e->vertexOutputs);
      // The emitter holds the outputs being recorded, so this has to happen before it is
      // destroyed.
      if (Shim3D_WideLinesActive()) {
         Shim3D_WideLinesRecordOutputs(b, (uint32_t)e->shaderId);
      }
      UrgoEmit_Destroy(b);
      memcpy(e->inputUsage, usage, sizeof e->inputUsage);
      memset(e->registerOf, 0xFF, sizeof e->registerOf);
      // Runs from register 15 down to 0 so that the lowest register is written last and wins. If
      // registers 2 and 5 take the same usage and index, the table ends with 2. Unused registers
      // hold 0xFF and fail the test.
      for (uint32_t r = 16; r-- > 0;) {
         if (usage[r][0] < 16 && usage[r][1] < 16) {
            e->registerOf[usage[r][0]][usage[r][1]] = (uint8_t)r;
         }
      }
      ShimDefineEntry(e, 0, &program);
   }
   ShimBind(ctx, binding, e->shaderId, 0);
   return true;
}

// Binds a geometry program only when the key or the configuration calls for one. Needing none
// counts as success and leaves the stage unbound.
bool
Shim3D_SelectFFPGeometryProgram(const FFPKey *key, const FFPLegacyState *legacy,
                                Shim3DContext *ctx, Shim3DShaderBinding *binding)
{
   (void)legacy;
   uint32_t cls = key->geometryBits & 3;
   // With the configuration switch off, bits 0xC require a program for every class; wrap values
   // and the other bits count only for classes other than 1. Geometry bits 0x12 (class 2) need
   // one, while 0x11 (class 1) does not.
   bool needed = qelGlobals.config.qel_gl_alwaysUsePassThroughGeometryShader ||
                 (key->geometryBits & 0xC) != 0 ||
                 (cls != 1 && (key->wrap[0] != 0 || key->wrap[1] != 0 ||
                               (key->geometryBits & ~3u) != 0));
   if (!needed) {
      if (binding->id != -1) {
         ShimBind(ctx, binding, -1, 2);
      }
      return true;
   }
   Shim3DFFPEntry *e = ShimCurrent(SHIM3D_FFP_GEOMETRY);
   if (e == NULL) {
      const Shim3DFFPEntry *vs = ShimContext_CurrentProgram(SHIM3D_FFP_VERTEX);
      FFPProgram program;
      // The program's inputs must match the vertex program's outputs, so without a vertex entry it
      // cannot be built. The builder also gets the key from byte 184, just past the part that keys
      // vertex programs.
      if (vs == NULL ||
          !StateFFPKey_BuildGeometryProgram(key, (const uint8_t *)key + 184, Shim3D_Caps(),
                                            &program, &vs->vertexOutputs)) {
         return false;
      }
      e = Shim3D_CreateFFPEntry(ctx, SHIM3D_FFP_GEOMETRY);
      if (e == NULL) {
         // The finished program has not been moved into an entry yet, so it must be freed here.
         StateFFPKey_FreeGeometryProgram(&program);
         return false;
      }
      ShimDefineEntry(e, 2, &program);
   }
   ShimBind(ctx, binding, e->shaderId, 2);
   return true;
}

// Binds the pixel program of the current key, building it on a miss. Without a guest shader the
// builder gets no tokens and a length of 0, and works from the key.
bool
Shim3D_SelectFFPPixelProgram(const FFPKey *key, const FFPLegacyState *legacy,
                             Shim3DContext *ctx, Shim3DShaderBinding *binding)
{
   Shim3DFFPEntry *e = ShimCurrent(SHIM3D_FFP_PIXEL);
   if (e == NULL) {
      bool shader = key->pixelShaderId != kNone && legacy->pixelShader.tokens != NULL;
      FFPProgram program;
      // The pointer into the key starts at byte 200, just past the part that keys geometry
      // programs.
      if (!StateFFPKey_BuildPixelProgram(key, (const uint8_t *)key + 200,
                                         shader ? legacy->pixelShader.byteLength / 4 : 0,
                                         shader ? legacy->pixelShader.tokens : NULL, &program,
                                         Shim3D_Caps())) {
         return false;
      }
      e = Shim3D_CreateFFPEntry(ctx, SHIM3D_FFP_PIXEL);
      if (e == NULL) {
         StateFFPKey_FreePixelProgram(&program);
         return false;
      }
      ShimDefineEntry(e, 1, &program);
   }
   ShimBind(ctx, binding, e->shaderId, 1);
   return true;
}

// Writes the values of a program's state references into the stage's constants and marks what they
// touched. The float, int and bool ranges are merged with those pending, as several evaluations
// may precede a draw.
void
Shim3D_EvaluateStateRefs(uint32_t stage, const FFPLegacyState *legacy, const FFPKey *key,
                         Shim3DState *state, Shim3DContext *ctx, const StateRefTable *table)
{
   StateRef_Evaluate(stage, table, legacy, key, &ctx->evalCache,
                     state->stateRefConstants[stage]);
   Shim3DDirtyState *d = &ctx->dirty;
   d->flags |= SHIM3D_DIRTY_LEGACY_CONSTANTS;
   ShimWiden(&d->floatConstants[stage], table->floatRange);
   ShimWiden(&d->intConstants[stage], table->intRange);
   ShimWiden(&d->boolConstants[stage], table->boolRange);
   const StateRefRange &s = table->scratchRange;
   // The scratch range is replaced, not widened: it describes the program evaluated last. {255, 0}
   // is the empty range, its first above its last.
   d->stateRefs[stage] = s.lowest <= s.highest
                            ? Shim3DDirtyRange{(uint8_t)s.lowest, (uint8_t)s.highest}
                            : Shim3DDirtyRange{255, 0};
}

// Returns 0 when the draw is refused or a program cannot be selected, otherwise the result of the
// range loop.
int32_t
Shim3D_DrawPrimitives(uint32_t cid, const FFPLegacyState *legacy, const FFPLegacyDirty *dirty,
                      uint32_t elementCount, const FFPVertexElement *elements,
                      bool preTransformed, const uint32_t *instancing, uint32_t rangeCount,
                      const LegacyDrawRange *ranges)
{
   Shim3DContext *ctx = ShimContext_Get(cid);
   if (ctx == NULL) {
      return 0;
   }
   /* Guest values that index the tables below are checked before anything changes. */
   if (elementCount > FFP_MAX_KEY_ELEMENTS) {
      Log_WarningThrottled(&warnDraw, "Shim3D: legacy draw with %u elements skipped\n",
                           elementCount);
      return 0;
   }
   for (uint32_t i = 0; i < elementCount; i++) {
      if (elements[i].type >= sizeof kElementFormats / sizeof kElementFormats[0]) {
         Log_WarningThrottled(&warnDraw, "Shim3D: legacy declaration type %u skipped\n",
                              elements[i].type);
         return 0;
      }
   }
   // The first range's type goes into the key before the loop runs, so it must exist and be valid.
   // A bad type in a later range costs only that range.
   if (rangeCount == 0 || !ShimPrimitiveTypeValid(ranges[0].primitiveType)) {
      Log_WarningThrottled(&warnDraw, "Shim3D: legacy draw without a valid first range skipped\n");
      return 0;
   }
   // The state keeps the pointer, not a copy, so the caller's record must outlive its use by the
   // draw.
   ctx->state.legacy = legacy;
   Shim3D_ReserveLegacySamplers(&ctx->samplerCache);
   Shim3D_ReserveViewCache(Shim3D_ViewCache());
   (void)Shim3D_UpdateFFPKey(ctx, legacy, elementCount, elements, preTransformed, dirty,
                             ranges[0].primitiveType);
   Shim3D_ApplyLegacyState(legacy, dirty, ctx, &ctx->state);
   // Must come before selection, which skips each kind whose flag is still set.
   Shim3D_InvalidateFFPPrograms(ctx, dirty);
   if (!ShimSelectPrograms(ctx, legacy)) {
      return 0;
   }

   Shim3DRenderStates *rs = &ctx->state.rs;
   // Depth clipping is off only for pretransformed vertices drawn with depth testing disabled.
   uint8_t clip = rs->zEnable != 0 || !preTransformed ? 1 : 0;
   if (clip != rs->depthClipEnable) {
      rs->depthClipEnable = clip;
      ctx->dirty.renderStates |= 1ull << SHIM3D_RS_DEPTHCLIPENABLE;
      ctx->dirty.flags |= SHIM3D_DIRTY_RENDER_STATES;
   }
   Shim3DViewport &vp = ctx->state.viewports[0];
   // Pretransformed draws use the full depth range 0 to 1 in place of the legacy one. The first
   // ordinary draw after them sees depthRangeForced, puts the legacy range back and clears the
   // flag; later ordinary draws then leave the viewport alone.
   if (preTransformed || ctx->depthRangeForced) {
      vp.minDepth = preTransformed ? 0.0f : legacy->zRange[0];
      vp.maxDepth = preTransformed ? 1.0f : legacy->zRange[1];
      ctx->dirty.flags |= SHIM3D_DIRTY_VIEWPORTS;
      if (ctx->dirty.viewportCount < 1) {
         ctx->dirty.viewportCount = 1;
      }
      ctx->depthRangeForced = preTransformed;
   }
   return Shim3D_DrawLegacyRanges(cid, ctx, legacy, elementCount, elements, preTransformed,
                                  instancing,
                                  rangeCount, ranges);
}
