/*
 * fileTemp.cpp --
 *
 *    Safe temporary directories (owned by the effective user, mode 0700,
 *    never a link) per user and per process, and uniquely named temporary
 *    files and directories. The cache of found directories is guarded by
 *    getSafeTmpDirLock; names rely on O_EXCL and mkdir being atomic, so
 *    processes need not coordinate.
 */

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config.h"
#include "fileInt.h"
#include "log.h"
#include "mxuser.h"
#include "posix.h"
#include "str.h"
#include "util.h"
#include "utilPath.h"

// Picks a writable base directory, finds or creates inside it a directory private to the effective
// user, and makes files and directories under fresh names. One routine, FileAcceptableSafeTmpDir,
// both creates a directory and judges an existing one, so cached paths, fixed names, found
// candidates and random names all pass the same test. The cache is read and written with
// getSafeTmpDirLock held; the loop that makes temporary names touches neither the cache nor the
// lock. Returned paths are heap strings that the caller frees.
#define PRODUCT_GENERIC_NAME_LOWER "nelvor"
#define SAFE_TMP_MAX_TRIES 251

// Both paths belong to the one userId stored here, and either stays NULL until it is first asked
// for. The struct owns the strings and hands out copies only.
typedef struct SafeTmpDirCache {
   uid_t userId;
   bool valid;
   char *userDir;
   char *processDir;
} SafeTmpDirCache;

static MXUserExclLock *getSafeTmpDirLock;
static SafeTmpDirCache safeTmpDirCache;

/*
 * mkdir with 0700 creates it, or it already is a real directory (not a
 * link) of this user whose mode is exactly rwx------ (set-group-id
 * tolerated).
 */
static bool
FileAcceptableSafeTmpDir(const char *dirname, uid_t userId)
{
   struct stat st;

   // Creating first and looking only after EEXIST leaves no gap between a check and the creation.
   if (Posix_Mkdir(dirname, 0700) == 0) {
      return true;
   }
   if (errno != EEXIST) {
      return false;
   }
   // Lstat does not follow a link, so a link to a good directory fails S_ISDIR below.
   if (Posix_Lstat(dirname, &st) != 0) {
      return false;
   }
   // The mask 05777 drops only the set-group-id bit: 02700 passes, while 01700 (sticky) and 0750
   // do not.
   return S_ISDIR(st.st_mode) && st.st_uid == userId &&
          (st.st_mode & 05777) == 0700;
}

// Returns the expanded name, owned by the caller, or NULL if it cannot be used. NULL input is
// allowed, so the result of an unset variable or failed lookup can be passed straight in.
static char *
FileTryDir(const char *dirName)
{
   if (dirName == NULL) {
      return NULL;
   }
   char *edirName = Util_ExpandString(dirName);
   if (edirName != NULL && File_IsWritableDir(edirName)) {
      return edirName;
   }
   free(edirName);
   return NULL;
}

// The first usable candidate wins, since each later one is tried only while dirName is still NULL.
// The root directory comes last.
static char *
FileGetTmpDir(bool useConf)
{
   char *dirName = NULL;

   if (useConf) {
      char *conf = Config_GetString(NULL, "tmpDirectory");
      dirName = FileTryDir(conf);
      free(conf);
   }
   if (dirName == NULL) {
      dirName = FileTryDir(Posix_Getenv("TMPDIR"));
   }
   if (dirName == NULL) {
      dirName = FileTryDir("/tmp");
   }
   if (dirName == NULL) {
      dirName = FileTryDir("/tmp");
   }
   if (dirName == NULL) {
      dirName = FileTryDir("~");
   }
   if (dirName == NULL) {
      char *cwd = File_Cwd(NULL);
      dirName = FileTryDir(cwd);
      free(cwd);
   }
   if (dirName == NULL) {
      dirName = FileTryDir("/");
   }
   if (dirName == NULL) {
      Log_Warning("%s: Couldn't get a temporary directory\n", "FileGetTmpDir");
   }
   return dirName;
}

static char *
FileGetUserName(uid_t uid)
{
   long size = sysconf(_SC_GETPW_R_SIZE_MAX);

   // A result of -1 can simply mean that the system sets no limit, so a fixed size is used and the
   // lookup goes ahead.
   if (size == -1) {
      if (errno != 0) {
         Log_Warning("%s: sysconf(_SC_GETPW_R_SIZE_MAX) failed.\n",
                     "FileGetUserName");
      }
      size = 16384;
   } else if (size == 0) {
      Log_Warning("%s: sysconf(_SC_GETPW_R_SIZE_MAX) failed.\n",
                  "FileGetUserName");
      size = 16384;
   }
   char *buf = (char *)Util_SafeMalloc(size);
   struct passwd pw;
   struct passwd *result = NULL;
   char *name = NULL;

   // getpwuid_r returns 0 with a NULL result when the uid has no entry, so both must be tested.
   if (getpwuid_r(uid, &pw, buf, size, &result) != 0 || result == NULL) {
      Log_Warning("%s: Unable to retrieve the user name associated with UID "
                  "%u.\n", "FileGetUserName", (unsigned)uid);
   } else {
      // pw_name points into buf, so it is copied before buf is freed.
      name = Util_SafeStrdup(pw.pw_name);
   }
   free(buf);
   return name;
}

// With uid 1000, no password entry and process 42, the result is "uid_1000", or "uid_1000_42" with
// addPid.
static char *
FileGetUserIdentifier(uid_t uid, bool addPid)
{
   char *userName = FileGetUserName(uid);

   if (userName == NULL) {
      Log_Warning("%s: Failed to get user name, using UID.\n",
                  "FileGetUserIdentifier");
      userName = Str_SafeAsprintf(NULL, "uid_%u", (unsigned)uid);
   }
   if (addPid) {
      char *withPid = Str_SafeAsprintf(NULL, "%s_%u", userName,
                                       (unsigned)getpid());
      free(userName);
      userName = withPid;
   }
   return userName;
}

static char *
FileFindExistingSafeTmpDir(uid_t userId, const char *userName,
                           const char *baseTmpDir)
{
   char **names = NULL;
   int num = File_ListDirectory(baseTmpDir, &names);
   // The closing dash keeps user "ann" from matching "nelvor-anna-5" or the process directory
   // "nelvor-ann_42-7". It still matches "nelvor-ann-x-5" of a user "ann-x", which the ownership
   // check then turns down.
   char *pattern = Str_SafeAsprintf(NULL, "%s-%s-", PRODUCT_GENERIC_NAME_LOWER,
                                    userName);
   size_t patternLen = strlen(pattern);
   char *result = NULL;

   for (int i = 0; i < num; i++) {
      // The loop runs on after a match because every entry of names still has to be freed.
      if (result == NULL && strncmp(names[i], pattern, patternLen) == 0) {
         char *path = Str_SafeAsprintf(NULL, "%s/%s", baseTmpDir, names[i]);
         struct stat st;
         /* Only existing real directories are reused here. */
         if (Posix_Lstat(path, &st) == 0 && S_ISDIR(st.st_mode) &&
             FileAcceptableSafeTmpDir(path, userId)) {
            result = path;
         } else {
            free(path);
         }
      }
      free(names[i]);
   }
   free(names);
   free(pattern);
   return result;
}

// Each try draws a new random suffix, and the check itself creates the directory. The bound ends
// the loop when no name can work, as in a base where mkdir is refused.
static char *
FileCreateSafeTmpDir(uid_t userId, const char *userName,
                     const char *baseTmpDir)
{
   char *dirName = NULL;

   for (int tries = 0; tries < SAFE_TMP_MAX_TRIES; tries++) {
      // Freed here rather than at the end of the pass, so the last path tried is still there for
      // the warning.
      free(dirName);
      dirName = Str_SafeAsprintf(NULL, "%s/%s-%s-%u", baseTmpDir,
                                 PRODUCT_GENERIC_NAME_LOWER, userName,
                                 FileSimpleRandom());
      if (FileAcceptableSafeTmpDir(dirName, userId)) {
         return dirName;
      }
   }
   Log_Warning("%s: Failed to create a safe temporary directory, path "
               "\"%s\". The maximum number of attempts was exceeded.\n",
               "FileCreateSafeTmpDir", dirName);
   free(dirName);
   return NULL;
}

// Tries the cached path, the fixed per-user name, an existing suffixed directory and then a new
// one. Process directories have no fixed-name step. A cache hit returns before useConf is looked
// at, so that flag matters only when a search is needed.
static char *
FileGetSafeTmpDir(bool useConf, bool forProcess)
{
   char *tmpDir = NULL;
   char *baseTmpDir = NULL;
   char *userName = NULL;
   uid_t userId;

   MXUser_CreateSingletonExclLock(&getSafeTmpDirLock, "getSafeTmpDirLock",
                                  0xf0007086);
   MXUser_AcquireExclLock(getSafeTmpDirLock);

   userId = geteuid();
   {
      char *cached = forProcess ? safeTmpDirCache.processDir
                                : safeTmpDirCache.userDir;
      // The cached path is checked again on each call because the directory may have been removed
      // or changed since. If it is merely gone, the check makes it anew under the same name.
      if (safeTmpDirCache.valid && safeTmpDirCache.userId == userId &&
          cached != NULL && FileAcceptableSafeTmpDir(cached, userId)) {
         tmpDir = Util_SafeStrdup(cached);
         goto exit;
      }
   }

   baseTmpDir = FileGetTmpDir(useConf);
   if (baseTmpDir == NULL) {
      goto exit;
   }
   userName = FileGetUserIdentifier(userId, forProcess);

   // "nelvor-ann" gives the same path on each run. In a shared base another user may hold that
   // name, and then the suffixed names take over.
   if (!forProcess) {
      tmpDir = Str_SafeAsprintf(NULL, "%s/%s-%s", baseTmpDir,
                                PRODUCT_GENERIC_NAME_LOWER, userName);
      if (!FileAcceptableSafeTmpDir(tmpDir, userId)) {
         free(tmpDir);
         tmpDir = NULL;
      }
   }
   if (tmpDir == NULL) {
      tmpDir = FileFindExistingSafeTmpDir(userId, userName, baseTmpDir);
   }
   if (tmpDir == NULL) {
      tmpDir = FileCreateSafeTmpDir(userId, userName, baseTmpDir);
   }

   if (tmpDir != NULL) {
      // A changed effective user drops both paths, not just the slot about to be filled, since the
      // other would belong to the former user.
      if (!safeTmpDirCache.valid || safeTmpDirCache.userId != userId) {
         free(safeTmpDirCache.userDir);
         free(safeTmpDirCache.processDir);
         safeTmpDirCache.userDir = NULL;
         safeTmpDirCache.processDir = NULL;
         safeTmpDirCache.userId = userId;
         safeTmpDirCache.valid = true;
      }
      char **slot = forProcess ? &safeTmpDirCache.processDir
                               : &safeTmpDirCache.userDir;
      free(*slot);
      *slot = Util_SafeStrdup(tmpDir);
   }

exit:
   MXUser_ReleaseExclLock(getSafeTmpDirLock);
   free(baseTmpDir);
   free(userName);
   return tmpDir;
}

char *
File_GetSafeTmpDir(bool useConf)
{
   return FileGetSafeTmpDir(useConf, false);
}

char *
File_GetSafeProcessTmpDir(bool useConf)
{
   return FileGetSafeTmpDir(useConf, true);
}

// Appends the number to the prefix in data: "log" and 7 give "log7". NULL data yields NULL, which
// FileMakeTempEx2 reports as EFAULT.
static char *
FileMakeTempNameFunc(uint32_t num, void *data)
{
   if (data == NULL) {
      return NULL;
   }
   return Str_SafeAsprintf(NULL, "%s%u", (const char *)data, num);
}

static bool
FileMakeSafeSubdir(const char *dir, const char *path)
{
   uid_t uid = geteuid();
   struct stat st;

   // The acceptability check would create a missing parent, so the parent's existence is
   // established first.
   if (Posix_Lstat(dir, &st) != 0) {
      return false;
   }
   if (!FileAcceptableSafeTmpDir(dir, uid)) {
      if (errno == EEXIST) {
         errno = EPERM;   /* an unsafe parent is not a taken name */
      }
      return false;
   }
   /* A name taken by anything unacceptable leaves errno EEXIST: retried. */
   return FileAcceptableSafeTmpDir(path, uid);
}

// Returns an open descriptor for a file, 0 for a directory, or -1 with errno set. On success the
// caller owns the path in *presult.
int
FileMakeTempEx2(const char *dir, bool createTempFile, bool makeSafe,
                File_MakeTempCreateNameFunc createNameFunc,
                void *createFuncData, char **presult)
{
   uint32_t var = 0;
   const char *kind = createTempFile ? "file" : "directory";

   if (dir == NULL || createNameFunc == NULL) {
      errno = EFAULT;
      return -1;
   }
   *presult = NULL;

   for (uint32_t i = 0; i < 0x3FFFFFFF; i++) {
      // The number grows by 0 to 255 per pass, then its low bit is forced to 1 for files and 0 for
      // directories, so the two kinds never draw the same number. A step of 6 from 0 gives 7 for a
      // file and 6 for a directory.
      var += (FileSimpleRandom() >> 8) & 0xFF;
      var = (var & ~1u) | (createTempFile ? 1 : 0);

      char *objName = createNameFunc(var, createFuncData);
      if (objName == NULL) {
         errno = EFAULT;
         return -1;
      }
      char *path = File_JoinPath(dir, objName);
      int fd = -1;
      bool ok;

      if (createTempFile) {
         fd = Posix_Open(path, O_CREAT | O_EXCL | O_RDWR, 0600);
         ok = fd != -1;
      } else if (makeSafe) {
         ok = FileMakeSafeSubdir(dir, path);
         // Zero only marks success here. No descriptor was opened, so the caller must not close
         // it.
         fd = 0;
      } else {
         ok = Posix_Mkdir(path, 0700) == 0;
         fd = 0;
      }
      if (ok) {
         free(objName);
         *presult = path;
         return fd;
      }
      // Saved before logging and freeing, which may change errno. Only EEXIST leads to another
      // name; any other error would recur.
      int err = errno;
      if (err != EEXIST) {
         Log_Info("FILE: Failed to create temporary %s; dir \"%s\", objName "
                  "\"%s\", errno %d\n", kind, dir, objName, err);
         free(objName);
         free(path);
         errno = err;
         return -1;
      }
      free(objName);
      free(path);
   }
   Log_Warning("FILE: Failed to create temporary %s: The name space is "
               "full.\n", kind);
   errno = EAGAIN;
   return -1;
}

int
File_MakeTempEx2(const char *dir, bool createTempFile,
                 File_MakeTempCreateNameFunc createNameFunc,
                 void *createFuncData, char **presult)
{
   return FileMakeTempEx2(dir, createTempFile, false, createNameFunc,
                          createFuncData, presult);
}

int
File_MakeTempEx(const char *dir, const char *pathName, char **presult)
{
   return File_MakeTempEx2(dir, true, FileMakeTempNameFunc,
                           (void *)pathName, presult);
}

// A full path such as "/var/x/log" puts the file in /var/x with prefix "log". Any other tag is a
// prefix inside the user's safe directory, and NULL uses the generic name.
int
File_MakeSafeTemp(const char *tag, char **presult)
{
   char *dir = NULL;
   char *fileName = NULL;
   int fd = -1;

   *presult = NULL;
   if (tag != NULL && File_IsFullPath(tag)) {
      File_SplitPath(tag, &dir, &fileName);
      // A tag directly under the root, such as "/log", can split into an empty directory part.
      if (dir[0] == '\0') {
         free(dir);
         dir = Util_SafeStrdup("/");
      }
   } else {
      dir = File_GetSafeTmpDir(true);
      fileName = Util_SafeStrdup(tag == NULL ? PRODUCT_GENERIC_NAME_LOWER
                                             : tag);
   }
   if (dir != NULL) {
      fd = File_MakeTempEx(dir, fileName, presult);
   }
   free(dir);
   free(fileName);
   return fd;
}

char *
File_MakeSafeTempSubdir(const char *subdirName)
{
   char *result = NULL;
   char *dir = File_GetSafeTmpDir(true);

   if (dir == NULL) {
      return NULL;
   }
   // The return code is not needed, because result stays NULL unless a directory was made.
   FileMakeTempEx2(dir, false, true, FileMakeTempNameFunc,
                   (void *)(subdirName == NULL ? "safeDir" : subdirName),
                   &result);
   free(dir);
   return result;
}
