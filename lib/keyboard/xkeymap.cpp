/*
 * xkeymap.cpp --
 *
 *    X key codes of the host keyboard to PC scan codes: a fixed key-code
 *    table picked by the server's keyboard rules, or per-layout keysym
 *    tables (detected or configured), or the built-in US table, each
 *    under per-key configuration overrides; and, for servers that take
 *    keysyms, the keysyms the host's own keyboard gives each scan code.
 *    Callers hold "qelXlibLock".
 */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "config.h"
#include "dictionary.h"
#include "keyboard.h"
#include "log.h"
#include "msg.h"
#include "mxuser.h"
#include "vm_assert.h"

#include "vncKeymapInt.h"

/* The version-and-build part of the executable-relative table directory. */
#define XKEYMAP_VERSION_BUILD "-1.0.0"

namespace {

// Key codes are 8 bits wide, so an entry can never index past the 256-slot tables; scan codes need
// 16 bits because values such as 0x147 lie above 0xff.
struct KeycodeEntry {
   uint8_t keycode;
   uint16_t scanCode;
};

const KeycodeEntry xkbExtra[] = {
   {97, 0x147}, {98, 0x148}, {99, 0x149}, {100, 0x14b}, {101, 0x14c}, {102, 0x14d},
   {103, 0x14f}, {104, 0x150}, {105, 0x151}, {106, 0x152}, {107, 0x153}, {108, 0x11c},
   {109, 0x11d}, {110, 0x100}, {111, 0x137}, {112, 0x135}, {113, 0x138}, {114, 0x100},
   {115, 0x15b}, {116, 0x15c}, {117, 0x15d}, {144, 0x110}, {153, 0x119}, {160, 0x120},
   {161, 0x121}, {162, 0x122}, {174, 0x12e}, {176, 0x130}, {178, 0x132}, {198, 0x16b},
   {208, 0x70}, {211, 0x73}, {229, 0x165}, {236, 0x16c},
};

const KeycodeEntry evdevExtra[] = {
   {93, 0x76}, {97, 0x73}, {98, 0x78}, {99, 0x77}, {100, 0x79}, {101, 0x70},
   {102, 0x7b}, {103, 0x5c}, {104, 0x11c}, {105, 0x11d}, {106, 0x135}, {107, 0x137},
   {108, 0x138}, {110, 0x147}, {111, 0x148}, {112, 0x149}, {113, 0x14b}, {114, 0x14d},
   {115, 0x14f}, {116, 0x150}, {117, 0x151}, {118, 0x152}, {119, 0x153}, {120, 0x16f},
   {121, 0x120}, {122, 0x12e}, {123, 0x130}, {124, 0x15e}, {125, 0x59}, {126, 0x14e},
   {127, 0x100}, {129, 0x7e}, {130, 0xf2}, {131, 0xf1}, {132, 0x7d}, {133, 0x15b},
   {134, 0x15c}, {135, 0x15d}, {136, 0x168}, {146, 0x131}, {148, 0x121}, {150, 0x15f},
   {151, 0x163}, {160, 0x10a}, {163, 0x16c}, {164, 0x166}, {165, 0x16b}, {166, 0x16a},
   {167, 0x169}, {171, 0x119}, {172, 0x122}, {173, 0x110}, {174, 0x124}, {180, 0x132},
   {181, 0x167}, {187, 0xa}, {188, 0xb}, {191, 0x5d}, {192, 0x5e}, {193, 0x5f},
   {199, 0x133}, {220, 0x10b}, {225, 0x165}, {234, 0x16d}, {244, 0x109}, {246, 0x157},
};

// Both tables are indexed directly by X key code and hold 0 where a key has no scan code. The
// constructor zeroes them, fills the regular runs, then writes the extra entries last so that
// these win over a run.
struct KeycodeTables {
   uint16_t xkb[256];
   uint16_t evdev[256];

   KeycodeTables()
   {
      memset(xkb, 0, sizeof xkb);
      memset(evdev, 0, sizeof evdev);
      // In the regular runs the scan code is the key code less 8: key code 38 gives 30 and 96
      // gives 88. Codes 97 to 119 are left to xkbExtra, and slots that neither fills stay 0.
      for (int k = 9; k <= 96; k++) {
         xkb[k] = (uint16_t)(k - 8);
      }
      for (int k = 120; k <= 135; k++) {
         xkb[k] = (uint16_t)(k - 8);
      }
      for (const KeycodeEntry &e : xkbExtra) {
         xkb[e.keycode] = e.scanCode;
      }
      // The runs leave out 92 and 93, where subtracting 8 does not hold for evdev: 93 gets 0x76
      // from evdevExtra, while 92 keeps the 0 of the memset.
      for (int k = 9; k <= 91; k++) {
         evdev[k] = (uint16_t)(k - 8);
      }
      for (int k = 94; k <= 96; k++) {
         evdev[k] = (uint16_t)(k - 8);
      }
      for (const KeycodeEntry &e : evdevExtra) {
         evdev[e.keycode] = e.scanCode;
      }
   }
};

// Filled by a constructor during static initialization, so static initializers in other source
// files must not count on finding the entries there yet.
const KeycodeTables keycodeTables;

// Which source answers a lookup: keycodeMap when useKeycodeMap is set, else layoutDict when it is
// non-null, else the built-in rows. The cache starts as all zeros, which reads as "no mapping", so
// XKeymap_PowerOn must succeed once before lookups give real answers.
struct XKeymapState {
   bool useKeycodeMap;
   const uint16_t *keycodeMap;
   Dictionary *layoutDict;
   uint16_t keycodeCache[256];
};

XKeymapState xkeymap;

} // namespace


const uint16_t *
XKeymap_XkbTable(void)
{
   return keycodeTables.xkb;
}


const uint16_t *
XKeymap_EvdevTable(void)
{
   return keycodeTables.evdev;
}


// Null tells the caller that keys are being translated by keysym, so no key-code table applies.
const uint16_t *
XKeymap_CurrentKeycodeMap(void)
{
   return xkeymap.useKeycodeMap ? xkeymap.keycodeMap : nullptr;
}


// Walks the packed names one terminator at a time and accepts "evdev" in any position, not just as
// the first name. Bytes after the last terminator are ignored, which also keeps strcmp inside the
// buffer.
bool
XKeymap_RulesNamesAreEvdev(const char *data, size_t len)
{
   /*
    * Zero-terminated rules, model, layout, variant and options; a name
    * that ends within the last five bytes is not taken.
    */
   for (size_t start = 0; start < len;) {
      const char *end = (const char *)memchr(data + start, '\0', len - start);
      if (end == nullptr) {
         break;
      }
      size_t endOff = (size_t)(end - data);
      // The test for len >= 5 comes first because len - 5 is unsigned and would wrap. With
      // "evdev", "pc105", "us" and two empty names, len is 17 and the first name ends at offset 5,
      // below 12, so it counts; "evdev" alone has len 6, and 5 is not below 1.
      if (len >= 5 && endOff < len - 5 && strcmp(data + start, "evdev") == 0) {
         return true;
      }
      start = endOff + 1;
   }
   return false;
}


/* Picks the xkb or the evdev table from the server's keyboard rules. */
static void
XKeymapSetKeycodeMapping(Display *display)
{
   // The xkb table is set before the server is asked, so each early return below leaves a usable
   // table and only a positive evdev match changes it.
   xkeymap.useKeycodeMap = true;
   xkeymap.keycodeMap = keycodeTables.xkb;

   // With True the atom is only looked up, not created; None means that nothing on this server has
   // ever named the property.
   Atom rules = XInternAtom(display, "_XKB_RULES_NAMES", True);
   if (rules == None) {
      Log_Info("%s: Cannot detect the host keyboard model.\n", __func__);
      return;
   }
   Atom type;
   int format;
   unsigned long items = 0, remaining;
   unsigned char *data = nullptr;
   // The length of 100 counts 32-bit units, so at most 400 bytes of names are read.
   int status = XGetWindowProperty(display, DefaultRootWindow(display), rules, 0, 100,
                                   False, AnyPropertyType, &type, &format, &items,
                                   &remaining, &data);
   if (status != Success || data == nullptr || items == 0) {
      Log_Info("%s: Cannot get the window property.\n", __func__);
      if (data != nullptr) {
         XFree(data);
      }
      return;
   }
   // The item count is in units of the property's format and is turned into bytes here. Xlib hands
   // out 32-bit items as longs, so 4 bytes each never exceeds the buffer it returned.
   size_t len = format == 8 ? items : format == 16 ? items * 2 : items * 4;
   bool evdev = XKeymap_RulesNamesAreEvdev((const char *)data, len);
   if (evdev) {
      xkeymap.keycodeMap = keycodeTables.evdev;
   }
   XFree(data);
}


// The keysyms lie in rows of perKeycode columns, one row per key code, and the pair must fill
// columns 0 and 1 of the same row. With one column there is no second keysym, so nothing matches.
// The count is added to *matches, which the caller must set to 0 first; a pair found on two keys
// adds 2.
static bool
XKeymapHasPair(const uint32_t *keysyms, int perKeycode, int count, uint32_t first,
               uint32_t second, int *matches)
{
   int found = 0;
   if (perKeycode >= 2) {
      for (int i = 0; i < count; i++) {
         if (keysyms[i * perKeycode] == first && keysyms[i * perKeycode + 1] == second) {
            found++;
         }
      }
   }
   if (matches != nullptr) {
      *matches += found;
   }
   return found > 0;
}


static bool
XKeymapHasFirst(const uint32_t *keysyms, int perKeycode, int count, uint32_t keysym)
{
   for (int i = 0; i < count; i++) {
      if (keysyms[i * perKeycode] == keysym) {
         return true;
      }
   }
   return false;
}


// Guesses the layout from telltale keysyms, testing from the most specific signature to the least,
// so the order of the tests is part of the result. The name returned is a string literal that must
// not be freed; null means no signature fitted.
const char *
XKeymap_DetectLayout(const uint32_t *keysyms, int perKeycode, int minKeycode,
                     int maxKeycode)
{
   static const struct {
      const char *names[2];
      uint32_t pairs[2][2];
      int pairCount;
      int minMatches;
   } pairLayouts[] = {
      {{"be101", "be104"}, {{0xb2, 0xb3}, {0xb5, 0xa3}}, 2, 2},
      {{"chfr101", "chfr104"}, {{0xa7, 0xb0}, {0xe8, 0xfc}}, 2, 2},
      {{"chde101", "chde104"}, {{0xa7, 0xb0}, {0xfc, 0xe8}}, 2, 2},
   };
   static const struct {
      const char *names[2];
      uint32_t first, second;
   } singlePairs[] = {
      {{"dk101", "dk104"}, 0xbd, 0xa7},
      {{"es101", "es104"}, 0xa1, 0xbf},
      {{"fr101", "fr104"}, 0x2a, 0xb5},
      {{"gb101", "gb104"}, 0x60, 0xac},
      {{"is101", "is104"}, 0xfe, 0xde},
      {{"it101", "it104"}, 0xf9, 0xa7},
   };
   static const struct {
      const char *names[2];
      uint32_t first, second;
   } latePairs[] = {
      {{"no101", "no104"}, 0x7c, 0xa7},
      {{"pt101", "pt104"}, 0x7e, 0x5e},
      {{"se101", "se104"}, 0xa7, 0xbd},
   };

   if (keysyms == nullptr || perKeycode < 1 || maxKeycode < minKeycode) {
      return nullptr;
   }
   int count = maxKeycode - minKeycode + 1;
   // Chooses between the two names of each layout: index 1, such as "fr104", needs both keysyms
   // somewhere in column 0; with either one missing it is index 0, "fr101".
   int wide = XKeymapHasFirst(keysyms, perKeycode, count, 0xffe9) &&
              XKeymapHasFirst(keysyms, perKeycode, count, 0xffe7) ? 1 : 0;

   // These layouts need two matches because one of their pairs alone is not conclusive: 0xa7 with
   // 0xb0 is listed for both chfr and chde, and only the order of 0xe8 and 0xfc tells them apart.
   // They are tried before the looser single tests.
   for (const auto &layout : pairLayouts) {
      int matches = 0;
      for (int p = 0; p < layout.pairCount; p++) {
         XKeymapHasPair(keysyms, perKeycode, count, layout.pairs[p][0],
                        layout.pairs[p][1], &matches);
      }
      if (matches >= layout.minMatches) {
         return layout.names[wide];
      }
   }
   if (XKeymapHasFirst(keysyms, perKeycode, count, 0xdf)) {
      return wide ? "de104" : "de101";
   }
   for (const auto &layout : singlePairs) {
      if (XKeymapHasPair(keysyms, perKeycode, count, layout.first, layout.second,
                         nullptr)) {
         return layout.names[wide];
      }
   }
   // The US pair is computed here but reported last. It vetoes the Japanese test, yet the later
   // pairs still win over it: a keymap with both 0x60/0x7e and 0xa7/0xbd is named "se101" or
   // "se104", not a US layout.
   bool us = XKeymapHasPair(keysyms, perKeycode, count, 0x60, 0x7e, nullptr);
   if (!us && (XKeymapHasFirst(keysyms, perKeycode, count, 0xff22) ||
               XKeymapHasFirst(keysyms, perKeycode, count, 0xff23) ||
               XKeymapHasFirst(keysyms, perKeycode, count, 0xff27) ||
               XKeymapHasFirst(keysyms, perKeycode, count, 0xff2a))) {
      return wide ? "jp109" : "jp106";
   }
   for (const auto &layout : latePairs) {
      if (XKeymapHasPair(keysyms, perKeycode, count, layout.first, layout.second,
                         nullptr)) {
         return layout.names[wide];
      }
   }
   return us ? (wide ? "us104" : "us101") : nullptr;
}


/* Asks the server for its keymap and runs the detectors over it. */
static const char *
XKeymapDetectHostLayout(Display *display)
{
   int minKeycode = 0, maxKeycode = 0, perKeycode = 0;
   XDisplayKeycodes(display, &minKeycode, &maxKeycode);
   KeySym *map = XGetKeyboardMapping(display, (KeyCode)minKeycode,
                                     maxKeycode - minKeycode + 1, &perKeycode);
   if (map == nullptr) {
      Log_Warning("XKeymap: Cannot get X keymap.\n");
      Log_Warning("XKeymap: Failed to determine language-specific keyboard mapping.");
      return nullptr;
   }
   // One row per key code, both ends included: key codes 8 to 255 with 7 columns make 248 * 7 =
   // 1736 keysyms.
   size_t total = (size_t)(maxKeycode - minKeycode + 1) * (size_t)perKeycode;
   // The extra byte keeps the request above zero, so a null result can only mean that memory ran
   // out. The copy is needed because a KeySym is an unsigned long while the detector takes 32-bit
   // values.
   uint32_t *keysyms = (uint32_t *)malloc(total * sizeof(uint32_t) + 1);
   const char *layout = nullptr;
   if (keysyms != nullptr) {
      for (size_t i = 0; i < total; i++) {
         keysyms[i] = (uint32_t)map[i];
      }
      layout = XKeymap_DetectLayout(keysyms, perKeycode, minKeycode, maxKeycode);
      free(keysyms);
   }
   XFree(map);
   if (layout == nullptr) {
      Log_Warning("XKeymap: Failed to determine language-specific keyboard mapping.");
   }
   return layout;
}


/* The table directory beside the executable: <exe dir>/../xkeymap<version>/name. */
static bool
XKeymapExecutableRelativePath(const char *layout, char *path, size_t size)
{
   char exe[PATH_MAX];
   // readlink writes no terminator, so one byte is held back for the one added below.
   ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
   if (n <= 0) {
      return false;
   }
   exe[n] = '\0';
   char *slash = strrchr(exe, '/');
   if (slash == nullptr) {
      return false;
   }
   *slash = '\0';
   // For an executable /opt/app/bin/prog and layout "us104" this gives
   // /opt/app/bin/../xkeymap-1.0.0/us104. A path that does not fit is reported as failure rather
   // than used cut short.
   int len = snprintf(path, size, "%s/%s%s/%s", exe, "../xkeymap", XKEYMAP_VERSION_BUILD,
                      layout);
   return len > 0 && (size_t)len < size;
}


// Selects the mapping source and then empties the cache. A bad language name or an undetected
// layout returns false with the cache untouched; a table that cannot be loaded is no failure,
// since the built-in rows take over.
bool
XKeymap_PowerOn(bool isXFree86, bool isLocal, Display *display)
{
   // An explicit xkeymap.useKeycodeMap wins even over xkeymap.noKeycodeMap. Without it, key codes
   // are trusted only for an XFree86 server, and when that server is not local only if
   // useKeycodeMapIfXFree86 is set too.
   bool useMap = Config_GetBool(false, "xkeymap.useKeycodeMap") ||
                 (!Config_GetBool(false, "xkeymap.noKeycodeMap") && isXFree86 &&
                  (isLocal || Config_GetBool(false, "xkeymap.useKeycodeMapIfXFree86")));

   if (useMap) {
      XKeymapSetKeycodeMapping(display);
      Log_Info("%s: use %s keycode mapping.\n", __func__,
               xkeymap.keycodeMap == keycodeTables.evdev ? "evdev" : "xkb");
   } else {
      xkeymap.useKeycodeMap = false;
      char path[2048];
      char *fileName = Config_GetString(nullptr, "xkeymap.fileName");
      char *language = nullptr;
      const char *layout = nullptr;

      if (fileName != nullptr) {
         snprintf(path, sizeof path, "%s", fileName);
      } else {
         language = Config_GetString(nullptr, "xkeymap.language");
         if (language != nullptr) {
            // The language becomes the last component of a path, so a slash would lead out of the
            // table directory.
            if (strchr(language, '/') != nullptr) {
               Log_Warning("XKeymap: The xkeymap language name \"%s\" must not "
                           "contain '/'.\n", language);
               free(language);
               return false;
            }
            layout = language;
         } else {
            layout = XKeymapDetectHostLayout(display);
            if (layout == nullptr) {
               return false;
            }
            Log_Info("XKeymap: A language-specific mapping from X keysyms to machine "
                     "scancodes will be used, based on the detected keyboard type of "
                     "\"%s\".\n", layout);
         }
         char *libdir = Config_GetString("/usr/lib/nelvor", "libdir");
         snprintf(path, sizeof path, "%s/xkeymap/%s", libdir, layout);
         free(libdir);
      }

      if (xkeymap.layoutDict == nullptr) {
         xkeymap.layoutDict = Dictionary_Create();
      }
      bool loaded = xkeymap.layoutDict != nullptr &&
                    Dictionary_Load(xkeymap.layoutDict, path);
      // Only a layout name can be looked for in the second directory. When xkeymap.fileName is
      // set, layout stays null and a failed load goes straight to the built-in table.
      if (!loaded && layout != nullptr) {
         char alt[2048];
         Msg_Reset(true);
         loaded = XKeymapExecutableRelativePath(layout, alt, sizeof alt) &&
                  Dictionary_Load(xkeymap.layoutDict, alt);
      }
      if (!loaded) {
         Msg_Reset(true);
         if (layout != nullptr) {
            Log_Warning("XKeymap: The keymap table for \"%s\" is invalid or incomplete."
                        "  We will use the built-in US table.\n", layout);
         } else {
            Log_Warning("XKeymap: Keymap table : \"%s\" is invalid or incomplete.  "
                        "We will use the built-in US table\n", path);
         }
         if (xkeymap.layoutDict != nullptr) {
            Dictionary_Free(xkeymap.layoutDict);
         }
         // The null pointer is what sends XKeymap_KeycodeToScancode to the built-in rows; a
         // half-loaded dictionary left here would be consulted instead.
         xkeymap.layoutDict = nullptr;
      }
      free(fileName);
      free(language);
   }
   // Answers cached under the previous source would otherwise outlive the change. This also
   // replaces the initial zeros, which would pass for cached "no mapping" answers.
   for (uint16_t &entry : xkeymap.keycodeCache) {
      entry = KEYBOARD_SCAN_UNSET;
   }
   return true;
}


/* The built-in fallback: base and extra rows, searched by keysym. */
static uint16_t
XKeymapFallbackLookup(uint32_t keysym)
{
   // Writing the bound as i + 1 < count stops short of the last base row and, unlike count - 1,
   // does not wrap when the count is 0. The first match wins, so a base row hides an extra row
   // with the same keysym.
   for (uint32_t i = 0; i + 1 < vncKeymapBaseRowCount; i++) {
      if (vncKeymapBaseRows[i].keysym == keysym) {
         return vncKeymapBaseRows[i].scanCode;
      }
   }
   for (uint32_t i = 0; i < vncKeymapExtraRowCount; i++) {
      if (vncKeymapExtraRows[i].keysym == keysym) {
         return vncKeymapExtraRows[i].scanCode;
      }
   }
   return 0;
}


// Resolves a key once and caches it, so changes to the X keymap or the configuration show only
// after the next XKeymap_PowerOn. The result is 0 for a key without a mapping and
// KEYBOARD_SCAN_UNSET only for a key code above 255.
uint16_t
XKeymap_KeycodeToScancode(Display *display, uint32_t keycode)
{
   if (keycode > 255) {
      return KEYBOARD_SCAN_UNSET;
   }
   /* Cached answers include 0: a key without a mapping stays without one. */
   if (xkeymap.keycodeCache[keycode] != KEYBOARD_SCAN_UNSET) {
      return xkeymap.keycodeCache[keycode];
   }

   KeySym keysym = NoSymbol;
   int perKeycode = 0;
   KeySym *syms = XGetKeyboardMapping(display, (KeyCode)keycode, 1, &perKeycode);
   if (syms != nullptr) {
      keysym = perKeycode > 0 ? syms[0] : NoSymbol;
      /* The Japanese RO key shares backslash in column 0. */
      if (keysym == 0x5c && perKeycode > 2 && syms[2] == 0x4db) {
         keysym = 0x4db;
      }
      XFree(syms);
   }
   const char *name = keysym != NoSymbol ? XKeysymToString(keysym) : nullptr;

   // KEYBOARD_SCAN_UNSET as the default marks a missing setting, so an explicit 0 still counts and
   // disables the key. The key-code setting is asked first: xkeymap.keycode.38 wins over
   // xkeymap.keysym.a when key 38 gives "a".
   int32_t scan = Config_GetLong(KEYBOARD_SCAN_UNSET, "xkeymap.keycode.%u", keycode);
   if (scan == KEYBOARD_SCAN_UNSET && name != nullptr) {
      scan = Config_GetLong(KEYBOARD_SCAN_UNSET, "xkeymap.keysym.%s", name);
   }
   if (scan == KEYBOARD_SCAN_UNSET) {
      if (xkeymap.useKeycodeMap) {
         scan = xkeymap.keycodeMap[keycode];
      } else if (xkeymap.layoutDict != nullptr) {
         // A keysym without a name cannot be looked up in the layout table, so such a key gets 0.
         scan = name != nullptr ? Dict_GetLong(xkeymap.layoutDict, 0, "%s", name) : 0;
      } else {
         scan = XKeymapFallbackLookup((uint32_t)keysym);
      }
   }
   xkeymap.keycodeCache[keycode] = (uint16_t)scan;
   return (uint16_t)scan;
}


// Searches the active key-code table only; configuration overrides are not consulted, and in the
// keysym modes the answer is -1. The lowest key code wins where several share a scan code: 0x100
// in the xkb table gives 110, not 114.
int
XKeymap_ScancodeToKeycode(Display *display, uint16_t scanCode)
{
   (void)display;
   if (xkeymap.useKeycodeMap) {
      for (int k = 0; k < 256; k++) {
         if (xkeymap.keycodeMap[k] == scanCode) {
            return k;
         }
      }
   }
   return -1;
}


/*
 * The host's keysyms by scan code and state. Written at each grab on the
 * thread that holds "qelXlibLock", read by the VNC client for each key:
 * a leaf lock guards the table.
 */
namespace {

// One snapshot of the host keyboard, indexed by scan code and then by state, where the bits from
// KEYBOARD_STATE_GROUP_SHIFT up select the group. A keysym of 0 means the key gives nothing in
// that state.
struct HostKeys {
   bool valid;
   uint32_t group;  /* at the read */
   uint32_t groups; /* the most any key has */
   uint32_t keysyms[KEYBOARD_SCAN_UNSET][KEYBOARD_STATES];
};

// Guards hostKeys. Each function that takes it first makes sure it exists, since a reader may run
// before the first keyboard read. Being a leaf lock, it must not be held while another ranked lock
// is taken.
MXUserExclLock *hostKeysLock;
HostKeys hostKeys;

/*
 * The modifiers a key type names, as state bits: real Shift and Lock,
 * the virtual modifiers LevelThree and NumLock by name, and the real
 * modifiers the keyboard's own ISO_Level3_Shift and Num_Lock keys are
 * bound to. Matching by these rather than by the server's resolved masks
 * keeps the levels right when the modifier map is already empty.
 * `unknown` is set when the modifiers name anything else.
 */
struct HostModRoles {
   uint32_t realLevel3;
   uint32_t realNumLock;
   uint32_t vmodLevel3;
   uint32_t vmodNumLock;
};

// Translates X modifier bits into KEYBOARD_STATE bits. With realLevel3 at 0x80, real modifiers
// 0x81 give SHIFT and LEVEL3. *unknown is set but never cleared, so the caller must start it at
// false.
uint32_t
HostStateOf(const HostModRoles &roles, unsigned realMods, unsigned vmods, bool *unknown)
{
   uint32_t state = 0;
   for (unsigned bit = 1; bit < 0x100; bit <<= 1) {
      if ((realMods & bit) == 0) {
         continue;
      }
      if (bit == ShiftMask) {
         state |= KEYBOARD_STATE_SHIFT;
      } else if (bit == LockMask) {
         state |= KEYBOARD_STATE_LOCK;
      } else if ((bit & roles.realLevel3) != 0) {
         state |= KEYBOARD_STATE_LEVEL3;
      } else if ((bit & roles.realNumLock) != 0) {
         state |= KEYBOARD_STATE_NUMLOCK;
      } else {
         *unknown = true;
      }
   }
   for (unsigned bit = 1; bit < 0x10000; bit <<= 1) {
      if ((vmods & bit) == 0) {
         continue;
      }
      if ((bit & roles.vmodLevel3) != 0) {
         state |= KEYBOARD_STATE_LEVEL3;
      } else if ((bit & roles.vmodNumLock) != 0) {
         state |= KEYBOARD_STATE_NUMLOCK;
      } else {
         *unknown = true;
      }
   }
   return state;
}

HostModRoles
HostFindRoles(Display *display, XkbDescPtr xkb)
{
   HostModRoles roles = {};
   Atom level3 = XInternAtom(display, "LevelThree", True);
   Atom numLock = XInternAtom(display, "NumLock", True);
   for (int i = 0; xkb->names != nullptr && i < XkbNumVirtualMods; i++) {
      Atom name = xkb->names->vmods[i];
      // The test against None matters: an unnamed virtual modifier and an atom the server does not
      // know are both None and would otherwise compare equal.
      if (name != None && name == level3) {
         roles.vmodLevel3 |= 1u << i;
      } else if (name != None && name == numLock) {
         roles.vmodNumLock |= 1u << i;
      }
   }
   for (int kc = xkb->min_key_code; xkb->map->modmap != nullptr && kc <= xkb->max_key_code; kc++) {
      if (XkbKeyNumGroups(xkb, kc) == 0 || XkbKeyGroupWidth(xkb, kc, 0) == 0) {
         continue;
      }
      // A key is recognized by its keysym in the first level of the first group; modmap then tells
      // which real modifiers it is bound to.
      KeySym sym = XkbKeySymEntry(xkb, kc, 0, 0);
      if (sym == XK_ISO_Level3_Shift) {
         roles.realLevel3 |= xkb->map->modmap[kc];
      } else if (sym == XK_Num_Lock) {
         roles.realNumLock |= xkb->map->modmap[kc];
      }
   }
   // Each real modifier keeps a single role. Shift and Lock are taken out of both, and a bit
   // claimed by both keys stays with level 3: if both are bound to 0x80, realNumLock ends up 0.
   roles.realLevel3 &= ~(unsigned)(ShiftMask | LockMask);
   roles.realNumLock &= ~(unsigned)(ShiftMask | LockMask | roles.realLevel3);
   return roles;
}

/*
 * The keysym of one key in a group and state (its level bits), as the X
 * server's key types pick its level.
 */
uint32_t
HostKeysymOf(XkbDescPtr xkb, const HostModRoles &roles, int kc, int group, uint32_t state)
{
   int groups = XkbKeyNumGroups(xkb, kc);
   if (groups == 0) {
      return 0;
   }
   // A key may have fewer groups than the keyboard, and its own rule then picks one. For group 2
   // on a key with 2 groups, clamping gives 1 and wrapping gives 0; a redirect to a group the key
   // lacks falls back to 0.
   if (group >= groups) {
      unsigned info = XkbKeyGroupInfo(xkb, kc);
      switch (XkbOutOfRangeGroupAction(info)) {
      case XkbClampIntoRange:
         group = groups - 1;
         break;
      case XkbRedirectIntoRange:
         group =
            (int)XkbOutOfRangeGroupNumber(info) < groups ? (int)XkbOutOfRangeGroupNumber(info) : 0;
         break;
      default:
         group %= groups;
         break;
      }
   }
   XkbKeyTypePtr type = XkbKeyKeyType(xkb, kc, group);
   bool ignored = false;
   uint32_t typeMods = HostStateOf(roles, type->mods.real_mods, type->mods.vmods, &ignored);
   // Modifiers the key type does not name must not affect the level. For a type that names only
   // Shift, a state of Shift and NumLock is reduced to Shift and matches the Shift entry. The
   // group bits in state drop out here as well.
   uint32_t effective = state & typeMods;
   // Level 0 stands when no entry matches, as XKB prescribes. Entries naming a modifier outside
   // the known roles are passed over, because state has no bit to say whether that modifier is
   // down.
   int level = 0;
   for (int e = 0; e < type->map_count; e++) {
      const XkbKTMapEntryRec &entry = type->map[e];
      bool unknown = false;
      uint32_t mods = HostStateOf(roles, entry.mods.real_mods, entry.mods.vmods, &unknown);
      if (!unknown && mods == effective) {
         level = entry.level;
         break;
      }
   }
   if (level >= XkbKeyGroupWidth(xkb, kc, group)) {
      return 0;
   }
   KeySym sym = XkbKeySymEntry(xkb, kc, level, group);
   /* A Lock the key's type leaves alone still gives a letter's upper case. */
   if ((state & KEYBOARD_STATE_LOCK) != 0 && (typeMods & KEYBOARD_STATE_LOCK) == 0) {
      // For a letter, 'a' (0x61) becomes 'A' (0x41). A keysym that Shift already made upper case
      // differs from its lower form and is kept, and one without case converts to itself.
      KeySym lower, upper;
      XConvertCase(sym, &lower, &upper);
      sym = sym == lower ? upper : sym;
   }
   return (uint32_t)sym;
}

} // namespace


// Builds a complete new snapshot from the server, then publishes it. If any request or the
// allocation fails, the old snapshot is marked invalid instead of being left to describe a
// keyboard that may have changed.
bool
XKeymap_ReadHostKeys(Display *display)
{
   MXUser_CreateSingletonExclLock(&hostKeysLock, "xkeymapHostKeysLock", RANK_LEAF);
   // Allocated on the heap because the table is too large to put on a stack lightly, and zeroed so
   // that scan codes no key reaches read as "no keysym".
   HostKeys *fresh = (HostKeys *)calloc(1, sizeof *fresh);
   XkbDescPtr xkb =
      XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
   XkbStateRec st;
   if (fresh != nullptr && xkb != nullptr && xkb->map != nullptr &&
       XkbGetNames(display, XkbVirtualModNamesMask, xkb) == Success &&
       XkbGetState(display, XkbUseCoreKbd, &st) == Success) {
      HostModRoles roles = HostFindRoles(display, xkb);
      for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; kc++) {
         uint16_t scan = XKeymap_KeycodeToScancode(display, (uint32_t)kc);
         /* Of two key codes with one scan code, the first speaks for it. */
         if (scan == 0 || scan >= KEYBOARD_SCAN_UNSET || fresh->keysyms[scan][0] != 0) {
            continue;
         }
         uint32_t groups = (uint32_t)XkbKeyNumGroups(xkb, kc);
         fresh->groups = groups > fresh->groups ? groups : fresh->groups;
         // Every combination of group and level bits is worked out in advance, so readers need a
         // table lookup and no call to X.
         for (uint32_t state = 0; state < KEYBOARD_STATES; state++) {
            fresh->keysyms[scan][state] =
               HostKeysymOf(xkb, roles, kc, (int)(state >> KEYBOARD_STATE_GROUP_SHIFT), state);
         }
      }
      // Keeps group below groups for readers; a current group that no recorded key has is reported
      // as 0.
      fresh->group = (uint32_t)st.group < fresh->groups ? (uint32_t)st.group : 0;
      fresh->valid = true;
   }
   if (xkb != nullptr) {
      XkbFreeKeyboard(xkb, 0, True);
   }
   bool valid = fresh != nullptr && fresh->valid;
   // All X requests are finished by now, so a reader waits for no more than one structure copy.
   MXUser_AcquireExclLock(hostKeysLock);
   if (valid) {
      hostKeys = *fresh;
   } else {
      hostKeys.valid = false;
   }
   MXUser_ReleaseExclLock(hostKeysLock);
   free(fresh);
   return valid;
}


uint32_t
XKeymap_HostKeysym(uint16_t scanCode, uint32_t state)
{
   // These checks bound both array indexes; scan code 0 is refused because it stands for a key
   // without a mapping.
   if (scanCode == 0 || scanCode >= KEYBOARD_SCAN_UNSET || state >= KEYBOARD_STATES) {
      return 0;
   }
   MXUser_CreateSingletonExclLock(&hostKeysLock, "xkeymapHostKeysLock", RANK_LEAF);
   MXUser_AcquireExclLock(hostKeysLock);
   uint32_t keysym = hostKeys.valid ? hostKeys.keysyms[scanCode][state] : 0;
   MXUser_ReleaseExclLock(hostKeysLock);
   return keysym;
}


// Takes both values under one hold of the lock, so they come from the same keyboard read. Both
// pointers must be valid: they are written even when the result is false, and then with 0.
bool
XKeymap_HostGroups(uint32_t *group, uint32_t *groups)
{
   MXUser_CreateSingletonExclLock(&hostKeysLock, "xkeymapHostKeysLock", RANK_LEAF);
   MXUser_AcquireExclLock(hostKeysLock);
   bool valid = hostKeys.valid;
   *group = valid ? hostKeys.group : 0;
   *groups = valid ? hostKeys.groups : 0;
   MXUser_ReleaseExclLock(hostKeysLock);
   return valid;
}
