/*
 * GuestOS_schema.cpp --
 *
 *    The GuestOS feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/GuestOS). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kGuestOSCmds[] = {
   VMS_END,
};

static const VmSchemaRow kGuestOSFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(GuestOS)
