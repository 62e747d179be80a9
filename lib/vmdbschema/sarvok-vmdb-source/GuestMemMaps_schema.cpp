/*
 * GuestMemMaps_schema.cpp --
 *
 *    The GuestMemMaps feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/GuestMemMaps). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kGuestMemMapsCmds[] = {
   VMS_END,
};

static const VmSchemaRow kGuestMemMapsFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(GuestMemMaps)
