/*
 * Snapshot_schema.cpp --
 *
 *    The Snapshot feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/Snapshot).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kSnapshotCmds[] = {
   VMS_CMD("Snapshot_Consolidate"), VMS_CMD_END,
   VMS_CMD("Snapshot_ConsolidateCancel"), VMS_CMD_END,
   VMS_CMD("Snapshot_Delete"), VMS_INT("snapshotUID"), VMS_BOOL("deleteChildren"), VMS_CMD_END,
   VMS_CMD("Snapshot_IsRevertAllowed"), VMS_INT("snapshotUID"), VMS_CMD_END,
   VMS_CMD("Snapshot_RefreshConsolidateSpaceInfo"), VMS_CMD_END,
   VMS_CMD("Snapshot_SetInfo"), VMS_INT("snapshotUID"), VMS_STR("displayName"),
      VMS_STR("description"), VMS_INT("clientFlags"), VMS_BOOL("keepTiers"), VMS_CMD_END,
   VMS_CMD("Snapshot_SetIsTemplateVM"), VMS_BOOL("isTemplateVM"), VMS_CMD_END,
   VMS_CMD("Snapshot_SetPowerOffAction"), VMS_INT("action"), VMS_CMD_END,
   VMS_CMD("Snapshot_Take"), VMS_STR("displayName"), VMS_STR("description"),
      VMS_INT("clientFlags"), VMS_INT("nsType"), VMS_BOOL("saveDeviceState"), VMS_BOOL("lazy"),
      VMS_BIN("quiesceData"), VMS_CMD_END,
   VMS_CMD("Snapshot_TakeCancel"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kSnapshotFields[] = {
   VMS_BOOL("_attached"),
   VMS_ARRAY_OF("consolidateSpaceInfo"),
      VMS_STR("volumeName"),
      VMS_INT("bytesNeeded"),
      VMS_INT("bytesFreed"),
   VMS_ARRAY_END,
   VMS_INT("lastUID"),
   VMS_INT("powerOffAction"),
   VMS_BOOL("templateVM"),
   VMS_BOOL("lazySaving"),
   VMS_BOOL("lazyRestoring"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(Snapshot)
