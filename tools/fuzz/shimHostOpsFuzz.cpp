/*
 * The guest drives Shim3D's host operations with ids, counts, slots and
 * descriptions of its choosing: the input decodes into a sequence of
 * defines, destroys and state records over the recording backend. Nothing
 * may stop the program, and no handle the backend destroyed (or never
 * handed out) may reach it again.
 */
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "fuzzSupport.h"
#include "qel.h"
#include "qelMemMgr.h"
#include "renderOps.h"
#include "shimInt.h"
#include "shimRecorder.h"
#include "svga3dSurface.h"

namespace {

// Every value a run uses is drawn through this one cursor, so adding, dropping or reordering a
// read changes what all later bytes of a saved input mean.
struct Reader {
   nvlfuzz::Input in;
   uint32_t Byte() { return in.Byte(); }
   uint32_t Word()
   {
      uint32_t v = 0;
      for (int i = 0; i < 4; i++) {
         // The first byte becomes the lowest: 78 56 34 12 in hexadecimal reads as 0x12345678.
         // Byte() yields an unsigned value, so the shift by 24 cannot overflow into a sign bit.
         v |= Byte() << (8 * i);
      }
      return v;
   }
   float Float()
   {
      uint32_t w = Word();
      float f;
      // Copies the bits instead of converting the number, so 0x3F800000 becomes 1.0f and
      // infinities, NaNs and denormals reach the handlers too.
      memcpy(&f, &w, 4);
      return f;
   }
   /* Small ids mostly, now and then anything. */
   uint32_t Id()
   {
      uint32_t b = Byte();
      // A byte of 30 gives id 6, and the small range lets defines, uses and destroys meet on the
      // same id. Bytes 240 to 249 give the all-ones id, and 250 to 255 take four more bytes for a
      // free word.
      return b < 240 ? b % 24 : b < 250 ? 0xFFFFFFFFu : Word();
   }
   bool Empty() const { return in.size == 0; }
};

void
NoDefine(uint32_t, uint16_t, uint32_t, uint32_t, uint16_t, uint32_t, uint32_t, uint32_t, uint32_t,
         uint32_t, uint32_t, uint64_t, uint32_t, uint32_t, uint32_t)
{
}

// These three outlive a single input. SetUpOnce fills ops and surfaces, while MapImage overwrites
// mapped on each call, so a pointer from an earlier map must not be used after the next one.
RenderOps ops;
std::vector<uint32_t> surfaces;
std::vector<uint8_t> mapped;

void
WriteImage(const SVGA3dSurfaceImage *, const RenderOpsImageId *, uint32_t, const SVGA3dCopyBox *)
{
}

void
ReadImage(const RenderOpsImageId *, const SVGA3dSurfaceImage *, const SVGA3dCopyBox *)
{
}

/* Hands out zeroed memory the size of the mapped box, four bytes a texel. */
void *
MapImage(RenderOpsMappedImage *m)
{
   // The cast comes first so that the whole product is computed in size_t. A 16 x 16 x 1 box gets
   // 1024 + 256 = 1280 bytes, and assign clears what the previous mapping left.
   mapped.assign((size_t)m->box.w * m->box.h * m->box.d * 4 + 256, 0);
   // The reply names this format whatever the surface was defined with, which matches the four
   // bytes a texel used for the size and both pitches.
   m->info.format = SVGA3D_A8R8G8B8;
   m->info.size = {m->box.w, m->box.h, m->box.d};
   m->info.rowPitch = m->box.w * 4;
   m->info.slicePitch = m->info.rowPitch * m->box.h;
   m->info.data = mapped.data();
   return mapped.data();
}

void
UnmapImage(RenderOpsMappedImage *)
{
}

// Process-wide setup, run by the first input only. The image callbacks are in place before the
// table is registered, and the table is registered before the loop below defines surfaces through
// it.
void
SetUpOnce()
{
   static bool done = false;
   if (done) {
      return;
   }
   done = true;
   QELMemMgr_Init();
   qelGlobals.config.qel_stateFFPCacheSize = 8;
   qelGlobals.config.qel_shim_wideLines = true;
   QELRenderOps_PowerOn();
   ops.DefineRenderSurface = NoDefine;
   ops.WriteImage = WriteImage;
   ops.ReadImage = ReadImage;
   ops.MapImage = MapImage;
   ops.UnmapImage = UnmapImage;
   Shim3D_FillRenderOps(&ops);
   QELRenderOps_Set(&ops);
   // The rows differ in format, size, mip count and sample count, so one byte in Surface() can
   // bring a handler a colour, depth, buffer, video or multisampled surface. Surface() divides by
   // the length of the resulting list, so the table must not become empty.
   const struct {
      uint32_t format, w, h, mips, array, dim;
      uint16_t bind;
      uint32_t samples;
   } defs[] = {{SVGA3D_A8R8G8B8, 16, 16, 3, 1, 2, 0x28, 1},
               {SVGA3D_Z_D24S8, 16, 16, 1, 1, 2, 0x28, 1},
               {SVGA3D_X8R8G8B8, 8, 8, 2, 1, 4, 0x28, 1},
               {SVGA3D_BUFFER, 256, 1, 1, 1, 0, 0x28, 1},
               {SVGA3D_R5G6B5, 1, 1, 1, 1, 2, 0x28, 1},
               {SVGA3D_NV12, 16, 16, 1, 1, 2, 0x28, 1},
               {SVGA3D_AYUV, 8, 8, 1, 1, 2, 0x28, 1},
               {SVGA3D_D24_UNORM_S8_UINT, 4, 4, 1, 1, 2, 0x40, 4},
               {SVGA3D_R8G8B8A8_UINT, 4, 4, 1, 1, 2, 0x20, 2},
               {SVGA3D_B8G8R8A8_UNORM, 8, 8, 1, 1, 2, 0x08, 1}};
   for (const auto &d : defs) {
      // Width and height travel in one 64-bit argument, height in the upper half: 16 x 16 is
      // passed as 0x0000001000000010.
      uint32_t sid = QELRenderOps_DefineSurface(&ops, d.bind, 0, 0, 0, QELTYPE_3D_INTERNAL,
                                                d.format, d.mips, d.samples, 0, 0,
                                                (uint64_t)d.h << 32 | d.w, 1, d.array, 0);
      surfaces.push_back(sid);
   }
}

// With the ten surfaces of the table, byte 37 picks entry 7, the four-sample depth surface. Bytes
// 200 to 229 give the all-ones id, and higher ones a free word that need not name any surface.
uint32_t
Surface(Reader &r)
{
   uint32_t b = r.Byte();
   if (b < 200) {
      return surfaces[b % surfaces.size()];
   }
   return b < 230 ? 0xFFFFFFFFu : r.Word();
}

// The dirty record is built from nothing on each call, but dx keeps what earlier calls of the same
// run wrote. The dirty bits are drawn independently of the fields changed below, so a handler can
// see a changed field without its bit, or a bit with nothing changed.
void
FillDX(Reader &r, DXPipelineState *dx, DXPipelineDirty *ch)
{
   memset(ch, 0, sizeof *ch);
   ch->flags = r.Word();
   ch->stageMask = (uint8_t)r.Byte();
   // The counts stay raw, 0 to 255, and so can be far above the lengths of the arrays they
   // describe, such as the eight render target views.
   ch->vertexBufferCount = (uint8_t)r.Byte();
   ch->renderTargetCount = (uint8_t)r.Byte();
   ch->viewportCount = (uint8_t)r.Byte();
   ch->scissorCount = (uint8_t)r.Byte();
   ch->uaViewCount = (uint8_t)r.Byte();
   ch->computeUAViewCount = (uint8_t)r.Byte();
   // Only this stage gets dirty slots and new bindings, although stageMask may name others, whose
   // masks then stay zero.
   uint32_t stage = r.Byte() % SHIM3D_NUM_STAGES;
   ch->stages[stage].constantBuffers = (uint16_t)r.Word();
   ch->stages[stage].samplers = (uint16_t)r.Word();
   ch->stages[stage].interfaces = (uint8_t)r.Byte();
   ch->stages[stage].resources[0] = (uint64_t)r.Word() << 32 | r.Word();
   ch->stages[stage].resources[1] = (uint64_t)r.Word() << 32 | r.Word();
   /* A handful of fields at guest-chosen places. */
   for (uint32_t n = r.Byte() % 12; n > 0; n--) {
      // The raw index is reduced in each case by the length of the array it goes into, so the
      // writes here stay in bounds while the stored ids remain arbitrary. An index of 200 lands in
      // shader resource 72 but in render target 0.
      uint32_t i = r.Byte();
      switch (r.Byte() % 12) {
      case 0: dx->stages[stage].shaderResources[i % 128] = (int32_t)r.Id(); break;
      case 1: dx->stages[stage].samplers[i % 16] = (int32_t)r.Id(); break;
      case 2: dx->renderTargetViewIds[i % 8] = (int32_t)r.Id(); break;
      case 3: dx->uaViewIds[i % 64] = (int32_t)r.Id(); break;
      case 4: dx->computeUAViewIds[i % 64] = (int32_t)r.Id(); break;
      case 5: dx->vertexBuffers[i % 32].sid = (int32_t)Surface(r); break;
      case 6: dx->indexBuffer.sid = (int32_t)Surface(r); dx->indexFormat = r.Byte(); break;
      case 7: dx->elementLayoutId = (int32_t)r.Id(); dx->blendStateId = (int32_t)r.Id(); break;
      case 8: dx->depthStencilStateId = r.Id(); dx->rasterizerStateId = r.Id(); break;
      case 9: dx->streamOutputId = (int32_t)r.Id(); dx->soTargets[i % 4] = (int32_t)Surface(r); break;
      case 10: dx->stages[stage].shaderId = (int32_t)r.Id(); dx->firstUASlot = (int32_t)r.Word(); break;
      case 11: dx->stages[stage].interfaceCount = r.Word(); dx->depthStencilViewId = (int32_t)r.Id(); break;
      }
   }
}

// The counterpart of FillDX for the legacy state: a fresh dirty record, with the state itself kept
// across the operations of a run. The two 64-bit words hold one bit per render state, states from
// 64 up in the second.
void
FillLegacy(Reader &r, FFPLegacyState *l, FFPLegacyDirty *d)
{
   memset(d, 0, sizeof *d);
   d->flags = (uint16_t)r.Word();
   d->stageMask = r.Word();
   d->renderStates[0] = (uint64_t)r.Word() << 32 | r.Word();
   d->renderStates[1] = (uint64_t)r.Word() << 32 | r.Word();
   for (uint32_t n = r.Byte() % 10; n > 0; n--) {
      uint32_t i = r.Byte();
      switch (r.Byte() % 4) {
      case 0: l->renderStates[i % (SVGA3D_RS_MAX + 1)] = r.Word(); break;
      case 1: l->textureStages[i % 32][r.Byte() % SVGA3D_TS_MAX] = r.Word(); break;
      // Texture bindings have a case of their own because a free word from the case above would
      // hardly ever match a defined surface.
      case 2: l->textureStages[i % 32][SVGA3D_TS_BIND_TEXTURE] = Surface(r); break;
      case 3:
         l->colorTarget0 = {Surface(r), r.Byte() % 8, r.Byte() % 4};
         l->depthTarget = {Surface(r), 0, r.Byte() % 4};
         break;
      }
   }
}

// Boxes may be empty, since width, height and depth can all be 0, and may overhang: x 19 with
// width 19 ends at 38, past a surface 16 wide.
SVGA3dBox
Box(Reader &r)
{
   SVGA3dBox b;
   b.x = r.Byte() % 20;
   b.y = r.Byte() % 20;
   b.z = r.Byte() % 2;
   b.w = r.Byte() % 20;
   b.h = r.Byte() % 20;
   b.d = r.Byte() % 3;
   // Only bytes 251 to 255 get here. With free words, x + w can wrap around 32 bits: 0xFFFFFFF0 +
   // 0x20 comes out as 0x10, which a plain comparison of the sum with the surface width would
   // accept.
   if (r.Byte() > 250) {
      b.x = r.Word();
      b.w = r.Word();
   }
   return b;
}

RenderOpsImageId
Image(Reader &r)
{
   return {Surface(r), r.Byte() % 7, r.Byte() % 4};
}

/* The handlers that move pixels, with guest-chosen ids, boxes and records. */
void
RunPixels(Reader &r, DXPipelineState *dx, uint32_t cid)
{
   // Nothing is marked dirty, so the draws and clears below bring no changes of their own, though
   // dx may hold edits made since it was last applied.
   DXPipelineDirty ch = {};
   // Both boxes and both images are read before the choice of handler, even where a case ignores
   // them, so their bytes sit at the same place for all ten cases.
   const SVGA3dBox a = Box(r), b = Box(r);
   const RenderOpsImageId src = Image(r), dst = Image(r);
   switch (r.Byte() % 10) {
   case 0:
      switch (r.Byte() % 5) {
      case 0: Shim3D_Draw(cid, dx, &ch, r.Word(), r.Word()); break;
      case 1: Shim3D_DrawIndexedInstanced(cid, dx, &ch, r.Word(), r.Word(), r.Word(), 0, 0); break;
      case 2: Shim3D_ClearRenderTargetViewRegion(cid, dx, &ch, r.Id(), &a, 1, 0, 0, 1); break;
      case 3: Shim3D_ClearDepthStencilView(cid, dx, &ch, 3, 0, r.Id(), 1.0f); break;
      case 4: Shim3D_GenMips(cid, dx, &ch, r.Id()); break;
      }
      break;
   case 1: {
      RenderOpsArea area = {r.Byte() % 8, r.Byte() % 8, r.Byte() % 8, r.Byte() % 8};
      Shim3D_FillRect(&dst, r.Word(), &area);
      Shim3D_ColorFill(&dst, r.Word(), (uint16_t)r.Word(), (uint16_t)r.Word(), &area);
      break;
   }
   case 2: Shim3D_SurfaceCopy(&src, &dst, &a, &b, r.Byte()); break;
   case 3: case 4: {
      Shim3DImage to = {dst.sid, r.Byte() % 4, r.Byte() % 3, r.Byte() % 3};
      Shim3DBlitParams p = {};
      p.pointFilter = (uint8_t)r.Byte();
      p.outputColorSpace = r.Byte();
      p.targetBox = Box(r);
      Shim3DBlitSource from = {};
      from.image = {src.sid, r.Byte() % 4, r.Byte() % 3, r.Byte() % 3};
      from.sourceBox = a;
      from.streamBox = b;
      from.rotation = (uint8_t)r.Byte();
      from.sourceFlag = (uint8_t)r.Byte();
      from.sourceColorSpace = r.Byte();
      Shim3D_QuadBlit(&to, 0, &p, 1, &from);
      break;
   }
   case 5: {
      Shim3DImage img = {dst.sid, r.Byte() % 4, r.Byte() % 3, r.Byte() % 3};
      const float color[4] = {r.Float(), r.Float(), r.Float(), r.Float()};
      Shim3D_ClearVideoBox(&img, color, &a);
      break;
   }
   case 6: case 7: {
      uint32_t count = r.Byte() % 6;
      // All host images share this buffer. The largest is 4 x 4 texels with a row pitch of 16 and
      // a slice pitch of 64, so it spans 64 of the 256 bytes. Sizes of 0 and a count of 0 occur as
      // well.
      std::vector<uint32_t> texels(64);
      std::vector<SVGA3dSurfaceImage> hosts(count);
      for (SVGA3dSurfaceImage &h : hosts) {
         h = {SVGA3D_A8R8G8B8, {r.Byte() % 5, r.Byte() % 5, 1}, 16, 64, texels.data()};
      }
      if (r.Byte() & 1) {
         Shim3D_WriteImageByDraw(hosts.data(), count, &dst);
      } else {
         Shim3D_ReadImageByDraw(&dst, hosts.data(), count);
      }
      break;
   }
   case 8: Shim3D_GenerateMipmaps(Surface(r), r.Byte()); break;
   case 9: {
      Shim3DContext *ctx = ShimContext_Lookup(cid);
      if (ctx != nullptr) {
         // Works on a copy, so the random flags are seen by the logging call only and the
         // context's own dirty state is unchanged.
         Shim3DDirtyState d = ctx->dirty;
         d.flags = r.Word();
         d.stageMask = (uint8_t)r.Byte();
         Shim3D_LogDirtyState(&ctx->state, &d);
      }
      break;
   }
   }
}

/* A legacy draw with guest-chosen elements, instancing words and ranges. */
void
RunLegacyDraw(Reader &r, FFPLegacyState *legacy, uint32_t cid)
{
   FFPLegacyDirty d;
   FillLegacy(r, legacy, &d);
   if (r.Byte() & 1) {
      // Sets eighths in the mantissa of 1.0f: a step of 3 gives 0x3FB00000, which is 1.375. The
      // widths run from 1.0 to 1.875, apart from the free words, and meet the wide-line option
      // that SetUpOnce turns on.
      legacy->renderStates[SVGA3D_RS_LINEWIDTH] = r.Byte() < 200 ? (r.Byte() % 12) << 20 | 0x3F800000u : r.Word();
      legacy->renderStates[SVGA3D_RS_FILLMODE] = r.Byte() % 5;
      // FillLegacy drew its flags at random, so the two states written here are marked by hand.
      // Line width is numbered from 64 up, hence the second word and the subtraction.
      d.flags |= FFP_DIRTY_RENDER_STATES;
      d.renderStates[1] |= 1ull << (SVGA3D_RS_LINEWIDTH - 64);
      d.renderStates[0] |= 1ull << SVGA3D_RS_FILLMODE;
   }
   uint32_t count = r.Byte() % 36;
   std::vector<FFPVertexElement> elements(count);
   for (FFPVertexElement &e : elements) {
      e = {r.Byte() % 20, 0, r.Byte() % 14, r.Byte() % 3, Surface(r), r.Byte(), r.Byte()};
   }
   // Has the same length as elements because the draw call gets a single count for both arrays.
   std::vector<uint32_t> instancing(count);
   for (uint32_t &w : instancing) {
      uint32_t b = r.Byte();
      // Most elements get 0. A byte of 203 gives 0x80000003, 236 gives 0x40000004, and 250 or more
      // takes a free word.
      w = b < 200 ? 0 : b < 230 ? 0x80000000u | (b & 3) : b < 250 ? 0x40000000u | (b & 7) : r.Word();
   }
   std::vector<LegacyDrawRange> ranges(r.Byte() % 5);
   for (LegacyDrawRange &g : ranges) {
      uint32_t b = r.Byte();
      // Counts are 0 to 8 unless the byte is 240 or more, when any word may come. Half of the byte
      // values leave the range without an index surface, and the others choose one through
      // Surface().
      g = {r.Byte() % 8, b < 240 ? b % 9 : r.Word(), r.Byte() < 128 ? 0xFFFFFFFFu : Surface(r),
           r.Byte(), r.Byte() % 6, 0, (int32_t)(r.Byte() % 5)};
   }
   // An input bit decides whether the instancing array is passed or null, so both forms of the
   // call are reached with the same elements.
   Shim3D_DrawPrimitives(cid, legacy, &d, count, elements.data(), (r.Byte() & 1) != 0,
                         (r.Byte() & 1) ? instancing.data() : nullptr, (uint32_t)ranges.size(),
                         ranges.data());
}

void
RunOne(Reader &r, DXPipelineState *dx, FFPLegacyState *legacy)
{
   // Starts with the default context, so the modulo by its size never divides by zero. Ids are
   // added but never taken out, which means that a context destroyed in case 10 can still be
   // picked by later operations.
   std::vector<int32_t> contexts = {(int32_t)Shim3D_DefaultContextId()};
   Shim3DBlendTarget blend[8] = {};
   while (!r.Empty()) {
      // Several numbers lead to one case to weight the choice: pixel work has four of the 26,
      // while legacy draws, DX state and legacy state have two each.
      switch (r.Byte() % 26) {
      case 24: case 25:
         RunLegacyDraw(r, legacy, (uint32_t)contexts[r.Byte() % contexts.size()]);
         break;
      case 20: case 21: case 22: case 23:
         RunPixels(r, dx, (uint32_t)contexts[r.Byte() % contexts.size()]);
         break;
      case 0:
         Shim3D_DefineShaderResourceView(Surface(r), r.Word(), r.Byte() % 9,
                                         (uint64_t)r.Word() << 32 | r.Word(),
                                         (uint64_t)r.Word() << 32 | r.Word());
         break;
      case 1: Shim3D_DestroyShaderResourceView(r.Id(), 0); break;
      case 2: Shim3D_DefineRenderTargetView(Surface(r), r.Word(), r.Byte() % 9, r.Word(), r.Word()); break;
      case 3: Shim3D_DestroyRenderTargetView(r.Id(), 0); break;
      case 4:
         Shim3D_DefineDepthStencilView(Surface(r), r.Word(), r.Byte() % 9, r.Word(), r.Word(),
                                       r.Word(), (uint8_t)r.Byte());
         // The id to destroy is drawn afresh, not taken from the define above. Objects therefore
         // pile up, are destroyed twice or go while dx still refers to them, and the other define
         // and destroy pairs here work the same way.
         Shim3D_DestroyDepthStencilView(r.Id(), 0);
         break;
      case 5:
         Shim3D_DefineUAView(Surface(r), r.Word(), r.Byte() % 9, r.Word(), 0, 0, r.Word(), r.Word());
         Shim3D_DestroyUAView(r.Id(), 0);
         break;
      case 6: {
         float border[4] = {r.Float(), r.Float(), r.Float(), r.Float()};
         Shim3D_DefineSamplerState(r.Byte(), r.Byte(), r.Byte(), r.Byte(), (uint8_t)r.Byte(),
                                   r.Byte(), r.Float(), border, r.Float(), r.Float());
         Shim3D_DestroySamplerState(r.Id(), 0);
         break;
      }
      case 7:
         Shim3D_DefineBlendState((int8_t)r.Byte(), (int8_t)r.Byte(), blend, 8);
         Shim3D_DestroyBlendState(r.Id(), 0);
         break;
      case 8: {
         uint32_t count = r.Byte() % 40;
         std::vector<Shim3DInputElement> els(count);
         for (Shim3DInputElement &e : els) {
            e.inputSlot = r.Byte() % 40;
            e.format = r.Byte();
            e.inputRegister = r.Byte() < 240 ? r.Byte() % 40 : 0xFFFFFFFFu;
         }
         Shim3D_DefineElementLayout(els.data(), count);
         Shim3D_DestroyElementLayout(r.Id());
         break;
      }
      case 9:
         Shim3D_DefineStreamOutput(nullptr);
         Shim3D_DestroyStreamOutput(r.Id(), 0);
         break;
      case 10: {
         // Written before the define so that it is in place during that call: -1 for most bytes,
         // otherwise a free word.
         nvltest::ShimRec().scriptedContext = r.Byte() < 200 ? -1 : (int32_t)r.Word();
         int32_t cid = Shim3D_DefineContext(false);
         if (cid >= 0) {
            contexts.push_back(cid);
         }
         // One half of the byte values tries an id that may never have been defined, the other
         // half one that a define returned or the default context.
         Shim3D_DestroyContext(r.Byte() < 128 ? r.Id() : (uint32_t)contexts[r.Byte() % contexts.size()]);
         break;
      }
      case 11: case 12: {
         DXPipelineDirty ch;
         FillDX(r, dx, &ch);
         Shim3D_ApplyDXState((uint32_t)contexts[r.Byte() % contexts.size()], dx, &ch);
         break;
      }
      case 13: {
         // One set of sixteen small values, 0 to 255, describes both the depth-stencil and the
         // rasterizer state.
         uint32_t v[16];
         for (uint32_t &w : v) {
            w = r.Byte();
         }
         Shim3D_DefineDepthStencilState(v);
         Shim3D_DefineRasterizerState(v);
         Shim3D_DestroyDepthStencilState(r.Id());
         Shim3D_DestroyRasterizerState(r.Id());
         break;
      }
      case 14:
         Shim3D_AllocShaderId();
         Shim3D_DestroyShader(r.Byte() < 200 ? r.Id() : r.Word());
         break;
      case 15:
         Shim3D_GetView(Shim3D_ViewCache(), r.Byte() % 3, Surface(r), r.Word(), 0, r.Byte() % 4,
                        r.Byte() % 4, r.Byte() % 8, r.Byte() % 8);
         break;
      case 16: Shim3D_DropSurfaceViews(Shim3D_ViewCache(), Surface(r)); break;
      case 17: case 18: {
         FFPLegacyDirty d;
         FillLegacy(r, legacy, &d);
         Shim3DContext *ctx = ShimContext_Get((uint32_t)contexts[r.Byte() % contexts.size()]);
         // The chosen context may already have been destroyed, so a null result skips the work.
         // Otherwise the reservations come before the state is applied, and the invalidation gets
         // the same dirty record as the apply.
         if (ctx != nullptr) {
            Shim3D_ReserveViewCache(Shim3D_ViewCache());
            Shim3D_ReserveLegacySamplers(&ctx->samplerCache);
            Shim3D_ApplyLegacyState(legacy, &d, ctx, &ctx->state);
            Shim3D_InvalidateFFPPrograms(ctx, &d);
         }
         break;
      }
      case 19: {
         Shim3DContext *ctx = ShimContext_Get((uint32_t)contexts[r.Byte() % contexts.size()]);
         if (ctx != nullptr) {
            Shim3D_CreateFFPEntry(ctx, r.Byte() % 3);
         }
         break;
      }
      }
   }
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   SetUpOnce();
   // Both states are static and keep their contents between inputs, so the resets below are needed
   // for a finding to depend on its own input alone.
   static std::unique_ptr<DXPipelineState> dx(new DXPipelineState());
   static std::unique_ptr<FFPLegacyState> legacy(new FFPLegacyState());
   // All bits set turns each 32-bit id into 0xFFFFFFFF, the value the decoders also use for no
   // object, so a run begins with nothing bound.
   memset(dx.get(), 0xFF, sizeof *dx);
   memset(legacy.get(), 0, sizeof *legacy);
   // The zero fill would leave these as id 0, which is an ordinary id, so they are set to the
   // all-ones value separately.
   legacy->vertexShader.id = legacy->pixelShader.id = 0xFFFFFFFF;
   legacy->colorTarget0.sid = legacy->depthTarget.sid = 0xFFFFFFFF;

   nvltest::ShimRecorder_Reset();
   Shim3D_Start(nvltest::ShimRecorder_Ops());
   Reader r{{data, size}};
   RunOne(r, dx.get(), legacy.get());
   // Case 13 destroys ids at random and can leave states behind. This goes through the whole id
   // range, defined or not, while Shim3D is still running.
   for (uint32_t id = 0; id < STATEFFP_NUM_OBJECTS; id++) {
      Shim3D_DestroyDepthStencilState(id);
      Shim3D_DestroyRasterizerState(id);
   }
   Shim3D_Stop();
   // Read after Shim3D_Stop, so that handles passed to the backend during shutdown count as well.
   if (nvltest::ShimRec().staleHandles != 0) {
      nvlfuzz::Fail("a destroyed or unknown handle reached the backend");
   }
   return 0;
}
