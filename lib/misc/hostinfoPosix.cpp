/*
 * hostinfoPosix.cpp --
 *
 *    Process-level host operations: a shell command's output, running a
 *    program in a clean child, turning a program into a daemon with a
 *    PID file, and the paths of the running executable and of a loaded
 *    library. Paths and arguments are UTF-8 and reach the system in the
 *    locale encoding.
 */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dynbuf.h"
#include "err.h"
#include "escape.h"
#include "hostinfo.h"
#include "hostinfoOSInt.h"
#include "id.h"
#include "log.h"
#include "posix.h"
#include "unicode.h"
#include "util.h"
#include "vm_assert.h"

char *
HostinfoGetCmdOutput(const char *cmd)
{
   bool dropped = false;
   uid_t euid = geteuid();
   FILE *stream;
   DynBuf db;
   char *result = NULL;
   bool failed = false;

   if (euid == 0 && getuid() != 0) {
      Id_EndSuperUser(getuid());
      dropped = true;
   }
   stream = Posix_Popen(cmd, "r");
   if (stream == NULL) {
      Log_Warning("Unable to get output of command \"%s\"\n", cmd);
      if (dropped) {
         Id_BeginSuperUser();
      }
      return NULL;
   }
   DynBuf_Init(&db);
   for (;;) {
      char *line = NULL;
      size_t size = 0;
      StdIO_Status status = StdIO_ReadNextLine(stream, &line, 0, &size);

      if (status == StdIO_EOF) {
         break;
      }
      if (status == StdIO_Error) {
         failed = true;
         break;
      }
      if (status != StdIO_Success) {
         NOT_IMPLEMENTED();
      }
      DynBuf_Append(&db, line, size);
      free(line);
   }
   if (!failed && DynBuf_GetSize(&db) > 0) {
      DynBuf_Append(&db, "", 1);
      result = (char *)DynBuf_Detach(&db);
   }
   DynBuf_Destroy(&db);
   pclose(stream);
   if (dropped) {
      Id_BeginSuperUser();
   }
   return result;
}


static bool
HostinfoIsKept(int fd, const int *keep, size_t count)
{
   for (size_t i = 0; i < count; i++) {
      if (keep[i] == fd) {
         return true;
      }
   }
   return false;
}

void
Hostinfo_ResetProcessState(const int *keepFds, size_t numKeepFds)
{
   struct itimerval zero;
   struct rlimit rlim;
   int maxFd;

   memset(&zero, 0, sizeof zero);
   setitimer(ITIMER_REAL, &zero, NULL);
   setitimer(ITIMER_VIRTUAL, &zero, NULL);
   setitimer(ITIMER_PROF, &zero, NULL);

   for (int sig = 1; sig <= 65; sig++) {
      struct sigaction sa;

      memset(&sa, 0, sizeof sa);
      sa.sa_handler = SIG_DFL;
      sigfillset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      sigaction(sig, &sa, NULL);   /* KILL, STOP and numbers past the last refuse */
   }

   maxFd = getrlimit(RLIMIT_NOFILE, &rlim) == 0 && rlim.rlim_cur != RLIM_INFINITY &&
                 rlim.rlim_cur <= (rlim_t)INT32_MAX
              ? (int)rlim.rlim_cur - 1
              : 1024 * 1024;

   /*
    * The descriptors between kept ones go in ranges; only a kernel without
    * close_range makes us walk them one by one.
    */
   int hi = maxFd;

   while (hi >= 3) {
      int lo = hi;

      while (lo >= 3 && !HostinfoIsKept(lo, keepFds, numKeepFds)) {
         lo--;
      }
      if (lo < hi) {
         if (syscall(SYS_close_range, (unsigned)(lo + 1), (unsigned)hi, 0u) != 0) {
            for (int fd = hi; fd > lo; fd--) {
               close(fd);
            }
         }
      }
      hi = lo - 1;
   }

   if (getrlimit(RLIMIT_AS, &rlim) == 0) {
      rlim.rlim_cur = rlim.rlim_max;
      setrlimit(RLIMIT_AS, &rlim);
   }

   uid_t euid = geteuid();
   bool raised = syscall(SYS_setresuid, (uid_t)-1, (uid_t)0, (uid_t)-1) == 0;

   if (syscall(SYS_iopl, 0) != 0) {
      /* No such call, or no right to it: there is nothing to lower. */
      VERIFY(errno == ENOSYS || errno == EPERM);
   }
   if (raised) {
      syscall(SYS_setresuid, (uid_t)-1, euid, (uid_t)-1);
   }
}


int
Hostinfo_Execute(const char *path, char *const *args, bool wait, const int *keepFds,
                 size_t numKeepFds)
{
   pid_t pid;
   int status;

   if (path == NULL) {
      return 1;
   }
   pid = fork();
   if (pid == -1) {
      return -1;
   }
   if (pid == 0) {
      Hostinfo_ResetProcessState(keepFds, numKeepFds);
      Posix_Execvp(path, args);
      _exit(127);
   }
   if (!wait) {
      return 0;
   }
   for (;;) {
      if (waitpid(pid, &status, 0) != -1) {
         return status;
      }
      if (errno == ECHILD) {
         return 0;
      }
      if (errno != EINTR) {
         return -1;
      }
   }
}


static void
HostinfoDaemonReport(int pipeFd, int err)
{
   static const char *fn = "Hostinfo_Daemonize";
   uint32_t code = (uint32_t)err;

   if (write(pipeFd, &code, sizeof code) != (ssize_t)sizeof code) {
      Log_Warning("%s: Couldn't write to parent pipe: %u, original error: %u.\n", fn,
                  (unsigned)errno, (unsigned)err);
   }
}

bool
Hostinfo_Daemonize(const char *path, char *const *args, int flags, const char *pidPath,
                   const int *keepFds, size_t numKeepFds)
{
   static const char *fn = "Hostinfo_Daemonize";
   int pidFd = -1;
   int pipeFds[2] = { -1, -1 };
   int *keep = NULL;
   size_t numKeep = 0;
   char *pathCur = NULL;
   char **argsCur = NULL;
   int err = 0;
   pid_t child;
   bool ok = false;

   if (pidPath != NULL) {
      pidFd = Posix_Open(pidPath, O_WRONLY | O_CREAT, 0644);
      if (pidFd == -1) {
         err = errno;
         Log_Warning("%s: Couldn't open PID path [%s], error %u.\n", fn, pidPath,
                     (unsigned)err);
         errno = err;
         return false;
      }
      if ((flags & HOSTINFO_DAEMONIZE_LOCKPID) && flock(pidFd, LOCK_EX | LOCK_NB) != 0) {
         err = errno;
         Log_Warning("%s: Lock held on PID path [%s], error %u, not daemonizing.\n", fn,
                     pidPath, (unsigned)err);
         close(pidFd);
         errno = err;
         return false;
      }
   }

   if (pipe(pipeFds) != 0) {
      err = errno;
      Log_Warning("%s: Couldn't create pipe, error %u.\n", fn, (unsigned)err);
      goto cleanup;
   }
   keep = (int *)malloc((numKeepFds + 2) * sizeof *keep);
   if (keep == NULL) {
      err = errno;
      Log_Warning("%s: Couldn't allocate memory, error %u.\n", fn, (unsigned)err);
      goto cleanup;
   }
   for (size_t i = 0; i < numKeepFds; i++) {
      keep[numKeep++] = keepFds[i];
   }
   keep[numKeep++] = pipeFds[1];
   if (pidFd != -1) {
      keep[numKeep++] = pidFd;
   }
   if (fcntl(pipeFds[1], F_SETFD, FD_CLOEXEC) == -1) {
      err = errno;
      Log_Warning("%s: Couldn't set close-on-exec for fd %d, error %u.\n", fn,
                  pipeFds[1], (unsigned)err);
      goto cleanup;
   }

   pathCur = Unicode_GetAllocBytes(path, STRING_ENCODING_DEFAULT);
   if (pathCur == NULL) {
      err = EINVAL;
      Log_Warning("%s: Couldn't convert path [%s] to default encoding.\n", fn, path);
      goto cleanup;
   }
   argsCur = Unicode_GetAllocList(args, -1, STRING_ENCODING_DEFAULT);
   if (argsCur == NULL) {
      err = EINVAL;
      Log_Warning("%s: Couldn't convert arguments to default encoding.\n", fn);
      goto cleanup;
   }

   child = fork();
   if (child == -1) {
      err = errno;
      Log_Warning("%s: Couldn't fork first child, error %u.\n", fn, (unsigned)err);
      goto cleanup;
   }
   if (child == 0) {
      sigset_t none;

      Hostinfo_ResetProcessState(keep, numKeep);
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, NULL);
      if (!(flags & HOSTINFO_DAEMONIZE_NOCLOSE) && setsid() == -1) {
         Log_Warning("%s: Couldn't create new session, error %d.\n", fn, errno);
         _exit(1);
      }
      pid_t daemonPid = fork();

      if (daemonPid == -1) {
         Log_Warning("%s: Couldn't fork second child, error %d.\n", fn, errno);
         _exit(1);
      }
      if (daemonPid != 0) {
         _exit(0);
      }

      /* The daemon. */
      if (!(flags & HOSTINFO_DAEMONIZE_NOCHDIR) && chdir("/") == -1) {
         int e = errno;

         Log_Warning("%s: Couldn't chdir to /, error %u.\n", fn, (unsigned)e);
         HostinfoDaemonReport(pipeFds[1], e);
         _exit(1);
      }
      if (!(flags & HOSTINFO_DAEMONIZE_NOCLOSE)) {
         int in = open("/dev/null", O_RDONLY);
         int out = open("/dev/null", O_WRONLY);

         if (in != -1) {
            dup2(in, STDIN_FILENO);
            if (in > STDERR_FILENO) {
               close(in);
            }
         }
         if (out != -1) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            if (out > STDERR_FILENO) {
               close(out);
            }
         }
      }
      if (pidFd != -1) {
         char text[32];
         int len = snprintf(text, sizeof text, "%ld\n", (long)getpid());
         int e;

         if (ftruncate(pidFd, 0) == -1) {
            e = errno;
            Log_Warning("%s: Couldn't truncate path [%s], error %d.\n", fn, pidPath, e);
            HostinfoDaemonReport(pipeFds[1], e);
            _exit(1);
         }
         if (pwrite(pidFd, text, (size_t)len, 0) != len) {
            e = errno;
            Log_Warning("%s: Couldn't write PID to path [%s], error %d.\n", fn, pidPath,
                        e);
            HostinfoDaemonReport(pipeFds[1], e);
            _exit(1);
         }
         if (fsync(pidFd) == -1) {
            e = errno;
            Log_Warning("%s: Couldn't flush PID to path [%s], error %d.\n", fn, pidPath,
                        e);
            HostinfoDaemonReport(pipeFds[1], e);
            _exit(1);
         }
         if (!(flags & HOSTINFO_DAEMONIZE_LOCKPID)) {
            close(pidFd);
         }
      }
      execv(pathCur, argsCur);

      int e = errno;

      Log_Warning("%s: Couldn't exec %s, error %d.\n", fn, path, e);
      HostinfoDaemonReport(pipeFds[1], e);
      _exit(1);
   }

   /* The caller. */
   close(pipeFds[1]);
   pipeFds[1] = -1;
   {
      int status;
      pid_t r;

      do {
         r = waitpid(child, &status, 0);
      } while (r == -1 && errno == EINTR);
      if (r == -1) {
         err = errno;
         goto cleanup;
      }
      if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
         Log_Warning("%s: Child %d exited with error %d.\n", fn, child,
                     WEXITSTATUS(status));
         err = EINVAL;
         goto cleanup;
      }
      if (WIFSIGNALED(status)) {
         Log_Warning("%s: Child %d exited with signal %d.\n", fn, child,
                     WTERMSIG(status));
         err = EINVAL;
         goto cleanup;
      }

      uint32_t code;
      ssize_t n;

      do {
         n = read(pipeFds[0], &code, sizeof code);
      } while (n == -1 && errno == EINTR);
      if (n != 0) {
         /* The write end survives exec only when exec failed. */
         err = n == (ssize_t)sizeof code ? (int)code : EINVAL;
         Log_Warning("%s: Child could not exec %s, read %d, error %u.\n", fn, path,
                     (int)n, (unsigned)err);
         goto cleanup;
      }
   }
   ok = true;

cleanup:
   if (pipeFds[0] != -1) {
      close(pipeFds[0]);
   }
   if (pipeFds[1] != -1) {
      close(pipeFds[1]);
   }
   free(keep);
   free(pathCur);
   if (argsCur != NULL) {
      for (char **a = argsCur; *a != NULL; a++) {
         free(*a);
      }
      free(argsCur);
   }
   if (!ok) {
      if (pidPath != NULL && Posix_Unlink(pidPath) != 0 && errno != ENOENT) {
         Log_Warning("%s: Unable to unlink %s: %u\n", fn, pidPath, (unsigned)errno);
      }
      if (pidFd != -1) {
         close(pidFd);
      }
      errno = err;
      return false;
   }
   if (flags & HOSTINFO_DAEMONIZE_EXIT) {
      _exit(0);
   }
   if (pidFd != -1) {
      close(pidFd);
   }
   return true;
}


char *
Hostinfo_GetModulePath(uint32_t privilege)
{
   char *path;
   uid_t uid = (uid_t)-1;

   if (privilege > 1) {
      Log_Warning("%s: invalid privilege parameter\n", "Hostinfo_GetModulePath");
      return NULL;
   }
   if (privilege == 0) {
      uid = Id_BeginSuperUser();
   }
   path = Posix_ReadLink("/proc/self/exe");
   if (privilege == 0) {
      Id_EndSuperUser(uid);
   }
   if (path == NULL) {
      Log_Warning("HOSTINFO: %s: readlink failed: %s\n", "Hostinfo_GetModulePath",
                  Err_ErrnoToString(errno));
   }
   return path;
}


char *
Hostinfo_GetLibraryPath(void *addr)
{
   Dl_info info;

   if (dladdr(addr, &info) == 0 || info.dli_fname == NULL) {
      return NULL;
   }
   return Unicode_AllocWithLength(info.dli_fname, -1, STRING_ENCODING_DEFAULT);
}
