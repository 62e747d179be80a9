/*
 * fileIO.h --
 *
 *    The open-file layer of the file library. A caller owns a
 *    FileIODescriptor (usually on its stack), opens a path into it and gets
 *    a FileIOResult back, each code with a localisable message. Opening
 *    may also take the inter-process lock of the path (fileLock.h), and a
 *    file can be replaced atomically through a temporary sibling. A
 *    descriptor is used by one thread at a time; only the aligned buffer
 *    pool behind the vectored operations is shared, under its own lock.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include "iovector.h"

typedef struct FileLockToken FileLockToken;

typedef struct FileIODescriptor {
   int32_t fd;               /* -1 when closed */
   uint32_t flags;           /* FileIOAccessFlags, lock bits resolved */
   char *name;               /* copy of the path opened, or NULL */
   FileLockToken *lockToken; /* lock taken at open time, or NULL */
} FileIODescriptor;

typedef enum FileIOResult {
   FILEIO_SUCCESS = 0,
   FILEIO_CANCELLED = 1,
   FILEIO_ERROR = 2,
   FILEIO_OPEN_ERROR_EXIST = 3,
   FILEIO_LOCK_FAILED = 4,
   FILEIO_READ_ERROR_EOF = 5,
   FILEIO_FILE_NOT_FOUND = 6,
   FILEIO_NO_PERMISSION = 7,
   FILEIO_FILE_NAME_TOO_LONG = 8,
   FILEIO_WRITE_ERROR_FBIG = 9,
   FILEIO_WRITE_ERROR_NOSPC = 10,
   FILEIO_WRITE_ERROR_DQUOT = 11,
   FILEIO_ERROR_LAST = 12,   /* reserved, never returned */
} FileIOResult;

#define FILEIO_IsSuccess(r) ((r) == FILEIO_SUCCESS)

/* FileIOAccessFlags */
#define FILEIO_OPEN_ACCESS_READ        0x00000001
#define FILEIO_OPEN_ACCESS_WRITE       0x00000002
#define FILEIO_OPEN_SYNC               0x00000004
#define FILEIO_OPEN_DELETE_ASAP        0x00000008
#define FILEIO_OPEN_UNBUFFERED         0x00000010
#define FILEIO_OPEN_LOCKED             0x00000020
#define FILEIO_OPEN_NONBLOCK           0x00000080
#define FILEIO_OPEN_PRIVILEGED         0x00000100
#define FILEIO_OPEN_EXCLUSIVE_READ     0x00000200
#define FILEIO_OPEN_EXCLUSIVE_WRITE    0x00000400
#define FILEIO_OPEN_LOCK_MANDATORY     0x00002000
#define FILEIO_OPEN_APPEND             0x00020000
#define FILEIO_OPEN_ACCESS_NOFOLLOW    0x00040000
#define FILEIO_OPEN_LOCK_ADVISORY      0x00100000   /* resolved lock bits */
#define FILEIO_OPEN_LOCK_UNSUPPORTED   0x00200000
#define FILEIO_OPEN_CLOSE_ON_EXEC      0x00800000

typedef enum FileIOOpenAction {
   FILEIO_OPEN = 0,                 /* existing */
   FILEIO_OPEN_EMPTY = 1,           /* truncateExisting */
   FILEIO_OPEN_CREATE = 2,          /* openOrCreate */
   FILEIO_OPEN_CREATE_SAFE = 3,     /* createNew */
   FILEIO_OPEN_CREATE_EMPTY = 4,    /* createOrTruncate */
} FileIOOpenAction;

typedef enum FileIOSeekOrigin {
   FILEIO_SEEK_BEGIN = 0,
   FILEIO_SEEK_CURRENT = 1,
   FILEIO_SEEK_END = 2,
} FileIOSeekOrigin;

/* FileIO_Access modes */
#define FILEIO_ACCESS_READ    1
#define FILEIO_ACCESS_WRITE   2
#define FILEIO_ACCESS_EXEC    4
#define FILEIO_ACCESS_EXISTS  8

/* Descriptors and opening. */
void FileIO_Invalidate(FileIODescriptor *fd);
bool FileIO_IsValid(const FileIODescriptor *fd);
const char *FileIO_Filename(const FileIODescriptor *fd);
FileIOResult FileIO_Create(FileIODescriptor *fd, const char *pathName,
                           uint32_t access, FileIOOpenAction action, int mode);
FileIOResult FileIO_Open(FileIODescriptor *fd, const char *pathName,
                         uint32_t access, FileIOOpenAction action);
FileIOResult FileIO_CreateWithRetry(FileIODescriptor *fd, const char *pathName,
                                    uint32_t access, FileIOOpenAction action,
                                    int mode);
FileIOResult FileIO_Lock(FileIODescriptor *fd, uint32_t access);
FileIOResult FileIO_Unlock(FileIODescriptor *fd);
FileIOResult FileIO_Close(FileIODescriptor *fd);
FileIOResult FileIO_CloseAndUnlink(FileIODescriptor *fd);

const char *FileIO_MsgError(FileIOResult status);
const char *FileIO_ErrorText(FileIOResult status);
FileIOResult FileIOErrno2Result(int error);

/* Atomic replacement through "<path>~". */
char *FileIO_AtomicTempPath(const char *path);
FileIOResult FileIO_AtomicTempFile(FileIODescriptor *fileFD,
                                   FileIODescriptor *tempFD);
int FileIO_AtomicUpdateEx(FileIODescriptor *newFD, FileIODescriptor *currFD,
                          bool renameDirOk);
bool FileIO_AtomicUpdate(FileIODescriptor *newFD, FileIODescriptor *currFD);

/* Data operations. */
FileIOResult FileIO_Read(FileIODescriptor *fd, void *buf, size_t requested,
                         size_t *actual);
FileIOResult FileIO_Write(FileIODescriptor *fd, const void *buf,
                          size_t requested, size_t *actual);
int64_t FileIO_Seek(const FileIODescriptor *fd, int64_t distance,
                    FileIOSeekOrigin origin);
bool FileIO_Truncate(FileIODescriptor *fd, uint64_t newSize);
FileIOResult FileIO_Sync(const FileIODescriptor *fd);
int64_t FileIO_GetSize(const FileIODescriptor *fd);
FileIOResult FileIO_GetAllocSize(const FileIODescriptor *fd, uint64_t *logicalBytes,
                                 uint64_t *allocedBytes);
bool FileIO_SetAllocSize(const FileIODescriptor *fd, uint64_t size);
int64_t FileIO_GetModTime(const FileIODescriptor *fd);
uint32_t FileIO_GetFlags(const FileIODescriptor *fd);
FILE *FileIO_DescriptorToStream(FileIODescriptor *fd);
FileIODescriptor FileIO_AdoptFd(int fd, int flags);
FileIOResult FileIO_Access(const char *pathName, int accessMode);
int FileIO_PrivilegedPosixOpen(const char *pathName, int flags);
bool FileIO_SupportsPrealloc(const char *pathName, bool fsCheck);

FileIOResult FileIO_Readv(FileIODescriptor *fd, const IOVectorEntry *v,
                          int numEntries, size_t totalSize, size_t *actual);
FileIOResult FileIO_Writev(FileIODescriptor *fd, const IOVectorEntry *v,
                           int numEntries, size_t totalSize, size_t *actual);
FileIOResult FileIO_Preadv(FileIODescriptor *fd, const IOVectorEntry *entries,
                           int numEntries, uint64_t offset, size_t totalSize,
                           size_t *actual);
FileIOResult FileIO_Pwritev(FileIODescriptor *fd, const IOVectorEntry *entries,
                            int numEntries, uint64_t offset, size_t totalSize,
                            size_t *actual);
FileIOResult FileIO_Pread(FileIODescriptor *fd, void *buf, size_t len,
                          uint64_t offset);
FileIOResult FileIO_Pwrite(FileIODescriptor *fd, const void *buf, size_t len,
                           uint64_t offset);

/* The process-wide pool of 1 MiB page-aligned buffers. */
void *FileIOAligned_PoolMalloc(size_t size);
bool FileIOAligned_PoolFree(void *ptr);
void FileIOAligned_PoolExit(void);
void FileIOPosixInitSettings(void);
