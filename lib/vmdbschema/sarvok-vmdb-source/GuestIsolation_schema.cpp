/*
 * GuestIsolation_schema.cpp --
 *
 *    The GuestIsolation feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/GuestIsolation).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kGuestIsolationCmds[] = {
   VMS_NO_CMDS,
   VMS_END,
};

static const VmSchemaRow kGuestIsolationFields[] = {
   VMS_BOOL("_attached"),
   VMS_BOOL("copyDisabled"),
   VMS_BOOL("dndDisabled"),
   VMS_BOOL("brisenDisabled"),
   VMS_BOOL("pasteDisabled"),
   VMS_BOOL("statusMsgsDisabled"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(GuestIsolation)
