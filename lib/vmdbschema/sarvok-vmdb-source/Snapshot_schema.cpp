/*
 * Snapshot_schema.cpp --
 *
 *    The Snapshot feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/Snapshot). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kSnapshotCmds[] = {
   VMS_END,
};

static const VmSchemaRow kSnapshotFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(Snapshot)
