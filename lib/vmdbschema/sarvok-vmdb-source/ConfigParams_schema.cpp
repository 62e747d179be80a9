/*
 * ConfigParams_schema.cpp --
 *
 *    The ConfigParams feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/ConfigParams). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kConfigParamsCmds[] = {
   VMS_END,
};

static const VmSchemaRow kConfigParamsFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(ConfigParams)
