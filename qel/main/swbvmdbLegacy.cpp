/*
 * swbvmdbLegacy.cpp --
 *
 *    The legacy view for a UI that defines no windows: "qel/view/val"
 *    names one host window, and the whole guest desktop is shown in it as
 *    console window 0, scaled by the "setScale" command's mode. Publishes
 *    the virtual screen size, the window size the scale needs and the
 *    primary screen's full-screen hint. Runs on the qel thread's poll
 *    loop under the GL lock, the host-events lock and the QEL lock.
 */
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "poll.h"
#include "qelConsoleMgr.h"
#include "qelLock.h"
#include "qelVmdbInt.h"

#define LEGACY_LOG(...) Log_Info("SWBVmdbLegacy: " __VA_ARGS__)

namespace {

enum ScaleMode { SCALE_FACTOR = 0, SCALE_WIDTH = 1, SCALE_HEIGHT = 2 };

struct LegacyState {
   VmdbCtx *ctx;
   char componentPath[VMDB_MAX_PATH];
   int mode;
   double factor;
   int32_t target;
   int32_t clip[4];
   uint64_t handle;
   SWBWindow view;
   bool viewActive;
   bool listening;
   bool poweredOn;
};

LegacyState lv;

} // namespace


static void
SWBVmdbLegacyLockAll(void)
{
   QELGLLock_Acquire();
   QELHostEventsLock_Acquire();
   QELLock_Acquire();
}


static void
SWBVmdbLegacyUnlockAll(void)
{
   QELLock_Release();
   QELHostEventsLock_Release();
   QELGLLock_Release();
}


static void
SWBVmdbLegacyDesktop(Rect *d, int32_t *dw, int32_t *dh)
{
   SWB_GetDesktopBounds(d);
   *dw = d->right > d->left ? d->right - d->left : 0;
   *dh = d->bottom > d->top ? d->bottom - d->top : 0;
}


static void
SWBVmdbLegacyBuildView(void)
{
   Rect d;
   int32_t dw, dh;
   SWBVmdbLegacyDesktop(&d, &dw, &dh);
   SWBWindow *w = &lv.view;
   QELVmdb_ResetWindowDef(w, 0);
   w->hostWindow = lv.handle;
   w->hostSurface = 0;
   w->flags = SWB_WINDOW_ENABLE_MOUSE | SWB_WINDOW_ALLOW_QEL_GRAB | SWB_WINDOW_IS_RENDERING;
   w->srcScreenId = -1;
   w->groupId = SWB_NO_GROUP;
   w->pixelScale = 1;
   int32_t cx = lv.clip[0], cy = lv.clip[1], cw = lv.clip[2], ch = lv.clip[3];
   if (cx != 0 || cy != 0 || cw != 0 || ch != 0) {
      double s;
      if (lv.mode == SCALE_FACTOR) {
         s = lv.factor;
      } else if (lv.mode == SCALE_WIDTH) {
         s = (double)(cw > 0 ? cw : 1) / (dw > 0 ? dw : 1);
      } else {
         s = (double)(ch > 0 ? ch : 1) / (dh > 0 ? dh : 1);
      }
      int32_t sx = d.left + (int32_t)(cx / s), sy = d.top + (int32_t)(cy / s);
      int32_t sw = lv.mode == SCALE_WIDTH ? dw : (int32_t)(cw / s);
      int32_t sh = lv.mode == SCALE_HEIGHT ? dh : (int32_t)(ch / s);
      w->srcRect = Rect{sx, sy, sx + sw, sy + sh};
      w->destRect = Rect{0, 0, cw, ch};
   } else {
      int32_t ww, wh;
      if (lv.mode == SCALE_FACTOR) {
         ww = (int32_t)(dw * lv.factor);
         wh = (int32_t)(dh * lv.factor);
      } else if (lv.mode == SCALE_WIDTH) {
         ww = lv.target;
         wh = (int32_t)((double)dh * lv.target / (dw > 0 ? dw : 1));
      } else {
         wh = lv.target;
         ww = (int32_t)((double)dw * lv.target / (dh > 0 ? dh : 1));
      }
      w->srcRect = d;
      w->destRect = Rect{0, 0, ww, wh};
   }
   /* The view names no host size; SWB checks the destination against one. */
   QELVmdb_NormalizeWindowDef(w);
}


static void
SWBVmdbLegacyDefineView(void)
{
   SWBVmdbLegacyBuildView();
   if (SWBWindow_Validate(&lv.view)) {
      QELConsoleMgr_DefineWindow(&lv.view);
   } else {
      LEGACY_LOG("Received invalid QELWindow Id #%u from UI over legacy VMDB.\n", lv.view.id);
   }
}


void
SWBVmdbLegacyPublishWindowSize(VmdbCtx *ctx)
{
   Rect d;
   int32_t dw, dh;
   SWBVmdbLegacyDesktop(&d, &dw, &dh);
   if (dw <= 0 || dh <= 0) {
      return;
   }
   int32_t w, h;
   if (lv.mode == SCALE_FACTOR) {
      w = (int32_t)(dw * lv.factor);
      h = (int32_t)(dh * lv.factor);
   } else if (lv.mode == SCALE_WIDTH) {
      w = lv.target;
      h = (int32_t)((double)dh * lv.target / dw);
   } else {
      w = (int32_t)((double)dw * lv.target / dh);
      h = lv.target;
   }
   char path[VMDB_MAX_PATH];
   uint8_t modified = 0;
   VmdbError r = Vmdb_BeginTransaction(ctx);
   if (r >= 0 && QELVmdbJoin(path, lv.componentPath, "windowSize/width/")) {
      r = Vmdb_SetIntIfModified(ctx, path, w, &modified);
   }
   if (r >= 0 && QELVmdbJoin(path, lv.componentPath, "windowSize/height/")) {
      r = Vmdb_SetIntIfModified(ctx, path, h, &modified);
   }
   VmdbError e = Vmdb_EndTransaction(ctx, r >= 0);
   if (r >= 0) {
      r = e;
   }
   if (r < 0) {
      Log_Info("%s failed: ret = %s\n", "SWBVmdbLegacyWindowResize", Vmdb_GetErrorText(r));
   }
}


static void
SWBVmdbLegacy_CbViewTree(VmdbCtx *, VmdbUpdate *list)
{
   if (!lv.poweredOn) {
      return;
   }
   bool changed = list == NULL;
   for (VmdbUpdate *u = list; u != NULL; u = u->next) {
      size_t n = u->path != NULL ? strlen(u->path) : 0;
      if (n >= 4 && (strcmp(u->path + n - 4, "/val") == 0 || strcmp(u->path + n - 4, "val/") == 0)) {
         changed = true;
      }
   }
   SWBVmdbLegacyLockAll();
   char path[VMDB_MAX_PATH];
   static const char *const kClip[4] = {"view/clip/x", "view/clip/y", "view/clip/width",
                                        "view/clip/height"};
   uint64_t handle = 0;
   int32_t clip[4] = {0, 0, 0, 0};
   VmdbError r = QELVmdbJoin(path, lv.componentPath, "view/val")
                    ? Vmdb_GetUint64(lv.ctx, path, &handle) : -16;
   for (int i = 0; i < 4 && r >= 0; i++) {
      r = QELVmdbJoin(path, lv.componentPath, kClip[i]) ? Vmdb_GetInt(lv.ctx, path, &clip[i])
                                                         : -16;
   }
   if (r < 0) {
      Log_Info("%s failed: ret = %s\n", "SWBVmdbCbViewTree", Vmdb_GetErrorText(r));
      SWBVmdbLegacyUnlockAll();
      return;
   }
   bool hadWindow = QELConsoleMgr_IsWindowDefined(0);
   if (handle == 0 || changed) {
      lv.view.id = (uint32_t)-1;
      if (hadWindow) {
         QELConsoleMgr_DestroyWindow(0);
      }
   }
   if (handle != 0) {
      lv.viewActive = true;
      lv.handle = handle;
      memcpy(lv.clip, clip, sizeof clip);
      SWBVmdbLegacyBuildView();
      if (SWBWindow_Validate(&lv.view)) {
         QELConsoleMgr_DefineWindow(&lv.view);
      } else {
         LEGACY_LOG("Received invalid QELWindow Id #%u from UI over legacy VMDB.\n", 0u);
         if (hadWindow && !changed && QELConsoleMgr_IsWindowDefined(0)) {
            LEGACY_LOG("Destroying invalid SWB Window Id #%u\n", 0u);
            QELConsoleMgr_DestroyWindow(0);
         }
         lv.view.id = (uint32_t)-1;
      }
   }
   SWBVmdbLegacyUnlockAll();
}


static void
SWBVmdbLegacyStartupView(void *)
{
   SWBVmdbLegacy_CbViewTree(NULL, NULL);
}


static void
SWBVmdbLegacyRedefine(void *)
{
   if (!lv.poweredOn) {
      return;
   }
   MXUser_AcquireRecLock(qelLocks.bigUserLevelLock);
   SWBVmdbLegacyLockAll();
   if (lv.view.id != (uint32_t)-1) {
      SWBVmdbLegacyDefineView();
   }
   SWBVmdbLegacyUnlockAll();
   MXUser_ReleaseRecLock(qelLocks.bigUserLevelLock);
}


void
SWBVmdbLegacy_OnScreenEvent(const SWBScreen *screen, uint32_t flags)
{
   if (!lv.listening) {
      return;
   }
   SWBVmdbLegacy_GuestTopology(screen, flags);
   char path[VMDB_MAX_PATH];
   if (flags & SWB_SCREEN_EVENT_BOUNDS) {
      if (lv.viewActive) {
         Poll_AddCallback(POLL_CS_MAIN, 0x22, SWBVmdbLegacyRedefine, NULL, PollEventRealTime, 0,
                          NULL);
      }
      Rect d;
      int32_t dw, dh;
      SWBVmdbLegacyDesktop(&d, &dw, &dh);
      uint8_t modified = 0;
      VmdbError r = Vmdb_BeginTransaction(lv.ctx);
      if (r >= 0 && QELVmdbJoin(path, lv.componentPath, "virtualScreen/width/")) {
         r = Vmdb_SetIntIfModified(lv.ctx, path, dw, &modified);
      }
      if (r >= 0 && QELVmdbJoin(path, lv.componentPath, "virtualScreen/height/")) {
         r = Vmdb_SetIntIfModified(lv.ctx, path, dh, &modified);
      }
      VmdbError e = Vmdb_EndTransaction(lv.ctx, r >= 0);
      if (r >= 0) {
         r = e;
      }
      if (r < 0) {
         Log_Info("%s failed: ret = %s\n", "SWBVmdbLegacyGuestResize", Vmdb_GetErrorText(r));
      }
      SWBVmdbLegacyPublishWindowSize(lv.ctx);
   }
   if ((screen->flags & SWB_SCREEN_PRIMARY) &&
       (flags & (SWB_SCREEN_EVENT_DEFINED | SWB_SCREEN_EVENT_PRIMARY | SWB_SCREEN_EVENT_HINT))) {
      uint8_t modified = 0;
      VmdbError r = QELVmdbJoin(path, lv.componentPath, "guestHints/fullscreen")
                       ? Vmdb_SetBoolIfModified(lv.ctx, path,
                                                (screen->flags & SWB_SCREEN_FULLSCREEN_HINT) != 0,
                                                &modified)
                       : -16;
      if (r < 0) {
         Log_Info("%s failed: ret = %s\n", "SWBVmdbLegacyFullscreenChange", Vmdb_GetErrorText(r));
      }
   }
}


static void
SWBVmdbLegacyForEachScreen(uint32_t flags)
{
   uint32_t iter;
   SWBScreen_IterInit(&iter);
   const SWBScreen *s;
   while ((s = SWBScreen_IterNext(&iter)) != NULL) {
      SWBVmdbLegacy_OnScreenEvent(s, flags);
   }
}


VmdbError
SWBVmdbLegacy_PowerOn(VmdbCtx *ctx, const char *componentPath)
{
   lv.ctx = ctx;
   lv.poweredOn = true;
   lv.mode = SCALE_FACTOR;
   lv.factor = 1.0;
   lv.target = 0;
   lv.viewActive = false;
   lv.view.id = (uint32_t)-1;
   char path[VMDB_MAX_PATH];
   VmdbError r = QELVmdbJoin(lv.componentPath, componentPath, "") &&
                       QELVmdbJoin(path, componentPath, "view/")
                    ? QELVmdbWatch(ctx, path, 7, SWBVmdbLegacy_CbViewTree)
                    : -16;
   if (r < 0) {
      SWBVmdbLegacy_PowerOff(ctx, componentPath);
      return r;
   }
   lv.listening = true;
   SWBScreen_SetListener(SWB_SCREEN_LISTENER_LEGACY_VMDB, SWBVmdbLegacy_OnScreenEvent);
   SWBVmdbLegacyForEachScreen(SWB_SCREEN_EVENT_DEFINED | 0x4);
   Poll_AddCallback(POLL_CS_MAIN, 0x22, SWBVmdbLegacyStartupView, NULL, PollEventRealTime, 0,
                    NULL);
   return 0;
}


void
SWBVmdbLegacy_PowerOff(VmdbCtx *ctx, const char *componentPath)
{
   if (!lv.poweredOn) {
      return;
   }
   lv.viewActive = false;
   SWBVmdbLegacyForEachScreen(SWB_SCREEN_EVENT_DESTROYED | 0x4);
   lv.listening = false;
   SWBScreen_SetListener(SWB_SCREEN_LISTENER_LEGACY_VMDB, NULL);
   Poll_RemoveCallback(POLL_CS_MAIN, 0x22, SWBVmdbLegacyStartupView, NULL, PollEventRealTime);
   Poll_RemoveCallback(POLL_CS_MAIN, 0x22, SWBVmdbLegacyRedefine, NULL, PollEventRealTime);
   char path[VMDB_MAX_PATH];
   if (QELVmdbJoin(path, componentPath, "view/")) {
      QELVmdbUnwatch(ctx, path, SWBVmdbLegacy_CbViewTree);
   }
   lv.poweredOn = false;
}


int32_t
SWBVmdbLegacy_CmdSetScale(VmdbCtx *cmdCtx)
{
   SWBVmdbLegacyLockAll();
   char mode[64] = "";
   VmdbError r = Vmdb_Get(cmdCtx, "op/setScale/in/mode", mode, sizeof mode);
   int32_t result = r < 0 ? r : 0;
   if (r >= 0 && strcmp(mode, "scaleFactor") == 0) {
      char text[64];
      r = Vmdb_Get(cmdCtx, "op/setScale/in/mode/scaleFactor/value", text, sizeof text);
      double f = r >= 0 ? strtod(text, NULL) : 0;
      if (r >= 0 && !(f > 0)) {
         Log_Info("%s: Invalid scale factor %.2f ('%s')\n", "SWBVmdbLegacy_CmdSetScale", f, text);
         result = -6;
      } else if (r >= 0) {
         lv.mode = SCALE_FACTOR;
         lv.factor = f;
      }
   } else if (r >= 0 && (strcmp(mode, "targetWidth") == 0 || strcmp(mode, "targetHeight") == 0)) {
      bool width = mode[6] == 'W';
      int32_t v = 0;
      r = Vmdb_GetInt(cmdCtx, width ? "op/setScale/in/mode/targetWidth/value"
                                    : "op/setScale/in/mode/targetHeight/value", &v);
      if (r >= 0 && v <= 0) {
         Log_Info(width ? "%s: Invalid width %d\n" : "%s: Invalid height %d\n",
                  "SWBVmdbLegacy_CmdSetScale", v);
         result = -6;
      } else if (r >= 0) {
         lv.mode = width ? SCALE_WIDTH : SCALE_HEIGHT;
         lv.target = v;
      }
   } else if (r >= 0) {
      /* No mode this view knows. */
      result = -6;
   }
   if (r < 0) {
      result = r;
   }
   if (result == 0) {
      lv.viewActive = true;
      if (lv.view.id != (uint32_t)-1) {
         SWBVmdbLegacyDefineView();
      }
      SWBVmdbLegacyPublishWindowSize(cmdCtx);
   } else {
      Log_Info("%s failed: %s\n", "SWBVmdbLegacy_CmdSetScale", Vmdb_GetErrorText(result));
   }
   SWBVmdbLegacyUnlockAll();
   return result;
}
