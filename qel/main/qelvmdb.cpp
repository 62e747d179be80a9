/*
 * qelvmdb.cpp --
 *
 *    The display component's glue to the parent UI's database. The remote
 *    role hands over its contexts at init; power-on (on the qel thread,
 *    after the control manager) registers the watches below the component
 *    path "/vm/#n/qel/", starts the SWB glue and the legacy view, and runs
 *    the commands that were written before it. Every watch runs on the
 *    poll loop; the writers are called by the grab, the keyboard LEDs,
 *    the windows and the cursor position.
 *
 *    Paths that begin with "qel/" are relative to the VM path, all others
 *    to the component path.
 */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "log.h"
#include "poll.h"
#include "qel.h"
#include "qelGrab.h"
#include "qelConsoleMgr.h"
#include "qelInput.h"
#include "qelKeyBindingMgr.h"
#include "qelLock.h"
#include "qelScreenShot.h"
#include "qelVmdbInt.h"
#include "qelVmdbX11.h"
#include "vm_assert.h"
#include "vmdbCnx.h"

// The prefix is pasted to the format at compile time, so the first argument must be a string
// literal.
#define VMDB_LOG(...) Log_Info("QEL-VMDB: " __VA_ARGS__)

namespace {

// Ties a UI window to the qel window shown in it and to its element below "qel/consoles/local/".
// The path is a heap copy owned by the entry and has to end in a slash, since field names are
// appended to it directly.
struct LocalConsole {
   uint64_t uiWindow;
   uint64_t qelWindow;
   char *path;
};

// The state of the one VM served. vmCtx is borrowed from the caller of Init and is not freed here;
// watchCtx and releaseCtx are clones owned by this state. Both path strings end in a slash so that
// names can be appended. authRecords and authLengths run in parallel and are replaced together
// under the QEL lock.
struct QELVmdbState {
   VmdbCtx *vmCtx;
   VmdbCtx *watchCtx;   /* vmCtx's clone that carries our watches and their dispatch */
   // Cloned from the second context given to Init; it carries just the "qel/releaseEvent" watch.
   VmdbCtx *releaseCtx;
   char vmPath[VMDB_MAX_PATH];
   char componentPath[VMDB_MAX_PATH];
   LocalConsole *consoles;
   uint32_t consoleCount;
   bool lastRelease;
   bool poweredOn;
   bool cursorGrabAllowed;
   double cursorScale;
   QELX11AuthRecord *authRecords;
   uint32_t *authLengths;
   uint32_t authCount;
   char *x11Display;   /* the last name from "x11/display", for the X connection */
   QELVmdbHooks hooks;
};

QELVmdbState vmdb = {};

} // namespace


/* ---- notification routing ---- */

static void
QELVmdbNotify(void *clientData, uint64_t callbackData, VmdbUpdate *list)
{
   // The callback data is the function pointer itself, put there by QELVmdbWatch, so any function
   // registered on a routed context must have the QELVmdbWatchFn signature.
   QELVmdbWatchFn fn = reinterpret_cast<QELVmdbWatchFn>(static_cast<uintptr_t>(callbackData));
   if (fn != NULL) {
      fn(static_cast<VmdbCtx *>(clientData), list);
   }
}


// Both parameters are needed: the first sends notifications to QELVmdbNotify, the second makes it
// pass this very context on to the watch function.
VmdbError
QELVmdbRouteNotifications(VmdbCtx *ctx)
{
   VmdbError r = Vmdb_SetCtxParam(ctx, VMDB_PARAM_NOTIFY_FN,
                                  (uint64_t)(uintptr_t)&QELVmdbNotify);
   if (r >= 0) {
      r = Vmdb_SetCtxParam(ctx, VMDB_PARAM_CLIENT_DATA, (uint64_t)(uintptr_t)ctx);
   }
   return r;
}


VmdbError
QELVmdbWatch(VmdbCtx *ctx, const char *path, uint32_t flags, QELVmdbWatchFn fn)
{
   return Vmdb_RegisterCallback(ctx, path, flags, (uint64_t)(uintptr_t)fn);
}


// The function pointer goes along because it was the callback data at registration; path and
// function must be the ones given to QELVmdbWatch.
VmdbError
QELVmdbUnwatch(VmdbCtx *ctx, const char *path, QELVmdbWatchFn fn)
{
   return Vmdb_UnregisterCallback(ctx, path, (uint64_t)(uintptr_t)fn);
}


// snprintf returns the length the whole text would have had, so a result equal to VMDB_MAX_PATH
// already means a lost character. After false, dst may hold a cut-off path and must not be used.
// dst must not overlap a or b.
bool
QELVmdbJoin(char *dst, const char *a, const char *b)
{
   int n = snprintf(dst, VMDB_MAX_PATH, "%s%s", a, b);
   return n >= 0 && n < VMDB_MAX_PATH;
}


/* The walk's result as an absolute path without its trailing slash. */
static VmdbError
QELVmdbWalkOut(VmdbCtx *ctx, VmdbError r, char *out)
{
   // Negative values are errors and 1 is the end of the walk; both pass through and leave out as
   // the walk call left it. Callers therefore loop while the result is 0.
   if (r != 0) {
      return r;
   }
   char abs[VMDB_MAX_PATH];
   // An absolute result stays valid when the caller later moves the context's current path. For
   // example, "/vm/#1/qel/cmd/#3/" is handed out as "/vm/#1/qel/cmd/#3".
   r = Vmdb_GetAbsPath(ctx, out, abs);
   if (r < 0) {
      return r;
   }
   size_t n = strlen(abs);
   if (n > 0 && abs[n - 1] == '/') {
      abs[n - 1] = '\0';
   }
   memcpy(out, abs, n + 1);
   return 0;
}





/* The walk also lists an array's template node ("#" or "##"); skip it. */
static bool
QELVmdbIsTemplate(const char *abs)
{
   // Compares only the text after the last slash, so the path must come without a trailing one, as
   // QELVmdbWalkOut delivers it. "cmd/#" is a template, "cmd/#3" is an element.
   const char *leaf = strrchr(abs, '/');
   leaf = leaf != NULL ? leaf + 1 : abs;
   return strcmp(leaf, "#") == 0 || strcmp(leaf, "##") == 0;
}


// Accepts the path with or without its trailing slash and adds the slash where it is missing.
// Returns 0 with the next element in out, 1 at the end, -16 when a path gets too long, or another
// negative error. Template nodes are stepped over by walking on from them.
VmdbError
QELVmdbNextSibling(VmdbCtx *ctx, const char *path, char *out)
{
   char elem[VMDB_MAX_PATH];
   if (!QELVmdbJoin(elem, path, path[0] != '\0' && path[strlen(path) - 1] == '/' ? "" : "/")) {
      return -16;
   }
   VmdbError r = QELVmdbWalkOut(ctx, Vmdb_GetNextSibling(ctx, elem, out), out);
   while (r == 0 && QELVmdbIsTemplate(out)) {
      if (!QELVmdbJoin(elem, out, "/")) {
         return -16;
      }
      r = QELVmdbWalkOut(ctx, Vmdb_GetNextSibling(ctx, elem, out), out);
   }
   return r;
}


// Unlike QELVmdbNextSibling this passes the path on unchanged, so callers write the trailing slash
// themselves. If the first child is a template, the search goes on from a copy of it, and the
// result can then also be 1 for an array without elements.
VmdbError
QELVmdbFirstChild(VmdbCtx *ctx, const char *path, char *out)
{
   VmdbError r = QELVmdbWalkOut(ctx, Vmdb_GetFirstChild(ctx, path, out), out);
   if (r == 0 && QELVmdbIsTemplate(out)) {
      char first[VMDB_MAX_PATH];
      memcpy(first, out, sizeof first);
      r = QELVmdbNextSibling(ctx, first, out);
   }
   return r;
}

/* Component-relative path into buf; "qel/..." paths are VM-relative. */
static const char *
QELVmdbPath(char *buf, const char *rel)
{
   // Since the component path is the VM path plus "qel/", "hotkey" and "qel/hotkey" lead to the
   // same node. A path that does not fit becomes empty, not cut off, because a cut-off path could
   // name a different node.
   bool ok = strncmp(rel, "qel/", 4) == 0 ? QELVmdbJoin(buf, vmdb.vmPath, rel)
                                          : QELVmdbJoin(buf, vmdb.componentPath, rel);
   if (!ok) {
      buf[0] = '\0';
   }
   return buf;
}


// Gives each operation a context of its own, placed at the VM path, so that it can move the
// current path without disturbing vmCtx. The caller frees it. NULL comes back before a successful
// Init, after Exit, and when cloning or placing fails.
VmdbCtx *
QELVmdb_NewCtx(void)
{
   if (vmdb.vmCtx == NULL) {
      return NULL;
   }
   VmdbCtx *ctx = NULL;
   if (Vmdb_CloneCtx(vmdb.vmCtx, VMDB_CLONE_NAME | VMDB_CLONE_POLL, &ctx) < 0) {
      return NULL;
   }
   if (Vmdb_SetCurrentPath(ctx, vmdb.vmPath) < 0) {
      Vmdb_FreeCtx(ctx);
      return NULL;
   }
   return ctx;
}


const char *
QELVmdb_GetComponentPath(void)
{
   return vmdb.componentPath;
}


// The table is copied, so the caller's may go away afterwards; NULL clears it. Without a hook the
// X settings go to the console manager, while topology and mode requests fail.
void
QELVmdb_SetHooks(const QELVmdbHooks *hooks)
{
   if (hooks != NULL) {
      vmdb.hooks = *hooks;
   } else {
      memset(&vmdb.hooks, 0, sizeof vmdb.hooks);
   }
}


void
QELVmdbSetX11Display(const char *name)
{
   // An empty name is stored as no name but is still passed on below; a null name clears the
   // stored one and tells nobody. The copy is made before the lock is taken, and the lock is
   // released before the hook or the console manager is called.
   char *copy = name != NULL && name[0] != '\0' ? strdup(name) : NULL;
   QELLock_Acquire();
   free(vmdb.x11Display);
   vmdb.x11Display = copy;
   QELLock_Release();
   if (name == NULL) {
      return;
   }
   if (vmdb.hooks.setX11Display != NULL) {
      vmdb.hooks.setX11Display(name);
   } else {
      QELConsoleMgr_SetX11Display(name);
   }
}


/* ---- init and exit ---- */

bool
QELVmdb_Init(VmdbCtx *vmCtx, const char *vmPath, VmdbCtx *secondCtx)
{
   // vmPath has to end in a slash: "/vm/#1/" gives the component path "/vm/#1/qel/". When either
   // path does not fit, both are emptied so that no half-built path stays behind.
   if (vmCtx == NULL || vmPath == NULL || secondCtx == NULL ||
       !QELVmdbJoin(vmdb.componentPath, vmPath, "qel/") ||
       !QELVmdbJoin(vmdb.vmPath, vmPath, "")) {
      vmdb.componentPath[0] = vmdb.vmPath[0] = '\0';
      return false;
   }
   vmdb.consoles = static_cast<LocalConsole *>(
      calloc(QELVMDB_MAX_LOCAL_CONSOLES, sizeof(LocalConsole)));
   if (vmdb.consoles == NULL) {
      return false;
   }
   if (Vmdb_CloneCtx(secondCtx, 15, &vmdb.releaseCtx) < 0) {
      free(vmdb.consoles);
      vmdb.consoles = NULL;
      vmdb.releaseCtx = NULL;
      return false;
   }
   // Set only after everything that can fail. A null vmCtx marks the glue as not initialised:
   // QELVmdb_NewCtx then returns NULL, so the writers do nothing, and power-on refuses.
   vmdb.vmCtx = vmCtx;
   vmdb.consoleCount = 0;
   vmdb.cursorGrabAllowed = true;
   vmdb.cursorScale = 1.0;
   return true;
}


void
QELVmdb_Exit(void)
{
   if (vmdb.releaseCtx != NULL) {
      Vmdb_FreeCtx(vmdb.releaseCtx);
   }
   // PowerOff already frees this clone; one is left here when power-on failed after making it.
   if (vmdb.watchCtx != NULL) {
      Vmdb_FreeCtx(vmdb.watchCtx);
   }
   for (uint32_t i = 0; i < vmdb.consoleCount; i++) {
      free(vmdb.consoles[i].path);
   }
   free(vmdb.consoles);
   free(vmdb.authRecords);
   free(vmdb.authLengths);
   free(vmdb.x11Display);
   // The hooks outlive the state: they are carried over the reset, so a later Init finds them
   // still in place.
   QELVmdbHooks hooks = vmdb.hooks;
   vmdb = QELVmdbState{};
   vmdb.hooks = hooks;
}


/* ---- writers ---- */

static void
QELVmdbLogFailure(const char *name, VmdbError r)
{
   Log_Info("%s failed: ret = %s\n", name, Vmdb_GetErrorText(r));
}


// The state is an index into the names: 0 grabbed, 1 soft ungrab, 2 hard ungrab. Any other value
// writes nothing.
void
QELVmdb_UpdateGrabState(int state)
{
   static const char *const kNames[] = {"grabbed", "ungrabbedSoft", "ungrabbedHard"};
   VmdbCtx *ctx = QELVmdb_NewCtx();
   if (ctx == NULL || state < 0 || state > 2) {
      if (ctx != NULL) {
         Vmdb_FreeCtx(ctx);
      }
      return;
   }
   VmdbError r = Vmdb_Set(ctx, "qel/grabState/val", kNames[state]);
   if (r < 0) {
      QELVmdbLogFailure("QELVmdb_UpdateGrabState", r);
   }
   Vmdb_FreeCtx(ctx);
}


// Entries are found by UI window. A known window gets its qelWindow updated in the same element; a
// new one first gets a fresh array element, and the local table takes it only after that element's
// path is known.
void
QELVmdb_UpdateLocalConsole(uint64_t uiWindow, uint64_t qelWindow)
{
   if (vmdb.consoles == NULL) {
      return;
   }
   VmdbCtx *ctx = QELVmdb_NewCtx();
   if (ctx == NULL) {
      return;
   }
   QELLock_Acquire();
   LocalConsole *entry = NULL;
   for (uint32_t i = 0; i < vmdb.consoleCount; i++) {
      if (vmdb.consoles[i].uiWindow == uiWindow) {
         entry = &vmdb.consoles[i];
      }
   }
   VmdbError r = 0;
   if (entry == NULL) {
      char rel[VMDB_MAX_PATH], abs[VMDB_MAX_PATH];
      if (vmdb.consoleCount >= QELVMDB_MAX_LOCAL_CONSOLES) {
         // A full table is reported as a failure before a database element is made, so no element
         // is created that the table could not hold.
         r = -1;
      } else {
         r = Vmdb_NewArrayIndex(ctx, "qel/consoles/local/#", rel);
      }
      if (r >= 0) {
         r = Vmdb_GetAbsPath(ctx, rel, abs);
      }
      if (r < 0) {
         QELVmdbLogFailure("QELVmdb_UpdateLocalConsole", r);
         QELLock_Release();
         Vmdb_FreeCtx(ctx);
         return;
      }
      entry = &vmdb.consoles[vmdb.consoleCount++];
      entry->uiWindow = uiWindow;
      entry->path = strdup(abs);
   }
   entry->qelWindow = qelWindow;
   char path[VMDB_MAX_PATH];
   // Both window numbers go out in one transaction, so that a reader does not meet a new uiWindow
   // beside an old qelWindow. The transaction is committed only if the writes succeeded, and the
   // first error is the one logged.
   r = Vmdb_BeginTransaction(ctx);
   if (r >= 0 && QELVmdbJoin(path, entry->path, "uiWindow")) {
      r = Vmdb_SetUint64(ctx, path, uiWindow);
   }
   if (r >= 0 && QELVmdbJoin(path, entry->path, "qelWindow")) {
      r = Vmdb_SetUint64(ctx, path, qelWindow);
   }
   VmdbError e = Vmdb_EndTransaction(ctx, r >= 0);
   if (r >= 0) {
      r = e;
   }
   if (r < 0) {
      QELVmdbLogFailure("QELVmdb_UpdateLocalConsole", r);
   }
   QELLock_Release();
   Vmdb_FreeCtx(ctx);
}


// Drops one console from the table and the database, or all of them when window is NULL. The null
// case removes every element found in the database, including those the table does not know.
void
QELVmdb_RemoveLocalConsole(const SWBWindow *window)
{
   if (vmdb.consoles == NULL) {
      return;
   }
   VmdbCtx *ctx = QELVmdb_NewCtx();
   if (ctx == NULL) {
      return;
   }
   QELLock_Acquire();
   uint64_t ui = 0, qel = 0;
   if (window != NULL) {
      ui = window->hostWindow;
      for (uint32_t i = 0; i < vmdb.consoleCount; i++) {
         if (vmdb.consoles[i].uiWindow == ui) {
            qel = vmdb.consoles[i].qelWindow;
            free(vmdb.consoles[i].path);
            // The last entry fills the gap, so the table stays packed but not in order. With three
            // entries, removing index 0 moves entry 2 there and leaves a count of 2.
            vmdb.consoles[i] = vmdb.consoles[--vmdb.consoleCount];
            break;
         }
      }
   } else {
      for (uint32_t i = 0; i < vmdb.consoleCount; i++) {
         free(vmdb.consoles[i].path);
      }
      vmdb.consoleCount = 0;
   }
   char elem[VMDB_MAX_PATH], next[VMDB_MAX_PATH], path[VMDB_MAX_PATH];
   // Paths are collected first and removed after the walk, because each step starts from the
   // current element and needs it to be still there.
   std::vector<std::string> doomed;
   VmdbError r = QELVmdbFirstChild(ctx, "qel/consoles/local/", elem);
   while (r == 0) {
      uint64_t u = 0, q = 0;
      bool match = window == NULL;
      if (!match && QELVmdbJoin(path, elem, "/uiWindow") &&
          Vmdb_GetUint64(ctx, path, &u) >= 0 && QELVmdbJoin(path, elem, "/qelWindow") &&
          Vmdb_GetUint64(ctx, path, &q) >= 0) {
         // Both numbers must agree, so an element that has since been given another qel window is
         // left alone. An element whose numbers cannot be read does not match.
         match = u == ui && q == qel;
      }
      if (match) {
         doomed.push_back(elem);
      }
      r = QELVmdbNextSibling(ctx, elem, next);
      memcpy(elem, next, sizeof elem);
   }
   for (const std::string &d : doomed) {
      VmdbError u = Vmdb_Unset(ctx, d.c_str());
      if (u < 0) {
         QELVmdbLogFailure("QELVmdb_RemoveLocalConsole", u);
      }
   }
   QELLock_Release();
   Vmdb_FreeCtx(ctx);
}


void
QELVmdb_SetAttemptDnDUngrab(int32_t x, int32_t y)
{
   VmdbCtx *ctx = QELVmdb_NewCtx();
   if (ctx == NULL) {
      return;
   }
   VmdbError r = Vmdb_SetInt(ctx, "qel/attemptDnDUngrab/x", x);
   if (r >= 0) {
      r = Vmdb_SetInt(ctx, "qel/attemptDnDUngrab/y", y);
   }
   if (r < 0) {
      QELVmdbLogFailure("QELVmdb_SetAttemptDnDUngrab", r);
   }
   Vmdb_FreeCtx(ctx);
}


void
QELVmdb_OnGHDnDUngrab(void)
{
   VmdbCtx *ctx = QELVmdb_NewCtx();
   if (ctx == NULL) {
      return;
   }
   char path[VMDB_MAX_PATH];
   VmdbError r = Vmdb_SetBool(ctx, QELVmdbPath(path, "onGHDnDUngrab"), 1);
   if (r < 0) {
      QELVmdbLogFailure("QELVmdb_OnGHDnDUngrab", r);
   }
   Vmdb_FreeCtx(ctx);
}


// Bit 0 is scroll lock, bit 1 num lock and bit 2 caps lock: ledBits 5 stores num 0, caps 1, scroll
// 1.
void
QELVmdb_SetLEDs(uint32_t ledBits)
{
   VmdbCtx *ctx = QELVmdb_NewCtx();
   if (ctx == NULL) {
      return;
   }
   char path[VMDB_MAX_PATH];
   VmdbError r = Vmdb_SetInt(ctx, QELVmdbPath(path, "keyboardLEDState/numLockEnabled"),
                             (ledBits >> 1) & 1);
   if (r >= 0) {
      r = Vmdb_SetInt(ctx, QELVmdbPath(path, "keyboardLEDState/capsLockEnabled"),
                      (ledBits >> 2) & 1);
   }
   if (r >= 0) {
      r = Vmdb_SetInt(ctx, QELVmdbPath(path, "keyboardLEDState/scrollLockEnabled"),
                      ledBits & 1);
   }
   // Written last, and only when all three lights were stored, so the flag does not announce
   // values that are missing.
   if (r >= 0) {
      r = Vmdb_SetInt(ctx, QELVmdbPath(path, "keyboardLEDStateInitialized"), 1);
   }
   if (r < 0) {
      QELVmdbLogFailure("QELVmdb_SetLEDs", r);
   }
   Vmdb_FreeCtx(ctx);
}


/* ---- X authentication ---- */

void
QELVmdb_FreeX11Auth(QELVmdbX11AuthEntry *entries, uint32_t count)
{
   // Accepts a null array. Entries come from calloc, so one that was only partly filled has null
   // pointers, which free ignores.
   for (uint32_t i = 0; entries != NULL && i < count; i++) {
      free(entries[i].type);
      free(entries[i].data);
   }
   free(entries);
}


// Returns a heap array that the caller frees with QELVmdb_FreeX11Auth. An empty list and a failed
// read both give NULL with a count of 0. The context stays locked from the count to the end of the
// walk, so that the two fit together.
QELVmdbX11AuthEntry *
QELVmdb_X11GetAuth(uint32_t *count)
{
   *count = 0;
   VmdbCtx *ctx = QELVmdb_NewCtx();
   if (ctx == NULL) {
      return NULL;
   }
   Vmdb_LockCtx(ctx);
   int32_t n = 0;
   VmdbError r = Vmdb_GetArrayCount(ctx, "qel/x11/auth/#", &n);
   QELVmdbX11AuthEntry *entries = NULL;
   uint32_t got = 0;
   if (r >= 0 && n > 0) {
      entries = static_cast<QELVmdbX11AuthEntry *>(calloc((size_t)n, sizeof *entries));
      r = entries == NULL ? -7 : 0;
   }
   char elem[VMDB_MAX_PATH], next[VMDB_MAX_PATH], path[VMDB_MAX_PATH];
   if (r >= 0 && n > 0) {
      r = QELVmdbFirstChild(ctx, "qel/x11/auth/", elem);
   }
   // The counted size bounds the loop, since the array has room for exactly n entries. An entry is
   // counted before it is filled, so a failure halfway still gets it freed.
   while (r == 0 && got < (uint32_t)n) {
      QELVmdbX11AuthEntry *e = &entries[got++];
      r = QELVmdbJoin(path, elem, "/type") ? Vmdb_AllocGet(ctx, NULL, path, &e->type) : -16;
      size_t len = 0;
      if (r >= 0 && QELVmdbJoin(path, elem, "/data")) {
         // The first call has no buffer and just asks for the length; -23 is the expected answer
         // when there is data. The extra byte in the allocation keeps an entry with no data from
         // asking malloc for zero bytes.
         r = Vmdb_GetBinary(ctx, path, NULL, &len);
         if (r == -23 || (r >= 0 && len == 0)) {
            e->data = static_cast<uint8_t *>(malloc(len + 1));
            r = e->data == NULL ? -7 : Vmdb_GetBinary(ctx, path, e->data, &len);
         }
         e->dataLength = len;
      }
      if (r >= 0) {
         r = QELVmdbNextSibling(ctx, elem, next);
         memcpy(elem, next, sizeof elem);
      }
   }
   // The end of the walk is a normal finish here, not an error; the count handed back is what was
   // really read.
   if (r == 1) {
      r = 0;
   }
   Vmdb_UnlockCtx(ctx);
   Vmdb_FreeCtx(ctx);
   if (r < 0) {
      QELVmdbLogFailure("QELVmdb_X11GetAuth", r);
      QELVmdb_FreeX11Auth(entries, got);
      return NULL;
   }
   *count = got;
   return entries;
}


static bool QELVmdbLoadX11Auth(void);


// The arrays stay owned by this state and are freed by the next successful load, so callers must
// not free them or keep them across one. A refused load leaves the earlier records in place.
const QELX11AuthRecord *
QELVmdb_GetX11AuthRecords(uint32_t *count, const uint32_t **lengths)
{
   /*
    * Only a sandboxed presentation watches the entries; otherwise a refused
    * connection reads them now, so the UI's entries work in either mode.
    */
   if (vmdb.poweredOn && !qelGlobals.config.qel_sandbox_sandboxPresentation) {
      QELVmdbLoadX11Auth();
   }
   *count = vmdb.authCount;
   *lengths = vmdb.authLengths;
   return vmdb.authRecords;
}


// Copies under the lock because QELVmdbSetX11Display may free the stored name from another thread.
// The caller frees the copy; NULL means that no name is known.
char *
QELVmdb_CopyX11Display(void)
{
   QELLock_Acquire();
   char *copy = vmdb.x11Display != NULL ? strdup(vmdb.x11Display) : NULL;
   QELLock_Release();
   return copy;
}


/*
 * Reads "qel/x11/auth/#" into the 512-byte records the console side keeps;
 * false when the entries are refused or storage runs out.
 */
static bool
QELVmdbLoadX11Auth(void)
{
   uint32_t count = 0;
   QELVmdbX11AuthEntry *entries = QELVmdb_X11GetAuth(&count);
   // The limit itself is refused, so at most QELVMDB_MAX_X11_AUTH - 1 entries pass. A longer list
   // is turned down whole and the records loaded before stay in use.
   if (count >= QELVMDB_MAX_X11_AUTH) {
      Log_Warning("QEL-VMDB: Refusing %u X authentication entries (at most %u).\n", count,
                  QELVMDB_MAX_X11_AUTH - 1);
      QELVmdb_FreeX11Auth(entries, count);
      return false;
   }
   QELX11AuthRecord *records = static_cast<QELX11AuthRecord *>(
      calloc(count > 0 ? count : 1, sizeof(QELX11AuthRecord)));
   uint32_t *lengths = static_cast<uint32_t *>(calloc(count > 0 ? count : 1, sizeof(uint32_t)));
   if (records == NULL || lengths == NULL) {
      free(records);
      free(lengths);
      QELVmdb_FreeX11Auth(entries, count);
      return false;
   }
   uint32_t kept = 0;
   for (uint32_t i = 0; i < count; i++) {
      // Only the oversized entry is dropped and the rest move up: if entry 1 of 3 is too long,
      // entries 0 and 2 become records 0 and 1, and kept ends at 2.
      if (entries[i].dataLength > QELVMDB_MAX_X11_AUTH_DATA) {
         Log_Warning("QEL-VMDB: Refusing X authentication entry %u: %zu data bytes.\n", i,
                     entries[i].dataLength);
         continue;
      }
      lengths[kept] = (uint32_t)entries[i].dataLength;
      QELX11AuthRecord *rec = &records[kept++];
      // A longer type is cut to the field and still terminated. The data has no terminator, which
      // is why its length is kept in the parallel array.
      snprintf(rec->type, sizeof rec->type, "%s", entries[i].type != NULL ? entries[i].type : "");
      if (entries[i].dataLength > 0) {
         memcpy(rec->data, entries[i].data, entries[i].dataLength);
      }
   }
   QELVmdb_FreeX11Auth(entries, count);
   // New arrays are complete before the lock is taken; both pointers and the count then change
   // together, so a holder of the lock does not see lengths that belong to other records.
   QELLock_Acquire();
   free(vmdb.authRecords);
   free(vmdb.authLengths);
   vmdb.authRecords = records;
   vmdb.authLengths = lengths;
   vmdb.authCount = kept;
   QELLock_Release();
   return true;
}


static void
QELVmdbCbX11Auth(VmdbCtx *, VmdbUpdate *)
{
   if (!QELVmdbLoadX11Auth()) {
      return;
   }
   // Held across the call so that the arrays cannot be replaced and freed while the receiver reads
   // them.
   QELLock_Acquire();
   if (vmdb.hooks.setX11Auth != NULL) {
      vmdb.hooks.setX11Auth(vmdb.authRecords, vmdb.authCount);
   } else {
      QELConsoleMgr_SetX11Auth(reinterpret_cast<const uint8_t *>(vmdb.authRecords), vmdb.authCount);
   }
   QELLock_Release();
}


/* ---- watches ---- */

static bool
QELVmdbCheckUIConnection(VmdbCtx *ctx)
{
   // One connection whose lastError is not negative is enough for true. An empty list gives false
   // without a log line, because the walk then ends with 1; a failed read gives false and is
   // logged.
   char elem[VMDB_MAX_PATH], next[VMDB_MAX_PATH], path[VMDB_MAX_PATH];
   VmdbError r = QELVmdbFirstChild(ctx, "/db/connection/", elem);
   while (r == 0) {
      int32_t lastError = -1;
      if (!QELVmdbJoin(path, elem, "/lastError")) {
         r = -16;
         break;
      }
      r = Vmdb_GetInt(ctx, path, &lastError);
      if (r < 0) {
         break;
      }
      if (lastError >= 0) {
         return true;
      }
      r = QELVmdbNextSibling(ctx, elem, next);
      memcpy(elem, next, sizeof elem);
   }
   if (r < 0) {
      QELVmdbLogFailure("QELVmdbCheckUIConnection", r);
   }
   return false;
}


static void
QELVmdbCbDbConnection(VmdbCtx *, VmdbUpdate *)
{
   VmdbCtx *ctx = QELVmdb_NewCtx();
   if (ctx == NULL) {
      return;
   }
   QELLock_Acquire();
   // Only the absence of a connected UI is passed on; a connection that is still good needs no
   // action here.
   if (!QELVmdbCheckUIConnection(ctx)) {
      SWBVmdb_NotifyUINotPresent();
   }
   QELLock_Release();
   Vmdb_FreeCtx(ctx);
}


static void
QELVmdbCbWindowState(VmdbCtx *, VmdbUpdate *)
{
   Log_Warning("QEL Fullscreen mode has been removed.  See bug 188116\n");
}


/*
 * What a requested grab state asks for: 0 grab, 1 motion grab, 2 motion
 * ungrab, 3 hard ungrab, -1 nothing known.
 */
static int
QELVmdbClassifyGrabRequest(const char *value)
{
   // The order matters: "grabbedMotion" also begins with "grabbed", and "ungrabbedSoft" with
   // "ungrabbed", so the longer names are tested first. "ungrabbedHard" reaches the last test and
   // gives 3.
   if (strcmp(value, "grabbedMotion") == 0) {
      return 1;
   }
   if (strncmp(value, "grabbed", 7) == 0) {
      return 0;
   }
   if (strncmp(value, "ungrabbedSoft", 13) == 0) {
      return 2;
   }
   if (strncmp(value, "ungrabbed", 9) == 0) {
      return 3;
   }
   return -1;
}


static bool
QELVmdbHaveConsoleWindow(void)
{
   return QELConsoleMgr_HasConsoles();
}


static int32_t
QELVmdbApplyGrabRequest(const char *requested)
{
   switch (QELVmdbClassifyGrabRequest(requested)) {
   case 0:
   case 1:
      // The seamra grab takes precedence and needs no console window. A grab request without a
      // console is just logged, and 0 is still returned, so the caller closes the request as done.
      if (QELGrab_IsSeamraGrabbed() || QELGrab_GetUseSeamraGrab()) {
         QELConsoleMgr_SeamraGrab();
      } else if (!QELVmdbHaveConsoleWindow()) {
         VMDB_LOG("UI requested grab when no local console is present.\n");
      } else if (strcmp(requested, "grabbedMotion") == 0) {
         QELConsoleMgr_MotionGrab(0);
      } else {
         QELConsoleMgr_ConsoleGrab(0);
      }
      return 0;
   case 2:
      QELConsoleMgr_UngrabSoft();
      return 0;
   case 3:
      QELConsoleMgr_UngrabHard();
      return 0;
   default:
      return -6;
   }
}


static void
QELVmdbCbGrabState(VmdbCtx *, VmdbUpdate *list)
{
   VmdbCtx *ctx = QELVmdb_NewCtx();
   if (ctx == NULL) {
      return;
   }
   QELLock_Acquire();
   for (VmdbUpdate *u = list; u != NULL; u = u->next) {
      // Only updates with op 1 carry a request. Their node holds the path of the request element,
      // which becomes the current path, so that "val" is the wanted state and "../../val" the
      // present one.
      if (u->op != 1) {
         continue;
      }
      char target[VMDB_MAX_PATH], current[64], requested[64];
      int32_t code = 0;
      VmdbError r = Vmdb_Get(ctx, u->path, target, sizeof target);
      if (r >= 0 && target[0] == '\0') {
         continue;   /* "new" itself was cleared */
      }
      if (r >= 0) {
         r = Vmdb_SetCurrentPath(ctx, target);
      }
      if (r >= 0) {
         r = Vmdb_Get(ctx, "../../val", current, sizeof current);
      }
      if (r >= 0) {
         r = Vmdb_Get(ctx, "val", requested, sizeof requested);
      }
      if (r < 0) {
         Log_Info("%s Failed: %s\n", "QELVmdbCbGrabState", Vmdb_GetErrorText(r));
         code = r;
      } else if (strcmp(current, requested) != 0) {
         code = QELVmdbApplyGrabRequest(requested);
         if (code < 0) {
            Log_Info("%s Failed: %s\n", "QELVmdbCbGrabState", Vmdb_GetErrorText(code));
         }
      }
      if (r < 0 && Vmdb_SetCurrentPath(ctx, target) < 0) {
         continue;
      }
      // The answer and the removal of "new" go out together, so that the UI does not see the
      // request gone without its status.
      r = Vmdb_BeginTransaction(ctx);
      if (r >= 0) {
         if (code == 0) {
            r = Vmdb_Set(ctx, "status", "done");
         } else if (code == -48) {
            r = Vmdb_Set(ctx, "status", "canceled");
         } else {
            char id[16];
            snprintf(id, sizeof id, "%d", code);
            r = Vmdb_Set(ctx, "status", "error");
            if (r >= 0) {
               r = Vmdb_Set(ctx, "status/error/id", id);
            }
         }
         // Done even if writing the status failed, and the transaction is committed either way, so
         // that a bad answer does not leave the request standing. The first error is kept for the
         // log.
         VmdbError un = Vmdb_Unset(ctx, "../../new");
         if (r >= 0) {
            r = un;
         }
         VmdbError e = Vmdb_EndTransaction(ctx, true);
         if (r >= 0) {
            r = e;
         }
      }
      if (r < 0) {
         Log_Info("%s Failed: %s\n", "QELVmdbCbGrabState", Vmdb_GetErrorText(r));
      }
   }
   QELLock_Release();
   Vmdb_FreeCtx(ctx);
}


static void
QELVmdbCbReleaseEvent(VmdbCtx *, VmdbUpdate *list)
{
   bool release = false;
   for (VmdbUpdate *u = list; u != NULL; u = u->next) {
      // Each update overwrites the one before, so the last in the list decides. Text that is not a
      // nonzero number, a null value or another op counts as no release.
      release = u->op == 1 && u->value != NULL && strtol(u->value, NULL, 10) != 0;
   }
   // Only a change is forwarded; repeated writes of the same value do not reach the console
   // manager. Power-on sets the remembered value back to false.
   if (release != vmdb.lastRelease) {
      QELConsoleMgr_ReleaseGrab(release);
      vmdb.lastRelease = release;
   }
}


// The fallback is returned when there is no context or the value cannot be read. Callers pick it
// per setting: keyboard ungrab falls back to allowed, the others to off.
static bool
QELVmdbReadBool(const char *rel, const char *name, bool fallback)
{
   VmdbCtx *ctx = QELVmdb_NewCtx();
   if (ctx == NULL) {
      return fallback;
   }
   char path[VMDB_MAX_PATH];
   uint8_t value = 0;
   VmdbError r = Vmdb_GetBool(ctx, QELVmdbPath(path, rel), &value);
   Vmdb_FreeCtx(ctx);
   if (r < 0) {
      Log_Info("%s failed: %s\n", name, Vmdb_GetErrorText(r));
      return fallback;
   }
   return value != 0;
}


static void
QELVmdbCbDnDUngrab(VmdbCtx *, VmdbUpdate *)
{
   QELConsoleMgr_AllowButtonDownMotionUngrab(
      QELVmdbReadBool("allowButtonDownMotionUngrab", "QELVmdbCbDnDUngrab", false));
}


static void
QELVmdbCbKeyboardUngrab(VmdbCtx *, VmdbUpdate *)
{
   QELLock_Acquire();
   QELConsoleMgr_SetAllowKeyboardUngrab(
      QELVmdbReadBool("allowKeyboardUngrab", "QELVmdbCbKeyboardUngrab", true));
   QELConsoleMgr_SetHotkey(qelGlobals.hotKeyGroups);
   QELLock_Release();
}


/* One byte of the hot-key word from a modifier's own, left and right values. */
static uint8_t
QELVmdbHotkeyByte(int32_t own, int32_t left, int32_t right)
{
   // The modifier's own value wins: 1 means either side, 0 means not part of the hot key, and left
   // and right are then ignored. For any other value the sides count: left 1 and right -1 give 1 |
   // 8 = 9, and left 0 with right 1 gives 4.
   if (own == 1) {
      return QEL_HOTKEY_EITHER | QEL_COND_RIGHT_DONTCARE | QEL_COND_LEFT_DOWN;   /* 25 */
   }
   if (own == 0) {
      return 0;
   }
   uint8_t b = 0;
   b |= left == 1 ? 1 : left == -1 ? 2 : 0;
   b |= right == 1 ? 4 : right == -1 ? 8 : 0;
   return b;
}


static void
QELVmdbCbHotkey(VmdbCtx *, VmdbUpdate *)
{
   static const char *const kKeys[4][3] = {
      {"control", "leftControl", "rightControl"},
      {"shift", "leftShift", "rightShift"},
      {"alt", "leftAlt", "rightAlt"},
      {"gui", "leftGUI", "rightGUI"},
   };
   static const char *const kDisable[3] = {"disableHotkeyDelete", "disableHotkeyInsert",
                                           "disableHotkeyEscape"};
   VmdbCtx *ctx = QELVmdb_NewCtx();
   if (ctx == NULL) {
      return;
   }
   QELLock_Acquire();
   char path[VMDB_MAX_PATH], rel[64];
   // Everything is read into locals first. If one read fails, the loops stop and the globals keep
   // the former hot key as a whole, not a mixture of old and new parts.
   uint8_t groups[4];
   uint8_t disable[3] = {0, 0, 0};
   VmdbError r = 0;
   for (int g = 0; g < 4 && r >= 0; g++) {
      int32_t v[3] = {0, 0, 0};
      for (int k = 0; k < 3 && r >= 0; k++) {
         snprintf(rel, sizeof rel, "hotkey/%s", kKeys[g][k]);
         r = Vmdb_GetInt(ctx, QELVmdbPath(path, rel), &v[k]);
      }
      groups[g] = QELVmdbHotkeyByte(v[0], v[1], v[2]);
   }
   for (int k = 0; k < 3 && r >= 0; k++) {
      snprintf(rel, sizeof rel, "hotkey/%s", kDisable[k]);
      r = Vmdb_GetBool(ctx, QELVmdbPath(path, rel), &disable[k]);
   }
   if (r < 0) {
      QELVmdbLogFailure("QELVmdbCbHotkey", r);
   } else {
      memcpy(qelGlobals.hotKeyGroups, groups, 4);
      qelGlobals.disableHotkeyDelete = disable[0];
      qelGlobals.disableHotkeyInsert = disable[1];
      qelGlobals.disableHotkeyEscape = disable[2];
      // The globals are filled before this point, so the console side, the rebuilt key bindings
      // and the published prefix text all follow the new keys. The byte order is control, shift,
      // alt, gui.
      QELConsoleMgr_SetHotkey(qelGlobals.hotKeyGroups);
      QELKeyBindingMgr_Rebuild();
      char prefix[128];
      QEL_FormatHotKeyPrefix(prefix, sizeof prefix);
      r = Vmdb_Set(ctx, "qel/hotKeyPrefix", prefix);
      if (r < 0) {
         QELVmdbLogFailure("QELVmdbSetHotkeyPrefix", r);
      }
   }
   QELLock_Release();
   Vmdb_FreeCtx(ctx);
}


static void
QELVmdbCbPrefsLocked(VmdbCtx *, VmdbUpdate *)
{
   VmdbCtx *ctx = QELVmdb_NewCtx();
   if (ctx == NULL) {
      return;
   }
   QELLock_Acquire();
   char path[VMDB_MAX_PATH];
   uint8_t value = 0;
   // The path is below the component, so the read that follows can name the preference relative to
   // it. On failure the earlier shortcut setting and key bindings stay.
   VmdbError r = Vmdb_SetCurrentPath(ctx, QELVmdbPath(path, "prefs/"));
   if (r >= 0) {
      r = Vmdb_GetBool(ctx, "hostShortcutsAreEnabled", &value);
   }
   if (r < 0) {
      QELVmdbLogFailure("QELVmdbCbPrefsLocked", r);
   } else {
      QELConsoleMgr_SetHostShortcutsEnabled(value != 0);
      QELKeyBindingMgr_Rebuild();
   }
   QELLock_Release();
   Vmdb_FreeCtx(ctx);
}


static void
QELVmdbCbUseSeamraGrabLocked(VmdbCtx *, VmdbUpdate *)
{
   QELGrab_SetUseSeamraGrab(
      QELVmdbReadBool("useSeamraGrab", "QELVmdbCbUseSeamraGrabLocked", false));
}


// Reads a fraction: "3/2" gives 1.5. Null, a plain "2" and a denominator of 0 give 1.0, so there
// is no division by zero.
double
QELVmdb_ParseCursorScale(const char *text)
{
   unsigned num = 0, den = 0;
   if (text != NULL && sscanf(text, "%u/%u", &num, &den) == 2 && den != 0) {
      return (double)num / (double)den;
   }
   return 1.0;
}


double
QELVmdb_GetCursorScale(void)
{
   return vmdb.cursorScale;
}


static void
QELVmdbCbSeamraHostCursorScaleLocked(VmdbCtx *, VmdbUpdate *)
{
   // Starts from 1.0 and is applied at the end in any case, so a failed read puts the scale back
   // to 1.0 and does not keep the previous one.
   double scale = 1.0;
   VmdbCtx *ctx = QELVmdb_NewCtx();
   if (ctx != NULL) {
      char path[VMDB_MAX_PATH], text[32];
      VmdbError r = Vmdb_Get(ctx, QELVmdbPath(path, "seamraHostCursorScale"), text,
                             sizeof text);
      if (r < 0) {
         Log_Warning("%s failed: %s\n", "QELVmdbCbSeamraHostCursorScaleLocked",
                     Vmdb_GetErrorText(r));
      } else {
         scale = QELVmdb_ParseCursorScale(text);
      }
      Vmdb_FreeCtx(ctx);
   }
   vmdb.cursorScale = scale;
   QELConsoleMgr_SetHostCursorScale(scale);   /* under the input lock */
}


/* ---- commands ---- */

static void
QELVmdbSetCommandStatus(VmdbCtx *ctx, int32_t result, bool inProgress, int32_t percent,
                        const char *message)
{
   // The context must stand at the command element, because the status paths are relative to it.
   // The path is saved here for the removal at the end, which takes it in full.
   char elem[VMDB_MAX_PATH];
   VmdbError r = Vmdb_GetCurrentPath(ctx, elem);
   if (r >= 0) {
      r = Vmdb_BeginTransaction(ctx);
   }
   bool remove = false;
   if (r >= 0) {
      if (result < 0) {
         r = Vmdb_Set(ctx, "status/", "error");
         if (r >= 0) {
            r = Vmdb_SetInt(ctx, "status/error/errCode/", result);
         }
         if (r >= 0 && message != NULL) {
            r = Vmdb_Set(ctx, "status/error/errMsg/", message);
         }
         remove = !inProgress;
      } else if (inProgress) {
         r = Vmdb_Set(ctx, "status/", "inProgress");
         if (r >= 0) {
            r = Vmdb_SetInt(ctx, "status/inProgress/percentDone/", percent);
         }
      } else {
         r = Vmdb_Set(ctx, "status/", "done");
         remove = true;
      }
      // The writes count only if all of them succeeded. The element is removed afterwards, outside
      // the transaction, and only if the status was stored and the command is over; one in
      // progress stays.
      VmdbError e = Vmdb_EndTransaction(ctx, r >= 0);
      if (r >= 0) {
         r = e;
      }
   }
   if (r >= 0 && remove) {
      r = Vmdb_LocalArrayUnset(ctx, elem, false);
   }
   if (r < 0) {
      Log_Info("%s: vmdb error.\n", "QELVmdbSetCommandStatus");
   }
}


/* The status of a command that completed later, from a copy of its path. */
static void
QELVmdbFinishCommand(const char *elem, int32_t result, const char *message)
{
   // A new context is needed because the one the command ran with is freed when QELVmdbCbCmd
   // returns, which can be before the result is known.
   VmdbCtx *ctx = QELVmdb_NewCtx();
   if (ctx == NULL) {
      return;
   }
   if (Vmdb_SetCurrentPath(ctx, elem) >= 0) {
      QELVmdbSetCommandStatus(ctx, result, false, 0, message);
   }
   Vmdb_FreeCtx(ctx);
}


static void
QELVmdbCmdCompletion(int32_t result, const char *message, void *data)
{
   // Owns the path copy made by the command and frees it. Any negative result is reported as -1,
   // and the message is passed along only with an error.
   char *elem = static_cast<char *>(data);
   QELVmdbFinishCommand(elem, result < 0 ? -1 : 0, result < 0 ? message : NULL);
   free(elem);
}


static void
QELVmdbScreenShotCallback(const QELScreenshotResult *result, void *clientData)
{
   // The path copy belongs to this callback once the request was accepted, so both ways out free
   // it.
   char *elem = static_cast<char *>(clientData);
   VmdbCtx *ctx = QELVmdb_NewCtx();
   if (ctx == NULL) {
      free(elem);
      return;
   }
   VmdbError r = Vmdb_SetCurrentPath(ctx, elem);
   int32_t status = 0;
   // No result and a result without images are both answered as an error; the loop below relies on
   // status 0 meaning that result is not null.
   if (r >= 0 && (result == NULL || result->numImages == 0)) {
      status = -1;
   }
   for (uint32_t i = 0; r >= 0 && status == 0 && i < result->numImages; i++) {
      const QELScreenshotImage *img = &result->images[i];
      char rel[VMDB_MAX_PATH], out[VMDB_MAX_PATH], path[VMDB_MAX_PATH];
      // Each image gets an array element of its own, filled through its absolute path. The first
      // failed write stops the loop, and its error code becomes the command's status.
      r = Vmdb_NewArrayIndex(ctx, "op/getScreenshot/out/#", rel);
      if (r >= 0) {
         r = Vmdb_GetAbsPath(ctx, rel, out);
      }
      if (r >= 0 && QELVmdbJoin(path, out, "screenshotData")) {
         r = Vmdb_SetBinary(ctx, path, img->pngData, img->pngLength);
      }
      if (r >= 0 && QELVmdbJoin(path, out, "displayID")) {
         r = Vmdb_SetInt(ctx, path, (int32_t)img->id);
      }
      if (r >= 0 && QELVmdbJoin(path, out, "isPrimary")) {
         // The primary mark is bit 1 of the flags: flags 2 gives 1, flags 1 gives 0.
         r = Vmdb_SetBool(ctx, path, (img->flags >> 1) & 1);
      }
      if (r >= 0 && QELVmdbJoin(path, out, "positionX")) {
         r = Vmdb_SetInt(ctx, path, img->x);
      }
      if (r >= 0 && QELVmdbJoin(path, out, "positionY")) {
         r = Vmdb_SetInt(ctx, path, img->y);
      }
   }
   if (r < 0) {
      Log_Info("%s failed: %s\n", "QELVmdbScreenShotCallback", Vmdb_GetErrorText(r));
      status = r;
   }
   if (Vmdb_SetCurrentPath(ctx, elem) >= 0) {
      QELVmdbSetCommandStatus(ctx, status, false, 0, NULL);
   }
   Vmdb_FreeCtx(ctx);
   free(elem);
}


static int32_t
QELVmdbCmdGetScreenshot(VmdbCtx *ctx, const char *elem)
{
   uint8_t multi = 0;
   VmdbError r = Vmdb_GetBool(ctx, "op/getScreenshot/in/multiMonitor/", &multi);
   if (r < 0) {
      Log_Info("%s failed: %s\n", "QELVmdbCmdGetScreenshot", Vmdb_GetErrorText(r));
      return r;
   }
   VMDB_LOG("VMDB requested a screenshot\n");
   // The dispatcher's path lives on its stack and the result may come later, so the request
   // carries a heap copy. If the request is refused the callback does not get it, and it is freed
   // here.
   char *copy = strdup(elem);
   QELScreenshotRequest request = {multi == 0, QEL_SCREENSHOT_FORMAT_PNG,
                                   QELVmdbScreenShotCallback, copy};
   if (copy == NULL || !QELScreenShotMgr_Request(&request)) {
      free(copy);
      Log_Info("%s failed: %s\n", "QELVmdbCmdGetScreenshot", Vmdb_GetErrorText(-1));
      return -1;
   }
   // Tells the dispatcher to write no status now; QELVmdbScreenShotCallback does it.
   return 1;
}


/* The rectangle of one extent; false when it leaves the 32-bit range. */
static bool
QELVmdbExtentRect(int32_t x, int32_t y, int32_t w, int32_t h, Rect *out)
{
   if (w < 0 || h < 0) {
      return false;
   }
   // The edges are compared with 64-bit sums, which catches a rectangle that does not fit: x
   // 2147483000 with width 1000 needs 2147484000, beyond the 32-bit limit of 2147483647, so no
   // right edge can equal it.
   return Rect_SetXYWH(out, x, y, w, h) && (int64_t)out->right == (int64_t)x + w &&
          (int64_t)out->bottom == (int64_t)y + h;
}


static int32_t
QELVmdbCmdSetDisplayTopology(VmdbCtx *ctx, const char *elem)
{
   // This lock is taken before the QEL lock and released after it, here and in the modes command;
   // keep that order.
   MXUser_AcquireRecLock(qelLocks.bigUserLevelLock);
   QELLock_Acquire();
   // While result is 1 nothing has gone wrong and the request may be sent. Refused input turns it
   // into -6, lack of storage into -7, and a database error replaces it with its own code.
   int32_t result = 1;
   int32_t n = 0;
   Rect *rects = NULL;
   VmdbError r = Vmdb_SetCurrentPath(ctx, "op/setDisplayTopology/");
   if (r >= 0) {
      r = Vmdb_GetArrayCount(ctx, "in/extents/#/", &n);
   }
   if (r >= 0 && (n < 1 || n > QELVMDB_MAX_TOPOLOGY_MODES)) {
      Log_Info("%s: refusing %d extents.\n", "QELVmdbCmdSetDisplayTopology", n);
      result = -6;
   } else if (r >= 0) {
      rects = static_cast<Rect *>(calloc((size_t)n, sizeof(Rect)));
      if (rects == NULL) {
         result = -7;
      }
   }
   char item[VMDB_MAX_PATH], next[VMDB_MAX_PATH], path[VMDB_MAX_PATH];
   if (r >= 0 && rects != NULL) {
      r = QELVmdbFirstChild(ctx, "in/extents/", item);
   }
   for (int32_t i = 0; r == 0 && rects != NULL && i < n && result == 1; i++) {
      int32_t v[4] = {0, 0, 0, 0};
      uint8_t primary = 0;
      static const char *const kKeys[4] = {"/x/", "/y/", "/width/", "/height/"};
      for (int k = 0; k < 4 && r >= 0; k++) {
         r = QELVmdbJoin(path, item, kKeys[k]) ? Vmdb_GetInt(ctx, path, &v[k]) : -16;
      }
      if (r >= 0) {
         r = QELVmdbJoin(path, item, "/isPrimary/") ? Vmdb_GetBool(ctx, path, &primary) : -16;
      }
      if (r >= 0 && !QELVmdbExtentRect(v[0], v[1], v[2], v[3], &rects[i])) {
         Log_Info("%s: extent %d is out of range.\n", "QELVmdbCmdSetDisplayTopology", i);
         result = -6;
      }
      // The primary extent is swapped into slot 0, so the receiver finds it first. With three
      // extents and the primary at index 2, the order becomes 2, 1, 0.
      if (r >= 0 && result == 1 && primary && i > 0) {
         Rect t = rects[0];
         rects[0] = rects[i];
         rects[i] = t;
      }
      // No step is taken after the last extent, so reaching the end of the walk there is not
      // mistaken for a missing element.
      if (r >= 0 && i + 1 < n) {
         r = QELVmdbNextSibling(ctx, item, next);
         memcpy(item, next, sizeof item);
      }
   }
   // A 1 here means that the walk ended before the counted number of extents was read; the command
   // then fails with -1 and no partly filled list is sent.
   if (r < 0 || r == 1) {
      result = r < 0 ? r : -1;
   }
   if (result == 1) {
      char *copy = strdup(elem);
      if (copy == NULL) {
         // Once the hook accepts, QELVmdbCmdCompletion owns the copy and answers the command.
         // Without a hook, or when it refuses, the copy is freed here. The rectangles are freed
         // right after, so a hook that needs them longer must copy them.
         result = -7;
      } else if (vmdb.hooks.requestTopology == NULL ||
                 !vmdb.hooks.requestTopology(rects, (uint32_t)n, QELVmdbCmdCompletion, copy)) {
         free(copy);
         result = -1;
      }
   }
   free(rects);
   QELLock_Release();
   MXUser_ReleaseRecLock(qelLocks.bigUserLevelLock);
   return result;
}


static int32_t
QELVmdbCmdSetDisplayTopologyModes(VmdbCtx *ctx, const char *elem)
{
   MXUser_AcquireRecLock(qelLocks.bigUserLevelLock);
   QELLock_Acquire();
   int32_t result = 1;
   int32_t command = 0, screen = 0, n = 0;
   uint32_t *entries = NULL;
   VmdbError r = Vmdb_SetCurrentPath(ctx, "op/setDisplayTopologyModes/");
   if (r >= 0) {
      r = Vmdb_GetInt(ctx, "in/command/", &command);
   }
   if (r >= 0) {
      r = Vmdb_GetInt(ctx, "in/screen/", &screen);
   }
   if (r >= 0) {
      r = Vmdb_GetArrayCount(ctx, "in/extents/#/", &n);
   }
   // Checked before anything is allocated: the command must be 0, 1 or 2 and there must be at
   // least one mode, so the size passed to calloc is positive and bounded.
   if (r >= 0 && (command < 0 || command > 2 || n < 1 || n > QELVMDB_MAX_TOPOLOGY_MODES)) {
      Log_Info("%s: refusing command %d with %d modes.\n", "QELVmdbSetDisplayTopologyModesCmd",
               command, n);
      result = -6;
   } else if (r >= 0) {
      // Four 32-bit words per mode, of which the loop fills the last two with width and height;
      // the first two stay zero. Mode 1 has its width in entries[6] and its height in entries[7].
      entries = static_cast<uint32_t *>(calloc((size_t)n, 16));
      if (entries == NULL) {
         result = -7;
      }
   }
   char item[VMDB_MAX_PATH], next[VMDB_MAX_PATH], path[VMDB_MAX_PATH];
   if (r >= 0 && entries != NULL) {
      r = QELVmdbFirstChild(ctx, "in/extents/", item);
   }
   for (int32_t i = 0; r == 0 && entries != NULL && i < n; i++) {
      int32_t w = 0, h = 0;
      r = QELVmdbJoin(path, item, "/width/") ? Vmdb_GetInt(ctx, path, &w) : -16;
      if (r >= 0) {
         r = QELVmdbJoin(path, item, "/height/") ? Vmdb_GetInt(ctx, path, &h) : -16;
      }
      entries[i * 4 + 2] = (uint32_t)w;
      entries[i * 4 + 3] = (uint32_t)h;
      if (r >= 0 && i + 1 < n) {
         r = QELVmdbNextSibling(ctx, item, next);
         memcpy(item, next, sizeof item);
      }
   }
   if (r < 0 || r == 1) {
      result = r < 0 ? r : -1;
   }
   if (result == 1) {
      char *copy = strdup(elem);
      if (copy == NULL) {
         result = -7;
      } else if (vmdb.hooks.requestModes == NULL ||
                 !vmdb.hooks.requestModes((uint32_t)screen, (uint32_t)command, entries,
                                          (uint32_t)n, QELVmdbCmdCompletion, copy)) {
         free(copy);
         result = -1;
      } else {
         Log_Info("%s: dispatched new list of %d modes for screen %d to guest.\n",
                  "QELVmdbSetDisplayTopologyModesCmd", n, screen);
      }
   }
   free(entries);
   QELLock_Release();
   MXUser_ReleaseRecLock(qelLocks.bigUserLevelLock);
   return result;
}


static int32_t
QELVmdbCmdGrabRequest(VmdbCtx *ctx, const char *)
{
   QELLock_Acquire();
   int32_t windowId = 0;
   uint8_t motion = 0;
   // Both arguments must be readable before any grab is attempted; a failed read returns its code
   // and leaves the grab as it is.
   VmdbError r = Vmdb_GetInt(ctx, "op/grabRequest/in/windowId", &windowId);
   if (r >= 0) {
      r = Vmdb_GetBool(ctx, "op/grabRequest/in/motionGrab", &motion);
   }
   if (r < 0) {
      Log_Info("%s failed: %s\n", "QELVmdbCmdGrabRequest", Vmdb_GetErrorText(r));
   } else if (motion) {
      QELConsoleMgr_MotionGrab(windowId);
   } else {
      QELConsoleMgr_ConsoleGrab(windowId);
   }
   QELLock_Release();
   return r < 0 ? r : 0;
}


static int32_t
QELVmdbCmdSetCursorGrabAllowed(VmdbCtx *ctx, const char *)
{
   QELLock_Acquire();
   uint8_t allowed = 1;
   int32_t result = 0;
   VmdbError r = Vmdb_GetBool(ctx, "op/setCursorGrabAllowed/in/allowed", &allowed);
   if (r < 0) {
      Log_Info("%s failed: %s\n", "QELVmdbCmdSetCursorGrabAllowed", Vmdb_GetErrorText(r));
      result = r;
   } else if (!allowed && !QELGrab_GetUseSeamraGrab()) {
      Log_Info("%s failed: %s\n", "QELVmdbCmdSetCursorGrabAllowed", Vmdb_GetErrorText(-1));
      vmdb.cursorGrabAllowed = true;
      result = -1;
   } else {
      vmdb.cursorGrabAllowed = allowed != 0;
   }
   // Sent on every path, so the console side holds the stored value even after a refused command
   // or a failed read.
   QELConsoleMgr_SetCursorGrabAllowed(vmdb.cursorGrabAllowed);
   QELLock_Release();
   return result;
}


static int32_t
QELVmdbCmdUpdateMouseInQELWindow(VmdbCtx *ctx, const char *)
{
   uint8_t in = 0;
   VmdbError r = Vmdb_GetBool(ctx, "op/updateMouseInQELWindow/in/inWindow", &in);
   if (r < 0) {
      Log_Info("%s failed: %s\n", "QELVmdbCmdUpdateMouseInQELWindow", Vmdb_GetErrorText(r));
      return r;
   }
   return 0;   /* no local effect */
}


static int32_t
QELVmdbCmdDropDelayedModKeys(VmdbCtx *, const char *)
{
   QELConsoleMgr_DropDelayedModKeys();
   return 0;
}


static int32_t
QELVmdbCmdReleaseAllKeys(VmdbCtx *, const char *)
{
   QELConsoleMgr_ReleaseAllKeys();
   return 0;
}


static int32_t
QELVmdbCmdSetScale(VmdbCtx *ctx, const char *)
{
   return SWBVmdbLegacy_CmdSetScale(ctx);
}


// A command gets the context standing at its element and may move the current path. It returns 0
// for done, a negative code for an error, or 1 when a callback will write the status later.
typedef int32_t (*QELVmdbCmdFn)(VmdbCtx *ctx, const char *elem);

static const struct {
   const char *name;
   QELVmdbCmdFn fn;
} kCommands[] = {
   {"setScale", QELVmdbCmdSetScale},
   {"getScreenshot", QELVmdbCmdGetScreenshot},
   {"setDisplayTopology", QELVmdbCmdSetDisplayTopology},
   {"setDisplayTopologyModes", QELVmdbCmdSetDisplayTopologyModes},
   {"grabRequest", QELVmdbCmdGrabRequest},
   {"setCursorGrabAllowed", QELVmdbCmdSetCursorGrabAllowed},
   {"updateMouseInQELWindow", QELVmdbCmdUpdateMouseInQELWindow},
   {"dropDelayedModKeys", QELVmdbCmdDropDelayedModKeys},
   {"releaseAllKeys", QELVmdbCmdReleaseAllKeys},
};


/* Runs the command element that is ctx's current path. */
static void
QELVmdbDispatchCmd(VmdbCtx *ctx)
{
   char elem[VMDB_MAX_PATH], op[64];
   if (Vmdb_GetCurrentPath(ctx, elem) < 0) {
      NOT_IMPLEMENTED();
   }
   // Stays -1 for an operation that is missing or not in the table, so an unknown command is
   // answered with an error and removed like a finished one.
   int32_t result = -1;
   if (Vmdb_Get(ctx, "op", op, sizeof op) >= 0) {
      for (const auto &c : kCommands) {
         if (strcmp(op, c.name) == 0) {
            result = c.fn(ctx, elem);
            break;
         }
      }
   }
   // Commands may have moved the current path, as the topology ones do, so it is put back to the
   // element before the status is written relative to it.
   if (result != 1 && Vmdb_SetCurrentPath(ctx, elem) >= 0) {
      QELVmdbSetCommandStatus(ctx, result, false, 0, NULL);
   }
}


// Serves two callers. A notification brings a change list and runs just the commands in it; the
// start-up callback passes no list, and the whole "cmd/" array is walked.
static void
QELVmdbCbCmd(VmdbCtx *, VmdbUpdate *list)
{
   VmdbCtx *ctx = QELVmdb_NewCtx();
   if (ctx == NULL) {
      return;
   }
   VmdbError r = 0;
   if (list != NULL) {
      for (VmdbUpdate *u = list; u != NULL; u = u->next) {
         if (u->op != 1) {
            continue;
         }
         r = Vmdb_SetCurrentPath(ctx, u->path);
         if (r >= 0) {
            // The update names the operation node, such as "cmd/#3/op"; one step up is the element
            // the dispatcher expects as current path.
            r = Vmdb_SetCurrentPath(ctx, "../");
         }
         if (r < 0) {
            break;
         }
         QELVmdbDispatchCmd(ctx);
      }
   } else {
      char cmds[VMDB_MAX_PATH], elem[VMDB_MAX_PATH], next[VMDB_MAX_PATH];
      // Collected before any is run, because a finished command is removed and the walk could not
      // go on from a removed element.
      std::vector<std::string> pending;
      r = QELVmdbJoin(cmds, vmdb.componentPath, "cmd/") ? QELVmdbFirstChild(ctx, cmds, elem)
                                                         : -16;
      while (r == 0) {
         pending.push_back(elem);
         r = QELVmdbNextSibling(ctx, elem, next);
         memcpy(elem, next, sizeof elem);
      }
      for (const std::string &p : pending) {
         char op[64];
         std::string e = p + "/";
         // An element whose operation cannot be read or is empty is passed over and stays in the
         // database without a status.
         if (Vmdb_SetCurrentPath(ctx, e.c_str()) >= 0 && Vmdb_Get(ctx, "op", op, sizeof op) >= 0 &&
             op[0] != '\0') {
            QELVmdbDispatchCmd(ctx);
         }
      }
   }
   if (r < 0) {
      Log_Info("%s failed: %s\n", "QELVmdbCbCmd", Vmdb_GetErrorText(r));
   }
   Vmdb_FreeCtx(ctx);
}


static void
QELVmdbStartupCommands(void *)
{
   // Power-on queues this callback before its last step, which can still fail; the check keeps
   // commands from running on glue that is not powered on.
   if (vmdb.poweredOn) {
      QELVmdbCbCmd(NULL, NULL);
   }
}


/* ---- power ---- */

namespace {

// One row of the watch table. release puts the watch on releaseCtx, not watchCtx; applyOnce also
// runs the function once at registration, to take in the value already stored; sandboxOnly limits
// the row to a sandboxed presentation.
struct Watch {
   const char *path;
   uint32_t flags;
   QELVmdbWatchFn fn;
   bool release;
   bool applyOnce;
   bool sandboxOnly;
};

// Functions that read the change list stand in rows with flags 6 or 2, where a list is delivered.
// Rows with applyOnce are called with a null list, so a function placed there must read its values
// from the database itself.
const Watch kWatches[] = {
   {"windowState/new", 6, QELVmdbCbWindowState, false, false, false},
   {"grabState/new", 6, QELVmdbCbGrabState, false, false, false},
   {"cmd/##/op", 6, QELVmdbCbCmd, false, false, false},
   {"qel/releaseEvent", 2, QELVmdbCbReleaseEvent, true, false, false},
   {"allowButtonDownMotionUngrab", 2, QELVmdbCbDnDUngrab, false, false, false},
   {"allowKeyboardUngrab", 2, QELVmdbCbKeyboardUngrab, false, false, false},
   {"hotkey", 1, QELVmdbCbHotkey, false, true, false},
   {"prefs", 1, QELVmdbCbPrefsLocked, false, true, false},
   {"useSeamraGrab", 0, QELVmdbCbUseSeamraGrabLocked, false, true, false},
   {"seamraHostCursorScale", 0, QELVmdbCbSeamraHostCursorScaleLocked, false, true, false},
   {"x11/auth/#", 0, QELVmdbCbX11Auth, false, true, true},
};

} // namespace


// Registering and unregistering both ask this, so they cover the same rows as long as the sandbox
// setting does not change while powered on.
static bool
QELVmdbWatchActive(const Watch &w)
{
   return !w.sandboxOnly || qelGlobals.config.qel_sandbox_sandboxPresentation;
}


static VmdbError
QELVmdbRegisterVmdbCbs(void)
{
   char path[VMDB_MAX_PATH];
   for (const Watch &w : kWatches) {
      if (!QELVmdbWatchActive(w)) {
         continue;
      }
      VmdbError r = QELVmdbWatch(w.release ? vmdb.releaseCtx : vmdb.watchCtx,
                                 QELVmdbPath(path, w.path), w.flags, w.fn);
      if (r < 0) {
         Log_Warning("%s failed: ret = %s\n", "QELVmdbRegisterVmdbCbs", Vmdb_GetErrorText(r));
         return r;
      }
      // The watch is in place before the first read, so a change made in between is still reported
      // and not lost.
      if (w.applyOnce) {
         w.fn(vmdb.watchCtx, NULL);
      }
   }
   return 0;
}


static void
QELVmdbGrabStateChanged(int state)
{
   QELVmdb_UpdateGrabState(state);
}


bool
QELVmdb_PowerOn(void)
{
   if (vmdb.vmCtx == NULL) {
      return false;
   }
   VMDB_LOG("Powering on QELVmdb\n");
   /*
    * The role's context keeps its own dispatch; the watches go on a clone
    * whose notifications run the watch functions.
    */
   VmdbError r = Vmdb_SetCurrentPath(vmdb.vmCtx, vmdb.componentPath);
   // A clone left by an earlier failed attempt is used again. A new one takes over the current
   // path, which is why vmCtx is moved to the component path first.
   if (r >= 0 && vmdb.watchCtx == NULL) {
      r = Vmdb_CloneCtx(vmdb.vmCtx, VMDB_CLONE_NAME | VMDB_CLONE_CURPATH | VMDB_CLONE_POLL,
                        &vmdb.watchCtx);
   }
   if (r >= 0) {
      // Routing must be set on both contexts before any watch is registered on them, or their
      // notifications would not reach the watch functions.
      r = QELVmdbRouteNotifications(vmdb.watchCtx);
   }
   if (r >= 0) {
      r = QELVmdbRouteNotifications(vmdb.releaseCtx);
   }
   if (r >= 0) {
      r = QELVmdbWatch(vmdb.watchCtx, "/db/connection", 1, QELVmdbCbDbConnection);
   }
   if (r >= 0) {
      r = SWBVmdb_Init(vmdb.vmCtx, vmdb.componentPath);
   }
   if (r >= 0) {
      r = SWBVmdbLegacy_PowerOn(vmdb.watchCtx, vmdb.componentPath);
   }
   if (r >= 0) {
      r = QELVmdbRegisterVmdbCbs();
   }
   if (r >= 0) {
      // Queued, not called here, so that the waiting commands run on the poll loop after this
      // function has set poweredOn. The UI is told "present" only after the watches are in place.
      Poll_AddCallback(POLL_CS_MAIN, 0x22, QELVmdbStartupCommands, NULL, PollEventRealTime, 0,
                       NULL);
      char path[VMDB_MAX_PATH];
      r = Vmdb_SetBool(vmdb.vmCtx, QELVmdbPath(path, "present"), 1);
   }
   if (r < 0) {
      Log_Info("%s Failed: ret = %s\n", "QELVmdb_PowerOn", Vmdb_GetErrorText(r));
      return false;
   }
   vmdb.lastRelease = false;
   vmdb.poweredOn = true;
   QELGrab_SetStateListener(QELVmdbGrabStateChanged);
   return true;
}


// Does nothing unless power-on succeeded. New work is cut off first, by removing the grab listener
// and the queued start-up callback; then the helpers stop in the reverse order of their start, and
// the watches follow.
void
QELVmdb_PowerOff(void)
{
   if (!vmdb.poweredOn) {
      return;
   }
   QELGrab_SetStateListener(NULL);
   Poll_RemoveCallback(POLL_CS_MAIN, 0x22, QELVmdbStartupCommands, NULL, PollEventRealTime);
   SWBVmdbLegacy_PowerOff(vmdb.watchCtx, vmdb.componentPath);
   SWBVmdb_Exit(vmdb.componentPath);
   char path[VMDB_MAX_PATH];
   // One failed removal does not stop the others. Only the last failure is remembered, and it is
   // logged once after the loop.
   VmdbError failed = 0;
   for (const Watch &w : kWatches) {
      if (!QELVmdbWatchActive(w)) {
         continue;
      }
      const char *rel = strcmp(w.path, "cmd/##/op") == 0 ? "cmd/##/op/" : w.path;
      VmdbError r = QELVmdbUnwatch(w.release ? vmdb.releaseCtx : vmdb.watchCtx,
                                   QELVmdbPath(path, rel), w.fn);
      if (r < 0) {
         failed = r;
      }
   }
   VmdbError r = QELVmdbUnwatch(vmdb.watchCtx, "/db/connection", QELVmdbCbDbConnection);
   if (r < 0) {
      failed = r;
   }
   if (failed < 0) {
      Log_Info("%s failed: ret = %s\n", "QELVmdbUnregisterVmdbCbs", Vmdb_GetErrorText(failed));
   }
   r = Vmdb_SetBool(vmdb.vmCtx, QELVmdbPath(path, "present"), 0);
   if (r >= 0) {
      r = Vmdb_SetInt(vmdb.vmCtx, QELVmdbPath(path, "view/val/"), 0);
   }
   if (r < 0) {
      Log_Info("%s Failed: ret = %s\n", "QELVmdb_PowerOff", Vmdb_GetErrorText(r));
   }
   /*
    * The poll loops stop after power-off: what is still queued for the UI
    * ("present" false among it) goes out now or never.
    */
   r = Vmdb_FlushConnection(Vmdb_GetDb(vmdb.vmCtx), NULL);
   if (r < 0) {
      Log_Info("%s Failed: ret = %s\n", "QELVmdb_PowerOff", Vmdb_GetErrorText(r));
   }
   // Freed after its watches are gone and the last values were flushed. Clearing the pointer lets
   // the next power-on make a new clone. releaseCtx stays until Exit.
   Vmdb_FreeCtx(vmdb.watchCtx);
   vmdb.watchCtx = NULL;
   vmdb.poweredOn = false;
}


bool
QELVmdb_IsPoweredOn(void)
{
   return vmdb.poweredOn;
}


/* ---- window definitions ---- */

void
QELVmdb_NormalizeWindowDef(SWBWindow *w)
{
   // Only a host window with no size at all takes the size of the destination rectangle; an empty
   // or reversed rectangle counts as 0. The difference is taken in 64 bits because it can pass the
   // 32-bit range: from -2000000000 to 2000000000 it is 4000000000, which is cut to INT32_MAX.
   if (w->hostWindowWidth == 0 && w->hostWindowHeight == 0) {
      int64_t width = w->destRect.left < w->destRect.right
                         ? (int64_t)w->destRect.right - w->destRect.left : 0;
      int64_t height = w->destRect.top < w->destRect.bottom
                          ? (int64_t)w->destRect.bottom - w->destRect.top : 0;
      w->hostWindowWidth = (uint32_t)(width > INT32_MAX ? INT32_MAX : width);
      w->hostWindowHeight = (uint32_t)(height > INT32_MAX ? INT32_MAX : height);
   }
   // The host window must reach the far edges of the destination, not just have its size: a
   // rectangle from 100 to 740 first gives a width of 640, which is then raised to 740.
   if (w->destRect.right > 0 && w->hostWindowWidth < (uint32_t)w->destRect.right) {
      w->hostWindowWidth = (uint32_t)w->destRect.right;
   }
   if (w->destRect.bottom > 0 && w->hostWindowHeight < (uint32_t)w->destRect.bottom) {
      w->hostWindowHeight = (uint32_t)w->destRect.bottom;
   }
   // Negative edges are cut last, so that they still counted for the size above: -50 to 590 gives
   // a width of 640 and then becomes 0 to 590.
   w->destRect.left = w->destRect.left < 0 ? 0 : w->destRect.left;
   w->destRect.top = w->destRect.top < 0 ? 0 : w->destRect.top;
   w->destRect.right = w->destRect.right < 0 ? 0 : w->destRect.right;
   w->destRect.bottom = w->destRect.bottom < 0 ? 0 : w->destRect.bottom;
}


void
QELVmdb_ResetWindowDef(SWBWindow *w, uint32_t id)
{
   // Reads the old region pointers, so w must be a window that was set up or zeroed before, not
   // raw memory. The references are released before the memset wipes the pointers.
   if (w->clipRegion != NULL) {
      SWBClip_Release(w->clipRegion);
   }
   if (w->ungrabRegion != NULL) {
      SWBClip_Release(w->ungrabRegion);
   }
   memset(w, 0, sizeof *w);
   // Puts back the defaults that are not zero. An overlay without a bitmap is marked by
   // SWB_NO_BITMAP, so each overlay has to be set after the wipe.
   w->id = id;
   w->groupId = SWB_NO_GROUP;
   w->srcScreenId = -1;
   w->flags = SWB_WINDOW_ENABLE_MOUSE | SWB_WINDOW_ALLOW_QEL_GRAB;
   w->pixelScale = 1;
   for (int k = 0; k < SWB_NUM_OVERLAYS; k++) {
      w->overlays[k].bitmapId = SWB_NO_BITMAP;
      w->overlays[k].alpha = 255;
      w->overlays[k].aboveMouse = 1;
   }
}
