/*
 * swbCursor.cpp --
 *
 *    The guest's mouse cursor: its shape as the VNC client decodes it,
 *    converted into 32-bit planes (or kept as 32-bit alpha), its size
 *    limits, and its state (visible, position, screen). Shape changes are
 *    announced through pending-event bit 12 so a batch of updates causes
 *    one notification; window compositing, the host cursor and the
 *    gaming mouse read the shape from here. Runs on the qel thread.
 */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "qel.h"
#include "qelGrab.h"
#include "qelInput.h"
#include "qelLock.h"
#include "qelMemMgr.h"
#include "raster.h"
#include "renderMain.h"
#include "swbInt.h"
#include "swbWinComp.h"
#include "util.h"
#include "vm_assert.h"

namespace {

// Used both as the handler's slot and, shifted into a mask, as the event to post, so the two
// cannot drift apart.
const uint32_t kPendingCursorBit = 12;

/* A buffer of the cursor's memory kind, replaced when too small. */
struct SWBCursorBuffer {
   uint8_t *data;
   uint32_t size;
};

struct {
   uint8_t poweredOn;
   SWBCursorState state;
   uint8_t defined;
   SWBCursorShape shape;
   SWBCursorBuffer conversion;
   uint32_t paletteStore[256];
   const uint32_t *palette;   /* paletteStore or null */
   // Nonzero means that savedMask and savedImage hold the raw planes of the current shape, so a
   // palette change can convert them again.
   uint8_t indexedPlanes;
   uint32_t savedMaskDepth;
   SWBCursorBuffer savedMask;
   uint32_t savedImageDepth;
   SWBCursorBuffer savedImage;
   // Fixed at power-on from the renderer's texture limit; applies to width and height separately.
   uint32_t maxSize;
} swbCursor;

// Grows but never shrinks: a buffer of 8192 bytes also serves a request for 4096. On failure the
// buffer ends up empty.
bool
SWBCursorReserve(SWBCursorBuffer *buf, uint32_t size)
{
   if (buf->data != nullptr && buf->size >= size) {
      return true;
   }
   // Freed before the new allocation, so the old contents are lost. Pointers into the buffer, such
   // as those in the shape, must be set again afterwards.
   QELMemMgr_Free(QELMemKind_SWBCursor, buf->data);
   // Asks for at least one byte, so that a null result can only mean failure.
   buf->data = (uint8_t *)QELMemMgr_TryAlloc(QELMemKind_SWBCursor, size == 0 ? 1 : size);
   buf->size = buf->data != nullptr ? size : 0;
   return buf->data != nullptr;
}

void
SWBCursorFreeBuffer(SWBCursorBuffer *buf)
{
   QELMemMgr_Free(QELMemKind_SWBCursor, buf->data);
   buf->data = nullptr;
   buf->size = 0;
}

void
SWBCursorPost(void)
{
   QEL_PostPendingEvents(1u << kPendingCursorBit);
}

/* A fresh shape of the given type with the cursor's hot spot and size. */
void
SWBCursorStartShape(SWBCursorShape *s, uint32_t type, const RasterCursor *c)
{
   memset(s, 0, sizeof *s);
   s->type = type;
   s->hotX = c->hotX;
   s->hotY = c->hotY;
   s->width = c->width;
   s->height = c->height;
}

bool
SWBCursorSizeValid(uint64_t len, uint32_t width, uint32_t height)
{
   // len is the total byte count of the pixel data. A size of zero in either direction fails as
   // well as one above the limit.
   uint32_t max = swbCursor.maxSize;
   if (width >= 1 && width <= max && height >= 1 && height <= max && len >= 1 &&
       len <= SWBCURSOR_MAX_IMAGE) {
      return true;
   }
   Log_Info("QEL SWBCursor: Invalid cursor size.\n");
   return false;
}

/* One plane of any depth into 32-bit pixels at dst (n bytes). */
bool
SWBCursorConvertPlane(const uint8_t *src, uint32_t depth, uint8_t *dst, uint32_t n)
{
   // The size comes from the stored shape, not from a parameter, so SWBCursorStartShape must have
   // run first.
   uint32_t w = swbCursor.shape.width, h = swbCursor.shape.height;
   if (depth == 32) {
      memcpy(dst, src, n);
      return true;
   }
   if (depth == 1) {
      RasterCursor_MaskToPixels(w, h, 32, src, dst, n);
      return true;
   }
   // 8-bit pixels count as palette indexes only once a palette is set.
   bool pseudo = depth == 8 && swbCursor.palette != nullptr;
   // 15-bit colour is stored in 16 bits per pixel; the other depths use their own value.
   int bpp = depth == 15 ? 16 : (int)depth;
   int pixelDepth = depth == 32 ? 24 : (int)depth;
   if (!Raster_IsValidPixelFormat(pixelDepth, bpp, pseudo)) {
      Log_Info("QEL SWBCursor: Failed to define cursor: Unreasonable mode (depth=%d, srcBPP=%d, "
               "pseudocolor=%d).\n", pixelDepth, bpp, pseudo);
      return false;
   }
   // The output rows are packed, so a cursor 32 pixels wide has a pitch of 128 bytes. The input
   // pitch is the size of a single row at its own depth.
   Raster_ConvertTo32(dst, w * 4, src, Raster_CalcImageSize(w, 1, depth), (int)depth, pseudo,
                      swbCursor.palette, 0, 0, 0, 0, w, h);
   return true;
}

/* Both planes into the conversion buffer; the shape header is set. */
bool
SWBCursorConvertPlanes(const uint8_t *mask, uint32_t maskDepth, const uint8_t *image,
                       uint32_t imageDepth)
{
   SWBCursorShape *s = &swbCursor.shape;
   // Bytes for one converted plane. A 32x32 cursor needs 4096, so the buffer holds 8192, with the
   // AND mask at 0 and the XOR image at 4096.
   uint32_t n = Raster_CalcImageSize(s->width, s->height, 32);
   VERIFY((uint64_t)n * 2 <= SWBCURSOR_MAX_IMAGE);
   if (!SWBCursorReserve(&swbCursor.conversion, n * 2)) {
      return false;
   }
   uint8_t *buf = swbCursor.conversion.data;
   // On failure the buffer may be partly written while the shape's pointers are not updated.
   // Callers must undefine the cursor then.
   if (!SWBCursorConvertPlane(mask, maskDepth, buf, n) ||
       !SWBCursorConvertPlane(image, imageDepth, buf + n, n)) {
      return false;
   }
   s->andDepth = 24;
   s->depth = 32;
   // The shape does not own its planes: they point into the conversion buffer and last until it is
   // refilled or freed.
   s->andMask = buf;
   s->xorImage = buf + n;
   s->alphaImage = nullptr;
   return true;
}

// Forgets the shape but keeps the buffers for the next one. Clearing indexedPlanes stops a later
// palette change from bringing the old cursor back.
void
SWBCursorClearShape(void)
{
   swbCursor.defined = 0;
   memset(&swbCursor.shape, 0, sizeof swbCursor.shape);
   swbCursor.indexedPlanes = 0;
}

/* Keeps the raw indexed planes for a later palette change. */
bool
SWBCursorSavePlanes(const RasterCursor *c, uint32_t maskSize, uint32_t imageSize)
{
   // Both buffers are secured before anything is copied, so the depths are recorded only for a
   // complete pair.
   if (!SWBCursorReserve(&swbCursor.savedMask, maskSize) ||
       !SWBCursorReserve(&swbCursor.savedImage, imageSize)) {
      return false;
   }
   memcpy(swbCursor.savedMask.data, c->andMask, maskSize);
   memcpy(swbCursor.savedImage.data, c->xorImage, imageSize);
   swbCursor.savedMaskDepth = c->andDepth;
   swbCursor.savedImageDepth = c->depth;
   return true;
}

// Handles both masked and mixed-depth cursors. The sizes are checked first, then the shape header
// is set, raw planes are kept if either is 8-bit, and both are converted to 32 bits. Any failure
// leaves the cursor undefined.
void
SWBCursorDefineMasked(const RasterCursor *c)
{
   uint32_t n = Raster_CalcImageSize(c->width, c->height, 32);
   // Two planes of n bytes must fit the image limit together, which is also what the VERIFY in
   // SWBCursorConvertPlanes relies on.
   if (n > SWBCURSOR_MAX_PLANE || !SWBCursorSizeValid((uint64_t)n * 2, c->width, c->height)) {
      Log_Info("QEL SWBCursor: Invalid color cursor size.\n");
      SWBCursor_Undefine();
      return;
   }
   uint32_t maskSize = Raster_CalcImageSize(c->width, c->height, c->andDepth);
   uint32_t imageSize = Raster_CalcImageSize(c->width, c->height, c->depth);
   // Neither source plane may be larger than its 32-bit form.
   if (maskSize > n || imageSize > n) {
      Log_Info("QEL SWBCursor: Invalid color cursor plane sizes.\n");
      SWBCursor_Undefine();
      return;
   }
   SWBCursorShape *s = &swbCursor.shape;
   // Must come before the conversion, which takes the width and height from this header.
   SWBCursorStartShape(s, RASTER_CURSOR_MASKED, c);
   swbCursor.indexedPlanes = 0;
   // Only 8-bit planes can depend on the palette, so other depths are not saved.
   if (c->andDepth == 8 || c->depth == 8) {
      if (!SWBCursorSavePlanes(c, maskSize, imageSize)) {
         Log_Info("QEL SWBCursor: Failed to convert color cursor planes.\n");
         SWBCursor_Undefine();
         return;
      }
      swbCursor.indexedPlanes = 1;
   }
   swbCursor.defined = 1;
   if (!SWBCursorConvertPlanes(c->andMask, c->andDepth, c->xorImage, c->depth)) {
      Log_Info("QEL SWBCursor: Failed to convert color cursor planes.\n");
      SWBCursor_Undefine();
   }
}

void
SWBCursorDefineAlpha(const RasterCursor *c)
{
   SWBCursorShape *s = &swbCursor.shape;
   uint32_t len = Raster_CalcImageSize(c->width, c->height, 32);
   if (!SWBCursorSizeValid(len, c->width, c->height)) {
      Log_Info("QEL SWBCursor: Invalid alpha cursor size.\n");
      SWBCursor_Undefine();
      return;
   }
   // Alpha and masked cursors share the conversion buffer, so a failure here also ends the
   // previous shape, whose pixels may be gone.
   if (!SWBCursorReserve(&swbCursor.conversion, len)) {
      SWBCursor_Undefine();
      return;
   }
   memcpy(swbCursor.conversion.data, c->alphaImage, len);
   SWBCursorStartShape(s, RASTER_CURSOR_ALPHA, c);
   s->alphaImage = swbCursor.conversion.data;
   swbCursor.defined = 1;
   // Alpha pixels do not use the palette, so SetPalette must not replace this shape with planes
   // saved from an earlier cursor.
   swbCursor.indexedPlanes = 0;
}

void
SWBCursorPendingHandler(bool svgaThread)
{
   SWBCursor_ProcessPending(svgaThread);
}


/* The host cursor follows the guest cursor under the input lock; the console manager hears after. */
void
SWBCursorTellHostCursor(bool shape)
{
   // A caller may already hold the input lock, so it is taken and released only if this thread
   // does not have it. In that case the lock is still held when the last notice goes out.
   bool took = !MXUser_IsCurThreadHoldingExclLock(qelLocks.qelInputLock);
   if (took) {
      MXUser_AcquireExclLock(qelLocks.qelInputLock);
   }
   if (swbUpcalls.updateCursorStateLocked != nullptr) {
      swbUpcalls.updateCursorStateLocked();
   }
   void (*tell)(void) = shape ? swbUpcalls.hostCursorShapeChanged
                              : swbUpcalls.hostCursorUpdateVisibility;
   if (tell != nullptr) {
      tell();
   }
   if (took) {
      MXUser_ReleaseExclLock(qelLocks.qelInputLock);
   }
   void (*notice)(void) = shape ? swbUpcalls.cursorDefined : swbUpcalls.cursorUpdated;
   if (notice != nullptr) {
      notice();
   }
}

} // namespace

void
SWBCursor_PowerOn(void)
{
   QEL_Log(1, "QEL SWBCursor: Powering on SWBCursor\n");
   memset(&swbCursor, 0, sizeof swbCursor);
   uint32_t max = RenderMain_GetMaxTextureSize();
   // A texture limit of 0, as when no renderer was found, makes every size invalid, so no cursor
   // can be defined.
   swbCursor.maxSize = max < SWBCURSOR_MAX_SIZE ? max : SWBCURSOR_MAX_SIZE;
   // The memset leaves 0 here, which would name a screen. IsVisible reads -1 as "not tied to a
   // screen".
   swbCursor.state.screenId = -1;
   swbCursor.poweredOn = 1;
   QEL_SetPendingEventHandler(kPendingCursorBit, SWBCursorPendingHandler);
}

void
SWBCursor_PowerOff(void)
{
   swbCursor.poweredOn = 0;
   QEL_SetPendingEventHandler(kPendingCursorBit, nullptr);
   SWBCursorFreeBuffer(&swbCursor.conversion);
   SWBCursorFreeBuffer(&swbCursor.savedMask);
   SWBCursorFreeBuffer(&swbCursor.savedImage);
   swbCursor.palette = nullptr;
   // The shape points into the buffers just freed, so it has to be cleared as well.
   SWBCursorClearShape();
}

// Copies the shape into the module's own buffers, so the caller keeps its planes. The change is
// posted, not announced at once, and ProcessPending tells the others later.
void
SWBCursor_Define(const SWBCursorShape *shape)
{
   if (swbCursor.defined && !RasterCursor_Differs(shape, &swbCursor.shape)) {
      QEL_Log(1, "QEL SWBCursor: Setting cursor to identical shape, skipping");
      return;
   }
   RasterCursor mixed;
   switch (shape->type) {
   case RASTER_CURSOR_MASKED:
      // Brings a plain masked shape into the mixed-depth form, so that one function can take in
      // both kinds.
      RasterCursor_ToMixedDepth(shape, &mixed);
      SWBCursorDefineMasked(&mixed);
      break;
   case RASTER_CURSOR_ALPHA:
      SWBCursorDefineAlpha(shape);
      break;
   case RASTER_CURSOR_MIXED_DEPTH:
      SWBCursorDefineMasked(shape);
      break;
   default:
      NOT_IMPLEMENTED();
   }
   // A failed define has already posted its event through SWBCursor_Undefine.
   if (swbCursor.defined) {
      SWBCursorShape *s = &swbCursor.shape;
      // Keeps the hot spot inside the image: with a width of 32, a hotX of 40 becomes 31. The size
      // checks ensure a width of at least 1, so the subtraction cannot wrap.
      if (s->hotX > s->width - 1) {
         s->hotX = s->width - 1;
      }
      if (s->hotY > s->height - 1) {
         s->hotY = s->height - 1;
      }
      SWBCursorPost();
   }
}

void
SWBCursor_Undefine(void)
{
   SWBCursorClearShape();
   SWBCursorPost();
}

/* The palette is copied: the caller's table may change after the call. */
void
SWBCursor_SetPalette(const uint32_t *palette)
{
   if (palette == nullptr) {
      swbCursor.palette = nullptr;
   } else {
      memcpy(swbCursor.paletteStore, palette, sizeof swbCursor.paletteStore);
      swbCursor.palette = swbCursor.paletteStore;
   }
   // The new palette is stored either way and used by the next 8-bit cursor. Only a current shape
   // with indexed planes needs converting now.
   if (!swbCursor.indexedPlanes) {
      return;
   }
   swbCursor.defined = 1;
   // Starts from the saved raw planes, because the converted pixels no longer hold palette
   // indexes. The shape header is still the one those planes were saved with.
   if (SWBCursorConvertPlanes(swbCursor.savedMask.data, swbCursor.savedMaskDepth,
                              swbCursor.savedImage.data, swbCursor.savedImageDepth)) {
      SWBCursorPost();
   } else {
      SWBCursor_Undefine();
   }
}

void
SWBCursor_SetState(const SWBCursorState *state)
{
   const SWBCursorState *cur = &swbCursor.state;
   // An unchanged state is dropped here, so repeated updates do not wake the listeners. Unlike a
   // shape change, a real change is told at once and not through the pending event.
   if (cur->visible == state->visible && cur->screenId == state->screenId &&
       cur->x == state->x && cur->y == state->y) {
      return;
   }
   swbCursor.state = *state;
   /* Under the input lock the gaming mouse and the host cursor re-read it; then the console manager is told. */
   SWBCursorTellHostCursor(false);
}

SWBCursorState
SWBCursor_GetState(void)
{
   return swbCursor.state;
}

bool
SWBCursor_IsDefined(void)
{
   return swbCursor.defined != 0;
}

// Null when no cursor is defined. The result points at live module data, which the next define,
// undefine or palette change alters, so do not keep it.
const SWBCursorShape *
SWBCursor_GetShape(void)
{
   return swbCursor.defined ? &swbCursor.shape : nullptr;
}

uint32_t
SWBCursor_GetMaxSize(void)
{
   return swbCursor.maxSize;
}

bool
SWBCursor_IsVisible(void)
{
   const SWBCursorState *st = &swbCursor.state;
   return swbCursor.defined && st->visible &&
          (swbCursor.shape.width != 0 || swbCursor.shape.height != 0) &&
          (st->screenId == -1 || SWBScreen_Lookup(st->screenId) != nullptr);
}

void
SWBCursor_ProcessPending(bool svgaThread)
{
   (void)svgaThread;
   // The QEL lock is taken first and the input lock inside it, by SWBCursorTellHostCursor.
   QELLock_Acquire();
   SWBWinComp_CursorChanged();
   /* Under the input lock the gaming mouse and the host cursor re-read it; then the console manager is told. */
   SWBCursorTellHostCursor(true);
   QELLock_Release();
}

// The ratio of a window's size in pixels to its source rectangle. 1600x1200 pixels showing 800x600
// gives 2.0 in both directions. No window, or an empty rectangle, gives 1.0, which also avoids
// dividing by zero.
void
SWBCursor_GetWindowScale(const SWBWindow *window, double *outX, double *outY)
{
   *outX = 1.0;
   *outY = 1.0;
   if (window == nullptr) {
      return;
   }
   Rect pixel;
   SWBWindow_GetPixelRect(window, &pixel);
   int32_t pw = SWBRectWidth(&pixel), ph = SWBRectHeight(&pixel);
   int32_t sw = SWBRectWidth(&window->srcRect), sh = SWBRectHeight(&window->srcRect);
   if (pw == 0 || ph == 0 || sw == 0 || sh == 0) {
      return;
   }
   *outX = (double)pw / sw;
   *outY = (double)ph / sh;
}

// Returns the input shape itself, with scaled left false, whenever scaling is unneeded, not
// allowed or fails. With scaled true the result is a separate cursor, so callers must look at the
// flag before they free anything.
const SWBCursorShape *
SWBCursor_Scale(const SWBCursorShape *shape, double sx, double sy, bool *scaled)
{
   *scaled = false;
   if (shape == nullptr) {
      return nullptr;
   }
   // isnormal turns away zero, infinities, NaN and subnormal values; the sign checks turn away
   // negative factors.
   if (!isnormal(sx) || !isnormal(sy) || sx <= 0 || sy <= 0 || (sx == 1.0 && sy == 1.0)) {
      return shape;
   }
   const QELConfigBlock *c = &qelGlobals.config;
   // Each direction is checked separately. Factors of 2.0 and 0.5 need both scaling up and scaling
   // down to be allowed.
   if (((sx > 1 || sy > 1) && !c->qel_allowCursorScaleUp) ||
       ((sx < 1 || sy < 1) && !c->qel_allowCursorScaleDown)) {
      return shape;
   }
   const SWBCursorShape *src = shape;
   bool converted = false;
   if (c->qel_convertANDXORCursor && shape->type == RASTER_CURSOR_MASKED) {
      // May return the shape unchanged if alpha cannot express it. The masked planes are then
      // scaled as they are.
      src = SWBCursor_ToAlpha(shape, &converted);
   }
   RasterCursor *result = RasterCursor_Scale(src, sx, sy);
   // Only the temporary alpha copy is freed; without a conversion src is the caller's own shape.
   if (converted) {
      RasterCursor_Free((RasterCursor *)src);
   }
   if (result == nullptr) {
      return shape;
   }
   *scaled = true;
   return result;
}

// Builds a new alpha cursor from a masked one. With converted true the caller owns the result and
// frees it with RasterCursor_Free, as SWBCursor_Scale does. Otherwise the input shape comes back.
const SWBCursorShape *
SWBCursor_ToAlpha(const SWBCursorShape *shape, bool *converted)
{
   *converted = false;
   // Only masked shapes with 32-bit colour qualify, because the loop below reads both planes as
   // 32-bit pixels.
   if (shape == nullptr || shape->type == RASTER_CURSOR_ALPHA ||
       shape->type != RASTER_CURSOR_MASKED || shape->depth != 32) {
      return shape;
   }
   uint32_t count = shape->width * shape->height;
   RasterCursor *out = (RasterCursor *)Util_SafeCalloc(1, sizeof *out);
   out->type = RASTER_CURSOR_ALPHA;
   out->hotX = shape->hotX;
   out->hotY = shape->hotY;
   out->width = shape->width;
   out->height = shape->height;
   out->alphaImage = (uint8_t *)Util_SafeMalloc(count == 0 ? 4 : (size_t)count * 4);
   const uint32_t *andPlane = (const uint32_t *)(const void *)shape->andMask;
   const uint32_t *xorPlane = (const uint32_t *)(const void *)shape->xorImage;
   uint32_t *dst = (uint32_t *)(void *)out->alphaImage;
   for (uint32_t i = 0; i < count; i++) {
      uint32_t a = andPlane[i] & 0xffffff, x = xorPlane[i] & 0xffffff;
      // The top byte is masked off first. AND ffffff with XOR 0 leaves the screen as it is, so the
      // pixel is fully transparent. AND 0 with XOR 112233 replaces it, giving opaque ff112233.
      if (a == 0xffffff && x == 0) {
         dst[i] = 0;
      } else if (a == 0) {
         dst[i] = x | 0xff000000u;
      } else {
         /* Inverting or partly masked: alpha cannot express it. */
         RasterCursor_Free(out);
         // One such pixel gives up the whole conversion. AND ffffff with XOR ffffff, for example,
         // inverts the screen below it.
         return shape;
      }
   }
   *converted = true;
   return out;
}
