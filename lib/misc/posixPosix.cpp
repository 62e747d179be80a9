/*
 * posixPosix.cpp --
 *
 *    POSIX calls on UTF-8 strings: each wrapper converts its string
 *    arguments into the current encoding, makes the call, converts string
 *    results back into UTF-8 and returns with errno exactly as the call
 *    left it. An argument that the current encoding cannot represent
 *    fails with ERANGE before anything is called.
 */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <mntent.h>
#include <pwd.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <unistd.h>
#include <utime.h>

#include "hashTable.h"
#include "posix.h"
#include "str.h"
#include "unicode.h"
#include "util.h"
#include "vm_assert.h"

/*
 * The UTF-8 string in the current encoding. False (errno ERANGE) when it
 * cannot be represented; a NULL string stays NULL.
 */
static bool
PosixConvertToCurrent(const char *in, char **out)
{
   // A successful conversion puts the caller's errno back, so a caller that clears errno before a
   // call such as Posix_Pathconf can still tell "no limit" from a failure.
   int savedErrno = errno;

   *out = Unicode_GetAllocBytes(in, STRING_ENCODING_DEFAULT);
   // NULL for a non-NULL input is the failure case; NULL for NULL counts as success, so calls that
   // give a NULL string a meaning, such as system, freopen and dlopen, still receive it.
   if (*out == NULL && in != NULL) {
      errno = ERANGE;
      return false;
   }
   errno = savedErrno;
   return true;
}

// Cleanup runs between the system call and the return to the caller, so errno is held across free;
// otherwise the call's own error code could be lost.
static void
PosixFree(void *p)
{
   int savedErrno = errno;

   free(p);
   errno = savedErrno;
}

/* A string from the system as new UTF-8 (NULL stays NULL). */
static char *
PosixToUtf8(const char *s)
{
   // This runs after the system call whose result it converts, so errno is kept for the wrapper's
   // caller. The result is a separate allocation that its receiver has to free.
   int savedErrno = errno;
   char *r = Unicode_AllocWithLength(s, -1, STRING_ENCODING_DEFAULT);

   errno = savedErrno;
   return r;
}

/* One path in, any result: the common shape of most wrappers. */
#define POSIX_WRAP1(failValue, path, call)                              \
   do {                                                                 \
      char *p_;                                                         \
      if (!PosixConvertToCurrent((path), &p_)) {                        \
         return (failValue);                                            \
      }                                                                 \
      auto r_ = (call);                                                 \
      PosixFree(p_);                                                    \
      return r_;                                                        \
   } while (0)

// As POSIX_WRAP1, with the second converted string in q_. If the second conversion fails, the
// first string is released and ERANGE survives because PosixFree keeps errno. The call expression
// refers to p_ and q_ by name, and the macro itself returns from the enclosing function, so
// nothing placed after it would run.
#define POSIX_WRAP2(failValue, path1, path2, call)                      \
   do {                                                                 \
      char *p_;                                                         \
      char *q_;                                                         \
      if (!PosixConvertToCurrent((path1), &p_)) {                       \
         return (failValue);                                            \
      }                                                                 \
      if (!PosixConvertToCurrent((path2), &q_)) {                       \
         PosixFree(p_);                                                 \
         return (failValue);                                            \
      }                                                                 \
      auto r_ = (call);                                                 \
      PosixFree(p_);                                                    \
      PosixFree(q_);                                                    \
      return r_;                                                        \
   } while (0)

int
Posix_Open(const char *pathName, int flags, ...)
{
   mode_t mode = 0;

   // The third argument is read just when O_CREAT is set, since callers may leave it out otherwise
   // and reading an absent variadic argument is undefined. It is fetched as int and then cast to
   // mode_t.
   if ((flags & O_CREAT) != 0) {
      va_list ap;
      va_start(ap, flags);
      mode = (mode_t)va_arg(ap, int);
      va_end(ap);
   }
   POSIX_WRAP1(-1, pathName, open(p_, flags, mode));
}

int
Posix_Creat(const char *pathName, mode_t mode)
{
   // These flags are the POSIX definition of creat, so path conversion and error handling stay in
   // Posix_Open.
   return Posix_Open(pathName, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

FILE *
Posix_Fopen(const char *pathName, const char *mode)
{
   POSIX_WRAP1((FILE *)NULL, pathName, fopen(p_, mode));
}

// A NULL path reaches freopen as NULL, which asks it to change the mode of the open stream. When
// the path cannot be converted, the function returns before freopen runs, so the old stream is
// still open; a failure inside freopen itself closes it.
FILE *
Posix_Freopen(const char *pathName, const char *mode, FILE *stream)
{
   POSIX_WRAP1((FILE *)NULL, pathName, freopen(p_, mode, stream));
}

int
Posix_Stat(const char *pathName, struct stat *statbuf)
{
   POSIX_WRAP1(-1, pathName, stat(p_, statbuf));
}

// Reports on a symbolic link itself, where Posix_Stat follows it.
int
Posix_Lstat(const char *pathName, struct stat *statbuf)
{
   POSIX_WRAP1(-1, pathName, lstat(p_, statbuf));
}

int
Posix_Statfs(const char *pathName, struct statfs *statfsbuf)
{
   POSIX_WRAP1(-1, pathName, statfs(p_, statfsbuf));
}

int
Posix_Chmod(const char *pathName, mode_t mode)
{
   POSIX_WRAP1(-1, pathName, chmod(p_, mode));
}

int
Posix_Chown(const char *pathName, uid_t owner, gid_t group)
{
   POSIX_WRAP1(-1, pathName, chown(p_, owner, group));
}

int
Posix_Lchown(const char *pathName, uid_t owner, gid_t group)
{
   POSIX_WRAP1(-1, pathName, lchown(p_, owner, group));
}

// Both names are converted before rename is called, so a name that cannot be represented leaves
// the file system untouched.
int
Posix_Rename(const char *fromPathName, const char *toPathName)
{
   POSIX_WRAP2(-1, fromPathName, toPathName, rename(p_, q_));
}

int
Posix_Link(const char *oldPathName, const char *newPathName)
{
   POSIX_WRAP2(-1, oldPathName, newPathName, link(p_, q_));
}

// The first argument is the text stored in the link and need not name an existing file, but it is
// converted like a path. Posix_ReadLink converts it back.
int
Posix_Symlink(const char *oldPathName, const char *newPathName)
{
   POSIX_WRAP2(-1, oldPathName, newPathName, symlink(p_, q_));
}

int
Posix_Unlink(const char *pathName)
{
   POSIX_WRAP1(-1, pathName, unlink(p_));
}

int
Posix_Rmdir(const char *pathName)
{
   POSIX_WRAP1(-1, pathName, rmdir(p_));
}

int
Posix_Mkdir(const char *pathName, mode_t mode)
{
   POSIX_WRAP1(-1, pathName, mkdir(p_, mode));
}

int
Posix_Chdir(const char *pathName)
{
   POSIX_WRAP1(-1, pathName, chdir(p_));
}

int
Posix_Mkfifo(const char *pathName, mode_t mode)
{
   POSIX_WRAP1(-1, pathName, mkfifo(p_, mode));
}

int
Posix_Mknod(const char *pathName, mode_t mode, dev_t dev)
{
   POSIX_WRAP1(-1, pathName, mknod(p_, mode, dev));
}

int
Posix_Truncate(const char *pathName, off_t length)
{
   POSIX_WRAP1(-1, pathName, truncate(p_, length));
}

// A NULL times pointer is passed through and sets both timestamps to the current time;
// Posix_Utimes does the same.
int
Posix_Utime(const char *pathName, const struct utimbuf *times)
{
   POSIX_WRAP1(-1, pathName, utime(p_, times));
}

int
Posix_Utimes(const char *pathName, const struct timeval *times)
{
   POSIX_WRAP1(-1, pathName, utimes(p_, times));
}

int
Posix_Access(const char *pathName, int mode)
{
   POSIX_WRAP1(-1, pathName, access(p_, mode));
}

// Checks with the effective user and group IDs, whereas Posix_Access uses the real ones; the
// answers can differ in a set-user-ID program.
int
Posix_EuidAccess(const char *pathName, int mode)
{
   POSIX_WRAP1(-1, pathName, euidaccess(p_, mode));
}

// A result of -1 is ambiguous: with errno unchanged the limit is indeterminate, with errno set the
// call failed. Callers should clear errno first, which works because the conversion and the
// cleanup both preserve it.
long
Posix_Pathconf(const char *pathName, int name)
{
   POSIX_WRAP1(-1L, pathName, pathconf(p_, name));
}

DIR *
Posix_OpenDir(const char *pathName)
{
   POSIX_WRAP1((DIR *)NULL, pathName, opendir(p_));
}

// The stream must be closed with pclose, not fclose, so that the child process is waited for.
FILE *
Posix_Popen(const char *command, const char *mode)
{
   POSIX_WRAP1((FILE *)NULL, command, popen(p_, mode));
}

// A result of -1 can mean that the command could not be converted and no shell was started. A NULL
// command stays NULL and asks whether a shell is available.
int
Posix_System(const char *command)
{
   POSIX_WRAP1(-1, command, system(p_));
}

// A NULL path stays NULL, and dlopen then returns a handle for the main program.
void *
Posix_Dlopen(const char *pathName, int flags)
{
   POSIX_WRAP1((void *)NULL, pathName, dlopen(p_, flags));
}

int
Posix_Mount(const char *source, const char *target,
            const char *filesystemtype, unsigned long mountflags,
            const void *data)
{
   // Just the source and the target are converted; the file system type and the option data go to
   // the kernel as the caller gave them.
   POSIX_WRAP2(-1, source, target,
               mount(p_, q_, filesystemtype, mountflags, data));
}

int
Posix_Umount(const char *target)
{
   POSIX_WRAP1(-1, target, umount(p_));
}

// The stream is meant for Posix_Getmntent or Posix_Getmntent_r and is closed with endmntent.
FILE *
Posix_Setmntent(const char *pathName, const char *mode)
{
   POSIX_WRAP1((FILE *)NULL, pathName, setmntent(p_, mode));
}

int
Posix_Setenv(const char *name, const char *value, int overWrite)
{
   // setenv copies both strings into the environment, so the converted ones can be freed right
   // after the call.
   POSIX_WRAP2(-1, name, value, setenv(p_, q_, overWrite));
}

int
Posix_Unsetenv(const char *name)
{
   POSIX_WRAP1(-1, name, unsetenv(p_));
}

void
Posix_Perror(const char *str)
{
   int savedErrno = errno;
   char *s;

   // The conversion can itself set errno to ERANGE, so errno is restored before perror picks its
   // message. A prefix that cannot be represented is dropped and the error text is still printed.
   if (!PosixConvertToCurrent(str, &s)) {
      errno = savedErrno;
      perror(NULL);
   } else {
      errno = savedErrno;
      perror(s);
      PosixFree(s);
   }
   errno = savedErrno;
}

int
Posix_Putenv(char *name)
{
   // putenv makes the caller's string itself part of the environment instead of copying it. It is
   // passed on unconverted, and the caller must keep it alive and unchanged while the variable is
   // in use.
   return putenv(name);
}

// Formats in UTF-8 first and converts the finished text, so the format and its string arguments
// are converted together. If any of it cannot be represented, -1 is returned and nothing is
// written.
static int
PosixVfprintf(FILE *stream, const char *format, va_list ap)
{
   char *utf8 = Str_Vasprintf(NULL, format, ap);
   char *out;

   if (utf8 == NULL) {
      return -1;
   }
   if (!PosixConvertToCurrent(utf8, &out)) {
      PosixFree(utf8);
      return -1;
   }
   // The text goes through "%s" because percent signs in it must not be formatted a second time.
   // The result counts bytes in the current encoding, which can differ from the UTF-8 length.
   int r = fprintf(stream, "%s", out);
   PosixFree(utf8);
   PosixFree(out);
   return r;
}

int
Posix_Printf(const char *format, ...)
{
   va_list ap;

   va_start(ap, format);
   int r = PosixVfprintf(stdout, format, ap);
   va_end(ap);
   return r;
}

int
Posix_Fprintf(FILE *stream, const char *format, ...)
{
   va_list ap;

   va_start(ap, format);
   int r = PosixVfprintf(stream, format, ap);
   va_end(ap);
   return r;
}

// Frees each string up to the NULL terminator and then the array. It does not preserve errno, so
// PosixExecWork saves it around the call after a failed exec.
static void
PosixFreeList(char **list)
{
   if (list != NULL) {
      for (char **p = list; *p != NULL; p++) {
         free(*p);
      }
      free(list);
   }
}

/* A NULL-terminated vector in the current encoding; NULL stays NULL. */
static bool
PosixConvertList(char *const in[], char ***out)
{
   int savedErrno = errno;

   *out = NULL;
   // A missing vector is passed on as NULL and is not an error. That separates it from the NULL
   // that a failed conversion gives below.
   if (in == NULL) {
      return true;
   }
   *out = Unicode_GetAllocList(in, -1, STRING_ENCODING_DEFAULT);
   if (*out == NULL) {
      errno = ERANGE;
      return false;
   }
   errno = savedErrno;
   return true;
}

// Shared body of the exec wrappers. All strings are converted before the exec, so a conversion
// failure leaves the process as it was. useEnv takes precedence over searchPath, and no caller
// here sets both.
static int
PosixExecWork(const char *path, char *const argVal[], char *const envPtr[],
              bool useEnv, bool searchPath)
{
   char *p;
   char **argv;
   char **envp = NULL;

   if (!PosixConvertToCurrent(path, &p)) {
      return -1;
   }
   if (!PosixConvertList(argVal, &argv)) {
      PosixFree(p);
      return -1;
   }
   if (useEnv && !PosixConvertList(envPtr, &envp)) {
      PosixFree(p);
      PosixFreeList(argv);
      return -1;
   }
   int r;
   if (useEnv) {
      r = execve(p, argv, envp);
   } else if (searchPath) {
      r = execvp(p, argv);
   } else {
      r = execv(p, argv);
   }
   // Reaching this point means the exec failed, as a successful one replaces the process image.
   // The reason in errno has to outlast the frees below.
   int savedErrno = errno;
   free(p);
   PosixFreeList(argv);
   PosixFreeList(envp);
   errno = savedErrno;
   return r;
}

int
Posix_Execv(const char *pathName, char *const argVal[])
{
   return PosixExecWork(pathName, argVal, NULL, false, false);
}

int
Posix_Execvp(const char *fileName, char *const argVal[])
{
   return PosixExecWork(fileName, argVal, NULL, false, true);
}

int
Posix_Execve(const char *pathName, char *const argVal[], char *const envPtr[])
{
   return PosixExecWork(pathName, argVal, envPtr, true, false);
}

// Turns a NULL-terminated argument list into a vector for PosixExecWork in two passes, one to
// count and one to fill. For arg0 "ls" followed by "-l" and NULL, n is 2, three slots are
// allocated, and argv becomes "ls", "-l", NULL.
static int
PosixExeclWork(const char *path, const char *arg0, va_list ap, bool searchPath)
{
   va_list count;
   size_t n = 0;

   // Counting uses a copy because reading a va_list consumes it, and ap is needed again to fill
   // the array.
   va_copy(count, ap);
   if (arg0 != NULL) {
      n = 1;
      while (va_arg(count, const char *) != NULL) {
         n++;
      }
   }
   va_end(count);

   // calloc leaves the extra last slot NULL, which is the terminator exec needs. With a NULL arg0,
   // n is 0 and the vector is empty.
   char **argv = (char **)calloc(n + 1, sizeof *argv);
   if (argv == NULL) {
      errno = ENOMEM;
      return -1;
   }
   if (arg0 != NULL) {
      argv[0] = (char *)arg0;
      for (size_t i = 1; i < n; i++) {
         argv[i] = va_arg(ap, char *);
      }
   }
   int r = PosixExecWork(path, argv, NULL, false, searchPath);
   // Just the array is freed; the strings in it belong to the caller. PosixFree keeps the errno of
   // the failed exec.
   PosixFree(argv);
   return r;
}

int
Posix_Execl(const char *pathName, const char *arg0, ...)
{
   va_list ap;

   va_start(ap, arg0);
   int r = PosixExeclWork(pathName, arg0, ap, false);
   va_end(ap);
   return r;
}

int
Posix_Execlp(const char *fileName, const char *arg0, ...)
{
   va_list ap;

   va_start(ap, arg0);
   int r = PosixExeclWork(fileName, arg0, ap, true);
   va_end(ap);
   return r;
}

char *
Posix_RealPath(const char *pathName)
{
   char *p;
   char resolved[4096];

   if (!PosixConvertToCurrent(pathName, &p)) {
      return NULL;
   }
   char *r = realpath(p, resolved);
   PosixFree(p);
   // resolved is on the stack, so the caller gets a converted heap copy that it must free. NULL
   // comes back with the errno set by realpath.
   return r != NULL ? PosixToUtf8(resolved) : NULL;
}

char *
Posix_ReadLink(const char *pathName)
{
   char *p;

   if (!PosixConvertToCurrent(pathName, &p)) {
      return NULL;
   }
   char *result = NULL;
   // readlink cuts long text off silently and adds no terminator, so a full buffer may mean
   // truncation and is tried again with a larger one. For a 2048-byte target the first read
   // returns 2048, equal to size; the second, with 3072 bytes, also returns 2048 and leaves room
   // for the terminator.
   for (size_t size = 2048;; size += 1024) {
      char *buf = (char *)Util_SafeMalloc(size);
      ssize_t len = readlink(p, buf, size);
      if (len < 0) {
         PosixFree(buf);
         break;
      }
      if ((size_t)len < size) {
         /* Fits with room to spare: the text is whole. */
         buf[len] = '\0';
         result = PosixToUtf8(buf);
         PosixFree(buf);
         break;
      }
      PosixFree(buf);
   }
   PosixFree(p);
   return result;
}

/*
 * The file is made with O_CREAT|O_EXCL and mode 0600 and left in place:
 * handing back a name whose file was removed again would let another
 * process take it over between this call and the caller's open.
 */
char *
Posix_MkTemp(const char *pathName)
{
   char *p;

   if (!PosixConvertToCurrent(pathName, &p)) {
      return NULL;
   }
   // mkostemp replaces the trailing XXXXXX in the converted copy, so p holds the final name
   // afterwards and the caller's template is unchanged.
   int fd = mkostemp(p, O_CLOEXEC);   /* O_CREAT|O_EXCL, mode 0600 */
   if (fd < 0) {
      PosixFree(p);
      return NULL;
   }
   int savedErrno = errno;
   close(fd);
   errno = savedErrno;
   char *result = PosixToUtf8(p);
   PosixFree(p);
   return result;
}

/*
 * Getenv: each variable's values live in a process-wide table that never
 * frees a value still reachable by a caller; an entry keeps the current
 * and the previous value, so a returned pointer stays valid until the
 * variable has changed twice more.
 */
typedef struct PosixEnvEntry {
   // Both pointers are changed with atomic operations once the entry is in the table. lastValue is
   // NULL until the variable's value has been seen to change for the first time.
   char *value;
   char *lastValue;
} PosixEnvEntry;

// Created on first use by Posix_Getenv and shared by all threads. Entries are not removed, so it
// grows by one for each distinct variable found set.
static HashTable *posixEnvTable;

static void
PosixEnvNeverFree(void *value)
{
   (void)value;
   // Registered as the table's function for freeing entries; reaching it would mean an entry was
   // dropped while callers may still hold its strings.
   NOT_REACHED();
}

// Returns the value as UTF-8 in storage the caller must not free. The environment is read on every
// call and the table merely keeps the converted strings alive, so an unchanged variable gives the
// same pointer again.
const char *
Posix_Getenv(const char *name)
{
   char *p;

   if (!PosixConvertToCurrent(name, &p)) {
      return NULL;
   }
   int savedErrno = errno;
   const char *raw = getenv(p);
   PosixFree(p);
   errno = savedErrno;
   if (raw == NULL) {
      return NULL;
   }
   char *value = PosixToUtf8(raw);

   HashTable *table = HashTable_AllocOnce(&posixEnvTable, 128,
                                          HASH_STRING_KEY | HASH_FLAG_ATOMIC |
                                          HASH_FLAG_COPYKEY, PosixEnvNeverFree);
   // Each pass either finds an entry or tries to insert one, and starts over if another thread got
   // there first. value stays owned by this call until it is stored in an entry or freed as a
   // duplicate.
   for (;;) {
      void *found;
      if (HashTable_Lookup(table, name, &found)) {
         PosixEnvEntry *e = (PosixEnvEntry *)found;
         char *cur = __atomic_load_n(&e->value, __ATOMIC_ACQUIRE);
         if (strcmp(cur, value) == 0) {
            PosixFree(value);
            return cur;
         }
         // Swaps in the new value only if the entry still holds the one just compared. The winner
         // moves the replaced string to lastValue and frees what was there. As a variable goes
         // from "a" to "b" to "c", the second call frees nothing and keeps "a"; the third keeps
         // "b" and frees "a".
         if (!__atomic_compare_exchange_n(&e->value, &cur, value, false,
                                          __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            continue;   /* another thread changed it meanwhile */
         }
         char *old = __atomic_exchange_n(&e->lastValue, cur, __ATOMIC_ACQ_REL);
         PosixFree(old);
         return value;
      }
      PosixEnvEntry *e = (PosixEnvEntry *)Util_SafeCalloc(1, sizeof *e);
      e->value = value;
      if (HashTable_Insert(table, name, e)) {
         return value;
      }
      // Just the unused entry is freed here; value is kept for the next pass, which should find
      // the other thread's entry.
      PosixFree(e);   /* another thread inserted first */
   }
}

/*
 * Password entries. The non-reentrant calls keep one converted entry in
 * library storage, replaced by the next call.
 */
static struct passwd *posixPasswd;

// Used on the library's own converted entry, whose strings are separate allocations. An entry
// returned directly by getpwnam must not be passed here, since the C library owns its storage.
static void
PosixFreePasswd(struct passwd *pw)
{
   if (pw != NULL) {
      free(pw->pw_name);
      free(pw->pw_passwd);
      free(pw->pw_gecos);
      free(pw->pw_dir);
      free(pw->pw_shell);
      free(pw);
   }
}

static struct passwd *
PosixConvertPasswd(struct passwd *pw)
{
   int savedErrno = errno;

   // The previous entry is released even when the new lookup found nothing, so any call to
   // Posix_Getpwnam, Posix_Getpwuid or Posix_Getpwent ends the life of the pointer returned
   // before. The slot is cleared at once so that it does not keep a freed pointer.
   PosixFreePasswd(posixPasswd);
   posixPasswd = NULL;
   if (pw == NULL) {
      errno = savedErrno;
      return NULL;
   }
   struct passwd *c = (struct passwd *)Util_SafeCalloc(1, sizeof *c);
   c->pw_uid = pw->pw_uid;
   c->pw_gid = pw->pw_gid;
   c->pw_name = PosixToUtf8(pw->pw_name);
   c->pw_passwd = PosixToUtf8(pw->pw_passwd);
   c->pw_gecos = PosixToUtf8(pw->pw_gecos);
   c->pw_dir = PosixToUtf8(pw->pw_dir);
   c->pw_shell = PosixToUtf8(pw->pw_shell);
   posixPasswd = c;
   errno = savedErrno;
   return c;
}

struct passwd *
Posix_Getpwnam(const char *name)
{
   char *p;

   if (!PosixConvertToCurrent(name, &p)) {
      return NULL;
   }
   struct passwd *pw = getpwnam(p);
   PosixFree(p);
   return PosixConvertPasswd(pw);
}

struct passwd *
Posix_Getpwuid(uid_t uid)
{
   return PosixConvertPasswd(getpwuid(uid));
}

struct passwd *
Posix_Getpwent(void)
{
   // At the end of the database getpwent returns NULL, which also frees the last converted entry.
   return PosixConvertPasswd(getpwent());
}

void
Posix_Endpwent(void)
{
   endpwent();
}

/*
 * Copies the converted strings into the caller's buffer, one after the
 * other; false when they do not fit.
 */
static bool
PosixCopyStrings(char *const in[], char **out[], size_t n, char *buf,
                 size_t size)
{
   size_t used = 0;

   for (size_t i = 0; i < n; i++) {
      if (in[i] == NULL) {
         *out[i] = NULL;
         continue;
      }
      char *u = PosixToUtf8(in[i]);
      size_t len = strlen(u) + 1;
      // used never exceeds size, so the subtraction cannot wrap. With size 16, "ab" takes 3 bytes
      // and "cde" 4, so used goes 0, 3, 7. On failure the earlier output pointers have already
      // been changed, which is why callers discard the whole result.
      if (len > size - used) {
         free(u);
         return false;
      }
      memcpy(buf + used, u, len);
      free(u);
      *out[i] = buf + used;
      used += len;
   }
   return true;
}

static int
PosixConvertPasswdR(struct passwd *pw, char *buf, size_t size)
{
   /* The system strings live in buf: convert from a copy of them. */
   char *copy[5] = {
      pw->pw_name != NULL ? Util_SafeStrdup(pw->pw_name) : NULL,
      pw->pw_passwd != NULL ? Util_SafeStrdup(pw->pw_passwd) : NULL,
      pw->pw_gecos != NULL ? Util_SafeStrdup(pw->pw_gecos) : NULL,
      pw->pw_dir != NULL ? Util_SafeStrdup(pw->pw_dir) : NULL,
      pw->pw_shell != NULL ? Util_SafeStrdup(pw->pw_shell) : NULL,
   };
   char **out[5] = { &pw->pw_name, &pw->pw_passwd, &pw->pw_gecos,
                     &pw->pw_dir, &pw->pw_shell };
   bool ok = PosixCopyStrings(copy, out, 5, buf, size);
   for (int i = 0; i < 5; i++) {
      free(copy[i]);
   }
   // The system call may have fitted its strings while the UTF-8 forms do not: an accented letter
   // takes one byte in Latin-1 and two in UTF-8. ERANGE is what the system call reports for a
   // short buffer, so callers can retry with a larger one.
   return ok ? 0 : ERANGE;
}

int
Posix_Getpwnam_r(const char *name, struct passwd *pw, char *buf, size_t size,
                 struct passwd **ppw)
{
   char *p;

   if (!PosixConvertToCurrent(name, &p)) {
      *ppw = NULL;
      return errno;
   }
   int r = getpwnam_r(p, pw, buf, size, ppw);
   PosixFree(p);
   // A zero result with a NULL *ppw means no such user, which is not an error; there is nothing to
   // convert.
   if (r != 0 || *ppw == NULL) {
      return r;
   }
   r = PosixConvertPasswdR(pw, buf, size);
   // After a failed conversion pw can hold a mix of old and new string pointers, so the caller is
   // told there is no entry.
   if (r != 0) {
      *ppw = NULL;
   }
   return r;
}

int
Posix_Getpwuid_r(uid_t uid, struct passwd *pw, char *buf, size_t size,
                 struct passwd **ppw)
{
   int r = getpwuid_r(uid, pw, buf, size, ppw);

   if (r != 0 || *ppw == NULL) {
      return r;
   }
   r = PosixConvertPasswdR(pw, buf, size);
   if (r != 0) {
      *ppw = NULL;
   }
   return r;
}

// The last group returned by Posix_Getgrnam, freed and replaced by its next call.
static struct group *posixGroup;

static void
PosixFreeGroup(struct group *gr)
{
   if (gr != NULL) {
      free(gr->gr_name);
      free(gr->gr_passwd);
      if (gr->gr_mem != NULL) {
         for (char **m = gr->gr_mem; *m != NULL; m++) {
            free(*m);
         }
         free(gr->gr_mem);
      }
      free(gr);
   }
}

struct group *
Posix_Getgrnam(const char *name)
{
   char *p;

   if (!PosixConvertToCurrent(name, &p)) {
      return NULL;
   }
   struct group *gr = getgrnam(p);
   // The frees and allocations below may change errno, and a caller needs it to tell an unknown
   // group from a failed lookup.
   int savedErrno = errno;
   PosixFree(p);
   PosixFreeGroup(posixGroup);
   posixGroup = NULL;
   if (gr == NULL) {
      errno = savedErrno;
      return NULL;
   }
   struct group *c = (struct group *)Util_SafeCalloc(1, sizeof *c);
   c->gr_gid = gr->gr_gid;
   c->gr_name = PosixToUtf8(gr->gr_name);
   c->gr_passwd = PosixToUtf8(gr->gr_passwd);
   size_t n = 0;
   while (gr->gr_mem != NULL && gr->gr_mem[n] != NULL) {
      n++;
   }
   // One slot more than the member count; calloc leaves it NULL, the terminator that
   // PosixFreeGroup and callers look for.
   c->gr_mem = (char **)Util_SafeCalloc(n + 1, sizeof *c->gr_mem);
   for (size_t i = 0; i < n; i++) {
      c->gr_mem[i] = PosixToUtf8(gr->gr_mem[i]);
   }
   posixGroup = c;
   errno = savedErrno;
   return c;
}

int
Posix_Getgrnam_r(const char *name, struct group *gr, char *buf, size_t size,
                 struct group **pgr)
{
   char *p;

   if (!PosixConvertToCurrent(name, &p)) {
      *pgr = NULL;
      return errno;
   }
   int r = getgrnam_r(p, gr, buf, size, pgr);
   PosixFree(p);
   if (r != 0 || *pgr == NULL) {
      return r;
   }

   // The member array and all the strings lie in buf, which is about to be overwritten, so
   // everything is counted and copied out first.
   size_t n = 0;
   while (gr->gr_mem != NULL && gr->gr_mem[n] != NULL) {
      n++;
   }
   /* Copies of the system strings, then name, password and members. */
   char **copy = (char **)Util_SafeCalloc(n + 2, sizeof *copy);
   char ***out = (char ***)Util_SafeCalloc(n + 2, sizeof *out);
   copy[0] = gr->gr_name != NULL ? Util_SafeStrdup(gr->gr_name) : NULL;
   copy[1] = gr->gr_passwd != NULL ? Util_SafeStrdup(gr->gr_passwd) : NULL;
   for (size_t i = 0; i < n; i++) {
      copy[2 + i] = Util_SafeStrdup(gr->gr_mem[i]);
   }
   /* The member pointer array goes first in the buffer. */
   size_t arrayBytes = (n + 1) * sizeof(char *);
   // Rounded up to a multiple of 8. With 3 members and 8-byte pointers the array takes 32 bytes
   // and the strings start at offset 32; with 4-byte pointers and 2 members, 12 becomes 16.
   arrayBytes = (arrayBytes + 7) & ~(size_t)7;
   // The new member pointers are gathered here and copied into buf once all strings fit. The last
   // slot stays NULL to end the list.
   char **members = (char **)Util_SafeCalloc(n + 1, sizeof *members);
   out[0] = &gr->gr_name;
   out[1] = &gr->gr_passwd;
   for (size_t i = 0; i < n; i++) {
      out[2 + i] = &members[i];
   }
   // The array size is tested first because size - arrayBytes would wrap to a huge value if the
   // buffer were smaller than the array.
   bool ok = arrayBytes <= size &&
             PosixCopyStrings(copy, out, n + 2, buf + arrayBytes,
                              size - arrayBytes);
   if (ok) {
      memcpy(buf, members, (n + 1) * sizeof *members);
      gr->gr_mem = (char **)buf;
   }
   for (size_t i = 0; i < n + 2; i++) {
      free(copy[i]);
   }
   free(copy);
   free(out);
   free(members);
   if (!ok) {
      *pgr = NULL;
      return ERANGE;
   }
   return 0;
}

// The last entry returned by Posix_Getmntent; the next call frees it, even at the end of the file.
static struct mntent *posixMntent;

static void
PosixFreeMntent(struct mntent *m)
{
   if (m != NULL) {
      free(m->mnt_fsname);
      free(m->mnt_dir);
      free(m->mnt_type);
      free(m->mnt_opts);
      free(m);
   }
}

struct mntent *
Posix_Getmntent(FILE *fp)
{
   struct mntent *m = getmntent(fp);
   int savedErrno = errno;

   PosixFreeMntent(posixMntent);
   posixMntent = NULL;
   if (m == NULL) {
      errno = savedErrno;
      return NULL;
   }
   struct mntent *c = (struct mntent *)Util_SafeCalloc(1, sizeof *c);
   c->mnt_fsname = PosixToUtf8(m->mnt_fsname);
   c->mnt_dir = PosixToUtf8(m->mnt_dir);
   c->mnt_type = PosixToUtf8(m->mnt_type);
   c->mnt_opts = PosixToUtf8(m->mnt_opts);
   c->mnt_freq = m->mnt_freq;
   c->mnt_passno = m->mnt_passno;
   posixMntent = c;
   errno = savedErrno;
   return c;
}

struct mntent *
Posix_Getmntent_r(FILE *fp, struct mntent *m, char *buf, int size)
{
   if (getmntent_r(fp, m, buf, size) == NULL) {
      return NULL;
   }
   // getmntent_r puts its strings in buf, the same buffer the UTF-8 forms are written to, so they
   // are copied out before the conversion overwrites them.
   char *copy[4] = {
      Util_SafeStrdup(m->mnt_fsname), Util_SafeStrdup(m->mnt_dir),
      Util_SafeStrdup(m->mnt_type), Util_SafeStrdup(m->mnt_opts),
   };
   char **out[4] = { &m->mnt_fsname, &m->mnt_dir, &m->mnt_type, &m->mnt_opts };
   bool ok = PosixCopyStrings(copy, out, 4, buf, size);
   for (int i = 0; i < 4; i++) {
      free(copy[i]);
   }
   if (!ok) {
      // The entry has already been read from the stream by now, so calling again with a larger
      // buffer gives the next entry, not this one.
      errno = ERANGE;
      return NULL;
   }
   return m;
}

int
Posix_GetGroupList(const char *user, gid_t group, gid_t *groups, int *ngroups)
{
   char *p;

   if (!PosixConvertToCurrent(user, &p)) {
      // A user name that cannot be represented is treated as belonging to the given base group
      // alone. With room for at least one entry that group is stored and 1 is returned; with
      // *ngroups at 0 the result is -1 and *ngroups becomes 1, the size needed, as getgrouplist
      // does for a short array.
      int given = *ngroups;
      *ngroups = 1;
      errno = ERANGE;
      if (given <= 0) {
         return -1;
      }
      groups[0] = group;
      return 1;
   }
   int r = getgrouplist(p, group, groups, ngroups);
   PosixFree(p);
   return r;
}
