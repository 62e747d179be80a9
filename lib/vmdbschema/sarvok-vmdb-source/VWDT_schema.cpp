/*
 * VWDT_schema.cpp --
 *
 *    The VWDT feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/VWDT). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kVWDTCmds[] = {
   VMS_END,
};

static const VmSchemaRow kVWDTFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(VWDT)
