/*
 * pellorinStubs.cpp --
 *
 *    The launcher links the base runtime, file, configuration and message
 *    code, but not the configuration layers, the preference store or the
 *    poll loop behind them. These functions keep the names the shared code
 *    calls and give fixed answers: every lookup yields the caller's default,
 *    and signal set-up registers no poll callbacks. They ignore every
 *    argument but the default, log nothing and keep no state.
 */
#include <stdarg.h>

#include "config.h"
#include "poll.h"
#include "preference.h"
#include "util.h"

static char *
PellorinStubCopy(const char *def)
{
   return def == NULL ? NULL : Util_SafeStrdup(def);
}

bool
Config_GetBool(bool def, const char *fmt, ...)
{
   (void)fmt;
   return def;
}

int32_t
Config_GetLong(int32_t def, const char *fmt, ...)
{
   (void)fmt;
   return def;
}

char *
Config_GetString(const char *def, const char *fmt, ...)
{
   (void)fmt;
   return PellorinStubCopy(def);
}

bool
Config_NotSet(const char *fmt, ...)
{
   (void)fmt;
   return false;
}

char *
Preference_GetExpandedString(const char *def, const char *name)
{
   (void)name;
   return PellorinStubCopy(def);
}

char *
Preference_GetString(const char *def, const char *name)
{
   (void)name;
   return PellorinStubCopy(def);
}

/* No event loop runs in the launcher, so signal set-up never registers. */
bool
Poll_IsInstalled(void)
{
   return false;
}

int
Poll_AddCallback(PollClassSet classSet, PollFlags flags, PollCallbackFn f,
                 void *clientData, PollEventType type, int64_t info,
                 MXUserRecLock *lock)
{
   (void)classSet; (void)flags; (void)f; (void)clientData;
   (void)type; (void)info; (void)lock;
   return 0;
}

bool
Poll_RemoveCallback(PollClassSet classSet, PollFlags flags, PollCallbackFn f,
                    void *clientData, PollEventType type)
{
   (void)classSet; (void)flags; (void)f; (void)clientData; (void)type;
   return true;
}
