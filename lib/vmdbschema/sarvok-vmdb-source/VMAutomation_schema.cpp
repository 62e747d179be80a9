/*
 * VMAutomation_schema.cpp --
 *
 *    The VMAutomation feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/VMAutomation).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kVMAutomationCmds[] = {
   VMS_CMD("VMAutomation_PauseVM"), VMS_CMD_END,
   VMS_CMD("VMAutomation_UnpauseVM"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kVMAutomationFields[] = {
   VMS_BOOL("_attached"),
   VMS_BOOL("vmIsRunning"),
   VMS_STR("productFullVersion"),
   VMS_STR("productName"),
   VMS_INT("toolsRunningState"),
   VMS_BOOL("isHeadless"),
   VMS_INT("vmUptime"),
   VMS_BOOL("pauseState"),
   VMS_BOOL("seamraActive"),
   VMS_INT("guestMemory"),
   VMS_BOOL("hotplugDevice"),
   VMS_BOOL("hotAddMemory"),
   VMS_BOOL("hotRemoveMemory"),
   VMS_INT("hotAddMaxMemoryMB"),
   VMS_INT("hotAddMemoryStepMB"),
   VMS_BOOL("hotAddCPU"),
   VMS_BOOL("hotRemoveCPU"),
   VMS_BIN("wyxDict"),
   VMS_BIN("vmsdDict"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(VMAutomation)
