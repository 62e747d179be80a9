/*
 * vncKeymap.cpp --
 *
 *    X keysyms (as the VNC protocol carries them) to PC scan codes and
 *    back: the built-in US tables and maps loaded from dictionary files.
 */
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "dictionary.h"
#include "keyboard.h"
#include "log.h"
#include "msg.h"
#include "vm_assert.h"

#include "vncKeymapInt.h"

/*
 * Each list ends with its 0, 0 row, which sorts first. The Windows keys
 * go out as Super_L and Super_R, as every viewer sends them (a server
 * such as QEMU has no key for F21); F21 and F22 still name them coming
 * back.
 */
const VNCKeymapRow vncKeymapBaseRows[] = {
   {0xff1b, 0x1}, {0x31, 0x2}, {0x32, 0x3}, {0x33, 0x4}, {0x34, 0x5}, {0x35, 0x6},
   {0x36, 0x7}, {0x37, 0x8}, {0x38, 0x9}, {0x39, 0xa}, {0x30, 0xb}, {0x2d, 0xc},
   {0x3d, 0xd}, {0xff08, 0xe}, {0xff09, 0xf}, {0x71, 0x10}, {0x77, 0x11}, {0x65, 0x12},
   {0x72, 0x13}, {0x74, 0x14}, {0x79, 0x15}, {0x75, 0x16}, {0x69, 0x17}, {0x6f, 0x18},
   {0x70, 0x19}, {0x5b, 0x1a}, {0x5d, 0x1b}, {0xff0d, 0x1c}, {0xffe3, 0x1d}, {0x61, 0x1e},
   {0x73, 0x1f}, {0x64, 0x20}, {0x66, 0x21}, {0x67, 0x22}, {0x68, 0x23}, {0x6a, 0x24},
   {0x6b, 0x25}, {0x6c, 0x26}, {0x3b, 0x27}, {0x27, 0x28}, {0x60, 0x29}, {0xffe1, 0x2a},
   {0x5c, 0x2b}, {0x7a, 0x2c}, {0x78, 0x2d}, {0x63, 0x2e}, {0x76, 0x2f}, {0x62, 0x30},
   {0x6e, 0x31}, {0x6d, 0x32}, {0x2c, 0x33}, {0x2e, 0x34}, {0x2f, 0x35}, {0xffe2, 0x36},
   {0xffaa, 0x37}, {0xffe9, 0x38}, {0x20, 0x39}, {0xffe5, 0x3a}, {0xffbe, 0x3b},
   {0xffbf, 0x3c}, {0xffc0, 0x3d}, {0xffc1, 0x3e}, {0xffc2, 0x3f}, {0xffc3, 0x40},
   {0xffc4, 0x41}, {0xffc5, 0x42}, {0xffc6, 0x43}, {0xffc7, 0x44}, {0xff7f, 0x45},
   {0xff14, 0x46}, {0xff95, 0x47}, {0xff97, 0x48}, {0xff9a, 0x49}, {0xffad, 0x4a},
   {0xff96, 0x4b}, {0xff9d, 0x4c}, {0xff98, 0x4d}, {0xffab, 0x4e}, {0xff9c, 0x4f},
   {0xff99, 0x50}, {0xff9b, 0x51}, {0xff9e, 0x52}, {0xff9f, 0x53}, {0xff15, 0x54},
   {0xffc8, 0x57}, {0xffc9, 0x58}, {0xff8d, 0x11c}, {0xffe4, 0x11d}, {0xffaf, 0x135},
   {0xff61, 0x137}, {0xffea, 0x138}, {0xff13, 0x100}, {0xff50, 0x147}, {0xff52, 0x148},
   {0xff55, 0x149}, {0xff51, 0x14b}, {0xff53, 0x14d}, {0xff57, 0x14f}, {0xff54, 0x150},
   {0xff56, 0x151}, {0xff63, 0x152}, {0xffff, 0x153}, {0xffeb, 0x15b}, {0xffec, 0x15c},
   {0xff67, 0x15d},
   {0, 0},
};

// What a key gives with Shift. Keys without a row here, such as the keypad and cursor keys, fall
// back to their base row in VNCKeymap_ScancodeToKeysym. The 0, 0 row must stay last, because
// VNCKeymap_Create drops the last row when it merges the lists.
const VNCKeymapRow vncKeymapShiftRows[] = {
   {0x21, 0x2}, {0x40, 0x3}, {0x23, 0x4}, {0x24, 0x5}, {0x25, 0x6}, {0x5e, 0x7},
   {0x26, 0x8}, {0x2a, 0x9}, {0x28, 0xa}, {0x29, 0xb}, {0x5f, 0xc}, {0x2b, 0xd},
   {0xfe20, 0xf}, {0x51, 0x10}, {0x57, 0x11}, {0x45, 0x12}, {0x52, 0x13}, {0x54, 0x14},
   {0x59, 0x15}, {0x55, 0x16}, {0x49, 0x17}, {0x4f, 0x18}, {0x50, 0x19}, {0x7b, 0x1a},
   {0x7d, 0x1b}, {0x41, 0x1e}, {0x53, 0x1f}, {0x44, 0x20}, {0x46, 0x21}, {0x47, 0x22},
   {0x48, 0x23}, {0x4a, 0x24}, {0x4b, 0x25}, {0x4c, 0x26}, {0x3a, 0x27}, {0x22, 0x28},
   {0x7e, 0x29}, {0x7c, 0x2b}, {0x5a, 0x2c}, {0x58, 0x2d}, {0x43, 0x2e}, {0x56, 0x2f},
   {0x42, 0x30}, {0x4e, 0x31}, {0x4d, 0x32}, {0x3c, 0x33}, {0x3e, 0x34}, {0x3f, 0x35},
   {0, 0},
};

// Further keysyms for keys that the base rows already name. They go only into the keysym-to-scan
// table, so 0xffe7 and 0xffe9 both lead to 0x38, but 0x38 leads back to 0xffe9 alone. There is no
// 0, 0 row here, and the whole list is copied.
const VNCKeymapRow vncKeymapExtraRows[] = {
   {0xffe7, 0x38}, {0xffb7, 0x47}, {0xffb8, 0x48}, {0xffb9, 0x49}, {0xffb4, 0x4b},
   {0xffb5, 0x4c}, {0xffb6, 0x4d}, {0xffb1, 0x4f}, {0xffb2, 0x50}, {0xffb3, 0x51},
   {0xffb0, 0x52}, {0xffae, 0x53}, {0xff20, 0x11d}, {0xffe8, 0x138}, {0xff6b, 0x100},
   {0xffd2, 0x15b}, {0xffd3, 0x15c}, {0xffee, 0x15d},
};

const uint32_t vncKeymapBaseRowCount = ARRAYSIZE(vncKeymapBaseRows);     /* 106 */
const uint32_t vncKeymapShiftRowCount = ARRAYSIZE(vncKeymapShiftRows);   /* 49 */
const uint32_t vncKeymapExtraRowCount = ARRAYSIZE(vncKeymapExtraRows);   /* 18 */

// A row added to or removed from a list stops the build until the count here is changed as well.
// The keymap test also has these totals written out.
static_assert(ARRAYSIZE(vncKeymapBaseRows) == 106, "base rows");
static_assert(ARRAYSIZE(vncKeymapShiftRows) == 49, "shift rows");
static_assert(ARRAYSIZE(vncKeymapExtraRows) == 18, "extra rows");


// Compares instead of subtracting, since the difference of two unsigned 32-bit keysyms need not
// fit the int that is returned.
static int
VNCKeymapCompareKeysym(const void *a, const void *b)
{
   uint32_t x = ((const VNCKeymapRow *)a)->keysym;
   uint32_t y = ((const VNCKeymapRow *)b)->keysym;
   return x < y ? -1 : x > y;
}


// Looks at the scan code alone, so a search key can leave its keysym 0.
static int
VNCKeymapCompareScan(const void *a, const void *b)
{
   uint16_t x = ((const VNCKeymapRow *)a)->scanCode;
   uint16_t y = ((const VNCKeymapRow *)b)->scanCode;
   return x < y ? -1 : x > y;
}


// The rows must be sorted by scan code, with one row per code, or the search may miss a row or
// return either of two. The result points into rows, and is null when nothing matches.
static const VNCKeymapRow *
VNCKeymapFindScanIn(const VNCKeymapRow *rows, uint32_t count, uint16_t scanCode)
{
   VNCKeymapRow key = {0, scanCode};
   return (const VNCKeymapRow *)bsearch(&key, rows, count, sizeof(VNCKeymapRow),
                                        VNCKeymapCompareScan);
}


// Copies the constant lists into three sorted tables: all keysyms to scan codes, and base and
// shifted scan codes to keysyms. The caller owns the map and releases it with VNCKeymap_Destroy.
// Null means that memory ran out.
VNCKeymap *
VNCKeymap_Create(void)
{
   VNCKeymap *map = (VNCKeymap *)calloc(1, sizeof *map);
   if (map == nullptr) {
      return nullptr;
   }
   /* The base and shifted lists each carry a 0, 0 row; keep one. */
   uint32_t total = vncKeymapBaseRowCount + (vncKeymapShiftRowCount - 1) +
                    vncKeymapExtraRowCount;
   map->keysymToScan = (VNCKeymapRow *)malloc(total * sizeof(VNCKeymapRow));
   map->baseScanToKeysym = (VNCKeymapRow *)malloc(sizeof vncKeymapBaseRows);
   map->shiftScanToKeysym = (VNCKeymapRow *)malloc(sizeof vncKeymapShiftRows);
   if (map->keysymToScan == nullptr || map->baseScanToKeysym == nullptr ||
       map->shiftScanToKeysym == nullptr) {
      // Works on a half-built map: whichever allocation failed left a null pointer, and free
      // accepts null.
      VNCKeymap_Destroy(map);
      return nullptr;
   }
   uint32_t n = 0;
   memcpy(map->keysymToScan + n, vncKeymapBaseRows, sizeof vncKeymapBaseRows);
   n += vncKeymapBaseRowCount;
   // Leaves out the closing 0, 0 row, as the base rows have brought one: 106 + 48 + 18 = 172 rows
   // in all.
   memcpy(map->keysymToScan + n, vncKeymapShiftRows,
          (vncKeymapShiftRowCount - 1) * sizeof(VNCKeymapRow));
   n += vncKeymapShiftRowCount - 1;
   memcpy(map->keysymToScan + n, vncKeymapExtraRows, sizeof vncKeymapExtraRows);
   n += vncKeymapExtraRowCount;
   map->keysymToScanLen = n;
   // The three lists were only placed one after another, and the binary search in
   // VNCKeymap_KeysymToScancode needs them as one sorted run.
   qsort(map->keysymToScan, n, sizeof(VNCKeymapRow), VNCKeymapCompareKeysym);

   memcpy(map->baseScanToKeysym, vncKeymapBaseRows, sizeof vncKeymapBaseRows);
   map->baseScanToKeysymLen = vncKeymapBaseRowCount;
   qsort(map->baseScanToKeysym, map->baseScanToKeysymLen, sizeof(VNCKeymapRow),
         VNCKeymapCompareScan);
   memcpy(map->shiftScanToKeysym, vncKeymapShiftRows, sizeof vncKeymapShiftRows);
   map->shiftScanToKeysymLen = vncKeymapShiftRowCount;
   qsort(map->shiftScanToKeysym, map->shiftScanToKeysymLen, sizeof(VNCKeymapRow),
         VNCKeymapCompareScan);
   return map;
}


// Collects the file's rows while the dictionary is walked. rows[i] and shifted[i] belong together,
// so rows must not be reordered while shifted is still needed.
typedef struct VNCKeymapLoad {
   VNCKeymapRow *rows;
   bool *shifted;   /* per row: the value carried VNC_KEYMAP_FILE_SHIFT */
   uint32_t count;
   uint32_t capacity;
} VNCKeymapLoad;


// Dictionary callback: name is the keysym, text the scan code with an optional Shift mark. Adds
// one row to the VNCKeymapLoad passed as clientData.
static void
VNCKeymapAddEntry(const char *name, const char *text, int entryClass, int index,
                  void *clientData)
{
   (void)entryClass;
   (void)index;
   VNCKeymapLoad *load = (VNCKeymapLoad *)clientData;
   // The arrays were sized from the dictionary's count before the walk, so entries beyond that are
   // dropped instead of written past the end.
   if (load->count == load->capacity) {
      return;
   }
   const char *value = text != nullptr ? text : "";
   // Base 0 lets the prefix choose the number form: 0x15 is hex, 44 decimal, and 014 octal for 12.
   // Text that is not a number gives 0 and is caught below.
   uint32_t keysym = (uint32_t)strtoul(name, nullptr, 0);
   uint32_t scan = (uint32_t)strtoul(value, nullptr, 0);
   // Only warns; the row is stored all the same. Looking up its keysym then gives 0, the same
   // answer as for an unknown one, and VNCKeymapSplitLoaded skips it.
   if (keysym == 0 || (scan & 0xffff) == 0) {
      Log_Warning("VNC keymap generation error: Xkeysym: %s , Vscancode: %s.\n",
                  name, value);
   }
   load->rows[load->count].keysym = keysym;
   // Keeps the low 16 bits and thereby drops the mark: 0x1000c is stored as scan code 0x0c, with
   // shifted set.
   load->rows[load->count].scanCode = (uint16_t)scan;
   load->shifted[load->count] = (scan & VNC_KEYMAP_FILE_SHIFT) != 0;
   load->count++;
}


/*
 * A loaded map's scan-to-keysym tables: the rows with the Shift mark go
 * to the shifted table, the others to the base table; rows without a
 * scan code or keysym are left out. One row per key in each table: of
 * two for the same key and Shift state, the first the file gives wins.
 */
static bool
VNCKeymapSplitLoaded(VNCKeymap *map, const VNCKeymapLoad *load)
{
   // The extra element keeps the size above zero for an empty file, where calloc could otherwise
   // return null and look like a failure.
   map->baseScanToKeysym = (VNCKeymapRow *)calloc(load->count + 1, sizeof(VNCKeymapRow));
   /* Room for a Shift row of every base row as well. */
   map->shiftScanToKeysym =
      (VNCKeymapRow *)calloc(2 * (size_t)load->count + 1, sizeof(VNCKeymapRow));
   if (map->baseScanToKeysym == nullptr || map->shiftScanToKeysym == nullptr) {
      return false;
   }
   // Takes the rows in the order they were loaded, which is what lets the first one win further
   // down.
   for (uint32_t i = 0; i < load->count; i++) {
      const VNCKeymapRow &row = load->rows[i];
      if (row.keysym == 0 || row.scanCode == 0) {
         continue;
      }
      if (load->shifted[i]) {
         map->shiftScanToKeysym[map->shiftScanToKeysymLen++] = row;
      } else {
         map->baseScanToKeysym[map->baseScanToKeysymLen++] = row;
      }
   }
   auto byScan = [](const VNCKeymapRow &a, const VNCKeymapRow &b) {
      return a.scanCode < b.scanCode;
   };
   auto sameScan = [](const VNCKeymapRow &a, const VNCKeymapRow &b) {
      return a.scanCode == b.scanCode;
   };
   VNCKeymapRow *base = map->baseScanToKeysym, *shift = map->shiftScanToKeysym;
   // The sort has to be stable: rows for the same key keep their order, and unique then keeps the
   // first of each run. With 0xe9 and then 0x32 on key 0x03, 0xe9 stays.
   std::stable_sort(base, base + map->baseScanToKeysymLen, byScan);
   map->baseScanToKeysymLen =
      (uint32_t)(std::unique(base, base + map->baseScanToKeysymLen, sameScan) - base);
   std::stable_sort(shift, shift + map->shiftScanToKeysymLen, byScan);
   map->shiftScanToKeysymLen =
      (uint32_t)(std::unique(shift, shift + map->shiftScanToKeysymLen, sameScan) - shift);
   /*
    * A letter the file gives without its Shift row takes its upper case
    * with Shift: the file says what the key is, and neither the host's
    * map nor the US table knows that key.
    */
   uint32_t named = map->shiftScanToKeysymLen;
   // Upper-case rows are appended behind the first named rows, out of order, so the search is
   // limited to that sorted part. The base table has one row per key by now, so no key is added
   // twice.
   for (uint32_t i = 0; i < map->baseScanToKeysymLen; i++) {
      KeySym lower, upper;
      XConvertCase(base[i].keysym, &lower, &upper);
      // For 0x7a on key 0x15 the upper case is 0x5a, and a shifted row is added unless the file
      // gave one. A sign such as 0x26 has no other case and gets none, so with Shift it falls back
      // to its base row.
      if (upper != base[i].keysym &&
          VNCKeymapFindScanIn(shift, named, base[i].scanCode) == nullptr) {
         shift[map->shiftScanToKeysymLen++] = {(uint32_t)upper, base[i].scanCode};
      }
   }
   // Brings the appended rows into place for the binary search. Each scan code occurs once here,
   // so a stable sort is not needed.
   std::sort(shift, shift + map->shiftScanToKeysymLen, byScan);
   return true;
}


// Loads the file into a dictionary, turns its entries into rows, builds the two scan code tables
// from them, and finally sorts the rows themselves as the keysym table. Returns null for a null
// path, a file that does not load, or lack of memory. The caller owns the result, as with
// VNCKeymap_Create.
VNCKeymap *
VNCKeymap_CreateFromFile(const char *path)
{
   if (path == nullptr) {
      return nullptr;
   }
   Dictionary *dict = Dictionary_Create();
   if (dict == nullptr) {
      return nullptr;
   }
   if (!Dictionary_Load(dict, path)) {
      Msg_Reset(true);
      Dictionary_Free(dict);
      return nullptr;
   }
   VNCKeymap *map = (VNCKeymap *)calloc(1, sizeof *map);
   int count = Dictionary_Count(dict);
   VNCKeymapLoad load = {nullptr, nullptr, 0, count > 0 ? (uint32_t)count : 0};
   load.rows = (VNCKeymapRow *)calloc(load.capacity + 1, sizeof(VNCKeymapRow));
   load.shifted = (bool *)calloc(load.capacity + 1, sizeof(bool));
   // The rows do not belong to the map yet, so each piece is freed on its own.
   if (map == nullptr || load.rows == nullptr || load.shifted == nullptr) {
      free(map);
      free(load.rows);
      free(load.shifted);
      Dictionary_Free(dict);
      return nullptr;
   }
   Dictionary_Iterate(dict, VNCKeymapAddEntry, &load, false);
   // The rows hold plain numbers and nothing in them points into the dictionary, so it can go now.
   Dictionary_Free(dict);
   // Has to run before the sort below, which loses the file's order and breaks the pairing of rows
   // with shifted.
   bool split = VNCKeymapSplitLoaded(map, &load);
   free(load.shifted);
   qsort(load.rows, load.count, sizeof(VNCKeymapRow), VNCKeymapCompareKeysym);
   // The map takes over the rows before split is checked, so that VNCKeymap_Destroy frees them too
   // on failure.
   map->keysymToScan = load.rows;
   map->keysymToScanLen = load.count;
   if (!split) {
      VNCKeymap_Destroy(map);
      return nullptr;
   }
   return map;
}


// Accepts null and maps that are only partly filled; both kinds of map come from the heap and are
// released the same way.
void
VNCKeymap_Destroy(VNCKeymap *map)
{
   if (map == nullptr) {
      return;
   }
   free(map->keysymToScan);
   free(map->baseScanToKeysym);
   free(map->shiftScanToKeysym);
   free(map);
}


// Returns 0 for a keysym without a row. Keysym 0 gives 0 as well, whether or not it finds the 0, 0
// row.
uint16_t
VNCKeymap_KeysymToScancode(const VNCKeymap *map, uint32_t keysym)
{
   VNCKeymapRow key = {keysym, 0};
   const VNCKeymapRow *row = (const VNCKeymapRow *)
      bsearch(&key, map->keysymToScan, map->keysymToScanLen, sizeof(VNCKeymapRow),
              VNCKeymapCompareKeysym);
   return row != nullptr ? row->scanCode : 0;
}


static uint32_t
VNCKeymapFindScan(const VNCKeymapRow *rows, uint32_t count, uint16_t scanCode)
{
   const VNCKeymapRow *row = VNCKeymapFindScanIn(rows, count, scanCode);
   return row != nullptr ? row->keysym : 0;
}


// Looks in the shifted table first when shift is set, then in the base table. Key 0x47 has no
// shifted row and gives 0xff95 either way. 0 means the map does not name the key.
uint32_t
VNCKeymap_ScancodeToKeysym(const VNCKeymap *map, uint16_t scanCode, bool shift)
{
   static std::atomic<bool> warned{false};

   if (map->baseScanToKeysym == nullptr || map->shiftScanToKeysym == nullptr) {
      // exchange returns the previous value, so only the first call logs, even when several
      // threads get here at once.
      if (!warned.exchange(true)) {
         Log_Warning("VNC: Unable to convert to VNCKeySym: No base or shift map.\n");
      }
      return 0;
   }
   if (scanCode == 0) {
      return 0;
   }
   uint32_t keysym = 0;
   if (shift) {
      keysym = VNCKeymapFindScan(map->shiftScanToKeysym, map->shiftScanToKeysymLen,
                                 scanCode);
   }
   if (keysym == 0) {
      keysym = VNCKeymapFindScan(map->baseScanToKeysym, map->baseScanToKeysymLen,
                                 scanCode);
   }
   return keysym;
}


/* The keypad's digits (and decimal point) by its cursor keysyms, KP_Home to KP_Delete. */
static const uint32_t vncKeymapKeypadDigits[] = {
   0xffb7, 0xffb4, 0xffb8, 0xffb6, 0xffb2, 0xffb9, 0xffb3, 0xffb1, 0xffb5, 0xffb0, 0xffae,
};


// Expects a keysym already chosen for the Shift state, as VNCKeymap_KeysymInState passes it. Shift
// is read again here only because it reverses what each lock does.
uint32_t
VNCKeymap_ApplyLocks(uint32_t keysym, uint32_t state)
{
   bool shift = (state & KEYBOARD_STATE_SHIFT) != 0;
   // True when exactly one of Num Lock and Shift is set. The range spans 11 keysyms, one for each
   // table entry: 0xff9c with Num Lock takes index 7, which is 0xffb1. With both or neither the
   // cursor keysym stays.
   if (keysym >= 0xff95 && keysym <= 0xff9f && ((state & KEYBOARD_STATE_NUMLOCK) != 0) != shift) {
      return vncKeymapKeypadDigits[keysym - 0xff95];
   }
   if ((state & KEYBOARD_STATE_LOCK) != 0) {
      KeySym lower, upper;
      XConvertCase(keysym, &lower, &upper);
      // Equal cases mean the keysym is not a letter, so Caps Lock leaves digits and signs alone.
      // With Shift held, the A from the shifted table becomes a again.
      if (lower != upper) {
         return (uint32_t)(shift ? lower : upper);
      }
   }
   return keysym;
}


uint32_t
VNCKeymap_KeysymInState(const VNCKeymap *map, uint16_t scanCode, uint32_t state)
{
   uint32_t keysym = VNCKeymap_ScancodeToKeysym(map, scanCode, (state & KEYBOARD_STATE_SHIFT) != 0);
   // A key the map does not name stays 0 and skips the lock handling. The level 3 bit is not
   // looked at, so a key gives the same keysym with AltGr as without.
   return keysym != 0 ? VNCKeymap_ApplyLocks(keysym, state) : 0;
}
