/*
 * Feeds a byte stream to both process-input functions of the qelControl
 * codec, the way a socket owner would: the codec says how many bytes it
 * wants next and gets exactly that many. The first bytes choose the
 * sandbox flag and whether the hello is valid, so the fuzzer reaches the
 * message handlers too.
 */
#include <stdint.h>
#include <string.h>

#include <vector>

#include "qelControl.h"

namespace {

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

void
ReadHeader(void *cd, uint32_t n)
{
   O(cd)->startNew = true;
   O(cd)->want = n;
}

void
ReadPayload(void *cd, uint32_t n)
{
   O(cd)->want = n;
}

void Send(void *, const void *, uint32_t) {}
void Error(void *cd) { O(cd)->failed = true; }
void AsyncShot(void *, int8_t) {}

const uint8_t kBlock[QELCONTROL_BLOCK_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8};

template <typename Fn>
void
Drive(Owner *o, const uint8_t *data, size_t size, Fn process)
{
   size_t off = 0;
   while (!o->failed && o->want > 0 && size - off >= o->want) {
      if (o->startNew) {
         o->message.clear();
         o->startNew = false;
      }
      uint32_t n = o->want;
      o->want = 0;
      o->message.insert(o->message.end(), data + off, data + off + n);
      off += n;
      process(o->message.data(), (uint32_t)o->message.size());
   }
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 1) {
      return 0;
   }
   uint8_t mode = data[0];
   data++;
   size--;
   bool sandbox = mode & 1;

   /* Display side: optionally prefixed with a valid hello and block. */
   {
      std::vector<uint8_t> in;
      if (mode & 2) {
         uint8_t hello[9] = {0xb5, 0x2b, 0x81, 0xf4, 56, 0, 0, 0, (uint8_t)sandbox};
         in.insert(in.end(), hello, hello + 9);
         in.insert(in.end(), kBlock, kBlock + sizeof kBlock);
      }
      in.insert(in.end(), data, data + size);
      Owner o;
      QELResponseCallbacks cb = {};
      cb.flags[1] = sandbox;
      cb.readHeader = ReadHeader;
      cb.readPayload = ReadPayload;
      cb.send = Send;
      cb.error = Error;
      cb.asyncScreenshotRequest = AsyncShot;
      QELResponseState *s = QELResponse_CreateState(&cb, &o);
      QELResponse_Start(s, kBlock);
      Drive(&o, in.data(), in.size(),
            [s](uint8_t *b, uint32_t n) { QELResponse_ProcessInput(s, b, n); });
      QELResponse_FlushWindowChanges(s);
      QELResponse_DestroyState(s);
   }

   /* Controller side. */
   {
      std::vector<uint8_t> in;
      if (mode & 4) {
         uint8_t hello[9] = {0xb5, 0x2b, 0x81, 0xf4, 56, 0, 0, 0, (uint8_t)sandbox};
         in.insert(in.end(), hello, hello + 9);
      }
      in.insert(in.end(), data, data + size);
      Owner o;
      QELControlCallbacks cb = {};
      cb.flags[1] = sandbox;
      cb.readHeader = ReadHeader;
      cb.readPayload = ReadPayload;
      cb.send = Send;
      cb.error = Error;
      QELControlState *s = QELControl_CreateState(&cb, &o);
      QELControl_SendHello(s, kBlock);
      Drive(&o, in.data(), in.size(),
            [s](uint8_t *b, uint32_t n) { QELControl_ProcessInput(s, b, n); });
      QELControl_DestroyState(s);
   }
   return 0;
}
