/*
 * Chipset_schema.cpp --
 *
 *    The Chipset feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/Chipset). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kChipsetCmds[] = {
   VMS_END,
};

static const VmSchemaRow kChipsetFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(Chipset)
