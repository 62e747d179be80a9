/*
 * shimRecorder.h --
 *
 *    A recording Shim3D backend for tests: its 47 slots log each call,
 *    hand out scripted handles and context ids, and fill the capability
 *    record a case asks for. Handles stay tracked, so a test sees when a
 *    destroyed or unknown handle reaches the backend.
 */
#pragma once

#include <stdint.h>

#include <array>
#include <map>
#include <set>
#include <vector>

#include "shim3D.h"
#include "svga3dSurface.h"

namespace nvltest {

struct ShimCall {
   uint32_t slot;
   uint64_t arg[3];
};

/* What a draw slot received, and the state it drew with. */
struct ShimDrawRecord {
   uint32_t slot;
   uint32_t count, instances, start, startInstance;
   int32_t baseVertex;
   int32_t vs, gs, ps;
   uint8_t fillMode, cullMode, depthClipEnable;
   float minDepth, maxDepth;
   uint32_t topology;
   int32_t indexSid;
   uint32_t indexFormat;
   Shim3DConstantBuffer gsConstantBuffer0;
   std::vector<Shim3DInputElement> elements;
   std::vector<Shim3DVertexBuffer> vertexBuffers;   /* the first eight */
};

struct ShimRecorder {
   Shim3DCaps caps{};
   std::vector<ShimCall> calls;
   std::set<uintptr_t> live;
   /* Destroys or uses of handles that were never handed out or are already gone. */
   uint32_t staleHandles = 0;
   std::map<uint32_t, uint32_t> dimensions;   /* default 2 */
   std::vector<Shim3DViewDesc> views;
   std::vector<Shim3DSamplerDesc> samplers;
   std::vector<std::vector<Shim3DBlendTarget>> blends;
   std::set<int32_t> contexts;
   int32_t scriptedContext = -1;   /* >= 0: the next CreateContext returns it */
   bool failDefines = false;
   uintptr_t nextHandle = 0x10000;
   /* What DefineSurface received per surface; the colours and boxes of each clear. */
   std::map<uint32_t, Shim3DSurfaceDesc> surfaces;
   std::vector<std::array<float, 4>> colors;
   std::vector<SVGA3dBox> boxes;   /* zero for whole-view clears */
   int32_t drawResult = 0;
   /* What each legacy clear passed: flags and colour. */
   std::vector<uint32_t> clearFlags;
   /* Each draw of slots 25-31 with its state. */
   std::vector<ShimDrawRecord> draws;
   /* Each SPIR-V module as the backend saw it during its definition. */
   std::vector<std::vector<uint32_t>> modules;
};

ShimRecorder &ShimRec();
/* Forgets every call and handle; caps, dimensions and scripts are cleared too. */
void ShimRecorder_Reset();
const Shim3DBackendOps *ShimRecorder_Ops();
/* The slots called so far, in order, and how often one slot was called. */
std::vector<uint32_t> ShimRecorder_Slots();
size_t ShimRecorder_Count(uint32_t slot);
void ShimRecorder_ClearCalls();

}  // namespace nvltest
