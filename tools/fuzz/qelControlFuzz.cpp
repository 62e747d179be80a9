/*
 * Feeds a byte stream to both process-input functions of the qelControl
 * codec, the way a socket owner would: the codec says how many bytes it
 * wants next and gets exactly that many. Every message is handed over in
 * a heap buffer of exactly its size, so a read past its end is reported,
 * and every callback slot is filled (the "never called" ones abort), so
 * every handler parses its payload and every pointer a handler passes on
 * is read over the whole length it claims. The first byte chooses the
 * sandbox flag and whether a valid hello comes first, so the fuzzer
 * reaches the message handlers too.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "qelControl.h"

namespace {

// The owner's side of one connection: the read and error callbacks write it through their `cd`
// pointer and Drive acts on it. `message` collects the bytes of the current message, and `want` at
// zero means that no read is pending.
struct Owner {
   std::vector<uint8_t> message;
   uint32_t want = 0;
   bool startNew = false;
   bool failed = false;
};

Owner *
O(void *cd)
{
   return static_cast<Owner *>(cd);
}

// Volatile, so the store in Touch must really happen and the compiler cannot drop the reads that
// lead to it.
volatile uint8_t sink;

/* Reads every byte a callback was handed, so a bad length shows. */
void
Touch(const void *p, size_t n)
{
   const uint8_t *b = static_cast<const uint8_t *>(p);
   uint8_t x = 0;
   // A length of zero reads nothing, so an empty payload may come with any pointer, null included.
   for (size_t i = 0; i < n; i++) {
      x ^= b[i];
   }
   sink = x;
}

void
TouchString(const char *s)
{
   if (s != nullptr) {
      // The length includes the terminating NUL. A null string is accepted as "no text".
      Touch(s, strlen(s) + 1);
   }
}

void
ReadHeader(void *cd, uint32_t n)
{
   // Marks that the next bytes begin a new message. Drive empties `message` when it delivers them,
   // so the header lands at offset 0.
   O(cd)->startNew = true;
   O(cd)->want = n;
}

void
ReadPayload(void *cd, uint32_t n)
{
   // Leaves startNew alone, so the payload is appended to what is already there. If a header of 8
   // bytes were followed by a request for 12 more, the next process call would get all 20 bytes in
   // one buffer.
   O(cd)->want = n;
}

void Send(void *, const void *b, uint32_t n) { Touch(b, n); }
// Just records the failure. Drive sees it before its next round, and the caller still destroys the
// state as usual.
void Error(void *cd) { O(cd)->failed = true; }
[[noreturn]] void NeverCalled(void *) { abort(); }

/* ---- display side (messages from the controller) ---- */
void UiFence(void *, uint64_t) {}
void Connected(void *) {}
void PingResponse(void *, uint32_t) {}
void TerminateVnc(void *, int64_t) {}
void WindowsChanged(void *) {}
void WindowChanged(void *, uint32_t) {}
void SetPreference(void *, uint8_t, uint32_t) {}
void SetGamingPolicy(void *, uint8_t) {}
void SetGamingMode(void *, const uint8_t *first3, const uint8_t *last2)
{
   Touch(first3, 3);
   Touch(last2, 2);
}
void SetKeyUpDelay(void *, uint32_t) {}
void Plain(void *) {}
void SetEatKeys(void *, const uint8_t *keys8) { Touch(keys8, 8); }
void AddMapping(void *, const QELInputMapping *m) { Touch(m, sizeof *m); }
void RequestGrab(void *, uint32_t, int8_t, int8_t) {}
void Flag(void *, int8_t) {}
void GhiRequest(void *, uint32_t, uint32_t, const char *name, const uint8_t *data,
                uint32_t len)
{
   TouchString(name);
   Touch(data, len);
}
void DisplayRpc(void *, uint32_t, const uint8_t *data, uint32_t len) { Touch(data, len); }
void KblrKey(void *, uint32_t, int8_t) {}
void SeamraMouse(void *, const QELWireMouseEvent *ev) { Touch(ev, sizeof *ev); }
void CursorScale(void *, double) {}
void KeyWithModifiers(void *, uint32_t, uint32_t) {}
void TextAsKeys(void *, const char *text) { TouchString(text); }
void EnableVnc(void *, int8_t, uint16_t, const uint32_t *words, uint32_t count)
{
   // `count` is in words, not bytes. The product is formed in size_t, so where that has 64 bits a
   // count of 0x40000000 gives 4 GiB instead of wrapping to 0.
   Touch(words, (size_t)count * sizeof *words);
}
void SetHotkey(void *, const uint8_t *modifiers4) { Touch(modifiers4, 4); }
void ConnectToVnc(void *, const char *host, uint32_t, const char *password)
{
   TouchString(host);
   TouchString(password);
}
void TwoWords(void *, uint32_t, uint32_t) {}
void OneWord(void *, uint32_t) {}

/* ---- controller side (messages from the display) ---- */
void ScreenChanged(void *, const QELControlScreen *screen) { Touch(screen, sizeof *screen); }
void TopologyLimits(void *, const uint8_t *payload17) { Touch(payload17, 17); }
void GhiResponse(void *, uint32_t, uint32_t, uint32_t, const uint8_t *data, uint32_t len)
{
   Touch(data, len);
}
void GhiUpdate(void *, uint32_t, const uint8_t *data, uint32_t len) { Touch(data, len); }
void LedChange(void *, int8_t, int8_t, int8_t) {}
void ConnectionId(void *, int64_t) {}
void Screenshot(void *, const QELScreenshotEntry *entries, uint32_t count)
{
   // Covers the whole entry array first, then follows the data pointer of each entry, so both the
   // count and every dataSize are put to the test.
   Touch(entries, (size_t)count * sizeof *entries);
   for (uint32_t i = 0; i < count; i++) {
      Touch(entries[i].data, entries[i].dataSize);
   }
}
void HostWindow(void *, uint32_t, uint64_t, uint64_t) {}
void ForwardMouse(void *, const QELWireMouseEvent *ev) { Touch(ev, sizeof *ev); }

// The display side gets these same bytes twice, through QELResponse_Start and after the prefixed
// hello, so the two copies agree.
const uint8_t kBlock[QELCONTROL_BLOCK_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8};

template <typename Fn>
void
Drive(Owner *o, const uint8_t *data, size_t size, Fn process)
{
   size_t off = 0;
   // Ends on an error, when nothing is wanted, or when too little input is left; a partial read is
   // not delivered. With 20 bytes and requests of 9 and then 12, the first leaves 11 and the loop
   // stops. `off` cannot pass `size`, so the subtraction does not wrap, and each round consumes at
   // least one byte, so the loop terminates.
   while (!o->failed && o->want > 0 && size - off >= o->want) {
      if (o->startNew) {
         o->message.clear();
         o->startNew = false;
      }
      uint32_t n = o->want;
      // Must be cleared before process runs, because the callbacks made from there store the next
      // request in `want`. Clearing it afterwards would lose that request and end the loop.
      o->want = 0;
      o->message.insert(o->message.end(), data + off, data + off + n);
      off += n;
      /* Exactly the message so far: no spare capacity behind it. */
      size_t len = o->message.size();
      uint8_t *exact = static_cast<uint8_t *>(malloc(len > 0 ? len : 1));
      memcpy(exact, o->message.data(), len);
      process(exact, (uint32_t)len);
      // Freed right after the call, so a pointer into the message that outlives process refers to
      // freed memory.
      free(exact);
   }
}

// Sets function slots and leaves `flags` alone, so the sandbox flag the caller stored beforehand
// survives. Slots with the same signature share a stub.
void
FillResponseCallbacks(QELResponseCallbacks *cb)
{
   cb->readHeader = ReadHeader;
   cb->readPayload = ReadPayload;
   cb->send = Send;
   cb->error = Error;
   // A call through this slot aborts the run, which turns an unexpected callback into a crash.
   cb->unused5 = NeverCalled;
   cb->uiFencePassed = UiFence;
   cb->connected = Connected;
   cb->pingResponse = PingResponse;
   cb->terminateVNCClient = TerminateVnc;
   cb->windowsChanged = WindowsChanged;
   cb->windowChanged = WindowChanged;
   cb->setQELPreference = SetPreference;
   cb->setGamingMousePolicy = SetGamingPolicy;
   cb->setGamingMouseMode = SetGamingMode;
   cb->setGUIKeyUpDelay = SetKeyUpDelay;
   cb->releaseAllKeys = Plain;
   cb->dropDelayedModKeys = Plain;
   cb->setEatKeys = SetEatKeys;
   cb->clearInputMappings = Plain;
   cb->addInputMapping = AddMapping;
   cb->requestQELExit = Plain;
   cb->closeQELControl = Plain;
   cb->requestGrab = RequestGrab;
   cb->ungrab = Flag;
   cb->releaseGrab = Flag;
   cb->setCursorGrabAllowed = Flag;
   cb->updateMouseInWindow = Flag;
   cb->allowButtonDownMotionUngrab = Flag;
   cb->ghiRequest = GhiRequest;
   cb->displayRPC = DisplayRpc;
   cb->kblrSendKey = KblrKey;
   cb->sendSeamraMouseEvent = SeamraMouse;
   cb->setSeamraHostCursorScale = CursorScale;
   cb->sendKeyEventWithModifiers = KeyWithModifiers;
   cb->sendTextAsKeySequence = TextAsKeys;
   cb->enableVNCServer = EnableVnc;
   cb->unused37 = NeverCalled;
   cb->setHotkey = SetHotkey;
   cb->rqelConnectToVNC = ConnectToVnc;
   cb->rqelSetWaitForReconnect = Flag;
   cb->rqelReconnect = Flag;
   cb->asyncScreenshotRequest = Flag;
   cb->unused43 = NeverCalled;
   cb->forwardTypematicInfo = TwoWords;
   cb->forwardLEDs = OneWord;
}

// The counterpart for the controller side. Stubs such as PingResponse, UiFence, DisplayRpc and
// KblrKey serve both tables because their signatures match.
void
FillControlCallbacks(QELControlCallbacks *cb)
{
   cb->readHeader = ReadHeader;
   cb->readPayload = ReadPayload;
   cb->send = Send;
   cb->error = Error;
   cb->pingResponse = PingResponse;
   cb->qelFencePassed = UiFence;
   cb->screenChanged = ScreenChanged;
   cb->connectSuccess = Plain;
   cb->grabState = OneWord;
   cb->unused10 = NeverCalled;
   cb->unused11 = NeverCalled;
   cb->unused12 = NeverCalled;
   cb->unused13 = NeverCalled;
   cb->ghDnDUngrabAttempt = TwoWords;
   cb->ghDnDUngrab = Plain;
   cb->unused16 = NeverCalled;
   cb->unused17 = NeverCalled;
   cb->unused18 = NeverCalled;
   cb->guestTopologyLimits = TopologyLimits;
   cb->ghiResponse = GhiResponse;
   cb->ghiUpdate = GhiUpdate;
   cb->displayRPCResponse = DisplayRpc;
   cb->unused23 = NeverCalled;
   cb->ledChange = LedChange;
   cb->imCallback = OneWord;
   cb->vncServerSocketError = OneWord;
   cb->vncConnection = ConnectionId;
   cb->vncDisconnection = ConnectionId;
   cb->rqelConnected = Plain;
   cb->rqelDisconnected = OneWord;
   cb->asyncScreenshotResponse = Screenshot;
   cb->hostWindow = HostWindow;
   cb->forwardMouseEvent = ForwardMouse;
   cb->forwardKeyEvent = KblrKey;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 1) {
      return 0;
   }
   // Bit 0 is the sandbox flag for both sides, bit 1 prefixes the hello on the display side and
   // bit 2 on the controller side. For example, 5 means sandbox on and a hello for the controller
   // side alone.
   uint8_t mode = data[0];
   // The mode byte is dropped here, and both sides then parse the same remaining bytes, which may
   // be none.
   data++;
   size--;
   bool sandbox = mode & 1;

   /* Display side: optionally prefixed with a valid hello and block. */
   {
      std::vector<uint8_t> in;
      if (mode & 2) {
         // The last byte repeats the sandbox flag, so the hello agrees with cb.flags[1] below.
         uint8_t hello[9] = {0xb5, 0x2b, 0x81, 0xf4, 56, 0, 0, 0, (uint8_t)sandbox};
         in.insert(in.end(), hello, hello + 9);
         in.insert(in.end(), kBlock, kBlock + sizeof kBlock);
      }
      in.insert(in.end(), data, data + size);
      // Must outlive the state, since the callbacks reach it through the pointer given to
      // QELResponse_CreateState.
      Owner o;
      QELResponseCallbacks cb = {};
      cb.flags[1] = sandbox;
      FillResponseCallbacks(&cb);
      QELResponseState *s = QELResponse_CreateState(&cb, &o);
      // Has to come before Drive: `want` starts at zero, and Drive returns at once unless a read
      // callback has set it by then.
      QELResponse_Start(s, kBlock);
      Drive(&o, in.data(), in.size(),
            [s](uint8_t *b, uint32_t n) { QELResponse_ProcessInput(s, b, n); });
      // Runs even if the input ended in an error or in the middle of a message, so it meets
      // whatever state Drive left behind.
      QELResponse_FlushWindowChanges(s);
      QELResponse_DestroyState(s);
   }

   /* Controller side. */
   {
      std::vector<uint8_t> in;
      if (mode & 4) {
         // Unlike on the display side, no block follows this hello; the fuzzer's bytes come
         // straight after it.
         uint8_t hello[9] = {0xb5, 0x2b, 0x81, 0xf4, 56, 0, 0, 0, (uint8_t)sandbox};
         in.insert(in.end(), hello, hello + 9);
      }
      in.insert(in.end(), data, data + size);
      Owner o;
      QELControlCallbacks cb = {};
      cb.flags[1] = sandbox;
      FillControlCallbacks(&cb);
      QELControlState *s = QELControl_CreateState(&cb, &o);
      // Plays the part that QELResponse_Start has above: a first read must be requested before
      // Drive is entered.
      QELControl_SendHello(s, kBlock);
      Drive(&o, in.data(), in.size(),
            [s](uint8_t *b, uint32_t n) { QELControl_ProcessInput(s, b, n); });
      QELControl_DestroyState(s);
   }
   return 0;
}
