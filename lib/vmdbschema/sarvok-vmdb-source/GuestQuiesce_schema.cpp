/*
 * GuestQuiesce_schema.cpp --
 *
 *    The GuestQuiesce feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/GuestQuiesce). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kGuestQuiesceCmds[] = {
   VMS_END,
};

static const VmSchemaRow kGuestQuiesceFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(GuestQuiesce)
