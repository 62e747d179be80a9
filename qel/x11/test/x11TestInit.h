/* The Poll loop, the lock set and the X layer, once per test program. */
#pragma once

#include "pollDefault.h"
#include "qelLock.h"
#include "qelPoll.h"
#include "qelXlib.h"

inline void
X11Test_InitOnce()
{
   static bool done = false;
   if (!done) {
      PollDefaultOptions options = {true, NULL, NULL};
      PollDefault_Init(&options);
      QELLock_Init();
      QELPoll_Init();
      QELXlib_Init();
      done = true;
   }
}
