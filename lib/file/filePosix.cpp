/*
 * filePosix.cpp --
 *
 *    File metadata and free space: attributes and times, permissions,
 *    sizes of files and trees, free space and capacity, the block device
 *    behind a path, the largest file size a file system allows, directory
 *    listings and the create-files-here check. No shared state: every
 *    call works on its own handle or buffers.
 */

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <mntent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <unistd.h>

#include "fileInt.h"
#include "hashTable.h"
#include "log.h"
#include "posix.h"
#include "str.h"
#include "timeutil.h"
#include "unicode.h"
#include "util.h"

// Upper bound on the sizes this code reports or accepts: File_GetMaxFileSize clamps its answer to
// it and File_SupportsFileSize refuses anything larger without probing.
#define FILE_MAX_PROBE_SIZE 0x400000000000ull   /* 64 TiB */
#define FILE_BLOCKDEV_BUFSIZE 4096
#define FILE_MAX_BIND_MOUNTS 10

// State of one directory walk, made by File_WalkDirectoryStart and released by
// File_WalkDirectoryEnd. The table serves two purposes: it suppresses repeated names during the
// walk, and File_ListDirectory reads its keys afterwards as the result.
struct WalkDirContextImpl {
   char *dirName;
   DIR *dir;
   HashTable *hash;   /* names handed out; values own the strings */
};

// The S_IS* tests compare the whole file type field, so at most one can match and their order
// doesn't matter. Types without a test, such as sockets and FIFOs, come out as
// FILE_TYPE_UNCERTAIN.
static uint32_t
FileTypeOfMode(mode_t mode)
{
   if (S_ISREG(mode)) {
      return FILE_TYPE_REGULAR;
   }
   if (S_ISDIR(mode)) {
      return FILE_TYPE_DIRECTORY;
   }
   if (S_ISBLK(mode)) {
      return FILE_TYPE_BLOCKDEVICE;
   }
   if (S_ISCHR(mode)) {
      return FILE_TYPE_CHARDEVICE;
   }
   if (S_ISLNK(mode)) {
      return FILE_TYPE_SYMLINK;
   }
   return FILE_TYPE_UNCERTAIN;
}

// Returns 0 or an errno value rather than -1, so callers compare against 0. A NULL path yields
// EFAULT without a system call, and a NULL attrs turns the call into a plain check that the path
// can be statted.
int
File_Stat(const char *pathName, FileAttributes *attrs)
{
   struct stat st;

   if (pathName == NULL) {
      errno = EFAULT;
      return EFAULT;
   }
   if (Posix_Stat(pathName, &st) == -1) {
      return errno;
   }
   if (attrs != NULL) {
      attrs->accessTime = st.st_atime;
      attrs->changeTime = st.st_ctime;
      attrs->modificationTime = st.st_mtime;
      attrs->size = st.st_size;
      attrs->type = FileTypeOfMode(st.st_mode);
      attrs->mode = st.st_mode;
      attrs->owner = st.st_uid;
      attrs->group = st.st_gid;
   }
   return 0;
}

// All four outputs are set to -1 before the stat, so they hold a defined value on failure. The
// creation time stays -1 even on success, because nothing here supplies one. The output pointers
// are written unconditionally and must not be NULL.
bool
File_GetTimes(const char *pathName, int64_t *createTime, int64_t *accessTime,
              int64_t *writeTime, int64_t *attrChangeTime)
{
   struct stat st;

   *createTime = -1;
   *accessTime = -1;
   *writeTime = -1;
   *attrChangeTime = -1;
   if (Posix_Lstat(pathName, &st) == -1) {
      Log_Info("FILE: %s: error stating file \"%s\": %s\n", "File_GetTimes",
               pathName, FileErrText(errno));
      return false;
   }
   *accessTime = TimeUtil_UnixTimeToNtTime(st.st_atim);
   *writeTime = TimeUtil_UnixTimeToNtTime(st.st_mtim);
   *attrChangeTime = TimeUtil_UnixTimeToNtTime(st.st_ctim);
   return true;
}

// Sets access and write time only; the creation and attribute change times are accepted but
// ignored. A time of zero or less means "leave this one as it is".
bool
File_SetTimes(const char *pathName, int64_t createTime, int64_t accessTime,
              int64_t writeTime, int64_t attrChangeTime)
{
   struct stat st;
   struct timeval times[2];

   (void)createTime;
   (void)attrChangeTime;
   // The converted bytes are thrown away at once: the conversion only tests that the name can be
   // expressed in the current encoding, so that this case gets its own log message.
   char *bytes = Unicode_GetAllocBytes(pathName, STRING_ENCODING_DEFAULT);
   if (bytes == NULL) {
      Log_Info("FILE: %s: failed to convert \"%s\" to current encoding\n",
               "File_SetTimes", pathName);
      return false;
   }
   free(bytes);
   if (Posix_Lstat(pathName, &st) == -1) {
      // Saved before logging, since the calls made while building the message may change errno.
      int err = errno;
      if (err != 0) {
         Log_Info("FILE: %s: error stating file \"%s\": %s\n",
                  "File_SetTimes", pathName, FileErrText(err));
         return false;
      }
   }
   // The utimes call writes both times together, so the current values, in whole seconds, are
   // loaded first and stand in for whichever one the caller didn't give.
   times[0].tv_sec = st.st_atime;
   times[0].tv_usec = 0;
   times[1].tv_sec = st.st_mtime;
   times[1].tv_usec = 0;
   if (accessTime > 0) {
      struct timespec ts;
      TimeUtil_NtTimeToUnixTime(&ts, accessTime);
      times[0].tv_sec = ts.tv_sec;
      // Nanoseconds to microseconds, rounding down: 1,500,999 ns becomes 1500 us.
      times[0].tv_usec = ts.tv_nsec / 1000;
   }
   if (writeTime > 0) {
      struct timespec ts;
      TimeUtil_NtTimeToUnixTime(&ts, writeTime);
      times[1].tv_sec = ts.tv_sec;
      times[1].tv_usec = ts.tv_nsec / 1000;
   }
   if (Posix_Utimes(pathName, times) == -1) {
      int err = errno;
      if (err != 0) {
         Log_Info("FILE: %s: utimes error on file \"%s\": %s\n",
                  "File_SetTimes", pathName, FileErrText(err));
         return false;
      }
   }
   return true;
}

bool
File_SetFilePermissions(const char *pathName, int mode)
{
   if (Posix_Chmod(pathName, mode) == -1) {
      Log_Info("FILE: %s: failed to change permissions on file \"%s\": %s\n",
               "File_SetFilePermissions", pathName, FileErrText(errno));
      return false;
   }
   return true;
}

// Gives the owner read, write and execute, and adds execute for group and others only where they
// can already read. For example, 0640 becomes 0750 and 0644 becomes 0755. Existing bits are never
// removed.
bool
File_MakeTraversable(const char *pathName)
{
   struct stat st;

   if (Posix_Stat(pathName, &st) == -1) {
      return false;
   }
   // Keeps the permission, set-id and sticky bits and drops the file type, so the value can be
   // compared with newMode and handed to chmod.
   mode_t mode = st.st_mode & 07777;
   mode_t newMode = mode | S_IRUSR | S_IWUSR | S_IXUSR;
   if (mode & S_IRGRP) {
      newMode |= S_IXGRP;
   }
   if (mode & S_IROTH) {
      newMode |= S_IXOTH;
   }
   // When nothing would change, chmod is skipped, so the call can succeed even for a caller who
   // isn't allowed to change the mode.
   return newMode == mode || Posix_Chmod(pathName, newMode) == 0;
}

int64_t
File_GetModTime(const char *pathName)
{
   struct stat st;

   return Posix_Stat(pathName, &st) == -1 ? -1 : (int64_t)st.st_mtime;
}

// Returns NULL when the time can't be read. Since -1 is the error marker, a file stamped one
// second before the epoch is treated as an error too.
char *
File_GetModTimeString(const char *pathName)
{
   int64_t t = File_GetModTime(pathName);

   return t == -1 ? NULL : TimeUtil_FormatCTime((time_t)t);
}

// Takes the size from an open handle, so the file must be openable for reading; File_GetSizeByPath
// gets by with a stat. Both report failure as -1.
int64_t
File_GetSize(const char *pathName)
{
   FileIODescriptor fd;
   int64_t size;

   if (pathName == NULL) {
      return -1;
   }
   FileIO_Invalidate(&fd);
   if (FileIO_Open(&fd, pathName, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN) !=
       FILEIO_SUCCESS) {
      return -1;
   }
   size = FileIO_GetSize(&fd);
   FileIO_Close(&fd);
   return size;
}

int64_t
File_GetSizeByPath(const char *pathName)
{
   struct stat st;

   if (pathName == NULL || Posix_Stat(pathName, &st) == -1) {
      return -1;
   }
   return st.st_size;
}

FileIOResult
File_GetAllocSize(const char *pathName, uint64_t *logicalBytes,
                  uint64_t *allocedBytes)
{
   struct stat st;

   if (Posix_Stat(pathName, &st) == -1) {
      return FileIOErrno2Result(errno);
   }
   if (logicalBytes != NULL) {
      *logicalBytes = st.st_size;
   }
   // st_blocks counts 512-byte units whatever the file system's block size is. A sparse file of 1
   // MiB with 8 such units allocated reports 1048576 logical and 4096 allocated bytes.
   if (allocedBytes != NULL) {
      *allocedBytes = (uint64_t)st.st_blocks * 512;
   }
   return FILEIO_SUCCESS;
}

// For a directory, sums the sizes of everything below it by recursion; the directories' own sizes
// aren't counted. Returns -1 only if the path itself can't be listed or sized.
int64_t
File_GetSizeEx(const char *pathName)
{
   if (!File_IsDirectory(pathName)) {
      return File_GetSize(pathName);
   }
   char **names = NULL;
   int n = File_ListDirectory(pathName, &names);
   if (n == -1) {
      return -1;
   }
   int64_t total = 0;
   for (int i = 0; i < n; i++) {
      char *path = File_JoinPath(pathName, names[i]);
      int64_t size = File_GetSizeEx(path);
      // An entry that can't be sized is left out of the sum, so the total may be lower than the
      // real one without any sign to the caller.
      if (size != -1) {
         total += size;
      }
      free(path);
      free(names[i]);
   }
   free(names);
   return total;
}

// Returns a newly allocated parent path, or NULL for "/", which is what ends the upward loops in
// the callers. "/a/b" and "/a/b/" both give "/a", and "/a" gives "/" because an empty directory
// part is replaced by the root.
char *
FilePosixGetParent(const char *path)
{
   if (strcmp(path, "/") == 0) {
      return NULL;
   }
   char *dir = NULL;
   char *base = NULL;
   File_SplitPath(path, &dir, &base);
   if (base[0] == '\0' && dir[0] != '\0') {
      /* Trailing "/": skip it by splitting once more. */
      char *again = dir;
      free(base);
      dir = NULL;
      File_SplitPath(again, &dir, NULL);
      free(again);
   } else {
      free(base);
   }
   if (dir[0] == '\0') {
      free(dir);
      return Util_SafeStrdup("/");
   }
   return dir;
}

static int
FilePosixGetStatfs(const char *pathName, bool doNotAscend, struct statfs *sfs)
{
   char *path = Util_SafeStrdup(pathName);
   int ret;

   // Climbs to the parent only while the error is ENOENT, so a path yet to be created is answered
   // by the file system of its nearest existing ancestor: if only /data exists, /data/new/x is
   // answered by /data. Any other error, or doNotAscend, ends the loop with -1.
   while ((ret = Posix_Statfs(path, sfs)) == -1 && errno == ENOENT &&
          !doNotAscend) {
      char *parent = FilePosixGetParent(path);
      if (parent == NULL) {
         errno = ENOENT;
         break;
      }
      free(path);
      path = parent;
   }
   free(path);
   return ret;
}

int64_t
File_GetFreeSpace(const char *pathName, bool doNotAscend)
{
   struct statfs sfs;
   char *full = File_FullPath(pathName);
   int64_t ret = -1;

   if (full == NULL) {
      return -1;
   }
   if (FilePosixGetStatfs(full, doNotAscend, &sfs) == 0) {
      // f_bavail counts the blocks open to unprivileged users, which leaves out any reserve kept
      // for root. The cast comes before the multiplication so that the product is computed in 64
      // bits.
      ret = (int64_t)sfs.f_bavail * sfs.f_bsize;
   } else {
      Log_Warning("%s: Couldn't statfs %s\n", "File_GetFreeSpace", full);
   }
   free(full);
   return ret;
}

int64_t
File_GetCapacity(const char *pathName)
{
   struct statfs sfs;
   char *full = File_FullPath(pathName);
   int64_t ret = -1;

   if (full == NULL) {
      return -1;
   }
   if (FilePosixGetStatfs(full, false, &sfs) == 0) {
      // Uses the total block count, so reserved and occupied blocks are included, unlike in
      // File_GetFreeSpace. This call also climbs to an existing ancestor in every case.
      ret = (int64_t)sfs.f_blocks * sfs.f_bsize;
   } else {
      Log_Warning("FILE: %s: Couldn't statfs\n", "File_GetCapacity");
   }
   free(full);
   return ret;
}

/* Finds the mount entry for exactly this directory in the mount table. */
static bool
FileFindMount(const char *dir, char *device, size_t deviceSize, bool *isBind)
{
   size_t bufSize = 16 * 1024;

   for (;;) {
      FILE *fp = Posix_Setmntent("/etc/mtab", "r");
      if (fp == NULL) {
         return false;
      }
      char *buf = (char *)Util_SafeMalloc(bufSize);
      struct mntent ent;
      bool retry = false;
      bool found = false;
      while (getmntent_r(fp, &ent, buf, bufSize) != NULL) {
         // getmntent_r cuts a line that doesn't fit its buffer. If the four strings plus 4 bytes
         // for their separators reach the buffer size, the entry may have been cut, so the table
         // is reopened and read from the start with 16 KiB more.
         if (ent.mnt_fsname == NULL || ent.mnt_dir == NULL ||
             ent.mnt_type == NULL || ent.mnt_opts == NULL ||
             strlen(ent.mnt_fsname) + strlen(ent.mnt_dir) +
                   strlen(ent.mnt_type) + strlen(ent.mnt_opts) + 4 >=
                bufSize) {
            retry = true;
            break;
         }
         if (strcmp(ent.mnt_dir, dir) == 0) {
            Str_Strcpy(device, ent.mnt_fsname, deviceSize);
            *isBind = strstr(ent.mnt_opts, "bind") != NULL;
            found = true;
            break;
         }
      }
      endmntent(fp);
      free(buf);
      if (!retry) {
         return found;
      }
      bufSize += 16 * 1024;
   }
}

// Finds the mount holding the path by walking up until a directory is listed in the mount table. A
// bind mount names another directory rather than a device, so the path is rewritten into that
// directory and the search starts over. The result is allocated for the caller, or NULL.
static char *
FilePosixGetBlockDevice(const char *path)
{
   char current[FILE_BLOCKDEV_BUFSIZE];
   char start[FILE_BLOCKDEV_BUFSIZE];
   char device[FILE_BLOCKDEV_BUFSIZE];
   unsigned binds = 0;

   char *ancestor = FilePosixNearestExistingAncestor(path);
   char *real = Posix_RealPath(ancestor);
   free(ancestor);
   // Also covers a path too long for the fixed buffers; free accepts the NULL case.
   if (real == NULL || strlen(real) >= sizeof current) {
      free(real);
      return NULL;
   }
   Str_Strcpy(current, real, sizeof current);
   free(real);

   for (;;) {
      bool isBind = false;
      // start keeps the full path of this round while current is shortened to the mount point; the
      // part below the mount is cut out of start later.
      Str_Strcpy(start, current, sizeof start);
      while (!FileFindMount(current, device, sizeof device, &isBind)) {
         char *parent = FilePosixGetParent(current);
         if (parent == NULL) {
            return NULL;
         }
         Str_Strcpy(current, parent, sizeof current);
         free(parent);
      }
      if (!isBind) {
         return Util_SafeStrdup(device);
      }
      // Bounds the search in case bind entries lead back to each other. Ten are followed; the
      // eleventh gives up.
      if (++binds > FILE_MAX_BIND_MOUNTS) {
         Log_Warning("FILE: %s: The --[r]bind mount count exceeds %u. "
                     "Giving up.\n", "FilePosixGetBlockDevice",
                     FILE_MAX_BIND_MOUNTS);
         return NULL;
      }
      // The part of the path below the mount point, with its leading slash. With /data bound on
      // /mnt/b, a start of /mnt/b/x gives "/x" and the next path /data/x. For a mount at "/",
      // start is used whole, as skipping one character would lose that slash.
      const char *rest = strcmp(current, "/") == 0 ? start
                                                   : start + strlen(current);
      char next[FILE_BLOCKDEV_BUFSIZE];
      if (rest[0] == '\0') {
         Str_Strcpy(next, device, sizeof next);
      } else if (strlen(device) < 2) {
         Str_Strcpy(next, rest, sizeof next);
      } else {
         if (strlen(device) + strlen(rest) >= sizeof next) {
            return NULL;
         }
         Str_Sprintf(next, sizeof next, "%s%s", device, rest);
      }
      Str_Strcpy(current, next, sizeof current);
   }
}

char *
File_GetBlockDevice(const char *pathName)
{
   return FilePosixGetBlockDevice(pathName);
}

// With getMax false, tests the one offset in *size and leaves it unchanged. With getMax true,
// overwrites *size with the largest offset found and returns true, even if that is 0.
static bool
FileProbeSeekableSize(FileIODescriptor *fd, uint64_t *size, bool getMax)
{
   if (!getMax) {
      return FileIOSeekTest(fd, (int64_t)*size);
   }
   uint64_t value = 0;
   // Builds the answer from the highest bit down, keeping a bit if the seek with it set succeeds.
   // With a limit of 5, the probe of 4 succeeds, 6 fails and 5 succeeds. It relies on every offset
   // below an accepted one being accepted as well. Bit 63 is left out because it would make the
   // signed offset negative.
   for (int bit = 62; bit >= 0; bit--) {
      uint64_t probe = value | (1ull << bit);
      if (FileIOSeekTest(fd, (int64_t)probe)) {
         value = probe;
      }
   }
   *size = value;
   return true;
}

static bool
FileGetMaxOrSupportsFileSize(const char *pathName, uint64_t *fileSize,
                             bool getMax)
{
   char *full = File_FullPath(pathName);
   bool ret;

   if (full == NULL) {
      Log_Info("FILE: %s: Error acquiring full path for path: %s.\n",
               "FileGetMaxOrSupportsFileSize", pathName);
      return false;
   }

   // An existing file is probed through a read-only handle. If it can't be opened, control falls
   // through to the temporary file in its directory.
   if (File_IsFile(full)) {
      FileIODescriptor fd;
      FileIO_Invalidate(&fd);
      if (FileIO_Open(&fd, full, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN) ==
          FILEIO_SUCCESS) {
         ret = FileProbeSeekableSize(&fd, fileSize, getMax);
         FileIO_Close(&fd);
         free(full);
         return ret;
      }
   }

   char *dir;
   if (File_IsDirectory(full)) {
      dir = Util_SafeStrdup(full);
   } else {
      File_SplitPath(full, &dir, NULL);
      // A file directly under the root splits into an empty directory part, which has to become
      // "/" before joining.
      if (dir[0] == '\0') {
         free(dir);
         dir = Util_SafeStrdup("/");
      }
   }
   char *tag = File_JoinPath(dir, ".vmBigFileTest");
   char *temp = NULL;
   int posixFd = File_MakeSafeTemp(tag, &temp);
   free(tag);
   if (posixFd == -1) {
      Log_Info("FILE: %s: Failed to create temporary file in dir: %s\n",
               "FilePosixCreateTestGetMaxOrSupportsFileSize", dir);
      free(dir);
      free(full);
      return false;
   }
   // From here on the descriptor is reached through fd, and FileIO_Close is the only close for it.
   // The temporary file is removed whether or not the probe succeeded.
   FileIODescriptor fd = FileIO_AdoptFd(posixFd, O_RDWR);
   ret = FileProbeSeekableSize(&fd, fileSize, getMax);
   FileIO_Close(&fd);
   File_UnlinkNoFollow(temp);
   free(temp);
   free(dir);
   free(full);
   return ret;
}

bool
File_GetMaxFileSize(const char *pathName, uint64_t *maxFileSize)
{
   if (maxFileSize == NULL) {
      Log_Info("FILE: %s: maxFileSize passed as NULL.\n",
               "File_GetMaxFileSize");
      return false;
   }
   bool ret = FileGetMaxOrSupportsFileSize(pathName, maxFileSize, true);
   if (ret && *maxFileSize > FILE_MAX_PROBE_SIZE) {
      *maxFileSize = FILE_MAX_PROBE_SIZE;
   }
   return ret;
}

// Sizes below 2 GiB are accepted, and sizes above the cap refused, without looking at the path.
// Only the range between them costs a probe, which may create a temporary file.
bool
File_SupportsFileSize(const char *pathName, uint64_t fileSize)
{
   if (fileSize < 0x80000000ull) {
      return true;
   }
   if (fileSize > FILE_MAX_PROBE_SIZE) {
      return false;
   }
   return FileGetMaxOrSupportsFileSize(pathName, &fileSize, false);
}

bool
File_SupportsLargeFiles(const char *pathName)
{
   // "Large" means 4 GiB here, the first size that no longer fits in 32 bits.
   return File_SupportsFileSize(pathName, 0x100000000ull);
}

// Returns NULL if the directory can't be opened. Otherwise the caller must pass the context to
// File_WalkDirectoryEnd, which closes the directory and frees the names.
WalkDirContext
File_WalkDirectoryStart(const char *dirName)
{
   DIR *dir = Posix_OpenDir(dirName);

   if (dir == NULL) {
      return NULL;
   }
   WalkDirContext ctx = (WalkDirContext)Util_SafeCalloc(1, sizeof *ctx);
   ctx->dirName = Util_SafeStrdup(dirName);
   ctx->dir = dir;
   ctx->hash = HashTable_Alloc(2048, HASH_STRING_KEY, free);
   return ctx;
}

// Hands out one new name per call, skipping "." and "..". False means either the end or a failure,
// and errno tells them apart: 0 is the end. Callers must look at errno before making another call
// that could change it. A non-NULL fileName receives a copy that the caller frees.
bool
File_WalkDirectoryNext(WalkDirContext ctx, char **fileName)
{
   for (;;) {
      // readdir returns NULL both at the end and on error and leaves errno alone at the end, so it
      // has to be cleared before each read.
      errno = 0;
      struct dirent *entry = readdir(ctx->dir);
      if (entry == NULL) {
         return false;
      }
      const char *name = entry->d_name;
      if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
         continue;
      }

      char *utf8;
      if (Unicode_IsBufferValid(name, -1, STRING_ENCODING_DEFAULT)) {
         utf8 = Unicode_AllocWithLength(name, -1, STRING_ENCODING_DEFAULT);
      } else {
         utf8 = NULL;
      }
      if (utf8 == NULL) {
         char *escaped = Unicode_EscapeBuffer(name, -1,
                                              STRING_ENCODING_DEFAULT);
         Log_Warning("%s: file '%s' in directory '%s' cannot be converted "
                     "to UTF8\n", "File_WalkDirectoryNext",
                     escaped == NULL ? "" : escaped, ctx->dirName);
         free(escaped);
         // Three U+FFFD replacement characters stand in for a name that can't be converted. Such
         // names all share this string, so the lookup below lets it through once per walk.
         utf8 = Util_SafeStrdup("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
      }
      void *seen = NULL;
      if (HashTable_Lookup(ctx->hash, utf8, &seen)) {
         free(utf8);
         continue;
      }
      // The same string is key and value. It belongs to the table from here on, so it must not be
      // freed while the walk is open.
      HashTable_Insert(ctx->hash, utf8, utf8);
      if (fileName != NULL) {
         *fileName = Util_SafeStrdup(utf8);
      }
      errno = 0;
      return true;
   }
}

void
File_WalkDirectoryEnd(WalkDirContext ctx)
{
   if (ctx == NULL) {
      return;
   }
   FileErrnoSaver keep;
   closedir(ctx->dir);
   HashTable_Free(ctx->hash);
   free(ctx->dirName);
   free(ctx);
}

// Returns the number of names, or -1 if the directory can't be opened or read to its end. Pass
// NULL for ids to get just the count. An empty directory gives 0 and leaves *ids NULL. Otherwise
// the caller frees each string and then the array, as File_GetSizeEx does.
int
File_ListDirectory(const char *dirName, char ***ids)
{
   WalkDirContext ctx = File_WalkDirectoryStart(dirName);
   int count = -1;

   if (ids != NULL) {
      *ids = NULL;
   }
   if (ctx == NULL) {
      return -1;
   }
   // The names are collected in the context's table, so none are requested here. The errno test
   // must follow the loop directly; after a read error the partial set is discarded.
   while (File_WalkDirectoryNext(ctx, NULL)) {
   }
   if (errno == 0) {
      size_t n = HashTable_GetNumElements(ctx->hash);
      count = (int)n;
      if (ids != NULL && n > 0) {
         const void **keys = NULL;
         size_t nkeys = 0;
         HashTable_KeyArray(ctx->hash, &keys, &nkeys);
         char **names = (char **)Util_SafeMalloc(nkeys * sizeof *names);
         for (size_t i = 0; i < nkeys; i++) {
            // Copied because File_WalkDirectoryEnd frees the table's strings below.
            names[i] = Util_SafeStrdup((const char *)keys[i]);
         }
         free(keys);
         *ids = names;
      }
   }
   File_WalkDirectoryEnd(ctx);
   return count;
}

// Looks for gid in the process's supplementary group list. Failures are logged and count as "not a
// member".
static bool
FileIsGroupsMember(gid_t gid)
{
   int n = getgroups(0, NULL);
   gid_t *groups = NULL;

   if (n < 0) {
      Log_Warning("FILE: %s: Couldn't getgroups\n", "FileIsGroupsMember");
      return false;
   }
   for (;;) {
      // One slot more than the reported count keeps the size above zero; getgroups with size 0
      // only returns the count and fills nothing.
      gid_t *grown = (gid_t *)realloc(groups, (n + 1) * sizeof *groups);
      if (grown == NULL) {
         Log_Warning("FILE: %s: Couldn't realloc\n", "FileIsGroupsMember");
         free(groups);
         return false;
      }
      groups = grown;
      int got = getgroups(n + 1, groups);
      if (got == -1) {
         // EINVAL means the list has outgrown the buffer since it was counted, so it is counted
         // again and the buffer resized.
         if (errno == EINVAL) {
            n = getgroups(0, NULL);
            if (n >= 0) {
               continue;
            }
         }
         Log_Warning("FILE: %s: Couldn't getgroups\n", "FileIsGroupsMember");
         free(groups);
         return false;
      }
      n = got;
      break;
   }
   bool member = false;
   for (int i = 0; i < n; i++) {
      if (groups[i] == gid) {
         member = true;
         break;
      }
   }
   free(groups);
   return member;
}

// Decides from the mode bits whether the effective user may create entries in the directory. A
// path that can't be statted or isn't a directory gives false, and user 0 is accepted without
// looking at the bits.
bool
File_IsWritableDir(const char *dirName)
{
   FileAttributes attrs;
   uint32_t mode;

   if (File_Stat(dirName, &attrs) != 0 || attrs.type != FILE_TYPE_DIRECTORY) {
      return false;
   }
   uid_t euid = geteuid();
   if (euid == 0) {
      return true;
   }
   // Just one class applies, as in the kernel's own check: an owner is judged by the owner bits
   // even if group or others have more. With mode 0577 the owner gets 5 and is refused, though
   // others would get 7.
   if (attrs.owner == euid) {
      mode = (attrs.mode >> 6) & 07;
   } else if (FileIsGroupsMember(attrs.group)) {
      mode = (attrs.mode >> 3) & 07;
   } else {
      mode = attrs.mode & 07;
   }
   // Creating an entry takes write (2) and search (1) together; read isn't needed. So 7 and 3
   // pass, while 6 and 5 fail.
   return (mode & 03) == 03;
}
