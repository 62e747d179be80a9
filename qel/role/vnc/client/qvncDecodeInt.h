/*
 * qvncDecodeInt.h --
 *
 *    What the decoder's files share: the decoder record, wire helpers
 *    and the continuation plumbing.
 */
#pragma once

#include <stdint.h>
#include <string.h>
#include <zlib.h>

#include "qvncDecode.h"
#include "qvncDecodeScheduler.h"
#include "qvncReadChannel.h"

typedef QVNCResult (*QVNCDecodeContinuation)(QVNCDecoder *decoder, uint8_t *message,
                                             uint32_t length);
/* A scan-ahead step: receives one piece of the update being measured. */
typedef QVNCResult (*QVNCDecodeScanStep)(QVNCDecoder *decoder, uint8_t *piece,
                                         uint32_t length);

struct QVNCDecodeTightState;

struct QVNCDecodeTarget {
   uint8_t *pixels;
   uint32_t stride;
   uint32_t width;
   uint32_t height;
};

struct QVNCDecodeStat {
   uint32_t count;
   uint64_t pixels;
};

struct QVNCDecodeMultimon {
   uint32_t count;
   Rect *rects;
};

struct QVNCDecodeAudioStream;
struct QVNCDecodeScheduler;

/* One update-cache entry: pixels kept as packed 16 x 16 tiles. */
struct QVNCDecodeCacheEntry {
   uint8_t *mask;           /* the tile mask it was last ended with */
   uint32_t maskSize;
   uint16_t x, y, width, height;   /* the rectangle it was last ended with */
   QVNCDecodeTarget pixels;
   uint32_t bytesPerPixel;
   uint64_t size;
};

#define QVNC_CACHE_ENTRIES 512u
/* Scan codes are 1..511. */
#define QVNC_KEY_SCAN_CODES 512u

struct QVNCDecoder {
   uint32_t id;
   uint32_t protocolMinor;
   bool initialContentsSeen;
   QVNCFramebufferFormat format;
   QVNCDecodeTarget *target;
   QVNCDecodeTarget framebufferTarget;
   /* The block under framebufferTarget; surfaces that show it hold it too. */
   PixelStore *framebufferStore;
   uint64_t framebufferSize;
   /* The framebuffer is being drawn: from an update's first pixel to its end. */
   bool pictureOpen;
   /* The update's end asked nothing yet: the client sends the request once its frame holds the picture. */
   bool requestHeld;
   bool readWaitLogged;
   uint32_t rectsRemaining;
   bool readySent;
   double updateStartTime;
   double updateHeaderTime;
   double updateDoneTime;
   uint16_t rectX, rectY, rectWidth, rectHeight;
   int32_t rectEncoding;
   uint32_t serverCaps;
   uint64_t unifiedServerCaps;
   uint32_t clientCaps;
   uint64_t pingEnabled;
   QVNCDecoderCallbacks callbacks;
   void *userData;
   QVNCDecoderSettings settings;
   bool useNVLPointerEvent, useNVLKeyEvent, useNVLPointerEvent2, serverSendsMouseMode;
   bool unifiedCapsSeen, useUpdateAck, useAudioAck, resolutionRequestSupported;
   bool multimonSupported, pingActive, leftShiftDown, rightShiftDown;
   bool serverCursorState, unifiedCapsSent;
   /*
    * The keysym road: the keysym each scan code's press sent, 0 while the
    * key is up, so its release names the same key whatever the modifiers
    * are by then; the keys held that give the third level (AltGr); the
    * lights those presses gave the server (QVNC_LED_*).
    */
   uint32_t keysymDown[QVNC_KEY_SCAN_CODES];
   uint32_t level3Held;
   uint32_t locks;
   /* The host keyboard's group those presses are in, of how many. */
   uint32_t group, groups;
   /* The server sent no security types: the reason that follows is its refusal. */
   bool authRefused;
   /* What the server is to send next until the session runs. */
   QVNCHandshakeStep handshakeStep;
   /* No password was given: VNC authentication was tried with the empty one. */
   bool emptyPasswordTried;
   char *password;
   QVNCDecodeMultimon pendingMultimon;
   bool havePendingMultimon;
   QVNCDecodeStat *stats;
   QVNCReadChannel *channel;
   bool replaying;
   bool damageSinceCheck;
   QVNCDecodeContinuation continuation;
   QVNCResult status;
   int32_t fillingEntry;
   uint32_t maxEntries;
   uint32_t entryCount;
   uint32_t cacheFlags;
   uint64_t cacheLimit;     /* bytes the server's UpdateCacheInit allowed */
   uint64_t cacheUsed;      /* bytes the entries hold together */
   QVNCDecodeCacheEntry cache[QVNC_CACHE_ENTRIES];
   QVNCDecodeScheduler *scheduler;
   bool zlibReady;
   z_stream zlib;
   uint8_t *zlibOut;
   uint32_t zlibOutSize;
   uint32_t pingCounter;
   /* Tight: the state is made by the first JPEG-form rectangle. */
   QVNCDecodeTightState *tight;
   uint8_t tightControl;
   uint32_t tightLengthBytes;
   uint32_t tightDataLength;
   uint8_t tightJpegHeader[QVNC_TIGHT_JPEG_HEADER_SIZE];
   /* Scan-ahead: all zero outside a scan. */
   uint32_t scanPieceStart;
   uint32_t scanPieceLength;
   uint32_t scanTotal;
   uint32_t scanRectCount;
   uint32_t scanRectsDone;
   uint64_t scanFrameStamp;
   QVNCDecodeScanStep scanContinuation;
   /* The framebuffer size as the update's own mode changes leave it. */
   uint32_t scanWidth;
   uint32_t scanHeight;
   uint32_t scanBytesPerPixel;
   QVNCDecodeAudioStream *audio;
   /* The server's cursor and the cursors it asked us to keep. */
   struct RasterCursor *cursor;
   /* The server's colour map as 0x00RRGGBB, for cursors on an indexed framebuffer. */
   uint32_t colorMap[256];
   struct {
      uint8_t id[8];
      struct RasterCursor *cursor;
   /* The server's colour map as 0x00RRGGBB, for cursors on an indexed framebuffer. */
   uint32_t colorMap[256];
   } cursorCache[100];
   uint32_t cursorCacheCount;
   int cursorRandom;
   bool cursorCacheUsed;
};

static inline uint16_t
QVNCRd16(const uint8_t *p)
{
   return (uint16_t)((p[0] << 8) | p[1]);
}

static inline uint32_t
QVNCRd32(const uint8_t *p)
{
   return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

static inline void
QVNCWr16(uint8_t *p, uint32_t v)
{
   p[0] = (uint8_t)(v >> 8);
   p[1] = (uint8_t)v;
}

static inline void
QVNCWr32(uint8_t *p, uint32_t v)
{
   p[0] = (uint8_t)(v >> 24);
   p[1] = (uint8_t)(v >> 16);
   p[2] = (uint8_t)(v >> 8);
   p[3] = (uint8_t)v;
}

static inline void
QVNCWr64(uint8_t *p, uint64_t v)
{
   QVNCWr32(p, (uint32_t)(v >> 32));
   QVNCWr32(p + 4, (uint32_t)v);
}

void QVNCDecodeReadMore(QVNCDecoder *d, QVNCDecodeContinuation cont, uint32_t n);
/* Position, size and encoding of the rectangle from its 12-byte header. */
void QVNCDecodeParseRectHeader(QVNCDecoder *d, const uint8_t *header);
void QVNCDecodeReadNext(QVNCDecoder *d, uint32_t n, QVNCDecodeContinuation cont);
QVNCResult QVNCDecodeFail(QVNCDecoder *d, QVNCResult code);
QVNCResult QVNCDecodeProtocolError(QVNCDecoder *d, const char *file, int line);
void QVNCDecodeSend(QVNCDecoder *d, uint8_t *buffer, uint32_t size);
/* Sends a copy of the bytes; false when the buffer cannot be allocated. */
bool QVNCDecodeSendBytes(QVNCDecoder *d, const void *bytes, uint32_t size);
void QVNCDecodeLogExtra(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#define QVNC_PROTOCOL_ERROR(d) QVNCDecodeProtocolError((d), __FILE__, __LINE__)

/* Handshake: the first 12 bytes began with "RFB 003.". */
QVNCResult QVNCDecodeAuthVersion(QVNCDecoder *d, uint8_t *message, uint32_t length);
QVNCResult QVNCDecodeReadServerHeader(QVNCDecoder *d, uint8_t *message, uint32_t length);

/* Client messages sent by the decoder itself. */
QVNCResult QVNCDecodeSendEncodings(QVNCDecoder *d);
QVNCResult QVNCDecodeSendUpdateRequest(QVNCDecoder *d, bool incremental);
QVNCResult QVNCDecodeSendUpdateAck(QVNCDecoder *d, double seconds);
QVNCResult QVNCDecodeSendUnifiedCap(QVNCDecoder *d, uint32_t id, uint64_t value);
QVNCResult QVNCDecodeSendPing(QVNCDecoder *d, uint8_t kind, uint32_t value);
QVNCResult QVNCDecodeSendClientCaps(QVNCDecoder *d, uint32_t caps);
QVNCResult QVNCDecodeSendUpdateCacheInfo(QVNCDecoder *d);
void QVNCDecodeSendPendingMultimon(QVNCDecoder *d);

/*
 * Cut text. The standard messages carry ISO 8859-1; the program's text is
 * UTF-8, and so is the text of the product's own server: one that sent
 * its capabilities, or takes the keys as scan codes.
 * Latin1ToUtf8 needs 2 * n bytes of room; Utf8ToLatin1 n bytes, and gives
 * "?" for a character ISO 8859-1 has no code for.
 */
bool QVNCDecodeServerIsOwn(const QVNCDecoder *d);
uint32_t QVNCDecodeUtf8ToLatin1(const uint8_t *in, uint32_t n, uint8_t *out);
uint32_t QVNCDecodeLatin1ToUtf8(const uint8_t *in, uint32_t n, uint8_t *out);

/* Shared by the rectangle readers. */
QVNCResult QVNCDecodeNextRect(QVNCDecoder *d);
void QVNCDecodeRectDamage(QVNCDecoder *d, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
bool QVNCDecodeRectInBounds(const QVNCDecoder *d);
double QVNCDecodeNow(void);
/* Replaces the monotonic clock (null: back to it); for tests that drive time. */
void QVNCDecodeSetClock(double (*clock)(void));

/* FramebufferUpdate: the 4-byte header, read again after scan-ahead. */
QVNCResult QVNCDecodeUpdateHeader(QVNCDecoder *d, uint8_t *message, uint32_t length);
/* Whether this build decodes rectangles of the encoding. */
bool QVNCDecodeHasReader(int32_t encoding);

/* Tight, JPEG and PNG rectangles: the 16-byte fixed part. */
QVNCResult QVNCDecodeTightRect(QVNCDecoder *d, uint8_t *message, uint32_t length);
void QVNCDecodeTightDestroy(QVNCDecoder *d);

/* Scan-ahead: the continuation for a FramebufferUpdate's 4-byte header. */
QVNCResult QVNCDecodeScanAheadStart(QVNCDecoder *d, uint8_t *message, uint32_t length);

/*
 * What a scan in progress keeps in the decoder: its own fields and the
 * rectangle it stands in. A replay of a queued frame runs a scan of its
 * own, so the socket's update is saved around it.
 */
struct QVNCDecodeScanSaved {
   uint32_t pieceStart, pieceLength, total, rectCount, rectsDone;
   uint64_t frameStamp;
   QVNCDecodeScanStep continuation;
   uint32_t width, height, bytesPerPixel;
   uint16_t rectX, rectY, rectWidth, rectHeight;
   int32_t rectEncoding;
};
void QVNCDecodeScanAheadSave(const QVNCDecoder *d, QVNCDecodeScanSaved *saved);
void QVNCDecodeScanAheadRestore(QVNCDecoder *d, const QVNCDecodeScanSaved *saved);
QVNCResult QVNCDecodeNextMessage(QVNCDecoder *d);

/* Update cache (qvncDecodeUpdateCache): the 17-byte fixed part. */
QVNCResult QVNCDecodeUpdateCache(QVNCDecoder *d, uint8_t *message, uint32_t length);
void QVNCDecodeCacheEntryFree(QVNCDecoder *d, uint32_t index);
void QVNCDecodeCacheDestroy(QVNCDecoder *d);

/* Audio (qvncDecodeAudio): the readers of sub-ids 3, 9 and 8. */
QVNCResult QVNCDecodeNVLAudioData(QVNCDecoder *d, uint8_t *message, uint32_t length);
QVNCResult QVNCDecodeNVLIncrementalAudio(QVNCDecoder *d, uint8_t *message, uint32_t length);
QVNCResult QVNCDecodeNVLAudioMixer(QVNCDecoder *d, uint8_t *message, uint32_t length);
uint32_t QVNCDecodeAudioDecode(QVNCDecoder *d, const uint8_t *bytes, uint32_t length,
                               uint64_t timestamp);
void QVNCDecodeAudioHandOver(QVNCDecodeAudioStream *stream);
void QVNCDecodeAudioStreamFree(QVNCDecodeAudioStream *stream);
void QVNCDecodeAudioDestroy(QVNCDecoder *d);
/* Go on with the next rectangle of the update, or the next message. */
QVNCResult QVNCDecodeContinueRects(QVNCDecoder *d);
QVNCResult QVNCDecodeContinueMessages(QVNCDecoder *d);

/*
 * Cursor encodings: starts the reader of a cursor rectangle whose header
 * was read; false when the encoding is not a cursor encoding.
 */
bool QVNCDecodeCursorRect(QVNCDecoder *d, QVNCResult *result);
QVNCResult QVNCDecodeCursorCacheMessage(QVNCDecoder *d, uint8_t *message, uint32_t length);
void QVNCDecodeDefineCursor(QVNCDecoder *d);
void QVNCDecodeCursorCacheClear(QVNCDecoder *d);
QVNCResult QVNCDecodeCursorCacheSend(QVNCDecoder *d, uint8_t kind, const uint8_t *id);
void QVNCDecodeCursorDestroy(QVNCDecoder *d);
