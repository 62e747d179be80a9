/*
 * Bios_schema.cpp --
 *
 *    The Bios feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/Bios). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kBiosCmds[] = {
   VMS_END,
};

static const VmSchemaRow kBiosFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(Bios)
