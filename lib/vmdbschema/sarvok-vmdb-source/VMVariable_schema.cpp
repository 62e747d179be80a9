/*
 * VMVariable_schema.cpp --
 *
 *    The VMVariable feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/VMVariable). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kVMVariableCmds[] = {
   VMS_END,
};

static const VmSchemaRow kVMVariableFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(VMVariable)
