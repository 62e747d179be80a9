/*
 * SnapshotTree_schema.cpp --
 *
 *    The SnapshotTree feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/SnapshotTree). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kSnapshotTreeCmds[] = {
   VMS_END,
};

static const VmSchemaRow kSnapshotTreeFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(SnapshotTree)
