/*
 * VTPM_schema.cpp --
 *
 *    The VTPM feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/VTPM). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kVTPMCmds[] = {
   VMS_END,
};

static const VmSchemaRow kVTPMFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(VTPM)
