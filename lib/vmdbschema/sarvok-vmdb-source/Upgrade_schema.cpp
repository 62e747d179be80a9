/*
 * Upgrade_schema.cpp --
 *
 *    The Upgrade feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/Upgrade).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kUpgradeCmds[] = {
   VMS_CMD("Upgrade_SetScheduledUpgradeState"), VMS_INT("state"), VMS_CMD_END,
   VMS_CMD("Upgrade_SetScheduledUpgradeVersion"), VMS_INT("version"), VMS_CMD_END,
   VMS_CMD("Upgrade_SetScheduledUpgradeWhen"), VMS_INT("when"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kUpgradeFields[] = {
   VMS_BOOL("_attached"),
   VMS_BOOL("poweredOffNeedsPowerOn"),
   VMS_INT("scheduledUpgradeVersion"),
   VMS_STR("productCompatibility"),
   VMS_STR("scheduledUpgradeReason"),
   VMS_INT("scheduledUpgradeState"),
   VMS_INT("scheduledUpgradeWhen"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(Upgrade)
