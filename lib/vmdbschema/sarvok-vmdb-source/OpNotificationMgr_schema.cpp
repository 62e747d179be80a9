/*
 * OpNotificationMgr_schema.cpp --
 *
 *    The OpNotificationMgr feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/OpNotificationMgr).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kOpNotificationMgrCmds[] = {
   VMS_NO_CMDS,
   VMS_END,
};

static const VmSchemaRow kOpNotificationMgrFields[] = {
   VMS_BOOL("_attached"),
   VMS_INT("opNotificationTimeout"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(OpNotificationMgr)
