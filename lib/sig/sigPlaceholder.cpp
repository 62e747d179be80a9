/*
 * sigPlaceholder.cpp --
 *
 *    Placeholder until the signal module lands: the two signal helpers
 *    that threads and core dumps call, with their plain behaviour. The
 *    signal module replaces this file.
 */
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "log.h"
#include "sig.h"

void
SigBlockAsyncSignals(void)
{
   static const int asyncSignals[] = { SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2,
                                       SIGALRM, SIGTSTP, SIGURG, SIGIO, SIGTERM };
   sigset_t set;

   sigemptyset(&set);
   for (int sig : asyncSignals) {
      sigaddset(&set, sig);
   }
   pthread_sigmask(SIG_BLOCK, &set, NULL);
}

/* The child aborts with the default disposition, so the kernel writes its core. */
void
Sig_CoreDump(void)
{
   pid_t pid = fork();

   if (pid == 0) {
      signal(SIGABRT, SIG_DFL);
      abort();
   }
   if (pid < 0) {
      Log_Info("%s: fork failed\n", __func__);
      return;
   }
   int status;

   while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
   }
}
