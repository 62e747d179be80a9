/*
 * qvncClient.cpp --
 *
 *    The VNC client: the one server connection of the display program.
 *    It opens or adopts the socket, creates the decoder once the socket
 *    is connected, moves bytes between them, queues input until the
 *    connection is ready, and carries the decoder's framebuffer, cursor
 *    and clipboard to the screens. What it tells the program above it
 *    (errors, disconnects, exit, frames, typematic, LEDs, clipboard, mouse
 *    capabilities) goes through the hooks the program registers.
 *
 *    Lock order: QEL lock, then the client lock. Socket callbacks arrive
 *    with the socket lock held; they drop it before taking the client
 *    lock and take it back before returning, so the socket lock is never
 *    held while waiting for the client lock.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>

#include "config.h"
#include "hostinfo.h"
#include "keyboard.h"
#include "log.h"
#include "msg.h"
#include "mxuser.h"
#include "pixelStore.h"
#include "poll.h"
#include "qel.h"
#include "qelGrab.h"
#include "qelInput.h"
#include "qelLock.h"
#include "qelMemMgr.h"
#include "qelPoll.h"
#include "qelRole.h"
#include "qvncClient.h"
#include "qvncClientAudio.h"
#include "qvncUtil.h"
#include "raster.h"
#include "rasterCursor.h"
#include "region.h"
#include "renderMain.h"
#include "renderOps.h"
#include "str.h"
#include "sslVerify.h"
#include "svga3dSurface.h"
#include "swb.h"
#include "utf8.h"
#include "vm_assert.h"

namespace {

/*
 * The program's hooks: stored on the thread that powers the program on,
 * read on the poll and qel threads.
 */
std::atomic<const QVNCClientHooks *> clientHooks{nullptr};

inline const QVNCClientHooks &
Hooks(void)
{
   static const QVNCClientHooks none = {};
   const QVNCClientHooks *h = clientHooks.load(std::memory_order_acquire);
   return h != nullptr ? *h : none;
}

/* Most bytes of a screen surface mapped at once when copying the framebuffer in. */
constexpr uint64_t kCopyBandBytes = 4u << 20;

enum QVNCClientEventType : uint32_t {
   QVNC_EVENT_GRAB = 0,
   QVNC_EVENT_UNGRAB = 1,
   QVNC_EVENT_KEY = 2,
   QVNC_EVENT_POINTER = 3,
   QVNC_EVENT_SELECTION = 4,
   QVNC_EVENT_MULTIMON = 5,
};

struct QVNCClientEvent {
   QVNCClientEvent *next;
   QVNCClientEvent *prev;
   uint32_t type;
   union {
      struct {
         int32_t x, y;
      } grab;
      struct {
         uint16_t scanCode;
         uint8_t down;
      } key;
      struct {
         uint8_t absolute;
         int32_t x, y;
         uint32_t buttons;
         int8_t wheel, hWheel;
      } pointer;
      struct {
         uint8_t *text;
         uint32_t length;
      } selection;
      struct {
         Rect *rects;
         uint16_t count;
      } multimon;
      uint8_t raw[24];
   } u;
};

/* The queue's accounting charges every event this much besides its payload. */
constexpr uint32_t kEventCost = 48;
constexpr uint32_t kMaxEvents = 500;
constexpr uint32_t kMaxEventBytes = 1048576;

struct QVNCClient {
   QVNCDecoder *decoder;
   AsyncSocket *socket;
   uint32_t socketErrorCount;
   uint32_t protocolErrorCount;
   uint32_t connectionError;
   uint32_t fbStride;
   const uint8_t *fbPixels;
   QVNCFramebufferFormat mode;
   uint8_t cursorState;
   int32_t cursorX, cursorY;
   /*
    * cursorX and cursorY are where the guest cursor is: the server said so,
    * or the pointer was sent there. A server that never tells (Xvnc,
    * x11vnc) would otherwise have its cursor drawn at the origin.
    */
   uint8_t cursorPositionKnown;
   uint8_t cursorChanged;
   RasterCursor *cursorShape;
   uint8_t paletteChanged;
   uint32_t palette[256];
   uint8_t cursorDefined;
   uint8_t mouseCaps[3];
   uint8_t mouseHints[2];
   uint8_t *selectionData;
   uint32_t selectionLength;
   uint8_t adopted;
   /* Counts the connections a connect replaced; an end posted before one belongs to the old. */
   uint32_t connectionSerial;
   char *password;
   QVNCClientEvent events;   /* ring head */
   uint32_t eventCount;
   uint32_t eventBytes;
   Region dirty;
   uint8_t damagePending;
   /* A frame found the framebuffer mid-picture: the update's end asks for another. */
   uint8_t frameWaits;
   /*
    * The framebuffer held whole for the frame being made (its presents and
    * screenshots). Set and cleared on the frame's own thread only, and
    * cleared without the client lock, which a waiting decoder holds.
    */
   PixelStore *frameHold;
   /*
    * The decoder's request for the next update waits for the frame that
    * holds this picture (or for a bound), while frames are being made: the
    * time of the last frame's flush says so.
    */
   uint8_t requestHeld;
   uint8_t heldTimerArmed;
   int64_t lastFrameFlushNs;
   uint8_t modeChangePending;
   int32_t surfaceIds[QVNC_MAX_SCREENS];
   QVNCScreen screens[QVNC_MAX_SCREENS];
   uint32_t screenCount;
   QVNCClientConnectedFn connectedCallback;
   double volume[2];
   uint8_t muted;
   uint8_t poweredOn;
   uint64_t tickCount;
   uint64_t updateCount;
   /* The decoder's first update with damage was asked a frame for. */
   uint8_t firstPictureAsked;
   QELPollOwner cursorOwner;
   QELPollOwner mouseCapsOwner;
   QELPollOwner selectionOwner;
   QELPollOwner modeOwner;
   uint8_t *recvBuffer;
   uint32_t recvWanted;
   uint32_t recvGot;
   uint32_t recvRoom;
   /* The console proxy's path waits here until the proxy greeted us. */
   char *proxyPath;
   uint8_t *proxyGreeting;
   VNCKeymap *keymap;
   /*
    * The keys "RemoteDisplay.keymapFile" names (a non-US keyboard on a
    * server that takes keysyms); the built-in US map answers the rest.
    */
   VNCKeymap *fileKeymap;
   /* Whether the server has sent its first bytes on this connection. */
   uint8_t greeted;
   /* When the handshake's time limit started, and when the server's last bytes came (ns). */
   uint64_t greetingStartNs;
   uint64_t lastBytesNs;
   /* Set from a connect operation until the connection is up (its decoder made). */
   uint8_t connecting;
   /*
    * What the first socket error knew beyond its code, kept until the
    * connection's end tells the user: the system's error of a failed
    * transfer, or a websocket's certificate verification.
    */
   int lostErrno;
   bool lostTLSKnown;
   SSLVerifyParam lostTLS;
   /* The first socket error's code: the UI hears of it once the reason is shown. */
   int lostError;
   /*
    * The connection is a plain TCP or Unix socket (no TLS, no websocket
    * layer): only the kernel writes what it receives, so a Raw rectangle
    * may be received straight into the framebuffer.
    */
   bool plainSocket;
};

QVNCClient vnc;

constexpr int32_t kGreetingLimitMs = 30000;
constexpr int32_t kConnectLimitMs = 30000;

constexpr char kProxyGreeting[] = "connect info wyx\n";
constexpr uint32_t kProxyGreetingLength = 17;

/* The spot shown before the server sent a shape. */
constexpr uint32_t kO = 0xFF000000u, kW = 0xFFFFFFFFu, kT = 0;
const uint32_t kSpotPixels[25] = {
   kT, kW, kW, kW, kT,
   kW, kO, kO, kO, kW,
   kW, kO, kO, kO, kW,
   kW, kO, kO, kO, kW,
   kT, kW, kW, kW, kT,
};

void QVNCClientProtocolError(QVNCResult code);
void QVNCClientSocketError(int error, AsyncSocket *socket, void *clientData);
void QVNCClientDestroySocket(void);
void QVNCClientReleaseServerKeys(void);
void QVNCClientCreateDecoder(void);
void QVNCClientConnected(AsyncSocket *socket, void *clientData);
void QVNCClientUpdateCursor(uint32_t slot);
void QVNCClientUpdateMouseCaps(uint32_t slot);
void QVNCClientDeliverSelection(uint32_t slot);
void QVNCClientApplyMode(uint32_t slot);
void QVNCClientDropEvents(void);
void QVNCClientDestroySurfaces(void);

/* ---- locks ---- */

void
ClientLock(void)
{
   MXUser_AcquireExclLock(qelLocks.qvncClientLock);
}

void
ClientUnlock(void)
{
   MXUser_ReleaseExclLock(qelLocks.qvncClientLock);
}

void
SocketLock(void)
{
   MXUser_AcquireRecLock(qelLocks.qelSocketLock);
}

void
SocketUnlock(void)
{
   MXUser_ReleaseRecLock(qelLocks.qelSocketLock);
}

/*
 * From a socket callback (socket lock held) to the client lock. The
 * socket lock may also be held around a send issued under the client
 * lock, in which case the client lock is already ours.
 */
struct SocketToClient {
   bool droppedSocket;
   bool tookClient;
};

SocketToClient
QVNCClientEnterFromSocket(void)
{
   SocketToClient s = {false, false};
   if (MXUser_IsCurThreadHoldingExclLock(qelLocks.qvncClientLock)) {
      return s;
   }
   if (MXUser_IsCurThreadHoldingRecLock(qelLocks.qelSocketLock)) {
      SocketUnlock();
      s.droppedSocket = true;
   }
   ClientLock();
   s.tookClient = true;
   return s;
}

void
QVNCClientLeaveToSocket(SocketToClient s)
{
   if (s.tookClient) {
      ClientUnlock();
   }
   if (s.droppedSocket) {
      SocketLock();
   }
}

void
QVNCClientWipe(char **secret)
{
   if (*secret != nullptr) {
      int saved = errno;
      volatile char *p = *secret;
      size_t n = strlen(*secret);
      for (size_t i = 0; i < n; i++) {
         p[i] = 0;
      }
      free(*secret);
      *secret = nullptr;
      errno = saved;
   }
}

AsyncSocketPollParams
QVNCClientPollParams(void)
{
   AsyncSocketPollParams p = {};
   p.flags = 0;
   p.lock = qelLocks.qelSocketLock;
   p.pollClass = POLL_CS_MAIN;
   return p;
}

/* Posts work for the qel thread, at most one pending run per owner. */
void
QVNCClientPost(QELPollOwner *owner, QELPollCallback fn)
{
   uint8_t expected = 0;
   if (!__atomic_compare_exchange_n(&owner->posted, &expected, 1, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE)) {
      return;
   }
   if (!QELPoll_PostCallback(owner, fn, 0)) {
      __atomic_store_n(&owner->posted, 0, __ATOMIC_RELEASE);
   }
}

void
QVNCClientOwnerRuns(QELPollOwner *owner)
{
   __atomic_store_n(&owner->posted, 0, __ATOMIC_RELEASE);
}

/* The last message pending on this thread, or null. */
const MsgList *
QVNCClientLastPending(void)
{
   const MsgList *last = Msg_GetMsgList();
   while (last != nullptr && last->next != nullptr) {
      last = last->next;
   }
   return last;
}

/* Whether this subsystem (the handshake, a time limit) just left the user its reason. */
bool
QVNCClientReasonPending(void)
{
   static const char kOurs[] = "msg.qel.vncClient";
   const MsgList *last = QVNCClientLastPending();
   return last != nullptr && last->id != nullptr &&
          strncmp(last->id, kOurs, sizeof kOurs - 1) == 0;
}

/*
 * Shows the messages pending on this thread as one error, under the given
 * id or else under the id of the last one (the reason just appended).
 */
void
QVNCClientPostPending(const char *id)
{
   const MsgList *last = QVNCClientLastPending();
   if (id == nullptr && (last == nullptr || last->id == nullptr)) {
      return;
   }
   char copy[256];
   Str_Strcpy(copy, id != nullptr ? id : last->id, sizeof copy);
   Msg_Post(MSG_ERROR, copy);
}

/*
 * A failed TLS handshake, with why from what the verification found: the
 * certificate's problems and the thumbprint it has when another was
 * expected. Without either the server never showed a certificate.
 */
void
QVNCClientAppendTLSFailure(const SSLVerifyParam *p)
{
   Msg_Append("@&!*@*@(msg.qel.sslConnectFailed)Failed to initialize SSL session to remote "
              "host.\n");
   if (p == nullptr) {
      return;
   }
   bool said = false;
   if (p->problemText[0] != '\0') {
      Msg_Append("@&!*@*@(msg.qel.sslCertificateProblems)%s\n", p->problemText);
      said = true;
   }
   if (p->expectedThumbprint[0] != '\0' && p->peerThumbprint[0] != '\0' &&
       !SSLThumbprintsEqual(p->expectedThumbprint, p->peerThumbprint)) {
      Msg_Append("@&!*@*@(msg.qel.sslThumbprintMismatch)The server's certificate has the "
                 "thumbprint %s, not the expected %s.\n",
                 p->peerThumbprint, p->expectedThumbprint);
      said = true;
   }
   if (!said) {
      Msg_Append("@&!*@*@(msg.qel.sslNoHandshake)The server did not complete a TLS handshake "
                 "(it may not speak TLS on this port).\n");
   }
}

/* Connection failures reach the UI as a remote-console error report. */
void
QVNCClientReportError(int error)
{
   Log_Info("QVNCClient: connection error %d reported.\n", error);
   if (Hooks().reportError != nullptr) {
      Hooks().reportError((uint32_t)error);
   }
}

/* ---- socket glue ---- */

void QVNCClientRecvDone(void *buf, int len, AsyncSocket *socket, void *clientData);

void
QVNCClientRecvMore(void)
{
   int err = AsyncSocket_RecvPartial(vnc.socket, vnc.recvBuffer + vnc.recvGot,
                                     (int)(vnc.recvRoom - vnc.recvGot), QVNCClientRecvDone,
                                     nullptr);
   if (err != ASOCKERR_SUCCESS) {
      QVNCClientSocketError(err, vnc.socket, nullptr);
   }
}

void
QVNCClientRecv(void *, uint8_t *buffer, uint32_t wanted, uint32_t room)
{
   vnc.recvBuffer = buffer;
   vnc.recvWanted = wanted;
   vnc.recvRoom = room;
   vnc.recvGot = 0;
   if (vnc.socket == nullptr) {
      return;
   }
   SocketLock();
   QVNCClientRecvMore();
   SocketUnlock();
}

void
QVNCClientRecvDone(void *, int len, AsyncSocket *, void *)
{
   SocketToClient s = QVNCClientEnterFromSocket();
   if (len > 0) {
      vnc.greeted = 1;
      vnc.lastBytesNs = Hostinfo_SystemTimerNS();
   }
   vnc.recvGot += (uint32_t)len;
   if (vnc.recvGot < vnc.recvWanted) {
      QVNCClientRecvMore();
   } else if (vnc.decoder != nullptr) {
      QVNCResult r = QVNCDecode_DataReceived(vnc.decoder, vnc.recvGot);
      if (r != QVNC_SUCCESS) {
         QVNCClientProtocolError(r);
      }
   }
   QVNCClientLeaveToSocket(s);
}

void
QVNCClientSendDone(void *buf, int, AsyncSocket *, void *)
{
   /* The decoder only frees the buffer; it needs no lock of ours. */
   QVNCResult r = QVNCDecode_FreeSentMessage(vnc.decoder, static_cast<uint8_t *>(buf));
   if (r != QVNC_SUCCESS) {
      SocketToClient s = QVNCClientEnterFromSocket();
      QVNCClientProtocolError(r);
      QVNCClientLeaveToSocket(s);
   }
}

void
QVNCClientSend(void *, uint8_t *message, uint32_t length)
{
   SocketLock();
   if (vnc.socket == nullptr ||
       __atomic_load_n(&vnc.socketErrorCount, __ATOMIC_ACQUIRE) != 0) {
      SocketUnlock();
      QVNCDecode_FreeSentMessage(vnc.decoder, message);
      return;
   }
   int err = AsyncSocket_Send(vnc.socket, message, (int)length, QVNCClientSendDone, nullptr);
   if (err != ASOCKERR_SUCCESS) {
      QVNCDecode_FreeSentMessage(vnc.decoder, message);
      QVNCClientSocketError(err, vnc.socket, nullptr);
   }
   SocketUnlock();
}

/*
 * The user's reason for a connection that ended on a socket error, when
 * the error's code alone says nothing ("Asyncsocket error") or less than
 * the TLS road of a handed-over connection says. Client lock held.
 */
const char *
QVNCClientAppendLostReason(void)
{
   const char *told = nullptr;
   if (vnc.lostTLSKnown) {
      QVNCClientAppendTLSFailure(&vnc.lostTLS);
      told = "msg.qel.sslConnectFailed";
   } else if (vnc.lostErrno > 0) {
      Msg_Append("@&!*@*@(msg.qel.vncClientConnectionLost)The connection to the server failed: "
                 "%s.\n", strerror(vnc.lostErrno));
      told = "msg.qel.vncClientConnectionLost";
   }
   vnc.lostErrno = 0;
   vnc.lostTLSKnown = false;
   memset(&vnc.lostTLS, 0, sizeof vnc.lostTLS);
   return told;
}

void
QVNCClientDisconnectNow(void *clientData)
{
   QELLock_Acquire();
   ClientLock();
   if ((uint32_t)(uintptr_t)clientData != vnc.connectionSerial) {
      /* A connect since closed that socket; the session lives on the new one. */
      Log_Info("QVNCClient: The ended connection was already replaced.\n");
      QVNCClientReportError(vnc.lostError);
      ClientUnlock();
      QELLock_Release();
      return;
   }
   SocketLock();
   QVNCClientDestroySocket();
   SocketUnlock();
   uint32_t error = vnc.connectionError;
   int lost = vnc.lostError;
   const char *told = QVNCClientAppendLostReason();
   ClientUnlock();
   if (told != nullptr) {
      /* Shown without our locks: the answer may take the user a while. */
      QELLock_Release();
      QVNCClientPostPending(told);
      QELLock_Acquire();
   }
   /*
    * The UI hears of the end only once the user has had the reason: told
    * first, its end of the session would close before the reason came.
    */
   QVNCClientReportError(lost);
   if (Hooks().disconnected != nullptr) {
      Hooks().disconnected((int)error);
   }
   QELLock_Release();
}

void
QVNCClientSocketError(int error, AsyncSocket *, void *)
{
   if (vnc.socket == nullptr) {
      Log_Info("QVNCClient: received socket error but vncClient.asock is NULL\n");
      return;
   }
   if (error == ASOCKERR_REMOTE_DISCONNECT) {
      Log_Info("QVNCClient: socket closed (EOF)\n");
   } else {
      Log_Warning("QVNCClient: received socket error %d: %s\n", error,
                  AsyncSocket_ErrorText(error));
   }
   SocketLock();
   uint32_t before = __atomic_fetch_add(&vnc.socketErrorCount, 1, __ATOMIC_ACQ_REL);
   if (before != 0) {
      Log_Info("QVNCClient: Dropping VNC socket error due to prior unresolved error.\n");
      SocketUnlock();
      return;
   }
   uint32_t code = error == ASOCKERR_WEBSOCK_UPGRADE_NOT_FOUND       ? 2
                   : error == ASOCKERR_WEBSOCK_TOO_MANY_CONNECTION ? 3
                                                                   : 1;
   Log_Info("QVNCClient: Setting vncClient.qelConnectionError, previous error is %d, new "
            "error is %d\n",
            vnc.connectionError, code);
   vnc.connectionError = code;
   /* The codes a failed system call gives keep its error for the user ("Connection refused"). */
   bool fromSystem =
      error == ASOCKERR_GENERIC || error == ASOCKERR_CONNECT || error == ASOCKERR_NETUNREACH;
   vnc.lostErrno = fromSystem ? AsyncSocket_GetGenericErrno(vnc.socket) : 0;
   vnc.lostTLSKnown = error == ASOCKERR_CONNECTSSL &&
                      AsyncSocket_GetWebSocketVerifyParam(vnc.socket, &vnc.lostTLS);
   vnc.lostError = error;
   Poll_AddCallback(POLL_CS_MAIN, 0x22, QVNCClientDisconnectNow,
                    (void *)(uintptr_t)vnc.connectionSerial, PollEventRealTime, 0, nullptr);
   SocketUnlock();
}

/*
 * The session ends with keys still down (the user let go of nothing, or
 * the input path never saw their release): release them at the server
 * while the connection still carries them, so none stays held there.
 */
void
QVNCClientReleaseServerKeys(void)
{
   if (vnc.decoder != nullptr && vnc.socket != nullptr &&
       __atomic_load_n(&vnc.socketErrorCount, __ATOMIC_ACQUIRE) == 0) {
      QVNCDecode_ReleaseKeys(vnc.decoder);
   }
}

void
QVNCClientDestroySocket(void)
{
   SocketLock();
   if (vnc.socket != nullptr) {
      Log_Info("QVNCClient: Destroying VNC Client socket.\n");
      AsyncSocket *s = vnc.socket;
      vnc.socket = nullptr;
      AsyncSocket_Close(s);
   } else {
      Log_Info("QVNCClient: VNC Client socket already destroyed.\n");
   }
   __atomic_store_n(&vnc.socketErrorCount, 0, __ATOMIC_RELEASE);
   SocketUnlock();
}

void
QVNCClientProtocolError(QVNCResult code)
{
   uint32_t before = __atomic_fetch_add(&vnc.protocolErrorCount, 1, __ATOMIC_ACQ_REL);
   Log_Info("QVNCClient: protocol error: (%d) %s\n", (int)code, QVNCResult_Name(code));
   if (before != 0) {
      Log_Info("QVNCClient: handledErrorCount=%d\n", (int)before);
   } else {
      /*
       * A failure that told the user its own reason (a refused password,
       * say) is no parsing error: that reason is shown alone.
       */
      if (!QVNCClientReasonPending()) {
         Msg_Append("@&!*@*@(msg.qel.vncClientProtocolError)The client has encountered an "
                    "error parsing the VNC data stream from the server and will disconnect.\n");
      }
      QVNCClientPostPending(nullptr);
   }
   Log_Info("QVNCClient: shutdown\n");
   QVNCClientDestroySocket();
   vnc.fbPixels = nullptr;
   Log_Info("QVNCClient: VNC client shutdown complete, exiting\n");
   if (Hooks().requestExit != nullptr) {
      Hooks().requestExit();
   }
}

/* ---- decoder callbacks of the core ---- */

void
QVNCClientError(void *, QVNCResult code)
{
   QVNCClientProtocolError(code);
}

void
QVNCClientRunConnected(void *clientData)
{
   auto fn = reinterpret_cast<QVNCClientConnectedFn>(clientData);
   fn(nullptr);
}

void
QVNCClientServerDisplayName(void *, const uint8_t *name, uint32_t length)
{
   if (name != nullptr && length > 0) {
      char *copy = static_cast<char *>(malloc(length + 1));
      if (copy != nullptr) {
         memcpy(copy, name, length);
         copy[length] = '\0';
         Log_Info("QVNCClient: Server DisplayName: %s\n",
                  UTF8_IsValid(copy) ? copy : "(invalid)");
         free(copy);
      }
   } else {
      Log_Info("QVNCClient: Server DisplayName: %s\n", "(null)");
   }
   if (vnc.connectedCallback != nullptr) {
      Poll_AddCallback(POLL_CS_MAIN, 0, QVNCClientRunConnected,
                       reinterpret_cast<void *>(vnc.connectedCallback), PollEventRealTime, 0,
                       nullptr);
      vnc.connectedCallback = nullptr;
   }
}

void
QVNCClientTypematic(void *, uint32_t delay, uint32_t period)
{
   if (Hooks().setTypematicRates != nullptr) {
      Hooks().setTypematicRates(delay, period);
   }
}

void
QVNCClientLEDState(void *, uint32_t leds)
{
   if (Hooks().postLEDState != nullptr) {
      Hooks().postLEDState(leds);
   }
}

/* The A/V scheduler's tick. */
void
QVNCClientTimerFired(void *)
{
   ClientLock();
   if (vnc.decoder != nullptr) {
      QVNCDecode_PollScheduler(vnc.decoder);
   }
   ClientUnlock();
}


bool
QVNCClientAddTimer(void *userData, uint32_t delayUs)
{
   return Poll_AddCallback(POLL_CS_MAIN, PollFlagPeriodic, QVNCClientTimerFired, userData,
                           PollEventRealTime, delayUs, nullptr) == 0;
}

void
QVNCClientRemoveTimer(void *userData)
{
   Poll_RemoveCallback(POLL_CS_MAIN, PollFlagPeriodic, QVNCClientTimerFired, userData,
                       PollEventRealTime);
}

static_assert(QVNC_KEY_SHIFT == KEYBOARD_STATE_SHIFT && QVNC_KEY_LOCK == KEYBOARD_STATE_LOCK &&
                 QVNC_KEY_LEVEL3 == KEYBOARD_STATE_LEVEL3 &&
                 QVNC_KEY_NUMLOCK == KEYBOARD_STATE_NUMLOCK &&
                 QVNC_KEY_GROUP_SHIFT == KEYBOARD_STATE_GROUP_SHIFT,
              "the decoder's key state is the keyboard module's");

/*
 * A key's keysym: the keymap file's where it names the key (the user
 * asked for it), else the host keyboard's own in that state (its layout,
 * AltGr level and keypad, as read at the grab), else the US table's.
 */
uint32_t
QVNCClientKeysym(void *, uint16_t scanCode, uint32_t state)
{
   uint32_t keysym = 0;
   if (vnc.fileKeymap != nullptr) {
      keysym = VNCKeymap_KeysymInState(vnc.fileKeymap, scanCode, state);
   }
   if (keysym == 0) {
      keysym = XKeymap_HostKeysym(scanCode, state);
   }
   if (keysym == 0 && vnc.keymap != nullptr) {
      keysym = VNCKeymap_KeysymInState(vnc.keymap, scanCode, state);
   }
   return keysym;
}

/* ---- input queue ---- */

/*
 * The host's Lock lights and keyboard group as read at the last grab,
 * waiting for the next event under the client lock: the grab reads them
 * under the keyboard lock, which a message posted under the client lock
 * takes when it gives the keyboard back, so the grab must not wait for
 * the client lock. Bit 63 marks a value not yet taken; bits 0-7 are the
 * lights, 8-15 the group, 16-23 the number of groups.
 */
std::atomic<uint64_t> pendingHostLocks{0};
constexpr uint64_t kHostLocksPending = 1ull << 63;

void
QVNCClientTakeHostLocks(QVNCDecoder *d)
{
   uint64_t v = pendingHostLocks.exchange(0, std::memory_order_acq_rel);
   if ((v & kHostLocksPending) != 0 && d != nullptr) {
      QVNCDecode_SetLocks(d, (uint32_t)(v & 0xff));
      QVNCDecode_SetGroup(d, (uint32_t)((v >> 8) & 0xff), (uint32_t)((v >> 16) & 0xff));
   }
}

QVNCResult
QVNCClientSendEvent(const QVNCClientEvent *e)
{
   QVNCDecoder *d = vnc.decoder;
   QVNCClientTakeHostLocks(d);
   switch (e->type) {
   case QVNC_EVENT_GRAB:
      return QVNCDecode_SendGrab(d, (uint32_t)e->u.grab.x, (uint32_t)e->u.grab.y);
   case QVNC_EVENT_UNGRAB:
      return QVNCDecode_SendUngrab(d);
   case QVNC_EVENT_KEY:
      return QVNCDecode_SendKeyEvent(d, e->u.key.scanCode, e->u.key.down != 0);
   case QVNC_EVENT_POINTER: {
      QVNCPointerEvent p = {};
      p.absolute = e->u.pointer.absolute != 0;
      p.x = e->u.pointer.x;
      p.y = e->u.pointer.y;
      p.buttons = e->u.pointer.buttons;
      p.wheel = e->u.pointer.wheel;
      p.hWheel = e->u.pointer.hWheel;
      return QVNCDecode_SendPointerEvent(d, &p);
   }
   case QVNC_EVENT_SELECTION:
      return QVNCDecode_SendSelection(d, e->u.selection.text, e->u.selection.length);
   case QVNC_EVENT_MULTIMON:
      return QVNCDecode_RequestMultimon(d, e->u.multimon.count, e->u.multimon.rects);
   default:
      NOT_REACHED();
   }
}

uint32_t
QVNCClientEventSize(const QVNCClientEvent *e)
{
   uint64_t size = kEventCost;
   if (e->type == QVNC_EVENT_SELECTION) {
      size += e->u.selection.length;
   } else if (e->type == QVNC_EVENT_MULTIMON) {
      size += 16u * e->u.multimon.count;
   }
   return size > UINT32_MAX ? UINT32_MAX : (uint32_t)size;
}

void
QVNCClientFreeEvent(QVNCClientEvent *e)
{
   if (e->type == QVNC_EVENT_SELECTION) {
      vnc.eventBytes -= e->u.selection.length;
      QELMemMgr_Free(QELMemKind_VNCClient, e->u.selection.text);
   } else if (e->type == QVNC_EVENT_MULTIMON) {
      vnc.eventBytes -= 16u * e->u.multimon.count;
      QELMemMgr_Free(QELMemKind_VNCClient, e->u.multimon.rects);
   }
   vnc.eventCount--;
   vnc.eventBytes -= kEventCost;
   QELMemMgr_Free(QELMemKind_VNCClient, e);
}

void
QVNCClientUnlink(QVNCClientEvent *e)
{
   e->prev->next = e->next;
   e->next->prev = e->prev;
   e->next = e->prev = nullptr;
}

void
QVNCClientInitQueue(void)
{
   vnc.events.next = vnc.events.prev = &vnc.events;
   vnc.eventCount = 0;
   vnc.eventBytes = 0;
}

void
QVNCClientDropEvents(void)
{
   if (vnc.events.next == nullptr) {
      return;
   }
   while (vnc.events.next != &vnc.events) {
      QVNCClientEvent *e = vnc.events.next;
      QVNCClientUnlink(e);
      QVNCClientFreeEvent(e);
   }
}

QVNCResult
QVNCClientQueueEvent(const QVNCClientEvent *e)
{
   uint32_t size = QVNCClientEventSize(e);
   if (vnc.eventCount >= kMaxEvents || (uint64_t)vnc.eventBytes + size > kMaxEventBytes) {
      Log_Info("QVNCClient: Maximum event queue size exceeded.\n");
      QVNCClientDropEvents();
      return QVNC_INTERNAL_ERROR;
   }
   auto *q = static_cast<QVNCClientEvent *>(
      QELMemMgr_TryAlloc(QELMemKind_VNCClient, sizeof(QVNCClientEvent)));
   if (q == nullptr) {
      return QVNC_OUT_OF_MEMORY;
   }
   *q = *e;
   if (e->type == QVNC_EVENT_SELECTION) {
      q->u.selection.text =
         static_cast<uint8_t *>(QELMemMgr_TryAlloc(QELMemKind_VNCClient, e->u.selection.length));
      if (q->u.selection.text == nullptr) {
         QELMemMgr_Free(QELMemKind_VNCClient, q);
         return QVNC_OUT_OF_MEMORY;
      }
      memcpy(q->u.selection.text, e->u.selection.text, e->u.selection.length);
   } else if (e->type == QVNC_EVENT_MULTIMON) {
      size_t bytes = sizeof(Rect) * e->u.multimon.count;
      q->u.multimon.rects =
         static_cast<Rect *>(QELMemMgr_TryAlloc(QELMemKind_VNCClient, bytes ? bytes : 1));
      if (q->u.multimon.rects == nullptr) {
         QELMemMgr_Free(QELMemKind_VNCClient, q);
         return QVNC_OUT_OF_MEMORY;
      }
      memcpy(q->u.multimon.rects, e->u.multimon.rects, bytes);
   }
   q->prev = vnc.events.prev;
   q->next = &vnc.events;
   vnc.events.prev->next = q;
   vnc.events.prev = q;
   vnc.eventCount++;
   vnc.eventBytes += size;
   return QVNC_SUCCESS;
}

/* Becomes true in Ready; until then input waits in the queue. */
bool vncReady;

void
QVNCClientDispatch(const QVNCClientEvent *e)
{
   QVNCResult r;
   if (vnc.decoder != nullptr && vnc.socket != nullptr && vncReady && vnc.eventCount == 0) {
      r = QVNCClientSendEvent(e);
   } else {
      r = QVNCClientQueueEvent(e);
   }
   if (r != QVNC_SUCCESS) {
      QVNCClientProtocolError(r);
   }
}

void
QVNCClientReady(void *)
{
   vncReady = true;
   while (vnc.events.next != nullptr && vnc.events.next != &vnc.events) {
      QVNCClientEvent *e = vnc.events.next;
      QVNCClientUnlink(e);
      (void)QVNCClientSendEvent(e);
      QVNCClientFreeEvent(e);
   }
}

/* ---- mode changes, damage and surfaces ---- */

void
QVNCClientModeChange(void *, const QVNCFramebufferFormat *format, const QVNCScreen *screensIn,
                     uint16_t count, void *pixels)
{
   QVNCScreen screens[QVNC_MAX_SCREENS];
   if (count > QVNC_MAX_SCREENS) {
      QVNCClientProtocolError(QVNC_INTERNAL_ERROR);
      return;
   }
   memcpy(screens, screensIn, sizeof(QVNCScreen) * count);
   if (count != 0) {
      int64_t minX = INT64_MAX, minY = INT64_MAX;
      for (uint32_t i = 0; i < count; i++) {
         minX = screens[i].x < minX ? screens[i].x : minX;
         minY = screens[i].y < minY ? screens[i].y : minY;
      }
      /* SWB refuses screens past its own limit (a Panic), which may be below the renderer's. */
      uint32_t maxTex = RenderMain_GetMaxTextureSize();
      maxTex = maxTex < SWB_MAX_SCREEN_SIZE ? maxTex : SWB_MAX_SCREEN_SIZE;
      if (count == 1) {
         screens[0].width = screens[0].width > maxTex ? maxTex : screens[0].width;
         screens[0].height = screens[0].height > maxTex ? maxTex : screens[0].height;
      }
      for (uint32_t i = 0; i < count; i++) {
         if (screens[i].width > maxTex || screens[i].height > maxTex) {
            Log_Info("QVNCClient: Screen %d, invalid video mode %dx%d\n", (int)i,
                     (int)screens[i].width, (int)screens[i].height);
            QVNCClientProtocolError(QVNC_INTERNAL_ERROR);
            return;
         }
         /* In 64 bits: extreme origins must not wrap. */
         int64_t x = (int64_t)screens[i].x - minX;
         int64_t y = (int64_t)screens[i].y - minY;
         if (x + screens[i].width > format->width || y + screens[i].height > format->height) {
            Log_Info("QVNCClient: Screen %d at %lld,%lld %ux%u lies outside the %ux%u "
                     "framebuffer\n",
                     (int)i, (long long)x, (long long)y, screens[i].width, screens[i].height,
                     format->width, format->height);
            QVNCClientProtocolError(QVNC_INTERNAL_ERROR);
            return;
         }
         screens[i].x = (int32_t)x;
         screens[i].y = (int32_t)y;
      }
   }
   bool same = count == vnc.screenCount && format->width == vnc.mode.width &&
               format->height == vnc.mode.height && format->depth == vnc.mode.depth &&
               format->bitsPerPixel == vnc.mode.bitsPerPixel && format->kind == vnc.mode.kind;
   for (uint32_t i = 0; same && i < count; i++) {
      same = screens[i].x == vnc.screens[i].x && screens[i].y == vnc.screens[i].y &&
             screens[i].width == vnc.screens[i].width &&
             screens[i].height == vnc.screens[i].height;
   }
   if (!same) {
      uint32_t depth = format->depth;
      if (depth == 32 && format->bitsPerPixel == 32) {
         depth = 24;
      }
      if (!Raster_IsValidPixelFormat((int)depth, (int)format->bitsPerPixel, format->kind == 1)) {
         Log_Info("QVNCClient: Invalid display depth %dbpp %d-bit\n", (int)format->bitsPerPixel,
                  (int)format->depth);
         QVNCClientProtocolError(QVNC_INTERNAL_ERROR);
         return;
      }
      vnc.modeChangePending = 1;
      QVNCClientPost(&vnc.modeOwner, QVNCClientApplyMode);
   }
   memcpy(vnc.screens, screens, sizeof(QVNCScreen) * count);
   vnc.screenCount = count;
   vnc.mode = *format;
   vnc.fbStride = format->stride;
   vnc.fbPixels = static_cast<const uint8_t *>(pixels);
}

/*
 * The framebuffer's store when the screen can show it as its own block:
 * the CPU renderer, one screen covering the whole framebuffer and 32-bit
 * pixels the surface takes unchanged, row for row. Otherwise nullptr, and
 * the flush copies.
 */
PixelStore *
QVNCClientShareableStore(void)
{
   /* With decoding skipped the screen must keep its picture: it cannot be the framebuffer. */
   if (vnc.decoder == nullptr || !QELBasicOps_IsInstalled() ||
       qelGlobals.config.RemoteDisplay_skipDecode || vnc.screenCount != 1 ||
       vnc.fbPixels == nullptr) {
      return nullptr;
   }
   const QVNCScreen &s = vnc.screens[0];
   const QVNCFramebufferFormat &m = vnc.mode;
   PixelStore *store = QVNCDecode_GetFramebufferStore(vnc.decoder);
   bool same = s.x == 0 && s.y == 0 && s.width == m.width && s.height == m.height &&
               m.bitsPerPixel == 32 && (m.depth == 24 || m.depth == 32) && m.kind != 1 &&
               vnc.fbStride == m.width * 4;
   return same && store != nullptr && PixelStore_Bytes(store) == vnc.fbPixels ? store : nullptr;
}

/* True when the screen surface sid is the framebuffer itself: nothing to copy. */
bool
QVNCClientSurfaceIsFramebuffer(uint32_t sid)
{
   if (!QELBasicOps_IsInstalled()) {
      return false;
   }
   PixelStore *store = QELBasicOps_SurfaceStore(sid);
   return store != nullptr && PixelStore_Bytes(store) == vnc.fbPixels;
}

void
QVNCClientCreateSurfaces(bool define)
{
   const RenderOps *ops = QELRenderOps_Installed();
   for (uint32_t i = 0; i < vnc.screenCount; i++) {
      const QVNCScreen &s = vnc.screens[i];
      if (define) {
         SWBScreen def = {i, i == 0 ? 0x2u : 0u, (int32_t)s.width, (int32_t)s.height, s.x, s.y};
         SWBScreen_Define(&def);
      }
      uint32_t sid = QELRenderOps_DefineSurface(
         ops, 40, 0, 2, 6, 0, SVGA3D_X8R8G8B8, 1, 1, 0, 0,
         (uint64_t)s.width | ((uint64_t)s.height << 32), 1, 1, 0);
      RenderOpsImageId image = {sid, 0, 0};
      RenderOpsArea area = {0, 0, s.width, s.height};
      /* A surface on the framebuffer shows what the server sent at once; no fill. */
      PixelStore *store = QVNCClientShareableStore();
      if (store == nullptr || !QELBasicOps_AdoptStore(sid, store)) {
         if (ops != nullptr && ops->ImageColorFill != nullptr) {
            ops->ImageColorFill(&image, 0xFF000000u, &area);
         }
      }
      vnc.surfaceIds[i] = (int32_t)sid;
      SWBScreenComp_SetScreenSurface(i, (int32_t)sid);
      SWBScreenComp_DamageScreen(i);
   }
}

void
QVNCClientDestroySurfaces(void)
{
   for (uint32_t i = 0; i < QVNC_MAX_SCREENS; i++) {
      if (vnc.surfaceIds[i] == -1) {
         continue;
      }
      if (SWBScreen_Lookup((int32_t)i) != nullptr) {
         SWBScreenComp_SetScreenSurface(i, -1);
      }
      QELRenderOps_DestroySurface(QELRenderOps_Installed(), (uint32_t)vnc.surfaceIds[i]);
      vnc.surfaceIds[i] = -1;
   }
}

void
QVNCClientApplyMode(uint32_t)
{
   QVNCClientOwnerRuns(&vnc.modeOwner);
   QELGLLock_Acquire();
   QELLock_Acquire();
   ClientLock();
   if (!vnc.poweredOn) {
      /* Posted before power-off: nothing is left to rebuild. */
      ClientUnlock();
      QELLock_Release();
      QELGLLock_Release();
      return;
   }
   vnc.modeChangePending = 0;
   QVNCClientDestroySurfaces();
   SWBScreen_DestroyAll();
   QVNCClientCreateSurfaces(true);
   if (Hooks().requestFrameNow != nullptr) {
      Hooks().requestFrameNow();
   }
   ClientUnlock();
   QELLock_Release();
   QELGLLock_Release();
}

void
QVNCClientCopyRect(const Rect *r)
{
   if (vnc.fbPixels == nullptr) {
      return;
   }
   int depth = (int)vnc.mode.depth;
   if (vnc.mode.bitsPerPixel == 32 && depth == 24) {
      depth = 32;
   }
   Rect fb;
   Rect_SetXYWH(&fb, 0, 0, (int32_t)vnc.mode.width, (int32_t)vnc.mode.height);
   Rect src;
   if (!Rect_Intersect(&src, r, &fb)) {
      return;
   }
   Rect desktop;
   SWB_GetDesktopBounds(&desktop);
   Point origin = {desktop.left, desktop.top};
   uint32_t iter;
   SWBScreen_IterInit(&iter);
   for (const SWBScreen *screen = SWBScreen_IterNext(&iter); screen != nullptr;
        screen = SWBScreen_IterNext(&iter)) {
      if (screen->id >= QVNC_MAX_SCREENS || vnc.surfaceIds[screen->id] == -1) {
         continue;
      }
      Rect sr, local, piece;
      SWBScreen_GetRect(screen, &sr);
      Rect_TranslateNegative(&local, &sr, &origin);
      if (!Rect_Intersect(&piece, &src, &local)) {
         continue;
      }
      /* The surface may be smaller than the screen while a mode change is pending. */
      const RenderOpsSurface *surf = QELRenderOps_GetSurface((uint32_t)vnc.surfaceIds[screen->id]);
      Rect box = {piece.left - local.left, piece.top - local.top, piece.right - local.left,
                  piece.bottom - local.top};
      if (surf != nullptr) {
         Rect surfRect;
         Rect_SetXYWH(&surfRect, 0, 0, (int32_t)surf->width, (int32_t)surf->height);
         if (!Rect_Intersect(&box, &box, &surfRect)) {
            continue;
         }
      }
      if (QVNCClientSurfaceIsFramebuffer((uint32_t)vnc.surfaceIds[screen->id])) {
         SWBScreenComp_AddDamage(screen->id, &box);
         continue;
      }
      uint32_t w = (uint32_t)(box.right - box.left);
      uint32_t h = (uint32_t)(box.bottom - box.top);
      RenderOpsImageId image = {(uint32_t)vnc.surfaceIds[screen->id], 0, 0};
      /*
       * In bands of rows: a renderer may stage a mapped box in a buffer of
       * the box's size and keep that buffer for later maps, so a whole
       * large screen mapped at once would hold a second copy of it.
       */
      uint32_t band = (uint32_t)(kCopyBandBytes / ((uint64_t)w * 4));
      band = band == 0 ? 1 : band;
      bool copied = true;
      for (uint32_t y = 0; y < h && copied; y += band) {
         SVGA3dBox b = {};
         b.x = (uint32_t)box.left;
         b.y = (uint32_t)box.top + y;
         b.w = w;
         b.h = h - y < band ? h - y : band;
         b.d = 1;
         RenderOpsMappedImage mapped;
         void *dst = QELRenderOps_MapRegion(&image, &b, 10, &mapped);
         if (dst == nullptr) {
            copied = false;
            break;
         }
         Raster_ConvertTo32(dst, mapped.info.rowPitch, vnc.fbPixels, vnc.fbStride, depth,
                            vnc.mode.kind == 1, vnc.palette, (uint32_t)(box.left + local.left),
                            (uint32_t)(box.top + local.top) + y, 0, 0, w, b.h);
         QELRenderOps_UnmapRegion(&mapped);
      }
      if (!copied) {
         continue;
      }
      SWBScreenComp_AddDamage(screen->id, &box);
   }
}

void
QVNCClientDamageRect(void *, uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
   Rect r;
   Rect_SetXYWH(&r, (int32_t)x, (int32_t)y, (int32_t)width, (int32_t)height);
   Region_UnionRect(&vnc.dirty, &r);
   vnc.damagePending = 1;
}

constexpr uint32_t kHeldRequestBoundUs = 100000;
/* Frames are being made when one flushed this recently. */
constexpr int64_t kFramesAliveNs = 2000000000;

int64_t
QVNCClientNowNs(void)
{
   return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

/* Client lock held. */
void
QVNCClientSendHeldRequest(void)
{
   if (vnc.requestHeld && vnc.decoder != nullptr) {
      vnc.requestHeld = 0;
      QVNCResult r = QVNCDecode_SendHeldRequest(vnc.decoder);
      if (r != QVNC_SUCCESS) {
         QVNCClientProtocolError(r);
      }
   }
}

/* No frame took the picture in time (the window may be hidden): ask for the next update anyway. */
void
QVNCClientHeldRequestTimeout(void *)
{
   ClientLock();
   vnc.heldTimerArmed = 0;
   QVNCClientSendHeldRequest();
   ClientUnlock();
}

void
QVNCClientUpdateDone(QVNCDecoder *decoder, uint32_t, void *)
{
   vnc.updateCount++;
   /*
    * A picture with damage is shown before the next update draws over it:
    * the request for that update goes out when the frame holds this one.
    * Otherwise a server quick to answer could start the next update before
    * the frame, and a stall in it would leave an older picture on screen.
    */
   if (vnc.damagePending && decoder != nullptr &&
       vnc.lastFrameFlushNs != 0 && QVNCClientNowNs() - vnc.lastFrameFlushNs < kFramesAliveNs) {
      QVNCDecode_HoldRequest(decoder);
      vnc.requestHeld = 1;
      if (!vnc.heldTimerArmed) {
         vnc.heldTimerArmed = 1;
         Poll_AddCallback(POLL_CS_MAIN, 0x22, QVNCClientHeldRequestTimeout, nullptr,
                          PollEventRealTime, kHeldRequestBoundUs, nullptr);
      }
   }
   if (vnc.frameWaits) {
      vnc.frameWaits = 0;
      if (Hooks().requestFrameNow != nullptr) {
         Hooks().requestFrameNow();
      }
      return;
   }
   if (!vnc.damagePending) {
      return;
   }
   /*
    * A connection's first picture is shown at once: the window's first
    * frame (black, taken as it was made) would otherwise hold it back
    * for up to a frame period. Later updates keep the frame rate.
    */
   if (!vnc.firstPictureAsked && Hooks().requestFrameNow != nullptr) {
      vnc.firstPictureAsked = 1;
      Hooks().requestFrameNow();
   } else if (Hooks().requestFrame != nullptr) {
      Hooks().requestFrame();
   }
}

/* ---- colour map, cursor, mouse, clipboard ---- */

void
QVNCClientRecvColorMap(void *, const uint16_t *entries, uint32_t first, uint32_t end)
{
   if (end > 256) {
      Log_Info("QVNCClientRecvColorMap: last colormap entry: %d (max: %d).\n", (int)end, 256);
      QVNCClientProtocolError(QVNC_INTERNAL_ERROR);
      return;
   }
   if (vnc.mode.kind != 1) {
      Log_Info("Received color map from the server in a non-pseudocolor mode.Ignoring.\n");
      return;
   }
   for (uint32_t i = first; i < end; i++) {
      const uint16_t *e = entries + 3 * (i - first);
      vnc.palette[i] = ((uint32_t)e[0] << 16) | ((uint32_t)e[1] << 8) | e[2];
   }
   vnc.paletteChanged = 1;
   QVNCClientPost(&vnc.cursorOwner, QVNCClientUpdateCursor);
}

void
QVNCClientCursorPosition(void *, int32_t x, int32_t y)
{
   QEL_Log(5, "QVNCClient:   cursor position is %d, %d\n", x, y);
   vnc.cursorX = x;
   vnc.cursorY = y;
   vnc.cursorPositionKnown = 1;
   QVNCClientPost(&vnc.cursorOwner, QVNCClientUpdateCursor);
}

void
QVNCClientDefineCursor(void *, void *cursor)
{
   QEL_Log(5, "QVNCClient: defining new cursor\n");
   RasterCursor_Free(vnc.cursorShape);
   vnc.cursorShape = nullptr;
   if (cursor != nullptr) {
      vnc.cursorShape = RasterCursor_Clone(static_cast<const RasterCursor *>(cursor));
      vnc.cursorDefined = 1;
   }
   vnc.cursorChanged = 1;
   QVNCClientPost(&vnc.cursorOwner, QVNCClientUpdateCursor);
}

void
QVNCClientCursorStateFlag(void *, bool visible)
{
   vnc.cursorState = visible ? 1 : 0;
   vnc.cursorChanged = 1;
}

void
QVNCClientCursorWarpFlag(void *, bool flag)
{
   if (flag) {
      QELCursorPosition_EnableMappedTracking();
   }
}

void
QVNCClientDefineSpot(void)
{
   RasterCursor spot = {};
   spot.type = 2;
   spot.width = 5;
   spot.height = 5;
   spot.hotX = 2;
   spot.hotY = 2;
   spot.depth = 32;
   spot.alphaImage = (uint8_t *)kSpotPixels;
   SWBCursor_Define(&spot);
}

void
QVNCClientUpdateCursor(uint32_t)
{
   QVNCClientOwnerRuns(&vnc.cursorOwner);
   bool showSpot = qelGlobals.config.RemoteDisplay_showCursorSpot;
   bool showHidden = qelGlobals.config.RemoteDisplay_showHiddenCursorSpot;
   QELLock_Acquire();
   ClientLock();
   if (!vnc.poweredOn) {
      ClientUnlock();
      QELLock_Release();
      return;
   }
   bool spot = showSpot && !vnc.cursorDefined;
   bool hidden;
   if (showHidden && vnc.cursorState == 0) {
      hidden = true;
      if (vnc.cursorChanged) {
         QVNCClientDefineSpot();
         vnc.cursorChanged = 0;
      }
   } else if (vnc.cursorChanged) {
      if (spot) {
         QVNCClientDefineSpot();
         hidden = true;
      } else if (vnc.cursorShape != nullptr) {
         SWBCursor_Define(vnc.cursorShape);
         hidden = false;
      } else {
         SWBCursor_Undefine();
         hidden = false;
      }
      vnc.cursorChanged = 0;
   } else {
      hidden = spot;
   }
   if (vnc.paletteChanged) {
      SWBCursor_SetPalette(vnc.palette);
      vnc.paletteChanged = 0;
   }
   /* Neither the cursor nor the spot that stands for it goes where nobody put it. */
   bool valid = vnc.cursorState != 0 && vnc.cursorPositionKnown != 0;
   hidden = hidden && vnc.cursorPositionKnown != 0;
   Point at = { vnc.cursorX, vnc.cursorY };
   ClientUnlock();
   /* The cursor position takes it from here, without the client lock. */
   QELCursorPosition_SetGuestPositionValid(valid);
   QELCursorPosition_SetGuestPosition(&at, -1);
   QELCursorPosition_SetGuestCursorHidden(hidden);
   QELLock_Release();
}

void
QVNCClientMouseMode(void *, uint32_t caps, uint32_t absoluteHint, uint32_t constrainHint)
{
   vnc.mouseHints[0] = absoluteHint != 2;
   vnc.mouseHints[1] = constrainHint == 1;
   vnc.mouseCaps[0] = (caps & 1) != 0;
   vnc.mouseCaps[1] = (caps & 2) != 0;
   vnc.mouseCaps[2] =
      (caps & 4) != 0 || qelGlobals.config.RemoteDisplay_forceOnAllowForcedRelativeMouse;
   Log_Info("QVNCClient: MouseMode: hint(abs=%d, cons=%d) caps(abs=%d, rel=%d, frel=%d)\n",
            vnc.mouseHints[0], vnc.mouseHints[1], vnc.mouseCaps[0], vnc.mouseCaps[1],
            vnc.mouseCaps[2]);
   QVNCClientPost(&vnc.mouseCapsOwner, QVNCClientUpdateMouseCaps);
}

void
QVNCClientUpdateMouseCaps(uint32_t)
{
   QVNCClientOwnerRuns(&vnc.mouseCapsOwner);
   ClientLock();
   uint8_t caps[3], hints[2];
   memcpy(caps, vnc.mouseCaps, 3);
   memcpy(hints, vnc.mouseHints, 2);
   ClientUnlock();
   uint16_t hint = (hints[0] ? QEL_MOUSE_HINT_ABSOLUTE : 0) |
                   (hints[1] ? QEL_MOUSE_HINT_CONSTRAINED : 0);
   if (Hooks().setGuestMouseCaps != nullptr) {
      Hooks().setGuestMouseCaps(caps[0], caps[1], caps[2], hint);
   }
}

void
QVNCClientServerCutText(void *, const uint8_t *text, uint32_t length)
{
   /* The host keeps what fits; cut where a character ends, not inside one. */
   if (length > QEL_CLIPBOARD_MAX_TEXT) {
      length = QEL_CLIPBOARD_MAX_TEXT;
      while (length > 0 && (text[length] & 0xc0) == 0x80) {
         length--;
      }
   }
   free(vnc.selectionData);
   vnc.selectionData = static_cast<uint8_t *>(malloc(length ? length : 1));
   vnc.selectionLength = vnc.selectionData != nullptr ? length : 0;
   if (vnc.selectionData != nullptr) {
      memcpy(vnc.selectionData, text, length);
   }
   QVNCClientPost(&vnc.selectionOwner, QVNCClientDeliverSelection);
}

void
QVNCClientDeliverSelection(uint32_t)
{
   QVNCClientOwnerRuns(&vnc.selectionOwner);
   QELLock_Acquire();
   ClientLock();
   if (vnc.selectionData != nullptr) {
      if (Hooks().setHostSelection != nullptr) {
         Hooks().setHostSelection(reinterpret_cast<const char *>(vnc.selectionData),
                                  vnc.selectionLength);
      }
      free(vnc.selectionData);
      vnc.selectionData = nullptr;
      vnc.selectionLength = 0;
   }
   ClientUnlock();
   QELLock_Release();
}

/* ---- decoder creation and connection ---- */

void
QVNCClientFillSettings(QVNCDecoderSettings *s)
{
   memset(s, 0, sizeof *s);
   s->assumeExtensions = vnc.adopted != 0;
   for (uint32_t row = 0; row < QVNC_ENCODING_ROWS; row++) {
      const QVNCEncodingRow *e = QVNCUtil_EncodingByRow(row);
      s->encodingDisabled[row] =
         e != nullptr && e->name != nullptr && Config_GetBool(false, "RemoteDisplay.no%s", e->name);
   }
   s->maxCursorBytes = 8388608;
   s->maxCursorSize = SWBCursor_GetMaxSize();
   s->recvCopies = !vnc.plainSocket;
   s->sharedFramebuffer = !qelGlobals.config.noSHM;
   QVNCDecode_DefaultConfig(&s->config);
   const QELConfigBlock &c = qelGlobals.config;
   s->config.allowNVLPointerEvent = c.RemoteDisplay_allowNVLPointerEvent;
   s->config.allowNVLPointerEvent2 = c.RemoteDisplay_allowNVLPointerEvent2;
   s->config.allowNVLKeyEvent = c.RemoteDisplay_allowNVLKeyEvent;
   s->config.allowNVLUpdateAck = c.RemoteDisplay_allowNVLUpdateAck;
   s->config.allowNVLAudioAck = c.RemoteDisplay_allowNVLAudioAck;
   s->config.allowNVLCursorCache = c.RemoteDisplay_allowNVLCursorCache;
   s->config.allowNVLPing = c.RemoteDisplay_allowNVLPing;
   s->config.allowXCursor = c.RemoteDisplay_allowXCursor;
   s->config.allowSendSelection = c.RemoteDisplay_allowSendSelection;
   s->config.allowClientZlibRect = c.RemoteDisplay_allowClientZlibRect;
   s->config.optimizeForLocalHost = c.RemoteDisplay_optimizeForLocalHost;
   s->config.softwareCursor = c.RemoteDisplay_softwareCursor;
   s->config.noServerPush = c.RemoteDisplay_noServerPush;
   s->config.allowCursorWithAlpha = c.RemoteDisplay_allowCursorWithAlpha;
   s->config.disableAudioAndVideoBuffering = c.RemoteDisplay_disableAudioAndVideoBuffering;
   s->config.disableVideoBuffering = c.RemoteDisplay_disableVideoBuffering;
   s->config.maxAudioTargetMS = c.qel_RemoteDisplay_maxAudioTargetMS;
   /* Read when a server asks: the sound backend may still be opening now. */
   s->audioCodecCapsFn = QVNCClientAudio_GetCodecCaps;
   /* 0 is a setting too: no cache memory, or one entry once the decoder clamps. */
   s->config.updateCacheSizeKB =
      c.RemoteDisplay_updateCacheSizeKB > 0 ? (uint32_t)c.RemoteDisplay_updateCacheSizeKB : 0;
   s->config.updateCacheSizeEntries = c.RemoteDisplay_updateCacheSizeEntries;
   if (vnc.keymap == nullptr) {
      vnc.keymap = VNCKeymap_Create();
      char *path = Config_GetExpandedString(nullptr, "RemoteDisplay.keymapFile");
      if (path != nullptr && path[0] != '\0') {
         vnc.fileKeymap = VNCKeymap_CreateFromFile(path);
         if (vnc.fileKeymap == nullptr) {
            Log_Warning("QVNCClient: The keymap file \"%s\" cannot be read; keys follow the "
                        "built-in US table.\n", path);
         } else {
            Log_Info("QVNCClient: Keys named in \"%s\" follow it (%u keys, %u with Shift).\n",
                     path, vnc.fileKeymap->baseScanToKeysymLen,
                     vnc.fileKeymap->shiftScanToKeysymLen);
         }
      }
      free(path);
   }
   s->keysymLookup = vnc.keymap != nullptr ? QVNCClientKeysym : nullptr;
   s->keymap = nullptr;
}

void
QVNCClientFillCallbacks(QVNCDecoderCallbacks *cb)
{
   memset(cb, 0, sizeof *cb);
   cb->recv = QVNCClientRecv;
   cb->send = QVNCClientSend;
   cb->error = QVNCClientError;
   cb->modeChange = QVNCClientModeChange;
   cb->serverDisplayName = QVNCClientServerDisplayName;
   cb->colorMap = QVNCClientRecvColorMap;
   cb->cursorPosition = QVNCClientCursorPosition;
   cb->defineCursor = QVNCClientDefineCursor;
   cb->cursorStateFlag = QVNCClientCursorStateFlag;
   cb->cursorWarpFlag = QVNCClientCursorWarpFlag;
   cb->mouseMode = QVNCClientMouseMode;
   cb->typematicInfo = QVNCClientTypematic;
   cb->serverCutText = QVNCClientServerCutText;
   cb->ledState = QVNCClientLEDState;
   cb->damageRect = QVNCClientDamageRect;
   cb->updateDone = QVNCClientUpdateDone;
   cb->ready = QVNCClientReady;
   cb->addTimer = QVNCClientAddTimer;
   cb->removeTimer = QVNCClientRemoveTimer;
   cb->audioStop = QVNCClientAudio_AudioStop;
   cb->audioData = QVNCClientAudio_AudioData;
   cb->audioMixer = QVNCClientAudio_AudioMixer;
   cb->audioQueueLevel = QVNCClientAudio_AudioQueueLevel;
}

/* The old decoder's framebuffer goes with it. */
void
QVNCClientDestroyDecoder(void)
{
   if (vnc.decoder != nullptr) {
      QVNCDecode_Destroy(vnc.decoder);
      vnc.decoder = nullptr;
   }
   vnc.fbPixels = nullptr;
   vncReady = false;
}

/*
 * A server that accepts the connection and then stops answering, before
 * or during the handshake, would leave the user with a black window: the
 * handshake up to ServerInit has "RemoteDisplay.rfbGreetingTimeoutMs",
 * after which the connection ends with a message that names the step the
 * server left unanswered. Each connection's timer carries its own number,
 * so one that fires for an earlier connection does nothing.
 */
uintptr_t qvncGreetingSerial;

/* For each handshake step: what the client did last, what the server owes. */
struct QVNCClientStepText {
   QVNCHandshakeStep step;
   const char *after;
   const char *owed;
};

const QVNCClientStepText kStepTexts[] = {
   { QVNC_HANDSHAKE_VERSION, "the first bytes of its greeting", "complete protocol version" },
   { QVNC_HANDSHAKE_SECURITY_TYPES, "the version exchange", "security types" },
   { QVNC_HANDSHAKE_CHALLENGE, "the choice of VNC authentication", "authentication challenge" },
   { QVNC_HANDSHAKE_SECURITY_RESULT, "the client's security answer", "security result" },
   { QVNC_HANDSHAKE_REASON, "refusing the client", "reason for the refusal" },
   { QVNC_HANDSHAKE_SERVER_INIT, "ClientInit", "ServerInit (the desktop's size and name)" },
};

void
QVNCClientGreetingTimeout(void *clientData)
{
   QELLock_Acquire();
   ClientLock();
   QVNCHandshakeStep step =
      vnc.decoder != nullptr ? QVNCDecode_GetHandshakeStep(vnc.decoder) : QVNC_HANDSHAKE_DONE;
   if ((uintptr_t)clientData == qvncGreetingSerial && vnc.socket != nullptr &&
       step != QVNC_HANDSHAKE_DONE) {
      int32_t ms = Config_GetLong(kGreetingLimitMs, "RemoteDisplay.rfbGreetingTimeoutMs");
      int seconds = (int)((ms + 999) / 1000);
      if (!vnc.greeted) {
         Log_Warning("QVNCClient: no RFB greeting from the server within %d ms\n", (int)ms);
         Msg_Append("@&!*@*@(msg.qel.vncClientNoGreeting)The server accepted the connection but "
                    "sent no RFB greeting within %d s.\n", seconds);
      } else {
         const QVNCClientStepText *t = &kStepTexts[0];
         for (const QVNCClientStepText &row : kStepTexts) {
            if (row.step == step) {
               t = &row;
            }
         }
         /*
          * Bytes in the second half of the limit: the server was still
          * sending (a slow link, a slow server), it did not fall silent.
          */
         uint64_t halfNs = (uint64_t)ms * 500000u;
         if (vnc.lastBytesNs >= vnc.greetingStartNs + halfNs) {
            Log_Warning("QVNCClient: the RFB handshake did not finish within %d ms: the server "
                        "was still sending, no %s yet\n",
                        (int)ms, t->owed);
            Msg_Append("@&!*@*@(msg.qel.vncClientHandshakeTooSlow)The RFB handshake did not "
                       "finish within %d s: the server was still sending, and its %s had not "
                       "yet arrived.\n",
                       seconds, t->owed);
         } else {
            Log_Warning("QVNCClient: the RFB handshake stopped within %d ms: no %s after %s\n",
                        (int)ms, t->owed, t->after);
            Msg_Append("@&!*@*@(msg.qel.vncClientHandshakeStalled)The server stopped answering "
                       "during the RFB handshake: after %s it sent no %s within %d s.\n",
                       t->after, t->owed, seconds);
         }
      }
      QVNCClientProtocolError(QVNC_INTERNAL_ERROR);
   }
   ClientUnlock();
   QELLock_Release();
}

/*
 * A host that never answers would keep the user waiting for the kernel's
 * own limit (over two minutes): after "RemoteDisplay.connectTimeoutMs"
 * with no connection (for a websocket: no upgraded one; for a console
 * proxy: no greeting) it ends as a socket error with a message that says
 * so.
 */
uintptr_t qvncConnectSerial;

void
QVNCClientConnectTimeout(void *clientData)
{
   int32_t ms = Config_GetLong(kConnectLimitMs, "RemoteDisplay.connectTimeoutMs");
   QELLock_Acquire();
   ClientLock();
   bool late = (uintptr_t)clientData == qvncConnectSerial && vnc.socket != nullptr &&
               vnc.connecting;
   if (late) {
      Log_Warning("QVNCClient: no answer to the connection within %d ms\n", (int)ms);
      QVNCClientSocketError(ASOCKERR_TIMEOUT, vnc.socket, nullptr);
   }
   ClientUnlock();
   QELLock_Release();
   /* Shown without our locks: the answer may take the user a while. */
   if (late) {
      Msg_Append("@&!*@*@(msg.qel.vncClientNoAnswer)The server did not answer the connection "
                 "within %d s.\n", (int)((ms + 999) / 1000));
      QVNCClientPostPending(nullptr);
   }
}

void
QVNCClientStartConnectTimer(void)
{
   int32_t ms = Config_GetLong(kConnectLimitMs, "RemoteDisplay.connectTimeoutMs");
   vnc.connecting = 1;
   qvncConnectSerial++;
   if (ms > 0) {
      Poll_AddCallback(POLL_CS_MAIN, 0x22, QVNCClientConnectTimeout, (void *)qvncConnectSerial,
                       PollEventRealTime, (uint32_t)ms * 1000u, nullptr);
   }
}

void
QVNCClientStartGreetingTimer(void)
{
   int32_t ms = Config_GetLong(kGreetingLimitMs, "RemoteDisplay.rfbGreetingTimeoutMs");
   vnc.greeted = 0;
   vnc.greetingStartNs = Hostinfo_SystemTimerNS();
   qvncGreetingSerial++;
   if (ms > 0) {
      Poll_AddCallback(POLL_CS_MAIN, 0x22, QVNCClientGreetingTimeout,
                       (void *)qvncGreetingSerial, PollEventRealTime, (uint32_t)ms * 1000u,
                       nullptr);
   }
}

void
QVNCClientCreateDecoder(void)
{
   if (vnc.socket == nullptr || AsyncSocket_GetState(vnc.socket) != AsyncSocketConnected) {
      Log_Info("VNC Client: socket is not connected!\n");
      return;
   }
   if (!vnc.adopted) {
      vnc.mouseCaps[0] = 1;
      vnc.mouseCaps[1] = 0;
      vnc.mouseCaps[2] = 0;
      vnc.mouseHints[0] = 1;
      vnc.mouseHints[1] = 0;
      QVNCClientPost(&vnc.mouseCapsOwner, QVNCClientUpdateMouseCaps);
   }
   const QELConfigBlock &c = qelGlobals.config;
   if (Hooks().setTypematicRates != nullptr) {
      Hooks().setTypematicRates((uint32_t)c.qel_RemoteDisplay_defaultTypematicDelayUS,
                                (uint32_t)c.qel_RemoteDisplay_defaultTypematicPeriodUS);
   }
   QVNCDecoderSettings settings;
   QVNCDecoderCallbacks callbacks;
   QVNCClientFillSettings(&settings);
   QVNCClientFillCallbacks(&callbacks);
   if (c.RemoteDisplay_skipDecode) {
      Log_Info("%s: skipDecode set, no updates will be displayed\n", "QVNCClientCreateDecoder");
      callbacks.damageRect = nullptr;
   }
   if (vnc.decoder != nullptr) {
      Log_Info("QVNCClient: %s: Freeing old decoder.\n", "QVNCClientCreateDecoder");
      QVNCClientDestroyDecoder();
   }
   vnc.decoder = QVNCDecode_Create(&settings, &callbacks);
   vnc.firstPictureAsked = 0;
   vnc.connecting = 0;
   QVNCClientStartGreetingTimer();
   QVNCResult r = QVNCDecode_Start(vnc.decoder, nullptr, vnc.password);
   if (r == QVNC_SUCCESS) {
      QVNCClientWipe(&vnc.password);
   } else {
      QVNCClientProtocolError(r);
   }
}

void
QVNCClientConnected(AsyncSocket *socket, void *)
{
   vnc.socket = socket;
   SocketToClient s = QVNCClientEnterFromSocket();
   int nodelay = qelGlobals.config.RemoteDisplay_nodelay ? 1 : 0;
   if (AsyncSocket_SetOption(socket, 6, 1, &nodelay, sizeof nodelay) != ASOCKERR_SUCCESS) {
      Log_Info("QVNCClient: failed to %sable TCP nodelay.\n", nodelay ? "en" : "dis");
   }
   QVNCClientCreateDecoder();
   uint8_t lowLatency = 1;
   if (vnc.socket != nullptr &&
       AsyncSocket_SetOption(vnc.socket, ASYNC_SOCKET_OPTS_LAYER_BASE,
                             ASYNC_SOCKET_OPT_SEND_LOW_LATENCY_MODE, &lowLatency,
                             sizeof lowLatency) != ASOCKERR_SUCCESS) {
      Log_Info("QVNCClient: failed to enable send low latency mode.\n");
   }
   QVNCClientLeaveToSocket(s);
}

/*
 * A connect while a connection exists replaces it (the UI switching
 * servers, a reconnect with a new hand-over record). The old socket is
 * closed first: that unregisters its receive, which still points into the
 * old decoder's buffer, and completes its queued sends against the old
 * decoder. Only then does the old decoder go, so nothing of the old
 * connection reaches the new one, and input waits for the new session.
 * Client lock held.
 */
void
QVNCClientEndPreviousConnection(void)
{
   if (vnc.socket == nullptr && vnc.decoder == nullptr) {
      return;
   }
   Log_Info("QVNCClient: Ending the previous connection before connecting.\n");
   vnc.connectionSerial++;
   QVNCClientReleaseServerKeys();
   QVNCClientDestroySocket();
   /* A console proxy's greeting was being received into this; the close cancelled that. */
   free(vnc.proxyGreeting);
   vnc.proxyGreeting = nullptr;
   QVNCClientDestroyDecoder();
   vnc.cursorPositionKnown = 0;   /* the next server's cursor is somewhere else */
   vnc.recvBuffer = nullptr;
   vnc.recvWanted = vnc.recvGot = vnc.recvRoom = 0;
}

/* Common prologue of the connect operations: locks taken, state primed. */
void
QVNCClientBeginConnect(QVNCClientConnectedFn connected, bool adopted, const char *password,
                       bool plainSocket)
{
   QELLock_Acquire();
   ClientLock();
   QVNCClientEndPreviousConnection();
   vnc.connectedCallback = connected;
   vnc.adopted = adopted ? 1 : 0;
   vnc.plainSocket = plainSocket;
   QVNCClientWipe(&vnc.password);
   vnc.password = password != nullptr ? strdup(password) : nullptr;
}

void
QVNCClientEndConnect(AsyncSocket *socket)
{
   vnc.socket = socket;
   __atomic_store_n(&vnc.protocolErrorCount, 0, __ATOMIC_RELEASE);
   AsyncSocket_SetErrorFn(socket, QVNCClientSocketError, nullptr);
   QVNCClientStartConnectTimer();
   ClientUnlock();
   QELLock_Release();
}

void
QVNCClientAbortConnect(void)
{
   ClientUnlock();
   QELLock_Release();
}

/* ---- console proxy ---- */

void QVNCClientProxyGreeting(void *buf, int len, AsyncSocket *socket, void *clientData);

void
QVNCClientProxyPathSent(void *, int, AsyncSocket *socket, void *)
{
   Log_Info("QVNCClient: console proxy handshake complete.\n");
   SocketToClient s = QVNCClientEnterFromSocket();
   QVNCClientWipe(&vnc.password);
   QVNCClientWipe(&vnc.proxyPath);
   QVNCClientLeaveToSocket(s);
   QVNCClientConnected(socket, nullptr);
}

void
QVNCClientProxyStart(AsyncSocket *socket, void *)
{
   vnc.socket = socket;
   vnc.proxyGreeting = static_cast<uint8_t *>(calloc(1, kProxyGreetingLength + 1));
   if (vnc.proxyGreeting == nullptr) {
      QVNCClientSocketError(ASOCKERR_GENERIC, socket, nullptr);
      return;
   }
   int err = AsyncSocket_Recv(socket, vnc.proxyGreeting, (int)kProxyGreetingLength,
                              QVNCClientProxyGreeting, nullptr);
   if (err != ASOCKERR_SUCCESS) {
      free(vnc.proxyGreeting);
      vnc.proxyGreeting = nullptr;
      QVNCClientSocketError(err, socket, nullptr);
   }
}

void
QVNCClientProxyGreeting(void *buf, int len, AsyncSocket *socket, void *)
{
   uint8_t *greeting = static_cast<uint8_t *>(buf);
   vnc.proxyGreeting = nullptr;
   if (memcmp(greeting, kProxyGreeting, kProxyGreetingLength) != 0) {
      greeting[len > 0 ? len : 0] = '\0';
      Log_Warning("QVNCClient: unexpected console proxy greeting \"%s\"\n", (char *)greeting);
      Log_Warning("QVNCClient: Authentication failed.\n");
      SocketToClient s = QVNCClientEnterFromSocket();
      QVNCClientProtocolError(QVNC_INTERNAL_ERROR);
      QVNCClientLeaveToSocket(s);
      free(greeting);
      return;
   }
   free(greeting);
   const char *path = vnc.proxyPath != nullptr ? vnc.proxyPath : "";
   int err = AsyncSocket_Send(socket, (void *)path, (int)strlen(path), QVNCClientProxyPathSent,
                              nullptr);
   if (err != ASOCKERR_SUCCESS) {
      Log_Warning("QVNCClient: could not send the console proxy path.\n");
      QVNCClientSocketError(err, socket, nullptr);
   }
}

}  // namespace

/* ---- public ---- */

/*
 * The drain of role common's input queue: a keyboard state becomes the
 * key events that differ from the last one sent, as scan codes; a pointer
 * state becomes one pointer event (desktop coordinates when absolute).
 */
namespace {

QELInputPrevious vncKeyPrevious;

void
QVNCClientKeySink(uint32_t usage, bool down)
{
   uint16_t scanCode = Keyboard_HIDUsageToScancode(usage);
   if (scanCode != 0) {
      QVNCClient_SendKeyEvent(scanCode, down);
   }
}

void
QVNCClientPointerSink(const QELMouseEvent *event, const QELInputPoint *desktop)
{
   QVNCPointerEvent p = {};
   p.absolute = event->absolute != 0 && desktop != nullptr;
   p.x = p.absolute ? desktop->x : event->x;
   p.y = p.absolute ? desktop->y : event->y;
   p.buttons = event->buttons;
   p.wheel = event->wheel;
   p.hWheel = event->hWheel;
   QVNCClient_SendPointerEvent(&p);
}

void
QVNCClientInputKey(QELInputState *state)
{
   QELInput_DiffKeyboard(&vncKeyPrevious.state, state, QVNCClientKeySink);
}

void
QVNCClientInputPointer(QELInputState *state)
{
   QELInput_PointerToEvent(nullptr, state, QVNCClientPointerSink, true);
}

} // namespace

bool
QVNCClient_PowerOn(void)
{
   Log_Info("QVNCClient: Powering on QVNCClient\n");
   QELGLLock_Acquire();
   QELLock_Acquire();
   ClientLock();
   for (uint32_t i = 0; i < QVNC_MAX_SCREENS; i++) {
      vnc.surfaceIds[i] = -1;
   }
   vnc.screenCount = 0;
   QVNCClientAudio_PowerOn(qelLocks.qvncClientLock);
   vnc.cursorDefined = 0;
   QVNCClientInitQueue();
   vnc.volume[0] = vnc.volume[1] = 1.0;
   Region_Init(&vnc.dirty);
   const QELConfigBlock &c = qelGlobals.config;
   Region_SetLimits(&vnc.dirty, (uint32_t)c.qel_vncClient_regionComplexityLimit,
                    (uint32_t)c.qel_vncClient_regionTileSize, nullptr);
   vnc.poweredOn = 1;
   vncReady = false;
   ClientUnlock();
   QELLock_Release();
   QELGLLock_Release();
   QELInputPrevious_Init(&vncKeyPrevious);
   static const QELRemoteInputSink inputSink = { QVNCClientInputKey, QVNCClientInputPointer };
   static const QELRoleClientOps ops = {
      .flushFrame = QVNCClient_FlushFrame,
      .endFrame = QVNCClient_EndFrame,
      .periodicTick = QVNCClient_PeriodicTick,
      .releaseSurfaces = QVNCClient_ReleaseSurfaces,
      .recreateSurfaces = QVNCClient_RecreateSurfaces,
      .sendGrab = QVNCClient_SendGrab,
      .sendUngrab = QVNCClient_SendUngrab,
      .requestLayout = QVNCClient_RequestMultimon,
      .adoptHostLocks = QVNCClient_AdoptHostLocks,
   };
   if (Hooks().attachRole != nullptr) {
      Hooks().attachRole(&ops, &inputSink, QVNCClient_SendSelection);
   }
   return true;
}

void
QVNCClient_SetHooks(const QVNCClientHooks *hooks)
{
   clientHooks.store(hooks, std::memory_order_release);
}

const QVNCClientHooks *
QVNCClient_GetHooks(void)
{
   return clientHooks.load(std::memory_order_acquire);
}

void
QVNCClient_PowerOff(void)
{
   if (Hooks().attachRole != nullptr) {
      Hooks().attachRole(nullptr, nullptr, nullptr);
   }
   QELInputPrevious_Destroy(&vncKeyPrevious);
   ClientLock();
   vnc.poweredOn = 0;
   Region_Uninit(&vnc.dirty);
   QVNCClientReleaseServerKeys();
   QVNCClientDestroySocket();
   QVNCClientDestroyDecoder();
   QVNCClientAudio_PowerOff();
   RasterCursor_Free(vnc.cursorShape);
   vnc.cursorShape = nullptr;
   QVNCClientDestroySurfaces();
   QVNCClientWipe(&vnc.password);
   QVNCClientWipe(&vnc.proxyPath);
   QVNCClientDropEvents();
   if (vnc.heldTimerArmed) {
      Poll_RemoveCallback(POLL_CS_MAIN, 0x22, QVNCClientHeldRequestTimeout, nullptr,
                          PollEventRealTime);
   }
   free(vnc.selectionData);
   VNCKeymap_Destroy(vnc.keymap);
   VNCKeymap_Destroy(vnc.fileKeymap);
   memset(&vnc, 0, sizeof vnc);
   for (uint32_t i = 0; i < QVNC_MAX_SCREENS; i++) {
      vnc.surfaceIds[i] = -1;
   }
   vncReady = false;
   ClientUnlock();
}

void
QVNCClient_DisableSchedulerAudio(void)
{
   if (vnc.decoder != nullptr) {
      QVNCDecode_DisableSchedulerAudio(vnc.decoder);
   }
}

void
QVNCClient_PeriodicTick(void)
{
   ClientLock();
   vnc.tickCount++;
   int32_t n = qelGlobals.config.RemoteDisplay_keepAlive;
   if (vnc.decoder != nullptr && n > 0 && vnc.tickCount % (uint64_t)n == 0) {
      QVNCDecode_PingTick(vnc.decoder);
   }
   ClientUnlock();
}

bool
QVNCClient_ConnectVNC(const char *host, unsigned int port, const char *password,
                      QVNCClientConnectedFn connected)
{
   if (host == nullptr) {
      return false;
   }
   QVNCClientBeginConnect(connected, false, password, true);
   AsyncSocketPollParams pp = QVNCClientPollParams();
   int error = 0;
   AsyncSocket *s = AsyncSocket_Connect(host, port, QVNCClientConnected, nullptr, 0, &pp, &error);
   if (s == nullptr) {
      Log_Info("%s: AsyncSocket_Connect failed, error %d: %s\n", "QVNCClient_ConnectVNC", error,
               AsyncSocket_ErrorText(error));
      QVNCClientReportError(error);
      QVNCClientAbortConnect();
      return false;
   }
   /* What was sent last (the releases at the session's end) goes out before the close. */
   AsyncSocket_SetCloseOptions(s, 2000, nullptr);
   QVNCClientEndConnect(s);
   return true;
}

/* The first sub-protocol names this product's RFB dialect. */
static const char *qvncSubProtocols[] = {"nelvor-rfb", "binary", nullptr};

bool
QVNCClient_ConnectWebSocket(const char *url, SSLVerifyParam *verifyParam, const char *proxy,
                            const char *password, QVNCClientConnectedFn connected,
                            const char *cookie)
{
   if (url == nullptr) {
      return false;
   }
   QVNCClientBeginConnect(connected, false, password, false);
   AsyncSocketPollParams pp = QVNCClientPollParams();
   int error = 0;
   AsyncSocket *s = AsyncSocket_ConnectWebSocket(url, verifyParam, proxy, cookie,
                                                 qvncSubProtocols, QVNCClientConnected, nullptr,
                                                 0, &pp, &error);
   if (s == nullptr) {
      QVNCClientReportError(error);
      Log_Info("QVNCClient: Failed to connect to socket, error %d: %s\n", error,
               AsyncSocket_ErrorText(error));
      QVNCClientAbortConnect();
      return false;
   }
   AsyncSocket_SetCloseOptions(s, 2000, nullptr);
   QVNCClientEndConnect(s);
   return true;
}

bool
QVNCClient_ConnectConsoleProxy(const char *url, SSLVerifyParam *verifyParam, const char *proxy,
                               const char *proxyPath, QVNCClientConnectedFn connected)
{
   if (url == nullptr || proxyPath == nullptr) {
      return false;
   }
   QVNCClientBeginConnect(connected, false, nullptr, false);
   QVNCClientWipe(&vnc.proxyPath);
   vnc.proxyPath = strdup(proxyPath);
   AsyncSocketPollParams pp = QVNCClientPollParams();
   int error = 0;
   AsyncSocket *s = AsyncSocket_ConnectWebSocket(url, verifyParam, proxy, nullptr, nullptr,
                                                 QVNCClientProxyStart, nullptr, 0, &pp, &error);
   if (s == nullptr) {
      QVNCClientReportError(error);
      Log_Info("%s: Failed to connect to socket, error %d: %s\n",
               "QVNCClient_ConnectConsoleProxy", error, AsyncSocket_ErrorText(error));
      QVNCClientWipe(&vnc.proxyPath);
      QVNCClientAbortConnect();
      return false;
   }
   AsyncSocket_SetCloseOptions(s, 2000, nullptr);
   QVNCClientEndConnect(s);
   return true;
}

bool
QVNCClient_ConnectAuthd(int fd, bool useTLS, SSLVerifyParam *verifyParam, const char *ticket,
                        QVNCClientConnectedFn connected)
{
   SSLSock ssl = SSL_New(fd, true);
   if (ssl == nullptr) {
      Log_Info("QVNCClient: failed to create new SSL socket for authd connection\n");
      return false;
   }
   ClientLock();
   QVNCClientEndPreviousConnection();
   if (useTLS && !SSL_ConnectAndVerify(ssl, verifyParam)) {
      QVNCClientAppendTLSFailure(verifyParam);
      QVNCClientPostPending("msg.qel.sslConnectFailed");
      Log_Info("QVNCClient: SSL connect failed on SSL socket\n");
      SSL_Shutdown(ssl);
      ClientUnlock();
      return false;
   }
   if (ticket != nullptr && ticket[0] != '\0') {
      SSL_Write(ssl, ticket, (int)strlen(ticket));
   }
   vnc.connectedCallback = connected;
   vnc.adopted = 1;
   vnc.plainSocket = !SSL_IsEncrypted(ssl);
   QVNCClientWipe(&vnc.password);
   AsyncSocketPollParams pp = QVNCClientPollParams();
   int error = 0;
   SocketLock();
   AsyncSocket *s = AsyncSocket_AttachSSLSocket(ssl, &pp, &error);
   SocketUnlock();
   if (s == nullptr) {
      QVNCClientReportError(error);
      Log_Info("QVNCClient: AsyncSocket attach failed, error %d: %s\n", error,
               AsyncSocket_ErrorText(error));
      SSL_Shutdown(ssl);
      ClientUnlock();
      return false;
   }
   vnc.socket = s;
   __atomic_store_n(&vnc.protocolErrorCount, 0, __ATOMIC_RELEASE);
   /*
    * The handed-over TCP connection takes "RemoteDisplay.nodelay" like the
    * client's own connections: with Nagle on, the update request that
    * follows SetEncodings waited for the server's delayed ACK (about 40 ms
    * before the first frame). A Unix-domain socket has nothing to set.
    */
   int domain = 0;
   socklen_t domainLen = sizeof domain;
   if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &domainLen) == 0 &&
       (domain == AF_INET || domain == AF_INET6)) {
      int nodelay = qelGlobals.config.RemoteDisplay_nodelay ? 1 : 0;
      if (AsyncSocket_SetOption(s, 6, 1, &nodelay, sizeof nodelay) != ASOCKERR_SUCCESS) {
         Log_Info("QVNCClient: failed to %sable TCP nodelay.\n", nodelay ? "en" : "dis");
      }
   }
   AsyncSocket_SetErrorFn(s, QVNCClientSocketError, nullptr);
   QVNCClientCreateDecoder();
   ClientUnlock();
   return true;
}

bool
QVNCClient_ConnectAsyncSocket(AsyncSocket *socket, bool adopted, const char *password,
                              QVNCClientConnectedFn connected)
{
   if (socket == nullptr) {
      return false;
   }
   if (AsyncSocket_GetState(socket) != AsyncSocketConnected) {
      Log_Info("%s: socket is not in connected state\n", "QVNCClient_ConnectAsyncSocket");
      return false;
   }
   /* A socket made elsewhere may carry TLS or a websocket layer: taken as not plain. */
   QVNCClientBeginConnect(connected, adopted, password, false);
   AsyncSocket_SetCloseOptions(socket, 2000, nullptr);
   QVNCClientEndConnect(socket);
   SocketLock();
   QVNCClientConnected(socket, nullptr);
   SocketUnlock();
   return true;
}

void
QVNCClient_SendKeyEvent(uint16_t scanCode, bool down)
{
   QVNCClientEvent e = {};
   e.type = QVNC_EVENT_KEY;
   e.u.key.scanCode = scanCode;
   e.u.key.down = down ? 1 : 0;
   ClientLock();
   QVNCClientDispatch(&e);
   ClientUnlock();
}

void
QVNCClient_SendPointerEvent(const QVNCPointerEvent *p)
{
   QVNCClientEvent e = {};
   e.type = QVNC_EVENT_POINTER;
   e.u.pointer.absolute = p->absolute ? 1 : 0;
   e.u.pointer.x = p->x;
   e.u.pointer.y = p->y;
   e.u.pointer.buttons = p->buttons & 0xffff;
   e.u.pointer.wheel = p->wheel;
   e.u.pointer.hWheel = p->hWheel;
   ClientLock();
   QVNCClientDispatch(&e);
   if (p->absolute) {
      vnc.cursorX = p->x;
      vnc.cursorY = p->y;
      vnc.cursorPositionKnown = 1;
      QVNCClientPost(&vnc.cursorOwner, QVNCClientUpdateCursor);
   }
   ClientUnlock();
}

void
QVNCClient_SendGrab(int32_t x, int32_t y)
{
   QVNCClientEvent e = {};
   e.type = QVNC_EVENT_GRAB;
   e.u.grab.x = x;
   e.u.grab.y = y;
   ClientLock();
   QVNCClientDispatch(&e);
   ClientUnlock();
}

void
QVNCClient_AdoptHostLocks(uint32_t hostLEDs)
{
   static_assert(QVNC_LED_SCROLL == QEL_KBD_LED_SCROLL && QVNC_LED_NUM == QEL_KBD_LED_NUM &&
                    QVNC_LED_CAPS == QEL_KBD_LED_CAPS,
                 "the decoder's lights are the input path's");
   uint32_t group = 0, groups = 0;
   XKeymap_HostGroups(&group, &groups);
   pendingHostLocks.store(kHostLocksPending | (uint64_t)(hostLEDs & 0xff) |
                             ((uint64_t)(group & 0xff) << 8) | ((uint64_t)(groups & 0xff) << 16),
                          std::memory_order_release);
}

void
QVNCClient_SendUngrab(void)
{
   QVNCClientEvent e = {};
   e.type = QVNC_EVENT_UNGRAB;
   ClientLock();
   QVNCClientDispatch(&e);
   ClientUnlock();
}

void
QVNCClient_SendSelection(const char *text, uint32_t length)
{
   if (length == 0) {
      QEL_Log(2, "QVNCClient: selection empty, nothing to send\n");
      return;
   }
   QVNCClientEvent e = {};
   e.type = QVNC_EVENT_SELECTION;
   e.u.selection.text = (uint8_t *)text;
   e.u.selection.length = length;
   ClientLock();
   QVNCClientDispatch(&e);
   ClientUnlock();
}

void
QVNCClient_RequestMultimon(uint16_t count, const Rect *rects)
{
   QVNCClientEvent e = {};
   e.type = QVNC_EVENT_MULTIMON;
   e.u.multimon.rects = const_cast<Rect *>(rects);
   e.u.multimon.count = count;
   ClientLock();
   QVNCClientDispatch(&e);
   ClientUnlock();
}

/*
 * Copies the damage into the screens while the framebuffer is whole, and
 * with keep holds it whole until QVNCClient_EndFrame. False when the
 * screens show the framebuffer itself and an update is still drawing it:
 * nothing may show or save them until the update ends, which asks for a
 * frame. The damage waits for that frame.
 */
bool
QVNCClientFlush(bool keep)
{
   QELLock_Acquire();
   ClientLock();
   PixelStore *store =
      vnc.decoder != nullptr ? QVNCDecode_GetFramebufferStore(vnc.decoder) : nullptr;
   bool held = store != nullptr && PixelStore_TryBeginRead(store);
   bool readable = true;
   if (store != nullptr && !held) {
      vnc.frameWaits = 1;
      for (uint32_t i = 0; i < vnc.screenCount && readable; i++) {
         readable =
            vnc.surfaceIds[i] == -1 || !QVNCClientSurfaceIsFramebuffer((uint32_t)vnc.surfaceIds[i]);
      }
   } else if (!vnc.modeChangePending && vnc.damagePending) {
      if (vnc.fbPixels != nullptr) {
         for (uint32_t i = 0; i < vnc.dirty.count; i++) {
            QVNCClientCopyRect(&vnc.dirty.rects[i]);
         }
      }
      Region_Uninit(&vnc.dirty);
      const QELConfigBlock &c = qelGlobals.config;
      Region_Init(&vnc.dirty);
      Region_SetLimits(&vnc.dirty, (uint32_t)c.qel_vncClient_regionComplexityLimit,
                       (uint32_t)c.qel_vncClient_regionTileSize, nullptr);
      vnc.damagePending = 0;
   }
   if (keep) {
      vnc.lastFrameFlushNs = QVNCClientNowNs();
   }
   if (held && keep && vnc.frameHold == nullptr) {
      PixelStore_Retain(store);
      vnc.frameHold = store;
      /* The next update may come now: it waits for this frame's read before it draws. */
      QVNCClientSendHeldRequest();
   } else if (held) {
      PixelStore_EndRead(store);
   }
   ClientUnlock();
   QELLock_Release();
   return readable;
}

bool
QVNCClient_FlushDamage(void)
{
   return QVNCClientFlush(false);
}

bool
QVNCClient_FlushFrame(void)
{
   return QVNCClientFlush(true);
}

void
QVNCClient_EndFrame(void)
{
   PixelStore *store = vnc.frameHold;
   vnc.frameHold = nullptr;
   if (store != nullptr) {
      PixelStore_EndRead(store);
      PixelStore_Release(store);
   }
}

void
QVNCClient_ReleaseSurfaces(void)
{
   ClientLock();
   if (vnc.poweredOn) {
      QVNCClientDestroySurfaces();
   }
   ClientUnlock();
}

void
QVNCClient_RecreateSurfaces(void)
{
   QELLock_Acquire();
   ClientLock();
   /* With a mode change pending the SWB screens are the old ones: the rebuild does this. */
   if (vnc.poweredOn && vnc.fbPixels != nullptr && !vnc.modeChangePending) {
      QVNCClientCreateSurfaces(false);
      Rect all = {-1073741824, -1073741824, 1073741823, 1073741823};
      QVNCClientCopyRect(&all);
   }
   ClientUnlock();
   QELLock_Release();
}

void
QVNCClient_GetInfo(QVNCClientInfo *info)
{
   ClientLock();
   memset(info, 0, sizeof *info);
   info->connected = vnc.socket != nullptr;
   info->haveDecoder = vnc.decoder != nullptr;
   info->haveFramebuffer = vnc.fbPixels != nullptr;
   info->modeChangePending = vnc.modeChangePending != 0;
   info->eventCount = vnc.eventCount;
   info->eventBytes = vnc.eventBytes;
   info->connectionError = vnc.connectionError;
   info->updateCount = vnc.updateCount;
   info->protocolErrorCount = vnc.protocolErrorCount;
   info->socketErrorCount = vnc.socketErrorCount;
   info->screenCount = vnc.screenCount;
   memcpy(info->screens, vnc.screens, sizeof info->screens);
   memcpy(info->surfaceIds, vnc.surfaceIds, sizeof info->surfaceIds);
   info->mode = vnc.mode;
   info->cursorX = vnc.cursorX;
   info->cursorY = vnc.cursorY;
   info->cursorDefined = vnc.cursorDefined != 0;
   memcpy(info->mouseCaps, vnc.mouseCaps, 3);
   memcpy(info->mouseHints, vnc.mouseHints, 2);
   info->tickCount = vnc.tickCount;
   info->screenIsFramebuffer =
      vnc.surfaceIds[0] != -1 && QVNCClientSurfaceIsFramebuffer((uint32_t)vnc.surfaceIds[0]);
   PixelStore *store = vnc.decoder != nullptr ? QVNCDecode_GetFramebufferStore(vnc.decoder)
                                              : nullptr;
   info->framebufferShmId = store != nullptr ? PixelStore_ShmId(store) : -1;
   info->requestHeld = vnc.requestHeld != 0;
   ClientUnlock();
}

bool
QVNCClient_EnableDecoderStats(void)
{
   ClientLock();
   bool ok = vnc.decoder != nullptr && QVNCDecode_EnableStats(vnc.decoder) == QVNC_SUCCESS;
   ClientUnlock();
   return ok;
}

bool
QVNCClient_GetDecoderStats(uint32_t row, uint32_t *count, uint64_t *pixels)
{
   ClientLock();
   bool ok = vnc.decoder != nullptr && QVNCDecode_GetStats(vnc.decoder, row, count, pixels);
   ClientUnlock();
   return ok;
}
