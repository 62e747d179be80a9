/*
 * VUsb_schema.cpp --
 *
 *    The VUsb feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/VUsb).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kVUsbCmds[] = {
   VMS_CMD("VUsb_AddDevice"), VMS_STR("controller"), VMS_STR("device"), VMS_BOOL("sticky"),
      VMS_CMD_END,
   VMS_CMD("VUsb_AddStorageDevice"), VMS_STR("fileName"), VMS_BOOL("cdrom"),
      VMS_BOOL("readOnly"), VMS_CMD_END,
   VMS_CMD("VUsb_EnableAnalyzer"), VMS_BOOL("enable"), VMS_CMD_END,
   VMS_CMD("VUsb_RemoveDevice"), VMS_STR("device"), VMS_BOOL("clearAuto"), VMS_CMD_END,
   VMS_CMD("VUsb_SetNumaNode"), VMS_STR("deviceLabel"), VMS_INT("numaNode"), VMS_CMD_END,
   VMS_CMD("VUsb_SetPciSlotNumber"), VMS_STR("deviceLabel"), VMS_INT("pciSlotNumber"),
      VMS_CMD_END,
   VMS_CMD("VUsb_SetPluginAction"), VMS_INT("action"), VMS_CMD_END,
   VMS_CMD("VUsb_SetPresent"), VMS_STR("label"), VMS_BOOL("present"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kVUsbFields[] = {
   VMS_BOOL("_attached"),
   VMS_ARRAY_OF("perUSB"),
      VMS_STR("label"),
      VMS_INT("hcdType"),
      VMS_BOOL("pciSlot"),
      VMS_INT("pciSlotNumber"),
      VMS_INT("numaNode"),
   VMS_ARRAY_END,
   VMS_ARRAY_OF("perDevice"),
      VMS_STR("description"),
      VMS_STR("uniqueDescription"),
      VMS_INT("state"),
      VMS_INT("port"),
      VMS_INT("flags"),
      VMS_INT("id"),
   VMS_ARRAY_END,
   VMS_BOOL("usbDevInit"),
   VMS_BOOL("analyzerEnabled"),
   VMS_BOOL("autoConnectEnabled"),
   VMS_BOOL("hidAllowed"),
   VMS_INT("pluginAction"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(VUsb)
