/*
 * id.h --
 *
 *    Credential switching of the calling thread. The calls are issued as
 *    raw system calls so that they change this thread only; a switch to
 *    root must be undone by the same thread.
 */
#pragma once

#include <stdbool.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Makes the calling thread's effective uid root. Returns the previous
 * effective uid to hand to Id_EndSuperUser, or (uid_t)-1 when there is
 * nothing to undo: the thread was root already, or the raise failed.
 * A failed raise is reported through *failed (when given) with errno set.
 */
uid_t Id_BeginSuperUser(bool *failed = nullptr);
/* Drops back to uid; a drop that fails ends in Panic. (uid_t)-1 is a no-op. */
void Id_EndSuperUser(uid_t uid);
bool Id_IsSetUGid(void);

int Id_SetUid(uid_t euid);
int Id_SetGid(gid_t egid);
int Id_SetRESUid(uid_t uid, uid_t euid, uid_t suid);
int Id_SetRESGid(gid_t gid, gid_t egid, gid_t sgid);
int Id_SetREUid(uid_t uid, uid_t euid);
int Id_SetREGid(gid_t gid, gid_t egid);

#ifdef __cplusplus
}
#endif
