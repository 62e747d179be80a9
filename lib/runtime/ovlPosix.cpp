/*
 * ovlPosix.cpp --
 *
 *    Overlapped I/O for the pipe streams: a transfer on a non-blocking
 *    descriptor or SSLSock either completes now or, when the descriptor
 *    would block, is remembered on its side and completed later with
 *    Ovl_CompleteIO once the poll loop says the descriptor is ready.
 *
 *    Side states: IDLE -> PENDING [Ovl_StartIO on EAGAIN]
 *                 PENDING -> IDLE [Ovl_CompleteIO, unless EAGAIN again]
 */
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include "ovl.h"
#include "ssl.h"

bool
Ovl_Init(void)
{
   return true;
}

void
Ovl_Exit(void)
{
}

OvlResult
Ovl_Create(intptr_t handle, uint32_t type, OvlHandle **out)
{
   if (type > OVL_TYPE_SSL) {
      return OVL_STATUS_INVALID;
   }
   OvlHandle *h = (OvlHandle *)calloc(1, sizeof *h);
   if (h == NULL) {
      return OVL_STATUS_NO_MEMORY;
   }
   h->handle = handle;
   h->type = type;
   int fd = type == OVL_TYPE_FD ? (int)handle : SSL_GetFd((SSLSock)handle);
   h->sides[OVL_SIDE_READ].fd = fd;
   h->sides[OVL_SIDE_WRITE].fd = fd;
   *out = h;
   return OVL_STATUS_OK;
}

OvlResult
Ovl_Destroy(OvlHandle *h)
{
   if (h->type == OVL_TYPE_SSL) {
      SSL_Shutdown((SSLSock)h->handle);
   } else {
      close((int)h->handle);
   }
   free(h);
   return OVL_STATUS_OK;
}

OvlResult
Ovl_GetFd(OvlHandle *h, uint32_t side, int *out)
{
   if (side > OVL_SIDE_WRITE) {
      *out = -1;
      return OVL_STATUS_INVALID;
   }
   *out = h->sides[side].fd;
   return OVL_STATUS_OK;
}

/* One transfer attempt; remembers the request when it would block. */
static OvlResult
OvlTransfer(OvlHandle *h, uint32_t side, void *buf, size_t len, size_t *outBytes)
{
   OvlSide *s = &h->sides[side];
   for (;;) {
      ssize_t n;
      if (h->type == OVL_TYPE_SSL) {
         int num = len > (size_t)INT32_MAX ? INT32_MAX : (int)len;
         n = side == OVL_SIDE_READ ? SSL_Read((SSLSock)h->handle, (char *)buf, num)
                                   : SSL_Write((SSLSock)h->handle, (const char *)buf, num);
      } else {
         n = side == OVL_SIDE_READ ? read((int)h->handle, buf, len)
                                   : write((int)h->handle, buf, len);
      }
      if (n >= 0) {
         if (n == 0 && side == OVL_SIDE_READ && len != 0) {
            return OVL_STATUS_EOF;
         }
         *outBytes = (size_t)n;
         return OVL_STATUS_OK;
      }
      if (errno == EINTR) {
         continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
         if (!s->pending) {
            s->pending = 1;
            s->buf = buf;
            s->len = len;
         }
         return OVL_STATUS_PENDING;
      }
      return OVL_STATUS_ERROR;
   }
}

OvlResult
Ovl_StartIO(OvlHandle *h, uint32_t side, void *buf, size_t len, size_t *outBytes)
{
   if (side > OVL_SIDE_WRITE) {
      return OVL_STATUS_INVALID;
   }
   if (h->sides[side].pending) {
      return OVL_STATUS_BUSY;
   }
   return OvlTransfer(h, side, buf, len, outBytes);
}

OvlResult
Ovl_CompleteIO(OvlHandle *h, uint32_t side, size_t *outBytes)
{
   if (side > OVL_SIDE_WRITE) {
      return OVL_STATUS_INVALID;
   }
   OvlSide *s = &h->sides[side];
   if (!s->pending) {
      return OVL_STATUS_NOT_PENDING;
   }
   OvlResult r = OvlTransfer(h, side, s->buf, s->len, outBytes);
   if (r != OVL_STATUS_PENDING) {
      s->pending = 0;
      s->buf = NULL;
      s->len = 0;
   }
   return r;
}
