/*
 * swbvmdb.cpp --
 *
 *    The SWB side of the parent UI's database, below the component path:
 *
 *       window/#n/...             window definitions (UI writes)
 *       window/fence/request/     fence texts (UI writes)
 *       window/fence/event/       the same texts after the next frame (we write)
 *       windowOverlayBitmap/#id/  overlay bitmaps (UI writes; deleteMe/ asks for removal)
 *       screen/#id/               the guest screens (we write)
 *       x11/display               the X display name (UI writes)
 *
 *    One notification may carry changes of several windows; they become
 *    change records in a pending list and are applied in order at its end.
 *    A window's generation tells a window unset and set again within one
 *    batch from a live one. Runs on the qel thread's poll loop under the
 *    GL lock, the host-events lock and the QEL lock, in that order.
 */
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "dynarray.h"
#include "imageUtil.h"
#include "log.h"
#include "nodePool.h"
#include "qel.h"
#include "qelConsoleMgr.h"
#include "qelFrame.h"
#include "qelLock.h"
#include "qelVmdbInt.h"
#include "renderMain.h"
#include "vm_assert.h"
#include "vmdbCnx.h"

#define SWBVMDB_LOG(...) Log_Info("SWBVmdb: " __VA_ARGS__)

namespace {

// New records for window paths start as CHANGE_UPDATE and may turn into CHANGE_DESTROY or
// CHANGE_OVERLAYS_DELETED while the rest of the batch is read. The kind also decides which fields
// of a record are meaningful and what SWBVmdbFreeRecord has to release.
enum ChangeKind : uint32_t {
   CHANGE_UPDATE = 0,
   CHANGE_DESTROY = 1,
   CHANGE_FENCE = 2,
   CHANGE_OVERLAYS_DELETED = 3,
   CHANGE_DELETE_BITMAP = 4,
};

// Marks a key result as belonging to an overlay. The window bits in kWindowKeys stop at 0x40000,
// so the top bit cannot collide with them.
const uint32_t kOverlayKey = 0x80000000u;

// One queued change. The record owns the references in def, or fenceText for a fence, until a
// handler moves them out and clears the pointer here; whatever is left is freed by
// SWBVmdbFreeRecord.
struct ChangeRecord {
   uint32_t kind;
   // Bits from kWindowKeys naming the groups of def that were written. SWBVmdbMergeDef copies just
   // these groups, so the remaining fields of def hold reset values and must not be read as news.
   uint32_t changed;
   // The same idea for each overlay, with the bits of kOverlayKeys.
   uint32_t overlayChanged[SWB_NUM_OVERLAYS];
   uint8_t overlayDeleted[SWB_NUM_OVERLAYS];
   // The value of sv.generation for the window when the record was made. SWBVmdbFindRecord skips
   // records whose number no longer matches.
   uint32_t generation;
   char *fenceText;
   SWBWindow def;
};

// Zero before the first init and again after SWBVmdb_Exit. The callbacks and most entry points
// test initialised first, so nothing else in here may be relied on while it is false.
struct SWBVmdbState {
   bool initialised;
   // Gates SWBVmdb_SWBManageScreen separately from initialised: it is set once the watches are in
   // place, and it stays set while the exit path removes the screen nodes.
   bool screensPublished;
   VmdbCtx *ctx;
   char screenPath[VMDB_MAX_PATH];
   char bitmapPath[VMDB_MAX_PATH];
   char windowPath[VMDB_MAX_PATH];
   char fenceRequestPath[VMDB_MAX_PATH];
   char fenceEventPath[VMDB_MAX_PATH];
   char displayPath[VMDB_MAX_PATH];
   // The definitions as the UI wrote them, indexed by window id. A slot can be in use while no
   // window is defined for it, because an incomplete or invalid definition is kept for later
   // changes to complete.
   SlotArray defs;
   // Nonzero from the first set of a window until its node is unset. It follows the notifications
   // as they are read, so it runs ahead of defs, which changes only when the records are applied.
   uint8_t known[SWB_MAX_WINDOW_ID + 1];
   uint32_t generation[SWB_MAX_WINDOW_ID + 1];
   uint32_t generationCounter;
   // Backs both lists, so a node popped from either goes back here, and the lists must be
   // destroyed before the pool.
   NodePool *pool;
   NodeList *pending;
   NodeList *fences;
};

SWBVmdbState sv;

} // namespace


/* base + "#id/"; empty when it does not fit. */
static void
SWBVmdbElementPath(char *out, const char *base, uint32_t id)
{
   // The longest leaf is "#4294967295/", 12 characters and a terminator, so 16 bytes hold any
   // 32-bit id.
   char leaf[16];
   snprintf(leaf, sizeof leaf, "#%u/", id);
   if (!QELVmdbJoin(out, base, leaf)) {
      out[0] = '\0';
   }
}


/* ---- the window key table ---- */

namespace {

enum FieldType { F_S32, F_U32, F_U64, F_U8, F_CLIP, F_UNGRAB, F_FLAG, F_TEXT };

// Ties a path below a window or overlay node to a field and to its change bit. Matching is exact,
// trailing slash included.
struct WindowKey {
   const char *key;
   FieldType type;
   size_t offset;   /* for F_FLAG: the flag bit */
   // Keys that belong to one value share a bit. The four edges of a rectangle do, so writing left
   // alone marks the whole rectangle as changed, and the merge then copies all four edges from the
   // record, with reset values for those not written in the batch. The same holds for the x and y
   // of the host origin and for the host window's width and height.
   uint32_t bit;
};

#define OFF(f) offsetof(SWBWindow, f)

// The bits here are repeated as literals in SWBVmdbMergeDef, so a new key that is not a flag needs
// its own line there too. Flags are merged by walking this table and need no further code.
const WindowKey kWindowKeys[] = {
   {"groupId/", F_U32, OFF(groupId), 0x1},
   {"source/rect/left/", F_S32, OFF(srcRect.left), 0x2},
   {"source/rect/top/", F_S32, OFF(srcRect.top), 0x2},
   {"source/rect/right/", F_S32, OFF(srcRect.right), 0x2},
   {"source/rect/bottom/", F_S32, OFF(srcRect.bottom), 0x2},
   {"source/screenId/", F_S32, OFF(srcScreenId), 0x4},
   {"dest/rect/left/", F_S32, OFF(destRect.left), 0x8},
   {"dest/rect/top/", F_S32, OFF(destRect.top), 0x8},
   {"dest/rect/right/", F_S32, OFF(destRect.right), 0x8},
   {"dest/rect/bottom/", F_S32, OFF(destRect.bottom), 0x8},
   {"dest/hostWindow/window/", F_U64, OFF(hostWindow), 0x10},
   {"dest/hostWindow/surface/", F_U64, OFF(hostSurface), 0x20},
   {"dest/hostWindow/generation/", F_U32, OFF(hostWindowGeneration), 0x40},
   {"dest/hostOrigin/x/", F_S32, OFF(hostOrigin.x), 0x80},
   {"dest/hostOrigin/y/", F_S32, OFF(hostOrigin.y), 0x80},
   {"dest/hostWindow/width/", F_U32, OFF(hostWindowWidth), 0x100},
   {"dest/hostWindow/height/", F_U32, OFF(hostWindowHeight), 0x100},
   {"dest/pixelScale/", F_U32, OFF(pixelScale), 0x200},
   {"dest/clipRegion/", F_CLIP, OFF(clipRegion), 0x400},
   {"mouseUngrabRegion/", F_UNGRAB, OFF(ungrabRegion), 0x800},
   {"flags/hasHostOrigin/", F_FLAG, SWB_WINDOW_HAS_HOST_ORIGIN, 0x1000},
   {"flags/enableMouse/", F_FLAG, SWB_WINDOW_ENABLE_MOUSE, 0x2000},
   {"flags/allowQELGrab/", F_FLAG, SWB_WINDOW_ALLOW_QEL_GRAB, 0x4000},
   {"flags/isRendering/", F_FLAG, SWB_WINDOW_IS_RENDERING, 0x8000},
   {"flags/limitRefreshRate/", F_FLAG, SWB_WINDOW_LIMIT_REFRESH_RATE, 0x10000},
   {"dest/hostWindow/uiDraws/", F_U8, OFF(uiDraws), 0x20000},
   {"dest/hostWindow/uiMachPort/", F_TEXT, OFF(uiMachPort), 0x40000},
};

#define OOFF(f) offsetof(SWBWindowOverlay, f)

// These bits are used per overlay and overlap the window bits on purpose. They must fit in the low
// byte, because the index of the overlay is packed directly above them.
const WindowKey kOverlayKeys[] = {
   {"source/bitmapId/", F_U32, OOFF(bitmapId), 0x1},
   {"source/alpha/", F_U32, OOFF(alpha), 0x2},
   {"dest/rect/left/", F_S32, OOFF(rect.left), 0x4},
   {"dest/rect/top/", F_S32, OOFF(rect.top), 0x4},
   {"dest/rect/right/", F_S32, OOFF(rect.right), 0x4},
   {"dest/rect/bottom/", F_S32, OOFF(rect.bottom), 0x4},
   {"dest/aboveMouse/", F_U8, OOFF(aboveMouse), 0x8},
};

#undef OFF
#undef OOFF

} // namespace


// Converts the text and writes it at base plus the key's offset, where base is either the window
// or one of its overlays. A NULL value, as from a node without one, stores zero, clears the flag
// or drops the reference. Numbers are read as decimal up to the first character that does not fit:
// "12px" stores 12 and "abc" stores 0.
static void
SWBVmdbStoreValue(const WindowKey &k, const char *value, uint8_t *base, SWBWindow *def)
{
   switch (k.type) {
   case F_S32: {
      long v = value != NULL ? strtol(value, NULL, 10) : 0;
      int32_t s = (int32_t)v;
      memcpy(base + k.offset, &s, sizeof s);
      break;
   }
   case F_U32: {
      unsigned long v = value != NULL ? strtoul(value, NULL, 10) : 0;
      uint32_t u = (uint32_t)v;
      memcpy(base + k.offset, &u, sizeof u);
      break;
   }
   case F_U64: {
      unsigned long long v = value != NULL ? strtoull(value, NULL, 10) : 0;
      uint64_t u = (uint64_t)v;
      memcpy(base + k.offset, &u, sizeof u);
      break;
   }
   case F_U8: {
      long v = value != NULL ? strtol(value, NULL, 10) : 0;
      base[k.offset] = (uint8_t)v;
      break;
   }
   // For flags the offset column is the mask itself, not a position, and the word changed is
   // def->flags whatever base is.
   case F_FLAG:
      if (value != NULL && strtol(value, NULL, 10) != 0) {
         def->flags |= (uint32_t)k.offset;
      } else {
         def->flags &= ~(uint32_t)k.offset;
      }
      break;
   case F_CLIP:
   case F_UNGRAB: {
      SWBClip **slot = reinterpret_cast<SWBClip **>(base + k.offset);
      // The slot owns its region, so the old one is released before it is overwritten. This
      // matters when a batch writes the same key twice into one record.
      if (*slot != NULL) {
         SWBClip_Release(*slot);
      }
      *slot = value != NULL && value[0] != '\0' ? SWBClip_Parse(value) : NULL;
      // An empty text is a normal way to say "no region" and is not logged; only text that fails
      // to parse is. Either way the slot ends up NULL and the key still counts as changed.
      if (*slot == NULL && value != NULL && value[0] != '\0') {
         if (k.type == F_CLIP) {
            SWBVMDB_LOG("Couldn't parse malformed clip object for window %d.\n", (int)def->id);
         } else {
            SWBVMDB_LOG("Couldn't parse malformed mouse ungrab region for window %d.\n",
                        (int)def->id);
         }
      }
      break;
   }
   case F_TEXT: {
      // Both the old text and the copy made here belong to def, and SWBVmdbFreeDefRefs frees them
      // with free().
      free(const_cast<char *>(def->uiMachPort));
      def->uiMachPort = value != NULL ? strdup(value) : NULL;
      break;
   }
   }
}


// Parses one key into def and returns which group it touched, or 0 for an unknown key, which
// leaves def alone. For an overlay the result packs the tag, the index and the bit:
// "overlays/#1/source/alpha/" with "128" stores alpha 128 in overlay 1 and returns 0x80000000 |
// 0x100 | 0x2 = 0x80000102.
uint32_t
SWBVmdb_ParseWindowKey(const char *rest, const char *value, SWBWindow *def)
{
   if (strncmp(rest, "overlays/#", 10) == 0) {
      char *end = NULL;
      unsigned long k = strtoul(rest + 10, &end, 10);
      // Rejects a missing number, anything but a slash after it, and an index past the array,
      // since k is used as a subscript below.
      if (end == rest + 10 || *end != '/' || k >= SWB_NUM_OVERLAYS) {
         return 0;
      }
      const char *key = end + 1;
      for (const WindowKey &w : kOverlayKeys) {
         if (strcmp(key, w.key) == 0) {
            SWBVmdbStoreValue(w, value, reinterpret_cast<uint8_t *>(&def->overlays[k]), def);
            return kOverlayKey | (uint32_t)k << 8 | w.bit;
         }
      }
      return 0;
   }
   for (const WindowKey &w : kWindowKeys) {
      if (strcmp(rest, w.key) == 0) {
         SWBVmdbStoreValue(w, value, reinterpret_cast<uint8_t *>(def), def);
         return w.bit;
      }
   }
   return 0;
}


/* ---- change records ---- */

static void
SWBVmdbFreeDefRefs(SWBWindow *def)
{
   free(const_cast<char *>(def->uiMachPort));
   def->uiMachPort = NULL;
   if (def->clipRegion != NULL) {
      SWBClip_Release(def->clipRegion);
      def->clipRegion = NULL;
   }
   if (def->ungrabRegion != NULL) {
      SWBClip_Release(def->ungrabRegion);
      def->ungrabRegion = NULL;
   }
}


static void
SWBVmdbFreeRecord(ChangeRecord *rec)
{
   // A fence owns its text and a bitmap removal owns nothing but its id. The other kinds may hold
   // references in def, even a destroy or overlay record.
   if (rec->kind == CHANGE_FENCE) {
      free(rec->fenceText);
      rec->fenceText = NULL;
   } else if (rec->kind != CHANGE_DELETE_BITMAP) {
      SWBVmdbFreeDefRefs(&rec->def);
   }
}


// Gives back a zeroed record already linked at the tail, so the caller fills it in place. The
// zeroing matters because nodes are reused from the pool and would otherwise carry pointers of an
// earlier record. Running out of memory here is fatal.
static ChangeRecord *
SWBVmdbAppend(NodeList *list)
{
   NodeListNode *node = NodeList_NewNode(list);
   VERIFY(node != NULL);
   ChangeRecord *rec = static_cast<ChangeRecord *>(NODELIST_PAYLOAD(node));
   memset(rec, 0, sizeof *rec);
   NodeList_Append(list, node);
   return rec;
}


// Finds the record that a further change of the same window can be folded into. A set looks for an
// update record and an unset for a destroy or overlay record, so ten keys written for one window
// in a batch normally end up in one record and cause one redefinition.
static ChangeRecord *
SWBVmdbFindRecord(uint32_t id, bool forSet)
{
   for (NodeListNode *n = sv.pending->head; n != NULL; n = n->next) {
      ChangeRecord *rec = static_cast<ChangeRecord *>(NODELIST_PAYLOAD(n));
      // The kind is tested first because fence and bitmap records have no window id: a bitmap's
      // def.id is from another number space and could equal this one.
      if (rec->kind == CHANGE_FENCE || rec->kind == CHANGE_DELETE_BITMAP ||
          rec->def.id != id || rec->generation != sv.generation[id]) {
         continue;
      }
      if (forSet ? rec->kind == CHANGE_UPDATE
                 : rec->kind == CHANGE_DESTROY || rec->kind == CHANGE_OVERLAYS_DELETED) {
         return rec;
      }
   }
   return NULL;
}


static SWBWindow *
SWBVmdbStored(uint32_t id)
{
   if (!SlotArray_IsUsed(&sv.defs, id)) {
      return NULL;
   }
   return static_cast<SWBWindow *>(SlotArray_AddressOf(&sv.defs, id));
}


/* "#n/rest" after window/: n in *id, rest in *rest. */
static bool
SWBVmdbSplitWindowPath(const char *path, uint32_t *id, const char **rest)
{
   if (path[0] != '#') {
      return false;
   }
   char *end = NULL;
   unsigned long n = strtoul(path + 1, &end, 10);
   if (end == path + 1 || *end != '/' || n > SWB_MAX_WINDOW_ID) {
      return false;
   }
   *id = (uint32_t)n;
   *rest = end + 1;
   return true;
}


// Turns one notification into a change of a pending record and touches no window. An op of 1 is a
// set; every other op is handled as an unset.
static void
SWBVmdbNoteWindowChange(uint32_t id, const char *rest, const VmdbUpdate *u)
{
   bool set = u->op == 1;
   ChangeRecord *rec = SWBVmdbFindRecord(id, set);
   if (rec == NULL) {
      // With a live window of generation 1, an unset followed by a set in the same batch works
      // like this: the unset queues a destroy record with 1 and clears known; the set finds no
      // update record, raises the generation to, say, 2 and queues an update after the destroy.
      // Applied in order, the old window goes and a new one is defined.
      if (set && !sv.known[id]) {
         sv.generation[id] = ++sv.generationCounter;
         sv.known[id] = 1;
      }
      rec = SWBVmdbAppend(sv.pending);
      rec->kind = CHANGE_UPDATE;
      rec->generation = sv.generation[id];
      QELVmdb_ResetWindowDef(&rec->def, id);
   }
   if (!set) {
      // The whole window is already going, so unsets of the nodes beneath it carry nothing new and
      // are dropped without a log line.
      if (rec->kind == CHANGE_DESTROY) {
         return;
      }
      if (rest[0] == '\0') {
         sv.known[id] = 0;
         // The references are released before the reset because the record may have been filled
         // earlier, and a reset that overwrites the pointers would lose them.
         SWBVmdbFreeDefRefs(&rec->def);
         QELVmdb_ResetWindowDef(&rec->def, id);
         rec->kind = CHANGE_DESTROY;
         rec->changed = 0;
         return;
      }
      unsigned k = 0;
      int used = 0;
      // sscanf returns 1 as soon as the number is read, even if the slash after it is missing;
      // used stays 0 in that case, which is why it is tested too. For "overlays/#2/" used becomes
      // 12, the length of the text, so the character there is the terminator and the overlay node
      // itself was unset.
      if (sscanf(rest, "overlays/#%u/%n", &k, &used) == 1 && used > 0 && k < SWB_NUM_OVERLAYS) {
         if (rest[used] == '\0') {
            rec->kind = CHANGE_OVERLAYS_DELETED;
            // The marks add up: unsetting overlays 0 and 2 in one batch reuses the same record and
            // sets both entries before it is applied.
            rec->overlayDeleted[k] = 1;
         } else if (!(rec->kind == CHANGE_OVERLAYS_DELETED && rec->overlayDeleted[k])) {
            SWBVMDB_LOG("Ignoring request to unset VMDB window overlay node '%s' on "
                        "non-deleted Window overlay #%d for Window #%d\n",
                        u->path, (int)k, (int)id);
         }
         return;
      }
      /* An unset flag node clears its flag. */
      for (const WindowKey &w : kWindowKeys) {
         if (w.type == F_FLAG && strcmp(rest, w.key) == 0) {
            rec->def.flags &= ~(uint32_t)w.offset;
            rec->changed |= w.bit;
            return;
         }
      }
      SWBVMDB_LOG("Ignoring request to unset VMDB node '%s' on non-deleted Window #%d\n",
                  u->path, (int)id);
      return;
   }
   rec->kind = CHANGE_UPDATE;
   uint32_t bit = SWBVmdb_ParseWindowKey(rest, u->value, &rec->def);
   // Unpacks the result of SWBVmdb_ParseWindowKey: 0x80000102 gives overlay 1 and bit 0x2. An
   // unknown key returned 0, which adds no bit to the window's mask.
   if (bit & kOverlayKey) {
      rec->overlayChanged[(bit >> 8) & 3] |= bit & 0xff;
   } else {
      rec->changed |= bit;
   }
}


/* Copies the set fields of src into dst; references move, old ones are in *old. */
static void
SWBVmdbMergeDef(SWBWindow *dst, ChangeRecord *rec, SWBClip **oldClip, SWBClip **oldUngrab)
{
   const SWBWindow *src = &rec->def;
   uint32_t c = rec->changed;
   if (c & 0x1) dst->groupId = src->groupId;
   if (c & 0x2) dst->srcRect = src->srcRect;
   if (c & 0x4) dst->srcScreenId = src->srcScreenId;
   if (c & 0x8) dst->destRect = src->destRect;
   if (c & 0x10) dst->hostWindow = src->hostWindow;
   if (c & 0x20) dst->hostSurface = src->hostSurface;
   if (c & 0x40) dst->hostWindowGeneration = src->hostWindowGeneration;
   if (c & 0x80) dst->hostOrigin = src->hostOrigin;
   if (c & 0x100) {
      dst->hostWindowWidth = src->hostWindowWidth;
      dst->hostWindowHeight = src->hostWindowHeight;
   }
   if (c & 0x200) dst->pixelScale = src->pixelScale;
   if (c & 0x400) {
      *oldClip = dst->clipRegion;
      // The region moves from the record to the stored definition, and the record's pointer is
      // cleared so that SWBVmdbFreeRecord does not release it a second time. The replaced region
      // goes to the caller, not to a release here, because the window may still be using it.
      dst->clipRegion = src->clipRegion;
      rec->def.clipRegion = NULL;
   }
   if (c & 0x800) {
      *oldUngrab = dst->ungrabRegion;
      dst->ungrabRegion = src->ungrabRegion;
      rec->def.ungrabRegion = NULL;
   }
   for (const WindowKey &w : kWindowKeys) {
      if (w.type == F_FLAG && (c & w.bit)) {
         // Replaces just this one flag, leaving flags the batch did not mention as they were. With
         // dst flags 0b0110, src flags 0b0001 and offset 0b0001 the result is 0b0111.
         dst->flags = (dst->flags & ~(uint32_t)w.offset) | (src->flags & (uint32_t)w.offset);
      }
   }
   if (c & 0x20000) dst->uiDraws = src->uiDraws;
   if (c & 0x40000) {
      // Unlike the regions, the old text is freed at once; the console manager holds its own.
      free(const_cast<char *>(dst->uiMachPort));
      dst->uiMachPort = src->uiMachPort;
      rec->def.uiMachPort = NULL;
   }
   for (int k = 0; k < SWB_NUM_OVERLAYS; k++) {
      uint32_t o = rec->overlayChanged[k];
      if (o & 0x1) dst->overlays[k].bitmapId = src->overlays[k].bitmapId;
      if (o & 0x2) dst->overlays[k].alpha = src->overlays[k].alpha;
      if (o & 0x4) dst->overlays[k].rect = src->overlays[k].rect;
      if (o & 0x8) dst->overlays[k].aboveMouse = src->overlays[k].aboveMouse;
   }
}


static bool
SWBVmdbHasWindow(uint32_t id)
{
   return QELConsoleMgr_IsWindowDefined((int32_t)id);
}


static void
SWBVmdbDestroyWindow(uint32_t id)
{
   QELConsoleMgr_DestroyWindow((int32_t)id);
}


// Hands a stored definition to the console manager, or returns false without touching any window
// if it is not valid. Normalizing and the bitmap adjustment work on a copy, so the stored
// definition keeps the values the UI wrote and later merges start from those.
static bool
SWBVmdbDefineFromStored(const SWBWindow *stored)
{
   SWBWindow copy = *stored;
   QELVmdb_NormalizeWindowDef(&copy);
   if (!SWBWindow_Validate(&copy)) {
      return false;
   }
   SWBWindow current;
   // A window that moves to another host window or surface, or whose refresh limit flag changes,
   // is destroyed first and then defined anew rather than updated in place. The exclusive or
   // leaves a bit set where the two flag words differ. This comes after validation, so an invalid
   // definition does not reach this destroy.
   if (SWB_GetWindowCopy(copy.id, &current) &&
       (current.hostWindow != copy.hostWindow || current.hostSurface != copy.hostSurface ||
        ((current.flags ^ copy.flags) & SWB_WINDOW_LIMIT_REFRESH_RATE) != 0)) {
      SWBVmdbDestroyWindow(copy.id);
   }
   for (int k = 0; k < SWB_NUM_OVERLAYS; k++) {
      // An id out of range becomes "no bitmap" in the copy, so one bad overlay does not keep the
      // window from being defined.
      if (copy.overlays[k].bitmapId > SWB_MAX_WINDOW_ID) {
         copy.overlays[k].bitmapId = SWB_NO_BITMAP;
      }
   }
   /* The console manager keeps its own references to the regions and text. */
   QELConsoleMgr_DefineWindow(&copy);
   return true;
}


// Merges the record into the stored definition, or makes the record the stored definition if the
// window is new, and then redefines the window from the result.
static void
SWBVmdbProcessUpdate(ChangeRecord *rec)
{
   uint32_t id = rec->def.id;
   SWBWindow *stored = SWBVmdbStored(id);
   SWBClip *oldClip = NULL, *oldUngrab = NULL;
   if (stored != NULL) {
      SWBVmdbMergeDef(stored, rec, &oldClip, &oldUngrab);
   } else {
      // Slots are added up to the id: with 3 slots and id 5 the count becomes 6. If that fails the
      // change is dropped and the caller still frees the record with its references.
      if (id >= SlotArray_Count(&sv.defs) && !SlotArray_SetCount(&sv.defs, id + 1)) {
         return;
      }
      SlotArray_SetUsed(&sv.defs, id, true);
      // The address is taken after the array was resized, as growing may move its elements.
      stored = static_cast<SWBWindow *>(SlotArray_AddressOf(&sv.defs, id));
      *stored = rec->def;
      memset(&rec->def, 0, sizeof rec->def);   /* the references moved */
   }
   // An invalid definition is reported only when a window exists to be removed. While a new window
   // is still being filled in over several batches the definition is simply kept, and the next
   // change tries again.
   if (!SWBVmdbDefineFromStored(stored) && SWBVmdbHasWindow(id)) {
      SWBVMDB_LOG("Destroy SWB Window Id #%u because an invalid QELWindow definition is "
                  "received from UI over VMDB.\n", id);
      SWBVmdbDestroyWindow(id);
   }
   /* SWB no longer shows the replaced regions. */
   if (oldClip != NULL) {
      SWBClip_Release(oldClip);
   }
   if (oldUngrab != NULL) {
      SWBClip_Release(oldUngrab);
   }
}


static void
SWBVmdbProcessDestroy(ChangeRecord *rec)
{
   uint32_t id = rec->def.id;
   SWBWindow *stored = SWBVmdbStored(id);
   if (stored == NULL) {
      return;
   }
   if (SWBVmdbHasWindow(id)) {
      // The window goes before the references of its definition are dropped, the same order as for
      // replaced regions.
      SWBVmdbDestroyWindow(id);
   }
   SWBVmdbFreeDefRefs(stored);
   SlotArray_SetUsed(&sv.defs, id, false);
}


static void
SWBVmdbProcessOverlaysDeleted(ChangeRecord *rec)
{
   uint32_t id = rec->def.id;
   SWBWindow *stored = SWBVmdbStored(id);
   if (stored == NULL) {
      return;
   }
   for (int k = 0; k < SWB_NUM_OVERLAYS; k++) {
      if (rec->overlayDeleted[k]) {
         // Puts the overlay back to showing nothing, with full alpha and above the mouse, so keys
         // written later start from these values. The rectangle is left as it was.
         stored->overlays[k].bitmapId = SWB_NO_BITMAP;
         stored->overlays[k].alpha = 255;
         stored->overlays[k].aboveMouse = 1;
      }
   }
   // A definition that has no window yet is only adjusted in store; the next update will try to
   // define it.
   if (SWBVmdbHasWindow(id) && !SWBVmdbDefineFromStored(stored)) {
      SWBVMDB_LOG("Failed to Destroy Window Overlays because an invalid QELWindow definition "
                  "was received from the UI over VMDB (windowId=%d)\n", (int)id);
   }
}


static void
SWBVmdbDeleteWindowOverlayBitmap(uint32_t id)
{
   char path[VMDB_MAX_PATH];
   SWBVmdbElementPath(path, sv.bitmapPath, id);
   VmdbError r = Vmdb_Unset(sv.ctx, path);
   if (r < 0) {
      Log_Info("%s failed to unset bitmap #%d: ret = %s\n", "SWBVmdbDeleteWindowOverlayBitmap",
               (int)id, Vmdb_GetErrorText(r));
   }
}


// Applies the queue from the head until it is empty. Each node is unlinked before its record is
// handled and returned to the pool afterwards, so a handler must move out whatever it wants to
// keep and must not hold on to the record.
static void
SWBVmdbProcessPending(void)
{
   NodeListNode *node;
   while ((node = NodeList_PopHead(sv.pending)) != NULL) {
      ChangeRecord *rec = static_cast<ChangeRecord *>(NODELIST_PAYLOAD(node));
      switch (rec->kind) {
      case CHANGE_UPDATE:
         SWBVmdbProcessUpdate(rec);
         break;
      case CHANGE_DESTROY:
         SWBVmdbProcessDestroy(rec);
         break;
      case CHANGE_FENCE: {
         // The fence moves to the second list and waits there for SWBVmdb_SignalFences. The struct
         // copy leaves two owners of the text, so the pending record gives up its pointer before
         // it is freed below.
         ChangeRecord *f = SWBVmdbAppend(sv.fences);
         *f = *rec;
         rec->fenceText = NULL;
         QELFrame_SetWatching(QEL_FRAME_WATCH_DB_FENCE, true);
         // The requested update makes sure a frame follows even when nothing on screen changed;
         // without one the UI could wait for its fence indefinitely.
         QELFrame_RequestUpdate();
         break;
      }
      case CHANGE_OVERLAYS_DELETED:
         SWBVmdbProcessOverlaysDeleted(rec);
         break;
      case CHANGE_DELETE_BITMAP:
         SWBVmdbDeleteWindowOverlayBitmap(rec->def.id);
         break;
      }
      SWBVmdbFreeRecord(rec);
      NodePool_Put(node, sv.pool);
   }
}


// Any other code that takes more than one of these locks needs the same order, or two threads can
// block each other.
static void
SWBVmdbLockAll(void)
{
   QELGLLock_Acquire();
   QELHostEventsLock_Acquire();
   QELLock_Acquire();
}


static void
SWBVmdbUnlockAll(void)
{
   QELLock_Release();
   QELHostEventsLock_Release();
   QELGLLock_Release();
}


// Reads the whole notification into records first and applies them afterwards, so a window whose
// keys arrive one by one is not redefined for each of them.
static void
SWBVmdbCbWindow(VmdbCtx *, VmdbUpdate *list)
{
   if (!sv.initialised) {
      return;
   }
   SWBVmdbLockAll();
   size_t base = strlen(sv.windowPath);
   const VmdbUpdate *lastOther = NULL;
   for (VmdbUpdate *u = list; u != NULL; u = u->next) {
      if (u->path == NULL || strncmp(u->path, sv.windowPath, base) != 0) {
         continue;
      }
      uint32_t id = 0;
      const char *rest = NULL;
      if (SWBVmdbSplitWindowPath(u->path + base, &id, &rest)) {
         SWBVmdbNoteWindowChange(id, rest, u);
      } else {
         // Everything below window/ that is not a valid "#n/" path lands here, and just the last
         // such update is looked at after the loop.
         lastOther = u;
      }
   }
   if (lastOther != NULL && lastOther->op == 1 &&
       strcmp(lastOther->path, sv.fenceRequestPath) == 0) {
      // Queued behind the window changes of the batch, so those are applied before the fence
      // starts waiting for a frame. A request without a value is echoed as an empty text.
      ChangeRecord *rec = SWBVmdbAppend(sv.pending);
      rec->kind = CHANGE_FENCE;
      rec->fenceText = strdup(lastOther->value != NULL ? lastOther->value : "");
   }
   SWBVmdbProcessPending();
   SWBVmdbUnlockAll();
}


static void
SWBVmdbCbOverlayBitmap(VmdbCtx *, VmdbUpdate *list)
{
   if (!sv.initialised) {
      return;
   }
   SWBVmdbLockAll();
   size_t base = strlen(sv.bitmapPath);
   bool any = false;
   for (VmdbUpdate *u = list; u != NULL; u = u->next) {
      if (u->op != 1 || u->path == NULL || strncmp(u->path, sv.bitmapPath, base) != 0 ||
          u->path[base] != '#') {
         continue;
      }
      char *end = NULL;
      unsigned long id = strtoul(u->path + base + 1, &end, 10);
      // Accepts exactly "#id/deleteMe/" with a nonzero number as value. Writing the bitmap's other
      // keys, or writing 0 to this one, asks for nothing.
      if (end == u->path + base + 1 || strcmp(end, "/deleteMe/") != 0 || u->value == NULL ||
          strtol(u->value, NULL, 10) == 0) {
         continue;
      }
      // A repeated request for the same bitmap in one notification is queued once, as the first
      // one already unsets the node.
      bool pending = false;
      for (NodeListNode *n = sv.pending->head; n != NULL; n = n->next) {
         ChangeRecord *rec = static_cast<ChangeRecord *>(NODELIST_PAYLOAD(n));
         pending |= rec->kind == CHANGE_DELETE_BITMAP && rec->def.id == (uint32_t)id;
      }
      if (!pending) {
         ChangeRecord *rec = SWBVmdbAppend(sv.pending);
         rec->kind = CHANGE_DELETE_BITMAP;
         rec->def.id = (uint32_t)id;
      }
      any = true;
   }
   if (any) {
      SWBVmdbProcessPending();
   }
   SWBVmdbUnlockAll();
}


/* ---- X display ---- */

char *
QELVmdb_X11GetDisplay(void)
{
   VmdbCtx *ctx = QELVmdb_NewCtx();
   if (ctx == NULL) {
      return NULL;
   }
   char *name = NULL;
   VmdbError r = Vmdb_AllocGet(ctx, NULL, "qel/x11/display", &name);
   Vmdb_FreeCtx(ctx);
   if (r < 0) {
      Log_Info("%s failed: ret = %s\n", "QELVmdb_X11GetDisplay", Vmdb_GetErrorText(r));
      return NULL;
   }
   if (name != NULL && name[0] == '\0') {
      free(name);
      name = NULL;
   }
   return name;
}


static void
SWBVmdbCbX11Display(VmdbCtx *, VmdbUpdate *)
{
   /* An unset name is passed on too, so the X connection stops using the old one. */
   char *name = QELVmdb_X11GetDisplay();
   QELVmdbSetX11Display(name);
   free(name);
}


/* ---- screens ---- */

static void
SWBVmdbWriteScreen(const char *base, const SWBScreen *screen, uint32_t flags, bool legacy,
                   const char *name)
{
   VmdbCtx *ctx = sv.ctx;
   char path[VMDB_MAX_PATH];
   SWBVmdbElementPath(path, base, screen->id);
   VmdbError r;
   if (flags & SWB_SCREEN_EVENT_DESTROYED) {
      r = Vmdb_Unset(ctx, path);
   } else {
      // Makes the screen's node the current path of the shared context, so the rows below can use
      // short relative keys.
      r = Vmdb_SetCurrentPath(ctx, path);
      if (r >= 0) {
         r = Vmdb_BeginTransaction(ctx);
      }
      if (r >= 0) {
         struct {
            const char *key;
            int32_t value;
         } rows[8];
         // The legacy layout fills 6 rows and the other one 7; rows has to grow before a ninth key
         // is added to either.
         int n = 0;
         if (legacy) {
            rows[n++] = {"displayID/", (int32_t)screen->id};
            rows[n++] = {"isPrimary/", (screen->flags & SWB_SCREEN_PRIMARY) ? 1 : 0};
            rows[n++] = {"width/", screen->width};
            rows[n++] = {"height/", screen->height};
            rows[n++] = {"positionX/", screen->x};
            rows[n++] = {"positionY/", screen->y};
         } else {
            rows[n++] = {"flags/hasRoot/", 1};
            rows[n++] = {"flags/isPrimary/", (screen->flags & SWB_SCREEN_PRIMARY) ? 1 : 0};
            rows[n++] = {"flags/fullscreenHint/",
                         (screen->flags & SWB_SCREEN_FULLSCREEN_HINT) ? 1 : 0};
            rows[n++] = {"size/width/", screen->width};
            rows[n++] = {"size/height/", screen->height};
            rows[n++] = {"root/x/", screen->x};
            rows[n++] = {"root/y/", screen->y};
         }
         // Stops at the first failed write. The transaction is then ended with false, so readers
         // do not see a screen with part of its values changed.
         for (int i = 0; i < n && r >= 0; i++) {
            uint8_t modified = 0;
            r = Vmdb_SetIntIfModified(ctx, rows[i].key, rows[i].value, &modified);
         }
         VmdbError e = Vmdb_EndTransaction(ctx, r >= 0);
         // The result of ending the transaction counts only if the writes went well; otherwise the
         // first error is the one worth logging.
         if (r >= 0) {
            r = e;
         }
      }
   }
   if (r < 0) {
      Log_Info("%s failed: ret = %s\n", name, Vmdb_GetErrorText(r));
   }
}


// Serves as the screen listener and is also called directly for screens that exist at init and
// exit.
void
SWBVmdb_SWBManageScreen(const SWBScreen *screen, uint32_t flags)
{
   if (!sv.screensPublished) {
      return;
   }
   SWBVmdbWriteScreen(sv.screenPath, screen, flags, false, "SWBVmdb_SWBManageScreen");
}


void
SWBVmdbLegacy_GuestTopology(const SWBScreen *screen, uint32_t flags)
{
   if (!sv.initialised) {
      return;
   }
   char base[VMDB_MAX_PATH];
   snprintf(base, sizeof base, "%sguestTopology/", QELVmdb_GetComponentPath());
   SWBVmdbWriteScreen(base, screen, flags, true, "SWBVmdbLegacyGuestTopology");
}


static void
SWBVmdbForEachScreen(uint32_t flags)
{
   uint32_t iter;
   SWBScreen_IterInit(&iter);
   const SWBScreen *s;
   while ((s = SWBScreen_IterNext(&iter)) != NULL) {
      SWBVmdb_SWBManageScreen(s, flags);
   }
}


/* ---- fences and the UI going away ---- */

void
SWBVmdb_SignalFences(void)
{
   if (!sv.initialised) {
      return;
   }
   NodeListNode *node;
   // Writes the texts in the order they were requested, all to the same node. A failed write is
   // logged and its fence dropped, not tried again.
   while ((node = NodeList_PopHead(sv.fences)) != NULL) {
      ChangeRecord *rec = static_cast<ChangeRecord *>(NODELIST_PAYLOAD(node));
      VmdbError r = Vmdb_Set(sv.ctx, sv.fenceEventPath, rec->fenceText);
      if (r < 0) {
         Log_Info("%s failed: ret = %s\n", "SWBVmdbSignalFence", Vmdb_GetErrorText(r));
      }
      SWBVmdbFreeRecord(rec);
      NodePool_Put(node, sv.pool);
   }
   // The list is empty now, so frames need not be watched until SWBVmdbProcessPending queues
   // another fence.
   QELFrame_SetWatching(QEL_FRAME_WATCH_DB_FENCE, false);
}


void
SWBVmdb_NotifyUINotPresent(void)
{
   if (!sv.initialised) {
      return;
   }
   /* Our own unsets must reach the window watch, so that the windows go too. */
   VmdbError r = Vmdb_SetCtxParam(sv.ctx, VMDB_PARAM_IGNORE_OWN, 0);
   if (r >= 0) {
      r = Vmdb_Unset(sv.ctx, sv.windowPath);
   }
   if (r >= 0) {
      r = Vmdb_Unset(sv.ctx, sv.bitmapPath);
   }
   // Restored even after a failure. The other writes of this context, such as removing a bitmap,
   // count on not being notified of themselves.
   Vmdb_SetCtxParam(sv.ctx, VMDB_PARAM_IGNORE_OWN, 1);
   if (r < 0) {
      Log_Info("%s failed: ret = %s\n", "SWBVmdb_NotifyUINotPresent", Vmdb_GetErrorText(r));
   }
}


void
SWBVmdb_SetWindowRendering(uint32_t windowId)
{
   if (!sv.initialised) {
      return;
   }
   char node[VMDB_MAX_PATH], path[VMDB_MAX_PATH];
   SWBVmdbElementPath(node, sv.windowPath, windowId);
   Vmdb_LockCtx(sv.ctx);
   /* A window node names no connection, so this only waits out a queued publish. */
   (void)Vmdb_FlushConnection(Vmdb_GetDb(sv.ctx), node);
   uint8_t rendering = 0;
   uint64_t window = 0, surface = 0;
   VmdbError r = QELVmdbJoin(path, node, "flags/isRendering/") ? Vmdb_GetBool(sv.ctx, path, &rendering)
                                                               : -16;
   if (r >= 0 && !rendering && QELVmdbJoin(path, node, "dest/hostWindow/window/")) {
      r = Vmdb_GetUint64(sv.ctx, path, &window);
      if (r >= 0 && QELVmdbJoin(path, node, "dest/hostWindow/surface/")) {
         r = Vmdb_GetUint64(sv.ctx, path, &surface);
      }
   }
   Vmdb_UnlockCtx(sv.ctx);
   if (r < 0) {
      Log_Info("%s failed: ret = %s\n", "SWBVmdb_SetWindowRendering", Vmdb_GetErrorText(r));
   }
}


/* ---- overlay bitmaps ---- */

bool
SWBVmdb_CheckRawBitmap(uint32_t width, uint32_t height, uint32_t pitch, uint32_t imageSize)
{
   return (uint64_t)pitch >= (uint64_t)width * 4 &&
          (uint64_t)imageSize >= (uint64_t)height * pitch;
}


static uint32_t
SWBVmdbBigEndian32(const uint8_t *p)
{
   return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}


// Checks the start of a PNG without decoding it. The 24 bytes are the 8-byte signature, the length
// and type of the first chunk, which must be IHDR, and then width and height as big-endian numbers
// at offsets 16 and 20.
bool
SWBVmdb_CheckPngHeader(const uint8_t *data, size_t length, uint32_t width, uint32_t height)
{
   static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
   if (data == NULL || length < 24 || memcmp(data, kSig, 8) != 0 ||
       memcmp(data + 12, "IHDR", 4) != 0) {
      return false;
   }
   return SWBVmdbBigEndian32(data + 16) == width && SWBVmdbBigEndian32(data + 20) == height;
}


// Fills bitmap from its node in one of three ways: a solid damage color, raw rows or a PNG. On
// false the caller puts in a placeholder. Width and height are given back as soon as they are
// read, so that the caller can log them.
static bool
SWBVmdbReadBitmap(SWBWinOverlayBitmap *bitmap, uint32_t *width, uint32_t *height)
{
   VmdbCtx *ctx = sv.ctx;
   char node[VMDB_MAX_PATH], path[VMDB_MAX_PATH];
   SWBVmdbElementPath(node, sv.bitmapPath, bitmap->bitmapId);
   // Every call overwrites the same buffer, so a returned key is good only until the next one and
   // must not be stored.
   auto key = [&](const char *k) {
      QELVmdbJoin(path, node, k);
      return path;
   };
   int32_t w = 0, h = 0;
   uint8_t isPng = 0, isDamage = 0;
   if (Vmdb_GetInt(ctx, key("width/"), &w) < 0 || Vmdb_GetInt(ctx, key("height/"), &h) < 0 ||
       Vmdb_GetBool(ctx, key("isPng/"), &isPng) < 0 ||
       Vmdb_GetBool(ctx, key("isDamageOverlay/"), &isDamage) < 0) {
      return false;
   }
   *width = (uint32_t)w;
   *height = (uint32_t)h;
   if (isPng && isDamage) {
      Log_Warning("SWBVmdb: Png format shouldn't be used for damage overlay\n");
      return false;
   }
   uint32_t max = RenderMain_GetMaxTextureSize();
   // Both sides must be positive and strictly below the texture limit. The 32-bit size computed
   // for damage overlays leans on this: with a limit of 32768 the largest is 32767 * 32767 * 4 =
   // 4294705156, which still fits.
   if (w <= 0 || h <= 0 || (uint32_t)w >= max || (uint32_t)h >= max) {
      return false;
   }
   if (isDamage) {
      uint32_t color = 0;
      if (Vmdb_GetUint32(ctx, key("damageColor/"), &color) < 0) {
         return false;
      }
      // A damage overlay has no image data; every pixel gets the one color, and the rows are
      // packed without padding.
      uint32_t size = (uint32_t)w * (uint32_t)h * 4;
      if (!SWBWinOverlay_Reserve(bitmap, size)) {
         SWBVMDB_LOG("Failed to alloc WinOverlay bitmap\n");
         return false;
      }
      for (uint32_t i = 0; i < (uint32_t)w * (uint32_t)h; i++) {
         memcpy(bitmap->pixels + i * 4, &color, 4);
      }
      bitmap->width = (uint32_t)w;
      bitmap->height = (uint32_t)h;
      bitmap->pitch = (uint32_t)w * 4;
      bitmap->dataLength = size;
      return true;
   }
   uint8_t flipped = 0;
   int32_t pitch = 0, imageSize = 0;
   if (Vmdb_GetBool(ctx, key("isFlipped/"), &flipped) < 0 ||
       Vmdb_GetInt(ctx, key("pitch/"), &pitch) < 0 ||
       Vmdb_GetInt(ctx, key("imageSize/"), &imageSize) < 0 || pitch < 0 || imageSize < 0) {
      return false;
   }
   if (!isPng) {
      // A pitch or size of 0 means "not given" for raw data and is derived for packed rows: 100 x
      // 50 gives a pitch of 400 and a size of 20000. A product above INT32_MAX is cut to it, and
      // the check below then refuses it because it no longer covers all rows.
      if (pitch == 0) {
         pitch = w * 4;
      }
      if (imageSize == 0) {
         int64_t size = (int64_t)h * pitch;
         imageSize = size > INT32_MAX ? INT32_MAX : (int32_t)size;
      }
      if (!SWBVmdb_CheckRawBitmap((uint32_t)w, (uint32_t)h, (uint32_t)pitch,
                                  (uint32_t)imageSize)) {
         return false;
      }
   } else if (imageSize == 0) {
      Log_Warning("SWBVmdb: 0-byte imageSize passed for PNG overlay bitmap\n");
      return false;
   }
   uint8_t *data = static_cast<uint8_t *>(malloc((size_t)imageSize));
   if (data == NULL) {
      return false;
   }
   // Goes in as the room in data and comes back as the length actually stored, which may be less
   // than imageSize; the checks below therefore use len.
   size_t len = (size_t)imageSize;
   if (Vmdb_GetBinary(ctx, key("imageData/"), data, &len) < 0) {
      free(data);
      return false;
   }
   if (!isPng) {
      /* The rows must all be there; the compositor reads height × pitch bytes. */
      if ((uint64_t)len < (uint64_t)h * (uint32_t)pitch ||
          !SWBWinOverlay_Reserve(bitmap, (uint32_t)len)) {
         free(data);
         return false;
      }
      memcpy(bitmap->pixels, data, len);
      free(data);
      bitmap->width = (uint32_t)w;
      bitmap->height = (uint32_t)h;
      bitmap->pitch = (uint32_t)pitch;
      bitmap->dataLength = (uint32_t)len;
      return true;
   }
   if (!SWBVmdb_CheckPngHeader(data, len, (uint32_t)w, (uint32_t)h)) {
      /* Refused before decoding, so a large image reserves nothing: told as a decode would. */
      bool sized = len >= 24 && SWBVmdb_CheckPngHeader(data, len, SWBVmdbBigEndian32(data + 16),
                                                       SWBVmdbBigEndian32(data + 20));
      // The header was compared with its own numbers, so sized is false only if the data is too
      // short or does not start like a PNG. If it is true and the width agrees, the height must be
      // what differs.
      if (!sized) {
         Log_Warning("SWBVmdb: Failed to decode PNG\n");
      } else if (SWBVmdbBigEndian32(data + 16) != (uint32_t)w) {
         Log_Warning("SWBVmdb: PNG width not correct\n");
      } else {
         Log_Warning("SWBVmdb: PNG height not correct\n");
      }
      free(data);
      return false;
   }
   ImageInfo image;
   memset(&image, 0, sizeof image);
   bool ok = ImageUtil_ReadPNGBuffer(&image, data, len,
                                     flipped ? 7 : 3);
   free(data);
   if (!ok) {
      Log_Warning("SWBVmdb: Failed to decode PNG\n");
      return false;
   }
   bool good = false;
   // The decoder's own numbers are checked again before anything is copied, since the compositor
   // is given 32-bit pixels and the size announced in the database.
   if (image.bpp != 32) {
      Log_Warning("SWBVmdb: PNG not 32-bpp\n");
   } else if (image.width != (uint32_t)w) {
      Log_Warning("SWBVmdb: PNG width not correct\n");
   } else if (image.height != (uint32_t)h) {
      Log_Warning("SWBVmdb: PNG height not correct\n");
   } else {
      uint32_t size = image.bytesPerLine * image.height;
      Log_Level(LOG_ROUTING(0, 10), "SWBVmdb: Decoded PNG (%u bytes %ux%u pitch:%u)\n", size,
                image.width, image.height, image.bytesPerLine);
      bitmap->width = image.width;
      bitmap->height = image.height;
      bitmap->pitch = image.bytesPerLine;
      if (SWBWinOverlay_Reserve(bitmap, size)) {
         memcpy(bitmap->pixels, image.pixels, size);
         bitmap->dataLength = size;
      } else {
         SWBVMDB_LOG("Could not allocate memory to decode PNG.\n");
         Log_Level(LOG_ROUTING(0, 10), "SWBVmdb: Decoded PNG (%u bytes %ux%u pitch:%u)\n",
                   size, image.width, image.height, image.bytesPerLine);
         bitmap->dataLength = 0;
      }
      good = true;
   }
   ImageUtil_FreeImage(&image);
   return good;
}


bool
SWBVmdb_LoadOverlayBitmap(SWBWinOverlayBitmap *bitmap)
{
   if (!sv.initialised) {
      return false;
   }
   uint32_t w = 0, h = 0;
   if (!SWBVmdbReadBitmap(bitmap, &w, &h)) {
      SWBVMDB_LOG("Unable to get the overlay image data from vmdb for bmp id#%u (%d x %d). Use "
                  "default image data instead.\n", bitmap->bitmapId, (int)w, (int)h);
      SWBWinOverlay_SetPlaceholder(bitmap);
   }
   return true;
}


/* ---- init and exit ---- */

VmdbError
SWBVmdb_Init(VmdbCtx *ctx, const char *basePath)
{
   // Set first, so that SWBVmdb_Exit does its work if a later step fails instead of returning
   // early.
   sv.initialised = true;
   sv.generationCounter = 0;
   memset(sv.known, 0, sizeof sv.known);
   memset(sv.generation, 0, sizeof sv.generation);
   VERIFY(SlotArray_Init(&sv.defs, 0, sizeof(SWBWindow)));
   VmdbError r = Vmdb_CloneCtx(ctx, VMDB_CLONE_NAME | VMDB_CLONE_NOTIFY | VMDB_CLONE_CURPATH |
                                       VMDB_CLONE_POLL, &sv.ctx);
   if (r >= 0) {
      r = Vmdb_SetCtxParam(sv.ctx, VMDB_PARAM_IGNORE_OWN, 1);
   }
   if (r >= 0) {
      r = QELVmdbRouteNotifications(sv.ctx);
   }
   // From here on each step runs only if the ones before it worked, but the pool and the lists are
   // created regardless, as the callbacks and the cleanup use them without further setup.
   sv.pool = NodePool_Create(sizeof(ChangeRecord), 16);
   VERIFY(sv.pool != NULL);
   sv.pending = NodeList_Create(sv.pool);
   sv.fences = NodeList_Create(sv.pool);
   VERIFY(sv.pending != NULL && sv.fences != NULL);
   if (r >= 0 && !(QELVmdbJoin(sv.screenPath, basePath, "screen/") &&
                   QELVmdbJoin(sv.bitmapPath, basePath, "windowOverlayBitmap/") &&
                   QELVmdbJoin(sv.windowPath, basePath, "window/") &&
                   QELVmdbJoin(sv.fenceRequestPath, basePath, "window/fence/request/") &&
                   QELVmdbJoin(sv.fenceEventPath, basePath, "window/fence/event/") &&
                   QELVmdbJoin(sv.displayPath, basePath, "x11/display"))) {
      r = -16;
   }
   if (r >= 0) {
      r = QELVmdbWatch(sv.ctx, sv.windowPath, 7, SWBVmdbCbWindow);
   }
   if (r >= 0) {
      r = QELVmdbWatch(sv.ctx, sv.bitmapPath, 7, SWBVmdbCbOverlayBitmap);
   }
   if (r >= 0 && qelGlobals.config.qel_sandbox_sandboxPresentation) {
      r = QELVmdbWatch(sv.ctx, sv.displayPath, 0, SWBVmdbCbX11Display);
      if (r >= 0) {
         // Fetches a name that was there before the watch. The callback ignores its arguments and
         // reads the database itself, so NULL is fine for the list.
         SWBVmdbCbX11Display(sv.ctx, NULL);
      }
   }
   if (r < 0) {
      SWBVmdb_Exit(basePath);
      return r;
   }
   SWBScreen_SetListener(SWB_SCREEN_LISTENER_VMDB, SWBVmdb_SWBManageScreen);
   // Has to come before the loop: SWBVmdb_SWBManageScreen does nothing while this is false, and
   // screens defined before the listener was set would stay unpublished.
   sv.screensPublished = true;
   SWBVmdbForEachScreen(SWB_SCREEN_EVENT_DEFINED | 0x4);
   return 0;
}


// Undoes SWBVmdb_Init from any point it reached and returns at once if there is nothing to undo,
// so a second call is harmless.
VmdbError
SWBVmdb_Exit(const char *)
{
   if (!sv.initialised) {
      return 0;
   }
   if (sv.screensPublished) {
      // Must run while the context is alive and screensPublished is still true, otherwise the
      // screen nodes would stay behind in the database.
      SWBVmdbForEachScreen(SWB_SCREEN_EVENT_DESTROYED | 0x4);
   }
   SWBScreen_SetListener(SWB_SCREEN_LISTENER_VMDB, NULL);
   sv.screensPublished = false;
   // Cleared before the watches are removed, so a window or bitmap callback that still arrives
   // returns without touching the lists that are about to go.
   sv.initialised = false;
   if (sv.ctx != NULL) {
      QELVmdbUnwatch(sv.ctx, sv.windowPath, SWBVmdbCbWindow);
      QELVmdbUnwatch(sv.ctx, sv.bitmapPath, SWBVmdbCbOverlayBitmap);
      QELVmdbUnwatch(sv.ctx, sv.displayPath, SWBVmdbCbX11Display);
      Vmdb_FreeCtx(sv.ctx);
   }
   // Changes and fences still queued are dropped: their references are freed, but no window is
   // changed and no fence event is written. The check for NULL covers an init that did not get as
   // far as the lists.
   for (NodeList *list : {sv.pending, sv.fences}) {
      if (list == NULL) {
         continue;
      }
      NodeListNode *node;
      while ((node = NodeList_PopHead(list)) != NULL) {
         SWBVmdbFreeRecord(static_cast<ChangeRecord *>(NODELIST_PAYLOAD(node)));
         NodePool_Put(node, sv.pool);
      }
      NodeList_Destroy(list);
   }
   if (sv.pool != NULL) {
      NodePool_Destroy(sv.pool);
   }
   QELFrame_SetWatching(QEL_FRAME_WATCH_DB_FENCE, false);
   // The stored definitions own regions and text that the slot array knows nothing about, so they
   // are released before the array itself.
   for (uint32_t i = 0; i < SlotArray_Count(&sv.defs); i++) {
      if (SlotArray_IsUsed(&sv.defs, i)) {
         SWBVmdbFreeDefRefs(static_cast<SWBWindow *>(SlotArray_AddressOf(&sv.defs, i)));
      }
   }
   SlotArray_Destroy(&sv.defs);
   // Leaves everything zero, as it was at program start, so SWBVmdb_Init can be called again.
   memset(&sv, 0, sizeof sv);
   return 0;
}
