/*
 * GuestStats_schema.cpp --
 *
 *    The GuestStats feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/GuestStats). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kGuestStatsCmds[] = {
   VMS_END,
};

static const VmSchemaRow kGuestStatsFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(GuestStats)
