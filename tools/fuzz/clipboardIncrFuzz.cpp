/*
 * Fuzz target for the reception of host clipboard data (properties that
 * any X client writes, in any order and size): INCR announcements, text
 * pieces of any length and the empty end piece. Whatever arrives, the
 * guest never gets more than 65435 bytes, and what it gets is text that
 * arrived, in order.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "qelRole.h"
#include "qelX.h"

namespace {

std::string arrived;   /* the text an incremental transfer has carried, or the last piece */

void
CheckDelivery(const char *text, uint32_t length)
{
   if (length > 65435 || arrived.compare(0, length, text, length) != 0) {
      abort();
   }
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static bool ready = false;
   if (!ready) {
      /* The host's text reaches the guest through the role, as the program wires it. */
      QELXWindowUpcalls upcalls = {};
      upcalls.sendSelection = QELRole_SendSelection;
      QELX_SetWindowUpcalls(&upcalls);
      QELRoleCommon_SetSelectionSink(CheckDelivery);
      ready = true;
   }
   QELX_ResetClipboardReception();
   arrived.clear();
   bool incr = false;
   size_t pos = 0;
   while (pos < size) {
      uint8_t op = data[pos++];
      if (op == 0xff) {
         QELX_ResetClipboardReception();
         arrived.clear();
         incr = false;
         continue;
      }
      if (op == 0xfe) {
         QELX_ReceiveClipboardData(true, nullptr, 0);
         arrived.clear();
         incr = true;
         continue;
      }
      /* A piece of op * 301 bytes, cycled from what follows: large enough to cross the cut. */
      size_t length = (size_t)op * 301;
      std::vector<char> piece(length);
      for (size_t i = 0; i < length; i++) {
         piece[i] = pos < size ? (char)data[pos + i % (size - pos)] : 'x';
      }
      /* Pieces after a zero byte are cut there, as a text property is read. */
      size_t text = length > 0 ? strnlen(piece.data(), length) : 0;
      if (incr) {
         arrived.append(piece.data(), text);
      } else if (text > 0) {
         arrived.assign(piece.data(), text);
      }
      QELX_ReceiveClipboardData(false, length > 0 ? piece.data() : "", length);
      pos += length < 4 ? length : 4;
   }
   return 0;
}
