/*
 * qelPair.h --
 *
 *    Test harness: a controller state and a display state joined by two
 *    in-memory byte queues. Each endpoint honours the codec's read-header /
 *    read-payload requests exactly as a socket owner would, and records
 *    what its callbacks saw. Error codes are read back from the log lines
 *    the codec writes.
 */
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "qelControl.h"

namespace qeltest {

/* Collects the error codes the codec logs ("...: Error: (N)"). */
class ErrorLog {
public:
   ErrorLog();
   ~ErrorLog();
   std::vector<int> Codes(const char *side) const;
   std::vector<std::string> Lines() const;
   void Clear();
};

/* One end of a connection: the bytes that arrived and what the codec wants. */
struct Endpoint {
   std::vector<uint8_t> inbox;
   std::vector<uint8_t> message;
   uint32_t want = 0;
   bool startNew = false;
   int errors = 0;          /* calls of the error slot */
   std::vector<uint8_t> *peerInbox = nullptr;
   std::vector<std::vector<uint8_t>> sends;   /* every send call, for golden bytes */
};

struct Pair {
   Pair(bool sandbox = false, const uint8_t *block = nullptr);
   ~Pair();

   /* Runs both sides until neither can make progress. */
   void Pump();
   /* Hello exchange; true when both sides are connected. */
   bool Connect();
   /* Feeds raw bytes to one side as if the peer had sent them. */
   void InjectToDisplay(const std::vector<uint8_t> &bytes);
   void InjectToController(const std::vector<uint8_t> &bytes);

   QELResponseState *display;
   QELControlState *controller;
   Endpoint d, c;
   uint8_t block[QELCONTROL_BLOCK_SIZE];

   /* What the display side's callbacks saw, as text lines, in order. */
   std::vector<std::string> displayEvents;
   /* What the controller side's callbacks saw. */
   std::vector<std::string> controllerEvents;
   std::vector<QELScreenshotEntry> shots;
   std::vector<std::vector<uint8_t>> shotData;
};

/* A raw message: header and payload bytes. */
std::vector<uint8_t> RawMsg(uint16_t id, const std::vector<uint8_t> &payload);
std::vector<uint8_t> RawMsgLen(uint16_t id, uint32_t length, const std::vector<uint8_t> &payload);

/* A valid window description. */
QELControlWindowDef ValidWindow();

} // namespace qeltest
