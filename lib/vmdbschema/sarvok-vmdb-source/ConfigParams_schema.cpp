/*
 * ConfigParams_schema.cpp --
 *
 *    The ConfigParams feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/ConfigParams).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kConfigParamsCmds[] = {
   VMS_CMD("ConfigParams_SetEntry"), VMS_STR("name"), VMS_STR("value"), VMS_CMD_END,
   VMS_CMD("ConfigParams_SetVolatileEntry"), VMS_STR("name"), VMS_STR("value"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kConfigParamsFields[] = {
   VMS_BOOL("_attached"),
   VMS_ARRAY_OF("volatileValues"),
      VMS_STR("name"),
      VMS_STR("value"),
   VMS_ARRAY_END,
   VMS_ARRAY_OF("values"),
      VMS_STR("name"),
      VMS_STR("value"),
   VMS_ARRAY_END,
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(ConfigParams)
