/*
 * VWDT_schema.cpp --
 *
 *    The VWDT feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/VWDT).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kVWDTCmds[] = {
   VMS_CMD("VWDT_SetRunOnBoot"), VMS_BOOL("runOnBoot"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kVWDTFields[] = {
   VMS_BOOL("_attached"),
   VMS_BOOL("present"),
   VMS_BOOL("runOnBoot"),
   VMS_BOOL("isRunning"),
   VMS_BOOL("watchdogFired"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(VWDT)
