/*
 * vkrQuery.cpp --
 *
 *    Guest queries on the device's query pools, the pool-index space they
 *    share, and predication.
 */
#include "vkrQuery.h"

#include <string.h>

#include "log.h"
#include "qelMemMgr.h"
#include "svga3dNames.h"
#include "vkrCommandEncoder.h"
#include "vkrRenderOps.h"
#include "vm_assert.h"

namespace {

// These values come from the guest's query type and also index kRunningSlot. The per-stream kinds
// run in fours: 8 + n is the statistics kind of stream n and 12 + n its overflow kind, so 14 means
// overflow on stream 2. The code relies on the order, with range tests such as kind >= 8 and with
// kind & 3.
enum {
   kOcclusion = 0,
   kTimestamp = 1,
   kTimestampDisjoint = 2,
   kPipelineStats = 3,
   kOcclusionPredicate = 4,
   kStreamoutputStats = 5,
   kStreamOverflowPredicate = 6,
   kOcclusion64 = 7,
   kStreamoutputStatsStream0 = 8,
   kStreamOverflowPredicateStream0 = 12,
};

/* The running slot of each kind (a type, or 12 + n for stream n of a StreamOverflowPredicate). */
const uint8_t kRunningSlot[VKR_QUERY_TYPE_COUNT] = {
   0, 2, 2, 1, 0, 3, 3, 0, 3, 4, 5, 6, 3, 4, 5, 6,
};

// Results come back as 64-bit words, so the readers below index them as uint64_t. The wait bit
// makes the read block until the result is available, so the commands that end the query must have
// been submitted before anything is read.
const VkQueryResultFlags kReadFlags = VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT;

VKRDevice *
VKRQueryDevice(void)
{
   return vkrGlobals.device;
}

// The extension alone is not enough, since the stream pool may be null. Begin, end and read of
// stream kinds all ask here, so without the pool such queries take no index and their result gains
// nothing.
bool
VKRQueryHasTransformFeedback(void)
{
   VKRDevice *dev = VKRQueryDevice();
   return dev->extensions.EXT_transform_feedback &&
          dev->queryPools[VKR_QUERYPOOL_TF_STREAM] != VK_NULL_HANDLE;
}

bool
VKRQueryIsStreamKind(uint32_t kind)
{
   return kind == kStreamoutputStats || kind == kStreamOverflowPredicate ||
          kind >= kStreamoutputStatsStream0;
}

// Expects a type already known to be below VKR_QUERY_TYPE_COUNT, because every value from 12 up
// counts as an overflow kind.
bool
VKRQueryIsOverflowPredicate(uint32_t type)
{
   return type == kStreamOverflowPredicate || type >= kStreamOverflowPredicateStream0;
}

/* Stream of a stream-output kind: 0 for StreamoutputStats, the low two bits for the others. */
uint32_t
VKRQueryStreamOfKind(uint32_t kind)
{
   // Kind 10 gives stream 2 and kind 13 gives stream 1. Type 6 must not get here, as 6 & 3 would
   // name stream 2; it is split into kinds 12 + n first.
   return kind == kStreamoutputStats ? 0 : (kind & 3);
}

VkQueryPool
VKRQueryPoolOfKind(uint32_t kind)
{
   return VKRDevice_QueryPoolForType(VKRQueryDevice(), kind);
}

// The returned slot may hold null: removal leaves holes in the array, so callers that dereference
// the entry must test it. The pointer is into the array's storage and should not be kept across a
// DynArray_SetCount that grows it.
VKRQuery **
VKRQueryActiveAt(VKRQueryState *qs, uint32_t i)
{
   return static_cast<VKRQuery **>(DynArray_AddressOf(&qs->active, i));
}

bool
VKRQueryIsActive(VKRQueryState *qs, const VKRQuery *q)
{
   uint32_t n = DynArray_Count(&qs->active);
   for (uint32_t i = 0; i < n; i++) {
      if (*VKRQueryActiveAt(qs, i) == q) {
         return true;
      }
   }
   return false;
}

/*
 * Ends the Vulkan query a begun query counts on, without the guest's End.
 * Queries of every context share the running slots, so all that counted
 * on it are suspended with it; one that counts on nothing just is.
 */
void
VKRQuerySuspend(VKRQueryState *qs, VkCommandBuffer cmd, VKRQuery *p)
{
   // A begun query can have no index, for instance when the index space was full or there is no
   // stream pool. Calling EndKind for it would end a Vulkan query that others still count on.
   if (p->currentIndex != -1) {
      VKRQuery_EndKind(qs, cmd, p);
   }
   p->currentIndex = -1;
   p->state = VKR_QUERY_SUSPENDED;
}

/* Another active query counting on the Vulkan query now running for q's slot, if any. */
const VKRQuery *
VKRQueryRunningMate(VKRQueryState *qs, const VKRQuery *q)
{
   // Equal slots are not enough for a mate: its currentIndex must also be the running index and
   // its state one of the two begun states. The callers use the mate's state to learn in which
   // mode the shared Vulkan query was begun.
   int32_t running = qs->runningIndex[kRunningSlot[q->type]];
   if (running == -1) {
      return nullptr;
   }
   uint32_t n = DynArray_Count(&qs->active);
   for (uint32_t i = 0; i < n; i++) {
      const VKRQuery *p = *VKRQueryActiveAt(qs, i);
      if (p != nullptr && p != q && p->currentIndex == running &&
          (p->state == VKR_QUERY_BEGUN_IN_PASS || p->state == VKR_QUERY_BEGUN_OUTSIDE_PASS)) {
         return p;
      }
   }
   return nullptr;
}

// The four accessors go through memcpy because results are plain byte arrays, which makes reads
// and writes independent of alignment and aliasing rules.
uint32_t
VKRQueryRead32(const uint8_t *p)
{
   uint32_t v;
   memcpy(&v, p, sizeof v);
   return v;
}

uint64_t
VKRQueryRead64(const uint8_t *p)
{
   uint64_t v;
   memcpy(&v, p, sizeof v);
   return v;
}

void
VKRQueryWrite32(uint8_t *p, uint32_t v)
{
   memcpy(p, &v, sizeof v);
}

void
VKRQueryWrite64(uint8_t *p, uint64_t v)
{
   memcpy(p, &v, sizeof v);
}

/* Reads one pool index into v (zeroed first); a failure is logged and v is used as it stands. */
void
VKRQueryReadIndex(VkQueryPool pool, uint32_t poolIndex, uint32_t size, void *v)
{
   // The whole result size is cleared, not just the bytes asked for, so v must have room for
   // VKR_QUERY_RESULT_BYTES even when size is 8 or 16. With zeros in place, a read that fails
   // without writing adds nothing to sums and sets no predicate.
   memset(v, 0, VKR_QUERY_RESULT_BYTES);
   VkResult r = VK.GetQueryPoolResults(VKRQueryDevice()->device, pool, poolIndex, 1, size, v, 0,
                                       kReadFlags);
   if (r != VK_SUCCESS) {
      if (size == VKR_QUERY_RESULT_BYTES) {
         Log_Warning("Vulkan Renderer: VK.GetQueryPoolResults(device, pool, poolIndex, 1, "
                     "sizeof(resultBuffer), resultBuffer, 0, (VK_QUERY_RESULT_64_BIT | "
                     "VK_QUERY_RESULT_WAIT_BIT)) call failed, result = %s\n", VKR_ResultName(r));
      } else {
         Log_Warning("Vulkan Renderer: VK.GetQueryPoolResults(device, pool, poolIndex, 1, "
                     "sizeof(resultBuffer), &resultBuffer, 0, (VK_QUERY_RESULT_64_BIT | "
                     "VK_QUERY_RESULT_WAIT_BIT)) call failed, result = %s\n", VKR_ResultName(r));
      }
   }
}

/* Adds what one pool index gathered into q's result, in the type's layout. */
void
VKRQueryAccumulate(VKRQuery *q, uint32_t poolIndex)
{
   // A query owns one pool index for each stretch in which it was counting, so its result is built
   // by calling this once per index. Counts are added and predicates are ORed: stretches of 100
   // and 40 samples give 140, and one non-zero stretch is enough to make a predicate 1.
   uint64_t v[VKR_QUERY_RESULT_BYTES / 8] = {};
   VkQueryPool pool = VKRQueryPoolOfKind(q->type);
   uint8_t *res = q->result;
   switch (q->type) {
   case kOcclusion:
      VKRQueryReadIndex(pool, poolIndex, 8, v);
      // The guest's field is 32 bits wide, so the count is cut to its low half and the sum wraps
      // modulo 2^32. Type 7 below keeps all 64 bits.
      VKRQueryWrite32(res, VKRQueryRead32(res) + (uint32_t)v[0]);
      break;
   case kOcclusionPredicate:
      VKRQueryReadIndex(pool, poolIndex, 8, v);
      VKRQueryWrite32(res, VKRQueryRead32(res) | (v[0] != 0 ? 1u : 0u));
      break;
   case kOcclusion64:
      VKRQueryReadIndex(pool, poolIndex, 8, v);
      VKRQueryWrite64(res, VKRQueryRead64(res) + v[0]);
      break;
   case kPipelineStats:
      VKRQueryReadIndex(pool, poolIndex, VKR_QUERY_RESULT_BYTES, v);
      // Eleven consecutive 64-bit counters, kept in the order the pool returns them; the last one,
      // i = 10, covers bytes 80 to 87 of the result.
      for (uint32_t i = 0; i < 11; i++) {
         VKRQueryWrite64(res + 8 * i, VKRQueryRead64(res + 8 * i) + v[i]);
      }
      break;
   default:
      if (!VKRQueryIsStreamKind(q->type)) {
         break;
      }
      // Without transform feedback v stays zero, so the sums are unchanged and the test v[1] >
      // v[0] is false. For type 6 each selected stream has its own index in the list, so the OR
      // reports an overflow on any of them.
      if (VKRQueryHasTransformFeedback()) {
         VKRQueryReadIndex(pool, poolIndex, 16, v);
      }
      if (VKRQueryIsOverflowPredicate(q->type)) {
         /* Overflow: more primitives generated than written. */
         VKRQueryWrite32(res, VKRQueryRead32(res) | (v[1] > v[0] ? 1u : 0u));
      } else {
         VKRQueryWrite64(res, VKRQueryRead64(res) + v[0]);
         VKRQueryWrite64(res + 8, VKRQueryRead64(res + 8) + v[1]);
      }
      break;
   }
}

}  // namespace

void
VKRQueryState_Init(VKRQueryState *qs)
{
   memset(qs, 0, sizeof *qs);
   qs->indexBitmap = BitVector_Alloc(VKR_QUERY_INDEX_COUNT);
   VERIFY(DynArray_Init(&qs->active, 0, sizeof(VKRQuery *)));
   VERIFY(DynArray_Init(&qs->pendingResets, 0, sizeof(VKRQueryPendingReset)));
   // Zero is a valid pool index, so the cleared memory would read as seven running queries; -1
   // marks a slot as idle.
   for (int32_t &running : qs->runningIndex) {
      running = -1;
   }
}

// The active array holds only pointers, so query records still listed there are not freed here.
void
VKRQueryState_Destroy(VKRQueryState *qs)
{
   BitVector_Free(qs->indexBitmap);
   qs->indexBitmap = nullptr;
   DynArray_Destroy(&qs->active);
   DynArray_Destroy(&qs->pendingResets);
}

// Returns the array position the query had, or -1 if it was not listed. The entry is set to null
// instead of closing the gap, so the other entries keep their positions, and VKRQuery_Begin fills
// the hole later.
int32_t
VKRQueryList_Remove(VKRQueryState *qs, VKRQuery *query)
{
   uint32_t n = DynArray_Count(&qs->active);
   for (uint32_t i = n; i-- > 0;) {
      VKRQuery **entry = VKRQueryActiveAt(qs, i);
      if (*entry == query) {
         *entry = nullptr;
         // The array only shrinks when its last live entry goes; until then its count includes
         // holes and can exceed activeCount.
         if (--qs->activeCount == 0) {
            DynArray_SetCount(&qs->active, 0);
         }
         return (int32_t)i;
      }
   }
   return -1;
}

// Takes an index that is clear in the shared bitmap, searching from allocHint and then once more
// from 0. Returns -1 when none is free, which callers must handle. The bit stays set until
// VKRQueryState_FlushResets has recorded the reset of that index.
int32_t
AllocQueryPoolIndex(VKRQueryState *qs)
{
   for (;;) {
      uint32_t index;
      if (BitVector_NextBit32(qs->indexBitmap, qs->allocHint, false, &index) &&
          index < VKR_QUERY_INDEX_COUNT) {
         BitVector_Set(qs->indexBitmap, index);
         // Wraps the hint to 0 after the last index. The mask does this correctly only while
         // VKR_QUERY_INDEX_COUNT is a power of two.
         qs->allocHint = (index + 1) & (VKR_QUERY_INDEX_COUNT - 1);
         return (int32_t)index;
      }
      // A failed search from a non-zero hint has not looked at the indices below it. Setting the
      // hint to 0 gives exactly one more pass, because a second failure finds it already 0.
      if (qs->allocHint != 0) {
         qs->allocHint = 0;
         continue;
      }
      static bool warned;
      if (!warned) {
         warned = true;
         Log_Warning("Vulkan Renderer: AllocQueryPoolIndex failed.\n");
      }
      return -1;
   }
}

// Appends the index to the query's list and takes a reference on it. Several queries can list the
// same index when they share a Vulkan query, and the index may be reset only after the last of
// them lets go.
void
VKRQuery_AddPoolIndex(VKRQueryState *qs, VKRQuery *query, uint32_t index)
{
   VERIFY(index < VKR_QUERY_INDEX_COUNT);
   if (query->indicesCount == query->indicesCapacity) {
      uint32_t count = query->indicesCount;
      // Grows fourfold while small and then by 256 at a time: 8, 32, 128, 512, 768. A count of 0
      // would give a capacity of 0, hence the minimum of 8.
      uint32_t capacity = count <= 128 ? 4 * count : count + 256;
      if (capacity == 0) {
         capacity = 8;
      }
      query->indices = static_cast<uint32_t *>(
         QELMemMgr_Realloc(VKR_MEM_RENDERER, query->indices, capacity * sizeof(uint32_t)));
      query->indicesCapacity = capacity;
   }
   query->indices[query->indicesCount++] = index;
   qs->refCount[index]++;
}

void
VKRQuery_ReleasePoolIndices(VKRQueryState *qs, VKRQuery *query)
{
   VkQueryPool pool = VKRQueryPoolOfKind(query->type);
   if (pool != VK_NULL_HANDLE) {
      for (uint32_t i = 0; i < query->indicesCount; i++) {
         uint32_t index = query->indices[i];
         VERIFY(qs->refCount[index] > 0);
         // The last reference only queues the index. Its bitmap bit stays set, because Vulkan
         // requires a query to be reset before it is begun again and no command buffer is at hand
         // here.
         if (--qs->refCount[index] == 0) {
            uint32_t n = DynArray_Count(&qs->pendingResets);
            VERIFY(DynArray_SetCount(&qs->pendingResets, n + 1));
            VKRQueryPendingReset *entry =
               static_cast<VKRQueryPendingReset *>(DynArray_AddressOf(&qs->pendingResets, n));
            entry->pool = pool;
            entry->index = index;
         }
      }
   }
   query->indicesCount = 0;
   query->currentIndex = -1;
}

// Starts counting in the slot of kind, or joins what already runs there. kind equals the query's
// type except for type 6, whose caller passes 12 + n once per selected stream. In that case
// currentIndex ends up as the index taken last, while the list holds them all.
void
VKRQuery_BeginPoolQuery(VKRQueryState *qs, VkCommandBuffer cmd, VKRQuery *query, uint32_t kind)
{
   VERIFY(kind < VKR_QUERY_TYPE_COUNT);
   uint32_t s = kRunningSlot[kind];
   bool counts = query->type != kTimestampDisjoint;
   bool setsCurrent = counts && query->type != kTimestamp;
   // Vulkan allows just one active query of a type in a command buffer, so queries sharing a slot
   // must share one pool index as well.
   if (qs->runningIndex[s] != -1) {
      /* Join the Vulkan query already counting for this slot; nothing is recorded. */
      if (counts) {
         if (setsCurrent) {
            query->currentIndex = qs->runningIndex[s];
         }
         VKRQuery_AddPoolIndex(qs, query, (uint32_t)qs->runningIndex[s]);
      }
      return;
   }
   /* Without a stream pool there is nothing to count on: no index is taken. */
   if (VKRQueryIsStreamKind(kind) && !VKRQueryHasTransformFeedback()) {
      return;
   }
   int32_t index = AllocQueryPoolIndex(qs);
   // On failure this stores -1, leaving the slot idle, and currentIndex is not set. A later
   // VKRQueryState_ResumeForContext therefore tries again, but work done in between is not
   // counted.
   qs->runningIndex[s] = index;
   if (index == -1) {
      return;
   }
   if (counts) {
      if (setsCurrent) {
         query->currentIndex = index;
      }
      VKRQuery_AddPoolIndex(qs, query, (uint32_t)index);
   }
   VkQueryPool pool = VKRQueryPoolOfKind(kind);
   switch (kind) {
   case kOcclusion:
   case kOcclusion64:
      // The precise bit asks for the exact number of samples, which these types report. Without it
      // Vulkan may return any non-zero value once a sample has passed, which is enough for a
      // predicate.
      VK.CmdBeginQuery(cmd, pool, (uint32_t)index, VK_QUERY_CONTROL_PRECISE_BIT);
      break;
   case kPipelineStats:
   case kOcclusionPredicate:
      VK.CmdBeginQuery(cmd, pool, (uint32_t)index, 0);
      break;
   case kTimestamp:
   case kTimestampDisjoint:
   case kStreamOverflowPredicate:
      break;
   default:
      VK.CmdBeginQueryIndexedEXT(cmd, pool, (uint32_t)index, 0, VKRQueryStreamOfKind(kind));
      break;
   }
}

// Ends what runs in the slot of type and marks the slot idle; an idle slot records nothing. It
// does not touch query records, which is why VKRQuery_EndKind wraps it. streamMask matters only
// for type 6.
void
VKRQuery_EndPoolQuery(VKRQueryState *qs, VkCommandBuffer cmd, uint32_t type, uint32_t streamMask)
{
   VERIFY(type < VKR_QUERY_TYPE_COUNT);
   bool tf = VKRQueryHasTransformFeedback();
   if (type == kStreamOverflowPredicate) {
      if (!tf) {
         return;
      }
      // Stream n uses slot 3 + n and kind 12 + n, so a mask of 5 ends slots 3 and 5 on streams 0
      // and 2. The stream number passed must be the one the query was begun with.
      for (uint32_t n = 0; n < 4; n++) {
         int32_t &running = qs->runningIndex[3 + n];
         if ((streamMask >> n & 1) != 0 && running != -1) {
            VK.CmdEndQueryIndexedEXT(cmd, VKRQueryPoolOfKind(12 + n), (uint32_t)running, n);
            running = -1;
         }
      }
      return;
   }
   int32_t &running = qs->runningIndex[kRunningSlot[type]];
   if (running == -1) {
      return;
   }
   VkQueryPool pool = VKRQueryPoolOfKind(type);
   switch (type) {
   case kOcclusion:
   case kPipelineStats:
   case kOcclusionPredicate:
   case kOcclusion64:
      VK.CmdEndQuery(cmd, pool, (uint32_t)running);
      break;
   case kTimestamp:
   case kTimestampDisjoint:
      break;
   default:
      if (tf) {
         VK.CmdEndQueryIndexedEXT(cmd, pool, (uint32_t)running, VKRQueryStreamOfKind(type));
      }
      break;
   }
   running = -1;
}

// All active queries on the slot lose their index together, since the Vulkan query they shared is
// over. They keep it in their lists for the result, and VKRQueryState_ResumeForContext later gives
// those of its context a new one.
void
VKRQuery_EndKind(VKRQueryState *qs, VkCommandBuffer cmd, VKRQuery *query)
{
   VKRQuery_EndPoolQuery(qs, cmd, query->type, query->streamMask);
   uint32_t slot = kRunningSlot[query->type];
   uint32_t n = DynArray_Count(&qs->active);
   for (uint32_t i = 0; i < n; i++) {
      VKRQuery *p = *VKRQueryActiveAt(qs, i);
      if (p != nullptr && kRunningSlot[p->type] == slot) {
         p->currentIndex = -1;
         p->state = VKR_QUERY_SUSPENDED;
      }
   }
   // The query itself may not be in the active array yet, as on its first Begin, so the loop above
   // cannot be relied on to clear it.
   query->currentIndex = -1;
}

// Returns null for an unknown type, before the id allocator is set up, or when the allocator is at
// its maximum size with all ids taken. Both indices start at -1 because 0 is a valid pool index.
// An initial result must hold as many bytes as SVGA3d_QueryResultSize gives for the type.
VKRQuery *
VKRQuery_Create(uint32_t type, int32_t contextId, uint32_t flags, const void *initialResult)
{
   RenderOpsIdAllocator *ids = &vkrGlobals.queryIds;
   if (type >= VKR_QUERY_TYPE_COUNT || ids->bits == nullptr ||
       (ids->bits->numBits == ids->maxSize && BitVector_IsAllSet(ids->bits))) {
      return nullptr;
   }
   uint32_t id = QELRenderOps_AllocSurfaceId(ids);
   VERIFY(id < VKR_MAX_QUERIES);
   VKRQuery *q = static_cast<VKRQuery *>(QELMemMgr_Calloc(VKR_MEM_RENDERER, 1, sizeof *q));
   q->id = id;
   q->contextId = contextId;
   q->type = type;
   q->state = VKR_QUERY_DEFINED;
   q->currentIndex = -1;
   q->timestampIndex = -1;
   q->flags = (uint8_t)flags;
   q->indicesCapacity = 8;
   q->indices = static_cast<uint32_t *>(
      QELMemMgr_Calloc(VKR_MEM_RENDERER, q->indicesCapacity, sizeof(uint32_t)));
   if (initialResult != nullptr) {
      memcpy(q->result, initialResult, SVGA3d_QueryResultSize(type));
   }
   return q;
}

void
VKRQuery_Destroy(VKRQueryState *qs, VKRQuery *query)
{
   // The entry must leave the active array before the record is freed, as the suspend and resume
   // loops dereference all non-null entries.
   VKRQueryList_Remove(qs, query);
   if (query->indicesCount > 0) {
      VKRQuery_ReleasePoolIndices(qs, query);
   }
   QELRenderOps_FreeSurfaceId(&vkrGlobals.queryIds, query->id);
   VKRQuery_FreeRecord(query);
}

// Frees memory only. The active array, the pool references and the id are left alone, so a caller
// other than VKRQuery_Destroy has to account for them itself.
void
VKRQuery_FreeRecord(VKRQuery *query)
{
   QELMemMgr_Free(VKR_MEM_RENDERER, query->indices);
   QELMemMgr_Free(VKR_MEM_RENDERER, query);
}

// Records no begin command: it sets the state and lists the query, and
// VKRQueryState_ResumeForContext starts the Vulkan query. Timestamp types have no interval and are
// never listed.
void
VKRQuery_Begin(VKRQueryState *qs, VKRQuery *query, VkCommandBuffer cmd, bool inRenderPass)
{
   if (query->type == kTimestamp || query->type == kTimestampDisjoint) {
      return;
   }
   /* Work recorded before the Begin stays out of this query's result. */
   VKRQuery_EndKind(qs, cmd, query);
   query->pollAllowed = 1;
   query->state = inRenderPass ? VKR_QUERY_BEGUN_IN_PASS : VKR_QUERY_BEGUN_OUTSIDE_PASS;
   /* A second Begin keeps the one entry: a copy would outlive the record's destruction. */
   if (VKRQueryIsActive(qs, query)) {
      return;
   }
   uint32_t n = DynArray_Count(&qs->active);
   for (uint32_t i = 0; i < n; i++) {
      VKRQuery **entry = VKRQueryActiveAt(qs, i);
      if (*entry == nullptr) {
         *entry = query;
         qs->activeCount++;
         return;
      }
   }
   VERIFY(DynArray_SetCount(&qs->active, n + 1));
   *VKRQueryActiveAt(qs, n) = query;
   qs->activeCount++;
}

void
VKRQuery_End(VKRQueryState *qs, VKRQuery *query, VkCommandBuffer cmd)
{
   if (query->type == kTimestamp) {
      // Each End writes to a fresh index. If several come before a read, timestampIndex names the
      // newest, while the older ones stay in the list until the release in VKRQuery_GetResult.
      int32_t index = AllocQueryPoolIndex(qs);
      if (index == -1) {
         return;
      }
      query->timestampIndex = index;
      VKRQuery_AddPoolIndex(qs, query, (uint32_t)index);
      VK.CmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                           VKRQueryPoolOfKind(kTimestamp), (uint32_t)index);
      return;
   }
   if (query->type == kTimestampDisjoint) {
      return;
   }
   // This ends the shared Vulkan query for the other active queries on the slot too. They stay
   // listed as suspended and can be resumed, while this one is removed and becomes ended.
   VKRQuery_EndKind(qs, cmd, query);
   VKRQueryList_Remove(qs, query);
   query->state = VKR_QUERY_ENDED;
}

// out must hold VKR_QUERY_RESULT_BYTES, as all of it is cleared whatever the type. The totals stay
// in query->result and the indices are released afterwards, so a second call returns the same
// totals without adding any index twice.
void
VKRQuery_GetResult(VKRQueryState *qs, VKRQuery *query, void *out)
{
   memset(out, 0, VKR_QUERY_RESULT_BYTES);
   if (query->type == kTimestampDisjoint) {
      uint8_t *o = static_cast<uint8_t *>(out);
      VKRQueryWrite64(o, 1000000000ull);
      VKRQueryWrite32(o + 8, 0);
      return;
   }
   if (query->type == kTimestamp) {
      if (query->timestampIndex != -1) {
         /* The raw timestamp of the pool; a failed read leaves what was there. */
         VK.GetQueryPoolResults(VKRQueryDevice()->device, VKRQueryPoolOfKind(kTimestamp),
                                (uint32_t)query->timestampIndex, 1, 8, query->result, 0,
                                kReadFlags);
         // Later calls return the stored value; the index may by then have been reset and given to
         // another query.
         query->timestampIndex = -1;
      }
   } else {
      if (query->state == VKR_QUERY_DEFINED) {
         return;
      }
      for (uint32_t i = 0; i < query->indicesCount; i++) {
         VKRQueryAccumulate(query, query->indices[i]);
      }
   }
   memcpy(out, query->result, SVGA3d_QueryResultSize(query->type));
   if (query->indicesCount > 0) {
      VKRQuery_ReleasePoolIndices(qs, query);
   }
}

void
VKRQueryState_SuspendAll(VKRQueryState *qs, VkCommandBuffer cmd, bool inRenderPass)
{
   // Only queries begun in the given mode are ended, because Vulkan requires a query begun inside
   // a render pass to end in the same subpass, and one begun outside to end outside. Ending the
   // first query of a slot also suspends its mates, so the loop then passes over them.
   uint32_t m = inRenderPass ? VKR_QUERY_BEGUN_IN_PASS : VKR_QUERY_BEGUN_OUTSIDE_PASS;
   uint32_t n = DynArray_Count(&qs->active);
   for (uint32_t i = 0; i < n; i++) {
      VKRQuery *p = *VKRQueryActiveAt(qs, i);
      if (p != nullptr && p->state == m) {
         VKRQuerySuspend(qs, cmd, p);
      }
   }
}

void
VKRQueryState_ResumeForContext(VKRQueryState *qs, int32_t contextId, VkCommandBuffer cmd,
                               bool inRenderPass, uint32_t streamMask)
{
   uint32_t m = inRenderPass ? VKR_QUERY_BEGUN_IN_PASS : VKR_QUERY_BEGUN_OUTSIDE_PASS;
   // No stream selected counts as stream 0, so a mask of 0 becomes 1.
   uint32_t mask = streamMask != 0 ? streamMask : 1;
   uint32_t n = DynArray_Count(&qs->active);
   /*
    * Every foreign query is ended before any own one begins: ending one
    * later would end the shared Vulkan query an own query just began.
    */
   for (uint32_t i = 0; i < n; i++) {
      VKRQuery *p = *VKRQueryActiveAt(qs, i);
      if (p == nullptr) {
         continue;
      }
      // An overflow predicate whose streams changed is restarted even in its own context. It is
      // suspended while p->streamMask still has the old value, which selects the streams to end;
      // the second loop then stores the new mask.
      bool foreign = p->contextId != contextId ||
                     (p->type == kStreamOverflowPredicate && p->streamMask != mask);
      if (foreign && p->state == m) {
         VKRQuerySuspend(qs, cmd, p);
      }
   }
   /* Internal work begins none: other contexts' queries must not count it. */
   if (contextId == -1) {
      return;
   }
   for (uint32_t i = 0; i < n; i++) {
      VKRQuery *p = *VKRQueryActiveAt(qs, i);
      if (p == nullptr || p->contextId != contextId || p->currentIndex != -1) {
         continue;
      }
      uint32_t state = m;
      if (p->type == kStreamOverflowPredicate) {
         p->streamMask = (uint8_t)mask;
         for (uint32_t s = 0; s < 4; s++) {
            if ((mask >> s & 1) != 0) {
               VKRQuery_BeginPoolQuery(qs, cmd, p, 12 + s);
            }
         }
      } else {
         /*
          * Joining a Vulkan query begun in the other mode takes that mode:
          * a query begun outside a render pass must end outside one.
          */
         const VKRQuery *running = VKRQueryRunningMate(qs, p);
         // If the mate was begun outside and this call is inside a pass, p is marked as begun
         // outside. A VKRQueryState_SuspendAll for the render pass then leaves both running.
         if (running != nullptr) {
            state = running->state;
         }
         VKRQuery_BeginPoolQuery(qs, cmd, p, p->type);
      }
      p->state = state;
   }
}

// True when the Vulkan query counting for this query, or for another on its slot, was begun
// outside a render pass. VKRQuery_Begin and VKRQuery_End would end that query, so they then have
// to be called outside a pass.
bool
VKRQueryState_KindRunsOutsidePass(VKRQueryState *qs, const VKRQuery *query)
{
   if (query->type >= VKR_QUERY_TYPE_COUNT) {
      return false;
   }
   if (query->state == VKR_QUERY_BEGUN_OUTSIDE_PASS && query->currentIndex != -1) {
      return true;
   }
   const VKRQuery *running = VKRQueryRunningMate(qs, query);
   return running != nullptr && running->state == VKR_QUERY_BEGUN_OUTSIDE_PASS;
}

// Must be called outside a render pass, where Vulkan permits vkCmdResetQueryPool. An index becomes
// available again only once its reset is in the command buffer, so a later begin must follow it in
// execution order.
void
VKRQueryState_FlushResets(VKRQueryState *qs, VkCommandBuffer cmd)
{
   uint32_t n = DynArray_Count(&qs->pendingResets);
   for (uint32_t i = 0; i < n; i++) {
      const VKRQueryPendingReset *entry =
         static_cast<const VKRQueryPendingReset *>(DynArray_AddressOf(&qs->pendingResets, i));
      VK.CmdResetQueryPool(cmd, entry->pool, entry->index, 1);
      BitVector_Clear(qs->indexBitmap, entry->index);
      // The next search starts at the first index freed here, where a clear bit is certain.
      if (i == 0) {
         qs->allocHint = entry->index;
      }
   }
   DynArray_SetCount(&qs->pendingResets, 0);
}

// Reads the layouts that VKRQueryAccumulate writes: 32 bits for predicates and type 0, 64 bits for
// the rest. Any non-zero counter makes the result true.
bool
VKRQuery_ResultIsTrue(uint32_t type, const void *result)
{
   const uint8_t *r = static_cast<const uint8_t *>(result);
   switch (type) {
   case kOcclusion:
   case kOcclusionPredicate:
   case kStreamOverflowPredicate:
      return VKRQueryRead32(r) != 0;
   case kTimestamp:
   case kOcclusion64:
      return VKRQueryRead64(r) != 0;
   case kPipelineStats: {
      uint64_t sum = 0;
      for (uint32_t i = 0; i < 11; i++) {
         sum += VKRQueryRead64(r + 8 * i);
      }
      return sum != 0;
   }
   case kStreamoutputStats:
      return VKRQueryRead64(r) != 0 || VKRQueryRead64(r + 8) != 0;
   default:
      /* The per-stream kinds read like their stream-0 forms; the disjoint record never is. */
      if (type >= kStreamOverflowPredicateStream0 && type < VKR_QUERY_TYPE_COUNT) {
         return VKRQueryRead32(r) != 0;
      }
      if (type >= kStreamoutputStatsStream0 && type < kStreamOverflowPredicateStream0) {
         return VKRQueryRead64(r) != 0 || VKRQueryRead64(r + 8) != 0;
      }
      return false;
   }
}

// Returns whether the predicated operation should run, so each early exit answers true.
bool
VKRQuery_PredicateTest(const Shim3DState *state)
{
   /* No predicate (-1), or an id with no query behind it: the operation runs. */
   if (state == nullptr || state->predicateId < 0 || state->predicateId >= VKR_MAX_QUERIES ||
       vkrGlobals.queries[state->predicateId] == nullptr || vkrGlobals.device == nullptr) {
      return true;
   }
   VKRQuery *q = static_cast<VKRQuery *>(vkrGlobals.queries[state->predicateId]);
   VKRCommandEncoder *enc = vkrGlobals.device->encoder;
   // Only queries with this flag bit may skip the predicate while their work is unfinished. For
   // the others the completion test is passed over and the result is fetched directly.
   if ((q->flags & 1) != 0) {
      if (!VKRCommandEncoder_IsSeqComplete(enc, q->lastUseSeq, q->pollAllowed != 0)) {
         /* Unfinished work is not waited for; later tests only compare numbers. */
         q->pollAllowed = 0;
         return true;
      }
   }
   uint8_t value[VKR_QUERY_RESULT_BYTES];
   VKRCommandEncoder_GetQueryResult(enc, q, value);
   bool t = VKRQuery_ResultIsTrue(q->type, value);
   // The operation is skipped when the result equals predicateValue. An occlusion predicate that
   // saw no samples gives t = false, so a value of 0 skips the operation and a value of 1 runs it.
   return state->predicateValue == 0 ? t : !t;
}
