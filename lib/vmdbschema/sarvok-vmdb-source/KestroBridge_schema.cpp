/*
 * KestroBridge_schema.cpp --
 *
 *    The KestroBridge feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/KestroBridge).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kKestroBridgeCmds[] = {
   VMS_CMD("KestroBridge_SetCfgState"), VMS_STR("reqPath"), VMS_CMD_END,
   VMS_CMD("KestroBridge_SetRawCfgState"), VMS_STR("reqPath"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kKestroBridgeFields[] = {
   VMS_BOOL("_attached"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(KestroBridge)
