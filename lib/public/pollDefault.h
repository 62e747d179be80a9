/*
 * pollDefault.h --
 *
 *    The default (and only) poll implementation: timers, descriptor
 *    callbacks and main-loop callbacks for six poll classes, run from a
 *    loop built on poll(2). PollDefault_Init installs it into the Poll
 *    front end; Poll_Shutdown removes it.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "poll.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*PollDefaultCallbackWrapper)(PollCallbackFn f, void *clientData,
                                           void *wrapperData);

typedef struct PollDefaultOptions {
   bool flag;                            /* set by every caller; unused */
   PollDefaultCallbackWrapper wrapper;   /* may be absent */
   void *wrapperData;
} PollDefaultOptions;

void PollDefault_Init(const PollDefaultOptions *options);
void PollDefault_Loop(bool loop, uint8_t *exitFlag, int pollClass, int timeout);

#ifdef __cplusplus
}
#endif
