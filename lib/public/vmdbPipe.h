/*
 * vmdbPipe.h --
 *
 *    The VMDB pipe: the token buffer on each side of a pipe stream
 *    (VmdbPipeBuf), the pipe stream that sends and receives whole messages
 *    over an overlapped-I/O handle (VmdbPipeStream), and the adapter that
 *    adds asynchronous sends and receives through a poll object
 *    (VmdbPipe2). The connection code of lib/vmdb drives them; nothing
 *    here locks, one thread uses an object at a time.
 *
 *    Wire framing (the buffer alone defines it):
 *
 *      token    "%x " length in lower-case hex, one blank, then exactly
 *               that many bytes, no terminator; NULL is the empty token
 *               "0 "
 *      message  any number of tokens, then one NUL byte
 *
 *    A token never holds a NUL. The reader checks what the peer sends
 *    before it trusts it: a length above INT32_MAX or longer than what is
 *    buffered is -32, a NUL inside a token -29, and a message past
 *    VMDBPIPE_MAX_MESSAGE breaks the stream with -32, as does a token
 *    that claims more than that limit, as soon as its prefix is in.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <zlib.h>

#include "memPool.h"
#include "ovl.h"
#include "poll.h"
#include "vmdbUtil.h"
#include "vmdbpoll.h"

#ifdef __cplusplus
extern "C" {
#endif

/* --- pipe buffer ------------------------------------------------------ */

typedef struct VmdbPipeBuf {
   uint8_t *data;
   size_t capacity;
   size_t used;
   size_t appended;      /* input bytes since the buffer was last drained */
   size_t readPos;
   z_stream zstream;     /* output window: data + used .. data + capacity */
   uint8_t isWriter;
   uint8_t compressed;
} VmdbPipeBuf;

VmdbPipeBuf *VmdbPipeBuf_New(bool isWriter, bool compressed);
void VmdbPipeBuf_Free(VmdbPipeBuf *buf);
bool VmdbPipeBuf_Grow(VmdbPipeBuf *buf, size_t needed);
VmdbError VmdbPipeBuf_Append(VmdbPipeBuf *buf, const void *bytes, size_t length,
                             bool endOfMessage);
VmdbError VmdbPipeBuf_WriteStr(VmdbPipeBuf *buf, const char *str);
VmdbError VmdbPipeBuf_EndMessage(VmdbPipeBuf *buf);
/* 0 when the bytes added held a message end, 1 when not, or an error. */
VmdbError VmdbPipeBuf_Feed(VmdbPipeBuf *buf, const void *bytes, size_t length);
bool VmdbPipeBuf_Reset(VmdbPipeBuf *buf, size_t readPos, size_t length);
/*
 * The readers: 0 a token was taken and another can be read now, 1 it was
 * the last of its message and no further complete message is buffered.
 */
VmdbError VmdbPipeBuf_ReadStr(VmdbPipeBuf *buf, char *dst, size_t dstSize);
VmdbError VmdbPipeBuf_AllocReadStr(VmdbPipeBuf *buf, MemPool *pool, char **out);
VmdbError VmdbPipeBuf_Consume(VmdbPipeBuf *buf, char *dst, size_t length);
/*
 * For a message still arriving (no message end buffered): walks its
 * tokens from *scanned, an offset from the read position that the caller
 * keeps between calls (0 for a new message), and stops at the first
 * token whose bytes are not all here. True with that token's claimed
 * length (held at UINT64_MAX); false when the bytes end inside a prefix
 * or a prefix is malformed, which the message's reader judges later.
 */
bool VmdbPipeBuf_PendingClaim(const VmdbPipeBuf *buf, size_t *scanned, uint64_t *claim);
uint8_t *VmdbPipeBuf_GetUnread(VmdbPipeBuf *buf);
int VmdbPipeBuf_GetUnreadLen(const VmdbPipeBuf *buf);
void VmdbPipeBuf_Advance(VmdbPipeBuf *buf, size_t count);
bool VmdbPipeBuf_IsEmpty(const VmdbPipeBuf *buf);

/* --- pipe stream ------------------------------------------------------ */

enum {
   VMDBPIPE_MSG_READY = 0x1,
   VMDBPIPE_WRITE_IDLE = 0x2,
   VMDBPIPE_BROKEN = 0x4,
   VMDBPIPE_UNSENT = 0x8,
   VMDBPIPE_RECV_ARMED = 0x10,
   VMDBPIPE_SEND_ARMED = 0x20,
};

/* What Wait waits for. */
enum {
   VMDBPIPE_WAIT_NONE = 0,
   VMDBPIPE_WAIT_WRITE = 1,
   VMDBPIPE_WAIT_MSG = 2,
};

/* Modes of Send: return once started, once written, once a reply is in. */
enum {
   VMDBPIPE_SEND_START = 0,
   VMDBPIPE_SEND_WRITTEN = 1,
   VMDBPIPE_SEND_REPLY = 2,
};

#define VMDBPIPE_SEND_WAIT_MS 180000u
/* Far above any overlay bitmap; a peer cannot make the reader grow past it. */
#define VMDBPIPE_MAX_MESSAGE ((size_t)256 << 20)

typedef struct VmdbPipeStream VmdbPipeStream;

/* The operation table; a stream record starts with it. */
struct VmdbPipeStream {
   void (*Retain)(VmdbPipeStream *s);
   void (*Release)(VmdbPipeStream *s);
   VmdbError (*WriteStr)(VmdbPipeStream *s, const char *str);
   VmdbError (*Send)(VmdbPipeStream *s, int mode);
   VmdbError (*WaitNoTimeout)(VmdbPipeStream *s, int what);
   VmdbError (*Wait)(VmdbPipeStream *s, int what, uint32_t timeoutMs);
   uint32_t (*GetStatus)(VmdbPipeStream *s);
   VmdbError (*ReadStr)(VmdbPipeStream *s, char *dst, size_t size);
   VmdbError (*AllocReadStr)(VmdbPipeStream *s, MemPool *pool, char **out);
   int (*GetFd)(VmdbPipeStream *s, int side);
   VmdbError (*Pump)(VmdbPipeStream *s);
};

/* Reference count 0: the creator takes the first reference. */
VmdbPipeStream *VmdbPipeStreams_New(intptr_t handle, bool ssl);

/*
 * Test seam: lowers the send waits and the message limit so that tests
 * reach them quickly. 0 restores the built-in value.
 */
void VmdbPipeStreams_SetLimitsForTest(uint32_t sendWaitMs, size_t maxMessage);

/* --- connection pipe adapter ------------------------------------------ */

typedef struct VmdbPipe2 VmdbPipe2;

struct VmdbPipe2 {
   void (*Retain)(VmdbPipe2 *p);
   void (*Release)(VmdbPipe2 *p);
   VmdbError (*WriteStr)(VmdbPipe2 *p, const char *str);
   VmdbError (*ReadStr)(VmdbPipe2 *p, char *dst, size_t size);
   VmdbError (*AllocReadStr)(VmdbPipe2 *p, MemPool *pool, char **out);
   VmdbError (*SendSync)(VmdbPipe2 *p, uint32_t timeoutMs);
   VmdbError (*RecvSync)(VmdbPipe2 *p, uint32_t timeoutMs);
   VmdbError (*SendAsync)(VmdbPipe2 *p, PollCallbackFn fn, void *clientData);
   VmdbError (*RecvAsync)(VmdbPipe2 *p, PollCallbackFn fn, void *clientData);
   /* which: 0 the send side, 1 the receive side. */
   VmdbError (*CheckIOCompletion)(VmdbPipe2 *p, int which);
   VmdbError (*WaitSendDone)(VmdbPipe2 *p, uint32_t timeoutMs);
   uint32_t (*GetStatus)(VmdbPipe2 *p);
};

/* Retains the stream and the poll object; reference count 0. */
VmdbPipe2 *VmdbPipe2OnPipe_New(VmdbPipeStream *stream, IVmdbPoll *poll);

#ifdef __cplusplus
}
#endif
