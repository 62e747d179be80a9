/*
 * fileIO.cpp --
 *
 *    FileIO descriptors: opening with access flags and open actions, the
 *    optional inter-process lock taken at open, result codes and their
 *    messages, and atomic replacement of a file through "<path>~".
 *    Descriptors are owned by one caller at a time; nothing here is shared.
 */

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fileInt.h"
#include "id.h"
#include "log.h"
#include "posix.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

static const char *const fileIOMessages[] = {
   "@&!*@*@(msg.fileio.success)Success",
   "@&!*@*@(msg.fileio.cancel)The operation was cancelled by the user",
   "@&!*@*@(msg.fileio.generic)Error",
   "@&!*@*@(msg.fileio.exists)The file already exists",
   "@&!*@*@(msg.fileio.lock)Failed to lock the file",
   "@&!*@*@(msg.fileio.eof)Tried to read beyond the end of the file",
   "@&!*@*@(msg.fileio.notfound)Could not find the file",
   "@&!*@*@(msg.fileio.noPerm)Insufficient permission to access the file",
   "@&!*@*@(msg.fileio.namelong)The file name is too long",
   "@&!*@*@(msg.fileio.fBig)The file is too large",
   "@&!*@*@(msg.fileio.noSpc)There is no space left on the device",
   "@&!*@*@(msg.fileio.dQuot)There is no space left on the device",
};

/* open(2) flags of each FileIOOpenAction. */
static const int fileIOOpenActions[] = {
   0,
   O_TRUNC,
   O_CREAT,
   O_CREAT | O_EXCL,
   O_CREAT | O_TRUNC,
};

void
FileIO_Invalidate(FileIODescriptor *fd)
{
   fd->fd = -1;
   fd->flags = 0;
   fd->name = NULL;
   fd->lockToken = NULL;
}

bool
FileIO_IsValid(const FileIODescriptor *fd)
{
   return fd->fd != -1;
}

const char *
FileIO_Filename(const FileIODescriptor *fd)
{
   return fd->name;
}

FileIOResult
FileIOErrno2Result(int error)
{
   switch (error) {
   case ENOENT:       return FILEIO_FILE_NOT_FOUND;
   case EACCES:       return FILEIO_NO_PERMISSION;
   case EEXIST:       return FILEIO_OPEN_ERROR_EXIST;
   case EFBIG:        return FILEIO_WRITE_ERROR_FBIG;
   case ENOSPC:       return FILEIO_WRITE_ERROR_NOSPC;
   case ENAMETOOLONG: return FILEIO_FILE_NAME_TOO_LONG;
   case EDQUOT:       return FILEIO_WRITE_ERROR_DQUOT;
   default:           return FILEIO_ERROR;
   }
}

const char *
FileIO_MsgError(FileIOResult status)
{
   if ((int)status >= 0 && (int)status < FILEIO_ERROR_LAST) {
      return fileIOMessages[status];
   }
   if (status == FILEIO_ERROR_LAST) {
      /* No operation returns it; reaching here is a caller's bug. */
      NOT_IMPLEMENTED_AT(150);
   }
   Log_Warning("%s: bad code %d\n", "FileIO_MsgError", (int)status);
   return "@&!*@*@(msg.fileio.unknown)Unknown error";
}

const char *
FileIO_ErrorText(FileIOResult status)
{
   const char *text = FileIO_MsgError(status);

   if (strncmp(text, FILE_MSG_MAGIC "(", 8) == 0) {
      const char *close = strchr(text, ')');
      if (close != NULL) {
         return close + 1;
      }
   }
   return text;
}

/* lockMandatory becomes lockUnsupported, lock becomes lockAdvisory. */
static uint32_t
FileIOResolveLockBits(uint32_t access)
{
   if (access & FILEIO_OPEN_LOCK_MANDATORY) {
      access &= ~FILEIO_OPEN_LOCK_MANDATORY;
      access |= FILEIO_OPEN_LOCK_UNSUPPORTED;
   }
   if (access & FILEIO_OPEN_LOCKED) {
      access &= ~FILEIO_OPEN_LOCKED;
      access |= FILEIO_OPEN_LOCK_ADVISORY;
   }
   return access;
}

FileIOResult
FileIO_Lock(FileIODescriptor *fd, uint32_t access)
{
   access = FileIOResolveLockBits(access);

   if (access & FILEIO_OPEN_LOCK_UNSUPPORTED) {
      return FILEIO_LOCK_FAILED;   /* mandatory locks cannot be honoured */
   }
   if ((access & FILEIO_OPEN_LOCK_ADVISORY) == 0) {
      return FILEIO_SUCCESS;
   }

   int err = 0;
   fd->lockToken = FileLock_Lock(fd->name,
                                 (access & FILEIO_OPEN_ACCESS_WRITE) == 0,
                                 3500, &err, NULL);
   if (fd->lockToken != NULL) {
      return FILEIO_SUCCESS;
   }

   Log_Warning("FILE: %s on '%s' failed: %s\n", "FileIO_Lock", fd->name,
               err == 0 ? "Lock timed out" : FileErrText(err));
   errno = err;
   switch (err) {
   case 0:
   case EROFS:        return FILEIO_LOCK_FAILED;
   case ENOENT:       return FILEIO_FILE_NOT_FOUND;
   case EACCES:       return FILEIO_NO_PERMISSION;
   case ENAMETOOLONG: return FILEIO_FILE_NAME_TOO_LONG;
   default:           return FILEIO_ERROR;
   }
}

FileIOResult
FileIO_Unlock(FileIODescriptor *fd)
{
   FileIOResult ret = FILEIO_SUCCESS;

   if (fd->lockToken != NULL) {
      int err = 0;
      if (!FileLock_Unlock(fd->lockToken, &err, NULL)) {
         Log_Warning("FILE: %s on '%s' failed: %s\n", "FileIO_Unlock",
                     fd->name, FileErrText(err));
         ret = FILEIO_ERROR;
      }
      fd->lockToken = NULL;
   }
   return ret;
}

/* Failed open: release the lock and the name, keep errno. */
static void
FileIOCleanupFailedOpen(FileIODescriptor *fd)
{
   FileErrnoSaver keep;

   FileIO_Unlock(fd);
   free(fd->name);
   FileIO_Invalidate(fd);
}

FileIOResult
FileIO_Create(FileIODescriptor *file, const char *pathName, uint32_t access,
              FileIOOpenAction action, int mode)
{
   FileIO_Invalidate(file);
   if (pathName == NULL) {
      errno = EFAULT;
      return FILEIO_ERROR;
   }

   access = FileIOResolveLockBits(access);
   file->name = Util_SafeStrdup(pathName);

   if (access & FILEIO_OPEN_LOCK_ADVISORY) {
      FileIOResult ret = FileIO_Lock(file, access);
      if (ret != FILEIO_SUCCESS) {
         FileIOCleanupFailedOpen(file);
         return ret;
      }
   }

   int flags;
   if ((access & (FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE)) ==
       (FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE)) {
      flags = O_RDWR;
   } else if (access & FILEIO_OPEN_ACCESS_WRITE) {
      flags = O_WRONLY;
   } else {
      flags = O_RDONLY;
   }
   if ((access & (FILEIO_OPEN_EXCLUSIVE_READ | FILEIO_OPEN_EXCLUSIVE_WRITE)) ==
       (FILEIO_OPEN_EXCLUSIVE_READ | FILEIO_OPEN_EXCLUSIVE_WRITE)) {
      flags |= O_EXCL;
   }
   if (access & FILEIO_OPEN_UNBUFFERED) {
      flags |= O_DIRECT;
   }
   if (access & FILEIO_OPEN_NONBLOCK) {
      flags |= O_NONBLOCK;
   }
   if (access & FILEIO_OPEN_APPEND) {
      flags |= O_APPEND;
   }
   if (access & FILEIO_OPEN_ACCESS_NOFOLLOW) {
      flags |= O_NOFOLLOW;
   }
   if (access & FILEIO_OPEN_SYNC) {
      flags |= 0x1000;   /* O_DSYNC */
   }
   if (access & FILEIO_OPEN_CLOSE_ON_EXEC) {
      flags |= O_CLOEXEC;
   }
   if ((unsigned)action < sizeof fileIOOpenActions / sizeof fileIOOpenActions[0]) {
      flags |= fileIOOpenActions[action];
   }
   file->flags = access;

   int fd;
   if (access & FILEIO_OPEN_PRIVILEGED) {
      uid_t uid = Id_BeginSuperUser();
      fd = Posix_Open(pathName, flags, mode);
      int err = errno;
      Id_EndSuperUser(uid);
      errno = err;
   } else {
      fd = Posix_Open(pathName, flags, mode);
   }

   if (fd == -1) {
      int err = errno;
      FileIOResult ret = FileIOErrno2Result(err);
      if (ret == FILEIO_ERROR) {
         Log_Info("FILE:open error on %s: %s\n", pathName, FileErrText(err));
      }
      FileIOCleanupFailedOpen(file);
      errno = err;
      return ret;
   }

   if (access & FILEIO_OPEN_DELETE_ASAP) {
      if (Posix_Unlink(pathName) == -1) {
         int err = errno;
         FileIOResult ret = FileIOErrno2Result(err);
         if (ret == FILEIO_ERROR) {
            Log_Info("FILE:unlink error on %s: %s\n", pathName,
                     FileErrText(err));
         }
         close(fd);
         FileIOCleanupFailedOpen(file);
         errno = err;
         return ret;
      }
   }

   file->fd = fd;
   return FILEIO_SUCCESS;
}

FileIOResult
FileIO_Open(FileIODescriptor *file, const char *pathName, uint32_t access,
            FileIOOpenAction action)
{
   return FileIO_Create(file, pathName, access, action, 0600);
}

FileIOResult
FileIO_CreateWithRetry(FileIODescriptor *file, const char *pathName,
                       uint32_t access, FileIOOpenAction action, int mode)
{
   FileIOResult ret = FileIO_Create(file, pathName, access, action, mode);

   /* The file appeared between our check and the create: open it instead. */
   for (int retries = 0; ret == FILEIO_OPEN_ERROR_EXIST && retries < 3;
        retries++) {
      action = FILEIO_OPEN_CREATE;
      ret = FileIO_Create(file, pathName, access, action, mode);
   }
   return ret;
}

FileIOResult
FileIO_Close(FileIODescriptor *file)
{
   int err = 0;
   bool failed = close(file->fd) == -1;

   if (failed) {
      err = errno;
   }
   FileIO_Unlock(file);
   free(file->name);
   FileIO_Invalidate(file);
   if (failed) {
      errno = err;
      return FILEIO_ERROR;
   }
   return FILEIO_SUCCESS;
}

FileIOResult
FileIO_CloseAndUnlink(FileIODescriptor *file)
{
   char *path = file->name == NULL ? NULL : Util_SafeStrdup(file->name);
   FileIOResult ret = FileIO_Close(file);

   if (path != NULL) {
      /*
       * This cleans up temporary files: a link planted under the name is
       * removed itself, never followed to whatever it points at.
       */
      int err = File_UnlinkNoFollow(path);
      if (err == ENOENT) {
         errno = 0;
      } else if (err != 0 && ret == FILEIO_SUCCESS) {
         ret = FILEIO_ERROR;
      }
      free(path);
   }
   return ret;
}

char *
FileIO_AtomicTempPath(const char *path)
{
   char *full = File_FullPath(path);
   char *temp;

   if (full == NULL) {
      return NULL;
   }
   temp = Str_SafeAsprintf(NULL, "%s~", full);
   free(full);
   return temp;
}

FileIOResult
FileIO_AtomicTempFile(FileIODescriptor *fileFD, FileIODescriptor *tempFD)
{
   struct stat st;
   FileIOResult ret;
   char *tempPath = FileIO_AtomicTempPath(fileFD->name);

   if (tempPath == NULL) {
      Log_Info("%s: File_FullPath of '%s' failed.\n", "FileIO_AtomicTempPath",
               fileFD->name);
      return FILEIO_ERROR;
   }
   if (fstat(fileFD->fd, &st) == -1) {
      Log_Info("%s: Failed to fstat '%s', errno: %d.\n",
               "FileIO_AtomicTempFile", fileFD->name, errno);
      free(tempPath);
      return FILEIO_ERROR;
   }
   if (Posix_Unlink(tempPath) == -1 && errno != ENOENT) {
      Log_Info("%s: Failed to unlink temporary file, errno: %d\n",
               "FileIO_AtomicTempFile", errno);
   }

   ret = FileIO_Create(tempFD, tempPath,
                       FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                       FILEIO_OPEN_CREATE_SAFE, st.st_mode);
   if (ret != FILEIO_SUCCESS) {
      Log_Info("%s: Failed to create temporary file, %s (%d). errno: %d\n",
               "FileIO_AtomicTempFile", FileIO_ErrorText(ret), ret, errno);
      free(tempPath);
      return ret;
   }

   /* The umask narrowed the mode given to open; set it exactly. */
   if (fchmod(tempFD->fd, st.st_mode) == -1) {
      Log_Info("%s: Failed to chmod temporary file, errno: %d\n",
               "FileIO_AtomicTempFile", errno);
      ret = FILEIO_ERROR;
   } else if (fchown(tempFD->fd, st.st_uid, st.st_gid) == -1) {
      Log_Info("%s: Failed to chown temporary file, errno: %d\n",
               "FileIO_AtomicTempFile", errno);
      ret = FILEIO_ERROR;
   }

   if (ret != FILEIO_SUCCESS) {
      FileErrnoSaver keep;
      FileIO_Close(tempFD);
      if (Posix_Unlink(tempPath) == -1) {
         Log_Info("%s: Failed to clean up temporary file, errno: %d\n",
                  "FileIO_AtomicTempFile", errno);
      }
   }
   free(tempPath);
   return ret;
}

int
FileIO_AtomicUpdateEx(FileIODescriptor *newFD, FileIODescriptor *currFD,
                      bool renameDirOk)
{
   (void)renameDirOk;   /* rename(2) needs no directory fallback here */

   if (Posix_Rename(newFD->name, currFD->name) == -1) {
      int err = errno;
      Log_Info("%s: rename of '%s' to '%s' failed %d.\n",
               "FileIO_AtomicUpdateEx", newFD->name, currFD->name, err);
      errno = err;
      return 0;
   }

   int32_t fd = currFD->fd;
   currFD->fd = newFD->fd;
   newFD->fd = fd;
   FileIO_Close(newFD);
   errno = 0;
   return 1;
}

bool
FileIO_AtomicUpdate(FileIODescriptor *newFD, FileIODescriptor *currFD)
{
   return FileIO_AtomicUpdateEx(newFD, currFD, true) == 1;
}
