/*
 * qvncUtil.cpp --
 *
 *    Encoding table, message names and pixel-format helpers of the VNC
 *    client. Pure lookups; any thread.
 */
#include <arpa/inet.h>
#include <string.h>

#include "log.h"
#include "qvncUtil.h"
#include "raster.h"
#include "rasterCursor.h"
#include "vm_assert.h"

/* Row indices in table order, to number the rows and count them. */
enum {
#define QVNC_ENCODING_ROW(name, id, text) QVNCUtilRow_##name,
#include "qvncEncodings.def"
   QVNCUtilRowCount
};
static_assert(QVNCUtilRowCount == QVNC_ENCODING_ROWS, "the table has 41 rows");

const QVNCEncodingRow QVNCEncodingTable[QVNC_ENCODING_ROWS] = {
#define QVNC_ENCODING_ROW(name, id, text) {QVNC_ENC_##name, QVNCUtilRow_##name, text},
#include "qvncEncodings.def"
};

static const struct {
   int32_t id;
   const char *name;
} QVNCUtilOtherNames[] = {
#define QVNC_ENCODING_NAMED(name, id, text) {QVNC_ENC_##name, text},
#include "qvncEncodings.def"
};

static const char QVNCUtilUnknown[] = "[UNKNOWN]";

const QVNCEncodingRow *
QVNCUtil_EncodingByRow(uint32_t row)
{
   return row < QVNC_ENCODING_ROWS ? &QVNCEncodingTable[row] : nullptr;
}

uint32_t
QVNCUtil_EncodingRow(int32_t id)
{
   for (uint32_t i = 0; i < QVNC_ENCODING_ROWS; i++) {
      if (QVNCEncodingTable[i].id == id) {
         return i;
      }
   }
   return QVNC_ENCODING_ROWS;
}

const char *
QVNCUtil_EncodingName(int32_t id)
{
   uint32_t row = QVNCUtil_EncodingRow(id);
   if (row < QVNC_ENCODING_ROWS) {
      return QVNCEncodingTable[row].name;
   }
   for (const auto &o : QVNCUtilOtherNames) {
      if (o.id == id) {
         return o.name;
      }
   }
   return QVNCUtilUnknown;
}

bool
QVNCUtil_IsLossyEncoding(int32_t id)
{
   switch (id) {
   case QVNC_ENC_RawRect:
   case QVNC_ENC_RRERect:
   case QVNC_ENC_CoRRERect:
   case QVNC_ENC_HextileRect:
   case QVNC_ENC_ZlibRect:
   case QVNC_ENC_TightRect:
   case QVNC_ENC_ZlibHexRect:
   case QVNC_ENC_TRLERect:
   case QVNC_ENC_ZRLERect:
   case QVNC_ENC_ZYWRLERect:
   case QVNC_ENC_JpegRect:
   case QVNC_ENC_H264Rect:
   case QVNC_ENC_H264MP4Rect:
   case QVNC_ENC_H264YUV444Rect:
      return true;
   default:
      return false;
   }
}

bool
QVNCUtil_IsNVLEncoding(int32_t id)
{
   switch (id) {
   case QVNC_ENC_ROPFillRect:
   case QVNC_ENC_JpegRect:
   case QVNC_ENC_H264Rect:
   case QVNC_ENC_TightPNGBase64Rect:
   case QVNC_ENC_H264MP4Rect:
   case QVNC_ENC_DefineCursor:
   case QVNC_ENC_CursorState:
   case QVNC_ENC_CursorPosition:
   case QVNC_ENC_TypematicInfo:
   case QVNC_ENC_LEDState:
   case QVNC_ENC_ModeChange:
   case QVNC_ENC_ServerPush:
   case QVNC_ENC_NVLServerCaps:
   case QVNC_ENC_NVLFrameStamp:
   case QVNC_ENC_TopologyChange:
   case QVNC_ENC_NVLUnifiedCaps:
      return true;
   default:
      return false;
   }
}

bool
QVNCUtil_IsNVLCursorEncoding(int32_t id)
{
   return id == QVNC_ENC_DefineCursor || id == QVNC_ENC_CursorState ||
          id == QVNC_ENC_CursorPosition;
}

const char *
QVNCUtil_ClientMessageName(uint32_t type)
{
   static const char *const names[] = {"SetPixelFormat", "FixColorMapEntries", "SetEncodings",
                                       "UpdateRequest", "KeyEvent", "PointerEvent",
                                       "ClientCutText"};
   if (type < 7) {
      return names[type];
   }
   return type == 127 ? "NVLCliMessage" : QVNCUtilUnknown;
}

const char *
QVNCUtil_ServerMessageName(uint32_t type)
{
   static const char *const names[] = {"FramebufferUpdate", "SetColorMapEntries", "RingBell",
                                       "ServerCutText"};
   static_assert(sizeof names / sizeof names[0] == QVNC_SRV_ServerCutText + 1);
   if (type <= QVNC_SRV_ServerCutText) {
      return names[type];
   }
   return type == QVNC_SRV_NVLSrvMessage ? "NVLSrvMessage" : QVNCUtilUnknown;
}

const char *
QVNCUtil_NVLClientMessageName(uint32_t subId)
{
   static const char *const names[] = {
      "NVLKeyEventID", "NVLPointerEventID", "NVLPointerEvent2ID", "NVLClientCapsID",
      "NVLUpdateAckID", "NVLRequestResolutionID", "NVLKeyEvent2ID", "NVLAudioAckID",
      nullptr, "NVLCursorCacheFromClientID", "NVLRequestMultimonID",
      "NVLUpdateCacheInfoID", "NVLSessionCloseRequestFromClientID", "NVLTouchEventID",
      "NVLKeyboardLocalesID", "NVLRequestStreamStateID", "NVLKeyboardLEDStateID",
      "VNCNVLUnifiedCapsFromClientID",
   };
   subId &= 0xff;
   if (subId < sizeof names / sizeof names[0] && names[subId] != nullptr) {
      return names[subId];
   }
   return QVNCUtilUnknown;
}

const char *
QVNCUtil_NVLServerMessageName(uint32_t subId)
{
   static const char *const names[] = {
      "NVLServerCapsID", "NVLMouseModeID", nullptr, "NVLAudioDataID", "NVLHeartbeatID",
      "NVLCursorCacheFromServerID", nullptr, "NVLSessionCloseNotificationFromServerID",
      "NVLAudioMixerID", "NVLIncrementalAudioDataID", "NVLUnifiedCapsFromServerID",
   };
   subId &= 0xff;
   if (subId < sizeof names / sizeof names[0] && names[subId] != nullptr) {
      return names[subId];
   }
   return QVNCUtilUnknown;
}

void
QVNCUtil_DumpPixelFormat(const QVNCPixelFormat *pf)
{
   if (pf == nullptr) {
      Log_Info("QVNCUtil: pixelFormat=(null)\n");
      return;
   }
   Log_Info("QVNCUtil: pixelFormat: bpp=%d, depth=%d, bigEndian=%d, trueColor=%d\n",
            pf->bitsPerPixel, pf->depth, pf->bigEndian, pf->trueColour);
   Log_Info("QVNCUtil: pixelFormat: redMax=%d, greenMax=%d, blueMax=%d\n", pf->redMax,
            pf->greenMax, pf->blueMax);
   Log_Info("QVNCUtil: pixelFormat: redShift=%d, greenShift=%d, blueShift=%d\n",
            pf->redShift, pf->greenShift, pf->blueShift);
}

bool
QVNCUtil_IsSupportedPixelFormat(const QVNCPixelFormat *pf)
{
   /* Servers send any non-zero byte for true colour (x11vnc sends 255). */
   bool tc = pf->trueColour != 0;
   if (pf->bitsPerPixel == 8) {
      if (!tc) {
         return pf->depth == 8;
      }
      return (pf->depth == 8 && pf->redShift == 0 && pf->greenShift == 3 &&
              pf->blueShift == 6) ||
             (pf->depth == 6 && pf->redShift == 4 && pf->greenShift == 2 &&
              pf->blueShift == 0);
   }
   switch (pf->depth) {
   case 15:
   case 16:
      return pf->bitsPerPixel == 16 && tc;
   case 24:
      return (pf->bitsPerPixel == 24 || pf->bitsPerPixel == 32) && tc;
   case 32:
      return pf->bitsPerPixel == 32 && tc;
   default:
      return false;
   }
}

bool
QVNCUtil_PixelFormatToFramebufferFormat(const QVNCPixelFormat *pf,
                                        QVNCFramebufferFormat *format)
{
   if (pf == nullptr || format == nullptr || pf->bigEndian != 0) {
      return false;
   }
   if (pf->trueColour != 0) {
      format->kind = QVNC_FORMAT_TRUECOLOUR;
      /* A shift of 32 or more would be undefined; no mask survives it. */
      auto mask = [](uint16_t wireMax, uint8_t shift) -> uint32_t {
         return shift < 32 ? (uint32_t)ntohs(wireMax) << shift : 0;
      };
      format->redMask = mask(pf->redMax, pf->redShift);
      format->greenMask = mask(pf->greenMax, pf->greenShift);
      format->blueMask = mask(pf->blueMax, pf->blueShift);
   } else {
      if (pf->depth != 8) {
         return false;
      }
      format->kind = QVNC_FORMAT_INDEXED;
      format->redMask = format->greenMask = format->blueMask = 255;
   }
   format->bitsPerPixel = pf->bitsPerPixel;
   format->depth = pf->depth;
   return true;
}

bool
QVNCUtil_FramebufferFormatToPixelFormat(const QVNCFramebufferFormat *format,
                                        QVNCPixelFormat *pf)
{
   static const struct {
      uint32_t depth;
      uint16_t max[3];
      uint8_t shift[3];
   } layouts[] = {
      {3, {1, 1, 1}, {2, 5, 7}},       {6, {3, 3, 3}, {1, 4, 6}},
      {8, {7, 7, 3}, {0, 3, 6}},       {15, {31, 31, 31}, {10, 5, 0}},
      {16, {31, 63, 31}, {11, 5, 0}},  {24, {255, 255, 255}, {16, 8, 0}},
   };
   memset(pf, 0, sizeof *pf);
   pf->bitsPerPixel = (uint8_t)format->bitsPerPixel;
   pf->depth = (uint8_t)(format->depth > 8 ? format->depth : 8);
   pf->trueColour = format->kind == QVNC_FORMAT_TRUECOLOUR;
   if (!pf->trueColour) {
      return true;
   }
   for (const auto &l : layouts) {
      if (l.depth == format->depth) {
         pf->redMax = htons(l.max[0]);
         pf->greenMax = htons(l.max[1]);
         pf->blueMax = htons(l.max[2]);
         pf->redShift = l.shift[0];
         pf->greenShift = l.shift[1];
         pf->blueShift = l.shift[2];
         return true;
      }
   }
   return false;
}

const char *
QVNCUtil_SourceBaseName(const char *path)
{
   const char *base = path;
   for (const char *p = path; *p != '\0'; p++) {
      if (*p == '/' || *p == '\\') {
         base = p + 1;
      }
   }
   return base;
}

RasterCursor *
QVNCUtil_CloneCursor(const RasterCursor *cursor)
{
   switch (cursor->type) {
   case RASTER_CURSOR_MASKED:
      /* Colour cursors of this client come at 32 bits per pixel only. */
      VERIFY(cursor->depth == 32);
      break;
   case RASTER_CURSOR_ALPHA:
      break;
   default:
      NOT_IMPLEMENTED();
   }
   RasterCursor *copy = RasterCursor_Clone(cursor);
   if (copy != nullptr) {
      if (copy->width != 0 && copy->hotX >= copy->width) {
         copy->hotX = copy->width - 1;
      }
      if (copy->height != 0 && copy->hotY >= copy->height) {
         copy->hotY = copy->height - 1;
      }
   }
   return copy;
}

bool
QVNCUtil_SameCursor(const RasterCursor *a, const RasterCursor *b, bool missing)
{
   if (a == b) {
      return true;
   }
   if (a == nullptr || b == nullptr) {
      return missing;
   }
   return RasterCursor_Differs(a, b) == 0;
}

void
QVNCUtil_ConvertPixels(void *dst, uint32_t dstPitch, uint32_t dstDepth, uint32_t dstBpp,
                       const void *src, uint32_t srcPitch, uint32_t srcDepth, uint32_t srcBpp,
                       bool pseudoColor, const uint32_t *palette, uint32_t srcX, uint32_t srcY,
                       uint32_t dstX, uint32_t dstY, uint32_t width, uint32_t height)
{
   /* The raster code names 32-bit pixels by depth 32 whatever their padding. */
   int d = (dstDepth == 24 && dstBpp == 32) ? 32 : (int)dstDepth;
   int s = (srcDepth == 24 && srcBpp == 32) ? 32 : (int)srcDepth;
   Raster_ConvertPixels(dst, dstPitch, d, src, srcPitch, s, pseudoColor, palette, srcX, srcY,
                        dstX, dstY, width, height);
}
