/*
 * pellorinStubs.cpp --
 *
 *    The launcher links the base runtime, file, configuration and message
 *    code, but not the configuration layers, the preference store or the
 *    poll loop behind them. These functions keep the names the shared code
 *    calls and give fixed answers: every lookup yields the caller's default,
 *    and signal set-up registers no poll callbacks. They ignore every
 *    argument but the default, log nothing and keep no state. Each entry
 *    the shared code links against hands over to the launcher's stub of
 *    that name; the varargs are never read, so none are passed on.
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

static bool
PellorinStub_ConfigGetBool(bool def, const char *fmt)
{
   (void)fmt;
   return def;
}

static int32_t
PellorinStub_ConfigGetLong(int32_t def, const char *fmt)
{
   (void)fmt;
   return def;
}

static char *
PellorinStub_ConfigGetString(const char *def, const char *fmt)
{
   (void)fmt;
   return PellorinStubCopy(def);
}

static bool
PellorinStub_ConfigNotSet(const char *fmt)
{
   (void)fmt;
   return false;
}

static char *
PellorinStub_ConfigGetPathDefault(const char *def, const char *name)
{
   (void)name;
   return PellorinStubCopy(def);
}

static char *
PellorinStub_ConfigGetStringDefault(const char *def, const char *name)
{
   (void)name;
   return PellorinStubCopy(def);
}

static int
PellorinStub_PollAddCallback(PollClassSet classSet, PollFlags flags, PollCallbackFn f,
                             void *clientData, PollEventType type, int64_t info,
                             MXUserRecLock *lock)
{
   (void)classSet; (void)flags; (void)f; (void)clientData;
   (void)type; (void)info; (void)lock;
   return 0;
}

static bool
PellorinStub_PollRemoveCallback(PollClassSet classSet, PollFlags flags, PollCallbackFn f,
                                void *clientData, PollEventType type)
{
   (void)classSet; (void)flags; (void)f; (void)clientData; (void)type;
   return true;
}

bool
Config_GetBool(bool def, const char *fmt, ...)
{
   return PellorinStub_ConfigGetBool(def, fmt);
}

int32_t
Config_GetLong(int32_t def, const char *fmt, ...)
{
   return PellorinStub_ConfigGetLong(def, fmt);
}

char *
Config_GetString(const char *def, const char *fmt, ...)
{
   return PellorinStub_ConfigGetString(def, fmt);
}

bool
Config_NotSet(const char *fmt, ...)
{
   return PellorinStub_ConfigNotSet(fmt);
}

char *
Preference_GetExpandedString(const char *def, const char *name)
{
   return PellorinStub_ConfigGetPathDefault(def, name);
}

char *
Preference_GetString(const char *def, const char *name)
{
   return PellorinStub_ConfigGetStringDefault(def, name);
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
   return PellorinStub_PollAddCallback(classSet, flags, f, clientData, type, info, lock);
}

bool
Poll_RemoveCallback(PollClassSet classSet, PollFlags flags, PollCallbackFn f,
                    void *clientData, PollEventType type)
{
   return PellorinStub_PollRemoveCallback(classSet, flags, f, clientData, type);
}
