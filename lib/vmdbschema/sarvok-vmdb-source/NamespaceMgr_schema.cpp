/*
 * NamespaceMgr_schema.cpp --
 *
 *    The NamespaceMgr feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/NamespaceMgr). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kNamespaceMgrCmds[] = {
   VMS_END,
};

static const VmSchemaRow kNamespaceMgrFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(NamespaceMgr)
