/*
 * PCIBridge_schema.cpp --
 *
 *    The PCIBridge feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/PCIBridge). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kPCIBridgeCmds[] = {
   VMS_END,
};

static const VmSchemaRow kPCIBridgeFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(PCIBridge)
