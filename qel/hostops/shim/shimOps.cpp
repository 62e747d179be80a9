/*
 * shimOps.cpp --
 *
 *    Shim3D's global block, its start and stop, the shader-id map and the
 *    id-indexed object tables. Everything runs on the renderer's render
 *    thread; nothing here locks.
 */
#include "shimInt.h"

#include <string.h>

#include "log.h"
#include "qel.h"
#include "qelHost.h"
#include "qelMemMgr.h"
#include "vm_assert.h"

namespace {

const uint32_t kTableSizes[SHIM3D_NUM_TABLES] = {2048, 1024, 65536, 4096, 4096, 1024, 1024, 1024};

/*
 * All of Shim3D's global state. The backend table sits alone in the
 * first page, which is read-only while Shim3D runs, so a stray write
 * faults instead of redirecting calls.
 */
struct alignas(4096) Shim3DGlobals {
   Shim3DBackendOps ops;
   uint8_t pagePad[4096 - sizeof(Shim3DBackendOps)];
   Shim3DCaps caps;
   uint32_t defaultContext;
   RenderOpsIdAllocator shaderIds;
   uint32_t shaderIdCount;
   /* The object tables, then the two caches. */
   void *rtViews[2048];
   void *dsViews[1024];
   void *srViews[65536];
   void *uaViews[4096];
   void *samplers[4096];
   void *streamOutputs[1024];
   void *elementLayouts[1024];
   void *blendStates[1024];
   uint32_t freeHint[SHIM3D_NUM_TABLES];
   ShimCache blendCache;
   ShimCache viewCache;
   /* Whether start defined the stream buffers. */
   bool streamBuffers;
   bool started;
};

static_assert(offsetof(Shim3DGlobals, caps) == 4096, "the table page is alone");

Shim3DGlobals G;

void
ShimOpsClear(void)
{
   QELHost_MemProtect(&G, 4096, false);
   memset(&G, 0, sizeof G);
}

uint32_t warnShaderIds;

} // namespace

/* The slot adapters the renderers' tables share. */
int32_t
ShimOpsDefineContextSlot(bool internal, uint64_t)
{
   return Shim3D_DefineContext(internal);
}

void
ShimOpsDestroyContextSlot(int32_t cid)
{
   (void)Shim3D_DestroyContext((uint32_t)cid);
}

/*
 * Slot 78, the shadow update: the render-ops layer's context words are
 * not a DX pipeline state, so the copy runs on the context as it stands.
 */
void
ShimOpsCopySurfaceSlot(int32_t cid, uint32_t *, RenderOpsPendingState *, uint32_t srcSid,
                       uint32_t dstSid)
{
   Shim3DContext *ctx = ShimContext_Get((uint32_t)cid);
   if (ctx != NULL) {
      G.ops.CopySurface((uint32_t)cid, &ctx->state, &ctx->dirty, srcSid, dstSid);
   }
}

const Shim3DBackendOps *
ShimBackend(void)
{
   return &G.ops;
}

const Shim3DBackendOps *
Shim3D_Backend(void)
{
   return G.started ? &G.ops : NULL;
}

const Shim3DCaps *
Shim3D_Caps(void)
{
   return &G.caps;
}

uint32_t
Shim3D_DefaultContextId(void)
{
   return G.defaultContext;
}

ShimCache *
Shim3D_ViewCache(void)
{
   return &G.viewCache;
}

ShimCache *
ShimBlendCache(void)
{
   return &G.blendCache;
}

void **
ShimObjectTable(uint32_t table, uint32_t *size, uint32_t **freeHint)
{
   void **tables[SHIM3D_NUM_TABLES] = {G.rtViews,  G.dsViews,       G.srViews,
                                       G.uaViews,  G.samplers,      G.streamOutputs,
                                       G.elementLayouts, G.blendStates};
   VERIFY(table < SHIM3D_NUM_TABLES);
   *size = kTableSizes[table];
   if (freeHint != nullptr) {
      *freeHint = &G.freeHint[table];
   }
   return tables[table];
}

void *
Shim3D_LookupObject(uint32_t table, uint32_t id)
{
   uint32_t size;
   if (table >= SHIM3D_NUM_TABLES) {
      return NULL;
   }
   void **slots = ShimObjectTable(table, &size);
   return id < size ? slots[id] : NULL;
}

bool
ShimSurfaceDefined(uint32_t sid)
{
   return renderOpsState.surfaces != NULL && sid < renderOpsState.surfaceUsed &&
          renderOpsState.surfaces[sid].format != 0;
}

const RenderOpsSurface *
ShimSurface(uint32_t sid)
{
   return ShimSurfaceDefined(sid) ? &renderOpsState.surfaces[sid] : NULL;
}

void
Shim3D_Start(const Shim3DBackendOps *ops)
{
   ShimOpsClear();
   memcpy(&G.ops, ops, sizeof G.ops);
   QELHost_MemProtect(&G, 4096, true);
   VERIFY(memcmp(&G.ops, ops, sizeof G.ops) == 0);

   G.ops.GetCaps(&G.caps);
   StateFFPKey_SetExplicitVaryingLayout(G.caps.explicitVaryingLayout != 0);

   VERIFY(QELRenderOps_IdAllocatorInit(&G.shaderIds, 256, SHIM3D_MAX_SHADER_IDS));

   VERIFY(ShimCache_CreateBlends(&G.blendCache));
   VERIFY(ShimCache_CreateViews(&G.viewCache));
   Shim3D_CreateFFPCaches();
   G.started = true;

   int32_t cid = Shim3D_DefineContext(true);
   VERIFY(cid >= 0);
   G.defaultContext = (uint32_t)cid;

   Shim3D_WideLinesInit();
   Shim3D_CreateInternalResources();
   G.streamBuffers = ShimWantsStreamBuffers();
   if (G.streamBuffers) {
      Shim3D_CreateStreamBuffers();
   }

   Log_Info("Started Shim3D\n");
   if (G.caps.wantsSPIRV) {
      Log_Info("Shim3D: Emitting spirv shaders.\n");
   }
}

void
Shim3D_Stop(void)
{
   if (G.streamBuffers) {
      Shim3D_DestroyStreamBuffers();
   }
   Shim3D_DestroyInternalResources();
   /* The renderer's own table reaches Shim3D_DestroyContext and then the backend. */
   if (renderOpsState.second.DestroyContext != NULL) {
      renderOpsState.second.DestroyContext((int32_t)G.defaultContext);
   } else {
      (void)Shim3D_DestroyContext(G.defaultContext);
   }
   Shim3D_DestroyFFPCaches();
   /* After the caches: their vertex programs take their wide-line variants along. */
   Shim3D_WideLinesExit();
   ShimCache_Destroy(&G.viewCache);
   ShimCache_Destroy(&G.blendCache);
   /* Element layouts are Shim3D's own records; stop discards them without unbinding. */
   for (void *&layout : G.elementLayouts) {
      if (layout != NULL) {
         QELMemMgr_Free(QELMemKind_Shim3DContext, layout);
      }
   }
   QELRenderOps_IdAllocatorDestroy(&G.shaderIds);
   ShimOpsClear();
   Log_Info("Stopped Shim3D\n");
}

uint32_t
Shim3D_ShaderIdMapSize(void)
{
   return G.shaderIds.size;
}

int32_t
Shim3D_AllocShaderId(void)
{
   /* A full map refuses the id rather than ending the program. */
   if (G.shaderIdCount >= SHIM3D_MAX_SHADER_IDS) {
      Log_WarningThrottled(&warnShaderIds, "Shim3D: no free shader id\n");
      return -1;
   }
   G.shaderIdCount++;
   return (int32_t)QELRenderOps_AllocSurfaceId(&G.shaderIds);
}

bool
ShimShaderIdAllocated(int32_t id)
{
   return id >= 0 && (uint32_t)id < G.shaderIds.size && G.shaderIds.bits != NULL &&
          BitVector_Test(G.shaderIds.bits, (uint32_t)id);
}

void
Shim3D_DestroyShaderId(uint32_t shaderId)
{
   if (!ShimShaderIdAllocated((int32_t)shaderId)) {
      Log_WarningThrottled(&warnShaderIds, "Shim3D: shader id %u is not defined\n", shaderId);
      return;
   }
   Shim3D_WideLinesForgetShader(shaderId);
   G.ops.DestroyShader(shaderId);
   QELRenderOps_FreeSurfaceId(&G.shaderIds, shaderId);
   G.shaderIdCount--;
}

void
Shim3D_DestroyShader(uint32_t shaderId)
{
   if (shaderId >= SHIM3D_MAX_SHADER_IDS) {
      return;
   }
   Shim3D_DestroyShaderId(shaderId);
}

void
Shim3D_DefineLegacyShader(void)
{
   /* Legacy shaders are translated at draw time from the tokens the legacy state carries. */
}

/*
 * Every slot Shim3D's handlers serve, from the same slot groups the GL and
 * Vulkan tables take; a renderer overrides some of them with its own. The
 * slots not named stay null.
 */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
static const RenderOps shim3DServedSlots = {
   .DefineRenderSurface = Shim3D_DefineSurface,
   .DestroyRenderSurface = Shim3D_DestroySurface,
   .ImageStretchBltBoxes = Shim3D_SurfaceCopy,
   .ImageColorFill = Shim3D_FillRect,
   .DefineContext = ShimOpsDefineContextSlot,
   .DestroyContext = ShimOpsDestroyContextSlot,
   .DefineLegacyShader = Shim3D_DefineLegacyShader,
   .DestroyLegacyShader = Shim3D_DestroyLegacyShader,
   .GenerateMipmaps = Shim3D_GenerateMipmaps,
   .DrawPrimitives = Shim3D_DrawPrimitives,
   .Clear = Shim3D_Clear,
   .ColorFill = Shim3D_ColorFill,
   SHIM3D_RENDEROPS_DRAW_SLOTS,
   SHIM3D_RENDEROPS_CLEAR_SLOTS,
   SHIM3D_RENDEROPS_COPY_SLOTS,
   SHIM3D_RENDEROPS_SHARED_SLOTS,
   .QuadBlit = Shim3D_QuadBlit,
   .ClearVideoBox = Shim3D_ClearVideoBox,
};
#pragma GCC diagnostic pop

/* Sets the slots Shim3D serves and leaves every other slot as it is. */
void
Shim3D_FillRenderOps(RenderOps *ops)
{
   RenderOpsAnyFn *dst = reinterpret_cast<RenderOpsAnyFn *>(ops);
   for (uint32_t i = 0; i < RENDEROPS_NUM_SLOTS; i++) {
      if (RenderOpsAnyFn fn = RenderOps_Slot(&shim3DServedSlots, i)) {
         dst[i] = fn;
      }
   }
}
