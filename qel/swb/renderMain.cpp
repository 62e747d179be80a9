/*
 * renderMain.cpp --
 *
 *    Renderer selection and switching. The only place that installs a
 *    renderer's table through the render-ops layer.
 */
#include <string.h>

#include "config.h"
#include "hwinMux.h"
#include "log.h"
#include "msg.h"
#include "qel.h"
#include "qelFrame.h"
#include "qelLock.h"
#include "qelRole.h"
#include "qelX.h"
#include "renderMain.h"
#include "renderOps.h"
#include "swb.h"
#include "swbWinComp.h"
#include "vm_assert.h"

// A renderer that reports less is passed over in selection, and one that reports more than the
// maximum is clamped. 4096 is rejected, 16384 is kept as it is, and 65536 becomes 32768.
#define RENDERMAIN_MIN_TEXTURE 8192u
#define RENDERMAIN_MAX_TEXTURE 32768u

// The id equals the entry's index in the tables, which are indexed by id directly. Only allowed
// changes at run time; basicOnly keeps an entry out of the 3D pass.
typedef struct RenderMainEntry {
   int32_t id;
   const char *name;
   uint8_t allowed;
   uint8_t basicOnly;
   uint8_t accelerated;
} RenderMainEntry;

// What one selection pass learned about a renderer, kept so that a second pass with looser demands
// does not start hopeless candidates again.
typedef struct RenderMainAttempt {
   uint8_t tried, started, has3D, meetsMinimum, capsCollected;
} RenderMainAttempt;

// Read-only defaults. PowerOn copies them into rm.list, where config changes the allowed flags,
// while names are still looked up here.
static const RenderMainEntry renderMainDefaults[RENDERMAIN_NUM_RENDERERS] = {
   { 0, "QELBasicOps", 1, 1, 0 },
   { 1, "SWRenderer", 0, 0, 0 },
   { 2, "DX11Renderer", 0, 0, 1 },
   { 3, "DX11BasicRenderer", 0, 1, 1 },
   { 4, "GLRenderer", 1, 0, 1 },
   { 5, "GLBasic", 1, 1, 1 },
   { 6, "MTLRenderer", 0, 0, 1 },
   { 7, "VKRenderer", 1, 0, 1 },
   { 8, "ISBRenderer", 0, 0, 1 },
   { 9, "DX12Renderer", 0, 0, 1 },
};

// Best candidate first. Entries marked basicOnly (3, 5 and 0) and id 8 are skipped by the loop in
// this pass, so with the default flags and acceleration allowed the real order is 7, then 4.
static const int32_t order3D[RENDERMAIN_NUM_RENDERERS] = { 8, 9, 2, 6, 7, 4, 1, 3, 5, 0 };
// With the default flags and acceleration allowed, the order that remains is 5, 7, 4, 0. Without
// acceleration only 0 is left, the CPU renderer.
static const int32_t order2D[RENDERMAIN_NUM_RENDERERS] = { 3, 5, 9, 2, 6, 7, 4, 0, 1, 8 };

static struct {
   int32_t current;
   // Describes the renderer running now and is zeroed whenever it stops. fullCaps below is the
   // copy made at power-on, which stays put through later switches.
   RenderOpsCaps caps;
   int32_t selected;
   RenderOpsCaps fullCaps;
   uint32_t maxTextureSize;
   uint8_t prefer3D;
   uint8_t allowAccelerated;
   uint8_t isbEnabled;
   uint8_t poweringOn;
   uint8_t switching;
   RenderMainEntry list[RENDERMAIN_NUM_RENDERERS];
   RenderMainAttempt attempts[RENDERMAIN_NUM_RENDERERS];
} rm = { -1, {}, -1, {}, 0, 0, 0, 0, 0, 0, {}, {} };

const char *
RenderMain_RendererName(int32_t id)
{
   if (id < 0 || id >= RENDERMAIN_NUM_RENDERERS) {
      return "None";
   }
   return renderMainDefaults[id].name;
}

/*
 * The table of a renderer id. The CPU renderer is ours; the renderers on
 * GL and Vulkan (GLBasic, GL, Vulkan) lie in libraries of their own, so the
 * program registers their tables at start-up. Tests may stand a table in
 * for any id.
 */
static const RenderOps *renderMainRegistered[RENDERMAIN_NUM_RENDERERS];
static const RenderOps *renderMainTestTables[RENDERMAIN_NUM_RENDERERS];

void
RenderMain_RegisterTable(int32_t id, const RenderOps *ops)
{
   VERIFY(id == RENDERMAIN_GLRENDERER || id == RENDERMAIN_GLBASIC ||
          id == RENDERMAIN_VKRENDERER);
   renderMainRegistered[id] = ops;
}

void
RenderMain_SetTableForTest(int32_t id, const RenderOps *ops)
{
   VERIFY(id >= 0 && id < RENDERMAIN_NUM_RENDERERS);
   renderMainTestTables[id] = ops;
}

// A test table wins over everything, then comes the built-in CPU renderer, then whatever was
// registered. Null means that the id cannot be used.
static const RenderOps *
RenderMainLookUp(int32_t id)
{
   if (id < 0 || id >= RENDERMAIN_NUM_RENDERERS) {
      return NULL;
   }
   if (renderMainTestTables[id] != NULL) {
      return renderMainTestTables[id];
   }
   if (id == 0) {
      return &qelBasicOps;
   }
   return renderMainRegistered[id];
}

// For ids that are known to have a table. Use RenderMainHasTable first where one may be absent, as
// PowerOn does.
static const RenderOps *
RenderMainTable(int32_t id)
{
   const RenderOps *ops = RenderMainLookUp(id);
   if (ops == NULL) {
      NOT_REACHED();
   }
   return ops;
}

static bool
RenderMainHasTable(int32_t id)
{
   return RenderMainLookUp(id) != NULL;
}

// A key can move a renderer in one direction only. With enableOnOne, 1 allows it and 0 changes
// nothing; without it, 0 forbids it and 1 changes nothing. A value of -1 keeps the default in both
// cases.
static void
RenderMainApplyKey(int32_t id, int32_t value, bool enableOnOne)
{
   if (enableOnOne && value == 1) {
      rm.list[id].allowed = 1;
   } else if (!enableOnOne && value == 0) {
      rm.list[id].allowed = 0;
   }
}

// Starts the candidates in order of preference and stops at the first that fits, leaving it
// running and setting rm.selected. If none fits, rm.selected is untouched, but the last renderer
// that started may still be current, and PowerOn has to deal with that.
static void
RenderMainCollectCaps(bool require3D, bool requireCaps)
{
   const int32_t *order = require3D ? order3D : order2D;
   for (uint32_t i = 0; i < RENDERMAIN_NUM_RENDERERS; i++) {
      int32_t id = order[i];
      RenderMainEntry *e = &rm.list[id];
      RenderMainAttempt *a = &rm.attempts[id];
      if ((require3D && e->basicOnly) || id == 8 || !e->allowed) {
         continue;
      }
      if (a->tried) {
         // Takes earlier results into account. A renderer that started without 3D in the first
         // pass fails has3D there, but the second pass does not ask for 3D and starts it again.
         // One that failed to start or has too small a texture limit is skipped for good.
         if (!a->started || (require3D && !a->has3D) || (requireCaps && !a->capsCollected) ||
             !a->meetsMinimum) {
            Log_Info("QEL-RenderMain: Previous attempt to start %s had insufficient caps.\n",
                     e->name);
            continue;
         }
      }
      Log_Info("QEL-RenderMain: Collecting RenderOps caps from %s\n", e->name);
      // A real start, not a query: it also stops the candidate tried before. It is not fatal,
      // since a failure only means moving on to the next one.
      bool started = RenderMain_SwitchRenderer(id, false);
      a->tried = 1;
      a->started = started;
      if (!started) {
         continue;
      }
      a->has3D = rm.caps.has3D != 0;
      a->capsCollected = 1;
      a->meetsMinimum = rm.caps.maxTextureSize >= RENDERMAIN_MIN_TEXTURE;
      if (!a->meetsMinimum) {
         Log_Info("QEL-RenderMain: Renderer failed to meet minimum required texture size "
                  "(got=%d, required=%d)\n", (int)rm.caps.maxTextureSize,
                  (int)RENDERMAIN_MIN_TEXTURE);
      }
      // Without require3D, lack of 3D is accepted, but the minimum texture size always applies.
      if ((a->has3D || !require3D) && a->meetsMinimum) {
         rm.selected = rm.current;
         return;
      }
   }
}

// These three adapt the switching functions to the handler type, which passes a bool and expects
// no result.
static void RenderMainOnReset(bool) { RenderMain_ResetRenderer(); }
static void RenderMainOnLost(bool) { RenderMain_LostRenderer(); }
static void RenderMainOnSwitch(bool) { RenderMain_ProcessSwitchRequest(); }

// Chooses a renderer in four steps: config decides which are allowed, those without a table drop
// out, candidates are started in order, and the winner's caps become the limits others read.
// Returns false when no renderer fits, and panics if config requires something the winner lacks.
bool
RenderMain_PowerOn(void)
{
   const QELConfigBlock *cfg = &qelGlobals.config;

   Log_Info("QEL-RenderMain: Powering on RenderMain\n");
   memset(&rm, 0, sizeof rm);
   rm.poweringOn = 1;
   // Needed after the memset, because 0 is a valid renderer id. Left at zero, SwitchRenderer would
   // try to stop a renderer that never started.
   rm.current = -1;
   rm.selected = -1;
   memcpy(rm.list, renderMainDefaults, sizeof rm.list);
   QEL_SetPendingEventHandler(15, RenderMainOnReset);
   QEL_SetPendingEventHandler(4, RenderMainOnLost);
   QEL_SetPendingEventHandler(13, RenderMainOnSwitch);

   /* A key of its own, outside the cached table: only renderer selection reads it. */
   if (Config_GetTriState(-1, "qel.enableRemoteQEL3d") == 1) {
      rm.prefer3D = 1;
      rm.allowAccelerated = 1;
   }
   // Runs after the remote key, so an explicit setting here overrides it. -1 leaves the earlier
   // choice alone, 1 turns the preference on, and other values turn it off.
   if (cfg->qel_prefer3dRenderer != -1) {
      rm.prefer3D = cfg->qel_prefer3dRenderer == 1;
   }
   if (cfg->qel_allowAcceleratedRenderers != -1) {
      rm.allowAccelerated = cfg->qel_allowAcceleratedRenderers == 1;
   }
   Log_Info("QEL-RenderMain: Policy: prefer3dRenderer=%d allowAcceleratedRenderers=%d\n",
            rm.prefer3D, rm.allowAccelerated);

   RenderMainApplyKey(1, cfg->qel_enableSoftwareRenderer, true);
   RenderMainApplyKey(2, cfg->qel_enableDX11Renderer, true);
   RenderMainApplyKey(3, cfg->qel_enableDX11BasicRenderer, true);
   RenderMainApplyKey(4, cfg->qel_enableGLRenderer, false);
   RenderMainApplyKey(5, cfg->qel_enableGLBasicRenderer, false);
   RenderMainApplyKey(6, cfg->qel_enableMTLRenderer, true);
   RenderMainApplyKey(7, cfg->qel_enableVulkanRenderer, false);
   RenderMainApplyKey(9, cfg->qel_enableDX12Renderer, true);

   for (RenderMainEntry &e : rm.list) {
      // Comes after the per-renderer keys, so a renderer that its own key enabled is still ruled
      // out when acceleration is not allowed.
      if (!rm.allowAccelerated && e.accelerated) {
         e.allowed = 0;
      }
      // Forcing only narrows the list. Naming a renderer that is not allowed does not enable it:
      // it leaves nothing allowed, and power-on then fails.
      if (cfg->qel_forceRenderer != NULL && e.allowed &&
          strncmp(e.name, cfg->qel_forceRenderer, 80) != 0) {
         e.allowed = 0;
      }
   }
   for (RenderMainEntry &e : rm.list) {
      // RenderMainTable treats a missing table as unreachable, so such entries must be out before
      // selection starts them.
      if (e.allowed && !RenderMainHasTable(e.id)) {
         Log_Info("QEL-RenderMain: Disallowing renderer due to missing ops: %s\n", e.name);
         e.allowed = 0;
      }
   }

   char line[256] = "QEL-RenderMain: PowerOn allowed ";
   for (const RenderMainEntry &e : rm.list) {
      if (e.allowed) {
         // The limit leaves room for the space added next and the terminator. With the
         // 32-character prefix alone, up to 256 - 32 - 3 = 221 characters may be added.
         strncat(line, e.name, sizeof line - strlen(line) - 3);
         strcat(line, " ");
      }
   }
   Log_Info("%s\n", line);
   Log_Info("QEL-RenderMain: ISB %s by config\n", "not enabled");

   memset(rm.attempts, 0, sizeof rm.attempts);
   RenderMainCollectCaps(rm.prefer3D, true);
   if (rm.prefer3D && rm.selected == -1) {
      Log_Info("QEL-RenderMain: Retrying renderer selection without 3D requirements\n");
      RenderMainCollectCaps(false, false);
   }

   // Differs when no candidate fit but the last one tried is still running. Switching to -1 then
   // stops it and counts as a success, so selected stays -1.
   if (rm.selected != rm.current) {
      if (!RenderMain_SwitchRenderer(rm.selected, false)) {
         rm.selected = -1;
      }
   }
   if (rm.selected == -1) {
      Log_Info("QEL-RenderMain: Unable to find a renderer\n");
      memset(&rm.caps, 0, sizeof rm.caps);
   } else {
      Log_Info("QEL-RenderMain: Found Full Renderer: %s\n", RenderMain_RendererName(rm.selected));
   }

   // Clamped before the copies below, so GetCaps and GetMaxTextureSize report the same limit.
   if (rm.caps.maxTextureSize > RENDERMAIN_MAX_TEXTURE) {
      Log_Info("QEL-RenderMain: Clamping maximum texture size down to RenderOps limit "
               "(from %d, to %d)\n", (int)rm.caps.maxTextureSize, (int)RENDERMAIN_MAX_TEXTURE);
      rm.caps.maxTextureSize = RENDERMAIN_MAX_TEXTURE;
   }
   rm.fullCaps = rm.caps;
   rm.maxTextureSize = rm.caps.maxTextureSize;
   if (cfg->qel_renderops_verboseLogCaps) {
      Log_Info("QEL-RenderMain: Full Caps:\n");
      QELRenderCaps_Log(&rm.fullCaps);
   }

   if (rm.selected == -1) {
      Log_Info("QEL-RenderMain: Failed to PowerOn: Unable to find a suitable graphics "
               "renderer.\n");
      QELMsg_Post(MSG_ERROR, "@&!*@*@(msg.qel.noRendererFound)Unable to find a suitable "
                             "graphics renderer.\n");
      return false;
   }

   if (!rm.fullCaps.has3D && cfg->qel_require3dRendererAvailable) {
      Panic("Config option qel.require3dRendererAvailable set, but no 3D renderers found.\n");
   }
   if (cfg->qel_requireISBRenderer) {
      Panic("Config option qel.requireISBRenderer set, but ISB renderer didn't start.\n");
   }
   if (cfg->qel_requireHardwareRenderer && !rm.list[rm.selected].accelerated) {
      Panic("Config option qel.requireHardwareRenderer set, but no hardware renderers "
            "found.\n");
   }

   // The usual case, since selection leaves the winner running.
   if (rm.selected == rm.current) {
      Log_Info("QEL-RenderMain: The correct renderer is already running.\n");
   } else {
      RenderMain_SwitchRenderer(rm.selected, true);
   }
   Log_Info("QEL-RenderMain: maxTextureSize=%d\n", (int)rm.maxTextureSize);
   Log_Info("QEL-RenderMain: RenderMain successfully powered on.\n");
   return true;
}

void
RenderMain_PowerOff(void)
{
   RenderMain_SwitchRenderer(-1, true);
   rm.poweringOn = 0;
}

// Stops the current renderer, if there is one, and starts id; -1 only stops. A failed start leaves
// no renderer running and returns false, or panics if fatal is set. BeginSwitch and FinishSwitch
// bracket the change, so windows and compositing let go of the old renderer and pick up the new
// one.
bool
RenderMain_SwitchRenderer(int32_t id, bool fatal)
{
   bool result = true;
   RenderMain_BeginSwitch();
   if (rm.current != -1) {
      const char *name = RenderMain_RendererName(rm.current);
      Log_Info("QEL-RenderMain: Stopping %s\n", name);
      // Must go through the renderer's own table while rm.current still names it; both the
      // installed ops and rm.current are cleared just after.
      RenderMainTable(rm.current)->StopRenderer();
      Log_Info("QEL-RenderMain: Stopped %s\n", name);
      QELRenderOps_Clear();
      rm.current = -1;
      memset(&rm.caps, 0, sizeof rm.caps);
   }
   bool started = false;
   if (id != -1) {
      const RenderOps *ops = RenderMainTable(id);
      const char *name = RenderMain_RendererName(id);
      Log_Info("QEL-RenderMain: Starting %s\n", name);
      // The table is installed before StartRenderer runs and taken out again if the start fails,
      // so the ops layer is not left with a table whose renderer is not running.
      QELRenderOps_Set(ops);
      if (!ops->StartRenderer(&rm.caps)) {
         Log_Info("QEL-RenderMain: Failed to start the renderer %s\n", name);
         QELRenderOps_Clear();
         memset(&rm.caps, 0, sizeof rm.caps);
         if (fatal) {
            Panic("QEL-RenderMain: Failed to start the renderer.\n");
         }
         result = false;
      } else {
         Log_Info("QEL-RenderMain: Started %s\n", name);
         rm.current = id;
         started = true;
      }
   }
   // Caps were promised to the rest of the program at power-on, so a restart of the selected
   // renderer must not lose any. Selection switches with fatal off and skips this check, because
   // fullCaps is not filled in yet at that point.
   if (fatal && started && id == rm.selected && QELRenderCaps_Compare(&rm.fullCaps, &rm.caps)) {
      Log_Info("QEL-RenderMain: Original Full Caps:\n");
      QELRenderCaps_Log(&rm.fullCaps);
      Log_Info("QEL-RenderMain: Reduced Caps:\n");
      QELRenderCaps_Log(&rm.caps);
      Log_Info("QEL-RenderMain: Caps Diff:\n");
      QELRenderCaps_LogDiff(&rm.fullCaps, &rm.caps);
      Panic("QEL-RenderMain: Full renderer lost capabilities.\n");
   }
   // Runs after a failed start too, since BeginSwitch has already stopped the presentation backend
   // and it must come back if there are windows.
   RenderMain_FinishSwitch();
   return result;
}

bool
RenderMain_ResetRenderer(void)
{
   Log_Info("QEL-RenderMain: ResetRenderer\n");
   // The id is passed by value, so it survives SwitchRenderer setting rm.current to -1 before the
   // start. With no renderer running this passes -1 and starts nothing.
   return RenderMain_SwitchRenderer(rm.current, true);
}

bool
RenderMain_LostRenderer(void)
{
   Log_Info("QEL-RenderMain: LostRenderer\n");
   return RenderMain_ResetRenderer();
}

void
RenderMain_ProcessSwitchRequest(void)
{
   // Goes through the same begin and finish steps as a renderer change, but rm.current stays the
   // same and its renderer is not stopped here.
   if (QELRenderRecord_SwitchPending()) {
      RenderMain_BeginSwitch();
      QELRenderRecord_Switch();
      RenderMain_FinishSwitch();
   }
}

// Takes apart everything that depends on the renderer while it still runs: surfaces, compositing,
// the presentation backend, then the default context. Each call must be followed by FinishSwitch.
void
RenderMain_BeginSwitch(void)
{
   Log_Info("QEL-RenderMain: Beginning backend switch\n");
   // The host events lock is taken before the QEL lock, here and in FinishSwitch. Keep that order
   // in new code.
   QELHostEventsLock_Acquire();
   QELLock_Acquire();
   if (swbUpcalls.beforeRendererSwitch != NULL) {
      swbUpcalls.beforeRendererSwitch();
   }
   SWBScreenComp_ReleaseSurfaces();
   SWBWinComp_BeforeSwitch();
   if (HWinMux_GetActiveType() != HWIN_BACKEND_NONE) {
      HWinMux_SwitchBackend(HWIN_BACKEND_NONE);
   }
   QELLock_Release();
   QELHostEventsLock_Release();
   QELRenderOps_DestroyDefaultContext();
   // Waits for work already issued before the renderer is stopped. Without a running renderer
   // there is nothing to wait for.
   if (rm.current != -1) {
      QELRenderOps_WaitForFence(QELRenderOps_IssueFence());
   }
   rm.switching = 1;
}

void
RenderMain_FinishSwitch(void)
{
   rm.switching = 0;
   QELRenderOps_UpdateFeatureFlags();
   QELHostEventsLock_Acquire();
   QELLock_Acquire();
   // The backend choice reads rm.current, so this has to come after the new renderer is recorded.
   HWinMux_RestartIfWindows();
   QELX_ResetMouseGrab();
   QELLock_Release();
   QELHostEventsLock_Release();
   // Called with both locks released, unlike beforeRendererSwitch, which runs while they are held.
   if (swbUpcalls.afterRendererSwitch != NULL) {
      swbUpcalls.afterRendererSwitch();
   }
   QELLock_Acquire();
   SWBWinComp_AfterSwitch();
   QELLock_Release();
   Log_Info("QEL-RenderMain: Finished backend switch\n");
   if (swbUpcalls.requestFrameNow != NULL) {
      swbUpcalls.requestFrameNow();
   }
}

int32_t
RenderMain_GetCurrentRenderer(void)
{
   return rm.current;
}

const RenderOpsCaps *
RenderMain_GetCaps(void)
{
   // These are the power-on caps, not those of the running renderer, so they do not drop to zero
   // during a switch. The pointer refers to static storage and must not be freed.
   return &rm.fullCaps;
}

uint32_t
RenderMain_GetMaxTextureSize(void)
{
   return rm.maxTextureSize;
}

int32_t
RenderMain_GetSelectedRenderer(void)
{
   // Stays the same while a switch is under way, when GetCurrentRenderer briefly returns -1.
   return rm.selected;
}

bool
RenderMain_IsSwitching(void)
{
   return rm.switching != 0;
}
