/*
 * Heartbeat_schema.cpp --
 *
 *    The Heartbeat feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/Heartbeat).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kHeartbeatCmds[] = {
   VMS_NO_CMDS,
   VMS_END,
};

static const VmSchemaRow kHeartbeatFields[] = {
   VMS_BOOL("_attached"),
   VMS_INT("toolsHeartbeat"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(Heartbeat)
