/*
 * FaultTolerance_schema.cpp --
 *
 *    The FaultTolerance feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/FaultTolerance). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kFaultToleranceCmds[] = {
   VMS_END,
};

static const VmSchemaRow kFaultToleranceFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(FaultTolerance)
