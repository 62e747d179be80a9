/*
 * mlRenderOps.h --
 *
 *    Stub render operations of a backend no renderer table holds. Start
 *    and stop do nothing unless qelGlobals.mlBackend is set; then they log
 *    and end the program, as do four further stubs at once.
 */
#pragma once

#include <stdint.h>

#include "renderOps.h"

bool MLRenderOps_StartRenderer(RenderOpsCaps *caps);
void MLRenderOps_StopRenderer(void);
bool MLRenderOps_HasFeature(uint32_t feature);
uint64_t MLRenderOps_CreateFence(void);
void MLRenderOps_WaitFence(uint64_t fence);
bool MLRenderOps_PollFence(uint64_t fence);
void MLRenderOps_ReservedOp3(uint64_t arg);
