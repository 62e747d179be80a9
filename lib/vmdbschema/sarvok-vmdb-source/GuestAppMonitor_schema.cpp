/*
 * GuestAppMonitor_schema.cpp --
 *
 *    The GuestAppMonitor feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/GuestAppMonitor). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kGuestAppMonitorCmds[] = {
   VMS_END,
};

static const VmSchemaRow kGuestAppMonitorFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(GuestAppMonitor)
