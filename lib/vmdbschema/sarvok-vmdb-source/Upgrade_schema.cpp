/*
 * Upgrade_schema.cpp --
 *
 *    The Upgrade feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/Upgrade). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kUpgradeCmds[] = {
   VMS_END,
};

static const VmSchemaRow kUpgradeFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(Upgrade)
