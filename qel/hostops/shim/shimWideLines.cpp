/*
 * shimWideLines.cpp --
 *
 *    Lines wider than the backend draws, and wireframe triangles drawn with
 *    them: for one draw a geometry program that turns each line into a
 *    quad takes the geometry stage, fed by a 16-byte constant buffer of
 *    width factor and viewport size. The variants are generated per vertex
 *    program from the output list recorded when the program was defined.
 *    Runs on the renderer's render thread around every DX and legacy draw.
 */
#include "shimInt.h"

#include <math.h>
#include <string.h>

#include "log.h"
#include "qel.h"
#include "qelMemMgr.h"
#include "svga3dSurface.h"
#include "urgoShaders.h"

namespace {

const uint32_t kInitialRecords = 512;
// Vertex programs with ids from this value up are not recorded, so draws that use them keep the
// backend's own line width.
const uint32_t kMaxRecords = 16384;
const uint32_t kNoSurface = 0xFFFFFFFFu;

/*
 * A vertex program's record: four variant ids (-1 until generated;
 * index bit 0 smooth, bit 1 triangle input), the output count, then the
 * outputs as (register, semantic, index, mask), the position last.
 */
struct WideLineRecord {
   int16_t variants[4];
   uint8_t count;
   uint8_t pad[3];
   /* count output entries follow the header */
};

// The entries begin right behind the 12-byte header, so entry k sits at byte 12 + 4 * k. This
// holds only for records allocated with room for count entries: 5 outputs take 32 bytes.
uint8_t (*WideLinesOutputs(WideLineRecord *rec))[4]
{
   return (uint8_t(*)[4])((uint8_t *)rec + sizeof *rec);
}

// One set of data serves all contexts, including the single constant buffer surface. While active
// is false there are no records and draws pass through unchanged.
struct WideLineGlobals {
   bool active;
   bool loggedUnsupported;
   float aliasedThreshold;
   float smoothThreshold;
   WideLineRecord **records;
   uint32_t recordCount;
   uint32_t surface;
   float lastA, lastU, lastV;
   bool uploaded;
};

WideLineGlobals W;

enum {
   TOPO_TRIANGLELIST = 1,
   TOPO_LINELIST = 3,
   TOPO_LINESTRIP = 4,
   TOPO_TRIANGLESTRIP = 5,
   TOPO_TRIANGLEFAN = 6,
};

// Returns null for -1, for an id past the end of the array and for a program with no recorded
// outputs. Callers take all three to mean that no wide lines are possible.
WideLineRecord *
WideLinesRecord(int32_t id)
{
   if (id < 0 || (uint32_t)id >= W.recordCount) {
      return NULL;
   }
   return W.records[id];
}

// Creates the constant buffer at the first draw that needs it. On failure W.surface still says
// none, so the draw goes ahead without wide lines and the next one tries again.
bool
WideLinesEnsureSurface(void)
{
   if (W.surface != kNoSurface) {
      return true;
   }
   uint32_t sid = QELRenderOps_DefineSurface(ShimRenderOps(), SHIM3D_BIND_CB, 2,
                                             SHIM3D_DIM_BUFFER, 0, QELTYPE_3D_INTERNAL,
                                             SVGA3D_BUFFER, 1, 1, 0, 0,
                                             (uint64_t)1 << 32 | 16u, 1, 1, 0);
   if (sid > SHIM3D_MAX_SURFACE_ID || !ShimSurfaceDefined(sid)) {
      return false;
   }
   W.surface = sid;
   // A new surface has none of our values in it, so the next draw must upload whatever was sent
   // before.
   W.uploaded = false;
   Log_Info("ShimWideLines: Created QELSurfaceID: %u.\n", sid);
   return true;
}

void
WideLinesUpload(const float constant[4])
{
   SVGA3dSurfaceImage host = {};
   host.format = SVGA3D_BUFFER;
   host.size = {16, 1, 1};
   host.rowPitch = 16;
   host.slicePitch = 16;
   host.data = (void *)constant;
   RenderOpsImageId image = {W.surface, 0, 0};
   SVGA3dCopyBox box = {0, 0, 0, 16, 1, 1, 0, 0, 0};
   QELRenderOps_WriteImageDiscard(ShimRenderOps(), &host, &image, RENDEROPS_MAP_WRITE, &box);
}

} // namespace

void
Shim3D_WideLinesInit(void)
{
   memset(&W, 0, sizeof W);
   W.surface = kNoSurface;
   const Shim3DCaps *caps = Shim3D_Caps();
   // Stays off when the setting is off or the backend draws aliased lines of width 10 or more
   // itself. Written as a negated comparison, the test also stays off for a NaN limit.
   if (!qelGlobals.config.qel_shim_wideLines || !(caps->maxAliasedLineWidth < 10.0f)) {
      return;
   }
   // The threshold is the backend's limit, but at least just under 1.5, so that a width of exactly
   // 1.5 still passes the "greater than" test. The smooth limit does the same at 3.
   W.aliasedThreshold = caps->maxAliasedLineWidth > 1.4999999f ? caps->maxAliasedLineWidth
                                                                 : 1.4999999f;
   W.smoothThreshold = caps->maxSmoothLineWidth > 2.9999998f ? caps->maxSmoothLineWidth
                                                               : 2.9999998f;
   W.records = (WideLineRecord **)QELMemMgr_Calloc(QELMemKind_Shim3D, kInitialRecords,
                                                   sizeof *W.records);
   W.recordCount = kInitialRecords;
   W.active = true;
}

void
Shim3D_WideLinesExit(void)
{
   if (W.records != NULL) {
      for (uint32_t i = 0; i < W.recordCount; i++) {
         QELMemMgr_Free(QELMemKind_Shim3D, W.records[i]);
      }
      QELMemMgr_Free(QELMemKind_Shim3D, W.records);
   }
   if (W.surface != kNoSurface && ShimSurfaceDefined(W.surface)) {
      QELRenderOps_DestroySurface(ShimRenderOps(), W.surface);
   }
   memset(&W, 0, sizeof W);
   // The memset leaves 0, which could be a real surface id, so "none" is written again. A second
   // call then finds nothing to release.
   W.surface = kNoSurface;
}

bool
Shim3D_WideLinesActive(void)
{
   return W.active;
}

void
Shim3D_WideLinesRecordOutputs(const UrgoEmitContext *builder, uint32_t id)
{
   if (!W.active || id >= kMaxRecords) {
      return;
   }
   uint32_t count = UrgoEmit_OutputCount(builder);
   // The record keeps its count in eight bits, so a program with more than 255 outputs goes
   // unrecorded, as does one with none.
   if (count == 0 || count > 255) {
      return;
   }
   size_t bytes = sizeof(WideLineRecord) + 4 * (size_t)count;
   WideLineRecord *rec = (WideLineRecord *)QELMemMgr_Calloc(QELMemKind_Shim3D, 1, bytes);
   if (!UrgoEmit_GetOutputs(builder, WideLinesOutputs(rec), count)) {
      QELMemMgr_Free(QELMemKind_Shim3D, rec);
      return;
   }
   if (id >= W.recordCount) {
      // Grows to one and a half times the id, capped at kMaxRecords: id 512 gives 768 slots, and
      // id 12000 gives 16384.
      uint32_t size = 3 * id > 32769 ? kMaxRecords : (3 * id) / 2;
      if (size <= id) {
         size = id + 1;
      }
      W.records = (WideLineRecord **)QELMemMgr_Realloc(QELMemKind_Shim3D, W.records,
                                                       (size_t)size * sizeof *W.records);
      // The reallocated tail has undefined contents. It is zeroed because a null slot is what
      // marks a program without a record.
      memset(W.records + W.recordCount, 0, (size - W.recordCount) * sizeof *W.records);
      W.recordCount = size;
   }
   rec->count = (uint8_t)count;
   // The zeros from the allocation would read as shader id 0, already generated, so each variant
   // is set to -1.
   for (int16_t &v : rec->variants) {
      v = -1;
   }
   /* A redefined id replaces what its earlier program left. */
   Shim3D_WideLinesForgetShader(id);
   W.records[id] = rec;
}

void
Shim3D_WideLinesForgetShader(uint32_t id)
{
   WideLineRecord *rec = WideLinesRecord((int32_t)id);
   if (rec == NULL) {
      return;
   }
   W.records[id] = NULL;
   // The record owns the geometry programs generated from it, so they go when the vertex program
   // is forgotten. Variants still at -1 were not generated and are skipped.
   for (int16_t v : rec->variants) {
      if (v >= 0) {
         Shim3D_DestroyShaderId((uint32_t)v);
      }
   }
   QELMemMgr_Free(QELMemKind_Shim3D, rec);
}

// Returns true when it has put the wide line program in place; the caller must then call
// Shim3D_WideLinesAfterDraw with the same subst. On false the context state is as it was. The
// caller needs its own copy of geometry constant buffer 0 from before this call, because the slot
// is overwritten here.
bool
Shim3D_WideLinesBeforeDraw(Shim3DContext *ctx, Shim3DDirtyState *dirty,
                           Shim3DWideLineSubst *subst)
{
   memset(subst, 0, sizeof *subst);
   Shim3DState *st = &ctx->state;
   Shim3DRenderStates *rs = &st->rs;
   if (!W.active) {
      return false;
   }
   bool smooth = rs->lineMode == 2;
   if (!(rs->lineWidth > (smooth ? W.smoothThreshold : W.aliasedThreshold))) {
      return false;
   }

   uint32_t topology = st->topology;
   bool triangles = topology == TOPO_TRIANGLELIST || topology == TOPO_TRIANGLESTRIP ||
                    topology == TOPO_TRIANGLEFAN;
   bool lines = topology == TOPO_LINELIST || topology == TOPO_LINESTRIP;
   bool fillOverridden = false, cullOverridden = false;
   float g = 1.0f;
   if (triangles) {
      // Triangles qualify only as wireframe, fill mode 2. Their cull mode is left alone, unlike
      // that of lines below.
      if (rs->fillMode != 2) {
         return false;
      }
      fillOverridden = true;
   } else if (lines) {
      cullOverridden = rs->cullMode == 2 || rs->cullMode == 4;
      fillOverridden = rs->fillMode != 3;
      g = rs->frontWinding == 2 ? 1.0f : -1.0f;
   } else {
      return false;
   }

   // The quads need the geometry stage, so a draw that already has a program there is left alone.
   // The message is logged once until the next init.
   if (st->shaders[2].id != -1) {
      if (!W.loggedUnsupported) {
         W.loggedUnsupported = true;
         Log_Info("Wide lines not supported for a state combination at draw time.\n");
      }
      return false;
   }
   WideLineRecord *rec = WideLinesRecord(st->shaders[0].id);
   if (rec == NULL) {
      return false;
   }
   uint32_t variant = (smooth ? 1u : 0u) | (triangles ? 2u : 0u);
   if (rec->variants[variant] < 0) {
      uint32_t *words = triangles ? UrgoShaders_WideLinesGS(WideLinesOutputs(rec), rec->count, smooth)
                                  : UrgoShaders_WideLinesGSPlain(WideLinesOutputs(rec), rec->count,
                                                                 smooth);
      // An id is taken only once the program has been generated, so a failed generation uses none
      // up. The variant then stays at -1 and a later draw tries again.
      int32_t id = words != NULL ? Shim3D_AllocShaderId() : -1;
      if (id >= 0) {
         ShimBackend()->DefineShaderURGO(2, (uint32_t)id, words, NULL);
      }
      UrgoProgram_Free(words);
      if (id < 0) {
         return false;
      }
      rec->variants[variant] = (int16_t)id;
   }
   if (!WideLinesEnsureSurface()) {
      return false;
   }

   bool overridden = fillOverridden || cullOverridden;
   subst->savedFillMode = rs->fillMode;
   subst->savedCullMode = rs->cullMode;
   subst->fillOverridden = fillOverridden;
   subst->cullOverridden = cullOverridden;
   // The flags are kept in subst so that the restore after the draw raises exactly the same ones.
   subst->restoreFlags = overridden ? 0x4018u : 0x4010u;
   dirty->flags |= subst->restoreFlags;
   dirty->stageMask |= 1u << 2;
   dirty->stages[2].constantBuffers |= 1u;
   if (fillOverridden) {
      dirty->renderStates |= 1ull << SHIM3D_RS_FILLMODE;
   }
   if (cullOverridden) {
      dirty->renderStates |= 1ull << SHIM3D_RS_CULLMODE;
   }

   st->shaders[2].id = rec->variants[variant];
   rs->fillMode = 3;
   if (cullOverridden) {
      rs->cullMode = 1;
   }

   float u = st->viewports[0].width, v = st->viewports[0].height, w = rs->lineWidth;
   float c[4];
   float a;
   if (smooth) {
      // The smooth width gains 0.875 and is cut down to a multiple of 1/8: width 3 gives 31 / 8 =
      // 3.875, and 3.1 gives the same.
      a = (w > 1.0f ? truncf((w + 0.875f) * 8.0f) * 0.125f : 1.875f) * g;
      c[0] = -a / u;
      c[1] = a / v;
      c[2] = 1.0f / u;
      c[3] = 1.0f / v;
   } else {
      // Aliased widths are rounded to whole numbers, halves upwards: 2.4 gives 2 and 2.5 gives 3.
      // A width of 4 on an 800 by 600 viewport with g = 1 gives c[0] = 0.005 and c[1] = 0.00667.
      a = roundf(w) * g;
      c[0] = a / u;
      c[1] = a / v;
      c[2] = u;
      c[3] = v;
   }
   st->constantBuffers[2][0] = {(int32_t)W.surface, 0, 16};
   if (W.uploaded && a == W.lastA && u == W.lastU && v == W.lastV) {
      return true;
   }
   W.uploaded = true;
   W.lastA = a;
   W.lastU = u;
   W.lastV = v;
   WideLinesUpload(c);
   return true;
}

// Undoes the substitution and marks the same state dirty again, so the next draw sends the
// restored values to the backend. Call it only after Shim3D_WideLinesBeforeDraw returned true: a
// zeroed subst would set the fill and cull modes to 0.
void
Shim3D_WideLinesAfterDraw(Shim3DContext *ctx, Shim3DDirtyState *dirty,
                          const Shim3DWideLineSubst *subst,
                          const Shim3DConstantBuffer *gsConstantBuffer0)
{
   Shim3DState *st = &ctx->state;
   dirty->flags |= subst->restoreFlags;
   dirty->stageMask |= 1u << 2;
   dirty->stages[2].constantBuffers |= 1u;
   if (subst->fillOverridden) {
      dirty->renderStates |= 1ull << SHIM3D_RS_FILLMODE;
   }
   if (subst->cullOverridden) {
      dirty->renderStates |= 1ull << SHIM3D_RS_CULLMODE;
   }
   st->rs.fillMode = subst->savedFillMode;
   st->rs.cullMode = subst->savedCullMode;
   // No saved id is needed, since the substitution happens only when the geometry stage was empty.
   st->shaders[2].id = -1;
   st->constantBuffers[2][0] = *gsConstantBuffer0;
}
