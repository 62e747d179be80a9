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
#include "shim3D.h"
#include "svga3dSurface.h"
#include "urgoText.h"
#include "testSupport.h"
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
};

std::vector<uint8_t> Picture(uint32_t seed);
SVGA3dSurfaceImage Image(std::vector<uint8_t> *px);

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
   const Shim3DBackendOps *b = o == &vkrRenderOps ? &vkrBackendOps
                               : o == &glRenderOps ? &glShim3DBackendOps
                                                   : nullptr;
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
   Shim3DViewDesc d = {};
   d.kind = SHIM3D_VIEW_RT;
   d.sid = a.sid;
   d.format = kFormat;
   d.dimension = SHIM3D_DIM_TEXTURE2D;
   d.words[1] = 1;
   d.words[3] = 1;
   d.last = UINT32_MAX;
   /* The GL renderer makes its views itself: its table has no define slot. */
   void *view = b == &vkrBackendOps
                   ? b->DefineView(&d)
                   : GLTextureView_CreateEx(GLVIEW_TYPE_RT, a.sid, kFormat, GLVIEW_DIM_2D, 0, 1,
                                            0, 1, 0, 0, 0, 0, 0, 0, 0);
   if (view == nullptr) {
      return;   /* the surfaces then stay as they were and the row fails */
   }
   if (box != nullptr) {
      b->ClearRenderTargetViewRegion(cid, &state, &dirty, view, box, colour);
   } else {
      b->ClearRenderTargetView(cid, &state, &dirty, view, colour);
   }
   if (b == &vkrBackendOps) {
      b->DestroyView(view, 0);
   } else {
      GLTextureView_Destroy(static_cast<GLTextureView *>(view));
   }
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
                   kBlendAdd };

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
   const Shim3DBackendOps *b = o == &vkrRenderOps ? &vkrBackendOps
                               : o == &glRenderOps ? &glShim3DBackendOps
                                                   : nullptr;
   SVGA3dCopyBox whole = { 0, 0, 0, kW, kH, 1, 0, 0, 0 };
   if (b == nullptr) {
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
   uint32_t vb = QELRenderOps_DefineSurface(o, 0x1, 0, 0, 0, QELTYPE_3D_INTERNAL, SVGA3D_BUFFER,
                                            1, 1, 0, 0, (uint64_t)1 << 32 | sizeof vertices, 1,
                                            1, 0);
   SVGA3dSurfaceImage vimg = {};
   vimg.format = SVGA3D_BUFFER;
   vimg.size = { (uint32_t)sizeof vertices, 1, 1 };
   vimg.rowPitch = sizeof vertices;
   vimg.slicePitch = sizeof vertices;
   vimg.data = vertices;
   RenderOpsImageId vid = { vb, 0, 0 };
   SVGA3dCopyBox vbox = { 0, 0, 0, (uint32_t)sizeof vertices, 1, 1, 0, 0, 0 };
   o->WriteImage(&vimg, &vid, 0, &vbox);
   /* Indices {9, 0, 2, 1, 9} drawn from offset 2 and index 1: the triangle the other way round. */
   uint16_t indices[5] = { 9, 9, 0, 2, 1 };
   uint32_t ib = QELRenderOps_DefineSurface(o, 0x2, 0, 0, 0, QELTYPE_3D_INTERNAL, SVGA3D_BUFFER,
                                            1, 1, 0, 0, (uint64_t)1 << 32 | sizeof indices, 1,
                                            1, 0);
   vimg.size = { (uint32_t)sizeof indices, 1, 1 };
   vimg.rowPitch = vimg.slicePitch = sizeof indices;
   vimg.data = indices;
   RenderOpsImageId iid = { ib, 0, 0 };
   SVGA3dCopyBox ibox = { 0, 0, 0, (uint32_t)sizeof indices, 1, 1, 0, 0, 0 };
   o->WriteImage(&vimg, &iid, 0, &ibox);

   const char *texts[3] = { "VERT\nDCL IN[0], POSITION\nDCL OUT[0], POSITION\n"
                            "0: MOV OUT[0], IN[0]\n1: RET\n",
                            "FRAG\nDCL OUT[0], COLOR\nIMM FLT32 {1, 0, 0, 1}\n"
                            "0: MOV OUT[0], IMM[0]\n1: RET\n",
                            "FRAG\nDCL OUT[0], COLOR\nIMM FLT32 {0, 1, 0, 1}\n"
                            "0: MOV OUT[0], IMM[0]\n1: RET\n" };
   for (uint32_t i = 0; i < 3; i++) {
      uint32_t *w = UrgoText_ToProgram(texts[i], nullptr);
      if (w == nullptr) {
         return;
      }
      b->DefineShaderURGO(w[1] & 0xF, 40 + i, w, nullptr);
      UrgoProgram_Free(w);
   }
   static Shim3DElementLayout layout = {};
   layout.elements[0] = { 0, 0, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 0 };
   layout.slotMask = 1;
   layout.count = 1;
   layout.highestRegister = 0;
   layout.definedByGuest = 1;

   Shim3DViewDesc d = {};
   d.kind = SHIM3D_VIEW_RT;
   d.sid = a.sid;
   d.format = kFormat;
   d.dimension = SHIM3D_DIM_TEXTURE2D;
   d.words[1] = 1;
   d.words[3] = 1;
   d.last = UINT32_MAX;
   void *view = b == &vkrBackendOps
                   ? b->DefineView(&d)
                   : GLTextureView_CreateEx(GLVIEW_TYPE_RT, a.sid, kFormat, GLVIEW_DIM_2D, 0, 1,
                                            0, 1, 0, 0, 0, 0, 0, 0, 0);
   if (view != nullptr) {
      std::unique_ptr<Shim3DState> state(new Shim3DState());
      Shim3DDirtyState dirty;
      Shim3D_InitState(state.get(), &dirty);
      uint32_t cid = (uint32_t)b->CreateContext(0);
      Shim3DState *st = state.get();
      st->viewports[0] = { 0, 0, (float)kW, (float)kH, 0, 1 };
      st->shaders[0].id = 40;
      st->shaders[1].id = 41;
      st->elementLayout = &layout;
      st->vertexBuffers[0] = { (int32_t)vb, 16, 0, 0 };
      st->renderTargets[0] = view;
      st->topology = 1;
      st->rs.fillMode = 3;
      st->rs.cullMode = 1;
      st->rs.frontWinding = 1;
      st->rs.depthClipEnable = 1;
      st->rs.lineWidth = 1.0f;
      st->rs.multiSampleMask = UINT32_MAX;
      st->rs.pixelAtHalfInteger = 1;
      uint32_t ds = 0;
      void *dsView = nullptr;
      void *blend = nullptr;
      if (variant == kDepthTested) {
         ds = QELRenderOps_DefineSurface(o, 0x40, 0, 2, 0, QELTYPE_3D_INTERNAL, SVGA3D_D32_FLOAT,
                                         1, 1, 0, 0, (uint64_t)kH << 32 | kW, 1, 1, 0);
         Shim3DViewDesc dd = d;
         dd.kind = SHIM3D_VIEW_DS;
         dd.sid = ds;
         dd.format = SVGA3D_D32_FLOAT;
         dsView = b == &vkrBackendOps
                     ? b->DefineView(&dd)
                     : GLTextureView_CreateEx(GLVIEW_TYPE_DS, ds, SVGA3D_D32_FLOAT, GLVIEW_DIM_2D,
                                              0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0);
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
      /* Unbound before they go, as the guest's unbinding would. */
      st->renderTargets[0] = nullptr;
      st->shaders[0].id = st->shaders[1].id = -1;
      st->vertexBuffers[0].surfaceId = -1;
      st->depthStencil = nullptr;
      st->blendState = nullptr;
      Shim3D_SetAllDirty(&dirty);
      b->Draw(cid, st, &dirty, 0, 0);
      if (dsView != nullptr) {
         if (b == &vkrBackendOps) {
            b->DestroyView(dsView, 0);
         } else {
            GLTextureView_Destroy(static_cast<GLTextureView *>(dsView));
         }
      }
      if (ds != 0) {
         QELRenderOps_DestroySurface(o, ds);
      }
      if (blend != nullptr) {
         b->DestroyBlendState(blend, 0);
      }
      if (b == &vkrBackendOps) {
         b->DestroyView(view, 0);
      } else {
         GLTextureView_Destroy(static_cast<GLTextureView *>(view));
      }
      b->DestroyContext(cid);
   }
   b->DestroyShader(40);
   b->DestroyShader(41);
   b->DestroyShader(42);
   QELRenderOps_DestroySurface(o, vb);
   QELRenderOps_DestroySurface(o, ib);
}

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
      /* The GL renderer's depth-tested draw through its backend leaves the far triangle over the near one. */
      { "Draws with a depth test", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &,
           std::string *) { DrawRow(kDepthTested, o, a); },
        true, true, false },
      { "Draw blended one plus one", 0,
        [](const RenderOps *o, const RenderOpsImageId &a, const RenderOpsImageId &,
           std::string *) { DrawRow(kBlendAdd, o, a); } },
      /* The GL table's map comes from the GPU, the CPU renderer's from the damage region. */
      { "GetChangeMap of four changed blocks", 0, ChangeMapRow, false, true, false },
   };
   return rows;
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
Image(std::vector<uint8_t> *px)
{
   SVGA3dSurfaceImage img = {};
   img.format = (SVGA3dSurfaceFormat)kFormat;
   img.size = { kW, kH, 1 };
   img.rowPitch = kW * 4;
   img.slicePitch = kW * kH * 4;
   img.data = px->data();
   return img;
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
      const RowResult &cpu = results[kCpu][i];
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
         if ((r == kVulkan && !row.vulkan) || (r == kGL && !row.gl)) {
            continue;
         }
         const RowResult &got = results[r][i];
         EXPECT_TRUE(got.extra == cpu.extra) << row.name << ": what " << names[r] << " returned";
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
               << row.name << ": " << names[r] << " against the CPU, surface " << s
               << ", texel " << (firstBad / 4) % kW << "," << (firstBad / 4) / kW
               << ", worst step " << worst;
         }
      }
   }
}

}  // namespace
