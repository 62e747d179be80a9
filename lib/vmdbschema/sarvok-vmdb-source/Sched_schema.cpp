/*
 * Sched_schema.cpp --
 *
 *    The Sched feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/Sched). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kSchedCmds[] = {
   VMS_END,
};

static const VmSchemaRow kSchedFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(Sched)
