/*
 * PCIPassthru_schema.cpp --
 *
 *    The PCIPassthru feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/PCIPassthru). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kPCIPassthruCmds[] = {
   VMS_END,
};

static const VmSchemaRow kPCIPassthruFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(PCIPassthru)
