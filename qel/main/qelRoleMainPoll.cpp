/*
 * qelRoleMainPoll.cpp --
 *
 *    The callback wrapper that the display core installs in the default
 *    poll implementation. It only calls the callback; it exists so that
 *    every poll callback of the qel thread passes one place.
 */
#include "qelRoleMainPoll.h"

void
QELRoleMain_PollCallbackWrapper(PollCallbackFn f, void *clientData,
                                void * /* wrapperData */)
{
   f(clientData);
}
