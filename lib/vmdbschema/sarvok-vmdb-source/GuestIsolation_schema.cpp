/*
 * GuestIsolation_schema.cpp --
 *
 *    The GuestIsolation feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/GuestIsolation). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kGuestIsolationCmds[] = {
   VMS_END,
};

static const VmSchemaRow kGuestIsolationFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(GuestIsolation)
