/*
 * qelRenderRecord.cpp --
 *
 *    The guard table, installed while no renderer may be called, and the
 *    renderer-switch request state.
 */
#include <string.h>

#include "qel.h"
#include "renderOps.h"
#include "vm_assert.h"

/* The stubs take whatever arguments the slot passes and ignore them. */
static void
GuardNotImplemented(void)
{
   NOT_IMPLEMENTED();
}

static void
GuardVerify(void)
{
   VERIFY(false);
}

static void
GuardNothing(const RenderOpsImageId *)
{
}

static void
GuardReadImage(const RenderOpsImageId *src, const SVGA3dSurfaceImage *host,
               const SVGA3dCopyBox *box)
{
   QELRenderOps_GenericReadImage(&QELRenderGuardOps, src, host, box);
}

static RenderOps
GuardBuild(void)
{
   RenderOps t;
   RenderOpsAnyFn *slots = reinterpret_cast<RenderOpsAnyFn *>(&t);
   for (uint32_t i = 0; i < RENDEROPS_NUM_SLOTS; i++) {
      slots[i] = GuardVerify;
   }
   slots[0] = GuardNotImplemented;
   slots[1] = GuardNotImplemented;
   slots[7] = NULL;
   slots[31] = NULL;
   slots[32] = NULL;
   t.FillSurfaceOnes = GuardNothing;
   t.ReadImage = GuardReadImage;
   return t;
}

const RenderOps QELRenderGuardOps = GuardBuild();

static struct {
   uint32_t requestedMode;
   uint32_t currentMode;
   uint8_t forcedSwitch;
   uint8_t recording;
} renderRecord;

uint32_t
QELRenderRecord_GetRequestedMode(void)
{
   return renderRecord.requestedMode;
}

void
QELRenderRecord_RequestRendererSwitch(uint32_t mode)
{
   renderRecord.requestedMode = mode;
   QEL_PostPendingEvents(0x2000);
}

bool
QELRenderRecord_SwitchPending(void)
{
   return renderRecord.requestedMode != renderRecord.currentMode ||
          renderRecord.forcedSwitch != 0;
}

void
QELRenderRecord_Switch(void)
{
   VERIFY(renderRecord.forcedSwitch == 0 && renderRecord.currentMode != 1 &&
          renderRecord.currentMode != 2);
}

void
QELRenderRecord_CheckWrite(uint32_t, uint32_t flags)
{
   VERIFY(renderRecord.recording == 0 || (flags & 4) != 0);
}
