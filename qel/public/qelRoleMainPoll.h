/*
 * qelRoleMainPoll.h --
 *
 *    The display core's callback wrapper for the default poll
 *    implementation (handed to PollDefault_Init in PollDefaultOptions).
 */
#pragma once

#include "poll.h"

#ifdef __cplusplus
extern "C" {
#endif

void QELRoleMain_PollCallbackWrapper(PollCallbackFn f, void *clientData,
                                     void *wrapperData);

#ifdef __cplusplus
}
#endif
