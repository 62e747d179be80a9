/*
 * vkrQuery.h --
 *
 *    Guest queries on four Vulkan query pools, and the predication test
 *    that every predicated backend slot asks first.
 *
 *    Guest queries of one kind that run at the same time share the
 *    Vulkan query running for that kind (its running slot); each guest
 *    query keeps every pool index that counted for it and adds their
 *    results up when read. Vulkan queries run only while their own
 *    context records work: render-pass ends, submissions, other
 *    contexts' and internal draws end them, and the next draw or
 *    dispatch of the owning context begins a fresh one.
 *
 *    Pool indices come from one space of 4,096 shared by all pools; an
 *    index is free again only once its reset has been recorded.
 *
 *    Query states: 0 defined, 1 begun (inside render passes), 2 begun
 *    (outside render passes), 3 ended, 4 begun with no Vulkan query
 *    running for it now.
 */
#pragma once

#include <stdint.h>

#include "bitvector.h"
#include "dynarray.h"
#include "shim3D.h"
#include "vkrUtil.h"

enum {
   VKR_QUERY_INDEX_COUNT = 4096,
   VKR_QUERY_RUNNING_SLOTS = 7,
   VKR_QUERY_RESULT_BYTES = 88,
   VKR_QUERY_TYPE_COUNT = 16,
   /* More pending resets than this are recorded at the next EndQuery. */
   VKR_QUERY_RESET_BATCH = 2048,
};

enum {
   VKR_QUERY_DEFINED = 0,
   VKR_QUERY_BEGUN_IN_PASS = 1,
   VKR_QUERY_BEGUN_OUTSIDE_PASS = 2,
   VKR_QUERY_ENDED = 3,
   VKR_QUERY_SUSPENDED = 4,
};

/* One guest query. */
struct VKRQuery {
   uint32_t id;
   int32_t contextId;
   uint32_t type;
   uint32_t state;
   int32_t currentIndex;
   int32_t timestampIndex;
   uint8_t streamMask;
   uint8_t flags;          /* bit 0: the predicate may be tested without waiting */
   uint8_t pollAllowed;
   uint32_t *indices;
   uint32_t indicesCapacity;
   uint32_t indicesCount;
   uint64_t lastUseSeq;
   uint8_t result[VKR_QUERY_RESULT_BYTES];
};

struct VKRQueryPendingReset {
   VkQueryPool pool;
   uint32_t index;
};

/* The encoder's query bookkeeping, one per device. */
struct VKRQueryState {
   BitVector *indexBitmap;
   uint32_t allocHint;
   DynArray active;          /* VKRQuery pointers; a removed query leaves a null entry */
   uint32_t activeCount;
   int32_t runningIndex[VKR_QUERY_RUNNING_SLOTS];
   uint16_t refCount[VKR_QUERY_INDEX_COUNT];
   DynArray pendingResets;   /* VKRQueryPendingReset */
};

void VKRQueryState_Init(VKRQueryState *qs);
void VKRQueryState_Destroy(VKRQueryState *qs);

/*
 * A new record with its id taken from the renderer's queryIds; null for a
 * type above 15 or when every id is in use. The caller stores it in the
 * queries table.
 */
VKRQuery *VKRQuery_Create(uint32_t type, int32_t contextId, uint32_t flags,
                          const void *initialResult);
void VKRQuery_Destroy(VKRQueryState *qs, VKRQuery *query);
/* Frees a record without touching the pools: at renderer stop, when the device goes too. */
void VKRQuery_FreeRecord(VKRQuery *query);
void VKRQuery_Begin(VKRQueryState *qs, VKRQuery *query, VkCommandBuffer cmd, bool inRenderPass);
void VKRQuery_End(VKRQueryState *qs, VKRQuery *query, VkCommandBuffer cmd);
/* out: 88 bytes. The work that recorded the End must be complete. */
void VKRQuery_GetResult(VKRQueryState *qs, VKRQuery *query, void *out);

/* Ends every running Vulkan query of the mode (a render-pass end: true; a submission: false). */
void VKRQueryState_SuspendAll(VKRQueryState *qs, VkCommandBuffer cmd, bool inRenderPass);
/*
 * After a draw (inRenderPass true, the geometry variant's stream mask) or
 * a dispatch (false, 0) of contextId has bound its state: ends the other
 * contexts' Vulkan queries of the mode and begins the context's own.
 * Internal work passes contextId -1.
 */
void VKRQueryState_ResumeForContext(VKRQueryState *qs, int32_t contextId, VkCommandBuffer cmd,
                                    bool inRenderPass, uint32_t streamMask);
/*
 * Whether the Vulkan query that ending query's kind would end was begun
 * outside a render pass: the encoder ends an open pass first.
 */
bool VKRQueryState_KindRunsOutsidePass(VKRQueryState *qs, const VKRQuery *query);
/* Records the pending resets; outside a render pass. */
void VKRQueryState_FlushResets(VKRQueryState *qs, VkCommandBuffer cmd);
/* Whether a begun query is active now (so the draw path knows to call the hooks). */
static inline bool
VKRQueryState_HasActive(const VKRQueryState *qs)
{
   return qs->activeCount > 0;
}
static inline uint32_t
VKRQueryState_PendingResetCount(const VKRQueryState *qs)
{
   return DynArray_Count(&qs->pendingResets);
}

/* Internal steps, open to the tests. */
int32_t AllocQueryPoolIndex(VKRQueryState *qs);   /* -1 when all 4,096 are taken */
void VKRQuery_AddPoolIndex(VKRQueryState *qs, VKRQuery *query, uint32_t index);
void VKRQuery_ReleasePoolIndices(VKRQueryState *qs, VKRQuery *query);
void VKRQuery_BeginPoolQuery(VKRQueryState *qs, VkCommandBuffer cmd, VKRQuery *query,
                             uint32_t kind);
void VKRQuery_EndPoolQuery(VKRQueryState *qs, VkCommandBuffer cmd, uint32_t type,
                           uint32_t streamMask);
void VKRQuery_EndKind(VKRQueryState *qs, VkCommandBuffer cmd, VKRQuery *query);
/* Removes a query from the active list, leaving its entry empty; -1 when it is not there. */
int32_t VKRQueryList_Remove(VKRQueryState *qs, VKRQuery *query);

/* True when the predicated operation is to be done. */
bool VKRQuery_PredicateTest(const Shim3DState *state);
bool VKRQuery_ResultIsTrue(uint32_t type, const void *result);

/*
 * The encoder's query operations, on its current command buffer. End
 * stores that buffer's number as the query's last use and records the
 * pending resets once there are more than VKR_QUERY_RESET_BATCH. A read
 * or a destruction of a begun query ends its kind's running Vulkan query
 * first, and a read waits for the work that gathered the result.
 */
struct VKRCommandEncoder;
void VKRCommandEncoder_BeginQuery(VKRCommandEncoder *enc, VKRQuery *query);
void VKRCommandEncoder_EndQuery(VKRCommandEncoder *enc, VKRQuery *query);
void VKRCommandEncoder_GetQueryResult(VKRCommandEncoder *enc, VKRQuery *query, void *out);
void VKRCommandEncoder_DestroyQuery(VKRCommandEncoder *enc, VKRQuery *query);

/* The query slots of the RenderOps table (DefineQuery returns -1 when refused). */
uint32_t VKR_DefineQuery(uint32_t contextId, uint32_t type, uint32_t flags,
                         const void *initialResult);
void VKR_BeginQuery(uint32_t id);
void VKR_EndQuery(uint32_t id);
void VKR_GetQueryResult(uint32_t id, void *out);
void VKR_DestroyQuery(uint32_t id);
