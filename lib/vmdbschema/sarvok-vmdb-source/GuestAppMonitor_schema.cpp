/*
 * GuestAppMonitor_schema.cpp --
 *
 *    The GuestAppMonitor feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/GuestAppMonitor).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kGuestAppMonitorCmds[] = {
   VMS_NO_CMDS,
   VMS_END,
};

static const VmSchemaRow kGuestAppMonitorFields[] = {
   VMS_BOOL("_attached"),
   VMS_INT("appMonitorStatus"),
   VMS_INT("appState"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(GuestAppMonitor)
