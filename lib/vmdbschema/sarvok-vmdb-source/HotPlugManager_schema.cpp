/*
 * HotPlugManager_schema.cpp --
 *
 *    The HotPlugManager feature module's commands (declared in the frame's cmd/##/op)
 *    and state fields (declared in fields/HotPlugManager). The tables are filled as
 *    the module's declarations land.
 */
#include "vmSchemaRows.h"

static const VmSchemaRow kHotPlugManagerCmds[] = {
   VMS_END,
};

static const VmSchemaRow kHotPlugManagerFields[] = {
   VMS_END,
};

VMSCHEMA_MODULE_DECLARERS(HotPlugManager)
