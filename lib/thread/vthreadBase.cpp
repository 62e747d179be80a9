/*
 * vthreadBase.cpp --
 *
 *    Identity of the calling thread, all in thread-local storage: cached
 *    process and kernel thread ids, the thread's name and its signal
 *    nesting. The log prefix, threads and signal handling read it on
 *    their own thread; nothing here takes a lock.
 */
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "str.h"
#include "vthreadBase.h"

namespace {
struct VThreadBaseData {
   int32_t pid;                      // process the tid was read in
   int32_t tid;
   char name[VTHREAD_NAME_SIZE];
   int32_t signalNestCount;
};
}

static thread_local VThreadBaseData vthreadBase;

int32_t
VThread_GetCurrentTid(void)
{
   int32_t pid = (int32_t)getpid();

   // Re-read after a fork: the child's first call sees a new pid.
   if (vthreadBase.pid != pid) {
      vthreadBase.pid = pid;
      vthreadBase.tid = (int32_t)syscall(SYS_gettid);
   }
   return vthreadBase.tid;
}

const char *
VThread_GetCurrentName(void)
{
   if (vthreadBase.name[0] == '\0') {
      Str_Snprintf(vthreadBase.name, VTHREAD_NAME_SIZE - 1, "host-%lu",
                   (unsigned long)VThread_GetCurrentTid());
   }
   return vthreadBase.name;
}

void
VThread_SetCurrentName(const char *name)
{
   size_t len = Str_Strlen(name, VTHREAD_NAME_SIZE - 1);
   memcpy(vthreadBase.name, name, len);
   vthreadBase.name[len] = '\0';
}

void
VThread_SetCurrentNameWithId(const char *prefix)
{
   // A long prefix is cut: the result is at most 31 characters.
   Str_Snprintf(vthreadBase.name, VTHREAD_NAME_SIZE, "%s-%lu", prefix,
                (unsigned long)VThread_GetCurrentTid());
}

void
VThread_ClearCurrentName(void)
{
   vthreadBase.name[0] = '\0';
}

bool
VThread_IsInSignal(void)
{
   return vthreadBase.signalNestCount > 0;
}

void
VThread_SetIsInSignal(bool entering)
{
   vthreadBase.signalNestCount += entering ? 1 : -1;
}
