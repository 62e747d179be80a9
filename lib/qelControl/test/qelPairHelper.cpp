#include "qelPair.h"

#include <stdio.h>
#include <string.h>

#include <mutex>

#include "log.h"

namespace qeltest {

namespace {

std::mutex logMutex;
std::vector<std::string> logLines;

void
CaptureWrite(LogOutput *, const LogLineRecord *, size_t length, const char *text)
{
   std::lock_guard<std::mutex> g(logMutex);
   logLines.emplace_back(text, length);
}

LogOutput captureOutput;
bool captureRegistered = false;

std::string
Fmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

std::string
Fmt(const char *fmt, ...)
{
   char buf[512];
   va_list ap;
   va_start(ap, fmt);
   vsnprintf(buf, sizeof buf, fmt, ap);
   va_end(ap);
   return buf;
}

Pair *
P(void *cd)
{
   return static_cast<Pair *>(cd);
}

/* Transport slots shared by both sides: cd is the Endpoint. */
void
EpReadHeader(Endpoint *ep, uint32_t n)
{
   ep->startNew = true;
   ep->want = n;
}

void
EpReadPayload(Endpoint *ep, uint32_t n)
{
   ep->want = n;
}

void
EpSend(Endpoint *ep, const void *bytes, uint32_t n)
{
   const uint8_t *b = static_cast<const uint8_t *>(bytes);
   ep->peerInbox->insert(ep->peerInbox->end(), b, b + n);
   ep->sends.emplace_back(b, b + n);
}

/* Display-side callbacks. */
#define DEV(...) P(cd)->displayEvents.push_back(Fmt(__VA_ARGS__))

QELResponseCallbacks
DisplayCallbacks(bool sandbox)
{
   QELResponseCallbacks cb = {};
   cb.flags[1] = sandbox ? 1 : 0;
   cb.readHeader = [](void *cd, uint32_t n) { EpReadHeader(&P(cd)->d, n); };
   cb.readPayload = [](void *cd, uint32_t n) { EpReadPayload(&P(cd)->d, n); };
   cb.send = [](void *cd, const void *b, uint32_t n) { EpSend(&P(cd)->d, b, n); };
   cb.error = [](void *cd) { P(cd)->d.errors++; };
   cb.uiFencePassed = [](void *cd, uint64_t n) { DEV("uiFencePassed %llu", (unsigned long long)n); };
   cb.connected = [](void *cd) { DEV("connected"); };
   cb.pingResponse = [](void *cd, uint32_t v) { DEV("pingResponse %u", v); };
   cb.terminateVNCClient = [](void *cd, int64_t id) { DEV("terminateVNCClient %lld", (long long)id); };
   cb.windowsChanged = [](void *cd) { DEV("windowsChanged"); };
   cb.windowChanged = [](void *cd, uint32_t id) { DEV("windowChanged %u", id); };
   cb.setQELPreference = [](void *cd, uint8_t p, uint32_t v) { DEV("setQELPreference %u %u", p, v); };
   cb.setGamingMousePolicy = [](void *cd, uint8_t p) { DEV("setGamingMousePolicy %u", p); };
   cb.setGamingMouseMode = [](void *cd, const uint8_t *a, const uint8_t *b) {
      DEV("setGamingMouseMode %u%u%u %u%u", a[0], a[1], a[2], b[0], b[1]);
   };
   cb.setGUIKeyUpDelay = [](void *cd, uint32_t d) { DEV("setGUIKeyUpDelay %u", d); };
   cb.releaseAllKeys = [](void *cd) { DEV("releaseAllKeys"); };
   cb.dropDelayedModKeys = [](void *cd) { DEV("dropDelayedModKeys"); };
   cb.setEatKeys = [](void *cd, const uint8_t *k) {
      DEV("setEatKeys %u%u%u%u%u%u%u%u", k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7]);
   };
   cb.clearInputMappings = [](void *cd) { DEV("clearInputMappings"); };
   cb.addInputMapping = [](void *cd, const QELInputMapping *m) {
      DEV("addInputMapping %u %u", m->type, m->type == 4 ? m->u.notifyUI.callbackId : 0);
   };
   cb.requestQELExit = [](void *cd) { DEV("requestQELExit"); };
   cb.closeQELControl = [](void *cd) { DEV("closeQELControl"); };
   cb.requestGrab = [](void *cd, uint32_t w, int8_t m, int8_t c) {
      DEV("requestGrab %d %d %d", (int)w, m, c);
   };
   cb.ungrab = [](void *cd, int8_t h) { DEV("ungrab %d", h); };
   cb.releaseGrab = [](void *cd, int8_t v) { DEV("releaseGrab %d", v); };
   cb.setCursorGrabAllowed = [](void *cd, int8_t v) { DEV("setCursorGrabAllowed %d", v); };
   cb.updateMouseInWindow = [](void *cd, int8_t v) { DEV("updateMouseInWindow %d", v); };
   cb.allowButtonDownMotionUngrab = [](void *cd, int8_t v) { DEV("allowButtonDownMotionUngrab %d", v); };
   cb.ghiRequest = [](void *cd, uint32_t a, uint32_t b, const char *name, const uint8_t *data,
                      uint32_t len) {
      DEV("ghiRequest %u %u %s %s %u", a, b, name, data ? "data" : "null", len);
   };
   cb.displayRPC = [](void *cd, uint32_t id, const uint8_t *, uint32_t len) {
      DEV("displayRPC %u %u", id, len);
   };
   cb.kblrSendKey = [](void *cd, uint32_t k, int8_t d) { DEV("kblrSendKey %u %d", k, d); };
   cb.sendSeamraMouseEvent = [](void *cd, const QELWireMouseEvent *e) {
      DEV("sendSeamraMouseEvent %u %d %d %u %d %d", e->absolute, e->x, e->y, e->buttons,
          e->wheel, e->wheel2);
   };
   cb.setSeamraHostCursorScale = [](void *cd, double s) { DEV("setSeamraHostCursorScale %g", s); };
   cb.sendKeyEventWithModifiers = [](void *cd, uint32_t k, uint32_t m) {
      DEV("sendKeyEventWithModifiers %u %u", k, m);
   };
   cb.sendTextAsKeySequence = [](void *cd, const char *t) { DEV("sendTextAsKeySequence %s", t); };
   cb.enableVNCServer = [](void *cd, int8_t e, uint16_t port, const uint32_t *k, uint32_t n) {
      DEV("enableVNCServer %d %u %s %u", e, port, k ? "key" : "null", n);
   };
   cb.setHotkey = [](void *cd, const uint8_t *m) { DEV("setHotkey %u %u %u %u", m[0], m[1], m[2], m[3]); };
   cb.rqelConnectToVNC = [](void *cd, const char *h, uint32_t port, const char *pw) {
      DEV("rqelConnectToVNC %s %u %s", h, port, pw);
   };
   cb.rqelSetWaitForReconnect = [](void *cd, int8_t v) { DEV("rqelSetWaitForReconnect %d", v); };
   cb.rqelReconnect = [](void *cd, int8_t v) { DEV("rqelReconnect %d", v); };
   cb.asyncScreenshotRequest = [](void *cd, int8_t v) { DEV("asyncScreenshotRequest %d", v); };
   cb.forwardTypematicInfo = [](void *cd, uint32_t a, uint32_t b) { DEV("forwardTypematicInfo %u %u", a, b); };
   cb.forwardLEDs = [](void *cd, uint32_t l) { DEV("forwardLEDs %u", l); };
   return cb;
}

#define CEV(...) P(cd)->controllerEvents.push_back(Fmt(__VA_ARGS__))

QELControlCallbacks
ControllerCallbacks(bool sandbox)
{
   QELControlCallbacks cb = {};
   cb.flags[1] = sandbox ? 1 : 0;
   cb.readHeader = [](void *cd, uint32_t n) { EpReadHeader(&P(cd)->c, n); };
   cb.readPayload = [](void *cd, uint32_t n) { EpReadPayload(&P(cd)->c, n); };
   cb.send = [](void *cd, const void *b, uint32_t n) { EpSend(&P(cd)->c, b, n); };
   cb.error = [](void *cd) { P(cd)->c.errors++; };
   cb.pingResponse = [](void *cd, uint32_t v) { CEV("pingResponse %u", v); };
   cb.qelFencePassed = [](void *cd, uint64_t n) { CEV("qelFencePassed %llu", (unsigned long long)n); };
   cb.screenChanged = [](void *cd, const QELControlScreen *s) {
      CEV("screenChanged %u %d %d %u %u %u", s->id, s->x, s->y, s->width, s->height, s->defined);
   };
   cb.connectSuccess = [](void *cd) { CEV("connectSuccess"); };
   cb.grabState = [](void *cd, uint32_t s) { CEV("grabState %u", s); };
   cb.ghDnDUngrabAttempt = [](void *cd, uint32_t a, uint32_t b) { CEV("ghDnDUngrabAttempt %u %u", a, b); };
   cb.ghDnDUngrab = [](void *cd) { CEV("ghDnDUngrab"); };
   cb.guestTopologyLimits = [](void *cd, const uint8_t *p) { CEV("guestTopologyLimits %u %u", p[0], p[16]); };
   cb.ghiResponse = [](void *cd, uint32_t a, uint32_t b, uint32_t c, const uint8_t *, uint32_t len) {
      CEV("ghiResponse %u %u %u %u", a, b, c, len);
   };
   cb.ghiUpdate = [](void *cd, uint32_t a, const uint8_t *, uint32_t len) { CEV("ghiUpdate %u %u", a, len); };
   cb.displayRPCResponse = [](void *cd, uint32_t id, const uint8_t *data, uint32_t len) {
      CEV("displayRPCResponse %u %u %02x", id, len, len ? data[0] : 0);
   };
   cb.ledChange = [](void *cd, int8_t n, int8_t c, int8_t s) { CEV("ledChange %d %d %d", n, c, s); };
   cb.imCallback = [](void *cd, uint32_t id) { CEV("imCallback %u", id); };
   cb.vncServerSocketError = [](void *cd, uint32_t e) { CEV("vncServerSocketError %u", e); };
   cb.vncConnection = [](void *cd, int64_t id) { CEV("vncConnection %lld", (long long)id); };
   cb.vncDisconnection = [](void *cd, int64_t id) { CEV("vncDisconnection %lld", (long long)id); };
   cb.rqelConnected = [](void *cd) { CEV("rqelConnected"); };
   cb.rqelDisconnected = [](void *cd, uint32_t r) { CEV("rqelDisconnected %u", r); };
   cb.asyncScreenshotResponse = [](void *cd, const QELScreenshotEntry *e, uint32_t n) {
      CEV("asyncScreenshotResponse %u", n);
      for (uint32_t i = 0; i < n; i++) {
         P(cd)->shots.push_back(e[i]);
         P(cd)->shotData.emplace_back(e[i].data, e[i].data + e[i].dataSize);
      }
   };
   cb.hostWindow = [](void *cd, uint32_t id, uint64_t a, uint64_t b) {
      CEV("hostWindow %u %llu %llu", id, (unsigned long long)a, (unsigned long long)b);
   };
   cb.forwardMouseEvent = [](void *cd, const QELWireMouseEvent *e) { CEV("forwardMouseEvent %d %d", e->x, e->y); };
   cb.forwardKeyEvent = [](void *cd, uint32_t k, int8_t d) { CEV("forwardKeyEvent %u %d", k, d); };
   return cb;
}

/* Delivers queued bytes while the endpoint's request can be met. */
template <typename Fn>
bool
Deliver(Endpoint *ep, Fn process)
{
   bool progress = false;
   while (ep->want > 0 && ep->inbox.size() >= ep->want) {
      if (ep->startNew) {
         ep->message.clear();
         ep->startNew = false;
      }
      uint32_t n = ep->want;
      ep->want = 0;
      ep->message.insert(ep->message.end(), ep->inbox.begin(), ep->inbox.begin() + n);
      ep->inbox.erase(ep->inbox.begin(), ep->inbox.begin() + n);
      /* Process a copy: the owner's buffer must stay valid while the codec reads it. */
      std::vector<uint8_t> msg = ep->message;
      process(msg.data(), (uint32_t)msg.size());
      progress = true;
   }
   return progress;
}

} // namespace

ErrorLog::ErrorLog()
{
   if (!captureRegistered) {
      captureOutput.version = LOG_OUTPUT_VERSION;
      captureOutput.kind = LOG_OUTPUT_TYPE_2;
      captureOutput.wholeMessages = false;
      captureOutput.name = const_cast<char *>("qelControlTest");
      captureOutput.minLogLevel = 23;
      captureOutput.minStderrLevel = -1;
      captureOutput.write = CaptureWrite;
      captureRegistered = Log_RegisterOutput(&captureOutput);
   }
   Clear();
}

ErrorLog::~ErrorLog() {}

void
ErrorLog::Clear()
{
   std::lock_guard<std::mutex> g(logMutex);
   logLines.clear();
}

std::vector<std::string>
ErrorLog::Lines() const
{
   std::lock_guard<std::mutex> g(logMutex);
   return logLines;
}

std::vector<int>
ErrorLog::Codes(const char *side) const
{
   std::vector<int> codes;
   std::string key = std::string(side) + ": Error: (";
   for (const auto &l : Lines()) {
      size_t at = l.find(key);
      if (at != std::string::npos) {
         codes.push_back(atoi(l.c_str() + at + key.size()));
      }
   }
   return codes;
}

Pair::Pair(bool sandbox, const uint8_t *blk)
{
   for (uint32_t i = 0; i < QELCONTROL_BLOCK_SIZE; i++) {
      block[i] = blk ? blk[i] : (uint8_t)(0xA0 + i);
   }
   d.peerInbox = &c.inbox;
   c.peerInbox = &d.inbox;
   QELResponseCallbacks dcb = DisplayCallbacks(sandbox);
   QELControlCallbacks ccb = ControllerCallbacks(sandbox);
   display = QELResponse_CreateState(&dcb, this);
   controller = QELControl_CreateState(&ccb, this);
}

Pair::~Pair()
{
   QELResponse_DestroyState(display);
   QELControl_DestroyState(controller);
}

void
Pair::Pump()
{
   for (int rounds = 0; rounds < 100000; rounds++) {
      bool a = Deliver(&d, [this](uint8_t *b, uint32_t n) { QELResponse_ProcessInput(display, b, n); });
      bool b = Deliver(&c, [this](uint8_t *b, uint32_t n) { QELControl_ProcessInput(controller, b, n); });
      if (!a && !b) {
         return;
      }
   }
}

bool
Pair::Connect()
{
   QELResponse_Start(display, block);
   QELControl_SendHello(controller, block);
   Pump();
   return QELResponse_IsConnected(display) && QELControl_IsConnected(controller);
}

void
Pair::InjectToDisplay(const std::vector<uint8_t> &bytes)
{
   d.inbox.insert(d.inbox.end(), bytes.begin(), bytes.end());
   Pump();
}

void
Pair::InjectToController(const std::vector<uint8_t> &bytes)
{
   c.inbox.insert(c.inbox.end(), bytes.begin(), bytes.end());
   Pump();
}

std::vector<uint8_t>
RawMsgLen(uint16_t id, uint32_t length, const std::vector<uint8_t> &payload)
{
   std::vector<uint8_t> m(6 + payload.size());
   memcpy(&m[0], &id, 2);
   memcpy(&m[2], &length, 4);
   if (!payload.empty()) {
      memcpy(&m[6], payload.data(), payload.size());
   }
   return m;
}

std::vector<uint8_t>
RawMsg(uint16_t id, const std::vector<uint8_t> &payload)
{
   return RawMsgLen(id, (uint32_t)(6 + payload.size()), payload);
}

QELControlWindowDef
ValidWindow()
{
   QELControlWindowDef w;
   QELControl_InitWindowDef(&w);
   w.windowId = 0;
   w.flags = 1;
   w.groupId = QELCONTROL_INVALID_ID;
   w.srcRect = Rect{0, 0, 640, 480};
   w.srcValue = 7;
   w.hostOrigin = Point{10, 20};
   w.pixelScale = 1;
   w.destRect = Rect{0, 0, 640, 480};
   w.dest.hostWindowHandle = 0x1122334455667788ull;
   w.dest.hostWindowWidth = 640;
   w.dest.hostWindowHeight = 480;
   strcpy(w.dest.name, "console");
   return w;
}

} // namespace qeltest
