/*
 * vmdbPipe_Streams.cpp --
 *
 *    VmdbPipeStream on an overlapped-I/O handle: a sending and a
 *    receiving VmdbPipeBuf, whole messages out, bytes pumped in until a
 *    message is complete, and waits with a time-out on either. The
 *    connection code drives one stream from one thread at a time.
 *
 *    States (independent of whether a message is buffered):
 *      WRITE_IDLE -> sending          [Send, when the write would block]
 *      sending    -> WRITE_IDLE       [Pump, once the rest is written]
 *      any        -> BROKEN (final)   [an I/O failure, a bad token,
 *                                      a message past the size limit]
 */
#include "vmdbPipe.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>

#include "err.h"
#include "hostinfo.h"
#include "log.h"
#include "vm_assert.h"

#define VMDBPIPE_CHUNK 4096
#define VMDBPIPE_WAIT_FOREVER 4294967295u
#define VMDBPIPE_POLL_SLICE_MS 100

typedef struct VmdbPipeStreams {
   VmdbPipeStream ops;           /* first: the interface is the record */
   uint32_t refCount;
   OvlHandle *ovl;
   uint32_t status;
   uint8_t readPending;
   uint8_t chunk[VMDBPIPE_CHUNK];
   VmdbPipeBuf *recvBuf;
   VmdbPipeBuf *sendBuf;
   size_t claimScanned; /* the arriving message's tokens checked so far */
   uint8_t claimLogged; /* its pending token's claim was logged */
} VmdbPipeStreams;

/* A token at least this long that is still arriving is logged, once a message. */
#define VMDBPIPE_CLAIM_LOG ((uint64_t)1 << 20)

static uint32_t vmdbPipeSendWaitMs = VMDBPIPE_SEND_WAIT_MS;
static size_t vmdbPipeMaxMessage = VMDBPIPE_MAX_MESSAGE;


void
VmdbPipeStreams_SetLimitsForTest(uint32_t sendWaitMs, size_t maxMessage)
{
   vmdbPipeSendWaitMs = sendWaitMs != 0 ? sendWaitMs : VMDBPIPE_SEND_WAIT_MS;
   vmdbPipeMaxMessage = maxMessage != 0 ? maxMessage : VMDBPIPE_MAX_MESSAGE;
}


static VmdbPipeStreams *
VmdbPipeStreamsFrom(VmdbPipeStream *s)
{
   return reinterpret_cast<VmdbPipeStreams *>(s);
}


static VmdbError VmdbPipeStreamsReadPump(VmdbPipeStreams *ps);


/*
 * A transfer failed: mark the stream broken. A failed write first drains
 * what can still be read, so that a reply that has already arrived stays
 * readable.
 */
static VmdbError
VmdbPipeStreamsOvlError(VmdbPipeStreams *ps, OvlResult result, VmdbError err,
                        const char *action)
{
   int savedErrno = errno;

   if (err == VMDB_E_PIPE_WRITE) {
      Log_Info("%s: write failed, draining reads\n", "VmdbPipeStreamsOvlError");
      (void)VmdbPipeStreamsReadPump(ps);
   }
   errno = savedErrno;
   switch (result) {
   case OVL_STATUS_EOF:
      Log_Info("%s %s: OVL_STATUS_EOF (remote disconnect)\n", "VmdbPipeStreamsOvlError",
               action);
      break;
   case OVL_STATUS_ERROR:
      Log_Info("%s %s: (%d) %s.\n", "VmdbPipeStreamsOvlError", action, savedErrno,
               Err_CurrentErrnoString());
      break;
   default:
      NOT_IMPLEMENTED();
   }
   ps->status |= VMDBPIPE_BROKEN;
   return err;
}


/*
 * Reads until a complete message is buffered or the descriptor would
 * block. 0 when at least one read finished, 1 when none did.
 */
/*
 * The token of the arriving message that is still arriving: one that
 * claims more than the message limit breaks the stream at once (else the
 * stream would wait for bytes it must refuse in the end), and a long one
 * is logged once, so that a wait on it shows.
 */
static VmdbError
VmdbPipeStreamsCheckClaim(VmdbPipeStreams *ps)
{
   uint64_t claim;

   if (!VmdbPipeBuf_PendingClaim(ps->recvBuf, &ps->claimScanned, &claim)) {
      return 0;
   }
   if (claim > vmdbPipeMaxMessage) {
      Log_Info("%s: a token claims %llu bytes, more than a message may hold (%zu)\n",
               "VmdbPipeStreamsReadPump", (unsigned long long)claim, vmdbPipeMaxMessage);
      ps->status |= VMDBPIPE_BROKEN;
      return VMDB_E_PIPE_READ;
   }
   if (!ps->claimLogged && claim >= VMDBPIPE_CLAIM_LOG) {
      Log_Info("%s: waiting for a token of %llu bytes\n", "VmdbPipeStreamsReadPump",
               (unsigned long long)claim);
      ps->claimLogged = 1;
   }
   return 0;
}


static VmdbError
VmdbPipeStreamsReadPump(VmdbPipeStreams *ps)
{
   bool progress = false;

   if (ps->status & VMDBPIPE_BROKEN) {
      return VMDB_E_PIPE_BROKEN;
   }
   while (!(ps->status & VMDBPIPE_MSG_READY)) {
      size_t n = 0;
      OvlResult r;
      const uint8_t *nul;
      size_t upToEnd;
      VmdbError rc;

      if (ps->readPending) {
         r = Ovl_CompleteIO(ps->ovl, OVL_SIDE_READ, &n);
      } else {
         r = Ovl_StartIO(ps->ovl, OVL_SIDE_READ, ps->chunk, sizeof ps->chunk, &n);
      }
      if (r == OVL_STATUS_PENDING) {
         ps->readPending = 1;
         break;
      }
      if (r != OVL_STATUS_OK) {
         return VmdbPipeStreamsOvlError(ps, r, VMDB_E_PIPE_READ, "Couldn't read");
      }
      ps->readPending = 0;
      progress = true;

      /*
       * Without a complete message everything buffered belongs to the
       * message being received; refuse to let the peer grow it past the
       * limit.
       */
      nul = (const uint8_t *)memchr(ps->chunk, 0, n);
      upToEnd = nul != NULL ? (size_t)(nul - ps->chunk) + 1 : n;
      if ((size_t)VmdbPipeBuf_GetUnreadLen(ps->recvBuf) + upToEnd > vmdbPipeMaxMessage) {
         Log_Info("%s: message longer than %zu bytes\n", "VmdbPipeStreamsReadPump",
                  vmdbPipeMaxMessage);
         ps->status |= VMDBPIPE_BROKEN;
         return VMDB_E_PIPE_READ;
      }
      rc = VmdbPipeBuf_Feed(ps->recvBuf, ps->chunk, n);
      if (rc < 0) {
         return rc;
      }
      if (rc == 0) {
         ps->status |= VMDBPIPE_MSG_READY;
         ps->claimScanned = 0;
         ps->claimLogged = 0;
      } else {
         rc = VmdbPipeStreamsCheckClaim(ps);
         if (rc < 0) {
            return rc;
         }
      }
   }
   return progress ? 0 : 1;
}


/* Writes the unsent rest: 0 all written, 1 a write is pending, or error. */
static VmdbError
VmdbPipeStreamsWriteRest(VmdbPipeStreams *ps, const char *action)
{
   while (VmdbPipeBuf_GetUnreadLen(ps->sendBuf) > 0) {
      size_t n = 0;
      OvlResult r = Ovl_StartIO(ps->ovl, OVL_SIDE_WRITE, VmdbPipeBuf_GetUnread(ps->sendBuf),
                                (size_t)VmdbPipeBuf_GetUnreadLen(ps->sendBuf), &n);

      if (r == OVL_STATUS_PENDING) {
         return 1;
      }
      if (r != OVL_STATUS_OK) {
         return VmdbPipeStreamsOvlError(ps, r, VMDB_E_PIPE_WRITE, action);
      }
      VmdbPipeBuf_Advance(ps->sendBuf, n);
   }
   return 0;
}


static void
VmdbPipeStreamsWriteDone(VmdbPipeStreams *ps)
{
   ps->status |= VMDBPIPE_WRITE_IDLE;
   /* Drained: shrink back and start the next message at the front. */
   (void)VmdbPipeBuf_Reset(ps->sendBuf, 0, 0);
}


static VmdbError
VmdbPipeStreamsPump(VmdbPipeStream *s)
{
   VmdbPipeStreams *ps = VmdbPipeStreamsFrom(s);
   VmdbError rc;
   bool progress;
   size_t n = 0;
   OvlResult r;

   if (ps->status & VMDBPIPE_BROKEN) {
      return VMDB_E_PIPE_BROKEN;
   }
   rc = VmdbPipeStreamsReadPump(ps);
   if (rc < 0) {
      return rc;
   }
   progress = rc == 0;
   if (ps->status & VMDBPIPE_WRITE_IDLE) {
      return progress ? 0 : 1;
   }
   r = Ovl_CompleteIO(ps->ovl, OVL_SIDE_WRITE, &n);
   if (r == OVL_STATUS_PENDING) {
      return progress ? 0 : 1;
   }
   if (r != OVL_STATUS_OK) {
      return VmdbPipeStreamsOvlError(ps, r, VMDB_E_PIPE_WRITE, "Couldn't complete write");
   }
   VmdbPipeBuf_Advance(ps->sendBuf, n);
   rc = VmdbPipeStreamsWriteRest(ps, "Couldn't complete write");
   if (rc < 0) {
      return rc;
   }
   if (rc == 0) {
      VmdbPipeStreamsWriteDone(ps);
   }
   return 0;
}


static VmdbError
VmdbPipeStreamsWait(VmdbPipeStream *s, int what, uint32_t timeoutMs)
{
   VmdbPipeStreams *ps = VmdbPipeStreamsFrom(s);
   uint32_t bit;
   struct pollfd pfd;
   uint64_t start;

   switch (what) {
   case VMDBPIPE_WAIT_WRITE:
      bit = VMDBPIPE_WRITE_IDLE;
      pfd.events = POLLOUT;
      break;
   case VMDBPIPE_WAIT_MSG:
      bit = VMDBPIPE_MSG_READY;
      pfd.events = POLLIN;
      break;
   default:
      return 0;
   }
   pfd.fd = s->GetFd(s, what == VMDBPIPE_WAIT_WRITE);

   /* The time-out bounds a period without progress, not the transfer. */
   start = Hostinfo_SystemTimerNS();
   while (!(ps->status & bit)) {
      VmdbError rc;

      if (Hostinfo_SystemTimerNS() - start > (uint64_t)timeoutMs * 1000000u) {
         return VMDB_E_TIMEOUT;
      }
      pfd.revents = 0;
      (void)poll(&pfd, 1, VMDBPIPE_POLL_SLICE_MS);
      rc = VmdbPipeStreamsPump(s);
      if (rc < 0) {
         return rc;
      }
      if (rc == 0) {
         start = Hostinfo_SystemTimerNS();
      }
   }
   return 0;
}


static VmdbError
VmdbPipeStreamsWaitNoTimeout(VmdbPipeStream *s, int what)
{
   return VmdbPipeStreamsWait(s, what, VMDBPIPE_WAIT_FOREVER);
}


static VmdbError
VmdbPipeStreamsSend(VmdbPipeStream *s, int mode)
{
   VmdbPipeStreams *ps = VmdbPipeStreamsFrom(s);
   VmdbError rc;

   if (VmdbPipeBuf_IsEmpty(ps->sendBuf)) {
      return 0;
   }
   if (ps->status & VMDBPIPE_BROKEN) {
      return VMDB_E_PIPE_BROKEN;
   }
   if (!(ps->status & VMDBPIPE_WRITE_IDLE)) {
      return VMDB_E_PIPE_WOULD_BLOCK;
   }
   rc = VmdbPipeBuf_EndMessage(ps->sendBuf);
   if (rc != 0) {
      return rc;
   }
   ps->status &= ~(uint32_t)VMDBPIPE_WRITE_IDLE;
   rc = VmdbPipeStreamsWriteRest(ps, "Couldn't initiate write");
   if (rc < 0) {
      return rc;
   }
   if (rc == 0) {
      VmdbPipeStreamsWriteDone(ps);
   }

   switch (mode) {
   case VMDBPIPE_SEND_START:
      return 0;
   case VMDBPIPE_SEND_WRITTEN:
   case VMDBPIPE_SEND_REPLY:
      rc = VmdbPipeStreamsWait(s, VMDBPIPE_WAIT_WRITE, vmdbPipeSendWaitMs);
      if (rc != 0 || mode == VMDBPIPE_SEND_WRITTEN) {
         return rc;
      }
      return VmdbPipeStreamsWait(s, VMDBPIPE_WAIT_MSG, vmdbPipeSendWaitMs);
   default:
      VERIFY(false);
   }
   return 0;
}


static VmdbError
VmdbPipeStreamsWriteStr(VmdbPipeStream *s, const char *str)
{
   VmdbPipeStreams *ps = VmdbPipeStreamsFrom(s);
   VmdbError rc;

   if (!(ps->status & VMDBPIPE_WRITE_IDLE)) {
      return VMDB_E_PIPE_WOULD_BLOCK;
   }
   if (ps->status & VMDBPIPE_BROKEN) {
      return VMDB_E_PIPE_BROKEN;
   }
   rc = VmdbPipeBuf_WriteStr(ps->sendBuf, str);
   if (rc < 0) {
      ps->status |= VMDBPIPE_BROKEN;
   }
   return rc;
}


static uint32_t
VmdbPipeStreamsGetStatus(VmdbPipeStream *s)
{
   return VmdbPipeStreamsFrom(s)->status;
}


static VmdbError
VmdbPipeStreamsReadDone(VmdbPipeStreams *ps, VmdbError rc)
{
   if (rc == 1) {
      ps->status &= ~(uint32_t)VMDBPIPE_MSG_READY;
   } else if (rc < 0 && rc != VMDB_E_BUFFER_TOO_SMALL) {
      ps->status |= VMDBPIPE_BROKEN;
   }
   return rc;
}


static VmdbError
VmdbPipeStreamsReadStr(VmdbPipeStream *s, char *dst, size_t size)
{
   VmdbPipeStreams *ps = VmdbPipeStreamsFrom(s);

   if (!(ps->status & VMDBPIPE_MSG_READY)) {
      return VMDB_E_PIPE_WOULD_BLOCK;
   }
   return VmdbPipeStreamsReadDone(ps, VmdbPipeBuf_ReadStr(ps->recvBuf, dst, size));
}


static VmdbError
VmdbPipeStreamsAllocReadStr(VmdbPipeStream *s, MemPool *pool, char **out)
{
   VmdbPipeStreams *ps = VmdbPipeStreamsFrom(s);

   if (!(ps->status & VMDBPIPE_MSG_READY)) {
      *out = NULL;
      return VMDB_E_PIPE_WOULD_BLOCK;
   }
   return VmdbPipeStreamsReadDone(ps, VmdbPipeBuf_AllocReadStr(ps->recvBuf, pool, out));
}


static int
VmdbPipeStreamsGetFd(VmdbPipeStream *s, int side)
{
   int fd = -1;

   if (Ovl_GetFd(VmdbPipeStreamsFrom(s)->ovl, side != 0 ? OVL_SIDE_WRITE : OVL_SIDE_READ,
                 &fd) != OVL_STATUS_OK) {
      return -1;
   }
   return fd;
}


static void
VmdbPipeStreamsRetain(VmdbPipeStream *s)
{
   VmdbPipeStreamsFrom(s)->refCount++;
}


static void
VmdbPipeStreamsRelease(VmdbPipeStream *s)
{
   VmdbPipeStreams *ps = VmdbPipeStreamsFrom(s);

   VERIFY(ps->refCount > 0);
   if (--ps->refCount > 0) {
      return;
   }
   Ovl_Destroy(ps->ovl);
   VmdbPipeBuf_Free(ps->recvBuf);
   VmdbPipeBuf_Free(ps->sendBuf);
   free(ps);
}


static const VmdbPipeStream vmdbPipeStreamsOps = {
   .Retain = VmdbPipeStreamsRetain,
   .Release = VmdbPipeStreamsRelease,
   .WriteStr = VmdbPipeStreamsWriteStr,
   .Send = VmdbPipeStreamsSend,
   .WaitNoTimeout = VmdbPipeStreamsWaitNoTimeout,
   .Wait = VmdbPipeStreamsWait,
   .GetStatus = VmdbPipeStreamsGetStatus,
   .ReadStr = VmdbPipeStreamsReadStr,
   .AllocReadStr = VmdbPipeStreamsAllocReadStr,
   .GetFd = VmdbPipeStreamsGetFd,
   .Pump = VmdbPipeStreamsPump,
};


VmdbPipeStream *
VmdbPipeStreams_New(intptr_t handle, bool ssl)
{
   VmdbPipeStreams *ps = (VmdbPipeStreams *)calloc(1, sizeof *ps);

   if (ps == NULL) {
      return NULL;
   }
   ps->recvBuf = VmdbPipeBuf_New(false, false);
   ps->sendBuf = VmdbPipeBuf_New(true, false);
   if (ps->recvBuf == NULL || ps->sendBuf == NULL || !Ovl_Init() ||
       Ovl_Create(handle, ssl ? OVL_TYPE_SSL : OVL_TYPE_FD, &ps->ovl) != OVL_STATUS_OK) {
      VmdbPipeBuf_Free(ps->recvBuf);
      VmdbPipeBuf_Free(ps->sendBuf);
      free(ps);
      return NULL;
   }
   ps->status = VMDBPIPE_WRITE_IDLE;
   ps->ops = vmdbPipeStreamsOps;
   return &ps->ops;
}
