/*
 * DeviceGroup_schema.cpp --
 *
 *    The DeviceGroup feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/DeviceGroup). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kDeviceGroupCmds[] = {
   VMS_END,
};

static const VmSchemaRow kDeviceGroupFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(DeviceGroup)
