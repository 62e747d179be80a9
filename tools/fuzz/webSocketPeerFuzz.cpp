/*
 * The websocket kind's parsers of peer bytes that only run on a live
 * socket, fed through real sockets and the default poll loop:
 *    byte 0 % 3 == 0   the server's request head (and what follows it): a
 *                      socketpair end upgraded with AsyncSocket_UpgradeToWebSocket
 *               == 1   the CONNECT proxy's answer (and the upgrade answer
 *                      behind it): a client on a socketpair end through a proxy
 *               == 2   the ClientHello peek of a TLS listener with an ALPN
 *                      hand-off, over TCP on 127.0.0.1
 *    byte 1            bit 7 set: the bytes go out in pieces of
 *                      (byte & 0x7F) + 1, with a loop step between pieces
 *                      bit 0: the server's upgrade hook adds a header
 *    rest              the peer's bytes; then the peer shuts its sending side
 * A run ends when the socket under test has closed its end. Nothing here
 * may crash or hang, whatever the peer sends. A failure of the harness's
 * own set-up (no socket, no free port) is no fault of the code under
 * test: the input is skipped with a line that says why, so that an abort
 * always means a fault.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "asyncsocket.h"
#include "fuzzSupport.h"
#include "mxuser.h"
#include "poll.h"
#include "pollDefault.h"
#include "ssl.h"

namespace {

struct Owner {
   AsyncSocket *sock = nullptr;
   bool connected = false;
   bool failed = false;
   uint8_t buf[4096];
};

volatile uint8_t sink;

/* Says why an input did not run. */
void
SetUpFailed(const char *what, int err)
{
   fprintf(stderr, "webSocketPeerFuzz: input skipped: %s failed: %s\n", what, strerror(err));
}

void
Touch(const void *p, size_t n)
{
   const uint8_t *b = static_cast<const uint8_t *>(p);
   uint8_t x = 0;
   for (size_t i = 0; i < n; i++) {
      x ^= b[i];
   }
   sink = x;
}

/* As an owner does: an error ends the socket. */
void
OwnerError(int, AsyncSocket *s, void *cd)
{
   static_cast<Owner *>(cd)->failed = true;
   if (AsyncSocket_GetState(s) != AsyncSocketClosed) {
      AsyncSocket_Close(s);
   }
}

void
OwnerRecv(void *buf, int len, AsyncSocket *s, void *cd)
{
   Owner *o = static_cast<Owner *>(cd);
   Touch(buf, (size_t)len);
   if (!o->failed && AsyncSocket_GetState(s) == AsyncSocketConnected) {
      AsyncSocket_RecvPartial(s, o->buf, sizeof o->buf, OwnerRecv, o);
   }
}

void
OwnerConnected(AsyncSocket *s, void *cd)
{
   Owner *o = static_cast<Owner *>(cd);
   o->connected = true;
   AsyncSocket_SetErrorFn(s, OwnerError, o);
   AsyncSocket_RecvPartial(s, o->buf, sizeof o->buf, OwnerRecv, o);
}

bool addHeader;

int
Upgrade(AsyncSocket *, void *, const char *request, char **extra)
{
   Touch(request, strlen(request));
   if (addHeader) {
      *extra = strdup("X-Fuzz: yes\r\n");
   }
   return 0;
}

int
HandOff(AsyncSocket *, void *, const void *record, int len, int offset)
{
   if (offset <= 0 || offset > len) {
      nvlfuzz::Fail("hand-off offset outside the record");
   }
   Touch(record, (size_t)len);
   return len % 2;   /* take some over, refuse others */
}

AsyncSocketPollParams *
Params()
{
   static AsyncSocketPollParams params = [] {
      signal(SIGPIPE, SIG_IGN);
      SSL_Init(nullptr, "/usr/lib/nelvor", "libdir");
      PollDefaultOptions opts = {true, nullptr, nullptr};
      PollDefault_Init(&opts);
      AsyncSocketPollParams p = {0, MXUser_CreateRecLock("fuzzLock", 0xf0002000),
                                 POLL_CS_MAIN, nullptr};
      return p;
   }();
   return &params;
}

/* True once the other end has closed (or reset) its side. */
bool
PeerClosed(int fd)
{
   char b[4096];
   for (;;) {
      ssize_t n = recv(fd, b, sizeof b, MSG_DONTWAIT);
      if (n > 0) {
         continue;
      }
      return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
   }
}

void
Feed(int fd, const uint8_t *data, size_t size, size_t piece)
{
   size_t off = 0;
   while (off < size) {
      size_t n = piece > 0 && piece < size - off ? piece : size - off;
      ssize_t w = send(fd, data + off, n, MSG_NOSIGNAL);
      if (w <= 0) {
         break;
      }
      off += (size_t)w;
      if (piece > 0) {
         Poll_RunLoop(false, nullptr, 0, 0);
      }
   }
   shutdown(fd, SHUT_WR);
}

/* Runs the loop until the peer sees its end closed; bounded. */
void
RunUntilClosed(int peer)
{
   for (int step = 0; step < 400 && !PeerClosed(peer); step++) {
      Poll_RunLoop(false, nullptr, 0, 5000);
   }
}

void
Finish(AsyncSocket *s)
{
   if (s != nullptr) {
      if (AsyncSocket_GetState(s) != AsyncSocketClosed) {
         AsyncSocket_Close(s);
      }
      AsyncSocket_Release(s);
   }
   for (int i = 0; i < 3; i++) {
      Poll_RunLoop(false, nullptr, 0, 0);
   }
}

void
ServerHead(const uint8_t *data, size_t size, size_t piece)
{
   int sp[2];
   if (socketpair(AF_UNIX, SOCK_STREAM, 0, sp) != 0) {
      SetUpFailed("socketpair", errno);
      return;
   }
   int err = 0;
   AsyncSocket *t = AsyncSocket_AttachToFd(sp[0], Params(), &err);
   if (t == nullptr) {
      nvlfuzz::Fail("a fresh socketpair end could not be attached");
   }
   static const char *protocols[] = {"binary", "base64", nullptr};
   Owner o;
   AsyncSocket *ws = AsyncSocket_UpgradeToWebSocket(t, protocols, OwnerConnected, &o, false,
                                                    nullptr, Upgrade, &err);
   if (ws != nullptr) {
      AsyncSocket_AddRef(ws);
      AsyncSocket_SetErrorFn(ws, OwnerError, &o);
   }
   Feed(sp[1], data, size, piece);
   RunUntilClosed(sp[1]);
   Finish(ws);
   close(sp[1]);
}

void
ProxyAnswer(const uint8_t *data, size_t size, size_t piece)
{
   int sp[2];
   if (socketpair(AF_UNIX, SOCK_STREAM, 0, sp) != 0) {
      SetUpFailed("socketpair", errno);
      return;
   }
   Owner o;
   int err = 0;
   AsyncSocketConnectURLParams p = {};
   p.url = "ws://example.test:80/path";
   p.fd = sp[0];
   p.proxy = (piece & 1) ? "user:secret@127.0.0.1:3128" : "127.0.0.1:3128";
   p.connectFn = OwnerConnected;
   p.clientData = &o;
   p.pollParams = Params();
   p.outError = &err;
   AsyncSocket *ws = AsyncSocket_ConnectURL(&p);
   if (ws != nullptr) {
      AsyncSocket_AddRef(ws);
      AsyncSocket_SetErrorFn(ws, OwnerError, &o);
   } else {
      close(sp[0]);
   }
   Feed(sp[1], data, size, piece);
   RunUntilClosed(sp[1]);
   Finish(ws);
   close(sp[1]);
}

/* The TLS listener under test, on 127.0.0.1; its port, or 0 when it could not be made. */
int
ListenerPort()
{
   static int port = [] {
      SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
      AsyncSocket *l = AsyncSocket_PrepareListenWebSocket(true, nullptr, OwnerConnected,
                                                          nullptr, Params(), ctx, nullptr,
                                                          HandOff, "\x08" "abc");
      int err = 0;
      if (l == nullptr || !AsyncSocket_ListenPreparedWebSocket(l, "127.0.0.1", 0, &err)) {
         fprintf(stderr, "webSocketPeerFuzz: no TLS listener on 127.0.0.1 (error %d): "
                         "ClientHello inputs are skipped\n", err);
         return 0;
      }
      return AsyncSocket_GetPort(l);
   }();
   return port;
}

/*
 * A connection to the listener. The peer half-closes first, so each
 * connection leaves a TIME_WAIT behind on its own side whatever the close
 * does: from one source address a long run would use up the ephemeral
 * ports towards the listener within the minute a TIME_WAIT lasts, and
 * connect fails (EADDRNOTAVAIL). Each connection comes from the next
 * address of 127.0.0.0/8, its port chosen at connect time, so the
 * TIME_WAITs spread over many addresses. -1 when the set-up failed.
 */
int
ConnectToListener(int port)
{
   /* Each of libFuzzer's child processes starts elsewhere in the range. */
   static uint32_t next = (uint32_t)getpid() * 7919u;
   int fd = socket(AF_INET, SOCK_STREAM, 0);
   if (fd < 0) {
      SetUpFailed("socket", errno);
      return -1;
   }
   int one = 1;
   struct sockaddr_in from = {};
   from.sin_family = AF_INET;
   /* 127.0.1.0 to 127.255.255.255: past 127.0.0.x, which tests bind by name. */
   from.sin_addr.s_addr = htonl(0x7F000100u + next++ % 0x00FFFF00u);
   if (setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one) != 0 ||
       bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0) {
      int err = errno;
      close(fd);
      SetUpFailed("bind", err);
      return -1;
   }
   struct sockaddr_in a = {};
   a.sin_family = AF_INET;
   a.sin_port = htons((uint16_t)port);
   a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   int err = 0;
   if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      err = errno;
      if (err == EINTR) {
         /* libFuzzer's timer: the connection goes on; wait for its outcome. */
         struct pollfd p = {fd, POLLOUT, 0};
         socklen_t len = sizeof err;
         while (poll(&p, 1, -1) < 0 && errno == EINTR) {
         }
         if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
            err = errno;
         }
      }
   }
   if (err != 0) {
      close(fd);
      SetUpFailed("connect", err);
      return -1;
   }
   return fd;
}

void
ClientHelloPeek(const uint8_t *data, size_t size, size_t piece)
{
   int port = ListenerPort();
   if (port == 0) {
      return;
   }
   int fd = ConnectToListener(port);
   if (fd < 0) {
      return;
   }
   Feed(fd, data, size, piece);
   RunUntilClosed(fd);
   close(fd);
   for (int i = 0; i < 3; i++) {
      Poll_RunLoop(false, nullptr, 0, 0);
   }
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 2) {
      return 0;
   }
   uint8_t mode = data[0] % 3;
   size_t piece = (data[1] & 0x80) ? (size_t)(data[1] & 0x7F) + 1 : 0;
   addHeader = data[1] & 1;
   data += 2;
   size -= 2;
   switch (mode) {
   case 0:
      ServerHead(data, size, piece);
      break;
   case 1:
      ProxyAnswer(data, size, piece);
      break;
   default:
      ClientHelloPeek(data, size, piece);
      break;
   }
   return 0;
}
