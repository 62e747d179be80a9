/*
 * UsbDevice_schema.cpp --
 *
 *    The UsbDevice feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/UsbDevice).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kUsbDeviceCmds[] = {
   VMS_CMD("UsbDevice_FindFirstFree"), VMS_INT("busSpeed"), VMS_BOOL("preferXhci"), VMS_CMD_END,
   VMS_CMD("UsbDevice_SetBusSpeed"), VMS_STR("deviceLabel"), VMS_INT("busSpeed"), VMS_CMD_END,
   VMS_CMD("UsbDevice_SetPortInfo"), VMS_STR("deviceLabel"), VMS_INT("parent"), VMS_INT("port"),
      VMS_CMD_END,
   VMS_CMD("UsbDevice_SetPresent"), VMS_STR("deviceLabel"), VMS_BOOL("present"), VMS_CMD_END,
   VMS_CMD("UsbDevice_SetRngBackingInfo"), VMS_STR("deviceLabel"), VMS_INT("backingType"),
      VMS_STR("deviceId"), VMS_CMD_END,
   VMS_CMD("UsbDevice_SetStorageBackingInfo"), VMS_STR("deviceLabel"), VMS_INT("backingType"),
      VMS_STR("fileName"), VMS_BOOL("readOnly"), VMS_CMD_END,
   VMS_CMD("UsbDevice_SetVideoBackingInfo"), VMS_STR("deviceLabel"), VMS_INT("backingType"),
      VMS_STR("deviceId"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kUsbDeviceFields[] = {
   VMS_BOOL("_attached"),
   VMS_ARRAY_OF("perDevice"),
      VMS_STR("label"),
      VMS_STR("backingInfo"),
      VMS_INT("backingType"),
      VMS_INT("busSpeed"),
      VMS_INT("parent"),
      VMS_INT("port"),
      VMS_BOOL("connected"),
      VMS_BOOL("suspended"),
   VMS_ARRAY_END,
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(UsbDevice)
