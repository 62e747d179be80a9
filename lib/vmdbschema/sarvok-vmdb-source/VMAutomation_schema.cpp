/*
 * VMAutomation_schema.cpp --
 *
 *    The VMAutomation feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/VMAutomation). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kVMAutomationCmds[] = {
   VMS_END,
};

static const VmSchemaRow kVMAutomationFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(VMAutomation)
