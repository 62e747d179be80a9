/*
 * qelHostCursor.cpp --
 *
 *    Whether the guest cursor is shown as the host pointer's own image
 *    (no latency) or drawn into the window images by the compositor, the
 *    scaled host image made from the guest shape, and in which windows
 *    the compositor draws. Runs as stage 10 of the input path and on
 *    every change of shape, visibility, window or setting.
 */
#include "log.h"
#include "mxuser.h"
#include "poll.h"
#include "qel.h"
#include "qelFrame.h"
#include "qelGrab.h"
#include "qelGrabInt.h"
#include "qelInputInt.h"
#include "qelLock.h"
#include "qelX.h"
#include "rasterCursor.h"
#include "swb.h"
#include "swbWinComp.h"

namespace {

// Decides who draws the guest's cursor and keeps the facts behind that choice in one record, hc.
// Shape, visibility and window notifications refresh hc and run QELHostCursorUpdate directly,
// while the input stage compares hc with the present grab and posts a main-loop callback that runs
// the same update. The update tests whether the host may show the cursor, builds the scaled image,
// hands it to X and then tells the compositor to draw in one window, in all of them or in none.
// Nothing is updated unless power-on has enabled the module.
struct QELHostCursorState {
   bool powered;
   bool enabled;
   bool cursorShownWhenGrabbed;
   bool grabbed;
   // -1 when there is no single window; the draw mode passes it on, and there -1 stands for all
   // windows.
   int32_t grabWindow;
   bool guestAbsolute;
   bool guestShapeDefined;
   bool guestCursorVisible;
   // InUse means that X holds an image installed here. Shown means that the compositor has nothing
   // to add, which is also true when the guest hides its cursor.
   bool hostCursorInUse;
   bool hostCursorShown;
   // Set when the image could not be built or installed. It blocks further tries until an update
   // runs with needsUpdate set.
   bool hostFailed;
   bool shapeDirty;
   bool needsUpdate;
   RasterCursor *image;
   double imageScaleX, imageScaleY;
   double seamraScale;
   bool drawShow;
   int32_t drawWindow;
   // False until a mode has been sent, so the first comparison after power-on counts as a change
   // whatever drawShow and drawWindow hold.
   bool drawModeSet;
   int lastReason;
   bool callbackPending;
};

QELHostCursorState hc;

// Indexed by the reason numbers of QELHostCursorAllowed, so the order here and the numbers there
// must change together.
const char *const kReasons[] = {
   "QEL HostCursor: Disallowing Host Cursor: no shape from the guest\n",
   "QEL HostCursor: Disallowing Host Cursor: shape failed on the host\n",
   "QEL HostCursor: Disallowing Host Cursor: non-local mouse\n",
   "QEL HostCursor: Disallowing Host Cursor: no absolute mouse in the guest\n",
   "QEL HostCursor: Disallowing Host Cursor: cursor is not grabbed\n",
   "QEL HostCursor: Disallowing Host Cursor: banned by config option\n",
   "QEL HostCursor: Allowing Host Cursor\n",
};


bool
QELHostCursorLocal(void)
{
   return QELGrabCursorIsLocal() || QELGrab_GetUseSeamraGrab();
}


// The first test that fails names the reason: with neither a guest shape nor a grab the log shows
// reason 0, not 4. Only reason 6 allows the host cursor.
bool
QELHostCursorAllowed(void)
{
   int reason;
   if (!hc.guestShapeDefined) {
      reason = 0;
   } else if (hc.hostFailed) {
      reason = 1;
   } else if (!QELHostCursorLocal()) {
      reason = 2;
   } else if (!hc.guestAbsolute) {
      reason = 3;
   } else if (!hc.grabbed || !hc.cursorShownWhenGrabbed) {
      reason = 4;
   } else if (qelGlobals.config.qel_noHostCursor) {
      reason = 5;
   } else {
      reason = 6;
   }
   // Stage 10 can come here for each input state, so a line is logged only when the reason
   // changes. Power-on sets lastReason to -1, which makes the first result count as a change.
   if (reason != hc.lastReason) {
      hc.lastReason = reason;
      QEL_Log(4, "%s", kReasons[reason]);
   }
   return reason == 6;
}


void
QELHostCursorDrawMode(bool *show, int32_t *window)
{
   bool keep = (hc.grabbed && hc.cursorShownWhenGrabbed) ||
               !qelGlobals.grabPrefs.hideCursorOnUngrab;
   bool local = QELHostCursorLocal();
   // The compositor stays out when the host side already covers the cursor, unless the setting
   // forces it, and when a local mouse is ungrabbed and the cursor is to be hidden then. With
   // hideCursorOnUngrab set and no grab, a local mouse gives hide, while a non-local one still
   // gives show.
   if ((hc.hostCursorShown && !qelGlobals.config.qel_alwaysShowSWBCursor) || (local && !keep)) {
      *show = false;
      *window = -1;
   } else {
      *show = true;
      *window = hc.grabWindow;
   }
}


bool
QELHostCursorDrawModeChanges(void)
{
   bool show;
   int32_t window;
   QELHostCursorDrawMode(&show, &window);
   return !hc.drawModeSet || show != hc.drawShow || window != hc.drawWindow;
}


void
QELHostCursorRemoveImage(void)
{
   QELX_CreateCursor(NULL);
}


/* The host image for the grab window's scale; false without a guest shape. */
bool
QELHostCursorPrepareImage(void)
{
   double sx = 1.0, sy = 1.0;
   SWBWindow window;
   // The grab window's own scale comes first, then the Seamra scale if it is above zero, and
   // otherwise the image stays at 1.0.
   if (hc.grabWindow >= 0 && SWB_GetWindowCopy((uint32_t)hc.grabWindow, &window)) {
      SWBCursor_GetWindowScale(&window, &sx, &sy);
   } else if (QELGrab_IsSeamraGrabbed() && hc.seamraScale > 0) {
      sx = sy = hc.seamraScale;
   }
   // The cached image serves only while the shape and both factors are unchanged; going from scale
   // 1.0 to 2.0 builds a new one from the same shape.
   if (!hc.shapeDirty && hc.image != NULL && sx == hc.imageScaleX && sy == hc.imageScaleY) {
      return true;
   }
   RasterCursor_Free(hc.image);
   hc.image = NULL;
   hc.shapeDirty = false;
   const SWBCursorShape *shape = SWBCursor_GetShape();
   if (shape == NULL) {
      return false;
   }
   const SWBCursorShape *alpha = shape;
   bool converted = false;
   if (qelGlobals.config.qel_convertANDXORCursor ||
       qelGlobals.config.qel_lossyConvertANDXORCursor) {
      alpha = SWBCursor_ToAlpha(shape, &converted);
   }
   bool scaled = false;
   const SWBCursorShape *result = SWBCursor_Scale(alpha, sx, sy, &scaled);
   // hc.image must always be a copy owned here, since it is freed on the next rebuild and at
   // power-off. A scaled result is already new, so a converted intermediate is freed; an unscaled
   // conversion is kept as it is; the guest's own shape is cloned.
   if (scaled) {
      hc.image = (RasterCursor *)result;
      if (converted) {
         RasterCursor_Free((RasterCursor *)alpha);
      }
   } else if (converted) {
      hc.image = (RasterCursor *)alpha;
   } else {
      hc.image = RasterCursor_Clone(result);
   }
   hc.imageScaleX = sx;
   hc.imageScaleY = sy;
   return hc.image != NULL;
}


/* Input lock held. */
void
QELHostCursorUpdate(void)
{
   if (!hc.enabled) {
      return;
   }
   // Something has changed since the last failure, so the host gets another try.
   if (hc.needsUpdate) {
      hc.hostFailed = false;
   }
   if (!hc.grabbed || !hc.cursorShownWhenGrabbed) {
      if (hc.hostCursorInUse) {
         QELHostCursorRemoveImage();
      }
      hc.hostCursorInUse = hc.hostCursorShown = false;
   } else {
      bool allowed = QELHostCursorAllowed();
      bool useHost = allowed && hc.guestCursorVisible;
      // An image already in use is left alone unless something changed, which spares X a new
      // cursor on updates that only recheck the state.
      if (useHost && (!hc.hostCursorInUse || hc.needsUpdate)) {
         if (QELHostCursorPrepareImage() && QELX_CreateCursor(hc.image)) {
            hc.hostCursorInUse = hc.hostCursorShown = true;
         } else {
            hc.hostFailed = true;
            QELHostCursorAllowed();   /* logs the failure once */
            useHost = false;
         }
      }
      if (!useHost) {
         QELHostCursorRemoveImage();
         hc.hostCursorInUse = false;
         // With the guest cursor hidden this becomes true although X has no image from here, and
         // the draw mode then keeps the compositor from drawing a cursor the guest does not want.
         hc.hostCursorShown = !hc.guestCursorVisible;
      }
   }
   bool show;
   int32_t window;
   QELHostCursorDrawMode(&show, &window);
   // The compositor is told, and a frame requested, only when the mode really differs from the
   // last one sent.
   if (!hc.drawModeSet || show != hc.drawShow || window != hc.drawWindow) {
      bool keep = (hc.grabbed && hc.cursorShownWhenGrabbed) ||
                  !qelGlobals.grabPrefs.hideCursorOnUngrab;
      QEL_Log(4, "QEL HostCursor: Set SWBMode: %s %s %s %s: %s %s\n",
              hc.hostCursorShown ? "host" : "swb", keep ? "grabbed" : "ungrabbed",
              hc.grabWindow >= 0 ? "validWindow" : "invalidWindow",
              QELHostCursorLocal() ? "local" : "nonlocal", show ? "show" : "hide",
              window >= 0 ? "one" : "all");
      hc.drawModeSet = true;
      hc.drawShow = show;
      hc.drawWindow = window;
      SWBWinComp_SetDrawCursor(show, window);
      QELInputRequestFrame();
   }
   hc.needsUpdate = false;
}


void
QELHostCursorCallback(void *clientData)
{
   (void)clientData;
   // The qel lock is taken before the input lock and released after it.
   QELLock_Acquire();
   MXUser_AcquireExclLock(qelLocks.qelInputLock);
   // Cleared before the update, so a change noted from here on can post a new callback.
   hc.callbackPending = false;
   QELHostCursorUpdate();
   MXUser_ReleaseExclLock(qelLocks.qelInputLock);
   QELLock_Release();
}


void
QELHostCursorPost(void)
{
   // Many input states may ask before the main loop runs; one pending callback serves them all.
   if (!hc.callbackPending) {
      hc.callbackPending = true;
      Poll_AddCallback(POLL_CS_MAIN, 0, QELHostCursorCallback, NULL, PollEventRealTime, 0,
                       NULL);
   }
}


void
QELHostCursor_OnWindowEvent(const SWBWindowRecord *window, uint32_t eventFlags)
{
   (void)window;
   // An event that carries only bits 0x04 or 0x08 causes no update.
   if (!hc.enabled || (eventFlags & 0xF3) == 0) {
      return;
   }
   // The event may arrive with the input lock already held by this thread; it is then neither
   // taken again nor released here.
   bool took = !MXUser_IsCurThreadHoldingExclLock(qelLocks.qelInputLock);
   if (took) {
      MXUser_AcquireExclLock(qelLocks.qelInputLock);
   }
   hc.needsUpdate = true;
   QELHostCursorUpdate();
   if (took) {
      MXUser_ReleaseExclLock(qelLocks.qelInputLock);
   }
}

} // namespace


/* Stage 10. */
bool
QELHostCursorNeedsUpdate(QELInputState *state)
{
   // Each path returns true: this stage never drops a state, it only decides whether to post an
   // update.
   if (!hc.enabled) {
      return true;
   }
   bool grabbed = QELGrab_IsGrabbed() || QELGrab_IsSeamraGrabbed();
   if (grabbed != hc.grabbed) {
      hc.grabbed = grabbed;
      hc.needsUpdate = true;
   }
   // The window and the absolute flag are refreshed only by pointer states during a grab, so after
   // an ungrab they keep their last values.
   if (state->kind == QEL_INPUT_POINTER && grabbed) {
      int32_t window = QELGrabCursorGrabWindow();
      if (window != hc.grabWindow) {
         hc.grabWindow = window;
         hc.needsUpdate = true;
      }
      hc.guestAbsolute = QELGrab_IsSeamraGrabbed() || QELGamingMouse_IsAbsolute();
   }
   if (!hc.needsUpdate) {
      // Even without a noted change, the wanted use of the host cursor or the draw mode may have
      // drifted from what was last applied; if both still match, nothing is posted.
      bool use = QELHostCursorAllowed() && hc.guestCursorVisible;
      if (use != hc.hostCursorInUse) {
         QEL_Log(4, "QEL HostCursor: %s: hostCursor visibility change\n",
                 "QELHostCursorNeedsUpdate");
      } else if (!QELHostCursorDrawModeChanges()) {
         return true;
      }
   }
   QELHostCursorPost();
   return true;
}


void
QELHostCursor_PowerOn(void)
{
   hc = QELHostCursorState();
   hc.powered = hc.enabled = hc.cursorShownWhenGrabbed = true;
   hc.grabWindow = -1;
   hc.drawWindow = -1;
   hc.lastReason = -1;
   hc.guestAbsolute = QELGamingMouse_IsAbsolute();
   hc.guestShapeDefined = SWBCursor_IsDefined();
   hc.guestCursorVisible = SWBCursor_IsVisible();
   hc.shapeDirty = hc.needsUpdate = true;
   SWBWindow_SetListener(SWB_WINDOW_LISTENER_HOST_CURSOR, QELHostCursor_OnWindowEvent);
}


void
QELHostCursor_PowerOff(void)
{
   SWBWindow_SetListener(SWB_WINDOW_LISTENER_HOST_CURSOR, NULL);
   // A callback still queued must not run after power-off.
   Poll_RemoveCallback(POLL_CS_MAIN, 0, QELHostCursorCallback, NULL, PollEventRealTime);
   hc.callbackPending = false;
   hc.enabled = false;
   hc.powered = false;
   RasterCursor_Free(hc.image);
   hc.image = NULL;
   if (hc.hostCursorInUse) {
      QELX_CreateCursor(NULL);
   }
   hc.hostCursorInUse = hc.hostCursorShown = false;
}


void
QELHostCursor_UpdateVisibility(void)
{
   if (!hc.enabled) {
      return;
   }
   hc.guestCursorVisible = SWBCursor_IsVisible();
   QELHostCursorUpdate();
   // The update requests a frame only when the draw mode changes, so a compositor that goes on
   // drawing needs this request to show the new state.
   if (hc.drawShow) {
      QELInputRequestFrame();
   }
}


void
QELHostCursor_ShapeChanged(void)
{
   if (!hc.enabled) {
      return;
   }
   hc.guestCursorVisible = SWBCursor_IsVisible();
   hc.guestShapeDefined = SWBCursor_IsDefined();
   hc.shapeDirty = hc.needsUpdate = true;
   QELHostCursorUpdate();
   if (hc.drawShow) {
      QELInputRequestFrame();
   }
}


void
QELHostCursor_SetCursorShownWhenGrabbed(bool flag)
{
   if (flag != hc.cursorShownWhenGrabbed) {
      hc.cursorShownWhenGrabbed = flag;
      QELHostCursorUpdate();
   }
}


void
QELHostCursor_SetSeamraScale(double scale)
{
   hc.seamraScale = scale;
   QELHostCursorPost();
}


bool
QELHostCursor_IsHostCursorShown(void)
{
   return hc.hostCursorShown;
}
