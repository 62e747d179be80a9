/*
 * NVME_schema.cpp --
 *
 *    The NVME feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/NVME).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kNVMECmds[] = {
   VMS_CMD("NVME_FindFirstFree"), VMS_STR("deviceLabel"), VMS_CMD_END,
   VMS_CMD("NVME_IsChildPresent"), VMS_STR("deviceLabel"), VMS_CMD_END,
   VMS_CMD("NVME_SetBusType"), VMS_STR("deviceLabel"), VMS_INT("busType"), VMS_CMD_END,
   VMS_CMD("NVME_SetMaxDevices"), VMS_STR("deviceLabel"), VMS_INT("maxDevices"), VMS_CMD_END,
   VMS_CMD("NVME_SetPciSlotNumber"), VMS_STR("deviceLabel"), VMS_INT("pciSlotNumber"), VMS_CMD_END,
   VMS_CMD("NVME_SetPresent"), VMS_STR("deviceLabel"), VMS_BOOL("present"), VMS_CMD_END,
   VMS_CMD("NVME_SetType"), VMS_STR("deviceLabel"), VMS_INT("hbaType"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kNVMEFields[] = {
   VMS_BOOL("_attached"),
   VMS_ARRAY_OF("perHBA"),
      VMS_STR("label"),
      VMS_INT("busType"),
      VMS_INT("hbaType"),
      VMS_INT("maxDevices"),
      VMS_INT("pciSlotNumber"),
   VMS_ARRAY_END,
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(NVME)
