/*
 * IDE_schema.cpp --
 *
 *    The IDE feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/IDE). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kIDECmds[] = {
   VMS_END,
};

static const VmSchemaRow kIDEFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(IDE)
