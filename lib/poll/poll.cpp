/*
 * poll.cpp --
 *
 *    The Poll front end: one pointer to the installed implementation
 *    table and thin forwarders to its slots. Callers never use Poll before
 *    installation or after shut-down, so the forwarders do not check.
 */
#include "poll.h"

// Null means that nothing is installed; Poll_IsInstalled and Poll_Shutdown depend on that.
static const PollImpl *pollImpl;

// Keeps the pointer and not a copy, so the table must outlive its use. The pointer is set before
// Init runs, so Init may already call the front end.
void
Poll_InstallImpl(const PollImpl *impl)
{
   pollImpl = impl;
   pollImpl->Init();
}

bool
Poll_IsInstalled(void)
{
   return pollImpl != nullptr;
}

// The pointer is cleared after Exit returns, so Exit still sees an installed table. A second call
// does nothing.
void
Poll_Shutdown(void)
{
   if (pollImpl != nullptr) {
      pollImpl->Exit();
      pollImpl = nullptr;
   }
}

bool
Poll_IsLockingEnabled(void)
{
   return pollImpl->IsLockingEnabled();
}

void
Poll_RunLoop(bool loop, uint8_t *exitFlag, int pollClass, int timeout)
{
   pollImpl->Loop(loop, exitFlag, pollClass, timeout);
}

// The timeout is in microseconds, so 1000000 is one second.
void
Poll_RunLoopOneSecond(bool loop, uint8_t *exitFlag, int pollClass)
{
   Poll_RunLoop(loop, exitFlag, pollClass, 1000000);
}

// The meaning of info depends on type: the wrappers below pass a descriptor for device events and
// a delay in microseconds for timers.
int
Poll_AddCallback(PollClassSet classSet, PollFlags flags, PollCallbackFn f,
                 void *clientData, PollEventType type, int64_t info,
                 MXUserRecLock *lock)
{
   return pollImpl->AddCallback(classSet, flags, f, clientData, type, info, lock);
}

bool
Poll_RemoveCallback(PollClassSet classSet, PollFlags flags, PollCallbackFn f,
                    void *clientData, PollEventType type)
{
   return pollImpl->RemoveCallback(classSet, flags, f, clientData, type);
}

bool
Poll_RemoveOneByFunction(PollClassSet classSet, PollFlags flags,
                         PollCallbackFn f, PollEventType type,
                         void **clientData)
{
   return pollImpl->RemoveOneByFunction(classSet, flags, f, type, clientData);
}

void
Poll_NotifyChange(PollClassSet classSet)
{
   pollImpl->NotifyChange(classSet);
}

// Bit 0x01 is set for periodic registrations alone. The flags are part of the removal key, so
// Poll_RemoveDeviceCallback must be given the same periodic value, or 0x07 is searched for as 0x06
// and not found.
int
Poll_AddDeviceCallback(PollCallbackFn f, void *clientData, int fd,
                       bool periodic)
{
   return Poll_AddCallback(POLL_CS_MAIN, periodic ? 0x07 : 0x06, f, clientData,
                           PollEventDevice, fd, nullptr);
}

bool
Poll_RemoveDeviceCallback(PollCallbackFn f, void *clientData, bool periodic)
{
   return Poll_RemoveCallback(POLL_CS_MAIN, periodic ? 0x07 : 0x06, f,
                              clientData, PollEventDevice);
}

int
Poll_AddTimer(PollCallbackFn f, void *clientData, int64_t delayUs,
              bool periodic, MXUserRecLock *lock)
{
   return Poll_AddCallback(POLL_CS_MAIN, periodic ? 0x03 : 0x02, f, clientData,
                           PollEventRealTime, delayUs, lock);
}

// Must repeat the f, clientData and periodic value given to Poll_AddTimer. The delay and the lock
// are not part of the match.
bool
Poll_RemoveTimer(PollCallbackFn f, void *clientData, bool periodic)
{
   return Poll_RemoveCallback(POLL_CS_MAIN, periodic ? 0x03 : 0x02, f,
                              clientData, PollEventRealTime);
}
