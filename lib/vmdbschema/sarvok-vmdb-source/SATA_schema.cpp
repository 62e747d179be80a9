/*
 * SATA_schema.cpp --
 *
 *    The SATA feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/SATA). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kSATACmds[] = {
   VMS_END,
};

static const VmSchemaRow kSATAFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(SATA)
