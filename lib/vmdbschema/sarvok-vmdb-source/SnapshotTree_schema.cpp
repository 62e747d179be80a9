/*
 * SnapshotTree_schema.cpp --
 *
 *    The SnapshotTree feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/SnapshotTree).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kSnapshotTreeCmds[] = {
   VMS_CMD("SnapshotTree_SetMostRecent"), VMS_INT("mru"), VMS_INT("maxMRU"), VMS_CMD_END,
   VMS_CMD("SnapshotTree_Query"), VMS_CMD_END,
   VMS_END,
};

static const VmSchemaRow kSnapshotTreeFields[] = {
   VMS_BOOL("_attached"),
   VMS_ARRAY_OF("snapshots"),
      VMS_INT("uid"),
      VMS_INT("parentUID"),
      VMS_INT("firstChildUID"),
      VMS_INT("siblingUID"),
      VMS_INT("clientFlags"),
      VMS_INT("type"),
      VMS_STR("displayName"),
      VMS_STR("description"),
      VMS_STR("backupManifest"),
      VMS_INT("createTime"),
      VMS_DIR("files", NODE), VMS_DIR("#", NODE), VMS_STR("val"), VMS_POP, VMS_POP,
      VMS_DIR("clones", NODE), VMS_DIR("#", NODE), VMS_STR("val"), VMS_POP, VMS_POP,
      VMS_DIR("tiers", NODE), VMS_DIR("#", NODE), VMS_INT("val"), VMS_POP, VMS_POP,
      VMS_BOOL("hasIndependentDisks"),
   VMS_ARRAY_END,
   VMS_INT("currentUID"),
   VMS_INT("helperUID"),
   VMS_INT("maxMRU"),
   VMS_DIR("mruItems", NODE), VMS_DIR("#", NODE), VMS_INT("val"), VMS_POP, VMS_POP,
   VMS_BOOL("needConsolidate"),
   VMS_BOOL("hasIndependentDisks"),
   VMS_DIR("cloneOf", NODE), VMS_DIR("#", NODE), VMS_STR("val"), VMS_POP, VMS_POP,
   VMS_INT("periodicCount"),
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(SnapshotTree)
