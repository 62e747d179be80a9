/*
 * DeviceGroup_schema.cpp --
 *
 *    The DeviceGroup feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/DeviceGroup).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kDeviceGroupCmds[] = {
   VMS_CMD("DeviceGroup_SetName"), VMS_STR("deviceLabel"), VMS_STR("name"), VMS_CMD_END,
   VMS_CMD("DeviceGroup_SetPresent"), VMS_STR("deviceLabel"), VMS_BOOL("present"), VMS_CMD_END,
   VMS_CMD("DeviceGroup_SetType"), VMS_STR("deviceLabel"), VMS_INT("type"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kDeviceGroupFields[] = {
   VMS_BOOL("_attached"),
   VMS_ARRAY_OF("perDeviceGroup"),
      VMS_STR("label"),
      VMS_BOOL("present"),
      VMS_INT("type"),
      VMS_STR("name"),
   VMS_ARRAY_END,
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(DeviceGroup)
