/*
 * CrashDetector_schema.cpp --
 *
 *    The CrashDetector feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/CrashDetector). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kCrashDetectorCmds[] = {
   VMS_END,
};

static const VmSchemaRow kCrashDetectorFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(CrashDetector)
