/*
 * DeviceSwap_schema.cpp --
 *
 *    The DeviceSwap feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/DeviceSwap). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kDeviceSwapCmds[] = {
   VMS_END,
};

static const VmSchemaRow kDeviceSwapFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(DeviceSwap)
