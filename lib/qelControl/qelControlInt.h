/*
 * qelControlInt.h --
 *
 *    What the two halves of the qelControl codec share: little-endian
 *    field access, a small message builder for outgoing messages, and the
 *    message reassembly state machine, which both sides run with their own
 *    error codes.
 */
#pragma once

#include <atomic>
#include <string.h>

#include "qelControl.h"

namespace qelctl {

inline uint16_t Get16(const uint8_t *p) { uint16_t v; memcpy(&v, p, 2); return v; }
inline uint32_t Get32(const uint8_t *p) { uint32_t v; memcpy(&v, p, 4); return v; }
inline uint64_t Get64(const uint8_t *p) { uint64_t v; memcpy(&v, p, 8); return v; }
inline int32_t GetI32(const uint8_t *p) { return (int32_t)Get32(p); }
inline int64_t GetI64(const uint8_t *p) { return (int64_t)Get64(p); }
inline double GetF64(const uint8_t *p) { double v; memcpy(&v, p, 8); return v; }
inline void Put16(uint8_t *p, uint16_t v) { memcpy(p, &v, 2); }
inline void Put32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }
inline void Put64(uint8_t *p, uint64_t v) { memcpy(p, &v, 8); }

inline Rect
GetRect(const uint8_t *p)
{
   Rect r;
   r.left = GetI32(p);
   r.top = GetI32(p + 4);
   r.right = GetI32(p + 8);
   r.bottom = GetI32(p + 12);
   return r;
}

inline void
PutRect(uint8_t *p, const Rect *r)
{
   Put32(p, (uint32_t)r->left);
   Put32(p + 4, (uint32_t)r->top);
   Put32(p + 8, (uint32_t)r->right);
   Put32(p + 12, (uint32_t)r->bottom);
}

/* The 129-byte destination block. */
void GetDest(const uint8_t *p, QELControlWindowDest *dest);
void PutDest(uint8_t *p, const QELControlWindowDest *dest);

/* Builds one fixed-size message: header first, fields appended in order. */
struct Msg {
   uint8_t buf[528];
   uint32_t len;

   Msg(uint16_t id, uint32_t total) : len(QELCONTROL_HEADER_SIZE)
   {
      memset(buf, 0, sizeof buf);
      Put16(buf, id);
      Put32(buf + 2, total);
   }
   Msg &U8(uint8_t v) { buf[len++] = v; return *this; }
   Msg &U16(uint16_t v) { Put16(buf + len, v); len += 2; return *this; }
   Msg &U32(uint32_t v) { Put32(buf + len, v); len += 4; return *this; }
   Msg &U64(uint64_t v) { Put64(buf + len, v); len += 8; return *this; }
   Msg &F64(double v) { memcpy(buf + len, &v, 8); len += 8; return *this; }
   Msg &R(const Rect *r) { PutRect(buf + len, r); len += 16; return *this; }
   Msg &Bytes(const void *p, uint32_t n) { memcpy(buf + len, p, n); len += n; return *this; }
   Msg &Zero(uint32_t n) { len += n; return *this; }
};

void EncodeHello(uint8_t out[QELCONTROL_HELLO_SIZE], uint8_t sandbox);

/* Error codes of one side's reassembly checks. */
struct StreamCodes {
   int afterError;     /* input after an error was reported */
   int notHeader;      /* header input that is not 6 bytes */
   int unknownId;
   int badLength;      /* the size rule refuses the length */
   int tooLong;
   int wrongCount;     /* complete message of the wrong size */
   int afterHandler;   /* an error was reported while handling */
};

/* What one side plugs into the shared reassembly. */
struct StreamOps {
   const StreamCodes *codes;
   void (*reportError)(void *side, int code);
   void (*readHeader)(void *side, uint32_t n);
   void (*readPayload)(void *side, uint32_t n);
   void (*dispatch)(void *side, uint8_t *msg, uint32_t len);
};

/* The part of a side's state that the reassembly owns. */
struct Stream {
   std::atomic<uint32_t> errorFlag;
   uint16_t pendingId;       /* 0 when no header is pending */
   uint32_t pendingLength;
};

/* Runs the header / payload steps for input that follows the hello. */
void StreamInput(Stream *st, const StreamOps *ops, void *side, uint8_t *buf, uint32_t n);

/*
 * The error routine of either side: logs, and calls the error slot only for
 * the first error of the connection. Returns nothing; side names the log
 * prefix.
 */
void ReportError(Stream *st, const char *side, int code, void (*errorCb)(void *),
                 void *clientData);

} // namespace qelctl
