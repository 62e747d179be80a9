/*
 * mlRenderOps.cpp --
 *
 *    A backend that exists only as stubs: reaching any of its working
 *    operations means a table was wired to it by mistake, so they end the
 *    program rather than render nothing silently.
 */
#include "log.h"
#include "mlRenderOps.h"
#include "qel.h"
#include "vm_assert.h"

bool
MLRenderOps_StartRenderer(RenderOpsCaps *)
{
   if (qelGlobals.mlBackend) {
      Log_Info("MLRenderOps: starting renderer\n");
      VERIFY(false);
   }
   return false;
}

void
MLRenderOps_StopRenderer(void)
{
   if (qelGlobals.mlBackend) {
      Log_Info("MLRenderOps: stopping renderer\n");
      VERIFY(false);
   }
}

bool
MLRenderOps_HasFeature(uint32_t)
{
   VERIFY(false);
   return false;
}

uint64_t
MLRenderOps_CreateFence(void)
{
   VERIFY(false);
   return 0;
}

void
MLRenderOps_WaitFence(uint64_t)
{
   VERIFY(false);
}

bool
MLRenderOps_PollFence(uint64_t)
{
   VERIFY(false);
   return false;
}

void
MLRenderOps_ReservedOp3(uint64_t)
{
}
