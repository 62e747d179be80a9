/*
 * Quorrel_schema.cpp --
 *
 *    The Quorrel feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/Quorrel). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kQuorrelCmds[] = {
   VMS_END,
};

static const VmSchemaRow kQuorrelFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(Quorrel)
