/*
 * ovl.h --
 *
 *    Overlapped I/O on a non-blocking descriptor or an SSLSock: one read
 *    side and one write side, on each of which a transfer may be started
 *    and, when the descriptor would block, left pending and completed
 *    later. One owner drives a handle; nothing here locks.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum OvlResult {
   OVL_STATUS_OK = 0,
   OVL_STATUS_PENDING = 1,
   OVL_STATUS_BUSY = 2,
   OVL_STATUS_NOT_PENDING = 3,
   OVL_STATUS_EOF = 4,
   OVL_STATUS_NO_MEMORY = 5,
   OVL_STATUS_INVALID = 6,
   OVL_STATUS_ERROR = 9,
} OvlResult;

enum {
   OVL_TYPE_FD = 0,
   OVL_TYPE_SSL = 1,
};

enum {
   OVL_SIDE_READ = 0,
   OVL_SIDE_WRITE = 1,
};

typedef struct OvlSide {
   uint8_t pending;
   void *buf;
   size_t len;
   int fd;
} OvlSide;

typedef struct OvlHandle {
   intptr_t handle;        /* the descriptor (type 0) or the SSLSock (type 1) */
   uint32_t type;
   OvlSide sides[2];
} OvlHandle;

bool Ovl_Init(void);
void Ovl_Exit(void);
OvlResult Ovl_Create(intptr_t handle, uint32_t type, OvlHandle **out);
OvlResult Ovl_Destroy(OvlHandle *h);
OvlResult Ovl_GetFd(OvlHandle *h, uint32_t side, int *out);
OvlResult Ovl_StartIO(OvlHandle *h, uint32_t side, void *buf, size_t len,
                      size_t *outBytes);
OvlResult Ovl_CompleteIO(OvlHandle *h, uint32_t side, size_t *outBytes);

#ifdef __cplusplus
}
#endif
