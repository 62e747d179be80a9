/*
 * FeatureCompat_schema.cpp --
 *
 *    The FeatureCompat feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/FeatureCompat).
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kFeatureCompatCmds[] = {
   VMS_NO_CMDS,
   VMS_END,
};

static const VmSchemaRow kFeatureCompatFields[] = {
   VMS_BOOL("_attached"),
   VMS_ARRAY_OF("masks"),
      VMS_STR("name"),
      VMS_STR("value"),
   VMS_ARRAY_END,
   VMS_ARRAY_OF("murvMasks"),
      VMS_STR("name"),
      VMS_STR("value"),
   VMS_ARRAY_END,
   VMS_ARRAY_OF("coldMigrateReqs"),
      VMS_STR("name"),
      VMS_STR("value"),
   VMS_ARRAY_END,
   VMS_ARRAY_OF("hotMigrateReqs"),
      VMS_STR("name"),
      VMS_STR("value"),
   VMS_ARRAY_END,
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(FeatureCompat)
