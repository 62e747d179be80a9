/*
 * OpNotificationMgr_schema.cpp --
 *
 *    The OpNotificationMgr feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/OpNotificationMgr). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kOpNotificationMgrCmds[] = {
   VMS_END,
};

static const VmSchemaRow kOpNotificationMgrFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(OpNotificationMgr)
