/*
 * Migrate_schema.cpp --
 *
 *    The Migrate feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/Migrate). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kMigrateCmds[] = {
   VMS_END,
};

static const VmSchemaRow kMigrateFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(Migrate)
