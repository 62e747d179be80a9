/*
 * SCSI_schema.cpp --
 *
 *    The SCSI feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/SCSI).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kSCSICmds[] = {
   VMS_CMD("SCSI_FindFirstFree"), VMS_STR("deviceLabel"), VMS_CMD_END,
   VMS_CMD("SCSI_HasNoDevice"), VMS_STR("deviceLabel"), VMS_CMD_END,
   VMS_CMD("SCSI_IsChildPresent"), VMS_STR("deviceLabel"), VMS_CMD_END,
   VMS_CMD("SCSI_IsPresent"), VMS_STR("deviceLabel"), VMS_CMD_END,
   VMS_CMD("SCSI_SetBusType"), VMS_STR("deviceLabel"), VMS_INT("busType"), VMS_CMD_END,
   VMS_CMD("SCSI_SetMaxDevices"), VMS_STR("deviceLabel"), VMS_INT("maxDevices"), VMS_CMD_END,
   VMS_CMD("SCSI_SetNumaNode"), VMS_STR("deviceLabel"), VMS_INT("numaNode"), VMS_CMD_END,
   VMS_CMD("SCSI_SetPciSlotNumber"), VMS_STR("deviceLabel"), VMS_INT("pciSlotNumber"),
      VMS_CMD_END,
   VMS_CMD("SCSI_SetPresent"), VMS_STR("deviceLabel"), VMS_BOOL("present"), VMS_CMD_END,
   VMS_CMD("SCSI_SetType"), VMS_STR("deviceLabel"), VMS_INT("hbaType"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kSCSIFields[] = {
   VMS_BOOL("_attached"),
   VMS_ARRAY_OF("perHBA"),
      VMS_STR("label"),
      VMS_INT("busType"),
      VMS_INT("hbaType"),
      VMS_INT("maxDevices"),
      VMS_INT("pciSlotNumber"),
      VMS_INT("numaNode"),
   VMS_ARRAY_END,
   VMS_STR("wwnNode"),
   VMS_STR("wwnPort"),
   VMS_STR("wwnType"),
   VMS_BOOL("wwnEnabled"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(SCSI)
