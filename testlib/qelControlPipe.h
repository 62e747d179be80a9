/*
 * qelControlPipe.h --
 *
 *    What the remote role hands the control manager before power-on (the
 *    socket name and the connect block), for tests that power the display
 *    core on in process. Each process gets its own name.
 */
#pragma once

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "pollDefault.h"
#include "preference.h"
#include "qel.h"
#include "qelControl.h"
#include "qelControlMgr.h"

namespace nvltest {

/* A 31-character socket name unique to this process and call. */
inline std::string
UniqueQELControlName()
{
   static unsigned serial;
   char name[64];
   snprintf(name, sizeof name, "t%08x%08x%014u", (unsigned)getpid(), serial++, 0u);
   return std::string(name, QELCONTROLMGR_SOCKET_NAME_LEN);
}

/* Sets a fresh name and a fixed block; returns the name. */
inline std::string
SetQELControlPipe(uint8_t block[QELCONTROL_BLOCK_SIZE] = nullptr)
{
   std::string name = UniqueQELControlName();
   uint8_t local[QELCONTROL_BLOCK_SIZE];
   uint8_t *b = block != nullptr ? block : local;
   for (uint32_t i = 0; i < QELCONTROL_BLOCK_SIZE; i++) {
      b[i] = (uint8_t)(i * 7 + 3);
   }
   QELControlMgr_SetSocketName(name.c_str());
   QELControlMgr_SetConnectBlock(b);
   return name;
}

/*
 * The display core initialised in process without 3D: the default poll
 * loop, settings without user files, QEL_Init and a fresh control pipe.
 */
inline bool
InitQELCoreWithout3D()
{
   PollDefaultOptions options = {true, NULL, NULL};
   PollDefault_Init(&options);
   if (!Preference_InitWithoutUserFiles()) {
      return false;
   }
   Preference_SetFromString("qel.enableLumivex3d=FALSE", true);
   if (!QEL_Init()) {
      return false;
   }
   SetQELControlPipe();
   return true;
}

}  // namespace nvltest
