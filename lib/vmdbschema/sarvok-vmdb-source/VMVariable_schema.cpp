/*
 * VMVariable_schema.cpp --
 *
 *    The VMVariable feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/VMVariable).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kVMVariableCmds[] = {
   VMS_CMD("VMVariable_SetConfig"), VMS_STR("key"), VMS_STR("value"), VMS_CMD_END,
   VMS_CMD("VMVariable_WriteGuestVariable"), VMS_STR("key"), VMS_STR("value"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kVMVariableFields[] = {
   VMS_BOOL("_attached"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(VMVariable)
