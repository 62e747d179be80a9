/*
 * vmdbPipe2OnPipe.cpp --
 *
 *    VmdbPipe2 on a pipe stream: the connection's view of its pipe. It
 *    adds asynchronous sends and receives, announced through a device
 *    callback on a poll object, and remembers whether tokens were written
 *    since the last send. The callbacks run on the poll object's loop;
 *    the connection calls in under its own locks.
 *
 *    Each side's callback is either unregistered or registered:
 *      unregistered -> registered    [SendAsync / RecvAsync, not done at once]
 *      registered   -> unregistered  [the first callback check that sees
 *                                     WRITE_IDLE / MSG_READY, or Release]
 */
#include "vmdbPipe.h"

#include <stdlib.h>

#include "log.h"
#include "vm_assert.h"

// The object owns one reference each to stream and poll. A non-NULL sendFn or recvFn means that
// side is registered. The matching data pointer is kept because removal passes the same pair as
// registration.
typedef struct VmdbPipe2OnPipe {
   VmdbPipe2 ops;                /* first: the interface is the record */
   VmdbPipeStream *stream;
   IVmdbPoll *poll;
   uint8_t unsent;
   PollCallbackFn sendFn;
   void *sendData;
   PollCallbackFn recvFn;
   void *recvData;
   uint32_t refCount;
} VmdbPipe2OnPipe;


// The cast holds only while ops is the first member, since New hands out the address of that
// member.
static VmdbPipe2OnPipe *
VmdbPipe2OnPipeFrom(VmdbPipe2 *p)
{
   return reinterpret_cast<VmdbPipe2OnPipe *>(p);
}


/* Drops each callback whose condition now holds; -14 once broken. */
static VmdbError
VmdbPipe2OnPipeCheckCallbacks(VmdbPipe2OnPipe *pp)
{
   // One status snapshot serves both sides. A broken stream whose condition does not hold keeps
   // its callback registered until Release.
   uint32_t status = pp->stream->GetStatus(pp->stream);

   if (pp->sendFn != NULL && (status & VMDBPIPE_WRITE_IDLE)) {
      pp->poll->RemoveDeviceCb(pp->poll, VMDB_POLL_WRITE, pp->sendFn, pp->sendData);
      pp->sendFn = NULL;
      pp->sendData = NULL;
   }
   if (pp->recvFn != NULL && (status & VMDBPIPE_MSG_READY)) {
      pp->poll->RemoveDeviceCb(pp->poll, VMDB_POLL_READ, pp->recvFn, pp->recvData);
      pp->recvFn = NULL;
      pp->recvData = NULL;
   }
   return (status & VMDBPIPE_BROKEN) ? VMDB_E_PIPE_BROKEN : 0;
}


/* Moves what the peer sent into the stream, then drops satisfied callbacks. */
static VmdbError
VmdbPipe2OnPipePump(VmdbPipe2OnPipe *pp)
{
   VmdbError rc = pp->stream->Pump(pp->stream);

   // On an error the callbacks are left as they were. A result of 1, when no byte moved, is not an
   // error and goes on to the check.
   if (rc < 0) {
      return rc;
   }
   return VmdbPipe2OnPipeCheckCallbacks(pp);
}


/*
 * Registers fn on one side's descriptor unless that side is already done
 * (doneStatus holds): 0 when done at once, 1 once registered.
 */
static VmdbError
VmdbPipe2OnPipeArm(VmdbPipe2OnPipe *pp, uint32_t doneStatus, uint32_t pollFlags, int fdSide,
                   PollCallbackFn fn, void *clientData, PollCallbackFn *fnSlot,
                   void **dataSlot)
{
   VmdbError rc;

   // Tested before registering, because a finished side has nothing left for a callback to
   // announce.
   if (pp->stream->GetStatus(pp->stream) & doneStatus) {
      return 0;
   }
   rc = pp->poll->AddDeviceCb(pp->poll, pollFlags, fn, clientData,
                              pp->stream->GetFd(pp->stream, fdSide));
   // The slots are filled only after the poll object has accepted the callback, so a failed
   // registration leaves the side free for another try.
   if (rc < 0) {
      return rc;
   }
   *fnSlot = fn;
   *dataSlot = clientData;
   return 1;
}


static void
VmdbPipe2OnPipeRetain(VmdbPipe2 *p)
{
   VmdbPipe2OnPipeFrom(p)->refCount++;
}


static void
VmdbPipe2OnPipeRelease(VmdbPipe2 *p)
{
   VmdbPipe2OnPipe *pp = VmdbPipe2OnPipeFrom(p);

   // A new object starts at 0, so a Release without an earlier Retain stops here.
   VERIFY(pp->refCount > 0);
   if (--pp->refCount > 0) {
      return;
   }
   // Callbacks must go first: the loop would otherwise call in with a freed object behind them.
   // Their removal still needs poll, and the descriptor belongs to stream, so both are released
   // afterwards.
   if (pp->sendFn != NULL) {
      pp->poll->RemoveDeviceCb(pp->poll, VMDB_POLL_WRITE, pp->sendFn, pp->sendData);
   }
   if (pp->recvFn != NULL) {
      pp->poll->RemoveDeviceCb(pp->poll, VMDB_POLL_READ, pp->recvFn, pp->recvData);
   }
   pp->stream->Release(pp->stream);
   pp->poll->Release(pp->poll);
   free(pp);
}


static VmdbError
VmdbPipe2OnPipeWriteStr(VmdbPipe2 *p, const char *str)
{
   VmdbPipe2OnPipe *pp = VmdbPipe2OnPipeFrom(p);
   VmdbError rc = pp->stream->WriteStr(pp->stream, str);

   // A refused token leaves the flag as it was, so earlier tokens still count as unsent.
   if (rc == 0) {
      pp->unsent = 1;
   }
   return rc;
}


static VmdbError
VmdbPipe2OnPipeReadStr(VmdbPipe2 *p, char *dst, size_t size)
{
   VmdbPipe2OnPipe *pp = VmdbPipe2OnPipeFrom(p);

   return pp->stream->ReadStr(pp->stream, dst, size);
}


static VmdbError
VmdbPipe2OnPipeAllocReadStr(VmdbPipe2 *p, MemPool *pool, char **out)
{
   VmdbPipe2OnPipe *pp = VmdbPipe2OnPipeFrom(p);

   return pp->stream->AllocReadStr(pp->stream, pool, out);
}


static VmdbError
VmdbPipe2OnPipeSendSync(VmdbPipe2 *p, uint32_t timeoutMs)
{
   VmdbPipe2OnPipe *pp = VmdbPipe2OnPipeFrom(p);
   VmdbError rc = pp->stream->Send(pp->stream, VMDBPIPE_SEND_START);
   VmdbError check;

   // Send only starts the write; Wait drives it to the end or to the time-out.
   if (rc >= 0) {
      rc = pp->stream->Wait(pp->stream, VMDBPIPE_WAIT_WRITE, timeoutMs);
   }
   // Cleared on failure too: the flag tells whether tokens were written since the last send call,
   // not whether they arrived.
   pp->unsent = 0;
   // Runs after an error as well, so an armed callback whose condition holds is dropped. The first
   // error wins: a time-out of -41 is returned even if the check gives 0.
   check = VmdbPipe2OnPipeCheckCallbacks(pp);
   return rc < 0 ? rc : check;
}


static VmdbError
VmdbPipe2OnPipeRecvSync(VmdbPipe2 *p, uint32_t timeoutMs)
{
   VmdbPipe2OnPipe *pp = VmdbPipe2OnPipeFrom(p);
   VmdbError rc = pp->stream->Wait(pp->stream, VMDBPIPE_WAIT_MSG, timeoutMs);
   // An asynchronous receive armed earlier is dropped here if this wait brought its message in, so
   // its callback does not fire for it later.
   VmdbError check = VmdbPipe2OnPipeCheckCallbacks(pp);

   return rc < 0 ? rc : check;
}


static VmdbError
VmdbPipe2OnPipeSendAsync(VmdbPipe2 *p, PollCallbackFn fn, void *clientData)
{
   VmdbPipe2OnPipe *pp = VmdbPipe2OnPipeFrom(p);
   VmdbError rc;

   if (fn == NULL) {
      return VMDB_E_INVALID_ARG;
   }
   // Checked before Send, so a refused call neither starts a write nor clears unsent.
   if (pp->sendFn != NULL) {
      return VMDB_E_IN_PROGRESS;
   }
   rc = pp->stream->Send(pp->stream, VMDBPIPE_SEND_START);
   pp->unsent = 0;
   if (rc < 0) {
      return rc;
   }
   // If Send wrote everything, this returns 0 and fn will not be called. Otherwise the write side,
   // descriptor 1, is watched and the result is 1.
   return VmdbPipe2OnPipeArm(pp, VMDBPIPE_WRITE_IDLE, VMDB_POLL_WRITE, 1, fn, clientData,
                             &pp->sendFn, &pp->sendData);
}


static VmdbError
VmdbPipe2OnPipeRecvAsync(VmdbPipe2 *p, PollCallbackFn fn, void *clientData)
{
   VmdbPipe2OnPipe *pp = VmdbPipe2OnPipeFrom(p);
   VmdbError rc;

   if (fn == NULL) {
      return VMDB_E_INVALID_ARG;
   }
   if (pp->recvFn != NULL) {
      return VMDB_E_IN_PROGRESS;
   }
   // Brings in what already waits in the socket, so a complete message gives 0 without a callback.
   // The pump can also finish a pending write and thereby drop the send callback.
   rc = VmdbPipe2OnPipePump(pp);
   if (rc < 0) {
      return rc;
   }
   return VmdbPipe2OnPipeArm(pp, VMDBPIPE_MSG_READY, VMDB_POLL_READ, 0, fn, clientData,
                             &pp->recvFn, &pp->recvData);
}


static VmdbError
VmdbPipe2OnPipeCheckIOCompletion(VmdbPipe2 *p, int which)
{
   VmdbPipe2OnPipe *pp = VmdbPipe2OnPipeFrom(p);
   bool recv = which != 0;
   uint32_t done = recv ? VMDBPIPE_MSG_READY : VMDBPIPE_WRITE_IDLE;
   VmdbError rc;

   // Without a registered callback the pipe is not touched, and 1 reads as not finished.
   if ((recv ? pp->recvFn : pp->sendFn) == NULL) {
      Log_Warning("%s: %s completion signaled but no callback is registered\n",
                  "VmdbPipe2OnPipe_CheckIOCompletion", recv ? "recv" : "send");
      return 1;
   }
   // The pump serves both directions, so a check for one side may also complete and unregister the
   // other.
   rc = VmdbPipe2OnPipePump(pp);
   if (rc < 0) {
      return rc;
   }
   // By now the pump has dropped the callback if its condition held. 0 therefore means the caller
   // may arm this side again, and 1 that its callback stays and will fire again.
   return (pp->stream->GetStatus(pp->stream) & done) ? 0 : 1;
}


static VmdbError
VmdbPipe2OnPipeWaitSendDone(VmdbPipe2 *p, uint32_t timeoutMs)
{
   VmdbPipe2OnPipe *pp = VmdbPipe2OnPipeFrom(p);
   VmdbError rc;
   VmdbError check;

   // Looks only at whether a send is armed, so with no callback registered it returns 0 without
   // asking the stream.
   if (pp->sendFn == NULL) {
      return 0;
   }
   rc = pp->stream->Wait(pp->stream, VMDBPIPE_WAIT_WRITE, timeoutMs);
   check = VmdbPipe2OnPipeCheckCallbacks(pp);
   return rc < 0 ? rc : check;
}


static uint32_t
VmdbPipe2OnPipeGetStatus(VmdbPipe2 *p)
{
   VmdbPipe2OnPipe *pp = VmdbPipe2OnPipeFrom(p);
   uint32_t status = pp->stream->GetStatus(pp->stream);

   // The stream does not know about the adapter's callbacks or its unsent flag, so these three
   // bits are added to its own status on each call.
   if (pp->recvFn != NULL) {
      status |= VMDBPIPE_RECV_ARMED;
   }
   if (pp->sendFn != NULL) {
      status |= VMDBPIPE_SEND_ARMED;
   }
   if (pp->unsent) {
      status |= VMDBPIPE_UNSENT;
   }
   return status;
}


static const VmdbPipe2 vmdbPipe2OnPipeOps = {
   .Retain = VmdbPipe2OnPipeRetain,
   .Release = VmdbPipe2OnPipeRelease,
   .WriteStr = VmdbPipe2OnPipeWriteStr,
   .ReadStr = VmdbPipe2OnPipeReadStr,
   .AllocReadStr = VmdbPipe2OnPipeAllocReadStr,
   .SendSync = VmdbPipe2OnPipeSendSync,
   .RecvSync = VmdbPipe2OnPipeRecvSync,
   .SendAsync = VmdbPipe2OnPipeSendAsync,
   .RecvAsync = VmdbPipe2OnPipeRecvAsync,
   .CheckIOCompletion = VmdbPipe2OnPipeCheckIOCompletion,
   .WaitSendDone = VmdbPipe2OnPipeWaitSendDone,
   .GetStatus = VmdbPipe2OnPipeGetStatus,
};


VmdbPipe2 *
VmdbPipe2OnPipe_New(VmdbPipeStream *stream, IVmdbPoll *poll)
{
   // calloc leaves both sides unregistered, unsent clear and the count at 0, so the caller must
   // Retain the result before using it. When it fails, no reference to stream or poll has been
   // taken.
   VmdbPipe2OnPipe *pp = (VmdbPipe2OnPipe *)calloc(1, sizeof *pp);

   if (pp == NULL) {
      return NULL;
   }
   // The table is copied into each object, so callers reach the functions directly through the
   // pointer they get.
   pp->ops = vmdbPipe2OnPipeOps;
   pp->stream = stream;
   pp->poll = poll;
   stream->Retain(stream);
   poll->Retain(poll);
   return &pp->ops;
}
