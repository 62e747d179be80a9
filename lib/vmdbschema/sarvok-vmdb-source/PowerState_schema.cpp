/*
 * PowerState_schema.cpp --
 *
 *    The PowerState feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/PowerState). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kPowerStateCmds[] = {
   VMS_END,
};

static const VmSchemaRow kPowerStateFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(PowerState)
