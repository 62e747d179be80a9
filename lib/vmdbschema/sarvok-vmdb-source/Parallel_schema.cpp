/*
 * Parallel_schema.cpp --
 *
 *    The Parallel feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/Parallel).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kParallelCmds[] = {
   VMS_CMD("Parallel_ConnectionControl"), VMS_STR("deviceLabel"), VMS_INT("operation"),
      VMS_CMD_END,
   VMS_CMD("Parallel_SetAllowGuestControl"), VMS_STR("deviceLabel"),
      VMS_BOOL("allowGuestControl"), VMS_CMD_END,
   VMS_CMD("Parallel_SetBackingInfo"), VMS_STR("deviceLabel"), VMS_INT("backingType"),
      VMS_STR("backingPathName"), VMS_BOOL("bidirectional"), VMS_CMD_END,
   VMS_CMD("Parallel_SetStartConnected"), VMS_STR("deviceLabel"), VMS_BOOL("startConnected"),
      VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kParallelFields[] = {
   VMS_BOOL("_attached"),
   VMS_ARRAY_OF("perDevice"),
      VMS_STR("label"),
      VMS_BOOL("autoDetect"),
      VMS_BOOL("bidirectional"),
      VMS_BOOL("startConnected"),
      VMS_BOOL("allowGuestControl"),
      VMS_INT("backingType"),
      VMS_STR("backingPathName"),
      VMS_INT("connectionStatus"),
   VMS_ARRAY_END,
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(Parallel)
