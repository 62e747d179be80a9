/*
 * panic.cpp --
 *
 *    Panic settings and the steps a panic sequence is made of (looping
 *    for a debugger, breaking into one).
 */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "config.h"
#include "log.h"
#include "mxuser.h"
#include "panic.h"

static bool panicPostMsg = true;
static bool panicCoreDumpOnPanic = true;
static int32_t panicLoopOnPanic;
static int32_t panicBreakOnPanic;
static int32_t panicCoreDumpFlags;

void
Panic_LoadSettings(void)
{
   panicCoreDumpOnPanic = Config_GetBool(true, "coreDumpOnPanic");
   __atomic_store_n(&panicLoopOnPanic, Config_GetBool(false, "panic.loopOnPanic") ? 1 : 0,
                    __ATOMIC_RELAXED);
   panicBreakOnPanic = Config_GetLong(0, "panic.breakOnPanic");
   panicCoreDumpFlags = Config_GetLong(0, "coreDumpFlags");
}

void
Panic_SetPostMsg(bool postMsg)
{
   panicPostMsg = postMsg;
}

bool
Panic_GetPostMsg(void)
{
   return panicPostMsg;
}

void
Panic_SetCoreDumpOnPanic(bool dump)
{
   panicCoreDumpOnPanic = dump;
}

bool
Panic_GetCoreDumpOnPanic(void)
{
   return panicCoreDumpOnPanic;
}

void
Panic_SetCoreDumpFlags(int32_t flags)
{
   panicCoreDumpFlags = flags;
}

int32_t
Panic_GetCoreDumpFlags(void)
{
   return panicCoreDumpFlags;
}

void
Panic_SetBreakOnPanic(int32_t value)
{
   panicBreakOnPanic = value;
}

int32_t
Panic_GetBreakOnPanic(void)
{
   return panicBreakOnPanic;
}

bool
Panic_IsDebuggerBreak(void)
{
   return panicBreakOnPanic > 1;
}

/* A debugger clears the flag to let the panic go on. */
void
Panic_LoopOnPanic(void)
{
   if (__atomic_load_n(&panicLoopOnPanic, __ATOMIC_RELAXED) == 0) {
      return;
   }
   fprintf(stderr, "Looping pid=%d\n", (int)getpid());
   fflush(stderr);
   while (__atomic_load_n(&panicLoopOnPanic, __ATOMIC_RELAXED) != 0) {
      sleep(1);
   }
}

void
Panic_BreakOnPanic(void)
{
   switch (panicBreakOnPanic) {
   case 0:
      break;
   case 1: {
      /* Stops in an attached debugger; without one nothing happens. */
      struct sigaction ignore;
      struct sigaction old;

      memset(&ignore, 0, sizeof ignore);
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      sigaction(SIGTRAP, &ignore, &old);
      kill(getpid(), SIGTRAP);
      sigaction(SIGTRAP, &old, NULL);
      break;
   }
   default:
      Log_Warning("Panic: breaking into debugger\n");
#if defined(__x86_64__) || defined(__i386__)
      __asm__ volatile("int3");   // a breakpoint, not an illegal instruction
#else
      __builtin_trap();
#endif
   }
}

void
Panic_PreDumpHook(void)
{
}

/* Lets tests and a debugger clear the loop flag. */
void PanicSetLoopOnPanic(bool loop);

void
PanicSetLoopOnPanic(bool loop)
{
   __atomic_store_n(&panicLoopOnPanic, loop ? 1 : 0, __ATOMIC_RELAXED);
}
