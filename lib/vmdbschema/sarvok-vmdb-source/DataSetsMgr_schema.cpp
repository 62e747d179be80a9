/*
 * DataSetsMgr_schema.cpp --
 *
 *    The DataSetsMgr feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/DataSetsMgr). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kDataSetsMgrCmds[] = {
   VMS_END,
};

static const VmSchemaRow kDataSetsMgrFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(DataSetsMgr)
