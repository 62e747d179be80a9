/*
 * shimContext.cpp --
 *
 *    The context table, the per-context record, the three FFP program
 *    caches and the unbinding of objects that leave while contexts still
 *    bind them.
 */
#include "shimInt.h"

#include <string.h>

#include <vector>

#include "log.h"
#include "qel.h"
#include "qelMemMgr.h"
#include "vm_assert.h"

namespace {

// Holds the record of each defined context and three LRU caches of FFP programs, and tracks one
// current context with its three programs. A context carries an FFPKey; after a key change or a
// new program, ShimContext_MakeCurrent looks the programs up again. Shim3D_CreateFFPCaches clears
// the table, so it has to run before the first context is defined. Program keys contain the
// context id, which lets a destroyed context or shader pick out its own entries. The unbind
// functions walk the table, replace pointers to a departing object and, in most cases, mark what
// must be sent or fetched again.
Shim3DContext *contexts[SHIM3D_MAX_CONTEXTS];
// Highest id defined so far plus one, not the number of live contexts: with only 0 and 5 defined
// it is 6. Destroying a context does not lower it, so loops up to it must skip NULL slots.
uint32_t contextCount;
int32_t currentContext = -1;
LRUCache *ffpCaches[3];
uint32_t ffpCapacity;
// Borrowed pointers into ffpCaches, indexed by kind like the caches; NULL means no program exists
// for the key last looked up.
Shim3DFFPEntry *currentPrograms[3];
uint32_t warnContext;

// Bytes copied from the context's key for each kind. The geometry key is the first 200 bytes and
// so contains the 184 vertex bytes; the pixel key is the 240 bytes that start at offset 200.
const size_t kKeyLength[3] = {184, 200, 240};

uint64_t
ShimFFPHashVertex(const void *key)
{
   return StateFFPKey_HashVertexKey(key);
}

uint64_t
ShimFFPHashPixel(const void *key)
{
   return StateFFPKey_HashPixelKey(key);
}

// Clears any current program that points at the entry before freeing it, so an eviction in the
// middle of an insert leaves no dangling pointer. The entry also gives up its shader id and
// references here.
void
ShimFFPFree(void *key, void *)
{
   if (key == NULL) {
      return;
   }
   Shim3DFFPEntry *e = (Shim3DFFPEntry *)key;
   for (Shim3DFFPEntry *&cur : currentPrograms) {
      if (cur == e) {
         cur = NULL;
      }
   }
   if (e->shaderId != -1) {
      Shim3D_DestroyShaderId((uint32_t)e->shaderId);
   }
   if (e->refs.immediates != NULL) {
      StateRef_Free(&e->refs);
   }
   QELMemMgr_Free(QELMemKind_Shim3D, e);
}

/* Where a key part lies in the context's key, and the hash the lookup uses. */
const uint8_t *
ShimFFPKeyPart(const FFPKey *key, uint32_t kind)
{
   return (const uint8_t *)key + (kind == SHIM3D_FFP_PIXEL ? 200 : 0);
}

struct ShimFFPMatch {
   uint32_t kind;
   uint32_t contextId;
   uint32_t legacyShaderId;   /* 0xFFFFFFFF: any */
   std::vector<Shim3DFFPEntry *> found;
};

void
ShimFFPCollect(void *key, void *, void *clientData)
{
   ShimFFPMatch *m = (ShimFFPMatch *)clientData;
   const Shim3DFFPEntry *e = (const Shim3DFFPEntry *)key;
   uint32_t cid, shaderId;
   /* Context id: vertex bytes 16-19 (vertex, geometry), pixel bytes 12-15. */
   memcpy(&cid, e->key + (m->kind == SHIM3D_FFP_PIXEL ? 12 : 16), 4);
   memcpy(&shaderId, e->key + (m->kind == SHIM3D_FFP_PIXEL ? 8 : 12), 4);
   if (cid == m->contextId && (m->legacyShaderId == 0xFFFFFFFFu || shaderId == m->legacyShaderId)) {
      m->found.push_back((Shim3DFFPEntry *)key);
   }
}

// Removes the programs of one context, or just those made for one legacy shader. Matches are
// collected first so that the cache does not change during the walk. With a state given, a stage
// still bound to a removed program is reset to -1, since the free callback destroys that shader
// id. Callers pass NULL when the context record itself is going away.
void
ShimFFPRemoveMatching(uint32_t kind, uint32_t contextId, uint32_t legacyShaderId,
                      Shim3DState *state)
{
   ShimFFPMatch m{kind, contextId, legacyShaderId, {}};
   LRUCache_ForEach(ffpCaches[kind], ShimFFPCollect, &m);
   for (Shim3DFFPEntry *e : m.found) {
      if (state != NULL) {
         static const uint32_t kStage[3] = {0, 2, 1}; /* vertex, geometry, pixel */
         // Cache kinds and shader stages are numbered differently: geometry is kind 1 but stage 2,
         // and pixel is kind 2 but stage 1.
         uint32_t stage = kStage[kind];
         if (state->shaders[stage].id == e->shaderId) {
            state->shaders[stage].id = -1;
         }
      }
      /* Remove through a copy: the free callback releases the entry itself. */
      uint8_t key[240];
      memcpy(key, e->key, sizeof key);
      LRUCache_Remove(ffpCaches[kind], key);
   }
}

// Records work for the next legacy update. The bits are ORed in, so requests for a stage add up: a
// view refetch followed by a sampler refetch leaves both set.
void
ShimContextMarkLegacyStage(Shim3DContext *ctx, uint32_t stage, uint64_t word)
{
   ctx->pendingFlags |= FFP_DIRTY_TEXTURE_STAGES;
   ctx->pendingStages |= 1u << stage;
   ctx->pendingWords[stage] |= word;
}

} // namespace

Shim3DContext *
ShimContext_Lookup(uint32_t id)
{
   return id < SHIM3D_MAX_CONTEXTS ? contexts[id] : NULL;
}

uint32_t
ShimContext_Count(void)
{
   return contextCount;
}

int32_t
ShimContext_CurrentId(void)
{
   return currentContext;
}

const Shim3DFFPEntry *
ShimContext_CurrentProgram(uint32_t kind)
{
   return kind < 3 ? currentPrograms[kind] : NULL;
}

// Unlike ShimContext_Lookup, this makes the context current as a side effect and logs an undefined
// id. The programs are looked up only when the id changes, so code that alters the key of the
// current context must call ShimContext_MakeCurrent itself.
Shim3DContext *
ShimContext_Get(uint32_t id)
{
   Shim3DContext *ctx = ShimContext_Lookup(id);
   if (ctx == NULL) {
      Log_WarningThrottled(&warnContext, "Shim3D: context %u is not defined\n", id);
      return NULL;
   }
   if ((int32_t)id != currentContext) {
      currentContext = (int32_t)id;
      ShimContext_MakeCurrent(ctx);
   }
   return ctx;
}

// Points currentPrograms at the entries matching this context's key, or at NULL where none has
// been created. It does not set currentContext; ShimContext_Get does that.
void
ShimContext_MakeCurrent(Shim3DContext *ctx)
{
   // The three caches are created and destroyed together, so the first stands for the others.
   if (ffpCaches[0] == NULL) {
      return;
   }
   uint64_t vh = StateFFPKey_HashVertexKey(&ctx->key);
   currentPrograms[0] = (Shim3DFFPEntry *)LRUCache_LookupHashed(ffpCaches[0], &ctx->key, vh);
   // The geometry key extends the vertex key, so its hash is built from vh plus the extra part
   // instead of hashing the shared bytes twice. The sum must equal StateFFPKey_HashGeometryKey,
   // which the cache uses on insertion.
   currentPrograms[1] = (Shim3DFFPEntry *)LRUCache_LookupHashed(
      ffpCaches[1], &ctx->key, vh + StateFFPKey_HashGeometryExtra(&ctx->key));
   const uint8_t *pixel = ShimFFPKeyPart(&ctx->key, SHIM3D_FFP_PIXEL);
   currentPrograms[2] =
      (Shim3DFFPEntry *)LRUCache_LookupHashed(ffpCaches[2], pixel, StateFFPKey_HashPixelKey(pixel));
}

void
Shim3D_CreateFFPCaches(void)
{
   memset(contexts, 0, sizeof contexts);
   contextCount = 0;
   currentContext = -1;
   memset(currentPrograms, 0, sizeof currentPrograms);
   int32_t size = qelGlobals.config.qel_stateFFPCacheSize;
   // Clamped to 1..16384: a configured 0 or -5 gives 1, and 20000 gives 16384.
   ffpCapacity = size <= 0 ? 1 : size > 16384 ? 16384 : (uint32_t)size;
   ffpCaches[0] = LRUCache_Create(ffpCapacity, ShimFFPHashVertex, StateFFPKey_EqualVertexKey,
                                  ShimFFPFree);
   ffpCaches[1] = LRUCache_Create(ffpCapacity, StateFFPKey_HashGeometryKey,
                                  StateFFPKey_EqualGeometryKey, ShimFFPFree);
   ffpCaches[2] = LRUCache_Create(ffpCapacity, ShimFFPHashPixel, StateFFPKey_EqualPixelKey,
                                  ShimFFPFree);
}

void
Shim3D_DestroyFFPCaches(void)
{
   for (LRUCache *&c : ffpCaches) {
      if (c != NULL) {
         LRUCache_Destroy(c);
         c = NULL;
      }
   }
   memset(currentPrograms, 0, sizeof currentPrograms);
   /* Guest contexts the render-ops layer left behind go with the run. */
   for (Shim3DContext *&ctx : contexts) {
      if (ctx != NULL) {
         // Destroying the samplers walks the context table through Shim3D_UnbindSampler, so the
         // record must stay valid until this returns. contextCount is reset only after the loop
         // for the same reason.
         ShimCache_Destroy(&ctx->samplerCache);
         QELMemMgr_Free(QELMemKind_Shim3DContext, ctx);
         ctx = NULL;
      }
   }
   contextCount = 0;
   currentContext = -1;
}

uint32_t
Shim3D_FFPCacheCapacity(void)
{
   return ffpCapacity;
}

// Returns the program entry for the context's present key, creating an empty one if needed, or
// NULL when no shader id is free. The cache owns the entry, and a later insert may evict it, so
// callers should not hold on to the pointer.
Shim3DFFPEntry *
Shim3D_CreateFFPEntry(Shim3DContext *ctx, uint32_t kind)
{
   VERIFY(kind < 3);
   /*
    * The entry is key and value at once, so a second entry under a present
    * key would leave the cache holding a freed half: hand out the first.
    */
   Shim3DFFPEntry *present =
      (Shim3DFFPEntry *)LRUCache_Lookup(ffpCaches[kind], ShimFFPKeyPart(&ctx->key, kind));
   if (present != NULL) {
      ShimContext_MakeCurrent(ctx);
      return present;
   }
   // Taken before the allocation, so a failure here has nothing to undo.
   int32_t id = Shim3D_AllocShaderId();
   if (id < 0) {
      return NULL;
   }
   Shim3DFFPEntry *e = (Shim3DFFPEntry *)QELMemMgr_Calloc(QELMemKind_Shim3D, 1, sizeof *e);
   memcpy(e->key, ShimFFPKeyPart(&ctx->key, kind), kKeyLength[kind]);
   e->kind = kind;
   e->shaderId = id;
   memset(e->outputs, 0xFF, sizeof e->outputs);
   StateRef_Init(&e->refs);
   LRUCache_Insert(ffpCaches[kind], e, e);
   // The insert may have evicted a current program, and the new entry is not current yet; looking
   // the key up again settles both.
   ShimContext_MakeCurrent(ctx);
   return e;
}

// Returns false if the id is out of range or already in use, leaving the existing record
// untouched.
bool
Shim3D_CreateContextState(uint32_t id)
{
   if (id >= SHIM3D_MAX_CONTEXTS || contexts[id] != NULL) {
      return false;
   }
   Shim3DContext *ctx =
      (Shim3DContext *)QELMemMgr_Calloc(QELMemKind_Shim3DContext, 1, sizeof *ctx);
   contexts[id] = ctx;
   if (id + 1 > contextCount) {
      contextCount = id + 1;
   }
   // The id is part of the key, so two contexts with otherwise equal state never share a program,
   // and ShimFFPCollect can find a context's entries.
   StateFFPKey_SetContextId(&ctx->key, id);
   Shim3D_InitState(&ctx->state, &ctx->dirty);
   // The default layout lives inside the context record, so elementLayout has a valid target even
   // when no other layout is bound.
   ctx->state.elementLayout = &ctx->legacyLayout;
   StateRef_InitEvalState(&ctx->evalCache);
   VERIFY(ShimCache_CreateSamplers(&ctx->samplerCache));
   return true;
}

int32_t
Shim3D_DefineContext(bool internal)
{
   int32_t id = ShimBackend()->CreateContext(internal ? 1 : 0);
   /* A backend id that is out of range or in use defines nothing. */
   if (id < 0 || !Shim3D_CreateContextState((uint32_t)id)) {
      Log_WarningThrottled(&warnContext, "Shim3D: backend context id %d refused\n", id);
      return -1;
   }
   if (internal) {
      Shim3DContext *ctx = contexts[id];
      // These values are written straight into the state, so the matching dirty bits have to be
      // raised by hand below.
      ctx->state.rs.pixelAtHalfInteger = 1;
      ctx->state.rs.primitiveRestartEnable = 1;
      ctx->state.rs.primitiveRestartIndex = 0xFFFFFFFFu;
      ctx->dirty.flags |= SHIM3D_DIRTY_RENDER_STATES;
      ctx->dirty.renderStates |= 1ull << SHIM3D_RS_MULTISAMPLEAA |
                                 1ull << SHIM3D_RS_PIXELATHALFINTEGER |
                                 1ull << SHIM3D_RS_PRIMITIVERESTARTENABLE |
                                 1ull << SHIM3D_RS_PRIMITIVERESTARTINDEX;
   }
   return id;
}

bool
Shim3D_DestroyContextState(uint32_t id)
{
   Shim3DContext *ctx = ShimContext_Lookup(id);
   if (ctx == NULL) {
      Log_WarningThrottled(&warnContext, "Shim3D: destroying undefined context %u\n", id);
      return false;
   }
   // The slot is emptied first, so the sampler cleanup below, which walks the table to unbind,
   // passes over this record. The programs and samplers go before the record because the sampler
   // cache is part of it.
   contexts[id] = NULL;
   if ((int32_t)id == currentContext) {
      currentContext = -1;
   }
   for (uint32_t kind = 0; kind < 3; kind++) {
      ShimFFPRemoveMatching(kind, id, 0xFFFFFFFFu, NULL);
   }
   ShimCache_Destroy(&ctx->samplerCache);
   QELMemMgr_Free(QELMemKind_Shim3DContext, ctx);
   return true;
}

int32_t
Shim3D_DestroyContext(uint32_t id)
{
   if (!Shim3D_DestroyContextState(id)) {
      return -1;
   }
   return ShimBackend()->DestroyContext(id);
}

Shim3DState *
Shim3D_ContextState(uint32_t cid)
{
   Shim3DContext *ctx = ShimContext_Lookup(cid);
   return ctx != NULL ? &ctx->state : NULL;
}

Shim3DDirtyState *
Shim3D_ContextDirty(uint32_t cid)
{
   Shim3DContext *ctx = ShimContext_Lookup(cid);
   return ctx != NULL ? &ctx->dirty : NULL;
}

void
Shim3D_DestroyLegacyShader(uint32_t ctxId, uint32_t legacyShaderId, uint32_t type)
{
   Shim3DContext *ctx = ShimContext_Get(ctxId);
   if (ctx == NULL) {
      return;
   }
   // Type 0 is the vertex shader; any other value is handled as pixel.
   uint32_t kind = type == 0 ? SHIM3D_FFP_VERTEX : SHIM3D_FFP_PIXEL;
   ShimFFPRemoveMatching(kind, ctxId, legacyShaderId, &ctx->state);
   /*
    * A geometry program was made from the vertex shader's outputs and is
    * keyed by its id: a shader the guest defines later under that id must
    * not meet it.
    */
   if (kind == SHIM3D_FFP_VERTEX) {
      ShimFFPRemoveMatching(SHIM3D_FFP_GEOMETRY, ctxId, legacyShaderId, &ctx->state);
   }
   ShimContext_MakeCurrent(ctx);
}

// Returns true if the class changed. Only the low two bits are compared, so 1 and 5 count as the
// same. The vertex and pixel programs stay valid, because the class is held in the geometry part
// of the key.
bool
Shim3D_SetLegacyPrimitiveType(Shim3DContext *ctx, uint32_t primitiveClass)
{
   if ((ctx->key.geometryBits & 3) == (primitiveClass & 3)) {
      return false;
   }
   StateFFPKey_SetPrimitiveClass(&ctx->key, primitiveClass);
   ctx->programValid[SHIM3D_FFP_GEOMETRY] = false;
   ShimContext_MakeCurrent(ctx);
   return true;
}

bool
Shim3D_UpdateFFPKey(Shim3DContext *ctx, const FFPLegacyState *legacy, uint32_t elementCount,
                    const FFPVertexElement *elements, bool preTransformed,
                    const FFPLegacyDirty *dirty, uint32_t primitiveType)
{
   // Plain functions for the key builder to query surfaces with. An undefined surface reports
   // dimension 2 and format 0 instead of reaching the backend.
   struct Query {
      static uint32_t Dimension(uint32_t sid)
      {
         return ShimSurfaceDefined(sid) ? ShimBackend()->GetSurfaceDimension(sid) : 2;
      }
      static uint32_t Format(uint32_t sid)
      {
         const RenderOpsSurface *s = ShimSurface(sid);
         return s != NULL ? s->format : 0;
      }
   };
   if (!StateFFPKey_Update(legacy, elementCount, elements, preTransformed, dirty,
                           Query::Dimension, Query::Format, primitiveType, Shim3D_Caps(),
                           &ctx->key)) {
      return false;
   }
   // Any key change invalidates all three programs, as the update does not tell which part
   // changed. When it reports no change, the flags and current programs stay as they are.
   ctx->programValid[0] = ctx->programValid[1] = ctx->programValid[2] = false;
   ShimContext_MakeCurrent(ctx);
   return true;
}

// Clears a view from the contexts that bind it. If its surface is gone, the emptied slot is marked
// dirty so that the NULL binding is passed on. If the view merely left the cache, the legacy state
// still wants it, so a pending flag asks for it to be fetched again.
void
Shim3D_UnbindView(void *view, uint32_t kind, bool surfaceDestroyed)
{
   for (uint32_t c = 0; c < contextCount; c++) {
      Shim3DContext *ctx = contexts[c];
      if (ctx == NULL) {
         continue;
      }
      Shim3DState *st = &ctx->state;
      if (kind == SHIM3D_VIEW_RT || kind == SHIM3D_VIEW_DS) {
         bool hit = false;
         if (kind == SHIM3D_VIEW_RT) {
            for (void *&rt : st->renderTargets) {
               if (rt == view) {
                  rt = NULL;
                  hit = true;
               }
            }
         } else if (st->depthStencil == view) {
            st->depthStencil = NULL;
            hit = true;
         }
         if (hit && surfaceDestroyed) {
            ctx->dirty.flags |= SHIM3D_DIRTY_RENDER_TARGETS;
            ctx->dirty.renderTargetCount = 8;
         } else if (hit) {
            ctx->pendingFlags |= FFP_DIRTY_RENDER_TARGETS;
         }
      } else if (kind == SHIM3D_VIEW_SR) {
         for (uint32_t s = 0; s < SHIM3D_LEGACY_STAGES; s++) {
            // Legacy stages 0 to 15 are slots of shader stage 1, and those from 16 on are slots of
            // stage 0: legacy stage 17 is stage 0, slot 1.
            uint32_t stage = s < 16 ? 1 : 0;
            uint32_t slot = s < 16 ? s : s - 16;
            if (st->shaderResources[stage][slot] != view) {
               continue;
            }
            st->shaderResources[stage][slot] = NULL;
            if (surfaceDestroyed) {
               ctx->dirty.flags |= SHIM3D_DIRTY_SHADER_RESOURCES;
               ctx->dirty.stages[stage].resources[0] |= 1ull << slot;
            } else {
               ShimContextMarkLegacyStage(ctx, s, SHIM3D_STAGE_REFETCH_VIEW);
            }
         }
      }
   }
}

// Samplers have no surface that could vanish, so an emptied slot always asks for a refetch. Legacy
// stages map to slots as in Shim3D_UnbindView.
void
Shim3D_UnbindSampler(void *sampler)
{
   for (uint32_t c = 0; c < contextCount; c++) {
      Shim3DContext *ctx = contexts[c];
      if (ctx == NULL) {
         continue;
      }
      for (uint32_t s = 0; s < SHIM3D_LEGACY_STAGES; s++) {
         void *&slot = ctx->state.samplers[s < 16 ? 1 : 0][s < 16 ? s : s - 16];
         if (slot == sampler) {
            slot = NULL;
            ShimContextMarkLegacyStage(ctx, s, SHIM3D_STAGE_REFETCH_SAMPLER);
         }
      }
   }
}

void
Shim3D_UnbindElementLayout(const Shim3DElementLayout *layout)
{
   for (uint32_t c = 0; c < contextCount; c++) {
      Shim3DContext *ctx = contexts[c];
      if (ctx != NULL && ctx->state.elementLayout == layout) {
         // Falls back to the context's own layout instead of NULL, so the pointer stays usable
         // once the other layout is gone.
         ctx->state.elementLayout = &ctx->legacyLayout;
      }
   }
}

// Clears a handle from the bindings that its object table feeds, in each defined context, and
// marks those bindings dirty. No refetch is requested, unlike for views that leave the cache.
void
ShimUnbindDXObject(uint32_t table, const void *handle)
{
   // A NULL handle would match each empty slot and mark it dirty for nothing.
   if (handle == NULL) {
      return;
   }
   for (uint32_t c = 0; c < contextCount; c++) {
      Shim3DContext *ctx = contexts[c];
      if (ctx == NULL) {
         continue;
      }
      Shim3DState *st = &ctx->state;
      Shim3DDirtyState *d = &ctx->dirty;
      switch (table) {
      case SHIM3D_TABLE_RT_VIEWS:
         for (void *&v : st->renderTargets) {
            if (v == handle) {
               v = NULL;
               d->flags |= SHIM3D_DIRTY_RENDER_TARGETS;
               d->renderTargetCount = 8;
            }
         }
         break;
      case SHIM3D_TABLE_DS_VIEWS:
         if (st->depthStencil == handle) {
            st->depthStencil = NULL;
            d->flags |= SHIM3D_DIRTY_RENDER_TARGETS;
         }
         break;
      case SHIM3D_TABLE_SR_VIEWS:
         for (uint32_t s = 0; s < SHIM3D_NUM_STAGES; s++) {
            for (uint32_t i = 0; i < SHIM3D_NUM_SRVS; i++) {
               if (st->shaderResources[s][i] == handle) {
                  st->shaderResources[s][i] = NULL;
                  d->flags |= SHIM3D_DIRTY_SHADER_RESOURCES;
                  // Resource bits are spread over 64-bit words: slot 70 is word 1, bit 6.
                  d->stages[s].resources[i >> 6] |= 1ull << (i & 63);
               }
            }
         }
         break;
      case SHIM3D_TABLE_UA_VIEWS:
         // One view may be bound for both graphics and compute, so both arrays are searched, each
         // with its own flag and count.
         for (void *&v : st->uaViews) {
            if (v == handle) {
               v = NULL;
               d->flags |= SHIM3D_DIRTY_UA_VIEWS;
               d->uaViewCount = 64;
            }
         }
         for (void *&v : st->computeUAViews) {
            if (v == handle) {
               v = NULL;
               d->flags |= SHIM3D_DIRTY_COMPUTE_UA_VIEWS;
               d->computeUAViewCount = 64;
            }
         }
         break;
      case SHIM3D_TABLE_SAMPLERS:
         for (uint32_t s = 0; s < SHIM3D_NUM_STAGES; s++) {
            for (uint32_t i = 0; i < SHIM3D_NUM_SAMPLERS; i++) {
               if (st->samplers[s][i] == handle) {
                  st->samplers[s][i] = NULL;
                  d->flags |= SHIM3D_DIRTY_SAMPLERS;
                  d->stages[s].samplers |= (uint16_t)(1u << i);
               }
            }
         }
         break;
      case SHIM3D_TABLE_STREAM_OUTPUTS:
         if (st->streamOut == handle) {
            st->streamOut = NULL;
            d->flags |= SHIM3D_DIRTY_STREAM_OUTPUT;
         }
         break;
      case SHIM3D_TABLE_ELEMENT_LAYOUTS:
         if (st->elementLayout == handle) {
            st->elementLayout = &ctx->legacyLayout;
            d->flags |= SHIM3D_DIRTY_ELEMENT_LAYOUT;
         }
         break;
      case SHIM3D_TABLE_BLEND_STATES:
         if (st->blendState == handle) {
            st->blendState = NULL;
            d->flags |= SHIM3D_DIRTY_BLEND_STATE;
         }
         break;
      default:
         NOT_REACHED();
      }
   }
}
