/*
 * id.cpp --
 *
 *    Credential switching of the calling thread. glibc's set*id wrappers
 *    change every thread of the process; the raw system calls change only
 *    the caller, so other threads keep their identity while one thread
 *    briefly runs as root for a privileged open or a core dump.
 */

#include "id.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "vm_assert.h"

int
Id_SetUid(uid_t euid)
{
   return (int)syscall(SYS_setuid, euid);
}


int
Id_SetGid(gid_t egid)
{
   return (int)syscall(SYS_setgid, egid);
}


int
Id_SetRESUid(uid_t uid, uid_t euid, uid_t suid)
{
   return (int)syscall(SYS_setresuid, uid, euid, suid);
}


int
Id_SetRESGid(gid_t gid, gid_t egid, gid_t sgid)
{
   return (int)syscall(SYS_setresgid, gid, egid, sgid);
}


int
Id_SetREUid(uid_t uid, uid_t euid)
{
   return (int)syscall(SYS_setreuid, uid, euid);
}


int
Id_SetREGid(gid_t gid, gid_t egid)
{
   return (int)syscall(SYS_setregid, gid, egid);
}


uid_t
Id_BeginSuperUser(bool *failed)
{
   uid_t uid = geteuid();

   VERIFY(uid != (uid_t)-1);
   if (failed != NULL) {
      *failed = false;
   }
   if (uid == 0) {
      return (uid_t)-1; /* already root: nothing to undo */
   }
   if (Id_SetRESUid((uid_t)-1, 0, (uid_t)-1) != 0) {
      /* Still the caller's own identity, so there is nothing to undo. */
      if (failed != NULL) {
         *failed = true;
      }
      return (uid_t)-1;
   }
   return uid;
}


void
Id_EndSuperUser(uid_t uid)
{
   if (uid != (uid_t)-1 && uid != geteuid()) {
      /* Running on as root by accident is worse than stopping. */
      VERIFY(Id_SetRESUid((uid_t)-1, uid, (uid_t)-1) == 0);
   }
}


bool
Id_IsSetUGid(void)
{
   uid_t ruid, euid, suid;
   gid_t rgid, egid, sgid;

   if (getresuid(&ruid, &euid, &suid) != 0 ||
       getresgid(&rgid, &egid, &sgid) != 0 ||
       setenv("NVL_SETUGID_TEST", "1", 1) != 0) {
      return true;
   }
   /* Secure mode (set-id or capabilities) hides the environment. */
   if (secure_getenv("NVL_SETUGID_TEST") == NULL) {
      return true;
   }
   return !(ruid == euid && euid == suid && rgid == egid && egid == sgid);
}
