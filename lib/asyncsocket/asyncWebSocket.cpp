/*
 * asyncWebSocket.cpp --
 *
 *    The websocket kind of AsyncSocket: a byte stream carried in RFC 6455
 *    frames over another AsyncSocket (the transport, a TCP-kind socket,
 *    plain or TLS). Each Send becomes one binary frame; received frame
 *    payloads are joined into one stream. The client side opens ws:// and
 *    wss:// URLs, directly or through an HTTP CONNECT proxy; the server
 *    side listens, can hand a TLS connection whose ClientHello offers a
 *    configured ALPN prefix to another owner, answers plain HTTP requests
 *    and performs the upgrade.
 *
 *    A websocket shares its transport's poll parameters and so its lock;
 *    everything runs under that lock on the poll thread that delivers the
 *    transport's callbacks.
 *
 *    Frame layout (all numbers big-endian):
 *       offset  size     meaning
 *       0       1        bit 7 FIN, bits 6-4 reserved, bits 3-0 opcode
 *       1       1        bit 7 MASK, bits 6-0 length L7
 *       2       0/2/8    extended length (L7 = 126: 16 bits, 127: 64 bits)
 *       ..      0/4      masking key when MASK is set
 *       ..      n        payload, byte i XORed with key byte (i mod 4)
 *
 *    States:
 *       (new) -> connecting        [WebSocketCreate]
 *       connecting -> connected    [upgrade response checked / 101 sent]
 *       any -> closed              [WebSocketClose]
 *    Client road: TCP connect [-> CONNECT request -> proxy answer]
 *       [-> TLS handshake] -> upgrade request -> upgrade response.
 *    Server road: accept [-> ClientHello peek] [-> TLS accept]
 *       -> HTTP request -> error answer, certificate page or 101.
 */
#include "asyncSocketBase.h"
#include "asyncWebSocketInt.h"

#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/random.h>

#include "base64.h"
#include "log.h"
#include "random.h"
#include "sha1.h"
#include "sslVerify.h"
#include "util.h"
#include "utilPath.h"
#include "vm_assert.h"

#define WS_ROLE_SERVER 1
#define WS_ROLE_CLIENT 2
#define WS_VERSION 13
#define WS_GUID "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
#define WS_MASK_POOL 256
#define WS_RECV_BURST 32               /* transport reads per wake-up */
#define WS_DIRECT_MIN 4096             /* smaller payload reads go through raw[] */
#define WS_HEADER_MAX 14               /* a frame header: 2 bytes, 8 of length, 4 of mask */
#define WS_SPARE_BYTES (1024 * 1024)   /* frame records a websocket keeps for reuse */

#define WS_OP_CONTINUATION 0x0
#define WS_OP_BINARY 0x2
#define WS_OP_CLOSE 0x8
#define WS_OP_PING 0x9
#define WS_OP_PONG 0xA

typedef struct WebSocket {
   AsyncSocket base;                  /* first: the common fields */

   AsyncSocket *transport;            /* holds one reference */
   WebSocketHttpBuffer *httpBuf;
   WebSocketHttpBuffer *responseBuf;
   bool inFrameWork;
   int blockingRecvCount;
   AsyncSocketConnectFn connectFn;
   void *clientData;
   AsyncWebSocketUpgradeRequestFn upgradeFn;
   char *host;
   char *sniHostName;
   char *uri;
   char *cookie;
   char *receivedKey;
   int version;
   int role;
   int httpStatus;
   WebSocketDecoder dec;
   char **protocols;
   const char *selectedProtocol;
   bool useTLS;
   SSLContext sslCtx;
   SSLVerifyParam *verifyParam;
   char clientKey[32];
   uint8_t maskPool[WS_MASK_POOL];
   int maskPoolPos;
   uint16_t closeStatus;
   AsyncWebSocketRequestHookFn requestHook;
   AsyncWebSocketResponseHookFn responseHook;
   void *hookData;
   AsyncWebSocketHandoffSocketFn alpnFn;
   char alpnPrefix[16];
   bool hasAlpn;
   int acceptedCount;
   bool closeFrameSent;
   bool closeReceived;                /* a close frame waits for the stream to drain */
   bool closing;                      /* inside WebSocketClose */
   bool isClient;
   bool proxyUsed;
   char *proxyHost;
   unsigned int proxyPort;
   bool proxyAuth;
   char *proxyUser;
   char *proxyPassword;
   bool delayUpgradeResponse;
   struct WebSocketSendCtx *spareSends;   /* sent frame records kept for the next sends */
   size_t spareBytes;
} WebSocket;

typedef struct WebSocketPeekRecord {
   uint8_t *buf;
   int expectedLen;
   WebSocket *listener;
   char alpnPrefix[16];
} WebSocketPeekRecord;

typedef struct WebSocketSendCtx {
   WebSocket *ws;
   void *ownerBuf;
   int ownerLen;
   AsyncSocketSendFn sendFn;
   void *clientData;
   int frameLen;
   int capacity;                      /* frame bytes the record has room for */
   struct WebSocketSendCtx *next;     /* on the websocket's spare list */
} WebSocketSendCtx;

#define WS(a) ((WebSocket *)(a))

extern const AsyncSocketVTable asyncWebSocketVTable;

static void WebSocketFrameWork(WebSocket *ws, int newBytes);
static void WebSocketFreeSpareSends(WebSocket *ws);
static void WebSocketRecvCb(void *buf, int len, AsyncSocket *transport, void *cd);
static void WebSocketDirectRecvCb(void *buf, int len, AsyncSocket *transport, void *cd);
static void WebSocketOnTransportError(int error, AsyncSocket *transport, void *cd);
static void WebSocketClientSendUpgradeRequest(WebSocket *ws);
static void WebSocketServerRequestCb(void *buf, int len, AsyncSocket *transport,
                                     void *cd);
static void WebSocketServerCreate(AsyncSocket *transport, WebSocket *listener);


/*
 * ---------------------------------------------------------------------
 * Peer-facing parsers (no sockets).
 * ---------------------------------------------------------------------
 */

/*
 * The masking loop over whole 64-byte blocks, with a 16-byte key pattern
 * already rotated to the start index; returns the bytes done. Built twice:
 * in the vectors every x86-64 has and, for processors that have them, in
 * 32-byte ones (masking is the websocket's one pass over every byte).
 */
template <int W>
__attribute__((always_inline)) static inline uint64_t
WebSocketMaskBlocksOf(uint8_t *dst, const uint8_t *src, uint64_t len,
                      const uint8_t pat[16])
{
   typedef uint8_t Vec __attribute__((vector_size(W)));
   uint8_t wide[W];
   Vec k;
   uint64_t i = 0;

   for (int j = 0; j < W; j++) {
      wide[j] = pat[j & 15];
   }
   memcpy(&k, wide, sizeof k);
   for (; i + 64 <= len; i += 64) {
      Vec v[64 / W];
      for (int j = 0; j < 64 / W; j++) {
         memcpy(&v[j], src + i + j * W, sizeof k);
      }
      for (int j = 0; j < 64 / W; j++) {
         v[j] ^= k;
      }
      for (int j = 0; j < 64 / W; j++) {
         memcpy(dst + i + j * W, &v[j], sizeof k);
      }
   }
   return i;
}

static uint64_t
WebSocketMaskBlocks(uint8_t *dst, const uint8_t *src, uint64_t len, const uint8_t pat[16])
{
   return WebSocketMaskBlocksOf<16>(dst, src, len, pat);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) static uint64_t
WebSocketMaskBlocksAvx2(uint8_t *dst, const uint8_t *src, uint64_t len,
                        const uint8_t pat[16])
{
   return WebSocketMaskBlocksOf<32>(dst, src, len, pat);
}
#endif


int
WebSocketMask(uint8_t *dst, const uint8_t *src, uint64_t len, const uint8_t key[4],
              int index)
{
   /*
    * Whole blocks first, then bytewise; every block is loaded before it is
    * stored, so dst may be src or lie below it.
    */
   uint64_t i = 0;

   if (len >= 64) {
      uint8_t pat[16];

      for (int j = 0; j < 16; j++) {
         pat[j] = key[(index + j) & 3];
      }
#if defined(__x86_64__)
      if (__builtin_cpu_supports("avx2")) {
         i = WebSocketMaskBlocksAvx2(dst, src, len, pat);
      } else
#endif
      {
         i = WebSocketMaskBlocks(dst, src, len, pat);
      }
   }
   for (; i < len; i++) {
      dst[i] = src[i] ^ key[(index + i) & 3];
   }
   return (int)((index + len) & 3);
}


static bool
WebSocketOpcodeAccepted(uint8_t opcode)
{
   switch (opcode) {
   case WS_OP_CONTINUATION:
   case WS_OP_BINARY:
   case WS_OP_CLOSE:
   case WS_OP_PING:
   case WS_OP_PONG:
      return true;
   default:
      return false;
   }
}


int
WebSocketDecode(WebSocketDecoder *d, bool *progress)
{
   *progress = false;
   for (;;) {
      int avail = d->rawFill - d->rawPos;
      const uint8_t *p = d->raw + d->rawPos;

      switch (d->frameState) {
      case WS_FRAME_HEADER:
         if (avail < 1) {
            return WS_DECODE_IDLE;
         }
         d->opcode = p[0] & 0x0F;
         if (!WebSocketOpcodeAccepted(d->opcode)) {
            Log_Warning("Received non-binary frame, opcode 0x%x\n", d->opcode);
            return WS_DECODE_ERROR;
         }
         d->rawPos++;
         d->frameState = WS_FRAME_LENGTH;
         *progress = true;
         break;
      case WS_FRAME_LENGTH: {
         if (avail < 1) {
            return WS_DECODE_IDLE;
         }
         uint8_t l7 = p[0] & 0x7F;
         d->masked = (p[0] & 0x80) != 0;
         if (d->server && !d->masked && !(d->opcode == WS_OP_CLOSE && l7 <= 2)) {
            Log_Warning("Received unmasked frame from a client, opcode 0x%x\n",
                        d->opcode);
            return WS_DECODE_ERROR;
         }
         if ((d->opcode & 0x8) != 0 && l7 > WEBSOCKET_CONTROL_MAX) {
            /* Control frames carry at most 125 bytes. */
            Log_Warning("Received oversized control frame, opcode 0x%x\n", d->opcode);
            return WS_DECODE_ERROR;
         }
         d->remaining = l7;
         d->frameLength = l7;
         d->controlLen = 0;
         d->rawPos++;
         *progress = true;
         d->frameState = l7 > 125 ? WS_FRAME_EXTLEN
                                  : d->masked ? WS_FRAME_MASK : WS_FRAME_PAYLOAD;
         break;
      }
      case WS_FRAME_EXTLEN: {
         int need = d->frameLength == 126 ? 2 : 8;
         uint64_t len = 0;
         if (avail < need) {
            return WS_DECODE_IDLE;
         }
         for (int i = 0; i < need; i++) {
            len = (len << 8) | p[i];
         }
         d->remaining = len;
         d->frameLength = len;
         d->rawPos += need;
         *progress = true;
         d->frameState = d->masked ? WS_FRAME_MASK : WS_FRAME_PAYLOAD;
         break;
      }
      case WS_FRAME_MASK:
         if (avail < 4) {
            return WS_DECODE_IDLE;
         }
         memcpy(d->maskKey, p, 4);
         d->maskIndex = 0;
         d->rawPos += 4;
         *progress = true;
         d->frameState = WS_FRAME_PAYLOAD;
         break;
      case WS_FRAME_PAYLOAD: {
         bool control = (d->opcode & 0x8) != 0;
         uint8_t *dst;
         uint64_t n = d->remaining;

         if (n > (uint64_t)avail) {
            n = (uint64_t)avail;
         }
         if (control) {
            dst = d->control + d->controlLen;   /* fits: length checked above */
         } else {
            uint64_t room = (uint64_t)(d->payloadSize - d->payloadWritten);
            if (n > room) {
               n = room;
            }
            dst = d->payload + d->payloadWritten;
         }
         if (n > 0) {
            if (d->masked) {
               d->maskIndex = WebSocketMask(dst, p, n, d->maskKey, d->maskIndex);
            } else {
               memmove(dst, p, (size_t)n);   /* in place: dst may lie below p */
            }
            d->rawPos += (int)n;
            d->remaining -= n;
            if (control) {
               d->controlLen += (int)n;
            } else {
               d->payloadWritten += (int)n;
            }
            *progress = true;
         }
         if (d->remaining != 0) {
            return WS_DECODE_IDLE;
         }
         d->frameState = WS_FRAME_HEADER;
         if (control) {
            *progress = true;
            return WS_DECODE_CONTROL;
         }
         break;
      }
      default:
         NOT_REACHED();
      }
   }
}


void
WebSocketDecoderCompact(WebSocketDecoder *d)
{
   if (d->rawPos > 0) {
      int left = d->rawFill - d->rawPos;
      if (left > 0) {
         memmove(d->raw, d->raw + d->rawPos, (size_t)left);
      }
      d->rawFill = left;
      d->rawPos = 0;
   }
}


char *
WebSocketHeaderValue(const char *text, const char *name)
{
   const char *p = AsyncSocketStrCaseStr(text, name);
   const char *end;

   if (p == nullptr) {
      return nullptr;
   }
   p += strlen(name);
   while (*p == ' ' || *p == '\t') {
      p++;
   }
   end = p;
   while (*end != '\0' && *end != '\r' && *end != '\n') {
      end++;
   }
   return Util_SafeStrndup(p, (size_t)(end - p));
}


const char *
WebSocketSelectProtocol(const char *const *mine, const char *offered)
{
   if (mine == nullptr || offered == nullptr) {
      return nullptr;
   }
   for (int i = 0; mine[i] != nullptr; i++) {
      size_t nlen = strlen(mine[i]);
      const char *item = offered;

      for (;;) {
         while (*item == ' ' || *item == '\t') {
            item++;
         }
         const char *comma = strchr(item, ',');
         size_t ilen = comma != nullptr ? (size_t)(comma - item) : strlen(item);
         while (ilen > 0 && (item[ilen - 1] == ' ' || item[ilen - 1] == '\t')) {
            ilen--;
         }
         if (ilen == nlen && strncmp(item, mine[i], nlen) == 0) {
            return mine[i];
         }
         if (comma == nullptr) {
            break;
         }
         item = comma + 1;
      }
   }
   return nullptr;
}


bool
WebSocketAcceptValue(const char *key, char *out, size_t outSize)
{
   Sha1Context ctx;
   unsigned char digest[SHA1_HASH_LEN];
   size_t outLen = 0;

   Sha1_Init(&ctx);
   Sha1_Update(&ctx, key, strlen(key));
   Sha1_Update(&ctx, WS_GUID, sizeof WS_GUID - 1);
   Sha1_Final(digest, &ctx);
   return Base64_Encode(digest, sizeof digest, out, outSize, &outLen);
}


bool
WebSocketAlpnPrefixValid(const char *prefix)
{
   size_t len = strlen(prefix);

   return len <= 15 && len > 0 && (uint8_t)prefix[0] != 0 &&
          (size_t)(uint8_t)prefix[0] >= len - 1;
}


static unsigned
WebSocketBE16(const uint8_t *p)
{
   return ((unsigned)p[0] << 8) | p[1];
}


bool
WebSocketClientHelloMatch(const uint8_t *rec, int recLen, const char *prefix,
                          int *offset)
{
   static const char fn[] = "WebSocketParseTLSClientHello";
   const uint8_t plen = (uint8_t)prefix[0];
   const char *pname = prefix + 1;
   size_t pnameLen = strlen(pname);
   int pos;

   if (recLen < 9 || rec[5] != 1) {
      Log_Info("%s: HandshakeType (%d) is not ClientHello (1), abort parsing\n", fn,
               recLen > 5 ? rec[5] : -1);
      return false;
   }
   if ((int)(((unsigned)rec[6] << 16) | ((unsigned)rec[7] << 8) | rec[8]) + 9 !=
       recLen) {
      Log_Info("%s: Malformed TLS packet, abort parsing\n", fn);
      return false;
   }
   /* Every field is checked against the record before it is read. */
   pos = 43;
   if (pos + 1 > recLen) {
      goto malformed;
   }
   pos += 1 + rec[pos];                        /* session id */
   if (pos + 2 > recLen) {
      goto malformed;
   }
   pos += 2 + (int)WebSocketBE16(rec + pos);   /* cipher suites */
   if (pos + 1 > recLen) {
      goto malformed;
   }
   pos += 1 + rec[pos];                        /* compression methods */
   if (pos + 2 > recLen) {
      goto malformed;
   }
   if (WebSocketBE16(rec + pos) == 0 || recLen - (pos + 2) < 2) {
      goto malformed;
   }
   pos += 2;
   while (recLen - pos > 4) {
      unsigned type = WebSocketBE16(rec + pos);
      int len = (int)WebSocketBE16(rec + pos + 2);

      if (pos + 4 + len > recLen) {
         Log_Info("%s: Malformed TLS extensions, abort parsing\n", fn);
         return false;
      }
      if (type == 16) {
         int q = pos + 6;
         int end;

         if (len < 2 || q + (int)WebSocketBE16(rec + pos + 4) > pos + 4 + len) {
            Log_Info("%s: Malformed ALPN extension, abort parsing\n", fn);
            return false;
         }
         end = q + (int)WebSocketBE16(rec + pos + 4);
         while (q < end) {
            int l = rec[q];
            if (q + 1 + l > end) {
               Log_Info("%s: Malformed ALPN extension, abort parsing\n", fn);
               return false;
            }
            if (l == plen && pnameLen <= (size_t)l &&
                memcmp(rec + q + 1, pname, pnameLen) == 0) {
               *offset = q + 1 + (int)pnameLen;
               return true;
            }
            q += 1 + l;
         }
         return false;
      }
      pos += 4 + len;
   }
   return false;

malformed:
   Log_Info("%s: Malformed TLS packet, abort parsing\n", fn);
   return false;
}


/*
 * ---------------------------------------------------------------------
 * Record, HTTP buffers, small helpers.
 * ---------------------------------------------------------------------
 */

static int
WebSocketFd(WebSocket *ws)
{
   AsyncSocket *t = ws->transport;
   return t != nullptr && t->vt->getFd != nullptr ? t->vt->getFd(t) : -1;
}


static WebSocketHttpBuffer *
WebSocketHttpBufferNew(void)
{
   return (WebSocketHttpBuffer *)Util_SafeCalloc(1, sizeof(WebSocketHttpBuffer));
}


static void
WebSocketHttpReset(WebSocketHttpBuffer *b)
{
   b->used = 0;
   b->overflow = false;
   b->text[0] = '\0';
}


static void WebSocketHttpAppend(WebSocketHttpBuffer *b, const char *fmt, ...)
   __attribute__((format(printf, 2, 3)));

static void
WebSocketHttpAppend(WebSocketHttpBuffer *b, const char *fmt, ...)
{
   va_list ap;
   int room = WEBSOCKET_HTTP_BUFFER_SIZE - b->used;
   int n;

   if (b->overflow) {
      return;
   }
   va_start(ap, fmt);
   n = vsnprintf(b->text + b->used, (size_t)room + 1, fmt, ap);
   va_end(ap);
   if (n < 0 || n > room) {
      b->overflow = true;
      b->text[b->used] = '\0';
      return;
   }
   b->used += n;
}


static void
WebSocketWipe(char *s)
{
   if (s != nullptr) {
      volatile char *v = s;
      while (*v != '\0') {
         *v++ = '\0';
      }
   }
}


static void
WebSocketWipeFree(char *s)
{
   if (s != nullptr) {
      WebSocketWipe(s);
      free(s);
   }
}


/* The proxy fields of a websocket, or of the probe a connect fills first. */
static void
WebSocketFreeProxy(WebSocket *ws)
{
   free(ws->proxyHost);
   free(ws->proxyUser);
   WebSocketWipeFree(ws->proxyPassword);
}


/* A call that makes no socket: the error for the caller, and no socket. */
static AsyncSocket *
WebSocketFailed(int *outError, int err)
{
   if (outError != nullptr) {
      *outError = err;
   }
   return nullptr;
}


static char **
WebSocketCopyProtocols(const char **protocols)
{
   static const char *const binary[] = {"binary", nullptr};
   const char *const *src = protocols != nullptr ? protocols : binary;
   int n = 0;
   char **copy;

   while (src[n] != nullptr) {
      n++;
   }
   copy = (char **)Util_SafeCalloc((size_t)n + 1, sizeof *copy);
   for (int i = 0; i < n; i++) {
      copy[i] = Util_SafeStrdup(src[i]);
   }
   return copy;
}


static WebSocket *
WebSocketCreate(AsyncSocketPollParams *pollParams, int role, bool useTLS,
                SSLContext sslCtx, const char **protocols)
{
   WebSocket *ws = (WebSocket *)Util_SafeCalloc(1, sizeof *ws);

   AsyncSocketInitSocket(&ws->base, pollParams, &asyncWebSocketVTable);
   ws->base.state = AsyncSocketConnecting;
   ws->role = role;
   ws->isClient = role == WS_ROLE_CLIENT;
   ws->dec.server = role == WS_ROLE_SERVER;
   ws->version = WS_VERSION;
   ws->useTLS = useTLS;
   ws->sslCtx = sslCtx;
   ws->protocols = WebSocketCopyProtocols(protocols);
   ws->maskPoolPos = WS_MASK_POOL;
   return ws;
}


static void
WebSocketSetTransport(WebSocket *ws, AsyncSocket *transport)
{
   ws->transport = transport;
   AsyncSocket_AddRef(transport);
}


static void
WebSocketAllocFrameBuffers(WebSocket *ws)
{
   ws->dec.raw = (uint8_t *)Util_SafeMalloc(WEBSOCKET_BUF_SIZE);
   ws->dec.payload = (uint8_t *)Util_SafeMalloc(WEBSOCKET_BUF_SIZE);
   ws->dec.payloadSize = WEBSOCKET_BUF_SIZE;
   /*
    * The raw buffer takes 16 KiB a read; without this a stream costs one
    * poll wake-up per 16 KiB where a plain socket takes all that is ready.
    */
   AsyncTCPSocketSetRecvBurst(ws->transport, WS_RECV_BURST);
}


static void
WebSocketDestroy(AsyncSocket *asock)
{
   WebSocket *ws = WS(asock);

   if (ws->transport != nullptr) {
      if (ws->transport->state != AsyncSocketClosed) {
         AsyncSocket_Close(ws->transport);
      }
      AsyncSocket_Release(ws->transport);
   }
   free(ws->httpBuf);
   free(ws->responseBuf);
   free(ws->host);
   free(ws->sniHostName);
   free(ws->uri);
   free(ws->cookie);
   free(ws->receivedKey);
   free(ws->dec.raw);
   free(ws->dec.payload);
   WebSocketFreeSpareSends(ws);
   if (ws->protocols != nullptr) {
      for (int i = 0; ws->protocols[i] != nullptr; i++) {
         free(ws->protocols[i]);
      }
      free(ws->protocols);
   }
   free(ws->verifyParam);
   WebSocketFreeProxy(ws);
   free(ws);
}


/*
 * The kernel's random source through getrandom(2): a refill is one system
 * call, where opening and reading the random device took three. The
 * device remains for a kernel without the call.
 */
static bool
WebSocketRandomBytes(uint8_t *buf, size_t len)
{
   size_t got = 0;

   while (got < len) {
      ssize_t n = getrandom(buf + got, len - got, 0);
      if (n < 0) {
         if (errno == EINTR) {
            continue;
         }
         return errno == ENOSYS && RandomBytesPosix(len - got, buf + got);
      }
      got += (size_t)n;
   }
   return true;
}


/* Four bytes of masking key from the kernel's random source, pooled. */
static bool
WebSocketNextMaskKey(WebSocket *ws, uint8_t key[4])
{
   if (ws->maskPoolPos + 4 > WS_MASK_POOL) {
      if (!WebSocketRandomBytes(ws->maskPool, WS_MASK_POOL)) {
         return false;
      }
      ws->maskPoolPos = 0;
   }
   memcpy(key, ws->maskPool + ws->maskPoolPos, 4);
   ws->maskPoolPos += 4;
   return true;
}


static void
WebSocketReportError(WebSocket *ws, int error)
{
   /* A failed write of the final close frame arrives while closing. */
   if (ws->base.state == AsyncSocketClosed || ws->closing) {
      Log_Info("SOCKET %d (%d) Not invoking asock errorCb because the socket is "
               "already closed.\n", ws->base.id, WebSocketFd(ws));
      return;
   }
   AsyncSocketHandleError(&ws->base, error);
}


static void
WebSocketCancelTransportRecv(WebSocket *ws)
{
   AsyncSocket *t = ws->transport;

   if (t != nullptr && t->vt->cancelRecv != nullptr &&
       (t->state == AsyncSocketConnected || t->state == AsyncSocketConnectedRdOnly)) {
      t->vt->cancelRecv(t, nullptr, nullptr, nullptr, true);
   }
}


static int
WebSocketTransportRecv(WebSocket *ws, void *buf, int len, AsyncSocketRecvFn fn)
{
   AsyncSocket *t = ws->transport;

   if (t == nullptr || t->vt->recv == nullptr) {
      return ASOCKERR_INVAL;
   }
   return t->vt->recv(t, buf, len, true, fn, ws);
}


/*
 * ---------------------------------------------------------------------
 * Sending frames.
 * ---------------------------------------------------------------------
 */

/*
 * Frame records: a stream of large sends would otherwise allocate (and,
 * at the top of the heap, fault in fresh pages for) a frame buffer for
 * every send. Sent records go back on a short list of the websocket's;
 * the list holds at most WS_SPARE_BYTES.
 */
static WebSocketSendCtx *
WebSocketGetSendCtx(WebSocket *ws, int frameLen)
{
   for (WebSocketSendCtx **at = &ws->spareSends; *at != nullptr; at = &(*at)->next) {
      WebSocketSendCtx *ctx = *at;
      if (ctx->capacity >= frameLen) {
         *at = ctx->next;
         ws->spareBytes -= (size_t)ctx->capacity;
         return ctx;
      }
   }
   WebSocketSendCtx *ctx = (WebSocketSendCtx *)malloc(sizeof *ctx + (size_t)frameLen);
   if (ctx != nullptr) {
      ctx->capacity = frameLen;
   }
   return ctx;
}


/* Takes the record back and drops the reference its send held. */
static void
WebSocketPutSendCtx(WebSocket *ws, WebSocketSendCtx *ctx)
{
   if (ws->base.state != AsyncSocketClosed &&
       ws->spareBytes + (size_t)ctx->capacity <= WS_SPARE_BYTES) {
      ctx->next = ws->spareSends;
      ws->spareSends = ctx;
      ws->spareBytes += (size_t)ctx->capacity;
   } else {
      free(ctx);
   }
   AsyncSocket_Release(&ws->base);
}


static void
WebSocketFreeSpareSends(WebSocket *ws)
{
   while (ws->spareSends != nullptr) {
      WebSocketSendCtx *next = ws->spareSends->next;
      free(ws->spareSends);
      ws->spareSends = next;
   }
   ws->spareBytes = 0;
}


static void
WebSocketFrameSentCb(void *buf, int len, AsyncSocket *, void *cd)
{
   WebSocketSendCtx *ctx = (WebSocketSendCtx *)cd;

   (void)buf;
   if (ctx->sendFn != nullptr) {
      ctx->sendFn(ctx->ownerBuf, len == ctx->frameLen ? ctx->ownerLen : 0,
                  &ctx->ws->base, ctx->clientData);
   }
   WebSocketPutSendCtx(ctx->ws, ctx);
}


/*
 * Builds one frame (header, key when a client sends, payload) and hands
 * it to the transport. urgent frames (close, pong) are written at once so
 * a close that follows does not drop them.
 *
 * An owner's buffer is the socket's until its send callback, as on any
 * AsyncSocket, so over plain TCP the record holds only the header and the
 * transport writes the payload from the owner's buffer (a client's masked
 * on the way out, a chunk at a time): copying every byte into a frame
 * record first held the stream well below a plain socket's speed. Frames
 * of our own (close, pong, whose bytes do not outlive the call) and
 * frames over TLS are built whole.
 */
static int
WebSocketSendFrame(WebSocket *ws, uint8_t opcode, const void *data, int len,
                   void *ownerBuf, AsyncSocketSendFn sendFn, void *clientData,
                   bool urgent)
{
   AsyncSocket *t = ws->transport;
   int hdr = len <= 125 ? 2 : len <= 65535 ? 4 : 10;
   bool mask = ws->isClient;
   bool framed;
   int frameLen;
   WebSocketSendCtx *ctx;
   uint8_t *frame;
   uint8_t key[4];
   int ret;

   if (t == nullptr || t->vt->send == nullptr) {
      return ASOCKERR_INVAL;
   }
   if (mask && !WebSocketNextMaskKey(ws, key)) {
      Log_Warning("SOCKET %d (%d) Failed to generate a frame mask\n", ws->base.id,
                  WebSocketFd(ws));
      return ASOCKERR_GENERIC;
   }
   framed = ownerBuf != nullptr && AsyncTCPSocketCanSendFramed(t);
   frameLen = hdr + (mask ? 4 : 0) + len;
   ctx = WebSocketGetSendCtx(ws, framed ? frameLen - len : frameLen);
   if (ctx == nullptr) {
      return ASOCKERR_GENERIC;
   }
   frame = (uint8_t *)(ctx + 1);
   frame[0] = (uint8_t)(0x80 | opcode);
   if (hdr == 2) {
      frame[1] = (uint8_t)len;
   } else if (hdr == 4) {
      frame[1] = 126;
      frame[2] = (uint8_t)(len >> 8);
      frame[3] = (uint8_t)len;
   } else {
      frame[1] = 127;
      memset(frame + 2, 0, 4);
      frame[6] = (uint8_t)((uint32_t)len >> 24);
      frame[7] = (uint8_t)(len >> 16);
      frame[8] = (uint8_t)(len >> 8);
      frame[9] = (uint8_t)len;
   }
   if (mask) {
      frame[1] |= 0x80;
      memcpy(frame + hdr, key, 4);
      if (!framed) {
         WebSocketMask(frame + hdr + 4, (const uint8_t *)data, (uint64_t)len, key, 0);
      }
   } else if (len > 0 && !framed) {
      memcpy(frame + hdr, data, (size_t)len);
   }
   ctx->ws = ws;
   ctx->ownerBuf = ownerBuf;
   ctx->ownerLen = len;
   ctx->sendFn = sendFn;
   ctx->clientData = clientData;
   ctx->frameLen = frameLen;
   AsyncSocket_AddRef(&ws->base);

   /* Written at once (low-latency mode), so a close right after keeps it. */
   uint8_t oldMode = 0;
   int oldLen = sizeof oldMode;
   bool toggled = false;
   if (urgent && t->vt->setOption != nullptr && t->vt->getOption != nullptr &&
       t->vt->getOption(t, ASYNC_SOCKET_OPTS_LAYER_BASE,
                        ASYNC_SOCKET_OPT_SEND_LOW_LATENCY_MODE, &oldMode,
                        &oldLen) == ASOCKERR_SUCCESS && oldMode == 0) {
      uint8_t on = 1;
      toggled = t->vt->setOption(t, ASYNC_SOCKET_OPTS_LAYER_BASE,
                                 ASYNC_SOCKET_OPT_SEND_LOW_LATENCY_MODE, &on,
                                 sizeof on) == ASOCKERR_SUCCESS;
   }
   if (framed) {
      ret = AsyncTCPSocketSendFramed(t, frame, frameLen - len, (void *)data, len,
                                     mask ? key : nullptr, WebSocketFrameSentCb, ctx);
   } else {
      ret = t->vt->send(t, frame, frameLen, WebSocketFrameSentCb, ctx);
   }
   if (toggled) {
      t->vt->setOption(t, ASYNC_SOCKET_OPTS_LAYER_BASE,
                       ASYNC_SOCKET_OPT_SEND_LOW_LATENCY_MODE, &oldMode,
                       sizeof oldMode);
   }
   if (ret != ASOCKERR_SUCCESS) {
      WebSocketPutSendCtx(ws, ctx);
   }
   return ret;
}


static int
WebSocketSend(AsyncSocket *asock, void *buf, int len, AsyncSocketSendFn sendFn,
              void *clientData)
{
   WebSocket *ws = WS(asock);

   if (asock->state != AsyncSocketConnected) {
      return ASOCKERR_CLOSED;
   }
   if (buf == nullptr || len < 0) {
      return ASOCKERR_INVAL;
   }
   return WebSocketSendFrame(ws, WS_OP_BINARY, buf, len, buf, sendFn, clientData,
                             false);
}


int
WebSocketSendCloseFrame(AsyncSocket *asock, uint16_t statusCode)
{
   WebSocket *ws = WS(asock);
   uint8_t code[2] = {(uint8_t)(statusCode >> 8), (uint8_t)statusCode};
   int ret;

   if (asock == nullptr || asock->vt != &asyncWebSocketVTable) {
      return ASOCKERR_INVAL;
   }
   AsyncSocket_Lock(asock);
   if (asock->state != AsyncSocketConnected) {
      Log_Info("SOCKET %d (%d) Websocket not connected, ignoring close-frame\n",
               asock->id, WebSocketFd(ws));
      ret = ASOCKERR_NOTCONNECTED;
   } else if (ws->closeFrameSent) {
      Log_Info("SOCKET %d (%d) Websocket close frame was sent earlier, ignoring "
               "resend\n", asock->id, WebSocketFd(ws));
      ret = ASOCKERR_SUCCESS;
   } else {
      Log_Info("SOCKET %d (%d) Sending websocket close frame, status code = %hd\n",
               asock->id, WebSocketFd(ws), (short)statusCode);
      ws->closeFrameSent = true;
      ret = WebSocketSendFrame(ws, WS_OP_CLOSE, code, 2, nullptr, nullptr, nullptr,
                               true);
   }
   AsyncSocket_Unlock(asock);
   return ret;
}


/*
 * ---------------------------------------------------------------------
 * Receiving frames.
 * ---------------------------------------------------------------------
 */

/* Returns false when the run must end. */
static bool
WebSocketDeliver(WebSocket *ws, bool *delivered)
{
   AsyncSocket *a = &ws->base;
   WebSocketDecoder *d = &ws->dec;

   while (d->payloadWritten > d->payloadDelivered && a->recvBuf != nullptr &&
          a->recvFn != nullptr) {
      int want = a->recvLen - a->recvPos;
      int have = d->payloadWritten - d->payloadDelivered;
      int n = want < have ? want : have;
      int result;

      memcpy((char *)a->recvBuf + a->recvPos, d->payload + d->payloadDelivered,
             (size_t)n);
      a->recvPos += n;
      d->payloadDelivered += n;
      *delivered = true;
      if (d->payloadDelivered == d->payloadWritten) {
         d->payloadWritten = 0;
         d->payloadDelivered = 0;
      }
      if (AsyncSocketDispatchRecv(a, &result)) {
         if (result != ASOCKERR_SUCCESS) {
            if (result != ASOCKERR_CLOSED) {
               WebSocketReportError(ws, result);
            }
            return false;
         }
         break;   /* the owner cancelled its receive */
      }
   }
   if (d->payloadWritten == d->payloadDelivered) {
      d->payloadWritten = 0;
      d->payloadDelivered = 0;
   }
   return a->state == AsyncSocketConnected;
}


static void
WebSocketHandleClose(WebSocket *ws)
{
   WebSocketDecoder *d = &ws->dec;
   uint16_t reply;
   int ret;

   if (d->controlLen < 2) {
      Log_Info("SOCKET %d (%d) Received websocket close frame with empty status "
               "code\n", ws->base.id, WebSocketFd(ws));
      ws->closeStatus = 1005;
      reply = 1000;
   } else {
      uint16_t status = (uint16_t)((d->control[0] << 8) | d->control[1]);
      Log_Info("SOCKET %d (%d) Received websocket close frame, status code = %hd\n",
               ws->base.id, WebSocketFd(ws), (short)status);
      ws->closeStatus = status;
      reply = status == 1006 || status == 1015 ? 1002
            : status == 1005 ? 1000 : status;
   }
   ret = WebSocketSendCloseFrame(&ws->base, reply);
   if (ret != ASOCKERR_SUCCESS) {
      Log_Info("SOCKET %d (%d) Could not send websocket close frame reply: %s\n",
               ws->base.id, WebSocketFd(ws), AsyncSocket_ErrorText(ret));
   }
   WebSocketReportError(ws, ASOCKERR_REMOTE_DISCONNECT);
}


/* Returns false when the run must end. */
static bool
WebSocketHandleControl(WebSocket *ws)
{
   WebSocketDecoder *d = &ws->dec;

   switch (d->opcode) {
   case WS_OP_CLOSE:
      WebSocketHandleClose(ws);
      return false;
   case WS_OP_PING:
      if (!ws->closeFrameSent) {
         int ret = WebSocketSendFrame(ws, WS_OP_PONG, d->control, d->controlLen,
                                      nullptr, nullptr, nullptr, true);
         if (ret != ASOCKERR_SUCCESS) {
            Log_Info("SOCKET %d (%d) Could not answer websocket ping: %s\n",
                     ws->base.id, WebSocketFd(ws), AsyncSocket_ErrorText(ret));
         }
      }
      return true;
   default:
      return true;   /* a pong's payload is not stream data */
   }
}


/*
 * How many bytes the transport may read straight into the owner's receive
 * buffer, to be decoded there in place (unmasked where they lie, the
 * payloads of the following frames closed up over their headers: no copy
 * through raw[] and payload[], and one read takes as many frames as the
 * owner has room for): only while nothing is buffered ahead of them, so
 * the stream keeps its order. Never more than the owner's room, and the
 * stream bytes are never more than the wire bytes, so the decoding stays
 * inside the read. 0 when the frame buffers must be used.
 */
static int
WebSocketDirectLen(const WebSocket *ws)
{
   const WebSocketDecoder *d = &ws->dec;
   const AsyncSocket *a = &ws->base;
   int n;

   if (d->rawFill != d->rawPos || d->payloadWritten != d->payloadDelivered ||
       ws->closeReceived || a->state != AsyncSocketConnected || a->recvBuf == nullptr ||
       a->recvFn == nullptr) {
      return 0;
   }
   n = a->recvLen - a->recvPos;
   if (n < WS_DIRECT_MIN) {
      return 0;
   }
   /*
    * Unmasked payload is not touched on its way; closing it up over the
    * next header would copy it once more. A large unmasked frame is read
    * to its end and the next header only (the payload bytes after that
    * header, moved down a few bytes, are all that is moved).
    */
   if (d->frameState == WS_FRAME_PAYLOAD && !d->masked && (d->opcode & 0x8) == 0 &&
       d->frameLength >= WS_DIRECT_MIN && d->remaining + WS_HEADER_MAX < (uint64_t)n) {
      n = (int)d->remaining + WS_HEADER_MAX;
   }
   return n;
}


/*
 * The frame parser: runs as the transport's partial-receive callback with
 * the number of new raw bytes (and with 0 from Recv). Delivery and
 * decoding alternate until neither progresses; then the transport
 * receive is re-armed for the free raw space, or cancelled while the raw
 * buffer is full (a later Recv restarts the work).
 */
static void
WebSocketFrameWork(WebSocket *ws, int newBytes)
{
   WebSocketDecoder *d = &ws->dec;
   bool wasInWork = ws->inFrameWork;

   if (d->raw == nullptr) {
      return;
   }
   AsyncSocket_AddRef(&ws->base);
   ws->inFrameWork = true;
   d->rawFill += newBytes;

   for (;;) {
      bool progress = false;
      bool delivered = false;
      int r;

      if (!WebSocketDeliver(ws, &delivered)) {
         goto out;
      }
      if (ws->closeReceived) {
         /* Bytes that came before the close reach the owner first. */
         if (d->payloadWritten == 0) {
            WebSocketHandleControl(ws);
            goto out;
         }
         if (!delivered) {
            goto out;   /* nothing more is read; the owner's next Recv goes on */
         }
         continue;
      }
      r = WebSocketDecode(d, &progress);
      if (r == WS_DECODE_ERROR) {
         WebSocketReportError(ws, ASOCKERR_INVAL);
         goto out;
      }
      if (r == WS_DECODE_CONTROL && d->opcode == WS_OP_CLOSE) {
         ws->closeReceived = true;
         continue;
      }
      if (r == WS_DECODE_CONTROL && !WebSocketHandleControl(ws)) {
         goto out;
      }
      if (ws->base.state != AsyncSocketConnected) {
         goto out;
      }
      if (!progress && !delivered) {
         break;
      }
   }

   WebSocketDecoderCompact(d);
   if (WebSocketDirectLen(ws) > 0) {
      AsyncSocket *a = &ws->base;
      int len = WebSocketDirectLen(ws);
      int ret = WebSocketTransportRecv(ws, (char *)a->recvBuf + a->recvPos, len,
                                       WebSocketDirectRecvCb);
      if (ret != ASOCKERR_SUCCESS) {
         WebSocketReportError(ws, ret);
      }
   } else if (d->rawFill == WEBSOCKET_BUF_SIZE) {
      WebSocketCancelTransportRecv(ws);
   } else {
      int ret = WebSocketTransportRecv(ws, d->raw + d->rawFill,
                                       WEBSOCKET_BUF_SIZE - d->rawFill,
                                       WebSocketRecvCb);
      if (ret != ASOCKERR_SUCCESS) {
         WebSocketReportError(ws, ret);
      }
   }

out:
   ws->inFrameWork = wasInWork;
   AsyncSocket_Release(&ws->base);
}


static void
WebSocketRecvCb(void *, int len, AsyncSocket *, void *cd)
{
   WebSocket *ws = WS(cd);

   if (ws->base.state != AsyncSocketConnected) {
      return;
   }
   WebSocketFrameWork(ws, len);
}


/* Wire bytes the transport read into the owner's buffer (see WebSocketDirectLen). */
static void
WebSocketDirectRecvCb(void *buf, int len, AsyncSocket *, void *cd)
{
   WebSocket *ws = WS(cd);
   WebSocketDecoder *d = &ws->dec;
   AsyncSocket *a = &ws->base;
   bool wasInWork = ws->inFrameWork;
   uint8_t *p = (uint8_t *)buf;
   uint8_t *raw = d->raw;
   uint8_t *payload = d->payload;
   bool failed = false;
   bool idle = false;
   int produced;
   int left;
   int result = ASOCKERR_SUCCESS;

   if (a->state != AsyncSocketConnected) {
      return;
   }
   /* Armed at the owner's receive position; every change of it re-arms. */
   VERIFY(a->recvBuf != nullptr && p == (uint8_t *)a->recvBuf + a->recvPos &&
          len <= a->recvLen - a->recvPos && d->rawFill == 0 && d->payloadWritten == 0);

   AsyncSocket_AddRef(a);
   ws->inFrameWork = true;
   d->raw = p;
   d->rawFill = len;
   d->payload = p;
   d->payloadSize = len;
   for (;;) {
      bool progress = false;
      int r = WebSocketDecode(d, &progress);

      if (r == WS_DECODE_ERROR) {
         failed = true;
         break;
      }
      if (r != WS_DECODE_CONTROL) {
         idle = true;   /* all of the read is taken */
         break;
      }
      if (d->opcode == WS_OP_CLOSE) {
         /* Answered once the bytes before it are delivered; the rest is never read. */
         ws->closeReceived = true;
         break;
      }
      WebSocketHandleControl(ws);   /* a ping's pong may go before the data */
      if (a->state != AsyncSocketConnected) {
         break;   /* ended by a failed pong */
      }
   }
   produced = d->payloadWritten;
   left = d->rawFill - d->rawPos;
   d->raw = raw;
   d->payload = payload;
   d->payloadSize = WEBSOCKET_BUF_SIZE;
   d->payloadWritten = 0;
   d->rawPos = 0;
   d->rawFill = 0;

   if (failed) {
      WebSocketReportError(ws, ASOCKERR_INVAL);
      goto out;
   }
   if (a->state != AsyncSocketConnected) {
      goto out;   /* ended by a failed pong: nothing more is delivered */
   }
   if (idle) {
      /* The first bytes of a header, kept for the next read. */
      VERIFY(left < WS_HEADER_MAX);
      memcpy(raw, p + len - left, (size_t)left);
      d->rawFill = left;
   }
   a->recvPos += produced;
   if (produced > 0 && AsyncSocketDispatchRecv(a, &result) && result != ASOCKERR_SUCCESS) {
      if (result != ASOCKERR_CLOSED) {
         WebSocketReportError(ws, result);
      }
   } else if (a->state == AsyncSocketConnected) {
      ws->inFrameWork = wasInWork;
      WebSocketFrameWork(ws, 0);   /* re-arms the transport, answers a close */
   }

out:
   ws->inFrameWork = wasInWork;
   AsyncSocket_Release(a);
}


static int
WebSocketRecv(AsyncSocket *asock, void *buf, int len, bool fireOnPartial,
              AsyncSocketRecvFn recvFn, void *clientData)
{
   WebSocket *ws = WS(asock);
   int ret;

   if (asock->state != AsyncSocketConnected) {
      return ASOCKERR_CLOSED;
   }
   if (ws->blockingRecvCount > 0 && !ws->inFrameWork) {
      Log_Warning("SOCKET %d (%d) Recv called while a blocking recv is pending.\n",
                  asock->id, WebSocketFd(ws));
      return ASOCKERR_INVAL;
   }
   ret = AsyncSocketSetRecvBuf(asock, buf, len, fireOnPartial, (void *)recvFn,
                               clientData);
   if (ret == ASOCKERR_SUCCESS && !ws->inFrameWork) {
      WebSocketFrameWork(ws, 0);
   }
   return ret;
}


static int
WebSocketCancelRecv(AsyncSocket *asock, int *partialRecvd, void **recvBuf,
                    void **recvFn, bool)
{
   WebSocket *ws = WS(asock);

   if (ws->blockingRecvCount > 0 && !ws->inFrameWork) {
      Log_Warning("SOCKET %d (%d) Cannot cancel while blocking recv is pending\n",
                  asock->id, WebSocketFd(ws));
      return ASOCKERR_INVAL;
   }
   if (partialRecvd != nullptr) {
      *partialRecvd = asock->recvPos;
   }
   if (recvBuf != nullptr) {
      *recvBuf = asock->recvBuf;
   }
   if (recvFn != nullptr) {
      *recvFn = (void *)asock->recvFn;
   }
   AsyncSocketCancelRecvBuf(asock);
   WebSocketCancelTransportRecv(ws);
   return ASOCKERR_SUCCESS;
}


static int
WebSocketClose(AsyncSocket *asock)
{
   WebSocket *ws = WS(asock);
   int ret = ASOCKERR_SUCCESS;

   if (asock->state == AsyncSocketClosed || ws->closing) {
      return ASOCKERR_CLOSED;
   }
   ws->closing = true;
   if (ws->closeStatus == 0 && asock->state == AsyncSocketConnected) {
      int r = WebSocketSendCloseFrame(asock, 1000);
      if (r != ASOCKERR_SUCCESS) {
         Log_Info("%s: failed to send close frame (%d)\n", "WebSocketClose", r);
      }
   }
   asock->state = AsyncSocketClosed;
   if (ws->transport != nullptr && ws->transport->state != AsyncSocketClosed) {
      ret = AsyncSocket_Close(ws->transport);
   }
   ws->closing = false;
   AsyncSocketTeardown(asock);
   return ret;
}


static void
WebSocketOnTransportError(int error, AsyncSocket *, void *cd)
{
   WebSocket *ws = WS(cd);
   unsigned status;

   AsyncSocket_AddRef(&ws->base);
   if (ws->httpBuf != nullptr &&
       sscanf(ws->httpBuf->text, "HTTP/1.1 %u", &status) == 1) {
      ws->httpStatus = (int)status;
      Log_Info("Received http message - %.12s\n", ws->httpBuf->text);
   }
   if (ws->isClient || ws->base.state != AsyncSocketConnecting) {
      WebSocketReportError(ws, error);
   } else if (ws->base.state != AsyncSocketClosed) {
      WebSocketClose(&ws->base);
   }
   AsyncSocket_Release(&ws->base);
}


/*
 * ---------------------------------------------------------------------
 * Forwarding slots.
 * ---------------------------------------------------------------------
 */

#define WS_FORWARD(absent, slot, ...)                                  \
   do {                                                                \
      AsyncSocket *t_ = WS(asock)->transport;                          \
      if (t_ == nullptr || t_->vt->slot == nullptr) {                  \
         return absent;                                                \
      }                                                                \
      return t_->vt->slot(t_, ##__VA_ARGS__);                          \
   } while (0)

static int
WebSocketGetState(AsyncSocket *asock)
{
   return asock->state;
}

static int
WebSocketSetOption(AsyncSocket *asock, int layer, int optID, const void *value,
                   int len)
{
   if (WS(asock)->transport == nullptr) {
      return ASOCKERR_CLOSED;
   }
   WS_FORWARD(ASOCKERR_INVAL, setOption, layer, optID, value, len);
}

static int
WebSocketGetOption(AsyncSocket *asock, int layer, int optID, void *value, int *len)
{
   if (WS(asock)->transport == nullptr) {
      return ASOCKERR_CLOSED;
   }
   WS_FORWARD(ASOCKERR_INVAL, getOption, layer, optID, value, len);
}

static int
WebSocketGetGenericErrno(AsyncSocket *asock)
{
   WS_FORWARD(-1, getGenericErrno);
}

static int
WebSocketGetFd(AsyncSocket *asock)
{
   WS_FORWARD(-1, getFd);
}

static int
WebSocketGetRemoteIPStr(AsyncSocket *asock, char **ipStr)
{
   WS_FORWARD(ASOCKERR_INVAL, getRemoteIPStr, ipStr);
}

static int
WebSocketGetRemotePort(AsyncSocket *asock, uint32_t *port)
{
   WS_FORWARD(ASOCKERR_INVAL, getRemotePort, port);
}

static int
WebSocketGetINETIPStr(AsyncSocket *asock, int family, char **ipRetStr)
{
   WS_FORWARD(ASOCKERR_INVAL, getINETIPStr, family, ipRetStr);
}

static int
WebSocketGetPort(AsyncSocket *asock)
{
   WS_FORWARD(-1, getPort);
}

static int
WebSocketSetCloseOptions(AsyncSocket *asock, int flushMs, AsyncSocketCloseFn closeCb)
{
   WS_FORWARD(ASOCKERR_INVAL, setCloseOptions, flushMs, closeCb);
}

static int
WebSocketFlush(AsyncSocket *asock, int timeoutMS)
{
   WS_FORWARD(ASOCKERR_INVAL, flush, timeoutMS);
}

static int
WebSocketIsSendBufferFull(AsyncSocket *asock)
{
   WS_FORWARD(ASOCKERR_INVAL, isSendBufferFull);
}

static int
WebSocketGetNetworkStats(AsyncSocket *asock, AsyncSocketNetworkStats *stats)
{
   WS_FORWARD(ASOCKERR_INVAL, getNetworkStats, stats);
}

static int
WebSocketCancelCallbacks(AsyncSocket *asock)
{
   WS_FORWARD(ASOCKERR_INVAL, cancelCallbacks);
}

static int
WebSocketDoOneMsg(AsyncSocket *asock, bool read, int timeoutMS)
{
   WebSocket *ws = WS(asock);
   AsyncSocket *t = ws->transport;
   int ret;

   if (t == nullptr || t->vt->doOneMsg == nullptr) {
      return ASOCKERR_INVAL;
   }
   ws->blockingRecvCount++;
   ret = t->vt->doOneMsg(t, read, timeoutMS);
   ws->blockingRecvCount--;
   return ret;
}

static int
WebSocketGetError(AsyncSocket *asock)
{
   return WS(asock)->httpStatus;
}

static char *
WebSocketGetURI(AsyncSocket *asock)
{
   return WS(asock)->uri;
}

static char *
WebSocketGetCookie(AsyncSocket *asock)
{
   return WS(asock)->cookie;
}

static uint16_t
WebSocketGetCloseStatus(AsyncSocket *asock)
{
   return WS(asock)->closeStatus;
}

static const char *
WebSocketGetProtocol(AsyncSocket *asock)
{
   return WS(asock)->selectedProtocol;
}


static int
WebSocketSetCookie(AsyncSocket *asock, void *, const char *path, const char *sessionId)
{
   WebSocket *ws = WS(asock);

   if (ws->responseBuf == nullptr || path == nullptr || sessionId == nullptr) {
      return ASOCKERR_GENERIC;
   }
   WebSocketHttpAppend(ws->responseBuf,
                       "Set-Cookie: session=%s; Path=%s; HttpOnly; Secure\r\n",
                       sessionId, path);
   return ASOCKERR_SUCCESS;
}


static int
WebSocketSetDelayUpgradeResponse(AsyncSocket *asock, bool delay)
{
   WS(asock)->delayUpgradeResponse = delay;
   return ASOCKERR_SUCCESS;
}


/*
 * ---------------------------------------------------------------------
 * Client: URL, proxy tunnel, TLS, upgrade.
 * ---------------------------------------------------------------------
 */

typedef struct WebSocketURL {
   bool tls;
   char *connectHost;     /* without brackets */
   char *hostText;        /* as written (IPv6 with brackets) */
   unsigned int port;
   char *path;
} WebSocketURL;


static void
WebSocketURLFree(WebSocketURL *u)
{
   free(u->connectHost);
   free(u->hostText);
   free(u->path);
}


/* A port too large must not wrap to another one: 65536 is refused as out of range. */
static unsigned int
WebSocketPortNumber(const char *text)
{
   unsigned long port = strtoul(text, nullptr, 10);

   return port > 65535 ? 65536u : (unsigned int)port;
}


static bool
WebSocketParseURL(const char *url, WebSocketURL *u)
{
   const char *p;
   const char *hostEnd;

   memset(u, 0, sizeof *u);
   if (strncmp(url, "wss://", 6) == 0) {
      u->tls = true;
      p = url + 6;
   } else if (strncmp(url, "ws://", 5) == 0) {
      p = url + 5;
   } else {
      return false;
   }
   if (*p == '[') {
      const char *close = strchr(p, ']');
      if (close == nullptr) {
         return false;
      }
      u->connectHost = Util_SafeStrndup(p + 1, (size_t)(close - p - 1));
      hostEnd = close + 1;
   } else {
      hostEnd = p + strcspn(p, ":/");
      u->connectHost = Util_SafeStrndup(p, (size_t)(hostEnd - p));
   }
   u->hostText = Util_SafeStrndup(p, (size_t)(hostEnd - p));
   if (*hostEnd != ':' || !isdigit((unsigned char)hostEnd[1])) {
      Log_Info("SOCKET port number missing from WebSocket URL <%.80s>\n", url);
      WebSocketURLFree(u);
      return false;
   }
   u->port = WebSocketPortNumber(hostEnd + 1);
   const char *slash = strchr(hostEnd + 1, '/');
   u->path = Util_SafeStrdup(slash != nullptr ? slash : "/");
   return true;
}


static void
WebSocketClientSslDoneCb(bool success, AsyncSocket *, void *cd)
{
   WebSocket *ws = WS(cd);
   SSLVerifyParam *vp = ws->verifyParam;
   int id = ws->base.id;
   int fd = WebSocketFd(ws);

   AsyncSocket_AddRef(&ws->base);
   if (success) {
      if (vp->selfSigned) {
         Log_Info("SOCKET %d (%d) Host %s has a self-signed ssl certificate.\n", id,
                  fd, ws->sniHostName != nullptr ? ws->sniHostName : "null");
      }
      switch (vp->outcome) {
      case SSL_VERIFY_OUTCOME_DISABLED:
         Log_Info("SOCKET %d (%d) SSL checking is globally disabled.\n", id, fd);
         break;
      case SSL_VERIFY_OUTCOME_UNVERIFIED:
         Log_Info("SOCKET %d (%d) SSL checking is ignored due to config option.\n",
                  id, fd);
         break;
      case SSL_VERIFY_OUTCOME_THUMBPRINT:
         Log_Info("SOCKET %d (%d) Connection verified with thumbprint: %s\n", id, fd,
                  vp->expectedThumbprint);
         break;
      case SSL_VERIFY_OUTCOME_CHAIN:
         Log_Info("SOCKET %d (%d) Connection verified with certificate check.\n", id,
                  fd);
         break;
      case SSL_VERIFY_OUTCOME_BOTH:
         Log_Info("SOCKET %d (%d) Connection verified with thumbprint: %s\n"
                  "Connection verified with certificate check.\n", id, fd,
                  vp->expectedThumbprint);
         break;
      default:
         Log_Info("SOCKET %d (%d) SSL verified reason = %d.\n", id, fd,
                  (int)vp->outcome);
         NOT_REACHED();
      }
      if (vp->problemText[0] != '\0') {
         Log_Info("SSL connection would have failed with the following errors:\n%s\n",
                  vp->problemText);
      }
      WebSocketClientSendUpgradeRequest(ws);
   } else {
      Log_Info("SOCKET %d (%d) Could not negotiate SSL\n%s\n", id, fd,
               vp->problemText);
      if (strcasecmp(vp->peerThumbprint, vp->expectedThumbprint) != 0) {
         Log_Info("SOCKET %d (%d) Expected thumbprint doesn't match actual "
                  "thumbprint.\n", id, fd);
         Log_Info("Expected thumbprint is: %s\n  Actual thumbprint is: %s\n",
                  vp->expectedThumbprint, vp->peerThumbprint);
      }
      Log_Info("SOCKET %d (%d) Cannot verify target host.\n", id, fd);
      WebSocketReportError(ws, ASOCKERR_CONNECTSSL);
   }
   AsyncSocket_Release(&ws->base);
}


static void
WebSocketClientConnectSSL(WebSocket *ws)
{
   AsyncSocket *t = ws->transport;
   int ret = ASOCKERR_INVAL;

   if (ws->verifyParam == nullptr) {
      ws->verifyParam = (SSLVerifyParam *)Util_SafeCalloc(1, sizeof(SSLVerifyParam));
   }
   /* A caller's record that names no host checks the certificate against the URL's. */
   if (ws->verifyParam->hostName[0] == '\0' && ws->sniHostName != nullptr) {
      snprintf(ws->verifyParam->hostName, sizeof ws->verifyParam->hostName, "%s",
               ws->sniHostName);
   }
   if (t->vt->startSslConnect != nullptr) {
      ret = t->vt->startSslConnect(t, ws->verifyParam, ws->sniHostName,
                                   SSL_DefaultContext(), WebSocketClientSslDoneCb,
                                   ws);
   }
   if (ret == ASOCKERR_INVAL) {
      Log_Info("%s: Failed startSslConnect: error %d\n", "WebSocketClientConnectSSL",
               ASOCKERR_INVAL);
      WebSocketClientSslDoneCb(false, t, ws);
   }
}


static void
WebSocketClientUpgradeResponseCb(void *, int len, AsyncSocket *, void *cd)
{
   WebSocket *ws = WS(cd);
   WebSocketHttpBuffer *b = ws->httpBuf;
   char *end;
   char *value = nullptr;
   char expect[64];
   int err = ASOCKERR_CONNECT;

   if (b == nullptr || ws->base.state != AsyncSocketConnecting) {
      return;
   }
   b->used += len;
   b->text[b->used] = '\0';
   end = strstr(b->text, "\r\n\r\n");
   if (end == nullptr) {
      if (b->used > WEBSOCKET_HTTP_BUFFER_SIZE - 1) {
         WebSocketReportError(ws, ASOCKERR_INVAL);
      } else {
         int ret = WebSocketTransportRecv(ws, b->text + b->used,
                                          WEBSOCKET_HTTP_BUFFER_SIZE - b->used,
                                          WebSocketClientUpgradeResponseCb);
         if (ret != ASOCKERR_SUCCESS) {
            WebSocketOnTransportError(ret, ws->transport, ws);
         }
      }
      return;
   }

   AsyncSocket_AddRef(&ws->base);
   WebSocketCancelTransportRecv(ws);
   if (strncmp(b->text, "HTTP/1.1 404", 12) == 0) {
      err = ASOCKERR_WEBSOCK_UPGRADE_NOT_FOUND;
      goto fail;
   }
   if (strncmp(b->text, "HTTP/1.1 429", 12) == 0) {
      err = ASOCKERR_WEBSOCK_TOO_MANY_CONNECTION;
      goto fail;
   }
   if (strncmp(b->text, "HTTP/1.1 101", 12) != 0) {
      goto fail;
   }
   value = WebSocketHeaderValue(b->text, "Upgrade:");
   if (value == nullptr || strcasecmp(value, "websocket") != 0) {
      goto fail;
   }
   free(value);
   value = WebSocketHeaderValue(b->text, "Connection:");
   if (value == nullptr || strcasecmp(value, "upgrade") != 0) {
      goto fail;
   }
   free(value);
   free(ws->cookie);
   ws->cookie = WebSocketHeaderValue(b->text, "Cookie:");
   value = WebSocketHeaderValue(b->text, "Sec-WebSocket-Protocol:");
   if (value == nullptr) {
      goto fail;
   }
   if (ws->responseHook != nullptr) {
      int r = ws->responseHook(&ws->base, b, ws->hookData);
      if (ws->base.state == AsyncSocketClosed) {
         free(value);
         AsyncSocket_Release(&ws->base);
         return;
      }
      if (r != 0) {
         goto fail;
      }
   }
   ws->selectedProtocol = WebSocketSelectProtocol(ws->protocols, value);
   if (ws->selectedProtocol == nullptr) {
      goto fail;
   }
   free(value);
   value = WebSocketHeaderValue(b->text, "Sec-WebSocket-Accept:");
   {
      uint8_t got[32];
      size_t gotLen = 0;
      uint8_t want[32];
      size_t wantLen = 0;

      if (value == nullptr ||
          !Base64_Decode(value, strlen(value), got, sizeof got, &gotLen) ||
          gotLen != SHA1_HASH_LEN ||
          !WebSocketAcceptValue(ws->clientKey, expect, sizeof expect) ||
          !Base64_Decode(expect, strlen(expect), want, sizeof want, &wantLen) ||
          memcmp(got, want, SHA1_HASH_LEN) != 0) {
         goto fail;
      }
   }
   free(value);
   value = nullptr;

   {
      /* Frame bytes that came with the response follow the connect callback. */
      char *rest = end + 4;
      int restLen = (int)(b->text + b->used - rest);

      WebSocketAllocFrameBuffers(ws);
      ws->base.state = AsyncSocketConnected;
      ws->connectFn(&ws->base, ws->clientData);
      if (ws->base.state == AsyncSocketConnected && restLen > 0) {
         WebSocketDecoder *d = &ws->dec;
         memcpy(d->raw + d->rawFill, rest, (size_t)restLen);
         WebSocketFrameWork(ws, restLen);
      }
   }
   free(ws->httpBuf);
   ws->httpBuf = nullptr;
   AsyncSocket_Release(&ws->base);
   return;

fail:
   free(value);
   {
      /* The status line says why the server refused; keep it for whoever reads the log. */
      const char *lineEnd = strpbrk(b->text, "\r\n");
      int lineLen = lineEnd != nullptr ? (int)(lineEnd - b->text) : (int)strlen(b->text);

      Log_Warning("SOCKET %d (%d) websocket upgrade refused: \"%.*s\"\n", ws->base.id,
                  WebSocketFd(ws), lineLen > 200 ? 200 : lineLen, b->text);
   }
   WebSocketReportError(ws, err);
   AsyncSocket_Release(&ws->base);
}


static void
WebSocketUpgradeRequestSentCb(void *, int, AsyncSocket *, void *cd)
{
   WebSocket *ws = WS(cd);
   int ret;

   if (ws->base.state == AsyncSocketClosed || ws->httpBuf == nullptr) {
      return;
   }
   WebSocketHttpReset(ws->httpBuf);
   ret = WebSocketTransportRecv(ws, ws->httpBuf->text, WEBSOCKET_HTTP_BUFFER_SIZE,
                                WebSocketClientUpgradeResponseCb);
   if (ret != ASOCKERR_SUCCESS) {
      WebSocketOnTransportError(ret, ws->transport, ws);
   }
}


static void
WebSocketClientSendUpgradeRequest(WebSocket *ws)
{
   static const char fn[] = "WebSocketClientSendUpgradeRequest";
   uint8_t nonce[16];
   size_t keyLen = 0;
   WebSocketHttpBuffer *b;
   AsyncSocket *t = ws->transport;
   int ret;

   if (!RandomBytesPosix(sizeof nonce, nonce)) {
      Log_Info("%s: Failed to generate random upgrade nonce\n", fn);
      WebSocketReportError(ws, ASOCKERR_INVAL);
      return;
   }
   if (!Base64_Encode(nonce, sizeof nonce, ws->clientKey, sizeof ws->clientKey,
                      &keyLen)) {
      Log_Info("%s: Failed to base64 encode upgrade nonce\n", fn);
      WebSocketReportError(ws, ASOCKERR_INVAL);
      return;
   }
   if (ws->httpBuf == nullptr) {
      ws->httpBuf = WebSocketHttpBufferNew();
   }
   b = ws->httpBuf;
   WebSocketHttpReset(b);
   WebSocketHttpAppend(b, "GET %s HTTP/1.1\r\n", ws->uri);
   WebSocketHttpAppend(b, "Upgrade: websocket\r\nConnection: Upgrade\r\n");
   WebSocketHttpAppend(b, "Host: %s\r\n", ws->host);
   WebSocketHttpAppend(b, "Sec-WebSocket-Key: %s\r\n", ws->clientKey);
   /*
    * Names joined by a bare comma: RFC 6455 allows blanks after it, but
    * websockify splits the list on "," without trimming and would refuse
    * every name after the first.
    */
   WebSocketHttpAppend(b, "Sec-WebSocket-Protocol: ");
   for (int i = 0; ws->protocols[i] != nullptr; i++) {
      WebSocketHttpAppend(b, "%s%s", i > 0 ? "," : "", ws->protocols[i]);
   }
   WebSocketHttpAppend(b, "\r\n");
   WebSocketHttpAppend(b, "Sec-WebSocket-Version: %d\r\n", ws->version);
   if (ws->requestHook != nullptr) {
      AsyncSocket_AddRef(&ws->base);
      ws->requestHook(&ws->base, b, ws->hookData);
      bool closed = ws->base.state == AsyncSocketClosed;
      AsyncSocket_Release(&ws->base);
      if (closed) {
         return;
      }
   }
   WebSocketHttpAppend(b, "\r\n");
   if (b->overflow) {
      WebSocketReportError(ws, ASOCKERR_INVAL);
      return;
   }
   ws->httpStatus = 0;
   AsyncSocket_SetErrorFn(t, WebSocketOnTransportError, ws);
   ret = t->vt->send(t, b->text, b->used, WebSocketUpgradeRequestSentCb, ws);
   if (ret != ASOCKERR_SUCCESS) {
      WebSocketOnTransportError(ret, t, ws);
   }
}


static void
WebSocketClientConnectCb(AsyncSocket *, void *cd)
{
   WebSocket *ws = WS(cd);

   if (ws->useTLS) {
      WebSocketClientConnectSSL(ws);
   } else if (ws->base.state == AsyncSocketConnecting) {
      WebSocketClientSendUpgradeRequest(ws);
   }
}


static void
WebSocketProxyResponseCb(void *, int len, AsyncSocket *transport, void *cd)
{
   WebSocket *ws = WS(cd);
   WebSocketHttpBuffer *b = ws->httpBuf;

   if (b == nullptr || ws->base.state != AsyncSocketConnecting) {
      return;
   }
   b->used += len;
   b->text[b->used] = '\0';
   if (strstr(b->text, "\r\n\r\n") == nullptr) {
      if (b->used > WEBSOCKET_HTTP_BUFFER_SIZE - 1) {
         WebSocketReportError(ws, ASOCKERR_INVAL);
      } else {
         int ret = WebSocketTransportRecv(ws, b->text + b->used,
                                          WEBSOCKET_HTTP_BUFFER_SIZE - b->used,
                                          WebSocketProxyResponseCb);
         if (ret != ASOCKERR_SUCCESS) {
            WebSocketOnTransportError(ret, transport, ws);
         }
      }
      return;
   }
   WebSocketCancelTransportRecv(ws);
   if (strncmp(b->text, "HTTP/1.0 407", 12) == 0 ||
       strncmp(b->text, "HTTP/1.1 407", 12) == 0) {
      Log_Info("SOCKET Proxy response received %.256s\n", b->text);
      WebSocketReportError(ws, ASOCKERR_PROXY_NEEDS_AUTHENTICATION);
   } else if (strncmp(b->text, "HTTP/1.0 200", 12) == 0 ||
              strncmp(b->text, "HTTP/1.1 200", 12) == 0) {
      WebSocketHttpReset(b);
      if (ws->useTLS) {
         WebSocketClientConnectSSL(ws);
      } else if (transport->state == AsyncSocketConnected &&
                 ws->base.state == AsyncSocketConnecting) {
         WebSocketClientSendUpgradeRequest(ws);
      }
   } else {
      Log_Info("SOCKET Proxy response received %.256s\n", b->text);
      WebSocketReportError(ws, ASOCKERR_CONNECT);
   }
}


static void
WebSocketProxyConnectSentCb(void *, int, AsyncSocket *transport, void *cd)
{
   WebSocket *ws = WS(cd);
   int ret;

   if (ws->base.state != AsyncSocketConnecting || ws->httpBuf == nullptr) {
      return;
   }
   WebSocketHttpReset(ws->httpBuf);
   ret = WebSocketTransportRecv(ws, ws->httpBuf->text, WEBSOCKET_HTTP_BUFFER_SIZE,
                                WebSocketProxyResponseCb);
   if (ret != ASOCKERR_SUCCESS) {
      WebSocketOnTransportError(ret, transport, ws);
   }
}


static void
WebSocketProxySendConnect(AsyncSocket *transport, void *cd)
{
   WebSocket *ws = WS(cd);
   WebSocketHttpBuffer *b;
   int ret;

   if (ws->httpBuf == nullptr) {
      ws->httpBuf = WebSocketHttpBufferNew();
   }
   b = ws->httpBuf;
   WebSocketHttpReset(b);
   WebSocketHttpAppend(b, "CONNECT %s HTTP/1.1\r\n", ws->host);
   WebSocketHttpAppend(b, "Host: %s\r\n", ws->host);
   if (ws->proxyAuth) {
      char *plain = nullptr;
      char *encoded = nullptr;

      if (asprintf(&plain, "%s:%s", ws->proxyUser,
                   ws->proxyPassword != nullptr ? ws->proxyPassword : "") < 0) {
         WebSocketReportError(ws, ASOCKERR_PROXY_CONNECT_FAILED);
         return;
      }
      if (!Base64_EasyEncode((const uint8_t *)plain, strlen(plain), &encoded)) {
         WebSocketWipeFree(plain);
         WebSocketReportError(ws, ASOCKERR_PROXY_CONNECT_FAILED);
         return;
      }
      WebSocketHttpAppend(b, "Proxy-Authorization: Basic %s\r\n", encoded);
      WebSocketWipeFree(plain);
      WebSocketWipeFree(encoded);
   }
   WebSocketHttpAppend(b, "\r\n");
   if (b->overflow) {
      WebSocketReportError(ws, ASOCKERR_INVAL);
      return;
   }
   ret = transport->vt->send(transport, b->text, b->used, WebSocketProxyConnectSentCb,
                             ws);
   if (ret != ASOCKERR_SUCCESS) {
      WebSocketOnTransportError(ret, transport, ws);
   }
}


/* Splits the proxy text; false (with 21 to report) when it is unusable. */
static bool
WebSocketParseProxy(WebSocket *ws, const char *proxyText)
{
   char *text;
   UriParts parts;
   bool ok = false;

   if (strncmp(proxyText, "http://", 7) != 0 && strstr(proxyText, "://") != nullptr) {
      return false;
   }
   if (strncmp(proxyText, "http://", 7) == 0) {
      text = Util_SafeStrdup(proxyText);
   } else if (asprintf(&text, "http://%s", proxyText) < 0) {
      return false;
   }
   UriParts_InitFromString(&parts, text);
   if (UriParts_Parse(&parts) && parts.host != nullptr && parts.host[0] != '\0') {
      const char *port = parts.port != nullptr && parts.port[0] != '\0'
                            ? parts.port : UriParts_DefaultPort("http");
      ws->proxyUsed = true;
      ws->proxyHost = Util_SafeStrdup(parts.host);
      ws->proxyPort = port != nullptr ? WebSocketPortNumber(port) : 80;
      if (parts.user != nullptr && parts.user[0] != '\0') {
         ws->proxyAuth = true;
         ws->proxyUser = Util_SafeStrdup(parts.user);
         ws->proxyPassword = Util_SafeStrdup(parts.password != nullptr
                                                ? parts.password : "");
      }
      ok = true;
   }
   WebSocketWipe(parts.password);
   UriParts_Destroy(&parts);
   WebSocketWipeFree(text);
   return ok;
}


AsyncSocket *
AsyncSocket_ConnectURL(AsyncSocketConnectURLParams *params)
{
   const char *proxy = params->proxy;
   WebSocketURL url;
   WebSocket *ws;
   AsyncSocket *transport;
   int err = ASOCKERR_SUCCESS;
   WebSocket probe = {};
   bool haveProxy;

   if (proxy == nullptr || proxy[0] == '\0') {
      proxy = getenv("NELVOR_HTTPSPROXY");
   }
   haveProxy = proxy != nullptr && proxy[0] != '\0';
   if (haveProxy && !WebSocketParseProxy(&probe, proxy)) {
      Log_Info("SOCKET invalid or not supported type proxy to connect!\n");
      WebSocketFreeProxy(&probe);
      return WebSocketFailed(params->outError, ASOCKERR_PROXY_INVALID_OR_NOT_SUPPORTED);
   }
   if (params->url == nullptr || !WebSocketParseURL(params->url, &url)) {
      Log_Info("SOCKET invalid URL to connect!\n");
      WebSocketFreeProxy(&probe);
      return WebSocketFailed(params->outError, ASOCKERR_INVAL);
   }
   if (haveProxy) {
      Log_Info("SOCKET connect to %s://%s:%d via proxy http://%s:%d\n",
               url.tls ? "wss" : "ws", url.connectHost, (int)url.port,
               probe.proxyHost, (int)probe.proxyPort);
   } else {
      Log_Info("SOCKET connect to %s://%s:%d\n", url.tls ? "wss" : "ws",
               url.connectHost, (int)url.port);
   }

   ws = WebSocketCreate(params->pollParams, WS_ROLE_CLIENT, url.tls, nullptr,
                        params->protocols);
   ws->uri = url.path;
   url.path = nullptr;
   ws->cookie = params->cookie != nullptr ? Util_SafeStrdup(params->cookie) : nullptr;
   if (params->hostOverride != nullptr && !params->useURLHostForSNI) {
      ws->sniHostName = Util_SafeStrdup(params->hostOverride);
   } else {
      ws->sniHostName = Util_SafeStrdup(url.connectHost);
   }
   Log_Info("SOCKET webSocket's hostname: %s\n",
            ws->sniHostName != nullptr ? ws->sniHostName : "null");
   if (params->hostOverride != nullptr) {
      ws->host = Util_SafeStrdup(params->hostOverride);
   } else if (asprintf(&ws->host, "%s:%u", url.hostText, url.port) < 0) {
      ws->host = nullptr;
   }
   ws->requestHook = params->requestHook;
   ws->responseHook = params->responseHook;
   ws->hookData = params->hookData;
   ws->connectFn = params->connectFn;
   ws->clientData = params->clientData;
   ws->proxyUsed = probe.proxyUsed;
   ws->proxyHost = probe.proxyHost;
   ws->proxyPort = probe.proxyPort;
   ws->proxyAuth = probe.proxyAuth;
   ws->proxyUser = probe.proxyUser;
   ws->proxyPassword = probe.proxyPassword;
   if (params->verifyParam != nullptr) {
      ws->verifyParam = (SSLVerifyParam *)Util_SafeMalloc(sizeof(SSLVerifyParam));
      *ws->verifyParam = *params->verifyParam;
   }

   const char *connectHost = ws->proxyUsed ? ws->proxyHost : url.connectHost;
   unsigned int connectPort = ws->proxyUsed ? ws->proxyPort : url.port;
   AsyncSocket_Lock(&ws->base);
   if (params->fd != -1) {
      transport = AsyncSocket_AttachToFd(params->fd, params->pollParams, &err);
   } else {
      transport = AsyncSocket_Connect(connectHost, connectPort,
                                      ws->proxyUsed ? WebSocketProxySendConnect
                                                    : WebSocketClientConnectCb,
                                      ws, 0, params->pollParams, &err);
   }
   if (transport == nullptr) {
      Log_Info("SOCKET Failed to connect host '%s' and port %u\n", connectHost,
               connectPort);
      AsyncSocket_Unlock(&ws->base);
      WebSocketURLFree(&url);
      AsyncSocket_Release(&ws->base);
      return WebSocketFailed(params->outError, err);
   }
   WebSocketSetTransport(ws, transport);
   AsyncSocket_SetErrorFn(transport, WebSocketOnTransportError, ws);
   if (params->fd != -1) {
      /* Already connected: go on as a connect callback would. */
      if (ws->proxyUsed) {
         WebSocketProxySendConnect(transport, ws);
      } else {
         WebSocketClientConnectCb(transport, ws);
      }
   }
   AsyncSocket_Unlock(&ws->base);
   WebSocketURLFree(&url);
   return &ws->base;
}


AsyncSocket *
AsyncSocket_ConnectWebSocket(const char *url, SSLVerifyParam *verifyParam,
                             const char *proxy, const char *cookie,
                             const char **protocols, AsyncSocketConnectFn connectFn,
                             void *clientData, AsyncSocketConnectFlags flags,
                             AsyncSocketPollParams *pollParams, int *outError)
{
   AsyncSocketConnectURLParams p = {};

   p.url = url;
   p.fd = -1;
   p.hostOverride = nullptr;
   p.useURLHostForSNI = true;
   p.verifyParam = verifyParam;
   p.proxy = proxy;
   p.cookie = cookie;
   p.protocols = protocols;
   p.connectFn = connectFn;
   p.clientData = clientData;
   p.flags = (int)flags;
   p.pollParams = pollParams;
   p.outError = outError;
   return AsyncSocket_ConnectURL(&p);
}


/*
 * ---------------------------------------------------------------------
 * Server: listeners, ALPN peek, HTTP request, upgrade.
 * ---------------------------------------------------------------------
 */

static const char webSocketCertAcceptPage[] =
   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
   "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
   "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\r\n"
   "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n"
   "<head>\r\n"
   "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\" />\r\n"
   "<title>Certificate Helper</title>\r\n"
   "<script type=\"text/javascript\">\r\n"
   "//<![CDATA[\r\n"
   "function numPages() {\r\n"
   "   var m = /[?&]numPages=([^&]*)/.exec(window.location.search);\r\n"
   "   var n = NaN;\r\n"
   "   try {\r\n"
   "      n = m ? parseInt(decodeURIComponent(m[1].replace(/\\+/g, ' ')), 10) : NaN;\r\n"
   "   } catch (e) {\r\n"
   "      /* a malformed escape keeps the default */\r\n"
   "   }\r\n"
   "   return (isNaN(n) || n < 1 || n > 4) ? 2 : n;\r\n"
   "}\r\n"
   "window.onload = function () {\r\n"
   "   setTimeout(function () { window.history.go(-numPages()); }, 1000);\r\n"
   "};\r\n"
   "//]]>\r\n"
   "</script>\r\n"
   "</head>\r\n"
   "<body></body>\r\n"
   "</html>\r\n";


static void
WebSocketResponseSentCb(void *, int, AsyncSocket *, void *cd)
{
   WebSocket *ws = WS(cd);

   /* The answer ends the connection: the owner (or the default) closes. */
   WebSocketReportError(ws, ASOCKERR_GENERIC);
}


static void
WebSocketSendHttpResponse(WebSocket *ws, const char *statusLine)
{
   WebSocketHttpBuffer *b = ws->httpBuf;
   AsyncSocket *t = ws->transport;
   int ret;

   if (b == nullptr) {
      b = ws->httpBuf = WebSocketHttpBufferNew();
   }
   WebSocketHttpReset(b);
   WebSocketHttpAppend(b, "%s", statusLine);
   WebSocketHttpAppend(b, "Connection: close\r\n");
   WebSocketHttpAppend(b, "\r\n");
   if (b->overflow) {
      WebSocketReportError(ws, ASOCKERR_INVAL);
      return;
   }
   ret = t->vt->send(t, b->text, b->used, WebSocketResponseSentCb, ws);
   if (ret != ASOCKERR_SUCCESS) {
      WebSocketReportError(ws, ret);
   }
}


bool
AsyncSocket_GetWebSocketVerifyParam(AsyncSocket *asock, SSLVerifyParam *out)
{
   if (asock == nullptr || asock->vt != &asyncWebSocketVTable) {
      return false;
   }
   AsyncSocket_Lock(asock);
   const SSLVerifyParam *vp = WS(asock)->verifyParam;
   if (vp != nullptr) {
      *out = *vp;
   }
   AsyncSocket_Unlock(asock);
   return vp != nullptr;
}


void
AsyncSocket_WebSocketSendResponse(AsyncSocket *asock, const char *statusLine)
{
   if (asock == nullptr || asock->vt != &asyncWebSocketVTable) {
      return;
   }
   AsyncSocket_Lock(asock);
   if (asock->state != AsyncSocketClosed && WS(asock)->transport != nullptr) {
      WebSocketSendHttpResponse(WS(asock), statusLine);
   }
   AsyncSocket_Unlock(asock);
}


static void
WebSocketSendCertAcceptPage(WebSocket *ws)
{
   WebSocketHttpBuffer *b = ws->httpBuf;
   AsyncSocket *t = ws->transport;
   int ret;

   WebSocketCancelTransportRecv(ws);
   WebSocketHttpReset(b);
   WebSocketHttpAppend(b, "HTTP/1.1 200 OK\r\n");
   WebSocketHttpAppend(b, "Content-Type: text/html\r\n");
   WebSocketHttpAppend(b, "Connection: close\r\n");
   WebSocketHttpAppend(b, "Content-Length: %d\r\n",
                       (int)(sizeof webSocketCertAcceptPage - 1));
   WebSocketHttpAppend(b, "\r\n");
   WebSocketHttpAppend(b, "%s", webSocketCertAcceptPage);
   if (b->overflow) {
      WebSocketReportError(ws, ASOCKERR_INVAL);
      return;
   }
   ret = t->vt->send(t, b->text, b->used, WebSocketResponseSentCb, ws);
   if (ret != ASOCKERR_SUCCESS) {
      WebSocketReportError(ws, ret);
   }
}


static void
WebSocketUpgradeResponseSentCb(void *, int len, AsyncSocket *, void *cd)
{
   WebSocket *ws = WS(cd);
   int expected = ws->responseBuf != nullptr ? ws->responseBuf->used : -1;
   WebSocketHttpBuffer *request = ws->httpBuf;

   ws->httpBuf = nullptr;
   free(ws->responseBuf);
   ws->responseBuf = nullptr;
   if (ws->base.state == AsyncSocketClosed || len != expected) {
      Log_Info("SOCKET %d (%d) Server failed to send upgrade response, webSocket "
               "state: %d\n", ws->base.id, WebSocketFd(ws), ws->base.state);
      free(request);
      return;
   }
   ws->base.state = AsyncSocketConnected;
   WebSocketAllocFrameBuffers(ws);
   AsyncSocket_AddRef(&ws->base);
   if (ws->connectFn != nullptr) {
      ws->connectFn(&ws->base, ws->clientData);
   }
   /*
    * Frame bytes the client sent right behind its request head came in the
    * same read: they go to the frame decoder, as on the client side.
    */
   const char *end = request != nullptr ? strstr(request->text, "\r\n\r\n") : nullptr;
   if (end != nullptr && ws->base.state == AsyncSocketConnected) {
      const char *rest = end + 4;
      int restLen = (int)(request->text + request->used - rest);
      if (restLen > 0) {
         WebSocketDecoder *d = &ws->dec;
         memcpy(d->raw + d->rawFill, rest, (size_t)restLen);
         WebSocketFrameWork(ws, restLen);
      }
   }
   free(request);
   AsyncSocket_Release(&ws->base);
}


static void
WebSocketServerSendUpgradeResponse(WebSocket *ws, char *extra)
{
   char accept[64];
   WebSocketHttpBuffer *b = ws->responseBuf;
   AsyncSocket *t = ws->transport;
   int ret;

   AsyncSocket_Lock(&ws->base);
   if (ws->receivedKey == nullptr ||
       !WebSocketAcceptValue(ws->receivedKey, accept, sizeof accept)) {
      WebSocketReportError(ws, ASOCKERR_INVAL);
      AsyncSocket_Unlock(&ws->base);
      return;
   }
   if (extra != nullptr) {
      WebSocketHttpAppend(b, "%s", extra);
   }
   WebSocketHttpAppend(b, "%s %s\r\n", "Sec-WebSocket-Protocol:", ws->selectedProtocol);
   WebSocketHttpAppend(b, "%s %s\r\n\r\n", "Sec-WebSocket-Accept:", accept);
   if (b->overflow) {
      WebSocketReportError(ws, ASOCKERR_INVAL);
      AsyncSocket_Unlock(&ws->base);
      return;
   }
   ret = t->vt->send(t, b->text, b->used, WebSocketUpgradeResponseSentCb, ws);
   if (ret != ASOCKERR_SUCCESS) {
      WebSocketReportError(ws, ret);
   }
   AsyncSocket_Unlock(&ws->base);
}


static void
WebSocketServerUpgrade(WebSocket *ws)
{
   const char *text = ws->httpBuf->text;
   char *value;
   char *extra = nullptr;
   const char *p;
   const char *e;

   WebSocketCancelTransportRecv(ws);
   value = WebSocketHeaderValue(text, "Upgrade:");
   if (value == nullptr || strcasecmp(value, "websocket") != 0) {
      free(value);
      WebSocketReportError(ws, ASOCKERR_INVAL);
      return;
   }
   free(value);

   p = strstr(text, "GET");
   p = p != nullptr ? p + 3 : text;
   while (*p == ' ') {
      p++;
   }
   e = p + strcspn(p, " \t\r\n");
   free(ws->uri);
   ws->uri = Util_SafeStrndup(p, (size_t)(e - p));
   free(ws->host);
   ws->host = WebSocketHeaderValue(text, "Host:");
   free(ws->cookie);
   ws->cookie = WebSocketHeaderValue(text, "Cookie:");
   free(ws->receivedKey);
   ws->receivedKey = WebSocketHeaderValue(text, "Sec-WebSocket-Key:");

   value = WebSocketHeaderValue(text, "Sec-WebSocket-Version:");
   ws->version = value != nullptr ? (int)strtol(value, nullptr, 10) : 0;
   free(value);
   value = WebSocketHeaderValue(text, "Sec-WebSocket-Protocol:");
   ws->selectedProtocol = WebSocketSelectProtocol(ws->protocols, value);
   free(value);
   if (ws->version <= 7 || ws->selectedProtocol == nullptr) {
      WebSocketReportError(ws, ASOCKERR_INVAL);
      return;
   }

   ws->responseBuf = WebSocketHttpBufferNew();
   WebSocketHttpAppend(ws->responseBuf, "HTTP/1.1 101 Switching Protocols\r\n");
   WebSocketHttpAppend(ws->responseBuf, "Upgrade: websocket\r\nConnection: Upgrade\r\n");

   if (ws->upgradeFn != nullptr) {
      AsyncSocket_AddRef(&ws->base);
      int r = ws->upgradeFn(&ws->base, ws->clientData, text, &extra);
      bool closed = ws->base.state == AsyncSocketClosed;
      if (closed) {
         free(extra);
         AsyncSocket_Release(&ws->base);
         return;
      }
      if (r != 0) {
         free(extra);
         WebSocketReportError(ws, r);
         AsyncSocket_Release(&ws->base);
         return;
      }
      AsyncSocket_Release(&ws->base);
   }
   if (!ws->delayUpgradeResponse) {
      WebSocketServerSendUpgradeResponse(ws, extra);
   }
   free(extra);
}


static void
WebSocketServerRequestCb(void *, int len, AsyncSocket *, void *cd)
{
   WebSocket *ws = WS(cd);
   WebSocketHttpBuffer *b = ws->httpBuf;
   const char *text;
   const char *p;
   size_t methodLen;
   char *path;

   if (b == nullptr || ws->base.state != AsyncSocketConnecting) {
      return;
   }
   AsyncSocket_AddRef(&ws->base);
   b->used += len;
   b->text[b->used] = '\0';
   text = b->text;
   if (strstr(text, "\r\n\r\n") == nullptr) {
      if (b->used > WEBSOCKET_HTTP_BUFFER_SIZE - 1) {
         WebSocketCancelTransportRecv(ws);
         WebSocketSendHttpResponse(ws, "HTTP/1.1 413 Request Entity Too Large\r\n");
      } else {
         int ret = WebSocketTransportRecv(ws, b->text + b->used,
                                          WEBSOCKET_HTTP_BUFFER_SIZE - b->used,
                                          WebSocketServerRequestCb);
         if (ret != ASOCKERR_SUCCESS) {
            WebSocketReportError(ws, ret);
         }
      }
      AsyncSocket_Release(&ws->base);
      return;
   }

   methodLen = 0;
   while (isalpha((unsigned char)text[methodLen])) {
      methodLen++;
   }
   /* The path follows the method, so other methods are told apart from junk. */
   p = text + methodLen;
   while (*p == ' ') {
      p++;
   }
   size_t pathLen = strcspn(p, " \r\n?");
   if (methodLen == 0 || text[methodLen] != ' ' || pathLen == 0) {
      WebSocketReportError(ws, ASOCKERR_INVAL);
      AsyncSocket_Release(&ws->base);
      return;
   }
   if (methodLen != 3 || strncmp(text, "GET", 3) != 0) {
      WebSocketCancelTransportRecv(ws);
      WebSocketSendHttpResponse(ws, "HTTP/1.1 403 Forbidden\r\n");
      AsyncSocket_Release(&ws->base);
      return;
   }
   path = Util_SafeStrndup(p, pathLen);
   const char *last = strrchr(path, '/');
   last = last != nullptr ? last + 1 : path;
   if (strcmp(last, "certAccept.html") == 0) {
      WebSocketSendCertAcceptPage(ws);
   } else if (AsyncSocketStrCaseStr(text, "Upgrade:") != nullptr) {
      WebSocketServerUpgrade(ws);
   } else {
      WebSocketCancelTransportRecv(ws);
      WebSocketSendHttpResponse(ws, "HTTP/1.1 404 Not Found\r\n");
   }
   free(path);
   AsyncSocket_Release(&ws->base);
}


/* A new server websocket on an accepted (or upgraded) transport. */
static WebSocket *
WebSocketServerStart(AsyncSocket *transport, WebSocket *listener, bool parseAlpn)
{
   WebSocket *ws = WebSocketCreate(AsyncSocketGetPollParams(transport), WS_ROLE_SERVER,
                                   listener->useTLS, listener->sslCtx,
                                   (const char **)listener->protocols);
   int ret;

   WebSocketSetTransport(ws, transport);
   Log_Info("SOCKET %d (%d) AcceptCb fired, WS 0x%p created for parent 0x%p%s\n",
            ws->base.id, WebSocketFd(ws), (void *)ws, (void *)listener,
            parseAlpn ? ", parse TLS ClientHello" : "");
   ws->connectFn = listener->connectFn;
   ws->clientData = listener->clientData;
   ws->upgradeFn = listener->upgradeFn;
   ws->alpnFn = listener->alpnFn;
   ws->httpBuf = WebSocketHttpBufferNew();
   ws->httpStatus = 0;
   AsyncSocket_SetErrorFn(transport, WebSocketOnTransportError, ws);

   AsyncSocket_Lock(&ws->base);
   if (ws->useTLS && transport->vt->acceptSSL != nullptr &&
       !transport->vt->acceptSSL(transport, ws->sslCtx)) {
      Log_Info("SOCKET %d (%d) TLS accept failed\n", ws->base.id, WebSocketFd(ws));
      WebSocketClose(&ws->base);
      AsyncSocket_Unlock(&ws->base);
      return nullptr;
   }
   ret = WebSocketTransportRecv(ws, ws->httpBuf->text, WEBSOCKET_HTTP_BUFFER_SIZE,
                                WebSocketServerRequestCb);
   if (ret != ASOCKERR_SUCCESS) {
      WebSocketOnTransportError(ret, transport, ws);
   }
   listener->acceptedCount++;
   AsyncSocket_Unlock(&ws->base);
   return ws;
}


static void
WebSocketServerCreate(AsyncSocket *transport, WebSocket *listener)
{
   /* The websocket takes over the accepted socket. */
   WebSocketServerStart(transport, listener, listener->hasAlpn);
}


static void
WebSocketPeekRecordFree(WebSocketPeekRecord *rec)
{
   AsyncSocket_Release(&rec->listener->base);
   free(rec->buf);
   free(rec);
}


static void
WebSocketPeekErrorCb(int, AsyncSocket *asock, void *cd)
{
   WebSocketPeekRecord *rec = (WebSocketPeekRecord *)cd;
   char *ip = nullptr;
   uint32_t port = 0;
   int fd = AsyncSocket_GetFd(asock);

   Log_Warning("SOCKET %d (%d) Accept socket (state: %d) in error\n", asock->id, fd,
               asock->state);
   AsyncSocket_GetRemoteIPStr(asock, &ip);
   AsyncSocket_GetRemotePort(asock, &port);
   Log_Warning("SOCKET %d (%d) %s: Terminating connection from client %s:%d\n",
               asock->id, fd, "TcpSocketOnSocketError", ip != nullptr ? ip : "",
               (int)port);
   free(ip);
   WebSocketPeekRecordFree(rec);
   AsyncSocket_SetErrorFn(asock, nullptr, nullptr);
   AsyncSocket_Close(asock);
}


/* Hands back to a normal websocket; the peeked bytes stay in the socket. */
static void
WebSocketPeekFallback(AsyncSocket *transport, WebSocketPeekRecord *rec)
{
   WebSocket *listener = rec->listener;

   AsyncSocket_AddRef(&listener->base);
   WebSocketPeekRecordFree(rec);
   AsyncSocket_SetErrorFn(transport, nullptr, nullptr);
   WebSocketServerCreate(transport, listener);
   AsyncSocket_Release(&listener->base);
}


static void
WebSocketParseTLSClientHello(void *buf, int len, AsyncSocket *transport, void *cd)
{
   static const char fn[] = "WebSocketParseTLSClientHello";
   WebSocketPeekRecord *rec = (WebSocketPeekRecord *)cd;
   WebSocket *listener = rec->listener;
   int offset = 0;
   int fd = AsyncSocket_GetFd(transport);

   if (len != rec->expectedLen) {
      Log_Info("%s: Peek returned incomplete TLS packet, abort parsing\n", fn);
   } else if (WebSocketClientHelloMatch((const uint8_t *)buf, len, rec->alpnPrefix,
                                        &offset)) {
      Log_Info("SOCKET %d (%d) %s: TLS ALPN prefix '%s' matched\n", transport->id, fd,
               fn, rec->alpnPrefix + 1);
      int r = listener->alpnFn(transport, listener->clientData, buf, len, offset);
      WebSocketPeekRecordFree(rec);
      if (r != 0) {
         Log_Info("SOCKET %d (%d) %s: Socket ALPN handoff aborted due to error\n",
                  transport->id, fd, fn);
         AsyncSocket_SetErrorFn(transport, nullptr, nullptr);
         AsyncSocketHandleError(transport, ASOCKERR_INVAL);
      } else {
         Log_Info("SOCKET %d (%d) %s: Connected socket ALPN handoff complete\n",
                  transport->id, fd, fn);
         AsyncSocket_Close(transport);
      }
      return;
   }
   Log_Warning("%s: No match found for ALPN prefix '%s'\n", fn, rec->alpnPrefix + 1);
   WebSocketPeekFallback(transport, rec);
}


static void
WebSocketParseTLSHandShake(void *buf, int len, AsyncSocket *transport, void *cd)
{
   static const char fn[] = "WebSocketParseTLSHandShake";
   WebSocketPeekRecord *rec = (WebSocketPeekRecord *)cd;
   const uint8_t *b = (const uint8_t *)buf;
   int ret;

   if (len < 5 || b[0] != 22) {
      Log_Warning("%s: TLS record type (%d) is not Handshake, abort parsing\n", fn,
                  len > 0 ? b[0] : -1);
      WebSocketPeekFallback(transport, rec);
      return;
   }
   rec->expectedLen = (int)WebSocketBE16(b + 3) + 5;
   uint8_t *big = (uint8_t *)Util_SafeMalloc((size_t)rec->expectedLen);
   free(rec->buf);
   rec->buf = big;
   ret = transport->vt->peek(transport, rec->buf, rec->expectedLen,
                             WebSocketParseTLSClientHello, rec);
   if (ret != ASOCKERR_SUCCESS) {
      Log_Info("SOCKET %d (%d) %s: Peek for %d bytes failed\n", transport->id,
               AsyncSocket_GetFd(transport), fn, rec->expectedLen);
      AsyncSocketHandleError(transport, ret);
   }
}


static void
WebSocketServerAcceptCb(AsyncSocket *transport, void *cd)
{
   WebSocket *listener = WS(cd);
   WebSocketPeekRecord *rec;
   int ret;

   if (!listener->useTLS || !listener->hasAlpn) {
      WebSocketServerCreate(transport, listener);
      return;
   }
   rec = (WebSocketPeekRecord *)Util_SafeCalloc(1, sizeof *rec);
   rec->buf = (uint8_t *)Util_SafeMalloc(5);
   rec->listener = listener;
   AsyncSocket_AddRef(&listener->base);
   memcpy(rec->alpnPrefix, listener->alpnPrefix, sizeof rec->alpnPrefix);
   AsyncSocket_SetErrorFn(transport, WebSocketPeekErrorCb, rec);
   ret = AsyncSocket_Peek(transport, rec->buf, 5, WebSocketParseTLSHandShake, rec);
   if (ret != ASOCKERR_SUCCESS) {
      Log_Info("SOCKET %d (%d) %s: Peek for %d bytes failed\n", transport->id,
               AsyncSocket_GetFd(transport), "WebSocketServerAcceptCb", 5);
      AsyncSocketHandleError(transport, ret);
   }
}


AsyncSocket *
AsyncSocket_PrepareListenWebSocket(bool useSSL, const char **protocols,
                                   AsyncSocketConnectFn connectFn, void *clientData,
                                   AsyncSocketPollParams *pollParams, SSLContext sslCtx,
                                   AsyncWebSocketUpgradeRequestFn upgradeFn,
                                   AsyncWebSocketHandoffSocketFn alpnFn,
                                   const char *alpnPrefix)
{
   WebSocket *ws;

   if (alpnPrefix != nullptr && !WebSocketAlpnPrefixValid(alpnPrefix)) {
      Log_Info("%s: Invalid TLS ALPN %s\n", "AsyncSocket_PrepareListenWebSocket",
               alpnPrefix);
      return nullptr;
   }
   ws = WebSocketCreate(pollParams, WS_ROLE_SERVER, useSSL, sslCtx, protocols);
   ws->base.state = AsyncSocketListening;
   ws->connectFn = connectFn;
   ws->clientData = clientData;
   ws->upgradeFn = upgradeFn;
   ws->alpnFn = alpnFn;
   if (alpnPrefix != nullptr && alpnFn != nullptr) {
      snprintf(ws->alpnPrefix, sizeof ws->alpnPrefix, "%s", alpnPrefix);
      ws->hasAlpn = true;
   }
   return &ws->base;
}


static bool
WebSocketListenOn(WebSocket *ws, const char *addrStr, unsigned int port,
                  const char *unixPath, int *outError)
{
   AsyncSocket *t;

   if (unixPath != nullptr) {
      t = AsyncSocket_ListenUnix(unixPath, WebSocketServerAcceptCb, ws,
                                 &ws->base.pollParams, outError);
   } else {
      t = AsyncSocket_Listen(addrStr, port, WebSocketServerAcceptCb, ws,
                             &ws->base.pollParams, outError);
   }
   if (t == nullptr) {
      AsyncSocket_Release(&ws->base);
      return false;
   }
   WebSocketSetTransport(ws, t);
   return true;
}


bool
AsyncSocket_ListenPreparedWebSocket(AsyncSocket *listener, const char *addrStr,
                                    unsigned int port, int *outError)
{
   if (listener == nullptr || listener->vt != &asyncWebSocketVTable) {
      return false;
   }
   return WebSocketListenOn(WS(listener), addrStr, port, nullptr, outError);
}


AsyncSocket *
AsyncSocket_ListenWebSocket(const char *addrStr, unsigned int port, bool useSSL,
                            const char **protocols, AsyncSocketConnectFn connectFn,
                            void *clientData, AsyncSocketPollParams *pollParams,
                            SSLContext sslCtx, int *outError)
{
   AsyncSocket *l = AsyncSocket_PrepareListenWebSocket(useSSL, protocols, connectFn,
                                                      clientData, pollParams, sslCtx,
                                                      nullptr, nullptr, nullptr);
   return WebSocketListenOn(WS(l), addrStr, port, nullptr, outError) ? l : nullptr;
}


AsyncSocket *
AsyncSocket_ListenWebSocketUnix(const char *path, bool useSSL, const char **protocols,
                                AsyncSocketConnectFn connectFn, void *clientData,
                                AsyncSocketPollParams *pollParams, int *outError)
{
   AsyncSocket *l = AsyncSocket_PrepareListenWebSocket(useSSL, protocols, connectFn,
                                                      clientData, pollParams, nullptr,
                                                      nullptr, nullptr, nullptr);
   return WebSocketListenOn(WS(l), nullptr, 0, path, outError) ? l : nullptr;
}


AsyncSocket *
AsyncSocket_UpgradeToWebSocket(AsyncSocket *asock, const char **protocols,
                               AsyncSocketConnectFn connectFn, void *clientData,
                               bool useSSL, SSLContext sslCtx,
                               AsyncWebSocketUpgradeRequestFn upgradeFn, int *outError)
{
   WebSocket tmpl = {};
   WebSocket *ws;

   if (asock == nullptr) {
      return WebSocketFailed(outError, ASOCKERR_INVAL);
   }
   if (AsyncSocket_GetState(asock) != AsyncSocketConnected) {
      Log_Info("SOCKET %d (%d) state is not connected\n", asock->id,
               AsyncSocket_GetFd(asock));
      return WebSocketFailed(outError, ASOCKERR_NOTCONNECTED);
   }
   tmpl.useTLS = useSSL;
   tmpl.sslCtx = sslCtx;
   tmpl.protocols = WebSocketCopyProtocols(protocols);
   tmpl.connectFn = connectFn;
   tmpl.clientData = clientData;
   tmpl.upgradeFn = upgradeFn;
   AsyncSocket_AddRef(asock);   /* the new websocket takes this one over */
   ws = WebSocketServerStart(asock, &tmpl, false);
   AsyncSocket_Release(asock);
   for (int i = 0; tmpl.protocols[i] != nullptr; i++) {
      free(tmpl.protocols[i]);
   }
   free(tmpl.protocols);
   if (ws == nullptr) {
      return WebSocketFailed(outError, ASOCKERR_GENERIC);
   }
   Log_Info("SOCKET %d (%d) Websocket 0x%p upgrade initiated wth previously connected "
            "transport socket %d\n", ws->base.id, WebSocketFd(ws), (void *)ws,
            asock->id);
   return &ws->base;
}


const AsyncSocketVTable asyncWebSocketVTable = {
   .getState = WebSocketGetState,
   .setOption = WebSocketSetOption,
   .getOption = WebSocketGetOption,
   .getGenericErrno = WebSocketGetGenericErrno,
   .getFd = WebSocketGetFd,
   .getRemoteIPStr = WebSocketGetRemoteIPStr,
   .getRemotePort = WebSocketGetRemotePort,
   .getINETIPStr = WebSocketGetINETIPStr,
   .getPort = WebSocketGetPort,
   .setCloseOptions = WebSocketSetCloseOptions,
   .connectSSL = nullptr,              /* TLS belongs to the transport */
   .startSslConnect = nullptr,
   .acceptSSL = nullptr,
   .startSslAccept = nullptr,
   .flush = WebSocketFlush,
   .recv = WebSocketRecv,
   .recvPassedFd = nullptr,            /* no descriptors over frames */
   .getReceivedFd = nullptr,
   .send = WebSocketSend,
   .isSendBufferFull = WebSocketIsSendBufferFull,
   .getNetworkStats = WebSocketGetNetworkStats,
   .close = WebSocketClose,
   .closeWrite = nullptr,
   .cancelRecv = WebSocketCancelRecv,
   .cancelCallbacks = WebSocketCancelCallbacks,
   .getOtherFamilyLocalAddr = nullptr,
   .getOtherFamilyRemoteAddr = nullptr,
   .getWebSocketError = WebSocketGetError,
   .getWebSocketURI = WebSocketGetURI,
   .getWebSocketCookie = WebSocketGetCookie,
   .getWebSocketCloseStatus = WebSocketGetCloseStatus,
   .getWebSocketProtocol = WebSocketGetProtocol,
   .setWebSocketCookie = WebSocketSetCookie,
   .setDelayWebSocketUpgradeResponse = WebSocketSetDelayUpgradeResponse,
   .recvBlocking = nullptr,            /* blocking calls stay on the transport */
   .recvPartialBlocking = nullptr,
   .sendBlocking = nullptr,
   .doOneMsg = WebSocketDoOneMsg,
   .waitForConnection = nullptr,
   .waitForReadMultiple = nullptr,
   .peek = nullptr,
   .destroy = WebSocketDestroy,
};
