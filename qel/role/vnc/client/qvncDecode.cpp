/*
 * qvncDecode.cpp --
 *
 *    Decoder core: the RFB session of one server connection, written as
 *    continuations on the read channel. Runs under the client's lock.
 *
 *    Session:  created -> started [QVNCDecode_Start]
 *              -> handshake [qvncDecodeAuth] -> ServerInit
 *              [QVNCDecodeReadServerHeader] -> message loop
 *              [QVNCDecodeReadMessage]; any failure -> failed for good.
 *
 *    ServerInit: 0 u16 width, 2 u16 height, 4 pixel format (16),
 *                20 u32 name length, 24 name.
 *    FramebufferUpdate: 0 type, 1 pad, 2 u16 rectangles; each rectangle
 *                0 u16 x, 2 u16 y, 4 u16 w, 6 u16 h, 8 i32 encoding, 12 data.
 *    Extension message: 0 byte 127, 1 sub-id, 2 u16 whole length.
 */
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>

#include "hostinfo.h"
#include "log.h"
#include "msg.h"
#include "pixelStore.h"
#include "qvncDecodeInt.h"
#include "raster.h"
#include "vm_assert.h"

/* How long a rectangle waits for a put from the framebuffer to finish. */
#define QVNC_READER_WAIT_MS 100u

// Source of the per-decoder id. Create takes a number with one atomic add, so two decoders created
// at once still get different ids; relaxed order is enough because no other data is published
// through it.
static uint32_t qvncDecoderCounter;


// Null selects the host's system timer. One clock serves every decoder in the process, so
// replacing it changes the time base of sessions already running.
static double (*qvncDecodeClock)(void);

// Seconds as a double: 1,500,000,000 ns from the host timer becomes 1.5. The decoder stores these
// values and subtracts them, as for the decode time in an update acknowledgement, so a replacement
// clock must count in seconds too.
double
QVNCDecodeNow(void)
{
   if (qvncDecodeClock != nullptr) {
      return qvncDecodeClock();
   }
   return (double)Hostinfo_SystemTimerNS() * 1e-9;
}

void
QVNCDecodeSetClock(double (*clock)(void))
{
   qvncDecodeClock = clock;
}

void
QVNCDecodeLogExtra(const char *fmt, ...)
{
   va_list ap;
   va_start(ap, fmt);
   Log_LevelV(LOGLEVEL_VERBOSE, fmt, ap);
   va_end(ap);
}

// Overwrites the password before its memory goes back to the heap, then clears the pointer. A null
// password is a no-op, so Start can call this before storing a new one and Destroy can call it in
// any state.
static void
QVNCDecodeWipePassword(QVNCDecoder *d)
{
   if (d->password != nullptr) {
      // free may change errno, and a caller may still want the value of an earlier failure.
      int saved = errno;
      // The writes go through a volatile pointer; plain stores to memory about to be freed could
      // be dropped as dead.
      volatile char *p = d->password;
      size_t n = strlen(d->password);
      for (size_t i = 0; i < n; i++) {
         p[i] = 0;
      }
      free(d->password);
      d->password = nullptr;
      errno = saved;
   }
}

void
QVNCDecode_DefaultConfig(QVNCDecoderConfig *c)
{
   // Options not named below stay zero or false. That leaves disableAudioAndVideoBuffering off, so
   // by default the first ServerCaps creates the scheduler.
   memset(c, 0, sizeof *c);
   c->allowNVLPointerEvent = true;
   c->allowNVLKeyEvent = true;
   c->allowNVLPointerEvent2 = true;
   c->allowNVLAudioAck = true;
   c->allowNVLUpdateAck = true;
   c->allowNVLCursorCache = true;
   c->allowNVLPing = true;
   c->allowClientZlibRect = true;
   c->allowXCursor = true;
   c->allowSendSelection = true;
   // 102400 KB is 100 MiB. The entry count below lies inside the 1 to 512 range that Create
   // enforces.
   c->updateCacheSizeKB = 102400;
   c->updateCacheSizeEntries = 400;
   c->maxAudioTargetMS = 400;
}

/* ---- plumbing ---- */

static QVNCResult
QVNCDecodeContinue(void *data, uint8_t *message, uint32_t length)
{
   // The single callback given to the read channel. The real next step is whatever d->continuation
   // holds, and that step usually installs its successor before it returns. A step may report an
   // error by calling QVNCDecodeFail or just by returning the code; the second kind is recorded
   // here. The channel is given d->status, so once the session has failed no further step runs.
   QVNCDecoder *d = static_cast<QVNCDecoder *>(data);
   if (d->status == QVNC_SUCCESS) {
      QVNCResult r = d->continuation(d, message, length);
      if (r != QVNC_SUCCESS && d->status == QVNC_SUCCESS) {
         QVNCDecodeFail(d, r);
      }
   }
   return d->status;
}

// Asks the host for bytes: at least the channel's wanted count is the request, room is the space
// at dst. The host answers later through QVNCDecode_DataReceived.
static void
QVNCDecodeRecv(void *data, uint8_t *dst, uint32_t wanted, uint32_t room)
{
   QVNCDecoder *d = static_cast<QVNCDecoder *>(data);
   if (d->callbacks.recv != nullptr) {
      d->callbacks.recv(d->userData, dst, wanted, room);
   }
}

// Keeps the header in the decoder because later steps, such as RawDone, need the rectangle after
// its bytes have gone. The encoding is signed since RFB numbers its pseudo-encodings below zero:
// DesktopSize, -223, arrives as 0xffffff21.
void
QVNCDecodeParseRectHeader(QVNCDecoder *d, const uint8_t *header)
{
   d->rectX = QVNCRd16(header);
   d->rectY = QVNCRd16(header + 2);
   d->rectWidth = QVNCRd16(header + 4);
   d->rectHeight = QVNCRd16(header + 6);
   d->rectEncoding = (int32_t)QVNCRd32(header + 8);
}

// Extends the current item: n counts from its first byte, not from what has been read so far. A
// Zlib rectangle, for instance, asks for 12, then 16, then 16 + length, and each step finds the
// 12-byte header at m again. The continuation is stored first so that it is in place whenever the
// channel calls back.
void
QVNCDecodeReadMore(QVNCDecoder *d, QVNCDecodeContinuation cont, uint32_t n)
{
   d->continuation = cont;
   QVNCReadChannel_ReadMore(d->channel, n, QVNCDecodeContinue);
}

// Starts a new item of n bytes behind the current one. The next continuation gets a pointer to the
// new item, so a reader must be finished with its old bytes before it calls this.
void
QVNCDecodeReadNext(QVNCDecoder *d, uint32_t n, QVNCDecodeContinuation cont)
{
   d->continuation = cont;
   QVNCReadChannel_ReadNext(d->channel, n, QVNCDecodeContinue);
}

static void QVNCDecodeEndPicture(QVNCDecoder *d);

// Ends the session for good and returns the code, so that a reader can write "return
// QVNCDecodeFail(...)". The status is set before the picture is closed and the host told, so a
// nested call made from the error callback returns at once and the callback runs only once.
QVNCResult
QVNCDecodeFail(QVNCDecoder *d, QVNCResult code)
{
   if (d->status != QVNC_SUCCESS) {
      return d->status;   /* the first failure is the one reported */
   }
   d->status = code;
   /* No update ends after a failure: what was drawn is all there will be. */
   QVNCDecodeEndPicture(d);
   if (d->callbacks.error != nullptr) {
      d->callbacks.error(d->userData, code);
   }
   return code;
}

// Logs the place that rejected the data. The host sees QVNC_INTERNAL_ERROR, the same code as for
// other bad input; only the log tells them apart.
QVNCResult
QVNCDecodeProtocolError(QVNCDecoder *d, const char *file, int line)
{
   Log_Warning("QVNC Error: %s:%d: VNC Protocol Error\n", QVNCUtil_SourceBaseName(file), line);
   return QVNCDecodeFail(d, QVNC_INTERNAL_ERROR);
}

// Takes ownership of buffer, which must come from malloc. The host's send callback gets it and
// hands it back through QVNCDecode_FreeSentMessage; with no callback it is freed here.
void
QVNCDecodeSend(QVNCDecoder *d, uint8_t *buffer, uint32_t size)
{
   if (d->callbacks.send != nullptr) {
      d->callbacks.send(d->userData, buffer, size);
   } else {
      free(buffer);
   }
}

// For callers whose message is on the stack or otherwise not theirs to give away. True means the
// copy was handed to QVNCDecodeSend, not that it reached the server; false means no memory, and it
// is left to the caller to fail the session.
bool
QVNCDecodeSendBytes(QVNCDecoder *d, const void *bytes, uint32_t size)
{
   uint8_t *buf = static_cast<uint8_t *>(malloc(size));
   if (buf == nullptr) {
      return false;
   }
   memcpy(buf, bytes, size);
   QVNCDecodeSend(d, buf, size);
   return true;
}

/* ---- lifecycle ---- */

QVNCDecoder *
QVNCDecode_Create(const QVNCDecoderSettings *settings, const QVNCDecoderCallbacks *callbacks)
{
   // The zeroed block is the initial state: no channel, no framebuffer, no scheduler, no picture
   // open. The code below sets only what must differ from zero.
   QVNCDecoder *d = static_cast<QVNCDecoder *>(calloc(1, sizeof *d));
   VERIFY(d != nullptr);
   d->id = __atomic_fetch_add(&qvncDecoderCounter, 1, __ATOMIC_RELAXED);
   // Both structures are copied, so the caller's own may go away after this call; whatever their
   // pointers refer to is still shared.
   d->settings = *settings;
   d->callbacks = *callbacks;
   d->status = QVNC_SUCCESS;
   // Turns the pointer and key extensions on before the server has announced anything. Without
   // this they wait for QVNCDecodeServerCapsRule.
   if (settings->assumeExtensions) {
      d->useNVLPointerEvent = settings->config.allowNVLPointerEvent;
      d->useNVLKeyEvent = settings->config.allowNVLKeyEvent;
      /*
       * The server's cursor state comes with its pointer extension, as the
       * ServerCaps rule has it: with the extension not allowed (a server
       * that is not the product's own) the cursor shows once it is defined.
       */
      d->serverCursorState = d->useNVLPointerEvent;
   }
   int32_t entries = settings->config.updateCacheSizeEntries;
   // Clamped to 1..512: -5 becomes 1, 400 stays, 1000 becomes 512.
   d->maxEntries = entries < 1 ? 1 : entries > 512 ? 512 : (uint32_t)entries;
   // -1 means that no cache entry is being filled. The zero left by calloc would name entry 0, and
   // QVNCDecodeRectDamage would then report nothing.
   d->fillingEntry = -1;
   // This points into the decoder itself, so the structure must not be moved or copied as a whole.
   d->target = &d->framebufferTarget;
   // 47 is 15 + 32: the largest zlib window, with zlib or gzip headers detected automatically. The
   // one stream lasts for the decoder's life, so each zlib rectangle continues from the data of
   // those before it. If this fails the decoder still works, but QVNCDecodeZlibHeader rejects
   // every such rectangle.
   if (inflateInit2(&d->zlib, 47) == Z_OK) {
      d->zlibReady = true;
   } else {
      Log_Info("QVNCDecode: Unable to initialize zlib, disabling zlibRect support.\n");
   }
   return d;
}

QVNCResult
QVNCDecode_Start(QVNCDecoder *d, void *userData, const char *password)
{
   // Stores what the callbacks need before the first read is set up. The out-of-memory returns
   // below come straight back to the caller: they neither change d->status nor call the error
   // callback.
   d->userData = userData;
   QVNCDecodeWipePassword(d);
   if (password != nullptr) {
      d->password = strdup(password);
      if (d->password == nullptr) {
         return QVNC_OUT_OF_MEMORY;
      }
   }
   d->channel = QVNCReadChannel_Create(QVNC_READ_CHANNEL_MAX_REQUEST, QVNCDecodeRecv, d, d);
   if (d->channel == nullptr) {
      return QVNC_OUT_OF_MEMORY;
   }
   // When the host copies received data itself, the channel may not have it written directly to
   // its final place.
   QVNCReadChannel_AllowDirectWrite(d->channel, !d->settings.recvCopies);
   Log_Info("VNC: Starting VNC decoder.\n");
   d->rectsRemaining = 0;
   // 12 bytes is the size of an RFB version message such as "RFB 003.008" and its newline. The
   // first eight characters decide whether a handshake follows or the server starts with
   // ServerInit.
   QVNCDecodeReadNext(d, 12, [](QVNCDecoder *dd, uint8_t *m, uint32_t n) -> QVNCResult {
      if (memcmp(m, "RFB 003.", 8) == 0) {
         return QVNCDecodeAuthVersion(dd, m, n);
      }
      /* No handshake on this connection: these bytes start ServerInit. */
      dd->handshakeStep = QVNC_HANDSHAKE_SERVER_INIT;
      // ReadMore and not ReadNext: the 12 bytes already here are the first half of the 24-byte
      // fixed part of ServerInit and must stay in front of the rest.
      QVNCDecodeReadMore(dd, QVNCDecodeReadServerHeader, 24);
      return QVNC_SUCCESS;
   });
   return QVNCReadChannel_Kick(d->channel);
}

// Called by the host when byteCount bytes of a requested receive have arrived. Decoding runs
// inside this call, so callbacks such as damageRect, send and error may fire before it returns.
QVNCResult
QVNCDecode_DataReceived(QVNCDecoder *d, uint32_t byteCount)
{
   if (d->status != QVNC_SUCCESS) {
      return d->status;
   }
   return QVNCReadChannel_DataArrived(d->channel, byteCount);
}

// Pairs with the malloc behind each buffer given to the send callback. The decoder argument is not
// used.
QVNCResult
QVNCDecode_FreeSentMessage(QVNCDecoder *, uint8_t *buffer)
{
   free(buffer);
   return QVNC_SUCCESS;
}

void
QVNCDecode_Destroy(QVNCDecoder *d)
{
   if (d == nullptr) {
      return;
   }
   // The scheduler goes first, while the state it was created over still exists, and the pointer
   // is cleared so that the later steps do not see a dead one.
   QVNCDecodeScheduler_Destroy(d->scheduler);
   d->scheduler = nullptr;
   QVNCDecodeCursorDestroy(d);
   // inflateEnd may only be given a stream that inflateInit2 set up.
   if (d->zlibReady) {
      inflateEnd(&d->zlib);
   }
   free(d->zlibOut);
   QVNCDecodeTightDestroy(d);
   QVNCDecodeAudioDestroy(d);
   QVNCDecodeCacheDestroy(d);
   QVNCReadChannel_Destroy(d->channel);
   QVNCDecodeWipePassword(d);
   // Must precede the release on the next line: closing an open picture calls PixelStore_EndWrite
   // on this same store.
   QVNCDecodeEndPicture(d);
   PixelStore_Release(d->framebufferStore);
   free(d->stats);
   free(d->pendingMultimon.rects);
   free(d);
}

// Takes no reference for the caller. The result is null before the first mode is set and after a
// failed allocation, and the next mode change replaces it.
PixelStore *
QVNCDecode_GetFramebufferStore(const QVNCDecoder *d)
{
   return d->framebufferStore;
}

uint32_t
QVNCDecode_GetProtocolMinor(const QVNCDecoder *d)
{
   return d->protocolMinor;
}

QVNCHandshakeStep
QVNCDecode_GetHandshakeStep(const QVNCDecoder *d)
{
   return d->handshakeStep;
}

// Null pixels mean there is no framebuffer yet or that its allocation failed. The pointer belongs
// to the current store, so ask again after each modeChange callback.
const uint8_t *
QVNCDecode_GetFramebuffer(const QVNCDecoder *d, uint32_t *stride, uint32_t *width,
                          uint32_t *height)
{
   *stride = d->framebufferTarget.stride;
   *width = d->framebufferTarget.width;
   *height = d->framebufferTarget.height;
   return d->framebufferTarget.pixels;
}

// Refuses a second call while counting is on, which would otherwise lose the table and its counts.
// QVNCDecode_PrintStats frees the table, after which counting can be enabled afresh.
QVNCResult
QVNCDecode_EnableStats(QVNCDecoder *d)
{
   if (d->stats != nullptr) {
      return QVNC_INTERNAL_ERROR;
   }
   d->stats = static_cast<QVNCDecodeStat *>(calloc(QVNC_ENCODING_ROWS, sizeof *d->stats));
   return d->stats == nullptr ? QVNC_OUT_OF_MEMORY : QVNC_SUCCESS;
}

// On false the two outputs are left as they were.
bool
QVNCDecode_GetStats(const QVNCDecoder *d, uint32_t row, uint32_t *count, uint64_t *pixels)
{
   if (d->stats == nullptr || row >= QVNC_ENCODING_ROWS) {
      return false;
   }
   *count = d->stats[row].count;
   *pixels = d->stats[row].pixels;
   return true;
}

// Prints the rows that were used and then ends the counting: the table is freed and
// QVNCDecode_GetStats returns false from here on.
void
QVNCDecode_PrintStats(QVNCDecoder *d)
{
   if (d->stats == nullptr) {
      return;
   }
   Log_Info("%40s  %8s %14s\n", "VNC Encoding", "Count", "Total pixels");
   Log_Info("%40s  %8s %14s\n", "------------", "-----", "------------");
   for (uint32_t i = 0; i < QVNC_ENCODING_ROWS; i++) {
      if (d->stats[i].count != 0) {
         Log_Info("%40s: %8d %14zu\n", QVNCEncodingTable[i].name, (int)d->stats[i].count,
                  (size_t)d->stats[i].pixels);
      }
   }
   Log_Info("%40s  %8s %14s\n", "------------", "-----", "------------");
   free(d->stats);
   d->stats = nullptr;
}

// Sends a ping of kind 0 with the next number, once the server has announced ping support and the
// configuration allows it. Before that, ticks do nothing.
void
QVNCDecode_PingTick(QVNCDecoder *d)
{
   if (d->pingActive) {
      QVNCDecodeSendPing(d, 0, d->pingCounter);
      d->pingCounter++;
   }
}

/* ---- mode ---- */

/* A desktop whose framebuffer the client cannot hold is told as that, not as bad data. */
static void
QVNCDecodeTellDesktopTooLarge(uint32_t width, uint32_t height, uint64_t size)
{
   // The size is rounded up to whole MiB: 5,000,000 bytes is shown as 5, not 4.
   Msg_Append("@&!*@*@(msg.qel.vncClientDesktopTooLarge)The server's desktop of %u x %u pixels "
              "needs %llu MiB of memory, more than the client can allocate for it.\n",
              width, height, (unsigned long long)((size + (1u << 20) - 1) >> 20));
}

static QVNCResult
QVNCDecodeSetMode(QVNCDecoder *d, uint32_t width, uint32_t height, const QVNCPixelFormat *pf,
                  const QVNCScreen *screens, uint32_t screenCount)
{
   // Switches the session to a new desktop size and, if pf is given, a new pixel format. The host
   // flushes its frames before anything of the old mode is touched. Callers pass any failure to
   // QVNCDecodeFail, which keeps the first code if the session has already failed here.
   if (d->callbacks.frameFlush != nullptr) {
      d->callbacks.frameFlush(d);
   }
   if (pf != nullptr) {
      if (Log_IsLevelEnabled(LOGLEVEL_VERBOSE)) {
         QVNCDecodeLogExtra("QVNCDecode: QVNCDecodeSetMode\n");
         QVNCUtil_DumpPixelFormat(pf);
      }
      // Worked out in a copy, so that a rejected format leaves d->format as it was. With pf null,
      // as for DesktopSize, the format is kept and only the size changes.
      QVNCFramebufferFormat f = d->format;
      if (!QVNCUtil_IsSupportedPixelFormat(pf) ||
          !QVNCUtil_PixelFormatToFramebufferFormat(pf, &f)) {
         return QVNC_PROTOCOL_ERROR(d);
      }
      d->format = f;
   }
   d->format.width = width;
   d->format.height = height;
   uint64_t bits = (uint64_t)width * d->format.bitsPerPixel;
   // Rows are padded to a multiple of 32 bytes. Width 1366 at 32 bits gives 5464 bytes and a
   // stride of 5472; width 1920 gives 7680, already a multiple, so its rows lie end to end.
   d->format.stride = bits > UINT32_MAX ? 0x20000000u : (uint32_t)((bits / 8 + 31) & ~31ull);
   // Needs 64 bits: 65535 x 65535 at 32 bits per pixel has a stride of 262144 and a size of
   // 17,179,607,040 bytes.
   uint64_t size = (uint64_t)d->format.stride * height;
   // Sizes over the limit that still fit in 32 bits end as a protocol error here. Larger ones skip
   // this test, get no store below and end as out of memory; the user is told in both cases.
   if (size <= UINT32_MAX && size > QVNC_MAX_FRAMEBUFFER) {
      QVNCDecodeTellDesktopTooLarge(width, height, size);
      return QVNC_PROTOCOL_ERROR(d);
   }
   /* Surfaces still showing the old store keep it: it must not stay taken. */
   QVNCDecodeEndPicture(d);
   // The old store is let go before the new one is created, so the decoder does not hold two
   // framebuffers at once. The price is that a failed allocation leaves it with none.
   PixelStore_Release(d->framebufferStore);
   d->framebufferStore = nullptr;
   d->framebufferTarget.pixels = nullptr;
   /*
    * A page-aligned zero block (black until the server paints it): the
    * screen surface may show this block itself, and copies of whole frames
    * otherwise run between equal page offsets, where string moves keep
    * their speed.
    */
   PixelStore *store = size <= UINT32_MAX
                          ? PixelStore_Create((size_t)size, d->settings.sharedFramebuffer)
                          : nullptr;
   if (store == nullptr) {
      Log_Warning("QVNCDecode: Can't allocate new framebuffer\n");
      QVNCDecodeTellDesktopTooLarge(width, height, size);
      // A 0 x 0 target makes QVNCDecodeRectInBounds refuse every rectangle with a width or height,
      // so nothing can be drawn through the null pointer.
      d->framebufferTarget = QVNCDecodeTarget{nullptr, 0, 0, 0};
      d->framebufferSize = 0;
      return QVNC_OUT_OF_MEMORY;
   }
   d->framebufferStore = store;
   uint8_t *pixels = PixelStore_Bytes(store);
   d->framebufferTarget = QVNCDecodeTarget{pixels, d->format.stride, width, height};
   d->framebufferSize = size;
   d->target = &d->framebufferTarget;
   if (d->callbacks.modeChange != nullptr) {
      // Called last, when store, target and sizes agree. The screens array is on the stack of
      // whoever called this function, so the host must copy what it wants to keep.
      d->callbacks.modeChange(d->userData, &d->format, screens, (uint16_t)screenCount, pixels);
   }
   return QVNC_SUCCESS;
}

/* ---- ServerInit ---- */

static QVNCResult
QVNCDecodeServerInitDone(QVNCDecoder *d, uint8_t *m, uint32_t n)
{
   // Has the whole ServerInit, name included. The order matters: the mode must exist before pixels
   // can arrive, and the encodings go out before the first update request so that the server knows
   // them when it answers.
   uint16_t width = QVNCRd16(m), height = QVNCRd16(m + 2);
   QVNCPixelFormat pf;
   // Copied out because m + 4 need not be aligned for the structure.
   memcpy(&pf, m + 4, sizeof pf);
   QVNCScreen screen = {0, 0, width, height, 0};
   QVNCResult r = QVNCDecodeSetMode(d, width, height, &pf, &screen, 1);
   if (r != QVNC_SUCCESS) {
      return QVNCDecodeFail(d, r);
   }
   uint32_t nameLength = n - 24;
   d->handshakeStep = QVNC_HANDSHAKE_DONE;
   if (d->callbacks.serverDisplayName != nullptr) {
      // The name has no terminating zero, so the host must go by the length; an empty name is
      // passed as null.
      d->callbacks.serverDisplayName(d->userData, nameLength ? m + 24 : nullptr, nameLength);
   }
   r = QVNCDecodeSendEncodings(d);
   if (r == QVNC_SUCCESS) {
      // False asks for the full screen contents, not just changes. Later requests, from
      // QVNCDecodeSendNextRequest, pass true.
      r = QVNCDecodeSendUpdateRequest(d, false);
   }
   if (r != QVNC_SUCCESS) {
      return QVNCDecodeFail(d, r);
   }
   return QVNCDecodeNextMessage(d);
}

// Checks the fixed 24 bytes before asking for the name. The pixel format is tested here and again
// in QVNCDecodeSetMode, so an unusable server is turned away without reading further.
QVNCResult
QVNCDecodeReadServerHeader(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   Log_Info("QVNCDecode: Received ServerHeader\n");
   QVNCPixelFormat pf;
   memcpy(&pf, m + 4, sizeof pf);
   if (Log_IsLevelEnabled(LOGLEVEL_VERBOSE)) {
      QVNCUtil_DumpPixelFormat(&pf);
   }
   if (!QVNCUtil_IsSupportedPixelFormat(&pf)) {
      Log_Warning("QVNCDecode: QVNCDecodeReadServerHeader received unsupported/invalid mode!\n");
      return QVNCDecodeFail(d, QVNC_INTERNAL_ERROR);
   }
   uint32_t nameLength = QVNCRd32(m + 20);
   /* A desktop name is short text; do not buffer gigabytes of it. */
   if (nameLength > QVNC_MAX_SERVER_TEXT) {
      Log_Warning("QVNCDecode: Server name of %u bytes is too long.\n", nameLength);
      return QVNCDecodeFail(d, QVNC_INTERNAL_ERROR);
   }
   // The total is all that the next step gets: it finds the name length again as n - 24.
   QVNCDecodeReadMore(d, QVNCDecodeServerInitDone, 24 + nameLength);
   return QVNC_SUCCESS;
}

/* ---- server messages ---- */

static QVNCResult
QVNCDecodeColorMapEntries(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   // Entries start at byte 6, six bytes each: red, green and blue as 16-bit values. They are
   // rewritten in place, and the same memory is then given to the callback.
   uint32_t first = QVNCRd16(m + 2), count = QVNCRd16(m + 4);
   /* The entries are read as u16: move them onto an even address first. */
   uint8_t *entries = m + 6;
   // If m + 6 is odd, m + 5 is even, and that byte is free because the count it belonged to has
   // already been read.
   if (((uintptr_t)entries & 1) != 0) {
      memmove(m + 5, m + 6, (size_t)count * 6);
      entries = m + 5;
   }
   uint16_t *values = reinterpret_cast<uint16_t *>(entries);
   for (uint32_t i = 0; i < count * 3; i++) {
      // Writing value i covers bytes 2i and 2i + 1, while the next read is at 2i + 2, so no unread
      // byte is lost. The wire bytes 12 34 become the value 0x12, leaving each value in 0..255.
      values[i] = entries[2 * i];   /* the most significant byte */
   }
   // The table has 256 slots. With first 250 and count 10, slots 250 to 255 are set and the other
   // four entries are passed over; the callback still gets all ten.
   for (uint32_t i = 0; i < count && first + i < 256; i++) {
      const uint16_t *e = values + 3 * i;
      d->colorMap[first + i] = (uint32_t)e[0] << 16 | (uint32_t)e[1] << 8 | e[2];
   }
   if (d->callbacks.colorMap != nullptr) {
      /* The end is computed in 32 bits: 65535 + 2 is 65537, not 1. */
      d->callbacks.colorMap(d->userData, values, first, first + count);
   }
   return QVNCDecodeNextMessage(d);
}

static QVNCResult
QVNCDecodeServerCutText(QVNCDecoder *d, uint8_t *m, uint32_t n)
{
   if (d->callbacks.serverCutText == nullptr) {
      return QVNCDecodeNextMessage(d);
   }
   // Text from the product's own server is passed on unchanged. An empty text also goes this way,
   // since malloc(0) may return null and would look like a lack of memory below.
   if (QVNCDecodeServerIsOwn(d) || n == 8) {
      d->callbacks.serverCutText(d->userData, m + 8, n - 8);
      return QVNCDecodeNextMessage(d);
   }
   /* ISO 8859-1 from a standard server; the host is offered UTF-8. */
   uint8_t *utf8 = static_cast<uint8_t *>(malloc(2 * (size_t)(n - 8)));
   // The buffer has two bytes per character because a Latin-1 byte needs at most two in UTF-8:
   // 0xE9 becomes C3 A9. It is freed straight after the callback, so the host must copy the text.
   if (utf8 == nullptr) {
      return QVNCDecodeFail(d, QVNC_OUT_OF_MEMORY);
   }
   d->callbacks.serverCutText(d->userData, utf8, QVNCDecodeLatin1ToUtf8(m + 8, n - 8, utf8));
   free(utf8);
   return QVNCDecodeNextMessage(d);
}

/* ServerCaps: which extension behaviours the server offers. */
static QVNCResult
QVNCDecodeServerCapsRule(QVNCDecoder *d, uint32_t caps)
{
   // Reached from both the plain ServerCaps message and unified capability 1, so the same value
   // may come twice; a repeat must not send the replies again. Bits only switch features on: a
   // later value without a bit does not withdraw what an earlier one enabled. Callers read the
   // next message themselves.
   if (caps == d->serverCaps) {
      return QVNC_SUCCESS;
   }
   const QVNCDecoderConfig &c = d->settings.config;
   d->serverCaps = caps;
   if ((caps & 0x1) && c.allowNVLPointerEvent) {
      d->useNVLPointerEvent = true;
      d->serverCursorState = true;
   }
   if ((caps & 0x2) && c.allowNVLKeyEvent) {
      d->useNVLKeyEvent = true;
   }
   if ((caps & 0x4) && c.allowNVLPointerEvent2) {
      d->useNVLPointerEvent2 = true;
      d->serverCursorState = true;
   }
   if (caps & 0x10) {
      d->serverSendsMouseMode = true;
   }
   if ((caps & 0x400) && c.allowNVLAudioAck) {
      d->useAudioAck = true;
   }
   // Having a scheduler changes how updates are read: without one they are decoded as they arrive,
   // with one they are measured and buffered first. It is created once, so the flag passed to it
   // comes from the first capabilities that get here.
   if (c.disableAudioAndVideoBuffering) {
      Log_Info("QVNCDecodeBackend: A/V scheduling not allowed by config option\n");
   } else if (d->scheduler == nullptr) {
      d->scheduler = QVNCDecodeScheduler_Create(d, (caps & 0x100000) != 0);
   }
   if ((caps & 0x20) && c.allowNVLUpdateAck) {
      d->useUpdateAck = true;
   }
   if (caps & 0x80) {
      d->resolutionRequestSupported = true;
   }
   if (caps & 0x1000) {
      d->multimonSupported = true;
   }
   if (caps & 0x8) {
      // The function, if set, is asked at this moment and takes precedence over the fixed value.
      uint32_t audio = d->settings.audioCodecCapsFn != nullptr ? d->settings.audioCodecCapsFn()
                                                               : d->settings.audioCodecCaps;
      uint32_t cc = audio | 0x2080001;
      if (c.allowNVLCursorCache) {
         cc |= 0x2000;
      }
      if ((caps & 0x400) && c.allowNVLAudioAck) {
         cc |= 0x1000;
      }
      d->clientCaps = cc;
      // The reply uses the form the server speaks. QVNCDecodeNVLUnifiedCaps sets unifiedCapsSeen
      // before it calls this function, so even the first unified message is answered in kind.
      QVNCResult r = d->unifiedCapsSeen ? QVNCDecodeSendUnifiedCap(d, 2, cc)
                                        : QVNCDecodeSendClientCaps(d, cc);
      if (r != QVNC_SUCCESS) {
         return QVNCDecodeFail(d, r);
      }
   }
   if ((caps & 0x2000) &&
       !d->settings.encodingDisabled[QVNCUtil_EncodingRow(QVNC_ENC_UpdateCache)]) {
      QVNCResult r = QVNCDecodeSendUpdateCacheInfo(d);
      if (r != QVNC_SUCCESS) {
         return QVNCDecodeFail(d, r);
      }
   }
   // Comes last, after multimonSupported has been brought up to date above.
   QVNCDecodeSendPendingMultimon(d);
   return QVNC_SUCCESS;
}

static QVNCResult
QVNCDecodeNVLServerCaps(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   QVNCResult r = QVNCDecodeServerCapsRule(d, QVNCRd32(m + 4));
   return r != QVNC_SUCCESS ? r : QVNCDecodeNextMessage(d);
}

static QVNCResult
QVNCDecodeNVLMouseMode(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   // Modes and constraints other than 1 and 2 are reported as 0, so a value of 3 reaches the host
   // as 0; the flags are passed on untouched.
   uint32_t mode = m[4], constraint = m[5], flags = QVNCRd16(m + 6);
   if (d->callbacks.mouseMode != nullptr) {
      d->callbacks.mouseMode(d->userData, flags, (mode == 1 || mode == 2) ? mode : 0,
                             (constraint == 1 || constraint == 2) ? constraint : 0);
   }
   return QVNCDecodeNextMessage(d);
}

static QVNCResult
QVNCDecodeNVLUnifiedCaps(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   // One message carries one id and a 64-bit value, high word first. Ids other than 1 and 202 are
   // ignored, so a server may announce things this client does not know.
   uint32_t id = QVNCRd32(m + 4);
   uint64_t value = ((uint64_t)QVNCRd32(m + 8) << 32) | QVNCRd32(m + 12);
   d->unifiedCapsSeen = true;
   if (id == 1) {
      QVNCResult r = QVNCDecodeServerCapsRule(d, (uint32_t)value);
      if (r != QVNC_SUCCESS) {
         return r;
      }
   } else if (id == 202 && value != d->unifiedServerCaps) {
      d->unifiedServerCaps = value;
      if ((value & 1) && d->settings.config.allowNVLPing) {
         // pingActive lets this client send pings from QVNCDecode_PingTick. pingEnabled, set
         // below, is the other direction: whether the server may ping us.
         d->pingActive = true;
      }
   }
   // The client's own values go out once, on the first unified message whatever its id. If that
   // message was id 1, the reply with the client capabilities has already been sent before these.
   if (!d->unifiedCapsSent) {
      d->unifiedCapsSent = true;
      d->pingEnabled = d->settings.config.allowNVLPing ? 1 : 0;
      QVNCResult r = QVNCDecodeSendUnifiedCap(d, 200, d->settings.maxCursorBytes);
      if (r == QVNC_SUCCESS) {
         r = QVNCDecodeSendUnifiedCap(d, 201, d->settings.maxCursorSize);
      }
      if (r == QVNC_SUCCESS) {
         r = QVNCDecodeSendUnifiedCap(d, 203, d->pingEnabled);
      }
      if (r != QVNC_SUCCESS) {
         return QVNCDecodeFail(d, r);
      }
   }
   return QVNCDecodeNextMessage(d);
}

static QVNCResult
QVNCDecodeNVLPing(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   // pingEnabled is zero until the first unified capabilities message has been handled, so a ping
   // that comes earlier ends the session.
   if (d->pingEnabled == 0) {
      Log_Info("QVNCDecode: NVLPing not enabled\n");
      return QVNCDecodeFail(d, QVNC_INTERNAL_ERROR);
   }
   uint8_t kind = m[4];
   if (kind == 0) {
      // A request is answered with kind 1 and the number it carried. An incoming kind 1 is an
      // answer to our own ping and needs nothing more.
      QVNCResult r = QVNCDecodeSendPing(d, 1, QVNCRd32(m + 5));
      if (r != QVNC_SUCCESS) {
         return QVNCDecodeFail(d, r);
      }
   } else if (kind != 1) {
      Log_Info("QVNCDecode: Unknown NVLPing type=%d\n", kind);
      return QVNCDecodeFail(d, QVNC_INTERNAL_ERROR);
   }
   return QVNCDecodeNextMessage(d);
}

static QVNCResult
QVNCDecodeAppendToFrame(QVNCDecoder *d, uint8_t *m, uint32_t length)
{
   // Puts the message behind the frame already queued, so that it takes effect after that frame's
   // update and not ahead of it.
   QVNCDecodeScheduler_Append(d->scheduler, m, length);
   return QVNCDecodeNextMessage(d);
}

static QVNCResult
QVNCDecodeReadNVLSrvMessageHeader(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   // The minimum counts the four header bytes: a ping is 4 + 1 kind + 4 number = 9. It guarantees
   // the bytes that the reader takes at fixed offsets. A longer message is accepted and read at
   // its full length.
   static const struct {
      uint8_t subId;
      uint16_t minimum;
      QVNCDecodeContinuation reader;   /* null: no reader in this build */
   } table[] = {
      {0, 8, QVNCDecodeNVLServerCaps},
      {1, 8, QVNCDecodeNVLMouseMode},
      {3, 36, QVNCDecodeNVLAudioData},
      {5, 13, QVNCDecodeCursorCacheMessage},
      {8, 20, QVNCDecodeNVLAudioMixer},
      {9, 4, QVNCDecodeNVLIncrementalAudio},
      {10, 16, QVNCDecodeNVLUnifiedCaps},
      {200, 9, QVNCDecodeNVLPing},
   };
   uint8_t subId = m[1];
   uint16_t length = QVNCRd16(m + 2);
   for (const auto &row : table) {
      if (row.subId != subId) {
         continue;
      }
      if (length < row.minimum || row.reader == nullptr) {
         return QVNC_PROTOCOL_ERROR(d);
      }
      // Capabilities and cursor cache messages must keep their place among queued frames. During a
      // replay they are handled directly; queuing them again would put them back in the buffer
      // they are being replayed from.
      QVNCDecodeScheduler *s = d->scheduler;
      if (s != nullptr && !d->replaying && (subId == 0 || subId == 5 || subId == 10)) {
         if (QVNCDecodeScheduler_HasRoom(s, length)) {
            if (subId != 5) {
               Log_Info("%s: drain scheduler for msg %d\n", "QVNCDecodeReadNVLSrvMessageHeader",
                        subId);
               QVNCDecodeScheduler_Drain(s);
            }
            /* Read after the queued frame's update, when it is released. */
            QVNCDecodeReadMore(d, QVNCDecodeAppendToFrame, length);
            return QVNC_SUCCESS;
         }
         // No room to queue the message: the waiting frames are flushed first, so handling it
         // right away still keeps the order.
         if (!QVNCDecodeScheduler_IsEmpty(s)) {
            Log_Info("%s: flushing scheduler on full append buf, msg %d\n",
                     "QVNCDecodeReadNVLSrvMessageHeader", subId);
            QVNCDecodeScheduler_Flush(s);
         }
      }
      // The reader gets the message from its first byte, so its offsets include the header.
      QVNCDecodeReadMore(d, row.reader, length);
      return QVNC_SUCCESS;
   }
   return QVNC_PROTOCOL_ERROR(d);
}

static QVNCResult
QVNCDecodeReadMessage(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   // Types outside this list must not overtake queued frames. Of those handled below that is the
   // colour map; the bell and cut text change no pixels, and extension messages make their own
   // choice by sub-id.
   if (d->scheduler != nullptr && !d->replaying && m[0] != QVNC_SRV_FramebufferUpdate &&
       m[0] != QVNC_SRV_RingBell && m[0] != QVNC_SRV_ServerCutText &&
       m[0] != QVNC_SRV_NVLSrvMessage) {
      Log_Info("QVNCDecode: %s: flushing scheduler on msg %d\n", "QVNCDecodeReadMessage", m[0]);
      QVNCDecodeScheduler_Flush(d->scheduler);
   }
   switch (m[0]) {
   case QVNC_SRV_FramebufferUpdate:
      d->updateStartTime = QVNCDecodeNow();
      if (d->scheduler == nullptr && !d->replaying) {
         /*
          * Scan-ahead only measures an update for the A/V scheduler;
          * without one the update would be decoded at once anyway, so it
          * is decoded as it arrives and never held whole.
          */
         QVNCDecodeReadMore(d, QVNCDecodeUpdateHeader, 4);
         return QVNC_SUCCESS;
      }
      /* The whole update is measured and buffered before any of it is decoded. */
      QVNCDecodeReadMore(d, QVNCDecodeScanAheadStart, 4);
      return QVNC_SUCCESS;
   case QVNC_SRV_SetColorMapEntries:
      // Read in two steps, because the count at byte 4 must be known first. The largest message is
      // 6 + 6 x 65535 = 393,216 bytes.
      QVNCDecodeReadMore(d, [](QVNCDecoder *dd, uint8_t *mm, uint32_t) -> QVNCResult {
         QVNCDecodeReadMore(dd, QVNCDecodeColorMapEntries, 6 + 6 * (uint32_t)QVNCRd16(mm + 4));
         return QVNC_SUCCESS;
      }, 6);
      return QVNC_SUCCESS;
   case QVNC_SRV_RingBell:
      // The bell is one byte, already consumed, and has no effect here.
      return QVNCDecodeNextMessage(d);
   case QVNC_SRV_ServerCutText:
      QVNCDecodeReadMore(d, [](QVNCDecoder *dd, uint8_t *mm, uint32_t) -> QVNCResult {
         uint32_t length = QVNCRd32(mm + 4);
         // The limit is tested before the text is asked for, so a huge length cannot make the
         // channel buffer it.
         if (length > QVNC_MAX_CUT_TEXT) {
            Log_Warning("QVNCDecode: The server sent a CutText buffer that was too large.\n");
            return QVNCDecodeFail(dd, QVNC_INTERNAL_ERROR);
         }
         QVNCDecodeReadMore(dd, QVNCDecodeServerCutText, 8 + length);
         return QVNC_SUCCESS;
      }, 8);
      return QVNC_SUCCESS;
   case QVNC_SRV_NVLSrvMessage:
      QVNCDecodeReadMore(d, QVNCDecodeReadNVLSrvMessageHeader, 4);
      return QVNC_SUCCESS;
   default:
      return QVNC_PROTOCOL_ERROR(d);
   }
}

// Back to the top of the message loop. Only the type byte is read, since each type has its own
// length; a handler calls this last, when it no longer needs its bytes.
QVNCResult
QVNCDecodeNextMessage(QVNCDecoder *d)
{
   QVNCDecodeReadNext(d, 1, QVNCDecodeReadMessage);
   return QVNC_SUCCESS;
}

/* ---- framebuffer updates ---- */

/* Encodings whose readers change framebuffer pixels (pseudo-rectangles draw nothing). */
static bool
QVNCDecodeDrawsPixels(int32_t encoding)
{
   // An encoding that draws must be listed here. Otherwise QVNCDecodeReadRectHeader would not open
   // the picture, and the framebuffer would change while its readers are using it.
   switch (encoding) {
   case QVNC_ENC_RawRect:
   case QVNC_ENC_CopyRect:
   case QVNC_ENC_ZlibRect:
   case QVNC_ENC_ROPFillRect:
   case QVNC_ENC_JpegRect:
   case QVNC_ENC_TightPNGRect:
   case QVNC_ENC_UpdateCache:
      return true;
   default:
      return false;
   }
}

/*
 * A FramebufferUpdate is one picture: before its first pixel is drawn the
 * framebuffer is taken from its readers (a frame showing or saving it, and
 * for a bounded time the X server's puts), and it is given back whole at
 * the update's end, so nothing shows or saves rows still arriving. A slow
 * X server must not stall the connection: its put is waited for only so long.
 */
static void
QVNCDecodeBeginPicture(QVNCDecoder *d)
{
   // Does its work at the first drawing rectangle of an update and returns at once for the rest.
   // Without a framebuffer there is nothing to take.
   PixelStore *store = d->framebufferStore;
   if (d->pictureOpen || store == nullptr) {
      return;
   }
   d->pictureOpen = true;
   // A false result means the wait ran out. Drawing goes ahead, and pictureOpen stays set so that
   // EndWrite still follows; the delay is logged once per decoder.
   if (!PixelStore_BeginWrite(store, QVNC_READER_WAIT_MS) && !d->readWaitLogged) {
      d->readWaitLogged = true;
      Log_Info("QVNCDecode: the X server took over %u ms to finish a put; "
               "drawing on without it\n", QVNC_READER_WAIT_MS);
   }
}

// May be called at any time, since it acts only on an open picture. It must run while
// framebufferStore is still the store that was opened, which is why QVNCDecodeSetMode and Destroy
// call it before they release the store.
static void
QVNCDecodeEndPicture(QVNCDecoder *d)
{
   if (d->pictureOpen) {
      d->pictureOpen = false;
      PixelStore_EndWrite(d->framebufferStore);
   }
}

void
QVNCDecodeRectDamage(QVNCDecoder *d, uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
   // While a cache entry is being filled the pixels go to the entry, so nothing on the screen has
   // changed yet.
   if (d->fillingEntry >= 0) {
      return;
   }
   if (!d->initialContentsSeen) {
      d->initialContentsSeen = true;
      Log_Info("QVNCDecode: Received initial screen contents from server.\n");
   }
   d->damageSinceCheck = true;
   if (d->callbacks.damageRect != nullptr) {
      d->callbacks.damageRect(d->userData, x, y, w, h);
   }
}

// Measured against the current target, which may be a cache entry and not the screen. The sums are
// made in 32 bits, so x 65535 with width 10 gives 65545 and is refused, where 16 bits would wrap
// to 9. Touching the edge is allowed: 1900 + 20 fits a width of 1920.
bool
QVNCDecodeRectInBounds(const QVNCDecoder *d)
{
   return (uint32_t)d->rectX + d->rectWidth <= d->target->width &&
          (uint32_t)d->rectY + d->rectHeight <= d->target->height;
}

static inline uint32_t
QVNCDecodeBytesPerPixel(const QVNCDecoder *d)
{
   return d->format.bitsPerPixel / 8;
}

static QVNCResult
QVNCDecodeRaw(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   // The buffered path for Raw. The pixels follow the 12-byte header with no padding between rows,
   // so the source stride is just width times bytes per pixel. Bounds and size were checked before
   // the data was requested.
   uint32_t bpp = QVNCDecodeBytesPerPixel(d);
   if (d->rectWidth != 0 && d->rectHeight != 0) {
      Raster_CopyRect(d->target->pixels, d->target->stride, m + 12, d->rectWidth * bpp, bpp, 0,
                      0, d->rectX, d->rectY, d->rectWidth, d->rectHeight);
   }
   QVNCDecodeRectDamage(d, d->rectX, d->rectY, d->rectWidth, d->rectHeight);
   return QVNCDecodeNextRect(d);
}

/* A Raw rectangle received straight into the framebuffer has arrived. */
static QVNCResult
QVNCDecodeRawDone(QVNCDecoder *d, uint8_t *, uint32_t)
{
   QVNCDecodeRectDamage(d, d->rectX, d->rectY, d->rectWidth, d->rectHeight);
   return QVNCDecodeNextRect(d);
}

/*
 * Without an A/V scheduler nothing needs a whole update buffered: the
 * pixels of a Raw rectangle go from the socket straight to where they
 * belong in the framebuffer. A replayed frame is already in memory.
 */
static bool
QVNCDecodeRawDirect(const QVNCDecoder *d)
{
   // Empty rectangles are left to the buffered path, which copies nothing and moves on, so a
   // direct receive has at least one row of at least one pixel.
   return d->scheduler == nullptr && !d->replaying && !d->channel->isMemory &&
          d->rectWidth != 0 && d->rectHeight != 0;
}

static QVNCResult
QVNCDecodeCopyRect(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   // The source position follows the header. Source and destination are both in the current target
   // and can overlap, so the copy depends on Raster_CopyRect to handle that. Both areas are
   // checked before a pixel moves.
   uint32_t sx = QVNCRd16(m + 12), sy = QVNCRd16(m + 14);
   if (!QVNCDecodeRectInBounds(d) || sx + d->rectWidth > d->target->width ||
       sy + d->rectHeight > d->target->height) {
      return QVNC_PROTOCOL_ERROR(d);
   }
   if (d->rectWidth != 0 && d->rectHeight != 0) {
      Raster_CopyRect(d->target->pixels, d->target->stride, d->target->pixels, d->target->stride,
                      QVNCDecodeBytesPerPixel(d), sx, sy, d->rectX, d->rectY, d->rectWidth,
                      d->rectHeight);
   }
   QVNCDecodeRectDamage(d, d->rectX, d->rectY, d->rectWidth, d->rectHeight);
   return QVNCDecodeNextRect(d);
}

static QVNCResult
QVNCDecodeZlib(QVNCDecoder *d, uint8_t *m, uint32_t n)
{
   uint32_t bpp = QVNCDecodeBytesPerPixel(d);
   // These 32-bit products cannot overflow: QVNCDecodeZlibHeader has already limited the full
   // size, computed in 64 bits.
   uint32_t rowBytes = d->rectWidth * bpp;
   uint32_t size = rowBytes * d->rectHeight;
   /*
    * Rows that lie back to back in the target (full-width rectangles)
    * are inflated in place; others go through the output buffer.
    */
   bool direct = rowBytes == d->target->stride && size != 0;
   // Only y is needed: a rectangle as wide as the stride that passed the bounds check must start
   // at x 0. At 32 bits per pixel a full 1920 row (7680 bytes, stride 7680) goes this way; a full
   // 1366 row (5464, stride 5472) does not.
   uint8_t *out = direct ? d->target->pixels + (size_t)d->rectY * d->target->stride : nullptr;
   if (!direct && d->zlibOutSize < size) {
      // Assigned only after success, so a failed realloc leaves the old buffer in d->zlibOut for
      // Destroy to free. The buffer grows and is then kept for later rectangles.
      uint8_t *grown = static_cast<uint8_t *>(realloc(d->zlibOut, size));
      if (grown == nullptr) {
         return QVNCDecodeFail(d, QVNC_OUT_OF_MEMORY);
      }
      d->zlibOut = grown;
      d->zlibOutSize = size;
   }
   d->zlib.next_in = m + 16;
   d->zlib.avail_in = n - 16;
   d->zlib.next_out = direct ? out : d->zlibOut;
   d->zlib.avail_out = size;
   // With no input and no output inflate would report Z_BUF_ERROR, so an empty rectangle without
   // data skips it.
   int zr = size == 0 && n == 16 ? Z_OK : inflate(&d->zlib, Z_SYNC_FLUSH);
   // The data must be used up exactly and fill the rectangle exactly. Anything else, the end of
   // the stream included, would leave the shared stream out of step for the next rectangle, so the
   // session ends. An in-place rectangle may by then be partly drawn.
   if (zr != Z_OK || d->zlib.avail_in != 0 || d->zlib.avail_out != 0) {
      Log_Warning("QVNCDecode: Error inflating zlibRect: (%d) %s (avail_in=%d, avail_out=%d)\n",
                  zr, d->zlib.msg != nullptr ? d->zlib.msg : "", (int)d->zlib.avail_in,
                  (int)d->zlib.avail_out);
      return QVNCDecodeFail(d, QVNC_INTERNAL_ERROR);
   }
   if (size != 0 && !direct) {
      Raster_CopyRect(d->target->pixels, d->target->stride, d->zlibOut, rowBytes, bpp, 0, 0,
                      d->rectX, d->rectY, d->rectWidth, d->rectHeight);
   }
   QVNCDecodeRectDamage(d, d->rectX, d->rectY, d->rectWidth, d->rectHeight);
   return QVNCDecodeNextRect(d);
}

/*
 * Zlib header: 12 u32 compressed length. The target and the sizes are
 * checked here, before the data is asked for.
 */
static QVNCResult
QVNCDecodeZlibHeader(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   // The compressed length may exceed the pixel size by an eighth plus a fixed slack: 100 x 100 at
   // 32 bits is 40,000 bytes, so up to 45,000 plus the slack is accepted. Done in 64 bits so that
   // no product or sum wraps before it is compared.
   uint64_t size = (uint64_t)d->rectWidth * QVNCDecodeBytesPerPixel(d) * d->rectHeight;
   uint64_t length = QVNCRd32(m + 12);
   if (!d->zlibReady || size > QVNC_MAX_RECT_BYTES || !QVNCDecodeRectInBounds(d) ||
       length > size + size / 8 + QVNC_ZLIB_SLACK || 16 + length > QVNC_MAX_RECT_BYTES) {
      return QVNC_PROTOCOL_ERROR(d);
   }
   QVNCDecodeReadMore(d, QVNCDecodeZlib, (uint32_t)(16 + length));
   return QVNC_SUCCESS;
}

static QVNCResult
QVNCDecodeROPFill(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   // The raster operation is one of 16 codes, so 16 and above are refused. The top byte of the
   // colour is forced to 0xff whatever the server sent.
   uint32_t colour = QVNCRd32(m + 12), rop = QVNCRd32(m + 16);
   if (!QVNCDecodeRectInBounds(d) || rop >= 16) {
      return QVNC_PROTOCOL_ERROR(d);
   }
   if (d->rectWidth != 0 && d->rectHeight != 0) {
      Raster_ROPFillRect(d->target->pixels, d->target->stride, QVNCDecodeBytesPerPixel(d),
                         colour | 0xff000000u, rop, d->rectX, d->rectY, d->rectWidth,
                         d->rectHeight);
   }
   QVNCDecodeRectDamage(d, d->rectX, d->rectY, d->rectWidth, d->rectHeight);
   return QVNCDecodeNextRect(d);
}

static QVNCResult
QVNCDecodeTypematic(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   if (d->callbacks.typematicInfo != nullptr) {
      // The callback takes the word at offset 18 before the one at 14, the reverse of their order
      // on the wire.
      d->callbacks.typematicInfo(d->userData, QVNCRd32(m + 18), QVNCRd32(m + 14));
   }
   return QVNCDecodeNextRect(d);
}

static QVNCResult
QVNCDecodeLEDState(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   if (d->callbacks.ledState != nullptr) {
      d->callbacks.ledState(d->userData, QVNCRd32(m + 12));
   }
   return QVNCDecodeNextRect(d);
}

static QVNCResult
QVNCDecodeModeChange(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   // The rectangle's width and height are the new desktop size; its position is not used. Later
   // rectangles of the same update draw into the new framebuffer, and the first that draws opens
   // the picture again.
   QVNCPixelFormat pf;
   memcpy(&pf, m + 12, sizeof pf);
   QVNCScreen screen = {0, 0, d->rectWidth, d->rectHeight, 0};
   QVNCResult r = QVNCDecodeSetMode(d, d->rectWidth, d->rectHeight, &pf, &screen, 1);
   return r != QVNC_SUCCESS ? QVNCDecodeFail(d, r) : QVNCDecodeNextRect(d);
}

static QVNCResult
QVNCDecodeFrameStamp(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   uint64_t stamp = 0;
   // Starts with the last byte, which is the most significant: bytes 01 02 followed by zeros give
   // 0x0201, or 513.
   for (int i = 7; i >= 0; i--) {
      stamp = (stamp << 8) | m[12 + i];   /* little-endian on the wire */
   }
   if (d->callbacks.frameStamp != nullptr) {
      d->callbacks.frameStamp(d->userData, stamp);
   }
   return QVNCDecodeNextRect(d);
}

static QVNCResult
QVNCDecodeTopologyScreens(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   // QVNCDecodeTopology has already checked this count against QVNC_MAX_SCREENS, so the fixed
   // array is large enough.
   uint32_t count = QVNCRd16(m + 28);
   QVNCScreen screens[QVNC_MAX_SCREENS];
   for (uint32_t i = 0; i < count; i++) {
      const uint8_t *s = m + 30 + 20 * i;
      // Positions are signed, so a screen may lie left of or above the origin.
      screens[i].x = (int32_t)QVNCRd32(s);
      screens[i].y = (int32_t)QVNCRd32(s + 4);
      screens[i].width = QVNCRd32(s + 8);
      screens[i].height = QVNCRd32(s + 12);
      // The id is copied as raw bytes, without the conversion the other fields get.
      memcpy(&screens[i].screenId, s + 16, 4);
   }
   QVNCPixelFormat pf;
   memcpy(&pf, m + 12, sizeof pf);
   QVNCResult r = QVNCDecodeSetMode(d, d->rectWidth, d->rectHeight, &pf, screens, count);
   return r != QVNC_SUCCESS ? QVNCDecodeFail(d, r) : QVNCDecodeNextRect(d);
}

static QVNCResult
QVNCDecodeTopology(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   // The first 30 bytes are the 12-byte header, a 16-byte pixel format and the count. Each screen
   // adds 20, so three screens make 90 bytes in all.
   uint32_t count = QVNCRd16(m + 28);
   if (count > QVNC_MAX_SCREENS) {
      Log_Warning("QVNCDecode: The server's topology has too many screens.\n");
      return QVNCDecodeFail(d, QVNC_INTERNAL_ERROR);
   }
   QVNCDecodeReadMore(d, QVNCDecodeTopologyScreens, 30 + 20 * count);
   return QVNC_SUCCESS;
}

static QVNCResult
QVNCDecodeReadRectHeader(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   // Chooses the reader by encoding. The lengths requested below include the 12-byte header, so
   // CopyRect's 16 means four bytes of its own. Each reader, when done, leads back to
   // QVNCDecodeNextRect or fails the session.
   QVNCDecodeParseRectHeader(d, m);
   /* Rectangles filling an update-cache entry draw into the entry; the cache's own ones may draw here. */
   if (QVNCDecodeDrawsPixels(d->rectEncoding) &&
       (d->target == &d->framebufferTarget || d->rectEncoding == QVNC_ENC_UpdateCache)) {
      // Taken before the rectangle has been checked. If it is then refused, QVNCDecodeFail gives
      // the framebuffer back.
      QVNCDecodeBeginPicture(d);
   }
   uint32_t row = QVNCUtil_EncodingRow(d->rectEncoding);
   // An encoding without a row in the table is not counted.
   if (d->stats != nullptr && row < QVNC_ENCODING_ROWS) {
      d->stats[row].count++;
      d->stats[row].pixels += (uint64_t)d->rectWidth * d->rectHeight;
   }
   switch (d->rectEncoding) {
   case QVNC_ENC_RawRect: {
      // In 64 bits, since 65535 x 65535 at 32 bits per pixel is about 17 GB and would wrap to a
      // harmless-looking number.
      uint64_t size = 12 + (uint64_t)d->rectWidth * d->rectHeight * d->format.bitsPerPixel / 8;
      if (size > QVNC_MAX_RECT_BYTES) {
         Log_Warning("QVNCDecode: Raw rect is too large.\n");
         return QVNCDecodeFail(d, QVNC_INTERNAL_ERROR);
      }
      /* Checked before the pixels are asked for. */
      if (!QVNCDecodeRectInBounds(d)) {
         return QVNC_PROTOCOL_ERROR(d);
      }
      if (QVNCDecodeRawDirect(d)) {
         uint32_t bpp = QVNCDecodeBytesPerPixel(d);
         uint32_t rowBytes = d->rectWidth * bpp;
         uint8_t *dst = d->target->pixels + (size_t)d->rectY * d->target->stride +
                        (size_t)d->rectX * bpp;
         /* Rows spanning the whole stride lie end to end: one receive for all of them. */
         uint32_t pitch = rowBytes == d->target->stride ? rowBytes : d->target->stride;
         // Set by hand because ReadInto has no wrapper like QVNCDecodeReadMore. RawDone needs no
         // buffer: the rectangle is kept in the decoder, and the pixels are already in place.
         d->continuation = QVNCDecodeRawDone;
         QVNCReadChannel_ReadInto(d->channel, dst, rowBytes, pitch, d->rectHeight,
                                  QVNCDecodeContinue);
         return QVNC_SUCCESS;
      }
      QVNCDecodeReadMore(d, QVNCDecodeRaw, (uint32_t)size);
      return QVNC_SUCCESS;
   }
   case QVNC_ENC_CopyRect:
      QVNCDecodeReadMore(d, QVNCDecodeCopyRect, 16);
      return QVNC_SUCCESS;
   case QVNC_ENC_ZlibRect:
      QVNCDecodeReadMore(d, QVNCDecodeZlibHeader, 16);
      return QVNC_SUCCESS;
   case QVNC_ENC_ROPFillRect:
      QVNCDecodeReadMore(d, QVNCDecodeROPFill, 20);
      return QVNC_SUCCESS;
   case QVNC_ENC_JpegRect:
   case QVNC_ENC_TightPNGRect:
      QVNCDecodeReadMore(d, QVNCDecodeTightRect, 16);
      return QVNC_SUCCESS;
   case QVNC_ENC_TypematicInfo:
      QVNCDecodeReadMore(d, QVNCDecodeTypematic, 22);
      return QVNC_SUCCESS;
   case QVNC_ENC_LEDState:
      QVNCDecodeReadMore(d, QVNCDecodeLEDState, 16);
      return QVNC_SUCCESS;
   case QVNC_ENC_ModeChange:
      QVNCDecodeReadMore(d, QVNCDecodeModeChange, 28);
      return QVNC_SUCCESS;
   case QVNC_ENC_NVLFrameStamp:
      QVNCDecodeReadMore(d, QVNCDecodeFrameStamp, 20);
      return QVNC_SUCCESS;
   case QVNC_ENC_TopologyChange:
      QVNCDecodeReadMore(d, QVNCDecodeTopology, 30);
      return QVNC_SUCCESS;
   case QVNC_ENC_UpdateCache:
      QVNCDecodeReadMore(d, QVNCDecodeUpdateCache, 17);
      return QVNC_SUCCESS;
   case QVNC_ENC_DesktopSize: {
      // DesktopSize has no data after the header, so it is carried out at once and nothing more is
      // read for it.
      QVNCScreen screen = {0, 0, d->rectWidth, d->rectHeight, 0};
      QVNCResult r = QVNCDecodeSetMode(d, d->rectWidth, d->rectHeight, nullptr, &screen, 1);
      return r != QVNC_SUCCESS ? QVNCDecodeFail(d, r) : QVNCDecodeNextRect(d);
   }
   default: {
      QVNCResult cursorResult;
      // Cursor encodings are recognised by the cursor code. When it returns true, it has dealt
      // with the rectangle and its result is passed on unchanged.
      if (QVNCDecodeCursorRect(d, &cursorResult)) {
         return cursorResult;
      }
      /* H.264 has no reader in this build; a server that sends it ends the session. */
      return QVNC_PROTOCOL_ERROR(d);
   }
   }
}

QVNCResult
QVNCDecodeContinueRects(QVNCDecoder *d)
{
   return QVNCDecodeNextRect(d);
}

QVNCResult
QVNCDecodeContinueMessages(QVNCDecoder *d)
{
   return QVNCDecodeNextMessage(d);
}

/* The end of an update asks for the next one (or acknowledges it). */
static QVNCResult
QVNCDecodeSendNextRequest(QVNCDecoder *d)
{
   // The acknowledgement reports how long decoding took, so updateDoneTime must be set before this
   // runs. A request that was held back still reports the decode time, not the time it was held.
   return d->useUpdateAck ? QVNCDecodeSendUpdateAck(d, d->updateDoneTime - d->updateHeaderTime)
                          : QVNCDecodeSendUpdateRequest(d, true);
}

void
QVNCDecode_HoldRequest(QVNCDecoder *d)
{
   // Can be called from the updateDone callback: QVNCDecodeUpdateDone looks at the flag after that
   // callback, so the hold applies to the update just finished. A replayed update sends no
   // request, so there is nothing to hold.
   d->requestHeld = !d->replaying;
}

QVNCResult
QVNCDecode_SendHeldRequest(QVNCDecoder *d)
{
   // Harmless without a held request or after a failure. The flag is cleared before sending, so
   // one hold leads to one request.
   if (!d->requestHeld || d->status != QVNC_SUCCESS) {
      return QVNC_SUCCESS;
   }
   d->requestHeld = false;
   return QVNCDecodeSendNextRequest(d);
}

static QVNCResult
QVNCDecodeUpdateDone(QVNCDecoder *d)
{
   /* Whole before anyone is told: the frame this asks for may show it. */
   QVNCDecodeEndPicture(d);
   // The host may call QVNCDecode_HoldRequest in here to delay the next request, which is why the
   // request is decided afterwards.
   if (d->callbacks.updateDone != nullptr) {
      d->callbacks.updateDone(d, 0, d->userData);
   }
   d->updateDoneTime = QVNCDecodeNow();
   if (!d->replaying) {
      QVNCResult r = d->requestHeld ? (QVNCResult)QVNC_SUCCESS : QVNCDecodeSendNextRequest(d);
      // The host is told once that the session is ready, at the first update that is not a replay.
      if (r == QVNC_SUCCESS && !d->readySent) {
         d->readySent = true;
         if (d->callbacks.ready != nullptr) {
            d->callbacks.ready(d->userData);
         }
      }
   }
   return QVNCDecodeNextMessage(d);
}

bool
QVNCDecodeHasReader(int32_t encoding)
{
   // Must agree with the switch in QVNCDecodeReadRectHeader and with the cursor code: an encoding
   // given a reader there has to be added here or in QVNCDecodeDrawsPixels as well.
   if (QVNCDecodeDrawsPixels(encoding)) {
      return true;
   }
   switch (encoding) {
   case QVNC_ENC_TypematicInfo:
   case QVNC_ENC_LEDState:
   case QVNC_ENC_ModeChange:
   case QVNC_ENC_NVLFrameStamp:
   case QVNC_ENC_TopologyChange:
   case QVNC_ENC_DesktopSize:
   /* The cursor encodings. */
   case QVNC_ENC_DefineCursor:
   case QVNC_ENC_CursorState:
   case QVNC_ENC_CursorPosition:
   case QVNC_ENC_PNGCursor:
   case QVNC_ENC_Cursor:
   case QVNC_ENC_XCursor:
   case QVNC_ENC_CursorWithAlpha:
      return true;
   default:
      return false;
   }
}

QVNCResult
QVNCDecodeNextRect(QVNCDecoder *d)
{
   // Counts down before reading, so the field holds the rectangles still to come after the current
   // one. An update of two goes 2 to 1, then 1 to 0, and the third call ends it; an update of none
   // ends on the first call.
   if (d->rectsRemaining > 0) {
      d->rectsRemaining--;
      QVNCDecodeReadNext(d, 12, QVNCDecodeReadRectHeader);
      return QVNC_SUCCESS;
   }
   return QVNCDecodeUpdateDone(d);
}

QVNCResult
QVNCDecodeUpdateHeader(QVNCDecoder *d, uint8_t *m, uint32_t)
{
   // Start of the decode time reported in the acknowledgement.
   d->updateHeaderTime = QVNCDecodeNow();
   // Each update starts by drawing on the screen. Together with the target reset below, this drops
   // a cache entry that the previous update left unfinished, which would otherwise swallow the new
   // rectangles and their damage.
   d->fillingEntry = -1;
   d->rectsRemaining = QVNCRd16(m + 2);
   d->target = &d->framebufferTarget;
   return QVNCDecodeNextRect(d);
}
