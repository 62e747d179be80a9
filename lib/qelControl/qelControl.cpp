/*
 * qelControl.cpp --
 *
 *    The controller side of the qelControl codec: what the parent UI (and
 *    the console manager towards a sandboxed display process) speaks. It
 *    sends the hello and connect block, hands out window ids, sends every
 *    controller command and tracks what the display side reports: screens,
 *    grab state, VNC connections, LEDs, fences and screenshots. One owner
 *    drives a state from one thread at a time.
 *
 *    Connection states:
 *       hello   -> header    [QELControlProcessHello, valid 9 bytes]
 *       hello   -> errored   [bad hello]
 *       header  -> payload   [StreamInput, message longer than 6]
 *       payload -> header    [dispatch done]
 *    Sending CloseQELControl only sets a flag.
 */
#include <stdlib.h>

#include "bitvector.h"
#include "log.h"
#include "qelControlInt.h"
#include "qelControlTable.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

using namespace qelctl;

namespace {

// Error codes for the hello check, for the owner's own report and for sandbox-only commands. Other
// checks in this file pass their numbers as literals. Each value here is distinct, so a reported
// code tells which check failed.
enum {
   ERR_HELLO_SIZE = 652,
   ERR_HELLO_MAGIC = 663,
   ERR_HELLO_VERSION = 675,
   ERR_HELLO_SANDBOX = 688,
   ERR_AFTER_HELLO = 370,
   ERR_OWNER = 767,
   /* A sandbox-only command on a connection that is not one. */
   ERR_SANDBOX_ONLY = 5210,
};

// Positional initializer: the order must follow the fields of StreamCodes. The stream layer gets
// this table through controlOps, and QELControl_ProcessInput reads afterError from it directly.
const StreamCodes controlCodes = {
   363, 382, 390, 399, 410, 466, 487,
};

} // namespace

// Everything known about one connection. It is allocated zeroed, so the fields that CreateState
// does not set start as 0, false or null. The fixed arrays are paired with a count, and just the
// entries below that count are meaningful.
struct QELControlState {
   void *clientData;
   bool connected;
   bool closeSent;
   // Parser state shared with the stream layer. Its errorFlag is what ProcessInput tests before it
   // looks at any more input.
   Stream stream;
   QELControlCallbacks cb;
   // Chooses the path of ProcessInput: the hello check while false, the message stream once true.
   // It is set after all the hello checks have passed.
   bool helloReceived;
   uint32_t peerMagic;
   uint32_t peerVersion;
   uint8_t peerSandbox;
   bool connectSuccessReceived;
   uint8_t block[QELCONTROL_BLOCK_SIZE];
   // One past the highest defined screen index, so it can exceed screenCount: with screens 0 and 3
   // defined the limit is 4 and the count 2.
   uint32_t screenLimit;
   // Highest fence number reported as passed. It starts at 0, while the first fence sent has
   // number 1, so the first report is already an increase.
   uint64_t lastQELFencePassed;
   uint64_t nextQELFence;
   // Highest fence number received from the display side. These fences are numbered independently
   // of the ones sent from here.
   uint64_t lastUIFence;
   // Number of the fence sent by the latest QELControl_ClearInputMappings, 0 before the first
   // call.
   uint64_t clearFence;
   uint32_t imCallbacks[QELCONTROL_MAX_IM_CALLBACKS];
   uint32_t imCallbackCount;
   uint32_t grabState;
   // Depth of open BeginGrabRelease calls. Messages go out just when it leaves 0 and when it comes
   // back to 0.
   uint32_t grabReleaseNesting;
   // Where the search for a free window id begins: just after the id handed out last.
   uint32_t windowSearchStart;
   // One bit per window id, set while the id is in use. Owned by this state and freed with it.
   BitVector *windowIds;
   // Indexed by screen id. CreateState fills in each id once, and ScreenChange then updates the
   // other fields without touching it.
   QELControlScreen screens[QELCONTROL_MAX_SCREENS];
   uint32_t screenCount;
   // Request ids of display RPCs still waiting for a response, in no particular order, because
   // removal moves the last entry into the gap.
   uint32_t rpcIds[QELCONTROL_MAX_RPC];
   uint32_t rpcCount;
   uint32_t vncIdCount;
   // Ids of the open VNC connections, packed at the front. Slots past vncIdCount hold -1, which is
   // why -1 is refused as a connection id.
   int64_t vncIds[QELCONTROL_MAX_VNC_IDS];
   uint8_t hostLEDs[3];
   bool hostLEDsValid;
};

namespace {

// The one route by which this side raises an error. The stream record is passed along so that the
// error state is kept per connection, and the owner's error callback gets its own clientData.
void
QELControlError(QELControlState *s, int code)
{
   ReportError(&s->stream, "QELControl", code, s->cb.error, s->clientData);
}

void
QELControlSend(QELControlState *s, const void *bytes, uint32_t n)
{
   s->cb.send(s->clientData, bytes, n);
}

// Sends the bytes built so far (m.len), which can be fewer than the length given to the Msg
// constructor. Senders with a large payload use this: they declare the full length, send the head,
// then send the rest with QELControlSend.
void
QELControlSendMsg(QELControlState *s, const Msg &m)
{
   QELControlSend(s, m.buf, m.len);
}

// A message without payload is 6 bytes long, the size of the header. The lengths given to Msg
// throughout the file include these 6 bytes.
void
QELControlSendEmpty(QELControlState *s, uint16_t cmd)
{
   Msg m(cmd, 6);
   QELControlSendMsg(s, m);
}

void
QELControlSendU8(QELControlState *s, uint16_t cmd, uint8_t value)
{
   Msg m(cmd, 7);
   QELControlSendMsg(s, m.U8(value));
}

void
QELControlSendU32(QELControlState *s, uint16_t cmd, uint32_t value)
{
   Msg m(cmd, 10);
   QELControlSendMsg(s, m.U32(value));
}

// The same flag is sent in the hello and compared with the peer's, so after a good hello both
// sides agree on it.
bool
QELControlIsSandbox(const QELControlState *s)
{
   return s->cb.flags[1] != 0;
}

// Applies one screen record to the table and keeps screenCount and screenLimit in step. All checks
// come before the first change, so a refused record leaves the table as it was.
void
QELControlScreenChange(QELControlState *s, const uint8_t *msg)
{
   const QELControlScreen *rec = (const QELControlScreen *)(msg + 6);
   uint32_t i = rec->id;
   if (i > 31) {
      QELControlError(s, 2130);
      return;
   }
   if (rec->width > 0x4000 || rec->height > 0x4000) {
      QELControlError(s, 2139);
      return;
   }
   QELControlScreen *cur = &s->screens[i];
   if (cur->defined && rec->defined == 0) {
      s->screenCount--;
      // Only removing the topmost screen can lower the limit. With screens 0 and 3 defined,
      // removing 3 sets the limit to 3, then the loop passes the undefined 2 and 1 and stops at 1,
      // because screen 0 is defined. Starting at i matters, since screen i itself is still marked
      // defined at this point.
      if (i + 1 == s->screenLimit) {
         s->screenLimit = i;
         while (s->screenLimit > 0 && !s->screens[s->screenLimit - 1].defined) {
            s->screenLimit--;
         }
      }
   } else if (!cur->defined && rec->defined != 0) {
      s->screenCount++;
      if (i >= s->screenLimit) {
         s->screenLimit = i + 1;
      }
   }
   // The old defined value was needed for the counting above, so the record is copied after it.
   // The geometry is stored for an undefining record too.
   cur->x = rec->x;
   cur->y = rec->y;
   cur->width = rec->width;
   cur->height = rec->height;
   cur->defined = rec->defined;
   // Called after the table is updated, so the callback can query the new count, limit and bounds.
   // It gets the record inside the message buffer, not the stored copy.
   if (s->cb.screenChanged != nullptr) {
      s->cb.screenChanged(s->clientData, rec);
   }
}

// Turns three flag bytes (grabbed, second, motion) into one grab state. Four combinations are
// valid: 1,0,0 is grabbed, 1,0,1 is motion, 0,0,0 is ungrabbed and 0,1,0 is the second ungrabbed
// state. The others are errors and leave the state unchanged.
void
QELControlGrabChange(QELControlState *s, const uint8_t *msg)
{
   uint8_t grabbed = msg[6], second = msg[7], motion = msg[8];
   if (grabbed > 1 || second > 1 || motion > 1) {
      QELControlError(s, 2854);
      return;
   }
   if (!grabbed && motion) {
      QELControlError(s, 2860);
      return;
   }
   if (grabbed && second) {
      QELControlError(s, 2865);
      return;
   }
   uint32_t state;
   if (grabbed) {
      state = motion ? QELCONTROL_GRAB_MOTION : QELCONTROL_GRAB_GRABBED;
   } else {
      state = second ? QELCONTROL_GRAB_UNGRABBED_SECOND : QELCONTROL_GRAB_UNGRABBED;
      // The saved host LEDs belong to a grab, so any ungrabbed report discards them, even one that
      // repeats the current state.
      s->hostLEDsValid = false;
   }
   // A repeated report is absorbed here; the owner hears about changes only.
   if (state != s->grabState) {
      s->grabState = state;
      if (s->cb.grabState != nullptr) {
         s->cb.grabState(s->clientData, state);
      }
   }
}

// Unpacks a screenshot message: 32 data sizes from offset 6, 32 screen records from offset 134,
// then the pixel data of all screens back to back. The whole message is checked before the owner's
// callback runs, so an error in a late record means that no part of it is delivered.
void
QELControlScreenshot(QELControlState *s, const uint8_t *msg, uint32_t len)
{
   // Summed in 64 bits and capped, because a 32-bit sum could wrap: two sizes of 0x80000000 would
   // add up to 0 and pass for an empty message.
   uint64_t sum = 0;
   for (uint32_t i = 0; i < QELCONTROL_MAX_SCREENS; i++) {
      sum += Get32(msg + 6 + 4 * i);
   }
   uint32_t total = sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)sum;
   // The sizes must account for the message length exactly. This is what keeps the data pointer
   // below inside the message: for sizes 100 and 50, len has to be the head plus 150.
   if (total > QELCONTROL_MAX_LENGTH || (uint64_t)total + QELCONTROL_SCREENSHOT_HEAD != len) {
      QELControlError(s, 5040);
      return;
   }
   QELScreenshotEntry entries[QELCONTROL_MAX_SCREENS];
   uint32_t count = 0;
   const uint8_t *data = msg + QELCONTROL_SCREENSHOT_HEAD;
   for (uint32_t i = 0; i < QELCONTROL_MAX_SCREENS; i++) {
      uint32_t size = Get32(msg + 6 + 4 * i);
      QELControlScreen rec;
      // Copied out instead of read through a cast pointer, since offset 134 is not a multiple of 4
      // and the record may be misaligned.
      memcpy(&rec, msg + 134 + sizeof rec * i, sizeof rec);
      if (!rec.defined) {
         if (size != 0) {
            QELControlError(s, 5048);
            return;
         }
      } else if (rec.id == QELCONTROL_INVALID_ID) {
         // This id is accepted here, with larger size limits, though a screen change refuses every
         // id above 31. The case has to come before the range check, which would otherwise reject
         // it.
         if (rec.width > 0x80000 || rec.height > 0x80000) {
            QELControlError(s, 5064);
            return;
         }
      } else if (rec.id > 31) {
         QELControlError(s, 5070);
         return;
      } else if (rec.width > 0x4000 || rec.height > 0x4000) {
         QELControlError(s, 5078);
         return;
      }
      // A defined screen without data is valid but gets no entry, so count can be lower than the
      // number of defined screens. The data pointer advances by each size: with sizes 100 and 50
      // the second block starts 100 bytes in.
      if (size != 0) {
         entries[count].screen = rec;
         entries[count].data = data;
         entries[count].dataSize = size;
         count++;
         data += size;
      }
   }
   if (s->cb.asyncScreenshotResponse != nullptr) {
      // The entries array is on this stack frame and its data pointers lead into the message
      // buffer, so the callback has to copy whatever it wants to keep.
      s->cb.asyncScreenshotResponse(s->clientData, entries, count);
   }
}

// Handles one complete message from the display side; the stream layer calls it through
// controlOps. Payload fields are read at fixed offsets from 6 on, so len must already suit the
// command. An unset callback is skipped, but the checks and the bookkeeping still take place.
void
QELControl_DispatchMessage(void *side, uint8_t *msg, uint32_t len)
{
   QELControlState *s = (QELControlState *)side;
   uint16_t cmd = Get16(msg);
   void *cd = s->clientData;
   const QELControlCallbacks &cb = s->cb;

   switch (cmd) {
   case QELCONTROL_CMD_DevelCmd:
      break;
   case QELCONTROL_CMD_Ping: {
      Msg m(QELCONTROL_CMD_PingResponse, 10);
      QELControlSendMsg(s, m.U32(Get32(msg + 6)));
      break;
   }
   case QELCONTROL_CMD_PingResponse:
      if (cb.pingResponse != nullptr) {
         cb.pingResponse(cd, Get32(msg + 6));
      }
      break;
   // Expected once per connection. The owner is told first and the fence follows, so whatever the
   // callback sends goes out ahead of that fence.
   case QELCONTROL_CMD_NotifyConnectSuccess:
      if (s->connectSuccessReceived) {
         QELControlError(s, 2376);
         break;
      }
      s->connectSuccessReceived = true;
      if (cb.connectSuccess != nullptr) {
         cb.connectSuccess(cd);
      }
      QELControl_SendQELFence(s);
      break;
   case QELCONTROL_CMD_QELFencePassed: {
      uint64_t number = Get64(msg + 6);
      // Numbers have to rise strictly but may skip: 3 followed by 7 is fine, 7 followed by 7 is an
      // error. Zero is always refused.
      if (number <= s->lastQELFencePassed) {
         QELControlError(s, 1060);
         break;
      }
      s->lastQELFencePassed = number;
      if (cb.qelFencePassed != nullptr) {
         cb.qelFencePassed(cd, number);
      }
      break;
   }
   // The display side's own fence. It is answered at once with the same number, after the same
   // strictly rising check.
   case QELCONTROL_CMD_UIFence: {
      uint64_t number = Get64(msg + 6);
      if (number <= s->lastUIFence) {
         QELControlError(s, 1099);
         break;
      }
      s->lastUIFence = number;
      Msg m(QELCONTROL_CMD_UIFencePassed, 14);
      QELControlSendMsg(s, m.U64(number));
      break;
   }
   // For this and the following cases down to NotifyWin32Integrity, the arrival of the command is
   // itself the error, whatever the payload. Separate codes show which command came in.
   case QELCONTROL_CMD_MacOSSetIOSurfaceSwapCounter:
      QELControlError(s, 5201);
      break;
   case QELCONTROL_CMD_MacOSUpdateCursorLock:
      QELControlError(s, 3437);
      break;
   case QELCONTROL_CMD_MacOSUpdateCursorConstrained:
      QELControlError(s, 3480);
      break;
   case QELCONTROL_CMD_MacOSUpdateCursorVisible:
      QELControlError(s, 3524);
      break;
   case QELCONTROL_CMD_MacOSSetCursorImage:
      QELControlError(s, 3570);
      break;
   case QELCONTROL_CMD_MacOSNotifyUISendRawEvents:
      QELControlError(s, 3662);
      break;
   case QELCONTROL_CMD_NotifyWin32Integrity:
      QELControlError(s, 3624);
      break;
   case QELCONTROL_CMD_NotifyHostWindow: {
      uint32_t id = Get32(msg + 6);
      if (id > 4095) {
         QELControlError(s, 851);
      } else if (QELControl_IsWindowDefined(s, id) && cb.hostWindow != nullptr) {
         cb.hostWindow(cd, id, Get64(msg + 10), Get64(msg + 18));
      }
      break;
   }
   case QELCONTROL_CMD_NotifyGrabStateChange:
      QELControlGrabChange(s, msg);
      break;
   case QELCONTROL_CMD_GHDnDUngrabAttempt:
      if (cb.ghDnDUngrabAttempt != nullptr) {
         cb.ghDnDUngrabAttempt(cd, Get32(msg + 6), Get32(msg + 10));
      }
      break;
   case QELCONTROL_CMD_GHDnDUngrab:
      if (cb.ghDnDUngrab != nullptr) {
         cb.ghDnDUngrab(cd);
      }
      break;
   // Accepted only on a sandbox connection. The connection type is checked before the callback, so
   // the error is raised even when the owner set no handler.
   case QELCONTROL_CMD_ForwardMouseEvent:
      if (!QELControlIsSandbox(s)) {
         QELControlError(s, ERR_SANDBOX_ONLY);
      } else if (cb.forwardMouseEvent != nullptr) {
         cb.forwardMouseEvent(cd, (const QELWireMouseEvent *)(msg + 6));
      }
      break;
   case QELCONTROL_CMD_ForwardKeyEvent:
      if (!QELControlIsSandbox(s)) {
         QELControlError(s, ERR_SANDBOX_ONLY);
      } else if (cb.forwardKeyEvent != nullptr) {
         cb.forwardKeyEvent(cd, Get32(msg + 6), (int8_t)msg[10]);
      }
      break;
   case QELCONTROL_CMD_NotifyLEDChange:
      // The three bytes are tested one after the other so that the code names the offending one.
      // The values go straight to the owner and are not kept.
      if (msg[6] > 1) {
         QELControlError(s, 4723);
      } else if (msg[7] > 1) {
         QELControlError(s, 4728);
      } else if (msg[8] > 1) {
         QELControlError(s, 4733);
      } else if (cb.ledChange != nullptr) {
         cb.ledChange(cd, (int8_t)msg[6], (int8_t)msg[7], (int8_t)msg[8]);
      }
      break;
   case QELCONTROL_CMD_NotifyHostLEDsAtGrab:
      if (msg[6] > 1) {
         QELControlError(s, 4771);
      } else if (msg[7] > 1) {
         QELControlError(s, 4776);
      } else if (msg[8] > 1) {
         QELControlError(s, 4781);
      } else {
         // Kept for QELControl_GetHostLEDsAtGrab until the next ungrabbed report clears the valid
         // flag.
         memcpy(s->hostLEDs, msg + 6, 3);
         s->hostLEDsValid = true;
      }
      break;
   case QELCONTROL_CMD_NotifyIMCallback: {
      if (!QELControl_IsQELFenceOutstanding(s, s->clearFence)) {
         break;
      }
      uint32_t id = Get32(msg + 6);
      bool registered = false;
      for (uint32_t i = 0; i < s->imCallbackCount; i++) {
         registered |= s->imCallbacks[i] == id;
      }
      if (!registered) {
         QELControlError(s, 4069);
      } else if (cb.imCallback != nullptr) {
         cb.imCallback(cd, id);
      }
      break;
   }
   case QELCONTROL_CMD_NotifyScreenChange:
      QELControlScreenChange(s, msg);
      break;
   case QELCONTROL_CMD_NotifyGuestTopologyLimits:
      if (cb.guestTopologyLimits != nullptr) {
         cb.guestTopologyLimits(cd, msg + 6);
      }
      break;
   case QELCONTROL_CMD_GHIResponse:
      if (cb.ghiResponse != nullptr) {
         // The variable part starts after the three fixed words, so a message of 30 bytes carries
         // 12 bytes of data.
         cb.ghiResponse(cd, Get32(msg + 6), Get32(msg + 10), Get32(msg + 14), msg + 18,
                        len - 18);
      }
      break;
   case QELCONTROL_CMD_GHIUpdate:
      if (cb.ghiUpdate != nullptr) {
         cb.ghiUpdate(cd, Get32(msg + 6), msg + 10, len - 10);
      }
      break;
   // A response has to match a request still in flight. Its slot is freed before the callback, so
   // the callback can issue a new RPC even if the table was full.
   case QELCONTROL_CMD_DisplayRPCResponse: {
      uint32_t id = Get32(msg + 6);
      uint32_t i = 0;
      while (i < s->rpcCount && s->rpcIds[i] != id) {
         i++;
      }
      if (i == s->rpcCount) {
         QELControlError(s, 4324);
         break;
      }
      // The last id fills the gap. If one id was sent twice it is stored twice, and each response
      // removes one copy.
      s->rpcIds[i] = s->rpcIds[--s->rpcCount];
      if (cb.displayRPCResponse != nullptr) {
         cb.displayRPCResponse(cd, id, msg + 10, len - 10);
      }
      break;
   }
   case QELCONTROL_CMD_NotifyVNCServerConnection: {
      int64_t id = GetI64(msg + 6);
      if (id == -1) {
         QELControlError(s, 2274);
         break;
      }
      bool known = false;
      // The whole list is scanned for a duplicate before the id is added, so each connection is
      // listed once and a disconnection has a single entry to remove.
      for (uint32_t i = 0; i < s->vncIdCount; i++) {
         known |= s->vncIds[i] == id;
      }
      if (known) {
         QELControlError(s, 2282);
         break;
      }
      if (s->vncIdCount >= QELCONTROL_MAX_VNC_IDS) {
         QELControlError(s, 2291);
         break;
      }
      s->vncIds[s->vncIdCount++] = id;
      if (cb.vncConnection != nullptr) {
         cb.vncConnection(cd, id);
      }
      break;
   }
   // An id that is not in the list is ignored without an error.
   case QELCONTROL_CMD_NotifyVNCServerDisconnection: {
      int64_t id = GetI64(msg + 6);
      for (uint32_t i = 0; i < s->vncIdCount; i++) {
         if (s->vncIds[i] == id) {
            // The last id moves into the gap and the slot it left goes back to -1, so the list
            // stays packed. The break that follows leaves the loop, not the switch.
            s->vncIds[i] = s->vncIds[--s->vncIdCount];
            s->vncIds[s->vncIdCount] = -1;
            if (cb.vncDisconnection != nullptr) {
               cb.vncDisconnection(cd, id);
            }
            break;
         }
      }
      break;
   }
   case QELCONTROL_CMD_NotifyVNCServerSocketError:
      // Unlike its neighbours, this case tests the message length itself before reading the value.
      if (len != 10) {
         QELControlError(s, 4373);
      } else if (cb.vncServerSocketError != nullptr) {
         cb.vncServerSocketError(cd, Get32(msg + 6));
      }
      break;
   case QELCONTROL_CMD_RQELConnected:
      if (cb.rqelConnected != nullptr) {
         cb.rqelConnected(cd);
      }
      break;
   case QELCONTROL_CMD_RQELDisconnected:
      if (cb.rqelDisconnected != nullptr) {
         cb.rqelDisconnected(cd, Get32(msg + 6));
      }
      break;
   case QELCONTROL_CMD_AsyncScreenshotResponse:
      QELControlScreenshot(s, msg, len);
      break;
   default:
      /* A command that only the controller sends. */
      QELControlError(s, 474);
      break;
   }
}

// This and the next two functions adapt the stream layer's untyped side pointer to the state. That
// pointer must be the QELControlState given to StreamInput.
void
QELControlReadHeader(void *side, uint32_t n)
{
   QELControlState *s = (QELControlState *)side;
   s->cb.readHeader(s->clientData, n);
}

void
QELControlReadPayload(void *side, uint32_t n)
{
   QELControlState *s = (QELControlState *)side;
   s->cb.readPayload(s->clientData, n);
}

void
QELControlStreamError(void *side, int code)
{
   QELControlError((QELControlState *)side, code);
}

// Connects the shared stream parser to this side: error codes, error report, the two read requests
// and the dispatcher. The initializer is positional, so the order must follow StreamOps.
const StreamOps controlOps = {
   &controlCodes, QELControlStreamError, QELControlReadHeader, QELControlReadPayload,
   QELControl_DispatchMessage,
};

// Checks the peer's 9-byte hello: size, magic, version, sandbox flag. The first failure ends the
// check with its own code. Peer fields are stored before they are compared, so after a failure
// they can hold refused values; helloReceived tells whether they were accepted.
void
QELControlProcessHello(QELControlState *s, const uint8_t *buf, uint32_t n)
{
   if (n != QELCONTROL_HELLO_SIZE) {
      QELControlError(s, ERR_HELLO_SIZE);
      return;
   }
   s->peerMagic = Get32(buf);
   if (s->peerMagic != QELCONTROL_MAGIC) {
      QELControlError(s, ERR_HELLO_MAGIC);
      return;
   }
   s->peerVersion = Get32(buf + 4);
   if (s->peerVersion != QELCONTROL_VERSION) {
      Log_Warning("QELControl version mismatch\n");
      QELControlError(s, ERR_HELLO_VERSION);
      return;
   }
   s->peerSandbox = buf[8];
   // Both ends must have been set up for the same kind of connection, because the sandbox flag
   // decides which commands are accepted later.
   if (s->peerSandbox != s->cb.flags[1]) {
      Log_Warning("QELControl sandbox connection mismatch\n");
      QELControlError(s, ERR_HELLO_SANDBOX);
      return;
   }
   s->helloReceived = true;
   s->connected = true;
}

// Sends a window id followed by n rectangles. The head declares the full length, 10 + 16 * n, so
// two rectangles give 42 bytes: 10 in the first send and 32 in the second.
void
QELControlSendRegion(QELControlState *s, uint16_t cmd, uint32_t id, const Rect *rects,
                     uint32_t n, bool alwaysSecondCall)
{
   // Bounds the length: 32767 rectangles make 524282 bytes, so the 32-bit arithmetic cannot wrap.
   VERIFY(n <= 32767);
   Msg m(cmd, 10 + 16 * n);
   QELControlSendMsg(s, m.U32(id));
   // An empty region is complete after the head. With alwaysSecondCall the send callback still
   // gets a second call, with 0 bytes.
   if (n == 0 && !alwaysSecondCall) {
      return;
   }
   /* Rects are four int32 in wire order on this little-endian platform. */
   QELControlSend(s, rects, 16 * n);
}

} // namespace

// Allocates a state; nothing is sent until QELControl_SendHello. The callback table is copied, so
// the caller's table need not outlive this call, whereas clientData is kept as a plain pointer.
// Release with QELControl_DestroyState.
QELControlState *
QELControl_CreateState(const QELControlCallbacks *cb, void *clientData)
{
   QELControlState *s = (QELControlState *)Util_SafeCalloc(1, sizeof *s);
   s->clientData = clientData;
   s->cb = *cb;
   s->nextQELFence = 1;
   s->windowIds = BitVector_Alloc(QELCONTROL_MAX_WINDOWS);
   for (uint32_t i = 0; i < QELCONTROL_MAX_SCREENS; i++) {
      s->screens[i].id = i;
   }
   for (auto &id : s->vncIds) {
      id = -1;
   }
   return s;
}

// Frees memory only: no close message is sent and no callback runs. A null state is accepted.
void
QELControl_DestroyState(QELControlState *s)
{
   if (s == nullptr) {
      return;
   }
   BitVector_Free(s->windowIds);
   free(s);
}

// First step of a connection. The hello and the connect block go out back to back, without waiting
// for the peer's hello, and then exactly one hello is requested as the first input. The block is
// also kept in the state.
void
QELControl_SendHello(QELControlState *s, const uint8_t block[QELCONTROL_BLOCK_SIZE])
{
   Log_Info("QELControl: Connect\n");
   uint8_t hello[QELCONTROL_HELLO_SIZE];
   EncodeHello(hello, s->cb.flags[1]);
   QELControlSend(s, hello, sizeof hello);
   QELControlSend(s, block, QELCONTROL_BLOCK_SIZE);
   memcpy(s->block, block, QELCONTROL_BLOCK_SIZE);
   // The owner is expected to answer this request by calling ProcessInput with that many bytes;
   // another size fails the hello check.
   s->cb.readHeader(s->clientData, QELCONTROL_HELLO_SIZE);
}

// Entry point for the bytes the owner has read after a readHeader or readPayload request. It takes
// the hello first and then hands everything to the stream parser, which asks for further reads
// through controlOps.
void
QELControl_ProcessInput(QELControlState *s, uint8_t *buf, uint32_t n)
{
   // After an error nothing more is parsed. Each further call just reports the after-error code.
   if (s->stream.errorFlag.load() != 0) {
      QELControlError(s, controlCodes.afterError);
      return;
   }
   if (!s->helloReceived) {
      QELControlProcessHello(s, buf, n);
      // The hello check returns no result, so the error flag shows whether it passed. On failure a
      // second code follows the specific one and no further read is requested, which stops the
      // input.
      if (s->stream.errorFlag.load() != 0) {
         QELControlError(s, ERR_AFTER_HELLO);
      } else {
         s->cb.readHeader(s->clientData, QELCONTROL_HEADER_SIZE);
      }
      return;
   }
   StreamInput(&s->stream, &controlOps, s, buf, n);
}

// Lets the owner raise an error of its own through the same path as a protocol error.
void
QELControl_ReportError(QELControlState *s)
{
   QELControlError(s, ERR_OWNER);
}

// Becomes true when the peer's hello is accepted. Sending a close does not reset it.
bool
QELControl_IsConnected(const QELControlState *s)
{
   return s->connected;
}

/*
 * Windows.
 */

int32_t
QELControl_DefineWindowEx(QELControlState *s, QELControlWindowDef *def, int32_t outerId)
{
   uint64_t pos;
   // The search goes on from the last id handed out and wraps to 0 once, so a freed id is reused
   // late. After handing out 0, 1 and 2 and destroying 1, the next window gets 3; 1 comes up again
   // after the wrap.
   if (!BitVector_NextBit(s->windowIds, s->windowSearchStart, false, &pos)) {
      s->windowSearchStart = 0;
      if (!BitVector_NextBit(s->windowIds, 0, false, &pos)) {
         return -1;
      }
   }
   uint32_t id = (uint32_t)pos;
   s->windowSearchStart = (id + 1) % QELCONTROL_MAX_WINDOWS;
   BitVector_Set(s->windowIds, id);
   def->windowId = id;

   Msg m(QELCONTROL_CMD_DefineWindow, 196);
   m.U32(id).U32((uint32_t)outerId).U8(def->flags).U32(def->groupId).R(&def->srcRect);
   m.U32(def->srcValue).U32((uint32_t)def->hostOrigin.x).U32((uint32_t)def->hostOrigin.y);
   m.U32(def->pixelScale).R(&def->destRect);
   // The destination is written directly behind the fields added so far, so m.len has to be
   // advanced by hand. The 6-byte header, 61 bytes of fields and 129 bytes of destination make up
   // the declared 196.
   PutDest(m.buf + m.len, &def->dest);
   m.len += 129;
   QELControlSendMsg(s, m);
   return (int32_t)id;
}

// Passes -1 as the outer id, which goes over the wire as 0xFFFFFFFF.
int32_t
QELControl_DefineWindow(QELControlState *s, QELControlWindowDef *def)
{
   return QELControl_DefineWindowEx(s, def, -1);
}

// The id is free for reuse from here on. The destroy message leaves before any later definition
// that reuses the id, so the two keep their order on the stream.
void
QELControl_DestroyWindow(QELControlState *s, uint32_t id)
{
   VERIFY(id < QELCONTROL_MAX_WINDOWS);
   BitVector_Clear(s->windowIds, id);
   QELControlSendU32(s, QELCONTROL_CMD_DestroyWindow, id);
}

bool
QELControl_IsWindowDefined(const QELControlState *s, uint32_t id)
{
   // The range is tested first, so an id taken from a message can be passed in unchecked without
   // reaching outside the bit vector.
   return id <= 4095 && BitVector_Test(s->windowIds, id);
}

void
QELControl_UpdateWindowFlags(QELControlState *s, uint32_t id, uint8_t flags)
{
   Msg m(QELCONTROL_CMD_UpdateWindowFlags, 11);
   QELControlSendMsg(s, m.U32(id).U8(flags));
}

void
QELControl_UpdateWindowHostOrigin(QELControlState *s, uint32_t id, const Point *origin)
{
   Msg m(QELCONTROL_CMD_UpdateWindowHostOrigin, 18);
   QELControlSendMsg(s, m.U32(id).U32((uint32_t)origin->x).U32((uint32_t)origin->y));
}

void
QELControl_UpdateWindowDest(QELControlState *s, uint32_t id, const Rect *rect,
                            const QELControlWindowDest *dest)
{
   Msg m(QELCONTROL_CMD_UpdateWindowDest, 155);
   m.U32(id).R(rect);
   PutDest(m.buf + m.len, dest);
   // Advanced by hand as in DefineWindowEx: 26 bytes of header, id and rectangle plus 129 bytes of
   // destination give 155.
   m.len += 129;
   QELControlSendMsg(s, m);
}

void
QELControl_UpdateWindowSource(QELControlState *s, uint32_t id, const Rect *rect,
                              uint32_t srcValue)
{
   Msg m(QELCONTROL_CMD_UpdateWindowSource, 30);
   QELControlSendMsg(s, m.U32(id).R(rect).U32(srcValue));
}

void
QELControl_UpdateWindowPixelScale(QELControlState *s, uint32_t id, uint32_t scale)
{
   Msg m(QELCONTROL_CMD_UpdateWindowPixelScale, 14);
   QELControlSendMsg(s, m.U32(id).U32(scale));
}

void
QELControl_UpdateWindowGroupId(QELControlState *s, uint32_t id, uint32_t groupId)
{
   Msg m(QELCONTROL_CMD_UpdateWindowGroupId, 14);
   QELControlSendMsg(s, m.U32(id).U32(groupId));
}

void
QELControl_UpdateWindowClipRegion(QELControlState *s, uint32_t id, const Rect *rects,
                                  uint32_t n)
{
   QELControlSendRegion(s, QELCONTROL_CMD_UpdateWindowClipRegion, id, rects, n, true);
}

void
QELControl_UpdateWindowUngrabRegion(QELControlState *s, uint32_t id, const Rect *rects,
                                    uint32_t n)
{
   QELControlSendRegion(s, QELCONTROL_CMD_UpdateWindowUngrabRegion, id, rects, n, false);
}

// Sends an overlay image at 4 bytes per pixel, with rows packed on the wire whatever the pitch of
// the source. Null pixels mean that the overlay is to be cleared.
void
QELControl_UpdateWindowOverlay(QELControlState *s, uint32_t id, uint32_t index,
                               const uint8_t *pixels, uint32_t pitch, int32_t x, int32_t y,
                               uint32_t width, uint32_t height)
{
   if (pixels == nullptr) {
      QELControl_ClearWindowOverlay(s, id, index);
      return;
   }
   uint64_t bytes = 4ull * width * height;
   VERIFY(bytes <= QELCONTROL_MAX_LENGTH - 30);
   // The declared length covers the pixels sent separately below: a 10 by 2 image has 80 bytes of
   // pixels and a length of 110.
   Msg m(QELCONTROL_CMD_UpdateWindowOverlay, (uint32_t)(30 + bytes));
   QELControlSendMsg(s, m.U32(id).U32(index).U32((uint32_t)x).U32((uint32_t)y)
                           .U32(width).U32(height));
   uint32_t row = 4 * width;
   // Rows without padding go out in one send. Otherwise each row is sent alone and the padding
   // skipped: width 10 with pitch 64 sends 40 bytes from offset 0, then 40 from offset 64.
   if (pitch == row) {
      QELControlSend(s, pixels, (uint32_t)bytes);
      return;
   }
   for (uint32_t r = 0; r < height; r++) {
      QELControlSend(s, pixels + (size_t)r * pitch, row);
   }
}

void
QELControl_MoveWindowOverlay(QELControlState *s, uint32_t id, uint32_t index, int32_t x,
                             int32_t y)
{
   Msg m(QELCONTROL_CMD_MoveWindowOverlay, 22);
   QELControlSendMsg(s, m.U32(id).U32(index).U32((uint32_t)x).U32((uint32_t)y));
}

void
QELControl_ClearWindowOverlay(QELControlState *s, uint32_t id, uint32_t index)
{
   Msg m(QELCONTROL_CMD_ClearWindowOverlay, 14);
   QELControlSendMsg(s, m.U32(id).U32(index));
}

// Sends one clear message per possible index, including indexes that were never set, since this
// side keeps no record of overlays.
void
QELControl_ClearAllWindowOverlays(QELControlState *s, uint32_t id)
{
   for (uint32_t i = 0; i < QELCONTROL_MAX_OVERLAYS; i++) {
      QELControl_ClearWindowOverlay(s, id, i);
   }
}

/*
 * Other senders.
 */

void
QELControl_SendClose(QELControlState *s)
{
   Log_Info("QELControl: CloseQELControl\n");
   QELControlSendEmpty(s, QELCONTROL_CMD_CloseQELControl);
   s->closeSent = true;
}

void
QELControl_SendPing(QELControlState *s, uint32_t value)
{
   QELControlSendU32(s, QELCONTROL_CMD_Ping, value);
}

// Sends the next fence and returns its number, which the display side reports back in
// QELFencePassed. Numbers start at 1 and rise by one per call.
uint64_t
QELControl_SendQELFence(QELControlState *s)
{
   uint64_t number = s->nextQELFence++;
   Msg m(QELCONTROL_CMD_QELFence, 14);
   QELControlSendMsg(s, m.U64(number));
   return number;
}

void
QELControl_RequestQELExit(QELControlState *s)
{
   QELControlSendEmpty(s, QELCONTROL_CMD_RequestQELExit);
}

void
QELControl_SetQELPreference(QELControlState *s, uint8_t prefId, bool value)
{
   Msg m(QELCONTROL_CMD_SetQELPreference, 11);
   QELControlSendMsg(s, m.U8(prefId).U32(value ? 1 : 0));
}

void
QELControl_SetGamingMousePolicy(QELControlState *s, uint8_t policy)
{
   QELControlSendU8(s, QELCONTROL_CMD_SetGamingMousePolicy, policy);
}

void
QELControl_SetGamingMouseMode(QELControlState *s, const uint8_t first3[3],
                              const uint8_t last2[2])
{
   Msg m(QELCONTROL_CMD_SetGamingMouseMode, 11);
   QELControlSendMsg(s, m.Bytes(first3, 3).Bytes(last2, 2));
}

static void
QELControlRequestGrab(QELControlState *s, uint32_t windowId, uint8_t motion, uint8_t current)
{
   Msg m(QELCONTROL_CMD_RequestGrab, 12);
   QELControlSendMsg(s, m.U32(windowId).U8(motion).U8(current));
}

void
QELControl_RequestConsoleGrab(QELControlState *s, uint32_t windowId)
{
   QELControlRequestGrab(s, windowId, 0, 0);
}

void
QELControl_RequestMotionGrab(QELControlState *s, uint32_t windowId)
{
   QELControlRequestGrab(s, windowId, 1, 0);
}

// Asks for a grab without naming a window: the id is the invalid one and the last byte is 1
// instead.
void
QELControl_RequestGrabCurrent(QELControlState *s)
{
   QELControlRequestGrab(s, QELCONTROL_INVALID_ID, 0, 1);
}

void
QELControl_UngrabHard(QELControlState *s)
{
   QELControlSendU8(s, QELCONTROL_CMD_Ungrab, 1);
}

void
QELControl_UngrabMotion(QELControlState *s)
{
   QELControlSendU8(s, QELCONTROL_CMD_Ungrab, 0);
}

// Begin and End calls may nest. The first Begin sends value 1 and the last End sends value 0; the
// inner pairs send nothing. Each Begin needs a matching End.
void
QELControl_BeginGrabRelease(QELControlState *s)
{
   if (s->grabReleaseNesting == 0) {
      QELControlSendU8(s, QELCONTROL_CMD_ReleaseGrab, 1);
   }
   s->grabReleaseNesting++;
}

void
QELControl_EndGrabRelease(QELControlState *s)
{
   /* An unmatched end is a caller bug; it must not wrap the count. */
   VERIFY(s->grabReleaseNesting > 0);
   if (--s->grabReleaseNesting == 0) {
      QELControlSendU8(s, QELCONTROL_CMD_ReleaseGrab, 0);
   }
}

void
QELControl_SetCursorGrabAllowed(QELControlState *s, uint8_t value)
{
   QELControlSendU8(s, QELCONTROL_CMD_SetCursorGrabAllowed, value);
}

void
QELControl_UpdateMouseInWindow(QELControlState *s, uint8_t value)
{
   QELControlSendU8(s, QELCONTROL_CMD_UpdateMouseInWindow, value);
}

void
QELControl_AllowButtonDownMotionUngrab(QELControlState *s, uint8_t value)
{
   QELControlSendU8(s, QELCONTROL_CMD_AllowButtonDownMotionUngrab, value);
}

void
QELControl_SendSeamraMouseEvent(QELControlState *s, const QELWireMouseEvent *ev)
{
   Msg m(QELCONTROL_CMD_SendSeamraMouseEvent, 19);
   QELControlSendMsg(s, m.Bytes(ev, sizeof *ev));
}

void
QELControl_SetSeamraHostCursorScale(QELControlState *s, double scale)
{
   Msg m(QELCONTROL_CMD_SetSeamraHostCursorScale, 14);
   QELControlSendMsg(s, m.F64(scale));
}

void
QELControl_KBLRSendKey(QELControlState *s, uint32_t key, uint8_t down)
{
   Msg m(QELCONTROL_CMD_KBLRSendKey, 11);
   QELControlSendMsg(s, m.U32(key).U8(down));
}

void
QELControl_SendKeyEventWithModifiers(QELControlState *s, uint32_t key, uint32_t mask)
{
   Msg m(QELCONTROL_CMD_SendKeyEventWithModifiers, 14);
   QELControlSendMsg(s, m.U32(key).U32(mask));
}

// Sends text to be typed, cut after 1024 bytes.
void
QELControl_SendTextAsKeySequence(QELControlState *s, const char *text)
{
   uint32_t n = (uint32_t)Str_Strlen(text, 1024);
   static const uint8_t nul = 0;
   /* Nothing to type; the receiver refuses a payload of the NUL alone. */
   if (n == 0) {
      return;
   }
   // The length counts the 6-byte header, the text and its NUL: "abc" gives 10.
   Msg m(QELCONTROL_CMD_SendTextAsKeySequence, n + 7);
   QELControlSendMsg(s, m);
   QELControlSend(s, text, n);
   // The NUL is sent separately because a text that was cut has none at the cut.
   QELControlSend(s, &nul, 1);
}

void
QELControl_SetGUIKeyUpDelay(QELControlState *s, uint32_t delay)
{
   QELControlSendU32(s, QELCONTROL_CMD_SetGUIKeyUpDelay, delay);
}

void
QELControl_SetMacOsEventTapUIPID(QELControlState *s, uint32_t pid)
{
   QELControlSendU32(s, QELCONTROL_CMD_SetMacOsEventTapUIPID, pid);
}

void
QELControl_SetHotkey(QELControlState *s, const uint8_t modifiers[4])
{
   Msg m(QELCONTROL_CMD_SetHotkey, 10);
   QELControlSendMsg(s, m.Bytes(modifiers, 4));
}

void
QELControl_ReleaseAllKeys(QELControlState *s)
{
   QELControlSendEmpty(s, QELCONTROL_CMD_ReleaseAllKeys);
}

void
QELControl_DropDelayedModKeys(QELControlState *s)
{
   QELControlSendEmpty(s, QELCONTROL_CMD_DropDelayedModKeys);
}

void
QELControl_SetEatKeys(QELControlState *s, const uint8_t keys[8])
{
   Msg m(QELCONTROL_CMD_SetEatKeys, 14);
   QELControlSendMsg(s, m.Bytes(keys, 8));
}

void
QELControl_ClearInputMappings(QELControlState *s)
{
   QELControlSendEmpty(s, QELCONTROL_CMD_ClearInputMappings);
   s->clearFence = QELControl_SendQELFence(s);
   // Forgets the registered callback ids. The count alone marks valid entries, so the array needs
   // no clearing, and all slots are free for AddInputMapping again.
   s->imCallbackCount = 0;
}

// Sends one message per mapping, packed into a local copy, so the caller's array is unchanged.
void
QELControl_AddInputMapping(QELControlState *s, const QELInputMapping *mappings,
                           uint32_t count)
{
   for (uint32_t i = 0; i < count; i++) {
      QELInputMapping packed;
      QELControl_PackInputMapping(&packed, &mappings[i]);
      Msg m(QELCONTROL_CMD_AddInputMapping, 33);
      QELControlSendMsg(s, m.Bytes(&packed, sizeof packed));
      // Mappings of type 4 carry a callback id, which is recorded so that a later NotifyIMCallback
      // can be matched against it.
      if (packed.type != 4) {
         continue;
      }
      if (s->imCallbackCount >= QELCONTROL_MAX_IM_CALLBACKS) {
         Log_Warning("QELControl: Dropping IMCallback: Too many registered\n");
      } else {
         s->imCallbacks[s->imCallbackCount++] = packed.u.notifyUI.callbackId;
      }
   }
}

void
QELControl_ForwardTypematicInfo(QELControlState *s, uint32_t a, uint32_t b)
{
   Msg m(QELCONTROL_CMD_ForwardTypematicInfo, 14);
   QELControlSendMsg(s, m.U32(a).U32(b));
}

void
QELControl_ForwardLEDs(QELControlState *s, uint32_t leds)
{
   QELControlSendU32(s, QELCONTROL_CMD_ForwardLEDs, leds);
}

void
QELControl_GHIRequest(QELControlState *s, uint32_t a, uint32_t b, const char *name,
                      const uint8_t *data, uint32_t len)
{
   uint64_t nameLen = strlen(name);
   // The 15 bytes are the 6-byte header, two 4-byte values and the NUL of the name. The sum is
   // taken in 64 bits so that it cannot wrap before the check.
   uint64_t total = nameLen + len + 15;
   VERIFY(total <= QELCONTROL_MAX_LENGTH);
   Msg m(QELCONTROL_CMD_GHIRequest, (uint32_t)total);
   QELControlSendMsg(s, m.U32(a).U32(b));
   QELControlSend(s, name, (uint32_t)nameLen + 1);
   if (len != 0) {
      QELControlSend(s, data, len);
   }
}

// Sends a display request and remembers its id until the response arrives. Returns false, with
// nothing sent, when the table of requests in flight is full; a response frees a slot.
bool
QELControl_DisplayRPC(QELControlState *s, uint32_t requestId, const uint8_t *data,
                      uint32_t len)
{
   if (s->rpcCount >= QELCONTROL_MAX_RPC) {
      Log_Warning("QELControl: Too many in-flight TopologyChange requests.\n");
      return false;
   }
   // Compared in this form because 10 + len could wrap for a very large len.
   VERIFY(len <= QELCONTROL_MAX_LENGTH - 10);
   Msg m(QELCONTROL_CMD_DisplayRPC, 10 + len);
   QELControlSendMsg(s, m.U32(requestId));
   QELControlSend(s, data, len);
   s->rpcIds[s->rpcCount++] = requestId;
   return true;
}

void
QELControl_EnableVNCServer(QELControlState *s, uint8_t enable, uint16_t port,
                           const uint32_t *key32)
{
   Msg m(QELCONTROL_CMD_EnableVNCServer, 138);
   m.U8(enable).U16(port).U8(key32 != nullptr ? 1 : 0);
   // The message has a fixed size, so without a key its 128 bytes are still filled. The flag byte
   // written just before tells whether a key was given.
   if (key32 != nullptr) {
      m.Bytes(key32, 128);
   } else {
      m.Zero(128);
   }
   QELControlSendMsg(s, m);
}

void
QELControl_TerminateVNCClient(QELControlState *s, int64_t connectionId)
{
   Msg m(QELCONTROL_CMD_TerminateVNCClient, 14);
   QELControlSendMsg(s, m.U64((uint64_t)connectionId));
}

// Sends the port, then host and password as two strings, each with its NUL, which marks where the
// first one ends. "host1" and "abc" give 10 + 6 + 4 = 20 bytes. Returns false before sending
// anything if the total is too long.
bool
QELControl_RQELConnectToVNC(QELControlState *s, const char *host, uint32_t port,
                            const char *password)
{
   uint64_t hostLen = strlen(host) + 1;
   uint64_t passLen = strlen(password) + 1;
   uint64_t total = 10 + hostLen + passLen;
   if (total > QELCONTROL_MAX_LENGTH) {
      return false;
   }
   Msg m(QELCONTROL_CMD_RQELConnectToVNC, (uint32_t)total);
   QELControlSendMsg(s, m.U32(port));
   QELControlSend(s, host, (uint32_t)hostLen);
   QELControlSend(s, password, (uint32_t)passLen);
   return true;
}

void
QELControl_RQELSetWaitForReconnect(QELControlState *s, uint8_t value)
{
   QELControlSendU8(s, QELCONTROL_CMD_RQELSetWaitForReconnect, value);
}

void
QELControl_RQELReconnect(QELControlState *s, uint8_t value)
{
   QELControlSendU8(s, QELCONTROL_CMD_RQELReconnect, value);
}

void
QELControl_AsyncScreenshotRequest(QELControlState *s, uint8_t value)
{
   QELControlSendU8(s, QELCONTROL_CMD_AsyncScreenshotRequest, value);
}

void
QELControl_X11SetDisplay(QELControlState *s, const char *display)
{
   // The count stops at 257, enough to tell that a name is too long. At most 255 bytes are
   // accepted, so the 256-byte field ends in at least one NUL. A longer name is dropped, not cut.
   size_t len = Str_Strlen(display, 257);
   if (len > 255) {
      Log_Info("QELControl: Dropping SetX11Display: displayStr too large (len=%d, max=%d)\n",
               (int)len, 256);
      return;
   }
   Msg m(QELCONTROL_CMD_X11SetDisplay, 266);
   m.Bytes(display, (uint32_t)len).Zero(256 - (uint32_t)len).U32(0);
   QELControlSendMsg(s, m);
}

// Replaces the whole list: a clear goes first, then one message per entry, so a count of 0 just
// clears. Each entry is a pair of strings in 256-byte fields.
void
QELControl_X11SetAuth(QELControlState *s, const char (*entries)[2][256], uint32_t count)
{
   QELControlSendU8(s, QELCONTROL_CMD_X11ClearAuth, 0);
   for (uint32_t i = 0; i < count; i++) {
      Msg m(QELCONTROL_CMD_X11AddAuth, 522);
      for (int k = 0; k < 2; k++) {
         // Limited to 255 bytes so that the padding has at least one NUL. Unlike the display name,
         // a longer string is cut, not dropped.
         uint32_t len = (uint32_t)Str_Strlen(entries[i][k], 255);
         m.Bytes(entries[i][k], len).Zero(256 - len);
      }
      QELControlSendMsg(s, m.U32(0));
   }
}

void
QELControl_MacOSSendCGEvent(QELControlState *s, uint32_t a, const uint8_t *data, uint32_t len)
{
   VERIFY(len <= QELCONTROL_MAX_LENGTH - 10);
   Msg m(QELCONTROL_CMD_MacOSSendCGEvent, 10 + len);
   QELControlSendMsg(s, m.U32(a));
   if (len != 0) {
      QELControlSend(s, data, len);
   }
}

/*
 * Getters.
 */

bool
QELControl_IsQELFenceOutstanding(const QELControlState *s, uint64_t number)
{
   return s->lastQELFencePassed <= number;
}

uint32_t
QELControl_GetGrabState(const QELControlState *s)
{
   return s->grabState;
}

bool
QELControl_IsGrabbed(const QELControlState *s)
{
   return s->grabState == QELCONTROL_GRAB_GRABBED;
}

bool
QELControl_IsMotionGrabbed(const QELControlState *s)
{
   return s->grabState == QELCONTROL_GRAB_MOTION;
}

// True for both ungrabbed states, since it is defined as neither grabbed nor motion grabbed.
bool
QELControl_IsUngrabbed(const QELControlState *s)
{
   return !QELControl_IsGrabbed(s) && !QELControl_IsMotionGrabbed(s);
}

bool
QELControl_IsGrabReleased(const QELControlState *s)
{
   return s->grabReleaseNesting != 0;
}

uint32_t
QELControl_GetScreenCount(const QELControlState *s)
{
   return s->screenCount;
}

uint32_t
QELControl_GetScreenLimit(const QELControlState *s)
{
   return s->screenLimit;
}

// Copies one screen. Returns false and leaves out untouched when the index is out of range or the
// screen is not defined. The fullscreen hint is reported as 0.
bool
QELControl_GetScreen(const QELControlState *s, uint32_t index, QELControlScreen *out)
{
   if (index > 31 || !s->screens[index].defined) {
      return false;
   }
   *out = s->screens[index];
   out->fullscreenHint = 0;
   return true;
}

// Joins the rectangles of all defined screens. With none defined the result is the zero rectangle.
void
QELControl_GetScreenBounds(const QELControlState *s, Rect *out)
{
   *out = Rect{0, 0, 0, 0};
   for (uint32_t i = 0; i < QELCONTROL_MAX_SCREENS; i++) {
      const QELControlScreen *sc = &s->screens[i];
      if (!sc->defined) {
         continue;
      }
      Rect r;
      Rect_SetXYWH(&r, sc->x, sc->y, (int32_t)sc->width, (int32_t)sc->height);
      Rect_Union(out, &r);
   }
}

// Writes only as many ids as it returns; the rest of the caller's array keeps its old contents.
uint32_t
QELControl_GetVNCConnections(const QELControlState *s, int64_t out[QELCONTROL_MAX_VNC_IDS])
{
   memcpy(out, s->vncIds, s->vncIdCount * sizeof s->vncIds[0]);
   return s->vncIdCount;
}

// Returns false, leaving out untouched, until the display side has reported the LEDs, and again
// after an ungrabbed report.
bool
QELControl_GetHostLEDsAtGrab(const QELControlState *s, uint8_t out[3])
{
   if (!s->hostLEDsValid) {
      return false;
   }
   memcpy(out, s->hostLEDs, 3);
   return true;
}
