/*
 * winBSOD.cpp --
 *
 *    Stop-screen detector. When the guest halts on a full-screen text
 *    error screen (white on dark blue, 640 x 480, an 80-column grid of
 *    8 x 13 cells), the text is recognised cell by cell from a checksum
 *    of its one-bit image and logged, each line once, because the guest
 *    may be restarted before anybody reads the screen.
 */
#include "winBSOD.h"

#include <string.h>
#include <zlib.h>

#include "log.h"
#include "poll.h"
#include "qel.h"
#include "qelFrame.h"
#include "qelLock.h"
#include "qelMemMgr.h"
#include "raster.h"
#include "rect.h"
#include "region.h"
#include "renderOps.h"
#include "swb.h"
#include "swbInt.h"

namespace {

constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 480;
// One bit per pixel makes a bitmap byte exactly one cell wide, so a text column is also the byte
// offset within a bitmap line.
constexpr uint32_t kBitsPitch = kWidth / 8;
constexpr uint32_t kBitmapBytes = kBitsPitch * kHeight;   /* 38,400 */
constexpr uint32_t kRows = 33;
constexpr uint32_t kCols = 80;
constexpr uint32_t kRowPitch = 14;
constexpr uint32_t kCellHeight = 13;
constexpr uint32_t kCellWidth = 8;
constexpr uint32_t kForeground = 0xFFFFFF;
constexpr uint32_t kBackground = 0x000082;

struct Glyph {
   uint32_t crc;
   char ch;
};

/* Scanned in this order; the first match wins. */
const Glyph kGlyphs[] = {
   { 0x0F744682, 0x20 }, { 0x3FCBF596, 0x65 }, { 0xEFAD4922, 0x6F }, { 0xC9F583EE, 0x72 },
   { 0x5032A3C8, 0x74 }, { 0xB7B8DD02, 0x73 }, { 0xF62ECF4A, 0x61 }, { 0x34BFBFC6, 0x6E },
   { 0x5689347E, 0x69 }, { 0x1DFA2842, 0x64 }, { 0xB00846B5, 0x70 }, { 0xA78389AE, 0x6D },
   { 0x747F4B0E, 0x63 }, { 0xFDCA240E, 0x75 }, { 0xE0B42DD3, 0x68 }, { 0x405F6925, 0x6C },
   { 0xC35FB827, 0x79 }, { 0x978477E7, 0x66 }, { 0x4EC09119, 0x77 }, { 0x2D0E19B3, 0x30 },
   { 0xEA2D8087, 0x2C }, { 0x8052143B, 0x2E }, { 0xE9D0A9B4, 0x67 }, { 0xBBBF0360, 0x62 },
   { 0x72B9BE42, 0x53 }, { 0xF1BAD798, 0x49 }, { 0xF9E99487, 0x76 }, { 0x5B902303, 0x78 },
   { 0xF015B65A, 0x41 }, { 0x2CC7D047, 0x42 }, { 0x126AD603, 0x43 }, { 0x5171C44E, 0x6B },
   { 0xAE5B245E, 0x46 }, { 0x1F9C976C, 0x32 }, { 0xC13465B2, 0x38 }, { 0xE928C4C4, 0x3A },
   { 0xB943074C, 0x44 }, { 0x4B582513, 0x4F }, { 0xCE108DD7, 0x2A }, { 0x8FB23B7A, 0x45 },
   { 0x11A6FBFB, 0x50 }, { 0xF478C511, 0x36 }, { 0x8E25421F, 0x31 }, { 0x1050C5BF, 0x39 },
   { 0x2E3F8090, 0x37 }, { 0x625B7327, 0x57 }, { 0xC6102346, 0x4D }, { 0x063B0C95, 0x33 },
   { 0xF2D26856, 0x34 }, { 0x333CB6CA, 0x54 }, { 0x07F8C645, 0x35 }, { 0xE9B80254, 0x27 },
   { 0x62874421, 0x28 }, { 0x32317A40, 0x29 }, { 0x8DE0ADC5, 0x40 }, { 0x596F7813, 0x60 },
   { 0x7729FE5A, 0x2B }, { 0x1625931D, 0x3B }, { 0x3D365D88, 0x4B }, { 0xEB2B8AEB, 0x5B },
   { 0x7B8CCC7F, 0x7B }, { 0xA565DD2C, 0x26 }, { 0xAB723A84, 0x56 }, { 0x3E0A4EE8, 0x21 },
   { 0x51C17B33, 0x22 }, { 0xC875397D, 0x51 }, { 0xB06394A3, 0x71 }, { 0xD9ACCDA9, 0x3C },
   { 0x14493468, 0x4C }, { 0x72A75D69, 0x5C }, { 0x7EE08F99, 0x7C }, { 0xA9A9540D, 0x47 },
   { 0x5CEB1D7D, 0x52 }, { 0xB323EDF4, 0x2D }, { 0x8786A991, 0x3D }, { 0x49EF9A8A, 0x23 },
   { 0x8838F58A, 0x5D }, { 0x88C70758, 0x7D }, { 0xD08BCDBA, 0x48 }, { 0xECCDCD8F, 0x58 },
   { 0x35FDFD34, 0x7A }, { 0x76973F74, 0x3E }, { 0xC6F6230E, 0x4E }, { 0xA4945456, 0x5E },
   { 0x17230949, 0x7E }, { 0x70BFD0C8, 0x59 }, { 0x6D18A06E, 0x24 }, { 0x4CB9FA6E, 0x2F },
   { 0xEAE3D116, 0x3F }, { 0xB1EC726F, 0x5F }, { 0xA0C84F7E, 0x4A }, { 0xE3BCBB44, 0x5A },
   { 0xE7D5A858, 0x6A }, { 0xF8B52056, 0x25 }, { 0x89095C27, 0x55 },
};
static_assert(sizeof kGlyphs / sizeof kGlyphs[0] == 95, "95 glyphs");

struct WinBSODState {
   bool enabled;
   bool requireVGA;
   int32_t screenCount;
   uint32_t state;   /* 0 idle, 1 candidate, 2 reading */
   uint32_t retries;
   int32_t watchedScreen;
   uint8_t *bitmap;
   // Damage gathered but not yet converted to bits, and below it damage not yet read as text. Both
   // outlive frames that end early, so no change is lost.
   Rect convertRect;
   Rect textRect;
   uint32_t probeX, probeY;
   char (*text)[kCols + 1];
   // Bit j stands for text row j. A changed row holds text not logged yet; a touched row has been
   // written to, or logged because it follows a logged row.
   uint64_t changedRows;
   uint64_t touchedRows;
   // pending: a new letter has been seen since watching began. armed: a tick has passed since the
   // last new letter. flushed: the one flush of this watch is done, and later ticks leave the log
   // alone.
   bool pending, armed, flushed, timerScheduled;
};

WinBSODState bsod;

const Rect kEmpty = { 0, 0, 0, 0 };


// An empty accumulator is replaced, not united, so { 0, 0, 0, 0 } cannot stretch the result to the
// origin.
void
AddRect(Rect *acc, const Rect *r)
{
   if (Rect_IsEmpty(r)) {
      return;
   }
   if (Rect_IsEmpty(acc)) {
      *acc = *r;
   } else {
      Rect_Union(acc, r);
   }
}


void
ResetText(void)
{
   if (bsod.text != NULL) {
      for (uint32_t j = 0; j < kRows; j++) {
         memset(bsod.text[j], ' ', kCols);
         bsod.text[j][kCols] = '\0';
      }
   }
   bsod.changedRows = 0;
   bsod.touchedRows = 0;
}


void
LogRow(uint32_t j)
{
   Log_Info("WinBSOD: (%2d) '%s'\n", (int)j, bsod.text[j]);
}


// Logs the changed rows, and after a logged row also the rows below it that were never touched,
// which keeps blank lines in the output. Each such row counts as logged in turn: with row 2 the
// only one ever touched, rows 2 to 32 are printed.
void
Flush(void)
{
   uint64_t logged = 0;
   for (uint32_t j = 0; j < kRows; j++) {
      uint64_t bit = 1ull << j;
      if (bsod.changedRows & bit) {
         LogRow(j);
         bsod.changedRows &= ~bit;
         logged |= bit;
      } else if (j >= 1 && (logged & (bit >> 1)) && !(bsod.touchedRows & bit)) {
         bsod.touchedRows |= bit;
         LogRow(j);
         bsod.changedRows &= ~bit;
         logged |= bit;
      }
   }
   bsod.flushed = true;
   bsod.timerScheduled = false;
   Poll_RemoveCallback(POLL_CS_MAIN, 0x23, WinBSOD_FlushTimer, NULL, PollEventRealTime);
}


// Flushes first, because ResetText wipes the rows. Callers check that the state is not 0.
void
StopWatching(void)
{
   if (bsod.pending && !bsod.flushed) {
      Flush();
   }
   bsod.pending = bsod.armed = bsod.flushed = false;
   if (bsod.timerScheduled) {
      /* Nothing is left to flush once watching stops. */
      Poll_RemoveCallback(POLL_CS_MAIN, 0x23, WinBSOD_FlushTimer, NULL, PollEventRealTime);
      bsod.timerScheduled = false;
   }
   QELMemMgr_Free(QELMemKind_WinBSOD, bsod.bitmap);
   bsod.bitmap = NULL;
   ResetText();
   bsod.state = 0;
   SWBSetFrameWatching(QEL_FRAME_WATCH_STOP_SCREEN, false);
}


// Expects state 0: the bitmap pointer is overwritten, so a watch still running must be stopped
// first or its bitmap leaks.
void
StartWatching(int32_t screenId)
{
   bsod.bitmap = (uint8_t *)QELMemMgr_Calloc(QELMemKind_WinBSOD, 1, kBitmapBytes);
   bsod.convertRect = kEmpty;
   bsod.textRect = kEmpty;
   bsod.probeX = bsod.probeY = 0;
   bsod.state = 1;
   bsod.retries = 4;
   bsod.watchedScreen = screenId;
   ResetText();
   SWBSetFrameWatching(QEL_FRAME_WATCH_STOP_SCREEN, true);
}


bool
IsTextColour(const uint8_t *base, uint32_t pitch, uint32_t x, uint32_t y)
{
   uint32_t v;
   // memcpy reads the pixel without asking for alignment, and the mask drops the top byte, so
   // 0xFF000082 counts as background.
   memcpy(&v, base + (size_t)y * pitch + (size_t)x * 4, 4);
   v &= 0xFFFFFF;
   return v == kForeground || v == kBackground;
}


/* The cell's 13 bytes, each pixel row with its bit order reversed. */
uint32_t
CellChecksum(uint32_t row, uint32_t col)
{
   uint8_t bytes[kCellHeight];
   for (uint32_t r = 0; r < kCellHeight; r++) {
      uint8_t b = bsod.bitmap[(size_t)(row * kRowPitch + r) * kBitsPitch + col];
      // Reverses the eight bits without a loop: the first products spread copies, the masks pick
      // each bit once, and the last product gathers them in bits 16 to 23. 0x01 becomes 0x80.
      b = (uint8_t)(((b * 0x0802u & 0x22110u) | (b * 0x8020u & 0x88440u)) * 0x10101u >> 16);
      bytes[r] = b;
   }
   return (uint32_t)crc32(crc32(0L, Z_NULL, 0), bytes, kCellHeight);
}


bool
LookupGlyph(uint32_t crc, char *out)
{
   for (const Glyph &g : kGlyphs) {
      if (g.crc == crc) {
         *out = g.ch;
         return true;
      }
   }
   return false;
}


// Reads the cells under textRect from the bitmap and updates the stored text. An unlogged row is
// logged before a character in it is replaced, so its text is not lost from the log.
void
Recognise(void)
{
   bool sawLetters = false;
   uint64_t logged = 0;
   const Rect &t = bsod.textRect;

   for (uint32_t j = 0; j < kRows; j++) {
      Rect band = { 0, (int32_t)(j * kRowPitch), (int32_t)kWidth,
                    (int32_t)(j * kRowPitch + kCellHeight) };
      Rect hit;
      if (Rect_Intersect(&hit, &band, &t)) {
         uint32_t first = (uint32_t)hit.left / kCellWidth;
         // The right edge is exclusive, hence the minus one: a hit from 10 to 17 covers columns 1
         // and 2.
         uint32_t last = ((uint32_t)hit.right - 1) / kCellWidth;
         for (uint32_t c = first; c <= last && c < kCols; c++) {
            char ch;
            // An unknown checksum keeps the old character, so a cell that cannot be read does not
            // erase known text.
            if (!LookupGlyph(CellChecksum(j, c), &ch) || ch == bsod.text[j][c]) {
               continue;
            }
            uint64_t bit = 1ull << j;
            // Only a letter starts the flush timer; digits, punctuation and blanks update the text
            // without it.
            if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) {
               sawLetters = true;
            }
            bsod.touchedRows |= bit;
            char old = bsod.text[j][c];
            if (old != ' ' && ch == ' ') {
               // Blanking a row logs it once: the first cell blanked prints the whole row and
               // clears the bit, and the remaining cells find it clear.
               if (bsod.changedRows & bit) {
                  LogRow(j);
                  bsod.changedRows &= ~bit;
                  logged |= bit;
               }
            } else if (old != ' ') {
               // One character replaces another: the row must be printed before the store below,
               // while it still holds the old text.
               LogRow(j);
               bsod.changedRows |= bit;
               logged |= bit;
            } else {
               bsod.changedRows |= bit;
            }
            bsod.text[j][c] = ch;
         }
      }
      uint64_t bit = 1ull << j;
      if (j >= 1 && (logged & (bit >> 1)) && !(bsod.touchedRows & bit)) {
         bsod.touchedRows |= bit;
         LogRow(j);
         bsod.changedRows &= ~bit;
         logged |= bit;
      }
   }

   if (sawLetters) {
      bsod.pending = true;
      if (!bsod.timerScheduled) {
         bsod.timerScheduled = true;
         Poll_AddCallback(POLL_CS_MAIN, 0x23, WinBSOD_FlushTimer, NULL, PollEventRealTime,
                          1000000, NULL);
      }
      // New letters disarm the timer, so the flush waits for two further ticks while the guest is
      // still drawing.
      bsod.armed = false;
   }
}


/* A rejected screen: back to waiting for a whole frame, or give up. */
void
Reject(void)
{
   // Counts 4 down to 0 and stops on the fifth rejection. convertRect and textRect are kept, so
   // the next attempt covers the same area again.
   if (bsod.retries > 0) {
      bsod.state = 1;
      bsod.retries--;
   } else {
      StopWatching();
   }
}

} // namespace


void
WinBSOD_PowerOn(void)
{
   bsod.text = (char(*)[kCols + 1])QELMemMgr_Alloc(QELMemKind_WinBSOD, kRows * (kCols + 1));
   ResetText();
   bsod.state = 0;
   bsod.armed = bsod.flushed = bsod.timerScheduled = false;
   bsod.pending = false;
   bsod.screenCount = 0;
   // Only 1 switches detection on; an unset value of -1 leaves it off. Both options must be set
   // before the loop below, whose events use them.
   bsod.enabled = qelGlobals.config.qel_winbsod_enableWinBSODDetection == 1;
   bsod.requireVGA = qelGlobals.config.qel_winbsod_requireVGA;
   SWBScreen_SetListener(SWB_SCREEN_LISTENER_STOP_SCREEN, WinBSOD_OnScreenEvent);
   uint32_t iter;
   SWBScreen_IterInit(&iter);
   for (const SWBScreen *s = SWBScreen_IterNext(&iter); s != NULL; s = SWBScreen_IterNext(&iter)) {
      // Screens that already exist are reported as added: of the bits in 5, 0x1 makes the handler
      // count them.
      WinBSOD_OnScreenEvent(s, 5);
   }
}


void
WinBSOD_PowerOff(void)
{
   uint32_t iter;
   SWBScreen_IterInit(&iter);
   for (const SWBScreen *s = SWBScreen_IterNext(&iter); s != NULL; s = SWBScreen_IterNext(&iter)) {
      WinBSOD_OnScreenEvent(s, 6);
   }
   SWBScreen_SetListener(SWB_SCREEN_LISTENER_STOP_SCREEN, NULL);
   if (bsod.pending && !bsod.flushed) {
      Flush();
   }
   if (bsod.state != 0) {
      StopWatching();
   }
   if (bsod.timerScheduled) {
      Poll_RemoveCallback(POLL_CS_MAIN, 0x23, WinBSOD_FlushTimer, NULL, PollEventRealTime);
      bsod.timerScheduled = false;
   }
   // Freed last, since flushing and stopping still read and write the rows.
   QELMemMgr_Free(QELMemKind_WinBSOD, bsod.text);
   bsod.text = NULL;
}


// Watching needs exactly one screen, 640 x 480, with its flag 0x1 set if VGA is required. In the
// event flags, 0x1 counts a screen in, 0x2 counts one out, and 0x8 alone checks the screen again
// without changing the count.
void
WinBSOD_OnScreenEvent(const SWBScreen *screen, uint32_t flags)
{
   if (!bsod.enabled || (flags & 0xb) == 0) {
      return;
   }
   if (flags & 0x1) {
      // The count rises even when a second screen ends the watch, so a later removal can bring it
      // back to 1.
      if (bsod.screenCount++ > 0) {
         if (bsod.state != 0) {
            StopWatching();
         }
         return;
      }
   } else {
      if (flags & 0x2) {
         bsod.screenCount--;
      }
      if (bsod.screenCount != 1) {
         if (bsod.state != 0) {
            StopWatching();
         }
         return;
      }
   }

   const SWBScreen *candidate = screen;
   if (flags & 0x2) {
      /* The destroyed screen cannot be watched: look at the one that is left. */
      uint32_t iter;
      SWBScreen_IterInit(&iter);
      candidate = NULL;
      for (const SWBScreen *s = SWBScreen_IterNext(&iter); s != NULL; s = SWBScreen_IterNext(&iter)) {
         if (s->id != screen->id) {
            candidate = s;
         }
      }
      if (candidate == NULL) {
         if (bsod.state != 0) {
            StopWatching();
         }
         return;
      }
   }
   if (candidate->width == (int32_t)kWidth && candidate->height == (int32_t)kHeight &&
       (!bsod.requireVGA || (candidate->flags & 0x1))) {
      // The same screen still fits: restarting would throw away its text and bitmap.
      if (bsod.state != 0 && bsod.watchedScreen == (int32_t)candidate->id) {
         return;
      }
      if (bsod.state != 0) {
         StopWatching();
      }
      StartWatching((int32_t)candidate->id);
   } else if (bsod.state != 0) {
      StopWatching();
   }
}


void
WinBSOD_CheckScreen(uint32_t screenId)
{
   if (bsod.state == 0 || (int32_t)screenId != bsod.watchedScreen) {
      return;
   }
   Rect damage;
   // Damage is recorded before the early returns, so a frame that cannot be read yet is covered by
   // a later one.
   Region_GetBoundingBox(SWBScreenComp_GetFrameDamage(screenId), &damage);
   AddRect(&bsod.convertRect, &damage);
   AddRect(&bsod.textRect, &damage);
   int32_t sid = SWBScreenComp_GetScreenSurface(screenId);
   if (sid < 0) {
      return;
   }
   if (bsod.state == 1) {
      // Reading starts with a frame whose damage reaches the right and bottom edges; the left and
      // top edges are not tested.
      if (damage.right < (int32_t)kWidth || damage.bottom < (int32_t)kHeight) {
         return;
      }
      bsod.state = 2;
   }

   RenderOpsImageId id = { (uint32_t)sid, 0, 0 };
   RenderOpsMappedImage mapped;
   memset(&mapped, 0, sizeof mapped);
   const uint8_t *base = (const uint8_t *)QELRenderOps_MapSurfaceImage(&id, RENDEROPS_MAP_READ, &mapped);
   if (base == NULL) {
      return;
   }
   uint32_t pitch = mapped.info.rowPitch;
   // Two pixels are tested before the costlier conversion: the one that failed it last, at first
   // (0, 0), and the bottom right corner.
   if (!IsTextColour(base, pitch, bsod.probeX, bsod.probeY) ||
       !IsTextColour(base, pitch, kWidth - 1, kHeight - 1)) {
      QELRenderOps_UnmapSurfaceImage(&mapped);
      Reject();
      return;
   }
   Rect screenRect = { 0, 0, (int32_t)kWidth, (int32_t)kHeight };
   Rect conv;
   if (Rect_Intersect(&conv, &bsod.convertRect, &screenRect)) {
      uint32_t pixel, x, y;
      if (!Raster_PixelsToBits(base, pitch, 4, bsod.bitmap, kBitsPitch, (uint32_t)conv.left,
                               (uint32_t)conv.top, (uint32_t)(conv.right - conv.left),
                               (uint32_t)(conv.bottom - conv.top), kForeground, kBackground,
                               &pixel, &x, &y)) {
         // The offending pixel becomes the next probe, so a screen that keeps it is turned away
         // without converting.
         bsod.probeX = x;
         bsod.probeY = y;
         QELRenderOps_UnmapSurfaceImage(&mapped);
         Reject();
         return;
      }
   }
   QELRenderOps_UnmapSurfaceImage(&mapped);
   bsod.convertRect = kEmpty;

   if (bsod.state == 2 && !Rect_IsEmpty(&bsod.textRect)) {
      Recognise();
      bsod.textRect = kEmpty;
   }
}


// The first tick arms and the next one flushes, unless new letters disarmed it in between. The
// lock is released on either path.
void
WinBSOD_FlushTimer(void *clientData)
{
   (void)clientData;
   QELLock_Acquire();
   if (!bsod.armed) {
      bsod.armed = true;
   } else if (bsod.pending && !bsod.flushed) {
      Flush();
   }
   QELLock_Release();
}


uint32_t
WinBSOD_GetState(void)
{
   return bsod.state;
}


// Points into the live buffer: the text changes with later frames, and the pointer is no longer
// valid after power-off. Null for a row of 33 or more, or while powered off.
const char *
WinBSOD_GetRow(uint32_t row)
{
   return bsod.text != NULL && row < kRows ? bsod.text[row] : NULL;
}
