/*
 * GuestPeriodic_schema.cpp --
 *
 *    The GuestPeriodic feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/GuestPeriodic). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kGuestPeriodicCmds[] = {
   VMS_END,
};

static const VmSchemaRow kGuestPeriodicFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(GuestPeriodic)
