/* The recording Shim3D backend of the tests. */
#include "shimRecorder.h"

#include <string.h>

#include "renderOps.h"
#include "urgo2spirv.h"

namespace nvltest {

namespace {

// One shared record backs all the slot functions below. Each slot appends its number and up to
// three arguments to it, and many also copy a descriptor, colour or draw state for a test to read
// back through ShimRec. Slots that take or return handles go through NewHandle, Use and Drop,
// which keep the set of live ones. Nothing here locks, so the slots and the test's reads must not
// run on different threads at once.
ShimRecorder rec;

// The slot is the function's position in kOps, counted from 0. Arguments left out are logged as 0,
// so a 0 in a record may mean either "not logged" or a real zero.
void
Log(uint32_t slot, uint64_t a = 0, uint64_t b = 0, uint64_t c = 0)
{
   rec.calls.push_back({slot, {a, b, c}});
}

// Handles are plain numbers, never to be dereferenced: 0x10000, then 0x10010, 0x10020. None is
// reused before a reset, so a destroyed handle cannot pass for a newer one. With failDefines set
// the result is null, and neither the counter nor the live set changes.
void *
NewHandle()
{
   if (rec.failDefines) {
      return nullptr;
   }
   uintptr_t h = rec.nextHandle;
   rec.nextHandle += 16;
   rec.live.insert(h);
   return (void *)h;
}

// Null counts as "no object bound" and passes; only a non-null handle outside the live set is
// stale.
void
Use(const void *h)
{
   if (h != nullptr && rec.live.count((uintptr_t)h) == 0) {
      rec.staleHandles++;
   }
}

// Stricter than Use: null is counted as stale too. The erase makes a second destroy of the same
// handle count, since it then finds nothing to remove.
void
Drop(const void *h)
{
   if (h == nullptr || rec.live.erase((uintptr_t)h) == 0) {
      rec.staleHandles++;
   }
}

#define CTX uint32_t cid, Shim3DState *, Shim3DDirtyState *
#define DCTX uint32_t cid, Shim3DState *st, Shim3DDirtyState *

// Copies the state by value at the time of the draw, because the caller may change it before the
// test looks. The shader indices are 0 for vertex, 1 for pixel and 2 for geometry, which is why
// the geometry constant buffer is read from row 2.
int32_t
Drew(uint32_t slot, const Shim3DState *st, uint32_t count, uint32_t instances, uint32_t start,
     int32_t base, uint32_t startInstance)
{
   ShimDrawRecord d{};
   d.slot = slot;
   d.count = count;
   d.instances = instances;
   d.start = start;
   d.baseVertex = base;
   d.startInstance = startInstance;
   d.vs = st->shaders[0].id;
   d.ps = st->shaders[1].id;
   d.gs = st->shaders[2].id;
   d.fillMode = st->rs.fillMode;
   d.cullMode = st->rs.cullMode;
   d.depthClipEnable = st->rs.depthClipEnable;
   d.minDepth = st->viewports[0].minDepth;
   d.maxDepth = st->viewports[0].maxDepth;
   d.topology = st->topology;
   d.indexSid = st->indexBuffer.sid;
   d.indexFormat = st->indexBuffer.format;
   d.gsConstantBuffer0 = st->constantBuffers[2][0];
   // Without a layout the record's elements stay empty.
   if (st->elementLayout != nullptr) {
      d.elements.assign(st->elementLayout->elements,
                        st->elementLayout->elements + st->elementLayout->count);
   }
   d.vertexBuffers.assign(st->vertexBuffers, st->vertexBuffers + 8);
   rec.draws.push_back(d);
   return rec.drawResult;
}

int32_t CreateContext(uint32_t internal)
{
   // A scripted id serves one call and is then cleared. Otherwise the lowest free id is taken:
   // with contexts 0, 1 and 3 in use, the next is 2.
   int32_t id = rec.scriptedContext;
   rec.scriptedContext = -1;
   if (id < 0) {
      for (id = 0; rec.contexts.count(id) != 0; id++) {
      }
   }
   rec.contexts.insert(id);
   Log(0, internal, (uint64_t)id);
   return id;
}
int32_t DestroyContext(uint32_t cid)
{
   Log(1, cid);
   rec.contexts.erase((int32_t)cid);
   // The destroy slots for contexts, views, stream outputs and blend states return 7, 3, 4 and 5,
   // so a passed-on result shows which slot it came from.
   return 7;
}
uint32_t GetSurfaceDimension(uint32_t sid)
{
   Log(2, sid);
   auto it = rec.dimensions.find(sid);
   return it != rec.dimensions.end() ? it->second : 2;
}
void CopyRegion(CTX, const RenderOpsImageId *s, const RenderOpsImageId *d, const SVGA3dCopyBox *, uint8_t) { Log(3, cid, s->sid, d->sid); }
void CopySurface(CTX, uint32_t src, uint32_t dst) { Log(4, cid, src, dst); }
void CopyRegionToPoint(CTX, const RenderOpsImageId *, const RenderOpsImageId *, const SVGA3dBox *, const SVGA3dBox *) { Log(5, cid); }
void CopySurfaceRaw(CTX, uint32_t, uint32_t) { Log(6, cid); }
void ResolveCopy(CTX, const RenderOpsImageId *, const RenderOpsImageId *, uint32_t) { Log(7, cid); }
void SurfaceStretchBlt(const RenderOpsImageId *s, const RenderOpsImageId *d, const SVGA3dBox *, const SVGA3dBox *, uint32_t filter) { Log(8, filter, s->sid, d->sid); }
void GenerateMipmapsView(void *v, uint32_t filter) { Use(v); Log(9, (uintptr_t)v, filter); }
void GenMips(CTX, void *v, uint32_t filter) { Use(v); Log(10, cid, filter, (uintptr_t)v); }
void DestroyShader(uint32_t id) { Log(11, id); }
// Slots 12 to 14 each push one colour and one box, so the two lists share an index. clearFlags
// grows only here and has its own index.
void Clear(CTX, uint32_t flags, const float *c, float, uint32_t, uint32_t, const void *) { rec.clearFlags.push_back(flags); rec.colors.push_back({c[0], c[1], c[2], c[3]}); rec.boxes.push_back({}); Log(12, cid, flags); }
void ClearRTV(CTX, void *v, const float *c) { Use(v); rec.colors.push_back({c[0], c[1], c[2], c[3]}); rec.boxes.push_back({}); Log(13, cid, (uintptr_t)v); }
void ClearRTVRegion(CTX, void *v, const SVGA3dBox *b, const float *c) { Use(v); rec.colors.push_back({c[0], c[1], c[2], c[3]}); rec.boxes.push_back(*b); Log(14, cid, (uintptr_t)v); }
// Flags sit in the low 16 bits and stencil above them: flags 3 with stencil 0x80 logs 0x800003.
// The cast keeps a large stencil from overflowing a signed int in the shift.
void ClearDSV(CTX, void *v, uint16_t flags, uint16_t stencil, float) { Use(v); Log(15, cid, flags | (uint32_t)stencil << 16, (uintptr_t)v); }
void ClearUAUint(CTX, void *v, const uint32_t *) { Use(v); Log(16, cid); }
void ClearUAFloat(CTX, void *v, const float *) { Use(v); Log(17, cid); }
void ClearUARegion(CTX, void *v, const SVGA3dBox *, const float *) { Use(v); Log(18, cid); }
void DefineShaderURGO(uint32_t stage, uint32_t id, const uint32_t *, const void *) { Log(19, stage, id); }
void DefineShaderSPIRV(uint32_t stage, uint32_t id, const SPIRVShaderInfo *info, const void *, const Shim3DBackendOps *)
{
   // moduleSize is in bytes, so 20 bytes give five words.
   rec.modules.emplace_back(info->moduleWords, info->moduleWords + info->moduleSize / 4);
   Log(20, stage, id);
}
void *DefineSampler(const Shim3DSamplerDesc *d)
{
   // Recorded before the handle is made, so a define that fails still leaves its descriptor and a
   // logged handle of 0. DefineView and DefineBlendState do the same.
   rec.samplers.push_back(*d);
   void *h = NewHandle();
   Log(21, (uintptr_t)h);
   return h;
}
void DestroySampler(void *h) { Drop(h); Log(22, (uintptr_t)h); }
void ColorFill(void *v, uint32_t color, uint16_t sel, uint16_t code, const void *) { Use(v); Log(23, color, (uint32_t)sel << 16 | code, (uintptr_t)v); }
void GetCaps(Shim3DCaps *caps)
{
   Log(24);
   *caps = rec.caps;
}
int32_t Draw(DCTX, uint32_t n, uint32_t start) { Log(25, cid, n, start); return Drew(25, st, n, 1, start, 0, 0); }
int32_t DrawIndexed(DCTX, uint32_t n, uint32_t start, int32_t base) { Log(26, cid); return Drew(26, st, n, 1, start, base, 0); }
int32_t DrawInstanced(DCTX, uint32_t n, uint32_t instances, uint32_t start, uint32_t startInstance) { Log(27, cid); return Drew(27, st, n, instances, start, 0, startInstance); }
// The indirect draws and DrawAuto only log: they add no draw record and return 0 whatever
// drawResult holds.
int32_t DrawInstancedIndirect(CTX, uint32_t, uint32_t) { Log(28, cid); return 0; }
int32_t DrawIndexedInstanced(DCTX, uint32_t n, uint32_t instances, uint32_t start, int32_t base, uint32_t startInstance) { Log(29, cid); return Drew(29, st, n, instances, start, base, startInstance); }
int32_t DrawIndexedInstancedIndirect(CTX, uint32_t, uint32_t) { Log(30, cid); return 0; }
int32_t DrawAuto(CTX) { Log(31, cid); return 0; }
void Dispatch(CTX, uint32_t, uint32_t, uint32_t) { Log(32, cid); }
void DispatchIndirect(CTX, uint32_t, uint32_t) { Log(33, cid); }
// Redefining a surface id replaces its entry, and DestroySurface leaves the entry in place.
void DefineSurface(uint32_t sid, const void *d) { rec.surfaces[sid] = *(const Shim3DSurfaceDesc *)d; Log(34, sid); }
void DestroySurface(uint32_t sid) { Log(35, sid); }
void *DefineView(const Shim3DViewDesc *d)
{
   rec.views.push_back(*d);
   void *h = NewHandle();
   Log(36, (uintptr_t)h, d->kind, d->sid);
   return h;
}
int32_t DestroyView(void *h, uint64_t arg) { Drop(h); Log(37, (uintptr_t)h, arg); return 3; }
void SetUAViewCounter(void *v, uint32_t) { Use(v); Log(38); }
void CopyStructureCount(void *v, uint32_t, uint32_t) { Use(v); Log(39); }
uint32_t ReadUAViewCounter(void *v) { Use(v); Log(40); return 0; }
void *DefineStreamOutput(const void *)
{
   void *h = NewHandle();
   Log(41, (uintptr_t)h);
   return h;
}
int32_t DestroyStreamOutput(void *h, uint64_t) { Drop(h); Log(42, (uintptr_t)h); return 4; }
void TransferFromBuffer(uint32_t, uint32_t, uint32_t, uint32_t, const RenderOpsImageId *, const SVGA3dBox *) { Log(43); }
void TransferFromBufferCtx(CTX, uint32_t, uint32_t, uint32_t, uint32_t, const RenderOpsImageId *, const SVGA3dBox *) { Log(44, cid); }
void *DefineBlendState(int8_t a2c, int8_t independent, const Shim3DBlendTarget *t, uint32_t count)
{
   // At most eight targets are copied, so a count of 10 keeps the first eight.
   rec.blends.emplace_back(t, t + (count > 8 ? 8 : count));
   void *h = NewHandle();
   // Going through uint8_t logs a value of -1 as 255 instead of sign-extending it to 64 bits.
   Log(45, (uintptr_t)h, (uint64_t)(uint8_t)a2c, (uint64_t)(uint8_t)independent);
   return h;
}
int32_t DestroyBlendState(void *h, uint64_t) { Drop(h); Log(46, (uintptr_t)h); return 5; }

#undef CTX
#undef DCTX

// The initialisers are positional and must keep the order of the slot numbers passed to Log.
// Swapping two entries of the same type, such as CopySurface and CopySurfaceRaw, would still
// compile.
const Shim3DBackendOps kOps = {
   CreateContext, DestroyContext, GetSurfaceDimension, CopyRegion, CopySurface,
   CopyRegionToPoint, CopySurfaceRaw, ResolveCopy, SurfaceStretchBlt, GenerateMipmapsView,
   GenMips, DestroyShader, Clear, ClearRTV, ClearRTVRegion, ClearDSV, ClearUAUint,
   ClearUAFloat, ClearUARegion, DefineShaderURGO, DefineShaderSPIRV, DefineSampler,
   DestroySampler, ColorFill, GetCaps, Draw, DrawIndexed, DrawInstanced,
   DrawInstancedIndirect, DrawIndexedInstanced, DrawIndexedInstancedIndirect, DrawAuto,
   Dispatch, DispatchIndirect, DefineSurface, DestroySurface, DefineView, DestroyView,
   SetUAViewCounter, CopyStructureCount, ReadUAViewCounter, DefineStreamOutput,
   DestroyStreamOutput, TransferFromBuffer, TransferFromBufferCtx, DefineBlendState,
   DestroyBlendState,
};

}  // namespace

ShimRecorder &
ShimRec()
{
   return rec;
}

void
ShimRecorder_Reset()
{
   // Assigns in place, so references from ShimRec stay valid. Handle numbering restarts at
   // 0x10000, so a handle kept from before the reset can match a new one and go unnoticed.
   rec = ShimRecorder{};
}

const Shim3DBackendOps *
ShimRecorder_Ops()
{
   return &kOps;
}

std::vector<uint32_t>
ShimRecorder_Slots()
{
   std::vector<uint32_t> slots;
   for (const ShimCall &c : rec.calls) {
      slots.push_back(c.slot);
   }
   return slots;
}

size_t
ShimRecorder_Count(uint32_t slot)
{
   size_t n = 0;
   for (const ShimCall &c : rec.calls) {
      n += c.slot == slot;
   }
   return n;
}

// Empties the call log alone. Draws, views, colours, live handles and the stale count carry on, so
// indices into those lists do not restart.
void
ShimRecorder_ClearCalls()
{
   rec.calls.clear();
}

}  // namespace nvltest
