/*
 * vkrEncoderQuery.cpp --
 *
 *    The encoder's query operations and the RenderOps query slots: they
 *    give the query records a command buffer, keep Vulkan's rule that a
 *    query begun outside a render pass ends outside one, and wait for the
 *    GPU before a result is read.
 */
#include "vkrQuery.h"

#include <string.h>

#include "vkrCommandEncoder.h"
#include "vkrRenderOps.h"

namespace {

bool
VKRQueryIsBegun(const VKRQuery *q)
{
   return q->state == VKR_QUERY_BEGUN_IN_PASS || q->state == VKR_QUERY_BEGUN_OUTSIDE_PASS ||
          q->state == VKR_QUERY_SUSPENDED;
}

/*
 * Ends the Vulkan query a begun query counts on now, so that none of its
 * indices is reset or read while it runs.
 */
void
VKRQueryStopRunning(VKRCommandEncoder *enc, VKRQuery *q)
{
   if (!VKRQueryIsBegun(q) || q->currentIndex == -1) {
      return;
   }
   if (VKRQueryState_KindRunsOutsidePass(&enc->queryState, q)) {
      VKRCommandEncoder_EndRenderPass(enc);
   }
   VKRQuery_EndKind(&enc->queryState, VKRCommandEncoder_GetCommandBuffer(enc)->cmdBuffer, q);
}

VKRQuery *
VKRQueryLookup(uint32_t id)
{
   if (vkrGlobals.device == nullptr || id >= VKR_MAX_QUERIES) {
      return nullptr;
   }
   return static_cast<VKRQuery *>(vkrGlobals.queries[id]);
}

}  // namespace

void
VKRCommandEncoder_BeginQuery(VKRCommandEncoder *enc, VKRQuery *query)
{
   /* Ending the kind's running query must happen where it was begun. */
   if (VKRQueryState_KindRunsOutsidePass(&enc->queryState, query)) {
      VKRCommandEncoder_EndRenderPass(enc);
   }
   VKRCommandBuffer *buf = VKRCommandEncoder_GetCommandBuffer(enc);
   VKRQuery_Begin(&enc->queryState, query, buf->cmdBuffer, enc->inRenderPass != 0);
}

void
VKRCommandEncoder_EndQuery(VKRCommandEncoder *enc, VKRQuery *query)
{
   if (query->state == VKR_QUERY_BEGUN_OUTSIDE_PASS ||
       VKRQueryState_KindRunsOutsidePass(&enc->queryState, query)) {
      VKRCommandEncoder_EndRenderPass(enc);
   }
   VKRCommandBuffer *buf = VKRCommandEncoder_GetCommandBuffer(enc);
   VKRQuery_End(&enc->queryState, query, buf->cmdBuffer);
   query->lastUseSeq = buf->seq;
   if (VKRQueryState_PendingResetCount(&enc->queryState) > VKR_QUERY_RESET_BATCH) {
      /* Resets are not allowed inside a render pass. */
      VkCommandBuffer cmd =
         VKRCommandEncoder_GetCommandBufferOutsideRenderPass(enc, nullptr, nullptr);
      VKRQueryState_FlushResets(&enc->queryState, cmd);
   }
}

void
VKRCommandEncoder_GetQueryResult(VKRCommandEncoder *enc, VKRQuery *query, void *out)
{
   /*
    * A begun query may hold indices of work not yet submitted, which a
    * waiting read would never see finish: end what runs and finish.
    */
   if (VKRQueryIsBegun(query)) {
      VKRQueryStopRunning(enc, query);
      VKRCommandEncoder_Finish(enc, 0);
   } else if (enc->current != nullptr && query->lastUseSeq == enc->current->seq) {
      VKRCommandEncoder_Finish(enc, 0);
   } else {
      VKRCommandEncoder_WaitForSeq(enc, query->lastUseSeq, 0);
   }
   VKRQuery_GetResult(&enc->queryState, query, out);
}

void
VKRCommandEncoder_DestroyQuery(VKRCommandEncoder *enc, VKRQuery *query)
{
   VKRQueryStopRunning(enc, query);
   VKRQuery_Destroy(&enc->queryState, query);
}

uint32_t
VKR_DefineQuery(uint32_t contextId, uint32_t type, uint32_t flags, const void *initialResult)
{
   if (vkrGlobals.device == nullptr) {
      return UINT32_MAX;
   }
   VKRQuery *q = VKRQuery_Create(type, (int32_t)contextId, flags, initialResult);
   if (q == nullptr) {
      return UINT32_MAX;
   }
   vkrGlobals.queries[q->id] = q;
   return q->id;
}

void
VKR_BeginQuery(uint32_t id)
{
   if (VKRQuery *q = VKRQueryLookup(id)) {
      VKRCommandEncoder_BeginQuery(vkrGlobals.device->encoder, q);
   }
}

void
VKR_EndQuery(uint32_t id)
{
   if (VKRQuery *q = VKRQueryLookup(id)) {
      VKRCommandEncoder_EndQuery(vkrGlobals.device->encoder, q);
   }
}

void
VKR_GetQueryResult(uint32_t id, void *out)
{
   VKRQuery *q = VKRQueryLookup(id);
   if (q == nullptr) {
      if (out != nullptr) {
         memset(out, 0, VKR_QUERY_RESULT_BYTES);
      }
      return;
   }
   uint8_t value[VKR_QUERY_RESULT_BYTES];
   VKRCommandEncoder_GetQueryResult(vkrGlobals.device->encoder, q, value);
   if (out != nullptr) {
      memcpy(out, value, VKR_QUERY_RESULT_BYTES);
   }
}

void
VKR_DestroyQuery(uint32_t id)
{
   VKRQuery *q = VKRQueryLookup(id);
   if (q == nullptr) {
      return;
   }
   vkrGlobals.queries[id] = nullptr;
   VKRCommandEncoder_DestroyQuery(vkrGlobals.device->encoder, q);
}
