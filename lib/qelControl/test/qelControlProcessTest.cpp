/*
 * Controller and display side in two processes over a Unix socket, each
 * reading exactly the bytes its codec asks for, as the real owners do.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "qelControl.h"

namespace {

// Forks a display process and drives it from the controller process through one socket pair, so
// that both codec halves run against real reads and writes. A half's read callbacks only record a
// byte count in its SocketOwner; Step reads that many bytes and hands the message to
// process-input, which asks for the next count. The controller turns its callbacks into event
// strings, and runUntil keeps stepping until a wanted string appears. Both halves must be given
// this same block, one in SendHello and the other in Start.
const uint8_t kBlock[QELCONTROL_BLOCK_SIZE] = {9, 8, 7, 6, 5, 4, 3, 2, 1};

/* A blocking socket owner: honours read-header / read-payload, writes sends. */
struct SocketOwner {
   int fd = -1;
   // Holds the current message from its first byte. A payload is appended behind its header,
   // because the codec is handed the whole message again once the payload is in.
   std::vector<uint8_t> message;
   uint32_t want = 0;
   // Set by readHeader and acted on in the next Step. The callback may run while the codec still
   // works on this buffer, so the old message is not cleared on the spot.
   bool startNew = false;
   bool failed = false;

   /* Reads what the codec wants; false on end of stream or time-out. */
   bool Step(const std::function<void(uint8_t *, uint32_t)> &process)
   {
      if (want == 0 || failed) {
         return false;
      }
      if (startNew) {
         message.clear();
         startNew = false;
      }
      // With a 6-byte header already held and 190 bytes wanted, base is 6 and the buffer grows to
      // 196; the read then fills bytes 6 to 195.
      size_t base = message.size();
      message.resize(base + want);
      size_t got = 0;
      while (got < want) {
         struct pollfd p = {fd, POLLIN, 0};
         if (poll(&p, 1, 10000) <= 0) {
            return false;
         }
         ssize_t n = read(fd, message.data() + base + got, want - got);
         if (n <= 0) {
            return false;
         }
         got += (size_t)n;
      }
      // Must be cleared before process runs, since the read callbacks set the next count from
      // inside it. Cleared afterwards, the new request would be lost and the next Step would
      // return false.
      want = 0;
      process(message.data(), (uint32_t)message.size());
      return true;
   }
};

SocketOwner *
O(void *cd)
{
   return static_cast<SocketOwner *>(cd);
}

// Loops because write may take only part of the bytes. A failed write sets the flag, which makes
// the next Step return false.
void
OwnerSend(void *cd, const void *bytes, uint32_t n)
{
   const uint8_t *b = static_cast<const uint8_t *>(bytes);
   while (n > 0) {
      ssize_t w = write(O(cd)->fd, b, n);
      if (w <= 0) {
         O(cd)->failed = true;
         return;
      }
      b += w;
      n -= (uint32_t)w;
   }
}

/*
 * The display process: serves one connection. Window changes are flushed
 * when the controller sets the GUI key-up delay (the test's trigger), and
 * each changed window is announced back with NotifyHostWindow. A
 * screenshot request is answered with two images.
 */
struct DisplayProcess {
   SocketOwner owner;
   QELResponseState *state = nullptr;
   // Raised in a callback and handled by the loop in RunDisplay, so the flush starts after
   // process-input has returned and not inside it.
   bool flushRequested = false;
   std::vector<uint8_t> image1, image2;
};

// The callbacks receive the SocketOwner as cd and capture nothing, so they reach the rest of the
// display's data through this pointer. It must be set before the state starts.
DisplayProcess *gDisplay;

// Ends in _exit, so the forked child neither returns into the test body nor runs the exit handlers
// it shares with the parent. The status is 0 only if no error was flagged and the controller's
// close arrived; a time-out or an early end of stream gives 3.
[[noreturn]] void
RunDisplay(int fd)
{
   DisplayProcess dp;
   gDisplay = &dp;
   dp.owner.fd = fd;
   dp.image1.assign(4 * 16 * 8, 0x11);
   dp.image2.assign(333, 0x22);
   QELResponseCallbacks cb = {};
   cb.readHeader = [](void *cd, uint32_t n) { O(cd)->startNew = true; O(cd)->want = n; };
   cb.readPayload = [](void *cd, uint32_t n) { O(cd)->want = n; };
   cb.send = OwnerSend;
   cb.error = [](void *cd) { O(cd)->failed = true; };
   cb.setGUIKeyUpDelay = [](void *, uint32_t) { gDisplay->flushRequested = true; };
   cb.windowChanged = [](void *, uint32_t id) {
      QELResponse_NotifyHostWindow(gDisplay->state, id, 0xAA, 0xBB);
   };
   cb.asyncScreenshotRequest = [](void *, int8_t) {
      QELScreenshotEntry e[2] = {};
      e[0].screen = QELControlScreen{0, 0, 0, 16, 8, 1, 0};
      e[0].data = gDisplay->image1.data();
      e[0].dataSize = (uint32_t)gDisplay->image1.size();
      e[1].screen = QELControlScreen{1, 16, 0, 10, 10, 1, 0};
      e[1].data = gDisplay->image2.data();
      e[1].dataSize = (uint32_t)gDisplay->image2.size();
      QELResponse_AsyncScreenshotResponse(gDisplay->state, e, 2);
   };
   cb.closeQELControl = [](void *) {};
   dp.state = QELResponse_CreateState(&cb, &dp.owner);
   QELResponse_Start(dp.state, kBlock);
   while (dp.owner.Step([&](uint8_t *b, uint32_t n) { QELResponse_ProcessInput(dp.state, b, n); })) {
      if (dp.flushRequested) {
         dp.flushRequested = false;
         QELResponse_FlushWindowChanges(dp.state);
      }
      if (QELResponse_IsClosing(dp.state)) {
         break;
      }
   }
   bool ok = !dp.owner.failed && QELResponse_IsClosing(dp.state);
   QELResponse_DestroyState(dp.state);
   _exit(ok ? 0 : 3);
}

struct ControllerSide {
   SocketOwner owner;
   std::vector<std::string> events;
   std::vector<std::vector<uint8_t>> shots;
   std::vector<uint32_t> shotIds;
};

ControllerSide *gCtl;

TEST(QELControlProcesses, WindowsFencesAndScreenshotsOverAUnixSocket)
{
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
   pid_t pid = fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      close(sv[0]);
      RunDisplay(sv[1]);
   }
   close(sv[1]);

   ControllerSide ctl;
   gCtl = &ctl;
   ctl.owner.fd = sv[0];
   QELControlCallbacks cb = {};
   cb.readHeader = [](void *cd, uint32_t n) { O(cd)->startNew = true; O(cd)->want = n; };
   cb.readPayload = [](void *cd, uint32_t n) { O(cd)->want = n; };
   cb.send = OwnerSend;
   cb.error = [](void *cd) { O(cd)->failed = true; };
   cb.connectSuccess = [](void *) { gCtl->events.push_back("connectSuccess"); };
   cb.pingResponse = [](void *, uint32_t v) { gCtl->events.push_back("ping " + std::to_string(v)); };
   cb.qelFencePassed = [](void *, uint64_t n) { gCtl->events.push_back("fence " + std::to_string(n)); };
   cb.hostWindow = [](void *, uint32_t id, uint64_t, uint64_t) {
      gCtl->events.push_back("hostWindow " + std::to_string(id));
   };
   cb.asyncScreenshotResponse = [](void *, const QELScreenshotEntry *e, uint32_t n) {
      gCtl->events.push_back("screenshot " + std::to_string(n));
      for (uint32_t i = 0; i < n; i++) {
         gCtl->shots.emplace_back(e[i].data, e[i].data + e[i].dataSize);
         gCtl->shotIds.push_back(e[i].screen.id);
      }
   };
   QELControlState *s = QELControl_CreateState(&cb, &ctl.owner);
   auto process = [&](uint8_t *b, uint32_t n) { QELControl_ProcessInput(s, b, n); };
   // Searches the recorded events before reading, so an event that came in with an earlier step is
   // found at once. It gives up when Step fails or after 1000 rounds.
   auto runUntil = [&](const std::string &event) {
      for (int i = 0; i < 1000; i++) {
         for (const auto &e : ctl.events) {
            if (e == event) {
               return true;
            }
         }
         if (!ctl.owner.Step(process)) {
            return false;
         }
      }
      return false;
   };

   QELControl_SendHello(s, kBlock);
   ASSERT_TRUE(runUntil("fence 1"));   /* sent on NotifyConnectSuccess */
   EXPECT_TRUE(QELControl_IsConnected(s));

   QELControlWindowDef w;
   QELControl_InitWindowDef(&w);
   w.groupId = QELCONTROL_INVALID_ID;
   w.srcRect = Rect{0, 0, 100, 100};
   w.pixelScale = 1;
   w.destRect = Rect{0, 0, 100, 100};
   int32_t id = QELControl_DefineWindow(s, &w);
   ASSERT_EQ(id, 0);
   uint64_t f2 = QELControl_SendQELFence(s);
   uint64_t f3 = QELControl_SendQELFence(s);
   QELControl_SendPing(s, 77);
   QELControl_SetGUIKeyUpDelay(s, 1);   /* the display flushes now */
   ASSERT_TRUE(runUntil("fence " + std::to_string(f3)));

   /*
    * The ping, sent after both fences, is answered first: the fences waited
    * for the window flush, which announced the window before they passed.
    */
   std::vector<std::string> tail(ctl.events.end() - 4, ctl.events.end());
   EXPECT_EQ(tail, (std::vector<std::string>{"ping 77", "hostWindow 0",
                                             "fence " + std::to_string(f2),
                                             "fence " + std::to_string(f3)}));

   QELControl_AsyncScreenshotRequest(s, 1);
   ASSERT_TRUE(runUntil("screenshot 2"));
   ASSERT_EQ(ctl.shots.size(), 2u);
   EXPECT_EQ(ctl.shots[0], std::vector<uint8_t>(4 * 16 * 8, 0x11));
   EXPECT_EQ(ctl.shots[1], std::vector<uint8_t>(333, 0x22));
   EXPECT_EQ(ctl.shotIds, (std::vector<uint32_t>{0, 1}));

   // The close must go out before the socket is shut, because the child exits with 0 only once its
   // state is closing. The waitpid call then collects that status as the display side's verdict.
   QELControl_SendClose(s);
   EXPECT_FALSE(ctl.owner.failed);
   QELControl_DestroyState(s);
   close(sv[0]);
   int status = 0;
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
