/*
 * Fuzz target for what the UI writes into the display component's
 * database and the glue parses: window-node keys and values, overlay
 * bitmap headers and hooked-key lists. The first byte picks the parser;
 * the rest is its input.
 *
 *    0  "rest\0value": a key below window/#n/ and its value, parsed into a
 *       definition twice; the change bit must not depend on the value.
 *    1  width, height, pitch, image size (4 x u32 LE) and PNG bytes: the raw
 *       check must hold exactly when pitch and size cover the rows; the
 *       PNG check must agree with the IHDR size.
 *    2  a key list: every record must name a usage and sane conditions.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzzSupport.h"
#include "keyboard.h"
#include "qelKeyBindingMgr.h"
#include "qelLock.h"
#include "qelMemMgr.h"
#include "qelVmdb.h"

namespace {

void
FreeDef(SWBWindow *def)
{
   free(const_cast<char *>(def->uiMachPort));
   def->uiMachPort = nullptr;
   QELVmdb_ResetWindowDef(def, def->id);
}


void
WindowKey(const uint8_t *data, size_t size)
{
   std::string all((const char *)data, size);
   size_t nul = all.find('\0');
   std::string rest = all.substr(0, nul);
   std::string value = nul == std::string::npos ? std::string() : all.substr(nul + 1);
   value = value.substr(0, strnlen(value.c_str(), value.size()));
   SWBWindow a, b;
   memset(&a, 0, sizeof a);
   memset(&b, 0, sizeof b);
   QELVmdb_ResetWindowDef(&a, 3);
   QELVmdb_ResetWindowDef(&b, 3);
   uint32_t bitA = SWBVmdb_ParseWindowKey(rest.c_str(), value.c_str(), &a);
   uint32_t bitB = SWBVmdb_ParseWindowKey(rest.c_str(), "0", &b);
   if (bitA != bitB) {
      nvlfuzz::Fail("the change bit depends on the value");
   }
   if (bitA == 0 && memcmp(&a, &b, sizeof a) != 0) {
      nvlfuzz::Fail("an unknown key changed the definition");
   }
   if ((bitA & 0x80000000u) && ((bitA >> 8) & 0xff) >= SWB_NUM_OVERLAYS) {
      nvlfuzz::Fail("overlay index out of range");
   }
   QELVmdb_NormalizeWindowDef(&a);
   if (a.destRect.left < 0 || a.destRect.top < 0) {
      nvlfuzz::Fail("normalised destination is negative");
   }
   FreeDef(&a);
   FreeDef(&b);
}


uint32_t
U32(const uint8_t *p)
{
   return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}


void
BitmapHeader(const uint8_t *data, size_t size)
{
   if (size < 16) {
      return;
   }
   uint32_t w = U32(data), h = U32(data + 4), pitch = U32(data + 8), imageSize = U32(data + 12);
   bool ok = SWBVmdb_CheckRawBitmap(w, h, pitch, imageSize);
   bool want = (unsigned __int128)pitch >= (unsigned __int128)w * 4 &&
               (unsigned __int128)imageSize >= (unsigned __int128)h * pitch;
   if (ok != want) {
      nvlfuzz::Fail("raw bitmap check");
   }
   const uint8_t *png = data + 16;
   size_t len = size - 16;
   if (SWBVmdb_CheckPngHeader(png, len, w, h)) {
      auto be32 = [](const uint8_t *p) {
         return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
      };
      if (len < 24 || memcmp(png + 12, "IHDR", 4) != 0 || be32(png + 16) != w ||
          be32(png + 20) != h) {
         nvlfuzz::Fail("PNG check accepted a header of another size");
      }
   }
}


void
KeyList(const uint8_t *data, size_t size)
{
   std::string list((const char *)data, strnlen((const char *)data, size));
   static QELInputMapping out[QEL_KEYHOOK_MAX_KEYS];
   uint32_t scans[QEL_KEYHOOK_MAX_KEYS], flags[QEL_KEYHOOK_MAX_KEYS];
   uint32_t n = QELKeyHook_ParseList(list.c_str(), out, QEL_KEYHOOK_MAX_KEYS, scans, flags);
   if (n > QEL_KEYHOOK_MAX_KEYS) {
      nvlfuzz::Fail("more records than room");
   }
   for (uint32_t i = 0; i < n; i++) {
      const uint8_t *b = reinterpret_cast<const uint8_t *>(&out[i]);
      if (b[0] != QEL_MAPPING_NOTIFY_UI || b[12] != 1) {
         nvlfuzz::Fail("hooked key record type or device");
      }
      for (int k = 1; k <= 4; k++) {
         if (!(b[k] & 0x80) && (b[k] < 1 || b[k] > 12)) {
            nvlfuzz::Fail("condition code out of range");
         }
      }
   }
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static bool ready = [] {
      QELLock_Init();
      QELMemMgr_Init();
      Keyboard_InitHIDUsageMap();
      return true;
   }();
   (void)ready;
   if (size == 0) {
      return 0;
   }
   switch (data[0] % 3) {
   case 0:
      WindowKey(data + 1, size - 1);
      break;
   case 1:
      BitmapHeader(data + 1, size - 1);
      break;
   default:
      KeyList(data + 1, size - 1);
      break;
   }
   return 0;
}
