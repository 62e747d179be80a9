/*
 * qelKeyBindingMgr.cpp --
 *
 *    The key-binding manager and the key hook (the record layout is drawn
 *    in qelKeyBindingMgr.h). Four categories of mapping records, each with
 *    a double-buffered callback table; every change re-applies all of
 *    them: the old entries leave the input path, the records of categories
 *    0-3 become applied entries, and those go into the remapper, the host
 *    keys and the quote filter.
 *
 *    Modes: database mode with defaults (nothing configured at power-on)
 *    -> database mode without defaults (the bindings subtree changed)
 *    -> UI mode (ClearInputMappings: database reads stop).
 *
 *    Runs on the qel thread under the QEL lock.
 */
#include "qelKeyBindingMgr.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "keyboard.h"
#include "log.h"
#include "qel.h"
#include "qelControlMgr.h"
#include "qelGrab.h"
#include "qelInput.h"
#include "qelLock.h"
#include "qelVmdbInt.h"

namespace {

/* Record offsets. */
enum {
   // These offsets fit the send and notify records. A one-to-one record has its source usage at 1,
   // its target usage at 5 and its device at 9; a quote record has conditions at 1 and its usage
   // at 5. The type byte at 0 decides which layout the rest follows.
   OFF_TYPE = 0,
   OFF_MODS = 1,
   OFF_LOCKS = 5,
   OFF_USAGE = 8,
   OFF_DEVICE = 12,
   OFF_SEND_FLAGS = 13,
   // Shares byte 13 with the send flags, so the four bytes 13-16 are an id in a notify record and
   // the first four flags in a send record. Check the type before reading them.
   OFF_NOTIFY_ID = 13,
   OFF_NOTIFY_DELAY = 17,
   OFF_SEND_USAGE = 21,
   OFF_SEND_DELAY = 25,
   OFF_UNGRAB_FIRST = 26,
};

/*
 * A condition byte of 0x80 | bits carries condition bits directly: the
 * hot key's conditions are not one of the twelve named codes.
 */
const uint8_t kRawCondition = 0x80;

// Indexed by the same code as kConditionNames, so the two tables must change together:
// "leftDownRightUp" is entry 7 in both and gives 0x01. Entry 0 is no named condition.
const uint8_t kConditionBits[13] = {
   0x00, 0x00, 0x05, 0x0A, 0x16, 0x14, 0x18, 0x01, 0x09, 0x02, 0x04, 0x06, 0x08,
};

const char *const kConditionNames[13] = {
   "", "bothUp", "bothDown", "bothDontCare", "oneDownOtherDontCare", "oneDownOtherUp",
   "oneDontCareOtherUp", "leftDownRightUp", "leftDownRightDontCare", "leftDontCareRightUp",
   "rightDownLeftUp", "rightDownLeftDontCare", "rightDontCareLeftUp",
};

/* The send flags in record order and their modifier bits. */
const char *const kSendKeys[8] = {"lControl", "rControl", "lAlt", "rAlt",
                                  "lShift", "rShift", "lGui", "rGui"};
// Record order puts Alt before Shift and left beside right, while bit i of the mask stands for
// usage 0xE0 + i. So lAlt, third in the record, is 0x04 and rControl, second, is 0x10.
const uint8_t kSendBits[8] = {0x01, 0x10, 0x04, 0x40, 0x02, 0x20, 0x08, 0x80};

/* Modifier pairs in condition-word order (Control, Shift, Alt, GUI). */
const uint8_t kPairBits[4] = {0x11, 0x22, 0x44, 0x88};

// A usage word holds the usage page in its low half and the usage code in its high half: 0x2C0007
// is code 0x2C on page 7, the keyboard page. Put32 thus lays the page down first, as the two Put16
// calls of the database readers do.
const uint32_t kSpace = 0x2C0007, kInsert = 0x490007, kDelete = 0x4C0007;
const uint32_t kKeypad0 = 0x620007, kKeypadDot = 0x630007, kEscape = 0x290007;
const uint32_t kNumLock = 0x530007, kKeyN = 0x110007;
const uint32_t kLAlt = 0xE20007, kRAlt = 0xE60007, kLGui = 0xE30007, kRGui = 0xE70007;

// What a notify record calls when its key is hit. The record itself carries just the number of the
// slot.
struct CallbackSlot {
   QELKeyBindingCallback callback;
   void *data;
   bool deferred;
};

// One group of records that is emptied and refilled apart from the others. Emptying resets the two
// counts and leaves old array contents behind, so nothing may be read at or past a count.
struct Category {
   QELInputMapping records[QEL_KEYBINDING_MAX_RECORDS];
   uint32_t count;
   // Registration writes here. QELKeyBindingApply copies the whole table to live once the old
   // bindings are gone, and QELKeyBindingInstall takes callbacks from live.
   CallbackSlot staging[QEL_KEYBINDING_MAX_CALLBACKS];
   CallbackSlot live[QEL_KEYBINDING_MAX_CALLBACKS];
   uint32_t callbackCount;
};

// A record on its way into the input path, with what QELKeyBindingUndo needs to take it out again:
// the handle for bindings and host keys, device and source usage for one-to-one mappings. The type
// is kept beside the record because installing may reset it to 0.
struct Applied {
   QELInputMapping record;
   uint32_t type;
   uint32_t handle;
   uint32_t device;
   uint32_t from;
};

// Owns the strdup'ed "scan,flags" strings that key-hook bindings carry as callback data. A bank
// must outlive the bindings that point into it, which is why there are two.
struct KeyHookBank {
   char *strings[QEL_KEYHOOK_MAX_KEYS];
   uint32_t count;
};

// The 2 extra places are for the NumLock records QELKeyBindingApply may add after those of the
// categories.
const uint32_t kMaxApplied = QEL_KEYBINDING_CATEGORIES * QEL_KEYBINDING_MAX_RECORDS + 2;

/* The category of the hard-ungrab filter's own binding. */
const uint32_t kHardUngrabCategory = 2;

// All state of the manager. The applied table and ctx exist between power-on and power-off; the
// notify sink is left alone by both.
struct Manager {
   Category categories[QEL_KEYBINDING_CATEGORIES];
   // Allocated at power-on and NULL otherwise, which QELKeyBindingApply takes as its sign to do
   // nothing.
   Applied *applied;
   uint32_t appliedCount;
   bool powered;
   bool databaseMode;
   // True while category 0 holds the built-in bindings and the key-hook list in place of database
   // bindings. The first change to the bindings subtrees clears it until the next power-on.
   bool defaultsInUse;
   bool keyHookRegistered;
   KeyHookBank banks[2];
   // The bank the next parse will fill. Right after a successful parse it names the older bank,
   // the one to be freed once the new bindings are in.
   uint32_t bank;
   uint8_t eatKeys;
   QELKeyBindingNotifySink notifySink;
   // The context the watches are registered on, kept from power-on to power-off. The reads use
   // short-lived contexts of their own.
   VmdbCtx *ctx;
   /* The hard-ungrab filter's Escape binding, kept for a power-on that comes after it. */
   bool hardUngrabEscape;
   QELModifierConditions hardUngrabHotkey;
};

Manager mgr;

} // namespace


/* ---- record helpers ---- */

/* The record's 27 bytes, as the layout in the header counts them. */
static uint8_t *
MB(QELInputMapping *r)
{
   // Fields are reached byte by byte because several are not aligned for their size, such as the
   // usage at 21; access through uint8_t works at any offset.
   return reinterpret_cast<uint8_t *>(r);
}


static const uint8_t *
MB(const QELInputMapping *r)
{
   return reinterpret_cast<const uint8_t *>(r);
}

static uint16_t
Get16(const QELInputMapping *r, int off)
{
   // Low byte first, whatever the host's byte order.
   return (uint16_t)(MB(r)[off] | MB(r)[off + 1] << 8);
}


static uint32_t
Get32(const QELInputMapping *r, int off)
{
   // With the low half first, the bytes 07 00 53 00 read as 0x530007, which is kNumLock.
   return (uint32_t)Get16(r, off) | (uint32_t)Get16(r, off + 2) << 16;
}


static void
Put16(QELInputMapping *r, int off, uint32_t v)
{
   // Keeps the low 16 bits and drops the rest, so a database value of 0x10007 would be stored as
   // 0x0007.
   MB(r)[off] = (uint8_t)v;
   MB(r)[off + 1] = (uint8_t)(v >> 8);
}


static void
Put32(QELInputMapping *r, int off, uint32_t v)
{
   Put16(r, off, v & 0xffff);
   Put16(r, off + 2, v >> 16);
}


static uint8_t
QELKeyBindingConditionBits(uint8_t code)
{
   // Tested before the table lookup, since a raw byte is 0x80 or more and would otherwise count as
   // an unknown code. 0x85 gives 0x05, the bits that code 2 gives by name.
   if (code & kRawCondition) {
      return code & 0x7f;
   }
   // A code above 12 yields 0, the same as bothUp, and does not read past the table.
   return code <= 12 ? kConditionBits[code] : 0;
}


/* Record conditions (Control, Alt, Shift, GUI) into the word (Control, Shift, Alt, GUI). */
static QELModifierConditions
QELKeyBindingConditions(const QELInputMapping *r, int off)
{
   QELModifierConditions c;
   // Offsets 1 and 2 cross over: the record keeps Alt before Shift, the condition word Shift
   // before Alt. QELKeyBindingPutConditions makes the opposite swap, and the two must stay in
   // step.
   c.pair[0] = QELKeyBindingConditionBits(MB(r)[off]);
   c.pair[1] = QELKeyBindingConditionBits(MB(r)[off + 2]);
   c.pair[2] = QELKeyBindingConditionBits(MB(r)[off + 1]);
   c.pair[3] = QELKeyBindingConditionBits(MB(r)[off + 3]);
   return c;
}


static QELLockConditions
QELKeyBindingLocks(const QELInputMapping *r)
{
   // Just 1 and 2 restrict a lock. The dontCare code 3 and a zeroed byte both come out as
   // QEL_LOCK_ANY.
   auto conv = [](uint8_t code) -> uint8_t {
      return code == 1 ? QEL_LOCK_ON : code == 2 ? QEL_LOCK_OFF : QEL_LOCK_ANY;
   };
   QELLockConditions l = {conv(MB(r)[OFF_LOCKS]), conv(MB(r)[OFF_LOCKS + 1]),
                          conv(MB(r)[OFF_LOCKS + 2])};
   return l;
}


static uint8_t
QELKeyBindingSendMask(const QELInputMapping *r)
{
   uint8_t mask = 0;
   for (int i = 0; i < 8; i++) {
      // Any nonzero flag counts. The default Insert binding sets flags 0 and 2, lControl and lAlt,
      // which gives 0x01 | 0x04 = 0x05.
      if (MB(r)[OFF_SEND_FLAGS + i]) {
         mask |= kSendBits[i];
      }
   }
   return mask;
}


static uint32_t
QELKeyBindingDevice(uint8_t device)
{
   // 2 is the mouse; every other value, 0 included, means the keyboard.
   return device == 2 ? QEL_INPUT_POINTER : QEL_INPUT_KEYBOARD;
}


/* Conditions of a hot-key word (Control, Shift, Alt, GUI) in record order. */
static void
QELKeyBindingPutConditions(QELInputMapping *r, int off, const uint8_t pair[4])
{
   // The raw marker keeps the bits from being taken for a named code; without it, bits 0x05 would
   // be looked up as code 5. Reading masks with 0x7f, so a pair has seven bits to use.
   MB(r)[off] = kRawCondition | pair[0];
   MB(r)[off + 1] = kRawCondition | pair[2];
   MB(r)[off + 2] = kRawCondition | pair[1];
   MB(r)[off + 3] = kRawCondition | pair[3];
}


/* The hot key's conditions in record order. */
static void
QELKeyBindingPutHotkey(QELInputMapping *r, int off)
{
   // Copies the hot key as it is now. Records built earlier keep the old one until their category
   // is built again.
   QELKeyBindingPutConditions(r, off, qelGlobals.hotKeyGroups);
}


/* ---- categories ---- */

static bool
QELKeyBindingStore(uint32_t category, const QELInputMapping *record)
{
   // Adds to the category alone; nothing reaches the input path until QELKeyBindingApply runs. A
   // full category drops the new record and keeps those it has.
   Category *c = &mgr.categories[category];
   if (c->count >= QEL_KEYBINDING_MAX_RECORDS) {
      Log_Warning("QELKeyBindingMgr: Category %u is full (%u records); mapping dropped.\n",
                  category, QEL_KEYBINDING_MAX_RECORDS);
      return false;
   }
   c->records[c->count++] = *record;
   return true;
}


bool
QELKeyBindingMgr_RegisterCallbackMapping(QELInputMapping *record, uint32_t category,
                                         QELKeyBindingCallback callback, void *data,
                                         bool deferred)
{
   if (category >= QEL_KEYBINDING_CATEGORIES) {
      return false;
   }
   Category *c = &mgr.categories[category];
   // Both limits are checked before a slot is taken, so the store at the end cannot fail and leave
   // a slot without a record.
   if (c->callbackCount >= QEL_KEYBINDING_MAX_CALLBACKS ||
       c->count >= QEL_KEYBINDING_MAX_RECORDS) {
      Log_Warning("QELKeyBindingMgr: Category %u has no room for another callback binding.\n",
                  category);
      return false;
   }
   uint32_t slot = c->callbackCount++;
   c->staging[slot] = CallbackSlot{callback, data, deferred};
   // Numbers the slot across all categories, and writes the number into the caller's record over
   // any id it held. QELKeyBindingInstall gets category and slot back by division and remainder,
   // so both places must use the same factor.
   Put32(record, OFF_NOTIFY_ID, category * QEL_KEYBINDING_MAX_CALLBACKS + slot);
   return QELKeyBindingStore(category, record);
}


static void QELKeyBindingApply(void);


static void
QELKeyBindingEmpty(uint32_t category)
{
   // Resets counts and no more: bindings already installed go on working until the next
   // QELKeyBindingApply, so a caller can empty and refill without a gap.
   mgr.categories[category].count = 0;
   mgr.categories[category].callbackCount = 0;
}


void
QELKeyBindingMgr_ClearCategory(uint32_t category)
{
   if (!mgr.powered || category >= QEL_KEYBINDING_CATEGORIES) {
      return;
   }
   QELKeyBindingEmpty(category);
   QELKeyBindingApply();
}


/* ---- callbacks ---- */

static void
QELKeyBindingNotifyUICallback(void *data)
{
   // The id itself travels in the pointer value, so there is nothing to dereference or free.
   uint32_t id = (uint32_t)(uintptr_t)data;
   // The mode is looked up when the key is hit, not when the binding was made. In database mode
   // the id is written to the database; in UI mode it goes to the sink or, with none set, to the
   // control manager.
   if (mgr.databaseMode) {
      VmdbCtx *ctx = QELVmdb_NewCtx();
      VmdbError r = ctx != NULL ? Vmdb_SetInt(ctx, "qel/keyboard/notifyUIEvent", (int32_t)id)
                                : -1;
      if (r < 0) {
         Log_Info("%s failed: ret = %s\n", "QELKeyBindingMgrNotifyUICallback",
                  Vmdb_GetErrorText(r));
      }
      if (ctx != NULL) {
         Vmdb_FreeCtx(ctx);
      }
   } else {
      QELLock_Acquire();
      if (mgr.notifySink != NULL) {
         mgr.notifySink(id);
      } else {
         QELControlMgr_NotifyIMCallback(id);
      }
      QELLock_Release();
   }
}


static void
QELKeyBindingHardUngrabCallback(void *)
{
   QELGrab_RequestUngrab(true);
}


static void
QELKeyHookCallback(void *data)
{
   QELLock_Acquire();
   VmdbCtx *ctx = QELVmdb_NewCtx();
   if (ctx != NULL) {
      // The string belongs to a key-hook bank and has the form "0x3b,0x3", so a listener learns
      // which entry of the list was pressed.
      VmdbError r = Vmdb_Set(ctx, "qel/uiHookedKeys/pressed", static_cast<const char *>(data));
      if (r < 0) {
         Log_Info("%s failed: ret = %s\n", "QELKeyHookCallback", Vmdb_GetErrorText(r));
      }
      Vmdb_FreeCtx(ctx);
   }
   QELLock_Release();
}


void
QELKeyBindingMgr_SetNotifySink(QELKeyBindingNotifySink sink)
{
   // NULL sends UI-mode notifications back to QELControlMgr_NotifyIMCallback.
   mgr.notifySink = sink;
}


/* ---- apply ---- */

static void
QELKeyBindingUndo(void)
{
   // Reads type, handle, device and source usage as QELKeyBindingInstall left them, so it has to
   // run before the table is refilled or freed.
   for (uint32_t i = 0; i < mgr.appliedCount; i++) {
      Applied *a = &mgr.applied[i];
      switch (a->type) {
      case QEL_MAPPING_ONE_TO_ONE:
         // A one-to-one mapping has no handle; mapping the key to itself is what removes it.
         QELRemapper_SetOneToOne(a->device, a->from, a->from);
         break;
      case QEL_MAPPING_SEND_HOST_KEYS:
         QELHostKey_Remove(a->handle);
         break;
      case QEL_MAPPING_SET_QUOTE: {
         QELModifierConditions none = {{0, 0, 0, 0}};
         QELQuoteFilter_Set(false, none, 0);
         break;
      }
      default:
         // Covers guest-key and callback bindings. Entries that QELKeyBindingInstall turned to
         // type 0 come here as well, with the handle still 0.
         QELRemapper_RemoveBinding(a->handle);
         break;
      }
   }
   mgr.appliedCount = 0;
}


void
QELKeyBindingMgr_ApplyMappings(const QELInputMapping *records, uint32_t count)
{
   // Appends entries to the applied table without installing them; QELKeyBindingApply does that in
   // a later pass. Records beyond kMaxApplied are left out silently, and the table must already be
   // allocated.
   for (uint32_t i = 0; i < count && mgr.appliedCount < kMaxApplied; i++) {
      Applied *a = &mgr.applied[mgr.appliedCount++];
      memset(a, 0, sizeof *a);
      a->record = records[i];
      a->type = MB(&records[i])[OFF_TYPE];
   }
}


static uint32_t
QELKeyBindingFollowOneToOne(uint32_t usage)
{
   // Finds what a keyboard key becomes, with the first matching record deciding. It takes a single
   // step on purpose: with Alt and GUI swapped, left Alt leads to left GUI and left GUI back to
   // left Alt, so following the chain would never end.
   for (uint32_t i = 0; i < mgr.appliedCount; i++) {
      const QELInputMapping *r = &mgr.applied[i].record;
      if (mgr.applied[i].type == QEL_MAPPING_ONE_TO_ONE &&
          QELKeyBindingDevice(MB(r)[9]) == QEL_INPUT_KEYBOARD && Get32(r, 1) == usage) {
         return Get32(r, 5);
      }
   }
   return usage;
}


static uint8_t
QELKeyBindingDelayable(void)
{
   // Works in two passes. The first marks the modifiers used by bindings that ask for a delay, the
   // second keeps those whose setting allows it. It reads the applied table, so the table must be
   // complete.
   uint8_t marked = 0;
   for (uint32_t i = 0; i < mgr.appliedCount; i++) {
      const QELInputMapping *r = &mgr.applied[i].record;
      uint32_t t = mgr.applied[i].type;
      bool delay = ((t == QEL_MAPPING_SEND_GUEST_KEYS || t == QEL_MAPPING_SEND_HOST_KEYS) &&
                    MB(r)[OFF_SEND_DELAY]) ||
                   (t == QEL_MAPPING_NOTIFY_UI && MB(r)[OFF_NOTIFY_DELAY]);
      if (!delay) {
         continue;
      }
      QELModifierConditions c = QELKeyBindingConditions(r, OFF_MODS);
      for (int p = 0; p < 4; p++) {
         // Marks both sides of the pair at once. bothUp (0x00) and bothDontCare (0x0A) have none
         // of these bits and mark nothing.
         if (c.pair[p] & (0x01 | 0x04 | 0x10)) {
            marked |= kPairBits[p];
         }
      }
   }
   if (qelGlobals.grabPrefs.delayGUIKeyUp != 0) {
      marked |= 0x88;
   }
   const QELConfigBlock &cfg = qelGlobals.config;
   /* Modifier bit i is usage 0xE0 + i; its setting in that order. */
   const int32_t settings[8] = {cfg.qel_keyboard_canDelayLControl, cfg.qel_keyboard_canDelayLShift,
                                cfg.qel_keyboard_canDelayLAlt, cfg.qel_keyboard_canDelayLGui,
                                cfg.qel_keyboard_canDelayRControl, cfg.qel_keyboard_canDelayRShift,
                                cfg.qel_keyboard_canDelayRAlt, cfg.qel_keyboard_canDelayRGui};
   uint8_t mask = 0;
   for (int bit = 0; bit < 8; bit++) {
      if (!(marked & (1u << bit))) {
         continue;
      }
      // Bit 2 gives 0xE20007, left Alt. The one-to-one records are then followed, because the
      // setting that counts is that of the key it turns into.
      uint32_t usage = QELKeyBindingFollowOneToOne(((0xE0u + bit) << 16) | 7);
      uint32_t id = usage >> 16;
      // A modifier remapped to something that is not a modifier has no setting and is not delayed.
      if ((usage & 0xffff) != 7 || id < 0xE0 || id > 0xE7) {
         continue;
      }
      int k = (int)(id - 0xE0);
      // 1 allows the delay and -1 takes the default, which 0xCC grants to bits 2, 3, 6 and 7: Alt
      // and GUI on both sides. The setting is that of the resulting key k, but the bit returned is
      // that of the original key. With Alt and GUI swapped, bit 2 follows canDelayLGui and still
      // sets bit 2.
      if (settings[k] == 1 || (settings[k] == -1 && (0xCCu & (1u << k)))) {
         mask |= (uint8_t)(1u << bit);
      }
   }
   return mask;
}


static void
QELKeyBindingInstall(Applied *a)
{
   const QELInputMapping *r = &a->record;
   switch (a->type) {
   case QEL_MAPPING_ONE_TO_ONE:
      // Device and source are saved in the entry because QELKeyBindingUndo has no handle to go by.
      a->device = QELKeyBindingDevice(MB(r)[9]);
      a->from = Get32(r, 1);
      QELRemapper_SetOneToOne(a->device, a->from, Get32(r, 5));
      break;
   case QEL_MAPPING_SEND_GUEST_KEYS:
      a->handle = QELRemapper_AddSendKeysBinding(
         QELKeyBindingConditions(r, OFF_MODS), QELKeyBindingLocks(r), Get32(r, OFF_USAGE),
         QELKeyBindingDevice(MB(r)[OFF_DEVICE]), QELKeyBindingSendMask(r),
         Get32(r, OFF_SEND_USAGE));
      break;
   case QEL_MAPPING_SEND_HOST_KEYS:
      a->handle = QELHostKey_Add(QELKeyBindingConditions(r, OFF_MODS), QELKeyBindingLocks(r),
                                 Get32(r, OFF_USAGE), QELKeyBindingSendMask(r),
                                 Get32(r, OFF_SEND_USAGE), MB(r)[OFF_UNGRAB_FIRST] != 0);
      break;
   case QEL_MAPPING_SET_QUOTE:
      QELQuoteFilter_Set(true, QELKeyBindingConditions(r, 1), Get32(r, 5));
      break;
   case QEL_MAPPING_NOTIFY_UI: {
      uint32_t index = Get32(r, OFF_NOTIFY_ID);
      uint32_t cat = index / QEL_KEYBINDING_MAX_CALLBACKS;
      uint32_t slot = index % QEL_KEYBINDING_MAX_CALLBACKS;
      // The id comes out of record bytes, so it is checked before it indexes the tables. A number
      // with no registered slot turns the entry into type 0 and installs nothing.
      if (cat >= QEL_KEYBINDING_CATEGORIES || slot >= mgr.categories[cat].callbackCount) {
         a->type = 0;
         break;
      }
      // Takes the live table, which QELKeyBindingApply has just refreshed, so slot numbers and
      // callbacks belong to the same set of records.
      const CallbackSlot *cb = &mgr.categories[cat].live[slot];
      a->handle = QELRemapper_AddCallbackBinding(
         QELKeyBindingConditions(r, OFF_MODS), QELKeyBindingLocks(r), Get32(r, OFF_USAGE),
         QEL_INPUT_KEYBOARD, cb->deferred, cb->callback, cb->data);
      break;
   }
   default:
      a->type = 0;
      break;
   }
}


static void
QELKeyBindingApply(void)
{
   // Without a table the manager is off. Records may still have been stored, but power-on empties
   // the categories before it fills them.
   if (mgr.applied == NULL) {
      return;
   }
   // The old bindings go first: their handles are in the table that is about to be refilled, and
   // would be lost with it.
   QELKeyBindingUndo();
   for (Category &c : mgr.categories) {
      memcpy(c.live, c.staging, sizeof c.live);
   }
   QELInputMapping all[QEL_KEYBINDING_CATEGORIES * QEL_KEYBINDING_MAX_RECORDS];
   uint32_t n = 0;
   for (const Category &c : mgr.categories) {
      for (uint32_t i = 0; i < c.count && n < 300; i++) {
         all[n++] = c.records[i];
      }
   }
   // The category records go in first, then the NumLock extras, and installation follows in that
   // same order.
   QELKeyBindingMgr_ApplyMappings(all, n);
   QELInputMapping extra;
   if (qelGlobals.config.qel_keyboard_suppressNumlocks) {
      memset(&extra, 0, sizeof extra);
      MB(&extra)[OFF_TYPE] = QEL_MAPPING_ONE_TO_ONE;
      Put32(&extra, 1, kNumLock);
      // Maps NumLock to usage 0 in place of a key. This comes on top of the category records and
      // is not stored in one, so it has to be added on each apply.
      Put32(&extra, 5, 0);
      MB(&extra)[9] = 1;
      QELKeyBindingMgr_ApplyMappings(&extra, 1);
   }
   if (qelGlobals.config.qel_keyboard_enableHotkeyNumlockBinding) {
      memset(&extra, 0, sizeof extra);
      MB(&extra)[OFF_TYPE] = QEL_MAPPING_SEND_GUEST_KEYS;
      // Hot key + N sends NumLock, which gives the guest a NumLock even when the key itself is
      // mapped away above.
      QELKeyBindingPutHotkey(&extra, OFF_MODS);
      memset(MB(&extra) + OFF_LOCKS, 3, 3);
      Put32(&extra, OFF_USAGE, kKeyN);
      MB(&extra)[OFF_DEVICE] = 1;
      Put32(&extra, OFF_SEND_USAGE, kNumLock);
      // Asks for delayed modifiers, so QELKeyBindingDelayable marks the hot key's pairs for this
      // binding too.
      MB(&extra)[OFF_SEND_DELAY] = 1;
      QELKeyBindingMgr_ApplyMappings(&extra, 1);
   }
   // Comes after the last record is added, since the mask depends on them all, and before the
   // install pass, which may reset types to 0.
   QELModDelayFilter_SetDelayable(QELKeyBindingDelayable());
   for (uint32_t i = 0; i < mgr.appliedCount; i++) {
      QELKeyBindingInstall(&mgr.applied[i]);
   }
}


/* ---- defaults and the key hook ---- */

static void
QELKeyBindingAddSend(uint32_t trigger, uint32_t send, uint8_t numLock)
{
   // Builds hot key + trigger so that it sends left Control + left Alt + the given key. numLock is
   // a lock code: 3 for don't care, 2 for off. The delay byte stays 0.
   QELInputMapping r;
   memset(&r, 0, sizeof r);
   MB(&r)[OFF_TYPE] = QEL_MAPPING_SEND_GUEST_KEYS;
   QELKeyBindingPutHotkey(&r, OFF_MODS);
   MB(&r)[OFF_LOCKS] = numLock;
   MB(&r)[OFF_LOCKS + 1] = 3;
   MB(&r)[OFF_LOCKS + 2] = 3;
   Put32(&r, OFF_USAGE, trigger);
   MB(&r)[OFF_DEVICE] = 1;
   MB(&r)[OFF_SEND_FLAGS + 0] = 1;   /* lControl */
   MB(&r)[OFF_SEND_FLAGS + 2] = 1;   /* lAlt */
   Put32(&r, OFF_SEND_USAGE, send);
   QELKeyBindingStore(0, &r);
}


/* Hot key + Escape, locks dontCare: a hard ungrab. */
static void
QELKeyBindingAddHardUngrabEscape(uint32_t category, const uint8_t hotkey[4])
{
   QELInputMapping r;
   memset(&r, 0, sizeof r);
   MB(&r)[OFF_TYPE] = QEL_MAPPING_NOTIFY_UI;
   QELKeyBindingPutConditions(&r, OFF_MODS, hotkey);
   memset(MB(&r) + OFF_LOCKS, 3, 3);
   Put32(&r, OFF_USAGE, kEscape);
   MB(&r)[OFF_DEVICE] = 1;
   // Fills in the id bytes of r, so the record is complete only after this call.
   QELKeyBindingMgr_RegisterCallbackMapping(&r, category, QELKeyBindingHardUngrabCallback, NULL,
                                            false);
}


static void
QELKeyBindingAddDefaults(void)
{
   QELInputMapping r;
   if (qelGlobals.config.qel_keyboard_swapAltKey) {
      // Both directions and both sides are listed; with one direction missing, two keys would act
      // as the same modifier.
      static const uint32_t kSwap[4][2] = {
         {kLAlt, kLGui}, {kRAlt, kRGui}, {kLGui, kLAlt}, {kRGui, kRAlt}};
      for (const auto &s : kSwap) {
         memset(&r, 0, sizeof r);
         MB(&r)[OFF_TYPE] = QEL_MAPPING_ONE_TO_ONE;
         Put32(&r, 1, s[0]);
         Put32(&r, 5, s[1]);
         MB(&r)[9] = 1;
         QELKeyBindingStore(0, &r);
      }
   }
   memset(&r, 0, sizeof r);
   MB(&r)[OFF_TYPE] = QEL_MAPPING_SET_QUOTE;
   // Quote records have the short layout, with conditions at 1 and the usage at 5, where a send
   // record keeps its locks. Hence the bare offsets here and in the next line.
   QELKeyBindingPutHotkey(&r, 1);
   Put32(&r, 5, kSpace);
   QELKeyBindingStore(0, &r);
   if (!qelGlobals.disableHotkeyInsert) {
      QELKeyBindingAddSend(kInsert, kDelete, 3);
      // Keypad 0 acts as Insert just while NumLock is off, so the binding asks for lock code 2 and
      // leaves the digit alone. The keypad dot below is treated likewise for Delete.
      QELKeyBindingAddSend(kKeypad0, kKeypadDot, 2);
   }
   if (!qelGlobals.disableHotkeyDelete) {
      QELKeyBindingAddSend(kDelete, kDelete, 3);
      QELKeyBindingAddSend(kKeypadDot, kKeypadDot, 2);
   }
   // Either setting can withhold the Escape binding: the hot-key option, or a preference that
   // forbids ungrabbing from the keyboard. The category 2 binding does not depend on them.
   if (!qelGlobals.disableHotkeyEscape && qelGlobals.grabPrefs.allowKeyboardUngrab) {
      QELKeyBindingAddHardUngrabEscape(0, qelGlobals.hotKeyGroups);
   }
}


/* The hard-ungrab filter's category, from what it last asked for. */
static void
QELKeyBindingFillHardUngrabCategory(void)
{
   /* One binding at most: each hot-key change replaces it. */
   QELKeyBindingEmpty(kHardUngrabCategory);
   // With no binding wanted, the category simply stays empty. The caller must apply afterwards.
   if (mgr.hardUngrabEscape) {
      QELKeyBindingAddHardUngrabEscape(kHardUngrabCategory, mgr.hardUngrabHotkey.pair);
   }
}


static void
QELKeyHookFreeBank(uint32_t b)
{
   // Clearing the count makes a second call harmless. Bindings that use these strings as callback
   // data must be gone before the bank is freed.
   for (uint32_t i = 0; i < mgr.banks[b].count; i++) {
      free(mgr.banks[b].strings[i]);
   }
   mgr.banks[b].count = 0;
}


uint32_t
QELKeyHook_ParseList(const char *list, QELInputMapping *out, uint32_t max, uint32_t *scanCodes,
                     uint32_t *flagsOut)
{
   // Reads items of the form "scan,flags" split by ';'. A bad item is logged and skipped, and the
   // rest of the list is still read. A NULL or empty list gives 0, and the result never exceeds
   // max, the size the three output arrays need.
   uint32_t n = 0;
   const char *p = list;
   while (p != NULL && *p != '\0') {
      const char *end = strchr(p, ';');
      size_t len = end != NULL ? (size_t)(end - p) : strlen(p);
      char item[64];
      unsigned scan = 0, flags = 0;
      bool ok = false;
      // An item of 64 characters or more does not fit the buffer; ok stays false and it is
      // reported as unparsable, cut to 63 characters for the log.
      if (len < sizeof item) {
         memcpy(item, p, len);
         item[len] = '\0';
         int s = 0, f = 0;
         // %i takes decimal, 0x hexadecimal and leading-0 octal, so "59,3" and "0x3b,0x3" are the
         // same key. Both numbers are required.
         ok = sscanf(item, "%i,%i", &s, &f) == 2;
         scan = (unsigned)s;
         flags = (unsigned)f;
      }
      if (!ok) {
         char shown[64];
         snprintf(shown, sizeof shown, "%.*s", (int)(len < 63 ? len : 63), p);
         Log_Info("KHBKL: Unable to parse keystring at: '%s'\n", shown);
      } else if (n >= max) {
         Log_Warning("KHBKL: Too many hooked keys; ignoring '%s'\n", item);
      } else if (len > 0) {
         QELInputMapping *r = &out[n];
         memset(r, 0, sizeof *r);
         MB(r)[OFF_TYPE] = QEL_MAPPING_NOTIFY_UI;
         // Low 16 bits all set mean the current hot key instead of separate modifiers.
         if ((flags & 0xffff) == 0xffff) {
            QELKeyBindingPutHotkey(r, OFF_MODS);
         } else {
            // Code 4 is oneDownOtherDontCare and 1 is bothUp, so modifiers not listed must be up.
            // Flags 0x3 ask for Control and Alt, with Shift and GUI released. The flag bits have
            // Alt first, unlike the record.
            MB(r)[OFF_MODS + 0] = (flags & 0x2) ? 4 : 1;   /* Control */
            MB(r)[OFF_MODS + 1] = (flags & 0x1) ? 4 : 1;   /* Alt */
            MB(r)[OFF_MODS + 2] = (flags & 0x4) ? 4 : 1;   /* Shift */
            MB(r)[OFF_MODS + 3] = (flags & 0x8) ? 4 : 1;   /* GUI */
         }
         memset(MB(r) + OFF_LOCKS, 3, 3);
         Put32(r, OFF_USAGE, Keyboard_ScancodeToHIDUsage((uint16_t)scan));
         MB(r)[OFF_DEVICE] = 1;
         // The numbers are returned as read, because the caller builds from them the text
         // published when the key is hit.
         scanCodes[n] = scan;
         flagsOut[n] = flags;
         n++;
      }
      p = end != NULL ? end + 1 : NULL;
   }
   return n;
}


void
QELKeyBindingMgr_ParseKeyHook(void)
{
   char *list = NULL;
   VmdbCtx *ctx = QELVmdb_NewCtx();
   VmdbError r = ctx != NULL ? Vmdb_AllocGet(ctx, NULL, "qel/uiHookedKeys/keylist", &list) : -1;
   if (ctx != NULL) {
      Vmdb_FreeCtx(ctx);
   }
   // Returns before the banks are touched, so the strings of bindings still installed stay valid.
   if (r < 0) {
      Log_Info("Unable to get keylist\n");
      free(list);
      return;
   }
   if (list != NULL && strlen(list) > 1000) {
      list[1000] = '\0';
   }
   QELInputMapping records[QEL_KEYHOOK_MAX_KEYS];
   uint32_t scans[QEL_KEYHOOK_MAX_KEYS], flags[QEL_KEYHOOK_MAX_KEYS];
   uint32_t n = QELKeyHook_ParseList(list, records, QEL_KEYHOOK_MAX_KEYS, scans, flags);
   free(list);
   // This is the older bank. The strings that installed bindings point to are in the other one, so
   // it can be reused before the new bindings are applied.
   KeyHookBank *bank = &mgr.banks[mgr.bank];
   QELKeyHookFreeBank(mgr.bank);
   for (uint32_t i = 0; i < n; i++) {
      char text[32];
      // Writes a uniform form whatever the list used: "59,3" is published as "0x3b,0x3".
      snprintf(text, sizeof text, "%#x,%#x", scans[i], flags[i]);
      char *copy = strdup(text);
      if (copy == NULL) {
         break;
      }
      bank->strings[bank->count++] = copy;
      // The copy was entered in the bank first, so it is freed with the bank even if no room is
      // left for its binding. The loop then stops, as later keys would meet the same limit.
      if (!QELKeyBindingMgr_RegisterCallbackMapping(&records[i], 0, QELKeyHookCallback, copy,
                                                    false)) {
         break;
      }
   }
   // From here mgr.bank names the previous strings, which QELKeyHookFreePrevious releases after
   // the re-apply.
   mgr.bank ^= 1;
}


static void QELKeyBindingCbKeylist(VmdbCtx *, VmdbUpdate *);


void
QELKeyBindingMgr_RegisterKeyHook(void)
{
   QELKeyHookFreeBank(0);
   QELKeyHookFreeBank(1);
   char path[VMDB_MAX_PATH];
   VmdbError r = mgr.ctx != NULL &&
                       QELVmdbJoin(path, QELVmdb_GetComponentPath(), "uiHookedKeys/keylist")
                    ? QELVmdbWatch(mgr.ctx, path, 0, QELKeyBindingCbKeylist)
                    : -1;
   // Without the watch the list is not read at all, so the hooked keys are left out and the other
   // defaults still follow.
   if (r < 0) {
      Log_Info("Vmdb_RegisterCallback(keylist) failed: %d\n", r);
      return;
   }
   mgr.keyHookRegistered = true;
   QELKeyBindingMgr_ParseKeyHook();
}


static void
QELKeyBindingUnregisterKeyHook(void)
{
   char path[VMDB_MAX_PATH];
   // The flag makes this harmless when no watch was registered, as at power-off in UI mode.
   if (mgr.keyHookRegistered &&
       QELVmdbJoin(path, QELVmdb_GetComponentPath(), "uiHookedKeys/keylist")) {
      QELVmdbUnwatch(mgr.ctx, path, QELKeyBindingCbKeylist);
   }
   mgr.keyHookRegistered = false;
}


/* Frees the bank that is not current: the one the last parse replaced. */
static void
QELKeyHookFreePrevious(void)
{
   QELKeyHookFreeBank(mgr.bank);
}


/* ---- the database ---- */

static int
QELKeyBindingLookup(const char *value, const char *const *names, int count, int fallback)
{
   // Exact, case-sensitive match. The index found is used directly as a record code, so the order
   // of the name tables is part of the record format.
   for (int i = 0; i < count; i++) {
      if (strcmp(value, names[i]) == 0) {
         return i;
      }
   }
   return fallback;
}


static VmdbError
QELKeyBindingReadBinding(VmdbCtx *ctx, const char *elem, bool *any)
{
   // The index is the mapping type. Types 0 and 1 have no action name here; one-to-one mappings
   // come from a subtree of their own.
   static const char *const kActions[] = {"", "", "sendGuestKeys", "sendHostKeys", "notifyUI",
                                          "setQuote"};
   // Record order, Alt before Shift, since the index is added to OFF_MODS.
   static const char *const kMods[4] = {"control", "alt", "shift", "gui"};
   static const char *const kLockKeys[3] = {"numLock", "capsLock", "scrollLock"};
   static const char *const kLockNames[4] = {"", "on", "off", "dontCare"};
   char path[VMDB_MAX_PATH], text[64], sub[96];
   // Each call overwrites the one path buffer, so a result is good until the next call. A path
   // that does not fit becomes empty instead of being cut.
   auto at = [&](const char *rel) {
      snprintf(sub, sizeof sub, "%s", rel);
      if (!QELVmdbJoin(path, elem, sub)) {
         path[0] = '\0';
      }
      return path;
   };
   QELInputMapping r;
   memset(&r, 0, sizeof r);
   VmdbError e = Vmdb_Get(ctx, at("action"), text, sizeof text);
   if (e < 0) {
      return e;
   }
   int type = QELKeyBindingLookup(text, kActions, 6, 0);
   // Returning 0 and not an error lets the walk go on to the next binding. Nothing is stored for
   // this one.
   if (type < 2) {
      Log_Warning("QELKeyBindingMgr: Unknown key binding action '%s' ignored.\n", text);
      return 0;
   }
   MB(&r)[OFF_TYPE] = (uint8_t)type;
   uint8_t useHotkey = 0;
   e = Vmdb_GetBool(ctx, at("keyBinding/useHotkeyMods"), &useHotkey);
   if (e >= 0 && useHotkey) {
      QELKeyBindingPutHotkey(&r, OFF_MODS);
   }
   // The four conditions are read only when the hot key does not stand in for them.
   for (int i = 0; i < 4 && e >= 0 && !useHotkey; i++) {
      char rel[64];
      snprintf(rel, sizeof rel, "keyBinding/%s", kMods[i]);
      e = Vmdb_Get(ctx, at(rel), text, sizeof text);
      MB(&r)[OFF_MODS + i] = (uint8_t)QELKeyBindingLookup(text, kConditionNames, 13, 1);
      // Code 0 is not a condition name; it is turned into 1, bothUp, which is also the fallback
      // for unknown names.
      if (MB(&r)[OFF_MODS + i] == 0) {
         MB(&r)[OFF_MODS + i] = 1;
      }
   }
   for (int i = 0; i < 3 && e >= 0; i++) {
      char rel[64];
      snprintf(rel, sizeof rel, "keyBinding/%s", kLockKeys[i]);
      e = Vmdb_Get(ctx, at(rel), text, sizeof text);
      int code = QELKeyBindingLookup(text, kLockNames, 4, 3);
      MB(&r)[OFF_LOCKS + i] = (uint8_t)(code == 0 ? 3 : code);
   }
   int32_t page = 0, code = 0;
   uint8_t delay = 0;
   if (e >= 0) {
      e = Vmdb_GetInt(ctx, at("keyBinding/usagePage"), &page);
   }
   if (e >= 0) {
      e = Vmdb_GetInt(ctx, at("keyBinding/usageCode"), &code);
   }
   if (e >= 0) {
      e = Vmdb_GetBool(ctx, at("keyBinding/allowDelayMods"), &delay);
   }
   if (e >= 0) {
      e = Vmdb_Get(ctx, at("keyBinding/triggerDevice"), text, sizeof text);
   }
   // The record is given up before anything is stored, so a half-read binding never gets into the
   // category.
   if (e < 0) {
      return e;
   }
   // Page first, then code: page 7 with code 0x53 reads back as 0x530007.
   Put16(&r, OFF_USAGE, (uint32_t)page);
   Put16(&r, OFF_USAGE + 2, (uint32_t)code);
   MB(&r)[OFF_DEVICE] = strcmp(text, "mouse") == 0 ? 2 : 1;
   if (type == QEL_MAPPING_SEND_GUEST_KEYS || type == QEL_MAPPING_SEND_HOST_KEYS) {
      const char *base = type == QEL_MAPPING_SEND_GUEST_KEYS ? "action/sendGuestKeys/"
                                                             : "action/sendHostKeys/";
      char rel[96];
      for (int i = 0; i < 8 && e >= 0; i++) {
         uint8_t b = 0;
         snprintf(rel, sizeof rel, "%s%s", base, kSendKeys[i]);
         e = Vmdb_GetBool(ctx, at(rel), &b);
         MB(&r)[OFF_SEND_FLAGS + i] = b ? 1 : 0;
      }
      int32_t sp = 0, sc = 0;
      snprintf(rel, sizeof rel, "%susagePage", base);
      if (e >= 0) {
         e = Vmdb_GetInt(ctx, at(rel), &sp);
      }
      snprintf(rel, sizeof rel, "%susageCode", base);
      if (e >= 0) {
         e = Vmdb_GetInt(ctx, at(rel), &sc);
      }
      if (e >= 0 && type == QEL_MAPPING_SEND_HOST_KEYS) {
         uint8_t ungrab = 0;
         e = Vmdb_GetBool(ctx, at("action/sendHostKeys/ungrabFirst"), &ungrab);
         MB(&r)[OFF_UNGRAB_FIRST] = ungrab ? 1 : 0;
      }
      Put16(&r, OFF_SEND_USAGE, (uint32_t)sp);
      Put16(&r, OFF_SEND_USAGE + 2, (uint32_t)sc);
      MB(&r)[OFF_SEND_DELAY] = delay ? 1 : 0;
      // Checked again because the flags, the usage and ungrabFirst can each fail after the common
      // part was read.
      if (e >= 0) {
         QELKeyBindingStore(0, &r);
         *any = true;
      }
   } else if (type == QEL_MAPPING_NOTIFY_UI) {
      int32_t id = 0;
      e = Vmdb_GetInt(ctx, at("action/notifyUI"), &id);
      MB(&r)[OFF_NOTIFY_DELAY] = delay ? 1 : 0;
      MB(&r)[OFF_DEVICE] = 1;
      if (e >= 0) {
         // The database id goes along as callback data, because the id bytes of the record are
         // taken for the slot number.
         QELKeyBindingMgr_RegisterCallbackMapping(&r, 0, QELKeyBindingNotifyUICallback,
                                                  (void *)(uintptr_t)(uint32_t)id, false);
         *any = true;
      }
   } else {
      /* setQuote: conditions at 1, usage at 5. */
      QELInputMapping q;
      memset(&q, 0, sizeof q);
      MB(&q)[OFF_TYPE] = QEL_MAPPING_SET_QUOTE;
      // The conditions stay at 1 while the usage moves from 8 to 5. Locks and trigger device have
      // no place in a quote record and are dropped.
      memcpy(MB(&q) + 1, MB(&r) + OFF_MODS, 4);
      Put32(&q, 5, Get32(&r, OFF_USAGE));
      QELKeyBindingStore(0, &q);
      *any = true;
   }
   return e;
}


static VmdbError
QELKeyBindingReadOneToOne(VmdbCtx *ctx, const char *elem, bool *any)
{
   char path[VMDB_MAX_PATH], text[32];
   static const char *const kKeys[4] = {"/fromUsagePage", "/fromUsageCode", "/toUsagePage",
                                        "/toUsageCode"};
   int32_t v[4] = {0, 0, 0, 0};
   // The element comes without a trailing slash here, so each name brings its own; the caller adds
   // one for QELKeyBindingReadBinding. -16 stands for a path that does not fit.
   VmdbError e = QELVmdbJoin(path, elem, "/triggerDevice") ? Vmdb_Get(ctx, path, text, sizeof text)
                                                           : -16;
   for (int i = 0; i < 4 && e >= 0; i++) {
      e = QELVmdbJoin(path, elem, kKeys[i]) ? Vmdb_GetInt(ctx, path, &v[i]) : -16;
   }
   if (e < 0) {
      return e;
   }
   QELInputMapping r;
   memset(&r, 0, sizeof r);
   MB(&r)[OFF_TYPE] = QEL_MAPPING_ONE_TO_ONE;
   // Source page and code at 1 and 3, target page and code at 5 and 7, device at 9. This is the
   // layout QELKeyBindingInstall and QELKeyBindingFollowOneToOne read.
   Put16(&r, 1, (uint32_t)v[0]);
   Put16(&r, 3, (uint32_t)v[1]);
   Put16(&r, 5, (uint32_t)v[2]);
   Put16(&r, 7, (uint32_t)v[3]);
   MB(&r)[9] = strcmp(text, "mouse") == 0 ? 2 : 1;
   QELKeyBindingStore(0, &r);
   *any = true;
   return 0;
}


static bool
QELKeyBindingBuildFromDb(void)
{
   // The result tells whether any binding was read, not whether the reads went well: power-on uses
   // false as its cue for the defaults. After an error the bindings read so far are kept.
   if (!mgr.databaseMode) {
      return false;
   }
   VmdbCtx *ctx = QELVmdb_NewCtx();
   if (ctx == NULL) {
      return false;
   }
   // Category 0 alone is rebuilt from the database; the hard-ungrab binding in category 2 is
   // untouched.
   QELKeyBindingEmpty(0);
   bool any = false;
   Vmdb_LockCtx(ctx);
   char elem[VMDB_MAX_PATH], next[VMDB_MAX_PATH];
   VmdbError r = QELVmdbFirstChild(ctx, "qel/keyboard/keyBindings/", elem);
   while (r == 0) {
      std::string e = std::string(elem) + "/";
      r = QELKeyBindingReadBinding(ctx, e.c_str(), &any);
      if (r >= 0) {
         r = QELVmdbNextSibling(ctx, elem, next);
         memcpy(elem, next, sizeof elem);
      }
   }
   // An error in the first subtree skips the second, and the error is then logged once below.
   if (r >= 0) {
      r = QELVmdbFirstChild(ctx, "qel/keyboard/oneToOneKeyBindings/", elem);
      while (r == 0) {
         r = QELKeyBindingReadOneToOne(ctx, elem, &any);
         if (r >= 0) {
            r = QELVmdbNextSibling(ctx, elem, next);
            memcpy(elem, next, sizeof elem);
         }
      }
   }
   Vmdb_UnlockCtx(ctx);
   Vmdb_FreeCtx(ctx);
   if (r < 0) {
      Log_Info("%s failed: ret = %s\n", "QELKeyBindingMgrBuildVmdbMappingList",
               Vmdb_GetErrorText(r));
   }
   return any;
}


static void
QELKeyBindingReadEatKeys(void)
{
   static const uint8_t kOrderBits[8] = {0x01, 0x10, 0x04, 0x40, 0x02, 0x20, 0x08, 0x80};
   VmdbCtx *ctx = QELVmdb_NewCtx();
   uint8_t mask = 0;
   VmdbError r = ctx != NULL ? 0 : -1;
   for (int i = 0; i < 8 && r >= 0; i++) {
      char path[64];
      uint8_t b = 0;
      snprintf(path, sizeof path, "qel/keyboard/eatKeys/%s", kSendKeys[i]);
      r = Vmdb_GetBool(ctx, path, &b);
      if (b) {
         mask |= kOrderBits[i];
      }
   }
   if (ctx != NULL) {
      Vmdb_FreeCtx(ctx);
   }
   if (r < 0) {
      Log_Info("%s failed: ret = %s\n", "QELKeyBindingMgrEatKeysChangedLocked",
               Vmdb_GetErrorText(r));
      // One failed read discards the bits already found, and the filter is given an empty mask
      // instead of a partial one.
      mask = 0;
   }
   mgr.eatKeys = mask;
   QELEatKeysFilter_SetKeys(mask);
}


static void
QELKeyBindingCbBindings(VmdbCtx *, VmdbUpdate *)
{
   // The watches are registered before powered is set, so a notification arriving during power-on
   // stops here; power-on does its own read afterwards.
   if (!mgr.powered || !mgr.databaseMode) {
      return;
   }
   QELLock_Acquire();
   // The first change ends the defaults for good, even if the subtrees hold no bindings now. The
   // keylist watch goes with them, as the hooked keys are part of the defaults.
   if (mgr.defaultsInUse) {
      QELKeyBindingUnregisterKeyHook();
      mgr.defaultsInUse = false;
   }
   QELKeyBindingBuildFromDb();
   QELKeyBindingApply();
   QELKeyHookFreeBank(0);
   QELKeyHookFreeBank(1);
   QELLock_Release();
}


static void
QELKeyBindingCbEatKeys(VmdbCtx *, VmdbUpdate *)
{
   QELLock_Acquire();
   // The mask goes straight to its filter and is no mapping record, so no re-apply is needed.
   QELKeyBindingReadEatKeys();
   QELLock_Release();
}


static void
QELKeyBindingCbKeylist(VmdbCtx *, VmdbUpdate *)
{
   QELLock_Acquire();
   QELKeyBindingMgr_Rebuild();
   QELLock_Release();
}


namespace {

// Power-on and power-off both walk this table, so each watch is removed with the path and function
// it was made with. The paths are relative to the component path.
const struct {
   const char *path;
   QELVmdbWatchFn fn;
} kDbWatches[] = {
   {"keyboard/keyBindings/#", QELKeyBindingCbBindings},
   {"keyboard/oneToOneKeyBindings/#", QELKeyBindingCbBindings},
   {"keyboard/eatKeys", QELKeyBindingCbEatKeys},
};

} // namespace


/* ---- interfaces ---- */

void
QELKeyBindingMgr_Rebuild(void)
{
   if (!mgr.powered || !mgr.databaseMode) {
      return;
   }
   // Once the defaults are gone, the database alone fills category 0, and neither hooked keys nor
   // defaults are added again.
   if (!mgr.defaultsInUse) {
      QELKeyBindingBuildFromDb();
      QELKeyBindingApply();
      return;
   }
   QELKeyBindingEmpty(0);
   // Hooked keys go in ahead of the defaults, the order power-on uses too.
   QELKeyBindingMgr_ParseKeyHook();
   QELKeyBindingAddDefaults();
   QELKeyBindingApply();
   // Has to follow the apply: until then the installed bindings still hold strings of the previous
   // bank.
   QELKeyHookFreePrevious();
}


void
QELKeyBindingMgr_SetHardUngrabEscape(bool bind, QELModifierConditions hotkey)
{
   // Stored before the powered check, so that a request made while off is picked up by
   // QELKeyBindingMgr_PowerOn.
   mgr.hardUngrabEscape = bind;
   mgr.hardUngrabHotkey = hotkey;
   if (!mgr.powered) {
      return;
   }
   QELKeyBindingFillHardUngrabCategory();
   /* Outside database mode a rebuild reads nothing: the change is applied as it stands. */
   if (mgr.databaseMode) {
      QELKeyBindingMgr_Rebuild();
   } else {
      QELKeyBindingApply();
   }
}


bool
QELKeyBindingMgr_AddMapping(const QELInputMapping *record)
{
   // Works on a copy, because registering a callback overwrites the id bytes and the caller's
   // record is const.
   QELInputMapping r = *record;
   bool ok;
   if (MB(&r)[OFF_TYPE] == QEL_MAPPING_NOTIFY_UI) {
      // The id must be read before registration puts the slot number in its place.
      uint32_t id = Get32(&r, OFF_NOTIFY_ID);
      ok = QELKeyBindingMgr_RegisterCallbackMapping(&r, 0, QELKeyBindingNotifyUICallback,
                                                    (void *)(uintptr_t)id, false);
   } else {
      ok = QELKeyBindingStore(0, &r);
   }
   // Every category is applied again for one added record. The mode is not changed, so in database
   // mode a later rebuild empties category 0 and the added record with it.
   QELKeyBindingApply();
   return ok;
}


void
QELKeyBindingMgr_ClearMappings(void)
{
   // Enters UI mode, from which only a power-on leads back. The database watches stay registered,
   // but the bindings callback and the rebuild return early.
   mgr.databaseMode = false;
   if (mgr.defaultsInUse) {
      QELKeyBindingUnregisterKeyHook();
      mgr.defaultsInUse = false;
   }
   QELKeyBindingMgr_ClearCategory(0);
}


bool
QELKeyBindingMgr_PowerOn(void)
{
   Log_Info("QELKeyBindingMgr: Powering on QELKeyBindingMgr\n");
   VmdbCtx *ctx = QELVmdb_NewCtx();
   if (ctx == NULL) {
      return false;
   }
   // Zeroed and sized for the largest case, so the table never grows while entries are in use.
   mgr.applied = static_cast<Applied *>(calloc(kMaxApplied, sizeof(Applied)));
   if (mgr.applied == NULL || QELVmdbRouteNotifications(ctx) < 0) {
      free(mgr.applied);
      mgr.applied = NULL;
      Vmdb_FreeCtx(ctx);
      return false;
   }
   mgr.ctx = ctx;
   // Starts from empty categories, which also discards records stored while the manager was off.
   for (Category &c : mgr.categories) {
      c.count = 0;
      c.callbackCount = 0;
   }
   mgr.appliedCount = 0;
   mgr.databaseMode = true;
   char path[VMDB_MAX_PATH];
   for (const auto &w : kDbWatches) {
      VmdbError r = QELVmdbJoin(path, QELVmdb_GetComponentPath(), w.path)
                       ? QELVmdbWatch(ctx, path, 1, w.fn) : -16;
      if (r < 0) {
         Log_Info("%s failed: ret = %s\n", "QELKeyBindingMgr_PowerOn", Vmdb_GetErrorText(r));
         Vmdb_FreeCtx(ctx);
         mgr.ctx = NULL;
         free(mgr.applied);
         mgr.applied = NULL;
         return false;
      }
   }
   QELKeyBindingReadEatKeys();
   // Comes after the categories were cleared, or the Escape binding asked for while off would be
   // lost.
   QELKeyBindingFillHardUngrabCategory();
   mgr.defaultsInUse = !QELKeyBindingBuildFromDb();
   if (mgr.defaultsInUse) {
      QELKeyBindingEmpty(0);
      QELKeyBindingMgr_RegisterKeyHook();
      QELKeyBindingAddDefaults();
   }
   QELKeyBindingApply();
   // Set last, so that callbacks and ClearCategory do nothing while the categories are being set
   // up.
   mgr.powered = true;
   return true;
}


void
QELKeyBindingMgr_PowerOff(void)
{
   if (!mgr.powered) {
      return;
   }
   QELKeyBindingUnregisterKeyHook();
   char path[VMDB_MAX_PATH];
   VmdbError failed = 0;
   for (const auto &w : kDbWatches) {
      if (QELVmdbJoin(path, QELVmdb_GetComponentPath(), w.path)) {
         VmdbError r = QELVmdbUnwatch(mgr.ctx, path, w.fn);
         // Goes on past a failure to remove the remaining watches; the last error is the one
         // logged.
         failed = r < 0 ? r : failed;
      }
   }
   if (failed < 0) {
      Log_Info("%s failed: ret = %s\n", "QELKeyBindingMgr_PowerOff", Vmdb_GetErrorText(failed));
   }
   for (Category &c : mgr.categories) {
      c.count = 0;
      c.callbackCount = 0;
   }
   // Needs the applied table and must come before the banks are freed, since installed callbacks
   // point to their strings.
   QELKeyBindingUndo();
   QELKeyHookFreeBank(0);
   QELKeyHookFreeBank(1);
   free(mgr.applied);
   mgr.applied = NULL;
   Vmdb_FreeCtx(mgr.ctx);
   mgr.ctx = NULL;
   mgr.powered = false;
   mgr.defaultsInUse = false;
   // The Escape binding has to be asked for again after power-off, either before or after the next
   // power-on.
   mgr.hardUngrabEscape = false;
}


void
QELKeyBindingMgr_GetInfo(QELKeyBindingInfo *info)
{
   info->powered = mgr.powered;
   info->databaseMode = mgr.databaseMode;
   info->defaultsInUse = mgr.defaultsInUse;
   for (int i = 0; i < QEL_KEYBINDING_CATEGORIES; i++) {
      info->categoryCounts[i] = mgr.categories[i].count;
   }
   // Can differ from the sum of the categories: it includes the NumLock extras and entries that
   // were not installed.
   info->appliedCount = mgr.appliedCount;
   info->eatKeys = mgr.eatKeys;
}


bool
QELKeyBindingMgr_GetRecord(uint32_t category, uint32_t i, QELInputMapping *out)
{
   // Hands out a copy in the category's current order. In a notify record the id bytes hold the
   // callback slot number, not the id given to QELKeyBindingMgr_AddMapping.
   if (category >= QEL_KEYBINDING_CATEGORIES || i >= mgr.categories[category].count) {
      return false;
   }
   *out = mgr.categories[category].records[i];
   return true;
}
