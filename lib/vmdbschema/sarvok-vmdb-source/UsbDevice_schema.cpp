/*
 * UsbDevice_schema.cpp --
 *
 *    The UsbDevice feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/UsbDevice). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kUsbDeviceCmds[] = {
   VMS_END,
};

static const VmSchemaRow kUsbDeviceFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(UsbDevice)
