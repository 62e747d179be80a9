/*
 * asyncWebSocketInt.h --
 *
 *    The peer-facing parsers of the websocket kind, kept free of sockets so
 *    that tests and the fuzz target can drive them with plain bytes: the
 *    frame decoder, the HTTP header helpers and the ClientHello ALPN scan.
 *    Private to lib/asyncsocket (and its tests and fuzz target).
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* Raw and decoded-payload buffers: each transport read fills at most one. */
#define WEBSOCKET_BUF_SIZE 16384
#define WEBSOCKET_CONTROL_MAX 125

/* Frame decoder states. */
enum {
   WS_FRAME_HEADER = 0,     /* first header byte */
   WS_FRAME_LENGTH = 1,     /* MASK and 7-bit length */
   WS_FRAME_EXTLEN = 2,     /* 2- or 8-byte length */
   WS_FRAME_MASK = 3,       /* 4-byte masking key */
   WS_FRAME_PAYLOAD = 4,
};

/* What a decoding run stopped on. */
enum {
   WS_DECODE_IDLE = 0,      /* needs more raw bytes or payload room */
   WS_DECODE_CONTROL = 1,   /* a whole ping, pong or close frame is in control[] */
   WS_DECODE_ERROR = 2,     /* protocol violation (AsyncSocketError 5) */
};

typedef struct WebSocketDecoder {
   bool server;                     /* frames must be masked */
   uint8_t *raw;                    /* WEBSOCKET_BUF_SIZE bytes */
   int rawFill;
   int rawPos;
   uint8_t *payload;                /* payloadSize bytes; may be raw itself */
   int payloadSize;
   int payloadWritten;
   int payloadDelivered;
   int frameState;
   uint8_t opcode;
   bool masked;
   uint8_t maskKey[4];
   int maskIndex;
   uint64_t remaining;
   uint64_t frameLength;
   uint8_t control[WEBSOCKET_CONTROL_MAX];
   int controlLen;
} WebSocketDecoder;

/*
 * Decodes raw[rawPos, rawFill) into the payload buffer until it needs
 * more bytes or room, a control frame completes, or the peer broke the
 * protocol. *progress is set when anything was consumed or produced.
 * With payload == raw (payloadWritten <= rawPos) it decodes in place:
 * the stream bytes close up over the headers, unmasked where they lie,
 * and only the first bytes of a header can be left unparsed.
 */
int WebSocketDecode(WebSocketDecoder *dec, bool *progress);

/* Moves the unparsed raw bytes to the buffer start. */
void WebSocketDecoderCompact(WebSocketDecoder *dec);

/*
 * XORs len bytes with key byte ((index + i) mod 4); returns the next index.
 * dst may be src or lie below it.
 */
int WebSocketMask(uint8_t *dst, const uint8_t *src, uint64_t len, const uint8_t key[4],
                  int index);

/*
 * The value of the first "name" (with its colon) anywhere in text,
 * ignoring case: blanks skipped, up to CR, LF or NUL. Heap copy or null.
 */
char *WebSocketHeaderValue(const char *text, const char *name);

/* First entry of mine that is an item of the comma-separated list, or null. */
const char *WebSocketSelectProtocol(const char *const *mine, const char *offered);

/* The RFC 6455 accept value (Base64 of SHA-1 of key + GUID); false on failure. */
bool WebSocketAcceptValue(const char *key, char *out, size_t outSize);

/* ALPN prefix in wire form (length byte, name) is acceptable. */
bool WebSocketAlpnPrefixValid(const char *prefix);

/*
 * Scans one TLS record holding a ClientHello for an ALPN entry that
 * matches the prefix. True with *offset just after the matched name.
 */
bool WebSocketClientHelloMatch(const uint8_t *rec, int recLen, const char *prefix,
                               int *offset);
