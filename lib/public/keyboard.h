/*
 * keyboard.h --
 *
 *    Translations between PC scan codes and the other key vocabularies:
 *    USB HID usages (and ASCII typed as HID key strokes), VNC keysyms and
 *    the X key codes of the host keyboard.
 *
 *    A scan code is 1..511: set-1 make codes, plus 0x100 for E0-prefixed
 *    keys (0x100 itself is Pause). 0 means no key. A HID usage code holds
 *    the usage page in its low 16 bits and the usage in its high 16 bits.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KEYBOARD_SCAN_UNSET 0x1ff

/* HID. */
void Keyboard_InitHIDUsageMap(void);
void Keyboard_InitAsciiMap(void);
uint16_t Keyboard_HIDUsageToScancode(uint32_t usageCode);
uint32_t Keyboard_ScancodeToHIDUsage(uint16_t scanCode);
bool Keyboard_AsciiToHIDUsage(uint8_t ch, uint32_t *usageOut, bool *shiftOut);

/* VNC keysyms. */
typedef struct VNCKeymapRow {
   uint32_t keysym;
   uint16_t scanCode;
} VNCKeymapRow;

typedef struct VNCKeymap {
   VNCKeymapRow *keysymToScan;        /* sorted by keysym */
   uint32_t keysymToScanLen;
   VNCKeymapRow *baseScanToKeysym;    /* sorted by scan code */
   uint32_t baseScanToKeysymLen;
   VNCKeymapRow *shiftScanToKeysym;   /* sorted by scan code */
   uint32_t shiftScanToKeysymLen;
} VNCKeymap;

VNCKeymap *VNCKeymap_Create(void);
/*
 * A dictionary file of keysym = scan code rows (integers, 0x hex or 0
 * octal). A value with VNC_KEYMAP_FILE_SHIFT added names the keysym the
 * key gives with Shift; the others give the key's keysym without it.
 */
#define VNC_KEYMAP_FILE_SHIFT 0x10000u
VNCKeymap *VNCKeymap_CreateFromFile(const char *path);
void VNCKeymap_Destroy(VNCKeymap *map);
uint16_t VNCKeymap_KeysymToScancode(const VNCKeymap *map, uint32_t keysym);
uint32_t VNCKeymap_ScancodeToKeysym(const VNCKeymap *map, uint16_t scanCode, bool shift);

/*
 * The state a key's keysym depends on: Shift held, Caps Lock on, the
 * third level (AltGr) held, Num Lock on.
 */
#define KEYBOARD_STATE_SHIFT 0x1u
#define KEYBOARD_STATE_LOCK 0x2u
#define KEYBOARD_STATE_LEVEL3 0x4u
#define KEYBOARD_STATE_NUMLOCK 0x8u
/* The keyboard group (layout), 0 to 3, in the bits above them. */
#define KEYBOARD_STATE_GROUP_SHIFT 4
#define KEYBOARD_STATE_GROUP(g) ((uint32_t)(g) << KEYBOARD_STATE_GROUP_SHIFT)
#define KEYBOARD_GROUPS 4u
#define KEYBOARD_STATES 64u

/*
 * A map's keysym in a state: the shifted row with Shift, then Caps Lock
 * on letters (Shift with Lock gives the lower case) and Num Lock on the
 * keypad (Shift with Num Lock gives the cursor keys). Such a map has no
 * third level and no groups. 0 when the map has no row for the key.
 */
uint32_t VNCKeymap_KeysymInState(const VNCKeymap *map, uint16_t scanCode, uint32_t state);
/* The locks of a state applied to a keysym of a table's base or shifted row. */
uint32_t VNCKeymap_ApplyLocks(uint32_t keysym, uint32_t state);

/* X key codes (callers hold "qelXlibLock"). */
typedef struct _XDisplay Display;

bool XKeymap_PowerOn(bool isXFree86, bool isLocal, Display *display);
uint16_t XKeymap_KeycodeToScancode(Display *display, uint32_t keycode);
int XKeymap_ScancodeToKeycode(Display *display, uint16_t scanCode);

/*
 * The host keyboard's own keysyms by scan code, read from the X server's
 * keyboard description in its current group (at each grab, before the
 * modifier map is emptied). False when the server gave no description;
 * the keys then have no host keysyms.
 */
bool XKeymap_ReadHostKeys(Display *display);
/* The keysym the host's key gives in a state; 0 when it gives none. Any thread. */
uint32_t XKeymap_HostKeysym(uint16_t scanCode, uint32_t state);
/* The host's group when its keys were read and how many it has; false without host keys. */
bool XKeymap_HostGroups(uint32_t *group, uint32_t *groups);

/*
 * The layout detectors over a host keymap: keysyms holds perKeycode
 * keysyms for each key code from minKeycode to maxKeycode. Returns a
 * static layout name ("us104", "de101", ...) or null.
 */
const char *XKeymap_DetectLayout(const uint32_t *keysyms, int perKeycode,
                                 int minKeycode, int maxKeycode);

/* Whether the _XKB_RULES_NAMES property value names the evdev rules. */
bool XKeymap_RulesNamesAreEvdev(const char *data, size_t len);

/* The fixed key-code tables, 256 entries each. */
const uint16_t *XKeymap_XkbTable(void);
const uint16_t *XKeymap_EvdevTable(void);
/* Which table power-on chose (null while the keysym tables are used). */
const uint16_t *XKeymap_CurrentKeycodeMap(void);

#ifdef __cplusplus
}
#endif
