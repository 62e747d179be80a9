/*
 * LogWYX_schema.cpp --
 *
 *    The LogWYX feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/LogWYX).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kLogWYXCmds[] = {
   VMS_CMD("LogWYX_Log"), VMS_STR("logMessage"), VMS_CMD_END,
   VMS_CMD("LogWYX_SetLogLevel"), VMS_STR("extension"), VMS_STR("module"), VMS_INT("level"),
      VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kLogWYXFields[] = {
   VMS_BOOL("_attached"),
   VMS_STR("logFileName"),
   VMS_BOOL("enableLogging"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(LogWYX)
