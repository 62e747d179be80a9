/*
 * qvncUtil.h --
 *
 *    The VNC vocabulary shared by the decoder, the client and the
 *    configuration: the table of the 41 encodings the decoder knows (wire
 *    id, row, name), message names for logs, and the server pixel format
 *    with its check and conversion.
 */
#pragma once

#include <stdint.h>

#define QVNC_ENCODING_ROWS 41u

/* The wire ids by name: QVNC_ENC_TightPNGRect is -260. */
enum QVNCEncoding : int32_t {
#define QVNC_ENCODING_ROW(name, id, text) QVNC_ENC_##name = (id),
#define QVNC_ENCODING_NAMED(name, id, text) QVNC_ENC_##name = (id),
#include "qvncEncodings.def"
};

/* Server-to-client message types, by their log names (the first byte of a message). */
enum QVNCServerMessage : uint8_t {
   QVNC_SRV_FramebufferUpdate = 0,
   QVNC_SRV_SetColorMapEntries = 1,
   QVNC_SRV_RingBell = 2,
   QVNC_SRV_ServerCutText = 3,
   QVNC_SRV_NVLSrvMessage = 127,
};

/*
 * Wire pixel format (16 bytes, as in ServerInit):
 *   0 bitsPerPixel  1 depth  2 bigEndian  3 trueColour
 *   4 u16 redMax  6 u16 greenMax  8 u16 blueMax   (big-endian on the wire)
 *   10 redShift  11 greenShift  12 blueShift  13 padding[3]
 */
struct QVNCPixelFormat {
   uint8_t bitsPerPixel;
   uint8_t depth;
   uint8_t bigEndian;
   uint8_t trueColour;
   uint16_t redMax;     /* wire byte order */
   uint16_t greenMax;
   uint16_t blueMax;
   uint8_t redShift;
   uint8_t greenShift;
   uint8_t blueShift;
   uint8_t padding[3];
};
static_assert(sizeof(QVNCPixelFormat) == 16, "wire pixel format is 16 bytes");

enum {
   QVNC_FORMAT_INDEXED = 1,
   QVNC_FORMAT_TRUECOLOUR = 2,
};

struct QVNCFramebufferFormat {
   uint32_t width;
   uint32_t height;
   uint32_t depth;
   uint32_t bitsPerPixel;
   uint32_t stride;
   uint32_t kind;
   uint32_t redMask;
   uint32_t greenMask;
   uint32_t blueMask;
   uint32_t reserved[4];
};
static_assert(sizeof(QVNCFramebufferFormat) == 13 * 4, "thirteen 32-bit words");

struct QVNCEncodingRow {
   int32_t id;
   uint32_t row;
   const char *name;
};

extern const QVNCEncodingRow QVNCEncodingTable[QVNC_ENCODING_ROWS];

const QVNCEncodingRow *QVNCUtil_EncodingByRow(uint32_t row);
uint32_t QVNCUtil_EncodingRow(int32_t id);
const char *QVNCUtil_EncodingName(int32_t id);
bool QVNCUtil_IsLossyEncoding(int32_t id);
bool QVNCUtil_IsNVLEncoding(int32_t id);
bool QVNCUtil_IsNVLCursorEncoding(int32_t id);
const char *QVNCUtil_ClientMessageName(uint32_t type);
const char *QVNCUtil_ServerMessageName(uint32_t type);
const char *QVNCUtil_NVLClientMessageName(uint32_t subId);
const char *QVNCUtil_NVLServerMessageName(uint32_t subId);
void QVNCUtil_DumpPixelFormat(const QVNCPixelFormat *pf);
bool QVNCUtil_IsSupportedPixelFormat(const QVNCPixelFormat *pf);
bool QVNCUtil_PixelFormatToFramebufferFormat(const QVNCPixelFormat *pf,
                                             QVNCFramebufferFormat *format);
bool QVNCUtil_FramebufferFormatToPixelFormat(const QVNCFramebufferFormat *format,
                                             QVNCPixelFormat *pf);
const char *QVNCUtil_SourceBaseName(const char *path);

/*
 * Cursor images (the display program calls neither). CloneCursor copies a
 * cursor with its hot spot clamped into the image; a masked cursor must
 * have 32-bit planes (depth 24 at 32 bits per pixel) and another kind than
 * masked or alpha is not implemented. SameCursor: both the same object, or
 * kind, hot spot, size and planes equal; with only one of them present it
 * gives `missing`.
 */
struct RasterCursor *QVNCUtil_CloneCursor(const struct RasterCursor *cursor);
bool QVNCUtil_SameCursor(const struct RasterCursor *a, const struct RasterCursor *b,
                         bool missing);
/*
 * Pixel conversion between framebuffer depths; depth 24 at 32 bits per
 * pixel counts as 32 on both sides.
 */
void QVNCUtil_ConvertPixels(void *dst, uint32_t dstPitch, uint32_t dstDepth, uint32_t dstBpp,
                            const void *src, uint32_t srcPitch, uint32_t srcDepth,
                            uint32_t srcBpp, bool pseudoColor, const uint32_t *palette,
                            uint32_t srcX, uint32_t srcY, uint32_t dstX, uint32_t dstY,
                            uint32_t width, uint32_t height);
