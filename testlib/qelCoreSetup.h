/*
 * qelCoreSetup.h --
 *
 *    The display core's base services and a clean configuration, as the
 *    tests and benchmarks that run pieces of the core start them.
 */
#pragma once

#include <string.h>

#include "pollDefault.h"
#include "qel.h"
#include "qelLock.h"
#include "qelMemMgr.h"
#include "qelPoll.h"

namespace nvltest {

/* In the core's own order: the poll loop, the locks, poll slots, the message queue, memory. */
inline void
StartQELBase()
{
   PollDefaultOptions options = { true, NULL, NULL };
   PollDefault_Init(&options);
   QELLock_Init();
   QELPoll_Init();
   QELMsgQueue_Init();
   QELMemMgr_Init();
}

/* Clears the settings and leaves every renderer choice to renderer selection. */
inline QELConfigBlock &
ResetQELConfig()
{
   QELConfigBlock &c = qelGlobals.config;
   memset(&c, 0, sizeof c);
   c.qel_prefer3dRenderer = c.qel_allowAcceleratedRenderers = c.qel_enableLumivex3d = -1;
   c.qel_enableGLRenderer = c.qel_enableSoftwareRenderer = c.qel_enableGLBasicRenderer = -1;
   c.qel_enableDX11Renderer = c.qel_enableDX11BasicRenderer = c.qel_enableDX12Renderer = -1;
   c.qel_enableMTLRenderer = c.qel_enableVulkanRenderer = -1;
   /* The decoder's permissions default to on; a test that wants one off says so. */
   c.RemoteDisplay_allowNVLCursorCache = c.RemoteDisplay_allowNVLPing = true;
   c.RemoteDisplay_allowXCursor = c.RemoteDisplay_allowSendSelection = true;
   c.RemoteDisplay_allowClientZlibRect = true;
   return c;
}

}  // namespace nvltest
