/*
 * GuestInfo_schema.cpp --
 *
 *    The GuestInfo feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/GuestInfo). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kGuestInfoCmds[] = {
   VMS_END,
};

static const VmSchemaRow kGuestInfoFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(GuestInfo)
