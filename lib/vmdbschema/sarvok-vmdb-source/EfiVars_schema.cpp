/*
 * EfiVars_schema.cpp --
 *
 *    The EfiVars feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/EfiVars).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kEfiVarsCmds[] = {
   VMS_CMD("EfiVars_GetVariables"), VMS_CMD_END,
   VMS_CMD("EfiVars_QueryVariableInfo"), VMS_INT("attributes"), VMS_CMD_END,
   VMS_CMD("EfiVars_SetVariable"), VMS_STR("name"), VMS_INT("attributes"), VMS_BIN("value"),
      VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kEfiVarsFields[] = {
   VMS_BOOL("_attached"),
   VMS_ARRAY_OF("store"),
      VMS_STR("name"),
      VMS_INT("attributes"),
      VMS_BIN("data"),
      VMS_BOOL("readOnly"),
   VMS_ARRAY_END,
   VMS_INT("variableStoreSize"),
   VMS_INT("variableStoreFree"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(EfiVars)
