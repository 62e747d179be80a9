/*
 * qvncDecodeBackend.cpp --
 *
 *    Client-to-server messages. Each is built in its own malloc'ed buffer
 *    and handed to the Send callback; the client frees it once sent.
 *
 *    SetEncodings      0 type 2, 1 pad, 2 u16 count, 4 count x i32
 *    UpdateRequest     0 type 3, 1 incremental, 2 u16 x, 4 u16 y, 6 u16 w, 8 u16 h
 *    KeyEvent          0 type 4, 1 down, 2 pad[2], 4 u32 keysym
 *    PointerEvent      0 type 5, 1 button mask, 2 u16 x, 4 u16 y
 *    ClientCutText     0 type 6, 1 pad[3], 4 u32 length, 8 text
 *    Extension         0 byte 127, 1 sub-id, 2 u16 whole length, 4 body
 */
#include <stdlib.h>

#include "log.h"
#include "qvncDecodeInt.h"

/* The SetEncodings list, in the order the server is offered it. */
static const int32_t QVNCDecodeBaseEncodings[] = {
   QVNC_ENC_ROPFillRect,
   QVNC_ENC_PNGCursor,
   QVNC_ENC_DefineCursor,
   QVNC_ENC_Cursor,
   QVNC_ENC_CursorWithAlpha,
   QVNC_ENC_XCursor,
   QVNC_ENC_CursorState,
   QVNC_ENC_CursorPosition,
   QVNC_ENC_TypematicInfo,
   QVNC_ENC_LEDState,
   QVNC_ENC_ModeChange,
   QVNC_ENC_ServerPush2,
   QVNC_ENC_TopologyChange,
   QVNC_ENC_TightPNGRect,
   QVNC_ENC_TightQuality6,
   QVNC_ENC_DesktopSize,
   QVNC_ENC_JpegRect,
   QVNC_ENC_CopyRect,
   QVNC_ENC_UpdateCache,
   QVNC_ENC_ZlibRect,
   QVNC_ENC_RawRect,
   QVNC_ENC_NVLServerCaps,
   QVNC_ENC_NVLUnifiedCaps,
   QVNC_ENC_NVLFrameStamp,
   QVNC_ENC_TightDiffCompRect,
   QVNC_ENC_TightDeflateRect,
};

/* A zeroed extension message with its header filled in. */
static uint8_t *
QVNCDecodeNewNVLMessage(uint8_t subId, uint16_t length)
{
   uint8_t *m = static_cast<uint8_t *>(calloc(1, length));
   if (m != nullptr) {
      m[0] = 127;
      m[1] = subId;
      QVNCWr16(m + 2, length);
   }
   return m;
}

void
QVNCDecode_NoteInput(QVNCDecoder *d, int interactive)
{
   if (d->scheduler != nullptr) {
      QVNCDecodeScheduler_NoteActivity(d->scheduler, interactive);
   }
}

void
QVNCDecode_PollScheduler(QVNCDecoder *d)
{
   if (d->scheduler != nullptr) {
      QVNCDecodeScheduler_NotifyPoll(d->scheduler);
   }
}

void
QVNCDecode_DisableSchedulerAudio(QVNCDecoder *d)
{
   if (d->scheduler != nullptr) {
      QVNCDecodeScheduler_DisableAudio(d->scheduler);
   }
}

static bool
QVNCDecodeEncodingWanted(const QVNCDecoder *d, int32_t id)
{
   const QVNCDecoderConfig &c = d->settings.config;
   uint32_t row = QVNCUtil_EncodingRow(id);
   if (row < QVNC_ENCODING_ROWS && d->settings.encodingDisabled[row]) {
      return false;
   }
   if (c.optimizeForLocalHost && id != QVNC_ENC_RawRect && QVNCUtil_IsLossyEncoding(id)) {
      return false;
   }
   if (id == QVNC_ENC_ZlibRect && (!c.allowClientZlibRect || !d->zlibReady)) {
      return false;
   }
   if (id == QVNC_ENC_DefineCursor && c.softwareCursor) {
      return false;
   }
   if ((id == QVNC_ENC_ServerPush || id == QVNC_ENC_ServerPush2) &&
       (c.noServerPush || c.optimizeForLocalHost)) {
      return false;
   }
   if ((id == QVNC_ENC_CursorWithAlpha && !c.allowCursorWithAlpha) ||
       (id == QVNC_ENC_XCursor && !c.allowXCursor)) {
      return false;
   }
   return true;
}

QVNCResult
QVNCDecodeSendEncodings(QVNCDecoder *d)
{
   const uint32_t max = sizeof QVNCDecodeBaseEncodings / sizeof QVNCDecodeBaseEncodings[0];
   uint8_t *m = static_cast<uint8_t *>(calloc(1, 4 + 4 * max));
   if (m == nullptr) {
      Log_Info("QVNCDecodeBackend: failed to allocate memory for encodings\n");
      return QVNC_OUT_OF_MEMORY;
   }
   uint32_t count = 0;
   for (int32_t id : QVNCDecodeBaseEncodings) {
      if (QVNCDecodeEncodingWanted(d, id)) {
         QVNCWr32(m + 4 + 4 * count, (uint32_t)id);
         count++;
      }
   }
   m[0] = 2;
   QVNCWr16(m + 2, count);
   QVNCDecodeSend(d, m, 4 + 4 * count);
   return QVNC_SUCCESS;
}

QVNCResult
QVNCDecodeSendUpdateRequest(QVNCDecoder *d, bool incremental)
{
   uint8_t *m = static_cast<uint8_t *>(calloc(1, 10));
   if (m == nullptr) {
      Log_Info("QVNCDecodeBackend: failed to allocate memory for update request\n");
      return QVNC_OUT_OF_MEMORY;
   }
   m[0] = 3;
   m[1] = incremental ? 1 : 0;
   QVNCWr16(m + 6, d->framebufferTarget.width);
   QVNCWr16(m + 8, d->framebufferTarget.height);
   QVNCDecodeSend(d, m, 10);
   return QVNC_SUCCESS;
}

QVNCResult
QVNCDecodeSendUpdateAck(QVNCDecoder *d, double seconds)
{
   uint8_t *m = QVNCDecodeNewNVLMessage(4, 8);
   if (m == nullptr) {
      Log_Info("QVNCDecodeBackend: failed to allocate memory for ack\n");
      return QVNC_OUT_OF_MEMORY;
   }
   double units = seconds * 10000.0;
   QVNCWr16(m + 6, units <= 0 ? 0 : units >= 65535 ? 65535 : (uint32_t)units);
   QVNCDecodeSend(d, m, 8);
   return QVNC_SUCCESS;
}

QVNCResult
QVNCDecodeSendUnifiedCap(QVNCDecoder *d, uint32_t id, uint64_t value)
{
   uint8_t *m = QVNCDecodeNewNVLMessage(17, 16);
   if (m == nullptr) {
      Log_Info("QVNCDecodeBackend: failed to allocate memory for event\n");
      return QVNC_OUT_OF_MEMORY;
   }
   QVNCWr32(m + 4, id);
   QVNCWr64(m + 8, value);
   QVNCDecodeSend(d, m, 16);
   return QVNC_SUCCESS;
}

QVNCResult
QVNCDecodeSendPing(QVNCDecoder *d, uint8_t kind, uint32_t value)
{
   uint8_t *m = QVNCDecodeNewNVLMessage(200, 9);
   if (m == nullptr) {
      Log_Info("QVNCDecodeBackend: failed to allocate memory for NVLPing\n");
      return QVNC_OUT_OF_MEMORY;
   }
   m[4] = kind;
   QVNCWr32(m + 5, value);
   QVNCDecodeSend(d, m, 9);
   return QVNC_SUCCESS;
}

QVNCResult
QVNCDecodeSendClientCaps(QVNCDecoder *d, uint32_t caps)
{
   uint8_t *m = QVNCDecodeNewNVLMessage(3, 8);
   if (m == nullptr) {
      Log_Info("QVNCDecodeBackend: failed to allocate memory for event\n");
      return QVNC_OUT_OF_MEMORY;
   }
   QVNCWr32(m + 4, caps);
   QVNCDecodeSend(d, m, 8);
   return QVNC_SUCCESS;
}

QVNCResult
QVNCDecodeSendUpdateCacheInfo(QVNCDecoder *d)
{
   uint8_t *m = QVNCDecodeNewNVLMessage(11, 14);
   if (m == nullptr) {
      Log_Info("QVNCDecodeBackend: failed to allocate memory for event\n");
      return QVNC_OUT_OF_MEMORY;
   }
   QVNCWr32(m + 4, 0x1F6);
   QVNCWr16(m + 8, d->maxEntries);
   QVNCWr32(m + 10, d->settings.config.updateCacheSizeKB);
   QVNCDecodeSend(d, m, 14);
   return QVNC_SUCCESS;
}

/*
 * The keysym a press sends: the keymap's in the state the keys sent so
 * far give (Shift or AltGr held, the Lock states).
 */
static uint32_t
QVNCDecodeKeysymFor(const QVNCDecoder *d, uint16_t scanCode)
{
   if (d->settings.keysymLookup == nullptr) {
      return 0;
   }
   uint32_t state = (d->leftShiftDown || d->rightShiftDown ? QVNC_KEY_SHIFT : 0) |
                    (d->level3Held != 0 ? QVNC_KEY_LEVEL3 : 0) |
                    ((d->locks & QVNC_LED_CAPS) != 0 ? QVNC_KEY_LOCK : 0) |
                    ((d->locks & QVNC_LED_NUM) != 0 ? QVNC_KEY_NUMLOCK : 0) |
                    d->group << QVNC_KEY_GROUP_SHIFT;
   return d->settings.keysymLookup(d->settings.keymap, scanCode, state);
}

/* The light a lock key's keysym toggles, 0 for other keys. */
static uint32_t
QVNCDecodeLockOf(uint32_t keysym)
{
   switch (keysym) {
   case 0xffe5:
      return QVNC_LED_CAPS; /* Caps_Lock */
   case 0xff7f:
      return QVNC_LED_NUM; /* Num_Lock */
   case 0xff14:
      return QVNC_LED_SCROLL; /* Scroll_Lock */
   default:
      return 0;
   }
}

static bool
QVNCDecodeIsLevel3(uint32_t keysym)
{
   return keysym == 0xfe03; /* ISO_Level3_Shift, the AltGr of most layouts */
}

/* The group after a press of a group key's keysym (the others leave it). */
static uint32_t
QVNCDecodeGroupAfter(uint32_t keysym, uint32_t group, uint32_t groups)
{
   if (groups == 0) {
      return group;
   }
   switch (keysym) {
   case 0xfe08: /* ISO_Next_Group */
      return (group + 1) % groups;
   case 0xfe0a: /* ISO_Prev_Group */
      return (group + groups - 1) % groups;
   case 0xfe0c: /* ISO_First_Group */
      return 0;
   case 0xfe0e: /* ISO_Last_Group */
      return groups - 1;
   default:
      return group;
   }
}

static void
QVNCDecodeTellLocks(QVNCDecoder *d)
{
   if (d->callbacks.ledState != nullptr) {
      d->callbacks.ledState(d->userData, d->locks);
   }
}

void
QVNCDecode_SetLocks(QVNCDecoder *d, uint32_t leds)
{
   if (d->useNVLKeyEvent) {
      return;
   }
   d->locks = leds & (QVNC_LED_SCROLL | QVNC_LED_NUM | QVNC_LED_CAPS);
   QVNCDecodeTellLocks(d);
}

void
QVNCDecode_SetGroup(QVNCDecoder *d, uint32_t group, uint32_t groups)
{
   if (d->useNVLKeyEvent) {
      return;
   }
   d->groups = groups < 4 ? groups : 4;
   d->group = group < d->groups ? group : 0;
}

static QVNCResult
QVNCDecodeSendKeysym(QVNCDecoder *d, uint32_t keysym, bool down)
{
   uint8_t *m = static_cast<uint8_t *>(calloc(1, 8));
   if (m == nullptr) {
      Log_Info("QVNCDecodeBackend: failed to allocate memory for key event\n");
      return QVNC_OUT_OF_MEMORY;
   }
   m[0] = 4;
   m[1] = down ? 1 : 0;
   QVNCWr32(m + 4, keysym);
   QVNCDecodeSend(d, m, 8);
   return QVNC_SUCCESS;
}

QVNCResult
QVNCDecode_SendKeyEvent(QVNCDecoder *d, uint16_t scanCode, bool down)
{
   QVNCDecode_NoteInput(d, 1);
   if (scanCode == 0x2a) {
      d->leftShiftDown = down;
   } else if (scanCode == 0x36) {
      d->rightShiftDown = down;
   }
   if (d->useNVLKeyEvent) {
      uint8_t *m = QVNCDecodeNewNVLMessage(0, 8);
      if (m == nullptr) {
         Log_Info("QVNCDecodeBackend: failed to allocate memory for vnc key event\n");
         return QVNC_OUT_OF_MEMORY;
      }
      QVNCWr16(m + 4, scanCode);
      m[6] = down ? 1 : 0;
      QVNCDecodeSend(d, m, 8);
      return QVNC_SUCCESS;
   }
   if (scanCode == 0 || scanCode >= QVNC_KEY_SCAN_CODES) {
      return QVNC_SUCCESS;
   }
   /*
    * A server holds a key down by its keysym: the release repeats what the
    * press sent, and a repeated press (typematic) sends it again.
    */
   uint32_t *held = &d->keysymDown[scanCode];
   uint32_t keysym = *held;
   if (down && keysym == 0) {
      keysym = QVNCDecodeKeysymFor(d, scanCode);
   }
   if (keysym == 0) {
      return QVNC_SUCCESS;   /* no keysym, or the release of a key never sent down */
   }
   QVNCResult r = QVNCDecodeSendKeysym(d, keysym, down);
   if (r != QVNC_SUCCESS) {
      return r;
   }
   bool first = down && *held == 0;
   if (first && QVNCDecodeLockOf(keysym) != 0) {
      d->locks ^= QVNCDecodeLockOf(keysym); /* the server's lock toggles on the press */
      QVNCDecodeTellLocks(d);
   }
   if (first) {
      d->group = QVNCDecodeGroupAfter(keysym, d->group, d->groups);
   }
   if (QVNCDecodeIsLevel3(keysym) && first) {
      d->level3Held++;
   } else if (QVNCDecodeIsLevel3(keysym) && !down && d->level3Held > 0) {
      d->level3Held--;
   }
   *held = down ? keysym : 0;
   return QVNC_SUCCESS;
}

void
QVNCDecode_ReleaseKeys(QVNCDecoder *d)
{
   for (uint32_t scan = 1; scan < QVNC_KEY_SCAN_CODES; scan++) {
      if (d->keysymDown[scan] != 0 &&
          QVNCDecodeSendKeysym(d, d->keysymDown[scan], false) == QVNC_SUCCESS) {
         d->keysymDown[scan] = 0;
      }
   }
   d->leftShiftDown = false;
   d->rightShiftDown = false;
   d->level3Held = 0;
}

/* An absolute coordinate scaled to 0..65535 over the framebuffer extent. */
static uint32_t
QVNCDecodeScaleAxis(int32_t v, uint32_t extent)
{
   if (extent == 0) {
      return 0;
   }
   if (v < 0) {
      return 0x7fff / extent;
   }
   uint64_t c = (uint32_t)v < extent - 1 ? (uint32_t)v : extent - 1;
   return (uint32_t)((c * 0xffff + 0x7fff) / extent);
}

QVNCResult
QVNCDecode_SendPointerEvent(QVNCDecoder *d, const QVNCPointerEvent *e)
{
   QVNCDecode_NoteInput(d, (e->buttons != 0 || e->wheel != 0 || e->hWheel != 0) ? 1 : 0);
   if (d->useNVLPointerEvent2) {
      uint8_t *m = QVNCDecodeNewNVLMessage(2, 19);
      if (m == nullptr) {
         Log_Info("QVNCDecodeBackend: failed to allocate memory for vnc pointer event\n");
         return QVNC_OUT_OF_MEMORY;
      }
      m[4] = e->absolute ? 1 : 0;
      QVNCWr32(m + 5, (uint32_t)e->x);
      QVNCWr32(m + 9, (uint32_t)e->y);
      QVNCWr32(m + 13, e->buttons);
      m[17] = (uint8_t)e->wheel;
      m[18] = (uint8_t)e->hWheel;
      QVNCDecodeSend(d, m, 19);
      return QVNC_SUCCESS;
   }
   if (d->useNVLPointerEvent) {
      uint8_t *m = QVNCDecodeNewNVLMessage(1, 24);
      if (m == nullptr) {
         Log_Info("QVNCDecodeBackend: failed to allocate memory for vnc pointer event\n");
         return QVNC_OUT_OF_MEMORY;
      }
      if (e->absolute) {
         QVNCWr32(m + 4, QVNCDecodeScaleAxis(e->x, d->framebufferTarget.width));
         QVNCWr32(m + 8, QVNCDecodeScaleAxis(e->y, d->framebufferTarget.height));
         QVNCWr32(m + 12, 1);
         QVNCWr32(m + 16, (uint32_t)-1);
      } else {
         QVNCWr32(m + 12, (uint32_t)e->x);
         QVNCWr32(m + 16, (uint32_t)-e->y);
      }
      QVNCWr16(m + 20, (uint32_t)(int32_t)-e->wheel);
      uint32_t flags = ((e->buttons & 0x1) ? 0x1 : 0) | ((e->buttons & 0x4) ? 0x2 : 0) |
                       ((e->buttons & 0x2) ? 0x4 : 0);
      QVNCWr16(m + 22, flags);
      QVNCDecodeSend(d, m, 24);
      return QVNC_SUCCESS;
   }
   if (!e->absolute) {
      return QVNC_SUCCESS;   /* plain RFB has no relative motion */
   }
   uint8_t *m = static_cast<uint8_t *>(calloc(1, 6));
   if (m == nullptr) {
      Log_Info("QVNCDecodeBackend: failed to allocate memory for pointer event\n");
      return QVNC_OUT_OF_MEMORY;
   }
   uint8_t mask = ((e->buttons & 0x1) ? 0x1 : 0) | ((e->buttons & 0x2) ? 0x4 : 0) |
                  ((e->buttons & 0x4) ? 0x2 : 0) | (e->wheel > 0 ? 0x8 : 0) |
                  (e->wheel < 0 ? 0x10 : 0);
   m[0] = 5;
   m[1] = mask;
   QVNCWr16(m + 2, (uint32_t)e->x);
   QVNCWr16(m + 4, (uint32_t)e->y);
   QVNCDecodeSend(d, m, 6);
   return QVNC_SUCCESS;
}

static QVNCResult
QVNCDecodeSendGrabEvent(QVNCDecoder *d, uint32_t x, uint32_t y, uint16_t flags,
                        const char *failure)
{
   QVNCDecode_NoteInput(d, 0);
   if (!d->useNVLPointerEvent) {
      return QVNC_SUCCESS;
   }
   uint8_t *m = QVNCDecodeNewNVLMessage(1, 24);
   if (m == nullptr) {
      Log_Info("%s", failure);
      return QVNC_OUT_OF_MEMORY;
   }
   QVNCWr32(m + 4, x);
   QVNCWr32(m + 8, y);
   QVNCWr16(m + 22, flags);
   QVNCDecodeSend(d, m, 24);
   return QVNC_SUCCESS;
}

QVNCResult
QVNCDecode_SendGrab(QVNCDecoder *d, uint32_t x, uint32_t y)
{
   return QVNCDecodeSendGrabEvent(d, x, y, 0x0010,
                                  "QVNCDecodeBackend: failed to allocate memory for grab event\n");
}

QVNCResult
QVNCDecode_SendUngrab(QVNCDecoder *d)
{
   return QVNCDecodeSendGrabEvent(d, 0xFFFFFF9Cu, 0xFFFFFF9Cu, 0x0020,
                                  "QVNCDecodeBackend: failed to allocate memory for ungrab event\n");
}

QVNCResult
QVNCDecode_SendSelection(QVNCDecoder *d, const uint8_t *text, uint32_t length)
{
   QVNCDecode_NoteInput(d, 0);
   if (!d->settings.config.allowSendSelection || length == 0) {
      return QVNC_SUCCESS;
   }
   uint8_t *m = length > UINT32_MAX - 8 ? nullptr
                                         : static_cast<uint8_t *>(calloc(1, (size_t)length + 8));
   if (m == nullptr) {
      Log_Info("QVNCDecodeBackend: failed to allocate memory for selection buffer\n");
      return QVNC_OUT_OF_MEMORY;
   }
   m[0] = 6;
   if (QVNCDecodeServerIsOwn(d)) {
      memcpy(m + 8, text, length);
   } else {
      length = QVNCDecodeUtf8ToLatin1(text, length, m + 8);
   }
   QVNCWr32(m + 4, length);
   QVNCDecodeSend(d, m, length + 8);
   return QVNC_SUCCESS;
}

bool
QVNCDecodeServerIsOwn(const QVNCDecoder *d)
{
   /*
    * An adopted connection alone says nothing: a foreign server can be
    * handed over too, with the product's input messages switched off.
    */
   return d->useNVLKeyEvent || d->serverCaps != 0 || d->unifiedCapsSeen;
}

uint32_t
QVNCDecodeUtf8ToLatin1(const uint8_t *in, uint32_t n, uint8_t *out)
{
   uint32_t o = 0;
   for (uint32_t i = 0; i < n;) {
      uint8_t c = in[i];
      uint32_t len = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3
                               : (c & 0xf8) == 0xf0 ? 4 : 0;
      uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1f : len == 3 ? c & 0x0f : c & 0x07;
      bool whole = len != 0 && len <= n - i;
      for (uint32_t k = 1; whole && k < len; k++) {
         whole = (in[i + k] & 0xc0) == 0x80;
         cp = cp << 6 | (in[i + k] & 0x3f);
      }
      /* A broken sequence is one unknown character; its first byte is skipped. */
      out[o++] = whole && cp <= 0xff && (len == 1 || cp >= 0x80) ? (uint8_t)cp : '?';
      i += whole ? len : 1;
   }
   return o;
}

uint32_t
QVNCDecodeLatin1ToUtf8(const uint8_t *in, uint32_t n, uint8_t *out)
{
   uint32_t o = 0;
   for (uint32_t i = 0; i < n; i++) {
      if (in[i] < 0x80) {
         out[o++] = in[i];
      } else {
         out[o++] = (uint8_t)(0xc0 | in[i] >> 6);
         out[o++] = (uint8_t)(0x80 | (in[i] & 0x3f));
      }
   }
   return o;
}

/* right - left (or bottom - top) as a size: 0 when not positive, clamped on overflow. */
static uint64_t
QVNCDecodeExtent(int32_t lo, int32_t hi, uint64_t limit)
{
   int64_t diff = (int64_t)hi - lo;
   if (diff <= 0) {
      return 0;
   }
   return (uint64_t)diff > limit ? limit : (uint64_t)diff;
}

static QVNCResult
QVNCDecodeSendMultimon(QVNCDecoder *d, uint32_t count, const Rect *rects)
{
   if (d->multimonSupported) {
      uint64_t length = 6 + 20ull * count;
      uint8_t *m = length > 0xffff ? nullptr : QVNCDecodeNewNVLMessage(10, (uint16_t)length);
      if (m == nullptr) {
         Log_Info("QVNCDecodeBackend: failed to allocate memory for multimon request\n");
         return QVNC_OUT_OF_MEMORY;
      }
      QVNCWr16(m + 4, count);
      for (uint32_t i = 0; i < count; i++) {
         uint8_t *e = m + 6 + 20 * i;
         QVNCWr32(e, (uint32_t)rects[i].left);
         QVNCWr32(e + 4, (uint32_t)rects[i].top);
         QVNCWr32(e + 8, (uint32_t)QVNCDecodeExtent(rects[i].left, rects[i].right, 0x7fffffff));
         QVNCWr32(e + 12, (uint32_t)QVNCDecodeExtent(rects[i].top, rects[i].bottom, 0x7fffffff));
      }
      QVNCDecodeSend(d, m, (uint32_t)length);
      return QVNC_SUCCESS;
   }
   if (d->resolutionRequestSupported && count == 1) {
      uint8_t *m = QVNCDecodeNewNVLMessage(5, 8);
      if (m == nullptr) {
         Log_Info("QVNCDecodeBackend: failed to allocate memory for resolution request\n");
         return QVNC_OUT_OF_MEMORY;
      }
      QVNCWr16(m + 4, (uint32_t)QVNCDecodeExtent(rects[0].left, rects[0].right, 0xffff));
      QVNCWr16(m + 6, (uint32_t)QVNCDecodeExtent(rects[0].top, rects[0].bottom, 0xffff));
      QVNCDecodeSend(d, m, 8);
   }
   return QVNC_SUCCESS;
}

QVNCResult
QVNCDecode_RequestMultimon(QVNCDecoder *d, uint32_t count, const Rect *rects)
{
   QVNCDecode_NoteInput(d, 0);
   if (!d->multimonSupported && !d->resolutionRequestSupported) {
      Rect *copy = count ? static_cast<Rect *>(malloc(sizeof(Rect) * count)) : nullptr;
      if (count != 0 && copy == nullptr) {
         Log_Info("QVNCDecodeBackend: failed to allocate memory for multimon request\n");
         return QVNC_OUT_OF_MEMORY;
      }
      if (count != 0) {
         memcpy(copy, rects, sizeof(Rect) * count);
      }
      free(d->pendingMultimon.rects);
      d->pendingMultimon.rects = copy;
      d->pendingMultimon.count = count;
      d->havePendingMultimon = true;
      return QVNC_SUCCESS;
   }
   return QVNCDecodeSendMultimon(d, count, rects);
}

void
QVNCDecodeSendPendingMultimon(QVNCDecoder *d)
{
   if (!d->havePendingMultimon) {
      return;
   }
   if (d->multimonSupported || d->resolutionRequestSupported) {
      QVNCDecodeSendMultimon(d, d->pendingMultimon.count, d->pendingMultimon.rects);
   }
   /* Offered once, then dropped whether or not it could go out. */
   free(d->pendingMultimon.rects);
   d->pendingMultimon.rects = nullptr;
   d->pendingMultimon.count = 0;
   d->havePendingMultimon = false;
}
