/*
 * Monitor_schema.cpp --
 *
 *    The Monitor feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/Monitor).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kMonitorCmds[] = {
   VMS_CMD("Monitor_SetEnableGmm"), VMS_BOOL("enableGmm"), VMS_STR("gmmFile"),
      VMS_STR("appliance"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kMonitorFields[] = {
   VMS_BOOL("_attached"),
   VMS_BOOL("enableGuestIntegrity"),
   VMS_BOOL("enableGmm"),
   VMS_BOOL("enableVvtd"),
   VMS_BOOL("enableVbs"),
   VMS_STR("gmmFile"),
   VMS_STR("gmmAppliance"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(Monitor)
