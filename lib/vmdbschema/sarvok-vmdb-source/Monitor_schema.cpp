/*
 * Monitor_schema.cpp --
 *
 *    The Monitor feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/Monitor). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kMonitorCmds[] = {
   VMS_END,
};

static const VmSchemaRow kMonitorFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(Monitor)
