/*
 * fileIOPosix.cpp --
 *
 *    Data operations on an open FileIODescriptor: whole-buffer reads and
 *    writes, seek, truncate, sync, sizes, preallocation, streams and the
 *    vectored transfers. Many short scatter-gather entries may be coalesced
 *    into one bounce buffer; unbuffered descriptors take page-aligned
 *    buffers from a small pool shared by the process under alignedPoolLock.
 */

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include "config.h"
#include "fileInt.h"
#include "hostinfo.h"
#include "id.h"
#include "log.h"
#include "memaligned.h"
#include "mxuser.h"
#include "posix.h"
#include "util.h"
#include "vm_assert.h"

#define ALIGNED_POOL_SLOTS    30
#define ALIGNED_POOL_BUFSIZE  0x100000
#define ALIGNED_POOL_ALIGN    4096
#define ALIGNED_POOL_IDLE_NS  1000000000ull

typedef struct FilePosixOptions {
   bool initialized;
   bool aligned;
   bool enabled;
   int countThreshold;
   int sizeThreshold;
   int aioNumThreads;
   ssize_t maxIOVec;
} FilePosixOptions;

static FilePosixOptions filePosixOptions;

typedef struct AlignedPool {
   MXUserExclLock *lock;
   void *list[ALIGNED_POOL_SLOTS];
   uint64_t timestamp[ALIGNED_POOL_SLOTS];
   unsigned numAlloc;
   unsigned numBusy;
} AlignedPool;

static AlignedPool alignedPool;

void
FileIOPosixInitSettings(void)
{
   filePosixOptions.enabled =
      Config_GetBool(true, "filePosix.coalesce.enable");
   filePosixOptions.aligned =
      Config_GetBool(false, "filePosix.coalesce.aligned");
   filePosixOptions.countThreshold =
      Config_GetLong(5, "filePosix.coalesce.count");
   filePosixOptions.sizeThreshold =
      Config_GetLong(16 * 1024, "filePosix.coalesce.size");
   filePosixOptions.aioNumThreads = Config_GetLong(0, "aiomgr.numThreads");
   long iovMax = sysconf(_SC_IOV_MAX);
   filePosixOptions.maxIOVec = iovMax < 0 ? INT_MAX : iovMax;
   MXUser_CreateSingletonExclLock(&alignedPool.lock, "alignedPoolLock",
                                  0xff000000);
   filePosixOptions.initialized = true;
}

static void
FileIOEnsureSettings(void)
{
   if (!filePosixOptions.initialized) {
      FileIOPosixInitSettings();
   }
}

static bool
FileIOPoolLockMissing(const char *func)
{
   static bool logged;

   if (alignedPool.lock != NULL) {
      return false;
   }
   if (!__atomic_exchange_n(&logged, true, __ATOMIC_RELAXED)) {
      Log_Info("%s called without FileIOAligned_Pool lock\n", func);
   }
   return true;
}

void *
FileIOAligned_PoolMalloc(size_t size)
{
   void *buf = NULL;

   if (FileIOPoolLockMissing("FileIOAligned_PoolMalloc")) {
      return NULL;
   }
   if (size > ALIGNED_POOL_BUFSIZE) {
      return NULL;
   }
   MXUser_AcquireExclLock(alignedPool.lock);
   if (alignedPool.numBusy == ALIGNED_POOL_SLOTS) {
      /* all busy */
   } else if (alignedPool.numBusy == alignedPool.numAlloc) {
      if (posix_memalign(&buf, ALIGNED_POOL_ALIGN, ALIGNED_POOL_BUFSIZE) != 0) {
         buf = NULL;
      } else {
         alignedPool.list[alignedPool.numAlloc] = buf;
         alignedPool.numAlloc++;
         alignedPool.numBusy++;
      }
   } else {
      buf = alignedPool.list[alignedPool.numBusy];
      alignedPool.numBusy++;
   }
   MXUser_ReleaseExclLock(alignedPool.lock);
   return buf;
}

bool
FileIOAligned_PoolFree(void *ptr)
{
   unsigned i;
   uint64_t now;

   if (FileIOPoolLockMissing("FileIOAligned_PoolFree")) {
      return false;
   }
   MXUser_AcquireExclLock(alignedPool.lock);
   for (i = 0; i < alignedPool.numBusy; i++) {
      if (alignedPool.list[i] == ptr) {
         break;
      }
   }
   if (i == alignedPool.numBusy) {
      MXUser_ReleaseExclLock(alignedPool.lock);
      return false;
   }
   alignedPool.numBusy--;
   alignedPool.list[i] = alignedPool.list[alignedPool.numBusy];
   alignedPool.list[alignedPool.numBusy] = ptr;
   now = Hostinfo_SystemTimerNS();
   alignedPool.timestamp[alignedPool.numBusy] = now;

   /* Give back buffers that have been idle for more than a second. */
   while (alignedPool.numAlloc > alignedPool.numBusy &&
          now - alignedPool.timestamp[alignedPool.numAlloc - 1] >
             ALIGNED_POOL_IDLE_NS) {
      alignedPool.numAlloc--;
      free(alignedPool.list[alignedPool.numAlloc]);
      alignedPool.list[alignedPool.numAlloc] = NULL;
   }
   MXUser_ReleaseExclLock(alignedPool.lock);
   return true;
}

void
FileIOAligned_PoolExit(void)
{
   static bool loggedBusy;

   if (FileIOPoolLockMissing("FileIOAligned_PoolExit")) {
      return;
   }
   MXUser_AcquireExclLock(alignedPool.lock);
   if (alignedPool.numBusy > 0 &&
       !__atomic_exchange_n(&loggedBusy, true, __ATOMIC_RELAXED)) {
      Log_Info("%s: %d busy buffers!  Proceeding with trepidation.\n",
               "FileIOAligned_PoolExit", (int)alignedPool.numBusy);
   }
   for (unsigned i = 0; i < alignedPool.numAlloc; i++) {
      free(alignedPool.list[i]);
   }
   MXUserExclLock *lock = alignedPool.lock;
   MXUser_ReleaseExclLock(lock);
   MXUser_DestroyExclLock(lock);
   memset(&alignedPool, 0, sizeof alignedPool);
}

/*
 * Decides whether a vectored request goes through one bounce buffer and,
 * when it does, fills the one-entry replacement (and for a write copies
 * the caller's bytes into it).
 */
static bool
FileIOCoalesce(const IOVectorEntry *inVec, int inCount, size_t inTotalSize,
               bool isWrite, bool forceCoalesce, uint32_t flags,
               IOVectorEntry *outVec)
{
   uint8_t *cBuf;

   FileIOEnsureSettings();
   if (inCount == 1) {
      return false;
   }
   if (!forceCoalesce &&
       (!filePosixOptions.enabled ||
        inCount <= filePosixOptions.countThreshold ||
        inTotalSize / inCount >= (size_t)filePosixOptions.sizeThreshold)) {
      return false;
   }

   if (filePosixOptions.aligned || (flags & FILEIO_OPEN_UNBUFFERED)) {
      cBuf = (uint8_t *)FileIOAligned_PoolMalloc(inTotalSize);
      if (cBuf == NULL) {
         cBuf = (uint8_t *)Aligned_Malloc(ALIGNED_POOL_ALIGN, inTotalSize);
      }
   } else {
      cBuf = (uint8_t *)Util_SafeMalloc(inTotalSize);
      if (cBuf == NULL) {
         return false;
      }
   }
   if (isWrite) {
      IOV_WriteIovToBuf(inVec, inCount, cBuf, inTotalSize);
   }
   outVec->base = cBuf;
   outVec->len = inTotalSize;
   return true;
}

static void
FileIODecoalesce(IOVectorEntry *coVec, const IOVectorEntry *origVec,
                 int origVecCount, size_t actualSize, bool isWrite,
                 uint32_t flags)
{
   if (!isWrite) {
      IOV_WriteBufToIov((const uint8_t *)coVec->base, actualSize,
                        (IOVectorEntry *)origVec, origVecCount);
   }
   if (filePosixOptions.aligned || (flags & FILEIO_OPEN_UNBUFFERED)) {
      if (!FileIOAligned_PoolFree(coVec->base)) {
         free(coVec->base);
      }
   } else {
      free(coVec->base);
   }
}

/*
 * Moves requested bytes through read or write, resuming after signals and
 * short transfers. A read that meets end of file stops with eof.
 */
static FileIOResult
FileIOReadWrite(FileIODescriptor *fd, const uint8_t *buf, size_t requested,
                size_t *actual, bool isWrite)
{
   size_t initial = requested;
   FileIOResult ret = FILEIO_SUCCESS;

   VERIFY(requested <= INT_MAX);
   while (requested > 0) {
      /* For reads buf is the caller's writable buffer. */
      ssize_t res = isWrite ? write(fd->fd, buf, requested)
                            : read(fd->fd, const_cast<uint8_t *>(buf),
                                   requested);
      if (res == -1) {
         if (errno == EINTR) {
            continue;
         }
         ret = FileIOErrno2Result(errno);
         break;
      }
      if (res == 0 && !isWrite) {
         ret = FILEIO_READ_ERROR_EOF;
         break;
      }
      buf += res;
      requested -= res;
   }
   if (actual != NULL) {
      *actual = initial - requested;
   }
   return ret;
}

FileIOResult
FileIO_Read(FileIODescriptor *fd, void *bufIn, size_t requested,
            size_t *actual)
{
   return FileIOReadWrite(fd, (const uint8_t *)bufIn, requested, actual,
                          false);
}

FileIOResult
FileIO_Write(FileIODescriptor *fd, const void *bufIn, size_t requested,
             size_t *actual)
{
   return FileIOReadWrite(fd, (const uint8_t *)bufIn, requested, actual,
                          true);
}

int64_t
FileIO_Seek(const FileIODescriptor *fd, int64_t distance,
            FileIOSeekOrigin origin)
{
   static const int whence[] = { SEEK_SET, SEEK_CUR, SEEK_END };

   if ((unsigned)origin > FILEIO_SEEK_END) {
      errno = EINVAL;
      return -1;
   }
   return lseek(fd->fd, distance, whence[origin]);
}

bool
FileIO_Truncate(FileIODescriptor *fd, uint64_t newSize)
{
   return ftruncate(fd->fd, newSize) == 0;
}

FileIOResult
FileIO_Sync(const FileIODescriptor *fd)
{
   return fsync(fd->fd) == -1 ? FILEIO_ERROR : FILEIO_SUCCESS;
}

int64_t
FileIO_GetSize(const FileIODescriptor *fd)
{
   struct stat st;

   return fstat(fd->fd, &st) == -1 ? -1 : (int64_t)st.st_size;
}

FileIOResult
FileIO_GetAllocSize(const FileIODescriptor *fd, uint64_t *logicalBytes,
                    uint64_t *allocedBytes)
{
   struct stat st;

   if (fstat(fd->fd, &st) == -1) {
      return FileIOErrno2Result(errno);
   }
   if (logicalBytes != NULL) {
      *logicalBytes = st.st_size;
   }
   if (allocedBytes != NULL) {
      *allocedBytes = (uint64_t)st.st_blocks * 512;
   }
   return FILEIO_SUCCESS;
}

bool
FileIO_SetAllocSize(const FileIODescriptor *fd, uint64_t size)
{
   uint64_t curSize;
   uint64_t allocSize;

   if (FileIO_GetAllocSize(fd, &curSize, &allocSize) != FILEIO_SUCCESS) {
      return false;
   }
   if (size < allocSize) {
      errno = EINVAL;
      return false;
   }
   if (size == allocSize) {
      return true;
   }
   return fallocate(fd->fd, FALLOC_FL_KEEP_SIZE, allocSize,
                    size - allocSize) == 0;
}

int64_t
FileIO_GetModTime(const FileIODescriptor *fd)
{
   struct stat st;

   return fstat(fd->fd, &st) == -1 ? -1 : (int64_t)st.st_mtime;
}

uint32_t
FileIO_GetFlags(const FileIODescriptor *fd)
{
   return fd->flags;
}

FILE *
FileIO_DescriptorToStream(FileIODescriptor *fdesc)
{
   const char *mode;
   uint32_t rw = fdesc->flags & (FILEIO_OPEN_ACCESS_READ |
                                 FILEIO_OPEN_ACCESS_WRITE);
   int dupFd = dup(fdesc->fd);
   FILE *stream;

   if (dupFd == -1) {
      return NULL;
   }
   if (rw == (FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE)) {
      mode = "r+";
   } else if (rw == FILEIO_OPEN_ACCESS_WRITE) {
      mode = "w";
   } else {
      mode = "r";
   }
   stream = fdopen(dupFd, mode);
   if (stream == NULL) {
      FileErrnoSaver keep;
      close(dupFd);
   }
   return stream;
}

FileIODescriptor
FileIO_AdoptFd(int fd, int flags)
{
   FileIODescriptor desc;

   FileIO_Invalidate(&desc);
   desc.fd = fd;
   switch (flags & O_ACCMODE) {
   case O_WRONLY:
      desc.flags |= FILEIO_OPEN_ACCESS_WRITE;
      break;
   case O_RDWR:
      desc.flags |= FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE;
      break;
   default:
      desc.flags |= FILEIO_OPEN_ACCESS_READ;
      break;
   }
   if (flags & 0x1000) {   /* O_DSYNC */
      desc.flags |= FILEIO_OPEN_SYNC;
   }
   if (flags & O_APPEND) {
      desc.flags |= FILEIO_OPEN_APPEND;
   }
   if (flags & O_CLOEXEC) {
      desc.flags |= FILEIO_OPEN_CLOSE_ON_EXEC;
   }
   return desc;
}

FileIOResult
FileIO_Access(const char *pathName, int accessMode)
{
   int mode = 0;

   if (pathName == NULL) {
      errno = EFAULT;
      return FILEIO_ERROR;
   }
   if (accessMode & FILEIO_ACCESS_READ) {
      mode |= R_OK;
   }
   if (accessMode & FILEIO_ACCESS_WRITE) {
      mode |= W_OK;
   }
   if (accessMode & FILEIO_ACCESS_EXEC) {
      mode |= X_OK;
   }
   if (accessMode & FILEIO_ACCESS_EXISTS) {
      mode |= F_OK;
   }
   return Posix_Access(pathName, mode) == -1 ? FILEIO_ERROR : FILEIO_SUCCESS;
}

int
FileIO_PrivilegedPosixOpen(const char *pathName, int flags)
{
   int fd;

   if (pathName == NULL) {
      errno = EFAULT;
      return -1;
   }
   if (geteuid() != 0) {
      uid_t uid = Id_BeginSuperUser();
      fd = Posix_Open(pathName, flags, 0);
      int err = errno;
      Id_EndSuperUser(uid);
      errno = err;
   } else {
      fd = Posix_Open(pathName, flags, 0);
   }
   return fd;
}

/*
 * A version newer than the given one, compared as a version: major first,
 * then minor, then patch (3.0.0 is newer than 2.6.22).
 */
bool
FileIOVersionAbove(const int have[3], int major, int minor, int patch)
{
   const int want[3] = { major, minor, patch };

   for (unsigned i = 0; i < 3; i++) {
      if (have[i] != want[i]) {
         return have[i] > want[i];
      }
   }
   return false;
}

static bool
FileIOKernelAbove(int major, int minor, int patch)
{
   const int have[3] = { Hostinfo_OSVersion(0), Hostinfo_OSVersion(1),
                         Hostinfo_OSVersion(2) };

   return FileIOVersionAbove(have, major, minor, patch);
}

bool
FileIO_SupportsPrealloc(const char *pathName, bool fsCheck)
{
   if (!FileIOKernelAbove(2, 6, 22)) {
      return false;
   }
   if (!fsCheck) {
      return true;
   }
   if (pathName == NULL) {
      return false;
   }
   char *full = File_FullPath(pathName);
   struct statfs sfs;
   bool ok = full != NULL && Posix_Statfs(full, &sfs) == 0 &&
             sfs.f_type == 0xEF53;
   free(full);
   return ok;
}

/*
 * How many entries from nDone on one vectored call may take: the rest
 * of the vector, cut to the system's iovec limit.
 */
static int
FileIOVecBatch(int numVec, int nDone)
{
   int count = numVec - nDone;
   if (count > filePosixOptions.maxIOVec) {
      count = (int)filePosixOptions.maxIOVec;
   }
   return count;
}

/*
 * Accounts for one vectored call that moved res bytes and steps *nDone
 * past the entries it filled. True when the transfer is over, with its
 * result in *ret: everything moved, or a short transfer (eof for reads,
 * noSpc for writes).
 */
static bool
FileIOVecAdvance(const IOVectorEntry *v, int numVec, size_t totalSize,
                 size_t res, bool isWrite, size_t *bytesDone, int *nDone,
                 FileIOResult *ret)
{
   *bytesDone += res;
   if (*bytesDone == totalSize) {
      *ret = FILEIO_SUCCESS;
      return true;
   }
   if (res == 0) {
      *ret = isWrite ? FILEIO_WRITE_ERROR_NOSPC : FILEIO_READ_ERROR_EOF;
      return true;
   }
   size_t left = res;
   while (*nDone < numVec && left >= v[*nDone].len) {
      left -= v[*nDone].len;
      (*nDone)++;
   }
   if (left > 0) {
      *ret = isWrite ? FILEIO_WRITE_ERROR_NOSPC : FILEIO_READ_ERROR_EOF;
      return true;
   }
   if (*nDone >= numVec) {
      *ret = FILEIO_ERROR;
      return true;
   }
   return false;
}

/*
 * Sequential vectored transfer. Short transfers that end inside an entry
 * are eof for reads and noSpc for writes.
 */
static FileIOResult
FileIOReadWritev(FileIODescriptor *fd, const IOVectorEntry *entries,
                 int numEntries, size_t totalSize, size_t *actual,
                 bool isWrite)
{
   size_t bytesDone = 0;
   FileIOResult ret = FILEIO_ERROR;
   IOVectorEntry coV;
   const IOVectorEntry *vPtr = entries;
   int numVec = numEntries;
   bool didCoalesce;

   VERIFY(totalSize <= INT_MAX);
   if (numEntries <= 0) {
      if (actual != NULL) {
         *actual = 0;
      }
      return FILEIO_ERROR;
   }

   didCoalesce = FileIOCoalesce(entries, numEntries, totalSize, isWrite,
                                false, fd->flags, &coV);
   if (didCoalesce) {
      vPtr = &coV;
      numVec = 1;
   }

   int nDone = 0;            /* complete entries */
   for (;;) {
      const struct iovec *iov = (const struct iovec *)(vPtr + nDone);
      int tempVec = FileIOVecBatch(numVec, nDone);
      ssize_t res = isWrite ? writev(fd->fd, iov, tempVec)
                            : readv(fd->fd, iov, tempVec);
      if (res == -1) {
         if (errno == EINTR && nDone < numVec) {
            continue;
         }
         ret = errno == EINTR ? FILEIO_ERROR : FileIOErrno2Result(errno);
         break;
      }
      if (FileIOVecAdvance(vPtr, numVec, totalSize, res, isWrite, &bytesDone,
                           &nDone, &ret)) {
         break;
      }
   }

   if (didCoalesce) {
      FileIODecoalesce(&coV, entries, numEntries, bytesDone, isWrite,
                       fd->flags);
   }
   if (actual != NULL) {
      *actual = bytesDone;
   }
   return ret;
}

FileIOResult
FileIO_Readv(FileIODescriptor *fd, const IOVectorEntry *v, int numEntries,
             size_t totalSize, size_t *actual)
{
   return FileIOReadWritev(fd, v, numEntries, totalSize, actual, false);
}

FileIOResult
FileIO_Writev(FileIODescriptor *fd, const IOVectorEntry *v, int numEntries,
              size_t totalSize, size_t *actual)
{
   return FileIOReadWritev(fd, v, numEntries, totalSize, actual, true);
}

/* Positional fallback: one bounce buffer, pread/pwrite loops. */
static FileIOResult
FileIOPrwvCoalesced(FileIODescriptor *fd, const IOVectorEntry *entries,
                    int numEntries, uint64_t offset, size_t totalSize,
                    size_t *actual, bool isWrite)
{
   static bool loggedShort;
   IOVectorEntry coV;
   const IOVectorEntry *vPtr = entries;
   int count = numEntries;
   size_t sum = 0;
   FileIOResult ret = FILEIO_SUCCESS;
   bool didCoalesce = FileIOCoalesce(entries, numEntries, totalSize, isWrite,
                                     true, fd->flags, &coV);

   if (didCoalesce) {
      vPtr = &coV;
      count = 1;
   }
   for (int i = 0; i < count && ret == FILEIO_SUCCESS; i++) {
      uint8_t *buf = (uint8_t *)vPtr[i].base;
      size_t left = vPtr[i].len;
      while (left > 0) {
         ssize_t res = isWrite ? pwrite(fd->fd, buf, left, offset)
                               : pread(fd->fd, buf, left, offset);
         if (res == -1) {
            if (errno == EINTR) {
               continue;
            }
            ret = FileIOErrno2Result(errno);
            break;
         }
         if (res == 0) {
            ret = isWrite ? FILEIO_WRITE_ERROR_NOSPC : FILEIO_READ_ERROR_EOF;
            break;
         }
         if (isWrite && (size_t)res < left &&
             !__atomic_exchange_n(&loggedShort, true, __ATOMIC_RELAXED)) {
            Log_Warning("FILE: %s wrote %zu out of %zu bytes.\n",
                        "FileIOPwritevCoalesced", (size_t)res, left);
         }
         buf += res;
         left -= res;
         offset += res;
         sum += res;
      }
   }
   if (didCoalesce) {
      FileIODecoalesce(&coV, entries, numEntries, sum, isWrite, fd->flags);
   }
   *actual = sum;
   return ret;
}

static FileIOResult
FileIOPrwv(FileIODescriptor *fd, const IOVectorEntry *entries,
           int numEntries, uint64_t offset, size_t totalSize,
           size_t *actual, bool isWrite)
{
   size_t bytesDone = 0;
   size_t fallbackBytes = 0;
   FileIOResult ret = FILEIO_ERROR;
   int nDone = 0;

   FileIOEnsureSettings();
   VERIFY(totalSize <= INT_MAX);
   if (numEntries < 1) {
      if (actual != NULL) {
         *actual = 0;
      }
      return FILEIO_ERROR;
   }

   for (;;) {
      const struct iovec *iov = (const struct iovec *)(entries + nDone);
      int tempVec = FileIOVecBatch(numEntries, nDone);
      ssize_t res = isWrite ? pwritev(fd->fd, iov, tempVec, offset)
                            : preadv(fd->fd, iov, tempVec, offset);
      if (res == -1) {
         if (errno == EINTR && nDone < numEntries) {
            continue;
         }
         if (errno == EINVAL || errno == ENOSYS || errno == ENOMEM) {
            /* Hand the rest to the bounce-buffer path. */
            IOVectorEntry *rest = (IOVectorEntry *)Util_SafeMalloc(
               (numEntries - nDone) * sizeof *rest);
            memcpy(rest, entries + nDone, (numEntries - nDone) * sizeof *rest);
            ret = FileIOPrwvCoalesced(fd, rest, numEntries - nDone, offset,
                                      totalSize - bytesDone, &fallbackBytes,
                                      isWrite);
            free(rest);
            break;
         }
         ret = errno == EINTR ? FILEIO_ERROR : FileIOErrno2Result(errno);
         break;
      }
      offset += res;
      if (FileIOVecAdvance(entries, numEntries, totalSize, res, isWrite,
                           &bytesDone, &nDone, &ret)) {
         break;
      }
   }
   if (actual != NULL) {
      *actual = bytesDone + fallbackBytes;
   }
   return ret;
}

FileIOResult
FileIO_Preadv(FileIODescriptor *fd, const IOVectorEntry *entries,
              int numEntries, uint64_t offset, size_t totalSize,
              size_t *actual)
{
   return FileIOPrwv(fd, entries, numEntries, offset, totalSize, actual,
                     false);
}

FileIOResult
FileIO_Pwritev(FileIODescriptor *fd, const IOVectorEntry *entries,
               int numEntries, uint64_t offset, size_t totalSize,
               size_t *actual)
{
   return FileIOPrwv(fd, entries, numEntries, offset, totalSize, actual,
                     true);
}

FileIOResult
FileIO_Pread(FileIODescriptor *fd, void *buf, size_t len, uint64_t offset)
{
   IOVectorEntry v = { buf, len };
   size_t actual;

   return FileIO_Preadv(fd, &v, 1, offset, len, &actual);
}

FileIOResult
FileIO_Pwrite(FileIODescriptor *fd, const void *buf, size_t len,
              uint64_t offset)
{
   IOVectorEntry v = { (void *)buf, len };
   size_t actual;

   return FileIO_Pwritev(fd, &v, 1, offset, len, &actual);
}

bool
FileIOSeekTest(FileIODescriptor *fd, int64_t offset)
{
   off_t cur = lseek(fd->fd, 0, SEEK_CUR);

   if (cur == -1) {
      return false;
   }
   off_t res = lseek(fd->fd, offset, SEEK_SET);
   VERIFY_AT(2310, lseek(fd->fd, cur, SEEK_SET) == cur);
   return res == offset;
}
