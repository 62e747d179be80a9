/*
 * fileTree.cpp --
 *
 *    Whole files and directory trees: copying a file (from a name or an
 *    open descriptor), copying, moving and deleting trees, creating every
 *    missing directory of a path, and rotating a file into numbered
 *    backups. Copy and move failures become one user message on the
 *    calling thread's pending list; the rest logs.
 */

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "fileInt.h"
#include "log.h"
#include "msg.h"
#include "posix.h"
#include "str.h"
#include "util.h"

// Copies, moves, deletes, creates and rotates files and trees, with moves trying a rename first
// and copying only if that fails. Copying is layered: the tree walk calls File_Copy for each plain
// file, which opens the source and passes it to File_CopyFromFdToName, which creates the target
// and has the block loop here fill it. A tree move deletes its source only after the whole copy
// succeeded. Copying stops at the first failure, while deletion carries on past failures and
// reports them at the end. Callers learn the cause through errno or the message list.
bool
File_CopyFromFdToFd(FileIODescriptor src, FileIODescriptor dst)
{
   char buf[8192];

   for (;;) {
      size_t actual = 0;
      FileIOResult fret = FileIO_Read(&src, buf, sizeof buf, &actual);
      // End of file is not an error here, and it may arrive together with a last short block. For
      // a 10000-byte file the second read can return 1808 bytes with the EOF result, so they are
      // written before the loop ends.
      if (fret != FILEIO_SUCCESS && fret != FILEIO_READ_ERROR_EOF) {
         Msg_Append("@&!*@*@(msg.File.CopyFromFdToFd.read.failure)"
                    "Read error: %s.\n\n", FileIO_MsgError(fret));
         return false;
      }
      FileIOResult wret = FileIO_Write(&dst, buf, actual, NULL);
      if (wret != FILEIO_SUCCESS) {
         Msg_Append("@&!*@*@(msg.File.CopyFromFdToFd.write.failure)"
                    "Write error: %s.\n\n", FileIO_MsgError(wret));
         return false;
      }
      if (fret == FILEIO_READ_ERROR_EOF) {
         return true;
      }
   }
}

// Reads src from its current position and leaves it open; closing it is up to the caller.
bool
File_CopyFromFdToName(FileIODescriptor src, const char *dstName,
                      bool overwriteExisting)
{
   FileIODescriptor dst;
   FileIOResult fret;
   bool ok;

   FileIO_Invalidate(&dst);
   fret = FileIO_Open(&dst, dstName, FILEIO_OPEN_ACCESS_WRITE,
                      overwriteExisting ? FILEIO_OPEN_CREATE_EMPTY
                                        : FILEIO_OPEN_CREATE_SAFE);
   if (fret != FILEIO_SUCCESS) {
      FileErrnoSaver keep;
      Msg_Append("@&!*@*@(msg.File.CopyFromFdToName.create.failure)"
                 "Unable to create a new '%s' file: %s.\n\n", dstName,
                 FileIO_MsgError(fret));
      return false;
   }

   ok = File_CopyFromFdToFd(src, dst);
   // Keeps the cause of a failed copy, since the close and the unlink that follow may overwrite
   // errno.
   int err = errno;
   // The close is checked because some file systems report a failed write only then. Such a copy
   // counts as failed and is removed.
   if (FileIO_Close(&dst) != FILEIO_SUCCESS) {
      err = errno;
      Msg_Append("@&!*@*@(msg.File.CopyFromFdToName.close.failure)"
                 "Unable to close the '%s' file: %s.\n\n", dstName,
                 FileErrText(err));
      ok = false;
   }
   if (!ok) {
      /* Never leave a partial copy behind. */
      File_Unlink(dstName);
      errno = err;
   }
   return ok;
}

// The source is closed whether or not the copy worked, and a failed close turns the result into
// false.
bool
File_Copy(const char *srcName, const char *dstName, bool overwriteExisting)
{
   FileIODescriptor src;
   FileIOResult fret;
   bool ok;

   FileIO_Invalidate(&src);
   fret = FileIO_Open(&src, srcName, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN);
   if (fret != FILEIO_SUCCESS) {
      FileErrnoSaver keep;
      Msg_Append("@&!*@*@(msg.File.Copy.open.failure)"
                 "Unable to open the '%s' file for read access: %s.\n\n",
                 srcName, FileIO_MsgError(fret));
      return false;
   }
   ok = File_CopyFromFdToName(src, dstName, overwriteExisting);
   int err = errno;
   if (FileIO_Close(&src) != FILEIO_SUCCESS) {
      err = errno;
      Msg_Append("@&!*@*@(msg.File.Copy.close.failure)"
                 "Unable to close the '%s' file: %s.\n\n", srcName,
                 FileErrText(err));
      ok = false;
   }
   errno = err;
   return ok;
}

// asRename may be NULL; otherwise it tells whether the file was renamed rather than copied.
bool
File_Move(const char *oldFile, const char *newFile, bool *asRename)
{
   bool renamed = false;
   bool ok = false;

   if (FileRename(oldFile, newFile) == 0) {
      renamed = true;
      ok = true;
      errno = 0;
   } else if (File_Copy(oldFile, newFile, true)) {
      File_Unlink(oldFile);
      ok = true;
      errno = 0;
   }
   if (asRename != NULL) {
      *asRename = renamed;
   }
   return ok;
}

// Recursive worker for File_CopyTree, which checks both top directories first. Entries are merged
// into dstName, and files already there under other names stay.
static bool
FileCopyTree(const char *srcName, const char *dstName, bool overwriteExisting,
             bool followSymlinks)
{
   char **names = NULL;
   int num = File_ListDirectory(srcName, &names);
   bool ok = true;
   int i;

   if (num == -1) {
      FileErrnoSaver keep;
      Msg_Append("@&!*@*@(msg.File.CopyTree.walk.failure)"
                 "Unable to access '%s' when copying files.\n\n", srcName);
      return false;
   }
   File_EnsureDirectory(dstName);

   for (i = 0; i < num && ok; i++) {
      struct stat st;
      char *name = File_JoinPath(srcName, names[i]);
      // With Stat a link takes on the type of its target, so the link branch below is reached only
      // when followSymlinks is false.
      int rc = followSymlinks ? Posix_Stat(name, &st) : Posix_Lstat(name, &st);
      if (rc == -1) {
         FileErrnoSaver keep;
         Msg_Append("@&!*@*@(msg.File.CopyTree.stat.failure)"
                    "Unable to get information on '%s' when copying "
                    "files.\n\n", name);
         ok = false;
         free(name);
         break;
      }
      char *dstFilename = File_JoinPath(dstName, names[i]);
      if (S_ISDIR(st.st_mode)) {
         ok = FileCopyTree(name, dstFilename, overwriteExisting,
                           followSymlinks);
      } else if (S_ISLNK(st.st_mode)) {
         // The link text is copied unchanged, so a relative link is resolved from its new place in
         // the destination.
         char *target = Posix_ReadLink(name);
         if (target == NULL || Posix_Symlink(target, dstFilename) == -1) {
            FileErrnoSaver keep;
            Msg_Append("@&!*@*@(msg.File.CopyTree.symlink.failure)"
                       "Unable to symlink '%s' to '%s': %s\n\n",
                       target == NULL ? name : target, dstFilename,
                       FileErrText(errno));
            ok = false;
         }
         free(target);
      } else if (!File_Copy(name, dstFilename, overwriteExisting)) {
         FileErrnoSaver keep;
         Msg_Append("@&!*@*@(msg.File.CopyTree.copy.failure)"
                    "Unable to copy '%s' to '%s': %s\n\n", name, dstFilename,
                    FileErrText(errno));
         ok = false;
      }
      free(dstFilename);
      free(name);
   }
   // A separate loop, because the copy loop can stop early and the remaining names must be freed
   // too.
   for (i = 0; i < num; i++) {
      free(names[i]);
   }
   free(names);
   return ok;
}

// Both directories must already exist; a missing destination is an error here, unlike in
// File_MoveTree.
bool
File_CopyTree(const char *srcName, const char *dstName, bool overwriteExisting,
              bool followSymlinks)
{
   if (!File_IsDirectory(srcName)) {
      FileErrnoSaver keep;
      Msg_Append("@&!*@*@(msg.File.CopyTree.source.notDirectory)"
                 "Source path '%s' is not a directory.", srcName);
      return false;
   }
   if (!File_IsDirectory(dstName)) {
      FileErrnoSaver keep;
      Msg_Append("@&!*@*@(msg.File.CopyTree.dest.notDirectory)"
                 "Destination path '%s' is not a directory.", dstName);
      return false;
   }
   return FileCopyTree(srcName, dstName, overwriteExisting, followSymlinks);
}

// True means that the destination holds the whole tree. asMove, if given, is true only when a
// plain rename did it.
bool
File_MoveTree(const char *srcName, const char *dstName, bool overwriteExisting,
              bool *asMove)
{
   struct stat st;
   bool createdDst = false;

   if (asMove != NULL) {
      *asMove = false;
   }
   if (!File_IsDirectory(srcName)) {
      FileErrnoSaver keep;
      Msg_Append("@&!*@*@(msg.File.MoveTree.source.notDirectory)"
                 "Source path '%s' is not a directory.", srcName);
      return false;
   }
   // A rename needs no extra space and keeps the tree whole, so it is tried before any size or
   // type check on the destination.
   if (FileRename(srcName, dstName) == 0) {
      if (asMove != NULL) {
         *asMove = true;
      }
      return true;
   }

   if (Posix_Stat(dstName, &st) == -1) {
      int err = errno;
      // Only a missing destination may be created. Any other stat error leaves its state unknown,
      // so the move stops.
      if (err != ENOENT) {
         Msg_Append("@&!*@*@(msg.File.MoveTree.statFailed)"
                    "%d:Failed to stat destination '%s'.\n\n", err, dstName);
         errno = err;
         return false;
      }
      if (!File_CreateDirectoryHierarchy(dstName, NULL)) {
         FileErrnoSaver keep;
         Msg_Append("@&!*@*@(msg.File.MoveTree.dst.couldntCreate)"
                    "Could not create '%s'.\n\n", dstName);
         return false;
      }
      // Remembered so that a failed copy removes only a destination made here, never a directory
      // that was there before and may hold other data.
      createdDst = true;
      int64_t srcSize = File_GetSizeEx(srcName);
      int64_t freeSpace = File_GetFreeSpace(dstName, true);
      // Checked before the first byte is copied: a 5 GB tree with 3 GB free is refused with ENOSPC
      // while the source is still untouched.
      if (freeSpace < srcSize) {
         char *size = Msg_FormatSizeInBytes((uint64_t)srcSize);
         Msg_Append("@&!*@*@(msg.File.MoveTree.dst.insufficientSpace)"
                    "There is not enough space in the file system to move "
                    "the directory tree. Free %s and try again.", size);
         free(size);
         errno = ENOSPC;
         return false;
      }
   } else if (!S_ISDIR(st.st_mode)) {
      Msg_Append("@&!*@*@(msg.File.MoveTree.dest.notDirectory)"
                 "The destination path '%s' is not a directory.\n\n",
                 dstName);
      errno = ENOTDIR;
      return false;
   }

   // Links are not followed, so they arrive as links, as they would after a rename, and data
   // outside the tree is not pulled in.
   if (!File_CopyTree(srcName, dstName, overwriteExisting, false)) {
      FileErrnoSaver keep;
      Msg_Append("@&!*@*@(msg.File.MoveTree.copyFailed)"
                 "Could not rename and failed to copy source directory "
                 "'%s'.\n\n", srcName);
      if (createdDst) {
         File_DeleteDirectoryTree(dstName);
      }
      return false;
   }
   // The copy is complete by now, so a source that cannot be fully removed adds a message but does
   // not make the move fail.
   if (!File_DeleteDirectoryTree(srcName)) {
      Msg_Append("@&!*@*@(msg.File.MoveTree.cleanupFailed)"
                 "Forced to copy '%s' into '%s' but unable to remove source "
                 "directory.\n\n", srcName, dstName);
   }
   return true;
}

// Deletes depth first. contentOnly spares just the directory named by the caller, because the
// recursion passes false for everything beneath it. On a failure after the listing, errno holds
// the last error met.
static bool
FileDeleteDirectoryTree(const char *pathName, bool contentOnly)
{
   int err = 0;
   bool ok = true;

   if (Posix_EuidAccess(pathName, F_OK) == -1) {
      struct stat st;
      // A path that does not exist counts as deleted. ENOSYS means that the access call itself is
      // unsupported, so Stat decides instead.
      if (errno == ENOENT || errno == ENOTDIR ||
          (errno == ENOSYS && Posix_Stat(pathName, &st) == -1)) {
         errno = 0;
         return true;
      }
   }

   char **names = NULL;
   int num = File_ListDirectory(pathName, &names);
   if (num == -1) {
      return false;
   }
   for (int i = 0; i < num; i++) {
      struct stat st;
      char *path = Str_SafeAsprintf(NULL, "%s/%s", pathName, names[i]);
      // Lstat keeps a link to a directory from being entered: the link is unlinked and its target
      // is left alone.
      if (Posix_Lstat(path, &st) == -1) {
         // An entry that vanished between the listing and this call is already gone, so ENOENT is
         // no failure.
         if (errno != ENOENT) {
            err = errno;
            Log_Info("FILE: %s: Lstat of '%s' failed, errno = %d\n",
                     "FileDeleteDirectoryTree", path, err);
            ok = false;
         }
      } else if (S_ISDIR(st.st_mode)) {
         if (!FileDeleteDirectoryTree(path, false)) {
            err = errno;
            ok = false;
         }
      } else {
         int ret = File_UnlinkNoFollow(path);
         // File_UnlinkNoFollow hands back the error code itself, so errno is not consulted.
         if (ret != 0 && ret != ENOENT) {
            err = ret;
            ok = false;
         }
      }
      free(path);
      free(names[i]);
   }
   free(names);

   // After a failure below, the directory is still not empty and removing it could not work.
   // Skipping that keeps the real cause in err.
   if (ok && !contentOnly) {
      int ret = FileRemoveDirectory(pathName);
      if (ret != 0) {
         err = ret;
         ok = false;
      }
   }
   // Set at the end because later calls and frees may have changed errno; it is 0 after full
   // success.
   errno = err;
   return ok;
}

bool
File_DeleteDirectoryTree(const char *pathName)
{
   return FileDeleteDirectoryTree(pathName, false);
}

bool
File_DeleteDirectoryContent(const char *pathName)
{
   return FileDeleteDirectoryTree(pathName, true);
}

// Makes each prefix in turn: "/a/b/c" tries "/a", "/a/b" and "/a/b/c". An empty or NULL path
// succeeds with nothing done. topmostCreated receives the first directory actually made, as a
// string the caller frees, and it stays set if a deeper one fails, so the caller can undo the
// work.
bool
File_CreateDirectoryHierarchyEx(const char *pathName, int mode,
                                char **topmostCreated)
{
   if (topmostCreated != NULL) {
      *topmostCreated = NULL;
   }
   if (pathName == NULL || pathName[0] == '\0') {
      return true;
   }

   size_t len = strlen(pathName);
   // Starting at 1 skips a leading slash, which would otherwise give an empty first prefix.
   size_t pos = 1;
   for (;;) {
      const char *slash = pos < len ? strchr(pathName + pos, '/') : NULL;
      size_t end = slash == NULL ? len : (size_t)(slash - pathName);
      char *prefix = Util_SafeStrndup(pathName, end);
      int err = 0;

      // mkdir comes first and EEXIST is sorted out afterwards, so another process creating the
      // same directory meanwhile does no harm.
      if (Posix_Mkdir(prefix, mode) == 0) {
         if (topmostCreated != NULL && *topmostCreated == NULL) {
            *topmostCreated = Util_SafeStrdup(prefix);
         }
      } else if (errno == EEXIST) {
         struct stat st;
         // Stat follows links, so a link to a directory is accepted as a path component.
         if (Posix_Stat(prefix, &st) == -1) {
            err = errno;
         } else if (!S_ISDIR(st.st_mode)) {
            err = ENOTDIR;
         }
      } else {
         err = errno;
      }
      if (err != 0) {
         Log_Info("FILE: %s: Failure on '%s'. Error = %d\n",
                  "File_CreateDirectoryHierarchyEx", prefix, err);
         free(prefix);
         errno = err;
         return false;
      }
      free(prefix);
      if (slash == NULL) {
         return true;
      }
      // A doubled or trailing slash only repeats a directory: "a//b" tries "a", "a/" and "a//b",
      // and the second is found to exist.
      pos = end + 1;
   }
}

// The mode 0777 is cut down by the process umask.
bool
File_CreateDirectoryHierarchy(const char *pathName, char **topmostCreated)
{
   return File_CreateDirectoryHierarchyEx(pathName, 0777, topmostCreated);
}

/*
 * Rotation backups are named base-N.ext. The extension comes from the last
 * path component only, so a "." in a directory name cannot send the
 * backups into a directory that does not exist.
 */
static void
FileRotateSplit(const char *fileName, char **base, char **ext)
{
   // "/var/my.d/app.log" gives "/var/my.d/app" and ".log", with the dot kept in ext.
   // "/var/my.d/app" has no dot after its last slash, so ext is empty.
   const char *last = strrchr(fileName, '/');
   const char *dot = strrchr(last == NULL ? fileName : last + 1, '.');

   if (dot == NULL) {
      *base = Util_SafeStrdup(fileName);
      *ext = Util_SafeStrdup("");
   } else {
      *base = Util_SafeStrndup(fileName, dot - fileName);
      *ext = Util_SafeStrdup(dot);
   }
}

static void
FileRotateByRename(const char *fileName, const char *baseName,
                   const char *ext, int n, char **newFileName)
{
   if (n < 0) {
      return;
   }
   if (n == 0) {
      int ret = File_UnlinkNoFollow(fileName);
      if (ret != 0 && ret != ENOENT) {
         Log_Info("FILE: %s: failed to remove %s: %s\n", "FileRotateByRename",
                  fileName, FileErrText(ret));
      }
      return;
   }

   char *dst = Str_SafeAsprintf(NULL, "%s-%d%s", baseName, n - 1, ext);
   int ret = File_UnlinkNoFollow(dst);
   if (ret != 0 && ret != ENOENT) {
      Log_Info("FILE: %s: failed to remove %s: %s\n", "FileRotateByRename",
               dst, FileErrText(ret));
   }
   // Runs from the oldest backup to the newest, so each target name has been vacated before it is
   // used. The step k = -1 stands for the live file.
   for (int k = n - 2; k >= -1; k--) {
      char *src = k == -1 ? Util_SafeStrdup(fileName)
                          : Str_SafeAsprintf(NULL, "%s-%d%s", baseName, k, ext);
      ret = FileRename(src, dst);
      // ENOENT is normal while fewer than n backups exist, or when there are gaps.
      if (ret != 0 && ret != ENOENT) {
         Log_Info("FILE: %s: rename of %s -> %s failed: %s\n",
                  "FileRotateByRename", src, dst, FileErrText(ret));
      }
      if (k == -1 && ret == 0 && newFileName != NULL) {
         *newFileName = dst;
         // The string now belongs to the caller, and the NULL makes the free below harmless.
         dst = NULL;
      }
      free(dst);
      // The name just vacated becomes the target of the next rename.
      dst = src;
   }
   free(dst);
}

// Here the highest number is the newest backup and existing ones keep their names: with 3, 5 and 9
// present, the file becomes number 10. newFileName receives the absolute path, whereas
// FileRotateByRename builds on the name as given.
static void
FileRotateByRenumber(const char *baseName, const char *ext, int n,
                     const char *fileName, char **newFileName)
{
   char *full = File_FullPath(baseName);
   char *dir = NULL;
   char *file = NULL;
   char **names = NULL;
   int num;
   uint32_t *numbers = NULL;
   size_t count = 0;

   if (full == NULL) {
      Log_Info("FILE: %s: failed to get full path for '%s'.\n",
               "FileRotateByRenumber", baseName);
      return;
   }
   File_SplitPath(full, &dir, &file);
   if (dir[0] == '\0') {
      free(dir);
      dir = Util_SafeStrdup("/");
   }
   if (file[0] == '\0') {
      Log_Info("FILE: %s: failed to get base name for path '%s'.\n",
               "FileRotateByRenumber", baseName);
      goto done;
   }
   num = File_ListDirectory(dir, &names);
   if (num == -1) {
      Log_Info("FILE: %s: failed to read the directory '%s'.\n",
               "FileRotateByRenumber", dir);
      goto done;
   }

   {
      size_t fileLen = strlen(file);
      size_t extLen = strlen(ext);
      // One extra element keeps the allocation from being empty when the directory has no entries.
      numbers = (uint32_t *)Util_SafeCalloc(num + 1, sizeof *numbers);
      for (int i = 0; i < num; i++) {
         const char *name = names[i];
         size_t len = strlen(name);
         // The 2 stands for the dash and at least one digit.
         if (len >= fileLen + extLen + 2 &&
             strncmp(name, file, fileLen) == 0 && name[fileLen] == '-' &&
             strcmp(name + len - extLen, ext) == 0 &&
             name[fileLen + 1] >= '1' && name[fileLen + 1] <= '9') {
            const char *digits = name + fileLen + 1;
            size_t ndigits = len - extLen - fileLen - 1;
            // Only names made wholly of digits between dash and extension count, so "app-12x.log"
            // is passed over. With the first digit limited to 1 to 9 above, "app-0.log" and
            // "app-007.log" are left alone too; the latter would be rebuilt from its number as
            // "app-7.log".
            if (strspn(digits, "0123456789") >= ndigits) {
               char *numText = Util_SafeStrndup(digits, ndigits);
               numbers[count++] = (uint32_t)strtoul(numText, NULL, 10);
               free(numText);
            }
         }
         free(names[i]);
      }
      free(names);
      // The order matters below: the last element gives the next number, and deletion starts from
      // the front with the oldest.
      std::sort(numbers, numbers + count);

      uint32_t next = count == 0 ? 1 : numbers[count - 1] + 1;
      if (count > 0 && numbers[count - 1] == 0xFFFFFFFFu) {
         /* Out of numbers: close the gaps from 1 upward. */
         for (size_t i = 0; i < count; i++) {
            // With 2, 7 and 4294967295 the files become 1, 2 and 3, and next is 4. Going upward, a
            // target number is never above the source's own, so no backup still waiting to be
            // moved is overwritten.
            char *src = Str_SafeAsprintf(NULL, "%s/%s-%u%s", dir, file,
                                         numbers[i], ext);
            char *dst = Str_SafeAsprintf(NULL, "%s/%s-%u%s", dir, file,
                                         (uint32_t)(i + 1), ext);
            int ret = FileRename(src, dst);
            if (ret != 0) {
               Log_Info("FILE: %s: rename of %s -> %s failed: %s\n",
                        "FileRotateByRenumber", src, dst, FileErrText(ret));
            }
            // The array must follow the new names, because the deletion below builds its paths
            // from it.
            numbers[i] = (uint32_t)(i + 1);
            free(src);
            free(dst);
         }
         next = (uint32_t)count + 1;
      }

      char *target = Str_SafeAsprintf(NULL, "%s/%s-%u%s", dir, file, next,
                                      ext);
      int ret = FileRename(fileName, target);
      if (ret != 0 && ret != ENOENT) {
         Log_Info("FILE: %s: rename of %s -> %s failed: %s\n",
                  "FileRotateByRenumber", fileName, target, FileErrText(ret));
      }
      if (ret == 0 && newFileName != NULL) {
         *newFileName = target;
      } else {
         free(target);
      }

      /*
       * With n = 0 every older backup goes and only the new one stays (the
       * deletion count would otherwise reach past the numbers found).
       */
      if (n >= 0 && count >= (size_t)n) {
         // The new backup is not in numbers, so one more goes than the plain difference: with 5
         // found and n = 3, the 3 oldest are deleted and 2 remain beside the new one. A negative n
         // keeps all of them.
         size_t deletions = count - n + 1;
         for (size_t i = 0; i < deletions && i < count; i++) {
            char *victim = Str_SafeAsprintf(NULL, "%s/%s-%u%s", dir, file,
                                            numbers[i], ext);
            int dret = File_UnlinkNoFollow(victim);
            if (dret != 0) {
               Log_Info("FILE: %s: failed to remove %s: %s\n",
                        "FileRotateByRenumber", victim, FileErrText(dret));
            }
            free(victim);
         }
      }
   }

done:
   free(numbers);
   free(full);
   free(dir);
   free(file);
}

// With renumber false, each rotation shifts every backup by one name; with it true, existing
// backups normally keep theirs. newFileName may be NULL. Otherwise it is set to NULL first and
// gets a string the caller frees only if the live file was really renamed.
void
File_Rotate(const char *fileName, int n, bool renumber, char **newFileName)
{
   char *base;
   char *ext;
   FileErrnoSaver keep;

   if (newFileName != NULL) {
      *newFileName = NULL;
   }
   FileRotateSplit(fileName, &base, &ext);
   if (renumber) {
      FileRotateByRenumber(base, ext, n, fileName, newFileName);
   } else {
      FileRotateByRename(fileName, base, ext, n, newFileName);
   }
   free(base);
   free(ext);
}
