/*
 * vkrQuery.h --
 *
 *    The guest's predication as the Vulkan renderer's context-bound
 *    operations see it: every backend slot that predication may skip
 *    asks first and does nothing when told so.
 */
#pragma once

#include "shim3D.h"

/* True when the predicated operation is to be done. */
bool VKRQuery_PredicateTest(const Shim3DState *state);
