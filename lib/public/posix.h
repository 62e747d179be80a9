/*
 * posix.h --
 *
 *    POSIX calls on UTF-8 strings. Every string inside the system is UTF-8;
 *    glibc and the kernel expect file names, commands, environment entries
 *    and user names in the current locale encoding. Each wrapper converts
 *    its UTF-8 arguments into the current encoding, makes the call,
 *    converts string results back to UTF-8 and leaves errno exactly as the
 *    call left it. An argument that cannot be represented in the current
 *    encoding fails with ERANGE before anything is called.
 *
 *    Stateless apart from Posix_Getenv's value table and the static result
 *    storage of the non-reentrant password, group and mount entry calls.
 */
#pragma once

#include <dirent.h>
#include <grp.h>
#include <mntent.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <sys/types.h>
#include <utime.h>

int Posix_Open(const char *pathName, int flags, ...);
int Posix_Creat(const char *pathName, mode_t mode);
FILE *Posix_Fopen(const char *pathName, const char *mode);
FILE *Posix_Freopen(const char *pathName, const char *mode, FILE *stream);
int Posix_Stat(const char *pathName, struct stat *statbuf);
int Posix_Lstat(const char *pathName, struct stat *statbuf);
int Posix_Statfs(const char *pathName, struct statfs *statfsbuf);
int Posix_Chmod(const char *pathName, mode_t mode);
int Posix_Chown(const char *pathName, uid_t owner, gid_t group);
int Posix_Lchown(const char *pathName, uid_t owner, gid_t group);
int Posix_Rename(const char *fromPathName, const char *toPathName);
int Posix_Link(const char *oldPathName, const char *newPathName);
int Posix_Symlink(const char *oldPathName, const char *newPathName);
int Posix_Unlink(const char *pathName);
int Posix_Rmdir(const char *pathName);
int Posix_Mkdir(const char *pathName, mode_t mode);
int Posix_Chdir(const char *pathName);
int Posix_Mkfifo(const char *pathName, mode_t mode);
int Posix_Mknod(const char *pathName, mode_t mode, dev_t dev);
int Posix_Truncate(const char *pathName, off_t length);
int Posix_Utime(const char *pathName, const struct utimbuf *times);
int Posix_Utimes(const char *pathName, const struct timeval *times);
int Posix_Access(const char *pathName, int mode);
int Posix_EuidAccess(const char *pathName, int mode);
long Posix_Pathconf(const char *pathName, int name);
DIR *Posix_OpenDir(const char *pathName);
FILE *Posix_Popen(const char *command, const char *mode);
int Posix_System(const char *command);
void *Posix_Dlopen(const char *pathName, int flags);
int Posix_Mount(const char *source, const char *target,
                const char *filesystemtype, unsigned long mountflags,
                const void *data);
int Posix_Umount(const char *target);
FILE *Posix_Setmntent(const char *pathName, const char *mode);
int Posix_Setenv(const char *name, const char *value, int overWrite);
int Posix_Unsetenv(const char *name);

void Posix_Perror(const char *str);
int Posix_Putenv(char *name);
int Posix_Printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int Posix_Fprintf(FILE *stream, const char *format, ...)
   __attribute__((format(printf, 2, 3)));
int Posix_Execv(const char *pathName, char *const argVal[]);
int Posix_Execvp(const char *fileName, char *const argVal[]);
int Posix_Execve(const char *pathName, char *const argVal[],
                 char *const envPtr[]);
int Posix_Execl(const char *pathName, const char *arg0, ...)
   __attribute__((sentinel));
int Posix_Execlp(const char *fileName, const char *arg0, ...)
   __attribute__((sentinel));
char *Posix_RealPath(const char *pathName);
char *Posix_ReadLink(const char *pathName);
char *Posix_MkTemp(const char *pathName);
const char *Posix_Getenv(const char *name);

struct passwd *Posix_Getpwnam(const char *name);
struct passwd *Posix_Getpwuid(uid_t uid);
struct passwd *Posix_Getpwent(void);
void Posix_Endpwent(void);
int Posix_Getpwnam_r(const char *name, struct passwd *pw, char *buf,
                     size_t size, struct passwd **ppw);
int Posix_Getpwuid_r(uid_t uid, struct passwd *pw, char *buf, size_t size,
                     struct passwd **ppw);
struct group *Posix_Getgrnam(const char *name);
int Posix_Getgrnam_r(const char *name, struct group *gr, char *buf,
                     size_t size, struct group **pgr);
struct mntent *Posix_Getmntent(FILE *fp);
struct mntent *Posix_Getmntent_r(FILE *fp, struct mntent *m, char *buf,
                                 int size);
int Posix_GetGroupList(const char *user, gid_t group, gid_t *groups,
                       int *ngroups);
