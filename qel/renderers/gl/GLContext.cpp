/*
 * GLContext.cpp --
 *
 *    The table of per-context GL state records, indexed by SVGA3D context
 *    id, and which of them is current. A record is counted: the table
 *    holds one reference and every buffer that still waits for a
 *    stream-output count of the context holds another.
 */

#include "GLContext.h"

#include <string.h>

#include "qelMemMgr.h"
#include "vm_assert.h"

// Creates, looks up, switches and frees the per-context records through this one shared table. The
// current record is found again from currentId on each request, so clearing a slot is enough to
// make its context unreachable. GLContextMux_Init has to run first, because a zeroed currentId
// would name context 0 instead of none.
GLContextMux glContextMux;


void
GLContextMux_Init(void)
{
   memset(&glContextMux, 0, sizeof glContextMux);
   glContextMux.currentId = -1;
}


void
GLContextMux_Exit(void)
{
   for (uint32_t id = 0; id < glContextMux.highWater; id++) {
      if (glContextMux.contexts[id] != nullptr) {
         GLContextMux_DestroyContext(id);
      }
   }
   glContextMux.highWater = 0;
}


GLContextMuxCtx *
GLContextMux_Lookup(int32_t id)
{
   if (id < 0 || id >= GLCONTEXTMUX_MAX_CONTEXTS) {
      return nullptr;
   }
   return glContextMux.contexts[id];
}


GLContextMuxCtx *
GLContextMux_Current(void)
{
   return GLContextMux_Lookup(glContextMux.currentId);
}


void
GLContextMux_CreateContext(uint32_t id, uint8_t internalFlag)
{
   VERIFY(id < GLCONTEXTMUX_MAX_CONTEXTS);
   GLContextMuxCtx *ctx =
      (GLContextMuxCtx *)QELMemMgr_Calloc(QELMemKind_GLContextMuxCtx, 1, sizeof *ctx);
   if (id >= glContextMux.highWater) {
      glContextMux.highWater = id + 1;
   }
   ctx->internal = internalFlag;
   GLQuery_InitContext(ctx);
   GLStreamOut_InitContext(ctx);
   // The slot is empty while the old record is released, so a lookup of this id during that
   // teardown finds nothing. The old record lives on if buffers still hold references to it.
   GLContextMuxCtx *old = glContextMux.contexts[id];
   glContextMux.contexts[id] = nullptr;
   if (old != nullptr) {
      GLContextMux_ReleaseCtx(old);
   }
   ctx->refCount = 1;
   glContextMux.contexts[id] = ctx;
}


void
GLContextMux_DestroyContext(uint32_t id)
{
   if (id >= GLCONTEXTMUX_MAX_CONTEXTS) {
      return;
   }
   if ((int32_t)id == glContextMux.currentId) {
      glContextMux.currentId = -1;
      glContextMux.currentShim = nullptr;
   }
   GLContextMuxCtx *ctx = glContextMux.contexts[id];
   glContextMux.contexts[id] = nullptr;
   if (ctx != nullptr) {
      GLContextMux_ReleaseCtx(ctx);
   }
   if (id + 1 == glContextMux.highWater) {
      // The mark drops past the run of empty slots below: with contexts 0 and 5 in the table,
      // destroying 5 moves it from 6 to 1.
      uint32_t mark = id;
      while (mark > 0 && glContextMux.contexts[mark - 1] == nullptr) {
         mark--;
      }
      glContextMux.highWater = mark;
   }
}


void
GLContextMux_ReleaseCtx(GLContextMuxCtx *ctx)
{
   if (ctx != nullptr && --ctx->refCount <= 0) {
      GLContextMux_FreeCtx(ctx);
   }
}


void
GLContextMux_FreeCtx(GLContextMuxCtx *ctx)
{
   // Tears down in the reverse of the set-up order in GLContextMux_CreateContext.
   GLStreamOut_ExitContext(ctx);
   GLQuery_ExitContext(ctx);
   QELMemMgr_Free(QELMemKind_GLContextMuxCtx, ctx);
}


void
GLContextMux_Switch(int32_t id, Shim3DState *shim)
{
   // Must come before currentId changes, since GLContextMux_Current resolves the outgoing record
   // through it.
   GLQuery_PauseContext(GLContextMux_Current());
   glContextMux.currentId = id;
   glContextMux.currentShim = shim;
}


void
GLContextMux_PauseCurrent(void)
{
   GLQuery_PauseContext(GLContextMux_Current());
}
