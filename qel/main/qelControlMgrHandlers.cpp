/*
 * qelControlMgrHandlers.cpp --
 *
 *    What the control manager does with each UI command the codec hands
 *    it: the 46-slot handler table, window definitions from the UI,
 *    DisplayRPC, asynchronous screenshots, and the conversions between the
 *    codec's wire forms (modifier codes, lock triples, eat-keys flags,
 *    input mapping records) and the internal forms. The handlers run on
 *    the qel thread under the QEL lock, inside the read completion.
 *
 *    DisplayRPC payload (after the request id), little-endian:
 *      off  size       meaning
 *        0  4          rectangle count (1 .. 32)
 *        4  1          single: 1 resizes the one screen (count must be 1)
 *        5  16 x count rectangles: int32 x, int32 y, uint32 width, uint32 height
 */
#include <stdlib.h>
#include <string.h>

#include "base64.h"
#include "log.h"
#include "poll.h"
#include "qel.h"
#include "qelConsoleMgr.h"
#include "qelKeyBindingMgr.h"
#include "qelControlMgrInt.h"
#include "qelGrab.h"
#include "qelInput.h"
#include "qelLock.h"
#include "qelRole.h"
#include "qelScreenShot.h"
#include "util.h"
#include "vm_assert.h"

namespace {

/* ---- wire conversions ---- */

struct QELModifierCode {
   // A pair is read in both directions: ModifierFromWire searches by this field, ModifierToWire by
   // the other one.
   uint8_t wire;
   // A set of condition bits, not a running number. Wire code 8 is 0x09 = 1 + 8: left down, right
   // don't-care. Wire code 4 is 0x16 = 16 + 4 + 2, and its alias 0x19 = 16 + 8 + 1 is the same
   // condition with left and right exchanged.
   uint8_t internal;
};

/* Wire codes 1..12 and their condition bits (1 left down, 2 left don't-care, 4 right down, 8 right don't-care, 16 either side). */
constexpr QELModifierCode kModifierCodes[] = {
   {1, 0x00}, {2, 0x05}, {3, 0x0A}, {4, 0x16}, {5, 0x14}, {6, 0x18},
   {7, 0x01}, {8, 0x09}, {9, 0x02}, {10, 0x04}, {11, 0x06}, {12, 0x08},
};

/* Internal values that also come from the database form, with their wire code. */
constexpr QELModifierCode kModifierAliases[] = {
   {4, 0x19}, {5, 0x11}, {6, 0x12},
};

/* (flag byte, mask bit) of the eat-keys flags. */
constexpr uint8_t kEatKeysBit[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Goes through memcpy because wire fields lie at odd offsets (DisplayRPC rectangles start at byte
// 5), where reading through a uint32_t pointer would be undefined. The bytes are taken in host
// order, which agrees with the little-endian payload on a little-endian host.
uint32_t
QELGet32(const uint8_t *p)
{
   uint32_t v;
   memcpy(&v, p, 4);
   return v;
}

// Counterpart of QELGet32, with the same freedom from alignment and the same host byte order.
void
QELPut32(uint8_t *p, uint32_t v)
{
   memcpy(p, &v, 4);
}

/* ---- handler state ---- */

struct QELControlMgrRPCDone {
   // The UI's own id for the request, echoed in the answer so that the UI can match the two.
   uint32_t requestId;
   bool success;
   // Private heap copy, or null when the role gave no reason; QELControlMgrRPCDoneCallback frees
   // it.
   char *reason;
   // Number drawn from qcmRequestCounter when the role completes the request, not when the request
   // is sent; compared with qcm.rpcFloor.
   uint64_t id;
};

// Mapping records packed back to back in wire form. Only the first qcmMappingCount of them are
// valid; bytes past that may be left over from before a clear.
uint8_t qcmMappings[QELCONSOLEMGR_MAX_MAPPINGS * QELCONSOLEMGR_MAPPING_SIZE];
uint32_t qcmMappingCount;
bool qcmReleaseGrab;

// The answer's payload is a single 32-bit result: 0 for success, 1 for a failed or malformed
// request.
void
QELControlMgrSendRPCResult(uint32_t requestId, uint32_t result)
{
   uint8_t data[4];
   QELPut32(data, result);
   QELResponse_DisplayRPCResponse(qcm.responseState, requestId, data, sizeof data);
}

// Second half of a completion, run from the main poll loop. No read completion surrounds it there,
// so it takes the QEL lock itself before touching qcm. It owns the record and must free it on
// every path, also when the response is dropped.
void
QELControlMgrRPCDoneCallback(void *clientData)
{
   QELControlMgrRPCDone *done = (QELControlMgrRPCDone *)clientData;
   QELLock_Acquire();
   if (!done->success) {
      Log_Info("QELControlMgr: The display RPC request is failed: %s\n",
               done->reason != nullptr ? done->reason : "unknown reason");
   }
   // The staleness test comes first so that a completion numbered below the floor leaves
   // rpcOutstanding alone: with a floor of 10, id 9 is logged and dropped. The count is tested
   // before the decrement, which keeps it from wrapping below zero.
   if (done->id < qcm.rpcFloor) {
      Log_Info("QELControlMgr: Received invalid DisplayRPC: stale response\n");
   } else if (qcm.rpcOutstanding == 0) {
      Log_Info("QELControlMgr: Received invalid DisplayRPC: no request outstanding\n");
   } else if (QELControlMgr_IsConnected()) {
      // A failed request is answered too, with result 1; only the stale, unexpected and
      // disconnected cases send nothing.
      qcm.rpcOutstanding--;
      QELControlMgrSendRPCResult(done->requestId, done->success ? 0 : 1);
   } else {
      Log_Info("QELControlMgr: Dropping DisplayRPC: qelControl is not connected\n");
   }
   // From here on only the record is touched, and nothing else refers to it, so it can be freed
   // without the lock.
   QELLock_Release();
   free(done->reason);
   free(done);
}

} // namespace

/* The role's completion of a forwarded request; any thread. */
void
QELControlMgrRPCComplete(void *clientData, bool success, const char *reason)
{
   // Takes no lock and leaves qcm's fields to the callback. The role may therefore call this from
   // another thread, or directly from within the forwarding call while the handler still holds the
   // QEL lock.
   QELControlMgrRPCDone *done = (QELControlMgrRPCDone *)Util_SafeCalloc(1, sizeof *done);
   // The pointer is the request id in disguise, as packed by QELControlMgrDisplayRPC. It is never
   // dereferenced and must not be freed.
   done->requestId = (uint32_t)(uintptr_t)clientData;
   done->success = success;
   // Copied because the callback runs later, when the caller's string may be gone.
   done->reason = reason != nullptr ? Util_SafeStrdup(reason) : nullptr;
   done->id = qcmRequestCounter.fetch_add(1);
   // Moves the rest to the main poll loop, which also puts the answer to the UI after the handler
   // that forwarded the request.
   Poll_AddCallback(POLL_CS_MAIN, 0x22, QELControlMgrRPCDoneCallback, done, PollEventRealTime, 0,
                    nullptr);
}

namespace {

/* Takes the codec's rectangle list of one window, rebuilt only when it changed. */
SWBClip *
QELControlMgrCachedRegion(SWBClip **cached, uint32_t *cachedGeneration, const Rect *rects,
                          uint32_t count, uint32_t generation)
{
   // A hit needs both a region and an equal generation. An empty region is cached as null, so it
   // takes the slow path each time, which then costs almost nothing.
   if (*cached != nullptr && *cachedGeneration == generation) {
      return *cached;
   }
   // The cache drops its old clip before building the new one. Callers get the cache's own pointer
   // and must not release it; QELControlMgrBuildWindow just stores it in the window definition.
   SWBClip_Release(*cached);
   *cached = nullptr;
   *cachedGeneration = generation;
   // Without rectangles the result is null, meaning no region, rather than a clip with zero
   // entries.
   if (count != 0 && rects != nullptr) {
      SWBClip *clip = SWBClip_Alloc(count);
      VERIFY(clip != nullptr);
      memcpy(clip->rects, rects, (size_t)count * sizeof(Rect));
      *cached = clip;
   }
   return *cached;
}

// Translates the codec's definition into an SWBWindow. The result has mixed ownership: uiMachPort
// is a fresh heap string that the caller must free, while the two regions still belong to
// qcm.regions. The slot id indexes that array, so the caller has to check its range first.
void
QELControlMgrBuildWindow(uint32_t slotId, const QELControlWindowDef *d, SWBWindow *w)
{
   // Clears the caller's uninitialized struct; the flags and overlay fields below rely on starting
   // from zero.
   memset(w, 0, sizeof *w);
   w->id = d->windowId;
   w->flags = SWB_WINDOW_HAS_HOST_ORIGIN;
   // The codec's flag bits and the SWB flags are separate sets, so each bit is translated by name.
   // A new flag needs its own line here; unknown bits are dropped.
   if (d->flags & 0x1) w->flags |= SWB_WINDOW_ENABLE_MOUSE;
   if (d->flags & 0x2) w->flags |= SWB_WINDOW_ALLOW_QEL_GRAB;
   if (d->flags & 0x4) w->flags |= SWB_WINDOW_IS_RENDERING;
   if (d->flags & 0x8) w->flags |= SWB_WINDOW_LIMIT_REFRESH_RATE;
   w->groupId = d->groupId;
   w->srcRect = d->srcRect;
   w->srcScreenId = (int32_t)d->srcValue;
   w->hostOrigin = d->hostOrigin;
   w->destRect = d->destRect;
   w->pixelScale = d->pixelScale;
   w->hostWindow = d->dest.hostWindowHandle;
   w->hostSurface = d->dest.hostSurfaceHandle;
   w->hostWindowGeneration = d->dest.hostWindowValue;
   w->hostWindowWidth = d->dest.hostWindowWidth;
   w->hostWindowHeight = d->dest.hostWindowHeight;
   w->uiDraws = d->dest.hostFlag;
   // The length limit covers a name that fills its array without a terminating null.
   w->uiMachPort = Util_SafeStrndup(d->dest.name, sizeof d->dest.name);

   // Cached per slot, not per window id, in step with the codec's region lists, which are also
   // fetched by slot.
   QELControlMgrRegionCache *c = &qcm.regions[slotId];
   uint32_t count = 0, generation = 0;
   const Rect *rects = QELResponse_GetWindowClipRegion(qcm.responseState, slotId, &count,
                                                       &generation);
   w->clipRegion = QELControlMgrCachedRegion(&c->clip, &c->clipGeneration, rects, count,
                                             generation);
   rects = QELResponse_GetWindowUngrabRegion(qcm.responseState, slotId, &count, &generation);
   w->ungrabRegion = QELControlMgrCachedRegion(&c->ungrab, &c->ungrabGeneration, rects, count,
                                               generation);

   // All overlay entries are visited, also the absent ones: those need SWB_NO_BITMAP written
   // explicitly, since the memset left their bitmap id at zero.
   for (uint32_t i = 0; i < SWB_NUM_OVERLAYS; i++) {
      const QELControlOverlay *o = QELResponse_GetWindowOverlay(qcm.responseState, slotId, i);
      SWBWindowOverlay *out = &w->overlays[i];
      if (o == nullptr || o->pixels == nullptr) {
         out->bitmapId = SWB_NO_BITMAP;
         continue;
      }
      out->bitmapId = o->bitmapId;
      out->rect.left = o->x;
      out->rect.top = o->y;
      // Turns position and size into an exclusive edge: x = 10 and width = 20 give right = 30. The
      // sum is formed in 64 bits because a signed 32-bit addition could overflow, which is
      // undefined.
      out->rect.right = (int32_t)((int64_t)o->x + o->width);
      out->rect.bottom = (int32_t)((int64_t)o->y + o->height);
      qcm.overlayReceived = true;
   }
}

/* ---- slots ---- */

void
QELControlMgrNeverCalled(void *cd)
{
   (void)cd;
   // Fills the codec slots that have no command behind them (unused5, unused37, unused43), so that
   // an unexpected call stops at once instead of jumping through a null pointer.
   NOT_REACHED();
}

void
QELControlMgrUIFencePassed(void *cd, uint64_t number)
{
   (void)cd;
   (void)number;
}

void
QELResponseCb_Connected(void *cd)
{
   (void)cd;
   // Only leaves a mark; nothing is sent from inside the codec's callback.
   qcm.announcePending = true;
}

void
QELControlMgrPingResponse(void *cd, uint32_t value)
{
   (void)cd;
   Log_Info("QELControlMgr: Ping-response received, seqNum %u\n", value);
}

void
QELControlMgrTerminateVNCClient(void *cd, int64_t id)
{
   (void)cd;
   Log_Info("QELControlMgr: TerminateVNCClient received, id %lu\n", (unsigned long)id);
   /* No VNC-server connection exists to close: the remote manager refuses every id. */
   Log_Info("QELControlMgr: Error Disconnecting VNC Connection, invalid qelControlId: %ld\n",
            (long)id);
}

// The deferred half of QELResponseCb_WindowsChanged. Handlers already hold the QEL lock, but the
// locks are taken here in the order GL, host events, QEL; acquiring the first two from a handler
// would reverse that order and could deadlock. Hence the detour through the poll loop, where none
// of them is held yet.
void
QELControlMgrWindowFlush(void *clientData)
{
   (void)clientData;
   QELGLLock_Acquire();
   QELHostEventsLock_Acquire();
   QELLock_Acquire();
   // Cleared before the flush, so that a change reported during or after it schedules another one
   // instead of being lost.
   qcm.windowFlushScheduled = false;
   // The session may have ended between scheduling and running, so the codec state is looked at
   // again under the lock.
   if (qcm.responseState != nullptr) {
      QELResponse_FlushWindowChanges(qcm.responseState);
   }
   QELLock_Release();
   QELHostEventsLock_Release();
   QELGLLock_Release();
}

void
QELResponseCb_WindowsChanged(void *cd)
{
   (void)cd;
   // Merges bursts: ten changes before the poll loop runs still queue one callback. The flag is
   // read and written under the QEL lock, here as in QELControlMgrWindowFlush.
   if (!qcm.windowFlushScheduled) {
      qcm.windowFlushScheduled = true;
      Poll_AddCallback(POLL_CS_MAIN, 0x22, QELControlMgrWindowFlush, nullptr, PollEventRealTime,
                       0, nullptr);
   }
}

// Brings the console manager in line with one codec slot: the window is removed, replaced, updated
// in place, or refused if the definition does not validate.
void
QELResponseCb_WindowChanged(void *cd, uint32_t id)
{
   (void)cd;
   const QELControlWindowDef *d = QELResponse_GetWindow(qcm.responseState, id);
   // The range check must precede QELControlMgrBuildWindow, which uses the id as an index into
   // qcm.regions.
   if (d == nullptr || id >= QELCONTROL_MAX_WINDOWS) {
      return;
   }
   // The invalid id marks a slot whose window is gone. The slot may never have led to a defined
   // window, for instance after a failed validation, so this is asked before destroying.
   if (d->windowId == QELCONTROL_INVALID_ID) {
      if (QELConsoleMgr_IsWindowDefined((int32_t)id)) {
         QELConsoleMgr_DestroyWindow((int32_t)id);
      }
      return;
   }
   SWBWindow w;
   QELControlMgrBuildWindow(id, d, &w);
   if (SWBWindow_Validate(&w)) {
      // A different host window or surface, or a switched refresh rate limit, cannot be applied to
      // the existing window, which is destroyed and defined anew. The XOR leaves just the flags
      // that differ, so other flag changes do not force this.
      SWBWindowRecord *old = SWBWindow_Lookup((int32_t)w.id);
      if (old != nullptr &&
          (old->def.hostWindow != w.hostWindow || old->def.hostSurface != w.hostSurface ||
           ((old->def.flags ^ w.flags) & SWB_WINDOW_LIMIT_REFRESH_RATE) != 0)) {
         QELConsoleMgr_DestroyWindow((int32_t)w.id);
      }
      QELConsoleMgr_DefineWindow(&w);
   } else {
      Log_Info("QELControlMgr: Invalid DefineWindow received from UI over QELControl (id=%u)\n",
               w.id);
      // A window defined earlier under this id goes too; otherwise it would live on with a
      // definition the UI has already replaced.
      if (QELConsoleMgr_IsWindowDefined((int32_t)w.id)) {
         Log_Info("QELControlMgr: Destroy SWB Window Id #%u due to invalid QELWindow.\n", w.id);
         QELConsoleMgr_DestroyWindow((int32_t)w.id);
      }
   }
   // Releases the name duplicated by QELControlMgrBuildWindow. This must stay on the path of both
   // branches, and the cached regions must not be freed along with it.
   free((char *)w.uiMachPort);
}

void
QELControlMgrSetQELPreference(void *cd, uint8_t prefId, uint32_t value)
{
   (void)cd;
   // Any nonzero value counts as on. Most preferences are plain fields in qelGlobals, whereas 3
   // and 7 go through the console manager.
   bool on = value != 0;
   switch (prefId) {
   case 0: qelGlobals.grabPrefs.motionUngrab = on; break;
   case 1: qelGlobals.grabPrefs.motionGrab = on; break;
   case 2: qelGlobals.grabPrefs.grabOnKeyPress = on; break;
   case 3: QELConsoleMgr_SetAllowKeyboardUngrab(on); break;
   case 4: qelGlobals.grabPrefs.grabOnMouseClick = on; break;
   case 5: qelGlobals.grabPrefs.hideCursorOnUngrab = on; break;
   case 6: qelGlobals.grabPrefs.ungrabIfObscured = on; break;
   case 7: QELConsoleMgr_SetHostShortcutsEnabled(on); break;
   default: break;   /* 8-10: accepted and ignored */
   }
}

void
QELControlMgrSetGamingMousePolicy(void *cd, uint8_t policy)
{
   (void)cd;
   QELConsoleMgr_SetGamingMousePolicy(policy);
}

void
QELControlMgrSetGamingMouseMode(void *cd, const uint8_t *first3, const uint8_t *last2)
{
   (void)cd;
   (void)first3;
   (void)last2;
}

void
QELControlMgrSetGUIKeyUpDelay(void *cd, uint32_t delay)
{
   (void)cd;
   // The unsigned wire value is stored as signed, so 0xFFFFFFFF arrives as -1. The global and the
   // keyboard are both updated before the key bindings are rebuilt, so that the rebuild finds the
   // new delay in place.
   qelGlobals.grabPrefs.delayGUIKeyUp = (int32_t)delay;
   QELKeyboard_SetGUIKeyUpDelay((int32_t)delay);
   QELKeyBindingMgr_Rebuild();
}

void
QELControlMgrReleaseAllKeys(void *cd)
{
   (void)cd;
   QELConsoleMgr_ReleaseAllKeys();
}

void
QELControlMgrDropDelayedModKeys(void *cd)
{
   (void)cd;
   QELConsoleMgr_DropDelayedModKeys();
}

void
QELControlMgrSetEatKeys(void *cd, const uint8_t *keys8)
{
   (void)cd;
   // The eight flag bytes are passed on as received, not packed by QELControlMgr_EatKeysMask.
   QELConsoleMgr_SetEatKeys(keys8);
}

void
QELControlMgrClearInputMappings(void *cd)
{
   (void)cd;
   // The mappings are held here, in the console manager and in the key binding manager; all of
   // them are emptied together. The array's bytes stay, since the count alone says what is valid.
   qcmMappingCount = 0;
   QELConsoleMgr_SetInputMappings(qcmMappings, 0);
   QELKeyBindingMgr_ClearMappings();
}

void
QELControlMgrAddInputMapping(void *cd, const QELInputMapping *mapping)
{
   (void)cd;
   // Checked before the copy because the array has a fixed size. A surplus mapping is logged and
   // dropped, and reaches neither manager.
   if (qcmMappingCount >= QELCONSOLEMGR_MAX_MAPPINGS) {
      Log_Info("QELControlMgr: Dropping input mapping: at most %u are kept\n",
               QELCONSOLEMGR_MAX_MAPPINGS);
      return;
   }
   // Appends at the next free record: with two mappings stored, the third starts at 2 *
   // QELCONSOLEMGR_MAPPING_SIZE.
   memcpy(qcmMappings + (size_t)qcmMappingCount * QELCONSOLEMGR_MAPPING_SIZE, mapping,
          QELCONSOLEMGR_MAPPING_SIZE);
   qcmMappingCount++;
   // The console manager receives the whole list each time, the key binding manager only the
   // addition, so the count has to be raised before this call.
   QELConsoleMgr_SetInputMappings(qcmMappings, qcmMappingCount);
   QELKeyBindingMgr_AddMapping(mapping);
}

void
QELControlMgrRequestQELExit(void *cd)
{
   (void)cd;
   Log_Info("QELControlMgr: UI requested QEL exit...\n");
   /* Ends a message wait too: the UI will not answer what it asked to leave. */
   std::atomic_ref<bool>(qcm.uiAskedExit).store(true);
   QEL_RequestExit();
}

void
QELControlMgrCloseQELControl(void *cd)
{
   (void)cd;
   Log_Info("QELControlMgr: QELControl session closed by UI.\n");
   // Only a mark: the handler runs inside the codec's read completion, so the session is not torn
   // down under it.
   qcm.closedByUI = true;
}

void
QELControlMgrRequestGrab(void *cd, uint32_t windowId, int8_t motion, int8_t seamra)
{
   (void)cd;
   // With the invalid id the UI leaves the choice of window to the SWB side. A seamra request wins
   // over a motion request and uses no window id.
   int32_t id = windowId == QELCONTROL_INVALID_ID ? SWBWindow_FindGrabWindow() : (int32_t)windowId;
   if (seamra) {
      QELConsoleMgr_SeamraGrab();
   } else if (motion) {
      QELConsoleMgr_MotionGrab(id);
   } else {
      QELConsoleMgr_ConsoleGrab(id);
   }
}

void
QELControlMgrUngrab(void *cd, int8_t hard)
{
   (void)cd;
   if (hard) {
      QELConsoleMgr_UngrabHard();
   } else {
      QELConsoleMgr_UngrabSoft();
   }
}

void
QELControlMgrReleaseGrab(void *cd, int8_t on)
{
   (void)cd;
   qcmReleaseGrab = on != 0;
   QELConsoleMgr_ReleaseGrab(qcmReleaseGrab);
}

void
QELControlMgrSetCursorGrabAllowed(void *cd, int8_t value)
{
   (void)cd;
   QELConsoleMgr_SetCursorGrabAllowed(value != 0);
}

void
QELControlMgrUpdateMouseInWindow(void *cd, int8_t value)
{
   (void)cd;
   QELConsoleMgr_UpdateMouseInWindow(value != 0);
}

void
QELControlMgrAllowButtonDownMotionUngrab(void *cd, int8_t value)
{
   (void)cd;
   QELConsoleMgr_AllowButtonDownMotionUngrab(value != 0);
}

void
QELControlMgrGHIRequest(void *cd, uint32_t a, uint32_t b, const char *name, const uint8_t *data,
                        uint32_t dataLen)
{
   (void)cd;
   (void)a;
   (void)b;
   (void)name;
   (void)data;
   (void)dataLen;
}

void
QELControlMgrDisplayRPC(void *cd, uint32_t requestId, const uint8_t *data, uint32_t dataLen)
{
   (void)cd;
   QELControlMgrRPCRequest req;
   if (!QELControlMgr_ParseDisplayRPC(data, dataLen, &req)) {
      QELControlMgrSendRPCResult(requestId, 1);
      return;
   }
   // Counted before forwarding, because the role may complete on another thread or before the call
   // returns. A malformed request was answered above and never enters the count.
   qcm.rpcOutstanding++;
   // Carries the id through the role's opaque pointer, which spares an allocation;
   // QELControlMgrRPCComplete converts it back.
   void *token = (void *)(uintptr_t)requestId;
   // Only the size matters for a single display: a rectangle with left 100 and right 1124 yields
   // width 1024, and its position is ignored.
   if (req.single) {
      QELRole_SetSingleDisplay(req.rects[0].right - req.rects[0].left,
                               req.rects[0].bottom - req.rects[0].top, QELControlMgrRPCComplete,
                               token);
   } else {
      QELRole_SetDisplayLayout(req.count, req.rects, QELControlMgrRPCComplete, token);
   }
}

void
QELControlMgrKBLRSendKey(void *cd, uint32_t key, int8_t down)
{
   (void)cd;
   // Without a grab of either kind, or with the configuration switch off, the key is dropped
   // silently.
   if ((QELGrab_IsGrabbed() || QELGrab_IsSeamraGrabbed()) &&
       qelGlobals.config.qel_keyboard_allowKBLR) {
      QELConsoleMgr_SendKBLRKey(key, down != 0);
   }
}

void
QELControlMgrSendSeamraMouseEvent(void *cd, const QELWireMouseEvent *ev)
{
   (void)cd;
   if (QELGrab_IsSeamraGrabbed()) {
      QELConsoleMgr_SendSeamraMouseEvent(ev);
   } else {
      Log_Info("QELControlMgr: Received seamra mouse event while not grabbed in Seamra\n");
   }
}

void
QELControlMgrSetSeamraHostCursorScale(void *cd, double scale)
{
   (void)cd;
   QELConsoleMgr_SetHostCursorScale(scale);
}

void
QELControlMgrSendKeyEventWithModifiers(void *cd, uint32_t key, uint32_t mask)
{
   (void)cd;
   // Reorders the low four mask bits: bit 1 goes to bit 0, bit 2 to bit 1, bit 0 to bit 2, and bit
   // 3 stays. A mask of 0x3 thus becomes 0x5, and 0x4 becomes 0x2. Higher bits are discarded.
   uint8_t m = (uint8_t)(((mask >> 1) & 1) | (((mask >> 2) & 1) << 1) | ((mask & 1) << 2) |
                         (mask & 0x8));
   QELKeyboard_InjectKey(key, m, QEL_KEY_LOCAL);
}

void
QELControlMgrSendTextAsKeySequence(void *cd, const char *text)
{
   (void)cd;
   QELKeyboard_SendText(text);
}

void
QELControlMgrEnableVNCServer(void *cd, int8_t enable, uint16_t port, const uint32_t *keyWords,
                             uint32_t wordCount)
{
   (void)cd;
   (void)enable;
   (void)port;
   if (wordCount == 0 || keyWords == nullptr) {
      return;
   }
   size_t n = (size_t)wordCount * 4;
   // Base64 turns each started group of three bytes into four characters, plus one for the
   // terminator: four words are 16 bytes, (16 + 2) / 3 = 6 groups, so 25 bytes.
   size_t outSize = (n + 2) / 3 * 4 + 1;
   char *out = (char *)Util_SafeMalloc(outSize);
   size_t outLen = 0;
   if (!Base64_Encode((const uint8_t *)keyWords, n, out, outSize, &outLen)) {
      Log_Info("%s encode vnc key failed.\n", "QELControlMgrEnableVNCServer");
   }
   /* The key is a secret; the VNC-server role that would use it is not provided. */
   explicit_bzero(out, outSize);
   free(out);
}

void
QELControlMgrSetHotkey(void *cd, const uint8_t *modifiers4)
{
   (void)cd;
   uint8_t conditions[4];
   // Each of the four codes must lie in 1..12; the conversion does not return for anything else.
   QELControlMgr_ConditionsFromWire(modifiers4, conditions);
   // The global is set before the rebuild below, so that the new bindings can pick up the new hot
   // key.
   memcpy(qelGlobals.hotKeyGroups, conditions, 4);
   QELConsoleMgr_SetHotkey(conditions);
   /* The defaults are bound to the hot key, so they follow it. */
   QELKeyBindingMgr_Rebuild();
}

void
QELControlMgrConnectToVNC(void *cd, const char *host, uint32_t port, const char *password)
{
   (void)cd;
   // Both the table and the single entry may be null; the request is then ignored without an
   // answer.
   if (qcm.remoteOps != nullptr && qcm.remoteOps->connectToVNC != nullptr) {
      qcm.remoteOps->connectToVNC(host, port, password);
   }
}

void
QELControlMgrSetWaitForReconnect(void *cd, int8_t wait)
{
   (void)cd;
   Log_Info("QELControlMgr: waitForReconnect=%d\n", wait);
   // Exits only if the UI stops waiting while no remote console is connected. With a live
   // connection, or with a nonzero value, nothing but the log line happens.
   if (wait == 0 && !qcm.remoteConnected) {
      Log_Info("QELControlMgr: Remote console not currently connected: shutting down\n");
      QEL_RequestExit();
   }
}

void
QELControlMgrReconnect(void *cd, int8_t flag)
{
   (void)cd;
   if (qcm.remoteOps != nullptr && qcm.remoteOps->reconnect != nullptr) {
      qcm.remoteOps->reconnect(flag != 0);
   }
}

// Completion of the request made in QELControlMgrAsyncScreenshotRequest. The UI may have
// disconnected while the images were being made, so the connection is checked again before the
// codec is used.
void
QELControlMgr_OnAsyncScreenshotDone(const QELScreenshotResult *result, void *clientData)
{
   (void)clientData;
   if (!QELControlMgr_IsConnected()) {
      return;
   }
   // Lives on the stack and bounds the loop: images beyond QEL_SCREENSHOT_MAX_IMAGES are left out
   // of the answer.
   QELScreenshotEntry entries[QEL_SCREENSHOT_MAX_IMAGES];
   uint32_t n = 0;
   for (uint32_t i = 0; i < result->numImages && i < QEL_SCREENSHOT_MAX_IMAGES; i++) {
      const QELScreenshotImage *img = &result->images[i];
      QELScreenshotEntry *e = &entries[n++];
      e->screen.id = img->id;
      e->screen.x = img->x;
      e->screen.y = img->y;
      e->screen.width = (uint32_t)img->width;
      e->screen.height = (uint32_t)img->height;
      e->screen.defined = 1;
      e->screen.fullscreenHint = (img->flags & SWB_SCREEN_FULLSCREEN_HINT) ? 1 : 0;
      // Points into the result's PNG buffer without copying, so the entries are good only as long
      // as the result is.
      e->data = img->pngData;
      e->dataSize = img->pngLength;
   }
   QELResponse_AsyncScreenshotResponse(qcm.responseState, entries, n);
}

void
QELControlMgrAsyncScreenshotRequest(void *cd, int8_t combined)
{
   (void)cd;
   QELScreenshotRequest req = {};
   req.combined = combined != 0;
   req.format = QEL_SCREENSHOT_FORMAT_PNG;
   req.completion = QELControlMgr_OnAsyncScreenshotDone;
   if (!QELScreenShotMgr_Request(&req)) {
      // A refused request is answered at once with an empty list, so the UI is not left waiting
      // for images.
      QELResponse_AsyncScreenshotResponse(qcm.responseState, nullptr, 0);
   }
}

void
QELControlMgrForwardTypematicInfo(void *cd, uint32_t a, uint32_t b)
{
   (void)cd;
   (void)a;
   (void)b;
}

void
QELControlMgrForwardLEDs(void *cd, uint32_t leds)
{
   (void)cd;
   (void)leds;
}

} // namespace


void
QELControlMgrFillCallbacks(QELResponseCallbacks *cb)
{
   // Designated initializers must follow the order in which the members are declared, so a new
   // handler goes at its member's place, not at the end. The whole table is copied over the
   // caller's, replacing whatever it held.
   static const QELResponseCallbacks kSlots = {
      .flags = {0},
      .readHeader = QELResponseCb_ReadHeader,
      .readPayload = QELResponseCb_ReadPayload,
      .send = QELResponseCb_Send,
      .error = QELResponseCb_Error,
      .unused5 = QELControlMgrNeverCalled,
      .uiFencePassed = QELControlMgrUIFencePassed,
      .connected = QELResponseCb_Connected,
      .pingResponse = QELControlMgrPingResponse,
      .terminateVNCClient = QELControlMgrTerminateVNCClient,
      .windowsChanged = QELResponseCb_WindowsChanged,
      .windowChanged = QELResponseCb_WindowChanged,
      .setQELPreference = QELControlMgrSetQELPreference,
      .setGamingMousePolicy = QELControlMgrSetGamingMousePolicy,
      .setGamingMouseMode = QELControlMgrSetGamingMouseMode,
      .setGUIKeyUpDelay = QELControlMgrSetGUIKeyUpDelay,
      .releaseAllKeys = QELControlMgrReleaseAllKeys,
      .dropDelayedModKeys = QELControlMgrDropDelayedModKeys,
      .setEatKeys = QELControlMgrSetEatKeys,
      .clearInputMappings = QELControlMgrClearInputMappings,
      .addInputMapping = QELControlMgrAddInputMapping,
      .requestQELExit = QELControlMgrRequestQELExit,
      .closeQELControl = QELControlMgrCloseQELControl,
      .requestGrab = QELControlMgrRequestGrab,
      .ungrab = QELControlMgrUngrab,
      .releaseGrab = QELControlMgrReleaseGrab,
      .setCursorGrabAllowed = QELControlMgrSetCursorGrabAllowed,
      .updateMouseInWindow = QELControlMgrUpdateMouseInWindow,
      .allowButtonDownMotionUngrab = QELControlMgrAllowButtonDownMotionUngrab,
      .ghiRequest = QELControlMgrGHIRequest,
      .displayRPC = QELControlMgrDisplayRPC,
      .kblrSendKey = QELControlMgrKBLRSendKey,
      .sendSeamraMouseEvent = QELControlMgrSendSeamraMouseEvent,
      .setSeamraHostCursorScale = QELControlMgrSetSeamraHostCursorScale,
      .sendKeyEventWithModifiers = QELControlMgrSendKeyEventWithModifiers,
      .sendTextAsKeySequence = QELControlMgrSendTextAsKeySequence,
      .enableVNCServer = QELControlMgrEnableVNCServer,
      .unused37 = QELControlMgrNeverCalled,
      .setHotkey = QELControlMgrSetHotkey,
      .rqelConnectToVNC = QELControlMgrConnectToVNC,
      .rqelSetWaitForReconnect = QELControlMgrSetWaitForReconnect,
      .rqelReconnect = QELControlMgrReconnect,
      .asyncScreenshotRequest = QELControlMgrAsyncScreenshotRequest,
      .unused43 = QELControlMgrNeverCalled,
      .forwardTypematicInfo = QELControlMgrForwardTypematicInfo,
      .forwardLEDs = QELControlMgrForwardLEDs,
   };
   *cb = kSlots;
}


/* ---- DisplayRPC payload ---- */

bool
QELControlMgr_ParseDisplayRPC(const uint8_t *data, uint32_t len, QELControlMgrRPCRequest *out)
{
   // The output is cleared first, but a failure at a later rectangle leaves the count and the
   // earlier rectangles filled in. It may be used only after a return of true.
   memset(out, 0, sizeof *out);
   if (data == nullptr || len < 5) {
      return false;
   }
   uint32_t count = QELGet32(data);
   bool single = data[4] != 0;
   // The order matters: the count is bounded before it is multiplied, so count * 16 cannot wrap
   // around. The length must match exactly; two rectangles take 5 + 2 * 16 = 37 bytes, and 36 or
   // 38 are refused.
   if (count < 1 || count > QELCONTROLMGR_RPC_MAX_RECTS || (single && count != 1) ||
       len != 5 + count * 16) {
      return false;
   }
   out->count = count;
   out->single = single;
   for (uint32_t i = 0; i < count; i++) {
      const uint8_t *p = data + 5 + i * 16;
      int32_t x = (int32_t)QELGet32(p);
      int32_t y = (int32_t)QELGet32(p + 4);
      uint32_t width = QELGet32(p + 8);
      uint32_t height = QELGet32(p + 12);
      // Compared while still unsigned, so that an oversized extent is seen at its real size and
      // not as a negative number after the cast below. A zero width or height passes this test.
      if (width > QELCONTROLMGR_RPC_MAX_EXTENT || height > QELCONTROLMGR_RPC_MAX_EXTENT) {
         return false;
      }
      /* An edge past the 32-bit range would be clamped: answer it instead. */
      if (!Rect_SetXYWH(&out->rects[i], x, y, (int32_t)width, (int32_t)height)) {
         return false;
      }
   }
   return true;
}


/* ---- wire conversions ---- */

uint8_t
QELControlMgr_ModifierFromWire(uint8_t code)
{
   // Accepts the codes 1..12 only. Any other byte, 0 included, ends in NOT_REACHED, so callers
   // must pass codes that are already known to be valid.
   for (const QELModifierCode &m : kModifierCodes) {
      if (m.wire == code) {
         return m.internal;
      }
   }
   NOT_REACHED();
}


uint8_t
QELControlMgr_ModifierToWire(uint8_t value)
{
   // The main table is searched first, then the aliases. An alias does not survive a round trip:
   // 0x19 is sent as code 4, which reads back as 0x16. Values in neither table end in NOT_REACHED.
   for (const QELModifierCode &m : kModifierCodes) {
      if (m.internal == value) {
         return m.wire;
      }
   }
   for (const QELModifierCode &m : kModifierAliases) {
      if (m.internal == value) {
         return m.wire;
      }
   }
   NOT_REACHED();
}


void
QELControlMgr_ConditionsFromWire(const uint8_t wire[4], uint8_t internal[4])
{
   // The two middle entries trade places between the forms. Wire {1, 7, 9, 2} becomes {0x00, 0x02,
   // 0x01, 0x05}: the 9 from position 2 lands in position 1 and the 7 in position 2.
   internal[0] = QELControlMgr_ModifierFromWire(wire[0]);
   internal[1] = QELControlMgr_ModifierFromWire(wire[2]);
   internal[2] = QELControlMgr_ModifierFromWire(wire[1]);
   internal[3] = QELControlMgr_ModifierFromWire(wire[3]);
}


void
QELControlMgr_ConditionsToWire(const uint8_t internal[4], uint8_t wire[4])
{
   // Exchanging the middle entries again restores the wire order. The two arrays must not be the
   // same one, as wire[1] is written before internal[1] is read.
   wire[0] = QELControlMgr_ModifierToWire(internal[0]);
   wire[1] = QELControlMgr_ModifierToWire(internal[2]);
   wire[2] = QELControlMgr_ModifierToWire(internal[1]);
   wire[3] = QELControlMgr_ModifierToWire(internal[3]);
}


uint8_t
QELControlMgr_TripleFromWire(uint8_t code)
{
   // Only 3 is renamed, to 0; other codes pass through unchanged, so wire 0 yields 0 as well.
   return code == 3 ? 0 : code;
}


uint8_t
QELControlMgr_TripleToWire(uint8_t value)
{
   // Inverse for values that came from wire codes 1..3. A wire 0 was read as 0 and is therefore
   // sent back as 3.
   return value == 0 ? 3 : value;
}


uint8_t
QELControlMgr_EatKeysMask(const uint8_t flags[8])
{
   uint8_t mask = 0;
   // Flag i does not go to bit i but to the bit listed in kEatKeysBit. With flags 0 and 1 set,
   // bits 0 and 4 are raised and the mask is 0x11. Any nonzero byte counts as set.
   for (uint32_t i = 0; i < 8; i++) {
      if (flags[i] != 0) {
         mask |= (uint8_t)(1u << kEatKeysBit[i]);
      }
   }
   return mask;
}


namespace {

void
QELMaskToEatKeys(uint8_t mask, uint8_t flags[8])
{
   // Undoes the packing through the same table, which holds each bit number once, so no flag is
   // lost: 0x11 sets flags 0 and 1 again. Set flags always come out as 1.
   for (uint32_t i = 0; i < 8; i++) {
      flags[i] = (mask >> kEatKeysBit[i]) & 1;
   }
}

/* Conditions and the lock triple at bytes 1-7 of a wire record. */
void
QELComboFromWire(const uint8_t *wire, QELInputMappingRecord *out)
{
   QELControlMgr_ConditionsFromWire(wire + 1, out->conditions);
   for (uint32_t i = 0; i < 3; i++) {
      out->locks[i] = QELControlMgr_TripleFromWire(wire[5 + i]);
   }
}

// Byte 0, the record type, is left to the caller. The conditions must be values known to
// QELControlMgr_ModifierToWire.
void
QELComboToWire(const QELInputMappingRecord *in, uint8_t *wire)
{
   QELControlMgr_ConditionsToWire(in->conditions, wire + 1);
   for (uint32_t i = 0; i < 3; i++) {
      wire[5 + i] = QELControlMgr_TripleToWire(in->locks[i]);
   }
}

} // namespace


void
QELControlMgr_MappingFromWire(const uint8_t wire[27], QELInputMappingRecord *out)
{
   // Record types use different subsets of the fields, so those a type lacks stay zero.
   memset(out, 0, sizeof *out);
   switch (wire[0]) {
   case 1:
      out->kind = 0;
      out->value1 = QELGet32(wire + 1);
      out->value2 = QELGet32(wire + 5);
      // On the wire 2 stands for true; every other value is read as false, while the writer uses 1
      // for it.
      out->flag = wire[9] == 2;
      break;
   case 2:
   case 3:
      // Types 2 and 3 share one layout: conditions and locks in bytes 1-7, a value at 8, the flag
      // at 12, eight eat-keys bytes at 13-20, the second value at 21 and an extra byte at 25. Only
      // type 3 also uses byte 26, the last of the record.
      out->kind = wire[0] - 1u;
      QELComboFromWire(wire, out);
      out->value1 = QELGet32(wire + 8);
      out->flag = wire[12] == 2;
      out->mask = QELControlMgr_EatKeysMask(wire + 13);
      out->value2 = QELGet32(wire + 21);
      out->extra1 = wire[25];
      if (wire[0] == 3) {
         out->extra2 = wire[26];
      }
      break;
   case 4:
      out->kind = 3;
      QELComboFromWire(wire, out);
      out->value1 = QELGet32(wire + 8);
      out->flag = wire[12] == 2;
      // This type has no eat-keys bytes, so the second value follows the flag directly at 13
      // instead of 21.
      out->value2 = QELGet32(wire + 13);
      out->extra1 = wire[17];
      break;
   case 5:
      out->kind = 4;
      // No lock triple here: the conditions end at byte 4 and the value begins at 5, which is why
      // QELComboFromWire cannot be used.
      QELControlMgr_ConditionsFromWire(wire + 1, out->conditions);
      out->value1 = QELGet32(wire + 5);
      break;
   default:
      break;   /* an empty record */
   }
}


void
QELControlMgr_MappingToWire(const QELInputMappingRecord *in, uint8_t wire[27])
{
   // Wire records always span 27 bytes, whatever the type needs; clearing them keeps leftover
   // memory out of the unused tail.
   memset(wire, 0, 27);
   // Mirrors QELControlMgr_MappingFromWire case by case, with the wire type being kind + 1.
   // Offsets must be changed in both functions together.
   switch (in->kind) {
   case 0:
      wire[0] = 1;
      QELPut32(wire + 1, in->value1);
      QELPut32(wire + 5, in->value2);
      wire[9] = in->flag ? 2 : 1;
      break;
   case 1:
   case 2:
      wire[0] = (uint8_t)(in->kind + 1);
      QELComboToWire(in, wire);
      QELPut32(wire + 8, in->value1);
      // Always writes 1 or 2, so a record read with flag byte 0 is written back with 1.
      wire[12] = in->flag ? 2 : 1;
      QELMaskToEatKeys(in->mask, wire + 13);
      QELPut32(wire + 21, in->value2);
      wire[25] = in->extra1;
      if (in->kind == 2) {
         wire[26] = in->extra2;
      }
      break;
   case 3:
      wire[0] = 4;
      QELComboToWire(in, wire);
      QELPut32(wire + 8, in->value1);
      wire[12] = in->flag ? 2 : 1;
      QELPut32(wire + 13, in->value2);
      wire[17] = in->extra1;
      break;
   case 4:
      wire[0] = 5;
      QELControlMgr_ConditionsToWire(in->conditions, wire + 1);
      QELPut32(wire + 5, in->value1);
      break;
   default:
      break;   /* an empty wire record */
   }
}
