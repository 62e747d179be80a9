/*
 * fileInt.h --
 *
 *    What the file library's own sources share.
 */
#pragma once

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>

#include "err.h"
#include "file.h"
#include "fileIO.h"
#include "fileLock.h"

#define FILE_MSG_MAGIC "@&!*@*@"

/* Text of an errno value for log lines and messages. */
static inline const char *
FileErrText(int err)
{
   return Err_ErrnoToString(err);
}

/* Keeps errno across a clean-up block. */
struct FileErrnoSaver {
   int saved;
   FileErrnoSaver() : saved(errno) {}
   ~FileErrnoSaver() { errno = saved; }
};

int FileDeletion(const char *pathName, bool handleLink);
int FileCreateDirectory(const char *pathName, int mode);
int FileRemoveDirectory(const char *pathName);
int FileRename(const char *oldName, const char *newName);
char *FilePosixNearestExistingAncestor(const char *path);
char *FilePosixGetParent(const char *path);   /* NULL for "/" */

int FileMakeTempEx2(const char *dir, bool createTempFile, bool makeSafe,
                    File_MakeTempCreateNameFunc createNameFunc,
                    void *createFuncData, char **presult);
uint32_t FileSimpleRandom(void);
uint32_t FileSleeper(uint32_t minSleepTimeMsec, uint32_t maxSleepTimeMsec);

bool FileIOSeekTest(FileIODescriptor *fd, int64_t offset);
/* have[] (major, minor, patch) newer than major.minor.patch. */
bool FileIOVersionAbove(const int have[3], int major, int minor, int patch);

FileLockToken *FileLockIntrinsic(const char *pathName, bool exclusive,
                                 uint32_t maxWaitTimeMsec, int *err);
int FileLockRelease(FileLockToken *tokenPtr);
bool FileLockIsLocked(const char *pathName, int *err);
