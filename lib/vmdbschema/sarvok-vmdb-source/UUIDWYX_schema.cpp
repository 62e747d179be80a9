/*
 * UUIDWYX_schema.cpp --
 *
 *    The UUIDWYX feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/UUIDWYX).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kUUIDWYXCmds[] = {
   VMS_CMD("UUIDWYX_SetZebUUID"), VMS_STR("zebUUID"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kUUIDWYXFields[] = {
   VMS_BOOL("_attached"),
   VMS_INT("uuidAction"),
   VMS_STR("uuidBios"),
   VMS_STR("uuidLocation"),
   VMS_STR("zebUUID"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(UUIDWYX)
