/*
 * Parallel_schema.cpp --
 *
 *    The Parallel feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/Parallel). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kParallelCmds[] = {
   VMS_END,
};

static const VmSchemaRow kParallelFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(Parallel)
