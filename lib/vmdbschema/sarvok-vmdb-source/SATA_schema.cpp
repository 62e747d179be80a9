/*
 * SATA_schema.cpp --
 *
 *    The SATA feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/SATA).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kSATACmds[] = {
   VMS_CMD("SATA_FindFirstFree"), VMS_STR("deviceLabel"), VMS_CMD_END,
   VMS_CMD("SATA_HasNoDevice"), VMS_STR("deviceLabel"), VMS_CMD_END,
   VMS_CMD("SATA_IsChildPresent"), VMS_STR("deviceLabel"), VMS_CMD_END,
   VMS_CMD("SATA_IsPresent"), VMS_STR("deviceLabel"), VMS_CMD_END,
   VMS_CMD("SATA_SetMaxDevices"), VMS_STR("deviceLabel"), VMS_INT("maxDevices"), VMS_CMD_END,
   VMS_CMD("SATA_SetNumaNode"), VMS_STR("deviceLabel"), VMS_INT("numaNode"), VMS_CMD_END,
   VMS_CMD("SATA_SetPciSlotNumber"), VMS_STR("deviceLabel"), VMS_INT("pciSlotNumber"), VMS_CMD_END,
   VMS_CMD("SATA_SetPresent"), VMS_STR("deviceLabel"), VMS_BOOL("present"), VMS_CMD_END,
   VMS_CMD("SATA_SetType"), VMS_STR("deviceLabel"), VMS_INT("hbaType"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kSATAFields[] = {
   VMS_BOOL("_attached"),
   VMS_ARRAY_OF("perHBA"),
      VMS_STR("label"),
      VMS_INT("hbaType"),
      VMS_INT("maxDevices"),
      VMS_INT("pciSlotNumber"),
      VMS_INT("numaNode"),
   VMS_ARRAY_END,
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(SATA)
