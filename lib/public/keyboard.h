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

/* X key codes (callers hold "qelXlibLock"). */
typedef struct _XDisplay Display;

bool XKeymap_PowerOn(bool isXFree86, bool isLocal, Display *display);
uint16_t XKeymap_KeycodeToScancode(Display *display, uint32_t keycode);
int XKeymap_ScancodeToKeycode(Display *display, uint16_t scanCode);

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
