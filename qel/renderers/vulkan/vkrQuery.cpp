/*
 * vkrQuery.cpp --
 *
 *    The predication test of the Vulkan renderer's context-bound slots.
 */
#include "vkrQuery.h"

#include "vkrRenderOps.h"
#include "vm_assert.h"

bool
VKRQuery_PredicateTest(const Shim3DState *state)
{
   /* No predicate (-1), or an id with no query behind it: the operation runs. */
   if (state == nullptr || state->predicateId < 0 || state->predicateId >= VKR_MAX_QUERIES ||
       vkrGlobals.queries[state->predicateId] == nullptr) {
      return true;
   }
   /* Query records are made only by the query slots, which this renderer does not offer yet. */
   NOT_IMPLEMENTED();
}
