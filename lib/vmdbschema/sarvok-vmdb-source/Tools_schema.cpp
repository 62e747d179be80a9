/*
 * Tools_schema.cpp --
 *
 *    The Tools feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/Tools). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kToolsCmds[] = {
   VMS_END,
};

static const VmSchemaRow kToolsFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(Tools)
