/*
 * Fuzz target for the key tables read from outside: the keyboard-rules
 * property an X server hands over, and per-layout keysym table files.
 * The first byte picks which; a loaded table must stay sorted and answer
 * lookups of every row it holds.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <initializer_list>

#include "keyboard.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size == 0) {
      return 0;
   }
   const char *bytes = (const char *)data + 1;
   size_t len = size - 1;
   if ((data[0] & 1) == 0) {
      (void)XKeymap_RulesNamesAreEvdev(bytes, len);
      return 0;
   }
   char path[] = "/tmp/keymapFuzzXXXXXX";
   int fd = mkstemp(path);
   if (fd < 0) {
      return 0;
   }
   bool written = write(fd, bytes, len) == (ssize_t)len;
   close(fd);
   VNCKeymap *map = written ? VNCKeymap_CreateFromFile(path) : nullptr;
   unlink(path);
   if (map == nullptr) {
      return 0;
   }
   for (uint32_t i = 1; i < map->keysymToScanLen; i++) {
      if (map->keysymToScan[i - 1].keysym > map->keysymToScan[i].keysym) {
         abort();
      }
   }
   for (uint32_t i = 0; i < map->keysymToScanLen; i++) {
      uint16_t scan = VNCKeymap_KeysymToScancode(map, map->keysymToScan[i].keysym);
      /* Duplicate keysyms may answer any of their rows; a unique one its own. */
      bool dup = (i > 0 && map->keysymToScan[i - 1].keysym == map->keysymToScan[i].keysym) ||
                 (i + 1 < map->keysymToScanLen &&
                  map->keysymToScan[i + 1].keysym == map->keysymToScan[i].keysym);
      if (!dup && scan != map->keysymToScan[i].scanCode) {
         abort();
      }
   }
   /* The scan-code tables: strictly ascending, so each key answers one keysym. */
   for (const VNCKeymapRow *t : {map->baseScanToKeysym, map->shiftScanToKeysym}) {
      uint32_t n = t == map->baseScanToKeysym ? map->baseScanToKeysymLen : map->shiftScanToKeysymLen;
      for (uint32_t i = 1; i < n; i++) {
         if (t[i - 1].scanCode >= t[i].scanCode) {
            abort();
         }
      }
   }
   /* Every key the file names answers in every state (a Shift row made from its letter too). */
   for (uint32_t i = 0; i < map->baseScanToKeysymLen; i++) {
      for (uint32_t state = 0; state < KEYBOARD_STATES; state++) {
         if (VNCKeymap_KeysymInState(map, map->baseScanToKeysym[i].scanCode, state) == 0) {
            abort();
         }
      }
   }
   (void)VNCKeymap_ScancodeToKeysym(map, 0x1e, true);
   VNCKeymap_Destroy(map);
   return 0;
}
