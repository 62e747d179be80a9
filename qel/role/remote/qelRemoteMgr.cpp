/*
 * qelRemoteMgr.cpp --
 *
 *    The remote manager: home of consoles that the display component
 *    would serve to VNC viewers itself. This program has only the client
 *    role, so its console list is always empty; what remains is the
 *    socket library's start-up check and the answers the control manager
 *    asks for. Called by the display core's lifecycle on the main and
 *    qel threads.
 */
#include "asyncsocket.h"
#include "log.h"
#include "qelLock.h"
#include "qelRoleRemote.h"

bool
QELRemoteMgr_Init(void)
{
   if (AsyncSocket_Init() != 0) {
      QELMsg_Post(MSG_ERROR, "@&!*@*@(msg.qelRemoteMgr.initFailed)Failed to initialize the "
                             "remote display subsystem.\n");
      return false;
   }
   return true;
}


void
QELRemoteMgr_Exit(void)
{
}


void
QELRemoteMgr_PowerOff(void)
{
}


uint32_t
QELRemoteMgr_ListConnections(uint32_t *ids, uint32_t capacity)
{
   (void)ids;
   (void)capacity;
   return 0;
}


bool
QELRemoteMgr_CloseConnection(uint32_t id)
{
   (void)id;
   Log_Info("QELRemoteMgr: CloseConnection: No such console found\n");
   return false;
}


void
QELRemoteMgr_Tick(void)
{
}
