/*
 * PrecisionClock_schema.cpp --
 *
 *    The PrecisionClock feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/PrecisionClock). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kPrecisionClockCmds[] = {
   VMS_END,
};

static const VmSchemaRow kPrecisionClockFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(PrecisionClock)
