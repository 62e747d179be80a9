/*
 * NVDimm_schema.cpp --
 *
 *    The NVDimm feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/NVDimm). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kNVDimmCmds[] = {
   VMS_END,
};

static const VmSchemaRow kNVDimmFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(NVDimm)
