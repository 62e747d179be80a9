/*
 * GLQuery.cpp --
 *
 *    Guest queries on short-lived GL query objects. A guest query may span
 *    many draws and overlap others on the same GL counter, so GL objects
 *    run per counter (slot) only while some active query needs the slot,
 *    and every begin, end and GL object goes into a per-context ring.
 *    Walking the ring in order gives each object's count to exactly the
 *    queries that were open while it ran; results are read lazily.
 */

#include "GLContext.h"

#include <string.h>

#include "keshGL.h"
#include "qelMemMgr.h"
#include "vm_assert.h"

namespace {

// Fixed facts of a query type: the bytes of its result, the GL counters (slots) it needs running,
// and whether GLQuery_GetResult has to walk the ring before the result is complete.
struct GLQueryTypeInfo {
   uint32_t size;
   uint32_t slotMask;
   bool walk;
};

// Indexed by query type. The size is what the guest receives, not all that is stored: overflow
// predicates report 4 bytes but keep their two running counts at bytes 8 and 16 of the result. A
// mask of 0xC means slots 2 and 3, and each further stream moves up by two slots.
const GLQueryTypeInfo kTypes[GLQUERY_NUM_TYPES] = {
   {4, 0x1, true},          /* occlusion */
   {8, 0, true},            /* timestamp */
   {12, 0, false},          /* timestamp disjoint */
   {88, 0x1FFC00, true},    /* pipeline statistics: slots 10-20 */
   {4, 0x1, true},          /* occlusion predicate */
   {16, 0xC, true},         /* stream-output statistics */
   {4, 0xC, true},          /* stream overflow predicate */
   {8, 0x1, true},          /* 64-bit occlusion */
   {16, 0xC, true},   {16, 0x30, true}, {16, 0xC0, true}, {16, 0x300, true},
   {4, 0xC, true},    {4, 0x30, true},  {4, 0xC0, true},  {4, 0x300, true},
};

// GL target of each slot. The stream slots repeat the targets of slots 2 and 3, so only the index
// from SlotIndex tells the streams apart.
const uint32_t kSlotTarget[GLQUERY_NUM_SLOTS] = {
   0x8914, 0x8E28, 0x8C87, 0x8C88, 0x8C87, 0x8C88, 0x8C87, 0x8C88, 0x8C87, 0x8C88,
   0x82EE, 0x82EF, 0x82F0, 0x82F1, 0x82F2, 0x887F, 0x82F3, 0x82F4, 0x82F5, 0x82F6, 0x82F7,
};

/* The query types that take a count from each slot. */
const uint32_t kSlotFeeds[GLQUERY_NUM_SLOTS] = {
   (1u << 0) | (1u << 4) | (1u << 7),
   1u << 1,
   (1u << 5) | (1u << 6) | (1u << 8) | (1u << 12),
   (1u << 5) | (1u << 6) | (1u << 8) | (1u << 12),
   (1u << 9) | (1u << 13), (1u << 9) | (1u << 13),
   (1u << 10) | (1u << 14), (1u << 10) | (1u << 14),
   (1u << 11) | (1u << 15), (1u << 11) | (1u << 15),
   1u << 3, 1u << 3, 1u << 3, 1u << 3, 1u << 3, 1u << 3,
   1u << 3, 1u << 3, 1u << 3, 1u << 3, 1u << 3,
};

/* Where each pipeline-statistics slot's count goes in the result. */
const uint8_t kPipelineCounter[11] = {0, 1, 2, 8, 9, 3, 4, 7, 10, 5, 6};

const uint32_t kAllSlots = (1u << GLQUERY_NUM_SLOTS) - 1;

enum {
   GL_QUERY_RESULT_ENUM = 0x8866,
   GL_TIMESTAMP_ENUM = 0x8E28,
   GL_QUERY_WAIT_ENUM = 0x8E13,
   GL_QUERY_NO_WAIT_ENUM = 0x8E14,
};

inline bool
IsOcclusionFamily(uint32_t type)
{
   return type == 0 || type == 4 || type == 7;
}

inline bool
IsOverflowPredicate(uint32_t type)
{
   return type == 6 || (type >= 12 && type <= 15);
}

inline bool
IsStreamStats(uint32_t type)
{
   return type == 5 || (type >= 8 && type <= 11);
}

/* The stream (0-3) a stream-output type counts. */
inline uint32_t
StreamOfType(uint32_t type)
{
   if (type == 5 || type == 6) {
      return 0;
   }
   return (type - 8) & 3;
}

/* GL index of a slot's counter: streams 1-3 use the indexed begin and end. */
inline uint32_t
SlotIndex(uint32_t slot)
{
   return slot >= 4 && slot <= 9 ? (slot - 2) / 2 : 0;
}

// Types for which this is false never enter the active table; their begin and end mostly just set
// flags. Pipeline statistics join them when the GL extension is missing.
inline bool
TypeUsesSlots(uint32_t type)
{
   if (type == 1 || type == 2 || type >= GLQUERY_NUM_TYPES) {
      return false;
   }
   return type != 3 || KESH_HAS(GL_ARB_pipeline_statistics_query);
}

inline uint32_t
Read32(const GLQuery *q, size_t at)
{
   uint32_t v;
   memcpy(&v, q->result + at, sizeof v);
   return v;
}

inline void
Write32(GLQuery *q, size_t at, uint32_t v)
{
   memcpy(q->result + at, &v, sizeof v);
}

inline uint64_t
Read64(const GLQuery *q, size_t at)
{
   uint64_t v;
   memcpy(&v, q->result + at, sizeof v);
   return v;
}

inline void
Write64(GLQuery *q, size_t at, uint64_t v)
{
   memcpy(q->result + at, &v, sizeof v);
}

// Saturates: an unsigned sum smaller than its operand has wrapped, and the maximum is stored
// instead.
inline void
Add64(GLQuery *q, size_t at, uint64_t count)
{
   uint64_t v = Read64(q, at);
   Write64(q, at, v + count < v ? UINT64_MAX : v + count);
}

/* Settles an overflow predicate from its two counters. */
void
SettleOverflow(GLQuery *q)
{
   // Once overflow is seen, later counts cannot undo it.
   if (q->state == GLQueryState_NonZero) {
      return;
   }
   // More primitives generated than written means overflow: 100 against 60 settles at 1. The
   // opposite answer has to wait until no GL object is outstanding, since a later one could still
   // overflow.
   if (Read64(q, 8) > Read64(q, 16)) {
      q->state = GLQueryState_NonZero;
      Write32(q, 0, 1);
   } else if (q->outstanding == 0) {
      q->state = GLQueryState_Zero;
      Write32(q, 0, 0);
   }
}

/* Settles an occlusion-family query after its count changed. */
void
SettleOcclusionCount(GLQuery *q)
{
   // NonZero is final, as counts only grow. The GL name is dropped then, because conditional
   // rendering has nothing left to decide; a zero count is passed to GLQuery_SettleZero.
   if (q->state == GLQueryState_NonZero) {
      return;
   }
   uint64_t count = q->type == 7 ? Read64(q, 0) : q->type == 4 ? q->result[0] : Read32(q, 0);
   if (count != 0) {
      q->state = GLQueryState_NonZero;
      q->glId = 0;
   } else {
      GLQuery_SettleZero(q);
   }
}

GLContextMuxCtx *
QueryContextOf(uint32_t contextId)
{
   return contextId < GLCONTEXTMUX_MAX_CONTEXTS ? glContextMux.contexts[contextId] : nullptr;
}

/* Ends the entry's GL object when it still runs: GL gives no result of a running query. */
void
EndIfRunning(GLContextMuxCtx *ctx, const GLQueryRingEntry *e)
{
   // runningObject points at the name field inside the ring entry, so comparing addresses
   // identifies the exact entry.
   if (e->slot < GLQUERY_NUM_SLOTS && ctx->runningObject[e->slot] == &e->glName) {
      GLQuery_EndSlots(ctx, 1u << e->slot);
   }
}

// Waits until GL has the result. Without timer queries only the 32-bit form is available.
uint64_t
ReadObjectCount(uint32_t name)
{
   if (KESH_HAS(GL_ARB_timer_query)) {
      GLuint64 v = 0;
      kesh_glGetQueryObjectui64v(name, GL_QUERY_RESULT_ENUM, &v);
      return v;
   }
   GLuint v = 0;
   kesh_glGetQueryObjectuiv(name, GL_QUERY_RESULT_ENUM, &v);
   return v;
}

// Consumes one GL object: its count goes to each pending query that its slot feeds, and the object
// is deleted. Pending queries are those whose Begin has been walked and whose End has not, which
// is exactly the set open while the object ran.
void
WalkGLObject(GLContextMuxCtx *ctx, GLQueryRingEntry *e)
{
   uint32_t slot = e->slot;
   uint32_t feeds = slot < GLQUERY_NUM_SLOTS ? kSlotFeeds[slot] : 0;
   // The outstanding counts drop before the result is added, so the settling further down already
   // sees how many objects remain after this one.
   for (uint64_t m = ctx->pendingMask; m != 0; m &= m - 1) {
      GLQuery *q = ctx->pending[__builtin_ctzll(m)];
      if ((feeds >> q->type & 1) != 0 && q->outstanding > 0) {
         q->outstanding--;
      }
   }
   // With no pending query nobody wants the count, and the object is ended and deleted without
   // waiting for its result.
   if (ctx->pendingMask != 0 && e->glName != 0) {
      EndIfRunning(ctx, e);
      uint64_t count = ReadObjectCount(e->glName);
      if (slot == 0) {
         for (uint64_t m = ctx->pendingMask; m != 0; m &= m - 1) {
            GLQuery *q = ctx->pending[__builtin_ctzll(m)];
            if (!IsOcclusionFamily(q->type)) {
               continue;
            }
            if (q->type == 0) {
               uint32_t v = Read32(q, 0);
               // The 32-bit occlusion count saturates: 0xFFFFFFF0 plus 0x20 stores 0xFFFFFFFF and
               // does not wrap to a small number.
               uint64_t sum = (uint64_t)v + (count > 0xFFFFFFFFu ? 0xFFFFFFFFu : count);
               Write32(q, 0, sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)sum);
            } else if (q->type == 7) {
               Add64(q, 0, count);
            } else {
               Write32(q, 0, Read32(q, 0) != 0 || count != 0 ? 1 : 0);
            }
            SettleOcclusionCount(q);
         }
      } else if (slot >= 2 && slot <= 9) {
         // Even slots count generated primitives and odd ones written primitives; slots 6 and 7
         // both belong to stream 2.
         if ((slot & 1) == 0) {
            GLQuery_AddGenerated(ctx, (slot - 2) / 2, count);
         } else {
            GLQuery_AddWritten(ctx, (slot - 3) / 2, count);
         }
      } else if (slot >= 10) {
         if (slot > 20) {
            NOT_REACHED();
         }
         for (uint64_t m = ctx->pendingMask; m != 0; m &= m - 1) {
            GLQuery *q = ctx->pending[__builtin_ctzll(m)];
            if (q->type == 3) {
               // Slot 13 maps to counter 8, so its count is added at byte 64.
               Add64(q, 8 * kPipelineCounter[slot - 10], count);
            }
         }
      }
   } else if (e->glName != 0) {
      EndIfRunning(ctx, e);
   }
   if (e->glName != 0) {
      kesh_glDeleteQueries(1, &e->glName);
      e->glName = 0;
   }
}

/* A full ring is walked empty; the context is paused first so that every object has ended. */
void
WalkFullRing(GLContextMuxCtx *ctx)
{
   // Nothing is resumed here: the slots stay idle until GLQuery_ResumeActive starts fresh objects
   // for the queries still active. With no target, the walk runs through the whole ring.
   GLQuery_PauseContext(ctx);
   GLQuery_ProcessRing(ctx, nullptr, true);
}

}  // namespace


static uint32_t GLQueryBeginConditional(GLContextMuxCtx *ctx, GLQuery *q);


uint32_t
GLQuery_ResultSize(uint32_t type)
{
   return type < GLQUERY_NUM_TYPES ? kTypes[type].size : 0;
}


// Entries are shifted by one, so id 0 lives in entry 1. Unknown ids and a missing table give null.
GLQuery *
GLQuery_Lookup(uint32_t id)
{
   if (glManager.queries == nullptr || id >= GLMANAGER_NUM_QUERIES - 1) {
      return nullptr;
   }
   return glManager.queries[id + 1];
}


void
GLQuery_InitContext(GLContextMuxCtx *ctx)
{
   ctx->freeCount = 0;
   ctx->ringHead = 0;
   ctx->ringCount = 0;
   /* Without a ring no query can work: ending here, like the record's own allocation. */
   ctx->ring = (GLQueryRingEntry *)QELMemMgr_Calloc(QELMemKind_GLQuery, GLQUERY_RING_SIZE,
                                                    sizeof(GLQueryRingEntry));
}


// Releases the GL names in the ring, the guest queries of this context, the recycled records and
// last the ring itself.
void
GLQuery_ExitContext(GLContextMuxCtx *ctx)
{
   if (ctx->ring != nullptr) {
      for (uint32_t i = 0; i < ctx->ringCount; i++) {
         GLQueryRingEntry *e = &ctx->ring[(ctx->ringHead + i) & GLQUERY_RING_MASK];
         if (e->kind == GLQueryCommand_GLObject && e->glName != 0) {
            kesh_glDeleteQueries(1, &e->glName);
            e->glName = 0;
         }
      }
   }
   /* Queries the guest left behind would point at a freed context. */
   if (glManager.queries != nullptr) {
      for (uint32_t i = 0; i < GLMANAGER_NUM_QUERIES; i++) {
         GLQuery *q = glManager.queries[i];
         if (q != nullptr && q->context == ctx) {
            // Only a timestamp query owns its GL name. An occlusion query merely borrows the name
            // of a ring object, which the loop above has already deleted.
            if (q->type == 1 && q->glId != 0) {
               kesh_glDeleteQueries(1, &q->glId);
            }
            glManager.queries[i] = nullptr;
            // Entry i holds id i - 1, the reverse of the shift in GLQuery_Create.
            QELRenderOps_FreeSurfaceId(&glManager.queryIds, i - 1);
            QELMemMgr_Free(QELMemKind_GLQuery, q);
         }
      }
   }
   for (uint32_t i = 0; i < ctx->freeCount; i++) {
      QELMemMgr_Free(QELMemKind_GLQuery, ctx->freeList[i]);
   }
   ctx->freeCount = 0;
   QELMemMgr_Free(QELMemKind_GLQuery, ctx->ring);
   ctx->ring = nullptr;
   ctx->ringCount = 0;
   // These pointers led into the ring that was just freed.
   memset(ctx->runningObject, 0, sizeof ctx->runningObject);
}


// Appends a zeroed entry with the given kind. When the ring is full this first walks it, which
// pauses the context and may wait for GL, so callers must have their counts and tables consistent
// before calling. The caller fills in the query or GL name before anything can walk the ring
// again.
GLQueryRingEntry *
GLQuery_PushCommand(GLContextMuxCtx *ctx, uint32_t kind)
{
   if (ctx->ringCount == GLQUERY_RING_SIZE) {
      WalkFullRing(ctx);
   }
   GLQueryRingEntry *e = &ctx->ring[(ctx->ringHead + ctx->ringCount) & GLQUERY_RING_MASK];
   ctx->ringCount++;
   memset(e, 0, sizeof *e);
   e->kind = kind;
   return e;
}


// Ends the running objects of the given slots and skips idle ones. The user counts stay as they
// are, so slots still needed get a new object at the next resume. The name is remembered because
// an ending occlusion query may use it for conditional rendering.
void
GLQuery_EndSlots(GLContextMuxCtx *ctx, uint32_t slotMask)
{
   for (uint32_t slot = 0; slot < GLQUERY_NUM_SLOTS; slot++) {
      if ((slotMask >> slot & 1) == 0 || ctx->runningObject[slot] == nullptr) {
         continue;
      }
      uint32_t index = SlotIndex(slot);
      if (index != 0) {
         kesh_glEndQueryIndexed(kSlotTarget[slot], index);
      } else {
         kesh_glEndQuery(kSlotTarget[slot]);
      }
      ctx->lastGLId[slot] = *ctx->runningObject[slot];
      ctx->runningObject[slot] = nullptr;
   }
}


// Starts one GL object for each slot that has users but nothing running; overlapping queries share
// it. Expected before a draw, since begins, ends and pauses leave slots idle. A null context is
// accepted.
void
GLQuery_ResumeActive(GLContextMuxCtx *ctx)
{
   if (ctx == nullptr) {
      return;
   }
   GLQuery *paused = ctx->pausedPredicate;
   ctx->pausedPredicate = nullptr;
   // A conditional render ended by a pause is begun again only while its query still waits on one
   // last object; after any other outcome the answer comes from GLQuery_BeginPredication.
   if (paused != nullptr && paused->ended && paused->state == GLQueryState_ZeroLastPending &&
       paused->glId != 0 && !ctx->conditionalRenderActive) {
      GLQueryBeginConditional(ctx, paused);
   }
   uint32_t slots[GLQUERY_NUM_SLOTS];
   uint32_t n = 0;
   for (uint32_t slot = 0; slot < GLQUERY_NUM_SLOTS; slot++) {
      if (ctx->slotUsers[slot] != 0 && ctx->runningObject[slot] == nullptr) {
         slots[n++] = slot;
      }
   }
   if (n == 0) {
      return;
   }
   /* Room first: a walk between the pushes would end the objects just begun. */
   if (ctx->ringCount + n > GLQUERY_RING_SIZE) {
      WalkFullRing(ctx);
   }
   GLuint names[GLQUERY_NUM_SLOTS] = {};
   kesh_glGenQueries((GLsizei)n, names);
   for (uint32_t i = 0; i < n; i++) {
      uint32_t slot = slots[i];
      if (names[i] == 0) {
         NOT_REACHED();
      }
      GLQueryRingEntry *e = GLQuery_PushCommand(ctx, GLQueryCommand_GLObject);
      e->glName = names[i];
      e->slot = slot;
      // The entry stays at its place in the ring while it is queued, so this pointer remains valid
      // until the entry is walked or voided.
      ctx->runningObject[slot] = &e->glName;
      uint32_t index = SlotIndex(slot);
      if (index != 0) {
         kesh_glBeginQueryIndexed(kSlotTarget[slot], index, names[i]);
      } else {
         kesh_glBeginQuery(kSlotTarget[slot], names[i]);
      }
      // Each active query fed by this slot gains one outstanding object, matched by the decrement
      // in WalkGLObject. Pipeline statistics therefore gain one for each of their slots.
      for (uint64_t m = ctx->activeMask; m != 0; m &= m - 1) {
         GLQuery *q = ctx->active[__builtin_ctzll(m)];
         if ((kSlotFeeds[slot] >> q->type & 1) != 0) {
            q->outstanding++;
         }
      }
   }
}


// Ends all running objects and any conditional render without closing the guest's queries: they
// stay active and continue with new objects after GLQuery_ResumeActive.
void
GLQuery_PauseContext(GLContextMuxCtx *ctx)
{
   if (ctx == nullptr) {
      return;
   }
   GLQuery_EndSlots(ctx, kAllSlots);
   if (ctx->conditionalRenderActive) {
      kesh_glEndConditionalRender();
      ctx->conditionalRenderActive = 0;
      /*
       * The remembered "perform" stood for GL's own skip: forget it, or the
       * next draw on this predicate would run unconditionally, and begin the
       * skip again when the queries resume for a draw.
       */
      ctx->pausedPredicate = ctx->predicationCache;
      ctx->predicationCache = nullptr;
   }
}


// Entry point by context number; an unknown type or context gives GLQUERY_NONE.
uint32_t
GLQuery_Define(uint32_t contextId, uint32_t type, uint32_t flags, const void *initialResult)
{
   GLContextMuxCtx *ctx = QueryContextOf(contextId);
   if (type >= GLQUERY_NUM_TYPES || ctx == nullptr) {
      return GLQUERY_NONE;
   }
   return GLQuery_Create(ctx, type, flags, initialResult);
}


uint32_t
GLQuery_Create(GLContextMuxCtx *ctx, uint32_t type, uint32_t flags, const void *initialResult)
{
   if (type >= GLQUERY_NUM_TYPES) {
      return GLQUERY_NONE;
   }
   uint32_t id = QELRenderOps_AllocSurfaceId(&glManager.queryIds);
   GLQuery *q;
   if (ctx->freeCount > 0) {
      q = ctx->freeList[--ctx->freeCount];
   } else {
      q = (GLQuery *)QELMemMgr_Alloc(QELMemKind_GLQuery, sizeof *q);
   }
   // Recycled records still carry the state of their former query, so all of it is cleared.
   memset(q, 0, sizeof *q);
   q->context = ctx;
   q->state = GLQueryState_Undecided;
   q->type = type;
   if (initialResult != nullptr) {
      memcpy(q->result, initialResult, kTypes[type].size);
   }
   // The hint is stored apart from the state because GLQuery_Reset has to restore Hinted each time
   // the query is reused.
   if ((flags & 1) != 0) {
      q->state = GLQueryState_Hinted;
      q->predicateHint = 1;
   }
   // Zero is a valid table position, so the cleared record needs an explicit mark for "in no
   // table".
   q->pendingIndex = GLQUERY_NO_INDEX;
   q->activeIndex = GLQUERY_NO_INDEX;
   glManager.queries[id + 1] = q;
   return id;
}


// Detaches a query from its finished run so that it can begin again or be released. It does not
// touch the active table, so a running query must be ended first, as the callers in this module
// do.
void
GLQuery_Reset(GLQuery *q)
{
   GLContextMuxCtx *ctx = q->context;
   if (q->pendingIndex != GLQUERY_NO_INDEX) {
      ctx->pending[q->pendingIndex] = nullptr;
      ctx->pendingMask &= ~(1ull << q->pendingIndex);
      q->pendingIndex = GLQUERY_NO_INDEX;
   }
   // Entries in the middle of the ring cannot be taken out, so they become Void and the walk
   // passes over them. GL objects stay, since other queries may still need their counts.
   for (uint32_t i = 0; i < ctx->ringCount; i++) {
      GLQueryRingEntry *e = &ctx->ring[(ctx->ringHead + i) & GLQUERY_RING_MASK];
      if (e->kind <= GLQueryCommand_Timestamp && e->query == q) {
         e->kind = GLQueryCommand_Void;
         e->query = nullptr;
      }
   }
   if (q->type == 1 && q->glId != 0) {
      kesh_glDeleteQueries(1, &q->glId);
   }
   q->begun = 0;
   q->ended = 0;
   q->outstanding = 0;
   q->glId = 0;
   q->state = q->predicateHint ? GLQueryState_Hinted : GLQueryState_Undecided;
}


// Picks the state for a count that is still zero. With an ended query and one unread object, that
// object alone decides, so GL can be asked to skip draws on it: three objects of which two read
// zero leave one outstanding. With none outstanding the state is Undecided until the walk reaches
// the End entry.
void
GLQuery_SettleZero(GLQuery *q)
{
   if (q->ended && q->outstanding == 1) {
      q->state = GLQueryState_ZeroLastPending;
   } else if (q->outstanding == 0) {
      q->state = GLQueryState_Undecided;
   }
}


// Closes a run that is still open, resets a used query, and enters the query in the active table
// and the ring. Its GL objects start only at the next GLQuery_ResumeActive.
void
GLQuery_Begin(uint32_t id)
{
   GLQuery *q = GLQuery_Lookup(id);
   if (q == nullptr) {
      return;
   }
   if (q->begun && !q->ended) {
      GLQuery_End(id);
   }
   if (q->begun || q->ended) {
      GLQuery_Reset(q);
   }
   q->slotMask = q->type < GLQUERY_NUM_TYPES ? kTypes[q->type].slotMask : 0;
   if (!TypeUsesSlots(q->type)) {
      q->begun = 1;
      return;
   }
   GLContextMuxCtx *ctx = q->context;
   // The entry has no query until the end of this function, which works because nothing in between
   // walks the ring.
   GLQueryRingEntry *e = GLQuery_PushCommand(ctx, GLQueryCommand_Begin);
   // The table holds 64 active queries. The check also protects the search below, as counting
   // trailing zeros of 0 is undefined.
   VERIFY(ctx->activeMask != UINT64_MAX);
   uint32_t index = (uint32_t)__builtin_ctzll(~ctx->activeMask);
   ctx->active[index] = q;
   ctx->activeMask |= 1ull << index;
   q->activeIndex = (uint8_t)index;
   // Objects already running are cut here. Their entries lie before this Begin, so the counts so
   // far go only to the older queries, and the next object is shared by old and new.
   GLQuery_EndSlots(ctx, q->slotMask);
   for (uint32_t slot = 0; slot < GLQUERY_NUM_SLOTS; slot++) {
      if ((q->slotMask >> slot & 1) != 0) {
         ctx->slotUsers[slot]++;
      }
   }
   e->query = q;
   q->begun = 1;
}


void
GLQuery_End(uint32_t id)
{
   GLQuery *q = GLQuery_Lookup(id);
   if (q == nullptr) {
      return;
   }
   GLContextMuxCtx *ctx = q->context;
   if (q->type == 1) {
      // While an earlier timestamp is still in the ring its GL object is reused, and the newer
      // value replaces the older.
      if (q->outstanding == 0) {
         kesh_glGenQueries(1, &q->glId);
      }
      kesh_glQueryCounter(q->glId, GL_TIMESTAMP_ENUM);
      // Counted before the push: if a full ring is walked there, an earlier entry brings the count
      // from 2 to 1 and leaves the object alone. At 0 the walk would read and delete it too early.
      q->outstanding++;
      GLQueryRingEntry *e = GLQuery_PushCommand(ctx, GLQueryCommand_Timestamp);
      e->query = q;
      q->ended = 1;
      return;
   }
   if (q->type == 2) {
      // GL timestamps are in nanoseconds, so the frequency is a constant 1000000000. The last 4
      // bytes of the result are left as they were.
      Write64(q, 0, 1000000000ull);
      q->ended = 1;
      return;
   }
   if (!TypeUsesSlots(q->type)) {
      q->ended = 1;
      return;
   }
   /* Only a query that holds its active entry has slots to give back. */
   if (!q->begun || q->ended || q->activeIndex == GLQUERY_NO_INDEX) {
      return;
   }
   // The objects have to end before the End entry is pushed, so that everything the query covered
   // lies between its Begin and its End.
   GLQuery_EndSlots(ctx, q->slotMask);
   for (uint32_t slot = 0; slot < GLQUERY_NUM_SLOTS; slot++) {
      if ((q->slotMask >> slot & 1) != 0 && ctx->slotUsers[slot] > 0) {
         ctx->slotUsers[slot]--;
      }
   }
   ctx->active[q->activeIndex] = nullptr;
   ctx->activeMask &= ~(1ull << q->activeIndex);
   q->activeIndex = GLQUERY_NO_INDEX;
   if (IsOcclusionFamily(q->type)) {
      // The object just ended is the last one this query can wait on. The name is borrowed from
      // the ring, and the walk still deletes it.
      q->glId = ctx->lastGLId[0];
   }
   GLQueryRingEntry *e = GLQuery_PushCommand(ctx, GLQueryCommand_End);
   e->query = q;
   q->ended = 1;
   // Settled after ended is set, because GLQuery_SettleZero chooses ZeroLastPending only for an
   // ended query. A query without any draw has nothing outstanding, so an overflow predicate can
   // become Zero right here.
   if (IsOcclusionFamily(q->type)) {
      SettleOcclusionCount(q);
   } else if (IsOverflowPredicate(q->type)) {
      SettleOverflow(q);
   }
}


// Adds to bytes 8 to 15, the place of the generated count in both stream families. Predicates are
// not settled here: the written count of the same draws comes from the next slot, and comparing
// before it arrives would look like overflow.
void
GLQuery_AddGenerated(GLContextMuxCtx *ctx, uint32_t stream, uint64_t count)
{
   for (uint64_t m = ctx->pendingMask; m != 0; m &= m - 1) {
      GLQuery *q = ctx->pending[__builtin_ctzll(m)];
      if ((IsStreamStats(q->type) || IsOverflowPredicate(q->type)) &&
          StreamOfType(q->type) == stream) {
         Add64(q, 8, count);
      }
   }
}


// Written counts sit at byte 0 for statistics and at byte 16 for overflow predicates. These slots
// come second in each pair, so the comparison is made here.
void
GLQuery_AddWritten(GLContextMuxCtx *ctx, uint32_t stream, uint64_t count)
{
   for (uint64_t m = ctx->pendingMask; m != 0; m &= m - 1) {
      GLQuery *q = ctx->pending[__builtin_ctzll(m)];
      if (StreamOfType(q->type) != stream) {
         continue;
      }
      if (IsStreamStats(q->type)) {
         Add64(q, 0, count);
      } else if (IsOverflowPredicate(q->type)) {
         Add64(q, 16, count);
         SettleOverflow(q);
      }
   }
}


// Walks from the oldest entry and removes what it passed. It stops after the target's End or,
// without flush, as soon as a GL object leaves the target's state decided. With no target, or one
// whose End was walked earlier, a flushing walk empties the ring. Reading counts can wait for GL.
void
GLQuery_ProcessRing(GLContextMuxCtx *ctx, GLQuery *target, bool flush)
{
   uint32_t consumed = 0;
   bool stop = false;
   while (consumed < ctx->ringCount && !stop) {
      GLQueryRingEntry *e = &ctx->ring[(ctx->ringHead + consumed) & GLQUERY_RING_MASK];
      consumed++;
      switch (e->kind) {
      // From here on the query receives the counts of the GL objects that follow, until its End
      // entry takes it out of the pending table.
      case GLQueryCommand_Begin: {
         GLQuery *q = e->query;
         VERIFY(ctx->pendingMask != UINT64_MAX);
         uint32_t index = (uint32_t)__builtin_ctzll(~ctx->pendingMask);
         ctx->pending[index] = q;
         ctx->pendingMask |= 1ull << index;
         q->pendingIndex = (uint8_t)index;
         break;
      }
      case GLQueryCommand_End: {
         GLQuery *q = e->query;
         if (q->pendingIndex != GLQUERY_NO_INDEX) {
            ctx->pending[q->pendingIndex] = nullptr;
            ctx->pendingMask &= ~(1ull << q->pendingIndex);
            q->pendingIndex = GLQUERY_NO_INDEX;
         }
         if (IsOcclusionFamily(q->type)) {
            if (q->state != GLQueryState_NonZero) {
               uint64_t count =
                  q->type == 7 ? Read64(q, 0) : q->type == 4 ? q->result[0] : Read32(q, 0);
               if (count != 0) {
                  q->state = GLQueryState_NonZero;
                  q->glId = 0;
               } else {
                  // All of this query's objects lie before its End, so a count that is zero here
                  // is final.
                  q->state = GLQueryState_Zero;
               }
            }
         } else if (IsOverflowPredicate(q->type)) {
            SettleOverflow(q);
         }
         stop = q == target;
         break;
      }
      case GLQueryCommand_Timestamp: {
         GLQuery *q = e->query;
         if (q->type != 1) {
            NOT_REACHED();
         }
         if (q->outstanding > 0) {
            q->outstanding--;
         }
         // Only the last of several timestamps is read, since they share one GL object and the
         // newest value is the one wanted.
         if (q->outstanding == 0 && q->glId != 0) {
            GLuint64 v = 0;
            kesh_glGetQueryObjectui64v(q->glId, GL_QUERY_RESULT_ENUM, &v);
            Write64(q, 0, v);
            kesh_glDeleteQueries(1, &q->glId);
            q->glId = 0;
         }
         break;
      }
      case GLQueryCommand_GLObject:
         WalkGLObject(ctx, e);
         // ZeroLastPending also counts as decided, so a draw can leave the last object to GL's
         // conditional rendering and need not wait for it.
         stop = target != nullptr && !flush && target->state != GLQueryState_Undecided;
         break;
      case GLQueryCommand_Void:
         break;
      default:
         NOT_REACHED();
      }
   }
   // The ring is shortened only after the loop, so the index arithmetic above can rely on an
   // unchanged head and count.
   ctx->ringHead = (ctx->ringHead + consumed) & GLQUERY_RING_MASK;
   ctx->ringCount -= consumed;
}


// The caller provides GLQuery_ResultSize bytes; an unknown id leaves them untouched. The context
// is paused first so that the walk meets only ended objects, and active queries need
// GLQuery_ResumeActive before the next draw.
void
GLQuery_GetResult(uint32_t id, void *out)
{
   GLQuery *q = GLQuery_Lookup(id);
   if (q == nullptr) {
      return;
   }
   if (kTypes[q->type].walk) {
      GLQuery_PauseContext(q->context);
      GLQuery_ProcessRing(q->context, q, true);
   }
   memcpy(out, q->result, kTypes[q->type].size);
}


// Drops a begun query's run without reading its counts, then takes the chance to shorten the ring.
void
GLQuery_Abandon(uint32_t id)
{
   GLQuery *q = GLQuery_Lookup(id);
   if (q == nullptr || !q->begun) {
      return;
   }
   if (!q->ended) {
      GLQuery_End(id);
   }
   GLQuery_Reset(q);
   GLContextMuxCtx *ctx = q->context;
   // When the ring is at least half full and no query is pending, GL objects before the first
   // query entry have no taker, so they are deleted unread. At most 256 entries are looked at per
   // call.
   if (ctx->ringCount >= GLQUERY_RING_SIZE / 2 && ctx->pendingMask == 0) {
      for (uint32_t i = 0; i < 256 && i < ctx->ringCount; i++) {
         GLQueryRingEntry *e = &ctx->ring[(ctx->ringHead + i) & GLQUERY_RING_MASK];
         // Objects after a Begin may belong to that query, so the sweep stops at the first entry
         // that carries a query.
         if (e->kind <= GLQueryCommand_Timestamp) {
            break;
         }
         if (e->kind == GLQueryCommand_GLObject) {
            EndIfRunning(ctx, e);
            if (e->glName != 0) {
               kesh_glDeleteQueries(1, &e->glName);
            }
            e->kind = GLQueryCommand_Void;
            e->glName = 0;
         }
      }
   }
   // Void entries at the head cost nothing to drop, whether they came from the sweep or from a
   // reset.
   while (ctx->ringCount > 0 && ctx->ring[ctx->ringHead].kind == GLQueryCommand_Void) {
      ctx->ringHead = (ctx->ringHead + 1) & GLQUERY_RING_MASK;
      ctx->ringCount--;
   }
}


void
GLQuery_Destroy(uint32_t id)
{
   GLQuery *q = GLQuery_Lookup(id);
   if (q == nullptr) {
      return;
   }
   GLContextMuxCtx *ctx = q->context;
   /* The ring and the tables must not keep pointing at a record that is reused. */
   if (q->begun && !q->ended) {
      GLQuery_End(id);
   }
   if (q->begun || q->ended || q->pendingIndex != GLQUERY_NO_INDEX) {
      GLQuery_Reset(q);
   }
   // The predication cache compares record pointers. A recycled record would match it and return
   // the old query's answer.
   if (ctx->predicationCache == q) {
      GLQuery_EndPredication(ctx);
   }
   if (ctx->pausedPredicate == q) {
      ctx->pausedPredicate = nullptr;
   }
   // The entry is cleared before the id is handed back, so an id that is free again never finds
   // the old record.
   glManager.queries[id + 1] = nullptr;
   if (ctx->freeCount < GLQUERY_FREE_LIST_SIZE) {
      ctx->freeList[ctx->freeCount++] = q;
   } else {
      QELMemMgr_Free(QELMemKind_GLQuery, q);
   }
   QELRenderOps_FreeSurfaceId(&glManager.queryIds, id);
}


/* Answers from a decided state: 1 performs the operation. */
static uint32_t
GLQueryDecide(GLContextMuxCtx *ctx, GLQuery *q, uint32_t predicateValue)
{
   // The operation runs when the outcome differs from predicateValue: NonZero with 0 performs,
   // Zero with 1 performs, and equal pairs skip. Each state other than NonZero counts as zero.
   bool nonZero = q->state == GLQueryState_NonZero;
   uint32_t result = (nonZero && predicateValue == 0) || (!nonZero && predicateValue != 0);
   ctx->predicationCache = q;
   ctx->predicationResult = (uint8_t)result;
   return result;
}


// Leaves the decision to GL and answers "perform", since GL itself skips the draws. The query's
// object must have ended and still exist, which holds in ZeroLastPending. Hinted predicates do not
// wait for the result.
static uint32_t
GLQueryBeginConditional(GLContextMuxCtx *ctx, GLQuery *q)
{
   // GL does not allow conditional renders to nest, so a running one ends first.
   if (ctx->conditionalRenderActive) {
      kesh_glEndConditionalRender();
   }
   kesh_glBeginConditionalRender(q->glId,
                                 q->predicateHint ? GL_QUERY_NO_WAIT_ENUM : GL_QUERY_WAIT_ENUM);
   ctx->conditionalRenderActive = 1;
   ctx->predicationCache = q;
   ctx->predicationResult = 1;
   return 1;
}


// Returns 1 when the operation should be issued. Draws pass allowConditionalRender and may leave
// the skip to GL; other operations get a final answer, even if that means waiting.
uint32_t
GLQuery_BeginPredication(GLContextMuxCtx *ctx, GLQuery *q, uint32_t predicateValue,
                         uint32_t allowConditionalRender)
{
   // Ending the predication also clears the cache. Otherwise the lookup below would return the
   // "perform" that stood for GL's own skip.
   if (allowConditionalRender == 0 && ctx->conditionalRenderActive) {
      GLQuery_EndPredication(ctx);
   }
   if (allowConditionalRender == 0) {
      /* Clears, copies and dispatches decide here: no skip left to GL to begin again. */
      ctx->pausedPredicate = nullptr;
   }
   // Without a predicate, or with one that has not ended, the operation is performed.
   if (q == nullptr || !q->ended) {
      return 1;
   }
   // The cache is keyed by the query alone, so its answer is repeated until
   // GLQuery_EndPredication, a pause of a conditional render or another query replaces it.
   if (q == ctx->predicationCache) {
      return ctx->predicationResult;
   }
   switch (q->state) {
   case GLQueryState_Hinted:
      ctx->predicationCache = q;
      ctx->predicationResult = 1;
      return 1;
   case GLQueryState_NonZero:
   case GLQueryState_Zero:
      return GLQueryDecide(ctx, q, predicateValue);
   case GLQueryState_ZeroLastPending:
      // Conditional rendering draws when samples passed, which matches only a predicateValue of 0.
      // The opposite sense needs the count itself.
      if (predicateValue == 0 && allowConditionalRender != 0) {
         return GLQueryBeginConditional(ctx, q);
      }
      break;
   default:
      break;
   }
   // A draw walks only until the state is decided; anything else walks through the query's End.
   GLQuery_ProcessRing(ctx, q, allowConditionalRender == 0);
   if (q->state == GLQueryState_Hinted) {
      ctx->predicationCache = q;
      ctx->predicationResult = 1;
      return 1;
   }
   if (q->state == GLQueryState_ZeroLastPending && predicateValue == 0 &&
       allowConditionalRender != 0) {
      return GLQueryBeginConditional(ctx, q);
   }
   return GLQueryDecide(ctx, q, predicateValue);
}


// Forgets the current predicate, including one remembered by a pause, so that GLQuery_ResumeActive
// does not begin its skip again.
void
GLQuery_EndPredication(GLContextMuxCtx *ctx)
{
   if (ctx->conditionalRenderActive) {
      kesh_glEndConditionalRender();
      ctx->conditionalRenderActive = 0;
      ctx->predicationResult = 0;
   }
   ctx->predicationCache = nullptr;
   ctx->pausedPredicate = nullptr;
}
