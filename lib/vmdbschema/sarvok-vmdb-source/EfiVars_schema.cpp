/*
 * EfiVars_schema.cpp --
 *
 *    The EfiVars feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/EfiVars). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kEfiVarsCmds[] = {
   VMS_END,
};

static const VmSchemaRow kEfiVarsFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(EfiVars)
