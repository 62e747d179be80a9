/*
 * NVME_schema.cpp --
 *
 *    The NVME feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/NVME). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kNVMECmds[] = {
   VMS_END,
};

static const VmSchemaRow kNVMEFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(NVME)
