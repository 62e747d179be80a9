/*
 * Heartbeat_schema.cpp --
 *
 *    The Heartbeat feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/Heartbeat). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kHeartbeatCmds[] = {
   VMS_END,
};

static const VmSchemaRow kHeartbeatFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(Heartbeat)
