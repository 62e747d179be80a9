/*
 * Feeds hand-over messages to the display program's record check: the
 * first byte picks socket or websocket mode, the second the length of
 * the control data that follows; the rest is the record. Whatever the
 * parent sends must be refused, or give fields that end within their
 * sizes and, in socket mode, the one descriptor the control data held.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "qelRoleRemote.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 2) {
      return 0;
   }
   bool wantFd = (data[0] & 1) != 0;
   size_t controlLength = data[1] % 64;
   data += 2;
   size -= 2;
   if (controlLength > size) {
      controlLength = size;
   }
   alignas(struct cmsghdr) uint8_t control[64];
   memcpy(control, data, controlLength);
   data += controlLength;
   size -= controlLength;

   QELHandoverRecord rec;
   int fd = -12345;
   QELHandoverResult r = QELRoleRemote_ParseHandover(
      data, size, controlLength > 0 ? control : nullptr, controlLength, wantFd, &rec, &fd);
   if (r != QEL_HANDOVER_OK) {
      return 0;
   }
   if (size != QEL_HANDOVER_RECORD_SIZE || memchr(rec.hostName, 0, sizeof rec.hostName) == NULL ||
       memchr(rec.thumbprint, 0, sizeof rec.thumbprint) == NULL ||
       memchr(rec.ticket, 0, sizeof rec.ticket) == NULL ||
       memchr(rec.url, 0, sizeof rec.url) == NULL ||
       memchr(rec.consoleProxy, 0, sizeof rec.consoleProxy) == NULL ||
       memchr(rec.httpProxy, 0, sizeof rec.httpProxy) == NULL) {
      abort();
   }
   if (wantFd) {
      const struct cmsghdr *c = reinterpret_cast<const struct cmsghdr *>(control);
      int held;
      memcpy(&held, CMSG_DATA(c), sizeof held);
      if (c->cmsg_len != CMSG_LEN(sizeof(int)) || c->cmsg_type != SCM_RIGHTS || fd != held) {
         abort();
      }
   } else if (fd != -12345) {
      abort();
   }
   return 0;
}
