/*
 * Serial_schema.cpp --
 *
 *    The Serial feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/Serial).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kSerialCmds[] = {
   VMS_CMD("Serial_ConnectionControl"), VMS_STR("deviceLabel"), VMS_INT("operation"),
      VMS_CMD_END,
   VMS_CMD("Serial_SetAllowGuestControl"), VMS_STR("deviceLabel"), VMS_BOOL("allowGuestControl"),
      VMS_CMD_END,
   VMS_CMD("Serial_SetBackingInfo"), VMS_STR("deviceLabel"), VMS_INT("backingType"),
      VMS_STR("backingPath"), VMS_STR("backingPathNetProxy"), VMS_INT("pipeEndPoint"),
      VMS_INT("netEndPoint"), VMS_CMD_END,
   VMS_CMD("Serial_SetStartConnected"), VMS_STR("deviceLabel"), VMS_BOOL("startConnected"),
      VMS_CMD_END,
   VMS_CMD("Serial_SetTryNoRxLoss"), VMS_STR("deviceLabel"), VMS_BOOL("tryNoRxLoss"),
      VMS_CMD_END,
   VMS_CMD("Serial_SetYieldOnMsrRead"), VMS_STR("deviceLabel"), VMS_BOOL("yieldOnMsrRead"),
      VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kSerialFields[] = {
   VMS_BOOL("_attached"),
   VMS_ARRAY_OF("perDevice"),
      VMS_STR("label"),
      VMS_BOOL("readOnly"),
      VMS_BOOL("autoDetect"),
      VMS_BOOL("startConnected"),
      VMS_BOOL("allowGuestControl"),
      VMS_BOOL("yieldOnMsrRead"),
      VMS_INT("backingType"),
      VMS_STR("backingPathName"),
      VMS_BOOL("tryNoRxLoss"),
      VMS_INT("pipeEndPoint"),
      VMS_INT("netEndPoint"),
      VMS_STR("vspcPath"),
      VMS_INT("connectionStatus"),
   VMS_ARRAY_END,
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(Serial)
