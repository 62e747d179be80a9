/*
 * One script of RenderOps calls and render-target view clears on three
 * renderers: the CPU renderer, the full GL renderer on llvmpipe (under an
 * Xvfb of its own) and the Vulkan renderer on lavapipe. Each runs in a child process of its own, from a
 * clean start, reads every surface of every row back with ReadImage and
 * hands the bytes to the parent, which compares them: exact, or within
 * the tolerance a row states.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "GLRenderer.h"
#include "GLTextureView.h"
#include "logLines.h"
#include "preference.h"
#include "qel.h"
#include "region.h"
#include "renderOps.h"
#include "shaderParseSM4.h"
#include "shaderTransSM4.h"
#include "shim3D.h"
#include "sm4Programs.h"
#include "svga3dLogicOps.h"
#include "svga3dSurface.h"
#include "testSupport.h"
#include "urgoEmit.h"
#include "urgoText.h"
#include "vkrLavapipe.h"
#include "vkrRenderOps.h"
#include "xvfb.h"

namespace {

using nvltest::LogLines;

constexpr uint32_t kW = 64, kH = 48;
constexpr uint32_t kFormat = SVGA3D_A8R8G8B8;

/* Host-operation slot 77 of a table, where a renderer has one. */
using CopyRegionFn = void (*)(const RenderOpsImageId *, const RenderOpsImageId *,
                              const SVGA3dCopyBox *);

CopyRegionFn
CopyRegionSlot(const RenderOps *ops)
{
   const RenderOpsAnyFn *slots = reinterpret_cast<const RenderOpsAnyFn *>(ops);
   return reinterpret_cast<CopyRegionFn>(slots[77]);
}

struct Row {
   const char *name;
   uint32_t tolerance;   /* per channel; 0 is exact */
   std::function<void(const RenderOps *, const RenderOpsImageId &, const RenderOpsImageId &,
                      std::string *extra)> op;
   bool surfaces = true;   /* the row's surfaces are compared, not only what it returns */
   bool vulkan = true;     /* the Vulkan table has the row's slot */
   bool gl = true;         /* the GL table has the row's slot */
   int reference = 0;      /* whose results the others must equal: 0 the CPU, 1 GL */
};

std::vector<uint8_t> Picture(uint32_t seed);
SVGA3dSurfaceImage Image(std::vector<uint8_t> *px, uint32_t w = kW, uint32_t h = kH,
                         uint32_t depth = 1);

/*
 * A render-target or depth-stencil view in the renderer's own kind; null
 * on the CPU. The GL renderer makes its views itself: its table has no
 * define slot.
 */
void *
MakeView(const RenderOps *o, uint32_t kind, uint32_t sid, uint32_t format)
{
   if (o == &vkrRenderOps) {
      Shim3DViewDesc d = nvltest::ViewDesc2D(kind, sid, format);
      return vkrBackendOps.DefineView(&d);
   }
   if (o == &glRenderOps) {
      return GLTextureView_CreateEx(kind == SHIM3D_VIEW_DS ? GLVIEW_TYPE_DS : GLVIEW_TYPE_RT, sid,
                                    format, GLVIEW_DIM_2D, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0);
   }
   return nullptr;
}

/* A render-target view of a surface in the renderer's own kind; null on the CPU. */
void *
MakeTargetView(const RenderOps *o, uint32_t sid)
{
   return MakeView(o, SHIM3D_VIEW_RT, sid, kFormat);
}

void
DropTargetView(const RenderOps *o, void *view)
{
   if (o == &vkrRenderOps) {
      vkrBackendOps.DestroyView(view, 0);
   } else if (o == &glRenderOps) {
      GLTextureView_Destroy(static_cast<GLTextureView *>(view));
   }
}

const Shim3DBackendOps *
BackendOf(const RenderOps *o)
{
   return o == &vkrRenderOps ? &vkrBackendOps : o == &glRenderOps ? &glShim3DBackendOps : nullptr;
}

/* Compiles URGO text into the backend's shader table under `id`; false if it does not parse. */
bool
DefineURGO(const Shim3DBackendOps *b, uint32_t id, const char *text)
{
   uint32_t *w = UrgoText_ToProgram(text, nullptr);
   if (w == nullptr) {
      return false;
   }
   b->DefineShaderURGO(w[1] & 0xF, id, w, nullptr);
   UrgoProgram_Free(w);
   return true;
}

/* Writes `bytes` at the start of a buffer surface. */
void
WriteBufferBytes(const RenderOps *o, uint32_t sid, const void *data, uint32_t bytes)
{
   SVGA3dSurfaceImage img = {};
   img.format = SVGA3D_BUFFER;
   img.size = { bytes, 1, 1 };
   img.rowPitch = img.slicePitch = bytes;
   img.data = const_cast<void *>(data);
   RenderOpsImageId id = { sid, 0, 0 };
   SVGA3dCopyBox box = { 0, 0, 0, bytes, 1, 1, 0, 0, 0 };
   o->WriteImage(&img, &id, 0, &box);
}

/* A buffer surface of `bytes`, written with `fill` bytes. */
uint32_t
FilledBuffer(const RenderOps *o, uint16_t bind, uint16_t misc, uint32_t bytes, uint8_t fill)
{
   uint32_t sid = QELRenderOps_DefineSurface(o, bind, 0, 0, misc, QELTYPE_3D_INTERNAL,
                                             SVGA3D_BUFFER, 1, 1, 0, 0,
                                             (uint64_t)1 << 32 | bytes, 1, 1, 0);
   std::vector<uint8_t> px(bytes, fill);
   WriteBufferBytes(o, sid, px.data(), bytes);
   return sid;
}

/* A buffer surface holding `bytes` of data. */
uint32_t
DataBuffer(const RenderOps *o, uint16_t bind, const void *data, uint32_t bytes)
{
   uint32_t sid = QELRenderOps_DefineSurface(o, bind, 0, 0, 0, QELTYPE_3D_INTERNAL,
                                             SVGA3D_BUFFER, 1, 1, 0, 0,
                                             (uint64_t)1 << 32 | bytes, 1, 1, 0);
   WriteBufferBytes(o, sid, data, bytes);
   return sid;
}

/* A context of a backend and a fresh state for one row's draws or dispatches. */
struct SlotContext {
   explicit SlotContext(const Shim3DBackendOps *ops)
      : b(ops), state(new Shim3DState()), st(state.get())
   {
      Shim3D_InitState(st, &dirty);
      cid = (uint32_t)b->CreateContext(0);
   }
   SlotContext(const SlotContext &) = delete;
   SlotContext &operator=(const SlotContext &) = delete;
   ~SlotContext() { b->DestroyContext(cid); }

   /*
    * Slot 0's four-float positions from vb, shaders vs and ps (-1 for
    * none), the target view over all kW x kH, a triangle list, solid fill.
    */
   void SetTriangles(const Shim3DElementLayout *layout, uint32_t vb, int32_t vs, int32_t ps,
                     void *view)
   {
      st->viewports[0] = { 0, 0, (float)kW, (float)kH, 0, 1 };
      st->shaders[0].id = vs;
      st->shaders[1].id = ps;
      st->elementLayout = layout;
      st->vertexBuffers[0] = { (int32_t)vb, 16, 0, 0 };
      st->renderTargets[0] = view;
      st->topology = 1;
      nvltest::SlotSolidFillRasterizer(st);
   }

   /* Unbound before they go, as the guest's unbinding would: a draw of nothing. */
   void DrawUnbound()
   {
      st->renderTargets[0] = nullptr;
      st->shaders[0].id = st->shaders[1].id = -1;
      st->vertexBuffers[0].surfaceId = -1;
      st->depthStencil = nullptr;
      st->blendState = nullptr;
      st->streamOut = nullptr;
      st->soTargets[0] = -1;
      Shim3D_SetAllDirty(&dirty);
      b->Draw(cid, st, &dirty, 0, 0);
   }

   /* One dispatch of compute shader `id` with `uav` as UAV 0, then both unbound. */
   void DispatchOnce(int32_t id, void *uav, uint32_t x, uint32_t y, uint32_t z)
   {
      st->shaders[SHIM3D_NUM_STAGES - 1].id = id;
      st->computeUAViews[0] = uav;
      Shim3D_SetAllDirty(&dirty);
      b->Dispatch(cid, st, &dirty, x, y, z);
      DispatchUnbound();
   }

   /* The compute stage's shader and first UAV unbound, then a dispatch of nothing. */
   void DispatchUnbound()
   {
      st->shaders[SHIM3D_NUM_STAGES - 1].id = -1;
      st->computeUAViews[0] = nullptr;
      Shim3D_SetAllDirty(&dirty);
      b->Dispatch(cid, st, &dirty, 0, 0, 0);
   }

   const Shim3DBackendOps *b;
   std::unique_ptr<Shim3DState> state;
   Shim3DState *st;
   Shim3DDirtyState dirty;
   uint32_t cid = 0;
};

/*
 * A render-target view clear of the first surface, whole or in a box,
 * through the renderer's Shim3D backend. The CPU renderer has no views:
 * it writes the colour the others must store, so all three agree only
 * when GL and Vulkan store exactly it.
 */
void
ClearRow(const RenderOps *o, const RenderOpsImageId &a, const SVGA3dBox *box)
{
   /* Multiples of 1/255, so that every renderer rounds to the same bytes. */
   static const float colour[4] = { 51.0f / 255, 102.0f / 255, 204.0f / 255, 1.0f };
   static const uint8_t bgra[4] = { 204, 102, 51, 255 };
   const Shim3DBackendOps *b = BackendOf(o);
   if (b == nullptr) {
      SVGA3dCopyBox area = { 0, 0, 0, kW, kH, 1, 0, 0, 0 };
      if (box != nullptr) {
         area = { box->x, box->y, 0, box->w, box->h, 1, box->x, box->y, 0 };
      }
      std::vector<uint8_t> px((size_t)kW * kH * 4);
      for (size_t i = 0; i < px.size(); i++) {
         px[i] = bgra[i % 4];
      }
      SVGA3dSurfaceImage img = Image(&px);
      o->WriteImage(&img, &a, 0, &area);
      return;
   }
   Shim3DState state;
   Shim3DDirtyState dirty;
   Shim3D_InitState(&state, &dirty);
   uint32_t cid = (uint32_t)b->CreateContext(0);
   void *view = MakeTargetView(o, a.sid);
   if (view == nullptr) {
      return;   /* the surfaces then stay as they were and the row fails */
   }
   if (box != nullptr) {
      b->ClearRenderTargetViewRegion(cid, &state, &dirty, view, box, colour);
   } else {
      b->ClearRenderTargetView(cid, &state, &dirty, view, colour);
   }
   DropTargetView(o, view);
   b->DestroyContext(cid);
}

/*
 * A change map of two frames that differ in a few 8 x 8 blocks, the
 * damage region naming exactly those blocks: the bitmap and the host
 * image (which starts as the previous frame) are what the row returns.
 */
void
ChangeMapRow(const RenderOps *o, const RenderOpsImageId &prev, const RenderOpsImageId &cur,
             std::string *extra)
{
   std::vector<uint8_t> px = Picture(11);
   SVGA3dCopyBox whole = { 0, 0, 0, kW, kH, 1, 0, 0, 0 };
   SVGA3dSurfaceImage img = Image(&px);
   o->WriteImage(&img, &prev, 0, &whole);
   std::vector<uint8_t> next = px;
   Region damage;
   Region_Init(&damage);
   const uint32_t blocks[][2] = { { 1, 0 }, { 6, 2 }, { 7, 5 }, { 0, 5 } };
   for (const auto &bl : blocks) {
      next[((bl[1] * 8 + 3) * kW + bl[0] * 8 + 5) * 4 + 1] ^= 0x5A;
      Rect r = { (int32_t)bl[0] * 8, (int32_t)bl[1] * 8, (int32_t)bl[0] * 8 + 8,
                 (int32_t)bl[1] * 8 + 8 };
      Region_UnionRect(&damage, &r);
   }
   SVGA3dSurfaceImage nimg = Image(&next);
   o->WriteImage(&nimg, &cur, 0, &whole);
   std::vector<uint8_t> map(64, 0xCD), host = px;
   int32_t kind = RENDEROPS_CHANGEMAP_TILES;
   uint32_t written = 0;
   o->GetChangeMap(&prev, &cur, &damage, &kind, map.data(), (uint32_t)map.size(), &written,
                   host.data(), 0, kW * 4);
   Region_Uninit(&damage);
   extra->append(std::to_string(written) + ":");
   extra->append(reinterpret_cast<const char *>(map.data()), written);
   extra->append(reinterpret_cast<const char *>(host.data()), host.size());
}

/*
 * A guest draw through the renderer's Shim3D backend: a flat red
 * triangle over the first surface from a vertex buffer, whose long edge
 * misses every pixel centre (red exactly where 3x - 4y <= 1). The CPU
 * renderer has no draws: it writes the pixels the others must draw.
 */
enum DrawVariant { kPlain, kScissored, kViewportQuarter, kIndexed, kInstanced, kDepthTested,
                   kBlendAdd, kAgainAfterBlit };

/*
 * kAgainAfterBlit: the triangle drawn, then this run over the target,
 * then drawn again with the guest's state unchanged (nothing dirty), so
 * that only what the operation itself marks makes the draw re-apply it.
 * The CPU renderer runs it before writing its triangle.
 */
void (*gBetweenDraws)(const RenderOps *o, const RenderOpsImageId &target);

/* Whether the variant's triangle covers pixel (x, y). */
bool
DrawCovers(DrawVariant v, uint32_t x, uint32_t y)
{
   switch (v) {
   case kScissored:
      /* The scissor rectangle {8, 4, 40, 30}. */
      return (int32_t)(3 * x) - (int32_t)(4 * y) <= 1 && x >= 8 && x < 40 && y >= 4 && y < 30;
   case kViewportQuarter:
      /* Viewport {32, 24, 32, 24}: the triangle scaled into the lower right quarter. */
      return x >= 32 && y >= 24 && (int32_t)(3 * (x - 32)) - (int32_t)(4 * (y - 24)) <= 0;
   default:
      return (int32_t)(3 * x) - (int32_t)(4 * y) <= 1;
   }
}

void
DrawRow(DrawVariant variant, const RenderOps *o, const RenderOpsImageId &a)
{
   const Shim3DBackendOps *b = BackendOf(o);
   SVGA3dCopyBox whole = { 0, 0, 0, kW, kH, 1, 0, 0, 0 };
   if (b == nullptr) {
      if (variant == kAgainAfterBlit && gBetweenDraws != nullptr) {
         gBetweenDraws(o, a);
      }
      std::vector<uint8_t> px((size_t)kW * kH * 4);
      SVGA3dSurfaceImage img = Image(&px);
      o->ReadImage(&a, &img, &whole);
      for (uint32_t y = 0; y < kH; y++) {
         for (uint32_t x = 0; x < kW; x++) {
            uint8_t *p = &px[((size_t)y * kW + x) * 4];
            static const uint8_t red[4] = { 0, 0, 255, 255 }, green[4] = { 0, 255, 0, 255 };
            if (DrawCovers(variant, x, y)) {
               if (variant == kBlendAdd) {
                  p[2] = p[3] = 255;   /* red added with saturation, alpha 1 added */
               } else {
                  memcpy(p, red, 4);
               }
            } else if (variant == kDepthTested) {
               memcpy(p, green, 4);
            }
         }
      }
      o->WriteImage(&img, &a, 0, &whole);
      return;
   }
   const float e = 1.0f / 128;
   /* The triangle at depth 0.5, then one over the whole target at depth 0.75. */
   float vertices[6][4] = { { -1, -1, 0.5f, 1 }, { 1 + e, -1, 0.5f, 1 }, { -1, 1 + e, 0.5f, 1 },
                            { -1, -1, 0.75f, 1 }, { 3, -1, 0.75f, 1 }, { -1, 3, 0.75f, 1 } };
   uint32_t vb = DataBuffer(o, 0x1, vertices, sizeof vertices);
   /* Indices {9, 0, 2, 1, 9} drawn from offset 2 and index 1: the triangle the other way round. */
   uint16_t indices[5] = { 9, 9, 0, 2, 1 };
   uint32_t ib = DataBuffer(o, 0x2, indices, sizeof indices);

   const char *texts[3] = { "VERT\nDCL IN[0], POSITION\nDCL OUT[0], POSITION\n"
                            "0: MOV OUT[0], IN[0]\n1: RET\n",
                            "FRAG\nDCL OUT[0], COLOR\nIMM FLT32 {1, 0, 0, 1}\n"
                            "0: MOV OUT[0], IMM[0]\n1: RET\n",
                            "FRAG\nDCL OUT[0], COLOR\nIMM FLT32 {0, 1, 0, 1}\n"
                            "0: MOV OUT[0], IMM[0]\n1: RET\n" };
   for (uint32_t i = 0; i < 3; i++) {
      if (!DefineURGO(b, 40 + i, texts[i])) {
         return;
      }
   }
   static Shim3DElementLayout layout = {};
   nvltest::SetPositionLayout(&layout);

   void *view = MakeTargetView(o, a.sid);
   if (view != nullptr) {
      SlotContext c(b);
      Shim3DState *st = c.st;
      Shim3DDirtyState &dirty = c.dirty;
      const uint32_t cid = c.cid;
      c.SetTriangles(&layout, vb, 40, 41, view);
      uint32_t ds = 0;
      void *dsView = nullptr;
      void *blend = nullptr;
      if (variant == kDepthTested) {
         ds = QELRenderOps_DefineSurface(o, 0x40, 0, 2, 0, QELTYPE_3D_INTERNAL, SVGA3D_D32_FLOAT,
                                         1, 1, 0, 0, (uint64_t)kH << 32 | kW, 1, 1, 0);
         dsView = MakeView(o, SHIM3D_VIEW_DS, ds, SVGA3D_D32_FLOAT);
         b->ClearDepthStencilView(cid, st, &dirty, dsView, 0x2, 0, 1.0f);
         st->depthStencil = dsView;
         st->rs.zEnable = 1;
         st->rs.zWriteEnable = 1;
         st->rs.zFunc = 2;   /* less */
      } else if (variant == kBlendAdd) {
         Shim3DBlendTarget t[8] = {};
         t[0] = { 1, 2, 2, 1, 2, 2, 1, 0xF, 0, 0, {} };   /* one + one */
         blend = b->DefineBlendState(0, 0, t, 8);
         st->blendState = blend;
      }
      if (variant == kScissored) {
         st->rs.scissorTestEnable = 1;
         st->scissors[0] = { 8, 4, 40, 30 };
      } else if (variant == kViewportQuarter) {
         st->viewports[0] = { 32, 24, 32, 24, 0, 1 };
      }
      Shim3D_SetAllDirty(&dirty);
      if (variant == kIndexed) {
         st->indexBuffer = { (int32_t)ib, 2, 2, 0, SVGA3D_R16_UINT };
         b->DrawIndexed(cid, st, &dirty, 3, 1, 0);
      } else if (variant == kInstanced) {
         b->DrawInstanced(cid, st, &dirty, 3, 2, 0, 0);
      } else {
         b->Draw(cid, st, &dirty, 3, 0);
      }
      if (variant == kDepthTested) {
         st->shaders[1].id = 42;
         Shim3D_SetAllDirty(&dirty);
         b->Draw(cid, st, &dirty, 3, 3);
      }
      if (variant == kAgainAfterBlit && gBetweenDraws != nullptr) {
         gBetweenDraws(o, a);
         memset(&dirty, 0, sizeof dirty);
         b->Draw(cid, st, &dirty, 3, 0);
      }
      c.DrawUnbound();
      if (dsView != nullptr) {
         DropTargetView(o, dsView);
      }
      if (ds != 0) {
         QELRenderOps_DestroySurface(o, ds);
      }
      if (blend != nullptr) {
         b->DestroyBlendState(blend, 0);
      }
      DropTargetView(o, view);
   }
   b->DestroyShader(40);
   b->DestroyShader(41);
   b->DestroyShader(42);
   QELRenderOps_DestroySurface(o, vb);
   QELRenderOps_DestroySurface(o, ib);
}

/*
 * Guest draws of the other primitive kinds through the backend: strips
 * cut by the restart index, points with and without a size from the
 * vertex shader, a line list, and a stencil reference written then
 * tested. Every edge lies between pixel centres, so the rasterization
 * rules of GL and Vulkan give the same pixels as the CPU renderer's
 * reference.
 */
enum ModeDraw { kStripRestart16, kStripRestart32, kPointsSized, kPointsUnsized, kLineList,
                kStencilTested };

/* Position in pixels (y down) and a point size; z 0.5, w 1. */
struct ModeVertex {
   float x, y, z, w, size;
};

ModeVertex
AtPixel(float px, float py, float size = 1.0f)
{
   return { px * 2 / kW - 1, 1 - py * 2 / kH, 0.5f, 1, size };
}

/* Point centres (at pixel centres) and their sizes: a size-N point covers N x N. */
const float kPoints[3][3] = { { 10.5f, 10.5f, 1 }, { 20.5f, 30.5f, 3 }, { 45.5f, 12.5f, 5 } };

/* The reference's pixel (x, y) in A8R8G8B8 bytes, or false where the draws leave it. */
bool
ModeCovers(ModeDraw m, uint32_t x, uint32_t y, uint8_t out[4])
{
   static const uint8_t red[4] = { 0, 0, 255, 255 }, green[4] = { 0, 255, 0, 255 },
                        blue[4] = { 255, 0, 0, 255 };
   bool hit = false;
   switch (m) {
   case kStripRestart16:
   case kStripRestart32:
      /* Two quads, [4, 20) x [4, 16) and [30, 60) x [20, 44), and nothing between. */
      hit = (x >= 4 && x < 20 && y >= 4 && y < 16) || (x >= 30 && x < 60 && y >= 20 && y < 44);
      break;
   case kPointsSized:
   case kPointsUnsized:
      for (const auto &p : kPoints) {
         float half = m == kPointsSized ? p[2] / 2 : 0.5f;
         hit = hit || (std::abs(x + 0.5f - p[0]) < half && std::abs(y + 0.5f - p[1]) < half);
      }
      break;
   case kLineList:
      /* Each line starts inside its first pixel's diamond and ends inside the one past its last. */
      hit = (y == 10 && x >= 4 && x <= 19) || (x == 40 && y >= 5 && y <= 29);
      break;
   case kStencilTested:
      /* Green where the triangle wrote the reference, blue where it did not. */
      memcpy(out, DrawCovers(kPlain, x, y) ? green : blue, 4);
      return true;
   }
   if (hit) {
      memcpy(out, red, 4);
   }
   return hit;
}

void
ModeDrawRow(ModeDraw m, const RenderOps *o, const RenderOpsImageId &a)
{
   const Shim3DBackendOps *b = BackendOf(o);
   SVGA3dCopyBox whole = { 0, 0, 0, kW, kH, 1, 0, 0, 0 };
   if (b == nullptr) {
      std::vector<uint8_t> px((size_t)kW * kH * 4);
      SVGA3dSurfaceImage img = Image(&px);
      o->ReadImage(&a, &img, &whole);
      for (uint32_t y = 0; y < kH; y++) {
         for (uint32_t x = 0; x < kW; x++) {
            ModeCovers(m, x, y, &px[((size_t)y * kW + x) * 4]);
         }
      }
      o->WriteImage(&img, &a, 0, &whole);
      return;
   }

   std::vector<ModeVertex> vertices;
   uint32_t topology = 1, count = 0;
   switch (m) {
   case kStripRestart16:
   case kStripRestart32:
      static const float quads[2][4] = { { 4, 4, 20, 16 }, { 30, 20, 60, 44 } };
      for (const float *q : quads) {
         vertices.push_back(AtPixel(q[0], q[1]));
         vertices.push_back(AtPixel(q[2], q[1]));
         vertices.push_back(AtPixel(q[0], q[3]));
         vertices.push_back(AtPixel(q[2], q[3]));
      }
      topology = 5;   /* triangle strip */
      count = 9;
      break;
   case kPointsSized:
   case kPointsUnsized:
      for (const auto &p : kPoints) {
         vertices.push_back(AtPixel(p[0], p[1], p[2]));
      }
      topology = 2;   /* point list */
      count = 3;
      break;
   case kLineList:
      vertices = { AtPixel(4.25f, 10.5f), AtPixel(20.25f, 10.5f), AtPixel(40.5f, 5.25f),
                   AtPixel(40.5f, 30.25f) };
      topology = 3;   /* line list */
      count = 4;
      break;
   case kStencilTested: {
      const float e = 1.0f / 128;
      vertices = { { -1, -1, 0.5f, 1, 1 }, { 1 + e, -1, 0.5f, 1, 1 }, { -1, 1 + e, 0.5f, 1, 1 },
                   { -1, -1, 0.5f, 1, 1 }, { 3, -1, 0.5f, 1, 1 },     { -1, 3, 0.5f, 1, 1 } };
      count = 3;
      break;
   }
   }
   /* Flags 0x1 vertex buffer, 0x2 index buffer. */
   uint32_t vb =
      DataBuffer(o, 0x1, vertices.data(), (uint32_t)(vertices.size() * sizeof(ModeVertex)));
   const uint16_t indices16[9] = { 0, 1, 2, 3, 0xFFFF, 4, 5, 6, 7 };
   const uint32_t indices32[9] = { 0, 1, 2, 3, 0xFFFFFFFFu, 4, 5, 6, 7 };
   uint32_t ib = m == kStripRestart16   ? DataBuffer(o, 0x2, indices16, sizeof indices16)
                 : m == kStripRestart32 ? DataBuffer(o, 0x2, indices32, sizeof indices32)
                                        : 0;

   const char *texts[5] = { "VERT\nDCL IN[0], POSITION\nDCL OUT[0], POSITION\n"
                            "0: MOV OUT[0], IN[0]\n1: RET\n",
                            "VERT\nDCL IN[0], POSITION\nDCL IN[1], GENERIC[0]\n"
                            "DCL OUT[0], POSITION\nDCL OUT[1], PSIZE\n"
                            "0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IN[1].xxxx\n2: RET\n",
                            "FRAG\nDCL OUT[0], COLOR\nIMM FLT32 {1, 0, 0, 1}\n"
                            "0: MOV OUT[0], IMM[0]\n1: RET\n",
                            "FRAG\nDCL OUT[0], COLOR\nIMM FLT32 {0, 1, 0, 1}\n"
                            "0: MOV OUT[0], IMM[0]\n1: RET\n",
                            "FRAG\nDCL OUT[0], COLOR\nIMM FLT32 {0, 0, 1, 1}\n"
                            "0: MOV OUT[0], IMM[0]\n1: RET\n" };
   for (uint32_t i = 0; i < 5; i++) {
      DefineURGO(b, 50 + i, texts[i]);
   }
   static Shim3DElementLayout layout = {};
   layout = {};
   layout.elements[0] = { 0, 0, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 0 };
   layout.elements[1] = { 0, 16, SVGA3D_R32_FLOAT, 0, 0, 1 };
   layout.slotMask = 1;
   layout.count = m == kPointsSized ? 2 : 1;
   layout.highestRegister = m == kPointsSized ? 1 : 0;
   layout.definedByGuest = 1;

   void *view = MakeTargetView(o, a.sid);
   uint32_t ds = 0;
   void *dsView = nullptr;
   uint32_t cid = (uint32_t)b->CreateContext(0);
   std::unique_ptr<Shim3DState> state(new Shim3DState());
   Shim3DDirtyState dirty;
   Shim3D_InitState(state.get(), &dirty);
   Shim3DState *st = state.get();
   if (m == kStencilTested) {
      ds = QELRenderOps_DefineSurface(o, 0x40, 0, 2, 0, QELTYPE_3D_INTERNAL,
                                      SVGA3D_D24_UNORM_S8_UINT, 1, 1, 0, 0,
                                      (uint64_t)kH << 32 | kW, 1, 1, 0);
      dsView = MakeView(o, SHIM3D_VIEW_DS, ds, SVGA3D_D24_UNORM_S8_UINT);
   }
   if (view != nullptr && (m != kStencilTested || dsView != nullptr)) {
      st->viewports[0] = { 0, 0, (float)kW, (float)kH, 0, 1 };
      st->shaders[0].id = m == kPointsSized ? 51 : 50;
      st->shaders[1].id = 52;
      st->elementLayout = &layout;
      st->vertexBuffers[0] = { (int32_t)vb, (int32_t)sizeof(ModeVertex), 0, 0 };
      st->renderTargets[0] = view;
      st->topology = topology;
      /* Clockwise front, as each quad's first triangle. */
      nvltest::SlotSolidFillRasterizer(st);
      /*
       * Strips cull back faces: the second quad faces front only when the
       * restart begins a new strip at it, its place in one long strip being odd.
       */
      st->rs.cullMode = ib != 0 ? 3 : 1;
      Shim3D_SetAllDirty(&dirty);
      if (ib != 0) {
         bool wide = m == kStripRestart32;
         st->indexBuffer = { (int32_t)ib, wide ? 4u : 2u, 0, 0,
                             wide ? (uint32_t)SVGA3D_R32_UINT : (uint32_t)SVGA3D_R16_UINT };
         st->rs.primitiveRestartEnable = 1;
         st->rs.primitiveRestartIndex = wide ? 0xFFFFFFFFu : 0xFFFFu;
         b->DrawIndexed(cid, st, &dirty, count, 0, 0);
      } else if (m == kStencilTested) {
         b->ClearDepthStencilView(cid, st, &dirty, dsView, 0x4, 0, 1.0f);
         st->depthStencil = dsView;
         st->rs.stencilEnable = 1;
         st->rs.stencilMask = st->rs.stencilWriteMask = 0xFF;
         st->rs.stencilRef = 5;
         /* The triangle writes 5; the screen is then drawn green where it equals 5, blue elsewhere. */
         const struct {
            uint8_t func, pass;
            int32_t ps;
            uint32_t first;
         } passes[3] = { { 8, 3, 52, 0 }, { 3, 1, 53, 3 }, { 6, 1, 54, 3 } };
         for (const auto &p : passes) {
            st->rs.stencilFunc = st->rs.ccwStencilFunc = p.func;
            st->rs.stencilPass = st->rs.ccwStencilPass = p.pass;
            st->rs.stencilFail = st->rs.ccwStencilFail = 1;
            st->rs.stencilZFail = st->rs.ccwStencilZFail = 1;
            st->shaders[1].id = p.ps;
            Shim3D_SetAllDirty(&dirty);
            b->Draw(cid, st, &dirty, count, p.first);
         }
      } else {
         b->Draw(cid, st, &dirty, count, 0);
      }
      /* Unbound before they go, as the guest's unbinding would. */
      st->renderTargets[0] = nullptr;
      st->depthStencil = nullptr;
      st->shaders[0].id = st->shaders[1].id = -1;
      st->vertexBuffers[0].surfaceId = -1;
      st->indexBuffer.sid = -1;
      st->rs.stencilEnable = 0;
      Shim3D_SetAllDirty(&dirty);
      b->Draw(cid, st, &dirty, 0, 0);
   }
   b->DestroyContext(cid);
   for (void *v : { dsView, view }) {
      if (v == nullptr) {
         continue;
      }
      DropTargetView(o, v);
   }
   for (uint32_t i = 0; i < 5; i++) {
      b->DestroyShader(50 + i);
   }
   for (uint32_t sid : { vb, ib, ds }) {
      if (sid != 0) {
         QELRenderOps_DestroySurface(o, sid);
      }
   }
}

const std::vector<Row> &
ModeDrawRows()
{
   auto row = [](const char *name, ModeDraw m) {
      return Row{ name, 0,
                  [m](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &,
                      std::string *) { ModeDrawRow(m, o, a); } };
   };
   static const std::vector<Row> rows = {
      row("DrawIndexed triangle strip cut by a 0xFFFF restart index", kStripRestart16),
      row("DrawIndexed triangle strip cut by a 0xFFFFFFFF restart index", kStripRestart32),
      row("Draw of a point list whose vertex shader writes sizes 1, 3 and 5", kPointsSized),
      row("Draw of a point list whose vertex shader writes no size", kPointsUnsized),
      row("Draw of a line list", kLineList),
      row("Draws writing a stencil reference, then testing EQUAL and NOT_EQUAL", kStencilTested),
   };
   return rows;
}

const std::vector<Row> &BlitRows();
const std::vector<Row> &StreamComputeRows();
const std::vector<Row> &GuestShaderRows();

const std::vector<Row> &
Rows()
{
   static const SVGA3dCopyBox apart = { 5, 7, 0, 30, 20, 1, 2, 3, 0 };
   static const std::vector<Row> rows = {
      { "ImageCopy", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &b, std::string *) {
           o->ImageCopy(&a, &b, &apart);
        } },
      { "ImageCopyExact", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &b, std::string *) {
           /* The CPU renderer's copies are all exact: it has no separate slot. */
           (o->ImageCopyExact != nullptr ? o->ImageCopyExact : o->ImageCopy)(&a, &b, &apart);
        } },
      { "IntraSurfaceCopy apart", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &, std::string *) {
           SVGA3dCopyBox box = { 40, 30, 0, 16, 12, 1, 0, 0, 0 };
           o->IntraSurfaceCopy(&a, &box);
        } },
      { "IntraSurfaceCopy overlapping", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &, std::string *) {
           SVGA3dCopyBox box = { 3, 2, 0, 40, 30, 1, 0, 0, 0 };
           o->IntraSurfaceCopy(&a, &box);
        } },
      { "CopyRegionNoContext", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &b, std::string *) {
           CopyRegionFn f = CopyRegionSlot(o);
           if (f != nullptr) {
              f(&a, &b, &apart);
           } else {
              o->ImageCopy(&a, &b, &apart);   /* the same copy where no 3D slot exists */
           }
        } },
      { "ZeroSurface", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &, std::string *) {
           o->ZeroSurface(a.sid);
        } },
      { "InitSurfaceContents", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &, std::string *) {
           o->InitSurfaceContents(a.sid);
        } },
      { "FillSurfaceOnes", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &, std::string *) {
           o->FillSurfaceOnes(&a);
        } },
      { "ImageStretchBlt point 1:2", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &b, std::string *) {
           Rect s = { 4, 4, 20, 16 }, d = { 0, 0, 32, 24 };
           o->ImageStretchBlt(&a, &b, &s, &d, 0);
        } },
      /* Bilinear weights are computed in each renderer's own precision. */
      { "ImageStretchBlt linear 1:2", 3,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &b, std::string *) {
           Rect s = { 4, 4, 20, 16 }, d = { 0, 0, 32, 24 };
           o->ImageStretchBlt(&a, &b, &s, &d, 1);
        } },
      { "ClearRenderTargetView", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &, std::string *) {
           ClearRow(o, a, nullptr);
        } },
      { "ClearRenderTargetViewRegion", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &, std::string *) {
           static const SVGA3dBox box = { 8, 4, 0, 20, 10, 1 };
           ClearRow(o, a, &box);
        } },
      { "Draw of a flat triangle", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &,
           std::string *) { DrawRow(kPlain, o, a); } },
      { "Draw with a scissor rectangle", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &,
           std::string *) { DrawRow(kScissored, o, a); } },
      { "Draw into a quarter viewport", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &,
           std::string *) { DrawRow(kViewportQuarter, o, a); } },
      { "DrawIndexed from an offset and a start index", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &,
           std::string *) { DrawRow(kIndexed, o, a); } },
      { "DrawInstanced, two instances", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &,
           std::string *) { DrawRow(kInstanced, o, a); } },
      { "Draws with a depth test", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &,
           std::string *) { DrawRow(kDepthTested, o, a); } },
      { "Draw blended one plus one", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &,
           std::string *) { DrawRow(kBlendAdd, o, a); } },
      /* The GL and Vulkan tables' maps come from the GPU, the CPU renderer's from the damage region. */
      { "GetChangeMap of four changed blocks", 0, ChangeMapRow, false, true, false },
   };
   static const std::vector<Row> all = [] {
      std::vector<Row> v = rows;
      for (const Row &r : BlitRows()) {
         v.push_back(r);
      }
      for (const Row &r : ModeDrawRows()) {
         v.push_back(r);
      }
      for (const Row &r : StreamComputeRows()) {
         v.push_back(r);
      }
      for (const Row &r : GuestShaderRows()) {
         v.push_back(r);
      }
      return v;
   }();
   return all;
}

/* A smooth picture, so that filtered rows stay within a few steps of each other. */
std::vector<uint8_t>
Picture(uint32_t seed)
{
   std::vector<uint8_t> px((size_t)kW * kH * 4);
   std::mt19937 rng(seed);
   uint32_t base = rng();
   for (uint32_t y = 0; y < kH; y++) {
      for (uint32_t x = 0; x < kW; x++) {
         uint8_t *p = &px[((size_t)y * kW + x) * 4];
         p[0] = (uint8_t)(base + 3 * x);
         p[1] = (uint8_t)((base >> 8) + 4 * y);
         p[2] = (uint8_t)((base >> 16) + 2 * x + y);
         p[3] = (uint8_t)(0x80 + x);
      }
   }
   return px;
}

SVGA3dSurfaceImage
Image(std::vector<uint8_t> *px, uint32_t w, uint32_t h, uint32_t depth)
{
   SVGA3dSurfaceImage img = {};
   img.format = (SVGA3dSurfaceFormat)kFormat;
   img.size = {w, h, depth};
   img.rowPitch = w * 4;
   img.slicePitch = w * h * 4;
   img.data = px->data();
   return img;
}

/*
 * The 2D operations. The CPU renderer has only some of their slots: for
 * the others its rows run the CPU logic operations on the surfaces'
 * memory, or write what the operation must give.
 */
bool
IsCpu(const RenderOps *o)
{
   return o == &qelBasicOps;
}

template <typename Fn>
Fn
HostSlot(const RenderOps *o, uint32_t slot)
{
   return reinterpret_cast<Fn>(reinterpret_cast<const RenderOpsAnyFn *>(o)[slot]);
}

using BitBltFn = void (*)(const RenderOpsImageId *, const RenderOpsImageId *, uint32_t, uint32_t,
                          const SVGA3dCopyBox *);
using TransparencyFn = void (*)(const RenderOpsImageId *, const RenderOpsImageId *, uint32_t,
                                bool, const SVGA3dBox *, const SVGA3dBox *, const SVGA3dBox *);
using StretchFn = void (*)(const RenderOpsImageId *, const RenderOpsImageId *, uint32_t,
                           const SVGA3dBox *, const SVGA3dBox *, const SVGA3dBox *);
using AlphaFn = void (*)(const RenderOpsImageId *, const RenderOpsImageId *, uint32_t, bool,
                         const SVGA3dBox *, const SVGA3dBox *, const SVGA3dBox *);
using GammaFn = void (*)(const RenderOpsImageId *, const RenderOpsImageId *,
                         const RenderOpsImageId *, const RenderOpsImageId *, int32_t, uint32_t,
                         uint32_t, uint32_t, uint32_t, const SVGA3dBox *);

/* A CPU-renderer surface of the rows' size as an image over its memory. */
SVGA3dSurfaceImage
CpuImage(const RenderOpsImageId &id)
{
   SVGA3dSurfaceImage img = {};
   img.format = (SVGA3dSurfaceFormat)kFormat;
   img.size = { kW, kH, 1 };
   img.rowPitch = kW * 4;
   img.slicePitch = kW * kH * 4;
   img.data = QELBasicOps_SurfaceBlock(id.sid);
   return img;
}

uint8_t *
CpuTexel(const RenderOpsImageId &id, uint32_t x, uint32_t y)
{
   return static_cast<uint8_t *>(QELBasicOps_SurfaceBlock(id.sid)) + ((size_t)y * kW + x) * 4;
}

/* A surface of a row's own, written with bpp-byte texels. */
RenderOpsImageId
RowSurface(const RenderOps *o, uint32_t format, uint32_t w, uint32_t h,
           const std::vector<uint8_t> &texels, uint16_t bind = 0x28, uint32_t depth = 1)
{
   uint32_t sid = QELRenderOps_DefineSurface(o, bind, 0, depth > 1 ? 3 : 2, 0, QELTYPE_3D_INTERNAL,
                                             format, 1, 1, 0, 0, (uint64_t)h << 32 | w, depth, 1,
                                             0);
   RenderOpsImageId id = { sid, 0, 0 };
   uint32_t bpp = (uint32_t)(texels.size() / ((size_t)w * h * depth));
   SVGA3dSurfaceImage img = {};
   img.format = (SVGA3dSurfaceFormat)format;
   img.size = { w, h, depth };
   img.rowPitch = w * bpp;
   img.slicePitch = w * h * bpp;
   img.data = const_cast<uint8_t *>(texels.data());
   SVGA3dCopyBox whole = { 0, 0, 0, w, h, depth, 0, 0, 0 };
   o->WriteImage(&img, &id, 0, &whole);
   return id;
}

/* Appends a row surface's bytes to what the row returns, then drops it. */
void
ReturnSurface(const RenderOps *o, const RenderOpsImageId &id, uint32_t format, uint32_t w,
              uint32_t h, uint32_t bpp, std::string *extra, uint32_t depth = 1)
{
   std::vector<uint8_t> px((size_t)w * h * depth * bpp, 0xCD);
   SVGA3dSurfaceImage img = {};
   img.format = (SVGA3dSurfaceFormat)format;
   img.size = { w, h, depth };
   img.rowPitch = w * bpp;
   img.slicePitch = w * h * bpp;
   img.data = px.data();
   SVGA3dCopyBox whole = { 0, 0, 0, w, h, depth, 0, 0, 0 };
   o->ReadImage(&id, &img, &whole);
   extra->append(reinterpret_cast<const char *>(px.data()), px.size());
   QELRenderOps_DestroySurface(o, id.sid);
}

/* The child's log capture. */
LogLines *gChildLog;

size_t
CountLog(const std::string &line)
{
   return gChildLog != nullptr ? gChildLog->CountLines(line) : 0;
}

const SVGA3dCopyBox kApart = { 5, 7, 0, 30, 20, 1, 2, 3, 0 };
const SVGA3dBox kSrcBox = { 2, 3, 0, 30, 20, 1 }, kDstBox = { 5, 7, 0, 30, 20, 1 };

/* BitBlt (host slot 51) with a CPU fall-back of the same logic operation. */
void
BitBltRow(const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &b,
          uint32_t opType, uint32_t rop3)
{
   if (IsCpu(o)) {
      SVGA3dSurfaceImage s = CpuImage(a), d = CpuImage(b);
      SVGA3dLogicOps_BitBlt(&s, &d, opType, rop3, &kApart);
   } else if (o == &glRenderOps) {
      GLBlit_BitBlt(&a, &b, opType, rop3, &kApart);
   } else {
      HostSlot<BitBltFn>(o, 51)(&a, &b, opType, rop3, &kApart);
   }
}

void
TransparencyRow(const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &b,
                bool withAlpha)
{
   /* The key is a texel inside the source box, so that it is skipped. */
   std::vector<uint8_t> px = Picture(11);
   uint32_t key;
   memcpy(&key, &px[((size_t)12 * kW + 9) * 4], 4);
   if (!withAlpha) {
      key &= 0x00FFFFFF;
   }
   if (IsCpu(o)) {
      SVGA3dSurfaceImage s = CpuImage(a), d = CpuImage(b);
      SVGA3dCopyBox box = { kDstBox.x, kDstBox.y, 0, kDstBox.w, kDstBox.h, 1, kSrcBox.x,
                            kSrcBox.y, 0 };
      SVGA3dLogicOps_TransparencyBlt(&s, &d, key, withAlpha, &box);
   } else if (o == &glRenderOps) {
      GLBlit_TransparencyBlt(&a, &b, key, withAlpha, &kSrcBox, &kDstBox, nullptr);
   } else {
      HostSlot<TransparencyFn>(o, 52)(&a, &b, key, withAlpha, &kSrcBox, &kDstBox, nullptr);
   }
}

void
AlphaRow(const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &b,
         uint32_t alpha, bool perPixel)
{
   if (IsCpu(o)) {
      SVGA3dSurfaceImage s = CpuImage(a), d = CpuImage(b);
      SVGA3dCopyBox box = { kDstBox.x, kDstBox.y, 0, kDstBox.w, kDstBox.h, 1, kSrcBox.x,
                            kSrcBox.y, 0 };
      SVGA3dLogicOps_AlphaBlend(&s, &d, alpha, perPixel, &box);
   } else if (o == &glRenderOps) {
      GLBlit_AlphaBlend(&a, &b, alpha, perPixel, &kSrcBox, &kDstBox, nullptr);
   } else {
      HostSlot<AlphaFn>(o, 55)(&a, &b, alpha, perPixel, &kSrcBox, &kDstBox, nullptr);
   }
}

/* A picture of sharp steps, so that point and linear sampling differ by far more than rounding. */
std::vector<uint8_t>
StepPicture(uint32_t w, uint32_t h, uint32_t block)
{
   std::vector<uint8_t> px((size_t)w * h * 4);
   std::mt19937 rng(5);
   std::vector<uint32_t> colours(((w + block - 1) / block) * ((h + block - 1) / block));
   for (uint32_t &c : colours) {
      c = rng() | 0xFF000000u;
   }
   for (uint32_t y = 0; y < h; y++) {
      for (uint32_t x = 0; x < w; x++) {
         uint32_t c = colours[(y / block) * ((w + block - 1) / block) + x / block];
         memcpy(&px[((size_t)y * w + x) * 4], &c, 4);
      }
   }
   return px;
}

/*
 * A whole-surface copy (or a 2x point stretch) from one format into
 * another that only a shader blit can make. The CPU row writes what
 * the copy must give: channels moved by name, depth values as floats.
 */
void
ConvertingCopyRow(const RenderOps *o, uint32_t srcFormat, uint32_t dstFormat, bool stretch,
                  std::string *extra)
{
   const uint32_t w = 16, h = 8, dw = stretch ? 2 * w : w, dh = stretch ? 2 * h : h;
   bool depth = srcFormat == SVGA3D_D32_FLOAT || srcFormat == SVGA3D_Z_D16;
   const uint32_t bpp = srcFormat == SVGA3D_Z_D16 ? 2 : 4;
   std::vector<uint8_t> px((size_t)w * h * bpp);
   for (uint32_t i = 0; i < w * h; i++) {
      if (bpp == 2) {
         uint16_t v = (uint16_t)(i * 509);
         memcpy(&px[i * 2], &v, 2);
      } else if (depth) {
         float v = (float)i / (float)(w * h);
         memcpy(&px[i * 4], &v, 4);
      } else {
         uint32_t c = 0x80000000u | (i * 0x010305u);
         memcpy(&px[i * 4], &c, 4);
      }
   }
   std::vector<uint8_t> want((size_t)dw * dh * bpp);
   for (uint32_t y = 0; y < dh; y++) {
      for (uint32_t x = 0; x < dw; x++) {
         const uint8_t *s = &px[((y * h / dh) * w + x * w / dw) * bpp];
         uint8_t *d = &want[(y * dw + x) * bpp];
         memcpy(d, s, bpp);
         if (!depth) {
            d[0] = s[2];
            d[2] = s[0];
         }
      }
   }
   if (IsCpu(o)) {
      extra->append(reinterpret_cast<const char *>(want.data()), want.size());
      return;
   }
   RenderOpsImageId src = RowSurface(o, srcFormat, w, h, px, depth ? 0x48 : 0x28);
   RenderOpsImageId dst = RowSurface(o, dstFormat, dw, dh, std::vector<uint8_t>(want.size(), 0));
   if (stretch) {
      SVGA3dBox sb = { 0, 0, 0, w, h, 1 }, db = { 0, 0, 0, dw, dh, 1 };
      const Shim3DBackendOps *b = o == &vkrRenderOps ? &vkrBackendOps : &glShim3DBackendOps;
      b->SurfaceStretchBlt(&src, &dst, &sb, &db, 0);
   } else {
      /* The exact copy: a conversion-allowed one may move the bytes as they are. */
      SVGA3dCopyBox box = { 0, 0, 0, w, h, 1, 0, 0, 0 };
      o->ImageCopyExact(&src, &dst, &box);
   }
   ReturnSurface(o, dst, dstFormat, dw, dh, bpp, extra);
   QELRenderOps_DestroySurface(o, src.sid);
}

const std::vector<Row> &
BlitRows()
{
   static const std::vector<Row> rows = {
      { "BitBlt rop3 0xCC copies", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &b, std::string *) {
           BitBltRow(o, a, b, 7, 0xCC);
        } },
      { "BitBlt AND", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &b, std::string *) {
           BitBltRow(o, a, b, 3, 0);
        } },
      { "BitBlt XOR", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &b, std::string *) {
           BitBltRow(o, a, b, 5, 0);
        } },
      { "ImageBitBlt AND", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &b, std::string *) {
           o->ImageBitBlt(&a, &b, 3, &kApart);
        } },
      { "ImageBitBlt XOR", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &b, std::string *) {
           o->ImageBitBlt(&a, &b, 5, &kApart);
        } },
      /* GL copies for a code it cannot do; this renderer adds the source, warning each time. */
      { "BitBlt of a pattern code adds the source", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &b,
           std::string *extra) {
           if (!IsCpu(o)) {
              BitBltRow(o, a, b, 7, 0x5A);
              BitBltRow(o, a, b, 7, 0x5A);
              extra->append(std::to_string(
                 CountLog("Vulkan Renderer: ROP3 command 0x5a not supported.\n")));
              return;
           }
           for (int times = 0; times < 2; times++) {
              for (uint32_t y = 0; y < kApart.h; y++) {
                 for (uint32_t x = 0; x < kApart.w; x++) {
                    const uint8_t *s = CpuTexel(a, kApart.srcx + x, kApart.srcy + y);
                    uint8_t *d = CpuTexel(b, kApart.x + x, kApart.y + y);
                    for (int c = 0; c < 4; c++) {
                       d[c] = (uint8_t)(s[c] + d[c] > 255 ? 255 : s[c] + d[c]);
                    }
                 }
              }
           }
           extra->append("2");
        },
        true, true, false },
      { "TransparencyBlt skips the key colour", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &b, std::string *) {
           TransparencyRow(o, a, b, false);
        } },
      { "TransparencyBlt comparing alpha", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &b, std::string *) {
           TransparencyRow(o, a, b, true);
        } },
      { "StretchBlt mirrored on both axes", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &b, std::string *) {
           if (IsCpu(o)) {
              for (uint32_t y = 0; y < kDstBox.h; y++) {
                 for (uint32_t x = 0; x < kDstBox.w; x++) {
                    memcpy(CpuTexel(b, kDstBox.x + x, kDstBox.y + y),
                           CpuTexel(a, kSrcBox.x + kSrcBox.w - 1 - x,
                                    kSrcBox.y + kSrcBox.h - 1 - y),
                           4);
                 }
              }
           } else if (o == &glRenderOps) {
              GLBlit_StretchBlt(&a, &b, 3, &kSrcBox, &kDstBox, nullptr);
           } else {
              HostSlot<StretchFn>(o, 53)(&a, &b, 3, &kSrcBox, &kDstBox, nullptr);
           }
        } },
      { "StretchBlt X8R8G8B8 into A8R8G8B8 gives alpha 255", 0,
        [](const RenderOps *o, const RenderOpsImageId &, const RenderOpsImageId &b, std::string *) {
           std::vector<uint8_t> px = Picture(13);
           if (IsCpu(o)) {
              for (size_t i = 3; i < px.size(); i += 4) {
                 px[i] = 255;
              }
              memcpy(QELBasicOps_SurfaceBlock(b.sid), px.data(), px.size());
              return;
           }
           RenderOpsImageId x8 = RowSurface(o, SVGA3D_X8R8G8B8, kW, kH, px);
           SVGA3dBox whole = { 0, 0, 0, kW, kH, 1 };
           if (o == &glRenderOps) {
              GLBlit_StretchBlt(&x8, &b, 0, &whole, &whole, nullptr);
           } else {
              HostSlot<StretchFn>(o, 53)(&x8, &b, 0, &whole, &whole, nullptr);
           }
           QELRenderOps_DestroySurface(o, x8.sid);
        } },
      /* Bilinear weights are computed in each renderer's own precision. */
      { "WindowScaleBlt 100 x 100 to 100 x 200 filters linearly", 3,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &,
           std::string *extra) {
           RenderOpsImageId s = RowSurface(o, kFormat, 100, 100, StepPicture(100, 100, 5));
           RenderOpsImageId d = RowSurface(o, kFormat, 100, 200,
                                           std::vector<uint8_t>(100 * 200 * 4, 0));
           SVGA3dBox sb = { 0, 0, 0, 100, 100, 1 }, db = { 0, 0, 0, 100, 200, 1 };
           Rect clip = { 0, 0, 100, 200 };
           o->WindowScaleBlt(&s, &d, &sb, &db, &clip);
           ReturnSurface(o, d, kFormat, 100, 200, 4, extra);
           QELRenderOps_DestroySurface(o, s.sid);
           o->ZeroSurface(a.sid);   /* the row's own surfaces carry it */
        } },
      { "WindowScaleBlt 200 x 200 to 100 x 100 samples points", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &,
           std::string *extra) {
           /*
            * Blocks of 2 x 2: whichever texel of a block a point hits, the
            * colour is the block's. The CPU renderer always filters, so its
            * row writes the block colours.
            */
           std::vector<uint8_t> pic = StepPicture(200, 200, 2);
           if (IsCpu(o)) {
              std::vector<uint8_t> want(100 * 100 * 4);
              for (uint32_t y = 0; y < 100; y++) {
                 for (uint32_t x = 0; x < 100; x++) {
                    memcpy(&want[(y * 100 + x) * 4], &pic[(2 * y * 200 + 2 * x) * 4], 4);
                 }
              }
              RenderOpsImageId d = RowSurface(o, kFormat, 100, 100, want);
              ReturnSurface(o, d, kFormat, 100, 100, 4, extra);
              o->ZeroSurface(a.sid);
              return;
           }
           RenderOpsImageId s = RowSurface(o, kFormat, 200, 200, pic);
           RenderOpsImageId d = RowSurface(o, kFormat, 100, 100,
                                           std::vector<uint8_t>(100 * 100 * 4, 0));
           SVGA3dBox sb = { 0, 0, 0, 200, 200, 1 }, db = { 0, 0, 0, 100, 100, 1 };
           Rect clip = { 0, 0, 100, 100 };
           o->WindowScaleBlt(&s, &d, &sb, &db, &clip);
           ReturnSurface(o, d, kFormat, 100, 100, 4, extra);
           QELRenderOps_DestroySurface(o, s.sid);
           o->ZeroSurface(a.sid);
        },
        /* GL's window scale filters when it shrinks too. */
        true, true, false },
      { "AlphaBlend per pixel", 1,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &b, std::string *) {
           AlphaRow(o, a, b, 255, true);
        } },
      { "AlphaBlend with a constant alpha", 1,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &b, std::string *) {
           AlphaRow(o, a, b, 96, false);
        } },
      { "ImageAlphaBlend", 1,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &b, std::string *) {
           o->ImageAlphaBlend(&a, &b, &kSrcBox, &kDstBox);
        } },
      { "PaletteBlt looks indices up", 0,
        [](const RenderOps *o, const RenderOpsImageId &, const RenderOpsImageId &b, std::string *) {
           std::vector<uint8_t> idx((size_t)kW * kH);
           for (size_t i = 0; i < idx.size(); i++) {
              idx[i] = (uint8_t)(i * 7 + i / kW);
           }
           std::vector<uint8_t> pal = StepPicture(256, 1, 1);
           RenderOpsImageId s = RowSurface(o, SVGA3D_P8, kW, kH, idx);
           RenderOpsImageId p = RowSurface(o, kFormat, 256, 1, pal);
           RenderOpsPaletteBlt r = { 3, 2, 40, 30, 5, 4 };
           o->PaletteBlt(&s, &p, &b, &r);
           QELRenderOps_DestroySurface(o, s.sid);
           QELRenderOps_DestroySurface(o, p.sid);
        } },
      /* The fill behind ColorFill: AND draws, a pattern operation warns and draws nothing. */
      { "ColorFill with AND, then a pattern operation", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &,
           std::string *extra) {
           const uint32_t colour = 0xF0C3A55A;
           RenderOpsArea area = { 8, 4, 20, 10 };
           if (IsCpu(o)) {
              for (uint32_t y = 0; y < area.height; y++) {
                 for (uint32_t x = 0; x < area.width; x++) {
                    uint32_t t;
                    uint8_t *p = CpuTexel(a, area.x + x, area.y + y);
                    memcpy(&t, p, 4);
                    t &= colour;
                    memcpy(p, &t, 4);
                 }
              }
              extra->append("1");
              return;
           }
           void *view = MakeTargetView(o, a.sid);
           if (view == nullptr) {
              return;
           }
           if (o == &glRenderOps) {
              GLBlit_ColorFill(view, colour, 3, 0, &area);
              extra->append("1");
           } else {
              vkrBackendOps.ColorFill(view, colour, 3, 0, &area);
              vkrBackendOps.ColorFill(view, 0xFFFFFFFF, 7, 0xF0, &area);
              extra->append(std::to_string(
                 CountLog("Vulkan Renderer: ROP3 command 0xf0 not supported.\n")));
           }
           DropTargetView(o, view);
        } },
      /* Key texels equal to the key take the source; one green step off keeps the destination. */
      { "ApplyColorKey with an R5G6B5 key, then an A8 one", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &b,
           std::string *extra) {
           std::vector<uint8_t> key((size_t)kW * kH * 2);
           for (size_t i = 0; i < kW * kH; i++) {
              uint16_t k = i % 3 == 0 ? 0x07E0 : i % 3 == 1 ? 0x07C0 : (uint16_t)(i * 2654435761u);
              memcpy(&key[i * 2], &k, 2);
           }
           RenderOpsImageId k = RowSurface(o, SVGA3D_R5G6B5, kW, kH, key);
           RenderOpsPoint origin = { 6, 2 };
           Rect r = { 8, 4, 40, 30 };
           o->ApplyColorKey(&b, &k, &a, 0x07E0, &origin, &r);
           QELRenderOps_DestroySurface(o, k.sid);
           if (o != &vkrRenderOps) {
              extra->append("1");
              return;
           }
           std::vector<uint8_t> ones((size_t)kW * kH, 0xFF);
           RenderOpsImageId a8 = RowSurface(o, SVGA3D_A8_UNORM, kW, kH, ones);
           o->ApplyColorKey(&b, &a8, &a, 0xFF, &origin, &r);
           QELRenderOps_DestroySurface(o, a8.sid);
           extra->append(std::to_string(CountLog(
              "SVGA3dGetEpsilonForFormat:: Format " + std::to_string(SVGA3D_A8_UNORM) +
              " not handled. \n")));
        },
        true, true, false },
      /* Every internal blit raises the guest dirty bits: the draw after it is the plain one. */
      { "Draw after a BitBlt and an AlphaBlend", 1,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &b,
           std::string *) {
           BitBltRow(o, a, b, 3, 0);
           AlphaRow(o, a, b, 96, false);
           DrawRow(kScissored, o, a);
        } },
      { "The same draw again after a mirrored StretchBlt over its target", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &,
           std::string *) {
           gBetweenDraws = [](const RenderOps *ops, const RenderOpsImageId &target) {
              /* The target's own picture mirrored over it, from a surface of the row's own. */
              std::vector<uint8_t> px = Picture(21);
              SVGA3dBox whole = { 0, 0, 0, kW, kH, 1 };
              if (IsCpu(ops)) {
                 for (uint32_t y = 0; y < kH; y++) {
                    for (uint32_t x = 0; x < kW; x++) {
                       memcpy(CpuTexel(target, x, y),
                              &px[((size_t)(kH - 1 - y) * kW + (kW - 1 - x)) * 4], 4);
                    }
                 }
                 return;
              }
              RenderOpsImageId s = RowSurface(ops, kFormat, kW, kH, px);
              HostSlot<StretchFn>(ops, 53)(&s, &target, 3, &whole, &whole, nullptr);
              QELRenderOps_DestroySurface(ops, s.sid);
           };
           DrawRow(kAgainAfterBlit, o, a);
           gBetweenDraws = nullptr;
        } },
      /* Copies the formats keep apart: drawn with a shader. The CPU writes the result. */
      { "ImageCopyExact B8G8R8A8 into R8G8B8A8 swaps red and blue", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &,
           std::string *extra) {
           ConvertingCopyRow(o, SVGA3D_B8G8R8A8_UNORM, SVGA3D_R8G8B8A8_UNORM, false, extra);
           o->ZeroSurface(a.sid);
        } },
      { "StretchBlt B8G8R8A8 into R8G8B8A8 at twice the size", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &,
           std::string *extra) {
           ConvertingCopyRow(o, SVGA3D_B8G8R8A8_UNORM, SVGA3D_R8G8B8A8_UNORM, true, extra);
           o->ZeroSurface(a.sid);
        },
        true, true, false },
      /* Depth sources are sampled through the colour view of their bits. */
      { "ImageCopyExact Z_D16 into R16_UNORM", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &,
           std::string *extra) {
           ConvertingCopyRow(o, SVGA3D_Z_D16, SVGA3D_R16_UNORM, false, extra);
           o->ZeroSurface(a.sid);
        },
        true, true, false },
      { "ImageCopyExact D32_FLOAT into R32_FLOAT", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &,
           std::string *extra) {
           ConvertingCopyRow(o, SVGA3D_D32_FLOAT, SVGA3D_R32_FLOAT, false, extra);
           o->ZeroSurface(a.sid);
        },
        true, true, false },
      /* The gamma blend's reference is the GL renderer. */
      { "GammaBlend without and with a gamma table", 2,
        [](const RenderOps *o, const RenderOpsImageId &, const RenderOpsImageId &b,
           std::string *) {
           if (IsCpu(o)) {
              return;
           }
           RenderOpsImageId scratch = RowSurface(o, kFormat, 32, 32,
                                                 std::vector<uint8_t>(32 * 32 * 4, 0));
           RenderOpsImageId coverage = RowSurface(o, kFormat, kW, kH, Picture(17));
           RenderOpsImageId table = RowSurface(o, kFormat, 256, 16, StepPicture(256, 16, 1));
           SVGA3dBox box = { 10, 20, 0, 24, 16, 1 };
           GammaFn f = o == &glRenderOps ? (GammaFn)nullptr : HostSlot<GammaFn>(o, 56);
           for (int32_t index : { -1, 3 }) {
              if (f != nullptr) {
                 f(&scratch, &b, &table, &coverage, index, 0xFF336699, 0xFF996633, 5, 7, &box);
              } else {
                 GLBlit_GammaBlend(&scratch, &b, &table, &coverage, index, 0xFF336699,
                                   0xFF996633, 5, 7, &box);
              }
              box.x += 20;
           }
           for (const RenderOpsImageId &s : { scratch, coverage, table }) {
              QELRenderOps_DestroySurface(o, s.sid);
           }
        },
        true, true, true, 1 },
   };
   return rows;
}

/*
 * Stream output and compute. The CPU renderer has neither: its rows
 * return the bytes the test computes, and GL and Vulkan must equal them.
 */

/* Appends a buffer surface's first `bytes` to what the row returns. */
void
ReturnBufferBytes(const RenderOps *o, uint32_t sid, uint32_t bytes, std::string *extra)
{
   std::vector<uint8_t> px(bytes, 0xEE);
   SVGA3dSurfaceImage img = {};
   img.format = SVGA3D_BUFFER;
   img.size = { bytes, 1, 1 };
   img.rowPitch = img.slicePitch = bytes;
   img.data = px.data();
   RenderOpsImageId id = { sid, 0, 0 };
   SVGA3dCopyBox box = { 0, 0, 0, bytes, 1, 1, 0, 0, 0 };
   o->ReadImage(&id, &img, &box);
   extra->append(reinterpret_cast<const char *>(px.data()), px.size());
}

/*
 * The stream-output row's vertices: the flat triangle of the draw rows,
 * then one wholly right of the target, which is captured but covers no
 * pixel. Every value and every product the shader forms is exact.
 */
constexpr float kSoE = 1.0f / 128;
const float kSoVertices[6][4] = { { -1, -1, 0.5f, 1 }, { 1 + kSoE, -1, 0.5f, 1 },
                                  { -1, 1 + kSoE, 0.5f, 1 }, { 2, 0.25f, 0.5f, 1 },
                                  { 3, 0.25f, 0.5f, 1 }, { 2, 0.75f, 0.25f, 1 } };
const float kSoScale[4] = { 2, -3, 0.5f, 1 }, kSoBias[4] = { 1, 0.25f, -2, 4 };
/* Per vertex: OUT[1] whole, then OUT[2].xy; two draws of three vertices append. */
constexpr uint32_t kSoStride = 24, kSoBufferBytes = 160;

/* What the buffer must hold after both draws: the captures, then the fill untouched. */
std::string
StreamOutReference()
{
   std::vector<uint8_t> want(kSoBufferBytes, 0xCD);
   for (uint32_t v = 0; v < 6; v++) {
      const float *in = kSoVertices[v];
      float out[6];
      for (int c = 0; c < 4; c++) {
         out[c] = in[c] * kSoScale[c] + kSoBias[c];
      }
      out[4] = in[1];   /* OUT[2] = IN[0].yxwz, its xy captured */
      out[5] = in[0];
      memcpy(&want[v * kSoStride], out, sizeof out);
   }
   return std::string(want.begin(), want.end());
}

void
StreamOutRow(const RenderOps *o, const RenderOpsImageId &a, std::string *extra)
{
   const Shim3DBackendOps *b = BackendOf(o);
   if (b == nullptr) {
      DrawRow(kPlain, o, a);   /* the first triangle's pixels */
      extra->append(StreamOutReference());
      return;
   }
   uint32_t vb = FilledBuffer(o, 0x1, 0, sizeof kSoVertices, 0);
   WriteBufferBytes(o, vb, kSoVertices, sizeof kSoVertices);
   uint32_t so = FilledBuffer(o, 0x10, 0, kSoBufferBytes, 0xCD);
   char vs[512];
   snprintf(vs, sizeof vs,
            "VERT\nDCL IN[0], POSITION\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\n"
            "DCL OUT[2], GENERIC[1]\nIMM FLT32 {%g, %g, %g, %g}\nIMM FLT32 {%g, %g, %g, %g}\n"
            "0: MOV OUT[0], IN[0]\n1: MAD OUT[1], IN[0], IMM[0], IMM[1]\n"
            "2: MOV OUT[2], IN[0].yxwz\n3: RET\n",
            kSoScale[0], kSoScale[1], kSoScale[2], kSoScale[3], kSoBias[0], kSoBias[1],
            kSoBias[2], kSoBias[3]);
   const Shim3DStreamOutputEntry entries[2] = { { 0, 1, 0xF, {}, 0 }, { 0, 2, 0x3, {}, 0 } };
   Shim3DStreamOutputArgs args = { 2, 0, 0, { 0, 0, 0, 0 }, entries };
   void *decl = b->DefineStreamOutput(&args);
   void *view = MakeTargetView(o, a.sid);
   if (decl != nullptr && view != nullptr && DefineURGO(b, 46, vs) &&
       DefineURGO(b, 47, "FRAG\nDCL OUT[0], COLOR\nIMM FLT32 {1, 0, 0, 1}\n"
                         "0: MOV OUT[0], IMM[0]\n1: RET\n")) {
      static Shim3DElementLayout layout = {};
      nvltest::SetPositionLayout(&layout);
      SlotContext c(b);
      Shim3DState *st = c.st;
      Shim3DDirtyState &dirty = c.dirty;
      const uint32_t cid = c.cid;
      c.SetTriangles(&layout, vb, 46, 47, view);
      st->streamOut = decl;
      st->soTargets[0] = (int32_t)so;
      Shim3D_SetAllDirty(&dirty);
      b->Draw(cid, st, &dirty, 3, 0);
      /* Nothing changed: the capture goes on where the first draw left it. */
      memset(&dirty, 0, sizeof dirty);
      b->Draw(cid, st, &dirty, 3, 3);
      c.DrawUnbound();
   }
   ReturnBufferBytes(o, so, kSoBufferBytes, extra);
   if (view != nullptr) {
      DropTargetView(o, view);
   }
   if (decl != nullptr) {
      b->DestroyStreamOutput(decl, 0);
   }
   b->DestroyShader(46);
   b->DestroyShader(47);
   QELRenderOps_DestroySurface(o, vb);
   QELRenderOps_DestroySurface(o, so);
}

/*
 * A dispatch of three groups of four threads, each storing 3i + 7 at
 * texel i of a uint buffer, then an indirect one of another shader
 * (5i + 1) whose record {2, 1, 1} lies at byte 8 of its buffer, behind
 * words that would dispatch nine groups. The buffer is returned after
 * each: texels no thread wrote keep their fill.
 */
constexpr uint32_t kUAVTexels = 64, kUAVFill = 0xABABABABu;

std::string
ComputeReference()
{
   std::vector<uint32_t> texels(kUAVTexels, kUAVFill);
   std::string out;
   for (uint32_t i = 0; i < 12; i++) {
      texels[i] = 3 * i + 7;
   }
   out.append(reinterpret_cast<const char *>(texels.data()), kUAVTexels * 4);
   for (uint32_t i = 0; i < 8; i++) {
      texels[i] = 5 * i + 1;
   }
   out.append(reinterpret_cast<const char *>(texels.data()), kUAVTexels * 4);
   return out;
}

void
ComputeRow(const RenderOps *o, std::string *extra)
{
   const Shim3DBackendOps *b = BackendOf(o);
   if (b == nullptr) {
      extra->append(ComputeReference());
      return;
   }
   uint32_t out = FilledBuffer(o, 0x100 | 0x8, 0, kUAVTexels * 4, 0xAB);
   const uint32_t record[8] = { 9, 9, 2, 1, 1, 0, 0, 0 };
   uint32_t args = FilledBuffer(o, 0x100, 0x100, sizeof record, 0);
   WriteBufferBytes(o, args, record, sizeof record);
   Shim3DViewDesc d = {};
   d.kind = SHIM3D_VIEW_UA;
   d.sid = out;
   d.format = SVGA3D_R32_UINT;
   d.dimension = SHIM3D_DIM_BUFFEREX;
   d.words[5] = kUAVTexels;
   d.last = UINT32_MAX;
   void *uav = b->DefineView(&d);
   const char *writer = "COMP PROPERTY THREAD_GROUP_COUNT 4, 1, 1\nDCL INPUT_THREAD_ID[0].x\n"
                        "DCL TEMP[0]\nDCL UAV[0], TYPED, BUFFER, UINT\nIMM INT32 {%u, %u, 0, 0}\n"
                        "0: UMAD TEMP[0].x, INPUT_THREAD_ID[0].xxxx, IMM[0].xxxx, IMM[0].yyyy\n"
                        "1: STORE_UAV_TYPED UAV[0].xyzw, INPUT_THREAD_ID[0].xxxx, "
                        "TEMP[0].xxxx\n2: RET\n";
   char first[512], second[512];
   snprintf(first, sizeof first, writer, 3u, 7u);
   snprintf(second, sizeof second, writer, 5u, 1u);
   if (uav != nullptr && DefineURGO(b, 48, first) && DefineURGO(b, 49, second)) {
      SlotContext c(b);
      Shim3DState *st = c.st;
      Shim3DDirtyState &dirty = c.dirty;
      const uint32_t cid = c.cid;
      st->shaders[SHIM3D_NUM_STAGES - 1].id = 48;
      st->computeUAViews[0] = uav;
      Shim3D_SetAllDirty(&dirty);
      b->Dispatch(cid, st, &dirty, 3, 1, 1);
      ReturnBufferBytes(o, out, kUAVTexels * 4, extra);
      st->shaders[SHIM3D_NUM_STAGES - 1].id = 49;
      memset(&dirty, 0, sizeof dirty);
      dirty.flags = SHIM3D_DIRTY_SHADERS;
      dirty.stageMask = 1u << (SHIM3D_NUM_STAGES - 1);
      b->DispatchIndirect(cid, st, &dirty, args, 8);
      ReturnBufferBytes(o, out, kUAVTexels * 4, extra);
      c.DispatchUnbound();
   }
   if (uav != nullptr) {
      b->DestroyView(uav, 0);
   }
   b->DestroyShader(48);
   b->DestroyShader(49);
   QELRenderOps_DestroySurface(o, out);
   QELRenderOps_DestroySurface(o, args);
}

/*
 * A capture of the flat triangle mirrored left to right (x negated),
 * with rasterization off for want of a pixel shader and tests, then
 * DrawAuto of what was captured, from the buffer bound as vertex buffer
 * 0: the mirrored triangle's pixels, and the buffer holding its three
 * vertices and its fill after them.
 */
void
DrawAutoRow(const RenderOps *o, const RenderOpsImageId &a, std::string *extra)
{
   const Shim3DBackendOps *b = BackendOf(o);
   if (b == nullptr) {
      for (uint32_t y = 0; y < kH; y++) {
         for (uint32_t x = 0; x < kW; x++) {
            if (DrawCovers(kPlain, kW - 1 - x, y)) {
               static const uint8_t red[4] = { 0, 0, 255, 255 };
               memcpy(CpuTexel(a, x, y), red, 4);
            }
         }
      }
      std::vector<uint8_t> want(96, 0xCD);
      for (uint32_t v = 0; v < 3; v++) {
         float p[4] = { -kSoVertices[v][0], kSoVertices[v][1], kSoVertices[v][2],
                        kSoVertices[v][3] };
         memcpy(&want[v * 16], p, sizeof p);
      }
      extra->append(reinterpret_cast<const char *>(want.data()), want.size());
      return;
   }
   uint32_t vb = FilledBuffer(o, 0x1, 0, sizeof kSoVertices, 0);
   WriteBufferBytes(o, vb, kSoVertices, sizeof kSoVertices);
   uint32_t so = FilledBuffer(o, 0x10 | 0x1, 0, 96, 0xCD);
   const Shim3DStreamOutputEntry entry = { 0, 1, 0xF, {}, 0 };
   Shim3DStreamOutputArgs args = { 1, 0, 0, { 0, 0, 0, 0 }, &entry };
   void *decl = b->DefineStreamOutput(&args);
   void *view = MakeTargetView(o, a.sid);
   if (decl != nullptr && view != nullptr &&
       DefineURGO(b, 50, "VERT\nDCL IN[0], POSITION\nDCL OUT[0], POSITION\n"
                         "DCL OUT[1], GENERIC[0]\nIMM FLT32 {-1, 1, 1, 1}\n"
                         "0: MOV OUT[0], IN[0]\n1: MUL OUT[1], IN[0], IMM[0]\n2: RET\n") &&
       DefineURGO(b, 51, "VERT\nDCL IN[0], POSITION\nDCL OUT[0], POSITION\n"
                         "0: MOV OUT[0], IN[0]\n1: RET\n") &&
       DefineURGO(b, 52, "FRAG\nDCL OUT[0], COLOR\nIMM FLT32 {1, 0, 0, 1}\n"
                         "0: MOV OUT[0], IMM[0]\n1: RET\n")) {
      static Shim3DElementLayout layout = {};
      nvltest::SetPositionLayout(&layout);
      SlotContext c(b);
      Shim3DState *st = c.st;
      Shim3DDirtyState &dirty = c.dirty;
      const uint32_t cid = c.cid;
      c.SetTriangles(&layout, vb, 50, -1, nullptr);
      st->streamOut = decl;
      st->soTargets[0] = (int32_t)so;
      Shim3D_SetAllDirty(&dirty);
      b->Draw(cid, st, &dirty, 3, 0);
      /* The capture's buffer becomes the input: the guest unbinds it as a target first. */
      st->streamOut = nullptr;
      st->soTargets[0] = -1;
      st->shaders[0].id = 51;
      st->shaders[1].id = 52;
      st->renderTargets[0] = view;
      st->vertexBuffers[0] = { (int32_t)so, 16, 0, 0 };
      Shim3D_SetAllDirty(&dirty);
      b->DrawAuto(cid, st, &dirty);
      c.DrawUnbound();
   }
   ReturnBufferBytes(o, so, 96, extra);
   if (view != nullptr) {
      DropTargetView(o, view);
   }
   if (decl != nullptr) {
      b->DestroyStreamOutput(decl, 0);
   }
   for (uint32_t id = 50; id <= 52; id++) {
      b->DestroyShader(id);
   }
   QELRenderOps_DestroySurface(o, vb);
   QELRenderOps_DestroySurface(o, so);
}

/*
 * Groups of 4 x 4 threads storing x + 16y + 100 at texel (x, y) of a
 * 16 x 8 uint texture, three groups across and two down: the four
 * columns no group reaches keep their fill.
 */
void
ComputeTextureRow(const RenderOps *o, std::string *extra)
{
   const uint32_t w = 16, h = 8;
   std::vector<uint8_t> fill((size_t)w * h * 4, 0xAB);
   const Shim3DBackendOps *b = BackendOf(o);
   if (b == nullptr) {
      for (uint32_t y = 0; y < h; y++) {
         for (uint32_t x = 0; x < 12; x++) {
            uint32_t v = x + 16 * y + 100;
            memcpy(&fill[(y * w + x) * 4], &v, 4);
         }
      }
      extra->append(reinterpret_cast<const char *>(fill.data()), fill.size());
      return;
   }
   RenderOpsImageId tex = RowSurface(o, SVGA3D_R32_UINT, w, h, fill, 0x100 | 0x8);
   Shim3DViewDesc d = nvltest::ViewDesc2D(SHIM3D_VIEW_UA, tex.sid, SVGA3D_R32_UINT);
   void *uav = b->DefineView(&d);
   if (uav != nullptr &&
       DefineURGO(b, 53, "COMP PROPERTY THREAD_GROUP_COUNT 4, 4, 1\nDCL INPUT_THREAD_ID[0].xy\n"
                         "DCL TEMP[0]\nDCL UAV[0], TYPED, 2D, UINT\nIMM INT32 {16, 100, 0, 0}\n"
                         "0: UMAD TEMP[0].x, INPUT_THREAD_ID[0].yyyy, IMM[0].xxxx, "
                         "INPUT_THREAD_ID[0].xxxx\n"
                         "1: UADD TEMP[0].x, TEMP[0].xxxx, IMM[0].yyyy\n"
                         "2: STORE_UAV_TYPED UAV[0].xyzw, INPUT_THREAD_ID[0].xyyy, "
                         "TEMP[0].xxxx\n3: RET\n")) {
      SlotContext(b).DispatchOnce(53, uav, 3, 2, 1);
   }
   if (uav != nullptr) {
      b->DestroyView(uav, 0);
   }
   b->DestroyShader(53);
   ReturnSurface(o, tex, SVGA3D_R32_UINT, w, h, 4, extra);
}

/*
 * A UA view of slices [2, 4) of an 8-slice 4 x 4 uint volume, written
 * over z = 0 to 7 of the view by one group of 4 x 4 x 8 threads: the
 * view's z 0 and 1 are slices 2 and 3, the other z lie outside it, and
 * the six other slices keep their fill.
 */
void
ComputeVolumeSlicesRow(const RenderOps *o, std::string *extra)
{
   const uint32_t w = 4, h = 4, depth = 8, first = 2, count = 2;
   std::vector<uint32_t> texels((size_t)w * h * depth);
   for (uint32_t i = 0; i < texels.size(); i++) {
      texels[i] = 0xA000 + i;
   }
   auto bytes = [](const std::vector<uint32_t> &words) {
      const uint8_t *p = reinterpret_cast<const uint8_t *>(words.data());
      return std::vector<uint8_t>(p, p + words.size() * 4);
   };
   const Shim3DBackendOps *b = BackendOf(o);
   if (b == nullptr) {
      for (uint32_t z = first; z < first + count; z++) {
         for (uint32_t i = 0; i < w * h; i++) {
            texels[z * w * h + i] = 0xB000 + (z - first) * w * h + i;
         }
      }
      std::vector<uint8_t> want = bytes(texels);
      extra->append(reinterpret_cast<const char *>(want.data()), want.size());
      return;
   }
   RenderOpsImageId vol = RowSurface(o, SVGA3D_R32_UINT, w, h, bytes(texels), 0x100 | 0x8, depth);
   Shim3DViewDesc d = nvltest::ViewDescVolumeSlices(vol.sid, SVGA3D_R32_UINT, first, count);
   void *uav = b->DefineView(&d);
   if (uav != nullptr &&
       DefineURGO(b, 54, "COMP PROPERTY THREAD_GROUP_COUNT 4, 4, 8\nDCL INPUT_THREAD_ID[0].xyz\n"
                         "DCL TEMP[0]\nDCL UAV[0], TYPED, 3D, UINT\nIMM INT32 {4, 16, 45056, 0}\n"
                         "0: UMAD TEMP[0].x, INPUT_THREAD_ID[0].yyyy, IMM[0].xxxx, "
                         "INPUT_THREAD_ID[0].xxxx\n"
                         "1: UMAD TEMP[0].x, INPUT_THREAD_ID[0].zzzz, IMM[0].yyyy, TEMP[0].xxxx\n"
                         "2: UADD TEMP[0].x, TEMP[0].xxxx, IMM[0].zzzz\n"
                         "3: STORE_UAV_TYPED UAV[0].xyzw, INPUT_THREAD_ID[0].xyzz, "
                         "TEMP[0].xxxx\n4: RET\n")) {
      SlotContext(b).DispatchOnce(54, uav, 1, 1, 1);
   }
   if (uav != nullptr) {
      b->DestroyView(uav, 0);
   }
   b->DestroyShader(54);
   ReturnSurface(o, vol, SVGA3D_R32_UINT, w, h, 4, extra, depth);
}

const std::vector<Row> &
StreamComputeRows()
{
   static const std::vector<Row> rows = {
      /* The CPU renderer draws the triangle's pixels; the captures are the test's. */
      { "Two draws captured into a stream-output buffer", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &,
           std::string *extra) { StreamOutRow(o, a, extra); } },
      { "Dispatch and DispatchIndirect into a UA buffer", 0,
        [](const RenderOps *o, const RenderOpsImageId &, const RenderOpsImageId &,
           std::string *extra) { ComputeRow(o, extra); },
        false },
      { "DrawAuto of a capture, the buffer then bound as vertex buffer 0", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &,
           std::string *extra) { DrawAutoRow(o, a, extra); } },
      { "Dispatch into a 2D UA texture", 0,
        [](const RenderOps *o, const RenderOpsImageId &, const RenderOpsImageId &,
           std::string *extra) { ComputeTextureRow(o, extra); },
        false },
      { "Dispatch into a 3D UA view of slices 2 and 3", 0,
        [](const RenderOps *o, const RenderOpsImageId &, const RenderOpsImageId &,
           std::string *extra) { ComputeVolumeSlicesRow(o, extra); },
        false },
   };
   return rows;
}

/*
 * Guest shaders on both back ends: each row is one rule of D3D's, a
 * program written once as shader-model 5 tokens (the same words, with
 * the same signature trailer, as a guest's container holds) and the same
 * bytes behind the same registers. Both renderers translate it as the
 * guest's definition would (the SM4 translator with the backend's own
 * capabilities, then the backend's URGO slot). Where the bytes follow
 * from D3D's rules the CPU row returns them and both must equal them;
 * where they depend on the rasteriser's arithmetic (filtering,
 * interpolation) Vulkan must equal GL.
 */

using nvltest::SM4Cat;
using nvltest::SM4Dst;
using nvltest::SM4Emit;
using nvltest::SM4Sel;
using nvltest::SM4Src;
using nvltest::Words;

/* Opcodes and operand types of the tokenized program format that the rows use. */
enum : uint32_t {
   kOpAnd = 1,
   kOpIadd = 30,
   kOpIeq = 32,
   kOpIshl = 41,
   kOpMad = 50,
   kOpMov = 54,
   kOpRet = 62,
   kOpSample = 69,
   kOpUshr = 85,
   kOpUtof = 86,
   kOpDclResource = 88,
   kOpDclConstantBuffer = 89,
   kOpDclSampler = 90,
   kOpDclInput = 95,
   kOpDclInputSgv = 96,
   kOpDclInputPs = 98,
   kOpDclInputPsSgv = 99,
   kOpDclOutput = 101,
   kOpDclOutputSiv = 103,
   kOpDclThreadGroup = 155,
   kOpDclUavTyped = 156,
   kOpDclUavRaw = 157,
   kOpDclUavStructured = 158,
   kOpLdUavTyped = 163,
   kOpStoreUavTyped = 164,
   kOpLdRaw = 165,
   kOpStoreRaw = 166,
   kOpLdStructured = 167,
   kOpStoreStructured = 168,
};
enum : uint32_t {
   kRegTemp = 0,
   kRegInput = 1,
   kRegOutput = 2,
   kRegSampler = 6,
   kRegResource = 7,
   kRegConstantBuffer = 8,
   kRegUAV = 30,
   kRegThreadId = 32,
};
/* System-value names, resource dimensions, return types and interpolation modes. */
enum : uint32_t {
   kNamePosition = 1,
   kNameRenderTargetArrayIndex = 4,
   kNamePrimitiveId = 7,
   kNameInstanceId = 8,
   kNameSampleIndex = 10,
};
enum : uint32_t { kDimBuffer = 1, kDim1D = 2, kDim2D = 3, kDim3D = 5, kDimCube = 6 };
enum : uint32_t { kInterpConstant = 1, kInterpLinear = 2, kInterpNoPerspective = 4 };
constexpr uint32_t kReturnFloat = 0x5555, kReturnUint = 0x4444;

/* A declaration written raw: opcode, control bits and its words. */
Words
Dcl(uint32_t opcode, uint32_t control, std::initializer_list<uint32_t> words)
{
   Words out{opcode | control << 11 | (uint32_t)(1 + words.size()) << 24};
   out.insert(out.end(), words);
   return out;
}

/* Operand tokens of declarations: a slot without components, a masked register. */
constexpr uint32_t
SlotToken(uint32_t type)
{
   return type << 12 | 1u << 20;
}

constexpr uint32_t
MaskToken(uint32_t type, uint32_t mask, uint32_t indexDims = 1)
{
   return 2 | mask << 4 | type << 12 | indexDims << 20;
}

Words
Inst(const SM4Instruction &i)
{
   return SM4Emit(i);
}

SM4Operand
Imm4(uint32_t v)
{
   return DXBC_ImmInt4(v, v, v, v);
}

/* The guest form of a shader-model 5 program: the words, then the signature trailer. */
Words
GuestProgram(uint32_t type, const Words &body, const Words &inputs = {}, const Words &outputs = {})
{
   return nvltest::SM4Words(type, 50, SM4Cat({body, Inst(DXBC_Inst(kOpRet))}),
                            nvltest::SM4Trailer(inputs, outputs));
}

/*
 * Defines a guest program on a backend as the guest's definition does:
 * parsed, translated to URGO with the backend's capabilities, handed to
 * its URGO slot with the program's signatures.
 */
bool
DefineGuest(const Shim3DBackendOps *b, uint32_t id, const Words &guest)
{
   SM4Program program;
   bool ok = ShaderParseSM4_ParseProgram(guest.data(), (uint32_t)guest.size() * 4, &program);
   if (ok) {
      Shim3DCaps caps = {};
      b->GetCaps(&caps);
      UrgoEmitContext *builder = UrgoEmit_Create(program.programType);
      if (caps.packedDeclarations) {
         UrgoEmit_EnablePackedDeclarations(builder);
      }
      ok = ShaderTransSM4_Translate(&program, &caps, builder);
      if (ok) {
         UrgoProgramInfo info;
         UrgoEmit_Finish(builder, &info, nullptr);
         b->DefineShaderURGO(program.programType, id, info.words, &program.signatures);
         UrgoProgram_Free(info.words);
         StateRef_Free(&info.stateRefs);
      }
      UrgoEmit_Destroy(builder);
   }
   ShaderParseSM4_FreeProgram(&program);
   return ok;
}

std::string
WordBytes(const std::vector<uint32_t> &words)
{
   return std::string(reinterpret_cast<const char *>(words.data()), words.size() * 4);
}

/* ---- Compute: constant buffers and the bounds of raw, structured and typed UAVs ---------- */

constexpr uint32_t kShaderFill = 0xCDCDCDCDu;

enum class UavKind { Raw, Structured, Typed };

/* One UA buffer of a compute row: its kind, words and (structured) stride in bytes. */
struct RowUav {
   UavKind kind;
   std::vector<uint32_t> words;
   uint32_t stride = 0;
};

/*
 * A compute row: one group of `threads` threads of `body` (declarations
 * of the UAVs first), UAVs made from `uavs`, a constant buffer cb0 of
 * `constants` when there are any; it returns every UAV's words, which
 * the CPU row gives as `want`.
 */
struct ComputeCase {
   uint32_t threads;
   std::vector<RowUav> uavs;
   std::vector<uint32_t> constants;
   Words body;
   std::vector<std::vector<uint32_t>> want;
};

void
GuestComputeRow(const ComputeCase &k, const RenderOps *o, std::string *extra)
{
   const Shim3DBackendOps *b = BackendOf(o);
   if (b == nullptr) {
      for (const std::vector<uint32_t> &w : k.want) {
         extra->append(WordBytes(w));
      }
      return;
   }
   Words decls = Dcl(kOpDclThreadGroup, 0, {k.threads, 1, 1});
   if (!k.constants.empty()) {
      /* cb0[n], immediately indexed: its operand token names four components, xyzw. */
      decls = SM4Cat(
         {decls, Dcl(kOpDclConstantBuffer, 0, {0x00208E46, 0, (uint32_t)k.constants.size() / 4})});
   }
   std::vector<uint32_t> sids;
   std::vector<void *> views;
   for (uint32_t u = 0; u < k.uavs.size(); u++) {
      const RowUav &r = k.uavs[u];
      uint32_t bytes = (uint32_t)r.words.size() * 4;
      uint32_t sid = QELRenderOps_DefineSurface(
         o, 0x100 | 0x8, 0, 0, r.kind == UavKind::Structured ? 0x40 : 0x20, QELTYPE_3D_INTERNAL,
         SVGA3D_BUFFER, 1, 1, 0, 0, (uint64_t)1 << 32 | bytes, 1, 1, r.stride);
      WriteBufferBytes(o, sid, r.words.data(), bytes);
      Shim3DViewDesc d = {};
      d.kind = SHIM3D_VIEW_UA;
      d.sid = sid;
      d.dimension = SHIM3D_DIM_BUFFEREX;
      d.last = UINT32_MAX;
      switch (r.kind) {
      case UavKind::Raw:
         d.format = SVGA3D_R32_TYPELESS;
         d.words[5] = bytes / 4;
         d.words[6] = 1; /* raw */
         decls = SM4Cat({decls, Dcl(kOpDclUavRaw, 0, {SlotToken(kRegUAV), u})});
         break;
      case UavKind::Structured:
         d.format = SVGA3D_BUFFER; /* structured: the stride is the surface's */
         d.words[5] = bytes / r.stride;
         decls = SM4Cat({decls, Dcl(kOpDclUavStructured, 0, {SlotToken(kRegUAV), u, r.stride})});
         break;
      case UavKind::Typed:
         d.format = SVGA3D_R32_UINT;
         d.words[5] = bytes / 4;
         decls =
            SM4Cat({decls, Dcl(kOpDclUavTyped, kDimBuffer, {SlotToken(kRegUAV), u, kReturnUint})});
         break;
      }
      sids.push_back(sid);
      views.push_back(b->DefineView(&d));
   }
   decls =
      SM4Cat({decls, Dcl(kOpDclInput, 0, {MaskToken(kRegThreadId, 0x1, 0)}), nvltest::SM4Temps(2)});
   uint32_t cb = 0;
   if (!k.constants.empty()) {
      cb = DataBuffer(o, 0x4, k.constants.data(), (uint32_t)k.constants.size() * 4);
   }
   bool made = std::find(views.begin(), views.end(), nullptr) == views.end();
   if (made && DefineGuest(b, 60, GuestProgram(nvltest::kSM4Compute, SM4Cat({decls, k.body})))) {
      SlotContext c(b);
      const uint32_t cs = SHIM3D_NUM_STAGES - 1;
      c.st->shaders[cs].id = 60;
      for (uint32_t u = 0; u < views.size(); u++) {
         c.st->computeUAViews[u] = views[u];
      }
      if (cb != 0) {
         c.st->constantBuffers[cs][0] = {(int32_t)cb, 0, (uint32_t)k.constants.size() * 4};
      }
      Shim3D_SetAllDirty(&c.dirty);
      b->Dispatch(c.cid, c.st, &c.dirty, 1, 1, 1);
      for (uint32_t u = 0; u < views.size(); u++) {
         c.st->computeUAViews[u] = nullptr;
      }
      c.st->constantBuffers[cs][0] = {-1, 0, 0};
      c.DispatchUnbound();
   }
   for (uint32_t u = 0; u < sids.size(); u++) {
      ReturnBufferBytes(o, sids[u], (uint32_t)k.uavs[u].words.size() * 4, extra);
      if (views[u] != nullptr) {
         b->DestroyView(views[u], 0);
      }
      QELRenderOps_DestroySurface(o, sids[u]);
   }
   if (cb != 0) {
      QELRenderOps_DestroySurface(o, cb);
   }
   b->DestroyShader(60);
}

/* Register operands of the compute bodies. */
SM4Operand
Tid()
{
   return DXBC_OperandSelect(DXBC_Operand(kRegThreadId), 0);
}

SM4Operand
R(uint32_t n, uint32_t c = 0)
{
   return SM4Sel(kRegTemp, n, c);
}

SM4Operand
RDst(uint32_t n, uint32_t mask = 0x1)
{
   return SM4Dst(kRegTemp, n, mask);
}

SM4Operand
U(uint32_t n, uint32_t mask = 0x1)
{
   return SM4Dst(kRegUAV, n, mask);
}

SM4Operand
USrc(uint32_t n)
{
   return SM4Src(kRegUAV, n, 0, 0, 0, 0);
}

/* Thread t's byte address 4t into r0.x and its number plus 100 into r0.y. */
Words
AddressAndValue()
{
   return SM4Cat({Inst(DXBC_InstDSS(kOpIshl, RDst(0, 0x1), Tid(), Imm4(2))),
                  Inst(DXBC_InstDSS(kOpIadd, RDst(0, 0x2), Tid(), Imm4(100)))});
}

std::vector<uint32_t>
Filled(uint32_t n, uint32_t fill = kShaderFill)
{
   return std::vector<uint32_t>(n, fill);
}

std::vector<uint32_t>
Counting(uint32_t n, uint32_t base)
{
   std::vector<uint32_t> w(n);
   for (uint32_t i = 0; i < n; i++) {
      w[i] = base + i;
   }
   return w;
}

SM4Operand
TidAll()
{
   return DXBC_OperandReplicate(DXBC_Operand(kRegThreadId), 0);
}

SM4Operand
RAll(uint32_t n, uint32_t c = 0)
{
   return DXBC_OperandReplicate(SM4Src(kRegTemp, n), c);
}

Words
StoreTyped(uint32_t u, SM4Operand at, SM4Operand value)
{
   return Inst(DXBC_InstDSS(kOpStoreUavTyped, U(u, 0xF), at, value));
}

Words
StoreStructured(uint32_t index, uint32_t offset, uint32_t value)
{
   return Inst(DXBC_InstDSSS(kOpStoreStructured, U(0), Imm4(index), Imm4(offset), Imm4(value)));
}

/* r1.x = u0's structure `index` at `offset`, stored at word `at` of u1. */
Words
LoadStructured(uint32_t index, uint32_t offset, uint32_t at)
{
   return SM4Cat({Inst(DXBC_InstDSSS(kOpLdStructured, RDst(1), Imm4(index), Imm4(offset), USrc(0))),
                  StoreTyped(1, Imm4(at), RAll(1))});
}

/* Thread t's structure t / 2 into r0.x, byte offset 4 (t & 1) into r0.y, t + 100 into r0.z. */
Words
StructureAndOffset()
{
   return SM4Cat({Inst(DXBC_InstDSS(kOpUshr, RDst(0, 0x1), Tid(), Imm4(1))),
                  Inst(DXBC_InstDSS(kOpAnd, RDst(0, 0x2), Tid(), Imm4(1))),
                  Inst(DXBC_InstDSS(kOpIshl, RDst(0, 0x2), R(0, 1), Imm4(2))),
                  Inst(DXBC_InstDSS(kOpIadd, RDst(0, 0x4), Tid(), Imm4(100)))});
}

struct GuestComputeRowDef {
   const char *name;
   ComputeCase k;
};

std::vector<GuestComputeRowDef>
GuestComputeRows()
{
   std::vector<GuestComputeRowDef> rows;
   {
      ComputeCase k{1, {{UavKind::Typed, Filled(4)}}, Counting(8, 30), {}, {}};
      SM4Operand cb = DXBC_OperandIndex0Imm(DXBC_Operand(kRegConstantBuffer), 0);
      for (uint32_t i = 0; i < 4; i++) {
         SM4Operand e = DXBC_OperandIndex1Imm(cb, i < 2 ? 0 : 1);
         k.body = SM4Cat({k.body, StoreTyped(0, Imm4(i), DXBC_OperandReplicate(e, i))});
      }
      k.want = {{30, 31, 36, 37}};
      rows.push_back({"A compute shader reads its constant buffer", k});
   }
   {
      ComputeCase k{20, {{UavKind::Raw, Filled(16)}}, {}, {}, {}};
      k.body = SM4Cat({AddressAndValue(), Inst(DXBC_InstDSS(kOpStoreRaw, U(0), R(0, 0), R(0, 1)))});
      k.want = {Counting(16, 100)};
      rows.push_back({"Raw UAV stores land up to the last word and drop past it", k});
   }
   {
      ComputeCase k{
         12, {{UavKind::Raw, Counting(8, 500)}, {UavKind::Typed, Filled(12)}}, {}, {}, {}};
      k.body = SM4Cat({AddressAndValue(), Inst(DXBC_InstDSS(kOpLdRaw, RDst(1), R(0, 0), USrc(0))),
                       StoreTyped(1, TidAll(), RAll(1))});
      std::vector<uint32_t> got = Counting(8, 500);
      got.resize(12, 0);
      k.want = {Counting(8, 500), got};
      rows.push_back({"Raw UAV loads past the last word read zero", k});
   }
   {
      /* Eight words as four structures of 8 bytes; threads 8 to 11 name structures 4 and 5. */
      ComputeCase k{12, {{UavKind::Structured, Filled(8), 8}}, {}, {}, {}};
      k.body = SM4Cat({StructureAndOffset(),
                       Inst(DXBC_InstDSSS(kOpStoreStructured, U(0), R(0, 0), R(0, 1), R(0, 2)))});
      k.want = {Counting(8, 100)};
      rows.push_back({"Structured UAV stores land up to the last structure and drop past it", k});
   }
   {
      ComputeCase k{
         1, {{UavKind::Structured, Counting(8, 500), 8}, {UavKind::Typed, Filled(3)}}, {}, {}, {}};
      k.body = SM4Cat({LoadStructured(0, 4, 0), LoadStructured(3, 4, 1), LoadStructured(4, 0, 2)});
      k.want = {Counting(8, 500), {501, 507, 0}};
      rows.push_back({"Structured UAV loads past the last structure read zero", k});
   }
   {
      /* Offsets 8 and 12 of 8-byte structures: past the stride, whatever structure follows. */
      ComputeCase k{
         1, {{UavKind::Structured, Counting(8, 500), 8}, {UavKind::Typed, Filled(2)}}, {}, {}, {}};
      k.body = SM4Cat({LoadStructured(0, 8, 0), LoadStructured(1, 12, 1), StoreStructured(0, 8, 1),
                       StoreStructured(1, 12, 2), StoreStructured(3, 4, 3)});
      std::vector<uint32_t> kept = Counting(8, 500);
      kept[7] = 3;
      k.want = {kept, {0, 0}};
      rows.push_back({"Structured UAV accesses at or past the stride read zero and drop", k});
   }
   {
      ComputeCase k{10, {{UavKind::Typed, Filled(8)}}, {}, {}, {}};
      k.body = SM4Cat({AddressAndValue(), StoreTyped(0, TidAll(), RAll(0, 1))});
      k.want = {Counting(8, 100)};
      rows.push_back({"Typed UAV stores land up to the last element and drop past it", k});
   }
   {
      ComputeCase k{
         10, {{UavKind::Typed, Counting(8, 500)}, {UavKind::Typed, Filled(10)}}, {}, {}, {}};
      k.body = SM4Cat({Inst(DXBC_InstDSS(kOpLdUavTyped, RDst(1), TidAll(), USrc(0))),
                       StoreTyped(1, TidAll(), RAll(1))});
      std::vector<uint32_t> got = Counting(8, 500);
      got.resize(10, 0);
      k.want = {Counting(8, 500), got};
      rows.push_back({"Typed UAV loads past the last element read zero", k});
   }
   return rows;
}

/* ---- Pixel shaders: samplers, interpolation, the sample index, packed inputs ------------- */

SM4Operand
ImmF4(float x, float y, float z, float w)
{
   return DXBC_ImmFloat4(x, y, z, w);
}

/* A covering triangle, its second vertex at w = 2 so that perspective shows. */
const float kGuestVertices[3][4] = {{-1, -1, 0.5f, 1}, {6, -2, 1, 2}, {-1, 3, 0.5f, 1}};

/*
 * The vertex program of the pixel rows: position through, o1 and o2 the
 * position mapped to [0, 1] as (x, y, y, x), o3 the constant 3.0.
 */
Words
GuestVertexProgram()
{
   Words body = SM4Cat({Dcl(kOpDclInput, 0, {MaskToken(kRegInput, 0xF), 0}),
                        Dcl(kOpDclOutputSiv, 0, {MaskToken(kRegOutput, 0xF), 0, kNamePosition}),
                        Dcl(kOpDclOutput, 0, {MaskToken(kRegOutput, 0xF), 1}),
                        Dcl(kOpDclOutput, 0, {MaskToken(kRegOutput, 0xF), 2}),
                        Dcl(kOpDclOutput, 0, {MaskToken(kRegOutput, 0xF), 3}),
                        Inst(DXBC_InstDS(kOpMov, SM4Dst(kRegOutput, 0), SM4Src(kRegInput, 0)))});
   for (uint32_t r = 1; r <= 2; r++) {
      body = SM4Cat({body, Inst(DXBC_InstDSSS(
                              kOpMad, SM4Dst(kRegOutput, r), SM4Src(kRegInput, 0, 0, 1, 1, 0),
                              ImmF4(0.5f, -0.5f, -0.5f, 0.5f), ImmF4(0.5f, 0.5f, 0.5f, 0.5f)))});
   }
   body = SM4Cat({body, Inst(DXBC_InstDS(kOpMov, SM4Dst(kRegOutput, 3), ImmF4(3, 3, 3, 3)))});
   Words in = {0, 0, 0xF, 0, 0};
   Words out = {0, kNamePosition, 0xF, 0, 0, 1, 0, 0xF, 0, 0, 2, 0, 0xF, 0, 0, 3, 0, 0xF, 0, 0};
   return GuestProgram(nvltest::kSM4Vertex, body, in, out);
}

/* A pixel program: its declarations and body, its input signature; it writes o0. */
Words
GuestPixelProgram(const Words &body, const Words &inputs)
{
   Words out = {0, 0, 0xF, 0, 0};
   return GuestProgram(
      nvltest::kSM4Pixel,
      SM4Cat({Dcl(kOpDclOutput, 0, {MaskToken(kRegOutput, 0xF), 0}), nvltest::SM4Temps(2), body}),
      inputs, out);
}

/* What a pixel row binds besides its programs, in the pixel stage's slots. */
struct PixelBindings {
   void *resource = nullptr;
   void *sampler = nullptr;
};

/* One draw of the covering triangle with the vertex program and `ps` into `target`. */
void
DrawGuestPixels(const RenderOps *o, const RenderOpsImageId &target, const Words &ps,
                const PixelBindings &bound)
{
   const Shim3DBackendOps *b = BackendOf(o);
   uint32_t vb = DataBuffer(o, 0x1, kGuestVertices, sizeof kGuestVertices);
   void *view = MakeTargetView(o, target.sid);
   if (view != nullptr && DefineGuest(b, 61, GuestVertexProgram()) && DefineGuest(b, 62, ps)) {
      static Shim3DElementLayout layout = {};
      nvltest::SetPositionLayout(&layout);
      SlotContext c(b);
      c.SetTriangles(&layout, vb, 61, 62, view);
      c.st->shaderResources[1][0] = bound.resource;
      c.st->samplers[1][0] = bound.sampler;
      Shim3D_SetAllDirty(&c.dirty);
      b->Draw(c.cid, c.st, &c.dirty, 3, 0);
      c.st->shaderResources[1][0] = nullptr;
      c.st->samplers[1][0] = nullptr;
      c.DrawUnbound();
   }
   if (view != nullptr) {
      DropTargetView(o, view);
   }
   b->DestroyShader(61);
   b->DestroyShader(62);
   QELRenderOps_DestroySurface(o, vb);
}

Words
DclInputPs(uint32_t interpolation, uint32_t reg, uint32_t mask)
{
   return Dcl(kOpDclInputPs, interpolation, {MaskToken(kRegInput, mask), reg});
}

/*
 * The three interpolations of one varying: v1 perspective, v2 without
 * perspective, v3 constant (the first vertex's), into red, green, blue.
 */
void
InterpolationRow(const RenderOps *o, const RenderOpsImageId &a)
{
   if (BackendOf(o) == nullptr) {
      return;
   }
   Words body =
      SM4Cat({DclInputPs(kInterpLinear, 1, 0x1), DclInputPs(kInterpNoPerspective, 2, 0x2),
              DclInputPs(kInterpConstant, 3, 0x1),
              Inst(DXBC_InstDS(kOpMov, SM4Dst(kRegOutput, 0, 0x1), SM4Sel(kRegInput, 1, 0))),
              Inst(DXBC_InstDS(kOpMov, SM4Dst(kRegOutput, 0, 0x2), SM4Sel(kRegInput, 2, 1))),
              Inst(DXBC_InstDS(kOpMov, SM4Dst(kRegOutput, 0, 0x4), SM4Sel(kRegInput, 3, 0))),
              Inst(DXBC_InstDS(kOpMov, SM4Dst(kRegOutput, 0, 0x8), ImmF4(1, 1, 1, 1)))});
   Words in = {1, 0, 0x1, 0, 0, 2, 0, 0x2, 0, 0, 3, 0, 0x1, 0, 0};
   DrawGuestPixels(o, a, GuestPixelProgram(body, in), {});
}

/*
 * SV_SampleIndex in v3.x, where the vertex program writes a user value:
 * red when the index is 0, as it is on a single-sample target.
 */
void
SampleIndexRow(const RenderOps *o, const RenderOpsImageId &a)
{
   if (BackendOf(o) == nullptr) {
      return;
   }
   Words body = SM4Cat(
      {Dcl(kOpDclInputPsSgv, kInterpConstant, {MaskToken(kRegInput, 0x1), 3, kNameSampleIndex}),
       Inst(DXBC_InstDSS(kOpIeq, RDst(0), SM4Sel(kRegInput, 3, 0), Imm4(0))),
       Inst(DXBC_InstDSS(kOpAnd, SM4Dst(kRegOutput, 0, 0x1), R(0, 0), Imm4(0x3F800000))),
       Inst(DXBC_InstDS(kOpMov, SM4Dst(kRegOutput, 0, 0xE), ImmF4(0, 0, 0.5f, 1)))});
   Words in = {3, kNameSampleIndex, 0x1, 0, 0};
   DrawGuestPixels(o, a, GuestPixelProgram(body, in), {});
}

/* A constant user value in v1.xy and SV_PrimitiveID packed after it in v1.z. */
void
PackedSystemValueRow(const RenderOps *o, const RenderOpsImageId &a)
{
   if (BackendOf(o) == nullptr) {
      return;
   }
   Words body = SM4Cat(
      {DclInputPs(kInterpConstant, 1, 0x3),
       Dcl(kOpDclInputPsSgv, kInterpConstant, {MaskToken(kRegInput, 0x4), 1, kNamePrimitiveId}),
       Inst(DXBC_InstDS(kOpMov, SM4Dst(kRegOutput, 0, 0x3), SM4Src(kRegInput, 1, 0, 1, 0, 0))),
       Inst(DXBC_InstDS(kOpUtof, RDst(0), SM4Sel(kRegInput, 1, 2))),
       Inst(DXBC_InstDSSS(kOpMad, SM4Dst(kRegOutput, 0, 0x4), R(0, 0),
                          ImmF4(0.25f, 0.25f, 0.25f, 0.25f), ImmF4(0.5f, 0.5f, 0.5f, 0.5f))),
       Inst(DXBC_InstDS(kOpMov, SM4Dst(kRegOutput, 0, 0x8), ImmF4(1, 1, 1, 1)))});
   Words in = {1, 0, 0x3, 0, 0, 1, kNamePrimitiveId, 0x4, 0, 0};
   DrawGuestPixels(o, a, GuestPixelProgram(body, in), {});
}

/* The dimensions a sampling row reads: the surface, view and declaration of each. */
struct SampledDim {
   uint32_t surfaceDim, viewDim, dclDim, w, h, depth, layers;
};
const SampledDim kSampled1D = {1, SHIM3D_DIM_TEXTURE1D, kDim1D, 4, 1, 1, 1};
const SampledDim kSampled2D = {2, SHIM3D_DIM_TEXTURE2D, kDim2D, 4, 4, 1, 1};
const SampledDim kSampled3D = {3, SHIM3D_DIM_TEXTURE3D, kDim3D, 4, 4, 4, 1};
const SampledDim kSampledCube = {4, SHIM3D_DIM_TEXTURECUBE, kDimCube, 4, 4, 1, 6};

/*
 * One texture of the dimension, every texel its own colour, sampled over
 * the target with point filtering into `a` and linear into `b` (clamped,
 * one level). The coordinates are v1 (x, y, y); a cube reads the
 * direction (2x - 1, 2y - 1, 0.5), which crosses five faces.
 */
void
SampleRow(const SampledDim &d, const RenderOps *o, const RenderOpsImageId &a,
          const RenderOpsImageId &b2)
{
   const Shim3DBackendOps *b = BackendOf(o);
   if (b == nullptr) {
      return;
   }
   uint32_t sid =
      QELRenderOps_DefineSurface(o, 0x8, 0, d.surfaceDim, 0, QELTYPE_3D_INTERNAL, kFormat, 1, 1, 0,
                                 0, (uint64_t)d.h << 32 | d.w, d.depth, d.layers, 0);
   for (uint32_t layer = 0; layer < d.layers; layer++) {
      std::vector<uint8_t> px((size_t)d.w * d.h * d.depth * 4);
      for (size_t i = 0; i < px.size() / 4; i++) {
         uint32_t n = (uint32_t)i + 16 * layer;
         px[4 * i + 0] = (uint8_t)(n * 53);
         px[4 * i + 1] = (uint8_t)(n * 97 + 40);
         px[4 * i + 2] = (uint8_t)(255 - n * 29);
         px[4 * i + 3] = 255;
      }
      SVGA3dSurfaceImage img = Image(&px, d.w, d.h, d.depth);
      RenderOpsImageId id = {sid, layer, 0};
      SVGA3dCopyBox box = {0, 0, 0, d.w, d.h, d.depth, 0, 0, 0};
      o->WriteImage(&img, &id, 0, &box);
   }
   Shim3DViewDesc vd = {};
   vd.kind = SHIM3D_VIEW_SR;
   vd.sid = sid;
   vd.format = kFormat;
   vd.dimension = d.viewDim;
   vd.words[1] = 1;
   vd.words[3] = d.layers;
   vd.last = UINT32_MAX;
   PixelBindings bound;
   bound.resource = b->DefineView(&vd);
   SM4Operand coord = SM4Src(kRegInput, 1, 0, 1, 2, 2);
   Words where;
   if (d.dclDim == kDimCube) {
      where = Inst(DXBC_InstDSSS(kOpMad, RDst(1, 0x7), SM4Src(kRegInput, 1, 0, 1, 0, 0),
                                 ImmF4(2, 2, 0, 0), ImmF4(-1, -1, 0.5f, 0)));
      coord = SM4Src(kRegTemp, 1);
   }
   Words body = SM4Cat(
      {Dcl(kOpDclResource, d.dclDim, {SlotToken(kRegResource), 0, kReturnFloat}),
       Dcl(kOpDclSampler, 0, {SlotToken(kRegSampler), 0}), DclInputPs(kInterpLinear, 1, 0x7), where,
       Inst(DXBC_InstDSSS(kOpSample, SM4Dst(kRegOutput, 0), coord, SM4Src(kRegResource, 0),
                          nvltest::SM4Slot(kRegSampler, 0)))});
   Words ps = GuestPixelProgram(body, {1, 0, 0x7, 0, 0});
   for (uint8_t filter : {1, 2}) {
      Shim3DSamplerDesc sd = {};
      sd.addressU = sd.addressV = sd.addressW = 3; /* clamp */
      sd.magFilter = sd.minFilter = filter;
      sd.maxLOD = 13.0f;
      sd.maxAnisotropy = 1;
      bound.sampler = b->DefineSampler(&sd);
      if (bound.resource != nullptr && bound.sampler != nullptr) {
         DrawGuestPixels(o, filter == 1 ? a : b2, ps, bound);
      }
      if (bound.sampler != nullptr) {
         b->DestroySampler(bound.sampler);
      }
   }
   if (bound.resource != nullptr) {
      b->DestroyView(bound.resource, 0);
   }
   QELRenderOps_DestroySurface(o, sid);
}

/* ---- Render-target layers --------------------------------------------------------------- */

enum : uint32_t { kLayers = 4, kLayerSize = 8 };

/* Layer i of the target, all of it: red 51i, green 255 - 51i, opaque, as B, G, R, A bytes. */
std::string
LayersReference()
{
   std::string out;
   for (uint32_t i = 0; i < kLayers; i++) {
      for (uint32_t p = 0; p < kLayerSize * kLayerSize; p++) {
         const char px[4] = {0, (char)(255 - 51 * i), (char)(51 * i), (char)255};
         out.append(px, 4);
      }
   }
   return out;
}

/*
 * Four instances of the covering triangle into a four-layer target, each
 * routed by its vertex program to the layer of its instance id
 * (SV_RenderTargetArrayIndex from SV_InstanceID) in a colour of its own.
 */
void
LayersRow(const RenderOps *o, std::string *extra)
{
   const Shim3DBackendOps *b = BackendOf(o);
   if (b == nullptr) {
      extra->append(LayersReference());
      return;
   }
   uint32_t sid =
      QELRenderOps_DefineSurface(o, 0x28, 0, 2, 0, QELTYPE_3D_INTERNAL, kFormat, 1, 1, 0, 0,
                                 (uint64_t)kLayerSize << 32 | kLayerSize, 1, kLayers, 0);
   std::vector<uint8_t> fill((size_t)kLayerSize * kLayerSize * 4, 0xCD);
   SVGA3dCopyBox box = {0, 0, 0, kLayerSize, kLayerSize, 1, 0, 0, 0};
   for (uint32_t i = 0; i < kLayers; i++) {
      SVGA3dSurfaceImage img = Image(&fill, kLayerSize, kLayerSize);
      RenderOpsImageId id = {sid, i, 0};
      o->WriteImage(&img, &id, 0, &box);
   }
   Shim3DViewDesc d = nvltest::ViewDesc2D(SHIM3D_VIEW_RT, sid, kFormat);
   d.words[3] = kLayers;
   void *view = b->DefineView(&d);
   Words vs = GuestProgram(
      nvltest::kSM4Vertex,
      SM4Cat({Dcl(kOpDclInput, 0, {MaskToken(kRegInput, 0xF), 0}),
              Dcl(kOpDclInputSgv, 0, {MaskToken(kRegInput, 0x1), 1, kNameInstanceId}),
              Dcl(kOpDclOutputSiv, 0, {MaskToken(kRegOutput, 0xF), 0, kNamePosition}),
              Dcl(kOpDclOutputSiv, 0, {MaskToken(kRegOutput, 0x1), 1, kNameRenderTargetArrayIndex}),
              Dcl(kOpDclOutput, 0, {MaskToken(kRegOutput, 0xF), 2}), nvltest::SM4Temps(1),
              Inst(DXBC_InstDS(kOpMov, SM4Dst(kRegOutput, 0), SM4Src(kRegInput, 0))),
              Inst(DXBC_InstDS(kOpMov, SM4Dst(kRegOutput, 1, 0x1), SM4Sel(kRegInput, 1, 0))),
              Inst(DXBC_InstDS(kOpUtof, RDst(0), SM4Sel(kRegInput, 1, 0))),
              Inst(DXBC_InstDSSS(kOpMad, SM4Dst(kRegOutput, 2), RAll(0), ImmF4(0.2f, -0.2f, 0, 0),
                                 ImmF4(0, 1, 0, 1)))}),
      {0, 0, 0xF, 0, 0, 1, kNameInstanceId, 0x1, 0, 0},
      {0, kNamePosition, 0xF, 0, 0, 1, kNameRenderTargetArrayIndex, 0x1, 0, 0, 2, 0, 0xF, 0, 0});
   Words ps = GuestPixelProgram(
      SM4Cat({DclInputPs(kInterpConstant, 2, 0xF),
              Inst(DXBC_InstDS(kOpMov, SM4Dst(kRegOutput, 0), SM4Src(kRegInput, 2)))}),
      {2, 0, 0xF, 0, 0});
   uint32_t vb = DataBuffer(o, 0x1, kGuestVertices, sizeof kGuestVertices);
   if (view != nullptr && DefineGuest(b, 63, vs) && DefineGuest(b, 64, ps)) {
      static Shim3DElementLayout layout = {};
      nvltest::SetPositionLayout(&layout);
      SlotContext c(b);
      c.SetTriangles(&layout, vb, 63, 64, view);
      c.st->viewports[0] = {0, 0, (float)kLayerSize, (float)kLayerSize, 0, 1};
      Shim3D_SetAllDirty(&c.dirty);
      b->DrawInstanced(c.cid, c.st, &c.dirty, 3, kLayers, 0, 0);
      c.DrawUnbound();
   }
   for (uint32_t i = 0; i < kLayers; i++) {
      std::vector<uint8_t> px(fill.size(), 0xEE);
      SVGA3dSurfaceImage img = Image(&px, kLayerSize, kLayerSize);
      RenderOpsImageId id = {sid, i, 0};
      o->ReadImage(&id, &img, &box);
      extra->append(reinterpret_cast<const char *>(px.data()), px.size());
   }
   if (view != nullptr) {
      b->DestroyView(view, 0);
   }
   b->DestroyShader(63);
   b->DestroyShader(64);
   QELRenderOps_DestroySurface(o, vb);
   QELRenderOps_DestroySurface(o, sid);
}

const std::vector<Row> &
GuestShaderRows()
{
   static const std::vector<Row> rows = [] {
      std::vector<Row> v;
      for (const GuestComputeRowDef &d : GuestComputeRows()) {
         ComputeCase k = d.k;
         v.push_back({d.name, 0,
                      [k](const RenderOps *o, const RenderOpsImageId &, const RenderOpsImageId &,
                          std::string *extra) { GuestComputeRow(k, o, extra); },
                      false});
      }
      /* The rasteriser's arithmetic is the reference here: Vulkan must store what GL stores. */
      auto gl = [](const char *name, std::function<void(const RenderOps *, const RenderOpsImageId &,
                                                        const RenderOpsImageId &)>
                                        f) {
         return Row{name,
                    0,
                    [f](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &b,
                        std::string *) { f(o, a, b); },
                    true,
                    true,
                    true,
                    1};
      };
      v.push_back(gl("Perspective, linear and constant interpolation of one varying",
                     [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &) {
                        InterpolationRow(o, a);
                     }));
      const std::pair<const char *, const SampledDim *> sampled[] = {
         {"A 1D texture sampled with point and linear filtering", &kSampled1D},
         {"A 2D texture sampled with point and linear filtering", &kSampled2D},
         {"A 3D texture sampled with point and linear filtering", &kSampled3D},
         {"A cube texture sampled with point and linear filtering", &kSampledCube},
      };
      for (const auto &s : sampled) {
         const SampledDim *d = s.second;
         v.push_back(gl(s.first, [d](const RenderOps *o, const RenderOpsImageId &a,
                                     const RenderOpsImageId &b) { SampleRow(*d, o, a, b); }));
      }
      v.push_back({"Instances routed to render-target layers by SV_RenderTargetArrayIndex", 0,
                   [](const RenderOps *o, const RenderOpsImageId &, const RenderOpsImageId &,
                      std::string *extra) { LayersRow(o, extra); },
                   false});
      v.push_back(gl("SV_SampleIndex on a single-sample target is 0",
                     [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &) {
                        SampleIndexRow(o, a);
                     }));
      v.push_back(gl("SV_PrimitiveID packed after a user value in one input register",
                     [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &) {
                        PackedSystemValueRow(o, a);
                     }));
      return v;
   }();
   return rows;
}

/* Every row on the installed renderer: two surfaces written, the row, both read back. */
std::string
RunRows(const RenderOps *ops)
{
   std::string out;
   SVGA3dCopyBox whole = { 0, 0, 0, kW, kH, 1, 0, 0, 0 };
   for (const Row &row : Rows()) {
      uint32_t sids[2];
      for (int i = 0; i < 2; i++) {
         sids[i] = QELRenderOps_DefineSurface(ops, 0x28, 0, 2, 0, QELTYPE_3D_INTERNAL, kFormat, 1,
                                              1, 0, 0, (uint64_t)kH << 32 | kW, 1, 1, 0);
         std::vector<uint8_t> px = Picture(11 + i);
         SVGA3dSurfaceImage img = Image(&px);
         RenderOpsImageId id = { sids[i], 0, 0 };
         ops->WriteImage(&img, &id, 0, &whole);
      }
      RenderOpsImageId a = { sids[0], 0, 0 }, b = { sids[1], 0, 0 };
      std::string extra;
      if ((ops != &vkrRenderOps || row.vulkan) && (ops != &glRenderOps || row.gl)) {
         row.op(ops, a, b, &extra);
      }
      out.append(std::to_string(extra.size()) + ":" + extra);
      for (uint32_t sid : sids) {
         std::vector<uint8_t> px((size_t)kW * kH * 4, 0xCD);
         SVGA3dSurfaceImage img = Image(&px);
         RenderOpsImageId id = { sid, 0, 0 };
         ops->ReadImage(&id, &img, &whole);
         out.append(reinterpret_cast<const char *>(px.data()), px.size());
         QELRenderOps_DestroySurface(ops, sid);
      }
   }
   return out;
}

enum Which { kCpu, kGL, kVulkan };

/* The child's whole life: start one renderer, run the rows, write the bytes; 0 on success. */
int
RunChild(Which which, const std::string &outPath)
{
   LogLines *log = LogLines::Install();
   gChildLog = log;
   std::string bytes;
   nvltest::Xvfb xvfb;
   RenderOpsCaps caps = {};
   const RenderOps *ops = nullptr;
   if (which == kVulkan) {
      nvltest::StartVkTestBase();
      if (!Preference_InitWithoutUserFiles()) {
         return 2;
      }
      nvltest::ResetVkConfig();
      XConnection_Init();
      ops = &vkrRenderOps;
   } else {
      nvltest::StartQELBase();
      nvltest::ResetQELConfig();
      if (!Preference_InitWithoutUserFiles()) {
         return 2;
      }
      if (which == kGL) {
         /* Mesa's software rasteriser, on the test's own server only. */
         QELXlib_Init();
         setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
         unsetenv("DISPLAY");
         XConnection_Init();
         xvfb.extraArgs.push_back("-noreset");
         if (!xvfb.Start()) {
            return 3;
         }
         Preference_SetFromString(("qel.x.displayStringOverride=" + xvfb.name).c_str(), true);
         Preference_SetFromString("qel.gl.allowUnsupportedDrivers=TRUE", true);
         qelGlobals.configLoaded = false;
         QELConfig_Load();
         ops = &glRenderOps;
      } else {
         ops = &qelBasicOps;
      }
   }
   QELRenderOps_PowerOn();
   QELRenderOps_Set(ops);
   if (!ops->StartRenderer(&caps)) {
      fprintf(stderr, "start failed:\n%s", log->Text().c_str());
      return 4;
   }
   bytes = RunRows(ops);
   ops->StopRenderer();
   QELRenderOps_Clear();
   QELRenderOps_PowerOff();
   if (which == kVulkan && !nvltest::ValidationFindings().empty()) {
      for (const std::string &f : nvltest::ValidationFindings()) {
         fprintf(stderr, "%s\n", f.c_str());
      }
      return 5;
   }
   nvltest::WriteFile(outPath, bytes);
   return 0;
}

std::string
RunInChild(Which which, const nvltest::TempDir &dir)
{
   std::string path = dir.Join("out" + std::to_string((int)which));
   fflush(nullptr);
   pid_t pid = fork();
   if (pid == 0) {
      _exit(RunChild(which, path));
   }
   int status = 0;
   waitpid(pid, &status, 0);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "renderer " << (int)which << " status " << status;
   return nvltest::ReadFile(path);
}

struct RowResult {
   std::string extra;
   std::string surfaces[2];
};

/* A child's bytes, row by row: "<length>:" and what the row returned, then both surfaces. */
std::vector<RowResult>
ParseRows(const std::string &bytes)
{
   const size_t surfaceBytes = (size_t)kW * kH * 4;
   std::vector<RowResult> rows;
   size_t at = 0;
   while (at < bytes.size()) {
      size_t colon = bytes.find(':', at);
      if (colon == std::string::npos) {
         break;
      }
      size_t n = std::stoul(bytes.substr(at, colon - at));
      RowResult r;
      r.extra = bytes.substr(colon + 1, n);
      at = colon + 1 + n;
      for (std::string &surface : r.surfaces) {
         surface = bytes.substr(at, surfaceBytes);
         at += surfaceBytes;
      }
      rows.push_back(r);
   }
   return rows;
}

/* What a row returned: its own surfaces' bytes within the row's tolerance, the rest exactly. */
bool
ExtraAgrees(const std::string &got, const std::string &want, uint32_t tolerance)
{
   if (got.size() != want.size()) {
      return false;
   }
   for (size_t k = 0; k < got.size(); k++) {
      int d = (uint8_t)got[k] - (uint8_t)want[k];
      if ((uint32_t)(d < 0 ? -d : d) > tolerance) {
         return false;
      }
   }
   return true;
}

/* Where two results first differ, as the 32-bit words there; empty when they agree in size. */
std::string
FirstWordApart(const std::string &got, const std::string &want)
{
   if (got.size() != want.size()) {
      return ", " + std::to_string(got.size()) + " bytes for " + std::to_string(want.size());
   }
   for (size_t k = 0; k + 4 <= got.size(); k += 4) {
      uint32_t g, w;
      memcpy(&g, &got[k], 4);
      memcpy(&w, &want[k], 4);
      if (g != w) {
         char text[96];
         snprintf(text, sizeof text, ", first at byte %zu: 0x%08x for 0x%08x", k, g, w);
         return text;
      }
   }
   return "";
}

TEST(RenderDifferential, CpuGLAndVulkanAgreeOnEveryRow)
{
   nvltest::TempDir dir;
   const char *names[] = { "CPU", "GL", "Vulkan" };
   std::vector<RowResult> results[3];
   for (int r = kCpu; r <= kVulkan; r++) {
      results[r] = ParseRows(RunInChild((Which)r, dir));
      ASSERT_EQ(results[r].size(), Rows().size()) << names[r];
   }
   const size_t surfaceBytes = (size_t)kW * kH * 4;
   for (size_t i = 0; i < Rows().size(); i++) {
      const Row &row = Rows()[i];
      const RowResult &cpu = results[row.reference][i];
      /* Every row changes something, so that agreeing is not agreeing on nothing. */
      if (row.surfaces) {
         bool changed = false;
         for (int s = 0; s < 2; s++) {
            std::vector<uint8_t> px = Picture(11 + s);
            changed = changed || cpu.surfaces[s] != std::string(px.begin(), px.end());
         }
         EXPECT_TRUE(changed) << row.name;
      } else {
         EXPECT_FALSE(cpu.extra.empty()) << row.name;
      }
      for (int r = kGL; r <= kVulkan; r++) {
         if ((r == kVulkan && !row.vulkan) || (r == kGL && !row.gl) || r == row.reference) {
            continue;
         }
         const RowResult &got = results[r][i];
         EXPECT_TRUE(ExtraAgrees(got.extra, cpu.extra, row.tolerance))
            << row.name << ": what " << names[r] << " returned"
            << (got.extra.size() < 8 ? " (" + got.extra + " for " + cpu.extra + ")" : "")
            << FirstWordApart(got.extra, cpu.extra);
         for (int s = 0; s < 2 && row.surfaces; s++) {
            uint32_t worst = 0;
            size_t firstBad = SIZE_MAX;
            for (size_t k = 0; k < surfaceBytes; k++) {
               int d = (uint8_t)got.surfaces[s][k] - (uint8_t)cpu.surfaces[s][k];
               uint32_t ad = (uint32_t)(d < 0 ? -d : d);
               if (ad > row.tolerance && firstBad == SIZE_MAX) {
                  firstBad = k;
               }
               worst = ad > worst ? ad : worst;
            }
            EXPECT_EQ(firstBad, SIZE_MAX)
               << row.name << ": " << names[r] << " against " << names[row.reference]
               << ", surface " << s << ", texel " << (firstBad / 4) % kW << ","
               << (firstBad / 4) / kW << ", worst step " << worst;
         }
      }
   }
}

}  // namespace
