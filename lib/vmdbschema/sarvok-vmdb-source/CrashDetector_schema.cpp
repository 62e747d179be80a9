/*
 * CrashDetector_schema.cpp --
 *
 *    The CrashDetector feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/CrashDetector).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kCrashDetectorCmds[] = {
   VMS_NO_CMDS,
   VMS_END,
};

static const VmSchemaRow kCrashDetectorFields[] = {
   VMS_BOOL("_attached"),
   VMS_BOOL("crashDetected"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(CrashDetector)
