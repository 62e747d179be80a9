/*
 * GuestOps_schema.cpp --
 *
 *    The GuestOps feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/GuestOps). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kGuestOpsCmds[] = {
   VMS_END,
};

static const VmSchemaRow kGuestOpsFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(GuestOps)
