/*
 * file.cpp --
 *
 *    Path arithmetic (split, join, strip, absolute paths, search paths,
 *    extensions) and the small operations on single files and directories:
 *    existence and type tests, creating and removing directories, deleting,
 *    renaming and replacing. Paths are UTF-8; "/" is the only separator.
 *    No shared state.
 */

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "fileInt.h"
#include "log.h"
#include "msg.h"
#include "posix.h"
#include "str.h"
#include "unicode.h"
#include "util.h"
#include "utilPath.h"

// Compared with the f_type that statfs reports. File_IsRemote tests against all three,
// File_IsSameFile only against the NFS one.
#define NFS_SUPER_MAGIC_ID  0x6969
#define SMB_SUPER_MAGIC_ID  0x517B
#define CIFS_SUPER_MAGIC_ID 0xFF534D42

// Splits at the last "/" and drops the whole run of slashes there: "/a//b" gives "/a" and "b".
// Both "b" and "/b" give an empty directory, so a caller that must tell them apart has to look at
// the path itself. Either output may be NULL; the caller frees those it asked for.
void
File_SplitPath(const char *pathName, char **directory, char **base)
{
   const char *last = strrchr(pathName, '/');

   if (last == NULL) {
      if (directory != NULL) {
         *directory = Util_SafeStrdup("");
      }
      if (base != NULL) {
         *base = Util_SafeStrdup(pathName);
      }
      return;
   }
   if (directory != NULL) {
      // Steps back over the run of slashes, at most to the start of the path, where the directory
      // becomes "".
      const char *end = last;
      while (end > pathName && end[-1] == '/') {
         end--;
      }
      *directory = Util_SafeStrndup(pathName, end - pathName);
   }
   if (base != NULL) {
      *base = Util_SafeStrdup(last + 1);
   }
}

// Unlike File_SplitPath, the directory keeps its slashes, so directory followed by base is the
// original text: "/a//b" gives "/a//" and "b". The volume is an empty string.
void
File_SplitPathParts(const char *pathName, char **volume, char **directory,
                    char **base)
{
   const char *last = strrchr(pathName, '/');

   if (volume != NULL) {
      *volume = Util_SafeStrdup("");
   }
   if (directory != NULL) {
      *directory = last == NULL ? Util_SafeStrdup("")
                                : Util_SafeStrndup(pathName,
                                                   last + 1 - pathName);
   }
   if (base != NULL) {
      *base = Util_SafeStrdup(last == NULL ? pathName : last + 1);
   }
}

// Returns a new string without trailing slashes: "/a//" gives "/a". A path made only of slashes
// becomes "", which lets callers append "/name" to the result without doubling the slash at the
// root.
char *
File_StripSlashes(const char *path)
{
   size_t len = strlen(path);
   char *dir = NULL;

   if (len > 0 && path[len - 1] == '/') {
      File_SplitPath(path, &dir, NULL);
      bool nonEmptyDir = dir[0] != '\0';
      free(dir);
      if (nonEmptyDir || len == strspn(path, "/")) {
         while (len > 0 && path[len - 1] == '/') {
            len--;
         }
         return Util_SafeStrndup(path, len);
      }
   }
   return Util_SafeStrdup(path);
}

// Puts one slash between the parts whatever slashes they bring: "/a/" and "//b" give "/a/b". The
// root strips to "", so "/" and "b" give "/b". Slashes inside baseName are kept.
char *
File_JoinPath(const char *dirName, const char *baseName)
{
   char *dir = File_StripSlashes(dirName);
   char *result;

   while (*baseName == '/') {
      baseName++;
   }
   result = Str_SafeAsprintf(NULL, "%s/%s", dir, baseName);
   free(dir);
   return result;
}

bool
File_IsFullPath(const char *pathName)
{
   return pathName != NULL && pathName[0] == '/';
}

// Returns the current directory as a new UTF-8 string, or NULL with errno set and the failure
// posted to the user and the log. The drive argument has no effect beyond a warning.
char *
File_Cwd(const char *drive)
{
   size_t size = 1024;
   char *buf;

   if (drive != NULL && drive[0] != '\0') {
      Log_Warning("FILE: %s: Drive letter %s on Linux?\n", "File_Cwd", drive);
   }
   for (;;) {
      buf = (char *)Util_SafeMalloc(size);
      if (getcwd(buf, size) != NULL) {
         break;
      }
      // Saved at once, since free, the message and the log call may change errno; it is put back
      // before returning.
      int err = errno;
      free(buf);
      // ERANGE means only that the buffer was too small, so the loop tries again with 1024 bytes
      // more. Any other error is final.
      if (err != ERANGE) {
         Msg_Append("@&!*@*@(msg.filePosix.getcwd)Unable to retrieve the "
                    "current working directory: %s. Check if the directory "
                    "has been deleted or unmounted.\n", FileErrText(err));
         Log_Warning("FILE: %s: getcwd() failed: %s\n", "File_Cwd",
                     FileErrText(err));
         errno = err;
         return NULL;
      }
      size += 1024;
   }
   char *utf8 = Unicode_AllocWithLength(buf, -1, STRING_ENCODING_DEFAULT);
   free(buf);
   return utf8;
}

/* Collapses every run of "/" into one. */
static char *
FileCollapseSlashes(const char *path)
{
   // The result can't be longer than the input, so a copy of the input is a large enough buffer.
   char *out = Util_SafeStrdup(path);
   char *w = out;

   for (const char *r = path; *r != '\0'; r++) {
      // Looks at the last character written, not read: "//a///b" gives "/a/b".
      if (*r == '/' && w > out && w[-1] == '/') {
         continue;
      }
      *w++ = *r;
   }
   *w = '\0';
   return out;
}

// Cuts the last component off until stat succeeds: if only "/a" exists, "/a/b/c" goes through
// "/a/b" to "/a". The result is a new string.
char *
FilePosixNearestExistingAncestor(const char *path)
{
   char *copy = Util_SafeStrdup(path);
   struct stat st;

   while (strlen(copy) >= 2 && Posix_Stat(copy, &st) != 0) {
      char *slash = strrchr(copy, '/');
      if (slash == NULL) {
         copy[0] = '\0';
         break;
      }
      *slash = '\0';
   }
   if (copy[0] == '\0') {
      free(copy);
      // The working copy is empty by now, so the original path decides: an absolute path ends at
      // the root, a relative one at the current directory.
      return Util_SafeStrdup(path[0] == '/' ? "/" : ".");
   }
   return copy;
}

// Returns a new absolute path, also for a file that doesn't exist yet. If the whole path can't be
// resolved, the nearest existing ancestor is, and the rest is appended as text. With "/link"
// pointing to "/data", a missing "/link/new/f" gives "/data/new/f". NULL comes back when the
// current directory is needed but can't be read.
char *
File_FullPath(const char *pathName)
{
   char *cwd = NULL;
   char *path;
   char *ret;

   if (pathName == NULL || pathName[0] == '\0') {
      return File_Cwd(NULL);
   }
   if (pathName[0] == '/') {
      path = Util_SafeStrdup(pathName);
   } else {
      cwd = File_Cwd(NULL);
      if (cwd == NULL) {
         return NULL;
      }
      path = Str_SafeAsprintf(NULL, "%s/%s", cwd, pathName);
      free(cwd);
   }

   // Fails if a component is missing, which is normal for a file about to be created, so the code
   // below goes on without reporting it.
   ret = Posix_RealPath(path);
   if (ret != NULL) {
      free(path);
      return ret;
   }

   char *dir = NULL;
   File_SplitPath(path, &dir, NULL);
   // For "/f" the split gives "", which here means the root.
   char *ancestor = FilePosixNearestExistingAncestor(dir[0] == '\0' ? "/" : dir);
   free(dir);
   char *resolved = Posix_RealPath(ancestor);
   if (resolved != NULL) {
      size_t alen = strlen(ancestor);
      const char *rest = path;
      if (strncmp(path, ancestor, alen) == 0) {
         // The rest may start with a slash; File_JoinPath removes it.
         rest = path + alen;
      }
      ret = File_JoinPath(resolved, rest);
      free(resolved);
   } else {
      // Not even the ancestor could be resolved, so the path is only tidied as text and links in
      // it stay.
      ret = FileCollapseSlashes(path);
   }
   free(ancestor);
   free(path);
   return ret;
}

// The first matching prefix wins, so a longer prefix must stand before a shorter one that also
// matches. Both arrays need numPrefixes entries, paired by index. With "/a/" mapped to "/b",
// "/a/x" gives "/b/x". Returns a new string, or NULL if nothing matches.
char *
File_MapPathPrefix(const char *oldPath, const char **oldPrefixes,
                   const char **newPrefixes, size_t numPrefixes)
{
   for (size_t i = 0; i < numPrefixes; i++) {
      char *oldPrefix = File_StripSlashes(oldPrefixes[i]);
      size_t len = strlen(oldPrefix);
      // The prefix must end at a component border: "/a" matches "/a" and "/a/x" but not "/ab". A
      // root prefix has been stripped to "", so it matches any absolute path.
      bool match = strncmp(oldPath, oldPrefix, len) == 0 &&
                   (oldPath[len] == '\0' || oldPath[len] == '/');
      free(oldPrefix);
      if (match) {
         char *newPrefix = File_StripSlashes(newPrefixes[i]);
         char *result = Str_SafeAsprintf(NULL, "%s%s", newPrefix,
                                         oldPath + len);
         free(newPrefix);
         return result;
      }
   }
   return NULL;
}

// Returns a new list with elem in front and its first later duplicate removed: "a" before "b;a;c"
// gives "a;b;c". Entries are compared exactly, including case and trailing slashes.
char *
File_PrependToPath(const char *searchPath, const char *elem)
{
   char *newPath = Str_SafeAsprintf(NULL, "%s%s%s", elem, ";", searchPath);
   size_t elemLen = strlen(elem);
   // Starts behind the new first entry and its separator, so that entry isn't taken for the
   // duplicate.
   char *p = newPath + elemLen + 1;

   /* Drop the first later entry equal to the element. */
   while (*p != '\0') {
      char *end = strchr(p, ';');
      size_t len = end == NULL ? strlen(p) : (size_t)(end - p);
      if (len == elemLen && strncmp(p, elem, len) == 0) {
         if (end == NULL) {
            // The duplicate is the last entry, so the separator before it must go too: "a;b;a"
            // becomes "a;b". p stands right after a separator, so p[-1] is valid.
            p[-1] = '\0';
         } else {
            // Source and target overlap, which memcpy doesn't allow. The extra byte moves the
            // terminator along.
            memmove(p, end + 1, strlen(end + 1) + 1);
         }
         break;
      }
      if (end == NULL) {
         break;
      }
      p = end + 1;
   }
   return newPath;
}

/* Start of the extension in the last component, or NULL. */
static const char *
FileFindExtension(const char *pathName)
{
   // Only the last component counts, so a dot in a directory name, as in "/a.d/b", isn't an
   // extension. "x.tar.gz" gives ".gz", dot included. The result points into pathName and must not
   // be freed.
   const char *base = strrchr(pathName, '/');
   base = base == NULL ? pathName : base + 1;
   return strrchr(base, '.');
}

// With numExtensions 0 whatever extension is there gets replaced; otherwise only one that equals a
// listed string, dot included. If none does, the new one is appended: "a.txt" with ".log" gives
// "a.log" when ".txt" is listed and "a.txt.log" when only ".doc" is. The count must match the
// strings passed.
char *
File_ReplaceExtension(const char *pathName, const char *newExtension,
                      uint32_t numExtensions, ...)
{
   const char *ext = FileFindExtension(pathName);
   size_t keep = strlen(pathName);

   if (ext != NULL) {
      if (numExtensions == 0) {
         keep = ext - pathName;
      } else {
         va_list args;
         va_start(args, numExtensions);
         for (uint32_t i = 0; i < numExtensions; i++) {
            const char *candidate = va_arg(args, const char *);
            if (strcmp(ext, candidate) == 0) {
               keep = ext - pathName;
               break;
            }
         }
         va_end(args);
      }
   }
   return Str_SafeAsprintf(NULL, "%.*s%s", (int)keep, pathName, newExtension);
}

char *
File_RemoveExtension(const char *pathName)
{
   const char *ext = FileFindExtension(pathName);

   return ext == NULL ? Util_SafeStrdup(pathName)
                      : Util_SafeStrndup(pathName, ext - pathName);
}

// Tests with the effective user id. Where that call isn't supported (ENOSYS), a plain stat answers
// instead.
static bool
FileExistsEuid(const char *path)
{
   if (Posix_EuidAccess(path, F_OK) == 0) {
      return true;
   }
   if (errno == ENOSYS) {
      struct stat st;
      return Posix_Stat(path, &st) == 0;
   }
   return false;
}

// Tries the file itself first, taken relative to cwd unless absolute, then the ";" separated
// entries in order; the first hit wins. An entry may be absolute, "." for cwd, or relative to cwd.
// On success *result is a full path the caller frees; otherwise it is NULL. result itself may be
// NULL.
bool
File_FindFileInSearchPath(const char *file, const char *searchPath,
                          const char *cwd, char **result)
{
   char *cur;
   bool found = false;

   if (result != NULL) {
      *result = NULL;
   }
   cur = File_IsFullPath(file) ? Util_SafeStrdup(file)
                               : Str_SafeAsprintf(NULL, "%s/%s", cwd, file);
   if (FileExistsEuid(cur)) {
      found = true;
   } else {
      free(cur);
      cur = NULL;
      // Only a bare name is searched for. cur has been freed already, so returning here leaks
      // nothing.
      if (File_IsFullPath(file) || strchr(file, '/') != NULL) {
         return false;
      }
      // strtok_r writes into its input, so it works on a copy. It also skips empty entries.
      char *copy = Util_SafeStrdup(searchPath);
      char *save = NULL;
      for (char *tok = strtok_r(copy, ";", &save); tok != NULL;
           tok = strtok_r(NULL, ";", &save)) {
         if (tok[0] == '/') {
            cur = Str_SafeAsprintf(NULL, "%s/%s", tok, file);
         } else if (strcasecmp(tok, ".") == 0) {
            cur = Str_SafeAsprintf(NULL, "%s/%s", cwd, file);
         } else {
            cur = Str_SafeAsprintf(NULL, "%s/%s/%s", cwd, tok, file);
         }
         if (FileExistsEuid(cur)) {
            found = true;
            break;
         }
         free(cur);
         cur = NULL;
      }
      free(copy);
   }
   if (!found) {
      return false;
   }
   if (result != NULL) {
      *result = File_FullPath(cur);
      // Resolving can still fail, and then the search reports failure, so true goes with a
      // non-null *result.
      found = *result != NULL;
   }
   free(cur);
   return found;
}

bool
File_FullPathHasPrefix(const char *path, const char *prefix)
{
   char *a = File_FullPath(path);
   char *b = File_FullPath(prefix);
   bool ret = a != NULL && b != NULL && strncmp(b, a, strlen(a)) == 0;

   free(a);
   free(b);
   return ret;
}

// Full resolution follows all links. Otherwise one step is taken and the link's text is returned
// as stored, which may be a relative path. An existing path that isn't a link comes back as a
// copy, a missing one as NULL.
char *
File_ResolveLink(const char *path, bool resolveFully)
{
   if (resolveFully) {
      return Posix_RealPath(path);
   }
   char *link = Posix_ReadLink(path);
   if (link != NULL) {
      return link;
   }
   return File_Exists(path) ? Util_SafeStrdup(path) : NULL;
}

char *
File_ExpandAndCheckDir(const char *dirName)
{
   if (dirName == NULL) {
      return NULL;
   }
   char *edir = Util_ExpandString(dirName);
   if (edir == NULL) {
      return NULL;
   }
   if (!File_IsWritableDir(edir)) {
      free(edir);
      return NULL;
   }
   size_t len = strlen(edir);
   if (len > 0 && edir[len - 1] == '/') {
      edir[len - 1] = '\0';
   }
   return edir;
}

bool
File_Exists(const char *pathName)
{
   return FileIO_Access(pathName, FILEIO_ACCESS_EXISTS) == FILEIO_SUCCESS;
}

// A failed stat also answers false, so callers can't tell "other type" from "missing" or "no
// access". attrs is read only after a successful stat.
static bool
FileHasType(const char *pathName, uint32_t type)
{
   FileAttributes attrs;

   return File_Stat(pathName, &attrs) == 0 && attrs.type == type;
}

bool
File_IsDirectory(const char *pathName)
{
   return FileHasType(pathName, FILE_TYPE_DIRECTORY);
}

bool
File_IsFile(const char *pathName)
{
   return FileHasType(pathName, FILE_TYPE_REGULAR);
}

bool
File_IsCharDevice(const char *pathName)
{
   return FileHasType(pathName, FILE_TYPE_CHARDEVICE);
}

bool
File_IsSymLink(const char *pathName)
{
   struct stat st;

   // Needs lstat: stat would follow the link and describe its target.
   return pathName != NULL && Posix_Lstat(pathName, &st) == 0 &&
          S_ISLNK(st.st_mode);
}

// Tests the path, then its parents by recursion: for "/a/b/c" also "/a/b" and "/a". Splitting "/a"
// gives an empty directory, which ends the recursion.
bool
File_ContainsSymLink(const char *pathName)
{
   if (File_IsSymLink(pathName)) {
      return true;
   }
   char *dir = NULL;
   char *base = NULL;
   bool ret = false;
   File_SplitPath(pathName, &dir, &base);
   if (dir[0] != '\0' && base[0] != '\0') {
      ret = File_ContainsSymLink(dir);
   }
   free(dir);
   free(base);
   return ret;
}

bool
File_IsEmptyDirectory(const char *pathName)
{
   // Passing NULL asks for the count alone. A failed listing is negative, so it isn't mistaken for
   // empty.
   return File_IsDirectory(pathName) && File_ListDirectory(pathName, NULL) == 0;
}

// True for an empty directory, false if the listing fails. After a mismatch the loop goes on,
// because it also frees the names.
bool
File_AllEntriesHaveSfSuffix(const char *pathName)
{
   char **names = NULL;
   int n = File_ListDirectory(pathName, &names);
   bool ret = n >= 0;

   for (int i = 0; i < n; i++) {
      size_t len = strlen(names[i]);
      // The length test keeps the pointer from starting before the name.
      if (len < 3 || strcmp(names[i] + len - 3, ".sf") != 0) {
         ret = false;
      }
      free(names[i]);
   }
   free(names);
   return ret;
}

// Stores the whole st_mode, so the file type bits are in it besides the permissions. Links are
// followed, and *mode is left alone on failure.
bool
File_GetFilePermissions(const char *pathName, int *mode)
{
   struct stat st;

   if (pathName == NULL || Posix_Stat(pathName, &st) != 0) {
      return false;
   }
   *mode = st.st_mode;
   return true;
}

// Equal path strings count as the same file even if nothing exists there. Otherwise device and
// inode must agree, and if either file lies on NFS, further attributes too. A failing stat or
// statfs answers false.
bool
File_IsSameFile(const char *path1, const char *path2)
{
   struct stat st1, st2;
   struct statfs sfs1, sfs2;

   if (strcmp(path1, path2) == 0) {
      return true;
   }
   if (Posix_Stat(path1, &st1) != 0 || Posix_Stat(path2, &st2) != 0) {
      return false;
   }
   if (st1.st_dev != st2.st_dev || st1.st_ino != st2.st_ino) {
      return false;
   }
   if (Posix_Statfs(path1, &sfs1) != 0 || Posix_Statfs(path2, &sfs2) != 0) {
      return false;
   }
   if (sfs1.f_type != NFS_SUPER_MAGIC_ID && sfs2.f_type != NFS_SUPER_MAGIC_ID) {
      return true;
   }
   /* NFS may hand out stale inode numbers: compare what else we know. */
   return st1.st_mode == st2.st_mode && st1.st_nlink == st2.st_nlink &&
          st1.st_uid == st2.st_uid && st1.st_gid == st2.st_gid &&
          st1.st_rdev == st2.st_rdev && st1.st_size == st2.st_size &&
          st1.st_blksize == st2.st_blksize && st1.st_blocks == st2.st_blocks;
}

// If the file system can't be determined, the answer is true: unknown counts as remote.
bool
File_IsRemote(const char *pathName)
{
   struct statfs sfs;

   if (Posix_Statfs(pathName, &sfs) == -1) {
      Log_Warning("FILE: %s: statfs(%s) failed: %s\n", "File_IsRemote",
                  pathName, FileErrText(errno));
      return true;
   }
   // The cast compares 32 unsigned bits. The CIFS number has its top bit set, and a signed or
   // wider f_type could hold it sign-extended and miss the match.
   return (uint32_t)sfs.f_type == NFS_SUPER_MAGIC_ID ||
          (uint32_t)sfs.f_type == SMB_SUPER_MAGIC_ID ||
          (uint32_t)sfs.f_type == CIFS_SUPER_MAGIC_ID;
}

// Returns 0 or the errno value, the convention that FileRemoveDirectory, FileDeletion and
// FileRename share.
int
FileCreateDirectory(const char *pathName, int mode)
{
   if (pathName == NULL) {
      errno = EFAULT;
      return EFAULT;
   }
   return Posix_Mkdir(pathName, mode) == -1 ? errno : 0;
}

bool
File_CreateDirectoryEx(const char *pathName, int mode)
{
   return FileCreateDirectory(pathName, mode) == 0;
}

bool
File_CreateDirectory(const char *pathName)
{
   return File_CreateDirectoryEx(pathName, 0777);
}

// Creates first and looks only on EEXIST, so a directory made by another process in the meantime
// still counts as success. An existing directory keeps its mode, and missing parents aren't
// created.
bool
File_EnsureDirectoryEx(const char *pathName, int mode)
{
   int err = FileCreateDirectory(pathName, mode);

   if (err == EEXIST) {
      FileAttributes attrs;
      int serr = File_Stat(pathName, &attrs);
      if (serr != 0) {
         errno = serr;
         return false;
      }
      // EEXIST also comes from a file of that name, which is reported as ENOTDIR.
      if (attrs.type != FILE_TYPE_DIRECTORY) {
         errno = ENOTDIR;
         return false;
      }
      return true;
   }
   return err == 0;
}

bool
File_EnsureDirectory(const char *pathName)
{
   return File_EnsureDirectoryEx(pathName, 0777);
}

int
FileRemoveDirectory(const char *pathName)
{
   return Posix_Rmdir(pathName) == -1 ? errno : 0;
}

bool
File_DeleteEmptyDirectory(const char *pathName)
{
   return FileRemoveDirectory(pathName) == 0;
}

int
FileDeletion(const char *pathName, bool handleLink)
{
   if (pathName == NULL) {
      errno = EFAULT;
      return EFAULT;
   }
   if (handleLink) {
      char *linkText = Posix_ReadLink(pathName);
      if (linkText == NULL) {
         // EINVAL means the path exists but isn't a link, so the plain unlink below handles it.
         // Other errors, such as ENOENT, end the deletion here.
         if (errno != EINVAL) {
            return errno;
         }
      } else {
         /* Deletes the target; the link goes only when the target is gone. */
         int ret = 0;
         if (Posix_Unlink(linkText) == -1) {
            ret = errno;
         }
         free(linkText);
         if (ret != ENOENT) {
            errno = ret;
            return ret;
         }
      }
   }
   if (Posix_Unlink(pathName) == -1) {
      return errno;
   }
   errno = 0;
   return 0;
}

int
File_Unlink(const char *pathName)
{
   int ret = FileDeletion(pathName, true);

   // Makes errno agree with the result, 0 included, so callers may check either.
   errno = ret;
   return ret;
}

// Removes the name itself: a symbolic link goes and its target stays.
int
File_UnlinkNoFollow(const char *pathName)
{
   int ret = FileDeletion(pathName, false);

   errno = ret;
   return ret;
}

// A file that is already gone counts as success, with errno cleared to match.
int
File_UnlinkIfExists(const char *pathName)
{
   int ret = File_Unlink(pathName);

   if (ret == ENOENT) {
      ret = 0;
      errno = 0;
   }
   return ret;
}

// Folds the error codes into 0 or -1; the reason stays in errno.
int
File_DeleteFile(const char *pathName)
{
   return FileDeletion(pathName, true) == 0 ? 0 : -1;
}

int
FileRename(const char *oldName, const char *newName)
{
   return Posix_Rename(oldName, newName) == -1 ? errno : 0;
}

int
File_Rename(const char *oldFile, const char *newFile)
{
   return FileRename(oldFile, newFile);
}

// Puts newFile in the place of oldFile, giving it oldFile's mode. The mode is set before the
// rename, so the name oldFile doesn't show the new content with other permissions, and a failed
// chmod leaves oldFile untouched. Being a rename, it needs both paths on one file system.
bool
File_ReplaceFile(const char *oldFile, const char *newFile)
{
   struct stat st;

   if (oldFile == NULL || newFile == NULL) {
      errno = EFAULT;
      return false;
   }
   const char *paths[2] = { oldFile, newFile };
   for (const char *p : paths) {
      // Only tests that the name can be converted; the bytes are thrown away. Doing this for both
      // names first means a bad name fails before anything on disk has changed.
      char *bytes = Unicode_GetAllocBytes(p, STRING_ENCODING_DEFAULT);
      if (bytes == NULL) {
         Msg_Append("@&!*@*@(msg.filePosix.replaceConversionFailed)Failed to "
                    "convert file path \"%s\" to current encoding\n", p);
         errno = ERANGE;
         return false;
      }
      free(bytes);
   }
   // If oldFile can't be examined, for example because it doesn't exist yet, there is no mode to
   // copy and newFile is simply moved into place.
   if (Posix_Stat(oldFile, &st) == 0 &&
       Posix_Chmod(newFile, st.st_mode) == -1) {
      int err = errno;
      Msg_Append("@&!*@*@(msg.filePosix.replaceChmodFailed)Failed to "
                 "duplicate file permissions from \"%s\" to \"%s\": %s\n",
                 oldFile, newFile, FileErrText(err));
      errno = err;
      return false;
   }
   if (Posix_Rename(newFile, oldFile) == -1) {
      // Kept because building the message may change errno, which the caller relies on.
      int err = errno;
      Msg_Append("@&!*@*@(msg.filePosix.replaceRenameFailed)Failed to rename "
                 "\"%s\" to \"%s\": %s\n", newFile, oldFile, FileErrText(err));
      errno = err;
      return false;
   }
   errno = 0;
   return true;
}
