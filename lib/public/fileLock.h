/*
 * fileLock.h --
 *
 *    Inter-process file locks without kernel locks: the lock on a path is
 *    the directory "<path>.lck", and every holder or requester is a member
 *    file in it carrying a bakery ticket. Works across hosts sharing a file
 *    system; members of dead local processes are cleaned up by the next
 *    requester. Wait times are in milliseconds.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "msgList.h"

typedef struct FileLockToken FileLockToken;

#define FILELOCK_INFINITE_WAIT 0xFFFFFFFFu

FileLockToken *FileLock_Lock(const char *filePath, bool readOnly,
                             uint32_t maxWaitTimeMsec, int *err,
                             MsgList **msgs);
bool FileLock_Unlock(FileLockToken *lockToken, int *err, MsgList **msgs);
bool FileLock_IsLocked(const char *filePath, int *err, MsgList **msgs);
