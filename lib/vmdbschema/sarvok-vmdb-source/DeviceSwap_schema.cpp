/*
 * DeviceSwap_schema.cpp --
 *
 *    The DeviceSwap feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/DeviceSwap).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kDeviceSwapCmds[] = {
   VMS_CMD("DeviceSwap_ClearScheduledLSIToPVSCSI"), VMS_CMD_END,
   VMS_CMD("DeviceSwap_SetLSIToPVSCSI"), VMS_BOOL("enabled"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kDeviceSwapFields[] = {
   VMS_BOOL("_attached"),
   VMS_REC("lsiToPvscsi"),
      VMS_BOOL("enabled"),
      VMS_BOOL("applicable"),
      VMS_INT("status"),
   VMS_POP,
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(DeviceSwap)
