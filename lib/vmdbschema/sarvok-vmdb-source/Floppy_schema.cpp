/*
 * Floppy_schema.cpp --
 *
 *    The Floppy feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/Floppy).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kFloppyCmds[] = {
   VMS_CMD("Floppy_ConnectionControl"), VMS_STR("deviceLabel"), VMS_INT("operation"),
      VMS_CMD_END,
   VMS_CMD("Floppy_SetAllowGuestControl"), VMS_STR("deviceLabel"), VMS_BOOL("allowGuestControl"),
      VMS_CMD_END,
   VMS_CMD("Floppy_SetBackingInfo"), VMS_STR("deviceLabel"), VMS_INT("backingType"),
      VMS_STR("backingPathName"), VMS_BOOL("clientDevice"), VMS_CMD_END,
   VMS_CMD("Floppy_SetReadOnly"), VMS_STR("deviceLabel"), VMS_BOOL("readOnly"), VMS_CMD_END,
   VMS_CMD("Floppy_SetStartConnected"), VMS_STR("deviceLabel"), VMS_BOOL("startConnected"),
      VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kFloppyFields[] = {
   VMS_BOOL("_attached"),
   VMS_BOOL("syncMode"),
   VMS_BOOL("asyncTimeoutReal"),
   VMS_INT("asyncTimeout"),
   VMS_ARRAY_OF("perDevice"),
      VMS_STR("label"),
      VMS_BOOL("readOnly"),
      VMS_BOOL("autoDetect"),
      VMS_BOOL("trackCache"),
      VMS_BOOL("clientDevice"),
      VMS_BOOL("startConnected"),
      VMS_BOOL("allowGuestControl"),
      VMS_INT("backingType"),
      VMS_STR("backingPathName"),
      VMS_INT("connectionStatus"),
   VMS_ARRAY_END,
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(Floppy)
