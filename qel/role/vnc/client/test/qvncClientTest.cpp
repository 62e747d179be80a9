/*
 * qvncClientTest.cpp --
 *
 *    The VNC client in process on the display core with the CPU
 *    renderer: the input queue before and after Ready against a small
 *    RFB peer of the test, and the framebuffer and cursor of a real Xvnc
 *    read back from the screen surface and the SWB cursor.
 */
#include "../../../../swb/test/swbFixture.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "asyncsocket.h"
#include "msg.h"
#include "mxuser.h"
#include "preference.h"
#include "qel.h"
#include "qelLock.h"
#include "qelMemMgr.h"
#include "qvncClient.h"
#include "pulsePeer.h"
#include "qvncClientAudio.h"
#include "rasterCursor.h"
#include "rfbScriptServer.h"
#include "rfbUpdate.h"
#include "runUntil.h"
#include "soundlib.h"
#include "ssl.h"
#include "sslVerify.h"
#include "testSupport.h"
#include "tlsPeers.h"
#include "vthread.h"
#include "xvfb.h"

/* Last: Xlib's macros would clash with the names above. */
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#undef Status

using namespace swbtest;

namespace {

/*
 * An RFB peer that sends a script and records every byte the client
 * sends until it is stopped, for checks on what arrived and in what order.
 */
class RecordingPeer {
public:
   bool Start(const std::string &script)
   {
      listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a = {};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof a;
      if (bind(listenFd_, (sockaddr *)&a, sizeof a) != 0 || listen(listenFd_, 1) != 0 ||
          getsockname(listenFd_, (sockaddr *)&a, &len) != 0) {
         return false;
      }
      port_ = ntohs(a.sin_port);
      thread_ = std::thread([this, script] { Run(script); });
      return true;
   }
   ~RecordingPeer()
   {
      stop_ = true;
      if (thread_.joinable()) {
         thread_.join();
      }
      close(listenFd_);
   }
   int Port() const { return port_; }
   /* True once the client's end of the accepted connection went away. */
   bool Ended() const { return ended_; }
   /* More bytes on the accepted connection, without waiting for anything. */
   bool Send(const std::string &bytes)
   {
      int fd = fd_.load();
      return fd >= 0 && send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == (ssize_t)bytes.size();
   }
   std::string Received()
   {
      std::lock_guard<std::mutex> g(lock_);
      return received_;
   }
   /*
    * Sends more bytes on the accepted connection and returns once the
    * client's kernel acknowledged all of them: they then wait whole in its
    * receive queue, so its next read takes them in one piece.
    */
   bool SendAcked(const std::string &bytes, int ms = 10000)
   {
      int fd = fd_.load();
      if (fd < 0 || send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != (ssize_t)bytes.size()) {
         return false;
      }
      for (int waited = 0; waited < ms; waited++) {
         int unacked = -1;
         if (ioctl(fd, SIOCOUTQ, &unacked) != 0) {
            return false;
         }
         if (unacked == 0) {
            return true;
         }
         poll(nullptr, 0, 1);
      }
      return false;
   }

private:
   void Run(const std::string &script)
   {
      pollfd p = {listenFd_, POLLIN, 0};
      if (poll(&p, 1, 10000) != 1) {
         return;
      }
      int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
         return;
      }
      send(fd, script.data(), script.size(), MSG_NOSIGNAL);
      fd_ = fd;
      while (!stop_) {
         pollfd rp = {fd, POLLIN, 0};
         if (poll(&rp, 1, 20) != 1) {
            continue;
         }
         char buf[65536];
         ssize_t n = recv(fd, buf, sizeof buf, 0);
         if (n <= 0) {
            ended_ = n == 0 || errno == ECONNRESET;
            break;
         }
         std::lock_guard<std::mutex> g(lock_);
         received_.append(buf, (size_t)n);
      }
      fd_ = -1;
      close(fd);
   }
   int listenFd_ = -1;
   std::atomic<int> fd_{-1};
   int port_ = 0;
   std::thread thread_;
   std::atomic<bool> stop_{false};
   std::atomic<bool> ended_{false};
   std::mutex lock_;
   std::string received_;
};

int connectedCalls;
bool connectedArgNull;

void
Connected(const char *arg)
{
   connectedCalls++;
   connectedArgNull = arg == nullptr;
}

std::string
KeyEvent(bool down, uint32_t keysym)
{
   return nvltest::RfbU8(4) + nvltest::RfbU8(down ? 1 : 0) + nvltest::RfbU16(0) +
          nvltest::RfbU32(keysym);
}

class QVNCClientTest : public SWBFixture {
protected:
   void Configure(QELConfigBlock *c) override
   {
      c->qel_vncClient_regionComplexityLimit = 128;
      c->qel_vncClient_regionTileSize = 64;
      c->RemoteDisplay_nodelay = true;
      c->RemoteDisplay_showCursorSpot = true;
      c->qel_RemoteDisplay_defaultTypematicDelayUS = 500000;
      c->qel_RemoteDisplay_defaultTypematicPeriodUS = 33333;
      c->RemoteDisplay_allowNVLPointerEvent = true;
      c->RemoteDisplay_allowNVLKeyEvent = true;
   }
   void SetUp() override
   {
      SWBFixture::SetUp();
      /* The client's audio opens its backend on a thread of its own. */
      VThread_Init("main");
      AsyncSocket_Init();
      SWBCursor_PowerOn();
      connectedCalls = 0;
      connectedArgNull = false;
      QVNCClient_SetHooks(&qelVNCClientHooks);
      ASSERT_TRUE(QVNCClient_PowerOn());
   }
   void TearDown() override
   {
      QVNCClient_PowerOff();
      SWBCursor_PowerOff();
      SWBFixture::TearDown();
   }
   QVNCClientInfo Info()
   {
      QVNCClientInfo i;
      QVNCClient_GetInfo(&i);
      return i;
   }
   bool RunUntil(const std::function<bool()> &pred, int ms = 20000)
   {
      return nvltest::RunPollUntil(pred, ms);
   }
   /* Flushes like a frame and reads the screen's surface back. */
   std::vector<uint32_t> ScreenPixels(uint32_t screen)
   {
      QVNCClient_FlushDamage();
      QVNCClientInfo i = Info();
      const QVNCScreen &s = i.screens[screen];
      const uint32_t *p = (const uint32_t *)QELBasicOps_SurfaceBlock((uint32_t)i.surfaceIds[screen]);
      return std::vector<uint32_t>(p, p + (size_t)s.width * s.height);
   }
};

TEST_F(QVNCClientTest, ConnectWithoutHostOrUrlReturnsFalseUntouched)
{
   EXPECT_FALSE(QVNCClient_ConnectVNC(nullptr, 5900, "pw", Connected));
   EXPECT_FALSE(QVNCClient_ConnectWebSocket(nullptr, nullptr, nullptr, "pw", Connected, nullptr));
   EXPECT_FALSE(QVNCClient_ConnectConsoleProxy("ws://127.0.0.1:1/", nullptr, nullptr, nullptr,
                                               Connected));
   EXPECT_FALSE(QVNCClient_ConnectAsyncSocket(nullptr, false, "pw", Connected));
   QVNCClientInfo i = Info();
   EXPECT_FALSE(i.connected);
   EXPECT_FALSE(i.haveDecoder);
   EXPECT_EQ(i.eventCount, 0u);
}

std::vector<std::string> postedTexts;

void
CapturePost(MsgSeverity, const char *, const char *text)
{
   postedTexts.push_back(text != nullptr ? text : "(null)");
}

TEST_F(QVNCClientTest, BeforeReady500EventsQueueAndThe501stDropsThemAndEndsWith5)
{
   MsgCallbackTable saved, table = {};
   Msg_GetCallback(&saved);
   table.post = CapturePost;
   Msg_SetCallback(&table);
   postedTexts.clear();
   for (int i = 0; i < 500; i++) {
      QVNCClient_SendKeyEvent(0x1e, i % 2 == 0);
   }
   EXPECT_EQ(Info().eventCount, 500u);
   EXPECT_EQ(Info().eventBytes, 500u * 48);
   EXPECT_EQ(Info().protocolErrorCount, 0u);
   QVNCClient_SendKeyEvent(0x1e, true);
   EXPECT_EQ(Info().eventCount, 0u);
   EXPECT_EQ(Info().eventBytes, 0u);
   EXPECT_EQ(Info().protocolErrorCount, 1u);
   EXPECT_TRUE(log->Has("QVNCClient: Maximum event queue size exceeded."));
   EXPECT_TRUE(log->Has("QVNCClient: protocol error: (5)"));
   /* The user reads the text itself, not an empty error. */
   EXPECT_EQ(postedTexts, std::vector<std::string>{ "The client has encountered an error parsing "
                                                    "the VNC data stream from the server and "
                                                    "will disconnect.\n" });
   Msg_SetCallback(&saved);
}

TEST_F(QVNCClientTest, QueueBoundsCountPayloadBytes)
{
   struct Row {
      const char *name;
      uint32_t selectionBytes;
      bool refused;
   } rows[] = {
      {"a 1 MiB selection exceeds the byte limit with its 48", 1048576, true},
      {"a selection of 1 MiB less 48 fits exactly", 1048576 - 48, false},
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      QVNCClient_PowerOff();
      ASSERT_TRUE(QVNCClient_PowerOn());
      std::string text(row.selectionBytes, 'x');
      QVNCClient_SendSelection(text.data(), (uint32_t)text.size());
      EXPECT_EQ(Info().protocolErrorCount, row.refused ? 1u : 0u);
      EXPECT_EQ(Info().eventCount, row.refused ? 0u : 1u);
   }
   QVNCClient_SendSelection("", 0);
   EXPECT_EQ(Info().eventCount, 1u) << "an empty selection touches nothing";
}

TEST_F(QVNCClientTest, AbsolutePointerMovesRecordedCursorWhileQueued)
{
   QVNCPointerEvent p = {true, 40, 30, 1, 0, 0};
   QVNCClient_SendPointerEvent(&p);
   QVNCClientInfo i = Info();
   EXPECT_EQ(i.eventCount, 1u);
   EXPECT_EQ(i.cursorX, 40);
   EXPECT_EQ(i.cursorY, 30);
}

TEST_F(QVNCClientTest, QueuedEventsLeaveAtReadyInOrderAndLaterOnesGoAtOnce)
{
   RecordingPeer peer;
   std::string init = nvltest::RfbServerInit(64, 32, nvltest::RfbPixelFormat32(), "peer");
   std::string emptyUpdate("\x00\x00\x00\x00", 4);
   ASSERT_TRUE(peer.Start(init + emptyUpdate));
   /* a (0x1e) down, b (0x30) down, a up */
   QVNCClient_SendKeyEvent(0x1e, true);
   QVNCClient_SendKeyEvent(0x30, true);
   QVNCClient_SendKeyEvent(0x1e, false);
   ASSERT_EQ(Info().eventCount, 3u);
   ASSERT_TRUE(QVNCClient_ConnectVNC("127.0.0.1", (unsigned)peer.Port(), nullptr, Connected));
   std::string queued = KeyEvent(true, 'a') + KeyEvent(true, 'b') + KeyEvent(false, 'a');
   ASSERT_TRUE(RunUntil([&] { return peer.Received().find(queued) != std::string::npos; }))
      << nvltest::RfbU32(0) << peer.Received().size();
   EXPECT_EQ(Info().eventCount, 0u);
   EXPECT_TRUE(RunUntil([&] { return connectedCalls == 1; }));
   EXPECT_TRUE(connectedArgNull);
   QVNCClient_SendKeyEvent(0x30, false);
   EXPECT_EQ(Info().eventCount, 0u) << "written at once after Ready";
   ASSERT_TRUE(RunUntil([&] {
      return peer.Received().find(queued + KeyEvent(false, 'b')) != std::string::npos;
   }));
   EXPECT_EQ(connectedCalls, 1);
}

/*
 * A connection handed over by the parent sends without Nagle's delay, as
 * "RemoteDisplay.nodelay" asks: the update request after SetEncodings
 * leaves at once instead of after the server's delayed ACK.
 */
TEST_F(QVNCClientTest, AHandedOverTcpConnectionSendsWithoutDelay)
{
   RecordingPeer peer;
   std::string init = nvltest::RfbServerInit(64, 32, nvltest::RfbPixelFormat32(), "peer");
   ASSERT_TRUE(peer.Start(init + std::string("\x00\x00\x00\x00", 4)));
   int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
   sockaddr_in a = {};
   a.sin_family = AF_INET;
   a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   a.sin_port = htons((uint16_t)peer.Port());
   ASSERT_EQ(connect(fd, (sockaddr *)&a, sizeof a), 0);
   SSLVerifyParam verify = {};
   verify.verifyMode = SSL_VERIFYMODE_NONE;
   ASSERT_TRUE(QVNCClient_ConnectAuthd(fd, false, &verify, "", Connected));
   int nodelay = 0;
   socklen_t len = sizeof nodelay;
   ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
   EXPECT_EQ(nodelay, 1);
   EXPECT_TRUE(RunUntil([&] { return connectedCalls == 1; }));
}

TEST_F(QVNCClientTest, APeerThatGoesAwayEndsTheConnectionOnceWithError1)
{
   auto peer = std::make_unique<RecordingPeer>();
   ASSERT_TRUE(peer->Start(nvltest::RfbServerInit(64, 32, nvltest::RfbPixelFormat32(), "gone") +
                           std::string("\x00\x00\x00\x00", 4)));
   ASSERT_TRUE(QVNCClient_ConnectVNC("127.0.0.1", (unsigned)peer->Port(), nullptr, Connected));
   ASSERT_TRUE(RunUntil([&] { return connectedCalls == 1; }));
   peer.reset();
   ASSERT_TRUE(RunUntil([&] { return log->Has("QELRoleMain: Disconnected from server (error=1)"); }));
   EXPECT_TRUE(log->Has("QVNCClient: socket closed (EOF)"));
   EXPECT_TRUE(log->Has("QVNCClient: Destroying VNC Client socket."));
   QVNCClientInfo i = Info();
   EXPECT_FALSE(i.connected);
   EXPECT_EQ(i.connectionError, 1u);
   EXPECT_EQ(i.socketErrorCount, 0u) << "reset with the socket";
   EXPECT_EQ(i.protocolErrorCount, 0u);
   /* Input after the socket went stays queued. */
   QVNCClient_SendKeyEvent(0x1e, true);
   EXPECT_EQ(Info().eventCount, 1u);
}

/*
 * The connection does not wait for the sound backend: with a sound server
 * that takes the opener's connection and never answers, the client still
 * reaches the server's name. The codec bits are asked for when a server
 * offers its capabilities, and then they are the audio's own.
 */
TEST_F(QVNCClientTest, ConnectingDoesNotWaitForTheSoundBackend)
{
   if (!nvltest::SilentPulseServer::HaveLibrary()) {
      GTEST_SKIP() << "no libpulse.so.0";
   }
   /* The fixture's own open ends first: it reads the environment set below. */
   QVNCClient_PowerOff();
   auto sound = std::make_unique<nvltest::SilentPulseServer>();
   ASSERT_TRUE(sound->Start());

   ASSERT_TRUE(QVNCClient_PowerOn());
   int opener = sound->Accept();
   ASSERT_GE(opener, 0);
   RecordingPeer peer;
   ASSERT_TRUE(peer.Start(nvltest::RfbServerInit(64, 32, nvltest::RfbPixelFormat32(), "sound")));
   ASSERT_TRUE(QVNCClient_ConnectVNC("127.0.0.1", (unsigned)peer.Port(), nullptr, Connected));
   EXPECT_TRUE(RunUntil([&] { return connectedCalls == 1; }));
   /* The sound server goes away; only now can the open end. */
   close(opener);
   sound->Close();

   ASSERT_TRUE(peer.Send(std::string("\x7f\x00\x00\x08", 4) + nvltest::RfbU32(0x8)));
   const std::string header("\x7f\x03\x00\x08", 4);
   ASSERT_TRUE(RunUntil([&] {
      std::string r = peer.Received();
      return r.find(header) != std::string::npos && r.size() >= r.find(header) + 8;
   }));
   std::string r = peer.Received();
   const uint8_t *c = reinterpret_cast<const uint8_t *>(r.data() + r.find(header) + 4);
   uint32_t caps = (uint32_t)c[0] << 24 | (uint32_t)c[1] << 16 | (uint32_t)c[2] << 8 | c[3];
   EXPECT_EQ(caps & 0x40010u, QVNCClientAudio_GetCodecCaps());

   QVNCClient_PowerOff();
   sound.reset();
   ASSERT_TRUE(QVNCClient_PowerOn());
}

/*
 * A stream retired by a format change is removed on the poll loop, which
 * takes the client's lock first: the client's power-off destroys the
 * audio's lock under the client's lock, from another thread. The mux sees
 * the removal as a stop (an all-zero format).
 */
std::atomic<int> audioStops{0};
std::atomic<int> audioStopsUnderClientLock{0};

void
NoteAudioStop(void *, uint32_t rate, uint32_t, uint32_t, uint32_t, uint64_t, const void *, size_t)
{
   if (rate == 0) {
      audioStops++;
      audioStopsUnderClientLock += MXUser_IsCurThreadHoldingExclLock(qelLocks.qvncClientLock);
   }
}

TEST_F(QVNCClientTest, RetiredAudioStreamIsRemovedUnderTheClientLock)
{
   QVNCClient_PowerOff();
   Preference_Exit();
   Preference_InitWithoutUserFiles();
   Preference_SetFromString("sound.backendType=dummy", true);
   SoundMux_InitConsumers(0, 2000);
   SoundMuxConsumer *consumer =
      SoundMux_AddConsumer(0, nullptr, NoteAudioStop, SOUND_DIRECTION_PLAYBACK);
   audioStops = audioStopsUnderClientLock = 0;
   ASSERT_TRUE(QVNCClient_PowerOn());
   std::string pcm(4 * 480, '\0');
   /* As the decoder hands audio over: under the client's lock. */
   MXUser_AcquireExclLock(qelLocks.qvncClientLock);
   for (uint32_t rate : {48000u, 44100u}) {
      QVNCClientAudio_AudioData(nullptr, reinterpret_cast<const uint8_t *>(pcm.data()),
                                (uint32_t)pcm.size(), rate, 16, 16, 2, 0, 0);
   }
   MXUser_ReleaseExclLock(qelLocks.qvncClientLock);
   ASSERT_EQ(QVNCClientAudio_GetStreamCount(), 2u) << log->Text();
   ASSERT_TRUE(RunUntil([] { return QVNCClientAudio_GetStreamCount() == 1; }));
   EXPECT_EQ(audioStops.load(), 1);
   EXPECT_EQ(audioStopsUnderClientLock.load(), 1);

   QVNCClient_PowerOff();
   SoundMux_RemoveConsumer(0, consumer);
   SoundMux_ExitConsumers(0);
   Preference_Exit();
   Preference_InitWithoutUserFiles();
   ASSERT_TRUE(QVNCClient_PowerOn());
}

/*
 * Without the program's hooks the client ends a connection on its own and
 * tells nobody above it (role main logs every disconnect it is handed).
 */
TEST_F(QVNCClientTest, WithoutTheProgramsHooksAnEndedConnectionTellsNobody)
{
   QVNCClient_PowerOff();
   QVNCClient_SetHooks(nullptr);
   ASSERT_TRUE(QVNCClient_PowerOn());
   auto peer = std::make_unique<RecordingPeer>();
   ASSERT_TRUE(peer->Start(nvltest::RfbServerInit(64, 32, nvltest::RfbPixelFormat32(), "gone") +
                           std::string("\x00\x00\x00\x00", 4)));
   ASSERT_TRUE(QVNCClient_ConnectVNC("127.0.0.1", (unsigned)peer->Port(), nullptr, Connected));
   ASSERT_TRUE(RunUntil([&] { return connectedCalls == 1; }));
   peer.reset();
   ASSERT_TRUE(RunUntil([&] { return log->Has("QVNCClient: Destroying VNC Client socket."); }));
   ASSERT_TRUE(RunUntil([&] { return !Info().connected; }));
   EXPECT_EQ(Info().connectionError, 1u);
   EXPECT_FALSE(log->Has("QELRoleMain: Disconnected from server")) << log->Text();
   QVNCClient_PowerOff();
   QVNCClient_SetHooks(&qelVNCClientHooks);
   ASSERT_TRUE(QVNCClient_PowerOn());
}

/* A websocket server that refuses the upgrade: the status names the error the role sees. */
struct RefusalRow {
   const char *name;
   const char *response;
   uint32_t connectionError;
};

class QVNCClientRefusalTest : public QVNCClientTest,
                              public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(QVNCClientRefusalTest, RefusedUpgradeEndsTheConnectionWithItsError)
{
   const RefusalRow &row = GetParam();
   RecordingPeer peer;
   ASSERT_TRUE(peer.Start(row.response));
   std::string url = "ws://127.0.0.1:" + std::to_string(peer.Port()) + "/";
   ASSERT_TRUE(QVNCClient_ConnectWebSocket(url.c_str(), nullptr, nullptr, nullptr, Connected,
                                           nullptr));
   std::string line =
      "QELRoleMain: Disconnected from server (error=" + std::to_string(row.connectionError) + ")";
   ASSERT_TRUE(RunUntil([&] { return log->Has(line.c_str()); })) << log->Text();
   EXPECT_EQ(Info().connectionError, row.connectionError);
   EXPECT_EQ(connectedCalls, 0);
   /* The peer's thread records what it read a little later. */
   EXPECT_TRUE(RunUntil([&] { return peer.Received().find("Upgrade: websocket") != std::string::npos; },
                        5000))
      << peer.Received();
}

INSTANTIATE_TEST_SUITE_P(
   Statuses, QVNCClientRefusalTest,
   ::testing::Values(
      RefusalRow{"NotFound", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", 2},
      RefusalRow{"TooManyConnections", "HTTP/1.1 429 Too Many Requests\r\n\r\n", 3},
      RefusalRow{"OtherStatus", "HTTP/1.1 503 Service Unavailable\r\n\r\n", 1}),
   [](const ::testing::TestParamInfo<RefusalRow> &info) { return info.param.name; });

/* With decoding skipped the connection runs on, yet the screen never changes. */
class QVNCClientSkipDecodeTest : public QVNCClientTest,
                                 public ::testing::WithParamInterface<bool> {};

TEST_P(QVNCClientSkipDecodeTest, SkippedDecodingLeavesTheScreenAsItWas)
{
   bool skip = GetParam();
   qelGlobals.config.RemoteDisplay_skipDecode = skip;
   std::string pixels;
   for (int i = 0; i < 16 * 8; i++) {
      pixels += std::string("\x99\x66\x33\x00", 4);   /* the format is little-endian */
   }
   std::string update =
      rfbupdate::Update({rfbupdate::Rect(0, 0, 16, 8, QVNC_ENC_RawRect) + pixels});
   RecordingPeer peer;
   ASSERT_TRUE(peer.Start(nvltest::RfbServerInit(16, 8, nvltest::RfbPixelFormat32(), "skip") +
                          update));
   ASSERT_TRUE(QVNCClient_ConnectVNC("127.0.0.1", (unsigned)peer.Port(), nullptr, Connected));
   ASSERT_TRUE(RunUntil([&] {
      QVNCClientInfo i = Info();
      return connectedCalls == 1 && i.screenCount == 1 && !i.modeChangePending &&
             i.surfaceIds[0] != -1;
   }));
   auto colour = [&] {
      std::vector<uint32_t> got = ScreenPixels(0);
      return got.size() == 16u * 8u ? got[0] & 0xffffff : 0xdeadu;
   };
   if (!skip) {
      EXPECT_TRUE(RunUntil([&] { return colour() == 0x336699u; })) << std::hex << colour();
   } else {
      /* Nothing to wait for: half a second is many times what decoding takes here. */
      RunUntil([] { return false; }, 500);
      EXPECT_EQ(colour(), 0u);
      EXPECT_TRUE(Info().connected);
   }
   EXPECT_EQ(log->Has("QVNCClientCreateDecoder: skipDecode set, no updates will be displayed"),
             skip);
}

INSTANTIATE_TEST_SUITE_P(Decoding, QVNCClientSkipDecodeTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                            return info.param ? "Skipped" : "Decoded";
                         });

struct KeepAliveRow {
   const char *name;
   int32_t keepAlive;
   std::vector<uint32_t> pings;   /* ping counters seen after nine ticks */
};

class QVNCClientKeepAliveTest : public QVNCClientTest,
                                public ::testing::WithParamInterface<KeepAliveRow> {};

TEST_P(QVNCClientKeepAliveTest, PingsOnMultiplesOfTheSettingOnceTheServerOffersPing)
{
   const KeepAliveRow &row = GetParam();
   qelGlobals.config.RemoteDisplay_keepAlive = row.keepAlive;
   RecordingPeer peer;
   std::string unifiedPing = std::string("\x7f\x0a\x00\x10", 4) + nvltest::RfbU32(202) +
                             nvltest::RfbU32(0) + nvltest::RfbU32(1);
   ASSERT_TRUE(peer.Start(nvltest::RfbServerInit(64, 32, nvltest::RfbPixelFormat32(), "p") +
                          unifiedPing + std::string("\x00\x00\x00\x00", 4)));
   ASSERT_TRUE(QVNCClient_ConnectVNC("127.0.0.1", (unsigned)peer.Port(), nullptr, Connected));
   ASSERT_TRUE(RunUntil([&] { return connectedCalls == 1 && Info().screenCount == 1; }));
   std::string cap203 = std::string("\x7f\x11\x00\x10", 4) + nvltest::RfbU32(203);
   ASSERT_TRUE(RunUntil([&] { return peer.Received().find(cap203) != std::string::npos; }));
   const std::string pingHead("\x7f\xc8\x00\x09\x00", 5);
   std::string expected;
   for (uint32_t n : row.pings) {
      expected += pingHead + nvltest::RfbU32(n);
   }
   /* A marker key after the ninth tick: everything before it has arrived once it has. */
   for (int tick = 1; tick <= 9; tick++) {
      QVNCClient_PeriodicTick();
   }
   QVNCClient_SendKeyEvent(0x1e, true);
   ASSERT_TRUE(RunUntil([&] {
      return peer.Received().find(expected + KeyEvent(true, 'a')) != std::string::npos;
   }));
   std::string got = peer.Received();
   size_t pings = 0;
   for (size_t at = got.find(pingHead); at != std::string::npos; at = got.find(pingHead, at + 1)) {
      pings++;
   }
   EXPECT_EQ(pings, row.pings.size());
   EXPECT_EQ(Info().tickCount, 9u);
}

INSTANTIATE_TEST_SUITE_P(KeepAlive, QVNCClientKeepAliveTest,
                         ::testing::Values(KeepAliveRow{"Every3", 3, {0, 1, 2}},
                                           KeepAliveRow{"Off", 0, {}}),
                         [](const ::testing::TestParamInfo<KeepAliveRow> &info) {
                            return std::string(info.param.name);
                         });

class QVNCClientPingSettingTest : public QVNCClientTest,
                                  public ::testing::WithParamInterface<bool> {};

/* "RemoteDisplay.allowNVLPing" is what the client tells the server in unified capability 203. */
TEST_P(QVNCClientPingSettingTest, IsToldInCapability203)
{
   bool allow = GetParam();
   qelGlobals.config.RemoteDisplay_allowNVLPing = allow;
   RecordingPeer peer;
   std::string unified = std::string("\x7f\x0a\x00\x10", 4) + nvltest::RfbU32(202) +
                         nvltest::RfbU32(0) + nvltest::RfbU32(1);
   ASSERT_TRUE(
      peer.Start(nvltest::RfbServerInit(64, 32, nvltest::RfbPixelFormat32(), "p") + unified));
   ASSERT_TRUE(QVNCClient_ConnectVNC("127.0.0.1", (unsigned)peer.Port(), nullptr, Connected));
   std::string cap203 = std::string("\x7f\x11\x00\x10", 4) + nvltest::RfbU32(203) +
                        nvltest::RfbU32(0) + nvltest::RfbU32(allow ? 1 : 0);
   EXPECT_TRUE(RunUntil([&] { return peer.Received().find(cap203) != std::string::npos; }));
}

INSTANTIATE_TEST_SUITE_P(Ping, QVNCClientPingSettingTest, ::testing::Values(true, false),
                         [](const auto &info) { return std::string(info.param ? "On" : "Off"); });

std::string
TopologyRect(uint16_t fbWidth, uint16_t fbHeight, const std::vector<std::vector<int64_t>> &screens,
             const std::string &format = nvltest::RfbPixelFormat32())
{
   std::string s = nvltest::RfbU16(0) + nvltest::RfbU16(0) + nvltest::RfbU16(fbWidth) +
                   nvltest::RfbU16(fbHeight) + nvltest::RfbU32(QVNC_ENC_TopologyChange) + format +
                   nvltest::RfbU16((uint32_t)screens.size());
   for (size_t i = 0; i < screens.size(); i++) {
      const std::vector<int64_t> &v = screens[i];
      s += nvltest::RfbU32((uint32_t)v[0]) + nvltest::RfbU32((uint32_t)v[1]) +
           nvltest::RfbU32((uint32_t)v[2]) + nvltest::RfbU32((uint32_t)v[3]) +
           nvltest::RfbU32((uint32_t)i);
   }
   return s;
}

std::string
OneRectUpdate(const std::string &rect)
{
   return std::string("\x00\x00\x00\x01", 4) + rect;
}

struct ModeRow {
   const char *name;
   std::string initFormat;   /* the ServerInit pixel format */
   std::string afterInit;    /* messages after ServerInit */
   bool ends;                /* the connection ends through the protocol-error path */
   std::vector<std::vector<int32_t>> screens;   /* x, y, width, height kept, when it does not end */
};

class QVNCClientModeTest : public QVNCClientTest,
                           public ::testing::WithParamInterface<ModeRow> {};

TEST_P(QVNCClientModeTest, KeepsOrRefusesTheMode)
{
   const ModeRow &row = GetParam();
   RecordingPeer peer;
   ASSERT_TRUE(peer.Start(nvltest::RfbServerInit(64, 32, row.initFormat, "m") + row.afterInit +
                          std::string("\x00\x00\x00\x00", 4)));
   ASSERT_TRUE(QVNCClient_ConnectVNC("127.0.0.1", (unsigned)peer.Port(), nullptr, Connected));
   if (row.ends) {
      ASSERT_TRUE(RunUntil([&] { return Info().protocolErrorCount != 0; }));
      EXPECT_TRUE(log->Has("QVNCClient: protocol error: (5)")) << log->Text();
      EXPECT_FALSE(Info().connected);
      EXPECT_FALSE(Info().haveFramebuffer);
      return;
   }
   ASSERT_TRUE(RunUntil([&] {
      QVNCClientInfo i = Info();
      return i.screenCount == row.screens.size() && !i.modeChangePending &&
             i.surfaceIds[0] != -1 && connectedCalls == 1;
   }));
   QVNCClientInfo i = Info();
   EXPECT_EQ(i.protocolErrorCount, 0u);
   for (size_t k = 0; k < row.screens.size(); k++) {
      SCOPED_TRACE(k);
      EXPECT_EQ(i.screens[k].x, row.screens[k][0]);
      EXPECT_EQ(i.screens[k].y, row.screens[k][1]);
      EXPECT_EQ((int32_t)i.screens[k].width, row.screens[k][2]);
      EXPECT_EQ((int32_t)i.screens[k].height, row.screens[k][3]);
      const SWBScreen *s = SWBScreen_Lookup((int32_t)k);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->x, row.screens[k][0]);
      EXPECT_EQ(s->width, row.screens[k][2]);
   }
}

/*
 * The encoding ids of the client's first SetEncodings among the messages it
 * sent after the handshake; empty until it is whole.
 */
std::vector<int32_t>
FirstEncodings(const std::string &sent)
{
   /* A SetPixelFormat (20 bytes) comes first when the client sends one. */
   size_t at = 0;
   if (sent.size() > at && sent[at] == 0) {
      at += 20;
   }
   if (sent.size() < at + 4 || sent[at] != 2) {
      return {};
   }
   const uint8_t *p = reinterpret_cast<const uint8_t *>(sent.data()) + at;
   size_t n = (size_t)p[2] << 8 | p[3];
   if (sent.size() < at + 4 + 4 * n) {
      return {};
   }
   std::vector<int32_t> ids;
   for (size_t i = 0; i < n; i++) {
      const uint8_t *q = p + 4 + 4 * i;
      ids.push_back(
         (int32_t)((uint32_t)q[0] << 24 | (uint32_t)q[1] << 16 | (uint32_t)q[2] << 8 | q[3]));
   }
   return ids;
}

struct EncodingKeyRow {
   const char *name;
   bool QELConfigBlock::*key;
   bool value;
   int32_t encoding;
   bool listed;
};

class QVNCClientEncodingKeyTest : public QVNCClientTest,
                                  public ::testing::WithParamInterface<EncodingKeyRow> {};

/* Each key the decoder reads reaches it from the configuration: the encodings it asks for show it. */
TEST_P(QVNCClientEncodingKeyTest, TheKeyDecidesWhetherTheEncodingIsAsked)
{
   const EncodingKeyRow &r = GetParam();
   qelGlobals.config.*r.key = r.value;
   RecordingPeer peer;
   ASSERT_TRUE(peer.Start(nvltest::RfbServerInit(16, 8, nvltest::RfbPixelFormat32(), "keys")));
   ASSERT_TRUE(QVNCClient_ConnectVNC("127.0.0.1", (unsigned)peer.Port(), nullptr, Connected));
   std::vector<int32_t> ids;
   ASSERT_TRUE(RunUntil([&] { return !(ids = FirstEncodings(peer.Received())).empty(); }));
   EXPECT_EQ(std::find(ids.begin(), ids.end(), r.encoding) != ids.end(), r.listed);
}

INSTANTIATE_TEST_SUITE_P(
   Keys, QVNCClientEncodingKeyTest,
   ::testing::Values(EncodingKeyRow{"XCursorOn", &QELConfigBlock::RemoteDisplay_allowXCursor, true,
                                    QVNC_ENC_XCursor, true},
                     EncodingKeyRow{"XCursorOff", &QELConfigBlock::RemoteDisplay_allowXCursor,
                                    false, QVNC_ENC_XCursor, false},
                     EncodingKeyRow{"ZlibOff", &QELConfigBlock::RemoteDisplay_allowClientZlibRect,
                                    false, QVNC_ENC_ZlibRect, false},
                     EncodingKeyRow{"ZlibOn", &QELConfigBlock::RemoteDisplay_allowClientZlibRect,
                                    true, QVNC_ENC_ZlibRect, true},
                     EncodingKeyRow{"LocalHostDropsLossy",
                                    &QELConfigBlock::RemoteDisplay_optimizeForLocalHost, true,
                                    QVNC_ENC_JpegRect, false},
                     EncodingKeyRow{"LocalHostDropsServerPush",
                                    &QELConfigBlock::RemoteDisplay_optimizeForLocalHost, true,
                                    QVNC_ENC_ServerPush2, false}),
   [](const auto &info) { return std::string(info.param.name); });

struct CacheSettingsRow {
   const char *name;
   int32_t entries, sizeKB;
   uint16_t initEntries;
   uint32_t initKB;
   bool ends;
};

class QVNCClientCacheSettingsTest : public QVNCClientTest,
                                    public ::testing::WithParamInterface<CacheSettingsRow> {};

/*
 * The update cache's two settings reach the decoder as set, 0 included:
 * 0 entries is clamped to one, 0 KiB admits no cache with a size. An
 * UpdateCacheInit over either limit ends the connection; one within them
 * lets the Raw rectangle after it through.
 */
TEST_P(QVNCClientCacheSettingsTest, SettingsOfZeroReachTheDecoder)
{
   const CacheSettingsRow &r = GetParam();
   qelGlobals.config.RemoteDisplay_updateCacheSizeEntries = r.entries;
   qelGlobals.config.RemoteDisplay_updateCacheSizeKB = r.sizeKB;
   std::string init = nvltest::RfbU32(0) + nvltest::RfbU32(0) + nvltest::RfbU16(r.initEntries) +
                      nvltest::RfbU32(r.initKB);
   std::string cacheInit = rfbupdate::Rect(0, 0, 0, 0, QVNC_ENC_UpdateCache) + nvltest::RfbU8(0) +
                           nvltest::RfbU16(0) + nvltest::RfbU16((uint32_t)init.size()) + init;
   std::string pixels;
   for (int i = 0; i < 16 * 8; i++) {
      pixels += std::string("\x99\x66\x33\x00", 4);
   }
   std::string update =
      rfbupdate::Update({cacheInit, rfbupdate::Rect(0, 0, 16, 8, QVNC_ENC_RawRect) + pixels});
   RecordingPeer peer;
   ASSERT_TRUE(
      peer.Start(nvltest::RfbServerInit(16, 8, nvltest::RfbPixelFormat32(), "uc") + update));
   ASSERT_TRUE(QVNCClient_ConnectVNC("127.0.0.1", (unsigned)peer.Port(), nullptr, Connected));
   if (r.ends) {
      ASSERT_TRUE(RunUntil([&] { return Info().protocolErrorCount != 0; }));
      EXPECT_TRUE(log->Has("QVNCClient: protocol error: (5)")) << log->Text();
      EXPECT_FALSE(Info().connected);
      return;
   }
   ASSERT_TRUE(RunUntil([&] {
      QVNCClientInfo i = Info();
      return connectedCalls == 1 && i.screenCount == 1 && !i.modeChangePending &&
             i.surfaceIds[0] != -1;
   }));
   EXPECT_TRUE(RunUntil([&] {
      std::vector<uint32_t> got = ScreenPixels(0);
      return got.size() == 16u * 8u && (got[0] & 0xffffff) == 0x336699u;
   }));
   EXPECT_EQ(Info().protocolErrorCount, 0u) << log->Text();
}

INSTANTIATE_TEST_SUITE_P(
   UpdateCache, QVNCClientCacheSettingsTest,
   ::testing::Values(CacheSettingsRow{"ZeroEntriesStillHoldOne", 0, 102400, 1, 0, false},
                     CacheSettingsRow{"ZeroEntriesRefuseTwo", 0, 102400, 2, 0, true},
                     CacheSettingsRow{"ZeroKBTakesASizeOfZero", 400, 0, 1, 0, false},
                     CacheSettingsRow{"ZeroKBRefusesOneKB", 400, 0, 1, 1, true}),
   [](const ::testing::TestParamInfo<CacheSettingsRow> &info) {
      return std::string(info.param.name);
   });

std::string
ColorMap(uint16_t first, uint16_t count)
{
   std::string s = nvltest::RfbU8(1) + nvltest::RfbU8(0) + nvltest::RfbU16(first) +
                   nvltest::RfbU16(count);
   for (uint32_t i = 0; i < count; i++) {
      s += nvltest::RfbU16(0x1111) + nvltest::RfbU16(0x2222) + nvltest::RfbU16(0x3333);
   }
   return s;
}

const std::string kIndexed8 = nvltest::RfbPixelFormat(8, 8, 0, 0, 0, 0, 0, 0, 0, 0);

std::vector<ModeRow>
ModeRows()
{
   const std::string f32 = nvltest::RfbPixelFormat32();
   /* SWB's screen limit, below the CPU renderer's 32768 texture limit. */
   const uint32_t max = SWB_MAX_SCREEN_SIZE;
   return {
      {"ScreensShiftToTheOrigin", f32,
       OneRectUpdate(TopologyRect(2560, 720, {{100, 50, 1280, 670}, {1380, 50, 1180, 670}})),
       false, {{0, 0, 1280, 670}, {1280, 0, 1180, 670}}},
      {"OneOversizedScreenIsClamped", f32,
       OneRectUpdate(TopologyRect(20000, 8, {{0, 0, 20000, 8}})), false,
       {{0, 0, (int32_t)max, 8}}},
      {"TwoScreensOneTooWideEnd", f32,
       OneRectUpdate(TopologyRect(20100, 8, {{0, 0, 20000, 8}, {20000, 0, 100, 8}})),
       true, {}},
      {"ScreenPastTheFramebufferEnds", f32,
       OneRectUpdate(TopologyRect(100, 100, {{0, 0, 200, 100}})), true, {}},
      {"ScreensAtExtremeOriginsEnd", f32,
       OneRectUpdate(TopologyRect(100, 100, {{-2147483648LL, 0, 10, 10}, {2147483647LL, 0, 10, 10}})),
       true, {}},
      {"Depth32At32BitsIsAccepted", nvltest::RfbPixelFormat(32, 32, 0, 1, 255, 255, 255, 16, 8, 0),
       "", false, {{0, 0, 64, 32}}},
      {"ColourMapEntries0To256Pass", kIndexed8, ColorMap(0, 256), false, {{0, 0, 64, 32}}},
      {"ColourMapEntries250To260End", kIndexed8, ColorMap(250, 10), true, {}},
   };
}

INSTANTIATE_TEST_SUITE_P(Modes, QVNCClientModeTest, ::testing::ValuesIn(ModeRows()),
                         [](const ::testing::TestParamInfo<ModeRow> &info) {
                            return std::string(info.param.name);
                         });

std::string
RawPixels(uint32_t count, uint32_t value)
{
   std::string s;
   for (uint32_t i = 0; i < count; i++) {
      s += nvltest::RfbU8(value & 0xff) + nvltest::RfbU8((value >> 8) & 0xff) +
           nvltest::RfbU8((value >> 16) & 0xff) + nvltest::RfbU8(0);   /* little-endian */
   }
   return s;
}

bool
AllPixels(const std::vector<uint32_t> &px, uint32_t value)
{
   for (uint32_t p : px) {
      if ((p & 0xffffff) != value) {
         return false;
      }
   }
   return !px.empty();
}

/*
 * The rebuild after a size change runs as posted work on a later loop
 * turn than the read that decoded the change, so between the two turns
 * the client holds new pixels and damage while the surfaces and SWB
 * screens are still the old ones. A frame then must leave the old
 * surface alone and keep the damage for the new one.
 */
TEST_F(QVNCClientTest, NoFlushWhileAModeChangeIsPendingThenTheWholeNewScreenArrives)
{
   const uint32_t oldColour = 0x112233, newColour = 0x445566;
   RecordingPeer peer;
   ASSERT_TRUE(peer.Start(nvltest::RfbServerInit(64, 32, nvltest::RfbPixelFormat32(), "resize") +
                          rfbupdate::Update({rfbupdate::Rect(0, 0, 64, 32, QVNC_ENC_RawRect) +
                                             RawPixels(64 * 32, oldColour)})));
   ASSERT_TRUE(QVNCClient_ConnectVNC("127.0.0.1", (unsigned)peer.Port(), nullptr, Connected));
   ASSERT_TRUE(RunUntil([&] {
      QVNCClientInfo i = Info();
      return i.screenCount == 1 && !i.modeChangePending && i.surfaceIds[0] != -1 &&
             AllPixels(ScreenPixels(0), oldColour);
   }));
   const int32_t oldSurface = Info().surfaceIds[0];

   /* Taller and narrower, so the old and new screens overlap without matching. */
   const uint32_t w = 40, h = 48;
   std::string resize = rfbupdate::Update({
      rfbupdate::Rect(0, 0, w, h, QVNC_ENC_DesktopSize),
      rfbupdate::Rect(0, 0, w, h, QVNC_ENC_RawRect) + RawPixels(w * h, newColour),
      /* A marker after the pixels: once it is seen the whole update was decoded. */
      rfbupdate::Rect(7, 5, 0, 0, QVNC_ENC_CursorPosition),
   });
   ASSERT_TRUE(peer.SendAcked(resize));
   /*
    * The turn that decodes the new size posts the rebuild; the rest of
    * the update may still be on its way (it is decoded as it arrives).
    */
   ASSERT_TRUE(RunUntil([&] { return Info().mode.width == w; }));

   QVNCClientInfo pending = Info();
   ASSERT_TRUE(pending.modeChangePending) << "the rebuild ran in the turn that read the update";
   EXPECT_EQ(pending.mode.width, w);
   EXPECT_EQ(pending.surfaceIds[0], oldSurface);
   for (int frame = 0; frame < 2; frame++) {
      QVNCClient_FlushDamage();
   }
   const uint32_t *old = (const uint32_t *)QELBasicOps_SurfaceBlock((uint32_t)oldSurface);
   ASSERT_NE(old, nullptr);
   EXPECT_TRUE(AllPixels(std::vector<uint32_t>(old, old + 64 * 32), oldColour))
      << "a flush while the change is pending wrote into the old surface";
   const SWBScreen *s = SWBScreen_Lookup(0);
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(s->width, 64);

   /* The server sends nothing more: what arrives now is the damage kept above. */
   ASSERT_TRUE(RunUntil([&] { return !Info().modeChangePending; }));
   s = SWBScreen_Lookup(0);
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(s->width, (int32_t)w);
   EXPECT_EQ(s->height, (int32_t)h);
   std::vector<uint32_t> now;
   EXPECT_TRUE(RunUntil([&] {
      now = ScreenPixels(0);
      return Info().cursorX == 7 && AllPixels(now, newColour);
   })) << std::hex << (now.empty() ? 0 : now[0]);
   EXPECT_EQ(now.size(), (size_t)w * h);
}

/* How many times the client asked for an incremental update of the whole 64 x 32 screen. */
size_t
WholeScreenRequests(const std::string &sent)
{
   const std::string request = nvltest::RfbU8(3) + nvltest::RfbU8(1) + nvltest::RfbU16(0) +
                               nvltest::RfbU16(0) + nvltest::RfbU16(64) + nvltest::RfbU16(32);
   size_t n = 0;
   for (size_t at = sent.find(request); at != std::string::npos; at = sent.find(request, at + 1)) {
      n++;
   }
   return n;
}

/*
 * While frames are being made, a picture is shown before the next update
 * can draw over it: the update's request for the next one waits until a
 * frame holds the picture, and goes out then. Without frames (nothing
 * but flushes) the request goes out at the update's end.
 */
TEST_F(QVNCClientTest, WhileFramesAreMadeTheNextUpdateIsAskedForOnceAFrameHoldsThePicture)
{
   auto update = [](uint32_t colour) {
      return rfbupdate::Update(
         {rfbupdate::Rect(0, 0, 64, 32, QVNC_ENC_RawRect) + RawPixels(64 * 32, colour)});
   };
   RecordingPeer peer;
   ASSERT_TRUE(peer.Start(nvltest::RfbServerInit(64, 32, nvltest::RfbPixelFormat32(), "frames") +
                          update(0x112233)));
   ASSERT_TRUE(QVNCClient_ConnectVNC("127.0.0.1", (unsigned)peer.Port(), nullptr, Connected));
   ASSERT_TRUE(RunUntil([&] {
      QVNCClientInfo i = Info();
      return i.screenCount == 1 && !i.modeChangePending && i.surfaceIds[0] != -1 &&
             AllPixels(ScreenPixels(0), 0x112233);
   }));
   EXPECT_FALSE(Info().requestHeld) << "no frame was ever made: nothing to wait for";
   size_t asked = 0;
   ASSERT_TRUE(RunUntil([&] { return (asked = WholeScreenRequests(peer.Received())) >= 1; }));

   ASSERT_TRUE(QVNCClient_FlushFrame());
   QVNCClient_EndFrame();
   uint64_t updates = Info().updateCount;
   ASSERT_TRUE(peer.Send(update(0x445566)));
   ASSERT_TRUE(RunUntil([&] { return Info().updateCount == updates + 1; }));
   EXPECT_TRUE(Info().requestHeld);
   EXPECT_EQ(WholeScreenRequests(peer.Received()), asked);

   ASSERT_TRUE(QVNCClient_FlushFrame());
   EXPECT_FALSE(Info().requestHeld) << "the frame holds the picture: the next update may come";
   QVNCClient_EndFrame();
   EXPECT_TRUE(RunUntil([&] { return WholeScreenRequests(peer.Received()) == asked + 1; }));
}

/* The frames the client asked for: at once, and at the next frame period. */
std::atomic<int> framesNow, framesAtPeriod;

void
RecordFrameNow(void)
{
   framesNow++;
}

void
RecordFrameAtPeriod(void)
{
   framesAtPeriod++;
}

/*
 * A connection's first picture is asked a frame for at once (a frame
 * taken just before, as the window was made, would hold it back a whole
 * period); every later update keeps to the frame rate. A new connection
 * is shown at once again. The mode change of each ServerInit asks for an
 * immediate frame of its own, so only the period's requests are counted.
 */
TEST_F(QVNCClientTest, AConnectionsFirstPictureIsFramedAtOnceAndLaterOnesAtThePeriod)
{
   static QVNCClientHooks hooks = qelVNCClientHooks;
   hooks.requestFrame = RecordFrameAtPeriod;
   hooks.requestFrameNow = RecordFrameNow;
   QVNCClient_SetHooks(&hooks);
   framesNow = framesAtPeriod = 0;
   auto update = [](uint16_t width, uint32_t colour, uint16_t marker) {
      return rfbupdate::Update({
         rfbupdate::Rect(0, 0, width, 8, QVNC_ENC_RawRect) + RawPixels(width * 8u, colour),
         rfbupdate::Rect(marker, 1, 0, 0, QVNC_ENC_CursorPosition),
      });
   };
   for (int connection = 0; connection < 2; connection++) {
      SCOPED_TRACE(connection);
      /* Each server's own size, so that each ServerInit changes the mode. */
      uint16_t width = connection == 0 ? 16 : 24;
      RecordingPeer peer;
      ASSERT_TRUE(peer.Start(nvltest::RfbServerInit(width, 8, nvltest::RfbPixelFormat32(),
                                                    "first") +
                             update(width, 0x102030, 3)));
      uint64_t updates = Info().updateCount;
      int nowBefore = framesNow;
      ASSERT_TRUE(QVNCClient_ConnectVNC("127.0.0.1", (unsigned)peer.Port(), nullptr, Connected));
      ASSERT_TRUE(RunUntil([&] {
         return Info().updateCount == updates + 1 && !Info().modeChangePending;
      }));
      EXPECT_EQ(framesAtPeriod, connection) << "the first picture waited for the frame period";
      EXPECT_GE(framesNow, nowBefore + 2) << "the mode change's frame and the first picture's";

      ASSERT_TRUE(peer.SendAcked(update(width, 0x405060, 5)));
      ASSERT_TRUE(RunUntil([&] { return Info().updateCount == updates + 2; }));
      EXPECT_EQ(framesAtPeriod, connection + 1) << "a later update keeps to the frame rate";
   }
   QVNCClient_SetHooks(&qelVNCClientHooks);
}

/*
 * A connect while a session is up (the UI switching servers, or a reconnect
 * with a new hand-over record): the first connection is closed before the
 * second decoder exists, so what the first server still sends reaches
 * nothing, and the session runs on the second server.
 */
struct SwitchRow {
   const char *name;
   bool adopted;   /* the second connection is a handed-over descriptor */
};

class QVNCClientSwitchTest : public QVNCClientTest,
                             public ::testing::WithParamInterface<SwitchRow> {};

TEST_P(QVNCClientSwitchTest, ConnectWhileConnectedEndsTheFirstAndTheSessionLivesOnTheSecond)
{
   const uint32_t secondColour = 0x5a3c1e;
   /* An adopted connection assumes the product's own key message; these peers want RFB's. */
   qelGlobals.config.RemoteDisplay_allowNVLKeyEvent = false;
   RecordingPeer first, second;
   ASSERT_TRUE(first.Start(nvltest::RfbServerInit(64, 32, nvltest::RfbPixelFormat32(), "first") +
                           std::string("\x00\x00\x00\x00", 4)));
   ASSERT_TRUE(second.Start(nvltest::RfbServerInit(40, 24, nvltest::RfbPixelFormat32(), "second") +
                            rfbupdate::Update({rfbupdate::Rect(0, 0, 40, 24, QVNC_ENC_RawRect) +
                                               RawPixels(40 * 24, secondColour)})));
   ASSERT_TRUE(QVNCClient_ConnectVNC("127.0.0.1", (unsigned)first.Port(), nullptr, Connected));
   ASSERT_TRUE(RunUntil([&] {
      QVNCClientInfo i = Info();
      return connectedCalls == 1 && i.screenCount == 1 && i.screens[0].width == 64 &&
             !i.modeChangePending;
   }));

   if (GetParam().adopted) {
      int fd = nvltest::ConnectTcp(second.Port());
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(QVNCClient_ConnectAuthd(fd, false, nullptr, "", Connected));
   } else {
      ASSERT_TRUE(QVNCClient_ConnectVNC("127.0.0.1", (unsigned)second.Port(), nullptr, Connected));
   }
   ASSERT_TRUE(RunUntil([&] { return connectedCalls == 2; }));
   /* The first server goes on talking: a whole screen of pixels. */
   first.Send(rfbupdate::Update(
      {rfbupdate::Rect(0, 0, 64, 32, QVNC_ENC_RawRect) + RawPixels(64 * 32, 0xff00ff)}));
   EXPECT_TRUE(RunUntil([&] { return first.Ended(); })) << "the first connection stays open";
   ASSERT_TRUE(RunUntil([&] {
      QVNCClientInfo i = Info();
      return i.screenCount == 1 && i.screens[0].width == 40 && !i.modeChangePending &&
             i.surfaceIds[0] != -1 && AllPixels(ScreenPixels(0), secondColour);
   }));
   QVNCClientInfo i = Info();
   EXPECT_TRUE(i.connected);
   EXPECT_EQ(i.protocolErrorCount, 0u);
   EXPECT_EQ(i.socketErrorCount, 0u);
   /* Input goes to the second server only. */
   size_t firstBytes = first.Received().size();
   QVNCClient_SendKeyEvent(0x1e, true);
   ASSERT_TRUE(RunUntil([&] {
      return second.Received().find(KeyEvent(true, 'a')) != std::string::npos;
   }));
   EXPECT_EQ(first.Received().size(), firstBytes);
   EXPECT_FALSE(log->Has("QELRoleMain: Disconnected from server"))
      << "closing the first connection is no disconnect of the session";
}

INSTANTIATE_TEST_SUITE_P(
   SecondConnect, QVNCClientSwitchTest,
   ::testing::Values(SwitchRow{"ToAServerTheUINames", false},
                     SwitchRow{"ToAHandedOverDescriptor", true}),
   [](const ::testing::TestParamInfo<SwitchRow> &info) { return std::string(info.param.name); });

/*
 * The first server ends its connection and the UI names the next one in
 * the same turn of the loop, before the end was handled: the end belongs
 * to the replaced connection and leaves the new session alone.
 */
TEST_F(QVNCClientTest, AnEndHandledAfterTheNextConnectLeavesTheNewSessionAlone)
{
   auto first = std::make_unique<RecordingPeer>();
   RecordingPeer second;
   ASSERT_TRUE(first->Start(nvltest::RfbServerInit(64, 32, nvltest::RfbPixelFormat32(), "first") +
                            std::string("\x00\x00\x00\x00", 4)));
   ASSERT_TRUE(second.Start(nvltest::RfbServerInit(40, 24, nvltest::RfbPixelFormat32(), "second") +
                            std::string("\x00\x00\x00\x00", 4)));
   ASSERT_TRUE(QVNCClient_ConnectVNC("127.0.0.1", (unsigned)first->Port(), nullptr, Connected));
   ASSERT_TRUE(RunUntil([&] { return connectedCalls == 1 && Info().screenCount == 1; }));
   first.reset();
   /* The loop returns once it has read the end; its handling is posted for the next turn. */
   ASSERT_TRUE(RunUntil([&] { return log->Has("QVNCClient: socket closed (EOF)"); }));
   ASSERT_TRUE(QVNCClient_ConnectVNC("127.0.0.1", (unsigned)second.Port(), nullptr, Connected));
   ASSERT_TRUE(RunUntil([&] {
      QVNCClientInfo i = Info();
      return connectedCalls == 2 && i.screenCount == 1 && i.screens[0].width == 40 &&
             !i.modeChangePending;
   }));
   QVNCClientInfo i = Info();
   EXPECT_TRUE(i.connected);
   EXPECT_EQ(i.socketErrorCount, 0u);
   EXPECT_FALSE(log->Has("QELRoleMain: Disconnected from server")) << log->Text();
   QVNCClient_SendKeyEvent(0x1e, true);
   EXPECT_TRUE(RunUntil([&] {
      return second.Received().find(KeyEvent(true, 'a')) != std::string::npos;
   }));
}

/*
 * The largest box the frame road maps on a screen surface, through a
 * table in front of the renderer's: a renderer may stage a mapped box
 * in a buffer of its size and keep the buffer (the GL renderer's
 * transfer pool does), so a whole large screen mapped at once would
 * hold a second copy of the framebuffer beside the surface.
 */
/*
 * Full-screen Raw updates back to back, their rows end to end, while
 * another thread flushes like the frame thread. On a plain socket they are
 * received straight into the framebuffer; over TLS (stunnel in front) or a
 * websocket (websockify in front) the receive copies in user space outside
 * the client's lock, so the rows pass the read channel and are copied
 * under it (ThreadSanitizer saw the flush race with SSL_read and the
 * websocket's copy before). The last picture arrives whole and right on
 * every road.
 */
enum class Road { PlainTcp, Tls, WebSocket };

struct WrappedRow {
   const char *name;
   Road road;
};

class QVNCClientRoadTest : public QVNCClientTest,
                           public ::testing::WithParamInterface<WrappedRow> {
protected:
   static void SetUpTestSuite()
   {
      if (!SSL_IsInitialized()) {
         SSL_Init(nullptr, "/usr/lib/nelvor", "libdir");
      }
   }
};

/* Whether ThreadSanitizer watches this build (GCC and clang tell it apart). */
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

uint32_t
RoadPixel(uint32_t x, uint32_t y, uint32_t update)
{
   return ((x * 2654435761u) ^ (y * 40503u) ^ (update * 0x9e3779u)) & 0xffffff;
}

TEST_P(QVNCClientRoadTest, LargeRawUpdatesArriveWholeWhileFramesFlush)
{
   const WrappedRow &row = GetParam();
   const uint16_t w = 1024, h = 600;
   const uint32_t updates = 4;
   if (kThreadSanitizer && row.road == Road::PlainTcp) {
      /*
       * ThreadSanitizer takes the kernel's writes during read() for writes
       * of the reading thread: the plain road is racy by its model alone.
       */
      GTEST_SKIP() << "the kernel writes the framebuffer on the plain road";
   }
   std::string script = nvltest::RfbServerInit(w, h, nvltest::RfbPixelFormat32(), "road");
   for (uint32_t k = 0; k < updates; k++) {
      std::string pixels((size_t)w * h * 4, '\0');
      for (uint32_t y = 0; y < h; y++) {
         for (uint32_t x = 0; x < w; x++) {
            uint32_t v = RoadPixel(x, y, k);
            char *p = &pixels[((size_t)y * w + x) * 4];
            p[0] = (char)(v & 0xff);
            p[1] = (char)(v >> 8 & 0xff);
            p[2] = (char)(v >> 16 & 0xff);
         }
      }
      script += rfbupdate::Update({rfbupdate::Rect(0, 0, w, h, QVNC_ENC_RawRect) + pixels});
   }
   /* A marker after the pixels: once it is seen the last update was decoded. */
   script += rfbupdate::Update({rfbupdate::Rect(9, 4, 0, 0, QVNC_ENC_CursorPosition)});
   RecordingPeer peer;
   ASSERT_TRUE(peer.Start(script));

   nvltest::TempDir dir;
   nvltest::TestCert cert;
   nvltest::ReservedTcpPort front;
   nvltest::Process wrapper;
   if (row.road == Road::Tls) {
      if (!nvltest::HaveProgram("stunnel4")) {
         GTEST_SKIP() << "no stunnel4";
      }
      ASSERT_TRUE(nvltest::MakeLeaf(dir, "server", "localhost", nullptr, &cert));
      std::string conf = dir.Join("stunnel.conf");
      nvltest::WriteFile(conf, "foreground = yes\npid =\n[vnc]\naccept = 127.0.0.1:" +
                                  std::to_string(front.Port()) + "\nconnect = 127.0.0.1:" +
                                  std::to_string(peer.Port()) + "\ncert = " + cert.certPath +
                                  "\nkey = " + cert.keyPath + "\n");
      ASSERT_TRUE(wrapper.Start({"stunnel4", conf}, dir.Join("stunnel.log")));
   } else if (row.road == Road::WebSocket) {
      if (!nvltest::HaveProgram("websockify")) {
         GTEST_SKIP() << "no websockify";
      }
      ASSERT_TRUE(wrapper.Start({"websockify", "127.0.0.1:" + std::to_string(front.Port()),
                                 "127.0.0.1:" + std::to_string(peer.Port())},
                                dir.Join("websockify.log")));
   }
   if (row.road != Road::PlainTcp) {
      ASSERT_TRUE(nvltest::WaitForTcpPort(front.Port(), 15000));
   }

   std::atomic<bool> stop{false};
   std::thread frames([&] {
      while (!stop) {
         QVNCClient_FlushDamage();
         poll(nullptr, 0, 1);
      }
   });
   bool connected = false;
   if (row.road == Road::PlainTcp) {
      connected = QVNCClient_ConnectVNC("127.0.0.1", (unsigned)peer.Port(), nullptr, Connected);
   } else if (row.road == Road::Tls) {
      int fd = nvltest::ConnectTcp(front.Port());
      SSLVerifyParam verify = {};
      verify.verifyMode = SSL_VERIFYMODE_NONE;
      connected = fd >= 0 && QVNCClient_ConnectAuthd(fd, true, &verify, "", Connected);
   } else {
      std::string url = "ws://127.0.0.1:" + std::to_string(front.Port()) + "/";
      connected = QVNCClient_ConnectWebSocket(url.c_str(), nullptr, nullptr, nullptr, Connected,
                                              nullptr);
   }
   bool decoded = connected && RunUntil([&] {
      QVNCClientInfo i = Info();
      return i.cursorX == 9 && i.updateCount >= updates && !i.modeChangePending;
   }, 120000);
   stop = true;
   frames.join();
   ASSERT_TRUE(connected);
   ASSERT_TRUE(decoded) << Info().updateCount;
   std::vector<uint32_t> screen = ScreenPixels(0);
   ASSERT_EQ(screen.size(), (size_t)w * h);
   int wrong = 0;
   for (uint32_t y = 0; y < h; y++) {
      for (uint32_t x = 0; x < w; x++) {
         wrong += (screen[(size_t)y * w + x] & 0xffffff) != RoadPixel(x, y, updates - 1);
      }
   }
   EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Roads, QVNCClientRoadTest,
                         ::testing::Values(WrappedRow{"PlainTcp", Road::PlainTcp},
                                           WrappedRow{"Tls", Road::Tls},
                                           WrappedRow{"WebSocket", Road::WebSocket}),
                         [](const ::testing::TestParamInfo<WrappedRow> &info) {
                            return std::string(info.param.name);
                         });

struct MapRecorder {
   static inline RenderOps inner;
   static inline RenderOps wrapper;
   static inline uint64_t largest = 0;
   static inline uint64_t rows = 0;

   static void *Map(RenderOpsMappedImage *m)
   {
      uint64_t bytes = (uint64_t)m->box.w * m->box.h * m->box.d * 4;
      largest = bytes > largest ? bytes : largest;
      rows += m->box.h;
      return inner.MapImage(m);
   }
   static void Install()
   {
      inner = *QELRenderOps_Installed();
      wrapper = inner;
      wrapper.MapImage = Map;
      largest = rows = 0;
      QELRenderOps_Install(&wrapper);
   }
   static void Remove() { QELRenderOps_Install(&inner); }
};

/*
 * A large mode change: a 32-bit screen on the CPU renderer shows the new
 * framebuffer itself, with nothing to copy and no block of its own; a
 * 16-bit one is converted into its surface in bounded maps.
 */
struct LargeModeRow {
   const char *name;
   uint8_t bpp;
   bool shown;   /* the surface is the framebuffer */
};

class QVNCClientLargeModeTest : public QVNCClientTest,
                                public ::testing::WithParamInterface<LargeModeRow> {};

TEST_P(QVNCClientLargeModeTest, ALargeModeChangeShowsOrCopiesTheScreenInBoundedMaps)
{
   const LargeModeRow &row = GetParam();
   RecordingPeer peer;
   std::string format = row.bpp == 32 ? nvltest::RfbPixelFormat32()
                                      : nvltest::RfbPixelFormat(16, 16, 0, 1, 31, 63, 31, 11, 5, 0);
   ASSERT_TRUE(peer.Start(nvltest::RfbServerInit(64, 32, format, "big")));
   ASSERT_TRUE(QVNCClient_ConnectVNC("127.0.0.1", (unsigned)peer.Port(), nullptr, Connected));
   ASSERT_TRUE(RunUntil([&] {
      QVNCClientInfo i = Info();
      return i.screenCount == 1 && !i.modeChangePending && i.surfaceIds[0] != -1;
   }));
   MapRecorder::Install();
   const uint32_t w = 4096, h = 4096;
   const uint64_t surface = (uint64_t)w * h * 4;
   const QELMemKind kHosted = 29;   /* the CPU renderer's surfaces count here */
   const uint64_t hostedBefore = QELMemMgr_GetActiveBytes(kHosted);
   /* A DesktopSize, then a CopyRect over the whole new screen damages all of it. */
   ASSERT_TRUE(peer.SendAcked(rfbupdate::Update({
      rfbupdate::Rect(0, 0, w, h, QVNC_ENC_DesktopSize),
      rfbupdate::Rect(0, 0, w, h, QVNC_ENC_CopyRect) + nvltest::RfbU16(0) + nvltest::RfbU16(0),
      rfbupdate::Rect(7, 5, 0, 0, QVNC_ENC_CursorPosition),
   })));
   ASSERT_TRUE(RunUntil([&] {
      QVNCClientInfo i = Info();
      return i.cursorX == 7 && !i.modeChangePending && i.surfaceIds[0] != -1 &&
             i.mode.width == w;
   }));
   MapRecorder::rows = 0;
   QVNCClient_FlushDamage();
   MapRecorder::Remove();
   QVNCClientInfo info = Info();
   EXPECT_EQ(info.screenIsFramebuffer, row.shown);
   if (row.shown) {
      EXPECT_EQ(MapRecorder::rows, 0u) << "the framebuffer was copied into itself";
      /* The old screen's block went, and the new one has none of its own. */
      EXPECT_LE(QELMemMgr_GetActiveBytes(kHosted), hostedBefore);
   } else {
      EXPECT_EQ(MapRecorder::rows, h) << "the whole screen was copied";
      EXPECT_LE(MapRecorder::largest, 4u << 20) << "one map held " << MapRecorder::largest;
      /* The new screen's surface replaced the old one: one framebuffer's worth more, no more. */
      EXPECT_LE(QELMemMgr_GetActiveBytes(kHosted), hostedBefore + surface);
   }
}

INSTANTIATE_TEST_SUITE_P(Formats, QVNCClientLargeModeTest,
                         ::testing::Values(LargeModeRow{"ThirtyTwoBitShown", 32, true},
                                           LargeModeRow{"SixteenBitCopied", 16, false}),
                         [](const ::testing::TestParamInfo<LargeModeRow> &info) {
                            return info.param.name;
                         });

/* ---- a real server ---- */

class XvncClientTest : public QVNCClientTest {
protected:
   void SetUp() override
   {
      if (!nvltest::HaveProgram("Xvnc")) {
         GTEST_SKIP() << "no Xvnc";
      }
      QVNCClientTest::SetUp();
      int port = 0;
      /*
       * A port or display taken by a parallel test between the choice and
       * the server's bind fails the start: choose again a few times.
       */
      bool started = false;
      for (int attempt = 0; attempt < 3 && !started; attempt++) {
         started = StartServer(&port);
         if (!started) {
            server_.Stop();
         }
      }
      ASSERT_TRUE(started);
      for (int i = 0; i < 200 && dpy_ == nullptr; i++) {
         dpy_ = XOpenDisplay((":" + std::to_string(display_)).c_str());
         if (dpy_ == nullptr) {
            usleep(25000);
         }
      }
      ASSERT_NE(dpy_, nullptr);
      ASSERT_TRUE(QVNCClient_ConnectVNC("127.0.0.1", (unsigned)port, nullptr, Connected));
      ASSERT_TRUE(RunUntil([&] {
         QVNCClientInfo i = Info();
         return i.screenCount == 1 && !i.modeChangePending && i.surfaceIds[0] != -1 &&
                connectedCalls == 1;
      }));
   }
   void TearDown() override
   {
      if (dpy_ != nullptr) {
         XCloseDisplay(dpy_);
      }
      QVNCClientTest::TearDown();
   }
   /* Starts the server of the test; its X display is display_. */
   virtual bool StartServer(int *port)
   {
      nvltest::ReservedTcpPort reserved;   /* until Xvnc (address reuse) listens */
      *port = reserved.Port();
      display_ = FreeDisplay(*port);
      return server_.Start({"Xvnc", ":" + std::to_string(display_), "-geometry", "320x200",
                            "-depth", "24", "-SecurityTypes", "None", "-rfbport",
                            std::to_string(*port), "-localhost", "-nolisten", "tcp"},
                           dir_.Join("xvnc.log")) &&
             nvltest::WaitForOwnXDisplay(server_, display_, 20000) &&
             nvltest::WaitForOwnTcpListener(server_, *port, 20000);
   }
   static int FreeDisplay(int base)
   {
      for (int i = 0; i < 1000; i++) {
         int n = 100 + (base + i * 7) % 2000;
         if (access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) != 0 &&
             access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) != 0) {
            return n;
         }
      }
      return 99;
   }
   /* The server's root window as 0x00RRGGBB. */
   std::vector<uint32_t> RootPixels(int w, int h)
   {
      XImage *img = XGetImage(dpy_, DefaultRootWindow(dpy_), 0, 0, w, h, AllPlanes, ZPixmap);
      std::vector<uint32_t> out;
      if (img == nullptr) {
         return out;
      }
      for (int y = 0; y < h; y++) {
         for (int x = 0; x < w; x++) {
            const uint8_t *row = (const uint8_t *)img->data + (size_t)y * img->bytes_per_line;
            out.push_back(*(const uint32_t *)(row + 4 * x) & 0xffffff);
         }
      }
      img->f.destroy_image(img);
      return out;
   }
   bool SameAsRoot(int w = -1, int h = -1)
   {
      w = w < 0 ? width_ : w;
      h = h < 0 ? height_ : h;
      std::vector<uint32_t> root = RootPixels(w, h);
      std::vector<uint32_t> ours = ScreenPixels(0);
      if (ours.size() != root.size()) {
         return false;
      }
      for (size_t i = 0; i < ours.size(); i++) {
         if ((ours[i] & 0xffffff) != root[i]) {
            return false;
         }
      }
      return true;
   }
   void Shell(const std::string &cmd)
   {
      ASSERT_EQ(nvltest::RunShell("DISPLAY=:" + std::to_string(display_) + " " + cmd), 0) << cmd;
   }

   nvltest::TempDir dir_;
   nvltest::Process server_;
   int display_ = 0;
   int width_ = 320, height_ = 200;
   Display *dpy_ = nullptr;
};

/* The same checks against x11vnc serving an Xvfb display. */
class X11vncClientTest : public XvncClientTest {
protected:
   void SetUp() override
   {
      if (!nvltest::HaveProgram("x11vnc") || !nvltest::HaveProgram("Xvfb")) {
         GTEST_SKIP() << "no x11vnc or Xvfb";
      }
      XvncClientTest::SetUp();
   }
   bool StartServer(int *port) override
   {
      /* A retry keeps the Xvfb that started and only chooses a new port. */
      if (xvfb_.number < 0 && !xvfb_.Start(depth_)) {
         return false;
      }
      display_ = xvfb_.number;
      width_ = 320;
      height_ = 240;
      nvltest::ReservedTcpPort reserved;   /* until x11vnc (address reuse) listens */
      *port = reserved.Port();
      return server_.Start({"x11vnc", "-display", xvfb_.name, "-rfbport", std::to_string(*port),
                            "-localhost", "-nopw", "-forever", "-shared", "-quiet"},
                           dir_.Join("x11vnc.log")) &&
             nvltest::WaitForOwnTcpListener(server_, *port, 20000);
   }
   nvltest::Xvfb xvfb_;
   int depth_ = 24;
};

/* x11vnc on an 8-bit indexed screen, which sends its cursor in those pixels. */
class X11vnc8BitClientTest : public X11vncClientTest {
protected:
   void SetUp() override
   {
      depth_ = 8;
      X11vncClientTest::SetUp();
   }
};

TEST_F(X11vnc8BitClientTest, ServerCursorIsShownAndTheSessionGoesOn)
{
   EXPECT_EQ(Info().mode.bitsPerPixel, 8u);
   ASSERT_TRUE(RunUntil([&] {
      const SWBCursorShape *shape = SWBCursor_GetShape();
      return Info().cursorDefined && shape != nullptr && shape->type == RASTER_CURSOR_ALPHA;
   }));
   const SWBCursorShape *shape = SWBCursor_GetShape();
   const uint32_t *px = (const uint32_t *)shape->alphaImage;
   int opaque = 0;
   for (uint32_t k = 0; k < shape->width * shape->height; k++) {
      opaque += (px[k] >> 24) == 0xff;
   }
   EXPECT_GT(opaque, 0);
   Shell("xsetroot -solid '#ffffff'");
   ASSERT_TRUE(RunUntil([&] {
      std::vector<uint32_t> p = ScreenPixels(0);
      return !p.empty() && (p[0] & 0xffffff) == 0xffffff;
   })) << "the session goes on after the cursor";
   EXPECT_TRUE(Info().connected);
   EXPECT_EQ(Info().protocolErrorCount, 0u);
}

TEST_F(X11vncClientTest, FirstPictureEqualsRootAndFollowsADrawing)
{
   EXPECT_EQ(Info().screens[0].width, 320u);
   EXPECT_EQ(Info().screens[0].height, 240u);
   ASSERT_TRUE(RunUntil([&] { return SameAsRoot(); }));
   Shell("xsetroot -solid '#30c050'");
   ASSERT_TRUE(RunUntil([&] {
      std::vector<uint32_t> px = ScreenPixels(0);
      return (px[0] & 0xffffff) == 0x30c050 && (px.back() & 0xffffff) == 0x30c050;
   }));
   EXPECT_TRUE(SameAsRoot());
}

TEST_F(XvncClientTest, FirstPictureEqualsRootAndFollowsADrawing)
{
   QVNCClientInfo i = Info();
   EXPECT_EQ(i.screens[0].width, 320u);
   EXPECT_EQ(i.screens[0].height, 200u);
   const SWBScreen *s = SWBScreen_Lookup(0);
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(s->flags & 0x2, 0x2u) << "screen 0 is primary";
   ASSERT_TRUE(RunUntil([&] { return SameAsRoot(); }));
   Shell("xsetroot -solid red");
   ASSERT_TRUE(RunUntil([&] {
      std::vector<uint32_t> px = ScreenPixels(0);
      return (px[0] & 0xffffff) == 0xff0000 && (px.back() & 0xffffff) == 0xff0000;
   }));
   EXPECT_TRUE(SameAsRoot());
}

TEST_F(XvncClientTest, ARandRSizeChangeRedefinesTheScreen)
{
   ASSERT_TRUE(RunUntil([&] { return SameAsRoot(); }));
   Shell("xrandr -s 800x600");
   ASSERT_TRUE(RunUntil([&] {
      QVNCClientInfo i = Info();
      const SWBScreen *s = SWBScreen_Lookup(0);
      return i.screenCount == 1 && i.screens[0].width == 800 && !i.modeChangePending &&
             s != nullptr && s->width == 800 && s->height == 600;
   }));
   EXPECT_TRUE(RunUntil([&] { return SameAsRoot(800, 600); }));
}

TEST_F(XvncClientTest, SurfacesReleasedAndRecreatedAroundARendererSwitchShowTheWholePicture)
{
   Shell("xsetroot -solid '#204060'");
   /* The whole update, not its first rows: a screen on the framebuffer shows rows as they arrive. */
   ASSERT_TRUE(RunUntil([&] {
      std::vector<uint32_t> px = ScreenPixels(0);
      return (px[0] & 0xffffff) == 0x204060 && (px.back() & 0xffffff) == 0x204060;
   }));
   QVNCClient_ReleaseSurfaces();
   EXPECT_EQ(Info().surfaceIds[0], -1);
   EXPECT_EQ(screenComp.screens[0].screenSurfaceId, -1) << "the compositor lets go of it";
   QVNCClient_RecreateSurfaces();
   ASSERT_NE(Info().surfaceIds[0], -1);
   /* No new damage: the recreated surface is filled from the framebuffer at once. */
   std::vector<uint32_t> px = ScreenPixels(0);
   EXPECT_EQ(px[0] & 0xffffff, 0x204060u);
   EXPECT_EQ(px.back() & 0xffffff, 0x204060u);
}

/* The X server's current cursor, cut to the box of its visible pixels. */
struct VisibleCursor {
   uint32_t width = 0, height = 0, hotX = 0, hotY = 0;
   std::vector<uint8_t> alpha;
};

VisibleCursor
ServerCursor(int display)
{
   VisibleCursor v;
   Display *d = XOpenDisplay((":" + std::to_string(display)).c_str());
   int eb, er;
   XFixesCursorImage *img = nullptr;
   if (d != nullptr && XFixesQueryExtension(d, &eb, &er)) {
      img = XFixesGetCursorImage(d);
   }
   if (img != nullptr) {
      int l = img->width, t = img->height, r = -1, b = -1;
      for (int y = 0; y < img->height; y++) {
         for (int x = 0; x < img->width; x++) {
            if (((img->pixels[y * img->width + x] >> 24) & 0xff) != 0) {
               l = std::min(l, x);
               t = std::min(t, y);
               r = std::max(r, x);
               b = std::max(b, y);
            }
         }
      }
      if (r >= l) {
         v.width = (uint32_t)(r - l + 1);
         v.height = (uint32_t)(b - t + 1);
         v.hotX = (uint32_t)(img->xhot - l);
         v.hotY = (uint32_t)(img->yhot - t);
         for (int y = t; y <= b; y++) {
            for (int x = l; x <= r; x++) {
               v.alpha.push_back((uint8_t)(img->pixels[y * img->width + x] >> 24));
            }
         }
      }
      XFree(img);
   }
   if (d != nullptr) {
      XCloseDisplay(d);
   }
   return v;
}

TEST_F(XvncClientTest, RichCursorReachesTheSWBCursorAfterTheSpot)
{
   /* Until the server sends a shape the spot shows. */
   ASSERT_TRUE(RunUntil([&] { return SWBCursor_IsDefined(); }));
   if (!Info().cursorDefined) {
      const SWBCursorShape *spot = SWBCursor_GetShape();
      ASSERT_NE(spot, nullptr);
      EXPECT_EQ(spot->width, 5u);
      EXPECT_EQ(spot->hotX, 2u);
   }
   Shell("xsetroot -cursor_name left_ptr");
   /* The pointer over the root window shows the root's cursor. */
   QVNCPointerEvent move = {true, 100, 80, 0, 0, 0};
   QVNCClient_SendPointerEvent(&move);
   VisibleCursor want;
   ASSERT_TRUE(RunUntil([&] {
      const SWBCursorShape *shape = SWBCursor_GetShape();
      if (!Info().cursorDefined || shape == nullptr) {
         return false;
      }
      want = ServerCursor(display_);
      return shape->width == want.width && shape->height == want.height;
   })) << "want " << want.width << "x" << want.height;
   const SWBCursorShape *shape = SWBCursor_GetShape();
   EXPECT_EQ(shape->hotX, want.hotX);
   EXPECT_EQ(shape->hotY, want.hotY);
   ASSERT_EQ(shape->type, (uint32_t)RASTER_CURSOR_ALPHA);
   const uint32_t *px = (const uint32_t *)shape->alphaImage;
   /*
    * The server dithers partly transparent pixels into its 1-bit mask;
    * fully opaque and fully clear ones must match.
    */
   int differing = 0, compared = 0;
   for (uint32_t k = 0; k < want.width * want.height; k++) {
      if (want.alpha[k] == 0 || want.alpha[k] == 0xff) {
         compared++;
         differing += (want.alpha[k] == 0xff) != ((px[k] >> 24) != 0);
      }
   }
   EXPECT_GT(compared, 100);
   EXPECT_EQ(differing, 0) << "the visible pixels are the same";
}

} // namespace
