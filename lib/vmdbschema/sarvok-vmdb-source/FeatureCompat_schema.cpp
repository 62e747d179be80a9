/*
 * FeatureCompat_schema.cpp --
 *
 *    The FeatureCompat feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/FeatureCompat). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kFeatureCompatCmds[] = {
   VMS_END,
};

static const VmSchemaRow kFeatureCompatFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(FeatureCompat)
