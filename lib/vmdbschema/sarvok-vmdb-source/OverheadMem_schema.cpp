/*
 * OverheadMem_schema.cpp --
 *
 *    The OverheadMem feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/OverheadMem). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kOverheadMemCmds[] = {
   VMS_END,
};

static const VmSchemaRow kOverheadMemFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(OverheadMem)
