/*
 * qvncResult.h --
 *
 *    Result code of every VNC client and decoder operation, with its
 *    log text.
 */
#pragma once

#include <stdint.h>

typedef uint32_t QVNCResult;

enum {
   QVNC_SUCCESS = 1,
   QVNC_OUT_OF_MEMORY = 2,
   QVNC_BUFFER_TOO_SMALL = 3,
   QVNC_RETRY = 4,
   QVNC_INTERNAL_ERROR = 5,
   QVNC_CACHE_FULL = 6,
   QVNC_CURSOR_ENCODE_FAILED = 7,
};

const char *QVNCResult_Name(QVNCResult result);
