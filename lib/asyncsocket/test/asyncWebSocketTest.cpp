/*
 * asyncWebSocketTest.cpp --
 *
 *    The websocket kind against real peers on 127.0.0.1: websockify in
 *    front of an echo peer (ws and wss), raw peers of the test's own that
 *    read and write the exact bytes of upgrades and frames, a small CONNECT
 *    proxy, our own server serving our own client, openssl s_client
 *    offering ALPN names to a listener with an ALPN hand-off, and a relay
 *    that spreads our client's ClientHello over two TLS records.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "asyncSocketBase.h"
#include "asyncsocket.h"
#include "logLines.h"
#include "mxuser.h"
#include "peerFrame.h"
#include "poll.h"
#include "pollDefault.h"
#include "rfbScriptServer.h"
#include "runUntil.h"
#include "ssl.h"
#include "sslVerify.h"
#include "tcpPeer.h"
#include "testSupport.h"
#include "tlsPeers.h"

namespace {

using nvltest::TempDir;

/* ---- plain-socket helpers for the peers (their own threads) ---- */

bool
SendAll(int fd, const std::string &s)
{
   // The kernel may take only part of a buffer, so the loop sends the remainder until nothing is
   // left. MSG_NOSIGNAL turns a hang-up by the other side into an error return instead of SIGPIPE.
   // An empty string returns true without a call to send.
   size_t off = 0;
   while (off < s.size()) {
      ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) {
         return false;
      }
      off += (size_t)n;
   }
   return true;
}

/* Reads until the text holds `until` or n bytes arrived; "" on timeout/EOF first. */
std::string
ReadUntil(int fd, const std::string &until, size_t n = (size_t)-1, int ms = 5000)
{
   std::string got;
   // One deadline covers the whole call. A peer that trickles single bytes therefore cannot
   // stretch the wait, because each round waits only for the time still left.
   auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
   while ((until.empty() || got.find(until) == std::string::npos) && got.size() < n) {
      struct pollfd p = {fd, POLLIN, 0};
      int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                    end - std::chrono::steady_clock::now()).count();
      if (left <= 0 || poll(&p, 1, left) <= 0) {
         break;
      }
      char buf[65536];
      // With a byte count given, the read never asks for more than is still wanted, so bytes
      // behind the n-th stay in the kernel for the next call. Tests that read one frame after
      // another depend on this. Without a count, a read may also take in bytes that lie behind the
      // `until` text.
      size_t want = n == (size_t)-1 ? sizeof buf : std::min(sizeof buf, n - got.size());
      ssize_t r = recv(fd, buf, want, 0);
      if (r <= 0) {
         break;
      }
      got.append(buf, (size_t)r);
   }
   // Whatever arrived is returned, also after a timeout, an error or a hang-up. A caller therefore
   // has to look at the size or the content to tell a complete read from a short one.
   return got;
}

// Computes the Sec-WebSocket-Accept value as RFC 6455 defines it: the key text with the protocol's
// fixed GUID appended, hashed with SHA-1, then base64. The 20 hash bytes become 28 characters,
// which fit the 64-byte buffer together with the NUL that EVP_EncodeBlock adds.
std::string
AcceptFor(const std::string &key)
{
   std::string in = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
   unsigned char d[SHA_DIGEST_LENGTH];
   SHA1(reinterpret_cast<const unsigned char *>(in.data()), in.size(), d);
   unsigned char out[64];
   int n = EVP_EncodeBlock(out, d, sizeof d);
   return std::string(reinterpret_cast<char *>(out), (size_t)n);
}

// Finds the first "name: " with the exact spelling and returns the text up to the line end, or ""
// when there is no such header. If no CRLF follows, find yields npos and substr clamps the huge
// count, so the value runs to the end of the text.
std::string
HeaderValue(const std::string &text, const std::string &name)
{
   size_t p = text.find(name + ": ");
   if (p == std::string::npos) {
      return "";
   }
   p += name.size() + 2;
   return text.substr(p, text.find("\r\n", p) - p);
}

/* A frame as a peer writes it; masked with the key when given. */
std::string
Frame(uint8_t b0, const std::string &payload, const uint8_t *key = nullptr)
{
   // b0 is the first byte on the wire, the final-fragment bit 0x80 plus the opcode. The tests use
   // 0x82 for a whole binary message, 0x02, 0x00 and 0x80 for the first, middle and last
   // fragments, 0x81 for text, 0x88 for close, 0x89 for ping and 0x8a for pong.
   return nvltest::PeerFrame(b0, payload, key);
}

// Builds payloads whose content depends on position and seed, so a lost, repeated or swapped piece
// shows up in a comparison. With seed 3 the bytes start 3, 34, 65. The sequence repeats after 256
// bytes, and seeds that differ by a multiple of 256 give the same data.
std::string
Pattern(size_t n, int seed)
{
   std::string s(n, '\0');
   for (size_t i = 0; i < n; i++) {
      s[i] = (char)((i * 31 + (size_t)seed) & 0xff);
   }
   return s;
}

/* Writes s a few bytes at a time, so the reader gets it over several reads. */
bool
SendInPieces(int fd, const std::string &s, size_t piece)
{
   // The piece size must not be 0, because the offset would then never advance; callers with an
   // optional piece size test for that first. The pause after each piece gives the reader time to
   // take it before the next one arrives.
   for (size_t off = 0; off < s.size(); off += piece) {
      if (!SendAll(fd, s.substr(off, piece))) {
         return false;
      }
      usleep(1000);
   }
   return true;
}

/* Answers an upgrade request read from fd with a 101 (plus extra bytes). */
std::string
Answer101(int fd, const std::string &extra = "", size_t piece = 0)
{
   // The accept value has to be derived from the key in this very request, so the head is read
   // completely before the answer is built. The request is returned for the caller to examine. The
   // protocol in the answer is fixed to "binary", whatever the client offered.
   std::string req = ReadUntil(fd, "\r\n\r\n");
   std::string resp = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                      "Connection: Upgrade\r\nSec-WebSocket-Protocol: binary\r\n"
                      "Sec-WebSocket-Accept: " +
                      AcceptFor(HeaderValue(req, "Sec-WebSocket-Key")) + "\r\n\r\n" + extra;
   // With piece 0, head and extra go out as one buffer. That is how tests place frame bytes
   // directly behind the blank line of the 101.
   if (piece != 0) {
      SendInPieces(fd, resp, piece);
   } else {
      SendAll(fd, resp);
   }
   return req;
}

/* Echo peer: returns what it read. */
void
Echo(int fd)
{
   // Runs until the other side hangs up or a write fails. It returns the bytes of each read
   // without regard to message limits, so tests compare the concatenated stream and not single
   // messages.
   char buf[65536];
   for (;;) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0 || !SendAll(fd, std::string(buf, (size_t)n))) {
         return;
      }
   }
}

/* ---- the owner side ---- */

struct Owner {
   AsyncSocket *sock = nullptr;
   bool connected = false;
   // Error codes in the order they were reported. Tests look at the first entry, and where a
   // single report matters, at the size too.
   std::vector<int> errors;
   std::string received;
   std::vector<char> buf = std::vector<char>(70000);
   // When false, the socket stays open after an error, so that a test can still ask for its close
   // status or call the close functions itself.
   bool closeOnError = true;
};

// Only collects. The receive armed in OwnerConnected is not armed again here; the tests expect it
// to keep delivering into the same buffer, which is why the bytes are copied out at once.
void
OwnerRecv(void *buf, int len, AsyncSocket *, void *cd)
{
   static_cast<Owner *>(cd)->received.append(static_cast<char *>(buf), (size_t)len);
}

// Records the code before closing, so the report is kept even when the close follows immediately.
// The state check avoids closing a socket that is already closed.
void
OwnerError(int err, AsyncSocket *s, void *cd)
{
   Owner *o = static_cast<Owner *>(cd);
   o->errors.push_back(err);
   if (o->closeOnError && AsyncSocket_GetState(s) != AsyncSocketClosed) {
      AsyncSocket_Close(s);
   }
}

// Arms the receive inside the connect callback. Frames that arrived in the same read as the 101
// are thus delivered to an owner that is already listening for them.
void
OwnerConnected(AsyncSocket *s, void *cd)
{
   Owner *o = static_cast<Owner *>(cd);
   o->connected = true;
   o->sock = s;
   AsyncSocket_SetErrorFn(s, OwnerError, o);
   EXPECT_EQ(AsyncSocket_RecvPartial(s, o->buf.data(), (int)o->buf.size(), OwnerRecv, o), 0);
}

// Shared by all tests and never reset automatically. A test that waits for a certain count sets it
// to 0 before its first send. FreeSent runs from the poll loop, on the same thread as the test
// body, so a plain int is enough.
int sentCount = 0;   /* completed sends */

void
FreeSent(void *buf, int, AsyncSocket *, void *)
{
   sentCount++;
   free(buf);
}

// The buffer has to outlive this call because a send may complete later, so the data goes into a
// heap copy that FreeSent releases. When the send is refused with a nonzero result, ownership
// stays here and the copy is freed at once.
int
SendCopy(AsyncSocket *s, const std::string &data)
{
   void *copy = malloc(data.size());
   memcpy(copy, data.data(), data.size());
   int r = AsyncSocket_Send(s, copy, (int)data.size(), FreeSent, nullptr);
   if (r != 0) {
      free(copy);
   }
   return r;
}

// Fixture that gives each test its own poll loop, lock, log capture and temporary directory. Test
// bodies run the loop on the main thread, while the peers use blocking sockets on threads of their
// own. A test must therefore keep the loop running while a peer still needs an action from our
// side.
class WebSocketTest : public ::testing::Test {
protected:
   static void SetUpTestSuite()
   {
      // Ignored for the whole process, so that a write to a peer that has hung up comes back as an
      // error instead of ending the test program.
      signal(SIGPIPE, SIG_IGN);
      home = new TempDir();
      // From here on, code that looks up HOME finds a fresh temporary directory and not the one of
      // the user who runs the tests. It is set before SSL_Init so that the initialisation sees it
      // too.
      setenv("HOME", home->Path().c_str(), 1);
      SSL_Init(nullptr, "/usr/lib/nelvor", "libdir");
   }
   void SetUp() override
   {
      // A proxy setting inherited from the environment would reroute the connections of the tests.
      // Clearing it before each test also cleans up after a proxy test that stopped between
      // setting and unsetting the variable.
      unsetenv("NELVOR_HTTPSPROXY");
      log = nvltest::LogLines::Install();
      PollDefaultOptions opts = {true, nullptr, nullptr};
      PollDefault_Init(&opts);
      lock = MXUser_CreateRecLock("wsTestLock", 0xf0002000);
      // These parameters are handed to every listener and client, so all their callbacks share one
      // lock and one poll class.
      params = {0, lock, POLL_CS_MAIN, nullptr};
   }
   void TearDown() override
   {
      // The loop goes first, because the callbacks registered with it refer to the lock that is
      // destroyed next.
      Poll_Shutdown();
      MXUser_DestroyRecLock(lock);
   }
   bool RunUntil(const std::function<bool()> &pred, int ms = 8000)
   {
      return nvltest::RunPollUntil(pred, ms);
   }
   /* Runs the loop a little so that pending work settles. */
   void Settle(int ms = 100)
   {
      // The predicate never holds, so the loop runs for the full time. Use it to show that
      // something does not happen, or to let closes work their way through.
      RunUntil([] { return false; }, ms);
   }
   // A null result means the connection was refused at once, with the reason in *err. Later
   // failures come through OwnerError instead. err is optional, and so are vp, proxy and
   // protocols; a null protocols list makes the client offer "binary".
   AsyncSocket *Connect(const std::string &url, Owner *o, SSLVerifyParam *vp = nullptr,
                        const char *proxy = nullptr, int *err = nullptr,
                        const char **protocols = nullptr)
   {
      int e = 0;
      AsyncSocket *s = AsyncSocket_ConnectWebSocket(url.c_str(), vp, proxy, nullptr, protocols,
                                                    OwnerConnected, o, 0, &params, &e);
      if (err != nullptr) {
         *err = e;
      }
      if (s != nullptr) {
         // The owner gets the socket and the error callback right away, not only in
         // OwnerConnected, because a connection can fail before it is ever established.
         o->sock = s;
         AsyncSocket_SetErrorFn(s, OwnerError, o);
      }
      return s;
   }
   bool StartWebsockify(nvltest::Process *p, int target, int *port,
                        const std::vector<std::string> &extra = {})
   {
      nvltest::ReservedTcpPort reserved;   /* until websockify (address reuse) listens */
      *port = reserved.Port();
      // Options such as the certificate files go before the two addresses: first the one to listen
      // on, then the one to forward to.
      std::vector<std::string> argv = {"websockify"};
      argv.insert(argv.end(), extra.begin(), extra.end());
      argv.push_back("127.0.0.1:" + std::to_string(*port));
      argv.push_back("127.0.0.1:" + std::to_string(target));
      // Returns true only when this very process listens on the port, so a Connect that follows
      // cannot arrive too early. The wait is limited to 10 seconds.
      return p->Start(argv, dir.Join("websockify.log")) &&
             nvltest::WaitForOwnTcpListener(*p, *port, 10000);
   }

   static TempDir *home;
   TempDir dir;
   nvltest::LogLines *log = nullptr;
   MXUserRecLock *lock = nullptr;
   // Filled by SetUp, after the lock exists.
   AsyncSocketPollParams params;
};

TempDir *WebSocketTest::home;

/* ---- client against websockify ---- */

TEST_F(WebSocketTest, WebsockifyEchoesTheThreeLengthForms)
{
   // A machine without websockify fails the test here; it is not skipped.
   ASSERT_TRUE(nvltest::HaveProgram("websockify"));
   nvltest::TcpPeer echo;
   ASSERT_TRUE(echo.Start(Echo));
   nvltest::Process ws;
   int port;
   ASSERT_TRUE(StartWebsockify(&ws, echo.Port(), &port));

   Owner o;
   ASSERT_NE(Connect("ws://127.0.0.1:" + std::to_string(port), &o), nullptr);
   ASSERT_TRUE(RunUntil([&] { return o.connected || !o.errors.empty(); }));
   ASSERT_TRUE(o.connected) << (o.errors.empty() ? 0 : o.errors[0]);
   EXPECT_STREQ(AsyncSocket_GetWebSocketProtocol(o.sock), "binary");

   std::string all;
   // 125 is the largest payload whose length fits the second header byte, 126 the smallest that
   // needs the 16-bit form, and 65536 the smallest that needs the 64-bit form. Each payload has
   // its own seed, so an exchange of payloads would be noticed.
   for (size_t n : {125, 126, 65536}) {
      std::string p = Pattern(n, (int)n);
      all += p;
      ASSERT_EQ(SendCopy(o.sock, p), 0);
   }
   // The echo peer sees a plain byte stream, and websockify may cut it into frames differently on
   // the way back. Only the total size and the joined content can be relied on.
   ASSERT_TRUE(RunUntil([&] { return o.received.size() >= all.size() || !o.errors.empty(); }));
   EXPECT_TRUE(o.received == all) << o.received.size();
   AsyncSocket_Close(o.sock);
}

/*
 * The display program offers its own name before "binary". websockify
 * takes the items of the offer as split on ",", blanks and all, so only
 * an offer without blanks reaches the VNC server behind it, over ws://
 * and over wss:// alike.
 */
TEST_F(WebSocketTest, WebsockifyInFrontOfAVncServerTakesTheTwoNameOffer)
{
   ASSERT_TRUE(nvltest::HaveProgram("websockify"));
   nvltest::TestCert cert;
   ASSERT_TRUE(nvltest::MakeLeaf(dir, "srv", "localhost", nullptr, &cert));
   // A list ended by a null pointer, in order of preference.
   const char *offer[] = {"nelvor-rfb", "binary", nullptr};
   struct Row {
      const char *name;
      bool tls;
   } rows[] = {{"Plain", false}, {"Tls", true}};
   for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      nvltest::RfbScriptServer vnc;
      // The scripted server speaks first with its 12-byte version line and then waits for 12
      // bytes. The row passes only if data travels in both directions through websockify.
      ASSERT_TRUE(vnc.Start({nvltest::RfbSend("RFB 003.008\n"), nvltest::RfbExpect(12)}));
      nvltest::Process wsp;
      int port;
      std::vector<std::string> extra;
      if (row.tls) {
         extra = {"--cert=" + cert.certPath, "--key=" + cert.keyPath};
      }
      ASSERT_TRUE(StartWebsockify(&wsp, vnc.Port(), &port, extra));
      SSLVerifyParam vp;
      memset(&vp, 0, sizeof vp);
      // The memset leaves no expected name or other field set, so the thumbprint is what decides.
      // It is computed by openssl from the certificate file, independently of the code under test.
      vp.verifyMode = SSL_VERIFYMODE_THUMBPRINT;
      snprintf(vp.expectedThumbprint, sizeof vp.expectedThumbprint, "%s",
               nvltest::OpenSSLFingerprint(cert.certPath, "sha256").c_str());
      std::string url = std::string(row.tls ? "wss" : "ws") + "://127.0.0.1:" +
                        std::to_string(port) + "/";
      Owner o;
      ASSERT_NE(Connect(url, &o, row.tls ? &vp : nullptr, nullptr, nullptr, offer), nullptr);
      ASSERT_TRUE(RunUntil([&] { return o.received.size() >= 12 || !o.errors.empty(); }));
      ASSERT_TRUE(o.connected) << (o.errors.empty() ? 0 : o.errors[0]) << "\n" << log->Text();
      EXPECT_STREQ(AsyncSocket_GetWebSocketProtocol(o.sock), "binary");
      EXPECT_EQ(o.received, "RFB 003.008\n");
      sentCount = 0;
      ASSERT_EQ(SendCopy(o.sock, "RFB 003.008\n"), 0);
      // The send has to be complete before Finish, since the lines after this one run no poll loop
      // that could still push the bytes out.
      ASSERT_TRUE(RunUntil([&] { return sentCount == 1 || !o.errors.empty(); }));
      vnc.Finish();
      EXPECT_TRUE(vnc.Completed());
      EXPECT_EQ(vnc.Received(), "RFB 003.008\n");
      AsyncSocket_Close(o.sock);
   }
}

// One websockify serves both halves. The matching print must connect and carry data, and a print
// that differs in one digit must end in ASOCKERR_CONNECTSSL without the connect callback ever
// running.
TEST_F(WebSocketTest, WssChecksTheThumbprint)
{
   nvltest::TestCert cert;
   ASSERT_TRUE(nvltest::MakeLeaf(dir, "srv", "localhost", nullptr, &cert));
   nvltest::TcpPeer echo;
   ASSERT_TRUE(echo.Start(Echo, "127.0.0.1", 2));
   nvltest::Process wsp;
   int port;
   ASSERT_TRUE(StartWebsockify(&wsp, echo.Port(), &port,
                               {"--cert=" + cert.certPath, "--key=" + cert.keyPath}));
   std::string url = "wss://127.0.0.1:" + std::to_string(port) + "/";
   std::string thumb = nvltest::OpenSSLFingerprint(cert.certPath, "sha256");

   SSLVerifyParam vp;
   memset(&vp, 0, sizeof vp);
   vp.verifyMode = SSL_VERIFYMODE_THUMBPRINT_OR_CHAIN;
   snprintf(vp.expectedThumbprint, sizeof vp.expectedThumbprint, "%s", thumb.c_str());
   Owner good;
   ASSERT_NE(Connect(url, &good, &vp), nullptr);
   ASSERT_TRUE(RunUntil([&] { return good.connected || !good.errors.empty(); }));
   ASSERT_TRUE(good.connected);
   EXPECT_TRUE(log->Has("Connection verified with thumbprint: " + thumb + "\n"));
   ASSERT_EQ(SendCopy(good.sock, "over tls"), 0);
   ASSERT_TRUE(RunUntil([&] { return good.received.size() >= 8; }));
   EXPECT_EQ(good.received, "over tls");
   AsyncSocket_Close(good.sock);

   std::string wrong = thumb;
   // Changes the first digit to a different one whatever it was: 'A' becomes 'B', and anything
   // else becomes 'A'. The length and the form stay valid, so only the comparison can fail.
   wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
   snprintf(vp.expectedThumbprint, sizeof vp.expectedThumbprint, "%s", wrong.c_str());
   Owner bad;
   ASSERT_NE(Connect(url, &bad, &vp), nullptr);
   ASSERT_TRUE(RunUntil([&] { return bad.connected || !bad.errors.empty(); }));
   EXPECT_FALSE(bad.connected);
   // Exactly one report: a failed handshake must not call the error callback a second time.
   ASSERT_EQ(bad.errors.size(), 1u);
   EXPECT_EQ(bad.errors[0], ASOCKERR_CONNECTSSL);
   EXPECT_STREQ(AsyncSocket_ErrorText(bad.errors[0]),
                "Connection error: could not negotiate SSL");
   EXPECT_TRUE(log->Has("Expected thumbprint doesn't match actual thumbprint.\n"));
   EXPECT_TRUE(log->Has("Cannot verify target host.\n"));
}

/* ---- client against raw peers: exact bytes ---- */

TEST_F(WebSocketTest, UpgradeRequestAndFrameBytesOnTheWire)
{
   // The first row has no path and must ask for "/". The second has an IPv6 address, whose
   // brackets must reappear in the Host header, and a path with an escape and a query that must go
   // out unchanged.
   struct Row {
      const char *ip;
      std::string urlHost;
      std::string path;
      std::string getPath;
   } rows[] = {
      {"127.0.0.1", "127.0.0.1", "", "/"},
      {"::1", "[::1]", "/console/ws?ticket=a%20b&x=1", "/console/ws?ticket=a%20b&x=1"},
   };
   std::vector<std::string> keys;      /* every masking key of both connections */
   std::vector<std::string> nonces;
   for (const Row &row : rows) {
      std::string req, pong, closeFrame;
      std::vector<std::string> frames;
      nvltest::TcpPeer peer;
      /*
       * Frame bytes in the same write as the 101 reach the owner after
       * connecting: a ping, then a message in two fragments with a pong
       * between them.
       */
      std::string early = Frame(0x89, "hi") + Frame(0x02, "ea") + Frame(0x8a, "zz") +
                          Frame(0x80, "rly");
      ASSERT_TRUE(peer.Start([&](int fd) {
         req = Answer101(fd, early);
         // 8 bytes are a whole masked pong for "hi": 2 of header, 4 of key, 2 of payload. Reading
         // exactly that many leaves the data frames for the reads that follow.
         pong = ReadUntil(fd, "", 8);
         for (size_t n : {125, 126, 65536}) {
            // Header length without the key. The three reads therefore take 2+4+125 = 131, 4+4+126
            // = 134 and 10+4+65536 = 65550 bytes.
            size_t hdr = n <= 125 ? 2 : n <= 65535 ? 4 : 10;
            frames.push_back(ReadUntil(fd, "", hdr + 4 + n));
         }
         closeFrame = ReadUntil(fd, "", 8);
      }, row.ip));

      Owner o;
      std::string url = "ws://" + row.urlHost + ":" + std::to_string(peer.Port()) + row.path;
      ASSERT_NE(Connect(url, &o), nullptr) << url;
      ASSERT_TRUE(RunUntil([&] { return o.received.size() >= 5 || !o.errors.empty(); }));
      EXPECT_EQ(o.received, "early");
      sentCount = 0;
      for (size_t n : {125, 126, 65536}) {
         ASSERT_EQ(SendCopy(o.sock, Pattern(n, 3)), 0);
      }
      // The sends are complete before the close, so the close frame is expected as the last thing
      // on the wire, behind the three data frames.
      ASSERT_TRUE(RunUntil([&] { return sentCount == 3; }));
      AsyncSocket_Close(o.sock);
      // The peer's thread writes req, pong, frames and closeFrame through references. The join is
      // what makes it correct to read them below.
      peer.Join();

      std::string nonce = HeaderValue(req, "Sec-WebSocket-Key");
      // 24 base64 characters ending in "==" decode to 16 bytes, the nonce size RFC 6455 asks for:
      // 22 characters carry 132 bits, of which 128 are used.
      EXPECT_EQ(nonce.size(), 24u);
      EXPECT_EQ(nonce.substr(22), "==");   /* 16 bytes */
      nonces.push_back(nonce);
      EXPECT_EQ(req, "GET " + row.getPath + " HTTP/1.1\r\n"
                     "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Host: " + row.urlHost + ":" + std::to_string(peer.Port()) + "\r\n"
                     "Sec-WebSocket-Key: " + nonce + "\r\n"
                     "Sec-WebSocket-Protocol: binary\r\nSec-WebSocket-Version: 13\r\n\r\n");

      /* The ping came back as a masked pong with its payload. */
      ASSERT_EQ(pong.size(), 8u);
      // 0x8a is a final pong. 0x82 in the second byte is the mask bit 0x80 plus the length 2.
      EXPECT_EQ(pong.substr(0, 2), "\x8a\x82");
      keys.push_back(pong.substr(2, 4));
      EXPECT_EQ(std::string({(char)(pong[6] ^ pong[2]), (char)(pong[7] ^ pong[3])}), "hi");

      ASSERT_EQ(frames.size(), 3u);
      // The second byte is the mask bit plus 125, 126 or 127, giving 0xfd, 0xfe and 0xff. 126
      // announces a 16-bit length (00 7e) and 127 a 64-bit one (0x10000). The lengths passed to
      // std::string are needed because the headers contain NUL bytes.
      const std::string heads[] = {std::string("\x82\xfd", 2), std::string("\x82\xfe\x00\x7e", 4),
                                   std::string("\x82\xff\x00\x00\x00\x00\x00\x01\x00\x00", 10)};
      for (int i = 0; i < 3; i++) {
         size_t n = i == 0 ? 125 : i == 1 ? 126 : 65536;
         const std::string &f = frames[(size_t)i];
         ASSERT_EQ(f.size(), heads[i].size() + 4 + n) << i;
         EXPECT_EQ(f.substr(0, heads[i].size()), heads[i]) << i;
         std::string key = f.substr(heads[i].size(), 4);
         keys.push_back(key);
         std::string payload = f.substr(heads[i].size() + 4);
         for (size_t j = 0; j < n; j++) {
            // Payload byte j is masked with key byte j modulo 4, and the same operation removes
            // the mask.
            payload[j] = (char)(payload[j] ^ key[j % 4]);
         }
         EXPECT_TRUE(payload == Pattern(n, 3)) << i;
      }

      /* The owner's close: a masked close frame with 1000. */
      ASSERT_EQ(closeFrame.size(), 8u);
      EXPECT_EQ(closeFrame.substr(0, 2), "\x88\x82");
      keys.push_back(closeFrame.substr(2, 4));
      // 0x03 0xe8 is 1000 in network byte order, the status for a normal closure.
      EXPECT_EQ((uint8_t)(closeFrame[6] ^ closeFrame[2]), 0x03);
      EXPECT_EQ((uint8_t)(closeFrame[7] ^ closeFrame[3]), 0xe8);
   }
   /*
    * Keys and nonces are unpredictable: none repeats, not even between two
    * connections opened within the same second.
    */
   std::vector<std::string> sorted = keys;
   std::sort(sorted.begin(), sorted.end());
   // After sorting, equal keys would be neighbours, so finding no adjacent pair means that no key
   // was used twice. There are 10 of them: for both connections one pong, three data frames and
   // one close.
   EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
   EXPECT_EQ(keys.size(), 10u);
   ASSERT_EQ(nonces.size(), 2u);
   EXPECT_NE(nonces[0], nonces[1]);
}

/* A masked frame as the peer reads it, in the unmasked form Frame() builds; "" if unmasked. */
std::string
Unmasked(const std::string &f)
{
   if (f.size() < 2 || (f[1] & 0x80) == 0) {
      return "";
   }
   size_t n = (uint8_t)f[1] & 0x7f;
   // The low seven bits of the second byte choose the header size, and the masking key follows the
   // header. For 88 82 k0 k1 k2 k3 x y the size is 2, the key starts at offset 2 and the payload
   // at offset 6.
   size_t hdr = n == 126 ? 4 : n == 127 ? 10 : 2;
   if (f.size() < hdr + 4) {
      return "";
   }
   std::string out = f.substr(0, hdr);
   // The header is kept with only the mask bit cleared, so the result can be compared with Frame()
   // directly. Everything behind the key is unmasked, whatever length the header states; surplus
   // bytes therefore lengthen the result and break the comparison.
   out[1] = (char)(out[1] & 0x7f);
   for (size_t i = hdr + 4; i < f.size(); i++) {
      out += (char)(f[i] ^ f[hdr + (i - hdr - 4) % 4]);
   }
   return out;
}

// Each row sends frames to our client and checks four things: the answer on the wire, the error,
// the close status and the data. RFC 6455 forbids 1006 inside a close frame, so it is answered
// with 1002, while the status query still reports what was received. A close without a code is
// reported as 1005.
TEST_F(WebSocketTest, ClientSideOfControlFrames)
{
   std::string code1006("\x03\xee", 2), code1001("\x03\xe9", 2);
   struct Row {
      const char *name;
      std::string frames;      /* what the peer sends after the 101 */
      std::string reply;       /* the client's answer, unmasked; "" for none */
      int error;               /* the owner's error, 0 for none */
      uint16_t closeStatus;
      std::string stream;      /* what the owner received */
   } rows[] = {
      {"PingGetsAMaskedPongWithItsPayload", Frame(0x89, "are you there") + Frame(0x82, "data"),
       Frame(0x8a, "are you there"), 0, 0, "data"},
      {"PongIsDropped", Frame(0x8a, "pong") + Frame(0x82, "data"), "", 0, 0, "data"},
      {"Close1001Echoed", Frame(0x88, code1001), Frame(0x88, code1001),
       ASOCKERR_REMOTE_DISCONNECT, 1001, ""},
      {"Close1006AnsweredWith1002", Frame(0x88, code1006), Frame(0x88, std::string("\x03\xea", 2)),
       ASOCKERR_REMOTE_DISCONNECT, 1006, ""},
      {"EmptyCloseAnsweredWith1000", Frame(0x88, ""), Frame(0x88, std::string("\x03\xe8", 2)),
       ASOCKERR_REMOTE_DISCONNECT, 1005, ""},
      {"DataThenCloseDeliversTheData", Frame(0x82, "last") + Frame(0x88, code1001),
       Frame(0x88, code1001), ASOCKERR_REMOTE_DISCONNECT, 1001, "last"},
      {"TextRefused", Frame(0x81, "data"), "", ASOCKERR_INVAL, 0, ""},
   };
   for (const Row &row : rows) {
      std::string got;
      nvltest::TcpPeer peer;
      ASSERT_TRUE(peer.Start([&](int fd) {
         Answer101(fd, "", 7);   /* the answer over several reads */
         /* Split inside the first header. */
         SendAll(fd, row.frames.substr(0, 1));
         usleep(20000);
         SendAll(fd, row.frames.substr(1));
         // The client masks its answers, which adds 4 bytes of key to the expected size. Where no
         // answer is expected, the peer waits 300 ms for a single byte to show that the client
         // stays silent.
         size_t want = row.reply.empty() ? 1 : row.reply.size() + 4;
         got = ReadUntil(fd, "", want, row.reply.empty() ? 300 : 2000);
      }));
      Owner o;
      // The socket must survive the error, because the checks below query its close status and
      // call the close functions on it.
      o.closeOnError = false;
      ASSERT_NE(Connect("ws://127.0.0.1:" + std::to_string(peer.Port()) + "/", &o), nullptr);
      RunUntil([&] {
         return !o.errors.empty() ||
                (row.error == 0 && o.received.size() >= row.stream.size());
      }, 3000);
      // The loop does not run during this join. The client's answer must therefore already have
      // gone to the kernel when the owner saw the error or the data.
      peer.Join();
      ASSERT_TRUE(o.connected) << row.name;
      EXPECT_EQ(Unmasked(got), row.reply) << row.name;
      if (row.reply.empty()) {
         EXPECT_EQ(got, "") << row.name;
      }
      EXPECT_EQ(o.errors.empty() ? 0 : o.errors[0], row.error) << row.name;
      EXPECT_EQ(AsyncSocket_GetWebSocketCloseStatus(o.sock), row.closeStatus) << row.name;
      EXPECT_EQ(o.received, row.stream) << row.name;
      /* After a received close the owner's close sends no second close frame. */
      log->Clear();
      if (row.closeStatus != 0) {
         // A second close frame is not treated as an error: the call returns 0 and only logs that
         // it sent nothing.
         EXPECT_EQ(WebSocketSendCloseFrame(o.sock, 1000), 0) << row.name;
         EXPECT_TRUE(log->Has("Websocket close frame was sent earlier, ignoring resend\n"));
      }
      AsyncSocket *s = o.sock;
      // The extra reference keeps the socket valid after the close, so that the calls below can be
      // made on a closed websocket.
      AsyncSocket_AddRef(s);
      AsyncSocket_Close(s);
      // The close sends a frame of its own only if none went out before. Rows with a close status
      // have already answered the peer's close; the others must log the frame here.
      EXPECT_EQ(log->Has("Sending websocket close frame"), row.closeStatus == 0) << row.name;
      EXPECT_EQ(WebSocketSendCloseFrame(s, 1000), ASOCKERR_NOTCONNECTED) << row.name;
      EXPECT_TRUE(log->Has("Websocket not connected, ignoring close-frame\n")) << row.name;
      AsyncSocket_Release(s);
   }
}

/*
 * A burst of frames several times the 16 KiB frame buffer, all waiting in
 * the kernel before the loop runs: one wake-up takes all of it, through
 * several transport reads, and the frames still split where the peer put
 * them (a ping inside the burst, a fragmented message, a close at its end).
 */
std::vector<int> burstChunks;

// Also notes the size of each delivery, which shows whether whole receives really came in the size
// that was asked for.
void
BurstChunkRecv(void *buf, int len, AsyncSocket *, void *cd)
{
   burstChunks.push_back(len);
   static_cast<Owner *>(cd)->received.append(static_cast<char *>(buf), (size_t)len);
}

TEST_F(WebSocketTest, OneWakeUpTakesABurstOfFramesInOrder)
{
   std::string code1001("\x03\xe9", 2);
   std::string a = Pattern(1000, 1), b = Pattern(20000, 2), c = Pattern(5, 3);
   std::string d = Pattern(30000, 4), e = Pattern(9000, 5);
   struct Row {
      const char *name;
      std::string frames;
      std::string stream;    /* what the owner must have after the one wake-up */
      std::string reply;     /* the client's answer, unmasked; "" for none */
      int error;
      // In the last row, 20000 + 30000 + 9000 = 59000 bytes make exactly ten receives of 5900.
      // These cut across the frame limits at 20000 and 50000.
      int fullRecv;          /* 0: one partial receive; else whole receives of this size */
   } rows[] = {
      {"FramesAroundAPingSplitAcrossReads",
       Frame(0x82, a) + Frame(0x82, b) + Frame(0x89, "mid-burst") + Frame(0x82, c) +
          Frame(0x82, d),
       a + b + c + d, Frame(0x8a, "mid-burst"), 0, 0},
      {"FragmentedMessageSpanningReads",
       Frame(0x02, b) + Frame(0x00, d) + Frame(0x80, e), b + d + e, "", 0, 0},
      {"CloseAtTheEndComesAfterTheData", Frame(0x82, b) + Frame(0x82, d) + Frame(0x88, code1001),
       b + d, Frame(0x88, code1001), ASOCKERR_REMOTE_DISCONNECT, 0},
      {"WholeReceivesCutAcrossFrames", Frame(0x82, b) + Frame(0x82, d) + Frame(0x82, e),
       b + d + e, "", 0, 5900},
   };
   for (const Row &row : rows) {
      // These flags order the two threads: go releases the burst once the client is ready, sent
      // says that the kernel has taken all of it, and done lets the peer hang up after the checks.
      std::atomic<bool> go{false};
      std::atomic<bool> sent{false};
      std::atomic<bool> done{false};
      std::string got;
      nvltest::TcpPeer peer;
      ASSERT_TRUE(peer.Start([&](int fd) {
         Answer101(fd);
         // Waits at most about 5 seconds, so the peer's thread ends even when the test body gave
         // up before setting go.
         for (int i = 0; i < 5000 && !go; i++) {
            usleep(1000);
         }
         SendAll(fd, row.frames);
         sent = true;
         size_t want = row.reply.empty() ? 1 : row.reply.size() + 4;
         got = ReadUntil(fd, "", want, row.reply.empty() ? 300 : 2000);
         for (int i = 0; i < 5000 && !done; i++) {
            usleep(1000);   /* the peer's own close is not what the row checks */
         }
      }));
      Owner o;
      o.closeOnError = false;
      // Larger than any of the bursts, so the owner's buffer cannot be what limits a single
      // partial receive.
      o.buf.resize(256 * 1024);
      ASSERT_NE(Connect("ws://127.0.0.1:" + std::to_string(peer.Port()) + "/", &o), nullptr);
      ASSERT_TRUE(RunUntil([&] { return o.connected; })) << row.name;
      // The smallest burst is the row with the close: 20004 + 30004 + 4 = 50012 bytes, just above
      // 3 * 16384 = 49152.
      ASSERT_GT(row.frames.size(), 3u * 16384) << row.name;   /* four reads at least */
      burstChunks.clear();
      if (row.fullRecv != 0) {
         // Takes the place of the partial receive that OwnerConnected armed.
         ASSERT_EQ(AsyncSocket_Recv(o.sock, o.buf.data(), row.fullRecv, BurstChunkRecv, &o), 0);
      }

      /* Everything is in the client's receive queue before the loop looks. */
      go = true;
      int fd = AsyncSocket_GetFd(o.sock);
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      int queued = 0;
      // No poll loop runs here, so nothing leaves the receive queue while FIONREAD is compared
      // with the burst size. The queue is looked at only after the sender has finished, and the
      // 5-second limit ends the wait if the window was too small.
      while ((!sent || (ioctl(fd, FIONREAD, &queued) == 0 &&
                        queued < (int)row.frames.size())) &&
             std::chrono::steady_clock::now() < end) {
         usleep(1000);
      }
      EXPECT_TRUE(sent) << row.name << ": the burst did not fit the receive window";
      // Stops after the first pass that delivered data or an error. The size check that follows
      // therefore measures what a single wake-up brought in; any later pass would hide a transport
      // that reads only once per wake-up.
      while (o.received.empty() && o.errors.empty() && std::chrono::steady_clock::now() < end) {
         Poll_RunLoop(false, nullptr, 0, 10000);
      }
      EXPECT_EQ(o.received.size(), row.stream.size()) << row.name;
      /* The rest, if the one wake-up fell short, so that the peer finishes. */
      RunUntil([&] { return o.received.size() >= row.stream.size() || !o.errors.empty(); },
               2000);
      EXPECT_TRUE(o.received == row.stream) << row.name;
      if (row.fullRecv != 0) {
         // Each delivery must have the requested size, and there must be exactly as many as the
         // stream yields.
         EXPECT_EQ(burstChunks, std::vector<int>(row.stream.size() / row.fullRecv, row.fullRecv))
            << row.name;
      }
      // Rows that end with a close may report the error after the data, so the loop gets time for
      // it. Rows without an error leave at once.
      RunUntil([&] { return row.error == 0 || !o.errors.empty(); }, 2000);
      EXPECT_EQ(o.errors.empty() ? 0 : o.errors[0], row.error) << row.name;
      done = true;
      peer.Join();
      EXPECT_EQ(Unmasked(got), row.reply) << row.name;
      AsyncSocket_Close(o.sock);
   }
}

// Each row answers the upgrade request differently and names the error the client must report. Two
// details count as acceptable: "binary" as the second name of a protocol list, and "upgrade" in
// lower case in the Connection header.
TEST_F(WebSocketTest, UpgradeResponsesThatAreRefused)
{
   // Builds a complete 101 from parts, so that a row can spoil just one of them while the rest
   // stays valid.
   auto ok = [](const std::string &key, const std::string &proto, const std::string &conn) {
      return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: " + conn +
             "\r\nSec-WebSocket-Protocol: " + proto + "\r\nSec-WebSocket-Accept: " +
             AcceptFor(key) + "\r\n\r\n";
   };
   struct Row {
      const char *name;
      // Gets the key of the actual request, since a correct accept value cannot be known in
      // advance.
      std::function<std::string(const std::string &key)> answer;
      int error;   /* 0: connects */
      int status;  /* GetWebSocketError afterwards, -1: not checked */
      const char *logged = nullptr;   /* the status line the log quotes */
   } rows[] = {
      {"NotFound", [](const std::string &) { return std::string("HTTP/1.1 404 Not Found\r\n\r\n"); },
       ASOCKERR_WEBSOCK_UPGRADE_NOT_FOUND, -1, "HTTP/1.1 404 Not Found"},
      {"TooMany", [](const std::string &) { return std::string("HTTP/1.1 429 Busy\r\n\r\n"); },
       ASOCKERR_WEBSOCK_TOO_MANY_CONNECTION, -1, "HTTP/1.1 429 Busy"},
      {"PlainOk", [](const std::string &) { return std::string("HTTP/1.1 200 OK\r\n\r\n"); },
       ASOCKERR_CONNECT, -1, "HTTP/1.1 200 OK"},
      /* websockify's answer to an offer it cannot split. */
      {"InvalidProtocolSelected", [](const std::string &) {
          return std::string("HTTP/1.1 400 Invalid protocol selected\r\nConnection: close\r\n\r\n");
       }, ASOCKERR_CONNECT, -1, "HTTP/1.1 400 Invalid protocol selected"},
      {"AcceptForAnotherKey", [&](const std::string &) { return ok("AAAAAAAAAAAAAAAAAAAAAA==", "binary", "Upgrade"); },
       ASOCKERR_CONNECT, -1},
      {"NoProtocol", [&](const std::string &k) {
          // Starts from a valid answer and cuts out the whole protocol line with its CRLF. The
          // selected protocol is then the only thing that can be objected to.
          std::string r = ok(k, "binary", "Upgrade");
          return r.erase(r.find("Sec-WebSocket-Protocol"), strlen("Sec-WebSocket-Protocol: binary\r\n"));
       }, ASOCKERR_CONNECT, -1},
      {"OtherProtocolOnly", [&](const std::string &k) { return ok(k, "base64", "Upgrade"); },
       ASOCKERR_CONNECT, -1, "HTTP/1.1 101 Switching Protocols"},
      {"ConnectionKeepAlive", [&](const std::string &k) { return ok(k, "binary", "keep-alive"); },
       ASOCKERR_CONNECT, -1},
      {"ListWithBinarySecond", [&](const std::string &k) { return ok(k, "other, binary", "upgrade"); },
       0, -1},
      {"EndlessHeader", [](const std::string &) {
          // The head never reaches its blank line. The client must give up on the 9000 bytes with
          // ASOCKERR_INVAL and not go on collecting.
          return "HTTP/1.1 101 Switching Protocols\r\nX: " + std::string(9000, 'x');
       }, ASOCKERR_INVAL, -1},
      /* The peer hangs up mid-answer: the status read so far stays available. */
      {"CutShort", [](const std::string &) { return std::string("HTTP/1.1 503 Unavail"); },
       ASOCKERR_REMOTE_DISCONNECT, 503},
   };
   for (const Row &row : rows) {
      nvltest::TcpPeer peer;
      ASSERT_TRUE(peer.Start([&](int fd) {
         std::string req = ReadUntil(fd, "\r\n\r\n");
         SendAll(fd, row.answer(HeaderValue(req, "Sec-WebSocket-Key")));
         // Keeps the connection open until the client hangs up, for at most a second, so that the
         // client judges the answer and not a disconnect. The row that checks the status skips
         // this, which cuts its answer off in the middle of the status line.
         if (row.status == -1) {
            ReadUntil(fd, "", (size_t)-1, 1000);
         }
      }));
      Owner o;
      AsyncSocket *s = Connect("ws://127.0.0.1:" + std::to_string(peer.Port()) + "/x", &o);
      ASSERT_NE(s, nullptr);
      AsyncSocket_AddRef(s);   /* readable after the owner's close */
      ASSERT_TRUE(RunUntil([&] { return o.connected || !o.errors.empty(); })) << row.name;
      if (row.error == 0) {
         EXPECT_TRUE(o.connected) << row.name;
         EXPECT_STREQ(AsyncSocket_GetWebSocketProtocol(o.sock), "binary") << row.name;
         AsyncSocket_Close(o.sock);
      } else {
         EXPECT_FALSE(o.connected) << row.name;
         ASSERT_FALSE(o.errors.empty()) << row.name;
         EXPECT_EQ(o.errors[0], row.error) << row.name;
      }
      if (row.logged != nullptr) {
         EXPECT_TRUE(log->Has(std::string("websocket upgrade refused: \"") + row.logged + "\"\n"))
            << row.name << "\n" << log->Text();
      }
      if (row.status != -1) {
         EXPECT_EQ(AsyncSocket_GetWebSocketError(s), row.status) << row.name;
      }
      AsyncSocket_Release(s);
   }
}

// These failures are found before any connection is attempted, so they show as a null socket with
// an error code and not through the callback. 4294967376 is 2^32 + 80, which would become port 80
// if it were cut to 32 bits; it must be reported as out of range.
TEST_F(WebSocketTest, BadUrlsAndProxiesFailAtOnce)
{
   struct Row {
      const char *url;
      const char *proxy;
      int error;
      const char *logged;
   } rows[] = {
      {"ws://127.0.0.1/path", nullptr, ASOCKERR_INVAL,
       "SOCKET port number missing from WebSocket URL <ws://127.0.0.1/path>\n"},
      {"ws://127.0.0.1:x/", nullptr, ASOCKERR_INVAL, "SOCKET port number missing"},
      /* 2^32 + 80: not port 80 */
      {"ws://127.0.0.1:4294967376/", nullptr, ASOCKERR_ADDRUNRESV,
       "SOCKET port number requested (65536) is out of range.\n"},
      {"ws://127.0.0.1:1/", "http://127.0.0.1:4294967376", ASOCKERR_ADDRUNRESV,
       "SOCKET port number requested (65536) is out of range.\n"},
      {"http://127.0.0.1:80/", nullptr, ASOCKERR_INVAL, "SOCKET invalid URL to connect!\n"},
      {"ws://127.0.0.1:1/", "https://127.0.0.1:3128", ASOCKERR_PROXY_INVALID_OR_NOT_SUPPORTED,
       "SOCKET invalid or not supported type proxy to connect!\n"},
      {"ws://127.0.0.1:1/", "socks5://127.0.0.1:1080", ASOCKERR_PROXY_INVALID_OR_NOT_SUPPORTED,
       "SOCKET invalid or not supported type proxy to connect!\n"},
   };
   for (const Row &row : rows) {
      Owner o;
      int err = -1;
      log->Clear();
      EXPECT_EQ(Connect(row.url, &o, nullptr, row.proxy, &err), nullptr) << row.url;
      EXPECT_EQ(err, row.error) << row.url;
      EXPECT_TRUE(log->Has(row.logged)) << row.url << "\n" << log->Text();
   }
}

TEST_F(WebSocketTest, RefusedConnectionsReachTheErrorCallback)
{
   /* Nothing listens there: directly, and with a proxy that nothing serves. */
   nvltest::ReservedTcpPort closed;   /* bound, never listening: no stranger answers */
   int closedPort = closed.Port();
   std::string proxy = "http://127.0.0.1:" + std::to_string(closedPort);
   // The same port serves as the target and as the proxy address. The cast is needed because a
   // braced list in a range loop must have elements of one type, and nullptr alone is not a const
   // char *.
   for (const char *via : {(const char *)nullptr, proxy.c_str()}) {
      Owner o;
      int err = -1;
      AsyncSocket *s = Connect("ws://127.0.0.1:" + std::to_string(closedPort) + "/", &o,
                               nullptr, via, &err);
      // A refusal on loopback may already be known when the call returns. That is accepted as
      // well, as long as an error code comes with the null socket.
      if (s == nullptr) {
         EXPECT_NE(err, 0);
         continue;
      }
      ASSERT_TRUE(RunUntil([&] { return !o.errors.empty(); })) << (via ? via : "direct");
      EXPECT_FALSE(o.connected);
      EXPECT_EQ(o.errors[0], ASOCKERR_CONNECT) << (via ? via : "direct");
   }
}

/* ---- through an HTTP CONNECT proxy ---- */

/* Relays bytes both ways until one side closes. */
void
Relay(int a, int b)
{
   // Ends when either side closes, when a write fails, or after 5 seconds without traffic. Any
   // event counts, including a hang-up, because recv then returns 0 or an error and ends the loop.
   // The descriptors are not closed here; that is left to the caller.
   struct pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
   char buf[65536];
   for (;;) {
      if (poll(p, 2, 5000) <= 0) {
         return;
      }
      for (int i = 0; i < 2; i++) {
         if (p[i].revents != 0) {
            ssize_t n = recv(p[i].fd, buf, sizeof buf, 0);
            if (n <= 0 || !SendAll(p[1 - i].fd, std::string(buf, (size_t)n))) {
               return;
            }
         }
      }
   }
}

// Two websockify processes share one echo peer, one for ws and one for wss. A small proxy with one
// scripted answer per row stands in front, so both the exact CONNECT request and the client's
// reaction to each kind of answer can be checked.
TEST_F(WebSocketTest, ThroughAConnectProxy)
{
   ASSERT_TRUE(nvltest::HaveProgram("websockify"));
   nvltest::TcpPeer echo;
   ASSERT_TRUE(echo.Start(Echo, "127.0.0.1", 8));
   nvltest::Process wsp;
   int wsPort;
   ASSERT_TRUE(StartWebsockify(&wsp, echo.Port(), &wsPort));
   std::string target = "127.0.0.1:" + std::to_string(wsPort);
   nvltest::TestCert cert;
   ASSERT_TRUE(nvltest::MakeLeaf(dir, "srv", "localhost", nullptr, &cert));
   nvltest::Process wssp;
   int wssPort;
   ASSERT_TRUE(StartWebsockify(&wssp, echo.Port(), &wssPort,
                               {"--cert=" + cert.certPath, "--key=" + cert.keyPath}));
   SSLVerifyParam vp;
   memset(&vp, 0, sizeof vp);
   vp.verifyMode = SSL_VERIFYMODE_THUMBPRINT_OR_CHAIN;
   snprintf(vp.expectedThumbprint, sizeof vp.expectedThumbprint, "%s",
            nvltest::OpenSSLFingerprint(cert.certPath, "sha256").c_str());

   struct Row {
      const char *name;
      bool tls;
      std::string proxyUser;      /* "user:pw@" or "" */
      bool viaEnv;
      std::string answer;         /* the proxy's status line */
      // The credentials are base64 of "user:password". "user:pw" gives dXNlcjpwdw==, and a user
      // without a password still gets the colon, so "user:" gives dXNlcjo=.
      std::string auth;           /* expected Proxy-Authorization line or "" */
      int error;                  /* 0: echo works */
      // The default ends the head properly. The row with the endless answer replaces it by a
      // header line of 9000 characters that never finishes.
      std::string rest = "\r\nVia: test\r\n\r\n";   /* what follows the status line */
   } rows[] = {
      {"Plain", false, "", false, "HTTP/1.1 200 Connection established", "", 0},
      {"TlsThroughTheTunnel", true, "", false, "HTTP/1.1 200 Connection established", "", 0},
      {"FromEnvironmentHttp10", false, "", true, "HTTP/1.0 200 OK", "", 0},
      {"BasicCredentials", false, "user:pw@", false, "HTTP/1.1 200 OK",
       "Proxy-Authorization: Basic dXNlcjpwdw==\r\n", 0},
      {"UserWithoutPassword", false, "user@", false, "HTTP/1.1 200 OK",
       "Proxy-Authorization: Basic dXNlcjo=\r\n", 0},
      {"NeedsAuthentication", false, "", false, "HTTP/1.1 407 Proxy Authentication Required",
       "", ASOCKERR_PROXY_NEEDS_AUTHENTICATION},
      {"Refused", false, "", false, "HTTP/1.1 403 Forbidden", "", ASOCKERR_CONNECT},
      {"EndlessAnswer", false, "", false, "HTTP/1.1 200 OK", "", ASOCKERR_INVAL,
       "\r\nX: " + std::string(9000, 'x')},
   };
   for (const Row &row : rows) {
      std::string request;
      log->Clear();
      std::string rowTarget = row.tls ? "127.0.0.1:" + std::to_string(wssPort) : target;
      nvltest::TcpPeer proxy;
      ASSERT_TRUE(proxy.Start([&](int fd) {
         request = ReadUntil(fd, "\r\n\r\n");
         /* Short answers over several reads. */
         SendInPieces(fd, row.answer + row.rest, row.rest.size() < 100 ? 7 : 4096);
         // Only accepted rows get a tunnel. The proxy dials the port it knows and does not act on
         // the requested target, which is checked as text further down.
         if (row.error == 0) {
            int up = nvltest::TcpDial(row.tls ? wssPort : wsPort);
            Relay(fd, up);
            close(up);
         }
      }));
      std::string proxyUrl = "http://" + row.proxyUser + "127.0.0.1:" +
                             std::to_string(proxy.Port());
      if (row.viaEnv) {
         /* No scheme: taken as an http proxy. */
         setenv("NELVOR_HTTPSPROXY", ("127.0.0.1:" + std::to_string(proxy.Port())).c_str(), 1);
      }
      Owner o;
      ASSERT_NE(Connect((row.tls ? "wss://" : "ws://") + rowTarget + "/", &o,
                        row.tls ? &vp : nullptr, row.viaEnv ? nullptr : proxyUrl.c_str()),
                nullptr) << row.name;
      // Connect has returned, so it must have taken the variable into account by now. Removing it
      // here keeps the following rows from using this row's proxy.
      unsetenv("NELVOR_HTTPSPROXY");
      ASSERT_TRUE(RunUntil([&] { return o.connected || !o.errors.empty(); })) << row.name;
      if (row.error == 0) {
         ASSERT_TRUE(o.connected) << row.name;
         ASSERT_EQ(SendCopy(o.sock, "tunnelled"), 0);
         ASSERT_TRUE(RunUntil([&] { return o.received.size() >= 9; })) << row.name;
         EXPECT_EQ(o.received, "tunnelled");
         AsyncSocket_Close(o.sock);
      } else {
         ASSERT_FALSE(o.errors.empty());
         EXPECT_EQ(o.errors[0], row.error) << row.name;
      }
      /* A refusal is logged with the answer. */
      EXPECT_EQ(log->Has("SOCKET Proxy response received " + row.answer + row.rest + "\n"),
                row.error == ASOCKERR_PROXY_NEEDS_AUTHENTICATION || row.error == ASOCKERR_CONNECT)
         << row.name;
      // The proxy's thread writes request through a reference, so it has to end before the
      // comparison. For accepted rows the close above is what makes the relay finish.
      proxy.Join();
      // The comparison is exact: the target appears in the request line and in Host, followed by
      // the credentials, if any, and the blank line. No further header may slip in.
      EXPECT_EQ(request, "CONNECT " + rowTarget + " HTTP/1.1\r\nHost: " + rowTarget + "\r\n" +
                            row.auth + "\r\n") << row.name;
   }
}

/* ---- our server ---- */

struct Server {
   std::vector<AsyncSocket *> accepted;
   // One Owner for each accepted socket, allocated in ServerAccepted and owned by this map.
   std::map<AsyncSocket *, Owner *> owners;
   bool echo = true;
   bool closeOnError = true;
   // When false, no receive is armed on accept. The test then decides when the server side starts
   // reading, and how much it takes.
   bool recvOnAccept = true;
   // The accepted sockets carry raw pointers to these Owners as callback data, and those pointers
   // are valid only until this runs.
   ~Server()
   {
      for (auto &kv : owners) {
         delete kv.second;
      }
   }
};

// Records the data and sends it back. The echo needs a copy of its own, since buf is the receive
// buffer that the next delivery overwrites.
void
ServerRecv(void *buf, int len, AsyncSocket *s, void *cd)
{
   Owner *o = static_cast<Owner *>(cd);
   o->received.append(static_cast<char *>(buf), (size_t)len);
   SendCopy(s, std::string(static_cast<char *>(buf), (size_t)len));
}

// Runs when an upgrade has succeeded, so a connection that was refused leaves no entry in
// accepted. Each connection gets a separate Owner, so that errors and data of different peers do
// not mix.
void
ServerAccepted(AsyncSocket *s, void *cd)
{
   Server *srv = static_cast<Server *>(cd);
   Owner *o = new Owner();
   o->closeOnError = srv->closeOnError;
   o->sock = s;
   o->connected = true;
   srv->accepted.push_back(s);
   srv->owners[s] = o;
   AsyncSocket_SetErrorFn(s, OwnerError, o);
   if (srv->recvOnAccept) {
      EXPECT_EQ(AsyncSocket_RecvPartial(s, o->buf.data(), (int)o->buf.size(),
                                        srv->echo ? ServerRecv : OwnerRecv, o), 0);
   }
}

/* Our websocket server on a free loopback port; null when it could not listen. */
AsyncSocket *
ListenOurServer(Server *srv, AsyncSocketPollParams *params, int *port, int *err = nullptr)
{
   // The reservation lasts until this function returns, by which time our listener holds the port.
   // No other process can take the number in between.
   nvltest::ReservedTcpPort reserved;   /* until our listener (address reuse) takes it */
   *port = reserved.Port();
   return AsyncSocket_ListenWebSocket("127.0.0.1", (unsigned)*port, false, nullptr,
                                      ServerAccepted, srv, params, nullptr, err);
}

TEST_F(WebSocketTest, ServerServesOurClientBothWays)
{
   Server srv;
   int port;
   int err = 0;
   AsyncSocket *l = ListenOurServer(&srv, &params, &port, &err);
   ASSERT_NE(l, nullptr) << err;

   Owner o;
   ASSERT_NE(Connect("ws://127.0.0.1:" + std::to_string(port) + "/path?x=1", &o), nullptr);
   ASSERT_TRUE(RunUntil([&] { return o.connected || !o.errors.empty(); }));
   ASSERT_TRUE(o.connected);
   ASSERT_EQ(srv.accepted.size(), 1u);
   AsyncSocket *peer = srv.accepted[0];
   EXPECT_STREQ(AsyncSocket_GetWebSocketURI(peer), "/path?x=1");
   EXPECT_STREQ(AsyncSocket_GetWebSocketProtocol(peer), "binary");

   std::string all;
   // Adds 1, 65535 (the largest 16-bit length) and 100000 to the sizes where the length form
   // changes, and runs them through our own code on both ends.
   for (size_t n : {1, 125, 126, 65535, 65536, 100000}) {
      std::string p = Pattern(n, (int)n);
      all += p;
      ASSERT_EQ(SendCopy(o.sock, p), 0);
   }
   ASSERT_TRUE(RunUntil([&] { return o.received.size() >= all.size() || !o.errors.empty(); }));
   EXPECT_TRUE(o.received == all);
   // Checked separately from the echo: a mistake that both directions made in the same way could
   // cancel out in what the client gets back.
   EXPECT_TRUE(srv.owners[peer]->received == all);

   /* The client's close reaches the server as a close frame with 1000. */
   AsyncSocket_Close(o.sock);
   // The server must see an orderly end: the error is the one for a remote disconnect, and the log
   // shows the 1000 from the client's close frame.
   ASSERT_TRUE(RunUntil([&] { return !srv.owners[peer]->errors.empty(); }));
   EXPECT_EQ(srv.owners[peer]->errors[0], ASOCKERR_REMOTE_DISCONNECT);
   EXPECT_TRUE(log->Has("Received websocket close frame, status code = 1000\n"));
   AsyncSocket_Close(l);
}

/* A raw client that upgrades by hand, for the server's side of frames. */
std::string
RawUpgrade(int fd, const std::string &extraHeaders = "", const std::string &version = "13",
           size_t piece = 0, const std::string &behind = "")
{
   /* behind: bytes sent in the same write, right after the request head. */
   std::string req = "GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n"
                     "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                     "Sec-WebSocket-Protocol: binary\r\nSec-WebSocket-Version: " + version +
                     "\r\n" + extraHeaders + "\r\n" + behind;
   if (piece != 0) {
      SendInPieces(fd, req, piece);
   } else {
      SendAll(fd, req);
   }
   // The request uses the sample key from RFC 6455, so a successful answer always carries the same
   // accept value and tests can compare it literally.
   return ReadUntil(fd, "\r\n\r\n", (size_t)-1, 2000);
}

/* Our server with owners that only collect what arrives, and a raw client dialled to it. */
AsyncSocket *
ListenQuietAndDial(Server *srv, AsyncSocketPollParams *params, int *fd)
{
   int port;
   // Without the echo, whatever the raw client reads is a protocol answer of the server. Without
   // the close on error, the accepted socket can still be queried afterwards.
   srv->echo = false;
   srv->closeOnError = false;
   // The kernel completes the connection for a listening socket by itself, so dialling works
   // before the poll loop has accepted anything. fd becomes -1 when the listener failed; otherwise
   // the caller closes both.
   AsyncSocket *l = ListenOurServer(srv, params, &port);
   *fd = l != nullptr ? nvltest::TcpDial(port) : -1;
   return l;
}

/* Reads n bytes a little at a time, so that the writer keeps meeting a full socket. */
std::string
ReadSlowly(int fd, size_t n)
{
   std::string got;
   while (got.size() < n) {
      struct pollfd p = {fd, POLLIN, 0};
      // The 20 seconds apply to each wait for data, not to the whole transfer. What was read so
      // far is returned when the time runs out, and the caller's size check then fails.
      if (poll(&p, 1, 20000) <= 0) {
         break;
      }
      char buf[1500];
      ssize_t r = recv(fd, buf, std::min(sizeof buf, n - got.size()), 0);
      if (r <= 0) {
         break;
      }
      got.append(buf, (size_t)r);
   }
   return got;
}

void
ShrinkBuffer(int fd, int option)
{
   int small = 4096;
   setsockopt(fd, SOL_SOCKET, option, &small, sizeof small);
}

/*
 * Sends the kernel takes only in part, over and over: both sides shrink
 * their socket buffers and the peer reads 1500 bytes at a time. Every
 * frame must arrive whole and in order (a client's masked with its own
 * key, a server's unmasked), for payloads around the length forms and
 * around the chunk the transport makes masked bytes ready in.
 */
TEST_F(WebSocketTest, FramesTheKernelTakesInPartsArriveWhole)
{
   // 14 is the longest header of a masked frame: 2 bytes, a 64-bit length and a 4-byte key. The
   // sizes around chunk - 14 and around chunk itself therefore touch the points where header plus
   // payload, or the payload alone, just fills one chunk.
   const int chunk = ASOCK_FRAME_CHUNK;
   const std::vector<size_t> sizes = {
      0, 1, 125, 126, 127, 65535, 65536, (size_t)chunk - 15, (size_t)chunk - 14,
      (size_t)chunk - 13, (size_t)chunk - 1, (size_t)chunk, (size_t)chunk + 1,
      3 * (size_t)chunk + 5, 7, 65537};
   struct Row {
      const char *name;
      bool client;     /* our client to a raw server, or our server to a raw client */
   } rows[] = {{"ClientMasks", true}, {"ServerDoesNot", false}};
   for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      size_t total = 0;
      for (size_t n : sizes) {
         // Counts the exact wire size, so the reader knows when to stop. A payload of 126 takes 4
         // + 4 + 126 = 134 bytes from a client and 130 from a server, which sends no key.
         total += (n <= 125 ? 2 : n <= 65535 ? 4 : 10) + (row.client ? 4 : 0) + n;
      }
      std::string got;
      std::atomic<bool> upgraded{false};
      AsyncSocket *sock = nullptr;
      AsyncSocket *listener = nullptr;
      Owner o;
      Server srv;
      nvltest::TcpPeer peer;
      std::thread rawClient;
      int fd = -1;
      if (row.client) {
         ASSERT_TRUE(peer.Start([&](int c) {
            Answer101(c);
            got = ReadSlowly(c, total);
         }));
         ASSERT_NE(Connect("ws://127.0.0.1:" + std::to_string(peer.Port()) + "/", &o), nullptr);
         ASSERT_TRUE(RunUntil([&] { return o.connected || !o.errors.empty(); }));
         ASSERT_TRUE(o.connected);
         sock = o.sock;
      } else {
         listener = ListenQuietAndDial(&srv, &params, &fd);
         ASSERT_NE(listener, nullptr);
         ASSERT_GE(fd, 0);
         rawClient = std::thread([&] {
            std::string answer = RawUpgrade(fd);
            upgraded = answer.rfind("HTTP/1.1 101", 0) == 0;
            if (upgraded) {
               got = ReadSlowly(fd, total);
            }
         });
         // Waits for both sides. RawUpgrade reads without a byte limit, so a frame sent before it
         // has returned could end up in the answer and not in got.
         ASSERT_TRUE(RunUntil([&] { return upgraded.load() && !srv.accepted.empty(); }));
         sock = srv.accepted[0];
      }
      // Done before the first send, so that the larger payloads cannot disappear into the kernel
      // in one go.
      ShrinkBuffer(AsyncSocket_GetFd(sock), SO_SNDBUF);

      sentCount = 0;
      for (size_t i = 0; i < sizes.size(); i++) {
         ASSERT_EQ(SendCopy(sock, Pattern(sizes[i], (int)i)), 0);
      }
      // Sampled between passes of the loop and kept once seen, because the full state may be over
      // again by the time all sends are complete.
      bool metFullSocket = false;
      EXPECT_TRUE(RunUntil([&] {
         metFullSocket = metFullSocket || AsyncSocket_IsSendBufferFull(sock) == 1;
         return sentCount == (int)sizes.size();
      }, 30000));
      if (row.client) {
         peer.Join();
      } else {
         rawClient.join();
      }
      EXPECT_TRUE(metFullSocket);   /* the sends did meet a kernel that took only part */

      // Checked first, since the loop below cuts the stream at computed positions and would go
      // astray after a short read.
      ASSERT_EQ(got.size(), total);
      size_t at = 0;
      for (size_t i = 0; i < sizes.size(); i++) {
         size_t n = sizes[i];
         size_t len = (n <= 125 ? 2 : n <= 65535 ? 4 : 10) + (row.client ? 4 : 0) + n;
         std::string f = got.substr(at, len);
         // A client's frame is unmasked with the key it carries. A server's frame is compared as
         // it is, so a mask bit set by the server would fail here. The header must also use the
         // shortest length form.
         EXPECT_TRUE((row.client ? Unmasked(f) : f) == Frame(0x82, Pattern(n, (int)i)))
            << "payload " << n;
         at += len;
      }
      if (row.client) {
         AsyncSocket_Close(o.sock);
      } else {
         AsyncSocket_Close(sock);
         AsyncSocket_Close(listener);
         close(fd);
      }
   }
}

TEST_F(WebSocketTest, ServerAnswersPlainRequests)
{
   Server srv;
   int port;
   int err = 0;
   AsyncSocket *l = ListenOurServer(&srv, &params, &port, &err);
   ASSERT_NE(l, nullptr);
   struct Row {
      const char *name;
      std::string request;
      // An empty status means that the server closes the connection without a single byte. The row
      // with the overlong head sends 5 + 8190 + 1 = 8196 bytes without a blank line and must be
      // told so with a 413.
      std::string status;   /* expected start of the answer; "" = closed unanswered */
   } rows[] = {
      {"Post", "POST / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\n"},
      {"UnknownPath", "GET /other HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n"},
      {"CertPageAtRoot", "GET /certAccept.html?numPages=3 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\n"},
      {"CertPageBelowADirectory", "GET /a/b/certAccept.html HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\n"},
      {"OverlongHead", "GET /" + std::string(8190, 'a') + "b",
       "HTTP/1.1 413 Request Entity Too Large\r\nConnection: close\r\n\r\n"},
      {"UpgradeToAnotherProtocol", "GET /ws HTTP/1.1\r\nUpgrade: h2c\r\nSec-WebSocket-Key: a\r\n"
       "Sec-WebSocket-Protocol: binary\r\nSec-WebSocket-Version: 13\r\n\r\n", ""},
      {"NoWebSocketVersion", "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: a\r\n"
       "Sec-WebSocket-Protocol: binary\r\n\r\n", ""},
      {"NoRequestLine", "\r\n\r\n", ""},
      {"Version7", "", ""},
      {"UnknownProtocol", "", ""},
      {"Version8", "", "HTTP/1.1 101 Switching Protocols\r\n"},
   };
   for (const Row &row : rows) {
      int fd = nvltest::TcpDial(port);
      ASSERT_GE(fd, 0);
      std::string got;
      std::atomic<bool> done{false};
      // The raw client blocks in its reads, so it needs a thread while the main thread runs the
      // loop that lets the server answer.
      std::thread t([&] {
         if (std::string(row.name) == "Version7") {
            // Rows with an empty request are told apart by name. Versions 7 and 8 differ from a
            // valid upgrade in the version number alone: 8 is still served, 7 is not.
            got = RawUpgrade(fd, "", "7");
         } else if (std::string(row.name) == "Version8") {
            got = RawUpgrade(fd, "", "8");
         } else if (std::string(row.name) == "UnknownProtocol") {
            SendAll(fd, "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: a\r\n"
                        "Sec-WebSocket-Protocol: base64\r\nSec-WebSocket-Version: 13\r\n\r\n");
            got = ReadUntil(fd, "", (size_t)-1, 2000);
         } else {
            SendAll(fd, row.request);
            got = ReadUntil(fd, "", (size_t)-1, 2000);
         }
         done = true;
      });
      RunUntil([&] { return done.load(); }, 4000);
      // Joined before the descriptor is closed and got is read, since the thread uses both.
      t.join();
      close(fd);
      EXPECT_EQ(got.substr(0, row.status.size()), row.status) << row.name << "\n" << got;
      if (row.status.empty()) {
         // An empty prefix matches any text, so rows that expect no answer need this second
         // comparison.
         EXPECT_EQ(got, "") << row.name;
      }
      if (row.status == "HTTP/1.1 200 OK\r\n") {
         // The body starts behind the blank line, and its real size must agree with
         // Content-Length. This works because the client reads until the server closes.
         size_t body = got.find("\r\n\r\n") + 4;
         EXPECT_EQ(HeaderValue(got, "Content-Length"), std::to_string(got.size() - body));
         EXPECT_NE(got.find("<title>Certificate Helper</title>"), std::string::npos);
      }
      if (row.status.rfind("HTTP/1.1 101", 0) == 0) {
         // The accept value that RFC 6455 gives for its sample key, which RawUpgrade sends.
         EXPECT_EQ(HeaderValue(got, "Sec-WebSocket-Accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
         EXPECT_EQ(HeaderValue(got, "Sec-WebSocket-Protocol"), "binary");
      }
   }
   RunUntil([&] { return false; }, 100);
   AsyncSocket_Close(l);
}

/*
 * The certificate page's script runs in a JavaScript engine with a stand-in
 * window: whatever the query holds, it goes back 1 to 4 pages, 2 by default.
 */
TEST_F(WebSocketTest, CertificatePageGoesBackTheAskedNumberOfPages)
{
   if (access("/usr/bin/node", X_OK) != 0) {
      GTEST_SKIP() << "no JavaScript engine";
   }
   Server srv;
   int port;
   AsyncSocket *l = ListenOurServer(&srv, &params, &port);
   ASSERT_NE(l, nullptr);
   int fd = nvltest::TcpDial(port);
   ASSERT_GE(fd, 0);
   std::string page;
   std::atomic<bool> done{false};
   std::thread t([&] {
      SendAll(fd, "GET /certAccept.html HTTP/1.1\r\n\r\n");
      page = ReadUntil(fd, "", (size_t)-1, 2000);
      done = true;
   });
   RunUntil([&] { return done.load(); }, 4000);
   t.join();
   close(fd);
   AsyncSocket_Close(l);
   // Cuts the script out of the page between its CDATA markers. The opening marker stays in the
   // cut but is itself a JavaScript comment, so the engine skips it.
   size_t from = page.find("//<![CDATA[");
   size_t to = page.find("//]]>");
   ASSERT_NE(from, std::string::npos) << page;
   ASSERT_NE(to, std::string::npos) << page;

   char path[] = "/tmp/nvlCertPageXXXXXX";
   int jsFd = mkstemp(path);
   ASSERT_GE(jsFd, 0);
   std::string js = "var window = {location: {search: process.argv[2]},\n"
                    "              history: {go: function (n) { console.log('go ' + n); }}};\n"
                    "var setTimeout = function (f, ms) { console.log('after ' + ms); f(); };\n" +
                    page.substr(from, to - from) + "\nwindow.onload();\n";
   ASSERT_EQ(write(jsFd, js.data(), js.size()), (ssize_t)js.size());
   close(jsFd);

   // "+4" still counts as 4, while 5 and 0 lie outside 1 to 4 and fall back to 2. "xnumPages" must
   // not be taken for numPages.
   struct Row {
      const char *query;
      const char *out;
   } rows[] = {
      {"?numPages=3", "after 1000\ngo -3\n"},
      {"", "after 1000\ngo -2\n"},
      {"?a=b&numPages=1&c=d", "after 1000\ngo -1\n"},
      {"?numPages=+4", "after 1000\ngo -4\n"},
      {"?numPages=5", "after 1000\ngo -2\n"},
      {"?numPages=0", "after 1000\ngo -2\n"},
      {"?numPages=abc", "after 1000\ngo -2\n"},
      {"?xnumPages=3", "after 1000\ngo -2\n"},
      /* A malformed escape must not stop the script. */
      {"?numPages=%E0%A4%A", "after 1000\ngo -2\n"},
   };
   for (const Row &r : rows) {
      std::string out;
      // The single quotes keep the shell from interpreting ? and & in the query. Errors of the
      // engine are merged into the output, so a script that stops makes the comparison fail with
      // its message.
      nvltest::RunShell(std::string("/usr/bin/node ") + path + " '" + r.query + "' 2>&1", &out);
      EXPECT_EQ(out, r.out) << r.query;
   }
   unlink(path);
}

TEST_F(WebSocketTest, ServerSideOfControlFrames)
{
   static const uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
   // Codes in network byte order: 0x03ee is 1006, 0x03f7 is 1015 and 0x0fa0 is 4000. The first two
   // are reserved and may not appear in a close frame, so they are answered with 1002 (0x03ea),
   // while 4000 from the private range is echoed.
   std::string code1006("\x03\xee", 2), code1015("\x03\xf7", 2), code4000("\x0f\xa0", 2);
   struct Row {
      const char *name;
      std::string frames;      /* what the raw client sends after the upgrade */
      std::string reply;       /* what it must read back */
      int error;               /* the server owner's error, 0 for none */
      uint16_t closeStatus;
      std::string stream;      /* what the server owner received */
   } rows[] = {
      {"Close1006AnsweredWith1002", Frame(0x88, code1006, key), std::string("\x88\x02\x03\xea", 4),
       ASOCKERR_REMOTE_DISCONNECT, 1006, ""},
      {"Close1015AnsweredWith1002", Frame(0x88, code1015, key), std::string("\x88\x02\x03\xea", 4),
       ASOCKERR_REMOTE_DISCONNECT, 1015, ""},
      {"Close4000Echoed", Frame(0x88, code4000, key), std::string("\x88\x02\x0f\xa0", 4),
       ASOCKERR_REMOTE_DISCONNECT, 4000, ""},
      {"EmptyCloseAnsweredWith1000", Frame(0x88, "", key), std::string("\x88\x02\x03\xe8", 4),
       ASOCKERR_REMOTE_DISCONNECT, 1005, ""},
      {"UnmaskedCloseWithCode", Frame(0x88, code4000), std::string("\x88\x02\x0f\xa0", 4),
       ASOCKERR_REMOTE_DISCONNECT, 4000, ""},
      {"PingGetsPongWithItsPayload", Frame(0x89, "are you there", key) + Frame(0x82, "data", key),
       Frame(0x8a, "are you there"), 0, 0, "data"},
      {"PongIsDropped", Frame(0x8a, "pong", key) + Frame(0x82, "data", key), "", 0, 0, "data"},
      {"UnmaskedBinaryRefused", Frame(0x82, "data"), "", ASOCKERR_INVAL, 0, ""},
      {"TextRefused", Frame(0x81, "data", key), "", ASOCKERR_INVAL, 0, ""},
      {"FragmentsJoin", Frame(0x02, "ab", key) + Frame(0x00, "cd", key) + Frame(0x80, "ef", key),
       "", 0, 0, "abcdef"},
   };
   // The replies are compared without unmasking, because a server must send plain frames. An
   // unmasked close is still honoured, whereas an unmasked data frame ends in ASOCKERR_INVAL.
   for (const Row &row : rows) {
      Server srv;
      int fd;
      AsyncSocket *l = ListenQuietAndDial(&srv, &params, &fd);
      ASSERT_NE(l, nullptr);
      std::string answer, reply;
      std::atomic<bool> upgraded{false};
      std::thread t([&] {
         answer = RawUpgrade(fd, "", "13", 7);   /* the request over several reads */
         upgraded = true;
         /* A byte at a time, so headers are split across receives. */
         for (char c : row.frames) {
            SendAll(fd, std::string(1, c));
            usleep(200);
         }
         // Where nothing is expected, a single byte within 300 ms would already fail the row.
         reply = ReadUntil(fd, "", row.reply.empty() ? 1 : row.reply.size(),
                           row.reply.empty() ? 300 : 2000);
      });
      ASSERT_TRUE(RunUntil([&] { return upgraded.load() && !srv.accepted.empty(); }));
      AsyncSocket *peer = srv.accepted[0];
      Owner *o = srv.owners[peer];
      RunUntil([&] {
         return !o->errors.empty() ||
                (row.error == 0 && o->received.size() >= row.stream.size() &&
                 !row.stream.empty());
      }, 3000);
      // Some more passes after the awaited event, so that a surplus error or extra data would have
      // time to show up before the checks.
      RunUntil([&] { return false; }, 50);
      t.join();
      close(fd);
      EXPECT_EQ(answer.rfind("HTTP/1.1 101", 0), 0u) << row.name;
      EXPECT_EQ(reply, row.reply) << row.name;
      EXPECT_EQ(o->errors.empty() ? 0 : o->errors[0], row.error) << row.name;
      EXPECT_EQ(AsyncSocket_GetWebSocketCloseStatus(peer), row.closeStatus) << row.name;
      EXPECT_EQ(o->received, row.stream) << row.name;
      if (row.closeStatus != 0) {
         /* The close that follows sends no second close frame. */
         log->Clear();
         // The owner left the socket open on the error, so this is its first close. The answer to
         // the peer's close must count as the one close frame that a side may send.
         AsyncSocket_Close(peer);
         EXPECT_FALSE(log->Has("Sending websocket close frame")) << row.name;
      } else {
         AsyncSocket_Close(peer);
      }
      AsyncSocket_Close(l);
   }
}

/* A client may send its first frames in the same write as its upgrade request. */
TEST_F(WebSocketTest, ServerKeepsFrameBytesThatCameWithTheRequest)
{
   static const uint8_t key[4] = {0x11, 0x22, 0x33, 0x44};
   // The frame is 11 bytes: 2 of header, 4 of key and 5 of payload. The cut after 3 bytes used
   // below falls inside the key, so the server has to keep an incomplete header from the request's
   // read until the rest comes.
   const std::string hello = Frame(0x82, "hello", key);
   struct Row {
      const char *name;
      std::string behind;   /* sent with the request */
      std::string later;    /* sent once the upgrade was answered */
      std::string stream;   /* what the server owner receives */
   } rows[] = {
      {"OneFrame", Frame(0x82, "data", key), "", "data"},
      {"TwoFrames", Frame(0x82, "ab", key) + Frame(0x82, "cd", key), "", "abcd"},
      {"PartOfAFrame", hello.substr(0, 3), hello.substr(3), "hello"},
      {"FrameAfterAPing", Frame(0x89, "p", key) + Frame(0x82, "x", key), "", "x"},
      {"LongerFrame", Frame(0x82, std::string(3000, 'q'), key), "", std::string(3000, 'q')},
   };
   for (const Row &row : rows) {
      Server srv;
      int fd;
      AsyncSocket *l = ListenQuietAndDial(&srv, &params, &fd);
      ASSERT_NE(l, nullptr);
      std::string answer;
      std::atomic<bool> upgraded{false};
      std::thread t([&] {
         answer = RawUpgrade(fd, "", "13", 0, row.behind);
         upgraded = true;
         // Sent only after the answer was read, so these bytes reach the server in a later read.
         // Most rows have nothing here, and SendAll then does nothing.
         SendAll(fd, row.later);
      });
      ASSERT_TRUE(RunUntil([&] { return upgraded.load() && !srv.accepted.empty(); }));
      Owner *o = srv.owners[srv.accepted[0]];
      RunUntil([&] { return !o->errors.empty() || o->received.size() >= row.stream.size(); },
               3000);
      t.join();
      close(fd);
      EXPECT_EQ(answer.rfind("HTTP/1.1 101", 0), 0u) << row.name;
      EXPECT_TRUE(o->errors.empty()) << row.name;
      EXPECT_EQ(o->received, row.stream) << row.name;
      AsyncSocket_Close(srv.accepted[0]);
      AsyncSocket_Close(l);
   }
}

/* ---- ALPN hand-off on a TLS listener ---- */

struct Handoff {
   int calls = 0;
   std::string record;
   // Starts at -1, a value that no real position can have.
   int offset = -1;
   int result = 0;   /* what the new owner answers */
};

// The record is copied so that the test can look at it after the callback has returned. Nothing is
// done with the socket itself; the result alone tells the listener whether the connection was
// taken.
int
TakeOver(AsyncSocket *, void *cd, const void *rec, int len, int offset)
{
   Handoff *h = static_cast<Handoff *>(cd);
   h->calls++;
   h->record.assign(static_cast<const char *>(rec), (size_t)len);
   h->offset = offset;
   return h->result;
}

// The listener has a single callback-data pointer for accepting and for handing over. The two
// small functions below each pick the part of this struct that they need.
struct AlpnServer {
   Server srv;
   Handoff handoff;
};

void
AlpnAccepted(AsyncSocket *s, void *cd)
{
   ServerAccepted(s, &static_cast<AlpnServer *>(cd)->srv);
}

int
AlpnTakeOver(AsyncSocket *s, void *cd, const void *rec, int len, int offset)
{
   return TakeOver(s, &static_cast<AlpnServer *>(cd)->handoff, rec, len, offset);
}

TEST_F(WebSocketTest, AlpnPrefixHandsTheConnectionOver)
{
   // The first byte of the prefix is the length of the whole name, so 2 cannot go with three
   // letters and the listener is refused. The literal is split because a hex escape takes in all
   // hex digits that follow, and a, b and c are such digits.
   ASSERT_EQ(AsyncSocket_PrepareListenWebSocket(true, nullptr, AlpnAccepted, nullptr, &params,
                                                nullptr, nullptr, AlpnTakeOver, "\x02" "abc"),
             nullptr);
   EXPECT_TRUE(log->Has("AsyncSocket_PrepareListenWebSocket: Invalid TLS ALPN"));

   nvltest::TestCert cert;
   ASSERT_TRUE(nvltest::MakeLeaf(dir, "srv", "localhost", nullptr, &cert));
   SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
   ASSERT_EQ(SSL_CTX_use_certificate_file(ctx, cert.certPath.c_str(), SSL_FILETYPE_PEM), 1);
   ASSERT_EQ(SSL_CTX_use_PrivateKey_file(ctx, cert.keyPath.c_str(), SSL_FILETYPE_PEM), 1);

   AlpnServer as;
   // This prefix matches names of exactly 8 bytes that start with "abc".
   AsyncSocket *l = AsyncSocket_PrepareListenWebSocket(true, nullptr, AlpnAccepted, &as, &params,
                                                       ctx, nullptr, AlpnTakeOver,
                                                       "\x08" "abc");
   ASSERT_NE(l, nullptr);
   nvltest::ReservedTcpPort reserved;   /* until our listener (address reuse) takes it */
   int port = reserved.Port();
   ASSERT_TRUE(AsyncSocket_ListenPreparedWebSocket(l, "127.0.0.1", (unsigned)port, nullptr));

   /* An 8-byte name starting with the prefix's letters is handed over. */
   nvltest::Process client;
   // The sleep holds the standard input of s_client open for a second. Without it the client would
   // see the end of its input at once and might leave before the listener has dealt with it.
   std::string cmd = "sleep 1 | openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                     " -alpn abcdefgh,h2 > " + dir.Join("sc1.log") + " 2>&1";
   ASSERT_TRUE(client.Start({"sh", "-c", cmd}));
   ASSERT_TRUE(RunUntil([&] { return as.handoff.calls > 0; }));
   // 0x16 is the TLS record type for handshake messages: the new owner gets the ClientHello from
   // its first byte.
   EXPECT_EQ(as.handoff.record[0], '\x16');
   ASSERT_GT(as.handoff.offset, 0);
   // The offset points behind the letters that matched, so for "abcdefgh" the rest of the name
   // follows there.
   EXPECT_EQ(as.handoff.record.substr((size_t)as.handoff.offset, 5), "defgh");
   EXPECT_TRUE(log->Has("TLS ALPN prefix 'abc' matched"));
   EXPECT_TRUE(log->Has("Connected socket ALPN handoff complete"));
   client.Wait();
   // A connection that was handed over must not show up as an accepted websocket as well.
   EXPECT_TRUE(as.srv.accepted.empty());

   /* An owner that fails to take the connection over ends it. */
   as.handoff.result = 1;
   // Without this, the "handoff complete" line of the first client would still be in the log and
   // break the EXPECT_FALSE below.
   log->Clear();
   nvltest::Process refused;
   cmd = "sleep 1 | openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
         " -alpn abcdefgh > " + dir.Join("sc2.log") + " 2>&1";
   ASSERT_TRUE(refused.Start({"sh", "-c", cmd}));
   ASSERT_TRUE(RunUntil([&] { return as.handoff.calls > 1; }));
   EXPECT_TRUE(log->Has("Socket ALPN handoff aborted due to error"));
   EXPECT_FALSE(log->Has("Connected socket ALPN handoff complete"));
   refused.Wait();
   EXPECT_TRUE(as.srv.accepted.empty());
   as.handoff.result = 0;

   /* Another length is no match: the same bytes go to a normal TLS websocket. */
   SSLVerifyParam vp;
   memset(&vp, 0, sizeof vp);
   vp.verifyMode = SSL_VERIFYMODE_THUMBPRINT_OR_CHAIN;
   snprintf(vp.expectedThumbprint, sizeof vp.expectedThumbprint, "%s",
            nvltest::OpenSSLFingerprint(cert.certPath, "sha256").c_str());
   // "abc" has the right letters but a length of 3 and not 8. The handshake that follows also
   // shows that looking at the hello did not consume it.
   snprintf(vp.alpnProtocol, sizeof vp.alpnProtocol, "abc");
   Owner o;
   ASSERT_NE(Connect("wss://127.0.0.1:" + std::to_string(port) + "/", &o, &vp), nullptr);
   ASSERT_TRUE(RunUntil([&] { return o.connected || !o.errors.empty(); }));
   ASSERT_TRUE(o.connected);
   EXPECT_TRUE(log->Has("No match found for ALPN prefix 'abc'"));
   ASSERT_EQ(SendCopy(o.sock, "after hello"), 0);
   ASSERT_TRUE(RunUntil([&] { return o.received.size() >= 11; }));
   EXPECT_EQ(o.received, "after hello");
   EXPECT_EQ(as.handoff.calls, 2);
   AsyncSocket_Close(o.sock);
   RunUntil([&] { return false; }, 50);

   /*
    * A hello cut short by a hang-up is no match; the TLS websocket it falls
    * back to fails its handshake and ends that connection only.
    */
   log->Clear();
   int cut = nvltest::TcpDial(port);
   ASSERT_GE(cut, 0);
   // The record header announces 0x0200 = 512 bytes, and the handshake header inside it 0x1fc =
   // 508, which agree. Only 6 of the 512 bytes are sent, so the hello is well formed but
   // incomplete.
   SendAll(cut, std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11));
   // Lets the listener meet the partial record first, so that the hang-up comes while it is
   // waiting for the rest.
   Settle(100);
   close(cut);
   ASSERT_TRUE(RunUntil([&] { return log->Has("AcceptCb fired"); }, 3000)) << log->Text();
   Settle(100);
   EXPECT_TRUE(log->Has("WebSocketParseTLSClientHello: Peek returned incomplete TLS packet, "
                        "abort parsing\n"));
   EXPECT_TRUE(log->Has("No match found for ALPN prefix 'abc'"));
   EXPECT_EQ(as.handoff.calls, 2);
   // The one entry is the websocket from before; the broken connection added none.
   EXPECT_EQ(as.srv.accepted.size(), 1u);

   /*
    * A ClientHello spread over two records is not parsed, even when it
    * offers a matching name: the connection goes on as a TLS websocket.
    * A relay splits our client's first record in two.
    */
   log->Clear();
   nvltest::TcpPeer splitter;
   ASSERT_TRUE(splitter.Start([&](int fd) {
      std::string head = ReadUntil(fd, "", 5);
      if (head.size() != 5) {
         return;
      }
      // Bytes 3 and 4 of a TLS record header hold the body length in network order. It is used to
      // read exactly one record.
      size_t n = ((size_t)(uint8_t)head[3] << 8) | (uint8_t)head[4];
      std::string body = ReadUntil(fd, "", n);
      size_t k = body.size() / 2;
      int up = nvltest::TcpDial(port);
      // Both halves get the original type and version with a length of their own; 512 bytes would
      // become two records of 256. The handshake bytes stay the same, and since record headers are
      // not part of the handshake hash, client and server can still finish.
      SendAll(up, head.substr(0, 3) + (char)(k >> 8) + (char)k + body.substr(0, k) +
                  head.substr(0, 3) + (char)((n - k) >> 8) + (char)(n - k) + body.substr(k));
      Relay(fd, up);
      close(up);
   }));
   // In a single record this name would be handed over, as the first client showed. The missing
   // match can therefore only come from the split.
   snprintf(vp.alpnProtocol, sizeof vp.alpnProtocol, "abcdefgh");
   Owner split;
   ASSERT_NE(Connect("wss://127.0.0.1:" + std::to_string(splitter.Port()) + "/", &split, &vp),
             nullptr);
   ASSERT_TRUE(RunUntil([&] { return split.connected || !split.errors.empty(); }));
   ASSERT_TRUE(split.connected);
   EXPECT_TRUE(log->Has("WebSocketParseTLSClientHello: Malformed TLS packet, abort parsing\n"));
   EXPECT_TRUE(log->Has("No match found for ALPN prefix 'abc'"));
   ASSERT_EQ(SendCopy(split.sock, "two records"), 0);
   ASSERT_TRUE(RunUntil([&] { return split.received.size() >= 11; }));
   EXPECT_EQ(split.received, "two records");
   EXPECT_EQ(as.handoff.calls, 2);
   AsyncSocket_Close(split.sock);
   RunUntil([&] { return false; }, 50);
   AsyncSocket_Close(l);
   // Released after the listener that was given it has been closed.
   SSL_CTX_free(ctx);
}

std::vector<int> chunkSizes;

void
ExactRecv(void *buf, int len, AsyncSocket *, void *cd)
{
   chunkSizes.push_back(len);
   static_cast<Owner *>(cd)->received.append(static_cast<char *>(buf), (size_t)len);
}

// Cancels its own receive from inside the callback, so exactly one delivery arrives and the server
// side stops reading.
void
TakeOneThenStop(void *buf, int len, AsyncSocket *s, void *cd)
{
   static_cast<Owner *>(cd)->received.append(static_cast<char *>(buf), (size_t)len);
   EXPECT_EQ(AsyncSocket_CancelRecv(s, nullptr, nullptr, nullptr, false), 0);
}

TEST_F(WebSocketTest, AnOwnerThatWaitsLosesNothingAndFullReceivesComeWhole)
{
   Server srv;
   srv.echo = false;
   srv.recvOnAccept = false;
   int port;
   AsyncSocket *l = ListenOurServer(&srv, &params, &port);
   ASSERT_NE(l, nullptr);
   Owner o;
   ASSERT_NE(Connect("ws://127.0.0.1:" + std::to_string(port) + "/", &o), nullptr);
   ASSERT_TRUE(RunUntil([&] { return o.connected && !srv.accepted.empty(); }));
   AsyncSocket *peer = srv.accepted[0];

   /*
    * Far more than the frame buffers hold; the server owner takes 10 bytes
    * and stops, so the websocket fills its buffers and stops reading.
    */
   Owner *so = srv.owners[peer];
   ASSERT_EQ(AsyncSocket_RecvPartial(peer, so->buf.data(), 10, TakeOneThenStop, so), 0);
   std::string all;
   // 12 * 50000 = 600000 bytes, of which the server owner has asked for 10.
   for (int i = 0; i < 12; i++) {
      std::string p = Pattern(50000, i);
      all += p;
      ASSERT_EQ(SendCopy(o.sock, p), 0);
   }
   Settle(300);
   // The data that arrived meanwhile must wait in the transport and must not reach an owner that
   // has cancelled.
   EXPECT_EQ(so->received, all.substr(0, 10));

   /* Full (not partial) receives of 1000 bytes, re-armed by leaving them alone. */
   chunkSizes.clear();
   // The last multiple of 1000 behind the bytes already taken: 600000 - 599990 % 1000 = 599010,
   // which is 10 plus 599 receives of 1000. The remaining 990 bytes never fill a receive and are
   // not delivered.
   size_t whole = all.size() - (all.size() - so->received.size()) % 1000;
   ASSERT_EQ(AsyncSocket_Recv(peer, so->buf.data(), 1000, ExactRecv, so), 0);
   ASSERT_TRUE(RunUntil([&] { return so->received.size() >= whole; }));
   EXPECT_EQ(so->received.size(), whole);
   EXPECT_TRUE(so->received == all.substr(0, whole));
   // A full receive must not be completed early at a frame limit, so each delivery has the full
   // size.
   for (int n : chunkSizes) {
      ASSERT_EQ(n, 1000);
   }
   AsyncSocket_Close(o.sock);
   Settle(50);
   AsyncSocket_Close(l);
}

/* ---- hooks, cookies, delayed answers, upgrades of connected sockets ---- */

struct HookState {
   Server srv;
   std::string request;
   // The websocket whose answer is being held back; the test sends the answer on it later.
   AsyncSocket *pending = nullptr;
   bool delay = false;
};

void
HookAccepted(AsyncSocket *s, void *cd)
{
   ServerAccepted(s, &static_cast<HookState *>(cd)->srv);
}

// Runs when a request head has arrived and before it is answered. In delay mode it marks the
// socket so that nothing is sent, and remembers it. Otherwise it sets a cookie and adds a header
// line through a heap string that it does not keep.
int
UpgradeHook(AsyncSocket *ws, void *cd, const char *request, char **extra)
{
   HookState *h = static_cast<HookState *>(cd);
   h->request = request;
   if (h->delay) {
      AsyncSocket_SetDelayWebSocketUpgradeResponse(ws, true);
      h->pending = ws;
      return 0;
   }
   EXPECT_EQ(AsyncSocket_SetWebSocketCookie(ws, nullptr, "/p", "s3cr3t"), 0);
   // A cookie without a path is refused with 1. The exact answer checked in the test shows that
   // the cookie set just before stays in force.
   EXPECT_EQ(AsyncSocket_SetWebSocketCookie(ws, nullptr, nullptr, "x"), 1);
   *extra = strdup("X-Extra: 1\r\n");
   return 0;
}

TEST_F(WebSocketTest, UpgradeHookAddsCookieAndHeadersOrDelaysARefusal)
{
   for (bool delay : {false, true}) {
      HookState h;
      h.delay = delay;
      AsyncSocket *l = AsyncSocket_PrepareListenWebSocket(false, nullptr, HookAccepted, &h,
                                                          &params, nullptr, UpgradeHook,
                                                          nullptr, nullptr);
      ASSERT_NE(l, nullptr);
      nvltest::ReservedTcpPort reserved;   /* until our listener (address reuse) takes it */
      int port = reserved.Port();
      ASSERT_TRUE(AsyncSocket_ListenPreparedWebSocket(l, "127.0.0.1", (unsigned)port, nullptr));

      if (!delay) {
         /* A raw client sees the exact answer. */
         int fd = nvltest::TcpDial(port);
         std::string answer;
         std::atomic<bool> done{false};
         std::thread t([&] { answer = RawUpgrade(fd); done = true; });
         ASSERT_TRUE(RunUntil([&] { return done.load(); }));
         t.join();
         close(fd);
         // Fixes the order too: the cookie and the hook's header come before the protocol and the
         // accept value.
         EXPECT_EQ(answer, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\n"
                           "Set-Cookie: session=s3cr3t; Path=/p; HttpOnly; Secure\r\n"
                           "X-Extra: 1\r\nSec-WebSocket-Protocol: binary\r\n"
                           "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
         EXPECT_EQ(h.request.rfind("GET /ws HTTP/1.1\r\n", 0), 0u);

         /* Our client keeps the cookie the answer set. */
         Owner o;
         ASSERT_NE(Connect("ws://127.0.0.1:" + std::to_string(port) + "/", &o), nullptr);
         ASSERT_TRUE(RunUntil([&] { return o.connected || !o.errors.empty(); }));
         ASSERT_TRUE(o.connected);
         EXPECT_STREQ(AsyncSocket_GetWebSocketCookie(o.sock),
                      "session=s3cr3t; Path=/p; HttpOnly; Secure");
         AsyncSocket_Close(o.sock);
      } else {
         Owner o;
         ASSERT_NE(Connect("ws://127.0.0.1:" + std::to_string(port) + "/", &o), nullptr);
         ASSERT_TRUE(RunUntil([&] { return h.pending != nullptr || !o.errors.empty(); }));
         ASSERT_NE(h.pending, nullptr);
         Settle(50);
         EXPECT_FALSE(o.connected);   /* nothing was answered yet */
         // The held-back answer is written by hand as a refusal. The client must map the 429 to
         // its own error code, and the accept callback must not have run.
         AsyncSocket_WebSocketSendResponse(h.pending, "HTTP/1.1 429 Too Many Requests\r\n");
         ASSERT_TRUE(RunUntil([&] { return !o.errors.empty(); }));
         EXPECT_EQ(o.errors[0], ASOCKERR_WEBSOCK_TOO_MANY_CONNECTION);
         EXPECT_TRUE(h.srv.accepted.empty());
      }
      Settle(50);
      AsyncSocket_Close(l);
   }
}

struct Upgrader {
   AsyncSocketPollParams *params;
   Server srv;
   AsyncSocket *ws = nullptr;
};

// Turns a plain accepted connection into a websocket server. ServerAccepted runs later, once the
// HTTP upgrade on that connection has succeeded, so srv.accepted stays empty until then.
void
UpgradeAccepted(AsyncSocket *tcp, void *cd)
{
   Upgrader *u = static_cast<Upgrader *>(cd);
   int err = 0;
   u->ws = AsyncSocket_UpgradeToWebSocket(tcp, nullptr, ServerAccepted, &u->srv, false,
                                          nullptr, nullptr, &err);
   EXPECT_NE(u->ws, nullptr) << err;
}

TEST_F(WebSocketTest, ConnectedSocketsUpgradeAndUnixListenersServe)
{
   Upgrader u;
   u.params = &params;
   nvltest::ReservedTcpPort reserved;   /* until our listener (address reuse) takes it */
   int port = reserved.Port();
   AsyncSocket *tcpListener = AsyncSocket_Listen("127.0.0.1", (unsigned)port, UpgradeAccepted,
                                                 &u, &params, nullptr);
   ASSERT_NE(tcpListener, nullptr);
   int err = 0;
   // A listener has no connected peer, so the upgrade must be refused with an error and leave the
   // listener usable, as the connection below shows.
   EXPECT_EQ(AsyncSocket_UpgradeToWebSocket(tcpListener, nullptr, ServerAccepted, &u.srv, false,
                                            nullptr, nullptr, &err), nullptr);
   EXPECT_EQ(err, ASOCKERR_NOTCONNECTED);

   Owner o;
   ASSERT_NE(Connect("ws://127.0.0.1:" + std::to_string(port) + "/up", &o), nullptr);
   ASSERT_TRUE(RunUntil([&] { return o.connected || !o.errors.empty(); }));
   ASSERT_TRUE(o.connected);
   EXPECT_TRUE(log->Has("upgrade initiated wth previously connected transport socket"));
   ASSERT_EQ(SendCopy(o.sock, "upgraded"), 0);
   ASSERT_TRUE(RunUntil([&] { return o.received.size() >= 8; }));
   EXPECT_EQ(o.received, "upgraded");
   AsyncSocket_Close(o.sock);
   Settle(50);
   AsyncSocket_Close(tcpListener);

   Server srv;
   std::string path = dir.Join("ws.sock");
   AsyncSocket *l = AsyncSocket_ListenWebSocketUnix(path.c_str(), false, nullptr, ServerAccepted,
                                                    &srv, &params, &err);
   ASSERT_NE(l, nullptr) << err;
   int fd = socket(AF_UNIX, SOCK_STREAM, 0);
   struct sockaddr_un un = {};
   un.sun_family = AF_UNIX;
   snprintf(un.sun_path, sizeof un.sun_path, "%s", path.c_str());
   // Succeeds before the loop runs, because the kernel queues the connection on the listening
   // socket.
   ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&un), sizeof un), 0);
   std::string answer;
   std::atomic<bool> done{false};
   std::thread t([&] { answer = RawUpgrade(fd); done = true; });
   ASSERT_TRUE(RunUntil([&] { return done.load(); }));
   t.join();
   EXPECT_EQ(answer.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u);
   close(fd);
   Settle(50);
   AsyncSocket_Close(l);
}

struct ClientHooks {
   int requestCalls = 0;
   int responseCalls = 0;
   bool closeInRequest = false;
   int responseResult = 0;
};

// Appends a header line behind what the client has already written and moves the used count along,
// which is how the client learns of the addition. In the closing mode it ends the socket and
// returns without touching the buffer again.
void
RequestHook(AsyncSocket *ws, WebSocketHttpBuffer *b, void *cd)
{
   ClientHooks *h = static_cast<ClientHooks *>(cd);
   h->requestCalls++;
   if (h->closeInRequest) {
      AsyncSocket_Close(ws);
      return;
   }
   int n = snprintf(b->text + b->used, sizeof b->text - (size_t)b->used, "X-Req: 1\r\n");
   b->used += n;
}

// Sees the complete answer as a C string. A nonzero result makes the client refuse a connection
// that the server has accepted.
int
ResponseHook(AsyncSocket *, WebSocketHttpBuffer *b, void *cd)
{
   ClientHooks *h = static_cast<ClientHooks *>(cd);
   h->responseCalls++;
   EXPECT_NE(strstr(b->text, "HTTP/1.1 101"), nullptr);
   return h->responseResult;
}

TEST_F(WebSocketTest, ClientHooksAndHostOverride)
{
   struct Row {
      const char *name;
      bool closeInRequest;
      int responseResult;
      bool connects;
      int error;   /* -1: no report at all */
   } rows[] = {
      {"HooksAddAndAccept", false, 0, true, 0},
      {"ResponseHookRefuses", false, 1, false, ASOCKERR_CONNECT},
      {"RequestHookCloses", true, 0, false, -1},
   };
   for (const Row &row : rows) {
      std::string req;
      nvltest::TcpPeer peer;
      ASSERT_TRUE(peer.Start([&](int fd) {
         // In the row that closes from the request hook no request is expected, so the peer only
         // waits for the hang-up.
         if (!row.closeInRequest) {
            req = Answer101(fd);
         }
         ReadUntil(fd, "", (size_t)-1, 300);
      }));
      ClientHooks hooks;
      hooks.closeInRequest = row.closeInRequest;
      hooks.responseResult = row.responseResult;
      std::string url = "ws://127.0.0.1:" + std::to_string(peer.Port()) + "/h";
      Owner o;
      int err = 0;
      AsyncSocketConnectURLParams p = {};
      p.url = url.c_str();
      p.fd = -1;
      // Replaces the Host header alone; the connection itself still goes to the address in the
      // URL.
      p.hostOverride = "console.example:8443";
      p.useURLHostForSNI = true;
      p.connectFn = OwnerConnected;
      p.clientData = &o;
      p.pollParams = &params;
      p.requestHook = RequestHook;
      p.responseHook = ResponseHook;
      p.hookData = &hooks;
      p.outError = &err;
      AsyncSocket *s = AsyncSocket_ConnectURL(&p);
      ASSERT_NE(s, nullptr) << row.name;
      AsyncSocket_SetErrorFn(s, OwnerError, &o);
      RunUntil([&] {
         return o.connected || !o.errors.empty() ||
                (row.closeInRequest && hooks.requestCalls > 0);
      });
      // Time for a late report: the row that closes from its hook must not get an error
      // afterwards.
      Settle(50);
      EXPECT_EQ(o.connected, row.connects) << row.name;
      if (row.error == -1) {
         EXPECT_TRUE(o.errors.empty()) << row.name;
      } else if (row.error != 0) {
         ASSERT_FALSE(o.errors.empty()) << row.name;
         EXPECT_EQ(o.errors[0], row.error) << row.name;
      }
      // Each connection calls the request hook once, also when that very call closes the socket.
      EXPECT_EQ(hooks.requestCalls, 1) << row.name;
      if (row.connects) {
         AsyncSocket_Close(o.sock);
      }
      peer.Join();
      if (!row.closeInRequest) {
         EXPECT_NE(req.find("\r\nHost: console.example:8443\r\n"), std::string::npos) << req;
         // The hook's line must come directly behind the client's own last header and before the
         // blank line that ends the head.
         EXPECT_NE(req.find("\r\nSec-WebSocket-Version: 13\r\nX-Req: 1\r\n\r\n"),
                   std::string::npos) << req;
         EXPECT_EQ(hooks.responseCalls, 1) << row.name;
      }
   }
}

} // namespace
