/*
 * PCIBridge_schema.cpp --
 *
 *    The PCIBridge feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/PCIBridge).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kPCIBridgeCmds[] = {
   VMS_NO_CMDS,
   VMS_END,
};

static const VmSchemaRow kPCIBridgeFields[] = {
   VMS_BOOL("_attached"),
   VMS_ARRAY_OF("perDevice"),
      VMS_STR("label"),
      VMS_INT("functions"),
      VMS_INT("pciSlotNumber"),
      VMS_INT("virtualDev"),
   VMS_ARRAY_END,
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(PCIBridge)
