/*
 * KestroBridge_schema.cpp --
 *
 *    The KestroBridge feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/KestroBridge). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kKestroBridgeCmds[] = {
   VMS_END,
};

static const VmSchemaRow kKestroBridgeFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(KestroBridge)
